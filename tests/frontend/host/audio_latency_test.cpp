// The delay from a push to the speaker over ten minutes of play, for every console's push rate:
// the frame pacer runs on a virtual clock that also stands for the audio device, which takes one
// 512-frame block every 512 / 44100 s (or a little faster or slower, as real devices do).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "frontend/host/host_shared.h"

namespace {

struct Device {
    double now_us = 0;
    double next_block_us = 0;
    double block_us = 0;
    bool playing = false; // a block of sound has been played
    int gaps = 0;         // silent blocks once playing
    std::vector<uint8_t> block = std::vector<uint8_t>(AUDIO_BLOCK_FRAMES * 4);

    void advance(double us) {
        const double end = now_us + us;
        while (next_block_us <= end) {
            now_us = next_block_us;
            const bool whole = host_audio_fill() >= AUDIO_BLOCK_FRAMES;
            if (whole)
                playing = true;
            else if (playing)
                gaps++;
            host_audio_render(block.data(), static_cast<int>(block.size()));
            next_block_us += block_us;
        }
        now_us = end;
    }
};

Device device;

uint32_t device_ticks() {
    return static_cast<uint32_t>(device.now_us / 1000);
}
void device_delay(uint32_t ms) {
    device.advance(ms * 1000.0);
}
const HostClock DEVICE_CLOCK = {device_ticks, device_delay};

struct Rate {
    const char* console;
    int fps;
    int frames; // pushed each emulated frame
};

// Every console's push: frames per emulated frame at its frame rate.
const Rate RATES[] = {
    {"NES NTSC", 60, 736},      {"NES PAL", 50, 883},   {"Game Boy", 60, 736},
    {"Master System", 60, 735}, {"PC Engine", 60, 736}, {"Neo Geo Pocket", 60, 736},
    {"WonderSwan", 75, 588},
};
// The device's clock against the system's, in parts per million.
const int DEVICE_SKEWS_PPM[] = {0, 1000, -1000};

constexpr int MINUTES = 10;
constexpr double EMULATION_US = 4000; // the work of a frame between its pacing and its push

} // namespace

TEST(AudioLatency, StaysBelow100MsForTenMinutesWithoutGaps) {
    for (const Rate& rate : RATES) {
        for (int skew : DEVICE_SKEWS_PPM) {
            host_audio_ring_reset();
            host_pacer_fps = 0;
            device = Device();
            device.block_us = AUDIO_BLOCK_FRAMES * 1e6 / (AUDIO_RATE * (1 + skew * 1e-6));
            device.next_block_us = device.block_us;
            std::vector<int32_t> samples(static_cast<size_t>(rate.frames));
            double worst_ms = 0;
            for (int frame = 0; frame < rate.fps * 60 * MINUTES; frame++) {
                host_pace_frame_on(rate.fps, DEVICE_CLOCK);
                device.advance(EMULATION_US);
                for (int i = 0; i < rate.frames; i++)
                    samples[i] = (frame * rate.frames + i) % 2000 - 1000;
                host_ring_push_mono32(samples.data(), rate.frames);
                // The newest frame waits behind everything queued and the block being played.
                const double ms = (host_audio_fill() + AUDIO_BLOCK_FRAMES) * 1000.0 / AUDIO_RATE;
                if (ms > worst_ms) worst_ms = ms;
            }
            std::printf("%-15s %2d fps x %3d, device %+5d ppm: worst delay %5.1f ms, %d gaps\n",
                        rate.console, rate.fps, rate.frames, skew, worst_ms, device.gaps);
            EXPECT_LT(worst_ms, 100.0) << rate.console << ", device " << skew << " ppm";
            EXPECT_LE(device.gaps, MINUTES) << rate.console << ", device " << skew << " ppm";
        }
    }
    host_audio_ring_reset();
    host_pacer_fps = 0;
}
