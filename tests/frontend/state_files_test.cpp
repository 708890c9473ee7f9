// State files through the real drivers and the main loop's state-file path: every console takes
// its own state and refuses, before anything changes, another console's state, files of the
// wrong size (a huge sparse one included, measured and not read) and its own state cut short.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "support/files.h"
#include "support/gb_machine.h"
#include "support/nes_images.h"
#include "support/pce_machine.h"
#include "support/sms_machine.h"
#include "support/ws_images.h"

namespace {

using Image = std::vector<uint8_t>;

struct Console {
    const char* name;
    int id;
    Image image;
    bool fixed_size = true; // false: a file of blocks (NES), checked block by block
    bool marked = false;    // the file names what it is (a signature, a hardware type)
};

std::vector<Console> consoles() {
    WsImageSpec ws;
    ws.code = ws_counting_program();
    ws.colour = 0;
    WsImageSpec wsc = ws;
    wsc.colour = 1;
    wsc.save_type = 0x02; // 32 KB SRAM: the state carries it
    return {
        {"nes", SYSTEM_NES, nes_spin_image(), false, true},
        {"gb", SYSTEM_GB, gb_make_image(2, 0x00, 0, 0), true, true},        // 8 KB of RAM saved
        {"gb_ram32k", SYSTEM_GB, gb_make_image(2, 0x02, 0, 3), true, true}, // MBC1, 32 KB RAM
        {"sgb", SYSTEM_GB, gb_make_image(2, 0x00, 0, 0, 0x00, 0x03), true, true},
        {"gbc", SYSTEM_GBC, gb_make_image(2, 0x02, 0, 3, 0x80), true, true},
        {"sms", SYSTEM_SMS, sms_image_with_code({0x18, 0xFE})}, // JR to itself
        {"pce", SYSTEM_PCE, pce_card(4)},
        {"ws", SYSTEM_WS, ws_build_image(ws)},
        {"wsc_sram", SYSTEM_WSC, ws_build_image(wsc)},
    };
}

class StateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        fe_reset_registry();
        fe_register_all_cores();
    }
    void TearDown() override {
        close();
        fe_reset_registry();
    }

    // Loads and starts the console's image in a fresh base folder and runs a few frames.
    void boot(Console* c) {
        close();
        headless_reset();
        ASSERT_EQ(fe_set_base_dir(dir_.file("base").c_str()), 1);
        ASSERT_EQ(fe_set_current_game(dir_.file(std::string("game.") + c->name).c_str()), 1);
        driver_ = fe_find_driver(c->id);
        ASSERT_NE(driver_, nullptr) << c->name;
        ASSERT_NE(driver_->load_state, nullptr);
        ASSERT_NE(driver_->save_state, nullptr);
        image_ = c->image;
        ASSERT_EQ(driver_->load_image(int(image_.size()), image_.data()), 1) << c->name;
        ASSERT_NE(driver_->start(), 0) << c->name;
        for (int f = 0; f < 3; f++)
            ASSERT_EQ(driver_->run_frame(), 0) << c->name;
    }
    void close() {
        if (driver_) driver_->close();
        driver_ = nullptr;
    }
    // The state saved now, through the main loop's path.
    std::string save() {
        const std::string path = dir_.file("now.state");
        EXPECT_EQ(fe_run_state_file(driver_->save_state, path.c_str(), 1), 1);
        return read_file(path);
    }
    // Loads the file at path as F5 does; returns the result and what was said on standard error.
    int load(const std::string& path, std::string* said) {
        ::testing::internal::CaptureStderr();
        const int done = fe_run_state_file(driver_->load_state, path.c_str(), 0);
        *said = ::testing::internal::GetCapturedStderr();
        return done;
    }

    TempDir dir_{"hexcart-state-files"};
    const SystemDriver* driver_ = nullptr;
    Image image_;
};

// A file of `size` bytes holding `head` at its start and zeros (a hole) after it.
bool write_sparse(const std::string& path, const std::string& head, int64_t size) {
    if (!write_file(path, head)) return false;
    return ::truncate(path.c_str(), off_t(size)) == 0;
}

TEST_F(StateFiles, EachConsoleRefusesForeignOddSizedAndCutFilesAndChangesNothing) {
    std::vector<Console> all = consoles();
    // Every console's own state, saved after a few frames.
    std::vector<std::string> own;
    for (Console& c : all) {
        ASSERT_NO_FATAL_FAILURE(boot(&c));
        own.push_back(save());
        ASSERT_GT(own.back().size(), 16u) << c.name;
    }
    constexpr int64_t HUGE_FILE = int64_t(3) << 30;

    for (size_t i = 0; i < all.size(); i++) {
        Console& c = all[i];
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(boot(&c));
        for (int f = 0; f < 5; f++) // on past the moment of its own state
            ASSERT_EQ(driver_->run_frame(), 0);
        const int64_t size = int64_t(own[i].size());
        struct Case {
            std::string what;
            std::string path;
        };
        std::vector<Case> cases;
        auto add = [&](const std::string& what, const std::string& bytes, int64_t length) {
            const std::string path = dir_.file(std::string(c.name) + "-" + what);
            ASSERT_TRUE(write_sparse(path, bytes, length)) << what;
            cases.push_back({what, path});
        };
        for (size_t j = 0; j < all.size(); j++)
            if (j != i) add(std::string("state of ") + all[j].name, own[j], int64_t(own[j].size()));
        add("zeros, one byte short", "", size - 1);
        add("zeros, one byte over", "", size + 1);
        if (c.marked) {
            add("zeros of its own size", "", size);
            std::string renamed = own[i]; // hardware type 2 <-> 3, "SNSS" -> "RNSS"
            renamed[0] = char(renamed[0] ^ 1);
            add("own state with another first word", renamed, size);
        }
        add("3 GB of zeros", "", HUGE_FILE);
        if (c.fixed_size) {
            add("own state in a 3 GB file", own[i], HUGE_FILE);
            add("own state, one byte over", own[i] + std::string(1, '\0'), size + 1);
        }
        add("own state cut by one byte", own[i].substr(0, own[i].size() - 1), size - 1);
        add("own state cut in half", own[i].substr(0, own[i].size() / 2), size / 2);
        add("empty", "", 0);

        const std::string before = save();
        for (const Case& t : cases) {
            std::string said;
            EXPECT_EQ(load(t.path, &said), 0) << t.what;
            EXPECT_EQ(said, "Cannot load state from " + t.path + "\n") << t.what;
            EXPECT_TRUE(save() == before) << t.what << ": the machine changed";
        }
        // Its own state is taken, and the game goes on.
        const std::string good = dir_.file(std::string(c.name) + "-own");
        ASSERT_TRUE(write_file(good, own[i]));
        std::string said;
        EXPECT_EQ(load(good, &said), 1);
        EXPECT_EQ(said, "");
        EXPECT_EQ(driver_->run_frame(), 0);
    }
}

} // namespace
