// The real program under Xvfb with a Master System and a Game Gear image: the window takes the
// console's picture size (plus the 10-pixel border) and Escape ends the run with exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/sms_machine.h"
#include "support/window_run.h"

namespace {

TEST(SmsProgram, BothConsolesShowTheirWindowAndEndOnEscape) {
    const std::string missing = window_run_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const TempDir temp("hexcart-sms");
    ASSERT_FALSE(temp.path().empty());
    const std::string& dir = temp.path();
    struct Row {
        const char* name;
        const char* size;
        const char* picture;
    };
    // The image: display on, then a loop (any code serves; the window size is what counts).
    const std::vector<uint8_t> image =
        sms_image_with_code({0xF3, 0x3E, 0x40, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x18, 0xFE});
    for (const Row& r :
         {Row{"game.sms", "276x212", "256x192"}, Row{"game.gg", "180x164", "160x144"}}) {
        const std::string path = dir + "/" + r.name;
        ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
        const std::string out = window_run(path, r.size, r.picture);
        EXPECT_TRUE(window_run_ended_well(out, r.size)) << r.name << ":\n" << out;
    }
}

} // namespace
