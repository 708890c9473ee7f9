/*
 * Tests the driver registry: how file names map to system ids, which driver a lookup returns, the
 * cap on registrations, and the order in which the program's cores register. Each test creates a
 * FrontendState before touching the registry, and the first test shows the count is 0 right after
 * it. Zip and toc map by extension with no driver registered, but only zip counts as known without
 * one. register_design_table fills the registry with the same fourteen rows that
 * CoresRegisterInOrder checks the real cores against.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "fe_test_support.h"

namespace {

// Does nothing; passed for rows that support states so that load_state and save_state are
// non-null.
void state_nop(StreamHandle) {}

void register_design_table() {
    struct Row {
        int id;
        const char* ext;
        bool state;
    };
    // Id 11 is registered twice, ngc before npc, which LookupTakesFirstEntry relies on; the three
    // Neo Geo Pocket rows take null state hooks.
    const Row rows[] = {{5, "sgb", true},   {3, "gb", true},    {4, "gbc", true},
                        {12, "ngp", false}, {11, "ngc", false}, {11, "npc", false},
                        {9, "ws", true},    {10, "wsc", true},  {6, "pce", true},
                        {7, "sgx", true},   {8, "toc", true},   {14, "nes", true},
                        {15, "sms", true},  {16, "gg", true}};
    // A failed ASSERT_EQ returns only from this helper, not from the calling test.
    for (const Row& r : rows)
        ASSERT_EQ(fe_register_driver(r.id, r.ext, load_ok, run_stop, close_nop, start_ok,
                                     r.state ? state_nop : nullptr, r.state ? state_nop : nullptr),
                  1);
}

} // namespace

TEST(Registry, ZipAndTocBeforeRegistration) {
    FrontendState state;
    EXPECT_EQ(fe_driver_count(), 0);
    EXPECT_EQ(fe_is_known_id(SYSTEM_ZIP), 1);
    EXPECT_EQ(fe_is_known_id(SYSTEM_NES), 0);
    EXPECT_EQ(fe_id_from_extension("disc.toc"), SYSTEM_PCE_CD);
    EXPECT_EQ(fe_id_from_extension("disc.TOC"), SYSTEM_PCE_CD);
    EXPECT_EQ(fe_id_from_extension("a.ZiP"), SYSTEM_ZIP);
    EXPECT_EQ(fe_id_from_extension("game.nes"), SYSTEM_UNKNOWN);
    EXPECT_EQ(fe_find_driver(SYSTEM_NES), nullptr);
    EXPECT_EQ(fe_is_known_id(SYSTEM_PCE_CD), 0); // toc maps, but is not known until registered
}

TEST(Registry, ExtensionTable) {
    FrontendState state;
    register_design_table();
    EXPECT_EQ(fe_driver_count(), 14);
    struct Case {
        const char* name;
        int id;
    };
    // Only the text after the last dot of the last path component counts, compared without letter
    // case and exactly: "game.nes.bak", "a.nesx", "a.ne" and "dir.v2/game" give 1, the result for
    // unmatched names, while "dir/a.b.sms" gives 15.
    const Case cases[] = {
        {"GAME.NES", 14},   {"game.Nes", 14},
        {"game.nes", 14},   {"game.nes.bak", 1},
        {"game", 1},        {"", 1},
        {"dir.v2/game", 1}, {"/roms/x.y/Game", 1},
        {"a.gb", 3},        {"a.GBC", 4},
        {"a.sgb", 5},       {"a.pce", 6},
        {"a.sgx", 7},       {"a.toc", 8},
        {"a.ws", 9},        {"a.wsc", 10},
        {"a.ngc", 11},      {"a.npc", 11},
        {"a.ngp", 12},      {"a.sms", 15},
        {"a.gg", 16},       {"a.zip", 20},
        {"a.", 1},          {"a.nesx", 1},
        {"a.ne", 1},        {"dir/a.b.sms", 15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fe_id_from_extension(c.name), c.id) << c.name;
    // A null name gives the same result as a name with no extension.
    EXPECT_EQ(fe_id_from_extension(nullptr), 1);
}

TEST(Registry, LookupTakesFirstEntry) {
    FrontendState state;
    register_design_table();
    // This id was registered with ngc and then npc; the first entry, ngc, is returned.
    const SystemDriver* d = fe_find_driver(SYSTEM_NGPC);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->extension, "ngc");
    EXPECT_EQ(d->load_state, nullptr);
    EXPECT_EQ(d->save_state, nullptr);
    const SystemDriver* nes = fe_find_driver(SYSTEM_NES);
    ASSERT_NE(nes, nullptr);
    EXPECT_STREQ(nes->extension, "nes");
    EXPECT_EQ(nes->load_image, load_ok);
    EXPECT_EQ(nes->run_frame, run_stop);
    EXPECT_EQ(nes->close, close_nop);
    EXPECT_EQ(nes->start, start_ok);
    EXPECT_EQ(fe_find_driver(2), nullptr);
    EXPECT_EQ(fe_find_driver(0), nullptr);
    // 20 is known though no driver registered it, like zip before registration; 13 and 17 to 19
    // were never registered.
    for (int id : {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 20})
        EXPECT_EQ(fe_is_known_id(id), 1);
    for (int id : {0, 1, 2, 13, 17, 18, 19})
        EXPECT_EQ(fe_is_known_id(id), 0);
}

TEST(Registry, BoundAndExtensionCut) {
    FrontendState state;
    // Registering "nesx" stores "nes": only the first three characters of the extension are kept.
    EXPECT_EQ(
        fe_register_driver(14, "nesx", load_ok, run_stop, close_nop, start_ok, nullptr, nullptr),
        1);
    EXPECT_STREQ(fe_find_driver(14)->extension, "nes");
    // Starts at 1 because the registration above already holds one slot, so this fills exactly
    // MAX_DRIVERS.
    for (int i = 1; i < MAX_DRIVERS; i++)
        ASSERT_EQ(
            fe_register_driver(40, "zz", load_ok, run_stop, close_nop, start_ok, nullptr, nullptr),
            1);
    EXPECT_EQ(fe_driver_count(), MAX_DRIVERS);
    // When full, registration returns 0 and the count and known ids stay as they were.
    EXPECT_EQ(
        fe_register_driver(41, "yy", load_ok, run_stop, close_nop, start_ok, nullptr, nullptr), 0);
    EXPECT_EQ(fe_driver_count(), MAX_DRIVERS);
    EXPECT_EQ(fe_is_known_id(41), 0);
    fe_reset_registry();
    EXPECT_EQ(fe_driver_count(), 0);
    EXPECT_EQ(fe_is_known_id(14), 0);
    // 20 survives the reset because it does not come from a registered driver.
    EXPECT_EQ(fe_is_known_id(20), 1);
}

TEST(Registry, CoresRegisterInOrder) {
    // The program's drivers, in registration order: Game Boy, Neo Geo Pocket, WonderSwan, PC
    // Engine, NES, Master System / Game Gear. Cores still being built register nothing; those
    // that register must give exactly their rows, in this order, with real operations.
    struct Row {
        int id;
        const char* ext;
        bool state;
    };
    const Row table[] = {{5, "sgb", true},   {3, "gb", true},    {4, "gbc", true},
                         {12, "ngp", false}, {11, "ngc", false}, {11, "npc", false},
                         {9, "ws", true},    {10, "wsc", true},  {6, "pce", true},
                         {7, "sgx", true},   {8, "toc", true},   {14, "nes", true},
                         {15, "sms", true},  {16, "gg", true}};
    FrontendState state;
    fe_register_all_cores();
    // Matching resumes after the last matched row, so a driver matching only an earlier row fails;
    // skipped rows allow cores that register nothing.
    size_t next = 0; // the table row a driver may match from: order is kept
    bool nes = false;
    for (int i = 0; i < fe_driver_count(); i++) {
        const SystemDriver* d = fe_driver_at(i);
        ASSERT_NE(d, nullptr);
        size_t row = next;
        while (row < std::size(table) &&
               (table[row].id != d->id || std::string(table[row].ext) != d->extension))
            row++;
        ASSERT_LT(row, std::size(table))
            << "driver " << i << " (" << d->id << ", \"" << d->extension
            << "\") is not in the table, or is out of order";
        next = row + 1;
        EXPECT_TRUE(d->load_image && d->run_frame && d->close && d->start) << d->extension;
        EXPECT_EQ(d->load_state != nullptr, table[row].state) << d->extension;
        EXPECT_EQ(d->save_state != nullptr, table[row].state) << d->extension;
        nes = nes || d->id == SYSTEM_NES;
    }
    // The index equal to the count is past the end and gives null.
    EXPECT_EQ(fe_driver_at(fe_driver_count()), nullptr);
    EXPECT_TRUE(nes) << "the NES driver is not registered";
    EXPECT_EQ(fe_id_from_extension("game.nes"), SYSTEM_NES);
}
