// Whole-machine robustness of the Neo Geo Pocket core: seeded random images, images cut at every
// header boundary, header fields at their extremes, and real samples with flipped bytes, all
// through the driver operations the main loop calls, with random pad input. Nothing may crash,
// trip the sanitizers or hang, and the core never writes a file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <random>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "support/ngp_cart.h"
#include "support/testroms.h"

namespace {

constexpr int FRAMES = 40;

int file_count(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int n = 0;
    while (readdir(d))
        ++n;
    closedir(d);
    return n;
}

class NgpRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        char path[] = "/tmp/hexcart-ngp-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        base = std::string(path) + "/";
        ASSERT_TRUE(fe_set_base_dir(base.c_str()));
        ASSERT_TRUE(fe_set_current_game((base + "game.ngc").c_str()));
        fe_reset_registry();
        ngp_register();
        before = file_count(base);
    }
    void TearDown() override {
        EXPECT_EQ(file_count(base), before) << "the core wrote a file";
        rmdir(base.c_str());
        fe_reset_registry();
    }
    // Loads through the driver of the id and runs frames with random keys; with sound_code the
    // shared RAM is random too and the sound CPU is released.
    void run(std::vector<uint8_t>* image, int id, std::mt19937* rng, bool sound_code = false) {
        const SystemDriver* d = fe_find_driver(id);
        ASSERT_NE(d, nullptr);
        headless_reset();
        // less than the cartridge header is refused; close follows, as the main loop calls it
        const bool cartridge = image->size() >= 0x30;
        ASSERT_EQ(d->load_image(int(image->size()), image->data()), cartridge ? 1 : 0);
        if (!cartridge) {
            d->close();
            return;
        }
        ASSERT_EQ(d->start(), 1);
        if (sound_code) {
            for (uint32_t a = 0x7000; a < 0x8000; ++a)
                ngp_mem->ram[a] = uint8_t((*rng)());
            ngp_mem->ram[0xB9] = 0x55;
        }
        for (int f = 0; f < FRAMES; ++f) {
            headless_set_keys((*rng)() & 0x3FF & ~HOST_KEY_ESCAPE);
            d->run_frame();
        }
        d->close();
    }
    std::string base;
    int before = 0;
};

TEST_F(NgpRobustness, RandomImages) {
    std::mt19937 rng(20261216);
    const size_t sizes[] = {0, 1, 0x1C, 0x2F, 0x30, 0x200, 0x10000, 0x200001};
    for (int round = 0; round < 64; ++round) {
        size_t size = sizes[size_t(round) % 8];
        std::vector<uint8_t> image(size);
        for (auto& b : image)
            b = uint8_t(rng());
        // Half of them start inside their own random code.
        if (size >= 0x30 && (round & 1)) {
            uint32_t start = 0x200000 + uint32_t(rng() % size);
            for (int i = 0; i < 4; ++i)
                image[0x1C + size_t(i)] = uint8_t(start >> (8 * i));
        }
        SCOPED_TRACE(round);
        run(&image, (round & 2) ? SYSTEM_NGP : SYSTEM_NGPC, &rng, (round & 4) != 0);
    }
}

TEST_F(NgpRobustness, HeaderBoundariesAndExtremes) {
    std::mt19937 rng(7);
    NgpCartFields fields;
    std::vector<uint8_t> full = ngp_make_cart(fields, {0x68, 0xFE});
    for (size_t cut : {size_t(0), size_t(0x1C), size_t(0x20), size_t(0x22), size_t(0x23),
                       size_t(0x24), size_t(0x30)}) {
        std::vector<uint8_t> image(full.begin(), full.begin() + long(cut));
        run(&image, SYSTEM_NGPC, &rng);
    }
    const uint32_t starts[] = {0, 0xFFFFFFFF, 0x00FFFFFF, 0x3FFFFF, 0x9FFFFF, 0xBFFF, 0x7000};
    for (uint32_t start : starts) {
        fields.start = start;
        std::vector<uint8_t> image = ngp_make_cart(fields, {});
        run(&image, SYSTEM_NGPC, &rng);
    }
    // Every per-game fix on a tiny image.
    const uint16_t pairs[][2] = {{0, 16}, {4660, 161}, {51, 33}, {65, 5},
                                 {65, 6}, {97, 4},     {89, 5},  {0xFFFF, 0xFF}};
    for (const auto& p : pairs) {
        fields = NgpCartFields{};
        fields.catalogue = p[0];
        fields.sub = uint8_t(p[1]);
        fields.size = 0x30;
        std::vector<uint8_t> image = ngp_make_cart(fields, {});
        run(&image, SYSTEM_NGP, &rng);
    }
}

TEST_F(NgpRobustness, SamplesWithFlippedBytes) {
    REQUIRE_TESTROM(path, "ngp/samples/SAMPLE_CC900.ngp");
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, &bytes));
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> image(bytes.begin(), bytes.end());
        for (int k = 0; k < 1 + round * 4; ++k)
            image[rng() % image.size()] ^= uint8_t(1u << (rng() % 8));
        SCOPED_TRACE(round);
        run(&image, SYSTEM_NGPC, &rng);
    }
}

} // namespace
