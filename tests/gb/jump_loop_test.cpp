// A jump to itself, which the run loop counts in bulk, against a loop of two jumps of the same cost
// that it runs one instruction at a time: across timer periods, TIMA near overflow, the divider
// and timer counts at the ends of their ranges, interrupts on and off, a serial transfer, a DMA
// stall and a clock about to wrap, both machines must end every slice in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

enum class Loop { Self, Pair };
enum class Start { Plain, Stall, NearWrap };

struct JumpCase {
    uint8_t op;      // 0x18 JR or 0xC3 JP
    uint16_t at;     // address of the loop
    uint8_t tac;     // timer control
    uint8_t tima;    // timer value
    uint8_t tma;     // timer reload
    int32_t count;   // timer count: 0, 1, period - 1 or period (index 0-3)
    int32_t divider; // divider count
    uint8_t ime;     // interrupts taken (timer and serial enabled in IE either way)
    bool serial;     // a transfer started after the first slice
    Start start;
};

std::string describe(const JumpCase& c) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "op %02X at %04X tac %02X tima %02X tma %02X count #%d divider %02X ime %d "
                  "serial %d start %d",
                  c.op, c.at, c.tac, c.tima, c.tma, c.count, c.divider, c.ime, c.serial,
                  int(c.start));
    return text;
}

// The loop's bytes at `at`: one jump to itself, or a jump to the next instruction followed by a
// jump back, each taking as many clocks as the single jump.
std::vector<uint8_t> loop_bytes(uint8_t op, uint16_t at, Loop loop) {
    if (op == 0x18)
        return loop == Loop::Self ? std::vector<uint8_t>{0x18, 0xFE}
                                  : std::vector<uint8_t>{0x18, 0x00, 0x18, 0xFC};
    auto jp = [](uint16_t to) { return std::vector<uint8_t>{0xC3, uint8_t(to), uint8_t(to >> 8)}; };
    std::vector<uint8_t> bytes = jp(loop == Loop::Self ? at : uint16_t(at + 3));
    if (loop == Loop::Pair) {
        const std::vector<uint8_t> back = jp(at);
        bytes.insert(bytes.end(), back.begin(), back.end());
    }
    return bytes;
}

struct Snapshot {
    uint8_t a, f, b, c, d, e, h, l;
    uint16_t sp, pc;
    uint8_t ime, ei_delay, halted, irq_line;
    uint8_t if_, ie, div, tima, tma, tac, sb, sc;
    int32_t div_count, timer_count, budget, stall;
    uint32_t clock, serial_deadline;
};

bool operator==(const Snapshot& x, const Snapshot& y) {
    return x.a == y.a && x.f == y.f && x.b == y.b && x.c == y.c && x.d == y.d && x.e == y.e &&
           x.h == y.h && x.l == y.l && x.sp == y.sp && x.pc == y.pc && x.ime == y.ime &&
           x.ei_delay == y.ei_delay && x.halted == y.halted && x.irq_line == y.irq_line &&
           x.if_ == y.if_ && x.ie == y.ie && x.div == y.div && x.tima == y.tima && x.tma == y.tma &&
           x.tac == y.tac && x.sb == y.sb && x.sc == y.sc && x.div_count == y.div_count &&
           x.timer_count == y.timer_count && x.budget == y.budget && x.stall == y.stall &&
           x.clock == y.clock && x.serial_deadline == y.serial_deadline;
}

std::string show(const Snapshot& s) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "AF %02X%02X BC %02X%02X DE %02X%02X HL %02X%02X SP %04X PC %04X ime %d ei %d "
                  "halt %d line %d IF %02X IE %02X DIV %02X TIMA %02X TMA %02X TAC %02X SB %02X "
                  "SC %02X div_count %d timer_count %d budget %d stall %d clock %u serial %u",
                  s.a, s.f, s.b, s.c, s.d, s.e, s.h, s.l, s.sp, s.pc, s.ime, s.ei_delay, s.halted,
                  s.irq_line, s.if_, s.ie, s.div, s.tima, s.tma, s.tac, s.sb, s.sc, s.div_count,
                  s.timer_count, s.budget, s.stall, s.clock, s.serial_deadline);
    return text;
}

// The machine's state with the second jump of a pair counted as the loop's own address, so that
// both loops compare equal wherever the budget stops them.
Snapshot take(uint16_t at, uint16_t second) {
    const GbCpuRegs& r = gb_cpu;
    return Snapshot{r.a,           r.f,
                    r.b,           r.c,
                    r.d,           r.e,
                    r.h,           r.l,
                    r.sp,          r.pc == second ? at : r.pc,
                    gb_cpu_ime,    gb_cpu_ei_delay,
                    gb_cpu_halted, gb_cpu_irq_line,
                    gb_io.if_,     gb_io.ie,
                    gb_io.div,     gb_io.tima,
                    gb_io.tma,     gb_io.tac,
                    gb_io.sb,      gb_io.sc,
                    gb_div_count,  gb_timer_count,
                    gb_cpu_budget, gb_dma_stall,
                    gb_cpu_clock,  gb_serial_deadline};
}

// Clocks handed to each call: single clocks, one instruction's worth and long stretches.
constexpr int32_t kSlices[] = {1, 12, 11, 455, 3000, 20000};

// Boots a machine whose timer and serial handlers count into B and C, sets the case's counters,
// runs the slices and returns the state after each.
std::vector<Snapshot> run(const JumpCase& c, Loop loop) {
    std::vector<uint8_t> image = gb_make_image(2, 0x00, 0x00, 0x00);
    const uint8_t handlers[] = {0x04, 0xD9, 0, 0, 0, 0, 0, 0, 0x0C, 0xD9}; // INC B; RETI
    std::copy(std::begin(handlers), std::end(handlers), image.begin() + 0x50);
    const std::vector<uint8_t> code = loop_bytes(c.op, c.at, loop);
    if (c.at < 0x8000) std::copy(code.begin(), code.end(), image.begin() + c.at);
    std::vector<Snapshot> states;
    if (!gb_boot(&image)) return states;
    if (c.at >= 0x8000)
        for (size_t i = 0; i < code.size(); i++)
            gb_mem_write(uint32_t(c.at + i), code[i]);
    const int32_t period = GB_TIMER_PERIODS[c.tac & 3];
    const int32_t counts[] = {0, 1, period - 1, period};
    gb_cpu.pc = c.at;
    gb_cpu.b = gb_cpu.c = 0;
    gb_io.sb = 0;
    gb_io.tac = c.tac;
    gb_io.tima = c.tima;
    gb_io.tma = c.tma;
    gb_io.div = 0x01;
    gb_io.if_ = 0;
    gb_io.ie = GB_IRQ_TIMER | GB_IRQ_SERIAL;
    gb_timer_count = counts[c.count];
    gb_div_count = c.divider;
    gb_cpu_ime = c.ime;
    if (c.start == Start::Stall) gb_dma_stall = 5008;
    if (c.start == Start::NearWrap) gb_cpu_clock = 0xFFFFFF00u - 0x3000u;
    gb_cpu_update_irq_line();
    const uint16_t second = loop == Loop::Pair ? uint16_t(c.at + (c.op == 0x18 ? 2 : 3)) : c.at;
    for (size_t i = 0; i < sizeof kSlices / sizeof kSlices[0]; i++) {
        gb_cpu_execute(kSlices[i]);
        states.push_back(take(c.at, second));
        if (i == 0 && c.serial) {
            gb_io.sb = 0x42;
            gb_mem_write(0xFF02, 0x81);
        }
    }
    gb_close();
    return states;
}

TEST(GbJumpLoop, JumpToItselfMatchesTheSameLoopRunStepByStep) {
    struct Place {
        uint8_t op;
        uint16_t at;
    };
    // Fixed ROM, code across the bank boundary, work RAM, and high RAM (not read directly).
    const Place places[] = {{0x18, 0x0200}, {0x18, 0x3FFE}, {0x18, 0xC100}, {0x18, 0xFF90},
                            {0xC3, 0x0200}, {0xC3, 0x3FFD}, {0xC3, 0xC100}, {0xC3, 0xFF90}};
    const uint8_t tacs[] = {0x00, 0x04, 0x05, 0x06, 0x07};
    const uint8_t timers[][2] = {{0x00, 0x00}, {0xFE, 0xF0}, {0xFF, 0xFF}};
    const int32_t dividers[] = {0x00, 0x80, 0xFF};
    const Start starts[] = {Start::Plain, Start::Stall, Start::NearWrap};
    int failures = 0;
    for (const Place& place : places)
        for (uint8_t tac : tacs)
            for (const auto& timer : timers)
                for (int32_t count = 0; count < 4; count++)
                    for (int32_t divider : dividers)
                        for (uint8_t ime = 0; ime < 2; ime++)
                            for (bool serial : {false, true})
                                for (Start start : starts) {
                                    const JumpCase c{place.op, place.at, tac, timer[0], timer[1],
                                                     count,    divider,  ime, serial,   start};
                                    const std::vector<Snapshot> self = run(c, Loop::Self);
                                    const std::vector<Snapshot> pair = run(c, Loop::Pair);
                                    ASSERT_EQ(self.size(), pair.size()) << describe(c);
                                    ASSERT_FALSE(self.empty()) << describe(c);
                                    for (size_t i = 0; i < self.size(); i++)
                                        if (!(self[i] == pair[i])) {
                                            if (++failures <= 5)
                                                ADD_FAILURE() << describe(c) << ", after slice "
                                                              << i << "\n self: " << show(self[i])
                                                              << "\n pair: " << show(pair[i]);
                                            break;
                                        }
                                }
    EXPECT_EQ(failures, 0);
}

} // namespace
