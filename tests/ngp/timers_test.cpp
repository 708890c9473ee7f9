// Timers, interrupt acceptance, vertical blank and micro-DMA, driven through the tick.
#include <gtest/gtest.h>

#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

class NgpTimers : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
        io = ngp_mem->ram;
        io[0x20] = 0; // every timer stopped
        io[0x8000] = 0;
        ngp_skip_frame = 1;
    }
    void TearDown() override { ngp_close(); }
    // Interrupt n is entered: its vector leads to a marker address.
    void mark(int n) { ngp_write32(0x6FB8 + 4 * n, 0x00004000u + uint32_t(n)); }
    bool entered(int n) const { return (tlcs_cpu.pc & 0xFFFFFF) == 0x4000u + uint32_t(n); }
    std::vector<uint8_t> image;
    uint8_t* io = nullptr;
};

TEST_F(NgpTimers, PrescaledTimerDropsTheRemainder) {
    mark(7);
    tlcs_set_iff(0);
    io[0x24] = 0x01; // timer 0 from the 240-cycle source
    io[0x22] = 3;
    io[0x73] = 0x04;
    io[0x20] = 0x01;
    for (int i = 0; i < 2; ++i)
        ngp_tick(250);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2);
    EXPECT_FALSE(entered(7));
    ngp_tick(230);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2); // the 10 extra cycles of each count were lost
    ngp_tick(10);
    EXPECT_TRUE(entered(7));
    EXPECT_EQ(ngp_mem->timer_counter[0], 0);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 1);
}

TEST_F(NgpTimers, HblankTimerCountsTheDrawnLines) {
    io[0x24] = 0x00; // timer 0 counts HBlank flags
    io[0x22] = 0;
    io[0x20] = 0x01;
    io[0x8000] = 0x40; // the line latch raises the flag
    ngp_run_frame();
    EXPECT_EQ(ngp_mem->timer_counter[0], 152);
}

TEST_F(NgpTimers, CompareZeroNeverMatchesAndWraps) {
    io[0x24] = 0x01;
    io[0x22] = 0;
    io[0x20] = 0x01;
    for (int i = 0; i < 258; ++i)
        ngp_tick(240);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2);
}

TEST_F(NgpTimers, LowPriorityLosesTheInterruptButRunsTheDma) {
    mark(9);
    tlcs_set_iff(6); // level 6
    io[0x28] = 0x01; // timer 2 from the 56-cycle source
    io[0x26] = 1;
    io[0x74] = 0x03;
    io[0x7E] = 0x12; // channel 2 waits for timer 2
    ngp_mem->dma_count[2] = 5;
    ngp_mem->dma_mode[2] = 0x00;
    io[0x20] = 0x04;
    ngp_tick(56);
    EXPECT_FALSE(entered(9));
    EXPECT_EQ(ngp_mem->dma_count[2], 4);
}

TEST_F(NgpTimers, CascadedTimerAndSoundCpuIrq) {
    mark(10);
    tlcs_set_iff(0);
    io[0x28] = 0x01;
    io[0x26] = 2; // timer 2 overflows every second count
    io[0x27] = 2; // timer 3 counts timer 2's overflows
    io[0x74] = 0x50;
    io[0x20] = 0x0C;
    for (int i = 0; i < 3; ++i)
        ngp_tick(56);
    EXPECT_EQ(ngp_mem->timer_counter[3], 1);
    ngp_tick(56);
    EXPECT_TRUE(entered(10));
}

TEST_F(NgpTimers, StoppedPrescalerDoesNotOverflow) {
    mark(7);
    tlcs_set_iff(0);
    // 2^32 + 2 cycles in all: a wrapping accumulator would end at 2, below every period.
    for (int i = 0; i < 2; ++i)
        ngp_tick(0x7FFFFFFF);
    ngp_tick(4);
    io[0x24] = 0x03; // the 3840-cycle source
    io[0x22] = 1;
    io[0x73] = 0x04;
    io[0x20] = 0x01;
    ngp_tick(1);
    EXPECT_TRUE(entered(7)); // the long wait counted: the timer matched at once
}

// Every tick adds its cycles (held at the limit first) to each of the four accumulators, which
// stay at the limit once there, whether or not their timers run.
TEST_F(NgpTimers, AccumulatorsGrowTogetherUpToTheirLimit) {
    constexpr uint32_t LIMIT = 0x10000000;
    const uint32_t starts[4] = {0, 5, LIMIT - 3, LIMIT};
    struct Row {
        int cycles;
        uint32_t want[4];
    } rows[] = {
        {0, {0, 5, LIMIT - 3, LIMIT}},
        {2, {2, 7, LIMIT - 1, LIMIT}},
        {3, {3, 8, LIMIT, LIMIT}},
        {int(LIMIT) - 5, {LIMIT - 5, LIMIT, LIMIT, LIMIT}},
        {0x7FFFFFFF, {LIMIT, LIMIT, LIMIT, LIMIT}},
        {-1, {LIMIT, LIMIT, LIMIT, LIMIT}}, // a count that wraps is held like a huge one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cycles);
        for (int t = 0; t < 4; ++t)
            ngp_mem->prescaler[t] = starts[t];
        ngp_mem->line_cycles = 0;
        ngp_tick(r.cycles);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(ngp_mem->prescaler[t], r.want[t]) << "accumulator " << t;
    }
}

TEST_F(NgpTimers, MaskedRequestWaitsForTheLevel) {
    struct Row {
        const char* name;
        int n;
        int iff_at_request;
        int iff_after;
    } rows[] = {
        {"vertical blank", 5, 5, 4},
        {"timer 0 at priority 3", 7, 4, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(ngp_load(&image, 1));
        io = ngp_mem->ram;
        io[0x20] = 0;
        ngp_skip_frame = 1;
        mark(r.n);
        io[0x8000] = 0x80;
        io[0x73] = 0x03;
        io[0x24] = 0x01; // timer 0 from the 240-cycle source, matching every count
        io[0x22] = 1;
        tlcs_set_iff(r.iff_at_request);
        if (r.n == 5) {
            io[0x8009] = 151;
            ngp_tick(515);
        } else {
            io[0x20] = 0x01;
            ngp_tick(240);
            io[0x20] = 0;
        }
        EXPECT_FALSE(entered(r.n));
        ngp_tick(8);
        EXPECT_FALSE(entered(r.n)); // still masked
        tlcs_set_iff(r.iff_after);
        ngp_tick(8);
        EXPECT_TRUE(entered(r.n));
        uint32_t sp = tlcs_cpu.reg[TLCS_REG_XSP];
        tlcs_set_iff(0);
        ngp_tick(8);
        EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], sp); // taken once
    }
}

TEST_F(NgpTimers, VerticalBlankAndItsDma) {
    mark(5);
    mark(14);
    io[0x8000] = 0x80;
    io[0x7C] = 0x0B;
    ngp_mem->dma_count[0] = 1;
    ngp_mem->dma_mode[0] = 0x00; // bytes, destination increments
    ngp_mem->dma_source[0] = 0x5000;
    ngp_mem->dma_dest[0] = 0x5100;
    io[0x5000] = 0x99;
    // Level 5: not taken, no DMA.
    tlcs_set_iff(5);
    io[0x8009] = 151;
    ngp_tick(515);
    EXPECT_EQ(io[0x8009], 152);
    EXPECT_EQ(io[0x8010], 0x40);
    EXPECT_FALSE(entered(5));
    EXPECT_EQ(ngp_mem->dma_count[0], 1);
    // Level 4: taken, one element copied, the channel finishes (interrupt 14) and stops.
    tlcs_set_iff(4);
    io[0x8009] = 151;
    ngp_tick(515);
    EXPECT_EQ(io[0x5100], 0x99);
    EXPECT_EQ(ngp_mem->dma_count[0], 0);
    EXPECT_EQ(io[0x7C], 0);
    EXPECT_TRUE(entered(14));
    // Line 199 wraps to 0 and ends the blank.
    io[0x8009] = 198;
    ngp_tick(515);
    EXPECT_EQ(io[0x8009], 0);
    EXPECT_EQ(io[0x8010], 0);
}

TEST_F(NgpTimers, InterruptEntryRaisesTheMask) {
    tlcs_set_iff(7);
    ngp_interrupt(3);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 7);
    tlcs_set_iff(3);
    uint32_t sp = tlcs_cpu.reg[TLCS_REG_XSP];
    ngp_interrupt(3);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 4);
    EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], sp - 6);
    EXPECT_EQ(ngp_read16(sp - 6) & 0x7000, 0x3000);
}

TEST_F(NgpTimers, DmaModesAndControlRegisters) {
    struct Row {
        uint8_t mode;
        uint32_t src_after, dst_after;
        uint32_t copied_at;
    } rows[] = {
        {0x00, 0x5000, 0x5101, 0x5100}, {0x05, 0x5000, 0x50FE, 0x5100},
        {0x0A, 0x5004, 0x5100, 0x5100}, {0x0C, 0x4FFF, 0x5100, 0x5100},
        {0x10, 0x5000, 0x5100, 0x5100}, {0x14, 0x5001, 0x5100, 0},
    };
    for (const Row& r : rows) {
        io[0x5100] = io[0x5101] = 0;
        io[0x5000] = 0x77;
        ngp_dma_write_long_reg(0x04, 0x5000);
        ngp_dma_write_long_reg(0x14, 0x5100);
        ngp_dma_write_word_reg(0x24, 3);
        ngp_dma_write_byte_reg(0x26, r.mode);
        ngp_dma_transfer(1);
        EXPECT_EQ(ngp_dma_read_long_reg(0x04), r.src_after) << int(r.mode);
        EXPECT_EQ(ngp_dma_read_long_reg(0x14), r.dst_after) << int(r.mode);
        EXPECT_EQ(ngp_dma_read_word_reg(0x24), 2);
        if (r.copied_at)
            EXPECT_EQ(io[r.copied_at], 0x77) << int(r.mode);
        else
            EXPECT_EQ(io[0x5100], 0);
    }
    ngp_dma_write_word_reg(0x24, 3);
    ngp_dma_write_byte_reg(0x26, 0x18); // addressing 6: nothing, the count stays
    ngp_dma_transfer(1);
    EXPECT_EQ(ngp_dma_read_word_reg(0x24), 3);
    EXPECT_EQ(ngp_dma_read_byte_reg(0x27), 0);
    EXPECT_EQ(ngp_dma_read_long_reg(0x40), 0u);
}

} // namespace
