// The sound generator: waveform pitch, volumes and balances, DDA, waveform writes, catch-up
// timing and the channel select.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/host/headless.h"
#include "support/pce_machine.h"

namespace {

class PsgTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = pce_card(1);
        ASSERT_TRUE(pce_boot(&image_));
        for (int i = 0; i < 6; ++i) {
            select(i);
            reg(4, 0x00); // all channels off
        }
        pce_psg_end_frame();
        headless_clear_audio();
    }
    void TearDown() override { pce_shutdown(); }
    void reg(int r, uint8_t v) { pce_psg_write(static_cast<uint16_t>(0x0800 + r), v); }
    void select(int c) { reg(0, static_cast<uint8_t>(c)); }
    // One frame's worth of time, then the frame's end.
    void frame() {
        pce_state->regs.cycle_counter += 263 * PCE_CYCLES_PER_LINE;
        pce_psg_end_frame();
    }
    PceBytes image_;
};

TEST_F(PsgTest, WaveformPitchFollowsTheFrequency) {
    select(0);
    reg(1, 0xFF);
    reg(5, 0xFF);
    reg(4, 0x00);
    for (int i = 0; i < 32; ++i)
        reg(6, i == 0 ? 31 : 0); // one bright sample
    reg(2, 0xFE);
    reg(3, 0x00);
    reg(4, 0x9F);
    for (int f = 0; f < 60; ++f)
        frame();
    const std::vector<int16_t>& audio = headless_audio();
    int bright_runs = 0;
    for (size_t i = 2; i < audio.size(); i += 2)
        if (audio[i] > 0 && audio[i - 2] <= 0) ++bright_runs;
    EXPECT_NEAR(bright_runs, 3580000 / (32 * 254), 3); // about 440 a second
}

TEST_F(PsgTest, VolumeTableWithBalances) {
    struct Case {
        uint8_t control, balance, main;
        int32_t want; // per output sample for DDA value 31
    } cases[] = {
        {0xDF, 0xFF, 0xFF, 10530},             // table[31] = 16384: the sample as it is
        {0xC0, 0xFF, 0xFF, 10530 * 100 >> 14}, // volume 0: table[0] = 100, not silence
        {0xDF, 0x0F, 0xFF, 10530 * 451 >> 14}, // right balance 0: table[31 + 30 - 60]
        {0xC0, 0x0F, 0xFF, 10530 * 100 >> 14}, // an index below 0 uses table[0]
    };
    for (const Case& c : cases) {
        for (int32_t& p : host_mix_pos)
            p = 0;
        host_mix_left[0] = host_mix_right[0] = 0;
        select(1);
        reg(1, c.main);
        reg(5, c.balance);
        reg(4, c.control);
        reg(6, 31); // DDA: sample 0
        pce_psg_finish_channel(1, 1);
        EXPECT_EQ(host_mix_right[0], c.want) << int(c.control) << " " << int(c.balance);
        reg(4, 0x00);
    }
}

TEST_F(PsgTest, WaveformWritesAndDda) {
    select(2);
    reg(4, 0x00);
    reg(6, 5);
    reg(6, 6);
    EXPECT_EQ(pce_state->wave[2][0], 5);
    EXPECT_EQ(pce_state->wave[2][1], 6);
    EXPECT_EQ(pce_state->wave_index[2], 2);
    reg(4, 0x40); // DDA: always sample 0
    reg(6, 0x3F);
    reg(6, 0x07);
    EXPECT_EQ(pce_state->wave[2][0], 0x07);
    EXPECT_EQ(pce_state->wave_index[2], 2);
    EXPECT_EQ(pce_psg_read(0x0806), 0); // the sample at the write index
}

TEST_F(PsgTest, CatchUpRendersWholeSamplesOnly) {
    select(3);
    reg(4, 0x9F);
    pce_psg_finish_channel(3, 0); // stamp = now
    const uint32_t start = pce_state->regs.cycle_counter;
    pce_state->regs.cycle_counter = start + 100;
    reg(5, 0xFF);
    EXPECT_EQ(host_mix_pos[3], 0) << "under 162 cycles: nothing yet";
    pce_state->regs.cycle_counter = start + 2 * 162 + 5;
    reg(5, 0xFF);
    EXPECT_EQ(host_mix_pos[3], 2);
    frame();
    EXPECT_EQ(headless_audio().size(), 2u * PCE_SAMPLES_PER_FRAME);
}

TEST_F(PsgTest, ChannelSelectSixAndSeven) {
    select(0);
    reg(4, 0x12);
    select(6);
    reg(4, 0x34);
    EXPECT_EQ(pce_psg_read(0x0804), 0xFF);
    EXPECT_EQ(pce_psg_read(0x0800), 6);
    select(0);
    EXPECT_EQ(pce_psg_read(0x0804), 0x12);
    select(5);
    reg(7, 0x9F); // noise control of channel 5
    EXPECT_EQ(pce_psg_read(0x0807), 0x9F);
}

TEST_F(PsgTest, NoiseChannelsAlternateSigns) {
    select(4);
    reg(1, 0xFF);
    reg(5, 0xFF);
    reg(7, 0x9F);
    reg(4, 0x9F);
    frame();
    frame();
    bool high = false, low = false;
    for (size_t i = 0; i < headless_audio().size(); i += 2) {
        high |= headless_audio()[i] > 0;
        low |= headless_audio()[i] < 0;
    }
    EXPECT_TRUE(high && low);
}

} // namespace
