// The Master System and Game Gear drivers: image sizes and headers, the Game Gear window, and state
// files saved, loaded and refused.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "frontend/host/headless.h"
#include "sms/psg.h"
#include "sms/sms.h"
#include "sms/vdp.h"
#include "sms/z80.h"
#include "support/picture_crc.h"
#include "support/sms_machine.h"
#include "support/testroms.h"

namespace {

// A program that keeps drawing: mode 4 with the display on and 32 colours in CRAM, then a counter
// in cartridge RAM, plus the V counter, written on and on through VRAM (over the name table, then
// round into the patterns; the V counter keeps one pass from repeating the last) and to the PSG.
std::vector<uint8_t> busy_image(int size = 0x8000) {
    const std::vector<uint8_t> code = {
        0xF3, 0x31, 0xF0, 0xDF,                         // DI; LD SP,0xDFF0
        0x21, 0x31, 0x00, 0x01, 0xBF, 0x08,             // LD HL,table; LD BC,0x08BF
        0xED, 0xB3,                                     // OTIR: registers 0-2, then CRAM address 0
        0x06, 0x20, 0x78, 0xD3, 0xBE, 0x10, 0xFB,       // 32 CRAM entries: 32 down to 1
        0x3E, 0x08, 0x32, 0xFC, 0xFF,                   // cartridge RAM in
        0x3E, 0x00, 0xD3, 0xBF, 0x3E, 0x78, 0xD3, 0xBF, // VRAM 0x3800 for writing
        // loop: (0x8000) + 1 stored back; plus the V counter, out to VRAM and the PSG
        0x3A, 0x00, 0x80, 0x3C, 0x32, 0x00, 0x80, 0x47, 0xDB, 0x7E, 0x80, 0xD3, 0xBE, 0xD3, 0x7F,
        0x18, 0xEF,
        // table: mode 4, display on, name table 0x3800, CRAM address 0
        0x04, 0x80, 0x40, 0x81, 0xFF, 0x82, 0x00, 0xC0};
    return sms_image_with_code(code, size);
}

TEST(SmsDriver, ImageSizesAndHeaders) {
    struct Row {
        int size;
        int banks;
        bool header;
    };
    for (const Row& r : {Row{262656, 16, true}, Row{262144, 16, false}, Row{49152, 3, false},
                         Row{8192, 2, false}, Row{1, 2, false}}) {
        std::vector<uint8_t> image(size_t(r.size), 0);
        for (size_t i = 0; i < image.size(); i++)
            image[i] = uint8_t(i / 0x4000 + (r.header ? 0x40 : 0));
        if (r.header)
            image[512] = 0xAA;
        else
            image[0] = 0xAA;
        ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS)) << r.size;
        EXPECT_EQ(sms_bank_count, r.banks) << r.size;
        EXPECT_EQ(sms_read_pages[0][0], 0xAA) << r.size;
        sms_close_image();
    }
    std::vector<uint8_t> empty(512, 0); // a header and nothing after it
    EXPECT_FALSE(sms_load_and_start(&empty, SYSTEM_SMS));
}

TEST(SmsDriver, GameGearPresentsItsWindow) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_GG));
    sms_driver(SYSTEM_GG)->run_frame();
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 144);
    sms_close_image();
    image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    sms_driver(SYSTEM_SMS)->run_frame();
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 192);
    EXPECT_EQ(headless_audio().size(), 2u * SMS_SAMPLES_PER_FRAME);
    sms_close_image();
}

// Frame CRCs of n frames.
std::vector<uint32_t> run_crcs(int n) {
    std::vector<uint32_t> crcs;
    for (int i = 0; i < n; i++) {
        sms_driver(SYSTEM_SMS)->run_frame();
        crcs.push_back(headless_picture_crc());
    }
    return crcs;
}

TEST(SmsDriver, SaveLoadRunRepeatsTheFrames) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    run_crcs(10);
    const std::vector<uint8_t> state = sms_save_state_bytes();
    ASSERT_EQ(state.size(), size_t(SMS_STATE_SIZE));
    const std::vector<uint32_t> first = run_crcs(10);
    ASSERT_GT(std::set<uint32_t>(first.begin(), first.end()).size(), 5u) << "a still picture";
    const uint8_t counter = sms_memory.cart_ram[0];
    sms_load_state_bytes(state);
    EXPECT_EQ(sms_memory.mapper[0], 0x08); // cartridge RAM mapped back in
    EXPECT_EQ(run_crcs(10), first);
    EXPECT_EQ(sms_memory.cart_ram[0], counter);
    sms_close_image();
}

TEST(SmsDriver, StatesOfTheWrongSizeAreRefused) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    run_crcs(5);
    const std::vector<uint8_t> state = sms_save_state_bytes();
    for (size_t size : {size_t(0), size_t(100), state.size() - 1, state.size() + 1}) {
        std::vector<uint8_t> bad(size, 0x5A);
        for (size_t i = 0; i < bad.size() && i < state.size(); i++)
            bad[i] = uint8_t(~state[i]);
        sms_load_state_bytes(bad);
        EXPECT_EQ(sms_save_state_bytes(), state) << size;
    }
    sms_close_image();
}

TEST(SmsDriver, CraftedStatesLoadClamped) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    std::vector<uint8_t> state(SMS_STATE_SIZE, 0xFF);
    sms_load_state_bytes(state);
    EXPECT_EQ(z80_cpu.daisy_count, 0);
    EXPECT_EQ(z80_cpu.request_device, -1);
    EXPECT_EQ(z80_cpu.pc, 0xFFFFu);
    EXPECT_EQ(sms_vdp.address, 0x3FFF);
    EXPECT_EQ(sms_vdp.name_base, 0x3800);
    EXPECT_EQ(sms_vdp.line, 0); // -1 in the file
    EXPECT_EQ(sms_psg.step, 12918);
    EXPECT_GT(sms_psg.count[0], 0);
    run_crcs(3); // runs without a sanitizer report
    sms_close_image();
}

// The TH lines come back from a state as saved. A state that kept only their levels (bits 6 and 7)
// reads the same levels, except the 0 both lines held from power-on: they become inputs again.
TEST(SmsDriver, StateKeepsTheThLines) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    struct Row {
        int port3f;   // written before saving, -1 none
        int old_byte; // put in the saved state's TH byte instead, -1 none
        uint32_t want;
    };
    const Row rows[] = {
        {-1, -1, 0xFF},   {0x00, -1, 0x3F}, {0xF5, -1, 0xFF}, {0x20, -1, 0x7F},
        {0x27, -1, 0x7F}, {-1, 0x00, 0xFF}, {-1, 0x40, 0x7F}, {-1, 0x80, 0xBF},
        {-1, 0xC0, 0xFF}, {-1, 0x31, 0xFF}, // the other bits are not read
    };
    for (const Row& r : rows) {
        if (r.port3f >= 0) sms_port_write(0x3F, uint32_t(r.port3f));
        std::vector<uint8_t> state = sms_save_state_bytes();
        ASSERT_EQ(state.size(), size_t(SMS_STATE_SIZE));
        if (r.old_byte >= 0) state[65651] = uint8_t(r.old_byte);
        sms_port_write(0x3F, 0x55);
        sms_load_state_bytes(state);
        EXPECT_EQ(sms_port_read(0xDD), r.want) << r.port3f << " " << r.old_byte;
        sms_port_write(0x3F, 0xFF);
    }
    sms_close_image();
}

// What a state file sets that nothing in the machine does (the FM unit and the region) does not
// carry into the next game.
TEST(SmsDriver, StateSettingsDoNotCarryIntoTheNextGame) {
    std::vector<uint8_t> image = busy_image();
    ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
    run_crcs(2);
    std::vector<uint8_t> state = sms_save_state_bytes();
    ASSERT_EQ(state.size(), size_t(SMS_STATE_SIZE));
    state[65650] = 1; // region
    state[65653] = 1; // fm_present
    sms_load_state_bytes(state);
    ASSERT_EQ(sms_memory.fm_present, 1);
    ASSERT_EQ(sms_memory.region, 1);
    sms_close_image();
    std::vector<uint8_t> next = busy_image();
    ASSERT_TRUE(sms_load_and_start(&next, SYSTEM_SMS));
    EXPECT_EQ(sms_memory.fm_present, 0);
    EXPECT_EQ(sms_memory.region, 0);
    EXPECT_EQ(sms_port_read(0xF2), 0xFFu);
    sms_close_image();
}

} // namespace
