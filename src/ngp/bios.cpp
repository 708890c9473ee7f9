// The Neo Geo Pocket's built-in BIOS: a 64 KB image of vectors, trap bytes, the system font and a
// RETI, and the services that the trap byte runs in the emulator itself.
#include <cstring>

#include "frontend/util.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"

namespace {

constexpr uint32_t SERVICE_ENTRIES[27] = {
    0xFF27A2, 0xFF1030, 0xFF1440, 0xFF12B4, 0xFF1222, 0xFF8D8A, 0xFF6FD8, 0xFF7042, 0xFF7082,
    0xFF149B, 0xFF1033, 0xFF1487, 0xFF731F, 0xFF70CA, 0xFF17C4, 0xFF1032, 0xFF2BBD, 0xFF2C0C,
    0xFF2C44, 0xFF2C86, 0xFF2CB4, 0xFF2D27, 0xFF2D33, 0xFF2D3A, 0xFF2D4E, 0xFF2D6C, 0xFF2D85};

// Bank-3 argument registers by register code.
constexpr uint8_t RA3 = 0x30, RB3 = 0x35, RC3 = 0x34, RWA3 = 0x30, RBC3 = 0x34, XDE3 = 0x38,
                  XHL3 = 0x3C;

void ret() {
    tlcs_cpu.pc = tlcs_pop32();
}

// Service 4: where RC3 stores its 3-bit priority (address, high field).
void set_priority() {
    static const struct {
        uint8_t at;
        bool high;
    } fields[10] = {{0x70, false}, {0x71, true},  {0x73, false}, {0x73, true},  {0x74, false},
                    {0x74, true},  {0x79, false}, {0x79, true},  {0x7A, false}, {0x7A, true}};
    uint8_t which = tlcs_code_read8(RC3);
    if (which >= 10) return;
    uint8_t& b = ngp_mem->ram[fields[which].at];
    uint8_t value = tlcs_code_read8(RB3) & 7;
    b = fields[which].high ? static_cast<uint8_t>((b & 0x8F) | value << 4)
                           : static_cast<uint8_t>((b & 0xF8) | value);
}

// Service 5: the font into tile RAM at 0xA000, 2 bits a pixel.
void font_to_tiles() {
    uint8_t a = tlcs_code_read8(RA3);
    uint32_t fg = a & 3, bg = a >> 4;
    uint8_t* ram = ngp_mem->ram;
    const uint8_t* font = ngp_mem->bios + (NGP_FONT_ADDRESS & 0xFFFF);
    for (uint32_t i = 0; i < 2048; ++i) {
        uint32_t at = 0xA000 + 2 * i;
        uint32_t w = ram[at] | ram[at + 1] << 8;
        for (int bit = 7; bit >= 0; --bit)
            w = ((w << 2) | ((font[i] >> bit) & 1 ? fg : bg)) & 0xFFFF;
        ram[at] = static_cast<uint8_t>(w);
        ram[at + 1] = static_cast<uint8_t>(w >> 8);
    }
}

// Service 6: RBC3 x 256 bytes from XHL3 to chip offset XDE3.
void flash_write() {
    uint32_t base = tlcs_code_read8(RA3) == 1 ? 0x800000 : 0x200000;
    uint32_t count = uint32_t(tlcs_code_read16(RBC3)) * 64;
    uint32_t from = tlcs_code_read32(XHL3), to = tlcs_code_read32(XDE3);
    ngp_flash_service_begin();
    for (uint32_t k = 0; k < count; ++k)
        ngp_write32(to + 4 * k + base, ngp_read32(from + 4 * k));
    if (ngp_flash_service_end()) {
        tlcs_code_write8(RA3, 0xFF);
    } else {
        fe_nop_hook(to + base, count * 4); // the flash log records nothing
        tlcs_code_write8(RA3, 0);
    }
}

void serial_done() {
    ngp_interrupt(11);
    ngp_dma_trigger(0x18);
}

void run_service(int i) {
    switch (i) {
    case 0: // shut down: stay on the trap with the sentinel in place of the return address
        tlcs_pop32();
        tlcs_push32(NGP_SHUTDOWN_SENTINEL);
        return;
    case 2: {
        uint32_t to = tlcs_code_read32(XHL3);
        for (uint32_t k = 0; k < 7; ++k)
            if (to < NGP_RAM_SIZE && k < NGP_RAM_SIZE - to)
                ngp_mem->ram[to + k] = ngp_mem->ram[0x91 + k];
        break;
    }
    case 4: set_priority(); break;
    case 5: font_to_tiles(); break;
    case 6: flash_write(); break;
    case 7:
    case 8:
    case 9:
    case 11:
    case 13:
    case 16: tlcs_code_write8(RA3, 0); break;
    case 19:
        fe_nop_hook(tlcs_code_read8(RB3)); // the serial log records nothing
        ret();
        serial_done();
        tlcs_code_write8(RA3, 0);
        return;
    case 20: tlcs_code_write8(RA3, fe_return_zero() ? 0 : 1); break;
    case 21: ngp_mem->ram[0xB2] = 0; break;
    case 22: ngp_mem->ram[0xB2] = 1; break;
    case 23:
    case 24: tlcs_code_write16(RWA3, 0); break;
    case 25: {
        ret();
        while (tlcs_code_read8(RB3) != 0) {
            fe_nop_hook(ngp_read8(tlcs_code_read32(XHL3)));
            tlcs_code_write32(XHL3, tlcs_code_read32(XHL3) + 1);
            tlcs_code_write8(RB3, static_cast<uint8_t>(tlcs_code_read8(RB3) - 1));
        }
        serial_done();
        return;
    }
    default: break;
    }
    ret();
}

} // namespace

void ngp_bios_install() {
    uint8_t* bios = ngp_mem->bios;
    std::memset(bios, 0, NGP_PAGE_SIZE + NGP_PAD);
    for (int i = 0; i < 27; ++i) {
        uint32_t v = SERVICE_ENTRIES[i];
        for (int b = 0; b < 4; ++b)
            bios[0xFE00 + 4 * i + b] = static_cast<uint8_t>(v >> (8 * b));
        bios[v & 0xFFFF] = NGP_BIOS_TRAP_OPCODE;
    }
    std::memcpy(bios + (NGP_FONT_ADDRESS & 0xFFFF), NGP_FONT, sizeof NGP_FONT);
    bios[NGP_BIOS_RETI & 0xFFFF] = 0x07;
    bios[0xFFFE] = 0x68; // JR T,-2: the idle loop without a cartridge
    bios[0xFFFF] = 0xFE;
}

void ngp_bios_call() {
    tlcs_idle_spoil();
    uint32_t pc = tlcs_cpu.pc;
    if (((pc >> 16) & 0xFF) != 0xFF) return; // outside the BIOS page: a 1-byte no-op
    uint32_t trap = (pc - 1) & 0xFFFFFF;
    tlcs_cpu.cycles = 8;
    tlcs_cpu.pc = trap;
    for (int i = 0; i < 27; ++i) {
        if (SERVICE_ENTRIES[i] == trap) {
            run_service(i);
            return;
        }
    }
    ret();
}
