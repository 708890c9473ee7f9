// Neo Geo Pocket memory map: translation, flash commands and identification, write side effects,
// I/O reset values and the BIOS work area, on mini-cartridges built here.
#include <gtest/gtest.h>

#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

class NgpMemoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        NgpCartFields fields;
        fields.size = 0x2000;
        image = ngp_make_cart(fields, {0x68, 0xFE});
        for (size_t i = 0x100; i < 0x200; ++i)
            image[i] = uint8_t(i);
        ASSERT_TRUE(ngp_load(&image, 1));
    }
    void TearDown() override { ngp_close(); }
    std::vector<uint8_t> image;
};

TEST_F(NgpMemoryTest, Translation) {
    EXPECT_EQ(ngp_read8(0xF12345), ngp_mem->bios[0x2345]);
    EXPECT_EQ(ngp_read8(0xFFFFFE), 0x68); // the idle loop of the BIOS image
    EXPECT_EQ(ngp_read8(0x200101), 0x01);
    // Data and code see the same cartridge bytes.
    EXPECT_EQ(ngp_read8(0x300000), ngp_cart[0x100000]);
    EXPECT_EQ(tlcs_fetch_pages[0x30][0], ngp_cart[0x100000]);
    EXPECT_EQ(ngp_read8(0x800000), ngp_cart[0x200000]);
    ngp_cart[0x200000] = 0x5A;
    EXPECT_EQ(ngp_read8(0x800000), 0x5A);
    // Unmapped reads give 0 and unmapped writes are lost.
    ngp_write8(0x00C000, 0x77);
    ngp_write8(0x400000, 0x77);
    EXPECT_EQ(ngp_read8(0x00C000), 0);
    EXPECT_EQ(ngp_read8(0x400000), 0);
    ngp_write8(0xF00010, 0x99); // the BIOS cannot be written
    EXPECT_NE(ngp_read8(0xF00010), 0x99);
    // Address bits above 23 are ignored.
    ngp_write8(0xFF004000, 0x42);
    EXPECT_EQ(ngp_read8(0x4000), 0x42);
    EXPECT_EQ(ngp_read16(0x01004000), 0x0042);
}

TEST_F(NgpMemoryTest, WideAccessesStayInTheirRegions) {
    ngp_write32(0xBFFE, 0x44332211);
    EXPECT_EQ(ngp_read16(0xBFFE), 0x2211);
    EXPECT_EQ(ngp_mem->ram[0xC000], 0); // nothing spilled past the RAM
    EXPECT_EQ(ngp_read32(0xFFFFFE) & 0xFFFF, 0xFE68u);
    // A flash write across the end of the image keeps only the bytes inside it.
    ngp_write8(0x205555, 0xAA);
    ngp_write32(0x201FFE, 0xDDCCBBAA);
    EXPECT_EQ(ngp_cart[0x1FFE], 0xAA);
    EXPECT_EQ(ngp_cart[0x1FFF], 0xBB);
    EXPECT_EQ(ngp_cart[0x2000], 0xFF);
    EXPECT_EQ(ngp_cart[0x2001], 0xFF);
}

TEST_F(NgpMemoryTest, FlashCommandsAndIdentification) {
    struct Step {
        uint32_t address;
        uint8_t value;
    };
    struct Row {
        const char* what;
        std::vector<Step> writes;
        uint32_t offset;
        uint8_t want;
    } rows[] = {
        {"program after the command sequence",
         {{0x205555, 0xAA}, {0x202AAA, 0x55}, {0x205555, 0xA0}, {0x200100, 0x12}},
         0x100,
         0x12},
        {"no command: nothing", {{0x200100, 0x12}}, 0x100, 0x00},
        {"any command address arms", {{0x202AAA, 0x00}, {0x200105, 0x33}}, 0x105, 0x33},
        {"one byte per command",
         {{0x205555, 0xA0}, {0x200106, 0x01}, {0x200107, 0x02}},
         0x107,
         0x07},
        {"beyond the image: lost", {{0x205555, 0xA0}, {0x203000, 0x01}}, 0x3000, 0xFF},
    };
    for (const Row& r : rows) {
        SetUp();
        for (const Step& s : r.writes)
            ngp_write8(s.address, s.value);
        EXPECT_EQ(ngp_cart[r.offset], r.want) << r.what;
        TearDown();
    }
    SetUp();
    ngp_write8(0x220000, 0x90);
    EXPECT_EQ(ngp_read8(0x220000), 0xFF);
    EXPECT_EQ(ngp_read8(0x220000), ngp_cart[0x20000]);
    ngp_write8(0x230000, 0x90);
    EXPECT_EQ(ngp_read8(0x200100), 0x00); // another read disarms without answering
    EXPECT_EQ(ngp_read8(0x230000), ngp_cart[0x30000]);
}

TEST_F(NgpMemoryTest, WriteSideEffects) {
    ngp_video->palette_dirty = 0;
    ngp_write16(0x8200, 0x0FFF);
    ngp_write8(0x82FF, 1);
    ngp_write8(0x8300, 1);
    EXPECT_EQ(ngp_video->palette_dirty, 7);
    // Timer counters zero when their run bit is written clear.
    for (int t = 0; t < 4; ++t)
        ngp_mem->timer_counter[t] = 9;
    ngp_write8(0x20, 0x0F);
    EXPECT_EQ(ngp_mem->timer_counter[0], 9);
    ngp_write8(0x20, 0x05);
    EXPECT_EQ(ngp_mem->timer_counter[0], 9);
    EXPECT_EQ(ngp_mem->timer_counter[1], 0);
    EXPECT_EQ(ngp_mem->timer_counter[3], 0);
    ngp_write8(0x20, 0x00);
    EXPECT_EQ(ngp_mem->timer_counter[0], 0);
    EXPECT_EQ(ngp_mem->timer_counter[2], 0);
}

TEST_F(NgpMemoryTest, IoDefaultsAndWorkArea) {
    const uint8_t* ram = ngp_mem->ram;
    struct Row {
        uint32_t at;
        uint8_t want;
    } rows[] = {{0x02, 0xFF},   {0x0D, 0x08},   {0x10, 0x34},   {0x1F, 0xB2},   {0x20, 0x80},
                {0x23, 0x90},   {0x5F, 0xFF},   {0x71, 0x32},   {0xB8, 0xAA},   {0xB9, 0xAA},
                {0x16, 0x00},   {0xFF, 0x00},   {0x6C00, 0x40}, {0x6C02, 0x20}, {0x6C04, 0x01},
                {0x6C08, 'T'},  {0x6C58, 1},    {0x6C59, 0},    {0x6C55, 1},    {0x6F80, 0xFF},
                {0x6F81, 0x03}, {0x6F84, 0x40}, {0x6F91, 0x10}, {0x6F95, 0x10}, {0x8000, 0xC0},
                {0x8004, 0xFF}, {0x8006, 0xC6}, {0x8118, 0x80}, {0x83E1, 0x0F}, {0x8402, 0x80}};
    for (const Row& r : rows)
        EXPECT_EQ(ram[r.at], r.want) << std::hex << r.at;
    for (uint32_t a = 0x6FB8; a <= 0x6FFC; a += 4)
        EXPECT_EQ(ngp_read32(a), 0xFF23DFu);
    EXPECT_EQ(tlcs_cpu.pc, 0x200040u);
    EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], 0x6C00u);
    EXPECT_EQ(tlcs_cpu.sr, 0xF800);
}

TEST(NgpMemoryModes, ModeByteByDriver) {
    NgpCartFields fields;
    fields.mode = 0x10;
    std::vector<uint8_t> image = ngp_make_cart(fields, {});
    ASSERT_TRUE(ngp_load(&image, 0));
    EXPECT_EQ(ngp_mem->ram[0x6F95], 0x00);
    ngp_close();
    fields.mode = 0x00;
    image = ngp_make_cart(fields, {});
    ASSERT_TRUE(ngp_load(&image, 1));
    EXPECT_EQ(ngp_mem->ram[0x6F95], 0x10);
    ngp_close();
    // The third mode takes the header's byte.
    ASSERT_TRUE(ngp_load(&image, 2));
    EXPECT_EQ(ngp_mem->ram[0x6F95], 0x00);
    ngp_close();
}

} // namespace
