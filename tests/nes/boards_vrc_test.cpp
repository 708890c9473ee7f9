// The VRC boards 21-26, 73, 75, 85 and 151: address decodes as tables of writes and the slots they
// change, the line counters' firing rules, the VRC6 and VRC7 sound, and state round trips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/boards/vrc.h"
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

// 256 KB PRG (32 pages), 256 KB CHR (256 pages).
constexpr uint8_t PRG16 = 16;
constexpr uint8_t CHR8 = 32;

enum Probe { PRG, CHR, NT };

struct DecodeCase {
    uint8_t mapper;
    Writes writes;
    Probe probe;
    std::vector<int> want; // the four PRG slots, the eight pattern slots or the four name tables
    uint32_t crc = 0;
};

std::vector<int> probe(Probe p) {
    switch (p) {
    case PRG: return NesBoardTest::prg();
    case CHR: return NesBoardTest::chr_rom();
    default: return NesBoardTest::nts();
    }
}

class VrcTest : public NesBoardTest {
  protected:
    void run_decode(const std::vector<DecodeCase>& cases) {
        for (size_t i = 0; i < cases.size(); i++) {
            const DecodeCase& c = cases[i];
            ASSERT_TRUE(load(c.mapper, PRG16, CHR8, c.crc)) << int(c.mapper);
            for (const auto& w : c.writes)
                write(w.first, w.second);
            EXPECT_EQ(probe(c.probe), c.want) << "board " << int(c.mapper) << ", case " << i;
            nes_close();
        }
    }
};

const std::vector<int> RESET_PRG = {0, 1, 30, 31};
const std::vector<int> VERTICAL = {0, 1, 0, 1}, HORIZONTAL = {0, 0, 1, 1};
const std::vector<int> ALL0 = {0, 0, 0, 0}, ALL1 = {1, 1, 1, 1};
const int U = -1; // a slot that shows no CHR ROM

TEST_F(VrcTest, Board21DecodesBothWirings) {
    run_decode({
        {21, {}, PRG, RESET_PRG},
        {21, {}, CHR, {U, U, U, U, U, U, U, U}}, // reset leaves the CHR mapping alone
        {21, {{0x8000, 5}, {0xA000, 7}}, PRG, {5, 7, 30, 31}},
        {21, {{0x9002, 2}, {0x8000, 6}}, PRG, {0, 1, 6, 31}},
        {21, {{0x9080, 2}, {0x8000, 6}, {0x9080, 0}}, PRG, {0, 1, 6, 31}}, // no move until PRG 0
        {21, {{0x8FFF & 0xF0CF, 3}, {0x8030, 4}}, PRG, {4, 1, 30, 31}},    // A4, A5 ignored
        {21, {{0x9000, 0}}, NT, VERTICAL},
        {21, {{0x9000, 1}}, NT, HORIZONTAL},
        {21, {{0x9000, 2}}, NT, ALL0},
        {21, {{0x9000, 3}}, NT, ALL1},
        // A1/A2 wiring and A0: low k, high k, low k+1, high k+1.
        {21,
         {{0xB000, 5}, {0xB002, 1}, {0xB001, 6}, {0xB003, 2}},
         CHR,
         {0x15, 0x26, U, U, U, U, U, U}},
        {21, {{0xC000, 1}, {0xC004, 2}, {0xC006, 3}}, CHR, {U, U, 1, 0x32, U, U, U, U}},
        // A6/A7 wiring.
        {21,
         {{0xD000, 9}, {0xD040, 4}, {0xD080, 8}, {0xD0C0, 7}},
         CHR,
         {U, U, U, U, 0x49, 0x78, U, U}},
        {21, {{0xE000, 1}, {0xE005, 9}}, CHR, {U, U, U, U, U, U, 1, U}},
    });
}

TEST_F(VrcTest, Board22And151ExactRegisters) {
    run_decode({
        {22, {{0x8000, 3}, {0xA000, 4}}, PRG, {3, 4, 30, 31}},
        {22, {{0xB000, 10}, {0xB001, 11}, {0xE001, 255}}, CHR, {5, 5, 2, 3, 4, 5, 6, 127}},
        {22, {{0xB002, 10}}, CHR, {0, 1, 2, 3, 4, 5, 6, 7}},
        {22, {{0x9000, 2}}, NT, ALL1},
        {22, {{0x9000, 3}}, NT, ALL0},
        {22, {{0x9000, 1}}, NT, HORIZONTAL},
        {151, {{0x8FFF, 2}, {0xAFFF, 3}, {0xC123, 4}}, PRG, {2, 3, 4, 31}},
        {151, {{0xE000, 2}, {0xF555, 5}}, CHR, {8, 9, 10, 11, 20, 21, 22, 23}},
    });
}

TEST_F(VrcTest, Board23DecodesByItsMask) {
    constexpr uint32_t CRC_F00C = 0x93794634;
    run_decode({
        {23, {}, CHR, {0, 1, 2, 3, 4, 5, 6, 7}},
        {23, {{0x800C, 5}, {0xA008, 6}}, PRG, {5, 6, 30, 31}},
        {23, {{0x9008, 2}, {0x8000, 7}}, PRG, {0, 1, 7, 31}},
        {23, {{0x9000, 1}, {0x9000, 0xFF}}, NT, HORIZONTAL}, // $FF changes nothing
        // Mask $FFFF: low k $x000, high k $x001/$x004, low k+1 $x002/$x008, high k+1 $x003/$x00C.
        {23,
         {{0xB000, 3}, {0xB001, 1}, {0xB002, 4}, {0xB00C, 2}},
         CHR,
         {0x13, 0x24, 2, 3, 4, 5, 6, 7}},
        {23,
         {{0xC000, 0}, {0xC004, 5}, {0xC008, 1}, {0xC003, 6}},
         CHR,
         {0, 1, 0x50, 0x61, 4, 5, 6, 7}},
        {23, {{0xB005, 9}}, CHR, {0, 1, 2, 3, 4, 5, 6, 7}}, // no register there
        // Mask $F00C: only A2 and A3 count.
        {23,
         {{0xB003, 3}, {0xB005, 1}, {0xB00A, 4}, {0xB00F, 2}},
         CHR,
         {0x13, 0x24, 2, 3, 4, 5, 6, 7},
         CRC_F00C},
        {23, {{0x9003, 3}}, NT, ALL1, CRC_F00C},
        {23, {{0x900B, 2}, {0x8002, 9}}, PRG, {0, 1, 9, 31}, CRC_F00C},
    });
}

TEST_F(VrcTest, Board25DecodeAndItsPrgSwap) {
    run_decode({
        {25, {{0x800F, 4}, {0xA00F, 5}}, PRG, {4, 5, 30, 31}},
        {25, {{0x80F0, 6}}, PRG, {6, 1, 30, 31}}, // bits 4-7 free
        // Low k $x000, low k+1 $x001/$x004, high k $x002/$x008, high k+1 $x003/$x00C.
        {25,
         {{0xB000, 3}, {0xB008, 1}, {0xB004, 4}, {0xB003, 2}},
         CHR,
         {0x13, 0x24, 2, 3, 4, 5, 6, 7}},
        {25, {{0x9000, 2}}, NT, ALL0},
        // Swap mode moves the register's page to $C000 and the second-last page to $8000, once.
        {25, {{0x8000, 4}, {0x9001, 2}}, PRG, {30, 1, 4, 31}},
        {25, {{0x8000, 4}, {0x9001, 2}, {0x9004, 2}}, PRG, {30, 1, 4, 31}},
        {25, {{0x8000, 4}, {0x9001, 2}, {0x8000, 9}}, PRG, {30, 1, 9, 31}},
        {25, {{0x8000, 4}, {0x9001, 2}, {0x8000, 9}, {0x9004, 0}}, PRG, {9, 1, 30, 31}},
    });
}

TEST_F(VrcTest, Vrc6Vrc3Vrc1Vrc7Decodes) {
    run_decode({
        {24, {{0x8000, 3}, {0xC000, 9}}, PRG, {6, 7, 9, 31}},
        {24,
         {{0xD000, 10}, {0xD007, 11}, {0xE00E, 12}, {0xE003, 13}},
         CHR,
         {10, 1, 2, 11, 4, 5, 12, 13}},
        {24, {{0xB003, 0x04}}, NT, HORIZONTAL},
        {24, {{0xB003, 0x0C}}, NT, ALL1},
        {26, {{0x8000, 2}, {0xC000, 8}}, PRG, {4, 5, 8, 31}},
        {26,
         {{0xD001, 20}, {0xD002, 21}, {0xE001, 22}, {0xE003, 23}},
         CHR,
         {0, 21, 20, 3, 4, 5, 22, 23}},
        {26, {{0xB003, 0x24}}, NT, HORIZONTAL},
        {26, {{0xB003, 0xA8}}, NT, ALL0},
        {26, {{0xB003, 0x08}}, NT, ALL1},
        {26, {{0xB003, 0x24}, {0xB003, 0x2A}}, NT, HORIZONTAL}, // other values: no change
        {73, {{0xF000, 5}}, PRG, {10, 11, 30, 31}},
        {75, {{0x8000, 2}, {0xA000, 3}, {0xC000, 4}}, PRG, {2, 3, 4, 31}},
        {75, {{0xE000, 3}, {0xF000, 15}, {0x9000, 4}}, CHR, {12, 13, 14, 15, 124, 125, 126, 127}},
        {75, {{0x9000, 1}}, NT, HORIZONTAL},
        {75, {{0x9000, 0}}, NT, VERTICAL},
        {85, {{0x8000, 2}, {0x8010, 3}, {0x9000, 4}}, PRG, {2, 3, 4, 31}},
        {85, {{0x8048, 5}}, PRG, {0, 5, 30, 31}}, // bit 6 and bits 0-2 free
        {85, {{0xA000, 9}, {0xA008, 8}, {0xD008, 7}, {0xC00F, 6}}, CHR, {9, 8, 2, 3, 4, 6, 6, 7}},
        {85, {{0xE000, 3}}, NT, ALL1},
    });
}

struct IrqCase {
    uint8_t mapper;
    Writes writes;
    std::vector<int> fired; // lines (1-based) of 12 on which the IRQ came
    uint32_t crc = 0;
    int first_line = 0;
};

TEST_F(VrcTest, LineCounterFiringRules) {
    const IrqCase cases[] = {
        // Board 21: fires 257 - latch lines after loading; control 2 stops, control 3 goes on.
        {21, {{0xF000, 0xF}, {0xF002, 0xF}, {0xF004, 2}}, {2}},
        {21, {{0xF000, 0xF}, {0xF040, 0xF}, {0xF080, 3}}, {2, 4, 6, 8, 10, 12}},
        {21, {{0xF000, 0xE}, {0xF002, 0xF}, {0xF004, 2}}, {3}},
        {21, {{0xF000, 0xF}, {0xF002, 0xF}, {0xF004, 1}}, {}},
        // Board 23: fires when the counter is 255.
        {23, {{0xF000, 0xD}, {0xF004, 0xF}, {0xF008, 2}}, {3}},
        {23, {{0xF000, 0xF}, {0xF004, 0xF}, {0xF008, 3}}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        // Board 24: control kept after firing; the acknowledge copies bit 0 into bit 1.
        {24, {{0xF000, 253}, {0xF001, 2}}, {3, 6, 9, 12}},
        {24, {{0xF000, 253}, {0xF001, 2}, {0xF002, 0}}, {}},
        // Board 25: at 255, or at 0 for its second variant.
        {25, {{0xF000, 0xD}, {0xF008, 0xF}, {0xF004, 2}}, {3, 6, 9, 12}},
        {25, {{0xF000, 0xE}, {0xF002, 0xF}, {0xF001, 2}}, {3, 6, 9, 12}, 0xEA74C587},
        // Board 26: at 254 or 255; the control is cleared.
        {26, {{0xF000, 250}, {0xF002, 2}}, {5}},
        {26, {{0xF000, 254}, {0xF002, 2}}, {1}},
        // Board 73: $FF00 + 114 a line; fires once above $FF8D.
        {73, {{0x8000, 0}, {0x9000, 0}, {0xA000, 0xF}, {0xB000, 0xF}, {0xC000, 2}}, {3}},
        // Board 85: at 255, or at 0 for one game.
        {85, {{0xE008, 253}, {0xF000, 2}}, {3, 6, 9, 12}},
        {85, {{0xE010, 254}, {0xF000, 2}}, {3, 6, 9, 12}, 0x33CE3FF0},
        {85, {{0xE010, 254}, {0xF000, 2}, {0xF010, 0}}, {}},
        // All count in vertical blank and with rendering off.
        {21, {{0xF000, 0xF}, {0xF002, 0xF}, {0xF004, 3}}, {2, 4, 6, 8, 10, 12}, 0, 245},
    };
    for (const IrqCase& c : cases) {
        ASSERT_TRUE(load(c.mapper, PRG16, CHR8, c.crc));
        nes_ppu.reg[1] = 0;
        for (const auto& w : c.writes)
            write(w.first, w.second);
        EXPECT_EQ(irq_lines(12, c.first_line), c.fired) << "board " << int(c.mapper);
        nes_close();
    }
}

TEST_F(VrcTest, Board24LatchedIrqForOneGame) {
    ASSERT_TRUE(load(24, PRG16, CHR8, 0xBA6BDD6A));
    write(0xF000, 255);
    write(0xF001, 2);
    nes_mapper->scanline(0); // I is set after reset: the IRQ waits
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    EXPECT_EQ(ctx.irq_pending, 1);
}

// Keys VRC6 pulse 1 at 440 Hz and measures the pushed tone.
double vrc6_pitch(uint32_t period_low_address, uint32_t control_address) {
    board_rig::run_frames_audio(1);
    NesBoardTest::write(0x9000, 0x3F);
    NesBoardTest::write(period_low_address, 0xFD);
    NesBoardTest::write(control_address, 0x80);
    return board_rig::pitch_hz(board_rig::run_frames_audio(10), 330, 580);
}

TEST_F(VrcTest, Vrc6SoundOnBoards24And26) {
    ASSERT_TRUE(load(24, PRG16, CHR8));
    EXPECT_NEAR(vrc6_pitch(0x9001, 0x9002), 440.4, 440.4 * 0.03);
    nes_close();
    // Board 26 crosses A0 and A1: its $9002 is the chip's $9001.
    ASSERT_TRUE(load(26, PRG16, CHR8));
    EXPECT_NEAR(vrc6_pitch(0x9002, 0x9001), 440.4, 440.4 * 0.03);
}

TEST_F(VrcTest, Vrc7SoundOnBoard85) {
    ASSERT_TRUE(load(85, PRG16, CHR8));
    board_rig::run_frames_audio(1);
    // A near-pure sine: custom instrument with the modulator at its lowest level.
    const uint8_t patch[8] = {0x21, 0x21, 0x3F, 0x00, 0xF0, 0xF0, 0x0F, 0x0F};
    auto reg = [](uint8_t r, uint8_t v) {
        write(0x9010, r);
        write(0x9030, v);
    };
    for (uint8_t r = 0; r < 8; r++)
        reg(r, patch[r]);
    reg(0x30, 0x00);
    reg(0x10, 0x20); // f-number 288, block 4: 437 Hz
    reg(0x20, 0x19);
    const double want = 49716.0 * 288 / (1 << 15);
    EXPECT_NEAR(board_rig::pitch_hz(board_rig::run_frames_audio(10), want * 0.75, want * 1.33),
                want, want * 0.03);
}

TEST_F(VrcTest, StateRoundTrips) {
    // Board 21 (its CHR registers come back from the page map, as board 23's do).
    ASSERT_TRUE(load(21, PRG16, CHR8));
    write(0xB000, 5);
    write(0xB002, 1);
    write(0xE0C0, 0xA);
    write(0xF000, 0x0);
    write(0xF002, 0x8);
    write(0xF004, 2);
    write(0x9002, 2);
    irq_lines(3);
    std::string path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    const Nesmap021State& s21 = *nesmap_board_state<Nesmap021State>();
    EXPECT_EQ(s21.counter, 0x83);
    EXPECT_EQ(s21.control, 2);
    EXPECT_EQ(s21.latch, 0x80);
    EXPECT_EQ(s21.swap, 2);
    EXPECT_EQ(s21.chr[0], 0x15);
    write(0xB000, 7); // the high nibble survived the load
    EXPECT_EQ(ppu_page(0), 0x17);
    nes_close();

    // Board 23.
    ASSERT_TRUE(load(23, PRG16, CHR8));
    write(0xD000, 4);
    write(0xD001, 2);
    write(0xF000, 3);
    write(0xF008, 3);
    path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    const Nesmap021State& s23 = *nesmap_board_state<Nesmap021State>();
    EXPECT_EQ(s23.chr[4], 0x24);
    EXPECT_EQ(s23.latch, 3);
    EXPECT_EQ(s23.control, 3);
    write(0xD000, 6);
    EXPECT_EQ(ppu_page(4), 0x26);
    nes_close();

    // Board 25: PRG 0 and the swap page come back from $8000 and $C000.
    ASSERT_TRUE(load(25, PRG16, CHR8));
    write(0x8000, 4);
    write(0x9001, 2);
    write(0x8000, 9);
    write(0xC002, 1);
    path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    EXPECT_EQ(prg(), (std::vector<int>{30, 1, 9, 31}));
    write(0x9001, 0);
    EXPECT_EQ(prg(), (std::vector<int>{9, 1, 30, 31}));
    write(0xC000, 2);
    EXPECT_EQ(ppu_page(2), 0x12);
    nes_close();

    // Boards 24, 26, 85: counter, control, latch; 73: the 16-bit counter; 75: the CHR banks.
    struct Simple {
        uint8_t mapper;
        Writes writes;
    };
    const Simple simple[] = {
        {24, {{0xF000, 0x44}, {0xF001, 3}}},
        {26, {{0xF000, 0x44}, {0xF002, 3}}},
        {85, {{0xE008, 0x44}, {0xF000, 3}}},
    };
    for (const Simple& c : simple) {
        ASSERT_TRUE(load(c.mapper, PRG16, CHR8));
        for (const auto& w : c.writes)
            write(w.first, w.second);
        irq_lines(2);
        path = save_state();
        nes_power_on();
        ASSERT_TRUE(load_state(path));
        const NesmapVrcIrqState& v = *nesmap_board_state<NesmapVrcIrqState>();
        EXPECT_EQ(v.latch, 0x44) << int(c.mapper);
        EXPECT_EQ(v.control, 3) << int(c.mapper);
        EXPECT_EQ(v.counter, 0x46) << int(c.mapper);
        nes_close();
    }
    ASSERT_TRUE(load(73, PRG16, CHR8));
    write(0xB000, 0xF);
    write(0xA000, 0x1);
    write(0xC000, 2);
    path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    EXPECT_EQ(nesmap_board_state<Nesmap073State>()->counter, 0xF100);
    EXPECT_EQ(nesmap_board_state<Nesmap073State>()->control, 2);
    nes_close();
    ASSERT_TRUE(load(75, PRG16, CHR8));
    write(0xE000, 3);
    write(0x9000, 6);
    path = save_state();
    nes_power_on();
    ASSERT_TRUE(load_state(path));
    EXPECT_EQ(nesmap_board_state<Nesmap075State>()->bank[0], 0x13);
    EXPECT_EQ(nesmap_board_state<Nesmap075State>()->bank[1], 0x11);
    EXPECT_EQ(chr_rom(), (std::vector<int>{76, 77, 78, 79, 68, 69, 70, 71}));
}

} // namespace
