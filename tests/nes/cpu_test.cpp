// The NES 6502 on its own, over the flat test bus of cpu_flat_bus.cpp: per-opcode reference cases,
// Klaus Dormann's functional test, and the timing and interrupt rules of this CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cpu_flat_bus.h"
#include "nes/cpu.h"
#include "support/json_cases.h"
#include "support/testroms.h"

namespace {

// A context whose eight slots are the flat memory.
NesCpuContext flat_context() {
    // Slot i maps the 8 KB at flat offset i * 0x2000, so the eight slots cover the whole 64 KB;
    // the other context fields start at zero.
    NesCpuContext c{};
    for (int i = 0; i < 8; i++)
        c.page[i] = flat_bus_memory() + i * 0x2000;
    return c;
}

// Empties the flat memory, the write log and the read count, so each run starts from all zeros
// with nothing logged.
void clear_flat_memory() {
    std::memset(flat_bus_memory(), 0, 0x10000);
    flat_bus_writes().clear();
    flat_bus_reads() = 0;
}

// ---- Per-opcode reference cases ---------------------------------------------------------------

struct CpuState {
    uint32_t pc = 0;
    uint8_t s = 0, a = 0, x = 0, y = 0, p = 0;
    std::vector<std::pair<uint32_t, uint8_t>> ram;
};

struct CpuCase {
    std::string name;
    CpuState initial, final;
    int cycles = 0;
};

// Accepts only a number between 0 and limit, refusing missing or other JSON kinds, and stores it
// truncated to an integer.
bool number_of(const JsonValue* j, uint32_t limit, uint32_t* out) {
    if (!j || j->kind != JsonValue::NUMBER || j->number < 0 || j->number > limit) return false;
    *out = uint32_t(j->number);
    return true;
}

bool read_state(const JsonValue* j, CpuState* st) {
    if (!j || j->kind != JsonValue::OBJECT) return false;
    uint32_t v[6];
    const char* names[6] = {"pc", "s", "a", "x", "y", "p"};
    for (int i = 0; i < 6; i++)
        if (!number_of(j->find(names[i]), i == 0 ? 0xFFFF : 0xFF, &v[i])) return false;
    st->pc = v[0];
    st->s = uint8_t(v[1]);
    st->a = uint8_t(v[2]);
    st->x = uint8_t(v[3]);
    st->y = uint8_t(v[4]);
    st->p = uint8_t(v[5]);
    const JsonValue* ram = j->find("ram");
    if (!ram || ram->kind != JsonValue::ARRAY) return false;
    for (const JsonValue& e : ram->items) {
        uint32_t address, value;
        // Each RAM entry must be a two-item array [address, value], with the address up to 0xFFFF
        // and the value up to 0xFF.
        if (e.kind != JsonValue::ARRAY || e.items.size() != 2 ||
            !number_of(&e.items[0], 0xFFFF, &address) || !number_of(&e.items[1], 0xFF, &value))
            return false;
        st->ram.emplace_back(address, uint8_t(value));
    }
    return true;
}

bool read_case(const JsonValue& j, CpuCase* c) {
    const JsonValue* name = j.find("name");
    const JsonValue* cycles = j.find("cycles");
    if (!name || !cycles || cycles->kind != JsonValue::ARRAY) return false;
    c->name = name->text;
    // Only the length of the per-cycle list is used: it is the instruction's cycle count.
    c->cycles = int(cycles->items.size());
    return read_state(j.find("initial"), &c->initial) && read_state(j.find("final"), &c->final);
}

bool in_list(uint8_t op, std::initializer_list<uint8_t> list) {
    for (uint8_t v : list)
        if (v == op) return true;
    return false;
}

// The only accepted differences from the reference cases, each one a rule of this CPU:
// - no decimal arithmetic: ADC/SBC-type cases that start with D set are skipped;
// - $0000-$1FFF is 2 KB of RAM seen four times: case addresses there are folded onto $0000-$07FF,
//   and a case listing two addresses that fold onto one byte is skipped;
// - SHA/SHX/SHY/TAS across a page write the computed address here: such cases are skipped;
// - indexed stores and read-modify-write forms cost one more cycle across a page;
// - NOP abs takes 4 cycles (the reference lists 3): its count is not compared;
// - B is stored: BRK sets it, PLP and RTI load it; bit 5 always reads 1;
// - a jam costs 2 cycles and leaves PC on the opcode.
bool decimal_affected(uint8_t op) {
    // The ADC and SBC opcodes, plus the undocumented opcodes that perform them (RRA, ISC, the
    // second SBC at $EB, and ARR), whose results differ when D is set on hardware.
    return in_list(op, {0x61, 0x65, 0x69, 0x6D, 0x71, 0x75, 0x79, 0x7D, 0xE1, 0xE5, 0xE9,
                        0xEB, 0xED, 0xF1, 0xF5, 0xF9, 0xFD, 0x63, 0x67, 0x6F, 0x73, 0x77,
                        0x7B, 0x7F, 0xE3, 0xE7, 0xEF, 0xF3, 0xF7, 0xFB, 0xFF, 0x6B});
}

bool is_jam(uint8_t op) {
    // The low five bits 0x12 cover $12, $32 and so on up to $F2; with $02, $22, $42 and $62 this
    // makes the twelve jam opcodes. For example, 0xB2 & 0x1F = 0x12.
    return (op & 0x1F) == 0x12 || op == 0x02 || op == 0x22 || op == 0x42 || op == 0x62;
}

// Indexed stores and read-modify-write forms: this CPU charges the page-crossing cycle that the
// hardware (which always pays the fix-up cycle) does not add on top.
bool store_or_rmw_with_cross_cycle(uint8_t op) {
    return in_list(op, {0x9D, 0x99, 0x91, 0x1E, 0x3E, 0x5E, 0x7E, 0xDE, 0xFE, 0x1F, 0x3F,
                        0x5F, 0x7F, 0xDF, 0xFF, 0x1B, 0x3B, 0x5B, 0x7B, 0xDB, 0xFB, 0x13,
                        0x33, 0x53, 0x73, 0xD3, 0xF3, 0x93, 0x9F, 0x9B, 0x9C, 0x9E});
}

// NOP abs reads nothing and takes 4 cycles here; the reference cases list 3 for it.
bool timing_differs(uint8_t op) {
    return op == 0x0C;
}

// B is a stored flag here: BRK sets it and PLP and RTI load it; the hardware has no such bit.
bool loads_b_flag(uint8_t op) {
    // BRK, PLP and RTI, whose resulting P may differ from the reference in bit B.
    return op == 0x00 || op == 0x28 || op == 0x40;
}

// The unstable stores, whose address on a page crossing the hardware garbles.
bool unstable_store(uint8_t op) {
    // SHA ($93, $9F), TAS ($9B), SHY ($9C) and SHX ($9E).
    return in_list(op, {0x93, 0x9F, 0x9B, 0x9C, 0x9E});
}

enum class Index { NONE, ABS_X, ABS_Y, IND_Y, IND_X };

Index index_mode(uint8_t op) {
    // Most modes can be read from the low five bits. For example, $BD & 0x1F = 0x1D gives abs,X,
    // while LDX abs,Y ($BE) and its neighbours share their low bits with abs,X forms and are named
    // one by one.
    const uint8_t lo = op & 0x1F;
    if (lo == 0x01 || lo == 0x03) return Index::IND_X;
    if (lo == 0x11 || lo == 0x13) return Index::IND_Y;
    if (lo == 0x19 || lo == 0x1B || op == 0x9E || op == 0x9F || op == 0xBE || op == 0xBF)
        return Index::ABS_Y;
    if (lo == 0x1C || lo == 0x1D || lo == 0x1E || lo == 0x1F) return Index::ABS_X;
    return Index::NONE;
}

uint8_t peek(uint32_t address) {
    // Reads the flat memory directly, so checking operands does not add to the bus read count.
    return flat_bus_memory()[flat_bus_mirror(address)];
}

// Whether the case's index carries into the next page (flat memory already loaded).
bool page_crossed(uint8_t op, const CpuState& st) {
    const uint32_t operand = peek(st.pc + 1);
    uint32_t base = 0;
    uint8_t index = 0;
    switch (index_mode(op)) {
    case Index::ABS_X: base = operand | (peek(st.pc + 2) << 8), index = st.x; break;
    case Index::ABS_Y: base = operand | (peek(st.pc + 2) << 8), index = st.y; break;
    case Index::IND_Y: base = peek(operand) | (peek(operand + 1) << 8), index = st.y; break;
    default: return false;
    }
    // There is a crossing when the index carries out of the base's low byte: base $40FF with index
    // 1 gives 0xFF + 1 = 0x100, more than 0xFF. (zp,X) is never counted as a crossing.
    return ((base & 0xFF) + index) > 0xFF;
}

// Why a case cannot be compared, or nullptr.
const char* skip_reason(uint8_t op, const CpuCase& c) {
    if (decimal_affected(op) && (c.initial.p & NES_FLAG_D)) return "decimal mode";
    // Two listed addresses that are one RAM byte here ($0000-$1FFF is 2 KB mirrored).
    std::array<int32_t, 0x800> owner;
    // owner maps each of the 2 KB of RAM bytes to the first case address that landed on it; $0005
    // and then $0805 would both land on byte 5 and be reported as an alias.
    owner.fill(-1);
    for (const auto* list : {&c.initial.ram, &c.final.ram})
        for (const auto& e : *list) {
            if (e.first >= 0x2000) continue;
            int32_t& o = owner[e.first & 0x7FF];
            if (o >= 0 && uint32_t(o) != e.first) return "RAM mirror alias";
            o = int32_t(e.first);
        }
    if (unstable_store(op) && page_crossed(op, c.initial)) return "unstable store across a page";
    return nullptr;
}

class CpuReferenceCases : public ::testing::TestWithParam<int> {};

TEST_P(CpuReferenceCases, RegistersMemoryAndCyclesMatch) {
    const uint8_t op = uint8_t(GetParam());
    char relative[32];
    // For example, op 0xA9 reads "cpu/6502/a9.json.gz".
    std::snprintf(relative, sizeof relative, "cpu/6502/%02x.json.gz", op);
    REQUIRE_TESTROM(path, relative);
    std::string text;
    ASSERT_TRUE(read_gzip_file(path, &text)) << path;
    JsonValue root;
    ASSERT_TRUE(json_parse(text, &root)) << path;
    ASSERT_EQ(root.kind, JsonValue::ARRAY);

    uint8_t* mem = flat_bus_memory();
    // Memory is cleared once here, and the cleanup at the end of each case keeps it zero for the
    // next one.
    clear_flat_memory();
    int compared = 0, failures = 0;
    for (const JsonValue& j : root.items) {
        CpuCase c;
        ASSERT_TRUE(read_case(j, &c));
        // The initial bytes are loaded before skip_reason and page_crossed, because both read the
        // operands and pointers from memory.
        for (const auto& e : c.initial.ram)
            mem[flat_bus_mirror(e.first)] = e.second;
        const char* skip = skip_reason(op, c);
        // The crossing is decided before running, since the instruction may overwrite the bytes it
        // is decided from.
        const bool crossed = page_crossed(op, c.initial);
        if (!skip) {
            compared++;
            NesCpuContext ctx = flat_context();
            ctx.pc = c.initial.pc;
            ctx.a = c.initial.a;
            ctx.x = c.initial.x;
            ctx.y = c.initial.y;
            ctx.s = c.initial.s;
            ctx.p = c.initial.p;
            nes_cpu_set_context(&ctx);
            flat_bus_writes().clear();
            // A budget of 1 runs exactly one instruction, because an instruction always finishes
            // even when it overruns the budget.
            const int used = nes_cpu_execute(1);
            nes_cpu_get_context(&ctx);

            std::ostringstream diff;
            const CpuState& f = c.final;
            if (ctx.pc != f.pc) diff << " pc " << ctx.pc << " want " << f.pc;
            if (ctx.a != f.a) diff << " a " << int(ctx.a) << " want " << int(f.a);
            if (ctx.x != f.x) diff << " x " << int(ctx.x) << " want " << int(f.x);
            if (ctx.y != f.y) diff << " y " << int(ctx.y) << " want " << int(f.y);
            if (ctx.s != f.s) diff << " s " << int(ctx.s) << " want " << int(f.s);
            // Bit 5 reads 1 whenever the flags are written back.
            const uint8_t p_mask = loads_b_flag(op) ? uint8_t(~NES_FLAG_B) : 0xFF;
            if ((ctx.p & p_mask) != ((f.p | NES_FLAG_R) & p_mask))
                diff << " p " << int(ctx.p) << " want " << int(f.p);
            // Listed addresses are kept mirrored, so a write through a mirror of a listed byte is
            // not reported as stray.
            std::set<uint32_t> listed;
            for (const auto& e : f.ram) {
                listed.insert(flat_bus_mirror(e.first));
                if (mem[flat_bus_mirror(e.first)] != e.second)
                    diff << " [" << e.first << "]=" << int(mem[flat_bus_mirror(e.first)])
                         << " want " << int(e.second);
            }
            // Nothing else was written: the RAM outside the listed bytes stays zero, and every
            // bus write went to a listed address.
            for (uint32_t i = 0; i < 0x800; i++)
                if (mem[i] && !listed.count(i)) diff << " stray RAM write at " << i;
            for (const auto& w : flat_bus_writes())
                if (!listed.count(flat_bus_mirror(w.address)))
                    diff << " stray bus write at " << w.address;
            // Timing as this CPU states it: jams stop at 2 cycles; the page-crossing rules above.
            if (is_jam(op)) {
                if (used != 2 || !ctx.jammed)
                    diff << " jam took " << used << " cycles, jammed " << int(ctx.jammed);
            } else if (!timing_differs(op)) {
                int want = c.cycles;
                // For example, STA abs,X ($9D) across a page is listed with 5 cycles and is
                // expected to take 6 here.
                if (store_or_rmw_with_cross_cycle(op) && crossed) want += 1;
                if (used != want) diff << " cycles " << used << " want " << want;
            }
            if (!diff.str().empty()) {
                ADD_FAILURE() << "case \"" << c.name << "\":" << diff.str();
                // After five failing cases the opcode stops, which keeps the report short.
                if (++failures >= 5) break;
            }
        }
        // Every byte the case set or wrote is zeroed, and then all RAM, so the stray-write check
        // of the next case starts from a zero memory.
        for (const auto* list : {&c.initial.ram, &c.final.ram})
            for (const auto& e : *list)
                mem[flat_bus_mirror(e.first)] = 0;
        for (const auto& w : flat_bus_writes())
            mem[flat_bus_mirror(w.address)] = 0;
        std::memset(mem, 0, 0x800);
    }
    // Guards against a skip rule that silently drops an entire opcode.
    EXPECT_GT(compared, 0) << "every case was skipped";
}

INSTANTIATE_TEST_SUITE_P(AllOpcodes, CpuReferenceCases, ::testing::Range(0, 256),
                         [](const ::testing::TestParamInfo<int>& info) {
                             char name[8];
                             // Names the instances op00 to opFF.
                             std::snprintf(name, sizeof name, "op%02X", info.param);
                             return std::string(name);
                         });

// ---- Klaus Dormann's functional test ------------------------------------------------------------

// The test's code sits at $0400-$3834, where this CPU sees mirrored RAM, so it is moved up by
// KLAUS_SHIFT and its absolute references into the code are patched from the assembler listing:
// three-byte instructions with an absolute operand, data words, "#hi" immediates and the vectors.
constexpr uint32_t KLAUS_CODE_START = 0x0400;
constexpr uint32_t KLAUS_CODE_END = 0x4000;
// Adding 0x8000 moves the code from $0400-$3FFF to $8400-$BFFF, outside the mirrored RAM.
constexpr uint32_t KLAUS_SHIFT = 0x8000;

bool in_klaus_code(uint32_t address) {
    return address >= KLAUS_CODE_START && address < KLAUS_CODE_END;
}

// Three-byte opcodes, whose operand is a 16-bit address.
bool absolute_operand(uint8_t op) {
    const uint8_t lo = op & 0x0F;
    // Low nibbles C-F are the absolute forms, $20 is JSR, and low nibbles 9 or B with bit 4 set
    // are abs,Y. For example, $B9 is three bytes long and $A9 is not.
    if (op == 0x20 || lo >= 0x0C) return true;
    return (lo == 0x09 || lo == 0x0B) && (op & 0x10);
}

// Sites are first gathered from the listing while the code is still at its listed addresses, then
// patched, and only then is the code moved; it returns false if nothing was patched.
bool relocate_klaus(uint8_t* image, const std::string& listing) {
    std::istringstream in(listing);
    std::string line;
    int patched = 0;
    auto patch_word = [&](uint32_t at) {
        // Only words pointing into the code are moved: for example, $0592 becomes $8592, while
        // references to page zero or the stack stay as they are.
        const uint32_t v = image[at] | (image[at + 1] << 8);
        if (!in_klaus_code(v)) return;
        const uint32_t nv = v + KLAUS_SHIFT;
        image[at] = uint8_t(nv);
        image[at + 1] = uint8_t(nv >> 8);
        patched++;
    };
    std::vector<uint32_t> word_sites, hi_sites;
    // Listing lines: "AAAA : bytes" in columns 0-22, the source from column 24.
    while (std::getline(in, line)) {
        unsigned address;
        // A usable line is at least 25 characters long, has a hex address in columns 0-3 and " : "
        // in columns 4-6.
        if (line.size() < 25 || line.compare(4, 3, " : ") != 0 ||
            std::sscanf(line.c_str(), "%4x", &address) != 1)
            continue;
        std::string bytes = line.substr(7, 16);
        bytes.erase(bytes.find_last_not_of(' ') + 1);
        // The byte column must be lowercase hex digits without spaces, which is why its length
        // divided by 2 is the byte count; lines with no bytes (labels, comments) are skipped.
        if (bytes.empty() || bytes.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        // Only lines in the code range and the vector lines at $FFFA and above are kept.
        if (!in_klaus_code(address) && address < 0xFFFA) continue;
        // A leading space lets " dw " and " db " match even at the start of the source text.
        const std::string source = " " + line.substr(24);
        const size_t n = bytes.size() / 2;
        if (source.find(" dw ") != std::string::npos) {
            // Each data word occupies two bytes, so sites are placed every two bytes; a trailing
            // odd byte is left alone.
            for (size_t i = 0; i + 1 < n; i += 2)
                word_sites.push_back(address + uint32_t(i));
        } else if (source.find(" db ") != std::string::npos) {
            continue;
        } else if (n == 3 && absolute_operand(image[address])) {
            word_sites.push_back(address + 1);
        } else if (n == 2 && source.find("#hi") != std::string::npos) {
            hi_sites.push_back(address + 1);
        }
    }
    for (uint32_t at : word_sites)
        patch_word(at);
    for (uint32_t at : hi_sites) {
        // Only high bytes from $04 to $3F point into the code, and these gain $80.
        if (image[at] >= (KLAUS_CODE_START >> 8) && image[at] < (KLAUS_CODE_END >> 8)) {
            image[at] = uint8_t(image[at] + (KLAUS_SHIFT >> 8));
            patched++;
        }
    }
    for (uint32_t at = 0xFFFA; at < 0x10000; at += 2)
        patch_word(at);
    // The two ranges do not overlap. The old copy is then zeroed in two parts, $0400-$1FFF and
    // $2000-$3FFF.
    std::memmove(image + KLAUS_CODE_START + KLAUS_SHIFT, image + KLAUS_CODE_START,
                 KLAUS_CODE_END - KLAUS_CODE_START);
    std::memset(image + KLAUS_CODE_START, 0, 0x2000 - KLAUS_CODE_START);
    std::memset(image + 0x2000, 0, KLAUS_CODE_END - 0x2000);
    return patched > 0;
}

TEST(CpuKlausFunctional, PassesEverythingBeforeDecimalMode) {
    REQUIRE_TESTROM(bin_path, "nes/klaus-6502/6502_functional_test.bin");
    REQUIRE_TESTROM(lst_path, "nes/klaus-6502/6502_functional_test.lst");
    std::string bin, lst;
    ASSERT_TRUE(read_whole_file(bin_path, &bin));
    ASSERT_TRUE(read_whole_file(lst_path, &lst));
    ASSERT_EQ(bin.size(), 0x10000u);
    clear_flat_memory();
    uint8_t* mem = flat_bus_memory();
    std::memcpy(mem, bin.data(), 0x10000);
    ASSERT_TRUE(relocate_klaus(mem, lst));

    // The decimal-mode test begins at $336D; a jam there ends the run.
    constexpr uint32_t DECIMAL_START = 0x336D + KLAUS_SHIFT;
    // $02 is a jam, so the run stops with PC on the first decimal-mode instruction.
    mem[DECIMAL_START] = 0x02;

    NesCpuContext ctx = flat_context();
    ctx.pc = KLAUS_CODE_START + KLAUS_SHIFT;
    ctx.s = 0xFD;
    ctx.p = 0x24;
    nes_cpu_set_context(&ctx);
    uint64_t spent = 0;
    uint32_t last_pc = 0xFFFFFFFF;
    for (;;) {
        // The CPU runs in 10,000-cycle budgets so traps and the cycle cap are checked between
        // them.
        spent += uint64_t(nes_cpu_execute(10000));
        nes_cpu_get_context(&ctx);
        if (ctx.jammed) break;
        // A failed check is a JMP to itself (or a branch to itself).
        const bool self_jump =
            peek(ctx.pc) == 0x4C && uint32_t(peek(ctx.pc + 1) | (peek(ctx.pc + 2) << 8)) == ctx.pc;
        // Low five bits 0x10 are any conditional branch, and an offset of $FE (-2) leads back to
        // the branch itself.
        const bool self_branch = (peek(ctx.pc) & 0x1F) == 0x10 && peek(ctx.pc + 1) == 0xFE;
        // A trap counts only when PC is still on the same self-loop after a whole budget, so a
        // loop that only passes through is not taken for one.
        if ((self_jump || self_branch) && ctx.pc == last_pc) break;
        last_pc = ctx.pc;
        // The cap of 400 million cycles turns a run that never ends into a failure.
        ASSERT_LT(spent, 400000000u) << "no end reached, pc " << std::hex << ctx.pc;
    }
    // $0200 holds the test's case number, which is printed with the trap address moved back to its
    // listed value.
    EXPECT_EQ(ctx.pc, DECIMAL_START) << std::hex << "trapped at $" << (ctx.pc - KLAUS_SHIFT)
                                     << " in test case " << int(mem[0x200]);
    EXPECT_EQ(mem[0x200], 0x2A) << "test_case";
}

// ---- Timing and interrupt rules --------------------------------------------------------------

constexpr uint32_t NMI_HANDLER = 0xA000;
// The vectors at $FFFA, $FFFC and $FFFE point at these handlers, and each handler is filled with
// 16 NOPs.
constexpr uint32_t RESET_HANDLER = 0x8800;
constexpr uint32_t IRQ_HANDLER = 0x9000;

// Register and bank actions are applied to a context read just before and then written back; the
// other actions are calls to the CPU.
enum Action {
    SET_A,
    SET_X,
    SET_Y,
    SET_S,
    SET_P,
    SET_PENDING,
    SET_PENALTY,
    SET_PC, // through set context
    EXEC,
    IRQ_EDGE,
    IRQ_LATCHED,
    NMI,
    ADD_CYCLES,
    RESET,
    BANK, // slot 4 shows the memory of slot `value` (a bank switch through set context)
};
struct Step {
    Action action;
    int value;
};
// Each check compares one quantity after all steps have run; STACK_WORD and PUSHED_P read the
// stack relative to the final S.
enum Expect {
    CYCLES,
    PC,
    A,
    P,
    PENDING,
    JAMMED,
    PENALTY,
    WRITE_STAMP,
    BUS_READS,
    BUS_WRITES,
    STACK_WORD,
    PUSHED_P,
    S,
    MEM // the byte at `address` (mirrored)
};
struct Check {
    Expect what;
    int value;
    uint16_t address = 0;
};
using Memory = std::vector<std::pair<uint16_t, std::vector<uint8_t>>>; // address (mirrored), bytes
struct EdgeCase {
    const char* name;
    Memory memory;
    std::vector<Step> steps;
    std::vector<Check> checks;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.name;
}

// A pointer at $FF: $00FF = $34 and $0000 = $42, with $43 at $0100 to show a wrong high byte.
Memory pointer_at_ff(Memory more) {
    // $0100 holds $43, so reading the high byte from there gives $43xx, where a byte that tells
    // the result apart is placed.
    Memory m = {{0x00FF, {0x34}}, {0x0000, {0x42}}, {0x0100, {0x43}}};
    m.insert(m.end(), more.begin(), more.end());
    return m;
}

// Every case starts at $8000 with S $FD and P $24. For example, with a penalty of 3 and a budget
// of 4, the penalty plus one 2-cycle NOP gives 5. A latched IRQ after CLI costs 2 + 7 = 9 and
// pushes $8001. The branch at $10FD jumps to $1105, on another page than $10FF, taking 4 cycles.
const EdgeCase EDGE_CASES[] = {
    {"budget 0 runs nothing and takes no pending IRQ",
     {{0x8000, {0xEA}}},
     {{SET_P, 0x20}, {SET_PENDING, 1}, {SET_PENALTY, 3}, {EXEC, 0}},
     {{CYCLES, 0}, {PC, 0x8000}, {PENDING, 1}, {PENALTY, 3}}},
    {"penalty above the budget pays the budget only",
     {{0x8000, {0xEA}}},
     {{SET_PENALTY, 10}, {EXEC, 4}},
     {{CYCLES, 4}, {PC, 0x8000}, {PENALTY, 6}}},
    {"penalty below the budget, then instructions overrun",
     {{0x8000, {0xEA, 0xEA}}},
     {{SET_PENALTY, 3}, {EXEC, 4}},
     {{CYCLES, 5}, {PC, 0x8001}, {PENALTY, 0}}},
    {"pending IRQ with I clear is taken at the start",
     {},
     {{SET_P, 0x20}, {SET_PENDING, 1}, {EXEC, 1}},
     {{CYCLES, 7},
      {PC, IRQ_HANDLER},
      {PENDING, 0},
      {P, 0x24},
      {PUSHED_P, 0x20},
      {STACK_WORD, 0x8000}}},
    {"an IRQ entry that overruns the budget leaves the penalty owed",
     {},
     {{SET_P, 0x20}, {SET_PENDING, 1}, {SET_PENALTY, 5}, {EXEC, 1}},
     {{CYCLES, 7}, {PC, IRQ_HANDLER}, {PENALTY, 5}}},
    {"latched IRQ while I is set waits, then is taken right after CLI",
     {{0x8000, {0x58, 0xEA}}},
     {{IRQ_LATCHED, 0}, {EXEC, 3}},
     {{CYCLES, 9}, {PC, IRQ_HANDLER}, {PENDING, 0}, {STACK_WORD, 0x8001}}},
    {"latched IRQ after CLI stays pending when the budget ran out",
     {{0x8000, {0x58, 0xEA}}},
     {{IRQ_LATCHED, 0}, {EXEC, 2}},
     {{CYCLES, 2}, {PC, 0x8001}, {PENDING, 1}}},
    {"latched IRQ is taken right after RTI clears I",
     {{0x8000, {0x40}}, {0x01FB, {0x20, 0x23, 0x81}}},
     {{SET_S, 0xFA}, {IRQ_LATCHED, 0}, {EXEC, 7}},
     {{CYCLES, 13}, {PC, IRQ_HANDLER}, {STACK_WORD, 0x8123}}},
    {"PLP clearing I does not take the latched IRQ",
     {{0x8000, {0x28, 0xEA, 0xEA}}, {0x01FD, {0x20}}},
     {{SET_S, 0xFC}, {IRQ_LATCHED, 0}, {EXEC, 6}},
     {{CYCLES, 6}, {PC, 0x8002}, {PENDING, 1}}},
    {"after PLP the next execute call takes it",
     {{0x8000, {0x28, 0xEA, 0xEA}}, {0x01FD, {0x20}}},
     {{SET_S, 0xFC}, {IRQ_LATCHED, 0}, {EXEC, 6}, {EXEC, 1}},
     {{CYCLES, 13}, {PC, IRQ_HANDLER}, {PENDING, 0}, {STACK_WORD, 0x8002}}},
    {"edge IRQ while I is set is lost",
     {{0x8000, {0x58, 0xEA}}},
     {{IRQ_EDGE, 0}, {EXEC, 4}},
     {{CYCLES, 4}, {PC, 0x8002}, {PENDING, 0}}},
    {"edge IRQ with I clear enters at once, paid by the next call",
     {},
     {{SET_P, 0x21}, {IRQ_EDGE, 0}, {EXEC, 7}},
     {{CYCLES, 7}, {PC, IRQ_HANDLER}, {P, 0x25}, {STACK_WORD, 0x8000}}},
    {"NMI is taken whatever I and clears B",
     {},
     {{SET_P, 0x34}, {NMI, 0}, {EXEC, 7}},
     {{CYCLES, 7}, {PC, NMI_HANDLER}, {P, 0x24}, {PUSHED_P, 0x24}, {STACK_WORD, 0x8000}}},
    {"BRK pushes PC + 2 with B set and enters through $FFFE",
     {{0x8000, {0x00, 0xFF}}},
     {{SET_P, 0x20}, {EXEC, 1}},
     {{CYCLES, 7}, {PC, IRQ_HANDLER}, {P, 0x34}, {PUSHED_P, 0x30}, {STACK_WORD, 0x8002}}},
    {"jam stops at once, PC on the opcode",
     {{0x8000, {0x02, 0xEA}}},
     {{SET_PENDING, 1}, {EXEC, 10}},
     {{CYCLES, 2}, {PC, 0x8000}, {JAMMED, 1}, {PENDING, 0}}},
    {"jammed CPU costs 2 a call plus penalty and ignores interrupts",
     {{0x8000, {0xB2}}},
     {{SET_P, 0x20},
      {EXEC, 10},
      {NMI, 0},
      {IRQ_EDGE, 0},
      {IRQ_LATCHED, 0},
      {ADD_CYCLES, 5},
      {EXEC, 10}},
     {{CYCLES, 9}, {PC, 0x8000}, {JAMMED, 1}, {PENDING, 0}, {PENALTY, 0}}},
    {"jammed CPU resumes after a bank switch",
     {{0x8000, {0x02}}, {0xA000, {0xEA}}},
     {{EXEC, 10}, {BANK, 5}, {EXEC, 1}},
     {{CYCLES, 4}, {PC, 0x8001}, {JAMMED, 0}}},
    {"jammed CPU resumes after reset",
     {{0x8000, {0x02}}},
     {{SET_A, 0x11}, {EXEC, 10}, {RESET, 0}, {EXEC, 6}, {EXEC, 1}},
     {{CYCLES, 10}, {PC, RESET_HANDLER + 1}, {JAMMED, 0}, {A, 0x11}, {P, 0x26}}},
    {"reset lowers S by 3: a zeroed S becomes $FD, wrapping",
     {{0x8000, {0xEA}}},
     {{SET_S, 0x00}, {RESET, 0}},
     {{S, 0xFD}}},
    {"a second reset lowers S again",
     {{0x8000, {0xEA}}},
     {{SET_S, 0xFD}, {RESET, 0}, {RESET, 0}},
     {{S, 0xF7}}},
    {"reset replaces the penalty",
     {{0x8000, {0xEA}}},
     {{SET_PENALTY, 100}, {RESET, 0}, {EXEC, 1}},
     {{CYCLES, 1}, {PC, RESET_HANDLER}, {PENALTY, 5}}},
    {"taken branch to another page than the next instruction's: 4",
     {{0x10FD, {0xD0, 0x06}}},
     {{SET_PC, 0x10FD}, {EXEC, 1}},
     {{CYCLES, 4}, {PC, 0x1105}}},
    {"taken branch within the next instruction's page: 3",
     {{0x10FE, {0xD0, 0x05}}},
     {{SET_PC, 0x10FE}, {EXEC, 1}},
     {{CYCLES, 3}, {PC, 0x1105}}},
    {"branch not taken: 2", {{0x8000, {0xF0, 0x05}}}, {{EXEC, 1}}, {{CYCLES, 2}, {PC, 0x8002}}},
    {"STA abs,X across a page: 6, write stamped with the crossing cycle",
     {{0x8000, {0x9D, 0xFF, 0x40}}},
     {{SET_X, 1}, {EXEC, 1}},
     {{CYCLES, 6}, {WRITE_STAMP, 1}, {BUS_READS, 0}, {BUS_WRITES, 1}}},
    {"STA abs: write carries the stamp of the instruction's start",
     {{0x8000, {0xEA, 0x8D, 0x00, 0x40}}},
     {{EXEC, 3}},
     {{CYCLES, 6}, {WRITE_STAMP, 2}, {BUS_READS, 0}}},
    {"INC abs,X across a page: 8, one read and one write",
     {{0x8000, {0xFE, 0xFF, 0x40}}},
     {{SET_X, 1}, {EXEC, 1}},
     {{CYCLES, 8}, {BUS_READS, 1}, {BUS_WRITES, 1}}},
    {"RTS with $FFFF on the stack continues at $0000",
     {{0x8000, {0x60}}, {0x01FC, {0xFF, 0xFF}}},
     {{SET_S, 0xFB}, {EXEC, 1}},
     {{CYCLES, 6}, {PC, 0x0000}}},
    // A zero-page pointer at $FF takes its high byte from $00 ($4234), never from $0100 ($4334).
    {"LDA ($FF,X) reads through $FF/$00",
     pointer_at_ff({{0x8000, {0xA1, 0xFF}}, {0x4234, {0x5A}}, {0x4334, {0xA5}}}),
     {{EXEC, 1}},
     {{A, 0x5A}, {CYCLES, 6}}},
    {"LDA ($F0,X) with X moving the pointer onto $FF",
     pointer_at_ff({{0x8000, {0xA1, 0xF0}}, {0x4234, {0x5A}}, {0x4334, {0xA5}}}),
     {{SET_X, 0x0F}, {EXEC, 1}},
     {{A, 0x5A}}},
    {"LDA ($FF),Y reads through $FF/$00",
     pointer_at_ff({{0x8000, {0xB1, 0xFF}}, {0x4236, {0x5B}}, {0x4336, {0xA5}}}),
     {{SET_Y, 2}, {EXEC, 1}},
     {{A, 0x5B}, {CYCLES, 5}}},
    {"STA ($F8,X) with X moving the pointer onto $FF",
     pointer_at_ff({{0x8000, {0x81, 0xF8}}}),
     {{SET_X, 0x07}, {SET_A, 0x77}, {EXEC, 1}},
     {{MEM, 0x77, 0x4234}, {MEM, 0x00, 0x4334}, {BUS_WRITES, 1}}},
    {"STA ($FF),Y writes through $FF/$00",
     pointer_at_ff({{0x8000, {0x91, 0xFF}}}),
     {{SET_Y, 1}, {SET_A, 0x77}, {EXEC, 1}},
     {{MEM, 0x77, 0x4235}, {MEM, 0x00, 0x4335}, {BUS_WRITES, 1}}},
    {"zp,X wraps within page zero",
     {{0x8000, {0xB5, 0xF0}}, {0x0010, {0x77}}, {0x0110, {0x11}}},
     {{SET_X, 0x20}, {EXEC, 1}},
     {{A, 0x77}, {CYCLES, 4}}},
    {"ADC with D set adds in binary",
     {{0x8000, {0x69, 0x01}}},
     {{SET_P, 0x28}, {SET_A, 0x09}, {EXEC, 1}},
     {{A, 0x0A}, {P, 0x28}}},
    {"JMP ($80FF) takes the high byte from $8000",
     {{0x8000, {0x6C, 0xFF, 0x80}}, {0x80FF, {0x34, 0x99}}},
     {{EXEC, 1}},
     {{PC, 0x6C34}, {CYCLES, 5}}},
    {"code in the RAM mirror runs from the RAM",
     {{0x0200, {0xA9, 0x42}}},
     {{SET_PC, 0x1A00}, {EXEC, 1}},
     {{A, 0x42}, {PC, 0x1A02}}},
};

class CpuEdgeCases : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(CpuEdgeCases, Behaves) {
    const EdgeCase& c = GetParam();
    clear_flat_memory();
    uint8_t* mem = flat_bus_memory();
    // Stores v least significant byte first, as the vectors are read.
    auto put_word = [&](uint32_t at, uint32_t v) {
        mem[at] = uint8_t(v);
        mem[at + 1] = uint8_t(v >> 8);
    };
    put_word(0xFFFA, NMI_HANDLER);
    put_word(0xFFFC, RESET_HANDLER);
    put_word(0xFFFE, IRQ_HANDLER);
    for (uint32_t h : {NMI_HANDLER, RESET_HANDLER, IRQ_HANDLER})
        std::memset(mem + h, 0xEA, 16);
    for (const auto& block : c.memory)
        for (size_t i = 0; i < block.second.size(); i++)
            mem[flat_bus_mirror(block.first + uint32_t(i))] = block.second[i];

    NesCpuContext ctx = flat_context();
    ctx.pc = 0x8000;
    ctx.s = 0xFD;
    ctx.p = 0x24;
    nes_cpu_set_context(&ctx);
    int cycles = 0;
    for (const Step& st : c.steps) {
        // Every step reads the context first so that an edit changes one field only; the calls use
        // continue, so a stale context is never written back over what the CPU did.
        nes_cpu_get_context(&ctx);
        switch (st.action) {
        case SET_A: ctx.a = uint8_t(st.value); break;
        case SET_X: ctx.x = uint8_t(st.value); break;
        case SET_Y: ctx.y = uint8_t(st.value); break;
        case SET_S: ctx.s = uint8_t(st.value); break;
        case SET_P: ctx.p = uint8_t(st.value); break;
        case SET_PENDING: ctx.irq_pending = uint8_t(st.value); break;
        case SET_PENALTY: ctx.penalty = uint32_t(st.value); break;
        case SET_PC: ctx.pc = uint32_t(st.value); break;
        // Slot 4 ($8000-$9FFF) is pointed at the flat memory of slot value: value 5 shows
        // $A000-$BFFF at $8000.
        case BANK: ctx.page[4] = mem + st.value * 0x2000; break;
        case EXEC: cycles += nes_cpu_execute(st.value); continue;
        case IRQ_EDGE: nes_cpu_irq(); continue;
        case IRQ_LATCHED: nes_cpu_irq_latched(); continue;
        case NMI: nes_cpu_nmi(); continue;
        case ADD_CYCLES: nes_cpu_add_cycles(st.value); continue;
        case RESET: nes_cpu_reset(); continue;
        }
        nes_cpu_set_context(&ctx);
    }
    nes_cpu_get_context(&ctx);
    for (const Check& k : c.checks) {
        switch (k.what) {
        case CYCLES: EXPECT_EQ(cycles, k.value) << "cycles"; break;
        case PC: EXPECT_EQ(ctx.pc, uint32_t(k.value)) << "pc"; break;
        case A: EXPECT_EQ(ctx.a, k.value) << "a"; break;
        case P: EXPECT_EQ(ctx.p, k.value) << "p"; break;
        case PENDING: EXPECT_EQ(ctx.irq_pending, k.value) << "irq_pending"; break;
        case JAMMED: EXPECT_EQ(ctx.jammed, k.value) << "jammed"; break;
        case PENALTY: EXPECT_EQ(ctx.penalty, uint32_t(k.value)) << "penalty"; break;
        case WRITE_STAMP:
            ASSERT_FALSE(flat_bus_writes().empty());
            EXPECT_EQ(flat_bus_writes().back().stamp, uint32_t(k.value))
                << "stamp of the bus write";
            break;
        case BUS_READS: EXPECT_EQ(flat_bus_reads(), k.value) << "bus reads"; break;
        case BUS_WRITES: EXPECT_EQ(int(flat_bus_writes().size()), k.value) << "bus writes"; break;
        // An interrupt entry pushes the PC high byte, then the low byte, then P, so P sits at S+1,
        // the low byte at S+2 and the high byte at S+3, each wrapping within page 1.
        case STACK_WORD: {
            // The return address of the last interrupt entry, above the pushed P.
            const uint32_t lo = mem[0x100 + uint8_t(ctx.s + 2)],
                           hi = mem[0x100 + uint8_t(ctx.s + 3)];
            EXPECT_EQ(lo | (hi << 8), uint32_t(k.value)) << "pushed return address";
        } break;
        case PUSHED_P: EXPECT_EQ(mem[0x100 + uint8_t(ctx.s + 1)], k.value) << "pushed P"; break;
        case S: EXPECT_EQ(ctx.s, k.value) << "s"; break;
        case MEM:
            EXPECT_EQ(mem[flat_bus_mirror(k.address)], k.value) << "byte at " << k.address;
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, CpuEdgeCases, ::testing::ValuesIn(EDGE_CASES));

// ---- Context operations ------------------------------------------------------------------------

TEST(CpuContext, NullSlotsReadZeroAndAreReportedNull) {
    clear_flat_memory();
    // All slots are null, so every read through a slot gives 0.
    NesCpuContext ctx{};
    ctx.pc = 0x8000;
    ctx.s = 0xFD;
    nes_cpu_set_context(&ctx);
    EXPECT_EQ(nes_cpu_read(0x8000), 0);
    // Zero-page and stack writes on a null slot 0 do not show through the other unmapped slots.
    nes_cpu_execute(7); // BRK from the unmapped page pushes onto the stand-in RAM
    EXPECT_EQ(nes_cpu_read(0x81FD), 0);
    EXPECT_EQ(nes_cpu_read(0x01FD), 0x80);
    NesCpuContext out;
    nes_cpu_get_context(&out);
    for (auto* slot : out.page)
        EXPECT_EQ(slot, nullptr);
    // The IRQ vector reads as 0 through the null slot, so BRK continues at $0000.
    EXPECT_EQ(out.pc, 0u); // the vector at $FFFE reads 0
}

TEST(CpuContext, ReadMirrorsSlotZeroAndCountsAreKept) {
    clear_flat_memory();
    uint8_t* mem = flat_bus_memory();
    mem[0x0123] = 0x5C;
    mem[0x1923] = 0x77; // hidden behind the mirror
    mem[0x2123] = 0x66;
    NesCpuContext ctx = flat_context();
    ctx.cycle_stamp = 0xFFFFFFFE;
    nes_cpu_set_context(&ctx);
    // $0923 and $1923 both fold onto $0123, so they read $5C, and the $77 at flat $1923 is never
    // seen.
    EXPECT_EQ(nes_cpu_read(0x0923), 0x5C);
    EXPECT_EQ(nes_cpu_read(0x1923), 0x5C);
    EXPECT_EQ(nes_cpu_read(0x2123), 0x66);
    // The stamp wraps; only a nonzero low byte of the flag clears it.
    nes_cpu_add_cycles(3);
    EXPECT_EQ(nes_cpu_execute(3), 3);
    // The stamp goes from $FFFFFFFE through 3 cycles to 1; the flag 0x100 has a zero low byte, so
    // it reads 1 and keeps it, then the flag 1 reads 1 and clears it, leaving 0.
    EXPECT_EQ(nes_cpu_take_cycles(0x100), 1u);
    EXPECT_EQ(nes_cpu_take_cycles(1), 1u);
    EXPECT_EQ(nes_cpu_take_cycles(0), 0u);
}

} // namespace
