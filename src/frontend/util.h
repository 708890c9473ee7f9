// Memory, string and file helpers used by every core, and the shared do-nothing bodies.
#pragma once

#include <cstdint>

void* fe_zalloc(int64_t n);
void fe_free(void* p);
void fe_free_if(void* p);
int fe_memcmp(const void* a, const void* b, int n);
void* fe_memcpy(void* destination, const void* source, int n);
void* fe_memset(void* destination, int value, int n);
void fe_copy_words(void* destination, const void* source, int n);

int fe_strlen(const char* s);
char* fe_strcpy(char* destination, const char* source);
char* fe_strcat(char* destination, const char* source);
char* fe_strrchr(const char* s, int c);
int fe_str_differs(const char* a, const char* b);
int fe_stri_differs(const char* a, const char* b);
uint32_t fe_atoi(const char* s);
uint32_t fe_atox(const char* s);
// Bounded forms for fixed path buffers of size bytes (NUL included): copy or append only when the
// whole result fits; return 1, else 0 with destination unchanged.
int fe_strcpy_fits(char* destination, int size, const char* source);
int fe_strcat_fits(char* destination, int size, const char* source);

// File wrappers over POSIX descriptors; a negative descriptor means failure.
// Mode 0 (read) opens regular files only, through host_open_regular.
int host_open(const char* path, int mode); // 0 read, 1 write (create/truncate), 2 append
// Opens path for reading when it names a regular file (a symbolic link is followed). A FIFO or a
// device is looked at without waiting for a writer and refused, as is a folder: -1 with
// *not_regular (when given) set; any other failure gives -1 with errno set and *not_regular
// false. The descriptor returned blocks as usual.
int host_open_regular(const char* path, bool* not_regular = nullptr);
int host_close(int fd);
int64_t host_seek(int fd, int64_t offset, int origin); // 0 start, 1 current, 2 end
int64_t host_file_size(int fd);
int host_read(int fd, void* buffer, int n);
int host_write(int fd, const void* buffer, int n);

// Shared bodies for empty slots. A slot whose signature differs gets a typed body of the same
// behaviour from the templates below, never a call through a mismatched function type.
void fe_nop();
template <typename... Args> void fe_nop_hook(Args...) {}
template <typename R = int, typename... Args> R fe_return_zero(Args...) {
    return R(0);
}
