// The Game Boy sound unit: pitches of the square and wave channels, the noise rate, NR52 as read
// from the live copy, the sweep's upper limit and the replay of the write log.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

class GbApu : public ::testing::Test {
  protected:
    void SetUp() override {
        image = gb_make_image(2, 0, 0, 0);
        ASSERT_TRUE(gb_boot(&image));
    }
    void TearDown() override { gb_close(); }
    void write(uint32_t address, uint8_t value) { gb_mem_write(address, value); }
    // Mixes frames of 736 samples as the frame loop does, advancing the clock a frame each.
    std::vector<int16_t> mix(int frames, bool use_left = false) {
        std::vector<int16_t> out;
        int16_t right[736], left[736];
        for (int f = 0; f < frames; f++) {
            gb_cpu_clock += 70224;
            gb_apu_mix_frame(right, left, 736);
            out.insert(out.end(), use_left ? left : right, (use_left ? left : right) + 736);
        }
        return out;
    }
    static double crossings_per_second(const std::vector<int16_t>& s) {
        int n = 0;
        for (size_t i = 1; i < s.size(); i++)
            n += (s[i - 1] < 0) != (s[i] < 0);
        return n / 2.0 * 44100.0 / double(s.size());
    }
    std::vector<uint8_t> image;
};

TEST_F(GbApu, OneFrameIsSevenHundredThirtySixSamples) {
    EXPECT_EQ(mix(1).size(), 736u);
}

TEST_F(GbApu, SquareAndWavePitches) {
    struct Row {
        int channel;
        int freq;
        double hz;
    } rows[] = {{1, 1750, 131072.0 / 298}, {2, 1899, 131072.0 / 149}, {3, 1500, 65536 / 548}};
    for (const Row& r : rows) {
        SetUp();
        write(0xFF25, 0xFF);
        write(0xFF24, 0x77);
        if (r.channel == 3) {
            for (int i = 0; i < 16; i++)
                write(0xFF30 + uint32_t(i), i < 8 ? 0xFF : 0x00); // half high, half low
            write(0xFF1A, 0x80);
            write(0xFF1C, 0x20);
            write(0xFF1D, uint8_t(r.freq));
            write(0xFF1E, uint8_t(0x80 | r.freq >> 8));
        } else {
            const uint32_t base = r.channel == 1 ? 0xFF10 : 0xFF15;
            write(base + 1, 0x80); // duty 2: half high
            write(base + 2, 0xF0);
            write(base + 3, uint8_t(r.freq));
            write(base + 4, uint8_t(0x80 | r.freq >> 8));
        }
        mix(1);
        const double hz = crossings_per_second(mix(20));
        EXPECT_NEAR(hz, r.hz, r.hz * 0.01) << "channel " << r.channel;
        gb_close();
    }
}

TEST_F(GbApu, NoiseRunsAtTheStatedRate) {
    write(0xFF21, 0xF0);
    write(0xFF22, 0xE0); // above 0xBF: channel 4 off until triggered
    EXPECT_EQ(gb_apu_read(0xFF26) & 8, 0);
    write(0xFF23, 0x80);
    EXPECT_EQ(gb_apu_read(0xFF26) & 8, 8);
    EXPECT_EQ(gb_apu_live_state.w[GB_APU_C4_FREQ], 1048576);
    write(0xFF22, 0x00);
    EXPECT_EQ(gb_apu_live_state.w[GB_APU_C4_FREQ], 524288);
    write(0xFF22, 0x21);
    EXPECT_EQ(gb_apu_live_state.w[GB_APU_C4_FREQ], 524288 / 1 / 8);
}

TEST_F(GbApu, Nr52ReadBack) {
    write(0xFF12, 0x00); // channel 1 triggered with volume 0: on, silent, NR52 bit 0 clear
    write(0xFF14, 0x80);
    EXPECT_EQ(gb_apu_live_state.w[GB_APU_C1_ON], 1);
    EXPECT_EQ(gb_apu_read(0xFF26), 0x80);
    write(0xFF17, 0xF0);
    write(0xFF16, 0x3F); // length 1
    write(0xFF19, 0xC0);
    EXPECT_EQ(gb_apu_read(0xFF26), 0x82);
    mix(2); // the length expires in the mixer and in the live copy alike
    EXPECT_EQ(gb_apu_read(0xFF26), 0x80);
    EXPECT_EQ(gb_apu_mixer_state.w[GB_APU_C2_ON], 0);
    write(0xFF26, 0x00);
    EXPECT_EQ(gb_apu_read(0xFF26), 0x00);
    for (int16_t s : mix(1))
        ASSERT_EQ(s, 0);
}

TEST_F(GbApu, SweepUpToTheLimitStaysSilentAndSafe) {
    write(0xFF25, 0xFF);
    write(0xFF10, 0x11); // period 1, up, shift 1
    write(0xFF12, 0xF0);
    write(0xFF13, 0xFF);
    write(0xFF14, 0x87); // frequency 2047
    mix(30);
    EXPECT_EQ(gb_apu_mixer_state.w[GB_APU_C1_FREQ], 2048);
    for (int16_t s : mix(1))
        ASSERT_EQ(s, 0) << "2048 - f = 0 is silence";
    // Down with shift 1: halves the frequency each sweep step and never turns the channel off.
    SetUp();
    write(0xFF10, 0x19);
    write(0xFF12, 0xF0);
    write(0xFF13, 0x00);
    write(0xFF14, 0x84); // 1024
    mix(1);
    EXPECT_LT(gb_apu_mixer_state.w[GB_APU_C1_FREQ], 1024);
    EXPECT_EQ(gb_apu_mixer_state.w[GB_APU_C1_ON], 1);
}

TEST_F(GbApu, LogEntriesInOneBurstAreAppliedOnePerSample) {
    gb_cpu_clock = 10;
    write(0xFF25, 0xFF);
    write(0xFF12, 0xF0);
    write(0xFF11, 0x80);
    write(0xFF13, 0x00);
    write(0xFF14, 0x87); // the fifth entry: applied at sample 5
    int16_t right[736], left[736];
    gb_cpu_clock += 70224;
    gb_apu_mix_frame(right, left, 736);
    EXPECT_EQ(right[0], 0); // no entry is due before the first sample's time
    EXPECT_EQ(right[4], 0);
    EXPECT_NE(right[5], 0);
}

// Random writes to every sound register and the wave memory at random times, in bursts and with
// the master switch going off and on, over many frames: the mixer's samples must stay the ones
// its per-sample loop gave (the checksum was taken from that loop).
TEST_F(GbApu, RandomWritesMixToTheRecordedSamples) {
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    write(0xFF25, 0xFF);
    write(0xFF24, 0x77);
    uint32_t hash = 2166136261u;
    int sounding = 0;
    int16_t right[736], left[736];
    for (int f = 0; f < 240; f++) {
        const uint32_t start = gb_cpu_clock;
        uint32_t at = 0;
        for (int n = int(next(20)); n > 0; n--) {
            at += next(4) == 0 ? 0 : next(12000); // a quarter in bursts at one clock
            if (at >= 70224) break;
            gb_cpu_clock = start + at;
            uint32_t address = 0xFF10 + next(23);
            uint8_t value = uint8_t(next(256));
            if (next(8) == 0) address = 0xFF30 + next(16);
            if (address == 0xFF26) value = next(6) == 0 ? 0x00 : 0x80;
            // Pitches near the top, where an output stops changing, come up often.
            if ((address == 0xFF13 || address == 0xFF18 || address == 0xFF1D) && next(3) == 0)
                value = uint8_t(0xE0 | next(32));
            if (address == 0xFF14 || address == 0xFF19 || address == 0xFF1E || address == 0xFF23)
                value |= next(2) ? 0x87 : 0x80; // most writes there trigger
            write(address, value);
        }
        gb_cpu_clock = start + 70224;
        gb_apu_mix_frame(right, left, 736);
        for (int i = 0; i < 736; i++) {
            hash = (hash ^ uint16_t(right[i]) ^ uint32_t(uint16_t(left[i])) << 16) * 16777619u;
            sounding += right[i] != 0 || left[i] != 0;
        }
    }
    EXPECT_GT(sounding, 240 * 736 / 2) << "the writes make sound most of the time";
    EXPECT_EQ(hash, 0x839c6ba8u);
}

} // namespace
