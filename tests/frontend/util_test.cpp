/*
 * Tests the frontend's own versions of the C helpers and host file calls: hex and decimal parsing,
 * byte compare, copy, fill and word copy, zeroed allocation, string functions with bounded
 * variants, empty placeholder bodies, and opening, seeking and sizing files. Each test pins down
 * edge cases. Zero or negative lengths change nothing. An upward overlapping copy keeps the source
 * bytes. Bounded copies refuse input that would not fit with its terminator and leave the target
 * untouched. Unknown open modes and seek origins return -1.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "frontend/util.h"
#include "fe_test_support.h"

TEST(Util, HexAndDecimalParsing) {
    EXPECT_EQ(fe_atox("1F"), 31u);
    EXPECT_EQ(fe_atox("1f"), 31u);
    // Nine hex digits overflow 32 bits, so only the low 32 bits of 0x7FFFFFFF9 remain: 0xFFFFFFF9.
    EXPECT_EQ(fe_atox("7fffffff9"), 0xFFFFFFF9u);
    // Parsing stops at the first character that is not a hex digit, so a leading 'g' gives 0.
    EXPECT_EQ(fe_atox("g12"), 0u);
    EXPECT_EQ(fe_atox("0x10"), 0u); // no prefix is skipped
    EXPECT_EQ(fe_atox(""), 0u);
    // Decimal parsing stops at 'a' and gives 12, and it accepts neither a sign nor leading space.
    EXPECT_EQ(fe_atoi("12ab"), 12u);
    EXPECT_EQ(fe_atoi("-5"), 0u);
    EXPECT_EQ(fe_atoi(" 5"), 0u);
    // 4294967297 is 2^32 + 1, so 1 is left after wrapping.
    EXPECT_EQ(fe_atoi("4294967297"), 1u); // wraps in 32 bits
}

TEST(Util, MemcmpIsUnsigned) {
    const uint8_t a[] = {0x80}, b[] = {0x01};
    // The result is the difference of the bytes taken as unsigned, 0x80 - 0x01 = 127, not merely
    // its sign; 'd' - 'e' gives -1 below.
    EXPECT_EQ(fe_memcmp(a, b, 1), 127);
    EXPECT_EQ(fe_memcmp(b, a, 1), -127);
    EXPECT_EQ(fe_memcmp(a, b, 0), 0);
    EXPECT_EQ(fe_memcmp(a, b, -3), 0);
    const char x[] = "abcd", y[] = "abce";
    EXPECT_EQ(fe_memcmp(x, y, 3), 0);
    EXPECT_EQ(fe_memcmp(x, y, 4), -1);
}

TEST(Util, MemcpyOverlappingUpward) {
    uint8_t p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination lies one byte above the source. The old bytes 1..4 still land at p[1..4], as
    // a move would leave them, p[5] keeps 6, and the destination pointer is returned.
    EXPECT_EQ(fe_memcpy(p + 1, p, 4), p + 1);
    const uint8_t want[8] = {1, 1, 2, 3, 4, 6, 7, 8};
    EXPECT_EQ(std::memcmp(p, want, 8), 0);
    fe_memcpy(p, p + 4, 0);
    fe_memcpy(p, p + 4, -1);
    EXPECT_EQ(std::memcmp(p, want, 8), 0);
}

TEST(Util, MemsetLowByte) {
    uint8_t p[4] = {9, 9, 9, 9};
    // Only the low byte of 0x1AB, 0xAB, is stored, and only in the first 3 bytes.
    fe_memset(p, 0x1AB, 3);
    EXPECT_EQ(p[0], 0xAB);
    EXPECT_EQ(p[2], 0xAB);
    EXPECT_EQ(p[3], 9);
    fe_memset(p, 0, -1);
    EXPECT_EQ(p[0], 0xAB);
}

TEST(Util, CopyWordsLeavesTail) {
    uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t dst[8] = {};
    // Only whole 4-byte words are copied: 7 bytes make one word, so bytes 4..6 stay 0. The call
    // with 8 bytes copies both words.
    fe_copy_words(dst, src, 7);
    const uint8_t want[8] = {1, 2, 3, 4, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(dst, want, 8), 0);
    fe_copy_words(dst, src, 8);
    EXPECT_EQ(std::memcmp(dst, src, 8), 0);
}

TEST(Util, Zalloc) {
    uint8_t* p = static_cast<uint8_t*>(fe_zalloc(64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(p[i], 0);
    fe_free(p);
    // A zero-byte request still gives a pointer that fe_free_if takes. fe_free_if ignores null,
    // and a negative size gives null.
    void* empty = fe_zalloc(0);
    EXPECT_NE(empty, nullptr);
    fe_free_if(empty);
    fe_free_if(nullptr);
    EXPECT_EQ(fe_zalloc(-1), nullptr);
}

TEST(Util, Strings) {
    char buf[16];
    EXPECT_EQ(fe_strlen(""), 0);
    EXPECT_EQ(fe_strlen("abc"), 3);
    EXPECT_STREQ(fe_strcpy(buf, "ab"), "ab");
    EXPECT_STREQ(fe_strcat(buf, "cd"), "abcd");
    const char* path = "a/b/c";
    EXPECT_EQ(fe_strrchr(path, '/'), path + 3);
    EXPECT_EQ(fe_strrchr(path, '\\'), nullptr);
    // Searching for the terminator itself gives null rather than the terminator's address.
    EXPECT_EQ(fe_strrchr(path, 0), nullptr);
    EXPECT_EQ(fe_str_differs("abc", "abc"), 0);
    EXPECT_EQ(fe_str_differs("abc", "abd"), 1);
    // A string and its proper prefix count as different.
    EXPECT_EQ(fe_str_differs("abc", "ab"), 1);
    EXPECT_EQ(fe_stri_differs("ZIP", "zip"), 0);
    EXPECT_EQ(fe_stri_differs("Zip2", "zip"), 1);
    EXPECT_EQ(fe_stri_differs("\xe9", "\xc9"), 1); // only ASCII letters fold
    // '[' and '{' differ by 0x20, as a case pair does, but they are not letters and are not
    // folded.
    EXPECT_EQ(fe_stri_differs("[", "{"), 1);
}

TEST(Util, BoundedCopies) {
    char buf[4] = "xy";
    // "abcd" needs 5 bytes with its terminator, one more than the buffer, so it is refused and
    // "xy" is kept. "abc" fits exactly.
    EXPECT_EQ(fe_strcpy_fits(buf, 4, "abcd"), 0);
    EXPECT_STREQ(buf, "xy");
    EXPECT_EQ(fe_strcpy_fits(buf, 4, "abc"), 1);
    EXPECT_STREQ(buf, "abc");
    // "abc" plus "d" would need 5 bytes and is refused. "a" plus "bc" needs exactly 4 and fits.
    EXPECT_EQ(fe_strcat_fits(buf, 4, "d"), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(fe_strcpy_fits(buf, 4, "a"), 1);
    EXPECT_EQ(fe_strcat_fits(buf, 4, "bc"), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(fe_strcat_fits(buf, 4, ""), 1);
}

TEST(Util, DoNothingBodies) {
    fe_nop();
    fe_nop_hook(1, "x", 2.0);
    EXPECT_EQ(fe_return_zero(1, 2), 0);
    // With explicit template arguments the result is a long zero.
    EXPECT_EQ((fe_return_zero<long, void*>(nullptr)), 0L);
}

TEST(UtilFiles, OpenModesSeekAndSize) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string p = dir.file("f.bin");
    // Mode 1 opens for writing, creating the file, and, as the second open shows, cutting an
    // existing one to zero.
    int fd = host_open(p.c_str(), 1);
    ASSERT_GE(fd, 0);
    std::string data(100, 'x');
    for (int i = 0; i < 100; i++)
        data[i] = char(i);
    EXPECT_EQ(host_write(fd, data.data(), 100), 100);
    EXPECT_EQ(host_close(fd), 0);

    fd = host_open(p.c_str(), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_seek(fd, 10, 0), 10);
    // Unlike fe_stream_size, this leaves the position where it was, at 10.
    EXPECT_EQ(host_file_size(fd), 100);
    EXPECT_EQ(host_seek(fd, 0, 1), 10); // the position is kept
    uint8_t b = 0;
    EXPECT_EQ(host_read(fd, &b, 1), 1);
    EXPECT_EQ(b, 10);
    // Origin 2 counts from the end: 100 - 1 = 99. The failed seek with origin 3 leaves the
    // position at 99, so one byte is left to read.
    EXPECT_EQ(host_seek(fd, -1, 2), 99);
    EXPECT_EQ(host_seek(fd, 0, 3), -1);
    uint8_t rest[8];
    EXPECT_EQ(host_read(fd, rest, 8), 1);
    EXPECT_EQ(host_read(fd, rest, 8), 0);
    EXPECT_EQ(host_write(fd, rest, 1), -1); // opened for reading
    host_close(fd);

    fd = host_open(p.c_str(), 1); // truncates
    ASSERT_GE(fd, 0);
    EXPECT_EQ(host_file_size(fd), 0);
    host_close(fd);

    // Mode 3 is not a known mode, and a missing file and a null path fail alike.
    EXPECT_EQ(host_open(p.c_str(), 3), -1);
    EXPECT_EQ(host_open(dir.file("missing").c_str(), 0), -1);
    EXPECT_EQ(host_open(nullptr, 0), -1);
    EXPECT_EQ(host_read(-1, rest, 1), -1);
    EXPECT_EQ(host_seek(-1, 0, 0), -1);
}
