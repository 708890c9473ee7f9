// The V30 on its own, over the flat test bus of v30_flat_bus.cpp: the 8086 per-opcode reference
// cases (where the V30 agrees with the 8086), and the V30's own rules as tables of cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/testroms.h"
#include "support/json_cases.h"
#include "v30_flat_bus.h"
#include "wswan/v30.h"

namespace {

// The defined flag bits of the flag word: CF PF AC ZF SF TF IF DF OF.
constexpr uint16_t DEFINED_FLAGS = 0x0FD5;

// ---- 8086 reference cases ----------------------------------------------------------------------

// Reference files left out whole: where the V30 is another instruction or behaves otherwise.
struct Exclusion {
    const char* file;
    const char* reason;
};
// Matched by exact string in excluded(). A name with a dot matches only that one group file:
// "D0.6" leaves out reg 6 of D0h and keeps D0.0-D0.5 and D0.7, because the test names group files
// "XX.r" and the other files plain "XX".
const Exclusion EXCLUDED_FILES[] = {
    {"60", "PUSHA on the V30 (8086: alias of 70h)"},
    {"61", "POPA on the V30"},
    {"62", "BOUND on the V30"},
    {"63", "undefined on the V30: only charges cycles"},
    {"64", "REPNC prefix on the V30"},
    {"65", "REPC prefix on the V30"},
    {"66", "undefined on the V30"},
    {"67", "undefined on the V30"},
    {"68", "PUSH imm16 on the V30"},
    {"69", "three-operand IMUL on the V30"},
    {"6A", "PUSH imm8 on the V30"},
    {"6B", "three-operand IMUL on the V30"},
    {"6C", "INS on the V30"},
    {"6D", "INS on the V30"},
    {"6E", "OUTS on the V30"},
    {"6F", "OUTS on the V30"},
    {"C0", "shift by an immediate on the V30 (8086: alias of RET)"},
    {"C1", "shift by an immediate on the V30"},
    {"C8", "PREPARE on the V30 (8086: alias of RETF)"},
    {"C9", "DISPOSE on the V30"},
    {"D4", "CVTBD ignores its immediate and always divides by 10"},
    {"D5", "CVTDB ignores its immediate and always multiplies by 10"},
    {"D8", "coprocessor escapes read the ModRM byte only, no displacement"},
    {"D9", "coprocessor escape"},
    {"DA", "coprocessor escape"},
    {"DB", "coprocessor escape"},
    {"DC", "coprocessor escape"},
    {"DD", "coprocessor escape"},
    {"DE", "coprocessor escape"},
    {"DF", "coprocessor escape"},
    {"D0.6", "reg 6 of the shift group does nothing on the V30"},
    {"D1.6", "reg 6 of the shift group does nothing"},
    {"D2.6", "reg 6 of the shift group does nothing"},
    {"D3.6", "reg 6 of the shift group does nothing"},
    {"F6.1", "reg 1 of group F6h does nothing"},
    {"F7.1", "reg 1 of group F7h does nothing"},
    {"FF.7", "reg 7 of group FFh does nothing"},
    {"5C", "POP SP leaves the popped word plus 2"},
};

// A linear scan over EXCLUDED_FILES; any name not in the table is run.
bool excluded(const std::string& file) {
    for (const auto& e : EXCLUDED_FILES)
        if (file == e.file) return true;
    return false;
}

// Cases left out one by one: register operands where the V30 defines no instruction, counts the
// V30 masks to 5 bits, MOV to segment registers 4-7, and divide errors (the V30 checks other
// ranges and pushes other flag bits), and ADJ4S on AL values the two CPUs adjust apart.
bool excluded_case(const std::string& file, const JsonValue& c) {
    // Both keys are dereferenced without a check, so every case must carry "bytes" and
    // "initial"."regs".
    const JsonValue& bytes = *c.find("bytes");
    const JsonValue& regs = *c.find("initial")->find("regs");
    // Skip prefixes to the opcode.
    size_t i = 0;
    // Skips the prefix bytes to reach the opcode. (b & E7h) == 26h matches 26h, 2Eh, 36h and 3Eh,
    // the four segment overrides; F0h is LOCK and F2h/F3h are the repeats. For 3E 8B 07, i ends at
    // 1 and the opcode is 8Bh.
    while (i < bytes.items.size()) {
        int b = int(bytes.items[i].as_int());
        if ((b & 0xE7) == 0x26 || b == 0xF0 || b == 0xF2 || b == 0xF3) {
            i++;
            continue;
        }
        break;
    }
    // ADJ4S with CF clear: the V30 decides its second step on the AL of the first step and adds
    // that step's borrow to CF; the 8086 looks at the AL it started with. The two differ only for
    // AL that no subtraction of packed decimals leaves: 9Ah-9Fh, and with AC 00h-05h or A0h-A5h.
    if (file == "2F" && !(regs.find("flags")->as_int() & 1)) {
        // The ADJ4S test runs before the length check below because 2Fh has no ModRM byte.
        const int al = int(regs.find("ax")->as_int() & 0xFF);
        // AC is bit 4 (10h) of the flag word.
        const bool ac = regs.find("flags")->as_int() & 0x10;
        // For example, AL = 9Ch with CF clear is left out whatever AC is, and AL = 03h is left out
        // only when AC is set.
        if ((al >= 0x9A && al <= 0x9F) || (ac && (al <= 0x05 || (al >= 0xA0 && al <= 0xA5))))
            return true;
    }
    // The opcode and the byte after it must both be present. A lone opcode after its prefixes is
    // never excluded here.
    if (i + 1 >= bytes.items.size()) return false;
    // modrm is taken as the next byte even for opcodes that have none. The checks below read it
    // only for opcodes that do have a ModRM byte.
    const int op = int(bytes.items[i].as_int()), modrm = int(bytes.items[i + 1].as_int());
    // The reg field is bits 5-3 of ModRM. For example, F7h with ModRM F3h gives reg 6.
    const int reg = (modrm >> 3) & 7;
    // 8Dh, C4h and C5h with mod 11 (ModRM C0h and above) name a register where the instruction
    // needs memory.
    if ((op == 0x8D || op == 0xC4 || op == 0xC5) && modrm >= 0xC0) return true;
    // The register forms (mod 11) of FFh reg 3 and reg 5.
    if (op == 0xFF && (reg == 3 || reg == 5) && modrm >= 0xC0) return true;
    // 8Eh writes a segment register chosen by reg, and only 0-3 exist. For example, ModRM E0h has
    // reg 4.
    if (op == 0x8E && reg >= 4) return true;
    // A shift or rotate by CL with CL of 20h or more. For example, CL = 21h is masked to 1 on the
    // V30 while the 8086 uses the whole count, so the results differ.
    if ((op == 0xD2 || op == 0xD3) && (regs.find("cx")->as_int() & 0xFF) >= 0x20) return true;
    // The 8086 negates a quotient after a repeat prefix; the V30 does not.
    if ((op == 0xF6 || op == 0xF7) && reg >= 6 && i > 0) {
        // Looks through every byte before the opcode for a repeat prefix. Segment prefixes alone
        // keep the case.
        for (size_t k = 0; k < i; k++)
            if (bytes.items[k].as_int() == 0xF2 || bytes.items[k].as_int() == 0xF3) return true;
    }
    // F6h/F7h with reg 6 or 7 is an unsigned or signed divide.
    if ((op == 0xF6 || op == 0xF7) && reg >= 6) {
        // Final regs list only what changed (run_case falls back to the initial values), so a
        // present "sp" means the 8086 pushed for its trap.
        const JsonValue* fin = c.find("final")->find("regs");
        if (fin->find("sp")) return true; // the 8086 took its divide-error trap
    }
    return false;
}

// Ties a reference-file register name to the index v30_set_register takes. reg_value reads a
// register back by the same index.
struct RegName {
    const char* name;
    int index; // v30_set_register index
};
// Index 10 (the flag word) is left out and set separately. The order here is also the order in
// which run_case reports differences.
const RegName REGS[] = {{"ax", 2},  {"cx", 3},  {"dx", 4}, {"bx", 5},  {"sp", 6},
                        {"bp", 7},  {"si", 8},  {"di", 9}, {"es", 11}, {"cs", 12},
                        {"ss", 13}, {"ds", 14}, {"ip", 1}};

// Undoes the index numbering. 1 is IP; 2-9 map to regs[0-7] (ax at 2 through di at 9); 11 and
// above map to sregs, so "ss" (13) reads sregs[2]. Index 10 is never passed.
uint16_t reg_value(const V30State& s, int index) {
    if (index == 1) return uint16_t(s.ip);
    if (index <= 9) return s.regs[index - 2];
    return s.sregs[index - 11];
}

// Runs one case; returns "" or what differed.
std::string run_case(const JsonValue& c, uint16_t flag_mask, int flags_offset, bool lahf) {
    // This is the shared flat memory, so bytes left over from an earlier case would leak in unless
    // they are cleared at the end.
    uint8_t* mem = v30_flat_memory();
    const JsonValue& init = *c.find("initial");
    const JsonValue& fin = *c.find("final");
    // Resetting before loading drops every register and latch an earlier case left behind.
    v30_reset();
    // Every REGS name must appear in the initial regs; find() is dereferenced unchecked.
    for (const auto& r : REGS)
        v30_set_register(r.index, uint32_t(init.find("regs")->find(r.name)->as_int()));
    v30_set_register(10, uint32_t(init.find("regs")->find("flags")->as_int()));
    // Each ram entry is [address, byte]. The address is cut to 20 bits to fit the 1 MB space.
    for (const auto& e : init.find("ram")->items)
        mem[e.items[0].as_int() & 0xFFFFF] = uint8_t(e.items[1].as_int());
    // Emptying the log here means that after the run it holds only this case's writes, which the
    // clean-up at the end relies on.
    v30_flat_writes().clear();
    // Exactly one instruction runs, taken from the initial CS:IP.
    v30_execute(1);

    int size = 0;
    // The returned block is the live CPU state itself, read here after the step.
    const V30State& s = *v30_state_block(&size);
    std::string diff;
    char buf[160];
    for (const auto& r : REGS) {
        const JsonValue* want = fin.find("regs")->find(r.name);
        // A register missing from the final set keeps its initial value.
        if (!want) want = init.find("regs")->find(r.name);
        // LAHF: the V30's flag word keeps bits 1, 3 and 5 at 0 (the 8086 sets bit 1).
        const uint16_t reg_mask = (lahf && r.index == 2) ? 0xD5FF : 0xFFFF;
        // 0xD5FF masks AX bits 9, 11 and 13, which are bits 1, 3 and 5 of AH. For example, an 8086
        // AH of 02h against a V30 AH of 00h does not count as a difference.
        if ((reg_value(s, r.index) ^ uint16_t(want->as_int())) & reg_mask) {
            std::snprintf(buf, sizeof buf, " %s=%04X want %04X", r.name, reg_value(s, r.index),
                          unsigned(want->as_int()));
            diff += buf;
        }
    }
    const JsonValue* wf = fin.find("regs")->find("flags");
    if (!wf) wf = init.find("regs")->find("flags");
    // The file's flags-mask removes the flags the reference leaves undefined for that opcode, on
    // top of the bits that exist at all.
    const uint16_t mask = DEFINED_FLAGS & flag_mask;
    if ((v30_flag_word() ^ uint16_t(wf->as_int())) & mask) {
        std::snprintf(buf, sizeof buf, " flags=%04X want %04X (mask %04X)", v30_flag_word(),
                      unsigned(wf->as_int()), mask);
        diff += buf;
    }
    // The pushed flag word holds the 8086's fixed bits; compare its defined bits only.
    uint32_t flag_addr = ~0u;
    // Only PUSHF and INT3/INT/INTO pass an offset. The offset is added within the 16-bit SP before
    // the segment base. For example, SS = 2000h, SP = 0FFAh and offset 4 give 20FFEh.
    if (flags_offset >= 0)
        flag_addr =
            (uint32_t(s.sregs[V30_SS]) * 16 + uint16_t(s.regs[V30_SP] + flags_offset)) & 0xFFFFF;
    // Every byte the reference expects is compared. The two bytes of a pushed flag word are
    // compared under the flag mask, its low byte with the low half and its high byte with the high
    // half.
    for (const auto& e : fin.find("ram")->items) {
        uint32_t a = uint32_t(e.items[0].as_int()) & 0xFFFFF;
        uint8_t want = uint8_t(e.items[1].as_int());
        uint8_t m = 0xFF;
        if (a == flag_addr) m = uint8_t(mask);
        if (a == ((flag_addr + 1) & 0xFFFFF)) m = uint8_t(mask >> 8);
        // A byte differs only where it differs under its mask m.
        if ((mem[a] ^ want) & m) {
            std::snprintf(buf, sizeof buf, " [%05X]=%02X want %02X", a, mem[a], want);
            diff += buf;
        }
    }
    // Leave the memory clean for the next case.
    for (const auto& e : init.find("ram")->items)
        mem[e.items[0].as_int() & 0xFFFFF] = 0;
    // Bytes the instruction wrote but the case never listed are zeroed too. The next case then
    // finds zero at every address this case touched.
    for (const auto& w : v30_flat_writes())
        mem[w.address] = 0;
    // An empty string means the case passed; otherwise the string lists each differing register,
    // the flags and memory bytes.
    return diff;
}

TEST(V30Reference, PerOpcodeCasesOf8086) {
    // meta_path is the path of the reference metadata, which lists each opcode and whether it
    // splits into per-reg files.
    REQUIRE_TESTROM(meta_path, "cpu/8086/metadata.json");
    std::string meta_text;
    ASSERT_TRUE(read_whole_file(meta_path, &meta_text));
    JsonValue meta;
    ASSERT_TRUE(json_parse(meta_text, &meta));
    const JsonValue& opcodes = *meta.find("opcodes");
    // Every port read in every case returns FFh.
    std::memset(v30_flat_ports(), 0xFF, 256);
    int files = 0, cases = 0, failures = 0;
    // Opcodes are looked up by two upper-case hex digits, e.g. "0A". Opcodes the metadata lacks
    // are passed over.
    for (int op = 0; op < 256; op++) {
        char name[8];
        std::snprintf(name, sizeof name, "%02X", op);
        const JsonValue* entry = opcodes.find(name);
        if (!entry) continue;
        std::vector<std::pair<std::string, const JsonValue*>> files_of_op;
        // An entry with "reg" has one file per ModRM reg value, named "XX.r". Each file has its
        // own info, and so its own flags-mask.
        if (const JsonValue* regs = entry->find("reg")) {
            for (const auto& kv : regs->fields)
                files_of_op.push_back({std::string(name) + "." + kv.first, &kv.second});
        } else {
            files_of_op.push_back({name, entry});
        }
        for (const auto& [file, info] : files_of_op) {
            if (excluded(file)) continue;
            std::string text;
            // A file that cannot be read is skipped without counting; the total checked at the end
            // catches a suite that is mostly missing.
            if (!read_gzip_file(testroms_dir() + "/cpu/8086/" + file + ".json.gz", &text)) continue;
            JsonValue list;
            ASSERT_TRUE(json_parse(text, &list)) << file;
            files++;
            uint16_t mask = 0xFFFF;
            // Without a flags-mask, every defined flag is compared.
            if (const JsonValue* fm = info->find("flags-mask")) mask = uint16_t(fm->as_int());
            // Where a pushed flag word lies above the final SP: PUSHF at 0, interrupts at 4.
            const int flags_offset = op == 0x9C ? 0 : (op >= 0xCC && op <= 0xCE) ? 4 : -1;
            int file_failures = 0;
            for (const auto& c : list.items) {
                if (excluded_case(file, c)) continue;
                cases++;
                // The last argument turns on the AH mask for LAHF (9Fh).
                std::string diff = run_case(c, mask, flags_offset, op == 0x9F);
                if (!diff.empty()) {
                    file_failures++;
                    // Every failing case is counted, but only the first two of each file are
                    // printed, which keeps a broken opcode from flooding the log.
                    if (file_failures <= 2)
                        ADD_FAILURE() << file << " '" << c.find("name")->text << "':" << diff;
                }
            }
            failures += file_failures;
        }
    }
    // More than 200 files must have run, so an almost empty reference directory fails rather than
    // passing with nothing checked.
    EXPECT_GT(files, 200);
    EXPECT_EQ(failures, 0) << "of " << cases << " cases in " << files << " files";
}

} // namespace

// ---- The V30's own rules -----------------------------------------------------------------------

namespace {

// Code starts at linear 10100h.
constexpr uint16_t CODE_PS = 0x1000, CODE_IP = 0x0100;
// machine() leaves each vector's offset word at 0, so a taken interrupt lands at 3000:0000.
constexpr uint16_t TRAP_PS = 0x3000; // every vector points here

// Passing nullptr asks for the state block without its size; the tests read and write the CPU
// through this reference.
V30State& cpu() {
    return *v30_state_block(nullptr);
}
// Addresses wrap at 1 MB. For example, mem(0x100005) is byte 5.
uint8_t& mem(uint32_t a) {
    return v30_flat_memory()[a & 0xFFFFF];
}

// A reset CPU with code at 1000:0100, the stack at 2000:1000, data at DS0 = DS1 = 4000h and
// every interrupt vector pointing to 3000:0000.
void machine(std::initializer_list<uint8_t> code) {
    // Clearing the whole megabyte zeroes every vector offset and all data, leaving no trace of the
    // previous test.
    std::memset(v30_flat_memory(), 0, 1u << 20);
    // Clears any hook an earlier test left, so ws_check_irq does nothing until a test installs
    // one.
    v30_flat_irq_hook = nullptr;
    v30_reset();
    // Vector v occupies linear v*4 to v*4+3. Only its segment word at v*4+2 is written.
    for (int v = 0; v < 256; v++) {
        mem(v * 4 + 2) = uint8_t(TRAP_PS);
        mem(v * 4 + 3) = uint8_t(TRAP_PS >> 8);
    }
    uint32_t a = CODE_PS * 16u + CODE_IP;
    for (uint8_t b : code)
        mem(a++) = b;
    // The indices follow REGS: 12 = PS (cs), 1 = IP, 13 = SS, 6 = SP, 11 = DS1 (es), 14 = DS0
    // (ds). The stack top is therefore linear 21000h.
    v30_set_register(12, CODE_PS);
    v30_set_register(1, CODE_IP);
    v30_set_register(13, 0x2000);
    v30_set_register(6, 0x1000);
    v30_set_register(11, 0x4000);
    v30_set_register(14, 0x4000);
}
// r & 3 picks the word (AW, CW, DW, BW) and r >> 2 picks its low or high byte. For example, AH_
// (4) is byte 1 and BH_ (7) is byte 7 of regs. This relies on regs holding little-endian 16-bit
// words.
uint8_t& reg8(int r) {
    return reinterpret_cast<uint8_t*>(cpu().regs)[(r & 3) * 2 + (r >> 2)];
}
// The enum order is the 3-bit byte-register encoding of ModRM, so reg8 can take it directly.
enum { AL_, CL_, DL_, BL_, AH_, CH_, DH_, BH_ };
// One instruction (its cost must be at least 1): returns the cycles it charged.
int step() {
    return v30_execute(1);
}
// The code runs in segment 1000h and every vector points to 3000h, so PS = 3000h means an
// interrupt or trap was entered.
bool trapped() {
    return cpu().sregs[V30_PS] == TRAP_PS;
}
uint16_t flags() {
    return v30_flag_word();
}
constexpr uint16_t F_CF = 0x001, F_PF = 0x004, F_AC = 0x010, F_ZF = 0x040, F_SF = 0x080,
                   F_IF = 0x200, F_OF = 0x800;

TEST(V30Core, ResetStateAndFirstFetch) {
    std::memset(v30_flat_memory(), 0, 1u << 20);
    v30_reset();
    EXPECT_EQ(cpu().sregs[V30_PS], 0xFFFF);
    EXPECT_EQ(cpu().ip, 0u);
    EXPECT_EQ(cpu().mf, 1);
    EXPECT_EQ(std::memcmp(cpu().tag, "CPU", 4), 0);
    EXPECT_EQ(flags(), 0x0000);
    int size = 0;
    v30_state_block(&size);
    EXPECT_EQ(size, 76);
    // FFFF:0000 is linear FFFF0h, the first fetch after reset.
    mem(0xFFFF0) = 0x9C; // PUSHF at FFFF:0000
    // SS is 0 after reset, so the push lands at linear 1FFEh.
    v30_set_register(6, 0x2000);
    EXPECT_EQ(step(), 2);
    EXPECT_EQ(cpu().regs[V30_SP], 0x1FFE);
    // The pushed word is 0000h, with no fixed bits set, unlike the 8086.
    EXPECT_EQ(mem(0x1FFE) | mem(0x1FFF) << 8, 0x0000);
}

TEST(V30Core, WordAtSegmentEndReadsTheNextLinearByte) {
    machine({0x8B, 0x07}); // MOV AW,[BW]
    // The word at 4000:FFFF takes its high byte from 50000h, not from 40000h, which is why 40000h
    // holds 99h as a decoy.
    cpu().regs[V30_BW] = 0xFFFF;
    mem(0x4FFFF) = 0x34;
    mem(0x50000) = 0x12;
    mem(0x40000) = 0x99;
    step();
    EXPECT_EQ(cpu().regs[V30_AW], 0x1234);
}

TEST(V30Core, SliceOverrunIsNotCarriedOver) {
    machine({0x90, 0xCD, 0x10, 0x90}); // NOP, BRK 10h (20 cycles)
    // With a budget of 2, NOP takes 1 cycle and BRK 10h takes 20, so 21 cycles are used in all.
    EXPECT_EQ(v30_execute(2), 21);     // NOP leaves 1 cycle, the interrupt overruns by 19
    EXPECT_TRUE(trapped());
    machine({0xF4, 0x90});
    // HLT charges the rest of the budget. IP stays just past the HLT, so the NOP does not run.
    EXPECT_EQ(v30_execute(256), 256); // HLT ends the slice
    EXPECT_EQ(cpu().ip, CODE_IP + 1u);
}

TEST(V30Core, IdleLoopsEndTheSliceAndWhatSwitchesTheSkipsOff) {
    // The skips shorten how many times a waiting loop runs; the slice ends as it would anyway.
    machine({0x90, 0xEB, 0xFD});
    EXPECT_EQ(v30_execute(201), 201);
    // The loop may stop on either instruction, depending on how the budget falls.
    EXPECT_TRUE(cpu().ip == CODE_IP || cpu().ip == CODE_IP + 1u);
    // EB FE jumps to itself, so IP stays at 0100h.
    machine({0xEB, 0xFE});
    EXPECT_EQ(v30_execute(104), 104);
    EXPECT_EQ(cpu().ip, CODE_IP);
    struct Inhibitor {
        std::initializer_list<uint8_t> code;
        int cycles;
    };
    // Each code is run once with its expected cost; running it must raise v30_idle_skip_inhibit
    // from 0 to 1.
    for (const Inhibitor& c :
         {Inhibitor{{0x8E, 0xE0}, 2}, Inhibitor{{0x17}, 3}, Inhibitor{{0xF0}, 1}}) {
        machine(c.code);
        EXPECT_EQ(v30_idle_skip_inhibit, 0);
        EXPECT_EQ(step(), c.cycles);
        EXPECT_EQ(v30_idle_skip_inhibit, 1);
        // Writing through the state block does not reset the flag.
        v30_state_block(nullptr)->ip = 0; // a state load keeps the flag; only a reset clears it
        EXPECT_EQ(v30_idle_skip_inhibit, 1);
    }
}

TEST(V30Core, InterruptsAndFlagWrites) {
    // The word 0200h at the stack top (21000h) is popped as the flag word, setting IF only.
    machine({0x9D, 0x90}); // POPF with IF set while a request waits
    mem(0x21000) = 0x00;
    mem(0x21001) = 0x02;
    // The hook asks for the vector whose table entry is at 80h (20h * 4). It removes itself once
    // v30_irq reports the request taken, so the request waits until IF allows it and is entered
    // once.
    v30_flat_irq_hook = [] {
        if (v30_irq(0x20 * 4)) v30_flat_irq_hook = nullptr;
    };
    step();
    EXPECT_TRUE(trapped()) << "entered before the NOP";
    // IF is cleared on entry, so the hook cannot be entered again.
    EXPECT_EQ(cpu().iflag, 0);
    // The pushed return address is the NOP's.
    uint32_t sp = 0x20000 + cpu().regs[V30_SP];
    EXPECT_EQ(mem(sp) | mem(sp + 1) << 8, CODE_IP + 1);
    // The pushed flag word is IF alone, as POPF loaded it.
    EXPECT_EQ(mem(sp + 4) | mem(sp + 5) << 8, F_IF);

    machine({0x90});
    // With IF clear, v30_irq returns 0 and neither pushes nor jumps.
    EXPECT_EQ(v30_irq(0x40), 0); // IF clear: nothing happens
    EXPECT_EQ(cpu().ip, CODE_IP);
    EXPECT_EQ(cpu().regs[V30_SP], 0x1000);
    machine({0x2E, 0x90}); // a prefix before an instruction without memory operand
    // The segment prefix costs one cycle over the NOP's one.
    EXPECT_EQ(step(), 2);
}

// One instruction from a table: code, register set-up, expected registers and cycles.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    void (*setup)();
    bool (*check)();
    int cycles; // 0: not checked
};

void run_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::memset(v30_flat_memory(), 0, 1u << 20);
        // machine() is given no bytes because the code comes from a vector in the Case; it is
        // copied in just below.
        machine({});
        uint32_t a = CODE_PS * 16u + CODE_IP;
        for (uint8_t b : c.code)
            mem(a++) = b;
        // setup runs after machine(), so it can override any register, flag or byte machine() set.
        if (c.setup) c.setup();
        int used = step();
        EXPECT_TRUE(c.check()) << c.name;
        // A cycles value of 0 skips the cost check.
        if (c.cycles) {
            EXPECT_EQ(used, c.cycles) << c.name;
        }
    }
}

TEST(V30Families, ArithmeticShiftsStackAndBranches) {
    // 80h + 80h = 100h: AL = 0 with CF, ZF and OF set, since two negatives give a non-negative
    // result.
    run_cases({
        {"ADD AL,AL of 80h",
         {0x00, 0xC0},
         [] { reg8(AL_) = 0x80; },
         [] { return reg8(AL_) == 0 && (flags() & (F_ZF | F_CF | F_OF)) == (F_ZF | F_CF | F_OF); },
         1},
        {"ADC AL,FFh with CF",
         {0x14, 0xFF},
         [] {
             // 42h + FFh + 1 = 142h, so AL is unchanged and CF is set.
             reg8(AL_) = 0x42;
             cpu().carry = 1;
         },
         [] { return reg8(AL_) == 0x42 && (flags() & F_CF); },
         1},
        {"ADC AL,0 of 0Fh with CF carries out of the low nibble",
         {0x14, 0x00},
         [] {
             reg8(AL_) = 0x0F;
             cpu().carry = 1;
         },
         [] { return reg8(AL_) == 0x10 && (flags() & (F_AC | F_OF | F_CF)) == F_AC; },
         1},
        {"ADC AL,7Fh of 0 with CF overflows",
         {0x14, 0x7F},
         [] { cpu().carry = 1; },
         [] { return reg8(AL_) == 0x80 && (flags() & (F_AC | F_OF | F_CF)) == (F_AC | F_OF); },
         1},
        {"SBB AW,0 of 0010h with CF borrows from the low nibble",
         {0x1D, 0x00, 0x00},
         [] {
             cpu().regs[V30_AW] = 0x0010;
             cpu().carry = 1;
         },
         [] { return cpu().regs[V30_AW] == 0x000F && (flags() & (F_AC | F_CF)) == F_AC; },
         1},
        {"NEG AL of 01h",
         {0xF6, 0xD8},
         [] { reg8(AL_) = 0x01; },
         [] { return reg8(AL_) == 0xFF && (flags() & (F_AC | F_OF | F_CF)) == (F_AC | F_CF); },
         1},
        {"NEG AW of 8000h overflows",
         {0xF7, 0xD8},
         [] { cpu().regs[V30_AW] = 0x8000; },
         [] {
             return cpu().regs[V30_AW] == 0x8000 &&
                    (flags() & (F_AC | F_OF | F_CF)) == (F_OF | F_CF);
         },
         1},
        {"SHL AL,CL by 9",
         {0xD2, 0xE0},
         [] {
             // Nine shifts push every bit out of the byte. The last bit out, after bit 0 went in
             // the eighth shift, is a 0, so CF ends clear. The count is not reduced mod 8.
             reg8(AL_) = 0xFF;
             reg8(CL_) = 9;
             cpu().carry = 1;
         },
         [] { return reg8(AL_) == 0 && !(flags() & F_CF); },
         3},
        {"SHL AL,CL by 0",
         {0xD2, 0xE0},
         [] {
             // A count of 0 changes neither AL nor CF.
             reg8(AL_) = 0x81;
             reg8(CL_) = 0;
             cpu().carry = 1;
         },
         [] { return reg8(AL_) == 0x81 && (flags() & F_CF); },
         3},
        {"SAR word by 1 sets AC",
         {0xD1, 0xF8},
         [] { cpu().regs[V30_AW] = 0x8001; },
         [] { return cpu().regs[V30_AW] == 0xC000 && (flags() & (F_AC | F_CF)) == (F_AC | F_CF); },
         1},
        {"SAR byte by 1 leaves AC",
         {0xD0, 0xF8},
         [] { reg8(AL_) = 0x81; },
         [] { return reg8(AL_) == 0xC0 && !(flags() & F_AC); },
         1},
        {"ROL AL,CL by 5",
         {0xD2, 0xC0},
         [] {
             // 81h rotated left 5 times goes 03h, 06h, 0Ch, 18h, 30h.
             reg8(AL_) = 0x81;
             reg8(CL_) = 5;
         },
         [] { return reg8(AL_) == 0x30; },
         8},
        {"POP SP",
         {0x5C},
         [] {
             // The word 1234h is popped from 21000h, and SP ends at 1236h, the popped value plus
             // 2.
             mem(0x21000) = 0x34;
             mem(0x21001) = 0x12;
         },
         [] { return cpu().regs[V30_SP] == 0x1236; },
         1},
        {"PUSH SP pushes the decremented SP",
         {0x54},
         nullptr,
         [] { return mem(0x20FFE) == 0xFE && mem(0x20FFF) == 0x0F; },
         1},
        {"PREPARE 8,0",
         {0xC8, 0x08, 0x00, 0x00},
         [] { cpu().regs[V30_BP] = 0x5555; },
         [] { return cpu().regs[V30_BP] == 0x0FFE && cpu().regs[V30_SP] == 0x0FF6; },
         19},
        {"PREPARE 8,1",
         {0xC8, 0x08, 0x00, 0x01},
         [] { cpu().regs[V30_BP] = 0x5555; },
         [] {
             // PREPARE 8,1 pushes BP (SP 0FFEh), then pushes the new frame pointer 0FFEh at
             // 20FFCh, sets BP = 0FFEh, and drops SP by 8 to 0FF6h.
             return cpu().regs[V30_BP] == 0x0FFE && cpu().regs[V30_SP] == 0x0FF6 &&
                    mem(0x20FFC) == 0xFE && mem(0x20FFD) == 0x0F;
         },
         19},
        {"PREPARE 4,3 copies two outer frame pointers",
         {0xC8, 0x04, 0x00, 0x03},
         [] {
             // With level 3, BP 0800h is pushed, then the two outer pointers at BP-2 (207FEh) and
             // BP-4 (207FCh) are copied to 20FFCh and 20FFAh. Then the new frame pointer 0FFEh is
             // pushed at 20FF8h, and 4 is subtracted from SP, giving 0FFAh.
             cpu().regs[V30_BP] = 0x0800;
             mem(0x207FE) = 0x11;
             mem(0x207FC) = 0x22;
         },
         [] {
             return cpu().regs[V30_BP] == 0x0FFE && cpu().regs[V30_SP] == 0x0FFA &&
                    mem(0x20FFC) == 0x11 && mem(0x20FFA) == 0x22 && mem(0x20FF8) == 0xFE;
         },
         27},
        {"BOUND compares unsigned",
         {0x62, 0x06, 0x00, 0x00},
         [] {
             // ModRM 06h is a direct address, so the bounds are read from DS0:0000: lower 0000h
             // and upper 7FFFh. AW = FFFFh lies above the upper bound.
             cpu().regs[V30_AW] = 0xFFFF;
             mem(0x40002) = 0xFF;
             mem(0x40003) = 0x7F;
         },
         [] { return trapped() && cpu().ip == 0; },
         20 + 10},
        {"BOUND inside",
         {0x62, 0x06, 0x00, 0x00},
         [] {
             // 7FFFh equals the upper bound, so it counts as inside.
             cpu().regs[V30_AW] = 0x7FFF;
             mem(0x40002) = 0xFF;
             mem(0x40003) = 0x7F;
         },
         [] { return !trapped(); },
         13},
        {"LOOP with CW 1 falls through",
         {0xE2, 0x10},
         [] { cpu().regs[V30_CW] = 1; },
         [] { return cpu().regs[V30_CW] == 0 && cpu().ip == CODE_IP + 2u; },
         2},
        {"BCWZ with CW 0 jumps",
         {0xE3, 0x10},
         nullptr,
         [] { return cpu().ip == CODE_IP + 0x12u; },
         4},
        {"LOOPE taken",
         {0xE1, 0x10},
         [] {
             // The test sets ZF by storing 0 in the zero field. LOOPE decrements CW from 2 to 1
             // and branches to 0102h + 10h.
             cpu().regs[V30_CW] = 2;
             cpu().zero = 0;
         },
         [] { return cpu().regs[V30_CW] == 1 && cpu().ip == CODE_IP + 0x12u; },
         14},
        {"JL taken after ADD AL,AL of 80h",
         {0x7C, 0x10},
         [] {
             // A sign of 0 against a nonzero overflow makes SF differ from OF, which is the
             // condition JL branches on.
             cpu().sign = 0;
             cpu().overflow = 0x80;
         },
         [] { return cpu().ip == CODE_IP + 0x12u; },
         11},
        {"JL not taken", {0x7C, 0x10}, nullptr, [] { return cpu().ip == CODE_IP + 2u; }, 1},
        {"RETF 4",
         {0xCA, 0x04, 0x00},
         [] {
             // RETF 4 pops IP 1122h and PS 3344h, then adds 4 more bytes, so SP goes 1000h →
             // 1008h.
             mem(0x21000) = 0x22;
             mem(0x21001) = 0x11;
             mem(0x21002) = 0x44;
             mem(0x21003) = 0x33;
         },
         [] {
             return cpu().ip == 0x1122 && cpu().sregs[V30_PS] == 0x3344 &&
                    cpu().regs[V30_SP] == 0x1008;
         },
         17},
        {"IRET",
         {0xCF},
         [] {
             // IRET pops IP 0000h, PS 0000h and the flag word 0201h (CF and IF), leaving SP at
             // 1006h.
             mem(0x21004) = 0x01;
             mem(0x21005) = 0x02;
         },
         [] { return cpu().regs[V30_SP] == 0x1006 && (flags() & (F_CF | F_IF)) == (F_CF | F_IF); },
         21},
        {"INTO with OF", {0xCE}, [] { cpu().overflow = 1; }, [] { return trapped(); }, 23},
        {"INTO without OF", {0xCE}, nullptr, [] { return !trapped(); }, 6},
        {"SAHF clears MF",
         {0x9E},
         [] { cpu().regs[V30_AW] = 0xD500; },
         [] { return (flags() & 0xFF) == 0xD5 && cpu().mf == 0; },
         4},
        {"undefined opcode", {0x63}, nullptr, [] { return cpu().ip == CODE_IP + 1u; }, 10},
        {"coprocessor escape reads no displacement",
         {0xD8, 0x86, 0x34, 0x12},
         nullptr,
         [] { return cpu().ip == CODE_IP + 2u; },
         3},
        {"IN AW,DW",
         {0xED},
         [] {
             // IN AW,DW reads port B0h as the low byte and B1h as the high byte.
             cpu().regs[V30_DW] = 0xB0;
             v30_flat_ports()[0xB0] = 0x34;
             v30_flat_ports()[0xB1] = 0x12;
         },
         [] { return cpu().regs[V30_AW] == 0x1234; },
         6},
    });
}

TEST(V30Families, PushaPopaRestoreEveryRegister) {
    // PUSHA pushes eight words and POPA pops eight words.
    machine({0x60, 0x61});
    for (int r = 0; r < 8; r++)
        if (r != V30_SP) cpu().regs[r] = uint16_t(0x1111 * (r + 1));
    // PUSHA stores AW at 20FFEh, then CW, DW and BW, so the SP it started with (1000h) sits at
    // 20FF6h. SP ends at 0FF0h.
    EXPECT_EQ(step(), 9);
    EXPECT_EQ(cpu().regs[V30_SP], 0x0FF0);
    EXPECT_EQ(mem(0x20FF6) | mem(0x20FF7) << 8, 0x1000); // the SP before PUSHA
    for (int r = 0; r < 8; r++)
        cpu().regs[r] = r == V30_SP ? cpu().regs[r] : 0;
    // POPA skips the stored SP word; SP comes back to 1000h only by popping eight words.
    EXPECT_EQ(step(), 8);
    for (int r = 0; r < 8; r++)
        EXPECT_EQ(cpu().regs[r], r == V30_SP ? 0x1000 : 0x1111 * (r + 1)) << r;
}

TEST(V30Strings, RepeatsAndPrefixes) {
    run_cases({
        {"REP MOVBK of 3",
         {0xF3, 0xA4},
         [] {
             // DS0 and DS1 are both 4000h, so this copies 40010h-40012h to 40080h-40082h and
             // advances both index registers by 3.
             cpu().regs[V30_CW] = 3;
             mem(0x40010) = 1;
             mem(0x40011) = 2;
             mem(0x40012) = 3;
             cpu().regs[V30_IX] = 0x10;
             cpu().regs[V30_IY] = 0x80;
         },
         [] {
             return cpu().regs[V30_CW] == 0 && cpu().regs[V30_IX] == 0x13 &&
                    cpu().regs[V30_IY] == 0x83 && mem(0x40080) == 1 && mem(0x40082) == 3;
         },
         41},
        {"REP CMPBK stops at a difference",
         {0xF3, 0xA6},
         [] {
             // The first compare (40000h against 40080h) is equal and the second (40001h holds 7)
             // differs. CW drops to 3 and ZF is clear.
             cpu().regs[V30_CW] = 5;
             cpu().regs[V30_IY] = 0x80;
             mem(0x40001) = 7;
         },
         [] { return cpu().regs[V30_CW] == 3 && !(flags() & F_ZF); },
         5 + 2 * 16},
        {"REPNE STM with CW 0",
         {0xF2, 0xAA},
         [] { reg8(AL_) = 0x55; },
         [] { return mem(0x40000) == 0 && cpu().ip == CODE_IP + 2u; },
         2},
        {"REP before a non-string opcode",
         {0xF3, 0x90},
         [] { cpu().regs[V30_CW] = 9; },
         [] { return cpu().regs[V30_CW] == 9 && cpu().ip == CODE_IP + 2u; },
         1},
        {"REP PS: MOVBK",
         {0xF3, 0x2E, 0xA4},
         [] {
             // PS replaces DS0 as the source segment, so with IX = 0100h the byte read is the F3h
             // prefix at 1000:0100, which is stored at 40000h.
             cpu().regs[V30_CW] = 1;
             cpu().regs[V30_IX] = CODE_IP;
         },
         [] { return mem(0x40000) == 0xF3 && cpu().regs[V30_CW] == 0; },
         5 + 2 + 12},
        {"REPNC MOVBK with CF set moves one",
         {0x64, 0xA4},
         [] {
             // 64h repeats while CF is clear. With CF set, one byte moves and CW goes from 4 to 3
             // before the repeat stops.
             cpu().regs[V30_CW] = 4;
             cpu().carry = 1;
         },
         [] { return cpu().regs[V30_CW] == 3; },
         2 + 5},
        {"STD: CMPM steps down",
         {0xAE},
         [] {
             // With DF set, the string step is -1, so IY goes from 5 to 4.
             cpu().df = 1;
             cpu().regs[V30_IY] = 5;
         },
         [] { return cpu().regs[V30_IY] == 4; },
         4},
        {"long REP STM does not wrap the counter",
         {0xF3, 0xAB},
         [] { cpu().regs[V30_CW] = 0xFFFF; },
         [] { return cpu().regs[V30_CW] == 0; },
         5 + 0xFFFF * 9},
    });
}

TEST(V30Strings, DecimalMultiplyDivideAndExtended) {
    // For 9Ah, the low nibble Ah is above 9, so 6 is added to give A0h with AC set. A0h is above
    // 99h, so 60h is added to give 00h with CF set.
    run_cases({
        {"ADJ4A of 9Ah",
         {0x27},
         [] { reg8(AL_) = 0x9A; },
         [] { return reg8(AL_) == 0 && (flags() & (F_AC | F_CF)) == (F_AC | F_CF); },
         10},
        {"ADJ4S of 9Ah",
         {0x2F},
         [] { reg8(AL_) = 0x9A; },
         [] { return reg8(AL_) == 0x94 && (flags() & (F_AC | F_CF)) == F_AC; },
         10},
        {"ADJBA",
         {0x37},
         [] { cpu().regs[V30_AW] = 0x010B; },
         [] { return cpu().regs[V30_AW] == 0x0201 && (flags() & F_CF); },
         9},
        {"CVTBD of 0Ah",
         {0xD4, 0x10},
         [] { reg8(AL_) = 0x0A; },
         [] { return cpu().regs[V30_AW] == 0x0100 && !(flags() & (F_ZF | F_SF)); },
         17},
        {"CVTBD of 0", {0xD4, 0x0A}, nullptr, [] { return (flags() & F_ZF) != 0; }, 17},
        {"CVTDB ignores its base",
         {0xD5, 0x10},
         [] { cpu().regs[V30_AW] = 0x0203; },
         [] { return cpu().regs[V30_AW] == 23; },
         6},
        {"DIVU byte overflow traps",
         {0xF6, 0xF3},
         [] {
             // 0400h / 2 = 200h does not fit in AL, so the divide traps with AW unchanged.
             cpu().regs[V30_AW] = 0x0400;
             reg8(BL_) = 2;
         },
         [] { return trapped() && cpu().regs[V30_AW] == 0x0400; },
         10},
        {"DIVU byte by zero",
         {0xF6, 0xF3},
         [] { cpu().regs[V30_AW] = 0x0400; },
         [] { return trapped() && cpu().regs[V30_AW] == 0x0400; },
         10 + 15},
        {"DIV byte -256 / 1 traps",
         {0xF6, 0xFB},
         [] {
             // -256 / 1 is outside the signed byte range, so it traps. -128 / 1 fits, giving AL =
             // 80h with remainder 0 in AH.
             cpu().regs[V30_AW] = 0xFF00;
             reg8(BL_) = 1;
         },
         [] { return trapped(); },
         10},
        {"DIV byte -128 / 1",
         {0xF6, 0xFB},
         [] {
             cpu().regs[V30_AW] = 0xFF80;
             reg8(BL_) = 1;
         },
         [] { return !trapped() && reg8(AL_) == 0x80 && reg8(AH_) == 0; },
         17},
        {"DIV word 80000000h / -1 traps",
         {0xF7, 0xFB},
         [] {
             // DW:AW = 8000:0000 is the smallest 32-bit value; dividing it by -1 would give
             // +80000000h, which does not fit a word.
             cpu().regs[V30_DW] = 0x8000;
             cpu().regs[V30_BW] = 0xFFFF;
         },
         [] { return trapped() && cpu().regs[V30_DW] == 0x8000 && cpu().regs[V30_AW] == 0; },
         10},
        {"DIV word -7 / 2 rounds toward 0",
         {0xF7, 0xFB},
         [] {
             // DW:AW = FFFF:FFF9 is -7. -7 / 2 gives quotient -3 (FFFDh) and remainder -1 (FFFFh).
             cpu().regs[V30_DW] = 0xFFFF;
             cpu().regs[V30_AW] = 0xFFF9;
             cpu().regs[V30_BW] = 2;
         },
         [] { return cpu().regs[V30_AW] == 0xFFFD && cpu().regs[V30_DW] == 0xFFFF; },
         24},
        {"MUL byte -1 x 1",
         {0xF6, 0xEB},
         [] {
             // ModRM EBh is reg 5, the signed multiply. -1 * 1 = FFFFh fits as a sign-extended
             // byte, so CF and OF stay clear.
             reg8(AL_) = 0xFF;
             reg8(BL_) = 1;
         },
         [] { return cpu().regs[V30_AW] == 0xFFFF && !(flags() & (F_CF | F_OF)); },
         3},
        {"MULU word",
         {0xF7, 0xE3},
         [] {
             // 8000h * 4 = 20000h, so DW = 2 and AW = 0. CF is set because the high half is
             // nonzero.
             cpu().regs[V30_AW] = 0x8000;
             cpu().regs[V30_BW] = 4;
         },
         [] { return cpu().regs[V30_DW] == 2 && cpu().regs[V30_AW] == 0 && (flags() & F_CF); },
         3},
        {"MUL reg,r/m,imm8",
         {0x6B, 0xC3, 0x02},
         [] { cpu().regs[V30_BW] = 0x4000; },
         [] { return cpu().regs[V30_AW] == 0x8000 && (flags() & F_OF); },
         3},
        {"TEST1 of a set bit clears ZF",
         {0x0F, 0x18, 0xC0, 0x03},
         [] { reg8(AL_) = 0x08; },
         [] { return !(flags() & F_ZF) && cpu().ip == CODE_IP + 4u; },
         4},
        {"SET1 word by CL",
         {0x0F, 0x15, 0xC3},
         [] { reg8(CL_) = 0x1F; },
         [] { return cpu().regs[V30_BW] == 0x8000; },
         4},
        {"0Fh 31h consumes three bytes",
         {0x0F, 0x31, 0x77, 0x90},
         nullptr,
         [] { return cpu().ip == CODE_IP + 4u; },
         1},
        {"ROL4 register",
         {0x0F, 0x28, 0xC3},
         [] {
             // ROL4 moves BL's low nibble 2 up and fills BL's low nibble from AL's low nibble 3,
             // giving 23h. BL's old high nibble 1 goes to AL's low nibble, giving A1h.
             reg8(BL_) = 0x12;
             reg8(AL_) = 0xA3;
         },
         [] { return reg8(BL_) == 0x23 && reg8(AL_) == 0xA1; },
         15},
        {"ROR4 memory",
         {0x0F, 0x2A, 0x06, 0x00, 0x00},
         [] {
             // ROR4 moves AL's low nibble 3 into the byte's high nibble and the byte's high nibble
             // 1 down, giving 31h. The byte's old low nibble 2 goes to AL, giving A2h.
             mem(0x40000) = 0x12;
             reg8(AL_) = 0xA3;
         },
         [] { return mem(0x40000) == 0x31 && reg8(AL_) == 0xA2; },
         13},
        {"ADD4S of two bytes",
         {0x0F, 0x20},
         [] {
             // CL = 3 digits covers two bytes. 0099 from DS0:IX plus 0001 at DS1:IY gives 0100,
             // stored low byte first at 40010h. There is no carry out, ZF is clear and IY is
             // unchanged.
             reg8(CL_) = 3;
             mem(0x40000) = 0x99;
             mem(0x40010) = 0x01;
             cpu().regs[V30_IY] = 0x10;
         },
         [] {
             return mem(0x40010) == 0x00 && mem(0x40011) == 0x01 && !(flags() & F_CF) &&
                    !(flags() & F_ZF) && cpu().regs[V30_IY] == 0x10;
         },
         7},
        {"SUB4S borrows",
         {0x0F, 0x22},
         [] {
             // One byte: 00 - 01 gives 99 with a borrow into CF.
             reg8(CL_) = 2;
             mem(0x40000) = 0x01;
             mem(0x40010) = 0x00;
             cpu().regs[V30_IY] = 0x10;
         },
         [] { return mem(0x40010) == 0x99 && (flags() & F_CF); },
         7},
    });
}

// ADD or SUB of two packed-decimal bytes, then ADJ4A or ADJ4S: the decimal sum or difference and
// its carry, for every pair of 00h-99h.
TEST(V30Strings, DecimalAdjustAfterEveryPackedSumAndDifference) {
    // Converts 0-99 to packed decimal. For example, 42 becomes 42h.
    auto bcd = [](int v) { return uint8_t(v / 10 * 16 + v % 10); };
    int wrong = 0;
    for (int sub = 0; sub < 2; sub++) {
        for (int a = 0; a < 100; a++) {
            for (int b = 0; b < 100; b++) {
                // MOV AL,a; ADD/SUB AL,b; ADJ4A/ADJ4S
                machine(
                    {0xB0, bcd(a), uint8_t(sub ? 0x2C : 0x04), bcd(b), uint8_t(sub ? 0x2F : 0x27)});
                v30_execute(3);
                // For example, 3 - 5 should give 98 with CF set, and 60 + 55 should give 15 with
                // CF set.
                const int want = sub ? (a - b + 100) % 100 : (a + b) % 100;
                const bool carry = sub ? a < b : a + b > 99;
                if (reg8(AL_) != bcd(want) || bool(flags() & F_CF) != carry) {
                    if (++wrong <= 4)
                        ADD_FAILURE() << a << (sub ? " - " : " + ") << b << " gave AL=" << std::hex
                                      << int(reg8(AL_)) << " CF=" << (flags() & F_CF);
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The first step's carry reaches CF when AL wraps: 99h + 61h and 99h + 65h.
    for (uint8_t b : {uint8_t(0x61), uint8_t(0x65)}) {
        // 99h + 61h = FAh with no binary carry. Adding 6 passes FFh and wraps to 00h, and that
        // carry sets CF before 60h gives 60h. 99h + 65h goes FEh → 04h → 64h the same way.
        machine({0xB0, 0x99, 0x04, b, 0x27});
        v30_execute(3);
        EXPECT_EQ(reg8(AL_), b == 0x61 ? 0x60 : 0x64);
        EXPECT_TRUE(flags() & F_CF);
    }
}

TEST(V30Safety, LongPrefixChainRunsTheInstructionAfterIt) {
    // 16 and 40 segment prefixes before MOV AL,5Ah: however the chain is split up, no byte is
    // skipped, so the MOV runs and its immediate is not taken for an opcode.
    for (int prefixes : {15, 16, 17, 40}) {
        machine({});
        uint32_t a = CODE_PS * 16u + CODE_IP;
        for (int i = 0; i < prefixes; i++)
            mem(a++) = 0x3E;
        mem(a++) = 0xB0;
        mem(a++) = 0x5A;
        mem(a++) = 0xF4;
        v30_execute(256);
        EXPECT_EQ(reg8(AL_), 0x5A) << prefixes;
        // The MOV takes 2 bytes and the HLT 1 byte, and HLT leaves IP just past itself.
        EXPECT_EQ(cpu().ip, CODE_IP + prefixes + 3u) << prefixes; // stopped after the HLT
    }
}

TEST(V30Safety, EndlessPrefixesAndFreeOpcodesEndTheSlice) {
    // A whole segment of segment prefixes, then one of repeat prefixes (which charge nothing),
    // then one of opcodes that charge nothing: every slice still ends.
    for (uint8_t fill : {uint8_t(0x26), uint8_t(0xF3), uint8_t(0x9B), uint8_t(0x64)}) {
        machine({});
        // The 64 KB fill covers all of segment 1000h, and IP wraps within it, so the CPU never
        // reaches any other byte.
        std::memset(v30_flat_memory() + CODE_PS * 16, fill, 0x10000);
        for (int slice = 0; slice < 4; slice++)
            EXPECT_GE(v30_execute(256), 1) << int(fill);
    }
}

} // namespace

namespace {

// A "DEC CW; BNE back" loop against the same loop with DEC written in its group form (which is
// never run in one go): register, flags, IP and cycles agree for every budget and count.
TEST(V30Core, DelayLoopRunsAsTurnByTurn) {
    // A count of 0 becomes FFFFh at the first DEC, so the loop runs 65536 times; 8001h crosses the
    // sign boundary.
    for (uint16_t count :
         {uint16_t(0), uint16_t(1), uint16_t(2), uint16_t(3), uint16_t(0x8001), uint16_t(50)}) {
        for (int budget : {1, 2, 3, 12, 13, 14, 25, 256, 600}) {
            uint32_t results[2][5];
            for (int form = 0; form < 2; form++) {
                // 75h FDh branches back to the DEC at 0100h. In the second form, FFh C9h is DEC CW
                // through the group byte, one byte longer, so the branch is -4.
                if (form == 0)
                    machine({0x49, 0x75, 0xFD, 0xF4}); // DEC CW; BNE -3; HLT
                else
                    machine({0xFF, 0xC9, 0x75, 0xFC, 0xF4}); // DEC CW (group); BNE -4; HLT
                cpu().regs[V30_CW] = count;
                uint32_t used = uint32_t(v30_execute(budget));
                // A second slice checks that the state left by the first one carries on the same
                // way.
                used += uint32_t(v30_execute(budget)); // and the next slice
                // The group form is one byte longer, so any IP past its start is moved down by 1.
                // For example, after the HLT, 0104h gives 4 in both forms.
                const uint32_t ip = cpu().ip - CODE_IP - (form == 1 && cpu().ip > CODE_IP ? 1 : 0);
                results[form][0] = cpu().regs[V30_CW];
                results[form][1] = flags();
                results[form][2] = ip;
                results[form][3] = used;
                // v30_icount is compared as well, so the two forms must also leave the same cycle
                // counter after the slices.
                results[form][4] = uint32_t(v30_icount);
            }
            for (int i = 0; i < 5; i++)
                EXPECT_EQ(results[0][i], results[1][i])
                    << "count " << count << " budget " << budget << " item " << i;
        }
    }
}

} // namespace
