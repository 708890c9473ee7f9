// Register boards with interrupt counters: cycle counters advanced by a fixed amount per line
// (boards 6, 17, 43, 65, 83, 183), counters of rendered lines (33, 48, 64, 90, 91, 160, 42) and
// fixed-line triggers (50, 117), with the register-only boards 32, 80, 82 and 222 beside them.
#include "nes/boards/irq_boards.h"

#include <cstdint>

#include "frontend/util.h"
#include "nes/boards/bank_helpers.h"
#include "nes/boards/mmc3.h"
#include "nes/boards/sound_boards.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/ppu.h"

namespace {

constexpr uint32_t VISIBLE_LINES = 240;
// Boards 17, 65, 83 and 183 step their counters by this each scanline call; board 43 and board
// 65's slow variant use their own steps.
constexpr uint32_t CYCLES_PER_LINE = 113; // whole CPU cycles the cycle counters take per line

// Counter bits 0-7 or 8-15 of a 16-bit counter kept in 32 bits.
void set_low(uint32_t* counter, uint8_t value) {
    *counter = (*counter & 0xFF00) | value;
}
// Both setters mask to 16 bits, so bits 16-31 left by additions are dropped: a counter of 0x1FF00
// given a high byte of 0x12 becomes 0x1200.
void set_high(uint32_t* counter, uint8_t value) {
    *counter = (*counter & 0x00FF) | (static_cast<uint32_t>(value) << 8);
}

// Rendered lines: 0-239 with the background or sprites on.
bool counted_line(uint32_t line) {
    // Both tests apply on every call, so turning background and sprites off pauses the counters of
    // boards 33, 48, 64 and 90.
    return line < VISIBLE_LINES && nesmap_rendering_on();
}

// ---- Boards 6 and 17: $42FE-$4503 ports, 16-bit cycle counters ----

// Boards 6, 17 and 43 keep the counter and enable first, in the layout of their board bytes.
struct CycleCounter {
    // Only bits 0-15 reach the board bytes.
    uint32_t counter;
    // Nonzero lets the scanline hook run the counter.
    uint8_t enable;
};

struct Board006 {
    CycleCounter irq;
};

struct Board017 {
    CycleCounter irq;
    // Copied into the counter when $4503 is written.
    uint32_t reload;
};

// Three bytes: counter low, counter high, enable.
void save_cycle_counter(const CycleCounter& c, uint8_t* bytes) {
    nesmap_put16(bytes, c.counter);
    bytes[2] = c.enable;
}

void load_cycle_counter(CycleCounter* c, const uint8_t* bytes) {
    c->counter = nesmap_get16(bytes); // bits 16-31 clear
    c->enable = bytes[2];
}

// The name-table ports shared by boards 6 and 17.
bool name_table_port(uint32_t address, uint8_t value) {
    // $42FE bit 4 picks the name-table page for one-screen mirroring; $42FF bit 4 picks horizontal
    // over vertical. A true result tells the caller the write is handled.
    if (address == 0x42FE) {
        nesmap_one_screen((value & 0x10) ? 1 : 0);
        return true;
    }
    if (address == 0x42FF) {
        nes_mapper->set_mirroring((value & 0x10) ? NESMAP_MIRROR_HORIZONTAL
                                                 : NESMAP_MIRROR_VERTICAL);
        return true;
    }
    return false;
}

void nesmap006_reset() {
    Board006* s = nesmap_board_state<Board006>();
    s->irq = {};
    // Pages 14 and 15 are fixed at $C000 whatever the PRG size.
    nes_mapper->set_prg_x4(0, 1, 14, 15);
    // Four 8 KB CHR RAM banks, chosen by bits 0-1 of a write_rom value.
    nes_ppu.chr_ram_size = 32768;
    // With CHR ROM the first eight pages are shown; without it, pattern slots 0-7 get CHR RAM
    // pages 0-7.
    if (nes_mapper->chr_1k_count) {
        nesmap_map_chr_run(0);
    } else {
        for (uint32_t i = 0; i < 8; i++)
            nes_mapper->set_ppu_page_ram(i, i);
    }
}

void nesmap017_reset() {
    Board017* s = nesmap_board_state<Board017>();
    s->irq = {};
    s->reload = 0;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

// ---- Board 32 ----

struct Board032 {
    uint8_t mode;
    uint8_t nt_variant;
};

void nesmap032_reset() {
    Board032* s = nesmap_board_state<Board032>();
    s->mode = 0;
    s->nt_variant = 0;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
    const uint32_t crc = nes_cart_prg_crc();
    // The one-screen variant starts on page 0 and sets nt_variant, which lets bit 6 of $B006/$B007
    // change the name tables.
    if (crc == NESMAP032_ONE_SCREEN_CRC) {
        nesmap_one_screen(0);
        s->nt_variant = 1;
    } else if (crc == NESMAP032_HIGH_PRG_CRC) {
        // This replaces the stock layout with pages 30 and 31 at both $8000 and $C000.
        nes_mapper->set_prg_x4(30, 31, 30, 31);
    }
}

// ---- Board 33 ----

struct Board033 {
    uint8_t counter;
    uint8_t enable;
    uint8_t variant;
    uint8_t edge_irq;
};

// PRG CRCs that select the variant register layout; any match counts.
constexpr uint32_t BOARD033_VARIANT_CRCS[] = {0x5E9BC161u, 0xECDBAFA4u, 0x59CD0C31u, 0x837C1342u,
                                              0x42D893E4u, 0x07EE6D8Fu, 0x5193FB54u};

void nesmap033_reset() {
    Board033* s = nesmap_board_state<Board033>();
    const uint32_t crc = nes_cart_prg_crc();
    s->variant = 0;
    for (uint32_t key : BOARD033_VARIANT_CRCS)
        if (crc == key) s->variant = 1;
    // edge_irq picks nes_cpu_irq over nes_cpu_irq_latched when the counter fires.
    s->edge_irq = crc == NESMAP033_EDGE_IRQ_CRC;
    s->counter = 0;
    s->enable = 0;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

// ---- Board 42 ----

struct Board042 {
    uint8_t counter;
    uint8_t enable;
};
// The counter climbs from 0 to this value and then stops there.
constexpr uint8_t BOARD042_FIRE_AT = 215;

void nesmap042_reset() {
    Board042* s = nesmap_board_state<Board042>();
    s->counter = 0;
    s->enable = 0;
    nes_mapper->set_prg_6000(0);
    const uint32_t last = nesmap_last_page();
    // The last four pages (32 KB) are fixed at $8000-$FFFF, and the $6000 page starts at 0 until
    // an $E000 write.
    nes_mapper->set_prg_x4(last - 3, last - 2, last - 1, last);
    nesmap_map_chr_run(0);
}

// ---- Board 43 ----

struct Board043 {
    CycleCounter irq;
};
// Added per scanline call; a period of 4096 gives an interrupt about every 36 lines.
constexpr uint32_t BOARD043_STEP = 114;
constexpr uint32_t BOARD043_PERIOD = 4096;
constexpr uint32_t BOARD043_WINDOW_BASE = 0x11000; // the upper 4 KB of page 8
// Indexed by bits 0-2 of a $4022 write; each entry is the 8 KB page put at $C000.
constexpr uint8_t BOARD043_C000_PAGES[8] = {4, 3, 4, 4, 4, 7, 5, 6};

void nesmap043_reset() {
    Board043* s = nesmap_board_state<Board043>();
    s->irq.counter = 0;
    // Unlike the other counters, this one starts enabled.
    s->irq.enable = 1;
    nes_mapper->set_prg_x5(2, 1, 0, 4, 9);
    nesmap_map_chr_run(0);
}

// ---- Board 48 ----

struct Board048 {
    uint8_t counter;
    uint8_t enable;
    // Set by the first $E000 write; after it, $8000 writes no longer change mirroring.
    uint8_t mirroring_locked;
};

// Board 182's reset (PRG 0, 1, L-1, L; CHR 0-7), then this board's own three bytes.
void nesmap048_reset() {
    nesmap182_reset();
    Board048* s = nesmap_board_state<Board048>();
    s->counter = 0;
    s->enable = 0;
    s->mirroring_locked = 0;
}

// ---- Board 50 ----

struct Board050 {
    uint8_t enable;
};
// The single line on which board 50 fires, each time it passes while enabled.
constexpr uint32_t BOARD050_IRQ_LINE = 21;

void nesmap050_reset() {
    nesmap_board_state<Board050>()->enable = 0;
    nes_mapper->set_prg_x5(15, 8, 9, 0, 11);
    nesmap_map_chr_run(0);
}

// ---- Board 64 ----

struct Board064 {
    uint8_t counter;
    uint8_t enable;
    uint8_t reload;
    uint8_t command;
    uint8_t prg_mode;
    uint8_t chr_mode;
};

void nesmap064_reset() {
    Board064* s = nesmap_board_state<Board064>();
    *s = {};
    const uint32_t last = nesmap_last_page();
    // The last page fills all four slots until $8001 commands pick others.
    nes_mapper->set_prg_x4(last, last, last, last);
    nesmap_map_chr_run(0);
}

// ---- Board 65 ----

struct Board065 {
    uint32_t counter;
    uint32_t reload;
    uint8_t enable;
    uint8_t variant;
    uint8_t slow;
};
constexpr uint32_t BOARD065_SLOW_STEP = 111;

void nesmap065_reset() {
    Board065* s = nesmap_board_state<Board065>();
    const uint32_t crc = nes_cart_prg_crc();
    // The variant uses the second register layout, and its counter counts lines down instead of
    // cycles.
    s->variant = crc == NESMAP065_VARIANT_CRC;
    // The slow game steps its cycle counter by 111 instead of 113.
    s->slow = crc == NESMAP065_SLOW_CRC;
    s->enable = 0;
    s->counter = 0;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

// ---- Boards 80 and 82: registers at $7EF0-$7EFF ----

struct Board080 {
    uint8_t nt_variant;
};

void nesmap080_reset() {
    // Only the game with this CRC lets bit 7 of $7EF0/$7EF1 choose name-table pages.
    nesmap_board_state<Board080>()->nt_variant = nes_cart_prg_crc() == NESMAP080_NT_CRC;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

struct Board082 {
    uint8_t swap; // 0 or 2: the 2 KB and 1 KB halves of the pattern table trade places
};

void nesmap082_reset() {
    nesmap_board_state<Board082>()->swap = 0;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

// ---- Board 83 ----

struct Board083 {
    uint32_t counter;
    uint8_t enable;
    // The last outer register value; bits 4-5 pick a block of 16 16 KB PRG banks and of 256 1 KB
    // CHR pages.
    uint8_t r;
    // 0x30 for the large PRG layout, else 0; it is saved and loaded with the board bytes.
    uint8_t spare;
};
constexpr uint32_t BOARD083_BIG_PRG_PAGES = 32;

void nesmap083_reset() {
    Board083* s = nesmap_board_state<Board083>();
    s->counter = 0;
    s->enable = 0;
    s->r = 0;
    s->spare = 0;
    // With 32 or more pages, $C000 gets fixed pages 30 and 31 instead of the last two.
    if (nes_mapper->prg_8k_count >= BOARD083_BIG_PRG_PAGES) {
        nes_mapper->set_prg_x4(0, 1, 30, 31);
        s->spare = 0x30;
    } else {
        nesmap_map_prg_first_last();
    }
    nesmap_map_chr_run(0);
}

// ---- Board 90 ----

struct Board090 {
    uint8_t prg[4];
    uint8_t chr_low[8];
    uint8_t chr_high[8];
    uint8_t nt_low[4];
    uint8_t nt_high[4];
    uint8_t prg_mode;    // control bits 0-1
    uint8_t sram_enable; // control bit 7: the $6000 page follows PRG register 3
    uint8_t prg_direct;  // control bit 2
    uint8_t chr_mode;    // control bits 3-4
    uint8_t rom_nt;      // control bit 5: name tables from CHR ROM
    uint8_t mirroring;   // $D001 bits 0-1
    uint8_t irq_enable;
    uint8_t irq_counter;
    uint8_t irq_latch;
    uint8_t jumper; // alternates from one reset to the next
};

void nesmap090_apply_prg() {
    const Board090* s = nesmap_board_state<Board090>();
    const NesMapper& m = *nes_mapper;
    const uint32_t last = nesmap_last_page();
    // Mode 0 ignores the registers and shows the last 32 KB. Mode 1 takes a 16 KB bank from
    // register 1 plus the last two pages. Mode 2 takes 8 KB pages straight from the registers.
    // Mode 3 uses them in reverse order.
    switch (s->prg_mode) {
    case 0: m.set_prg_x4(last - 3, last - 2, last - 1, last); break;
    case 1: m.set_prg_x4(2u * s->prg[1], 2u * s->prg[1] + 1, last - 1, last); break;
    case 2:
        if (s->prg_direct) {
            m.set_prg_x4(s->prg[0], s->prg[1], s->prg[2], s->prg[3]);
        } else {
            // The $6000 page follows register 3 only in mode 2, without prg_direct, and with
            // sram_enable set.
            if (s->sram_enable) m.set_prg_6000(s->prg[3]);
            m.set_prg_x4(s->prg[0], s->prg[1], s->prg[2], last);
        }
        break;
    default: m.set_prg_x4(s->prg[3], s->prg[2], s->prg[1], s->prg[0]); break;
    }
}

void nesmap090_apply_chr() {
    const Board090* s = nesmap_board_state<Board090>();
    uint32_t c[8];
    for (uint32_t i = 0; i < 8; i++)
        c[i] = s->chr_low[i] + 256u * s->chr_high[i];
    switch (s->chr_mode) {
    // Modes 0-3 use the registers as 8 KB, 4 KB, 2 KB and 1 KB banks, scaled to 1 KB pages.
    case 0: nesmap_map_chr_run(8 * c[0]); break;
    case 1:
        for (uint32_t i = 0; i < 4; i++) {
            nesmap_map_chr_slot(i, 4 * c[0] + i);
            nesmap_map_chr_slot(4 + i, 4 * c[4] + i);
        }
        break;
    case 2:
        for (uint32_t i = 0; i < 4; i++)
            nesmap_map_chr_2k(2 * i, c[2 * i]);
        break;
    default:
        for (uint32_t i = 0; i < 8; i++)
            nesmap_map_chr_slot(i, c[i]);
        break;
    }
}

void nesmap090_apply_nt() {
    Board090* s = nesmap_board_state<Board090>();
    if (s->rom_nt) {
        uint32_t n[4];
        for (uint32_t i = 0; i < 4; i++) {
            n[i] = s->nt_low[i] + 256u * s->nt_high[i];
            // Any register equal to its own index turns ROM name tables off. For example, low 2
            // with high 0 at index 2 does this, and rom_nt stays 0 until $D000 sets bit 5 again.
            if (n[i] == i) s->rom_nt = 0;
        }
        if (!s->rom_nt) return;
        for (uint32_t i = 0; i < 4; i++)
            nes_mapper->set_ppu_page_rom(n[i], 8 + i);
        return;
    }
    switch (s->mirroring) {
    case 0: nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL); break;
    case 1: nes_mapper->set_mirroring(NESMAP_MIRROR_HORIZONTAL); break;
    // Mirroring values 2 and 3 both give one screen on page 0.
    default: nesmap_one_screen(0); break;
    }
}

void nesmap090_reset() {
    Board090* s = nesmap_board_state<Board090>();
    // The old jumper is read before the record is cleared, so it alternates 0, 1, 0 across resets.
    const uint8_t jumper = s->jumper ^ 1;
    const uint32_t count = nes_mapper->prg_8k_count;
    *s = {};
    s->jumper = jumper;
    for (uint32_t i = 0; i < 4; i++)
        s->prg[i] = static_cast<uint8_t>(count + i - 4);
    for (uint32_t i = 0; i < 8; i++)
        s->chr_low[i] = static_cast<uint8_t>(i);
    const uint32_t last = nesmap_last_page();
    nes_mapper->set_prg_x4(last - 3, last - 2, last - 1, last);
    nesmap_map_chr_run(0);
}

// ---- Board 91 ----

struct Board091 {
    uint8_t counter;
    uint8_t enable;
};
constexpr uint32_t BOARD091_LAST_COUNTED_LINE = 240;

void nesmap091_reset() {
    Board091* s = nesmap_board_state<Board091>();
    s->counter = 0;
    s->enable = 0;
    const uint32_t last = nesmap_last_page();
    // The last 16 KB appears at both $8000 and $C000.
    nes_mapper->set_prg_x4(last - 1, last, last - 1, last);
    // Every pattern slot shows page 0, and only when CHR ROM exists.
    if (nes_mapper->chr_1k_count) nes_mapper->set_chr_x8(0, 0, 0, 0, 0, 0, 0, 0);
}

// ---- Board 117 ----

struct Board117 {
    uint8_t target;
    uint8_t armed;
    uint8_t enable;
};

void nesmap117_reset() {
    Board117* s = nesmap_board_state<Board117>();
    s->target = 0;
    s->armed = 0;
    // Enabled but not armed, so nothing fires until a $C001-$C003 write.
    s->enable = 1;
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

// ---- Board 160 ----

struct Board160 {
    uint8_t counter;
    uint8_t latch;
    uint8_t enable;
    uint8_t pattern_mode; // 0-6
};
constexpr uint8_t BOARD160_MODES = 7;
// $9000 values that select pattern modes 1-6.
constexpr uint8_t BOARD160_MODE_KEYS[BOARD160_MODES] = {0, 0x2B, 0xA8, 0x1F, 0x7C, 0x18, 0x60};
constexpr uint32_t BOARD160_NT_PROBE = 0x150;

// Board 68's reset (PRG 0, 1, L-1, L), then this board's own four bytes.
void nesmap160_reset() {
    nesmap068_reset();
    Board160* s = nesmap_board_state<Board160>();
    *s = {};
}

// Both pattern tables show the same four pages; 0x58 gives 0x58-0x5B twice.
void chr_twice(uint32_t first) {
    nes_mapper->set_chr_x8(first, first + 1, first + 2, first + 3, first, first + 1, first + 2,
                           first + 3);
}

// Only pattern slots 0-3 change.
void chr_low_four(uint32_t first) {
    for (uint32_t i = 0; i < 4; i++)
        nesmap_map_chr_slot(i, first + i);
}

// ---- Board 183 ----

struct Board183 {
    uint32_t counter;
    uint8_t enable; // bit 1 runs the counter
    uint8_t chr[8];
};

void nesmap183_reset_banks() {
    Board183* s = nesmap_board_state<Board183>();
    // The registers restart as pages 0-7, matching the CHR run mapped below.
    for (uint32_t i = 0; i < 8; i++)
        s->chr[i] = static_cast<uint8_t>(i);
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
}

void nesmap183_reset() {
    Board183* s = nesmap_board_state<Board183>();
    s->counter = 0;
    s->enable = 0;
    nesmap183_reset_banks();
}

// ---- Board 222 ----

void nesmap222_reset() {
    nesmap_map_prg_first_last();
    nesmap_map_chr_run(0);
    nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL);
}

// One board's hooks beyond the reset.
template <typename Hook> void set_if(Hook* slot, Hook hook) {
    // A null hook leaves the slot's current hook in place.
    if (hook) *slot = hook;
}

} // namespace

// ---- Board 6 ----

void nesmap006_write_expansion(uint32_t address, uint8_t value) {
    Board006* s = nesmap_board_state<Board006>();
    if (name_table_port(address, value)) return;
    switch (address) {
    // Disabling keeps the counter value.
    case 0x4501: s->irq.enable = 0; break;
    case 0x4502: set_low(&s->irq.counter, value); break;
    case 0x4503:
        // Only the high-byte write enables the counter; a low-byte write alone does not.
        set_high(&s->irq.counter, value);
        s->irq.enable = 1;
        break;
    default: break;
    }
}

void nesmap006_write_rom(uint32_t, uint8_t value) {
    // Bits 2-5 pick the 16 KB bank at $8000, and bits 0-1 pick the 8 KB CHR RAM bank. For example,
    // 0x0D gives PRG bank 3 and CHR RAM pages 8-15.
    nesmap_map_prg_16k_8000((value >> 2) & 0x0F);
    const uint32_t c = value & 3;
    for (uint32_t i = 0; i < 8; i++)
        nes_mapper->set_ppu_page_ram(i, 8 * c + i);
}

void nesmap006_scanline(uint32_t) {
    Board006* s = nesmap_board_state<Board006>();
    if (!s->irq.enable) return;
    // The counter climbs by a fixed amount per line. On reaching 0xFFFF it restarts at 0 and stays
    // enabled, so the interrupt repeats.
    s->irq.counter += 133;
    if (s->irq.counter >= 0xFFFF) {
        s->irq.counter = 0;
        nes_cpu_irq();
    }
}

// ---- Board 17 ----

void nesmap017_write_expansion(uint32_t address, uint8_t value) {
    Board017* s = nesmap_board_state<Board017>();
    if (name_table_port(address, value)) return;
    if (address >= 0x4504 && address <= 0x4507) {
        // $4504-$4507 set the 8 KB pages of CPU slots 4-7 ($8000-$FFFF).
        nes_mapper->set_prg_page(value, 4 + (address - 0x4504));
        return;
    }
    if (address >= 0x4510 && address <= 0x4517) {
        // $4510-$4517 set the 1 KB pattern slots 0-7.
        nesmap_map_chr_slot(address - 0x4510, value);
        return;
    }
    switch (address) {
    case 0x4501: s->irq.enable = 0; break;
    case 0x4502: set_low(&s->reload, value); break;
    case 0x4503:
        set_high(&s->reload, value);
        // The counter climbs from the reload value toward 0xFF8E.
        s->irq.counter = s->reload;
        s->irq.enable = 1;
        break;
    default: break;
    }
}

void nesmap017_scanline(uint32_t) {
    Board017* s = nesmap_board_state<Board017>();
    if (!s->irq.enable) return;
    // With a reload of 0xFF00, the counter goes 0xFF00, 0xFF71, 0xFFE2, so the third call fires;
    // firing then disables the counter until the next $4503 write.
    if (s->irq.counter >= 0xFF8E) {
        s->irq.counter = 0;
        s->irq.enable = 0;
        nes_cpu_irq();
    } else {
        s->irq.counter += CYCLES_PER_LINE;
    }
}

// ---- Board 32 ----

void nesmap032_write_rom(uint32_t address, uint8_t value) {
    Board032* s = nesmap_board_state<Board032>();
    switch (address & 0xF000) {
    case 0x8000:
        // Mode bit 1 sends the $8000 register's page to $C000 instead.
        if (s->mode & 2)
            nes_mapper->set_prg_c000(value);
        else
            nes_mapper->set_prg_8000(value);
        return;
    case 0x9000:
        s->mode = value;
        nes_mapper->set_mirroring((value & 1) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
        return;
    case 0xA000: nes_mapper->set_prg_a000(value); return;
    default: break;
    }
    // The 0xF007 mask repeats $B000-$B007 through $B008-$BFFF.
    const uint32_t a = address & 0xF007;
    if (a >= 0xB000 && a <= 0xB007) {
        // In the one-screen variant, bit 6 of $B006 or $B007 also changes the name tables; the CHR
        // slot below still gets the whole value.
        if (s->nt_variant && (value & 0x40)) {
            if (a == 0xB006) nes_mapper->set_nt_pages(0, 0, 0, 1);
            if (a == 0xB007) nesmap_one_screen(0);
        }
        nesmap_map_chr_slot(a & 7, value);
    }
}

// ---- Board 33 ----

void nesmap033_write_rom(uint32_t address, uint8_t value) {
    Board033* s = nesmap_board_state<Board033>();
    switch (address) {
    case 0x8000:
        // The variant takes mirroring from bit 6 and only five PRG bits.
        if (s->variant) {
            nes_mapper->set_mirroring((value & 0x40) ? NESMAP_MIRROR_HORIZONTAL
                                                     : NESMAP_MIRROR_VERTICAL);
            nes_mapper->set_prg_8000(value & 0x1F);
        } else {
            nes_mapper->set_prg_8000(value);
        }
        break;
    case 0x8001: nes_mapper->set_prg_a000(s->variant ? (value & 0x1F) : value); break;
    case 0x8002: nesmap_map_chr_2k(0, value); break;
    case 0x8003: nesmap_map_chr_2k(2, value); break;
    case 0xA000:
    case 0xA001:
    case 0xA002:
    case 0xA003: nesmap_map_chr_slot(4 + (address - 0xA000), value); break;
    case 0xC000: s->counter = value; break;
    case 0xC001:
    case 0xC002:
    case 0xE001:
    // Any nonzero value here enables the counter.
    case 0xE002: s->enable = value; break;
    case 0xE000:
        nes_mapper->set_mirroring((value & 0x40) ? NESMAP_MIRROR_HORIZONTAL
                                                 : NESMAP_MIRROR_VERTICAL);
        break;
    default: break;
    }
}

void nesmap033_scanline(uint32_t line) {
    Board033* s = nesmap_board_state<Board033>();
    if (!s->enable || !counted_line(line)) return;
    // A counter that is 0 on entry fires and disables; otherwise it counts up with wraparound.
    // Written as 0xFE, it goes to 0xFF, then 0x00, and fires on the third counted line.
    if (s->counter == 0) {
        s->enable = 0;
        if (s->edge_irq)
            nes_cpu_irq();
        else
            nes_cpu_irq_latched();
    } else {
        s->counter = static_cast<uint8_t>(s->counter + 1);
    }
}

// ---- Board 42 ----

void nesmap042_write_rom(uint32_t address, uint8_t value) {
    Board042* s = nesmap_board_state<Board042>();
    // The 0xE003 mask repeats each register through its 8 KB range.
    switch (address & 0xE003) {
    case 0x8000: nesmap_map_chr_8k(value & 0x1F); break;
    case 0xE000: nes_mapper->set_prg_6000(value & 0x0F); break;
    case 0xE001:
        nes_mapper->set_mirroring((value & 0x08) ? NESMAP_MIRROR_HORIZONTAL
                                                 : NESMAP_MIRROR_VERTICAL);
        break;
    case 0xE002:
        // Bit 1 enables without touching the counter, and clearing it resets the counter to 0.
        if (value & 2) {
            s->enable = 1;
        } else {
            s->enable = 0;
            s->counter = 0;
        }
        break;
    default: break;
    }
}

void nesmap042_scanline(uint32_t) {
    Board042* s = nesmap_board_state<Board042>();
    if (!s->enable) return;
    // A counter already at 215 when re-enabled fires on the very next call, because only the
    // equality test runs.
    if (s->counter < BOARD042_FIRE_AT) s->counter++;
    if (s->counter == BOARD042_FIRE_AT) {
        s->enable = 0;
        nes_cpu_irq();
    }
}

// ---- Board 43 ----

uint8_t nesmap043_read_expansion(uint32_t address) {
    if (address >= 0x5000 && address <= 0x5FFF) {
        // Straight from the PRG data, within what the cartridge stores.
        const uint32_t offset = (address - 0x5000) + BOARD043_WINDOW_BASE;
        const uint64_t stored = static_cast<uint64_t>(nes_mapper->prg_8k_count) * 8192;
        if (nes_mapper->prg_rom && offset < stored) return nes_mapper->prg_rom[offset];
    }
    // Outside the window, or past the stored data, the high address byte is returned.
    return static_cast<uint8_t>(address >> 8);
}

void nesmap043_write_expansion(uint32_t address, uint8_t value) {
    // The 0xF0FF mask matches $4022, $4122 and so on up to $4F22.
    if ((address & 0xF0FF) == 0x4022) nes_mapper->set_prg_c000(BOARD043_C000_PAGES[value & 7]);
}

void nesmap043_write_rom(uint32_t address, uint8_t value) {
    Board043* s = nesmap_board_state<Board043>();
    if (address != 0x8122) return;
    // Any of bits 0-1 enables; a value with both clear stops the counter and zeroes it.
    if (value & 3) {
        s->irq.enable = 1;
    } else {
        s->irq.counter = 0;
        s->irq.enable = 0;
    }
}

void nesmap043_scanline(uint32_t) {
    Board043* s = nesmap_board_state<Board043>();
    if (!s->irq.enable) return;
    // Subtracting the period keeps the remainder: 4050 + 114 = 4164 becomes 68 and fires.
    s->irq.counter += BOARD043_STEP;
    if (s->irq.counter >= BOARD043_PERIOD) {
        s->irq.counter -= BOARD043_PERIOD;
        nes_cpu_irq();
    }
}

// ---- Board 48 ----

void nesmap048_write_rom(uint32_t address, uint8_t value) {
    Board048* s = nesmap_board_state<Board048>();
    // Bit 6 is decoded once for both $8000 and $E000.
    const uint32_t mirroring = (value & 0x40) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL;
    switch (address) {
    case 0x8000:
        if (!s->mirroring_locked) nes_mapper->set_mirroring(mirroring);
        nes_mapper->set_prg_8000(value);
        break;
    case 0x8001: nes_mapper->set_prg_a000(value); break;
    case 0x8002: nesmap_map_chr_2k(0, value); break;
    case 0x8003: nesmap_map_chr_2k(2, value); break;
    case 0xA000:
    case 0xA001:
    case 0xA002:
    case 0xA003: nesmap_map_chr_slot(4 + (address - 0xA000), value); break;
    case 0xC000: s->counter = value; break;
    case 0xC001: s->enable = value & 1; break;
    case 0xE000:
        nes_mapper->set_mirroring(mirroring);
        s->mirroring_locked = 1;
        break;
    default: break;
    }
}

void nesmap048_scanline(uint32_t line) {
    Board048* s = nesmap_board_state<Board048>();
    if (!s->enable || !counted_line(line)) return;
    // 0xFF fires and disables; otherwise it counts up. Written as 0xFE, the counter fires on the
    // second counted line.
    if (s->counter == 0xFF) {
        s->enable = 0;
        nes_cpu_irq();
    } else {
        s->counter++;
    }
}

// ---- Board 50 ----

void nesmap050_write_expansion(uint32_t address, uint8_t value) {
    // The mask keeps addresses in $4000-$5FFF with bit 5 set and bit 6 clear, such as $4020 and
    // $4120.
    if ((address & 0xE060) != 0x4020) return;
    // Address bit 8 picks the interrupt enable over the $C000 page.
    if (address & 0x100) {
        nesmap_board_state<Board050>()->enable = value & 1;
    } else {
        // Bits are reordered: value bit 3 becomes page bit 3, bit 0 becomes bit 2, and bits 1-2
        // become bits 0-1. For example, 0x05 gives page 6.
        const uint32_t page = (value & 0x08) | ((value & 1) << 2) | ((value >> 1) & 3);
        nes_mapper->set_prg_c000(page);
    }
}

void nesmap050_scanline(uint32_t line) {
    if (line == BOARD050_IRQ_LINE && nesmap_board_state<Board050>()->enable) nes_cpu_irq();
}

// ---- Board 64 ----

void nesmap064_write_rom(uint32_t address, uint8_t value) {
    Board064* s = nesmap_board_state<Board064>();
    const NesMapper& m = *nes_mapper;
    switch (address & 0xF003) {
    case 0x8000:
        // The same layout that nesmap064_save_state packs into board byte 3.
        s->command = value & 0x0F;
        s->prg_mode = (value >> 6) & 1;
        s->chr_mode = (value >> 7) & 1;
        break;
    case 0x8001: {
        const uint32_t flip = s->chr_mode ? 4 : 0; // CHR mode trades the pattern-table halves
        switch (s->command) {
        case 0:
            // Commands 0 and 1 set two slots, value and value + 1, without doubling.
            nesmap_map_chr_slot(0 ^ flip, value);
            nesmap_map_chr_slot(1 ^ flip, value + 1u);
            break;
        case 1:
            nesmap_map_chr_slot(2 ^ flip, value);
            nesmap_map_chr_slot(3 ^ flip, value + 1u);
            break;
        case 2:
        case 3:
        case 4:
        // Commands 2-5 set slots 4-7, or 0-3 when the CHR halves are traded.
        case 5: nesmap_map_chr_slot((s->command + 2u) ^ flip, value); break;
        // PRG mode swaps the targets of commands 6, 7 and 15 between $8000, $A000 and $C000.
        case 6:
            if (s->prg_mode)
                m.set_prg_a000(value);
            else
                m.set_prg_8000(value);
            break;
        case 7:
            if (s->prg_mode)
                m.set_prg_c000(value);
            else
                m.set_prg_a000(value);
            break;
        // Commands 8 and 9 set slots 1 and 3, which the CHR mode does not move.
        case 8: nesmap_map_chr_slot(1, value); break;
        case 9: nesmap_map_chr_slot(3, value); break;
        case 15:
            if (s->prg_mode)
                m.set_prg_8000(value);
            else
                m.set_prg_c000(value);
            break;
        default: break;
        }
        break;
    }
    case 0xA000:
        m.set_mirroring((value & 1) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
        break;
    case 0xC000:
        // $C000 sets both values, $C001 reloads, and $E000/$E001 reload while turning the counter
        // off or on.
        s->reload = value;
        s->counter = value;
        break;
    case 0xC001: s->counter = s->reload; break;
    case 0xE000:
        s->enable = 0;
        s->counter = s->reload;
        break;
    case 0xE001:
        s->enable = 1;
        s->counter = s->reload;
        break;
    default: break;
    }
}

void nesmap064_scanline(uint32_t line) {
    Board064* s = nesmap_board_state<Board064>();
    if (!s->enable || !counted_line(line)) return;
    // The counter decrements before the test, so a reload of 1 fires on every counted line and 0
    // waits 256 lines.
    s->counter = static_cast<uint8_t>(s->counter - 1);
    if (s->counter == 0) {
        s->counter = s->reload;
        nes_cpu_irq();
    }
}

// ---- Board 65 ----

void nesmap065_write_rom(uint32_t address, uint8_t value) {
    Board065* s = nesmap_board_state<Board065>();
    const NesMapper& m = *nes_mapper;
    if (address >= 0xB000 && address <= 0xB007) {
        nesmap_map_chr_slot(address - 0xB000, value);
        return;
    }
    switch (address) {
    case 0x8000: m.set_prg_8000(value); break;
    case 0xA000: m.set_prg_a000(value); break;
    case 0xC000: m.set_prg_c000(value); break;
    case 0x9000:
        // The two layouts use opposite polarity: $9000 bit 6 set gives vertical, while the
        // variant's $9001 bit 7 set gives horizontal.
        if (!s->variant)
            m.set_mirroring((value & 0x40) ? NESMAP_MIRROR_VERTICAL : NESMAP_MIRROR_HORIZONTAL);
        break;
    case 0x9001:
        if (s->variant)
            m.set_mirroring((value & 0x80) ? NESMAP_MIRROR_HORIZONTAL : NESMAP_MIRROR_VERTICAL);
        break;
    case 0x9003:
        // Only bit 7 is kept, so the enable is 0 or 0x80.
        if (!s->variant) s->enable = value & 0x80;
        break;
    case 0x9004:
        if (!s->variant) s->counter = s->reload;
        break;
    case 0x9005:
        if (s->variant) {
            // The variant doubles the value into an 8-bit line count and enables on any nonzero
            // value; 0x90 gives a counter of 0x20.
            s->counter = (2u * value) & 0xFF;
            s->enable = value;
        } else {
            set_high(&s->reload, value);
        }
        break;
    case 0x9006:
        if (s->variant)
            s->enable = 1;
        else
            set_low(&s->reload, value);
        break;
    default: break;
    }
}

void nesmap065_scanline(uint32_t) {
    Board065* s = nesmap_board_state<Board065>();
    if (!s->enable) return;
    if (s->variant) {
        if (s->counter == 0) {
            s->enable = 0;
            nes_cpu_irq();
        } else {
            s->counter--;
        }
        return;
    }
    const uint32_t step = s->slow ? BOARD065_SLOW_STEP : CYCLES_PER_LINE;
    // The counter fires and disables once it is at most one step. For example, 300 with a step of
    // 113 goes 300, 187, 74 and fires on the third call, leaving 0xFFFF.
    if (s->counter <= step) {
        s->counter = 0xFFFF;
        s->enable = 0;
        nes_cpu_irq();
    } else {
        s->counter -= step;
    }
}

// ---- Board 80 ----

void nesmap080_write_sram(uint32_t address, uint8_t value) {
    const NesMapper& m = *nes_mapper;
    const bool nt_variant = nesmap_board_state<Board080>()->nt_variant != 0;
    switch (address) {
    case 0x7EF0:
    case 0x7EF1: {
        // $7EF0 starts at slot 0 and $7EF1 at slot 2; the pair takes pages value & 0x7F and the
        // page after it.
        const uint32_t first = 2 * (address - 0x7EF0);
        const uint32_t page = value & 0x7Fu;
        nesmap_map_chr_slot(first, page);
        nesmap_map_chr_slot(first + 1, page + 1);
        if (nt_variant) {
            // In the name-table variant, bit 7 picks RAM page 0 or 1 for name-table slots 8-9 or
            // 10-11.
            m.set_ppu_page_ram(8 + first, value >> 7);
            m.set_ppu_page_ram(9 + first, value >> 7);
        }
        break;
    }
    case 0x7EF2:
    case 0x7EF3:
    case 0x7EF4:
    case 0x7EF5: nesmap_map_chr_slot(4 + (address - 0x7EF2), value); break;
    case 0x7EF6:
        // Bit 0 set gives vertical mirroring.
        m.set_mirroring((value & 1) ? NESMAP_MIRROR_VERTICAL : NESMAP_MIRROR_HORIZONTAL);
        break;
    case 0x7EFA:
    // Each PRG register answers at two adjacent addresses.
    case 0x7EFB: m.set_prg_8000(value); break;
    case 0x7EFC:
    case 0x7EFD: m.set_prg_a000(value); break;
    case 0x7EFE:
    case 0x7EFF: m.set_prg_c000(value); break;
    default: break;
    }
}

// ---- Board 82 ----

void nesmap082_write_sram(uint32_t address, uint8_t value) {
    Board082* s = nesmap_board_state<Board082>();
    const NesMapper& m = *nes_mapper;
    const uint32_t flip = s->swap ? 4 : 0;
    switch (address) {
    case 0x7EF0:
    case 0x7EF1: {
        // With the swap on, $7EF0 lands on slots 4-5 and the 1 KB registers on slots 0-3.
        const uint32_t first = (2 * (address - 0x7EF0)) ^ flip;
        // The low bit is dropped, so each pair is an even page and the next.
        nesmap_map_chr_slot(first, value & 0xFEu);
        nesmap_map_chr_slot(first + 1, (value & 0xFEu) + 1);
        break;
    }
    case 0x7EF2:
    case 0x7EF3:
    case 0x7EF4:
    case 0x7EF5: nesmap_map_chr_slot((4 + (address - 0x7EF2)) ^ flip, value); break;
    case 0x7EF6:
        // Only 0 or 2 is stored; loading keeps the same mask.
        s->swap = value & 2;
        m.set_mirroring((value & 1) ? NESMAP_MIRROR_VERTICAL : NESMAP_MIRROR_HORIZONTAL);
        break;
    // The written value's top six bits name the page.
    case 0x7EFA: m.set_prg_8000(value >> 2); break;
    case 0x7EFB: m.set_prg_a000(value >> 2); break;
    case 0x7EFC: m.set_prg_c000(value >> 2); break;
    default: break;
    }
}

// ---- Board 83 ----

void nesmap083_write_rom(uint32_t address, uint8_t value) {
    Board083* s = nesmap_board_state<Board083>();
    const NesMapper& m = *nes_mapper;
    if (address >= 0x8310 && address <= 0x8317) {
        // The outer bits of r add 0x100 pages per step: r = 0x10 with value 0x05 gives page 0x105.
        nesmap_map_chr_slot(address - 0x8310, ((s->r & 0x30u) << 4) | value);
        return;
    }
    switch (address) {
    case 0x8000:
    case 0xB000:
    case 0xB0FF:
    case 0xB1FF:
        s->r = value;
        nesmap_map_prg_16k_8000(value & 0x3F);
        // $C000 gets the last bank of the outer block: value 0x25 puts bank 0x25 at $8000 and 0x2F
        // at $C000.
        nesmap_map_prg_16k_c000((value & 0x30) | 0x0F);
        break;
    case 0x8100: nesmap_mirroring_by_value(value); break;
    case 0x8200: set_low(&s->counter, value); break;
    case 0x8201:
        set_high(&s->counter, value);
        // The enable comes from the same byte as the counter's high half, so a high byte of 0 also
        // disables.
        s->enable = value;
        break;
    case 0x8300: m.set_prg_8000(value); break;
    case 0x8301: m.set_prg_a000(value); break;
    case 0x8302: m.set_prg_c000(value); break;
    // A 16 KB bank within the outer block chosen by r.
    case 0x8318: nesmap_map_prg_16k_8000((s->r & 0x30u) | value); break;
    default: break;
    }
}

void nesmap083_scanline(uint32_t) {
    Board083* s = nesmap_board_state<Board083>();
    if (!s->enable) return;
    // Firing disables the counter without reloading it.
    if (s->counter <= CYCLES_PER_LINE) {
        s->enable = 0;
        nes_cpu_irq();
    } else {
        s->counter -= CYCLES_PER_LINE;
    }
}

// ---- Board 90 ----

uint8_t nesmap090_read_expansion(uint32_t) {
    // The jumper alternates with each reset, so every read gives 0xFF or 0x00.
    return nesmap_board_state<Board090>()->jumper ? 0xFF : 0x00;
}

void nesmap090_write_rom(uint32_t address, uint8_t value) {
    Board090* s = nesmap_board_state<Board090>();
    // The 0xF007 mask repeats each register group across its 4 KB range.
    const uint32_t a = address & 0xF007;
    if (a >= 0x8000 && a <= 0x8003) {
        s->prg[a & 3] = value;
        nesmap090_apply_prg();
        return;
    }
    if (a >= 0x9000 && a <= 0x9007) {
        s->chr_low[a & 7] = value;
        nesmap090_apply_chr();
        return;
    }
    if (a >= 0xA000 && a <= 0xA007) {
        s->chr_high[a & 7] = value;
        nesmap090_apply_chr();
        return;
    }
    if (a >= 0xB000 && a <= 0xB007) {
        // Bit 2 picks the high or low half, and bits 0-1 pick the name-table register.
        if (a & 4)
            s->nt_high[a & 3] = value;
        else
            s->nt_low[a & 3] = value;
        nesmap090_apply_nt();
        return;
    }
    switch (a) {
    case 0xC002: s->irq_enable = 0; break;
    case 0xC003:
    case 0xC004:
        // Only a disabled counter is reloaded from the latch, so repeated enables while running
        // keep the current count.
        if (!s->irq_enable) {
            s->irq_enable = 1;
            s->irq_counter = s->irq_latch;
        }
        break;
    case 0xC005:
        s->irq_latch = value;
        s->irq_counter = value;
        break;
    case 0xD000:
        // The mode bits change the PRG, CHR and name-table layouts, so all three are rebuilt.
        s->prg_mode = value & 3;
        s->prg_direct = (value >> 2) & 1;
        s->chr_mode = (value >> 3) & 3;
        s->rom_nt = (value >> 5) & 1;
        s->sram_enable = (value >> 7) & 1;
        nesmap090_apply_prg();
        nesmap090_apply_chr();
        nesmap090_apply_nt();
        break;
    case 0xD001:
        s->mirroring = value & 3;
        nesmap090_apply_nt();
        break;
    default: break;
    }
}

void nesmap090_scanline(uint32_t line) {
    Board090* s = nesmap_board_state<Board090>();
    if (!counted_line(line)) return;
    // The counter decrements on each counted line even while disabled; reaching 0 fires only when
    // enabled, and with no reload the next firing is 256 lines later.
    s->irq_counter = static_cast<uint8_t>(s->irq_counter - 1);
    if (s->irq_counter == 0 && s->irq_enable) nes_cpu_irq();
}

// ---- Board 91 ----

void nesmap091_write_sram(uint32_t address, uint8_t value) {
    Board091* s = nesmap_board_state<Board091>();
    const uint32_t a = address & 0xF007;
    switch (a) {
    case 0x6000:
    case 0x6001:
    case 0x6002:
    // $6000-$6003 set the 2 KB banks of slot pairs 0, 2, 4 and 6.
    case 0x6003: nesmap_map_chr_2k(2 * (a & 3), value); break;
    case 0x7000: nes_mapper->set_prg_8000(value); break;
    case 0x7001: nes_mapper->set_prg_a000(value); break;
    case 0x7002: s->counter = value; break;
    case 0x7003: s->enable = value; break;
    default: break;
    }
}

void nesmap091_scanline(uint32_t line) {
    Board091* s = nesmap_board_state<Board091>();
    if (!s->enable || line > BOARD091_LAST_COUNTED_LINE || !nesmap_rendering_on()) return;
    // A counter of 0 fires and disables; otherwise it counts down. Written as 2, it fires on the
    // third counted line.
    if (s->counter == 0) {
        s->enable = 0;
        nes_cpu_irq();
    } else {
        s->counter--;
    }
}

// ---- Board 117 ----

void nesmap117_write_rom(uint32_t address, uint8_t value) {
    Board117* s = nesmap_board_state<Board117>();
    if (address >= 0xA000 && address <= 0xA007) {
        nesmap_map_chr_slot(address - 0xA000, value);
        return;
    }
    switch (address) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x8001: nes_mapper->set_prg_a000(value); break;
    case 0x8002: nes_mapper->set_prg_c000(value); break;
    case 0xC001:
    case 0xC002:
    case 0xC003:
        // Both fields take the value, so writing 0 disarms the trigger.
        s->target = value;
        s->armed = value;
        break;
    case 0xE000: s->enable = value & 1; break;
    default: break;
    }
}

void nesmap117_scanline(uint32_t line) {
    Board117* s = nesmap_board_state<Board117>();
    // The trigger is one-shot: it does not fire again until a $C001-$C003 write arms it.
    if (s->armed && s->enable && line == s->target) {
        s->armed = 0;
        nes_cpu_irq();
    }
}

// ---- Board 160 ----

void nesmap160_write_rom(uint32_t address, uint8_t value) {
    Board160* s = nesmap_board_state<Board160>();
    switch (address) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x8001: nes_mapper->set_prg_a000(value); break;
    case 0x8002: nes_mapper->set_prg_c000(value); break;
    case 0x9000:
        s->pattern_mode = 0;
        // Only exact matches of entries 1-6 select a mode; any other value gives mode 0.
        for (uint8_t mode = 1; mode < BOARD160_MODES; mode++)
            if (value == BOARD160_MODE_KEYS[mode]) s->pattern_mode = mode;
        nesmap_map_chr_slot(0, value);
        break;
    case 0x9001: nesmap_map_chr_slot(1, value); break;
    case 0x9002:
        // Mode 2 survives only if the next $9002 value is 0xE8.
        if (s->pattern_mode == 2 && value != 0xE8) s->pattern_mode = 0;
        nesmap_map_chr_slot(2, value);
        break;
    case 0x9003:
    case 0x9004:
    case 0x9005:
    case 0x9006:
    case 0x9007: nesmap_map_chr_slot(address - 0x9000, value); break;
    case 0xC000:
        // The counter is loaded from the latch, and a latch of 0 leaves the counter disabled.
        s->counter = s->latch;
        s->enable = s->latch != 0;
        break;
    case 0xC001: s->latch = value; break;
    case 0xC002: s->enable = 0; break;
    case 0xC003: s->counter = value; break;
    default: break;
    }
}

void nesmap160_scanline(uint32_t line) {
    Board160* s = nesmap_board_state<Board160>();
    const NesMapper& m = *nes_mapper;
    const uint8_t mode = s->pattern_mode;
    if (line == 0 || line == 239) {
        switch (mode) {
        case 1: chr_twice(0x58); break;
        case 2: chr_twice(0x78); break;
        case 3: chr_twice(0x7C); break;
        case 5: nesmap_map_chr_run(0x70); break;
        case 6: m.set_chr_x8(0x5C, 0x5D, 0x5E, 0x5F, 0x7C, 0x7D, 0x7E, 0x7F); break;
        default: break;
        }
    } else if (line == 64 && mode == 4) {
        // PPU page 8 is the first name-table slot; a null page takes the 0x6C layout.
        const uint8_t* nt = nes_ppu.page[8];
        chr_low_four(nt && nt[BOARD160_NT_PROBE] == 0x0A ? 0x68 : 0x6C);
    } else if (line == 128) {
        if (mode == 4) chr_low_four(0x68);
        if (mode == 5) chr_twice(0x74);
    } else if (line == 160 && mode == 6) {
        m.set_chr_x8(0x60, 0x61, 0x5E, 0x5F, 0x7C, 0x7D, 0x7E, 0x7F);
    }
    // Counting does not use counted_line, so every call counts, whether or not rendering is on.
    if (!s->enable) return;
    // Loaded as 0xFD, the counter goes 0xFE, 0xFF and fires on the third call, then stops at 0.
    if (s->counter == 0xFF) {
        s->counter = 0;
        s->enable = 0;
        nes_cpu_irq();
    } else {
        s->counter++;
    }
}

// ---- Board 183 ----

void nesmap183_write_rom(uint32_t address, uint8_t value) {
    Board183* s = nesmap_board_state<Board183>();
    const NesMapper& m = *nes_mapper;
    if (address >= 0xB000 && address <= 0xE00F) {
        // CHR register n: $B000 + $800 n (n = 0-7: $B000, $B008, $C000, ...), + 4 for the high
        // nibble.
        const uint32_t offset = address - 0xB000;
        // For example, $C008 has offset 0x1008, which gives n = 2 | 1 = 3; $E00F gives n = 7.
        const uint32_t n = ((offset >> 12) << 1) | ((offset >> 3) & 1);
        const uint32_t low_bits = offset & 0x0FF7;
        // Offsets whose other bits are set fall through to the switch below; $C00C has low bits 4
        // and sets register 3's high nibble.
        if (low_bits == 0 || low_bits == 4) {
            nesmap_set_nibble(&s->chr[n], low_bits == 4, value);
            // The full register value names the 1 KB page of slot n.
            nesmap_map_chr_slot(n, s->chr[n]);
            return;
        }
    }
    switch (address) {
    case 0x8800: m.set_prg_8000(value); break;
    case 0xA800: m.set_prg_a000(value); break;
    case 0xA000: m.set_prg_c000(value); break;
    case 0x9800:
        // Values above 3 leave mirroring unchanged.
        if (value <= 3) nesmap_mirroring_by_value(value);
        break;
    case 0x9008:
        // Writing 1 restores the CHR registers and the stock PRG and CHR layout.
        if (value == 1) nesmap183_reset_banks();
        break;
    case 0xF000: set_low(&s->counter, value); break;
    case 0xF004: set_high(&s->counter, value); break;
    case 0xF008: s->enable = value; break;
    default: break;
    }
}

void nesmap183_scanline(uint32_t) {
    Board183* s = nesmap_board_state<Board183>();
    if (!(s->enable & 2)) return;
    // After firing, the counter stays 0 and the enable is untouched, so each later call fires
    // again until $F008 clears bit 1 or the counter is rewritten.
    if (s->counter <= CYCLES_PER_LINE) {
        s->counter = 0;
        nes_cpu_irq();
    } else {
        s->counter -= CYCLES_PER_LINE;
    }
}

// ---- Board 222 ----

void nesmap222_write_rom(uint32_t address, uint8_t value) {
    // The 0xF003 mask repeats each register; within each 4 KB range, offset 0 and offset 2 set
    // adjacent CHR slots.
    switch (address & 0xF003) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0xA000: nes_mapper->set_prg_a000(value); break;
    case 0xB000: nesmap_map_chr_slot(0, value); break;
    case 0xB002: nesmap_map_chr_slot(1, value); break;
    case 0xC000: nesmap_map_chr_slot(2, value); break;
    case 0xC002: nesmap_map_chr_slot(3, value); break;
    case 0xD000: nesmap_map_chr_slot(4, value); break;
    case 0xD002: nesmap_map_chr_slot(5, value); break;
    case 0xE000: nesmap_map_chr_slot(6, value); break;
    case 0xE002: nesmap_map_chr_slot(7, value); break;
    default: break;
    }
}

// ---- Installs ----

namespace {

// Stores the reset and the hooks a board names; a null hook keeps the slot's default.
struct IrqBoardHooks {
    NesMapperResetHook reset;
    NesMapperWriteHook write_rom;
    NesMapperWriteHook write_sram;
    NesMapperWriteHook write_expansion;
    NesMapperReadHook read_expansion;
    NesMapperScanlineHook scanline;
};

void install(const IrqBoardHooks& h) {
    NesMapper& m = *nes_mapper;
    // The reset is always replaced, even by a null one.
    m.reset = h.reset;
    set_if(&m.write_rom, h.write_rom);
    set_if(&m.write_sram, h.write_sram);
    set_if(&m.write_expansion, h.write_expansion);
    set_if(&m.read_expansion, h.read_expansion);
    set_if(&m.scanline, h.scanline);
}

} // namespace

// Hooks are given in IrqBoardHooks order: reset, write_rom, write_sram, write_expansion,
// read_expansion, scanline.
void nesmap_install_006() {
    install({nesmap006_reset, nesmap006_write_rom, nullptr, nesmap006_write_expansion, nullptr,
             nesmap006_scanline});
}
void nesmap_install_017() {
    install({nesmap017_reset, nullptr, nullptr, nesmap017_write_expansion, nullptr,
             nesmap017_scanline});
}
void nesmap_install_032() {
    install({nesmap032_reset, nesmap032_write_rom, nullptr, nullptr, nullptr, nullptr});
}
void nesmap_install_033() {
    install({nesmap033_reset, nesmap033_write_rom, nullptr, nullptr, nullptr, nesmap033_scanline});
}
void nesmap_install_042() {
    install({nesmap042_reset, nesmap042_write_rom, nullptr, nullptr, nullptr, nesmap042_scanline});
}
void nesmap_install_043() {
    install({nesmap043_reset, nesmap043_write_rom, nullptr, nesmap043_write_expansion,
             nesmap043_read_expansion, nesmap043_scanline});
}
void nesmap_install_048() {
    install({nesmap048_reset, nesmap048_write_rom, nullptr, nullptr, nullptr, nesmap048_scanline});
}
void nesmap_install_050() {
    install({nesmap050_reset, nullptr, nullptr, nesmap050_write_expansion, nullptr,
             nesmap050_scanline});
}
void nesmap_install_064() {
    install({nesmap064_reset, nesmap064_write_rom, nullptr, nullptr, nullptr, nesmap064_scanline});
}
void nesmap_install_065() {
    install({nesmap065_reset, nesmap065_write_rom, nullptr, nullptr, nullptr, nesmap065_scanline});
}
void nesmap_install_080() {
    install({nesmap080_reset, nullptr, nesmap080_write_sram, nullptr, nullptr, nullptr});
}
void nesmap_install_082() {
    install({nesmap082_reset, nullptr, nesmap082_write_sram, nullptr, nullptr, nullptr});
}
void nesmap_install_083() {
    install({nesmap083_reset, nesmap083_write_rom, nullptr, nullptr, nullptr, nesmap083_scanline});
}
void nesmap_install_090() {
    install({nesmap090_reset, nesmap090_write_rom, nullptr, nullptr, nesmap090_read_expansion,
             nesmap090_scanline});
}
void nesmap_install_091() {
    install({nesmap091_reset, nullptr, nesmap091_write_sram, nullptr, nullptr, nesmap091_scanline});
}
void nesmap_install_117() {
    install({nesmap117_reset, nesmap117_write_rom, nullptr, nullptr, nullptr, nesmap117_scanline});
}
void nesmap_install_160() {
    install({nesmap160_reset, nesmap160_write_rom, nullptr, nullptr, nullptr, nesmap160_scanline});
}
void nesmap_install_183() {
    install({nesmap183_reset, nesmap183_write_rom, nullptr, nullptr, nullptr, nesmap183_scanline});
}
void nesmap_install_222() {
    install({nesmap222_reset, nesmap222_write_rom, nullptr, nullptr, nullptr, nullptr});
}

// ---- Board bytes ----

namespace {

// Boards 33, 42 and 91: an 8-bit counter and its enable in board bytes 0 and 1.
template <typename Board> void save_line_counter(uint8_t* bytes) {
    const Board* s = nesmap_board_state<Board>();
    // Two bytes: the counter, then the enable as stored.
    bytes[0] = s->counter;
    bytes[1] = s->enable;
}
template <typename Board> void load_line_counter(const uint8_t* bytes) {
    Board* s = nesmap_board_state<Board>();
    s->counter = bytes[0];
    s->enable = bytes[1];
}

} // namespace

void nesmap006_save_state(uint8_t* bytes) {
    save_cycle_counter(nesmap_board_state<Board006>()->irq, bytes);
}
void nesmap006_load_state(const uint8_t* bytes) {
    load_cycle_counter(&nesmap_board_state<Board006>()->irq, bytes);
}
void nesmap017_save_state(uint8_t* bytes) {
    save_cycle_counter(nesmap_board_state<Board017>()->irq, bytes);
}
void nesmap017_load_state(const uint8_t* bytes) {
    load_cycle_counter(&nesmap_board_state<Board017>()->irq, bytes);
}
void nesmap043_save_state(uint8_t* bytes) {
    save_cycle_counter(nesmap_board_state<Board043>()->irq, bytes);
}
void nesmap043_load_state(const uint8_t* bytes) {
    Board043* s = nesmap_board_state<Board043>();
    load_cycle_counter(&s->irq, bytes);
    s->irq.counter &= BOARD043_PERIOD - 1; // a 12-bit counter
}

void nesmap032_save_state(uint8_t* bytes) {
    // Only the mode byte is kept; banks and nt_variant are not in the board bytes.
    bytes[0] = nesmap_board_state<Board032>()->mode;
}
void nesmap032_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board032>()->mode = bytes[0];
}

void nesmap033_save_state(uint8_t* bytes) {
    save_line_counter<Board033>(bytes);
}
void nesmap033_load_state(const uint8_t* bytes) {
    load_line_counter<Board033>(bytes);
}

void nesmap042_save_state(uint8_t* bytes) {
    save_line_counter<Board042>(bytes);
}
void nesmap042_load_state(const uint8_t* bytes) {
    Board042* s = nesmap_board_state<Board042>();
    // Clamping keeps the counter at most 215; above that, neither scanline test would ever fire.
    s->counter = bytes[0] < BOARD042_FIRE_AT ? bytes[0] : BOARD042_FIRE_AT;
    s->enable = bytes[1];
}

void nesmap048_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board048>()->mirroring_locked;
}
void nesmap048_load_state(const uint8_t* bytes) {
    // Any nonzero byte loads as a locked 1.
    nesmap_board_state<Board048>()->mirroring_locked = bytes[0] != 0;
}

void nesmap050_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board050>()->enable;
}
void nesmap050_load_state(const uint8_t* bytes) {
    // Only bit 0 is loaded, matching what the port stores.
    nesmap_board_state<Board050>()->enable = bytes[0] & 1;
}

void nesmap064_save_state(uint8_t* bytes) {
    const Board064* s = nesmap_board_state<Board064>();
    bytes[0] = s->counter;
    bytes[1] = s->enable;
    bytes[2] = s->reload;
    // The mode bits go back into their $8000 positions, so loading decodes them the way a write
    // does.
    bytes[3] = static_cast<uint8_t>(s->command | (s->prg_mode << 6) | (s->chr_mode << 7));
}
void nesmap064_load_state(const uint8_t* bytes) {
    Board064* s = nesmap_board_state<Board064>();
    s->counter = bytes[0];
    s->enable = bytes[1];
    s->reload = bytes[2];
    s->command = bytes[3] & 0x0F;
    s->prg_mode = (bytes[3] >> 6) & 1;
    s->chr_mode = (bytes[3] >> 7) & 1;
}

void nesmap065_save_state(uint8_t* bytes) {
    const Board065* s = nesmap_board_state<Board065>();
    // Five bytes: counter low and high, enable, then reload low and high; variant and slow come
    // from the CRC at reset.
    nesmap_put16(bytes, s->counter);
    bytes[2] = s->enable;
    nesmap_put16(bytes + 3, s->reload);
}
void nesmap065_load_state(const uint8_t* bytes) {
    Board065* s = nesmap_board_state<Board065>();
    s->counter = nesmap_get16(bytes);
    s->enable = bytes[2];
    s->reload = nesmap_get16(bytes + 3);
}

void nesmap082_save_state(uint8_t* bytes) {
    bytes[0] = nesmap_board_state<Board082>()->swap;
}
void nesmap082_load_state(const uint8_t* bytes) {
    nesmap_board_state<Board082>()->swap = bytes[0] & 2;
}

void nesmap083_save_state(uint8_t* bytes) {
    const Board083* s = nesmap_board_state<Board083>();
    nesmap_put16(bytes, s->counter);
    bytes[2] = s->enable;
    bytes[3] = s->r;
    bytes[4] = s->spare;
    // Byte 5 is always written as 0.
    bytes[5] = 0;
}
void nesmap083_load_state(const uint8_t* bytes) {
    Board083* s = nesmap_board_state<Board083>();
    s->counter = nesmap_get16(bytes);
    s->enable = bytes[2];
    s->r = bytes[3];
    s->spare = bytes[4];
}

void nesmap091_save_state(uint8_t* bytes) {
    save_line_counter<Board091>(bytes);
}
void nesmap091_load_state(const uint8_t* bytes) {
    load_line_counter<Board091>(bytes);
}

void nesmap117_save_state(uint8_t* bytes) {
    const Board117* s = nesmap_board_state<Board117>();
    bytes[0] = s->target;
    bytes[1] = s->armed;
    bytes[2] = s->enable;
}
void nesmap117_load_state(const uint8_t* bytes) {
    Board117* s = nesmap_board_state<Board117>();
    s->target = bytes[0];
    s->armed = bytes[1];
    // Only bit 0 of the enable is loaded; target and armed load as stored.
    s->enable = bytes[2] & 1;
}

void nesmap160_save_state(uint8_t* bytes) {
    const Board160* s = nesmap_board_state<Board160>();
    bytes[0] = s->counter;
    bytes[1] = s->latch;
    bytes[2] = s->enable;
    bytes[3] = s->pattern_mode;
}
void nesmap160_load_state(const uint8_t* bytes) {
    Board160* s = nesmap_board_state<Board160>();
    s->counter = bytes[0];
    s->latch = bytes[1];
    s->enable = bytes[2] != 0;
    // A mode out of range 0-6 loads as 0.
    s->pattern_mode = bytes[3] < BOARD160_MODES ? bytes[3] : 0;
}
