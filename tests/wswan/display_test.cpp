// The WonderSwan display: video modes, SCR1 scrolling, transparency, SCR2's window, sprites with
// their clipping, priority and window, and the sprite latch. Scenes are laid in RAM and ports and
// one line is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nes_machine.h"
#include "support/ws_images.h"
#include "wswan/machine.h"
#include "wswan/v30.h"
#include "wswan/wswan.h"

namespace {

constexpr uint32_t SCR1_MAP = 0x0800, SCR2_MAP = 0x1000, SPRITES = 0x0E00;

class WsDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("ws-display", false, &base_));
        image_ = ws_build_image({});
        ASSERT_TRUE(ws_load_and_start(&image_));
        // Shade pool entry k is shade k; the back colour is shade 5.
        const uint8_t pool[4] = {0x10, 0x32, 0x54, 0x76};
        for (int i = 0; i < 4; i++)
            ws_port_write(0x1C + i, pool[i]);
        for (int p = 0; p < 16; p++)
            palette(p, 0, 1, 2, 3);
        ws_port_write(0x01, 0x05);
        ws_port_write(0x07, (SCR2_MAP / 0x800) << 4 | SCR1_MAP / 0x800);
        ws_port_write(0x04, SPRITES / 0x200);
    }
    void TearDown() override {
        ws_close();
        nes_remove_base_dir(base_);
    }
    // Monochrome palette p: colour i = shade pool entry c[i].
    void palette(int p, int c0, int c1, int c2, int c3) {
        ws_port_write(0x20 + 2 * p, uint8_t(c1 << 4 | c0));
        ws_port_write(0x21 + 2 * p, uint8_t(c3 << 4 | c2));
    }
    // 2-bit tile t: every row the same two planes.
    void tile(int t, uint8_t plane0, uint8_t plane1) {
        for (int r = 0; r < 8; r++) {
            ws_write_byte(0x2000 + 16 * t + 2 * r, plane0);
            ws_write_byte(0x2000 + 16 * t + 2 * r + 1, plane1);
        }
    }
    void map_entry(uint32_t map, int col, int row, int entry) {
        ws_write_byte(map + row * 64 + col * 2, uint8_t(entry));
        ws_write_byte(map + row * 64 + col * 2 + 1, uint8_t(entry >> 8));
    }
    void sprite(int n, int attr, int y, int x) {
        ws_write_byte(SPRITES + 4 * n, uint8_t(attr));
        ws_write_byte(SPRITES + 4 * n + 1, uint8_t(attr >> 8));
        ws_write_byte(SPRITES + 4 * n + 2, uint8_t(y));
        ws_write_byte(SPRITES + 4 * n + 3, uint8_t(x));
    }
    void latch(int count) {
        ws_port_write(0x05, 0);
        ws_port_write(0x06, uint8_t(count));
        ws_line = 143;
        ws_latch_sprites();
    }
    uint16_t pixel(int x, int y) {
        ws_line = y;
        ws_render_line(1);
        return ws_frame_desc.pixels[y * 256 + x];
    }
    uint16_t shade(int k) { return ws_render_cache->shades[k]; }
    std::string base_;
    std::vector<uint8_t> image_;
};

TEST_F(WsDisplay, VideoModeFromPort60) {
    const struct {
        uint8_t value, mode;
    } cases[] = {{0xA0, 0}, {0x9F, 4}, {0x80, 4}, {0xC0, 6},
                 {0xDF, 6}, {0xE0, 7}, {0xFF, 7}, {0x7F, 0}};
    for (const auto& c : cases) {
        ws_port_write(0x60, c.value);
        EXPECT_EQ(ws_machine->video_mode, c.mode) << std::hex << int(c.value);
    }
}

TEST_F(WsDisplay, Scr1ScrollAndTransparentPalettes) {
    tile(1, 0x55, 0x33); // columns: 0 1 2 3 0 1 2 3
    map_entry(SCR1_MAP, 0, 0, 1);
    ws_port_write(0x00, 0x01);
    ws_port_write(0x10, 0x03);
    const int want[5] = {3, 0, 1, 2, 3};
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(pixel(x, 0), shade(want[x])) << x;
    // Palette 4 makes colour 0 transparent (the back colour shows); palette 3 draws it.
    ws_port_write(0x10, 0x00);
    palette(3, 6, 1, 2, 3);
    palette(4, 6, 1, 2, 3);
    map_entry(SCR1_MAP, 0, 0, 1 | 3 << 9);
    EXPECT_EQ(pixel(0, 0), shade(6));
    map_entry(SCR1_MAP, 0, 0, 1 | 4 << 9);
    EXPECT_EQ(pixel(0, 0), shade(5));
    // Flips: horizontal mirrors the row.
    map_entry(SCR1_MAP, 0, 0, 1 | 1 << 14);
    EXPECT_EQ(pixel(0, 0), shade(3));
}

TEST_F(WsDisplay, Scr2WindowInsideAndOutside) {
    tile(1, 0xFF, 0x00); // colour 1 everywhere
    for (int c = 0; c < 32; c++)
        for (int r = 0; r < 32; r++)
            map_entry(SCR2_MAP, c, r, 1);
    ws_port_write(0x08, 10);
    ws_port_write(0x09, 5);
    ws_port_write(0x0A, 20);
    ws_port_write(0x0B, 8);
    const struct {
        uint8_t control;
        int x, y;
        bool scr2;
    } cases[] = {
        {0x22, 10, 5, true},  {0x22, 20, 8, true},  {0x22, 9, 5, false},
        {0x22, 21, 6, false}, {0x22, 15, 9, false}, {0x32, 15, 6, false},
        {0x32, 9, 6, true},   {0x32, 15, 9, true},  {0x02, 15, 6, true},
    };
    for (const auto& c : cases) {
        ws_port_write(0x00, c.control);
        const uint16_t px = pixel(c.x, c.y);
        EXPECT_EQ(px, c.scr2 ? uint16_t(shade(1) | 0x8000) : shade(5))
            << std::hex << int(c.control) << " at " << std::dec << c.x << "," << c.y;
    }
}

TEST_F(WsDisplay, SpriteClippingAndLatch) {
    tile(2, 0xFF, 0x00);
    palette(12, 0, 1, 2, 3);
    ws_port_write(0x00, 0x04);
    const int attr = 2 | 4 << 9; // tile 2, palette 12 (transparent colour 0)
    const struct {
        uint8_t y, x;
        int px, py;
        bool drawn;
    } cases[] = {
        {151, 0, 0, 0, false}, // y = -105: never visible
        {0xFF, 0, 0, 0, true}, // y = -1: rows 1-7 at lines 0-6
        {0xFF, 0, 0, 6, true},    {0xFF, 0, 0, 7, false},
        {150, 0, 0, 143, false},  // 150 itself is positive, below the screen
        {10, 0xE6, 0, 10, false}, // x = -26
        {10, 0xF9, 0, 10, true},  // x = -7: one column
        {10, 0xF9, 1, 10, false}, {10, 220, 223, 10, true},
    };
    for (const auto& c : cases) {
        sprite(0, attr, c.y, c.x);
        latch(1);
        EXPECT_EQ(pixel(c.px, c.py), c.drawn ? shade(1) : shade(5))
            << "Y " << int(c.y) << " X " << int(c.x) << " at " << c.px << "," << c.py;
    }
    // Port 06h changes nothing until line 143.
    ws_port_write(0x06, 0);
    ws_line = 10;
    ws_latch_sprites();
    EXPECT_EQ(ws_machine->sprite_count, 1);
    ws_port_write(0x06, 200); // more than the latch holds: clamped
    ws_line = 143;
    ws_latch_sprites();
    EXPECT_EQ(ws_machine->sprite_count, 128);
}

TEST_F(WsDisplay, SpritePriorityOrderAndWindow) {
    tile(1, 0x00, 0x00); // SCR2 tile of colour 0 in opaque palette 0
    tile(2, 0xFF, 0x00);
    tile(3, 0x00, 0xFF); // colour 2
    map_entry(SCR2_MAP, 0, 0, 1);
    palette(12, 0, 1, 2, 3);
    palette(8, 4, 1, 2, 3); // opaque: colour 0 shows shade 4
    ws_port_write(0x00, 0x06);
    sprite(0, 2 | 4 << 9, 0, 0);
    latch(1);
    EXPECT_EQ(pixel(0, 0), uint16_t(shade(0) | 0x8000)) << "below SCR2, even its colour 0";
    sprite(0, 2 | 4 << 9 | 1 << 13, 0, 0);
    latch(1);
    EXPECT_EQ(pixel(0, 0), uint16_t(shade(1) | 0x8000)) << "above SCR2, keeping its flag";
    // The first entry ends on top.
    ws_port_write(0x00, 0x04);
    sprite(0, 3 | 4 << 9, 0, 0);
    sprite(1, 2 | 4 << 9, 0, 0);
    latch(2);
    EXPECT_EQ(pixel(0, 0), shade(2));
    // An opaque sprite palette draws colour 0.
    sprite(0, 1 | 0 << 9, 0, 0);
    latch(1);
    EXPECT_EQ(pixel(0, 0), shade(4));
    // Sprite window: inside only, outside with bit 12, and off when 0Ch equals 0Eh.
    ws_port_write(0x0C, 0);
    ws_port_write(0x0D, 0);
    ws_port_write(0x0E, 3);
    ws_port_write(0x0F, 10);
    ws_port_write(0x00, 0x0C);
    sprite(0, 2 | 4 << 9, 0, 0);
    latch(1);
    EXPECT_EQ(pixel(3, 0), shade(1));
    EXPECT_EQ(pixel(4, 0), shade(5));
    sprite(0, 2 | 4 << 9 | 1 << 12, 0, 0);
    latch(1);
    EXPECT_EQ(pixel(3, 0), shade(5));
    EXPECT_EQ(pixel(4, 0), shade(1));
    ws_port_write(0x0E, 0);
    EXPECT_EQ(pixel(3, 0), shade(1)) << "window off: drawn everywhere";
}

TEST_F(WsDisplay, SwitchToColourModeShowsPaletteRamEvenWhereNoWriteChangesIt) {
    // A program draws SCR1 (tile 0, palette 0, colour 0) in the monochrome mode for a few
    // frames, switches to mode 4 and writes black (0000h, the word palette RAM already holds) to
    // palette 0 colour 0.
    ws_close();
    WsImageSpec spec;
    spec.code = {
        0xB0, 0x01, 0xE6, 0x00, // MOV AL,01h; OUT 00h,AL (SCR1 on)
        0xB9, 0x00, 0x02,       // MOV CW,200h
        0xF4, 0xE2, 0xFD,       // HLT; LOOP back to the HLT (512 lines)
        0xB0, 0x80, 0xE6, 0x60, // MOV AL,80h; OUT 60h,AL (mode 4)
        0x31, 0xC0, 0x8E, 0xD8, // XOR AW,AW; MOV DS0,AW
        0xA3, 0x00, 0xFE,       // MOV [FE00h],AW
        0xF4, 0xEB, 0xFD,       // HLT; JMP back to the HLT
    };
    image_ = ws_build_image(spec);
    ASSERT_TRUE(ws_load_and_start(&image_));
    for (int f = 0; f < 2; f++)
        ws_run_frame();
    ASSERT_EQ(ws_machine->video_mode, 0);
    EXPECT_NE(ws_frame_desc.pixels[10 * 256 + 10], 0) << "a grey shade in the monochrome mode";
    for (int f = 0; f < 3; f++)
        ws_run_frame();
    ASSERT_EQ(ws_machine->video_mode, 4);
    EXPECT_EQ(ws_frame_desc.pixels[10 * 256 + 10], host_pack_rgb(0, 0, 0, 1));
}

TEST_F(WsDisplay, ColourModesDecodeAndTransparency) {
    ws_port_write(0x60, 0xE0); // 4-bit packed
    for (int r = 0; r < 8; r++)
        for (int b = 0; b < 4; b++)
            ws_write_byte(0x4000 + 32 * 1 + 4 * r + b, uint8_t((2 * b) << 4 | (2 * b + 1)));
    map_entry(SCR1_MAP, 0, 0, 1 | 2 << 9);
    ws_write_byte(0xFE00 + 2 * (2 * 16 + 5), 0x34); // palette 2 colour 5
    ws_write_byte(0xFE00 + 2 * (2 * 16 + 5) + 1, 0x0F);
    ws_write_byte(0xFE00 + 2 * 0x13, 0x21); // back colour: palette 1 colour 3
    ws_port_write(0x01, 0x13);
    ws_port_write(0x00, 0x01);
    EXPECT_EQ(pixel(5, 0), host_pack_rgb(0xF, 3, 4, 1));
    EXPECT_EQ(pixel(0, 0), host_pack_rgb(0, 2, 1, 1)) << "colour 0 is transparent in mode 7";
    ws_port_write(0x60, 0xC0); // 4-bit planar: plane i is bit i
    for (int r = 0; r < 8; r++) {
        const uint8_t planes[4] = {0x80, 0x80, 0x00, 0x00}; // column 0 = 3
        for (int b = 0; b < 4; b++)
            ws_write_byte(0x4000 + 32 * 1 + 4 * r + b, planes[b]);
    }
    ws_write_byte(0xFE00 + 2 * (2 * 16 + 3), 0x11);
    EXPECT_EQ(pixel(0, 0), host_pack_rgb(0, 1, 1, 1));
}

} // namespace
