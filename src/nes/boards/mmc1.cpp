// Serial boards 1 and 105. One shifter serves both: each write to $8000-$FFFF brings in bit 0 of
// its value (bit 7 set clears the shifter), and the fifth bit stores the five-bit value into the
// register chosen by address bits 13-14. Board 1 keeps raw registers and derives its PRG pages
// through one apply step; board 105 maps two PRG areas and counts frames with a timer.
#include "nes/boards/mmc1.h"

#include <cstddef>
#include <cstdint>

#include "frontend/util.h"
#include "nes/boards/bank_helpers.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"

namespace {

constexpr uint32_t WRAM_BANK_BYTES = 8192;

// ---- The serial shifter ------------------------------------------------------------------------

// Places bit 0 of value at the position given by count; true when that was the fifth bit, with
// the five-bit result in *out and the shifter cleared.
template <typename Count>
bool serial_shift(Count& count, uint8_t& acc, uint8_t value, uint8_t* out) {
    acc = static_cast<uint8_t>(acc | ((value & 1) << (count & 7)));
    count = static_cast<Count>(count + 1);
    if (count < 5) return false;
    *out = acc & 0x1F;
    count = 0;
    acc = 0;
    return true;
}

// Control bits 0-1: bit 1 set: horizontal (bit 0 set) or vertical; clear: one-screen page bit 0.
void serial_name_tables(uint8_t control) {
    if (control & 2) {
        nes_mapper->set_mirroring((control & 1) ? NESMAP_MIRROR_HORIZONTAL
                                                : NESMAP_MIRROR_VERTICAL);
    } else {
        nesmap_one_screen(control & 1);
    }
}

// ---- Board 1 -----------------------------------------------------------------------------------

enum Mmc1Register : uint8_t { MMC1_CONTROL = 0, MMC1_CHR0 = 1, MMC1_CHR1 = 2, MMC1_PRG = 3 };

struct Board001 {
    uint32_t bit_count;
    uint8_t acc;
    uint8_t reg[4]; // control, CHR 0, CHR 1, PRG
    uint32_t last_address;
    uint32_t size_class; // 2: 1024 KB PRG, 1: 512 KB, 0: smaller
    uint32_t outer;      // 256 KB block of a large PRG (0-3)
    uint32_t swap;       // alternates on qualifying CHR writes of a 1024 KB cartridge
    uint32_t page[4];    // PRG pages within the block at $8000, $A000, $C000, $E000
    uint32_t fixed[2];   // the two fixed last pages
    // Banked work RAM (one cartridge): 16 KB in the machine's extra RAM, its battery copy in the
    // first 16 KB of the machine's work RAM.
    uint8_t wram_enabled;
    uint8_t wram_bank;
    uint8_t wram_sum;
    uint8_t wram_count;
};

Board001* mmc1() {
    return nesmap_board_state<Board001>();
}

void nesmap001_apply_prg() {
    const Board001* s = mmc1();
    const uint32_t base = 32 * s->outer;
    nes_mapper->set_prg_x4((s->page[0] & 31) + base, (s->page[1] & 31) + base,
                           (s->page[2] & 31) + base, (s->page[3] & 31) + base);
}

bool four_kb_mode(const Board001* s) {
    return s->reg[MMC1_CONTROL] & 0x10;
}

// 1024 KB cartridges: every second qualifying CHR write moves the outer bank.
void nesmap001_swap_step(Board001* s) {
    if (!s->swap) {
        s->swap = 1;
        return;
    }
    s->outer = (s->reg[MMC1_CHR0] >> 4) & 1;
    if (s->reg[MMC1_CONTROL] & 8) s->outer |= ((s->reg[MMC1_CHR1] >> 4) & 1) << 1;
    nesmap001_apply_prg();
    s->swap = 0;
}

// Four pattern slots from first on consecutive pages: CHR RAM, or CHR ROM (each page wrapped).
void map_chr_4(uint32_t first_slot, uint32_t page) {
    for (uint32_t i = 0; i < 4; i++) {
        if (nes_mapper->chr_1k_count)
            nes_mapper->set_ppu_page_rom(page + i, first_slot + i);
        else
            nes_mapper->set_ppu_page_ram(first_slot + i, page + i);
    }
}

void nesmap001_chr0(Board001* s) {
    const NesMapper& m = *nes_mapper;
    const uint8_t chr0 = s->reg[MMC1_CHR0];
    if (s->size_class == 2) {
        if (four_kb_mode(s)) {
            nesmap001_swap_step(s);
        } else {
            s->outer = (chr0 & 0x10) ? 3 : 0;
            nesmap001_apply_prg();
        }
        return;
    }
    if (s->size_class == 1 && m.chr_1k_count == 0) {
        s->outer = (chr0 >> 4) & 1;
        nesmap001_apply_prg();
        return;
    }
    const uint32_t page = (4u * chr0) & 255;
    if (four_kb_mode(s)) {
        map_chr_4(0, page);
    } else if (m.chr_1k_count) {
        m.set_chr_x8(page, page + 1, page + 2, page + 3, page + 4, page + 5, page + 6, page + 7);
    }
}

void nesmap001_chr1(Board001* s) {
    if (s->size_class == 2 && (s->reg[MMC1_CONTROL] & 8)) nesmap001_swap_step(s);
    if (four_kb_mode(s)) map_chr_4(4, 4u * s->reg[MMC1_CHR1]);
}

void nesmap001_prg(Board001* s) {
    const uint8_t c = s->reg[MMC1_CONTROL];
    const uint32_t a = (2u * s->reg[MMC1_PRG]) & 255;
    if (c & 8) {
        if (c & 4) {
            s->page[0] = a;
            s->page[1] = a + 1;
            s->page[2] = s->fixed[0];
            s->page[3] = s->fixed[1];
        } else if (s->size_class == 0) {
            s->page[0] = 0;
            s->page[1] = 1;
            s->page[2] = a;
            s->page[3] = a + 1;
        }
    } else {
        // 32 KB mode ignores bit 0 of the register: the bank always starts on a 32 KB boundary.
        const uint32_t b = a & ~3u;
        s->page[0] = b;
        s->page[1] = b + 1;
        if (s->size_class == 0) {
            s->page[2] = b + 2;
            s->page[3] = b + 3;
        }
    }
    nesmap001_apply_prg();
}

// The banked work RAM's bank select: five writes to $BFFF, bank 1 when any of their bits is set.
void nesmap001_wram_select(Board001* s, uint32_t address, uint8_t value) {
    if (!s->wram_enabled || address != 0xBFFF) return;
    s->wram_sum = static_cast<uint8_t>(s->wram_sum + (value & 1));
    if (++s->wram_count < 5) return;
    s->wram_bank = s->wram_sum ? 1 : 0;
    nesmap_point_cpu_slot(3, nes_machine->extra_ram + WRAM_BANK_BYTES * s->wram_bank);
    s->wram_sum = 0;
    s->wram_count = 0;
}

void nesmap001_write_rom(uint32_t address, uint8_t value) {
    Board001* s = mmc1();
    nesmap001_wram_select(s, address, value);
    if ((address ^ s->last_address) & 0x6000) {
        s->bit_count = 0;
        s->acc = 0;
    }
    s->last_address = address;
    if (value & 0x80) {
        s->bit_count = 0;
        s->acc = 0;
        return;
    }
    uint8_t v;
    if (!serial_shift(s->bit_count, s->acc, value, &v)) return;
    const uint32_t r = (address >> 13) & 3;
    s->reg[r] = v;
    switch (r) {
    case MMC1_CONTROL: serial_name_tables(v); break;
    case MMC1_CHR0: nesmap001_chr0(s); break;
    case MMC1_CHR1: nesmap001_chr1(s); break;
    default: nesmap001_prg(s); break;
    }
}

// Banked work RAM: the byte goes to the selected bank, and both banks' bytes at this offset go to
// the battery copy, so that the battery file holds both banks.
void nesmap001_write_sram(uint32_t address, uint8_t value) {
    Board001* s = mmc1();
    if (!s->wram_enabled) return;
    const uint32_t offset = (address - 0x6000) & (WRAM_BANK_BYTES - 1);
    uint8_t* ram = nes_machine->extra_ram;
    ram[offset + WRAM_BANK_BYTES * s->wram_bank] = value;
    nes_machine->wram[offset] = ram[offset];
    nes_machine->wram[offset + WRAM_BANK_BYTES] = ram[offset + WRAM_BANK_BYTES];
}

void nesmap001_reset() {
    Board001* s = mmc1();
    NesMachine* machine = nes_machine;
    const uint32_t crc = nes_cart_prg_crc();
    s->wram_enabled = 0;
    s->wram_bank = 0;
    s->wram_sum = 0;
    s->wram_count = 0;
    if (crc == NESMAP001_BANKED_WRAM_CRC) {
        s->wram_enabled = 1;
        fe_memcpy(machine->extra_ram, machine->wram, 2 * WRAM_BANK_BYTES);
        nesmap_point_cpu_slot(3, machine->extra_ram);
    }
    if (crc == 0x9B565541u || crc == 0x95E4E594u) machine->lock_4017 = 1;
    s->bit_count = 0;
    s->acc = 0;
    s->reg[MMC1_CONTROL] = 0x0C;
    s->reg[MMC1_CHR0] = 0;
    s->reg[MMC1_CHR1] = 0;
    s->reg[MMC1_PRG] = 0;
    s->last_address = 0;
    const uint32_t prg_kb = nes_mapper->prg_8k_count * 8;
    s->size_class = prg_kb == 1024 ? 2 : prg_kb == 512 ? 1 : 0;
    s->outer = 0;
    s->swap = 0;
    if (s->size_class == 0) {
        s->fixed[0] = nes_mapper->prg_8k_count - 2;
        s->fixed[1] = nes_mapper->prg_8k_count - 1;
    } else {
        s->fixed[0] = 30;
        s->fixed[1] = 31;
    }
    s->page[0] = 0;
    s->page[1] = 1;
    s->page[2] = s->fixed[0];
    s->page[3] = s->fixed[1];
    nesmap001_apply_prg();
    // CHR 0 = 0 in 8 KB mode: CHR ROM pages 0-7, also for a game that never writes CHR 0.
    if (nes_mapper->chr_1k_count) nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

// ---- Board 105 ---------------------------------------------------------------------------------

constexpr uint32_t NESMAP105_FRAME_CYCLES = 29781;
constexpr uint32_t NESMAP105_TIMER_BITS = 0x1E000000;

struct Board105 {
    uint8_t bit_count;
    uint8_t acc;
    uint8_t reg[4]; // control, registers 1-3
    uint8_t timer_enable;
    uint32_t counter;
    uint8_t init_count; // the first two writes after reset never switch banks
};

Board105* nesmap105_state() {
    return nesmap_board_state<Board105>();
}

void nesmap105_apply_prg(const Board105* s) {
    const NesMapper& m = *nes_mapper;
    const uint8_t control = s->reg[0];
    const uint8_t r1 = s->reg[1];
    const uint8_t r3 = s->reg[3];
    if (r1 & 8) {
        const uint32_t b = 16 + 2u * (r3 & 7);
        if (control & 8) {
            if (control & 4)
                m.set_prg_x4(b, b + 1, 30, 31);
            else
                m.set_prg_x4(16, 17, b, b + 1);
        } else {
            const uint32_t p = 16 + 2u * (r3 & 6);
            m.set_prg_x4(p, p + 1, p + 2, p + 3);
        }
    } else {
        const uint32_t p = 2u * (r1 & 6);
        m.set_prg_x4(p, p + 1, p + 2, p + 3);
    }
}

void nesmap105_write_rom(uint32_t address, uint8_t value) {
    Board105* s = nesmap105_state();
    const uint32_t r = (address >> 13) & 3;
    if (value & 0x80) {
        s->bit_count = 0;
        s->acc = 0;
        if (r == 0) s->reg[0] |= 0x0C;
    } else {
        uint8_t v;
        if (serial_shift(s->bit_count, s->acc, value, &v)) s->reg[r] = v;
    }
    serial_name_tables(s->reg[0]);
    if (s->init_count < 2) {
        s->init_count++;
        return;
    }
    nesmap105_apply_prg(s);
    if (s->reg[1] & 0x10) {
        s->counter = 0;
        s->timer_enable = 0;
    } else {
        s->timer_enable = 1;
    }
}

// Once a frame (line 0) the running timer adds a frame of CPU cycles; bits 25-28 all set raise
// the interrupt, at every frame while they stay so.
void nesmap105_scanline(uint32_t line) {
    if (line != 0) return;
    Board105* s = nesmap105_state();
    if (s->timer_enable) s->counter += NESMAP105_FRAME_CYCLES;
    if ((s->counter & NESMAP105_TIMER_BITS) == NESMAP105_TIMER_BITS) nes_cpu_irq();
}

void nesmap105_reset() {
    Board105* s = nesmap105_state();
    *s = Board105{};
    s->reg[0] = 0x0C;
    s->reg[3] = 0x10;
    nes_mapper->set_prg_x4(0, 1, 2, 3);
}

} // namespace

void nesmap_install_001() {
    nes_mapper->reset = nesmap001_reset;
    nes_mapper->write_rom = nesmap001_write_rom;
    nes_mapper->write_sram = nesmap001_write_sram;
}

void nesmap_install_105() {
    nes_mapper->reset = nesmap105_reset;
    nes_mapper->write_rom = nesmap105_write_rom;
    nes_mapper->scanline = nesmap105_scanline;
}

void nesmap001_save_state(uint8_t* bytes) {
    const Board001* s = mmc1();
    for (int i = 0; i < 4; i++)
        bytes[i] = s->reg[i];
    bytes[4] = s->acc;
    bytes[5] = static_cast<uint8_t>(s->bit_count);
}

void nesmap001_load_state(const uint8_t* bytes) {
    Board001* s = mmc1();
    for (int i = 0; i < 4; i++)
        s->reg[i] = bytes[i] & 0x1F;
    // A shifter holds at most four bits between writes.
    s->bit_count = bytes[5] < 5 ? bytes[5] : 0;
    s->acc = static_cast<uint8_t>(bytes[4] & ((1u << s->bit_count) - 1));
}

namespace {

// The outer bank and the four page numbers derive from the PRG pages that the state put back,
// so that the next register write builds on the loaded banks, not on those from before the load.
void nesmap001_restore_prg(Board001* s) {
    uint32_t pages[4];
    for (uint32_t i = 0; i < 4; i++)
        if (!nesmap_prg_page_of(4 + i, &pages[i])) return;
    for (int i = 0; i < 4; i++)
        s->page[i] = pages[i] & 31;
    s->outer = s->size_class ? (pages[0] >> 5) & 3 : 0;
}

// A state file carries the banked work RAM as the 8 KB bank that $6000 showed (its SRAM block,
// which the load put into the bank $6000 shows now) and, in its trailer, the battery copy of
// bank 1 (which the load put into the work RAM). The bank number itself is not in the file: the
// shown bank was bank 1 exactly when it equals that copy, else bank 0. This puts the shown data
// into its bank, bank 1 from the trailer, the battery copy equal to the live RAM, and $6000 on
// the bank the state showed.
void nesmap001_restore_wram(Board001* s) {
    if (!s->wram_enabled || !nes_machine) return;
    uint8_t* live = nes_machine->extra_ram;
    uint8_t* copy = nes_machine->wram;
    uint8_t* bank1_copy = copy + WRAM_BANK_BYTES;
    uint8_t* bank1 = live + WRAM_BANK_BYTES;
    if (s->wram_bank & 1) {
        if (fe_memcmp(bank1, bank1_copy, WRAM_BANK_BYTES) != 0) {
            // The state showed bank 0: its data went into bank 1 here.
            fe_memcpy(live, bank1, WRAM_BANK_BYTES);
            s->wram_bank = 0;
        }
    } else {
        s->wram_bank = 0;
    }
    fe_memcpy(bank1, bank1_copy, WRAM_BANK_BYTES);
    fe_memcpy(copy, live, WRAM_BANK_BYTES);
    nesmap_point_cpu_slot(3, live + WRAM_BANK_BYTES * s->wram_bank);
}

} // namespace

// Runs once the whole state is in (page maps, board bytes, SRAM block and trailer).
void nesmap001_restore_state() {
    Board001* s = mmc1();
    nesmap001_restore_prg(s);
    nesmap001_restore_wram(s);
}

void nesmap105_save_state(uint8_t* bytes) {
    const Board105* s = nesmap105_state();
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<uint8_t>(s->counter >> (8 * i));
    bytes[4] = s->timer_enable;
    bytes[5] = s->init_count;
    bytes[6] = s->bit_count;
    bytes[7] = s->acc;
    for (int i = 0; i < 4; i++)
        bytes[8 + i] = s->reg[i];
}

void nesmap105_load_state(const uint8_t* bytes) {
    Board105* s = nesmap105_state();
    s->counter = 0;
    for (int i = 0; i < 4; i++)
        s->counter |= uint32_t(bytes[i]) << (8 * i);
    s->timer_enable = bytes[4] ? 1 : 0;
    s->init_count = bytes[5] < 2 ? bytes[5] : 2;
    s->bit_count = bytes[6] < 5 ? bytes[6] : 0;
    s->acc = static_cast<uint8_t>(bytes[7] & ((1u << s->bit_count) - 1));
    for (int i = 0; i < 4; i++)
        s->reg[i] = bytes[8 + i] & 0x1F;
}
