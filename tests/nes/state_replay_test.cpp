// NES states carried into a new run: a state saved after a frame and loaded into a freshly
// started machine goes on exactly as the run it came from, and saving and loading at once leaves
// the sound as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "nes/nes.h"
#include "support/files.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/state_replay.h"
#include "support/testroms.h"

namespace {

const std::vector<long> SAVES = {1, 2, 17, 150};

// Timing, sound and scrolling tests: the CPU's cycle phase in the frame, the frame counter's mode,
// the DMC's queued writes and shadow, the PPU's latch, CHR RAM.
TEST(NesStateReplay, NewRunGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::vector<StateReplayCase> cases = {
        {"nes/blargg-and-others/instr_timing/rom_singles/1-instr_timing.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes", 200, SAVES,
         nullptr},
        {"nes/blargg-and-others/sprdma_and_dmc_dma/sprdma_and_dmc_dma.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/pal_apu_tests/04.clock_jitter.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/dmc_tests/status.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/other/window_old_ntsc.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/dmc_dma_during_read4/dma_2007_read.nes", 200, SAVES, nullptr},
        {"nes/blargg-and-others/mmc3_test/4-scanline_timing.nes", 200, SAVES, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}

// The cartridges' sound chips: saves before a chip is first written, while it plays a tone
// (envelopes, sweeps and waves under way) and as it falls silent.
TEST(NesStateReplay, ExpansionSoundGoesOnExactly) {
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    const std::string dir = "nes/nes-audio-tests/build/";
    const std::string vrc6 = dir + "db_vrc6a.nes", vrc6b = dir + "db_vrc6b.nes",
                      vrc7 = dir + "test_vrc7.nes", vrc7_patch = dir + "patch_vrc7.nes",
                      mmc5 = dir + "db_mmc5.nes", n163 = dir + "test_n163_longwave.nes",
                      fiveb = dir + "phase_5b.nes", fiveb_envelope = dir + "envelope_5b.nes";
    const std::vector<StateReplayCase> cases = {
        {vrc6.c_str(), 640, {2, 300, 545, 600}, nullptr},
        {vrc6b.c_str(), 600, {560}, nullptr},
        {vrc7.c_str(), 640, {2, 370, 470, 590}, nullptr},
        {vrc7_patch.c_str(), 640, {400, 560}, nullptr},
        {mmc5.c_str(), 680, {2, 300, 560, 640}, nullptr},
        {n163.c_str(), 680, {2, 300, 560, 610}, nullptr},
        {fiveb.c_str(), 640, {2, 370, 500, 600}, nullptr},
        {fiveb_envelope.c_str(), 640, {400, 560}, nullptr},
    };
    EXPECT_GT(expect_exact_replays(cases), 0);
}

// NSF tunes: the player installs the chips the header names, the disk system's among them (a
// disk image would need the BIOS, which the test ROMs do not include).
TEST(NesStateReplay, NsfChipSoundGoesOnExactly) {
    struct Case {
        const char* nsf;
        long frames;
        std::vector<long> saves;
    };
    const Case cases[] = {
        {"nes/nes-audio-tests/build/db_fds.nsf", 420, {2, 100, 260, 330}},
        {"nes/nes-audio-tests/build/db_n163.nsf", 360, {270, 330}},
    };
    int ran = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.nsf);
        const std::string path = testrom_path(t.nsf);
        std::string bytes;
        if (path.empty() || !read_whole_file(path, &bytes)) continue;
        ++ran;
        TempDir dir("hexcart-nsf-replay");
        // NSF files go by the NES extension.
        for (const StateReplayResult& r :
             state_replay("tune.nes", bytes, t.frames, t.saves, dir.path())) {
            SCOPED_TRACE("state saved after frame " + std::to_string(r.saved_after));
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.first_picture_diff, 0);
            EXPECT_EQ(r.first_audio_diff, 0);
        }
    }
    if (!ran) GTEST_SKIP() << "test ROMs not found under " << testroms_dir();
}

// A disk image under a stand-in BIOS (diskrom.sys in the base folder) whose reset plays the disk
// system's voice: a ramp wave, bent by the modulator's table, fading by its volume envelope.
TEST(NesStateReplay, DiskSoundGoesOnExactly) {
    const uint8_t reset[] = {
        0x78, 0xD8, 0xA2, 0xFF, 0x9A, // SEI; CLD; LDX #$FF; TXS
        0xA9, 0x80, 0x8D, 0x89, 0x40, // $4089 = $80: the wave is writable
        0xA2, 0x00,                   // LDX #0
        0x8A, 0x9D, 0x40, 0x40,       // wave: TXA; STA $4040,X
        0xE8, 0xE0, 0x40, 0xD0, 0xF7, // INX; CPX #$40; BNE wave
        0xA9, 0x00, 0x8D, 0x89, 0x40, // $4089 = 0: play at full master level
        0xA9, 0xA0, 0x8D, 0x80, 0x40, // $4080 = $A0: volume 32
        0xA9, 0x80, 0x8D, 0x87, 0x40, // $4087 = $80: the modulation table is writable
        0xA2, 0x00,                   // LDX #0
        0x8A, 0x8D, 0x88, 0x40,       // table: TXA; STA $4088
        0xE8, 0xE0, 0x20, 0xD0, 0xF7, // INX; CPX #$20; BNE table
        0xA9, 0x40, 0x8D, 0x86, 0x40, // $4086 = $40: modulation frequency
        0xA9, 0x00, 0x8D, 0x87, 0x40, // $4087 = 0: the table runs
        0xA9, 0x8C, 0x8D, 0x84, 0x40, // $4084 = $8C: modulation depth 12
        0xA9, 0x20, 0x8D, 0x82, 0x40, // $4082, $4083: wave frequency $220
        0xA9, 0x02, 0x8D, 0x83, 0x40, //
        0xA9, 0x3F, 0x8D, 0x80, 0x40, // $4080 = $3F: the volume falls, slowly
        0x4C, 0x4D, 0xE0,             // JMP * ($E04D)
    };
    static_assert(sizeof reset == 0x50, "the spin ends the reset code");
    Bytes bios(NES_DISK_BIOS_SIZE, 0);
    std::copy(std::begin(reset), std::end(reset), bios.begin());
    bios[0x50] = 0x40; // RTI at $E050 for NMI and IRQ
    const uint8_t vectors[] = {0x50, 0xE0, 0x00, 0xE0, 0x50, 0xE0};
    std::copy(std::begin(vectors), std::end(vectors), bios.begin() + 0x1FFA);
    const Bytes disk = nes_fds_image({nes_disk_side(0x41424344, {})});

    TempDir dir("hexcart-disk-replay");
    ASSERT_EQ(fe_write_file(dir.file("diskrom.sys").c_str(), bios.data(), int(bios.size())), 1);
    for (const StateReplayResult& r :
         state_replay("disk.nes", std::string(disk.begin(), disk.end()), 150, {2, 30, 70, 110},
                      dir.path())) {
        SCOPED_TRACE("state saved after frame " + std::to_string(r.saved_after));
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.first_picture_diff, 0);
        EXPECT_EQ(r.first_audio_diff, 0);
    }
}

// F6 then F5 at one frame: the sound goes on as without them, bit for bit.
TEST(NesStateReplay, SaveThenLoadLeavesTheSound) {
    struct Case {
        const char* rom;
        int frames;
        int at;
    };
    const Case cases[] = {
        {"nes/blargg-and-others/dmc_tests/status.nes", 120, 40},
        {"nes/nes-audio-tests/build/db_apu.nes", 150, 90},
    };
    int ran = 0;
    for (const Case& t : cases) {
        SCOPED_TRACE(t.rom);
        const std::string path = testrom_path(t.rom);
        std::string rom;
        if (path.empty() || !read_whole_file(path, &rom)) continue;
        ++ran;
        std::string base;
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-click", true, &base));
        fe_reset_registry();
        nes_register();
        uint32_t crc[2] = {};
        for (int pass = 0; pass < 2; ++pass) {
            Bytes image(rom.begin(), rom.end());
            headless_reset();
            ASSERT_TRUE(nes_load_and_start(&image));
            for (int f = 1; f <= t.frames; ++f) {
                ASSERT_EQ(nes_run_frame(), 0);
                if (pass == 1 && f == t.at) {
                    ASSERT_TRUE(nes_save_state_file(base + "game.s00"));
                    ASSERT_TRUE(nes_load_state_file(base + "game.s00"));
                }
            }
            crc[pass] = headless_audio_crc();
            nes_close();
        }
        EXPECT_EQ(crc[1], crc[0]);
        fe_reset_registry();
        nes_remove_base_dir(base);
    }
    if (!ran) GTEST_SKIP() << "test ROMs not found under " << testroms_dir();
}

} // namespace
