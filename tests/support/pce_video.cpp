/*
 * Drives the video chips as a program would, through VDC and colour-encoder port writes, so tests
 * can set registers, fill VRAM, set colours and place sprites, then read host pixels back. A
 * register write selects the register at the base port, then sends the low byte to base+2 and the
 * high byte to base+3. A VRAM fill sets the write address once and then pushes each word through
 * the data register. Sprites go straight into the attribute table copy in pce_state, so a machine
 * must be loaded.
 */
#include "support/pce_video.h"

void pce_test_vdc_reg(int vdc, int reg, uint16_t value) {
    // The second VDC's ports sit 0x10 above the first's.
    const uint16_t base = static_cast<uint16_t>(vdc ? 0x10 : 0x00);
    pce_vdc_write(base, static_cast<uint8_t>(reg));
    pce_vdc_write(static_cast<uint16_t>(base + 2), static_cast<uint8_t>(value));
    pce_vdc_write(static_cast<uint16_t>(base + 3), static_cast<uint8_t>(value >> 8));
}

void pce_test_vram(int vdc, uint16_t address, const uint16_t* words, int n) {
    // The address is set only once, so each later word lands wherever the VDC moves its write
    // address.
    pce_test_vdc_reg(vdc, VDC_MAWR, address);
    for (int i = 0; i < n; ++i)
        pce_test_vdc_reg(vdc, VDC_VWR, words[i]);
}

void pce_test_colour(int index, uint16_t colour) {
    pce_vce_write(0x0402, static_cast<uint8_t>(index));
    pce_vce_write(0x0403, static_cast<uint8_t>(index >> 8));
    pce_vce_write(0x0404, static_cast<uint8_t>(colour));
    pce_vce_write(0x0405, static_cast<uint8_t>(colour >> 8));
}

void pce_test_solid_tile(int vdc, int tile, int value) {
    uint16_t words[16];
    for (int r = 0; r < 8; ++r) {
        // Words 0-7 carry planes 0 and 1 and words 8-15 planes 2 and 3; value 5 sets 0x00FF in
        // both halves, so every pixel reads 5.
        words[r] = static_cast<uint16_t>(((value & 1) ? 0x00FF : 0) | ((value & 2) ? 0xFF00 : 0));
        words[8 + r] =
            static_cast<uint16_t>(((value & 4) ? 0x00FF : 0) | ((value & 8) ? 0xFF00 : 0));
    }
    // Tile n starts at word n*16, so tile 3 starts at word 48.
    pce_test_vram(vdc, static_cast<uint16_t>(tile * 16), words, 16);
}

void pce_test_solid_sprite(int vdc, int pattern, int value) {
    uint16_t words[64];
    for (int plane = 0; plane < 4; ++plane)
        for (int r = 0; r < 16; ++r)
            words[plane * 16 + r] = (value >> plane & 1) ? 0xFFFF : 0x0000;
    pce_test_vram(vdc, static_cast<uint16_t>(pattern * 64), words, 64);
}

void pce_test_sprite(int vdc, int i, int x, int y, int pattern, uint16_t attr) {
    uint16_t* e = &pce_state->vdc[vdc].sat[i * 4];
    // Stored y is offset by 64 and x by 32, so screen position (0, 0) is stored as 64 and 32; the
    // pattern number is doubled.
    e[0] = static_cast<uint16_t>(y + 64);
    e[1] = static_cast<uint16_t>(x + 32);
    e[2] = static_cast<uint16_t>(pattern << 1);
    e[3] = attr;
}

uint16_t pce_test_pixel(int row, int column) {
    return host_frame_buffer[row * HOST_FB_WIDTH + column];
}
