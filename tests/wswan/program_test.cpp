// The real program under Xvfb with WonderSwan images: the window takes the 224 x 144 picture
// (plus the 10-pixel border), turned for a game held vertically, and Escape ends the run with
// exit code 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/window_run.h"
#include "support/ws_images.h"

namespace {

TEST(WsProgram, WindowTakesThePictureTurnedWhenVerticalAndEndsOnEscape) {
    const std::string missing = window_run_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const TempDir temp("hexcart-ws");
    ASSERT_FALSE(temp.path().empty());
    const std::string& dir = temp.path();
    struct Row {
        const char* name;
        uint8_t flags;
        const char* size;
        const char* picture;
    };
    for (const Row& r : {Row{"game.ws", 0x00, "244x164", "224x144"},
                         Row{"vertical.wsc", 0x01, "164x244", "144x224"}}) {
        WsImageSpec spec;
        spec.flags = r.flags;
        spec.code = {0xF4, 0xEB, 0xFD}; // HLT; JMP back to the HLT
        const std::vector<uint8_t> image = ws_build_image(spec);
        const std::string path = dir + "/" + r.name;
        ASSERT_TRUE(write_file(path, std::string(image.begin(), image.end())));
        const std::string out = window_run(path, r.size, r.picture);
        EXPECT_TRUE(window_run_ended_well(out, r.size)) << r.name << ":\n" << out;
    }
}

} // namespace
