// The Neo Geo Pocket games, samples and the busy cartridge run as the runner runs them: after a
// given number of frames (with the key presses below) their picture and sound CRCs stay those
// recorded. Speed work anywhere in the core must leave every one of them as it is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "support/files.h"
#include "support/ngp_busy.h"
#include "support/picture_crc.h"
#include "support/testroms.h"

namespace {

// Keys held from frame first to frame last (frames count from 1).
struct Hold {
    uint32_t key;
    int first, last;
};
const std::vector<Hold> KEY_RUN = {
    {HOST_KEY_F1, 20, 25},     {HOST_KEY_S, 60, 64},     {HOST_KEY_D, 120, 126},
    {HOST_KEY_RIGHT, 150, 300}, {HOST_KEY_DOWN, 310, 420}, {HOST_KEY_S, 430, 440},
    {HOST_KEY_LEFT, 450, 600}, {HOST_KEY_UP, 610, 700},   {HOST_KEY_D, 720, 730},
    {HOST_KEY_F1, 800, 805},
};

// The CRCs after some frames of a run: the last picture's and that of all sound pushed so far.
struct Check {
    int frame;
    uint32_t picture, audio;
};

// An image ("" for the busy cartridge), loaded by the driver of its extension, and the checks of
// a run without keys and of one with KEY_RUN.
struct Image {
    const char* rom;
    const char* extension;
    std::vector<Check> plain, keyed;
};

// clang-format off
const Image IMAGES[] = {
    {"ngp/games/asteroids.ngp", "ngp",
     {{300, 0xee11c617, 0xcea9d325}, {1500, 0xee11c617, 0x010080b9}},
     {{900, 0x4c6660d3, 0x82819099}}},
    {"ngp/games/bomberman.ngp", "ngp",
     {{300, 0xb9d2c45b, 0x372a6af1}, {1500, 0xb29813f8, 0x6ca8115e}},
     {{900, 0xf37113a6, 0xe902d7b4}}},
    {"ngp/samples/SAMPLE_CC900.ngp", "ngp",
     {{300, 0xbb41813b, 0xcea9d325}, {1500, 0xbb41813b, 0x010080b9}},
     {{900, 0xe8cb9dd4, 0x82819099}}},
    {"ngp/samples/SAMPLE_LLVM.ngp", "ngp",
     {{300, 0xbb41813b, 0xcea9d325}, {1500, 0xbb41813b, 0x010080b9}},
     {{900, 0xe8cb9dd4, 0x82819099}}},
    {"", "ngc",
     {{300, 0xeb295d3b, 0xb8ce6746}, {1500, 0x7206f0a7, 0x983d34b8}},
     {{900, 0xd72c0b77, 0x5f33ab10}}},
};
// clang-format on

// Runs the image from its load through the checks (in frame order), reporting each CRC that
// differs.
void run_and_check(const Image& im, const std::vector<uint8_t>& image, bool keys,
                   const std::vector<Check>& checks) {
    TempDir dir("hexcart-ngp-games");
    ASSERT_EQ(fe_set_base_dir((dir.path() + "/exe").c_str()), 1);
    ASSERT_EQ(fe_set_current_game((dir.path() + "/game." + im.extension).c_str()), 1);
    const SystemDriver* d =
        fe_find_driver(fe_id_from_extension((std::string("game.") + im.extension).c_str()));
    ASSERT_NE(d, nullptr);
    headless_reset();
    headless_audio_crc_only(true);
    std::vector<uint8_t> copy = image;
    ASSERT_EQ(d->load_image(int(copy.size()), copy.data()), 1);
    ASSERT_EQ(d->start(), 1);
    int frame = 0;
    for (const Check& c : checks) {
        while (frame < c.frame) {
            ++frame;
            uint32_t held = 0;
            if (keys)
                for (const Hold& h : KEY_RUN)
                    if (h.first <= frame && frame <= h.last) held |= h.key;
            headless_set_keys(held);
            d->run_frame();
        }
        EXPECT_EQ(headless_picture_crc(), c.picture) << "picture after frame " << c.frame;
        EXPECT_EQ(headless_audio_crc(), c.audio) << "sound after frame " << c.frame;
    }
    d->close();
    fe_set_current_game("");
}

class NgpGames : public ::testing::Test {
  protected:
    void SetUp() override {
        fe_reset_registry();
        ngp_register();
    }
    void TearDown() override { fe_reset_registry(); }
    void run(const Image& im, const std::vector<uint8_t>& image) {
        SCOPED_TRACE(*im.rom ? im.rom : "busy cartridge");
        run_and_check(im, image, false, im.plain);
        run_and_check(im, image, true, im.keyed);
    }
};

TEST_F(NgpGames, SharedImagesKeepTheirPictureAndSound) {
    for (const Image& im : IMAGES) {
        if (!*im.rom) continue;
        REQUIRE_TESTROM(path, im.rom);
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes));
        run(im, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
}

TEST_F(NgpGames, BusyCartridgeKeepsItsPictureAndSoundOverLongRuns) {
    for (const Image& im : IMAGES)
        if (!*im.rom) run(im, ngp_busy_cart());
}

} // namespace
