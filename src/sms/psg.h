// The SN76489 sound generator of both consoles and the frame's sound output: 735 stereo samples a
// frame from the chip's registers, with the Game Gear's stereo mask and the FM unit's samples.
#pragma once

#include <cstdint>

struct SmsFmChip;

struct SmsPsg {
    int32_t reserved;
    int32_t sample_rate;
    int32_t step; // chip time per tone-register unit; one output sample is 0x10000
    int32_t volume_table[16];
    int32_t registers[8]; // tone periods and attenuations, noise control and attenuation
    int32_t last_register;
    int32_t volume[4];
    int32_t noise_shift;
    int32_t noise_feedback; // 0x12000 white, 0x8000 periodic
    int32_t period[4];
    int32_t count[4]; // time to the next edge
    int32_t output[4];
};
static_assert(sizeof(SmsPsg) == 184, "PSG record layout");

struct SmsSound {
    int on;
    int samples_per_frame;
    int16_t* left;
    int16_t* right;
    int16_t* fm_buffer;
    int16_t* psg_left;
    int16_t* psg_right;
    int log_enable;
    void (*log_hook)(int value);
    SmsFmChip* fm; // null when none could be made
};

extern SmsPsg sms_psg;
extern SmsSound sms_sound;

void sms_psg_init(int chip, int clock, int gain, int rate);
void sms_psg_set_rate(int chip, int clock);
void sms_psg_set_volume_table(int chip, int gain);
void sms_psg_write(int chip, uint32_t value);
void sms_psg_update(int chip, int16_t* left, int16_t* right, int n, uint32_t mask);
// Periods, volumes and the noise feedback from the registers (after a state load), with every
// field clamped to what the generator can run with.
void sms_psg_recompute();

// Sound set-up: buffers, the PSG and the FM unit; sound stays off when rate is 0 or an allocation
// fails. Releases what an earlier set-up made.
void sms_sound_setup(int rate);
void sms_sound_shutdown();
// The frame's samples into the left and right buffers.
void sms_sound_frame();
