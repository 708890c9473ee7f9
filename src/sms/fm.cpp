#include "sms/fm.h"

#include "frontend/util.h"

struct SmsFmChip {
    uint8_t regs[64];
};

void sms_fm_init_tables(int clock, int rate) {
    sms_fm_set_clock(clock, rate);
}
void sms_fm_set_clock(int, int) {}
SmsFmChip* sms_fm_create() {
    SmsFmChip* chip = static_cast<SmsFmChip*>(fe_zalloc(sizeof(SmsFmChip)));
    sms_fm_reset(chip);
    return chip;
}
void sms_fm_destroy(SmsFmChip* chip) {
    fe_free_if(chip);
}
void sms_fm_reset(SmsFmChip* chip) {
    if (!chip) return;
    fe_memset(chip->regs, 0, 64);
}
void sms_fm_load_instrument_set(SmsFmChip*, int) {}
void sms_fm_write_register(SmsFmChip* chip, uint32_t reg, uint32_t value) {
    if (chip) chip->regs[reg & 0x3F] = uint8_t(value);
}
int16_t sms_fm_sample(SmsFmChip*) {
    return 0;
}
