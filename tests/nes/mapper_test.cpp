// The NES mapper framework: masks, bank operations and their range rules, hook defaults, board
// selection, and board 0 with the shared reset hooks.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/util.h"
#include "nes/boards/discrete.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_images.h"

namespace {

// Each test starts with no cartridge loaded, zero-filled nes_mapper and nes_machine records, a
// cleared PPU and a zeroed CPU context. Tests then call cart() or load an image themselves and
// inspect the globals these operations write. TearDown undoes the same steps so no pointer
// outlives the test.
class MapperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Any cartridge a previous test left loaded is released before the records are replaced.
        nes_cart_free();
        nes_mapper = static_cast<NesMapper*>(fe_zalloc(sizeof(NesMapper)));
        nes_machine = static_cast<NesMachine*>(fe_zalloc(sizeof(NesMachine)));
        ASSERT_NE(nes_mapper, nullptr);
        ASSERT_NE(nes_machine, nullptr);
        fe_memset(&nes_ppu, 0, sizeof nes_ppu);
        // A zeroed context leaves every CPU slot null, so cpu_page() reports -1 for any slot that
        // no operation has set, as HookDefaults checks.
        NesCpuContext ctx{};
        nes_cpu_set_context(&ctx);
    }
    void TearDown() override {
        // The cartridge is released before the records are freed, and both globals are nulled so
        // later code sees no freed pointer.
        nes_cart_free();
        fe_free(nes_mapper);
        fe_free(nes_machine);
        nes_mapper = nullptr;
        nes_machine = nullptr;
        NesCpuContext ctx{};
        nes_cpu_set_context(&ctx);
    }
    // Loads an iNES image with the given mapper and resets the record for it.
    void cart(uint8_t prg16, uint8_t chr8, uint8_t mapper = 0) {
        image = nes_ines_image(prg16, chr8);
        nes_set_mapper(&image, mapper);
        ASSERT_NE(nes_cart_load(uint32_t(image.size()), image.data()), nullptr);
        // nesmap_reset_record() must run after the load because it copies the geometry from the
        // loaded cartridge. A test may call cart() several times; each call replaces the image and
        // rebuilds the record.
        nesmap_reset_record();
    }
    // The PRG page a CPU slot shows (by the page-numbered fixture), -1 for an empty slot.
    int cpu_page(int slot) {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        if (!ctx.page[slot]) return -1;
        // CPU pages are 8 KB, so a slot pointing at prg + 16384 reports page 2. Slot 3 is $6000
        // and slots 4-7 are $8000-$E000, as the single-slot setters below show.
        return int((ctx.page[slot] - nes_cart_prg_data()) / 8192);
    }
    // Gives the pages of n consecutive slots; cpu_pages(4, 4) is the four windows from $8000 to
    // $E000.
    std::vector<int> cpu_pages(int first, int n) {
        std::vector<int> v;
        for (int i = first; i < first + n; i++)
            v.push_back(cpu_page(i));
        return v;
    }
    // The CHR ROM page a PPU slot shows, -1 when it does not point into CHR ROM.
    int ppu_rom_page(int slot) {
        const uint8_t* p = nes_ppu.page[slot];
        if (!nes_cart_is_chr_rom(p)) return -1;
        // CHR pages are 1 KB. Slots 0-7 are pattern tables and slots 8-11 are name tables, so a
        // ROM page can also appear in slot 9 or 10.
        return int((p - nes_cart_chr_data()) / 1024);
    }
    Bytes image;
};

// The mask is the smallest 2^k - 1 that covers count - 1: 6 gives 7, 9 gives 15, and 17 gives 31.
// A count of 1 gives 0, while a count of 0 gives 0xFFFF.
TEST(MapperMask, PowerOfTwoMasks) {
    struct Case {
        uint32_t count, mask;
    };
    const Case cases[] = {{0, 0xFFFF}, {1, 0},   {2, 1},   {3, 3},     {6, 7},     {8, 7},
                          {9, 15},     {16, 15}, {17, 31}, {255, 255}, {512, 511}, {65536, 0xFFFF}};
    for (const Case& k : cases)
        EXPECT_EQ(nesmap_page_mask(k.count), k.mask) << k.count;
}

TEST_F(MapperTest, GeometryComesFromTheCartridge) {
    // Three 16 KB PRG banks make 6 pages of 8 KB (mask 7), and two 8 KB CHR banks make 16 pages of
    // 1 KB (mask 15). An iNES image leaves the UNIF count at 0.
    cart(3, 2);
    EXPECT_EQ(nes_mapper->prg_8k_count, 6u);
    EXPECT_EQ(nes_mapper->prg_8k_mask, 7u);
    EXPECT_EQ(nes_mapper->chr_1k_count, 16u);
    EXPECT_EQ(nes_mapper->chr_1k_mask, 15u);
    EXPECT_EQ(nes_mapper->prg_rom, nes_cart_prg_data());
    EXPECT_EQ(nes_mapper->chr_rom, nes_cart_chr_data());
    EXPECT_EQ(nes_mapper->unif_prg_16k_count, 0u);
}

TEST_F(MapperTest, UnifGeometryUsesTheTotals) {
    Bytes img = nes_unif_header();
    nes_unif_chunk(&img, "PRG0", nes_fill(32768, 1));
    nes_unif_chunk(&img, "PRG2", nes_fill(16384, 1)); // counted, not stored
    nes_unif_chunk(&img, "CHR0", nes_fill(8192, 1));
    ASSERT_NE(nes_cart_load(uint32_t(img.size()), img.data()), nullptr);
    nesmap_reset_record();
    // The PRG0 (32 KB) and PRG2 (16 KB) chunks total three 16 KB units, giving 6 PRG pages even
    // though PRG2 is not stored. The 8 KB CHR0 chunk gives 8 CHR pages.
    EXPECT_EQ(nes_mapper->unif_prg_16k_count, 3u);
    EXPECT_EQ(nes_mapper->prg_8k_count, 6u);
    EXPECT_EQ(nes_mapper->chr_1k_count, 8u);
}

TEST_F(MapperTest, HookDefaults) {
    cart(1, 1);
    NesMapper& m = *nes_mapper;
    // The default expansion read returns the high byte of the address: $5123 gives $51 and $4018
    // gives $40.
    EXPECT_EQ(m.read_expansion(0x5123), 0x51);
    EXPECT_EQ(m.read_expansion(0x4018), 0x40);
    EXPECT_EQ(m.nt_attribute(1, 0x3FF), 0);
    EXPECT_EQ(m.disk_side_count(), 0);
    EXPECT_EQ(m.disk_side_get(), 0);
    EXPECT_EQ(m.disk_take_dirty(), 0);
    EXPECT_EQ(m.disk_image(), nullptr);
    // The empty hooks run without effect.
    m.reset();
    m.io_write_notify(0x4000, 1);
    m.write_rom(0x8000, 1);
    m.write_expansion(0x5000, 1);
    m.write_sram(0x6000, 1);
    m.read_notify(0x6000);
    m.scanline(10);
    m.vblank_start();
    m.ppu_tile_latch(0x0FD0);
    m.ppu_address(0x2000);
    m.disk_side_set(1);
    m.barcode_input(123);
    EXPECT_EQ(cpu_page(4), -1);
    // The operations are reachable through the record.
    m.set_prg_x4(0, 1, 0, 1);
    EXPECT_EQ(cpu_pages(4, 4), (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(MapperTest, PrgX4MasksAndIsAllOrNothing) {
    cart(4, 0); // 8 pages, mask 7
    // Each page is folded by the mask, so 9 & 7 shows page 1.
    nesmap_set_prg_x4(0, 1, 2, 9);
    EXPECT_EQ(cpu_pages(4, 4), (std::vector<int>{0, 1, 2, 1}));
    cart(3, 0); // 6 pages, mask 7: page 7 is out of range and nothing changes
    // Known pages are set first so that the rejected call below visibly changes nothing. Page 7
    // passes mask 7 but is not below the count of 6, so the whole call is dropped even though its
    // other three pages are valid.
    nesmap_set_prg_x4(3, 3, 3, 3);
    nesmap_set_prg_x4(0, 1, 2, 7);
    EXPECT_EQ(cpu_pages(4, 4), (std::vector<int>{3, 3, 3, 3}));
}

TEST_F(MapperTest, SinglePrgSlotsFollowTheRangeRule) {
    cart(3, 0);
    // A 24 KB geometry: three pages, mask 3.
    nes_mapper->prg_8k_count = 3;
    nes_mapper->prg_8k_mask = nesmap_page_mask(3);
    // The rule is to fold by the mask, then accept only pages below the count. Pages 4, 5 and 6
    // fold to 0, 1 and 2, while 3 and 7 both fold to 3 and are ignored.
    nesmap_set_prg_8000(4); // folds onto 0
    nesmap_set_prg_a000(5); // 1
    nesmap_set_prg_c000(6); // 2
    nesmap_set_prg_e000(2);
    EXPECT_EQ(cpu_pages(4, 4), (std::vector<int>{0, 1, 2, 2}));
    nesmap_set_prg_e000(3); // out of range: stays
    nesmap_set_prg_8000(7);
    EXPECT_EQ(cpu_pages(4, 4), (std::vector<int>{0, 1, 2, 2}));
    nesmap_set_prg_page(1, 2);
    // Slot 8 is outside the CPU table, so this call changes nothing.
    nesmap_set_prg_page(1, 8); // no such slot
    EXPECT_EQ(cpu_page(2), 1);
    nesmap_set_prg_6000(2);
    EXPECT_EQ(cpu_page(3), 2);
    // The five-slot call covers $6000 to $E000 and is all-or-nothing like set_prg_x4: page 3 alone
    // rejects it.
    nesmap_set_prg_x5(0, 0, 0, 0, 3); // one page out of range
    EXPECT_EQ(cpu_pages(3, 5), (std::vector<int>{2, 0, 1, 2, 2}));
    nesmap_set_prg_x5(1, 2, 1, 2, 0);
    EXPECT_EQ(cpu_pages(3, 5), (std::vector<int>{1, 2, 1, 2, 0}));
}

TEST_F(MapperTest, NoPrgMeansNoSwitch) {
    cart(0, 1);
    // With no PRG the count is 0, so the mask is 0xFFFF and no page is below the count; every
    // switch is ignored and the slots stay null.
    EXPECT_EQ(nes_mapper->prg_8k_mask, 0xFFFFu);
    nesmap_set_prg_x4(0, 0, 0, 0);
    nesmap_set_prg_8000(0);
    EXPECT_EQ(cpu_page(4), -1);
}

TEST_F(MapperTest, ChrRomOperations) {
    cart(1, 2);                                 // 16 CHR pages
    // The pages fold by mask 15, so 17 shows page 1. Every pattern slot is also flagged ROM.
    nesmap_set_chr_x8(0, 1, 2, 3, 4, 5, 6, 17); // 17 & 15 = 1
    for (int s = 0; s < 8; s++)
        EXPECT_EQ(nes_ppu.page_is_rom[s], 1);
    EXPECT_EQ(ppu_rom_page(7), 1);
    nesmap_set_chr_3(9);
    EXPECT_EQ(ppu_rom_page(3), 9);
    // With mask 15 and count 12, page 13 folds to itself but is not below 12, so slot 3 keeps page
    // 9. The eight-slot call containing 12 is rejected as a whole, which leaves slot 0 on page 0.
    nes_mapper->chr_1k_count = 12; // mask 15: pages 12-15 are past the ROM
    nesmap_set_chr_3(13);
    EXPECT_EQ(ppu_rom_page(3), 9);
    nesmap_set_chr_x8(8, 8, 8, 8, 8, 8, 8, 12);
    EXPECT_EQ(ppu_rom_page(0), 0);

    nesmap_set_nt_rom_1(5);
    EXPECT_EQ(ppu_rom_page(9), 5);
    // The argument order is page then slot here, while nesmap_set_ppu_page_ram takes slot then
    // page.
    nesmap_set_ppu_page_rom(6, 10);
    EXPECT_EQ(ppu_rom_page(10), 6);
    // A pattern slot on a RAM page that is switched to ROM is flagged ROM again.
    nesmap_set_ppu_page_ram(2, 4);
    EXPECT_EQ(nes_ppu.page_is_rom[2], 0);
    nesmap_set_ppu_page_rom(7, 2);
    EXPECT_EQ(ppu_rom_page(2), 7);
    EXPECT_EQ(nes_ppu.page_is_rom[2], 1);
    nesmap_set_ppu_page_rom(7, 12); // no such slot
}

TEST_F(MapperTest, ChrRomOperationsChangeNothingOnChrRam) {
    // With CHR RAM (chr8 = 0), every ROM operation leaves both the page pointers and the ROM flags
    // untouched.
    cart(1, 0);
    for (int s = 0; s < 12; s++)
        nesmap_set_ppu_page_ram(uint32_t(s), uint32_t(s));
    std::vector<uint8_t*> before(nes_ppu.page.begin(), nes_ppu.page.end());
    nesmap_set_chr_3(0);
    nesmap_set_chr_x8(0, 0, 0, 0, 0, 0, 0, 0);
    nesmap_set_ppu_page_rom(0, 5);
    nesmap_set_nt_rom_0(0);
    EXPECT_EQ(std::vector<uint8_t*>(nes_ppu.page.begin(), nes_ppu.page.end()), before);
    for (int s = 0; s < 8; s++)
        EXPECT_EQ(nes_ppu.page_is_rom[s], 0);
}

TEST_F(MapperTest, RamPagesIgnoreTheChrRomCount) {
    cart(1, 0);
    // The RAM setter does not check the CHR ROM count. Pattern pages wrap at 32, so page 33 lands
    // at chr_ram + 1024, and name-table pages wrap at 4, so page 6 in slot 9 lands at nt_ram +
    // 2048. Slot 12 does not exist and is ignored.
    nesmap_set_ppu_page_ram(3, 33); // modulo 32
    EXPECT_EQ(nes_ppu.page[3], nes_ppu.chr_ram.data() + 1024);
    EXPECT_EQ(nes_ppu.page_is_rom[3], 0);
    nesmap_set_ppu_page_ram(9, 6); // name-table page 6 & 3
    EXPECT_EQ(nes_ppu.page[9], nes_ppu.nt_ram.data() + 2048);
    uint8_t* kept = nes_ppu.page[0];
    nesmap_set_ppu_page_ram(12, 0);
    EXPECT_EQ(nes_ppu.page[0], kept);
    nesmap_set_nt_pages(4, 5, 6, 7); // taken & 3
    for (int s = 0; s < 4; s++)
        EXPECT_EQ(nes_ppu.page[8 + s], nes_ppu.nt_ram.data() + s * 1024);
    // Mirroring 0 gives name-table pages 0, 0, 1, 1 and mirroring 1 gives 0, 1, 0, 1. A value of 7
    // gives all four pages, so slot 11 is on page 3.
    nesmap_set_mirroring(0);
    EXPECT_EQ(nes_ppu.page[9], nes_ppu.nt_ram.data());
    EXPECT_EQ(nes_ppu.page[10], nes_ppu.nt_ram.data() + 1024);
    nesmap_set_mirroring(1);
    EXPECT_EQ(nes_ppu.page[9], nes_ppu.nt_ram.data() + 1024);
    EXPECT_EQ(nes_ppu.page[10], nes_ppu.nt_ram.data());
    nesmap_set_mirroring(7);
    EXPECT_EQ(nes_ppu.page[11], nes_ppu.nt_ram.data() + 3072);
}

TEST_F(MapperTest, NoPageNumberLeavesTheAreas) {
    // Every page number through every operation, on several geometries.
    struct Case {
        uint8_t prg16, chr8;
    };
    for (Case g : {Case{1, 0}, Case{3, 3}, Case{8, 1}}) {
        cart(g.prg16, g.chr8);
        const uint8_t* prg = nes_cart_prg_data();
        const uint8_t* chr = nes_cart_chr_data();
        // Page numbers up to 0x20000 are tried in steps of 7, which reaches every remainder of the
        // masks in use. After every operation each non-null pointer must lie wholly inside its own
        // area: PRG ROM, CHR ROM, pattern RAM or name-table RAM.
        for (uint32_t page = 0; page < 0x20000; page += 7) {
            nesmap_set_prg_page(page, 4);
            nesmap_set_chr_1(page);
            nesmap_set_nt_rom_2(page);
            nesmap_set_ppu_page_ram(5, page);
            nesmap_set_ppu_page_ram(8, page);
            NesCpuContext ctx;
            nes_cpu_get_context(&ctx);
            if (ctx.page[4]) {
                ASSERT_GE(ctx.page[4], prg);
                ASSERT_LE(ctx.page[4] + 8192, prg + uint32_t(g.prg16) * 16384);
            }
            for (int s : {1, 10})
                if (nes_ppu.page[s]) {
                    ASSERT_TRUE(nes_cart_is_chr_rom(nes_ppu.page[s]));
                    ASSERT_LE(nes_ppu.page[s] + 1024, chr + uint32_t(g.chr8) * 8192);
                }
            ASSERT_LE(nes_ppu.page[5] + 1024, nes_ppu.chr_ram.data() + nes_ppu.chr_ram.size());
            ASSERT_LE(nes_ppu.page[8] + 1024, nes_ppu.nt_ram.data() + nes_ppu.nt_ram.size());
        }
    }
}

TEST_F(MapperTest, PatchListRewritesPrgBytes) {
    cart(2, 0);
    nesmap_set_prg_x4(0, 1, 2, 3);
    // Per the comments, each entry holds its address in the upper half, sets bit 31 to require
    // that the current byte equal bits 8-15, and holds the new byte in bits 0-7. The patches
    // rewrite the PRG data itself, so the third entry, whose comparison fails, leaves byte 7 at 0.
    nes_machine->patch_count = 3;
    nes_machine->patches[0] = 0x00050000u | 0xAB;               // $8005 := $AB
    nes_machine->patches[1] = 0x80060000u | (0x00 << 8) | 0xCD; // $8006 is 0: := $CD
    nes_machine->patches[2] = 0x80070000u | (0x55 << 8) | 0xEF; // $8007 is not $55: kept
    nesmap_apply_patches();
    EXPECT_EQ(nes_cart_prg_data()[5], 0xAB);
    EXPECT_EQ(nes_cart_prg_data()[6], 0xCD);
    EXPECT_EQ(nes_cart_prg_data()[7], 0x00);
    // A PRG switch re-applies the list, the $6000 switch does not.
    nes_cart_prg_data()[5] = 0;
    nesmap_set_prg_6000(0);
    EXPECT_EQ(nes_cart_prg_data()[5], 0);
    nesmap_set_prg_8000(0);
    EXPECT_EQ(nes_cart_prg_data()[5], 0xAB);
}

TEST_F(MapperTest, BoardTableListsEveryNumber) {
    std::vector<uint32_t> want;
    auto range = [&](uint32_t a, uint32_t b) {
        for (uint32_t i = a; i <= b; i++)
            want.push_back(i);
    };
    // The iNES table must list its keys in ascending order and match these ranges exactly, both in
    // count and in value. The UNIF table is keyed 1 to N by position.
    range(0, 13), range(15, 26), range(32, 34), range(40, 52), range(57, 58), range(60, 60);
    range(62, 62), range(64, 80), range(82, 83), range(85, 97), range(99, 101), range(105, 105);
    range(112, 115), range(117, 119), range(122, 122), range(140, 140), range(151, 151);
    range(160, 160), range(180, 185), range(187, 189), range(222, 222), range(225, 237);
    range(240, 246), range(248, 252), range(254, 255);
    ASSERT_EQ(want.size(), NESMAP_INES_BOARD_COUNT);
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(nesmap_ines_boards[i].key, want[i]);
    for (size_t i = 0; i < NESMAP_UNIF_BOARD_COUNT; i++)
        EXPECT_EQ(nesmap_unif_boards[i].key, i + 1);
    // 184 is the board of 122.
    auto install_of = [](uint32_t n) {
        for (const NesMapBoardEntry& e : nesmap_ines_boards)
            if (e.key == n) return e.install;
        return NesMapInstall(nullptr);
    };
    EXPECT_EQ(install_of(184), install_of(122));
}

// State files carry board bytes for exactly these 56 boards (their layouts are part of the file
// format); the NSF player (12) has only a restore step, which points its pages back.
TEST_F(MapperTest, BoardBytesTravelForTheFileFormatsBoards) {
    const std::vector<uint32_t> with_bytes = {
        1,  4,  5,  6,  9,  10, 13,  16,  17,  18,  19,  20,  21,  23,  24,  25,  26,  32, 33,
        40, 41, 42, 43, 46, 48, 49,  50,  51,  57,  64,  65,  67,  68,  69,  73,  75,  76, 82,
        83, 85, 88, 91, 95, 96, 105, 117, 160, 182, 189, 226, 230, 232, 234, 236, 243, 255};
    ASSERT_EQ(with_bytes.size(), 56u);
    std::vector<uint32_t> got;
    for (const NesMapBoardEntry& e : nesmap_ines_boards) {
        // An entry either has all three state hooks or none of them. Each entry that has them is
        // what snss_board_hooks returns for its key, as a pointer to the table's own record.
        if (!e.state.save) {
            EXPECT_EQ(e.state.load, nullptr) << e.key;
            EXPECT_EQ(e.state.restore, nullptr) << e.key;
            continue;
        }
        EXPECT_NE(e.state.load, nullptr) << e.key;
        EXPECT_NE(e.state.restore, nullptr) << e.key;
        if (e.key != 12) got.push_back(e.key);
        EXPECT_EQ(snss_board_hooks(e.key), &e.state);
    }
    EXPECT_EQ(got, with_bytes);
    ASSERT_NE(snss_board_hooks(12u), nullptr);
    EXPECT_EQ(snss_board_hooks(0), nullptr);
    EXPECT_EQ(snss_board_hooks(2), nullptr);
}

TEST_F(MapperTest, SelectByMapperNumber) {
    cart(1, 1, 0);
    // For mapper 0, selecting installs the board 0 reset and leaves the default expansion read in
    // place.
    ASSERT_EQ(nesmap_select(), nes_mapper);
    EXPECT_EQ(nes_mapper->reset, &nesmap000_reset);
    EXPECT_EQ(nes_mapper->read_expansion(0x4800), 0x48);
    // None of these four numbers is in the table ranges above, so selection fails.
    for (uint8_t n : {uint8_t(14), uint8_t(253), uint8_t(59), uint8_t(223)}) {
        cart(1, 1, n);
        EXPECT_EQ(nesmap_select(), nullptr) << int(n);
    }
    // A listed board without a built install fails too.
    for (const NesMapBoardEntry& e : nesmap_ines_boards) {
        if (e.install) continue;
        cart(1, 1, uint8_t(e.key));
        EXPECT_EQ(nesmap_select(), nullptr) << e.key;
    }
}

TEST_F(MapperTest, SelectByUnifBoard) {
    Bytes img = nes_unif_header();
    nes_unif_chunk(&img, "MAPR", {'N', 'E', 'S', '-', 'N', 'R', 'O', 'M'});
    nes_unif_chunk(&img, "PRG0", nes_fill(16384, 0));
    ASSERT_NE(nes_cart_load(uint32_t(img.size()), img.data()), nullptr);
    // The UNIF board number decides the selection, and board 255 has no install here, so selection
    // fails even though mapper number 0 would succeed.
    ASSERT_EQ(nes_cart_unif_board(), 255);
    ASSERT_EQ(nes_cart_mapper(), 0); // the mapper number plays no part for UNIF
    EXPECT_EQ(nesmap_select(), nullptr);
}

TEST_F(MapperTest, Board0Layouts) {
    struct Case {
        uint8_t prg16;
        uint32_t pages; // forced page count (0: from the image)
        std::vector<int> want;
    };
    const Case cases[] = {
        {1, 1, {0, 0, 0, 0}}, {1, 0, {0, 1, 0, 1}}, {2, 0, {0, 1, 2, 3}}, {4, 0, {0, 1, 2, 3}}};
    for (const Case& k : cases) {
        cart(k.prg16, 1);
        ASSERT_NE(nesmap_select(), nullptr);
        if (k.pages) {
            nes_mapper->prg_8k_count = k.pages;
            nes_mapper->prg_8k_mask = nesmap_page_mask(k.pages);
        }
        nes_mapper->reset();
        EXPECT_EQ(cpu_pages(4, 4), k.want);
        for (int s = 0; s < 8; s++)
            EXPECT_EQ(ppu_rom_page(s), s);
    }
    // CHR RAM: the pattern slots stay on their RAM pages.
    cart(1, 0);
    ASSERT_NE(nesmap_select(), nullptr);
    // Slot 0 is put on RAM page 0 first, so the check shows that reset leaves a CHR RAM pattern
    // slot where it was.
    nesmap_set_ppu_page_ram(0, 0);
    nes_mapper->reset();
    EXPECT_EQ(nes_ppu.page[0], nes_ppu.chr_ram.data());
}

TEST_F(MapperTest, SharedResetHooks) {
    struct Case {
        void (*reset)();
        std::vector<int> want;
        bool chr;
    };
    // On 8 pages, most of these resets show the first 16 KB at $8000 and the last 16 KB at $C000;
    // 097 swaps the two halves and 008 shows the first 32 KB. Only 002 leaves the CHR ROM pages
    // unmapped.
    const Case cases[] = {
        {nesmap002_reset, {0, 1, 6, 7}, false}, {nesmap072_reset, {0, 1, 6, 7}, true},
        {nesmap093_reset, {0, 1, 6, 7}, true},  {nesmap074_reset, {0, 1, 6, 7}, true},
        {nesmap097_reset, {6, 7, 0, 1}, true},  {nesmap008_reset, {0, 1, 2, 3}, true}};
    for (const Case& k : cases) {
        cart(4, 1);
        // A nonzero board byte makes it visible which reset clears it; only 074 is checked for
        // doing so.
        nes_mapper->board_state[0] = 9;
        k.reset();
        EXPECT_EQ(cpu_pages(4, 4), k.want);
        EXPECT_EQ(ppu_rom_page(0) == 0 && ppu_rom_page(7) == 7, k.chr);
        if (k.reset == nesmap074_reset) {
            EXPECT_EQ(nes_mapper->board_state[0], 0);
        }
    }
    cart(4, 1);
    nesmap008_reset();
    EXPECT_EQ(nes_machine->lock_4017, 0);
    // The CRC is set after the load, and the next 008 reset reads it to set lock_4017, which the
    // first reset left at 0.
    nes_cart->prg_crc = 0xE30552DB;
    nesmap008_reset();
    EXPECT_EQ(nes_machine->lock_4017, 1);
}

} // namespace
