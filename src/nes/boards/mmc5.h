// Board 5, the MMC5: PRG and CHR banking modes, 64 KB work RAM mirrored into the battery area,
// extended RAM, the fill-mode name table, the line IRQ, the multiplier and its sound.
#pragma once

#include <cstdint>

// A RAM-page entry that names no work-RAM page (ROM or nothing in that CPU slot).
constexpr uint32_t NESMAP005_NO_RAM = 8;
// The CHR cache entry when no known set is mapped; 0-63 are the extended-RAM 4 KB banks.
constexpr uint8_t NESMAP005_CHR_NONE = 0xFF;
constexpr uint8_t NESMAP005_CHR_SET_A = 0x40;
constexpr uint8_t NESMAP005_CHR_SET_B = 0x41;
constexpr uint32_t NESMAP005_STATE_BYTES = 33; // board bytes in a state file

// The board's registers, in the board-state area.
struct Nesmap005State {
    uint32_t ram_page[4];  // work-RAM page 0-7 at $6000, $8000, $A000, $C000, or NESMAP005_NO_RAM
    uint8_t* work_ram;     // the machine's 64 KB extra RAM
    uint8_t variant;       // 1: 8 KB, 2: 16 KB, 3: 32 KB of work RAM
    uint8_t chr[16];       // A0, B0, A1, B1, ... A7, B7
    uint8_t irq_enable;    // $5204 value; bit 7 enables
    uint8_t irq_status;    // bit 7 line match pending, bit 6 a line past 240 went by
    uint32_t irq_line;     // $5203 value
    uint32_t multiplicand; // $5205
    uint32_t multiplier;   // $5206
    uint8_t reg_5102;      // value & 3
    uint8_t reg_5103;      // value & 3
    uint8_t prg_mode;      // $5100 & 3
    uint8_t chr_mode;      // $5101 & 3
    uint8_t exram_mode;    // $5104 & 3
    uint8_t split_control; // $5200 (stored only)
    uint8_t split_bank;    // $5202 & $3F (stored only)
    uint8_t chr_current;   // which CHR mapping the pattern slots show now (cache)
};

void nesmap_install_005();

// State-file board bytes (33 of the 128) and the steps after a load: the restore step maps the
// work-RAM pages of the CPU slots again; the work-RAM step, run once the trailer's 64 KB work RAM
// is in place, copies it into the battery area so that the next power-on brings back the same.
void nesmap005_save_state(uint8_t* bytes);
void nesmap005_load_state(const uint8_t* bytes);
void nesmap005_restore_state();
void nesmap005_restore_work_ram();
