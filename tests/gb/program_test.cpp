// The real program under Xvfb with a Game Boy test ROM: the 160 x 144 picture in its window, F9
// zooming it and Escape ending the program with exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/testroms.h"
#include "support/window_run.h"

namespace {

TEST(GbProgram, ShowsTheRomZoomsAndEndsOnEscape) {
    const std::string missing = window_run_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    REQUIRE_TESTROM(rom, "gb/acid2/cgb-acid2.gbc");
    const std::string text = window_run(rom, "180x164", "160x144");
    EXPECT_EQ(window_run_field(text, "size"), "180x164") << text;
    EXPECT_GT(std::atoi(window_run_field(text, "colours").c_str()), 4) << text;
    EXPECT_NE(window_run_field(text, "zoomed"), "180x164") << text;
    EXPECT_NE(window_run_field(text, "zoomed"), "") << text;
    EXPECT_EQ(window_run_field(text, "rc"), "0") << text;
    if (HasFailure()) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace
