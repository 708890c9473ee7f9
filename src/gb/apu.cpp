// The Game Boy sound unit: register writes go at once to a live copy of the channel state (read
// back through NR52) and into a log stamped with the CPU clock; once a frame the mixer replays the
// log over its own copy at the samples the stamps fall on and synthesises 736 stereo samples.
#include <climits>
#include <cstring>

#include "gb/gb.h"

uint8_t gb_apu_regs[48];
GbApuChannels gb_apu_live_state;
GbApuChannels gb_apu_mixer_state;

namespace {

constexpr int RATE = 44100;
constexpr int LOG_SIZE = 65536;
constexpr int FREQ_LIMIT = 2048; // 2048 - f = 0: no pitch, silence

struct GbApuWrite {
    uint16_t address;
    uint8_t value;
    uint8_t unused;
    uint32_t stamp;
};
GbApuWrite gb_apu_log[LOG_SIZE];
int gb_apu_log_count;
uint32_t gb_apu_frame_clock;
uint32_t gb_apu_seq_count;
// The live copy's own sequencer: the steps it has run since the frame began, and its step count.
// It runs the frame's steps at the times the mixer runs them, so that NR52 sees a length run out.
int64_t live_steps;
uint32_t live_seq_count;
int32_t gb_apu_aux[4];

// Phase state shared by both copies.
int64_t square_acc[2];
int square_step[2];
int64_t wave_acc;
int wave_pos;
int wave_nibble;
int64_t noise_acc;
int lfsr_index;
int32_t gb_apu_noise_level;

constexpr int8_t GB_DUTY_TABLE[4][8] = {
    {-1, 1, -1, -1, -1, -1, -1, -1},
    {1, 1, -1, -1, -1, -1, -1, -1},
    {1, 1, 1, 1, -1, -1, -1, -1},
    {-1, -1, 1, 1, 1, 1, 1, 1},
};

struct NoiseFreq {
    int32_t v[256];
};
constexpr NoiseFreq make_noise_freq() {
    NoiseFreq t{};
    const int32_t high[8] = {1048576, 524288, 262144, 174762, 131072, 104857, 87381, 74898};
    for (int v = 0; v < 256; v++) {
        const int s = v >> 4, r = v & 7;
        if (s >= 14)
            t.v[v] = high[r];
        else // 524288 / r / 2^(s+1), with r = 0 counted as 0.5
            t.v[v] = r == 0 ? int32_t(524288 >> s) : int32_t(524288 / (int64_t(r) << (s + 1)));
    }
    return t;
}
constexpr NoiseFreq GB_NOISE_FREQ = make_noise_freq();

// Output bits of the noise shift registers, seeded with 0x3F: bit 0 out, shift right, bit 0 XOR
// bit 1 into the top bit, kept as counts: ones[i] is the number of 1 bits among the first i, so
// that the mixer sums any run of steps with two look-ups.
constexpr int LFSR_STEPS = 32768;
struct Lfsr {
    uint32_t ones[LFSR_STEPS + 1];
};
constexpr Lfsr make_lfsr(int width) {
    Lfsr t{};
    uint32_t r = 0x3F;
    for (int i = 0; i < LFSR_STEPS; i++) {
        const uint32_t out = r & 1;
        t.ones[i + 1] = t.ones[i] + out;
        const uint32_t feed = (r ^ (r >> 1)) & 1;
        r = (r >> 1) | (feed << (width - 1));
    }
    return t;
}
const Lfsr GB_LFSR7 = make_lfsr(7);
const Lfsr GB_LFSR15 = make_lfsr(15);

// The 1 bits among n steps from index start, going round the table.
int64_t lfsr_ones(const Lfsr& t, int start, int64_t n) {
    const int64_t laps = n / LFSR_STEPS;
    const int end = start + int(n % LFSR_STEPS);
    int64_t ones = laps * t.ones[LFSR_STEPS];
    if (end <= LFSR_STEPS)
        ones += t.ones[end] - t.ones[start];
    else
        ones += (t.ones[LFSR_STEPS] - t.ones[start]) + t.ones[end - LFSR_STEPS];
    return ones;
}

constexpr uint8_t GB_WAVE_POWER_ON[2][16] = {
    {0x06, 0xFE, 0x0E, 0x7F, 0x00, 0xFF, 0x58, 0xDF, 0x00, 0xEC, 0x00, 0xBF, 0x0C, 0xED, 0x03,
     0xF7},
    {0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
     0xFF},
};

int32_t clamp_freq(int64_t f) {
    return f < 0 ? 0 : f > FREQ_LIMIT ? FREQ_LIMIT : int32_t(f);
}

// Square channel words: channel 1 at 0 (with its sweep words), channel 2 at 14 (without).
struct SquareWords {
    int on, length, reload, duty, volume, initial, up, period, freq, freq_reg, length_enable;
};
constexpr SquareWords SQUARE[2] = {
    {GB_APU_C1_ON, GB_APU_C1_LENGTH, GB_APU_C1_RELOAD, GB_APU_C1_DUTY, GB_APU_C1_VOLUME,
     GB_APU_C1_INITIAL, GB_APU_C1_UP, GB_APU_C1_PERIOD, GB_APU_C1_FREQ, GB_APU_C1_FREQ_REG,
     GB_APU_C1_LENGTH_ENABLE},
    {GB_APU_C2_ON, GB_APU_C2_LENGTH, GB_APU_C2_RELOAD, GB_APU_C2_DUTY, GB_APU_C2_VOLUME,
     GB_APU_C2_INITIAL, GB_APU_C2_UP, GB_APU_C2_PERIOD, GB_APU_C2_FREQ, GB_APU_C2_FREQ_REG,
     GB_APU_C2_LENGTH_ENABLE},
};

void envelope_write(int32_t* w, int initial, int volume, int up, int period, uint8_t v) {
    w[initial] = w[volume] = v >> 4;
    w[up] = (v >> 3) & 1;
    w[period] = v & 7;
}

void square_write(int32_t* w, int ch, int reg, uint8_t v) {
    const SquareWords& s = SQUARE[ch];
    switch (reg) {
    case 1:
        w[s.duty] = v >> 6;
        w[s.length] = w[s.reload] = 64 - (v & 0x3F);
        break;
    case 2:
        envelope_write(w, s.initial, s.volume, s.up, s.period, v);
        if (!(v & 0xF8)) w[s.on] = 0; // DAC off: volume 0 and no rising envelope
        break;
    case 3:
        w[s.freq_reg] = (w[s.freq_reg] & 0x700) | v;
        w[s.freq] = (w[s.freq] & 0x700) | v;
        break;
    case 4: {
        w[s.freq_reg] = (w[s.freq_reg] & 0xFF) | (v & 7) << 8;
        w[s.freq] = (w[s.freq] & 0xFF) | (v & 7) << 8;
        w[s.length_enable] = (v >> 6) & 1;
        if (v & 0x80) {
            const bool restart = ch == 0 ? w[s.initial] == 0 : !w[s.on] || w[s.volume] == 0;
            w[s.volume] = w[s.initial];
            w[s.on] = 1;
            w[s.length] = w[s.reload];
            if (restart) {
                square_acc[ch] = 0;
                square_step[ch] = 0;
            }
        }
        break;
    }
    default: break;
    }
}

void apply_write(GbApuChannels* state, uint32_t address, uint8_t v) {
    int32_t* w = state->w;
    const uint32_t r = (address - 0xFF10) & 0x3F;
    if (r >= 48) return;
    gb_apu_regs[r] = v;
    switch (r) {
    case 0x00:
        w[GB_APU_C1_SWEEP_PERIOD] = (v >> 4) & 7;
        w[GB_APU_C1_SWEEP_DOWN] = (v >> 3) & 1;
        w[GB_APU_C1_SWEEP_SHIFT] = v & 7;
        break;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04: square_write(w, 0, int(r), v); break;
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09: square_write(w, 1, int(r - 5), v); break;
    case 0x0A:
        w[GB_APU_C3_DAC] = v >> 7;
        if (!(v & 0x80)) w[GB_APU_C3_ON] = 0;
        break;
    case 0x0B:
        w[GB_APU_C3_LENGTH] = w[GB_APU_C3_RELOAD] = 256 - v;
        w[GB_APU_C3_ON] = v != 0 || !w[GB_APU_C3_LENGTH_ENABLE];
        break;
    case 0x0C: {
        static const int32_t kLevel[4] = {0, 4, 2, 1};
        w[GB_APU_C3_LEVEL] = kLevel[(v >> 5) & 3];
        break;
    }
    case 0x0D: w[GB_APU_C3_FREQ] = (w[GB_APU_C3_FREQ] & 0x700) | v; break;
    case 0x0E:
        w[GB_APU_C3_FREQ] = (w[GB_APU_C3_FREQ] & 0xFF) | (v & 7) << 8;
        w[GB_APU_C3_LENGTH_ENABLE] = (v >> 6) & 1;
        if (v & 0x80) {
            w[GB_APU_C3_LENGTH] = w[GB_APU_C3_RELOAD];
            w[GB_APU_C3_ON] = 1;
        }
        break;
    case 0x10: w[GB_APU_C4_LENGTH] = w[GB_APU_C4_RELOAD] = 64 - (v & 0x3F); break;
    case 0x11:
        envelope_write(w, GB_APU_C4_INITIAL, GB_APU_C4_VOLUME, GB_APU_C4_UP, GB_APU_C4_PERIOD, v);
        if (v < 0x10) w[GB_APU_C4_ON] = 0;
        break;
    case 0x12:
        w[GB_APU_C4_FREQ] = w[GB_APU_C4_FREQ_COPY] = GB_NOISE_FREQ.v[v];
        w[GB_APU_C4_WIDTH] = v & 8 ? 7 : 15;
        if (v > 0xBF) w[GB_APU_C4_ON] = 0;
        break;
    case 0x13:
        w[GB_APU_C4_LENGTH_ENABLE] = (v >> 6) & 1;
        if (v & 0x80) {
            w[GB_APU_C4_ON] = 1;
            w[GB_APU_C4_LENGTH] = w[GB_APU_C4_RELOAD];
            w[GB_APU_C4_VOLUME] = w[GB_APU_C4_INITIAL];
            if (w[GB_APU_C4_INITIAL] == 0) noise_acc = 0;
        }
        break;
    case 0x14:
        w[GB_APU_RIGHT_VOLUME] = v & 7;
        w[GB_APU_LEFT_VOLUME] = (v >> 4) & 7;
        break;
    case 0x15:
        for (int ch = 0; ch < 4; ch++) {
            w[GB_APU_ROUTE + 2 * ch] = v & (1 << ch);
            w[GB_APU_ROUTE + 2 * ch + 1] = v & (0x10 << ch);
        }
        break;
    case 0x16:
        w[GB_APU_MASTER] = v & 0x80;
        for (int i = 0; i < 4; i++)
            w[GB_APU_NR52_BITS + i] = (v >> i) & 1;
        break;
    default: break;
    }
}

// ---- Synthesis ------------------------------------------------------------------------------

// Rates of the channels (Hz) and the phase steps they give per output sample; the routing bits as
// masks (side 0 right, 1 left; channels 1-4).
struct Pitches {
    int64_t square[2], wave, noise;
    int64_t square_step[2], wave_step;
    int32_t route[2][4];
};

Pitches pitches(const int32_t* w) {
    Pitches p;
    for (int ch = 0; ch < 2; ch++) {
        const int32_t d = FREQ_LIMIT - clamp_freq(w[SQUARE[ch].freq]);
        p.square[ch] = d > 0 ? 131072 / d : 0;
    }
    const int32_t d = FREQ_LIMIT - clamp_freq(w[GB_APU_C3_FREQ]);
    p.wave = d > 0 ? int64_t(65536 / d) * 32 : 0;
    p.noise = w[GB_APU_C4_FREQ] > 0 ? w[GB_APU_C4_FREQ] : 0;
    for (int ch = 0; ch < 2; ch++)
        p.square_step[ch] = p.square[ch] * 65536 / RATE;
    p.wave_step = p.wave * 65536 / RATE;
    for (int side = 0; side < 2; side++)
        for (int ch = 0; ch < 4; ch++)
            p.route[side][ch] = w[GB_APU_ROUTE + 2 * ch + side] ? -1 : 0;
    return p;
}

int wave_nibble_at(int pos) {
    const uint8_t b = gb_apu_regs[0x20 + ((pos & 31) >> 1)];
    return pos & 1 ? b & 0x0F : b >> 4;
}

// A sample's noise level: the mean of its n steps, each 12000 for a 1 bit and -10000 for a 0 bit,
// looked up by step count and count of 1 bits up to the counts a fast noise gives in one sample.
constexpr int NOISE_MEAN_STEPS = 32;
struct NoiseMean {
    int32_t v[NOISE_MEAN_STEPS + 1][NOISE_MEAN_STEPS + 1];
};
constexpr NoiseMean make_noise_mean() {
    NoiseMean t{};
    for (int n = 1; n <= NOISE_MEAN_STEPS; n++)
        for (int ones = 0; ones <= n; ones++)
            t.v[n][ones] = (ones * 22000 - n * 10000) / n;
    return t;
}
constexpr NoiseMean GB_NOISE_MEAN = make_noise_mean();

int32_t noise_sample(const int32_t* w, int64_t a) {
    const int32_t previous = gb_apu_noise_level;
    noise_acc += a;
    if (noise_acc <= RATE) return previous;
    const int64_t n = (noise_acc - 1) / RATE;
    // Each step adds 12000 for a 1 bit and -10000 for a 0 bit.
    const Lfsr& t = w[GB_APU_C4_WIDTH] == 7 ? GB_LFSR7 : GB_LFSR15;
    const int64_t ones = lfsr_ones(t, lfsr_index, n);
    lfsr_index = int((lfsr_index + n) & (LFSR_STEPS - 1));
    noise_acc -= n * RATE;
    gb_apu_noise_level =
        n <= NOISE_MEAN_STEPS ? GB_NOISE_MEAN.v[n][ones] : int32_t((ones * 22000 - n * 10000) / n);
    return previous;
}

void envelope_step(int32_t* w, int on, int volume, int up, int period, uint32_t count) {
    if (!w[on]) return;
    const int p = w[period] & 7;
    if (p && count % (4u * uint32_t(p)) == 0) {
        if (w[up])
            w[volume] = w[volume] < 15 ? w[volume] + 1 : 15;
        else
            w[volume] = w[volume] > 0 ? w[volume] - 1 : 0;
    }
}
void length_step(int32_t* w, int on, int enable, int length) {
    if (w[on] && w[enable] && w[length] > 0 && --w[length] == 0) w[on] = 0;
}

// One sequencer step number c over a copy of the channel state.
void clock_sequencer(int32_t* w, uint32_t c) {
    if (w[GB_APU_C1_ON]) {
        envelope_step(w, GB_APU_C1_ON, GB_APU_C1_VOLUME, GB_APU_C1_UP, GB_APU_C1_PERIOD, c);
        const int q = w[GB_APU_C1_SWEEP_PERIOD] & 7, k = w[GB_APU_C1_SWEEP_SHIFT] & 7;
        if (q && k && c % (2u * uint32_t(q)) == 0) {
            const int32_t f = clamp_freq(w[GB_APU_C1_FREQ]);
            w[GB_APU_C1_FREQ] = clamp_freq(w[GB_APU_C1_SWEEP_DOWN] ? f - (f >> k) : f + (f >> k));
        }
        length_step(w, GB_APU_C1_ON, GB_APU_C1_LENGTH_ENABLE, GB_APU_C1_LENGTH);
    }
    envelope_step(w, GB_APU_C2_ON, GB_APU_C2_VOLUME, GB_APU_C2_UP, GB_APU_C2_PERIOD, c);
    length_step(w, GB_APU_C2_ON, GB_APU_C2_LENGTH_ENABLE, GB_APU_C2_LENGTH);
    length_step(w, GB_APU_C3_ON, GB_APU_C3_LENGTH_ENABLE, GB_APU_C3_LENGTH);
    envelope_step(w, GB_APU_C4_ON, GB_APU_C4_VOLUME, GB_APU_C4_UP, GB_APU_C4_PERIOD, c);
    length_step(w, GB_APU_C4_ON, GB_APU_C4_LENGTH_ENABLE, GB_APU_C4_LENGTH);
}

int64_t step_period() {
    return gb_double_speed ? 32768 : 16384;
}

// Runs the live copy's steps that are due by the current clock; like the mixer's, they pause while
// the master enable is off.
void advance_live() {
    int32_t* w = gb_apu_live_state.w;
    if (!w[GB_APU_MASTER]) return;
    const int64_t elapsed = int64_t(uint32_t(gb_cpu_clock - gb_apu_frame_clock));
    const int64_t period = step_period();
    while (live_steps * period < elapsed) {
        clock_sequencer(w, live_seq_count++);
        live_steps++;
    }
}

// At the end of a mixed frame: the live copy catches up with the steps the mixer ran, and both
// start the next frame from the same step count.
void end_live_frame(int64_t mixer_steps) {
    int32_t* w = gb_apu_live_state.w;
    for (; live_steps < mixer_steps; live_steps++)
        clock_sequencer(w, live_seq_count++);
    live_steps = 0;
    live_seq_count = gb_apu_seq_count;
}

// A run of samples over which the channel state, its pitches and its routing stay as they are.
// Channels whose output cannot change over it (a pitch of 0 or one above the output rate) are
// summed once. The others keep their output for a number of samples worked out from their phase
// (until it reaches the next duty step, wave sample or noise step), so the mix is summed once for
// each stretch in which no output changes.
struct Run {
    const int32_t* w;
    const Pitches* p;
    int32_t square[2][8]; // a square channel's output at each duty step, volume applied
    int32_t wave[16];     // the wave channel's output for each sample value, level applied
    int32_t out[4];       // each channel's output now (0 while it is fixed)
    int32_t span[4];      // samples that the output lasts from the last change (INT32_MAX: ever)
};

// Samples until a phase at acc, rising by inc a sample, reaches limit (at least one).
int32_t samples_until(int64_t acc, int64_t inc, int64_t limit) {
    // Within one step of the limit (every sample for a fast noise): no division.
    if (limit - acc <= inc) return 1;
    return int32_t((limit - acc + inc - 1) / inc);
}

// The channel's output and span from its phase as it is now.
void start_span(Run& run, int ch) {
    const Pitches& p = *run.p;
    switch (ch) {
    case 0:
    case 1:
        run.out[ch] = run.square[ch][square_step[ch]];
        run.span[ch] = samples_until(square_acc[ch], p.square_step[ch], 8192);
        break;
    case 2:
        run.out[ch] = run.wave[wave_nibble];
        run.span[ch] = samples_until(wave_acc, p.wave_step, 65536);
        break;
    default:
        run.out[ch] = gb_apu_noise_level * run.w[GB_APU_C4_VOLUME];
        run.span[ch] = p.noise > 0 ? samples_until(noise_acc, p.noise, RATE + 1) : INT32_MAX;
        break;
    }
}

// Moves the channel's phase on by n samples, n at most its span: at the span's end its output
// changes, as each sample's step would have changed it.
void advance_phase(const Run& run, int ch, int32_t n) {
    const Pitches& p = *run.p;
    switch (ch) {
    case 0:
    case 1:
        square_acc[ch] += n * p.square_step[ch];
        // The phase never goes below 0, so shifts and masks stand for the division.
        square_step[ch] = int((square_step[ch] + (square_acc[ch] >> 13)) & 7);
        square_acc[ch] &= 8191;
        break;
    case 2:
        wave_acc += n * p.wave_step;
        if (wave_acc > 0xFFFF) {
            wave_pos = int((wave_pos + wave_acc / 65536) & 31);
            wave_nibble = wave_nibble_at(wave_pos);
            wave_acc &= 0xFFFF;
        }
        break;
    default:
        if (n == 0 || p.noise == 0) break;
        noise_acc += (n - 1) * p.noise;
        noise_sample(run.w, p.noise);
        break;
    }
}

// The longest run whose noise can be summed in a pass of its own.
constexpr int EACH_SAMPLE_RUN = 1024;

// Mixes n samples from the current state, which nothing changes before the last of them.
void mix_run(const int32_t* w, const Pitches& p, int16_t* right, int16_t* left, int n) {
    Run run;
    run.w = w;
    run.p = &p;
    int32_t fixed[2] = {0, 0};
    const auto fix = [&fixed, &p](int ch, int32_t v) {
        fixed[0] += v & p.route[0][ch];
        fixed[1] += v & p.route[1][ch];
    };
    int running = 0;
    for (int ch = 0; ch < 2; ch++) {
        const SquareWords& s = SQUARE[ch];
        if (!w[s.on] || p.square[ch] == 0) continue;
        if (p.square[ch] > 65000) {
            fix(ch, 15000 * w[s.volume]);
            continue;
        }
        running |= 1 << ch;
        for (int k = 0; k < 8; k++)
            run.square[ch][k] = GB_DUTY_TABLE[w[s.duty] & 3][k] * 10000 * w[s.volume];
    }
    if (w[GB_APU_C3_ON] && w[GB_APU_C3_DAC] && p.wave != 0) {
        const int32_t level = w[GB_APU_C3_LEVEL];
        if (p.wave > 65000) {
            fix(2, ((gb_apu_regs[0x20] >> 4) * 4000 - 30000) * level * 2);
        } else {
            running |= 4;
            for (int k = 0; k < 16; k++)
                run.wave[k] = (k * 2500 - 15000) * level * 2;
        }
    }
    if (w[GB_APU_C4_ON]) running |= 8;
    // A noise that steps more often than the samples changes its output at every sample: it is
    // left out of the spans and added to the others' sums sample by sample at the end.
    const bool noise_each_sample = (running & 8) && p.noise > RATE && n <= EACH_SAMPLE_RUN;
    int32_t sums[2][EACH_SAMPLE_RUN];
    if (noise_each_sample) running &= ~8;
    // Each output stays within 2^18 in size, so the sums and their scaling fit 32 bits and their
    // order does not matter: a change of one output changes the sums by its difference.
    int32_t r = fixed[0], l = fixed[1];
    int32_t since[4], until[4]; // each span's first sample and the sample after its last
    for (int ch = 0; ch < 4; ch++) {
        run.out[ch] = 0;
        run.span[ch] = INT32_MAX;
        if (running & (1 << ch)) start_span(run, ch);
        r += run.out[ch] & p.route[0][ch];
        l += run.out[ch] & p.route[1][ch];
        since[ch] = 0;
        until[ch] = run.span[ch];
    }
    for (int j = 0;;) {
        int32_t end = n;
        for (int ch = 0; ch < 4; ch++)
            if (until[ch] < end) end = until[ch];
        if (noise_each_sample) {
            for (; j < end; j++) {
                sums[0][j] = r;
                sums[1][j] = l;
            }
        } else {
            const int16_t rs = int16_t(r * w[GB_APU_RIGHT_VOLUME] >> 8);
            const int16_t ls = int16_t(l * w[GB_APU_LEFT_VOLUME] >> 8);
            for (; j < end; j++) {
                right[j] = rs;
                left[j] = ls;
            }
        }
        if (j == n) break;
        for (int ch = 0; ch < 4; ch++) {
            if (until[ch] != j) continue;
            advance_phase(run, ch, j - since[ch]);
            const int32_t old = run.out[ch];
            start_span(run, ch);
            r += (run.out[ch] & p.route[0][ch]) - (old & p.route[0][ch]);
            l += (run.out[ch] & p.route[1][ch]) - (old & p.route[1][ch]);
            since[ch] = j;
            until[ch] = run.span[ch] == INT32_MAX ? INT32_MAX : j + run.span[ch];
        }
    }
    // The spans cut short by the run's end (or ending with it).
    for (int ch = 0; ch < 4; ch++)
        if (running & (1 << ch)) advance_phase(run, ch, n - since[ch]);
    if (!noise_each_sample) return;
    // Sample j hears the level that j steps of the noise have left; the last step ends the run.
    const int32_t volume = w[GB_APU_C4_VOLUME];
    for (int j = 0; j < n; j++) {
        const int32_t out = gb_apu_noise_level * volume;
        right[j] = int16_t((sums[0][j] + (out & p.route[0][3])) * w[GB_APU_RIGHT_VOLUME] >> 8);
        left[j] = int16_t((sums[1][j] + (out & p.route[1][3])) * w[GB_APU_LEFT_VOLUME] >> 8);
        noise_sample(w, p.noise);
    }
}

// The first sample from `from` on after which the sequencer step due at `due` clocks runs (count
// if none): the step follows the first sample whose time j * g is past it.
int step_sample(int64_t due, int64_t g, int from, int count) {
    if (g == 0) return count;
    const int64_t j = due / g + 1;
    return j < from ? from : j > count ? count : int(j);
}

// The first sample from `from` on whose time is past a log entry's stamp (count if none): the
// time of sample j is start + j * g, compared by 32-bit difference.
int entry_sample(uint32_t stamp, uint32_t start, int64_t g, int from, int count) {
    const int32_t d = int32_t(stamp - start);
    // No difference wraps here: the entry is due once j * g exceeds d.
    if (d >= 0 && int64_t(count) * g <= INT32_MAX) return step_sample(d, g, from, count);
    int j = from;
    while (j < count && int32_t(stamp - (start + uint32_t(j * g))) >= 0)
        j++;
    return j;
}

} // namespace

void gb_apu_init() {
    std::memset(gb_apu_aux, 0, sizeof gb_apu_aux);
    gb_apu_reset();
}

void gb_apu_reset() {
    std::memset(&gb_apu_live_state, 0, sizeof gb_apu_live_state);
    int32_t* w = gb_apu_live_state.w;
    for (int ch = 0; ch < 4; ch++) {
        w[GB_APU_ROUTE + 2 * ch] = 1 << ch;
        w[GB_APU_ROUTE + 2 * ch + 1] = 0x10 << ch;
    }
    w[GB_APU_MASTER] = 0x80;
    w[GB_APU_RIGHT_VOLUME] = w[GB_APU_LEFT_VOLUME] = 7;
    w[GB_APU_C4_WIDTH] = 15;
    gb_apu_log_count = 0;
    gb_apu_mixer_state = gb_apu_live_state;
    gb_apu_frame_clock = 0;
    gb_apu_seq_count = 0;
    live_steps = 0;
    live_seq_count = 0;
    // The channels' phases start afresh, so a game loaded after another sounds as it does alone.
    square_acc[0] = square_acc[1] = 0;
    square_step[0] = square_step[1] = 0;
    wave_acc = noise_acc = 0;
    wave_pos = wave_nibble = lfsr_index = 0;
    gb_apu_noise_level = 0;
    std::memcpy(gb_apu_regs + 0x20, GB_WAVE_POWER_ON[gb_cart.hardware_type == 3 ? 1 : 0], 16);
}

void gb_apu_resync() {
    gb_apu_log_count = 0;
    gb_apu_frame_clock = gb_cpu_clock;
    live_steps = 0;
    live_seq_count = gb_apu_seq_count;
}

void gb_apu_export_phase(GbApuPhase* phase) {
    *phase = GbApuPhase{};
    phase->frame_clock = gb_apu_frame_clock;
    phase->seq_count = gb_apu_seq_count;
    phase->live_steps = live_steps;
    phase->live_seq_count = live_seq_count;
    for (int ch = 0; ch < 2; ch++) {
        phase->square_step[ch] = square_step[ch];
        phase->square_acc[ch] = square_acc[ch];
    }
    phase->wave_acc = wave_acc;
    phase->wave_pos = wave_pos;
    phase->wave_nibble = wave_nibble;
    phase->noise_acc = noise_acc;
    phase->lfsr_index = lfsr_index;
    phase->noise_level = gb_apu_noise_level;
}

void gb_apu_import_phase(const GbApuPhase* phase) {
    gb_apu_log_count = 0;
    gb_apu_frame_clock = phase->frame_clock;
    gb_apu_seq_count = phase->seq_count;
    live_steps = phase->live_steps < 0 || phase->live_steps > 0xFFFF ? 0 : phase->live_steps;
    live_seq_count = phase->live_seq_count;
    for (int ch = 0; ch < 2; ch++) {
        square_step[ch] = phase->square_step[ch] & 7;
        square_acc[ch] = phase->square_acc[ch] & 8191;
    }
    wave_acc = phase->wave_acc & 0xFFFF;
    wave_pos = phase->wave_pos & 31;
    wave_nibble = phase->wave_nibble & 15;
    noise_acc = phase->noise_acc < 0 || phase->noise_acc > INT32_MAX ? 0 : phase->noise_acc;
    lfsr_index = phase->lfsr_index & (LFSR_STEPS - 1);
    gb_apu_noise_level =
        phase->noise_level < -10000 || phase->noise_level > 12000 ? 0 : phase->noise_level;
}

void gb_apu_sanitize(GbApuChannels* state) {
    int32_t* w = state->w;
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    for (const SquareWords& s : SQUARE) {
        w[s.duty] &= 3;
        w[s.volume] = clamp(w[s.volume], 0, 15);
        w[s.initial] &= 15;
        w[s.period] &= 7;
        w[s.freq] = clamp_freq(w[s.freq]);
        w[s.freq_reg] &= 0x7FF;
        w[s.length] = clamp(w[s.length], 0, 64);
        w[s.reload] = clamp(w[s.reload], 0, 64);
    }
    w[GB_APU_C1_SWEEP_PERIOD] &= 7;
    w[GB_APU_C1_SWEEP_SHIFT] &= 7;
    w[GB_APU_C3_FREQ] &= 0x7FF;
    w[GB_APU_C3_LEVEL] = clamp(w[GB_APU_C3_LEVEL], 0, 4);
    w[GB_APU_C3_LENGTH] = clamp(w[GB_APU_C3_LENGTH], 0, 256);
    w[GB_APU_C3_RELOAD] = clamp(w[GB_APU_C3_RELOAD], 0, 256);
    w[GB_APU_C4_VOLUME] = clamp(w[GB_APU_C4_VOLUME], 0, 15);
    w[GB_APU_C4_INITIAL] &= 15;
    w[GB_APU_C4_PERIOD] &= 7;
    w[GB_APU_C4_FREQ] = clamp(w[GB_APU_C4_FREQ], 0, 1048576);
    w[GB_APU_C4_FREQ_COPY] = clamp(w[GB_APU_C4_FREQ_COPY], 0, 1048576);
    w[GB_APU_C4_WIDTH] = w[GB_APU_C4_WIDTH] == 7 ? 7 : 15;
    w[GB_APU_C4_LENGTH] = clamp(w[GB_APU_C4_LENGTH], 0, 64);
    w[GB_APU_C4_RELOAD] = clamp(w[GB_APU_C4_RELOAD], 0, 64);
    w[GB_APU_RIGHT_VOLUME] &= 7;
    w[GB_APU_LEFT_VOLUME] &= 7;
    w[GB_APU_MASTER] &= 0x80;
}

uint8_t gb_apu_read(uint32_t address) {
    const uint32_t r = (address - 0xFF10) & 0x3F;
    if (r >= 48) return 0;
    if (r != 0x16) return gb_apu_regs[r];
    advance_live();
    const int32_t* w = gb_apu_live_state.w;
    if (!w[GB_APU_MASTER]) return 0;
    return uint8_t(0x80 | (w[GB_APU_C1_ON] && w[GB_APU_C1_VOLUME] ? 1 : 0) |
                   (w[GB_APU_C2_ON] && w[GB_APU_C2_VOLUME] ? 2 : 0) |
                   (w[GB_APU_C3_ON] && w[GB_APU_C3_DAC] && w[GB_APU_C3_LEVEL] ? 4 : 0) |
                   (w[GB_APU_C4_ON] && w[GB_APU_C4_VOLUME] ? 8 : 0));
}

void gb_apu_write(uint32_t address, uint8_t value, uint32_t stamp) {
    GbApuWrite& e = gb_apu_log[gb_apu_log_count];
    e.address = uint16_t(address);
    e.value = value;
    e.unused = 0;
    e.stamp = stamp;
    if (gb_apu_log_count < LOG_SIZE - 1) gb_apu_log_count++;
    advance_live();
    apply_write(&gb_apu_live_state, address, value);
}

void gb_apu_mix_frame(int16_t* right, int16_t* left, int count) {
    const uint32_t now = gb_cpu_clock, start = gb_apu_frame_clock;
    const int64_t g = count > 0 ? int64_t(now - start) / count : 0;
    const int64_t period = step_period();
    const GbApuChannels kept = gb_apu_live_state;
    GbApuChannels work = gb_apu_mixer_state;
    int32_t* w = work.w;
    int64_t steps = 0;
    if (gb_apu_log_count == 0 && !w[GB_APU_C1_ON] && !w[GB_APU_C2_ON] && !w[GB_APU_C3_ON] &&
        !w[GB_APU_C4_ON]) {
        // Nothing plays and nothing changes: silence, and the sequencer steps the loop would run.
        std::memset(right, 0, sizeof(int16_t) * size_t(count > 0 ? count : 0));
        std::memset(left, 0, sizeof(int16_t) * size_t(count > 0 ? count : 0));
        const int64_t last = int64_t(count - 1) * g;
        if (w[GB_APU_MASTER] && last > 0) steps = (last - 1) / period + 1;
        gb_apu_seq_count += uint32_t(steps);
        gb_apu_frame_clock = now;
        gb_apu_mixer_state = work;
        end_live_frame(steps);
        return;
    }
    Pitches p = pitches(w);
    const int entries = gb_apu_log_count;
    int next = 0;
    for (int j = 0; j < count;) {
        const uint32_t t = start + uint32_t(j * g);
        if (next < entries && int32_t(gb_apu_log[next].stamp - t) < 0) {
            apply_write(&work, gb_apu_log[next].address, gb_apu_log[next].value);
            next++;
            p = pitches(w);
        }
        // The run ends before the sample at which the next entry is due, or after the one that
        // is followed by a sequencer step.
        int end =
            next < entries ? entry_sample(gb_apu_log[next].stamp, start, g, j + 1, count) : count;
        if (!w[GB_APU_MASTER]) {
            std::memset(right + j, 0, sizeof(int16_t) * size_t(end - j));
            std::memset(left + j, 0, sizeof(int16_t) * size_t(end - j));
            j = end;
            continue;
        }
        const int last = step_sample(steps * period, g, j, count);
        if (last < end) end = last + 1;
        mix_run(w, p, right + j, left + j, end - j);
        if (end == last + 1) {
            while (steps * period < int64_t(last) * g) {
                clock_sequencer(w, gb_apu_seq_count++);
                steps++;
            }
        }
        j = end;
    }
    for (; next < gb_apu_log_count; next++)
        apply_write(&work, gb_apu_log[next].address, gb_apu_log[next].value);
    gb_apu_frame_clock = now;
    gb_apu_log_count = 0;
    gb_apu_mixer_state = work;
    gb_apu_live_state = kept;
    end_live_frame(steps);
}
