// The VRC family: boards 21, 22, 23, 25 (VRC2/VRC4), 24 and 26 (VRC6 with its sound), 73 (VRC3),
// 75 (VRC1), 85 (VRC7 with its FM sound) and 151 (the VRC1 layout without mirroring).
#pragma once

#include <cstdint>

// Boards 21 and 23: eight 1 KB CHR registers, the PRG swap mode and the line counter.
struct Nesmap021State {
    uint8_t chr[8];
    uint8_t swap;    // bit 1: PRG 0 at $C000
    uint8_t control; // bit 0 enable after acknowledge, bit 1 enable
    uint8_t counter;
    uint8_t latch;
    uint32_t mask; // board 23's address mask: $FFFF, or $F00C for one game
};

// Board 25: as board 21, with the two PRG page numbers that the swap mode exchanges.
struct Nesmap025State {
    uint8_t chr[8];
    uint8_t swap;
    uint8_t control;
    uint8_t counter;
    uint8_t latch;
    uint8_t variant; // 1: the counter fires at 0 instead of 255
    uint32_t prg0;
    uint32_t swap_page;
};

// Boards 24, 26 and 85: the line counter and the board's per-game variant.
struct NesmapVrcIrqState {
    uint8_t control;
    uint8_t counter;
    uint8_t latch;
    uint8_t variant;
};

// Board 73: the 16-bit cycle counter and its control.
struct Nesmap073State {
    uint16_t counter;
    uint8_t control;
};

// Board 75: the two 4 KB CHR banks (5 bits each).
struct Nesmap075State {
    uint8_t bank[2];
};

void nesmap_install_021();
void nesmap_install_022();
void nesmap_install_023();
void nesmap_install_024();
void nesmap_install_025();
void nesmap_install_026();
void nesmap_install_073();
void nesmap_install_075();
void nesmap_install_085();
void nesmap_install_151();

// After a state load: the CHR registers (and board 25's PRG numbers) from the page maps. Board
// 21 shares board 23's step, its record having the same layout.
void nesmap023_restore_state();
void nesmap025_restore_state();

// State-file board bytes.
void nesmap021_save_state(uint8_t* bytes); // counter, control, latch, swap mode (also board 23, 25)
void nesmap021_load_state(const uint8_t* bytes);
void nesmap025_load_state(const uint8_t* bytes);
void nesmap025_save_state(uint8_t* bytes);
void nesmap024_save_state(uint8_t* bytes); // counter, control, latch (also boards 26 and 85)
void nesmap024_load_state(const uint8_t* bytes);
void nesmap073_save_state(uint8_t* bytes);
void nesmap073_load_state(const uint8_t* bytes);
void nesmap075_save_state(uint8_t* bytes);
void nesmap075_load_state(const uint8_t* bytes);
