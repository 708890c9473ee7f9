// The Master System's pages, mapper, ports and pause key, through the real driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "sms/psg.h"
#include "sms/sms.h"
#include "sms/vdp.h"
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
    EXPECT_EQ(read(0x8000), 0x82u); // bank 2, as the boot code leaves it
    EXPECT_EQ(read(0xA000), 0xC2u);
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
    EXPECT_EQ(sms_port_read(0x3E), 0xFFu);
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
    // Port 0x06 is the Game Gear's stereo mask; on the Master System it is memory control.
    sms_port_write(0x06, 0xF0);
    EXPECT_EQ(sms_memory.gg_stereo, 0xFF);
}

// Port 0xDD bits 6 and 7 read the TH lines of ports A and B: an input reads 1, an output the level
// port 0x3F drives, which a Japanese console reads inverted.
TEST_F(SmsMemoryTest, ThLinesFollowDirectionAndLevel) {
    start(2);
    EXPECT_EQ(sms_port_read(0xDD) & 0xC0, 0xC0u); // both inputs from power-on
    struct Row {
        uint8_t value;
        uint32_t export_th, japan_th;
    };
    const Row rows[] = {
        {0xFF, 0xC0, 0xC0}, // inputs, levels high
        {0x0F, 0xC0, 0xC0}, // inputs, levels low
        {0x00, 0x00, 0xC0}, // outputs low
        {0xF5, 0xC0, 0x00}, // outputs high: how programs tell the region
        {0x55, 0x00, 0xC0}, //   and low again
        {0x20, 0x40, 0x80}, // A out high, B out low
        {0x27, 0x40, 0xC0}, // A input, B out low
        {0x82, 0xC0, 0x40}, // A input, B out high
        {0x08, 0x80, 0xC0}, // A out low, B input
        {0xA8, 0xC0, 0x80}, // A out high, B input
    };
    for (int region : {0, 1}) {
        sms_memory.region = uint8_t(region);
        for (const Row& r : rows) {
            sms_port_write(0x3F, r.value);
            EXPECT_EQ(sms_port_read(0xDD), 0x3Fu | (region ? r.japan_th : r.export_th))
                << "region " << region << " value " << std::hex << int(r.value);
        }
    }
}

// Every port in a quarter of the map answers as its address bits 7, 6 and 0 select.
TEST_F(SmsMemoryTest, PortsMirrorByAddressBits) {
    start(2);
    sms_vdp.line = 100;
    sms_input.pad = 0x02; // down
    sms_port_write(0x3F, 0x00);
    struct Read {
        uint32_t port, want;
    };
    for (const Read& r : {Read{0x40, 100}, Read{0x7C, 100}, Read{0xC0, 0xFD}, Read{0xFE, 0xFD},
                          Read{0xD9, 0x3F}, Read{0xFF, 0x3F}, Read{0x06, 0xFF}})
        EXPECT_EQ(sms_port_read(r.port), r.want) << std::hex << r.port;
    // I/O control at any odd port below 0x40; the even ones are ignored.
    sms_port_write(0x3E, 0xF5);
    EXPECT_EQ(sms_port_read(0xDD), 0x3Fu);
    sms_port_write(0x01, 0xF5);
    EXPECT_EQ(sms_port_read(0xDD), 0xFFu);
    // PSG at any port 0x40-0x7F.
    for (uint32_t port : {0x40u, 0x41u, 0x5Au}) {
        sms_port_write(port, 0x90);
        EXPECT_EQ(sms_psg.volume[0], 10922) << std::hex << port;
        sms_port_write(port, 0x9F);
        EXPECT_EQ(sms_psg.volume[0], 0) << std::hex << port;
    }
    // VDP control at odd and data at even ports of 0x80-0xBF.
    sms_port_write(0x81, 0x10);
    sms_port_write(0xA1, 0x40);
    sms_port_write(0x80, 0x77);
    EXPECT_EQ(sms_vdp.vram[0x10], 0x77);
    sms_vdp.status = 0x80;
    EXPECT_EQ(sms_port_read(0x85), 0x80u);
    EXPECT_EQ(sms_vdp.status, 0);
}

TEST_F(SmsMemoryTest, HeldPauseGivesOneNmiOnTheMasterSystemOnly) {
    // The program sits in a JR loop; the NMI handler at 0x66 counts in RAM at 0xC000. The Game
    // Gear has no pause button.
    struct Row {
        int id;
        uint32_t nmis;
    };
    for (const Row& r : {Row{SYSTEM_SMS, 1}, Row{SYSTEM_GG, 0}}) {
        image_ = sms_image_with_code({0xF3, 0x31, 0xF0, 0xDF, 0x18, 0xFE});
        const uint8_t handler[] = {0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0, 0xED, 0x45};
        for (size_t i = 0; i < sizeof handler; i++)
            image_[0x66 + i] = handler[i];
        ASSERT_TRUE(sms_load_and_start(&image_, r.id));
        const SystemDriver* d = sms_driver(r.id);
        d->run_frame();
        headless_set_keys(HOST_KEY_F2);
        for (int f = 0; f < 5; f++)
            d->run_frame();
        headless_set_keys(0);
        d->run_frame();
        d->run_frame();
        EXPECT_EQ(read(0xC000), r.nmis) << r.id;
        // The Game Gear's stereo mask is its port 0x06.
        sms_port_write(0x06, 0xF0);
        EXPECT_EQ(sms_memory.gg_stereo, r.id == SYSTEM_GG ? 0xF0 : 0xFF) << r.id;
        sms_close_image();
    }
}

// A program that waits for the frame flag by polling the status port with interrupts enabled,
// while its interrupt handler reads (and so clears) the flag too: the CPU takes the interrupt
// only after an instruction has run on the flag's line, so the poll sees the flag within a few
// frames, whatever the handler's length (which moves the poll's phase against the line).
TEST(SmsPrograms, APollOfTheStatusPortSeesTheFrameFlag) {
    for (int pad = 0; pad < 60; pad++) {
        // IM 1, SP, frame interrupt on, EI; then loop: IN A,(0xBF); AND 0x80; JR Z,loop; 1 into
        // 0xC000.
        std::vector<uint8_t> image = sms_image_with_code(
            {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF, 0x3E, 0x20, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF,
             0xFB, 0xDB, 0xBF, 0xE6, 0x80, 0x28, 0xFA, 0x3E, 0x01, 0x32, 0x00, 0xC0, 0x18, 0xFE});
        // The handler: PUSH AF; IN A,(0xBF); pad / 2 NOPs and, for odd pads, CP 0 (7 cycles);
        // POP AF; EI; RETI.
        std::vector<uint8_t> handler = {0xF5, 0xDB, 0xBF};
        handler.insert(handler.end(), size_t(pad / 2), 0x00);
        if (pad & 1) handler.insert(handler.end(), {0xFE, 0x00});
        handler.insert(handler.end(), {0xF1, 0xFB, 0xED, 0x4D});
        std::copy(handler.begin(), handler.end(), image.begin() + 0x38);
        ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS));
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        for (int f = 0; f < 30 && read(0xC000) != 1; f++)
            d->run_frame();
        EXPECT_EQ(read(0xC000), 1u) << "pad " << pad;
        sms_close_image();
    }
}

// Small programs that see the console as the hardware shows it, each run for twelve frames.
TEST(SmsPrograms, SeeTheConsoleAsItIs) {
    using Patch = std::pair<uint32_t, std::vector<uint8_t>>;
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
        int size;
        std::vector<Patch> patches; // bytes placed elsewhere in the image
        uint32_t pause_at;          // frame at which the pause key is down, 0 for none
        bool (*check)(std::string* why);
    };
    const Row rows[] = {
        {"register 2 with bit 0 clear still shows the name table",
         // OTIR of four register and address pairs from 0x000F to the control port (mode 4,
         // display on, name table 0x3800 with bit 0 clear, CRAM entry 0), then red into it.
         {0xF3, 0x21, 0x0F, 0x00, 0x01, 0xBF, 0x08, 0xED, 0xB3, 0x3E, 0x03, 0xD3,
          0xBE, 0x18, 0xFE, 0x04, 0x80, 0x40, 0x81, 0xFE, 0x82, 0x00, 0xC0},
         0x8000,
         {},
         0,
         [](std::string* why) {
             int w = 0, h = 0;
             std::vector<uint16_t> pixels;
             if (!headless_last_picture(&w, &h, &pixels) || pixels.empty()) return false;
             const uint16_t red = host_pack_rgb(255, 0, 0, 2);
             for (uint16_t p : pixels)
                 if (p != red) {
                     *why = "a pixel is not red";
                     return false;
                 }
             return true;
         }},
        {"a wait for V counter 0xB0 read through port 0x7C ends",
         // loop: IN A,(0x7C); CP 0xB0; JR NZ,loop; then 1 into 0xC000.
         {0xF3, 0xDB, 0x7C, 0xFE, 0xB0, 0x20, 0xFA, 0x3E, 0x01, 0x32, 0x00, 0xC0, 0x18, 0xFE},
         0x8000,
         {},
         0,
         [](std::string*) { return read(0xC000) == 1; }},
        {"a tone written through port 0x41 sounds",
         // Tone 0 period 0x08F at attenuation 0.
         {0xF3, 0x3E, 0x8F, 0xD3, 0x41, 0x3E, 0x08, 0xD3, 0x41, 0x3E, 0x90, 0xD3, 0x41, 0x18, 0xFE},
         0x8000,
         {},
         0,
         [](std::string* why) {
             int loud = 0;
             for (int16_t v : headless_audio())
                 if (v > 1000) loud++;
             *why = std::to_string(loud) + " loud samples";
             return sms_psg.volume[0] == 10922 && loud > 1000;
         }},
        {"a 48 KB program reads its third bank at 0x8000 without writing 0xFFFF",
         // LD A,(0x8000); LD (0xC000),A.
         {0xF3, 0x3A, 0x00, 0x80, 0x32, 0x00, 0xC0, 0x18, 0xFE},
         0xC000,
         {{0x8000, {0x5A}}},
         0,
         [](std::string*) { return read(0xC000) == 0x5A; }},
        {"a call before SP is set leaves the mapper alone",
         // CALL 0x0010 with the power-on SP; the routine copies 0x8000 to 0xC000.
         {0xCD, 0x10, 0x00, 0x18, 0xFE},
         0xC000,
         {{0x0010, {0x3A, 0x00, 0x80, 0x32, 0x00, 0xC0, 0xC9}}, {0x8000, {0x5A}}},
         0,
         [](std::string*) { return read(0xC000) == 0x5A && sms_memory.mapper[3] == 2; }},
        {"frame interrupts go on after a pause handler that ends in RETI",
         // IM 1, frame interrupt on, EI, loop. 0x38 acknowledges and counts at 0xC001; the NMI
         // handler at 0x66 counts at 0xC000 and ends in RETI.
         {0xF3, 0xED, 0x56, 0x31, 0xF0, 0xDF, 0x3E, 0x20, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0xFB,
          0x18, 0xFE},
         0x8000,
         {{0x0038,
           {0xF5, 0xDB, 0xBF, 0x3A, 0x01, 0xC0, 0x3C, 0x32, 0x01, 0xC0, 0xF1, 0xFB, 0xED, 0x4D}},
          {0x0066, {0xF5, 0x3A, 0x00, 0xC0, 0x3C, 0x32, 0x00, 0xC0, 0xF1, 0xED, 0x4D}}},
         3,
         [](std::string* why) {
             *why = "NMIs " + std::to_string(read(0xC000)) + ", interrupts " +
                    std::to_string(read(0xC001));
             return read(0xC000) == 1 && read(0xC001) >= 11;
         }},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> image = sms_image_with_code(r.code, r.size);
        for (const Patch& p : r.patches)
            for (size_t i = 0; i < p.second.size(); i++)
                image[p.first + i] = p.second[i];
        ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS)) << r.what;
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        for (uint32_t f = 0; f < 12; f++) {
            headless_set_keys(r.pause_at && f == r.pause_at ? uint32_t(HOST_KEY_F2) : 0u);
            d->run_frame();
        }
        std::string why;
        EXPECT_TRUE(r.check(&why)) << r.what << ": " << why;
        sms_close_image();
    }
}

} // namespace
