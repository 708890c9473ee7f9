// The older display modes the VDP keeps from the chip it descends from, chosen while register 0
// bit 2 (mode 4) is clear: Graphic I and Graphic II, drawn from their name, pattern and colour
// tables in a fixed palette of 15 colours, with their own sprites (four a line). Text and
// multicolour modes show the backdrop.
#include "sms/vdp.h"

uint16_t sms_legacy_palette16[32];

namespace {

// The fixed colours in the Master System's colour format (--BBGGRR); colour 0 is transparent and
// shows as black.
constexpr uint8_t LEGACY_COLOURS[16] = {0x00, 0x00, 0x08, 0x0C, 0x10, 0x30, 0x01, 0x3C,
                                        0x02, 0x03, 0x05, 0x0F, 0x04, 0x33, 0x15, 0x3F};

inline uint32_t vram(uint32_t address) {
    return sms_vdp.vram[address & 0x3FFF];
}

// Graphic I: one pattern set and one colour byte per eight patterns. Graphic II: the screen's
// thirds each have their own 256 patterns with a colour byte per pattern row; registers 3 and 4
// mask the table addresses.
void draw_background(int line, uint8_t* out, uint8_t backdrop) {
    const SmsVdp& v = sms_vdp;
    const bool graphic2 = v.regs[0] & 0x02;
    const uint32_t names = uint32_t(v.regs[2] & 0x0F) << 10;
    const uint32_t row = uint32_t(line) & 7, tile_row = uint32_t(line) >> 3;
    for (uint32_t c = 0; c < 32; c++) {
        const uint32_t name = vram(names + tile_row * 32 + c);
        uint32_t pattern, colour;
        if (graphic2) {
            const uint32_t at = ((((tile_row >> 3) << 8) | name) << 3) | row;
            pattern =
                vram(((v.regs[4] & 0x04u) << 11) | (at & (((v.regs[4] & 0x03u) << 11) | 0x7FF)));
            colour = vram(((v.regs[3] & 0x80u) << 6) | (at & (((v.regs[3] & 0x7Fu) << 6) | 0x3F)));
        } else {
            pattern = vram(((v.regs[4] & 0x07u) << 11) + name * 8 + row);
            colour = vram((uint32_t(v.regs[3]) << 6) + (name >> 3));
        }
        const uint8_t fg = (colour >> 4) ? uint8_t(colour >> 4) : backdrop;
        const uint8_t bg = (colour & 0x0F) ? uint8_t(colour & 0x0F) : backdrop;
        for (uint32_t x = 0; x < 8; x++)
            out[c * 8 + x] = (pattern & (0x80u >> x)) ? fg : bg;
    }
}

// Up to four sprites of 8x8 or 16x16 pixels, magnified to twice that with register 1 bit 0; the
// earlier sprite wins where two overlap. Returns the status bits: 0x40 for a fifth sprite on the
// line, 0x20 where two sprites' pixels meet (transparent ones too).
uint8_t draw_sprites(int line, uint8_t* out) {
    const SmsVdp& v = sms_vdp;
    const uint32_t attributes = uint32_t(v.regs[5] & 0x7F) << 7;
    const uint32_t patterns = uint32_t(v.regs[6] & 0x07) << 11;
    const bool large = v.regs[1] & 0x02;
    const int magnify = v.regs[1] & 0x01;
    const int width = large ? 16 : 8;
    const int size = width << magnify;
    bool taken[256] = {};
    uint8_t status = 0;
    int shown = 0;
    for (uint32_t i = 0; i < 32; i++) {
        const uint32_t a = attributes + i * 4;
        const int y = int(vram(a));
        if (y == 0xD0) break;
        int top = y + 1;
        if (top > 240) top -= 256;
        if (line < top || line >= top + size) continue;
        if (shown == 4) {
            status |= 0x40;
            break;
        }
        shown++;
        const uint32_t attribute = vram(a + 3);
        int x = int(vram(a + 1));
        if (attribute & 0x80) x -= 32; // early clock
        const uint8_t colour = uint8_t(attribute & 0x0F);
        uint32_t name = vram(a + 2);
        if (large) name &= 0xFC;
        // A large sprite's left half is patterns n and n + 1, its right half n + 2 and n + 3.
        const uint32_t at = patterns + name * 8 + uint32_t((line - top) >> magnify);
        const uint32_t bits = (vram(at) << 8) | (large ? vram(at + 16) : 0);
        for (int p = 0; p < size; p++) {
            const int to = x + p;
            if (to < 0 || to > 255 || !(bits & (0x8000u >> (p >> magnify)))) continue;
            if (taken[to]) {
                status |= 0x20;
                continue;
            }
            taken[to] = true;
            if (colour) out[to] = colour;
        }
    }
    return status;
}

} // namespace

uint8_t sms_vdp_draw_legacy(int line, uint8_t* out) {
    const SmsVdp& v = sms_vdp;
    const uint8_t backdrop = uint8_t(v.regs[7] & 0x0F);
    // Graphic I and II have neither of the mode bits M1 and M2 (register 1 bits 4 and 3).
    if (!(v.regs[1] & 0x40) || (v.regs[1] & 0x18) || line < 0 || line >= 192) {
        for (int x = 0; x < 256; x++)
            out[x] = backdrop;
        return 0;
    }
    draw_background(line, out, backdrop);
    return draw_sprites(line, out);
}

void sms_vdp_build_legacy_palette() {
    for (int i = 0; i < 32; i++)
        sms_legacy_palette16[i] = sms_vdp_colour(LEGACY_COLOURS[i & 0x0F]);
}
