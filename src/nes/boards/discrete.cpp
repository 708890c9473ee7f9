// Discrete-latch boards: one or a few latches loaded by CPU writes select PRG and CHR banks.
#include "nes/boards/discrete.h"

#include <cstdint>

#include "nes/cart.h"
#include "nes/mapper.h"
#include "nes/nes.h"

namespace {

// PRG 0, 1, L-1, L: the first 16 KB at $8000, the last 16 KB at $C000.
void map_first_and_last() {
    uint32_t last = nes_mapper->prg_8k_count - 1;
    nes_mapper->set_prg_x4(0, 1, last - 1, last);
}

void map_chr_0_to_7() {
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

} // namespace

void nesmap000_reset() {
    uint32_t count = nes_mapper->prg_8k_count;
    if (count > 2)
        nes_mapper->set_prg_x4(0, 1, 2, 3);
    else if (count == 2)
        nes_mapper->set_prg_x4(0, 1, 0, 1);
    else
        nes_mapper->set_prg_x4(0, 0, 0, 0);
    if (nes_mapper->chr_1k_count) map_chr_0_to_7();
}

void nesmap002_reset() {
    map_first_and_last();
}

void nesmap072_reset() {
    map_first_and_last();
    map_chr_0_to_7();
}

void nesmap093_reset() {
    map_first_and_last();
    map_chr_0_to_7();
}

void nesmap074_reset() {
    map_first_and_last();
    map_chr_0_to_7();
    nes_mapper->board_state[0] = 0;
}

void nesmap097_reset() {
    uint32_t last = nes_mapper->prg_8k_count - 1;
    nes_mapper->set_prg_x4(last - 1, last, 0, 1);
    map_chr_0_to_7();
}

void nesmap008_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    map_chr_0_to_7();
    if (nes_cart_prg_crc() == 0xE30552DBu && nes_machine) nes_machine->lock_4017 = 1;
}

void nesmap_install_000() {
    nes_mapper->reset = nesmap000_reset;
}
