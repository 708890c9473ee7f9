// Famicom Disk System sound: one 64-step wave-table voice with a volume envelope, a frequency
// modulator that walks a 64-entry table of small steps, an envelope for the modulation depth and
// a master volume. Positions, accumulators and envelope counters step in units of 2^-20.
#include <array>
#include <cstdint>

#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

constexpr uint32_t FDS_ONE = 1u << 20;

struct NesFdsEnvelope {
    uint32_t counter; // one tick per 2^20
    uint32_t step;    // added per sample
    uint8_t mode;     // 0 decrease, 1 increase, 2 and 3 hold
    uint8_t value;    // 0-63; counting stays within 0-33
};

struct NesFdsSound {
    uint32_t rate_constant;                 // CPU cycles per sample, 2^-20 units
    uint8_t wave_write;                     // $4089 bit 7: wave RAM writable, wave position held
    uint8_t mod_write;                      // $4087 bit 7: $4088 accepted
    uint8_t envelope_halt;                  // $4083 bit 6
    std::array<NesFdsEnvelope, 2> envelope; // 0 volume ($4080), 1 modulation depth ($4084)
    std::array<uint8_t, 2> gain;            // 0-32
    uint8_t envelope_speed;                 // $408A
    int32_t current_sample;
    int32_t mod_result;
    uint8_t mod_counter;            // 7-bit two's complement
    std::array<uint8_t, 256> image; // last values of $4080 and $4082-$408A
    uint32_t wave_frequency;
    uint32_t mod_frequency;
    uint32_t wave_step;
    uint32_t mod_step;
    uint8_t wave_position; // 0-63
    uint8_t mod_position;  // 0-63
    uint32_t wave_accumulator;
    uint32_t mod_accumulator;
    std::array<int8_t, 64> wave; // -32..31
    std::array<uint8_t, 64> mod; // step codes
    uint8_t master_level;
    uint32_t mod_write_index; // used modulo 64
};

NesFdsSound fds;

// $4088 step codes by value & 7: +0, +1, +2, +4, reset to 0, -4, -2, -1 (7-bit).
constexpr std::array<uint8_t, 8> nes_fds_snd_mod_steps = {0, 1, 2, 4, 0xFF, 0x7C, 0x7E, 0x7F};
constexpr uint8_t FDS_MOD_RESET = 0xFF;
// $4089 bits 0-1.
constexpr std::array<uint8_t, 4> nes_fds_snd_master_levels = {72, 48, 34, 22};

void fds_envelope_write(NesFdsEnvelope& e, uint8_t v) {
    e.mode = v >> 6;
    if (v & 0x80) {
        e.value = v & 63;
    } else {
        uint32_t divisor = ((v & 63) + 1) * uint32_t(fds.envelope_speed);
        e.step = divisor ? (fds.rate_constant >> 3) / divisor : 0;
    }
}

void fds_wave_step() {
    fds.wave_step = (fds.rate_constant >> 16) * fds.wave_frequency;
}
void fds_mod_step() {
    fds.mod_step = (fds.rate_constant >> 16) * fds.mod_frequency;
}

uint8_t fds_capped_gain(uint8_t value) {
    return value > 32 ? 32 : value;
}

void nes_fds_snd_write(uint32_t address, uint8_t v) {
    if (address >= 0x4040 && address <= 0x407F) {
        if (fds.wave_write) fds.wave[address & 63] = int8_t((v & 63) - 32);
        return;
    }
    if (address < 0x4080 || address > 0x408A || address == 0x4081) return;
    fds.image[address & 0xFF] = v;
    switch (address) {
    case 0x4080: fds_envelope_write(fds.envelope[0], v); break;
    case 0x4082:
        fds.wave_frequency = (fds.wave_frequency & 0xF00) | v;
        fds_wave_step();
        break;
    case 0x4083:
        fds.wave_frequency = (fds.wave_frequency & 0x0FF) | (uint32_t(v & 15) << 8);
        fds_wave_step();
        if (v & 0x80) fds.wave_accumulator = 0;
        fds.envelope_halt = (v >> 6) & 1;
        break;
    case 0x4084: fds_envelope_write(fds.envelope[1], v); break;
    case 0x4085:
        fds.mod_counter = v & 0x7F;
        fds.mod_position = 0;
        fds.mod_accumulator = 0;
        break;
    case 0x4086:
        fds.mod_frequency = (fds.mod_frequency & 0xF00) | v;
        fds_mod_step();
        break;
    case 0x4087:
        fds.mod_frequency = (fds.mod_frequency & 0x0FF) | (uint32_t(v & 15) << 8);
        fds_mod_step();
        fds.mod_write = (v >> 7) & 1;
        break;
    case 0x4088:
        if (fds.mod_write) {
            uint8_t code = nes_fds_snd_mod_steps[v & 7];
            fds.mod[fds.mod_write_index & 63] = code;
            fds.mod[(fds.mod_write_index + 1) & 63] = code;
            fds.mod_write_index += 2;
        }
        break;
    case 0x4089:
        fds.wave_write = (v >> 7) & 1;
        fds.master_level = nes_fds_snd_master_levels[v & 3];
        break;
    case 0x408A: fds.envelope_speed = v; break;
    default: break;
    }
}

// Answered at once from the state the last rendered sample left.
uint8_t nes_fds_snd_read(uint32_t address) {
    if (address >= 0x4040 && address <= 0x407F) {
        // The 6-bit sample as it was written.
        int8_t entry = fds.wave_write ? fds.wave[fds.wave_position & 63] : fds.wave[address & 63];
        return uint8_t((entry + 32) & 63);
    }
    if (address >= 0x4080 && address <= 0x408A) return fds.image[address & 0xFF];
    if (address == 0x4090) return uint8_t(fds.gain[0] | 0x40);
    if (address == 0x4092) return uint8_t(fds.gain[1] | 0x40);
    return 0;
}

void nes_fds_snd_envelope_step(int i) {
    NesFdsEnvelope& e = fds.envelope[i];
    while (e.counter >= FDS_ONE) {
        if (e.mode == 0) {
            if (e.value != 0) --e.value;
        } else if (e.mode == 1) {
            if (e.value < 33) ++e.value;
        }
        e.counter -= FDS_ONE;
    }
    if (!fds.envelope_halt) e.counter += e.step;
}

int32_t nes_fds_snd_mix() {
    // 1. Modulation result from the counter as it stands.
    int32_t m = fds.mod_counter & 0x7F;
    if (m >= 64) m -= 128;
    fds.mod_result = m * int32_t(fds.gain[1]);

    // 2. Modulation depth.
    if (!fds.envelope_halt) fds.gain[1] = fds_capped_gain(fds.envelope[1].value);

    // 3. Modulation table walk.
    while (fds.mod_accumulator >= FDS_ONE) {
        uint8_t e = fds.mod[fds.mod_position & 63];
        fds.mod_counter = e == FDS_MOD_RESET ? 0 : uint8_t((fds.mod_counter + e) & 0x7F);
        fds.mod_position = uint8_t((fds.mod_position + 1) & 63);
        fds.mod_accumulator -= FDS_ONE;
    }
    fds.mod_accumulator += fds.mod_step;

    // 4-6. Depth envelope, then the wave sample and its position.
    nes_fds_snd_envelope_step(1);
    int32_t s = fds.wave[fds.wave_position & 63];
    while (fds.wave_accumulator >= FDS_ONE) {
        fds.wave_position = uint8_t((fds.wave_position + 1) & 63);
        if (fds.wave_position == 0) fds.gain[0] = fds_capped_gain(fds.envelope[0].value);
        fds.wave_accumulator -= FDS_ONE;
    }

    // 7. Pitch: the wave step scaled by (64 + t) / 64, t from the modulation result.
    if (!fds.wave_write) {
        int32_t r = fds.mod_result;
        int32_t t = (nes_snd_sar(r + 0x400, 4) & 0xFF) + ((r > 0 && (r & 15)) ? 2 : 0) - 64;
        int64_t bend = nes_snd_sar64(int64_t(t) * int64_t(fds.wave_step), 6);
        fds.wave_accumulator = uint32_t(int64_t(fds.wave_accumulator) + fds.wave_step + bend);
    }

    // 8-9. Volume envelope and output.
    nes_fds_snd_envelope_step(0);
    fds.current_sample = int32_t(fds.gain[0]) * s;
    return nes_snd_sar(fds.current_sample * int32_t(fds.master_level), 4);
}

void nes_fds_snd_reset() {
    fds.mod_write_index = 0;
    for (uint32_t address = 0x4040; address <= 0x40FF; ++address)
        nes_fds_snd_write(address, 0);
    nes_fds_snd_write(0x408A, 0xE8);
    fds.wave.fill(0);
    fds.mod.fill(0);
    fds.master_level = 0;
    fds.wave_position = 0;
    fds.mod_position = 0;
    fds.wave_accumulator = 0;
    fds.mod_accumulator = 0;
    fds.current_sample = 0;
    fds.mod_result = 0;
    fds.mod_counter = 0;
    fds.gain = {0, 0};
    fds.envelope[0].counter = 0;
    fds.envelope[1].counter = 0;
}

void nes_fds_snd_set_rate(uint32_t rate) {
    if (rate == 11025)
        fds.rate_constant = 170223355;
    else if (rate == 22050)
        fds.rate_constant = 85111678;
    else
        fds.rate_constant = 42555839;
}

void nes_fds_snd_start() {
    nes_fds_snd_set_rate(nes_snd_chip_rate());
    nes_fds_snd_reset();
}

// A change of rate restarts the chip, which recomputes every step through the register writes.
void nes_fds_snd_rate_changed() {
    nes_fds_snd_start();
}

// ---- State record ---------------------------------------------------------------------------
// The register image carries what the writes to $4080-$408A decided (the flags, the envelope
// modes and speed, the frequencies and their steps); the envelope steps are carried, as they
// keep the speed that was in force when they were written.

template <typename Io, typename Envelope>
constexpr void fds_envelope_fields(Io& io, uint32_t at, Envelope& e) {
    io.be32(at + 0, e.counter);
    io.be32(at + 4, e.step);
    io.u8(at + 8, e.value);
}
constexpr uint32_t FDS_ENVELOPE_BYTES = 9;
constexpr uint32_t FDS_IMAGE_FIRST = 0x80, FDS_IMAGE_LAST = 0x8A;

template <typename Io, typename State> constexpr void fds_fields(Io& io, State& s) {
    fds_envelope_fields(io, 0, s.envelope[0]);
    fds_envelope_fields(io, FDS_ENVELOPE_BYTES, s.envelope[1]);
    uint32_t at = 2 * FDS_ENVELOPE_BYTES;
    io.bytes(at, s.gain);
    at += 2;
    for (uint32_t i = FDS_IMAGE_FIRST; i <= FDS_IMAGE_LAST; ++i)
        io.u8(at++, s.image[i]);
    io.u8(at, s.mod_counter);
    io.u8(at + 1, s.wave_position);
    io.u8(at + 2, s.mod_position);
    io.be32(at + 3, s.wave_accumulator);
    io.be32(at + 7, s.mod_accumulator);
    io.bytes(at + 11, s.wave);
    io.bytes(at + 75, s.mod);
    io.u8(at + 139, s.master_level);
    io.be32(at + 140, s.mod_write_index);
}

static_assert(snss_layout<NesFdsSound>([](auto& io, auto& s) { fds_fields(io, s); }) ==
                  NES_SND_FDS_STATE_BYTES,
              "disk sound: envelopes, registers, tables");

// Counters and accumulators hold at most a few positions between two samples.
constexpr uint32_t FDS_MAX_COUNT = 16 * FDS_ONE;

bool fds_step_code(uint8_t code) {
    for (uint8_t c : nes_fds_snd_mod_steps)
        if (c == code) return true;
    return false;
}

void nes_fds_snd_save_state(uint8_t* out) {
    SnssPack pack{out};
    fds_fields(pack, fds);
}

void nes_fds_snd_load_state(const uint8_t* in) {
    SnssUnpack unpack{in};
    fds_fields(unpack, fds);
    const std::array<uint8_t, 256>& image = fds.image;
    fds.image[0x81] = 0;
    for (int i = 0; i < 2; ++i) {
        NesFdsEnvelope& e = fds.envelope[i];
        e.mode = image[i ? 0x84 : 0x80] >> 6;
        e.value &= 63;
        e.counter = nes_snd_clamp(e.counter, 0u, FDS_MAX_COUNT);
        e.step = nes_snd_clamp(e.step, 0u, fds.rate_constant >> 3);
        fds.gain[i] = fds_capped_gain(fds.gain[i]);
    }
    fds.envelope_halt = (image[0x83] >> 6) & 1;
    fds.mod_write = (image[0x87] >> 7) & 1;
    fds.wave_write = (image[0x89] >> 7) & 1;
    fds.envelope_speed = image[0x8A];
    fds.wave_frequency = uint32_t(image[0x83] & 15) << 8 | image[0x82];
    fds.mod_frequency = uint32_t(image[0x87] & 15) << 8 | image[0x86];
    fds_wave_step();
    fds_mod_step();
    fds.mod_counter &= 0x7F;
    fds.wave_position &= 63;
    fds.mod_position &= 63;
    fds.wave_accumulator = nes_snd_clamp(fds.wave_accumulator, 0u, FDS_MAX_COUNT);
    fds.mod_accumulator = nes_snd_clamp(fds.mod_accumulator, 0u, FDS_MAX_COUNT);
    for (int8_t& w : fds.wave)
        w = nes_snd_clamp<int8_t>(w, -32, 31);
    for (uint8_t& m : fds.mod)
        if (!fds_step_code(m)) m = 0;
    // 0 from the reset until $4089 is written, else its level.
    if (fds.master_level != 0) fds.master_level = nes_fds_snd_master_levels[image[0x89] & 3];
    fds.mod_write_index &= 63;
}

constexpr NesPortRange nes_fds_snd_reads[] = {
    {0x4040, 0x40FF, nes_fds_snd_read, nullptr},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};
constexpr NesPortRange nes_fds_snd_writes[] = {
    {0x4040, 0x40FF, nullptr, nes_fds_snd_write},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};
constexpr NesPortRange nes_fds_snd_no_writes[] = {
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

const NesSoundChip nes_fds_snd_chip = {
    nes_fds_snd_start,  fe_nop,
    nes_fds_snd_reset,  nes_fds_snd_rate_changed,
    nes_fds_snd_mix,    nes_fds_snd_reads,
    nes_fds_snd_writes, nes_fds_snd_no_writes,
};

const NesSoundChipState nes_fds_snd_state = {
    &nes_fds_snd_chip,      NES_CHIP_DISK,          NES_SND_FDS_STATE_BYTES,
    nes_fds_snd_save_state, nes_fds_snd_load_state,
};
