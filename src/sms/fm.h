// The YM2413 FM synthesiser: nine two-operator channels, or six plus five rhythm voices, with
// fifteen built-in instruments, one user instrument and three rhythm instruments; table-driven.
#pragma once

#include <cstdint>

struct SmsFmChip;

void sms_fm_init_tables(int clock, int rate);
void sms_fm_set_clock(int clock, int rate);
SmsFmChip* sms_fm_create();
void sms_fm_destroy(SmsFmChip* chip);
void sms_fm_reset(SmsFmChip* chip);
void sms_fm_load_instrument_set(SmsFmChip* chip, int set);
void sms_fm_write_register(SmsFmChip* chip, uint32_t reg, uint32_t value);
int16_t sms_fm_sample(SmsFmChip* chip);
