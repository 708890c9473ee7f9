// The Game Boy bus: memory-map aliases, the Color banks and palettes, DMA start and stop rules,
// the joypad groups and the register rules that look at the model.
#include <gtest/gtest.h>

#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

class GbBus : public ::testing::Test {
  protected:
    void boot(uint8_t color_flag = 0) {
        image = gb_make_image(4, 0x01, 0x01, 0x03, color_flag);
        ASSERT_TRUE(gb_boot(&image));
    }
    void TearDown() override { gb_close(); }
    std::vector<uint8_t> image;
};

TEST_F(GbBus, EchoAndSwitchableWorkRam) {
    boot(0x80);
    gb_mem_write(0xE123, 0x5A);
    EXPECT_EQ(gb_wram[0x123], 0x5A);
    gb_mem_write(0xFF70, 3);
    gb_wram[3 * 0x1000 + 0x123] = 0x77;
    EXPECT_EQ(gb_mem_read(0xF123), 0x77);
    EXPECT_EQ(gb_mem_read_fast(0xD123), 0x77);
    gb_mem_write(0xFF70, 0);
    EXPECT_EQ(gb_mem_read(0xFF70), 1);
    EXPECT_EQ(gb_wram_bank_ptr, gb_wram + 0x1000);
}

TEST_F(GbBus, UnusableAreaRepeatsEveryEightBytesWithinThirtyTwo) {
    boot();
    gb_mem_write(0xFEA5, 0x99);
    for (uint32_t a : {0xFEADu, 0xFEB5u, 0xFEBDu})
        EXPECT_EQ(gb_mem_read(a), 0x99) << std::hex << a;
    EXPECT_NE(gb_mem_read(0xFEC5), 0x99);
}

TEST_F(GbBus, PaletteAutoIncrementWraps) {
    boot(0x80);
    gb_mem_write(0xFF68, 0x80);
    for (int i = 0; i < 64; i++)
        gb_mem_write(0xFF69, uint8_t(i + 1));
    EXPECT_EQ(gb_mem_read(0xFF68), 0x80);
    for (int i = 0; i < 64; i++)
        ASSERT_EQ(gb_cgb_palettes[i], i + 1);
    gb_mem_write(0xFF6A, 0x05); // no increment: the same byte twice
    gb_mem_write(0xFF6B, 0x11);
    gb_mem_write(0xFF6B, 0x22);
    EXPECT_EQ(gb_cgb_palettes[64 + 5], 0x22);
    EXPECT_EQ(gb_mem_read(0xFF6B), 0x22);
    EXPECT_EQ(gb_mem_read(0xFF6A), 0x05);
}

TEST_F(GbBus, VramDmaStartStopAndSourceRules) {
    boot(0x80);
    // A source in video RAM starts nothing and leaves HDMA5 at 0.
    gb_mem_write(0xFF51, 0x80);
    gb_mem_write(0xFF52, 0x00);
    gb_mem_write(0xFF55, 0x83);
    EXPECT_EQ(gb_hdma_active, 0);
    EXPECT_EQ(gb_cgb.hdma5, 0);
    // H-blank DMA from work RAM: starts, reads blocks left - 1, stopped by bit 7 again.
    gb_mem_write(0xFF51, 0xC0);
    gb_mem_write(0xFF55, 0x83);
    EXPECT_EQ(gb_hdma_active, 1);
    EXPECT_EQ(gb_mem_read(0xFF55), 0x03);
    gb_mem_write(0xFF55, 0x80);
    EXPECT_EQ(gb_hdma_active, 0);
    EXPECT_EQ(gb_mem_read(0xFF55), 0xFF);
    // General-purpose DMA of 128 blocks: copied at once, stall 128 x 32 + 912.
    for (int i = 0; i < 2048; i++)
        gb_wram[i] = uint8_t(i * 7);
    gb_mem_write(0xFF51, 0xC0);
    gb_mem_write(0xFF52, 0x00);
    gb_mem_write(0xFF53, 0x00);
    gb_mem_write(0xFF54, 0x00);
    gb_mem_write(0xFF55, 0x7F);
    EXPECT_EQ(gb_dma_stall, 5008);
    for (int i = 0; i < 2048; i++)
        ASSERT_EQ(gb_vram[i], uint8_t(i * 7));
    EXPECT_EQ(gb_hdma_source, 0xC800);
    // A destination that runs past the bank's end wraps inside it.
    gb_mem_write(0xFF51, 0xC0);
    gb_mem_write(0xFF52, 0x00);
    gb_mem_write(0xFF53, 0x1F);
    gb_mem_write(0xFF54, 0xF0);
    gb_mem_write(0xFF55, 0x01);
    EXPECT_EQ(gb_vram[0x1FF0], gb_wram[0]);
    EXPECT_EQ(gb_vram[0x0000], gb_wram[16]);
}

TEST_F(GbBus, HblankBlockMovesSixteenBytesWithFixedBases) {
    boot(0x80);
    for (int i = 0; i < 16; i++)
        gb_wram[0x1FF0 + i] = uint8_t(0xA0 + i); // bank 1 at 0xDFF0
    gb_wram[0x1000] = 0x3C;
    gb_mem_write(0xFF51, 0xDF);
    gb_mem_write(0xFF52, 0xF0);
    gb_mem_write(0xFF53, 0x00);
    gb_mem_write(0xFF54, 0x40);
    gb_mem_write(0xFF55, 0x81); // two blocks
    gb_hdma_block();
    EXPECT_EQ(gb_vram[0x40], 0xA0);
    EXPECT_EQ(gb_vram[0x4F], 0xAF);
    EXPECT_EQ(gb_hdma_source, 0xE000);
    gb_hdma_block(); // the source crossed into 0xE000: the base stays the bank's, wrapped
    EXPECT_EQ(gb_hdma_active, 0);
    EXPECT_EQ(gb_vram[0x50], 0x3C);
}

TEST_F(GbBus, OamDmaSources) {
    boot();
    for (int i = 0; i < 160; i++)
        gb_wram[0x100 + i] = uint8_t(i ^ 0x5A);
    gb_mem_write(0xFF46, 0xC1);
    for (int i = 0; i < 160; i++)
        ASSERT_EQ(gb_oam[i], uint8_t(i ^ 0x5A));
    gb_mem_write(0xFF46, 0xF2); // nothing is copied
    EXPECT_EQ(gb_oam[0], 0x5A);
    gb_mem_write(0xFF46, 0x40); // ROM bank pointer: bank 1 names itself at offset 1
    EXPECT_EQ(gb_oam[1], 1);
    EXPECT_EQ(gb_mem_read(0xFF46), 0);
}

TEST_F(GbBus, StatWriteRequestsOnMonochromeOnly) {
    for (uint8_t flag : {uint8_t(0x00), uint8_t(0x80)}) {
        boot(flag);
        gb_io.stat = 0x01; // V-blank
        gb_io.if_ = 0;
        gb_mem_write(0xFF41, 0x40);
        EXPECT_EQ(gb_io.if_ & GB_IRQ_STAT, flag ? 0 : GB_IRQ_STAT) << int(flag);
        EXPECT_EQ(gb_io.stat, 0x41);
        gb_close();
    }
}

TEST_F(GbBus, DivWriteKeepsTheSubCount) {
    boot();
    gb_io.div = 0x33;
    gb_div_count = 0x80;
    gb_mem_write(0xFF04, 0x12);
    EXPECT_EQ(gb_io.div, 0);
    EXPECT_EQ(gb_div_count, 0x80);
}

TEST_F(GbBus, JoypadGroups) {
    boot();
    gb_joypad = 0x01 | 0x80 | 0x20; // A, Right, Up
    struct Row {
        uint8_t select, read;
    } rows[] = {{0x00, 0xC0 | 0x0A}, {0x10, 0xD0 | 0x0E}, {0x20, 0xE0 | 0x0A}, {0x30, 0xFF}};
    for (const Row& r : rows) {
        gb_mem_write(0xFF00, r.select);
        EXPECT_EQ(gb_mem_read(0xFF00), r.read) << int(r.select);
    }
}

TEST_F(GbBus, PressingASelectedButtonWakesAStop) {
    image = gb_make_image(2, 0, 0, 0);
    image[0x100] = 0x10; // STOP, waiting for a button
    image[0x101] = 0x00;
    ASSERT_TRUE(gb_boot(&image));
    gb_io.ie = GB_IRQ_JOYPAD;
    gb_mem_write(0xFF00, 0x20); // directions selected
    gb_cpu_execute(100);
    EXPECT_EQ(gb_cpu_halted, 1);
    gb_set_joypad(0x01); // A: not on a selected line
    EXPECT_EQ(gb_io.if_ & GB_IRQ_JOYPAD, 0);
    gb_set_joypad(0x01 | 0x40); // Left
    EXPECT_EQ(gb_io.if_ & GB_IRQ_JOYPAD, GB_IRQ_JOYPAD);
    gb_cpu_execute(4); // IME 0: goes on after the STOP (its second byte runs as a NOP)
    EXPECT_EQ(gb_cpu_halted, 0);
    EXPECT_EQ(gb_cpu.pc, 0x0102);
}

TEST_F(GbBus, SpeedSwitchAndKey1) {
    boot(0x80);
    EXPECT_EQ(gb_mem_read(0xFF4D), 0x7E);
    gb_mem_write(0xFF4D, 0x01);
    EXPECT_EQ(gb_mem_read(0xFF4D), 0x01);
    gb_wram[0] = 0;
    gb_cpu.pc = 0xC000;
    gb_wram[0] = 0x10; // STOP
    gb_cpu_execute(4);
    EXPECT_EQ(gb_mem_read(0xFF4D), 0x80);
}

// An interrupt enabled by a register write in the middle of a long call is taken right after
// that instruction, as it is when the call ends there.
TEST_F(GbBus, InterruptEnabledByAWriteIsTakenAfterIt) {
    for (int32_t clocks : {2000, 8 + 12}) {
        boot();
        // 0xC000: LD A,0x04; LDH (0xFF),A; NOP; NOP; JR -2.
        const uint8_t code[] = {0x3E, 0x04, 0xE0, 0xFF, 0x00, 0x00, 0x18, 0xFE};
        for (size_t i = 0; i < sizeof code; i++)
            gb_wram[i] = code[i];
        gb_cpu.pc = 0xC000;
        gb_cpu.sp = 0xD000;
        gb_cpu_ime = 1;
        gb_io.ie = 0;
        gb_io.if_ = GB_IRQ_TIMER;
        gb_cpu_update_irq_line();
        gb_cpu_execute(clocks);
        if (clocks < 100) gb_cpu_execute(100);
        EXPECT_EQ(gb_wram[0x0FFE], 0x04) << "return address: the NOP after the write";
        EXPECT_EQ(gb_wram[0x0FFF], 0xC0);
        EXPECT_EQ(gb_io.if_ & GB_IRQ_TIMER, 0) << clocks;
        gb_close();
    }
}

// Reads of registers that the clocks do not move (LY, STAT, P1, IF, IE, OAM) leave the counters
// to the next update; reads of DIV bring them up to date each time. Loops of either kind, and one
// that reads high RAM, end with the same counters.
TEST_F(GbBus, CountersAfterReadsWithAndWithoutTheUpdate) {
    const uint16_t reads[] = {0xFF04, 0xFF44, 0xFF41, 0xFF00, 0xFF0F, 0xFFFF, 0xFE10, 0xFF80};
    std::vector<std::vector<int64_t>> results;
    for (uint16_t address : reads) {
        boot();
        // 0xC000: LD A,(nn); INC B; JR -6.
        const uint8_t code[] = {0xFA, uint8_t(address), uint8_t(address >> 8), 0x04, 0x18, 0xFA};
        for (size_t i = 0; i < sizeof code; i++)
            gb_wram[i] = code[i];
        gb_cpu.pc = 0xC000;
        gb_io.tac = 0x06; // period 64
        gb_io.tima = 0x20;
        gb_io.ie = 0;
        gb_cpu_update_irq_line();
        std::vector<int64_t> counters;
        for (int32_t clocks : {7, 100, 456, 3000, 12}) {
            gb_cpu_execute(clocks);
            counters.insert(counters.end(), {gb_io.div, gb_io.tima, gb_div_count, gb_timer_count,
                                             gb_cpu_budget, gb_cpu_clock, gb_cpu.b, gb_cpu.pc});
        }
        results.push_back(counters);
        gb_close();
    }
    for (size_t i = 1; i < results.size(); i++)
        EXPECT_EQ(results[i], results[0]) << std::hex << reads[i];
}

TEST_F(GbBus, SerialStartOnEachModel) {
    struct Row {
        uint8_t color, sc;
        uint32_t delay;
    } rows[] = {{0, 0x81, 512}, {0x80, 0x81, 4096}, {0x80, 0x83, 128}};
    for (const Row& r : rows) {
        boot(r.color);
        gb_mem_write(0xFF02, r.sc);
        EXPECT_EQ(gb_serial_deadline, gb_cpu_clock + r.delay) << int(r.sc);
        gb_close();
    }
    boot();
    gb_mem_write(0xFF02, 0x80); // external clock: never completes
    EXPECT_EQ(gb_serial_deadline, GB_SERIAL_IDLE);
    EXPECT_EQ(gb_mem_read(0xFF02), 0xFC);
}

} // namespace
