// The Master System's Z80 on its own, over the flat test bus of z80_flat_bus.cpp: per-opcode
// reference cases, the hardware DAA table, the exerciser through a CP/M stub, and the timing,
// interrupt and busy-loop rules of this core.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sms/z80.h"
#include "support/sms_z80_cases.h"
#include "support/testroms.h"
#include "z80_flat_bus.h"

namespace {

uint8_t* mem() {
    return z80_flat_memory();
}

void fresh_cpu() {
    std::memset(mem(), 0, 0x10000);
    z80_flat_reset();
    z80_init(nullptr);
    z80_ei_pending = 0;
}

uint32_t reg_a() {
    return (z80_cpu.af >> 8) & 0xFF;
}
uint32_t reg_f() {
    return z80_cpu.af & 0xFF;
}
uint32_t reg_r() {
    return (z80_cpu.r & 0x7F) | z80_cpu.r7;
}

// Places code at an address and points PC at it.
void load(uint32_t at, std::initializer_list<uint8_t> bytes) {
    uint32_t a = at;
    for (uint8_t b : bytes)
        mem()[a++ & 0xFFFF] = b;
    z80_cpu.pc = at;
}

// ---- Per-opcode reference cases -------------------------------------------------------------

// Where this core's behaviour departs from the hardware the cases were taken from. Each
// row names case files (comma-separated; a trailing '*' matches any last digit) and what differs
// there: F bits that are not compared, a cost difference, or the port of a block output.
struct Deviation {
    const char* files;
    uint8_t flag_mask;
    int cycle_delta; // this core's cost minus the hardware's
    bool port_old_b; // an output's port carries B before its decrement
    const char* reason;
};

constexpr uint8_t YX = Z80_FLAG_Y | Z80_FLAG_X;
constexpr uint8_t HPC = Z80_FLAG_H | Z80_FLAG_PV | Z80_FLAG_C;

const Deviation DEVIATIONS[] = {
    {"09,19,29,39", YX, 0, false, "ADD HL,rr clears Y and X"},
    {"dd 09,dd 19,dd 29,dd 39,fd 09,fd 19,fd 29,fd 39", YX, 0, false, "ADD IX,rr clears Y and X"},
    {"ed 42,ed 52,ed 62,ed 72,ed 4a,ed 5a,ed 6a,ed 7a", YX, 0, false,
     "ADC and SBC HL,rr clear Y and X"},
    {"0f", YX, 0, false, "RRCA takes Y and X from the A before the rotation"},
    {"37,3f", YX, 0, false, "SCF and CCF take Y and X from A alone"},
    {"b8,b9,ba,bb,bc,bd,be,bf,fe,dd bc,dd bd,dd be,fd bc,fd bd,fd be", YX, 0, false,
     "CP takes Y and X from the difference"},
    {"cb 4*,cb 5*,cb 6*,cb 7*", YX, 0, false, "BIT takes Y and X from the tested bit alone"},
    {"ed b0,ed b8,ed b1,ed b9", YX, 0, false, "repeated LDxR/CPxR keep the single step's Y and X"},
    {"ed a2,ed aa", Z80_FLAG_PV, 0, false, "INI/IND take P/V from the parity tables"},
    {"ed a3,ed ab", HPC, 0, true,
     "OUTI/OUTD set H, C and P/V by the INI/IND rule and output through the old B"},
    {"ed b2,ed ba", HPC | YX, 0, false, "repeated block input keeps the single step's flags"},
    {"ed b3,ed bb", HPC | YX, 0, true,
     "repeated block output keeps the single step's flags and outputs through the old B"},
    {"dd 24,dd 25,dd 2c,dd 2d,dd 44,dd 45,dd 4c,dd 4d,dd 54,dd 55,dd 5c,dd 5d,dd 60,dd 61,"
     "dd 62,dd 63,dd 64,dd 65,dd 67,dd 68,dd 69,dd 6a,dd 6b,dd 6c,dd 6d,dd 6f,dd 7c,dd 7d,"
     "dd 84,dd 85,dd 8c,dd 8d,dd 94,dd 95,dd 9c,dd 9d,dd a4,dd a5,dd ac,dd ad,dd b4,dd b5,"
     "dd bc,dd bd,fd 24,fd 25,fd 2c,fd 2d,fd 44,fd 45,fd 4c,fd 4d,fd 54,fd 55,fd 5c,fd 5d,"
     "fd 60,fd 61,fd 62,fd 63,fd 64,fd 65,fd 67,fd 68,fd 69,fd 6a,fd 6b,fd 6c,fd 6d,fd 6f,"
     "fd 7c,fd 7d,fd 84,fd 85,fd 8c,fd 8d,fd 94,fd 95,fd 9c,fd 9d,fd a4,fd a5,fd ac,fd ad,"
     "fd b4,fd b5,fd bc,fd bd",
     0, 1, false, "instructions on IXH, IXL, IYH, IYL cost 9"},
    {"dd 26,dd 2e,fd 26,fd 2e", 0, -2, false, "LD IXH,n and the like cost 9"},
};

bool in_list(const char* list, const std::string& name) {
    std::string entry;
    for (const char* p = list;; p++) {
        if (*p == ',' || *p == 0) {
            const bool wild = !entry.empty() && entry.back() == '*';
            if (wild) entry.pop_back();
            if (wild ? name.size() == entry.size() + 1 && name.compare(0, entry.size(), entry) == 0
                     : name == entry)
                return true;
            entry.clear();
            if (*p == 0) return false;
        } else {
            entry += *p;
        }
    }
}

// Every row that names the file, merged.
Deviation deviation_for(const std::string& name) {
    Deviation all{"", 0, 0, false, ""};
    for (const Deviation& d : DEVIATIONS) {
        if (!in_list(d.files, name)) continue;
        all.flag_mask |= d.flag_mask;
        all.cycle_delta += d.cycle_delta;
        all.port_old_b |= d.port_old_b;
    }
    return all;
}

uint32_t get(const Z80CaseState& s, const char* key) {
    auto it = s.regs.find(key);
    return it == s.regs.end() ? 0 : it->second;
}

void set_state(const Z80Case& c) {
    const Z80CaseState& s = c.initial;
    z80_flat_reset();
    z80_cpu = Z80Cpu{};
    z80_cpu.request_device = z80_cpu.service_device = -1;
    z80_set_int_ack(nullptr);
    z80_ei_pending = 0;
    z80_cpu.pc = get(s, "pc");
    z80_cpu.sp = get(s, "sp");
    z80_cpu.af = (get(s, "a") << 8) | get(s, "f");
    z80_cpu.bc = (get(s, "b") << 8) | get(s, "c");
    z80_cpu.de = (get(s, "d") << 8) | get(s, "e");
    z80_cpu.hl = (get(s, "h") << 8) | get(s, "l");
    z80_cpu.ix = get(s, "ix");
    z80_cpu.iy = get(s, "iy");
    z80_cpu.af2 = get(s, "af_");
    z80_cpu.bc2 = get(s, "bc_");
    z80_cpu.de2 = get(s, "de_");
    z80_cpu.hl2 = get(s, "hl_");
    z80_cpu.i = uint8_t(get(s, "i"));
    z80_cpu.r = uint8_t(get(s, "r"));
    z80_cpu.r7 = uint8_t(get(s, "r") & 0x80);
    z80_cpu.im = uint8_t(get(s, "im"));
    z80_cpu.iff1 = uint8_t(get(s, "iff1"));
    z80_cpu.iff2 = uint8_t(get(s, "iff2"));
    for (const auto& m : s.ram)
        mem()[m.first & 0xFFFF] = uint8_t(m.second);
    for (const Z80CasePort& p : c.ports)
        if (p.direction == 'r') z80_flat_port_script().push_back({p.port, p.value});
}

// Runs one case; returns "" or a description of the first difference.
std::string run_case(const Z80Case& c, const std::string& file) {
    set_state(c);
    const uint32_t start_pc = z80_cpu.pc;
    uint8_t opcode = mem()[start_pc & 0xFFFF];
    const bool iff1_before = z80_cpu.iff1;
    int spent = z80_execute(1);
    // A DD or FD prefix before an opcode that does not use the index ends its own slice, having
    // counted R once more; the opcode then runs unprefixed as the next one.
    Deviation dev = deviation_for(file);
    bool fell_through = false;
    if ((opcode == 0xDD || opcode == 0xFD) && z80_cpu.pc == ((start_pc + 1) & 0xFFFF)) {
        fell_through = true;
        opcode = mem()[(start_pc + 1) & 0xFFFF];
        dev = deviation_for(file.substr(3));
        spent += z80_execute(1);
    }
    // EI with interrupts off runs the next instruction (a NOP here) inside itself.
    const bool ei_runs_next = opcode == 0xFB && !iff1_before;
    // HALT stays on its opcode, where the cases step past it.
    if (opcode == 0x76) z80_cpu.pc = (z80_cpu.pc + 1) & 0xFFFF;

    const Z80CaseState& f = c.final_state;
    std::ostringstream out;
    auto check = [&](const char* what, uint32_t got, uint32_t want) {
        if (got != want && out.tellp() == 0)
            out << what << " got " << std::hex << got << " want " << want;
    };
    uint32_t want_pc = get(f, "pc"), want_r = get(f, "r");
    int want_cycles = c.cycles;
    if (fell_through) want_r = (want_r & 0x80) | ((want_r + 1) & 0x7F);
    if (ei_runs_next) {
        want_pc = (want_pc + 1) & 0xFFFF;
        want_r = (want_r & 0x80) | ((want_r + 1) & 0x7F);
        want_cycles += 4;
    }
    const uint32_t mask = 0xFF & ~(dev.flag_mask);
    check("pc", z80_cpu.pc & 0xFFFF, want_pc);
    check("sp", z80_cpu.sp & 0xFFFF, get(f, "sp"));
    check("a", reg_a(), get(f, "a"));
    check("f", reg_f() & mask, get(f, "f") & mask);

    check("bc", z80_cpu.bc & 0xFFFF, (get(f, "b") << 8) | get(f, "c"));
    check("de", z80_cpu.de & 0xFFFF, (get(f, "d") << 8) | get(f, "e"));
    check("hl", z80_cpu.hl & 0xFFFF, (get(f, "h") << 8) | get(f, "l"));
    check("ix", z80_cpu.ix & 0xFFFF, get(f, "ix"));
    check("iy", z80_cpu.iy & 0xFFFF, get(f, "iy"));
    check("af'", z80_cpu.af2 & 0xFFFF, get(f, "af_"));
    check("bc'", z80_cpu.bc2 & 0xFFFF, get(f, "bc_"));
    check("de'", z80_cpu.de2 & 0xFFFF, get(f, "de_"));
    check("hl'", z80_cpu.hl2 & 0xFFFF, get(f, "hl_"));
    check("i", z80_cpu.i, get(f, "i"));
    check("r", reg_r(), want_r);
    check("im", z80_cpu.im, get(f, "im"));
    check("iff1", z80_cpu.iff1, get(f, "iff1"));
    check("iff2", z80_cpu.iff2, get(f, "iff2"));
    for (const auto& m : f.ram)
        check("ram", mem()[m.first & 0xFFFF], m.second);
    std::vector<FlatPortAccess> want_writes;
    for (const Z80CasePort& p : c.ports)
        if (p.direction == 'w') want_writes.push_back({p.port, p.value});
    const auto& writes = z80_flat_port_writes();
    check("port writes", uint32_t(writes.size()), uint32_t(want_writes.size()));
    for (size_t i = 0; i < writes.size() && i < want_writes.size(); i++) {
        const uint32_t want_port = (want_writes[i].port + (dev.port_old_b ? 0x100 : 0)) & 0xFFFF;
        check("port", writes[i].port & 0xFFFF, want_port);
        check("port value", writes[i].value, want_writes[i].value);
    }
    want_cycles += dev.cycle_delta;
    check("cycles", uint32_t(spent), uint32_t(want_cycles));
    // Clear what the case touched for the next one.
    for (const auto& m : c.initial.ram)
        mem()[m.first & 0xFFFF] = 0;
    for (const auto& m : f.ram)
        mem()[m.first & 0xFFFF] = 0;
    return out.str();
}

std::vector<std::string> case_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Z80Cases, EveryOpcodeMatchesItsReferenceCases) {
    REQUIRE_TESTROM(dir, "cpu/z80");
    fresh_cpu();
    const std::vector<std::string> files = case_files(dir);
    ASSERT_FALSE(files.empty());
    int failed_files = 0;
    for (const std::string& file : files) {
        std::vector<Z80Case> cases;
        std::string error;
        ASSERT_TRUE(read_z80_cases(dir + "/" + file, &cases, &error)) << error;
        const std::string name = file.substr(0, file.size() - 8);
        int bad = 0;
        std::string first;
        for (const Z80Case& c : cases) {
            const std::string why = run_case(c, name);
            if (!why.empty() && bad++ == 0) first = c.name + ": " + why;
        }
        if (bad) {
            failed_files++;
            ADD_FAILURE() << file << ": " << bad << " of " << cases.size() << " cases, first "
                          << first;
        }
    }
    EXPECT_EQ(failed_files, 0);
}

} // namespace

namespace {

// ---- DAA against the hardware's table -------------------------------------------------------

TEST(Z80Daa, MatchesTheHardwareForAllInputs) {
    REQUIRE_TESTROM(path, "cpu/z80-daa/daaoutput.txt");
    std::ifstream in(path);
    std::string line;
    int checked = 0;
    fresh_cpu();
    while (std::getline(in, line)) {
        unsigned n0, c0, h0, a0, n1, c1, h1, a1;
        if (std::sscanf(line.c_str(), "N %u C %u H %u %x N %u C %u H %u %x", &n0, &c0, &h0, &a0,
                        &n1, &c1, &h1, &a1) != 8)
            continue;
        load(0x100, {0x27});
        z80_cpu.af =
            (a0 << 8) | (n0 ? Z80_FLAG_N : 0) | (c0 ? Z80_FLAG_C : 0) | (h0 ? Z80_FLAG_H : 0);
        z80_execute(1);
        const uint32_t f = reg_f();
        EXPECT_EQ(reg_a(), a1) << line;
        EXPECT_EQ((f & Z80_FLAG_N) != 0, n1 != 0) << line;
        EXPECT_EQ((f & Z80_FLAG_C) != 0, c1 != 0) << line;
        EXPECT_EQ((f & Z80_FLAG_H) != 0, h1 != 0) << line;
        checked++;
    }
    EXPECT_EQ(checked, 2048);
}

// ---- The exerciser as a CP/M program --------------------------------------------------------

// Runs a CP/M program at 0x0100 with a BDOS stub: CALL 5 jumps to 0xFE00, where OUT (0xFF),A
// hands the call to the port hook, then RET; a jump to 0 ends the run at OUT (0xFE),A. Returns
// what the program printed.
std::string run_cpm(const std::string& image, int64_t max_cycles) {
    fresh_cpu();
    std::memcpy(mem() + 0x100, image.data(), std::min<size_t>(image.size(), 0xFD00 - 0x100));
    load(0x0000, {0xD3, 0xFE, 0x76});
    load(0x0005, {0xC3, 0x00, 0xFE});
    load(0xFE00, {0xD3, 0xFF, 0xC9});
    z80_cpu.pc = 0x100;
    z80_cpu.sp = 0xFE00;
    std::string out;
    bool done = false;
    z80_flat_port_hook() = [&](uint32_t port, uint32_t) {
        if ((port & 0xFF) == 0xFE) done = true;
        if ((port & 0xFF) != 0xFF) return;
        const uint32_t fn = z80_cpu.bc & 0xFF;
        if (fn == 2) out += char(z80_cpu.de & 0xFF);
        if (fn == 9)
            for (uint32_t a = z80_cpu.de & 0xFFFF; mem()[a] != '$' && out.size() < 100000;
                 a = (a + 1) & 0xFFFF)
                out += char(mem()[a]);
    };
    for (int64_t spent = 0; !done && spent < max_cycles;)
        spent += z80_execute(100000);
    z80_flat_port_hook() = nullptr;
    z80_flat_port_writes().clear();
    return out;
}

TEST(Z80Exerciser, ZexdocReportsEveryGroupOk) {
    REQUIRE_TESTROM(path, "sms/cpm-zex/zexdoc.cim");
    std::string image;
    ASSERT_TRUE(read_whole_file(path, &image));
    const std::string out = run_cpm(image, int64_t(100) * 1000 * 1000 * 1000);
    int ok = 0;
    for (size_t at = out.find("OK"); at != std::string::npos; at = out.find("OK", at + 2))
        ok++;
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("Tests complete"), std::string::npos) << out;
    EXPECT_GE(ok, 60) << out;
}

} // namespace

namespace {

// ---- Slices, interrupts and skips -----------------------------------------------------------

TEST(Z80Slices, PendingEntryCyclesAndTheLoopEnd) {
    fresh_cpu(); // memory is all NOPs
    z80_cpu.extra_cycles = 13;
    EXPECT_GE(z80_execute(227), 227);
    EXPECT_EQ(z80_cpu.pc, 214u / 4 + 1); // 214 cycles of budget: 54 NOPs, the last overrunning
    // A budget of exactly one instruction ends at 0; one cycle more runs another.
    fresh_cpu();
    EXPECT_EQ(z80_execute(4), 4);
    EXPECT_EQ(z80_cpu.pc, 1u);
    fresh_cpu();
    EXPECT_EQ(z80_execute(5), 8);
    EXPECT_EQ(z80_cpu.pc, 2u);
}

int ack_ff(int) {
    return 0xFF;
}

TEST(Z80Interrupts, ModesPushOnceAndJump) {
    struct Row {
        uint8_t im;
        uint32_t pc;
        int cycles;
    };
    for (const Row& row : {Row{0, 0x38, 13}, Row{1, 0x38, 13}, Row{2, 0x1234, 19}}) {
        fresh_cpu();
        z80_set_int_ack(ack_ff);
        z80_cpu.im = row.im;
        z80_cpu.i = 0x80;
        load(0x80FF, {0x34, 0x12});
        z80_cpu.pc = 0x4000;
        z80_cpu.sp = 0xD000;
        z80_cpu.iff1 = z80_cpu.iff2 = 1;
        EXPECT_EQ(z80_drive_int(0, 1), 1);
        EXPECT_EQ(z80_cpu.pc, row.pc) << int(row.im);
        EXPECT_EQ(z80_cpu.sp, 0xCFFEu);
        EXPECT_EQ(mem()[0xCFFE] | (mem()[0xCFFF] << 8), 0x4000);
        EXPECT_EQ(z80_cpu.extra_cycles, row.cycles);
        EXPECT_EQ(z80_cpu.iff1, 0);
        EXPECT_EQ(z80_cpu.prev_pc, 0xFFFFFFFFu);
    }
}

TEST(Z80Interrupts, NmiOnRisingEdgePushesOnce) {
    fresh_cpu();
    z80_cpu.pc = 0x1234;
    z80_cpu.sp = 0xD000;
    z80_cpu.iff1 = z80_cpu.iff2 = 1;
    z80_drive_nmi(1);
    EXPECT_EQ(z80_cpu.pc, 0x66u);
    EXPECT_EQ(z80_cpu.sp, 0xCFFEu);
    EXPECT_EQ(mem()[0xCFFE] | (mem()[0xCFFF] << 8), 0x1234);
    EXPECT_EQ(z80_cpu.iff1, 0);
    EXPECT_EQ(z80_cpu.iff2, 1);
    EXPECT_EQ(z80_cpu.extra_cycles, 11);
    z80_drive_nmi(1); // still high: nothing
    EXPECT_EQ(z80_cpu.sp, 0xCFFEu);
    z80_drive_nmi(0);
    z80_drive_nmi(1);
    EXPECT_EQ(z80_cpu.sp, 0xCFFCu);
}

TEST(Z80Interrupts, EiDelayAndHalt) {
    // EI, DI with the line high: the DI runs inside EI and nothing is taken.
    fresh_cpu();
    z80_set_int_ack(ack_ff);
    z80_cpu.im = 1;
    z80_cpu.sp = 0xD000;
    z80_drive_int(0, 1);
    load(0x100, {0xFB, 0xF3});
    z80_execute(1);
    EXPECT_EQ(z80_cpu.pc, 0x102u);
    EXPECT_EQ(z80_cpu.iff1, 0);
    EXPECT_EQ(z80_cpu.sp, 0xD000u);
    // EI, HALT with the line high: the interrupt is taken at once, past the HALT.
    load(0x200, {0xFB, 0x76});
    z80_execute(100);
    EXPECT_EQ(z80_cpu.halt, 0);
    EXPECT_EQ(mem()[0xCFFE] | (mem()[0xCFFF] << 8), 0x202);
    // A second EI while enabled only sets IFF2 and runs nothing more.
    fresh_cpu();
    z80_cpu.iff1 = 1;
    load(0x300, {0xFB, 0x3C});
    z80_execute(1);
    EXPECT_EQ(z80_cpu.pc, 0x301u);
    EXPECT_EQ(z80_cpu.iff2, 1);
    // HALT spends the slice in 4-cycle steps and stays on its opcode.
    fresh_cpu();
    load(0x400, {0x76});
    EXPECT_EQ(z80_execute(227), 228);
    EXPECT_EQ(z80_cpu.pc, 0x400u);
    EXPECT_EQ(z80_cpu.halt, 1);
}

TEST(Z80Interrupts, RetnTakesAPendingInterrupt) {
    fresh_cpu();
    z80_set_int_ack(ack_ff);
    z80_cpu.im = 1;
    z80_cpu.sp = 0xCFFE;
    mem()[0xCFFE] = 0x00;
    mem()[0xCFFF] = 0x50;
    z80_cpu.iff2 = 1;
    z80_drive_int(0, 1); // iff1 is 0: nothing yet
    EXPECT_EQ(z80_cpu.sp, 0xCFFEu);
    load(0x100, {0xED, 0x45});
    z80_execute(1);
    EXPECT_EQ(z80_cpu.pc, 0x38u);
    EXPECT_EQ(mem()[0xCFFE] | (mem()[0xCFFF] << 8), 0x5000);
}

int device_vector(int) {
    return 0x40;
}
int device_idle(int) {
    return 0x0000; // device 0, nothing requested
}

TEST(Z80Interrupts, DaisyModeStaysHaltedWithoutARequest) {
    fresh_cpu();
    const Z80DaisyDevice chain[] = {{nullptr, device_vector, nullptr, 0},
                                    {nullptr, nullptr, nullptr, -1}};
    z80_init(chain);
    EXPECT_EQ(z80_cpu.daisy_count, 1);
    z80_set_int_ack(device_idle);
    z80_cpu.iff1 = 1;
    load(0x100, {0x76});
    z80_execute(20);
    ASSERT_EQ(z80_cpu.halt, 1);
    z80_drive_int(0, 1);
    EXPECT_EQ(z80_cpu.halt, 1);
    EXPECT_EQ(z80_cpu.pc, 0x100u);
}

TEST(Z80Skips, BusyLoopsBurnWholeIterations) {
    // JR to itself with 1000 cycles left in the handler: 83 iterations of 12, then one more JR
    // runs into the end of the slice.
    fresh_cpu();
    load(0x100, {0x18, 0xFE});
    z80_cpu.r = 0;
    const int spent = z80_execute(1012);
    EXPECT_EQ(spent, 12 + 996 + 12);
    EXPECT_EQ(z80_cpu.r, 1 + 83 + 1);
    // Right after EI the same loop runs instruction by instruction.
    fresh_cpu();
    z80_set_int_ack(ack_ff);
    z80_drive_int(0, 0);
    z80_cpu.irq_state = 1;
    load(0x100, {0xFB, 0x18, 0xFE});
    z80_cpu.r = 0;
    z80_execute(16);
    EXPECT_EQ(z80_cpu.r, 2);
    // DEC BC; LD A,B; OR C; JR NZ,-5 from BC = 0 runs down while the budget lasts.
    fresh_cpu();
    load(0x100, {0x0B, 0x78, 0xB1, 0x20, 0xFB});
    z80_cpu.bc = 0;
    z80_execute(6 + 26 * 10 + 1);
    EXPECT_EQ(z80_cpu.bc, 0xFFFFu - 10);
    // With BC = 2 (1 after the decrement) nothing is skipped.
    fresh_cpu();
    load(0x100, {0x0B, 0x78, 0xB1, 0x20, 0xFB});
    z80_cpu.bc = 2;
    z80_execute(6);
    EXPECT_EQ(z80_cpu.bc, 1u);
    EXPECT_EQ(z80_cpu.pc, 0x101u);
}

TEST(Z80Blocks, LdirRepeatsInsideOneCallWhileTheSliceLasts) {
    fresh_cpu();
    load(0x100, {0xED, 0xB0});
    load(0xC000, {1, 2, 3});
    z80_cpu.pc = 0x100;
    z80_cpu.hl = 0xC000;
    z80_cpu.de = 0xD000;
    z80_cpu.bc = 3;
    EXPECT_EQ(z80_execute(1000) - 1000 + z80_cycles_left, 0);
    EXPECT_EQ(mem()[0xD002], 3);
    EXPECT_EQ(z80_cpu.bc, 0u);
    // The first copy costs 21 and each further one 21 until the last (16): 58 in all, then the
    // HALT that follows takes 4 and spends the rest of the slice.
    fresh_cpu();
    load(0x100, {0xED, 0xB0, 0x76});
    z80_cpu.hl = 0xC000;
    z80_cpu.de = 0xD000;
    z80_cpu.bc = 3;
    z80_cpu.pc = 0x100;
    EXPECT_EQ(z80_execute(64), 58 + 4 + 4);
    EXPECT_EQ(z80_cpu.pc, 0x102u);
    EXPECT_EQ(z80_cpu.bc, 0u);
    // With 10 cycles left after the first copy it stops on the LDIR after charging 21.
    fresh_cpu();
    load(0x100, {0xED, 0xB0});
    z80_cpu.hl = 0xC000;
    z80_cpu.de = 0xD000;
    z80_cpu.bc = 3;
    EXPECT_EQ(z80_execute(31), 42);
    EXPECT_EQ(z80_cpu.pc, 0x100u);
    EXPECT_EQ(z80_cpu.bc, 2u);
}

} // namespace
