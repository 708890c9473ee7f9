// Board 5, the MMC5: PRG modes and work-RAM pages by variant, work RAM mirrored into the battery
// area, CHR sets and the extended-RAM tile banks, name tables and fill mode, the line IRQ, the
// multiplier, the sound and state files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/boards/mmc5.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"

namespace {

// Passed to start() to load the variants that the cases below label 16 KB and 32 KB of work RAM.
// start() with the default 0 gives the 8 KB cases.
constexpr uint32_t CRC_16K = 0x2B548D75;
constexpr uint32_t CRC_32K = 0xF4120E58;

// Each test loads board 5 through start(), writes registers, and then checks the result through
// the mapped slots and the board state.
class Mmc5Test : public NesBoardTest {
  protected:
    // 128 KB PRG (16 pages), 64 KB CHR (64 pages).
    void start(uint32_t crc = 0) { ASSERT_TRUE(load(5, 8, 8, crc)); }
    static Nesmap005State& s() { return *nesmap_board_state<Nesmap005State>(); }
    // A CPU slot as a code: ROM page n, 100 + work-RAM page, or -1.
    static int slot_code(int slot) {
        // A ROM page is checked first. Otherwise the slot pointer is matched against extra_ram,
        // and its offset is divided by 8192; a slot at extra_ram + 16384 gives 102.
        const int rom = cpu_page(slot);
        if (rom >= 0) return rom;
        const uint8_t* p = cpu_slot(slot);
        const uint8_t* w = nes_machine->extra_ram;
        if (p >= w && p < w + NES_EXTRA_RAM_SIZE) return 100 + static_cast<int>((p - w) / 8192);
        return -1;
    }
    // Holds the 8 KB CPU slots 3 to 7, in the same order as Case::slots.
    static std::vector<int> slots() {
        return {slot_code(3), slot_code(4), slot_code(5), slot_code(6), slot_code(7)};
    }
};

TEST_F(Mmc5Test, PrgModesAndWorkRamPagesByVariant) {
    using W = std::vector<std::pair<uint32_t, uint8_t>>;
    struct Case {
        const char* name;
        uint32_t crc;
        W writes;
        std::vector<int> slots; // $6000, $8000, $A000, $C000, $E000
    };
    // Worked examples: in mode 1, $5115 = 0x87 maps pages 6 and 7, because the low bit of a 16 KB
    // pair is dropped. In mode 2, $5116 = 0x89 maps page 9 alone. In mode 0, $5117 = 0x85 maps
    // pages 4 to 7. At reset, every ROM slot shows page 15, the last of 16. With bit 7 clear in
    // $5114 to $5116, a RAM page is mapped instead, so 0x03 gives code 103.
    const Case cases[] = {
        {"reset", 0, {}, {100, 15, 15, 15, 15}},
        {"mode 0 ignores 5114-5116",
         0,
         {{0x5100, 0}, {0x5114, 0x81}, {0x5115, 0x82}, {0x5116, 0x83}},
         {100, 15, 15, 15, 15}},
        {"mode 0 5117", 0, {{0x5100, 0}, {0x5117, 0x85}}, {100, 4, 5, 6, 7}},
        {"mode 1", 0, {{0x5100, 1}, {0x5115, 0x87}, {0x5117, 0x8B}}, {100, 6, 7, 10, 11}},
        {"mode 2",
         0,
         {{0x5100, 2}, {0x5115, 0x84}, {0x5116, 0x89}, {0x5117, 0x8E}},
         {100, 4, 5, 9, 14}},
        {"mode 3",
         0,
         {{0x5114, 0x81}, {0x5115, 0x82}, {0x5116, 0x83}, {0x5117, 0x84}},
         {100, 1, 2, 3, 4}},
        {"5117 without bit 7 still selects ROM", 0, {{0x5117, 0x04}}, {100, 15, 15, 15, 4}},
        {"mode 0 5117 without bit 7", 0, {{0x5100, 0}, {0x5117, 0x05}}, {100, 4, 5, 6, 7}},
        {"8 KB: RAM page 5 folds to none", 0, {{0x5114, 0x05}}, {100, 15, 15, 15, 15}},
        {"32 KB: RAM page 3 at $8000", CRC_32K, {{0x5114, 0x03}}, {100, 103, 15, 15, 15}},
        {"32 KB: mode 1 RAM pair", CRC_32K, {{0x5100, 1}, {0x5115, 0x02}}, {100, 102, 103, 15, 15}},
        {"8 KB: $5113 = 5 keeps $6000", 0, {{0x5113, 3}, {0x5113, 5}}, {100, 15, 15, 15, 15}},
        {"8 KB: $5113 = 2 maps page 0", 0, {{0x5113, 2}}, {100, 15, 15, 15, 15}},
        {"16 KB: $5113 = 6 maps page 1", CRC_16K, {{0x5113, 6}}, {101, 15, 15, 15, 15}},
        {"32 KB: $5113 = 3 maps page 3", CRC_32K, {{0x5113, 3}}, {103, 15, 15, 15, 15}},
    };
    // Every case powers on a fresh cart and is closed afterwards, so no register or RAM state
    // carries over between cases.
    for (const Case& c : cases) {
        start(c.crc);
        for (const auto& w : c.writes)
            write(w.first, w.second);
        EXPECT_EQ(slots(), c.slots) << c.name;
        nes_close();
    }
}

// On the 8 KB board, $5113 = 5 records NESMAP005_NO_RAM, but the $6000 slot keeps pointing at page
// 0. A write there must then land in neither the work RAM nor the battery area.
TEST_F(Mmc5Test, RamPageThatFoldsToNoneLeavesSlotButDropsWrites) {
    start();
    write(0x5113, 5); // 8 KB board: no page; $6000 still shows page 0
    EXPECT_EQ(s().ram_page[0], NESMAP005_NO_RAM);
    write(0x6000, 0x12);
    EXPECT_EQ(nes_machine->extra_ram[0], 0);
    EXPECT_EQ(nes_machine->wram[0], 0) << "the byte the bus stored is put back";
}

// Each byte written to work RAM page n is copied to the same offset, n * 8192 + address, in wram.
// The 32 KB variant is used so that pages 1 to 3 exist.
TEST_F(Mmc5Test, WorkRamWritesReachTheBatteryAreaPageForPage) {
    start(CRC_32K);
    uint8_t* work = nes_machine->extra_ram;
    uint8_t* battery = nes_machine->wram;
    write(0x6000, 0xAA);
    EXPECT_EQ(work[0], 0xAA);
    EXPECT_EQ(battery[0], 0xAA);
    write(0x5113, 2);
    write(0x6010, 0x55);
    EXPECT_EQ(work[2 * 8192 + 0x10], 0x55);
    EXPECT_EQ(battery[2 * 8192 + 0x10], 0x55);
    EXPECT_EQ(battery[0x10], 0) << "battery page 0 keeps work-RAM page 0";
    EXPECT_EQ(read(0x6010), 0x55);

    // Writes locked by $5102/$5103.
    write(0x5102, 0);
    // With $5102 set to 0, this write reaches neither copy. Writing 2 back afterwards lets the
    // following steps write again.
    write(0x6011, 0x77);
    EXPECT_EQ(work[2 * 8192 + 0x11], 0);
    EXPECT_EQ(battery[0x11], 0);
    write(0x5102, 2);

    // Work RAM in a ROM slot.
    write(0x5115, 0x01);
    write(0xA123, 0x66);
    EXPECT_EQ(work[1 * 8192 + 0x123], 0x66);
    EXPECT_EQ(battery[1 * 8192 + 0x123], 0x66);
    EXPECT_EQ(nes_cpu_read(0xA123), 0x66);
    // $C000 still holds ROM page 15, so this write changes no work-RAM byte.
    write(0xC000, 0x99); // a ROM slot: nothing
    EXPECT_EQ(work[0], 0xAA);

    // The next power-on copies the battery area back into the work RAM.
    battery[3 * 8192 + 5] = 0x42;
    nes_power_on();
    EXPECT_EQ(work[3 * 8192 + 5], 0x42);
    EXPECT_EQ(nes_cart_sram_size(), 65536u);
}

// Set A ($5120 to $5127) is mapped as soon as it is written. Set B ($5128 onward) is mapped only
// when nt_attribute is called with 1, and a call with 0 brings set A back.
TEST_F(Mmc5Test, ChrSetsAndModes) {
    start();
    for (uint32_t k = 0; k < 8; k++)
        write(0x5120 + k, static_cast<uint8_t>(10 + k));
    EXPECT_EQ(chr_rom(), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}))
        << "set A maps at once";
    write(0x5128, 20);
    EXPECT_EQ(chr_rom(), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17})) << "set B waits";
    EXPECT_EQ(nes_mapper->nt_attribute(1, 0), 0);
    EXPECT_EQ(chr_rom(), (std::vector<int>{20, 5, 6, 7, 20, 5, 6, 7}));
    nes_mapper->nt_attribute(0, 0);
    EXPECT_EQ(chr_rom(), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));

    struct Case {
        uint8_t mode;
        std::vector<int> pages;
    };
    // A0-A7 = 10-17.
    const Case modes[] = {{0, {136, 137, 138, 139, 140, 141, 142, 143}},
                          {1, {52, 53, 54, 55, 68, 69, 70, 71}},
                          {2, {22, 23, 26, 27, 30, 31, 34, 35}}};
    for (const Case& c : modes) {
        write(0x5101, c.mode);
        write(0x5120, 10);
        std::vector<int> want;
        for (int p : c.pages)
            want.push_back(p & 63); // 64 pages: the mask folds larger numbers
        EXPECT_EQ(chr_rom(), want) << int(c.mode);
    }
}

TEST_F(Mmc5Test, ExtendedRamTileBanksAndTheirCache) {
    start();
    // In extended-RAM mode 1, the low six bits of a byte choose a 4 KB bank mapped into both
    // halves. For 0xC7 that is bank 7, which gives 1 KB pages 28 to 31.
    write(0x5104, 1);
    write(0x5C05, 0xC7);
    EXPECT_EQ(nes_mapper->nt_attribute(1, 5), 0x0D) << "palette 3";
    EXPECT_EQ(chr_rom(), (std::vector<int>{28, 29, 30, 31, 28, 29, 30, 31}));
    // An unchanged bank costs nothing: the slots are not written again.
    nes_ppu.page[0] = nes_cart_chr_data();
    nes_mapper->nt_attribute(1, 5);
    EXPECT_EQ(ppu_page(0), 0);
    // Another bank, and the sprites' set A, are mapped.
    write(0x5C06, 0x02);
    EXPECT_EQ(nes_mapper->nt_attribute(1, 6), 0x01);
    EXPECT_EQ(chr_rom(), (std::vector<int>{8, 9, 10, 11, 8, 9, 10, 11}));
    nes_mapper->nt_attribute(0, 0);
    EXPECT_EQ(chr_rom(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Reads of extended RAM only in modes 2 and 3; writes refused in mode 3.
    EXPECT_EQ(read(0x5C05), 0x5C);
    write(0x5104, 2);
    EXPECT_EQ(read(0x5C05), 0xC7);
    write(0x5104, 3);
    write(0x5C05, 0x11);
    EXPECT_EQ(read(0x5C05), 0xC7);
}

TEST_F(Mmc5Test, NameTablesAndFillMode) {
    start();
    // Each name-table quarter takes two bits, lowest first: 0xE4 = 11 10 01 00 gives 0, 1, 2, 3.
    write(0x5105, 0xE4); // 0, 1, 2, 3
    EXPECT_EQ(nts(), (std::vector<int>{0, 1, 2, 3}));
    write(0x5105, 0x1B); // 3, 2, 1, 0
    EXPECT_EQ(nts(), (std::vector<int>{3, 2, 1, 0}));
    write(0x5106, 0x33);
    write(0x5107, 0x02);
    // Fill mode writes the $5106 tile into bytes 0 to 959 of quarter 3. It repeats the $5107
    // attribute 2 in each 2-bit field of bytes 960 to 1023, which gives 0xAA.
    const uint8_t* fill = &nes_ppu.nt_ram[3 * 1024];
    EXPECT_EQ(fill[0], 0x33);
    EXPECT_EQ(fill[959], 0x33);
    EXPECT_EQ(fill[960], 0xAA);
    EXPECT_EQ(fill[1023], 0xAA);
}

TEST_F(Mmc5Test, LineIrqAndStatus) {
    start();
    nes_ppu.reg[1] = 0x18;
    write(0x5203, 10);
    write(0x5204, 0x80);
    // Fires on line 10 and keeps firing until $5204 is read.
    EXPECT_EQ(irq_lines(13), (std::vector<int>{11, 12, 13}));
    // The first read reports bit 7 and clears it, so the second read sees 0.
    EXPECT_EQ(read(0x5204) & 0x80, 0x80);
    EXPECT_EQ(read(0x5204) & 0x80, 0);
    EXPECT_TRUE(irq_lines(20, 13).empty());

    // Rendering off: no match.
    nes_ppu.reg[1] = 0x08;
    EXPECT_TRUE(irq_lines(20).empty());

    // Line 240 can still raise it; lines past 240 set bit 6 only.
    nes_ppu.reg[1] = 0x18;
    write(0x5203, 240);
    EXPECT_EQ(irq_lines(1, 240), (std::vector<int>{1}));
    read(0x5204);
    write(0x5203, 241);
    EXPECT_TRUE(irq_lines(20, 241).empty());
    EXPECT_EQ(read(0x5204), 0x40);
    EXPECT_EQ(read(0x5204), 0x40) << "bit 6 stays";
}

TEST_F(Mmc5Test, MultiplierAndOpenReads) {
    start();
    write(0x5205, 200);
    write(0x5206, 150);
    EXPECT_EQ(read(0x5205), 0x30); // 30000 = $7530
    EXPECT_EQ(read(0x5206), 0x75);
    // As with extended RAM, the unreadable $5201 returns 0x52, the high byte of its address.
    EXPECT_EQ(read(0x5201), 0x52);
}

TEST_F(Mmc5Test, PulseChannelPlaysItsTone) {
    start();
    board_rig::run_frames_audio(1);
    write(0x5015, 0x01);
    write(0x5000, 0xBF); // half duty, looped length, constant volume 15
    // The pulse frequency is 1789773 / (16 × (253 + 1)), which is about 440.4 Hz. The expected
    // value is checked within 3%.
    write(0x5002, 0xFD); // period 253: 440 Hz
    write(0x5003, 0x00);
    const std::vector<double> a = board_rig::run_frames_audio(10);
    EXPECT_NEAR(board_rig::pitch_hz(a, 330, 580), 440.4, 440.4 * 0.03);
}

// Every register is given a value that differs from power-on, so each field read back after the
// load is known to come from the file.
TEST_F(Mmc5Test, StateRoundTripMapsWorkRamAgainAndRefillsTheBatteryArea) {
    start(CRC_32K);
    write(0x5113, 2);
    write(0x6100, 0x5A); // work-RAM page 2
    write(0x5115, 0x03); // work-RAM page 3 at $A000
    write(0xA200, 0xA5);
    write(0x5203, 77);
    write(0x5204, 0x80);
    write(0x5205, 9);
    write(0x5206, 7);
    write(0x5120, 33);
    write(0x5128, 44);
    write(0x5200, 0x81);
    write(0x5202, 0x7F);
    const std::string path = save_state();
    ASSERT_FALSE(path.empty());

    // Scramble: another power-on, other pages, other RAM.
    write(0x5113, 0);
    write(0x5115, 0x81);
    nes_machine->extra_ram[2 * 8192 + 0x100] = 0;
    nes_power_on();
    fe_memset(nes_machine->wram, 0xEE, NES_WRAM_SIZE);

    ASSERT_TRUE(load_state(path));
    const Nesmap005State& b = s();
    EXPECT_EQ(b.irq_line, 77u);
    EXPECT_EQ(b.irq_enable, 0x80);
    // 9 × 7 = 63 shows that both multiplier operands were restored.
    EXPECT_EQ(read(0x5205), 63);
    EXPECT_EQ(b.chr[0], 33);
    EXPECT_EQ(b.chr[1], 44);
    EXPECT_EQ(b.split_control, 0x81);
    // The 0x7F written to $5202 is held as 0x3F, so only its low six bits are kept.
    EXPECT_EQ(b.split_bank, 0x3F);
    EXPECT_EQ(b.ram_page[0], 2u);
    EXPECT_EQ(b.ram_page[2], 3u);
    EXPECT_EQ(slot_code(3), 102) << "$6000 shows the saved work-RAM page";
    EXPECT_EQ(slot_code(5), 103);
    EXPECT_EQ(read(0x6100), 0x5A);
    EXPECT_EQ(nes_cpu_read(0xA200), 0xA5);
    // The battery area matches the restored work RAM, so a power-on brings back the same.
    EXPECT_EQ(fe_memcmp(nes_machine->wram, nes_machine->extra_ram, 65536), 0);
    nes_power_on();
    EXPECT_EQ(nes_machine->extra_ram[2 * 8192 + 0x100], 0x5A);
    EXPECT_EQ(nes_machine->extra_ram[3 * 8192 + 0x200], 0xA5);
}

} // namespace
