// WonderSwan states carried into a new run: a state saved after a frame and loaded into a freshly
// started machine goes on exactly as the run it came from.
#include <gtest/gtest.h>

#include "support/state_replay.h"
#include "support/testroms.h"

TEST(WsStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<long> saves = {1, 3, 17, 150};
    const std::vector<StateReplayCase> cases = {
        {"ws/windowtest/windowtest.ws", 200, saves, nullptr},
        {"ws/spritepriority/spritepriority.ws", 200, saves, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}
