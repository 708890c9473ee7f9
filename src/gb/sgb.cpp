// The Super Game Boy: packets received through P1, palettes and attribute maps.
#include <cstring>

#include "gb/gb.h"

int32_t sgb_mask_mode;
int32_t sgb_joypad_id = 0x0F;
int32_t sgb_multiplayer;
uint8_t sgb_attr_map[18][20];
uint16_t sgb_screen_palettes[128];
const uint8_t SGB_SHADE_INDEX[16] = {0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15};

void sgb_reset() {
    sgb_mask_mode = 0;
    sgb_joypad_id = 0x0F;
    sgb_multiplayer = 0;
    std::memset(sgb_attr_map, 0, sizeof sgb_attr_map);
}
void sgb_receive_bits(uint8_t) {}
void sgb_joypad_read_notify() {}
void sgb_vram_transfer_line(int) {}
