// Board 12, the NSF player: 40 KB of its own memory at $6000-$FFFF, the tune loaded whole or in
// 4 KB banks switched through $5FF6-$5FFF, the expansion chips the header names, and a small
// built-in 6502 driver that calls init and play and shows the song number.
#pragma once

#include <array>
#include <cstdint>

constexpr uint32_t NES_NSF_PAGE_BYTES = 8192;
constexpr uint32_t NES_NSF_MEMORY_BYTES = 5 * NES_NSF_PAGE_BYTES; // $6000-$FFFF
constexpr uint32_t NES_NSF_DRIVER_BYTES = 448;
constexpr uint32_t NES_NSF_DRIVER_NORMAL = 0x7E40; // driver base, normal layout
constexpr uint32_t NES_NSF_DRIVER_DISK = 0xFE40;   // driver base, disk layout
// Offsets in the driver.
constexpr uint32_t NES_NSF_DRV_RESET = 0x000;
constexpr uint32_t NES_NSF_DRV_INIT_CALL = 0x09D;
constexpr uint32_t NES_NSF_DRV_MAIN_LOOP = 0x0A5;
constexpr uint32_t NES_NSF_DRV_SONG_COUNT = 0x0AF;
constexpr uint32_t NES_NSF_DRV_INIT_CALL2 = 0x0C3;
constexpr uint32_t NES_NSF_DRV_HANDLER = 0x0CE;
constexpr uint32_t NES_NSF_DRV_PLAY_CALL = 0x104;
constexpr uint32_t NES_NSF_DRV_PAD = 0x10D;
constexpr uint32_t NES_NSF_DRV_FONT = 0x130;
constexpr uint32_t NES_NSF_DRV_PLAY_FLAG = 0x1B0;
constexpr uint32_t NES_NSF_DRV_SONG = 0x1B1;
constexpr uint32_t NES_NSF_DRV_LAST_PAD = 0x1B2;
constexpr uint32_t NES_NSF_DRV_VECTORS = 0x1BA;

// The player's record in the board-state area (zero when installed).
struct NesNsfPlayer {
    // Five 8 KB pages, mapped at CPU $6000, $8000, $A000, $C000 and $E000.
    std::array<uint8_t, NES_NSF_MEMORY_BYTES> memory;
    uint8_t chip_flags; // header byte $7B AND $3F; bit 2 also selects the disk layout
};

// Stores the player's hooks. An image that the loader did not build from an NSF file (an iNES
// file that names mapper 12) is refused.
void nes_nsf_install();
void nes_nsf_reset();
uint8_t nes_nsf_read_expansion(uint32_t address);
void nes_nsf_write_expansion(uint32_t address, uint8_t value);
void nes_nsf_write_sram(uint32_t address, uint8_t value);
void nes_nsf_write_rom(uint32_t address, uint8_t value);
// Copies 4 KB bank `bank` of the tune into page 6-15 ($6000-$F000); other pages do nothing.
void nes_nsf_bank_write(uint32_t page, uint8_t bank);
// Writes the driver for the current layout, patches it and sets the vectors.
void nes_nsf_build_driver();
// Points CPU $6000-$FFFF at the player's five pages.
void nes_nsf_sync_pages();
// The tune's file size as the player uses it: the stored size (low 24 bits), clamped to what the
// cartridge's PRG area holds and to the largest NSF file the loader takes.
uint32_t nes_nsf_file_size();
// The player's record (valid while board 12 is installed).
NesNsfPlayer* nes_nsf_player();
