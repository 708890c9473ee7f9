// The two sound chips: register writes, periods, volumes, exact integration and the mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

constexpr int32_t UNIT = 15052;

class NgpPsg : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
    }
    void TearDown() override { ngp_close(); }
    const NgpPsgChip& tone() { return *ngp_psg_chip(NGP_TONE_CHIP); }
    const NgpPsgChip& noise() { return *ngp_psg_chip(NGP_NOISE_CHIP); }
    std::vector<uint8_t> image;
};

TEST_F(NgpPsg, InitialStateIsSilent) {
    int16_t l[64], r[64];
    ngp_sound_mix(l, r, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(l[i], 0);
    EXPECT_EQ(tone().regs[1], 15);
    EXPECT_EQ(tone().period[0], UNIT);
}

TEST_F(NgpPsg, RegisterWrites) {
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        int reg;
        int32_t value;
        int32_t period0;
    } rows[] = {
        {"latch then data", {0x85, 0x3F}, 0, 0x3F5, 0x3F5 * UNIT},
        {"value 0 counts as 1", {0x80, 0x00}, 0, 0, UNIT},
        {"data after an attenuation latch is ignored", {0x85, 0x90, 0x3F}, 0, 0x005, 5 * UNIT},
        {"latch keeps the upper bits", {0x80, 0x3F, 0x8A}, 0, 0x3FA, 0x3FA * UNIT},
    };
    for (const Row& r : rows) {
        ngp_sound_init(44100);
        for (uint8_t b : r.bytes)
            ngp_psg_write(NGP_TONE_CHIP, b);
        EXPECT_EQ(tone().regs[r.reg], r.value) << r.what;
        EXPECT_EQ(tone().period[0], r.period0) << r.what;
    }
    // Attenuation to volume.
    const int32_t volumes[16] = {10922, 8675, 6891, 5473, 4348, 3453, 2743, 2179,
                                 1731,  1374, 1092, 867,  689,  547,  434,  0};
    for (int a = 0; a < 16; ++a) {
        ngp_psg_write(NGP_TONE_CHIP, uint8_t(0xB0 | a));
        EXPECT_EQ(tone().volume[1], volumes[a]);
    }
    // Noise periods, feedback, and the link to tone 2.
    struct Noise {
        uint8_t control;
        int32_t period;
        int32_t feedback;
    } noises[] = {
        {0xE0, 32 * UNIT, 0x8000}, {0xE5, 64 * UNIT, 0x14002}, {0xE2, 128 * UNIT, 0x8000}};
    for (const Noise& n : noises) {
        ngp_psg_write(NGP_NOISE_CHIP, n.control);
        EXPECT_EQ(noise().period[3], n.period);
        EXPECT_EQ(noise().feedback, n.feedback);
        EXPECT_EQ(noise().shift, 0x0F35);
    }
    ngp_psg_write(NGP_NOISE_CHIP, 0xE7);
    ngp_psg_write(NGP_NOISE_CHIP, 0xC4);
    ngp_psg_write(NGP_NOISE_CHIP, 0x02);
    EXPECT_EQ(noise().period[3], 2 * 0x24 * UNIT);
}

TEST_F(NgpPsg, FullVolumeAndExactIntegration) {
    // Each channel swings around 0 by half its volume: three slow tones at full volume give
    // 16383 once high, halved in the mix, and -16383 once low.
    for (uint8_t b : {0x8F, 0x3F, 0xAF, 0x3F, 0xCF, 0x3F, 0x90, 0xB0, 0xD0})
        ngp_psg_write(NGP_TONE_CHIP, b);
    ngp_psg_tones_sample();
    EXPECT_EQ(ngp_psg_tones_sample(), 16383);
    int16_t l[4], r[4];
    ngp_sound_mix(l, r, 4);
    EXPECT_EQ(l[3], 8191);
    EXPECT_EQ(r[3], 8191);
    // With the noise at full volume too (periodic, following a slow tone 2: low from its first
    // step on), the tones' first low half-period gives the lowest sample, -21844 halved.
    ngp_sound_init(44100);
    for (uint8_t b : {0xE3, 0xC0, 0x3F, 0xF0})
        ngp_psg_write(NGP_NOISE_CHIP, b);
    for (uint8_t b : {0x8F, 0x3F, 0xAF, 0x3F, 0xCF, 0x3F, 0x90, 0xB0, 0xD0})
        ngp_psg_write(NGP_TONE_CHIP, b);
    int16_t many[300], right[300];
    ngp_sound_mix(many, right, 300);
    EXPECT_EQ(many[299], -10922);
    // The fastest tone (value 1) is high half the time, several toggles within one sample.
    ngp_sound_init(44100);
    for (uint8_t b : {0x81, 0x00, 0x90})
        ngp_psg_write(NGP_TONE_CHIP, b);
    int64_t sum = 0;
    for (int i = 0; i < 10000; ++i) {
        int32_t s = ngp_psg_tones_sample();
        ASSERT_GE(s, -5461);
        ASSERT_LE(s, 5461);
        sum += s;
    }
    EXPECT_NEAR(double(sum) / 10000, 0.0, 60);
    // Noise at full volume is heard from the noise chip only, around 0.
    ngp_psg_write(NGP_NOISE_CHIP, 0xE4);
    ngp_psg_write(NGP_NOISE_CHIP, 0xF0);
    int32_t noise_low = 0, noise_high = 0;
    for (int i = 0; i < 1000; ++i) {
        int32_t s = ngp_psg_noise_sample();
        noise_low = std::min(noise_low, s);
        noise_high = std::max(noise_high, s);
    }
    EXPECT_LT(noise_low, -1000);
    EXPECT_GT(noise_high, 1000);
    ngp_psg_write(NGP_TONE_CHIP, 0xE4);
    ngp_psg_write(NGP_TONE_CHIP, 0xF0);
    ngp_psg_write(NGP_TONE_CHIP, 0x9F);
    for (int i = 0; i < 10; ++i)
        ngp_psg_tones_sample();
    EXPECT_EQ(ngp_psg_tones_sample(), 0); // the tone chip's noise is not heard
}

TEST_F(NgpPsg, MainCpuPortsNeedTheUnlockAndTheDacIsSilent) {
    ngp_mem->ram[0xB8] = 0xAA;
    ngp_mem->ram[0xB9] = 0x55;
    ngp_write8(0xA1, 0x90);
    EXPECT_EQ(tone().regs[1], 15);
    ngp_mem->ram[0xB8] = 0x55;
    ngp_mem->ram[0xB9] = 0xAA;
    ngp_write8(0xA1, 0x90);
    EXPECT_EQ(tone().regs[1], 0);
    // A word write to 0xA0 stores both bytes; only the noise chip hears it.
    ngp_write8(0xA1, 0x9F);
    ngp_write16(0xA0, 0x91F0);
    EXPECT_EQ(noise().regs[7], 0);
    EXPECT_EQ(tone().regs[1], 15);
    EXPECT_EQ(ngp_mem->ram[0xA1], 0x91);
    // The DAC changes no sample.
    ngp_sound_init(44100);
    for (int i = 0; i < 300000; ++i)
        ngp_write8(0xA2, uint8_t(i));
    EXPECT_EQ(ngp_psg_tones_sample() + ngp_psg_noise_sample(), 0);
}

TEST_F(NgpPsg, MixMatchesSampleBySample) {
    // Register writes between blocks of every size, tones from the fastest to the slowest and
    // noise in all its modes: the block mix and the single-sample steps give the same samples
    // and leave both chips in the same state.
    struct Block {
        int chip;
        std::vector<uint8_t> bytes;
        int samples;
    } blocks[] = {
        {NGP_TONE_CHIP, {0x81, 0x00, 0x90, 0xA5, 0x02, 0xB3, 0xCF, 0x3F, 0xD8}, 37},
        {NGP_NOISE_CHIP, {0xE4, 0xF2, 0x81, 0x00, 0x93}, 300},
        {NGP_TONE_CHIP, {0x83, 0x00, 0xE7, 0xC2, 0x00, 0xF0}, 1},
        {NGP_NOISE_CHIP, {0xE7, 0xC1, 0x00, 0xF5}, 513},
        {NGP_TONE_CHIP, {0x9F, 0x8A, 0x3F, 0xB0, 0xDF}, 736},
        {NGP_NOISE_CHIP, {0xE1, 0xF0, 0xDF}, 64},
        {NGP_TONE_CHIP, {0x9F, 0xBF, 0xDF}, 100},
        {NGP_NOISE_CHIP, {0xFF}, 300}, // nothing heard
        {NGP_NOISE_CHIP, {0xE7, 0xC3, 0x01}, 50},
        {NGP_NOISE_CHIP, {0xC1}, 40},
        {NGP_NOISE_CHIP, {0xF3}, 70},
        {NGP_TONE_CHIP, {0x85, 0x00, 0x90, 0xD0, 0xC4, 0x01}, 999},
    };
    std::vector<int16_t> mixed, stepped;
    NgpPsgChip mixed_state[2];
    for (int pass = 0; pass < 2; ++pass) {
        ngp_sound_init(44100);
        std::vector<int16_t>& out = pass == 0 ? mixed : stepped;
        for (const Block& b : blocks) {
            for (uint8_t v : b.bytes)
                ngp_psg_write(b.chip, v);
            size_t at = out.size();
            out.resize(at + size_t(b.samples));
            if (pass == 0) {
                std::vector<int16_t> right(size_t(b.samples));
                ngp_sound_mix(&out[at], right.data(), b.samples);
                for (int i = 0; i < b.samples; ++i)
                    ASSERT_EQ(right[size_t(i)], out[at + size_t(i)]);
            } else {
                for (int i = 0; i < b.samples; ++i) {
                    int32_t noise_level = ngp_psg_noise_sample();
                    out[at + size_t(i)] = int16_t((noise_level + ngp_psg_tones_sample()) >> 1);
                }
            }
        }
        if (pass == 0) {
            mixed_state[0] = tone();
            mixed_state[1] = noise();
        }
    }
    ASSERT_EQ(mixed.size(), stepped.size());
    for (size_t i = 0; i < mixed.size(); ++i)
        ASSERT_EQ(mixed[i], stepped[i]) << "sample " << i;
    EXPECT_EQ(std::memcmp(&mixed_state[0], &tone(), sizeof(NgpPsgChip)), 0);
    EXPECT_EQ(std::memcmp(&mixed_state[1], &noise(), sizeof(NgpPsgChip)), 0);
}

} // namespace
