// The bank map built from card images of every awkward size, the large-ROM window, the I/O page
// decode, the timer, the interrupt controller and the pads with the multitap.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "frontend/host/headless.h"
#include "support/pce_machine.h"

namespace {

class BusTest : public ::testing::Test {
  protected:
    void TearDown() override { pce_shutdown(); }
    // The image bank a bank shows (its tag byte), or -1 for the 0xFF-filled bank.
    int shown(int bank) {
        const uint8_t* b = pce_map.bank[bank];
        if (b == pce_map.open_bank) return -1;
        return b[0x1000];
    }
    PceBytes image_;
};

TEST_F(BusTest, BankMapOfEachCardSize) {
    struct Case {
        uint32_t banks;
        int bank;
        int want; // image bank shown, -1 for the 0xFF bank
    } cases[] = {
        {1, 0x00, 0},      {1, 0x01, 0},      {1, 0xF6, 0},      // 8 KB: one bank everywhere
        {6, 0x05, 5},      {6, 0x06, -1},     {6, 0x07, -1},     // 48 KB: mask 7, past the end
        {6, 0x08, 0},      {6, 0x0E, -1},                        //
        {48, 0x00, 0x00},  {48, 0x1F, 0x1F},  {48, 0x20, 0x00},  // 384 KB: 256 KB twice,
        {48, 0x3F, 0x1F},  {48, 0x40, 0x20},  {48, 0x4F, 0x2F},  //   then 128 KB four times,
        {48, 0x50, 0x20},  {48, 0x60, 0x20},  {48, 0x6F, 0x2F},  //   (0x68-0x87 in CD RAM)
        {48, 0x7F, 0x2F},  {48, 0x80, 0xFF},  {48, 0x88, -1},    //   then nothing
        {48, 0xF6, -1},                                          //
        {32, 0x20, 0x00},  {32, 0x3F, 0x1F},  {32, 0xF6, 0x16},  // 256 KB mirrored
        {320, 0x40, 0x40}, {320, 0x7F, 0x7F}, {320, 0xC0, 0xC0}, // 2.5 MB: first 256 banks
    };
    for (const Case& c : cases) {
        image_ = pce_card(c.banks);
        ASSERT_TRUE(pce_boot(&image_));
        EXPECT_EQ(shown(c.bank), c.want) << c.banks << " banks, bank " << c.bank;
    }
}

TEST_F(BusTest, HeaderIsSkippedAndCdRamHoldsItsBanks) {
    PceBytes body = pce_card(32);
    image_.assign(512, 0x55);
    image_.insert(image_.end(), body.begin(), body.end());
    ASSERT_EQ(image_.size(), 262656u);
    ASSERT_TRUE(pce_boot(&image_));
    EXPECT_EQ(pce_map.rom_banks, 32u);
    EXPECT_EQ(shown(0x00), 0);
    EXPECT_EQ(shown(0x21), 1);
    // banks 0x68-0x87 are RAM holding copies of the banks that sat there
    EXPECT_EQ(pce_map.bank[0x68], pce_cd_ram());
    EXPECT_EQ(shown(0x68), 0x08);
    EXPECT_EQ(shown(0x87), 0x07);
    pce_map.bank[0x68][0] = 0x12;
    EXPECT_EQ(image_[512 + 8 * PCE_BANK_SIZE], 0xEA) << "the image itself is untouched";
}

TEST_F(BusTest, ImagesWithoutAWholeBankAreRefused) {
    for (int size : {0, 1, 100, 512, 8191}) {
        image_.assign(size_t(size) + 1, 0x00);
        EXPECT_EQ(pce_load_image(size, image_.data()), 0) << size;
    }
    // a copier header and one bank: a card
    image_.assign(512 + 8192, 0x00);
    EXPECT_TRUE(pce_boot(&image_));
}

TEST_F(BusTest, FixedBanksAndEmptyBanks) {
    image_ = pce_card(4);
    ASSERT_TRUE(pce_boot(&image_));
    EXPECT_EQ(pce_map.bank[0xF7], pce_backup_ram);
    EXPECT_EQ(pce_map.bank[0xF8], pce_state->ram);
    EXPECT_EQ(pce_map.bank[0xFB], pce_state->ram + 3 * PCE_BANK_SIZE);
    EXPECT_EQ(pce_map.bank[0xFF], pce_map.io);
    // banks 0xFC-0xFE have no memory: reads give 0xFF and writes are dropped
    huc_map_page(2, 0xFD);
    pce_mem_write(0x4000, 0x12);
    EXPECT_EQ(pce_mem_read(0x4000), 0xFF);
    // a fetch from the I/O page reads its stand
    EXPECT_EQ(pce_map.page[0][0x0000], 0xFF);
    // devices without a decode read 0xFF
    EXPECT_EQ(pce_mem_read(0x1C00), 0xFF);
    EXPECT_EQ(pce_mem_read(0x0A00), 0xFF);
}

TEST_F(BusTest, LargeRomWindowSwitchesBanks40To7F) {
    image_ = pce_card(320);
    ASSERT_TRUE(pce_boot(&image_));
    huc_map_page(3, 0x40); // page 3 shows bank 0x40
    pce_state->regs.mpr[3] = 0x40;
    pce_mem_write(0xFFF1, 0x00);              // low bits 0x1FF1 in a ROM page: window 1
    EXPECT_EQ(pce_map.page[3][0x1000], 0x80); // ROM offset 0x100000 = image bank 0x80
    EXPECT_EQ(shown(0x7F), 0xBF);
    EXPECT_EQ(image_[size_t(7) * PCE_BANK_SIZE + 0x1FF1], 0xEA) << "the byte is not stored";
    pce_mem_write(0xFFF3, 0x00); // window 3: image banks 0x100-0x13F
    EXPECT_EQ(shown(0x7F), 0x3F);
    image_ = pce_card(300);
    ASSERT_TRUE(pce_boot(&image_));
    pce_mem_write(0xFFF3, 0x00); // past the end of a 300-bank image: 0xFF banks
    EXPECT_EQ(shown(0x6B), 0x2B);
    EXPECT_EQ(shown(0x6C), -1);
    // a card of 256 banks or fewer stores the byte
    image_ = pce_card(32);
    ASSERT_TRUE(pce_boot(&image_));
    pce_mem_write(0xFFF1, 0x42);
    EXPECT_EQ(image_[0x1FF1], 0x42);
}

TEST_F(BusTest, LargeRomWindowKeepsTheMappingOfTheSameLineAndSparesRam) {
    // 3 MB: TAM bank 0x40 at page 3, select window 1, read the bank's tag; then stores at the
    // window offsets of work RAM, backup RAM and CD RAM, and the tag again
    const PceBytes code = {
        0xA9, 0x40, 0x53, 0x08, 0x8D, 0xF1, 0x7F, // LDA #0x40; TAM MPR3; STA 0x7FF1
        0xAD, 0x00, 0x70, 0x85, 0x10,             // LDA 0x7000; STA 0x10
        0xA9, 0xF7, 0x53, 0x10, 0xA9, 0x87, 0x53, // LDA #0xF7; TAM MPR4; LDA #0x87; TAM MPR5
        0x20, 0xA9, 0x5A, 0x8D, 0xF0, 0x3F,       // LDA #0x5A; STA 0x3FF0 (work RAM)
        0x8D, 0xF2, 0x9F, 0x8D, 0xF3, 0xBF,       // STA 0x9FF2 (backup); STA 0xBFF3 (CD RAM)
        0xAD, 0x00, 0x70, 0x85, 0x11, 0x80, 0xFE, // LDA 0x7000; STA 0x11; BRA *
    };
    image_ = pce_card(384, code);
    ASSERT_TRUE(pce_boot(&image_));
    pce_run_frame();
    EXPECT_EQ(pce_state->ram[0x10], 0x80) << "the window shows at the bank just mapped";
    EXPECT_EQ(pce_state->ram[0x1FF0], 0x5A);
    EXPECT_EQ(pce_backup_ram[0x1FF2], 0x5A);
    EXPECT_EQ(pce_map.bank[0x87][0x1FF3], 0x5A);
    EXPECT_EQ(pce_state->ram[0x11], 0x80) << "stores to RAM switch nothing";
}

TEST_F(BusTest, TimerPeriodsReloadAndMask) {
    image_ = pce_card(1);
    ASSERT_TRUE(pce_boot(&image_));
    pce_timer_write(0x0C00, 0x00); // reload 0
    pce_timer_write(0x0C01, 0x01);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pce_timer_tick(), 4) << "reload 0 interrupts every tick";
    pce_timer_write(0x0C01, 0x00);
    pce_timer_write(0x0C00, 0xFF); // reload kept to 7 bits
    pce_timer_write(0x0C01, 0x01);
    EXPECT_EQ(pce_timer_read(0x0C00), 0x7F);
    int ticks = 0;
    while (pce_timer_tick() == 0 && ticks < 1000)
        ++ticks;
    EXPECT_EQ(ticks + 1, 128) << "reload 0x7F: every 128 ticks (131072 cycles)";
    // writing 1 while running does not reload; 0 then 1 does
    pce_timer_tick();
    const uint8_t running = pce_timer_read(0x0C00);
    pce_timer_write(0x0C01, 0x01);
    EXPECT_EQ(pce_timer_read(0x0C00), running);
    pce_timer_write(0x0C01, 0x00);
    pce_timer_write(0x0C01, 0x01);
    EXPECT_EQ(pce_timer_read(0x0C00), 0x7F);
    // masked: the counter reloads, nothing is raised
    pce_timer_write(0x0C00, 0x00);
    pce_timer_write(0x0C01, 0x00);
    pce_timer_write(0x0C01, 0x01);
    pce_irq_write(0x1402, 0x04);
    pce_state->irq_status = 0;
    EXPECT_EQ(pce_timer_tick(), 0);
    EXPECT_EQ(pce_state->irq_status, 0);
}

TEST_F(BusTest, TimerInterruptsTheCpuEvery1024Cycles) {
    // CLI; timer reload 0 and on; loop counting timer interrupts in zero page 0x10
    const PceBytes code = {
        0xA9, 0x00, 0x8D, 0x00, 0x0C,       // LDA #0; STA 0x0C00
        0xA9, 0x01, 0x8D, 0x01, 0x0C,       // LDA #1; STA 0x0C01
        0x58, 0x80, 0xFE,                   // CLI; BRA *
        0xE6, 0x10, 0x8D, 0x03, 0x14, 0x40, // handler at 0xE00D: INC 0x10; STA 0x1403; RTI
    };
    image_ = pce_card(1, code);
    image_[0x1FFA] = 0x0D;
    image_[0x1FFB] = 0xE0;
    image_[0x1FF8] = 0x12; // IRQ1 vector: the RTI
    image_[0x1FF9] = 0xE0;
    ASSERT_TRUE(pce_boot(&image_));
    pce_irq_write(0x1402, 0x02); // IRQ1 masked
    pce_run_frame();
    const int expected = 263 * PCE_CYCLES_PER_LINE / 1024;
    EXPECT_NEAR(pce_state->ram[0x10], expected, 2);
}

// The frame loop one instruction at a time, as the machine runs (no shortcut for jumps
// to themselves).
void reference_frame() {
    HucRegs* r = &pce_state->regs;
    pce_map.skip_frame = 0;
    for (pce_state->scanline = 0; pce_state->scanline < PCE_LINES; ++pce_state->scanline) {
        while (r->cycles_left > 0) {
            const int cycles = huc_step(r, false);
            r->cycles_left -= cycles;
            r->cycle_counter += uint32_t(cycles);
            if (r->cycle_counter - pce_map.last_timer_tick >= pce_map.timer_period) {
                pce_map.last_timer_tick += pce_map.timer_period;
                if (pce_timer_tick()) huc_interrupt(r, 4);
            }
        }
        if (pce_vdc_line_end(r)) huc_interrupt(r, 1);
        r->cycles_left += r->cycles_per_line;
        if (r->cycle_counter - pce_map.last_timer_tick > 2 * pce_map.timer_period)
            pce_map.last_timer_tick = r->cycle_counter;
    }
}

// Runs `frames` frames of the image step by step and then through the driver; the machine and
// the sound must come out the same.
// The timer's last tick and the sound accumulators outlive a reset: both runs start from the same.
bool boot_afresh(PceBytes* image) {
    if (!pce_boot(image)) return false;
    pce_map.last_timer_tick = 0;
    std::fill(std::begin(host_mix_left), std::end(host_mix_left), 0);
    std::fill(std::begin(host_mix_right), std::end(host_mix_right), 0);
    std::fill(std::begin(host_mix_pos), std::end(host_mix_pos), 0);
    return true;
}

void expect_same_as_step_by_step(PceBytes* image, int frames) {
    ASSERT_TRUE(boot_afresh(image));
    for (int f = 0; f < frames; ++f)
        reference_frame();
    const PceBytes want_state = pce_save_state_bytes();
    const std::vector<int16_t> want_sound = headless_audio();
    ASSERT_TRUE(boot_afresh(image));
    for (int f = 0; f < frames; ++f)
        pce_run_frame();
    pce_state->pad_word[0] = 0;
    EXPECT_TRUE(pce_save_state_bytes() == want_state) << "not the same machine as step by step";
    EXPECT_TRUE(headless_audio() == want_sound) << "interrupts taken at other cycles";
}

// Interrupt handlers shared by the timing tests, at 0xE080: the timer (every 2048 cycles) writes
// its count as the DDA sample, so that the sound shows the cycle it ran at; the vertical-blank
// handler counts frames at 0x2200.
void add_handlers(PceBytes* image) {
    const PceBytes handlers = {
        0xE6, 0x10, 0xA5, 0x10, 0x8D, 0x06, 0x08, 0x8D, 0x03, 0x14, 0x40, // timer 0xE080
        0xEE, 0x00, 0x22, 0xAD, 0x00, 0x00, 0x40,                         // IRQ1 0xE08B
    };
    std::copy(handlers.begin(), handlers.end(), image->begin() + 0x0080);
    (*image)[0x1FFA] = 0x80;
    (*image)[0x1FFB] = 0xE0;
    (*image)[0x1FF8] = 0x8B;
    (*image)[0x1FF9] = 0xE0;
}

const PceBytes SETUP = {
    0xA9, 0x01, 0x8D, 0x00, 0x0C, 0x8D, 0x01, 0x0C, // timer reload 1, on
    0x03, 0x05, 0x13, 0x08, 0x23, 0x00,             // CR: vertical-blank interrupt
    0xA9, 0xFF, 0x8D, 0x01, 0x08, 0x8D, 0x05, 0x08, // balances full
    0xA9, 0xDF, 0x8D, 0x04, 0x08,                   // channel 0 on, DDA
    0x58,                                           // CLI (0xE01B)
};

TEST_F(BusTest, JumpsToThemselvesKeepExactTime) {
    // the main program and then the vertical-blank handler end in jumps to themselves
    PceBytes code = SETUP;
    code.insert(code.end(), {0x80, 0xFE}); // BRA *
    image_ = pce_card(1, code);
    add_handlers(&image_);
    image_[0x1FF8] = 0x20; // IRQ1 at 0xE020: INC 0x11; LDA status; JMP * (0xE025)
    const PceBytes irq = {0xE6, 0x11, 0xAD, 0x00, 0x00, 0x4C, 0x25, 0xE0};
    std::copy(irq.begin(), irq.end(), image_.begin() + 0x0020);
    expect_same_as_step_by_step(&image_, 3);
    EXPECT_GT(pce_state->ram[0x10], 40);
    EXPECT_EQ(pce_state->ram[0x11], 1);
    EXPECT_EQ(pce_state->regs.pc, 0xE025);
}

TEST_F(BusTest, FrameWaitLoopKeepsExactTime) {
    // the wait for a frame counter to change while a 16-bit word counts (its low byte wraps
    // many times a frame), then one whose word's high byte is its flag (run step by step)
    PceBytes code = SETUP;
    code.insert(code.end(), {
                                0xAD, 0x00, 0x22,             // LDA 0x2200 (0xE01C)
                                0xEE, 0x00, 0x21, 0xD0, 0x03, // INC 0x2100; BNE +3
                                0xEE, 0x01, 0x21,             // INC 0x2101
                                0xCD, 0x00, 0x22, 0xF0, 0xF3, // CMP 0x2200; BEQ -13
                                0xAD, 0x00, 0x22, 0xC9, 0x03, // LDA 0x2200; CMP #3
                                0x90, 0xE9,                   // BCC to the first wait
                                0xEE, 0x00, 0x21, 0xD0, 0x03, // INC 0x2100; BNE +3
                                0xEE, 0x00, 0x22,             // INC 0x2200
                                0xCD, 0x00, 0x22, 0xF0, 0xF3, // CMP 0x2200; BEQ -13
                                0x80, 0xFE,                   // BRA *
                            });
    image_ = pce_card(1, code);
    add_handlers(&image_);
    expect_same_as_step_by_step(&image_, 4);
    EXPECT_GE(pce_state->ram[0x200], 3);
    EXPECT_GT(pce_state->ram[0x101], 20) << "the low byte wrapped";
}

TEST_F(BusTest, InterruptStatusReadsAndAcknowledges) {
    image_ = pce_card(1);
    ASSERT_TRUE(pce_boot(&image_));
    pce_state->irq_status = 0x06;
    pce_irq_write(0x1403, 0x00); // acknowledges the timer
    EXPECT_EQ(pce_state->irq_status, 0x02);
    EXPECT_EQ(pce_irq_read(0x1403), 0x02);
    EXPECT_EQ(pce_irq_read(0x1403), 0x00);
    pce_irq_write(0x1402, 0x07);
    EXPECT_EQ(pce_irq_read(0x1402), 0x07);
    EXPECT_EQ(pce_irq_read(0x1400), 0xFF);
}

TEST_F(BusTest, PadsThroughTheMultitap) {
    image_ = pce_card(1);
    ASSERT_TRUE(pce_boot(&image_));
    pce_state->pad_word[0] = static_cast<uint16_t>(0x80000011u); // Escape, d and Up held
    pce_state->pad_word[2] = 0x0002;
    pce_pad_write(0x1000, 0x01); // SEL = 1: directions, nothing advances
    EXPECT_EQ(pce_pad_read(0x1000), 0x0E);
    EXPECT_EQ(pce_pad_read(0x1000), 0x0E);
    pce_pad_write(0x1000, 0x00);
    const uint8_t want[6] = {0x0E, 0x0F, 0x0D, 0x0F, 0x0F, 0x0E};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(pce_pad_read(0x1000), want[i]) << "read " << i;
    pce_pad_write(0x1000, 0x02); // CLR restarts at pad 0
    pce_pad_write(0x1000, 0x00);
    EXPECT_EQ(pce_pad_read(0x1000), 0x0E);
    // a six-button pad alternates its two bytes
    pce_state->pad_word[1] = 0x1100;
    EXPECT_EQ(pce_pad_read(0x1000), 0x0F);
    for (int i = 0; i < 4; ++i)
        pce_pad_read(0x1000);
    EXPECT_EQ(pce_pad_read(0x1000), 0x0E) << "the second byte after a toggle";
}

} // namespace
