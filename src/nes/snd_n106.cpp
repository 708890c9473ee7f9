// Namco 106 sound: up to eight wave-table channels whose registers and 4-bit samples share 128
// bytes of sound RAM, reached through an address port ($F800) and a data port ($4800). The active
// channels are served in turn, so each runs slower the more are enabled.
#include <array>
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

struct N106Channel {
    uint32_t volume;      // log value
    int32_t tick_counter; // 20-bit fractions of the chip's channel clock
    uint32_t frequency;   // 18 bits
    uint32_t phase;       // wave position in units of 2^18 samples
    uint32_t wave_length; // in units of 2^18 samples: 4 to 32 samples
    uint8_t written;      // bit 0 frequency, bit 1 frequency high and length, bit 2 volume
    uint8_t r0;
    uint8_t r2;
    uint8_t r4;
    uint8_t r7;
    uint8_t r6;      // wave address in samples
    uint8_t r7_high; // bits 4-6 of register 7
    uint8_t mute;
};

struct N106State {
    int32_t step;
    uint32_t attenuation;
    N106Channel channel[8];
    uint8_t auto_increment;
    uint8_t address;                // 0-127
    uint8_t active;                 // 1-8
    std::array<uint32_t, 256> wave; // log value of each 4-bit sample
    std::array<uint8_t, 128> ram;
};

N106State n106;

void nes_snd_n106_write_address(uint8_t value) {
    n106.address = value & 0x7F;
    n106.auto_increment = (value >> 7) & 1;
}

// Log value of a 4-bit sample as a data write stores it.
uint32_t n106_sample_log(uint32_t nibble) {
    return nes_snd_linear_to_log(int32_t(nibble) * 4 - 32);
}

void nes_snd_n106_write_data(uint8_t value) {
    uint32_t a = n106.address & 0x7F;
    n106.ram[a] = value;
    n106.wave[2 * a] = n106_sample_log(value & 15);
    n106.wave[2 * a + 1] = n106_sample_log(value >> 4);
    if (a >= 0x40) {
        N106Channel& ch = n106.channel[((a - 0x40) >> 3) & 7];
        switch (a & 7) {
        case 0:
            ch.r0 = value;
            ch.written |= 1;
            break;
        case 2:
            ch.r2 = value;
            ch.written |= 1;
            break;
        case 4:
            ch.r4 = value;
            ch.written |= 2;
            break;
        case 6: ch.r6 = value; break;
        case 7:
            ch.r7 = value;
            ch.r7_high = uint8_t((value >> 4) & 7);
            ch.written |= 4;
            if (a == 0x7F) n106.active = uint8_t(((value >> 4) & 7) + 1);
            break;
        default: break;
        }
    }
    if (n106.auto_increment) n106.address = uint8_t((n106.address + 1) & 0x7F);
}

void nes_snd_n106_write(uint32_t address, uint8_t value) {
    if (address == 0xF800)
        nes_snd_n106_write_address(value);
    else if (address == 0x4800)
        nes_snd_n106_write_data(value);
}

// A CPU read of the data port advances the address like a write does, so the rendering side
// follows reads of the sound RAM.
void nes_snd_n106_read_data() {
    if (n106.auto_increment) n106.address = uint8_t((n106.address + 1) & 0x7F);
}

// Expansion reads arrive queued as address + $10000.
void nes_snd_n106_read_notify(uint32_t address, uint8_t) {
    if ((address & 0xFFFF) == 0x4800) nes_snd_n106_read_data();
}

// What a channel's registers give: the 18-bit frequency, the wave length (4 to 32 samples, in
// units of 2^18) and the volume as a log value.
uint32_t n106_frequency(const N106Channel& ch) {
    return (uint32_t(ch.r4) << 16 | uint32_t(ch.r2) << 8 | ch.r0) & 0x3FFFF;
}
uint32_t n106_wave_length(const N106Channel& ch) {
    return uint32_t(32 - (ch.r4 & 0x1C)) << 18;
}
uint32_t n106_volume(const N106Channel& ch) {
    return nes_snd_linear_to_log((ch.r7 & 15) * 4);
}

int32_t nes_snd_n106_mix() {
    int32_t count = n106.active >= 1 && n106.active <= 8 ? n106.active : 8;
    int32_t sum = 0;
    for (int c = 8 - count; c < 8; ++c) {
        N106Channel& ch = n106.channel[c];
        if (ch.written & 3) ch.frequency = n106_frequency(ch);
        if (ch.written & 2) {
            uint32_t length = n106_wave_length(ch);
            if (length != ch.wave_length) {
                ch.wave_length = length;
                ch.phase = 0;
            }
        }
        if (ch.written & 4) ch.volume = n106_volume(ch);
        ch.written = 0;

        ch.tick_counter -= n106.step;
        while (ch.tick_counter < 0) {
            ch.tick_counter += count << 20;
            ch.phase += ch.frequency;
        }
        if (ch.wave_length != 0) ch.phase %= ch.wave_length;

        uint32_t index = ((ch.phase >> 18) + ch.r6) & 255;
        sum += nes_snd_log_to_linear(ch.volume + n106.wave[index] + n106.attenuation, 8);
    }
    return nes_snd_sar(sum, 8);
}

void nes_snd_n106_reset() {
    n106 = N106State{};
    for (N106Channel& ch : n106.channel) {
        ch.wave_length = 16u << 18;
        ch.volume = nes_snd_linear_to_log(0);
    }
    n106.auto_increment = 1;
    n106.active = 8;
    n106.step = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, nes_snd_chip_rate() * 45, 20));
}

void nes_snd_n106_start() {
    nes_snd_n106_reset();
    n106.attenuation = 32;
}

// ---- State record ---------------------------------------------------------------------------
// A channel's frequency, volume and register 7 bits follow from its registers; the wave table is
// carried, as entries the program has not written since the reset differ from what the sound RAM
// would give.

template <typename Io, typename Channel>
constexpr void n106_channel_fields(Io& io, uint32_t at, Channel& ch) {
    io.be32(at + 0, ch.tick_counter);
    io.be32(at + 4, ch.phase);
    io.be32(at + 8, ch.wave_length);
    io.u8(at + 12, ch.written);
    io.u8(at + 13, ch.r0);
    io.u8(at + 14, ch.r2);
    io.u8(at + 15, ch.r4);
    io.u8(at + 16, ch.r6);
    io.u8(at + 17, ch.r7);
}
constexpr uint32_t N106_CHANNEL_BYTES = 18;

template <typename Io, typename State> constexpr void n106_fields(Io& io, State& s) {
    uint32_t at = 0;
    for (auto& ch : s.channel) {
        n106_channel_fields(io, at, ch);
        at += N106_CHANNEL_BYTES;
    }
    io.u8(at, s.auto_increment);
    io.u8(at + 1, s.address);
    io.u8(at + 2, s.active);
    at += 3;
    for (auto& entry : s.wave) {
        io.be32(at, entry);
        at += 4;
    }
    io.bytes(at, s.ram);
}

static_assert(snss_layout<N106State>([](auto& io, auto& s) { n106_fields(io, s); }) ==
                  NES_SND_N106_STATE_BYTES,
              "Namco 106: channels, ports, wave, RAM");

void n106_bound(N106Channel& ch) {
    ch.frequency = n106_frequency(ch);
    ch.volume = n106_volume(ch);
    ch.r7_high = uint8_t((ch.r7 >> 4) & 7);
    // 4 to 32 samples in steps of 4, as register 4 gives them.
    const uint32_t samples = ch.wave_length >> 18;
    if ((ch.wave_length & ((1u << 18) - 1)) || samples < 4 || samples > 32 || (samples & 3))
        ch.wave_length = n106_wave_length(ch);
    ch.phase %= ch.wave_length;
    ch.tick_counter = nes_snd_clamp(ch.tick_counter, 0, 8 << 20);
    ch.written &= 7;
    ch.mute = 0;
}

void nes_snd_n106_save_state(uint8_t* out) {
    SnssPack pack{out};
    n106_fields(pack, n106);
}

void nes_snd_n106_load_state(const uint8_t* in) {
    SnssUnpack unpack{in};
    n106_fields(unpack, n106);
    for (N106Channel& ch : n106.channel)
        n106_bound(ch);
    n106.auto_increment &= 1;
    n106.address &= 0x7F;
    n106.active = nes_snd_clamp<uint8_t>(n106.active, 1, 8);
    // An entry is the reset's 0 or what its sound-RAM nibble gives.
    for (uint32_t k = 0; k < n106.wave.size(); ++k) {
        const uint32_t nibble = (n106.ram[k >> 1] >> (4 * (k & 1))) & 15;
        if (n106.wave[k] != 0) n106.wave[k] = n106_sample_log(nibble);
    }
}

constexpr NesPortRange nes_snd_n106_writes[] = {
    {0x4800, 0x4800, nullptr, nes_snd_n106_write},
    {0xF800, 0xF800, nullptr, nes_snd_n106_write},
    {0x10000, 0x1FFFF, nullptr, nes_snd_n106_read_notify},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

const NesSoundChip nes_snd_n106_chip = {
    nes_snd_n106_start, nullptr, nes_snd_n106_reset,  nullptr,
    nes_snd_n106_mix,   nullptr, nes_snd_n106_writes, nullptr,
};

const NesSoundChipState nes_snd_n106_state = {
    &nes_snd_n106_chip,      NES_CHIP_N106,           NES_SND_N106_STATE_BYTES,
    nes_snd_n106_save_state, nes_snd_n106_load_state,
};
