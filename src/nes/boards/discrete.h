// Discrete-latch boards: their installs and the reset hooks that several boards share.
#pragma once

// Board 0 (NROM): no registers; its reset maps the fixed layout.
void nesmap_install_000();

// Shared reset hooks (named after the board in whose code they lie). L is the last PRG page.
void nesmap000_reset(); // PRG 0,1,2,3 (two pages: 0,1,0,1; one page: 0,0,0,0); CHR 0-7
void nesmap002_reset(); // PRG 0, 1, L-1, L
void nesmap072_reset(); // PRG 0, 1, L-1, L; CHR 0-7
void nesmap093_reset(); // PRG 0, 1, L-1, L; CHR 0-7
void nesmap074_reset(); // PRG 0, 1, L-1, L; CHR 0-7; board byte 0 := 0
void nesmap097_reset(); // PRG L-1, L, 0, 1; CHR 0-7
void nesmap008_reset(); // PRG 0, 1, 2, 3; CHR 0-7; $4017 lock for one game
