/*
 * Tests the frontend's stream calls on three kinds of handle: file descriptors from host_open,
 * negative handles that act as a null device, and the STREAM_MEMORY handle while it holds nothing.
 * Descriptor streams must overwrite in place, seek from the start, the current position and the
 * end, return short reads at the end of the file and refuse writes on a file opened for reading.
 * fe_stream_size must measure a file without reading it. The null device reports every transfer as
 * done while moving no byte, and the empty memory stream moves nothing and keeps its seeks inside
 * its size.
 */
#include <gtest/gtest.h>

#include "fe_test_support.h"

TEST(Streams, Descriptor) {
    TempDir dir;
    std::string p = dir.file("state.bin");
    int fd = host_open(p.c_str(), 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fe_stream_write(fd, "abcdef", 6), 6);
    // Origin 0 counts from the start, so "XY" overwrites "cd" at offset 2 and the length stays 6.
    EXPECT_EQ(fe_stream_seek(fd, 2, 0), 2);
    EXPECT_EQ(fe_stream_write(fd, "XY", 2), 2);
    EXPECT_EQ(fe_stream_seek(fd, 0, 2), 6);
    host_close(fd);
    EXPECT_EQ(read_file(p), "abXYef");
    fd = host_open(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    EXPECT_EQ(fe_stream_read(fd, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "abX");
    // From position 3 a relative seek of 1 lands at 4, leaving only "ef", so the 8-byte read
    // returns 2.
    EXPECT_EQ(fe_stream_seek(fd, 1, 1), 4);
    EXPECT_EQ(fe_stream_read(fd, buf, 8), 2);
    EXPECT_EQ(std::string(buf, 2), "ef");
    EXPECT_EQ(fe_stream_read(fd, buf, 8), 0);
    // Mode 0 opened the file for reading only, so the write returns -1.
    EXPECT_EQ(fe_stream_write(fd, buf, 1), -1);
    host_close(fd);
}

// A state file is measured without reading it, and read from its start afterwards; a stream that
// cannot seek (the null device, a pipe) has no size.
TEST(Streams, SizeIsMeasuredAndThePositionRewound) {
    TempDir dir;
    const std::string p = dir.file("state.bin");
    ASSERT_TRUE(write_file(p, "abcdef"));
    int fd = host_open(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(fe_stream_read(fd, buf, 2), 2);
    // Measuring leaves the position at the start rather than at 2: the next read gets "ab" again,
    // not "cd".
    EXPECT_EQ(fe_stream_size(fd), 6);
    EXPECT_EQ(fe_stream_read(fd, buf, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "ab");
    host_close(fd);

    EXPECT_EQ(fe_stream_size(-1), -1);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    EXPECT_EQ(fe_stream_size(pipe_ends[0]), -1);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST(Streams, NullDevice) {
    char buf[4] = {'k', 'e', 'e', 'p'};
    // Each of these negative handles, including int32_t(0x80000000), is treated as the null
    // device.
    for (StreamHandle h : {-1, -2, int32_t(0x80000000)}) {
        EXPECT_EQ(fe_stream_write(h, buf, 4), 4);
        // A null buffer is accepted, because no byte is copied and only the count is returned.
        EXPECT_EQ(fe_stream_write(h, nullptr, 100000), 100000);
        EXPECT_EQ(fe_stream_read(h, buf, 4), 4);
        EXPECT_EQ(std::string(buf, 4), "keep"); // nothing moved
        EXPECT_EQ(fe_stream_seek(h, 0, 0), -1); // passed to host_seek, which fails
    }
    EXPECT_EQ(fe_null_io(-1, buf, 7), 7);
}

TEST(Streams, DormantMemoryStreamRefusesTransfers) {
    char buf[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(fe_stream_write(STREAM_MEMORY, buf, 1), 0);
    EXPECT_EQ(fe_stream_write(STREAM_MEMORY, buf, 4), 0);
    EXPECT_EQ(fe_stream_read(STREAM_MEMORY, buf, 1), 0);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(fe_stream_write(STREAM_MEMORY, buf, 0), 0); // nothing to move
    // Seeking stays within the (empty) stream.
    EXPECT_EQ(fe_stream_seek(STREAM_MEMORY, -5, 0), 0);
    EXPECT_EQ(fe_stream_seek(STREAM_MEMORY, 5, 0), -1);  // beyond size 0: size - 1
    EXPECT_EQ(fe_stream_read(STREAM_MEMORY, buf, 1), 0); // and still refuses
    EXPECT_EQ(fe_stream_seek(STREAM_MEMORY, 0, 2), 0);
    // Origin 7 is not one of the usual three, yet it still yields 0 here, where host_seek gives -1
    // for an unknown origin.
    EXPECT_EQ(fe_stream_seek(STREAM_MEMORY, 0, 7), 0);
}
