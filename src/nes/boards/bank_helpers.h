// Stock bank-switch helpers of the boards: 32 KB, 16 KB and 8 KB banks built from the mapper
// record's page operations, one-screen and numbered mirroring, CPU slots pointed at a board's
// own memory, which page a slot shows, the PPU mask test that the line counters use, nibble
// registers and the 16-bit fields of the board bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nes/mapper.h"
#include "nes/ppu.h"

constexpr uint32_t NESMAP_MIRROR_HORIZONTAL = 0;
constexpr uint32_t NESMAP_MIRROR_VERTICAL = 1;

// The last 8 KB PRG page (L); wraps for a cartridge without PRG, whose pages are all ignored.
inline uint32_t nesmap_last_page() {
    return nes_mapper->prg_8k_count - 1;
}

// PRG 0, 1, L-1, L.
inline void nesmap_map_prg_first_last() {
    const uint32_t last = nesmap_last_page();
    nes_mapper->set_prg_x4(0, 1, last - 1, last);
}

inline void nesmap_map_prg_32k(uint32_t bank) {
    nes_mapper->set_prg_x4(4 * bank, 4 * bank + 1, 4 * bank + 2, 4 * bank + 3);
}

// The same 16 KB bank at $8000 and at $C000.
inline void nesmap_map_prg_16k_both(uint32_t bank) {
    nes_mapper->set_prg_x4(2 * bank, 2 * bank + 1, 2 * bank, 2 * bank + 1);
}

inline void nesmap_map_prg_16k_8000(uint32_t bank) {
    nes_mapper->set_prg_8000(2 * bank);
    nes_mapper->set_prg_a000(2 * bank + 1);
}

inline void nesmap_map_prg_16k_c000(uint32_t bank) {
    nes_mapper->set_prg_c000(2 * bank);
    nes_mapper->set_prg_e000(2 * bank + 1);
}

// Eight consecutive CHR pages from `first`.
inline void nesmap_map_chr_run(uint32_t first) {
    const uint32_t c = first;
    nes_mapper->set_chr_x8(c, c + 1, c + 2, c + 3, c + 4, c + 5, c + 6, c + 7);
}

inline void nesmap_map_chr_8k(uint32_t bank) {
    nesmap_map_chr_run(8 * bank);
}

// One pattern slot 0-7 onto a CHR ROM page.
inline void nesmap_map_chr_slot(uint32_t slot, uint32_t page) {
    nes_mapper->set_ppu_page_rom(page, slot & 7);
}

// Pattern slot 0-7 = CHR ROM page, through the mapper record's operation of that slot.
inline void nesmap_set_chr_slot(uint32_t slot, uint32_t page) {
    constexpr NesMapPageOp NesMapper::*CHR_SLOT_OPS[8] = {
        &NesMapper::set_chr_0, &NesMapper::set_chr_1, &NesMapper::set_chr_2, &NesMapper::set_chr_3,
        &NesMapper::set_chr_4, &NesMapper::set_chr_5, &NesMapper::set_chr_6, &NesMapper::set_chr_7,
    };
    (nes_mapper->*CHR_SLOT_OPS[slot & 7])(page);
}

// A 2 KB CHR bank (pages 2v, 2v+1) into pattern slots first, first + 1.
inline void nesmap_map_chr_2k(uint32_t first, uint32_t bank) {
    nesmap_map_chr_slot(first, 2 * bank);
    nesmap_map_chr_slot(first + 1, 2 * bank + 1);
}

inline void nesmap_one_screen(uint32_t page) {
    nes_mapper->set_nt_pages(page, page, page, page);
}

// Background or sprites on in the PPU mask register ($2001 bits 3-4).
inline bool nesmap_rendering_on() {
    return (nes_ppu.reg[1] & (NES_PPU_MASK_BG | NES_PPU_MASK_SPRITES)) != 0;
}

// A 16-bit board-byte field, low byte first.
inline void nesmap_put16(uint8_t* bytes, uint32_t value) {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline uint32_t nesmap_get16(const uint8_t* bytes) {
    return bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8);
}

// Low (high = false) or high nibble of an 8-bit register from the value's low four bits.
inline void nesmap_set_nibble(uint8_t* reg, bool high, uint8_t value) {
    if (high)
        *reg = static_cast<uint8_t>((*reg & 0x0F) | (value & 0x0F) << 4);
    else
        *reg = static_cast<uint8_t>((*reg & 0xF0) | (value & 0x0F));
}

// Mirroring by number: 0 vertical, 1 horizontal, 2 all on name-table page 0, 3 all on page 1.
void nesmap_mirroring_by_value(uint32_t value);
// Points CPU slots first..first+n-1 at consecutive parts (stride bytes apart) of memory that the
// board owns, through the CPU context.
void nesmap_point_cpu_slots(uint32_t first, uint32_t n, uint8_t* base, uint32_t stride = 8192);
inline void nesmap_point_cpu_slot(uint32_t slot, uint8_t* memory) {
    nesmap_point_cpu_slots(slot, 1, memory);
}
// The 8 KB PRG page that CPU slot 0-7 shows; false when it shows no PRG data.
bool nesmap_prg_page_of(uint32_t slot, uint32_t* page);
// The 1 KB CHR ROM page that pattern slot 0-7 shows; false when it shows no CHR ROM.
bool nesmap_chr_rom_page_of(uint32_t slot, uint32_t* page);
