// Real Master System test programs run through the driver; they report on screen, read back
// from the name table (their fonts put character n in tile n or n + 32).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/host/host.h"
#include "frontend/host/headless.h"
#include "support/picture_crc.h"
#include "support/sms_machine.h"
#include "support/testroms.h"

namespace {

struct Press {
    int first, last; // frames
    uint32_t keys;
};

// The keys held at frame f.
uint32_t keys_at(const std::vector<Press>& presses, int f) {
    uint32_t keys = 0;
    for (const Press& p : presses)
        if (f >= p.first && f <= p.last) keys |= p.keys;
    return keys;
}

struct ScreenRun {
    std::set<std::string> rows; // every row shown at the end of any frame
    int frames = 0;
};

// Runs until a row contains `done` or the frame limit, holding the keys given.
ScreenRun run_screen(const std::string& path, int max_frames, int font_offset, const char* done,
                     const std::vector<Press>& presses) {
    ScreenRun run;
    std::vector<uint8_t> image;
    if (!sms_load_file_and_start(path, &image)) return run;
    const SystemDriver* d = sms_driver(SYSTEM_SMS);
    bool finished = false;
    for (int f = 0; f < max_frames && !finished; f++) {
        headless_set_keys(keys_at(presses, f));
        d->run_frame();
        run.frames = f + 1;
        for (const std::string& row : sms_screen_rows(font_offset)) {
            run.rows.insert(row);
            if (row.find(done) != std::string::npos) finished = true;
        }
    }
    sms_close_image();
    return run;
}

int rows_with(const ScreenRun& run, const char* text) {
    int n = 0;
    for (const std::string& row : run.rows)
        if (row.find(text) != std::string::npos) n++;
    return n;
}

TEST(SmsRoms, ZexdocShowsEveryGroupOk) {
    REQUIRE_TESTROM(path, "sms/zexall-sms/zexdoc.sms");
    const ScreenRun run = run_screen(path, 400000, 0, "Tests complete", {});
    EXPECT_EQ(rows_with(run, "Tests complete"), 1) << "after " << run.frames << " frames";
    EXPECT_EQ(rows_with(run, "ERROR"), 0);
    EXPECT_GE(rows_with(run, " OK"), 67);
}

TEST(SmsRoms, MemtestPassesRamVideoRamAndCartridgeRam) {
    REQUIRE_TESTROM(path, "sms/memtest/SMSmemtest.sms");
    // A button press starts each of the later two parts.
    const ScreenRun run = run_screen(path, 3000, 32, "Cart SRAM tests completed",
                                     {{320, 330, HOST_KEY_S}, {900, 910, HOST_KEY_S}});
    EXPECT_EQ(rows_with(run, "FAILED"), 0);
    EXPECT_GE(rows_with(run, "RAM tests completed"), 3);
}

// Public games: each shows a picture of more than one colour within 1,200 frames, and at frame
// 1,200 the picture whose CRC was checked by eye against the game's readme (title screens and
// menus; pongmaster starts straight into play). A game that relies on the registers the boot code
// leaves must show that picture early on as well.
TEST(SmsRoms, GamesShowTheirPictures) {
    struct Row {
        const char* name;
        uint32_t crc; // at frame 1,200
        int by;       // the frame by which it shows, 0 when only frame 1,200 is checked
    };
    const Row rows[] = {
        {"lander2.sms", 0x72496750, 0},    // the road, with the moon and a truck
        {"versus.sms", 0x41fe9f06, 0},     // the two players and the game-mode menu
        {"acidreflux.sms", 0x106b9910, 0}, // the title and its credits
        {"bacachase.sms", 0xfa951065, 0},  // the title in Graphic II, "PUSH ANY KEY"
        {"cix.sms", 0x7fda518b, 0},        // the difficulty menu in Graphic II
        {"pongmaster.sms", 0x5ebbe0ff, 0}, // two paddles, the ball and the scores
        // The robot head with its two ears, under the title; the game never sets the name table.
        {"chappiesears.sms", 0x21a2dbff, 600},
    };
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    for (const Row& r : rows) {
        const std::string path = testrom_path(std::string("sms/games/") + r.name);
        if (path.empty()) {
            ADD_FAILURE() << "missing " << r.name;
            continue;
        }
        std::vector<uint8_t> image;
        ASSERT_TRUE(sms_load_file_and_start(path, &image)) << r.name;
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        headless_audio_crc_only(true);
        int first_picture = 0, shown = 0;
        for (int f = 1; f <= 1200; f++) {
            d->run_frame();
            if (r.by && !shown && f <= r.by && headless_picture_crc() == r.crc) shown = f;
            if (first_picture) continue;
            int w = 0, h = 0;
            std::vector<uint16_t> pixels;
            if (!headless_last_picture(&w, &h, &pixels)) continue;
            for (uint16_t p : pixels)
                if (p != pixels[0]) {
                    first_picture = f;
                    break;
                }
        }
        EXPECT_GT(first_picture, 0) << r.name << " stays one colour";
        EXPECT_EQ(headless_picture_crc(), r.crc)
            << r.name << std::hex << " got " << headless_picture_crc();
        if (r.by) {
            EXPECT_GT(shown, 0) << r.name << " not shown by frame " << r.by;
        }
        sms_close_image();
    }
}

// Picross: button 1 starts play, Pause shows the pause menu and Pause again goes back to the
// game, whenever the key is pressed: the game's clock and music go on afterwards. Its wait for
// the frame flag polls the status port with interrupts enabled.
TEST(SmsRoms, PicrossGoesOnAfterAPause) {
    REQUIRE_TESTROM(path, "sms/games/picross.sms");
    for (int pause : {600, 601, 602, 633, 700, 777}) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(sms_load_file_and_start(path, &image));
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        const std::vector<Press> presses = {{350, 355, HOST_KEY_S},
                                            {pause, pause + 2, HOST_KEY_F2},
                                            {pause + 100, pause + 102, HOST_KEY_F2}};
        uint32_t before = 0, menu = 0, after = 0;
        int loud = 0;
        for (int f = 0; f <= pause + 400; f++) {
            headless_set_keys(keys_at(presses, f));
            d->run_frame();
            if (f == pause - 1) before = headless_picture_crc();
            if (f == pause + 90) menu = headless_picture_crc();
            if (f == pause + 250) {
                after = headless_picture_crc();
                headless_clear_audio();
            }
        }
        for (int16_t v : headless_audio())
            if (v > 1000 || v < -1000) loud++;
        EXPECT_NE(menu, before) << "pause at " << pause
                                << ": the picture stands still in the pause";
        EXPECT_NE(headless_picture_crc(), after)
            << "pause at " << pause << ": the game stands still";
        EXPECT_GT(loud, 10000) << "pause at " << pause << ": no music";
        sms_close_image();
    }
}

// Astro Force polls the controllers' TH lines while it reads the pad: at its GAME OPTIONS page,
// reached from the title with button 2, Down moves the cursor from LEVEL to STOCK (both pictures
// checked by eye).
TEST(SmsRoms, AstroForceOptionsCursorFollowsThePad) {
    REQUIRE_TESTROM(path, "sms/games/astroforce.sms");
    constexpr uint32_t ON_LEVEL = 0x3c34b061, ON_STOCK = 0x8d011fee;
    for (bool down : {false, true}) {
        std::vector<uint8_t> image;
        ASSERT_TRUE(sms_load_file_and_start(path, &image));
        const SystemDriver* d = sms_driver(SYSTEM_SMS);
        headless_audio_crc_only(true);
        std::vector<Press> presses = {{4300, 4305, HOST_KEY_D}};
        if (down) presses.push_back({4550, 4555, HOST_KEY_DOWN});
        uint32_t page = 0;
        for (int f = 0; f < 4700; f++) {
            headless_set_keys(keys_at(presses, f));
            d->run_frame();
            if (f == 4540) page = headless_picture_crc();
        }
        EXPECT_EQ(page, ON_LEVEL) << std::hex << page;
        EXPECT_EQ(headless_picture_crc(), down ? ON_STOCK : ON_LEVEL)
            << "down " << down << std::hex << " got " << headless_picture_crc();
        sms_close_image();
    }
}

// The PSG tool writes the sound chip through port 0x40: with the tone's constant mode chosen
// and its volume raised, its tone sounds.
TEST(SmsRoms, PsgToolSoundsThroughPort0x40) {
    REQUIRE_TESTROM(path, "sms/psg/SN76489_TestRom_NTSC.sms");
    std::vector<uint8_t> image;
    ASSERT_TRUE(sms_load_file_and_start(path, &image));
    const SystemDriver* d = sms_driver(SYSTEM_SMS);
    // Right twice to CONST, button 1, left twice back to VOL, up three times.
    const std::vector<Press> presses = {{100, 103, HOST_KEY_RIGHT}, {120, 123, HOST_KEY_RIGHT},
                                        {140, 143, HOST_KEY_S},     {160, 163, HOST_KEY_LEFT},
                                        {180, 183, HOST_KEY_LEFT},  {200, 203, HOST_KEY_UP},
                                        {220, 223, HOST_KEY_UP},    {240, 243, HOST_KEY_UP}};
    for (int f = 0; f < 300; f++) {
        headless_set_keys(keys_at(presses, f));
        d->run_frame();
    }
    int loud = 0;
    for (int16_t v : headless_audio())
        if (v > 1000) loud++;
    EXPECT_GT(loud, 10000);
    sms_close_image();
}

} // namespace
