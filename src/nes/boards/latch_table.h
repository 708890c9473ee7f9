// Discrete-latch boards: one or a few latches loaded by CPU writes select PRG banks, CHR banks and
// sometimes the name-table arrangement. Most are decoded by one table-driven latch decoder.
#pragma once

#include <cstdint>

// Installs, by iNES mapper number.
void nesmap_install_002();
void nesmap_install_003();
void nesmap_install_007();
void nesmap_install_008();
void nesmap_install_011();
void nesmap_install_013();
void nesmap_install_015();
void nesmap_install_034();
void nesmap_install_040();
void nesmap_install_041();
void nesmap_install_046();
void nesmap_install_051();
void nesmap_install_057();
void nesmap_install_058();
void nesmap_install_060();
void nesmap_install_062();
void nesmap_install_066();
void nesmap_install_070();
void nesmap_install_071();
void nesmap_install_072();
void nesmap_install_074();
void nesmap_install_077();
void nesmap_install_078();
void nesmap_install_079();
void nesmap_install_086();
void nesmap_install_087();
void nesmap_install_089();
void nesmap_install_092();
void nesmap_install_093();
void nesmap_install_094();
void nesmap_install_096();
void nesmap_install_097();
void nesmap_install_099();
void nesmap_install_101();

// Reset hooks that the multicart boards share with the latch boards (named after the multicart
// board in whose family they lie).
void nesmap233_reset(); // PRG 0, 1, 2, 3
void nesmap181_reset(); // PRG 0, 1, 2, 3; CHR 0-7
void nesmap244_reset(); // PRG 0, 1, 2, 3; CHR 0-7 when CHR ROM is present
void nesmap255_reset(); // PRG 0, 1, 2, 3; CHR 0-7; vertical mirroring

// Board bytes of state files: save fills the 128 bytes from the registers, load puts them back.
void nesmap013_save_state(uint8_t* bytes);
void nesmap013_load_state(const uint8_t* bytes);
void nesmap013_restore_state(); // maps pattern slots 4-7 again from the CHR RAM bank
void nesmap040_save_state(uint8_t* bytes);
void nesmap040_load_state(const uint8_t* bytes);
void nesmap041_save_state(uint8_t* bytes);
void nesmap041_load_state(const uint8_t* bytes);
void nesmap046_save_state(uint8_t* bytes);
void nesmap046_load_state(const uint8_t* bytes);
void nesmap051_save_state(uint8_t* bytes);
void nesmap051_load_state(const uint8_t* bytes);
void nesmap051_restore_state(); // maps the $6000 page and the PRG pages again from the mode
void nesmap057_save_state(uint8_t* bytes);
void nesmap057_load_state(const uint8_t* bytes);
void nesmap096_save_state(uint8_t* bytes);
void nesmap096_load_state(const uint8_t* bytes);
