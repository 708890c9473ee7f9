// MMC3-type boards and the multicarts built on them: one shared core (command and data
// registers, the eight bank registers, the PRG and CHR arrangement, the line counter) that each
// board extends with its own outer registers and mapping rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The shared core. Every board of this family keeps it at the start of its board-state area,
// so that the shared hooks (nesmap248_scanline, nesmap182_reset) find their fields there.
struct NesMmc3Core {
    uint8_t command;   // last $8000 value: bits 0-2 the register for $8001, bit 6 PRG mode,
                       // bit 7 CHR inversion
    uint8_t data;      // last $8001 value
    uint8_t mirroring; // last $A000 value
    uint8_t reg_a001;  // last values written to $A001, $C000, $C001, $E000, $E001
    uint8_t reg_c000;
    uint8_t reg_c001;
    uint8_t reg_e000;
    uint8_t reg_e001;
    uint8_t variant; // board 4: line-counter variant 0, 1 or 2
    uint8_t irq_enable;
    uint8_t irq_counter;
    uint8_t irq_reload;
    std::array<uint32_t, 8> r; // R0-R5 CHR (1 KB pages; R0, R1 even), R6, R7 PRG (8 KB pages)
};

// The core at the start of the board-state area.
NesMmc3Core* nesmap_mmc3_core();

// Board 4 PRG rule: the inner page of each slot $8000, $A000, $C000, $E000 from R6, R7, the
// command's bit 6 and the two fixed pages.
void nesmap_mmc3_prg_pages(const NesMmc3Core& core, uint32_t second_last, uint32_t last,
                           uint32_t out[4]);
// Board 4 CHR rule: the 1 KB page of pattern slots 0-7 from R0-R5 and the command's bit 7.
void nesmap_mmc3_chr_pages(const NesMmc3Core& core, uint32_t out[8]);

enum NesMmc3DataResult : int { NESMAP_MMC3_MAP_CHR = 1, NESMAP_MMC3_MAP_PRG = 2 };
// MMC3 data semantics: the value goes to the register that command & 7 selects (R0 and R1 kept
// even). CHR registers are stored only when store_chr is set. Tells which side is to be mapped
// again (NESMAP_MMC3_MAP_CHR even when the CHR value was not stored).
int nesmap_mmc3_store_data(NesMmc3Core* core, uint8_t value, bool store_chr);

// Board 4 mirroring at $A000: bit 0 clear vertical, set horizontal; with four_screen_test a
// four-screen cartridge keeps its own.
void nesmap_mmc3_mirroring(uint8_t value, bool four_screen_test);
// $A000-$E001 on address & $E001, which the boards of this family decode alike: mirroring (with
// the four-screen test), the counter, reload and enable; the written values are kept in the
// core's byte copies when keep_bytes is set. False for $8000 and $8001, which each board decodes
// itself.
bool nesmap_mmc3_write_irq_side(NesMmc3Core* core, uint32_t address, uint8_t value,
                                bool keep_bytes);
// $8000 (the command; CHR then PRG mapped again) and $8001 with MMC3 data semantics, for boards
// whose mapping is a pair of sync functions. CHR values are stored only when store_chr is set.
void nesmap_mmc3_write_bank_side(NesMmc3Core* core, uint32_t address, uint8_t value, bool store_chr,
                                 void (*sync_prg)(), void (*sync_chr)());
// R6 0, R7 1; R0-R5 = 0, 2, 4, 5, 6, 7 when chr is set, else all 0.
void nesmap_mmc3_reset_registers(NesMmc3Core* core, bool chr);
// *reg = page unless page is -1 (the slot shows other memory and the register keeps its value).
void nesmap_mmc3_take_page(uint32_t* reg, int64_t page);
// One line of the core counter: nothing unless the IRQ is enabled, the line is below 240 and
// rendering is on. Variant 0: an IRQ when the counter was 0 before the decrement; 1: when it
// is 0 after; 2: when it is 1 after. The counter then takes the reload value and the IRQ goes
// through nes_cpu_irq.
void nesmap_mmc3_count_line(NesMmc3Core* core, uint32_t line, int variant);

// Board installs, for nesmap_select's tables.
void nesmap_install_004();
void nesmap_install_076();
void nesmap_install_088();
void nesmap_install_095();
void nesmap_install_112();
void nesmap_install_115();
void nesmap_install_118();
void nesmap_install_119();
void nesmap_install_182();
void nesmap_install_189();
void nesmap_install_245();
void nesmap_install_248();
void nesmap_install_044();
void nesmap_install_045();
void nesmap_install_047();
void nesmap_install_049();
void nesmap_install_052();
void nesmap_install_100();
void nesmap_install_187();
void nesmap_install_unif_super24();

// Shared hooks.
// The core counter (variant 0) on the core's own fields; boards 52, 112, 119 and 248.
void nesmap248_scanline(uint32_t line);
// PRG 0, 1, second-last, last; CHR 0-7; the core's command, IRQ enable and counter cleared.
// Boards 182 and 48.
void nesmap182_reset();

// State-file board bytes (the MPRD block's 128 bytes) and the restores that rebuild the bank
// registers from the restored page maps.
void nesmap004_save_state(uint8_t* bytes);
void nesmap004_load_state(const uint8_t* bytes);
void nesmap004_restore_state();
void nesmap076_save_state(uint8_t* bytes); // boards 76 and 88: byte 0 = command
void nesmap076_load_state(const uint8_t* bytes);
void nesmap095_restore_state(); // board 95: byte 0 = command (as boards 76 and 88)
void nesmap182_save_state(uint8_t* bytes);
void nesmap182_load_state(const uint8_t* bytes);
void nesmap189_save_state(uint8_t* bytes);
void nesmap189_load_state(const uint8_t* bytes);
void nesmap049_save_state(uint8_t* bytes);
void nesmap049_load_state(const uint8_t* bytes);
void nesmap049_restore_state();
