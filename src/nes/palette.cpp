// The NES palette: the built-in colours, the Vs. System palettes, emphasis, greyscale and the
// host colours the renderers read.
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "nes/nes.h"
#include "nes/ppu.h"

// clang-format off
// The first built-in palette, $00-$3F, four colours a line.
#define NES_BUILTIN_COLOURS \
    0x75, 0x75, 0x75, 0x27, 0x1B, 0x8F, 0x00, 0x00, 0xAB, 0x47, 0x00, 0x9F, \
    0x8F, 0x00, 0x77, 0xAB, 0x00, 0x13, 0xA7, 0x00, 0x00, 0x7F, 0x0B, 0x00, \
    0x43, 0x2F, 0x00, 0x00, 0x47, 0x00, 0x00, 0x51, 0x00, 0x00, 0x3F, 0x17, \
    0x1B, 0x3F, 0x5F, 0x00, 0x00, 0x00, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, \
    0xBC, 0xBC, 0xBC, 0x00, 0x73, 0xEF, 0x23, 0x3B, 0xEF, 0x83, 0x00, 0xF3, \
    0xBF, 0x00, 0xBF, 0xE7, 0x00, 0x5B, 0xDB, 0x2B, 0x00, 0xCB, 0x4F, 0x0F, \
    0x8B, 0x73, 0x00, 0x00, 0x97, 0x00, 0x00, 0xAB, 0x00, 0x00, 0x93, 0x3B, \
    0x00, 0x83, 0x8B, 0x11, 0x11, 0x11, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, \
    0xFF, 0xFF, 0xFF, 0x3F, 0xBF, 0xFF, 0x5F, 0x97, 0xFF, 0xA7, 0x8B, 0xFD, \
    0xF7, 0x7B, 0xFF, 0xFF, 0x77, 0xB7, 0xFF, 0x77, 0x63, 0xFF, 0x9B, 0x3B, \
    0xF3, 0xBF, 0x3F, 0x83, 0xD3, 0x13, 0x4F, 0xDF, 0x4B, 0x58, 0xF8, 0x98, \
    0x00, 0xEB, 0xDB, 0x66, 0x66, 0x66, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D, \
    0xFF, 0xFF, 0xFF, 0xAB, 0xE7, 0xFF, 0xC7, 0xD7, 0xFF, 0xD7, 0xCB, 0xFF, \
    0xFF, 0xC7, 0xFF, 0xFF, 0xC7, 0xDB, 0xFF, 0xBF, 0xB3, 0xFF, 0xDB, 0xAB, \
    0xFF, 0xE7, 0xA3, 0xE3, 0xFF, 0xA3, 0xAB, 0xF3, 0xBF, 0xB3, 0xFF, 0xCF, \
    0x9F, 0xFF, 0xF3, 0xDD, 0xDD, 0xDD, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11
// clang-format on

// The second palette carries the first one's colours: nothing selects it.
const uint8_t nes_builtin_palettes[2][NES_PALETTE_BYTES] = {{NES_BUILTIN_COLOURS},
                                                            {NES_BUILTIN_COLOURS}};

#undef NES_BUILTIN_COLOURS

uint16_t nes_host_colours[64];

namespace {

// Red, green and blue percentages for the emphasis bits $20-$E0 of the mask register.
constexpr uint8_t EMPHASIS_PERCENT[7][3] = {
    {100, 80, 73}, {73, 100, 70}, {76, 78, 58}, {86, 80, 100},
    {83, 68, 85},  {67, 77, 83},  {68, 68, 68},
};

// The starting colours of V1; the other entries of every Vs. palette are the built-in ones.
constexpr uint8_t VS1_START[12] = {0x88, 0x88, 0x00, 0x60, 0x10, 0xA0,
                                   0x40, 0x90, 0xC0, 0x00, 0x00, 0x00};

// The palette built while no machine is loaded (the PPU may rebuild its colours on its own).
uint8_t nes_idle_palette[NES_PALETTE_BYTES];

uint8_t* nes_palette_target() {
    return nes_machine ? nes_machine->palette : nes_idle_palette;
}

} // namespace

int nes_vs_palette(int n, uint8_t* out) {
    if (n < 1 || n > 15) return 0;
    fe_memcpy(out, nes_builtin_palettes[0], NES_PALETTE_BYTES);
    if (n == 1) fe_memcpy(out, VS1_START, sizeof VS1_START);
    return 1;
}

void nes_build_palette() {
    uint8_t* palette = nes_palette_target();
    const uint8_t* source = nes_builtin_palettes[nes_settings.palette_choice & 1];
    if (nes_machine && nes_machine->use_custom_palette) source = nes_machine->custom_palette;
    fe_memcpy(palette, source, NES_PALETTE_BYTES);
    const int emphasis = nes_ppu.reg[1] & 0xE0;
    if (emphasis) {
        const uint8_t* percent = EMPHASIS_PERCENT[(emphasis >> 5) - 1];
        for (int i = 0; i < NES_PALETTE_BYTES; ++i)
            palette[i] = static_cast<uint8_t>(palette[i] * percent[i % 3] / 100);
    }
    if (nes_settings.greyscale) {
        for (int i = 0; i < NES_PALETTE_BYTES; i += 3) {
            const int y = (299 * palette[i] + 587 * palette[i + 1] + 114 * palette[i + 2]) / 1000;
            palette[i] = palette[i + 1] = palette[i + 2] = static_cast<uint8_t>(y);
        }
    }
}

void nes_pack_palette() {
    const uint8_t* palette = nes_palette_target();
    fe_memset(nes_host_colours, 0, sizeof nes_host_colours);
    for (int i = 0; i < 64; ++i)
        nes_host_colours[i] =
            host_pack_rgb(palette[i * 3], palette[i * 3 + 1], palette[i * 3 + 2], 2);
}

void nes_rebuild_colours() {
    nes_build_palette();
    nes_pack_palette();
}
