// CHR-latch boards 9 and 10. Registers: PRG, the two CHR banks of each pattern table (one for
// latch $FD, one for $FE), mirroring, and the two latches. One apply step per pattern table
// derives its four slots; it runs after register writes, tile fetches and state loads.
#include "nes/boards/chr_latch.h"

#include <cstdint>

#include "nes/boards/bank_helpers.h"
#include "nes/mapper.h"

namespace {

constexpr uint8_t LATCH_FD = 0xFD;
constexpr uint8_t LATCH_FE = 0xFE;

struct Board009 {
    uint8_t prg;
    uint8_t chr_fd0;
    uint8_t chr_fe0;
    uint8_t chr_fd1;
    uint8_t chr_fe1;
    uint8_t mirroring;
    uint8_t latch0; // pattern table $0000 (slots 0-3)
    uint8_t latch1; // pattern table $1000 (slots 4-7)
};

Board009* latch_state() {
    return nesmap_board_state<Board009>();
}

// Slots 0-3 from the $FD-0 or $FE-0 bank, as latch 0 says.
void nesmap010_apply_chr_low() {
    const Board009* s = latch_state();
    const uint32_t bank = s->latch0 == LATCH_FD ? s->chr_fd0 : s->chr_fe0;
    nes_mapper->set_chr_0(4 * bank);
    nes_mapper->set_chr_1(4 * bank + 1);
    nes_mapper->set_chr_2(4 * bank + 2);
    nes_mapper->set_chr_3(4 * bank + 3);
}

// Slots 4-7 from the $FD-1 or $FE-1 bank, as latch 1 says.
void nesmap009_apply_chr_high() {
    const Board009* s = latch_state();
    const uint32_t bank = s->latch1 == LATCH_FD ? s->chr_fd1 : s->chr_fe1;
    nes_mapper->set_chr_4(4 * bank);
    nes_mapper->set_chr_5(4 * bank + 1);
    nes_mapper->set_chr_6(4 * bank + 2);
    nes_mapper->set_chr_7(4 * bank + 3);
}

// The registers at $B000-$FFFF, shared by both boards.
void nesmap009_write_chr(uint32_t address, uint8_t value) {
    Board009* s = latch_state();
    switch (address & 0xF000) {
    case 0xB000:
        s->chr_fd0 = value;
        nesmap010_apply_chr_low();
        break;
    case 0xC000:
        s->chr_fe0 = value;
        nesmap010_apply_chr_low();
        break;
    case 0xD000:
        s->chr_fd1 = value;
        nesmap009_apply_chr_high();
        break;
    case 0xE000:
        s->chr_fe1 = value;
        nesmap009_apply_chr_high();
        break;
    case 0xF000:
        s->mirroring = value;
        nes_mapper->set_mirroring((value & 1) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
        break;
    default: break;
    }
}

void nesmap009_write_rom(uint32_t address, uint8_t value) {
    if ((address & 0xF000) == 0xA000) {
        latch_state()->prg = value;
        nes_mapper->set_prg_8000(value);
    } else {
        nesmap009_write_chr(address, value);
    }
}

void nesmap010_write_rom(uint32_t address, uint8_t value) {
    if ((address & 0xF000) == 0xA000) {
        latch_state()->prg = value;
        nes_mapper->set_prg_8000(2u * value);
        nes_mapper->set_prg_a000(2u * value + 1);
    } else {
        nesmap009_write_chr(address, value);
    }
}

// The pattern address of a fetched $FD or $FE tile: bit 12 names the table, bits 4-11 the tile.
void nesmap009_ppu_tile_latch(uint32_t address) {
    Board009* s = latch_state();
    const uint8_t tile = static_cast<uint8_t>(address >> 4);
    if (address & 0x1000) {
        s->latch1 = tile;
        nesmap009_apply_chr_high();
    } else {
        s->latch0 = tile;
        nesmap010_apply_chr_low();
    }
}

void reset_registers() {
    Board009* s = latch_state();
    *s = Board009{};
    s->chr_fe0 = 4;
    s->latch0 = LATCH_FE;
    s->latch1 = LATCH_FE;
    nesmap010_apply_chr_low();
    nesmap009_apply_chr_high();
}

void nesmap009_reset() {
    const uint32_t last = nes_mapper->prg_8k_count - 1;
    nes_mapper->set_prg_x4(0, last - 2, last - 1, last);
    reset_registers();
}

void nesmap010_reset() {
    const uint32_t last = nes_mapper->prg_8k_count - 1;
    nes_mapper->set_prg_x4(0, 1, last - 1, last);
    reset_registers();
}

} // namespace

void nesmap_install_009() {
    nes_mapper->reset = nesmap009_reset;
    nes_mapper->write_rom = nesmap009_write_rom;
    nes_mapper->ppu_tile_latch = nesmap009_ppu_tile_latch;
}

void nesmap_install_010() {
    nes_mapper->reset = nesmap010_reset;
    nes_mapper->write_rom = nesmap010_write_rom;
    nes_mapper->ppu_tile_latch = nesmap009_ppu_tile_latch;
}

void nesmap009_save_state(uint8_t* bytes) {
    const Board009* s = latch_state();
    bytes[0] = s->latch0;
    bytes[1] = s->latch1;
    bytes[2] = s->chr_fd0;
    bytes[3] = s->chr_fe0;
    bytes[4] = s->chr_fd1;
    bytes[5] = s->chr_fe1;
}

void nesmap009_load_state(const uint8_t* bytes) {
    Board009* s = latch_state();
    s->latch0 = bytes[0];
    s->latch1 = bytes[1];
    s->chr_fd0 = bytes[2];
    s->chr_fe0 = bytes[3];
    s->chr_fd1 = bytes[4];
    s->chr_fe1 = bytes[5];
}

void nesmap009_restore_state() {
    nesmap010_apply_chr_low();
    nesmap009_apply_chr_high();
}
