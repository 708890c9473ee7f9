// The CD-ROM unit at register level (bus phases, commands, sector reads, TOC replies, audio
// requests, ADPCM memory), the TOC text, data track files, the system card load and the arcade
// card.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "support/pce_machine.h"

namespace {

constexpr char TOC[] = "1 Data 0 2 0 0\n2 Audio 3 10 5 14105\n";

// A data track whose sector n is filled with the byte n + seed.
PceBytes data_track(int sectors, int seed = 0) {
    PceBytes b(size_t(sectors) * PCE_SECTOR);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i / PCE_SECTOR + size_t(seed));
    return b;
}

class CdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = pce_card(1);
        ASSERT_TRUE(pce_boot(&image_));
        folder_ = pce_test_base();
        toc_path_ = folder_ + "game.toc";
        pce_write_file(folder_ + "01.iso", data_track(40));
        ASSERT_TRUE(fe_set_current_game(toc_path_.c_str()));
        parse(TOC);
        headless_reset();
    }
    void TearDown() override {
        pce_shutdown();
        std::remove((folder_ + "01.iso").c_str());
        std::remove((folder_ + "02.iso").c_str());
        std::remove((folder_ + "SYSCARD.ROM").c_str());
    }
    static int parse(const std::string& text) {
        return pce_toc_parse(static_cast<int>(text.size()),
                             reinterpret_cast<const uint8_t*>(text.data()));
    }
    static uint8_t rd(int reg) { return pce_cd_read(static_cast<uint16_t>(0x1800 + reg)); }
    static void wr(int reg, uint8_t v) { pce_cd_write(static_cast<uint16_t>(0x1800 + reg), v); }
    static void ack() {
        wr(2, 0x80);
        wr(2, 0x00);
    }
    // One byte from the host: data, then ACK up and down.
    static void send(uint8_t b) {
        wr(1, b);
        ack();
    }
    // From the status phase: the message phase, then bus free.
    static void expect_message_then_bus_free() {
        ack();
        EXPECT_EQ(rd(0) & 0x20, 0x20);
        ack();
        EXPECT_EQ(rd(0) & 0x80, 0x00);
    }
    static void command(std::initializer_list<uint8_t> bytes) {
        wr(0, 0x81); // select
        for (uint8_t b : bytes)
            send(b);
    }
    PceBytes image_;
    std::string folder_, toc_path_;
};

TEST_F(CdTest, TestUnitReadyAnswersInTheStatusPhase) {
    wr(0, 0x81);
    EXPECT_EQ(rd(0), 0xD0);
    send(0x00);
    EXPECT_EQ(rd(0), 0xD8);
    expect_message_then_bus_free();
}

TEST_F(CdTest, ReadOfTwoSectorsThroughRegister8) {
    command({0x08, 0x00, 0x00, 0x10, 0x02});
    EXPECT_EQ(rd(0), 0xC8);
    std::vector<uint8_t> got;
    for (int i = 0; i < 4096; ++i)
        got.push_back(rd(8));
    EXPECT_EQ(got[0], 0x10);
    EXPECT_EQ(got[2047], 0x10);
    EXPECT_EQ(got[2048], 0x11);
    EXPECT_EQ(got[4095], 0x11);
    EXPECT_EQ(rd(0) & 0x10, 0x10) << "C/D: status phase";
    EXPECT_EQ(rd(8), 0xFF) << "nothing left";
    EXPECT_EQ(headless_cd_log(), (std::vector<int>{-1, -1})) << "every data read stops music";
}

TEST_F(CdTest, ReadOfTwoSectorsThroughRegister1WithHandshakes) {
    command({0x08, 0x00, 0x00, 0x10, 0x02});
    std::vector<uint8_t> got;
    for (int i = 0; i < 4096; ++i) {
        got.push_back(rd(1));
        ack();
    }
    EXPECT_EQ(got[2046], 0x10);
    EXPECT_EQ(got[2047], 0x10) << "the last byte of a sector";
    EXPECT_EQ(got[2048], 0x11) << "the next sector from its first byte";
    EXPECT_EQ(got[4095], 0x11);
    EXPECT_EQ(rd(0) & 0x10, 0x10) << "C/D: status phase after the last byte";
    expect_message_then_bus_free();
}

TEST_F(CdTest, FixedRegistersAndTheSignature) {
    EXPECT_EQ(rd(3), 0x20);
    EXPECT_EQ(rd(3), 0x22);
    EXPECT_EQ(rd(3), 0x20);
    const struct {
        uint16_t address;
        uint8_t want;
    } cases[] = {{0x18C1, 0xAA}, {0x18C2, 0x55}, {0x18C3, 0x03}, {0x18C5, 0xAA}, {0x18C0, 0xFF},
                 {0x18CF, 0xFF}, {0x1805, 0x50}, {0x1806, 0x05}, {0x180C, 0x01}, {0x180F, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(pce_cd_read(c.address), c.want) << std::hex << c.address;
}

TEST_F(CdTest, PlayAndStopReachTheHost) {
    command({0xD8, 0x00, 0x12, 0x00, 0x00});
    EXPECT_EQ(rd(0), 0xD8);
    command({0xD9, 0x00, 0x00, 0x00, 0x00});
    command({0xDA});
    EXPECT_EQ(headless_cd_log(), (std::vector<int>{12, -1}));
    // a new track while one plays, with no stop between
    headless_reset();
    command({0xD8, 0x00, 0x02, 0x00, 0x00});
    command({0xD9, 0x00, 0x00, 0x00, 0x00});
    command({0xD8, 0x00, 0x03, 0x00, 0x00});
    command({0xD9, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(headless_cd_log(), (std::vector<int>{2, 3}));
    command({0xDA});
    // a track still playing at close is stopped: it must not play over the next game
    command({0xD9, 0x00, 0x00, 0x00, 0x00});
    pce_close();
    EXPECT_EQ(headless_cd_log(), (std::vector<int>{2, 3, -1, 3, -1}));
}

TEST_F(CdTest, TocReplies) {
    const struct {
        uint8_t sub, arg;
        std::vector<uint8_t> want;
    } cases[] = {
        {0, 0, {0x01, 0x02}},          // first track 1, last track 2 (BCD)
        {1, 0, {3, 10, 5}},            // the last entry's time as stored
        {2, 0x02, {0x03, 0x10, 0x05}}, // track 2 in BCD; the window counts 3 of its 4 bytes
    };
    for (const auto& c : cases) {
        command({0xDE, c.sub, c.arg});
        std::vector<uint8_t> got;
        for (size_t i = 0; i < c.want.size(); ++i)
            got.push_back(rd(8));
        EXPECT_EQ(got, c.want) << int(c.sub);
        EXPECT_EQ(rd(0) & 0x10, 0x10) << int(c.sub);
    }
}

TEST_F(CdTest, AdpcmMemoryWithItsReadDelay) {
    wr(8, 0x34);
    wr(9, 0x12);
    wr(13, 0x04); // write position = 0x1234
    wr(10, 0x77);
    wr(10, 0x78);
    wr(13, 0x08); // read position = 0x1234, delay 2
    EXPECT_EQ(rd(10), 0xFF);
    EXPECT_EQ(rd(10), 0xFF);
    EXPECT_EQ(rd(10), 0x77);
    EXPECT_EQ(rd(10), 0x78);
    // sectors into ADPCM memory at the transfer address
    wr(8, 0x00);
    wr(9, 0x80);
    wr(13, 0x03);
    command({0x08, 0x00, 0x00, 0x05, 0x02});
    wr(11, 0x02);
    wr(8, 0x00);
    wr(9, 0x80);
    wr(13, 0x08);
    rd(10);
    rd(10);
    EXPECT_EQ(rd(10), 0x05);
    wr(8, 0x00);
    wr(9, 0x88);
    wr(13, 0x08);
    rd(10);
    rd(10);
    EXPECT_EQ(rd(10), 0x06) << "the second sector follows";
}

TEST_F(CdTest, TocTextParsing) {
    EXPECT_EQ(parse(TOC), 1);
    EXPECT_EQ(pce_last_track, 2);
    EXPECT_EQ(pce_toc[1].type, 4);
    EXPECT_EQ(pce_toc[1].lba, 0u);
    EXPECT_EQ(pce_toc[2].type, 0);
    EXPECT_EQ(pce_toc[2].minutes, 3);
    EXPECT_EQ(pce_toc[2].seconds, 10);
    EXPECT_EQ(pce_toc[2].frames, 5);
    EXPECT_EQ(pce_toc[2].lba, 14105u);
    // no line end after the last number: the last track is kept
    EXPECT_EQ(parse("1 Data 0 2 0 0\n2 Audio 3 10 5 14105"), 1);
    EXPECT_EQ(pce_last_track, 2);
    EXPECT_EQ(pce_toc[2].lba, 14105u);
    // a track number past the table is refused
    EXPECT_EQ(parse("1 Data 0 2 0 0\n300 Audio 3 10 5 14105\n"), 0);
    // a word cut at the end of the text is not read past it
    EXPECT_EQ(parse("1 Dat"), 1);
}

TEST_F(CdTest, TrackFileOffsets) {
    parse("1 Data 0 2 0 0\n2 Data 0 4 0 30\n");
    pce_write_file(folder_ + "02.iso", data_track(4, 100));
    uint8_t sector[PCE_SECTOR] = {};
    EXPECT_EQ(pce_cd_read_track_file(sector, 20, 1), int(PCE_SECTOR));
    EXPECT_EQ(sector[0], 20) << "offset 40960 of 01.iso";
    EXPECT_EQ(pce_cd_read_track_file(sector, 31, 1), int(PCE_SECTOR));
    EXPECT_EQ(sector[0], 101) << "offset 2048 of 02.iso";
    EXPECT_EQ(pce_cd_read_track_file(sector, 34, 1), 0) << "past the end of the file";
    // fewer sectors at the end of a file
    std::vector<uint8_t> eight(8 * PCE_SECTOR);
    EXPECT_EQ(pce_cd_read_track_file(eight.data(), 32, 8), int(2 * PCE_SECTOR));
    std::remove((folder_ + "02.iso").c_str());
    EXPECT_EQ(pce_cd_read_track_file(sector, 31, 1), 0) << "missing file";
}

// The data track lies beside the TOC however it was named: a bare name in the working folder,
// "./", a deeper relative path or an absolute one.
TEST_F(CdTest, TrackFileBesideTheTocHoweverItIsNamed) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(folder_.c_str()), 0);
    ::mkdir("disc", 0755);
    pce_write_file(folder_ + "disc/01.iso", data_track(4, 60));
    const struct {
        std::string toc;
        int first_byte;
    } cases[] = {{"game.toc", 0},
                 {"./game.toc", 0},
                 {"disc/game.toc", 60},
                 {folder_ + "disc/game.toc", 60},
                 {folder_ + "game.toc", 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(fe_set_current_game(c.toc.c_str()));
        uint8_t sector[PCE_SECTOR] = {0xEE};
        EXPECT_EQ(pce_cd_read_track_file(sector, 2, 1), int(PCE_SECTOR)) << c.toc;
        EXPECT_EQ(sector[0], c.first_byte + 2) << c.toc;
    }
    std::remove((folder_ + "disc/01.iso").c_str());
    ::rmdir((folder_ + "disc").c_str());
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST_F(CdTest, SectorCacheIsForgottenAtLoadAndNeverServesAFailedFill) {
    command({0x08, 0x00, 0x00, 0x03, 0x01});
    EXPECT_EQ(rd(8), 0x03);
    // a new disc image: the cache must not answer with the old bytes
    pce_write_file(folder_ + "01.iso", data_track(40, 50));
    ASSERT_TRUE(pce_load_image(static_cast<int>(image_.size()), image_.data()));
    command({0x08, 0x00, 0x00, 0x03, 0x01});
    EXPECT_EQ(rd(8), 53);
    // the track file disappears: the unread sector reads as zeros, not as cached bytes
    std::remove((folder_ + "01.iso").c_str());
    command({0x08, 0x00, 0x00, 0x20, 0x01});
    EXPECT_EQ(rd(8), 0x00);
}

TEST_F(CdTest, SystemCardBootsTheDisc) {
    pce_shutdown();
    std::string text(TOC);
    PceBytes toc(text.begin(), text.end());
    fe_set_base_dir(folder_.c_str());
    EXPECT_EQ(pce_load_image_cd(static_cast<int>(toc.size()), toc.data()), 0) << "no card";
    pce_close();
    pce_write_file(folder_ + "SYSCARD.ROM", pce_card(32));
    ASSERT_EQ(pce_load_image_cd(static_cast<int>(toc.size()), toc.data()), 1);
    EXPECT_EQ(pce_map.rom_banks, 32u);
    EXPECT_EQ(pce_last_track, 2);
    ASSERT_TRUE(pce_start());
    pce_run_frame();
    pce_close();
}

TEST_F(CdTest, ArcadeCardPorts) {
    auto aw = [](int reg, uint8_t v) { pce_arcade_write(static_cast<uint16_t>(0x1A00 + reg), v); };
    auto ar = [](int reg) { return pce_arcade_read(static_cast<uint16_t>(0x1A00 + reg)); };
    // port 0: base 0x000100, offset 0x0010, increment 1, control 0x03 (offset used, step it)
    aw(0x02, 0x00);
    aw(0x03, 0x01);
    aw(0x04, 0x00);
    aw(0x05, 0x10);
    aw(0x06, 0x00);
    aw(0x07, 0x01);
    aw(0x08, 0x00);
    aw(0x09, 0x03);
    aw(0x00, 0xAB); // RAM[0x110]; the offset becomes 0x11
    EXPECT_EQ(ar(0x05), 0x11);
    aw(0x05, 0x10);
    EXPECT_EQ(ar(0x00), 0xAB);
    EXPECT_EQ(ar(0x05), 0x11);
    // control bit 4: the base steps instead
    aw(0x09, 0x11);
    ar(0x00);
    EXPECT_EQ(ar(0x02), 0x01);
    EXPECT_EQ(ar(0x03), 0x01);
    // the port registers read back; port 1 is separate
    EXPECT_EQ(ar(0x09), 0x11);
    EXPECT_EQ(ar(0x19), 0x00);
    EXPECT_EQ(ar(0x0B), 0xFF);
    // shift register
    aw(0xE0, 0x01);
    aw(0xE1, 0x00);
    aw(0xE2, 0x00);
    aw(0xE3, 0x00);
    aw(0xE4, 0x04);
    EXPECT_EQ(ar(0xE0), 0x10);
    aw(0xE4, 0x0C); // right by 16 - 12 = 4
    EXPECT_EQ(ar(0xE0), 0x01);
    EXPECT_EQ(ar(0xE4), 0x0C);
    EXPECT_EQ(ar(0xEF), 0x51);
    EXPECT_EQ(ar(0xEE), 0x10);
}

} // namespace
