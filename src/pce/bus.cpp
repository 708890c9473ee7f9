// The PC Engine bus: the bank map built from the card image, the I/O page decode, the timer, the
// interrupt controller and the pad port with its five-pad multitap.
#include "frontend/util.h"
#include "pce/pce.h"

namespace {

constexpr uint8_t BANK_CD_FIRST = 0x68;
constexpr uint8_t BANK_CD_LAST = 0x87;
constexpr uint8_t BANK_BACKUP = 0xF7;
constexpr uint8_t BANK_RAM = 0xF8;
constexpr uint8_t BANK_IO = 0xFF;

// Bank base for image bank d, or the 0xFF bank when d lies past the image.
uint8_t* rom_bank(uint32_t d) {
    if (!pce_map.rom || d >= pce_map.rom_banks) return pce_map.open_bank;
    return pce_map.rom + static_cast<size_t>(d) * PCE_BANK_SIZE;
}

// The pages again from the banks they were last mapped to: the CPU may hold its mapping
// registers in a copy of its own while it runs, the bus keeps them as they were set.
void remap_pages() {
    for (int i = 0; i < 8; ++i)
        huc_map_page(i, pce_map.page_bank[i]);
}

} // namespace

int pce_map_rom(uint8_t* rom, uint32_t banks) {
    PceMemMap& m = pce_map;
    m.rom = rom;
    m.rom_banks = banks;
    for (uint8_t*& b : m.bank)
        b = nullptr;
    m.cycles_per_line = PCE_CYCLES_PER_LINE;
    m.timer_period = PCE_TIMER_PERIOD;
    uint32_t mask = 1;
    while (mask < banks)
        mask <<= 1;
    mask -= 1;
    for (uint32_t b = 0; b < BANK_BACKUP; ++b) {
        if (banks == 48) {
            // 384 KB cards are a 256 KB and a 128 KB chip: the first answers at banks 0x00-0x3F
            // (twice), the second at 0x40-0x7F (four times), nothing at 0x80 and above
            if (b < 0x40)
                m.bank[b] = rom_bank(b & 0x1F);
            else if (b < 0x80)
                m.bank[b] = rom_bank(0x20 + (b & 0x0F));
            else
                m.bank[b] = m.open_bank;
            continue;
        }
        m.bank[b] = rom_bank(b & mask);
    }
    uint8_t* cd_ram = pce_cd_ram();
    for (uint32_t b = BANK_CD_FIRST; b <= BANK_CD_LAST; ++b) {
        uint8_t* dest = cd_ram + (b - BANK_CD_FIRST) * PCE_BANK_SIZE;
        fe_memcpy(dest, m.bank[b], PCE_BANK_SIZE);
        m.bank[b] = dest;
    }
    m.bank[BANK_BACKUP] = pce_backup_ram;
    for (uint32_t i = 0; i < 4; ++i)
        m.bank[BANK_RAM + i] = pce_state->ram + i * PCE_BANK_SIZE;
    m.bank[BANK_IO] = m.io;
    return 1;
}

void pce_mem_write_special(uint16_t address, uint8_t value) {
    uint8_t* bank = pce_map.page[address >> 13];
    if (bank == pce_map.io) {
        pce_io_write(address, value);
    } else if (bank == pce_map.open_bank) {
        // nothing behind this bank
    } else if (pce_map.rom_banks > 256 && (address & 0x1FFC) == 0x1FF0 && pce_is_rom_bank(bank)) {
        pce_rom_window(address);
    } else {
        bank[address & 0x1FFF] = value;
    }
}

bool pce_is_rom_bank(const uint8_t* bank) {
    const uint8_t* rom = pce_map.rom;
    return rom && bank >= rom &&
           bank < rom + static_cast<size_t>(pce_map.rom_banks) * PCE_BANK_SIZE;
}

void pce_rom_window(uint16_t address) {
    const uint32_t base = 0x80000u * ((address & 3u) + 1);
    for (uint32_t b = 0x40; b < 0x80; ++b) {
        const uint32_t d = (base >> 13) + (b - 0x40);
        pce_map.bank[b] = rom_bank(d);
    }
    remap_pages();
}

// ---- I/O page ---------------------------------------------------------------------------------

uint8_t pce_io_read(uint16_t address) {
    switch (address & 0x1E00) {
    case 0x0000:
    case 0x0200: return pce_vdc_read(address);
    case 0x0400: return pce_vce_read(address);
    case 0x0800: return pce_psg_read(address);
    case 0x0C00:
    case 0x0E00: return pce_timer_read(address);
    case 0x1000: return pce_pad_read(address);
    case 0x1400: return pce_irq_read(address);
    case 0x1800: return pce_cd_read(address);
    case 0x1A00: return pce_arcade_read(address);
    default: return 0xFF;
    }
}

void pce_io_write(uint16_t address, uint8_t value) {
    switch (address & 0x1E00) {
    case 0x0000:
    case 0x0200: pce_vdc_write(address, value); break;
    case 0x0400:
    case 0x0600: pce_vce_write(address, value); break;
    case 0x0800:
    case 0x0A00: pce_psg_write(address, value); break;
    case 0x0C00:
    case 0x0E00: pce_timer_write(address, value); break;
    case 0x1000:
    case 0x1200: pce_pad_write(address, value); break;
    case 0x1400:
    case 0x1600: pce_irq_write(address, value); break;
    case 0x1800: pce_cd_write(address, value); break;
    case 0x1A00: pce_arcade_write(address, value); break;
    default: break;
    }
}

// ---- Timer --------------------------------------------------------------------------------------

void pce_timer_write(uint16_t address, uint8_t value) {
    PceState* s = pce_state;
    if (!(address & 1)) {
        s->timer_reload = value & 0x7F;
        return;
    }
    if ((value & 1) && !s->timer_enable) s->timer_counter = s->timer_reload;
    s->timer_enable = value & 1;
}

uint8_t pce_timer_read(uint16_t address) {
    return (address & 1) ? 0xFF : pce_state->timer_counter;
}

int pce_timer_tick() {
    PceState* s = pce_state;
    if (!s->timer_enable) return 0;
    s->timer_counter = static_cast<uint8_t>(s->timer_counter - 1);
    if (s->timer_counter <= 0x80) return 0;
    s->timer_counter = s->timer_reload;
    if (s->irq_mask & 4) return 0;
    s->irq_status |= 4;
    return 4;
}

// ---- Interrupt controller --------------------------------------------------------------------

void pce_irq_write(uint16_t address, uint8_t value) {
    PceState* s = pce_state;
    if ((address & 3) == 2) s->irq_mask = value;
    if ((address & 3) == 3)
        s->irq_status = static_cast<uint8_t>((s->irq_status | (value & 0xFC)) & ~4);
}

uint8_t pce_irq_read(uint16_t address) {
    PceState* s = pce_state;
    if ((address & 3) == 2) return s->irq_mask;
    if ((address & 3) == 3) {
        const uint8_t v = s->irq_status;
        s->irq_status = 0;
        return v;
    }
    return 0xFF;
}

// ---- Pads ---------------------------------------------------------------------------------------

void pce_pad_write(uint16_t, uint8_t value) {
    pce_state->pad_sel = value & 1;
    if (value & 2) pce_state->tap_index = 0;
}

uint8_t pce_pad_read(uint16_t) {
    PceState* s = pce_state;
    const int index = s->tap_index % 5;
    const uint16_t word = s->pad_word[index];
    const uint8_t w = static_cast<uint8_t>(~(word >> (s->pad_shift[index] & 8)));
    if (s->pad_sel & 1) return static_cast<uint8_t>(w >> 4);
    if (word & 0xF000) s->pad_shift[index] ^= 8;
    s->tap_index = static_cast<uint8_t>((index + 1) % 5);
    return w & 0x0F;
}
