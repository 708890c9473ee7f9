// MMC3-type boards and multicarts: bank arrangement and mirroring per board from register
// writes on page-numbered images, the line counters and their reload and IRQ rules, state-file
// round trips, and the real MMC3 test ROMs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"
#include "support/testroms.h"

namespace {

// Shares the value -1 with OTHER without clashing, because it is only ever compared against
// Cart::mapper. build_image sees it and builds a UNIF image named BMC-Super24in1 instead of an
// iNES image.
constexpr int UNIF_SUPER24 = -1;
// expect_pages skips any wanted slot holding this value, so a case can pin some slots and leave
// the rest free.
constexpr int ANY = -2;   // a slot the case does not check
// An entry such as RAM + 13 means CHR RAM page 13, which keeps RAM pages apart from CHR ROM page
// 13 in the same Pages vector.
constexpr int RAM = 1000; // pattern slot entries at or above this are CHR RAM pages
constexpr int OTHER = -1; // a slot that shows neither

// With the defaults, a case written as {4} is board 4 with 32 PRG pages of 8 KB and 256 CHR pages
// of 1 KB (32 units of 8 KB). Those page counts are what the board-4 and variant tables assume.
struct Cart {
    int mapper;         // iNES mapper number, or UNIF_SUPER24
    uint8_t prg16 = 16; // 16 KB PRG units (8 KB pages: twice as many)
    uint8_t chr8 = 32;  // 8 KB CHR units; 0: CHR RAM
    // Goes into iNES header byte 6. The cases use 0x08 to ask for four-screen name tables and 0x01
    // to check that board 118 ignores the header's mirroring.
    uint8_t flags6 = 0;
    // load() rejects the image unless the cart then reports exactly this CRC. A value that could
    // not be forced therefore fails the case instead of silently testing the plain variant.
    uint32_t crc = 0; // nonzero: the PRG CRC the image is given
};

struct Write {
    uint16_t address;
    uint8_t value;
};
using Writes = std::vector<Write>;
using Pages = std::vector<int>; // empty: not checked

// The UNIF branch ignores prg16, chr8, flags6 and crc. Its PRG0 and CHR0 chunks hold uniform fill
// bytes, so Super24 cases can only check slot page numbers, not contents. The MAPR chunk gets a
// terminating zero byte after the board name.
Bytes build_image(const Cart& cart) {
    if (cart.mapper == UNIF_SUPER24) {
        Bytes img = nes_unif_header();
        const std::string name = "BMC-Super24in1";
        Bytes mapr(name.begin(), name.end());
        mapr.push_back(0);
        nes_unif_chunk(&img, "MAPR", mapr);
        nes_unif_chunk(&img, "PRG0", nes_fill(512 * 1024, 0x11));
        nes_unif_chunk(&img, "CHR0", nes_fill(256 * 1024, 0x22));
        return img;
    }
    Bytes img = nes_ines_image(cart.prg16, cart.chr8, cart.flags6);
    nes_set_mapper(&img, static_cast<uint8_t>(cart.mapper));
    if (cart.crc) {
        // Skips the 16-byte header. For example, prg16 = 16 gives 16 + 16 * 16384 = 262160, so the
        // CRC covers exactly the 256 KB of PRG. The byte at 16 + 100 inside PRG is the one
        // nes_force_crc is given to work with.
        const uint32_t prg_end = 16 + uint32_t(cart.prg16) * 16384;
        nes_force_crc(&img, 16, prg_end, 16 + 100, cart.crc);
    }
    return img;
}

class Mmc3Boards : public NesBoardTest {
  protected:
    // The image is kept in a member, not a local. Each of the three steps can fail: a refused
    // image, a CRC that did not take, or a board that does not start. Any of these turns into
    // false for ASSERT_TRUE.
    bool load(const Cart& cart) {
        image = build_image(cart);
        if (nes_load_image(int(image.size()), image.data()) != 1) return false;
        if (cart.crc && nes_cart_prg_crc() != cart.crc) return false;
        return nes_start() == 1;
    }
    // Writes are replayed in table order. For the MMC3-type boards a bank-select write at $8000
    // must come before its data write, or the data lands in whichever register was selected last.
    void write(const Writes& writes) {
        for (const Write& w : writes)
            NesBoardTest::write(w.address, w.value);
    }

    // The pages of CPU slots 4-7; pattern slots 0-7 (CHR ROM page, RAM + CHR RAM page, or
    // OTHER); name-table slots 0-3 (name-table RAM page or OTHER).
    static Pages prg_pages() { return prg(); }
    // Pattern slots come back as ROM pages, RAM + page for CHR RAM, or OTHER, so CHR RAM and CHR
    // ROM cases compare with the same expect_pages.
    static Pages chr_pages() { return chr(); }
    static Pages nt_pages() { return nt_ram(); }

    // True when an IRQ was taken since the last arm; re-arms.
    static bool took_irq() {
        // Each IRQ is counted once: re-arming after a hit means a later step reports only an IRQ
        // taken after this one.
        if (!irq_taken()) return false;
        arm_irq();
        return true;
    }
    // Sets PPU register 1 to 0x18, background plus sprites, or clears it. The line counters here
    // step only while rendering is on; b4_rendering_off and super24_rendering_off expect no IRQ at
    // all with it off.
    static void rendering(bool on) { nes_ppu.reg[1] = on ? 0x18 : 0x00; }
};

// An empty want means the case does not check this group. The ASSERT on size stops only this call,
// so a length mismatch in PRG still lets CHR and name tables be compared.
void expect_pages(const char* what, const Pages& want, const Pages& got) {
    if (want.empty()) return;
    ASSERT_EQ(want.size(), got.size()) << what;
    for (size_t i = 0; i < want.size(); i++)
        if (want[i] != ANY) {
            EXPECT_EQ(got[i], want[i]) << what << " slot " << i;
        }
}

// ---- Bank arrangement and mirroring -------------------------------------------------------------

struct MapCase {
    // Printed by PrintTo and turned into the gtest parameter name by case_name.
    const char* name;
    Cart cart;
    Writes writes;
    Pages prg; // CPU slots $8000, $A000, $C000, $E000
    Pages chr; // pattern slots 0-7
    Pages nt;  // name-table slots $2000-$2C00
};

// Without this gtest would print a failing parameter as raw bytes; here it shows only the case
// name.
void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

// Parameterised over MapCase; the three instantiations below feed it the board-4, single-board
// variant and multicart tables.
class Mmc3Mapping : public Mmc3Boards, public ::testing::WithParamInterface<MapCase> {};

// Each case starts from a fresh load, so no writes carry over between cases. Only the slots a case
// lists are checked after all its writes.
TEST_P(Mmc3Mapping, WritesGiveSlotsAndMirroring) {
    const MapCase& c = GetParam();
    ASSERT_TRUE(load(c.cart));
    write(c.writes);
    expect_pages("PRG", c.prg, prg_pages());
    expect_pages("CHR", c.chr, chr_pages());
    expect_pages("name tables", c.nt, nt_pages());
}

// gtest parameter names may hold only letters, digits and underscores. Any other character becomes
// '_', so "b44 reset" would become "b44_reset".
std::string case_name(const ::testing::TestParamInfo<MapCase>& info) {
    std::string s = info.param.name;
    for (char& ch : s)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

// Slots 0-7 showing CHR pages 0-7, the arrangement right after reset when R0-R5 still hold their
// reset values.
const Pages CHR_0_7 = {0, 1, 2, 3, 4, 5, 6, 7};
// Name-table slots $2000, $2400, $2800, $2C00 showing RAM pages 0, 1, 0, 1; HORIZONTAL pairs them
// as 0, 0, 1, 1.
const Pages VERTICAL = {0, 1, 0, 1};
const Pages HORIZONTAL = {0, 0, 1, 1};

// Board 4 on 32 PRG pages and 256 CHR pages unless the case says otherwise.
const MapCase BOARD_4[] = {
    {"reset", {4}, {}, {0, 1, 30, 31}, CHR_0_7, {}},
    {"R6_R7", {4}, {{0x8000, 6}, {0x8001, 5}, {0x8000, 7}, {0x8001, 9}}, {5, 9, 30, 31}, {}, {}},
    {"bit6_puts_R6_at_C000",
     {4},
     {{0x8000, 6}, {0x8001, 5}, {0x8000, 7}, {0x8001, 9}, {0x8000, 0x46}},
     {30, 9, 5, 31},
     {},
     {}},
    {"bit6_clear_swaps_back",
     {4},
     {{0x8000, 6}, {0x8001, 5}, {0x8000, 0x46}, {0x8000, 0x06}},
     {5, 1, 30, 31},
     {},
     {}},
    {"chr_registers",
     {4},
     {{0x8000, 0},
      {0x8001, 0x21},
      {0x8000, 1},
      {0x8001, 0x40},
      {0x8000, 2},
      {0x8001, 0x10},
      {0x8000, 5},
      {0x8001, 0x7F}},
     {},
     {32, 33, 64, 65, 16, 5, 6, 127},
     {}},
    {"chr_inverted",
     {4},
     {{0x8000, 0},
      {0x8001, 0x21},
      {0x8000, 1},
      {0x8001, 0x40},
      {0x8000, 2},
      {0x8001, 0x10},
      {0x8000, 5},
      {0x8001, 0x7F},
      {0x8000, 0x80}},
     {},
     {16, 5, 6, 127, 32, 33, 64, 65},
     {}},
    {"register_mirrors", {4}, {{0x9FFE, 6}, {0x9FFF, 3}}, {3, 1, 30, 31}, {}, {}},
    {"A000_vertical", {4}, {{0xA000, 0}}, {}, {}, VERTICAL},
    {"A000_horizontal", {4}, {{0xBFFE, 1}}, {}, {}, HORIZONTAL},
    {"four_screen_keeps_its_own", {4, 16, 32, 0x08}, {{0xA000, 1}}, {}, {}, {0, 1, 2, 3}},
    // CHR RAM is banked in 32 pages of 1 KB: 20 stays 20, 45 wraps to 13.
    {"chr_ram_32_pages",
     {4, 16, 0},
     {{0x8000, 2}, {0x8001, 20}, {0x8000, 3}, {0x8001, 45}},
     {},
     {RAM + 0, RAM + 1, RAM + 0, RAM + 1, RAM + 20, RAM + 13, RAM + 0, RAM + 0},
     {}},
};
// The instance prefix Board4 keeps these names apart from the Variants and Multicarts instances of
// the same test.
INSTANTIATE_TEST_SUITE_P(Board4, Mmc3Mapping, ::testing::ValuesIn(BOARD_4), case_name);

// Boards with their own register addresses or bit meanings. For example, b95 with R0 = 0x22 maps
// CHR pages 2, 3 into slots 0-1 and page 1 into every name-table slot. b112 takes its data at
// $A000 rather than $8001.
const MapCase VARIANTS[] = {
    {"b76_exact_registers",
     {76, 16, 8},
     {{0x8000, 2},
      {0x8001, 5},
      {0x8000, 5},
      {0x8001, 12},
      {0x8000, 6},
      {0x8001, 4},
      {0x8000, 7},
      {0x8001, 8},
      {0x8000, 0},
      {0x8001, 20}},
     {4, 8, 30, 31},
     {10, 11, 2, 3, 4, 5, 24, 25},
     {}},
    {"b76_no_mirrors",
     {76, 16, 8},
     {{0x8000, 6}, {0x8003, 9}, {0x9000, 9}},
     {0, 1, 30, 31},
     {},
     {}},
    {"b88_banks",
     {88, 16, 16},
     {{0x8000, 0},
      {0x8001, 0x0B},
      {0x8000, 1},
      {0x8001, 4},
      {0x8000, 2},
      {0x8001, 1},
      {0x8000, 5},
      {0x8001, 2},
      {0x8000, 6},
      {0x8001, 3},
      {0x8000, 7},
      {0x8001, 9}},
     {3, 9, 30, 31},
     {10, 11, 4, 5, 65, 5, 6, 66},
     {}},
    {"b88_single_screen_1", {88, 16, 16}, {{0xC000, 0x40}}, {}, {}, {1, 1, 1, 1}},
    {"b88_single_screen_0", {88, 16, 16}, {{0xC000, 0x40}, {0xC000, 0}}, {}, {}, {0, 0, 0, 0}},
    {"b95_chr_chooses_the_screen",
     {95, 128, 8},
     {{0x8000, 0}, {0x8001, 0x22}},
     {0, 1, 254, 255},
     {2, 3, 2, 3, 4, 5, 6, 7},
     {1, 1, 1, 1}},
    // Command 6 is above 5: the name tables stay and the value keeps all 8 bits.
    {"b95_command6_keeps_8_bits",
     {95, 128, 8},
     {{0x8000, 2}, {0x8001, 0x05}, {0x8000, 6}, {0x8001, 0xA3}},
     {163, 1, 254, 255},
     {0, 1, 2, 3, 5, 5, 6, 7},
     {0, 0, 0, 0}},
    {"b112_data_at_A000",
     {112},
     {{0x8000, 0},
      {0xA000, 5},
      {0x8000, 1},
      {0xA000, 7},
      {0x8000, 2},
      {0xA000, 0x21},
      {0x8000, 4},
      {0xA000, 9}},
     {5, 7, 30, 31},
     {32, 33, 2, 3, 9, 5, 6, 7},
     {}},
    {"b112_chr_inverted",
     {112},
     {{0x8000, 2}, {0xA000, 0x21}, {0x8000, 4}, {0xA000, 9}, {0x8000, 0x80}},
     {},
     {9, 5, 6, 7, 32, 33, 2, 3},
     {}},
    {"b112_8001_vertical", {112}, {{0x8001, 1}}, {}, {}, VERTICAL},
    {"b112_E000_horizontal", {112}, {{0x8001, 1}, {0xE000, 5}}, {}, {}, HORIZONTAL},
    {"b112_E000_zero_vertical", {112}, {{0xE000, 0}}, {}, {}, VERTICAL},
    {"b115_banks",
     {115},
     {{0x8000, 0},
      {0x8001, 0x25},
      {0x8000, 3},
      {0x8001, 0x3F},
      {0x8000, 6},
      {0x8001, 0x13},
      {0x8000, 7},
      {0x8001, 0x1E}},
     {3, 14, 30, 31},
     {5, 6, 2, 3, 4, 31, 6, 7},
     {}},
    {"b115_8k_chr", {115}, {{0xE000, 0x10}, {0xA000, 3}}, {}, {16, 17, 18, 19, 20, 21, 22, 23}, {}},
    // Board 118: name table n shows page 1 when the CHR bank in pattern slot n has bit 7 set.
    {"b118_reset_ignores_the_header",
     {118, 16, 32, 0x01},
     {},
     {0, 1, 30, 31},
     CHR_0_7,
     {0, 0, 0, 0}},
    {"b118_name_tables_from_R0_R1",
     {118},
     {{0x8000, 0},
      {0x8001, 0x84},
      {0x8000, 1},
      {0x8001, 0x02},
      {0x8000, 3},
      {0x8001, 0x95},
      {0x8000, 6},
      {0x8001, 0x8F},
      {0xA000, 0}},
     {15, 1, 30, 31},
     {132, 133, 2, 3, 4, 149, 6, 7},
     {1, 1, 0, 0}},
    {"b118_inverted_name_tables_from_R2_R5",
     {118},
     {{0x8000, 2}, {0x8001, 0x80}, {0x8000, 5}, {0x8001, 0x81}, {0x8000, 0x80}},
     {},
     {128, 5, 6, 129, 0, 1, 2, 3},
     {1, 0, 0, 1}},
    {"b118_chr_ram_still_chooses",
     {118, 16, 0},
     {{0x8000, 1}, {0x8001, 0x80}},
     {},
     {},
     {0, 0, 1, 1}},
    {"b119_bit6_is_chr_ram",
     {119, 16, 8},
     {{0x8000, 0}, {0x8001, 0x42}, {0x8000, 2}, {0x8001, 0x10}},
     {},
     {RAM + 2, RAM + 3, 2, 3, 16, 5, 6, 7},
     {}},
    {"b182_banks",
     {182},
     {{0xA000, 0},
      {0xC000, 0x0B},
      {0xA000, 1},
      {0xC000, 9},
      {0xA000, 2},
      {0xC000, 0x15},
      {0xA000, 3},
      {0xC000, 40},
      {0xA000, 4},
      {0xC000, 5},
      {0xA000, 5},
      {0xC000, 6},
      {0xA000, 6},
      {0xC000, 50},
      {0xA000, 0x0F},
      {0xC000, 60}},
     {5, 6, 30, 31},
     {10, 11, 20, 21, 50, 9, 60, 40},
     {}},
    {"b182_8001_horizontal", {182}, {{0x8001, 1}}, {}, {}, HORIZONTAL},
    {"b189_32k_bank", {189}, {{0x4100, 0x20}}, {8, 9, 10, 11}, {}, {}},
    {"b189_32k_bank_41FF", {189}, {{0x41FF, 0x30}, {0x4200, 0x00}}, {12, 13, 14, 15}, {}, {}},
    {"b189_commands_40_47",
     {189},
     {{0x8000, 0x40},
      {0x8001, 0x0B},
      {0x8000, 0x43},
      {0x8001, 9},
      {0x8000, 0x46},
      {0x8001, 3},
      {0x8000, 0x47},
      {0x8001, 4}},
     {0, 4, 3, 31},
     {11, 12, 2, 3, 4, 9, 6, 7},
     {}},
    {"b189_commands_0_7_do_nothing",
     {189},
     {{0x8000, 0x00}, {0x8001, 5}, {0x8000, 0x06}, {0x8001, 5}},
     {0, 1, 30, 31},
     CHR_0_7,
     {}},
    {"b189_A000_horizontal", {189}, {{0xA000, 1}}, {}, {}, HORIZONTAL},
    {"b245_prg",
     {245},
     {{0x8000, 6}, {0x8001, 4}, {0x8000, 7}, {0x8009, 9}, {0x8000, 2}, {0x8001, 3}},
     {4, 9, 30, 31},
     {},
     {}},
    {"b248_work_ram_selects_16k", {248}, {{0x6000, 5}}, {10, 11, 30, 31}, {}, {}},
    {"b248_core_takes_over_again", {248}, {{0x7FFF, 5}, {0x8000, 6}}, {0, 1, 30, 31}, {}, {}},
    {"b248_chr_and_mirroring",
     {248},
     {{0x8000, 0}, {0x8001, 0x21}, {0xA000, 1}},
     {},
     {32, 33, 2, 3, 4, 5, 6, 7},
     HORIZONTAL},
};
// Same test body as Board4; only the table differs.
INSTANTIATE_TEST_SUITE_P(Variants, Mmc3Mapping, ::testing::ValuesIn(VARIANTS), case_name);

// Multicarts on 128 PRG pages and 1024 CHR pages unless the case says otherwise.
constexpr uint8_t BIG_PRG = 64;
// 128 CHR units of 8 KB give 1024 pages of 1 KB; BIG_PRG's 64 units give 128 PRG pages of 8 KB.
// Together they are the size the multicart outer-bank cases need to reach their top blocks.
constexpr uint8_t BIG_CHR = 128;

// Each multicart adds an outer bank from an extra register to the core's page numbers. In
// b44_block1, $A001 = 1 moves PRG by one block of 16 pages (16, 17, 30, 31) and CHR by one block
// of 128 pages (128-135). b44_block7_is_6 shows block 7 landing on the same pages as block 6.
const MapCase MULTICARTS[] = {
    {"b44_reset", {44, BIG_PRG, BIG_CHR}, {}, {0, 1, 14, 15}, CHR_0_7, {}},
    {"b44_block1",
     {44, BIG_PRG, BIG_CHR},
     {{0xA001, 1}},
     {16, 17, 30, 31},
     {128, 129, 130, 131, 132, 133, 134, 135},
     {}},
    {"b44_block7_is_6",
     {44, BIG_PRG, BIG_CHR},
     {{0xA001, 7}},
     {96, 97, 126, 127},
     {768, 769, 770, 771, 772, 773, 774, 775},
     {}},
    {"b44_block6_reaches_the_top",
     {44, BIG_PRG, BIG_CHR},
     {{0xA001, 6}, {0x8000, 6}, {0x8001, 0x3F}, {0x8000, 0}, {0x8001, 0xFE}},
     {127, 97, 126, 127},
     {1022, 1023, 770, 771, 772, 773, 774, 775},
     {}},
    {"b44_plus1_before_the_mask",
     {44, BIG_PRG, BIG_CHR},
     {{0xA001, 2}, {0x8000, 0}, {0x8001, 0xFE}},
     {},
     {382, 383, 258, 259, 260, 261, 262, 263},
     {}},
    // Outer bits past a small image fold into it by its page masks (16 PRG, 128 CHR pages).
    {"b44_block6_on_a_small_image_wraps", {44, 8, 16}, {{0xA001, 6}}, {0, 1, 14, 15}, CHR_0_7, {}},
    {"b44_mirroring", {44, BIG_PRG, BIG_CHR}, {{0xA000, 1}}, {}, {}, HORIZONTAL},
    {"b45_reset", {45, BIG_PRG, BIG_CHR}, {}, {0, 1, 126, 127}, CHR_0_7, {}},
    {"b45_latch",
     {45, BIG_PRG, BIG_CHR},
     {{0x6000, 0x20}, {0x6000, 0x10}, {0x6000, 0x1F}, {0x6000, 0x30}},
     {16, 17, 30, 31},
     {288, 289, 290, 291, 292, 293, 294, 295},
     {}},
    {"b45_L3_3F_shows_L1",
     {45, BIG_PRG, BIG_CHR},
     {{0x6000, 0}, {0x6000, 5}, {0x6000, 0}, {0x6000, 0x3F}, {0x8000, 6}, {0x8001, 9}},
     {5, 5, 5, 5},
     {0, 0, 0, 0, 0, 0, 0, 0},
     {}},
    {"b45_fifth_write_fills_L0",
     {45, BIG_PRG, BIG_CHR},
     {{0x6000, 0}, {0x6000, 0}, {0x6000, 0x0F}, {0x6000, 0}, {0x6000, 8}},
     {0, 1, 62, 63},
     {8, 9, 10, 11, 12, 13, 14, 15},
     {}},
    {"b45_6001_is_work_ram_only",
     {45, BIG_PRG, BIG_CHR},
     {{0x6001, 0x55}},
     {0, 1, 126, 127},
     {},
     {}},
    {"b45_R6_through_the_rule",
     {45, BIG_PRG, BIG_CHR},
     {{0x8000, 6}, {0x8001, 0x47}},
     {7, 1, 126, 127},
     {},
     {}},
    {"b45_bit6_swaps_mapped_pages",
     {45, BIG_PRG, BIG_CHR},
     {{0x8000, 0x46}},
     {126, 1, 0, 127},
     {},
     {}},
    {"b45_crc_fixes_62_63", {45, BIG_PRG, BIG_CHR, 0, 0x58BCACF6u}, {}, {0, 1, 62, 63}, {}, {}},
    {"b45_no_four_screen_test", {45, BIG_PRG, BIG_CHR, 0x08}, {{0xA000, 1}}, {}, {}, HORIZONTAL},
    {"b47_reset", {47}, {}, {0, 1, 14, 15}, CHR_0_7, {}},
    {"b47_block2",
     {47},
     {{0x6000, 1}, {0x6001, 0}},
     {16, 17, 30, 31},
     {128, 129, 130, 131, 132, 133, 134, 135},
     {}},
    {"b47_crc_reset", {47, 16, 32, 0, 0x7EEF434Cu}, {}, {0, 1, 6, 7}, {}, {}},
    {"b47_crc_block1", {47, 16, 32, 0, 0x7EEF434Cu}, {{0x6000, 2}}, {8, 9, 14, 15}, {}, {}},
    {"b47_crc_block2", {47, 16, 32, 0, 0x7EEF434Cu}, {{0x6000, 4}}, {16, 17, 30, 31}, {}, {}},
    {"b47_crc_block3", {47, 16, 32, 0, 0x7EEF434Cu}, {{0x6000, 6}}, {24, 25, 30, 31}, {}, {}},
    {"b49_reset", {49, 32, BIG_CHR}, {}, {0, 1, 2, 3}, CHR_0_7, {}},
    {"b49_unarmed_work_ram_write", {49, 32, BIG_CHR}, {{0x6000, 0x41}}, {0, 1, 2, 3}, CHR_0_7, {}},
    {"b49_outer_mmc3_mode",
     {49, 32, BIG_CHR},
     {{0xA001, 0x80}, {0x6000, 0x41}},
     {16, 17, 30, 31},
     {128, 129, 130, 131, 132, 133, 134, 135},
     {}},
    {"b49_outer_32k_mode_ignores_core",
     {49, 32, BIG_CHR},
     {{0xA001, 0x80}, {0x7123, 0x20}, {0x8000, 6}, {0x8001, 5}, {0x8000, 0x46}},
     {8, 9, 10, 11},
     {},
     {}},
    {"b49_chr_bit7_takes_outer_bit6",
     {49, 32, BIG_CHR},
     {{0xA001, 0x80}, {0x6000, 0x01}, {0x8000, 0}, {0x8001, 0x84}},
     {},
     {4, 5, 2, 3, 4, 5, 6, 7},
     {}},
    {"b52_reset", {52, BIG_PRG, BIG_CHR}, {}, {0, 1, 30, 31}, CHR_0_7, {}},
    {"b52_outer_small_prg",
     {52, BIG_PRG, BIG_CHR},
     {{0x6000, 0x0B}},
     {48, 49, 62, 63},
     CHR_0_7,
     {}},
    {"b52_second_write_is_locked_out",
     {52, BIG_PRG, BIG_CHR},
     {{0x6000, 0x0B}, {0x6000, 0x74}},
     {48, 49, 62, 63},
     CHR_0_7,
     {}},
    {"b52_outer_chr_bits",
     {52, BIG_PRG, BIG_CHR},
     {{0x6000, 0x74}},
     {64, 65, 94, 95},
     {896, 897, 898, 899, 900, 901, 902, 903},
     {}},
    {"b100_8000_alone_maps_nothing", {100}, {{0x8000, 6}}, {0, 1, 30, 31}, CHR_0_7, {}},
    {"b100_slots",
     {100},
     {{0x8000, 0},
      {0x8001, 0x0B},
      {0x8000, 0x80},
      {0x8001, 0x15},
      {0x8000, 0x83},
      {0x8001, 9},
      {0x8000, 0x06},
      {0x8001, 5},
      {0x8000, 0x47},
      {0x8001, 7}},
     {5, 1, 30, 7},
     {10, 9, 2, 3, 20, 21, 6, 7},
     {}},
    {"b100_86_C7_do_nothing",
     {100},
     {{0x8000, 0x86}, {0x8001, 3}, {0x8000, 0xC7}, {0x8001, 3}},
     {0, 1, 30, 31},
     CHR_0_7,
     {}},
    {"b187_bit6_waits_for_R6",
     {187},
     {{0x8000, 6}, {0x8001, 5}, {0x8000, 0x46}},
     {5, 1, 30, 31},
     {},
     {}},
    {"b187_bit6_with_R7",
     {187},
     {{0x8000, 6}, {0x8001, 5}, {0x8000, 0x47}, {0x8001, 9}},
     {30, 9, 5, 31},
     {},
     {}},
    {"b187_8003_10_maps_nothing", {187}, {{0x8000, 6}, {0x8003, 0x10}}, {0, 1, 30, 31}, {}, {}},
    {"b187_alternate_2A",
     {187},
     {{0x8000, 0x2A}, {0x8003, 0x10}, {0x8001, 0}},
     {0, 15, 30, 31},
     {},
     {}},
    {"b187_8000_leaves_alternate",
     {187},
     {{0x8000, 0x2A}, {0x8003, 0x10}, {0x8000, 0x28}, {0x8001, 3}},
     {0, 1, 30, 31},
     {2, 3, 2, 3, 4, 5, 6, 7},
     {}},
    {"b187_alternate_28",
     {187},
     {{0x8000, 0x28}, {0x8003, 0x05}, {0x8001, 0}, {0x8002, 7}},
     {0, 1, 23, 31},
     {},
     {}},
    {"super24_reset", {UNIF_SUPER24}, {}, {62, 63, 62, 63}, {}, {}},
    {"super24_prg_base_and_mask",
     {UNIF_SUPER24},
     {{0x5FF1, 0x01}, {0x5FF0, 0x02}, {0x8000, 6}, {0x8001, 0x14}},
     {6, 3, 14, 15},
     {},
     {}},
    {"super24_prg_bit6",
     {UNIF_SUPER24},
     {{0x5FF1, 0x01}, {0x5FF0, 0x02}, {0x8000, 6}, {0x8001, 0x14}, {0x8000, 0x46}},
     {14, 3, 6, 15},
     {},
     {}},
    {"super24_chr_base_is_a_sum",
     {UNIF_SUPER24},
     {{0x5FF1, 0}, {0x5FF0, 0}, {0x8000, 0}, {0x8001, 5}, {0x5FF2, 0x02}},
     {0, 1, 62, 63},
     {21, 22, 16, 17, 16, 16, 16, 16},
     {}},
    {"super24_chr_inverted",
     {UNIF_SUPER24},
     {{0x5FF0, 0}, {0x8000, 0}, {0x8001, 5}, {0x8000, 0x80}},
     {},
     {0, 0, 0, 0, 5, 6, 0, 1},
     {}},
    {"super24_frozen_chr_then_released",
     {UNIF_SUPER24},
     {{0x8000, 2}, {0x8001, 9}, {0x5FF0, 0x04}},
     {},
     {0, 1, 0, 1, 9, 0, 0, 0},
     {}},
    {"super24_mirroring", {UNIF_SUPER24}, {{0xA000, 1}}, {}, {}, HORIZONTAL},
};
// Multicart cases mix iNES boards and the UNIF Super24 image in one instance, because load()
// handles both.
INSTANTIATE_TEST_SUITE_P(Multicarts, Mmc3Mapping, ::testing::ValuesIn(MULTICARTS), case_name);

// While CHR is frozen a register write changes no slot.
TEST_F(Mmc3Boards, Super24FrozenChrWritesChangeNoSlot) {
    // Only the mapper is given. For UNIF the prg16 and chr8 defaults are ignored by build_image,
    // so the image is always the 512 KB / 256 KB one.
    ASSERT_TRUE(load({UNIF_SUPER24}));
    const Pages before = chr_pages();
    // R0 = 9, the CHR inversion bit and $5FF2 = 3 would each move some slot if CHR were not
    // frozen; the comparison is against the pages right after load.
    write({{0x8000, 0}, {0x8001, 9}, {0x8000, 0x80}, {0x5FF2, 3}});
    EXPECT_EQ(chr_pages(), before);
}

TEST_F(Mmc3Boards, Board119LetsPatternWritesReachRam) {
    ASSERT_TRUE(load({119, 16, 8}));
    // The cart has 8 units of CHR ROM, yet the PPU is told the pattern memory is not ROM. This is
    // what lets the board's RAM banks (bit 6 of a CHR value) take writes.
    EXPECT_EQ(nes_ppu.chr_is_rom, 0);
}

TEST_F(Mmc3Boards, EveryBoardIsSelected) {
    // The list matches the boards that appear in the mapping and counter tables above.
    const int mappers[] = {4,   44,  45,  47,  49,  52,  76,  88,  95,  100,
                           112, 115, 118, 119, 182, 187, 189, 245, 248, UNIF_SUPER24};
    for (int m : mappers) {
        // Default Cart sizes (16 PRG, 32 CHR units) must suit every listed board; the machine is
        // closed before the next load.
        EXPECT_TRUE(load({m})) << m;
        nes_close();
    }
}

// ---- Line counters ----------------------------------------------------------------------------

struct CounterCase {
    const char* name;
    Cart cart;
    Writes setup;
    // Written to PPU register 1 through rendering() before the loop, after the setup writes.
    bool rendering;
    int steps;              // lines run, from line 0 of a 262-line frame
    // Compared in order against the first fired steps. total is checked separately, so a case can
    // list fewer steps than IRQs it expects.
    std::vector<int> first; // the first IRQ steps
    int total;              // IRQs in all
    // -1 never matches a step, so by default no later writes happen.
    int later_at = -1;      // after this step, `later` is written
    Writes later = {};
};

void PrintTo(const CounterCase& c, std::ostream* os) {
    *os << c.name;
}

class Mmc3Counter : public Mmc3Boards, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(Mmc3Counter, IrqLines) {
    const CounterCase& c = GetParam();
    ASSERT_TRUE(load(c.cart));
    write(c.setup);
    rendering(c.rendering);
    arm_irq();
    std::vector<int> fired;
    for (int step = 0; step < c.steps; step++) {
        nes_mapper->scanline(uint32_t(step % 262));
        if (took_irq()) fired.push_back(step);
        // The later writes come after this step's IRQ check, so they act from the next step on. In
        // b4_C000_reloads_mid_count, $C000 = 7 after step 4 moves the IRQs from 8 and 14 to 12 and
        // 18.
        if (step == c.later_at) write(c.later);
    }
    EXPECT_EQ(int(fired.size()), c.total);
    for (size_t i = 0; i < c.first.size(); i++) {
        // An ASSERT, so a case that fired fewer IRQs than its first list stops here instead of
        // reading past fired.
        ASSERT_LT(i, fired.size());
        EXPECT_EQ(fired[i], c.first[i]) << "IRQ " << i;
    }
}

// Unlike case_name it replaces nothing, so every counter case name must already be letters, digits
// and underscores.
std::string counter_name(const ::testing::TestParamInfo<CounterCase>& info) {
    return info.param.name;
}

// Counter 2, reload 5, IRQ on.
const Writes C2_R5 = {{0xC000, 2}, {0xC001, 5}, {0xE001, 0}};
// With C2_R5 on the common boards: the first IRQ at step 2, then every 6 steps, reload 5 plus the
// reload line.
const std::vector<int> EVERY_6TH = {2, 8, 14};

// The same C2_R5 writes give other spacings on the images forced to the listed CRCs: DEBEA5A6
// fires at 1, 6, 11, 16, every 5 steps. b182's $E003 = 3 fires once at step 2 and not again within
// the frame. b248's $C001 fires at step 190 regardless of its value.
const CounterCase COUNTERS[] = {
    {"b4_variant0_reload_plus_one", {4}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b4_variant0_reload0_every_visible_line",
     {4},
     {{0xC000, 0}, {0xC001, 0}, {0xE001, 0}},
     true,
     262,
     {0, 1, 2, 3},
     240},
    {"b4_line240_never_counts",
     {4},
     {{0xC000, 240}, {0xC001, 0}, {0xE001, 0}},
     true,
     264,
     {262, 263},
     2},
    {"b4_rendering_off", {4}, {{0xC000, 0}, {0xE001, 0}}, false, 262, {}, 0},
    {"b4_E000_disables", {4}, {{0xC000, 0}, {0xE001, 0}, {0xE000, 0}}, true, 262, {}, 0},
    {"b4_variant1_DEBEA5A6", {4, 16, 32, 0, 0xDEBEA5A6u}, C2_R5, true, 20, {1, 6, 11, 16}, 4},
    {"b4_variant1_C5FEA9F2",
     {4, 16, 32, 0, 0xC5FEA9F2u},
     {{0xC000, 1}, {0xC001, 3}, {0xE001, 0}},
     true,
     10,
     {0, 3, 6, 9},
     4},
    {"b4_variant2_D7A97B38",
     {4, 16, 32, 0, 0xD7A97B38u},
     {{0xC000, 3}, {0xC001, 5}, {0xE001, 0}},
     true,
     20,
     {1, 5, 9, 13, 17},
     5},
    {"b4_C000_reloads_mid_count", {4}, C2_R5, true, 20, {2, 12, 18}, 3, 4, {{0xC000, 7}}},
    {"b44_variant0", {44, BIG_PRG, BIG_CHR}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b45_variant0", {45, BIG_PRG, BIG_CHR}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b47_variant1", {47}, C2_R5, true, 20, {1, 6, 11, 16}, 4},
    {"b49_variant0", {49, 32, BIG_CHR}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b52_variant0", {52, BIG_PRG, BIG_CHR}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b100_variant0", {100}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b112_variant0", {112}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b118_variant0", {118}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b119_variant0", {119, 16, 8}, C2_R5, true, 20, EVERY_6TH, 3},
    {"b187_variant0_E003_enables",
     {187},
     {{0xC000, 2}, {0xC001, 5}, {0xE003, 0}},
     true,
     20,
     EVERY_6TH,
     3},
    {"b187_E002_disables", {187}, {{0xC000, 0}, {0xE001, 0}, {0xE002, 0}}, true, 20, {}, 0},
    {"b182_one_shot", {182}, {{0xE003, 3}}, true, 262, {2}, 1},
    {"b182_E003_zero_disables", {182}, {{0xE003, 3}, {0xE003, 0}}, true, 262, {}, 0},
    {"b182_counts_line_240", {182}, {{0xE003, 241}}, true, 262, {240}, 1},
    {"b189_reloads_at_zero",
     {189},
     {{0xC000, 2}, {0xC001, 4}, {0xE001, 0}},
     true,
     14,
     {1, 5, 9, 13},
     4},
    {"b245_cpu_cycles_rendering_off",
     {245},
     {{0xE000, 0x2C}, {0xE001, 0x01}, {0xA001, 1}},
     false,
     262,
     {2},
     1},
    {"b245_disabled", {245}, {{0xE000, 0x2C}, {0xE001, 0x01}}, true, 262, {}, 0},
    {"b248_C001_loads_190_and_enables", {248}, {{0xC001, 0}}, true, 200, {190}, 1},
    {"b248_C000_loads_190_and_disables", {248}, {{0xC001, 0}, {0xC000, 0}}, true, 262, {}, 0},
    // A reload value N: the IRQ N + 1 counted lines later, then none without a new reload.
    {"super24_n_plus_one_then_none",
     {UNIF_SUPER24},
     {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}},
     true,
     600,
     {3},
     1},
    {"super24_E001_right_after_irq_reloads",
     {UNIF_SUPER24},
     {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}},
     true,
     600,
     {3, 7},
     2,
     3,
     {{0xE001, 0}}},
    {"super24_E001_after_a_counted_line_does_not",
     {UNIF_SUPER24},
     {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}},
     true,
     600,
     {3},
     1,
     4,
     {{0xE001, 0}}},
    {"super24_C001_reloads_any_time",
     {UNIF_SUPER24},
     {{0xC000, 3}, {0xC001, 0}, {0xE001, 0}},
     true,
     600,
     {3, 8},
     2,
     4,
     {{0xC001, 0}}},
    {"super24_C000_reloads_while_pending",
     {UNIF_SUPER24},
     {{0xC000, 3}, {0xC001, 0}, {0xC000, 5}, {0xE001, 0}},
     true,
     600,
     {5},
     1},
    {"super24_counts_line_240",
     {UNIF_SUPER24},
     {{0xC000, 240}, {0xC001, 0}, {0xE001, 0}},
     true,
     262,
     {240},
     1},
    {"super24_rendering_off",
     {UNIF_SUPER24},
     {{0xC000, 0}, {0xC001, 0}, {0xE001, 0}},
     false,
     262,
     {},
     0},
};
// Prefix All, since the table mixes every board with a counter.
INSTANTIATE_TEST_SUITE_P(All, Mmc3Counter, ::testing::ValuesIn(COUNTERS), counter_name);

// The Super24 IRQ is latched: it waits while the I flag is set. Board 4's is dropped.
TEST_F(Mmc3Boards, Super24IrqIsLatchedBoard4IsNot) {
    for (int mapper : {UNIF_SUPER24, 4}) {
        ASSERT_TRUE(load({mapper}));
        write({{0xC000, 0}, {0xC001, 0}, {0xE001, 0}});
        rendering(true);
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        ASSERT_TRUE(ctx.p & NES_FLAG_I);
        const uint8_t s = ctx.s;
        nes_mapper->scanline(0);
        nes_cpu_get_context(&ctx);
        // An interrupt entry pushes onto the stack, so an unchanged S shows none was taken.
        EXPECT_EQ(ctx.s, s) << mapper; // no interrupt entry while I is set
        EXPECT_EQ(ctx.irq_pending, mapper == UNIF_SUPER24 ? 1 : 0) << mapper;
        nes_close();
    }
}

// ---- State files ------------------------------------------------------------------------------

struct StateCase {
    const char* name;
    Cart cart;
    Writes writes;
    // Each resync write targets a register the save restored. Mapping again from it must give the
    // same pages, which fails if only the page map came back and the registers did not.
    Writes resync;         // after the load: writes that map again from the restored registers
    std::vector<int> irqs; // the first IRQ steps after the load (counter bytes), rendering on
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class Mmc3State : public Mmc3Boards, public ::testing::WithParamInterface<StateCase> {
  protected:
    // Both go through a file at state_path(), so the round trip covers the file format as well as
    // the in-memory state.
    bool save() { return nes_save_state_file(state_path()); }
    bool restore() { return nes_load_state_file(state_path()); }
};

TEST_P(Mmc3State, RoundTrip) {
    const StateCase& c = GetParam();
    ASSERT_TRUE(load(c.cart));
    // Taken before the writes, for the UNIF branch: after restore it must still show reset pages.
    const Pages reset_prg = prg_pages();
    const Pages reset_chr = chr_pages();
    write(c.writes);
    const Pages prg = prg_pages();
    const Pages chr = chr_pages();
    ASSERT_TRUE(save());

    // A power-on between save and restore resets the board, so pages matching after restore cannot
    // be left over from before the save.
    nes_power_on();
    ASSERT_TRUE(restore());
    // The early return skips the resync and IRQ checks for Super24.
    if (c.cart.mapper == UNIF_SUPER24) {
        // A UNIF image has mapper number 0: its states carry no page map, so nothing changes.
        EXPECT_EQ(prg_pages(), reset_prg);
        EXPECT_EQ(chr_pages(), reset_chr);
        return;
    }
    EXPECT_EQ(prg_pages(), prg);
    EXPECT_EQ(chr_pages(), chr);
    write(c.resync);
    EXPECT_EQ(prg_pages(), prg) << "after mapping again";
    EXPECT_EQ(chr_pages(), chr) << "after mapping again";

    // Cases with no IRQ steps check only the mapping.
    if (c.irqs.empty()) return;
    rendering(true);
    arm_irq();
    std::vector<int> fired;
    // Steps run 0-39 without wrapping, all within one frame.
    for (int step = 0; step < 40; step++) {
        nes_mapper->scanline(uint32_t(step));
        if (took_irq()) fired.push_back(step);
    }
    // Checked before indexing fired; extra IRQs past the listed ones are allowed.
    ASSERT_GE(fired.size(), c.irqs.size());
    for (size_t i = 0; i < c.irqs.size(); i++)
        EXPECT_EQ(fired[i], c.irqs[i]) << "IRQ " << i;
}

// IRQ steps after load match the counter cases for the same writes. b4's $C000 = 5 gives a first
// IRQ at step 5, b182's $E003 = 3 fires at step 2 as in b182_one_shot, and b189 and b49 repeat at
// reload + 1 and reload + 2 spacing as their counter cases do.
const StateCase STATES[] = {
    {"b4",
     {4},
     {{0x8000, 6},
      {0x8001, 5},
      {0x8000, 7},
      {0x8001, 9},
      {0x8000, 2},
      {0x8001, 0x10},
      {0x8000, 0xC6},
      {0xC000, 5},
      {0xE001, 0}},
     {{0x8000, 0xC6}},
     {5}},
    {"b4_chr_ram", {4, 16, 0}, {{0x8000, 2}, {0x8001, 20}}, {{0x8000, 2}}, {}},
    {"b44", {44, BIG_PRG, BIG_CHR}, {{0xA001, 3}, {0x8000, 6}, {0x8001, 2}}, {}, {}},
    {"b45",
     {45, BIG_PRG, BIG_CHR},
     {{0x6000, 0x20}, {0x6000, 0x10}, {0x6000, 0x1F}, {0x6000, 0x30}},
     {},
     {}},
    {"b47", {47}, {{0x6000, 1}, {0x8000, 7}, {0x8001, 3}}, {}, {}},
    {"b49",
     {49, 32, BIG_CHR},
     {{0xA001, 0x80},
      {0x6000, 0x41},
      {0x8000, 0x46},
      {0x8001, 5},
      {0x8000, 2},
      {0x8001, 9},
      {0xC000, 3},
      {0xC001, 2},
      {0xE001, 0}},
     {{0x6000, 0x41}},
     {3, 6}},
    {"b52", {52, BIG_PRG, BIG_CHR}, {{0x6000, 0x74}, {0x8000, 6}, {0x8001, 3}}, {}, {}},
    {"b76", {76, 16, 8}, {{0x8000, 2}, {0x8001, 5}, {0x8000, 6}, {0x8001, 4}}, {{0x8001, 4}}, {}},
    {"b88", {88, 16, 16}, {{0x8000, 1}, {0x8001, 4}, {0x8000, 7}, {0x8001, 9}}, {{0x8001, 9}}, {}},
    {"b95",
     {95, 128, 8},
     {{0x8000, 0}, {0x8001, 0x02}, {0x8000, 6}, {0x8001, 0xA3}, {0x8000, 0x46}},
     {{0x8000, 0x46}},
     {}},
    {"b100", {100}, {{0x8000, 0x06}, {0x8001, 5}, {0x8000, 0x83}, {0x8001, 9}}, {}, {}},
    {"b112", {112}, {{0x8000, 0}, {0xA000, 5}, {0x8000, 2}, {0xA000, 0x21}}, {}, {}},
    {"b115", {115}, {{0x8000, 6}, {0x8001, 0x13}, {0xE000, 0x10}}, {}, {}},
    {"b118", {118}, {{0x8000, 6}, {0x8001, 0x8F}, {0x8000, 0}, {0x8001, 0x84}}, {}, {}},
    {"b119", {119, 16, 8}, {{0x8000, 0}, {0x8001, 0x42}, {0x8000, 7}, {0x8001, 3}}, {}, {}},
    {"b182",
     {182},
     {{0xA000, 4}, {0xC000, 5}, {0xA000, 0}, {0xC000, 0x0B}, {0xE003, 3}},
     {{0xC000, 0x0B}},
     {2}},
    {"b187", {187}, {{0x8000, 7}, {0x8001, 3}, {0x8000, 0x80}}, {}, {}},
    {"b189",
     {189},
     {{0x4100, 0x20}, {0x8000, 0x40}, {0x8001, 0x0B}, {0xC001, 4}, {0xC000, 2}, {0xE001, 0}},
     {{0x8001, 0x0B}},
     {1, 5}},
    {"b245", {245}, {{0x8000, 6}, {0x8001, 4}}, {}, {}},
    {"b248", {248}, {{0x6000, 5}, {0x8000, 0}, {0x8001, 0x21}}, {}, {}},
    {"super24", {UNIF_SUPER24}, {{0x5FF1, 0}, {0x5FF0, 0}, {0x8000, 6}, {0x8001, 5}}, {}, {}},
};

// Names pass through unchanged, so they must already be valid gtest identifiers.
std::string state_name(const ::testing::TestParamInfo<StateCase>& info) {
    return info.param.name;
}
// One round trip per board in the mapping tables.
INSTANTIATE_TEST_SUITE_P(EveryBoard, Mmc3State, ::testing::ValuesIn(STATES), state_name);

// ---- Real test ROMs ---------------------------------------------------------------------------

// The line counter steps once per rendered line (with the background or sprites on), after the
// line's CPU slice; it is not clocked by the PPU address line A12. The checks that clock it by
// toggling A12 through $2006 or $2007, or that time the IRQ within a line, therefore stop with
// the code that names that check (given beside each).
struct RomCase {
    const char* image;
    // True: read the report through nes_test_report and compare its status byte. False: after all
    // frames, compare the byte at CPU RAM $F8.
    bool status_byte; // the $6000 report; otherwise the result code at $F8
    // The code each ROM stops with under the counter rule above, not a pass code.
    int expected;
};

// Each comment names the check that stops the ROM with that code.
const RomCase MMC3_ROMS[] = {
    {"mmc3_test/1-clocking.nes", true, 3},        // decrement when A12 is toggled via $2006
    {"mmc3_test/2-details.nes", true, 2},         // counter clocked through A12
    {"mmc3_test/3-A12_clocking.nes", true, 4},    // clocked when A12 rises through $2006
    {"mmc3_test/4-scanline_timing.nes", true, 3}, // line 0 IRQ sooner with $2000 = $08
    {"mmc3_test/5-MMC3.nes", true, 2},            // counter clocked through A12
    {"mmc3_test/6-MMC6.nes", true, 2},            // counted by the MMC3 rule, not the MMC6 one
    {"mmc3_test_2/rom_singles/1-clocking.nes", true, 3},
    {"mmc3_test_2/rom_singles/2-details.nes", true, 2},
    {"mmc3_test_2/rom_singles/3-A12_clocking.nes", true, 4},
    {"mmc3_test_2/rom_singles/4-scanline_timing.nes", true, 3},
    {"mmc3_test_2/rom_singles/5-MMC3.nes", true, 2},
    {"mmc3_test_2/rom_singles/6-MMC3_alt.nes", true, 2}, // variant 0 rule, not the alternate
    {"mmc3_irq_tests/1.Clocking.nes", false, 3},         // decrement through $2006 toggling
    {"mmc3_irq_tests/2.Details.nes", false, 2},          // counter clocked through A12
    {"mmc3_irq_tests/3.A12_clocking.nes", false, 4},     // clock on A12 rising through $2006
    {"mmc3_irq_tests/4.Scanline_timing.nes", false, 3},  // line 0 IRQ at the line's end: late
    {"mmc3_irq_tests/5.MMC3_rev_A.nes", false, 2},       // counter clocked through A12
    {"mmc3_irq_tests/6.MMC3_rev_B.nes", false, 2},       // counter clocked through A12
};

TEST(Mmc3Roms, ReportTheirStatedResults) {
    for (const RomCase& c : MMC3_ROMS) {
        SCOPED_TRACE(c.image);
        REQUIRE_TESTROM(path, std::string("nes/blargg-and-others/") + c.image);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        // Clears host state between ROMs; each ROM starts from its own load and start.
        headless_reset();
        ASSERT_EQ(nes_load_image(int(image.size()), image.data()), 1);
        ASSERT_EQ(nes_start(), 1);
        static char text[0x2000];
        // Starts at 0x80, one of the two values the loop treats as not yet final. A ROM that never
        // writes a final status leaves reported false and fails the first EXPECT.
        uint8_t status = 0x80;
        bool reported = false;
        // 1500 frames is the limit. Status-byte ROMs stop early on a final status; result-code
        // ROMs always run all frames.
        for (int frame = 0; frame < 1500; frame++) {
            nes_run_frame();
            if (c.status_byte && nes_test_report(&status, text, sizeof text) && status != 0x80 &&
                status != 0x81) {
                reported = true;
                break;
            }
        }
        if (c.status_byte) {
            EXPECT_TRUE(reported);
            EXPECT_EQ(status, c.expected) << text;
        } else {
            // The zero-page result byte is read once after the last frame.
            EXPECT_EQ(nes_machine->ram[0xF8], c.expected);
        }
        nes_close();
    }
}

} // namespace
