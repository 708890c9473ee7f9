// The YM2413 FM synthesiser: nine two-operator channels, or six plus five rhythm voices, with
// fifteen built-in instruments, one user instrument and three rhythm instruments; table-driven.
#pragma once

#include <cstdint>

// One operator's parameters.
struct SmsFmInstrument {
    int32_t tl, fb, eg, ml, ar, dr, sl, rr, kr, kl, am, pm, wf;
};

struct SmsFmOperator {
    const SmsFmInstrument* params;
    int32_t kind; // 0 modulator, 1 carrier
    int32_t feedback;
    int32_t output;
    int32_t prev_output;
    const int16_t* wave;
    uint32_t phase; // 18 bits
    uint32_t phase_step;
    uint32_t wave_index;
    int32_t fnum; // 9 bits
    int32_t block;
    int32_t volume; // 0-60
    int32_t sustain;
    int32_t total_level;
    int32_t rks;
    int32_t env_state;  // 0 idle, 1 attack, 2 decay, 3 sustain hold, 4 sustain, 5 release, 6 done
    uint32_t env_phase; // 2^22 is silence
    uint32_t env_step;
    int32_t env_output;
    const int32_t* pm_value;
    const int32_t* am_value;
};

struct SmsFmChannel {
    int32_t instrument;
    SmsFmOperator* mod;
    SmsFmOperator* car;
};

struct SmsFmChip {
    uint8_t regs[64];
    uint8_t key_flags[18];
    int32_t rhythm;
    uint32_t pm_phase;
    int32_t pm_value;
    uint32_t am_phase;
    int32_t am_value;
    uint32_t noise;
    int32_t noise_bit;
    int32_t noise_a_value, noise_b_value;
    uint32_t noise_a_phase, noise_b_phase;
    int32_t noise_a_index, noise_b_index;
    uint32_t noise_a_step, noise_b_step;
    SmsFmChannel* channels[9];
    SmsFmOperator* ops[18];
    SmsFmInstrument* blocks[38];
    int32_t master_volume;
};

void sms_fm_init_tables(int clock, int rate);
void sms_fm_set_clock(int clock, int rate);
SmsFmChip* sms_fm_create();
void sms_fm_destroy(SmsFmChip* chip);
void sms_fm_reset(SmsFmChip* chip);
void sms_fm_load_instrument_set(SmsFmChip* chip, int set);
void sms_fm_write_register(SmsFmChip* chip, uint32_t reg, uint32_t value);
int16_t sms_fm_sample(SmsFmChip* chip);
