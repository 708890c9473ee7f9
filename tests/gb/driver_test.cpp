// The Game Boy drivers and frame loop: registration, the interrupts of the 154 lines counted by a
// small program, the H-blank DMA's suppressed mode-0 interrupts, the LCD switched off, and a table
// of small programs that wait on the machine (HALT, the sound status, a bank switch after reset).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frontend/frontend.h"
#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

// STAT handler counts into 0xC001, VBlank handler into 0xC002; the main program enables
// interrupts and loops.
std::vector<uint8_t> counting_image(uint8_t color = 0) {
    std::vector<uint8_t> image = gb_make_image(2, 0, 0, 0, color);
    const uint8_t stat[] = {0x21, 0x01, 0xC0, 0x34, 0xD9};
    const uint8_t vblank[] = {0x21, 0x02, 0xC0, 0x34, 0xD9};
    for (int i = 0; i < 5; i++) {
        image[0x48 + size_t(i)] = stat[i];
        image[0x40 + size_t(i)] = vblank[i];
    }
    image[0x100] = 0xFB;
    image[0x101] = 0x18;
    image[0x102] = 0xFE;
    return image;
}

class GbDriver : public ::testing::Test {
  protected:
    void TearDown() override { gb_close(); }
    std::vector<uint8_t> image;
};

TEST_F(GbDriver, RegistersThreeDriversInOrder) {
    fe_reset_registry();
    gb_register();
    ASSERT_EQ(fe_driver_count(), 3);
    EXPECT_EQ(fe_find_driver(SYSTEM_SGB)->extension, std::string("sgb"));
    EXPECT_EQ(fe_find_driver(SYSTEM_GB)->extension, std::string("gb"));
    EXPECT_EQ(fe_find_driver(SYSTEM_GBC)->extension, std::string("gbc"));
    EXPECT_NE(fe_find_driver(SYSTEM_GB)->save_state, nullptr);
    fe_reset_registry();
}

TEST_F(GbDriver, LineInterruptsPerFrame) {
    struct Row {
        const char* what;
        uint8_t stat, lyc;
        int per_frame;
    } rows[] = {
        {"LYC 0: once, at the start of line 0", 0x40, 0, 1},
        {"LYC 100", 0x40, 100, 1},
        {"mode 0 on each visible line", 0x08, 0, 144},
        {"mode 2 on each visible line", 0x20, 0, 144},
        {"mode 1 at line 144", 0x10, 0, 1},
    };
    for (const Row& r : rows) {
        image = counting_image();
        ASSERT_TRUE(gb_boot(&image));
        gb_io.ie = GB_IRQ_STAT | GB_IRQ_VBLANK;
        gb_io.stat = r.stat;
        gb_io.lyc = r.lyc;
        gb_emulate_frame(0);
        gb_wram[1] = gb_wram[2] = 0;
        gb_emulate_frame(0);
        EXPECT_EQ(gb_wram[1], r.per_frame) << r.what;
        EXPECT_EQ(gb_wram[2], 1) << r.what << ": one VBlank a frame";
        gb_close();
    }
}

TEST_F(GbDriver, HblankDmaSuppressesModeZeroInterrupts) {
    image = counting_image(0x80);
    ASSERT_TRUE(gb_boot(&image));
    gb_io.ie = GB_IRQ_STAT;
    gb_io.stat = 0x08;
    gb_emulate_frame(0);
    gb_wram[1] = 0;
    gb_mem_write(0xFF51, 0xC1);
    gb_mem_write(0xFF52, 0x00);
    gb_mem_write(0xFF55, 0x80 | 9); // ten blocks, one per visible line
    gb_emulate_frame(0);
    EXPECT_EQ(gb_wram[1], 144 - 10);
    EXPECT_EQ(gb_hdma_active, 0);
}

TEST_F(GbDriver, LcdOffMidFrameAndTheNextFrameIsWhite) {
    image = gb_make_image(2, 0, 0, 0);
    // LD A,0x11; LDH (0x40),A after a while: the program switches the LCD off.
    const uint8_t code[] = {0x3E, 0x11, 0xE0, 0x40, 0x18, 0xFE};
    for (size_t i = 0; i < sizeof code; i++)
        image[0x100 + i] = code[i];
    ASSERT_TRUE(gb_boot(&image));
    gb_vram[0x1800] = 0; // background of colour 3 everywhere until then
    for (int r = 0; r < 16; r++)
        gb_vram[r] = 0xFF;
    gb_emulate_frame(1);
    EXPECT_EQ(gb_io.lcdc & 0x80, 0);
    EXPECT_EQ(gb_io.stat & 7, 0);
    gb_emulate_frame(1);
    std::vector<uint16_t> px;
    ASSERT_TRUE(gb_picture(&px));
    for (uint16_t p : px)
        ASSERT_EQ(p, 0xFFFF);
}

TEST_F(GbDriver, RunFrameReadsTheButtonsAndStopsOnEscape) {
    image = gb_make_image(2, 0, 0, 0);
    ASSERT_TRUE(gb_boot(&image));
    EXPECT_EQ(gb_run_frame(), 0);
    EXPECT_EQ(gb_joypad & 0x80000000u, 0u);
}

TEST_F(GbDriver, RunnerSerialKeyShowsTheSentText) {
    image = gb_make_image(2, 0, 0, 0);
    ASSERT_TRUE(gb_boot(&image));
    for (uint8_t c : {uint8_t('O'), uint8_t('k'), uint8_t('\n'), uint8_t(0x01), uint8_t('!')}) {
        gb_mem_write(0xFF01, c);
        gb_mem_write(0xFF02, 0x81);
    }
    gb_mem_write(0xFF01, 'x');
    gb_mem_write(0xFF02, 0x80); // external clock: not sent
    static std::string key, value;
    gb_runner_report([](const char* k, const char* v) {
        key = k;
        value = v;
    });
    EXPECT_EQ(key, "serial");
    EXPECT_EQ(value, "Ok\\n!");
}

// ---- Small programs, each leaving its result in high RAM -------------------------------------

struct Patch {
    uint16_t at;
    std::vector<uint8_t> bytes;
};
struct ProgramCase {
    const char* what;
    bool mbc5; // an 8 MB MBC5 image whose bank 0x102 holds 0xAA at 0x4001
    int frames;
    int reset_after; // frames before a reset (gb_reset), 0 for none
    uint16_t result;
    uint8_t expected;
    std::vector<Patch> patches; // code at 0x100 and any interrupt vectors
};

// Counts frames at 0xFF90 (VBlank handler), waits with HALT until the NR52 bits of mask clear,
// then copies the count to 0xFF81. setup: the channel's register writes (LD A,n; LDH (r),A), the
// last of them the trigger.
std::vector<Patch> length_timer(std::vector<uint8_t> setup, uint8_t mask) {
    std::vector<uint8_t> code = {0x3E, 0x01, 0xE0, 0xFF, 0xFB}; // IE = VBlank; EI
    code.insert(code.end(), setup.begin(), setup.end());
    const std::vector<uint8_t> wait = {
        0x76, 0xF0, 0x26, 0xE6, mask, 0x20, 0xF9, // HALT; LDH A,(NR52); AND mask; JR NZ,HALT
        0xF0, 0x90, 0xE0, 0x81, 0x18, 0xFE,       // LDH A,(0x90); LDH (0x81),A; JR $
    };
    code.insert(code.end(), wait.begin(), wait.end());
    return {{0x100, code}, {0x40, {0xF0, 0x90, 0x3C, 0xE0, 0x90, 0xD9}}};
}

const ProgramCase kPrograms[] = {
    {"DI; HALT until the timer overflows: goes on after HALT, the IF bit still set",
     false,
     2,
     0,
     0xFF80,
     0x04,
     {{0x100,
       {0xF3, 0x3E, 0x04, 0xE0, 0xFF, 0x3E, 0x05, 0xE0, 0x07,   // DI; IE = timer; TAC = 0x05
        0x76, 0xF0, 0x0F, 0xE6, 0x04, 0xE0, 0x80, 0x18, 0xFE}}, // HALT; (0x80) = IF AND 4
      {0x50, {0x3E, 0xEE, 0xE0, 0x80, 0x18, 0xFE}}}},           // the vector, not to be taken
    {"a channel 2 length of one step runs out, read back through NR52",
     false,
     3,
     0,
     0xFF80,
     0x01,
     {{0x100, {0x3E, 0x3F, 0xE0, 0x16, 0x3E, 0xF0, 0xE0, 0x17, 0x3E, 0xC0, 0xE0, 0x19, // NR21-NR24
               0xF0, 0x26, 0xE6, 0x02, 0x20, 0xFA, 0x3E, 0x01, 0xE0, 0x80, 0x18, 0xFE}}}},
    // 64 steps of the sequencer, five of which run in each frame: 13 frames for each channel.
    {"a 64-step length on channel 1, in frames", false, 30, 0, 0xFF81, 13,
     length_timer({0x3E, 0x00, 0xE0, 0x11, 0x3E, 0xF0, 0xE0, 0x12, 0x3E, 0xC0, 0xE0, 0x14}, 0x01)},
    {"a 64-step length on the wave channel, in frames", false, 30, 0, 0xFF81, 13,
     length_timer({0x3E, 0x80, 0xE0, 0x1A, 0x3E, 0xC0, 0xE0, 0x1B, 0x3E, 0x20, 0xE0, 0x1C, 0x3E,
                   0xC0, 0xE0, 0x1E},
                  0x04)},
    {"a DAC turned off turns its channel off until the next trigger",
     false,
     1,
     0,
     0xFF80,
     0x80,
     {{0x100, {0x3E, 0xF0, 0xE0, 0x12, 0x3E, 0x80, 0xE0, 0x14, // channel 1
               0xAF, 0xE0, 0x12, 0x3E, 0xF0, 0xE0, 0x12,       // NR12 0, 0xF0
               0x3E, 0x80, 0xE0, 0x1A, 0x3E, 0x20, 0xE0, 0x1C, 0x3E, 0x80, 0xE0, 0x1E, // wave
               0xAF, 0xE0, 0x1A, 0x3E, 0x80, 0xE0, 0x1A, // NR30 off, on
               0xF0, 0x26, 0xE0, 0x80, 0x18, 0xFE}}}},   // (0x80) = NR52
    {"MBC5 after a reset: bank 2 is bank 2, not 0x102",
     true,
     2,
     1,
     0xFF80,
     0x02,
     {{0x100,
       {0x3E, 0x02, 0xEA, 0x00, 0x20, 0xFA, 0x01, 0x40, 0xE0, 0x80, // bank 2; (0x80) = (0x4001)
        0x3E, 0x01, 0xEA, 0x00, 0x30, 0x18, 0xFE}}}},               // bank bit 8 set; JR $
};

TEST_F(GbDriver, SmallProgramsFinishWithTheirResult) {
    for (const ProgramCase& c : kPrograms) {
        image = c.mbc5 ? gb_make_image(512, 0x19, 8, 0) : gb_make_image(2, 0, 0, 0);
        if (c.mbc5) image[0x102 * 0x4000 + 1] = 0xAA; // bank 2 holds 2 there
        for (const Patch& p : c.patches)
            std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + p.at);
        ASSERT_TRUE(gb_boot(&image)) << c.what;
        for (int f = 0; f < c.frames; f++) {
            if (f > 0 && f == c.reset_after) gb_reset();
            gb_emulate_frame(0);
        }
        EXPECT_EQ(gb_mem_read(c.result), c.expected) << c.what;
        gb_close();
    }
}

} // namespace
