// The picture unit driven directly: registers through nes_ppu_write_register / read_register,
// scenes built in the pattern and name-table RAM, lines rendered into a local buffer.
#include "frontend/host/headless.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "support/nes_machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Hook calls seen during a test.
struct HookLog {
    std::vector<uint32_t> ppu_address;
    std::vector<uint32_t> tile_latch;
    std::vector<uint32_t> attribute_modes;
    uint8_t attribute_result = 0; // what nt_attribute(1, ...) answers
};
HookLog hooks;

void log_ppu_address(uint32_t a) {
    hooks.ppu_address.push_back(a);
}
void log_tile_latch(uint32_t a) {
    hooks.tile_latch.push_back(a);
}
uint8_t log_attribute(uint32_t mode, uint32_t) {
    hooks.attribute_modes.push_back(mode);
    return mode ? hooks.attribute_result : 0;
}

// Host colour of a colour value: the value itself plus a marker, so that pixels name their value.
constexpr uint16_t HOST = 0x4000;
uint16_t colour(uint8_t value) {
    return uint16_t(HOST | value);
}

void identity_colours() {
    for (int i = 0; i < 64; ++i)
        nes_host_colours[i] = colour(uint8_t(i));
}

class PpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mapper = std::make_unique<NesMapper>();
        std::memset(mapper.get(), 0, sizeof(NesMapper));
        mapper->ppu_address = log_ppu_address;
        mapper->ppu_tile_latch = log_tile_latch;
        mapper->nt_attribute = log_attribute;
        nes_mapper = mapper.get();
        hooks = HookLog{};
        std::memset(&nes_ppu, 0, sizeof(nes_ppu));
        nes_ppu_reset();
        nes_ppu_set_mirroring(1);
        identity_colours();
        // Background palettes 0-3 and sprite palettes 0-3: entries 1-3 of palette k hold k*16+i.
        for (int k = 0; k < 4; ++k)
            for (int i = 1; i < 4; ++i) {
                nes_ppu.bg_palette[k * 4 + i] = uint8_t(k * 16 + i);
                nes_ppu.sprite_palette[k * 4 + i] = uint8_t(0x08 + k * 16 + i);
            }
        nes_ppu.bg_palette[0] = 0x0F;
        nes_ppu.bg_palette[4] = nes_ppu.bg_palette[8] = nes_ppu.bg_palette[12] = 0x0F;
    }
    void TearDown() override {
        nes_mapper = nullptr;
        nes_machine = nullptr;
    }

    void reg(uint32_t address, uint8_t value) { nes_ppu_write_register(address, value); }
    uint8_t read(uint32_t address) { return nes_ppu_read_register(address); }
    void set_vram_address(uint16_t a) {
        read(0x2002);
        reg(0x2006, uint8_t(a >> 8));
        reg(0x2006, uint8_t(a));
    }
    uint8_t vram(uint16_t a) { return nes_ppu.page[(a >> 10) & 0xF][a & 0x3FF]; }

    // Pattern tile in CHR RAM: row r gets lo[r], hi[r].
    void tile(uint32_t table, uint32_t number, const uint8_t (&lo)[8], const uint8_t (&hi)[8]) {
        for (int r = 0; r < 8; ++r) {
            nes_ppu.chr_ram[table + number * 16 + r] = lo[r];
            nes_ppu.chr_ram[table + number * 16 + 8 + r] = hi[r];
        }
    }
    // Every row the same: colour index 1 (lo), 2 (hi) or 3 (both) where bits are set.
    void solid_tile(uint32_t table, uint32_t number, uint8_t bits, int index) {
        const uint8_t lo = (index & 1) ? bits : 0, hi = (index & 2) ? bits : 0;
        const uint8_t los[8] = {lo, lo, lo, lo, lo, lo, lo, lo};
        const uint8_t his[8] = {hi, hi, hi, hi, hi, hi, hi, hi};
        tile(table, number, los, his);
    }
    void sprite(int n, uint8_t y, uint8_t number, uint8_t attr, uint8_t x) {
        nes_ppu.oam[n * 4] = y;
        nes_ppu.oam[n * 4 + 1] = number;
        nes_ppu.oam[n * 4 + 2] = attr;
        nes_ppu.oam[n * 4 + 3] = x;
    }
    // Renders picture line y with v as the frame start left it plus y lines.
    const std::array<uint16_t, NES_PPU_LINE_PIXELS>& render(uint32_t y) {
        nes_ppu.line = y;
        line.fill(0);
        nes_ppu_render_line(line.data(), 0);
        return line;
    }
    // Pixel at picture column c.
    uint16_t px(int c) const { return line[8 + c]; }

    std::unique_ptr<NesMapper> mapper;
    std::array<uint16_t, NES_PPU_LINE_PIXELS> line{};
};

TEST_F(PpuTest, ResetMapsChrRamAndMirroringPicksNameTablePages) {
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(nes_ppu.page[i], &nes_ppu.chr_ram[i * 1024]) << i;
    EXPECT_EQ(nes_ppu.increment, 1);
    EXPECT_EQ(nes_ppu.bit_reverse[0x01], 0x80);
    EXPECT_EQ(nes_ppu.bit_reverse[0xC4], 0x23);
    EXPECT_EQ(nes_ppu.render_bg, nes_ppu_render_bg);
    struct Case {
        int type;
        int pages[4];
    };
    const Case cases[] = {
        {0, {0, 0, 1, 1}}, {1, {0, 1, 0, 1}}, {2, {0, 1, 2, 3}}, {7, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        nes_ppu_set_mirroring(c.type);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(nes_ppu.page[8 + i], &nes_ppu.nt_ram[c.pages[i] * 1024])
                << c.type << " " << i;
    }
    nes_ppu_set_nametables(3, 2, 5, -1); // page numbers stay inside the four pages
    EXPECT_EQ(nes_ppu.page[10], &nes_ppu.nt_ram[1 * 1024]);
    EXPECT_EQ(nes_ppu.page[11], &nes_ppu.nt_ram[3 * 1024]);
}

// ---- Registers ---------------------------------------------------------------------------------

TEST_F(PpuTest, PaletteWritesFollowTheMirrorRule) {
    struct Case {
        uint16_t write;
        uint8_t value;
        uint16_t read;
        uint8_t expected;
    };
    const Case cases[] = {
        {0x3F00, 0x21, 0x3F00, 0x21},
        {0x3F04, 0x12, 0x3F04, 0x0F}, // entry 4 always shows entry 0
        {0x3F04, 0x12, 0x3F10, 0x0F}, // and so do the sprite entries 0, 4, 8, 12
        {0x3F10, 0x2C, 0x3F00, 0x2C}, // $3F10 is background entry 0
        {0x3F10, 0x2C, 0x3F1C, 0x2C},
        {0x3F05, 0x7F, 0x3F05, 0x3F}, // six bits kept
        {0x3F15, 0x2A, 0x3F15, 0x2A},
        {0x3F15, 0x2A, 0x3F05, 0x11}, // the background entry is a different byte
        {0x3FE6, 0x11, 0x3F06, 0x11}, // $3F20-$3FFF fold onto the 32 entries
        {0x3FF7, 0x13, 0x3F17, 0x13},
    };
    for (const Case& c : cases) {
        SetUp();
        set_vram_address(c.write);
        reg(0x2007, c.value);
        set_vram_address(c.read);
        EXPECT_EQ(read(0x2007), c.expected)
            << std::hex << "write " << c.write << " read " << c.read;
    }
}

TEST_F(PpuTest, DataReadsGoThroughTheBufferExceptThePalette) {
    nes_ppu.nt_ram[0x005] = 0xA5;
    nes_ppu.nt_ram[0x006] = 0x5A;
    nes_ppu.read_buffer = 0x77;
    set_vram_address(0x3F05);
    EXPECT_EQ(read(0x2007), 0x11); // palette at once
    EXPECT_EQ(nes_ppu.read_buffer, 0x77);
    set_vram_address(0x2005);
    EXPECT_EQ(read(0x2007), 0x77); // the old buffer
    EXPECT_EQ(nes_ppu.read_buffer, 0xA5);
    EXPECT_EQ(read(0x2007), 0xA5);
    EXPECT_EQ(nes_ppu.read_buffer, 0x5A);
    set_vram_address(0x3005); // folds onto $2005
    read(0x2007);
    EXPECT_EQ(read(0x2007), 0xA5);
    // Increment 32 and the unmasked 16-bit v.
    reg(0x2000, 0x04);
    set_vram_address(0x3FF0);
    read(0x2007);
    EXPECT_EQ(nes_ppu.v, 0x4010);
    read(0x2007); // $0010 after the 14-bit fold: CHR RAM
    EXPECT_EQ(nes_ppu.v, 0x4030);
}

TEST_F(PpuTest, DataWritesLandThroughThePageTable) {
    struct Case {
        uint16_t write;
        uint16_t lands;
    };
    const Case cases[] = {{0x0123, 0x0123}, {0x1FFF, 0x1FFF}, {0x2000, 0x2000},
                          {0x2C10, 0x2C10}, {0x3000, 0x2000}, {0x3EFF, 0x2EFF}};
    for (const Case& c : cases) {
        SetUp();
        set_vram_address(c.write);
        reg(0x2007, 0x9C);
        EXPECT_EQ(vram(c.lands), 0x9C) << std::hex << c.write;
    }
}

TEST_F(PpuTest, ChrRomIsNeverWritten) {
    std::vector<uint8_t> rom(8 * 1024, 0xEE);
    mapper->chr_rom = rom.data();
    mapper->chr_1k_count = 8;

    // The cartridge has CHR ROM: pattern writes are dropped, $3000-$3EFF still lands at $2000.
    nes_ppu.chr_is_rom = 1;
    for (int s = 0; s < 8; ++s)
        nes_ppu.page[s] = &rom[s * 1024];
    set_vram_address(0x0000);
    reg(0x2007, 0x11);
    set_vram_address(0x1FFF);
    reg(0x2007, 0x11);
    set_vram_address(0x3005);
    reg(0x2007, 0x22);
    EXPECT_EQ(rom[0], 0xEE);
    EXPECT_EQ(rom[0x1FFF], 0xEE);
    EXPECT_EQ(vram(0x2005), 0x22);

    // A board that mixes RAM and ROM pages: a slot flagged ROM is not written, a RAM slot is.
    nes_ppu.chr_is_rom = 0;
    nes_ppu.page[0] = &rom[0];
    nes_ppu.page_is_rom[0] = 1;
    nes_ppu.page[1] = &nes_ppu.chr_ram[0];
    nes_ppu.page_is_rom[1] = 0;
    set_vram_address(0x0010);
    reg(0x2007, 0x33);
    set_vram_address(0x0410);
    reg(0x2007, 0x44);
    EXPECT_EQ(rom[0x10], 0xEE);
    EXPECT_EQ(nes_ppu.chr_ram[0x10], 0x44);

    // A ROM page in a slot whose flag was left clear, or in a name-table slot.
    nes_ppu.page[2] = &rom[0x400];
    nes_ppu.page_is_rom[2] = 0;
    nes_ppu.page[9] = &rom[0x1C00];
    set_vram_address(0x0800);
    reg(0x2007, 0x55);
    set_vram_address(0x2400);
    reg(0x2007, 0x66);
    EXPECT_EQ(rom[0x400], 0xEE);
    EXPECT_EQ(rom[0x1C00], 0xEE);
}

TEST_F(PpuTest, RegistersReadBackTheirLastValue) {
    nes_ppu.oam[0] = 0x99;
    reg(0x2003, 0x00);
    reg(0x2004, 0x12);
    EXPECT_EQ(read(0x2004), 0x12); // not OAM
    EXPECT_EQ(nes_ppu.oam[0], 0x12);
    EXPECT_EQ(nes_ppu.oam_addr, 1);
    reg(0x2003, 0xFF);
    reg(0x2004, 0x34);
    EXPECT_EQ(nes_ppu.oam[0xFF], 0x34);
    EXPECT_EQ(nes_ppu.oam_addr, 0); // wraps at 8 bits

    reg(0x2002, 0xC0);
    reg(0x2005, 0x00); // w = 1
    EXPECT_EQ(read(0x2002), 0xC0);
    EXPECT_EQ(read(0x2002), 0x40); // vertical blank cleared by the read
    EXPECT_EQ(nes_ppu.w, 0);
}

TEST_F(PpuTest, ScrollWritesBuildTAndV) {
    reg(0x2000, 0x00);
    read(0x2002);
    reg(0x2005, 0x7D); // x = 125: coarse 15, fine 5
    EXPECT_EQ(nes_ppu.t, 0x000F);
    EXPECT_EQ(nes_ppu.fine_x, 5);
    EXPECT_EQ(nes_ppu.w, 1);
    reg(0x2005, 0x5E); // y = 94: coarse 11, fine 6
    EXPECT_EQ(nes_ppu.t, 0x616F);
    EXPECT_EQ(nes_ppu.w, 0);
    reg(0x2000, 0x03);
    EXPECT_EQ(nes_ppu.t, 0x6D6F);
    reg(0x2006, 0xFD); // the top two bits are dropped, bit 14 cleared
    EXPECT_EQ(nes_ppu.t, 0x3D6F);
    EXPECT_EQ(nes_ppu.v, 0x0000);
    reg(0x2006, 0xF0);
    EXPECT_EQ(nes_ppu.t, 0x3DF0);
    EXPECT_EQ(nes_ppu.v, 0x3DF0);
    ASSERT_EQ(hooks.ppu_address.size(), 1u);
    EXPECT_EQ(hooks.ppu_address[0], 0x3DF0u);

    reg(0x2000, 0x1C);
    EXPECT_EQ(nes_ppu.bg_pattern_base, 0x1000);
    EXPECT_EQ(nes_ppu.sprite_pattern_base, 0x1000);
    EXPECT_EQ(nes_ppu.increment, 32);
}

TEST_F(PpuTest, LineEndMovesVDown) {
    struct Case {
        uint16_t v, after;
    };
    const Case cases[] = {
        {0x0000, 0x1000},                   // fine Y + 1
        {0x6045, 0x7045}, {0x70A0, 0x00C0}, // fine Y 7: coarse Y + 1
        {0x73A3, 0x0803},                   // coarse Y 29: wraps and switches name table
        {0x7BA3, 0x0003}, {0x73E3, 0x0003}, // coarse Y 31: wraps without switching
        {0x7FE3, 0x0C03},
    };
    for (const Case& c : cases) {
        SetUp();
        reg(0x2001, 0x08);
        nes_ppu.v = c.v;
        nes_ppu.t = c.v & 0x041F; // the horizontal copy keeps v's own bits
        render(0);
        EXPECT_EQ(nes_ppu.v, c.after) << std::hex << c.v;
    }
}

TEST_F(PpuTest, RenderingOffShowsTheBackdropAndKeepsV) {
    nes_ppu.v = 0x1234;
    nes_ppu.t = 0x0000;
    nes_ppu_start_frame();
    EXPECT_EQ(nes_ppu.v, 0x1234);
    EXPECT_EQ(nes_ppu_render_line(line.data(), 0), 1u);
    EXPECT_EQ(nes_ppu.v, 0x1234);
    for (uint16_t p : line)
        ASSERT_EQ(p, colour(0x0F));

    reg(0x2001, 0x10); // sprites only: v moves, backdrop stays
    nes_ppu_start_frame();
    EXPECT_EQ(nes_ppu.v, 0x0000);
    render(0);
    EXPECT_EQ(nes_ppu.v, 0x1000);
    EXPECT_EQ(px(100), colour(0x0F));
}

TEST_F(PpuTest, OamDmaCopiesAPageWhateverTheOamAddress) {
    static NesMachine machine;
    nes_machine = &machine;
    for (int i = 0; i < NES_RAM_SIZE; ++i)
        machine.ram[i] = uint8_t(i * 7 + (i >> 8));
    reg(0x2003, 0x40);

    nes_ppu_oam_dma(0x03);
    EXPECT_EQ(nes_ppu.dma_page, 0x03);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nes_ppu.oam[i], machine.ram[0x300 + i]) << i;

    nes_ppu_oam_dma(0x1F); // a mirror of $0700
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nes_ppu.oam[i], machine.ram[0x700 + i]) << i;

    // Above the RAM: through the CPU page table.
    std::vector<uint8_t> prg(8192);
    for (int i = 0; i < 8192; ++i)
        prg[i] = uint8_t(i ^ 0x5A);
    NesCpuContext saved{}, context{};
    nes_cpu_get_context(&saved);
    context = saved;
    context.page[4] = prg.data();
    nes_cpu_set_context(&context);
    nes_ppu_oam_dma(0x85);
    nes_cpu_set_context(&saved);
    EXPECT_EQ(nes_ppu.dma_page, 0x85);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(nes_ppu.oam[i], prg[0x500 + i]) << i;
    EXPECT_EQ(nes_ppu.oam_addr, 0x40);
}

// ---- Background
// ----------------------------------------------------------------------------------

TEST_F(PpuTest, BackgroundScrollsByTAndFineX) {
    // Tile 1 at name-table cell (2, 1): row 2 only, pixels 0-3 index 1 and 4-7 index 2; attribute
    // palette 2 for that cell.
    const uint8_t lo[8] = {0, 0, 0xF0, 0, 0, 0, 0, 0};
    const uint8_t hi[8] = {0, 0, 0x0F, 0, 0, 0, 0, 0};
    tile(0, 1, lo, hi);
    nes_ppu.nt_ram[1 * 32 + 2] = 1;
    nes_ppu.nt_ram[0x3C0] = 0x08; // top-right quadrant of attribute cell 0: palette 2
    reg(0x2001, 0x0A);            // background on, left column shown
    read(0x2002);
    reg(0x2005, 16 + 3); // x: coarse 2, fine 3
    reg(0x2005, 8 + 2);  // y: coarse 1, fine 2
    nes_ppu_start_frame();
    render(0);
    // The tile starts 3 pixels left of the picture.
    EXPECT_EQ(px(0), colour(0x21));
    EXPECT_EQ(px(1), colour(0x22));
    EXPECT_EQ(px(4), colour(0x22));
    EXPECT_EQ(px(5), colour(0x0F));
    EXPECT_EQ(line[7], colour(0x21)); // in the margin
    EXPECT_EQ(nes_ppu.bg_opaque[0], 0xFF);
    EXPECT_EQ(nes_ppu.bg_opaque[1], 0x00);
    // The next line (fine Y 3) is empty.
    render(1);
    EXPECT_EQ(px(0), colour(0x0F));

    // Fine X 0: the tile sits at columns 0-7 exactly; with the left column clipped it is gone.
    reg(0x2005, 16);
    reg(0x2005, 8 + 2);
    nes_ppu_start_frame();
    render(0);
    EXPECT_EQ(px(3), colour(0x21));
    EXPECT_EQ(px(4), colour(0x22));
    reg(0x2001, 0x08);
    nes_ppu.v = nes_ppu.t;
    render(0);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(px(c), colour(0x0F)) << c;
    EXPECT_EQ(nes_ppu.bg_opaque[0], 0x00); // the hidden pixels are transparent to sprites
}

TEST_F(PpuTest, BackgroundWalksIntoTheNextNameTable) {
    solid_tile(0, 1, 0xFF, 3);
    solid_tile(0, 2, 0xFF, 1);
    nes_ppu.nt_ram[31] = 1;        // name table 0, last column
    nes_ppu.nt_ram[0x400 + 0] = 2; // name table 1 (vertical mirroring), first column
    nes_ppu.nt_ram[0x400 + 1] = 2;
    nes_ppu.nt_ram[0x7C0] = 0x55; // name table 1 attribute: palette 1
    reg(0x2001, 0x0A);
    read(0x2002);
    reg(0x2005, 248 + 4);
    reg(0x2005, 0);
    nes_ppu_start_frame();
    render(0);
    EXPECT_EQ(px(3), colour(0x03));
    EXPECT_EQ(px(4), colour(0x11));
    EXPECT_EQ(px(19), colour(0x11));
    EXPECT_EQ(px(20), colour(0x0F));
    // The last partial tile is name table 1's column 31.
    EXPECT_EQ(px(255), colour(0x0F));
    EXPECT_EQ(nes_ppu.v & 0x041F, 0x001F); // v is not walked by the renderer
}

TEST_F(PpuTest, BackgroundHooksSeeEveryTile) {
    solid_tile(0x1000, 0xFD, 0xFF, 1);
    nes_ppu.nt_ram[5] = 0xFD;
    hooks.attribute_result = 0x0E; // palette selection 12 for every tile
    reg(0x2000, 0x10);
    reg(0x2001, 0x0A);
    nes_ppu.t = 0x2000; // fine Y 2
    nes_ppu_start_frame();
    hooks.ppu_address.clear();
    render(0);
    ASSERT_EQ(hooks.ppu_address.size(), 33u);
    EXPECT_EQ(hooks.ppu_address[0], 0x2000u);
    EXPECT_EQ(hooks.ppu_address[32], 0x2400u);
    EXPECT_EQ(hooks.attribute_modes.size(), 33u);
    ASSERT_EQ(hooks.tile_latch.size(), 1u);
    EXPECT_EQ(hooks.tile_latch[0], 0x1FD2u);
    EXPECT_EQ(px(40), colour(0x31));
}

TEST_F(PpuTest, MidLineBudgetIsSpentPerTile) {
    static NesMachine machine;
    nes_machine = &machine;
    const uint32_t budget = uint32_t(uint64_t(0x38D555) * 32 / 42);
    struct Case {
        uint8_t mask;
        uint32_t budget, spent;
    };
    const Case cases[] = {
        {0x08, budget, 32 * (budget >> 5)}, // one thirty-second before each of the first 32 tiles
        {0x08, 0x7FFF, 0},                  // less than a cycle: nothing
        {0x10, budget, budget},             // no background: all at once
        {0x00, budget, budget},
        {0x08, 0, 0},
    };
    for (const Case& c : cases) {
        // The CPU is far ahead, so the time is only booked, never run.
        machine.budget = 0;
        machine.done = 0x40000000;
        reg(0x2001, c.mask);
        nes_ppu_render_line(line.data(), c.budget);
        EXPECT_EQ(machine.budget, c.spent) << int(c.mask) << " " << c.budget;
    }
}

// ---- Sprites
// -------------------------------------------------------------------------------------

class SpriteTest : public PpuTest {
  protected:
    void SetUp() override {
        PpuTest::SetUp();
        // Tile 2: a diagonal, row r has pixel r in index 1 and pixel 7 in index 2.
        const uint8_t lo[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
        const uint8_t hi[8] = {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x00};
        tile(0, 2, lo, hi);
        solid_tile(0, 3, 0xFF, 3);
        for (int n = 0; n < 64; ++n)
            sprite(n, 0xF0, 0, 0, 0);
        reg(0x2001, 0x1E); // both on, left columns shown
    }
};

TEST_F(SpriteTest, EightByEightWithFlips) {
    struct Case {
        uint8_t attr;
        uint32_t row;      // line - top
        int index1_column; // column of the index-1 pixel
        int index2_column; // column of the index-2 pixel, -1 none
    };
    const Case cases[] = {
        {0x00, 0, 0, 7},  {0x00, 3, 3, 7}, {0x00, 7, 7, -1}, {0x40, 3, 4, 0}, // horizontal flip
        {0x80, 0, 7, -1}, // vertical flip: row 7 of the tile
        {0x80, 4, 3, 7},  {0xC0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        sprite(0, 19, 2, uint8_t(c.attr | 1), 100); // top = 20, palette 1
        render(20 + c.row);
        for (int i = 0; i < 8; ++i) {
            uint16_t want = colour(0x0F);
            if (i == c.index1_column) want = colour(0x08 + 0x11);
            if (i == c.index2_column) want = colour(0x08 + 0x12);
            EXPECT_EQ(px(100 + i), want)
                << "attr " << int(c.attr) << " row " << c.row << " i " << i;
        }
    }
    // Lines outside the sprite show nothing.
    for (uint32_t y : {19u, 28u}) {
        render(y);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(px(100 + i), colour(0x0F)) << y;
    }
}

TEST_F(SpriteTest, EightBySixteenTakesTableAndHalvesFromTheTile) {
    solid_tile(0x1000, 0x20, 0xFF, 1);
    solid_tile(0x1000, 0x21, 0xFF, 2);
    solid_tile(0x0000, 0x21, 0xFF, 3); // the 8x8 table bit does not matter
    reg(0x2000, 0x20);
    sprite(0, 9, 0x21, 0x00, 50);
    sprite(1, 9, 0x21, 0x80, 60); // vertical flip swaps the halves
    const struct {
        uint32_t line;
        uint8_t first, second;
    } rows[] = {{10, 0x09, 0x0A}, {17, 0x09, 0x0A}, {18, 0x0A, 0x09}, {25, 0x0A, 0x09}};
    for (const auto& r : rows) {
        render(r.line);
        EXPECT_EQ(px(50), colour(r.first)) << r.line;
        EXPECT_EQ(px(60), colour(r.second)) << r.line;
    }
    render(26);
    EXPECT_EQ(px(50), colour(0x0F));
}

TEST_F(SpriteTest, PriorityAgainstBackgroundAndEarlierSprites) {
    // Background: left half of every tile opaque (index 1).
    solid_tile(0, 1, 0xF0, 1);
    for (int c = 0; c < 32; ++c)
        nes_ppu.nt_ram[c] = 1;
    nes_ppu_start_frame();
    sprite(0, 0xF0, 0, 0, 0);
    sprite(1, 0, 3, 0x20, 16); // behind the background, columns 16-23
    sprite(2, 0, 3, 0x01, 12); // in front, columns 12-19, palette 1
    render(1);
    for (int c = 8; c < 12; ++c)
        EXPECT_EQ(px(c), colour(0x01)) << c; // background only
    for (int c = 12; c < 16; ++c)
        EXPECT_EQ(px(c), colour(0x1B)) << c; // sprite 2 in front
    // Sprite 1 is behind the opaque background at 16-19, yet still hides sprite 2 there.
    for (int c = 16; c < 20; ++c)
        EXPECT_EQ(px(c), colour(0x01)) << c;
    for (int c = 20; c < 24; ++c)
        EXPECT_EQ(px(c), colour(0x0B)) << c; // sprite 1 over the backdrop
    EXPECT_EQ(px(28), colour(0x0F));
}

TEST_F(SpriteTest, LeftColumnClip) {
    reg(0x2001, 0x1A); // sprites hidden in the left column, background shown there
    sprite(0, 0, 3, 0, 0);
    sprite(1, 0, 3, 0, 3);
    render(1);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(px(c), colour(0x0F)) << c; // neither x = 0 nor x = 3 is drawn there
    for (int c = 8; c < 11; ++c)
        EXPECT_EQ(px(c), colour(0x0B)) << c;
    EXPECT_EQ(px(11), colour(0x0F));

    reg(0x2001, 0x1C); // background hidden there, sprites shown
    render(1);
    for (int c = 0; c < 11; ++c)
        EXPECT_EQ(px(c), colour(0x0B)) << c;

    // The hidden background is transparent to a sprite behind it, the first fine-x pixels of the
    // second tile included.
    SetUp();
    solid_tile(0, 1, 0xFF, 1);
    for (int c = 0; c < 32; ++c)
        nes_ppu.nt_ram[c] = 1;
    reg(0x2001, 0x1C);
    nes_ppu.fine_x = 3;
    nes_ppu_start_frame();
    sprite(1, 0, 3, 0x20, 4); // behind the background, columns 4-11
    render(1);
    for (int c = 0; c < 12; ++c)
        EXPECT_EQ(px(c), colour(c < 4 ? 0x0F : c < 8 ? 0x0B : 0x01)) << c;
}

TEST_F(SpriteTest, SpriteZeroHit) {
    solid_tile(0, 1, 0x01, 1); // background: only the rightmost pixel of each tile
    for (int c = 0; c < 32; ++c)
        nes_ppu.nt_ram[c] = 1;
    struct Case {
        uint8_t mask;
        uint8_t number;
        uint8_t x;
        uint8_t fine_x;
        bool hit;
    };
    const Case cases[] = {
        {0x1E, 3, 40, 0, true},
        {0x1E, 2, 40, 0, true},  // index-2 column 7 meets background column 47
        {0x1E, 0, 40, 0, false}, // transparent sprite
        {0x1E, 2, 41, 0, false}, // the diagonal's row 0 pixels 0 and 7 miss
        {0x1E, 2, 41, 7, true},  // fine x 7 moves the background to columns 0, 8, ... 48
        {0x1A, 3, 0, 0, false},  // x = 0 clipped: never hits
        {0x1A, 3, 3, 0, false},  // nor its columns 3-7 at x = 3
        {0x1C, 3, 0, 0, false},  // the background hidden in columns 0-7
        {0x1C, 3, 0, 7, false},  //   with its opaque pixels at columns 0 and 8
        {0x1C, 3, 1, 7, true},   //   column 8 hits
        {0x18, 3, 8, 0, true},   // from column 8 on either way
        {0x0E, 3, 40, 0, false}, // sprites off
        {0x16, 3, 40, 0, false}, // background off
    };
    for (const Case& c : cases) {
        SetUp();
        solid_tile(0, 1, 0x01, 1);
        for (int col = 0; col < 32; ++col)
            nes_ppu.nt_ram[col] = 1;
        reg(0x2001, c.mask);
        nes_ppu.fine_x = c.fine_x;
        nes_ppu_start_frame();
        sprite(0, 0, c.number, 0, c.x);
        render(1);
        EXPECT_EQ((nes_ppu.reg[2] & 0x40) != 0, c.hit)
            << "mask " << int(c.mask) << " tile " << int(c.number) << " x " << int(c.x);
    }
    // Only sprite 0 hits.
    SetUp();
    solid_tile(0, 1, 0xFF, 1);
    for (int col = 0; col < 32; ++col)
        nes_ppu.nt_ram[col] = 1;
    nes_ppu_start_frame();
    sprite(1, 0, 3, 0, 40);
    render(1);
    EXPECT_EQ(nes_ppu.reg[2] & 0x40, 0);
}

TEST_F(SpriteTest, EightSpritesSetOverflowAndTheNinthIsNotDrawn) {
    for (int count : {7, 8, 9}) {
        SetUp();
        nes_ppu.reg[2] = 0x20; // recomputed on every line with sprites
        for (int n = 0; n < count; ++n)
            sprite(n + 10, 4, 3, 0, uint8_t(n * 16 + 1));
        render(5);
        EXPECT_EQ((nes_ppu.reg[2] & 0x20) != 0, count >= 8) << count;
        for (int n = 0; n < count; ++n)
            EXPECT_EQ(px(n * 16 + 1), n < 8 ? colour(0x0B) : colour(0x0F)) << count << " " << n;
    }
}

TEST_F(SpriteTest, TileLatchGetsTheFullPatternAddress) {
    solid_tile(0x1000, 0xFD, 0xFF, 1);
    reg(0x2000, 0x08); // 8x8 sprites from $1000
    reg(0x2001, 0x1A); // a sprite hidden in the left column is still fetched
    sprite(5, 9, 0xFD, 0x00, 30);
    sprite(6, 9, 0xFE, 0x80, 0);
    hooks.tile_latch.clear();
    render(13);
    ASSERT_EQ(hooks.tile_latch.size(), 2u);
    EXPECT_EQ(hooks.tile_latch[0], 0x1FD3u);
    EXPECT_EQ(hooks.tile_latch[1], 0x1FE4u); // vertical flip: row 7 - 3
    EXPECT_EQ(px(30), colour(0x09));
    ASSERT_GE(hooks.attribute_modes.size(), 1u);
    EXPECT_EQ(hooks.attribute_modes.back(), 0u); // once before the scan
}

// ---- Greyscale and emphasis
// ----------------------------------------------------------------------

TEST_F(SpriteTest, GreyscaleMasksTileColoursButNotTheBackdrop) {
    solid_tile(0, 1, 0xF0, 1);
    for (int c = 0; c < 32; ++c)
        nes_ppu.nt_ram[c] = 1;
    nes_ppu.bg_palette[0] = 0x2D;
    nes_ppu.bg_palette[1] = 0x27;
    nes_ppu.bg_palette[4] = nes_ppu.bg_palette[8] = nes_ppu.bg_palette[12] = 0x2D;
    nes_ppu.sprite_palette[7] = 0x39;
    reg(0x2001, 0x1F);
    EXPECT_EQ(nes_ppu.render_bg, nes_ppu_render_bg_grey);
    nes_ppu_start_frame();
    sprite(0, 0, 3, 0x01, 100);
    render(1);
    EXPECT_EQ(px(0), colour(0x20));
    EXPECT_EQ(px(4), colour(0x20)); // a transparent tile pixel is a tile colour too
    EXPECT_EQ(px(100), colour(0x30));
    reg(0x2001, 0x1D); // the left-column fill is the backdrop itself
    render(1);
    EXPECT_EQ(px(0), colour(0x2D));
    EXPECT_EQ(px(8), colour(0x20));
    reg(0x2001, 0x11); // so is the fill of a line without background
    render(1);
    EXPECT_EQ(px(0), colour(0x2D));
    EXPECT_EQ(px(100), colour(0x30));
    reg(0x2001, 0x1E);
    EXPECT_EQ(nes_ppu.render_sprites, nes_ppu_render_sprites);
    render(1);
    EXPECT_EQ(px(0), colour(0x27));
    EXPECT_EQ(px(100), colour(0x39));
}

TEST_F(PpuTest, EmphasisChangeRebuildsTheHostColours) {
    reg(0x2001, 0x08);
    EXPECT_EQ(nes_host_colours[0x20], colour(0x20)); // same emphasis: nothing rebuilt
    reg(0x2001, 0xE8);
    EXPECT_EQ(nes_ppu.emphasis, 0xE0);
    EXPECT_NE(nes_host_colours[0x20], colour(0x20));
    const uint16_t dimmed = nes_host_colours[0x20];
    reg(0x2001, 0x00);
    EXPECT_EQ(nes_ppu.emphasis, 0x00);
    EXPECT_NE(nes_host_colours[0x20], dimmed);
    // Lines use whatever the host colours hold.
    nes_host_colours[0x0F] = 0x1234;
    render(0);
    EXPECT_EQ(px(0), 0x1234);
}

// ---- Skipped lines
// -------------------------------------------------------------------------------

TEST_F(SpriteTest, SkippedLinesStillHitSpriteZero) {
    solid_tile(0, 1, 0xFF, 1);
    for (int c = 0; c < 32; ++c)
        nes_ppu.nt_ram[c] = 1;
    nes_ppu.t = 0;
    nes_ppu_start_frame();
    sprite(0, 4, 3, 0, 40); // lines 5-12
    for (int y = 0; y < 5; ++y)
        nes_ppu_skip_line();
    EXPECT_EQ(nes_ppu.line, 5u);
    EXPECT_EQ(nes_ppu.v, 0x5000);
    EXPECT_EQ(nes_ppu.reg[2] & 0x40, 0);
    nes_ppu_skip_line();
    EXPECT_EQ(nes_ppu.reg[2] & 0x40, 0x40);
    EXPECT_EQ(nes_ppu.line, 6u);
    EXPECT_EQ(nes_ppu.v, 0x6000);
    for (uint16_t p : line)
        ASSERT_EQ(p, 0); // the shown line is untouched
}

// ---- The left column through the whole machine
// ---------------------------------------------------------

// An NROM program: an opaque background (tile 1, colour $21) under solid sprites (tile 2, colour
// $16) at x = 0..12, one to a band of 16 lines, a solid sprite behind the background at x = 2,
// and sprite 0 as a single pixel (tile 3) at x = `hit_x`; then rendering on with $2001 = `mask`,
// while a loop ORs $2002 bit 6 into $10.
Bytes left_column_image(uint8_t mask, uint8_t hit_x) {
    // clang-format off
    const Bytes code = {
        0x78, 0xD8, 0xA2, 0xFF, 0x9A,                               // SEI; CLD; LDX #$FF; TXS
        0xA9, 0x00, 0x8D, 0x00, 0x20, 0x8D, 0x01, 0x20,             // $2000 = $2001 = 0
        0x2C, 0x02, 0x20, 0x10, 0xFB,                               // wait for vertical blank
        0x2C, 0x02, 0x20, 0x10, 0xFB,                               //   twice
        0xA9, 0x3F, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, // palette: 32 bytes
        0xA2, 0x00, 0xBD, 0x00, 0x91, 0x8D, 0x07, 0x20,             //   from $9100
        0xE8, 0xE0, 0x20, 0xD0, 0xF5,                               //
        0xA9, 0x20, 0x8D, 0x06, 0x20, 0xA9, 0x00, 0x8D, 0x06, 0x20, // name table 0: 1 KB
        0xA9, 0x01, 0xA0, 0x04, 0xA2, 0x00, 0x8D, 0x07, 0x20,       //   of tile 1
        0xE8, 0xD0, 0xFA, 0x88, 0xD0, 0xF7,                         //
        0xA9, 0x00, 0x8D, 0x03, 0x20, 0xA9, 0x90, 0x8D, 0x14, 0x40, // OAM DMA from $9000
        0xA9, 0x00, 0x8D, 0x05, 0x20, 0x8D, 0x05, 0x20,             // scroll 0, 0
        0x8D, 0x00, 0x20,                                           // $2000 = 0
        0x2C, 0x02, 0x20, 0x10, 0xFB,                               // wait for vertical blank
        0xAD, 0x20, 0x91, 0x8D, 0x01, 0x20,                         // $2001 = ($9120)
        0xA9, 0x00, 0x85, 0x10,                                     // $10 = 0
        0xAD, 0x02, 0x20, 0x29, 0x40, 0x05, 0x10, 0x85, 0x10,       // $806B: $10 |= $2002 & $40
        0x4C, 0x6B, 0x80,                                           //   JMP $806B
    };
    // clang-format on
    Bytes image = nes_program_image(code);
    const uint32_t prg = 16, chr = prg + 0x8000;
    uint8_t* oam = &image[prg + 0x1000];
    std::memset(oam, 0xF0, 256);
    const auto put = [&](int n, uint8_t y, uint8_t tile, uint8_t attr, uint8_t x) {
        const uint8_t s[4] = {y, tile, attr, x};
        std::memcpy(oam + n * 4, s, 4);
    };
    put(0, 215, 3, 0x00, hit_x); // lines 216-223
    for (int i = 0; i <= 12; ++i)
        put(1 + i, uint8_t(16 * i + 7), 2, 0x00, uint8_t(i)); // lines 16i + 8 .. 16i + 15
    put(14, 207, 2, 0x20, 2);                                 // lines 208-215, behind
    for (int k = 0; k < 4; ++k) {
        const uint8_t bg[4] = {0x0F, 0x21, 0x21, 0x21}, sp[4] = {0x0F, 0x16, 0x16, 0x16};
        std::memcpy(&image[prg + 0x1100 + k * 4], bg, 4);
        std::memcpy(&image[prg + 0x1110 + k * 4], sp, 4);
    }
    image[prg + 0x1120] = mask;
    for (int r = 0; r < 8; ++r) {
        image[chr + 1 * 16 + r] = 0xFF;     // tile 1: index 1
        image[chr + 2 * 16 + 8 + r] = 0xFF; // tile 2: index 2
        image[chr + 3 * 16 + r] = 0x80;     // tile 3: its leftmost pixel, index 1
    }
    return image;
}

// $2001 bit 2 hides sprites in columns 0-7 whatever their x, bit 1 the background there (the
// backdrop shows, and sprites behind the background show over it); sprite 0 cannot hit in those
// columns while either is clear. The same in greyscale.
TEST(PpuLeftColumn, MaskBitsHideSpritesAndBackgroundThere) {
    for (uint8_t mask : {0x1E, 0x1A, 0x1C, 0x18, 0x1B, 0x1D}) {
        const bool show_bg = mask & 0x02, show_sprites = mask & 0x04, grey = mask & 0x01;
        const auto host = [&](uint8_t value, bool tile) {
            return nes_host_colours[(grey && tile ? value & 0x30 : value) & 0x3F];
        };
        for (uint8_t hit_x : {0, 5, 7, 8, 12}) {
            Bytes image = left_column_image(mask, hit_x);
            headless_reset();
            ASSERT_TRUE(nes_load_and_start(&image));
            for (int f = 0; f < 6; ++f)
                nes_run_frame();
            const bool hit = nes_machine->ram[0x10] & 0x40;
            const bool want_hit = (show_bg && show_sprites) || hit_x >= 8;
            EXPECT_EQ(hit, want_hit) << "mask " << std::hex << int(mask) << " x " << int(hit_x);
            int w = 0, h = 0;
            std::vector<uint16_t> pixels;
            ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
            ASSERT_EQ(w, 256);
            // Picture row r is line r + 8: band i (sprite x = i) is rows 16i..16i+7, the sprite
            // behind the background rows 200-207.
            const auto check_band = [&](int row, int x, bool behind) {
                for (int c = 0; c < 16; ++c) {
                    const bool bg_opaque = c >= 8 || show_bg;
                    const bool sprite =
                        c >= x && c < x + 8 && (c >= 8 || show_sprites) && !(behind && bg_opaque);
                    const uint16_t want = sprite      ? host(0x16, true)
                                          : bg_opaque ? host(0x21, true)
                                                      : host(0x0F, false);
                    EXPECT_EQ(pixels[size_t(row * w + c)], want)
                        << "mask " << std::hex << int(mask) << std::dec << " row " << row
                        << " column " << c;
                }
            };
            for (int i = 0; i <= 12; ++i)
                check_band(16 * i + 3, i, false);
            check_band(203, 2, true);
            check_band(12, 100, false); // between bands: no sprite
            nes_close();
        }
    }
}

} // namespace
