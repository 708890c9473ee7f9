// The Game Boy sound unit.
#include <cstring>

#include "gb/gb.h"

namespace {
uint8_t regs[48];
}

void gb_apu_init() {}
void gb_apu_reset() {
    std::memset(regs, 0, sizeof regs);
}
uint8_t gb_apu_read(uint32_t address) {
    return regs[(address - 0xFF10) % 48];
}
void gb_apu_write(uint32_t address, uint8_t value, uint32_t) {
    regs[(address - 0xFF10) % 48] = value;
}
void gb_apu_mix_frame(int16_t* left, int16_t* right, int samples) {
    for (int i = 0; i < samples; i++)
        left[i] = right[i] = 0;
}
