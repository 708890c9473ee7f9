// Serial boards: board 1 (MMC1, with its 512 KB and 1024 KB banking and one game's 16 KB banked
// work RAM) and board 105 (two PRG areas and a frame timer). Both load their registers one bit
// per CPU write through a five-bit shift register.
#pragma once

#include <cstdint>

void nesmap_install_001();
void nesmap_install_105();

// Board bytes of state files: save fills the 128 bytes from the registers, load puts them back.
void nesmap001_save_state(uint8_t* bytes);
void nesmap001_load_state(const uint8_t* bytes);
// After a whole state load (the trailer included): the outer bank and page numbers derive from
// the loaded PRG pages, the banked work RAM shows its bank again, and the live RAM and its battery
// copy in the work RAM agree (see mmc1.cpp).
void nesmap001_restore_state();
void nesmap105_save_state(uint8_t* bytes);
void nesmap105_load_state(const uint8_t* bytes);

// The one cartridge with 16 KB of banked work RAM (PRG CRC-32).
constexpr uint32_t NESMAP001_BANKED_WRAM_CRC = 0xB8747ABFu;
