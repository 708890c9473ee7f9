/*
 * Provides zeroed allocation, byte and C-string helpers, bounded copies for fixed buffers, and
 * thin wrappers over POSIX file descriptors. The string helpers build on one another: fe_strcat
 * finds the end with fe_strlen and copies with fe_strcpy, and fe_strcat_fits passes the free tail
 * to fe_strcpy_fits, which copies through fe_memcpy. On the file side, host_open mode 0 goes
 * through host_open_regular, and host_file_size is made of three host_seek calls.
 */
#include "frontend/util.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A negative size gives nullptr. A size of zero still asks calloc for one byte, so a successful
// call returns a real block rather than an implementation-defined result.
void* fe_zalloc(int64_t n) {
    if (n < 0) return nullptr;
    return std::calloc(n > 0 ? static_cast<size_t>(n) : 1, 1);
}

void fe_free(void* p) {
    std::free(p);
}

void fe_free_if(void* p) {
    if (p) std::free(p);
}

// Bytes compare as unsigned, and the result is their difference: 0x80 against 0x01 gives 127. An n
// of zero or less gives 0.
int fe_memcmp(const void* a, const void* b, int n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (int i = 0; i < n; i++)
        if (x[i] != y[i]) return int(x[i]) - int(y[i]);
    return 0;
}

// Copies from the last byte down, so a copy to an overlapping higher address is safe.
void* fe_memcpy(void* destination, const void* source, int n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (int i = n - 1; i >= 0; i--)
        d[i] = s[i];
    return destination;
}

// Only the low 8 bits of value are stored, so 0x1FF fills with 0xFF.
void* fe_memset(void* destination, int value, int n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    for (int i = n - 1; i >= 0; i--)
        d[i] = static_cast<uint8_t>(value);
    return destination;
}

// Copies n / 4 whole 32-bit words; a tail of 1-3 bytes is left alone.
void fe_copy_words(void* destination, const void* source, int n) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (int w = 0; w < n / 4; w++)
        for (int k = 0; k < 4; k++)
            d[w * 4 + k] = s[w * 4 + k];
}

int fe_strlen(const char* s) {
    int n = 0;
    while (s[n])
        n++;
    return n;
}

// The do-while copies the terminating NUL too, so destination needs strlen(source) + 1 bytes.
char* fe_strcpy(char* destination, const char* source) {
    int i = 0;
    do {
        destination[i] = source[i];
    } while (source[i++]);
    return destination;
}

char* fe_strcat(char* destination, const char* source) {
    fe_strcpy(destination + fe_strlen(destination), source);
    return destination;
}

// Returns the last match, or nullptr when there is none. The terminator is never tested, so c = 0
// gives nullptr.
char* fe_strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (; *s; s++)
        if (static_cast<int>(static_cast<signed char>(*s)) == c) found = s;
    return const_cast<char*>(found);
}

// Reports equality only: 0 when equal, 1 otherwise, with no ordering.
int fe_str_differs(const char* a, const char* b) {
    for (;; a++, b++) {
        if (*a != *b) return 1;
        if (!*a) return 0;
    }
}

// Lowercase ASCII becomes uppercase ('a', 97, becomes 65); every other byte is left as it is.
static int fold_ascii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

int fe_stri_differs(const char* a, const char* b) {
    for (;; a++, b++) {
        if (fold_ascii(*a) != fold_ascii(*b)) return 1;
        if (!*a) return 0;
    }
}

// Reads leading decimal digits and stops at the first non-digit, with no sign or whitespace
// handling. An empty string gives 0, and large values wrap modulo 2^32.
uint32_t fe_atoi(const char* s) {
    uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; s++)
        v = v * 10u + uint32_t(*s - '0');
    return v;
}

// Each hex digit shifts in 4 bits: "1F" goes 1, then 0x1F = 31. A "0x" prefix stops at the 'x' and
// gives 0, and digits beyond eight push out the high bits.
uint32_t fe_atox(const char* s) {
    uint32_t v = 0;
    for (;; s++) {
        uint32_t d;
        if (*s >= '0' && *s <= '9')
            d = uint32_t(*s - '0');
        else if (*s >= 'a' && *s <= 'f')
            d = uint32_t(*s - 'a' + 10);
        else if (*s >= 'A' && *s <= 'F')
            d = uint32_t(*s - 'A' + 10);
        else
            break;
        v = (v << 4) | d;
    }
    return v;
}

int fe_strcpy_fits(char* destination, int size, const char* source) {
    if (!destination || !source || size <= 0) return 0;
    int n = 0;
    // Counts the length while checking room for the NUL. With size 4, "abc" ends at n = 3 and
    // copies 4 bytes, while "abcd" reaches n = 4 and is refused.
    while (source[n]) {
        if (++n >= size) return 0;
    }
    fe_memcpy(destination, source, n + 1);
    return 1;
}

int fe_strcat_fits(char* destination, int size, const char* source) {
    if (!destination || size <= 0) return 0;
    int used = 0;
    // The scan is bounded by size, so a destination with no NUL within size is refused rather than
    // overrun.
    while (used < size && destination[used])
        used++;
    if (used >= size) return 0;
    return fe_strcpy_fits(destination + used, size - used, source);
}

int host_open_regular(const char* path, bool* not_regular) {
    if (not_regular) *not_regular = false;
    if (!path) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool known = ::fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // When fstat fails, its errno is kept; a successful fstat on a non-regular file reports
        // EINVAL.
        const int error = known ? EINVAL : errno;
        ::close(fd);
        if (not_regular) *not_regular = known;
        errno = error;
        return -1;
    }
    // Clears O_NONBLOCK so later reads block normally. If that fails, the descriptor is closed and
    // errno is kept.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int host_open(const char* path, int mode) {
    if (!path) return -1;
    switch (mode) {
    case 0: return host_open_regular(path);
    // Creates the file with permissions 0666, which the process umask then narrows.
    case 1: return ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    case 2: return ::open(path, O_RDONLY | O_APPEND);
    default: return -1;
    }
}

int host_close(int fd) {
    return ::close(fd);
}

int64_t host_seek(int fd, int64_t offset, int origin) {
    static const int whence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    // Origin indexes the whence table; a value outside 0-2 gives -1 without seeking.
    if (origin < 0 || origin > 2) return -1;
    return ::lseek(fd, offset, whence[origin]);
}

int64_t host_file_size(int fd) {
    // Saves the current offset, seeks to the end for the size, then seeks back so the caller's
    // position is unchanged.
    int64_t here = host_seek(fd, 0, 1);
    if (here < 0) return -1;
    int64_t end = host_seek(fd, 0, 2);
    host_seek(fd, here, 0);
    return end;
}

// Reads until n bytes, the end of the file or an error.
int host_read(int fd, void* buffer, int n) {
    if (n <= 0) return 0;
    uint8_t* p = static_cast<uint8_t*>(buffer);
    int total = 0;
    while (total < n) {
        ssize_t r = ::read(fd, p + total, size_t(n - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            // EINTR is retried. Any other error returns the bytes read so far, or -1 only when
            // nothing was read.
            return total > 0 ? total : -1;
        }
        if (r == 0) break;
        total += int(r);
    }
    return total;
}

int host_write(int fd, const void* buffer, int n) {
    if (n <= 0) return 0;
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    int total = 0;
    // Loops until all n bytes are written, with the same EINTR and partial-count rules as
    // host_read.
    while (total < n) {
        ssize_t r = ::write(fd, p + total, size_t(n - total));
        if (r < 0) {
            if (errno == EINTR) continue;
            return total > 0 ? total : -1;
        }
        total += int(r);
    }
    return total;
}

void fe_nop() {}
