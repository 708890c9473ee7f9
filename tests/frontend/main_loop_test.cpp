// The choose-load-run loop with a fake driver registered by the test: its run_frame raises the
// scripted requests itself, and the prompt layer reads the scripted answers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fe_test_support.h"
#include "support/zip_builder.h"

namespace {

struct Frame {
    uint32_t requests; // host_requests after this frame
    int stop;          // run_frame's result
};

struct Fake {
    std::vector<Frame> script;
    size_t next = 0;
    int loads = 0, starts = 0, frames = 0, closes = 0, load_states = 0, save_states = 0;
    int load_result = 1, start_result = 1;
    int last_size = -1;
    std::string loaded;
    std::string state_read;
    int state_fd = -1;
    std::vector<std::string> events;
};
Fake fake;

int fake_load(int size, uint8_t* image) {
    fake.loads++;
    fake.last_size = size;
    fake.loaded.assign(reinterpret_cast<char*>(image), size_t(size));
    fake.events.push_back("load");
    return fake.load_result;
}
int fake_start() {
    fake.starts++;
    fake.events.push_back("start");
    return fake.start_result;
}
int fake_run() {
    fake.frames++;
    if (fake.next >= fake.script.size()) return 1; // the script is over: stop (Escape)
    Frame f = fake.script[fake.next++];
    host_requests |= f.requests;
    return f.stop;
}
void fake_close() {
    fake.closes++;
    fake.events.push_back("close");
}
void fake_load_state(StreamHandle h) {
    fake.load_states++;
    fake.state_fd = h;
    char buf[64] = {};
    int n = fe_stream_read(h, buf, 64);
    fake.state_read.assign(buf, size_t(n > 0 ? n : 0));
    fake.events.push_back("load_state");
    if (fake.state_read.compare(0, 5, "STATE") != 0) fe_state_refused(); // not one of ours
}
void fake_save_state(StreamHandle h) {
    fake.save_states++;
    fake.state_fd = h;
    fe_stream_write(h, "SAVED", 5);
    fake.events.push_back("save_state");
}

bool fd_open(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

class MainLoop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        fake = Fake();
        fe_register_driver(SYSTEM_NES, "nes", fake_load, fake_run, fake_close, fake_start,
                           fake_load_state, fake_save_state);
        fe_register_driver(SYSTEM_NGPC, "ngc", fake_load, fake_run, fake_close, fake_start, nullptr,
                           nullptr);
        rom = dir.file("Game.nes");
        ASSERT_TRUE(write_file(rom, "NES\x1a-rom"));
        ngc = dir.file("pocket.ngc");
        ASSERT_TRUE(write_file(ngc, "NGC"));
        state_in = dir.file("in.s00");
        ASSERT_TRUE(write_file(state_in, "STATE-BYTES"));
        state_out = dir.file("out.s01");
    }
    int run(const std::string& answers) {
        PromptInput input(answers);
        ::testing::internal::CaptureStderr();
        int rc = fe_main_loop();
        err = ::testing::internal::GetCapturedStderr();
        return rc;
    }
    std::string err; // what the last run wrote on standard error
    TempDir dir;
    FrontendState state{"/tmp"};
    std::string rom, ngc, state_in, state_out;
};

// The program's failure for an image that cannot be loaded: one line and exit code 1.
#define EXPECT_CANNOT_LOAD(call, path)                                                             \
    do {                                                                                           \
        EXPECT_EQ(call, 1);                                                                        \
        EXPECT_EQ(err, "Cannot load " + (path) + "\n");                                            \
    } while (0)

} // namespace

TEST_F(MainLoop, RunsTheDriverInOrderAndEndsOnEscape) {
    fake.script = {{0, 0}, {0, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n"), 0);
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.last_size, 8);
    EXPECT_EQ(fake.loaded, "NES\x1a-rom");
    EXPECT_EQ(fake.frames, 3);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.events, (std::vector<std::string>{"load", "start", "close"}));
    EXPECT_STREQ(fe_game_name(), "Game");
}

TEST_F(MainLoop, CancelEndsWithZero) {
    EXPECT_EQ(run("\n"), 0);
    EXPECT_EQ(run(""), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake.loads, 0);
}

TEST_F(MainLoop, LoadFailureClosesOnceAndEndsWithOne) {
    fake.load_result = 0;
    EXPECT_CANNOT_LOAD(run(rom + "\n" + rom + "\n"), rom);
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.starts, 0);
    EXPECT_EQ(fake.frames, 0);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(MainLoop, StartFailureClosesOnceAndEndsWithOne) {
    fake.start_result = 0;
    EXPECT_CANNOT_LOAD(run(rom + "\n"), rom);
    EXPECT_EQ(fake.starts, 1);
    EXPECT_EQ(fake.frames, 0);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(MainLoop, NoDriverEndsWithOneWithoutClose) {
    std::string gb = dir.file("x.gb"); // no driver registered for it
    ASSERT_TRUE(write_file(gb, "GB"));
    EXPECT_CANNOT_LOAD(run(gb + "\n" + rom + "\n"), gb);
    EXPECT_EQ(fake.loads, 0);
    EXPECT_EQ(fake.closes, 0);
}

TEST_F(MainLoop, LoadStateOpensPassesAndCloses) {
    fake.script = {{REQ_LOAD_STATE, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n" + state_in + "\n"), 0);
    EXPECT_EQ(fake.load_states, 1);
    EXPECT_EQ(fake.state_read, "STATE-BYTES");
    EXPECT_GE(fake.state_fd, 0);
    EXPECT_FALSE(fd_open(fake.state_fd));
    EXPECT_EQ(fake.frames, 2); // the game went on
    EXPECT_EQ(host_requests, 0u);
}

TEST_F(MainLoop, SaveStateCreatesTheFile) {
    fake.script = {{REQ_SAVE_STATE, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n" + state_out + "\n"), 0);
    EXPECT_EQ(fake.save_states, 1);
    EXPECT_FALSE(fd_open(fake.state_fd));
    EXPECT_EQ(read_file(state_out), "SAVED");
}

TEST_F(MainLoop, LoadAndSaveInOneFrameServesOnlyTheLoad) {
    fake.script = {{REQ_LOAD_STATE | REQ_SAVE_STATE, 0}, {0, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n" + state_in + "\n" + state_out + "\n"), 0);
    EXPECT_EQ(fake.load_states, 1);
    EXPECT_EQ(fake.save_states, 0);
    EXPECT_EQ(fake.frames, 3);
}

TEST_F(MainLoop, QuitAndLoadInOneFrameServesTheLoadAndDropsQuit) {
    fake.script = {{REQ_QUIT_GAME | REQ_LOAD_STATE, 0}, {0, 0}, {0, 1}};
    // Were F7 kept, a second image would be asked for and loaded.
    EXPECT_EQ(run(rom + "\n" + state_in + "\n" + rom + "\n"), 0);
    EXPECT_EQ(fake.load_states, 1);
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.frames, 3);
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(MainLoop, StateRequestWithoutStateOperationsShowsNoPrompt) {
    fake.script = {{REQ_LOAD_STATE, 0}, {REQ_SAVE_STATE, 0}, {0, 1}};
    // The second line would be taken as the state answer if a prompt were shown; instead it is
    // never read, and the program ends after the game.
    EXPECT_EQ(run(ngc + "\n" + state_in + "\n"), 0);
    EXPECT_EQ(fake.load_states, 0);
    EXPECT_EQ(fake.save_states, 0);
    EXPECT_EQ(fake.frames, 3);
    EXPECT_EQ(fake.loads, 1);
}

TEST_F(MainLoop, CancelledStateDialogDropsTheRequest) {
    fake.script = {{REQ_LOAD_STATE | REQ_QUIT_GAME, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n\n" + rom + "\n"), 0);
    EXPECT_EQ(fake.load_states, 0);
    EXPECT_EQ(fake.loads, 1); // F7 was dropped with the cancelled dialog
    EXPECT_EQ(fake.frames, 2);
}

TEST_F(MainLoop, QuitGameAsksForTheNextImage) {
    fake.script = {{REQ_QUIT_GAME, 0}, {0, 1}};
    EXPECT_EQ(run(rom + "\n" + ngc + "\n"), 0);
    EXPECT_EQ(fake.loads, 2);
    EXPECT_EQ(fake.closes, 2);
    EXPECT_EQ(fake.loaded, "NGC");
    EXPECT_EQ(fake.events,
              (std::vector<std::string>{"load", "start", "close", "load", "start", "close"}));
}

TEST_F(MainLoop, EscapeAndQuitInOneFrameClosesAndAsksAgain) {
    fake.script = {{REQ_QUIT_GAME, 1}};
    EXPECT_EQ(run(rom + "\n\n"), 0); // the second question is cancelled
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_EQ(fake.frames, 1);
    EXPECT_EQ(host_requests, 0u);
}

TEST_F(MainLoop, UnopenableStateFileIsDropped) {
    fake.script = {{REQ_SAVE_STATE, 0}, {0, 1}};
    // The prompt accepts the path (its folder exists), but creating the file fails: it is a
    // link into a folder that does not exist.
    std::string link = dir.file("dangling.s00");
    ASSERT_EQ(::symlink((dir.path() + "/no/such/folder/x").c_str(), link.c_str()), 0);
    EXPECT_EQ(run(rom + "\n" + link + "\n"), 0);
    EXPECT_EQ(fake.save_states, 0);
    EXPECT_EQ(fake.frames, 2); // the game went on
    EXPECT_EQ(host_requests, 0u);
    EXPECT_EQ(err, "Cannot save state to " + link + ": No such file or directory\n");
}

// A state file that the driver refuses, and one that cannot be written whole, say so on
// standard error; the game goes on in both cases.
TEST_F(MainLoop, RefusedOrUnwritableStatesSaySo) {
    const std::string other = dir.file("other.s00");
    ASSERT_TRUE(write_file(other, "PCE state bytes"));
    fake.script = {
        {REQ_LOAD_STATE, 0}, {REQ_LOAD_STATE, 0}, {REQ_SAVE_STATE, 0}, {REQ_SAVE_STATE, 0}, {0, 1}};
    // /dev/full takes the open and refuses every byte; /dev/null takes them all but cannot be
    // synced, which is no failure. The prompt asks before replacing either.
    EXPECT_EQ(run(rom + "\n" + other + "\n" + state_in + "\n/dev/full\ny\n/dev/null\ny\n"), 0);
    EXPECT_EQ(fake.load_states, 2);
    EXPECT_EQ(fake.save_states, 2);
    EXPECT_EQ(fake.frames, 5);
    EXPECT_EQ(err.find("/dev/null"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot load state from " + other + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Cannot load state from " + state_in), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot save state to /dev/full: No space left on device\n"),
              std::string::npos)
        << err;
}

// A window close or Ctrl-C during play ends the game through its close and then the program;
// a close already run from a prompt's exit is not run again. A display lost during play ends
// the same way, with exit code 1.
TEST_F(MainLoop, QuitDuringPlayClosesTheGameOnceAndEnds) {
    struct Quit {
        static int run_and_quit() {
            fake.frames++;
            host_quit_requested = true;
            return 0;
        }
        static int run_and_close() {
            fake.frames++;
            fe_close_running_game(); // as the exit from a prompt does
            return 1;
        }
        static int run_and_lose_the_display() {
            fake.frames++;
            host_display_lost = true;
            host_quit_requested = true;
            return 0;
        }
    };
    const struct {
        DriverRunFrame run_frame;
        int code;
    } cases[] = {
        {Quit::run_and_quit, 0}, {Quit::run_and_close, 0}, {Quit::run_and_lose_the_display, 1}};
    for (const auto& c : cases) {
        fake = Fake();
        fe_reset_registry();
        host_quit_requested = false;
        host_display_lost = false;
        fe_register_driver(SYSTEM_NES, "nes", fake_load, c.run_frame, fake_close, fake_start,
                           nullptr, nullptr);
        // a second image would be asked for only if the program went on
        EXPECT_EQ(run(rom + "\n" + rom + "\n"), c.code);
        EXPECT_EQ(fake.frames, 1);
        EXPECT_EQ(fake.closes, 1);
        EXPECT_EQ(fake.loads, 1);
    }
}

TEST_F(MainLoop, ArchiveLoadsItsLastKnownEntry) {
    fake.script = {{0, 1}};
    ASSERT_TRUE(build_zip(dir.file("Pack.zip"), {{"a.ngc", "first"}, {"b.nes", "second"}}));
    EXPECT_EQ(run(dir.file("Pack.zip") + "\n"), 0);
    EXPECT_EQ(fake.loads, 1);
    EXPECT_EQ(fake.loaded, "second");
    EXPECT_STREQ(fe_game_name(), "Pack");
    EXPECT_EQ(fake.closes, 1);
}

TEST_F(MainLoop, NestedArchiveEndsTheProgram) {
    ASSERT_TRUE(build_zip(dir.file("inner.zip"), {{"x.nes", "NES"}}));
    ASSERT_TRUE(build_zip(dir.file("outer.zip"),
                          {{"x.nes", "NES"}, {"inner.zip", read_file(dir.file("inner.zip"))}}));
    EXPECT_CANNOT_LOAD(run(dir.file("outer.zip") + "\n" + rom + "\n"), dir.file("outer.zip"));
    EXPECT_EQ(fake.loads, 0); // id 20 has no driver: no load, no close
    EXPECT_EQ(fake.closes, 0);
}

TEST_F(MainLoop, RefusedArchiveEndsTheProgram) {
    ASSERT_TRUE(write_file(dir.file("bad.zip"), "PK not really"));
    EXPECT_CANNOT_LOAD(run(dir.file("bad.zip") + "\n" + rom + "\n"), dir.file("bad.zip"));
    EXPECT_EQ(fake.loads, 0);
    EXPECT_EQ(fake.closes, 0);
}

// A game in a deep folder: a path of 300 characters answered at the prompt loads it.
TEST_F(MainLoop, LongPathAnsweredAtThePromptLoadsTheGame) {
    std::string path = dir.path();
    while (path.size() < 300 - 60)
        path += "/" + std::string(50, 'd');
    ASSERT_TRUE(make_dirs(path));
    path += "/" + std::string(300 - path.size() - 5, 'g') + ".nes";
    ASSERT_EQ(path.size(), 300u);
    ASSERT_TRUE(write_file(path, "deep rom"));
    fake.script = {{0, 1}};
    EXPECT_EQ(run(path + "\n"), 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(fake.loaded, "deep rom");
    EXPECT_STREQ(fe_image_path(), path.c_str());
}

TEST_F(MainLoop, DamagedArchiveEndsTheProgram) {
    ASSERT_TRUE(build_zip(dir.file("Pack.zip"), {{"b.nes", std::string(5000, 'n')}}));
    std::string z = read_file(dir.file("Pack.zip"));
    z[14] ^= 1; // the CRC-32 in both headers
    z[z.find(std::string("PK\x01\x02", 4)) + 16] ^= 1;
    ASSERT_TRUE(write_file(dir.file("Pack.zip"), z));
    EXPECT_CANNOT_LOAD(run(dir.file("Pack.zip") + "\n"), dir.file("Pack.zip"));
    EXPECT_EQ(fake.loads, 0);
}
