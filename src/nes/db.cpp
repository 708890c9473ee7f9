// The NES game database: one record per text line, "crc;prg crc;name;flags6;flags7;;;region".
#include "nes/db.h"

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "nes/cart.h"

// The table nes_db_parse fills from the front; the first nes_db_count entries hold records and the
// rest stay zeroed.
NesDbEntry nes_db[NES_DB_MAX_ENTRIES];
uint32_t nes_db_count = 0;

namespace {

// Longest line kept; the rest of a longer line is dropped.
constexpr uint32_t LINE_BYTES = 512;
// Splitting stops at eight fields, so any semicolons in the region field stay part of it: for
// "...;;;E;x" the region field is "E;x", which still gives 2.
constexpr int FIELDS = 8;

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Leading hexadecimal digits, at most eight of them.
uint32_t parse_hex8(const char* s) {
    uint32_t v = 0;
    // Reading stops at the first character that is not a hex digit or after eight digits, so
    // "1a2B;..." gives 0x1A2B and "123456789" gives 0x12345678.
    for (int i = 0; i < 8 && is_hex(s[i]); i++) {
        char c = s[i];
        // OR-ing 0x20 folds 'A'-'F' onto 'a'-'f', so 'C' and 'c' both give 12.
        uint32_t d = c <= '9' ? uint32_t(c - '0') : uint32_t((c | 0x20) - 'a' + 10);
        v = v << 4 | d;
    }
    return v;
}

uint8_t region_of(const char* s) {
    // Only the first one or two characters count: "PD" gives 2, but "P" followed by anything else
    // falls through to 0. An empty field reads its terminator and gives 0.
    if (s[0] == 'E' || s[0] == 'S' || (s[0] == 'P' && s[1] == 'D')) return 2;
    if (s[0] == 'J' || s[0] == 'U' || s[0] == 'V') return 1;
    return 0;
}

// One line (terminated, at most LINE_BYTES - 1 characters): a record when all eight fields exist.
void parse_line(char* line) {
    // A line that does not start with a hex digit, such as a header or a remark, adds no record.
    if (!is_hex(line[0])) return;
    char* field[FIELDS];
    int n = 0;
    field[n++] = line;
    for (char* p = line; *p && n < FIELDS; p++) {
        if (*p == ';') {
            *p = 0;
            field[n++] = p + 1;
        }
    }
    // A line with fewer than eight fields leaves the table and count untouched.
    if (n < FIELDS) return;
    // The entry is in range because the loop in nes_db_parse stops once nes_db_count reaches
    // NES_DB_MAX_ENTRIES.
    NesDbEntry& e = nes_db[nes_db_count];
    fe_memset(&e, 0, static_cast<int>(sizeof e));
    e.crc_a = parse_hex8(field[0]);
    e.prg_crc = parse_hex8(field[1]);
    const char* name = field[2];
    // At most 63 characters are copied; the memset above leaves the terminator in place.
    for (int i = 0; i < static_cast<int>(sizeof e.name) - 1 && name[i]; i++)
        e.name[i] = name[i];
    // fe_atoi's result is cut to its low 8 bits.
    e.flags6 = static_cast<uint8_t>(fe_atoi(field[3]));
    e.flags7 = static_cast<uint8_t>(fe_atoi(field[4]));
    e.region = region_of(field[7]);
    nes_db_count++;
}

} // namespace

void nes_db_parse(const char* text, uint32_t length) {
    // Clearing first means each parse replaces the table instead of appending to it.
    fe_memset(nes_db, 0, static_cast<int>(sizeof nes_db));
    nes_db_count = 0;
    char line[LINE_BYTES];
    uint32_t used = 0;
    // i runs up to length inclusive so that a last line with no newline is still flushed by the 0
    // fed in at i == length.
    for (uint32_t i = 0; i <= length && nes_db_count < NES_DB_MAX_ENTRIES; i++) {
        char c = i < length ? text[i] : 0;
        // CR, LF and NUL all end a line; a CR LF pair yields one empty line, which the used check
        // skips.
        if (c == '\r' || c == '\n' || c == 0) {
            line[used] = 0;
            if (used) parse_line(line);
            used = 0;
        } else if (used < LINE_BYTES - 1) {
            line[used++] = c;
        }
    }
}

int nes_db_load(const char* name) {
    // The table is emptied before the file is tried, so a missing file leaves no records from an
    // earlier load.
    nes_db_parse("", 0);
    char path[FE_BUILD_PATH_SIZE];
    if (!fe_base_file_path(path, name)) return 0;
    int fd = fe_open_system_file(path);
    if (fd < 0) return 0;
    int64_t size = host_file_size(fd);
    // A negative size or one above 0x7FFFFFF0 is treated as an empty file; the one spare byte
    // keeps the allocation from being zero-sized.
    if (size < 0 || size > 0x7FFFFFF0) size = 0;
    char* text = static_cast<char*>(fe_zalloc(size + 1));
    int got = 0;
    // Only the bytes actually read are parsed, so a short or failed read parses less or nothing.
    if (text && size > 0) got = host_read(fd, text, static_cast<int>(size));
    host_close(fd);
    if (text && got > 0) nes_db_parse(text, static_cast<uint32_t>(got));
    fe_free_if(text);
    // Once the file has been opened, the result is 1 even when it was empty or could not be read.
    return 1;
}

const NesDbEntry* nes_db_find(const NesCart* cart) {
    // The search is linear and the first match wins when two records share a PRG CRC.
    if (!cart || cart->prg_crc == 0) return nullptr;
    for (uint32_t i = 0; i < nes_db_count; i++)
        if (nes_db[i].prg_crc == cart->prg_crc) return &nes_db[i];
    return nullptr;
}
