// MMC3-type multicarts: the shared core behind outer registers that confine its page numbers to
// one block of a larger ROM. Boards 44, 45, 47, 49, 52, 100, 187 and the UNIF board
// "BMC-Super24in1".
#include <cstddef>

#include "nes/boards/bank_helpers.h"
#include "nes/boards/mmc3.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/ppu.h"

namespace {

// Byte sizes of one PRG page and one CHR page, which nesmap049_restore_state uses to turn a mapped
// page back into a page number.
constexpr uint32_t PRG_PAGE = 8192;
constexpr uint32_t CHR_PAGE = 1024;

// Member pointers in address order, so that slot 0-3 picks the bank operation for $8000, $A000,
// $C000 or $E000 and a loop over slots can map each one.
constexpr NesMapPageOp NesMapper::*PRG_SLOT_OPS[4] = {
    &NesMapper::set_prg_8000,
    &NesMapper::set_prg_a000,
    &NesMapper::set_prg_c000,
    &NesMapper::set_prg_e000,
};

// slot & 3 keeps the index inside the four-entry table; every caller passes 0-3.
void set_prg_slot(uint32_t slot, uint32_t page) {
    (nes_mapper->*PRG_SLOT_OPS[slot & 3])(page);
}

// A CHR page count of zero means the board uses CHR RAM; the CHR sync functions that check this
// then leave the pattern slots as they are.
bool chr_rom_present() {
    return nes_mapper->chr_1k_count != 0;
}
uint32_t prg_count() {
    return nes_mapper->prg_8k_count;
}

// A page computed by outer-bank arithmetic, folded into the stored PRG or CHR by the cartridge's
// page mask (the bank operations then refuse a folded page that still lies past the data).
uint32_t prg_fold(uint32_t page) {
    // With a mask of 0x1F, a computed page 0x35 folds to 0x15.
    return page & nes_mapper->prg_8k_mask;
}
uint32_t chr_fold(uint32_t page) {
    return page & nes_mapper->chr_1k_mask;
}

// Folds each of the eight pages, then maps them in one call; prg_x4 below does the same for the
// four PRG slots.
void chr_x8(const uint32_t c[8]) {
    nes_mapper->set_chr_x8(chr_fold(c[0]), chr_fold(c[1]), chr_fold(c[2]), chr_fold(c[3]),
                           chr_fold(c[4]), chr_fold(c[5]), chr_fold(c[6]), chr_fold(c[7]));
}
void prg_x4(const uint32_t p[4]) {
    nes_mapper->set_prg_x4(prg_fold(p[0]), prg_fold(p[1]), prg_fold(p[2]), prg_fold(p[3]));
}

// ---- Board 44 ---------------------------------------------------------------------------------

struct Board44 {
    NesMmc3Core core;
    // Set from bits 0-2 of a $A001 write, with 7 stored as 6, so 7 never reaches the sync
    // functions.
    uint32_t block; // 0-6
};

Board44& board44() {
    return *nesmap_board_state<Board44>();
}

// Each block is a 16-page window at block << 4; block 6 gets a 32-page window. The fixed pages are
// passed as m - 1 and m so they land at the top of the window: block 2 with R6 = 5 puts (2 << 4) |
// 5 = 0x25 at $8000 and 0x2F at $E000, while block 6 reaches up to 0x7F.
void nesmap044_sync_prg() {
    const Board44& b = board44();
    const uint32_t m = b.block == 6 ? 0x1F : 0x0F;
    uint32_t p[4];
    nesmap_mmc3_prg_pages(b.core, m - 1, m, p);
    for (uint32_t slot = 0; slot < 4; slot++)
        set_prg_slot(slot, prg_fold((b.block << 4) | (p[slot] & m)));
}

// The CHR window is 128 pages per block (256 for block 6): block 3 with a register value of 10
// maps page (3 << 7) | 10 = 0x18A.
void nesmap044_sync_chr() {
    if (!chr_rom_present()) return;
    const Board44& b = board44();
    const uint32_t m = b.block == 6 ? 0xFF : 0x7F;
    uint32_t c[8];
    nesmap_mmc3_chr_pages(b.core, c);
    for (uint32_t slot = 0; slot < 8; slot++)
        nesmap_set_chr_slot(slot, chr_fold((b.block << 7) | (c[slot] & m)));
}

// Zeroing the whole state clears the block as well as the core, so a reset always starts in block
// 0.
void nesmap044_reset() {
    Board44& b = board44();
    b = Board44{};
    nesmap_mmc3_reset_registers(&b.core, chr_rom_present());
    nesmap044_sync_prg();
    nesmap044_sync_chr();
}

void nesmap044_write_rom(uint32_t address, uint8_t value) {
    Board44& b = board44();
    // $A001 is handled here before the shared decoder sees it: it keeps the byte copy and also
    // selects the outer block, then remaps both sides.
    if ((address & 0xE001) == 0xA001) {
        b.core.reg_a001 = value;
        b.block = value & 7;
        if (b.block == 7) b.block = 6;
        nesmap044_sync_prg();
        nesmap044_sync_chr();
        return;
    }
    // The shared decoder takes $A000-$E001 and returns false for $8000 and $8001, which then go to
    // the bank side; CHR values are stored only when there is CHR ROM.
    if (nesmap_mmc3_write_irq_side(&b.core, address, value, true)) return;
    nesmap_mmc3_write_bank_side(&b.core, address, value, chr_rom_present(), nesmap044_sync_prg,
                                nesmap044_sync_chr);
}

void nesmap044_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board44().core, line, 0);
}

// ---- Board 45 ---------------------------------------------------------------------------------

// The slot values (R6 or the fixed second-last, R7, the other, the fixed last) follow from the
// core's registers and command; the CHR rule derives all eight slots at every mapping, so only
// the PRG pages last mapped are remembered (a bit-6 change trades them as they stand).
struct Board45 {
    NesMmc3Core core; // command, R0-R7 (R6, R7 kept to 6 bits), the counter
    // Set at reset for three PRG checksums; it fixes the two top pages at 62 and 63 and changes
    // the CHR base and high-bit masks.
    uint8_t crc_flag;
    uint8_t latch[4]; // L0 CHR base, L1 PRG base, L2 CHR mask and high bits, L3 PRG mask
    // Advances 0-1-2-3-0 with each $6000 write, so four writes fill all latches once.
    uint8_t latch_index;
    uint32_t mapped_prg[4]; // pages last mapped at $8000, $A000, $C000, $E000
};

Board45& board45() {
    return *nesmap_board_state<Board45>();
}

// The fixed second-last and last values.
uint32_t board45_fixed(int which_last) {
    // which_last nonzero gives the last page. Without the flag a 32-page ROM gives 30 and 31.
    if (board45().crc_flag) return which_last ? 63 : 62;
    return which_last ? prg_count() - 1 : prg_count() - 2;
}

// The inner values in slot order.
void board45_slot_values(uint32_t out[4]) {
    nesmap_mmc3_prg_pages(board45().core, board45_fixed(0), board45_fixed(1), out);
}

// Bits set in L3 are removed from the inner value and L1 supplies the outer bits: L1 = 0x40, L3 =
// 0x30 and value 0x35 give 0x35 & ~0x30 & 0x3F = 0x05, so page 0x45. The unfolded page is recorded
// for the bit-6 trade in nesmap045_write_rom.
void nesmap045_map_prg(uint32_t slot, uint32_t value) {
    Board45& b = board45();
    const uint32_t v = value & 0xFF;
    const uint32_t page = (b.latch[1] | (v & ~uint32_t(b.latch[3]) & 0x3F)) & 0xFF;
    set_prg_slot(slot, prg_fold(page));
    b.mapped_prg[slot] = page;
}

void nesmap045_map_chr() {
    // L2 values 0-7 give mask 0, so every slot shows only the base; 8 + k gives (2 << k) - 1.
    static constexpr uint8_t MASKS[16] = {0,    0,    0,    0,    0,    0,    0,    0,
                                          0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF};
    const Board45& b = board45();
    const uint32_t m = MASKS[b.latch[2] & 15];
    // With the flag only L0 bits 6-7 form the base and L2 bits 4-5 add the high part, else all of
    // L0 and only L2 bit 4. Example without the flag: L2 = 0x1B gives mask 0x0F and 0x10 * 16 =
    // 256; L0 = 0x20 and register page 5 give (5 | 0x20) + 256 = 0x125.
    const uint32_t base_mask = b.crc_flag ? 0xC0 : 0xFF;
    const uint32_t high_mask = b.crc_flag ? 0x30 : 0x10;
    uint32_t c[8];
    nesmap_mmc3_chr_pages(b.core, c);
    for (uint32_t& page : c)
        page = ((page & m) | (b.latch[0] & base_mask)) + (b.latch[2] & high_mask) * 16;
    chr_x8(c);
}

void nesmap045_write_sram(uint32_t address, uint8_t value) {
    // Only $6000 itself is decoded. After a latch is stored, all four PRG slots are recomputed
    // from the core and all CHR slots remapped, so the new latch takes effect at once.
    if (address != 0x6000) return;
    Board45& b = board45();
    b.latch[b.latch_index] = value;
    b.latch_index = (b.latch_index + 1) & 3;
    uint32_t v[4];
    board45_slot_values(v);
    for (uint32_t slot = 0; slot < 4; slot++)
        nesmap045_map_prg(slot, v[slot]);
    nesmap045_map_chr();
}

void nesmap045_write_rom(uint32_t address, uint8_t value) {
    Board45& b = board45();
    NesMmc3Core& c = b.core;
    switch (address & 0xE001) {
    case 0x8000: {
        // Only the command bits that changed cause remapping; bit 7 needs a CHR remap because
        // nesmap_mmc3_chr_pages applies the inversion.
        const uint8_t changed = c.command ^ value;
        c.command = value;
        if (changed & 0x40) {
            // The $8000 and $C000 slots trade places, pages and all.
            const uint32_t t = b.mapped_prg[0];
            b.mapped_prg[0] = b.mapped_prg[2];
            b.mapped_prg[2] = t;
            set_prg_slot(0, prg_fold(b.mapped_prg[0]));
            set_prg_slot(2, prg_fold(b.mapped_prg[2]));
        }
        if (changed & 0x80) nesmap045_map_chr();
        break;
    }
    case 0x8001: {
        // R0-R5 go through the shared store and then remap all CHR. R6 goes to $C000 when command
        // bit 6 is set, else to $8000; R7 always goes to $A000. Both are cut to 6 bits before the
        // latch rule.
        const uint32_t reg = c.command & 7;
        if (reg < 6) {
            nesmap_mmc3_store_data(&c, value, true);
            nesmap045_map_chr();
        } else if (reg == 6) {
            c.r[6] = value & 0x3Fu;
            nesmap045_map_prg((c.command & 0x40) ? 2 : 0, c.r[6]);
        } else {
            c.r[7] = value & 0x3Fu;
            nesmap045_map_prg(1, c.r[7]);
        }
        break;
    }
    // Mirroring skips the four-screen test, $A001 is ignored, and the counter registers go to the
    // shared decoder without byte copies.
    case 0xA000: nesmap_mmc3_mirroring(value, false); break;
    case 0xA001: break;
    default: nesmap_mmc3_write_irq_side(&c, address, value, false); break;
    }
}

void nesmap045_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board45().core, line, 0);
}

void nesmap045_reset() {
    Board45& b = board45();
    b = Board45{};
    // The latches are all zero here, so the pages are mapped as the core rule gives them, without
    // folding or the latch arithmetic; CHR starts as pages 0-7.
    const uint32_t crc = nes_cart_prg_crc();
    b.crc_flag = (crc == 0x58BCACF6u || crc == 0x9103CFD6u || crc == 0xC082E6D3u) ? 1 : 0;
    b.core.r = {0, 2, 4, 5, 6, 7, 0, 1};
    board45_slot_values(b.mapped_prg);
    nes_mapper->set_prg_x4(b.mapped_prg[0], b.mapped_prg[1], b.mapped_prg[2], b.mapped_prg[3]);
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

// ---- Board 47 ---------------------------------------------------------------------------------

struct Board47 {
    NesMmc3Core core; // variant: 1 for the game whose fixed pages follow its block
    // 0-3; with variant 0 only 0 and 2 occur.
    uint32_t block;   // 0-3
};

Board47& board47() {
    return *nesmap_board_state<Board47>();
}

void nesmap047_sync_prg() {
    const Board47& b = board47();
    // Each block starts 8 pages further on. R7 and the R6 slot get the base added here; the fixed
    // pages already include it. Variant 0, block 2: base 16, R6 = 3 gives 19 at $8000, then 30 and
    // 31 at $C000 and $E000. With variant 1 every block but 2 has fixed pages at base + 6 and base
    // + 7.
    const uint32_t base = 8 * b.block;
    const bool short_block = b.core.variant && b.block != 2;
    uint32_t p[4];
    nesmap_mmc3_prg_pages(b.core, base + (short_block ? 6 : 14), base + (short_block ? 7 : 15), p);
    p[1] += base;
    p[b.core.command & 0x40 ? 2 : 0] += base;
    prg_x4(p);
}

void nesmap047_sync_chr() {
    if (!chr_rom_present()) return;
    const Board47& b = board47();
    uint32_t c[8];
    nesmap_mmc3_chr_pages(b.core, c);
    // Blocks 2 and 3 add 128 pages: block 2 with register value 5 maps page 133.
    for (uint32_t& page : c)
        page += 64 * (b.block & 2);
    chr_x8(c);
}

void nesmap047_reset() {
    Board47& b = board47();
    b = Board47{};
    // The checksum test picks the block decoding in nesmap047_write_sram; the counter variant
    // comes from nesmap047_scanline instead.
    b.core.variant = nes_cart_prg_crc() == 0x7EEF434Cu ? 1 : 0;
    nesmap_mmc3_reset_registers(&b.core, chr_rom_present());
    nesmap047_sync_prg();
    nesmap047_sync_chr();
}

void nesmap047_write_sram(uint32_t address, uint8_t value) {
    if (address != 0x6000) return;
    Board47& b = board47();
    // Variant 1 takes bits 1-2, variant 0 moves bit 0 to bit 1: value 0x05 gives block 2 either
    // way.
    b.block = b.core.variant ? (value >> 1) & 3u : (value & 1u) << 1;
    nesmap047_sync_prg();
    nesmap047_sync_chr();
}

void nesmap047_write_rom(uint32_t address, uint8_t value) {
    Board47& b = board47();
    if (nesmap_mmc3_write_irq_side(&b.core, address, value, true)) return;
    nesmap_mmc3_write_bank_side(&b.core, address, value, chr_rom_present(), nesmap047_sync_prg,
                                nesmap047_sync_chr);
}

void nesmap047_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board47().core, line, 1);
}

// ---- Board 49 ---------------------------------------------------------------------------------

struct Board49 {
    NesMmc3Core core; // command, R0-R7, counter; reg_a001 arms the outer register
    // Bit 0 picks MMC3 mode; in MMC3 mode bits 6-7 select the 16-page PRG block; otherwise bits
    // 4-6 select a 32 KB bank. Bits 6-7 also give the CHR high bits.
    uint8_t outer;    // O
};

Board49& board49() {
    return *nesmap_board_state<Board49>();
}

void nesmap049_sync_prg() {
    const Board49& b = board49();
    uint32_t p[4];
    // The core is copied so the 4-bit cut of R6 and R7 does not change the stored registers. The
    // fixed pages come from the ROM's last page, the second-last forced even. With 64 pages, n1 =
    // 63 gives 14 and 15; outer 0x41 ORs in (0x41 >> 2) & 0x30 = 0x10, so 30 and 31.
    if (b.outer & 1) {
        NesMmc3Core inner = b.core;
        inner.r[6] &= 15;
        inner.r[7] &= 15;
        const uint32_t n1 = prg_count() - 1;
        nesmap_mmc3_prg_pages(inner, n1 & 0x0E, n1 & 0x0F, p);
        for (uint32_t& page : p)
            page |= (b.outer >> 2) & 0x30u;
    } else {
        // Four consecutive pages from bits 4-6: outer 0x30 maps pages 12-15.
        const uint32_t bank = 4u * ((b.outer >> 4) & 7u);
        for (uint32_t slot = 0; slot < 4; slot++)
            p[slot] = bank + slot;
    }
    for (uint32_t slot = 0; slot < 4; slot++)
        set_prg_slot(slot, prg_fold(p[slot]));
}

void nesmap049_sync_chr() {
    Board49& b = board49();
    // The outer bits are written into R0-R5 in place, as bits 7-8: outer 0x80 turns R2 = 0x15 into
    // 0x115, and these high bits stay in the registers.
    for (int i = 0; i < 6; i++)
        b.core.r[i] = ((b.outer & 0xC0u) << 1) | (b.core.r[i] & 0x7Fu);
    uint32_t c[8];
    nesmap_mmc3_chr_pages(b.core, c);
    chr_x8(c);
}

void nesmap049_reset() {
    Board49& b = board49();
    b = Board49{};
    // Outer 0 selects 32 KB bank 0, which these direct mappings match.
    nesmap_mmc3_reset_registers(&b.core, true);
    nes_mapper->set_prg_x4(0, 1, 2, 3);
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

void nesmap049_write_sram(uint32_t, uint8_t value) {
    Board49& b = board49();
    // Any work-RAM address; ignored until a $A001 write with bit 7 set arms it.
    if (!(b.core.reg_a001 & 0x80)) return;
    b.outer = value;
    nesmap049_sync_prg();
    nesmap049_sync_chr();
}

void nesmap049_write_rom(uint32_t address, uint8_t value) {
    Board49& b = board49();
    NesMmc3Core& c = b.core;
    switch (address & 0xE001) {
    case 0x8000: {
        const uint8_t changed = c.command ^ value;
        c.command = value;
        if (changed & 0x40) nesmap049_sync_prg();
        if (changed & 0x80) nesmap049_sync_chr();
        break;
    }
    case 0x8001:
        // The store reports which side changed; any result other than PRG remaps CHR.
        if (nesmap_mmc3_store_data(&c, value, true) == NESMAP_MMC3_MAP_PRG)
            nesmap049_sync_prg();
        else
            nesmap049_sync_chr();
        break;
    // Kept only for the arming test and not passed to the shared decoder.
    case 0xA001: c.reg_a001 = value; break;
    default: nesmap_mmc3_write_irq_side(&c, address, value, false); break;
    }
}

void nesmap049_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board49().core, line, 0);
}

// ---- Board 52 ---------------------------------------------------------------------------------

struct Board52 {
    NesMmc3Core core;
    uint8_t locked; // set by the first work-RAM write after reset
    uint8_t outer;  // O
};

Board52& board52() {
    return *nesmap_board_state<Board52>();
}

void nesmap052_sync_prg() {
    const Board52& b = board52();
    // Outer bit 3 gives a 16-page window with its block in bits 0-2, otherwise a 32-page window
    // from bits 1-2: outer 0x0B gives base 0x30 and mask 0x0F, outer 0x06 gives base 0x60 and mask
    // 0x1F.
    const uint32_t mask = (b.outer & 8) ? 0x0F : 0x1F;
    const uint32_t base = (b.outer & 8) ? (b.outer & 7u) << 4 : (b.outer & 6u) << 4;
    uint32_t p[4];
    nesmap_mmc3_prg_pages(b.core, prg_count() - 2, prg_count() - 1, p);
    for (uint32_t& page : p)
        page = base | (page & mask);
    prg_x4(p);
}

void nesmap052_sync_chr() {
    const Board52& b = board52();
    // Bit 6 picks the 128-page window; bits 4 and 5 add 128 and 512, and bit 2 adds 256 only in
    // the small window. Outer 0x54 gives base 384, so register page 0x85 maps 384 | 5 = 389.
    const bool small = (b.outer & 0x40) != 0;
    const uint32_t mask = small ? 0x7F : 0xFF;
    uint32_t base = 128u * ((b.outer >> 4) & 1u) + 512u * ((b.outer >> 5) & 1u);
    if (small) base += 256u * ((b.outer >> 2) & 1u);
    uint32_t c[8];
    nesmap_mmc3_chr_pages(b.core, c);
    for (uint32_t& page : c)
        page = base | (page & mask);
    chr_x8(c);
}

void nesmap052_reset() {
    Board52& b = board52();
    b = Board52{};
    nesmap_mmc3_reset_registers(&b.core, chr_rom_present());
    nesmap052_sync_prg();
    nesmap052_sync_chr();
}

void nesmap052_write_sram(uint32_t, uint8_t value) {
    Board52& b = board52();
    // After the first write, every later one is ignored until reset clears the lock.
    if (b.locked) return;
    b.locked = 1;
    b.outer = value;
    nesmap052_sync_chr();
    nesmap052_sync_prg();
}

void nesmap052_write_rom(uint32_t address, uint8_t value) {
    Board52& b = board52();
    // $A001 writes are dropped, and the shared decoder keeps no byte copies.
    if ((address & 0xE001) == 0xA001) return;
    if (nesmap_mmc3_write_irq_side(&b.core, address, value, false)) return;
    nesmap_mmc3_write_bank_side(&b.core, address, value, chr_rom_present(), nesmap052_sync_prg,
                                nesmap052_sync_chr);
}

// ---- Board 100 --------------------------------------------------------------------------------

struct Board100 {
    NesMmc3Core core; // command, byte copies, counter
    // The stored pages themselves, not MMC3 registers: each $8001 write goes straight to its slot.
    uint32_t prg[4];  // pages of $8000, $A000, $C000, $E000
    uint32_t chr[8];  // pages of pattern slots 0-7
};

Board100& board100() {
    return *nesmap_board_state<Board100>();
}

void nesmap100_sync_prg() {
    prg_x4(board100().prg);
}

void nesmap100_sync_chr() {
    if (chr_rom_present()) chr_x8(board100().chr);
}

void nesmap100_reset() {
    Board100& b = board100();
    b = Board100{};
    const uint32_t n = prg_count();
    // Fixed order at reset: first two pages, then the last two, and CHR pages 0-7.
    const uint32_t prg[4] = {0, 1, n - 2, n - 1};
    for (int i = 0; i < 4; i++)
        b.prg[i] = prg[i];
    for (uint32_t i = 0; i < 8; i++)
        b.chr[i] = i;
    nesmap100_sync_prg();
    nesmap100_sync_chr();
}

void nesmap100_write_rom(uint32_t address, uint8_t value) {
    Board100& b = board100();
    NesMmc3Core& c = b.core;
    switch (address & 0xE001) {
    // The command is only stored; nothing is remapped until the next $8001 write.
    case 0x8000: c.command = value; return;
    case 0x8001: break;
    default: nesmap_mmc3_write_irq_side(&c, address, value, true); return;
    }
    c.data = value;
    // The register number and both mode bits together select the slot directly. Command 0x81 gives
    // slot 4 + 2 = 6, so value 0x13 maps pages 0x12 and 0x13 at slots 6 and 7. Combinations not
    // listed below store the data byte and map nothing.
    const uint32_t cmd = c.command & 0xC7;
    const uint32_t even = value & 0xFEu;
    bool chr = true;
    switch (cmd) {
    case 0x00:
    case 0x01:
    case 0x80:
    case 0x81: {
        // CHR cases return without storing anything when there is no CHR ROM.
        if (!chr_rom_present()) return;
        const uint32_t slot = (cmd & 0x80 ? 4 : 0) + 2 * (cmd & 1);
        b.chr[slot] = even;
        b.chr[slot + 1] = even + 1;
        break;
    }
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
        if (!chr_rom_present()) return;
        b.chr[4 + (cmd - 2)] = value;
        break;
    case 0x82:
    case 0x83:
    case 0x84:
    case 0x85:
        if (!chr_rom_present()) return;
        b.chr[cmd - 0x82] = value;
        break;
    // 0x06 and 0x07 fill $8000 and $A000; with bit 6 set, 0x46 and 0x47 fill $C000 and $E000.
    case 0x06:
    case 0x07:
        b.prg[cmd - 6] = value;
        chr = false;
        break;
    case 0x46:
    case 0x47:
        b.prg[2 + (cmd - 0x46)] = value;
        chr = false;
        break;
    default: return;
    }
    if (chr)
        nesmap100_sync_chr();
    else
        nesmap100_sync_prg();
}

void nesmap100_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board100().core, line, 0);
}

// ---- Board 187 --------------------------------------------------------------------------------

struct Board187 {
    NesMmc3Core core;
    // While set, $8001 writes no longer reach the core registers.
    uint32_t alternate; // set by $8003, cleared by $8000
};

Board187& board187() {
    return *nesmap_board_state<Board187>();
}

void nesmap187_sync_prg() {
    const Board187& b = board187();
    uint32_t p[4];
    nesmap_mmc3_prg_pages(b.core, prg_count() - 2, prg_count() - 1, p);
    nes_mapper->set_prg_x4(p[0], p[1], p[2], p[3]);
}

void nesmap187_sync_chr() {
    if (!chr_rom_present()) return;
    uint32_t c[8];
    nesmap_mmc3_chr_pages(board187().core, c);
    nes_mapper->set_chr_x8(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

void nesmap187_reset() {
    Board187& b = board187();
    // CHR is mapped before PRG here, unlike the other boards' resets.
    b = Board187{};
    nesmap_mmc3_reset_registers(&b.core, chr_rom_present());
    nesmap187_sync_chr();
    nesmap187_sync_prg();
}

void nesmap187_write_rom(uint32_t address, uint8_t value) {
    Board187& b = board187();
    NesMmc3Core& c = b.core;
    // The switch uses the full address, so only the exact addresses listed act; mirrors of them
    // fall through to default.
    switch (address) {
    case 0x8000:
        // Only CHR is remapped, so a change of command bit 6 shows in PRG only after the next PRG
        // register write.
        b.alternate = 0;
        c.command = value;
        nesmap187_sync_chr();
        break;
    case 0x8001:
        c.data = value;
        // In this state only commands 0x2A and 0x28 act, mapping page 15 at $A000 or page 23 at
        // $C000 directly; the registers stay unchanged.
        if (b.alternate) {
            if (c.command == 0x2A) nes_mapper->set_prg_a000(15);
            if (c.command == 0x28) nes_mapper->set_prg_c000(23);
        } else if (nesmap_mmc3_store_data(&c, value, chr_rom_present()) == NESMAP_MMC3_MAP_PRG) {
            nesmap187_sync_prg();
        } else {
            nesmap187_sync_chr();
        }
        break;
    case 0x8003:
        b.alternate = 1;
        // Values below 0x10 also put the second-last page at $C000.
        if (value < 0x10) nes_mapper->set_prg_c000(prg_count() - 2);
        break;
    case 0xA000:
    case 0xA001:
    case 0xC000:
    case 0xC001:
    case 0xE000:
    case 0xE001: nesmap_mmc3_write_irq_side(&c, address, value, true); break;
    // $E002 and $E003 keep the byte and set the enable directly, bypassing the shared decoder.
    case 0xE002:
        c.reg_e000 = value;
        c.irq_enable = 0;
        break;
    case 0xE003:
        c.reg_e001 = value;
        c.irq_enable = 1;
        break;
    default: break;
    }
}

void nesmap187_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&board187().core, line, 0);
}

// ---- UNIF "BMC-Super24in1" --------------------------------------------------------------------

struct BoardSuper24 {
    uint8_t reload_pending; // 1 from an IRQ or a $C001 write up to the next counted line
    uint8_t command;
    uint8_t mode;     // bits 0-2 the PRG size, bit 5 CHR frozen
    uint8_t prg_base; // in 16 KB units
    uint8_t chr_base; // in 8 KB units
    // Raw values; R0 and R1 are not made even.
    uint8_t r[8];
    uint32_t counter; // runs on below zero (as a wrapping count) until reloaded
    uint32_t reload;
    uint8_t enable;
};

BoardSuper24& super24() {
    return *nesmap_board_state<BoardSuper24>();
}

// Mode bits 0-2 index this table; reset's mode 0x24 gives 0x03, a four-page window.
constexpr uint8_t SUPER24_PRG_MASKS[8] = {0x3F, 0x1F, 0x0F, 0x01, 0x03, 0x00, 0x00, 0x00};

uint32_t super24_prg_mask() {
    return SUPER24_PRG_MASKS[super24().mode & 7];
}

uint32_t super24_page(uint32_t v) {
    // prg_base counts 16 KB, so doubling gives 8 KB pages: base 0x9F and mask 0x03 give 0x13E | (v
    // & 3), before folding.
    return prg_fold((v & super24_prg_mask()) | (uint32_t(super24().prg_base) << 1));
}

// The command is a parameter so $8000 can remap with the new value before storing it. The slot
// numbers 4-7 stand for $8000-$E000. Slot 7 gets the window's top page; the slot R6 does not use
// gets 0xFE masked, the second-last. With reset values these are 0x13F and 0x13E.
void nesmap_super24_sync_prg(uint8_t command) {
    const BoardSuper24& b = super24();
    nes_mapper->set_prg_page(super24_page(b.r[7]), 5);
    nes_mapper->set_prg_page(prg_fold(super24_prg_mask() | (uint32_t(b.prg_base) << 1)), 7);
    const uint32_t r6_slot = (command & 0x40) ? 6 : 4;
    nes_mapper->set_prg_page(super24_page(b.r[6]), r6_slot);
    nes_mapper->set_prg_page(super24_page(0xFE), r6_slot ^ 2);
}

uint32_t super24_chr_page(uint32_t v) {
    // The base is added, not ORed: chr_base 2 moves register page 5 to 21.
    return chr_fold(v + 8u * super24().chr_base);
}

void nesmap_super24_map_chr_2k(uint32_t slot, uint32_t v) {
    nes_mapper->set_ppu_page_rom(super24_chr_page(v), slot);
    // The pair is v and v + 1, so an odd v starts the pair on an odd page.
    nes_mapper->set_ppu_page_rom(super24_chr_page(v + 1), slot + 1);
}

void nesmap_super24_map_chr_1k(uint32_t slot, uint32_t v) {
    nes_mapper->set_ppu_page_rom(super24_chr_page(v), slot);
}

// One CHR register (0-5) into its slots for the given command; nothing while CHR is frozen.
void super24_map_chr_reg(uint8_t command, uint32_t reg) {
    const BoardSuper24& b = super24();
    if (b.mode & 0x20) return;
    // h is the inversion offset: with command bit 7 set, R0 goes to slots 4-5, R1 to 6-7 and R2-R5
    // to 0-3.
    const uint32_t h = (command & 0x80) ? 4 : 0;
    if (reg == 0)
        nesmap_super24_map_chr_2k(h, b.r[0]);
    else if (reg == 1)
        nesmap_super24_map_chr_2k(h ^ 2, b.r[1]);
    else
        nesmap_super24_map_chr_1k(h ^ (4 + (reg - 2)), b.r[reg]);
}

void nesmap_super24_sync_chr(uint8_t command) {
    for (uint32_t reg = 0; reg < 6; reg++)
        super24_map_chr_reg(command, reg);
}

void nesmap_super24_write_expansion(uint32_t address, uint8_t value) {
    BoardSuper24& b = super24();
    // Only the three exact addresses act: the mode remaps both sides, the PRG base PRG, the CHR
    // base CHR.
    switch (address) {
    case 0x5FF0:
        b.mode = value;
        nesmap_super24_sync_prg(b.command);
        nesmap_super24_sync_chr(b.command);
        break;
    case 0x5FF1:
        b.prg_base = value;
        nesmap_super24_sync_prg(b.command);
        break;
    case 0x5FF2:
        b.chr_base = value;
        nesmap_super24_sync_chr(b.command);
        break;
    default: break;
    }
}

void nesmap_super24_write_rom(uint32_t address, uint8_t value) {
    BoardSuper24& b = super24();
    switch (address & 0xE001) {
    case 0x8000:
        // Both remaps use the new value, and only for bits that changed; the command is stored
        // afterwards.
        if ((b.command ^ value) & 0x40) nesmap_super24_sync_prg(value);
        if ((b.command ^ value) & 0x80) nesmap_super24_sync_chr(value);
        b.command = value;
        break;
    case 0x8001: {
        const uint32_t reg = b.command & 7;
        // Only the slots of the written register are remapped.
        b.r[reg] = value;
        if (reg < 6)
            super24_map_chr_reg(b.command, reg);
        else if (reg == 6)
            nes_mapper->set_prg_page(super24_page(value), (b.command & 0x40) ? 6 : 4);
        else
            nes_mapper->set_prg_page(super24_page(value), 5);
        break;
    }
    case 0xA000: nesmap_mmc3_mirroring(value, false); break;
    case 0xA001: break;
    case 0xC000:
        // While a reload is pending, the counter takes each new reload value at once; $C001 makes
        // it pending and loads immediately.
        b.reload = value;
        if (b.reload_pending == 1) b.counter = b.reload;
        break;
    case 0xC001:
        b.reload_pending = 1;
        b.counter = b.reload;
        break;
    case 0xE000:
    case 0xE001:
        // $E000 disables and $E001 enables; either also reloads while pending.
        b.enable = address & 1;
        if (b.reload_pending == 1) b.counter = b.reload;
        break;
    default: break;
    }
}

// Lines 0-240 with rendering on: the counter steps down and raises a latched IRQ when it was
// 0; it is not reloaded by the IRQ.
void nesmap_super24_scanline(uint32_t line) {
    BoardSuper24& b = super24();
    if (!b.enable || line > 240 || !nesmap_rendering_on()) return;
    // A counted line ends the pending reload; only the IRQ sets it again, so a counter at 0 wraps
    // to 0xFFFFFFFF and keeps running down.
    b.reload_pending = 0;
    const uint32_t before = b.counter;
    b.counter = before - 1;
    if (before != 0) return;
    b.reload_pending = 1;
    nes_cpu_irq_latched();
}

void nesmap_super24_reset() {
    BoardSuper24& b = super24();
    b = BoardSuper24{};
    b.r[7] = 1;
    // Mode 0x24 has bit 5 set, so CHR is frozen and the CHR sync below maps nothing.
    b.mode = 0x24;
    b.prg_base = 0x9F;
    nesmap_super24_sync_prg(b.command);
    nesmap_super24_sync_chr(b.command);
}

} // namespace

// ---- Installs and state-file bytes ------------------------------------------------------------

void nesmap_install_044() {
    // Each install sets reset, write_rom and scanline; boards with outer registers also set
    // write_sram, or write_expansion for the UNIF board.
    nes_mapper->reset = nesmap044_reset;
    nes_mapper->write_rom = nesmap044_write_rom;
    nes_mapper->scanline = nesmap044_scanline;
}

void nesmap_install_045() {
    nes_mapper->reset = nesmap045_reset;
    nes_mapper->write_sram = nesmap045_write_sram;
    nes_mapper->write_rom = nesmap045_write_rom;
    nes_mapper->scanline = nesmap045_scanline;
}

void nesmap_install_047() {
    nes_mapper->reset = nesmap047_reset;
    nes_mapper->write_sram = nesmap047_write_sram;
    nes_mapper->write_rom = nesmap047_write_rom;
    nes_mapper->scanline = nesmap047_scanline;
}

void nesmap_install_049() {
    nes_mapper->reset = nesmap049_reset;
    nes_mapper->write_sram = nesmap049_write_sram;
    nes_mapper->write_rom = nesmap049_write_rom;
    nes_mapper->scanline = nesmap049_scanline;
}

void nesmap_install_052() {
    nes_mapper->reset = nesmap052_reset;
    nes_mapper->write_sram = nesmap052_write_sram;
    nes_mapper->write_rom = nesmap052_write_rom;
    // Works because Board52 keeps its core at the start of the board-state area.
    nes_mapper->scanline = nesmap248_scanline;
}

void nesmap_install_100() {
    nes_mapper->reset = nesmap100_reset;
    nes_mapper->write_rom = nesmap100_write_rom;
    nes_mapper->scanline = nesmap100_scanline;
}

void nesmap_install_187() {
    nes_mapper->reset = nesmap187_reset;
    nes_mapper->write_rom = nesmap187_write_rom;
    nes_mapper->scanline = nesmap187_scanline;
}

void nesmap_install_unif_super24() {
    nes_mapper->reset = nesmap_super24_reset;
    nes_mapper->write_rom = nesmap_super24_write_rom;
    nes_mapper->write_expansion = nesmap_super24_write_expansion;
    nes_mapper->scanline = nesmap_super24_scanline;
}

// Six bytes: counter, reload, enable, command, outer, the $A001 byte.
void nesmap049_save_state(uint8_t* bytes) {
    const Board49& b = board49();
    bytes[0] = b.core.irq_counter;
    bytes[1] = b.core.irq_reload;
    bytes[2] = b.core.irq_enable;
    bytes[3] = b.core.command;
    bytes[4] = b.outer;
    bytes[5] = b.core.reg_a001;
}

void nesmap049_load_state(const uint8_t* bytes) {
    Board49& b = board49();
    b.core.irq_counter = bytes[0];
    b.core.irq_reload = bytes[1];
    // Any nonzero enable byte loads as 1. Nothing is mapped here; nesmap049_restore_state rebuilds
    // the registers from the restored maps.
    b.core.irq_enable = bytes[2] ? 1 : 0;
    b.core.command = bytes[3];
    b.outer = bytes[4];
    b.core.reg_a001 = bytes[5];
}

// R6, R7 (only with an outer value set) and R0-R5 from the restored page maps; nothing is mapped.
void nesmap049_restore_state() {
    Board49& b = board49();
    NesMmc3Core& c = b.core;
    // With outer 0 the PRG is a plain 32 KB bank, so R6 and R7 are left as they are. R6 is read
    // from slot 6 or 4 according to bit 6 and R7 from slot 5, the slot numbers the mapping used.
    if (b.outer != 0) {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        const uint8_t* prg = nes_cart_prg_data();
        const size_t prg_bytes = nes_cart_prg_bytes();
        nesmap_mmc3_take_page(&c.r[6], nesmap_page_in(ctx.page[(c.command & 0x40) ? 6 : 4], prg,
                                                      prg_bytes, PRG_PAGE));
        nesmap_mmc3_take_page(&c.r[7], nesmap_page_in(ctx.page[5], prg, prg_bytes, PRG_PAGE));
    }
    const uint8_t* chr = nes_cart_chr_data();
    // With no CHR ROM the size passed is 0.
    const size_t chr_bytes = chr_rom_present() ? nes_cart_chr_bytes() : 0;
    // Bit 7 puts the 2 KB pairs at slots 4-7 and the 1 KB pages at 0-3; R0 and R1 are read from
    // the first slot of each pair.
    const int two_k = (c.command & 0x80) ? 4 : 0;
    const int one_k = (c.command & 0x80) ? 0 : 4;
    nesmap_mmc3_take_page(&c.r[0], nesmap_page_in(nes_ppu.page[two_k], chr, chr_bytes, CHR_PAGE));
    nesmap_mmc3_take_page(&c.r[1],
                          nesmap_page_in(nes_ppu.page[two_k + 2], chr, chr_bytes, CHR_PAGE));
    for (int i = 0; i < 4; i++)
        nesmap_mmc3_take_page(&c.r[2 + i],
                              nesmap_page_in(nes_ppu.page[one_k + i], chr, chr_bytes, CHR_PAGE));
}
