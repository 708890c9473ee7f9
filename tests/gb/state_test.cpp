// Game Boy state files: the three layouts' sizes, save-load-save giving the same bytes, a loaded
// state reproducing the frames that followed it, refusal of short files, and crafted files whose
// indices are all out of range.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "gb/gb.h"
#include "support/gb_machine.h"
#include "support/testroms.h"

namespace {

// One file per process: ctest runs the cases of this program side by side.
const std::string kStatePath =
    std::string(HEXCART_BINARY_DIR) + "/gb_state_test." + std::to_string(getpid()) + ".st";

// Saves through gb_save_state into the per-process file, then reads the file back, so each test
// sees exactly the bytes a real save leaves on disk.
std::string save_bytes() {
    const int fd = host_open(kStatePath.c_str(), 1);
    gb_save_state(fd);
    host_close(fd);
    std::string bytes;
    read_whole_file(kStatePath, &bytes);
    return bytes;
}
// Writes the given bytes to the state file first, so gb_load_state reads them exactly as given,
// including truncated or crafted contents.
void load_bytes(const std::string& bytes) {
    std::FILE* f = std::fopen(kStatePath.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    const int fd = host_open(kStatePath.c_str(), 0);
    gb_load_state(fd);
    host_close(fd);
}
// Offset of the first byte that differs (or the shorter length), -1 when equal.
long first_difference(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return long(i);
    // Equal prefixes decide by length: "abc" against "ab" gives 2, the shorter length, while equal
    // strings give -1.
    return a.size() == b.size() ? -1 : long(std::min(a.size(), b.size()));
}

uint32_t picture_crc() {
    std::vector<uint16_t> px;
    if (!gb_picture(&px)) return 0;
    // Each pixel is a uint16_t, so the CRC covers twice the pixel count in bytes; 0 stands for no
    // picture.
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(px.data()), uInt(px.size() * 2)));
}

class GbState : public ::testing::Test {
  protected:
    // Closing the machine and deleting this process's state file keeps one case's file from
    // feeding the next.
    void TearDown() override {
        gb_close();
        std::remove(kStatePath.c_str());
    }
    std::vector<uint8_t> image;
};

TEST_F(GbState, LayoutSizes) {
    struct Row {
        uint8_t color, sgb, ram_code;
        size_t bytes;
    } rows[] = {
        {0x00, 0, 0, 25703},         // monochrome without RAM still saves 8 KB of it
        {0x80, 0, 3, 83221},         // Color with 32 KB
        {0x00, 3, 0, 25703 + 21068}, // Super Game Boy section
        {0x00, 0, 2, 25703},
    };
    for (const Row& r : rows) {
        // Each row boots a fresh image and closes it before the next boot; ram codes 0 and 2 both
        // give 25703 bytes.
        image = gb_make_image(2, 0x03, 0, r.ram_code, r.color, r.sgb);
        ASSERT_TRUE(gb_boot(&image));
        EXPECT_EQ(save_bytes().size(), r.bytes) << int(r.color) << " " << int(r.sgb);
        gb_close();
    }
}

TEST_F(GbState, SaveLoadSaveGivesTheSameBytes) {
    for (uint8_t color : {uint8_t(0), uint8_t(0x80)})
        for (uint8_t sgb : {uint8_t(0), uint8_t(3)}) {
            image = gb_make_image(4, 0x1B, 1, 3, color, sgb);
            ASSERT_TRUE(gb_boot(&image));
            for (int f = 0; f < 5; f++)
                gb_emulate_frame(0);
            // These writes land after the save, and the writes before load_bytes undo them, so the
            // reads at 0xC123 and 0x4001 show what the load restored.
            gb_mem_write(0x2000, 3);
            gb_mem_write(0xC123, 0x77);
            const std::string first = save_bytes();
            gb_mem_write(0xC123, 0x00);
            gb_mem_write(0x2000, 1);
            load_bytes(first);
            EXPECT_EQ(gb_mem_read(0xC123), 0x77);
            EXPECT_EQ(gb_mem_read(0x4001), 3);
            // A second save of the loaded machine must match the first byte for byte; a difference
            // reports its offset.
            EXPECT_EQ(first_difference(save_bytes(), first), -1) << int(color) << " " << int(sgb);
            gb_close();
        }
}

TEST_F(GbState, LoadedStateReproducesTheFollowingFrames) {
    for (const char* rom :
         {"gb/blargg/dmg_sound/dmg_sound.gb", "gb/blargg/cpu_instrs/cpu_instrs.gb"}) {
        const std::string path = testrom_path(rom);
        // A missing ROM skips the whole test, including any ROM already checked.
        if (path.empty()) GTEST_SKIP() << "test ROM not found: " << rom;
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        image.assign(bytes.begin(), bytes.end());
        ASSERT_TRUE(gb_boot(&image));
        // 300 frames settle the ROM, with the flag set only for the last ten.
        for (int f = 0; f < 300; f++)
            gb_emulate_frame(f >= 290);
        const std::string state = save_bytes();
        for (int f = 0; f < 100; f++)
            gb_emulate_frame(1);
        const uint32_t expected = picture_crc();
        gb_close();

        // The same image boots again, so only the loaded state carries the first run's progress
        // into the next 100 frames.
        ASSERT_TRUE(gb_boot(&image));
        load_bytes(state);
        for (int f = 0; f < 100; f++)
            gb_emulate_frame(1);
        EXPECT_EQ(picture_crc(), expected) << rom;
        gb_close();
    }
}

TEST_F(GbState, ShortFileIsRefusedAndChangesNothing) {
    image = gb_make_image(2, 0x01, 0, 0, 0x80);
    ASSERT_TRUE(gb_boot(&image));
    gb_mem_write(0xC000, 0x42);
    const std::string before = save_bytes();
    // The cuts cover empty, shorter than four bytes, exactly four, mid-file and two bytes short of
    // a full state.
    for (size_t cut : {size_t(0), size_t(3), size_t(4), size_t(40000), before.size() - 2}) {
        std::string damaged = before.substr(0, cut);
        for (char& c : damaged)
            c = char(0xA5);
        // For cuts of four or more bytes, the first four bytes become the little-endian word 3,
        // the value this Color image's own save is given in the crafted test, so only the length
        // is wrong.
        if (cut >= 4) damaged[0] = 3, damaged[1] = damaged[2] = damaged[3] = 0;
        load_bytes(damaged);
        // A refused load must leave every byte of the next save as before, including the 0x42 at
        // 0xC000.
        EXPECT_EQ(first_difference(save_bytes(), before), -1) << cut;
    }
}

TEST_F(GbState, OutOfRangeWordsLoadSafely) {
    for (uint8_t color : {uint8_t(0), uint8_t(0x80)})
        for (uint8_t sgb : {uint8_t(0), uint8_t(3)}) {
            image = gb_make_image(4, 0x13, 1, 3, color, sgb);
            ASSERT_TRUE(gb_boot(&image));
            // Every byte 0xFF, then the same with the ROM bank index at the largest int (one more
            // would overflow).
            const size_t rom_index_at = size_t((color ? 49444 : 16676) + gb_cart_ram_size());
            for (bool largest_index : {false, true}) {
                std::string crafted(save_bytes().size(), char(0xFF));
                crafted[0] = color ? 3 : 2, crafted[1] = crafted[2] = crafted[3] = 0;
                // With the other three bytes already 0xFF, setting the top byte to 0x7F makes the
                // little-endian word 0x7FFFFFFF.
                if (largest_index) crafted[rom_index_at + 3] = 0x7F;
                load_bytes(crafted);
                for (int f = 0; f < 3; f++)
                    gb_emulate_frame(1);
                // The step 0x101 reads 256 addresses, one in each 256-byte page; the test has no
                // expectations and passes when these reads, frames and the HDMA call finish.
                for (uint32_t a = 0; a < 0x10000; a += 0x101)
                    gb_mem_read(a);
                gb_hdma_block();
            }
            gb_close();
        }
}

} // namespace
