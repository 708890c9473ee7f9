// Register-level helpers for video tests: VDC registers, VRAM words, colours and sprites.
#pragma once

#include <cstdint>

#include "pce/pce.h"

// Selects register reg of VDC vdc (0 or 1) and writes value to it (low byte, then high byte).
void pce_test_vdc_reg(int vdc, int reg, uint16_t value);
// Writes words into VRAM from address on, through the data port.
void pce_test_vram(int vdc, uint16_t address, const uint16_t* words, int n);
// Colour RAM entry index = colour (9 bits), through the colour encoder's ports.
void pce_test_colour(int index, uint16_t colour);
// A background tile whose eight rows are all of one colour value (0-15).
void pce_test_solid_tile(int vdc, int tile, int value);
// A 16x16 sprite pattern whose pixels are all of one colour value.
void pce_test_solid_sprite(int vdc, int pattern, int value);
// Sprite attribute entry i in the table copy: screen position (x, y), pattern number and
// attribute word.
void pce_test_sprite(int vdc, int i, int x, int y, int pattern, uint16_t attr);
// Host pixel of frame-buffer row and column.
uint16_t pce_test_pixel(int row, int column);
