// The SN76489: register writes, channel levels and the stereo mask, and a tone's frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sms/psg.h"
#include "sms/sms.h"

namespace {

class SmsPsgTest : public ::testing::Test {
  protected:
    void SetUp() override { sms_psg_init(0, SMS_PSG_CLOCK, 255, SMS_SAMPLE_RATE); }
    std::vector<int16_t> left_ = std::vector<int16_t>(735), right_ = std::vector<int16_t>(735);
    void render(uint32_t mask) { sms_psg_update(0, left_.data(), right_.data(), 735, mask); }
};

TEST_F(SmsPsgTest, RegisterWrites) {
    const int32_t step = sms_psg.step;
    ASSERT_EQ(step, 12918);
    struct Row {
        std::vector<uint8_t> bytes;
        int channel;
        int32_t period;
    };
    const Row rows[] = {
        {{0x80, 0x05}, 0, step * 0x050},
        {{0x8F, 0x3F}, 0, step * 0x3FF},
        {{0x80, 0x00}, 0, step}, // 0 behaves like 1
        {{0xE4}, 3, step * 32},  // white noise, fastest rate
    };
    for (const Row& r : rows) {
        for (uint8_t b : r.bytes)
            sms_psg_write(0, b);
        EXPECT_EQ(sms_psg.period[r.channel], r.period);
    }
    EXPECT_EQ(sms_psg.noise_feedback, 0x12000);
    EXPECT_EQ(sms_psg.noise_shift, 0x0F35);
    // Noise following tone 2, and later tone-2 writes update it.
    sms_psg_write(0, 0xE3);
    sms_psg_write(0, 0xC0);
    sms_psg_write(0, 0x10);
    EXPECT_EQ(sms_psg.period[3], 2 * step * 0x100);
    EXPECT_EQ(sms_psg.noise_feedback, 0x8000);
    // A data byte after an attenuation latch changes nothing.
    sms_psg_write(0, 0xF0);
    sms_psg_write(0, 0x3F);
    EXPECT_EQ(sms_psg.period[3], 2 * step * 0x100);
    EXPECT_EQ(sms_psg.volume[3], 10922);
    sms_psg_write(0, 0x9F);
    EXPECT_EQ(sms_psg.volume[0], 0);
}

TEST_F(SmsPsgTest, ChannelSumsAreLimitedAndMasked) {
    // Channels held high for whole samples (the longest period, output high).
    for (int i = 0; i < 4; i++) {
        sms_psg.output[i] = 1;
        sms_psg.period[i] = sms_psg.count[i] = 0x7FFFFFF;
        sms_psg.volume[i] = 10922;
    }
    sms_psg.volume[3] = 0;
    render(0xFF);
    EXPECT_EQ(left_[10], 32766);
    EXPECT_EQ(right_[10], 32766);
    sms_psg.volume[3] = 10922;
    render(0xFF);
    EXPECT_EQ(left_[10], 0x7FFF);
    render(0xF0);
    EXPECT_EQ(right_[10], 0);
    EXPECT_EQ(left_[10], 0x7FFF);
    render(0x0F);
    EXPECT_EQ(left_[10], 0);
}

TEST_F(SmsPsgTest, Period254ToneMeasuresItsFrequency) {
    sms_psg_write(0, 0x80 | (254 & 0x0F));
    sms_psg_write(0, 254 >> 4);
    sms_psg_write(0, 0x90);
    std::vector<int16_t> all;
    for (int f = 0; f < 60; f++) {
        render(0xFF);
        all.insert(all.end(), left_.begin(), left_.end());
    }
    int rising = 0;
    for (size_t i = 1; i < all.size(); i++)
        if (all[i - 1] < 5000 && all[i] >= 5000) rising++;
    const double expected = 3579545.0 / 32 / 254; // 440.4 Hz
    EXPECT_NEAR(rising / (all.size() / 44100.0), expected, expected * 0.01);
}

} // namespace
