// Game Boy states carried into a new run: a state saved after a frame and loaded into a freshly
// started machine goes on exactly as the run it came from (the CPU's counters and leftover
// clocks, the window line and the sound unit's timing travel in the state's spare bytes).
#include <gtest/gtest.h>

#include "support/state_replay.h"
#include "support/testroms.h"

TEST(GbStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<long> saves = {1, 3, 17, 150};
    const std::vector<StateReplayCase> cases = {
        {"gb/games/initiald.gbc", 240, saves, nullptr},
        {"gb/games/klondike.gbc", 200, saves, nullptr},
        {"gb/mooneye/mbc1/bits_mode.gb", 200, saves, nullptr},
        {"gb/blargg/mem_timing-2/mem_timing.gb", 200, saves, nullptr},
        {"gb/blargg/dmg_sound/rom_singles/11-regs after power.gb", 200, saves, nullptr},
        {"gb/blargg/cgb_sound/rom_singles/11-regs after power.gb", 200, saves, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}
