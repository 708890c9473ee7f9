// Neo Geo Pocket memory: address translation for the main CPU, the cartridge flash's command and
// identification logic, write side effects, I/O reset values, the BIOS work area and reset.
#include <cstring>

#include "frontend/util.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"

NgpMemory* ngp_mem = nullptr;
NgpVideoWork* ngp_video = nullptr;
uint8_t* ngp_cart = nullptr;
uint32_t ngp_cart_size = 0;
int ngp_load_mode = 0;

namespace {

// The cells that stand for unmapped addresses: reads give 0, writes are lost.
const uint8_t read_cell[NGP_PAD] = {};
uint8_t write_cell[NGP_PAD];
const uint8_t id_cell[NGP_PAD] = {0xFF, 0xFF, 0xFF, 0xFF};
bool command_armed = false;
bool id_armed = false;
bool flash_service = false;
bool access_fault = false;
constexpr uint32_t WORK_RAM_LOW = 0x4000, WORK_RAM_HIGH = 0x7000; // below the shared sound RAM

constexpr uint8_t make_default(int a) {
    switch (a) {
    case 0x0D: return 0x08;
    case 0x10: return 0x34;
    case 0x11: return 0x3C;
    case 0x15: return 0x3F;
    case 0x18: return 0x3F;
    case 0x19: return 0xFF;
    case 0x1A: return 0x2D;
    case 0x1B: return 0x01;
    case 0x1E: return 0x03;
    case 0x1F: return 0xB2;
    case 0x20: return 0x80;
    case 0x22: return 0x01;
    case 0x23: return 0x90;
    case 0x24: return 0x03;
    case 0x25: return 0xB0;
    case 0x26: return 0x90;
    case 0x27: return 0x62;
    case 0x28: return 0x05;
    case 0x2C: return 0x0C;
    case 0x2D: return 0x0C;
    case 0x2E: return 0x4C;
    case 0x2F: return 0x4C;
    case 0x38: return 0x30;
    case 0x3C: return 0x20;
    case 0x3D: return 0xFF;
    case 0x3E: return 0x80;
    case 0x3F: return 0x7F;
    case 0x48: return 0x30;
    case 0x51: return 0x20;
    case 0x52: return 0x69;
    case 0x53: return 0x15;
    case 0x68: return 0x17;
    case 0x69: return 0x17;
    case 0x6A: return 0x03;
    case 0x6B: return 0x03;
    case 0x6C: return 0x02;
    case 0x6F: return 0x4E;
    case 0x70: return 0x02;
    case 0x71: return 0x32;
    case 0xB4: return 0x0A;
    case 0xB8: return 0xAA;
    case 0xB9: return 0xAA;
    default: break;
    }
    if ((a >= 0x02 && a <= 0x0C) || a == 0x0E || a == 0x0F || (a >= 0x12 && a <= 0x14) ||
        a == 0x1C || a == 0x1D || (a >= 0x5C && a <= 0x5F))
        return 0xFF;
    return 0;
}

struct IoDefaults {
    uint8_t bytes[256];
};
constexpr IoDefaults make_defaults() {
    IoDefaults d{};
    for (int i = 0; i < 256; ++i)
        d.bytes[i] = make_default(i);
    return d;
}
constexpr IoDefaults NGP_IO_DEFAULTS = make_defaults();

// A host location and how many bytes of its region follow it (wide accesses stop there).
struct Place {
    uint8_t* at;
    uint32_t room;
};

inline bool fault_region(uint32_t a) {
    return (a >= 0x100000 && a < 0x200000) || (a >= 0x400000 && a < 0x800000) ||
           (a >= 0xA00000 && a < 0xF00000);
}

Place cart_place(uint32_t offset) {
    if (ngp_cart && offset < ngp_cart_size) return {ngp_cart + offset, ngp_cart_size - offset};
    return {write_cell, NGP_PAD};
}

// The processor's plain pages (see tlcs_data_pages): the RAM page (its top 16 KB reads 0 both
// ways), the BIOS page and its repeats, and both cartridge windows while no identification is
// armed (the next cartridge read answers it); stores go straight to the work RAM, which has no
// side effects. Unmapped pages go through the bus, which may have to raise the access fault.
void sync_plain_pages() {
    for (auto& page : tlcs_data_pages)
        page = nullptr;
    tlcs_store_base = nullptr;
    tlcs_store_low = tlcs_store_span = 0;
    if (!ngp_mem) return;
    tlcs_data_pages[0x00] = ngp_mem->ram;
    for (uint32_t i = 0xF0; i <= 0xFF; ++i)
        tlcs_data_pages[i] = ngp_mem->bios;
    if (ngp_cart && !id_armed) {
        for (uint32_t i = 0; i < 32; ++i) {
            tlcs_data_pages[0x20 + i] = ngp_cart + i * 0x10000;
            tlcs_data_pages[0x80 + i] = ngp_cart + 0x200000 + i * 0x10000;
        }
    }
    tlcs_store_base = ngp_mem->ram + WORK_RAM_LOW;
    tlcs_store_low = WORK_RAM_LOW;
    tlcs_store_span = WORK_RAM_HIGH - WORK_RAM_LOW;
}

// Arms or disarms the identification answer; the cartridge pages stop or start being plain.
void set_id_armed(bool on) {
    if (id_armed == on) return;
    id_armed = on;
    for (uint32_t i = 0; i < 32; ++i) {
        tlcs_data_pages[0x20 + i] = on || !ngp_cart ? nullptr : ngp_cart + i * 0x10000;
        tlcs_data_pages[0x80 + i] = on || !ngp_cart ? nullptr : ngp_cart + 0x200000 + i * 0x10000;
    }
}

const uint8_t* ngp_map_read(uint32_t address) {
    uint32_t a = address & 0xFFFFFF;
    if (a < NGP_RAM_SIZE) return ngp_mem->ram + a;
    if (a >= 0xF00000) return ngp_mem->bios + (a & 0xFFFF);
    if (a >= 0x200000 && a < 0x400000) {
        if (id_armed) {
            set_id_armed(false);
            if (a == 0x220000 || a == 0x230000) return id_cell;
        }
        return ngp_cart ? ngp_cart + (a & 0x1FFFFF) : read_cell;
    }
    if (a >= 0x800000 && a < 0xA00000) return ngp_cart ? ngp_cart + (a - 0x600000) : read_cell;
    if (flash_service && fault_region(a)) access_fault = true;
    return read_cell;
}

Place ngp_map_write(uint32_t address) {
    uint32_t a = address & 0xFFFFFF;
    if (a < NGP_RAM_SIZE) return {ngp_mem->ram + a, NGP_RAM_SIZE - a};
    if (flash_service) {
        if (ngp_cart && a >= 0x200000 && a < 0x400000) {
            Place p = cart_place(a - 0x200000);
            if (p.at != write_cell) {
                ngp_flash_mark(a - 0x200000, 4);
                return p;
            }
        } else if (ngp_cart && a >= 0x800000 && a < 0xA00000) {
            Place p = cart_place(a - 0x600000);
            if (p.at != write_cell) {
                ngp_flash_mark(a - 0x600000, 4);
                return p;
            }
        }
        access_fault = true;
        return {write_cell, NGP_PAD};
    }
    if (a >= 0x200000 && a < 0x400000 && ngp_cart) {
        if (a == 0x202AAA || a == 0x205555) {
            command_armed = true;
        } else if (a == 0x220000 || a == 0x230000) {
            set_id_armed(true);
        } else if (command_armed) {
            fe_nop_hook(a & 0xFFFF00, 256); // the flash log records nothing
            command_armed = false;
            ngp_flash_mark(a - 0x200000, 4);
            return cart_place(a - 0x200000);
        }
    }
    return {write_cell, NGP_PAD};
}

// Stores to the work RAM have no effect besides their bytes, and the processor makes them straight
// into the RAM (sync_plain_pages): a side effect added for them here must leave them out of it.
inline void store(uint32_t address, uint32_t value, uint32_t n) {
    if (tlcs_idle_watch) tlcs_idle_note(address, n, true, value);
    uint32_t a = address & 0xFFFFFF;
    if (a + n <= NGP_RAM_SIZE) {
        // Wholly in RAM (the common case): only I/O and palette addresses have more to do.
        for (uint32_t i = 0; i < n; ++i)
            ngp_mem->ram[a + i] = static_cast<uint8_t>(value >> (8 * i));
        if (a < 0x100 || (a >= 0x8200 && a < 0x8380)) ngp_after_write(address);
        return;
    }
    tlcs_idle_code_written();
    Place p = ngp_map_write(address);
    // Bytes past the end of the region (RAM, the loaded image) are dropped one by one.
    for (uint32_t i = 0; i < n && i < p.room; ++i)
        p.at[i] = static_cast<uint8_t>(value >> (8 * i));
    ngp_after_write(address);
}

} // namespace

// ---- Main-CPU data access --------------------------------------------------------------------

uint8_t ngp_read8(uint32_t address) {
    if (tlcs_idle_watch) tlcs_idle_note(address, 1, false, 0);
    uint32_t a = address & 0xFFFFFF;
    if (a < NGP_RAM_SIZE) return ngp_mem->ram[a];
    return *ngp_map_read(a);
}
uint16_t ngp_read16(uint32_t address) {
    if (tlcs_idle_watch) tlcs_idle_note(address, 2, false, 0);
    uint32_t a = address & 0xFFFFFF;
    const uint8_t* p = a < NGP_RAM_SIZE ? ngp_mem->ram + a : ngp_map_read(a);
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t ngp_read32(uint32_t address) {
    if (tlcs_idle_watch) tlcs_idle_note(address, 4, false, 0);
    uint32_t a = address & 0xFFFFFF;
    const uint8_t* p = a < NGP_RAM_SIZE ? ngp_mem->ram + a : ngp_map_read(a);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
const uint8_t* ngp_read_span(uint32_t address, uint32_t n) {
    if (address > 0xFFFFFF || n > 0x1000000 - address) return nullptr; // the bus would wrap
    uint32_t a = address, end = address + n;
    if (end <= NGP_RAM_SIZE) return ngp_mem->ram + a;
    // The BIOS page repeats through 0xF00000-0xFFFFFF: a span may not cross a repeat.
    if (a >= 0xF00000) return (a >> 16) == ((end - 1) >> 16) ? ngp_mem->bios + (a & 0xFFFF) : nullptr;
    // A cartridge read while the identification is armed disarms it and may read the id.
    if (!ngp_cart || id_armed) return nullptr;
    if (a >= 0x200000 && end <= 0x400000) return ngp_cart + (a & 0x1FFFFF);
    if (a >= 0x800000 && end <= 0xA00000) return ngp_cart + (a - 0x600000);
    return nullptr;
}
void ngp_after_direct_stores(uint32_t first, uint32_t last) {
    // A store that starts in a palette marks that palette (as ngp_after_write does).
    for (uint32_t p = 0; p < 3; ++p) {
        uint32_t low = 0x8200 + 0x80 * p;
        if (first < low + 0x80 && last >= low)
            ngp_video->palette_dirty |= static_cast<uint8_t>(1u << p);
    }
}
void ngp_write8(uint32_t address, uint8_t value) {
    store(address, value, 1);
}
void ngp_write16(uint32_t address, uint16_t value) {
    store(address, value, 2);
}
void ngp_write32(uint32_t address, uint32_t value) {
    store(address, value, 4);
}

void ngp_after_write(uint32_t address) {
    uint32_t a = address & 0xFFFFFF;
    if (a >= 0x8200 && a < 0x8380) {
        ngp_video->palette_dirty |= static_cast<uint8_t>(1u << ((a - 0x8200) >> 7));
        return;
    }
    if (a > 0xFF) return;
    uint8_t* io = ngp_mem->ram;
    switch (a) {
    case 0xA0:
    case 0xA1:
        if (io[0xB8] == 0x55 && io[0xB9] == 0xAA)
            ngp_psg_write(a == 0xA1 ? NGP_TONE_CHIP : NGP_NOISE_CHIP, io[a]);
        break;
    case 0xA2: ngp_dac_write(); break;
    case 0x20:
        for (int t = 0; t < 4; ++t)
            if (!(io[0x20] & (1u << t))) ngp_mem->timer_counter[t] = 0;
        break;
    case 0xB8:
    case 0xB9: ngp_sound_cpu_sync(); break;
    case 0xBA: ngp_sound_cpu_nmi(); break;
    default: break;
    }
}

void ngp_flash_service_begin() {
    access_fault = false;
    flash_service = true;
}
int ngp_flash_service_end() {
    flash_service = false;
    return access_fault ? 1 : 0;
}

// ---- Load, work area, reset ------------------------------------------------------------------

void ngp_memory_clear() {
    std::memset(ngp_video, 0, sizeof *ngp_video);
    std::memset(ngp_mem, 0, sizeof *ngp_mem);
    tlcs_build_fetch_map(ngp_mem->ram, ngp_mem->bios, ngp_cart);
    id_armed = false;
    sync_plain_pages();
}

namespace {
void put16(uint32_t a, uint32_t v) {
    ngp_mem->ram[a] = static_cast<uint8_t>(v);
    ngp_mem->ram[a + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint32_t a, uint32_t v) {
    put16(a, v & 0xFFFF);
    put16(a + 2, v >> 16);
}
uint32_t cart32(uint32_t at) {
    return uint32_t(ngp_cart[at]) | uint32_t(ngp_cart[at + 1]) << 8 |
           uint32_t(ngp_cart[at + 2]) << 16 | uint32_t(ngp_cart[at + 3]) << 24;
}
} // namespace

uint32_t ngp_start_address() {
    return ngp_cart ? cart32(0x1C) : 0;
}

void ngp_bios_init_ram() {
    command_armed = id_armed = false;
    flash_service = access_fault = false;
    sync_plain_pages();
    uint8_t* ram = ngp_mem->ram;
    std::memset(ram, 0, NGP_RAM_SIZE);
    std::memcpy(ram, NGP_IO_DEFAULTS.bytes, 256);
    uint8_t mode;
    if (ngp_cart) {
        put32(0x6C00, cart32(0x1C));
        uint32_t catalogue = uint32_t(ngp_cart[0x20]) | uint32_t(ngp_cart[0x21]) << 8;
        put16(0x6C04, catalogue);
        put16(0x6E82, catalogue);
        ram[0x6C06] = ram[0x6E84] = ngp_cart[0x22];
        std::memcpy(ram + 0x6C08, ngp_cart + 0x24, 12);
        ram[0x6C58] = 1;
        ram[0x6C59] = ngp_cart_size > 0x200000 ? 1 : 0;
        ram[0x6C55] = 1;
        mode = ngp_cart[0x23];
    } else {
        put32(0x6C00, 0x00FF970A);
        put16(0x6C04, 0xFFFF);
        ram[0x6C06] = 0;
        std::memcpy(ram + 0x6C08, "NEOGEOPocket", 13);
        mode = NGP_MODE_COLOR;
    }
    ram[0x6F80] = 0xFF;
    ram[0x6F81] = 0x03;
    ram[0x6F84] = 0x40;
    ram[0x6F85] = ram[0x6F86] = ram[0x6F87] = 0;
    if (ngp_load_mode == 0)
        mode = 0;
    else if (ngp_load_mode == 1)
        mode = NGP_MODE_COLOR;
    ram[0x6F91] = ram[0x6F95] = mode;
    for (uint32_t a = 0x6FB8; a <= 0x6FFC; a += 4)
        put32(a, NGP_BIOS_RETI);
    static const struct {
        uint16_t at;
        uint8_t v;
    } video[] = {{0x8000, 0xC0}, {0x8002, 0},    {0x8003, 0},    {0x8004, 0xFF}, {0x8005, 0xFF},
                 {0x8006, 0xC6}, {0x8012, 0},    {0x8118, 0x80}, {0x83E0, 0xFF}, {0x83E1, 0x0F},
                 {0x83F0, 0xFF}, {0x83F1, 0x0F}, {0x8400, 0xFF}, {0x8402, 0x80}};
    for (const auto& v : video)
        ram[v.at] = v.v;
}

void ngp_reset() {
    ngp_sound_cpu_reset();
    ngp_bios_init_ram();
    tlcs_reset(ngp_cart ? ngp_start_address() & 0xFFFFFF : 0xFFFFFE);
    tlcs_idle_enabled = true; // every access of this bus is reported
    ngp_timers_reset();
    ngp_dma_reset();
}
