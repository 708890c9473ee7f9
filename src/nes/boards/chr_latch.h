// CHR-latch boards 9 and 10: the PPU reports fetches of pattern tiles $FD and $FE, and each
// pattern table shows one of two 4 KB CHR banks by the last such tile fetched from it.
#pragma once

#include <cstdint>

void nesmap_install_009();
void nesmap_install_010();

// Board bytes of state files (both boards): latch 0, latch 1, CHR $FD-0, $FE-0, $FD-1, $FE-1.
void nesmap009_save_state(uint8_t* bytes);
void nesmap009_load_state(const uint8_t* bytes);
// Maps both 4 KB CHR banks again from the latches.
void nesmap009_restore_state();
