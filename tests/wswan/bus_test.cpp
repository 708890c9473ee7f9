// The WonderSwan bus: bank mapping, video-memory writes, the interrupt controller, keypad, DMA,
// both EEPROMs, the clock stub and the special port reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/nes_machine.h"
#include "support/ws_images.h"
#include "wswan/machine.h"
#include "wswan/v30.h"
#include "wswan/wswan.h"

namespace {

class WsBus : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("ws-bus", true, &base_)); }
    void TearDown() override {
        ws_close();
        nes_remove_base_dir(base_);
    }
    void start(WsImageSpec spec) {
        image_ = ws_build_image(spec);
        ASSERT_TRUE(ws_load_and_start(&image_));
    }
    uint8_t* ports() { return ws_machine->ports; }
    std::string base_;
    std::vector<uint8_t> image_;
};

TEST_F(WsBus, BankMappingForSeveralImageSizes) {
    struct Case {
        int size;
        uint8_t port, value;
        int bank;
        long offset;
    } cases[] = {
        {0x100000, 0xC0, 0xFF, 15, 0xF0000},
        {0x400000, 0xC0, 0x0F, 4, 0x340000},
        {0x100000, 0xC2, 0x05, 2, 0x50000},
        {0x100000, 0xC2, 0x25, 2, 0x50000},
        {0x100000, 0xC3, 0x12, 3, 0x20000},
        {0x300000, 0xC2, 0x3F, 2, 0x2F0000},
        // Bank numbers before the start of a small image wrap around its bank count.
        {0x80000, 0xC0, 0x0F, 4, 0x40000},
        {0x10000, 0xC0, 0x00, 9, 0x0},
        {0x10000, 0xC2, 0xFF, 2, 0x0},
        {0x18000, 0xC0, 0xFF, 15, 0x8000},
    };
    for (const auto& c : cases) {
        ws_close();
        WsImageSpec spec;
        spec.size = c.size;
        start(spec);
        ws_port_write(c.port, c.value);
        EXPECT_EQ(ws_banks[c.bank] - ws_image, c.offset)
            << std::hex << c.size << " port " << int(c.port) << "=" << int(c.value);
    }
    // Reset lays banks 4-15 over the last twelve 64 KB and banks 2, 3 over the last bank.
    ws_close();
    WsImageSpec spec;
    spec.size = 0x100000;
    start(spec);
    EXPECT_EQ(ws_banks[4] - ws_image, 0x40000);
    EXPECT_EQ(ws_banks[2] - ws_image, 0xF0000);
    EXPECT_EQ(ports()[0xC0], 0x2F);
}

TEST_F(WsBus, SramWindowFollowsPortC1) {
    struct Case {
        uint8_t save_type, value;
        long offset;
    } cases[] = {{0x04, 0x02, 0x20000},
                 {0x04, 0x07, 0x30000},
                 {0x03, 0x03, 0x10000},
                 {0x01, 0x03, 0},
                 {0x00, 0x01, 0}};
    for (const auto& c : cases) {
        ws_close();
        WsImageSpec spec;
        spec.save_type = c.save_type;
        start(spec);
        ws_port_write(0xC1, c.value);
        EXPECT_EQ(ws_banks[1] - ws_machine->cart_sram, c.offset) << int(c.save_type);
    }
    ws_write_byte(0x10005, 0xAB);
    EXPECT_EQ(ws_read_byte(0x10005), 0xAB);
    ws_write_byte(0x20005, 0x00); // ROM: ignored
    EXPECT_EQ(ws_read_byte(0x20005), 0xFF);
    EXPECT_EQ(ws_read_byte(0x1000005), ws_read_byte(0x00005)); // bits above 19 do not count
}

TEST_F(WsBus, VideoMemoryWritesMarkTilesAndRecomputeColours) {
    start({});
    ws_render_cache->tile_dirty[3] = 0;
    ws_write_byte(0x2030, 0x00); // same value as stored: nothing happens
    EXPECT_EQ(ws_render_cache->tile_dirty[3], 0);
    ws_write_byte(0x2031, 0x55);
    EXPECT_EQ(ws_render_cache->tile_dirty[3], 1);
    ws_render_cache->tile_dirty[512 + 2] = 0;
    ws_write_byte(0x8040, 0x11);
    EXPECT_EQ(ws_render_cache->tile_dirty[512 + 2], 1);
    ws_port_write(0x60, 0x80); // mode 4: 4000h-5FFFh also holds 2-bit tiles 512-1023
    ws_render_cache->tile_dirty[512 + 1] = 0;
    ws_write_byte(0x4010, 0x22);
    EXPECT_EQ(ws_render_cache->tile_dirty[512 + 1], 1);
    ws_write_byte(0xFE02, 0x4A); // G 4, B A
    ws_write_byte(0xFE03, 0x0C); // R C
    EXPECT_EQ(ws_render_cache->colours[0][1], host_pack_rgb(0xC, 0x4, 0xA, 1));
}

TEST_F(WsBus, InterruptPriorityAndAcknowledge) {
    start({});
    V30State* cpu = v30_state_block(nullptr);
    ports()[0xB0] = 0x08;
    // Each vector of levels 4-7 leads to an IP equal to its level.
    for (int level = 4; level < 8; level++) {
        ws_write_byte(uint32_t((0x08 + level) * 4), uint8_t(level));
        ws_write_byte(uint32_t((0x08 + level) * 4 + 1), 0);
    }
    ports()[0xB6] = 0xFF;
    ports()[0xB2] = 0xF0;
    cpu->iflag = 0;
    ws_check_irq();
    EXPECT_NE(cpu->ip, 5u) << "IF clear: the request waits";
    const int order[] = {5, 6, 7, 4};
    const uint8_t bit[] = {0x20, 0x40, 0x80, 0x10};
    for (int i = 0; i < 4; i++) {
        cpu->iflag = 1;
        ws_check_irq();
        EXPECT_EQ(cpu->ip, uint32_t(order[i]));
        ws_port_write(0xB6, bit[i]);
    }
    EXPECT_EQ(ports()[0xB6], 0x0F);
    ws_port_write(0xB6, 0x01);
    EXPECT_EQ(ports()[0xB6], 0x0E);
    ws_port_write(0xB6, 0x00);
    EXPECT_EQ(ports()[0xB6], 0x0E);
    cpu->iflag = 1;
    cpu->ip = 0x1234;
    ws_check_irq(); // bits 0-3 never interrupt
    EXPECT_EQ(cpu->ip, 0x1234u);
    // Vector base 08h and a VBlank request enter through 38h.
    ws_write_byte(0x38, 0x77);
    ports()[0xB6] = 0x40;
    ws_check_irq();
    EXPECT_EQ(cpu->ip, 0x77u);
}

TEST_F(WsBus, KeypadRows) {
    start({});
    struct Case {
        ButtonMask buttons;
        uint8_t row, read;
    } cases[] = {{0x200, 0x10, 0x12},
                 {0x0F0, 0x20, 0x2F},
                 {0x005, 0x40, 0x45},
                 {0xFFF, 0x80, 0x80},
                 {0xFFF, 0x30, 0x30}};
    for (const auto& c : cases) {
        ws_buttons = c.buttons;
        ws_port_write(0xB5, c.row);
        EXPECT_EQ(ws_port_read(0xB5), c.read) << std::hex << c.buttons << " row " << int(c.row);
    }
}

TEST_F(WsBus, GeneralDma) {
    start({});
    auto setup = [&](uint32_t src, uint32_t dst, int count) {
        ws_port_write(0x40, uint8_t(src));
        ws_port_write(0x41, uint8_t(src >> 8));
        ws_port_write(0x42, uint8_t(src >> 16));
        ws_port_write(0x43, uint8_t(dst >> 16));
        ws_port_write(0x44, uint8_t(dst));
        ws_port_write(0x45, uint8_t(dst >> 8));
        ws_port_write(0x46, uint8_t(count));
        ws_port_write(0x47, uint8_t(count >> 8));
        ws_port_write(0x48, 0x80);
    };
    ws_write_byte(0x1000, 0x4A);
    ws_write_byte(0x1001, 0x0C);
    ws_write_byte(0x1002, 0x77);
    setup(0x1000, 0xFE02, 3); // into palette RAM: the colour follows
    EXPECT_EQ(ws_machine->ram[0xFE04], 0x77);
    EXPECT_EQ(ws_render_cache->colours[0][1], host_pack_rgb(0xC, 0x4, 0xA, 1));
    EXPECT_EQ(ports()[0x40] | ports()[0x41] << 8, 0x1003);
    EXPECT_EQ(ports()[0x44] | ports()[0x45] << 8, 0xFE05);
    EXPECT_EQ(ports()[0x46] | ports()[0x47] << 8 | ports()[0x48] << 16, 0);
    setup(0x1000, 0x3000, 0); // nothing to copy: only the registers are rewritten
    EXPECT_EQ(ports()[0x40] | ports()[0x41] << 8, 0x1000);
    EXPECT_EQ(ws_machine->ram[0x3000], 0);
    setup(0x1000, 0x30000, 2); // into ROM: nothing is copied, the addresses still advance
    EXPECT_EQ(ports()[0x44] | ports()[0x45] << 8, 0x0002);
    EXPECT_EQ(ports()[0x43], 0x03);
    EXPECT_EQ(ws_read_byte(0x30000), 0xFF);
}

TEST_F(WsBus, InternalAndCartridgeEeproms) {
    WsImageSpec spec;
    spec.save_type = 0x10; // 128-byte cartridge EEPROM
    start(spec);
    // Internal: word address 1A5h, write then read back through the data ports.
    ws_port_write(0xBC, 0xA5);
    ws_port_write(0xBD, 0x01);
    ws_port_write(0xBA, 0x34);
    ws_port_write(0xBB, 0x12);
    ws_port_write(0xBE, 0x20); // write request: completion bit 1
    EXPECT_EQ(ws_port_read(0xBE), 0x22);
    EXPECT_EQ(ws_internal_eeprom[2 * 0x1A5], 0x34);
    EXPECT_EQ(ws_internal_eeprom[2 * 0x1A5 + 1], 0x12);
    ws_port_write(0xBE, 0x10);
    EXPECT_EQ(ws_port_read(0xBE), 0x11);
    EXPECT_EQ(ws_port_read(0xBA), 0x34);
    ws_port_write(0xBE, 0x00);
    EXPECT_EQ(ws_port_read(0xBE), 0x03);
    // Cartridge: the address is masked to the EEPROM size (word 41h of 64 lands on word 1).
    ws_port_write(0xC6, 0x41);
    ws_port_write(0xC7, 0x00);
    ws_port_write(0xC4, 0xCD);
    ws_port_write(0xC5, 0xAB);
    EXPECT_EQ(ws_machine->cart_eeprom[2], 0xCD);
    EXPECT_EQ(ws_machine->cart_eeprom[3], 0xAB);
    ws_port_write(0xC6, 0x01);
    EXPECT_EQ(ws_port_read(0xC4), 0xCD);
    EXPECT_EQ(ws_port_read(0xC5), 0xAB);
    ws_port_write(0xC8, 0x20);
    EXPECT_EQ(ws_port_read(0xC8), 0x22);
    // Without a cartridge EEPROM.
    ws_close();
    start({});
    ws_port_write(0xC5, 0x5A);
    EXPECT_EQ(ws_port_read(0xC4), 0xFF);
    EXPECT_EQ(ws_port_read(0xC5), 0x5A);
    ws_port_write(0xC8, 0x20);
    EXPECT_EQ(ws_port_read(0xC8), 0x20);
}

TEST_F(WsBus, ResetReplayWritesNoEepromAndSetsPorts) {
    start({});
    ws_internal_eeprom[2 * 0x42] = 0x99; // the reset's BAh = 01h at address 42h must not land
    ASSERT_EQ(ws_start(), 1);
    EXPECT_EQ(ws_internal_eeprom[2 * 0x42], 0x99);
    EXPECT_EQ(ports()[0x02], 0x9D);
    EXPECT_EQ(ports()[0x03], 0xBB);
    EXPECT_EQ(ports()[0xBE], 0x83);
    EXPECT_EQ(ports()[0x91], 0x80);
    EXPECT_EQ(ws_machine->video_mode, 0);
    EXPECT_EQ(v30_state_block(nullptr)->regs[V30_SP], 0x2000);
}

TEST_F(WsBus, SpecialPortReads) {
    start({});
    EXPECT_EQ(ws_port_read(0xF5), 0xD1);
    ws_port_write(0xA0, 0x00);
    EXPECT_EQ(ws_port_read(0xA0), 0x87); // a colour game
    ws_port_write(0xB3, 0x90);
    EXPECT_EQ(ws_port_read(0xB3), 0x84);
    ws_port_write(0xB3, 0xC0);
    EXPECT_EQ(ws_port_read(0xB3), 0xC4);
    ws_port_write(0xB3, 0x10);
    EXPECT_EQ(ws_port_read(0xB3), 0x00);
    EXPECT_EQ(ws_port_read(0xAA), 0xFF);
    ws_port_write(0x42, 0xFF);
    EXPECT_EQ(ports()[0x42], 0x0F);
    ws_port_write(0xA5, 0x12); // timer reload copy
    EXPECT_EQ(ports()[0xF5], 0x12);
    ws_port_write(0x91, 0x00);
    EXPECT_EQ(ports()[0x91], 0x80);
    ws_port_write(0x90, 0x08);
    ws_port_write(0x92, 0x10);
    EXPECT_EQ(ws_port_read(0x92), 0x11);
    ws_port_write(0xCA, 0x15);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(ws_port_read(0xCB), 0x00) << i;
    EXPECT_EQ(ws_port_read(0xCA), 0x95);
    ws_port_write(0xCA, 0x00);
    ws_port_write(0xCB, 0x01);
    EXPECT_EQ(ws_port_read(0xCB), 0x81);
    ws_port_write(0x1FF, 0x44); // above FFh: the low byte's port
    EXPECT_EQ(ports()[0xFF], 0x44);
    // A monochrome game sees a monochrome console.
    ws_close();
    WsImageSpec mono;
    mono.colour = 0;
    start(mono);
    EXPECT_EQ(ws_port_read(0xA0), 0x85);
}

} // namespace
