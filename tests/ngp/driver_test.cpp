// The Neo Geo Pocket driver: registration, load modes and per-game fixes, the frame loop with
// both processors, sound and pad hand-over, and the real homebrew samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/files.h"
#include "support/ngp_busy.h"
#include "support/ngp_cart.h"
#include "support/picture_crc.h"
#include "support/testroms.h"

namespace {

class NgpDriver : public ::testing::Test {
  protected:
    void TearDown() override { ngp_close(); }
};

TEST_F(NgpDriver, RegistersThreeDriversWithoutStateOperations) {
    fe_reset_registry();
    ngp_register();
    ASSERT_EQ(fe_driver_count(), 3);
    EXPECT_EQ(fe_id_from_extension("GAME.NGP"), SYSTEM_NGP);
    EXPECT_EQ(fe_id_from_extension("game.ngc"), SYSTEM_NGPC);
    EXPECT_EQ(fe_id_from_extension("game.npc"), SYSTEM_NGPC);
    const SystemDriver* d = fe_find_driver(SYSTEM_NGPC);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->load_state, nullptr);
    EXPECT_EQ(d->save_state, nullptr);
    EXPECT_EQ(d->start(), 1);
    fe_reset_registry();
}

// "ngc" and "npc" run every cartridge in colour; "ngp" runs the console that the header's mode
// byte names. The cartridge paints the background palette entry red: the colour renderer shows
// it, the monochrome one keeps its white background.
TEST_F(NgpDriver, ModeByteChoosesTheConsoleForNgpFiles) {
    fe_reset_registry();
    ngp_register();
    // LD (0x83E0),0x000F; JR T,-2
    const std::vector<uint8_t> code = {0xF1, 0xE0, 0x83, 0x02, 0x0F, 0x00, 0x68, 0xFE};
    const uint16_t red = host_pack_rgb(0xF, 0, 0, 1), white = 0x7FFF;
    struct Row {
        const char* name;
        uint8_t mode_byte;
        uint8_t console_mode;
        uint16_t pixel;
    } rows[] = {
        {"game.ngp", 0x10, NGP_MODE_COLOR, red},
        {"game.ngp", 0x00, 0, white},
        {"GAME.NGC", 0x00, NGP_MODE_COLOR, red},
        {"game.npc", 0x10, NGP_MODE_COLOR, red},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.name) + " mode byte " + std::to_string(r.mode_byte));
        NgpCartFields fields;
        fields.mode = r.mode_byte;
        std::vector<uint8_t> image = ngp_make_cart(fields, code);
        const SystemDriver* d = fe_find_driver(fe_id_from_extension(r.name));
        ASSERT_NE(d, nullptr);
        headless_reset();
        ASSERT_EQ(d->load_image(int(image.size()), image.data()), 1);
        EXPECT_EQ(ngp_mem->ram[0x6F95], r.console_mode);
        d->run_frame();
        EXPECT_EQ(ngp_pixel(80, 76), r.pixel);
        d->close();
    }
    fe_reset_registry();
}

TEST_F(NgpDriver, FrameRunsTwoHundredLinesAndHandsOverSoundAndPad) {
    // INC 1,XWA; JR T,-4: 12 cycles a round.
    std::vector<uint8_t> image = ngp_make_cart(NgpCartFields{}, {0xE8, 0x61, 0x68, 0xFC});
    ASSERT_TRUE(ngp_load(&image, 1));
    headless_set_keys(HOST_KEY_UP | HOST_KEY_S);
    EXPECT_EQ(ngp_run_frame(), 0);
    uint32_t cycles = tlcs_r32(0) * 12;
    EXPECT_GE(cycles, 200u * 515u);
    EXPECT_LT(cycles, 200u * (515u + 32u));
    EXPECT_EQ(headless_frames_presented(), 1u);
    EXPECT_EQ(headless_audio().size(), 736u * 2u);
    EXPECT_EQ(headless_last_fps(), 60);
    EXPECT_EQ(ngp_mem->ram[0x6F82], 0x11);
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 152);
    // Escape: the frame still runs and pushes its sound, then the driver asks to stop.
    headless_set_keys(HOST_KEY_ESCAPE);
    EXPECT_NE(ngp_run_frame(), 0);
    EXPECT_EQ(headless_audio().size(), 2u * 736u * 2u);
}

TEST_F(NgpDriver, SoundCpuRunsOnlyWhenReleased) {
    std::vector<uint8_t> image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
    ASSERT_TRUE(ngp_load(&image, 1));
    // LD HL,0x100; loop: INC (HL); JR loop (in the shared RAM, Z80 address 0).
    const uint8_t z80[] = {0x21, 0x00, 0x01, 0x34, 0x18, 0xFD};
    for (size_t i = 0; i < sizeof z80; ++i)
        ngp_mem->ram[0x7000 + i] = z80[i];
    ngp_run_frame();
    EXPECT_EQ(ngp_mem->ram[0x7100], 0);
    ngp_mem->ram[0xB9] = 0x55;
    ngp_run_frame();
    EXPECT_NE(ngp_mem->ram[0x7100], 0);
}

TEST_F(NgpDriver, SoundProgramIsHeard) {
    std::vector<uint8_t> image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
    ASSERT_TRUE(ngp_load(&image, 1));
    // The Z80 sets tone 0 (value 0x105, full volume) on the tone chip and idles.
    const uint8_t z80[] = {0x3E, 0x85, 0x32, 0x01, 0x40, 0x3E, 0x10, 0x32, 0x01,
                           0x40, 0x3E, 0x90, 0x32, 0x01, 0x40, 0x18, 0xFE};
    for (size_t i = 0; i < sizeof z80; ++i)
        ngp_mem->ram[0x7000 + i] = z80[i];
    ngp_mem->ram[0xB9] = 0x55;
    ngp_run_frame(); // the chip changes are mixed from the next frame on
    headless_clear_audio();
    ngp_run_frame();
    const std::vector<int16_t>& audio = headless_audio();
    ASSERT_EQ(audio.size(), 736u * 2u);
    int16_t low = 32767, high = -32768;
    for (int16_t v : audio) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // The tone swings around 0 by half its volume, halved again in the mix.
    EXPECT_EQ(low, -2731);
    EXPECT_EQ(high, 2730);
}

TEST_F(NgpDriver, SecondLoadClearsFlashStateAndGameFixes) {
    NgpCartFields fields;
    fields.catalogue = 65;
    fields.sub = 5;
    std::vector<uint8_t> image = ngp_make_cart(fields, {0x68, 0xFE});
    for (size_t i = 0x8F0; i < 0x900; ++i)
        image[i] = 0xAB;
    ASSERT_TRUE(ngp_load(&image, 1));
    for (uint32_t a = 0x2008F0; a <= 0x2008FB; ++a)
        EXPECT_EQ(ngp_read8(a), 0) << std::hex << a;
    EXPECT_EQ(ngp_read8(0x2008FC), 0xAB);
    EXPECT_EQ(image[0x8F0], 0xAB); // the frontend's buffer is not touched
    ngp_write8(0x205555, 0xAA);    // a command left armed
    ngp_write8(0xF00000, 0x12);
    fields.catalogue = 89; // a render-first game
    image = ngp_make_cart(fields, {0x68, 0xFE});
    ASSERT_TRUE(ngp_load(&image, 1));
    ngp_write8(0x200100, 0x12);
    EXPECT_EQ(ngp_read8(0x200100), 0xFF);
    EXPECT_EQ(ngp_mem->fix_flag, 1u);
    // Small images: the fixes that patch far bytes stay inside the image.
    fields.catalogue = 97;
    fields.sub = 4;
    fields.size = 0x40;
    image = ngp_make_cart(fields, {});
    ASSERT_TRUE(ngp_load(&image, 1));
    EXPECT_EQ(ngp_cart[0x1F], 0xFF);
    EXPECT_EQ(ngp_cart[0x8DDF8], 0xFF);
}

TEST_F(NgpDriver, CraftedImagesLoadAndRun) {
    std::vector<std::vector<uint8_t>> images = {std::vector<uint8_t>(0x30, 0xFF),
                                                std::vector<uint8_t>(0x500000, 0x00)};
    // A start address far outside every region.
    NgpCartFields fields;
    fields.start = 0x7FFFFFFF;
    images.push_back(ngp_make_cart(fields, {}));
    for (auto& image : images) {
        headless_reset();
        ASSERT_EQ(ngp_load_cartridge(int(image.size()), image.data(), 1), 1) << image.size();
        for (int f = 0; f < 3; ++f)
            ngp_run_frame();
        ngp_close();
    }
    // less than the cartridge header is no cartridge
    for (int size : {0, 1, 0x2F}) {
        std::vector<uint8_t> image(size_t(size) + 1, 0x00);
        EXPECT_EQ(ngp_load_cartridge(size, image.data(), 1), 0) << size;
    }
    EXPECT_EQ(ngp_load_cartridge(16, nullptr, 1), 0);
    EXPECT_EQ(ngp_load_cartridge(-1, nullptr, 1), 0);
}

TEST_F(NgpDriver, HomebrewSamplesReachTheirScrollingScreen) {
    // Both samples are colour cartridges: under every extension they draw the same picture.
    struct Row {
        const char* rom;
        const char* extension;
        int frames;
        uint32_t crc;
    } rows[] = {
        {"ngp/samples/SAMPLE_CC900.ngp", "ngc", 120, 0x881fadf8},
        {"ngp/samples/SAMPLE_LLVM.ngp", "ngc", 120, 0x881fadf8},
        {"ngp/samples/SAMPLE_CC900.ngp", "ngp", 120, 0x881fadf8},
        {"ngp/samples/SAMPLE_LLVM.ngp", "ngp", 120, 0x881fadf8},
    };
    fe_reset_registry();
    ngp_register();
    for (const Row& r : rows) {
        REQUIRE_TESTROM(path, r.rom);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        const SystemDriver* d =
            fe_find_driver(fe_id_from_extension((std::string("game.") + r.extension).c_str()));
        ASSERT_NE(d, nullptr);
        headless_reset();
        ASSERT_EQ(d->load_image(int(image.size()), image.data()), 1);
        for (int f = 0; f < r.frames; ++f)
            d->run_frame();
        EXPECT_EQ(headless_picture_crc(), r.crc) << r.rom << " as ." << r.extension;
        d->close();
    }
    fe_reset_registry();
}

} // namespace

namespace {

// Everything a run leaves: RAM and I/O, the processor's registers and cycle state, the picture.
std::vector<uint8_t> machine_snapshot() {
    std::vector<uint8_t> s(ngp_mem->ram, ngp_mem->ram + NGP_RAM_SIZE);
    auto put = [&s](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        s.insert(s.end(), b, b + n);
    };
    const TlcsCpu& c = tlcs_cpu;
    put(c.reg, sizeof c.reg);
    put(&c.pc, sizeof c.pc);
    put(&c.sr, sizeof c.sr);
    put(&c.cycles, sizeof c.cycles);
    put(&ngp_mem->line_cycles, sizeof ngp_mem->line_cycles);
    put(ngp_mem->prescaler, sizeof ngp_mem->prescaler);
    put(ngp_mem->timer_counter, sizeof ngp_mem->timer_counter);
    put(&ngp_hblank_flag, sizeof ngp_hblank_flag);
    const FrameDesc& f = host_frame_desc;
    for (int y = 0; y < NGP_SCREEN_HEIGHT; ++y)
        put(f.pixels + y * f.pitch, NGP_SCREEN_WIDTH * sizeof(uint16_t));
    return s;
}

// Runs frames with the idle-loop replay on or off, prepare (if any) run after the load; a snapshot
// after every tenth frame.
std::vector<std::vector<uint8_t>> run_with_idle(std::vector<uint8_t> image, bool idle, int frames,
                                                const std::function<void()>& prepare) {
    std::vector<std::vector<uint8_t>> shots;
    if (!ngp_load(&image, 1)) return shots;
    if (prepare) prepare();
    tlcs_idle_enabled = idle;
    for (int f = 1; f <= frames; ++f) {
        headless_set_keys(f >= 100 && f <= 300 ? uint32_t(HOST_KEY_RIGHT) : 0u);
        ngp_run_frame();
        if (f % 10 == 0) shots.push_back(machine_snapshot());
    }
    ngp_close();
    return shots;
}

void expect_same_with_and_without_idle(const std::vector<uint8_t>& image, int frames,
                                       const std::function<void()>& prepare = {}) {
    auto plain = run_with_idle(image, false, frames, prepare);
    auto idle = run_with_idle(image, true, frames, prepare);
    ASSERT_EQ(plain.size(), size_t(frames / 10));
    ASSERT_EQ(idle.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_TRUE(plain[i] == idle[i]) << "differs after frame " << (i + 1) * 10;
}

} // namespace

TEST_F(NgpDriver, IdleLoopReplayEndsExactlyAsInterpreting) {
    // LD A,(0x8009); LD (0x4000),A; JR T,-10: idle within a line, the raster line ends each pass.
    expect_same_with_and_without_idle(
        ngp_make_cart(NgpCartFields{},
                      {0xC1, 0x09, 0x80, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6}),
        60);
    // Timer 0 from the 240-cycle source matching every third count at priority 4; EI 0;
    // JR T,-2: a jump to itself, left for the vertical-blank and timer interrupts.
    expect_same_with_and_without_idle(
        ngp_make_cart(NgpCartFields{}, {0x08, 0x24, 0x01, 0x08, 0x22, 0x03, 0x08, 0x73, 0x04, 0x08,
                                        0x20, 0x81, 0x06, 0x00, 0x68, 0xFE}),
        60);
    // LD A,(0x8009); CP A,100; JR C,+6; LD (0x4000),A; JR T,-15; NOP; JR T,-18: two passes of
    // five steps from the same head with different cycle counts, the second from line 100 on.
    expect_same_with_and_without_idle(
        ngp_make_cart(NgpCartFields{}, {0xC1, 0x09, 0x80, 0x21, 0xC9, 0xCF, 0x64, 0x67, 0x06, 0xD1,
                                        0x00, 0x40, 0x41, 0x68, 0xF1, 0x00, 0x68, 0xEE}),
        60);
}

TEST_F(NgpDriver, IdleLoopSlicesAtOnceEndAsSliceBySlice) {
    // While the loop of the first case idles, the frame counts the slices up to the next due
    // one at once. Timers: 0 on 240 cycles matching every third count, 1 counting its
    // overflows, 2 on 56 cycles, 3 on 240; all at priorities that take them, then EI 0.
    const std::vector<uint8_t> loop = {0xC1, 0x09, 0x80, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6};
    struct Row {
        const char* what;
        std::vector<uint8_t> setup;
    } rows[] = {
        {"four timers with interrupts",
         {0x08, 0x24, 0x01, 0x08, 0x22, 0x03, 0x08, 0x23, 0x02, 0x08, 0x28, 0x05, 0x08, 0x26, 0x07,
          0x08, 0x27, 0x05, 0x08, 0x73, 0x43, 0x08, 0x74, 0x25, 0x08, 0x20, 0x8F, 0x06, 0x00}},
        {"timers masked by the level",
         {0x08, 0x28, 0x0D, 0x08, 0x26, 0x09, 0x08, 0x27, 0xC8, 0x08, 0x74, 0x11, 0x08, 0x20, 0x8C,
          0x06, 0x06}},
        {"timer 0 on the blanking flag",
         {0x08, 0x24, 0x00, 0x08, 0x22, 0x05, 0x08, 0x73, 0x04, 0x08, 0x20, 0x83, 0x06, 0x00}},
        // The released sound CPU runs through its zeroed RAM beside the loop: the slices of a
        // line go one by one until its budget is spent.
        {"sound CPU running", {0x08, 0x24, 0x01, 0x08, 0x22, 0x03, 0x08, 0x73, 0x04, 0x08,
                               0x20, 0x81, 0x08, 0xB8, 0x55, 0x08, 0xB9, 0x55, 0x06, 0x00}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<uint8_t> code = r.setup;
        code.insert(code.end(), loop.begin(), loop.end());
        expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, code), 60);
    }
}

TEST_F(NgpDriver, IdleLoopBesideTheSoundCpuEndsAsInterpreting) {
    // Sound-CPU interrupt at priority 4, both chips and the sound CPU released, EI 0; then
    // LD A,(0x7040); LD (0x4000),A; JR T,-10: the loop polls a byte of the shared RAM.
    const std::vector<uint8_t> main = {0x08, 0x71, 0x04, 0x08, 0xB8, 0x55, 0x08, 0xB9,
                                       0x55, 0x06, 0x00, 0xC1, 0x40, 0x70, 0x21, 0xD1,
                                       0x00, 0x40, 0x41, 0x68, 0xF6};
    for (uint8_t wait : {0, 16, 1}) {
        SCOPED_TRACE("wait " + std::to_string(wait));
        expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, main), 60, [wait]() {
            // LD B,wait; DJNZ $; INC C; LD A,C; LD (0x0040),A; AND 3; JR NZ,start; DJNZ $;
            // LD (0xC000),A; JR start: the sound CPU moves the polled byte on after each wait and
            // every fourth time, a long wait later, interrupts the main processor.
            const uint8_t z80[] = {0x06, wait, 0x10, 0xFE, 0x0C, 0x79, 0x32, 0x40, 0x00, 0xE6,
                                   0x03, 0x20, 0xF3, 0x10, 0xFE, 0x32, 0x00, 0xC0, 0x18, 0xEC};
            std::copy(std::begin(z80), std::end(z80), ngp_mem->ram + 0x7000);
            // The main processor's handler at 0x7080 counts in B: INC 1,B; RETI.
            const uint8_t handler[] = {0xCA, 0x61, 0x07};
            std::copy(std::begin(handler), std::end(handler), ngp_mem->ram + 0x7080);
            ngp_write32(0x6FB8 + 4 * 6, 0x7080);
        });
    }
}

TEST_F(NgpDriver, IdleLoopBesideTheSoundCpuAcrossLineStartsEndsAsInterpreting) {
    // The sound CPU released through its zeroed RAM, EI 0; then a loop that the frame's line
    // starts reach while its slices replay beside the sound CPU: one polls the raster line
    // (written at each line's start), one a byte of work RAM, one the communication byte, which
    // the sound CPU counts up after each wait.
    const std::vector<uint8_t> setup = {0x08, 0xB8, 0x55, 0x08, 0xB9, 0x55, 0x06, 0x00};
    const struct Row {
        const char* what;
        uint16_t polled;
        bool moving_sound_cpu;
    } rows[] = {{"raster line", 0x8009, false},
                {"work RAM", 0x4800, false},
                {"communication byte", 0x00BC, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // LD A,(polled); LD (0x4000),A; JR T,-10.
        std::vector<uint8_t> main = setup;
        const uint8_t loop[] = {
            0xC1, uint8_t(r.polled), uint8_t(r.polled >> 8), 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68,
            0xF6};
        main.insert(main.end(), std::begin(loop), std::end(loop));
        const bool moving = r.moving_sound_cpu;
        expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, main), 60, [moving]() {
            if (!moving) return;
            // INC A; LD (0x8000),A; LD B,200; DJNZ $; JR start.
            const uint8_t z80[] = {0x3C, 0x32, 0x00, 0x80, 0x06, 0xC8, 0x10, 0xFE, 0x18, 0xF6};
            std::copy(std::begin(z80), std::end(z80), ngp_mem->ram + 0x7000);
        });
    }
}

namespace {

// The code the "code in the shared RAM" loop jumps to at 0x7800, and the main processor's
// sound-CPU handler at 0x7080 (LD (0x4001),A; INC 1,B; RETI), which keeps the A the loop loaded.
void install_loop_code_and_handler() {
    const uint8_t loop[] = {0x21, 0x00, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF8};
    std::copy(std::begin(loop), std::end(loop), ngp_mem->ram + 0x7800);
    const uint8_t handler[] = {0xD1, 0x01, 0x40, 0x41, 0xCA, 0x61, 0x07};
    std::copy(std::begin(handler), std::end(handler), ngp_mem->ram + 0x7080);
    ngp_write32(0x6FB8 + 4 * 6, 0x7080);
}

} // namespace

TEST_F(NgpDriver, IdleLoopDisturbedBySoundCpuEndsAsInterpreting) {
    // Sound-CPU interrupt at priority 4, both chips and the sound CPU released, EI 0, then the
    // loop. The sound CPU moves a byte of the loop on after each wait (LD B,wait; DJNZ $; INC C;
    // LD A,C; LD (at),A) and every fourth time at once interrupts the main processor (AND 3;
    // JR NZ,start; LD (0xC000),A; JR start), whose handler keeps the A the loop has loaded: the
    // loop is disturbed at several points of a line while its slices go beside the sound CPU.
    const std::vector<uint8_t> setup = {0x08, 0x71, 0x04, 0x08, 0xB8, 0x55,
                                        0x08, 0xB9, 0x55, 0x06, 0x00};
    struct Row {
        const char* what;
        std::vector<uint8_t> loop; // after the setup, in the cartridge
        uint16_t z80_at;           // the byte the sound CPU moves on
    } rows[] = {
        // LD A,(0xBC); LD (0x4000),A; JR T,-10: the loop polls the communication byte.
        {"communication byte",
         {0xC1, 0xBC, 0x00, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6},
         0x8000},
        // JP 0x7800, where LD A,n; LD (0x4000),A; JR T,-8 lies in the shared RAM: the sound CPU
        // rewrites the loop's immediate byte.
        {"code in the shared RAM", {0x1A, 0x00, 0x78}, 0x0801},
    };
    for (const Row& r : rows) {
        std::vector<uint8_t> main = setup;
        main.insert(main.end(), r.loop.begin(), r.loop.end());
        for (uint8_t wait : {0, 16, 1}) {
            SCOPED_TRACE(std::string(r.what) + ", wait " + std::to_string(wait));
            const uint16_t at = r.z80_at;
            auto prepare = [wait, at]() {
                const uint8_t z80[] = {0x06, wait, 0x10, 0xFE, 0x0C, 0x79, 0x32, uint8_t(at),
                                       uint8_t(at >> 8), 0xE6, 0x03, 0x20, 0xF3, 0x32, 0x00,
                                       0xC0, 0x18, 0xEE};
                std::copy(std::begin(z80), std::end(z80), ngp_mem->ram + 0x7000);
                install_loop_code_and_handler();
            };
            expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, main), 60, prepare);
        }
    }
}

namespace {

// The waits and requests of the sound program below.
struct SoundWaits {
    uint8_t first, second, mask, requests;
};

// A sound program that stores to an unwatched byte of its RAM and moves the byte at at on after
// a first wait (LD B,w1; DJNZ $; LD (0x0100),A; INC C; LD A,C; LD (at),A), and after a second
// interrupts the main processor once or twice (LD B,w2; DJNZ $; AND mask; JR NZ,start;
// LD (0xC000),A; JR start), put into the shared RAM with the main program's loop code.
void install_waiting_sound_program(const SoundWaits& w, uint16_t at) {
    std::vector<uint8_t> z80 = {0x06, w.first,  0x10, 0xFE, 0x32, 0x00, 0x01,
                                0x0C, 0x79,     0x32, uint8_t(at), uint8_t(at >> 8),
                                0x06, w.second, 0x10, 0xFE, 0xE6,  w.mask,
                                0x20, 0xEC};
    for (int i = 0; i < w.requests; ++i)
        z80.insert(z80.end(), {0x32, 0x00, 0xC0});
    z80.insert(z80.end(), {0x18, uint8_t(-int(z80.size() + 2))});
    std::copy(z80.begin(), z80.end(), ngp_mem->ram + 0x7000);
    install_loop_code_and_handler();
}

} // namespace

TEST_F(NgpDriver, SoundCpuChunksAtOnceEndAsChunkByChunk) {
    // As above, with the sound CPU storing to an unwatched byte of its RAM and moving the loop's
    // byte on after a first wait (LD B,w1; DJNZ $; LD (0x0100),A; INC C; LD A,C; LD (at),A), and
    // after a second, while the loop replays again, interrupting the main processor once or twice
    // (LD B,w2; DJNZ $; AND mask; JR NZ,start; LD (0xC000),A; JR start): the stores and requests
    // fall at many points of the lines whose chunks run back to back.
    const std::vector<uint8_t> setup = {0x08, 0x71, 0x04, 0x08, 0xB8, 0x55,
                                        0x08, 0xB9, 0x55, 0x06, 0x00};
    struct Row {
        const char* what;
        std::vector<uint8_t> loop;
        uint16_t z80_at;
    } rows[] = {
        {"shared RAM byte", {0xC1, 0x40, 0x70, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6}, 0x0040},
        {"communication byte",
         {0xC1, 0xBC, 0x00, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6},
         0x8000},
        {"code in the shared RAM", {0x1A, 0x00, 0x78}, 0x0801},
    };
    const SoundWaits waits[] = {{0, 0, 3, 1},   {1, 255, 0, 2},  {3, 120, 3, 2},
                                {16, 60, 1, 1}, {40, 200, 0, 1}, {2, 30, 7, 2}};
    for (const Row& r : rows) {
        std::vector<uint8_t> main = setup;
        main.insert(main.end(), r.loop.begin(), r.loop.end());
        for (const SoundWaits& w : waits) {
            SCOPED_TRACE(std::string(r.what) + ", waits " + std::to_string(w.first) + " " +
                         std::to_string(w.second) + ", mask " + std::to_string(w.mask) +
                         ", requests " + std::to_string(w.requests));
            const uint16_t at = r.z80_at;
            auto prepare = [w, at]() { install_waiting_sound_program(w, at); };
            expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, main), 60, prepare);
        }
    }
}

// The ticks that ngp_tick_uneventful counts at once leave what the full tick leaves after as
// many slices, and the slice it stops at is one that it does not count, changing nothing.
TEST_F(NgpDriver, UneventfulTicksAtOnceMatchTickByTick) {
    std::vector<uint8_t> image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
    ASSERT_TRUE(ngp_load(&image, 1));
    uint8_t* io = ngp_mem->ram;
    ngp_skip_frame = 1;
    io[0x8000] = 0;
    io[0x73] = io[0x74] = 0; // requests wait: none is taken
    auto state = [io]() {
        std::vector<uint32_t> v = {ngp_mem->line_cycles, uint32_t(ngp_hblank_flag)};
        for (int t = 0; t < 4; ++t) {
            v.push_back(ngp_mem->prescaler[t]);
            v.push_back(ngp_mem->timer_counter[t]);
        }
        v.push_back(io[0x8009]);
        return v;
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 300) {
            // From here a request waits below the level: one slice at a time is counted.
            io[0x73] = 0x03;
            ASSERT_EQ(ngp_request_interrupt(7), 0);
        }
        io[0x20] = static_cast<uint8_t>(0x80 | next(16));
        io[0x24] = static_cast<uint8_t>(next(16));
        io[0x28] = static_cast<uint8_t>(next(16));
        for (uint8_t at : {0x22, 0x23, 0x26, 0x27})
            io[at] = static_cast<uint8_t>(next(4) == 0 ? 0 : next(12));
        for (int t = 0; t < 4; ++t) {
            ngp_mem->timer_counter[t] = static_cast<uint8_t>(next(8));
            ngp_mem->prescaler[t] = next(8) == 0 ? 0x10000000u : next(4000);
        }
        ngp_hblank_flag = int(next(2));
        ngp_mem->line_cycles = next(515);
        io[0x8009] = 10;
        std::vector<int32_t> ends;
        int32_t total = 0;
        for (int i = 0; i < (round < 300 ? TLCS_IDLE_MAX_SLICES : 1); ++i)
            ends.push_back(total += 32 + int32_t(next(40)));
        std::vector<uint32_t> start = state();
        const uint32_t keep_line = ngp_mem->line_cycles;
        const int keep_flag = ngp_hblank_flag;
        uint32_t keep_acc[4];
        uint8_t keep_counter[4];
        for (int t = 0; t < 4; ++t) {
            keep_acc[t] = ngp_mem->prescaler[t];
            keep_counter[t] = ngp_mem->timer_counter[t];
        }
        int uneventful = ngp_tick_uneventful(ends.data(), int(ends.size()));
        std::vector<uint32_t> at_once = state();
        // Back to the start, then slice by slice.
        ngp_mem->line_cycles = keep_line;
        ngp_hblank_flag = keep_flag;
        for (int t = 0; t < 4; ++t) {
            ngp_mem->prescaler[t] = keep_acc[t];
            ngp_mem->timer_counter[t] = keep_counter[t];
        }
        ASSERT_EQ(state(), start);
        for (int i = 0; i < uneventful; ++i)
            ngp_tick(ends[size_t(i)] - (i ? ends[size_t(i) - 1] : 0));
        EXPECT_EQ(state(), at_once);
        if (uneventful < int(ends.size())) {
            int32_t c = ends[size_t(uneventful)] - (uneventful ? ends[size_t(uneventful) - 1] : 0);
            std::vector<uint32_t> before = state();
            EXPECT_EQ(ngp_tick_uneventful(&c, 1), 0);
            EXPECT_EQ(state(), before) << "a slice not counted changes nothing";
        }
    }
}

TEST_F(NgpDriver, IdleLoopReplayLeavesTheSamplesUnchanged) {
    for (const char* name : {"ngp/samples/SAMPLE_CC900.ngp", "ngp/samples/SAMPLE_LLVM.ngp"}) {
        REQUIRE_TESTROM(path, name);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        expect_same_with_and_without_idle(std::vector<uint8_t>(bytes.begin(), bytes.end()), 400);
    }
}

TEST_F(NgpDriver, BusyCartridgeKeepsItsPictureAndSound) {
    // Both processors busy every frame with interrupts on; right held for frames 100-300 steers a
    // plane. HEXCART_NGP_BUSY_CART names a file to write the cartridge to (tools/bench.sh runs it).
    std::vector<uint8_t> image = ngp_busy_cart();
    if (const char* out = std::getenv("HEXCART_NGP_BUSY_CART")) {
        ASSERT_TRUE(write_file(out, std::string(image.begin(), image.end()))) << out;
    }
    ASSERT_TRUE(ngp_load(&image, 1));
    headless_audio_crc_only(true);
    for (int f = 1; f <= 400; ++f) {
        headless_set_keys(f >= 100 && f <= 300 ? uint32_t(HOST_KEY_RIGHT) : 0u);
        ngp_run_frame();
    }
    EXPECT_EQ(headless_picture_crc(), 0xf982b7b2u);
    EXPECT_EQ(headless_audio_crc(), 0x9f5f0abeu);
    EXPECT_NE(ngp_mem->ram[0x4000] | ngp_mem->ram[0x4002], 0) << "no interrupt came";
}

// Whole frames with the idle-loop replay (and the runs it allows: idle slices at once, the sound
// CPU's chunks beside the replay) against frames interpreted slice by slice: the busy cartridge
// (timer matches and held requests while both processors run) and sound programs that store to
// the shared RAM and request interrupts at many points of the lines. The machine must agree
// after every tenth frame.
TEST_F(NgpDriver, FramesWithIdleReplayEndAsInterpreted) {
    {
        SCOPED_TRACE("busy cartridge");
        expect_same_with_and_without_idle(ngp_busy_cart(), 80);
    }
    // The sound program of SoundCpuChunksAtOnceEndAsChunkByChunk beside a main program that sets
    // timer 0 (240-cycle source, every third count at priority 4) and polls the shared RAM.
    const std::vector<uint8_t> main = {0x08, 0x24, 0x01, 0x08, 0x22, 0x03, 0x08, 0x73, 0x04,
                                       0x08, 0x20, 0x81, 0x08, 0x71, 0x04, 0x08, 0xB8, 0x55,
                                       0x08, 0xB9, 0x55, 0x06, 0x00, 0xC1, 0x40, 0x70, 0x21,
                                       0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6};
    const SoundWaits waits[] = {{0, 0, 3, 1}, {3, 120, 3, 2}, {16, 60, 1, 1}, {2, 30, 7, 2}};
    for (const SoundWaits& w : waits) {
        SCOPED_TRACE("waits " + std::to_string(w.first) + " " + std::to_string(w.second));
        auto prepare = [w]() { install_waiting_sound_program(w, 0x0040); };
        expect_same_with_and_without_idle(ngp_make_cart(NgpCartFields{}, main), 40, prepare);
    }
}

// ---- Idle loops slice by slice: replays against plain stepping -------------------------------

namespace {

// Runs the cartridge's processor alone for slices of random length; between slices another bus
// master sets a byte at one of pokes (to one of a few values, so the loops' paths come back) now
// and then. Each slice leaves its cycle count, the processor's whole record and the byte at
// 0x4000; *replayed counts the slices that ended in a replay of the recorded loop. With the
// replay on, a slice after one that ended in a replay, with no poke between, is taken now and
// then as the frame loop takes it: by its looked-up cycle count.
std::vector<std::vector<uint8_t>> run_poked_slices(std::vector<uint8_t> image, bool idle,
                                                   const std::vector<uint8_t>& ram_code,
                                                   const std::vector<uint32_t>& pokes,
                                                   uint32_t seed, int* replayed) {
    std::vector<std::vector<uint8_t>> slices;
    *replayed = 0;
    if (!ngp_load(&image, 1)) return slices;
    std::copy(ram_code.begin(), ram_code.end(), ngp_mem->ram + 0x7800);
    tlcs_idle_enabled = idle;
    static const uint8_t values[] = {0, 1, 99, 100, 200};
    uint32_t s = seed;
    bool poked = false;
    for (int k = 0; k < 3000; ++k) {
        s = s * 1664525u + 1013904223u;
        int32_t n = int32_t(1 + (s >> 8) % 80);
        int32_t ran;
        if (idle && tlcs_idle_in_loop && !poked && (s >> 4) % 3 == 1) {
            ran = tlcs_idle_ends(n)[0];
            tlcs_idle_skip(n, 1);
            tlcs_idle_settle();
        } else {
            ran = tlcs_execute(n);
        }
        std::vector<uint8_t> shot(sizeof ran + sizeof tlcs_cpu + 1);
        std::memcpy(shot.data(), &ran, sizeof ran);
        std::memcpy(shot.data() + sizeof ran, &tlcs_cpu, sizeof tlcs_cpu);
        shot.back() = ngp_mem->ram[0x4000];
        slices.push_back(std::move(shot));
        *replayed += tlcs_idle_in_loop;
        poked = (s >> 20) % 6 == 0;
        if (poked) ngp_mem->ram[pokes[(s >> 12) % pokes.size()]] = values[(s >> 24) % 5];
    }
    ngp_close();
    return slices;
}

// The slices with the idle-loop replay match those stepped plainly, and the loops were replayed.
void expect_replayed_slices_match(const std::vector<uint8_t>& image,
                                  const std::vector<uint8_t>& ram_code,
                                  const std::vector<uint32_t>& pokes, uint32_t seed) {
    int replayed = 0;
    auto plain = run_poked_slices(image, false, ram_code, pokes, seed, &replayed);
    auto idle = run_poked_slices(image, true, ram_code, pokes, seed, &replayed);
    EXPECT_GT(replayed, 300) << "the loops were hardly replayed";
    ASSERT_EQ(plain.size(), 3000u);
    ASSERT_EQ(idle.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_TRUE(plain[i] == idle[i]) << "differs after slice " << i;
}

} // namespace

TEST_F(NgpDriver, IdleLoopPollingAChangingByteEndsEverySliceAsInterpreting) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;     // at the cartridge's start
        std::vector<uint8_t> ram_code; // at 0x7800
        uint32_t poke_at;
    } rows[] = {
        // LD A,(0x4100); LD (0x4000),A; JR T,-10: a moved byte spoils the next recording.
        {"load and store",
         {0xC1, 0x00, 0x41, 0x21, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF6}, {}, 0x4100},
        // LD A,(0x4100); CP A,100; JR C,-9; LD (0x4000),A; JR T,-15: a three-step poll below 100,
        // a five-step loop that stores from 100 on.
        {"compare only",
         {0xC1, 0x00, 0x41, 0x21, 0xC9, 0xCF, 0x64, 0x67, 0xF7, 0xD1, 0x00, 0x40, 0x41, 0x68,
          0xF1},
         {},
         0x4100},
        // LD A,(0x4100); CP A,100; JR C,+6; LD (0x4000),A; JR T,-15; NOP; JR T,-18: two passes
        // from the same head with different cycle counts.
        {"two paths",
         {0xC1, 0x00, 0x41, 0x21, 0xC9, 0xCF, 0x64, 0x67, 0x06, 0xD1, 0x00, 0x40, 0x41, 0x68,
          0xF1, 0x00, 0x68, 0xEE},
         {},
         0x4100},
        // JR T,+7 to LD A,(0x4100); JR T,-13, which enters LD A,(0x4100); JRL T,-7 with the
        // registers it leaves: the first pass comes back with only the decode fields changed
        // (the JRL's first byte where the entry's JR left its own), so it is no loop yet. The
        // byte poked is not the one read: the loop is recorded once.
        {"entered by another jump",
         {0x68, 0x07, 0xC1, 0x00, 0x41, 0x21, 0x78, 0xF9, 0xFF, 0xC1, 0x00, 0x41, 0x21, 0x68,
          0xF3},
         {},
         0x4200},
        // LD A,(0x4100); LD A,(0x4100); CP A,100; JR NC,+4; LD A,5; JR T,-17; LD (0x4000),A;
        // JR T,-23: a pass reads the byte twice and keeps only the flags of the second read. A
        // poke between slices can fall between the two reads; then one pass sees two values of
        // the byte and is no loop, even where it ends as it began (0, 1 and 99 leave the same
        // flags).
        {"read twice",
         {0xC1, 0x00, 0x41, 0x21, 0xC1, 0x00, 0x41, 0x21, 0xC9, 0xCF, 0x64, 0x6F, 0x04, 0x21,
          0x05, 0x68, 0xEF, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xE9},
         {},
         0x4100},
        // JP 0x7800, where LD A,n; LD (0x4000),A; JR T,-8 runs from RAM: the other master
        // rewrites the loop's immediate byte.
        {"code in RAM",
         {0x1A, 0x00, 0x78},
         {0x21, 0x00, 0xD1, 0x00, 0x40, 0x41, 0x68, 0xF8},
         0x7801},
    };
    for (const Row& r : rows) {
        for (uint32_t seed : {1u, 4u, 77u}) {
            SCOPED_TRACE(std::string(r.what) + ", seed " + std::to_string(seed));
            expect_replayed_slices_match(ngp_make_cart(NgpCartFields{}, r.code), r.ram_code,
                                         {r.poke_at}, seed);
        }
    }
}

TEST_F(NgpDriver, IdleLoopsTakenAgainEndEverySliceAsInterpreting) {
    // LD A,(0x4100); CP A,100; JR NC,+6; LD (0x4000),A; JR T,-15 polls until the byte reaches
    // 100, then LD C,(0x4101); CP C,100; JR C,-24; JR T,-11 polls the next one until it drops
    // below 100 and goes back: two heads whose states (A and C hold the polled values) come back
    // after the other loop ran.
    const std::vector<uint8_t> loops = {0xC1, 0x00, 0x41, 0x21, 0xC9, 0xCF, 0x64, 0x6F, 0x06,
                                        0xD1, 0x00, 0x40, 0x41, 0x68, 0xF1, 0xC1, 0x01, 0x41,
                                        0x23, 0xCB, 0xCF, 0x64, 0x67, 0xE8, 0x68, 0xF5};
    struct Row {
        const char* what;
        std::vector<uint8_t> code;     // at the cartridge's start
        std::vector<uint8_t> ram_code; // at 0x7800
        std::vector<uint32_t> pokes;
    } rows[] = {
        {"in the cartridge", loops, {}, {0x4100, 0x4101}},
        // JP 0x7800, where the same loops run from RAM. The other master also rewrites both
        // compared values and the low bytes of both polled addresses: a recorded loop's code
        // changes under it, and the bytes it watches move.
        {"in RAM, code rewritten", {0x1A, 0x00, 0x78}, loops,
         {0x4100, 0x4101, 0x7806, 0x7815, 0x7801, 0x7810}},
    };
    for (const Row& r : rows) {
        for (uint32_t seed : {2u, 9u, 31u, 500u}) {
            SCOPED_TRACE(std::string(r.what) + ", seed " + std::to_string(seed));
            expect_replayed_slices_match(ngp_make_cart(NgpCartFields{}, r.code), r.ram_code,
                                         r.pokes, seed);
        }
    }
}
