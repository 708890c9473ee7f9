// The NES cartridge record: what the loader made of an image (iNES/NEZ, disk images, NSF, UNIF),
// the CRC-32 that keys every per-game table, and the accessors the core and the boards use.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t NES_FDS_SIDE_BYTES = 65500;
// Least sizes of the PRG and CHR areas; an image that stores more gets areas as large as that.
constexpr uint32_t NES_CART_PRG_MIN_BYTES = 1024 * 1024;
constexpr uint32_t NES_CART_CHR_MIN_BYTES = 512 * 1024;
constexpr uint32_t NES_NSF_MAX_BYTES = 262144;

struct NesCart {
    uint8_t db_hit; // 1 when the database supplied the flags
    uint8_t orig_flags6;
    uint8_t orig_flags7;
    uint8_t header[16]; // iNES header (rewritten to one for disk images and NSF files)
    uint8_t mapper;
    uint32_t sram_size;
    uint32_t prg_crc;  // CRC-32 of trainer and PRG; 0 for every form but iNES
    uint32_t full_crc; // continued over CHR
    uint32_t disk_game_code;
    uint8_t tv_system;  // 1: 60 Hz; other: 50 Hz
    uint8_t unif_board; // 0 not UNIF; 1-4 a known board; 255 another board
    uint8_t trainer[512];
    // PRG data (also the disk layout and the NSF file) and CHR data. Both live in the same
    // allocation as the record, right after it, so freeing the record frees them.
    uint8_t* prg;
    uint8_t* chr;
    uint32_t prg_bytes; // size of the PRG area (at least NES_CART_PRG_MIN_BYTES)
    uint32_t chr_bytes; // size of the CHR area (at least NES_CART_CHR_MIN_BYTES)
    uint32_t unif_prg_16k_count;
    uint32_t unif_chr_8k_count;
    char unif_board_name[32];
};

// The cartridge of the loaded image. nes_cart_load replaces a record too small for the image
// (also one allocated by the caller as sizeof(NesCart)), so always use this pointer afterwards;
// the record and its data areas are one block, released by fe_free(nes_cart) or nes_cart_free.
extern NesCart* nes_cart;

// Loads an image into nes_cart; the record, or null when the image is not recognised or shorter
// than its header says (nes_cart then stays a valid record, or null if memory ran out).
NesCart* nes_cart_load(uint32_t size, const uint8_t* image);
// Frees nes_cart (if any) and clears the pointer.
void nes_cart_free();

int nes_cart_mirroring(); // 2 four-screen, else flags6 bit 0 (0 horizontal, 1 vertical)
uint8_t nes_cart_mapper();
uint8_t nes_cart_unif_board();
int nes_cart_has_battery();        // flags6 & 2
int nes_cart_has_trainer();        // flags6 & 4
uint32_t nes_cart_prg_16k_count(); // header byte 4
uint32_t nes_cart_chr_8k_count();  // header byte 5
uint8_t* nes_cart_trainer();
uint8_t* nes_cart_prg_data();
uint8_t* nes_cart_chr_data();
uint32_t nes_cart_prg_bytes(); // size of the PRG area
uint32_t nes_cart_chr_bytes(); // size of the CHR area
uint8_t nes_cart_tv_system();
uint32_t nes_cart_prg_crc();
uint32_t nes_cart_full_crc();
uint32_t nes_cart_disk_game_code();
uint32_t nes_cart_sram_size();
uint32_t nes_cart_unif_prg_16k_count();
uint32_t nes_cart_unif_chr_8k_count();
// True when p points into the cartridge's CHR ROM data: such memory is never written (the PPU
// tests its page slots with this before a write through $2007).
bool nes_cart_is_chr_rom(const uint8_t* p);

// Standard CRC-32 (reflected polynomial $EDB88320, initial value and final XOR all ones).
uint32_t nes_crc32(const uint8_t* bytes, uint32_t length);
// The CRC of the concatenation of what `previous` covered and these bytes.
uint32_t nes_crc32_continue(const uint8_t* bytes, uint32_t length, uint32_t previous);
