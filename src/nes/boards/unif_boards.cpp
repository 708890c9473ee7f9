// UNIF boards: a 32 KB/8 KB address latch ("BMC-NovelDiamond9999999"), a fixed board with a 2 KB
// RAM ("BTL-MARIO1-MALEE") and a two-register multicart whose menu lies past the first 2 MB of
// PRG ("BMC-Supervision16in1").
#include "nes/boards/unif_boards.h"

#include <cstdint>

#include "nes/boards/bank_helpers.h"
#include "nes/boards/latch_table.h"
#include "nes/cpu.h"
#include "nes/mapper.h"

namespace {

// ---- "BMC-NovelDiamond9999999" ----

void novel_diamond_write_rom(uint32_t address, uint8_t) {
    nesmap_map_prg_32k(address & 3);
    nesmap_map_chr_8k(address & 7);
}

// ---- "BTL-MARIO1-MALEE" ----

// 4 KB of board bytes; the first 2 KB are the board's RAM.
struct Mario1Malee {
    uint8_t bytes[4096];
};
constexpr uint32_t MALEE_RAM_BYTES = 2048;
constexpr uint32_t MALEE_6000_PAGE = 4;

void mario1_malee_reset() {
    Mario1Malee* s = nesmap_board_state<Mario1Malee>();
    *s = {};
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nes_mapper->set_prg_6000(MALEE_6000_PAGE);
    nesmap_map_chr_run(0);
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

// $4018-$5FFF: the RAM byte in the lower half of each 4 KB, else what the CPU page table maps
// there (nothing: the page table's stand-in for unmapped memory).
uint8_t mario1_malee_read_expansion(uint32_t address) {
    if ((address & 0xFFF) < MALEE_RAM_BYTES)
        return nesmap_board_state<Mario1Malee>()->bytes[address & (MALEE_RAM_BYTES - 1)];
    return nes_cpu_read(address);
}

// Stores only for $7000-$7FFF, yet serves writes of $4018-$5FFF: the RAM keeps its cleared
// contents.
void mario1_malee_write_expansion(uint32_t address, uint8_t value) {
    if (address >= 0x7000 && address <= 0x7FFF)
        nesmap_board_state<Mario1Malee>()->bytes[address & 0xFFF] = value;
}

// ---- "BMC-Supervision16in1" ----

struct Supervision16 {
    uint8_t outer; // bit 4 locks it
    uint8_t inner;
};
constexpr uint32_t SUPERVISION_MENU_PAGE = 256; // the 32 KB after the first 2 MB

void supervision_menu() {
    const uint32_t p = SUPERVISION_MENU_PAGE;
    nes_mapper->set_prg_x4(p, p + 1, p + 2, p + 3);
}

void supervision_apply() {
    const Supervision16* s = nesmap_board_state<Supervision16>();
    const uint32_t base = (s->outer & 0x0Fu) << 4;
    nes_mapper->set_prg_6000(base | 0x0F);
    if (s->outer & 0x10) {
        const uint32_t inner = 2 * (s->inner & 7u);
        nes_mapper->set_prg_x4(base | inner, base | (inner + 1), base | 0x0E, base | 0x0F);
    } else {
        supervision_menu();
    }
    nes_mapper->set_mirroring((s->outer & 0x20) ? NESMAP_MIRROR_HORIZONTAL
                                                : NESMAP_MIRROR_VERTICAL);
}

void supervision_reset() {
    Supervision16* s = nesmap_board_state<Supervision16>();
    s->outer = 0;
    s->inner = 0;
    supervision_menu();
}

void supervision_write_sram(uint32_t, uint8_t value) {
    Supervision16* s = nesmap_board_state<Supervision16>();
    if (s->outer & 0x10) return;
    s->outer = value;
    supervision_apply();
}

void supervision_write_rom(uint32_t, uint8_t value) {
    nesmap_board_state<Supervision16>()->inner = value;
    supervision_apply();
}

} // namespace

void nesmap_install_unif_novel_diamond() {
    nes_mapper->reset = nesmap255_reset;
    nes_mapper->write_rom = novel_diamond_write_rom;
}

void nesmap_install_unif_mario1_malee() {
    nes_mapper->reset = mario1_malee_reset;
    nes_mapper->read_expansion = mario1_malee_read_expansion;
    nes_mapper->write_expansion = mario1_malee_write_expansion;
}

void nesmap_install_unif_supervision16() {
    nes_mapper->reset = supervision_reset;
    nes_mapper->write_sram = supervision_write_sram;
    nes_mapper->write_rom = supervision_write_rom;
}
