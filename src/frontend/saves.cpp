// Keeping saved games: battery, flash and backup files are written to a temporary file beside
// the old one and renamed over it only once complete, the save folder is made when a battery
// save first needs it, and a battery file of the wrong size is neither loaded nor written over.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"

namespace {

constexpr char TEMP_SUFFIX[] = ".tmp";
constexpr int REFUSED_SLOTS = 4;

// Save files that this game found in a form it could not take: they are left as they are.
char refused_paths[REFUSED_SLOTS][FE_PATH_SIZE];

bool is_refused(const char* path) {
    for (const char* p : refused_paths)
        if (p[0] && fe_str_differs(p, path) == 0) return true;
    return false;
}

void say_cannot_keep(const char* path, const char* reason) {
    std::fprintf(stderr, "Cannot keep the battery save: %s: %s\n", path, reason);
}

// Makes the save folder (mode 0755) when it does not exist; 0 or the reason it cannot be made.
int make_save_folder() {
    const char* dir = fe_save_dir();
    struct stat st;
    if (::stat(dir, &st) == 0) return 0; // something is there; opening a file in it will tell
    if (errno != ENOENT) return errno;
    if (::mkdir(dir, 0755) == 0 || errno == EEXIST) return 0;
    return errno;
}

bool all_zero(const uint8_t* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i]) return false;
    return true;
}

// True when the file at path holds exactly the n bytes of data.
bool file_holds(const char* path, const uint8_t* data, int n) {
    const int fd = host_open(path, 0);
    if (fd < 0) return false;
    bool same = host_file_size(fd) == n;
    uint8_t chunk[4096];
    for (int at = 0; same && at < n;) {
        const int want = n - at < int(sizeof chunk) ? n - at : int(sizeof chunk);
        same =
            host_read(fd, chunk, want) == want && std::memcmp(chunk, data + at, size_t(want)) == 0;
        at += want;
    }
    host_close(fd);
    return same;
}

} // namespace

int fe_write_file_atomic(const char* path, const void* buffer, int n) {
    if (!path || !path[0] || n < 0 || (!buffer && n > 0)) return EINVAL;
    char temp[FE_PATH_SIZE + sizeof TEMP_SUFFIX];
    if (!fe_strcpy_fits(temp, int(sizeof temp), path) ||
        !fe_strcat_fits(temp, int(sizeof temp), TEMP_SUFFIX))
        return ENAMETOOLONG;
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int error = 0;
    errno = 0;
    const int put = host_write(fd, buffer, n);
    if (put != n) error = errno ? errno : ENOSPC; // a short count alone: the disk is full
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp, path) != 0) error = errno;
    if (error) ::unlink(temp); // the old file stays as it was
    return error;
}

void fe_forget_refused_saves() {
    for (char* p : refused_paths)
        p[0] = 0;
}

void fe_accept_save(const char* path) {
    for (char* p : refused_paths)
        if (p[0] && fe_str_differs(p, path) == 0) p[0] = 0;
}

void fe_refuse_save(const char* path) {
    if (!path || !path[0] || is_refused(path)) return;
    for (char* p : refused_paths)
        if (!p[0]) {
            fe_strcpy_fits(p, FE_PATH_SIZE, path);
            return;
        }
}

int fe_load_save(const char* path, void* buffer, int n) {
    if (!path || !path[0] || !buffer || n <= 0) return FE_SAVE_MISSING;
    const bool said = is_refused(path); // a file refused before is not reported again
    const int fd = host_open(path, 0);
    if (fd < 0) return FE_SAVE_MISSING;
    const int64_t size = host_file_size(fd);
    int result = FE_SAVE_REFUSED;
    if (size == n) {
        // read into a copy first: a read that fails half-way leaves the memory as it was
        uint8_t* copy = static_cast<uint8_t*>(fe_zalloc(n));
        if (copy && host_read(fd, copy, n) == n) {
            fe_memcpy(buffer, copy, n);
            result = FE_SAVE_LOADED;
        }
        fe_free_if(copy);
    }
    host_close(fd);
    if (result == FE_SAVE_LOADED) fe_accept_save(path);
    if (result == FE_SAVE_REFUSED && !said) {
        if (size == n)
            std::fprintf(stderr, "Battery save %s cannot be read: not loaded, left as it is\n",
                         path);
        else
            std::fprintf(stderr,
                         "Battery save %s has %lld bytes, not %d: not loaded, left as it is\n",
                         path, static_cast<long long>(size), n);
        fe_refuse_save(path);
    }
    return result;
}

int fe_store_save(const char* path, const void* buffer, int n) {
    if (!path || !path[0]) return 0;
    if (is_refused(path)) {
        say_cannot_keep(path, "the file there was not loaded and is left as it is");
        return 0;
    }
    int error = make_save_folder();
    if (!error) error = fe_write_file_atomic(path, buffer, n);
    if (error) {
        say_cannot_keep(path, std::strerror(error));
        return 0;
    }
    return 1;
}

int fe_keep_save(const char* path, const void* buffer, int n) {
    if (!path || !path[0] || !buffer || n <= 0) return 0;
    const uint8_t* data = static_cast<const uint8_t*>(buffer);
    if (!is_refused(path)) {
        if (file_holds(path, data, n)) return 1; // nothing changed
        struct stat st;
        if (all_zero(data, n) && ::stat(path, &st) != 0 && errno == ENOENT) return 1;
    }
    return fe_store_save(path, buffer, n);
}
