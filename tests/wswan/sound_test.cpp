// The WonderSwan sound unit: wave pitch and volume, catch-up on register writes, voice, sweep,
// noise, sound DMA and the frame's hand-over to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "support/nes_machine.h"
#include "support/ws_images.h"
#include "wswan/machine.h"
#include "wswan/v30.h"
#include "wswan/wswan.h"

namespace {

class WsSound : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("ws-sound", false, &base_));
        image_ = ws_build_image({});
        ASSERT_TRUE(ws_load_and_start(&image_));
        fresh_frame();
        ws_port_write(0x8F, 0x10); // wave tables at 0400h
        // Channel c's wave: sample 0 = c + 1 - 8, sample 1 = 15 - 8, the rest 0.
        for (int c = 0; c < 4; c++) {
            ws_write_byte(0x400 + 16 * c, uint8_t(0xF0 | (c + 1)));
            for (int i = 1; i < 16; i++)
                ws_write_byte(0x400 + 16 * c + i, 0x88);
        }
    }
    void TearDown() override {
        ws_close();
        nes_remove_base_dir(base_);
    }
    void fresh_frame() {
        std::memset(host_mix_left, 0, sizeof host_mix_left);
        std::memset(host_mix_right, 0, sizeof host_mix_right);
        for (int c = 0; c < 4; c++)
            host_mix_pos[c] = 0;
        ws_line = 0;
    }
    void frequency(int c, int f) {
        ws_machine->ports[0x80 + 2 * c] = uint8_t(f);
        ws_machine->ports[0x81 + 2 * c] = uint8_t(f >> 8);
    }
    WsSoundState& s() { return ws_machine->sound; }
    std::string base_;
    std::vector<uint8_t> image_;
};

TEST_F(WsSound, WavePitchAndVolume) {
    ws_machine->ports[0x90] = 0x01;
    ws_machine->ports[0x88] = 0x21; // left 1, right 2
    frequency(0, 2047);             // period 1: 30720000 / 441000 = 69.66 positions a sample
    ws_sound_render(0, 1, 2);
    EXPECT_EQ(host_mix_left[0], (1 - 8) * 1 * 120);
    EXPECT_EQ(host_mix_right[0], (1 - 8) * 2 * 120);
    EXPECT_EQ(s().wave_pos[0], (69 + 70) & 31);
    EXPECT_EQ(s().wave_phase[0], 141000);
    EXPECT_EQ(host_mix_pos[0], 2);
    fresh_frame();
    s().wave_pos[0] = 0;
    s().wave_phase[0] = 0;
    frequency(0, 0); // period 2048
    ws_sound_render(0, 1, 30);
    EXPECT_EQ(s().wave_pos[0], 1); // 30 x 15000 = 450000
    EXPECT_EQ(s().wave_phase[0], 9000);
    // A disabled channel only moves its position.
    ws_machine->ports[0x90] = 0x00;
    ws_sound_render(0, 4, 40);
    EXPECT_EQ(host_mix_left[35], 0);
    EXPECT_EQ(host_mix_pos[3], 40);
}

TEST_F(WsSound, RegisterWritesRenderWithTheOldValueFirst) {
    ws_port_write(0x90, 0x01);
    ws_port_write(0x88, 0x11);
    ws_line = 100;
    ws_port_write(0x88, 0x00); // rendered up to 100 x 3722 / 1000 = 372 with volume 1
    EXPECT_EQ(host_mix_pos[0], 372);
    EXPECT_EQ(host_mix_left[0], (1 - 8) * 120);
    ws_line = 158;
    ws_port_write(0x88, 0x00);
    EXPECT_EQ(host_mix_pos[0], 588);
    EXPECT_EQ(host_mix_left[400], 0);
    // The frame hands 588 stereo samples to the host and starts again at 0.
    headless_clear_audio();
    ws_sound_end_frame();
    EXPECT_EQ(headless_audio().size(), 588u * 2u);
    for (int c = 0; c < 4; c++)
        EXPECT_EQ(host_mix_pos[c], 0);
}

TEST_F(WsSound, VoiceNoiseAndSweep) {
    ws_machine->ports[0x90] = 0x22;
    ws_machine->ports[0x89] = 0x7F;
    ws_sound_render(1, 2, 10);
    EXPECT_EQ(host_mix_left[5], 0);
    ws_machine->ports[0x89] = 0x80;
    ws_sound_render(1, 2, 20);
    EXPECT_EQ(host_mix_left[15], 128);
    EXPECT_EQ(host_mix_right[15], 128);

    fresh_frame();
    ws_port_write(0x8E, 0x15); // rate 5 x 200h, restarted
    EXPECT_EQ(s().noise_rate, 0xA00);
    EXPECT_EQ(s().noise_lfsr, 0x51F631E4);
    ws_machine->ports[0x90] = 0x88;
    ws_machine->ports[0x8B] = 0x21;
    ws_sound_render(3, 4, 8); // the register steps on the 8th sample (8 x 5560 >= 44100)
    EXPECT_EQ(host_mix_left[0], -500);
    EXPECT_EQ(host_mix_right[0], -1000);
    EXPECT_EQ(s().noise_acc, 8 * 5560 - 44100);
    EXPECT_EQ(uint32_t(s().noise_lfsr), 0x51F631E4u << 1);

    // Sweep time 0: the frequency moves by the step after 15 frames, then plain wave mode.
    fresh_frame();
    frequency(2, 100);
    ws_machine->ports[0x90] = 0x44;
    ws_port_write(0x8C, 0x01);
    ws_port_write(0x8D, 0x00);
    EXPECT_EQ(s().sweep_reload, 1);
    ws_sound_render(2, 3, 588); // takes the reload with the values just written
    EXPECT_EQ(s().sweep_counter, 15);
    for (int frame = 1; frame <= 15; frame++) {
        host_mix_pos[2] = 0;
        ws_sound_render(2, 3, 588);
        EXPECT_EQ(s().sweep_freq, frame < 15 ? 100 : 101) << frame;
    }
    EXPECT_EQ(ws_machine->ports[0x90] & 0x40, 0);
}

TEST_F(WsSound, SoundDmaStopsAtLengthAndBankEnd) {
    for (int i = 0; i < 64; i++)
        ws_write_byte(0x1000 + i, uint8_t(i + 1));
    ws_port_write(0x4A, 0x00);
    ws_port_write(0x4B, 0x10);
    ws_port_write(0x4C, 0x00);
    ws_port_write(0x4E, 40);
    ws_port_write(0x4F, 0);
    ws_port_write(0x52, 0x80); // one byte at once
    int played = 1;
    while (ws_machine->ports[0x52] & 0x80) {
        ws_sound_dma_step();
        played++;
        ASSERT_LT(played, 100);
    }
    EXPECT_EQ(played, 9);
    EXPECT_EQ(ws_machine->ports[0x89], 9);
    EXPECT_EQ(ws_machine->ports[0x4E] | ws_machine->ports[0x4F] << 8, 0);
    EXPECT_EQ(ws_machine->ports[0x90] & 0x22, 0x22);
    // Source 1FFFFh: one byte, then the bank's end stops it.
    ws_write_byte(0x1FFFF, 0x42);
    ws_port_write(0x4A, 0xFF);
    ws_port_write(0x4B, 0xFF);
    ws_port_write(0x4C, 0x01);
    ws_port_write(0x4E, 100);
    ws_port_write(0x52, 0x80);
    EXPECT_EQ(ws_machine->ports[0x89], 0x42);
    EXPECT_EQ(ws_machine->ports[0x52] & 0x80, 0);
    EXPECT_EQ(ws_machine->ports[0x4A] | ws_machine->ports[0x4B] << 8, 0xFFFF);
}

} // namespace
