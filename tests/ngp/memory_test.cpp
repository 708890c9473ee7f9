// Neo Geo Pocket memory map: translation, direct read spans, flash commands and identification,
// write side effects, I/O reset values and the BIOS work area, and the main CPU's block copies and
// idle replay on this bus, on mini-cartridges built here.
#include <gtest/gtest.h>

#include <algorithm>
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

// A span comes back only where reading its bytes one by one gives the same bytes and does
// nothing else.
TEST_F(NgpMemoryTest, ReadSpans) {
    struct Span {
        uint32_t address, n;
        bool direct;
    } spans[] = {
        {0x0000, 0xC000, true},      {0xBFF0, 0x11, false},   {0x200000, 0x200000, true},
        {0x3FFFFF, 2, false},        {0x800100, 0x40, true},  {0x9FFFF0, 0x20, false},
        {0xF0FFF0, 0x10, true},      {0xF0FFF0, 0x11, false}, {0xFF0000, 0x10000, true},
        {0x100000, 4, false},        {0x00C000, 1, false},    {0xFFFFFF, 2, false},
        {0x01000000, 1, false},
    };
    for (const Span& s : spans) {
        const uint8_t* p = ngp_read_span(s.address, s.n);
        EXPECT_EQ(p != nullptr, s.direct) << std::hex << s.address << " " << s.n;
        if (!p) continue;
        for (uint32_t i = 0; i < s.n; i += 0x7F)
            ASSERT_EQ(p[i], ngp_read8(s.address + i)) << std::hex << s.address + i;
        EXPECT_EQ(p[s.n - 1], ngp_read8(s.address + s.n - 1));
    }
    // Armed identification: the next cartridge read answers it, so no cartridge span.
    ngp_write8(0x220000, 0x90);
    EXPECT_EQ(ngp_read_span(0x200000, 1), nullptr);
    EXPECT_NE(ngp_read_span(0x1000, 1), nullptr);
    EXPECT_EQ(ngp_read8(0x220000), 0xFF);
    EXPECT_NE(ngp_read_span(0x200000, 1), nullptr);
}

// The processor's plain pages read what the bus reads, at any address and width that lies in one
// page, and are withdrawn from the cartridge while an identification is armed; its plain stores
// land where the bus would put them, in RAM without side effects.
TEST_F(NgpMemoryTest, PlainPagesAndStoresMatchTheBus) {
    for (uint32_t i = 0; i < 0x100; ++i)
        ngp_mem->ram[0x4000 + i * 0x30] = uint8_t(i * 7 + 1);
    uint64_t s = 12345;
    auto next = [&s] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    };
    const uint32_t pages[] = {0x00, 0x20, 0x21, 0x3F, 0x80, 0x9F, 0xF0, 0xF7, 0xFF};
    int checked = 0;
    for (int k = 0; k < 4000; ++k) {
        uint32_t a = pages[next() % 9] << 16 | (next() & 0xFFFF);
        if (k % 4 == 0) a = (a & 0xFFFF) | 0xFFF0; // near the end of the page
        if (k % 7 == 0) a |= uint32_t(next() % 256) << 24;
        uint32_t n = 1u << (next() % 3);
        const uint8_t* page = tlcs_data_pages[(a >> 16) & 0xFF];
        ASSERT_NE(page, nullptr) << std::hex << a;
        if ((a & 0xFFFF) > 0x10000 - n) continue;
        const uint8_t* p = page + (a & 0xFFFF);
        uint32_t v = n == 1   ? p[0]
                     : n == 2 ? uint32_t(p[0] | p[1] << 8)
                              : uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
        uint32_t bus = n == 1 ? ngp_read8(a) : n == 2 ? ngp_read16(a) : ngp_read32(a);
        ASSERT_EQ(v, bus) << std::hex << a << " " << n;
        ++checked;
    }
    EXPECT_GT(checked, 3000);
    // Unmapped pages stay with the bus.
    for (uint32_t page : {0x01u, 0x1Fu, 0x40u, 0x7Fu, 0xA0u, 0xEFu})
        EXPECT_EQ(tlcs_data_pages[page], nullptr) << std::hex << page;
    ngp_write8(0x230000, 0x90);
    EXPECT_EQ(tlcs_data_pages[0x23], nullptr);
    EXPECT_EQ(tlcs_data_pages[0x80], nullptr);
    EXPECT_NE(tlcs_data_pages[0x00], nullptr);
    EXPECT_EQ(ngp_read8(0x230000), 0xFF);
    EXPECT_EQ(tlcs_data_pages[0x23], ngp_cart + 0x30000);
    EXPECT_EQ(tlcs_data_pages[0x80], ngp_cart + 0x200000);

    // Every plain store lies in RAM where a bus write changes only its own bytes.
    ASSERT_GT(tlcs_store_span, 4u);
    uint32_t low = tlcs_store_low, high = tlcs_store_low + tlcs_store_span;
    EXPECT_EQ(tlcs_store_base, ngp_mem->ram + low);
    for (uint32_t a = low; a < high; a += 0x3F) {
        std::vector<uint8_t> before(ngp_mem->ram, ngp_mem->ram + NGP_RAM_SIZE);
        uint8_t dirty = ngp_video->palette_dirty;
        ngp_write16(a, 0xA55A);
        before[a] = 0x5A;
        if (a + 1 < high) before[a + 1] = 0xA5;
        ASSERT_TRUE(std::equal(before.begin(), before.end(), ngp_mem->ram)) << std::hex << a;
        ASSERT_EQ(ngp_video->palette_dirty, dirty);
    }
    EXPECT_GE(low, 0x100u);
    EXPECT_LE(high, 0x7000u); // the I/O registers, the sound RAM and the video are left out
}

// A loop around LDIR runs the same with the idle replay on or off: a long copy from the
// cartridge ends the recording of its pass, a short one inside RAM is recorded and replayed.
TEST(NgpMemoryIdle, BlockCopyLoopsMatchWithIdleReplayOff) {
    struct Row {
        const char* what;
        uint16_t words;
        uint32_t source;
    } rows[] = {{"64 words from the cartridge", 64, 0x200100},
                {"4 words within RAM", 4, 0x5000},
                {"20 words within RAM", 20, 0x5000}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // LD BC,#words; LD XHL,#source; LD XDE,0x4000; LDIRW; JR T,-17
        std::vector<uint8_t> code = {0x31, uint8_t(r.words), uint8_t(r.words >> 8), 0x43};
        for (int i = 0; i < 4; ++i)
            code.push_back(uint8_t(r.source >> (8 * i)));
        code.insert(code.end(), {0x42, 0x00, 0x40, 0x00, 0x00, 0x93, 0x11, 0x68, 0xEF});
        std::vector<uint8_t> ram[2];
        uint32_t regs[2][TLCS_REG_COUNT];
        int32_t cycles[2] = {0, 0};
        for (int idle = 0; idle < 2; ++idle) {
            NgpCartFields fields;
            std::vector<uint8_t> image = ngp_make_cart(fields, code);
            for (size_t i = 0x100; i < 0x180; ++i)
                image[i] = uint8_t(i * 3);
            ASSERT_TRUE(ngp_load(&image, 1));
            for (uint32_t a = 0x5000; a < 0x5040; ++a)
                ngp_mem->ram[a] = uint8_t(a * 7);
            tlcs_idle_enabled = idle != 0;
            for (int slice = 0; slice < 3000; ++slice)
                cycles[idle] += tlcs_execute(32);
            tlcs_idle_settle();
            ram[idle].assign(ngp_mem->ram, ngp_mem->ram + NGP_RAM_SIZE);
            std::copy(tlcs_cpu.reg, tlcs_cpu.reg + TLCS_REG_COUNT, regs[idle]);
            ngp_close();
        }
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_TRUE(ram[0] == ram[1]);
        EXPECT_TRUE(std::equal(regs[0], regs[0] + TLCS_REG_COUNT, regs[1]));
    }
}

// A flash store between two slices changes a loop that the idle replay has been repeating: the
// next slice runs the new code, as it does with the replay off.
TEST(NgpMemoryIdle, FlashedLoopCodeEndsTheReplay) {
    uint16_t sr[2];
    uint32_t pc[2];
    int32_t cycles[2] = {0, 0};
    for (int idle = 0; idle < 2; ++idle) {
        NgpCartFields fields;
        // NOP NOP NOP JR T,-5
        std::vector<uint8_t> image = ngp_make_cart(fields, {0x00, 0x00, 0x00, 0x68, 0xFB});
        ASSERT_TRUE(ngp_load(&image, 1));
        tlcs_idle_enabled = idle != 0;
        for (int slice = 0; slice < 200; ++slice) {
            if (slice == 100) {
                EXPECT_EQ(tlcs_idle_in_loop, idle != 0);
                ngp_write8(0x202AAA, 0xAA);  // arms the flash
                ngp_write8(0x200041, 0x11); // the second NOP becomes SCF
            }
            cycles[idle] += tlcs_execute(32);
        }
        tlcs_idle_settle();
        sr[idle] = tlcs_cpu.sr;
        pc[idle] = tlcs_cpu.pc;
        ngp_close();
    }
    EXPECT_EQ(sr[0], sr[1]);
    EXPECT_TRUE(sr[1] & TLCS_FLAG_C);
    EXPECT_EQ(pc[0], pc[1]);
    EXPECT_EQ(cycles[0], cycles[1]);
}

// LDIR into the palettes marks the palettes that its stores start in, as its single steps do.
TEST(NgpMemoryPalettes, BlockCopyMarksThePalettesOfItsStores) {
    struct Run {
        uint8_t prefix; // 0x83 bytes, 0x93 words; LDIR (0x11) against LDI (0x10) step by step
        uint32_t source, dest, count;
    } runs[] = {{0x93, 0x200100, 0x81FF, 1}, {0x93, 0x200100, 0x827F, 1},
                {0x83, 0x200100, 0x8270, 0x10}, {0x93, 0x5000, 0x81F0, 0x100},
                {0x83, 0x5000, 0x837F, 4},       {0x93, 0x200100, 0x8300, 0x40}};
    for (const Run& r : runs) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.dest << " " << r.count);
        uint8_t dirty[2];
        std::vector<uint8_t> ram[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            NgpCartFields fields;
            std::vector<uint8_t> image =
                ngp_make_cart(fields, {r.prefix, uint8_t(0x11 - stepped), 0x68, 0xFE});
            for (size_t i = 0x100; i < 0x300; ++i)
                image[i] = uint8_t(i * 3);
            ASSERT_TRUE(ngp_load(&image, 1));
            for (uint32_t a = 0x5000; a < 0x5200; ++a)
                ngp_mem->ram[a] = uint8_t(a * 7);
            tlcs_set_r32(3, r.source); // XHL
            tlcs_set_r32(2, r.dest);   // XDE
            tlcs_set_r32(1, r.count);  // XBC
            ngp_video->palette_dirty = 0;
            for (uint32_t i = 0; i < (stepped ? r.count : 1); ++i) {
                tlcs_cpu.pc = fields.start;
                tlcs_execute(1);
            }
            dirty[stepped] = ngp_video->palette_dirty;
            ram[stepped].assign(ngp_mem->ram + 0x100, ngp_mem->ram + NGP_RAM_SIZE);
            ngp_close();
        }
        EXPECT_EQ(dirty[0], dirty[1]);
        EXPECT_TRUE(ram[0] == ram[1]);
    }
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
