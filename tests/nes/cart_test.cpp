// The NES image loader: every image form, the refusals, CRCs and the per-game corrections.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer, POISON marks bytes as unaddressable so that any read the loader makes
// into them is reported, and UNPOISON makes them readable again.
#define POISON(p, n) __asan_poison_memory_region((p), (n))
#define UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without AddressSanitizer, both macros evaluate their arguments and discard them, so the prefix
// loop below still runs, just without read reporting.
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "frontend/util.h"
#include "nes/cart.h"
#include "nes/db.h"
#include "nes/mapper.h"
#include "support/nes_images.h"

namespace {

// Reference CRC: zlib's crc32 started from 0, which the loader's PRG and full CRCs are expected to
// equal byte for byte.
uint32_t zcrc(const uint8_t* p, size_t n) {
    return uint32_t(crc32(0, p, uInt(n)));
}

// Every test starts and ends with no cart loaded and the database parsed from an empty text, so
// records parsed in one test never reach the next.
class CartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        nes_cart_free();
        nes_db_parse("", 0);
    }
    void TearDown() override {
        nes_cart_free();
        nes_db_parse("", 0);
    }
    // The image size goes first and is narrowed to 32 bits, which is the order nes_cart_load takes
    // its arguments.
    NesCart* load(const Bytes& b) { return nes_cart_load(uint32_t(b.size()), b.data()); }
};

// flags6 0x11 has a high nibble of 1, giving mapper 1, and bit 0 set, giving vertical mirroring,
// reported as 1. The defaults checked are a TV system of 1, 8 KB of SRAM and UNIF board 0.
TEST_F(CartTest, InesCopiesPagesAndComputesCrcs) {
    Bytes img = nes_ines_image(2, 1, 0x11, 0x00); // mapper 1, vertical
    NesCart* c = load(img);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, nes_cart);
    EXPECT_EQ(nes_cart_mapper(), 1);
    EXPECT_EQ(nes_cart_mirroring(), 1);
    EXPECT_EQ(nes_cart_prg_16k_count(), 2u);
    EXPECT_EQ(nes_cart_chr_8k_count(), 1u);
    EXPECT_EQ(nes_cart_tv_system(), 1);
    EXPECT_EQ(nes_cart_sram_size(), 8192u);
    EXPECT_EQ(nes_cart_unif_board(), 0);
    EXPECT_GE(nes_cart_prg_bytes(), NES_CART_PRG_MIN_BYTES);
    EXPECT_GE(nes_cart_chr_bytes(), NES_CART_CHR_MIN_BYTES);
    // Two 16 KB units are four 8 KB pages, and the fixture writes each page's number into it, so
    // byte 77 of page p reading p shows the pages were copied in order.
    for (uint32_t page = 0; page < 4; page++)
        EXPECT_EQ(nes_cart_prg_data()[page * 8192 + 77], page);
    for (uint32_t page = 0; page < 8; page++)
        EXPECT_EQ(nes_cart_chr_data()[page * 1024 + 5], page);
    // The PRG CRC covers only the 32 KB after the 16-byte header, while the full CRC runs on
    // through the 8 KB of CHR.
    EXPECT_EQ(nes_cart_prg_crc(), zcrc(img.data() + 16, 32768));
    EXPECT_EQ(nes_cart_full_crc(), zcrc(img.data() + 16, 32768 + 8192));
    EXPECT_EQ(fe_memcmp(c->header, img.data(), 16), 0);
}

// flags6 0x59 sets bits 3 and 0 and gives mapper 5; four-screen (2) is chosen over vertical, and
// mapper 5 gets 16 KB of SRAM instead of 8 KB.
TEST_F(CartTest, MirroringFourScreenWinsAndMapper5KeepsMoreSram) {
    ASSERT_NE(load(nes_ines_image(1, 0, 0x59, 0x00)), nullptr); // mapper 5, four-screen + vertical
    EXPECT_EQ(nes_cart_mapper(), 5);
    EXPECT_EQ(nes_cart_mirroring(), 2);
    EXPECT_EQ(nes_cart_sram_size(), 16384u);
}

// The 512-byte trainer sits between the header and the PRG, so PRG page 0 starts after it, and the
// PRG CRC covers the trainer plus the 16 KB PRG.
TEST_F(CartTest, TrainerIsKeptAndStartsTheCrc) {
    Bytes img = nes_ines_image(1, 0, 0x00, 0x00, true);
    ASSERT_NE(load(img), nullptr);
    EXPECT_TRUE(nes_cart_has_trainer());
    for (uint32_t i = 0; i < 512; i += 37)
        EXPECT_EQ(nes_cart_trainer()[i], nes_trainer_byte(i));
    EXPECT_EQ(nes_cart_prg_data()[0], 0);
    EXPECT_EQ(nes_cart_prg_data()[8192], 1);
    EXPECT_EQ(nes_cart_prg_crc(), zcrc(img.data() + 16, 512 + 16384));
}

TEST_F(CartTest, LargePrgAndChrAreasHoldWhatTheImageStores) {
    // 2 MB of PRG and 1 MB of CHR: more than the least areas; every page must be reachable.
    Bytes img = nes_ines_image(128, 128, 0xF0, 0xF0); // mapper 255
    // flags6 and flags7 of 0xF0 give mapper 0xFF = 255, and 128 units of each give 256 PRG pages
    // of 8 KB and 1024 CHR pages of 1 KB.
    ASSERT_NE(load(img), nullptr);
    ASSERT_GE(nes_cart_prg_bytes(), 2u * 1024 * 1024);
    ASSERT_GE(nes_cart_chr_bytes(), 1024u * 1024);
    EXPECT_EQ(nes_cart_prg_data()[255 * 8192 + 1], 255);
    // Page 1023's marker is stored as a byte, so uint8_t(1023) = 0xFF is what the fixture wrote.
    EXPECT_EQ(nes_cart_chr_data()[1023 * 1024 + 1], uint8_t(1023));
    // The last CHR byte belongs to the CHR area and the first PRG byte does not, which is how
    // nes_cart_is_chr_rom tells the two areas apart.
    EXPECT_TRUE(nes_cart_is_chr_rom(nes_cart_chr_data() + 1024 * 1024 - 1));
    EXPECT_FALSE(nes_cart_is_chr_rom(nes_cart_prg_data()));
}

// Mapper 20 in an iNES header makes the loader build disk sides from the PRG in 64 KB chunks; 48
// KB, less than one chunk, gives no side, and 384 KB gives 4 sides rather than 6.
TEST_F(CartTest, InesMapper20BecomesDiskSides) {
    struct Case {
        uint8_t prg16;
        uint32_t sides;
    };
    for (Case k : {Case{8, 2}, Case{24, 4}, Case{3, 0}}) {
        SCOPED_TRACE(int(k.prg16));
        Bytes img = nes_ines_image(k.prg16, 0);
        nes_set_mapper(&img, 20);
        NesCart* c = load(img);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(nes_cart_mapper(), 20);
        // Disk images get a PRG CRC of 0, which also keeps them away from the database and the
        // per-game corrections.
        EXPECT_EQ(nes_cart_prg_crc(), 0u);
        const uint8_t* prg = nes_cart_prg_data();
        // The converted area starts with the "FDS\x1A" tag and the side count at byte 4, and the
        // sides follow from byte 16.
        EXPECT_EQ(fe_memcmp(prg, "FDS\x1A", 4), 0);
        EXPECT_EQ(prg[4], k.sides);
        for (uint32_t i = 0; i < k.sides; i++) {
            const uint8_t* side = prg + 16 + i * NES_FDS_SIDE_BYTES;
            EXPECT_EQ(fe_memcmp(side, "\x01*NINTENDO-HVC*", 15), 0);
            // The side's data is the 64 KB chunk i (8 KB pages 8i...), cut to 65,485 bytes.
            EXPECT_EQ(side[15], 8 * i);
            EXPECT_EQ(side[NES_FDS_SIDE_BYTES - 1], 8 * i + 7);
        }
    }
}

TEST_F(CartTest, FdsImageGetsDiskHeaderAndFileCounts) {
    // Side 0 holds three files (10, 300 and 0 bytes of data) and side 1 holds one, so the
    // recounted file amounts are 3 and 1.
    Bytes side0 = nes_disk_side(0x41424344, {10, 300, 0});
    Bytes side1 = nes_disk_side(0x45464748, {5});
    Bytes img = nes_fds_image({side0, side1});
    NesCart* c = load(img);
    ASSERT_NE(c, nullptr);
    // The built header asks for 8 PRG units, with flags6 0x40 and flags7 0x10 giving mapper 0x10 |
    // 0x4 = 20.
    const uint8_t want_header[16] = {'N', 'E', 'S', 0x1A, 8, 0, 0x40, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fe_memcmp(c->header, want_header, 16), 0);
    EXPECT_EQ(nes_cart_mapper(), 20);
    EXPECT_EQ(nes_cart_prg_crc(), 0u);
    EXPECT_EQ(nes_cart_disk_game_code(), 0x41424344u);
    const uint8_t* prg = nes_cart_prg_data();
    EXPECT_EQ(fe_memcmp(prg, "FDS\x1A\x02", 5), 0);
    // Byte 57 of each side is its file amount, which the loader writes from its own count of the
    // blocks.
    EXPECT_EQ(prg[16 + 57], 3);
    EXPECT_EQ(prg[16 + NES_FDS_SIDE_BYTES + 57], 1);
    // The second side is copied unchanged, so its byte 18 still holds 0x48, the low byte of the
    // code passed for it.
    EXPECT_EQ(prg[16 + NES_FDS_SIDE_BYTES + 18], 0x48);
}

TEST_F(CartTest, FileRecountStopsAtTheEndOfItsSide) {
    // Every byte 3: each block claims $0303 bytes of data, so blocks run on to the side's end and,
    // unchecked, into the next side.
    Bytes side = nes_disk_side(0, {});
    for (uint32_t i = 58; i < side.size(); i++)
        side[i] = 3;
    ASSERT_NE(load(nes_fds_image({side, side})), nullptr);
    // The test's expected count: files start at byte 58, are 17 + 0x303 bytes apart, and are
    // counted while they start within the side less its last 16 bytes. Both sides must give the
    // same count, so counting does not carry over into the next side.
    uint32_t blocks = (NES_FDS_SIDE_BYTES - 16 - 58) / (17 + 0x303) + 1;
    EXPECT_EQ(nes_cart_prg_data()[16 + 57], blocks);
    EXPECT_EQ(nes_cart_prg_data()[16 + NES_FDS_SIDE_BYTES + 57], blocks);

    // Empty files 17 bytes apart: thousands of them; the amount byte holds at most 255.
    Bytes dense = nes_disk_side(0, std::vector<uint16_t>(4000, 0));
    ASSERT_NE(load(nes_fds_image({dense})), nullptr);
    EXPECT_EQ(nes_cart_prg_data()[16 + 57], 255);
}

TEST_F(CartTest, BlockContainerFindsTheDiskBlock) {
    Bytes s0 = nes_disk_side(0x01020304, {1, 2});
    for (uint8_t type : {uint8_t(19), uint8_t(26)}) {
        SCOPED_TRACE(int(type));
        // Block types 19 and 26 both carry the disk data. The container gets the same mapper-20
        // header as a plain FDS image, and the second side's first 57 bytes match s0.
        Bytes img = nes_container_image({s0, s0}, type, 40);
        NesCart* c = load(img);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(nes_cart_mapper(), 20);
        EXPECT_EQ(c->header[4], 8);
        EXPECT_EQ(c->header[6], 0x40);
        EXPECT_EQ(c->header[7], 0x10);
        EXPECT_EQ(nes_cart_prg_data()[4], 2);
        EXPECT_EQ(nes_cart_disk_game_code(), 0x01020304u);
        EXPECT_EQ(fe_memcmp(nes_cart_prg_data() + 16 + NES_FDS_SIDE_BYTES, s0.data(), 57), 0);
        EXPECT_EQ(nes_cart_prg_data()[16 + 57], 2);
    }
}

TEST_F(CartTest, DiskSideLimits) {
    Bytes side = nes_disk_side(0, {});
    // Sixteen sides fit the PRG area; seventeen do not.
    EXPECT_NE(load(nes_fds_image(std::vector<Bytes>(16, side))), nullptr);
    // Seventeen sides are refused both as an FDS image and inside a block container.
    EXPECT_EQ(load(nes_fds_image(std::vector<Bytes>(17, side))), nullptr);
    EXPECT_EQ(load(nes_container_image(std::vector<Bytes>(17, side), 19)), nullptr);
    // An "FDS" header claiming more sides than stored.
    Bytes img = nes_fds_image({side});
    // The side count at byte 4 says 2 while only one side's bytes follow.
    img[4] = 2;
    EXPECT_EQ(load(img), nullptr);
}

TEST_F(CartTest, NsfIsStoredWithItsSizeInFront) {
    // The largest NSF accepted becomes mapper 12, with header flags6 0xC0 and one PRG unit; one
    // byte more is refused.
    Bytes img = nes_nsf_image(NES_NSF_MAX_BYTES);
    NesCart* c = load(img);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(nes_cart_mapper(), 12);
    EXPECT_EQ(nes_cart_prg_crc(), 0u);
    const uint8_t* prg = nes_cart_prg_data();
    // The first four PRG bytes hold the NSF size, least significant byte first.
    EXPECT_EQ(prg[0] | prg[1] << 8 | prg[2] << 16 | prg[3] << 24, int(NES_NSF_MAX_BYTES));
    // From byte 4 on, the PRG matches the image at the same offsets, so the size takes the place
    // of the image's first four bytes.
    EXPECT_EQ(fe_memcmp(prg + 4, img.data() + 4, int(img.size() - 4)), 0);
    const uint8_t want_header[16] = {'N', 'E', 'S', 0x1A, 1, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(fe_memcmp(c->header, want_header, 16), 0);
    EXPECT_EQ(load(nes_nsf_image(NES_NSF_MAX_BYTES + 1)), nullptr);
}

TEST_F(CartTest, UnifCopiesConsecutiveChunksAndCountsAll) {
    // PRG chunks are counted in 16 KB units, rounding up: PRG0 is 1, PRG1 (20 KB) is 2 and PRG3 is
    // 1, so the total is 4; CHR0 and CHR1 make 2 units of 8 KB. Only chunks numbered consecutively
    // from 0 are copied, each at the next 16 KB boundary.
    Bytes img = nes_unif_header();
    nes_unif_chunk(&img, "MAPR",
                   {'B', 'M', 'C', '-', 'S', 'u', 'p', 'e', 'r', '2', '4', 'i', 'n', '1', 0});
    nes_unif_chunk(&img, "MIRR", {1});
    nes_unif_chunk(&img, "PRG0", nes_fill(16384, 0x11));
    nes_unif_chunk(&img, "PRG1", nes_fill(20480, 0x22)); // occupies 32 KB
    nes_unif_chunk(&img, "PRG3", nes_fill(100, 0x33));   // counted, never copied
    nes_unif_chunk(&img, "PRGA", nes_fill(100, 0x44));   // no chunk number 17
    nes_unif_chunk(&img, "CHR0", nes_fill(8192, 0x55));
    nes_unif_chunk(&img, "CHR1", nes_fill(1, 0x66));
    NesCart* c = load(img);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(nes_cart_unif_board(), 4);
    // The board name is read from the MAPR chunk up to its zero byte and then looked up, and
    // "BMC-Super24in1" maps to index 4.
    EXPECT_STREQ(c->unif_board_name, "BMC-Super24in1");
    EXPECT_EQ(nes_cart_unif_prg_16k_count(), 4u);
    EXPECT_EQ(nes_cart_unif_chr_8k_count(), 2u);
    EXPECT_EQ(nes_cart_prg_crc(), 0u);
    const uint8_t* prg = nes_cart_prg_data();
    EXPECT_EQ(prg[16383], 0x11);
    EXPECT_EQ(prg[16384], 0x22);
    EXPECT_EQ(prg[16384 + 20479], 0x22);
    EXPECT_EQ(prg[16384 + 20480], 0); // the gap up to 48 KB stays zero
    EXPECT_EQ(prg[49152], 0);         // PRG3 follows a missing PRG2
    EXPECT_EQ(nes_cart_chr_data()[8191], 0x55);
    EXPECT_EQ(nes_cart_chr_data()[8192], 0x66);
    // UNIF images keep header bytes 4-7 at zero; their counts come from
    // nes_cart_unif_prg_16k_count and nes_cart_unif_chr_8k_count.
    for (uint32_t i = 4; i < 8; i++)
        EXPECT_EQ(c->header[i], 0);
}

TEST_F(CartTest, UnifBoardNames) {
    struct Case {
        const char* name;
        uint8_t index;
    };
    // Only whole names match: the prefix "BMC-Super24in" and an unknown name both give 255. These
    // MAPR chunks carry no zero byte, so the name ends with the chunk.
    const Case cases[] = {{"BMC-NovelDiamond9999999", 1}, {"BTL-MARIO1-MALEE", 2},
                          {"BMC-Supervision16in1", 3},    {"BMC-Super24in1", 4},
                          {"BMC-Super24in", 255},         {"NES-NROM-256", 255}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes img = nes_unif_header();
        std::string n = k.name;
        nes_unif_chunk(&img, "MAPR", Bytes(n.begin(), n.end()));
        nes_unif_chunk(&img, "PRG0", nes_fill(16384, 1));
        ASSERT_NE(load(img), nullptr);
        EXPECT_EQ(nes_cart_unif_board(), k.index);
    }
}

// With 200 PRG and 100 CHR chunks, counting one unit each would pass the areas, so each total is
// clipped until the total times the unit size equals the area size.
TEST_F(CartTest, UnifTotalsNeverPassTheAreas) {
    // Thousands of empty PRG chunks each count one 16 KB unit: the total is clipped to the area.
    Bytes img = nes_unif_header();
    for (int i = 0; i < 200; i++)
        nes_unif_chunk(&img, "PRG5", {});
    for (int i = 0; i < 100; i++)
        nes_unif_chunk(&img, "CHR5", {});
    ASSERT_NE(load(img), nullptr);
    EXPECT_EQ(nes_cart_unif_prg_16k_count() * 16384, nes_cart_prg_bytes());
    EXPECT_EQ(nes_cart_unif_chr_8k_count() * 8192, nes_cart_chr_bytes());
}

TEST_F(CartTest, RefusedImages) {
    Bytes ines = nes_ines_image(1, 1);
    Bytes trainer = nes_ines_image(1, 0, 0, 0, true);
    Bytes container = nes_container_image({nes_disk_side(0, {})}, 19);
    Bytes zero_block = container;
    // Bytes 2-4 of the container hold the first block's length, which here becomes 0, and the next
    // case makes it 5.
    zero_block[2] = zero_block[3] = zero_block[4] = 0; // first block length 0
    Bytes short_block = container;
    short_block[2] = 5;
    short_block[3] = 0;
    Bytes runs_off = container;
    // Byte 16 is the disk block's type, so changing it hides the disk block.
    runs_off[16] = 1; // the disk block becomes a type-1 block: the chain runs past the image
    Bytes unif_long = nes_unif_header();
    nes_unif_chunk(&unif_long, "PRG0", nes_fill(100, 1));
    // Bytes 36-39 are the PRG0 chunk's length, stored after the 32-byte UNIF header and the 4-byte
    // chunk id.
    unif_long[36] = 0xFF; // length $FFFFFF64... past the image
    unif_long[39] = 0xFF;
    Bytes unif_wrap = nes_unif_header();
    nes_unif_chunk(&unif_wrap, "PRG0", nes_fill(100, 1));
    unif_wrap[36] = 0xF8; // length close to 4 GB: offset + length wraps in 32 bits
    unif_wrap[37] = unif_wrap[38] = unif_wrap[39] = 0xFF;
    struct Case {
        const char* what;
        Bytes image;
    };
    const Case cases[] = {
        {"empty", {}},
        {"shorter than the header", Bytes(ines.begin(), ines.begin() + 15)},
        {"PRG missing", Bytes(ines.begin(), ines.begin() + 16 + 16383)},
        {"CHR missing", Bytes(ines.begin(), ines.end() - 1)},
        {"trainer missing", Bytes(trainer.begin(), trainer.begin() + 16 + 511)},
        {"unknown signature", Bytes{'N', 'E', 'S', 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"UNIF shorter than 32",
         Bytes{'U', 'N', 'I', 'F', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"UNIF chunk past the end", unif_long},
        {"UNIF chunk length wraps", unif_wrap},
        {"container block of length 0", zero_block},
        {"container block shorter than its header", short_block},
        {"container chain runs off", runs_off},
        {"container sides missing", Bytes(container.begin(), container.end() - 1)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(nes_cart_load(uint32_t(k.image.size()), k.image.data()), nullptr);
    }
}

TEST_F(CartTest, Crc32MatchesZlib) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // 0xCBF43926 is the standard CRC-32 check value for "123456789".
    EXPECT_EQ(nes_crc32(check, 9), 0xCBF43926u);
    std::mt19937 rng(7);
    Bytes data(5000);
    for (uint8_t& b : data)
        b = uint8_t(rng());
    EXPECT_EQ(nes_crc32(data.data(), 5000), zcrc(data.data(), 5000));
    uint32_t first = nes_crc32(data.data(), 1234);
    // Continuing from the CRC of the first 1234 bytes must give the same result as one pass over
    // all 5000.
    EXPECT_EQ(nes_crc32_continue(data.data() + 1234, 5000 - 1234, first), zcrc(data.data(), 5000));
    EXPECT_EQ(nes_crc32(data.data(), 0), 0u);
}

// An iNES image of 32 KB PRG whose PRG CRC is `crc`.
Bytes image_with_crc(uint32_t crc, uint8_t flags6) {
    // Builds a 32 KB iNES image and has nes_force_crc make the CRC of the PRG (bytes 16 to 16 +
    // 32768) equal crc, changing bytes at PRG offset 0x100.
    Bytes img = nes_ines_image(2, 0, flags6);
    nes_force_crc(&img, 16, 16 + 32768, 16 + 0x100, crc);
    return img;
}

TEST_F(CartTest, PerGameCorrections) {
    struct Case {
        uint32_t crc;
        uint8_t flags6_before;
        uint8_t flags6_after;
        uint8_t mapper;
        uint32_t sram;
    };
    // Each row gives the header flags6 before loading and the flags6, mapper and SRAM size after
    // the correction for that PRG CRC; the 0x12345678 row has no correction and keeps the
    // defaults.
    const Case cases[] = {
        {0x02863604, 0x08, 0x01, 0, 8192},   {0xE16BB5FE, 0x09, 0x00, 0, 8192},
        {0x17AE56BE, 0x01, 0x08, 0, 8192},   {0x09499F4D, 0x00, 0x02, 0, 8192},
        {0xFE4E5B11, 0x00, 0x02, 0, 8192},   {0xB8747ABF, 0x00, 0x02, 0, 16384},
        {0x11EAAD26, 0x00, 0x00, 0, 65536},  {0xF4CD4998, 0x00, 0x00, 0, 32768},
        {0x42E03E4A, 0x00, 0x02, 118, 8192}, {0xEB2DBA63, 0x00, 0x00, 4, 8192},
        {0x4BBA5080, 0x00, 0x00, 254, 8192}, {0x12345678, 0x00, 0x00, 0, 8192},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.crc);
        ASSERT_NE(load(image_with_crc(k.crc, k.flags6_before)), nullptr);
        // If the forced CRC did not come out right, the later checks would say nothing about the
        // corrections, so this check stops the test.
        ASSERT_EQ(nes_cart_prg_crc(), k.crc);
        EXPECT_EQ(nes_cart->header[6], k.flags6_after);
        EXPECT_EQ(nes_cart_mapper(), k.mapper);
        EXPECT_EQ(nes_cart_sram_size(), k.sram);
    }
}

TEST_F(CartTest, PerGamePrgBytes) {
    ASSERT_NE(load(image_with_crc(0x29401686, 0)), nullptr);
    EXPECT_EQ(nes_cart_prg_data()[0x2B3E], 0x60);
    // The second correction changes only the two bytes named; byte 0x7FE0 lies in page 3 and keeps
    // the page marker 3.
    ASSERT_NE(load(image_with_crc(0xAF2BBCBC, 0)), nullptr);
    EXPECT_EQ(nes_cart_prg_data()[0x7FDF], 0xFF);
    EXPECT_EQ(nes_cart_prg_data()[0x7FE4], 0x00);
    EXPECT_EQ(nes_cart_prg_data()[0x7FE0], 3); // page 3 around it untouched
}

TEST_F(CartTest, DatabaseOverridesHeaderAndCorrectionsWinOverIt) {
    // The fifth field is flags6 in decimal: 17 = 0x11 gives mapper 1 and vertical mirroring, and 8
    // gives four-screen. The last field is the TV region.
    const char* text = "0;02863604;Corrected;8;0;a;b;E\n" // four-screen, 50 Hz
                       "0;1A2B3C4D;Plain;17;0;a;b;U\n";
    nes_db_parse(text, uint32_t(fe_strlen(text)));
    ASSERT_EQ(nes_db_count, 2u);

    ASSERT_NE(load(image_with_crc(0x1A2B3C4D, 0x00)), nullptr);
    EXPECT_EQ(nes_cart->db_hit, 1);
    // orig_flags6 keeps the image's own flags6 even when the database record replaces it.
    EXPECT_EQ(nes_cart->orig_flags6, 0x00);
    EXPECT_EQ(nes_cart_mapper(), 1);
    EXPECT_EQ(nes_cart_mirroring(), 1);
    EXPECT_EQ(nes_cart_tv_system(), 1);

    ASSERT_NE(load(image_with_crc(0x02863604, 0x00)), nullptr);
    EXPECT_EQ(nes_cart->db_hit, 1);
    // The per-game correction for 0x02863604 sets flags6 to 0x01, overriding the record's 8, while
    // the record's region E still sets TV system 2.
    EXPECT_EQ(nes_cart_mirroring(), 1); // the correction's vertical beats the record's four-screen
    EXPECT_EQ(nes_cart_tv_system(), 2); // not 1: the 50 Hz loop

    // Non-iNES forms have CRC 0 and never meet the database.
    nes_db_parse("0;0;Zero;255;255;a;b;J\n", 22);
    Bytes img = nes_nsf_image(1000);
    ASSERT_NE(load(img), nullptr);
    EXPECT_EQ(nes_cart->db_hit, 0);
    EXPECT_EQ(nes_cart_mapper(), 12);
}

// Every prefix and random byte flips of each fixture: the loader accepts or refuses, and what it
// accepts the mapper framework can map without leaving the data areas.
TEST_F(CartTest, TruncatedAndMutatedImagesAreSafe) {
    Bytes unif = nes_unif_header();
    nes_unif_chunk(
        &unif, "MAPR",
        {'B', 'T', 'L', '-', 'M', 'A', 'R', 'I', 'O', '1', '-', 'M', 'A', 'L', 'E', 'E'});
    nes_unif_chunk(&unif, "PRG0", nes_fill(300, 1));
    nes_unif_chunk(&unif, "PRG1", nes_fill(40, 2));
    nes_unif_chunk(&unif, "CHR0", nes_fill(70, 3));
    Bytes ines20 = nes_ines_image(4, 0);
    nes_set_mapper(&ines20, 20);
    Bytes side = nes_disk_side(7, {3, 4});
    const Bytes fixtures[] = {
        nes_ines_image(1, 1, 0, 0, true),
        ines20,
        nes_fds_image({side}),
        nes_container_image({side}, 19),
        nes_container_image({side}, 26),
        nes_nsf_image(600),
        unif,
    };
    // nesmap_reset_record writes the bank geometry into nes_mapper, so it must point at a zeroed
    // NesMapper while the probes run; it is freed and nulled at the end.
    nes_mapper = static_cast<NesMapper*>(fe_zalloc(sizeof(NesMapper)));
    ASSERT_NE(nes_mapper, nullptr);
    std::mt19937 rng(12345);
    auto probe = [&](const uint8_t* b, size_t n) {
        // A refused image needs no further check; an accepted one must give a geometry whose PRG
        // and CHR pages all fit the loaded areas.
        if (!nes_cart_load(uint32_t(n), b)) return;
        nesmap_reset_record();
        // Every CHR page the geometry allows must lie inside the CHR area.
        const NesMapper& m = *nes_mapper;
        EXPECT_LE(uint64_t(m.prg_8k_count) * 8192, nes_cart_prg_bytes());
        EXPECT_LE(uint64_t(m.chr_1k_count) * 1024, nes_cart_chr_bytes());
    };
    for (const Bytes& f : fixtures) {
        // Prefixes: one exact-size copy whose tail is made unreadable byte by byte, so that any
        // read past the prefix is reported.
        std::unique_ptr<uint8_t[]> copy(new uint8_t[f.size()]);
        fe_memcpy(copy.get(), f.data(), int(f.size()));
        // The probe at size n runs before byte n-1 is poisoned, so each shorter prefix sees the
        // bytes beyond it unreadable, down to the empty prefix at n = 0.
        for (size_t n = f.size();; n--) {
            probe(copy.get(), n);
            if (n == 0) break;
            POISON(copy.get() + n - 1, 1);
        }
        // The whole copy is made readable again before unique_ptr frees it.
        UNPOISON(copy.get(), f.size());
        for (int round = 0; round < 400; round++) {
            Bytes m = f;
            int flips = 1 + int(rng() % 6);
            for (int i = 0; i < flips; i++) {
                // Mostly headers and chunk or block headers, sometimes anywhere.
                size_t at = (rng() % 4) ? rng() % std::min<size_t>(m.size(), 96) : rng() % m.size();
                m[at] = uint8_t(rng());
            }
            probe(m.data(), m.size());
        }
    }
    fe_free(nes_mapper);
    nes_mapper = nullptr;
}

} // namespace
