// State streams: a StreamHandle is a file descriptor, the null device (negative) or the dormant
// memory stream (STREAM_MEMORY), which nothing hands out and whose capacity stays 0.
#include <cerrno>

#include "frontend/frontend.h"

namespace {

constexpr int MEM_STREAM_ROOM = 4096;

struct MemStream {
    uint8_t buffer[MEM_STREAM_ROOM];
    int64_t capacity; // bytes that may be used; never given a value, so 0
    int64_t position;
    int64_t size; // highest position written
};
MemStream fe_mem_stream;
int fe_stream_write_error = 0;

// True when n bytes at the current position lie within the capacity (and the buffer).
bool mem_fits(int n) {
    const MemStream& m = fe_mem_stream;
    return n >= 0 && m.position >= 0 && m.capacity <= MEM_STREAM_ROOM &&
           m.position + n <= m.capacity;
}

} // namespace

int fe_stream_error() {
    return fe_stream_write_error;
}
void fe_stream_clear_error() {
    fe_stream_write_error = 0;
}

int fe_null_io(StreamHandle, const void*, int n) {
    return n;
}

int fe_stream_write(StreamHandle handle, const void* data, int n) {
    if (handle == STREAM_MEMORY) {
        MemStream& m = fe_mem_stream;
        if (!mem_fits(n)) return 0;
        fe_memcpy(m.buffer + m.position, data, n);
        m.position += n;
        if (m.position > m.size) m.size = m.position;
        return n;
    }
    if (handle < 0) return fe_null_io(handle, data, n);
    errno = 0;
    const int put = host_write(handle, data, n);
    if (put != n && n > 0 && !fe_stream_write_error) fe_stream_write_error = errno ? errno : ENOSPC;
    return put;
}

int fe_stream_read(StreamHandle handle, void* data, int n) {
    if (handle == STREAM_MEMORY) {
        MemStream& m = fe_mem_stream;
        if (!mem_fits(n)) return 0;
        fe_memcpy(data, m.buffer + m.position, n);
        m.position += n;
        return n;
    }
    if (handle < 0) return fe_null_io(handle, data, n);
    return host_read(handle, data, n);
}

int64_t fe_stream_seek(StreamHandle handle, int64_t offset, int origin) {
    if (handle != STREAM_MEMORY) return host_seek(handle, offset, origin);
    MemStream& m = fe_mem_stream;
    switch (origin) {
    case 0: m.position = offset; break;
    case 1: m.position += offset; break;
    case 2: m.position = m.size - offset; break;
    default: break;
    }
    if (m.position < 0)
        m.position = 0;
    else if (m.position > m.size)
        m.position = m.size - 1;
    return m.position;
}

int64_t fe_stream_size(StreamHandle handle) {
    const int64_t end = fe_stream_seek(handle, 0, 2);
    if (end < 0 || fe_stream_seek(handle, 0, 0) != 0) return -1;
    return end;
}
