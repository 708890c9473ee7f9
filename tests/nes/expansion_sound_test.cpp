// The expansion sound chips, driven through their chip records: register writes go to the
// chip's timed-write handlers (as the sound unit replays them while rendering), samples come from
// its mix entry. A few cases also run through the sound unit itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "nes/apu.h"
#include "nes/expansion_sound.h"

namespace {

// Divides the master clock by 12, giving 21477270 / 12 = 1789772.5 ticks per second. The expected
// VRC6 and MMC5 pitches below are built from this value.
constexpr double CPU_CLOCK = 21477270.0 / 12;

// One chip as the sound unit runs it: start where the unit calls it, then reset.
class Chip {
  public:
    // Sets the sound unit's shared state to NES_SAMPLE_RATE first, so every sample mix() returns
    // is at the rate measure_hz assumes. start runs only when asked for and when the record has
    // one. reset runs every time, so each Chip begins from the chip's reset state even though the
    // chip records are named objects shared by all cases.
    Chip(const NesSoundChip& chip, bool start) : chip_(chip) {
        nes_apu_state.sample_rate = NES_SAMPLE_RATE;
        if (start && chip_.start) chip_.start();
        chip_.reset();
    }

    // Walks the timed-write ranges until the sentinel whose high end is NES_PORT_END, and the
    // first range containing the address takes the write. A null list or an address no range
    // covers records a non-fatal failure and drops the write, so the test keeps running.
    void write(uint32_t address, uint8_t value) {
        for (const NesPortRange* r = chip_.timed_writes; r && r->high != NES_PORT_END; ++r) {
            if (address >= r->low && address <= r->high) {
                r->write(address, value);
                return;
            }
        }
        ADD_FAILURE() << "no timed-write range for " << std::hex << address;
    }

    // Scans the read ranges the same way. An address no range covers fails the test non-fatally
    // and yields 0, so any EXPECT on the value also reports.
    uint8_t read(uint32_t address) {
        for (const NesPortRange* r = chip_.read_ranges; r && r->high != NES_PORT_END; ++r)
            if (address >= r->low && address <= r->high) return r->read(address);
        ADD_FAILURE() << "no read range for " << std::hex << address;
        return 0;
    }

    // Two-register chips: index then data.
    void reg(uint32_t index_port, uint32_t data_port, uint8_t index, uint8_t value) {
        // The index write must come first, because the data write goes to whichever register the
        // last index write chose.
        write(index_port, index);
        write(data_port, value);
    }

    // Each mix() call yields one sample, so n calls give n samples in order. The chip's state
    // carries over between render and skip calls on the same Chip.
    std::vector<int32_t> render(int n) {
        std::vector<int32_t> out(n);
        for (int32_t& s : out)
            s = chip_.mix();
        return out;
    }

    // Advances the chip exactly as render does but throws the samples away. The tests use it to
    // move past the samples right after a register change before measuring.
    void skip(int n) {
        for (int i = 0; i < n; ++i)
            chip_.mix();
    }

  private:
    const NesSoundChip& chip_;
};

// Fundamental frequency from the rising crossings of the mean, interpolated between samples.
double measure_hz(const std::vector<int32_t>& s) {
    // Subtracting the mean lets waves that never go negative, such as a 0..63 square, still cross.
    // Only rising crossings count, which is one per cycle.
    double mean = 0;
    for (int32_t v : s)
        mean += v;
    mean /= double(s.size());
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < s.size(); ++i) {
        double a = s[i - 1] - mean, b = s[i] - mean;
        if (a < 0 && b >= 0) {
            // Interpolates linearly for the zero point between samples i-1 and i. With a = -2 and
            // b = 6 at i = 5, the crossing is at 4 + 2/8 = 4.25.
            double at = double(i - 1) + (-a) / (b - a);
            if (count == 0) first = at;
            last = at;
            ++count;
        }
    }
    // Fewer than two crossings span no full cycle, so silence or a constant level reports 0 Hz.
    if (count < 2) return 0;
    // count - 1 cycles fill last - first samples. For example, 3 crossings at 10.0 and 210.0 mean
    // 2 cycles in 200 samples, which is one cycle per 100 samples times the sample rate.
    return (count - 1) * double(NES_SAMPLE_RATE) / (last - first);
}

// Returns the largest magnitude in the block, and 0 for an empty or all-zero block. The tests use
// an exact 0 as the mark of complete silence.
int32_t peak(const std::vector<int32_t>& s) {
    int32_t p = 0;
    for (int32_t v : s)
        p = std::max(p, std::abs(v));
    return p;
}

// Returns max minus min, so unlike peak it ignores a constant offset: a steady non-zero level
// gives 0. It reads s[0], so the vector must not be empty.
int32_t spread(const std::vector<int32_t>& s) {
    int32_t lo = s[0], hi = s[0];
    for (int32_t v : s) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return hi - lo;
}

// Allows 1% either way, so 440 Hz passes anywhere from 435.6 to 444.4.
void expect_hz(const std::vector<int32_t>& s, double hz) {
    EXPECT_NEAR(measure_hz(s), hz, hz * 0.01);
}

// One second of output in samples, since mix() returns one sample per call at NES_SAMPLE_RATE.
constexpr int SECOND = NES_SAMPLE_RATE;

// ---- VRC6 -------------------------------------------------------------------------------------

struct Vrc6Tone {
    const char* name;
    uint32_t base; // $9000, $A000, $B000
    uint8_t reg0;
    // The period is split across base + 1 (low 8 bits) and base + 2 (high bits, which also carries
    // 0x80 as the enable bit).
    uint32_t timer;
    // Pulse periods last 16 x (timer + 1) CPU ticks and the sawtooth 14 x (timer + 1). Timer 253
    // therefore gives 1789772.5 / 4064 ≈ 440.4 Hz.
    double hz;
};

TEST(SndVrc6, ChannelsPlayTheirFrequencyAndStopWhenDisabled) {
    // Pulse 2 at 0x1FF gives 1789772.5 / 8192 ≈ 218.5 Hz, and the sawtooth at 0x100 gives
    // 1789772.5 / 3598 ≈ 497.4 Hz.
    const Vrc6Tone cases[] = {
        {"pulse 1, half duty", 0x9000, 0x7F, 253, CPU_CLOCK / (16 * 254)},
        {"pulse 2, 1/16 duty", 0xA000, 0x0F, 0x1FF, CPU_CLOCK / (16 * 512)},
        {"sawtooth", 0xB000, 0x20, 0x100, CPU_CLOCK / (14 * 257)},
    };
    for (const Vrc6Tone& c : cases) {
        SCOPED_TRACE(c.name);
        Chip chip(nes_snd_vrc6_chip, false);
        chip.write(c.base, c.reg0);
        chip.write(c.base + 1, c.timer & 0xFF);
        // Bit 7 enables the channel, and the period's high bits sit below it in the same register,
        // so a timer of 0x1FF writes 0x81.
        chip.write(c.base + 2, 0x80 | (c.timer >> 8));
        chip.skip(1000);
        std::vector<int32_t> s = chip.render(SECOND);
        expect_hz(s, c.hz);
        // A spread over 100 rules out a near-flat output that still happens to cross its mean.
        EXPECT_GT(spread(s), 100);
        chip.write(c.base + 2, c.timer >> 8); // enable bit clear
        // Discards one sample between the disable write and the block that must be all zeros.
        chip.skip(1);
        EXPECT_EQ(peak(chip.render(2000)), 0);
    }
}

TEST(SndVrc6, EdgeCases) {
    {
        SCOPED_TRACE("pulse with reg0 bit 7 plays a constant level");
        Chip chip(nes_snd_vrc6_chip, false);
        // 0x8F sets bit 7 with volume 15. The pulse then holds one fixed level, so the spread is 0
        // while the level stays above 5000.
        chip.write(0x9000, 0x8F);
        chip.write(0x9001, 0x40);
        chip.write(0x9002, 0x80);
        std::vector<int32_t> s = chip.render(2000);
        EXPECT_EQ(spread(s), 0);
        EXPECT_GT(s[0], 5000);
    }
    {
        SCOPED_TRACE("sawtooth with rate 0 stays at its floor while counting");
        Chip chip(nes_snd_vrc6_chip, false);
        // Rate 0 with the enable bit set: the channel counts, but all 2000 samples must stay
        // within 1 of 0.
        chip.write(0xB000, 0x00);
        chip.write(0xB001, 0x10);
        chip.write(0xB002, 0x80);
        std::vector<int32_t> s = chip.render(2000);
        EXPECT_EQ(spread(s), 0);
        EXPECT_LE(std::abs(s[0]), 1);
    }
    {
        SCOPED_TRACE("nothing sounds before a period is written");
        Chip chip(nes_snd_vrc6_chip, false);
        // Only register 0 is written, so registers 1 and 2, which hold the period and the enable
        // bit, keep their reset values. All 500 samples must therefore be 0.
        chip.write(0x9000, 0x8F);
        EXPECT_EQ(peak(chip.render(500)), 0);
    }
    {
        SCOPED_TRACE("register 3 of each channel changes nothing");
        // Both chips get identical writes to registers 0 to 2 on all three channels (enabled,
        // period 0x180). Chip b alone also writes 0xFF to register 3 and must match a sample for
        // sample.
        Chip a(nes_snd_vrc6_chip, false);
        for (uint32_t base : {0x9000u, 0xA000u, 0xB000u}) {
            a.write(base, 0x3A);
            a.write(base + 1, 0x80);
            a.write(base + 2, 0x81);
        }
        std::vector<int32_t> plain = a.render(3000);
        Chip b(nes_snd_vrc6_chip, false);
        for (uint32_t base : {0x9000u, 0xA000u, 0xB000u}) {
            b.write(base, 0x3A);
            b.write(base + 1, 0x80);
            b.write(base + 2, 0x81);
            b.write(base + 3, 0xFF);
        }
        EXPECT_EQ(b.render(3000), plain);
    }
}

// ---- Sunsoft 5B -------------------------------------------------------------------------------

constexpr double FIVEB_CLOCK = 21477270.0 / 192; // tone periods per second at period register 0

// The 5B uses index port 0xC000 and data port 0xE000.
void fiveb(Chip& chip, uint8_t index, uint8_t value) {
    chip.reg(0xC000, 0xE000, index, value);
}

TEST(Snd5b, TonesPlayTheirFrequencyAndStopAtVolumeZero) {
    for (int ch = 0; ch < 3; ++ch) {
        // Each channel gets its own period, and the pitch is FIVEB_CLOCK / (2 x (p + 1)). That
        // gives 111860.8 / 254 ≈ 440.4 Hz, / 2048 ≈ 54.6 Hz and / 102 ≈ 1096.7 Hz.
        const uint32_t periods[] = {126, 0x3FF, 50};
        const uint32_t p = periods[ch];
        SCOPED_TRACE(ch);
        Chip chip(nes_snd_5b_chip, true);
        // A set bit in register 7 disables a source. 0x3F with bit ch cleared leaves only this
        // tone on, with all three noise bits (3 to 5) still off.
        fiveb(chip, 7, uint8_t(0x3F & ~(1u << ch))); // this channel's tone only
        // Register 2ch takes the low byte and 2ch + 1 the high bits, so 0x3FF puts 3 in the high
        // register.
        fiveb(chip, uint8_t(2 * ch), p & 0xFF);
        fiveb(chip, uint8_t(2 * ch + 1), uint8_t(p >> 8));
        // Volume 15 with bit 4 clear is a fixed level rather than the envelope (compare 0x10 in
        // envelope_levels).
        fiveb(chip, uint8_t(8 + ch), 15);
        chip.skip(1000);
        std::vector<int32_t> s = chip.render(SECOND);
        expect_hz(s, FIVEB_CLOCK / (2 * (p + 1)));
        EXPECT_GT(spread(s), 10000);
        fiveb(chip, uint8_t(8 + ch), 0);
        // No sample is skipped here, so volume 0 must silence the very next sample.
        EXPECT_EQ(peak(chip.render(2000)), 0);
    }
}

TEST(Snd5b, EdgeCases) {
    // Gives the channels periods 40, 53 and 66 (low byte only), all at the same volume, and writes
    // the mixer last.
    auto tones_on = [](Chip& chip, uint8_t mixer, uint8_t volume) {
        for (int ch = 0; ch < 3; ++ch) {
            fiveb(chip, uint8_t(2 * ch), uint8_t(40 + 13 * ch));
            fiveb(chip, uint8_t(8 + ch), volume);
        }
        fiveb(chip, 7, mixer);
    };
    {
        SCOPED_TRACE("mixer $3F silences all three channels");
        Chip chip(nes_snd_5b_chip, true);
        // 0x3F disables every tone and every noise bit, so all samples are 0 even at volume 15.
        tones_on(chip, 0x3F, 15);
        EXPECT_EQ(peak(chip.render(4000)), 0);
    }
    {
        SCOPED_TRACE("mixer $38 plays the three tones without noise: a sum of squares");
        Chip chip(nes_snd_5b_chip, true);
        // 0x38 clears the three tone bits and keeps the three noise bits set.
        tones_on(chip, 0x38, 15);
        std::vector<int32_t> s = chip.render(4000);
        // Each channel is +f or -f: the sum takes only the values +-3f and +-f.
        int32_t f = peak(s) / 3;
        EXPECT_GT(f, 1000);
        for (int32_t v : s)
            EXPECT_TRUE(std::abs(std::abs(v) - f) <= 2 || std::abs(std::abs(v) - 3 * f) <= 2) << v;
    }
    {
        SCOPED_TRACE("a tone whose period was never written is silent, even with noise on");
        Chip chip(nes_snd_5b_chip, true);
        // Channel 0 gets volume 15 and mixer 0x00 enables every tone and noise source. Period
        // registers 0 and 1 are never written, though, and keep their reset values.
        fiveb(chip, 8, 15);
        fiveb(chip, 7, 0x00);
        EXPECT_EQ(peak(chip.render(4000)), 0);
    }
    {
        SCOPED_TRACE("noise alone switches the level between +f and -f");
        Chip chip(nes_snd_5b_chip, true);
        // Tone 0 gets period 10, but mixer 0x37 disables it; only bit 3, noise on channel 0, is
        // clear. Register 6 sets noise period 4.
        fiveb(chip, 0, 10);
        fiveb(chip, 8, 15);
        fiveb(chip, 6, 4);
        fiveb(chip, 7, 0x37);
        std::vector<int32_t> s = chip.render(4000);
        int32_t f = peak(s);
        int plus = 0, minus = 0;
        for (int32_t v : s) {
            plus += v == f;
            minus += v == -f;
        }
        // Every one of the 4000 samples must be exactly +f or -f. Requiring over 400 on each side
        // shows the noise really switches.
        EXPECT_EQ(plus + minus, 4000);
        EXPECT_GT(plus, 400);
        EXPECT_GT(minus, 400);
    }
}

// The envelope level of channel 0 (tone on, volume $10) seen through its output, one value per
// step of the envelope.
std::vector<int> envelope_levels(uint8_t shape, int steps) {
    // A fresh chip per call means each shape starts from the state start and reset leave.
    Chip chip(nes_snd_5b_chip, true);
    fiveb(chip, 0, 1); // fast tone: only the sign changes
    // Volume 0x10 sets bit 4, which hands channel 0's level to the envelope.
    fiveb(chip, 8, 0x10);
    // 0x3E leaves only tone 0 enabled.
    fiveb(chip, 7, 0x3E);
    fiveb(chip, 11, 9); // a step every (9 + 1) / 2.54 = 3.9 samples
    // Registers 11 and 12 are the envelope period's low and high bytes, 9 here.
    fiveb(chip, 12, 0);
    // The shape register is written last, after the period, so this shape starts with the period
    // already set.
    fiveb(chip, 13, shape);
    // Magnitudes of each level 0-31 (the reset after start leaves the attenuation at 0).
    int32_t level_out[32];
    // Level 0 is silence. Level l uses log value 0xF800 - l x 2048, so level 31 gives 63488 -
    // 63488 = 0. Each value is converted with nes_snd_log_to_linear and shifted down by 8 to the
    // sample scale.
    level_out[0] = 0;
    for (int l = 1; l < 32; ++l)
        level_out[l] = nes_snd_sar(nes_snd_log_to_linear(0xF800 - l * 2048, 9), 8);
    std::vector<int> levels;
    // One envelope step takes 10 tone-clock periods, and FIVEB_CLOCK / NES_SAMPLE_RATE of those
    // pass per sample. That gives about 3.9 samples per step.
    double per_step = 10.0 / (FIVEB_CLOCK / NES_SAMPLE_RATE);
    // Adds eight spare samples. For 94 steps that is int(94 x 3.94) + 8 ≈ 378 samples.
    int n = int(steps * per_step) + 8;
    int last = -1;
    std::vector<int32_t> s = chip.render(n);
    for (int32_t v : s) {
        // The closest level; a negative half-wave shifts down one further.
        int l = 0;
        // Picks the nearest table level by magnitude. Only a strictly closer level replaces l, so
        // a tie keeps the lower level.
        for (int k = 1; k < 32; ++k)
            if (std::abs(std::abs(v) - level_out[k]) < std::abs(std::abs(v) - level_out[l])) l = k;
        // Every sample must lie within 1 of some table level, so a value between levels fails here
        // instead of being rounded.
        EXPECT_LE(std::abs(std::abs(v) - level_out[l]), 1) << v;
        // Only changes are recorded, so a level lasting several samples, or a held level, appears
        // once.
        if (l != last) levels.push_back(l);
        last = l;
    }
    return levels;
}

TEST(Snd5b, AllSixteenEnvelopeShapesStepAsStated) {
    // down runs 31 to 0 and up runs 0 to 31, one entry per envelope step.
    std::vector<int> down, up;
    for (int l = 31; l >= 0; --l)
        down.push_back(l);
    for (int l = 0; l < 32; ++l)
        up.push_back(l);
    // Appends b to a without its first skip entries. Skip 1 drops a level equal to a's last one,
    // which envelope_levels would merge anyway; for example, down ends at 0 and up starts at 0.
    auto cat = [](std::vector<int> a, const std::vector<int>& b, size_t skip) {
        a.insert(a.end(), b.begin() + long(skip), b.end());
        return a;
    };
    // Expected distinct levels over 96 steps (a held level or a repeated edge shows once).
    const std::vector<int> down_hold0 = down;                           // 0-3, 9
    const std::vector<int> up_hold31 = up;                              // 4-7, 13
    const std::vector<int> saw_down = cat(cat(down, down, 0), down, 0); // 8
    const std::vector<int> tri_down = cat(cat(down, up, 1), down, 1);   // 10
    // This gives 31 down to 0, then 31 once: a falling ramp that ends held at the top.
    const std::vector<int> down_hold31 = cat(down, {31}, 0);            // 11
    const std::vector<int> saw_up = cat(cat(up, up, 0), up, 0);         // 12
    const std::vector<int> tri_up = cat(cat(up, down, 1), up, 1);       // 14
    const std::vector<int> up_hold0 = cat(up, {0}, 0);                  // 15
    // The table is indexed by shape value 0-15, and shapes that behave alike point at the same
    // list.
    const std::vector<int>* expected[16] = {
        &down_hold0, &down_hold0, &down_hold0, &down_hold0, &up_hold31, &up_hold31,
        &up_hold31,  &up_hold31,  &saw_down,   &down_hold0, &tri_down,  &down_hold31,
        &saw_up,     &up_hold31,  &tri_up,     &up_hold0,
    };
    for (int shape = 0; shape < 16; ++shape) {
        SCOPED_TRACE(shape);
        // 94 steps is close to the 96 the repeating lists cover.
        std::vector<int> got = envelope_levels(uint8_t(shape), 94);
        const std::vector<int>& want = *expected[shape];
        // Repeating shapes need at least 90 recorded levels, while held shapes need their whole
        // list.
        ASSERT_GE(got.size(), want.size() < 90 ? want.size() : size_t(90));
        for (size_t i = 0; i < want.size() && i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "step " << i;
        if (want.size() < 90) { // held shapes stay on their last level
            // A held shape must record no level after its list ends.
            EXPECT_EQ(got.size(), want.size());
        }
    }
}

TEST(Snd5b, LongestEnvelopePeriodRendersAFrame) {
    Chip chip(nes_snd_5b_chip, true);
    // Tone 0 at period 20, with its level taken from the envelope and only tone 0 enabled.
    fiveb(chip, 0, 20);
    fiveb(chip, 8, 0x10);
    fiveb(chip, 7, 0x3E);
    // Registers 11 and 12 both at 0xFF give envelope period 0xFFFF, the largest the two registers
    // hold.
    fiveb(chip, 11, 0xFF);
    fiveb(chip, 12, 0xFF);
    fiveb(chip, 13, 0x0D); // rises: starts at level 0 and waits 2^16 periods for the next step
    // Renders 736 samples, one more than the 735-sample frames used elsewhere.
    std::vector<int32_t> s = chip.render(736);
    EXPECT_EQ(peak(s), 0);
    fiveb(chip, 13, 0x00); // starts at level 31
    s = chip.render(736);
    EXPECT_GT(peak(s), 5000);
    // +f and -f only: the level never stepped.
    std::vector<int32_t> values(s);
    std::sort(values.begin(), values.end());
    // After sorting, exactly 2 distinct values remain: +f and -f.
    EXPECT_EQ(std::unique(values.begin(), values.end()) - values.begin(), 2);
}

// ---- Namco 106 --------------------------------------------------------------------------------

void n106_poke(Chip& chip, uint8_t address, std::initializer_list<uint8_t> bytes) {
    // Bit 7 of the address-port value turns on auto-increment, so the data bytes that follow land
    // on consecutive RAM addresses starting at address.
    chip.write(0xF800, 0x80 | address);
    for (uint8_t b : bytes)
        chip.write(0x4800, b);
}

// Channel record 7 playing a 16-sample square wave at RAM 0 with frequency f; count channels.
void n106_channel7(Chip& chip, uint32_t f, int count, uint8_t volume) {
    // Four 0xFF bytes then four 0x00 bytes form the high half of the square, then the low half.
    n106_poke(chip, 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
    // Record 7 occupies 0x78-0x7F. Bytes 0, 2 and 4 carry the frequency from low to high bits,
    // with byte 4 also holding 0x10. Byte 6 is wave address 0, and byte 7 holds count - 1 in its
    // upper bits and the volume in its low 4.
    n106_poke(chip, 0x78,
              {uint8_t(f), 0, uint8_t(f >> 8), 0, uint8_t(0x10 | (f >> 16)), 0, 0x00,
               uint8_t(((count - 1) << 4) | volume)});
}

// Computes f x 21477270 / 45 / (count x length x 2^18). With f = 3867, one channel and length 16
// this is 477272.7 x 3867 / 4194304 ≈ 440.0 Hz.
double n106_hz(uint32_t f, int count, int length) {
    return 21477270.0 / 45 * f / (double(count) * length * (1 << 18));
}

TEST(SndN106, ChannelPlaysItsFrequencyAndStopsAtVolumeZero) {
    struct Case {
        uint32_t f;
        int count;
    } cases[] = {{3867, 1}, {3867 * 8, 8}, {1500, 4}};
    // Count 8 with 8 x the frequency lands on the same ≈ 440 Hz, because the count divides the
    // pitch. 1500 with 4 channels gives ≈ 42.7 Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Chip chip(nes_snd_n106_chip, true);
        n106_channel7(chip, c.f, c.count, 15);
        chip.skip(1000);
        std::vector<int32_t> s = chip.render(SECOND);
        expect_hz(s, n106_hz(c.f, c.count, 16));
        EXPECT_GT(spread(s), 3000);
        // Rewrites byte 0x7F with volume 0 but the same count bits.
        n106_poke(chip, 0x7F, {uint8_t((c.count - 1) << 4)});
        chip.skip(1);
        // Volume 0 must leave the output flat to within 2 rather than exactly 0, so spread is
        // checked instead of peak.
        EXPECT_LE(spread(chip.render(2000)), 2);
    }
}

TEST(SndN106, EdgeCases) {
    {
        SCOPED_TRACE("$7F with $70 enables all eight records, $00 only record 7");
        for (uint8_t count_bits : {uint8_t(0x70), uint8_t(0x00)}) {
            Chip chip(nes_snd_n106_chip, true);
            n106_poke(chip, 0x00, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00});
            // Record 6 ($70-$77) plays; record 7 stays silent.
            n106_poke(chip, 0x70, {0x00, 0, 0x40, 0, 0x10, 0, 0x00, 0x0F});
            // 0x7F is record 7's last byte. Its count bits decide how many records run, and its
            // volume bits, 0, keep record 7 silent.
            n106_poke(chip, 0x7F, {count_bits});
            std::vector<int32_t> s = chip.render(4000);
            if (count_bits)
                EXPECT_GT(spread(s), 1000);
            else
                EXPECT_LE(spread(s), 2);
        }
    }
    {
        SCOPED_TRACE("auto-increment off keeps every data write on one address");
        // Three writes of the low byte starting at $78: with auto-increment they also reach $7A,
        // the middle frequency byte, and change the pitch.
        for (bool increment : {false, true}) {
            Chip chip(nes_snd_n106_chip, true);
            // Starts at frequency 0x0F1B, then sets the address port to 0x78 with or without bit
            // 7.
            n106_channel7(chip, 0x0F1B, 1, 15);
            chip.write(0xF800, uint8_t((increment ? 0x80 : 0x00) | 0x78));
            for (int i = 0; i < 3; ++i)
                chip.write(0x4800, 0x1B);
            double hz = measure_hz(chip.render(SECOND));
            // With auto-increment the three 0x1B writes reach 0x78, 0x79 and 0x7A, so the low and
            // middle bytes become 0x1B: 0x1B1B. Without it all three hit 0x78, which already held
            // 0x1B, so 0x0F1B stays.
            uint32_t f = increment ? 0x1B1B : 0x0F1B;
            EXPECT_NEAR(hz, n106_hz(f, 1, 16), n106_hz(f, 1, 16) * 0.01) << increment;
        }
    }
    {
        SCOPED_TRACE("a read of the data port advances the rendering side's address");
        Chip chip(nes_snd_n106_chip, true);
        n106_channel7(chip, 0x0F1B, 1, 15);
        chip.write(0xF800, 0x80 | 0x78);
        // The chip takes this timed write as a CPU read. The read moves the auto-increment address
        // from 0x78 to 0x79 without storing anything.
        chip.write(0x14800, 0);   // the sound unit's note of a CPU read of $4800
        chip.write(0x4800, 0x55); // lands on $79: the frequency stays
        expect_hz(chip.render(SECOND), n106_hz(0x0F1B, 1, 16));
    }
}

// ---- MMC5 -------------------------------------------------------------------------------------

TEST(SndMmc5, PulsesPlayTheirFrequencyAndStopAtOnce) {
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        // Pulse 1 occupies 0x5000-0x5003, and pulse 2 sits four addresses up at 0x5004.
        const uint32_t base = 0x5000 + 4 * ch;
        // Timer 253 gives 1789772.5 / (16 x 254) ≈ 440.4 Hz, and 600 gives 1789772.5 / 9616 ≈
        // 186.1 Hz.
        const uint32_t timer = ch ? 600 : 253;
        Chip chip(nes_snd_mmc5_chip, true);
        // 0x5015 bit ch enables just this pulse before its length write. Clearing the register
        // later must silence it at once.
        chip.write(0x5015, uint8_t(1u << ch));
        chip.write(base, 0xBF); // half duty, halted length, constant volume 15
        chip.write(base + 2, timer & 0xFF);
        // The timer's high bits go in the low 3 bits. 0x08 is length index 1 (0x18 below is index
        // 3), which is not counted while reg0 halts the length.
        chip.write(base + 3, uint8_t(0x08 | (timer >> 8)));
        chip.skip(1000);
        std::vector<int32_t> s = chip.render(SECOND);
        expect_hz(s, CPU_CLOCK / (16 * (timer + 1)));
        EXPECT_GT(spread(s), 5000);
        chip.write(0x5015, 0);
        EXPECT_EQ(peak(chip.render(1000)), 0);
    }
}

TEST(SndMmc5, EdgeCases) {
    // Enables pulse 1, sets reg0 and the timer, and writes the length byte last with length index
    // 1.
    auto start = [](Chip& chip, uint32_t timer, uint8_t reg0) {
        chip.write(0x5015, 1);
        chip.write(0x5000, reg0);
        chip.write(0x5002, timer & 0xFF);
        chip.write(0x5003, uint8_t(0x08 | (timer >> 8)));
    };
    {
        SCOPED_TRACE("timer 1023 and above is silent, 1022 plays");
        // 1022 must peak above 3000, while 1023 and 2047, the largest 11-bit timer, must give
        // exactly 0.
        for (uint32_t timer : {1022u, 1023u, 2047u}) {
            Chip chip(nes_snd_mmc5_chip, true);
            start(chip, timer, 0xBF);
            int32_t p = peak(chip.render(4000));
            if (timer < 1023)
                EXPECT_GT(p, 3000);
            else
                EXPECT_EQ(p, 0) << timer;
        }
    }
    {
        SCOPED_TRACE("keyed again without a length write: sounds, then fades out");
        Chip chip(nes_snd_mmc5_chip, true);
        start(chip, 253, 0xBF);
        // The pulse plays for 100 samples, then 0x5015 = 0 silences it. Re-enabling writes no new
        // length value to 0x5003.
        chip.skip(100);
        chip.write(0x5015, 0);
        EXPECT_EQ(peak(chip.render(100)), 0);
        chip.write(0x5015, 1);
        std::vector<int32_t> s = chip.render(3000);
        // The first 200 samples stay loud, samples 1500-1700 are quieter, and from 2700 on every
        // sample is 0.
        EXPECT_GT(peak({s.begin(), s.begin() + 200}), 3000);
        EXPECT_LT(peak({s.begin() + 1500, s.begin() + 1700}), peak({s.begin(), s.begin() + 200}));
        EXPECT_EQ(peak({s.begin() + 2700, s.end()}), 0);
    }
    {
        SCOPED_TRACE("length index 3 lasts 1/64 s, then fades");
        Chip chip(nes_snd_mmc5_chip, true);
        chip.write(0x5015, 1);
        // 0x9F differs from 0xBF only in bit 5, so the length counter now runs.
        chip.write(0x5000, 0x9F); // length counting
        chip.write(0x5002, 253);
        // 0x18 puts length index 3 in the upper bits, with the timer's high bits at 0.
        chip.write(0x5003, 0x18); // length index 3
        std::vector<int32_t> s = chip.render(4000);
        // The level is full over the first 600 samples, lower by 1200-1400, and exactly 0 after
        // 3400.
        int32_t full = peak({s.begin(), s.begin() + 600});
        EXPECT_GT(full, 3000);
        EXPECT_LT(peak({s.begin() + 1200, s.begin() + 1400}), full);
        EXPECT_EQ(peak({s.begin() + 3400, s.end()}), 0);
    }
}

// ---- Disk system ------------------------------------------------------------------------------

void fds_square(Chip& chip, uint32_t freq) {
    // Wave RAM writes to 0x4040-0x407F are stored only while 0x4089 bit 7 is set.
    chip.write(0x4089, 0x80);
    // 64 entries, 63 in the first half and 0 in the second: one square period per pass through the
    // table.
    for (uint32_t a = 0; a < 64; ++a)
        chip.write(0x4040 + a, a < 32 ? 63 : 0);
    chip.write(0x4089, 0x00); // master level 72, wave RAM closed
    // Bit 7 of 0x4080 sets the volume gain directly from the low bits, 32 here.
    chip.write(0x4080, 0x80 | 32);
    chip.write(0x4082, freq & 0xFF);
    // 1031 is 0x407, so 0x07 goes to 0x4082 and 0x04 to 0x4083.
    chip.write(0x4083, uint8_t(freq >> 8));
}

TEST(SndFds, SquareWaveAtFrequency1031IsAbout440HzAndStopsAtVolumeZero) {
    Chip chip(nes_fds_snd_chip, true);
    fds_square(chip, 1031);
    chip.skip(1000);
    std::vector<int32_t> s = chip.render(SECOND);
    expect_hz(s, 440);
    // The peak must be exact: 32 x 32 x 72 / 16 = 4608.
    EXPECT_EQ(peak(s), 32 * 32 * 72 / 16);
    // Direct mode with gain 0.
    chip.write(0x4080, 0x80);
    chip.skip(200); // the volume latches at the next wrap of the wave
    EXPECT_EQ(peak(chip.render(1000)), 0);
}

TEST(SndFds, ModulatorShiftsPitch) {
    struct Case {
        uint8_t counter;
        uint8_t depth;
        double factor; // (64 + t) / 64
    } cases[] = {
        {16, 32, 96.0 / 64},    // r = 512, t = 32
        {0x70, 32, 32.0 / 64},  // counter -16: r = -512, t = -32
        {1, 16, 65.0 / 64},     // r = 16, t = 1
        {3, 5, 66.0 / 64},      // r = 15: rounded up by 2
        {0x40, 32, 192.0 / 64}, // counter -64: r = -2048 wraps to t = 128
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.counter));
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // 0x4084 bit 7 sets the modulator gain directly to the depth. 0x4085 takes the counter as
        // a 7-bit signed value, so 0x70 is -16 and 0x40 is -64.
        chip.write(0x4084, 0x80 | c.depth);
        chip.write(0x4085, c.counter);
        chip.skip(1000);
        // The carrier's 440 Hz scaled by each factor gives 660, 220, ≈ 446.9, 453.75 and 1320 Hz.
        expect_hz(chip.render(SECOND), 440 * c.factor);
    }
}

TEST(SndFds, ModulationTableStepsTheCounter) {
    // Counter 16 raises the pitch by half; code 4 (reset) brings it back to 0 when reached, code
    // 0 (+0) keeps it.
    for (uint8_t code : {uint8_t(0), uint8_t(4)}) {
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // 0x4087 bit 7 stops the modulator and lets 0x4088 writes reach the table. The loop writes
        // the same code 32 times.
        chip.write(0x4087, 0x80);
        for (int i = 0; i < 32; ++i)
            chip.write(0x4088, code);
        // 0x4086 sets the modulator frequency's low byte, and 0x4087 = 0 lets the table run and
        // step the counter.
        chip.write(0x4086, 0x40);
        chip.write(0x4087, 0x00);
        chip.write(0x4084, 0x80 | 32);
        // Counter 16 with gain 32 is factor 96/64, which is 660 Hz while the counter holds. After
        // a reset code brings the counter to 0 the pitch is 440 Hz.
        chip.write(0x4085, 16);
        chip.skip(2000);
        expect_hz(chip.render(SECOND), code ? 440 : 660);
    }
}

TEST(SndFds, EdgeCases) {
    {
        SCOPED_TRACE("wave writes need the wave-write flag; reads give the 6-bit sample");
        Chip chip(nes_fds_snd_chip, true);
        // The 0x4089 flag is off, so this write is dropped and the entry keeps 0x20.
        chip.write(0x4040, 0x25);
        EXPECT_EQ(chip.read(0x4040), 0x20); // the mid level that reset left
        chip.write(0x4089, 0x80);
        chip.write(0x4041, 0x25);
        chip.write(0x4089, 0x00);
        // With the flag on, 0x25 fits in 6 bits and reads back unchanged.
        EXPECT_EQ(chip.read(0x4041), 0x25);
    }
    {
        SCOPED_TRACE("refused $4088 writes keep only the image byte");
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // 0x4087 never allowed table writes here, so these codes never reach the table; the read
        // still returns the last byte written.
        for (int i = 0; i < 32; ++i)
            chip.write(0x4088, 1); // +1 codes, refused
        EXPECT_EQ(chip.read(0x4088), 1);
        // Modulator frequency 0xFF and gain 32 would shift the pitch if the counter moved, yet it
        // stays at 440 Hz.
        chip.write(0x4086, 0xFF);
        chip.write(0x4084, 0x80 | 32);
        chip.skip(2000);
        expect_hz(chip.render(SECOND), 440); // the counter never moved
    }
    {
        SCOPED_TRACE("after reset the output is 0 until $4089 is written");
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // Resets the shared chip record directly. chip refers to the same record, so its later
        // writes meet the reset state.
        nes_fds_snd_chip.reset();
        // Volume and frequency are written again, but 0x4089 is untouched since the reset.
        chip.write(0x4080, 0x80 | 32);
        chip.write(0x4082, 1031 & 0xFF);
        chip.write(0x4083, 1031 >> 8);
        EXPECT_EQ(peak(chip.render(4000)), 0);
        // The master level is now written, yet the output stays 0.
        chip.write(0x4089, 0x00);
        EXPECT_EQ(peak(chip.render(4000)), 0); // the reset cleared the wave as well
    }
    {
        SCOPED_TRACE("envelope speed 0 freezes the envelope; speed 1 lets it fall");
        for (uint8_t speed : {uint8_t(0), uint8_t(1)}) {
            Chip chip(nes_fds_snd_chip, true);
            fds_square(chip, 1031);
            // Sets gain 20 directly, then speed 0 or 1 in 0x408A; 0x4080 = 0x00 then hands the
            // volume to its envelope, decreasing.
            chip.write(0x4080, 0x80 | 20);
            chip.write(0x408A, speed);
            chip.write(0x4080, 0x00); // decrease, fastest
            chip.skip(4000);
            // 0x4090 reads 0x40 ORed with the volume gain. With speed 1 the gain falls to 0 within
            // 4000 samples; with speed 0 it stays at 20.
            if (speed)
                EXPECT_EQ(chip.read(0x4090), 0x40);
            else
                EXPECT_EQ(chip.read(0x4090), 0x40 | 20);
        }
    }
    {
        SCOPED_TRACE("envelope halt: gain 1 keeps its value, neither envelope moves");
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // Speed 1, so without the halt the volume envelope could move.
        chip.write(0x408A, 1);
        // Sets modulator gain 10 directly; 0x4092 reads 0x40 ORed with it.
        chip.write(0x4084, 0x80 | 10);
        chip.skip(10);
        EXPECT_EQ(chip.read(0x4092), 0x40 | 10);
        // 0x4083 bit 6 is the halt, with the frequency's high bits kept at 4.
        chip.write(0x4083, 0x40 | (1031 >> 8)); // halt
        chip.write(0x4084, 0x80 | 30);          // value 30, not taken while halted
        chip.write(0x4080, 0x40 | 0);           // increase: stands still while halted
        chip.skip(4000);
        EXPECT_EQ(chip.read(0x4092), 0x40 | 10);
        // The volume gain keeps the 32 fds_square set, even though the envelope was switched to
        // increase.
        EXPECT_EQ(chip.read(0x4090), 0x40 | 32);
    }
    {
        SCOPED_TRACE("values above 32 give gain 32");
        Chip chip(nes_fds_snd_chip, true);
        fds_square(chip, 1031);
        // Direct values 50 and 40 both exceed 32, and both gains read back as 32.
        chip.write(0x4080, 0x80 | 50);
        chip.write(0x4084, 0x80 | 40);
        chip.skip(200);
        EXPECT_EQ(chip.read(0x4090), 0x40 | 32);
        EXPECT_EQ(chip.read(0x4092), 0x40 | 32);
    }
    {
        SCOPED_TRACE("unassigned addresses read 0");
        Chip chip(nes_fds_snd_chip, true);
        // Every register from 0x4080 to 0x408A gets 0xFF first, so a 0 read cannot come from
        // never-written state.
        for (uint32_t a = 0x4080; a <= 0x408A; ++a)
            chip.write(a, 0xFF);
        for (uint32_t a : {0x4081u, 0x408Bu, 0x408Fu, 0x4091u, 0x4093u, 0x40FFu})
            EXPECT_EQ(chip.read(a), 0) << std::hex << a;
    }
}

// ---- VRC7 -------------------------------------------------------------------------------------

void vrc7(Chip& chip, uint8_t index, uint8_t value) {
    // The VRC7 uses index port 0x9010 and data port 0x9030.
    chip.reg(0x9010, 0x9030, index, value);
}

// Writes the custom-instrument bytes to registers 0-7 in order.
void vrc7_custom(Chip& chip, const uint8_t (&patch)[8]) {
    for (uint8_t i = 0; i < 8; ++i)
        vrc7(chip, i, patch[i]);
}

// A near-pure sine: modulator at its lowest level, sustained carrier with instant attack.
constexpr uint8_t SINE_PATCH[8] = {0x01, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x0F};

// Register 0x10 + ch takes fnum's low 8 bits. Register 0x20 + ch packs sustain (0x20), key (0x10),
// the block in bits 1-3 and fnum bit 8 in bit 0. For example, 290 at block 4 writes 0x22, then
// 0x19.
void vrc7_note(Chip& chip, int ch, uint32_t fnum, uint32_t block, bool key, bool sustain = false) {
    vrc7(chip, uint8_t(0x10 + ch), uint8_t(fnum));
    vrc7(chip, uint8_t(0x20 + ch),
         uint8_t((sustain ? 0x20 : 0) | (key ? 0x10 : 0) | (block << 1) | (fnum >> 8)));
}

// Computes fnum x 2^block x multiple x 21477270 / 432 / 2^19. With 290, block 4 and multiple 1
// this is 49715.9 x 290 x 16 / 524288 ≈ 440.0 Hz.
double vrc7_hz(uint32_t fnum, uint32_t block, int multiple) {
    return 21477270.0 / 432 * fnum * (1 << block) * multiple / (1 << 19);
}

TEST(SndVrc7, ChannelPlaysItsFrequencyAndFallsSilentAfterKeyOff) {
    struct Case {
        int channel;
        uint32_t fnum, block;
        uint8_t carrier; // patch byte 1
        int multiple;
    } cases[] = {{0, 290, 4, 0x21, 1}, {3, 290, 3, 0x21, 1}, {5, 200, 4, 0x22, 2}};
    // Block 3 halves the first case to ≈ 220 Hz. fnum 200 at block 4 with carrier multiple 2 (byte
    // 0x22) gives ≈ 606.9 Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        Chip chip(nes_snd_vrc7_chip, false);
        uint8_t patch[8] = {0x01, c.carrier, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x0F};
        vrc7_custom(chip, patch);
        // Instrument 0, the custom bytes just written, with volume field 0.
        vrc7(chip, uint8_t(0x30 + c.channel), 0x00);
        vrc7_note(chip, c.channel, c.fnum, c.block, true);
        chip.skip(2000);
        std::vector<int32_t> s = chip.render(SECOND);
        expect_hz(s, vrc7_hz(c.fnum, c.block, c.multiple));
        EXPECT_GT(peak(s), 6000);
        vrc7_note(chip, c.channel, c.fnum, c.block, false);
        chip.skip(7 * SECOND); // release at 60 per tick: under six seconds to silence
        EXPECT_EQ(peak(chip.render(1000)), 0);
    }
}

// Records one peak per 735-sample frame, so the envelope can be followed frame by frame.
std::vector<int32_t> frame_peaks(Chip& chip, int frames) {
    std::vector<int32_t> p;
    for (int i = 0; i < frames; ++i)
        p.push_back(peak(chip.render(735)));
    return p;
}

TEST(SndVrc7, EnvelopeReachesSustainAndReleases) {
    // Carrier: instant attack, decay rate 8 to sustain level 4 (two octaves down), release 8.
    const uint8_t patch[8] = {0x01, 0x21, 0x3F, 0x00, 0x00, 0xF8, 0x00, 0x48};
    Chip chip(nes_snd_vrc7_chip, false);
    vrc7_custom(chip, patch);
    vrc7(chip, 0x30, 0x00);
    vrc7_note(chip, 0, 290, 4, true);
    std::vector<int32_t> on = frame_peaks(chip, 100);
    EXPECT_GT(on[0], 7000);
    // Sustain: attenuation 4 << 18 is 2 octaves: a quarter of the full level, then steady.
    for (int f = 60; f < 100; ++f)
        EXPECT_NEAR(on[f], on[0] / 4, on[0] / 40) << f;
    // Key off only: the same fnum and block with the key bit clear.
    vrc7_note(chip, 0, 290, 4, false);
    std::vector<int32_t> off = frame_peaks(chip, 40);
    // Each frame may exceed the one before by at most 2, so the release never climbs.
    for (int f = 1; f < 40; ++f)
        EXPECT_LE(off[f], off[f - 1] + 2) << f;
    // Release at 32 per tick for 40 frames (33k ticks): about two octaves further down.
    EXPECT_LT(off[39], on[99] / 2);
    // Still above 0 after 40 frames, so release 8 has not yet reached silence.
    EXPECT_GT(off[39], 0);
}

TEST(SndVrc7, KeyOffWithSustainBitReleasesMoreSlowly) {
    const uint8_t patch[8] = {0x01, 0x21, 0x3F, 0x00, 0x00, 0xF0, 0x00, 0x0F};
    int32_t level[2];
    for (int sustain = 0; sustain < 2; ++sustain) {
        Chip chip(nes_snd_vrc7_chip, false);
        vrc7_custom(chip, patch);
        vrc7(chip, 0x30, 0x00);
        // The sustain bit goes into both the key-on and key-off writes. By the expected values
        // below it gives release rate 20, against 60 without it.
        vrc7_note(chip, 0, 290, 4, true, sustain);
        chip.skip(2000);
        vrc7_note(chip, 0, 290, 4, false, sustain);
        chip.skip(SECOND / 2);
        level[sustain] = peak(chip.render(735));
    }
    // After n ticks the attenuation is rate x n; in log units rate x n / 64, 8192 per octave.
    const double ticks = (SECOND / 2) * 21477270.0 / 432 / SECOND;
    for (int sustain = 0; sustain < 2; ++sustain) {
        const double rate = sustain ? 20 : 60;
        // Rate 60 gives 60 x 24858 / 64 ≈ 23304 log units, or 2.84 octaves, so 8192 x 2^-2.84 ≈
        // 1140. Rate 20 gives 0.95 octaves, ≈ 4245. Each must match within 5%.
        const double expected = 8192 * std::exp2(-(rate * ticks / 64) / 8192);
        EXPECT_NEAR(level[sustain], expected, expected * 0.05) << sustain;
    }
}

TEST(SndVrc7, FeedbackChangesTheWaveform) {
    auto render = [](uint8_t feedback) {
        // Modulator at full level, both operators sustained with instant attack.
        const uint8_t patch[8] = {0x21, 0x21, 0x00, feedback, 0xF0, 0xF0, 0x0F, 0x0F};
        Chip chip(nes_snd_vrc7_chip, false);
        vrc7_custom(chip, patch);
        vrc7(chip, 0x30, 0x00);
        vrc7_note(chip, 0, 290, 4, true);
        chip.skip(1000);
        return chip.render(4000);
    };
    const std::vector<int32_t> none = render(0), strong = render(7);
    // A second render with feedback 0 must repeat the first exactly, so any difference from strong
    // comes from feedback, not from state left in the chip.
    EXPECT_EQ(render(0), none);
    double diff = 0, size = 0;
    for (size_t i = 0; i < none.size(); ++i) {
        diff += std::abs(none[i] - strong[i]);
        size += std::abs(none[i]);
    }
    // The summed difference must exceed 10% of the feedback-0 signal's summed magnitude.
    EXPECT_GT(diff, size * 0.1);
}

TEST(SndVrc7, CustomInstrumentReloadsOnlyAfterItsBytesChange) {
    Chip chip(nes_snd_vrc7_chip, false);
    vrc7_custom(chip, SINE_PATCH);
    vrc7(chip, 0x30, 0x00);
    vrc7_note(chip, 0, 290, 4, true);
    chip.skip(2000);
    expect_hz(chip.render(SECOND / 2), vrc7_hz(290, 4, 1));
    // Changing custom byte 1 alone is not picked up: the pitch stays at multiple 1.
    vrc7(chip, 0x01, 0x22); // carrier multiple 2 in the custom bytes
    expect_hz(chip.render(SECOND / 2), vrc7_hz(290, 4, 1)); // not taken yet
    // Writing 0x30 again makes the channel take the changed bytes, so the pitch becomes ≈ 880 Hz.
    vrc7(chip, 0x30, 0x00);
    chip.skip(100);
    expect_hz(chip.render(SECOND / 2), vrc7_hz(290, 4, 2));
    // Byte 1 goes back to 0x21, and one 0x30 write returns the pitch to ≈ 440 Hz.
    vrc7(chip, 0x01, 0x21);
    vrc7(chip, 0x30, 0x00); // reloads once
    chip.skip(100);
    expect_hz(chip.render(SECOND / 2), vrc7_hz(290, 4, 1));
}

// ---- Through the sound unit -------------------------------------------------------------------

using PortWrites = std::vector<std::pair<uint32_t, uint8_t>>;

// The chip-level VRC7 setup as a list of port writes: SINE_PATCH, instrument 0, and channel 0
// keyed at fnum 290, block 4.
PortWrites vrc7_port_writes() {
    PortWrites w;
    auto reg = [&w](uint8_t index, uint8_t value) {
        w.push_back({0x9010, index});
        w.push_back({0x9030, value});
    };
    for (uint8_t i = 0; i < 8; ++i)
        reg(i, SINE_PATCH[i]);
    reg(0x30, 0x00);
    reg(0x10, 290 & 0xFF);
    reg(0x20, 0x10 | (4 << 1) | (290 >> 8));
    return w;
}

// The same square wave and record 7 as n106_channel7 with f = 3867, one channel and volume 15.
PortWrites n106_port_writes() {
    PortWrites w = {{0xF800, 0x80}};
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00})
        w.push_back({0x4800, b});
    w.push_back({0xF800, 0x80 | 0x78});
    for (uint8_t b : {uint8_t(3867 & 0xFF), uint8_t(0), uint8_t(3867 >> 8), uint8_t(0),
                      uint8_t(0x10), uint8_t(0), uint8_t(0), uint8_t(0x0F)})
        w.push_back({0x4800, b});
    return w;
}

// fds_square(1031) as port writes, where 0xA0 is 0x80 | 32 and 4 is 1031 >> 8.
PortWrites fds_port_writes() {
    PortWrites w = {{0x4089, 0x80}};
    for (uint32_t a = 0; a < 64; ++a)
        w.push_back({0x4040 + a, uint8_t(a < 32 ? 63 : 0)});
    for (auto r : PortWrites{{0x4089, 0}, {0x4080, 0xA0}, {0x4082, 1031 & 0xFF}, {0x4083, 4}})
        w.push_back(r);
    return w;
}

TEST(SndFramework, InstalledChipPlaysThroughTheSoundUnit) {
    struct Case {
        const char* name;
        uint8_t flag;
        PortWrites writes;
        double hz;
    } cases[] = {
        {"VRC6",
         NES_CHIP_VRC6,
         {{0x9000, 0x7F}, {0x9001, 253}, {0x9002, 0x80}},
         CPU_CLOCK / (16 * 254)},
        {"5B",
         NES_CHIP_5B,
         {{0xC000, 7}, {0xE000, 0x3E}, {0xC000, 0}, {0xE000, 126}, {0xC000, 8}, {0xE000, 15}},
         FIVEB_CLOCK / 254},
        {"MMC5",
         NES_CHIP_MMC5,
         {{0x5015, 1}, {0x5000, 0xBF}, {0x5002, 253}, {0x5003, 0x08}},
         CPU_CLOCK / (16 * 254)},
        {"VRC7", NES_CHIP_VRC7, vrc7_port_writes(), vrc7_hz(290, 4, 1)},
        {"Namco 106", NES_CHIP_N106, n106_port_writes(), n106_hz(3867, 1, 16)},
        {"disk", NES_CHIP_DISK, fds_port_writes(), 440},
    };
    // In the 5B case, mixer 0x3E keeps only tone 0, and period 126 gives FIVEB_CLOCK / 254 ≈ 440.4
    // Hz.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from nes_apu_init, installs only its own chip flag and feeds its writes
        // through the sound unit's expansion port. The disk case runs last, so its chip is still
        // installed for the read after the loop.
        nes_apu_init();
        nes_apu_set_channel_gate(NES_GATE_CHIPS, 1); // the machine's settings are not loaded here
        nes_apu_install_chips(c.flag);
        for (const auto& w : c.writes)
            nes_apu_write_expansion(w.first, w.second);
        // 6 x 735 = 4410 samples in one buffer, rendered one 735-sample frame at a time.
        std::vector<int32_t> s(6 * 735);
        for (int f = 0; f < 6; ++f)
            nes_apu_render(s.data() + f * 735, 735);
        expect_hz(s, c.hz);
        EXPECT_GT(spread(s), 3000);
    }
    // The disk chip answers reads at once: gain 0 latched from the volume envelope.
    EXPECT_EQ(nes_apu_read_expansion(0x4090), 0x40 | 32);
}

} // namespace
