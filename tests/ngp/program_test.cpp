// The real program under Xvfb with a Neo Geo Pocket Color sample named .ngp: its 160 x 152 colour
// picture in the window, F9 zooming it and Escape ending the program with exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/testroms.h"
#include "support/window_run.h"

namespace {

TEST(NgpProgram, ShowsTheSampleZoomsAndEndsOnEscape) {
    const std::string missing = window_run_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    REQUIRE_TESTROM(rom, "ngp/samples/SAMPLE_CC900.ngp");
    const std::string text = window_run(rom, "180x172", "160x152");
    EXPECT_EQ(window_run_field(text, "size"), "180x172") << text;
    // A colour picture, not the plain white of a colour game run as monochrome.
    EXPECT_GT(std::atoi(window_run_field(text, "colours").c_str()), 2) << text;
    EXPECT_NE(window_run_field(text, "zoomed"), "180x172") << text;
    EXPECT_NE(window_run_field(text, "zoomed"), "") << text;
    EXPECT_EQ(window_run_field(text, "rc"), "0") << text;
    if (HasFailure()) std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace
