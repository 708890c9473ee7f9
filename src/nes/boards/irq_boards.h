// Register boards with banks in 1 KB, 2 KB or 8 KB units selected through numbered registers,
// most with an interrupt counter stepped from the scanline hook: counters of CPU cycles advanced
// by a fixed amount per line, counters of rendered lines, and fixed-line triggers.
#pragma once

#include <cstdint>

// Installs, by iNES mapper number.
void nesmap_install_006();
void nesmap_install_017();
void nesmap_install_032();
void nesmap_install_033();
void nesmap_install_042();
void nesmap_install_043();
void nesmap_install_048();
void nesmap_install_050();
void nesmap_install_064();
void nesmap_install_065();
void nesmap_install_080();
void nesmap_install_082();
void nesmap_install_083();
void nesmap_install_090();
void nesmap_install_091();
void nesmap_install_117();
void nesmap_install_160();
void nesmap_install_183();
void nesmap_install_222();

// Hooks, by board.
void nesmap006_write_expansion(uint32_t address, uint8_t value);
void nesmap006_write_rom(uint32_t address, uint8_t value);
void nesmap006_scanline(uint32_t line);
void nesmap017_write_expansion(uint32_t address, uint8_t value);
void nesmap017_scanline(uint32_t line);
void nesmap032_write_rom(uint32_t address, uint8_t value);
void nesmap033_write_rom(uint32_t address, uint8_t value);
void nesmap033_scanline(uint32_t line);
void nesmap042_write_rom(uint32_t address, uint8_t value);
void nesmap042_scanline(uint32_t line);
uint8_t nesmap043_read_expansion(uint32_t address);
void nesmap043_write_expansion(uint32_t address, uint8_t value);
void nesmap043_write_rom(uint32_t address, uint8_t value);
void nesmap043_scanline(uint32_t line);
void nesmap048_write_rom(uint32_t address, uint8_t value);
void nesmap048_scanline(uint32_t line);
void nesmap050_write_expansion(uint32_t address, uint8_t value);
void nesmap050_scanline(uint32_t line);
void nesmap064_write_rom(uint32_t address, uint8_t value);
void nesmap064_scanline(uint32_t line);
void nesmap065_write_rom(uint32_t address, uint8_t value);
void nesmap065_scanline(uint32_t line);
void nesmap080_write_sram(uint32_t address, uint8_t value);
void nesmap082_write_sram(uint32_t address, uint8_t value);
void nesmap083_write_rom(uint32_t address, uint8_t value);
void nesmap083_scanline(uint32_t line);
uint8_t nesmap090_read_expansion(uint32_t address);
void nesmap090_write_rom(uint32_t address, uint8_t value);
void nesmap090_scanline(uint32_t line);
void nesmap091_write_sram(uint32_t address, uint8_t value);
void nesmap091_scanline(uint32_t line);
void nesmap117_write_rom(uint32_t address, uint8_t value);
void nesmap117_scanline(uint32_t line);
void nesmap160_write_rom(uint32_t address, uint8_t value);
void nesmap160_scanline(uint32_t line);
void nesmap183_write_rom(uint32_t address, uint8_t value);
void nesmap183_scanline(uint32_t line);
void nesmap222_write_rom(uint32_t address, uint8_t value);

// Board bytes of the MPRD block: save fills the 128 bytes from the board's registers, load puts
// them back (clamped to what the registers can hold). Boards 6, 17 and 43 share one layout
// (counter bits 0-7, bits 8-15, enable), as do boards 42 and 91 (counter, enable).
void nesmap006_save_state(uint8_t* bytes);
void nesmap006_load_state(const uint8_t* bytes);
void nesmap017_save_state(uint8_t* bytes);
void nesmap017_load_state(const uint8_t* bytes);
void nesmap032_save_state(uint8_t* bytes);
void nesmap032_load_state(const uint8_t* bytes);
void nesmap033_save_state(uint8_t* bytes);
void nesmap033_load_state(const uint8_t* bytes);
void nesmap042_save_state(uint8_t* bytes);
void nesmap042_load_state(const uint8_t* bytes);
void nesmap043_save_state(uint8_t* bytes);
void nesmap043_load_state(const uint8_t* bytes);
void nesmap048_save_state(uint8_t* bytes);
void nesmap048_load_state(const uint8_t* bytes);
void nesmap050_save_state(uint8_t* bytes);
void nesmap050_load_state(const uint8_t* bytes);
void nesmap064_save_state(uint8_t* bytes);
void nesmap064_load_state(const uint8_t* bytes);
void nesmap065_save_state(uint8_t* bytes);
void nesmap065_load_state(const uint8_t* bytes);
void nesmap082_save_state(uint8_t* bytes);
void nesmap082_load_state(const uint8_t* bytes);
void nesmap083_save_state(uint8_t* bytes);
void nesmap083_load_state(const uint8_t* bytes);
void nesmap091_save_state(uint8_t* bytes);
void nesmap091_load_state(const uint8_t* bytes);
void nesmap117_save_state(uint8_t* bytes);
void nesmap117_load_state(const uint8_t* bytes);
void nesmap160_save_state(uint8_t* bytes);
void nesmap160_load_state(const uint8_t* bytes);

// PRG CRC-32 keys of the per-game variants.
constexpr uint32_t NESMAP032_ONE_SCREEN_CRC = 0xC0FED437u;
constexpr uint32_t NESMAP032_HIGH_PRG_CRC = 0xFD3FC292u;
constexpr uint32_t NESMAP033_EDGE_IRQ_CRC = 0x63BB86B5u;
constexpr uint32_t NESMAP065_VARIANT_CRC = 0xE30B7F64u;
constexpr uint32_t NESMAP065_SLOW_CRC = 0xD202612Bu;
constexpr uint32_t NESMAP080_NT_CRC = 0x9832D15Au;
