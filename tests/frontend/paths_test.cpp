/*
 * Tests the frontend's path helpers: the base folder and its SAVE subfolder, the game name and
 * battery path taken from the current image, numbered slot paths, files kept in the base folder,
 * and whole-file reads and writes. Each test builds a FrontendState first; one built with a folder
 * makes that folder, plus '/', the base. Derived paths depend on call order: fe_set_base_dir or
 * the state's folder, then fe_set_current_game, then the slot or battery calls. Failures show as a
 * 0 or null return, an empty path, or one line on standard error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fe_test_support.h"

// The base folder is the argument cut just after its last '/', so "/home/player/emu/exe" gives
// "/home/player/emu/". The save folder is the base with "SAVE/" appended.
TEST(Paths, BaseAndSaveFolders) {
    FrontendState state;
    EXPECT_EQ(fe_set_base_dir("/home/player/emu/exe"), 1);
    EXPECT_STREQ(fe_base_dir(), "/home/player/emu/");
    EXPECT_STREQ(fe_save_dir(), "/home/player/emu/SAVE/");
    EXPECT_EQ(fe_set_base_dir("noslash"), 1); // used whole
    EXPECT_STREQ(fe_base_dir(), "noslash");
    EXPECT_STREQ(fe_save_dir(), "noslashSAVE/");
    EXPECT_EQ(fe_set_base_dir("/exe"), 1);
    EXPECT_STREQ(fe_base_dir(), "/");
    // A folder longer than any path the system accepts changes nothing.
    std::string longdir(FE_PATH_SIZE, 'd');
    // This argument is FE_PATH_SIZE + 5 characters long, so it returns 0 and the base set before
    // stays.
    EXPECT_EQ(fe_set_base_dir(("/" + longdir + "/exe").c_str()), 0);
    EXPECT_STREQ(fe_base_dir(), "/");
    EXPECT_EQ(fe_set_base_dir(nullptr), 0);
    // One just short of it is taken, with its save folder beyond that length.
    std::string almost(FE_PATH_SIZE - 3, 'd');
    // The base becomes the FE_PATH_SIZE - 3 'd's plus '/', which is FE_PATH_SIZE - 2 characters.
    // Appending "SAVE/" gives FE_PATH_SIZE + 3, and that is still returned whole.
    EXPECT_EQ(fe_set_base_dir((almost + "/exe").c_str()), 1);
    EXPECT_EQ(std::string(fe_save_dir()), almost + "/SAVE/");
}

TEST(Paths, GameName) {
    FrontendState state;
    fe_set_base_dir("/emu/exe");
    struct Case {
        const char* path;
        const char* name;
    };
    // The name ends at the last '.' of the whole path and begins after the '/' before that dot.
    // For "/a.dir/game" the last dot follows "a", so the name is "a". With no dot, the whole
    // argument is used.
    const Case cases[] = {
        {"/games/Super.Game.nes", "Super.Game"},
        {"noname", "noname"},
        {"game.gb", "game"},
        {"/a.dir/game", "a"}, // the '.' is searched in the whole path
        {"rel/path/x.zip", "x"},
        {"/games/.nes", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fe_set_current_game(c.path), 1);
        EXPECT_STREQ(fe_image_path(), c.path);
        EXPECT_STREQ(fe_game_name(), c.name) << c.path;
    }
    fe_set_current_game("/games/Super.Game.nes");
    // The battery path is the save folder, the game name and ".srm".
    EXPECT_STREQ(fe_sram_path(), "/emu/SAVE/Super.Game.srm");
}

TEST(Paths, OverlongGamePathFailsBatteryAccess) {
    TempDir dir;
    FrontendState state(dir.path());
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0777), 0);
    std::string longpath = "/" + std::string(FE_PATH_SIZE, 'x') + ".nes";
    // A failed set clears the image path, and every path built from it fails too: the sram read
    // and write return 0, and the slot buffer is left empty.
    EXPECT_EQ(fe_set_current_game(longpath.c_str()), 0);
    EXPECT_STREQ(fe_image_path(), "");
    EXPECT_STREQ(fe_sram_path(), "");
    char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(fe_write_sram(data, 4), 0);
    EXPECT_EQ(fe_read_sram(data, 4), 0);
    char slot[FE_PATH_SIZE];
    EXPECT_EQ(fe_make_slot_path(slot, 's', 1), nullptr);
    EXPECT_STREQ(slot, "");
    // A name that fits the image path: its battery path is built whole, and the system's
    // refusal of a name that long is said.
    std::string nearly = std::string(FE_PATH_SIZE - 6, 'y') + ".nes";
    EXPECT_EQ(fe_set_current_game(nearly.c_str()), 1);
    const std::string srm = dir.file("SAVE/" + std::string(FE_PATH_SIZE - 6, 'y') + ".srm");
    EXPECT_EQ(fe_sram_path(), srm);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fe_write_sram(data, 4), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot keep the battery save: " + srm + ": File name too long\n");
}

TEST(Paths, SlotPaths) {
    FrontendState state;
    fe_set_base_dir("/emu/exe");
    fe_set_current_game("/roms/Game.nes");
    char buf[FE_PATH_SIZE];
    struct Case {
        int n;
        const char* tail;
    };
    // The slot number is written as its last two decimal digits, so 123 gives "23" and 7 gives
    // "07".
    const Case cases[] = {{7, "/emu/SAVE/Game.s07"},
                          {123, "/emu/SAVE/Game.s23"},
                          {0, "/emu/SAVE/Game.s00"},
                          {45, "/emu/SAVE/Game.s45"}};
    for (const Case& c : cases) {
        EXPECT_EQ(fe_make_slot_path(buf, 's', c.n), buf);
        EXPECT_STREQ(buf, c.tail);
    }
    EXPECT_STREQ(fe_state_slot_path(9), "/emu/SAVE/Game.s09");
    // The letter argument replaces the 's' in the extension.
    fe_make_slot_path(buf, 'x', 3);
    EXPECT_STREQ(buf, "/emu/SAVE/Game.x03");
}

TEST(Paths, SlotScan) {
    TempDir dir;
    FrontendState state(dir.path());
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0777), 0);
    fe_set_current_game("/roms/G.nes");
    EXPECT_EQ(fe_scan_state_slots(), 0u);
    ASSERT_TRUE(write_file(dir.file("SAVE/G.s03"), "x"));
    ASSERT_TRUE(write_file(dir.file("SAVE/G.s00"), ""));
    // Bit n is set for each slot file Gn that exists, so slots 3 and 0 give 8 | 1 = 9. The empty
    // file still counts.
    EXPECT_EQ(fe_scan_state_slots(), (1u << 3) | 1u);
}

TEST(Paths, BatteryRoundTrip) {
    TempDir dir;
    FrontendState state(dir.path());
    fe_set_current_game("/roms/Some.Game.nes");
    std::string bytes(8192, 0);
    for (int i = 0; i < 8192; i++)
        bytes[i] = char(i * 7);
    char back[8192];
    // Before any battery file exists, the read returns 0.
    EXPECT_EQ(fe_read_sram(back, 8192), 0);
    EXPECT_EQ(fe_write_sram(bytes.data(), 8192), 1); // the SAVE folder is made
    EXPECT_EQ(fe_write_sram(bytes.data(), 8192), 1);
    EXPECT_EQ(read_file(dir.file("SAVE/Some.Game.srm")), bytes);
    EXPECT_EQ(fe_read_sram(back, 8192), 8192);
    EXPECT_EQ(std::string(back, 8192), bytes);
    // A read asking for fewer bytes than the file holds returns that smaller count, here 100.
    EXPECT_EQ(fe_read_sram(back, 100), 100);
}

TEST(Paths, BaseFiles) {
    TempDir dir;
    FrontendState state(dir.path());
    EXPECT_EQ(std::string(fe_base_dir()), dir.path() + "/");
    EXPECT_EQ(fe_write_base_file("wram.dat", "\x01\x02\x03", 3), 1);
    EXPECT_EQ(read_file(dir.file("wram.dat")), "\x01\x02\x03");
    char buf[8] = {};
    // The return is the number of bytes read, here 3 of the 8 allowed.
    EXPECT_EQ(fe_read_base_file("wram.dat", buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), "\x01\x02\x03");
    EXPECT_EQ(fe_read_base_file("WRAM.DAT", buf, 8), 0); // names are case-sensitive
    EXPECT_EQ(fe_read_base_file("missing.sys", buf, 8), 0);
    EXPECT_EQ(fe_read_base_file(nullptr, buf, 8), 0);
    // A name the system refuses is said, as is one too long to be put after the folder.
    for (const std::string& name : {std::string(300, 'n'), std::string(FE_BUILD_PATH_SIZE, 'n')}) {
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fe_write_base_file(name.c_str(), "x", 1), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Cannot keep the backup save: " + dir.file(name) + ": File name too long\n");
        EXPECT_EQ(fe_read_base_file(name.c_str(), buf, 1), 0);
    }
}

TEST(Paths, WholeFiles) {
    TempDir dir;
    std::string p = dir.file("data.bin");
    char buf[16];
    EXPECT_EQ(fe_read_file(p.c_str(), buf, 16), 0); // missing
    ASSERT_TRUE(write_file(p, "hello"));
    EXPECT_EQ(fe_read_file(p.c_str(), buf, 0), 0);
    EXPECT_EQ(fe_read_file(p.c_str(), nullptr, 5), 0);
    EXPECT_EQ(fe_read_file(nullptr, buf, 5), 0);
    // The count read is the smaller of the file size and the buffer size, so 5 of 16 here and 2
    // below.
    EXPECT_EQ(fe_read_file(p.c_str(), buf, 16), 5);
    EXPECT_EQ(fe_read_file(p.c_str(), buf, 2), 2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fe_read_file(dir.path().c_str(), buf, 4), 0); // a folder is not read
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              dir.path() + " is not a regular file: not read\n");
    EXPECT_EQ(fe_write_file(p.c_str(), "ab", 2), 1);
    EXPECT_EQ(read_file(p), "ab");
    EXPECT_EQ(fe_write_file(p.c_str(), "", 0), 1); // truncates
    EXPECT_EQ(read_file(p), "");
    EXPECT_EQ(fe_write_file(nullptr, "ab", 2), 0);
    // Writing fails when the parent folder is missing and when the path is a folder.
    EXPECT_EQ(fe_write_file(dir.file("no/such/dir").c_str(), "ab", 2), 0);
    EXPECT_EQ(fe_write_file(dir.path().c_str(), "ab", 2), 0);
}
