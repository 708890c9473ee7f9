// Real Master System test programs run through the driver; they report on screen, read back
// from the name table (their fonts put character n in tile n or n + 32).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "frontend/host/host.h"
#include "frontend/host/headless.h"
#include "support/sms_machine.h"
#include "support/testroms.h"

namespace {

struct Press {
    int first, last; // frames
    uint32_t keys;
};

struct ScreenRun {
    std::set<std::string> rows; // every row shown at the end of any frame
    int frames = 0;
};

// Runs until a row contains `done` or the frame limit, holding the keys given.
ScreenRun run_screen(const std::string& path, int max_frames, int font_offset, const char* done,
                     const std::vector<Press>& presses) {
    ScreenRun run;
    std::string bytes;
    if (!read_whole_file(path, &bytes)) return run;
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    if (!sms_load_and_start(&image, SYSTEM_SMS)) return run;
    const SystemDriver* d = sms_driver(SYSTEM_SMS);
    bool finished = false;
    for (int f = 0; f < max_frames && !finished; f++) {
        uint32_t keys = 0;
        for (const Press& p : presses)
            if (f >= p.first && f <= p.last) keys |= p.keys;
        headless_set_keys(keys);
        d->run_frame();
        run.frames = f + 1;
        for (const std::string& row : sms_screen_rows(font_offset)) {
            run.rows.insert(row);
            if (row.find(done) != std::string::npos) finished = true;
        }
    }
    sms_close_image();
    return run;
}

int rows_with(const ScreenRun& run, const char* text) {
    int n = 0;
    for (const std::string& row : run.rows)
        if (row.find(text) != std::string::npos) n++;
    return n;
}

TEST(SmsRoms, ZexdocShowsEveryGroupOk) {
    REQUIRE_TESTROM(path, "sms/zexall-sms/zexdoc.sms");
    const ScreenRun run = run_screen(path, 400000, 0, "Tests complete", {});
    EXPECT_EQ(rows_with(run, "Tests complete"), 1) << "after " << run.frames << " frames";
    EXPECT_EQ(rows_with(run, "ERROR"), 0);
    EXPECT_GE(rows_with(run, " OK"), 67);
}

TEST(SmsRoms, MemtestPassesRamVideoRamAndCartridgeRam) {
    REQUIRE_TESTROM(path, "sms/memtest/SMSmemtest.sms");
    // A button press starts each of the later two parts.
    const ScreenRun run = run_screen(path, 3000, 32, "Cart SRAM tests completed",
                                     {{320, 330, HOST_KEY_S}, {900, 910, HOST_KEY_S}});
    EXPECT_EQ(rows_with(run, "FAILED"), 0);
    EXPECT_GE(rows_with(run, "RAM tests completed"), 3);
}

} // namespace
