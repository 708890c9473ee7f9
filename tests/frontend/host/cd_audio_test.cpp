// CD-audio tracks: the track path built from the image path, the decoder's sample scale, and the
// decoding of small MPEG files (made with lame at test time) into the CD ring.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host_shared.h"
#include "support/files.h"

namespace {

// The track lies beside the image however the image was named: a bare name (the working
// folder), "./", a deeper relative path or an absolute one.
TEST(CdTrackPath, BesideTheImageWithTwoDigits) {
    struct Case {
        const char* image;
        int track;
        const char* want; // nullptr: nothing plays
    } cases[] = {
        {"/games/disc.toc", 2, "/games/02.mp3"},
        {"/games/disc.toc", 12, "/games/12.mp3"},
        {"/games/disc.toc", 105, "/games/05.mp3"},
        {"/disc.toc", 0, "/00.mp3"},
        {"games/cd/", 7, "games/cd/07.mp3"},
        {"disc.toc", 2, "02.mp3"},
        {"./disc.toc", 2, "./02.mp3"},
        {"games/cd/disc.toc", 3, "games/cd/03.mp3"},
        {"C:\\games\\disc.toc", 2, "02.mp3"}, // '\' is no separator here
        {"/games/disc.toc", -1, nullptr},
    };
    for (const Case& c : cases) {
        char out[FE_BUILD_PATH_SIZE] = "untouched";
        int ok = host_cd_build_path(c.image, c.track, out, sizeof out);
        EXPECT_EQ(ok, c.want ? 1 : 0) << c.image << " " << c.track;
        if (c.want) {
            EXPECT_STREQ(out, c.want) << c.image << " " << c.track;
        }
    }
}

TEST(CdTrackPath, BoundedByTheBuffer) {
    // A folder of 505 characters and "02.mp3" fill 512 bytes exactly; one more does not fit.
    std::string folder = "/" + std::string(503, 'a') + "/";
    char out[512];
    ASSERT_EQ(host_cd_build_path((folder + "x.toc").c_str(), 2, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), folder + "02.mp3");
    std::string longer = "/" + std::string(504, 'a') + "/x.toc";
    EXPECT_EQ(host_cd_build_path(longer.c_str(), 2, out, sizeof out), 0);
    EXPECT_EQ(host_cd_build_path(std::string(2000, '/').c_str(), 2, out, sizeof out), 0);
}

TEST(CdTrackPath, HeadlessRecordsRequests) {
    headless_reset();
    host_cd_play_track(3);
    host_cd_stop();
    host_cd_play_track(12);
    EXPECT_EQ(headless_cd_log(), (std::vector<int>{3, -1, 12}));
    headless_reset();
    EXPECT_TRUE(headless_cd_log().empty());
}

TEST(Mp3Scale, RoundsAndClamps) {
    struct Case {
        int32_t in;
        int16_t out;
    } cases[] = {{0, 0},
                 {0x0FFFF000, 32767},
                 {0x10000000, 32767},
                 {INT32_MAX, 32767},
                 {-0x10000000, -32768},
                 {INT32_MIN, -32768},
                 {4095, 0},
                 {4096, 1},
                 {-4097, -1},
                 {0x08000000, 16384}};
    for (const Case& c : cases)
        EXPECT_EQ(host_mp3_scale(c.in), c.out) << std::hex << c.in;
}

// ---- Decoding ---------------------------------------------------------------------------------

void put16(std::FILE* f, int v) {
    std::fputc(v & 0xFF, f);
    std::fputc((v >> 8) & 0xFF, f);
}
void put32(std::FILE* f, uint32_t v) {
    put16(f, static_cast<int>(v & 0xFFFF));
    put16(f, static_cast<int>(v >> 16));
}

// A 16-bit 44100 Hz WAV: channel 0 a 1 kHz tone, channel 1 (when stereo) silence.
bool write_wav(const std::string& path, int channels, int frames) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = static_cast<uint32_t>(frames * channels * 2);
    std::fputs("RIFF", f);
    put32(f, 36 + data);
    std::fputs("WAVEfmt ", f);
    put32(f, 16);
    put16(f, 1);
    put16(f, channels);
    put32(f, 44100);
    put32(f, 44100u * channels * 2);
    put16(f, channels * 2);
    put16(f, 16);
    std::fputs("data", f);
    put32(f, data);
    for (int i = 0; i < frames; i++) {
        put16(f, static_cast<int>(16000 * std::sin(2 * M_PI * 1000 * i / 44100.0)));
        if (channels == 2) put16(f, 0);
    }
    return std::fclose(f) == 0;
}

bool have_lame() {
    return std::system("command -v lame >/dev/null 2>&1") == 0;
}

// An MPEG file from a WAV by lame, "" when that fails.
std::string make_mp3(const TempDir& dir, const char* name, int channels, int frames) {
    std::string wav = dir.path() + "/" + name + ".wav", mp3 = dir.path() + "/" + name + ".mp3";
    if (!write_wav(wav, channels, frames)) return "";
    std::string cmd = std::string("lame --quiet -b 128 -m ") + (channels == 2 ? "s" : "m") + " '" +
                      wav + "' '" + mp3 + "'";
    return std::system(cmd.c_str()) == 0 ? mp3 : "";
}

bool wait_until(const std::function<bool()>& done, int ms = 10000) {
    for (int waited = 0; waited < ms; waited++) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class CdDecodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (dir.path().empty()) GTEST_SKIP() << "no temp folder";
        host_cd_ring.write = 0;
        host_cd_ring.read = 0;
        host_audio_ring_reset();
        host_cd_set_path(HOST_CD_UNLOADED);
    }
    void TearDown() override {
        host_cd_set_path(HOST_CD_UNLOADED);
        if (worker.joinable()) {
            if (finished.valid() &&
                finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
                worker.detach(); // already reported as a failure
            else
                worker.join();
        }
    }
    // Serves one request for path on a thread of its own, as the CD-audio thread does.
    void start(const std::string& path) {
        host_cd_set_path(path.c_str());
        std::promise<void> done;
        finished = done.get_future();
        worker = std::thread([p = std::move(done)]() mutable {
            host_cd_serve_request();
            p.set_value();
        });
    }
    bool ended_within(int seconds) {
        return finished.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    }
    std::string path_now() {
        char p[FE_PATH_SIZE];
        host_cd_get_path(p, sizeof p);
        return p;
    }
    TempDir dir{"hexcart-cd"};
    std::thread worker;
    std::future<void> finished;
};

TEST_F(CdDecodeTest, StereoChannelsAreSwappedAndTheTrackRepeats) {
    if (!have_lame()) GTEST_SKIP() << "lame is not installed";
    std::string mp3 = make_mp3(dir, "02", 2, 11025); // a quarter second: repeats to fill the ring
    ASSERT_FALSE(mp3.empty());
    start(mp3);
    ASSERT_TRUE(wait_until([] { return host_cd_fill() >= 40000; })) << host_cd_fill();
    host_cd_set_path(HOST_CD_UNLOADED);
    ASSERT_TRUE(ended_within(10));
    EXPECT_EQ(path_now(), "unloaded");
    double left = 0, right = 0;
    for (int i = 2048; i < 40000; i++) {
        left += std::abs(host_cd_ring.samples[i * 2]);
        right += std::abs(host_cd_ring.samples[i * 2 + 1]);
    }
    // The tone was on the decoder's first channel: it plays on the right.
    EXPECT_GT(right, 1000.0 * 38000);
    EXPECT_LT(left, right / 50);
}

TEST_F(CdDecodeTest, MonoPlaysOnBothChannels) {
    if (!have_lame()) GTEST_SKIP() << "lame is not installed";
    std::string mp3 = make_mp3(dir, "03", 1, 11025);
    ASSERT_FALSE(mp3.empty());
    start(mp3);
    ASSERT_TRUE(wait_until([] { return host_cd_fill() >= 20000; }));
    host_cd_set_path(HOST_CD_UNLOADED);
    ASSERT_TRUE(ended_within(10));
    int loud = 0;
    for (int i = 0; i < 20000; i++) {
        ASSERT_EQ(host_cd_ring.samples[i * 2], host_cd_ring.samples[i * 2 + 1]) << i;
        loud += std::abs(host_cd_ring.samples[i * 2]) > 8000;
    }
    EXPECT_GT(loud, 2000);
}

TEST_F(CdDecodeTest, StopEndsDecodingWithinOneMpegFrameWhilePlaying) {
    if (!have_lame()) GTEST_SKIP() << "lame is not installed";
    std::string mp3 = make_mp3(dir, "04", 2, 44100);
    ASSERT_FALSE(mp3.empty());
    start(mp3);
    // Play the ring as the device would, past the point where it first filled up.
    std::vector<uint8_t> block(AUDIO_BLOCK_FRAMES * 4);
    int played = 0;
    while (played < 60000) {
        if (!wait_until([] { return host_cd_fill() >= AUDIO_BLOCK_FRAMES; })) break;
        host_audio_lock();
        host_audio_render(block.data(), static_cast<int>(block.size()));
        host_audio_unlock();
        played += AUDIO_BLOCK_FRAMES;
    }
    ASSERT_GE(played, 60000);
    const int32_t before = host_cd_ring.write;
    host_cd_set_path(HOST_CD_UNLOADED);
    ASSERT_TRUE(ended_within(10));
    const int after = host_ring_queued<CD_RING_FRAMES>(host_cd_ring.write, before);
    EXPECT_LE(after, 1152);
    EXPECT_EQ(path_now(), "unloaded");
}

TEST_F(CdDecodeTest, FilesThatGiveNothingEndTheRequest) {
    // A file that does not open, an empty one, a folder and a FIFO no writer opens: nothing is
    // decoded, the path is reset.
    ASSERT_EQ(mkdir((dir.path() + "/folder.mp3").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir.path() + "/fifo.mp3").c_str(), 0644), 0);
    for (const std::string& name : {std::string("/missing.mp3"), std::string("/empty.mp3"),
                                    std::string("/folder.mp3"), std::string("/fifo.mp3")}) {
        if (name == "/empty.mp3") std::fclose(std::fopen((dir.path() + name).c_str(), "wb"));
        start(dir.path() + name);
        ASSERT_TRUE(ended_within(10)) << name;
        worker.join();
        EXPECT_EQ(path_now(), "unloaded");
        EXPECT_EQ(host_cd_fill(), 0);
    }
}

// A track file without a single MPEG frame: the decoder runs over it in vain until stopped.
std::string write_junk_track(const TempDir& dir, const char* name) {
    std::string junk = dir.path() + "/" + name;
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    if (!f) return "";
    for (int i = 0; i < 5000; i++)
        std::fputc((i * 37) & 0x7F, f); // never an MPEG sync word
    std::fclose(f);
    return junk;
}

// A track of MPEG-1 Layer III frames of silence (128 kbit/s, 44.1 kHz, mono: 417 bytes each, side
// information all zero), built without an encoder: it decodes, so the ring shows when it plays.
std::string write_silent_track(const TempDir& dir, const char* name, int frames) {
    std::string bytes;
    for (int i = 0; i < frames; i++) {
        std::string frame(417, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\xC4';
        bytes += frame;
    }
    const std::string path = dir.path() + "/" + name;
    return write_file(path, bytes) ? path : "";
}

TEST_F(CdDecodeTest, AnotherTrackEndsThePlayingOneAndIsServedNext) {
    const std::string first = write_silent_track(dir, "02.mp3", 20);
    const std::string second = write_silent_track(dir, "03.mp3", 20);
    ASSERT_FALSE(first.empty() || second.empty());
    start(first);
    // track 2 is decoding once its frames reach the ring: only then is track 3 asked for
    ASSERT_TRUE(wait_until([] { return host_cd_fill() > 0; })) << "track 2 never played";
    EXPECT_FALSE(ended_within(0));
    host_cd_set_path(second.c_str());
    ASSERT_TRUE(ended_within(10)) << "track 2 goes on over the request for track 3";
    worker.join();
    EXPECT_EQ(path_now(), second) << "the waiting request was wiped";
    // the next pass serves track 3 until it is stopped (the ring emptied first, so that its
    // frames show that it plays)
    host_cd_ring.write = 0;
    host_cd_ring.read = 0;
    start(second);
    ASSERT_TRUE(wait_until([] { return host_cd_fill() > 0; })) << "track 3 never played";
    EXPECT_FALSE(ended_within(0));
    host_cd_set_path(HOST_CD_UNLOADED);
    ASSERT_TRUE(ended_within(10));
    EXPECT_EQ(path_now(), "unloaded");
}

TEST_F(CdDecodeTest, StopEndsAFileWithoutAnyDecodableFrame) {
    const std::string junk = write_junk_track(dir, "05.mp3");
    ASSERT_FALSE(junk.empty());
    // The decoder itself (not the request wait), so that the stop cannot land before it runs.
    host_cd_set_path(junk.c_str());
    std::promise<void> done, begun;
    finished = done.get_future();
    std::future<void> running = begun.get_future();
    worker = std::thread([&junk, d = std::move(done), b = std::move(begun)]() mutable {
        b.set_value();
        host_cd_decode_file(junk.c_str());
        d.set_value();
    });
    running.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ended_within(0)); // still decoding, in vain
    host_cd_set_path(HOST_CD_UNLOADED);
    ASSERT_TRUE(ended_within(10));
    EXPECT_EQ(host_cd_fill(), 0);
}

} // namespace
