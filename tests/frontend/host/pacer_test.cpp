// The frame pacer's absolute schedule, its restart when late and its rate limits, on an injected
// clock, and host_pace_frame on the headless host's virtual clock.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host_shared.h"

namespace {

// A clock the test drives: ticks read `now`; delays are recorded and advance it.
uint32_t fake_now;
std::vector<uint32_t> fake_delays;
uint32_t fake_ticks() {
    return fake_now;
}
void fake_delay(uint32_t ms) {
    fake_delays.push_back(ms);
    fake_now += ms;
}
const HostClock FAKE_CLOCK = {fake_ticks, fake_delay};

class PacerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_now = 1000;
        fake_delays.clear();
        host_pacer_init_on(&pacer, FAKE_CLOCK);
    }
    FramePacer pacer{};
};

TEST_F(PacerTest, InitAndRates) {
    EXPECT_EQ(pacer.frames, 0u);
    EXPECT_EQ(pacer.rate, 30);
    EXPECT_EQ(pacer.ms_per_frame, 33.333332f);
    EXPECT_EQ(pacer.start_ticks, 1000u);

    pacer.frames = 5;
    EXPECT_EQ(host_pacer_set_rate(&pacer, 60), 0);
    EXPECT_EQ(pacer.frames, 0u);
    EXPECT_EQ(pacer.ms_per_frame, 16.666666f);
    EXPECT_EQ(pacer.start_ticks, 1000u);
    for (int bad : {0, -5, 201, 250}) {
        EXPECT_EQ(host_pacer_set_rate(&pacer, bad), -1);
        EXPECT_EQ(pacer.rate, 60);
    }
    EXPECT_EQ(host_pacer_set_rate(&pacer, 1), 0);
    EXPECT_EQ(host_pacer_set_rate(&pacer, 200), 0);
    EXPECT_EQ(host_pacer_rate(&pacer), 200);
    EXPECT_EQ(host_pacer_rate(nullptr), -1);
}

TEST_F(PacerTest, SixtyFramesAreDueOnAnAbsoluteSchedule) {
    host_pacer_set_rate(&pacer, 60);
    std::vector<uint32_t> due(62);
    for (int n = 1; n <= 61; n++) {
        host_pacer_wait_on(&pacer, FAKE_CLOCK);
        due[n] = fake_now - 1000; // the clock sits at each frame's due time after its delay
    }
    EXPECT_EQ(due[1], 16u);
    EXPECT_EQ(due[2], 33u);
    EXPECT_EQ(due[3], 49u);
    EXPECT_EQ(due[60], 999u);
    EXPECT_EQ(due[61], 1016u);
}

TEST_F(PacerTest, LatenessRestartsTheScheduleWithoutSleeping) {
    host_pacer_set_rate(&pacer, 60);
    host_pacer_wait_on(&pacer, FAKE_CLOCK); // due at 1016
    fake_delays.clear();
    fake_now = 1016 + 17 + 1; // frame 2 was due at 1033: one millisecond late
    host_pacer_wait_on(&pacer, FAKE_CLOCK);
    EXPECT_TRUE(fake_delays.empty());
    EXPECT_EQ(pacer.frames, 0u);
    EXPECT_EQ(pacer.start_ticks, 1034u);
    host_pacer_wait_on(&pacer, FAKE_CLOCK); // the next frame counts from the restart
    EXPECT_EQ(fake_now, 1034u + 16u);

    // Exactly on time sleeps 0 and keeps the schedule.
    fake_now = 1034 + 33;
    fake_delays.clear();
    host_pacer_wait_on(&pacer, FAKE_CLOCK);
    ASSERT_EQ(fake_delays.size(), 1u);
    EXPECT_EQ(fake_delays[0], 0u);
    EXPECT_EQ(pacer.frames, 2u);
}

TEST(PaceFrame, RatesOutsideTheRangeRunAtThirty) {
    headless_reset();
    headless_set_ticks(500);
    EXPECT_EQ(host_pace_frame(60), 0);
    EXPECT_EQ(headless_last_fps(), 60);
    EXPECT_EQ(headless_ticks(), 516u);
    EXPECT_EQ(host_pace_frame(60), 0); // the same rate continues the schedule
    EXPECT_EQ(headless_ticks(), 533u);

    EXPECT_EQ(host_pace_frame(250), 1); // a new rate restarts; 250 is refused and 30 remains
    EXPECT_EQ(host_pacer_rate(&host_pacer), 30);
    EXPECT_EQ(headless_ticks(), 533u + 33u);
    EXPECT_EQ(host_pace_frame(250), 1);
    EXPECT_EQ(headless_ticks(), 533u + 66u);

    // fps 0 re-initialises on every call: each frame is one 30 fps frame from the call.
    for (int i = 0; i < 3; i++) {
        uint32_t before = headless_ticks();
        EXPECT_EQ(host_pace_frame(0), 0);
        EXPECT_EQ(host_pacer.frames, 1u);
        EXPECT_EQ(headless_ticks(), before + 33u);
    }
    EXPECT_EQ(headless_last_fps(), 0);
}

} // namespace
