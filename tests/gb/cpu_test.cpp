// The Game Boy CPU on its own, over the flat test bus: the per-opcode reference cases, and the
// rules of this CPU that the reference does not show (HALT skip-ahead, EI delay, timers).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_flat_bus.h"
#include "gb/gb.h"
#include "support/json_cases.h"
#include "support/testroms.h"

namespace {

// ---- The reference cases, taken from their JSON tree ----------------------------------------

struct CpuState {
    int pc = 0, sp = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, h = 0, l = 0, ime = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ram; // address, byte
};
struct CpuCase {
    std::string name;
    CpuState initial, final;
    int cycles = 0; // machine cycles
};

// One state of a case; false when a value has not the shape the files use.
bool read_state(const JsonValue& j, CpuState* st) {
    return json_each_member(j, [&](const std::string& key, const JsonValue& v) {
        if (key == "ram") return json_pairs(v, &st->ram);
        uint32_t value;
        if (!json_uint(v, &value)) return false;
        int* field = key == "pc"    ? &st->pc
                     : key == "sp"  ? &st->sp
                     : key == "a"   ? &st->a
                     : key == "b"   ? &st->b
                     : key == "c"   ? &st->c
                     : key == "d"   ? &st->d
                     : key == "e"   ? &st->e
                     : key == "f"   ? &st->f
                     : key == "h"   ? &st->h
                     : key == "l"   ? &st->l
                     : key == "ime" ? &st->ime
                                    : nullptr;
        if (field) *field = int(value);
        return true;
    });
}

// Every case of one file.
bool read_cases(const JsonValue& root, std::vector<CpuCase>* out) {
    return json_read_records(root, out, [](CpuCase* c, const std::string& key, const JsonValue& v) {
        if (key == "name") {
            c->name = v.text;
            return v.kind == JsonValue::STRING;
        }
        if (key == "initial") return read_state(v, &c->initial);
        if (key == "final") return read_state(v, &c->final);
        if (key == "cycles" && v.kind == JsonValue::ARRAY) c->cycles = int(v.items.size());
        return true;
    });
}

void load_state(const CpuState& s) {
    gb_flat_bus_reset();
    gb_cpu_build_flag_tables();
    gb_cpu.pc = uint16_t(s.pc), gb_cpu.sp = uint16_t(s.sp);
    gb_cpu.a = uint8_t(s.a), gb_cpu.b = uint8_t(s.b), gb_cpu.c = uint8_t(s.c);
    gb_cpu.d = uint8_t(s.d), gb_cpu.e = uint8_t(s.e), gb_cpu.h = uint8_t(s.h);
    gb_cpu.l = uint8_t(s.l);
    gb_cpu.f = gb_flags_from_gb[s.f & 0xF0];
    gb_cpu_ime = uint8_t(s.ime);
    for (const auto& m : s.ram)
        gb_flat_memory()[m.first] = uint8_t(m.second);
}

// One instruction, as the run loop dispatches it.
void step() {
    uint8_t opcode = gb_cpu_fetch8();
    gb_cpu_cycles = GB_OPCODE_CYCLES[opcode];
    GB_OPCODE_TABLE[opcode]();
}

// The differences from the reference hardware that this CPU keeps, the only ones accepted:
// - EI sets IME at once; the one-instruction delay is held apart from it.
// - HALT and an unarmed STOP leave PC on their opcode (it steps past when an interrupt is
//   serviced); HALT charges no clocks of its own and STOP 4.
struct Expected {
    CpuState state;
    int clocks;
};
Expected expected_for(int prefix, int opcode, const CpuCase& c) {
    Expected x{c.final, c.cycles * 4};
    if (prefix) return x;
    switch (opcode) {
    case 0x76:
        x.state.pc = c.initial.pc;
        x.clocks = 0;
        break;
    case 0xFB: x.state.ime = 1; break;
    case 0x10:
        x.state.pc = c.initial.pc;
        x.clocks = 4;
        break;
    default: break;
    }
    return x;
}

std::string describe(const CpuCase& c) {
    return c.name;
}

void run_file(int prefix, int opcode, int* checked) {
    char rel[64];
    if (prefix)
        std::snprintf(rel, sizeof rel, "cpu/sm83/cb %02x.json.gz", opcode);
    else
        std::snprintf(rel, sizeof rel, "cpu/sm83/%02x.json.gz", opcode);
    std::string path = testrom_path(rel);
    if (path.empty()) return;
    std::string text;
    ASSERT_TRUE(read_gzip_file(path, &text)) << path;
    JsonValue root;
    ASSERT_TRUE(json_parse(text, &root)) << path;
    std::vector<CpuCase> cases;
    ASSERT_TRUE(read_cases(root, &cases)) << path;
    ASSERT_FALSE(cases.empty()) << path;
    for (const CpuCase& c : cases) {
        Expected x = expected_for(prefix, opcode, c);
        load_state(c.initial);
        step();
        const CpuState& e = x.state;
        const uint8_t* m = gb_flat_memory();
        ASSERT_EQ(gb_cpu.pc, e.pc) << describe(c);
        ASSERT_EQ(gb_cpu.sp, e.sp) << describe(c);
        ASSERT_EQ(gb_cpu.a, e.a) << describe(c);
        ASSERT_EQ(gb_flags_to_gb[gb_cpu.f], e.f) << describe(c);
        ASSERT_EQ(gb_cpu.b << 8 | gb_cpu.c, e.b << 8 | e.c) << describe(c);
        ASSERT_EQ(gb_cpu.d << 8 | gb_cpu.e, e.d << 8 | e.e) << describe(c);
        ASSERT_EQ(gb_cpu.h << 8 | gb_cpu.l, e.h << 8 | e.l) << describe(c);
        ASSERT_EQ(gb_cpu_ime, e.ime) << describe(c);
        for (const auto& r : e.ram)
            ASSERT_EQ(m[r.first], r.second) << describe(c) << " at " << r.first;
        ASSERT_EQ(gb_cpu_cycles, x.clocks) << describe(c);
        ++*checked;
    }
}

TEST(GbCpuReference, EveryOpcodeMatchesTheReferenceCases) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found (../shared/testroms)";
    int checked = 0;
    for (int prefix = 0; prefix < 2; prefix++)
        for (int op = 0; op < 256; op++) {
            if (!prefix && op == 0xCB) continue;
            SCOPED_TRACE((prefix ? "CB " : "") + std::to_string(op));
            run_file(prefix, op, &checked);
            if (HasFatalFailure()) return;
        }
    EXPECT_GT(checked, 0);
}

// ---- Rules of this CPU ----------------------------------------------------------------------

class GbCpu : public ::testing::Test {
  protected:
    void SetUp() override {
        gb_flat_bus_reset();
        gb_cart.hardware_type = 2;
        gb_cpu_build_flag_tables();
        gb_cpu.pc = 0x0100;
    }
    void code(std::initializer_list<uint8_t> bytes, uint16_t at = 0x0100) {
        for (uint8_t b : bytes)
            gb_flat_memory()[at++] = b;
    }
};

TEST_F(GbCpu, UndefinedOpcodeStepsOneByteForNoClocks) {
    code({0xD3});
    step();
    EXPECT_EQ(gb_cpu.pc, 0x0101);
    EXPECT_EQ(gb_cpu_cycles, 0);
}

TEST_F(GbCpu, FlagsLowNibbleAlwaysReadsZero) {
    gb_cpu.sp = 0xD000;
    gb_cpu.f = GB_FLAG_Z | GB_FLAG_C;
    gb_cpu.b = 0x12, gb_cpu.c = 0xFF;
    code({0xF5, 0xC1, 0xC5, 0xF1, 0xF5, 0xD1}); // PUSH AF, POP BC, PUSH BC, POP AF, PUSH AF, POP DE
    step();
    step();
    EXPECT_EQ(gb_cpu.c, 0x90);
    gb_cpu.c = 0xFF;
    step();
    step();
    EXPECT_EQ(gb_cpu.f, GB_FLAG_Z | GB_FLAG_N | GB_FLAG_H | GB_FLAG_C);
    step();
    step();
    EXPECT_EQ(gb_cpu.e, 0xF0) << "POP AF dropped the low nibble";
}

TEST_F(GbCpu, BranchAndPrefixClockCounts) {
    struct Row {
        std::vector<uint8_t> bytes;
        uint8_t flags;
        int clocks;
    } rows[] = {
        {{0x20, 0x00}, 0, 12},    {{0x20, 0x00}, GB_FLAG_Z, 8},
        {{0xC4, 0, 0x20}, 0, 24}, {{0xC4, 0, 0x20}, GB_FLAG_Z, 12},
        {{0xC0}, 0, 20},          {{0xC0}, GB_FLAG_Z, 8},
        {{0xCB, 0x7E}, 0, 12},    {{0xCB, 0xBE}, 0, 16},
        {{0xCB, 0xFE}, 0, 16},    {{0xCB, 0x7F}, 0, 8},
    };
    for (const Row& r : rows) {
        SetUp();
        gb_cpu.sp = 0xD000;
        for (size_t i = 0; i < r.bytes.size(); i++)
            gb_flat_memory()[0x100 + i] = r.bytes[i];
        gb_cpu.f = r.flags;
        step();
        EXPECT_EQ(gb_cpu_cycles, r.clocks) << int(r.bytes[0]) << " " << int(r.bytes.size());
    }
}

TEST_F(GbCpu, DaaCases) {
    // 0x15 + 0x27 = 0x3C, adjusted to 0x42 with no carry.
    gb_cpu.a = 0x3C;
    gb_cpu.f = 0;
    code({0x27});
    step();
    EXPECT_EQ(gb_cpu.a, 0x42);
    EXPECT_EQ(gb_cpu.f & GB_FLAG_C, 0);
    // After a subtraction with H set and C clear, 0xFA is added.
    SetUp();
    gb_cpu.a = 0x10;
    gb_cpu.f = GB_FLAG_N | GB_FLAG_H;
    code({0x27});
    step();
    EXPECT_EQ(gb_cpu.a, 0x0A);
    EXPECT_EQ(gb_cpu.f, GB_FLAG_N);
}

// The DAA table was taken from a Z80, whose DAA after a subtraction also adjusts for a digit above
// 9 or a value above 0x99; this CPU looks only at H and C there, and always clears H. Every row
// where both rules agree is checked: all rows after an addition and the consistent ones after a
// subtraction.
TEST(GbCpuDaa, MatchesTheHardwareTable) {
    REQUIRE_TESTROM(path, "cpu/z80-daa/daaoutput.txt");
    std::ifstream in(path);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        unsigned n0, c0, h0, a0, n1, c1, h1, a1;
        if (std::sscanf(line.c_str(), "N %u C %u H %u %x N %u C %u H %u %x", &n0, &c0, &h0, &a0,
                        &n1, &c1, &h1, &a1) != 8)
            continue;
        rows++;
        if (n0 && ((!c0 && a0 > 0x99) || (!h0 && (a0 & 0x0F) > 9))) continue;
        gb_flat_bus_reset();
        gb_cpu_build_flag_tables();
        gb_flat_memory()[0x100] = 0x27;
        gb_cpu.a = uint8_t(a0);
        gb_cpu.f = uint8_t((n0 ? GB_FLAG_N : 0) | (c0 ? GB_FLAG_C : 0) | (h0 ? GB_FLAG_H : 0));
        step();
        const uint8_t f =
            uint8_t((n1 ? GB_FLAG_N : 0) | (c1 ? GB_FLAG_C : 0) | (a1 == 0 ? GB_FLAG_Z : 0));
        ASSERT_EQ(gb_cpu.a, a1) << line;
        ASSERT_EQ(gb_cpu.f, f) << line;
    }
    EXPECT_EQ(rows, 2048) << "the table was read whole";
}

// HALT with the timer stopped, running without overflow, and overflowing within the budget.
TEST_F(GbCpu, HaltSkipsAheadByTheTimer) {
    code({0x76});
    gb_cpu_execute(1000);
    EXPECT_EQ(gb_cpu.pc, 0x0100);
    EXPECT_EQ(gb_cpu_clock, 1000u);
    EXPECT_EQ(gb_div_count, 1000 & 0xFF) << "DIV counts the skipped clocks";
    EXPECT_EQ(gb_cpu_budget, 0);

    SetUp();
    code({0x76});
    gb_io.tac = 0x05; // period 16
    gb_io.tima = 0x10;
    gb_timer_count = 4;
    gb_cpu_execute(100);
    EXPECT_EQ(gb_io.tima, 0x10 + (100 + 4) / 16);
    EXPECT_EQ(gb_timer_count, (100 + 4) % 16);
    EXPECT_EQ(gb_cpu_clock, 100u);

    // Overflow: TIMA 0xFE needs 2 x 16 - 4 = 28 clocks; the timer interrupt, enabled, is taken.
    SetUp();
    code({0x76, 0x00});
    gb_cpu.sp = 0xD000;
    gb_io.tac = 0x05;
    gb_io.tima = 0xFE;
    gb_io.tma = 0x80;
    gb_io.ie = GB_IRQ_TIMER;
    gb_timer_count = 4;
    gb_cpu_ime = 1;
    gb_cpu_execute(40);
    EXPECT_EQ(gb_io.tima, 0x80);
    EXPECT_EQ(gb_flat_memory()[0xCFFE], 0x01) << "return address is the opcode after HALT";
    EXPECT_EQ(gb_flat_memory()[0xCFFF], 0x01);
    EXPECT_EQ(gb_io.if_ & GB_IRQ_TIMER, 0);
    EXPECT_EQ(gb_cpu_halted, 0);
}

TEST_F(GbCpu, EiDelaysTheInterruptByOneInstruction) {
    gb_cpu.sp = 0xD000;
    gb_io.ie = GB_IRQ_VBLANK;
    gb_io.if_ = GB_IRQ_VBLANK;
    code({0xFB, 0x00, 0x00});
    gb_cpu_execute(4); // EI
    EXPECT_EQ(gb_cpu.pc, 0x0101);
    gb_cpu_execute(4); // the NOP after EI still runs
    EXPECT_EQ(gb_cpu.pc, 0x0102);
    gb_cpu_execute(4); // then the interrupt: vector 0x40, whose NOP has run
    EXPECT_EQ(gb_cpu.pc, 0x0041);
    EXPECT_EQ(gb_cpu_ime, 0);
    EXPECT_EQ(gb_flat_memory()[0xCFFE], 0x02);
}

TEST_F(GbCpu, HaltRightAfterEiSkipsAheadAndTheInterruptWaitsForTheNextCall) {
    gb_cpu.sp = 0xD000;
    gb_io.ie = GB_IRQ_VBLANK;
    gb_io.if_ = GB_IRQ_VBLANK;
    code({0xFB, 0x76, 0x00});
    gb_cpu_execute(100);
    EXPECT_EQ(gb_cpu.pc, 0x0101) << "resting on HALT";
    EXPECT_EQ(gb_cpu_budget, 0) << "the rest of the call was skipped";
    gb_cpu_execute(4);
    EXPECT_EQ(gb_flat_memory()[0xCFFE], 0x02) << "returns to the opcode after HALT";
    EXPECT_EQ(gb_cpu.pc, 0x0041);
}

TEST_F(GbCpu, HaltedWithImeClearWakesAfterTheHaltAndLeavesTheRequest) {
    gb_cpu.sp = 0xD000;
    gb_io.ie = GB_IRQ_TIMER | GB_IRQ_SERIAL;
    code({0x76, 0x3C}); // HALT, INC A
    const uint8_t a = gb_cpu.a;
    gb_cpu_execute(8);
    EXPECT_EQ(gb_cpu.pc, 0x0100) << "resting on HALT";
    gb_io.if_ = GB_IRQ_TIMER | GB_IRQ_SERIAL;
    gb_cpu_update_irq_line();
    gb_cpu_execute(4);
    EXPECT_EQ(gb_cpu.pc, 0x0102) << "no jump to a vector";
    EXPECT_EQ(gb_cpu.a, uint8_t(a + 1));
    EXPECT_EQ(gb_cpu.sp, 0xD000) << "nothing pushed";
    EXPECT_EQ(gb_cpu_halted, 0);
    EXPECT_EQ(gb_cpu_ime, 0);
    EXPECT_EQ(gb_io.if_, GB_IRQ_TIMER | GB_IRQ_SERIAL);
}

TEST_F(GbCpu, HaltedWithImeSetServesTheLowerBitFirst) {
    gb_cpu.sp = 0xD000;
    gb_cpu_ime = 1;
    gb_io.ie = GB_IRQ_TIMER | GB_IRQ_SERIAL;
    code({0x76});
    gb_cpu_execute(8);
    gb_io.if_ = GB_IRQ_TIMER | GB_IRQ_SERIAL;
    gb_cpu_update_irq_line();
    gb_cpu_execute(4);
    EXPECT_EQ(gb_cpu.pc, 0x0051);
    EXPECT_EQ(gb_flat_memory()[0xCFFE], 0x01) << "returns to the opcode after HALT";
    EXPECT_EQ(gb_cpu_ime, 0);
    EXPECT_EQ(gb_io.if_, GB_IRQ_SERIAL) << "the other request waits";
}

TEST_F(GbCpu, TimerStepsOncePerInstructionAndKeepsTheRemainder) {
    gb_io.tac = 0x05;
    for (int i = 0; i < 8; i++)
        gb_flat_memory()[0x100 + i] = 0x00;
    gb_cpu_execute(16);
    EXPECT_EQ(gb_io.tima, 0) << "16 clocks: not above the period";
    gb_cpu_execute(4);
    EXPECT_EQ(gb_io.tima, 1) << "the first step comes after 20 clocks";
    EXPECT_EQ(gb_timer_count, 4);

    // One 24-clock instruction: one step, remainder 24 AND 15.
    SetUp();
    gb_io.tac = 0x05;
    gb_cpu.sp = 0xD000;
    code({0xCD, 0x00, 0x02});
    gb_cpu_execute(1);
    EXPECT_EQ(gb_io.tima, 1);
    EXPECT_EQ(gb_timer_count, 8);
}

TEST_F(GbCpu, DivCountsDownEvery256Clocks) {
    for (int i = 0; i < 0x200; i++)
        gb_flat_memory()[0x100 + i] = 0x00;
    gb_cpu_execute(252);
    uint8_t before = gb_io.div;
    gb_cpu_execute(256);
    EXPECT_EQ(uint8_t(before - 1), gb_io.div);
}

TEST_F(GbCpu, SerialTransferCompletesAfter512Clocks) {
    // The deadline is set by the SC write (bus); here it is placed as that write would.
    for (int i = 0; i < 0x400; i++)
        gb_flat_memory()[0x100 + i] = 0x00;
    gb_io.sc = 0x81;
    gb_io.sb = 0x55;
    gb_serial_deadline = gb_cpu_clock + 512;
    gb_cpu_execute(512);
    EXPECT_EQ(gb_io.sc, 0x81);
    gb_cpu_execute(4);
    EXPECT_EQ(gb_io.sb, 0xFF);
    EXPECT_EQ(gb_io.sc, 0x01);
    EXPECT_TRUE(gb_io.if_ & GB_IRQ_SERIAL);
    EXPECT_EQ(gb_serial_deadline, GB_SERIAL_IDLE);
}

TEST_F(GbCpu, DmaStallAdvancesCountsButNotTima) {
    gb_io.tac = 0x05;
    gb_dma_stall = 128 * 32 + 912;
    gb_cpu_execute(5000);
    EXPECT_EQ(gb_dma_stall, 8);
    EXPECT_EQ(gb_io.tima, 0);
    EXPECT_EQ(gb_cpu_clock, 5000u);
    EXPECT_EQ(gb_timer_count, 5000);
    gb_cpu_execute(12); // 8 more of stall, then one NOP: TIMA steps once
    EXPECT_EQ(gb_dma_stall, 0);
    EXPECT_EQ(gb_io.tima, 1);
}

TEST_F(GbCpu, VblankRequestIsDroppedWhileTheLcdIsOff) {
    gb_io.lcdc = 0;
    gb_cpu_request_interrupt(GB_IRQ_VBLANK);
    EXPECT_EQ(gb_io.if_, 0);
    gb_cpu_request_interrupt(GB_IRQ_TIMER);
    EXPECT_EQ(gb_io.if_, GB_IRQ_TIMER);
}

TEST_F(GbCpu, StopSwitchesSpeedWhenArmed) {
    code({0x10, 0x00, 0x10});
    gb_speed_armed = 1;
    step();
    EXPECT_EQ(gb_double_speed, 1);
    EXPECT_EQ(gb_speed_armed, 0);
    EXPECT_EQ(gb_cpu.pc, 0x0102);
    step(); // unarmed: rests on itself
    step();
    EXPECT_EQ(gb_cpu.pc, 0x0102);
    EXPECT_EQ(gb_cpu_halted, 1);
}

// The CPU's registers and counters, for comparing two runs.
std::vector<uint32_t> machine_state() {
    const GbCpuRegs& r = gb_cpu;
    return {r.a,
            r.f,
            r.b,
            r.c,
            r.d,
            r.e,
            r.h,
            r.l,
            r.sp,
            r.pc,
            gb_cpu_ime,
            gb_cpu_halted,
            gb_cpu_ei_delay,
            gb_cpu_irq_line,
            gb_io.if_,
            gb_io.div,
            gb_io.tima,
            uint32_t(gb_div_count),
            uint32_t(gb_timer_count),
            uint32_t(gb_cpu_budget),
            gb_cpu_clock};
}

// Code read from a direct page (through the run loop's code page, and a halted CPU's calls taken
// without the loop) against the same code read through the decode: a loop that crosses a page
// with an operand, halts and is woken by the timer, with and without the interrupt taken.
TEST_F(GbCpu, DirectCodeRunsAsCodeReadThroughTheDecode) {
    struct Case {
        uint8_t tac, tima, ime;
    };
    const Case cases[] = {
        {0x05, 0xF0, 1}, {0x05, 0xF0, 0}, {0x07, 0xFE, 1}, {0x04, 0x00, 1}, {0x00, 0x00, 0}};
    const int32_t slices[] = {1, 4, 13, 80, 169, 207, 456, 3000, 20000};
    for (const Case& c : cases) {
        std::vector<std::vector<uint32_t>> runs[2];
        for (int decoded = 0; decoded < 2; decoded++) {
            SetUp();
            // 0x0FF8: LD A,0x12; INC B; NOP; NOP; NOP; LD HL,0x3456 (its high byte on the next
            // page); HALT; INC C; JP 0x0FF8. Timer handler: INC D; RETI.
            code({0x3E, 0x12, 0x04, 0x00, 0x00, 0x00, 0x21, 0x56, 0x34, 0x76, 0x0C, 0xC3, 0xF8,
                  0x0F},
                 0x0FF8);
            code({0x14, 0xD9}, 0x0050);
            gb_cpu.pc = 0x0FF8;
            gb_cpu.sp = 0xD000;
            gb_io.tac = c.tac;
            gb_io.tima = c.tima;
            gb_io.tma = 0xF8;
            gb_io.ie = GB_IRQ_TIMER;
            gb_cpu_ime = c.ime;
            if (decoded) gb_read_map[0x0] = gb_read_map[0x1] = nullptr;
            for (int round = 0; round < 3; round++)
                for (int32_t n : slices) {
                    gb_cpu_execute(n);
                    runs[decoded].push_back(machine_state());
                }
        }
        ASSERT_EQ(runs[0], runs[1]) << "tac " << int(c.tac) << " ime " << int(c.ime);
    }
}

// gb_cpu_run against gb_cpu_execute called with the same counts, with the same work between the
// calls (an interrupt request, a register change): the same counters at every call (the
// registers stay in the loop until the end) and the same state at the end.
int run_slice_index;
std::vector<std::vector<uint32_t>> run_states;
int32_t run_slice() {
    static const int32_t slices[] = {80, 169, 207, 1, 456, 72, 376, 3000, 4, 13};
    if (run_slice_index > 0) {
        const std::vector<uint32_t> all = machine_state();
        run_states.emplace_back(all.begin() + 10, all.end()); // from IME on
    }
    if (run_slice_index % 4 == 3) gb_cpu_request_interrupt(GB_IRQ_TIMER);
    if (run_slice_index % 5 == 4) gb_io.tac ^= 0x04;
    const int i = run_slice_index++;
    return i < 40 ? slices[i % 10] : -1;
}

TEST_F(GbCpu, RunOfManyCallsMatchesSeparateCalls) {
    std::vector<std::vector<uint32_t>> runs[2];
    for (int together = 0; together < 2; together++) {
        SetUp();
        // 0x0100: INC B; LD A,(0xC000); DEC C; JR NZ,-6; HALT; JR -9. Timer handler: INC D; RETI.
        code({0x04, 0xFA, 0x00, 0xC0, 0x0D, 0x20, 0xFA, 0x76, 0x18, 0xF7});
        code({0x14, 0xD9}, 0x0050);
        gb_cpu.sp = 0xD000;
        gb_io.tac = 0x05;
        gb_io.ie = GB_IRQ_TIMER;
        gb_cpu_ime = 1;
        run_slice_index = 0;
        run_states.clear();
        if (together) {
            gb_cpu_run(run_slice);
        } else {
            for (int32_t n = run_slice(); n >= 0; n = run_slice())
                gb_cpu_execute(n);
        }
        run_states.push_back(machine_state());
        runs[together] = run_states;
    }
    ASSERT_EQ(runs[0].size(), 41u);
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(GbCpu, ImageRoundTripKeepsInternalFlags) {
    gb_cpu.a = 0x12, gb_cpu.f = GB_FLAG_Z | GB_FLAG_N, gb_cpu.sp = 0xBEEF, gb_cpu.pc = 0x4321;
    gb_cpu_ime = 1;
    GbCpuImage* image = gb_cpu_pack_image();
    EXPECT_EQ(image->bytes[0], GB_FLAG_Z | GB_FLAG_N);
    EXPECT_EQ(image->bytes[1], 0x12);
    GbCpuImage copy = *image;
    gb_cpu_reset();
    *gb_cpu_pack_image() = copy; // the static image, as state loading fills it
    gb_cpu_unpack_image();
    EXPECT_EQ(gb_cpu.pc, 0x4321);
    EXPECT_EQ(gb_cpu.sp, 0xBEEF);
    EXPECT_EQ(gb_cpu.f, GB_FLAG_Z | GB_FLAG_N);
    EXPECT_EQ(gb_cpu_ime, 1);
}

} // namespace
