// Konami VRC6 sound: two pulse channels with eight duty settings and a sawtooth built from a
// 6-step accumulator. Levels are computed in the shared log domain; time steps are CPU cycles
// per sample in 14.18 fixed point.
#include <array>
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

// One channel: registers 0-2 as written at $x000-$x002; the written byte has bit k set while
// register k waits to be applied at the next sample.
struct Vrc6Channel {
    int32_t step;   // CPU cycles per sample, 14.18
    int32_t phase;  // time left in the current timer step
    int32_t period; // (12-bit timer + 1) << 18; 0 until a period register is written
    std::array<uint8_t, 3> registers;
    uint8_t written;
    uint8_t counter; // pulse: duty step 0-15; sawtooth: accumulator step 0-6
    uint8_t mute;
    int32_t accumulator; // sawtooth only
};

struct Vrc6State {
    Vrc6Channel pulse[2];
    Vrc6Channel saw;
    uint32_t attenuation; // log value added to every channel's level
};

Vrc6State vrc6;

// (12-bit timer + 1) << 18, from registers 1 and 2.
int32_t vrc6_period(const Vrc6Channel& ch) {
    return ((((ch.registers[2] & 15) << 8) | ch.registers[1]) + 1) << 18;
}

// Applies a waiting period write and runs the channel's timer for one sample; returns the number
// of timer steps taken, or -1 while no period was ever written.
int vrc6_clock(Vrc6Channel& ch) {
    if (ch.written & 6) ch.period = vrc6_period(ch);
    ch.written = 0;
    if (ch.period == 0) return -1;
    int steps = 0;
    ch.phase -= ch.step;
    while (ch.phase < 0) {
        ch.phase += ch.period;
        ++steps;
    }
    return steps;
}

int32_t nes_snd_vrc6_pulse(Vrc6Channel& ch) {
    int steps = vrc6_clock(ch);
    if (steps < 0) return 0;
    ch.counter = uint8_t((ch.counter + steps) & 15);
    if (!(ch.registers[2] & 0x80)) return 0;
    uint8_t r0 = ch.registers[0];
    if ((r0 & 0x80) || ch.counter >= ((r0 >> 4) & 7) + 1)
        return nes_snd_log_to_linear(nes_snd_linear_to_log(r0 & 15) + vrc6.attenuation, 7);
    return 0;
}

int32_t nes_snd_vrc6_saw(Vrc6Channel& ch) {
    int steps = vrc6_clock(ch);
    if (steps < 0) return 0;
    for (int i = 0; i < steps; ++i) {
        ++ch.counter;
        ch.accumulator += ch.registers[0] & 0x3F;
        if (ch.counter >= 7) {
            ch.counter = 0;
            ch.accumulator = 0;
        }
    }
    if (!(ch.registers[2] & 0x80)) return 0;
    return nes_snd_log_to_linear(
        nes_snd_linear_to_log((ch.accumulator >> 3) & 31) + vrc6.attenuation, 7);
}

// $9000-$9002 pulse 1, $A000-$A002 pulse 2, $B000-$B002 sawtooth. The chip has no sound register
// 3 ($x003): such writes are dropped.
void nes_snd_vrc6_write(uint32_t address, uint8_t value) {
    Vrc6Channel* ch;
    switch (address & 0xF000) {
    case 0x9000: ch = &vrc6.pulse[0]; break;
    case 0xA000: ch = &vrc6.pulse[1]; break;
    case 0xB000: ch = &vrc6.saw; break;
    default: return;
    }
    unsigned reg = address & 3;
    if (reg >= ch->registers.size()) return;
    ch->registers[reg] = value;
    ch->written = uint8_t(ch->written | (1u << reg));
}

int32_t nes_snd_vrc6_mix() {
    int32_t sum = nes_snd_vrc6_pulse(vrc6.pulse[0]) + nes_snd_vrc6_pulse(vrc6.pulse[1]) +
                  nes_snd_vrc6_saw(vrc6.saw);
    return nes_snd_sar(sum, 8);
}

void nes_snd_vrc6_reset() {
    vrc6 = Vrc6State{};
    uint32_t rate = nes_snd_chip_rate();
    int32_t pulse_step = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, rate * 12, 18));
    vrc6.pulse[0].step = pulse_step;
    vrc6.pulse[1].step = pulse_step;
    vrc6.saw.step = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, rate * 24, 18));
}

// Not called by the sound unit (the VRC6 plays at full level); kept as the chip's start entry.
void nes_snd_vrc6_start() {
    nes_snd_vrc6_reset();
    vrc6.attenuation = 32;
}

// ---- State record ---------------------------------------------------------------------------

template <typename Io, typename Channel>
constexpr void vrc6_channel_fields(Io& io, uint32_t at, Channel& ch) {
    io.be32(at + 0, ch.phase);
    io.be32(at + 4, ch.period);
    io.bytes(at + 8, ch.registers);
    io.u8(at + 11, ch.written);
    io.u8(at + 12, ch.counter);
    io.be32(at + 13, ch.accumulator);
}
constexpr uint32_t VRC6_CHANNEL_BYTES = 17;

template <typename Io, typename State> constexpr void vrc6_fields(Io& io, State& s) {
    vrc6_channel_fields(io, 0, s.pulse[0]);
    vrc6_channel_fields(io, VRC6_CHANNEL_BYTES, s.pulse[1]);
    vrc6_channel_fields(io, 2 * VRC6_CHANNEL_BYTES, s.saw);
}

static_assert(snss_layout<Vrc6State>([](auto& io, auto& s) { vrc6_fields(io, s); }) ==
                  NES_SND_VRC6_STATE_BYTES,
              "VRC6: three channels of 17 bytes");

// The longest timer period, (4095 + 1) << 18: a phase never reaches it.
constexpr int32_t VRC6_MAX_PERIOD = 4096 << 18;

void vrc6_bound(Vrc6Channel& ch, bool saw) {
    if (ch.period != 0) ch.period = vrc6_period(ch);
    ch.phase = nes_snd_clamp(ch.phase, 0, VRC6_MAX_PERIOD);
    ch.written &= 7;
    ch.mute = 0;
    if (saw) {
        if (ch.counter > 6) ch.counter = 0;
        ch.accumulator = nes_snd_clamp(ch.accumulator, 0, 6 * 0x3F);
    } else {
        ch.counter &= 15;
        ch.accumulator = 0;
    }
}

void nes_snd_vrc6_save_state(uint8_t* out) {
    SnssPack pack{out};
    vrc6_fields(pack, vrc6);
}

void nes_snd_vrc6_load_state(const uint8_t* in) {
    SnssUnpack unpack{in};
    vrc6_fields(unpack, vrc6);
    vrc6_bound(vrc6.pulse[0], false);
    vrc6_bound(vrc6.pulse[1], false);
    vrc6_bound(vrc6.saw, true);
}

constexpr NesPortRange nes_snd_vrc6_writes[] = {
    {0x9000, 0xBFFF, nullptr, nes_snd_vrc6_write},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

const NesSoundChip nes_snd_vrc6_chip = {
    nes_snd_vrc6_start, nullptr, nes_snd_vrc6_reset,  nullptr,
    nes_snd_vrc6_mix,   nullptr, nes_snd_vrc6_writes, nullptr,
};

const NesSoundChipState nes_snd_vrc6_state = {
    &nes_snd_vrc6_chip,      NES_CHIP_VRC6,           NES_SND_VRC6_STATE_BYTES,
    nes_snd_vrc6_save_state, nes_snd_vrc6_load_state,
};
