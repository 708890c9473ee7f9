// The SN76489: register writes, channel levels and the stereo mask, and a tone's frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// After a state load the derived fields come back as the running chip had them: a noise channel
// never set up keeps its power-on period and no feedback, one set up gets them from its
// register; a new power-on forgets the last game's noise.
TEST_F(SmsPsgTest, RecomputeKeepsTheNoiseAsItRan) {
    const int32_t step = sms_psg.step;
    EXPECT_EQ(sms_psg.noise_feedback, 0);
    sms_psg_recompute();
    EXPECT_EQ(sms_psg.noise_feedback, 0);
    EXPECT_EQ(sms_psg.period[3], step);
    sms_psg_write(0, 0xE5);
    sms_psg.period[3] = 1;
    sms_psg.noise_feedback = 0x7;
    sms_psg_recompute();
    EXPECT_EQ(sms_psg.noise_feedback, 0x12000);
    EXPECT_EQ(sms_psg.period[3], step * 64);
    sms_psg_init(0, SMS_PSG_CLOCK, 255, SMS_SAMPLE_RATE);
    EXPECT_EQ(sms_psg.noise_feedback, 0);
}

TEST_F(SmsPsgTest, ChannelLevelsAreCentredAndMasked) {
    // Channels held high (or low) for whole samples: the longest period, the output fixed. Each
    // swings by half its amplitude around 0, so all four at full volume stay clear of the limit.
    struct Row {
        const char* what;
        int output;      // of every channel
        int32_t volume3; // of the noise channel
        uint32_t mask;
        int16_t left, right;
    } rows[] = {
        {"three tones high", 1, 0, 0xFF, 16383, 16383},
        {"four channels high", 1, 10922, 0xFF, 21844, 21844},
        {"four channels low", 0, 10922, 0xFF, -21844, -21844},
        {"all on the left", 1, 10922, 0xF0, 21844, 0},
        {"all on the right", 1, 10922, 0x0F, 0, 21844},
    };
    for (const Row& r : rows) {
        for (int i = 0; i < 4; i++) {
            sms_psg.output[i] = r.output;
            sms_psg.period[i] = sms_psg.count[i] = 0x7FFFFFF;
            sms_psg.volume[i] = i == 3 ? r.volume3 : 10922;
        }
        render(r.mask);
        EXPECT_EQ(left_[10], r.left) << r.what;
        EXPECT_EQ(right_[10], r.right) << r.what;
    }
}

TEST_F(SmsPsgTest, SilenceIsZeroAndLoudTonesSwingAroundIt) {
    render(0xFF);
    for (int i = 0; i < 735; i++)
        ASSERT_EQ(left_[i] | right_[i], 0) << i;
    // Three tones and white noise at full volume for a second: no sample reaches the limit.
    for (uint8_t b : {0x8E, 0x0F, 0x90, 0xA3, 0x07, 0xB0, 0xC9, 0x04, 0xD0, 0xE4, 0xF0})
        sms_psg_write(0, b);
    int peak = 0;
    for (int f = 0; f < 60; f++) {
        render(0xFF);
        for (int16_t v : left_)
            peak = std::max(peak, std::abs(int(v)));
    }
    EXPECT_GT(peak, 10000);
    EXPECT_LT(peak, 32767);
    // A lone square wave averages to about 0 over whole periods.
    sms_psg_init(0, SMS_PSG_CLOCK, 255, SMS_SAMPLE_RATE);
    for (uint8_t b : {0x80, 0x10, 0x90})
        sms_psg_write(0, b);
    int64_t sum = 0, low = 0, high = 0;
    for (int f = 0; f < 60; f++) {
        render(0xFF);
        for (int16_t v : left_) {
            sum += v;
            low = std::min<int64_t>(low, v);
            high = std::max<int64_t>(high, v);
        }
    }
    EXPECT_NEAR(double(sum) / (60 * 735), 0.0, 50.0);
    EXPECT_EQ(low, -5461);
    EXPECT_EQ(high, 5461);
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
