// Discrete-latch boards and the CHR-latch boards 9 and 10: register writes against the pages of
// every CPU and PPU slot and the name tables, CHR ROM protection on a board that makes pattern
// memory writable, the PPU-driven latches, and state round trips.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"

namespace {

using namespace nes_pages;

constexpr Nt NX{X, X, X, X};
constexpr Prg PX{X, X, X, X};

constexpr Chr chr8(int bank) {
    return pages(8 * bank);
}
constexpr Chr ram(int a, int b, int c, int d, int e, int f, int g, int h) {
    return {nes_chr_ram_page(a), nes_chr_ram_page(b), nes_chr_ram_page(c), nes_chr_ram_page(d),
            nes_chr_ram_page(e), nes_chr_ram_page(f), nes_chr_ram_page(g), nes_chr_ram_page(h)};
}
const Chr RAM0 = ram(0, 1, 2, 3, 4, 5, 6, 7);

// Registers written into a fresh cartridge (header mirroring vertical) and what every slot shows
// afterwards.
struct LatchCase {
    uint8_t mapper;
    uint8_t prg16;
    uint8_t chr8;
    NesWrites writes;
    Prg prg;
    Chr chr;
    Nt nt;
    int page_6000; // PRG page of $6000-$7FFF, or X
};

std::string case_name(const LatchCase& c) {
    std::string s = "board " + std::to_string(c.mapper) + " after";
    if (c.writes.empty()) s += " reset";
    for (const auto& w : c.writes) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " %04X:%02X", w.first, w.second);
        s += buf;
    }
    return s;
}

// clang-format off
const std::vector<LatchCase> LATCH_CASES = {
    // Board 2: the bank is v AND (page count - 1); pages wrap by the mask; the last 16 KB stay.
    {2, 8, 0, {}, {0, 1, 14, 15}, RAM0, V, X},
    {2, 8, 0, {{0x8000, 9}}, {2, 3, 14, 15}, RAM0, V, X},
    {2, 8, 0, {{0xC000, 3}}, {6, 7, 14, 15}, RAM0, V, X},
    // Board 3: CHR bank v AND (CHR pages / 2 - 1); no change without CHR ROM.
    {3, 2, 4, {}, {0, 1, 2, 3}, chr8(0), V, X},
    {3, 1, 4, {}, {0, 1, 0, 1}, chr8(0), V, X},
    {3, 2, 4, {{0x8000, 2}}, {0, 1, 2, 3}, chr8(2), V, X},
    {3, 2, 4, {{0x8000, 0x13}}, {0, 1, 2, 3}, chr8(3), V, X},
    {3, 2, 0, {{0x8000, 1}}, {0, 1, 2, 3}, RAM0, V, X},
    // Board 7: 32 KB and one-screen page.
    {7, 16, 0, {}, {0, 1, 2, 3}, RAM0, V, X},
    {7, 16, 0, {{0x8000, 0x13}}, {12, 13, 14, 15}, RAM0, S1, X},
    {7, 16, 0, {{0x8000, 0x13}, {0x8000, 0x02}}, {8, 9, 10, 11}, RAM0, S0, X},
    // Board 8: 16 KB at $8000 with pages 2, 3 kept at $C000.
    {8, 16, 16, {}, {0, 1, 2, 3}, chr8(0), V, X},
    {8, 16, 16, {{0x8000, 0x2A}}, {10, 11, 2, 3}, chr8(2), V, X},
    // Board 11.
    {11, 16, 16, {{0x8000, 0x31}}, {4, 5, 6, 7}, chr8(3), V, X},
    // Board 13: 16 KB CHR RAM, upper 4 KB switched.
    {13, 8, 0, {}, {0, 1, 2, 3}, ram(0, 1, 2, 3, 0, 1, 2, 3), V, X},
    {13, 8, 0, {{0x8000, 0x23}}, {8, 9, 10, 11}, ram(0, 1, 2, 3, 12, 13, 14, 15), V, X},
    // Board 15: four modes by address; $8004 is no register.
    {15, 16, 0, {{0x8000, 0xC1}}, {3, 2, 5, 4}, RAM0, H, X},
    {15, 16, 0, {{0x8004, 0xC1}}, {0, 1, 2, 3}, RAM0, V, X},
    {15, 16, 0, {{0x8001, 0xC2}}, {0, 1, 5, 4}, RAM0, V, X},
    {15, 16, 0, {{0x8002, 0x83}}, {7, 7, 7, 7}, RAM0, V, X},
    {15, 16, 0, {{0x8003, 0x44}}, {0, 1, 8, 9}, RAM0, H, X},
    // Board 34 with CHR ROM: 32 KB at $7FFD, 4 KB CHR at $7FFE and $7FFF; $8000 writes do nothing.
    {34, 16, 16, {}, {0, 1, 30, 31}, chr8(0), V, X},
    {34, 16, 16, {{0x8000, 2}}, {0, 1, 30, 31}, chr8(0), V, X},
    {34, 16, 16, {{0x7FFD, 1}, {0x7FFE, 3}, {0x7FFF, 5}}, {4, 5, 6, 7},
     {12, 13, 14, 15, 20, 21, 22, 23}, V, X},
    // With CHR RAM: 32 KB at $8000-$FFFF; $7FFD-$7FFF are work RAM.
    {34, 8, 0, {{0x8000, 2}}, {8, 9, 10, 11}, RAM0, V, X},
    {34, 8, 0, {{0x8000, 2}, {0x7FFD, 1}, {0x7FFE, 3}, {0x7FFF, 5}}, {8, 9, 10, 11}, RAM0, V, X},
    // Board 40: fixed $6000 page 6, the $C000 page switched at $E000; $C000 ignored.
    {40, 16, 16, {}, {4, 5, 0, 7}, chr8(0), V, 6},
    {40, 16, 16, {{0xE000, 3}, {0xC000, 1}}, {4, 5, 3, 7}, chr8(0), V, 6},
    // Board 41: the outer register from the address; CHR only while it has bit 2.
    {41, 16, 16, {{0x6025, 0}, {0x8000, 3}}, {20, 21, 22, 23}, chr8(3), H, X},
    {41, 16, 16, {{0x6001, 0}, {0x8000, 3}}, {4, 5, 6, 7}, chr8(0), V, X},
    {41, 16, 16, {{0x6825, 0}}, {0, 1, 2, 3}, chr8(0), V, X},
    // Board 46: outer and inner banks.
    {46, 16, 32, {}, {0, 1, 2, 3}, chr8(0), V, X},
    {46, 16, 32, {{0x6000, 0x21}, {0x8000, 0x31}}, {12, 13, 14, 15}, chr8(19), V, X},
    // Board 51: page base and mode, with the $6000 page.
    {51, 32, 0, {}, {0, 1, 2, 3}, RAM0, V, 0x23},
    {51, 32, 0, {{0x8000, 1}}, {4, 5, 6, 7}, RAM0, V, 0x27},
    {51, 32, 0, {{0x8000, 1}, {0x6000, 0x12}}, {4, 5, 6, 7}, RAM0, H, 0x27},
    {51, 32, 0, {{0x8000, 2}, {0x6000, 0x00}}, {8, 9, 14, 15}, RAM0, V, 0x2F},
    {51, 32, 0, {{0x8000, 2}, {0x6000, 0x10}}, {10, 11, 14, 15}, RAM0, V, 0x2F},
    {51, 32, 0, {{0xC000, 0x12}}, {8, 9, 10, 11}, RAM0, H, 0x2B},
    // Board 57: $8800 main register; $8000-$8003 add a CHR offset only with bit 6.
    {57, 16, 16, {}, {0, 1, 0, 1}, chr8(0), V, X},
    {57, 16, 16, {{0x8800, 0x28}}, {2, 3, 2, 3}, chr8(0), H, X},
    {57, 16, 16, {{0x8800, 0x28}, {0x8800, 0xC5}}, {12, 13, 14, 15}, chr8(5), V, X},
    {57, 16, 16, {{0x8800, 0xC5}, {0x8000, 0x43}}, {12, 13, 14, 15}, chr8(8), NX, X},
    {57, 16, 16, {{0x8800, 0xC5}, {0x8000, 0x03}}, {12, 13, 14, 15}, chr8(5), NX, X},
    {57, 16, 16, {{0x8800, 0x9F}}, {8, 9, 10, 11}, chr8(15), H, X},
    // Board 58: banks follow the address, mirroring the data.
    {58, 16, 16, {{0x8055, 0}}, {10, 11, 10, 11}, chr8(2), H, X},
    {58, 16, 16, {{0x800E, 2}}, {12, 13, 14, 15}, chr8(1), V, X},
    // Board 60.
    {60, 16, 16, {{0x80B2, 8}}, {6, 7, 6, 7}, chr8(2), H, X},
    {60, 16, 16, {{0x80B2, 8}, {0x8041, 0}}, {8, 9, 10, 11}, chr8(1), V, X},
    // Board 62: 8 KB pages by the address's high byte.
    {62, 16, 16, {{0x8100, 5}}, {5, 6, 2, 3}, chr8(0), V, X},
    {62, 16, 16, {{0x8500, 9}, {0x8700, 12}}, {9, 12, 2, 3}, chr8(0), V, X},
    {62, 16, 16, {{0x8200, 5}}, {0, 1, 2, 3}, chr8(0), V, X},
    // Board 66: the latch at $8000-$FFFF; $6000-$7FFF is work RAM, not a bank switch.
    {66, 16, 16, {{0x6000, 0x21}}, {0, 1, 2, 3}, chr8(0), V, X},
    {66, 16, 16, {{0x8000, 0x13}}, {4, 5, 6, 7}, chr8(3), V, X},
    // Board 70: no CHR at reset; one-screen pages by bit 7 for most games.
    {70, 16, 16, {}, {0, 1, 30, 31}, RAM0, V, X},
    {70, 16, 16, {{0x8000, 0xB2}}, {6, 7, 30, 31}, chr8(2), S1, X},
    {70, 16, 16, {{0x8000, 0x32}}, {6, 7, 30, 31}, chr8(2), S0, X},
    // Board 71: $A000-$BFFF and $8000-$8FFF are no registers.
    {71, 16, 0, {{0xC000, 3}}, {6, 7, 30, 31}, RAM0, V, X},
    {71, 16, 0, {{0x6000, 2}}, {4, 5, 30, 31}, RAM0, V, X},
    {71, 16, 0, {{0x9000, 0x10}}, {0, 1, 30, 31}, RAM0, S1, X},
    {71, 16, 0, {{0xA000, 5}, {0x8000, 5}}, {0, 1, 30, 31}, RAM0, V, X},
    // Board 72: each latch loads only with its bit.
    {72, 16, 16, {{0x8000, 0x85}}, {10, 11, 30, 31}, chr8(0), V, X},
    {72, 16, 16, {{0x8000, 0x43}}, {0, 1, 30, 31}, chr8(3), V, X},
    {72, 16, 16, {{0x8000, 0x05}}, {0, 1, 30, 31}, chr8(0), V, X},
    // Board 74: two PRG pages and pattern slot 1.
    {74, 16, 16, {{0x8000, 0x45}, {0x8001, 0x47}, {0xE000, 9}}, {5, 7, 30, 31},
     {0, 9, 2, 3, 4, 5, 6, 7}, V, X},
    {74, 16, 16, {{0x8002, 3}}, {0, 1, 30, 31}, chr8(0), V, X},
    // Board 77: 2 KB CHR ROM at $0000, CHR RAM pages 2-7 behind the rest.
    {77, 16, 16, {}, {0, 1, 2, 3}, RAM0, V, X},
    {77, 16, 16, {{0x8000, 0x32}}, {8, 9, 10, 11},
     {6, 7, nes_chr_ram_page(2), nes_chr_ram_page(3), nes_chr_ram_page(4),
      nes_chr_ram_page(5), nes_chr_ram_page(6), nes_chr_ram_page(7)}, V, X},
    // Board 78: a $FFxx write switches banks but leaves the name tables.
    {78, 16, 16, {{0x8000, 0x38}}, {16, 17, 30, 31}, chr8(3), S1, X},
    {78, 16, 16, {{0x8000, 0x38}, {0xFF00, 0x10}}, {0, 1, 30, 31}, chr8(1), S1, X},
    // Board 79: $4018-$5FFF with address bit 8.
    {79, 16, 16, {{0x4100, 0x0A}}, {4, 5, 6, 7}, chr8(2), V, X},
    {79, 16, 16, {{0x4200, 0x0A}}, {0, 1, 2, 3}, chr8(0), V, X},
    {79, 16, 16, {{0x5100, 0x0B}}, {4, 5, 6, 7}, chr8(3), V, X},
    // Boards 86 and 87: $6000 exactly.
    {86, 16, 16, {{0x6000, 0x62}}, {8, 9, 10, 11}, chr8(6), V, X},
    {86, 16, 16, {{0x6001, 0x62}}, {0, 1, 2, 3}, chr8(0), V, X},
    {87, 16, 16, {{0x6000, 0x02}}, {0, 1, 2, 3}, chr8(1), V, X},
    {87, 16, 16, {{0x8000, 0x02}}, {0, 1, 2, 3}, chr8(0), V, X},
    // Board 89: $C000-$C0FF only.
    {89, 16, 16, {{0xC000, 0xB9}}, {6, 7, 30, 31}, chr8(9), S1, X},
    {89, 16, 16, {{0xC100, 0xB9}}, {0, 1, 30, 31}, chr8(0), V, X},
    // Board 92: commands by address half.
    {92, 16, 16, {{0x9000, 0xD3}, {0x9000, 0xE5}}, {0, 1, 6, 7}, chr8(5), V, X},
    {92, 16, 16, {{0x8000, 0xB2}, {0x8000, 0x74}}, {0, 1, 4, 5}, chr8(4), V, X},
    {92, 16, 16, {{0x8000, 0xD3}, {0x9000, 0x74}}, {0, 1, 30, 31}, chr8(0), V, X},
    // Board 93: $6000 exactly. Board 94: $FF00-$FF0F only.
    {93, 16, 0, {{0x6000, 5}}, {10, 11, 30, 31}, RAM0, V, X},
    {93, 16, 0, {{0x8000, 5}}, {0, 1, 30, 31}, RAM0, V, X},
    {94, 16, 0, {{0xFF00, 0x0C}}, {6, 7, 30, 31}, RAM0, V, X},
    {94, 16, 0, {{0xFF10, 0x0C}, {0x8000, 0x0C}}, {0, 1, 30, 31}, RAM0, V, X},
    // Board 96: CHR RAM halves and quarters.
    {96, 16, 0, {}, {0, 1, 2, 3}, ram(0, 1, 2, 3, 12, 13, 14, 15), S0, X},
    {96, 16, 0, {{0x8000, 0x05}}, {4, 5, 6, 7}, ram(16, 17, 18, 19, 28, 29, 30, 31), S0, X},
    // Board 97: the last 16 KB at $8000, the switched bank at $C000; $C000-$FFFF ignored.
    {97, 16, 16, {}, {30, 31, 0, 1}, chr8(0), V, X},
    {97, 16, 16, {{0x8000, 0x05}}, {30, 31, 10, 11}, chr8(0), H, X},
    {97, 16, 16, {{0x8000, 0x05}, {0xA000, 0x86}}, {30, 31, 12, 13}, chr8(0), V, X},
    {97, 16, 16, {{0xC000, 0x05}}, {30, 31, 0, 1}, chr8(0), V, X},
    // Board 99 has no registers.
    {99, 16, 16, {{0x8000, 0xFF}, {0x6000, 0xFF}, {0x4100, 0xFF}}, {30, 31, 0, 1}, chr8(0), V, X},
    // Board 101: CHR at $6000-$7FFF and $8000-$FFFF.
    {101, 16, 16, {{0x6000, 3}}, {0, 1, 2, 3}, chr8(3), V, X},
    {101, 16, 16, {{0x6000, 3}, {0x8000, 1}}, {0, 1, 2, 3}, chr8(1), V, X},
};
// clang-format on


class LatchBoards : public NesBoardTest {
  protected:
    void expect_case(const LatchCase& c) {
        EXPECT_TRUE(nes_pages_match(c.prg, prg_pages()));
        EXPECT_TRUE(nes_pages_match(c.chr, chr_pages()));
        EXPECT_TRUE(nes_pages_match(c.nt, nt_pages()));
        if (c.page_6000 != X) {
            EXPECT_EQ(cpu_page(3), c.page_6000);
        }
    }
};

TEST_F(LatchBoards, WritesMapTheStatedPages) {
    for (const LatchCase& c : LATCH_CASES) {
        SCOPED_TRACE(case_name(c));
        ASSERT_TRUE(start(c.mapper, c.prg16, c.chr8, VERTICAL));
        write_all(c.writes);
        expect_case(c);
        nes_close();
    }
}

// Every board: after a save, a power-on and a load, every slot and the board bytes are back.
TEST_F(LatchBoards, StateRoundTripKeepsSlotsAndBoardBytes) {
    for (const LatchCase& c : LATCH_CASES) {
        if (c.writes.empty()) continue;
        SCOPED_TRACE(case_name(c));
        ASSERT_TRUE(start(c.mapper, c.prg16, c.chr8, VERTICAL));
        write_all(c.writes);
        const Prg prg = prg_pages();
        const Chr chr = chr_pages();
        const Nt nt = nt_pages();
        const int page_6000 = cpu_page(3);
        std::array<uint8_t, SNSS_BOARD_BYTES> bytes{};
        const SnssBoardHooks* hooks = snss_board_hooks(c.mapper);
        if (hooks) hooks->save(bytes.data());
        ASSERT_TRUE(save_power_on_load());
        EXPECT_EQ(prg_pages(), prg);
        EXPECT_EQ(chr_pages(), chr);
        EXPECT_EQ(nt_pages(), nt);
        EXPECT_EQ(cpu_page(3), page_6000);
        if (hooks) {
            std::array<uint8_t, SNSS_BOARD_BYTES> after{};
            hooks->save(after.data());
            EXPECT_EQ(after, bytes);
        }
        nes_close();
    }
}

uint8_t board_byte(int i) {
    std::array<uint8_t, SNSS_BOARD_BYTES> bytes{};
    const SnssBoardHooks* hooks = snss_board_hooks(nes_cart_mapper());
    if (!hooks) return 0xEE;
    hooks->save(bytes.data());
    return bytes[size_t(i)];
}

// The board bytes of the boards that keep registers, as the state file lays them out.
TEST_F(LatchBoards, BoardBytesLayout) {
    struct Case {
        uint8_t mapper, prg16, chr8;
        NesWrites writes;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {13, 8, 0, {{0x8000, 0x23}}, {3}},
        {40, 16, 16, {{0xA000, 0}}, {37, 1}},
        {40, 16, 16, {{0xA000, 0}, {0x8000, 0}}, {37, 0}},
        {41, 16, 16, {{0x6025, 0}}, {0x25}},
        {46, 16, 32, {{0x6000, 0x21}, {0x8000, 0x31}}, {0x21, 0x31}},
        {51, 32, 0, {{0x8000, 2}, {0x6000, 0x10}}, {8, 2}},
        {57, 16, 16, {{0x8800, 0xC5}, {0x8000, 0x43}}, {0xC5}},
        {96, 16, 0, {{0x8000, 0x05}}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.mapper));
        ASSERT_TRUE(start(c.mapper, c.prg16, c.chr8));
        write_all(c.writes);
        for (size_t i = 0; i < c.bytes.size(); i++)
            EXPECT_EQ(board_byte(int(i)), c.bytes[i]) << i;
        nes_close();
    }
}

// Board 40 loads its counter but never counts: no line raises an interrupt.
TEST_F(LatchBoards, Board40RaisesNoInterrupt) {
    ASSERT_TRUE(start(40, 16, 16));
    write(0xA000, 0);
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    ctx.p = uint8_t(ctx.p & ~NES_FLAG_I);
    ctx.pc = 0x1234;
    nes_cpu_set_context(&ctx);
    for (int frame = 0; frame < 4; frame++)
        for (uint32_t line = 0; line < 262; line++)
            nes_mapper->scanline(line);
    nes_cpu_get_context(&ctx);
    EXPECT_EQ(ctx.pc, 0x1234u);
    EXPECT_EQ(board_byte(0), 37);
}

// Board 46: a state keeps both CHR banks, so the next write builds on the loaded ones.
TEST_F(LatchBoards, Board46StateKeepsInnerAndOuterBanks) {
    ASSERT_TRUE(start(46, 16, 32));
    write_all({{0x6000, 0x21}, {0x8000, 0x31}});
    ASSERT_TRUE(save_power_on_load());
    write(0x8000, 0x30); // inner PRG 0, inner CHR 3
    EXPECT_TRUE(nes_pages_match(Prg{8, 9, 10, 11}, prg_pages()));
    EXPECT_TRUE(nes_pages_match(chr8(19), chr_pages()));
    write(0x6000, 0x01); // outer CHR 0, outer PRG 1
    EXPECT_TRUE(nes_pages_match(chr8(3), chr_pages()));
}

// Board 70: two games wire bit 7 to horizontal/vertical mirroring.
TEST_F(LatchBoards, Board70MirroringByGame) {
    Bytes image = nes_ines_image(16, 16, VERTICAL);
    nes_set_mapper(&image, 70);
    nes_force_crc(&image, 16, 16 + 16 * 16384, 16 + 100, 0xA59CA2EFu);
    ASSERT_TRUE(start_image(image));
    ASSERT_EQ(nes_cart_prg_crc(), 0xA59CA2EFu);
    write(0x8000, 0x80);
    EXPECT_EQ(nt_pages(), H);
    write(0x8000, 0x00);
    EXPECT_EQ(nt_pages(), V);
}

// Board 96: the quarter follows name-table addresses on the PPU bus ($2006 and fetches).
TEST_F(LatchBoards, Board96QuarterFromThePpuBus) {
    ASSERT_TRUE(start(96, 16, 0));
    EXPECT_EQ(nes_ppu.chr_ram_size, 32768);
    write(0x2006, 0x2D);
    write(0x2006, 0x00);
    EXPECT_EQ(chr_pages(), ram(4, 5, 6, 7, 12, 13, 14, 15));
    write(0x8000, 0x04); // H = 1
    EXPECT_EQ(chr_pages(), ram(20, 21, 22, 23, 28, 29, 30, 31));
    write(0x2006, 0x24);
    write(0x2006, 0x00);
    EXPECT_EQ(chr_pages(), ram(16, 17, 18, 19, 28, 29, 30, 31));
    write(0x2006, 0x0D); // a pattern address: no change
    write(0x2006, 0x00);
    EXPECT_EQ(chr_pages(), ram(16, 17, 18, 19, 28, 29, 30, 31));
}

// Board 13 sets 16 KB of CHR RAM, so a state carries the switched upper 8 KB.
TEST_F(LatchBoards, Board13StateCarriesItsChrRam) {
    ASSERT_TRUE(start(13, 8, 0));
    EXPECT_EQ(nes_ppu.chr_ram_size, 16384);
    write(0x8000, 0x03);
    nes_ppu.page[4][5] = 0x5A; // CHR RAM page 12
    ASSERT_TRUE(save_power_on_load());
    EXPECT_EQ(nes_ppu.chr_ram[12 * 1024 + 5], 0x5A);
    EXPECT_EQ(chr_pages(), ram(0, 1, 2, 3, 12, 13, 14, 15));
}

void ppu_write(uint16_t address, uint8_t value) {
    nes_bus_write(0x2006, uint8_t(address >> 8));
    nes_bus_write(0x2006, uint8_t(address));
    nes_bus_write(0x2007, value);
}

// Board 77 clears the global CHR ROM flag: its CHR RAM pages take $2007 writes, its ROM pages
// still do not.
TEST_F(LatchBoards, Board77ChrRomStaysUnwritten) {
    ASSERT_TRUE(start(77, 16, 16));
    write(0x8000, 0x32);
    EXPECT_EQ(nes_ppu.chr_is_rom, 0);
    ppu_write(0x0010, 0xAB); // slot 0: CHR ROM page 6
    ppu_write(0x0410, 0xAC); // slot 1: CHR ROM page 7
    ppu_write(0x0810, 0xCD); // slot 2: CHR RAM page 2
    EXPECT_EQ(nes_cart_chr_data()[6 * 1024 + 0x10], 6);
    EXPECT_EQ(nes_cart_chr_data()[7 * 1024 + 0x10], 7);
    EXPECT_EQ(nes_ppu.chr_ram[2 * 1024 + 0x10], 0xCD);
}

// ---- Boards 9 and 10 -------------------------------------------------------------------------

struct ChrLatchCase {
    uint8_t mapper;
    NesWrites writes;
    Prg prg;
    Chr chr;
    Nt nt;
};

// clang-format off
const std::vector<ChrLatchCase> CHR_LATCH_CASES = {
    // Reset: slots 0-3 on the $FE-0 bank 4, slots 4-7 on bank 0.
    {9, {}, {0, 13, 14, 15}, {16, 17, 18, 19, 0, 1, 2, 3}, V},
    {10, {}, {0, 1, 14, 15}, {16, 17, 18, 19, 0, 1, 2, 3}, V},
    {9, {{0xA000, 5}}, {5, 13, 14, 15}, CX, V},
    {10, {{0xA000, 3}}, {6, 7, 14, 15}, CX, V},
    // Both latches start on $FE: the $FD registers do not show yet.
    {9, {{0xB000, 2}, {0xC000, 3}}, PX, {12, 13, 14, 15, 0, 1, 2, 3}, V},
    {9, {{0xD000, 6}, {0xE000, 7}}, PX, {16, 17, 18, 19, 28, 29, 30, 31}, V},
    {10, {{0xF000, 1}}, PX, CX, H},
    {10, {{0xF000, 1}, {0xF000, 0}}, PX, CX, V},
    {9, {{0x8000, 5}, {0x9000, 5}}, {0, 13, 14, 15}, {16, 17, 18, 19, 0, 1, 2, 3}, V},
};
// clang-format on

class ChrLatchBoards : public NesBoardTest {
  protected:
    // Draws line 10 with one sprite of the tile at x 20 (sprite table as $2000 selects).
    void draw_sprite(uint8_t tile) {
        nes_ppu.oam.fill(0xF0);
        nes_ppu.oam[0] = 9;
        nes_ppu.oam[1] = tile;
        nes_ppu.oam[2] = 0;
        nes_ppu.oam[3] = 20;
        nes_ppu.line = 10;
        std::array<uint16_t, NES_PPU_LINE_PIXELS> line{};
        nes_ppu_render_sprites(line.data());
    }
};

TEST_F(ChrLatchBoards, WritesMapTheStatedPages) {
    for (const ChrLatchCase& c : CHR_LATCH_CASES) {
        SCOPED_TRACE(int(c.mapper));
        ASSERT_TRUE(start(c.mapper, 8, 16, VERTICAL));
        write_all(c.writes);
        EXPECT_TRUE(nes_pages_match(c.prg, prg_pages()));
        EXPECT_TRUE(nes_pages_match(c.chr, chr_pages()));
        EXPECT_TRUE(nes_pages_match(c.nt, nt_pages()));
        nes_close();
    }
}

// A sprite of tile $FD from the $1000 table flips latch 1 (not latch 0); $FE flips it back.
TEST_F(ChrLatchBoards, SpriteTileFromThe1000TableFlipsLatch1) {
    for (uint8_t mapper : {uint8_t(9), uint8_t(10)}) {
        SCOPED_TRACE(int(mapper));
        ASSERT_TRUE(start(mapper, 8, 16));
        write_all({{0xB000, 1}, {0xC000, 2}, {0xD000, 6}, {0xE000, 7}});
        write(0x2000, NES_PPU_CTRL_SPRITE_TABLE);
        EXPECT_EQ(chr_pages(), (Chr{8, 9, 10, 11, 28, 29, 30, 31}));
        draw_sprite(0xFD);
        EXPECT_EQ(chr_pages(), (Chr{8, 9, 10, 11, 24, 25, 26, 27}));
        draw_sprite(0xFE);
        EXPECT_EQ(chr_pages(), (Chr{8, 9, 10, 11, 28, 29, 30, 31}));
        // From the $0000 table the same tile flips latch 0.
        write(0x2000, 0);
        draw_sprite(0xFD);
        EXPECT_EQ(chr_pages(), (Chr{4, 5, 6, 7, 28, 29, 30, 31}));
        nes_close();
    }
}

// The latch takes the tile number of any row of the tile.
TEST_F(ChrLatchBoards, LatchDecodesTheFullPatternAddress) {
    ASSERT_TRUE(start(9, 8, 16));
    write_all({{0xB000, 1}, {0xC000, 2}, {0xD000, 6}, {0xE000, 7}});
    nes_mapper->ppu_tile_latch(0x0FD7);
    EXPECT_EQ(chr_pages(), (Chr{4, 5, 6, 7, 28, 29, 30, 31}));
    nes_mapper->ppu_tile_latch(0x1FDF);
    EXPECT_EQ(chr_pages(), (Chr{4, 5, 6, 7, 24, 25, 26, 27}));
    nes_mapper->ppu_tile_latch(0x0FE0);
    EXPECT_EQ(chr_pages(), (Chr{8, 9, 10, 11, 24, 25, 26, 27}));
}

// A state keeps the latches and CHR registers and maps both halves again from them.
TEST_F(ChrLatchBoards, StateRoundTrip) {
    for (uint8_t mapper : {uint8_t(9), uint8_t(10)}) {
        SCOPED_TRACE(int(mapper));
        ASSERT_TRUE(start(mapper, 8, 16));
        write_all({{0xA000, 2}, {0xB000, 1}, {0xC000, 2}, {0xD000, 6}, {0xE000, 7}});
        nes_mapper->ppu_tile_latch(0x1FD0);
        const Prg prg = prg_pages();
        const Chr chr = chr_pages();
        ASSERT_TRUE(save_power_on_load());
        EXPECT_EQ(prg_pages(), prg);
        EXPECT_EQ(chr_pages(), chr);
        std::array<uint8_t, SNSS_BOARD_BYTES> bytes{};
        snss_board_hooks(mapper)->save(bytes.data());
        EXPECT_EQ(bytes[0], 0xFE);
        EXPECT_EQ(bytes[1], 0xFD);
        EXPECT_EQ(bytes[2], 1);
        EXPECT_EQ(bytes[3], 2);
        EXPECT_EQ(bytes[4], 6);
        EXPECT_EQ(bytes[5], 7);
        // The loaded latch goes on working: $FE-1 comes back at the next $FE tile.
        nes_mapper->ppu_tile_latch(0x1FE0);
        EXPECT_TRUE(nes_pages_match(Chr{X, X, X, X, 28, 29, 30, 31}, chr_pages()));
        nes_close();
    }
}

} // namespace
