// The sound CPU's interpreter as it was before its slice became one inlined loop: one handler per
// opcode called through tables, the registers in module state. Kept as the reference that the
// current core must match instruction for instruction; included by z80_test.cpp only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "ngp/z80.h"

namespace z80_reference {

namespace {

// Bit masks of F. Results never produce F3 or F5: the sz and szp tables hold only S, Z and P, so
// those two bits only survive from the previous F where a mask keeps them.
enum : uint8_t {
    FC = 0x01,
    FN = 0x02,
    FP = 0x04,
    F3 = 0x08,
    FH = 0x10,
    F5 = 0x20,
    FZ = 0x40,
    FS = 0x80
};
// Used in masks that carry the old F3 and F5 bits into the new F.
constexpr uint8_t F35 = F3 | F5;

// ---- Cycle tables ----------------------------------------------------------------------------

struct Table {
    // One cycle count per opcode byte, indexed by the byte that follows any prefix.
    uint8_t v[256];
};

// Row is the opcode's high nibble and column its low nibble. The zeros at CB, DD, ED and FD make
// the prefix bytes add nothing to the main loop's count; their cost is spent from the group tables
// once the next byte is fetched.
constexpr uint8_t MAIN_ROWS[16][16] = {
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
    {5, 10, 10, 10, 10, 11, 7, 11, 5, 10, 10, 0, 10, 17, 7, 11},
    {5, 10, 10, 11, 10, 11, 7, 11, 5, 4, 10, 11, 10, 0, 7, 11},
    {5, 10, 10, 19, 10, 11, 7, 11, 5, 4, 10, 4, 10, 0, 7, 11},
    {5, 10, 10, 4, 10, 11, 7, 11, 5, 6, 10, 4, 10, 0, 7, 11},
};

// Flattens the rows in opcode order: opcode 0x3A reads row 3, column 10, giving 13.
constexpr Table make_main() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = MAIN_ROWS[i >> 4][i & 15];
    return t;
}
// Register forms cost 8. Forms whose low three bits are 6 work on (HL) and cost 12 in 0x40–0x7F
// and 15 elsewhere, so 0x46 gives 12 and 0x06 gives 15.
constexpr Table make_cb() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = (i & 7) != 6 ? 8 : (i >= 0x40 && i < 0x80) ? 12 : 15;
    return t;
}
// Starts all zero. 0x40–0x7F take their cost from the low three bits, with a few overrides, and
// the single-step block opcodes cost 16. The repeating forms 0xB0–0xBB stay 0 because block_repeat
// spends 21 per step itself.
constexpr Table make_ed() {
    Table t{};
    constexpr uint8_t column[8] = {12, 12, 15, 20, 8, 14, 8, 9};
    for (int i = 0x40; i < 0x80; ++i)
        t.v[i] = column[i & 7];
    t.v[0x67] = t.v[0x6F] = 18;
    t.v[0x77] = t.v[0x7F] = 0;
    for (int i : {0xA0, 0xA1, 0xA2, 0xA3, 0xA8, 0xA9, 0xAA, 0xAB})
        t.v[i] = 16;
    return t;
}
// A nonzero entry marks an opcode that uses HL, H, L or (HL) and so runs in index mode after DD or
// FD. A zero entry makes make_handlers run that opcode unprefixed. 0x76 is skipped, so DD 76 stays
// zero.
constexpr Table make_xy() {
    Table t{};
    for (int i : {0x09, 0x19, 0x29, 0x39})
        t.v[i] = 15;
    t.v[0x21] = 14;
    t.v[0x22] = t.v[0x2A] = 20;
    t.v[0x23] = t.v[0x2B] = 10;
    t.v[0x24] = t.v[0x25] = t.v[0x2C] = t.v[0x2D] = 9;
    t.v[0x26] = t.v[0x2E] = 11;
    t.v[0x34] = t.v[0x35] = 23;
    t.v[0x36] = 19;
    // In 0x40–0x7F both fields count, while in 0x80–0xBF only the source field counts. So 0x46 and
    // 0x70 give 19, 0x44 and 0x64 give 9, and 0x80 stays 0.
    for (int i = 0x40; i < 0xC0; ++i) {
        int lo = i & 7, row = (i >> 3) & 7;
        bool in_ld = i < 0x80;
        if (in_ld && i == 0x76) continue;
        if (lo == 6 || (in_ld && row == 6))
            t.v[i] = 19;
        else if (lo == 4 || lo == 5 || (in_ld && (row == 4 || row == 5)))
            t.v[i] = 9;
    }
    t.v[0xE1] = 14;
    t.v[0xE3] = 23;
    t.v[0xE5] = 15;
    t.v[0xE9] = 8;
    t.v[0xF9] = 10;
    return t;
}
// Spent by exec_xycb after the displacement and the opcode are fetched.
constexpr Table make_xycb() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = (i >= 0x40 && i < 0x80) ? 20 : 23;
    return t;
}

// All five tables are built at compile time.
constexpr Table CYCLES_MAIN = make_main();
constexpr Table CYCLES_CB = make_cb();
constexpr Table CYCLES_ED = make_ed();
constexpr Table CYCLES_XY = make_xy();
constexpr Table CYCLES_XYCB = make_xycb();

// ---- Flag tables -----------------------------------------------------------------------------

struct Flags {
    // S copied from bit 7, plus Z when the byte is zero.
    uint8_t sz[256];
    // sz plus P when the byte has an even number of set bits.
    uint8_t szp[256];
    // Indexed by A | C<<8 | H<<9 | N<<10. Each entry holds result<<8 | flags, laid out as AF so
    // opcode 0x27 can split it straight into A and F.
    uint16_t daa[2048];
};

constexpr Flags make_flags() {
    Flags f{};
    for (int i = 0; i < 256; ++i) {
        uint8_t sz = static_cast<uint8_t>((i & 0x80) | (i == 0 ? FZ : 0));
        // Counts the set bits for parity: i = 3 has two set bits, so P is set.
        int bits = 0;
        for (int v = i; v; v >>= 1)
            bits += v & 1;
        f.sz[i] = sz;
        f.szp[i] = static_cast<uint8_t>(sz | ((bits & 1) ? 0 : FP));
    }
    for (int idx = 0; idx < 2048; ++idx) {
        // Unpacks the index in the same layout that opcode 0x27 builds.
        int a = idx & 0xFF, c = (idx >> 8) & 1, h = (idx >> 9) & 1, n = (idx >> 10) & 1;
        int diff = 0, carry = c;
        // A carry in, or A above 0x99, needs a high-digit correction of 0x60 and always gives
        // carry out.
        if (c || a > 0x99) {
            diff = 0x60;
            carry = 1;
        }
        // A half carry in, or a low digit above 9, adds 0x06. Example: a = 0x9A with no flags
        // gives diff 0x66 and r = 0x00, and with Z, P, H and C set F ends as 0x55.
        if (h || (a & 0x0F) > 9) diff |= 0x06;
        int r = (n ? a - diff : a + diff) & 0xFF;
        // After subtraction, H stays only when it was set and the low digit is below 6. After
        // addition, H is set when the low digit was above 9.
        int half = n ? (h && (a & 0x0F) < 6) : ((a & 0x0F) > 9);
        uint8_t flags =
            static_cast<uint8_t>(f.szp[r] | (carry ? FC : 0) | (half ? FH : 0) | (n ? FN : 0));
        f.daa[idx] = static_cast<uint16_t>(r << 8 | flags);
    }
    return f;
}
constexpr Flags FLAGS = make_flags();

// ---- Working state ---------------------------------------------------------------------------

const NgpZ80Bus* bus = nullptr;

// The memory accesses are a few instructions each and sit in every handler: never a call.
#define ALWAYS_INLINE __attribute__((always_inline))

// Laid out as the context's first eight words on a little-endian host (low byte first), so that a
// slice loads and stores the registers as one block.
struct Regs {
    // f precedes a, so on a little-endian host f is the low byte of the AF word, matching the
    // context's layout.
    uint8_t f, a, c, b, e, d, l, h;
    uint8_t ixl, ixh, iyl, iyh;
    uint16_t pc, sp;
};
// Checks the size and the sp offset, which the block memcpy in load and store relies on.
static_assert(sizeof(Regs) == 16 && offsetof(NgpZ80Context, sp) == 14, "Regs mirrors the context");
constexpr bool REGS_AS_BLOCK = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
// The only working copy of the registers. Handlers touch r, never the context's register fields,
// so r is valid only between load and store.
Regs r;
// Set by load. Handlers use it for state bits, shadow registers, I, R and down_counter.
NgpZ80Context* ctx = nullptr;
uint32_t slice_spent = 0; // every cycle taken off the down-counter in this execute call

uint8_t* bus_ram = nullptr; // the bus's plain memory, below bus_ram_size
uint16_t bus_ram_size = 0;

// Addresses below bus_ram_size are served from bus_ram directly, and the rest go through
// bus->read. With a size of 0, every access goes through the bus.
ALWAYS_INLINE inline uint8_t rd(uint16_t a) {
    if (a < bus_ram_size) return bus_ram[a];
    return bus->read(a);
}
ALWAYS_INLINE inline void wr(uint16_t a, uint8_t v) {
    if (a < bus_ram_size)
        bus_ram[a] = v;
    else
        bus->write(a, v);
}
// PC is 16 bits and wraps from 0xFFFF to 0.
ALWAYS_INLINE inline uint8_t fetch() {
    return rd(r.pc++);
}
// The low byte is fetched in its own statement, so the two fetches happen in operand order.
ALWAYS_INLINE inline uint16_t fetch16() {
    uint16_t lo = fetch();
    return static_cast<uint16_t>(lo | fetch() << 8);
}
// The second address wraps, so reading at 0xFFFF takes the high byte from 0x0000.
ALWAYS_INLINE inline uint16_t rd16(uint16_t a) {
    return static_cast<uint16_t>(rd(a) | rd(uint16_t(a + 1)) << 8);
}
ALWAYS_INLINE inline void wr16(uint16_t a, uint16_t v) {
    wr(a, static_cast<uint8_t>(v));
    wr(uint16_t(a + 1), static_cast<uint8_t>(v >> 8));
}
// The high byte goes to SP-1 and the low byte to SP-2, so the low byte sits at the lower address
// where pop reads it first.
ALWAYS_INLINE inline void push(uint16_t v) {
    wr(--r.sp, static_cast<uint8_t>(v >> 8));
    wr(--r.sp, static_cast<uint8_t>(v));
}
ALWAYS_INLINE inline uint16_t pop() {
    uint16_t lo = rd(r.sp++);
    return static_cast<uint16_t>(lo | rd(r.sp++) << 8);
}
// The subtraction is done on unsigned values so that down_counter can pass below zero without
// signed overflow. slice_spent keeps the total that ngpz80_execute compares with its span.
ALWAYS_INLINE inline void spend(int cycles) {
    slice_spent += static_cast<uint32_t>(cycles);
    ctx->down_counter = static_cast<int32_t>(static_cast<uint32_t>(ctx->down_counter) -
                                             static_cast<uint32_t>(cycles));
}

inline uint16_t pair(uint8_t hi, uint8_t lo) {
    return static_cast<uint16_t>(hi << 8 | lo);
}
inline void split(uint16_t v, uint8_t* hi, uint8_t* lo) {
    *hi = static_cast<uint8_t>(v >> 8);
    *lo = static_cast<uint8_t>(v);
}

// Register of a 3-bit field (B C D E H L - A) for an index mode (0 HL, 1 IX, 2 IY).
inline uint8_t* reg8(int index, int mode) {
    // Callers handle index 6 ((HL) or (IX+d)) before calling, and any 6 that does reach here falls
    // to the default and gets A.
    switch (index) {
    case 0: return &r.b;
    case 1: return &r.c;
    case 2: return &r.d;
    case 3: return &r.e;
    // Only H and L change with the mode: DD 44 reads IXH as its source.
    case 4: return mode == 0 ? &r.h : mode == 1 ? &r.ixh : &r.iyh;
    case 5: return mode == 0 ? &r.l : mode == 1 ? &r.ixl : &r.iyl;
    default: return &r.a;
    }
}
inline uint16_t get_xy(int mode) {
    return mode == 0 ? pair(r.h, r.l) : mode == 1 ? pair(r.ixh, r.ixl) : pair(r.iyh, r.iyl);
}
inline void set_xy(int mode, uint16_t v) {
    if (mode == 0)
        split(v, &r.h, &r.l);
    else if (mode == 1)
        split(v, &r.ixh, &r.ixl);
    else
        split(v, &r.iyh, &r.iyl);
}
// Register pair of a 2-bit field: BC DE HL/IX/IY SP.
inline uint16_t get_rp(int p, int mode) {
    // p = 3 gives SP here and AF in get_rp2.
    switch (p) {
    case 0: return pair(r.b, r.c);
    case 1: return pair(r.d, r.e);
    case 2: return get_xy(mode);
    default: return r.sp;
    }
}
inline void set_rp(int p, int mode, uint16_t v) {
    switch (p) {
    case 0: split(v, &r.b, &r.c); break;
    case 1: split(v, &r.d, &r.e); break;
    case 2: set_xy(mode, v); break;
    default: r.sp = v; break;
    }
}
// The same with AF in place of SP (PUSH, POP).
inline uint16_t get_rp2(int p, int mode) {
    return p == 3 ? pair(r.a, r.f) : get_rp(p, mode);
}
inline void set_rp2(int p, int mode, uint16_t v) {
    if (p == 3)
        split(v, &r.a, &r.f);
    else
        set_rp(p, mode, v);
}
// The (HL) operand's address: HL, or IX/IY plus a fetched displacement.
inline uint16_t memory_operand(int mode) {
    // The displacement is signed: IX = 0x1000 with byte 0xFE gives 0x0FFE. It is fetched here, so
    // each instruction must call this once, and before any immediate byte.
    if (mode == 0) return pair(r.h, r.l);
    return static_cast<uint16_t>(get_xy(mode) + static_cast<int8_t>(fetch()));
}

// cc 0–7 test NZ, Z, NC, C, PO, PE, P and M. JR cc passes y - 4 to reach the first four.
inline bool condition(int cc) {
    switch (cc) {
    case 0: return !(r.f & FZ);
    case 1: return r.f & FZ;
    case 2: return !(r.f & FC);
    case 3: return r.f & FC;
    case 4: return !(r.f & FP);
    case 5: return r.f & FP;
    case 6: return !(r.f & FS);
    default: return r.f & FS;
    }
}

// ---- Arithmetic ------------------------------------------------------------------------------

inline void alu(int op, uint8_t v) {
    // op follows the opcode's 3-bit field: ADD, ADC, SUB, SBC, AND, XOR, OR, CP. H is bit 4 of a ^
    // v ^ res. Example: ADD 0x7F + 0x01 gives 0x80 with S, H and P (overflow) set.
    int a = r.a, res;
    switch (op) {
    case 0: // ADD
    case 1: // ADC
    {
        int c = (op == 1 && (r.f & FC)) ? 1 : 0;
        res = a + v + c;
        r.f =
            static_cast<uint8_t>(FLAGS.sz[res & 0xFF] | ((a ^ v ^ res) & FH) |
                                 (((a ^ res) & (v ^ res) & 0x80) ? FP : 0) | (res > 0xFF ? FC : 0));
        r.a = static_cast<uint8_t>(res);
        break;
    }
    case 2: // SUB
    case 3: // SBC
    case 7: // CP
    {
        int c = (op == 3 && (r.f & FC)) ? 1 : 0;
        // res goes negative on a borrow, which sets C. CP computes everything but leaves A
        // unchanged.
        res = a - v - c;
        r.f = static_cast<uint8_t>(FLAGS.sz[res & 0xFF] | ((a ^ v ^ res) & FH) | FN |
                                   (((a ^ v) & (a ^ res) & 0x80) ? FP : 0) | (res < 0 ? FC : 0));
        if (op != 7) r.a = static_cast<uint8_t>(res);
        break;
    }
    // AND also sets H, and like XOR and OR takes P as parity.
    case 4:
        r.a = static_cast<uint8_t>(a & v);
        r.f = static_cast<uint8_t>(FLAGS.szp[r.a] | FH);
        break;
    case 5:
        r.a = static_cast<uint8_t>(a ^ v);
        r.f = FLAGS.szp[r.a];
        break;
    default:
        r.a = static_cast<uint8_t>(a | v);
        r.f = FLAGS.szp[r.a];
        break;
    }
}

// Keeps C. H is set when the low nibble wraps to 0, and P only for 0x7F to 0x80.
inline uint8_t inc8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v + 1);
    r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.sz[res] | ((res & 0x0F) == 0 ? FH : 0) |
                               (res == 0x80 ? FP : 0));
    return res;
}
// H is set when the old low nibble was 0, and P only for 0x80 to 0x7F.
inline uint8_t dec8(uint8_t v) {
    uint8_t res = static_cast<uint8_t>(v - 1);
    r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.sz[res] | FN | ((v & 0x0F) == 0 ? FH : 0) |
                               (v == 0x80 ? FP : 0));
    return res;
}

// Keeps S, Z, P, F3 and F5. H is the carry out of bit 11, read as bit 12 of a ^ b ^ res, and C is
// the carry out of bit 15.
inline uint16_t add16(uint16_t a, uint16_t b) {
    uint32_t res = uint32_t(a) + b;
    r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | (((a ^ b ^ res) >> 8) & FH) |
                               (res > 0xFFFF ? FC : 0));
    return static_cast<uint16_t>(res);
}
// Unlike add16, this sets S and Z from the 16-bit result and P from signed overflow at bit 15.
uint16_t adc16(uint16_t a, uint16_t b) {
    uint32_t c = (r.f & FC) ? 1 : 0;
    uint32_t res = uint32_t(a) + b + c;
    uint16_t res16 = static_cast<uint16_t>(res);
    r.f = static_cast<uint8_t>(
        ((res16 >> 8) & FS) | (res16 == 0 ? FZ : 0) | (((a ^ b ^ res) >> 8) & FH) |
        (((a ^ res) & (b ^ res) & 0x8000) ? FP : 0) | (res > 0xFFFF ? FC : 0));
    return res16;
}
// A borrow makes res negative. Converting it to uint32_t keeps two's complement bits, so the bit
// 12 and bit 15 tests still see the right values.
uint16_t sbc16(uint16_t a, uint16_t b) {
    int32_t c = (r.f & FC) ? 1 : 0;
    int32_t res = int32_t(a) - b - c;
    uint16_t res16 = static_cast<uint16_t>(res);
    r.f = static_cast<uint8_t>(
        ((res16 >> 8) & FS) | (res16 == 0 ? FZ : 0) | FN | (((a ^ b ^ uint32_t(res)) >> 8) & FH) |
        (((a ^ b) & (a ^ uint32_t(res)) & 0x8000) ? FP : 0) | (res < 0 ? FC : 0));
    return res16;
}

// CB rotates and shifts: 0 RLC 1 RRC 2 RL 3 RR 4 SLA 5 SRA 6 SLL 7 SRL.
inline uint8_t rotate(int op, uint8_t v) {
    int c;
    uint8_t res;
    switch (op) {
    case 0: c = v >> 7, res = static_cast<uint8_t>(v << 1 | c); break;
    case 1: c = v & 1, res = static_cast<uint8_t>(v >> 1 | c << 7); break;
    case 2: c = v >> 7, res = static_cast<uint8_t>(v << 1 | (r.f & FC)); break;
    case 3: c = v & 1, res = static_cast<uint8_t>(v >> 1 | (r.f & FC) << 7); break;
    case 4: c = v >> 7, res = static_cast<uint8_t>(v << 1); break;
    case 5: c = v & 1, res = static_cast<uint8_t>((v >> 1) | (v & 0x80)); break;
    case 6: c = v >> 7, res = static_cast<uint8_t>(v << 1 | 1); break;
    default: c = v & 1, res = static_cast<uint8_t>(v >> 1); break;
    }
    r.f = static_cast<uint8_t>(FLAGS.szp[res] | (c ? FC : 0));
    return res;
}
// Keeps C, F3 and F5 and sets H. Z and P are set when the bit is clear, and S only when bit 7 is
// tested and set: n = 7 with v = 0x80 gives S | H.
inline void bit_test(int n, uint8_t v) {
    bool set = v & (1u << n);
    r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FH | (set ? 0 : FZ | FP) |
                               (n == 7 && set ? FS : 0));
}

// ---- Block instructions ----------------------------------------------------------------------

inline uint16_t bc() {
    return pair(r.b, r.c);
}
inline uint16_t hl() {
    return pair(r.h, r.l);
}

// Copies (HL) to (DE), moves both by dir and decrements BC. P shows whether BC is still nonzero,
// and H and N are cleared by the mask.
void ldi_step(int dir) {
    uint16_t de = pair(r.d, r.e);
    wr(de, rd(hl()));
    split(static_cast<uint16_t>(hl() + dir), &r.h, &r.l);
    split(static_cast<uint16_t>(de + dir), &r.d, &r.e);
    split(static_cast<uint16_t>(bc() - 1), &r.b, &r.c);
    r.f = static_cast<uint8_t>((r.f & (FS | FZ | FC | F35)) | (bc() ? FP : 0));
}
// Compares A with (HL) without changing A. Z means a match, C is kept, and P shows BC still
// nonzero.
void cpi_step(int dir) {
    uint8_t v = rd(hl());
    int res = r.a - v;
    split(static_cast<uint16_t>(hl() + dir), &r.h, &r.l);
    split(static_cast<uint16_t>(bc() - 1), &r.b, &r.c);
    r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.sz[res & 0xFF] | ((r.a ^ v ^ res) & FH) | FN |
                               (bc() ? FP : 0));
}
// INI/IND: no port answers, so 0 is stored. OUTI/OUTD read (HL) and output nothing.
void io_step(int dir, bool in) {
    // Z is set when B reaches 0, N is set, and only C, F3 and F5 survive.
    if (in)
        wr(hl(), 0);
    else
        rd(hl());
    split(static_cast<uint16_t>(hl() + dir), &r.h, &r.l);
    r.b = static_cast<uint8_t>(r.b - 1);
    r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FN | (r.b == 0 ? FZ : 0));
}

// Repeats a block step (0 LD, 1 CP, 2 IN, 3 OUT) while the down-counter lasts; at least one step
// runs, so the instruction always progresses.
void block_repeat(int kind, int dir) {
    // Each step spends 21 whatever the ED table says. When the counter runs out first, PC steps
    // back 2 bytes onto the ED prefix so the instruction resumes on the next fetch. Example: LDIR
    // with BC = 3 and 30 cycles left runs two steps, leaves BC = 1 and backs up.
    bool done;
    do {
        switch (kind) {
        case 0: ldi_step(dir), done = bc() == 0; break;
        case 1: cpi_step(dir), done = bc() == 0 || (r.f & FZ); break;
        default: io_step(dir, kind == 2), done = r.b == 0; break;
        }
        spend(21);
    } while (!done && ctx->down_counter > 0);
    if (!done)
        r.pc = static_cast<uint16_t>(r.pc - 2);
    else if (kind == 0)
        r.f &= static_cast<uint8_t>(~(FH | FP | FN));
}

// ---- Opcode groups ---------------------------------------------------------------------------

void exec_xy(int mode);

// One CB opcode, its fields known when it is compiled.
template <uint8_t Op> void exec_cb_op() {
    // x selects rotate or shift, BIT, RES or SET. z = 6 reads (HL) and writes it back, and BIT
    // returns before any write.
    constexpr int x = Op >> 6, y = (Op >> 3) & 7, z = Op & 7;
    uint8_t v = z == 6 ? rd(hl()) : *reg8(z, 0);
    uint8_t res = v;
    switch (x) {
    case 0: res = rotate(y, v); break;
    case 1: bit_test(y, v); return;
    case 2: res = static_cast<uint8_t>(v & ~(1u << y)); break;
    default: res = static_cast<uint8_t>(v | (1u << y)); break;
    }
    if (z == 6)
        wr(hl(), res);
    else
        *reg8(z, 0) = res;
}

using Handler = void (*)();
using Handlers = std::array<Handler, 256>;

// The handlers of an opcode group (a type whose run<Op> executes opcode Op) as its opcode map.
template <class Group, size_t... Op> constexpr Handlers group_handlers(std::index_sequence<Op...>) {
    // Expands run<0> to run<255> into a table indexed by opcode.
    return {{&Group::template run<uint8_t(Op)>...}};
}
template <class Group>
constexpr Handlers GROUP_HANDLERS = group_handlers<Group>(std::make_index_sequence<256>{});

// After a prefix: the group's opcode is fetched, its table's cycles are spent, and it runs.
template <class Group> void exec_group(const Table& cycles) {
    // The caller has already consumed the prefix. The table's cycles are spent before the handler
    // runs, so handlers that spend more add to them.
    uint8_t op = fetch();
    spend(cycles.v[op]);
    GROUP_HANDLERS<Group>[op]();
}

struct CbGroup {
    template <uint8_t Op> static void run() { exec_cb_op<Op>(); }
};
void exec_cb() {
    exec_group<CbGroup>(CYCLES_CB);
}

// Kept out of line: the DD and FD prefixes then run their common opcodes without its setup.
__attribute__((noinline)) void exec_xycb(int mode) {
    // After DD CB or FD CB the displacement precedes the opcode byte, so memory_operand must run
    // before the opcode is fetched.
    uint16_t at = memory_operand(mode);
    uint8_t op = fetch();
    spend(CYCLES_XYCB.v[op]);
    int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    uint8_t v = rd(at);
    if (x == 1) {
        bit_test(y, v);
        return;
    }
    if (z != 6) return; // the forms that also copy into a register do nothing
    uint8_t res = x == 0   ? rotate(y, v)
                  : x == 2 ? static_cast<uint8_t>(v & ~(1u << y))
                           : static_cast<uint8_t>(v | (1u << y));
    wr(at, res);
}

// One ED opcode, known when it is compiled.
template <uint8_t Op> void exec_ed_op() {
    constexpr uint8_t op = Op;
    if (op >= 0x40 && op < 0x80) {
        // p is the register pair index used by the 16-bit forms.
        int y = (op >> 3) & 7, p = y >> 1;
        switch (op & 7) {
        case 0: // IN r,(C): no port answers
            // The y = 6 form changes only the flags.
            if (y != 6) *reg8(y, 0) = 0;
            // The flags are those of reading 0: Z and P set, C kept, the rest clear.
            r.f = static_cast<uint8_t>((r.f & FC) | FZ | FP);
            return;
        case 1: return; // OUT (C),r
        case 2: {
            // Odd y is ADC HL,rp and even y is SBC HL,rp, so 0x4A adds BC and 0x42 subtracts it.
            uint16_t h = hl(), v = get_rp(p, 0);
            split((y & 1) ? adc16(h, v) : sbc16(h, v), &r.h, &r.l);
            return;
        }
        case 3: {
            // Odd y loads the pair from the address and even y stores it there. Mode 0 is used, so
            // p = 2 means HL.
            uint16_t at = fetch16();
            if (y & 1)
                set_rp(p, 0, rd16(at));
            else
                wr16(at, get_rp(p, 0));
            return;
        }
        case 4:
            if (op != 0x44) return; // the aliases do nothing
            {
                // 0 - A through the SUB path gives the subtraction flags: A = 1 becomes 0xFF with
                // C set.
                uint8_t a = r.a;
                r.a = 0;
                alu(2, a);
            }
            return;
        case 5:
            // RETN copies IFF2 back into IFF1 before returning.
            if (op == 0x45) { // RETN
                ctx->state = static_cast<uint8_t>((ctx->state & ~NGPZ80_IFF1) |
                                                  ((ctx->state & NGPZ80_IFF2) ? NGPZ80_IFF1 : 0));
                r.pc = pop();
            } else if (op == 0x4D) { // RETI
                r.pc = pop();
            }
            return;
        case 6: {
            // Both mode bits are cleared first. 0x46 leaves neither set, and other opcodes in this
            // column write nothing.
            uint8_t s = ctx->state & static_cast<uint8_t>(~(NGPZ80_IM1 | NGPZ80_IM2));
            if (op == 0x46)
                ctx->state = s;
            else if (op == 0x56)
                ctx->state = s | NGPZ80_IM1;
            else if (op == 0x5E)
                ctx->state = s | NGPZ80_IM2;
            return;
        }
        default:
            switch (op) {
            case 0x47: ctx->i = r.a; return;
            case 0x4F: return; // LD R,A
            case 0x57:
            case 0x5F: {
                // LD A,R gives an incremented ctx->r minus the low byte of down_counter, so the
                // value moves with the cycles spent. P is set from IFF2 for both forms.
                uint8_t v = ctx->i;
                if (op == 0x5F) {
                    ctx->r = static_cast<uint8_t>(ctx->r + 1);
                    v = static_cast<uint8_t>(ctx->r -
                                             (static_cast<uint32_t>(ctx->down_counter) & 0xFF));
                }
                r.a = v;
                r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FLAGS.sz[v] |
                                           ((ctx->state & NGPZ80_IFF2) ? FP : 0));
                return;
            }
            case 0x67: // RRD
            case 0x6F: // RLD
            {
                // Rotates nibbles between A's low half and (HL): RRD with A = 0x12 and (HL) = 0x34
                // leaves (HL) = 0x23 and A = 0x14.
                uint8_t m = rd(hl());
                if (op == 0x67) {
                    wr(hl(), static_cast<uint8_t>((r.a << 4) | (m >> 4)));
                    r.a = static_cast<uint8_t>((r.a & 0xF0) | (m & 0x0F));
                } else {
                    wr(hl(), static_cast<uint8_t>((m << 4) | (r.a & 0x0F)));
                    r.a = static_cast<uint8_t>((r.a & 0xF0) | (m >> 4));
                }
                r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.szp[r.a]);
                return;
            }
            default: return;
            }
        }
    }
    // Outside 0x40–0x7F only these block opcodes do anything, and they cost 0 in the ED table
    // apart from the singles.
    switch (op) {
    case 0xA0: ldi_step(1); break;
    case 0xA8: ldi_step(-1); break;
    case 0xA1: cpi_step(1); break;
    case 0xA9: cpi_step(-1); break;
    case 0xA2: io_step(1, true); break;
    case 0xAA: io_step(-1, true); break;
    case 0xA3: io_step(1, false); break;
    case 0xAB: io_step(-1, false); break;
    case 0xB0: block_repeat(0, 1); break;
    case 0xB8: block_repeat(0, -1); break;
    case 0xB1: block_repeat(1, 1); break;
    case 0xB9: block_repeat(1, -1); break;
    case 0xB2: block_repeat(2, 1); break;
    case 0xBA: block_repeat(2, -1); break;
    case 0xB3: block_repeat(3, 1); break;
    case 0xBB: block_repeat(3, -1); break;
    default: break; // undefined: nothing
    }
}

struct EdGroup {
    template <uint8_t Op> static void run() { exec_ed_op<Op>(); }
};
void exec_ed() {
    exec_group<EdGroup>(CYCLES_ED);
}

// JR e, JR cc and DJNZ; the conditional forms cost 5 more cycles when they jump (the main table
// holds the cycles of the unconditional JR and of the conditional ones not taken).
inline void jump_relative(bool taken, bool conditional) {
    // The displacement is always fetched so a jump that is not taken skips it. The target is
    // relative to the byte after it: JR at 0x100 with 0xFE lands back on 0x100.
    int8_t d = static_cast<int8_t>(fetch());
    if (taken) {
        r.pc = static_cast<uint16_t>(r.pc + d);
        // The main table already holds the cost of the unconditional JR, so only conditional jumps
        // add 5 here.
        if (conditional) spend(5);
    }
}

// One opcode of the main table, its fields known when it is compiled; Mode replaces HL, H and L
// by IX (1) or IY (2).
template <uint8_t Op, int Mode> void exec_op() {
    constexpr int op = Op, mode = Mode;
    // The standard opcode fields, folded at compile time, so each instantiation keeps only its own
    // path.
    constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    if (x == 1) {
        // PC moves back onto the HALT byte so every later fetch finds it again. Both down_counter
        // and ei_save are zeroed.
        if (op == 0x76) { // HALT: stay on it until an interrupt
            r.pc = static_cast<uint16_t>(r.pc - 1);
            ctx->state |= NGPZ80_HALTED;
            ctx->down_counter = 0;
            ctx->ei_save = 0;
            return;
        }
        // With (IX+d) as one operand, the other keeps H and L.
        if (z == 6)
            *reg8(y, 0) = rd(memory_operand(mode));
        else if (y == 6)
            wr(memory_operand(mode), *reg8(z, 0));
        else
            *reg8(y, mode) = *reg8(z, mode);
        return;
    }
    if (x == 2) {
        // DD 84 adds IXH, and DD 86 adds (IX+d).
        alu(y, z == 6 ? rd(memory_operand(mode)) : *reg8(z, mode));
        return;
    }
    switch (op) {
    case 0x00: return;
    case 0x08: {
        // Swaps AF with the shadow copy kept in the context.
        uint16_t af = pair(r.a, r.f);
        split(ctx->af2, &r.a, &r.f);
        ctx->af2 = af;
        return;
    }
    case 0x10:
        // B is decremented before the test, and a taken jump costs 5 more.
        r.b = static_cast<uint8_t>(r.b - 1);
        jump_relative(r.b != 0, true);
        return;
    case 0x18: jump_relative(true, false); return;
    case 0x20:
    case 0x28:
    case 0x30:
    // 0x20–0x38 have y = 4 to 7, which maps onto conditions 0–3.
    case 0x38: jump_relative(condition(y - 4), true); return;
    case 0x02: wr(bc(), r.a); return;
    case 0x12: wr(pair(r.d, r.e), r.a); return;
    case 0x0A: r.a = rd(bc()); return;
    case 0x1A: r.a = rd(pair(r.d, r.e)); return;
    // These two follow the mode, so DD 22 stores IX.
    case 0x22: wr16(fetch16(), get_xy(mode)); return;
    case 0x2A: set_xy(mode, rd16(fetch16())); return;
    case 0x32: wr(fetch16(), r.a); return;
    case 0x3A: r.a = rd(fetch16()); return;
    // r.a & FC is the new bit 0, which is the old bit 7. S, Z, P, F3 and F5 are kept, and H and N
    // are cleared.
    case 0x07:
        r.a = static_cast<uint8_t>(r.a << 1 | r.a >> 7);
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | (r.a & FC));
        return;
    case 0x0F:
        // C is taken from bit 0 before the rotation moves it.
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | (r.a & FC));
        r.a = static_cast<uint8_t>(r.a >> 1 | r.a << 7);
        return;
    case 0x17: {
        uint8_t c = r.a >> 7;
        r.a = static_cast<uint8_t>(r.a << 1 | (r.f & FC));
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | c);
        return;
    }
    case 0x1F: {
        uint8_t c = r.a & 1;
        r.a = static_cast<uint8_t>(r.a >> 1 | (r.f & FC) << 7);
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | c);
        return;
    }
    case 0x27: {
        // Example: A = 0x9A with C, H and N clear selects entry 0x09A, giving A = 0x00 and F =
        // 0x55.
        uint16_t af =
            FLAGS.daa[r.a | (r.f & FC) << 8 | ((r.f & FH) ? 0x200 : 0) | ((r.f & FN) ? 0x400 : 0)];
        split(af, &r.a, &r.f);
        return;
    }
    case 0x2F:
        r.a = static_cast<uint8_t>(~r.a);
        // Only H and N are set, and the other flags stay.
        r.f |= FH | FN;
        return;
    case 0x37: r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | FC); return;
    case 0x3F:
        // CCF moves the old carry into H and inverts C.
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | ((r.f & FC) ? FH : FC));
        return;
    case 0x34:
    case 0x35: {
        // The address is computed once, so the displacement is fetched once for both the read and
        // the write.
        uint16_t at = memory_operand(mode);
        wr(at, op == 0x34 ? inc8(rd(at)) : dec8(rd(at)));
        return;
    }
    case 0x36: {
        // DD 36 d n: the displacement comes before the immediate, so memory_operand runs first.
        uint16_t at = memory_operand(mode);
        wr(at, fetch());
        return;
    }
    case 0xC3: r.pc = fetch16(); return;
    case 0xC9: r.pc = pop(); return;
    case 0xCD: {
        // The target is fetched first, so the pushed PC points past the operand.
        uint16_t to = fetch16();
        push(r.pc);
        r.pc = to;
        return;
    }
    case 0xCB: exec_cb(); return;
    case 0xD3: fetch(); return;          // OUT (n),A: no port
    case 0xDB: fetch(), r.a = 0; return; // IN A,(n): no port answers
    case 0xD9: {
        uint16_t t;
        // Swaps BC, DE and HL with their shadows. IX and IY are left alone.
        t = pair(r.b, r.c), split(ctx->bc2, &r.b, &r.c), ctx->bc2 = t;
        t = pair(r.d, r.e), split(ctx->de2, &r.d, &r.e), ctx->de2 = t;
        t = pair(r.h, r.l), split(ctx->hl2, &r.h, &r.l), ctx->hl2 = t;
        return;
    }
    // The main table spends 0 for these, and exec_xy spends the prefixed cost.
    case 0xDD: exec_xy(1); return;
    case 0xFD: exec_xy(2); return;
    case 0xED: exec_ed(); return;
    case 0xE3: {
        uint16_t v = rd16(r.sp);
        wr16(r.sp, get_xy(mode));
        set_xy(mode, v);
        return;
    }
    case 0xE9: r.pc = get_xy(mode); return;
    case 0xEB: {
        uint16_t de = pair(r.d, r.e);
        split(hl(), &r.d, &r.e);
        split(de, &r.h, &r.l);
        return;
    }
    case 0xF3: // DI
        // Cancels a pending EI: down_counter becomes ei_save + down_counter - 1, bringing back the
        // count EI replaced with 1.
        if (ctx->state & NGPZ80_EI_PENDING)
            ctx->down_counter = static_cast<int32_t>(static_cast<uint32_t>(ctx->ei_save) +
                                                     static_cast<uint32_t>(ctx->down_counter) - 1);
        ctx->state &= static_cast<uint8_t>(~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING));
        return;
    case 0xFB: // EI: never sets IFF1 itself
        // Only acts when IFF1 and the pending bit are both clear. It sets IFF2 and the pending
        // bit, keeps the counter in ei_save and sets it to 1.
        if (!(ctx->state & (NGPZ80_IFF1 | NGPZ80_EI_PENDING))) {
            ctx->state |= NGPZ80_IFF2 | NGPZ80_EI_PENDING;
            ctx->ei_save = ctx->down_counter;
            ctx->down_counter = 1;
        }
        return;
    case 0xF9: r.sp = get_xy(mode); return;
    default: break;
    }
    // Remaining x = 0 forms are LD rp,nn, ADD HL,rp, INC and DEC rp, INC and DEC r, and LD r,n.
    // The (HL) cases with y = 6 were handled above.
    if (x == 0) {
        switch (z) {
        case 1:
            if (q == 0)
                set_rp(p, mode, fetch16());
            else
                set_xy(mode, add16(get_xy(mode), get_rp(p, mode)));
            return;
        // q = 1 decrements, and the cast wraps 0x0000 - 1 to 0xFFFF.
        case 3: set_rp(p, mode, static_cast<uint16_t>(get_rp(p, mode) + (q ? -1 : 1))); return;
        case 4: *reg8(y, mode) = inc8(*reg8(y, mode)); return;
        case 5: *reg8(y, mode) = dec8(*reg8(y, mode)); return;
        case 6: *reg8(y, mode) = fetch(); return;
        default: return;
        }
    }
    // x == 3
    switch (z) {
    // A taken RET cc costs 6 more than the table entry.
    case 0:
        if (condition(y)) {
            r.pc = pop();
            spend(6);
        }
        return;
    case 1: set_rp2(p, mode, pop()); return;
    // JP cc always fetches the target and costs the same whether taken or not.
    case 2: {
        uint16_t to = fetch16();
        if (condition(y)) r.pc = to;
        return;
    }
    // A taken CALL cc costs 7 more.
    case 4: {
        uint16_t to = fetch16();
        if (condition(y)) {
            push(r.pc);
            r.pc = to;
            spend(7);
        }
        return;
    }
    case 5: push(get_rp2(p, mode)); return;
    case 6: alu(y, fetch()); return;
    // The RST target is y * 8: 0xFF jumps to 0x38.
    case 7:
        push(r.pc);
        r.pc = static_cast<uint16_t>(y * 8);
        return;
    default: return;
    }
}

// The handlers of one index mode laid out as the opcode map. With a DD or FD prefix, the opcodes
// without an entry in the DD/FD cycle table (those that do not use HL, H or L) run unchanged.
template <int Mode, size_t... Op> constexpr Handlers make_handlers(std::index_sequence<Op...>) {
    // The mode is kept only where the XY table has a cost. DD 80 therefore runs exec_op<0x80, 0>,
    // and a DD followed by another DD runs mode 0's 0xDD case, which calls exec_xy again.
    return {{&exec_op < uint8_t(Op), (Mode == 0 || CYCLES_XY.v[Op]) ? Mode : 0 > ...}};
}
// Row 0 is the plain map used by the main loop.
constexpr Handlers HANDLERS[3] = {make_handlers<0>(std::make_index_sequence<256>{}),
                                  make_handlers<1>(std::make_index_sequence<256>{}),
                                  make_handlers<2>(std::make_index_sequence<256>{})};
static_assert(sizeof HANDLERS == 3 * 256 * sizeof(Handler), "three full opcode maps");

void exec_xy(int mode) {
    uint8_t op = fetch();
    // DD CB and FD CB bypass the XY table because exec_xycb spends its own cost.
    if (op == 0xCB) {
        exec_xycb(mode);
        return;
    }
    spend(CYCLES_XY.v[op]);
    HANDLERS[mode][op]();
}

// ctx is set first, since handlers reach state through it. On little-endian hosts one copy fills
// r, and elsewhere each pair is split.
void load(NgpZ80Context* z) {
    ctx = z;
    if (REGS_AS_BLOCK) {
        std::memcpy(&r, z, sizeof r);
        return;
    }
    split(z->af, &r.a, &r.f);
    split(z->bc, &r.b, &r.c);
    split(z->de, &r.d, &r.e);
    split(z->hl, &r.h, &r.l);
    split(z->ix, &r.ixh, &r.ixl);
    split(z->iy, &r.iyh, &r.iyl);
    r.sp = z->sp;
    r.pc = z->pc;
}
// Writes r back into the context passed to load. Until this runs, the context's register fields
// are stale.
void store(NgpZ80Context* z) {
    if (REGS_AS_BLOCK) {
        std::memcpy(z, &r, sizeof r);
        return;
    }
    z->af = pair(r.a, r.f);
    z->bc = pair(r.b, r.c);
    z->de = pair(r.d, r.e);
    z->hl = pair(r.h, r.l);
    z->ix = pair(r.ixh, r.ixl);
    z->iy = pair(r.iyh, r.iyl);
    z->sp = r.sp;
    z->pc = r.pc;
}

// A slice also ends once this many cycles (prefixed ones included) went by, so that code of only
// prefixed instructions, which add nothing to the count, cannot hold the caller for ever.
constexpr uint32_t SLICE_SPAN_FACTOR = 8;
// Example: n = 100 gives a span of 100 * 8 + 64 = 864 cycles of slice_spent.
constexpr uint32_t SLICE_SPAN_EXTRA = 64;

// The cycles of one pass when the opcode just fetched repeats itself with no other effect: HALT
// (it stays on itself) and JR -2; else 0. PC is past the opcode.
inline int self_repeat(uint8_t op) {
    // The HALT cost from the main table is 4.
    if (op == 0x76) return CYCLES_MAIN.v[0x76];
    // Peeks at the displacement without advancing PC, and only 0xFE makes JR land on itself.
    if (op == 0x18 && rd(r.pc) == 0xFE) return CYCLES_MAIN.v[0x18];
    return 0;
}

} // namespace

// The fast path is only used when the bus provides ram. Otherwise the size is 0 and every rd and
// wr goes to the bus. With a null bus, execute, step and interrupt return without acting.
void ngpz80_set_bus(const NgpZ80Bus* b) {
    bus = b;
    bus_ram = b && b->ram ? b->ram : nullptr;
    bus_ram_size = bus_ram ? b->ram_size : 0;
}

// reload survives the clearing, SP starts at 0xF000, down_counter starts at reload, and
// pending_vector starts at 0xFFFF, the value interrupt acknowledgement also writes.
void ngpz80_reset(NgpZ80Context* z) {
    uint32_t reload = z->reload;
    *z = NgpZ80Context{};
    z->reload = reload;
    z->sp = 0xF000;
    z->down_counter = static_cast<int32_t>(reload);
    z->pending_vector = 0xFFFF;
}

// n is a cycle budget counted from the main table only. Prefix, group and branch-extra costs reach
// slice_spent but not count. The return value can exceed n by the last instruction.
int ngpz80_execute(NgpZ80Context* z, int n) {
    // Nothing is loaded or stored in this case.
    if (n < 1 || !bus) return 0;
    load(z);
    int count = 0;
    slice_spent = 0;
    // Bounds slice_spent, which also grows with the prefixed and extra cycles that count misses.
    uint32_t span = static_cast<uint32_t>(n) * SLICE_SPAN_FACTOR + SLICE_SPAN_EXTRA;
    while (count < n) {
        uint8_t op = fetch();
        int each = (op == 0x76 || op == 0x18) ? self_repeat(op) : 0;
        if (each) {
            // HALT, or JR to itself: every pass does the same and touches only PC (and for HALT
            // the counters it zeroes), so the passes up to the end of the slice are counted at
            // once.
            uint32_t left_count = uint32_t(n - count), left_span = span - slice_spent;
            uint32_t passes =
                (std::min(left_count, left_span) + uint32_t(each) - 1) / uint32_t(each);
            count += int(passes) * each;
            spend(int(passes) * each);
            // Repeats what one HALT pass does in exec_op.
            if (op == 0x76) {
                r.pc = static_cast<uint16_t>(r.pc - 1);
                ctx->state |= NGPZ80_HALTED;
                ctx->down_counter = 0;
                ctx->ei_save = 0;
            } else {
                // PC moves back onto the JR byte. The displacement was never fetched, so the next
                // fetch finds JR again.
                r.pc = static_cast<uint16_t>(r.pc - 1);
            }
            // The slice ends here, since every further pass would be the same.
            break;
        }
        int cycles = CYCLES_MAIN.v[op];
        count += cycles;
        spend(cycles);
        HANDLERS[0][op]();
        // Ends the slice once the span is used, even while count is below n.
        if (slice_spent >= span) break;
    }
    store(z);
    return count;
}

// Runs one instruction and returns its main-table cost only, so a prefixed opcode returns 0.
int ngpz80_step(NgpZ80Context* z) {
    if (!bus) return 0;
    load(z);
    uint8_t op = fetch();
    spend(CYCLES_MAIN.v[op]);
    HANDLERS[0][op]();
    store(z);
    return CYCLES_MAIN.v[op];
}

// Works on the context's own fields rather than r, so it acts between slices. The pushes use wr
// and therefore reach bus_ram directly when it is set.
void ngpz80_interrupt(NgpZ80Context* z, uint16_t vector) {
    if (!bus) return;
    bool nmi = vector == NGPZ80_NMI;
    // A maskable request is ignored unless IFF1 is set, and an NMI is always taken.
    if (!nmi && !(z->state & NGPZ80_IFF1)) return;
    if (z->state & NGPZ80_HALTED) {
        // Steps PC past the HALT byte so the pushed return address is the next instruction.
        z->pc = static_cast<uint16_t>(z->pc + 1);
        z->state &= static_cast<uint8_t>(~NGPZ80_HALTED);
    }
    z->sp = static_cast<uint16_t>(z->sp - 1);
    wr(z->sp, static_cast<uint8_t>(z->pc >> 8));
    z->sp = static_cast<uint16_t>(z->sp - 1);
    wr(z->sp, static_cast<uint8_t>(z->pc));
    // When clear_on_ack is set, acknowledging the pending vector marks nothing pending.
    if (z->clear_on_ack && vector == z->pending_vector) z->pending_vector = 0xFFFF;
    if (nmi) {
        // NMI keeps the old IFF1 in IFF2, clears IFF1 and any pending EI, then jumps to 0x0066.
        z->state =
            static_cast<uint8_t>((z->state & ~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING)) |
                                 ((z->state & NGPZ80_IFF1) ? NGPZ80_IFF2 : 0));
        z->pc = 0x0066;
        return;
    }
    z->state &= static_cast<uint8_t>(~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING));
    if (z->state & NGPZ80_IM2) {
        // IM2 reads the target from the table at I << 8 | low byte of vector through bus->read,
        // without the ram fast path.
        uint16_t at = static_cast<uint16_t>(z->i << 8 | (vector & 0xFF));
        z->pc =
            static_cast<uint16_t>(bus->read(at) | bus->read(static_cast<uint16_t>(at + 1)) << 8);
    } else if (z->state & NGPZ80_IM1) {
        z->pc = 0x0038;
    } else if ((vector & 0xC7) == 0xC7 && vector <= 0xFF) {
        // IM0 accepts only vectors shaped like an RST byte: 0xCF gives 0x08. Any other vector
        // leaves PC where it was after the push.
        z->pc = static_cast<uint16_t>(vector - 0xC7);
    }
}

} // namespace z80_reference
