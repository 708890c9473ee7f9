#include "ngp_busy.h"

#include <algorithm>
#include <initializer_list>

#include "ngp_cart.h"

namespace {

constexpr uint32_t CART = 0x200000;
constexpr uint32_t CODE = 0x40;
// Cartridge offsets of the data the program copies at start.
constexpr uint32_t Z80_CODE = 0x1000;
constexpr uint32_t PALETTES = 0x1200;   // 0x8200-0x83FF: sprite, plane and background colours
constexpr uint32_t TILES = 0x1400;      // 0xA000: 64 tiles
constexpr uint32_t SPRITES = 0x1800;    // shadow sprite table (0x4100) and velocities (0x4200)
constexpr uint32_t SPRITE_PAL = 0x1980; // 0x8C00: sprite palette numbers
constexpr uint32_t MAPS = 0x2000;       // 0x9000-0x9FFF: both plane maps
constexpr size_t SIZE = 0x4000;

struct Asm {
    std::vector<uint8_t> b;
    uint32_t here() const { return CART + CODE + uint32_t(b.size()); }
    void op(std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); }
    void w16(uint32_t v) { op({uint8_t(v), uint8_t(v >> 8)}); }
    void w32(uint32_t v) { op({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); }
    // LD R32,#32 (R: 0 XWA, 1 XBC, 2 XDE, 3 XHL, 4 XIX, 5 XIY, 6 XIZ, 7 XSP)
    void ld32(int r, uint32_t v) { op({uint8_t(0x40 + r)}); w32(v); }
    // LD R16,#16
    void ld16(int r, uint32_t v) { op({uint8_t(0x30 + r)}); w16(v); }
    // LD (#8),#8 into the I/O area
    void io(uint8_t at, uint8_t v) { op({0x08, at, v}); }
    // LDIR of `count` bytes from cartridge offset `from` to NGP address `to`
    void copy(uint32_t from, uint32_t to, uint32_t count) {
        ld32(2, to);
        ld32(3, CART + from);
        ld16(1, count / 2);
        op({0x93, 0x11}); // LDIR, words
    }
    // Signed 8-bit displacement from the end of an instruction of `len` bytes starting here.
    uint8_t rel8(uint32_t target, int len) const { return uint8_t(int(target) - int(here() + len)); }
};

std::vector<uint8_t> main_program(uint32_t* vbl_at, uint32_t* timer_at) {
    Asm a;
    a.ld32(7, 0x6C00); // XSP
    a.copy(Z80_CODE, 0x7000, 0x100);
    a.copy(PALETTES, 0x8200, 0x200);
    a.copy(TILES, 0xA000, 0x400);
    a.copy(SPRITES, 0x4100, 0x180);
    a.copy(SPRITE_PAL, 0x8C00, 0x40);
    a.copy(MAPS, 0x9000, 0x1000);
    // Interrupt vectors: vertical blank (5) and timer 0 (7); patched below.
    const size_t vbl_load = a.b.size() + 1;
    a.ld32(0, 0);
    a.op({0xF1, 0xCC, 0x6F, 0x60}); // LD (0x6FCC),XWA
    const size_t timer_load = a.b.size() + 1;
    a.ld32(0, 0);
    a.op({0xF1, 0xD4, 0x6F, 0x60}); // LD (0x6FD4),XWA
    // Timer 0 every 40 counts of 240 cycles at priority 3; timer 3 (the sound CPU's interrupt)
    // every 200 counts of 240 cycles at priority 1.
    a.io(0x24, 0x01);
    a.io(0x22, 40);
    a.io(0x28, 0x04);
    a.io(0x27, 200);
    a.io(0x73, 0x03);
    a.io(0x74, 0x10);
    a.io(0x20, 0x09);
    a.io(0xB9, 0x55); // release the sound CPU
    a.op({0x06, 0x02}); // EI 2

    const uint32_t main = a.here();
    // Move the 64 shadow sprites by their velocities and toggle their tile.
    a.ld32(4, 0x4100);
    a.ld32(5, 0x4200);
    a.op({0x22, 64}); // LD B,64
    const uint32_t spr = a.here();
    a.op({0xC5, 0xF4, 0x21});       // LD A,(XIY+)
    a.op({0x8C, 0x02, 0x89});       // ADD (XIX+2),A
    a.op({0xC5, 0xF4, 0x21});       // LD A,(XIY+)
    a.op({0x8C, 0x03, 0x89});       // ADD (XIX+3),A
    a.op({0x9C, 0x00, 0x20});       // LD WA,(XIX+0)
    a.op({0xD8, 0xCD, 0x01, 0x00}); // XOR WA,1
    a.op({0xBC, 0x00, 0x50});       // LD (XIX+0),WA
    a.op({0xEC, 0x64});             // INC 4,XIX
    a.op({0xCA, 0x1C, a.rel8(spr, 3)}); // DJNZ B,spr
    // Shadow table to sprite RAM.
    a.ld32(2, 0x8800);
    a.ld32(3, 0x4100);
    a.ld16(1, 0x80);
    a.op({0x93, 0x11});
    // Scroll both planes; the pad byte steers plane 1 up and down.
    a.op({0xC1, 0x32, 0x80, 0x61}); // INC 1,(0x8032)
    a.op({0xC1, 0x34, 0x80, 0x62}); // INC 2,(0x8034)
    a.op({0xC1, 0x35, 0x80, 0x69}); // DEC 1,(0x8035)
    a.op({0xC1, 0x82, 0x6F, 0x21}); // LD A,(0x6F82)
    a.op({0xC1, 0x33, 0x80, 0x89}); // ADD (0x8033),A
    // A checksum over 256 cartridge words: multiply, exclusive-or and rotate.
    a.ld32(3, CART + 0x1000);
    a.ld16(2, 256);
    a.ld32(6, 0);
    const uint32_t sum = a.here();
    a.op({0xD5, 0xED, 0x20});       // LD WA,(XHL+)
    a.op({0xE8, 0x12});             // EXTZ XWA
    a.op({0xD8, 0x40});             // MUL XWA,WA
    a.op({0xE8, 0x86});             // ADD XIZ,XWA
    a.op({0xE8, 0xD6});             // XOR XIZ,XWA
    a.op({0xEE, 0xE8, 0x01});       // RLC 1,XIZ
    a.op({0xDA, 0x1C, a.rel8(sum, 3)}); // DJNZ DE,sum
    a.op({0xF1, 0x10, 0x40, 0x66}); // LD (0x4010),XIZ
    // Palette writes from the checksum and the frame count.
    a.op({0xF1, 0x02, 0x82, 0x56}); // LD (0x8202),IZ
    a.op({0xD1, 0x00, 0x40, 0x20}); // LD WA,(0x4000)
    a.op({0xF1, 0x86, 0x82, 0x50}); // LD (0x8286),WA
    // A map entry of plane 2 chosen by the frame count.
    a.op({0xD8, 0xCC, 0xFE, 0x07}); // AND WA,0x07FE
    a.op({0xE8, 0x12});             // EXTZ XWA
    a.ld32(2, 0x9800);
    a.op({0xE8, 0x82});             // ADD XDE,XWA
    a.op({0xB2, 0x56});             // LD (XDE),IZ
    a.op({0x1B, uint8_t(main), uint8_t(main >> 8), uint8_t(main >> 16)}); // JP main

    // Vertical blank: count frames and tell the sound CPU.
    *vbl_at = a.here();
    a.op({0x0C});                   // INCF
    a.op({0xD1, 0x00, 0x40, 0x20}); // LD WA,(0x4000)
    a.op({0xD8, 0x61});             // INC 1,WA
    a.op({0xF1, 0x00, 0x40, 0x50}); // LD (0x4000),WA
    a.op({0xF0, 0xBC, 0x41});       // LD (0xBC),A
    a.op({0x07});                   // RETI
    // Timer 0: a counter that becomes a plane 2 colour.
    *timer_at = a.here();
    a.op({0x0C});                   // INCF
    a.op({0xD1, 0x02, 0x40, 0x61}); // INC 1,(0x4002)
    a.op({0xD1, 0x02, 0x40, 0x20}); // LD WA,(0x4002)
    a.op({0xF1, 0x02, 0x83, 0x50}); // LD (0x8302),WA
    a.op({0x07});                   // RETI
    for (int i = 0; i < 4; ++i) {
        a.b[vbl_load + size_t(i)] = uint8_t(*vbl_at >> (8 * i));
        a.b[timer_load + size_t(i)] = uint8_t(*timer_at >> (8 * i));
    }
    return a.b;
}

// The sound program: the main CPU's communication byte sets tone 0's pitch, a counter in shared
// RAM sweeps tone 2's volume, white noise plays throughout, and timer 3's interrupt moves tone 2.
const uint8_t Z80[] = {
    0x31, 0x00, 0x0F,       // 0000 LD SP,0x0F00
    0xED, 0x56,             // 0003 IM 1
    0xFB,                   // 0005 EI
    0x3A, 0x00, 0x80,       // 0006 LD A,(0x8000)
    0x47,                   // 0009 LD B,A
    0xE6, 0x0F,             // 000A AND 0x0F
    0xF6, 0x80,             // 000C OR 0x80
    0x32, 0x01, 0x40,       // 000E LD (0x4001),A
    0x78,                   // 0011 LD A,B
    0x0F, 0x0F, 0x0F, 0x0F, // 0012 RRCA x4
    0xE6, 0x3F,             // 0016 AND 0x3F
    0xF6, 0x04,             // 0018 OR 0x04
    0x32, 0x01, 0x40,       // 001A LD (0x4001),A
    0x3E, 0x92,             // 001D LD A,0x92
    0x32, 0x01, 0x40,       // 001F LD (0x4001),A
    0x21, 0x00, 0x0F,       // 0022 LD HL,0x0F00
    0x34,                   // 0025 INC (HL)
    0x7E,                   // 0026 LD A,(HL)
    0xE6, 0x0F,             // 0027 AND 0x0F
    0xF6, 0xD0,             // 0029 OR 0xD0
    0x32, 0x01, 0x40,       // 002B LD (0x4001),A
    0x3E, 0xE4,             // 002E LD A,0xE4
    0x32, 0x00, 0x40,       // 0030 LD (0x4000),A
    0x18, 0xD1,             // 0033 JR 0x0006
    0x00, 0x00,             // 0035
    0x00,                   // 0037
    0xF5,                   // 0038 PUSH AF
    0x3A, 0x01, 0x0F,       // 0039 LD A,(0x0F01)
    0x3C,                   // 003C INC A
    0x32, 0x01, 0x0F,       // 003D LD (0x0F01),A
    0xE6, 0x0F,             // 0040 AND 0x0F
    0xF6, 0xC0,             // 0042 OR 0xC0
    0x32, 0x01, 0x40,       // 0044 LD (0x4001),A
    0x3E, 0xF3,             // 0047 LD A,0xF3
    0x32, 0x00, 0x40,       // 0049 LD (0x4000),A
    0xF1,                   // 004C POP AF
    0xFB,                   // 004D EI
    0xED, 0x4D,             // 004E RETI
};

} // namespace

std::vector<uint8_t> ngp_busy_cart() {
    uint32_t vbl = 0, timer = 0;
    NgpCartFields fields;
    fields.start = CART + CODE;
    fields.title = "BUSYCART";
    fields.size = SIZE;
    std::vector<uint8_t> image = ngp_make_cart(fields, main_program(&vbl, &timer));
    std::vector<uint8_t> z80(Z80, Z80 + sizeof Z80);
    z80.resize(0x100, 0x00);
    z80[0x66] = 0xED; // NMI: RETN
    z80[0x67] = 0x45;
    std::copy(z80.begin(), z80.end(), image.begin() + Z80_CODE);
    // A small generator fills the rest: colours, tile rows, sprites and maps.
    uint32_t seed = 0x1234567;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return uint16_t(seed >> 12);
    };
    auto put16 = [&image](size_t at, uint16_t v) {
        image[at] = uint8_t(v);
        image[at + 1] = uint8_t(v >> 8);
    };
    for (size_t i = 0; i < 0x200; i += 2)
        put16(PALETTES + i, next() & 0x0FFF);
    for (size_t i = 0; i < 0x400; i += 2)
        put16(TILES + i, next());
    for (size_t s = 0; s < 64; ++s) {
        const uint16_t attr = uint16_t((s & 31) | ((1 + s % 3) << 11) | ((s & 1) << 15));
        put16(SPRITES + 4 * s, attr);
        image[SPRITES + 4 * s + 2] = uint8_t(s * 37);
        image[SPRITES + 4 * s + 3] = uint8_t(s * 23);
        image[SPRITES + 0x100 + 2 * s] = uint8_t(int8_t(int(s % 5) - 2));
        image[SPRITES + 0x100 + 2 * s + 1] = uint8_t(int8_t(int(s % 3) - 1));
        image[SPRITE_PAL + s] = uint8_t(s & 15);
    }
    for (size_t i = 0; i < 0x1000; i += 2)
        put16(MAPS + i, uint16_t((next() & 0x3F) | (((i / 64) & 15) << 9) | ((i & 2) << 13)));
    return image;
}
