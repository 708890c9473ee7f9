// The flash save: the blocks written through the flash (commands and the BIOS service alike)
// are kept at close with their offsets and laid over the image at the next load; a file that is
// damaged, of another version or of another image, or whose blocks leave the image, is refused
// whole and left as it is.
#include <gtest/gtest.h>

#include <zlib.h>

#include "frontend/frontend.h"
#include "ngp/ngp.h"
#include "ngp/tlcs_bus.h"
#include "support/files.h"
#include "support/ngp_cart.h"

namespace {

void put32(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        (*s)[at + size_t(i)] = char(v >> (8 * i));
}
uint32_t crc_of(const std::string& s, size_t n) {
    return uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), uInt(n)));
}
// Puts the trailing CRC right after an edit.
void reseal(std::string* s) {
    put32(s, s->size() - 4, crc_of(*s, s->size() - 4));
}

class NgpFlashSave : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_EQ(fe_set_base_dir((dir.path() + "/exe").c_str()), 1);
        ASSERT_EQ(fe_set_current_game((dir.path() + "/Pocket.ngc").c_str()), 1);
        NgpCartFields fields;
        fields.size = 0x20000;
        image = ngp_make_cart(fields, {0x68, 0xFE});
        flash = dir.file("SAVE/Pocket.flash");
    }
    void TearDown() override {
        ngp_close();
        fe_set_current_game("");
    }
    // Loads the image, writes value at two cartridge offsets through the flash command and at a
    // third through the BIOS flash service, closes.
    void play_and_write(uint8_t value) {
        ASSERT_TRUE(ngp_load(&image, 1));
        for (uint32_t offset : {0x4001u, 0x1FFFEu}) {
            ngp_write8(0x205555, 0xAA);
            ngp_write8(0x200000 + offset, value);
        }
        ngp_flash_service_begin();
        ngp_write8(0x20A000, value);
        ngp_flash_service_end();
        ngp_close();
    }
    TempDir dir;
    std::vector<uint8_t> image;
    std::string flash;
};

TEST_F(NgpFlashSave, WrittenBlocksAreKeptAndComeBack) {
    play_and_write(0x11);
    const std::string file = read_file(flash);
    // header, three 8 KB blocks (0x4000, 0xA000, 0x1E000) with their offsets, the CRC
    ASSERT_EQ(file.size(), 24u + 3 * (8 + 0x2000) + 4);
    EXPECT_EQ(file.compare(0, 8, "NGPFLASH"), 0);
    ASSERT_TRUE(ngp_load(&image, 1));
    EXPECT_EQ(ngp_read8(0x204001), 0x11);
    EXPECT_EQ(ngp_read8(0x21FFFE), 0x11);
    EXPECT_EQ(ngp_read8(0x20A000), 0x11);
    EXPECT_EQ(ngp_read8(0x204002), image[0x4002]);
    EXPECT_EQ(image[0x4001], 0xFF); // the frontend's buffer is not touched
    // A run that writes nothing keeps the same file; blocks restored stay in it.
    ngp_close();
    EXPECT_EQ(read_file(flash), file);
    ASSERT_TRUE(ngp_load(&image, 1));
    ngp_write8(0x205555, 0xAA);
    ngp_write8(0x208000, 0x22);
    ngp_close();
    EXPECT_EQ(read_file(flash).size(), 24u + 4 * (8 + 0x2000) + 4);
}

TEST_F(NgpFlashSave, AGameThatNeverWritesItsFlashLeavesNoFile) {
    ASSERT_TRUE(ngp_load(&image, 1));
    ngp_write8(0x204000, 0x12); // not armed: the write is lost
    ngp_close();
    EXPECT_EQ(read_file(flash), "");
}

TEST_F(NgpFlashSave, DamagedOrForeignFilesAreRefusedWhole) {
    play_and_write(0x33);
    const std::string good = read_file(flash);
    struct Case {
        const char* what;
        void (*edit)(std::string*);
    };
    const Case cases[] = {
        {"a flipped data byte", [](std::string* s) { (*s)[40] ^= 1; }},
        {"cut short", [](std::string* s) { s->resize(s->size() - 100); }},
        {"another magic", [](std::string* s) { (*s)[0] = 'X', reseal(s); }},
        {"version 2", [](std::string* s) { put32(s, 8, 2), reseal(s); }},
        {"another image size", [](std::string* s) { put32(s, 12, 0x40000), reseal(s); }},
        {"another image", [](std::string* s) { put32(s, 16, 0x12345678), reseal(s); }},
        {"more blocks than the flash has",
         [](std::string* s) { put32(s, 20, 0x10000), reseal(s); }},
        {"a block past the image", [](std::string* s) { put32(s, 24, 0x1F000), reseal(s); }},
        {"a block of length 0", [](std::string* s) { put32(s, 28, 0), reseal(s); }},
        {"a block longer than the file",
         [](std::string* s) { put32(s, 28, 0x7FFFFFFF), reseal(s); }},
        {"bytes after the last block",
         [](std::string* s) {
             s->insert(s->size() - 4, "extra");
             reseal(s);
         }},
        {"empty", [](std::string* s) { s->clear(); }},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        c.edit(&bad);
        ASSERT_TRUE(write_file(flash, bad));
        fe_set_current_game((dir.path() + "/Pocket.ngc").c_str());
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(ngp_load(&image, 1));
        EXPECT_EQ(ngp_read8(0x204001), 0xFF) << c.what; // nothing laid over the image
        EXPECT_EQ(ngp_read8(0x21FFFE), 0xFF) << c.what;
        ngp_write8(0x205555, 0xAA);
        ngp_write8(0x204001, 0x44);
        ngp_close();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(flash), bad) << c.what;
        EXPECT_NE(err.find("Flash save " + flash + " is damaged or belongs to another game"),
                  std::string::npos)
            << c.what << ": " << err;
    }
}

} // namespace
