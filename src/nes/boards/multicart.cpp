// Multicart and odd boards: address latches (225-229, 231, 235-237, 242, 255), value latches with
// outer registers (113, 140, 181, 226, 230, 232-234, 240, 241, 243, 244), the CHR-enable board 185,
// the $6000 signature board 188 and the command-register multicart 251.
#include "nes/boards/multicart.h"

#include <cstdint>

#include "frontend/util.h"
#include "nes/boards/bank_helpers.h"
#include "nes/boards/discrete.h"
#include "nes/boards/latch_table.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

// One PRG page is 8 KB; CPU slot offsets, page numbers and the size of the $6000 and open-bus
// buffers are counted in it.
constexpr uint32_t PRG_PAGE = 8192;
constexpr uint32_t BANK_16K = 16384;

// Returns bit n as 0 or 1, so the result can be shifted or added straight into a bank number;
// bit(0x2A, 3) is 1.
uint32_t bit(uint32_t value, uint32_t n) {
    return (value >> n) & 1;
}

// Callers pass the selecting bit directly where a set bit means horizontal, or its negation where
// a set bit means vertical.
void mirroring_by(bool horizontal) {
    nes_mapper->set_mirroring(horizontal ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
}

// 16 KB bank `bank16` in both halves when `half` is set, else the 32 KB bank `bank32`.
void map_prg_16_or_32(bool half, uint32_t bank16, uint32_t bank32) {
    if (half)
        nesmap_map_prg_16k_both(bank16);
    else
        nesmap_map_prg_32k(bank32);
}

// The offset of a masked 16 KB bank that the cartridge stores whole; false past the stored PRG.
bool stored_16k(uint32_t page, uint32_t* offset) {
    const NesMapper& m = *nes_mapper;
    // With fewer than two 8 KB pages no whole 16 KB bank can exist.
    if (!m.prg_rom || m.prg_8k_count < 2) return false;
    // The page is wrapped by the PRG mask first, so the returned offset is that of the wrapped
    // page.
    const uint32_t p = page & m.prg_8k_mask;
    // Both the page and the one after it must be stored: with 6 pages and mask 7, page 5 fails
    // since 5 + 1 >= 6, and page 13 wraps to 5 and fails too.
    if (p + 1 >= m.prg_8k_count) return false;
    *offset = p * PRG_PAGE;
    return true;
}

// ---- Resets ----

void prg_0123() {
    // Puts pages 0-3, the first 32 KB of PRG, into the four 8 KB slots at $8000-$FFFF.
    nes_mapper->set_prg_x4(0, 1, 2, 3);
}

// Same PRG as prg_0123, plus a CHR run starting at page 0.
void prg_0123_chr() {
    prg_0123();
    nesmap_map_chr_run(0);
}

// ---- Board 113 ----

// 64 pages of 1 KB: eight 8 KB banks, what value bits 0-2 reach. A larger CHR ROM takes value
// bit 6 as CHR bit 3.
constexpr uint32_t BOARD113_NARROW_CHR_PAGES = 64;

// Value bit 7 picks the mirroring: set vertical, clear horizontal.
void nesmap113_latch(uint8_t value) {
    const NesMapper& m = *nes_mapper;
    // Bits 3-7 give the 32 KB bank, so bits 6 and 7 count toward PRG as well. Value 0x4B gives PRG
    // bank 9 and CHR 3. On CHR over 64 pages bit 6 adds 8, making CHR 11. Bit 7 is clear, so
    // mirroring is horizontal.
    nesmap_map_prg_32k(value >> 3);
    uint32_t chr = value & 7;
    if (m.chr_1k_count > BOARD113_NARROW_CHR_PAGES) chr += bit(value, 6) * 8;
    nesmap_map_chr_8k(chr);
    mirroring_by(!bit(value, 7));
}

void nesmap113_write_expansion(uint32_t address, uint8_t value) {
    // Only these four expansion addresses latch; any other $4xxx write is ignored.
    if (address == 0x4100 || address == 0x4111 || address == 0x4120 || address == 0x4900)
        nesmap113_latch(value);
}

void nesmap113_write_rom(uint32_t address, uint8_t value) {
    // Two ROM addresses latch as well, with the same decoding as the expansion port.
    if (address == 0x8008 || address == 0x8009) nesmap113_latch(value);
}

// ---- Board 114 ----

void nesmap114_write_rom(uint32_t address, uint8_t value) {
    // Only the top nibble decodes. $Axxx sets the $8000 slot and $Cxxx sets the $A000 slot; any
    // other ROM write is ignored.
    switch (address & 0xF000) {
    case 0xA000: nes_mapper->set_prg_8000(value); break;
    case 0xC000: nes_mapper->set_prg_a000(value); break;
    default: break;
    }
}

// ---- Board 122 (and 184) ----

struct Board122 {
    // 1 when the whole-image CRC matches the header constant; recomputed on every reset.
    uint8_t variant;
};

void nesmap122_reset() {
    nesmap_board_state<Board122>()->variant = nes_cart_full_crc() == NESMAP122_VARIANT_FULL_CRC;
    prg_0123();
}

void nesmap122_write_sram(uint32_t address, uint8_t value) {
    // In the variant, every write this hook receives is decoded, whatever its address.
    if (nesmap_board_state<Board122>()->variant) {
        // a is 0, 4, 8 or 12, with bit 1 adding 8 and bit 2 adding 4. Value 0x26 gives a = 12 and
        // b = 8, so slots 0-3 get pages 12-15 and slots 4-7 get pages 8-11.
        const uint32_t a = (bit(value, 1) << 3) | (bit(value, 2) << 2);
        const uint32_t b = bit(value, 5) << 3;
        for (uint32_t i = 0; i < 4; i++) {
            nesmap_map_chr_slot(i, a + i);
            nesmap_map_chr_slot(4 + i, b + i);
        }
        return;
    }
    // Otherwise only $6000 latches. Bits 0-2 pick the 4 KB group for slots 0-3 and bits 4-6 the
    // group for slots 4-7, so 0x31 maps pages 4-7 and 12-15.
    if (address != 0x6000) return;
    const uint32_t low = value & 7;
    const uint32_t high = (value >> 4) & 7;
    for (uint32_t i = 0; i < 4; i++) {
        nesmap_map_chr_slot(i, 4 * low + i);
        nesmap_map_chr_slot(4 + i, 4 * high + i);
    }
}

// ---- Board 140 ----

void nesmap140_write_sram(uint32_t, uint8_t value) {
    // Any write in the hook's range latches. The high nibble is the 32 KB PRG bank and the low
    // nibble the 8 KB CHR bank, so 0x52 gives PRG 5 and CHR 2.
    nesmap_map_prg_32k(value >> 4);
    nesmap_map_chr_8k(value & 0x0F);
}

// ---- Board 180 ----

void nesmap180_reset() {
    prg_0123_chr();
    // Mirroring is forced only for the one game whose PRG CRC matches; all other games keep what
    // they had.
    if (nes_cart_prg_crc() == NESMAP180_HORIZONTAL_CRC)
        nes_mapper->set_mirroring(NESMAP_MIRROR_HORIZONTAL);
}

void nesmap180_write_rom(uint32_t, uint8_t value) {
    // Only the $C000 half switches, using bits 0-2; $8000 keeps pages 0-1 from reset.
    nesmap_map_prg_16k_c000(value & 7);
}

// ---- Board 181 ----

void nesmap181_write_expansion(uint32_t address, uint8_t value) {
    // Only $4120 latches. Bit 3 picks one of two 32 KB banks and bits 0-2 pick the 8 KB CHR bank.
    if (address != 0x4120) return;
    nesmap_map_prg_32k(bit(value, 3));
    nesmap_map_chr_8k(value & 7);
}

// ---- Board 185 ----

struct Board185 {
    // 1 when the PRG CRC matches the header constant; set on every reset.
    uint8_t variant;
    alignas(16) uint8_t blank[1024]; // what the pattern slots show while CHR is off
};
// In the variant, CHR is on only for exactly this value.
constexpr uint8_t BOARD185_VARIANT_ON = 0x21;

void nesmap185_reset() {
    Board185* s = nesmap_board_state<Board185>();
    prg_0123();
    s->variant = nes_cart_prg_crc() == NESMAP185_VARIANT_CRC;
    // Refilled with 0xFF on every reset, so the blank slots read all bits set.
    fe_memset(s->blank, 0xFF, sizeof s->blank);
}

void nesmap185_write_rom(uint32_t, uint8_t value) {
    Board185* s = nesmap_board_state<Board185>();
    // Plain boards enable CHR when either low bit is set, so 0x01 turns it on and 0x04 turns it
    // off. The variant ignores everything but 0x21.
    const bool on = s->variant ? value == BOARD185_VARIANT_ON : (value & 3) != 0;
    if (on) {
        nesmap_map_chr_run(0);
        return;
    }
    // Disabling points all eight 1 KB pattern slots at the single blank buffer and flags each as
    // ROM. Turning CHR back on re-maps the run from page 0.
    for (uint32_t i = 0; i < 8; i++) {
        nes_ppu.page[i] = s->blank;
        nes_ppu.page_is_rom[i] = 1;
    }
}

// ---- Board 188 ----

struct Board188 {
    alignas(16) uint8_t window[PRG_PAGE]; // what the CPU reads at $6000-$7FFF
};
// 16 pages of 8 KB is 128 KB. Larger PRG keeps pages 14 and 15 at $C000; smaller PRG gets first
// and last.
constexpr uint32_t BOARD188_BIG_PRG_PAGES = 16;
constexpr uint8_t BOARD188_SIGNATURE = 3;

void nesmap188_reset() {
    Board188* s = nesmap_board_state<Board188>();
    if (nes_mapper->prg_8k_count > BOARD188_BIG_PRG_PAGES)
        nes_mapper->set_prg_x4(0, 1, 14, 15);
    else
        nesmap_map_prg_first_last();
    // Only byte 0 is written here; the window is then placed in CPU slot 3, at $6000 in 8 KB slot
    // numbering.
    s->window[0] = BOARD188_SIGNATURE;
    nesmap_point_cpu_slots(3, 1, s->window, PRG_PAGE);
}

void nesmap188_write_rom(uint32_t, uint8_t value) {
    uint32_t bank;
    // Zero picks 16 KB bank 7 on exactly 16 pages and bank 8 otherwise. With bit 4 set, bits 0-2
    // pick a low bank. Any other value lands at value + 8, so 0x05 maps bank 13.
    if (value == 0)
        bank = nes_mapper->prg_8k_count == BOARD188_BIG_PRG_PAGES ? 7 : 8;
    else if (value & 0x10)
        bank = value & 7;
    else
        bank = value + 8u;
    nesmap_map_prg_16k_8000(bank);
}

// ---- Board 225 ----

void nesmap225_write_rom(uint32_t address, uint8_t) {
    // The data byte is ignored. For $B0C5: CHR 5 from A0-A5, p = 1 from A7-A11, and A12 set means
    // 16 KB mode with A6 = 1, so bank 3 goes in both halves. A13 set means horizontal mirroring.
    nesmap_map_chr_8k(address & 0x3F);
    const uint32_t p = (address >> 7) & 0x1F;
    map_prg_16_or_32(bit(address, 12), 2 * p + bit(address, 6), p);
    mirroring_by(bit(address, 13));
}

// ---- Board 226 ----

struct Board226 {
    // reg[0] is written at even ROM addresses and reg[1] at odd ones; both feed every remap.
    uint8_t reg[2];
};

void nesmap226_reset() {
    Board226* s = nesmap_board_state<Board226>();
    s->reg[0] = 0;
    s->reg[1] = 0;
    prg_0123();
}

void nesmap226_write_rom(uint32_t address, uint8_t value) {
    Board226* s = nesmap_board_state<Board226>();
    s->reg[address & 1] = value;
    const uint32_t r0 = s->reg[0];
    // p takes r0 bits 1-4 as bits 0-3, r0 bit 7 as bit 4 and r1 bit 0 as bit 5. With r0 = 0x86 and
    // r1 = 1, p = 3 + 16 + 32 = 51, in 32 KB mode since r0 bit 5 is clear.
    const uint32_t p = ((r0 >> 1) & 0x0F) | (bit(r0, 7) << 4) | (bit(s->reg[1], 0) << 5);
    map_prg_16_or_32(bit(r0, 5), 2 * p + bit(r0, 0), p);
    mirroring_by(!bit(r0, 6));
}

// ---- Board 227 ----

void nesmap227_reset() {
    // Starts with the first 16 KB in both halves.
    nes_mapper->set_prg_x4(0, 1, 0, 1);
}

void nesmap227_write_rom(uint32_t address, uint8_t) {
    // p is A3-A6 with A8 as bit 4.
    const uint32_t p = ((address >> 3) & 0x0F) | (bit(address, 8) << 4);
    // A0 clear selects 16 KB mode, with A2 as the half.
    map_prg_16_or_32(!bit(address, 0), 2 * p + bit(address, 2), p);
    // With A7 clear, $C000 is overridden by the first or last 16 KB of the 128 KB block holding p.
    // For p = 9, base is 4 * 8 = 32, and A9 picks pages 46-47 over 32-33.
    if (!bit(address, 7)) {
        const uint32_t base = 4 * (p & 0x1C);
        if (bit(address, 9)) {
            nes_mapper->set_prg_c000(base + 14);
            nes_mapper->set_prg_e000(base + 15);
        } else {
            nes_mapper->set_prg_c000(base);
            nes_mapper->set_prg_e000(base + 1);
        }
    }
    mirroring_by(bit(address, 1));
}

// ---- Board 228 ----

void nesmap228_write_rom(uint32_t address, uint8_t value) {
    // A11-A12 pick a chip. Chip 1 adds 16 and chip 3 adds 32 to the 32 KB number; chips 0 and 2
    // add nothing.
    const uint32_t chip = (address >> 11) & 3;
    uint32_t p = (address >> 7) & 0x0F;
    if (chip == 1) p += 16;
    if (chip == 3) p += 32;
    map_prg_16_or_32(bit(address, 5), 2 * p + bit(address, 6), p);
    // A0-A3 form the high CHR bits and data bits 0-1 the low ones, so low address nibble 5 with
    // value 2 gives 8 KB bank 22.
    nesmap_map_chr_8k(((address & 0x0F) << 2) | (value & 3));
    mirroring_by(bit(address, 13));
}

// ---- Board 229 ----

void nesmap229_write_rom(uint32_t address, uint8_t) {
    mirroring_by(bit(address, 5));
    // A1-A4 all clear returns to the reset layout whatever A0 is. Otherwise A0-A4 give a 16 KB
    // bank for both halves and the low 12 address bits go to CHR.
    if ((address & 0x1E) == 0) {
        prg_0123_chr();
    } else {
        nesmap_map_prg_16k_both(address & 0x1F);
        nesmap_map_chr_8k(address & 0xFFF);
    }
}

// ---- Board 230 ----

struct Board230 {
    uint8_t cartridge; // 1: the small cartridge's layout; inverted by every reset
};
// Pages from 16 on, past the first 128 KB, belong to the larger layout.
constexpr uint32_t BOARD230_SECOND_CART_FIRST_PAGE = 16;

void nesmap230_reset() {
    Board230* s = nesmap_board_state<Board230>();
    // Each reset flips the layout; both layouts fix $C000 at their last two pages.
    s->cartridge ^= 1;
    if (s->cartridge) {
        nes_mapper->set_prg_x4(0, 1, 14, 15);
    } else {
        const uint32_t last = nesmap_last_page();
        nes_mapper->set_prg_x4(BOARD230_SECOND_CART_FIRST_PAGE, BOARD230_SECOND_CART_FIRST_PAGE + 1,
                               last - 1, last);
    }
}

void nesmap230_write_rom(uint32_t, uint8_t value) {
    if (nesmap_board_state<Board230>()->cartridge) {
        // Small layout: bits 0-2 switch $8000 among the first eight 16 KB banks, while $C000 stays
        // at pages 14-15.
        nesmap_map_prg_16k_8000(value & 7);
        return;
    }
    mirroring_by(!bit(value, 6));
    // Bit 5 set offsets the 16 KB bank by 8, so 0x23 shows bank 11 (pages 22-23) in both halves.
    // Bit 5 clear maps 32 KB: 0x06 gives pages 28-31.
    if (bit(value, 5)) {
        nesmap_map_prg_16k_both((value & 0x1Fu) + 8);
    } else {
        const uint32_t first = 2 * (value & 0x1Eu) + BOARD230_SECOND_CART_FIRST_PAGE;
        nes_mapper->set_prg_x4(first, first + 1, first + 2, first + 3);
    }
}

// ---- Board 231 ----

void nesmap231_write_rom(uint32_t address, uint8_t) {
    // A5 clear shows even 16 KB bank A1-A4 in both halves; $801A gives bank 26. A5 set maps 32 KB
    // bank 13 over the same range.
    map_prg_16_or_32(!bit(address, 5), address & 0x1E, (address >> 1) & 0x0F);
    mirroring_by(bit(address, 7));
}

// ---- Board 232 ----

struct Board232 {
    // Bits 2-3 of the 16 KB number; writes keep only these bits.
    uint8_t outer;
    // Bits 0-1 of the 16 KB number.
    uint8_t inner;
};

void nesmap232_reset() {
    Board232* s = nesmap_board_state<Board232>();
    // Reset starts in outer block 3, 16 KB banks 12-15.
    s->outer = 0x0C;
    s->inner = 0;
    nesmap_map_prg_first_last();
}

void nesmap232_write_rom(uint32_t address, uint8_t value) {
    Board232* s = nesmap_board_state<Board232>();
    // $9000 takes value bits 3-4 as outer bits 2-3, so 0x10 gives outer 8. $A000 and up set inner;
    // any other write just re-applies.
    if (address == 0x9000)
        s->outer = (value >> 1) & 0x0C;
    else if (address >= 0xA000)
        s->inner = value & 3;
    // $C000 shows the top bank of the outer block on every write, so outer 8 with inner 1 maps
    // banks 9 and 11.
    nesmap_map_prg_16k_8000(s->outer | s->inner);
    nesmap_map_prg_16k_c000(s->outer | 3u);
}

// ---- Board 233 ----

void nesmap233_write_rom(uint32_t, uint8_t value) {
    // Bit 5 set shows 16 KB bank bits 0-4 in both halves; bit 5 clear maps 32 KB bank bits 1-4.
    map_prg_16_or_32(bit(value, 5), value & 0x1F, (value >> 1) & 0x0F);
    // The top two bits set nametables. 0 is pages 0,0,0,1, 1 is vertical, 2 is horizontal and 3 is
    // one-screen page 1.
    switch (value >> 6) {
    case 0: nes_mapper->set_nt_pages(0, 0, 0, 1); break;
    case 1: nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL); break;
    case 2: nes_mapper->set_mirroring(NESMAP_MIRROR_HORIZONTAL); break;
    default: nesmap_one_screen(1); break;
    }
}

// ---- Board 234 ----

struct Board234 {
    uint8_t outer;
    uint8_t inner;
    uint8_t third;
};

void nesmap234_apply() {
    const Board234* s = nesmap_board_state<Board234>();
    mirroring_by(bit(s->outer, 7));
    const uint32_t inner_chr = s->inner >> 4;
    // Outer bit 6 makes inner bit 0 the low PRG bit and inner bits 4-6 the low CHR bits. Outer
    // 0x43 with inner 0x31 gives PRG 3 and CHR (2 << 2) | 3 = 11. Without bit 6, outer bits 0-3
    // are the whole PRG number.
    if (bit(s->outer, 6)) {
        nesmap_map_prg_32k((s->outer & 0x0Eu) | bit(s->inner, 0));
        nesmap_map_chr_8k(((s->outer & 0x0Eu) << 2) | (inner_chr & 7));
    } else {
        nesmap_map_prg_32k(s->outer & 0x0Fu);
        nesmap_map_chr_8k(((s->outer & 0x0Fu) << 2) | (inner_chr & 3));
    }
}

void nesmap234_reset() {
    Board234* s = nesmap_board_state<Board234>();
    *s = {};
    nesmap234_apply();
}

void nesmap234_write_rom(uint32_t address, uint8_t value) {
    Board234* s = nesmap_board_state<Board234>();
    // Groups of eight addresses decode: $FF80-$FF9F set outer, $FFC0-$FFDF set third and
    // $FFE8-$FFF7 set inner.
    switch (address & 0xFFF8) {
    case 0xFF80:
    case 0xFF88:
    case 0xFF90:
    case 0xFF98:
        // Outer is write-once: after it becomes nonzero, later writes only re-apply until reset
        // zeroes it.
        if (s->outer == 0) s->outer = value;
        nesmap234_apply();
        break;
    case 0xFFC0:
    case 0xFFC8:
    case 0xFFD0:
    case 0xFFD8:
        if (s->third == 0) s->third = value;
        nesmap234_apply();
        break;
    case 0xFFE8:
    case 0xFFF0:
        s->inner = value;
        nesmap234_apply();
        break;
    default: break;
    }
}

// A read latches the byte read as a write of it would; only reads that pass the bus read path
// ($6000-$7FFF) arrive here, so in practice the latches move on writes alone.
void nesmap234_read_notify(uint32_t address) {
    nesmap234_write_rom(address, nes_cpu_read(address));
}

// ---- Board 235 ----

struct Board235 {
    alignas(16) uint8_t open_bus[PRG_PAGE]; // what $8000-$FFFF read when no chip answers
};

void nesmap235_reset() {
    prg_0123();
    // Refilled on every reset so empty chips read 0xFF.
    fe_memset(nesmap_board_state<Board235>()->open_bus, 0xFF, PRG_PAGE);
}

void nesmap235_write_rom(uint32_t address, uint8_t) {
    // A8-A9 pick a chip, which becomes bits 5-6 of the 32 KB number above A0-A4.
    const uint32_t chip = (address >> 8) & 3;
    uint32_t p = (address & 0x1F) | (chip << 5);
    bool open_bus = false;
    // PRG size in pages sets which chips exist. 128 pages (1 MB) has chip 0 only. 256 moves chip 2
    // to numbers 32-63 and leaves chips 1 and 3 empty. 384 puts chips 2 and 3 at 32 and 64.
    switch (nes_mapper->prg_8k_count) {
    case 128: open_bus = chip != 0; break;
    case 256:
        if (chip == 1 || chip == 3) open_bus = true;
        if (chip == 2) p = (p & 0x1F) | 0x20;
        break;
    case 384:
        if (chip == 1) open_bus = true;
        if (chip == 2) p = (p & 0x1F) | 0x20;
        if (chip == 3) p = (p & 0x1F) | 0x40;
        break;
    default: break;
    }
    if (open_bus) {
        // An empty chip points the $8000-$FFFF slots at the 0xFF buffer instead of PRG.
        nesmap_point_cpu_slots(4, 4, nesmap_board_state<Board235>()->open_bus, 0);
    } else {
        map_prg_16_or_32(bit(address, 11), 2 * p + bit(address, 12), p);
    }
    // A10 forces one-screen page 0; otherwise A13 set means horizontal.
    if (bit(address, 10))
        nesmap_one_screen(0);
    else
        mirroring_by(bit(address, 13));
}

// ---- Board 236 ----

struct Board236 {
    uint8_t bank;
    uint8_t mode;
};

void nesmap236_reset() {
    Board236* s = nesmap_board_state<Board236>();
    s->bank = 0;
    s->mode = 0;
    nesmap_map_prg_first_last();
}

void nesmap236_write_rom(uint32_t address, uint8_t) {
    Board236* s = nesmap_board_state<Board236>();
    // Below $C000, A0-A1 set bank bits 4-5. From $C000, A0-A2 set bits 0-2 and A4-A5 the mode.
    // Each branch drops bit 3, which the mode switch then rebuilds.
    if (address < 0xC000) {
        s->bank = static_cast<uint8_t>(((address & 3) << 4) | (s->bank & 7));
    } else {
        s->bank = static_cast<uint8_t>((s->bank & 0x30) | (address & 7));
        s->mode = static_cast<uint8_t>(address & 0x30);
    }
    mirroring_by(bit(address, 5));
    // Modes 0x00 and 0x10 switch $8000 and fix $C000 at bank | 7. Bank 0x12 in mode 0x00 becomes
    // 26 with $C000 at 31; in mode 0x10 it stays 18 with $C000 at 23.
    switch (s->mode) {
    case 0x00:
    case 0x10:
        if (s->mode == 0x00)
            s->bank |= 8;
        else
            s->bank &= 0x37;
        nesmap_map_prg_16k_8000(s->bank);
        nesmap_map_prg_16k_c000(s->bank | 7u);
        break;
    // Bank 0x13 becomes 0x1B, and its even half 26 maps pages 52-55.
    case 0x20: {
        s->bank |= 8;
        const uint32_t first = 2 * (s->bank & 0xFEu);
        nes_mapper->set_prg_x4(first, first + 1, first + 2, first + 3);
        break;
    }
    // Mode 0x30 shows the bank, with bit 3 set, in both halves.
    default:
        s->bank |= 8;
        nesmap_map_prg_16k_both(s->bank);
        break;
    }
}

// ---- Board 237 ----

constexpr uint32_t BOARD237_BUFFER_BYTES = 2 * BANK_16K;
// Both 16 KB halves of the buffer must fit in the machine's extra RAM.
static_assert(BOARD237_BUFFER_BYTES <= NES_EXTRA_RAM_SIZE, "the buffer lies in the extra RAM");
constexpr uint32_t BOARD237_LINE = 16;
constexpr uint32_t BOARD237_SOURCE_BYTE = 13;

// 16 KB of the buffer: each 16-byte line of the source bank repeated as its byte 13.
void nesmap237_fill(uint8_t* to, const uint8_t* from) {
    // A line whose byte 13 is 0x5A becomes 16 copies of 0x5A.
    for (uint32_t line = 0; line < BANK_16K; line += BOARD237_LINE)
        fe_memset(to + line, from[line + BOARD237_SOURCE_BYTE], BOARD237_LINE);
}

void nesmap237_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

void nesmap237_write_rom(uint32_t address, uint8_t) {
    const NesMapper& m = *nes_mapper;
    // A14 clear changes only mirroring (A5 clear means horizontal) and CHR from A0-A2.
    if (!bit(address, 14)) {
        mirroring_by(!bit(address, 5));
        nesmap_map_chr_8k(address & 7);
        return;
    }
    const uint32_t bank = address & 7;
    const uint32_t last = nesmap_last_page();
    // A4-A5 pick the PRG mode. Mode 0 puts bank A0-A2 at $8000 and the last 16 KB at $C000, so
    // bank 3 maps pages 6, 7, last - 1 and last.
    switch ((address >> 4) & 3) {
    case 0: m.set_prg_x4(2 * bank, 2 * bank + 1, last - 1, last); break;
    case 1: {
        // Both sources must lie within the stored PRG; otherwise the write does nothing.
        uint32_t first = 0;
        uint32_t second = 0;
        // The last bank is checked from page last - 1 so that both of its pages exist.
        if (!nes_machine || !stored_16k(2 * bank, &first) || !stored_16k(last - 1, &second)) break;
        uint8_t* buffer = nes_machine->extra_ram;
        nesmap237_fill(buffer, m.prg_rom + first);
        nesmap237_fill(buffer + BANK_16K, m.prg_rom + second);
        // The buffer then backs $8000-$FFFF in place of PRG until a later write remaps those
        // slots.
        nesmap_point_cpu_slots(4, 4, buffer, PRG_PAGE);
        break;
    }
    case 2: {
        // A1-A2 choose a 32 KB bank; with both set, first is 12 and pages 12-15 are mapped.
        const uint32_t first = 2 * (address & 6);
        m.set_prg_x4(first, first + 1, first + 2, first + 3);
        break;
    }
    default: nesmap_map_prg_16k_both(bank); break;
    }
}

// ---- Boards 240-246 ----

void nesmap240_write_expansion(uint32_t address, uint8_t value) {
    // Only $4100-$4FFF latch. The high nibble is the 32 KB PRG bank and the low nibble the CHR
    // bank.
    if (address < 0x4100 || address > 0x4FFF) return;
    nesmap_map_prg_32k(value >> 4);
    nesmap_map_chr_8k(value & 0x0F);
}

struct Board241 {
    uint8_t byte0;
};

void nesmap241_reset() {
    nesmap_board_state<Board241>()->byte0 = 0;
    prg_0123_chr();
}

void nesmap241_write_rom(uint32_t address, uint8_t value) {
    // Only a write at exactly $8000 switches PRG, and the whole byte is the 32 KB bank.
    if (address == 0x8000) nesmap_map_prg_32k(value);
}

void nesmap242_write_rom(uint32_t address, uint8_t) {
    // A0 gates the latch and A3-A6 give the bank, so $8029 selects bank 5.
    if (bit(address, 0)) nesmap_map_prg_32k((address >> 3) & 0x0F);
}

struct Board243 {
    uint8_t command;
    uint8_t prg;
    uint8_t chr;
    uint8_t mirror;
};
// Over 32 pages, reset starts CHR at 1 KB page 24, which matches the 8 KB bank 3 in chr.
constexpr uint32_t BOARD243_HIGH_CHR_PAGES = 32;

void nesmap243_reset() {
    Board243* s = nesmap_board_state<Board243>();
    s->command = 0;
    s->prg = 0;
    s->chr = 3;
    s->mirror = 0;
    prg_0123();
    if (nes_mapper->chr_1k_count > BOARD243_HIGH_CHR_PAGES) nesmap_map_chr_run(24);
    nes_mapper->set_mirroring(NESMAP_MIRROR_HORIZONTAL);
}

void nesmap243_write(uint32_t address, uint8_t value) {
    Board243* s = nesmap_board_state<Board243>();
    // Only A14, A8 and A0 decode. Even ports store the command and odd ports execute it; all other
    // writes are dropped.
    switch (address & 0x4101) {
    case 0x4100: s->command = value; return;
    case 0x4101: break;
    default: return;
    }
    // Command 0 restores PRG 0 and CHR 3, 4 sets CHR bit 0, 5 sets the PRG bit, 6 sets CHR bits
    // 1-2 and 7 sets the mirror bit. Others just re-apply.
    switch (s->command & 7) {
    case 0:
        s->prg = 0;
        s->chr = 3;
        break;
    case 4: s->chr = static_cast<uint8_t>((s->chr & 6) | (value & 1)); break;
    case 5: s->prg = value & 1; break;
    // With chr at 3, value 2 gives (2 << 1) | 1 = 5.
    case 6: s->chr = static_cast<uint8_t>(((value & 3) << 1) | (s->chr & 1)); break;
    case 7: s->mirror = value & 1; break;
    default: break;
    }
    // Every executed command re-applies all three registers; mirror 0 means horizontal.
    nesmap_map_prg_32k(s->prg);
    nesmap_map_chr_8k(s->chr);
    mirroring_by(!s->mirror);
}

void nesmap244_write_rom(uint32_t, uint8_t value) {
    // Values 0-3 switch PRG and 8-15 switch CHR 0-7; 4-7 and values above 15 are ignored.
    if (value <= 3)
        nesmap_map_prg_32k(value);
    else if (value >= 8 && value <= 15)
        nesmap_map_chr_8k(value - 8u);
}

void nesmap246_write_sram(uint32_t address, uint8_t value) {
    // $6000-$6003 set PRG slots 4-7. $6004-$6007 set 2 KB CHR at 1 KB slots 0, 2, 4 and 6.
    if (address >= 0x6000 && address <= 0x6003)
        nes_mapper->set_prg_page(value, 4 + (address - 0x6000));
    else if (address >= 0x6004 && address <= 0x6007)
        nesmap_map_chr_2k(2 * (address - 0x6004), value);
}

// ---- Boards 249-255 ----

void nesmap249_write_rom(uint32_t address, uint8_t value) {
    // Bit 11 tells the CHR ports $8800/$8801 from the PRG ports $8000/$8001.
    switch (address & 0xF801) {
    // Each PRG port loads a consecutive pair: value at the first slot and value + 1 at the second.
    case 0x8000:
        nes_mapper->set_prg_8000(value);
        nes_mapper->set_prg_a000(value + 1u);
        break;
    case 0x8001:
        nes_mapper->set_prg_c000(value);
        nes_mapper->set_prg_e000(value + 1u);
        break;
    case 0x8800: nesmap_map_chr_slot(0, value); break;
    case 0x8801: nesmap_map_chr_slot(1, value); break;
    default: break;
    }
}

void nesmap250_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

struct Board251 {
    // Indexed by command bits 0-2: entries 0-5 feed CHR and 6-7 feed PRG.
    uint8_t r[8];
    uint8_t command;
    uint8_t outer_enable;
    uint8_t outer_index; // 0-3
    // outer[1] is ORed into every bank, outer[2] bounds the CHR high bits and inverted outer[3]
    // masks PRG bits.
    uint8_t outer[4];
};

void nesmap251_apply() {
    const Board251* s = nesmap_board_state<Board251>();
    const uint32_t o1 = s->outer[1];
    uint32_t c[6];
    for (uint32_t i = 0; i < 6; i++)
        c[i] = (s->r[i] | (o1 << 4)) & ((static_cast<uint32_t>(s->outer[2]) << 4) | 0x0F);
    // Command bit 7 puts the four 1 KB registers in the first half and the two 2 KB pairs in the
    // second.
    if (s->command & 0x80)
        nes_mapper->set_chr_x8(c[2], c[3], c[4], c[5], c[0], c[0] + 1, c[1], c[1] + 1);
    else
        nes_mapper->set_chr_x8(c[0], c[0] + 1, c[1], c[1] + 1, c[2], c[3], c[4], c[5]);
    // m is the inverse of outer[3] cut to 8 bits. With outer[3] = 0x30, m is 0xCF, so PRG keeps
    // bits 0-3 before outer[1] is ORed in.
    const uint32_t m = static_cast<uint8_t>(~s->outer[3]);
    const uint32_t p6 = (s->r[6] & m & 0x3F) | o1;
    const uint32_t p7 = (s->r[7] & m & 0x3F) | o1;
    const uint32_t last = (m & 0x3F) | o1;
    // last keeps only unmasked bits plus outer[1]; fixed clips the last stored page to those bits.
    const uint32_t fixed = (nes_mapper->prg_8k_count - 1) & last;
    // Command bit 6 swaps the fixed page and r6 between $8000 and $C000, while $E000 always gets
    // last.
    if (s->command & 0x40)
        nes_mapper->set_prg_x4(fixed, p7, p6, last);
    else
        nes_mapper->set_prg_x4(p6, p7, fixed, last);
}

void nesmap251_reset() {
    Board251* s = nesmap_board_state<Board251>();
    *s = {};
    nesmap_map_prg_first_last();
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

void nesmap251_write_rom(uint32_t address, uint8_t value) {
    Board251* s = nesmap_board_state<Board251>();
    // A13-A15 and A0 decode. $8000 stores the command, $8001 fills register command & 7, and $A001
    // bit 7 opens outer writes and restarts the index.
    switch (address & 0xE001) {
    case 0x8000:
        s->command = value;
        nesmap251_apply();
        break;
    case 0x8001:
        s->r[s->command & 7] = value;
        nesmap251_apply();
        break;
    case 0xA001:
        if (value & 0x80) {
            s->outer_enable = 1;
            s->outer_index = 0;
        } else {
            // Closing keeps the index, so a later reopen with bit 7 starts again from outer[0].
            s->outer_enable = 0;
        }
        break;
    default: break;
    }
}

void nesmap251_write_sram(uint32_t address, uint8_t value) {
    Board251* s = nesmap_board_state<Board251>();
    // Any even address in $6000-$7FFF qualifies, but only while outer writes are open.
    if ((address & 0xE001) != 0x6000 || !s->outer_enable) return;
    s->outer[s->outer_index & 3] = value;
    s->outer_index = static_cast<uint8_t>((s->outer_index + 1) & 3);
    // Four writes fill outer[0] to outer[3] in turn; banks re-apply only after the fourth, when
    // the index wraps to 0.
    if (s->outer_index == 0) nesmap251_apply();
}

void nesmap252_write_rom(uint32_t address, uint8_t value) {
    // The top byte and low nibble decode. In steps of 4, $D000-$D00C set CHR slots 0-3 and
    // $E000-$E00C set slots 4-7, so $D008 sets slot 2 and $E00C sets slot 7.
    switch (address & 0xFF0F) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x8400: nes_mapper->set_prg_a000(value); break;
    case 0xD000:
    case 0xD004:
    case 0xD008:
    case 0xD00C: nesmap_map_chr_slot((address & 0x0F) >> 2, value); break;
    case 0xE000:
    case 0xE004:
    case 0xE008:
    case 0xE00C: nesmap_map_chr_slot(4 + ((address & 0x0F) >> 2), value); break;
    default: break;
    }
}

void nesmap254_reset() {
    // Reset maps page 0 at $6000 and the last 32 KB at $8000-$FFFF.
    nes_mapper->set_prg_6000(0);
    const uint32_t last = nesmap_last_page();
    nes_mapper->set_prg_x4(last - 3, last - 2, last - 1, last);
    nesmap_map_chr_run(0);
}

void nesmap254_write_rom(uint32_t address, uint8_t value) {
    // Only $E000 switches the $6000 page, using the low four bits; the upper 32 KB stays fixed.
    switch (address & 0xE003) {
    case 0x8000: nesmap_map_chr_8k(value & 0x1F); break;
    case 0xE000: nes_mapper->set_prg_6000(value & 0x0F); break;
    case 0xE001: mirroring_by(bit(value, 3)); break;
    default: break;
    }
}

struct Board255 {
    uint8_t cell[4]; // 4-bit RAM cells at $5800-$5FFF
};

void nesmap255_write_rom(uint32_t address, uint8_t) {
    // Same layout as board 225, with A14 adding 32 to the PRG number and 64 to CHR. $C0C5 maps 32
    // KB bank 33 and CHR 69, with vertical mirroring.
    const uint32_t p = (address >> 7) & 0x1F;
    const uint32_t h = bit(address, 14);
    const uint32_t q = 32 * h + p;
    map_prg_16_or_32(bit(address, 12), 2 * q + bit(address, 6), q);
    nesmap_map_chr_8k(64 * h + (address & 0x3F));
    mirroring_by(bit(address, 13));
}

void nesmap255_write_expansion(uint32_t address, uint8_t value) {
    // From $5800 up, A0-A1 choose a cell, which keeps only the low four value bits.
    if (address >= 0x5800) nesmap_board_state<Board255>()->cell[address & 3] = value & 0x0F;
}

uint8_t nesmap255_read_expansion(uint32_t address) {
    if (address >= 0x5800) return nesmap_board_state<Board255>()->cell[address & 3];
    // Below $5800 a read returns the high address byte: $5123 reads 0x51.
    return static_cast<uint8_t>(address >> 8);
}

// ---- Installs ----

struct MulticartHooks {
    NesMapperResetHook reset;
    NesMapperWriteHook write_rom;
    NesMapperWriteHook write_sram;
    NesMapperWriteHook write_expansion;
    NesMapperReadHook read_expansion;
};

void install(const MulticartHooks& h) {
    NesMapper& m = *nes_mapper;
    // Reset is always replaced, even with null. Other hooks change only when given, so null
    // entries leave the mapper's current hooks in place.
    m.reset = h.reset;
    if (h.write_rom) m.write_rom = h.write_rom;
    if (h.write_sram) m.write_sram = h.write_sram;
    if (h.write_expansion) m.write_expansion = h.write_expansion;
    if (h.read_expansion) m.read_expansion = h.read_expansion;
}

} // namespace

void nesmap_install_113() {
    install({nesmap244_reset, nesmap113_write_rom, nullptr, nesmap113_write_expansion, nullptr});
}
void nesmap_install_114() {
    install({nesmap074_reset, nesmap114_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_122() {
    install({nesmap122_reset, nullptr, nesmap122_write_sram, nullptr, nullptr});
}
void nesmap_install_140() {
    install({nesmap244_reset, nullptr, nesmap140_write_sram, nullptr, nullptr});
}
void nesmap_install_180() {
    install({nesmap180_reset, nesmap180_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_181() {
    install({nesmap181_reset, nullptr, nullptr, nesmap181_write_expansion, nullptr});
}
void nesmap_install_185() {
    install({nesmap185_reset, nesmap185_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_188() {
    install({nesmap188_reset, nesmap188_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_225() {
    install({nesmap244_reset, nesmap225_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_226() {
    install({nesmap226_reset, nesmap226_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_227() {
    install({nesmap227_reset, nesmap227_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_228() {
    install({nesmap181_reset, nesmap228_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_229() {
    install({nesmap181_reset, nesmap229_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_230() {
    install({nesmap230_reset, nesmap230_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_231() {
    install({nesmap244_reset, nesmap231_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_232() {
    install({nesmap232_reset, nesmap232_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_233() {
    install({nesmap233_reset, nesmap233_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_234() {
    install({nesmap234_reset, nesmap234_write_rom, nullptr, nullptr, nullptr});
    // The read notify is set after install, which has no field for it.
    nes_mapper->read_notify = nesmap234_read_notify;
}
void nesmap_install_235() {
    install({nesmap235_reset, nesmap235_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_236() {
    install({nesmap236_reset, nesmap236_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_237() {
    install({nesmap237_reset, nesmap237_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_240() {
    install({nesmap072_reset, nullptr, nullptr, nesmap240_write_expansion, nullptr});
}
void nesmap_install_241() {
    install({nesmap241_reset, nesmap241_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_242() {
    install({nesmap244_reset, nesmap242_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_243() {
    // One handler serves $6000-$7FFF and expansion writes alike.
    install({nesmap243_reset, nullptr, nesmap243_write, nesmap243_write, nullptr});
}
void nesmap_install_244() {
    install({nesmap244_reset, nesmap244_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_246() {
    install({nesmap002_reset, nullptr, nesmap246_write_sram, nullptr, nullptr});
}
void nesmap_install_249() {
    install({nesmap074_reset, nesmap249_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_250() {
    install({nesmap250_reset, nullptr, nullptr, nullptr, nullptr});
}
void nesmap_install_251() {
    install({nesmap251_reset, nesmap251_write_rom, nesmap251_write_sram, nullptr, nullptr});
}
void nesmap_install_252() {
    install({nesmap074_reset, nesmap252_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_254() {
    install({nesmap254_reset, nesmap254_write_rom, nullptr, nullptr, nullptr});
}
void nesmap_install_255() {
    install({nesmap255_reset, nesmap255_write_rom, nullptr, nesmap255_write_expansion,
             nesmap255_read_expansion});
}

// ---- Board bytes ----

void nesmap226_save_state(uint8_t* bytes) {
    const Board226* s = nesmap_board_state<Board226>();
    bytes[0] = s->reg[0];
    bytes[1] = s->reg[1];
}
void nesmap226_load_state(const uint8_t* bytes) {
    Board226* s = nesmap_board_state<Board226>();
    s->reg[0] = bytes[0];
    s->reg[1] = bytes[1];
}

void nesmap230_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board230>()->cartridge;
}
void nesmap230_load_state(const uint8_t* bytes) {
    // Load keeps only bit 0, the two layouts reset can choose.
    nesmap_board_state<Board230>()->cartridge = bytes[0] & 1;
}

void nesmap232_save_state(uint8_t* bytes) {
    const Board232* s = nesmap_board_state<Board232>();
    bytes[0] = s->outer;
    bytes[1] = s->inner;
}
void nesmap232_load_state(const uint8_t* bytes) {
    Board232* s = nesmap_board_state<Board232>();
    // Masks limit loaded values to the bits writes can produce.
    s->outer = bytes[0] & 0x0C;
    s->inner = bytes[1] & 3;
}

void nesmap234_save_state(uint8_t* bytes) {
    const Board234* s = nesmap_board_state<Board234>();
    bytes[0] = s->outer;
    bytes[1] = s->inner;
    bytes[2] = s->third;
}
void nesmap234_load_state(const uint8_t* bytes) {
    Board234* s = nesmap_board_state<Board234>();
    s->outer = bytes[0];
    s->inner = bytes[1];
    s->third = bytes[2];
}

void nesmap236_save_state(uint8_t* bytes) {
    const Board236* s = nesmap_board_state<Board236>();
    bytes[0] = s->bank;
    bytes[1] = s->mode;
}
void nesmap236_load_state(const uint8_t* bytes) {
    Board236* s = nesmap_board_state<Board236>();
    // Bank keeps bits 0-5 and mode keeps only the two mode bits.
    s->bank = bytes[0] & 0x3F;
    s->mode = bytes[1] & 0x30;
}

void nesmap243_save_state(uint8_t* bytes) {
    const Board243* s = nesmap_board_state<Board243>();
    bytes[0] = s->command;
    bytes[1] = s->prg;
    bytes[2] = s->chr;
    bytes[3] = s->mirror;
}
void nesmap243_load_state(const uint8_t* bytes) {
    Board243* s = nesmap_board_state<Board243>();
    s->command = bytes[0];
    // The command byte is kept whole; the other registers are masked to their written widths.
    s->prg = bytes[1] & 1;
    s->chr = bytes[2] & 7;
    s->mirror = bytes[3] & 1;
}

void nesmap255_save_state(uint8_t* bytes) {
    const Board255* s = nesmap_board_state<Board255>();
    for (int i = 0; i < 4; i++)
        bytes[i] = s->cell[i];
}
void nesmap255_load_state(const uint8_t* bytes) {
    Board255* s = nesmap_board_state<Board255>();
    // Cells are masked to four bits, as writes store them.
    for (int i = 0; i < 4; i++)
        s->cell[i] = bytes[i] & 0x0F;
}
