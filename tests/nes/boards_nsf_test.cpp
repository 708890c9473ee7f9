// Board 12, the NSF player: loading (flat and banked, both layouts), the built-in driver (init,
// play once a frame, the song number on screen, Start for the next song), write protection and
// the real NSF files of the audio tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/boards/nsf.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

// An NSF file: the 128-byte header, then the data.
struct NsfHeader {
    uint16_t load = 0x8000;
    uint16_t init = 0x8000;
    uint16_t play = 0x8020;
    uint8_t songs = 3;
    uint8_t chips = 0;
    uint8_t banks[8] = {};
};

Bytes nsf_file(const NsfHeader& s, const Bytes& data) {
    // The 128-byte header, then the data.
    Bytes f(128 + data.size(), 0);
    std::copy(data.begin(), data.end(), f.begin() + 128);
    f[0] = 'N';
    f[1] = 'E';
    f[2] = 'S';
    f[3] = 'M';
    f[4] = 0x1A;
    f[5] = 1;
    f[6] = s.songs;
    f[7] = 1;
    auto put16 = [&](size_t at, uint16_t v) {
        f[at] = static_cast<uint8_t>(v);
        f[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(8, s.load);
    put16(0x0A, s.init);
    put16(0x0C, s.play);
    for (int i = 0; i < 8; ++i)
        f[0x70 + i] = s.banks[i];
    f[0x7B] = s.chips;
    return f;
}

// Rising crossings of the mean per second in samples [from, to) of the left channel.
double pitch(const std::vector<int16_t>& stereo, size_t from, size_t to) {
    double mean = 0;
    for (size_t i = from; i < to; ++i)
        mean += stereo[2 * i];
    mean /= double(to - from);
    int crossings = 0;
    bool above = stereo[2 * from] > mean;
    for (size_t i = from + 1; i < to; ++i) {
        const bool now = stereo[2 * i] > mean;
        if (now && !above) ++crossings;
        above = now;
    }
    return crossings * 44100.0 / double(to - from);
}

class NsfPlayer : public NesBoardTest {
  protected:
    bool load(const Bytes& file) { return start_image(file); }
    void frames(int n, uint32_t keys = 0) {
        headless_set_keys(keys);
        for (int i = 0; i < n; ++i)
            nes_run_frame();
        headless_set_keys(0);
    }
    static uint8_t ram(uint32_t a) { return nes_machine->ram[a]; }
    static uint8_t cpu(uint32_t a) { return nes_cpu_read(a); }
    // The two tiles of the song number at $2020.
    static std::string song_tiles() {
        char text[8];
        std::snprintf(text, sizeof text, "%02X%02X", nes_ppu.page[8][0x20], nes_ppu.page[8][0x21]);
        return text;
    }
};

// init ($8000): STA $F0 (the song); INC $F2 (init calls); pulse 1 at 440 Hz, full volume; RTS.
// play ($8020): INC $F1 (play calls); RTS.
Bytes simple_tune() {
    Bytes d(0x30, 0);
    const uint8_t init[] = {0x85, 0xF0, 0xE6, 0xF2, 0xA9, 0xBF, 0x8D, 0x00, 0x40, 0xA9,
                            0xFD, 0x8D, 0x02, 0x40, 0xA9, 0x00, 0x8D, 0x03, 0x40, 0x60};
    const uint8_t play[] = {0xE6, 0xF1, 0x60};
    std::copy(std::begin(init), std::end(init), d.begin());
    std::copy(std::begin(play), std::end(play), d.begin() + 0x20);
    return d;
}

TEST_F(NsfPlayer, DriverCallsInitOnceAndPlayEveryFrame) {
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, simple_tune())));
    frames(10);
    EXPECT_EQ(ram(0xF2), 1); // one init
    EXPECT_EQ(ram(0xF0), 0); // for song 0
    const uint8_t before = ram(0xF1);
    EXPECT_GT(before, 0);
    frames(20);
    EXPECT_EQ(ram(0xF1), before + 20); // one play per frame
    EXPECT_EQ(song_tiles(), "1010");
    // Init's tone reaches the output: 1789773 / (16 x 254) = 440 Hz, over the last 15 frames.
    const std::vector<int16_t>& audio = headless_audio();
    const size_t n = audio.size() / 2;
    ASSERT_EQ(n, 30u * 736u);
    EXPECT_NEAR(pitch(audio, n / 2, n), 440.0, 440.0 * 0.02);
    // The PPU shows the font: tile $11 ("1") at $0110, one plane.
    EXPECT_EQ(nes_ppu.page[0][0x110], 0x18);
    EXPECT_EQ(nes_ppu.page[0][0x118], 0x00);
}

TEST_F(NsfPlayer, StartMovesToTheNextSongAndWraps) {
    NsfHeader s;
    s.songs = 2;
    ASSERT_TRUE(load(nsf_file(s, simple_tune())));
    frames(10);
    EXPECT_EQ(song_tiles(), "1010");
    frames(3, HOST_KEY_F1); // Start held: one change of the pad state
    frames(5);
    EXPECT_EQ(ram(0xF2), 2);
    EXPECT_EQ(ram(0xF0), 1);
    EXPECT_EQ(song_tiles(), "1011");
    // Start with another button also counts; releasing Start does not.
    frames(3, HOST_KEY_F1);
    frames(3, HOST_KEY_F1 | HOST_KEY_D);
    frames(5);
    EXPECT_EQ(ram(0xF2), 4);
    EXPECT_EQ(ram(0xF0), 1); // 1 -> 0 (two songs) -> 1
    EXPECT_EQ(song_tiles(), "1011");
}

TEST_F(NsfPlayer, SongCountZeroRunsThrough256Songs) {
    NsfHeader s;
    s.songs = 0;
    ASSERT_TRUE(load(nsf_file(s, simple_tune())));
    frames(5);
    for (int i = 0; i < 255; ++i) {
        frames(1, HOST_KEY_F1);
        frames(1);
    }
    EXPECT_EQ(ram(0xF0), 255);
    EXPECT_EQ(song_tiles(), "1F1F");
    frames(1, HOST_KEY_F1);
    frames(2);
    EXPECT_EQ(ram(0xF0), 0);
}

// init ($8000) takes about two frames: it marks the first free stack byte, waits, copies the mark
// to $F8 and counts its calls in $F2; play counts in $F1 and, if init is still running ($F3
// set), counts that in $F5. Neither an NMI nor play may run on top of init.
TEST_F(NsfPlayer, InitLongerThanAFrameRunsAlone) {
    NsfHeader s;
    Bytes d(0x30, 0);
    const uint8_t init[] = {
        0xE6, 0xF3,       // INC $F3 (init running)
        0xBA,             // TSX
        0xA9, 0x5A,       // LDA #$5A
        0x9D, 0x00, 0x01, // STA $0100,X (the byte the next push would take)
        0xA0, 0x20,       // LDY #$20
        0xC6, 0xF7,       // DEC $F7
        0xD0, 0xFC,       // BNE -4
        0x88,             // DEY
        0xD0, 0xF9,       // BNE -7 (about 65,000 cycles)
        0xBD, 0x00, 0x01, // LDA $0100,X
        0x85, 0xF8,       // STA $F8
        0xE6, 0xF2,       // INC $F2
        0xC6, 0xF3,       // DEC $F3
        0x60,             // RTS
    };
    const uint8_t play[] = {0xE6, 0xF1, 0xA5, 0xF3, 0xF0, 0x02, 0xE6, 0xF5, 0x60};
    std::copy(std::begin(init), std::end(init), d.begin());
    std::copy(std::begin(play), std::end(play), d.begin() + 0x20);
    ASSERT_TRUE(load(nsf_file(s, d)));
    frames(10);
    EXPECT_EQ(ram(0xF2), 1);
    EXPECT_EQ(ram(0xF8), 0x5A) << "an interrupt pushed onto init's stack";
    EXPECT_EQ(ram(0xF5), 0) << "play ran during init";
    EXPECT_GT(ram(0xF1), 0);
    // The same for the init of a song change.
    nes_machine->ram[0xF8] = 0;
    frames(3, HOST_KEY_F1);
    frames(10);
    EXPECT_EQ(ram(0xF2), 2);
    EXPECT_EQ(ram(0xF8), 0x5A) << "an interrupt pushed onto init's stack";
    EXPECT_EQ(ram(0xF5), 0) << "play ran during init";
    EXPECT_EQ(song_tiles(), "1011");
}

TEST_F(NsfPlayer, PlayThatNeverReturnsDoesNotGrowTheStack) {
    NsfHeader s;
    Bytes d = simple_tune();
    d[0x20] = 0xE6; // play: INC $F1; JMP $8022 (spins)
    d[0x21] = 0xF1;
    d[0x22] = 0x4C;
    d[0x23] = 0x22;
    d[0x24] = 0x80;
    ASSERT_TRUE(load(nsf_file(s, d)));
    frames(10);
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    const uint8_t s1 = ctx.s;
    frames(30);
    nes_cpu_get_context(&ctx);
    EXPECT_EQ(ctx.s, s1);
    EXPECT_EQ(ram(0xF1), 1);         // entered once, never again
    EXPECT_EQ(song_tiles(), "1010"); // the handler still runs every frame
}

TEST_F(NsfPlayer, FlatTuneLoadsAtItsAddressWrappingInThe32K) {
    NsfHeader s;
    s.load = 0xFFF0;
    s.init = 0xFFF0;
    Bytes d(0x40);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_TRUE(load(nsf_file(s, d)));
    // $FFF0-$FFF9 from the file, $FFFA-$FFFF the driver's vectors, then $8000 onward.
    EXPECT_EQ(cpu(0xFFF0), 0xA0);
    EXPECT_EQ(cpu(0xFFFA), 0x0E);
    EXPECT_EQ(cpu(0xFFFB), 0x7F);
    EXPECT_EQ(cpu(0xFFFC), 0x40);
    EXPECT_EQ(cpu(0xFFFD), 0x7E);
    EXPECT_EQ(cpu(0x8000), 0xB0);
    EXPECT_EQ(cpu(0x802F), 0xDF);
    // A load address below $8000 lands in the same area, taken AND $7FFF.
    nes_close();
    s.load = 0x6000;
    ASSERT_TRUE(load(nsf_file(s, d)));
    EXPECT_EQ(cpu(0xE000), 0xA0);
    EXPECT_EQ(cpu(0x6000), 0x00);
}

TEST_F(NsfPlayer, BankedTuneMapsBanksAndSwitchesThroughTheBankPorts) {
    NsfHeader s;
    s.load = 0x8123;
    s.init = 0x8200;
    for (int i = 0; i < 8; ++i)
        s.banks[i] = static_cast<uint8_t>(i + 1);
    // Data byte i of the file = the 4 KB bank it falls in (file offset $80 + i).
    Bytes d(9 * 4096);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>((i + 0x123) / 4096 + 0x40);
    ASSERT_TRUE(load(nsf_file(s, d)));
    for (uint32_t page = 0; page < 8; ++page)
        EXPECT_EQ(cpu(0x8800 + page * 0x1000), 0x40 + page + 1) << page;
    // Bank 0: zeros for $000-$0A2, the header at $0A3-$122 (size in bytes 0-3), data from $123.
    nes_bus_write(0x5FF8, 0);
    EXPECT_EQ(cpu(0x8000), 0);
    EXPECT_EQ(cpu(0x80A2), 0);
    const uint32_t size = static_cast<uint32_t>(image.size());
    EXPECT_EQ(cpu(0x80A3), size & 0xFF);
    EXPECT_EQ(cpu(0x80A4), (size >> 8) & 0xFF);
    EXPECT_EQ(cpu(0x80A3 + 4), 0x1A);
    EXPECT_EQ(cpu(0x80A3 + 0x70), 1);
    EXPECT_EQ(cpu(0x8123), 0x40);
    // A bank past the file's end reads zero.
    nes_bus_write(0x5FF9, 200);
    EXPECT_EQ(cpu(0x9000), 0);
    // Page 15 stops short of the vectors in the normal layout.
    nes_bus_write(0x5FFF, 3);
    EXPECT_EQ(cpu(0xF000), 0x43);
    EXPECT_EQ(cpu(0xFFF9), 0x43);
    EXPECT_EQ(cpu(0xFFFC), 0x40);
    EXPECT_EQ(cpu(0xFFFD), 0x7E);
    // Pages 6 and 7 load into $6000 and $7000 (page 7 over the driver, until the next reset).
    nes_bus_write(0x5FF6, 2);
    EXPECT_EQ(cpu(0x6000), 0x42);
}

TEST_F(NsfPlayer, BankPortsSwitchAlsoForAnUnbankedTune) {
    Bytes d(2 * 4096, 0);
    d[4096] = 0x77;
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, d)));
    EXPECT_EQ(cpu(0x8000), 0x00);
    nes_bus_write(0x5FF8, 1);
    EXPECT_EQ(cpu(0x8000), 0x77);
}

TEST_F(NsfPlayer, NormalLayoutProtectsTheDriverAndDropsRomWrites) {
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, simple_tune())));
    const uint8_t code = cpu(0x7E40);
    EXPECT_EQ(code, 0x78); // SEI
    nes_bus_write(0x7E40, 0x00);
    nes_bus_write(0x7FEF, 0x55);
    EXPECT_EQ(cpu(0x7E40), code);
    EXPECT_NE(cpu(0x7FEF), 0x55);
    nes_bus_write(0x7FF5, 0x55);
    nes_bus_write(0x6000, 0x66);
    EXPECT_EQ(cpu(0x7FF5), 0x55);
    EXPECT_EQ(cpu(0x6000), 0x66);
    nes_bus_write(0x8000, 0x99);
    EXPECT_NE(cpu(0x8000), 0x99);
    // Expansion reads that no chip claims give 0.
    EXPECT_EQ(nes_bus_read(0x5000), 0);
    EXPECT_EQ(nes_bus_read(0x4800), 0);
}

TEST_F(NsfPlayer, DiskLayoutPutsTheDriverAtFE40) {
    NsfHeader s;
    s.chips = 0x04;
    ASSERT_TRUE(load(nsf_file(s, simple_tune())));
    EXPECT_EQ(cpu(0xFE40), 0x78);
    EXPECT_EQ(cpu(0xFFFA), 0x0E);
    EXPECT_EQ(cpu(0xFFFB), 0xFF);
    EXPECT_EQ(cpu(0xFFFC), 0x40);
    EXPECT_EQ(cpu(0xFFFD), 0xFE);
    // Writes: all of $6000-$7FFF; of $8000-$FFFF only the variables $FFF0-$FFF2.
    nes_bus_write(0x7E40, 0x12);
    EXPECT_EQ(cpu(0x7E40), 0x12);
    nes_bus_write(0x9000, 0x12);
    nes_bus_write(0xFFF3, 0x12);
    EXPECT_NE(cpu(0x9000), 0x12);
    EXPECT_NE(cpu(0xFFF3), 0x12);
    nes_bus_write(0xFFF2, 0x12);
    EXPECT_EQ(cpu(0xFFF2), 0x12);
    // The driver runs from there: init, play, the song display.
    frames(10);
    EXPECT_EQ(ram(0xF2), 1);
    EXPECT_GT(ram(0xF1), 0);
    frames(2, HOST_KEY_F1);
    frames(3);
    EXPECT_EQ(song_tiles(), "1011");
    // The disk sound unit answers its ports.
    nes_bus_write(0x4089, 0x80);
    EXPECT_EQ(nes_bus_read(0x4092) & 0x40, 0x40);
}

TEST_F(NsfPlayer, DiskLayoutBankedLoadsPages6And7AndSparesTheDriver) {
    NsfHeader s;
    s.chips = 0x04;
    s.init = 0xE000;
    for (int i = 0; i < 8; ++i)
        s.banks[i] = static_cast<uint8_t>(i);
    Bytes d(8 * 4096);
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<uint8_t>(i / 4096 + 0x50);
    ASSERT_TRUE(load(nsf_file(s, d)));
    EXPECT_EQ(cpu(0x6000), 0x56); // header byte $76
    EXPECT_EQ(cpu(0x7000), 0x57); // header byte $77
    EXPECT_EQ(cpu(0xF000), 0x57);
    EXPECT_EQ(cpu(0xFE3F), 0x57);
    EXPECT_EQ(cpu(0xFE40), 0x78); // the driver, not the bank
    nes_bus_write(0x5FFF, 1);
    EXPECT_EQ(cpu(0xFE3F), 0x51);
    EXPECT_EQ(cpu(0xFE40), 0x78);
}

TEST_F(NsfPlayer, OnlyImagesBuiltFromNsfFilesGetThePlayer) {
    Bytes ines = nes_ines_image(1, 0, 0xC0, 0x00);
    image = ines;
    EXPECT_EQ(nes_load_image(static_cast<int>(image.size()), image.data()), 0);
}

TEST_F(NsfPlayer, StoredSizeIsClampedToWhatTheAreaHolds) {
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, simple_tune())));
    EXPECT_EQ(nes_nsf_file_size(), image.size());
    uint8_t* prg = nes_cart_prg_data();
    prg[0] = prg[1] = prg[2] = 0xFF;
    EXPECT_EQ(nes_nsf_file_size(), NES_NSF_MAX_BYTES);
    nes_power_on(); // reloads the tune with the clamped size
    nes_bus_write(0x5FF8, 255);
    EXPECT_EQ(cpu(0x8000), 0);
}

TEST_F(NsfPlayer, StateRoundTripKeepsThePlayersMemoryMapped) {
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, simple_tune())));
    frames(10);
    char path[] = "/tmp/hexcart-nsf-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    nes_save_state(fd);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    nes_load_state(fd);
    close(fd);
    std::remove(path);
    EXPECT_EQ(cpu(0x7E40), 0x78); // the driver
    EXPECT_EQ(cpu(0x8020), 0xE6); // the tune
    const uint8_t before = ram(0xF1);
    frames(5);
    EXPECT_EQ(ram(0xF1), before + 5);
}

// A state file written elsewhere may name real PRG pages in its MPRD block; the player's own
// memory must still show at $6000-$FFFF after the load, not the file's bytes.
TEST_F(NsfPlayer, StateNamingPrgPagesStillMapsThePlayersMemory) {
    ASSERT_TRUE(load(nsf_file(NsfHeader{}, simple_tune())));
    frames(10);
    char path[] = "/tmp/hexcart-nsf-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    nes_save_state(fd);
    // Walk the blocks to MPRD and name PRG pages 0-3 for $8000-$E000.
    Bytes file(static_cast<size_t>(lseek(fd, 0, SEEK_END)));
    ASSERT_EQ(pread(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    ASSERT_GE(nes_cart_prg_bytes(), 4u * 8192u);
    size_t at = 8;
    bool patched = false;
    while (at + 12 <= file.size()) {
        const uint32_t length = uint32_t(file[at + 8]) << 24 | uint32_t(file[at + 9]) << 16 |
                                uint32_t(file[at + 10]) << 8 | file[at + 11];
        if (std::string(file.begin() + long(at), file.begin() + long(at) + 4) == "MPRD") {
            for (int i = 0; i < 4; ++i) {
                file[at + 12 + 2 * size_t(i)] = 0;
                file[at + 13 + 2 * size_t(i)] = static_cast<uint8_t>(i);
            }
            patched = true;
            break;
        }
        at += 12 + length;
    }
    ASSERT_TRUE(patched);
    ASSERT_EQ(pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    nes_load_state(fd);
    close(fd);
    std::remove(path);
    EXPECT_EQ(cpu(0x7E40), 0x78); // the driver
    EXPECT_EQ(cpu(0x8000), 0x85); // the tune's init, not the file's header
    EXPECT_EQ(cpu(0x8020), 0xE6);
    const uint8_t before = ram(0xF1);
    frames(5);
    EXPECT_EQ(ram(0xF1), before + 5);
}

// ---- Real NSF files ----------------------------------------------------------------------------

class NsfFiles : public NsfPlayer {
  protected:
    bool load_file(const std::string& path) {
        std::string bytes;
        if (!read_whole_file(path, &bytes)) return false;
        return load(Bytes(bytes.begin(), bytes.end()));
    }
};

TEST_F(NsfFiles, DecibelTestsPlayTwo440HzSquares) {
    static const char* const names[] = {"db_apu",  "db_fds",  "db_mmc5", "db_n163",
                                        "db_vrc6", "db_vrc7", "db_5b"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        REQUIRE_TESTROM(path, std::string("nes/nes-audio-tests/build/") + name + ".nsf");
        headless_reset();
        ASSERT_TRUE(load_file(path));
        // A buzz, then the APU square from about 1.25 s and the chip's from about 4.25 s.
        frames(7 * 60);
        const std::vector<int16_t>& audio = headless_audio();
        ASSERT_GE(audio.size(), size_t(2 * 6 * 44100));
        EXPECT_NEAR(pitch(audio, 66150, 132300), 440.0, 440.0 * 0.02);  // 1.5-3 s
        EXPECT_NEAR(pitch(audio, 198450, 264600), 440.0, 440.0 * 0.02); // 4.5-6 s
        nes_close();
    }
}

// Every file opens with the same second of APU buzz; the part after it is the file's own (for the
// chip tests, the chip's), so that is where the sound must be. Two files stay silent there and
// are not in the list: nsf2_saw_song plays through IRQs, which the player does not give a tune,
// and clip_5b plays its Sunsoft 5B channels with tone and noise both off, which this 5B gives as
// silence.
TEST_F(NsfFiles, EveryNsfOfTheAudioTestsMakesSoundAfterTheOpening) {
    REQUIRE_TESTROM(dir, "nes/nes-audio-tests/build");
    static const char* const names[] = {
        "clip_vrc7", "dac_square",         "dac_tnd0",   "db_apu",      "envelope_5b",
        "noise_5b",  "noise_vrc7",         "nsf_init_y", "patch_vrc7",  "phase_5b",
        "sweep_5b",  "test_n163_longwave", "test_vrc7",  "tri_silence", "nsf2_init_play"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string path =
            testrom_path(std::string("nes/nes-audio-tests/build/") + name + ".nsf");
        if (path.empty()) continue;
        headless_reset();
        ASSERT_TRUE(load_file(path));
        frames(6 * 60);
        const std::vector<int16_t>& audio = headless_audio();
        ASSERT_GE(audio.size(), size_t(2 * 6 * 44100));
        int16_t low = 0, high = 0;
        for (size_t i = 2 * 66150; i < audio.size(); i += 2) { // from 1.5 s, left channel
            low = std::min(low, audio[i]);
            high = std::max(high, audio[i]);
        }
        EXPECT_GT(high - low, 100);
        nes_close();
    }
}

} // namespace
