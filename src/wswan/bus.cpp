// The WonderSwan bus: sixteen 64 KB banks, the 256 I/O ports with their actions, the internal and
// cartridge EEPROMs, keypad, clock stub, general DMA and the interrupt controller.
#include <array>

#include "frontend/frontend.h"
#include "wswan/machine.h"
#include "wswan/v30.h"

// Dereferenced with no null check by every function here for its ports, RAM, SRAM and EEPROM, so
// it must be set before any bus call.
WsMachine* ws_machine;
WsRenderCache* ws_render_cache;
// One pointer for each 64 KB window: bits 16-19 of an address choose the window and the low 16
// bits index into it.
uint8_t* ws_banks[16];
uint8_t* ws_image;
int ws_image_size;
// Only the values 1FFFFh and 3FFFFh enable SRAM bank bits on port C1h; any other value keeps bank
// 1 on the first 64 KB of SRAM.
uint32_t ws_sram_mask;
// Zero means there is no cartridge EEPROM: port C4h then reads FFh and writes to C4h or C5h are
// dropped. Any other value masks the byte offset.
uint32_t ws_eeprom_mask;
ButtonMask ws_buttons;
int ws_rtc_count;
int ws_line;
uint8_t ws_colour_console = 1;

namespace {

// While the reset replays the port values, the EEPROM data ports only store their byte.
bool ws_port_replay;

// Ports 00h-C8h at machine reset.
constexpr std::array<uint8_t, 201> make_port_reset_values() {
    // Covers ports 00h-C8h (201 entries); every port not set here resets to 0.
    std::array<uint8_t, 201> v{};
    v[0x02] = 0x9D;
    v[0x03] = 0xBB;
    v[0x07] = 0x26;
    constexpr uint8_t w08[8] = {0xFE, 0xDE, 0xF9, 0xFB, 0xDB, 0xD7, 0x7F, 0xF5};
    for (int i = 0; i < 8; i++)
        v[0x08 + i] = w08[i];
    v[0x14] = 0x01;
    v[0x16] = 0x9E;
    v[0x17] = 0x9B;
    constexpr uint8_t pool[4] = {0x99, 0xFD, 0xB7, 0xDF};
    for (int i = 0; i < 4; i++)
        v[0x1C + i] = pool[i];
    constexpr uint8_t pal[32] = {0x30, 0x57, 0x75, 0x76, 0x15, 0x73, 0x77, 0x77, 0x20, 0x75, 0x50,
                                 0x36, 0x70, 0x67, 0x50, 0x77, 0x57, 0x54, 0x75, 0x77, 0x75, 0x17,
                                 0x37, 0x73, 0x50, 0x57, 0x60, 0x77, 0x70, 0x77, 0x10, 0x73};
    for (int i = 0; i < 32; i++)
        v[0x20 + i] = pal[i];
    v[0x60] = 0x0A;
    v[0x6B] = 0x0F;
    v[0x8D] = 0x1F;
    v[0x91] = 0x80;
    v[0x9E] = 0x03;
    v[0xA0] = 0x85;
    v[0xB1] = 0xDB;
    v[0xB5] = 0x40;
    v[0xBA] = 0x01;
    v[0xBC] = 0x42;
    v[0xBE] = 0x83;
    v[0xC0] = 0x2F;
    v[0xC1] = 0x3F;
    v[0xC2] = 0xFF;
    v[0xC3] = 0xFF;
    v[0xC8] = 0xD1;
    return v;
}
// ws_ports_reset writes each value through ws_port_write, so bank mapping, shade and palette
// marking happen just as they do for a program's write.
constexpr std::array<uint8_t, 201> WS_PORT_RESET_VALUES = make_port_reset_values();

inline uint8_t* ports() {
    return ws_machine->ports;
}

// Offset of ROM bank number n (0-255, counted from the end of the image: FFh is the last 64 KB).
// Numbers that lie before the start of a small image wrap around its 64 KB bank count.
int rom_offset_from_end(int n) {
    // With a 256 KB image (4 banks), n=FFh gives distance 1 and offset 30000h; n=FBh gives
    // distance 5, which wraps to (4 % 4) + 1 = 1 and the same last bank. An image under 64 KB maps
    // everything to offset 0.
    int banks = ws_image_size / 0x10000;
    int distance = 0x100 - n; // 1..256 banks before the end
    if (banks <= 0) return 0;
    if (distance > banks) distance = (distance - 1) % banks + 1;
    return ws_image_size - distance * 0x10000;
}

// Port C0h is written back as its low nibble with bit 20h set; this overwrites the raw value that
// ws_port_write stored just before the call.
void map_banks(int port, uint8_t v) {
    switch (port) {
    case 0xC0:
        for (int b = 4; b < 16; b++)
            ws_banks[b] = ws_image + rom_offset_from_end((v & 0x0F) * 16 + b);
        ports()[0xC0] = uint8_t((v & 0x0F) | 0x20);
        break;
    case 0xC1: {
        int n = ws_sram_mask == 0x1FFFF ? (v & 1) : ws_sram_mask == 0x3FFFF ? (v & 3) : 0;
        ws_banks[1] = ws_machine->cart_sram + 0x10000 * n;
        break;
    }
    default: {
        // The mask is the image size rounded down to 64 KB, minus 64 KB. With a 256 KB image it is
        // 30000h, so v=5 maps to 50000h & 30000h = 10000h; an image under 128 KB gives mask 0 and
        // offset 0.
        int mask = (ws_image_size & ~0xFFFF) - 0x10000;
        ws_banks[port - 0xC0] = ws_image + ((v * 0x10000) & (mask > 0 ? mask : 0));
        break;
    }
    }
}

// The sound channels a port write affects: first channel and end (exclusive), or none.
void sound_catch_up(int port) {
    // Renders the affected channels up to the current sound position before the write lands, so
    // samples before the write still use the old register values.
    int first = -1, end = 0;
    switch (port) {
    case 0x52:
    case 0x90:
    case 0x94: first = 0, end = 4; break;
    case 0x80:
    case 0x81:
    case 0x88: first = 0, end = 1; break;
    case 0x82:
    case 0x83:
    case 0x89: first = 1, end = 2; break;
    case 0x84:
    case 0x85:
    case 0x8A: first = 2, end = 3; break;
    case 0x8C:
    case 0x8D: first = 2, end = 3; break;
    case 0x86:
    case 0x87:
    case 0x8B:
    case 0x8E: first = 3, end = 4; break;
    default: return;
    }
    ws_sound_render(first, end, ws_sound_position());
}

// Nine-bit word address built from BCh and bit 0 of BDh; ports BAh and BBh reach the byte pair at
// twice this value.
inline int internal_eeprom_address() {
    return (ports()[0xBD] & 1) * 256 + ports()[0xBC];
}
inline int cart_eeprom_offset() {
    // The word address in C7h:C6h is doubled into a byte offset and then masked; for example
    // C6h=10h and C7h=0 give 20h.
    return int((2u * (ports()[0xC7] * 256u + ports()[0xC6])) & ws_eeprom_mask);
}
inline uint8_t completed_command(uint8_t v) {
    // Bit 5 sets bit 1, otherwise bit 4 sets bit 0, otherwise both bits are set; for example 20h
    // reads back as 22h.
    return (v & 0x20) ? uint8_t(v | 2) : (v & 0x10) ? uint8_t(v | 1) : uint8_t(v | 3);
}

void keypad_row(uint8_t v) {
    // Rows 10h, 20h and 40h return bits 8-11, 4-7 and 0-3 of ws_buttons in the low nibble; any
    // other high nibble, including a mix of rows, returns the row bits with no buttons.
    uint8_t row = v & 0xF0, out;
    switch (row) {
    case 0x10: out = uint8_t(((ws_buttons >> 8) & 0x0F) | 0x10); break;
    case 0x20: out = uint8_t(((ws_buttons >> 4) & 0x0F) | 0x20); break;
    case 0x40: out = uint8_t((ws_buttons & 0x0F) | 0x40); break;
    default: out = row; break;
    }
    ports()[0xB5] = out;
}

void general_dma() {
    uint8_t* p = ports();
    uint32_t src = (p[0x42] & 0x0F) * 0x10000u + p[0x41] * 0x100u + p[0x40];
    uint32_t dst = (p[0x43] & 0x0F) * 0x10000u + p[0x45] * 0x100u + p[0x44];
    int count = p[0x47] * 0x100 + p[0x46];
    // Copies byte by byte through the bus, so RAM writes still mark the render caches; a count of
    // 0 copies nothing but still clears the count and control ports.
    for (int i = 0; i < count; i++)
        ws_write_byte(dst++, ws_read_byte(src++));
    // Only the low 16 bits of source and destination are written back; the high nibbles in 42h and
    // 43h are left as they were.
    p[0x40] = uint8_t(src);
    p[0x41] = uint8_t(src >> 8);
    p[0x44] = uint8_t(dst);
    p[0x45] = uint8_t(dst >> 8);
    p[0x46] = p[0x47] = p[0x48] = 0;
}

} // namespace

uint8_t ws_read_byte(uint32_t address) {
    return ws_banks[(address >> 16) & 0x0F][address & 0xFFFF];
}

void ws_palette_ram_colour(int i) {
    const uint8_t* ram = ws_machine->ram;
    uint8_t lo = ram[0xFE00 + 2 * i], hi = ram[0xFE00 + 2 * i + 1];
    // Colour i is the word at FE00h+2i and lands in palette i>>4, entry i&15; for example i=23h is
    // palette 2, colour 3.
    ws_render_cache->colours[i >> 4][i & 15] = host_pack_rgb(hi & 0x0F, lo >> 4, lo & 0x0F, 1);
}

// A byte equal to the stored one returns early, so unchanged writes never dirty a tile or palette.
void ws_write_byte(uint32_t address, uint8_t value) {
    if (address < 0x10000) {
        uint8_t* ram = ws_machine->ram;
        if (ram[address] == value) return;
        ram[address] = value;
        WsRenderCache* rc = ws_render_cache;
        if (address >= 0x2000 && address < 0x4000) {
            // At 16 bytes per tile, address 2013h marks tile 1.
            rc->tile_dirty[(address - 0x2000) / 16] = 1;
        } else if (address >= 0x4000 && address < 0x8000) {
            rc->tile_dirty[(address - 0x4000) / 32] = 1;
            if (ws_machine->video_mode == 4 && address < 0x6000)
                rc->tile_dirty[512 + (address - 0x4000) / 16] = 1;
        } else if (address >= 0x8000 && address < 0xC000) {
            rc->tile_dirty[512 + (address - 0x8000) / 32] = 1;
        } else if (address >= 0xFE00) {
            ws_palette_ram_colour(int(address - 0xFE00) / 2);
        }
    } else if (address < 0x20000) {
        // Bank 1 is SRAM; addresses from 20000h up hold the image, and writes to them are ignored.
        ws_banks[1][address & 0xFFFF] = value;
    }
}

uint8_t ws_port_read(uint32_t port) {
    port &= 0xFF;
    uint8_t* p = ports();
    switch (port) {
    case 0x92:
    case 0x93:
        // While bit 3 of 90h is set, each read of 92h adds 1 and each read of 93h adds 3 before
        // returning, so successive reads differ.
        if (p[0x90] & 0x08) p[port] = uint8_t(p[port] + (port == 0x92 ? 1 : 3));
        return p[port];
    case 0xA0: return ws_colour_console ? 0x87 : 0x85;
    case 0xAA: return 0xFF;
    case 0xB3: return p[0xB3] < 0x80 ? 0x00 : p[0xB3] < 0xC0 ? 0x84 : 0xC4;
    case 0xBA: return ws_internal_eeprom[2 * internal_eeprom_address()];
    case 0xBB: return ws_internal_eeprom[2 * internal_eeprom_address() + 1];
    case 0xC4: return ws_eeprom_mask ? ws_machine->cart_eeprom[cart_eeprom_offset()] : 0xFF;
    case 0xC5: return ws_eeprom_mask ? ws_machine->cart_eeprom[cart_eeprom_offset() + 1] : p[0xC5];
    case 0xC8: return ws_eeprom_mask ? completed_command(p[0xC8]) : p[0xC8];
    case 0xCA: return uint8_t(p[0xCA] | 0x80);
    case 0xCB:
        if (p[0xCA] == 0x15) {
            // While CAh holds 15h, each read of CBh steps ws_rtc_count modulo 7, so seven reads
            // bring it back to where it started.
            ws_rtc_count = (ws_rtc_count + 1) % 7;
            return 0x00;
        }
        return uint8_t(p[0xCB] | 0x80);
    default: return port >= 0xF0 ? 0xD1 : p[port];
    }
}

void ws_port_write(uint32_t port, uint8_t v) {
    // Port numbers above FFh (OUT through DW) reach the port of their low byte.
    port &= 0xFF;
    // The catch-up runs before any port changes, including for B6h, which returns early.
    sound_catch_up(int(port));
    uint8_t* p = ports();
    if (port == 0xB6) {
        // Written bits clear the matching pending bits and the value itself is not stored: if B6h
        // holds 30h, writing 10h leaves 20h.
        if (v) p[0xB6] &= uint8_t(~v);
        return;
    }
    // Stored before the per-port handling, so the handlers below can read it (bank mapping, video
    // mode) or overwrite it (42h, 43h, 4Ch, 91h, BEh).
    p[port] = v;
    // The sweep takes its new step and time at the channel's next rendering, after the
    // catch-up above has rendered with the old ones.
    if (port == 0x8C || port == 0x8D) ws_machine->sound.sweep_reload = 1;
    if (port >= 0x1C && port <= 0x1F) {
        ws_mark_shades(int(port), v);
        return;
    }
    if (port >= 0x20 && port <= 0x3F) {
        // Two ports make one palette, so a write to port 25h marks palette 2.
        ws_render_cache->palette_dirty |= 1u << ((port - 0x20) / 2);
        return;
    }
    switch (port) {
    case 0x42:
    case 0x43:
    case 0x4C: p[port] = v & 0x0F; break;
    case 0x48:
        // Only a write with bit 7 set starts the copy, and general_dma clears 48h afterwards.
        if (v & 0x80) general_dma();
        break;
    case 0x52: ws_sound_dma_step(); break;
    case 0x60: ws_set_video_mode(v); break;
    case 0x8E: {
        WsSoundState& s = ws_machine->sound;
        s.noise_rate = (v & 7) * 0x200;
        // Bit 4 restarts the noise generator from a fixed seed with an empty accumulator.
        if (v & 0x10) {
            s.noise_acc = 0;
            s.noise_bit = 0;
            s.noise_lfsr = 0x51F631E4;
        }
        break;
    }
    case 0x91: p[0x91] = uint8_t(v | 0x80); break;
    case 0xA4:
    case 0xA5:
    case 0xA6:
    // Ports A4h-A7h are also copied to F4h-F7h.
    case 0xA7: p[port + 0x50] = v; break;
    case 0xB5: keypad_row(v); break;
    case 0xBA:
    case 0xBB:
        // During the reset replay the byte is only stored, so the EEPROM contents are kept.
        if (!ws_port_replay) ws_internal_eeprom[2 * internal_eeprom_address() + (port - 0xBA)] = v;
        break;
    case 0xBE: p[0xBE] = completed_command(v); break;
    case 0xC0:
    case 0xC1:
    case 0xC2:
    case 0xC3: map_banks(int(port), v); break;
    case 0xC4:
    case 0xC5:
        if (!ws_port_replay && ws_eeprom_mask)
            ws_machine->cart_eeprom[cart_eeprom_offset() + (port - 0xC4)] = v;
        break;
    case 0xCA:
        // Writing 15h to CAh restarts the count that reads of CBh advance.
        if (v == 0x15) ws_rtc_count = 0;
        break;
    default: break;
    }
}

void ws_port_write_word(uint32_t port, uint16_t value) {
    // The low byte goes first, to the port itself, then the high byte to the next port; each half
    // runs its own catch-up and side effects.
    ws_port_write(port, uint8_t(value));
    ws_port_write(port + 1, uint8_t(value >> 8));
}

void ws_check_irq() {
    const uint8_t* p = ports();
    uint8_t pending = p[0xB6] & p[0xB2];
    if (!pending) return;
    int level;
    // Only pending bits 4-7 raise an interrupt: bit 5 is checked before 6, then 7 before 4, so for
    // example 0A0h picks level 5.
    if (pending & 0x60)
        level = (pending & 0x20) ? 5 : 6;
    else if (pending & 0x90)
        level = (pending & 0x80) ? 7 : 4;
    else
        return;
    // The vector number is (B0h + level) * 4; for example B0h=08h with level 7 gives 3Ch.
    v30_irq(uint32_t(p[0xB0] + level) * 4);
}

void ws_bus_map_initial() {
    // Every bank starts on the image's first 64 KB; when ws_ports_reset writes C0h-C3h it remaps
    // banks 1 to 15.
    for (auto& b : ws_banks)
        b = ws_image;
    ws_banks[0] = ws_machine->ram;
    ws_banks[1] = ws_machine->cart_sram;
}

void ws_ports_reset() {
    // The flag stops the EEPROM data ports BAh, BBh, C4h and C5h from overwriting EEPROM contents
    // while the reset values go through the normal write path.
    ws_port_replay = true;
    for (int i = 0; i < int(WS_PORT_RESET_VALUES.size()); i++)
        ws_port_write(uint32_t(i), WS_PORT_RESET_VALUES[i]);
    ws_port_replay = false;
}
