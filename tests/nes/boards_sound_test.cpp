// Boards 16, 18, 19, 67, 68 and 69: their decodes as tables of writes and slots, the counters, the
// board-16 EEPROM protocol replayed bit by bit, the Namco 106 and Sunsoft 5B tones, and state
// round trips with the restore steps of boards 18 and 68.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/boards/sound_boards.h"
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

using Writes = std::vector<std::pair<uint32_t, uint8_t>>;

constexpr uint8_t PRG16 = 16; // 32 pages
constexpr uint8_t CHR8 = 32;  // 256 pages

enum Probe { PRG, CHR, NT, SLOT3 };

struct DecodeCase {
    uint8_t mapper;
    Writes writes;
    Probe probe;
    std::vector<int> want;
    uint32_t crc = 0;
};

class BoardsTest : public NesBoardTest {
  protected:
    static std::vector<int> probe(Probe p) {
        switch (p) {
        case PRG: return prg();
        case CHR: return chr_rom();
        case NT: return nts();
        default: return {cpu_page(3)};
        }
    }
    void run_decode(const std::vector<DecodeCase>& cases, uint8_t prg16 = PRG16) {
        for (size_t i = 0; i < cases.size(); i++) {
            const DecodeCase& c = cases[i];
            ASSERT_TRUE(load(c.mapper, prg16, CHR8, c.crc)) << int(c.mapper);
            for (const auto& w : c.writes)
                write(w.first, w.second);
            EXPECT_EQ(probe(c.probe), c.want) << "board " << int(c.mapper) << ", case " << i;
            nes_close();
        }
    }
    static void run_writes(const Writes& writes) {
        for (const auto& w : writes)
            write(w.first, w.second);
    }
};

const std::vector<int> RESET_PRG = {0, 1, 30, 31};
const std::vector<int> VERTICAL = {0, 1, 0, 1}, HORIZONTAL = {0, 0, 1, 1};
const std::vector<int> ALL0 = {0, 0, 0, 0}, ALL1 = {1, 1, 1, 1};
const int RAM = -1;

TEST_F(BoardsTest, Decodes) {
    run_decode({
        // Board 16: registers on address & 15, from $8000 and from $6000.
        {16, {{0x8000, 9}, {0x8017, 10}, {0x6003, 11}}, CHR, {9, RAM, RAM, 11, RAM, RAM, RAM, 10}},
        {16, {{0x8008, 3}}, PRG, {6, 7, 30, 31}},
        {16, {{0x7FF8, 4}}, PRG, {8, 9, 30, 31}},
        {16, {{0x8009, 1}}, NT, HORIZONTAL},
        {16, {{0x8009, 3}}, NT, ALL1},
        // Board 18: two nibbles per register.
        {18, {}, PRG, RESET_PRG},
        {18,
         {{0x8000, 5}, {0x8001, 1}, {0x8002, 3}, {0x9000, 4}, {0x9001, 0x10}},
         PRG,
         {21, 3, 4, 31}},
        {18,
         {{0xA000, 2}, {0xA001, 1}, {0xA002, 5}, {0xD003, 3}},
         CHR,
         {0x12, 5, RAM, RAM, RAM, RAM, RAM, 0x30}},
        {18, {{0xF002, 0}}, NT, HORIZONTAL},
        {18, {{0xF002, 1}}, NT, VERTICAL},
        {18, {{0xF002, 3}}, NT, ALL0},
        // Board 19: the last eight CHR pages at reset; values $E0 and up take RAM.
        {19, {}, CHR, {248, 249, 250, 251, 252, 253, 254, 255}},
        {19,
         {{0x8000, 5}, {0x8800, 0xE0}, {0xB800, 0xDF}},
         CHR,
         {5, RAM, 250, 251, 252, 253, 254, 0xDF}},
        {19,
         {{0xE800, 0x40}, {0x8800, 0xE0}, {0xA000, 0xE1}},
         CHR,
         {248, 0xE0, 250, 251, RAM, 253, 254, 255}},
        {19, {{0xE000, 0x45}, {0xE800, 0x06}, {0xF000, 0x87}}, PRG, {5, 6, 7, 31}},
        {19, {{0xC000, 7}, {0xC800, 0xE1}, {0xD000, 0xE0}, {0xD800, 9}}, NT, {107, 1, 0, 109}},
        // Board 67: registers need A11.
        {67, {}, CHR, {0, 1, 2, 3, 28, 29, 30, 31}},
        {67, {{0x8800, 3}, {0xB800, 1}, {0x9000, 7}}, CHR, {6, 7, 2, 3, 28, 29, 2, 3}},
        {67, {{0xF800, 2}, {0xF000, 5}}, PRG, {4, 5, 30, 31}},
        {67, {{0xE800, 1}}, NT, HORIZONTAL},
        // Board 68: 2 KB CHR; name tables from CHR ROM pages 128 + register.
        {68, {{0x8000, 3}, {0xB000, 2}}, CHR, {6, 7, RAM, RAM, RAM, RAM, 4, 5}},
        {68, {{0xF000, 3}}, PRG, {6, 7, 30, 31}},
        {68, {{0xC000, 5}, {0xD000, 6}, {0xE000, 0x10}}, NT, {233, 234, 233, 234}},
        {68, {{0xC000, 5}, {0xD000, 6}, {0xE000, 0x11}}, NT, {233, 233, 234, 234}},
        {68, {{0xC000, 5}, {0xD000, 6}, {0xE000, 0x12}}, NT, {233, 233, 233, 233}},
        {68, {{0xC000, 5}, {0xD000, 6}, {0xE000, 0x13}}, NT, {234, 234, 234, 234}},
        {68, {{0xC000, 5}, {0xE000, 0x01}}, NT, HORIZONTAL},
        {68, {{0xE000, 0x10}, {0xE000, 0x00}}, NT, VERTICAL},
        // Board 69: command, then data.
        {69,
         {{0x8000, 9}, {0xA000, 5}, {0x8000, 10}, {0xBFFF, 6}, {0x9FFF, 11}, {0xA000, 7}},
         PRG,
         {5, 6, 7, 31}},
        {69, {{0x8000, 3}, {0xA000, 44}}, CHR, {0, 1, 2, 44, 4, 5, 6, 7}},
        {69, {{0x8000, 12}, {0xA000, 2}}, NT, ALL0},
        {69, {{0x8000, 8}, {0xA000, 0x05}}, SLOT3, {5}},
        {69, {{0x8000, 8}, {0xA000, 0x45}}, SLOT3, {-1}}, // RAM select: $6000 left alone
        {69, {{0x8000, 8}, {0xA000, 0x05}}, SLOT3, {-1}, 0xAD28AEF6},
    });
}

TEST_F(BoardsTest, Board16OuterBankLayout) {
    constexpr uint32_t CRC_OUTER = 0x3F15D20D;
    run_decode(
        {
            {16, {}, PRG, {0, 1, 62, 63}, CRC_OUTER},
            {16, {{0x8000, 1}}, PRG, {32, 33, 62, 63}, CRC_OUTER},
            {16, {{0x8000, 1}, {0x8008, 3}}, PRG, {38, 39, 30, 31}, CRC_OUTER}, // both windows
                                                                                // again
            {16, {{0x8004, 0}}, PRG, {0, 1, 30, 31}, CRC_OUTER},
            {16, {{0x8009, 1}}, NT, HORIZONTAL, CRC_OUTER},
            {16, {{0x6008, 3}}, PRG, {0, 1, 62, 63}, CRC_OUTER}, // $6000 is work RAM
        },
        32);
    ASSERT_TRUE(load(16, 32, CHR8, CRC_OUTER));
    write(0x6123, 0x77);
    EXPECT_EQ(read(0x6123), 0x77);
}

struct IrqCase {
    uint8_t mapper;
    Writes writes;
    std::vector<int> fired; // 1-based lines of 8
    uint32_t crc = 0;
    uint8_t mask_reg = 0x18;
    int first_line = 0;
};

TEST_F(BoardsTest, CounterRules) {
    const IrqCase cases[] = {
        // Board 16: 114 a line (113 for some games); fires at or below it, then disables.
        {16, {{0x800B, 227}, {0x800C, 0}, {0x800A, 1}}, {2}},
        {16, {{0x800B, 227}, {0x800C, 0}, {0x800A, 1}}, {3}, 0x09499F4D},
        {16, {{0x600B, 0x2C}, {0x600C, 0x01}, {0x600A, 1}}, {3}},
        // Board 18: a latch of 113 or less fires on the first line.
        {18, {{0xE000, 4}, {0xE001, 6}, {0xF000, 0}, {0xF001, 1}}, {1}},
        {18, {{0xE000, 0xC}, {0xE001, 2}, {0xE002, 1}, {0xF000, 0}, {0xF001, 1}}, {3}},
        {18, {{0xE000, 0xC}, {0xE001, 2}, {0xE002, 1}, {0xF001, 1}}, {1}}, // counter not loaded
        // Board 19: fires near $7FFF, then every line until written.
        {19, {{0x5000, 0xF0}, {0x5800, 0xFF}}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {19, {{0x5000, 0x00}, {0x5800, 0xFE}}, {4, 5, 6, 7, 8}},
        {19, {{0x5000, 0x00}, {0x5800, 0x7E}}, {}},
        // Board 67: two $C800 writes load the counter; only lines 0-239 with rendering on.
        {67, {{0xC800, 5}, {0xD800, 0x10}}, {}},
        {67, {{0xC800, 0xFD}, {0xC800, 0xF9}, {0xD800, 0x10}}, {7}},
        {67, {{0xC800, 0xFD}, {0xC800, 0xF9}, {0xD800, 0x10}}, {}, 0, 0x00},
        {67, {{0xC800, 0xFD}, {0xC800, 0xF9}, {0xD800, 0x10}}, {}, 0, 0x18, 236},
        // Board 69: fires every line once the counter ran out, until the control is 0.
        {69,
         {{0x8000, 14}, {0xA000, 0x2C}, {0x8000, 15}, {0xA000, 1}, {0x8000, 13}, {0xA000, 0x81}},
         {3, 4, 5, 6, 7, 8}},
        {69, {{0x8000, 14}, {0xA000, 0x2C}, {0x8000, 15}, {0xA000, 1}}, {}},
    };
    for (const IrqCase& c : cases) {
        ASSERT_TRUE(load(c.mapper, PRG16, CHR8, c.crc));
        nes_ppu.reg[1] = c.mask_reg;
        run_writes(c.writes);
        EXPECT_EQ(irq_lines(8, c.first_line), c.fired) << "board " << int(c.mapper);
        nes_close();
    }
}

TEST_F(BoardsTest, Board67CounterReloadsFromTheSecondWrite) {
    ASSERT_TRUE(load(67, PRG16, CHR8));
    nes_ppu.reg[1] = 0x08;
    run_writes({{0xC800, 5}, {0xC800, 0xFA}, {0xD800, 0x10}});
    // 5 down to $F6 takes 15 lines, then $FA to $F6 takes 4.
    EXPECT_EQ(irq_lines(24), (std::vector<int>{15, 19, 23}));
}

// Board 16's EEPROM, driven through register 13 as a game does.
class EepromTest : public BoardsTest {
  protected:
    static void ctl(std::initializer_list<uint8_t> values) {
        for (uint8_t v : values)
            write(0x800D, v);
    }
    static void start() { ctl({0x00, 0x40, 0x60, 0x20, 0x00}); }
    static void bit(int b) {
        // Each bit starts from clock and data low.
        if (b)
            ctl({0x00, 0x40, 0x60, 0x40, 0x00});
        else
            ctl({0x00, 0x20, 0x00});
    }
    static void byte(uint8_t v) {
        for (int i = 0; i < 8; i++)
            bit((v >> i) & 1);
    }
    // A read clock; returns bit 4 of $6000 afterwards.
    static int clock() {
        ctl({0x60, 0xE0});
        return (read(0x6000) >> 4) & 1;
    }
};

TEST_F(EepromTest, AddressThenReadClocksGiveTheByteLowestBitFirst) {
    ASSERT_TRUE(load(16, PRG16, CHR8));
    nes_machine->wram[0x25] = 0xB2;
    start();
    byte(0x25);
    const Nesmap016State& s = *nesmap_board_state<Nesmap016State>();
    EXPECT_EQ(s.eeprom.address, 0x25);
    EXPECT_EQ(clock(), 0) << "the first read clock switches to data mode";
    EXPECT_EQ(s.eeprom.mode, 1);
    int got = 0;
    for (int i = 0; i < 8; i++)
        got |= clock() << i;
    EXPECT_EQ(got, 0xB2);
}

TEST_F(EepromTest, WritesAByteAndAbortsOnDollar80) {
    ASSERT_TRUE(load(16, PRG16, CHR8));
    start();
    byte(0x10);
    clock();
    byte(0x5A);
    EXPECT_EQ(nes_machine->wram[0x10], 0x5A);
    bit(1); // after a complete byte further bits change nothing
    EXPECT_EQ(nes_machine->wram[0x10], 0x5A);

    // $80 aborts: address 0, no masks; a following read clock reads byte 0.
    nes_machine->wram[0] = 0x01;
    start();
    bit(1);
    bit(1);
    ctl({0x80});
    const Nesmap016State& s = *nesmap_board_state<Nesmap016State>();
    EXPECT_EQ(s.eeprom.address, 0);
    EXPECT_EQ(s.eeprom.write_mask, 0);
    byte(0xFF);
    EXPECT_EQ(s.eeprom.address, 0);
    clock();
    EXPECT_EQ(clock(), 1);
}

TEST_F(BoardsTest, Board16BarcodeReaderPhases) {
    ASSERT_TRUE(load(16, PRG16, CHR8));
    EXPECT_EQ(read(0x6000), 0) << "idle";
    nes_mapper->barcode_input(1234567);
    nes_mapper->scanline(0);
    EXPECT_EQ(read(0x6000), 8);
    for (int i = 0; i < 600; i++)
        nes_mapper->scanline(0);
    // Every 10th read takes the next bit: the quiet zone, then the start guard 1 0 1.
    std::vector<int> bits;
    for (int i = 0; i < 35 * 10; i++) {
        const uint8_t v = read(0x6000);
        if (i % 10 == 9) bits.push_back(v >> 3 & 1);
    }
    EXPECT_EQ(std::vector<int>(bits.begin() + 29, bits.end()),
              (std::vector<int>{0, 0, 0, 1, 0, 1}));
}

TEST_F(BoardsTest, Board19ExpansionPorts) {
    ASSERT_TRUE(load(19, PRG16, CHR8));
    write(0x5000, 0x34);
    write(0x5800, 0x92);
    EXPECT_EQ(read(0x5000), 0x34);
    EXPECT_EQ(read(0x5800), 0x12);
    EXPECT_EQ(read(0x4800), 0) << "the sound RAM is not readable";
    EXPECT_EQ(read(0x4FFF), 0x4F);
    nes_close();

    // Variant 2: board RAM in the battery area, its address advancing while bit 7 is set.
    ASSERT_TRUE(load(19, PRG16, CHR8, 0x96533999));
    write(0xF800, 0x85);
    write(0x4800, 0x11);
    write(0x4800, 0x22);
    EXPECT_EQ(nes_machine->wram[5], 0x11);
    EXPECT_EQ(nes_machine->wram[6], 0x22);
    write(0xF800, 0x05);
    EXPECT_EQ(read(0x4800), 0x11);
    EXPECT_EQ(read(0x4800), 0x11);
    // Variants 1 and 2 add one to the counter on a high-byte write.
    write(0x5000, 0xFF);
    write(0x5800, 0x00);
    EXPECT_EQ(read(0x5000), 0x00);
    EXPECT_EQ(read(0x5800), 0x01);
}

TEST_F(BoardsTest, Namco106PlaysItsWave) {
    ASSERT_TRUE(load(19, PRG16, CHR8));
    board_rig::run_frames_audio(1);
    write(0xF800, 0x80); // sound RAM 0, auto-increment
    for (int i = 0; i < 8; i++)
        write(0x4800, i < 4 ? 0xFF : 0x00); // 16-sample square
    write(0xF801, 0xF8);                    // ignored: only $F800 exactly
    write(0xF800, 0xF8);                    // channel record 7
    const uint8_t regs[8] = {0x1B, 0, 0x0F, 0, 0x10, 0, 0x00, 0x0F};
    for (uint8_t v : regs)
        write(0x4800, v);
    const double want = 21477270.0 / 45 * 0x0F1B / (1 << 18) / 16;
    EXPECT_NEAR(board_rig::pitch_hz(board_rig::run_frames_audio(10), want * 0.75, want * 1.33),
                want, want * 0.03);
}

TEST_F(BoardsTest, Sunsoft5BPlaysItsTone) {
    ASSERT_TRUE(load(69, PRG16, CHR8));
    board_rig::run_frames_audio(1);
    const Writes writes = {{0xC000, 7}, {0xE000, 0x3E}, {0xC000, 0}, {0xE000, 126},
                           {0xC000, 1}, {0xE000, 0},    {0xC000, 8}, {0xE000, 0x0F}};
    run_writes(writes);
    const double want = 21477270.0 / 12 / 32 / 127;
    EXPECT_NEAR(board_rig::pitch_hz(board_rig::run_frames_audio(10), want * 0.75, want * 1.33),
                want, want * 0.03);
}

TEST_F(BoardsTest, StateRoundTrips) {
    struct Case {
        uint8_t mapper;
        Writes writes;
        size_t bytes; // board bytes in use
    };
    const Case cases[] = {
        {16, {{0x800B, 0x34}, {0x800C, 0x12}, {0x800A, 1}}, 5},
        {18, {{0xE000, 4}, {0xE001, 3}, {0xE002, 2}, {0xF000, 0}, {0xF001, 1}}, 3},
        {19, {{0x5000, 0x21}, {0x5800, 0xC3}, {0xE800, 0x80}, {0xF800, 0x44}}, 5},
        {67, {{0xC800, 9}, {0xC800, 8}, {0xD800, 0x10}}, 3},
        {68, {{0xC000, 3}, {0xD000, 4}, {0xE000, 0x11}}, 3},
        {69, {{0x8000, 14}, {0xA000, 0x55}, {0x8000, 13}, {0xA000, 0x81}, {0x8000, 0x0B}}, 4},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(load(c.mapper, PRG16, CHR8));
        run_writes(c.writes);
        const SnssBoardHooks* hooks = snss_board_hooks(c.mapper);
        ASSERT_NE(hooks, nullptr);
        uint8_t before[SNSS_BOARD_BYTES] = {}, after[SNSS_BOARD_BYTES] = {};
        hooks->save(before);
        const std::string path = save_state();
        nes_power_on();
        ASSERT_TRUE(load_state(path));
        hooks->save(after);
        EXPECT_EQ(fe_memcmp(before, after, SNSS_BOARD_BYTES), 0) << int(c.mapper);
        bool any = false;
        for (size_t i = 0; i < c.bytes; i++)
            any = any || before[i];
        EXPECT_TRUE(any) << int(c.mapper);
        nes_close();
    }
}

TEST_F(BoardsTest, RestoreStepsRebuildDerivedState) {
    // Board 18: PRG and CHR registers come back from the page maps, so one nibble can be written.
    ASSERT_TRUE(load(18, PRG16, CHR8));
    run_writes({{0x8000, 5}, {0x8001, 1}, {0xB002, 4}, {0xB003, 2}});
    std::string path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    write(0x8000, 6);
    write(0xB002, 7);
    EXPECT_EQ(cpu_page(4), 0x16);
    EXPECT_EQ(ppu_page(3), 0x27);
    nes_close();

    // Board 68: the CHR-ROM name tables are mapped again from the restored registers.
    ASSERT_TRUE(load(68, PRG16, CHR8));
    run_writes({{0xC000, 3}, {0xD000, 4}, {0xE000, 0x11}});
    path = save_state();
    nes_power_on();
    EXPECT_EQ(nts(), HORIZONTAL);
    ASSERT_TRUE(load_state(path));
    EXPECT_EQ(nts(), (std::vector<int>{231, 231, 232, 232}));
}

// The expansion-sound test ROMs play 2 s of a 440 Hz 2A03 square and then 2 s of the same note
// on the board's own chip, after about 4 s of waiting; frames 540-620 fall in the chip's part.
TEST(ExpansionSoundRoms, EachChipPlaysItsSquare) {
    const char* roms[] = {"db_vrc6a.nes", "db_vrc6b.nes", "db_vrc7.nes",
                          "db_mmc5.nes",  "db_n163.nes",  "db_5b.nes"};
    for (const char* name : roms) {
        REQUIRE_TESTROM(path, std::string("nes/nes-audio-tests/build/") + name);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        ASSERT_EQ(nes_load_image(static_cast<int>(image.size()), image.data()), 1) << name;
        ASSERT_EQ(nes_start(), 1) << name;
        board_rig::run_frames_audio(540);
        const double hz = board_rig::pitch_hz(board_rig::run_frames_audio(80), 330, 580);
        EXPECT_NEAR(hz, 440.0, 440.0 * 0.03) << name;
        nes_close();
    }
}

} // namespace
