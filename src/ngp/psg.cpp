// Neo Geo Pocket sound: two SN76489-style chips (three square tones and a noise channel each),
// integrated exactly over each output sample; the three tones of one chip and the noise of the
// other are heard. The 8-bit DAC port is recorded in a ring that nothing plays.
#include <algorithm>
#include <cstring>

#include "ngp/ngp.h"

static_assert(sizeof(NgpPsgChip) == 27 * sizeof(int32_t), "27 fields");

namespace {

constexpr int32_t VOLUMES[16] = {10922, 8675, 6891, 5473, 4348, 3453, 2743, 2179,
                                 1731,  1374, 1092, 867,  689,  547,  434,  0};
constexpr int32_t SAMPLE = 65536;
constexpr int64_t SAMPLE_LIMIT = 0x7FFF0000;
constexpr uint32_t DAC_RING = 0x40000;
constexpr int MIX_CHUNK = 256; // samples mixed in one pass over the channels

NgpPsgChip chips[2];
// Samples for which a chip's noise channel has not been stepped yet. A noise channel nobody
// hears is stepped only when something looks at it or its chip is written; the tone chip's
// noise is never heard.
int64_t noise_behind[2] = {0, 0};
int32_t unit = 15052;
uint8_t dac_ring[DAC_RING];
uint32_t dac_position = 0;
uint32_t dac_count = 0;

inline void catch_up_noise(int chip);

void update_noise_period(NgpPsgChip& c) {
    int low = c.regs[6] & 3;
    c.period[3] = low == 3 ? c.period[2] * 2 : unit << (5 + low);
}

// A noise channel that runs at twice tone 2's period follows a change of it (after the
// samples it was left behind have run at the old one).
[[gnu::noinline]] void follow_tone_2(int chip) {
    catch_up_noise(chip);
    chips[chip].period[3] = chips[chip].period[2] * 2;
}

inline void update_tone_period(int chip, int ch) {
    NgpPsgChip& c = chips[chip];
    int32_t v = c.regs[2 * ch];
    c.period[ch] = (v ? v : 1) * unit;
    if (ch == 2 && (c.regs[6] & 3) == 3) follow_tone_2(chip);
}

// A write of the noise control register: its feedback, its period and a fresh shift register.
[[gnu::noinline]] void write_noise_control(int chip) {
    NgpPsgChip& c = chips[chip];
    catch_up_noise(chip);
    c.feedback = (c.regs[6] & 4) ? 0x14002 : 0x8000;
    update_noise_period(c);
    c.shift = 0x0F35;
    c.output[3] = 1;
}

// The time (0-65536) a square tone was high during one sample. The output toggles when the
// counter runs out (at time counter, then every period); the toggles inside the sample are
// counted in one step instead of one at a time.
int32_t step_tone(NgpPsgChip& c, int ch) {
    int32_t counter = c.counter[ch], period = c.period[ch], out = c.output[ch];
    if (counter > SAMPLE) {
        c.counter[ch] = counter - SAMPLE;
        return out ? SAMPLE : 0;
    }
    int32_t after = SAMPLE - counter; // time left after the first toggle
    int32_t full = after / period;    // whole periods after it, each ending in a toggle
    int32_t rest = after % period;
    // Before the first toggle the old state; the whole periods alternate, starting inverted.
    int32_t high = (out ? counter : 0) + period * (out ? full / 2 : (full + 1) / 2);
    int32_t last = out ^ ((full + 1) & 1);
    if (last) high += rest;
    c.output[ch] = last;
    c.counter[ch] = period - rest;
    return high;
}

// One sample of a noise channel held in locals: the time (0-65536) it was high. The register
// shifts each time the counter runs out.
inline int32_t noise_step(int32_t& counter, int32_t& out, uint32_t& shift, int32_t period,
                          uint32_t feedback) {
    int32_t remaining = SAMPLE, high = 0;
    while (counter <= remaining) {
        if (out) high += counter;
        remaining -= counter;
        if (shift & 1) shift ^= feedback;
        shift >>= 1;
        out = static_cast<int32_t>(shift & 1);
        counter += period;
    }
    if (out) high += remaining;
    counter -= remaining;
    return high;
}

int32_t step_noise(NgpPsgChip& c) {
    uint32_t shift = static_cast<uint32_t>(c.shift);
    int32_t high = noise_step(c.counter[3], c.output[3], shift, c.period[3],
                              static_cast<uint32_t>(c.feedback));
    c.shift = static_cast<int32_t>(shift);
    return high;
}

// Moves a tone on by n samples without its levels: the toggles in that time are counted at once,
// which leaves the counter and the level where n single samples leave them.
void skip_tone(NgpPsgChip& c, int ch, int n) {
    int64_t counter = c.counter[ch], span = int64_t(n) * SAMPLE;
    if (counter > span) {
        c.counter[ch] = static_cast<int32_t>(counter - span);
        return;
    }
    int64_t period = c.period[ch];
    int64_t toggles = 1 + (span - counter) / period;
    c.counter[ch] = static_cast<int32_t>(counter + toggles * period - span);
    c.output[ch] ^= static_cast<int32_t>(toggles & 1);
}

// The samples before the next toggle (the counter still exceeds a whole sample at their start),
// at most left: each of them is all high or all low.
inline int quiet_run(int32_t counter, int left) {
    return counter > SAMPLE ? std::min(left, (counter - 1) / SAMPLE) : 0;
}

// The mix's sums of channel levels (volume times time high, in 1/65536 of a sample): three tones
// at full volume all through a sample stay below 2^32.
static_assert(3 * uint64_t(VOLUMES[0]) * SAMPLE < (uint64_t(1) << 32), "a sum fits 32 bits");

// Adds n samples of a tone at its volume to sum.
void add_tone(NgpPsgChip& c, int ch, uint32_t* sum, int n) {
    uint32_t volume = static_cast<uint32_t>(c.volume[ch]);
    if (volume == 0) {
        skip_tone(c, ch, n);
        return;
    }
    for (int i = 0; i < n;) {
        if (int run = quiet_run(c.counter[ch], n - i)) {
            c.counter[ch] -= run * SAMPLE;
            if (c.output[ch])
                for (int end = i + run; i < end; ++i)
                    sum[i] += volume * SAMPLE;
            else
                i += run;
            continue;
        }
        sum[i++] += volume * static_cast<uint32_t>(step_tone(c, ch));
    }
}

// Runs the noise channel for n samples, adding them at its volume to sum when sum is given, on
// local copies of its state. Its counter restarts from the time left in the sample of
// a shift, so the samples with a shift are stepped one by one.
void run_noise(NgpPsgChip& c, uint32_t* sum, int n) {
    uint32_t volume = sum ? static_cast<uint32_t>(c.volume[3]) : 0;
    int32_t counter = c.counter[3], period = c.period[3], out = c.output[3];
    uint32_t shift = static_cast<uint32_t>(c.shift), feedback = static_cast<uint32_t>(c.feedback);
    for (int i = 0; i < n;) {
        if (int run = quiet_run(counter, n - i)) {
            counter -= run * SAMPLE;
            if (volume && out)
                for (int end = i + run; i < end; ++i)
                    sum[i] += volume * SAMPLE;
            else
                i += run;
            continue;
        }
        int32_t high = noise_step(counter, out, shift, period, feedback);
        if (volume) sum[i] += volume * static_cast<uint32_t>(high);
        ++i;
    }
    c.counter[3] = counter;
    c.output[3] = out;
    c.shift = static_cast<int32_t>(shift);
}

// Steps a chip's noise channel through the samples it was left behind.
__attribute__((noinline)) void step_behind_noise(int chip) {
    for (int64_t& behind = noise_behind[chip]; behind > 0;) {
        int n = static_cast<int>(std::min<int64_t>(behind, 1 << 30));
        run_noise(chips[chip], nullptr, n);
        behind -= n;
    }
}
inline void catch_up_noise(int chip) {
    if (noise_behind[chip]) step_behind_noise(chip);
}

// A sum of channel levels (volume times time high) as a sample centred on 0: each sounding
// channel swings by half its volume either side of it, so the offset is half the sum of their
// volumes over a whole sample.
inline int32_t limit(int64_t v, int64_t offset) {
    return static_cast<int32_t>(std::clamp(v - offset, -SAMPLE_LIMIT, SAMPLE_LIMIT) >> 16);
}

// Each sum lies within half its volumes either side of its offset (a channel is high between
// none and all of a sample), which is inside the limit even with every channel of a chip at full
// volume: the mix shifts the difference without clamping it, in 32 bits (the difference of the
// unsigned sum and offset, taken as signed).
static_assert(4 * int64_t(VOLUMES[0]) * (SAMPLE / 2) <= SAMPLE_LIMIT, "no sum reaches the limit");
inline int32_t centred(uint32_t v, uint32_t offset) {
    return static_cast<int32_t>(v - offset) >> 16;
}

inline int64_t tones_offset(const NgpPsgChip& c) {
    return (int64_t(c.volume[0]) + c.volume[1] + c.volume[2]) * (SAMPLE / 2);
}
inline int64_t noise_offset(const NgpPsgChip& c) {
    return int64_t(c.volume[3]) * (SAMPLE / 2);
}

// Sets the register a command byte writes: a latch byte sets the low 4 bits of the register it
// names, a data byte the high bits of a latched tone value. Returns the register written, or -1
// (a data byte after the latch of a volume or of the noise control).
inline int set_register(NgpPsgChip& c, uint8_t b) {
    int r;
    if (b & 0x80) {
        r = (b >> 4) & 7;
        c.latched = r;
        c.regs[r] = (c.regs[r] & ~0x0F) | (b & 0x0F);
        return r;
    }
    r = c.latched;
    if (!((1u << r) & 0x15)) return -1;
    c.regs[r] = (c.regs[r] & 0x0F) | (b & 0x3F) << 4;
    return r;
}

} // namespace

void ngp_psg_write(int chip, uint8_t b) {
    chip &= 1;
    NgpPsgChip& c = chips[chip];
    const int r = set_register(c, b);
    if (r < 0) return;
    if (r == 6)
        write_noise_control(chip);
    else if (r & 1)
        c.volume[r >> 1] = VOLUMES[c.regs[r] & 0x0F];
    else
        update_tone_period(chip, r >> 1);
}

const NgpPsgChip* ngp_psg_chip(int chip) {
    catch_up_noise(chip & 1);
    return &chips[chip & 1];
}

void ngp_sound_init(int rate) {
    unit = rate == 22050 ? 7526 : rate == 11025 ? 3763 : 15052;
    std::memset(chips, 0, sizeof chips);
    noise_behind[0] = noise_behind[1] = 0;
    for (NgpPsgChip& c : chips) {
        for (int r = 0; r < 8; ++r)
            c.regs[r] = (r & 1) ? 15 : 0;
        for (int ch = 0; ch < 4; ++ch) {
            c.period[ch] = unit;
            c.counter[ch] = unit;
        }
    }
    std::memset(dac_ring, 0x80, sizeof dac_ring);
    dac_position = dac_count = 0;
}

int32_t ngp_psg_tones_sample() {
    catch_up_noise(NGP_TONE_CHIP);
    NgpPsgChip& c = chips[NGP_TONE_CHIP];
    int64_t sum = 0;
    for (int ch = 0; ch < 3; ++ch)
        sum += int64_t(c.volume[ch]) * step_tone(c, ch);
    step_noise(c);
    return limit(sum, tones_offset(c));
}

int32_t ngp_psg_noise_sample() {
    catch_up_noise(NGP_NOISE_CHIP);
    NgpPsgChip& c = chips[NGP_NOISE_CHIP];
    for (int ch = 0; ch < 3; ++ch)
        step_tone(c, ch);
    return limit(int64_t(c.volume[3]) * step_noise(c), noise_offset(c));
}

void ngp_sound_mix(int16_t* left, int16_t* right, int n) {
    NgpPsgChip& tones = chips[NGP_TONE_CHIP];
    NgpPsgChip& noise = chips[NGP_NOISE_CHIP];
    if (n < 1) return;
    noise_behind[NGP_TONE_CHIP] += n;
    bool noise_heard = noise.volume[3] != 0;
    if (noise_heard)
        catch_up_noise(NGP_NOISE_CHIP);
    else
        noise_behind[NGP_NOISE_CHIP] += n;
    if (!tones.volume[0] && !tones.volume[1] && !tones.volume[2] && !noise_heard) {
        // Nothing heard: the tones only move on.
        for (int ch = 0; ch < 3; ++ch) {
            skip_tone(tones, ch, n);
            skip_tone(noise, ch, n);
        }
        std::fill(left, left + n, int16_t(0));
        std::fill(right, right + n, int16_t(0));
        return;
    }
    uint32_t tone_sum[MIX_CHUNK], noise_sum[MIX_CHUNK];
    for (int done = 0; done < n;) {
        int count = std::min(n - done, MIX_CHUNK);
        std::fill(tone_sum, tone_sum + count, 0u);
        std::fill(noise_sum, noise_sum + count, 0u);
        for (int ch = 0; ch < 3; ++ch) {
            add_tone(tones, ch, tone_sum, count);
            skip_tone(noise, ch, count);
        }
        if (noise_heard) run_noise(noise, noise_sum, count);
        const uint32_t tone_centre = static_cast<uint32_t>(tones_offset(tones));
        const uint32_t noise_centre = static_cast<uint32_t>(noise_offset(noise));
        for (int i = 0; i < count; ++i) {
            int32_t s =
                (centred(noise_sum[i], noise_centre) + centred(tone_sum[i], tone_centre)) >> 1;
            left[done + i] = right[done + i] = static_cast<int16_t>(s);
        }
        done += count;
    }
}

void ngp_dac_write() {
    dac_ring[dac_position] = ngp_mem->ram[0xA2];
    dac_position = (dac_position + 1) % DAC_RING;
    dac_count = (dac_count + 1) % DAC_RING;
}
