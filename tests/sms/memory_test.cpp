// The Master System's pages, mapper, ports and pause key, through the real driver.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "sms/psg.h"
#include "sms/sms.h"
#include "sms/z80.h"
#include "support/sms_machine.h"

namespace {

uint32_t read(uint32_t a) {
    return sms_read_pages[a >> 13][a & 0x1FFF];
}

// An image whose every 16 KB bank starts with its number, and the machine started on it.
std::vector<uint8_t> banked(int banks) {
    std::vector<uint8_t> image(size_t(banks) * 0x4000, 0);
    for (int b = 0; b < banks; b++) {
        image[size_t(b) * 0x4000] = uint8_t(0x80 + b);
        image[size_t(b) * 0x4000 + 0x2000] = uint8_t(0xC0 + b);
    }
    return image;
}

class SmsMemoryTest : public ::testing::Test {
  protected:
    void start(int banks) {
        image_ = banked(banks);
        ASSERT_TRUE(sms_load_and_start(&image_, SYSTEM_SMS));
    }
    void TearDown() override { sms_close_image(); }
    std::vector<uint8_t> image_;
};

TEST_F(SmsMemoryTest, PowerOnMappingAndBankRegisters) {
    start(8);
    EXPECT_EQ(read(0x0000), 0x80u);
    EXPECT_EQ(read(0x4000), 0x81u);
    EXPECT_EQ(read(0x8000), 0x80u); // bank 0 again
    EXPECT_EQ(read(0xA000), 0xC0u);
    struct Row {
        uint32_t address, value, read_at, want;
    };
    const Row rows[] = {
        {0xFFFE, 0x0A, 0x4000, 0x82}, // modulo 8 banks
        {0xFFFD, 0x03, 0x0000, 0x83}, {0xFFFD, 0x03, 0x2000, 0xC3},
        {0xFFFF, 0x07, 0x8000, 0x87}, {0xFFFF, 0x07, 0xA000, 0xC7},
    };
    for (const Row& r : rows) {
        sms_mem_write(r.address, r.value);
        EXPECT_EQ(read(r.read_at), r.want) << std::hex << r.address;
    }
    // The RAM under the registers keeps the value too.
    EXPECT_EQ(read(0xFFFF), 0x07u);
    EXPECT_EQ(read(0xDFFF), 0x07u);
}

TEST_F(SmsMemoryTest, CartridgeRamHalvesAndDeferredBank) {
    start(8);
    sms_mem_write(0xFFFC, 0x08);
    sms_mem_write(0x8000, 0x11);
    EXPECT_EQ(read(0x8000), 0x11u);
    EXPECT_EQ(sms_memory.cart_ram[0], 0x11);
    EXPECT_EQ(sms_memory.cart_ram_used, 1);
    sms_mem_write(0xFFFC, 0x0C);
    sms_mem_write(0xBFFF, 0x22);
    EXPECT_EQ(sms_memory.cart_ram[0x7FFF], 0x22);
    // A bank chosen while RAM is mapped takes effect when the RAM goes.
    sms_mem_write(0xFFFF, 0x05);
    EXPECT_EQ(read(0xBFFF), 0x22u);
    sms_mem_write(0xFFFC, 0x00);
    EXPECT_EQ(read(0x8000), 0x85u);
    // Writes to ROM change nothing readable; work RAM is seen twice.
    sms_mem_write(0x0000, 0x55);
    sms_mem_write(0x8000, 0x55);
    EXPECT_EQ(read(0x0000), 0x80u);
    EXPECT_EQ(read(0x8000), 0x85u);
    sms_mem_write(0xD000, 0x12);
    EXPECT_EQ(read(0xF000), 0x12u);
}

TEST_F(SmsMemoryTest, PortsAnswerByTheLowByte) {
    start(2);
    sms_input.pad = 0x01 | 0x10; // up and button 1
    EXPECT_EQ(sms_port_read(0x12DC), 0xEEu);
    sms_input.pad = 0;
    sms_port_write(0x003F, 0x00);
    EXPECT_EQ(sms_port_read(0xDD), 0x3Fu);
    sms_port_write(0x003F, 0xF5);
    EXPECT_EQ(sms_port_read(0xC1), 0xFFu);
    sms_input.system = 1; // Game Gear Start
    EXPECT_EQ(sms_port_read(0x00), 0x7Fu);
    sms_input.system = 0;
    EXPECT_EQ(sms_port_read(0x00), 0xFFu);
    EXPECT_EQ(sms_port_read(0x03), 0x00u);
    EXPECT_EQ(sms_port_read(0x55), 0xFFu);
    // The FM ports answer only when the unit is connected.
    EXPECT_EQ(sms_port_read(0xF2), 0xFFu);
    sms_port_write(0xF2, 1);
    EXPECT_EQ(sms_memory.fm_control, 0);
    sms_port_write(0xF1, 0x30);
    EXPECT_EQ(sms_fm_regs[0], 0);
    // PSG through port 0x7E: 0x90 sounds channel 0, 0x9F silences it.
    sms_port_write(0x9F7E, 0x90);
    EXPECT_EQ(sms_psg.volume[0], 10922);
    sms_port_write(0x7F, 0x9F);
    EXPECT_EQ(sms_psg.volume[0], 0);
    sms_port_write(0x06, 0xF0);
    EXPECT_EQ(sms_memory.gg_stereo, 0xF0);
}

TEST_F(SmsMemoryTest, HeldPauseGivesOneNmi) {
    // The program sits in a JR loop; the NMI handler at 0x66 counts in RAM at 0xC000.
    image_ = sms_image_with_code({0xF3, 0x31, 0xF0, 0xDF, 0x18, 0xFE});
    const uint8_t handler[] = {0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0, 0xED, 0x45};
    for (size_t i = 0; i < sizeof handler; i++)
        image_[0x66 + i] = handler[i];
    ASSERT_TRUE(sms_load_and_start(&image_, SYSTEM_SMS));
    const SystemDriver* d = sms_driver(SYSTEM_SMS);
    d->run_frame();
    headless_set_keys(HOST_KEY_F2);
    for (int f = 0; f < 5; f++)
        d->run_frame();
    headless_set_keys(0);
    d->run_frame();
    d->run_frame();
    EXPECT_EQ(read(0xC000), 1u);
}

} // namespace
