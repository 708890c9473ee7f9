// The Super Game Boy: packets bit-banged through the P1 write handler, as a game sends them, and
// the palettes, attributes, mask and player ids that the commands leave.
#include <gtest/gtest.h>

#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

// Sends packets of 16 bytes: a reset pulse, 128 data bits least significant first, a stop bit.
void send(const std::vector<uint8_t>& bytes) {
    for (size_t start = 0; start < bytes.size(); start += 16) {
        gb_mem_write(0xFF00, 0x00);
        gb_mem_write(0xFF00, 0x30);
        for (int i = 0; i < 128; i++) {
            const size_t at = start + size_t(i / 8);
            const int bit = at < bytes.size() ? (bytes[at] >> (i % 8)) & 1 : 0;
            gb_mem_write(0xFF00, bit ? 0x10 : 0x20);
            gb_mem_write(0xFF00, 0x30);
        }
        gb_mem_write(0xFF00, 0x20);
        gb_mem_write(0xFF00, 0x30);
    }
}
std::vector<uint8_t> packet(int command, std::vector<uint8_t> data, int count = 1) {
    data.insert(data.begin(), uint8_t(command << 3 | count));
    data.resize(size_t(16 * (count ? count : 7)), 0);
    return data;
}

class Sgb : public ::testing::Test {
  protected:
    void SetUp() override {
        image = gb_make_image(2, 0, 0, 0, 0, 3);
        ASSERT_TRUE(gb_boot(&image));
        ASSERT_EQ(gb_render_mode, 2);
    }
    void TearDown() override { gb_close(); }
    std::vector<uint8_t> image;
};

TEST_F(Sgb, PaletteCommands) {
    struct Row {
        int command, first, second;
    } rows[] = {{0, 0, 1}, {1, 2, 3}, {2, 0, 3}, {3, 1, 2}};
    for (const Row& r : rows) {
        SetUp();
        send(packet(r.command, {0x11, 0x01, 0x22, 0x02, 0x33, 0x03, 0x44, 0x04, 0x55, 0x05, 0x66,
                                0x06, 0x77, 0x07}));
        EXPECT_EQ(sgb_screen_palettes[r.first * 4], 0x0111) << r.command;
        EXPECT_EQ(sgb_screen_palettes[r.first * 4 + 3], 0x0444) << r.command;
        EXPECT_EQ(sgb_screen_palettes[r.second * 4 + 1], 0x0555) << r.command;
        EXPECT_EQ(sgb_screen_palettes[r.second * 4 + 3], 0x0777) << r.command;
        gb_close();
    }
}

TEST_F(Sgb, AttributeCommands) {
    struct Cell {
        int x, y, palette;
    };
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<Cell> cells;
    } rows[] = {
        {"BLK control 1: edge takes the inside palette",
         packet(4, {1, 0x01, 0x01, 2, 2, 5, 5}),
         {{2, 2, 1}, {3, 3, 1}, {5, 5, 1}, {6, 6, 0}}},
        {"BLK control 3: edge takes the border palette",
         packet(4, {1, 0x03, 0x09, 2, 2, 5, 5}),
         {{2, 2, 2}, {3, 3, 1}, {5, 4, 2}, {6, 6, 0}}},
        {"BLK control 4: outside only",
         packet(4, {1, 0x04, 0x30, 2, 2, 5, 5}),
         {{3, 3, 0}, {0, 0, 3}, {19, 17, 3}}},
        {"LIN: a row and a column",
         packet(5, {2, 0x80 | 0x40 | 3, 0x20 | 25}),
         {{0, 3, 2}, {18, 3, 2}, {19, 3, 1}, {19, 0, 1}, {0, 0, 0}}},
        {"DIV by rows",
         packet(6, {0x40 | 0x24 | 0x01, 9}),
         {{0, 8, 1}, {0, 9, 2}, {0, 10, 1}, {5, 0, 1}}},
        {"DIV by columns", packet(6, {0x06, 3}), {{0, 0, 1}, {3, 5, 0}, {4, 0, 2}}},
        {"CHR left to right",
         packet(7, {18, 0, 2, 0, 0, 0x1B, 0xFF}),
         {{18, 0, 0}, {19, 0, 1}, {0, 1, 2}, {1, 1, 3}, {2, 1, 3}}},
    };
    for (const Row& r : rows) {
        SetUp();
        send(r.bytes);
        for (const Cell& c : r.cells)
            EXPECT_EQ(sgb_attr_map[c.y][c.x], c.palette) << r.what << " at " << c.x << "," << c.y;
        gb_close();
    }
}

TEST_F(Sgb, PalSetAppliesAFileAndCancelsTheMask) {
    sgb_system_palettes[300][2] = 0x1234;
    sgb_attr_files[5][0] = 3;
    send(packet(23, {1})); // MASK_EN 1: the picture freezes
    EXPECT_EQ(sgb_mask_mode, 1);
    send(packet(10, {0x2C, 0x01, 0, 0, 0, 0, 0, 0, 0xC5}));
    EXPECT_EQ(sgb_screen_palettes[2], 0x1234);
    EXPECT_EQ(sgb_attr_map[0][0], 3);
    EXPECT_EQ(sgb_mask_mode, 0);
    sgb_attr_files[44][1] = 2;
    send(packet(22, {0x3F})); // ATTR_SET above 44 takes file 44
    EXPECT_EQ(sgb_attr_map[0][1], 2);
}

TEST_F(Sgb, MaskedFramesDrawNoLines) {
    send(packet(23, {1}));
    gb_io.lcdc = 0x91;
    gb_emulate_frame(1);
    std::vector<uint16_t> before;
    ASSERT_TRUE(gb_picture(&before));
    gb_vram[0x1800] = 1; // would change the picture if a line were drawn
    for (int i = 0; i < 16; i++)
        gb_vram[16 + i] = 0xFF;
    gb_emulate_frame(1);
    std::vector<uint16_t> after;
    ASSERT_TRUE(gb_picture(&after));
    EXPECT_EQ(before, after);
}

TEST_F(Sgb, MultiPlayerIdsAndHandshake) {
    send(packet(17, {0x01}));
    EXPECT_EQ(sgb_joypad_id, 0x0E);
    send(packet(17, {0x01}));
    EXPECT_EQ(sgb_joypad_id, 0x0F);
    gb_mem_write(0xFF00, 0x30);
    EXPECT_EQ(gb_mem_read(0xFF00), 0xFF);
    // One handshake: both select lines pulsed, a read, then both high.
    std::vector<int> ids;
    for (int i = 0; i < 2; i++) {
        gb_mem_write(0xFF00, 0x20);
        gb_mem_write(0xFF00, 0x10);
        gb_mem_read(0xFF00);
        gb_mem_write(0xFF00, 0x30);
        ids.push_back(sgb_joypad_id);
    }
    EXPECT_EQ(ids, (std::vector<int>{0x0E, 0x0F}));
    send(packet(17, {0x00}));
    EXPECT_EQ(sgb_joypad_id, 0x0F);
    gb_mem_write(0xFF00, 0x30);
    EXPECT_EQ(gb_mem_read(0xFF00), 0xFF);
}

TEST_F(Sgb, ReceptionRestartsAndStops) {
    // A P1 read in the middle of a packet abandons it; the next packet arrives whole.
    gb_mem_write(0xFF00, 0x00);
    gb_mem_write(0xFF00, 0x30);
    gb_mem_write(0xFF00, 0x10);
    gb_mem_write(0xFF00, 0x30);
    gb_mem_read(0xFF00);
    send(packet(23, {2}));
    EXPECT_EQ(sgb_mask_mode, 2);
    // A packet count of 0 takes seven packets, the most the buffer holds.
    std::vector<uint8_t> seven = packet(23, {3}, 0);
    send(std::vector<uint8_t>(seven.begin(), seven.begin() + 6 * 16));
    EXPECT_EQ(sgb_mask_mode, 2);
    send(std::vector<uint8_t>(seven.begin() + 6 * 16, seven.end()));
    EXPECT_EQ(sgb_mask_mode, 3);
}

TEST_F(Sgb, BorderFromCharacterAndPictureTransfers) {
    // Video RAM as the transfer sees it: map 0x9800 rows of 20 tiles, tile data at 0x8000.
    gb_io.lcdc = 0x91;
    for (int row = 0; row < 13; row++)
        for (int col = 0; col < 20; col++)
            gb_vram[0x1800 + row * 32 + col] = uint8_t(row * 20 + col);
    for (int i = 0; i < 16; i++)
        gb_vram[i] = 0xFF; // transfer bytes 0-15: border tile 0, planes 0 and 1 set
    send(packet(19, {0})); // CHR_TRN, tiles 0-127
    send(packet(19, {1})); // CHR_TRN, tiles 128-255
    // PCT_TRN: the map is transfer bytes 0-2047 (entry 0 = tile 0xFF attributes 0xFF, from tile
    // 0's bytes); palettes from bytes 2048-2175, which are tile 128's.
    for (int i = 0; i < 16; i++)
        gb_vram[128 * 16 + i] = uint8_t(i + 1);
    send(packet(20, {}));
    EXPECT_EQ(sgb_screen_palettes[64], sgb_screen_palettes[0]) << "colour 0 of palette 4";
    EXPECT_EQ(sgb_screen_palettes[65], 0x0403);
    EXPECT_EQ(sgb_border[0][0], sgb_screen_palettes[7 * 16 + 0]) << "tile 255 is blank";
}

TEST_F(Sgb, ShadeZeroShowsPaletteZeroColourZeroEverywhere) {
    sgb_screen_palettes[0] = 0x001F; // red in console order
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 20; x++)
            sgb_attr_map[y][x] = uint8_t((x + y) & 3);
    gb_io.lcdc = 0x91;
    gb_emulate_frame(1);
    std::vector<uint16_t> px;
    ASSERT_TRUE(gb_picture(&px));
    for (uint16_t p : px)
        ASSERT_EQ(p, 0x7C00); // frame-buffer order: red in bits 10-14
}

} // namespace
