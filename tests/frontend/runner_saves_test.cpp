// Saved games through the runner, console by console: a small image whose program adds 1 to a
// byte of its battery RAM, flash or backup RAM each run. The first run makes the SAVE folder and
// leaves the save with 1, the second loads it and leaves 2; a save file of the wrong size (or a
// damaged flash save) is left byte for byte as it was, and the game starts from a blank memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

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
    const char* save; // the save file, relative to the base folder
    int size;         // its size (0: of the layout that the row checks itself)
    long counter_at;  // offset of the byte that the program counts up (-1: flash layout)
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
    {"GameBoyMbc1", "Quest.gb", gb_mbc1, "SAVE/Quest.srm", 8192, 0},
    {"GameBoyMbc2HalfBytes", "Quest.gb", gb_mbc2, "SAVE/Quest.srm", 512, 0},
    {"GameBoyMbc3", "Quest.gbc", gb_mbc3, "SAVE/Quest.srm", 32768, 0},
    {"GameBoyMbc5", "Quest.gb", gb_mbc5, "SAVE/Quest.srm", 131072, 0},
    {"GameBoyMbc7Eeprom", "Quest.gb", gb_mbc7, "SAVE/Quest.srm", 512, 0},
    {"GameBoyHuc3", "Quest.sgb", gb_huc3, "SAVE/Quest.srm", 8192, 0},
    {"MasterSystem", "Quest.sms", sms_image, "SAVE/Quest.srm", 32768, 0},
    {"GameGear", "Quest.gg", sms_image, "SAVE/Quest.srm", 32768, 0},
    {"Nes", "Quest.nes", nes_image, "SAVE/Quest.srm", 8192, 0},
    {"NeoGeoPocketFlash", "Quest.ngc", ngp_image, "SAVE/Quest.flash", 0, -1},
    {"WonderSwanSram", "Quest.ws", ws_image, "SAVE/Quest.srm", 8192, 0},
    {"PcEngineBackupRam", "Quest.pce", pce_image, "wram.dat", 8192, 0},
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
    const bool battery = std::string(c.save).rfind("SAVE/", 0) == 0;
    EXPECT_NE(err.find(std::string("Cannot keep the ") + (battery ? "battery" : "backup") +
                       " save: " + save + ": "),
              std::string::npos)
        << err;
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

// The backup memories of the wrong size: not loaded, not written over, one line each at load and
// at close. A sparse 4 GB file stands for a huge one (compared by its size, inode and time).
TEST(RunnerBackups, ABackupOfAnotherSizeIsLeftByteForByte) {
    struct Case {
        const char* file;
        const char* image_name;
        Image (*build)();
        int size;
        std::vector<int64_t> wrong;
    };
    const Case cases[] = {
        {"wram.dat", "Quest.pce", pce_image, 8192, {0, 4096, 8191, 8193, 16384, int64_t(1) << 32}},
        {"swan.eep", "Quest.ws", ws_image, 1024, {0, 1023, 1025, 2048, int64_t(1) << 32}},
    };
    for (const Case& c : cases) {
        for (int64_t size : c.wrong) {
            TempDir dir;
            FrontendState state{"/tmp"};
            const Image image = c.build();
            const std::string path = dir.file(c.image_name), backup = dir.file(c.file);
            ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
            const bool huge = size > 65536;
            ASSERT_TRUE(write_file(backup, huge ? "" : std::string(size_t(size), 'b')));
            if (huge) {
                ASSERT_EQ(::truncate(backup.c_str(), off_t(size)), 0);
            }
            struct stat before, after;
            ASSERT_EQ(::stat(backup.c_str(), &before), 0);
            std::string out, err;
            EXPECT_EQ(run_frames(dir.path(), path, &out, &err), 0) << err;
            ASSERT_EQ(::stat(backup.c_str(), &after), 0);
            EXPECT_EQ(after.st_size, size) << c.file;
            EXPECT_EQ(after.st_ino, before.st_ino) << c.file << " " << size;
            EXPECT_EQ(after.st_mtime, before.st_mtime) << c.file << " " << size;
            if (!huge) {
                EXPECT_EQ(read_file(backup), std::string(size_t(size), 'b'));
            }
            EXPECT_EQ(err, "Backup memory " + backup + " has " + std::to_string(size) +
                               " bytes, not " + std::to_string(c.size) +
                               ": not loaded, left as it is\n" + "Cannot keep the backup save: " +
                               backup + ": the file there was not loaded and is left as it is\n");
        }
    }
}

// A base folder of 1,100 characters keeps every save; one so long that the battery file's path
// passes what the system accepts says so.
TEST(RunnerBackups, LongBaseFoldersKeepTheirSavesOrSaySo) {
    TempDir top;
    std::string base = top.path();
    while (base.size() < 1100) {
        base += "/" + std::string(std::min<size_t>(200, 1100 - base.size() - 1), 'f');
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0) << base.size();
    }
    ASSERT_EQ(base.size(), 1100u);
    FrontendState state{"/tmp"};
    const Image pce = pce_image(), gb = gb_mbc1();
    ASSERT_TRUE(write_file(base + "/Quest.pce", std::string(pce.begin(), pce.end())));
    ASSERT_TRUE(write_file(base + "/Quest.gb", std::string(gb.begin(), gb.end())));
    std::string out, err;
    EXPECT_EQ(run_frames(base, base + "/Quest.pce", &out, &err), 0);
    EXPECT_EQ(run_frames(base, base + "/Quest.gb", &out, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(read_file(base + "/wram.dat").size(), 8192u);
    EXPECT_EQ(read_file(base + "/SAVE/Quest.srm").size(), 8192u);

    // Grown to 4,090 characters, its "SAVE/Quest.srm" passes the system's limit.
    while (base.size() < 4090) {
        base += "/" + std::string(std::min<size_t>(200, 4090 - base.size() - 1), 'g');
        ASSERT_EQ(::mkdir(base.c_str(), 0755), 0) << base.size();
    }
    // the image lies higher up: only the battery file's own path is too long
    ASSERT_TRUE(write_file(top.path() + "/Quest.gb", std::string(gb.begin(), gb.end())));
    EXPECT_EQ(run_frames(base, top.path() + "/Quest.gb", &out, &err), 0);
    EXPECT_EQ(err,
              "Cannot keep the battery save: " + base + "/SAVE/Quest.srm: File name too long\n");
}

// A FIFO in place of any file the program opens: the runner is never held at it, and says what
// it refused. Each run is the built runner in a process of its own (system files are read once
// a process), killed if it has not ended in time.
TEST(RunnerBackups, AFifoInPlaceOfAnyFileIsRefusedWithoutWaiting) {
    const std::string exe = std::string(HEXCART_BINARY_DIR) + "/tools/hexcart-run";
    if (::access(exe.c_str(), X_OK) != 0) GTEST_SKIP() << "the runner is not built: " << exe;
    struct Case {
        const char* fifo; // relative to the base folder
        const char* image_name;
        Image (*build)();
        const char* said; // what standard error holds, after the path of the FIFO
        int rc;
    };
    const Case cases[] = {
        {"SAVE/Quest.srm", "Quest.gb", gb_mbc1, " is not a regular file: not loaded", 0},
        {"SAVE/Quest.flash", "Quest.ngc", ngp_image, " is not a regular file: not loaded", 0},
        {"wram.dat", "Quest.pce", pce_image, " is not a regular file: not loaded", 0},
        {"swan.eep", "Quest.ws", ws_image, " is not a regular file: not loaded", 0},
        {"SYSCARD.ROM", "Quest.toc", nullptr, " is not a regular file: not read", 3},
        {"famicom.dat", "Quest.nes", nes_image, " is not a regular file: not read", 0},
        {"nesdbase.dat", "Quest.nes", nes_image, " is not a regular file: not read", 0},
        {"diskrom.sys", "Quest.nes", nes_image, " is not a regular file: not read", 0},
        {"Quest.gb", "Quest.gb", nullptr, "", 3},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
        const std::string path = dir.file(c.image_name), fifo = dir.file(c.fifo);
        if (c.build) {
            const Image image = c.build();
            ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
        } else if (path != fifo) {
            ASSERT_TRUE(write_file(path, "1 Data 0 2 0 0\n"));
        }
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
        const std::string log = dir.file("err.txt");
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
            ::dup2(::open("/dev/null", O_WRONLY), 1);
            ::execl(exe.c_str(), exe.c_str(), "--frames", "5", "--base", dir.path().c_str(),
                    path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        pid_t done = 0;
        while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (done == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << c.fifo << ": the runner waited at the FIFO";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.rc) << c.fifo;
        const std::string err = read_file(log);
        if (c.said[0]) {
            EXPECT_NE(err.find(fifo + c.said), std::string::npos) << c.fifo << "\n" << err;
        }
        if (c.rc) {
            EXPECT_NE(err.find("cannot load"), std::string::npos) << c.fifo << "\n" << err;
        }
        struct stat st;
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.fifo << " was replaced";
        std::printf("%s: ended in %.0f ms\n", c.fifo, took.count() * 1000);
    }
}

} // namespace
