// The paths the cores need (base and save folders, image path, game name, battery and slot
// paths) and whole-file access to base-folder and battery files. '/' is the separator.
#include <cstdio>
#include <sys/stat.h>

#include "frontend/frontend.h"

namespace {

char fe_base_dir_path[FE_PATH_SIZE];
// The base folder is shorter than FE_PATH_SIZE bytes with its NUL, so appending "SAVE/" needs 5
// more bytes at most, which the 8 extra bytes cover.
char fe_save_dir_path[FE_PATH_SIZE + 8];
char fe_image_path_buf[FE_PATH_SIZE];
char fe_game_name_buf[FE_PATH_SIZE];
char fe_sram_path_buf[FE_BUILD_PATH_SIZE];
char fe_slot_path_buf[FE_BUILD_PATH_SIZE];
// False after a game path that did not fit: battery paths are then refused.
bool fe_game_valid = true;

} // namespace

// The path is copied into a larger buffer, cut just after its last '/', and only then checked
// against FE_PATH_SIZE, so "/home/u/exe" gives "/home/u/" and "/home/u/SAVE/". A path with no '/'
// is kept whole. On a 0 return both folders keep their earlier values.
int fe_set_base_dir(const char* path) {
    // the folder, and the text after it ("exe"), may together pass FE_PATH_SIZE
    char base[FE_BUILD_PATH_SIZE];
    if (!fe_strcpy_fits(base, FE_BUILD_PATH_SIZE, path)) return 0;
    if (char* slash = fe_strrchr(base, '/')) slash[1] = 0;
    if (fe_strlen(base) >= FE_PATH_SIZE) return 0;
    fe_strcpy(fe_base_dir_path, base);
    fe_strcpy(fe_save_dir_path, base);
    fe_strcat(fe_save_dir_path, "SAVE/");
    return 1;
}

// buffer must hold FE_BUILD_PATH_SIZE bytes; false when name is null or the base folder plus name
// does not fit.
bool fe_base_file_path(char* buffer, const char* name) {
    if (!name) return false;
    return fe_strcpy_fits(buffer, FE_BUILD_PATH_SIZE, fe_base_dir_path) &&
           fe_strcat_fits(buffer, FE_BUILD_PATH_SIZE, name);
}

const char* fe_base_dir() {
    return fe_base_dir_path;
}
const char* fe_save_dir() {
    return fe_save_dir_path;
}
const char* fe_image_path() {
    return fe_image_path_buf;
}
const char* fe_game_name() {
    return fe_game_name_buf;
}

// Example: path "roms/a.gb" and name "a.sav" give folder 5 and out "roms/a.sav", which needs size
// of at least 11. A path with no '/' gives name alone. Every false return after the size check
// leaves out empty.
bool fe_path_beside(const char* path, const char* name, char* out, int size) {
    if (!out || size <= 0) return false;
    out[0] = 0;
    if (!path || !name) return false;
    const char* slash = fe_strrchr(path, '/');
    const int folder = slash ? static_cast<int>(slash - path) + 1 : 0;
    if (folder + fe_strlen(name) >= size) return false;
    fe_memcpy(out, path, folder);
    out[folder] = 0;
    fe_strcat(out, name);
    return true;
}

bool fe_beside_image(const char* name, char* out, int size) {
    return fe_path_beside(fe_image_path_buf, name, out, size);
}

// Example: "roms/Game.v1.gb" gives "Game.v1" as the game name. A too-long path empties both
// buffers and marks the game invalid, so build_save_path refuses every save path. Both branches
// forget the refused saves of the previous game.
int fe_set_current_game(const char* path) {
    char name[FE_PATH_SIZE];
    if (!fe_strcpy_fits(name, FE_PATH_SIZE, path)) {
        fe_image_path_buf[0] = 0;
        fe_game_name_buf[0] = 0;
        fe_game_valid = false;
        fe_forget_refused_saves();
        return 0;
    }
    fe_strcpy(fe_image_path_buf, path);
    // The last '.' is searched in the whole path, folders included.
    if (char* dot = fe_strrchr(name, '.')) *dot = 0;
    const char* slash = fe_strrchr(name, '/');
    fe_strcpy(fe_game_name_buf, slash ? slash + 1 : name);
    fe_game_valid = true;
    fe_forget_refused_saves();
    return 1;
}

// buffer (FE_BUILD_PATH_SIZE bytes) = save folder + game name + tail; emptied when there is no
// game (or, for a tail of more than a few bytes, when it does not fit).
static bool build_save_path(char* buffer, const char* tail) {
    // Example: save folder "/x/SAVE/", game "Game" and tail ".srm" give "/x/SAVE/Game.srm".
    if (fe_game_valid && fe_game_name_buf[0] && tail &&
        fe_strcpy_fits(buffer, FE_BUILD_PATH_SIZE, fe_save_dir_path) &&
        fe_strcat_fits(buffer, FE_BUILD_PATH_SIZE, fe_game_name_buf) &&
        fe_strcat_fits(buffer, FE_BUILD_PATH_SIZE, tail))
        return true;
    buffer[0] = 0;
    return false;
}

const char* fe_sram_path() {
    build_save_path(fe_sram_path_buf, ".srm");
    return fe_sram_path_buf;
}

// The result lives in one static buffer, so each call overwrites what an earlier call returned.
const char* fe_save_path(const char* extension) {
    static char buffer[FE_BUILD_PATH_SIZE];
    build_save_path(buffer, extension);
    return buffer;
}

// Only the last two decimal digits of n are kept: n 7 gives ".s07" and n 123 gives ".s23". A
// negative n is taken as unsigned, so -1 gives ".s95".
char* fe_make_slot_path(char* buffer, int letter, int n) {
    if (!buffer) return nullptr;
    uint32_t u = static_cast<uint32_t>(n);
    const char tail[5] = {'.', static_cast<char>(letter), static_cast<char>('0' + u / 10 % 10),
                          static_cast<char>('0' + u % 10), 0};
    return build_save_path(buffer, tail) ? buffer : nullptr;
}

const char* fe_state_slot_path(int n) {
    fe_make_slot_path(fe_slot_path_buf, 's', n);
    return fe_slot_path_buf;
}

// Slots 0 to 9 are checked. Bit i is set when slot i's file opens for reading. Without a game
// every path is empty, so the mask is 0.
uint32_t fe_scan_state_slots() {
    uint32_t mask = 0;
    for (int i = 0; i < 10; i++) {
        const char* path = fe_state_slot_path(i);
        if (!path[0]) continue;
        int fd = host_open(path, 0);
        if (fd >= 0) {
            mask |= 1u << i;
            host_close(fd);
        }
    }
    return mask;
}

int fe_open_system_file(const char* path) {
    bool not_regular = false;
    const int fd = host_open_regular(path, &not_regular);
    if (not_regular) std::fprintf(stderr, "%s is not a regular file: not read\n", path);
    return fd;
}

// Returns host_read's count, which may be fewer than n bytes. Returns 0 for bad arguments or a
// file that does not open.
int fe_read_file(const char* path, void* buffer, int n) {
    if (!path || !path[0] || !buffer || n <= 0) return 0;
    const int fd = fe_open_system_file(path);
    if (fd < 0) return 0;
    int got = host_read(fd, buffer, n);
    host_close(fd);
    return got;
}

// Only a full write of n bytes counts as success. With n 0 a null buffer is allowed.
int fe_write_file(const char* path, const void* buffer, int n) {
    if (!path || !path[0] || n < 0 || (!buffer && n > 0)) return 0;
    int fd = host_open(path, 1);
    if (fd < 0) return 0;
    int put = host_write(fd, buffer, n);
    host_close(fd);
    return put == n ? 1 : 0;
}

int fe_read_base_file(const char* name, void* buffer, int n) {
    char path[FE_BUILD_PATH_SIZE];
    if (!fe_base_file_path(path, name)) return 0;
    return fe_read_file(path, buffer, n);
}

int fe_read_sram(void* buffer, int n) {
    return fe_read_file(fe_sram_path(), buffer, n);
}
// Reads go straight to the file, but writes go through fe_store_save, which refuses a save already
// refused and writes the file in place only once complete.
int fe_write_sram(const void* buffer, int n) {
    return fe_store_save(fe_sram_path(), buffer, n);
}

bool fe_say_not_a_file(const char* path) {
    std::fprintf(stderr, "Not a file: %s\n", path);
    return false;
}

bool fe_output_file_usable(const char* path, const char* image) {
    struct stat st;
    // Directories, FIFOs and sockets are refused. The same file as the loaded image is also
    // refused, matched by device and inode so a hard link is caught too.
    if (!path || ::stat(path, &st) != 0) return true; // nothing there yet: the open will tell
    if (S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return fe_say_not_a_file(path);
    struct stat loaded;
    if (image && image[0] && ::stat(image, &loaded) == 0 && loaded.st_dev == st.st_dev &&
        loaded.st_ino == st.st_ino) {
        std::fprintf(stderr, "Cannot write over the loaded image: %s\n", path);
        return false;
    }
    return true;
}
