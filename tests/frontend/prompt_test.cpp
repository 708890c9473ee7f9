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
