// MMC5 sound: two pulse channels like the 2A03's, without sweep, with a length counter in 1/64 s
// and a fade-out instead of a hard stop when the length runs out. Time steps are CPU cycles per
// sample in 13.19 fixed point. The PCM register is stored only.
#include <array>
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

enum : uint8_t { MMC5_KEYED = 1, MMC5_EXPIRED = 2 };

struct Mmc5Pulse {
    int32_t step; // CPU cycles per sample, 13.19
    int32_t phase;
    int32_t sweep_divider;
    int32_t envelope_divider;
    int32_t period;          // (11-bit timer + 1) << 19
    int32_t envelope_period; // ((reg0 & 15) + 1) << 26
    int32_t sweep_period;
    int32_t length; // samples
    uint32_t sample_rate;
    uint32_t attenuation;
    uint32_t fade;
    std::array<uint8_t, 4> registers;
    uint8_t written;
    uint8_t flags; // MMC5_KEYED, MMC5_EXPIRED
    uint8_t duty_step;
    uint8_t envelope_counter;
    uint8_t duty_threshold;
    uint8_t mute;
};

struct Mmc5State {
    Mmc5Pulse pulse[2];
    int32_t pcm_value; // $5011 - 128
    uint8_t pcm_bit;   // $5010 bit 0
};

Mmc5State mmc5;

// Length counter loads in 1/64 s.
constexpr std::array<uint8_t, 32> MMC5_LENGTHS = {
    5, 135, 10, 1, 21, 2,  42, 3,  85,  4,  32, 5,  7, 6,  14, 7,
    6, 8,   12, 9, 25, 10, 51, 11, 102, 12, 38, 13, 8, 14, 17, 16,
};
// The 2A03's sweep limits by shift: the largest timer period that plays while negate is clear.
constexpr std::array<int32_t, 8> MMC5_SWEEP_LIMITS = {1023, 1365, 1638, 1820,
                                                      1927, 1985, 2016, 2032};
constexpr uint32_t MMC5_FADE_STEP = 96;
constexpr uint32_t MMC5_FADE_LIMIT = 253952;

// What registers 0, 2 and 3 give: 2, 4, 8 or 12 of 16 duty steps; the envelope period
// ((reg0 & 15) + 1) << 26; the timer period (11-bit timer + 1) << 19.
uint8_t mmc5_duty_threshold(uint8_t r0) {
    const uint8_t threshold = (r0 >> 4) & 12;
    return threshold ? threshold : 2;
}
int32_t mmc5_envelope_period(uint8_t r0) {
    return ((r0 & 15) + 1) << 26;
}
int32_t mmc5_period(const Mmc5Pulse& p) {
    return ((((p.registers[3] & 7) << 8) | p.registers[2]) + 1) << 19;
}

int32_t nes_snd_mmc5_pulse(Mmc5Pulse& p) {
    const uint8_t r0 = p.registers[0];
    if (p.written & 1) {
        p.duty_threshold = mmc5_duty_threshold(r0);
        p.envelope_period = mmc5_envelope_period(r0);
    }
    if (p.written & 0xC) p.period = mmc5_period(p);
    if ((p.written & 8) && (p.flags & MMC5_KEYED)) {
        p.flags &= uint8_t(~MMC5_EXPIRED);
        p.length = int32_t((MMC5_LENGTHS[p.registers[3] >> 3] * p.sample_rate) >> 6);
        p.envelope_counter = 0;
    }
    p.written = 0;

    if (p.flags == 0) return 0;

    if (p.envelope_period > 0) {
        p.envelope_divider -= p.step >> 6;
        while (p.envelope_divider < 0) {
            p.envelope_divider += p.envelope_period;
            if (r0 & 0x20)
                p.envelope_counter = uint8_t((p.envelope_counter + 1) & 15);
            else if (p.envelope_counter < 15)
                ++p.envelope_counter;
        }
    }

    if (p.length != 0 && !(r0 & 0x20)) --p.length;
    if (p.length == 0) p.flags |= MMC5_EXPIRED;

    // Register 1 (the sweep) is never written, so the sweep itself never runs.
    const uint8_t r1 = p.registers[1];
    if (p.period < (4 << 19) || (!(r1 & 8) && p.period > (MMC5_SWEEP_LIMITS[r1 & 7] << 19)))
        return 0;

    p.phase -= p.step;
    while (p.phase < 0) {
        p.phase += p.period;
        p.duty_step = uint8_t((p.duty_step + 1) & 15);
    }

    if (p.flags & MMC5_EXPIRED) {
        p.fade += MMC5_FADE_STEP;
        if (p.fade > MMC5_FADE_LIMIT) p.fade = MMC5_FADE_LIMIT;
    } else {
        p.fade = 0;
    }

    int32_t v = (r0 & 0x10) ? (r0 & 15) : 15 - p.envelope_counter;
    uint32_t sign = p.duty_step < p.duty_threshold ? 1 : 0;
    return nes_snd_log_to_linear(nes_snd_linear_to_log(v) + p.attenuation + p.fade + sign, 8);
}

void nes_snd_mmc5_write(uint32_t address, uint8_t value) {
    switch (address) {
    case 0x5000:
    case 0x5002:
    case 0x5003:
    case 0x5004:
    case 0x5006:
    case 0x5007: {
        Mmc5Pulse& p = mmc5.pulse[(address >> 2) & 1];
        unsigned reg = address & 3;
        p.registers[reg] = value;
        p.written = uint8_t(p.written | (1u << reg));
        break;
    }
    case 0x5010: mmc5.pcm_bit = value & 1; break;
    case 0x5011: mmc5.pcm_value = int32_t(value) - 128; break;
    case 0x5015:
        for (int i = 0; i < 2; ++i) {
            Mmc5Pulse& p = mmc5.pulse[i];
            if (value & (1u << i)) {
                p.flags = MMC5_KEYED;
            } else {
                p.flags = 0;
                p.length = 0;
            }
        }
        break;
    default: break; // $5001 and $5005 (sweep) are not connected
    }
}

int32_t nes_snd_mmc5_mix() {
    return nes_snd_sar(nes_snd_mmc5_pulse(mmc5.pulse[0]) + nes_snd_mmc5_pulse(mmc5.pulse[1]), 8);
}

void nes_snd_mmc5_reset() {
    const uint32_t rate = nes_snd_chip_rate();
    for (Mmc5Pulse& p : mmc5.pulse) {
        p = Mmc5Pulse{};
        p.sample_rate = rate;
        p.step = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, rate * 12, 19));
    }
    mmc5.pcm_value = 0;
    mmc5.pcm_bit = 0;
    for (uint32_t address :
         {0x5000u, 0x5002u, 0x5003u, 0x5004u, 0x5006u, 0x5007u, 0x5010u, 0x5011u})
        nes_snd_mmc5_write(address, 0);
}

void nes_snd_mmc5_set_attenuation(int on) {
    for (Mmc5Pulse& p : mmc5.pulse)
        p.attenuation = on ? 32 : 0;
}

void nes_snd_mmc5_start() {
    nes_snd_mmc5_reset();
    nes_snd_mmc5_set_attenuation(1);
}

// ---- State record ---------------------------------------------------------------------------
// The sweep never runs (register 1 is not connected), so its divider and period are not carried.

template <typename Io, typename Pulse>
constexpr void mmc5_pulse_fields(Io& io, uint32_t at, Pulse& p) {
    io.be32(at + 0, p.phase);
    io.be32(at + 4, p.envelope_divider);
    io.be32(at + 8, p.period);
    io.be32(at + 12, p.envelope_period);
    io.be32(at + 16, p.length);
    io.be32(at + 20, p.fade);
    io.bytes(at + 24, p.registers);
    io.u8(at + 28, p.written);
    io.u8(at + 29, p.flags);
    io.u8(at + 30, p.duty_step);
    io.u8(at + 31, p.envelope_counter);
    io.u8(at + 32, p.duty_threshold);
}
constexpr uint32_t MMC5_PULSE_BYTES = 33;

template <typename Io, typename State> constexpr void mmc5_fields(Io& io, State& s) {
    mmc5_pulse_fields(io, 0, s.pulse[0]);
    mmc5_pulse_fields(io, MMC5_PULSE_BYTES, s.pulse[1]);
    io.be32(2 * MMC5_PULSE_BYTES, s.pcm_value);
    io.u8(2 * MMC5_PULSE_BYTES + 4, s.pcm_bit);
}

static_assert(snss_layout<Mmc5State>([](auto& io, auto& s) { mmc5_fields(io, s); }) ==
                  NES_SND_MMC5_STATE_BYTES,
              "MMC5: two pulses and the PCM bytes");

// The longest timer and envelope periods: 2048 << 19 and 16 << 26.
constexpr int32_t MMC5_MAX_PERIOD = 1 << 30;

// Periods and the duty threshold are 0 until the reset's writes are first applied, else what the
// registers give.
void mmc5_bound(Mmc5Pulse& p) {
    const uint8_t r0 = p.registers[0];
    p.registers[1] = 0;
    if (p.period != 0) p.period = mmc5_period(p);
    if (p.envelope_period != 0) p.envelope_period = mmc5_envelope_period(r0);
    if (p.duty_threshold != 0) p.duty_threshold = mmc5_duty_threshold(r0);
    p.phase = nes_snd_clamp(p.phase, 0, MMC5_MAX_PERIOD);
    p.envelope_divider = nes_snd_clamp(p.envelope_divider, 0, MMC5_MAX_PERIOD);
    p.length = nes_snd_clamp(p.length, 0, int32_t((MMC5_LENGTHS[1] * p.sample_rate) >> 6));
    p.fade = nes_snd_clamp(p.fade, 0u, MMC5_FADE_LIMIT);
    p.written &= 0x0D;
    p.flags &= MMC5_KEYED | MMC5_EXPIRED;
    p.duty_step &= 15;
    p.envelope_counter &= 15;
    p.mute = 0;
}

void nes_snd_mmc5_save_state(uint8_t* out) {
    SnssPack pack{out};
    mmc5_fields(pack, mmc5);
}

void nes_snd_mmc5_load_state(const uint8_t* in) {
    SnssUnpack unpack{in};
    mmc5_fields(unpack, mmc5);
    mmc5_bound(mmc5.pulse[0]);
    mmc5_bound(mmc5.pulse[1]);
    mmc5.pcm_value = nes_snd_clamp(mmc5.pcm_value, -128, 127);
    mmc5.pcm_bit &= 1;
}

constexpr NesPortRange nes_snd_mmc5_writes[] = {
    {0x5000, 0x5015, nullptr, nes_snd_mmc5_write},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

const NesSoundChip nes_snd_mmc5_chip = {
    nes_snd_mmc5_start, nullptr, nes_snd_mmc5_reset,  nullptr,
    nes_snd_mmc5_mix,   nullptr, nes_snd_mmc5_writes, nullptr,
};

const NesSoundChipState nes_snd_mmc5_state = {
    &nes_snd_mmc5_chip,      NES_CHIP_MMC5,           NES_SND_MMC5_STATE_BYTES,
    nes_snd_mmc5_save_state, nes_snd_mmc5_load_state,
};
