// The emulation ring's publish-or-drop rule, the push formats' clipping and zeroing, the device
// callback's whole blocks with the CD ring mixed on top, and the headless capture.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <zlib.h>

#include "frontend/host/headless.h"
#include "frontend/host/host_shared.h"

namespace {

// Empties the emulation ring and zeroes the CD ring's samples and both indices, so each test
// starts with nothing queued in either ring.
class AudioRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_audio_ring_reset();
        std::memset(host_cd_ring.samples, 0, sizeof host_cd_ring.samples);
        host_cd_ring.write = 0;
        host_cd_ring.read = 0;
    }
    // Renders one device block of 512 frames.
    std::vector<int16_t> render() {
        // Both buffers start filled with 0x55 bytes, so any byte the render leaves unwritten shows
        // up as 0x5555 instead of silence; the 512 frames come back as 1024 interleaved left and
        // right samples.
        std::vector<int16_t> block(AUDIO_BLOCK_FRAMES * 2, 0x5555);
        std::vector<uint8_t> bytes(block.size() * 2, 0x55);
        host_audio_render(bytes.data(), static_cast<int>(bytes.size()));
        std::memcpy(block.data(), bytes.data(), bytes.size());
        return block;
    }
    void push_mono(int n, int32_t value) {
        std::vector<int32_t> s(n, value);
        host_ring_push_mono32(s.data(), n);
    }
    void queue_cd(int n, int16_t left, int16_t right) {
        // Stores the frames interleaved at the write index, wrapping at CD_RING_FRAMES, and moves
        // the write index only after every frame is stored.
        int32_t w = host_cd_ring.write;
        for (int i = 0; i < n; i++) {
            host_cd_ring.samples[w * 2] = left;
            host_cd_ring.samples[w * 2 + 1] = right;
            w = (w + 1) % CD_RING_FRAMES;
        }
        host_cd_ring.write = w;
    }
};

TEST_F(AudioRingTest, ClipIsSymmetric) {
    struct Case {
        int32_t in;
        int16_t out;
    } cases[] = {{40000, 32766}, {-40000, -32766},    {-32767, -32766},  {-32768, -32766},
                 {32767, 32766}, {32766, 32766},      {-32766, -32766},  {0, 0},
                 {-1, -1},       {INT32_MIN, -32766}, {INT32_MAX, 32766}};
    for (const Case& c : cases)
        EXPECT_EQ(host_audio_clip16(c.in), c.out) << c.in;
}

TEST_F(AudioRingTest, PublishBelowTheLimitDropAtIt) {
    // The ring starts 20000 frames full; after the 736-frame push the fill is 20000 + 736 - 3 =
    // 20733.
    host_audio_ring.write = 20000;
    host_audio_ring.read = 0;
    std::vector<int32_t> left(736, 100), right(736, -100);
    host_ring_push_stereo32(left.data(), right.data(), 736);
    // Published, less the three single frames that a ring this full leaves out.
    EXPECT_EQ(host_audio_fill(), 20733);
    EXPECT_EQ(host_audio_ring.samples[20000 * 2], 100);
    EXPECT_EQ(host_audio_ring.samples[20000 * 2 + 1], -100);
    // The push zeroes the caller's buffers once it has taken the samples.
    for (int i = 0; i < 736; i++)
        ASSERT_TRUE(left[i] == 0 && right[i] == 0) << i;

    std::vector<int32_t> left2(736, 5), right2(736, 5);
    host_ring_push_stereo32(left2.data(), right2.data(), 736);
    // A second 736-frame push at a fill of 20733 is refused as a whole, yet its buffers are still
    // zeroed.
    EXPECT_EQ(host_audio_fill(), 20733); // dropped whole
    for (int i = 0; i < 736; i++)
        ASSERT_TRUE(left2[i] == 0 && right2[i] == 0) << i;

    // The queued count also wraps: write below read.
    host_audio_ring.write = 100;
    host_audio_ring.read = 21000;
    // 100 - 21000 + 40960 = 20060 frames.
    EXPECT_EQ(host_audio_fill(), 100 - 21000 + 40960);
}

TEST_F(AudioRingTest, PushFormatsClipZeroAndWrap) {
    // Both indices sit on the last frame, so a two-frame push fills that slot and slot 0, and
    // write wraps to 1.
    host_audio_ring.write = AUDIO_RING_FRAMES - 1;
    host_audio_ring.read = AUDIO_RING_FRAMES - 1;
    int32_t l32[2] = {40000, -32767}, r32[2] = {-40000, 12};
    host_ring_push_stereo32(l32, r32, 2);
    EXPECT_EQ(host_audio_ring.write, 1); // wrapped
    EXPECT_EQ(host_audio_ring.samples[(AUDIO_RING_FRAMES - 1) * 2], 32766);
    EXPECT_EQ(host_audio_ring.samples[(AUDIO_RING_FRAMES - 1) * 2 + 1], -32766);
    EXPECT_EQ(host_audio_ring.samples[0], -32766);
    EXPECT_EQ(host_audio_ring.samples[1], 12);

    int16_t l16[1] = {-32768}, r16[1] = {32767};
    host_ring_push_stereo16(l16, r16, 1);
    EXPECT_EQ(host_audio_ring.samples[2], -32768); // 16-bit samples pass unclipped
    EXPECT_EQ(host_audio_ring.samples[3], 32767);
    EXPECT_EQ(l16[0], 0);
    EXPECT_EQ(r16[0], 0);

    int32_t mono[1] = {-50000};
    // Mono is clipped and written to both channels of slot 2; the fill is then 3 -
    // (AUDIO_RING_FRAMES - 1) + AUDIO_RING_FRAMES = 4.
    host_ring_push_mono32(mono, 1);
    EXPECT_EQ(host_audio_ring.samples[4], -32766);
    EXPECT_EQ(host_audio_ring.samples[5], -32766);
    EXPECT_EQ(mono[0], 0);
    EXPECT_EQ(host_audio_fill(), 4);

    // n = 0 publishes nothing and zeroes nothing.
    int32_t keep[1] = {9}, keep2[1] = {9};
    host_ring_push_stereo32(keep, keep2, 0);
    EXPECT_EQ(keep[0], 9);
    EXPECT_EQ(host_audio_fill(), 4);
}

TEST_F(AudioRingTest, CallbackPlaysWholeBlocksOnly) {
    // 511 frames fall one short of a block, so the render writes silence over the prefill and
    // consumes nothing.
    push_mono(511, 7);
    std::vector<int16_t> block = render();
    for (int16_t s : block)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(host_audio_fill(), 511);

    // The 512th frame completes the block: the first 511 frames give samples 0 through 1021, and
    // the last frame gives 1022 and 1023. The read index moves from 0 to 512.
    push_mono(1, 9);
    block = render();
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[1021], 7);
    EXPECT_EQ(block[1022], 9);
    EXPECT_EQ(block[1023], 9);
    EXPECT_EQ(host_audio_fill(), 0);
    EXPECT_EQ(host_audio_ring.read, 512);
}

TEST_F(AudioRingTest, CdRingMixesClampedInWholeBlocks) {
    push_mono(512, -1);
    queue_cd(512, -1, 10000);
    std::vector<int16_t> block = render();
    // Both rings are summed per channel: -1 + -1 = -2 and -1 + 10000 = 9999.
    EXPECT_EQ(block[0], -2);
    EXPECT_EQ(block[1], 9999);
    EXPECT_EQ(host_cd_fill(), 0);

    push_mono(512, 30000);
    queue_cd(512, 10000, -32766);
    block = render();
    // 30000 + 10000 = 40000 clamps to 32766, while 30000 - 32766 = -2766 passes unchanged.
    EXPECT_EQ(block[0], 32766);
    EXPECT_EQ(block[1], -32766 + 30000);

    // The CD ring plays on over silence, but never a partial block.
    queue_cd(511, 1234, 1234);
    block = render();
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(host_cd_fill(), 511);
    queue_cd(1, 1234, 1234);
    block = render();
    EXPECT_EQ(block[0], 1234);
    EXPECT_EQ(block[1023], 1234);
    EXPECT_EQ(host_cd_fill(), 0);
}

// One push of each format, checked to zero what it took; then their clipped samples, little-endian.
void push_all_formats() {
    // Goes through the host push entry points rather than the ring pushes, so the tests exercise
    // whichever host is active.
    int32_t l32[2] = {40000, 1}, r32[2] = {-2, -40000};
    host_audio_push_stereo32(l32, r32, 2);
    int16_t l16[1] = {-32768}, r16[1] = {5};
    host_audio_push_stereo16(l16, r16, 1);
    int32_t mono[1] = {-7};
    host_audio_push_mono32(mono, 1);
    EXPECT_EQ(l32[0] | l32[1] | r32[0] | r32[1] | l16[0] | r16[0] | mono[0], 0);
}
// The same four clipped frames the capture test expects, written as sixteen little-endian bytes
// for the CRC check.
const uint8_t kPushedBytes[] = {0xFE, 0x7F, 0xFE, 0xFF, 0x01, 0x00, 0x02, 0x80,
                                0x00, 0x80, 0x05, 0x00, 0xF9, 0xFF, 0xF9, 0xFF};

TEST(HeadlessAudio, CapturesEveryPushClippedAndZeroes) {
    headless_reset();
    host_audio_ring_reset();
    push_all_formats();
    // Clipping matches the ring's: 40000 becomes 32766, the 16-bit -32768 passes unchanged, and
    // mono -7 fills both channels.
    const std::vector<int16_t> want = {32766, -2, 1, -32766, -32768, 5, -7, -7};
    EXPECT_EQ(headless_audio(), want);
    EXPECT_EQ(host_audio_fill(), 0); // the headless host keeps no ring

    // No drop however much is pushed.
    std::vector<int32_t> big(2000, 3);
    for (int i = 0; i < 20; i++) {
        // Each push zeroes its buffer, so the buffer is refilled before every push; twenty pushes
        // of 2000 mono frames add 80000 samples.
        std::fill(big.begin(), big.end(), 3);
        host_audio_push_mono32(big.data(), 2000);
    }
    EXPECT_EQ(headless_audio().size(), want.size() + 20 * 2000 * 2);
    headless_clear_audio();
    EXPECT_TRUE(headless_audio().empty());
    EXPECT_EQ(host_sound_enabled(), 1);
}

TEST(HeadlessAudio, CountsAndCrcsTheSameWhetherStoredOrNot) {
    const uint32_t want_crc = uint32_t(crc32(0L, kPushedBytes, sizeof kPushedBytes));
    for (bool crc_only : {false, true}) {
        SCOPED_TRACE(crc_only ? "counted" : "stored");
        headless_reset();
        headless_audio_crc_only(crc_only);
        push_all_formats();
        host_audio_push_mono32(nullptr, 0); // an empty push adds nothing
        push_all_formats();
        // Two pushes of four frames each give 8; the CRC continues over the same bytes twice
        // whether or not samples are stored.
        EXPECT_EQ(headless_audio_frames(), 8u);
        const uint32_t crc_twice = uint32_t(crc32(want_crc, kPushedBytes, sizeof kPushedBytes));
        EXPECT_EQ(headless_audio_crc(), crc_twice);
        // When only counting, no samples are kept; when storing, the 8 frames give 16 samples.
        EXPECT_EQ(headless_audio().size(), crc_only ? 0u : 16u);

        // a clear starts the count and the CRC again
        headless_clear_audio();
        EXPECT_EQ(headless_audio_frames(), 0u);
        EXPECT_EQ(headless_audio_crc(), 0u);
        push_all_formats();
        EXPECT_EQ(headless_audio_frames(), 4u);
        EXPECT_EQ(headless_audio_crc(), want_crc);
    }
    // a reset stores samples again
    headless_reset();
    push_all_formats();
    // One push of four frames stores 8 samples again; the last reset leaves the headless host in
    // its default state.
    EXPECT_EQ(headless_audio().size(), 8u);
    headless_reset();
}

} // namespace
