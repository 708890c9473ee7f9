// Discrete-latch boards. The plain ones are rows of one table (where writes are decoded, which
// value bits select the PRG bank, the CHR bank and the name tables) run by one latch decoder; the
// boards with more than one register or with address-decoded banks have hooks of their own.
#include "nes/boards/latch_table.h"

#include <cstddef>
#include <cstdint>

#include "nes/boards/bank_helpers.h"
#include "nes/boards/discrete.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

// ---- Bank-switch helpers of this family (the stock ones are in bank_helpers.h) ---------------

// A switched 16 KB bank at $8000 with the last 16 KB at $C000.
void map_prg_16k_low(uint32_t bank) {
    uint32_t last = nesmap_last_page();
    nes_mapper->set_prg_x4(2 * bank, 2 * bank + 1, last - 1, last);
}

void map_chr_4k_low(uint32_t bank) {
    nes_mapper->set_chr_0(4 * bank);
    nes_mapper->set_chr_1(4 * bank + 1);
    nes_mapper->set_chr_2(4 * bank + 2);
    nes_mapper->set_chr_3(4 * bank + 3);
}

void map_chr_4k_high(uint32_t bank) {
    nes_mapper->set_chr_4(4 * bank);
    nes_mapper->set_chr_5(4 * bank + 1);
    nes_mapper->set_chr_6(4 * bank + 2);
    nes_mapper->set_chr_7(4 * bank + 3);
}

// ---- The latch decoder --------------------------------------------------------------------------

// ((v >> shift) AND mask) << to; a mask of 0 is no field.
struct LatchField {
    uint8_t shift;
    uint8_t mask;
    uint8_t to;
};
constexpr LatchField NO_FIELD{0, 0, 0};

constexpr uint32_t field(LatchField f, uint32_t v) {
    return ((v >> f.shift) & f.mask) << f.to;
}

enum LatchPort : uint8_t { PORT_ROM = 1, PORT_SRAM = 2, PORT_EXPANSION = 4 };

enum LatchPrg : uint8_t {
    PRG_NONE,
    PRG_32K,          // pages 4b..4b+3
    PRG_16K_LOW,      // 2b, 2b+1 at $8000; L-1, L at $C000
    PRG_16K_LOW_23,   // 2b, 2b+1 at $8000; 2, 3 at $C000
    PRG_16K_HIGH,     // L-1, L at $8000; 2b, 2b+1 at $C000
    PRG_16K_LOW_MASK, // as PRG_16K_LOW, the bank being v AND (PRG page count - 1) in 8 bits
};

enum LatchChr : uint8_t {
    CHR_FIELDS,     // the OR of the two fields
    CHR_COUNT_MASK, // v AND (CHR page count / 2 - 1) in 8 bits
};

enum LatchNt : uint8_t {
    NT_NONE,
    NT_ONE_SCREEN,   // bit set: one-screen page 1, else page 0
    NT_SET_VERTICAL, // bit set: vertical, else horizontal
};

struct LatchBoard {
    uint8_t mapper;
    NesMapperResetHook reset;
    uint8_t ports; // LatchPort bits: the write slots the board decodes
    // A write counts when (A AND match_mask) = match_value.
    uint16_t match_mask;
    uint16_t match_value;
    uint8_t prg_kind;
    LatchField prg;
    uint8_t chr_kind;
    LatchField chr;
    LatchField chr_high;
    uint8_t nt_kind;
    uint8_t nt_bit;
    uint16_t nt_below; // name tables only for A below this; 0: always
};

void nesmap003_reset() {
    if (nes_mapper->prg_8k_count <= 2)
        nes_mapper->set_prg_x4(0, 1, 0, 1);
    else
        nes_mapper->set_prg_x4(0, 1, 2, 3);
    nesmap_map_chr_8k(0);
}

void nesmap070_reset() {
    map_prg_16k_low(0);
}

constexpr uint8_t ROM = PORT_ROM;
constexpr uint8_t SRAM = PORT_SRAM;
constexpr uint8_t EXP = PORT_EXPANSION;

// clang-format off
constexpr LatchBoard LATCH_BOARDS[] = {
    // board, reset, ports, match mask/value, PRG, CHR, name tables
    {2, nesmap002_reset, ROM, 0, 0, PRG_16K_LOW_MASK, {0, 0xFF, 0},
     CHR_FIELDS, NO_FIELD, NO_FIELD, NT_NONE, 0, 0},
    {3, nesmap003_reset, ROM, 0, 0, PRG_NONE, NO_FIELD,
     CHR_COUNT_MASK, {0, 0xFF, 0}, NO_FIELD, NT_NONE, 0, 0},
    {7, nesmap233_reset, ROM, 0, 0, PRG_32K, {0, 7, 0},
     CHR_FIELDS, NO_FIELD, NO_FIELD, NT_ONE_SCREEN, 4, 0},
    {8, nesmap008_reset, ROM, 0, 0, PRG_16K_LOW_23, {3, 0x1F, 0},
     CHR_FIELDS, {0, 7, 0}, NO_FIELD, NT_NONE, 0, 0},
    {11, nesmap255_reset, ROM, 0, 0, PRG_32K, {0, 1, 0},
     CHR_FIELDS, {4, 7, 0}, NO_FIELD, NT_NONE, 0, 0},
    {66, nesmap008_reset, ROM, 0, 0, PRG_32K, {4, 0x0F, 0},
     CHR_FIELDS, {0, 0x0F, 0}, NO_FIELD, NT_NONE, 0, 0},
    {70, nesmap070_reset, ROM, 0, 0, PRG_16K_LOW, {4, 7, 0},
     CHR_FIELDS, {0, 0x0F, 0}, NO_FIELD, NT_NONE, 0, 0},
    {78, nesmap072_reset, ROM, 0, 0, PRG_16K_LOW, {0, 0x0F, 0},
     CHR_FIELDS, {4, 0x0F, 0}, NO_FIELD, NT_ONE_SCREEN, 3, 0xFE00},
    {79, nesmap244_reset, EXP, 0x0100, 0x0100, PRG_32K, {3, 1, 0},
     CHR_FIELDS, {0, 7, 0}, NO_FIELD, NT_NONE, 0, 0},
    {86, nesmap181_reset, SRAM, 0xFFFF, 0x6000, PRG_32K, {4, 3, 0},
     CHR_FIELDS, {0, 3, 0}, {6, 1, 2}, NT_NONE, 0, 0},
    {87, nesmap244_reset, SRAM, 0xFFFF, 0x6000, PRG_NONE, NO_FIELD,
     CHR_FIELDS, {1, 1, 0}, NO_FIELD, NT_NONE, 0, 0},
    {89, nesmap093_reset, ROM, 0xFF00, 0xC000, PRG_16K_LOW, {4, 7, 0},
     CHR_FIELDS, {0, 7, 0}, {7, 1, 3}, NT_ONE_SCREEN, 3, 0},
    {93, nesmap093_reset, SRAM, 0xFFFF, 0x6000, PRG_16K_LOW, {0, 0xFF, 0},
     CHR_FIELDS, NO_FIELD, NO_FIELD, NT_NONE, 0, 0},
    {94, nesmap002_reset, ROM, 0xFFF0, 0xFF00, PRG_16K_LOW, {2, 7, 0},
     CHR_FIELDS, NO_FIELD, NO_FIELD, NT_NONE, 0, 0},
    {97, nesmap097_reset, ROM, 0xC000, 0x8000, PRG_16K_HIGH, {0, 0x0F, 0},
     CHR_FIELDS, NO_FIELD, NO_FIELD, NT_SET_VERTICAL, 7, 0},
    {101, nesmap181_reset, ROM | SRAM, 0, 0, PRG_NONE, NO_FIELD,
     CHR_FIELDS, {0, 3, 0}, NO_FIELD, NT_NONE, 0, 0},
};
// clang-format on
constexpr size_t LATCH_BOARD_COUNT = sizeof LATCH_BOARDS / sizeof LATCH_BOARDS[0];

constexpr size_t latch_index(uint8_t mapper) {
    for (size_t i = 0; i < LATCH_BOARD_COUNT; i++)
        if (LATCH_BOARDS[i].mapper == mapper) return i;
    return LATCH_BOARD_COUNT;
}

// One decoded write: the PRG bank, then the CHR bank, then the name tables.
void latch_decode(const LatchBoard& b, uint32_t address, uint8_t value) {
    if ((address & b.match_mask) != b.match_value) return;
    const NesMapper& m = *nes_mapper;
    if (b.prg.mask) {
        uint32_t bank = field(b.prg, value);
        switch (b.prg_kind) {
        case PRG_32K: nesmap_map_prg_32k(bank); break;
        case PRG_16K_LOW: map_prg_16k_low(bank); break;
        case PRG_16K_LOW_23: m.set_prg_x4(2 * bank, 2 * bank + 1, 2, 3); break;
        case PRG_16K_HIGH:
            m.set_prg_x4(nesmap_last_page() - 1, nesmap_last_page(), 2 * bank, 2 * bank + 1);
            break;
        case PRG_16K_LOW_MASK: map_prg_16k_low(value & ((m.prg_8k_count - 1) & 0xFF)); break;
        default: break;
        }
    }
    if (b.chr_kind == CHR_COUNT_MASK)
        nesmap_map_chr_8k(value & ((m.chr_1k_count / 2 - 1) & 0xFF));
    else if (b.chr.mask)
        nesmap_map_chr_8k(field(b.chr, value) | field(b.chr_high, value));
    if (b.nt_kind != NT_NONE && (b.nt_below == 0 || address < b.nt_below)) {
        const bool set = (value >> b.nt_bit) & 1;
        switch (b.nt_kind) {
        case NT_ONE_SCREEN: nesmap_one_screen(set ? 1 : 0); break;
        case NT_SET_VERTICAL:
            m.set_mirroring(set ? NESMAP_MIRROR_VERTICAL : NESMAP_MIRROR_HORIZONTAL);
            break;
        default: break;
        }
    }
}

template <uint8_t N> const LatchBoard& latch_board() {
    constexpr size_t i = latch_index(N);
    static_assert(i < LATCH_BOARD_COUNT, "board missing from the latch table");
    return LATCH_BOARDS[i];
}

template <uint8_t N> void latch_write(uint32_t address, uint8_t value) {
    latch_decode(latch_board<N>(), address, value);
}

// Stores the reset and the decoder into every write slot the board's row names.
template <uint8_t N> void latch_install() {
    const LatchBoard& b = latch_board<N>();
    nes_mapper->reset = b.reset;
    if (b.ports & PORT_ROM) nes_mapper->write_rom = latch_write<N>;
    if (b.ports & PORT_SRAM) nes_mapper->write_sram = latch_write<N>;
    if (b.ports & PORT_EXPANSION) nes_mapper->write_expansion = latch_write<N>;
}

// ---- Boards with hooks of their own -------------------------------------------------------------

// Board 13: CHR RAM board, 16 KB of CHR RAM with its upper 4 KB switched.
struct Board013 {
    uint8_t prg;
    uint8_t chr_bank;
};

void nesmap013_apply_chr() {
    uint32_t c = nesmap_board_state<Board013>()->chr_bank & 3;
    for (uint32_t i = 0; i < 4; i++)
        nes_mapper->set_ppu_page_ram(4 + i, 4 * c + i);
}

void nesmap013_reset() {
    Board013* s = nesmap_board_state<Board013>();
    s->prg = 0;
    s->chr_bank = 0;
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    for (uint32_t i = 0; i < 8; i++)
        nes_mapper->set_ppu_page_ram(i, i & 3);
    nes_ppu.chr_ram_size = 16384;
}

void nesmap013_write_rom(uint32_t, uint8_t value) {
    Board013* s = nesmap_board_state<Board013>();
    s->prg = (value >> 4) & 3;
    s->chr_bank = value & 3;
    nesmap_map_prg_32k(s->prg);
    nesmap013_apply_chr();
}

// Board 15: four PRG modes chosen by the address.
void nesmap015_write_rom(uint32_t address, uint8_t value) {
    const NesMapper& m = *nes_mapper;
    const uint32_t p = value & 0x3F;
    const uint32_t swap = (value >> 7) & 1; // the two pages of each 16 KB half trade places
    const uint32_t mirroring = (value & 0x40) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL;
    switch (address) {
    case 0x8000:
        m.set_prg_x4(2 * p + swap, 2 * p + (swap ^ 1), 2 * p + 2 + swap, 2 * p + 2 + (swap ^ 1));
        m.set_mirroring(mirroring);
        break;
    case 0x8001:
    case 0x8003:
        m.set_prg_c000(2 * p + swap);
        m.set_prg_e000(2 * p + (swap ^ 1));
        if (address == 0x8003) m.set_mirroring(mirroring);
        break;
    case 0x8002: {
        uint32_t page = 2 * p + swap;
        m.set_prg_x4(page, page, page, page);
        break;
    }
    default: break;
    }
}

// Board 34 is two boards. With CHR RAM: a 32 KB latch at $8000-$FFFF, and $6000-$7FFF is plain
// work RAM. With CHR ROM: a 32 KB latch at $7FFD and two 4 KB CHR latches at $7FFE and $7FFF;
// $8000-$FFFF writes do nothing.
void nesmap034_write_rom(uint32_t, uint8_t value) {
    nesmap_map_prg_32k(value);
}

void nesmap034_write_sram(uint32_t address, uint8_t value) {
    switch (address) {
    case 0x7FFD: nesmap_map_prg_32k(value); break;
    case 0x7FFE: map_chr_4k_low(value); break;
    case 0x7FFF: map_chr_4k_high(value); break;
    default: break;
    }
}

// Board 40: a fixed $6000 page and an interrupt counter that never runs.
struct Board040 {
    uint32_t counter;
    uint8_t enable;
};

void nesmap040_reset() {
    Board040* s = nesmap_board_state<Board040>();
    nes_mapper->set_prg_x5(6, 4, 5, 0, 7);
    nesmap_map_chr_8k(0);
    s->counter = 0;
    s->enable = 0;
}

void nesmap040_write_rom(uint32_t address, uint8_t value) {
    Board040* s = nesmap_board_state<Board040>();
    switch (address & 0xE000) {
    case 0x8000: s->enable = 0; break;
    case 0xA000:
        s->enable = 1;
        s->counter = 37;
        break;
    case 0xE000: nes_mapper->set_prg_c000(value & 7); break;
    default: break;
    }
}

// Board 41: an outer register loaded from the address of a $6000-$67FF write; the CHR latch at
// $8000-$FFFF listens only while the outer register enables it.
struct Board041 {
    uint8_t outer;
};

void nesmap041_write_sram(uint32_t address, uint8_t) {
    if (address >= 0x6800) return;
    Board041* s = nesmap_board_state<Board041>();
    s->outer = static_cast<uint8_t>(address);
    nesmap_map_prg_32k(s->outer & 7);
    nes_mapper->set_mirroring((s->outer & 0x20) ? NESMAP_MIRROR_HORIZONTAL
                                                : NESMAP_MIRROR_VERTICAL);
}

void nesmap041_write_rom(uint32_t, uint8_t value) {
    const uint8_t r = nesmap_board_state<Board041>()->outer;
    if (!(r & 4)) return;
    nesmap_map_chr_8k(((r >> 1) & 0x0C) | (value & 3));
}

// Board 46: outer banks at $6000-$7FFF, inner banks at $8000-$FFFF.
struct Board046 {
    uint8_t outer_prg;
    uint8_t outer_chr;
    uint8_t inner_prg;
    uint8_t inner_chr;
};

void nesmap046_apply() {
    const Board046* s = nesmap_board_state<Board046>();
    nesmap_map_prg_32k(2u * s->outer_prg + s->inner_prg);
    nesmap_map_chr_8k(8u * s->outer_chr + s->inner_chr);
}

void nesmap046_reset() {
    Board046* s = nesmap_board_state<Board046>();
    *s = Board046{};
    nesmap046_apply();
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

void nesmap046_write_sram(uint32_t, uint8_t value) {
    Board046* s = nesmap_board_state<Board046>();
    s->outer_prg = value & 0x0F;
    s->outer_chr = value >> 4;
    nesmap046_apply();
}

void nesmap046_write_rom(uint32_t, uint8_t value) {
    Board046* s = nesmap_board_state<Board046>();
    s->inner_prg = value & 1;
    s->inner_chr = (value >> 4) & 7;
    nesmap046_apply();
}

// Board 51: a page base and a mode that together lay out $6000-$FFFF.
struct Board051 {
    uint8_t base; // 4 x bits 0-3 of the last $8000-$FFFF value
    uint8_t mode; // 0-3
};

void nesmap051_apply() {
    const Board051* s = nesmap_board_state<Board051>();
    const NesMapper& m = *nes_mapper;
    const uint32_t p = s->base;
    switch (s->mode & 3) {
    case 0:
        m.set_prg_6000(p | 0x2F);
        m.set_prg_x4(p, p | 1, p | 0x0E, p | 0x0F);
        break;
    case 2:
        m.set_prg_6000(p | 0x2F);
        m.set_prg_x4(p | 2, p | 3, p | 0x0E, p | 0x0F);
        break;
    default: // 1 and 3
        m.set_prg_6000(p | 0x23);
        m.set_prg_x4(p, p | 1, p | 2, p | 3);
        break;
    }
    m.set_mirroring((s->mode & 3) == 3 ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
}

void nesmap051_reset() {
    Board051* s = nesmap_board_state<Board051>();
    s->base = 0;
    s->mode = 1;
    nesmap051_apply();
    nes_ppu.chr_is_rom = 0;
}

void nesmap051_write_rom(uint32_t address, uint8_t value) {
    Board051* s = nesmap_board_state<Board051>();
    s->base = static_cast<uint8_t>(4 * (value & 0x0F));
    if ((address & 0xE000) == 0xC000)
        s->mode = static_cast<uint8_t>((s->mode & 1) | ((value >> 3) & 2));
    nesmap051_apply();
}

void nesmap051_write_sram(uint32_t, uint8_t value) {
    Board051* s = nesmap_board_state<Board051>();
    s->mode = static_cast<uint8_t>(((value >> 3) & 2) | ((value >> 1) & 1));
    nesmap051_apply();
}

// Board 57: a main register at $8800 and CHR offsets at $8000-$8003.
struct Board057 {
    uint8_t reg; // the last $8800 value
};

void nesmap057_reset() {
    nesmap_board_state<Board057>()->reg = 0;
    nes_mapper->set_prg_x4(0, 1, 0, 1);
    nesmap_map_chr_8k(0);
}

void nesmap057_write_rom(uint32_t address, uint8_t value) {
    Board057* s = nesmap_board_state<Board057>();
    if (address == 0x8800) {
        s->reg = value;
        if (value & 0x80)
            nesmap_map_prg_32k(2 + ((value >> 6) & 1));
        else
            nesmap_map_prg_16k_both((value >> 5) & 3);
        nesmap_map_chr_8k(((value >> 1) & 8) + (value & 7));
        nes_mapper->set_mirroring((value & 8) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
    } else if (address >= 0x8000 && address <= 0x8003 && (value & 0x40)) {
        // A sum, not an OR: it may carry into bit 3.
        nesmap_map_chr_8k(((s->reg >> 1) & 8) + (s->reg & 7) + (value & 3));
    }
}

// Board 58: banks from the address, mirroring from the data.
void nesmap058_reset() {
    nes_mapper->set_prg_x4(0, 1, 0, 1);
    nesmap_map_chr_8k(0);
}

void nesmap058_write_rom(uint32_t address, uint8_t value) {
    if (address & 0x40)
        nesmap_map_prg_16k_both(address & 7);
    else
        nesmap_map_prg_32k((address >> 1) & 3);
    nesmap_map_chr_8k((address >> 3) & 7);
    nes_mapper->set_mirroring((value & 2) ? NESMAP_MIRROR_VERTICAL : NESMAP_MIRROR_HORIZONTAL);
}

// Board 60: banks from the address, mirroring from the data.
void nesmap060_write_rom(uint32_t address, uint8_t value) {
    if (address & 0x80)
        nesmap_map_prg_16k_both((address >> 4) & 7);
    else
        nesmap_map_prg_32k((address >> 5) & 3);
    nesmap_map_chr_8k(address & 7);
    nes_mapper->set_mirroring((value & 8) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
}

// Board 62: 8 KB pages at $8000 and $A000 by the address's high byte.
void nesmap062_write_rom(uint32_t address, uint8_t value) {
    switch (address & 0xFF00) {
    case 0x8100:
        nes_mapper->set_prg_8000(value);
        nes_mapper->set_prg_a000(value + 1u);
        break;
    case 0x8500: nes_mapper->set_prg_8000(value); break;
    case 0x8700: nes_mapper->set_prg_a000(value); break;
    default: break;
    }
}

// Board 70: the table's banks, then name tables in one of two wirings chosen by the game.
void nesmap070_write_rom(uint32_t address, uint8_t value) {
    latch_decode(latch_board<70>(), address, value);
    const uint32_t crc = nes_cart_prg_crc();
    const bool set = value & 0x80;
    if (crc == 0xA59CA2EFu || crc == 0x10BB8F9Au)
        nes_mapper->set_mirroring(set ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
    else
        nesmap_one_screen(set ? 1 : 0);
}

// Board 71: the 16 KB latch at $C000-$FFFF and $6000-$7FFF, the name tables at $9000-$9FFF.
void nesmap071_write(uint32_t address, uint8_t value) {
    if (address >= 0xC000 || (address >= 0x6000 && address < 0x8000))
        map_prg_16k_low(value);
    else if ((address & 0xF000) == 0x9000)
        nesmap_one_screen((value >> 4) & 1);
}

// Board 72: a PRG and a CHR latch, each loaded when its bit is set.
void nesmap072_write_rom(uint32_t, uint8_t value) {
    const uint32_t c = value & 0x0F;
    if (value & 0x80) map_prg_16k_low(c);
    if (value & 0x40) nesmap_map_chr_8k(c);
}

// Board 74: two 8 KB PRG pages and the CHR page of pattern slot 1.
void nesmap074_write_rom(uint32_t address, uint8_t value) {
    switch (address & 0xFF0F) {
    case 0x8000: nes_mapper->set_prg_8000(value & 0x3F); break;
    case 0x8001: nes_mapper->set_prg_a000(value & 0x3F); break;
    case 0xE000: nes_mapper->set_chr_1(value); break;
    default: break;
    }
}

// Board 77: 2 KB of CHR ROM at $0000, CHR RAM behind the rest of the pattern memory.
void nesmap077_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    for (uint32_t i = 2; i < 8; i++)
        nes_mapper->set_ppu_page_ram(i, i);
    nes_ppu.chr_is_rom = 0;
}

void nesmap077_write_rom(uint32_t, uint8_t value) {
    nesmap_map_prg_32k(value & 7);
    const uint32_t c = value >> 4;
    nes_mapper->set_chr_0(2 * c);
    nes_mapper->set_chr_1(2 * c + 1);
}

// Board 92: commands in the high nibble, the bank in the low one.
void nesmap092_write_rom(uint32_t address, uint8_t value) {
    const uint32_t c = value & 0x0F;
    const uint32_t command = value >> 4;
    const uint32_t prg_command = address >= 0x9000 ? 0x0D : 0x0B;
    const uint32_t chr_command = address >= 0x9000 ? 0x0E : 0x07;
    if (command == prg_command) nes_mapper->set_prg_x4(0, 1, 2 * c, 2 * c + 1);
    if (command == chr_command) nesmap_map_chr_8k(c);
}

// Board 96: CHR RAM quarters latched from the name-table addresses on the PPU bus.
struct Board096 {
    uint8_t half;    // H
    uint8_t quarter; // Q
};

void nesmap096_apply() {
    const Board096* s = nesmap_board_state<Board096>();
    const uint32_t h = 16u * (s->half & 1);
    const uint32_t q = 4u * (s->quarter & 3);
    for (uint32_t i = 0; i < 4; i++) {
        nes_mapper->set_ppu_page_ram(i, h + q + i);
        nes_mapper->set_ppu_page_ram(4 + i, h + 12 + i);
    }
}

void nesmap096_reset() {
    Board096* s = nesmap_board_state<Board096>();
    s->half = 0;
    s->quarter = 0;
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nes_ppu.chr_ram_size = 32768;
    nesmap_one_screen(0);
    nesmap096_apply();
}

void nesmap096_write_rom(uint32_t, uint8_t value) {
    Board096* s = nesmap_board_state<Board096>();
    nesmap_map_prg_32k(value & 3);
    s->half = (value >> 2) & 1;
    nesmap096_apply();
}

void nesmap096_ppu_address(uint32_t address) {
    if ((address & 0xF000) != 0x2000) return;
    nesmap_board_state<Board096>()->quarter = (address >> 8) & 3;
    nesmap096_apply();
}

} // namespace

// ---- Shared reset hooks of the multicart family -------------------------------------------------

void nesmap233_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
}

void nesmap181_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nesmap_map_chr_8k(0);
}

void nesmap244_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    if (nes_mapper->chr_1k_count) nesmap_map_chr_8k(0);
}

void nesmap255_reset() {
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nesmap_map_chr_8k(0);
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

// ---- Installs -----------------------------------------------------------------------------------

void nesmap_install_002() {
    latch_install<2>();
}
void nesmap_install_003() {
    latch_install<3>();
}
void nesmap_install_007() {
    latch_install<7>();
}
void nesmap_install_008() {
    latch_install<8>();
}
void nesmap_install_011() {
    latch_install<11>();
}
void nesmap_install_066() {
    latch_install<66>();
}
void nesmap_install_070() {
    latch_install<70>();
    nes_mapper->write_rom = nesmap070_write_rom;
}
void nesmap_install_078() {
    latch_install<78>();
}
void nesmap_install_079() {
    latch_install<79>();
}
void nesmap_install_086() {
    latch_install<86>();
}
void nesmap_install_087() {
    latch_install<87>();
}
void nesmap_install_089() {
    latch_install<89>();
}
void nesmap_install_093() {
    latch_install<93>();
}
void nesmap_install_094() {
    latch_install<94>();
}
void nesmap_install_097() {
    latch_install<97>();
}
void nesmap_install_101() {
    latch_install<101>();
}

void nesmap_install_013() {
    nes_mapper->reset = nesmap013_reset;
    nes_mapper->write_rom = nesmap013_write_rom;
}
void nesmap_install_015() {
    nes_mapper->reset = nesmap233_reset;
    nes_mapper->write_rom = nesmap015_write_rom;
}
void nesmap_install_034() {
    nes_mapper->reset = nesmap072_reset;
    if (nes_mapper->chr_1k_count == 0)
        nes_mapper->write_rom = nesmap034_write_rom;
    else
        nes_mapper->write_sram = nesmap034_write_sram;
}
void nesmap_install_040() {
    nes_mapper->reset = nesmap040_reset;
    nes_mapper->write_rom = nesmap040_write_rom;
}
void nesmap_install_041() {
    nes_mapper->reset = nesmap244_reset;
    nes_mapper->write_rom = nesmap041_write_rom;
    nes_mapper->write_sram = nesmap041_write_sram;
}
void nesmap_install_046() {
    nes_mapper->reset = nesmap046_reset;
    nes_mapper->write_rom = nesmap046_write_rom;
    nes_mapper->write_sram = nesmap046_write_sram;
}
void nesmap_install_051() {
    nes_mapper->reset = nesmap051_reset;
    nes_mapper->write_rom = nesmap051_write_rom;
    nes_mapper->write_sram = nesmap051_write_sram;
}
void nesmap_install_057() {
    nes_mapper->reset = nesmap057_reset;
    nes_mapper->write_rom = nesmap057_write_rom;
}
void nesmap_install_058() {
    nes_mapper->reset = nesmap058_reset;
    nes_mapper->write_rom = nesmap058_write_rom;
}
void nesmap_install_060() {
    nes_mapper->reset = nesmap181_reset;
    nes_mapper->write_rom = nesmap060_write_rom;
}
void nesmap_install_062() {
    nes_mapper->reset = nesmap181_reset;
    nes_mapper->write_rom = nesmap062_write_rom;
}
void nesmap_install_071() {
    nes_mapper->reset = nesmap002_reset;
    nes_mapper->write_rom = nesmap071_write;
    nes_mapper->write_sram = nesmap071_write;
}
void nesmap_install_072() {
    nes_mapper->reset = nesmap072_reset;
    nes_mapper->write_rom = nesmap072_write_rom;
}
void nesmap_install_074() {
    nes_mapper->reset = nesmap074_reset;
    nes_mapper->write_rom = nesmap074_write_rom;
}
void nesmap_install_077() {
    nes_mapper->reset = nesmap077_reset;
    nes_mapper->write_rom = nesmap077_write_rom;
}
void nesmap_install_092() {
    nes_mapper->reset = nesmap072_reset;
    nes_mapper->write_rom = nesmap092_write_rom;
}
void nesmap_install_096() {
    nes_mapper->reset = nesmap096_reset;
    nes_mapper->write_rom = nesmap096_write_rom;
    nes_mapper->ppu_address = nesmap096_ppu_address;
}
void nesmap_install_099() {
    nes_mapper->reset = nesmap097_reset;
}

// ---- Board bytes of state files -----------------------------------------------------------------

void nesmap013_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board013>()->chr_bank;
}
void nesmap013_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board013>()->chr_bank = bytes[0] & 3;
}
void nesmap013_restore_state() {
    nesmap013_apply_chr();
}

void nesmap040_save_state(uint8_t* bytes) {
    const Board040* s = nesmap_board_state<Board040>();
    bytes[0] = static_cast<uint8_t>(s->counter);
    bytes[1] = s->enable;
}
void nesmap040_load_state(const uint8_t* bytes) {
    Board040* s = nesmap_board_state<Board040>();
    s->counter = bytes[0];
    s->enable = bytes[1];
}

void nesmap041_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board041>()->outer;
}
void nesmap041_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board041>()->outer = bytes[0];
}

void nesmap046_save_state(uint8_t* bytes) {
    const Board046* s = nesmap_board_state<Board046>();
    bytes[0] = static_cast<uint8_t>(s->outer_chr * 16 + s->outer_prg);
    bytes[1] = static_cast<uint8_t>(s->inner_chr * 16 + s->inner_prg);
}
void nesmap046_load_state(const uint8_t* bytes) {
    Board046* s = nesmap_board_state<Board046>();
    s->outer_prg = bytes[0] & 0x0F;
    s->outer_chr = bytes[0] >> 4;
    s->inner_prg = bytes[1] & 1;
    s->inner_chr = (bytes[1] >> 4) & 7;
}

void nesmap051_save_state(uint8_t* bytes) {
    const Board051* s = nesmap_board_state<Board051>();
    bytes[0] = s->base;
    bytes[1] = s->mode;
}
void nesmap051_load_state(const uint8_t* bytes) {
    Board051* s = nesmap_board_state<Board051>();
    s->base = bytes[0] & 0x3C;
    s->mode = bytes[1] & 3;
}
void nesmap051_restore_state() {
    nesmap051_apply();
}

void nesmap057_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board057>()->reg;
}
void nesmap057_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board057>()->reg = bytes[0];
}

void nesmap096_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board096>()->half;
}
void nesmap096_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board096>()->half = bytes[0] & 1;
}
