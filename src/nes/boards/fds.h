// Board 20, the Famicom Disk System's RAM adapter and drive: 32 KB of RAM at $6000-$DFFF, the
// disk BIOS at $E000-$FFFF, the drive ports $4020-$4033, the interval timer and the transfer
// interrupt, and the disk sound unit behind $4040-$40FF.
#pragma once

#include <array>
#include <cstdint>

#include "nes/cart.h"

constexpr uint32_t NES_FDS_SIDE_LIMIT = 4;
constexpr uint32_t NES_FDS_IMAGE_BYTES = NES_FDS_SIDE_LIMIT * NES_FDS_SIDE_BYTES;
constexpr uint32_t NES_FDS_BIOS_BYTES = 8192;
constexpr uint32_t NES_FDS_RAM_BYTES = 32768;
constexpr uint32_t NES_FDS_LAST_POSITION = 64999; // the head stops here
constexpr uint32_t NES_FDS_BOARD_BYTES = 15;      // the drive's bytes in a state file
constexpr uint8_t NES_FDS_INSERT_READY = 180;

// The drive's record in the board-state area (zero when installed).
struct NesDiskDrive {
    std::array<uint8_t, NES_FDS_BIOS_BYTES> bios;   // mapped at $E000-$FFFF
    std::array<uint8_t, NES_FDS_IMAGE_BYTES> image; // side n (1-4) at (n - 1) x 65500
    uint8_t* ram;                                   // the machine's extra RAM; 32 KB used
    uint32_t timer_counter;
    uint32_t timer_reload; // 16 bits
    uint32_t position;     // the head's byte offset within the side, 0-64999
    uint8_t timer_mode;    // 0-3
    uint8_t transfer_delay;
    uint8_t io_enable;
    uint8_t gap_count;     // data bytes still to drop after entering write mode
    uint8_t status;        // bit 0 timer interrupt, bit 1 transfer interrupt
    uint8_t control;       // the last $4025 value
    uint8_t selected_side; // 0 no disk, else 1-4
    uint8_t inserted_side;
    uint8_t insert_count; // 0-180
    uint8_t accessed;     // set by data reads and writes
    uint8_t slow_timer;   // 1: 112 cycles per line instead of 113
    uint8_t side_count;   // sides stored in the image, 0-4
};

// Stores the drive's hooks. Without a disk BIOS ("diskrom.sys") the image is refused.
void nes_fds_install();
void nes_fds_reset();
uint8_t nes_fds_read_reg(uint32_t address);
void nes_fds_write_reg(uint32_t address, uint8_t value);
void nes_fds_write_sram(uint32_t address, uint8_t value);
void nes_fds_write_rom(uint32_t address, uint8_t value);
void nes_fds_scanline(uint32_t line);
void nes_fds_vblank();
uint8_t nes_fds_side_count();
uint8_t nes_fds_side_get();
void nes_fds_side_set(uint8_t side);
uint8_t* nes_fds_image();
uint8_t nes_fds_take_dirty();
// Points CPU $6000-$DFFF at the RAM and $E000-$FFFF at the BIOS copy.
void nes_fds_sync_pages();
// The drive's bytes in a state file's MPRD block (NES_FDS_BOARD_BYTES of the 128). Loading
// clamps the side to the stored sides and the head to the side's length.
void nes_fds_save_board(uint8_t* bytes);
void nes_fds_load_board(const uint8_t* bytes);
// The drive's record (valid while board 20 is installed).
NesDiskDrive* nes_fds_drive();
