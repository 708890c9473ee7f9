// Master System and Game Gear states carried into a new run: a state saved after a frame and
// loaded into a freshly started machine goes on exactly as the run it came from.
#include <gtest/gtest.h>

#include "support/state_replay.h"
#include "support/testroms.h"

TEST(SmsStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<long> saves = {1, 3, 17, 150};
    const std::vector<StateReplayCase> cases = {
        {"sms/games/astroforce.sms", 200, saves, nullptr},
        {"sms/games/picross.sms", 200, saves, nullptr},
        {"sms/psg/SN76489_TestRom_NTSC.sms", 200, saves, nullptr},
        {"sms/zexall-sms/zexdoc.sms", 200, saves, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}
