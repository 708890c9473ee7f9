// The real program under Xvfb with a Master System and a Game Gear image: the window takes the
// console's picture size (plus the 10-pixel border) and Escape ends the run with exit code 0.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/program_run.h"
#include "support/sms_machine.h"

namespace {

TEST(SmsProgram, BothConsolesShowTheirWindowAndEndOnEscape) {
    std::string why;
    if (!program_can_run(&why)) GTEST_SKIP() << why;
    const TempDir temp("hexcart-sms");
    ASSERT_FALSE(temp.path().empty());
    const std::string& dir = temp.path();
    struct Row {
        const char* name;
        const char* size;
    };
    // The image: display on, then a loop (any code serves; the window size is what counts).
    const std::vector<uint8_t> image =
        sms_image_with_code({0xF3, 0x3E, 0x40, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x18, 0xFE});
    for (const Row& r : {Row{"game.sms", "276x212"}, Row{"game.gg", "180x164"}}) {
        const std::string path = dir + "/" + r.name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        const std::string out = program_run_until_escape(dir, path, r.size);
        EXPECT_NE(out.find(std::string("size=") + r.size + "\n"), std::string::npos)
            << r.name << ":\n"
            << out;
        EXPECT_NE(out.find("rc=0\n"), std::string::npos) << r.name << ":\n" << out;
    }
}

} // namespace
