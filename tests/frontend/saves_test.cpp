// Saved games: the save folder made on the first battery write, writes that replace the old file
// only once complete, battery files of the wrong size neither loaded nor written over, and the
// lines that say when a save cannot be kept.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "fe_test_support.h"

namespace {

class Saves : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        fe_set_current_game("/roms/Quest.gb");
        srm = dir.file("SAVE/Quest.srm");
        for (int i = 0; i < 8192; i++)
            bytes[size_t(i)] = char(i * 5 + 1);
    }
    // Names in a folder, "." and ".." left out.
    std::vector<std::string> names(const std::string& folder) {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    out.push_back(e->d_name);
            ::closedir(d);
        }
        return out;
    }
    TempDir dir;
    FrontendState state{dir.path()};
    std::string srm;
    std::string bytes = std::string(8192, 0);
};

TEST_F(Saves, TheSaveFolderIsMadeOnTheFirstWriteAndTheFileRoundTrips) {
    const mode_t old_mask = ::umask(022);
    EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 1);
    ::umask(old_mask);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("SAVE").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(read_file(srm), bytes);
    EXPECT_EQ(names(dir.file("SAVE")), std::vector<std::string>{"Quest.srm"}); // no temporary
    std::string back(8192, 0);
    EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192), FE_SAVE_LOADED);
    EXPECT_EQ(back, bytes);
    // The same bytes again are not rewritten (the file is the same one).
    struct stat before, after;
    ASSERT_EQ(::stat(srm.c_str(), &before), 0);
    EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 1);
    ASSERT_EQ(::stat(srm.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // NES battery files go the same way.
    fe_set_current_game("/roms/Other.nes");
    EXPECT_EQ(fe_write_sram("abc", 3), 1);
    EXPECT_EQ(read_file(dir.file("SAVE/Other.srm")), "abc");
}

TEST_F(Saves, AGameThatNeverSavedLeavesNoFile) {
    const std::string zeros(8192, 0);
    EXPECT_EQ(fe_keep_save(fe_sram_path(), zeros.data(), 8192), 1);
    EXPECT_TRUE(names(dir.path()).empty()); // no folder either
    std::string back(8192, 'x');
    EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192), FE_SAVE_MISSING);
    EXPECT_EQ(back, std::string(8192, 'x'));
    // Zeros over an existing save are written: the game erased it.
    ASSERT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 1);
    EXPECT_EQ(fe_keep_save(fe_sram_path(), zeros.data(), 8192), 1);
    EXPECT_EQ(read_file(srm), zeros);
}

TEST_F(Saves, AFileOfAnotherSizeIsNeitherLoadedNorWrittenOver) {
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
    for (size_t size : {size_t(0), size_t(8191), size_t(8193), size_t(32768)}) {
        const std::string old(size, 'o');
        ASSERT_TRUE(write_file(srm, old));
        fe_set_current_game("/roms/Quest.gb"); // a new game: nothing refused yet
        std::string back(8192, 'x');
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192), FE_SAVE_REFUSED);
        EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 0);
        EXPECT_EQ(fe_store_save(fe_sram_path(), bytes.data(), 8192), 0);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(back, std::string(8192, 'x')) << size;
        EXPECT_EQ(read_file(srm), old) << size;
        EXPECT_NE(err.find("Battery save " + srm + " has " + std::to_string(size) +
                           " bytes, not 8192: not loaded, left as it is\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("Cannot keep the battery save: " + srm + ": "), std::string::npos)
            << err;
    }
    // The next game starts afresh: the same file may now be replaced.
    fe_set_current_game("/roms/Quest.gb");
    EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 1);
    EXPECT_EQ(read_file(srm), bytes);
}

TEST_F(Saves, ASaveFolderThatCannotBeMadeSaysSoAndFails) {
    ASSERT_TRUE(write_file(dir.file("SAVE"), "a file where the folder should be"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot keep the battery save: " + srm + ": Not a directory\n");
    EXPECT_EQ(read_file(dir.file("SAVE")), "a file where the folder should be");
}

// A folder or a FIFO where the save should be: refused at once (a FIFO is not waited on), said
// once, and left as it is.
TEST_F(Saves, ASaveThatIsNotARegularFileIsRefusedAndLeftAlone) {
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
    for (bool fifo : {false, true}) {
        ASSERT_EQ(fifo ? ::mkfifo(srm.c_str(), 0644) : ::mkdir(srm.c_str(), 0755), 0);
        fe_set_current_game("/roms/Quest.gb");
        std::string back(8192, 'x');
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192), FE_SAVE_REFUSED);
        EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "Battery save " + srm + " is not a regular file: not loaded, left as it is\n" +
                      "Cannot keep the battery save: " + srm +
                      ": the file there was not loaded and is left as it is\n");
        EXPECT_EQ(back, std::string(8192, 'x'));
        struct stat st;
        ASSERT_EQ(::lstat(srm.c_str(), &st), 0);
        EXPECT_TRUE(fifo ? S_ISFIFO(st.st_mode) : S_ISDIR(st.st_mode));
        // written without a load first, it is refused all the same
        EXPECT_EQ(fe_write_file_atomic(srm.c_str(), bytes.data(), 8192), FE_NOT_REGULAR);
        ASSERT_EQ(fifo ? ::unlink(srm.c_str()) : ::rmdir(srm.c_str()), 0);
    }
}

// A save reached through a symbolic link is written to the link's target (a dangling link's
// target is made), the link stays, and the file keeps its mode.
TEST_F(Saves, ASymlinkedSaveIsUpdatedThroughItsLink) {
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("keep").c_str(), 0755), 0);
    const std::string real = dir.file("keep/real.srm");
    struct Case {
        const char* what;
        std::string link; // what SAVE/Quest.srm points to
        bool exists;      // the target is there before the write
    };
    const Case cases[] = {
        {"relative link", "../keep/real.srm", true},
        {"absolute link", real, true},
        {"link to a link", dir.file("keep/second"), true},
        {"dangling link", "../keep/real.srm", false},
    };
    for (const Case& c : cases) {
        ::unlink(real.c_str());
        ::unlink(srm.c_str());
        ::unlink(dir.file("keep/second").c_str());
        ASSERT_EQ(::symlink(real.c_str(), dir.file("keep/second").c_str()), 0);
        if (c.exists) {
            ASSERT_TRUE(write_file(real, std::string(8192, 'o')));
            ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
        }
        ASSERT_EQ(::symlink(c.link.c_str(), srm.c_str()), 0);
        fe_set_current_game("/roms/Quest.gb");
        std::string back(8192, 'x');
        EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192),
                  c.exists ? FE_SAVE_LOADED : FE_SAVE_MISSING)
            << c.what;
        EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 1) << c.what;
        struct stat st;
        ASSERT_EQ(::lstat(srm.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.what << ": the link was replaced";
        EXPECT_EQ(read_file(real), bytes) << c.what;
        ASSERT_EQ(::stat(real.c_str(), &st), 0);
        if (c.exists) {
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        }
        EXPECT_EQ(names(dir.file("SAVE")), std::vector<std::string>{"Quest.srm"}) << c.what;
        EXPECT_EQ(names(dir.file("keep")).size(), 2u) << c.what << ": a temporary was left";
    }
}

// A save the user made read-only (battery or backup) is not replaced: the write says so.
TEST_F(Saves, AReadOnlySaveIsLeftAsItIs) {
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
    const std::string wram = dir.file("wram.dat");
    const std::string old(8192, 'o');
    for (const std::string& path : {srm, wram}) {
        ASSERT_TRUE(write_file(path, old));
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    std::string back(8192, 'x');
    EXPECT_EQ(fe_load_save(fe_sram_path(), &back[0], 8192), FE_SAVE_LOADED);
    EXPECT_EQ(back, old);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(fe_keep_save(fe_sram_path(), old.data(), 8192), 1); // unchanged: nothing to write
    EXPECT_EQ(fe_keep_save(fe_sram_path(), bytes.data(), 8192), 0);
    EXPECT_EQ(fe_write_base_file("wram.dat", bytes.data(), 8192), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Cannot keep the battery save: " + srm + ": Permission denied\n" +
                  "Cannot keep the backup save: " + wram + ": Permission denied\n");
    for (const std::string& path : {srm, wram}) {
        EXPECT_EQ(read_file(path), old);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u);
    }
}

// A write cut short (here by a file size limit, as a full disk does) leaves the old file whole
// and no temporary behind, for battery files and for backup files in the base folder alike.
TEST_F(Saves, AnInterruptedWriteLeavesTheOldFile) {
    ASSERT_EQ(::mkdir(dir.file("SAVE").c_str(), 0755), 0);
    const std::string old(8192, 'o');
    ASSERT_TRUE(write_file(srm, old));
    ASSERT_TRUE(write_file(dir.file("wram.dat"), old));
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ::testing::internal::CaptureStderr();
    const int battery = fe_keep_save(fe_sram_path(), bytes.data(), 8192);
    const int nes = fe_write_sram(bytes.data(), 8192);
    const int backup = fe_write_base_file("wram.dat", bytes.data(), 8192);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(battery, 0);
    EXPECT_EQ(nes, 0);
    EXPECT_EQ(backup, 0);
    EXPECT_EQ(read_file(srm), old);
    EXPECT_EQ(read_file(dir.file("wram.dat")), old);
    EXPECT_EQ(names(dir.file("SAVE")), std::vector<std::string>{"Quest.srm"});
    EXPECT_EQ(names(dir.path()).size(), 2u) << "SAVE and wram.dat only";
    EXPECT_NE(err.find("Cannot keep the battery save: " + srm + ": File too large\n"),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("Cannot keep the backup save: " + dir.file("wram.dat") + ": File too large\n"),
        std::string::npos)
        << err;
}

} // namespace
