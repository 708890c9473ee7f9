// Saved games through the runner, console by console: a small image whose program adds 1 to a
// byte of its battery RAM, flash or backup RAM each run. The first run makes the SAVE folder and
// leaves the save with 1, the second loads it and leaves 2; a save file of the wrong size (or a
// damaged flash save) is left byte for byte as it was, and the game starts from a blank memory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fe_test_support.h"
#include "support/gb_machine.h"
#include "support/nes_images.h"
#include "support/ngp_cart.h"
#include "support/ws_images.h"

#define HEXCART_RUN_NO_MAIN
#include "../../tools/hexcart-run.cpp"

namespace {

using Image = std::vector<uint8_t>;

// Master System and Game Gear: map the cartridge RAM at 0x8000, INC (0x8000), then spin.
Image sms_image() {
    Image rom(0x8000, 0x00);
    const uint8_t code[] = {0xF3,                   // DI
                            0x3E, 0x08,             // LD A,0x08
                            0x32, 0xFC, 0xFF,       // LD (0xFFFC),A: RAM at 0x8000
                            0x21, 0x00, 0x80, 0x34, // LD HL,0x8000; INC (HL)
                            0x18, 0xFE};            // JR -2
    std::copy(std::begin(code), std::end(code), rom.begin());
    return rom;
}

// NES, mapper 0 with a battery: INC $6000, then spin.
Image nes_image() {
    Image image = nes_ines_image(1, 1, 0x02);
    const uint8_t code[] = {0xEE, 0x00, 0x60,  // INC $6000
                            0x4C, 0x03, 0xC0}; // JMP $C003
    std::copy(std::begin(code), std::end(code), image.begin() + 16);
    image[16 + 0x3FFC] = 0x00; // reset vector $C000
    image[16 + 0x3FFD] = 0xC0;
    return image;
}

// Neo Geo Pocket: arm a flash command, then the byte at 0x20C000 plus 1 goes back there.
constexpr uint32_t NGP_SAVED_OFFSET = 0xC000;
Image ngp_image() {
    NgpCartFields fields;
    fields.size = 0x10000;
    return ngp_make_cart(fields, {0xC2, 0x00, 0xC0, 0x20, 0x21,       // LD A,(0x20C000)
                                  0xC9, 0x61,                         // INC 1,A
                                  0xF2, 0x55, 0x55, 0x20, 0x00, 0xAA, // LD (0x205555),0xAA
                                  0xF2, 0x00, 0xC0, 0x20, 0x41,       // LD (0x20C000),A
                                  0x68, 0xFE});                       // JR T,$
}

// WonderSwan with 8 KB of SRAM: DS = 1000h, INC BYTE [0], then spin.
Image ws_image() {
    WsImageSpec spec;
    spec.save_type = 0x01;
    spec.code = {0xB8, 0x00, 0x10, 0x8E, 0xD8, 0xFE, 0x06, 0x00, 0x00, 0xEB, 0xFE};
    return ws_build_image(spec);
}

// PC Engine: the backup RAM (bank 0xF7) at 0x4000, INC 0x4000, then spin.
Image pce_image() {
    Image rom(0x2000, 0xFF);
    const uint8_t code[] = {0x78, 0xA9, 0xF7, 0x53, 0x04, // SEI; LDA #$F7; TAM #$04
                            0xEE, 0x00, 0x40,             // INC $4000
                            0x80, 0xFE};                  // BRA -2
    std::copy(std::begin(code), std::end(code), rom.begin());
    rom[0x1FFE] = 0x00; // reset vector $E000
    rom[0x1FFF] = 0xE0;
    return rom;
}

struct SaveCase {
    const char* name;
    const char* image_name;
    Image (*build)();
    const char* save;  // the save file, relative to the base folder
    int size;          // its size (0: of the layout that the row checks itself)
    long counter_at;   // offset of the byte that the program counts up (-1: flash layout)
    bool size_checked; // a file of another size is refused
};

Image gb_mbc1() {
    return gb_make_ram_counter(0x03, 2);
}
Image gb_mbc2() {
    return gb_make_ram_counter(0x06, 0);
}
Image gb_mbc3() {
    return gb_make_ram_counter(0x13, 3);
}
Image gb_mbc5() {
    return gb_make_ram_counter(0x1B, 4);
}
Image gb_mbc7() {
    return gb_make_ram_counter(0x22, 0);
}
Image gb_huc3() {
    return gb_make_ram_counter(0xFE, 2);
}

const SaveCase CASES[] = {
    {"GameBoyMbc1", "Quest.gb", gb_mbc1, "SAVE/Quest.srm", 8192, 0, true},
    {"GameBoyMbc2HalfBytes", "Quest.gb", gb_mbc2, "SAVE/Quest.srm", 512, 0, true},
    {"GameBoyMbc3", "Quest.gbc", gb_mbc3, "SAVE/Quest.srm", 32768, 0, true},
    {"GameBoyMbc5", "Quest.gb", gb_mbc5, "SAVE/Quest.srm", 131072, 0, true},
    {"GameBoyMbc7Eeprom", "Quest.gb", gb_mbc7, "SAVE/Quest.srm", 512, 0, true},
    {"GameBoyHuc3", "Quest.sgb", gb_huc3, "SAVE/Quest.srm", 8192, 0, true},
    {"MasterSystem", "Quest.sms", sms_image, "SAVE/Quest.srm", 32768, 0, true},
    {"GameGear", "Quest.gg", sms_image, "SAVE/Quest.srm", 32768, 0, true},
    {"Nes", "Quest.nes", nes_image, "SAVE/Quest.srm", 8192, 0, true},
    {"NeoGeoPocketFlash", "Quest.ngc", ngp_image, "SAVE/Quest.flash", 0, -1, true},
    {"WonderSwanSram", "Quest.ws", ws_image, "SAVE/Quest.srm", 8192, 0, true},
    {"PcEngineBackupRam", "Quest.pce", pce_image, "wram.dat", 8192, 0, false},
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

// One run of 10 frames of image with dir as the base folder: the exit code, with what it wrote.
int run_frames(const std::string& dir, const std::string& image, std::string* out,
               std::string* err) {
    std::vector<std::string> args = {"hexcart-run", "--frames", "10", "--base", dir, image};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int rc = hexcart_run(int(args.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    *err = ::testing::internal::GetCapturedStderr();
    fe_reset_registry();
    return rc;
}

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint8_t(s[at + size_t(i)]);
    return v;
}

class RunnerSaves : public ::testing::TestWithParam<SaveCase> {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        const Image image = GetParam().build();
        path = dir.file(GetParam().image_name);
        ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
        save = dir.file(GetParam().save);
    }
    void run_once() { EXPECT_EQ(run_frames(dir.path(), path, &out, &err), 0) << out << err; }
    // The byte that the program counts, from the save file as it is now (-1: none there).
    int counter() {
        const std::string bytes = read_file(save);
        const SaveCase& c = GetParam();
        if (c.counter_at >= 0) {
            if (int(bytes.size()) != c.size) return -1;
            return uint8_t(bytes[size_t(c.counter_at)]);
        }
        // the flash layout: header, then one 8 KB block holding the counted byte
        if (bytes.size() != 24 + 8 + 0x2000 + 4 || bytes.compare(0, 8, "NGPFLASH") != 0 ||
            le32(bytes, 20) != 1 || le32(bytes, 24) != NGP_SAVED_OFFSET ||
            le32(bytes, 28) != 0x2000)
            return -1;
        return uint8_t(bytes[32]);
    }
    TempDir dir;
    FrontendState state{"/tmp"};
    std::string path, save, out, err;
};

TEST_P(RunnerSaves, TheSaveIsMadeLoadedAndKept) {
    const SaveCase& c = GetParam();
    const bool counts_from_ff = c.counter_at < 0; // erased flash reads 0xFF: 1 run gives 0x00
    const int first = counts_from_ff ? 0x00 : 1;
    run_once();
    struct stat st;
    if (std::string(c.save).rfind("SAVE/", 0) == 0) {
        ASSERT_EQ(::stat(dir.file("SAVE").c_str(), &st), 0) << "no SAVE folder made\n" << err;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    EXPECT_EQ(counter(), first) << err;
    run_once();
    EXPECT_EQ(counter(), first + 1) << err;
    EXPECT_EQ(err, "");
    if (!c.size_checked) return;

    // A file this game cannot take is not loaded and is left as it is.
    std::string foreign = read_file(save);
    if (counts_from_ff)
        foreign[40] ^= 1; // a damaged block: the checksum no longer holds
    else
        foreign += "x";
    ASSERT_TRUE(write_file(save, foreign));
    run_once();
    EXPECT_EQ(read_file(save), foreign);
    EXPECT_NE(err.find(save + " "), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot keep the battery save: " + save + ": "), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Consoles, RunnerSaves, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<SaveCase>& info) {
                             return std::string(info.param.name);
                         });

// A Game Boy cartridge without a battery keeps nothing.
TEST(RunnerSavesNoBattery, NoFileForACartridgeWithoutBattery) {
    TempDir dir;
    FrontendState state{"/tmp"};
    const Image image = gb_make_ram_counter(0x02, 2); // MBC1 with RAM, no battery
    const std::string path = dir.file("Plain.gb");
    ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
    std::string out, err;
    EXPECT_EQ(run_frames(dir.path(), path, &out, &err), 0) << out << err;
    struct stat st;
    EXPECT_NE(::stat(dir.file("SAVE").c_str(), &st), 0);
}

} // namespace
