// The Game Boy line renderer: scenes built in video RAM, OAM and the palettes, drawn line by line
// and checked pixel by pixel for the monochrome and Color paths.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

constexpr uint16_t GREY[4] = {0x7FFF, 0x56B5, 0x2D6B, 0x0000};

class GbLcd : public ::testing::Test {
  protected:
    void boot(uint8_t color = 0) {
        image = gb_make_image(2, 0, 0, 0, color);
        ASSERT_TRUE(gb_boot(&image));
        gb_io.lcdc = 0x93; // on, tiles at 0x8000, objects, background
        gb_io.bgp = 0xE4;
        gb_io.obp0 = 0xE4;
        gb_io.obp1 = 0x1B;
        std::memset(gb_vram, 0, sizeof gb_vram);
        std::memset(gb_oam, 0, sizeof gb_oam);
        // Tile 1: colour 1; tile 2: colour 3; tile 3: colours 0 1 2 3 0 1 2 3.
        for (int r = 0; r < 8; r++) {
            tile_row(1, r, 0xFF, 0x00);
            tile_row(2, r, 0xFF, 0xFF);
            tile_row(3, r, 0x55, 0x33);
        }
        frame.assign(256 * 256, 0);
        gb_lcd_frame_start();
    }
    void TearDown() override { gb_close(); }
    static void tile_row(int tile, int row, uint8_t low, uint8_t high, int bank = 0) {
        gb_vram[bank * 0x2000 + tile * 16 + row * 2] = low;
        gb_vram[bank * 0x2000 + tile * 16 + row * 2 + 1] = high;
    }
    void draw(int y) { gb_lcd_render_line(frame.data(), y); }
    uint16_t px(int x, int y) const { return frame[size_t(y) * 256 + 48 + size_t(x)]; }
    std::vector<uint8_t> image;
    std::vector<uint16_t> frame;
};

TEST_F(GbLcd, ScrollStartsInsideTheFirstTile) {
    boot();
    gb_vram[0x1800] = 3;
    gb_io.scx = 3;
    draw(0);
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(px(x, 0), GREY[(x + 3) & 3]) << x;
    EXPECT_EQ(px(5, 0), GREY[0]) << "the next map column holds tile 0";
}

TEST_F(GbLcd, MapRowWrapsAfterColumn31) {
    boot();
    gb_vram[0x1800 + 31] = 2;
    gb_vram[0x1800 + 0] = 1;
    gb_io.scx = 248; // column 31 first
    draw(0);
    EXPECT_EQ(px(0, 0), GREY[3]);
    EXPECT_EQ(px(8, 0), GREY[1]);
}

TEST_F(GbLcd, WindowPlacementAndLineCounter) {
    boot();
    gb_io.lcdc |= 0x20 | 0x40; // window on, map 0x9C00
    for (int row = 0; row < 32; row++)
        gb_vram[0x1C00 + row * 32] = uint8_t(row == 1 ? 2 : 1); // window row 8-15: colour 3
    gb_io.wx = 7;
    gb_io.wy = 0;
    gb_vram[0x1800] = 3; // background would show the pattern
    draw(0);
    EXPECT_EQ(px(0, 0), GREY[1]) << "the window fills the line";
    gb_io.wx = 167;
    gb_lcd_frame_start();
    draw(1);
    EXPECT_EQ(px(3, 1), GREY[3]) << "WX 167: no window, the background's pattern shows";
    // Enabled from line 50, off on 60-69: line 70 shows window row 10.
    gb_io.wx = 7;
    gb_io.wy = 50;
    gb_lcd_frame_start();
    for (int y = 0; y < 71; y++) {
        gb_io.lcdc = uint8_t(y >= 60 && y < 70 ? gb_io.lcdc & ~0x20 : gb_io.lcdc | 0x20);
        draw(y);
    }
    EXPECT_EQ(px(0, 70), GREY[3]);
    EXPECT_EQ(px(0, 57), GREY[1]) << "line 57: window row 7, still map row 0";
}

TEST_F(GbLcd, ObjectPriorityOnMonochrome) {
    boot();
    gb_vram[0x1800] = 3; // background colours 0 1 2 3 under x 0-7
    // Entry 5 at X 8 (colour 3) and entry 2 at X 10 (colour 1, OBP1 maps 1 to 2): entry 2 wins.
    uint8_t* a = gb_oam + 5 * 4;
    a[0] = 16, a[1] = 8 + 8, a[2] = 2, a[3] = 0;
    uint8_t* b = gb_oam + 2 * 4;
    b[0] = 16, b[1] = 10 + 8, b[2] = 1, b[3] = 0x10;
    // Entry 0 behind the background at x 0-7 over the pattern.
    uint8_t* c = gb_oam;
    c[0] = 16, c[1] = 8, c[2] = 2, c[3] = 0x80;
    draw(0);
    EXPECT_EQ(px(8, 0), GREY[3]);
    EXPECT_EQ(px(10, 0), GREY[2]) << "lower OAM index on top, whatever the X";
    EXPECT_EQ(px(0, 0), GREY[3]) << "behind background colour 0: visible";
    EXPECT_EQ(px(1, 0), GREY[1]) << "behind colours 1-3: hidden";
    EXPECT_EQ(px(3, 0), GREY[3]);
}

TEST_F(GbLcd, TallObjectsFlipAcrossBothHalves) {
    boot();
    gb_io.lcdc |= 0x04;
    for (int r = 0; r < 8; r++)
        tile_row(5, r, 0, 0); // tile 4 is colour 0, tile 5 (lower half) colour 0 but row 7
    tile_row(5, 7, 0xFF, 0xFF);
    gb_oam[0] = 16, gb_oam[1] = 8, gb_oam[2] = 4, gb_oam[3] = 0x40; // flipped vertically
    draw(0);
    EXPECT_EQ(px(0, 0), GREY[3]) << "row 15 of the object, shown on its first line";
}

TEST_F(GbLcd, ColorAttributesPalettesAndPriority) {
    boot(0x80);
    ASSERT_EQ(gb_render_mode, 3);
    // Background palette 2 colour 1 = pure blue; object palette 1 colour 3 = pure green.
    gb_cgb_palettes[2 * 8 + 2] = 0x00, gb_cgb_palettes[2 * 8 + 3] = 0x7C;
    gb_cgb_palettes[64 + 1 * 8 + 6] = 0xE0, gb_cgb_palettes[64 + 1 * 8 + 7] = 0x03;
    gb_cgb_palette_version++;
    gb_vram[0x1800] = 1;
    gb_vram[0x3800] = 0x02 | 0x08; // palette 2, tile from bank 1
    for (int r = 0; r < 8; r++)
        tile_row(1, r, 0xFF, 0x00, 1);
    gb_vram[0x1801] = 1;
    gb_vram[0x3801] = 0x80 | 0x08 | 0x02; // priority over objects
    gb_oam[0] = 16, gb_oam[1] = 8 + 8, gb_oam[2] = 2, gb_oam[3] = 0x01;
    draw(0);
    EXPECT_EQ(px(0, 0), 0x001F) << "blue, red and blue exchanged for the frame";
    EXPECT_EQ(px(8, 0), 0x001F) << "the tile's priority bit hides the object";
    gb_io.lcdc &= ~0x01; // background priority off: objects always on top
    draw(1);
    EXPECT_EQ(px(8, 1), 0x03E0);
}

TEST_F(GbLcd, ColorTileFlipsAndBothTileAreas) {
    boot(0x80);
    // Background palette 0: colour 0 black, 1 red, 3 white.
    const uint8_t words[8] = {0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0xFF, 0x7F};
    std::memcpy(gb_cgb_palettes, words, sizeof words);
    gb_cgb_palette_version++;
    // Tile 5, row r: one white pixel at x = r. Columns 0-3 show it plain, mirrored, upside down
    // and both.
    for (int r = 0; r < 8; r++)
        tile_row(5, r, uint8_t(0x80 >> r), uint8_t(0x80 >> r));
    const uint8_t attrs[4] = {0x00, 0x20, 0x40, 0x60};
    for (int c = 0; c < 4; c++) {
        gb_vram[0x1800 + c] = 5;
        gb_vram[0x3800 + c] = attrs[c];
    }
    for (int y = 0; y < 8; y++) {
        draw(y);
        const int at[4] = {y, 7 - y, 7 - y, y};
        for (int c = 0; c < 4; c++)
            for (int x = 0; x < 8; x++)
                ASSERT_EQ(px(c * 8 + x, y), x == at[c] ? 0x7FFF : 0x0000)
                    << "column " << c << " line " << y << " x " << x;
    }
    // LCDC bit 4 clear: tiles 0-127 from 0x9000, tiles 128-255 still from 0x8800.
    for (int r = 0; r < 8; r++) {
        gb_vram[0x1000 + 5 * 16 + r * 2] = 0xFF; // tile 5 there: all red
        gb_vram[0x1000 + 5 * 16 + r * 2 + 1] = 0x00;
        tile_row(0x85, r, 0xFF, 0xFF); // at 0x8850: all white
    }
    gb_vram[0x1804] = 0x85;
    gb_io.lcdc &= ~0x10;
    draw(0);
    EXPECT_EQ(px(0, 0), 0x7C00) << "tile 5 from 0x9050";
    EXPECT_EQ(px(33, 0), 0x7FFF) << "tile 0x85 from 0x8850";
}

} // namespace
