// Sunsoft 5B sound: three square-wave tone channels, one noise generator and one envelope
// generator shared by all three, written through an index register ($C000) and a data register
// ($E000). Every generator counts in 18-bit fractions of its clock; periods and counters are 64-bit
// because an envelope period of $FFFF is 2^34 in those units.
#include <array>
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

enum : uint8_t { FIVEB_TONE_ON = 1, FIVEB_NOISE_ON = 2 };

struct FivebTone {
    int64_t step;
    int64_t phase;
    int64_t period; // 0 until a period register is written: no output
    uint8_t low;
    uint8_t high;
    uint8_t volume; // register 8-10: bit 4 selects the envelope, else bits 0-3
    uint8_t written;
    uint32_t toggle; // timer periods elapsed; the square is high while odd
    uint8_t mute;
    uint8_t enables; // FIVEB_TONE_ON, FIVEB_NOISE_ON
};

struct FivebEnvelope {
    int64_t step;
    int64_t counter;
    int64_t period;
    int32_t level;    // linear output of the current step
    uint8_t position; // step within the shape's sequence
    uint8_t shape;    // the sequence being played
    uint8_t period_low;
    uint8_t period_high;
    uint8_t shape_register;
    uint8_t written; // bit 0 period low, bit 1 period high, bit 2 shape
};

struct FivebNoise {
    int64_t step;
    int64_t counter;
    int64_t period;
    uint32_t shift; // 17-bit shift register
    uint8_t period_register;
    uint8_t written;
    uint8_t output; // 0 or $FF
};

struct FivebState {
    FivebTone tone[3];
    FivebEnvelope envelope;
    FivebNoise noise;
    uint32_t attenuation;
    uint8_t index;
};

FivebState fiveb;

// An envelope shape: the 5-bit level of each step; after the last step the sequence goes on at
// `loop` (a held level loops on itself).
struct FivebShape {
    std::array<uint8_t, 64> levels;
    uint8_t length;
    uint8_t loop;
};

enum FivebRun : int { RUN_DOWN, RUN_UP };

constexpr FivebShape fiveb_shape(FivebRun first, int second, int tail) {
    // second: -1 none, else the direction of a second run of 32 steps.
    // tail: -1 repeat from the start, else the level held after the runs.
    FivebShape s{};
    int n = 0;
    for (int i = 0; i < 32; ++i)
        s.levels[n++] = uint8_t(first == RUN_DOWN ? 31 - i : i);
    if (second >= 0)
        for (int i = 0; i < 32; ++i)
            s.levels[n++] = uint8_t(second == RUN_DOWN ? 31 - i : i);
    if (tail >= 0) {
        s.levels[n] = uint8_t(tail);
        s.loop = uint8_t(n);
        ++n;
    } else {
        s.loop = 0;
    }
    s.length = uint8_t(n);
    return s;
}

constexpr FivebShape SHAPE_DOWN_HOLD0 = fiveb_shape(RUN_DOWN, -1, 0);
constexpr FivebShape SHAPE_UP_HOLD31 = fiveb_shape(RUN_UP, -1, 31);

constexpr std::array<FivebShape, 16> nes_snd_5b_envelope_shapes = {
    SHAPE_DOWN_HOLD0,                  // 0
    SHAPE_DOWN_HOLD0,                  // 1
    SHAPE_DOWN_HOLD0,                  // 2
    SHAPE_DOWN_HOLD0,                  // 3
    SHAPE_UP_HOLD31,                   // 4
    SHAPE_UP_HOLD31,                   // 5
    SHAPE_UP_HOLD31,                   // 6
    SHAPE_UP_HOLD31,                   // 7
    fiveb_shape(RUN_DOWN, -1, -1),     // 8: down, repeated
    SHAPE_DOWN_HOLD0,                  // 9
    fiveb_shape(RUN_DOWN, RUN_UP, -1), // 10: down and up, repeated
    fiveb_shape(RUN_DOWN, -1, 31),     // 11: down, then 31 held
    fiveb_shape(RUN_UP, -1, -1),       // 12: up, repeated
    SHAPE_UP_HOLD31,                   // 13
    fiveb_shape(RUN_UP, RUN_DOWN, -1), // 14: up and down, repeated
    fiveb_shape(RUN_UP, -1, 0),        // 15: up, then 0 held
};

static_assert(nes_snd_5b_envelope_shapes[10].length == 64 &&
                  nes_snd_5b_envelope_shapes[10].loop == 0,
              "shape 10 falls and rises, then repeats");
static_assert(nes_snd_5b_envelope_shapes[11].levels[32] == 31 &&
                  nes_snd_5b_envelope_shapes[11].loop == 32,
              "shape 11 holds 31 after its fall");
static_assert(nes_snd_5b_envelope_shapes[15].levels[32] == 0, "shape 15 holds 0 after its rise");

// Runs a generator's counter for one sample; returns the number of periods that elapsed. A
// generator without a period does not run.
uint32_t fiveb_count(int64_t& counter, int64_t step, int64_t period) {
    if (period <= 0) return 0;
    counter -= step;
    if (counter >= 0) return 0;
    // Periods can be far shorter than a sample: take them all at once.
    int64_t n = (-counter + period - 1) / period;
    counter += n * period;
    return uint32_t(n);
}

// Each generator's period in 18-bit fractions of its clock, as its registers give it.
int64_t fiveb_tone_period(const FivebTone& t) {
    return int64_t((uint32_t(t.high & 15) << 8 | t.low) + 1) << 18;
}
int64_t fiveb_envelope_period(const FivebEnvelope& e) {
    return int64_t((uint32_t(e.period_high) << 8 | e.period_low) + 1) << 18;
}
int64_t fiveb_noise_period(const FivebNoise& nz) {
    return int64_t((nz.period_register & 31) + 1) << 18;
}

void fiveb_envelope_level() {
    FivebEnvelope& e = fiveb.envelope;
    const FivebShape& s = nes_snd_5b_envelope_shapes[e.shape & 15];
    uint32_t level = s.levels[e.position < s.length ? e.position : 0];
    e.level = level == 0 ? 0 : nes_snd_log_to_linear(0xF800 - level * 2048 + fiveb.attenuation, 9);
}

void nes_snd_5b_envelope() {
    FivebEnvelope& e = fiveb.envelope;
    if (e.written & 3) e.period = fiveb_envelope_period(e);
    if (e.written & 4) {
        // A shape write restarts the sequence and the step timer.
        e.shape = uint8_t(e.shape_register & 15);
        e.position = 0;
        e.counter = e.period;
    }
    e.written = 0;
    const FivebShape& s = nes_snd_5b_envelope_shapes[e.shape & 15];
    uint32_t n = fiveb_count(e.counter, e.step, e.period);
    for (uint32_t i = 0; i < n; ++i) {
        e.position = uint8_t(e.position + 1);
        if (e.position >= s.length) e.position = s.loop;
    }
    fiveb_envelope_level();
}

void nes_snd_5b_noise() {
    FivebNoise& nz = fiveb.noise;
    if (nz.written) nz.period = fiveb_noise_period(nz);
    nz.written = 0;
    uint32_t n = fiveb_count(nz.counter, nz.step, nz.period);
    for (uint32_t i = 0; i < n; ++i) {
        if ((nz.shift ^ (nz.shift >> 1)) & 1) nz.output ^= 0xFF;
        if (nz.shift & 1) nz.shift ^= 0x28000;
        nz.shift >>= 1;
    }
}

int32_t nes_snd_5b_tone(FivebTone& t) {
    if (t.written) t.period = fiveb_tone_period(t);
    t.written = 0;
    if (t.period == 0) return 0;
    t.toggle += fiveb_count(t.phase, t.step, t.period);

    int32_t f;
    if (t.volume & 0x10) {
        f = fiveb.envelope.level;
    } else {
        uint32_t v = t.volume & 15;
        f = v == 0 ? 0 : nes_snd_log_to_linear(fiveb.attenuation - v * 4096 + 61440, 9);
    }
    if (!(t.enables & (FIVEB_TONE_ON | FIVEB_NOISE_ON))) return 0;
    int32_t h = (t.enables & FIVEB_TONE_ON) ? ((t.toggle & 1) ? f : -f) : 0;
    if (t.enables & FIVEB_NOISE_ON) return fiveb.noise.output ? h + f : h - f;
    return h;
}

void nes_snd_5b_write_data(uint8_t value) {
    uint8_t index = fiveb.index;
    if (index <= 5) {
        FivebTone& t = fiveb.tone[index >> 1];
        if (index & 1)
            t.high = value;
        else
            t.low = value;
        t.written = uint8_t(t.written | (1u << (index & 1)));
    } else if (index == 6) {
        fiveb.noise.period_register = value;
        fiveb.noise.written = 1;
    } else if (index == 7) {
        for (int i = 0; i < 3; ++i) {
            uint8_t en = 0;
            if (!(value & (1u << i))) en |= FIVEB_TONE_ON;
            if (!(value & (1u << (i + 3)))) en |= FIVEB_NOISE_ON;
            fiveb.tone[i].enables = en;
        }
    } else if (index <= 10) {
        fiveb.tone[index - 8].volume = value;
    } else if (index == 11) {
        fiveb.envelope.period_low = value;
        fiveb.envelope.written |= 1;
    } else if (index == 12) {
        fiveb.envelope.period_high = value;
        fiveb.envelope.written |= 2;
    } else if (index == 13) {
        fiveb.envelope.shape_register = value;
        fiveb.envelope.written |= 4;
    }
}

void nes_snd_5b_write(uint32_t address, uint8_t value) {
    if (address == 0xC000)
        fiveb.index = value;
    else if (address == 0xE000)
        nes_snd_5b_write_data(value);
}

int32_t nes_snd_5b_mix() {
    nes_snd_5b_noise();
    nes_snd_5b_envelope();
    int32_t sum = 0;
    for (FivebTone& t : fiveb.tone)
        sum += nes_snd_5b_tone(t);
    return nes_snd_sar(sum, 8);
}

void nes_snd_5b_reset() {
    fiveb = FivebState{};
    int64_t step = nes_snd_fixed_div(NES_MASTER_CLOCK, nes_snd_chip_rate() * 192, 18);
    for (FivebTone& t : fiveb.tone)
        t.step = step;
    fiveb.envelope.step = step;
    fiveb.noise.step = step;
    fiveb.noise.shift = 1;
    fiveb.noise.output = 0xFF;
    fiveb_envelope_level();
}

void nes_snd_5b_start() {
    nes_snd_5b_reset();
    fiveb.attenuation = 32;
    fiveb_envelope_level();
}

// ---- State record ---------------------------------------------------------------------------
// The envelope's level follows from its shape, its step and the attenuation.

template <typename Io, typename Tone>
constexpr void fiveb_tone_fields(Io& io, uint32_t at, Tone& t) {
    io.be64(at + 0, t.phase);
    io.be64(at + 8, t.period);
    io.u8(at + 16, t.low);
    io.u8(at + 17, t.high);
    io.u8(at + 18, t.volume);
    io.u8(at + 19, t.written);
    io.be32(at + 20, t.toggle);
    io.u8(at + 24, t.enables);
}
constexpr uint32_t FIVEB_TONE_BYTES = 25;

template <typename Io, typename State> constexpr void fiveb_fields(Io& io, State& s) {
    uint32_t at = 0;
    for (auto& t : s.tone) {
        fiveb_tone_fields(io, at, t);
        at += FIVEB_TONE_BYTES;
    }
    io.be64(at + 0, s.envelope.counter);
    io.be64(at + 8, s.envelope.period);
    io.u8(at + 16, s.envelope.position);
    io.u8(at + 17, s.envelope.shape);
    io.u8(at + 18, s.envelope.period_low);
    io.u8(at + 19, s.envelope.period_high);
    io.u8(at + 20, s.envelope.shape_register);
    io.u8(at + 21, s.envelope.written);
    at += 22;
    io.be64(at + 0, s.noise.counter);
    io.be64(at + 8, s.noise.period);
    io.be32(at + 16, s.noise.shift);
    io.u8(at + 20, s.noise.period_register);
    io.u8(at + 21, s.noise.written);
    io.u8(at + 22, s.noise.output);
    io.u8(at + 23, s.index);
}

static_assert(snss_layout<FivebState>([](auto& io, auto& s) { fiveb_fields(io, s); }) ==
                  NES_SND_5B_STATE_BYTES,
              "5B: tones, envelope, noise, index");

// Periods are 0 until their registers are first written, else what the registers give; a
// counter never holds more than the longest period.
constexpr int64_t FIVEB_MAX_TONE_PERIOD = int64_t(4096) << 18;
constexpr int64_t FIVEB_MAX_ENVELOPE_PERIOD = int64_t(65536) << 18;
constexpr int64_t FIVEB_MAX_NOISE_PERIOD = int64_t(32) << 18;

void nes_snd_5b_save_state(uint8_t* out) {
    SnssPack pack{out};
    fiveb_fields(pack, fiveb);
}

void nes_snd_5b_load_state(const uint8_t* in) {
    SnssUnpack unpack{in};
    fiveb_fields(unpack, fiveb);
    for (FivebTone& t : fiveb.tone) {
        if (t.period != 0) t.period = fiveb_tone_period(t);
        t.phase = nes_snd_clamp<int64_t>(t.phase, 0, FIVEB_MAX_TONE_PERIOD);
        t.written &= 3;
        t.enables &= FIVEB_TONE_ON | FIVEB_NOISE_ON;
        t.mute = 0;
    }
    FivebEnvelope& e = fiveb.envelope;
    if (e.period != 0) e.period = fiveb_envelope_period(e);
    e.counter = nes_snd_clamp<int64_t>(e.counter, 0, FIVEB_MAX_ENVELOPE_PERIOD);
    e.shape &= 15;
    if (e.position >= nes_snd_5b_envelope_shapes[e.shape].length) e.position = 0;
    e.written &= 7;
    FivebNoise& nz = fiveb.noise;
    if (nz.period != 0) nz.period = fiveb_noise_period(nz);
    nz.counter = nes_snd_clamp<int64_t>(nz.counter, 0, FIVEB_MAX_NOISE_PERIOD);
    nz.shift &= 0x1FFFF;
    nz.written &= 1;
    nz.output = nz.output ? 0xFF : 0;
    fiveb_envelope_level();
}

constexpr NesPortRange nes_snd_5b_writes[] = {
    {0xC000, 0xC000, nullptr, nes_snd_5b_write},
    {0xE000, 0xE000, nullptr, nes_snd_5b_write},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

const NesSoundChip nes_snd_5b_chip = {
    nes_snd_5b_start, nullptr, nes_snd_5b_reset,  nullptr,
    nes_snd_5b_mix,   nullptr, nes_snd_5b_writes, nullptr,
};

const NesSoundChipState nes_snd_5b_state = {
    &nes_snd_5b_chip,      NES_CHIP_5B,           NES_SND_5B_STATE_BYTES,
    nes_snd_5b_save_state, nes_snd_5b_load_state,
};
