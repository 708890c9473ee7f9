// Board 20, the disk drive: a synthetic disk read by a small stand-in BIOS, the drive ports, the
// interval timer and transfer interrupt, side changes, and state files that carry the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/boards/fds.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

// A stand-in for the disk BIOS, 8 KB at $E000:
//   $E000 reset: SEI; CLD; stack $FF; I/O enable; $4025 = $06 (head to the start, read mode),
//         then $05 (advance on each read); copy 64 bytes from $4031 to $6000; CLI; spin.
//   $E030 IRQ: INC $10 (count); RTI.   $E034 NMI: RTI.
Bytes stand_in_bios() {
    Bytes b(8192, 0);
    const uint8_t reset[] = {
        0x78, 0xD8, 0xA2, 0xFF, 0x9A, // SEI; CLD; LDX #$FF; TXS
        0xA9, 0x01, 0x8D, 0x23, 0x40, // LDA #1; STA $4023
        0xA9, 0x06, 0x8D, 0x25, 0x40, // LDA #$06; STA $4025
        0xA9, 0x05, 0x8D, 0x25, 0x40, // LDA #$05; STA $4025
        0xA2, 0x00,                   // LDX #0
        0xAD, 0x31, 0x40,             // loop: LDA $4031
        0x9D, 0x00, 0x60,             // STA $6000,X
        0xE8, 0xE0, 0x40, 0xD0, 0xF5, // INX; CPX #$40; BNE loop
        0x58,                         // CLI
        0x4C, 0x22, 0xE0,             // spin: JMP spin
    };
    std::copy(std::begin(reset), std::end(reset), b.begin());
    const uint8_t irq[] = {0xE6, 0x10, 0x40, 0x00, 0x40}; // $E030: INC $10; RTI; $E034: RTI
    std::copy(std::begin(irq), std::end(irq), b.begin() + 0x30);
    const uint8_t vectors[] = {0x34, 0xE0, 0x00, 0xE0, 0x30, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), b.begin() + 0x1FFA);
    return b;
}

// A side whose bytes from 64 on count up (the header block and file blocks stay in front).
Bytes side(uint32_t code, uint8_t mark) {
    Bytes s = nes_disk_side(code, {});
    for (uint32_t i = 64; i < s.size(); ++i)
        s[i] = static_cast<uint8_t>(i + mark);
    return s;
}

class DiskDrive : public NesBoardTest {
  protected:
    void SetUp() override {
        NesBoardTest::SetUp();
        if (!nes_disk_bios) nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
        ASSERT_NE(nes_disk_bios, nullptr);
        const Bytes bios = stand_in_bios();
        std::copy(bios.begin(), bios.end(), nes_disk_bios);
    }
    bool load(const Bytes& file) { return start_image(file); }
    bool load_sides(int n, uint32_t code = 0x41424344) {
        std::vector<Bytes> sides;
        for (int i = 0; i < n; ++i)
            sides.push_back(side(code, static_cast<uint8_t>(0x40 * i)));
        return load(nes_fds_image(sides));
    }
    static void frames(int n) {
        for (int i = 0; i < n; ++i)
            nes_run_frame();
    }
    static uint8_t rd(uint32_t a) { return nes_bus_read(a); }
    static void wr(uint32_t a, uint8_t v) { nes_bus_write(a, v); }
    static NesDiskDrive& drive() { return *nes_fds_drive(); }
    // Head to the start in read mode, then `n` reads that advance it.
    static void seek(uint32_t n) {
        wr(0x4025, 0x06);
        wr(0x4025, 0x05);
        for (uint32_t i = 0; i < n; ++i)
            rd(0x4031);
    }
};

TEST_F(DiskDrive, StandInBiosReadsTheFirstBlockIntoRam) {
    ASSERT_TRUE(load_sides(1));
    frames(2);
    // $6000-$603F: the disk header block, "*NINTENDO-HVC*" and the game code.
    const Bytes first = side(0x41424344, 0);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(nes_cpu_read(0x6000 + i), first[i]) << i;
    EXPECT_EQ(drive().position, 64u);
    EXPECT_EQ(nes_machine->mapper->disk_take_dirty(), 1);
    EXPECT_EQ(nes_machine->mapper->disk_take_dirty(), 0);
    // The BIOS copy is read-only; the RAM reaches $DFFF.
    wr(0xE000, 0x00);
    EXPECT_EQ(nes_cpu_read(0xE000), 0x78);
    wr(0xDFFF, 0x5A);
    EXPECT_EQ(nes_cpu_read(0xDFFF), 0x5A);
    EXPECT_EQ(rd(0x4033), 0x80);
}

TEST_F(DiskDrive, WithoutTheBiosADiskImageIsRefused) {
    std::fill(nes_disk_bios, nes_disk_bios + NES_DISK_BIOS_SIZE, 0);
    EXPECT_FALSE(load_sides(1));
    uint8_t* kept = nes_disk_bios;
    nes_disk_bios = nullptr;
    EXPECT_FALSE(load_sides(1));
    nes_disk_bios = kept;
}

struct TimerCase {
    uint8_t mode;
    uint32_t code; // disk game code: 0x01534D42 counts 112 a line
    uint32_t step;
    bool repeats;
};

class DiskTimer : public DiskDrive, public ::testing::WithParamInterface<TimerCase> {};

TEST_P(DiskTimer, FiresOnTheLineTheCounterRunsOut) {
    const TimerCase& t = GetParam();
    ASSERT_TRUE(load_sides(1, t.code));
    wr(0x4025, 0x80); // transfer interrupt enabled: the running timer keeps it quiet
    wr(0x4020, 1000 & 0xFF);
    wr(0x4021, 1000 >> 8);
    wr(0x4022, t.mode);
    const uint32_t first = 1000 / t.step + 1; // 9 lines at 113, 9 at 112
    std::vector<uint32_t> fired;
    for (uint32_t line = 1; line <= 3 * first; ++line) {
        nes_fds_scanline(line);
        const uint8_t s = rd(0x4030);
        EXPECT_EQ(rd(0x4030), s); // reading does not clear
        if (t.repeats || line <= first) {
            EXPECT_EQ(s & 2, 0) << line;
        }
        if (s & 1) fired.push_back(line);
    }
    if (t.repeats) {
        EXPECT_EQ(fired, (std::vector<uint32_t>{first, 2 * first, 3 * first}));
    } else {
        EXPECT_EQ(fired, std::vector<uint32_t>{first});
    }
    EXPECT_EQ(drive().timer_counter, 1000u); // reloaded when it fired
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskTimer,
                         ::testing::Values(TimerCase{1, 0x41424344, 113, true},
                                           TimerCase{3, 0x41424344, 113, true},
                                           TimerCase{2, 0x41424344, 113, false},
                                           TimerCase{1, 0x01534D42, 112, true}));

TEST_F(DiskDrive, TimerInterruptReachesTheCpu) {
    ASSERT_TRUE(load_sides(1));
    frames(2); // the stand-in BIOS has read its block and cleared I
    wr(0x4020, 0xE8);
    wr(0x4021, 0x03);
    wr(0x4022, 1);
    const uint8_t before = nes_machine->ram[0x10];
    frames(1);
    const int per_frame = uint8_t(nes_machine->ram[0x10] - before);
    EXPECT_GE(per_frame, 262 / 9 - 1);
    EXPECT_LE(per_frame, 262 / 9 + 1);
}

TEST_F(DiskDrive, TransferInterruptTwoLinesAfterAReadWithBit7) {
    ASSERT_TRUE(load_sides(1));
    wr(0x4025, 0x85); // read mode, advance, transfer interrupt on
    rd(0x4031);       // delay 2
    nes_fds_scanline(0);
    EXPECT_EQ(rd(0x4030), 0);
    nes_fds_scanline(1);
    EXPECT_EQ(rd(0x4030), 2);
    nes_fds_scanline(2);
    EXPECT_EQ(rd(0x4030), 0);
}

TEST_F(DiskDrive, WriteModeDropsTwoBytesThenStoresBehindTheHead) {
    ASSERT_TRUE(load_sides(1));
    seek(10);
    wr(0x4025, 0x01); // write mode (bit 2 clear): gap of two bytes
    wr(0x4024, 0xA1);
    wr(0x4024, 0xA2);
    wr(0x4024, 0xA3);
    EXPECT_EQ(drive().position, 10u);
    uint8_t* disk = nes_fds_image();
    EXPECT_EQ(disk[8], 0xA3);
    EXPECT_NE(disk[9], 0xA1);
    EXPECT_NE(disk[9], 0xA2);
    // Read back through the port.
    seek(8);
    EXPECT_EQ(rd(0x4031), 0xA3);
    // I/O disabled: nothing is stored.
    seek(20);
    wr(0x4025, 0x01);
    wr(0x4023, 0);
    for (int i = 0; i < 3; ++i)
        wr(0x4024, 0xEE);
    EXPECT_NE(disk[18], 0xEE);
}

TEST_F(DiskDrive, LeavingWriteModeStepsBackAndTheHeadStopsAtTheEnd) {
    ASSERT_TRUE(load_sides(1));
    seek(10);
    wr(0x4025, 0x45); // bit 6 set
    wr(0x4025, 0x05); // bits 4 and 6 clear: two bytes back
    EXPECT_EQ(drive().position, 8u);
    drive().position = NES_FDS_LAST_POSITION;
    const uint8_t last = rd(0x4031);
    EXPECT_EQ(rd(0x4031), last);
    EXPECT_EQ(drive().position, NES_FDS_LAST_POSITION);
}

TEST_F(DiskDrive, DriveStatusAndMirroring) {
    ASSERT_TRUE(load_sides(1));
    wr(0x4025, 0x05);
    EXPECT_EQ(rd(0x4032), 0x40);
    wr(0x4025, 0x07);
    EXPECT_EQ(rd(0x4032), 0x42);
    // Bit 3: horizontal, else vertical.
    wr(0x4025, 0x08);
    EXPECT_EQ(nes_ppu.page[8], nes_ppu.page[9]);
    wr(0x4025, 0x00);
    EXPECT_EQ(nes_ppu.page[8], nes_ppu.page[10]);
    // The disk sound unit answers its ports (its reset leaves $E8 in $408A).
    EXPECT_EQ(rd(0x408A), 0xE8);
    EXPECT_EQ(rd(0x4081), 0x00);
}

TEST_F(DiskDrive, SideChangeTakesEffectOnceTheDiskSettles) {
    ASSERT_TRUE(load_sides(2));
    NesMapper* m = nes_machine->mapper;
    EXPECT_EQ(m->disk_side_count(), 2);
    EXPECT_EQ(m->disk_side_get(), 1);
    m->disk_side_set(3); // not on this disk
    EXPECT_EQ(m->disk_side_get(), 1);
    m->disk_side_set(2);
    EXPECT_EQ(m->disk_side_get(), 2);
    EXPECT_EQ(rd(0x4032), 0x47); // not ready yet
    EXPECT_EQ(rd(0x4031), 0xFF);
    frames(121);
    rd(0x4032); // the drive sees the new side
    seek(100);
    EXPECT_EQ(rd(0x4031), static_cast<uint8_t>(100 + 0x40));
    m->disk_side_set(0); // eject
    EXPECT_EQ(rd(0x4032), 0x47);
}

TEST_F(DiskDrive, ImageWithoutSignatureLeavesTheDriveEmpty) {
    // An iNES image of mapper 20 becomes a disk: its sides are built by the loader.
    Bytes ines = nes_ines_image(4, 0, 0x40, 0x10);
    ASSERT_TRUE(load(ines));
    EXPECT_EQ(rd(0x4032), 0x40 | 2);
    // A drive whose PRG lost its signature keeps its registers zero after a reset.
    nes_cart_prg_data()[0] = 'X';
    drive().selected_side = 0;
    drive().inserted_side = 0;
    nes_power_on();
    EXPECT_EQ(rd(0x4031), 0xFF);
    EXPECT_EQ(rd(0x4032), 0x47);
}

// ---- State files -------------------------------------------------------------------------------

class DiskState : public DiskDrive {
  protected:
    void save() {
        const int fd = host_open(state_path().c_str(), 1);
        ASSERT_GE(fd, 0);
        nes_save_state(fd);
        host_close(fd);
    }
    void restore() {
        const int fd = host_open(state_path().c_str(), 0);
        ASSERT_GE(fd, 0);
        nes_load_state(fd);
        host_close(fd);
    }
    // Offset of the board bytes of the MPRD block in the saved file.
    size_t board_bytes_at(const std::string& file) {
        for (size_t at = 8; at + 12 <= file.size();) {
            const uint32_t length = uint32_t(uint8_t(file[at + 8])) << 24 |
                                    uint32_t(uint8_t(file[at + 9])) << 16 |
                                    uint32_t(uint8_t(file[at + 10])) << 8 | uint8_t(file[at + 11]);
            if (file.compare(at, 4, "MPRD") == 0) return at + 12 + 24;
            at += 12 + length;
        }
        return 0;
    }
};

TEST_F(DiskState, StateCarriesDriveRegistersRamAndDisk) {
    ASSERT_TRUE(load_sides(2));
    frames(2);
    seek(30);
    wr(0x4025, 0x01);
    for (uint8_t v : {0x00, 0x00, 0xC4})
        wr(0x4024, v);
    wr(0x4020, 0x34);
    wr(0x4021, 0x12);
    wr(0x7000, 0x99);
    save();
    // Change everything, then load.
    nes_fds_image()[28] = 0;
    wr(0x4020, 0);
    wr(0x4021, 0);
    wr(0x7000, 0);
    seek(5);
    restore();
    EXPECT_EQ(nes_fds_image()[28], 0xC4);
    EXPECT_EQ(drive().timer_reload, 0x1234u);
    EXPECT_EQ(drive().position, 30u);
    EXPECT_EQ(drive().control, 0x01);
    EXPECT_EQ(nes_cpu_read(0x7000), 0x99);
    EXPECT_EQ(nes_cpu_read(0xE000), 0x78); // the pages point at RAM and BIOS again
}

TEST_F(DiskState, CraftedStateIsClampedToTheDisk) {
    ASSERT_TRUE(load_sides(2));
    save();
    std::string file;
    ASSERT_TRUE(read_whole_file(state_path(), &file));
    const size_t board = board_bytes_at(file);
    ASSERT_NE(board, 0u);
    file[board + 8] = char(0xFF); // position $FFFF
    file[board + 9] = char(0xFF);
    file[board + 12] = 9; // selected side 9
    file[board + 13] = 9; // inserted side 9
    file[board + 14] = 250;
    FILE* f = std::fopen(state_path().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    restore();
    EXPECT_EQ(drive().selected_side, 2);
    EXPECT_EQ(drive().inserted_side, 2);
    EXPECT_EQ(drive().position, NES_FDS_LAST_POSITION);
    EXPECT_EQ(drive().insert_count, NES_FDS_INSERT_READY);
    // The byte under the head is the last of side 2.
    wr(0x4025, 0x05);
    EXPECT_EQ(rd(0x4031), side(0x41424344, 0x40)[NES_FDS_LAST_POSITION]);
}

// ---- The disk-system test images (they need the real BIOS) -------------------------------------

// A real BIOS is looked for beside the test ROMs and in the working directory (the base folder).
std::string real_bios() {
    for (const std::string& path : {testrom_path("diskrom.sys"), std::string("diskrom.sys")}) {
        std::string bytes;
        if (!path.empty() && read_whole_file(path, &bytes) && bytes.size() >= 8192) return bytes;
    }
    return "";
}

TEST_F(DiskDrive, FdsIrqTestsRunWithARealBios) {
    const std::string bios = real_bios();
    if (bios.empty())
        GTEST_SKIP() << "no disk BIOS (diskrom.sys) in the test ROMs or the base folder";
    std::copy(bios.begin(), bios.begin() + 8192, nes_disk_bios);
    for (const char* name : {"fdsirqtests.fds", "fdsirqtestsV7_patched.fds"}) {
        SCOPED_TRACE(name);
        REQUIRE_TESTROM(path, std::string("nes/blargg-and-others/fdsirqtests/") + name);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        ASSERT_TRUE(load(Bytes(bytes.begin(), bytes.end())));
        frames(20 * 60);
        int width = 0, height = 0;
        std::vector<uint16_t> pixels;
        ASSERT_TRUE(headless_last_picture(&width, &height, &pixels));
        bool varied = false;
        for (uint16_t p : pixels)
            varied = varied || p != pixels[0];
        EXPECT_TRUE(varied) << "the tests show their results on screen";
        nes_close();
    }
}

} // namespace
