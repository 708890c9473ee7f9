// The runner and the real program under Xvfb with hand-made cards: one whose display is a
// single line (VDW 0) and one with the usual 240 lines. Both present every frame, and the
// program ends on Escape with exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.h"
#include "support/pce_machine.h"
#include "support/window_run.h"

namespace {

// VDW = vdw through ST0/ST1/ST2, then a jump to itself.
PceBytes card_with_vdw(uint8_t vdw) {
    return pce_card(1, {0x03, 0x0D, 0x13, vdw, 0x23, 0x00, 0x80, 0xFE});
}

// What the built runner prints for the image, "" when it is not built.
std::string runner_output(const std::string& args) {
    const std::string runner = std::string(HEXCART_BINARY_DIR) + "/tools/hexcart-run";
    std::string out;
    if (FILE* p = popen((runner + " " + args + " 2>&1").c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            out += line;
        pclose(p);
    }
    return out;
}

TEST(PceProgram, RunnerPresentsEveryFrameOfAOneLineDisplay) {
    const TempDir temp("hexcart-pce-run");
    ASSERT_FALSE(temp.path().empty());
    const std::string path = temp.file("vdw0.pce");
    pce_write_file(path, card_with_vdw(0));
    const std::string out =
        runner_output("--frames 60 --base '" + temp.path() + "' '" + path + "'");
    if (out.find("system: ") == std::string::npos) GTEST_SKIP() << "runner not built:\n" << out;
    EXPECT_NE(out.find("frames: 60\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pictures: 60\n"), std::string::npos) << out;
}

TEST(PceProgram, WindowFollowsTheDisplayAndEscapeEnds) {
    const std::string missing = window_run_missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    const TempDir temp("hexcart-pce");
    ASSERT_FALSE(temp.path().empty());
    struct Row {
        uint8_t vdw;
        const char* size; // the picture (256 wide, its lines) and the 10-pixel border
        const char* picture;
    } rows[] = {{0, "276x21", "256x1"}, {239, "276x248", "256x228"}};
    for (const Row& r : rows) {
        const std::string path = temp.file("vdw" + std::to_string(r.vdw) + ".pce");
        pce_write_file(path, card_with_vdw(r.vdw));
        const std::string out = window_run(path, r.size, r.picture);
        EXPECT_TRUE(window_run_ended_well(out, r.size)) << int(r.vdw) << ":\n" << out;
    }
}

} // namespace
