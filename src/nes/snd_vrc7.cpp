// Konami VRC7 sound: six FM channels of two operators each (a modulator with feedback driving a
// carrier), fifteen built-in instruments and one programmable instrument, tremolo and vibrato
// LFOs. The operators run at the chip's own tick rate (about 49716 ticks a second) and work in
// the shared log domain until one conversion per channel per sample.
#include <array>
#include <cmath>
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"
#include "nes/snss_fields.h"

namespace {

// Envelope attenuation rises toward this cap; vrc7_grow stops at it and turns the operator off,
// and load clamps saved attenuations to it.
constexpr uint32_t VRC7_SILENT = 1u << 24;       // envelope attenuation of silence
constexpr uint32_t VRC7_KEY_ON_LEVEL = 0x3F0000; // attack starts here
constexpr uint32_t VRC7_LOG_SILENCE = 262144;    // log value that converts to 0
// One operator tick in tick_counter units: each sample subtracts tick_step, and each time
// VRC7_TICK is added back one tick runs, so a sample runs tick_step / VRC7_TICK ticks on average.
constexpr int32_t VRC7_TICK = 1 << 18;

// The numeric order matters: load turns any saved state above EG_RELEASE into EG_OFF.
enum Vrc7EnvelopeState : uint8_t {
    EG_OFF = 0,
    EG_ATTACK = 1,
    EG_DECAY = 2,
    EG_PERCUSSIVE = 3, // sustain phase of an instrument that is not the sustained type
    EG_SUSTAIN = 4,
    EG_RELEASE = 5,
};

// Selects between the full and the half sine table in vrc7_wave.
enum : uint8_t { WAVE_FULL = 0, WAVE_HALF = 1 };

// Only phase, vibrato_counter, modulation, attenuation and state are saved; the rest is rebuilt
// from the patch and registers at load. The table index is (phase >> 10) & 1023, so one wave
// period spans 2^20 of phase.
struct Vrc7Operator {
    uint32_t phase; // one wave period per 2^20, wraps freely
    uint32_t phase_step;
    int32_t vibrato_counter;
    int32_t modulation; // phase offset in wave-table entries
    uint32_t attenuation;
    uint32_t sustain_level;
    // The attack divides the attenuation by 2^attack_shift each tick, so a larger shift means a
    // slower attack.
    uint8_t attack_shift;
    uint32_t decay_step;
    uint32_t release_step;
    uint8_t vibrato;
    uint8_t waveform; // WAVE_FULL or WAVE_HALF
    uint8_t total_level;
    uint8_t state;
    uint8_t sustained;
    uint8_t sustain_on;
    uint8_t ksl;
    uint8_t attack; // rates x 4
    uint8_t decay;
    uint8_t release;
    uint8_t tremolo;
};

// tick_counter, feedback and carrier_output carry the running sound between samples; the register
// copies and the changed bits feed vrc7_update_channel.
struct Vrc7Channel {
    int32_t tick_step;
    int32_t tick_counter;
    int32_t feedback;        // modulator phase offset fed back
    uint32_t carrier_output; // log value
    Vrc7Operator mod;
    Vrc7Operator car;
    std::array<uint8_t, 8> patch;
    uint8_t key;
    uint8_t fnum_low;   // $10-$15
    uint8_t reg2x;      // $20-$25: bit 0 fnum bit 8, bits 1-3 block, bit 4 key, bit 5 sustain
    uint8_t instrument; // 1-15, 16 the custom instrument
    uint8_t feedback_shift;
    uint8_t changed; // bit 0 $2x, bit 1 fnum low, bit 2 patch to load
};

// counter drops by step each sample and index advances once per reload added back; index is a
// uint8_t, so it wraps at 256, the table length.
struct Vrc7Lfo {
    int32_t counter;
    int32_t step;
    int32_t reload;
    uint8_t index;
    int32_t value;
};

// index is the register chosen by the last $9010 write; custom holds the custom instrument's eight
// bytes.
struct Vrc7State {
    std::array<Vrc7Channel, 6> channel;
    Vrc7Lfo tremolo;
    Vrc7Lfo vibrato;
    std::array<uint8_t, 8> custom;
    uint8_t custom_changed; // one bit per channel
    uint8_t index;
    uint32_t attenuation;
};

Vrc7State vrc7;

constexpr uint8_t CHANGED_REG2X = 1, CHANGED_FNUM = 2, CHANGED_PATCH = 4;

// Indexed by the low four bits of patch byte 0 (modulator) or 1 (carrier); the chosen value
// multiplies the frequency number in vrc7_set_phase_steps.
constexpr std::array<uint8_t, 16> VRC7_MULTIPLIERS = {1,  2,  4,  6,  8,  10, 12, 14,
                                                      16, 18, 20, 20, 24, 24, 30, 30};
// Indexed by the low three bits of patch byte 3; 20 is added and the result capped at 31 to give
// feedback_shift, so entry 1 gives 26 and entry 0 gives 31.
constexpr std::array<uint8_t, 8> VRC7_FEEDBACK = {31, 6, 5, 4, 3, 2, 1, 0};

// Rows 1-15 are chosen by the high nibble of a $30-$35 write; row 0 is never copied, as nibble 0
// selects the custom bytes instead.
constexpr uint8_t nes_snd_vrc7_patch_rom[16][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, // the custom instrument's slot
    {0x53, 0x02, 0x10, 0x07, 0xF3, 0xF0, 0x48, 0x1E},
    {0x03, 0x51, 0x5E, 0x07, 0xF1, 0xF1, 0x0E, 0x0C},
    {0x01, 0x51, 0x4F, 0x04, 0xD8, 0xE0, 0x0F, 0x0F},
    {0x01, 0x41, 0x1A, 0x01, 0xA0, 0xC0, 0xFF, 0xFF},
    {0x02, 0x01, 0x18, 0x07, 0xD2, 0xA1, 0xA7, 0xE8},
    {0x34, 0x21, 0xD0, 0x07, 0x44, 0x84, 0xF4, 0xEE},
    {0x21, 0x61, 0x17, 0x07, 0x71, 0x81, 0xCE, 0x9B},
    {0x33, 0x31, 0x58, 0x06, 0xF0, 0xF0, 0x0E, 0x0E},
    {0x07, 0x01, 0x2F, 0x00, 0xE0, 0xE0, 0xFF, 0xFF},
    {0x37, 0xA1, 0x1B, 0x07, 0xF1, 0xF1, 0xF4, 0xEE},
    {0x07, 0x81, 0x24, 0x07, 0xFF, 0xFF, 0xF4, 0xFF},
    {0x61, 0x81, 0x08, 0x72, 0xF0, 0xF0, 0xBD, 0xAC},
    {0x01, 0x02, 0xD6, 0x07, 0xF8, 0xE4, 0xFF, 0xCF},
    {0x21, 0x61, 0x00, 0x00, 0xF3, 0xE2, 0xB6, 0xD9},
    {0x11, 0x11, 0xD4, 0x07, 0xFF, 0xFF, 0xFF, 0xFF},
};

// Wave tables in the log domain (bit 0 the sign) and the LFO tables; built once.
std::array<uint32_t, 1024> nes_snd_sine_table;
// Filled by vrc7_build_tables before the first reset or load, since both read them.
std::array<uint32_t, 1024> nes_snd_half_sine_table;
std::array<int32_t, 256> vrc7_tremolo_table;
std::array<int32_t, 256> vrc7_vibrato_table;
bool vrc7_tables_built;

// Sine entries are twice floor(4096 * -log2|sin|), leaving bit 0 free for the sign. For k = 128,
// |sin| is about 0.7071, -log2 is 0.5, 4096 * 0.5 = 2048, so the entry is 4096; k = 256 gives 0,
// and k = 768 gives 1, the same level but negative.
void vrc7_build_tables() {
    if (vrc7_tables_built) return;
    const double pi = 3.14159265358979323846;
    for (int k = 0; k < 1024; ++k) {
        uint32_t v;
        // At these two points the sine is zero and its logarithm unbounded, so they take the
        // silence value.
        if (k == 0 || k == 512) {
            v = VRC7_LOG_SILENCE;
        } else {
            double octaves = -std::log2(std::fabs(std::sin(2 * pi * k / 1024)));
            double scaled = std::floor(4096 * octaves);
            v = 2 * uint32_t(scaled > 0 ? scaled : 0);
        }
        // The second half of the period is the negative half: its sign bit is set.
        if (k >= 512) v += 1;
        nes_snd_sine_table[k] = v;
        // The half sine keeps the positive half and is silent for the negative half.
        nes_snd_half_sine_table[k] = k < 512 ? v : VRC7_LOG_SILENCE;
    }
    for (int k = 0; k < 256; ++k) {
        double s = std::sin(2 * pi * k / 256);
        // Tremolo entries run from 0 to 3276 and are added to the operator's log level, so they
        // only ever attenuate.
        double trem = 1638 * (1 + s);
        vrc7_tremolo_table[k] = int32_t(trem > 0 ? trem : 0);
        // Vibrato entries lie near 65536 and become the divisor of the vibrato count, so above
        // 65536 the phase advances a little slower and below it a little faster.
        vrc7_vibrato_table[k] = int32_t(65536 * std::exp2(0.011664 * s));
    }
    vrc7_tables_built = true;
}

const std::array<uint32_t, 1024>& vrc7_wave(const Vrc7Operator& op) {
    return op.waveform == WAVE_HALF ? nes_snd_half_sine_table : nes_snd_sine_table;
}

// Unpacks the channel's eight patch bytes: bytes 0 and 1 hold each operator's flags and
// multiplier, 4 and 5 attack and decay, 6 and 7 sustain level and release, 2 the modulator's
// scaling and level, 3 the carrier's scaling and both waveforms. The carrier's total level comes
// from the $30-$35 write instead.
void nes_snd_vrc7_load_patch(Vrc7Channel& ch) {
    const std::array<uint8_t, 8>& p = ch.patch;
    Vrc7Operator* ops[2] = {&ch.mod, &ch.car};
    for (int i = 0; i < 2; ++i) {
        Vrc7Operator& op = *ops[i];
        op.tremolo = (p[i] >> 7) & 1;
        op.vibrato = (p[i] >> 6) & 1;
        op.sustained = (p[i] >> 5) & 1;
        op.attack = uint8_t((p[4 + i] >> 4) * 4);
        op.decay = uint8_t((p[4 + i] & 15) * 4);
        // A sustain nibble of 3 gives 3 << 18 = 0xC0000 of attenuation at which decay ends.
        op.sustain_level = uint32_t(p[6 + i] >> 4) << 18;
        op.release = uint8_t((p[6 + i] & 15) * 4);
    }
    ch.mod.ksl = p[2] >> 6;
    ch.mod.total_level = p[2] & 63;
    ch.car.ksl = p[3] >> 6;
    ch.car.waveform = (p[3] >> 4) & 1 ? WAVE_HALF : WAVE_FULL;
    ch.mod.waveform = (p[3] >> 3) & 1 ? WAVE_HALF : WAVE_FULL;
}

// Envelope rates; with rate scaling the block and top frequency bit speed them up.
void nes_snd_vrc7_rates(Vrc7Channel& ch, Vrc7Operator& op, uint8_t patch_byte) {
    // Bit 4 of patch byte 0 or 1 turns rate scaling on; without it attack nibble 15 (stored as 60)
    // gives shift 0 and nibble 0 gives shift 15.
    if (!((patch_byte >> 4) & 1)) { // nes_snd_vrc7_plain_rates
        op.attack_shift = uint8_t(15 - op.attack / 4);
        op.decay_step = op.decay;
        op.release_step = op.release;
        return;
    }
    // k comes from the block and top frequency bit ($2x bits 0-3), shifted down by less as the
    // scaling field grows: with reg2x & 15 = 11, a field of 0 gives k = 1 and a field of 3 gives k
    // = 11.
    uint32_t k = uint32_t(ch.reg2x & 15) >> (3 - (op.ksl & 3));
    auto scaled = [k](uint32_t rate) -> uint32_t {
        // A rate of 0 stays 0, so a stopped envelope phase stays stopped with scaling on; others
        // are capped at 63.
        if (rate == 0) return 0;
        return rate + k > 63 ? 63 : rate + k;
    };
    op.attack_shift = uint8_t(15 - scaled(op.attack) / 4);
    op.decay_step = scaled(op.decay);
    op.release_step = scaled(op.release);
}

// On the tick the sustain level is reached the attenuation does not move; only the state changes.
void vrc7_decay(Vrc7Operator& op) {
    if (op.attenuation < op.sustain_level)
        op.attenuation += op.decay_step;
    else
        op.state = op.sustained ? EG_SUSTAIN : EG_PERCUSSIVE;
}

void vrc7_grow(Vrc7Operator& op, uint32_t amount) {
    op.attenuation += amount;
    if (op.attenuation >= VRC7_SILENT) {
        op.attenuation = VRC7_SILENT;
        op.state = EG_OFF;
    }
}

// One tick of an operator; returns its output as a log value.
uint32_t nes_snd_vrc7_operator(Vrc7Operator& op) {
    if (op.vibrato) {
        op.vibrato_counter -= 65536;
        while (op.vibrato_counter < 0) {
            op.vibrato_counter += vrc7.vibrato.value > 0 ? vrc7.vibrato.value : 65536;
            op.phase += op.phase_step;
        }
    } else {
        op.phase += op.phase_step;
    }

    // Doubled when added below, so each total level step adds 1024 to the log value, keeping bit 0
    // clear.
    uint32_t base = uint32_t(op.total_level) << 9;
    if (op.tremolo) base += uint32_t(vrc7.tremolo.value);

    uint32_t attenuation = op.attenuation;
    switch (op.state) {
    case EG_OFF: attenuation = VRC7_SILENT; break;
    case EG_ATTACK: {
        // The step shrinks with the attenuation, so the attack slows as it nears full level; with
        // shift 0 the step exceeds the attenuation and the attack ends on its first tick.
        uint32_t d = (op.attenuation >> op.attack_shift) + 1;
        if (op.attenuation > d) {
            op.attenuation -= d;
        } else {
            op.attenuation = 0;
            op.state = EG_DECAY;
            // Decay starts on the same tick the attack reaches full level.
            vrc7_decay(op);
        }
        attenuation = op.attenuation;
        break;
    }
    case EG_DECAY:
        vrc7_decay(op);
        attenuation = op.attenuation;
        break;
    case EG_PERCUSSIVE:
        vrc7_grow(op, op.release_step);
        attenuation = op.attenuation;
        break;
    case EG_SUSTAIN: break;
    case EG_RELEASE:
        // Release speed: 20 while the channel's sustain bit ($2x bit 5) is set, the patch's
        // release rate for a sustained instrument, otherwise 52.
        vrc7_grow(op, op.sustain_on ? 20 : op.sustained ? op.release_step : 52);
        attenuation = op.attenuation;
        break;
    default: break;
    }

    // modulation shifts the table index, which is how the modulator's output bends the carrier's
    // phase.
    uint32_t index = ((op.phase >> 10) + uint32_t(op.modulation)) & 1023;
    // The attenuation is taken down 6 bits with bit 0 cleared so that only the wave table sets the
    // sign bit.
    return vrc7_wave(op)[index] + ((attenuation >> 6) & ~1u) + 2 * base;
}

void vrc7_set_feedback_shift(Vrc7Channel& ch) {
    const uint32_t fb = VRC7_FEEDBACK[ch.patch[3] & 7] + 20u;
    ch.feedback_shift = uint8_t(fb > 31 ? 31 : fb);
}

// Phase steps follow the frequency and the instrument's multipliers.
void vrc7_set_phase_steps(Vrc7Channel& ch) {
    // The frequency number is 9 bits: fnum_low plus $2x bit 0. With reg2x = 0x15 and fnum_low =
    // 0x20, fnum is 288, block 2, and a multiplier of 2 gives a phase step of 576 << 2 = 2304.
    const uint32_t fnum = uint32_t(ch.reg2x & 1) << 8 | ch.fnum_low;
    const uint32_t block = (ch.reg2x >> 1) & 7;
    ch.mod.phase_step = (fnum * VRC7_MULTIPLIERS[ch.patch[0] & 15]) << block;
    ch.car.phase_step = (fnum * VRC7_MULTIPLIERS[ch.patch[1] & 15]) << block;
}

void vrc7_set_sustain_on(Vrc7Channel& ch) {
    ch.mod.sustain_on = (ch.reg2x >> 5) & 1;
    ch.car.sustain_on = (ch.reg2x >> 5) & 1;
}

void vrc7_set_rates(Vrc7Channel& ch) {
    nes_snd_vrc7_rates(ch, ch.mod, ch.patch[0]);
    nes_snd_vrc7_rates(ch, ch.car, ch.patch[1]);
}

// Applies all register changes gathered since the last sample, once, before the channel ticks. The
// phase steps are always recomputed, since any of the three changes can move them.
void vrc7_update_channel(Vrc7Channel& ch) {
    const uint8_t changed = ch.changed;
    // A new patch drops the old feedback and modulation so the new instrument starts without the
    // old one's phase offsets.
    if (changed & CHANGED_PATCH) {
        vrc7_set_feedback_shift(ch);
        ch.feedback = 0;
        ch.mod.modulation = 0;
        ch.car.modulation = 0;
        nes_snd_vrc7_load_patch(ch);
    }
    vrc7_set_phase_steps(ch);

    if (changed & CHANGED_REG2X) {
        uint8_t key = (ch.reg2x >> 4) & 1;
        // Only a change of the key bit acts: writing key-on again while already on does not
        // restart the envelopes.
        if (key != ch.key) {
            ch.key = key;
            for (Vrc7Operator* op : {&ch.mod, &ch.car}) {
                if (key) {
                    op->state = EG_ATTACK;
                    op->attenuation = VRC7_KEY_ON_LEVEL;
                } else if (op->state != EG_OFF) {
                    op->state = EG_RELEASE;
                }
            }
        }
        vrc7_set_sustain_on(ch);
    }
    // Rates depend on the block bits in $2x and on the patch, so either change recomputes them.
    if (changed & (CHANGED_REG2X | CHANGED_PATCH)) vrc7_set_rates(ch);
    ch.changed = 0;
}

// The LFOs are stepped once per sample, not per operator tick.
void vrc7_step_lfo(Vrc7Lfo& lfo, const std::array<int32_t, 256>& table) {
    if (lfo.reload > 0) {
        lfo.counter -= lfo.step;
        while (lfo.counter < 0) {
            lfo.counter += lfo.reload;
            lfo.index = uint8_t(lfo.index + 1);
        }
    }
    lfo.value = table[lfo.index];
}

// Each channel ticks zero or more times per sample; with no tick the last carrier output is mixed
// again. Each tick feeds the modulator its previous output as feedback, then feeds the carrier the
// modulator's output taken down 19 octaves.
int32_t nes_snd_vrc7_mix() {
    vrc7_step_lfo(vrc7.tremolo, vrc7_tremolo_table);
    vrc7_step_lfo(vrc7.vibrato, vrc7_vibrato_table);
    int32_t sum = 0;
    for (Vrc7Channel& ch : vrc7.channel) {
        if (ch.changed) vrc7_update_channel(ch);
        ch.tick_counter -= ch.tick_step;
        while (ch.tick_counter < 0) {
            ch.tick_counter += VRC7_TICK;
            ch.mod.modulation = ch.feedback;
            uint32_t m = nes_snd_vrc7_operator(ch.mod);
            ch.feedback = nes_snd_log_to_linear(m, ch.feedback_shift);
            ch.car.modulation = nes_snd_log_to_linear(m, 19);
            ch.carrier_output = nes_snd_vrc7_operator(ch.car);
        }
        // Adding the chip attenuation in the log domain scales the linear output before the
        // channels are summed.
        sum += nes_snd_log_to_linear(ch.carrier_output + vrc7.attenuation, 9);
    }
    return nes_snd_sar(sum, 8);
}

void vrc7_copy_patch(Vrc7Channel& ch, const uint8_t* bytes) {
    for (int i = 0; i < 8; ++i)
        ch.patch[i] = bytes[i];
    ch.changed |= CHANGED_PATCH;
}

// Nibble 0 selects the custom instrument, copied again only when the custom bytes changed since
// this channel last copied them; choosing the ROM instrument already in use leaves the patch and
// envelopes alone. The low nibble times 4 (0-60) is the carrier's total level.
void vrc7_write_instrument(int c, uint8_t value) {
    Vrc7Channel& ch = vrc7.channel[c];
    const uint8_t bit = uint8_t(1u << c);
    const uint8_t i = value >> 4;
    if (i == 0) {
        if (ch.instrument == 16) {
            if (vrc7.custom_changed & bit) {
                vrc7.custom_changed &= uint8_t(~bit);
                vrc7_copy_patch(ch, vrc7.custom.data());
            }
        } else {
            vrc7.custom_changed &= uint8_t(~bit);
            ch.instrument = 16;
            vrc7_copy_patch(ch, vrc7.custom.data());
        }
    } else if (i != ch.instrument) {
        vrc7_copy_patch(ch, nes_snd_vrc7_patch_rom[i]);
        ch.instrument = i;
    }
    ch.car.total_level = uint8_t((value & 15) * 4);
}

void nes_snd_vrc7_write_data(uint8_t value) {
    const uint8_t index = vrc7.index;
    if (index <= 0x07) {
        vrc7.custom[index] = value;
        // Marks every channel's copy stale, but a channel only takes the new bytes on its next
        // $30-$35 write with instrument 0.
        vrc7.custom_changed = 0x3F;
    } else if (index >= 0x10 && index <= 0x15) {
        vrc7.channel[index - 0x10].fnum_low = value;
        vrc7.channel[index - 0x10].changed |= CHANGED_FNUM;
    } else if (index >= 0x20 && index <= 0x25) {
        vrc7.channel[index - 0x20].reg2x = value;
        vrc7.channel[index - 0x20].changed |= CHANGED_REG2X;
    } else if (index >= 0x30 && index <= 0x35) {
        vrc7_write_instrument(index - 0x30, value);
    }
}

// $9010 selects the register and $9030 writes it; the port table routes only these two addresses
// here.
void nes_snd_vrc7_write(uint32_t address, uint8_t value) {
    if (address == 0x9010)
        vrc7.index = value;
    else if (address == 0x9030)
        nes_snd_vrc7_write_data(value);
}

// Builds the tables first because the LFO values below are read from them. Every channel starts on
// the all-zero custom instrument with no change waiting, so nothing sounds until registers are
// written.
void nes_snd_vrc7_reset() {
    vrc7_build_tables();
    vrc7 = Vrc7State{};
    const int32_t step =
        int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, nes_snd_chip_rate() * 432, 18));
    for (Vrc7Channel& ch : vrc7.channel) {
        ch.tick_step = step;
        ch.instrument = 16;
        ch.feedback_shift = 31;
        ch.carrier_output = VRC7_LOG_SILENCE;
        ch.mod.waveform = WAVE_FULL;
        ch.car.waveform = WAVE_FULL;
    }
    // The LFOs step at the tick rate; their reloads are never 0, so their counters always move on.
    vrc7.tremolo.step = step;
    vrc7.tremolo.reload = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, 409190, 18));
    vrc7.vibrato.step = step;
    vrc7.vibrato.reload = int32_t(nes_snd_fixed_div(NES_MASTER_CLOCK, 707788, 18));
    vrc7.tremolo.value = vrc7_tremolo_table[0];
    vrc7.vibrato.value = vrc7_vibrato_table[0];
}

// The chip entry uses this for both its start and reset slots, so every reset also sets the chip
// attenuation to 32.
void nes_snd_vrc7_reset_all() {
    nes_snd_vrc7_reset();
    vrc7.attenuation = 32;
}

// ---- State record ---------------------------------------------------------------------------
// Carried: the running parts (phases, envelopes, feedback, LFO positions) and the registers; what
// the patch bytes and the frequency registers decide is unpacked again at load.

template <typename Io, typename Operator>
constexpr void vrc7_operator_fields(Io& io, uint32_t at, Operator& op) {
    // 17 bytes per operator: four 32-bit fields and the envelope state; the phase is saved whole
    // as it wraps freely.
    io.be32(at + 0, op.phase);
    io.be32(at + 4, op.vibrato_counter);
    io.be32(at + 8, op.modulation);
    io.be32(at + 12, op.attenuation);
    io.u8(at + 16, op.state);
}
constexpr uint32_t VRC7_OPERATOR_BYTES = 17;

template <typename Io, typename Channel>
constexpr void vrc7_channel_fields(Io& io, uint32_t at, Channel& ch) {
    // 60 bytes per channel: 12 of running values, two 17-byte operators, then 14 bytes of
    // registers and the waiting change bits.
    io.be32(at + 0, ch.tick_counter);
    io.be32(at + 4, ch.feedback);
    io.be32(at + 8, ch.carrier_output);
    vrc7_operator_fields(io, at + 12, ch.mod);
    vrc7_operator_fields(io, at + 12 + VRC7_OPERATOR_BYTES, ch.car);
    at += 12 + 2 * VRC7_OPERATOR_BYTES;
    io.u8(at + 0, ch.car.total_level);
    io.bytes(at + 1, ch.patch);
    io.u8(at + 9, ch.key);
    io.u8(at + 10, ch.fnum_low);
    io.u8(at + 11, ch.reg2x);
    io.u8(at + 12, ch.instrument);
    io.u8(at + 13, ch.changed);
}
constexpr uint32_t VRC7_CHANNEL_BYTES = 12 + 2 * VRC7_OPERATOR_BYTES + 14;

// Six channels of 60 bytes, then 20 bytes of LFO positions, custom bytes and register index; the
// LFO steps and reloads come from reset, not the file.
template <typename Io, typename State> constexpr void vrc7_fields(Io& io, State& s) {
    uint32_t at = 0;
    for (auto& ch : s.channel) {
        vrc7_channel_fields(io, at, ch);
        at += VRC7_CHANNEL_BYTES;
    }
    io.be32(at, s.tremolo.counter);
    io.u8(at + 4, s.tremolo.index);
    io.be32(at + 5, s.vibrato.counter);
    io.u8(at + 9, s.vibrato.index);
    io.bytes(at + 10, s.custom);
    io.u8(at + 18, s.custom_changed);
    io.u8(at + 19, s.index);
}

static_assert(snss_layout<Vrc7State>([](auto& io, auto& s) { vrc7_fields(io, s); }) ==
                  NES_SND_VRC7_STATE_BYTES,
              "VRC7: six channels, LFOs, registers");

// Largest values a running chip holds: the feedback is a log value taken down 20 octaves or more,
// the carrier's input 19; a vibrato count lasts at most one vibrato table entry.
constexpr int32_t VRC7_MAX_FEEDBACK = 1 << 10;
constexpr int32_t VRC7_MAX_MODULATION = 1 << 11;
constexpr int32_t VRC7_MAX_VIBRATO_COUNT = 1 << 17;
constexpr uint32_t VRC7_MAX_LOG = 1u << 20;

// Clamps a loaded operator into the ranges named above; the phase is left as loaded, since any
// value is a valid position.
void vrc7_bound_operator(Vrc7Operator& op) {
    op.vibrato_counter = nes_snd_clamp(op.vibrato_counter, 0, VRC7_MAX_VIBRATO_COUNT);
    op.modulation = nes_snd_clamp(op.modulation, -VRC7_MAX_MODULATION, VRC7_MAX_MODULATION);
    op.attenuation = nes_snd_clamp(op.attenuation, 0u, VRC7_SILENT);
    if (op.state > EG_RELEASE) op.state = EG_OFF;
}

// Clears change bits outside the three flags and maps any instrument outside 1-16 to the custom
// one.
void vrc7_bound_channel(Vrc7Channel& ch) {
    ch.tick_counter = nes_snd_clamp(ch.tick_counter, 0, VRC7_TICK);
    ch.feedback = nes_snd_clamp(ch.feedback, -VRC7_MAX_FEEDBACK, VRC7_MAX_FEEDBACK);
    if (ch.carrier_output > VRC7_MAX_LOG) ch.carrier_output = VRC7_LOG_SILENCE;
    vrc7_bound_operator(ch.mod);
    vrc7_bound_operator(ch.car);
    ch.car.total_level &= 63;
    ch.key &= 1;
    if (ch.instrument < 1 || ch.instrument > 16) ch.instrument = 16;
    ch.changed &= CHANGED_REG2X | CHANGED_FNUM | CHANGED_PATCH;
    // What the patch and the registers decide, as the last update left it (a change still waiting
    // is applied at the next sample as usual).
    vrc7_set_feedback_shift(ch);
    nes_snd_vrc7_load_patch(ch);
    vrc7_set_phase_steps(ch);
    vrc7_set_sustain_on(ch);
    vrc7_set_rates(ch);
}

void vrc7_bound_lfo(Vrc7Lfo& lfo, const std::array<int32_t, 256>& table) {
    // The counter is kept within one reload, and the value is reread from the table, as index, a
    // uint8_t, always lies inside it.
    lfo.counter = nes_snd_clamp(lfo.counter, 0, lfo.reload);
    lfo.value = table[lfo.index];
}

void nes_snd_vrc7_save_state(uint8_t* out) {
    SnssPack pack{out};
    vrc7_fields(pack, vrc7);
}

// Builds the tables first because bounding the LFOs reads them.
void nes_snd_vrc7_load_state(const uint8_t* in) {
    vrc7_build_tables();
    SnssUnpack unpack{in};
    vrc7_fields(unpack, vrc7);
    for (Vrc7Channel& ch : vrc7.channel)
        vrc7_bound_channel(ch);
    vrc7_bound_lfo(vrc7.tremolo, vrc7_tremolo_table);
    vrc7_bound_lfo(vrc7.vibrato, vrc7_vibrato_table);
    vrc7.custom_changed &= 0x3F;
}

constexpr NesPortRange nes_snd_vrc7_writes[] = {
    {0x9010, 0x9010, nullptr, nes_snd_vrc7_write},
    {0x9030, 0x9030, nullptr, nes_snd_vrc7_write},
    {NES_PORT_END, NES_PORT_END, nullptr, nullptr},
};

} // namespace

// Start and reset both run nes_snd_vrc7_reset_all; the other entries are unused here.
const NesSoundChip nes_snd_vrc7_chip = {
    nes_snd_vrc7_reset_all, nullptr, nes_snd_vrc7_reset_all, nullptr,
    nes_snd_vrc7_mix,       nullptr, nes_snd_vrc7_writes,    nullptr,
};

// Pairs the chip with its install flag, record size and record functions for the state table that
// lists chips in slot order.
const NesSoundChipState nes_snd_vrc7_state = {
    &nes_snd_vrc7_chip,      NES_CHIP_VRC7,           NES_SND_VRC7_STATE_BYTES,
    nes_snd_vrc7_save_state, nes_snd_vrc7_load_state,
};
