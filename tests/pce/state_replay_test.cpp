// PC Engine states carried into a new run: a state saved after a frame and loaded into a freshly
// started machine goes on exactly as the run it came from (the voices' phases and the timer's
// travel in the record's spare bytes).
#include <gtest/gtest.h>

#include "support/state_replay.h"
#include "support/testroms.h"

TEST(PceStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<long> saves = {1, 3, 17, 150};
    const std::vector<StateReplayCase> cases = {
        {"pce/loading_screen/loading_screen.pce", 200, saves, nullptr},
        {"pce/soundtest/beep.pce", 200, saves,
         "the sound frame ends in the middle of the picture frame: the samples it had mixed "
         "before the save are not part of the state, whose size is fixed"},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}
