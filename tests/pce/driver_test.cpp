// The driver operations: registration, the state file round trip and its refusals, crafted
// states, and the backup RAM file "wram.dat".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "support/pce_machine.h"
#include "support/pce_video.h"

namespace {

// Where two state files first differ, for failure messages; "" when they are equal.
std::string difference(const PceBytes& a, const PceBytes& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "first difference at offset " + std::to_string(i) + " of " + std::to_string(a.size()) +
           " / " + std::to_string(b.size());
}

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::remove(wram().c_str());
        // a loop that writes a counter to VRAM and the backup RAM
        const PceBytes code = {
            0xA9, 0xF7, 0x53, 0x08,             // LDA #0xF7; TAM MPR3 (backup RAM at 0x6000)
            0xEE, 0x00, 0x60,                   // INC 0x6000
            0x03, 0x02, 0x13, 0x55, 0x23, 0x66, // ST0 #2; ST1 #0x55; ST2 #0x66
            0x80, 0xF5,                         // BRA back to the INC
        };
        image_ = pce_card(2, code);
        ASSERT_TRUE(pce_boot(&image_));
    }
    void TearDown() override { pce_shutdown(); }
    static std::string wram() { return pce_test_base() + "wram.dat"; }
    PceBytes image_;
};

TEST_F(DriverTest, RegistersThreeDrivers) {
    fe_reset_registry();
    pce_register();
    const struct {
        int id;
        const char* ext;
    } want[] = {{SYSTEM_PCE, "pce"}, {SYSTEM_SGX, "sgx"}, {SYSTEM_PCE_CD, "toc"}};
    for (const auto& w : want) {
        const SystemDriver* d = fe_find_driver(w.id);
        ASSERT_NE(d, nullptr) << w.ext;
        EXPECT_STREQ(d->extension, w.ext);
        EXPECT_NE(d->load_state, nullptr);
        EXPECT_NE(d->save_state, nullptr);
    }
    EXPECT_EQ(fe_driver_count(), 3);
    EXPECT_TRUE(pce_state_fields_cover_record());
}

TEST_F(DriverTest, SaveLoadSaveGivesIdenticalBytes) {
    for (int f = 0; f < 5; ++f)
        pce_run_frame();
    const PceBytes first = pce_save_state_bytes();
    ASSERT_EQ(first.size(), PCE_STATE_SIZE);
    const uint16_t pc = pce_state->regs.pc;
    const uint16_t word = pce_state->vdc[0].vram[0];
    for (int f = 0; f < 5; ++f)
        pce_run_frame();
    pce_load_state_bytes(first);
    EXPECT_EQ(pce_state->regs.pc, pc);
    EXPECT_EQ(pce_state->vdc[0].vram[0], word);
    EXPECT_EQ(difference(pce_save_state_bytes(), first), "");
    // little-endian fields at their offsets
    EXPECT_EQ(first[0] | first[1] << 8, pc);
    EXPECT_EQ(first[8] | first[9] << 8, PCE_CYCLES_PER_LINE);
    // the caches are rebuilt from VRAM after a load
    EXPECT_EQ(pce_video_cache->vdc[0].tile_dirty[0], 1);
}

TEST_F(DriverTest, ShortStateIsRefusedWhole) {
    pce_run_frame();
    const PceBytes before = pce_save_state_bytes();
    PceBytes other = before;
    other[2] ^= 0xFF; // A
    other.resize(PCE_STATE_SIZE - 1);
    pce_load_state_bytes(other);
    EXPECT_EQ(difference(pce_save_state_bytes(), before), "");
    pce_load_state_bytes(PceBytes());
    EXPECT_EQ(difference(pce_save_state_bytes(), before), "");
}

TEST_F(DriverTest, CraftedStateIsMaskedAndRecomputed) {
    PceBytes s = pce_save_state_bytes();
    auto put16 = [&s](size_t at, uint16_t v) {
        s[at] = static_cast<uint8_t>(v);
        s[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    std::memset(&s[8], 0x7F, 8);              // cycles per line and left: huge
    put16(32820, 0xFFFF);                     // VCE address
    s[34880 + 66115] = 0xFF;                  // selected register
    put16(34880 + 66048 + 2 * VDC_HDR, 0x7F); // 1024 pixels wide
    put16(34880 + 66048 + 2 * VDC_MWR, 0xFF);
    put16(34880 + 66122, 1000);       // map width not a power of two
    put16(34880 + 66124, 4000);       // display width
    std::memset(&s[167200], 0xFF, 5); // pad shifts
    s[167217] = 0xFF;                 // multitap index
    std::memset(&s[167458], 0xFF, 6); // wave indexes
    s[167464] = 0xFF;                 // channel select
    put16(34880 + 66048 + 2 * VDC_VDW, 0x00EF);
    put16(34880 + 66132, 0xFFFF);                  // last display line: not VDW's
    put16(34880 + 66048 + 2 * VDC_CR, 0x1000);     // increment 64
    put16(34880 + 66112, 7);                       // increment: not CR's
    put16(34880 + 66144 + 66048 + 2 * VDC_HDR, 3); // VDC 1: HDR set, its width left at 0
    pce_load_state_bytes(s);
    const PceState& st = *pce_state;
    EXPECT_EQ(st.regs.cycles_per_line, PCE_CYCLES_PER_LINE);
    EXPECT_LE(st.regs.cycles_left, PCE_CYCLES_PER_LINE);
    EXPECT_EQ(st.vce_address, 0x1FF);
    EXPECT_EQ(st.vdc[0].selected, 0x1F);
    EXPECT_EQ(st.vdc[0].display_width, 512);
    EXPECT_EQ(st.vdc[0].map_width, 128);
    EXPECT_EQ(st.vdc[0].last_line, 0xEF);
    EXPECT_EQ(st.vdc[0].display_height, 0xF0);
    EXPECT_EQ(st.vdc[0].increment, 64);
    EXPECT_EQ(st.vdc[1].display_width, 32);
    EXPECT_EQ(st.vdc[1].map_width, 0) << "a map size not yet set stays unset";
    EXPECT_EQ(st.vdc[1].last_line, 255) << "VDW not yet written: the display ends at 255";
    EXPECT_EQ(st.pad_shift[0], 8);
    EXPECT_LE(st.tap_index, 4);
    EXPECT_EQ(st.wave_index[5], 31);
    EXPECT_EQ(st.psg_select, 7);
    headless_reset();
    for (int f = 0; f < 3; ++f)
        pce_run_frame();
    EXPECT_EQ(headless_frames_presented(), 3u);
}

TEST_F(DriverTest, BackupRamFileLifecycle) {
    // closing writes 8192 bytes even when the game never touched the backup RAM
    PceBytes plain = pce_card(1);
    ASSERT_TRUE(pce_boot(&plain));
    pce_close();
    EXPECT_EQ(pce_read_file(wram()).size(), PCE_BACKUP_SIZE);
    // a game's saves are read at load, survive resets and are written back
    PceBytes saves(PCE_BACKUP_SIZE, 0);
    saves[0] = 40;
    saves[100] = 0xAB;
    pce_write_file(wram(), saves);
    ASSERT_TRUE(pce_boot(&image_));
    EXPECT_EQ(pce_backup_ram[100], 0xAB);
    pce_run_frame();
    pce_close();
    const PceBytes after = pce_read_file(wram());
    ASSERT_EQ(after.size(), PCE_BACKUP_SIZE);
    EXPECT_NE(after[0], 40) << "the game counts in its backup RAM";
    EXPECT_EQ(after[100], 0xAB);
    // a failed CD load (no system card) leaves the file alone; so does closing after it
    PceBytes toc = {'1', ' ', 'D', 'a', 't', 'a', ' ', '0', ' ', '2', ' ', '0', ' ', '0', '\n'};
    EXPECT_EQ(pce_load_image_cd(static_cast<int>(toc.size()), toc.data()), 0);
    pce_close();
    EXPECT_EQ(pce_read_file(wram()), after);
}

} // namespace
