// Board 5, the MMC5. The work RAM is the machine's 64 KB extra RAM; the battery area holds a copy
// of it, page for page, so that the battery file keeps all of it. The extended RAM is name-table
// page 2 of the PPU's name-table RAM and the fill-mode table is page 3.
#include "nes/boards/mmc5.h"

#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/boards/bank_helpers.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

constexpr uint32_t PAGE_8K = 8192;
constexpr uint32_t WORK_RAM_BYTES = 65536;
constexpr uint32_t EXRAM_OFFSET = 2 * 1024; // name-table page 2
constexpr uint32_t FILL_OFFSET = 3 * 1024;  // name-table page 3
static_assert(WORK_RAM_BYTES <= NES_EXTRA_RAM_SIZE, "work RAM is the extra RAM");
static_assert(WORK_RAM_BYTES <= NES_WRAM_SIZE, "the battery area holds all of the work RAM");

constexpr uint32_t CRC_16K[] = {0x2B548D75, 0xF4CD4998, 0x8FA95456, 0x98C8E090, 0x57E3218B,
                                0x2F50BD38, 0x8E9A5E2F, 0xB56958D1, 0xE6C28C5F, 0xCD35E2E9};
constexpr uint32_t CRC_32K[] = {0xF4120E58, 0x286613D8, 0x11EAAD26, 0x95BA5733};

Nesmap005State& st() {
    return *nesmap_board_state<Nesmap005State>();
}

uint8_t* exram() {
    return nes_ppu.nt_ram.data() + EXRAM_OFFSET;
}

uint8_t* work_ram() {
    return nes_machine->extra_ram;
}

// Points CPU slot `slot` (3-6) at work-RAM page `page` (0-7).
void point_cpu_slot(uint32_t slot, uint32_t page) {
    nesmap_point_cpu_slot(slot, work_ram() + (page & 7) * PAGE_8K);
}

// Index 0-3 of the RAM-page entry of CPU slot 3-6.
constexpr uint32_t ram_index(uint32_t slot) {
    return slot - 3;
}

// Work-RAM page mapping: the variant folds the page, the result is the slot's RAM page, and a
// page that folds to none leaves the CPU slot as it was.
void nesmap005_map_ram(uint32_t slot, uint32_t page) {
    Nesmap005State& s = st();
    uint32_t folded = NESMAP005_NO_RAM;
    if (page < 8) {
        switch (s.variant) {
        case 2: folded = page < 4 ? 0 : 1; break;
        case 3: folded = page < 4 ? page : NESMAP005_NO_RAM; break;
        default: folded = page < 4 ? 0 : NESMAP005_NO_RAM; break;
        }
    }
    s.ram_page[ram_index(slot)] = folded;
    if (folded != NESMAP005_NO_RAM) point_cpu_slot(slot, folded);
}

void set_no_ram(uint32_t slot) {
    st().ram_page[ram_index(slot)] = NESMAP005_NO_RAM;
}

// PRG register write, $5114-$5117 (register 4-7).
void nesmap005_set_prg(uint32_t reg, uint8_t value) {
    Nesmap005State& s = st();
    const bool rom = (value & 0x80) != 0;
    const uint32_t v = value & 0x7F;
    NesMapper& m = *nes_mapper;
    // $5117 always selects ROM, whatever bit 7 says: the last bank holds the vectors.
    if (reg == 7) {
        switch (s.prg_mode) {
        case 0:
            m.set_prg_x4(v & 0x7C, (v & 0x7C) + 1, (v & 0x7C) + 2, (v & 0x7C) + 3);
            set_no_ram(4);
            set_no_ram(5);
            set_no_ram(6);
            break;
        case 1:
            m.set_prg_c000(v & 0x7E);
            m.set_prg_e000((v & 0x7E) + 1);
            set_no_ram(6);
            break;
        default: m.set_prg_e000(v); break;
        }
        return;
    }
    // $5115 in modes 1 and 2: 16 KB at $8000.
    if (reg == 5 && (s.prg_mode == 1 || s.prg_mode == 2)) {
        if (rom) {
            m.set_prg_8000(v & 0x7E);
            m.set_prg_a000((v & 0x7E) + 1);
            set_no_ram(4);
            set_no_ram(5);
        } else {
            nesmap005_map_ram(4, value & 6);
            nesmap005_map_ram(5, (value & 6) + 1);
        }
        return;
    }
    // 8 KB registers: $5116 in mode 2, $5114-$5116 in mode 3.
    const bool eight_k = (s.prg_mode == 3 && reg >= 4 && reg <= 6) || (s.prg_mode == 2 && reg == 6);
    if (!eight_k) return;
    const uint32_t slot = reg; // $5114 -> slot 4 ($8000), $5115 -> 5, $5116 -> 6
    if (rom) {
        m.set_prg_page(v, slot);
        set_no_ram(slot);
    } else {
        nesmap005_map_ram(slot, value & 7);
    }
}

// CHR mapping of set A (0) or B (1) by the CHR mode.
void nesmap005_sync_chr(uint32_t set) {
    Nesmap005State& s = st();
    uint32_t r[8];
    for (uint32_t k = 0; k < 8; k++)
        r[k] = s.chr[2 * k + set];
    uint32_t p[8];
    switch (s.chr_mode) {
    case 0:
        for (uint32_t k = 0; k < 8; k++)
            p[k] = r[7] * 8 + k;
        break;
    case 1:
        for (uint32_t k = 0; k < 4; k++) {
            p[k] = r[3] * 4 + k;
            p[4 + k] = r[7] * 4 + k;
        }
        break;
    case 2:
        for (uint32_t k = 0; k < 8; k += 2) {
            p[k] = r[k + 1] * 2;
            p[k + 1] = r[k + 1] * 2 + 1;
        }
        break;
    default:
        for (uint32_t k = 0; k < 8; k++)
            p[k] = r[k];
        break;
    }
    NesMapper& m = *nes_mapper;
    const NesMapPageOp slots[8] = {m.set_chr_0, m.set_chr_1, m.set_chr_2, m.set_chr_3,
                                   m.set_chr_4, m.set_chr_5, m.set_chr_6, m.set_chr_7};
    for (uint32_t k = 0; k < 8; k++)
        slots[k](p[k]);
    s.chr_current = set ? NESMAP005_CHR_SET_B : NESMAP005_CHR_SET_A;
}

void nesmap005_reset() {
    Nesmap005State& s = st();
    const uint32_t crc = nes_cart_prg_crc();
    s.variant = 1;
    for (uint32_t c : CRC_16K)
        if (crc == c) s.variant = 2;
    for (uint32_t c : CRC_32K)
        if (crc == c) s.variant = 3;

    s.work_ram = work_ram();
    if (nes_cart) nes_cart->sram_size = WORK_RAM_BYTES;
    // A loaded battery file comes back into the work RAM.
    fe_memcpy(work_ram(), nes_machine->wram, WORK_RAM_BYTES);

    s.ram_page[0] = 0;
    point_cpu_slot(3, 0);
    nes_apu_install_chips(NES_CHIP_MMC5);

    NesMapper& m = *nes_mapper;
    const uint32_t last = m.prg_8k_count - 1;
    m.set_prg_x4(last, last, last, last);
    m.set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint32_t k = 0; k < 8; k++) {
        s.chr[2 * k] = static_cast<uint8_t>(k);
        s.chr[2 * k + 1] = static_cast<uint8_t>(4 + (k & 3));
    }
    s.ram_page[1] = s.ram_page[2] = s.ram_page[3] = NESMAP005_NO_RAM;
    s.prg_mode = 3;
    s.chr_mode = 3;
    s.reg_5102 = 2;
    s.reg_5103 = 1;
    s.exram_mode = 0;
    s.irq_enable = 0;
    s.irq_status = 0;
    s.irq_line = 0;
    s.multiplicand = 0;
    s.multiplier = 0;
    s.split_control = 0;
    s.split_bank = 0;
    s.chr_current = NESMAP005_CHR_NONE;
}

void nesmap005_write_expansion(uint32_t address, uint8_t value) {
    Nesmap005State& s = st();
    if (address >= 0x5000 && address <= 0x5015) {
        nes_apu_write_expansion(address, value);
        return;
    }
    if (address >= 0x5C00 && address <= 0x5FFF) {
        if (s.exram_mode != 3) exram()[address & 0x3FF] = value;
        return;
    }
    if (address >= 0x5114 && address <= 0x5117) {
        nesmap005_set_prg(address - 0x5110, value);
        return;
    }
    if (address >= 0x5120 && address <= 0x5127) {
        s.chr[2 * (address - 0x5120)] = value;
        nesmap005_sync_chr(0);
        return;
    }
    if (address >= 0x5128 && address <= 0x512B) {
        const uint32_t k = address - 0x5128;
        s.chr[2 * k + 1] = value;
        s.chr[2 * (k + 4) + 1] = value;
        // Mapped when the background is next fetched.
        if (s.chr_current == NESMAP005_CHR_SET_B) s.chr_current = NESMAP005_CHR_NONE;
        return;
    }
    switch (address) {
    case 0x5100: s.prg_mode = value & 3; break;
    case 0x5101:
        s.chr_mode = value & 3;
        s.chr_current = NESMAP005_CHR_NONE;
        break;
    case 0x5102: s.reg_5102 = value & 3; break;
    case 0x5103: s.reg_5103 = value & 3; break;
    case 0x5104: s.exram_mode = value & 3; break;
    case 0x5105:
        for (uint32_t k = 0; k < 4; k++)
            nes_mapper->set_ppu_page_ram(8 + k, (value >> (2 * k)) & 3);
        break;
    case 0x5106: fe_memset(nes_ppu.nt_ram.data() + FILL_OFFSET, value, 960); break;
    case 0x5107:
        fe_memset(nes_ppu.nt_ram.data() + FILL_OFFSET + 960, (value & 3) * 0x55, 64);
        break;
    case 0x5113: nesmap005_map_ram(3, value & 7); break;
    case 0x5200: s.split_control = value; break;
    case 0x5202: s.split_bank = value & 0x3F; break;
    case 0x5203: s.irq_line = value; break;
    case 0x5204: s.irq_enable = value; break;
    case 0x5205: s.multiplicand = value; break;
    case 0x5206: s.multiplier = value; break;
    default: break;
    }
}

uint8_t nesmap005_read_expansion(uint32_t address) {
    Nesmap005State& s = st();
    if (address >= 0x5C00 && address <= 0x5FFF) {
        if (s.exram_mode >= 2) return exram()[address & 0x3FF];
        return static_cast<uint8_t>(address >> 8);
    }
    switch (address) {
    case 0x5204: {
        const uint8_t status = s.irq_status;
        s.irq_status &= 0x7F;
        return status;
    }
    case 0x5205: return static_cast<uint8_t>(s.multiplicand * s.multiplier);
    case 0x5206: return static_cast<uint8_t>((s.multiplicand * s.multiplier) >> 8);
    default: return static_cast<uint8_t>(address >> 8);
    }
}

bool writes_allowed() {
    const Nesmap005State& s = st();
    return s.reg_5102 == 2 && s.reg_5103 == 1;
}

// Stores one byte into work-RAM page `page` and the battery area's copy of it.
void store_work_ram(uint32_t page, uint32_t offset, uint8_t value) {
    const uint32_t at = (page & 7) * PAGE_8K + (offset & 0x1FFF);
    work_ram()[at] = value;
    nes_machine->wram[at] = value;
}

// Runs after the bus stored the value in the battery area at address - $6000.
void nesmap005_write_sram(uint32_t address, uint8_t value) {
    const Nesmap005State& s = st();
    const uint32_t offset = address & 0x1FFF;
    if (writes_allowed() && s.ram_page[0] != NESMAP005_NO_RAM)
        store_work_ram(s.ram_page[0], offset, value);
    // The battery area's first page is the work RAM's page 0, whatever the bus stored there.
    nes_machine->wram[offset] = work_ram()[offset];
}

void nesmap005_write_rom(uint32_t address, uint8_t value) {
    if (!writes_allowed() || address >= 0xE000) return;
    const uint32_t page = st().ram_page[ram_index(address >> 13)];
    if (page != NESMAP005_NO_RAM) store_work_ram(page, address, value);
}

void nesmap005_scanline(uint32_t line) {
    Nesmap005State& s = st();
    if (line > 240) {
        s.irq_status |= 0x40;
        return;
    }
    if (line == s.irq_line && (nes_ppu.reg[1] & 0x18) == 0x18) s.irq_status |= 0x80;
    if ((s.irq_status & 0x80) && (s.irq_enable & 0x80)) nes_cpu_irq();
}

// Per tile (kind 1) and before each line's sprites (kind 0). Only a change of set or of the
// extended-RAM bank touches the pattern slots.
uint8_t nesmap005_nt_attribute(uint32_t kind, uint32_t offset) {
    Nesmap005State& s = st();
    if (kind == 1 && s.exram_mode == 1) {
        const uint8_t e = exram()[offset & 0x3FF];
        const uint8_t bank = e & 0x3F;
        if (s.chr_current != bank) {
            const uint32_t b = 4u * bank;
            nes_mapper->set_chr_x8(b, b + 1, b + 2, b + 3, b, b + 1, b + 2, b + 3);
            s.chr_current = bank;
        }
        return static_cast<uint8_t>(((e >> 6) << 2) | 1);
    }
    const uint8_t want = kind ? NESMAP005_CHR_SET_B : NESMAP005_CHR_SET_A;
    if (s.chr_current != want) nesmap005_sync_chr(kind ? 1 : 0);
    return 0;
}

} // namespace

void nesmap_install_005() {
    NesMapper& m = *nes_mapper;
    m.reset = nesmap005_reset;
    m.read_expansion = nesmap005_read_expansion;
    m.write_expansion = nesmap005_write_expansion;
    m.write_sram = nesmap005_write_sram;
    m.write_rom = nesmap005_write_rom;
    m.scanline = nesmap005_scanline;
    m.nt_attribute = nesmap005_nt_attribute;
    // The battery file holds all 64 KB from the first load on, not only after the first reset.
    if (nes_cart) nes_cart->sram_size = WORK_RAM_BYTES;
}

void nesmap005_save_state(uint8_t* b) {
    const Nesmap005State& s = st();
    nesmap_put16(b, s.irq_line);
    b[2] = s.irq_enable;
    b[3] = s.irq_status;
    b[4] = s.reg_5102;
    b[5] = s.reg_5103;
    b[6] = s.prg_mode;
    b[7] = s.chr_mode;
    b[8] = s.exram_mode;
    b[9] = s.split_control;
    b[10] = s.split_bank;
    b[11] = static_cast<uint8_t>(s.multiplicand);
    b[12] = static_cast<uint8_t>(s.multiplier);
    for (int i = 0; i < 4; i++)
        b[13 + i] = static_cast<uint8_t>(s.ram_page[i]);
    for (int i = 0; i < 16; i++)
        b[17 + i] = s.chr[i];
}

void nesmap005_load_state(const uint8_t* b) {
    Nesmap005State& s = st();
    s.irq_line = nesmap_get16(b);
    s.irq_enable = b[2];
    s.irq_status = b[3];
    s.reg_5102 = b[4] & 3;
    s.reg_5103 = b[5] & 3;
    s.prg_mode = b[6] & 3;
    s.chr_mode = b[7] & 3;
    s.exram_mode = b[8] & 3;
    s.split_control = b[9];
    s.split_bank = b[10] & 0x3F;
    s.multiplicand = b[11];
    s.multiplier = b[12];
    for (int i = 0; i < 4; i++)
        s.ram_page[i] = b[13 + i] < 8 ? b[13 + i] : NESMAP005_NO_RAM;
    for (int i = 0; i < 16; i++)
        s.chr[i] = b[17 + i];
}

void nesmap005_restore_state() {
    Nesmap005State& s = st();
    s.work_ram = work_ram();
    // Slots that held work RAM show it again: the page map of the state names only ROM pages.
    for (uint32_t i = 0; i < 4; i++)
        if (s.ram_page[i] != NESMAP005_NO_RAM) point_cpu_slot(3 + i, s.ram_page[i]);
    s.chr_current = NESMAP005_CHR_NONE;
}

void nesmap005_restore_work_ram() {
    fe_memcpy(nes_machine->wram, work_ram(), WORK_RAM_BYTES);
}
