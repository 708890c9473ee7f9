// The prompt that replaces the file dialogs, answered from a non-terminal input.
#include <gtest/gtest.h>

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

TEST_F(Prompt, MissingFileIsRefusedAndAskedAgain) {
    std::string missing = dir.file("missing.nes");
    PromptInput in(missing + "\n" + dir.path() + "\n" + file + "\n");
    const char* got = nullptr;
    std::string err = capture_stderr([&] { got = host_choose_image(); });
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
    EXPECT_EQ(err, "No such file: " + missing + "\nNo such file: " + dir.path() + "\n");
}

TEST_F(Prompt, TooLongPathIsRefused) {
    std::string longpath(300, 'a');
    PromptInput in(longpath + "\n\n");
    const char* got = file.c_str();
    std::string err = capture_stderr([&] { got = host_choose_state_file(0, 0); });
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(err, "Path too long\n");
    std::string fits = dir.path() + "/" + std::string(259 - dir.path().size() - 1, 'b');
    ASSERT_EQ(fits.size(), 259u);
    ASSERT_TRUE(write_file(fits, "y"));
    PromptInput in2(fits + "\n");
    got = host_choose_state_file(0, 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), fits);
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

TEST_F(Prompt, SaveToAnExistingFileOrRelativeName) {
    PromptInput in(file + "\nrelative.s00\n");
    const char* got = host_choose_state_file(0, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), file);
    got = host_choose_state_file(0, 1);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "relative.s00");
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

TEST_F(Prompt, TooLongImagePathIsRefusedThenCancelled) {
    PromptInput in(std::string(260, 'p') + "\n");
    const char* got = file.c_str();
    std::string err = capture_stderr([&] { got = host_choose_image(); });
    EXPECT_EQ(got, nullptr); // end of input after the refusal
    EXPECT_EQ(err, "Path too long\n");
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
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && (done = ::waitpid(pid, &status, WNOHANG)) == 0; i++) {
        struct pollfd p = {master, POLLIN, 0}; // drain the echo meanwhile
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
