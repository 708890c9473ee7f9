// Serial boards 1 and 105: the shift register and its reset rules, board 1's banking modes with
// the 512 KB and 1024 KB forms and the banked work RAM of one game, board 105's two PRG areas and
// frame timer, and state round trips.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "nes/boards/mmc1.h"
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

using namespace nes_pages;

constexpr Chr ram(int lo, int hi) {
    return {nes_chr_ram_page(lo),     nes_chr_ram_page(lo + 1), nes_chr_ram_page(lo + 2),
            nes_chr_ram_page(lo + 3), nes_chr_ram_page(hi),     nes_chr_ram_page(hi + 1),
            nes_chr_ram_page(hi + 2), nes_chr_ram_page(hi + 3)};
}

// Board-1 and board-105 registers by address: $8000 control, $A000 CHR 0 / register 1,
// $C000 CHR 1 / register 2, $E000 PRG / register 3.
using Registers = NesWrites;

class SerialBoards : public NesBoardTest {
  protected:
    // Five writes of the value's bits 0-4, lowest first.
    void serial(uint16_t address, uint8_t value) {
        for (int i = 0; i < 5; i++)
            write(address, uint8_t((value >> i) & 1));
    }
    void serial_all(const Registers& registers) {
        for (const auto& r : registers)
            serial(r.first, r.second);
    }
    std::array<uint8_t, SNSS_BOARD_BYTES> board_bytes() {
        std::array<uint8_t, SNSS_BOARD_BYTES> bytes{};
        snss_board_hooks(nes_cart_mapper())->save(bytes.data());
        return bytes;
    }
};

struct Mmc1Case {
    const char* what;
    uint8_t prg16;
    uint8_t chr8;
    Registers registers;
    Prg prg;
    Chr chr;
    Nt nt;
};

// clang-format off
const std::vector<Mmc1Case> MMC1_CASES = {
    {"reset: 16 KB mode, last bank fixed, CHR bank 0", 8, 1, {}, {0, 1, 14, 15}, pages(0), V},
    {"PRG 1 in 16 KB mode with $C000 fixed", 8, 1, {{0xE000, 1}}, {2, 3, 14, 15}, pages(0), V},
    {"32 KB mode", 8, 1, {{0x8000, 0x00}, {0xE000, 2}}, {4, 5, 6, 7}, pages(0), S0},
    {"32 KB mode ignores PRG bit 0", 8, 1, {{0x8000, 0x00}, {0xE000, 3}}, {4, 5, 6, 7}, pages(0),
     S0},
    {"16 KB mode with $8000 fixed", 8, 1, {{0x8000, 0x08}, {0xE000, 2}}, {0, 1, 4, 5}, pages(0),
     S0},
    {"vertical", 8, 1, {{0x8000, 0x0D}, {0x8000, 0x0E}}, {0, 1, 14, 15}, pages(0), V},
    {"horizontal", 8, 1, {{0x8000, 0x0F}}, {0, 1, 14, 15}, pages(0), H},
    {"one-screen page 1", 8, 1, {{0x8000, 0x0D}}, {0, 1, 14, 15}, pages(0), S1},
    {"8 KB CHR mode wraps the pages of 8 KB CHR ROM", 8, 1, {{0xA000, 1}}, {0, 1, 14, 15},
     {4, 5, 6, 7, 0, 1, 2, 3}, V},
    {"4 KB CHR mode", 8, 16, {{0x8000, 0x1E}, {0xA000, 3}, {0xC000, 5}}, {0, 1, 14, 15},
     {12, 13, 14, 15, 20, 21, 22, 23}, V},
    {"CHR 1 maps nothing in 8 KB mode", 8, 16, {{0xC000, 5}}, {0, 1, 14, 15}, pages(0), V},
    {"CHR RAM in 4 KB mode", 8, 0, {{0x8000, 0x1E}, {0xA000, 1}, {0xC000, 2}}, {0, 1, 14, 15},
     ram(4, 8), V},
    {"CHR RAM in 8 KB mode stays", 8, 0, {{0xA000, 1}}, {0, 1, 14, 15}, ram(0, 4), V},
    // 512 KB: the outer bank from CHR 0 bit 4 with CHR RAM.
    {"512 KB reset", 32, 0, {}, {0, 1, 30, 31}, ram(0, 4), V},
    {"512 KB outer bank 1", 32, 0, {{0xA000, 0x10}}, {32, 33, 62, 63}, ram(0, 4), V},
    {"512 KB outer bank 1, PRG 3", 32, 0, {{0xA000, 0x10}, {0xE000, 3}}, {38, 39, 62, 63},
     ram(0, 4), V},
    {"512 KB: $8000-fixed mode leaves the pages", 32, 0, {{0x8000, 0x0A}, {0xE000, 3}},
     {0, 1, 30, 31}, ram(0, 4), V},
    {"512 KB with CHR ROM: CHR 0 selects CHR", 32, 16, {{0xA000, 0x10}}, {0, 1, 30, 31},
     pages(64), V},
    // 1024 KB: 8 KB mode picks block 0 or 3; 4 KB mode moves on every second CHR write.
    {"1024 KB, 8 KB mode, block 3", 64, 0, {{0xA000, 0x10}}, {96, 97, 126, 127}, CX, V},
    {"1024 KB, 8 KB mode, back to block 0", 64, 0, {{0xA000, 0x10}, {0xA000, 0x00}},
     {0, 1, 30, 31}, CX, V},
    {"1024 KB, 4 KB mode, first CHR write", 64, 0, {{0x8000, 0x1E}, {0xA000, 0x10}},
     {0, 1, 30, 31}, CX, V},
    {"1024 KB, 4 KB mode, second CHR write", 64, 0,
     {{0x8000, 0x1E}, {0xA000, 0x10}, {0xA000, 0x10}}, {32, 33, 62, 63}, CX, V},
    {"1024 KB, 4 KB mode, CHR 1 bit 4", 64, 0,
     {{0x8000, 0x1E}, {0xA000, 0x10}, {0xA000, 0x10}, {0xC000, 0x10}, {0xC000, 0x10}},
     {96, 97, 126, 127}, CX, V},
};
// clang-format on

TEST_F(SerialBoards, Board1RegistersMapTheStatedPages) {
    for (const Mmc1Case& c : MMC1_CASES) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(1, c.prg16, c.chr8, VERTICAL));
        serial_all(c.registers);
        EXPECT_TRUE(nes_pages_match(c.prg, prg_pages()));
        EXPECT_TRUE(nes_pages_match(c.chr, chr_pages()));
        EXPECT_TRUE(nes_pages_match(c.nt, nt_pages()));
        nes_close();
    }
}

// Each register write of board 1 keeps every slot across a state save, power-on and load, with
// its registers and a half-shifted value.
TEST_F(SerialBoards, Board1StateRoundTrip) {
    for (const Mmc1Case& c : MMC1_CASES) {
        if (c.registers.empty()) continue;
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(1, c.prg16, c.chr8, VERTICAL));
        serial_all(c.registers);
        write(0xE000, 1);
        write(0xE000, 1); // two bits waiting in the shifter
        const Prg prg = prg_pages();
        const Chr chr = chr_pages();
        const Nt nt = nt_pages();
        const auto bytes = board_bytes();
        EXPECT_EQ(bytes[4], 3);
        EXPECT_EQ(bytes[5], 2);
        ASSERT_TRUE(save_power_on_load());
        EXPECT_EQ(prg_pages(), prg);
        EXPECT_EQ(chr_pages(), chr);
        EXPECT_EQ(nt_pages(), nt);
        EXPECT_EQ(board_bytes(), bytes);
        nes_close();
    }
}

// After a load, the next register write builds on the loaded outer bank and pages, not on the
// ones the game showed before the load.
TEST_F(SerialBoards, Board1NextWriteAfterALoadKeepsTheLoadedBlock) {
    struct Case {
        const char* what;
        uint8_t prg16;
        Registers saved;  // before the save
        Registers before; // after the save, before the load
        Registers after;  // after the load
        Prg prg;
    };
    // clang-format off
    const Case cases[] = {
        {"512 KB", 32, {{0xA000, 0x10}, {0xE000, 3}}, {{0xA000, 0x00}}, {{0xE000, 2}},
         {36, 37, 62, 63}},
        {"1024 KB, 4 KB mode", 64, {{0x8000, 0x1E}, {0xA000, 0x10}, {0xA000, 0x10}, {0xE000, 1}},
         {{0xA000, 0x00}, {0xA000, 0x00}}, {{0xE000, 4}}, {40, 41, 62, 63}},
        {"512 KB, a CHR write after the load", 32, {{0xA000, 0x10}, {0xE000, 3}}, {{0xE000, 0}},
         {{0xA000, 0x10}}, {38, 39, 62, 63}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(start(1, c.prg16, 0));
        serial_all(c.saved);
        int fd = host_open(state_path().c_str(), 1);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(nes_write_state(fd, nes_machine));
        host_close(fd);
        serial_all(c.before);
        fd = host_open(state_path().c_str(), 0);
        ASSERT_TRUE(nes_read_state(fd, nes_machine));
        host_close(fd);
        serial_all(c.after);
        EXPECT_EQ(prg_pages(), c.prg);
        nes_close();
    }
}

TEST_F(SerialBoards, Board1ShiftResetRules) {
    ASSERT_TRUE(start(1, 8, 1, VERTICAL));
    // Four bits to $8000, the fifth to $A000: the shift restarts, that bit is bit 0 of CHR 0.
    for (int i = 0; i < 4; i++)
        write(0x8000, 1);
    write(0xA000, 1);
    for (int i = 0; i < 4; i++)
        write(0xA000, 0);
    EXPECT_EQ(chr_pages(), (Chr{4, 5, 6, 7, 0, 1, 2, 3}));
    EXPECT_EQ(nt_pages(), V); // control untouched
    EXPECT_EQ(board_bytes()[0], 0x0C);

    // A bit-7 write clears the shifter and leaves control (32 KB mode here) as it was.
    serial(0x8000, 0x02);
    write(0xE000, 1);
    write(0xE000, 1);
    write(0xE000, 0x80);
    EXPECT_EQ(board_bytes()[0], 0x02);
    EXPECT_EQ(board_bytes()[5], 0);
    serial(0xE000, 2);
    EXPECT_EQ(prg_pages(), (Prg{4, 5, 6, 7}));
}

// Two games lock the frame-counter port.
TEST_F(SerialBoards, Board1LocksThe4017PortForTwoGames) {
    Bytes image = nes_ines_image(8, 1);
    nes_set_mapper(&image, 1);
    nes_force_crc(&image, 16, 16 + 8 * 16384, 16 + 50, 0x9B565541u);
    ASSERT_TRUE(start_image(image));
    EXPECT_EQ(nes_machine->lock_4017, 1);
    nes_close();
    ASSERT_TRUE(start(1, 8, 1));
    EXPECT_EQ(nes_machine->lock_4017, 0);
}

// ---- Banked work RAM (one game) ---------------------------------------------------------------

class BankedWram : public SerialBoards {
  protected:
    void SetUp() override {
        SerialBoards::SetUp();
        Bytes image = nes_ines_image(16, 0, 2); // battery
        nes_set_mapper(&image, 1);
        nes_force_crc(&image, 16, 16 + 16 * 16384, 16 + 50, NESMAP001_BANKED_WRAM_CRC);
        ASSERT_TRUE(start_image(image));
        ASSERT_EQ(nes_cart_prg_crc(), NESMAP001_BANKED_WRAM_CRC);
    }
    // Five writes to $BFFF: bank 1 when any bit is set.
    void select_bank(int bank) {
        for (int i = 0; i < 5; i++)
            write(0xBFFF, uint8_t(i == 2 ? bank : 0));
    }
    uint8_t read(uint16_t address) { return nes_cpu_read(address); }
    uint8_t* live() { return nes_machine->extra_ram; }
    uint8_t* copy() { return nes_machine->wram; }
    // The live 16 KB and its battery copy agree.
    bool agree() { return fe_memcmp(live(), copy(), 16384) == 0; }
    // Bank 0: $11 at $6000; bank 1: $22 at $6000, $33 at $7FFF.
    void fill_banks() {
        select_bank(0);
        write(0x6000, 0x11);
        select_bank(1);
        write(0x6000, 0x22);
        write(0x7FFF, 0x33);
    }
};

TEST_F(BankedWram, BanksAndTheBatteryCopy) {
    fill_banks();
    EXPECT_EQ(read(0x6000), 0x22);
    EXPECT_EQ(read(0x7FFF), 0x33);
    select_bank(0);
    EXPECT_EQ(read(0x6000), 0x11);
    EXPECT_EQ(read(0x7FFF), 0x00);
    EXPECT_TRUE(agree());
    EXPECT_EQ(copy()[0x2000], 0x22);
    EXPECT_EQ(copy()[0x3FFF], 0x33);
    // A power-on takes both banks back from the battery copy, with bank 0 shown.
    nes_power_on();
    EXPECT_EQ(read(0x6000), 0x11);
    select_bank(1);
    EXPECT_EQ(read(0x6000), 0x22);
}

// A state saved while bank 1 shows: loaded into a machine that shows bank 0, bank 1 shows again.
TEST_F(BankedWram, StateSavedOnBank1) {
    fill_banks();
    int fd = host_open(state_path().c_str(), 1);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(nes_write_state(fd, nes_machine));
    host_close(fd);
    nes_power_on();
    select_bank(1);
    write(0x6000, 0x77);
    select_bank(0);
    fd = host_open(state_path().c_str(), 0);
    ASSERT_TRUE(nes_read_state(fd, nes_machine));
    host_close(fd);
    EXPECT_EQ(read(0x6000), 0x22);
    EXPECT_EQ(read(0x7FFF), 0x33);
    EXPECT_TRUE(agree());
}

// A state saved while bank 0 shows, loaded while bank 1 shows: each bank gets its own data and
// bank 0 shows, the battery copy equal to both.
TEST_F(BankedWram, StateSavedOnBank0LoadedOnBank1) {
    fill_banks();
    select_bank(0);
    int fd = host_open(state_path().c_str(), 1);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(nes_write_state(fd, nes_machine));
    host_close(fd);
    nes_power_on();
    write(0x6000, 0x55);
    select_bank(1);
    write(0x6000, 0x66);
    fd = host_open(state_path().c_str(), 0);
    ASSERT_TRUE(nes_read_state(fd, nes_machine));
    host_close(fd);
    EXPECT_EQ(read(0x6000), 0x11);
    EXPECT_TRUE(agree());
    select_bank(1);
    EXPECT_EQ(read(0x6000), 0x22);
    EXPECT_EQ(read(0x7FFF), 0x33);
    EXPECT_TRUE(agree());
}

// ---- Board 105 ----------------------------------------------------------------------------------

class Board105 : public SerialBoards {
  protected:
    void SetUp() override {
        SerialBoards::SetUp();
        ASSERT_TRUE(start(105, 16, 0, VERTICAL));
    }
    void init_writes() {
        write(0x8000, 0x80);
        write(0x8000, 0x80);
    }
    uint32_t counter() {
        const auto b = board_bytes();
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    // Lets the CPU take interrupts; returns its PC.
    void unmask_irq() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        ctx.p = uint8_t(ctx.p & ~NES_FLAG_I);
        ctx.pc = 0x1234;
        nes_cpu_set_context(&ctx);
    }
    uint32_t pc() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        return ctx.pc;
    }
};

TEST_F(Board105, FirstTwoWritesChangeOnlyTheNameTables) {
    EXPECT_EQ(nt_pages(), V);
    write(0x8000, 0x80);
    EXPECT_EQ(nt_pages(), S0); // control $0C: one-screen page 0
    write(0x8000, 0x80);
    EXPECT_EQ(board_bytes()[5], 2);
    EXPECT_EQ(board_bytes()[4], 0); // the timer is not started yet
    EXPECT_EQ(prg_pages(), (Prg{0, 1, 2, 3}));
    write(0xA000, 0); // the third write: register 1 bit 4 clear starts the timer
    EXPECT_EQ(board_bytes()[4], 1);
}

TEST_F(Board105, PrgAreas) {
    struct Case {
        Registers registers;
        Prg prg;
    };
    const Case cases[] = {
        {{{0xA000, 0x04}}, {8, 9, 10, 11}},
        {{{0xE000, 0x03}, {0xA000, 0x08}, {0x8000, 0x0C}}, {22, 23, 30, 31}},
        {{{0xE000, 0x03}, {0xA000, 0x08}, {0x8000, 0x08}}, {16, 17, 22, 23}},
        {{{0xE000, 0x03}, {0xA000, 0x08}, {0x8000, 0x00}}, {20, 21, 22, 23}},
    };
    for (const Case& c : cases) {
        nes_power_on();
        init_writes();
        serial_all(c.registers);
        EXPECT_EQ(prg_pages(), c.prg);
    }
}

// From 0 the timer fires after 16901 frames, at line 0 only, and again every frame after.
TEST_F(Board105, TimerFiresAfter16901Frames) {
    init_writes();
    serial(0xA000, 0x10); // stopped and cleared
    serial(0xA000, 0x00); // running
    ASSERT_EQ(counter(), 0u);
    unmask_irq();
    for (int frame = 1; frame <= 16900; frame++) {
        for (uint32_t line = 0; line < 262; line += 37)
            nes_mapper->scanline(line);
    }
    EXPECT_EQ(counter(), 16900u * 29781u);
    EXPECT_EQ(pc(), 0x1234u);
    nes_mapper->scanline(0);
    EXPECT_EQ(pc(), 0x0303u); // the IRQ vector of PRG page 3
    unmask_irq();
    nes_mapper->scanline(0);
    EXPECT_EQ(pc(), 0x0303u);
    // Register 1 bit 4 stops and clears the timer.
    serial(0xA000, 0x10);
    EXPECT_EQ(counter(), 0u);
    EXPECT_EQ(board_bytes()[4], 0);
}

// A loaded state keeps the init count: one register write switches banks at once.
TEST_F(Board105, StateRoundTrip) {
    init_writes();
    serial(0xA000, 0x04);
    for (int i = 0; i < 100; i++)
        nes_mapper->scanline(0);
    write(0x8000, 0); // one bit waiting in the shifter
    const auto bytes = board_bytes();
    const Prg prg = prg_pages();
    ASSERT_TRUE(save_power_on_load());
    EXPECT_EQ(board_bytes(), bytes);
    EXPECT_EQ(counter(), 100u * 29781u);
    EXPECT_EQ(prg_pages(), prg);
    // Bits 1-4 complete the value 2 in register 1.
    for (uint8_t bit : {1, 0, 0, 0})
        write(0xA000, bit);
    EXPECT_EQ(prg_pages(), (Prg{4, 5, 6, 7}));
}

// ---- Real test ROMs ---------------------------------------------------------------------------

// Multi-test ROMs on board 1: the shell runs from its banks, loads a test from another bank and
// writes its report (signature and text) into the work RAM. Whether the tests pass is the CPU's,
// the PPU's and the sound unit's business (see roms_test.cpp); here the report must stand and
// name the test that ran.
TEST_F(SerialBoards, RealMultiTestRomsRunTheirShells) {
    struct Rom {
        const char* image;
        const char* first_text; // printed by the first test
    };
    const Rom roms[] = {
        {"instr_timing/instr_timing.nes", "Instruction timing test"},
        {"apu_test/apu_test.nes", "1-len_ctr"},
        {"cpu_interrupts_v2/cpu_interrupts.nes", "1-cli_latency"},
        {"ppu_vbl_nmi/ppu_vbl_nmi.nes", "01-vbl_basics"},
    };
    for (const Rom& r : roms) {
        SCOPED_TRACE(r.image);
        REQUIRE_TESTROM(path, std::string("nes/blargg-and-others/") + r.image);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        ASSERT_TRUE(start_image(Bytes(bytes.begin(), bytes.end())));
        ASSERT_EQ(nes_cart_mapper(), 1);
        static char text[0x2000];
        uint8_t status = 0;
        bool named = false;
        for (int frame = 0; frame < 600 && !named; frame++) {
            nes_run_frame();
            named = nes_test_report(&status, text, sizeof text) && std::strstr(text, r.first_text);
        }
        EXPECT_TRUE(named) << text;
        nes_close();
    }
}

} // namespace
