// The prompt that replaces the file dialogs, answered from a non-terminal input.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "fe_test_support.h"

namespace {

class Prompt : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        file = dir.file("game.nes");
        ASSERT_TRUE(write_file(file, "x"));
    }
    TempDir dir;
    std::string file;
};

// Runs f with its standard error captured.
template <typename F> std::string capture_stderr(F f) {
    ::testing::internal::CaptureStderr();
    f();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace

TEST_F(Prompt, ReadsOneAnswerAndTrimsBlanks) {
    PromptInput in("  " + file + " \t\r\n" + file + "\n");
    const char* got = host_choose_image();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
    got = host_choose_image();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
    EXPECT_EQ(host_choose_image(), nullptr); // end of input
}

TEST_F(Prompt, LastLineWithoutLineEnd) {
    PromptInput in(file);
    const char* got = host_choose_image();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
}

TEST_F(Prompt, EmptyLineAndEndOfInputCancel) {
    {
        PromptInput in("\n" + file + "\n");
        EXPECT_EQ(host_choose_image(), nullptr);
    }
    {
        PromptInput in("   \n");
        EXPECT_EQ(host_choose_state_file(0, 0), nullptr);
    }
    {
        PromptInput in("");
        EXPECT_EQ(host_choose_state_file(0, 1), nullptr);
    }
}

// A missing path is no such file; a folder or a FIFO (whose open would wait for a writer) is
// not a file. Each is refused and the question asked again, for reading and for writing.
TEST_F(Prompt, MissingFileFolderAndFifoAreRefusedAndAskedAgain) {
    const std::string missing = dir.file("missing.nes");
    const std::string fifo = dir.file("pipe.nes");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    PromptInput in(missing + "\n" + dir.path() + "\n" + fifo + "\n" + file + "\n" + dir.path() +
                   "\n" + dir.path() + "/\n" + fifo + "\n" + dir.file("new.s00") + "\n");
    const char* image = nullptr;
    const char* save = nullptr;
    std::string err = capture_stderr([&] {
        image = host_choose_image();
        save = host_choose_state_file(0, 1);
    });
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::string(image), file);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(std::string(save), dir.file("new.s00"));
    EXPECT_EQ(err, "No such file: " + missing + "\nNot a file: " + dir.path() +
                       "\nNot a file: " + fifo + "\nNot a file: " + dir.path() +
                       "\nNot a file: " + dir.path() + "/\nNot a file: " + fifo + "\n");
}

// Any path the system takes is an answer; what it refuses is said with its reason, and one
// that cannot be held at all (PATH_MAX or more) is too long. Each refusal asks again.
TEST_F(Prompt, LongPathsAreTakenAndSystemRefusalsSaid) {
    std::string deep = dir.path();
    while (deep.size() < 300 - 60)
        deep += "/" + std::string(50, 'f');
    ASSERT_TRUE(make_dirs(deep));
    const std::string fits = deep + "/" + std::string(300 - deep.size() - 1, 'b');
    ASSERT_EQ(fits.size(), 300u);
    ASSERT_TRUE(write_file(fits, "y"));
    const std::string long_name = dir.file(std::string(NAME_MAX + 1, 'n'));
    const std::string in_a_file = file + "/x.nes";
    const std::string too_long = dir.path() + std::string(PATH_MAX, '/') + "game.nes";
    struct {
        int save;
        std::string answer, said;
    } cases[] = {
        {0, fits, ""},
        {1, deep + "/new.s00", ""},
        {0, long_name, "File name too long: " + long_name + "\n"},
        {1, long_name, "File name too long: " + long_name + "\n"},
        {1, dir.file(std::string(NAME_MAX + 1, 'd') + "/x.s00"),
         "File name too long: " + dir.file(std::string(NAME_MAX + 1, 'd')) + "\n"},
        {0, in_a_file, "No such file: " + in_a_file + "\n"},
        {0, too_long, "Path too long\n"},
        {1, too_long, "Path too long\n"},
    };
    for (const auto& c : cases) {
        PromptInput in(c.answer + "\n");
        const char* got = nullptr;
        std::string err = capture_stderr([&] { got = host_choose_state_file(0, c.save); });
        EXPECT_EQ(err, c.said) << c.answer;
        if (c.said.empty()) {
            ASSERT_NE(got, nullptr) << c.answer;
            EXPECT_EQ(std::string(got), c.answer);
        } else {
            EXPECT_EQ(got, nullptr) << c.answer; // asked again: the end of input cancels
        }
    }
    PromptInput in(long_name + "\n" + fits + "\n");
    const char* got = nullptr;
    std::string err = capture_stderr([&] { got = host_choose_image(); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), fits);
    EXPECT_EQ(err, "File name too long: " + long_name + "\n");
}

TEST_F(Prompt, EndlessLineIsRefusedWithoutKeepingIt) {
    // A megabyte without a line end (a device on standard input) is refused as too long and the
    // next line is read as the answer.
    PromptInput in(std::string(1 << 20, 'z') + "\n   " + file + "\n");
    const char* got = nullptr;
    std::string err = capture_stderr([&] { got = host_choose_image(); });
    EXPECT_EQ(err, "Path too long\n");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
}

TEST_F(Prompt, SaveNeedsAnExistingFolder) {
    std::string in_missing = dir.file("nowhere/state.s00");
    std::string fresh = dir.file("new.s00");
    PromptInput in(in_missing + "\n" + fresh + "\n");
    const char* got = nullptr;
    std::string err = capture_stderr([&] { got = host_choose_state_file(0, 1); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), fresh); // the file may be new
    EXPECT_EQ(err, "No such folder: " + dir.file("nowhere") + "\n");
}

// At "Replace PATH? (y/n)": y and yes replace, n and no do not (then the path is asked again,
// here cancelled), in any letter case; anything else asks again. A new name needs no question.
TEST_F(Prompt, SaveToAnExistingFileAsksBeforeReplacingIt) {
    struct Case {
        const char* answers;
        bool replaced;
    };
    const Case cases[] = {
        {"y\n", true},        {"Y\n", true},         {"yes\n", true},
        {" YeS \n", true},    {"n\n", false},        {"NO\n", false},
        {"maybe\ny\n", true}, {"maybe\nn\n", false}, {"\nyep\nyes\n", true},
    };
    for (const Case& c : cases) {
        // After the answers an empty line: it cancels the path question asked again after a no.
        PromptInput in(file + "\n" + c.answers + "\n");
        const char* got = host_choose_state_file(0, 1);
        if (c.replaced) {
            ASSERT_NE(got, nullptr) << c.answers;
            EXPECT_EQ(std::string(got), file) << c.answers;
        } else {
            EXPECT_EQ(got, nullptr) << c.answers;
        }
    }
    PromptInput in("relative.s00\n");
    const char* got = host_choose_state_file(0, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "relative.s00");
    EXPECT_EQ(read_file(file), "x"); // the prompt itself never writes
}

TEST_F(Prompt, SaveNeverNamesTheLoadedImage) {
    // The image itself, and the same file through a link, are refused without a question.
    FrontendState state;
    const std::string link = dir.file("link.nes");
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    ASSERT_EQ(fe_set_current_game(file.c_str()), 1);
    const std::string fresh = dir.file("new.s00");
    PromptInput in(file + "\n" + link + "\n" + fresh + "\n");
    const char* got = nullptr;
    std::string err = capture_stderr([&] { got = host_choose_state_file(0, 1); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), fresh);
    EXPECT_EQ(err, "Cannot write over the loaded image: " + file +
                       "\nCannot write over the loaded image: " + link + "\n");
    fe_set_current_game("");
}

TEST(PromptPath, AnswersAsPeopleTypeAndPasteThem) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_FALSE(home.empty());
    struct Case {
        const char* answer;
        std::string path;
    };
    const Case cases[] = {
        {"  /roms/game.nes \t", "/roms/game.nes"},
        {"'/roms/My Games/a b.nes'", "/roms/My Games/a b.nes"},
        {"\"/roms/My Games/a b.nes\"", "/roms/My Games/a b.nes"},
        {"'/roms/it\\s.nes'", "/roms/it\\s.nes"}, // inside quotes a backslash stays
        {"/roms/My\\ Games/a\\ b.nes", "/roms/My Games/a b.nes"},
        {"/roms/a\\\\b.nes", "/roms/a\\b.nes"},
        {"/roms/trailing\\ ", "/roms/trailing "}, // an escaped last blank is kept
        {"/roms/two\\\\ ", "/roms/two\\"},        // an escaped backslash, then a blank
        {"'/roms/open.nes", "'/roms/open.nes"},   // one quote alone is part of the name
        {"'x\"", "'x\""},
        {"''", ""},
        {"~/games/x.nes", home + "/games/x.nes"},
        {"'~/My Games/x.nes'", home + "/My Games/x.nes"},
        {"~", home},
        {"~user/x.nes", "~user/x.nes"},
        {"/roms/~/x.nes", "/roms/~/x.nes"},
        {"   ", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_prompt_answer_path(c.answer), c.path) << c.answer;
}

TEST_F(Prompt, QuotedAndEscapedAnswersFindTheFile) {
    const std::string spaced = dir.file("My Game.nes");
    ASSERT_TRUE(write_file(spaced, "n"));
    const std::string escaped = dir.path() + "/My\\ Game.nes";
    PromptInput in("'" + spaced + "'\n" + escaped + "\n");
    for (int i = 0; i < 2; i++) {
        const char* got = host_choose_image();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), spaced);
    }
}

TEST_F(Prompt, OpenStateNeedsAnExistingFile) {
    std::string missing = dir.file("none.s00");
    PromptInput in(missing + "\n");
    const char* got = file.c_str();
    std::string err = capture_stderr([&] { got = host_choose_state_file(0, 0); });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(err, "No such file: " + missing + "\n");
}

TEST_F(Prompt, AnyTypeOfFileIsReturned) {
    std::string txt = dir.file("notes.txt");
    ASSERT_TRUE(write_file(txt, "t"));
    PromptInput in(txt + "\n");
    const char* got = host_choose_image();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), txt);
}

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

namespace {

// Reads from fd until text has appeared or about five seconds have passed.
bool wait_for_text(int fd, const std::string& text, std::string* seen) {
    for (int i = 0; i < 100 && seen->find(text) == std::string::npos; i++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        seen->append(buf, size_t(n));
    }
    return seen->find(text) != std::string::npos;
}

// Waits about five seconds for the child on the terminal to end with 0, draining its echo
// meanwhile; kills it when it does not. Closes the terminal.
void expect_child_ends_well(pid_t pid, int master, const std::string& seen) {
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; i++) {
        struct pollfd p = {master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            if (::read(master, buf, sizeof buf) <= 0) ::usleep(50000);
        }
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the prompt did not return: " << seen;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    }
    ::close(master);
}

} // namespace

TEST_F(Prompt, TerminalUsesReadlineWithThePrompt) {
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal";
    if (pid == 0) {
        const char* got = host_choose_image();
        _exit(got && file == got ? 0 : 1);
    }
    std::string seen;
    EXPECT_TRUE(wait_for_text(master,
                              "Image file (nes gb gbc sgb npc ngp gg sms zip ws wsc pce sgx toc), "
                              "empty to cancel: ",
                              &seen))
        << seen;
    std::string missing = dir.file("gone.nes") + "\r";
    ASSERT_EQ(::write(master, missing.data(), missing.size()), ssize_t(missing.size()));
    EXPECT_TRUE(wait_for_text(master, "No such file: " + dir.file("gone.nes"), &seen)) << seen;
    std::string answer = "  " + file + "\r";
    ASSERT_EQ(::write(master, answer.data(), answer.size()), ssize_t(answer.size()));
    expect_child_ends_well(pid, master, seen);
}

#include <sys/ioctl.h>

// Text typed before the first question answers it; keys typed during play are thrown away
// before the next question.
TEST_F(Prompt, TerminalKeepsTypeaheadDiscardsPlayKeysAndCompletesNamesWithBlanks) {
    ASSERT_EQ(::mkdir(dir.file("My Games").c_str(), 0755), 0);
    const std::string spaced = dir.file("My Games/a game.nes");
    ASSERT_TRUE(write_file(spaced, "n"));
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) GTEST_SKIP() << "no pseudo-terminal";
    if (pid == 0) {
        auto wait_pending = [] {
            int pending = 0;
            for (int i = 0; i < 500 && pending == 0; i++) {
                ::ioctl(STDIN_FILENO, FIONREAD, &pending);
                if (pending == 0) ::usleep(10000);
            }
            return pending > 0;
        };
        const bool typed_ahead = wait_pending();
        const char* got = host_choose_image();
        const bool first = typed_ahead && got && file == got;
        host_prompt_playing();
        std::fputs("playing\n", stdout);
        std::fflush(stdout);
        const bool typed_in_play = wait_pending();
        ::setenv("HOME", dir.path().c_str(), 1);
        got = host_choose_image();
        _exit(first && typed_in_play && got && spaced == got ? 0 : 1);
    }
    const std::string typed = file + "\r";
    ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    std::string seen;
    EXPECT_TRUE(wait_for_text(master, "playing", &seen)) << seen;
    // The same path again, typed while the game plays: taken, it would answer the question.
    seen.clear();
    ASSERT_EQ(::write(master, typed.data(), typed.size()), ssize_t(typed.size()));
    EXPECT_TRUE(wait_for_text(master, "empty to cancel: ", &seen)) << seen;
    // Tab after "~/My" completes the folder with its blank escaped; Tab after "a" the file.
    const std::string keys = "~/My\t";
    ASSERT_EQ(::write(master, keys.data(), keys.size()), ssize_t(keys.size()));
    EXPECT_TRUE(wait_for_text(master, "My\\ Games/", &seen)) << seen;
    ASSERT_EQ(::write(master, "a\t", 2), 2);
    EXPECT_TRUE(wait_for_text(master, "a\\ game.nes", &seen)) << seen;
    ASSERT_EQ(::write(master, "\r", 1), 1);
    expect_child_ends_well(pid, master, seen);
}
