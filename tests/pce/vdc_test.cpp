// Video controller registers, VRAM ports, the two DMAs, the pattern caches and the colour
// encoder's converted palette.
#include <gtest/gtest.h>

#include "support/pce_machine.h"
#include "support/pce_video.h"

namespace {

class VdcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = pce_card(1);
        ASSERT_TRUE(pce_boot(&image_));
    }
    void TearDown() override { pce_shutdown(); }
    PceVdc& v0() { return pce_state->vdc[0]; }
    PceBytes image_;
};

TEST_F(VdcTest, ConvertedPaletteAndItsFlagBits) {
    const uint16_t* pal = pce_state->palette;
    pce_test_colour(0, 0x1FF);
    for (int i = 0; i < 256; i += 16)
        EXPECT_EQ(pal[i], 0x7FFE) << i;
    EXPECT_EQ(pal[256], 0) << "sprite colour 0 follows only address 256";
    pce_test_colour(16, 0x007);
    EXPECT_EQ(pal[16], 0x7FFE) << "colour 0 of palette 1 follows address 0";
    pce_test_colour(17, 0x1FF);
    EXPECT_EQ(pal[17], 0x7FFF);
    pce_test_colour(300, 0x038); // red 7
    EXPECT_EQ(pal[300], 0x8000 | 0x7C00);
    pce_test_colour(256, 0x1C0); // green 7
    for (int i = 256; i < 512; i += 16)
        EXPECT_EQ(pal[i], 0x03E0) << i;
    // reading back through the ports; the address advances after the high byte
    pce_vce_write(0x0402, 17);
    pce_vce_write(0x0403, 0);
    EXPECT_EQ(pce_vce_read(0x0404), 0xFF);
    EXPECT_EQ(pce_vce_read(0x0405), 0x01);
    EXPECT_EQ(pce_state->vce_address, 18);
}

TEST_F(VdcTest, VramPortIncrementAndWrap) {
    pce_test_vdc_reg(0, VDC_CR, 0x0800);
    EXPECT_EQ(v0().increment, 32);
    pce_test_vdc_reg(0, VDC_CR, 0x0000);
    pce_test_vdc_reg(0, VDC_MAWR, 0x7FFF);
    pce_test_vdc_reg(0, VDC_VWR, 0x1234);
    EXPECT_EQ(v0().reg[VDC_MAWR], 0x8000);
    pce_test_vdc_reg(0, VDC_VWR, 0x5678); // address 0x8000 lands in the 32K-word VRAM
    EXPECT_EQ(v0().vram[0x7FFF], 0x1234);
    EXPECT_EQ(v0().vram[0x0000], 0x5678);
    pce_test_vdc_reg(0, VDC_MARR, 0x7FFF);
    pce_vdc_write(0x0000, VDC_VWR);
    EXPECT_EQ(pce_vdc_read(0x0002), 0x34);
    EXPECT_EQ(pce_vdc_read(0x0003), 0x12);
    EXPECT_EQ(pce_vdc_read(0x0002), 0x78) << "MARR advanced past the end wraps into VRAM";
    // VDC 1 is separate, and the VPC bytes read back
    pce_test_vdc_reg(1, VDC_MAWR, 0x0010);
    pce_test_vdc_reg(1, VDC_VWR, 0xBEEF);
    EXPECT_EQ(pce_state->vdc[1].vram[0x10], 0xBEEF);
    EXPECT_EQ(v0().vram[0x10], 0);
    pce_vdc_write(0x000E, 0x01);
    EXPECT_EQ(pce_vdc_read(0x000E), 0x01);
    EXPECT_EQ(pce_vdc_read(0x0018), 0xFF);
}

TEST_F(VdcTest, DerivedSizesFromTheirRegisters) {
    struct Case {
        int reg;
        uint16_t value;
        uint16_t PceVdc::*field;
        uint16_t want;
    } cases[] = {
        {VDC_MWR, 0x50, &PceVdc::map_height, 64},
        {VDC_MWR, 0x50, &PceVdc::map_width, 64},
        {VDC_MWR, 0x30, &PceVdc::map_height, 32},
        {VDC_MWR, 0x30, &PceVdc::map_width, 128},
        {VDC_HDR, 0x1F, &PceVdc::display_width, 256},
        {VDC_HDR, 0x3F, &PceVdc::display_width, 512},
        {VDC_HDR, 0x7F, &PceVdc::display_width, 512}, // wider than the picture: clamped
        {VDC_VDW, 0x00EF, &PceVdc::last_line, 239},
        {VDC_BYR, 0xFFFF, &PceVdc::scroll_ref, 0xFFFF}, // scanline 0 - 1
    };
    for (const Case& c : cases) {
        pce_test_vdc_reg(0, c.reg, c.value);
        EXPECT_EQ(v0().*(c.field), c.want) << c.reg << " " << c.value;
    }
    EXPECT_EQ(v0().reg[VDC_BYR], 0x01FF) << "BYR kept to 9 bits";
}

TEST_F(VdcTest, StatusReadClears) {
    v0().status = 0x24;
    EXPECT_EQ(pce_vdc_read(0x0000), 0x24);
    EXPECT_EQ(pce_vdc_read(0x0000), 0x00);
}

TEST_F(VdcTest, VramDmaCopiesAndMarksDestinationTilesDirty) {
    uint16_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    pce_test_vram(0, 0x0200, words, 8);
    pce_vdc_decode_tile(0, 0x100);
    ASSERT_EQ(pce_video_cache->vdc[0].tile_dirty[0x100], 0);
    pce_test_vdc_reg(0, VDC_SOUR, 0x0200);
    pce_test_vdc_reg(0, VDC_DESR, 0x1008);
    pce_test_vdc_reg(0, VDC_LENR, 7); // 8 words
    EXPECT_EQ(v0().vram[0x1008], 1);
    EXPECT_EQ(v0().vram[0x100F], 8);
    EXPECT_EQ(pce_video_cache->vdc[0].tile_dirty[0x100], 1);
    EXPECT_EQ(v0().reg[VDC_SOUR], 0x0208);
    EXPECT_EQ(v0().reg[VDC_DESR], 0x1010);
    EXPECT_EQ(v0().reg[VDC_LENR], 0);
    EXPECT_EQ(v0().status & 0x10, 0x10);
    // a transfer running past the end of VRAM stays inside it
    pce_test_vdc_reg(0, VDC_SOUR, 0x7FFE);
    pce_test_vdc_reg(0, VDC_DESR, 0xFFFE);
    pce_test_vdc_reg(0, VDC_LENR, 0xFFFF);
}

TEST_F(VdcTest, SpriteTableDmaAtVerticalBlank) {
    uint16_t words[4] = {0x0100, 0x0120, 0x0002, 0x0080};
    pce_test_vram(0, 0x7F00, words, 4);
    pce_test_vdc_reg(0, VDC_DCR, 0x0001); // interrupt when the transfer ends
    pce_test_vdc_reg(0, VDC_SATB, 0x7F00);
    pce_vdc_satb_dma();
    EXPECT_EQ(v0().sat[0], 0x0100);
    EXPECT_EQ(v0().sat[3], 0x0080);
    int raised = 0;
    for (int line = 0; line < 4; ++line)
        raised += pce_vdc_satb_countdown();
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(v0().status & 0x08, 0x08);
    // a requested transfer repeats at every vertical blank
    pce_state->vdc[0].vram[0x7F00] = 0x0155;
    pce_vdc_satb_dma();
    EXPECT_EQ(v0().sat[0], 0x0155);
    // without a request, only DCR's automatic transfer copies the table
    pce_state->vdc[0].satb_request = 0;
    pce_state->vdc[0].vram[0x7F00] = 0x0166;
    pce_vdc_satb_dma();
    EXPECT_EQ(v0().sat[0], 0x0155);
    pce_test_vdc_reg(0, VDC_DCR, 0x0010);
    pce_state->vdc[0].satb_request = 0;
    pce_vdc_satb_dma();
    EXPECT_EQ(v0().sat[0], 0x0166);
}

TEST_F(VdcTest, TileAndSpriteDecode) {
    // tile 1, row 0: plane 0 = 0x80 (leftmost pixel), plane 1 = 0x01, plane 3 = 0x80
    uint16_t tile[16] = {0x0180};
    tile[8] = 0x8000;
    pce_test_vram(0, 16, tile, 16);
    pce_vdc_decode_tile(0, 1);
    EXPECT_EQ(pce_video_cache->vdc[0].tile[1][0], 0x90000002u);
    // sprite 1, row 0: left half from the high bytes
    uint16_t sprite[64] = {0x8001};
    sprite[48] = 0x0100;
    pce_test_vram(0, 64, sprite, 64);
    pce_vdc_decode_sprite(0, 1);
    EXPECT_EQ(pce_video_cache->vdc[0].sprite[1][0], 0x00000001u); // right half: last pixel 1
    EXPECT_EQ(pce_video_cache->vdc[0].sprite[1][1], 0x10000008u); // left: 1 first, 8 last
    // out-of-range numbers are kept inside the caches
    pce_vdc_decode_tile(0, 0xFFF);
    pce_vdc_decode_sprite(0, 0x3FF);
}

} // namespace
