// The headless runner: argument and load failures through the built program, and a whole run
// in-process with a fake driver that draws, plays and keeps a state through the host interface.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include "fe_test_support.h"

#define HEXCART_RUN_NO_MAIN
#include "../../tools/hexcart-run.cpp"

namespace {

constexpr int FAKE_ID = 30; // an id no console uses

struct FakeMachine {
    int frames = 0;
    uint32_t seen_keys = 0; // buttons of every frame, or'ed
    int closes = 0;
    int loaded_state = -1;
    int load_result = 1;
};
FakeMachine machine;
FrameDesc fake_desc;

int fake_load(int, uint8_t*) {
    return machine.load_result;
}
int fake_start() {
    host_init_frame_desc(16, 8, &fake_desc, CONSOLE_NES);
    return 1;
}
int fake_run() {
    machine.frames++;
    ButtonMask b = host_read_buttons(0, CONSOLE_NES);
    machine.seen_keys |= b;
    for (int i = 0; i < 16 * 8; i++)
        host_frame_buffer[i] = uint16_t(i * 3 + machine.frames);
    host_present_frame(&fake_desc);
    int16_t left[4] = {1, 2, 3, int16_t(machine.frames)}, right[4] = {-1, -2, -3, -4};
    host_audio_push_stereo16(left, right, 4);
    return int(b & BUTTON_QUIT);
}
void fake_close() {
    machine.closes++;
}
void fake_save(StreamHandle h) {
    uint8_t f = uint8_t(machine.frames);
    fe_stream_write(h, &f, 1);
}
// A state is the frame count in one byte; 0xFF (or nothing) is a state of another console.
void fake_load_state(StreamHandle h) {
    uint8_t f = 0;
    if (fe_stream_read(h, &f, 1) != 1 || f == 0xFF)
        fe_state_refused();
    else
        machine.loaded_state = f;
}

// Runs the runner in-process with its standard output captured.
int run(std::vector<std::string> args, std::string* out) {
    args.insert(args.begin(), "hexcart-run");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    int rc = hexcart_run(int(args.size()), argv.data());
    *out = ::testing::internal::GetCapturedStdout();
    return rc;
}

std::string value_of(const std::string& out, const std::string& key) {
    size_t at = out.find(key + ": ");
    if (at == std::string::npos) return "<missing>";
    size_t start = at + key.size() + 2;
    return out.substr(start, out.find('\n', start) - start);
}

class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        machine = FakeMachine();
        fe_register_driver(FAKE_ID, "tst", fake_load, fake_run, fake_close, fake_start,
                           fake_load_state, fake_save);
        image = dir.file("game.tst");
        ASSERT_TRUE(write_file(image, "fake image"));
    }
    TempDir dir;
    FrontendState state{"/tmp"};
    std::string image;
};

// Runs the built program; its exit code, or -1 when it is not there.
int run_program(const std::string& args) {
    std::string exe = std::string(HEXCART_BINARY_DIR) + "/tools/hexcart-run";
    if (::access(exe.c_str(), X_OK) != 0) return -1;
    int status = std::system((exe + " " + args + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

} // namespace

TEST_F(Runner, RunsFramesAndReports) {
    std::string out;
    EXPECT_EQ(run({"--frames", "5", "--base", dir.path(), image}, &out), 0);
    EXPECT_EQ(machine.frames, 5);
    EXPECT_EQ(machine.closes, 1);
    EXPECT_EQ(value_of(out, "system"), "tst");
    EXPECT_EQ(value_of(out, "frames"), "5");
    EXPECT_EQ(value_of(out, "pictures"), "5");
    EXPECT_EQ(value_of(out, "audio_frames"), "20");
    // The last picture: 16 x 8 pixels of frame 5.
    std::string px;
    for (int i = 0; i < 16 * 8; i++) {
        uint16_t p = uint16_t(i * 3 + 5);
        px.push_back(char(p & 0xFF));
        px.push_back(char(p >> 8));
    }
    char want[16];
    std::snprintf(want, sizeof want, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(px.data()), uInt(px.size())));
    EXPECT_EQ(value_of(out, "frame_crc"), want);
    // Every pushed frame, in order: frame f pushes (1, -1), (2, -2), (3, -3), (f, -4).
    std::string pcm;
    for (int f = 1; f <= 5; f++) {
        const int16_t frames[4][2] = {{1, -1}, {2, -2}, {3, -3}, {int16_t(f), -4}};
        for (const auto& lr : frames)
            for (int16_t v : lr) {
                pcm.push_back(char(uint16_t(v) & 0xFF));
                pcm.push_back(char(uint16_t(v) >> 8));
            }
    }
    std::snprintf(want, sizeof want, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(pcm.data()), uInt(pcm.size())));
    EXPECT_EQ(value_of(out, "audio_crc"), want);
    EXPECT_NE(value_of(out, "fps"), "<missing>");
    EXPECT_EQ(std::string(fe_base_dir()), dir.path() + "/");
}

TEST_F(Runner, PressesEscapeEndsTheRun) {
    std::string out;
    EXPECT_EQ(run({"--frames", "100", "--press", "d@2-3", "--press", "esc@7-9", image}, &out), 0);
    EXPECT_EQ(machine.frames, 7);
    EXPECT_EQ(value_of(out, "frames"), "7");
    EXPECT_NE(machine.seen_keys & 0x01u, 0u); // d is the NES's first button
}

TEST_F(Runner, StatesAndOutputFiles) {
    std::string st = dir.file("a.state"), png = dir.file("p.png"), wav = dir.file("s.wav");
    std::string out;
    EXPECT_EQ(run({"--frames", "6", "--save-state", st + "@3", "--load-state", st + "@5", "--png",
                   png, "--wav", wav, image},
                  &out),
              0);
    EXPECT_EQ(read_file(st), std::string(1, char(3)));
    EXPECT_EQ(machine.loaded_state, 3);
    std::string p = read_file(png);
    ASSERT_GT(p.size(), 33u);
    EXPECT_EQ(p.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(p.substr(12, 4), "IHDR");
    EXPECT_EQ(p[19], 16); // width
    EXPECT_EQ(p[23], 8);  // height
    std::string w = read_file(wav);
    ASSERT_EQ(w.size(), 44u + 24u * 4u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    // with a WAV file the sound is stored; its count and CRC are those of the WAV's data
    const std::string data = w.substr(44);
    char want[16];
    std::snprintf(want, sizeof want, "%08lx",
                  crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    EXPECT_EQ(value_of(out, "audio_crc"), want);
    EXPECT_EQ(value_of(out, "audio_frames"), "24");
}

// A state file that is missing or that the console refuses, and an output file that cannot be
// written, give 2 with a line that names the file; the run goes on, but nothing that looks like
// the results of a finished run is printed.
TEST_F(Runner, UnusableStateOrOutputFileGivesTwo) {
    const std::string foreign = dir.file("other.state");
    ASSERT_TRUE(write_file(foreign, "\xff"));
    const std::string png = dir.file("no/such/dir.png");
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--load-state", dir.file("none") + "@1"}, "Cannot load state from " + dir.file("none")},
        {{"--load-state", foreign + "@1"}, "Cannot load state from " + foreign},
        {{"--png", png}, "hexcart-run: cannot write " + png},
    };
    for (const auto& c : cases) {
        machine = FakeMachine();
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--frames", "2"});
        args.push_back(image);
        std::string out;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(args, &out), 2) << c.said;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.said + "\n"), std::string::npos) << err;
        EXPECT_EQ(machine.frames, 2); // the run went on
        EXPECT_EQ(machine.loaded_state, -1);
        EXPECT_EQ(out, "") << c.said;
    }
}

// Outputs that would hold the run at their open (a FIFO) or write over the image, and state
// operations the console lacks, are refused with 2 before any frame, with F6's words.
TEST_F(Runner, OutputsAndStatesThatCannotWorkAreRefusedBeforeAnyFrame) {
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = dir.file("link.tst");
    ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
    fe_register_driver(FAKE_ID + 1, "tsn", fake_load, fake_run, fake_close, fake_start, nullptr,
                       nullptr);
    const std::string stateless = dir.file("game.tsn");
    ASSERT_TRUE(write_file(stateless, "fake image"));
    const struct {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--png", fifo, image}, "Not a file: " + fifo},
        {{"--wav", fifo, image}, "Not a file: " + fifo},
        {{"--save-state", fifo + "@1", image}, "Not a file: " + fifo},
        {{"--png", dir.path(), image}, "Not a file: " + dir.path()},
        {{"--png", image, image}, "Cannot write over the loaded image: " + image},
        {{"--wav", link, image}, "Cannot write over the loaded image: " + link},
        {{"--save-state", image + "@0", image}, "Cannot write over the loaded image: " + image},
        {{"--save-state", dir.file("s") + "@1", stateless},
         "hexcart-run: this driver has no save-state operation"},
        {{"--load-state", dir.file("s") + "@1", stateless},
         "hexcart-run: this driver has no load-state operation"},
    };
    for (const auto& c : cases) {
        machine = FakeMachine();
        std::string out;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.args, &out), 2) << c.said;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.said + "\n"), std::string::npos) << err;
        EXPECT_EQ(machine.frames, 0) << c.said;
        EXPECT_EQ(out, "") << c.said;
    }
    EXPECT_EQ(read_file(image), "fake image");
}

// The real cores: an image smaller than its console's smallest cartridge is refused with 3; the
// NES system files are looked at only for an NES image.
TEST_F(Runner, EmptyImagesAreRefusedAndNesFilesConcernOnlyTheNes) {
    ASSERT_EQ(::mkdir(dir.file("famicom.dat").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("diskrom.sys").c_str(), 0755), 0);
    const struct {
        const char* name;
        size_t size;
        int rc;
    } cases[] = {
        {"e.pce", 0, 3},    {"e.sgx", 0, 3},    {"e.ngp", 0, 3},    {"e.ngc", 0, 3},
        {"e.npc", 0, 3},    {"h.pce", 8191, 3}, {"h.ngp", 0x2F, 3}, {"c.pce", 8192, 0},
        {"c.sgx", 8704, 0}, {"c.ngc", 0x30, 0},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(write_file(path, std::string(c.size, '\0')));
        std::string out;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run({"--frames", "1", "--base", dir.path(), path}, &out), c.rc) << c.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("famicom.dat"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find("diskrom.sys"), std::string::npos) << c.name << ": " << err;
        FrontendState fresh(dir.path()); // the registry is filled again by the next run
    }
    ::testing::internal::CaptureStderr();
    std::string out;
    ASSERT_TRUE(write_file(dir.file("x.nes"), "NES\x1a"));
    run({"--frames", "1", "--base", dir.path(), dir.file("x.nes")}, &out);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir.file("famicom.dat") + " is not a regular file: not read"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(dir.file("diskrom.sys") + " is not a regular file: not read"),
              std::string::npos)
        << err;
}

// Each bad argument is named, with its value, before the usage; a run without an image shows
// the usage alone.
TEST_F(Runner, BadArgumentsGiveTwoAndAreNamed) {
    std::string long_base = dir.path();
    while (long_base.size() <= size_t(FE_PATH_SIZE))
        long_base += "/.";
    const struct {
        std::vector<std::string> args;
        std::string said; // "" for none
    } cases[] = {
        {{}, ""},
        {{"--frames", "5"}, ""},
        {{"--frames", "x", image}, "bad argument: --frames x"},
        {{"--frames", "-5", image}, "bad argument: --frames -5"},
        {{"--frames", image}, "bad argument: --frames " + image},
        {{image, "--frames"}, "bad argument: --frames"},
        {{"--press", "up", image}, "bad argument: --press up"},
        {{"--press", "jump@1-2", image}, "bad argument: --press jump@1-2"},
        {{"--press", "right@5-3", image}, "bad argument: --press right@5-3"},
        {{"--save-state", "@3", image}, "bad argument: --save-state @3"},
        {{"--load-state", "f@x", image}, "bad argument: --load-state f@x"},
        {{"--png", "", image}, "bad argument: --png "},
        {{"--bogus", image}, "bad argument: --bogus"},
        {{image, image}, "bad argument: " + image},
        {{"--base", dir.file("missing"), image}, "unusable base folder " + dir.file("missing")},
        // a folder path longer than the system accepts
        {{"--base", long_base, image}, "unusable base folder"},
    };
    for (const auto& c : cases) {
        std::string out;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(run(c.args, &out), 2) << c.said;
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.said.empty()) {
            EXPECT_EQ(err.find("bad argument:"), std::string::npos) << err;
            EXPECT_EQ(err.compare(0, 7, "usage: "), 0) << err;
        } else {
            EXPECT_NE(err.find("hexcart-run: " + c.said), std::string::npos) << err;
        }
    }
    EXPECT_EQ(machine.frames, 0);
}

TEST_F(Runner, UnloadableImageGivesThree) {
    std::string out;
    EXPECT_EQ(run({dir.file("missing.tst")}, &out), 3);
    ASSERT_TRUE(write_file(dir.file("x.unknown"), "x"));
    EXPECT_EQ(run({dir.file("x.unknown")}, &out), 3);
    ASSERT_TRUE(write_file(dir.file("bad.zip"), "not a zip"));
    EXPECT_EQ(run({dir.file("bad.zip")}, &out), 3);
    EXPECT_EQ(run({dir.path()}, &out), 3);                                         // a folder
    EXPECT_EQ(run({dir.path() + "/" + std::string(1500, 'x') + ".tst"}, &out), 3); // too long
    machine.load_result = 0;
    EXPECT_EQ(run({image}, &out), 3);
    EXPECT_EQ(machine.closes, 1); // close follows a failed load
    EXPECT_EQ(machine.frames, 0);
}

TEST(RunnerProgram, ExitCodes) {
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("x.nes"), "not loadable by any registered driver"));
    int rc = run_program("--frames nope x.nes");
    if (rc == -1) GTEST_SKIP() << "build/tools/hexcart-run not built";
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(run_program(""), 2);
    EXPECT_EQ(run_program("'" + dir.file("missing.nes") + "'"), 3);
    EXPECT_EQ(run_program("'" + dir.path() + "'"), 3); // a folder
}
