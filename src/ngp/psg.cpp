// Neo Geo Pocket sound: two SN76489-style chips (three square tones and a noise channel each),
// integrated exactly over each output sample; the three tones of one chip and the noise of the
// other are heard. The 8-bit DAC port is recorded in a ring that nothing plays.
#include <cstring>

#include "ngp/ngp.h"

static_assert(sizeof(NgpPsgChip) == 27 * sizeof(int32_t), "27 fields");

namespace {

constexpr int32_t VOLUMES[16] = {10922, 8675, 6891, 5473, 4348, 3453, 2743, 2179,
                                 1731,  1374, 1092, 867,  689,  547,  434,  0};
constexpr int32_t SAMPLE = 65536;
constexpr int64_t SAMPLE_LIMIT = 0x7FFF0000;
constexpr uint32_t DAC_RING = 0x40000;

NgpPsgChip chips[2];
int32_t unit = 15052;
uint8_t dac_ring[DAC_RING];
uint32_t dac_position = 0;
uint32_t dac_count = 0;

void update_noise_period(NgpPsgChip& c) {
    int low = c.regs[6] & 3;
    c.period[3] = low == 3 ? c.period[2] * 2 : unit << (5 + low);
}

void update_tone_period(NgpPsgChip& c, int ch) {
    int32_t v = c.regs[2 * ch];
    c.period[ch] = (v ? v : 1) * unit;
    if (ch == 2 && (c.regs[6] & 3) == 3) c.period[3] = c.period[2] * 2;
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

int32_t step_noise(NgpPsgChip& c) {
    int32_t remaining = SAMPLE, high = 0;
    while (c.counter[3] <= remaining) {
        if (c.output[3]) high += c.counter[3];
        remaining -= c.counter[3];
        uint32_t s = static_cast<uint32_t>(c.shift);
        if (s & 1) s ^= static_cast<uint32_t>(c.feedback);
        s >>= 1;
        c.shift = static_cast<int32_t>(s);
        c.output[3] = static_cast<int32_t>(s & 1);
        c.counter[3] += c.period[3];
    }
    if (c.output[3]) high += remaining;
    c.counter[3] -= remaining;
    return high;
}

inline int32_t limit(int64_t v) {
    return static_cast<int32_t>((v > SAMPLE_LIMIT ? SAMPLE_LIMIT : v) >> 16);
}

} // namespace

const NgpPsgChip* ngp_psg_chip(int chip) {
    return &chips[chip & 1];
}

void ngp_sound_init(int rate) {
    unit = rate == 22050 ? 7526 : rate == 11025 ? 3763 : 15052;
    std::memset(chips, 0, sizeof chips);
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

void ngp_psg_write(int chip, uint8_t b) {
    NgpPsgChip& c = chips[chip & 1];
    if (b & 0x80) {
        int r = (b >> 4) & 7;
        c.latched = r;
        c.regs[r] = (c.regs[r] & ~0x0F) | (b & 0x0F);
        if (r == 6) {
            c.feedback = (c.regs[6] & 4) ? 0x14002 : 0x8000;
            update_noise_period(c);
            c.shift = 0x0F35;
            c.output[3] = 1;
        } else if (r & 1) {
            c.volume[r >> 1] = VOLUMES[b & 0x0F];
        } else {
            update_tone_period(c, r >> 1);
        }
        return;
    }
    int r = c.latched;
    if (r == 0 || r == 2 || r == 4) {
        c.regs[r] = (c.regs[r] & 0x0F) | (b & 0x3F) << 4;
        update_tone_period(c, r >> 1);
    }
}

int32_t ngp_psg_tones_sample() {
    NgpPsgChip& c = chips[NGP_TONE_CHIP];
    int64_t sum = 0;
    for (int ch = 0; ch < 3; ++ch)
        sum += int64_t(c.volume[ch]) * step_tone(c, ch);
    step_noise(c);
    return limit(sum);
}

int32_t ngp_psg_noise_sample() {
    NgpPsgChip& c = chips[NGP_NOISE_CHIP];
    for (int ch = 0; ch < 3; ++ch)
        step_tone(c, ch);
    return limit(int64_t(c.volume[3]) * step_noise(c));
}

void ngp_sound_mix(int16_t* left, int16_t* right, int n) {
    for (int i = 0; i < n; ++i) {
        int32_t noise = ngp_psg_noise_sample();
        int32_t s = (noise + ngp_psg_tones_sample()) >> 1;
        left[i] = right[i] = static_cast<int16_t>(s);
    }
}

void ngp_dac_write() {
    dac_ring[dac_position] = ngp_mem->ram[0xA2];
    dac_position = (dac_position + 1) % DAC_RING;
    dac_count = (dac_count + 1) % DAC_RING;
}
