// Discrete-latch boards: one or a few latches loaded by CPU writes select PRG and CHR banks.
#include "nes/boards/discrete.h"

#include <cstdint>

#include "nes/boards/bank_helpers.h"
#include "nes/cart.h"
#include "nes/mapper.h"
#include "nes/nes.h"

void nesmap000_reset() {
    uint32_t count = nes_mapper->prg_8k_count;
    // More than two pages maps the first four in order; two pages (16 KB) repeat at $C000; a
    // single page fills all four slots.
    if (count > 2)
        nes_mapper->set_prg_x4(0, 1, 2, 3);
    else if (count == 2)
        nes_mapper->set_prg_x4(0, 1, 0, 1);
    else
        nes_mapper->set_prg_x4(0, 0, 0, 0);
    // CHR is mapped only when the cartridge has CHR ROM pages; with none, the pattern slots are
    // left as they are.
    if (nes_mapper->chr_1k_count) nesmap_map_chr_8k(0);
}

void nesmap002_reset() {
    nesmap_map_prg_first_last();
}

void nesmap072_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_8k(0);
}

void nesmap093_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_8k(0);
}

void nesmap074_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_8k(0);
    // Board byte 0 is cleared here, on top of the stock layout of boards 72 and 93.
    nes_mapper->board_state[0] = 0;
}

void nesmap097_reset() {
    uint32_t last = nesmap_last_page();
    // The order is the reverse of the usual layout: the last two pages sit at $8000 and the first
    // two at $C000.
    nes_mapper->set_prg_x4(last - 1, last, 0, 1);
    nesmap_map_chr_8k(0);
}

void nesmap008_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nesmap_map_chr_8k(0);
    // The lock applies for one game, matched by PRG CRC, and only when a machine record exists.
    if (nes_cart_prg_crc() == 0xE30552DBu && nes_machine) nes_machine->lock_4017 = 1;
}

void nesmap_install_000() {
    nes_mapper->reset = nesmap000_reset;
}
