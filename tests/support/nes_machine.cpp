/*
 * Drives the emulator from tests. Each test gets a fresh temporary base folder, then an image is
 * loaded and powered on through the driver. The running machine's state is saved to and loaded
 * from files through host descriptors.
 */
#include "nes_machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/nes.h"
#include "nes/snss.h"
#include "support/testroms.h"

void nes_enter_base_dir(const char* prefix, bool save_folder, std::string* base) {
    headless_reset();
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp rewrites the X's inside the string itself, leaving the folder's real name in
    // pattern.
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    *base = pattern + "/";
    if (save_folder) {
        ASSERT_EQ(mkdir((*base + "SAVE").c_str(), 0777), 0);
    }
    ASSERT_EQ(fe_set_base_dir(base->c_str()), 1);
    ASSERT_EQ(fe_set_current_game((*base + "game.nes").c_str()), 1);
}

void nes_remove_base_dir(const std::string& base) {
    ASSERT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
}

bool nes_load_and_start(Bytes* image) {
    // nes_start runs only when the load returned 1.
    return nes_load_image(static_cast<int>(image->size()), image->data()) == 1 && nes_start() == 1;
}

std::string file_bytes(const std::string& path) {
    std::string bytes;
    if (!read_whole_file(path, &bytes)) return "<missing>";
    return bytes;
}

bool nes_save_state_file(const std::string& path) {
    const int fd = host_open(path.c_str(), 1);
    if (fd < 0) return false;
    const bool saved = nes_write_state(fd, nes_machine);
    // The descriptor is closed whether or not the write succeeded.
    host_close(fd);
    return saved;
}

bool nes_load_state_file(const std::string& path) {
    const int fd = host_open(path.c_str(), 0);
    if (fd < 0) return false;
    const bool loaded = nes_read_state(fd, nes_machine);
    host_close(fd);
    return loaded;
}
