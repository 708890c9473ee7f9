// The WonderSwan driver: the frame loop's timers and interrupts, battery files by save type,
// "swan.eep", state files, the footer's vertical flag and patch, and the real test ROMs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/host/headless.h"
#include "support/files.h"
#include "support/nes_machine.h"
#include "support/picture_crc.h"
#include "support/testroms.h"
#include "support/ws_images.h"
#include "wswan/machine.h"
#include "wswan/v30.h"
#include "wswan/wswan.h"

namespace {

class WsDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("ws-driver", true, &base_));
    }
    void TearDown() override {
        ws_close();
        nes_remove_base_dir(base_);
    }
    void start(const WsImageSpec& spec) {
        image_ = ws_build_image(spec);
        ASSERT_TRUE(ws_load_and_start(&image_));
    }
    void frames(int n) {
        for (int i = 0; i < n; i++)
            ws_run_frame();
    }
    uint8_t counter() { return ws_machine->ram[WS_COUNTER_ADDRESS]; }
    std::string sram_path() { return base_ + "SAVE/game.srm"; }
    std::string base_;
    std::vector<uint8_t> image_;
};

WsImageSpec counting(uint8_t save_type = 0) {
    WsImageSpec spec;
    spec.code = ws_counting_program();
    spec.save_type = save_type;
    return spec;
}

TEST_F(WsDriver, TimersAndLineInterrupts) {
    struct Case {
        const char* name;
        uint8_t enable, a2, a4, a5, a6, a7, line_match;
        int first_frame, next_two_frames;
    } cases[] = {
        {"HBlank timer 2 with reload: every second line", 0x80, 0x03, 2, 0, 0, 0, 0xBB, 79, 159},
        {"HBlank timer 2 without reload: once", 0x80, 0x01, 2, 0, 0, 0, 0xBB, 1, 0},
        {"HBlank timer of 0 raises nothing", 0x80, 0x01, 0, 0, 0, 0, 0xBB, 0, 0},
        {"VBlank timer 1: then every frame at 0", 0x20, 0x04, 0, 0, 1, 0, 0xBB, 1, 2},
        {"VBlank timer 2 with reload (bit 7)", 0x20, 0x84, 0, 0, 2, 0, 0xBB, 0, 1},
        {"VBlank", 0x40, 0x00, 0, 0, 0, 0, 0xBB, 1, 2},
        {"line match 10", 0x10, 0x00, 0, 0, 0, 0, 10, 1, 2},
        {"line match BBh never matches", 0x10, 0x00, 0, 0, 0, 0, 0xBB, 0, 0},
        {"disabled sources are lost", 0x00, 0x03, 2, 0, 1, 0, 10, 0, 0},
    };
    for (const auto& c : cases) {
        ws_close();
        start(counting());
        ws_port_write(0xB2, c.enable);
        ws_port_write(0xA4, c.a4);
        ws_port_write(0xA5, c.a5);
        ws_port_write(0xA6, c.a6);
        ws_port_write(0xA7, c.a7);
        ws_port_write(0xA2, c.a2);
        ws_port_write(0x03, c.line_match);
        frames(1);
        EXPECT_EQ(counter(), c.first_frame) << c.name;
        ws_machine->ram[WS_COUNTER_ADDRESS] = 0;
        frames(2);
        EXPECT_EQ(counter(), c.next_two_frames) << c.name;
    }
    // The frame counter in AAh-ADh counts VBlanks; port 02h holds the last line.
    EXPECT_EQ(ws_machine->ports[0xAA], 3);
    EXPECT_EQ(ws_machine->ports[0x02], 158);
}

TEST_F(WsDriver, BatteryFileSizesPerSaveType) {
    const struct {
        uint8_t save_type;
        int bytes;
    } cases[] = {{0x01, 0x2000}, {0x02, 0x8000}, {0x03, 0x20000}, {0x04, 0x40000}, {0x10, 128},
                 {0x20, 2048},   {0x50, 256},    {0x00, 0},       {0x77, 0}};
    for (const auto& c : cases) {
        std::remove(sram_path().c_str());
        start(counting(c.save_type));
        ws_close();
        const std::string file = file_bytes(sram_path());
        if (c.bytes == 0) {
            EXPECT_EQ(file, "<missing>") << int(c.save_type);
            continue;
        }
        EXPECT_EQ(int(file.size()), c.bytes) << int(c.save_type);
        // A battery file is read back into the save memory at load.
        std::string marked(size_t(c.bytes), '\0');
        marked[0] = 0x5A;
        marked[size_t(c.bytes) - 1] = char(0xA5);
        ASSERT_EQ(fe_write_file(sram_path().c_str(), marked.data(), c.bytes), 1);
        start(counting(c.save_type));
        const uint8_t* memory =
            c.save_type < 0x10 ? ws_machine->cart_sram : ws_machine->cart_eeprom;
        EXPECT_EQ(memory[0], 0x5A);
        EXPECT_EQ(memory[c.bytes - 1], 0xA5);
        ws_close();
    }
}

TEST_F(WsDriver, InternalEepromFile) {
    start({});
    EXPECT_EQ(ws_internal_eeprom[0x1B0], 0x87); // default contents
    EXPECT_EQ(ws_internal_eeprom[0x370], 0x20);
    ws_internal_eeprom[0x360] = 'A';
    ws_close();
    std::string eep = file_bytes(base_ + "swan.eep");
    ASSERT_EQ(eep.size(), 1024u);
    EXPECT_EQ(eep[0x360], 'A');
    // A later load reads it back.
    ws_internal_eeprom[0x360] = 0;
    start({});
    EXPECT_EQ(ws_internal_eeprom[0x360], 'A');
}

TEST_F(WsDriver, StateFilesRoundTrip) {
    start(counting(0x02)); // 32 KB SRAM
    ws_port_write(0xB2, 0x40);
    frames(3);
    ws_machine->cart_sram[0x7FFF] = 0x33;
    const std::string a = base_ + "a.sta", b = base_ + "b.sta";
    ASSERT_TRUE(ws_save_state_file(a));
    const std::string saved = file_bytes(a);
    EXPECT_EQ(saved.size(), 66472u + 4u + 32768u);
    EXPECT_EQ(saved.substr(0, 4), std::string("CPU\0", 4));
    EXPECT_EQ(saved.substr(76, 4), "*RAM");
    EXPECT_EQ(saved.substr(66472, 4), "@RAM");
    frames(2);
    ws_machine->cart_sram[0x7FFF] = 0;
    ASSERT_TRUE(ws_load_state_file(a));
    EXPECT_EQ(ws_machine->cart_sram[0x7FFF], 0x33);
    ASSERT_TRUE(ws_save_state_file(b));
    EXPECT_EQ(file_bytes(b), saved) << "save, load, save gives the same bytes";
    // Running on from the loaded state is the same as running on from the saved one.
    frames(2);
    const uint8_t count = counter();
    ASSERT_TRUE(ws_load_state_file(a));
    frames(2);
    EXPECT_EQ(counter(), count);
}

TEST_F(WsDriver, StateFilesKeepTheHeldKeys) {
    start(counting());
    headless_set_keys(HOST_KEY_RIGHT);
    frames(1);
    const ButtonMask held = ws_buttons & 0xFFF;
    ASSERT_NE(held, 0u);
    const std::string path = base_ + "k.sta";
    ASSERT_TRUE(ws_save_state_file(path));
    std::string bytes = file_bytes(path);
    EXPECT_EQ(bytes.size(), 66472u) << "the file keeps its size";
    EXPECT_EQ(uint8_t(bytes[76 + 65805]) | uint8_t(bytes[76 + 65806]) << 8, int(held));
    headless_set_keys(0);
    frames(1);
    ASSERT_TRUE(ws_load_state_file(path));
    EXPECT_EQ(ws_buttons, held);
    ws_port_write(0xB5, 0x20); // the row of Right
    EXPECT_NE(ws_port_read(0xB5) & 0x0F, 0);
    // A file from before the pad bits were kept holds 0 there: no key held.
    bytes[76 + 65805] = bytes[76 + 65806] = 0;
    ASSERT_EQ(fe_write_file(path.c_str(), bytes.data(), int(bytes.size())), 1);
    ASSERT_TRUE(ws_load_state_file(path));
    EXPECT_EQ(ws_buttons, 0u);
}

TEST_F(WsDriver, DamagedStatesLoadSafelyOrChangeNothing) {
    start(counting(0x10));
    frames(2);
    const std::string path = base_ + "s.sta";
    ASSERT_TRUE(ws_save_state_file(path));
    const std::string good = file_bytes(path);
    // Values out of range are brought back into range.
    std::string crafted = good;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            crafted[at + i] = char(v >> (8 * i));
    };
    put32(28, 0xFFFF1234);            // IP
    crafted[56] = 7;                  // TF
    crafted[57] = 2;                  // IF
    crafted[76 + 65804] = char(0xFF); // sprite count
    crafted[76 + 66320] = 3;          // video mode
    for (int c = 0; c < 4; c++) {
        put32(76 + 66328 + 4 * (9 + c), 0x7FFFFFFF);  // wave_pos
        put32(76 + 66328 + 4 * (13 + c), 0x80000000); // wave_phase
    }
    put32(76 + 66328, 0x7FFFFFF0);      // noise_acc
    put32(76 + 66328 + 12, 0x7FFFFFFF); // noise_rate
    ASSERT_EQ(fe_write_file(path.c_str(), crafted.data(), int(crafted.size())), 1);
    ASSERT_TRUE(ws_load_state_file(path));
    const V30State* cpu = v30_state_block(nullptr);
    EXPECT_EQ(cpu->ip, 0x1234u);
    EXPECT_EQ(cpu->tf, 1);
    EXPECT_EQ(cpu->iflag, 1);
    EXPECT_EQ(ws_machine->sprite_count, 128);
    EXPECT_EQ(ws_machine->video_mode, 0);
    for (int c = 0; c < 4; c++) {
        EXPECT_EQ(ws_machine->sound.wave_pos[c], 31);
        EXPECT_EQ(ws_machine->sound.wave_phase[c], 0);
    }
    ws_machine->ports[0x90] = 0x0F;
    frames(2); // renders and plays with the clamped values
    // A file cut short anywhere in the machine blocks changes nothing.
    ASSERT_TRUE(ws_save_state_file(path));
    const std::string before = file_bytes(path);
    for (size_t cut : {size_t(0), size_t(40), size_t(76), size_t(76 + 65540), size_t(66471)}) {
        ASSERT_EQ(fe_write_file(path.c_str(), good.data(), int(cut)), 1);
        ASSERT_TRUE(ws_load_state_file(path));
        const std::string after = base_ + "after.sta";
        ASSERT_TRUE(ws_save_state_file(after));
        EXPECT_EQ(file_bytes(after), before) << "cut at " << cut;
    }
    // A file without its save-memory block loads the machine and keeps the save memory.
    ws_machine->cart_eeprom[5] = 0x77;
    ASSERT_EQ(fe_write_file(path.c_str(), good.data(), 66472), 1);
    ASSERT_TRUE(ws_load_state_file(path));
    EXPECT_EQ(ws_machine->cart_eeprom[5], 0x77);
}

TEST_F(WsDriver, ColourStateLoadRecomputesPalettes) {
    start({});
    ws_port_write(0x60, 0xE0);
    ws_write_byte(0xFE02, 0xFF);
    ws_write_byte(0xFE03, 0x0F);
    const std::string path = base_ + "c.sta";
    std::vector<uint8_t> file;
    ASSERT_TRUE(ws_save_state_file(path));
    std::string bytes = file_bytes(path);
    bytes[76 + 4 + 0xFE02] = 0; // palette-RAM word of colour 1 is 0000h in the file
    bytes[76 + 4 + 0xFE03] = 0;
    ASSERT_EQ(fe_write_file(path.c_str(), bytes.data(), int(bytes.size())), 1);
    ASSERT_TRUE(ws_load_state_file(path));
    EXPECT_EQ(ws_render_cache->colours[0][1], host_pack_rgb(0, 0, 0, 1));
}

TEST_F(WsDriver, SwanEepSurvivesAFailedLoadAndBatteryIsKept) {
    const std::string owner(1024, 'E');
    ASSERT_EQ(fe_write_file((base_ + "swan.eep").c_str(), owner.data(), 1024), 1);
    const std::string battery(0x2000, 'B');
    ASSERT_EQ(fe_write_file(sram_path().c_str(), battery.data(), 0x2000), 1);
    WsImageSpec small;
    small.size = 0x8000; // under one bank: refused
    small.save_type = 0x01;
    image_ = ws_build_image(small);
    EXPECT_EQ(ws_load_image(int(image_.size()), image_.data()), 0);
    EXPECT_EQ(ws_start(), 0);
    ws_close();
    EXPECT_EQ(file_bytes(base_ + "swan.eep"), owner);
    EXPECT_EQ(file_bytes(sram_path()), battery);
    EXPECT_EQ(ws_is_vertical(), 0);
}

TEST_F(WsDriver, FooterVerticalFlagAndPatch) {
    WsImageSpec spec;
    spec.flags = 0x01;
    start(spec);
    EXPECT_EQ(ws_is_vertical(), 1);
    frames(1);
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 144);
    EXPECT_EQ(h, 224);
    ws_close();
    EXPECT_EQ(ws_is_vertical(), 0);
    // Publisher 01h, game 27h: a far jump to 2000:0000 at FFFE8h of a 1 MB image.
    spec.size = 0x100000;
    spec.publisher = 0x01;
    spec.game = 0x27;
    start(spec);
    const uint8_t patch[5] = {0xEA, 0x00, 0x00, 0x00, 0x20};
    EXPECT_EQ(std::memcmp(image_.data() + 0xFFFE8, patch, 5), 0);
    ws_close();
    spec.size = 0x80000; // too short for the patch: left alone
    start(spec);
    frames(1);
}

TEST_F(WsDriver, EscapeEndsAndKeysReachTheKeypad) {
    start({});
    headless_set_keys(HOST_KEY_ESCAPE);
    EXPECT_NE(ws_run_frame(), 0);
    headless_set_keys(HOST_KEY_D);
    EXPECT_EQ(ws_run_frame(), 0);
    ws_port_write(0xB5, 0x40);
    EXPECT_NE(ws_port_read(0xB5) & 0x0F, 0) << "a button of the third row";
}

// The runner with its arguments; its output, or "" when it is not built.
std::string run_runner(const std::string& args) {
    const std::string exe = std::string(HEXCART_BINARY_DIR) + "/tools/hexcart-run";
    if (access(exe.c_str(), X_OK) != 0) return "";
    std::string out;
    if (FILE* p = popen((exe + " " + args + " 2>&1; echo rc=$?").c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    return out;
}
std::string frame_crc(const std::string& out) {
    const size_t at = out.find("frame_crc: ");
    return at == std::string::npos ? "" : out.substr(at + 11, 8);
}

TEST(WsRunner, StateSavedWhileAKeyIsHeldReplaysExactly) {
    REQUIRE_TESTROM(rom, "ws/windowtest/windowtest.ws"); // Right moves a window by a pixel a frame
    if (run_runner("--frames 1 '" + rom + "'").empty()) GTEST_SKIP() << "hexcart-run not built";
    TempDir dir("hexcart-ws-runner");
    const std::string base = " --base '" + dir.path() + "' '" + rom + "'";
    const std::string state = dir.file("held.sta"), old = dir.file("old.sta");
    const std::string saved =
        run_runner("--frames 400 --press right@250-400 --save-state '" + state + "@300'" + base);
    ASSERT_NE(saved.find("rc=0"), std::string::npos) << saved;
    const std::string replayed =
        run_runner("--frames 400 --load-state '" + state + "@300' --press right@301-400" + base);
    EXPECT_NE(frame_crc(saved), "");
    EXPECT_EQ(frame_crc(replayed), frame_crc(saved)) << replayed;
    // A file written before the pad bits were kept (0 there) loads as a frame without the key:
    // the same as a run that let Right go for frame 300 only.
    std::string bytes = read_file(state);
    ASSERT_EQ(bytes.size(), 66472u);
    bytes[76 + 65805] = bytes[76 + 65806] = 0;
    ASSERT_TRUE(write_file(old, bytes));
    const std::string from_old =
        run_runner("--frames 400 --load-state '" + old + "@300' --press right@301-400" + base);
    const std::string let_go =
        run_runner("--frames 400 --press right@250-299 --press right@301-400" + base);
    EXPECT_NE(from_old.find("rc=0"), std::string::npos) << from_old;
    EXPECT_EQ(frame_crc(from_old), frame_crc(let_go));
    EXPECT_NE(frame_crc(from_old), frame_crc(saved));
}

TEST_F(WsDriver, TestRomPictures) {
    // Pictures reviewed by eye: the window test's text, background, foreground and 128 sprites,
    // and the sprite-priority test's window of foreground with the two sprites beside it.
    const struct {
        const char* rom;
        int frames;
        uint32_t crc;
    } roms[] = {
        {"ws/windowtest/windowtest.ws", 120, 0xe9a1e1c4},
        {"ws/spritepriority/spritepriority.ws", 120, 0x03264a4b},
    };
    for (const auto& r : roms) {
        REQUIRE_TESTROM(path, r.rom);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        image_.assign(bytes.begin(), bytes.end());
        ASSERT_TRUE(ws_load_and_start(&image_));
        frames(r.frames);
        EXPECT_EQ(headless_picture_crc(), r.crc) << r.rom;
        ws_close();
    }
}

} // namespace
