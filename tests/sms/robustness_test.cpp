// Whole-machine robustness of the Master System and Game Gear core: seeded random and damaged
// images, and damaged state files, through the driver operations the main loop calls. Nothing may
// crash, trip the sanitizers or hang, a refused state changes nothing, and a state file is never
// written by a load.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "sms/sms.h"
#include "support/sms_machine.h"
#include "support/testroms.h"

namespace {

constexpr int FRAMES = 20;

void run_frames(std::mt19937* rng, int id, int n) {
    const SystemDriver* d = sms_driver(id);
    for (int f = 0; f < n; f++) {
        headless_set_keys((*rng)() & 0x3FF & ~HOST_KEY_ESCAPE);
        d->run_frame();
    }
    headless_set_keys(0);
}

std::vector<uint8_t> random_bytes(std::mt19937* rng, size_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b)
        x = uint8_t((*rng)());
    return b;
}

TEST(SmsRobustness, RandomImagesOfEverySizeRunOrAreRefused) {
    std::mt19937 rng(20260);
    const size_t sizes[] = {0,
                            1,
                            511,
                            512,
                            513,
                            1024,
                            16383,
                            16384,
                            16385,
                            16896,
                            32767,
                            32768,
                            33280,
                            49152,
                            65536,
                            262656,
                            524288,
                            4194304 + 16384,
                            4194304 + 512 + 7};
    for (int id : {SYSTEM_SMS, SYSTEM_GG}) {
        for (size_t size : sizes) {
            std::vector<uint8_t> image = random_bytes(&rng, size);
            if (sms_load_and_start(&image, id)) {
                EXPECT_GE(sms_bank_count, 2) << size;
                EXPECT_LE(sms_bank_count, SMS_MAX_BANKS) << size;
                run_frames(&rng, id, FRAMES);
            } else {
                EXPECT_LE(size, 512u) << "refused " << size;
            }
            sms_close_image();
        }
    }
}

TEST(SmsRobustness, DamagedTestRomsKeepRunning) {
    REQUIRE_TESTROM(path, "sms/memtest/SMSmemtest.sms");
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, &bytes));
    const std::vector<uint8_t> real(bytes.begin(), bytes.end());
    std::mt19937 rng(77);
    // Cut at every bank and header boundary, then with flipped bytes.
    for (size_t cut : {size_t(1024), size_t(16384), size_t(16384 + 512), size_t(32768),
                       size_t(49152), real.size() - 1}) {
        std::vector<uint8_t> image(real.begin(), real.begin() + long(cut));
        ASSERT_TRUE(sms_load_and_start(&image, SYSTEM_SMS)) << cut;
        run_frames(&rng, SYSTEM_SMS, FRAMES);
        sms_close_image();
    }
    for (int round = 0; round < 8; round++) {
        std::vector<uint8_t> image = real;
        for (int i = 0; i < 64; i++)
            image[rng() % image.size()] ^= uint8_t(1u << (rng() % 8));
        ASSERT_TRUE(sms_load_and_start(&image, round & 1 ? SYSTEM_GG : SYSTEM_SMS));
        run_frames(&rng, round & 1 ? SYSTEM_GG : SYSTEM_SMS, FRAMES);
        sms_close_image();
    }
}

// Offsets where the state file's records begin: VDP, memory, CPU, EI flag, FM image, PSG, end.
constexpr size_t STATE_BOUNDARIES[] = {0,     16384, 16492, 24684, 32876, 65644,
                                       65656, 65796, 65800, 65864, 66048};

TEST(SmsRobustness, DamagedStatesAreRefusedOrLoadSafely) {
    REQUIRE_TESTROM(path, "sms/memtest/SMSmemtest.sms");
    std::vector<uint8_t> image;
    ASSERT_TRUE(sms_load_file_and_start(path, &image));
    std::mt19937 rng(4242);
    run_frames(&rng, SYSTEM_SMS, 60);
    const std::vector<uint8_t> good = sms_save_state_bytes();
    ASSERT_EQ(good.size(), size_t(SMS_STATE_SIZE));

    // Cut at every record boundary (and one byte either side): refused, nothing changes, and the
    // file that was offered is still there as it was.
    for (size_t at : STATE_BOUNDARIES) {
        for (long delta : {-1L, 0L, 1L}) {
            const long size = long(at) + delta;
            if (size < 0 || size == SMS_STATE_SIZE) continue;
            std::vector<uint8_t> cut(good.begin(),
                                     good.begin() + std::min(size, long(good.size())));
            while (cut.size() < size_t(size))
                cut.push_back(0xEE);
            for (uint8_t& b : cut)
                b ^= 0x5A;
            sms_load_state_bytes(cut);
            std::string on_disk;
            ASSERT_TRUE(read_whole_file(sms_state_file_path(), &on_disk));
            EXPECT_EQ(on_disk.size(), cut.size());
            EXPECT_EQ(sms_save_state_bytes(), good) << "size " << size;
        }
    }
    // Whole files with flipped bytes or random contents load clamped and run.
    for (int round = 0; round < 12; round++) {
        std::vector<uint8_t> bad = round < 6 ? good : random_bytes(&rng, size_t(SMS_STATE_SIZE));
        if (round < 6)
            for (int i = 0; i < 200; i++)
                bad[STATE_BOUNDARIES[1] + rng() % (SMS_STATE_SIZE - STATE_BOUNDARIES[1])] ^=
                    uint8_t(rng());
        sms_load_state_bytes(bad);
        run_frames(&rng, SYSTEM_SMS, FRAMES);
    }
    sms_close_image();
}

} // namespace
