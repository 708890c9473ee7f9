// NES states carried into a new run: a state saved after a frame and loaded into a freshly
// started machine goes on exactly as the run it came from, and saving and loading at once leaves
// the sound as it was.
#include <gtest/gtest.h>

#include <string>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/nes.h"
#include "support/files.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/state_replay.h"
#include "support/testroms.h"

namespace {

const std::vector<long> SAVES = {1, 2, 17, 150};

// Timing, sound and scrolling tests: the CPU's cycle phase in the frame, the frame counter's mode,
// the DMC's queued writes and shadow, the PPU's latch, CHR RAM.
TEST(NesStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<StateReplayCase> cases = {
        {"nes/blargg-and-others/instr_timing/rom_singles/1-instr_timing.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/pal_apu_tests/04.clock_jitter.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/dmc_tests/status.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/other/window_old_ntsc.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/dmc_dma_during_read4/dma_2007_read.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/mmc3_test/4-scanline_timing.nes", 200, SAVES, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}

// F6 then F5 at one frame: the sound goes on as without them, bit for bit.
TEST(NesStateReplay, SaveThenLoadLeavesTheSound) {
    struct Case {
        const char* rom;
        int frames;
        int at;
    };
    const Case cases[] = {
        {"nes/blargg-and-others/dmc_tests/status.nes", 120, 40},
        {"nes/nes-audio-tests/build/db_apu.nes", 150, 90},
    };
    int ran = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.rom);
        const std::string path = testrom_path(t.rom);
        std::string rom;
        if (path.empty() || !read_whole_file(path, &rom)) continue;
        ++ran;
        std::string base;
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-click", true, &base));
        fe_reset_registry();
        nes_register();
        uint32_t crc[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            Bytes image(rom.begin(), rom.end());
            headless_reset();
            ASSERT_TRUE(nes_load_and_start(&image));
            for (int f = 1; f <= t.frames; ++f) {
                ASSERT_EQ(nes_run_frame(), 0);
                if (pass == 1 && f == t.at) {
                    ASSERT_TRUE(nes_save_state_file(base + "game.s00"));
                    ASSERT_TRUE(nes_load_state_file(base + "game.s00"));
                }
            }
            crc[pass] = headless_audio_crc();
            nes_close();
        }
        EXPECT_EQ(crc[1], crc[0]);
        fe_reset_registry();
        nes_remove_base_dir(base);
    }
    if (!ran) GTEST_SKIP() << "test ROMs not found under " << testroms_dir();
}

} // namespace
