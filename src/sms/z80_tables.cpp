// The Z80's cost table and its decimal-adjust table, both fixed data computed at compile time.
#include "sms/z80.h"

namespace {

using CostRow = std::array<uint8_t, 256>;

// Unprefixed costs; the prefixes cost 0 here because their rows hold the whole instruction.
constexpr uint8_t ROW0_BY_NIBBLE[16][16] = {
    {4, 10, 7, 6, 4, 4, 7, 4, 4, 11, 7, 6, 4, 4, 7, 4},
    {8, 10, 7, 6, 4, 4, 7, 4, 12, 11, 7, 6, 4, 4, 7, 4},
    {7, 10, 16, 6, 4, 4, 7, 4, 7, 11, 16, 6, 4, 4, 7, 4},
    {7, 10, 13, 6, 11, 11, 10, 4, 7, 11, 13, 6, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {7, 7, 7, 7, 7, 7, 4, 7, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {4, 4, 4, 4, 4, 4, 7, 4, 4, 4, 4, 4, 4, 4, 7, 4},
    {5, 10, 10, 10, 10, 11, 7, 11, 5, 4, 10, 0, 10, 10, 7, 11},
    {5, 10, 10, 11, 10, 11, 7, 11, 5, 4, 10, 11, 10, 0, 7, 11},
    {5, 10, 10, 19, 10, 11, 7, 11, 5, 4, 10, 4, 10, 0, 7, 11},
    {5, 10, 10, 4, 10, 11, 7, 11, 5, 6, 10, 4, 10, 0, 7, 11},
};

// DD and FD: whole instructions with the prefix; opcodes without the index cost the prefix's 4.
constexpr uint8_t ROW2_BY_NIBBLE[16][16] = {
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 4, 4, 4, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 15, 4, 4, 4, 4, 4, 4},
    {4, 14, 20, 10, 9, 9, 9, 4, 4, 15, 20, 10, 9, 9, 9, 4},
    {4, 4, 4, 4, 23, 23, 19, 4, 4, 15, 4, 4, 4, 4, 4, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {9, 9, 9, 9, 9, 9, 19, 9, 9, 9, 9, 9, 9, 9, 19, 9},
    {19, 19, 19, 19, 19, 19, 4, 19, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 9, 9, 19, 4, 4, 4, 4, 4, 9, 9, 19, 4},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 4, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 14, 4, 23, 4, 15, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4, 4, 10, 4, 4, 4, 4, 4, 4},
};

// Flattens a table indexed by the opcode's high nibble, then its low nibble, into a 256-entry row;
// for example opcode E3h reads t[14][3], which is 19.
constexpr CostRow from_nibbles(const uint8_t (&t)[16][16]) {
    CostRow row{};
    for (int i = 0; i < 256; i++)
        row[i] = t[i >> 4][i & 15];
    return row;
}

// Opcodes whose low three bits are not 6 cost 8; those ending in 6 cost 12 in 40h-7Fh and 15
// elsewhere, so 46h gives 12 and 06h gives 15.
constexpr uint8_t cb_cost(int op) {
    if ((op & 7) != 6) return 8;
    return (op >= 0x40 && op < 0x80) ? 12 : 15;
}

// Inside 40h-7Fh the listed opcodes are checked first, and then the cost follows the low three
// bits (43h has low bits 3 and gives 20); outside that range every opcode costs 8 except the block
// below.
constexpr uint8_t ed_cost(int op) {
    if (op >= 0x40 && op < 0x80) {
        switch (op) {
        case 0x47:
        case 0x57:
        case 0x4F:
        case 0x5F: return 9;
        case 0x67:
        case 0x6F: return 18;
        default: break;
        }
        switch (op & 7) {
        case 0:
        case 1: return 12;
        case 2: return 15;
        case 3: return 20;
        case 5: return 14; // RETN and RETI
        default: return 8;
        }
    }
    // Only A0h-BFh opcodes whose low three bits are 0-3 cost 16: B0h gives 16, but A4h (low bits
    // 4) falls through to 8.
    if (op >= 0xA0 && op < 0xC0 && (op & 7) < 4) return 16;
    return 8;
}

// Builds five rows, indexed first by row and then by opcode. Rows 0 and 2 are copied from the
// nibble tables, and rows 1, 3 and 4 are computed for each opcode.
constexpr std::array<CostRow, 5> build_cycles() {
    std::array<CostRow, 5> t{};
    t[0] = from_nibbles(ROW0_BY_NIBBLE);
    t[2] = from_nibbles(ROW2_BY_NIBBLE);
    for (int op = 0; op < 256; op++) {
        t[1][op] = cb_cost(op);
        // Row 3 is 20 for opcodes 40h-7Fh and 23 for all others.
        t[3][op] = (op >= 0x40 && op < 0x80) ? 20 : 23;
        t[4][op] = ed_cost(op);
    }
    return t;
}

// Copies S, Y and X straight from the result's bits, sets Z for a zero result, and sets PV when
// the count of set bits is even; for example 03h has two ones and so gets PV, and 00h gets both Z
// and PV.
constexpr uint32_t parity_flags(uint32_t n) {
    uint32_t ones = 0;
    for (uint32_t b = n; b; b >>= 1)
        ones += b & 1;
    return (n & (Z80_FLAG_S | Z80_FLAG_Y | Z80_FLAG_X)) | (n == 0 ? Z80_FLAG_Z : 0) |
           ((ones & 1) ? 0 : Z80_FLAG_PV);
}

// The index packs A in bits 0-7, C at 100h, H at 200h and N at 400h, so the 2048 entries cover
// every combination; the entry holds the new A in its high byte and F in its low byte. For
// example, A=9Ah with no flags gives a correction of 66h, a new A of 00h, and the flags Z, PV, H
// and C.
constexpr uint16_t daa_entry(int index) {
    const uint32_t a = index & 0xFF;
    const bool c = index & 0x100, h = index & 0x200, n = index & 0x400;
    uint32_t correction = 0;
    bool new_c = c;
    if (h || (a & 0x0F) > 9) correction |= 0x06;
    if (c || a > 0x99) {
        correction |= 0x60;
        new_c = true;
    }
    const uint32_t na = (n ? a - correction : a + correction) & 0xFF;
    // After a subtraction H survives only if it was set and the low nibble is below 6; after an
    // addition H is set when the low nibble was above 9.
    const bool new_h = n ? (h && (a & 0x0F) < 6) : ((a & 0x0F) > 9);
    const uint32_t f = parity_flags(na) | (new_h ? Z80_FLAG_H : 0) | (n ? Z80_FLAG_N : 0) |
                       (new_c ? Z80_FLAG_C : 0);
    return uint16_t((na << 8) | f);
}

constexpr std::array<uint16_t, 2048> build_daa() {
    std::array<uint16_t, 2048> t{};
    for (int i = 0; i < 2048; i++)
        t[i] = daa_entry(i);
    return t;
}

} // namespace

// Both tables are evaluated at compile time, so a table entry that cannot be computed fails the
// build.
constexpr std::array<std::array<uint8_t, 256>, 5> Z80_CYCLES = build_cycles();
constexpr std::array<uint16_t, 2048> Z80_DAA = build_daa();

// These samples pin entries from the nibble tables and from each generator, so an edit that
// changes any of them stops the build.
static_assert(Z80_CYCLES[0][0xCD] == 10 && Z80_CYCLES[0][0xC9] == 4 && Z80_CYCLES[0][0xE3] == 19,
              "unprefixed costs");
static_assert(Z80_CYCLES[2][0x36] == 19 && Z80_CYCLES[2][0xCB] == 0, "index costs");
static_assert(Z80_CYCLES[1][0x46] == 12 && Z80_CYCLES[1][0x06] == 15, "CB costs");
static_assert(Z80_CYCLES[4][0xB0] == 16 && Z80_CYCLES[4][0x67] == 18, "ED costs");
