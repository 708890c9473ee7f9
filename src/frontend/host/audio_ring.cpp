// The emulation ring and the CD ring, the push formats' publish rule, the device callback's block
// and the shared sample accumulators.
#include "frontend/host/host_shared.h"

#include <cstring>

AudioRing host_audio_ring;
CdRing host_cd_ring;

int32_t host_mix_left[MIX_ENTRIES];
int32_t host_mix_right[MIX_ENTRIES];
int32_t host_mix_pos[MIX_POSITIONS];
int16_t host_mix_left16[MIX_ENTRIES];
int16_t host_mix_right16[MIX_ENTRIES];

static_assert(AUDIO_RING_FRAMES % AUDIO_BLOCK_FRAMES == 0, "blocks never wrap in the ring");
static_assert(CD_RING_FRAMES % AUDIO_BLOCK_FRAMES == 0, "blocks never wrap in the CD ring");

namespace {

constexpr int16_t CLIP_LIMIT = 32766;

// The delay from a push to the speaker stays within a band: consoles push a little more than
// 44100 frames a second (the NES 736 at 60 frames a second) and a device's clock may run a little
// fast or slow, so left alone the ring would fill to its limit (half a second, then whole batches
// dropped) or run dry (a silent block). Above LATENCY_HIGH queued frames, one frame in every
// ADJUST_SPACING of a batch is left out; below LATENCY_LOW (with something still playing), one
// is played twice. A single frame is inaudible where a dropped batch or a silent block is not.
constexpr int LATENCY_LOW = 1536;  // about 35 ms
constexpr int LATENCY_HIGH = 2048; // about 46 ms
constexpr int ADJUST_SPACING = 256;

// Writes a batch ahead of the unpublished write index, then publishes it unless the ring held
// the limit before this batch. A dropped batch is not written at all (the next batch would
// overwrite it anyway), so writing ahead can never reach frames still waiting to be played.
template <typename Take> void push_batch(int n, Take take) {
    if (n <= 0) return;
    AudioRing& ring = host_audio_ring;
    const int32_t start = ring.write.load(std::memory_order_relaxed);
    const int queued =
        host_ring_queued<AUDIO_RING_FRAMES>(start, ring.read.load(std::memory_order_acquire));
    if (queued >= AUDIO_RING_LIMIT || n >= AUDIO_RING_LIMIT) {
        take([](int, int16_t, int16_t) {});
        return;
    }
    // 0: every frame once; 1: frames at the adjust points twice; -1: left out.
    const int adjust = queued > LATENCY_HIGH ? -1 : (queued > 0 && queued < LATENCY_LOW ? 1 : 0);
    int32_t position = start;
    take([&](int i, int16_t left, int16_t right) {
        const int copies = i % ADJUST_SPACING == ADJUST_SPACING / 2 ? 1 + adjust : 1;
        for (int c = 0; c < copies; c++) {
            ring.samples[position * 2] = left;
            ring.samples[position * 2 + 1] = right;
            position = (position + 1) % AUDIO_RING_FRAMES;
        }
    });
    host_audio_lock();
    ring.write.store(position, std::memory_order_release);
    host_audio_unlock();
}

} // namespace

int16_t host_audio_clip16(int32_t value) {
    if (value < -CLIP_LIMIT) return -CLIP_LIMIT;
    if (value > CLIP_LIMIT) return CLIP_LIMIT;
    return static_cast<int16_t>(value);
}

int host_sound_enabled() {
    return 1;
}

int host_audio_fill() {
    return host_ring_queued<AUDIO_RING_FRAMES>(host_audio_ring.write.load(),
                                               host_audio_ring.read.load());
}

int host_cd_fill() {
    return host_ring_queued<CD_RING_FRAMES>(host_cd_ring.write.load(), host_cd_ring.read.load());
}

void host_ring_push_stereo32(int32_t* left, int32_t* right, int n) {
    push_batch(n, [&](auto put) { host_take_stereo32(left, right, n, put); });
}

void host_ring_push_stereo16(int16_t* left, int16_t* right, int n) {
    push_batch(n, [&](auto put) { host_take_stereo16(left, right, n, put); });
}

void host_ring_push_mono32(int32_t* samples, int n) {
    push_batch(n, [&](auto put) { host_take_mono32(samples, n, put); });
}

void host_audio_ring_reset() {
    std::memset(host_audio_ring.samples, 0, sizeof host_audio_ring.samples);
    host_audio_ring.write.store(0);
    host_audio_ring.read.store(0);
}

void host_audio_render(uint8_t* block, int length) {
    if (!block || length <= 0) return;
    const int frames = length / 4;
    AudioRing& ring = host_audio_ring;
    const int32_t read = ring.read.load(std::memory_order_relaxed);
    const int queued =
        host_ring_queued<AUDIO_RING_FRAMES>(ring.write.load(std::memory_order_acquire), read);
    // Whole blocks only: a short ring plays silence and keeps what it holds.
    int32_t position = read;
    if (frames > 0 && queued >= frames) {
        for (int i = 0; i < frames; i++) {
            std::memcpy(block + i * 4, &ring.samples[position * 2], 4);
            position = (position + 1) % AUDIO_RING_FRAMES;
        }
        ring.read.store(position, std::memory_order_release);
    } else {
        std::memset(block, 0, static_cast<size_t>(frames) * 4);
    }
    std::memset(block + frames * 4, 0, static_cast<size_t>(length - frames * 4));

    CdRing& cd = host_cd_ring;
    const int32_t cd_read = cd.read.load(std::memory_order_relaxed);
    const int cd_queued =
        host_ring_queued<CD_RING_FRAMES>(cd.write.load(std::memory_order_acquire), cd_read);
    if (frames <= 0 || cd_queued < frames) return;
    position = cd_read;
    for (int i = 0; i < frames * 2; i += 2) {
        for (int c = 0; c < 2; c++) {
            int16_t out;
            std::memcpy(&out, block + (i + c) * 2, 2);
            int32_t sum = static_cast<int32_t>(out) + cd.samples[position * 2 + c];
            out = host_audio_clip16(sum);
            std::memcpy(block + (i + c) * 2, &out, 2);
        }
        position = (position + 1) % CD_RING_FRAMES;
    }
    cd.read.store(position, std::memory_order_release);
}
