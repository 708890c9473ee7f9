// SNSS state files: block layout, page maps, trailers, round trips on a running game, and files
// that are cut short or malformed.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/apu.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/expansion_sound.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/files.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/picture_crc.h"
#include "support/testroms.h"

namespace {

constexpr uint32_t PRG_OFFSET = 16;

uint32_t be32(const std::string& f, size_t at) {
    return uint32_t(uint8_t(f[at])) << 24 | uint32_t(uint8_t(f[at + 1])) << 16 |
           uint32_t(uint8_t(f[at + 2])) << 8 | uint8_t(f[at + 3]);
}
void put_be32(std::string* f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*f)[at + i] = char(v >> (24 - 8 * i));
}
uint16_t be16(const std::string& f, size_t at) {
    return uint16_t(uint8_t(f[at]) << 8 | uint8_t(f[at + 1]));
}

// A block of a state file: its tag, the offset of its 12-byte header, its data length.
struct Block {
    std::string tag;
    size_t at;
    uint32_t length;
};
std::vector<Block> blocks_of(const std::string& f) {
    std::vector<Block> blocks;
    size_t pos = 8;
    for (uint32_t i = 0; i < be32(f, 4) && pos + 12 <= f.size(); ++i) {
        blocks.push_back({f.substr(pos, 4), pos, be32(f, pos + 8)});
        pos += 12 + blocks.back().length;
    }
    return blocks;
}
std::string tags_of(const std::string& f) {
    std::string tags;
    for (const Block& b : blocks_of(f))
        tags += b.tag + " ";
    return tags;
}
// Offset of the data of the block with this tag (npos when absent).
size_t data_of(const std::string& f, const std::string& tag) {
    for (const Block& b : blocks_of(f))
        if (b.tag == tag) return b.at + 12;
    return std::string::npos;
}
// End of the counted blocks: where the trailer begins.
size_t blocks_end(const std::string& f) {
    const std::vector<Block> blocks = blocks_of(f);
    return blocks.empty() ? 8 : blocks.back().at + 12 + blocks.back().length;
}
std::string block(const std::string& tag, const std::string& data, uint32_t length) {
    std::string b = tag + std::string(8, '\0') + data;
    put_be32(&b, 4, 1);
    put_be32(&b, 8, length);
    return b;
}
// Inserts a whole block before the block at index `before` and counts it.
std::string insert_block(std::string f, size_t before, const std::string& b) {
    f.insert(blocks_of(f)[before].at, b);
    put_be32(&f, 4, be32(f, 4) + 1);
    return f;
}

// A fresh base folder with a SAVE folder and the game "game"; the NES driver registered.
class Snss : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-snss", true, &base_));
        fe_reset_registry();
        nes_register();
        driver_ = fe_find_driver(SYSTEM_NES);
        ASSERT_NE(driver_, nullptr);
        ASSERT_NE(driver_->load_state, nullptr);
        ASSERT_NE(driver_->save_state, nullptr);
    }
    void TearDown() override {
        nes_close();
        fe_reset_registry();
        nes_remove_base_dir(base_);
    }
    bool start(Bytes* image) {
        image_ = *image;
        return nes_load_and_start(&image_);
    }
    std::string state_path() const { return base_ + "game.s00"; }
    std::string srm() const { return base_ + "SAVE/game.srm"; }
    // Saves through the driver's F6 operation; returns the file.
    std::string save() {
        const int fd = host_open(state_path().c_str(), 1);
        EXPECT_GE(fd, 0);
        driver_->save_state(fd);
        host_close(fd);
        return file_bytes(state_path());
    }
    // Writes f as the state file and loads it (nes_read_state's result).
    bool load(const std::string& f) {
        EXPECT_TRUE(write_file(state_path(), f));
        const int fd = host_open(state_path().c_str(), 0);
        EXPECT_GE(fd, 0);
        const bool ok = nes_read_state(fd, nes_machine);
        host_close(fd);
        return ok;
    }
    // Loads through the driver's F5 operation.
    void load_via_driver(const std::string& f) {
        ASSERT_TRUE(write_file(state_path(), f));
        const int fd = host_open(state_path().c_str(), 0);
        ASSERT_GE(fd, 0);
        driver_->load_state(fd);
        host_close(fd);
    }
    // f carries all 32 KB of CHR RAM, and a freshly loaded image gets chr back from it.
    void
    expect_whole_chr_ram_in_fresh_machine(Bytes* image, const std::string& f,
                                          const std::array<uint8_t, NES_PPU_CHR_RAM_SIZE>& chr) {
        EXPECT_EQ(blocks_of(f)[1].tag, "VRAM");
        EXPECT_EQ(blocks_of(f)[1].length, 0x8000u);
        nes_close();
        ASSERT_TRUE(start(image));
        load_via_driver(f);
        EXPECT_TRUE(nes_ppu.chr_ram == chr);
    }
    std::string base_;
    const SystemDriver* driver_ = nullptr;
    Bytes image_;
};

// Running NROM test ROMs: save at frame 100, run on to 200, load: the next picture is frame 101's,
// and saving again at once gives the same bytes.
TEST_F(Snss, TestRomRoundTrip) {
    struct Case {
        const char* rom;
        const char* tags;
        bool picture_moves; // frame 200 differs from frame 101
    };
    const Case cases[] = {
        // CHR RAM: the state carries a VRAM block.
        {"nes/blargg-and-others/dmc_dma_during_read4/dma_2007_read.nes", "BASR VRAM SOUN LIVE ",
         false},
        {"nes/blargg-and-others/full_palette/flowing_palette.nes", "BASR SOUN LIVE ", true},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.rom);
        REQUIRE_TESTROM(path, t.rom);
        std::string rom;
        ASSERT_TRUE(read_whole_file(path, &rom));
        Bytes image(rom.begin(), rom.end());
        ASSERT_TRUE(start(&image));
        ASSERT_EQ(nes_cart_mapper(), 0);

        for (int f = 1; f <= 100; ++f)
            ASSERT_EQ(nes_run_frame(), 0);
        const std::string at100 = save();
        ASSERT_EQ(nes_run_frame(), 0);
        const uint32_t crc101 = headless_picture_crc();
        for (int f = 102; f <= 200; ++f)
            ASSERT_EQ(nes_run_frame(), 0);
        if (t.picture_moves) {
            EXPECT_NE(headless_picture_crc(), crc101);
        }

        EXPECT_EQ(at100.substr(0, 4), "SNSS");
        EXPECT_EQ(tags_of(at100), t.tags);
        EXPECT_EQ(blocks_end(at100), at100.size()); // mapper 0 has no trailer

        load_via_driver(at100);
        EXPECT_EQ(save(), at100);
        ASSERT_EQ(nes_run_frame(), 0);
        EXPECT_EQ(headless_picture_crc(), crc101);
        nes_close();
    }
}

// BASR fields at their offsets; a load puts them back with indices clamped and the palettes as
// stored; save, load, save gives the same bytes.
TEST_F(Snss, BasrLayoutAndRestore) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(start(&image));
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    ctx.a = 0x12;
    ctx.x = 0x34;
    ctx.y = 0x56;
    ctx.p = 0xE5;
    ctx.s = 0xF0;
    ctx.pc = 0xC123;
    nes_cpu_set_context(&ctx);
    nes_bus_write(0x2000, 0x11);
    nes_bus_write(0x2001, 0x1E);
    nes_machine->ram[5] = 0x77;
    nes_ppu.oam[3] = 0x99;
    nes_ppu.nt_ram[0xC01] = 0x66;
    nes_ppu.bg_palette[0] = 0x0F;
    nes_ppu.sprite_palette[0] = 0x21;
    nes_ppu_set_nametables(3, 2, 1, 0);
    nes_ppu.t = 0x2345;
    nes_ppu.oam_addr = 0x40;
    nes_ppu.fine_x = 5;

    const std::string f = save();
    EXPECT_EQ(tags_of(f), "BASR SOUN LIVE ");
    EXPECT_EQ(be32(f, 4), 3u);
    const size_t b = data_of(f, "BASR");
    ASSERT_EQ(blocks_of(f)[0].length, 6449u);
    EXPECT_EQ(f.substr(b, 9), std::string("\x12\x34\x56\xE5\xF0\xC1\x23\x11\x1E", 9));
    EXPECT_EQ(uint8_t(f[b + 0x0009 + 5]), 0x77);
    EXPECT_EQ(uint8_t(f[b + 0x0809 + 3]), 0x99);
    EXPECT_EQ(uint8_t(f[b + 0x0909 + 0xC01]), 0x66);
    EXPECT_EQ(uint8_t(f[b + 0x1909]), 0x0F);
    EXPECT_EQ(uint8_t(f[b + 0x1919]), 0x21);
    EXPECT_EQ(f.substr(b + 0x1929, 4), std::string("\x03\x02\x01\x00", 4));
    EXPECT_EQ(be16(f, b + 0x192D), 0x2345);
    EXPECT_EQ(uint8_t(f[b + 0x192F]), 0x40);
    EXPECT_EQ(uint8_t(f[b + 0x1930]), 5);

    // Another machine state, then the file with a few bytes changed.
    nes_power_on();
    std::string edited = f;
    edited[b + 0x1919] = char(0x2A); // sprite entry 0 unlike background entry 0
    edited[b + 0x190A] = char(0xC5); // a colour value beyond 6 bits
    edited[b + 0x1930] = char(0xFF); // fine X beyond 7
    edited[b + 0x192A] = char(0x06); // a name-table page beyond 3
    ASSERT_TRUE(load(edited));
    nes_cpu_get_context(&ctx);
    EXPECT_EQ(ctx.a, 0x12);
    EXPECT_EQ(ctx.x, 0x34);
    EXPECT_EQ(ctx.y, 0x56);
    EXPECT_EQ(ctx.p, 0xE5);
    EXPECT_EQ(ctx.s, 0xF0);
    EXPECT_EQ(ctx.pc, 0xC123u);
    EXPECT_EQ(nes_ppu.reg[0], 0x11);
    EXPECT_EQ(nes_ppu.reg[1], 0x1E);
    EXPECT_EQ(nes_ppu.bg_pattern_base, 0x1000); // the $2000 write took effect
    EXPECT_EQ(nes_machine->ram[5], 0x77);
    EXPECT_EQ(nes_ppu.oam[3], 0x99);
    EXPECT_EQ(nes_ppu.nt_ram[0xC01], 0x66);
    EXPECT_EQ(nes_ppu.bg_palette[0], 0x0F);
    EXPECT_EQ(nes_ppu.sprite_palette[0], 0x2A);
    EXPECT_EQ(nes_ppu.bg_palette[1], 0x05);
    EXPECT_EQ(nes_ppu.page[8], &nes_ppu.nt_ram[3 * 1024]);
    EXPECT_EQ(nes_ppu.page[9], &nes_ppu.nt_ram[2 * 1024]);
    EXPECT_EQ(nes_ppu.page[11], &nes_ppu.nt_ram[0]);
    EXPECT_EQ(nes_ppu.t, 0x2345);
    EXPECT_EQ(nes_ppu.oam_addr, 0x40);
    EXPECT_EQ(nes_ppu.fine_x, 7);

    ASSERT_TRUE(load(f));
    EXPECT_EQ(save(), f);
    EXPECT_EQ(nes_run_frame(), 0);
}

// MPRD: PRG pages of CPU slots 4-7, CHR ROM and CHR RAM pages of the pattern slots, $FFFF for a
// slot that shows other memory (left alone by a load), out-of-range pages ignored.
TEST_F(Snss, PageMapsRoundTrip) {
    // Board 2 with CHR RAM, 16 PRG pages.
    Bytes unrom = nes_ines_image(8, 0);
    nes_set_mapper(&unrom, 2);
    ASSERT_TRUE(start(&unrom));
    nesmap_set_prg_x4(5, 4, 3, 15);
    for (uint32_t i = 0; i < 8; ++i)
        nesmap_set_ppu_page_ram(i, 7 - i);
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    ctx.page[7] = nes_machine->wram + 0x2000; // memory outside the PRG data
    nes_cpu_set_context(&ctx);
    nes_ppu.chr_ram[7 * 1024] = 0xAB; // within the 8 KB of CHR RAM in use

    std::string f = save();
    EXPECT_EQ(tags_of(f), "BASR VRAM MPRD SOUN LIVE ");
    const size_t m = data_of(f, "MPRD");
    ASSERT_EQ(blocks_of(f)[2].length, 152u);
    EXPECT_EQ(be16(f, m + 0), 5);
    EXPECT_EQ(be16(f, m + 4), 3);
    EXPECT_EQ(be16(f, m + 6), 0xFFFF);
    EXPECT_EQ(be16(f, m + 8), 0x8007);
    EXPECT_EQ(be16(f, m + 22), 0x8000);
    EXPECT_EQ(f.substr(m + 24, 128), std::string(128, '\0'));

    nesmap_set_prg_x4(0, 1, 2, 3);
    for (uint32_t i = 0; i < 8; ++i)
        nesmap_set_ppu_page_ram(i, 8 + i);
    nes_ppu.chr_ram.fill(0);
    ASSERT_TRUE(load(f));
    EXPECT_EQ(nes_cpu_read(0x8000), 5);
    EXPECT_EQ(nes_cpu_read(0xA000), 4);
    EXPECT_EQ(nes_cpu_read(0xC000), 3);
    EXPECT_EQ(nes_cpu_read(0xE000), 3); // $FFFF: the slot kept what it showed
    EXPECT_EQ(nes_ppu.page[0], &nes_ppu.chr_ram[7 * 1024]);
    EXPECT_EQ(nes_ppu.page[7], &nes_ppu.chr_ram[0]);
    EXPECT_EQ(nes_ppu.page[0][0], 0xAB);

    // Pages beyond the PRG and CHR data leave their slots alone.
    std::string wild = f;
    wild[m + 0] = 0; // page 16 of 16: beyond the PRG data
    wild[m + 1] = 16;
    ASSERT_TRUE(load(wild));
    EXPECT_EQ(nes_cpu_read(0x8000), 5);

    // A board with 32 KB of CHR RAM in use saves and loads all of it.
    nes_ppu.chr_ram_size = 32768;
    nes_ppu.chr_ram[32767] = 0x42;
    f = save();
    EXPECT_EQ(blocks_of(f)[1].length, 0x8000u);
    nes_ppu.chr_ram.fill(0);
    ASSERT_TRUE(load(f));
    EXPECT_EQ(nes_ppu.chr_ram[32767], 0x42);
    EXPECT_EQ(nes_ppu.chr_ram[7 * 1024], 0xAB);
    nes_close();

    // Board 3 with CHR ROM: plain 1 KB page numbers with the ROM flag.
    Bytes cnrom = nes_ines_image(2, 4);
    nes_set_mapper(&cnrom, 3);
    ASSERT_TRUE(start(&cnrom));
    nesmap_set_chr_x8(31, 30, 29, 28, 27, 26, 25, 24);
    f = save();
    EXPECT_EQ(tags_of(f), "BASR MPRD SOUN LIVE ");
    const size_t c = data_of(f, "MPRD");
    EXPECT_EQ(be16(f, c + 8), 31);
    EXPECT_EQ(be16(f, c + 22), 24);
    nesmap_set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    nes_ppu.page_is_rom.fill(0);
    wild = f;
    wild[c + 10] = char(0x01); // page 256 of 32: beyond the CHR data
    wild[c + 11] = char(0x00);
    ASSERT_TRUE(load(wild));
    EXPECT_EQ(nes_ppu.page[0], nes_cart_chr_data() + 31 * 1024);
    EXPECT_EQ(nes_ppu.page[1], nes_cart_chr_data() + 1 * 1024);
    EXPECT_EQ(nes_ppu.page[7], nes_cart_chr_data() + 24 * 1024);
    EXPECT_EQ(nes_ppu.page_is_rom[0], 1);
    EXPECT_EQ(nes_ppu.page_is_rom[1], 0);
}

// Board 4 with CHR RAM: a program fills CHR RAM pages 8-31 through the bank registers (byte i of
// quarter q of page p is i XOR (4p + q)) and shows pages 16-19 as the background. Its state, loaded
// into a freshly loaded machine, gives back all 32 KB of CHR RAM and the same picture.
TEST_F(Snss, Mmc3ChrRamBeyondEightKilobytesComesBackInAFreshMachine) {
    const Bytes code = {
        0x78,             // SEI
        0xA2, 0xFF,       // LDX #$FF
        0x9A,             // TXS
        0xA9, 0x00,       // LDA #0
        0x8D, 0x00, 0x20, // STA $2000
        0x8D, 0x01, 0x20, // STA $2001
        0xA2, 0x08,       // LDX #8
        0xA9, 0x02,       // page: LDA #2
        0x8D, 0x00, 0x80, // STA $8000
        0x8E, 0x01, 0x80, // STX $8001
        0xA9, 0x10,       // LDA #$10
        0x8D, 0x06, 0x20, // STA $2006
        0xA9, 0x00,       // LDA #0
        0x8D, 0x06, 0x20, // STA $2006
        0x8A,             // TXA
        0x0A,             // ASL A
        0x0A,             // ASL A
        0x85, 0x00,       // STA $00
        0xA0, 0x00,       // quarter: LDY #0
        0x98,             // byte: TYA
        0x45, 0x00,       // EOR $00
        0x8D, 0x07, 0x20, // STA $2007
        0xC8,             // INY
        0xD0, 0xF7,       // BNE byte
        0xE6, 0x00,       // INC $00
        0xA5, 0x00,       // LDA $00
        0x29, 0x03,       // AND #3
        0xD0, 0xED,       // BNE quarter
        0xE8,             // INX
        0xE0, 0x20,       // CPX #32
        0xD0, 0xD1,       // BNE page
        0xA9, 0x00,       // LDA #0
        0x8D, 0x00, 0x80, // STA $8000
        0xA9, 0x10,       // LDA #16
        0x8D, 0x01, 0x80, // STA $8001
        0xA9, 0x01,       // LDA #1
        0x8D, 0x00, 0x80, // STA $8000
        0xA9, 0x12,       // LDA #18
        0x8D, 0x01, 0x80, // STA $8001
        0xA9, 0x3F,       // LDA #$3F
        0x8D, 0x06, 0x20, // STA $2006
        0xA9, 0x00,       // LDA #0
        0x8D, 0x06, 0x20, // STA $2006
        0xA9, 0x0F,       // LDA #$0F
        0x8D, 0x07, 0x20, // STA $2007
        0xA9, 0x16,       // LDA #$16
        0x8D, 0x07, 0x20, // STA $2007
        0xA9, 0x2A,       // LDA #$2A
        0x8D, 0x07, 0x20, // STA $2007
        0xA9, 0x12,       // LDA #$12
        0x8D, 0x07, 0x20, // STA $2007
        0xA9, 0x20,       // LDA #$20
        0x8D, 0x06, 0x20, // STA $2006
        0xA9, 0x00,       // LDA #0
        0x8D, 0x06, 0x20, // STA $2006
        0xA0, 0x00,       // LDY #0
        0xA2, 0x04,       // LDX #4
        0x8C, 0x07, 0x20, // nt: STY $2007
        0xC8,             // INY
        0xD0, 0xFA,       // BNE nt
        0xCA,             // DEX
        0xD0, 0xF7,       // BNE nt
        0xA9, 0x00,       // LDA #0
        0x8D, 0x05, 0x20, // STA $2005
        0x8D, 0x05, 0x20, // STA $2005
        0x8D, 0x00, 0x20, // STA $2000
        0xA9, 0x0A,       // LDA #$0A
        0x8D, 0x01, 0x20, // STA $2001
        0x4C, 0x96, 0x80, // spin: JMP spin
    };
    Bytes image = nes_program_image(code);
    image[5] = 0; // no CHR ROM
    image.resize(PRG_OFFSET + 0x8000);
    nes_set_mapper(&image, 4);
    ASSERT_TRUE(start(&image));
    ASSERT_EQ(nes_run_frame(), 0);
    const uint32_t blank = headless_picture_crc();
    for (int f = 2; f <= 20; ++f)
        ASSERT_EQ(nes_run_frame(), 0);
    ASSERT_EQ(nes_ppu.chr_ram[31 * 1024 + 3 * 256 + 5], 5 ^ 127); // the program has run
    const std::string f = save();
    const std::array<uint8_t, NES_PPU_CHR_RAM_SIZE> chr = nes_ppu.chr_ram;
    ASSERT_EQ(nes_run_frame(), 0);
    const uint32_t picture = headless_picture_crc();
    ASSERT_NE(picture, blank);
    expect_whole_chr_ram_in_fresh_machine(&image, f, chr);
    ASSERT_EQ(nes_run_frame(), 0);
    EXPECT_EQ(headless_picture_crc(), picture);
}

// Boards that map pages past the 8 KB of CHR RAM they declare (MMC1's 4 KB banks, VRC7's 1 KB
// pages): what was written there comes back in a fresh machine, and a state that holds less
// pattern RAM clears the rest.
TEST_F(Snss, ChrRamPastTheDeclaredSizeComesBackInAFreshMachine) {
    for (const uint8_t mapper : {1, 85}) {
        SCOPED_TRACE(mapper);
        Bytes image = nes_ines_image(2, 0);
        nes_set_mapper(&image, mapper);
        ASSERT_TRUE(start(&image));
        ASSERT_EQ(nes_ppu.chr_ram_size, 8192);
        for (uint32_t i = 0; i < NES_PPU_CHR_RAM_SIZE; i += 1000)
            nes_ppu.chr_ram[i] = static_cast<uint8_t>(i / 1000 + 1);
        const std::array<uint8_t, NES_PPU_CHR_RAM_SIZE> chr = nes_ppu.chr_ram;
        expect_whole_chr_ram_in_fresh_machine(&image, save(), chr);

        // Only the first 8 KB in use: the block stays 8 KB, and loading it clears the rest.
        nes_ppu.chr_ram.fill(0);
        nes_ppu.chr_ram[100] = 7;
        const std::string small = save();
        EXPECT_EQ(blocks_of(small)[1].length, 0x2000u);
        nes_ppu.chr_ram[0x6000] = 9;
        load_via_driver(small);
        EXPECT_EQ(nes_ppu.chr_ram[100], 7);
        EXPECT_EQ(nes_ppu.chr_ram[0x6000], 0);
        nes_close();
    }
}

// SRAM carries the 8 KB that CPU slot 3 shows; a board with ROM at $6000 writes none and an
// SRAM block does not reach its ROM.
TEST_F(Snss, SramFollowsSlot3) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(start(&image));
    nes_bus_write(0x6000, 0x5A);
    nes_bus_write(0x7FFF, 0xA5);
    std::string f = save();
    EXPECT_EQ(tags_of(f), "BASR SRAM SOUN LIVE ");
    const size_t s = data_of(f, "SRAM");
    EXPECT_EQ(blocks_of(f)[1].length, 8193u);
    EXPECT_EQ(uint8_t(f[s]), 1);
    EXPECT_EQ(uint8_t(f[s + 1]), 0x5A);
    EXPECT_EQ(uint8_t(f[s + 8192]), 0xA5);
    nes_bus_write(0x6000, 0);
    ASSERT_TRUE(load(f));
    EXPECT_EQ(nes_bus_read(0x6000), 0x5A);
    const std::string sram_block = f.substr(s - 12, 12 + 8193);
    nes_close();

    // Board 40 shows PRG page 6 at $6000.
    Bytes b40 = nes_ines_image(4, 1);
    nes_set_mapper(&b40, 40);
    ASSERT_TRUE(start(&b40));
    ASSERT_EQ(nes_cpu_read(0x6000), 6);
    nes_machine->wram[0x100] = 1;
    f = save();
    EXPECT_EQ(tags_of(f), "BASR MPRD SOUN LIVE ");
    ASSERT_TRUE(load(insert_block(f, 2, sram_block)));
    EXPECT_EQ(nes_cpu_read(0x6000), 6);
    EXPECT_EQ(nes_cart_prg_data()[6 * 8192], 6);
}

// Tag, header length and data size of each section of a state's trailer.
std::string trailer_layout(const std::string& f) {
    std::string layout;
    const size_t end = blocks_end(f);
    for (size_t at = end; at + 12 <= f.size();) {
        const std::string tag = f.substr(at, 4);
        const uint32_t length = be32(f, at + 8);
        uint32_t data = 0; // FDS2-FDS4 carry none
        // Board 1's WRAM header says 65,536 before its 8192 bytes, the last of the file.
        if (tag == "WRAM") data = f.size() - at - 12 == 8192 ? 8192 : length;
        if (tag == "FDS1") data = 262000;
        layout += (layout.empty() ? "" : " ") + tag + " " + std::to_string(be32(f, at + 4)) + " " +
                  std::to_string(length) + " " + std::to_string(data);
        at += 12 + data;
    }
    return layout;
}

// The trailer: raw memory after the blocks for board 5 and for one board-1 game.
TEST_F(Snss, TrailerRoundTrip) {
    struct Case {
        uint8_t mapper;
        uint32_t crc; // 0: as built
        const char* layout;
        uint32_t bytes; // trailer size
    };
    const Case cases[] = {
        {5, 0, "WRAM 1 65536 65536", 12 + 65536},
        {1, 0xB8747ABF, "WRAM 1 65536 8192", 12 + 8192},
        {1, 0, "", 0},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(int(t.mapper));
        Bytes image = nes_ines_image(2, 1);
        nes_set_mapper(&image, t.mapper);
        if (t.crc) nes_force_crc(&image, PRG_OFFSET, PRG_OFFSET + 32768, PRG_OFFSET + 100, t.crc);
        ASSERT_TRUE(start(&image));
        ASSERT_EQ(nes_cart_prg_crc() == 0xB8747ABF, t.crc == 0xB8747ABF);
        NesMachine* m = nes_machine;
        m->extra_ram[0x7FFF] = 0x22;
        m->extra_ram[0xFFFF] = 0x33;
        m->wram[0x3FFF] = 0x55;
        const std::string f = save();
        const size_t end = blocks_end(f);
        ASSERT_EQ(f.size() - end, t.bytes);
        EXPECT_EQ(trailer_layout(f), t.layout);

        fe_memset(m->extra_ram, 0, sizeof m->extra_ram);
        m->wram[0x3FFF] = 0;
        ASSERT_TRUE(load(f));
        EXPECT_EQ(m->extra_ram[0x7FFF], t.mapper == 5 ? 0x22 : 0);
        EXPECT_EQ(m->extra_ram[0xFFFF], t.mapper == 5 ? 0x33 : 0);
        EXPECT_EQ(m->wram[0x3FFF], t.crc ? 0x55 : 0);

        // A trailer cut short is refused whole.
        if (t.bytes) {
            m->extra_ram[0xFFFF] = 0x99;
            EXPECT_FALSE(load(f.substr(0, end + 12 + 100)));
            EXPECT_EQ(m->extra_ram[0xFFFF], 0x99);
        }
        nes_close();
    }
}

// A disk image's state carries the drive RAM and all four sides: disk contents written in play
// come back with it.
TEST_F(Snss, DiskStateCarriesTheSides) {
    fe_memset(nes_disk_bios, 0xEA, NES_DISK_BIOS_SIZE); // the drive needs some BIOS
    Bytes image = nes_fds_image({nes_disk_side(0x12345678, {16}), nes_disk_side(0x12345678, {})});
    const bool started = start(&image);
    fe_memset(nes_disk_bios, 0, NES_DISK_BIOS_SIZE);
    ASSERT_TRUE(started);
    ASSERT_EQ(nes_cart_mapper(), 20);
    uint8_t* disk = nes_mapper->disk_image();
    ASSERT_NE(disk, nullptr);
    disk[100] = 0x77;           // side 1
    disk[3 * 65500 + 9] = 0x78; // side 4
    nes_machine->extra_ram[0x7FFF] = 0x66;
    const std::string f = save();
    const size_t end = blocks_end(f);
    ASSERT_EQ(f.size() - end, 12u + 32768 + 12 + 262000 + 36);
    EXPECT_EQ(trailer_layout(f), "WRAM 1 32768 32768 FDS1 1 65500 262000 FDS2 1 65500 0 "
                                 "FDS3 1 65500 0 FDS4 1 65500 0");
    EXPECT_EQ(uint8_t(f[end + 12 + 32768 + 12 + 100]), 0x77);
    disk[100] = 0;
    disk[3 * 65500 + 9] = 0;
    nes_machine->extra_ram[0x7FFF] = 0;
    ASSERT_TRUE(load(f));
    EXPECT_EQ(disk[100], 0x77);
    EXPECT_EQ(disk[3 * 65500 + 9], 0x78);
    EXPECT_EQ(nes_machine->extra_ram[0x7FFF], 0x66);
}

// Files that are not whole states: refused before anything is applied, so the running game, its
// work RAM and its battery file stay as they were, and the game runs on.
TEST_F(Snss, DamagedFilesChangeNothing) {
    ASSERT_EQ(fe_write_file(srm().c_str(), std::string(8192, '\x44').data(), 8192), 1);
    Bytes image = nes_spin_image(0x02); // battery
    ASSERT_TRUE(start(&image));
    ASSERT_EQ(nes_machine->wram[0], 0x44);
    nes_machine->ram[0x7F0] = 0x11;
    nes_ppu.chr_ram[0] = 0x01;
    const std::string good = save();
    ASSERT_EQ(tags_of(good), "BASR VRAM SRAM SOUN LIVE ");
    const std::vector<Block> blocks = blocks_of(good);
    const size_t vram = blocks[1].at;
    const size_t soun = blocks[3].at;

    struct Case {
        const char* name;
        std::string file;
    };
    std::string bad_magic = good;
    bad_magic[0] = 'X';
    std::string long_soun = good;
    put_be32(&long_soun, soun + 8, 0xFFFFFFF0);
    std::string wide_vram = good; // wraps to $8000 in 16 bits
    put_be32(&wide_vram, vram + 8, 0x00018000);
    std::string extra_count = good;
    put_be32(&extra_count, 4, 6);
    std::string unknown_last = good + block("XTRA", "abc", 4); // counted, one byte short
    put_be32(&unknown_last, 4, 6);
    std::string no_basr = good.substr(blocks[1].at); // VRAM, SRAM, SOUN, LIVE only
    no_basr = good.substr(0, 8) + no_basr;
    put_be32(&no_basr, 4, 4);
    const Case cases[] = {
        {"empty", ""},
        {"no blocks", std::string("SNSS\0\0\0\0", 8)},
        {"no BASR block", no_basr},
        {"cut in the header", good.substr(0, 6)},
        {"bad magic", bad_magic},
        {"cut in BASR", good.substr(0, 8 + 12 + 100)},
        {"cut in the last block", good.substr(0, good.size() - 1)},
        {"length beyond the file", long_soun},
        {"VRAM length beyond the file", wide_vram},
        {"more blocks than the file holds", extra_count},
        {"unknown block beyond the file", unknown_last},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        nes_machine->ram[0x7F0] = 0x22;
        nes_machine->wram[0] = 0x33;
        nes_ppu.chr_ram[0] = 0x01;
        EXPECT_FALSE(load(t.file));
        EXPECT_EQ(nes_machine->ram[0x7F0], 0x22);
        EXPECT_EQ(nes_machine->wram[0], 0x33);
        EXPECT_EQ(nes_ppu.chr_ram[0], 0x01);
        EXPECT_EQ(file_bytes(srm()), std::string(8192, '\x44'));
        EXPECT_EQ(nes_run_frame(), 0);
    }
    EXPECT_FALSE(nes_read_state(-1, nes_machine));

    // Blocks of other programs and longer blocks are taken in part and skipped by their length.
    std::string long_vram = good.substr(0, vram) + block("VRAM", "", 40000) +
                            std::string(32768, '\x07') + std::string(40000 - 32768, '\x08') +
                            good.substr(blocks[2].at);
    const size_t soun_end = soun + 12 + 22;
    std::string long_soun_present =
        good.substr(0, soun_end) + std::string(100, '\x09') + good.substr(soun_end);
    put_be32(&long_soun_present, soun + 8, 22 + 100);
    // A LIVE block whose length disagrees with the writes it counts is left out, as by a
    // machine that writes none.
    std::string odd_live = good;
    put_be32(&odd_live, data_of(good, "LIVE") + 309 - 4, 0x00050000);
    const Case taken[] = {
        {"unknown tag", insert_block(good, 3, block("XTRA", "abcde", 5))},
        {"LIVE counting more writes than it holds", odd_live},
        {"CNTR", insert_block(good, 1, block("CNTR", std::string(16, '\x01'), 16))},
        {"VRAM over 32 KB", long_vram},
        {"long SOUN block", long_soun_present},
    };
    for (const Case& t : taken) {
        SCOPED_TRACE(t.name);
        nes_machine->ram[0x7F0] = 0x22;
        nes_machine->wram[0] = 0x33;
        EXPECT_TRUE(load(t.file));
        EXPECT_EQ(nes_machine->ram[0x7F0], 0x11);
        EXPECT_EQ(nes_machine->wram[0], 0x44);
        EXPECT_EQ(file_bytes(srm()), std::string(8192, '\x44'));
        EXPECT_EQ(nes_run_frame(), 0);
    }
    EXPECT_EQ(nes_ppu.chr_ram[0], 0x01);
    ASSERT_TRUE(load(long_vram));
    EXPECT_EQ(nes_ppu.chr_ram[0], 0x07);
    EXPECT_EQ(nes_ppu.chr_ram[32767], 0x07);

    // A state without VRAM was saved with all pattern RAM zero.
    nes_ppu.chr_ram.fill(0);
    const std::string no_vram = save();
    EXPECT_EQ(tags_of(no_vram), "BASR SRAM SOUN LIVE ");
    nes_ppu.chr_ram[100] = 0x5A;
    ASSERT_TRUE(load(no_vram));
    EXPECT_EQ(nes_ppu.chr_ram[100], 0);
}

// Saving changes nothing in the running machine: two saves in a row give the same bytes, and a
// sound write still waiting in the queue keeps its value and is applied afterwards.
// A VRC7 board whose program keys on a tone and spins: the chip's sound is all it makes.
TEST_F(Snss, ChipSoundBlockGoesWithTheGamesChipsOnly) {
    const Bytes code = {
        0xA9, 0x30, 0x8D, 0x10, 0x90, 0xA9, 0x10, 0x8D, 0x30, 0x90, // $30: instrument 1, loudest
        0xA9, 0x10, 0x8D, 0x10, 0x90, 0xA9, 0xAC, 0x8D, 0x30, 0x90, // $10: frequency low
        0xA9, 0x20, 0x8D, 0x10, 0x90, 0xA9, 0x1B, 0x8D, 0x30, 0x90, // $20: key on, block 5
        0x4C, 0x1E, 0x80,                                           // JMP *
    };
    Bytes image = nes_program_image(code);
    nes_set_mapper(&image, 85);
    ASSERT_TRUE(start(&image));
    for (int f = 0; f < 30; ++f)
        ASSERT_EQ(nes_run_frame(), 0);
    const std::string good = save();
    ASSERT_EQ(tags_of(good), "BASR MPRD SOUN LIVE XSND ");
    const Block chips = blocks_of(good).back();
    ASSERT_EQ(chips.length, 1 + NES_SND_VRC7_STATE_BYTES);
    EXPECT_EQ(uint8_t(good[chips.at + 12]), NES_CHIP_VRC7);

    // The sound of 10 frames after loading f into a freshly started machine.
    auto sound_after = [&](const std::string& f) {
        nes_close();
        EXPECT_TRUE(start(&image));
        EXPECT_TRUE(load(f));
        headless_clear_audio();
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(nes_run_frame(), 0);
        return headless_audio_crc();
    };
    const size_t end = chips.at + 12 + chips.length;
    const std::string before = good.substr(0, chips.at), after = good.substr(end);
    std::string without = before + after;
    put_be32(&without, 4, be32(good, 4) - 1);
    const std::string record = good.substr(chips.at + 12, chips.length);
    const std::string vrc6 =
        std::string(1, char(NES_CHIP_VRC6)) + std::string(NES_SND_VRC6_STATE_BYTES, '\0');
    const std::string vrc7_and_vrc6 = std::string(1, char(NES_CHIP_VRC7 | NES_CHIP_VRC6)) +
                                      record.substr(1) +
                                      std::string(NES_SND_VRC6_STATE_BYTES, '\0');
    struct Case {
        const char* name;
        std::string file;
    };
    const Case ignored[] = {
        {"another chip", before + block("XSND", vrc6, uint32_t(vrc6.size())) + after},
        {"one chip more",
         before + block("XSND", vrc7_and_vrc6, uint32_t(vrc7_and_vrc6.size())) + after},
        {"a byte longer", before + block("XSND", record + "x", chips.length + 1) + after},
        {"a byte shorter",
         before + block("XSND", record.substr(0, chips.length - 1), chips.length - 1) + after},
        {"no chips", before + block("XSND", std::string(1, '\0'), 1) + after},
    };
    const uint32_t plain = sound_after(without);
    EXPECT_NE(sound_after(good), plain) << "the chip's tone comes back with the block";
    for (const Case& t : ignored) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(sound_after(t.file), plain);
    }
}

TEST_F(Snss, SavingLeavesTheMachineAsItWas) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(start(&image));
    ASSERT_EQ(nes_run_frame(), 0);
    nes_bus_write(0x4000, 0xBF);
    nes_bus_write(0x4011, 0x40);
    const std::string first = save();
    const std::string second = save();
    EXPECT_EQ(first, second);
    const size_t soun = data_of(second, "SOUN");
    ASSERT_NE(soun, std::string::npos);
    EXPECT_EQ(uint8_t(second[soun]), 0xBF);
    EXPECT_EQ(uint8_t(second[soun + 0x11]), 0x40);
    ASSERT_EQ(nes_run_frame(), 0);
    EXPECT_EQ(nes_apu_state.pulse[0].registers[0], 0xBF);
}

// A save that cannot write reports failure; the block layer's errors by their codes.
TEST_F(Snss, WriteFailuresAndErrorCodes) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(start(&image));
    ASSERT_EQ(fe_write_file(state_path().c_str(), "x", 1), 1);
    const int read_only = host_open(state_path().c_str(), 0);
    ASSERT_GE(read_only, 0);
    EXPECT_FALSE(nes_write_state(read_only, nes_machine));
    host_close(read_only);
    EXPECT_FALSE(nes_write_state(-1, nes_machine));

    static SnssContext unused;
    SnssContext* c = &unused;
    EXPECT_EQ(snss_open(&c, -1, SNSS_MODE_READ), SNSS_ERR_HANDLE);
    EXPECT_EQ(c, nullptr);
    ASSERT_EQ(fe_write_file(state_path().c_str(), "SNSX\0\0\0\0", 8), 1);
    int fd = host_open(state_path().c_str(), 0);
    EXPECT_EQ(snss_open(&c, fd, SNSS_MODE_READ), SNSS_ERR_MAGIC);
    EXPECT_EQ(snss_close(&c), SNSS_OK);
    EXPECT_EQ(c, nullptr);
    host_close(fd);
    ASSERT_EQ(fe_write_file(state_path().c_str(), "SNSS\0\0\0\1MPRD", 12), 1);
    fd = host_open(state_path().c_str(), 0);
    ASSERT_EQ(snss_open(&c, fd, SNSS_MODE_READ), SNSS_OK);
    EXPECT_EQ(c->block_count, 1u);
    SnssBlockType type = SNSS_BLOCK_OTHER;
    EXPECT_EQ(snss_read_block_type(c, &type), SNSS_OK);
    EXPECT_EQ(type, SNSS_BLOCK_MPRD);
    EXPECT_EQ(snss_read_block(c, SNSS_BLOCK_OTHER), SNSS_ERR_TYPE);
    EXPECT_EQ(snss_read_block(c, SNSS_BLOCK_MPRD), SNSS_ERR_READ);
    snss_close(&c);
    host_close(fd);
}

} // namespace
