// Whole-machine robustness of the Game Boy core: seeded random images under every controller
// kind, images cut at every header boundary, header fields at their extremes, and state files
// cut, flipped and crafted, all through the driver operations the main loop calls. Nothing here
// may crash, hang, trip the sanitizers, leave a refused state half applied or touch a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "gb/gb.h"
#include "support/gb_machine.h"
#include "support/testroms.h"

namespace {

const std::string kDir = std::string(HEXCART_BINARY_DIR) + "/";
// One file per process: ctest runs the cases of this program side by side.
const std::string kState = kDir + "gb_robustness." + std::to_string(getpid()) + ".st";

class GbRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        fe_reset_registry();
        gb_register();
        driver = fe_find_driver(SYSTEM_GB);
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override {
        fe_reset_registry();
        std::remove(kState.c_str());
    }
    // Load, start and run; returns whether the image was taken. Close is always called.
    bool run(std::vector<uint8_t>* image, int frames) {
        headless_reset();
        const bool loaded =
            driver->load_image(int(image->size()), image->data()) && driver->start();
        for (int f = 0; loaded && f < frames; f++)
            driver->run_frame();
        if (!loaded) driver->close();
        return loaded;
    }
    void state_op(bool save, const std::string& bytes = {}) {
        if (!save) {
            std::FILE* f = std::fopen(kState.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        const int fd = host_open(kState.c_str(), save ? 1 : 0);
        (save ? driver->save_state : driver->load_state)(fd);
        host_close(fd);
    }
    std::string saved() {
        state_op(true);
        std::string bytes;
        read_whole_file(kState, &bytes);
        return bytes;
    }
    const SystemDriver* driver = nullptr;
};

void fill_random(std::mt19937* rng, std::vector<uint8_t>* image, size_t from) {
    for (size_t i = from; i < image->size(); i++)
        (*image)[i] = uint8_t((*rng)());
}

TEST_F(GbRobustness, RandomCodeUnderEveryControllerKind) {
    std::mt19937 rng(1234);
    for (int kind = 0; kind <= 0xFF; kind++) {
        std::vector<uint8_t> image = gb_make_image(4, uint8_t(kind), 1, uint8_t(kind % 7));
        fill_random(&rng, &image, 0x150);
        fill_random(&rng, &image, 0);
        image[0x147] = uint8_t(kind);
        image[0x148] = uint8_t(kind % 9);
        image[0x149] = uint8_t(kind % 7);
        image[0x143] = uint8_t(kind & 0x80);
        image[0x146] = kind % 3 == 0 ? 3 : 0;
        image[0x100] = 0xC3, image[0x101] = 0x50, image[0x102] = 0x01; // into the random code
        SCOPED_TRACE(kind);
        ASSERT_TRUE(run(&image, 12));
        for (uint32_t a = 0; a < 0x10000; a += 0x81)
            gb_mem_read(a);
        driver->close();
    }
}

TEST_F(GbRobustness, ImagesCutAtEveryHeaderBoundary) {
    std::vector<uint8_t> full = gb_make_image(4, 0x1B, 1, 3);
    const size_t cuts[] = {0,     1,     0x100, 0x104, 0x134, 0x143, 0x146,  0x147,
                           0x148, 0x149, 0x14D, 0x14F, 0x150, 0x151, 0x4000, 0x7FFF};
    for (size_t cut : cuts) {
        std::vector<uint8_t> image(full.begin(), full.begin() + long(cut));
        const bool loaded = run(&image, 5);
        EXPECT_EQ(loaded, cut >= 0x150) << cut;
        if (loaded) {
            gb_mem_write(0x2000, 0x55); // a bank far past the image's end
            if (cut <= 0x4000) {
                EXPECT_EQ(gb_mem_read(0x4000), 0xFF) << "padding past the end";
            }
            driver->close();
        }
    }
}

TEST_F(GbRobustness, HeaderFieldsAtTheirExtremes) {
    for (int field : {0x143, 0x146, 0x147, 0x148, 0x149})
        for (int value :
             {0x00, 0x01, 0x03, 0x05, 0x06, 0x08, 0x09, 0x7F, 0x80, 0xC0, 0xFD, 0xFE, 0xFF}) {
            std::vector<uint8_t> image = gb_make_image(2, 0x13, 0, 3);
            image[size_t(field)] = uint8_t(value);
            const bool loaded = run(&image, 3);
            if (field == 0x148) {
                EXPECT_EQ(loaded, value <= 8) << value;
            }
            if (!loaded) continue;
            for (uint16_t bank : {0, 1, 7, 0x1F, 0x7F, 0xFF}) {
                gb_mem_write(0x2000, uint8_t(bank));
                gb_mem_write(0x3000, 1);
                gb_mem_write(0x4000, uint8_t(bank));
                gb_mem_write(0x0000, 0x0A);
                gb_mem_write(0xA000, 0x12);
                gb_mem_read(0xA000);
                gb_mem_read(0x7FFF);
            }
            driver->close();
        }
}

TEST_F(GbRobustness, DamagedStatesLoadOrAreRefusedWhole) {
    std::mt19937 rng(99);
    for (uint8_t color : {uint8_t(0), uint8_t(0x80)})
        for (uint8_t sgb : {uint8_t(0), uint8_t(3)}) {
            std::vector<uint8_t> image = gb_make_image(8, 0x1B, 2, 3, color, sgb);
            ASSERT_TRUE(run(&image, 10));
            const std::string good = saved();
            // Cut anywhere short of the end: refused, the machine exactly as it was.
            for (size_t cut : {size_t(0), size_t(2), size_t(4), size_t(8196), good.size() / 2,
                               good.size() - 300, good.size() - 2}) {
                state_op(false, good.substr(0, cut));
                ASSERT_EQ(saved(), good) << int(color) << " " << int(sgb) << " cut " << cut;
            }
            // Random bytes flipped all over: loads, and the machine keeps running.
            for (int round = 0; round < 6; round++) {
                std::string bad = good;
                for (int i = 0; i < 400; i++)
                    bad[rng() % bad.size()] = char(rng());
                bad[0] = char(color ? 3 : 2);
                state_op(false, bad);
                for (int f = 0; f < 3; f++)
                    driver->run_frame();
            }
            driver->close();
        }
}

TEST_F(GbRobustness, FailedLoadsTouchNoFile) {
    const std::string keep = kDir + "gb_robustness_keep." + std::to_string(getpid()) + ".st";
    std::FILE* f = std::fopen(keep.c_str(), "wb");
    std::fputs("not a state", f);
    std::fclose(f);
    std::vector<uint8_t> image = gb_make_image(2, 0x03, 0, 3);
    ASSERT_TRUE(run(&image, 2));
    const int fd = host_open(keep.c_str(), 0);
    driver->load_state(fd);
    host_close(fd);
    driver->close();
    std::string after;
    ASSERT_TRUE(read_whole_file(keep, &after));
    EXPECT_EQ(after, "not a state");
    std::remove(keep.c_str());
}

} // namespace
