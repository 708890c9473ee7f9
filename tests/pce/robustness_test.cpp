// Whole-machine robustness of the PC Engine core: cards of random bytes in every awkward size,
// real test ROMs cut short and corrupted, state files cut short or crafted, backup files of any
// size and TOC texts of random bytes, all through the driver operations the main loop calls.
// Nothing may crash, trip the sanitizers, hang, leave a refused state half applied, or destroy the
// backup file.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "support/pce_machine.h"
#include "support/testroms.h"

namespace {

bool inside(const uint8_t* p, size_t n, const uint8_t* base, size_t size) {
    return base && p >= base && size_t(p - base) <= size && size - size_t(p - base) >= n;
}

class PceRobustness : public ::testing::Test {
  protected:
    void TearDown() override {
        pce_shutdown();
        std::remove(wram().c_str());
    }
    static std::string wram() { return pce_test_base() + "wram.dat"; }

    // Every page shows a whole bank of the machine's own memory.
    std::string stray_pages() const {
        std::string stray;
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = pce_map.page[i];
            const bool ok =
                p == pce_map.io || p == pce_map.open_bank ||
                inside(p, PCE_BANK_SIZE, pce_map.rom, size_t(pce_map.rom_banks) * PCE_BANK_SIZE) ||
                inside(p, PCE_BANK_SIZE, pce_cd_ram(), PCE_CD_RAM_SIZE) ||
                inside(p, PCE_BANK_SIZE, pce_state->ram, sizeof pce_state->ram) ||
                p == pce_backup_ram;
            if (!ok) stray += " page" + std::to_string(i);
        }
        return stray;
    }
    void frames(std::mt19937* rng, int n) {
        for (int i = 0; i < n; ++i) {
            headless_set_keys((*rng)() & 0xFF);
            pce_run_frame();
            ASSERT_EQ(stray_pages(), "");
        }
        headless_set_keys(0);
        headless_clear_audio();
    }
    bool boot(PceBytes image) {
        image_ = std::move(image);
        return pce_boot(&image_);
    }
    // Cut, flipped and crafted states: the machine runs on after each; a short one changes
    // nothing.
    void exercise_states(std::mt19937* rng) {
        const PceBytes state = pce_save_state_bytes();
        ASSERT_EQ(state.size(), PCE_STATE_SIZE);
        for (int k = 0; k < 12; ++k) {
            SCOPED_TRACE("state corruption " + std::to_string(k));
            PceBytes bad = state;
            if (k % 3 == 0) {
                bad.resize((*rng)() % PCE_STATE_SIZE);
                const PceBytes before = pce_save_state_bytes();
                pce_load_state_bytes(bad);
                EXPECT_EQ(pce_save_state_bytes(), before) << "a short state changed the machine";
                continue;
            }
            if (k % 3 == 1) {
                for (int i = 0; i < 64; ++i)
                    bad[(*rng)() % bad.size()] ^= static_cast<uint8_t>(1 + (*rng)() % 255);
            } else {
                for (uint8_t& b : bad) // all random
                    b = static_cast<uint8_t>((*rng)());
            }
            pce_load_state_bytes(bad);
            frames(rng, 2);
        }
    }
    PceBytes image_;
};

// Random bytes without the opcodes that stall a random program for long: block moves.
void fill_random(std::mt19937* rng, PceBytes* b) {
    for (uint8_t& x : *b) {
        x = static_cast<uint8_t>((*rng)());
        if (x == 0x73 || x == 0xC3 || x == 0xD3 || x == 0xE3 || x == 0xF3) x = 0x8D;
    }
}

TEST_F(PceRobustness, RandomCardsOfEverySize) {
    std::mt19937 rng(6280);
    const int sizes[] = {1,
                         511,
                         8192,
                         8192 + 512,
                         6 * 8192,
                         48 * 8192,
                         32 * 8192 + 512,
                         320 * 8192,
                         100 * 8192 + 77};
    for (int size : sizes) {
        SCOPED_TRACE("size " + std::to_string(size));
        PceBytes image(static_cast<size_t>(size), 0);
        fill_random(&rng, &image);
        if (size < 8192) { // no whole bank after the copier header: no card
            EXPECT_FALSE(boot(image));
            continue;
        }
        ASSERT_TRUE(boot(image));
        frames(&rng, 8);
        exercise_states(&rng);
    }
}

TEST_F(PceRobustness, RandomCodeWithBlockMoves) {
    std::mt19937 rng(1987);
    for (int round = 0; round < 3; ++round) {
        PceBytes image(4 * 8192);
        for (uint8_t& x : image)
            x = static_cast<uint8_t>(rng());
        ASSERT_TRUE(boot(image));
        frames(&rng, 6);
    }
}

TEST_F(PceRobustness, ProgramsThatTakeNoTimeStillEndTheirFrames) {
    for (uint8_t op : {0x54, 0x0B, 0xFC}) {
        PceBytes image(8192, op); // CSL, undefined opcodes: no cycles at all
        ASSERT_TRUE(boot(image));
        headless_reset();
        std::mt19937 rng(op);
        frames(&rng, 2);
    }
}

TEST_F(PceRobustness, RealRomsCutAndCorrupted) {
    std::mt19937 rng(44100);
    for (const char* rom : {"pce/loading_screen/loading_screen.pce", "pce/soundtest/beep.pce"}) {
        std::string bytes;
        const std::string path = testrom_path(rom);
        if (path.empty() || !read_whole_file(path, &bytes))
            GTEST_SKIP() << "test ROM not found: " << rom;
        const PceBytes good(bytes.begin(), bytes.end());
        // cut at the copier-header and bank boundaries and just around them
        for (size_t cut : {size_t(1), size_t(511), size_t(512), size_t(513), size_t(8191),
                           size_t(8192), size_t(8193), good.size() - 1}) {
            if (cut > good.size()) continue;
            SCOPED_TRACE(std::string(rom) + " cut at " + std::to_string(cut));
            // no whole bank after the copier header: no card
            const bool whole_bank = cut >= 8192;
            ASSERT_EQ(boot(PceBytes(good.begin(), good.begin() + long(cut))), whole_bank);
            if (whole_bank) frames(&rng, 3);
        }
        for (int k = 0; k < 6; ++k) {
            PceBytes bad = good;
            for (int i = 0; i < 32; ++i)
                bad[rng() % bad.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
            // reset vectors at their extremes: the I/O page, page 0, the last byte
            const uint16_t vectors[] = {0x0000, 0x1FFF, 0xFFFF};
            const size_t header = bad.size() % 8192;
            const size_t vec = header + 0x1FFE;
            if (vec + 1 < bad.size()) {
                bad[vec] = static_cast<uint8_t>(vectors[k % 3]);
                bad[vec + 1] = static_cast<uint8_t>(vectors[k % 3] >> 8);
            }
            ASSERT_TRUE(boot(bad));
            frames(&rng, 4);
            exercise_states(&rng);
        }
    }
}

TEST_F(PceRobustness, BackupFilesOfAnySizeAndFailedLoadsKeepThem) {
    std::mt19937 rng(8192);
    for (size_t size : {size_t(0), size_t(1), size_t(8191), size_t(8192), size_t(20000)}) {
        PceBytes file(size);
        for (uint8_t& b : file)
            b = static_cast<uint8_t>(rng());
        pce_write_file(wram(), file);
        ASSERT_TRUE(boot(pce_card(1)));
        // only a file of exactly 8 KB is loaded; any other is left as it is
        const bool whole = size == PCE_BACKUP_SIZE;
        for (size_t i = 0; i < PCE_BACKUP_SIZE; ++i)
            ASSERT_EQ(pce_backup_ram[i], whole ? file[i] : 0) << size;
        pce_close();
        EXPECT_EQ(pce_read_file(wram()), file) << size;
    }
    // a refused CD load, then close: the file stays as it is
    const PceBytes kept = pce_read_file(wram());
    fe_set_base_dir(pce_test_base().c_str());
    for (int k = 0; k < 20; ++k) {
        PceBytes toc(rng() % 600);
        for (uint8_t& b : toc)
            b = static_cast<uint8_t>(k % 2 ? "0123456789 DataAudio\n"[rng() % 21] : rng());
        if (pce_load_image_cd(int(toc.size()), toc.data())) pce_start();
        pce_close();
    }
    EXPECT_EQ(pce_read_file(wram()), kept);
}

TEST_F(PceRobustness, RandomTocTexts) {
    std::mt19937 rng(75);
    for (int k = 0; k < 200; ++k) {
        PceBytes toc(rng() % 2000);
        for (uint8_t& b : toc)
            b = static_cast<uint8_t>(k % 2 ? "0123456789 :DataAudio\n"[rng() % 22] : rng());
        pce_toc_parse(int(toc.size()), toc.data());
        ASSERT_GE(pce_last_track, 0);
        ASSERT_LT(pce_last_track, PCE_TOC_MAX_ENTRIES);
    }
}

} // namespace
