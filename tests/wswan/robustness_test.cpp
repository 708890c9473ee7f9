// Whole-machine robustness of the WonderSwan core: seeded random and damaged images, footers at
// their extremes, state files cut short or filled with noise, and battery files of any size, all
// through the driver operations the main loop calls. Nothing may crash, trip the sanitizers or
// hang; a refused state changes nothing; no save file is lost by a failed load.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "support/nes_machine.h"
#include "support/ws_images.h"
#include "wswan/machine.h"
#include "wswan/wswan.h"

namespace {

class WsRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("ws-robust", true, &base_));
    }
    void TearDown() override {
        ws_close();
        headless_set_keys(0);
        nes_remove_base_dir(base_);
    }
    // Runs frames with random keys (never Escape or the request keys).
    void run(std::mt19937* rng, int n) {
        for (int i = 0; i < n; i++) {
            headless_set_keys((*rng)() & 0x3F3);
            ws_run_frame();
        }
        headless_set_keys(0);
        host_requests = 0;
    }
    std::string state() {
        const std::string path = base_ + "probe.sta";
        EXPECT_TRUE(ws_save_state_file(path));
        return file_bytes(path);
    }
    std::string base_;
    std::vector<uint8_t> image_;
};

TEST_F(WsRobustness, RandomImagesRunWithStatesInBetween) {
    const int sizes[] = {0x10000, 0x10001, 0x18000, 0x20000, 0x80000, 0x100000, 0x100003};
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        image_.resize(size_t(sizes[seed % 7]));
        for (auto& b : image_)
            b = uint8_t(rng());
        // Odd seeds jump into the random code at once; even ones keep the random reset vector.
        if (seed & 1) {
            const size_t end = image_.size();
            image_[end - 16] = 0xEA;
            image_[end - 15] = image_[end - 14] = 0;
            image_[end - 13] = 0x00;
            image_[end - 12] = 0xF0;
        }
        ASSERT_EQ(ws_load_image(int(image_.size()), image_.data()), 1) << seed;
        ASSERT_EQ(ws_start(), 1);
        run(&rng, 12);
        const std::string path = base_ + "r.sta";
        ASSERT_TRUE(ws_save_state_file(path));
        run(&rng, 6);
        ASSERT_TRUE(ws_load_state_file(path));
        run(&rng, 6);
        ws_close();
    }
}

TEST_F(WsRobustness, TruncatedImagesAndFooterExtremes) {
    const WsImageSpec spec{0x20000, 0x03, 0x01, 1, 0x01, 0x27, ws_counting_program()};
    const std::vector<uint8_t> whole = ws_build_image(spec);
    // Cut at every footer boundary and below one bank.
    for (int cut : {0, 1, 9, 10, 16, 0xFFFF, 0x10000, 0x10001, 0x1FFF6, 0x1FFFA, 0x1FFFF}) {
        image_.assign(whole.begin(), whole.begin() + cut);
        const int loaded = ws_load_image(cut, image_.empty() ? nullptr : image_.data());
        EXPECT_EQ(loaded, cut >= 0x10000 ? 1 : 0) << cut;
        if (loaded && ws_start()) {
            std::mt19937 rng{unsigned(cut)};
            run(&rng, 3);
        }
        ws_close();
    }
    // Every footer byte at 00h, FFh and flipped.
    std::mt19937 rng(7);
    for (int distance = 1; distance <= 10; distance++) {
        for (int v : {0x00, 0xFF, -1}) {
            image_ = whole;
            uint8_t& b = image_[image_.size() - size_t(distance)];
            b = v < 0 ? uint8_t(~b) : uint8_t(v);
            ASSERT_EQ(ws_load_image(int(image_.size()), image_.data()), 1);
            ASSERT_EQ(ws_start(), 1);
            run(&rng, 2);
            ws_close();
        }
    }
}

TEST_F(WsRobustness, DamagedStatesLoadSafelyOrChangeNothing) {
    for (uint8_t save_type : {0x00, 0x02, 0x20}) {
        WsImageSpec spec;
        spec.code = ws_counting_program();
        spec.save_type = save_type;
        image_ = ws_build_image(spec);
        ASSERT_TRUE(ws_load_and_start(&image_));
        std::mt19937 rng(save_type);
        run(&rng, 2);
        const std::string good = state();
        const std::string path = base_ + "d.sta";
        // Cut at each block boundary and one byte short of it: refused whole.
        for (size_t cut :
             {size_t(0), size_t(75), size_t(76), size_t(80), size_t(65620), size_t(66471)}) {
            const std::string before = state();
            ASSERT_EQ(fe_write_file(path.c_str(), good.data(), int(cut)), 1);
            ASSERT_TRUE(ws_load_state_file(path));
            EXPECT_EQ(state(), before) << "cut at " << cut;
        }
        // Noise of the full length, then of every block mixed into a good file: loads safely.
        for (int round = 0; round < 6; round++) {
            std::string noisy = good;
            for (size_t i = 0; i < noisy.size(); i++)
                if (round == 0 || rng() % 16 == 0) noisy[i] = char(rng());
            ASSERT_EQ(fe_write_file(path.c_str(), noisy.data(), int(noisy.size())), 1);
            ASSERT_TRUE(ws_load_state_file(path));
            run(&rng, 3);
        }
        ws_close();
    }
}

// A battery file of the cartridge's size is loaded and written back at close; one of any other
// size is neither loaded nor written over. A refused image writes no battery file.
TEST_F(WsRobustness, BatteryFilesOfAnySizeAndFailedLoadsKeepThem) {
    std::mt19937 rng(3);
    const std::string sram = base_ + "SAVE/game.srm";
    for (int size : {0, 1, 100, 0x2000, 0x2001, 0x50000}) {
        std::string file(size_t(size), '\0');
        for (auto& c : file)
            c = char(rng());
        ASSERT_EQ(fe_write_file(sram.c_str(), file.data(), size), 1);
        WsImageSpec spec;
        spec.save_type = 0x01; // 8 KB
        spec.code = ws_counting_program();
        image_ = ws_build_image(spec);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(ws_load_and_start(&image_));
        if (size != 0x2000) {
            EXPECT_EQ(ws_machine->cart_sram[0], 0) << size;
        }
        run(&rng, 2);
        ws_close();
        ::testing::internal::GetCapturedStderr();
        if (size == 0x2000) {
            EXPECT_EQ(file_bytes(sram).size(), 0x2000u) << size;
        } else {
            EXPECT_EQ(file_bytes(sram), file) << size;
        }
        const std::string kept = file_bytes(sram);
        std::vector<uint8_t> tiny(100, 0xFF);
        EXPECT_EQ(ws_load_image(int(tiny.size()), tiny.data()), 0);
        ws_close();
        EXPECT_EQ(file_bytes(sram), kept);
    }
}

} // namespace
