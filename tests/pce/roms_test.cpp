// Real PC Engine test programs through the driver: pictures by frame CRC (reviewed by eye when
// recorded) and the sound test's tone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "support/pce_machine.h"
#include "support/picture_crc.h"
#include "support/testroms.h"

namespace {

class RomsTest : public ::testing::Test {
  protected:
    void TearDown() override { pce_shutdown(); }
    bool boot(const std::string& path) {
        std::string bytes;
        if (!read_whole_file(path, &bytes)) return false;
        image_.assign(bytes.begin(), bytes.end());
        return pce_boot(&image_);
    }
    PceBytes image_;
};

TEST_F(RomsTest, PicturesMatchTheReviewedFrames) {
    struct Case {
        const char* rom;
        int frames;
        uint32_t keys; // held from frame 10 on
        uint32_t crc;
        int width, height;
    } cases[] = {
        // "LOADING FROM USB" in white on black, centred
        {"pce/loading_screen/loading_screen.pce", 120, 0, 0x1ff2bc42, 256, 224},
        // the sound test's status line "DS 1": Down, Select and button I held
        {"pce/soundtest/beep.pce", 60, HOST_KEY_D | HOST_KEY_DOWN | HOST_KEY_F2, 0x4acccd69, 256,
         224},
    };
    for (const Case& c : cases) {
        const std::string path = testrom_path(c.rom);
        if (path.empty()) GTEST_SKIP() << "test ROM not found: " << c.rom;
        ASSERT_TRUE(boot(path)) << c.rom;
        for (int f = 0; f < c.frames; ++f) {
            headless_set_keys(f >= 10 ? c.keys : 0);
            pce_run_frame();
        }
        int w = 0, h = 0;
        const uint32_t crc = headless_picture_crc(&w, &h);
        EXPECT_EQ(w, c.width) << c.rom;
        EXPECT_EQ(h, c.height) << c.rom;
        EXPECT_EQ(crc, c.crc) << c.rom;
    }
}

// Rising zero crossings a second on the left channel, from sample `from` on.
double pitch(const std::vector<int16_t>& audio, size_t from) {
    int crossings = 0;
    size_t frames = 0;
    for (size_t i = from * 2 + 2; i < audio.size(); i += 2, ++frames)
        if (audio[i - 2] < 0 && audio[i] >= 0) ++crossings;
    return frames ? crossings * 44100.0 / double(frames) : 0;
}

TEST_F(RomsTest, BeepPlaysTheToneOfItsFrequencyRegister) {
    REQUIRE_TESTROM(path, "pce/soundtest/beep.pce");
    ASSERT_TRUE(boot(path));
    for (int f = 0; f < 60; ++f)
        pce_run_frame();
    EXPECT_EQ(pce_state->psg_channel[2 * 8 + PSG_FREQ_LO], 0x1C);
    headless_clear_audio();
    for (int f = 0; f < 60; ++f)
        pce_run_frame();
    EXPECT_NEAR(pitch(headless_audio(), 0), 3580000.0 / (32 * 0x1C), 20.0);
    // Select turns the channel off
    headless_set_keys(HOST_KEY_F2);
    for (int f = 0; f < 10; ++f)
        pce_run_frame();
    headless_clear_audio();
    for (int f = 0; f < 10; ++f)
        pce_run_frame();
    EXPECT_LT(pitch(headless_audio(), 0), 10.0);
}

} // namespace
