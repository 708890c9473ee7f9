// MMC3-type boards: the shared core (command and bank registers, the PRG and CHR arrangement, the
// line counter) with board 4 itself and the boards that vary it: 76, 88, 95, 112, 115, 118, 119,
// 182, 189, 245 and 248.
#include "nes/boards/mmc3.h"

#include <cstddef>

#include "nes/boards/bank_helpers.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/ppu.h"

namespace {

constexpr uint32_t PRG_PAGE = 8192;
constexpr uint32_t CHR_PAGE = 1024;

NesMmc3Core& core() {
    return *nesmap_mmc3_core();
}

uint32_t second_last() {
    return nes_mapper->prg_8k_count - 2;
}
uint32_t last() {
    return nes_mapper->prg_8k_count - 1;
}
bool chr_rom_present() {
    return nes_mapper->chr_1k_count != 0;
}

// A 2 KB CHR bank: pages p and p + 1 in slots s and s + 1.
void set_chr_2k(uint32_t slot, uint32_t page) {
    nesmap_set_chr_slot(slot, page);
    nesmap_set_chr_slot(slot + 1, page + 1);
}

// The PRG rule on the core's registers with the cartridge's own last pages, in one operation.
void sync_prg_plain() {
    uint32_t p[4];
    nesmap_mmc3_prg_pages(core(), second_last(), last(), p);
    nes_mapper->set_prg_x4(p[0], p[1], p[2], p[3]);
}

// The CHR rule in one operation (no effect without CHR ROM).
void sync_chr_rom() {
    uint32_t c[8];
    nesmap_mmc3_chr_pages(core(), c);
    nes_mapper->set_chr_x8(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

// R6 0, R7 1; R0-R5 = 0, 2, 4, 5, 6, 7 with CHR ROM (or when forced), else all 0.
void reset_registers(bool chr) {
    nesmap_mmc3_reset_registers(&core(), chr);
}

void clear_core() {
    core() = NesMmc3Core{};
}

// The PRG page a CPU slot shows, or -1 when it shows no PRG data.
int64_t cpu_slot_prg_page(const NesCpuContext& ctx, int slot) {
    return nesmap_page_in(ctx.page[slot], nes_cart_prg_data(), nes_cart_prg_bytes(), PRG_PAGE);
}

// The 1 KB page a pattern slot shows, counted in the CHR ROM (with CHR ROM) or the CHR RAM;
// -1 when it shows other memory.
int64_t pattern_slot_page(int slot) {
    if (chr_rom_present())
        return nesmap_page_in(nes_ppu.page[slot], nes_cart_chr_data(), nes_cart_chr_bytes(),
                              CHR_PAGE);
    return nesmap_page_in(nes_ppu.page[slot], nes_ppu.chr_ram.data(), nes_ppu.chr_ram.size(),
                          CHR_PAGE);
}

} // namespace

// ---- The shared core --------------------------------------------------------------------------

NesMmc3Core* nesmap_mmc3_core() {
    return nesmap_board_state<NesMmc3Core>();
}

void nesmap_mmc3_prg_pages(const NesMmc3Core& c, uint32_t fixed_second_last, uint32_t fixed_last,
                           uint32_t out[4]) {
    if (c.command & 0x40) {
        out[0] = fixed_second_last;
        out[2] = c.r[6];
    } else {
        out[0] = c.r[6];
        out[2] = fixed_second_last;
    }
    out[1] = c.r[7];
    out[3] = fixed_last;
}

void nesmap_mmc3_chr_pages(const NesMmc3Core& c, uint32_t out[8]) {
    const uint32_t two_k[4] = {c.r[0], c.r[0] + 1, c.r[1], c.r[1] + 1};
    const uint32_t one_k[4] = {c.r[2], c.r[3], c.r[4], c.r[5]};
    const bool inverted = (c.command & 0x80) != 0;
    for (int i = 0; i < 4; i++) {
        out[i] = inverted ? one_k[i] : two_k[i];
        out[4 + i] = inverted ? two_k[i] : one_k[i];
    }
}

int nesmap_mmc3_store_data(NesMmc3Core* c, uint8_t value, bool store_chr) {
    const uint32_t reg = c->command & 7;
    if (reg >= 6) {
        c->r[reg] = value;
        return NESMAP_MMC3_MAP_PRG;
    }
    if (store_chr) c->r[reg] = reg < 2 ? (value & 0xFEu) : value;
    return NESMAP_MMC3_MAP_CHR;
}

void nesmap_mmc3_mirroring(uint8_t value, bool four_screen_test) {
    if (four_screen_test && nes_cart_mirroring() == 2) return;
    nes_mapper->set_mirroring((value & 1) ? 0 : 1);
}

bool nesmap_mmc3_write_irq_side(NesMmc3Core* c, uint32_t address, uint8_t value, bool keep_bytes) {
    switch (address & 0xE001) {
    case 0xA000:
        if (keep_bytes) c->mirroring = value;
        nesmap_mmc3_mirroring(value, true);
        return true;
    case 0xA001:
        if (keep_bytes) c->reg_a001 = value;
        return true;
    case 0xC000:
        if (keep_bytes) c->reg_c000 = value;
        c->irq_counter = value;
        return true;
    case 0xC001:
        if (keep_bytes) c->reg_c001 = value;
        c->irq_reload = value;
        return true;
    case 0xE000:
        if (keep_bytes) c->reg_e000 = value;
        c->irq_enable = 0;
        return true;
    case 0xE001:
        if (keep_bytes) c->reg_e001 = value;
        c->irq_enable = 1;
        return true;
    default: return false;
    }
}

void nesmap_mmc3_write_bank_side(NesMmc3Core* c, uint32_t address, uint8_t value, bool store_chr,
                                 void (*sync_prg)(), void (*sync_chr)()) {
    if ((address & 0xE001) == 0x8000) {
        c->command = value;
        sync_chr();
        sync_prg();
    } else if ((address & 0xE001) == 0x8001) {
        c->data = value;
        if (nesmap_mmc3_store_data(c, value, store_chr) == NESMAP_MMC3_MAP_PRG)
            sync_prg();
        else
            sync_chr();
    }
}

void nesmap_mmc3_reset_registers(NesMmc3Core* c, bool chr) {
    c->r = {0, 0, 0, 0, 0, 0, 0, 1};
    if (chr) c->r = {0, 2, 4, 5, 6, 7, 0, 1};
}

void nesmap_mmc3_take_page(uint32_t* reg, int64_t page) {
    if (page >= 0) *reg = static_cast<uint32_t>(page);
}

void nesmap_mmc3_count_line(NesMmc3Core* c, uint32_t line, int variant) {
    if (!c->irq_enable || line >= 240 || !nesmap_rendering_on()) return;
    const uint8_t before = c->irq_counter;
    c->irq_counter = static_cast<uint8_t>(before - 1);
    bool fire;
    switch (variant) {
    case 1: fire = c->irq_counter == 0; break;
    case 2: fire = c->irq_counter == 1; break;
    default: fire = before == 0; break;
    }
    if (!fire) return;
    c->irq_counter = c->irq_reload;
    nes_cpu_irq();
}

void nesmap248_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&core(), line, 0);
}

// ---- Board 4 ----------------------------------------------------------------------------------

namespace {

void nesmap004_sync_prg() {
    sync_prg_plain();
}

// With CHR ROM one operation; without, the same pages bank the PPU's CHR RAM one slot at a time
// (32 pages of 1 KB).
void nesmap004_sync_chr() {
    if (chr_rom_present()) {
        sync_chr_rom();
        return;
    }
    uint32_t c[8];
    nesmap_mmc3_chr_pages(core(), c);
    for (uint32_t slot = 0; slot < 8; slot++)
        nes_mapper->set_ppu_page_ram(slot, c[slot]);
}

void nesmap004_reset() {
    NesMmc3Core& c = core();
    const uint32_t crc = nes_cart_prg_crc();
    clear_core();
    c.variant = (crc == 0xDEBEA5A6u || crc == 0xC5FEA9F2u) ? 1 : crc == 0xD7A97B38u ? 2 : 0;
    reset_registers(chr_rom_present());
    nesmap004_sync_prg();
    // Without CHR ROM the CHR registers reach all 32 pages of CHR RAM, so a state keeps them all.
    if (chr_rom_present())
        nesmap004_sync_chr();
    else
        nes_ppu.chr_ram_size = NES_PPU_CHR_RAM_SIZE;
}

void nesmap004_write_rom(uint32_t address, uint8_t value) {
    if (nesmap_mmc3_write_irq_side(&core(), address, value, true)) return;
    nesmap_mmc3_write_bank_side(&core(), address, value, true, nesmap004_sync_prg,
                                nesmap004_sync_chr);
}

void nesmap004_scanline(uint32_t line) {
    NesMmc3Core& c = core();
    nesmap_mmc3_count_line(&c, line, c.variant);
}

// R6, R7 and R0-R5 from the page maps (registers whose slot shows other memory keep their value).
void rebuild_registers_from_pages(bool with_chr) {
    NesMmc3Core& c = core();
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    nesmap_mmc3_take_page(&c.r[6], cpu_slot_prg_page(ctx, (c.command & 0x40) ? 6 : 4));
    nesmap_mmc3_take_page(&c.r[7], cpu_slot_prg_page(ctx, 5));
    if (!with_chr) return;
    const int two_k = (c.command & 0x80) ? 4 : 0;
    const int one_k = (c.command & 0x80) ? 0 : 4;
    nesmap_mmc3_take_page(&c.r[0], pattern_slot_page(two_k));
    nesmap_mmc3_take_page(&c.r[1], pattern_slot_page(two_k + 2));
    for (int i = 0; i < 4; i++)
        nesmap_mmc3_take_page(&c.r[2 + i], pattern_slot_page(one_k + i));
}

} // namespace

void nesmap004_restore_state() {
    rebuild_registers_from_pages(true);
}

void nesmap004_save_state(uint8_t* bytes) {
    const NesMmc3Core& c = core();
    bytes[0] = c.irq_counter;
    bytes[1] = c.reg_c000;
    bytes[2] = c.irq_enable;
    bytes[3] = c.command;
}

void nesmap004_load_state(const uint8_t* bytes) {
    NesMmc3Core& c = core();
    c.irq_counter = bytes[0];
    c.reg_c000 = bytes[1];
    c.irq_enable = bytes[2] ? 1 : 0;
    c.command = bytes[3];
}

void nesmap_install_004() {
    nes_mapper->reset = nesmap004_reset;
    nes_mapper->write_rom = nesmap004_write_rom;
    nes_mapper->scanline = nesmap004_scanline;
}

// ---- Boards 76 and 88 -------------------------------------------------------------------------

namespace {

void nesmap076_reset() {
    core().command = 0;
    nesmap_map_prg_first_last();
    if (nes_mapper->chr_1k_count >= 8) nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

void nesmap076_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    if (address == 0x8000) {
        c.command = value;
        return;
    }
    if (address != 0x8001) return;
    const uint32_t reg = c.command & 7;
    if (reg >= 2 && reg <= 5)
        set_chr_2k(2 * (reg - 2), 2u * value);
    else if (reg == 6)
        nes_mapper->set_prg_8000(value);
    else if (reg == 7)
        nes_mapper->set_prg_a000(value);
}

void nesmap088_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    if (address == 0x8000) {
        c.command = value;
    } else if (address == 0x8001) {
        const uint32_t reg = c.command & 7;
        if (reg < 2)
            set_chr_2k(2 * reg, value & 0xFEu);
        else if (reg <= 5)
            nesmap_set_chr_slot(4 + (reg - 2), value | 0x40u);
        else if (reg == 6)
            nes_mapper->set_prg_8000(value);
        else
            nes_mapper->set_prg_a000(value);
    } else if (address == 0xC000) {
        nesmap_one_screen((value >> 6) & 1);
    }
}

} // namespace

void nesmap076_save_state(uint8_t* bytes) {
    bytes[0] = core().command;
}
void nesmap076_load_state(const uint8_t* bytes) {
    core().command = bytes[0];
}

void nesmap_install_076() {
    nes_mapper->reset = nesmap076_reset;
    nes_mapper->write_rom = nesmap076_write_rom;
}

void nesmap_install_088() {
    nes_mapper->reset = nesmap076_reset;
    nes_mapper->write_rom = nesmap088_write_rom;
}

// ---- Board 95 ---------------------------------------------------------------------------------

namespace {

// Board 4's PRG rule on the board's own registers; boards 95, 112, 118, 119 and 248.
void nesmap119_sync_prg() {
    sync_prg_plain();
}

// CHR ROM banked by the core's rule, CHR RAM left as the reset mapped it; boards 95 and 112.
void nesmap112_sync_chr() {
    if (chr_rom_present()) sync_chr_rom();
}

void nesmap095_reset() {
    clear_core();
    reset_registers(chr_rom_present());
    nesmap119_sync_prg();
    nesmap112_sync_chr();
}

void nesmap095_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    if ((address & 0xE001) == 0x8001 && c.command <= 5) {
        // The CHR commands also choose the single name-table page; the bank takes 5 bits.
        nesmap_one_screen((value >> 5) & 1);
        value &= 0x1F;
    }
    nesmap_mmc3_write_bank_side(&core(), address, value, chr_rom_present(), nesmap119_sync_prg,
                                nesmap112_sync_chr);
}

} // namespace

void nesmap095_restore_state() {
    rebuild_registers_from_pages(chr_rom_present());
}

void nesmap_install_095() {
    nes_mapper->reset = nesmap095_reset;
    nes_mapper->write_rom = nesmap095_write_rom;
}

// ---- Boards 112, 118, 119 and 248 -------------------------------------------------------------

namespace {

void nesmap112_reset() {
    clear_core();
    reset_registers(chr_rom_present());
    nesmap119_sync_prg();
    nesmap112_sync_chr();
}

void nesmap112_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    // $A000 data: 0, 1 PRG; 2, 3 the 2 KB CHR registers; 4-7 the 1 KB ones.
    static constexpr uint8_t REG_OF_COMMAND[8] = {6, 7, 0, 1, 2, 3, 4, 5};
    switch (address & 0xE001) {
    case 0x8000:
        c.command = value;
        nesmap112_sync_chr();
        nesmap119_sync_prg();
        break;
    case 0xA000: {
        c.data = value;
        const uint32_t reg = REG_OF_COMMAND[c.command & 7];
        if (reg >= 6) {
            c.r[reg] = value;
            nesmap119_sync_prg();
        } else {
            if (chr_rom_present()) c.r[reg] = reg < 2 ? (value & 0xFEu) : value;
            nesmap112_sync_chr();
        }
        break;
    }
    case 0x8001:
        c.mirroring = value;
        if (nes_cart_mirroring() != 2) nes_mapper->set_mirroring((value & 1) ? 1 : 0);
        break;
    case 0xA001: c.reg_a001 = value; break;
    case 0xC000:
        c.reg_c000 = value;
        c.irq_counter = value;
        break;
    case 0xC001:
        c.reg_c001 = value;
        c.irq_reload = value;
        break;
    case 0xE000:
        c.reg_e000 = value;
        c.irq_enable = 0;
        nes_mapper->set_mirroring(value == 0 ? 1 : 0);
        break;
    case 0xE001:
        c.reg_e001 = value;
        c.irq_enable = 1;
        break;
    }
}

// CHR as board 4 maps it, and the name tables from the same eight page values: the board wires
// CHR A17 (bank bit 7) to the name-table RAM's A10, so name table n shows page 1 when the bank in
// pattern slot n has bit 7 set. The CHR inversion bit therefore also picks which registers
// decide the mirroring (R0 and R1, or R2-R5).
void nesmap118_sync_chr() {
    uint32_t pages[8];
    nesmap_mmc3_chr_pages(core(), pages);
    if (chr_rom_present())
        nes_mapper->set_chr_x8(pages[0], pages[1], pages[2], pages[3], pages[4], pages[5], pages[6],
                               pages[7]);
    nes_mapper->set_nt_pages((pages[0] >> 7) & 1, (pages[1] >> 7) & 1, (pages[2] >> 7) & 1,
                             (pages[3] >> 7) & 1);
}

void nesmap118_reset() {
    clear_core();
    reset_registers(chr_rom_present());
    nesmap119_sync_prg();
    nesmap118_sync_chr();
}

void nesmap118_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    const uint32_t decoded = address & 0xE001;
    // No mirroring register: the CHR banks choose the name tables.
    if (decoded == 0xA000 || decoded == 0xA001) return;
    if (nesmap_mmc3_write_irq_side(&c, address, value, true)) return;
    // The CHR values are kept without CHR ROM too, for the name tables they choose.
    nesmap_mmc3_write_bank_side(&c, address, value, true, nesmap119_sync_prg, nesmap118_sync_chr);
}

void nesmap118_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&core(), line, 0);
}

// A page value with bit 6 set shows CHR RAM page value & 7, the others CHR ROM.
void nesmap119_sync_chr() {
    uint32_t pages[8];
    nesmap_mmc3_chr_pages(core(), pages);
    for (uint32_t slot = 0; slot < 8; slot++) {
        if (pages[slot] & 0x40)
            nes_mapper->set_ppu_page_ram(slot, pages[slot] & 7);
        else
            nesmap_set_chr_slot(slot, pages[slot]);
    }
}

void nesmap119_reset() {
    clear_core();
    reset_registers(true);
    nesmap119_sync_prg();
    nesmap119_sync_chr();
    // Pattern writes reach the RAM pages (CHR ROM pages stay unwritable through their own test).
    nes_ppu.chr_is_rom = 0;
}

void nesmap119_write_rom(uint32_t address, uint8_t value) {
    if (nesmap_mmc3_write_irq_side(&core(), address, value, true)) return;
    nesmap_mmc3_write_bank_side(&core(), address, value, chr_rom_present(), nesmap119_sync_prg,
                                nesmap119_sync_chr);
}

void nesmap248_sync_chr() {
    sync_chr_rom();
}

void nesmap248_reset() {
    clear_core();
    reset_registers(true);
    nesmap119_sync_prg();
    nesmap248_sync_chr();
}

void nesmap248_write_sram(uint32_t, uint8_t value) {
    nes_mapper->set_prg_x4(2u * value, 2u * value + 1, second_last(), last());
}

void nesmap248_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    switch (address & 0xE001) {
    case 0xA001: return;
    case 0xC000:
    case 0xC001:
        c.irq_counter = 190;
        c.irq_reload = 190;
        c.irq_enable = (address & 1) ? 1 : 0;
        return;
    default: break;
    }
    if (nesmap_mmc3_write_irq_side(&core(), address, value, true)) return;
    nesmap_mmc3_write_bank_side(&core(), address, value, true, nesmap119_sync_prg,
                                nesmap248_sync_chr);
}

} // namespace

void nesmap_install_112() {
    nes_mapper->reset = nesmap112_reset;
    nes_mapper->write_rom = nesmap112_write_rom;
    nes_mapper->scanline = nesmap248_scanline;
}

void nesmap_install_118() {
    nes_mapper->reset = nesmap118_reset;
    nes_mapper->write_rom = nesmap118_write_rom;
    nes_mapper->scanline = nesmap118_scanline;
}

void nesmap_install_119() {
    nes_mapper->reset = nesmap119_reset;
    nes_mapper->write_rom = nesmap119_write_rom;
    nes_mapper->scanline = nesmap248_scanline;
}

void nesmap_install_248() {
    nes_mapper->reset = nesmap248_reset;
    nes_mapper->write_rom = nesmap248_write_rom;
    nes_mapper->write_sram = nesmap248_write_sram;
    nes_mapper->scanline = nesmap248_scanline;
}

// ---- Board 115 --------------------------------------------------------------------------------

namespace {

void nesmap115_reset() {
    clear_core();
    nesmap_map_prg_first_last();
    if (chr_rom_present()) nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

void nesmap115_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    switch (address & 0xF001) {
    case 0x8000: c.command = value; break;
    case 0x8001: {
        const uint32_t reg = c.command & 7;
        const uint32_t v = value & 0x1Fu;
        if (reg < 2)
            set_chr_2k(2 * reg, v);
        else if (reg <= 5)
            nesmap_set_chr_slot(4 + (reg - 2), v);
        else if (reg == 6)
            nes_mapper->set_prg_8000(value & 15u);
        else
            nes_mapper->set_prg_a000(value & 15u);
        break;
    }
    case 0xE000: {
        const uint32_t v = value;
        nes_mapper->set_chr_x8(v, v + 1, v + 2, v + 3, v + 4, v + 5, v + 6, v + 7);
        break;
    }
    default: break;
    }
}

} // namespace

// The board's line counter has no register that arms it, so it is left out: it would never
// raise an IRQ.
void nesmap_install_115() {
    nes_mapper->reset = nesmap115_reset;
    nes_mapper->write_rom = nesmap115_write_rom;
}

// ---- Board 182 --------------------------------------------------------------------------------

void nesmap182_reset() {
    NesMmc3Core& c = core();
    c.command = 0;
    c.irq_enable = 0;
    c.irq_counter = 0;
    nesmap_map_prg_first_last();
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

namespace {

void nesmap182_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    switch (address & 0xF003) {
    case 0x8001: nes_mapper->set_mirroring((value & 1) ? 0 : 1); break;
    case 0xA000: c.command = value & 7; break;
    case 0xC000:
        switch (c.command) {
        case 0: set_chr_2k(0, value & 0xFEu); break;
        case 1: nesmap_set_chr_slot(5, value); break;
        case 2: set_chr_2k(2, value & 0xFEu); break;
        case 3: nesmap_set_chr_slot(7, value); break;
        case 4: nes_mapper->set_prg_8000(value); break;
        case 5: nes_mapper->set_prg_a000(value); break;
        case 6: nesmap_set_chr_slot(4, value); break;
        default: nesmap_set_chr_slot(6, value); break;
        }
        break;
    case 0xE003:
        c.irq_counter = value;
        c.irq_enable = value;
        break;
    default: break;
    }
}

// One-shot: counts down on lines 0-240 with rendering on; at 0 the IRQ is raised and the
// counter stops.
void nesmap182_scanline(uint32_t line) {
    NesMmc3Core& c = core();
    if (!c.irq_enable || line > 240 || !nesmap_rendering_on()) return;
    c.irq_counter = static_cast<uint8_t>(c.irq_counter - 1);
    if (c.irq_counter != 0) return;
    c.irq_enable = 0;
    nes_cpu_irq();
}

} // namespace

void nesmap182_save_state(uint8_t* bytes) {
    const NesMmc3Core& c = core();
    bytes[0] = c.irq_counter;
    bytes[1] = c.irq_enable;
    bytes[2] = c.command;
}

void nesmap182_load_state(const uint8_t* bytes) {
    NesMmc3Core& c = core();
    c.irq_counter = bytes[0];
    c.irq_enable = bytes[1];
    c.command = bytes[2] & 7;
}

void nesmap_install_182() {
    nes_mapper->reset = nesmap182_reset;
    nes_mapper->write_rom = nesmap182_write_rom;
    nes_mapper->scanline = nesmap182_scanline;
}

// ---- Board 189 --------------------------------------------------------------------------------

namespace {

void nesmap189_reset() {
    NesMmc3Core& c = core();
    c.irq_counter = 0;
    c.irq_reload = 0;
    c.irq_enable = 0;
    nesmap_map_prg_first_last();
    if (chr_rom_present()) nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
}

// $4100-$41FF: a 32 KB PRG bank.
void nesmap189_write_expansion(uint32_t address, uint8_t value) {
    if (address < 0x4100 || address > 0x41FF) return;
    const uint32_t base = 4u * ((value >> 4) & 3u);
    nes_mapper->set_prg_x4(base, base + 1, base + 2, base + 3);
}

void nesmap189_write_rom(uint32_t address, uint8_t value) {
    NesMmc3Core& c = core();
    switch (address) {
    case 0x8000: c.command = value; break;
    case 0x8001:
        switch (c.command) {
        case 0x40: set_chr_2k(0, value); break;
        case 0x41: set_chr_2k(2, value); break;
        case 0x42:
        case 0x43:
        case 0x44:
        case 0x45: nesmap_set_chr_slot(4 + (c.command - 0x42u), value); break;
        case 0x46: nes_mapper->set_prg_c000(value); break;
        case 0x47: nes_mapper->set_prg_a000(value); break;
        default: break;
        }
        break;
    case 0xA000: nes_mapper->set_mirroring((value & 1) ? 0 : 1); break;
    case 0xC000: c.irq_counter = value; break;
    case 0xC001: c.irq_reload = value; break;
    case 0xE000: c.irq_enable = 0; break;
    case 0xE001: c.irq_enable = 1; break;
    default: break;
    }
}

// Counts down on lines 0-239 with rendering on while enabled; at 0 it reloads and raises the
// IRQ.
void nesmap189_scanline(uint32_t line) {
    nesmap_mmc3_count_line(&core(), line, 1);
}

} // namespace

void nesmap189_save_state(uint8_t* bytes) {
    const NesMmc3Core& c = core();
    bytes[0] = c.irq_counter;
    bytes[1] = c.irq_enable;
    bytes[2] = c.irq_reload;
    bytes[3] = c.command;
}

void nesmap189_load_state(const uint8_t* bytes) {
    NesMmc3Core& c = core();
    c.irq_counter = bytes[0];
    c.irq_enable = bytes[1] ? 1 : 0;
    c.irq_reload = bytes[2];
    c.command = bytes[3];
}

void nesmap_install_189() {
    nes_mapper->reset = nesmap189_reset;
    nes_mapper->write_rom = nesmap189_write_rom;
    nes_mapper->write_expansion = nesmap189_write_expansion;
    nes_mapper->scanline = nesmap189_scanline;
}

// ---- Board 245 --------------------------------------------------------------------------------

namespace {

struct Board245 {
    NesMmc3Core core;
    int32_t cycles; // 16-bit CPU-cycle counter; may run below zero until it is written again
};

Board245& board245() {
    return *nesmap_board_state<Board245>();
}

void nesmap245_reset() {
    Board245& b = board245();
    b.core.command = 0;
    b.core.irq_enable = 0;
    b.cycles = 0;
    nesmap_map_prg_first_last();
}

void nesmap245_write_rom(uint32_t address, uint8_t value) {
    Board245& b = board245();
    const int32_t low = b.cycles & 0xFF;
    const int32_t high = b.cycles & 0xFF00;
    switch (address & 0xF007) {
    case 0x8000: b.core.command = value; break;
    case 0x8001:
        if ((b.core.command & 7) == 6) nes_mapper->set_prg_8000(value);
        if ((b.core.command & 7) == 7) nes_mapper->set_prg_a000(value);
        break;
    case 0xA001: b.core.irq_enable = value; break;
    case 0xE000: b.cycles = high | value; break;
    case 0xE001: b.cycles = (int32_t(value) << 8) | low; break;
    default: break;
    }
}

// 114 CPU cycles a line on lines 0-240 while enabled; at 0 or below the IRQ is raised once.
void nesmap245_scanline(uint32_t line) {
    Board245& b = board245();
    if (!b.core.irq_enable || line > 240) return;
    b.cycles -= 114;
    if (b.cycles > 0) return;
    b.core.irq_enable = 0;
    nes_cpu_irq();
}

} // namespace

void nesmap_install_245() {
    nes_mapper->reset = nesmap245_reset;
    nes_mapper->write_rom = nesmap245_write_rom;
    nes_mapper->scanline = nesmap245_scanline;
}
