// Scenes built register by register and drawn by the renderer: background map and palettes,
// fine scroll, 512-wide mode, sprite priority, the SuperGrafx layer orders, raster splits and the
// line events around them.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "frontend/host/headless.h"
#include "support/pce_machine.h"
#include "support/pce_video.h"

namespace {

constexpr uint16_t RED = 0x038, GREEN = 0x1C0, BLUE = 0x007, WHITE = 0x1FF;
constexpr uint16_t RED_PIX = 0x7C00, GREEN_PIX = 0x03E0,
                   BLUE_PIX = 0x001E; // colours keep bit 0 for the opaque flag
constexpr uint16_t SENTINEL = 0x1234;

class RenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = pce_card(1);
        ASSERT_TRUE(pce_boot(&image_));
        for (uint16_t& p : host_frame_buffer)
            p = SENTINEL;
        for (int vdc = 0; vdc < 2; ++vdc) {
            pce_test_vdc_reg(vdc, VDC_MWR, 0x00);  // 32 x 32 map
            pce_test_vdc_reg(vdc, VDC_HDR, 0x1F);  // 256 wide
            pce_test_vdc_reg(vdc, VDC_CR, 0x00C0); // background and sprites on
        }
        pce_test_colour(0, BLUE);
        pce_test_colour(16 + 1, RED);
        pce_test_colour(32 + 2, GREEN);
        pce_test_colour(256 + 1, WHITE);
        pce_test_colour(256 + 16 + 1, GREEN);
    }
    void TearDown() override { pce_shutdown(); }
    // Map entry (column, row) of a 32-wide map = tile with palette.
    void map(int vdc, int column, int row, int tile, int palette) {
        const uint16_t entry = static_cast<uint16_t>(palette << 12 | tile);
        pce_test_vram(vdc, static_cast<uint16_t>(row * 32 + column), &entry, 1);
    }
    PceBytes image_;
};

// Column of screen pixel x in the frame buffer for a 256-wide picture.
constexpr int at(int x) {
    return 128 + x;
}

// Runs the line events of one frame without the CPU; returns the lines that raised IRQ1.
std::vector<int> run_line_events() {
    std::vector<int> raised;
    for (int line = 0; line < PCE_LINES; ++line) {
        pce_state->scanline = static_cast<uint16_t>(line);
        if (pce_vdc_line_end(&pce_state->regs)) raised.push_back(line);
    }
    return raised;
}

TEST_F(RenderTest, BackgroundTilesPalettesAndFineScroll) {
    pce_test_solid_tile(0, 0x100, 1);
    map(0, 1, 0, 0x100, 1); // pixels 8-15 of rows 0-7: palette 1, colour 1
    pce_render_lines(0, 8);
    EXPECT_EQ(pce_test_pixel(0, at(7)), BLUE_PIX) << "tile 0 of the map: colour 0";
    EXPECT_EQ(pce_test_pixel(0, at(8)), RED_PIX | 1) << "opaque background carries bit 0";
    EXPECT_EQ(pce_test_pixel(7, at(15)), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(8, at(8)), SENTINEL) << "rows outside the range stay";
    pce_test_vdc_reg(0, VDC_BXR, 3);
    pce_render_lines(0, 1);
    EXPECT_EQ(pce_test_pixel(0, at(5)), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(0, at(4)), BLUE_PIX);
    // vertical scroll from the reference line: BYR 4 shows map row 0's lines 4-7 at rows 0-3
    pce_test_vdc_reg(0, VDC_BXR, 0);
    pce_state->vdc[0].reg[VDC_BYR] = 4;
    pce_state->vdc[0].scroll_ref = 0;
    pce_render_lines(0, 8);
    EXPECT_EQ(pce_test_pixel(3, at(8)), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(4, at(8)), BLUE_PIX);
}

TEST_F(RenderTest, WideModeWithFineScrollStaysInItsRows) {
    pce_test_vdc_reg(0, VDC_HDR, 0x3F); // 512 wide: the picture fills the buffer row
    pce_test_vdc_reg(0, VDC_BXR, 5);
    pce_test_solid_tile(0, 0x100, 1);
    for (int c = 0; c < 32; ++c)
        map(0, c, 0, 0x100, 1);
    pce_render_lines(1, 2);
    EXPECT_EQ(pce_test_pixel(1, 0), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(1, 511), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(0, 511), SENTINEL);
    EXPECT_EQ(pce_test_pixel(2, 0), SENTINEL);
    // a display width register beyond 512 pixels draws the same 512
    pce_test_vdc_reg(0, VDC_HDR, 0x7F);
    pce_render_lines(3, 4);
    EXPECT_EQ(pce_test_pixel(4, 0), SENTINEL);
    EXPECT_EQ(pce_test_pixel(3, 511), RED_PIX | 1);
    // a sprite reaching left of column 0 is clipped there, not drawn into the row above
    pce_test_solid_sprite(0, 0x10, 1);
    pce_test_sprite(0, 0, -8, 6, 0x10, 0x0080);
    pce_render_lines(6, 7);
    EXPECT_EQ(pce_test_pixel(6, 0), 0x7FFE | 0x8000);
    EXPECT_EQ(pce_test_pixel(6, 8), RED_PIX | 1);
    EXPECT_EQ(pce_test_pixel(5, 511), SENTINEL);
}

TEST_F(RenderTest, SpritePriorityAndClipping) {
    pce_test_solid_tile(0, 0x100, 1);
    map(0, 2, 0, 0x100, 1); // opaque background at x 16-23, rows 0-7
    pce_test_solid_sprite(0, 0x10, 1);
    pce_test_sprite(0, 0, 20, 0, 0x10, 0x0080); // front, palette 0: white
    pce_test_sprite(0, 1, 24, 0, 0x10, 0x0081); // front, palette 1: green, under entry 0
    pce_test_sprite(0, 2, 0, 8, 0x10, 0x0000);  // back, over colour 0: shows
    pce_test_sprite(0, 3, 10, 0, 0x10, 0x0001); // back, partly over opaque background
    pce_render_lines(0, 40);
    const uint16_t white = 0x7FFE | 0x8000;
    EXPECT_EQ(pce_test_pixel(0, at(20)), white);
    EXPECT_EQ(pce_test_pixel(0, at(35)), white) << "entry 0 wins over entry 1";
    EXPECT_EQ(pce_test_pixel(0, at(36)), GREEN_PIX | 0x8000);
    EXPECT_EQ(pce_test_pixel(8, at(0)), white) << "back sprite over colour 0";
    EXPECT_EQ(pce_test_pixel(0, at(12)), GREEN_PIX | 0x8000) << "back sprite over colour 0";
    EXPECT_EQ(pce_test_pixel(0, at(16)), RED_PIX | 1 | 0x8000) << "hidden behind the tile";
    // sprites off: nothing of them
    pce_test_vdc_reg(0, VDC_CR, 0x0080);
    pce_render_lines(0, 1);
    EXPECT_EQ(pce_test_pixel(0, at(12)), BLUE_PIX);
}

TEST_F(RenderTest, BackgroundOffFillsWithColourZero) {
    pce_test_vdc_reg(0, VDC_CR, 0x0000);
    pce_render_lines(0, 2);
    EXPECT_EQ(pce_test_pixel(0, 0), BLUE_PIX);
    EXPECT_EQ(pce_test_pixel(1, 511), BLUE_PIX);
}

TEST_F(RenderTest, SuperGrafxLayerOrders) {
    // VDC 0: red tiles at x 0-7 and 16-23, colour 0 elsewhere; VDC 1: green from x 8 on
    pce_test_solid_tile(0, 0x100, 1);
    map(0, 0, 0, 0x100, 1);
    map(0, 2, 0, 0x100, 1);
    pce_test_solid_tile(1, 0x100, 2);
    for (int c = 1; c < 32; ++c)
        map(1, c, 0, 0x100, 2);
    pce_test_solid_sprite(0, 0x10, 1);
    pce_test_solid_sprite(1, 0x10, 1);
    pce_test_sprite(1, 0, 4, 0, 0x10, 0x0001);  // VDC 1 sprite, back priority, at x 4-19
    pce_test_sprite(0, 0, 40, 0, 0x10, 0x0080); // VDC 0 sprite, front, white, at x 40-55
    pce_test_sprite(1, 1, 48, 0, 0x10, 0x0081); // VDC 1 sprite, front, green, at x 48-63
    constexpr uint16_t R = RED_PIX | 1, G = GREEN_PIX, G1 = GREEN_PIX | 1, S = 0x8000;
    constexpr uint16_t W = 0x7FFE | S;
    struct Case {
        uint8_t vpc0, vpc1;
        uint16_t px[6]; // pixels at x 0, 10, 20, 30, 50 (both sprites), 60 (VDC 1's sprite)
    } cases[] = {
        {0x11, 0x11, {R, BLUE_PIX, R, BLUE_PIX, W, BLUE_PIX}},  // VDC 0 only
        {0x22, 0x22, {BLUE_PIX, G1 | S, G1, G1, G | S, G | S}}, // VDC 1 only
        {0x00, 0x30, {R, G | S, R, G, G | S, G | S}},           // VDC 0 under, sprites 1 first
        {0x33, 0x33, {R, G1 | S, R, G1, G | S, G | S}},         // VDC 0 over, sprites 1 first
        {0x77, 0x77, {R, G1 | S, R, G1, W, G | S}},             // VDC 0 over, sprites 0 first
        {0x75, 0x56, {R, G1 | S, R, G1, W, G | S}},             //   the same
        {0x44, 0x74, {R, G | S, R, G, W, G | S}},               // VDC 0 under, sprites 0 first
        {0x12, 0x34, {R, G1 | S, G1, G1, G | S, G | S}},        // any other: VDC 1 over VDC 0
    };
    static constexpr int XS[6] = {0, 10, 20, 30, 50, 60};
    for (const Case& c : cases) {
        pce_state->vpc[0] = c.vpc0;
        pce_state->vpc[1] = c.vpc1;
        pce_render_lines(0, 1);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(pce_test_pixel(0, at(XS[i])), c.px[i])
                << std::hex << int(c.vpc0) << " " << int(c.vpc1) << " x " << std::dec << XS[i];
    }
}

// The sprite pixels (bit 15) in rows 0-79, columns x 0-79 of the picture.
std::vector<std::pair<int, int>> sprite_pixels() {
    std::vector<std::pair<int, int>> found;
    for (int row = 0; row < 80; ++row)
        for (int x = 0; x < 80; ++x)
            if (pce_test_pixel(row, at(x)) & 0x8000) found.push_back({row, x});
    return found;
}

TEST_F(RenderTest, SpriteFlipsAndSizes) {
    // one marked pixel, the top-left one of a 16 x 16 cell; the sprite stands at x 20, y 10
    struct Case {
        uint16_t attr;
        int cell; // the pattern (from 0x20) holding the mark
        int row, x;
        const char* what;
    } cases[] = {
        {0x0080, 0, 10, 20, "16 x 16"},
        {0x0880, 0, 10, 35, "flipped horizontally"},
        {0x8080, 0, 25, 20, "flipped vertically"},
        {0x8880, 0, 25, 35, "flipped both ways"},
        {0x0180, 1, 10, 36, "32 wide: the second pattern on the right"},
        {0x0980, 1, 10, 35, "32 wide, flipped: the columns swap"},
        {0x1080, 2, 26, 20, "32 tall: the pattern two on below"},
        {0x9080, 2, 25, 20, "32 tall, flipped vertically as a whole"},
        {0x2080, 6, 58, 20, "64 tall"},
        {0x3080, 6, 58, 20, "64 tall (both height values)"},
        {0xB080, 6, 25, 20, "64 tall, flipped vertically"},
    };
    for (const Case& c : cases) {
        for (uint16_t& p : host_frame_buffer)
            p = SENTINEL;
        uint16_t blank[64] = {};
        for (int n = 0; n < 8; ++n)
            pce_test_vram(0, static_cast<uint16_t>((0x20 + n) * 64), blank, 64);
        const uint16_t mark = 0x8000; // plane 0, row 0, leftmost pixel: colour 1
        pce_test_vram(0, static_cast<uint16_t>((0x20 + c.cell) * 64), &mark, 1);
        pce_test_sprite(0, 0, 20, 10, 0x20, c.attr);
        pce_render_lines(0, 80);
        EXPECT_EQ(sprite_pixels(), (std::vector<std::pair<int, int>>{{c.row, c.x}})) << c.what;
    }
}

TEST_F(RenderTest, SpriteZeroCollision) {
    // sprite 0 at raw (100, 100) 16 x 16; sprite 1 placed around it (boxes compared strictly)
    struct Case {
        int x, y;
        uint16_t attr;
        int hit;
    } cases[] = {
        {110, 110, 0, 1}, {116, 100, 0, 0},    {100, 116, 0, 0},     {85, 100, 0, 1},
        {84, 100, 0, 0},  {69, 100, 0x100, 1}, {100, 69, 0x2000, 1}, {100, 52, 0x2000, 0},
    };
    for (const Case& c : cases) {
        uint16_t* sat = pce_state->vdc[0].sat;
        std::fill(sat, sat + 256, 0);
        sat[0] = 100, sat[1] = 100;
        sat[4] = static_cast<uint16_t>(c.y), sat[5] = static_cast<uint16_t>(c.x), sat[7] = c.attr;
        pce_state->vdc[0].status = 0;
        run_line_events();
        EXPECT_EQ(pce_state->vdc[0].status & 1, c.hit) << c.x << " " << c.y;
    }
}

TEST_F(RenderTest, DisplayWindowCutTo228Lines) {
    struct Case {
        uint16_t vdw;
        int y, height;
    } cases[] = {{239, 6, 228}, {223, 0, 224}};
    for (const Case& c : cases) {
        headless_reset();
        pce_test_vdc_reg(0, VDC_VDW, c.vdw);
        run_line_events();
        EXPECT_EQ(pce_frame_desc.y_offset, c.y) << c.vdw;
        EXPECT_EQ(pce_frame_desc.height, c.height) << c.vdw;
        EXPECT_EQ(pce_frame_desc.width, 256) << c.vdw;
        EXPECT_EQ(headless_frames_presented(), 1u) << c.vdw;
    }
}

TEST_F(RenderTest, EveryFramePresentsWhateverVdwHolds) {
    // the picture ends at VDW, or at the frame's last line (262) for a display that runs past
    // it; the vertical blank follows VDW where the frame reaches it
    struct Case {
        uint16_t vdw;
        int y, height;
        std::vector<int> irq;
    } cases[] = {
        {0, 0, 1, {1}},     {239, 6, 228, {240}}, {261, 17, 228, {262}},
        {262, 18, 227, {}}, {263, 18, 227, {}},   {511, 18, 227, {}},
    };
    pce_test_vdc_reg(0, VDC_CR, 0x00C8); // vertical-blank interrupt on
    for (const Case& c : cases) {
        headless_reset();
        pce_test_vdc_reg(0, VDC_VDW, c.vdw);
        EXPECT_EQ(run_line_events(), c.irq) << c.vdw;
        EXPECT_EQ(headless_frames_presented(), 1u) << c.vdw;
        EXPECT_EQ(pce_frame_desc.y_offset, c.y) << c.vdw;
        EXPECT_EQ(pce_frame_desc.height, c.height) << c.vdw;
    }
}

TEST_F(RenderTest, WholeLineIsDrawnBeforeTheWidthIsSet) {
    pce_state->vdc[0].display_width = 0; // as after reset, HDR never written
    pce_test_solid_sprite(0, 0x10, 1);
    pce_test_sprite(0, 0, 230, 16, 0x10, 0x0080);
    run_line_events();
    EXPECT_EQ(pce_test_pixel(20, at(0)), BLUE_PIX);
    EXPECT_EQ(pce_test_pixel(20, at(255)), BLUE_PIX) << "the line's last column";
    EXPECT_EQ(pce_test_pixel(20, at(240)), 0x7FFE | 0x8000) << "sprites are drawn too";
    EXPECT_EQ(pce_frame_desc.width, 256);
    EXPECT_EQ(pce_frame_desc.x_offset, 128);
}

TEST_F(RenderTest, RasterInterruptDrawsTheLinesAboveIt) {
    pce_test_vdc_reg(0, VDC_VDW, 223);
    pce_test_vdc_reg(0, VDC_RCR, 64 + 100);
    pce_test_vdc_reg(0, VDC_CR, 0x00C4); // raster interrupt on
    for (int line = 0; line < 100; ++line) {
        pce_state->scanline = static_cast<uint16_t>(line);
        EXPECT_EQ(pce_vdc_line_end(&pce_state->regs), 0) << line;
    }
    pce_state->scanline = 100;
    EXPECT_EQ(pce_vdc_line_end(&pce_state->regs), 1);
    EXPECT_EQ(pce_state->irq_status & 2, 2);
    EXPECT_EQ(pce_state->vdc[0].status & 4, 4);
    EXPECT_EQ(pce_test_pixel(99, at(0)), BLUE_PIX);
    EXPECT_EQ(pce_test_pixel(100, at(0)), SENTINEL) << "line 100 is drawn later";
    EXPECT_EQ(pce_state->first_unrendered, 100);
    // with IRQ1 masked the status is kept but nothing is raised
    pce_irq_write(0x1402, 0x02);
    pce_state->scanline = 100;
    EXPECT_EQ(pce_vdc_line_end(&pce_state->regs), 0);
}

TEST_F(RenderTest, VerticalBlankAfterARasterMatchComesOneLineLater) {
    pce_test_vdc_reg(0, VDC_VDW, 223);
    pce_test_vdc_reg(0, VDC_RCR, 64 + 224); // the first blank line
    pce_test_vdc_reg(0, VDC_CR, 0x00CC);    // raster and vertical-blank interrupts
    const std::vector<int> raised = run_line_events();
    EXPECT_EQ(raised, (std::vector<int>{224, 225}));
    EXPECT_EQ(pce_state->vdc[0].status & 0x20, 0x20);
}

} // namespace
