// The video display processor: ports, counters and interrupts, and rendered scenes checked pixel by
// pixel in the line buffer.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "sms/sms.h"
#include "sms/vdp.h"
#include "sms/z80.h"
#include "support/sms_machine.h"

namespace {

class SmsVdpTest : public ::testing::Test {
  protected:
    void start(int id) {
        image_ = sms_image_with_code({0xF3, 0x18, 0xFE});
        ASSERT_TRUE(sms_load_and_start(&image_, id));
    }
    void SetUp() override { start(SYSTEM_SMS); }
    void TearDown() override { sms_close_image(); }
    std::vector<uint8_t> image_;
};

void ctrl(uint32_t lo, uint32_t hi) {
    sms_vdp_ctrl_write(lo);
    sms_vdp_ctrl_write(hi);
}
void reg(int r, uint32_t v) {
    ctrl(v, 0x80 | uint32_t(r));
}

// Tile t filled with colour c in every pixel, or with column x holding colour x + 1 (c < 0).
void tile(int t, int c) {
    for (int row = 0; row < 8; row++)
        for (int plane = 0; plane < 4; plane++) {
            uint8_t bits = 0;
            for (int x = 0; x < 8; x++) {
                const int colour = c >= 0 ? c : x + 1;
                if (colour & (1 << plane)) bits |= uint8_t(0x80 >> x);
            }
            sms_vdp.vram[t * 32 + row * 4 + plane] = bits;
            sms_tile_dirty[t] = 1;
        }
    sms_view.tiles_dirty = 1;
}

void name(int row, int col, uint32_t entry) {
    const int at = sms_vdp.name_base + row * 64 + col * 2;
    sms_vdp.vram[at] = uint8_t(entry);
    sms_vdp.vram[at + 1] = uint8_t(entry >> 8);
}

void sprite(int i, int y, int x, int t) {
    sms_vdp.vram[sms_vdp.sprite_base + i] = uint8_t(y);
    sms_vdp.vram[sms_vdp.sprite_base + 0x80 + 2 * i] = uint8_t(x);
    sms_vdp.vram[sms_vdp.sprite_base + 0x81 + 2 * i] = uint8_t(t);
    sms_vdp_sprites_changed();
}

void display_on() {
    reg(0, 0x04); // mode 4
    reg(1, 0x40);
    reg(2, 0xFF); // name table at 0x3800, bit 0 set
    reg(5, 0xFF); // sprites at 0x3F00
    reg(6, 0xFB); // sprite tiles from 0
}

TEST_F(SmsVdpTest, PortsAddressesAndReadAhead) {
    ctrl(0x00, 0x40);
    sms_vdp_data_write(1);
    sms_vdp_data_write(2);
    EXPECT_EQ(sms_vdp.vram[0], 1);
    EXPECT_EQ(sms_vdp.vram[1], 2);
    sms_vdp.vram[0x1234] = 0xAB;
    sms_vdp.vram[0x1235] = 0xCD;
    ctrl(0x34, 0x12);
    sms_vdp.vram[0x1234] = 0; // read-ahead already took the byte
    EXPECT_EQ(sms_vdp_data_read(), 0xABu);
    EXPECT_EQ(sms_vdp_data_read(), 0xCDu);
    ctrl(0xFF, 0x82);
    EXPECT_EQ(sms_vdp.regs[2], 0xFF);
    EXPECT_EQ(sms_vdp.name_base, 0x3800);
    // A rewrite of the same value leaves the tile clean.
    sms_vdp_update_tile_cache();
    ctrl(0x00, 0x40);
    sms_vdp_data_write(1);
    EXPECT_EQ(sms_tile_dirty[0], 0);
    // The address wraps at 14 bits.
    ctrl(0xFF, 0x7F);
    sms_vdp_data_write(9);
    sms_vdp_data_write(8);
    EXPECT_EQ(sms_vdp.vram[0x3FFF], 9);
    EXPECT_EQ(sms_vdp.vram[0], 8);
}

TEST_F(SmsVdpTest, LineAndFrameInterrupts) {
    struct Row {
        int reload;
        int first_line;
    };
    for (const Row& r : {Row{0, 0}, Row{3, 3}}) {
        reg(10, uint32_t(r.reload));
        reg(0, 0x10);
        std::vector<int> lines;
        for (int line = 0; line <= 192; line++) {
            sms_vdp.line = line;
            if (sms_vdp_line_event()) {
                lines.push_back(line);
                sms_vdp_status_read();
            }
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], r.first_line);
        if (r.reload == 0) {
            EXPECT_EQ(lines.size(), 193u);
        } else {
            EXPECT_EQ(lines[1], 3 + 4);
        }
    }
    // Frame flag at 192, an interrupt while enabled on 193-223, cleared by one status read. The
    // line event only raises the flags: the frame loop drives the interrupt line afterwards.
    reg(0, 0);
    reg(1, 0x20);
    sms_vdp_status_read();
    ASSERT_EQ(z80_cpu.irq_state, 0);
    for (int line = 192; line <= 230; line++) {
        sms_vdp.line = line;
        EXPECT_EQ(sms_vdp_line_event(), 1) << line;
    }
    EXPECT_EQ(sms_vdp.status & 0x80, 0x80);
    EXPECT_EQ(z80_cpu.irq_state, 0);
    sms_vdp_update_irq();
    EXPECT_EQ(z80_cpu.irq_state, 1);
    EXPECT_EQ(sms_vdp_status_read() & 0x80, 0x80u);
    EXPECT_EQ(sms_vdp_status_read() & 0x80, 0u);
    EXPECT_EQ(z80_cpu.irq_state, 0);
}

// The line follows (frame flag and its enable) or (line flag and its enable) at every change.
TEST_F(SmsVdpTest, InterruptLineFollowsFlagsAndEnables) {
    reg(1, 0);
    reg(0, 0);
    reg(10, 0);
    sms_vdp.line = 192;
    sms_vdp_line_event(); // both flags raised, neither enabled
    EXPECT_EQ(z80_cpu.irq_state, 0);
    struct Step {
        int r;
        uint32_t value;
        int line;
    };
    for (const Step& st : {Step{1, 0x20, 1}, Step{1, 0x00, 0}, Step{0, 0x10, 1}, Step{0, 0x00, 0},
                           Step{1, 0x20, 1}}) {
        reg(st.r, st.value);
        EXPECT_EQ(z80_cpu.irq_state, st.line) << st.r << " " << st.value;
        EXPECT_EQ(sms_memory.irq_pending, st.line);
    }
    // A status read clears both flags: the line drops, and the line flag no longer shows.
    reg(0, 0x10);
    EXPECT_EQ(sms_vdp_status_read() & 0xC0, 0x80u);
    EXPECT_EQ(z80_cpu.irq_state, 0);
    reg(0, 0x10);
    EXPECT_EQ(z80_cpu.irq_state, 0);
}

TEST_F(SmsVdpTest, ControlLowByteAndDataWriteReadBuffer) {
    ctrl(0x00, 0x40);
    sms_vdp.vram[0x0005] = 0x55;
    sms_vdp_ctrl_write(0x05); // the low byte alone moves the address
    sms_vdp_data_write(0x11);
    EXPECT_EQ(sms_vdp.vram[0x0005], 0x11);
    EXPECT_EQ(sms_vdp.pending, 0);
    // The written byte is what the next read returns.
    sms_vdp.vram[0x0006] = 0x66;
    sms_vdp_data_write(0x22); // at 0x0006
    EXPECT_EQ(sms_vdp_data_read(), 0x22u);
}

TEST_F(SmsVdpTest, CountersFollowTheLineAndTheSlice) {
    sms_vdp.line = 218;
    EXPECT_EQ(sms_vdp_read_vcounter(), 0xDAu);
    sms_vdp.line = 219;
    EXPECT_EQ(sms_vdp_read_vcounter(), 0xD5u);
    z80_cycles_left = SMS_CYCLES_PER_LINE;
    EXPECT_EQ(sms_vdp_read_hcounter(), 0u);
    z80_cycles_left = -3;
    EXPECT_EQ(sms_vdp_read_hcounter(), 0xFFu);
}

TEST_F(SmsVdpTest, FineScrollTakesColumnsFromTheNextEntry) {
    display_on();
    tile(1, -1); // column x has colour x + 1
    tile(2, 15);
    for (int c = 0; c < 32; c++)
        name(0, c, c == 31 ? 1 : 2);
    name(0, 0, 1);
    reg(8, 0x01);
    sms_vdp_render_line(0);
    EXPECT_EQ(sms_line_buffer[0], 8);   // column 7 of entry 31
    EXPECT_EQ(sms_line_buffer[1], 1);   // column 0 of entry 0
    EXPECT_EQ(sms_line_buffer[255], 7); // column 6 of entry 31
}

TEST_F(SmsVdpTest, FlipsPaletteAndPriorityBits) {
    display_on();
    tile(1, -1);
    name(0, 0, 1 | 0x200);          // mirrored left-right
    name(0, 1, 1 | 0x800 | 0x1000); // sprite palette, priority
    sms_vdp_render_line(0);
    EXPECT_EQ(sms_line_buffer[0], 8);
    EXPECT_EQ(sms_line_buffer[7], 1);
    EXPECT_EQ(sms_line_buffer[8], 0x30 + 1);
    // Reg 0 bit 5 blanks the first eight pixels with the backdrop.
    reg(7, 0x03);
    reg(0, 0x24);
    sms_vdp_render_line(0);
    EXPECT_EQ(sms_line_buffer[0], 0x13);
    EXPECT_EQ(sms_line_buffer[8], 0x31);
    // Display off: the whole line is the backdrop.
    reg(1, 0x00);
    sms_vdp_render_line(0);
    EXPECT_EQ(sms_line_buffer[100], 0x13);
}

TEST_F(SmsVdpTest, SpritesLimitCollisionAndPriority) {
    display_on();
    tile(3, 4);             // sprite tile, colour 4
    tile(1, 0);             // background colour 0
    tile(2, 5);             // background colour 5
    name(0, 2, 1 | 0x1000); // priority with colour 0: the sprite shows
    name(0, 3, 2 | 0x1000); // priority with colour 5: the sprite hides
    sprite(0, 0xFF, 16, 3); // top = 0
    sprite(1, 0xFF, 24, 3);
    sprite(2, 0xFF, 40, 3);
    sprite(3, 0xFF, 44, 3); // overlaps sprite 2
    sprite(4, 0xD0, 0, 0);
    sms_vdp_render_line(0);
    EXPECT_EQ(sms_line_buffer[16], 0x54);
    EXPECT_EQ(sms_line_buffer[24], 0x25);
    EXPECT_EQ(sms_vdp.status & 0x20, 0x20);
    // A background tile with priority hid sprite 1, so nothing collided there; where sprites 2
    // and 3 overlap, the earlier one's pixel stays.
    EXPECT_EQ(sms_line_buffer[44], 0x54);
    // Nine sprites on one line: the ninth is not drawn and the overflow flag (bit 6) tells, on
    // that line only, also when the unchanged line is not drawn again.
    sms_vdp.status = 0;
    for (int i = 0; i < 9; i++)
        sprite(i, 0x0F, 8 + i * 16 + 64, 3);
    sprite(9, 0xD0, 0, 0);
    sms_vdp_render_line(15);
    EXPECT_EQ(sms_vdp.status, 0);
    sms_vdp_render_line(16);
    EXPECT_EQ(sms_line_buffer[8 + 7 * 16 + 64], 0x54);
    EXPECT_NE(sms_line_buffer[8 + 8 * 16 + 64] & 0x40, 0x40);
    EXPECT_EQ(sms_vdp.status, 0x40);
    EXPECT_EQ(sms_vdp_status_read(), 0x40u);
    sms_vdp_render_line(16);
    EXPECT_EQ(sms_vdp.status, 0x40);
}

TEST_F(SmsVdpTest, AnUnchangedLineKeepsItsPixelsAndCollision) {
    display_on();
    tile(3, 4);
    sprite(0, 0xFF, 40, 3);
    sprite(1, 0xFF, 44, 3);
    sprite(2, 0xD0, 0, 0);
    sms_vdp_render_line(0);
    const uint16_t* row = sms_output.pixels;
    ASSERT_EQ(sms_vdp.status & 0x20, 0x20);
    const uint16_t before = row[40];
    sms_vdp_status_read();
    sms_vdp_render_line(0); // nothing changed: drawn from before, collision reported again
    EXPECT_EQ(sms_vdp.status & 0x20, 0x20);
    EXPECT_EQ(row[40], before);
    ctrl(0x14, 0xC0); // CRAM entry 20: the sprite's colour 4
    sms_vdp_data_write(0x3F);
    sms_vdp_render_line(0);
    EXPECT_NE(row[40], before);
    EXPECT_EQ(row[40], sms_palette16[20]);
}

// Graphic II: the middle third's own pattern and colour row for a name, the backdrop where the
// colour is 0, a sprite over it in its fixed colour, and the fixed palette in the pixels; then
// Graphic I's one colour byte for eight patterns.
TEST_F(SmsVdpTest, LegacyGraphicModesDrawTheirTables) {
    reg(0, 0x02); // Graphic II (mode 4 off)
    reg(1, 0x40); // display on, 8 x 8 sprites
    reg(2, 0x0E); // names at 0x3800
    reg(3, 0xFF); // colours at 0x2000, whole table
    reg(4, 0x03); // patterns at 0x0000, whole table
    reg(5, 0x7E); // sprite attributes at 0x3F00
    reg(6, 0x03); // sprite patterns at 0x1800
    reg(7, 0x04); // backdrop: dark blue
    uint8_t* vram = sms_vdp.vram;
    vram[0x3800 + 8 * 32 + 3] = 5; // row 8 (the middle third), column 3: name 5
    vram[0x3800 + 0 * 32 + 3] = 5; // the same name in the top third
    vram[(256 + 5) * 8 + 2] = 0xF0;
    vram[0x2000 + (256 + 5) * 8 + 2] = 0x6C; // dark red on dark green
    vram[(256 + 5) * 8 + 3] = 0xF0;
    vram[0x2000 + (256 + 5) * 8 + 3] = 0x60; // dark red on transparent
    vram[0x3F00] = 65;                       // sprite 0 from line 66
    vram[0x3F01] = 26;
    vram[0x3F02] = 0;
    vram[0x3F03] = 0x0F; // white
    vram[0x1800] = 0x80; // its top row: the left pixel
    vram[0x3F04] = 0xD0;
    sms_vdp_render_line(66);
    struct Pixel {
        int line, x;
        uint8_t colour;
    };
    const Pixel want[] = {{66, 24, 6},  {66, 25, 6}, {66, 26, 15}, {66, 27, 6}, {66, 28, 12},
                          {66, 31, 12}, {66, 32, 4}, {67, 24, 6},  {67, 28, 4}, {2, 24, 4}};
    for (const Pixel& p : want) {
        sms_vdp_render_line(p.line);
        EXPECT_EQ(sms_line_buffer[p.x], p.colour) << p.line << " " << p.x;
    }
    // The pixels take the fixed palette.
    sms_vdp_render_line(66);
    const uint16_t* row = sms_output.pixels + 66 * sms_output.pitch;
    EXPECT_EQ(row[24], host_pack_rgb(85, 0, 0, 2));
    EXPECT_EQ(row[26], host_pack_rgb(255, 255, 255, 2));
    EXPECT_EQ(row[28], host_pack_rgb(0, 85, 0, 2));
    EXPECT_EQ(row[32], host_pack_rgb(0, 0, 85, 2));
    // Five sprites on the line: the fifth is not drawn and sets the overflow flag.
    for (int i = 0; i < 5; i++) {
        vram[0x3F00 + i * 4] = 65;
        vram[0x3F01 + i * 4] = uint8_t(100 + i * 10);
        vram[0x3F02 + i * 4] = 0;
        vram[0x3F03 + i * 4] = 0x0F;
    }
    vram[0x3F14] = 0xD0;
    sms_vdp.status = 0;
    sms_vdp_picture_changed();
    sms_vdp_render_line(66);
    EXPECT_EQ(sms_line_buffer[130], 15);
    EXPECT_EQ(sms_line_buffer[140], 4);
    EXPECT_EQ(sms_vdp.status & 0x40, 0x40);
    // Graphic I: patterns at 0x0800 (register 4 = 1), the colour byte of names 0-7 at 0x2000.
    reg(0, 0x00);
    reg(3, 0x80);
    reg(4, 0x01);
    vram[0x0800 + 5 * 8 + 2] = 0x0F;
    vram[0x2000] = 0xF2; // white on medium green
    vram[0x3F00] = 0xD0;
    sms_vdp_picture_changed();
    sms_vdp_render_line(2);
    EXPECT_EQ(sms_line_buffer[24], 2);
    EXPECT_EQ(sms_line_buffer[28], 15);
}

// The registers the boot code leaves: programs that never write some of registers 2, 5, 6 and
// 10 find the name table at 0x3800, the sprite table at 0x3F00 with its tiles from 0 and a line
// counter that never runs out; those they write take the program's values.
TEST(SmsVdpBoot, ProgramsFindTheRegistersTheBootCodeLeaves) {
    struct Row {
        std::vector<std::pair<int, uint8_t>> writes; // register, value
        uint8_t r2, r5, r6, r10;
        bool tile_shows; // the tile named at 0x3800 is on screen
    };
    const Row rows[] = {
        {{}, 0xFF, 0xFF, 0xFB, 0xFF, true},
        {{{2, 0xFF}, {5, 0xFF}, {6, 0xFB}, {10, 0xFF}}, 0xFF, 0xFF, 0xFB, 0xFF, true},
        {{{2, 0xF1}}, 0xF1, 0xFF, 0xFB, 0xFF, false}, // names at 0x0000
        {{{5, 0x81}, {6, 0xFF}}, 0xFF, 0x81, 0xFF, 0xFF, true},
        {{{10, 0x00}}, 0xFF, 0xFF, 0xFB, 0x00, true},
    };
    for (const Row& r : rows) {
        // Each byte goes out as LD A,n; OUT (port),A.
        std::vector<uint8_t> code = {0xF3};
        auto out = [&code](uint8_t port, std::initializer_list<uint8_t> bytes) {
            for (uint8_t b : bytes)
                code.insert(code.end(), {0x3E, b, 0xD3, port});
        };
        for (const auto& w : r.writes)
            out(0xBF, {w.second, uint8_t(0x80 | w.first)});
        out(0xBF, {0x20, 0x40}); // tile 1: colour 1 in every pixel
        for (int row = 0; row < 8; row++)
            out(0xBE, {0xFF, 0x00, 0x00, 0x00});
        out(0xBF, {0x0A, 0x78}); // name-table entry 5 at 0x3800
        out(0xBE, {0x01, 0x00});
        out(0xBF, {0x01, 0xC0}); // CRAM entry 1: white
        out(0xBE, {0x3F});
        out(0xBF, {0x40, 0x81}); // display on
        code.insert(code.end(), {0x18, 0xFE});
        std::vector<uint8_t> image = sms_image_with_code(code);
        ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        for (int f = 0; f < 3; f++)
            d->run_frame();
        EXPECT_EQ(sms_vdp.regs[2], r.r2);
        EXPECT_EQ(sms_vdp.regs[5], r.r5);
        EXPECT_EQ(sms_vdp.regs[6], r.r6);
        EXPECT_EQ(sms_vdp.regs[10], r.r10);
        int w = 0, h = 0;
        std::vector<uint16_t> pixels;
        ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
        const uint16_t white = host_pack_rgb(255, 255, 255, 2);
        EXPECT_EQ(pixels[size_t(3 * w + 42)] == white, r.tile_shows) << int(r.r2);
        // Register 0 keeps the boot code's mode 4 with the left column blanked.
        EXPECT_EQ(sms_vdp.regs[0], 0x36);
        EXPECT_EQ(pixels[size_t(3 * w + 2)], host_pack_rgb(0, 0, 0, 2));
        sms_close_image();
    }
}

// Every colour level spans the whole 8-bit range: the Master System's 2-bit levels times 85, the
// Game Gear's 4-bit levels times 17.
TEST_F(SmsVdpTest, PaletteLevelsSpanTheFullRange) {
    struct Row {
        int id;
        std::vector<uint8_t> cram; // the bytes of entry 1
        int red, green, blue;
    };
    const Row rows[] = {
        {SYSTEM_SMS, {0x3F}, 255, 255, 255},      {SYSTEM_SMS, {0x15}, 85, 85, 85},
        {SYSTEM_SMS, {0x2A}, 170, 170, 170},      {SYSTEM_SMS, {0x00}, 0, 0, 0},
        {SYSTEM_SMS, {0x03}, 255, 0, 0},          {SYSTEM_SMS, {0x24}, 0, 85, 170},
        {SYSTEM_GG, {0xFF, 0x0F}, 255, 255, 255}, {SYSTEM_GG, {0x88, 0x08}, 136, 136, 136},
        {SYSTEM_GG, {0x1F, 0x00}, 255, 17, 0},    {SYSTEM_GG, {0x00, 0x01}, 0, 0, 17},
    };
    for (const Row& r : rows) {
        sms_close_image();
        start(r.id);
        ctrl(r.id == SYSTEM_GG ? 0x02 : 0x01, 0xC0); // CRAM entry 1
        for (uint8_t b : r.cram)
            sms_vdp_data_write(b);
        EXPECT_EQ(sms_palette16[1], host_pack_rgb(r.red, r.green, r.blue, 2))
            << r.id << " " << int(r.cram[0]);
    }
}

TEST_F(SmsVdpTest, GameGearWindowAndPalette) {
    sms_close_image();
    start(SYSTEM_GG);
    display_on();
    ctrl(0x02, 0xC0); // CRAM entry 1
    sms_vdp_data_write(0xFF);
    sms_vdp_data_write(0x0F);
    tile(1, 1);
    for (int c = 0; c < 32; c++)
        name(3, c, 1);
    // Register 2 bit 0 does not blank the Game Gear picture.
    reg(2, 0xFE);
    sms_vdp_render_line(24);
    const uint16_t* row = sms_output.pixels + 24 * sms_output.pitch;
    EXPECT_EQ(row[48], sms_palette16[1]);
    EXPECT_EQ(row[207], sms_palette16[1]);
    // Lines outside the window are not drawn.
    sms_line_buffer[100] = 0x77;
    sms_vdp_render_line(23);
    EXPECT_EQ(sms_line_buffer[100], 0x77);
}

} // namespace
