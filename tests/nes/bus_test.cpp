// The NES bus, ports and frame loop, on a small NROM image loaded through the driver.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/bus.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "support/nes_images.h"

namespace {

// 32 KB NROM: `code` at $8000, RTI at $8100; reset at $8000, IRQ at the RTI, NMI at `nmi` (the
// RTI unless the code holds a handler of its own).
Bytes program_image(const Bytes& code, uint16_t nmi = 0x8100) {
    Bytes image = nes_ines_image(2, 1);
    auto at = [&](uint32_t address) -> uint8_t& { return image[16 + (address - 0x8000)]; };
    for (size_t i = 0; i < code.size(); ++i)
        at(0x8000 + static_cast<uint32_t>(i)) = code[i];
    at(0x8100) = 0x40;
    const uint16_t vectors[3] = {nmi, 0x8000, 0x8100}; // NMI, reset, IRQ
    for (int i = 0; i < 3; ++i) {
        at(0xFFFA + 2 * i) = static_cast<uint8_t>(vectors[i] & 0xFF);
        at(0xFFFB + 2 * i) = static_cast<uint8_t>(vectors[i] >> 8);
    }
    return image;
}

const Bytes SPIN = {0x4C, 0x00, 0x80}; // JMP $8000, interrupts disabled since reset

NesCpuContext cpu_context() {
    NesCpuContext c;
    nes_cpu_get_context(&c);
    return c;
}

class NesBus : public ::testing::Test {
  protected:
    void load(const Bytes& code, uint16_t nmi = 0x8100) {
        image_ = program_image(code, nmi);
        ASSERT_EQ(nes_load_image(static_cast<int>(image_.size()), image_.data()), 1);
        ASSERT_EQ(nes_start(), 1);
    }
    void SetUp() override {
        headless_reset();
        for (uint8_t& b : nes_input)
            b = 0;
        load(SPIN);
    }
    void TearDown() override { nes_close(); }
    void strobe() {
        nes_bus_write(0x4016, 1);
        nes_bus_write(0x4016, 0);
    }
    Bytes image_;
};

TEST_F(NesBus, PadReadsAfterStrobe) {
    struct Case {
        uint8_t pads[4];
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}}, {{0xA5, 0x3C, 0x5A, 0xC3}}, {{0xFF, 0x01, 0x80, 0x7E}}};
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i)
            nes_input[i] = c.pads[i];
        strobe();
        for (int n = 0; n < 17; ++n) {
            uint8_t port1 = 0x40, port2 = 0;
            if (n < 8) {
                port1 |=
                    static_cast<uint8_t>(((c.pads[0] >> n) & 1) | (((c.pads[2] >> n) & 1) << 1));
                port2 |=
                    static_cast<uint8_t>(((c.pads[1] >> n) & 1) | (((c.pads[3] >> n) & 1) << 1));
            } else if (n < 16) {
                port1 |= static_cast<uint8_t>((c.pads[2] >> (n - 8)) & 1);
                port2 |= static_cast<uint8_t>((c.pads[3] >> (n - 8)) & 1);
            }
            EXPECT_EQ(nes_bus_read(0x4016), port1) << "read " << n + 1;
            EXPECT_EQ(nes_bus_read(0x4017), port2) << "read " << n + 1;
        }
    }
}

TEST_F(NesBus, StrobeLatchesOnlyOnFallingEdge) {
    nes_input[0] = 0x01;
    strobe();
    nes_input[0] = 0x02;
    EXPECT_EQ(nes_bus_read(0x4016), 0x41); // bit 0 of the latched 0x01
    nes_bus_write(0x4016, 0);              // a second 0 latches nothing
    EXPECT_EQ(nes_bus_read(0x4016), 0x40); // bit 1 of 0x01
    // Reads while the strobe is held keep shifting what was latched last.
    nes_bus_write(0x4016, 1);
    EXPECT_EQ(nes_bus_read(0x4016), 0x40);
    nes_bus_write(0x4016, 0);
    EXPECT_EQ(nes_bus_read(0x4016), 0x40); // bit 0 of 0x02
    EXPECT_EQ(nes_bus_read(0x4016), 0x41);
}

TEST_F(NesBus, InputModesAndExtraBytes) {
    struct Case {
        uint8_t mode, pad1, pad2, extra1, extra2, first1, first2;
    };
    const Case cases[] = {
        {0, 0x81, 0x42, 0, 0, 0x81, 0x42},
        {1, 0xF4, 0x0B, 0, 0, 0x07, 0xF8}, // pads exchanged, Select and Start stay
        {2, 0x02, 0x00, 0, 0, 0x00, 0x01}, // pad 1's B becomes pad 2's A
        {2, 0x00, 0x01, 0, 0, 0x02, 0x00},
        {0, 0x00, 0xFF, 1, 0, 0x00, 0x00}, // extra byte 1 clears port 2
        {0, 0x00, 0xFF, 0, 1, 0x00, 0x20},
    };
    for (const Case& c : cases) {
        nes_machine->input_mode = c.mode;
        nes_input[0] = c.pad1;
        nes_input[1] = c.pad2;
        nes_input[4] = c.extra1;
        nes_input[5] = c.extra2;
        strobe();
        EXPECT_EQ(nes_machine->shift[0].first, c.first1) << int(c.mode);
        EXPECT_EQ(nes_machine->shift[1].first, c.first2) << int(c.mode);
    }
    // The extra bytes show in every port 1 read.
    nes_input[4] = 0x08;
    nes_input[5] = 0;
    EXPECT_EQ(nes_bus_read(0x4016) & 0x48, 0x48);
}

TEST_F(NesBus, RamMirrorsAndWorkRam) {
    const uint32_t writes[] = {0x0000, 0x07FF, 0x0800, 0x0FFF, 0x1234, 0x1FFF};
    for (uint32_t a : writes) {
        nes_bus_write(a, static_cast<uint8_t>(a ^ 0x5A));
        EXPECT_EQ(nes_machine->ram[a & 0x7FF], static_cast<uint8_t>(a ^ 0x5A)) << a;
        EXPECT_EQ(nes_bus_read(a | 0x1800), static_cast<uint8_t>(a ^ 0x5A)) << a;
    }
    // With other memory mapped at $6000 for reading, a write still lands in the work RAM.
    NesCpuContext c = cpu_context();
    c.page[3] = nes_machine->extra_ram;
    nes_machine->extra_ram[0x123] = 0x77;
    nes_cpu_set_context(&c);
    nes_bus_write(0x6123, 0x99);
    EXPECT_EQ(nes_machine->wram[0x123], 0x99);
    EXPECT_EQ(nes_bus_read(0x6123), 0x77);
    // Unmapped expansion space reads the address's high byte.
    EXPECT_EQ(nes_bus_read(0x5123), 0x51);
}

TEST_F(NesBus, VsPpuQuirk) {
    nes_bus_write(0x2000, 0x80);
    EXPECT_EQ(nes_ppu.reg[0], 0x80); // without the quirk the write is plain

    nes_machine->vs_ppu = 1;
    nes_bus_write(0x2000, 0x90);
    EXPECT_EQ(nes_ppu.reg[0], 0x10); // NMI enable held off
    EXPECT_EQ(nes_machine->saved_2000, 0x10);
    nes_bus_write(0x2001, 0x08);
    EXPECT_EQ(nes_ppu.reg[0], 0x10);
    EXPECT_EQ(nes_ppu.reg[1], 0x08);
    nes_bus_write(0x2001, 0x88);
    EXPECT_EQ(nes_ppu.reg[0], 0x90); // NMI enable follows $2001 bit 7
    EXPECT_EQ(nes_ppu.reg[1], 0x88);
    nes_bus_write(0x2008, 0x80); // a mirror of $2000 is not caught
    EXPECT_EQ(nes_ppu.reg[0], 0x80);

    nes_ppu.reg[2] = 0x80;
    EXPECT_EQ(nes_bus_read(0x2002), 0x9B);
    nes_ppu.reg[2] = 0x80;
    EXPECT_EQ(nes_bus_read(0x200A), 0x80); // mirrors read plain
}

TEST_F(NesBus, OamDmaCopiesAndStalls) {
    for (int i = 0; i < 256; ++i)
        nes_machine->ram[0x200 + i] = static_cast<uint8_t>(255 - i);
    nes_run_cycles(20 * NES_CYCLE); // pay the reset's penalty
    const NesCpuContext before = cpu_context();
    nes_bus_write(0x4014, 0x02);
    EXPECT_EQ(nes_bus_read(0x4014), 0x02);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nes_ppu.oam[i], 255 - i) << i;
    EXPECT_EQ(cpu_context().penalty, before.penalty + 514);
    // The next 514 cycles go to the stall: the CPU does not move.
    nes_run_cycles(500 * NES_CYCLE);
    EXPECT_EQ(cpu_context().pc, before.pc);
    EXPECT_GT(cpu_context().penalty, 0u);
    nes_run_cycles(20 * NES_CYCLE);
    EXPECT_EQ(cpu_context().penalty, 0u);
    // Pages $08-$1F are mirrors of the RAM.
    nes_bus_write(0x4014, 0x0A);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nes_ppu.oam[i], 255 - i) << i;
}

TEST_F(NesBus, FrameIrqFollows4017) {
    struct Case {
        uint8_t value;
        bool lock;
        bool irq;
    };
    const Case cases[] = {{0x00, false, true},
                          {0x40, false, false},
                          {0x80, false, false},
                          {0x00, true, false}}; // locked: stays $FF from power-on
    for (const Case& c : cases) {
        nes_power_on();
        nes_machine->lock_4017 = c.lock;
        nes_bus_write(0x4017, c.value);
        EXPECT_EQ((nes_bus_read(0x4015) & 0x40) != 0, c.irq) << int(c.value);
        nes_frame_ntsc(1);
        // The spinning program keeps I set, so a raised latched IRQ waits.
        EXPECT_EQ(cpu_context().irq_pending != 0, c.irq) << int(c.value);
    }
}

// A frame IRQ latched while I was set is taken back when $4017 turns the frame IRQ off before the
// CPU takes it; one that another source latched as well stays.
TEST_F(NesBus, DisablingTheFrameIrqWithdrawsALatchedOne) {
    struct Case {
        const char* what;
        bool other_source;
        uint8_t value;
        bool pending;
    };
    const Case cases[] = {{"$40 withdraws it", false, 0x40, false},
                          {"$C0 withdraws it", false, 0xC0, false},
                          {"$80 leaves it", false, 0x80, true},
                          {"another latched IRQ stays", true, 0x40, true}};
    for (const Case& c : cases) {
        nes_power_on();
        nes_bus_write(0x4017, 0x00);
        nes_frame_ntsc(1); // the spinning program keeps I set
        ASSERT_TRUE(cpu_context().irq_pending) << c.what;
        if (c.other_source) nes_cpu_irq_latched();
        nes_bus_write(0x4017, c.value);
        EXPECT_EQ(cpu_context().irq_pending != 0, c.pending) << c.what;
    }
    // A latched IRQ of another source that waits before the frame's is not the frame's either.
    nes_power_on();
    nes_cpu_irq_latched();
    nes_bus_write(0x4017, 0x00);
    nes_frame_ntsc(1);
    nes_bus_write(0x4017, 0x40);
    EXPECT_TRUE(cpu_context().irq_pending);
    // A bank switch between the frame's IRQ and the $4017 write keeps it the frame's.
    nes_power_on();
    nes_bus_write(0x4017, 0x00);
    nes_frame_ntsc(1);
    NesCpuContext c = cpu_context();
    nes_cpu_set_context(&c);
    nes_bus_write(0x4017, 0x40);
    EXPECT_FALSE(cpu_context().irq_pending);
}

TEST_F(NesBus, FrameTimeInFixedPoint) {
    // 262 lines of $38D555 give 29,780.67 cycles a frame; the fraction carries.
    nes_frame_ntsc(1);
    const uint32_t start = cpu_context().cycle_stamp;
    for (int i = 0; i < 3; ++i)
        nes_frame_ntsc(1);
    const uint32_t ran = cpu_context().cycle_stamp - start;
    EXPECT_GE(ran, 3u * 29780u - 4u);
    EXPECT_LE(ran, 3u * 29781u + 4u);
    EXPECT_LT(nes_machine->budget - nes_machine->done + 8 * NES_CYCLE, 16 * NES_CYCLE);

    nes_frame_pal(1);
    const uint32_t pal_start = cpu_context().cycle_stamp;
    nes_frame_pal(1);
    const uint32_t pal = cpu_context().cycle_stamp - pal_start;
    EXPECT_GE(pal, 35464u - 4u);
    EXPECT_LE(pal, 35464u + 4u);
}

TEST_F(NesBus, SettleKeepsFractionAndOverrun) {
    struct Case {
        uint32_t budget, done, budget_after, done_after;
    };
    const Case cases[] = {
        {0x10000123, 0x10000000, 0x123, 0}, {0x10000000, 0x10028000, 0, 0x28000}, {5, 5, 0, 0}};
    for (const Case& c : cases) {
        nes_machine->budget = c.budget;
        nes_machine->done = c.done;
        nes_settle_budget();
        EXPECT_EQ(nes_machine->budget, c.budget_after);
        EXPECT_EQ(nes_machine->done, c.done_after);
    }
}

TEST_F(NesBus, JammedCpuOwesNoGrowingTime) {
    nes_close();
    load({0x02, 0x4C, 0x01, 0x80}); // a jam opcode at the reset address, then a loop
    for (int i = 0; i < 600; ++i)
        nes_frame_ntsc(1);
    const int32_t owed = static_cast<int32_t>(nes_machine->budget - nes_machine->done);
    EXPECT_LT(owed, static_cast<int32_t>(nes_machine->cycles_per_line));
    EXPECT_TRUE(cpu_context().jammed);
    // A bank switch (which sets the context) lets it run again.
    NesCpuContext c = cpu_context();
    c.pc = 0x8001;
    nes_cpu_set_context(&c);
    nes_frame_ntsc(1);
    EXPECT_FALSE(cpu_context().jammed);
}

std::vector<uint32_t> scanline_calls;
void record_scanline(uint32_t line) {
    scanline_calls.push_back(line);
}

TEST_F(NesBus, ScanlineHookPerLine) {
    struct Case {
        bool pal;
        bool midline;
        size_t calls;
        size_t line0_calls;
    };
    const Case cases[] = {{false, false, 262, 1},
                          {false, true, 263, 2},
                          {true, false, 312, 1},
                          {true, true, 312, 1}}; // PAL has no mid-line mode
    for (const Case& c : cases) {
        nes_mapper->scanline = record_scanline;
        nes_machine->midline_mode = c.midline;
        scanline_calls.clear();
        const uint32_t start = cpu_context().cycle_stamp;
        if (c.pal)
            nes_frame_pal(1);
        else
            nes_frame_ntsc(1);
        EXPECT_EQ(scanline_calls.size(), c.calls);
        size_t zeros = 0;
        for (uint32_t l : scanline_calls)
            zeros += l == 0;
        EXPECT_EQ(zeros, c.line0_calls);
        EXPECT_EQ(scanline_calls.back(), c.pal ? 311u : 261u);
        // A mid-line frame gives the CPU one line more.
        if (!c.pal && c.midline) {
            const uint32_t ran = cpu_context().cycle_stamp - start;
            EXPECT_GT(ran, 29780u + 100u);
        }
    }
}

TEST_F(NesBus, VerticalBlankAndNmi) {
    // The status at frame end: vertical blank and sprite-0 hit cleared, overflow kept.
    nes_ppu.reg[2] = 0xE0;
    nes_frame_ntsc(1);
    EXPECT_EQ(nes_ppu.reg[2], 0x20);
    // With NMI enabled the CPU enters its handler once a frame (the RTI at $8100).
    nes_bus_write(0x2000, 0x80);
    const NesCpuContext before = cpu_context();
    nes_frame_ntsc(1);
    const NesCpuContext after = cpu_context();
    EXPECT_EQ(after.s, before.s);                        // entered and returned
    EXPECT_EQ(nes_machine->ram[0x100 + before.s], 0x80); // pushed PC high byte
    EXPECT_EQ(nes_machine->ram[0x100 + static_cast<uint8_t>(before.s - 2)] & 0x04, 0x04);
}

// What the vertical-blank hook does in NmiDecidedAtTheFlagTakenAfterTheDelay.
struct FlagHookCase {
    const char* name;
    uint8_t enable;     // $2000 before the frame
    bool write_at_flag; // the hook itself writes $2000 = 0 as the flag sets
    bool run_store;     // the CPU runs STA $2000 (A = store_value) right after the flag
    uint8_t store_value;
    int nmis;
};
const FlagHookCase* flag_hook_case = nullptr;

void flag_hook() {
    const FlagHookCase& c = *flag_hook_case;
    if (c.write_at_flag) nes_bus_write(0x2000, 0);
    if (c.run_store) {
        NesCpuContext ctx = cpu_context();
        ctx.pc = 0x8010;
        ctx.a = c.store_value;
        nes_cpu_set_context(&ctx);
        // No overrun: the store is the first instruction after the flag.
        nes_machine->done = nes_machine->budget;
    }
}

TEST_F(NesBus, NmiDecidedAtTheFlagTakenAfterTheDelay) {
    // $8000: SEI / LDA #enable / STA $2000 / JMP $8006; $8010: STA $2000 / JMP $8013;
    // NMI at $8040: INC $20 / RTI.
    const FlagHookCase cases[] = {
        {"enabled", 0x80, false, false, 0, 1},
        {"disabled as the flag sets", 0x80, true, false, 0, 0},
        {"disabled just after the flag", 0x80, false, true, 0x00, 1},
        {"enabled just after the flag", 0x00, false, true, 0x80, 1},
        {"off", 0x00, false, false, 0, 0},
    };
    for (const FlagHookCase& c : cases) {
        Bytes code = {0x78, 0xA9, c.enable, 0x8D, 0x00, 0x20, 0x4C, 0x06, 0x80};
        code.resize(0x10, 0xEA);
        code.insert(code.end(), {0x8D, 0x00, 0x20, 0x4C, 0x13, 0x80});
        code.resize(0x40, 0xEA);
        code.insert(code.end(), {0xE6, 0x20, 0x40});
        nes_close();
        ASSERT_NO_FATAL_FAILURE(load(code, 0x8040));
        nes_frame_ntsc(1); // the program sets $2000
        const uint8_t before = nes_machine->ram[0x20];
        const uint8_t stack = cpu_context().s;
        flag_hook_case = &c;
        nes_mapper->vblank_start = flag_hook;
        nes_frame_ntsc(1);
        EXPECT_EQ(nes_machine->ram[0x20] - before, c.nmis) << c.name;
        EXPECT_EQ(cpu_context().s, stack) << c.name; // any handler has returned
    }
}

TEST_F(NesBus, PollingLoopSeesMostBlanksDespiteALongNmiHandler) {
    // The main loop waits for the blank on $2002 with the NMI on, and counts the blanks it sees
    // in $10; the handler counts NMIs in $11 and runs about 23, 34 or 45 lines, past the blank's
    // end. On the console such a loop sees the flag on more than half of the frames.
    for (uint8_t outer : {2, 3, 4}) {
        Bytes code = {0x78, 0xA2, 0xFF, 0x9A, 0xA9, 0x80, 0x8D, 0x00, 0x20, // SEI, S = $FF, NMI on
                      0x2C, 0x02, 0x20, 0x10, 0xFB,  // $8009: BIT $2002 / BPL
                      0xE6, 0x10, 0x4C, 0x09, 0x80}; // INC $10 / JMP $8009
        code.resize(0x40, 0xEA);
        // $8040: INC $11, then Y = outer rounds of 256 x (DEX / BNE), RTI.
        code.insert(code.end(), {0xE6, 0x11, 0xA0, outer, 0xA2, 0x00, 0xCA, 0xD0, 0xFD, 0x88, 0xD0,
                                 0xF8, 0x40});
        nes_close();
        ASSERT_NO_FATAL_FAILURE(load(code, 0x8040));
        for (int f = 0; f < 10; ++f)
            nes_run_frame();
        const uint8_t seen = nes_machine->ram[0x10];
        const uint8_t nmis = nes_machine->ram[0x11];
        for (int f = 0; f < 200; ++f)
            nes_run_frame();
        EXPECT_EQ(static_cast<uint8_t>(nes_machine->ram[0x11] - nmis), 200) << int(outer);
        EXPECT_GT(static_cast<uint8_t>(nes_machine->ram[0x10] - seen), 100) << int(outer);
    }
}

} // namespace
