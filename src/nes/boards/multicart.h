// Multicart and odd boards with high mapper numbers. Most are address latches: the bank numbers
// come from the bits of the address written to, not from the value.
#pragma once

#include <cstdint>

// Installs, by iNES mapper number (122 also serves 184).
void nesmap_install_113();
void nesmap_install_114();
void nesmap_install_122();
void nesmap_install_140();
void nesmap_install_180();
void nesmap_install_181();
void nesmap_install_185();
void nesmap_install_188();
void nesmap_install_225();
void nesmap_install_226();
void nesmap_install_227();
void nesmap_install_228();
void nesmap_install_229();
void nesmap_install_230();
void nesmap_install_231();
void nesmap_install_232();
void nesmap_install_233();
void nesmap_install_234();
void nesmap_install_235();
void nesmap_install_236();
void nesmap_install_237();
void nesmap_install_240();
void nesmap_install_241();
void nesmap_install_242();
void nesmap_install_243();
void nesmap_install_244();
void nesmap_install_246();
void nesmap_install_249();
void nesmap_install_250();
void nesmap_install_251();
void nesmap_install_252();
void nesmap_install_254();
void nesmap_install_255();

// Board bytes of the MPRD block: save fills the 128 bytes from the board's registers, load puts
// them back.
void nesmap226_save_state(uint8_t* bytes);
void nesmap226_load_state(const uint8_t* bytes);
void nesmap230_save_state(uint8_t* bytes);
void nesmap230_load_state(const uint8_t* bytes);
void nesmap232_save_state(uint8_t* bytes);
void nesmap232_load_state(const uint8_t* bytes);
void nesmap234_save_state(uint8_t* bytes);
void nesmap234_load_state(const uint8_t* bytes);
void nesmap236_save_state(uint8_t* bytes);
void nesmap236_load_state(const uint8_t* bytes);
void nesmap243_save_state(uint8_t* bytes);
void nesmap243_load_state(const uint8_t* bytes);
void nesmap255_save_state(uint8_t* bytes);
void nesmap255_load_state(const uint8_t* bytes);

// Per-game keys: PRG CRC-32, except board 122's whole-image CRC (PRG and CHR).
constexpr uint32_t NESMAP122_VARIANT_FULL_CRC = 0x79ECA27Eu;
constexpr uint32_t NESMAP180_HORIZONTAL_CRC = 0xC68363F6u;
constexpr uint32_t NESMAP185_VARIANT_CRC = 0xB36457C7u;
