// The NES picture processing unit: registers $2000-$2007 with the scroll registers v, t, x and w,
// OAM and OAM DMA, pattern and name-table memory seen through twelve 1 KB pages, and the
// whole-line background and sprite renderers.
#pragma once

#include <array>
#include <cstdint>

constexpr int NES_PPU_PAGES = 12; // 0-7 pattern $0000-$1FFF, 8-11 name tables $2000-$2FFF
constexpr int NES_PPU_PATTERN_PAGES = 8;
constexpr int NES_PPU_LINE_PIXELS = 272; // 8 margin, 256 picture, 8 margin
constexpr int NES_PPU_CHR_RAM_SIZE = 32768;
constexpr int NES_PPU_NT_RAM_SIZE = 4096;
constexpr int NES_PPU_OPAQUE_BYTES = 36;

// Status register reg[2], mask register reg[1], control register reg[0].
enum : uint8_t {
    NES_PPU_STATUS_VBLANK = 0x80,
    NES_PPU_STATUS_SPRITE0 = 0x40,
    NES_PPU_STATUS_OVERFLOW = 0x20,

    NES_PPU_MASK_GREY = 0x01,
    NES_PPU_MASK_LEFT_BG = 0x02,
    NES_PPU_MASK_LEFT_SPRITES = 0x04,
    NES_PPU_MASK_BG = 0x08,
    NES_PPU_MASK_SPRITES = 0x10,
    NES_PPU_MASK_EMPHASIS = 0xE0,

    NES_PPU_CTRL_INCREMENT = 0x04,
    NES_PPU_CTRL_SPRITE_TABLE = 0x08,
    NES_PPU_CTRL_BG_TABLE = 0x10,
    NES_PPU_CTRL_SPRITES_8X16 = 0x20,
    NES_PPU_CTRL_NMI = 0x80,
};

// Background renderer: line of 272 host pixels, mid-line CPU budget (17.15 fixed point).
using NesPpuRenderBg = void (*)(uint16_t* line, uint32_t budget);
// Sprite renderer: the same line.
using NesPpuRenderSprites = void (*)(uint16_t* line);

struct NesPpuState {
    uint8_t emphasis;                                  // value & $E0 of the last $2001 write
    std::array<uint8_t*, NES_PPU_PAGES> page;          // address a: page[a >> 10][a & $3FF]
    std::array<uint8_t, 16> bg_palette;                // $3F00-$3F0F, 6-bit colour values
    std::array<uint8_t, 16> sprite_palette;            // $3F10-$3F1F
    std::array<uint8_t, 256> oam;                      // 64 sprites: y, tile, attributes, x
    uint8_t chr_is_rom;                                // nonzero: $2007 writes below $2000 ignored
    int32_t chr_ram_size;                              // CHR RAM bytes in use (8, 16 or 32 KB)
    std::array<uint8_t, 8> reg;                        // last value of $2000-$2007; reg[2] = status
    uint8_t dma_page;                                  // last value written to $4014
    std::array<uint8_t, NES_PPU_CHR_RAM_SIZE> chr_ram; // 32 pages of 1 KB
    std::array<uint8_t, NES_PPU_PATTERN_PAGES> page_is_rom; // per pattern slot: 1 CHR ROM, 0 RAM
    std::array<uint8_t, NES_PPU_NT_RAM_SIZE> nt_ram;        // four 1 KB name-table pages
    uint16_t bg_pattern_base;                               // $0000 or $1000
    uint16_t sprite_pattern_base;                           // $0000 or $1000 (8x8 sprites)
    uint16_t increment;                                     // 1 or 32
    uint16_t v; // coarse X 0-4, coarse Y 5-9, NT 10-11, fine Y 12-14
    uint16_t t;
    uint8_t fine_x;
    uint8_t w;
    uint8_t oam_addr;
    uint8_t read_buffer;
    uint32_t line; // lines rendered or skipped since frame start
    std::array<uint8_t, NES_PPU_OPAQUE_BYTES> bg_opaque; // per tile: lo | hi, bit 7 leftmost
    std::array<uint16_t, NES_PPU_LINE_PIXELS> scratch_line;
    std::array<uint8_t, 256> bit_reverse;
    NesPpuRenderBg render_bg;
    NesPpuRenderSprites render_sprites;
};

// The one PPU; cleared whole by the image load, reset at every power-on.
extern NesPpuState nes_ppu;

void nes_ppu_reset();
// Name-table slots 8-11 = name-table RAM pages (0-3 each).
void nes_ppu_set_nametables(int page0, int page1, int page2, int page3);
// 0 horizontal (0,0,1,1), 1 vertical (0,1,0,1), any other value four-screen (0,1,2,3).
void nes_ppu_set_mirroring(int type);

// address $2000-$2007 (the bus folds the mirrors with & $E007).
uint8_t nes_ppu_read_register(uint32_t address);
void nes_ppu_write_register(uint32_t address, uint8_t value);
void nes_ppu_oam_dma(uint8_t page);

void nes_ppu_start_frame();
// Draws one visible line into a 272-pixel line; returns the new line count.
uint32_t nes_ppu_render_line(uint16_t* line, uint32_t budget);
// Advances one visible line without showing it.
void nes_ppu_skip_line();

// The renderer pairs that reg[1] bit 0 selects between.
void nes_ppu_render_bg(uint16_t* line, uint32_t budget);
void nes_ppu_render_bg_grey(uint16_t* line, uint32_t budget);
void nes_ppu_render_sprites(uint16_t* line);
void nes_ppu_render_sprites_grey(uint16_t* line);
