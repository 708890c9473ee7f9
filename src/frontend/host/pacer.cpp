// The frame pacer: an absolute schedule of frame times from its last restart, on a given clock.
#include "frontend/host/host_shared.h"

FramePacer host_pacer;
int host_pacer_fps;

namespace {
constexpr int PACER_MIN_RATE = 1;
constexpr int PACER_MAX_RATE = 200;
constexpr int PACER_DEFAULT_RATE = 30;
} // namespace

void host_pacer_init_on(FramePacer* pacer, const HostClock& clock) {
    pacer->frames = 0;
    pacer->rate = PACER_DEFAULT_RATE;
    pacer->ms_per_frame = static_cast<float>(1000.0 / PACER_DEFAULT_RATE);
    pacer->start_ticks = clock.ticks();
}

void host_pacer_init(FramePacer* pacer) {
    host_pacer_init_on(pacer, host_platform_clock);
}

int host_pacer_set_rate(FramePacer* pacer, int rate) {
    if (!pacer || rate < PACER_MIN_RATE || rate > PACER_MAX_RATE) return -1;
    pacer->frames = 0;
    pacer->rate = rate;
    pacer->ms_per_frame = static_cast<float>(1000.0 / rate);
    return 0;
}

int host_pacer_rate(const FramePacer* pacer) {
    return pacer ? pacer->rate : -1;
}

void host_pacer_wait_on(FramePacer* pacer, const HostClock& clock) {
    pacer->frames += 1;
    uint32_t now = clock.ticks();
    // The product is taken from the frame count each time, so rounding never accumulates.
    // The offset always fits 64 bits (frames < 2^32, at most 1000 ms each); ticks wrap mod 2^32.
    int64_t offset = static_cast<int64_t>(static_cast<double>(pacer->frames) * pacer->ms_per_frame);
    uint32_t due = pacer->start_ticks + static_cast<uint32_t>(offset);
    if (now > due) {
        // Late: restart the schedule from the present rather than hurry to catch up.
        pacer->frames = 0;
        pacer->start_ticks = clock.ticks();
        return;
    }
    clock.delay(due - now);
}

void host_pacer_wait(FramePacer* pacer) {
    host_pacer_wait_on(pacer, host_platform_clock);
}

int host_pace_frame_on(int fps, const HostClock& clock) {
    if (host_pacer_fps == 0 || host_pacer_fps != fps) {
        host_pacer_init_on(&host_pacer, clock);
        host_pacer_set_rate(&host_pacer, fps);
        host_pacer_fps = fps;
    }
    host_pacer_wait_on(&host_pacer, clock);
    return host_pacer.rate < fps ? 1 : 0;
}
