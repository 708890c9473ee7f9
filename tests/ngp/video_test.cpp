// Line renderers against expected pixels: window, background, planes with scroll and flips,
// sprites with chaining and priorities, colour and monochrome.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

uint16_t rgb4(int r, int g, int b) {
    return host_pack_rgb(r, g, b, 1);
}

class NgpVideo : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
        ram = ngp_mem->ram;
        // Window: the whole screen; outside colour entry 0 = blue, background entry 0 = black.
        ram[0x8002] = 0;
        ram[0x8003] = 0;
        ram[0x8004] = 160;
        ram[0x8005] = 152;
        ram[0x8118] = 0;
        colour(0x83F0, 0, 0, 0, 15);
        colour(0x83E0, 0, 0, 0, 0);
        // Tile 1: every pixel index 1; tile 2: row 0 is pixels 1 2 3 0 0 0 0 0.
        for (int r = 0; r < 8; ++r)
            put16(0xA000 + 16 + 2 * r, 0x5555);
        put16(0xA000 + 32, 0x6C00);
        // Palettes: plane 1 index 1 red, plane 2 index 1 green, sprite index 1 white.
        colour(0x8280, 1, 15, 0, 0);
        colour(0x8300, 1, 0, 15, 0);
        colour(0x8200, 1, 15, 15, 15);
        colour(0x8280, 2, 8, 8, 8);
        colour(0x8280, 3, 4, 4, 4);
    }
    void TearDown() override { ngp_close(); }
    void put16(uint32_t at, uint16_t v) {
        ram[at] = uint8_t(v);
        ram[at + 1] = uint8_t(v >> 8);
    }
    void colour(uint32_t table, int entry, int r, int g, int b) {
        ngp_write16(table + 2 * uint32_t(entry), uint16_t(r | g << 4 | b << 8));
    }
    void map(int plane, int col, int row, uint16_t attr) {
        put16((plane == 1 ? 0x9000 : 0x9800) + 2 * uint32_t(row * 32 + col), attr);
    }
    void sprite(int n, uint16_t attr, uint8_t x, uint8_t y) {
        put16(0x8800 + 4 * uint32_t(n), attr);
        ram[0x8802 + 4 * n] = x;
        ram[0x8803 + 4 * n] = y;
    }
    void draw(int line) {
        ram[0x8009] = uint8_t(line);
        ngp_video_latch_line();
        ngp_video_render_line();
    }
    std::vector<uint8_t> image;
    uint8_t* ram = nullptr;
};

const uint16_t RED = rgb4(15, 0, 0), GREEN = rgb4(0, 15, 0), WHITE = rgb4(15, 15, 15),
               BLUE = rgb4(0, 0, 15), BLACK = 0;

TEST_F(NgpVideo, WindowAndBackground) {
    ram[0x8004] = 0; // width 0: outside colour everywhere
    draw(10);
    for (int x = 0; x < 160; ++x)
        ASSERT_EQ(ngp_pixel(x, 10), BLUE) << x;
    ram[0x8002] = 150;
    ram[0x8004] = 50;
    draw(10);
    EXPECT_EQ(ngp_mem->line_regs[NGP_LR_WIN_RIGHT], 160);
    EXPECT_EQ(ngp_pixel(149, 10), BLUE);
    EXPECT_EQ(ngp_pixel(150, 10), BLACK);
    EXPECT_EQ(ngp_pixel(159, 10), BLACK);
    ram[0x8003] = 20; // above the window
    draw(19);
    EXPECT_EQ(ngp_pixel(155, 19), BLUE);
    // Background byte 0x07 picks entry 7 (no enable bit needed).
    ram[0x8003] = 0;
    colour(0x83E0, 7, 0, 15, 15);
    ram[0x8118] = 0x07;
    draw(30);
    EXPECT_EQ(ngp_pixel(155, 30), rgb4(0, 15, 15));
    // Negative display: the complements.
    ram[0x8012] = 0x80;
    draw(31);
    EXPECT_EQ(ngp_pixel(155, 31), uint16_t(~rgb4(0, 15, 15) & 0x7FFF));
    EXPECT_EQ(ngp_pixel(0, 31), uint16_t(~BLUE & 0x7FFF));
}

TEST_F(NgpVideo, PlanesScrollFlipAndPriority) {
    map(2, 0, 0, 1); // plane 2 (back): tile 1 at column 0
    map(1, 1, 0, 2); // plane 1 (front): tile 2 at column 1
    draw(0);
    EXPECT_EQ(ngp_pixel(0, 0), GREEN);
    EXPECT_EQ(ngp_pixel(8, 0), RED);
    EXPECT_EQ(ngp_pixel(9, 0), rgb4(8, 8, 8));
    EXPECT_EQ(ngp_pixel(11, 0), BLACK); // transparent: the background
    // Plane priority bit: plane 1 behind plane 2.
    map(2, 1, 0, 1);
    ram[0x8030] = 0x80;
    draw(0);
    EXPECT_EQ(ngp_pixel(8, 0), GREEN);
    ram[0x8030] = 0;
    draw(0);
    EXPECT_EQ(ngp_pixel(8, 0), RED);
    EXPECT_EQ(ngp_pixel(11, 0), GREEN); // plane 2 shows through plane 1's transparent pixels
    map(2, 1, 0, 0);
    // Horizontal flip mirrors the row; vertical flip takes row 7 - r.
    map(1, 1, 0, 0x8002);
    draw(0);
    EXPECT_EQ(ngp_pixel(15, 0), RED);
    EXPECT_EQ(ngp_pixel(14, 0), rgb4(8, 8, 8));
    EXPECT_EQ(ngp_pixel(8, 0), BLACK);
    map(1, 1, 0, 0x4002);
    draw(7);
    EXPECT_EQ(ngp_pixel(8, 7), RED);
    // X scroll 3: columns 0-4 come from the last 5 pixels of the tile at x = 253 (column 0).
    std::memset(ram + 0x9000, 0, 0x800);
    map(1, 0, 0, 2);
    map(1, 1, 0, 1);
    ram[0x8032] = 3;
    put16(0xA000 + 32, 0x0155); // tile 2 row 0: 0 0 0 1 1 1 1 1
    draw(0);
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(ngp_pixel(x, 0), RED) << x;
    EXPECT_EQ(ngp_pixel(5, 0), RED); // tile 1 starts at x = 5
}

TEST_F(NgpVideo, SpritesChainingEdgesAndPriority) {
    sprite(0, 0x1801, 10, 0); // priority 3, tile 1
    draw(0);
    EXPECT_EQ(ngp_pixel(10, 0), WHITE);
    EXPECT_EQ(ngp_pixel(17, 0), WHITE);
    EXPECT_EQ(ngp_pixel(18, 0), BLACK);
    // Chained: the next sprite adds the previous one's X and Y.
    sprite(1, 0x1801 | 0x0400 | 0x0200, 20, 1);
    draw(1);
    EXPECT_EQ(ngp_pixel(30, 1), WHITE);
    EXPECT_EQ(ngp_pixel(29, 1), BLACK);
    // Screen X 252 counts as -4: the right half shows in columns 0-3.
    sprite(0, 0x1801, 252, 0);
    sprite(1, 0, 0, 0);
    draw(0);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(ngp_pixel(x, 0), WHITE) << x;
    EXPECT_EQ(ngp_pixel(4, 0), BLACK);
    // Priorities: 1 behind both planes, 2 between, 3 in front.
    map(2, 0, 0, 1);
    map(1, 0, 0, 2); // front plane: pixels 0-2 opaque
    struct Row {
        uint16_t prio;
        uint16_t at1, at4;
    } rows[] = {{0x0800, RED, GREEN}, {0x1000, RED, WHITE}, {0x1800, WHITE, WHITE}};
    for (const Row& r : rows) {
        sprite(0, uint16_t(r.prio | 1), 0, 0);
        draw(0);
        EXPECT_EQ(ngp_pixel(0, 0), r.at1) << r.prio;
        EXPECT_EQ(ngp_pixel(4, 0), r.at4) << r.prio;
    }
    sprite(0, 0x0001, 0, 0); // priority 0: hidden
    draw(0);
    EXPECT_EQ(ngp_pixel(4, 0), GREEN);
    // Colour planes are not clipped to the window horizontally.
    ram[0x8002] = 8;
    draw(0);
    EXPECT_EQ(ngp_pixel(4, 0), GREEN);
}

TEST_F(NgpVideo, SpriteChangesShowOnTheNextLine) {
    // A sprite moved between lines, by its offset register or its table entry, is drawn where it
    // now is on the very next line.
    sprite(0, 0x1801, 10, 0);
    draw(0);
    EXPECT_EQ(ngp_pixel(10, 0), WHITE);
    ram[0x8020] = 5;
    draw(1);
    EXPECT_EQ(ngp_pixel(14, 1), BLACK);
    EXPECT_EQ(ngp_pixel(15, 1), WHITE);
    ram[0x8802] = 40;
    draw(2);
    EXPECT_EQ(ngp_pixel(15, 2), BLACK);
    EXPECT_EQ(ngp_pixel(45, 2), WHITE);
    put16(0x8800, 0x0001); // priority 0: gone
    draw(3);
    EXPECT_EQ(ngp_pixel(45, 3), BLACK);
}

TEST_F(NgpVideo, LatchKeepsLine150ForLine151) {
    ram[0x8009] = 150;
    ram[0x8032] = 7;
    ngp_video_latch_line();
    ram[0x8032] = 9;
    ram[0x8009] = 151;
    ngp_video_latch_line();
    EXPECT_EQ(ngp_mem->line_regs[NGP_LR_P1_X], 7);
    ram[0x8000] = 0x40;
    ngp_hblank_flag = 0;
    ngp_video_latch_line();
    EXPECT_EQ(ngp_hblank_flag, 1);
}

TEST_F(NgpVideo, Monochrome) {
    ram[0x6F95] = 0; // the monochrome renderer
    auto grey_pixel = [](int s) {
        return uint16_t(host_pack_rgb(2 * s, 2 * s, 2 * s, 1) ^ 0x7FFF);
    };
    ram[0x8118] = 0x07;
    draw(5);
    EXPECT_EQ(ngp_pixel(50, 5), 0x7FFF); // background byte without 10 in bits 7-6: white
    ram[0x8118] = 0x87;
    draw(5);
    EXPECT_EQ(ngp_pixel(50, 5), uint16_t(host_pack_rgb(28, 28, 28, 0) ^ 0x7FFF));
    // Planes use shade bytes and are clipped to the window.
    ram[0x8109] = 5; // plane 1, first set, index 1
    ram[0x810D] = 2; // second set
    map(1, 0, 0, 1);
    map(1, 1, 0, 0x2001);
    ram[0x8002] = 4;
    ram[0x8004] = 100;
    draw(0);
    EXPECT_EQ(ngp_pixel(5, 0), grey_pixel(5));
    EXPECT_EQ(ngp_pixel(9, 0), grey_pixel(2));
    EXPECT_NE(ngp_pixel(2, 0), grey_pixel(5)); // outside the window: not drawn
    EXPECT_EQ(ngp_pixel(2, 0), uint16_t(host_pack_rgb(0, 0, 0, 0) ^ 0x7FFF));
    // Negative: shades not complemented.
    ram[0x8012] = 0x80;
    draw(0);
    EXPECT_EQ(ngp_pixel(5, 0), host_pack_rgb(10, 10, 10, 1));
}

// The picture worked out one pixel at a time from the rules of the display, for lines with
// random tiles, maps, sprites, palettes, scroll, window and modes.
struct ReferenceLine {
    const uint8_t* ram;
    int line;
    bool colour;

    uint16_t word(uint32_t at) const { return uint16_t(ram[at] | ram[at + 1] << 8); }
    uint16_t entry(uint32_t at) const {
        uint16_t v = word(at);
        return host_pack_rgb(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, 1);
    }
    // The index (0 transparent) of tile row pixel col, for an attribute and a tile line.
    int tile_pixel(uint16_t attr, int tile_line, int col) const {
        if (attr & 0x4000) tile_line = 7 - tile_line;
        if (attr & 0x8000) col = 7 - col;
        return (word(0xA000 + 16 * uint32_t(attr & 0x1FF) + 2 * uint32_t(tile_line)) >>
                (14 - 2 * col)) &
               3;
    }
    bool negative() const { return ram[0x8012] & 0x80; }
    uint16_t shade(uint32_t set, uint16_t attr, int index) const {
        int s = ram[set + ((attr & 0x2000) ? 4 : 0) + uint32_t(index)] & 7;
        return uint16_t(host_pack_rgb(2 * s, 2 * s, 2 * s, 1) ^ (negative() ? 0 : 0x7FFF));
    }
    uint16_t tinted(uint16_t p) const { return uint16_t(negative() ? ~p & 0x7FFF : p); }
    // Plane 1 (0) or 2 (1) at x: index and colour.
    int plane(int which, int x, uint16_t* out) const {
        int px = (x + ram[which == 0 ? 0x8032 : 0x8034]) & 0xFF;
        int py = (line + ram[which == 0 ? 0x8033 : 0x8035]) & 0xFF;
        uint16_t attr = word((which == 0 ? 0x9000u : 0x9800u) + 2 * uint32_t(py / 8 * 32 + px / 8));
        int index = tile_pixel(attr, py & 7, px & 7);
        if (colour)
            *out = tinted(entry((which == 0 ? 0x8280u : 0x8300u) + 8 * uint32_t((attr >> 9) & 0xF) +
                                2 * uint32_t(index)));
        else
            *out = shade(which == 0 ? 0x8108 : 0x8110, attr, index);
        return index;
    }
    uint16_t pixel(int x) const {
        int top = ram[0x8003], left = ram[0x8002], right = left + ram[0x8004];
        auto grey5 = [](int v) { return host_pack_rgb(v, v, v, 0); };
        uint16_t outside = colour
                               ? tinted(entry(0x83F0 + 2 * uint32_t(ram[0x8012] & 7)))
                               : uint16_t(grey5(4 * (ram[0x8012] & 7)) ^ (negative() ? 0 : 0x7FFF));
        if (line < top || line >= top + ram[0x8005]) return outside;
        // Colour layers cover the whole line, monochrome ones only the window.
        bool in_window = x >= left && x < right;
        if (!colour && !in_window) return outside;
        uint8_t bg = ram[0x8118];
        uint16_t result =
            !in_window ? outside
            : colour   ? tinted(entry(0x83E0 + 2 * uint32_t(bg & 7)))
                       : uint16_t(((bg & 0xC0) == 0x80 ? grey5(4 * (bg & 7)) ^ 0x7FFF : 0x7FFF) ^
                                  (negative() ? 0x7FFF : 0));
        int back = (ram[0x8030] & 0x80) ? 0 : 1;
        int priority = 0;
        uint16_t c;
        if (plane(back, x, &c)) result = c, priority = 3;
        int prev_x = 0, prev_y = 0;
        for (int n = 0; n < 64; ++n) {
            uint16_t attr = word(0x8800 + 4 * uint32_t(n));
            int sx = ram[0x8802 + 4 * n], sy = ram[0x8803 + 4 * n];
            if (attr & 0x0400) sx = (sx + prev_x) & 0xFF;
            if (attr & 0x0200) sy = (sy + prev_y) & 0xFF;
            prev_x = sx, prev_y = sy;
            int value = 2 * ((attr >> 11) & 3);
            int dx = (x - sx - ram[0x8020]) & 0xFF, dy = (line - sy - ram[0x8021]) & 0xFF;
            if (!value || dx > 7 || dy > 7 || priority >= value) continue;
            int index = tile_pixel(attr, dy, dx);
            if (!index) continue;
            priority = value;
            result = colour ? tinted(entry(0x8200 + 8 * uint32_t(ram[0x8C00 + n] & 0xF) +
                                           2 * uint32_t(index)))
                            : shade(0x8100, attr, index);
        }
        if (plane(1 - back, x, &c) && priority < 5) result = c;
        return result;
    }
};

TEST_F(NgpVideo, LinesMatchPixelByPixelRules) {
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 8; ++round) {
        bool colour = round % 4 != 3;
        for (uint32_t a = 0x8800; a < 0x8900; ++a)
            ram[a] = uint8_t(next());
        if (round % 4 == 2) // a few sprites: lines with and without them
            for (uint32_t a = 0x8811; a < 0x8900; a += 4)
                ram[a] &= 0xE7;
        for (uint32_t a = 0x8C00; a < 0x8C40; ++a)
            ram[a] = uint8_t(next());
        for (uint32_t a = 0x9000; a < 0xA000; ++a)
            ram[a] = uint8_t(next());
        for (uint32_t a = 0xA000; a < 0xC000; a += 2) {
            uint16_t v = next() % 3 == 0 ? 0 : uint16_t(next());
            put16(a, (next() & 1) ? v : uint16_t(v & 0xAAAA)); // some pixels of index 0
        }
        for (uint32_t a = 0x8100; a < 0x8118; ++a)
            ram[a] = uint8_t(next());
        for (uint32_t a = 0x8200; a < 0x8400; a += 2)
            ngp_write16(a, uint16_t(next()));
        for (uint32_t a : {0x8020u, 0x8021u, 0x8032u, 0x8033u, 0x8034u, 0x8035u})
            ram[a] = round == 0 ? 0 : uint8_t(next());
        ram[0x8002] = uint8_t(next() % 4 == 0 ? next() % 200 : 0);
        ram[0x8003] = uint8_t(next() % 4 == 0 ? next() % 100 : 0);
        ram[0x8004] = uint8_t(next() % 4 == 0 ? next() % 200 : 160);
        ram[0x8005] = uint8_t(next() % 4 == 0 ? next() % 200 : 152);
        ram[0x8012] = uint8_t(next() & 0x87);
        ram[0x8030] = uint8_t(next() & 0x80);
        ram[0x8118] = uint8_t(next());
        ram[0x6F95] = colour ? NGP_MODE_COLOR : 0;
        for (int line = 0; line < 152; ++line) {
            draw(line);
            ReferenceLine ref{ram, line, colour};
            for (int x = 0; x < 160; ++x)
                ASSERT_EQ(ngp_pixel(x, line), ref.pixel(x))
                    << "round " << round << " line " << line << " x " << x;
        }
    }
}

} // namespace
