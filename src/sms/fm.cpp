/*
 * Emulates a two-operator FM synthesiser that draws on one shared set of precomputed tables, so
 * sms_fm_init_tables must run before sms_fm_create. Register writes go through
 * sms_fm_write_register. It edits the user instrument's parameter blocks or a channel's frequency,
 * key, volume and instrument, then refreshes the cached phase step, level, key scale, waveform and
 * envelope rate of each affected operator. sms_fm_sample first advances the shared phase- and
 * amplitude-modulation values and the noise sources. It then steps each live channel's modulator
 * and carrier, working in attenuation units that the amplitude table turns into signed output.
 * With rhythm mode on, channels 6-8 leave the melodic loop and their operators are mixed as
 * separate percussion voices with the noise sources.
 */
#include "sms/fm.h"

#include <cmath>
#include <initializer_list>

#include "frontend/util.h"

namespace {

// An envelope phase with this bit set is finished. A rate-15 attack steps by it, so one step ends
// the attack, and sustain level 15 maps to it.
constexpr uint32_t ENV_END = 1u << 22;

// Built-in instruments: set 0, instrument 0 the user instrument, 16-18 the rhythm ones. The
// machine never selects set 1, which repeats set 0.
constexpr uint8_t SMS_FM_INSTRUMENT_ROM[19][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x61, 0x61, 0x1E, 0x17, 0xF0, 0x7F, 0x07, 0x17},
    {0x13, 0x41, 0x0F, 0x0D, 0xCE, 0xD2, 0x43, 0x13},
    {0x03, 0x01, 0x99, 0x04, 0xFF, 0xC3, 0x03, 0x73},
    {0x21, 0x61, 0x1B, 0x07, 0xAF, 0x63, 0x40, 0x28},
    {0x22, 0x21, 0x1E, 0x06, 0xF0, 0x76, 0x08, 0x28},
    {0x31, 0x22, 0x16, 0x05, 0x90, 0x71, 0x00, 0x18},
    {0x21, 0x61, 0x1D, 0x07, 0x82, 0x81, 0x10, 0x17},
    {0x23, 0x21, 0x2D, 0x16, 0xC0, 0x70, 0x07, 0x07},
    {0x61, 0x21, 0x1B, 0x06, 0x64, 0x65, 0x18, 0x18},
    {0x61, 0x61, 0x0C, 0x18, 0x85, 0xA0, 0x79, 0x07},
    {0x23, 0x21, 0x87, 0x11, 0xF0, 0xA4, 0x00, 0xF7},
    {0x97, 0xE1, 0x28, 0x07, 0xFF, 0xF3, 0x02, 0xF8},
    {0x61, 0x10, 0x0C, 0x05, 0xF2, 0xC4, 0x40, 0xC8},
    {0x01, 0x01, 0x56, 0x03, 0xB4, 0xB2, 0x23, 0x58},
    {0x61, 0x41, 0x89, 0x03, 0xF1, 0xF4, 0xF0, 0x13},
    {0x04, 0x21, 0x28, 0x00, 0xDF, 0xF8, 0xFF, 0xF8},
    {0x23, 0x22, 0x00, 0x00, 0xD8, 0xF8, 0xF8, 0xF8},
    {0x25, 0x18, 0x00, 0x00, 0xF8, 0xDA, 0xF8, 0x55},
};

// The second noise source steps through these eight entries, one each time its phase passes 4096.
// They are attenuations: amplitude[256] is -1023, amplitude[0] is +1023, and 127 gives only about
// 4.
constexpr int16_t NOISE_B[8] = {256, 0, 256, 0, 127, 127, 127, 127};

// Filled once by sms_fm_init_tables and read by every chip. The built flag lets later calls skip
// build_tables. Waveforms hold attenuation in 0.375 dB steps, so adding envelope and level and
// looking the sum up in amplitude acts as a multiplication.
struct FmTables {
    bool built;
    int16_t sine[512];
    int16_t half_sine[512];
    int16_t square[512];
    int32_t amplitude[512];
    int32_t attack_curve[128];
    uint32_t attack_rates[16][16];
    uint32_t decay_rates[16][16];
    uint32_t sustain_levels[16];
    uint32_t phase_steps[512][8][16];
    uint8_t total_level[16][8][64][4];
    uint8_t key_scale[2][8][2];
    int32_t am[256];
    int32_t pm[256];
    int16_t noise_a[64];
    SmsFmInstrument unpacked[2][38];
};

// Null until sms_fm_init_tables allocates it. Every function below except sms_fm_create
// dereferences it, so they need it set.
FmTables* tables;
// sms_fm_reset points every operator here before set_channel_instrument assigns real blocks, so
// params is not null in between.
const SmsFmInstrument ZERO_BLOCK{};

// Scales a per-chip-cycle rate by 3579545/72/44100 (about 1.12734) and rounds to nearest, for
// example adj(100) = floor(112.73 + 0.5) = 113.
uint32_t adj(double x) {
    return uint32_t(std::floor(x * 3579545.0 / 72.0 / 44100.0 + 0.5));
}

// Bytes 0/1, 4/5 and 6/7 hold the same fields for modulator and carrier. Byte 2 carries the
// modulator's key-level scale and total level. Byte 3 carries both key-level scales, both
// waveforms and the modulator's feedback.
void unpack_instrument(const uint8_t* b, SmsFmInstrument* mod, SmsFmInstrument* car) {
    SmsFmInstrument* both[2] = {mod, car};
    for (int k = 0; k < 2; k++) {
        SmsFmInstrument& o = *both[k];
        // Cleared first because only the modulator receives tl and fb below, so the carrier's stay
        // zero.
        o = SmsFmInstrument{};
        o.am = (b[k] >> 7) & 1;
        o.pm = (b[k] >> 6) & 1;
        o.eg = (b[k] >> 5) & 1;
        o.kr = (b[k] >> 4) & 1;
        o.ml = b[k] & 0x0F;
        o.ar = b[4 + k] >> 4;
        o.dr = b[4 + k] & 0x0F;
        o.sl = b[6 + k] >> 4;
        o.rr = b[6 + k] & 0x0F;
    }
    mod->kl = b[2] >> 6;
    mod->tl = b[2] & 0x3F;
    car->kl = b[3] >> 6;
    car->wf = (b[3] >> 4) & 1;
    mod->wf = (b[3] >> 3) & 1;
    mod->fb = b[3] & 7;
}

void build_tables(FmTables& t) {
    const double pi = 3.14159265358979323846;
    // Index 0 (sin 0, whose log is infinite) is set directly to the 127 cap.
    t.sine[0] = 127;
    for (int i = 1; i < 128; i++) {
        // Quarter-wave log-sine in 0.375 dB units. For i = 64, sin(pi/4) = 0.7071, -20 log10 of
        // that is 3.01 dB, divided by 0.375 it is 8.03, floored to 8.
        const double db = -20.0 * std::log10(std::sin(2.0 * pi * i / 512.0)) / 0.375;
        t.sine[i] = int16_t(db > 127 ? 127 : std::floor(db));
    }
    // The second quarter mirrors the first. The negative half adds 256, which amp() reads from the
    // negative lobe of the amplitude table.
    for (int i = 128; i < 256; i++)
        t.sine[i] = t.sine[255 - i];
    for (int i = 256; i < 512; i++)
        t.sine[i] = int16_t(256 + t.sine[i - 256]);
    // 16 in the first half and 272 (16 + 256) in the second, a slightly attenuated square whose
    // second half is negative.
    for (int i = 0; i < 512; i++)
        t.square[i] = int16_t(i < 256 ? 16 : 272);
    // Converts attenuation back to signed amplitude. Indices 0-127 run from 1023 down to 4 (1023 ×
    // 10^-2.38), 256-383 give the same values negated, and 128-255 and 384-511 give zero, so an
    // attenuation of 128 or more within a half is silent.
    for (int i = 0; i < 512; i++) {
        int32_t v = 0;
        if (i < 128)
            v = int32_t(std::floor(1023.0 * std::pow(10.0, -0.375 * i / 20.0)));
        else if (i >= 256 && i < 384)
            v = -int32_t(std::floor(1023.0 * std::pow(10.0, -0.375 * (i - 256) / 20.0)));
        t.amplitude[i] = v;
    }
    // Maps the top seven bits of the attack phase to attenuation on a log curve. Phase 0 gives
    // 128, which the 127 cap makes silent; i = 64 gives 127 - 128 × 6/7 = 17.3, truncated to 17.
    t.attack_curve[0] = 128;
    for (int i = 1; i < 128; i++)
        t.attack_curve[i] = int32_t(127.0 - 128.0 * std::log(double(i)) / std::log(128.0));
    // rm adds the top two rks bits to the rate, capped at 15, and rl takes the low two as a 4-7
    // multiplier. For rate 10, rks 6: rm = 11 and rl = 2, giving attack adj(18 << 12) = 83117 and
    // decay adj(6 << 10) = 6926. Rate 0 never advances.
    for (int rate = 0; rate < 16; rate++) {
        for (int rks = 0; rks < 16; rks++) {
            const int rm = rate + (rks >> 2) > 15 ? 15 : rate + (rks >> 2);
            const int rl = rks & 3;
            t.attack_rates[rate][rks] = rate == 0    ? 0
                                        : rate == 15 ? ENV_END
                                                     : adj(double((3 * (rl + 4)) << (rm + 1)));
            t.decay_rates[rate][rks] = rate == 0 ? 0 : adj(double((rl + 4) << (rm - 1)));
        }
    }
    // Sustain level i is i << 18, an attenuation of 8i once shifted down by 15. Level 15 is
    // ENV_END, so the decay runs to silence.
    for (int i = 0; i < 16; i++)
        t.sustain_levels[i] = i < 15 ? uint32_t(i) << 18 : ENV_END;
    // Step = adj((fnum × ML[ml] << block) >> 2). For fnum 256, block 4, ml 1: (512 << 4) >> 2 =
    // 2048, and adj gives 2309, so the 18-bit phase wraps about every 113.5 samples.
    constexpr int ML[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    for (int f = 0; f < 512; f++)
        for (int b = 0; b < 8; b++)
            for (int m = 0; m < 16; m++)
                t.phase_steps[f][b][m] = adj(double(((f * ML[m]) << b) >> 2));
    // K[top four fnum bits] minus 6 per block below 7 is kept only when positive and kl is
    // nonzero. It is shifted by 3 - kl, turned into 0.375 dB units, added to 2 × tl and saturated
    // at 255. For f 8, block 7, kl 2, tl 10: 36 >> 1 = 18, 18 / 0.375 = 48, total 68.
    constexpr int K[16] = {0, 18, 24, 27, 30, 32, 33, 35, 36, 37, 38, 39, 39, 40, 41, 42};
    for (int f = 0; f < 16; f++)
        for (int b = 0; b < 8; b++)
            for (int tl = 0; tl < 64; tl++)
                for (int kl = 0; kl < 4; kl++) {
                    int k = 0;
                    const int v = K[f] - 6 * (7 - b);
                    if (kl && v > 0) k = int(std::floor((v >> (3 - kl)) / 0.375));
                    const int total = 2 * tl + k;
                    t.total_level[f][b][tl][kl] = uint8_t(total > 255 ? 255 : total);
                }
    // One cycle each, indexed by the top byte of a 16-bit phase. am is an attenuation of 0-12
    // added to the envelope output. pm is a multiplier from 253 to 258 (256 means no change) that
    // scales the phase step by up to 13.75 cents.
    for (int i = 0; i < 256; i++) {
        t.am[i] = int32_t(std::floor(6.4 * (1.0 + std::sin(2.0 * pi * i / 256.0))));
        t.pm[i] = int32_t(
            std::floor(256.0 * std::pow(2.0, 13.75 * std::sin(2.0 * pi * i / 256.0) / 1200.0)));
    }
    // Three lead entries, eight quads, one 127 and seven more quads: 3 + 32 + 1 + 28 = 64 entries,
    // the length the index mask in sms_fm_sample expects.
    int n = 0;
    const int16_t quad[4] = {256, 0, 127, 127};
    t.noise_a[n++] = 256;
    t.noise_a[n++] = 0;
    t.noise_a[n++] = 127;
    for (int r = 0; r < 8; r++)
        for (int16_t q : quad)
            t.noise_a[n++] = q;
    t.noise_a[n++] = 127;
    for (int r = 0; r < 7; r++)
        for (int16_t q : quad)
            t.noise_a[n++] = q;
    // Instrument i lands at 2i (modulator) and 2i + 1 (carrier), the layout set_channel_instrument
    // indexes as 2 × instrument.
    for (int set = 0; set < 2; set++)
        for (int i = 0; i < 19; i++)
            unpack_instrument(SMS_FM_INSTRUMENT_ROM[i], &t.unpacked[set][2 * i],
                              &t.unpacked[set][2 * i + 1]);
    t.built = true;
}

// Runs on every sms_fm_init_tables call after build_tables, because half_sine copies sine.
// half_sine replaces the negative half with 127. key_scale gives rks as block >> 1 when kr is 0,
// or 2 × block + fnum bit 8 when kr is 1; block 5 with that bit set gives 2 or 11.
void build_small_tables(FmTables& t) {
    for (int i = 0; i < 512; i++)
        t.half_sine[i] = i < 256 ? t.sine[i] : 127;
    for (int f8 = 0; f8 < 2; f8++)
        for (int b = 0; b < 8; b++) {
            t.key_scale[f8][b][0] = uint8_t(b >> 1);
            t.key_scale[f8][b][1] = uint8_t(2 * b + f8);
        }
}

// ---- Operators ------------------------------------------------------------------------------

uint32_t envelope_rate(const SmsFmOperator& op) {
    // Gives the rate for the current state when a refresh reloads env_step. A release uses rate 5
    // with the sustain bit set; otherwise it uses rate 7 for eg 0 or rr for eg 1. States 0, 3 and
    // 6 return 0.
    const SmsFmInstrument& p = *op.params;
    const FmTables& t = *tables;
    switch (op.env_state) {
    case 1: return t.attack_rates[p.ar][op.rks];
    case 2: return t.decay_rates[p.dr][op.rks];
    case 4: return t.decay_rates[p.rr][op.rks];
    case 5:
        if (op.sustain) return t.decay_rates[5][op.rks];
        return p.eg == 0 ? t.decay_rates[7][op.rks] : t.decay_rates[p.rr][op.rks];
    default: return 0;
    }
}

// These cached values are read every sample, so any change to fnum, block or params needs the
// matching refresh.
void refresh_phase(SmsFmOperator& op) {
    op.phase_step = tables->phase_steps[op.fnum & 511][op.block & 7][op.params->ml & 15];
}
// Modulators take tl from the instrument, while kind-1 operators use the channel volume. fnum >> 5
// keeps the top four of the nine fnum bits.
void refresh_tl(SmsFmOperator& op) {
    const int tl = op.kind == 0 ? op.params->tl : op.volume;
    op.total_level =
        tables->total_level[(op.fnum >> 5) & 15][op.block & 7][tl & 63][op.params->kl & 3];
}
void refresh_ks(SmsFmOperator& op) {
    op.rks = tables->key_scale[(op.fnum >> 8) & 1][op.block & 7][op.params->kr & 1];
}
void refresh_wave(SmsFmOperator& op) {
    op.wave = op.params->wf ? tables->half_sine : tables->sine;
}
void refresh_env(SmsFmOperator& op) {
    op.env_step = envelope_rate(op);
}
// refresh_ks must run before refresh_env, because the rate lookup reads the new rks.
void refresh(SmsFmOperator& op) {
    refresh_phase(op);
    refresh_tl(op);
    refresh_ks(op);
    refresh_wave(op);
    refresh_env(op);
}

// Leaves env_step alone, so callers refresh afterwards to load the attack rate.
void key_on(SmsFmOperator& op) {
    op.env_state = 1;
    op.phase = 0;
    op.env_phase = 0;
}
// During attack the phase counts toward full volume, but the other states count attenuation. The
// attack position is therefore converted through attack_curve before release, for example 64 << 15
// becomes 17 << 15.
void key_off(SmsFmOperator& op) {
    if (op.env_state == 1)
        op.env_phase = uint32_t(tables->attack_curve[(op.env_phase >> 15) & 127]) << 15;
    op.env_state = 5;
}

// With pm on, the step is scaled by pm_value/256, so 2309 × 258 >> 8 = 2327. The phase wraps at 18
// bits, and its top nine bits index the wave.
void step_phase(SmsFmOperator& op) {
    if (op.params->pm)
        op.phase += uint32_t((*op.pm_value * int64_t(op.phase_step)) >> 8);
    else
        op.phase += op.phase_step;
    op.phase &= 0x3FFFF;
    op.wave_index = op.phase >> 9;
}

// Leaves env_output as attenuation 0-127. Attack ends at ENV_END and hands over to decay at phase
// 0 (full level). Decay climbs to the sustain level and then holds (eg 1) or releases at rr.
// States 4 and 5 run to ENV_END and stop in state 6.
void step_envelope(SmsFmOperator& op) {
    const SmsFmInstrument& p = *op.params;
    const FmTables& t = *tables;
    switch (op.env_state) {
    case 1:
        op.env_phase += op.env_step;
        if (op.env_phase & ENV_END) {
            op.env_phase = 0;
            op.env_state = 2;
            op.env_step = t.decay_rates[p.dr][op.rks];
            op.env_output = 0;
        } else {
            op.env_output = t.attack_curve[(op.env_phase >> 15) & 127];
        }
        break;
    case 2: {
        op.env_phase += op.env_step;
        const uint32_t level = t.sustain_levels[p.sl];
        if (op.env_phase >= level) {
            op.env_phase = level;
            op.env_output = int32_t(level >> 15);
            if (p.eg) {
                op.env_state = 3;
                op.env_step = 0;
            } else {
                op.env_state = 4;
                op.env_step = t.decay_rates[p.rr][op.rks];
            }
        } else {
            op.env_output = int32_t(op.env_phase >> 15);
        }
        break;
    }
    // The hold lasts only while eg stays set; a register write that clears eg resumes decay at rr.
    case 3:
        op.env_output = int32_t(op.env_phase >> 15);
        if (p.eg == 0) {
            op.env_state = 4;
            op.env_step = t.decay_rates[p.rr][op.rks];
        }
        break;
    case 4:
    case 5:
        op.env_phase += op.env_step;
        if (op.env_phase < ENV_END) {
            op.env_output = int32_t(op.env_phase >> 15);
        } else {
            op.env_state = 6;
            op.env_output = 127;
        }
        break;
    default: op.env_output = 127; break;
    }
    // Total level and am add as attenuation, and the sum saturates at 127, which callers treat as
    // silence.
    int32_t out = op.env_output + op.total_level + (p.am ? *op.am_value : 0);
    op.env_output = out > 127 ? 127 : out;
}

// A wave value of 383 plus 127 reaches 510 at most, still inside the table. The mask matters only
// for larger sums.
int32_t amp(int32_t index) {
    return tables->amplitude[index & 511];
}

// Both operators of a channel; returns the carrier's output.
int32_t channel_sample(SmsFmChannel& ch) {
    SmsFmOperator& m = *ch.mod;
    SmsFmOperator& c = *ch.car;
    // Feedback averages the last two outputs and shifts by 7 - fb: fb 7 adds the whole average to
    // the index, fb 1 adds a sixty-fourth.
    m.prev_output = m.output;
    step_envelope(m);
    step_phase(m);
    // Attenuation 127 gives silence without a table lookup.
    if (m.env_output == 127) {
        m.output = 0;
    } else {
        const int fb = m.params->fb;
        const uint32_t index =
            fb ? (m.wave_index + uint32_t(m.feedback >> (7 - fb))) & 511 : m.wave_index;
        m.output = amp(m.wave[index] + m.env_output);
    }
    m.feedback = (m.prev_output + m.output) >> 1;
    step_envelope(c);
    step_phase(c);
    if (c.env_output == 127) return 0;
    // The carrier's index is offset by twice the modulator's averaged output, not its latest one,
    // and masked to 512.
    return amp(c.wave[(c.wave_index + uint32_t(2 * m.feedback)) & 511] + c.env_output);
}

// Does not refresh, so callers must. Instrument 0 uses blocks 0 and 1, which registers 0x00-0x07
// edit in place, so those edits reach every channel on instrument 0.
void set_channel_instrument(SmsFmChip* chip, int c, int instrument) {
    SmsFmChannel& ch = *chip->channels[c];
    ch.instrument = instrument;
    ch.mod->params = chip->blocks[2 * instrument];
    ch.car->params = chip->blocks[2 * instrument + 1];
}

// Lets user-instrument edits refresh only the channels that play it.
template <typename F> void for_instrument0(SmsFmChip* chip, F f) {
    for (SmsFmChannel* ch : chip->channels)
        if (ch->instrument == 0) f(*ch);
}

bool bit(uint32_t v, int n) {
    return (v >> n) & 1;
}

// Runs before regs[0x0E] is updated, so r[0x0E] still holds the old bits. key_flags for operators
// 12-17 become "keyed before this write", combining the key bit in 0x26-0x28 with, in rhythm mode,
// the old 0x0E bit. A change in bit 5 swaps channels 6-8 between instruments 16-18 and those in
// 0x36-0x38, and silences operators not keyed.
void write_rhythm(SmsFmChip* chip, uint32_t value) {
    uint8_t* kf = chip->key_flags;
    const uint8_t* r = chip->regs;
    const uint32_t old = r[0x0E];
    if (!chip->rhythm) {
        kf[12] = kf[13] = bit(r[0x26], 4);
        kf[14] = kf[15] = bit(r[0x27], 4);
        kf[16] = kf[17] = bit(r[0x28], 4);
    } else {
        kf[12] = kf[13] = bit(r[0x26], 4) | bit(old, 4);
        kf[15] = bit(r[0x27], 4) | bit(old, 3);
        kf[14] = bit(r[0x27], 4) | bit(old, 0);
        kf[16] = bit(r[0x28], 4) | bit(old, 2);
        kf[17] = bit(r[0x28], 4) | bit(old, 1);
    }
    const int on = bit(value, 5);
    if (on != chip->rhythm) {
        chip->rhythm = on;
        for (int c = 6; c < 9; c++)
            set_channel_instrument(chip, c, on ? 10 + c : r[0x30 + c] >> 4);
        // Operators 14 and 16 sound on their own in rhythm mode, so kind 1 makes refresh_tl use
        // the volume that 0x37 and 0x38 set.
        chip->ops[14]->kind = chip->ops[16]->kind = on;
        for (int o = 12; o < 18; o++)
            if (!kf[o]) chip->ops[o]->env_state = 6;
    }
    if (chip->rhythm) {
        // Bit 4 keys both channel-6 operators, but clearing it releases only the carrier, as a
        // melodic key-off does.
        if (bit(value, 4)) {
            if (!kf[12]) key_on(*chip->ops[12]);
            if (!kf[13]) key_on(*chip->ops[13]);
        } else if (kf[13]) {
            key_off(*chip->ops[13]);
        }
        // Pairs a 0x0E bit with its operator. A bit keys on only if the operator was not keyed and
        // releases only if it was, so repeating the same bits does not restart envelopes.
        const int pairs[4][2] = {{3, 15}, {2, 16}, {1, 17}, {0, 14}};
        for (const auto& p : pairs) {
            SmsFmOperator& op = *chip->ops[p[1]];
            if (bit(value, p[0]) && !kf[p[1]])
                key_on(op);
            else if (!bit(value, p[0]) && kf[p[1]])
                key_off(op);
        }
    }
    // Reloads all six so new instruments, kinds and key states take effect.
    for (int o = 12; o < 18; o++)
        refresh(*chip->ops[o]);
}

// Bit 0 is fnum bit 8, bits 1-3 the block, bit 4 the key and bit 5 sustain. For example, with
// regs[0x10 + c] = 0x80, the value 0x15 gives fnum 384, block 2 and key on. key_flags take the old
// key bit, merged in rhythm mode with old 0x0E bits, so a rhythm-keyed operator is not
// retriggered.
void write_key_block(SmsFmChip* chip, int c, uint32_t value) {
    SmsFmChannel& ch = *chip->channels[c];
    uint8_t* kf = chip->key_flags;
    const uint32_t prev = chip->regs[0x20 + c];
    const uint32_t r0e = chip->regs[0x0E];
    const int fnum = chip->regs[0x10 + c] + int(value & 1) * 256;
    const int block = int(value >> 1) & 7;
    for (SmsFmOperator* op : {ch.mod, ch.car}) {
        op->fnum = fnum;
        op->block = block;
    }
    kf[2 * c] = kf[2 * c + 1] = bit(prev, 4);
    if (chip->rhythm) {
        if (c == 6) {
            kf[12] |= bit(r0e, 4);
            kf[13] |= bit(r0e, 4);
        } else if (c == 7) {
            // In rhythm mode, channels 7 and 8 also set the noise steps as fnum << block.
            chip->noise_a_step = uint32_t(fnum) << block;
            kf[15] |= bit(r0e, 3);
            kf[14] |= bit(r0e, 0);
        } else if (c == 8) {
            chip->noise_b_step = uint32_t(fnum) << block;
            kf[16] |= bit(r0e, 2);
            kf[17] |= bit(r0e, 1);
        }
    }
    // Sustain is taken only when bit 5 changes, and the modulator follows only if it is kind 1.
    if ((value ^ prev) & 0x20) {
        ch.car->sustain = bit(value, 5);
        if (ch.mod->kind == 1) ch.mod->sustain = bit(value, 5);
    }
    // Key-off releases only the carrier; the modulator keeps running.
    if (bit(value, 4)) {
        if (!kf[2 * c]) key_on(*ch.mod);
        if (!kf[2 * c + 1]) key_on(*ch.car);
    } else if (kf[2 * c + 1]) {
        key_off(*ch.car);
    }
    refresh(*ch.mod);
    refresh(*ch.car);
}

} // namespace

void sms_fm_set_clock(int, int) {
    // The tables are fixed for the one clock and rate the machine uses.
}

// The first call allocates zeroed tables, so built starts false. If allocation fails, tables stays
// null and sms_fm_create returns null.
void sms_fm_init_tables(int clock, int rate) {
    if (!tables) {
        tables = static_cast<FmTables*>(fe_zalloc(sizeof(FmTables)));
        if (!tables) return;
    }
    if (!tables->built) build_tables(*tables);
    build_small_tables(*tables);
    sms_fm_set_clock(clock, rate);
}

// Channels, operators and blocks are separate allocations. The chip is zero-filled, so slots not
// reached stay null when sms_fm_destroy cleans up after a failure.
SmsFmChip* sms_fm_create() {
    if (!tables || !tables->built) return nullptr;
    SmsFmChip* chip = static_cast<SmsFmChip*>(fe_zalloc(sizeof(SmsFmChip)));
    if (!chip) return nullptr;
    bool ok = true;
    for (int i = 0; i < 38 && ok; i++)
        ok = (chip->blocks[i] = static_cast<SmsFmInstrument*>(fe_zalloc(sizeof(SmsFmInstrument))));
    for (int c = 0; c < 9 && ok; c++) {
        chip->channels[c] = static_cast<SmsFmChannel*>(fe_zalloc(sizeof(SmsFmChannel)));
        chip->ops[2 * c] = static_cast<SmsFmOperator*>(fe_zalloc(sizeof(SmsFmOperator)));
        chip->ops[2 * c + 1] = static_cast<SmsFmOperator*>(fe_zalloc(sizeof(SmsFmOperator)));
        ok = chip->channels[c] && chip->ops[2 * c] && chip->ops[2 * c + 1];
    }
    if (!ok) {
        sms_fm_destroy(chip);
        return nullptr;
    }
    for (int c = 0; c < 9; c++) {
        chip->channels[c]->mod = chip->ops[2 * c];
        chip->channels[c]->car = chip->ops[2 * c + 1];
        // Odd operators are carriers. Every operator reads the chip's pm_value and am_value
        // through pointers, which sms_fm_sample updates once per sample.
        chip->ops[2 * c + 1]->kind = 1;
    }
    for (SmsFmOperator* op : chip->ops) {
        op->pm_value = &chip->pm_value;
        op->am_value = &chip->am_value;
    }
    // The reset's writes to registers 0x00-0x07 zero the user instrument, and loading set 0
    // afterwards then fills all 38 blocks.
    sms_fm_reset(chip);
    sms_fm_load_instrument_set(chip, 0);
    chip->master_volume = 32;
    return chip;
}

void sms_fm_destroy(SmsFmChip* chip) {
    if (!chip) return;
    for (SmsFmChannel* ch : chip->channels)
        fe_free_if(ch);
    for (SmsFmOperator* op : chip->ops)
        fe_free_if(op);
    for (SmsFmInstrument* b : chip->blocks)
        fe_free_if(b);
    fe_free(chip);
}

// Needs the tables and a chip from sms_fm_create.
void sms_fm_reset(SmsFmChip* chip) {
    if (!chip) return;
    chip->pm_phase = chip->am_phase = 0;
    chip->noise = 0xFFFF;
    chip->noise_bit = 0;
    chip->noise_a_value = chip->noise_b_value = 0;
    chip->noise_a_phase = chip->noise_b_phase = 0;
    chip->noise_a_index = chip->noise_b_index = 0;
    chip->noise_a_step = chip->noise_b_step = 0;
    // Each operator keeps its kind and modulation pointers across the wipe. It restarts in state 0
    // at ENV_END, which step_envelope treats as silent.
    for (SmsFmOperator* op : chip->ops) {
        const int kind = op->kind;
        const int32_t* pm = op->pm_value;
        const int32_t* am = op->am_value;
        *op = SmsFmOperator{};
        op->kind = kind;
        op->pm_value = pm;
        op->am_value = am;
        op->params = &ZERO_BLOCK;
        op->wave = tables->sine;
        op->env_phase = ENV_END;
    }
    for (int c = 0; c < 9; c++)
        set_channel_instrument(chip, c, 0);
    // Zero goes to all 64 registers through the normal paths. The 0x0E write turns rhythm off only
    // if it was on.
    for (uint32_t r = 0; r < 64; r++)
        sms_fm_write_register(chip, r, 0);
}

// Also overwrites the user instrument in blocks 0 and 1, and does not refresh operators.
void sms_fm_load_instrument_set(SmsFmChip* chip, int set) {
    if (!chip) return;
    for (int i = 0; i < 38; i++)
        *chip->blocks[i] = tables->unpacked[set & 1][i];
}

// regs[reg] is stored only at the end, so handlers still see the previous value. Registers
// 0x00-0x07 edit only blocks 0 and 1 and refresh channels on instrument 0.
void sms_fm_write_register(SmsFmChip* chip, uint32_t reg, uint32_t value) {
    if (!chip) return;
    reg &= 0x3F;
    value &= 0xFF;
    SmsFmInstrument& m0 = *chip->blocks[0];
    SmsFmInstrument& c0 = *chip->blocks[1];
    if (reg == 0x00 || reg == 0x01) {
        SmsFmInstrument& p = reg == 0 ? m0 : c0;
        p.am = bit(value, 7);
        p.pm = bit(value, 6);
        p.eg = bit(value, 5);
        p.kr = bit(value, 4);
        p.ml = int32_t(value & 0x0F);
        for_instrument0(chip, [&](SmsFmChannel& ch) {
            SmsFmOperator& op = reg == 0 ? *ch.mod : *ch.car;
            refresh_phase(op);
            refresh_ks(op);
            refresh_env(op);
        });
    } else if (reg == 0x02) {
        m0.kl = int32_t(value >> 6);
        m0.tl = int32_t(value & 0x3F);
        for_instrument0(chip, [](SmsFmChannel& ch) { refresh_tl(*ch.mod); });
    } else if (reg == 0x03) {
        c0.kl = int32_t(value >> 6);
        c0.wf = bit(value, 4);
        m0.wf = bit(value, 3);
        m0.fb = int32_t(value & 7);
        for_instrument0(chip, [](SmsFmChannel& ch) {
            refresh_wave(*ch.mod);
            refresh_wave(*ch.car);
        });
    } else if (reg >= 0x04 && reg <= 0x07) {
        // Odd registers (0x05, 0x07) set the carrier.
        const bool carrier = reg & 1;
        SmsFmInstrument& p = carrier ? c0 : m0;
        if (reg < 0x06) {
            p.ar = int32_t(value >> 4);
            p.dr = int32_t(value & 0x0F);
        } else {
            p.sl = int32_t(value >> 4);
            p.rr = int32_t(value & 0x0F);
        }
        for_instrument0(chip, [&](SmsFmChannel& ch) { refresh_env(carrier ? *ch.car : *ch.mod); });
    } else if (reg == 0x0E) {
        write_rhythm(chip, value);
    } else if (reg >= 0x10 && reg <= 0x18) {
        const int c = int(reg - 0x10);
        SmsFmChannel& ch = *chip->channels[c];
        // fnum bit 8 comes from the stored key/block register.
        const int fnum = int(bit(chip->regs[0x20 + c], 0)) * 256 + int(value);
        ch.mod->fnum = ch.car->fnum = fnum;
        refresh(*ch.mod);
        refresh(*ch.car);
        // The noise steps follow channels 7 and 8 even when rhythm mode is off.
        if (c == 7) chip->noise_a_step = uint32_t(fnum) << ((chip->regs[0x27] >> 1) & 7);
        if (c == 8) chip->noise_b_step = uint32_t(fnum) << ((chip->regs[0x28] >> 1) & 7);
    } else if (reg >= 0x20 && reg <= 0x28) {
        write_key_block(chip, int(reg - 0x20), value);
    } else if (reg >= 0x30 && reg <= 0x38) {
        const int c = int(reg - 0x30);
        SmsFmChannel& ch = *chip->channels[c];
        // In rhythm mode, 0x37 and 0x38 keep their instruments, and the upper nibble × 4 sets the
        // volume of operators 14 and 16. 0x36 changes neither. The lower nibble always sets the
        // carrier volume, 0-60.
        if (!chip->rhythm || c < 6) {
            set_channel_instrument(chip, c, int(value >> 4));
        } else if (c == 7) {
            chip->ops[14]->volume = int32_t(value >> 4) * 4;
        } else if (c == 8) {
            chip->ops[16]->volume = int32_t(value >> 4) * 4;
        }
        ch.car->volume = int32_t(value & 0x0F) * 4;
        refresh(*ch.mod);
        refresh(*ch.car);
    }
    chip->regs[reg] = uint8_t(value);
}

// The pm and am phases advance by 10 and 5 per sample, so their cycles last about 6554 and 13107
// samples.
int16_t sms_fm_sample(SmsFmChip* chip) {
    if (!chip) return 0;
    const FmTables& t = *tables;
    chip->pm_phase = (chip->pm_phase + 10) & 0xFFFF;
    chip->am_phase = (chip->am_phase + 5) & 0xFFFF;
    chip->am_value = t.am[chip->am_phase >> 8];
    chip->pm_value = t.pm[chip->pm_phase >> 8];
    // A 16-bit shift register that feeds bit 12 XOR bit 15 back into bit 0. It starts at 0xFFFF
    // from reset, and its low bit is the noise bit.
    chip->noise = ((chip->noise & 0x7FFF) << 1) | (((chip->noise >> 12) ^ (chip->noise >> 15)) & 1);
    chip->noise_bit = int32_t(chip->noise & 1);
    chip->noise_a_phase += chip->noise_a_step;
    // Crossing 2048 takes the next pattern entry. Otherwise the value falls back to 127 once the
    // phase is more than 16 past the wrap.
    if (chip->noise_a_phase >= 2048) {
        chip->noise_a_phase &= 2047;
        chip->noise_a_index = (chip->noise_a_index + 1) & 63;
        chip->noise_a_value = t.noise_a[chip->noise_a_index];
    } else if (chip->noise_a_phase > 16) {
        chip->noise_a_value = 127;
    }
    chip->noise_b_phase += chip->noise_b_step;
    if (chip->noise_b_phase >= 4096) {
        chip->noise_b_phase &= 4095;
        chip->noise_b_index = (chip->noise_b_index + 1) & 7;
        chip->noise_b_value = NOISE_B[chip->noise_b_index];
    } else if (chip->noise_b_phase > 16) {
        chip->noise_b_value = 127;
    }
    int32_t melody = 0, rhythm = 0;
    // Channels whose carrier reached state 6 are skipped entirely, so their phase does not
    // advance.
    const int melodic = chip->rhythm ? 6 : 9;
    for (int c = 0; c < melodic; c++)
        if (chip->channels[c]->car->env_state != 6) melody += channel_sample(*chip->channels[c]);
    if (chip->rhythm) {
        SmsFmOperator& hh = *chip->ops[14];
        SmsFmOperator& sd = *chip->ops[15];
        SmsFmOperator& tom = *chip->ops[16];
        SmsFmOperator& cym = *chip->ops[17];
        // Both phases advance before use. In h and y, 288 reads the negative lobe 32 steps quieter
        // and 127 is near silence.
        step_phase(hh);
        step_phase(cym);
        const int32_t h = hh.phase < 256 ? 288 : 127;
        const int32_t y = cym.phase < 256 ? 288 : 127;
        const int32_t na = chip->noise_a_value, nb = chip->noise_b_value;
        // In rhythm mode, channel 6 still plays as a normal two-operator channel.
        if (chip->channels[6]->car->env_state != 6) rhythm += channel_sample(*chip->channels[6]);
        if (hh.env_state != 6) {
            step_envelope(hh);
            const int32_t e = hh.env_output;
            // This voice sounds only on samples where the noise bit is 1. The second noise source
            // and h are mixed at a quarter, the first noise source at full.
            if (e != 127 && chip->noise_bit)
                rhythm += ((amp(e + nb) + amp(e + h)) >> 2) + amp(e + na);
        }
        if (sd.env_state != 6) {
            step_envelope(sd);
            step_phase(sd);
            // A square wave plus a fixed noise burst at attenuation e + 6.
            const int32_t e = sd.env_output;
            if (e != 127)
                rhythm +=
                    amp(t.square[sd.wave_index & 511] + e) + (chip->noise_bit ? amp(e + 6) : 0);
        }
        if (tom.env_state != 6) {
            step_envelope(tom);
            step_phase(tom);
            const int32_t e = tom.env_output;
            if (e != 127) rhythm += amp(tom.wave[tom.wave_index & 511] + e);
        }
        // Same mix as the operator-14 voice but without the noise-bit gate.
        if (cym.env_state != 6) {
            step_envelope(cym);
            const int32_t e = cym.env_output;
            if (e != 127) rhythm += ((amp(e + nb) + amp(e + y)) >> 2) + amp(e + na);
        }
    }
    // Rhythm is halved and melody quartered, then scaled by master_volume/4 and clamped. Melody
    // 4092 gives 1023, and 1023 × 32 >> 2 = 8184.
    const int64_t result = ((int64_t((rhythm >> 1) + (melody >> 2))) * chip->master_volume) >> 2;
    return int16_t(result > 32767 ? 32767 : result < -32768 ? -32768 : result);
}
