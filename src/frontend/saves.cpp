// Keeping saved games: battery, flash and backup files are written to a temporary file beside
// the old one and renamed over it only once complete, the save folder is made when a battery
// save first needs it, and a save file of the wrong size (or one that is not a regular file) is
// neither loaded nor written over.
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
constexpr int MAX_LINKS = 40; // symbolic links followed to a save's file, as the system does
constexpr char NOT_LOADED[] = "the file there was not loaded and is left as it is";

// Save files that this game found in a form it could not take: they are left as they are.
char refused_paths[REFUSED_SLOTS][FE_BUILD_PATH_SIZE];

bool is_refused(const char* path) {
    for (const char* p : refused_paths)
        if (p[0] && fe_str_differs(p, path) == 0) return true;
    return false;
}

// what: "battery" or "backup".
void say_cannot_keep(const char* what, const char* path, const char* reason) {
    std::fprintf(stderr, "Cannot keep the %s save: %s: %s\n", what, path, reason);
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

// target (FE_BUILD_PATH_SIZE bytes) = the file that path names once every symbolic link on its
// last component is followed (a dangling link names the file it would make); 0 or the reason.
int follow_links(const char* path, char* target) {
    if (!fe_strcpy_fits(target, FE_BUILD_PATH_SIZE, path)) return ENAMETOOLONG;
    for (int links = 0;; links++) {
        struct stat st;
        if (::lstat(target, &st) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(st.st_mode)) return 0;
        if (links == MAX_LINKS) return ELOOP;
        char link[FE_BUILD_PATH_SIZE];
        const ssize_t n = ::readlink(target, link, sizeof link - 1);
        if (n < 0) return errno;
        link[n] = 0;
        if (link[0] == '/') {
            fe_strcpy(target, link);
            continue;
        }
        // a relative link counts from the folder that holds it
        char* slash = fe_strrchr(target, '/');
        if (slash)
            slash[1] = 0;
        else
            target[0] = 0;
        if (!fe_strcat_fits(target, FE_BUILD_PATH_SIZE, link)) return ENAMETOOLONG;
    }
}

// Loads the save at path when it is a regular file of exactly n bytes; what names it in the
// lines on standard error ("Battery save", "Backup memory").
int load_exact(const char* what, const char* path, void* buffer, int n) {
    if (!path || !path[0] || !buffer || n <= 0) return FE_SAVE_MISSING;
    const bool said = is_refused(path); // a file refused before is not reported again
    bool not_regular = false;
    const int fd = fe_open_save(what, path, &not_regular);
    // no file there (or none that can be named): the first write will tell
    if (fd < 0 && !not_regular &&
        (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP))
        return FE_SAVE_MISSING;
    int64_t size = -1;
    int result = FE_SAVE_REFUSED;
    if (fd >= 0) {
        size = host_file_size(fd);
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
    }
    if (result == FE_SAVE_LOADED) fe_accept_save(path);
    if (result == FE_SAVE_REFUSED && !said && !not_regular) {
        if (fd < 0 || size == n)
            std::fprintf(stderr, "%s %s cannot be read: not loaded, left as it is\n", what, path);
        else
            std::fprintf(stderr, "%s %s has %lld bytes, not %d: not loaded, left as it is\n", what,
                         path, static_cast<long long>(size), n);
        fe_refuse_save(path);
    }
    return result;
}

} // namespace

int fe_open_save(const char* what, const char* path, bool* not_regular) {
    bool other = false;
    const int fd = host_open_regular(path, &other);
    if (other && !is_refused(path)) {
        std::fprintf(stderr, "%s %s is not a regular file: not loaded, left as it is\n", what,
                     path);
        fe_refuse_save(path);
    }
    if (not_regular) *not_regular = other;
    return fd;
}

const char* fe_write_reason(int reason) {
    return reason == FE_NOT_REGULAR ? "not a regular file" : std::strerror(reason);
}

int fe_write_file_atomic(const char* path, const void* buffer, int n) {
    if (!path || !path[0] || n < 0 || (!buffer && n > 0)) return EINVAL;
    char target[FE_BUILD_PATH_SIZE];
    int error = follow_links(path, target);
    if (error) return error;
    struct stat st;
    const bool exists = ::stat(target, &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) return FE_NOT_REGULAR;
        // a save the user made read-only stays as it is (no write bit counts for root too)
        if ((st.st_mode & 0222) == 0) return EACCES;
        if (::access(target, W_OK) != 0) return errno;
    }
    char temp[FE_BUILD_PATH_SIZE + sizeof TEMP_SUFFIX];
    if (!fe_strcpy_fits(temp, int(sizeof temp), target) ||
        !fe_strcat_fits(temp, int(sizeof temp), TEMP_SUFFIX))
        return ENAMETOOLONG;
    // a temporary left by an earlier crash (whatever it is) is replaced by a fresh file
    if (::unlink(temp) != 0 && errno != ENOENT && errno != EISDIR) return errno;
    const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) error = errno; // the old file's mode
    if (!error) {
        errno = 0;
        // a short count alone: the disk is full
        if (host_write(fd, buffer, n) != n) error = errno ? errno : ENOSPC;
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    if (!error && ::rename(temp, target) != 0) error = errno;
    if (error) ::unlink(temp); // the old file stays as it was
    return error;
}

int fe_load_backup(const char* name, void* buffer, int n) {
    char path[FE_BUILD_PATH_SIZE];
    if (!fe_base_file_path(path, name)) return FE_SAVE_MISSING;
    return load_exact("Backup memory", path, buffer, n);
}

int fe_write_base_file(const char* name, const void* buffer, int n) {
    char path[FE_BUILD_PATH_SIZE];
    if (!name) return 0;
    if (!fe_base_file_path(path, name)) {
        std::fprintf(stderr, "Cannot keep the backup save: %s%s: %s\n", fe_base_dir(), name,
                     std::strerror(ENAMETOOLONG));
        return 0;
    }
    if (is_refused(path)) {
        say_cannot_keep("backup", path, NOT_LOADED);
        return 0;
    }
    const int error = fe_write_file_atomic(path, buffer, n);
    if (error) say_cannot_keep("backup", path, fe_write_reason(error));
    return error ? 0 : 1;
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
            fe_strcpy_fits(p, FE_BUILD_PATH_SIZE, path);
            return;
        }
}

int fe_load_save(const char* path, void* buffer, int n) {
    return load_exact("Battery save", path, buffer, n);
}

int fe_store_save(const char* path, const void* buffer, int n) {
    if (!path || !path[0]) return 0;
    if (is_refused(path)) {
        say_cannot_keep("battery", path, NOT_LOADED);
        return 0;
    }
    int error = make_save_folder();
    if (!error) error = fe_write_file_atomic(path, buffer, n);
    if (error) {
        say_cannot_keep("battery", path, fe_write_reason(error));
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
