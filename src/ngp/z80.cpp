// The Neo Geo Pocket's Z80 sound CPU: one body per main opcode (shared with the DD and FD forms,
// which replace HL, H and L by an index register), one per CB and per ED opcode, each compiled with
// its opcode's fields known, all inlined as switch cases into the one loop of a slice, which keeps
// the registers and counters in its locals.
// The return value counts only the main-table cycles of each executed opcode; a down-counter
// receives every cycle and paces the block repeats.
#include "ngp/z80.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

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
constexpr uint8_t F35 = F3 | F5;

// ---- Cycle tables ----------------------------------------------------------------------------

struct Table {
    uint8_t v[256];
};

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

constexpr Table make_main() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = MAIN_ROWS[i >> 4][i & 15];
    return t;
}
constexpr Table make_cb() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = (i & 7) != 6 ? 8 : (i >= 0x40 && i < 0x80) ? 12 : 15;
    return t;
}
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
constexpr Table make_xycb() {
    Table t{};
    for (int i = 0; i < 256; ++i)
        t.v[i] = (i >= 0x40 && i < 0x80) ? 20 : 23;
    return t;
}

constexpr Table CYCLES_MAIN = make_main();
constexpr Table CYCLES_CB = make_cb();
constexpr Table CYCLES_ED = make_ed();
constexpr Table CYCLES_XY = make_xy();
constexpr Table CYCLES_XYCB = make_xycb();

// ---- Flag tables -----------------------------------------------------------------------------

struct Flags {
    uint8_t sz[256];
    uint8_t szp[256];
    uint8_t inc[256]; // INC and DEC of a value: every flag but carry
    uint8_t dec[256];
    uint16_t daa[2048];
};

constexpr Flags make_flags() {
    Flags f{};
    for (int i = 0; i < 256; ++i) {
        uint8_t sz = static_cast<uint8_t>((i & 0x80) | (i == 0 ? FZ : 0));
        int bits = 0;
        for (int v = i; v; v >>= 1)
            bits += v & 1;
        f.sz[i] = sz;
        f.szp[i] = static_cast<uint8_t>(sz | ((bits & 1) ? 0 : FP));
    }
    for (int v = 0; v < 256; ++v) {
        int up = (v + 1) & 0xFF, down = (v - 1) & 0xFF;
        f.inc[v] =
            static_cast<uint8_t>(f.sz[up] | ((up & 0x0F) == 0 ? FH : 0) | (up == 0x80 ? FP : 0));
        f.dec[v] = static_cast<uint8_t>(f.sz[down] | FN | ((v & 0x0F) == 0 ? FH : 0) |
                                        (v == 0x80 ? FP : 0));
    }
    for (int idx = 0; idx < 2048; ++idx) {
        int a = idx & 0xFF, c = (idx >> 8) & 1, h = (idx >> 9) & 1, n = (idx >> 10) & 1;
        int diff = 0, carry = c;
        if (c || a > 0x99) {
            diff = 0x60;
            carry = 1;
        }
        if (h || (a & 0x0F) > 9) diff |= 0x06;
        int r = (n ? a - diff : a + diff) & 0xFF;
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

// Everything in the interpreter is inlined into the one loop of a slice, so that the registers and
// counters stay in the loop's locals instead of memory that every store to RAM might alias.
#define ALWAYS_INLINE __attribute__((always_inline)) inline

// The registers, A and F apart and the others as pairs, laid out as the context's first eight words
// on a little-endian host so that a slice loads and stores them as one block.
struct Regs {
    uint8_t f, a;
    uint16_t bc, de, hl, ix, iy, pc, sp;
};
static_assert(sizeof(Regs) == 16 && offsetof(Regs, sp) == offsetof(NgpZ80Context, sp) &&
                  offsetof(Regs, pc) == offsetof(NgpZ80Context, pc) &&
                  offsetof(Regs, bc) == offsetof(NgpZ80Context, bc),
              "Regs mirrors the context");
constexpr bool REGS_AS_BLOCK = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

uint8_t* bus_ram = nullptr; // the bus's plain memory, below bus_ram_size
uint16_t bus_ram_size = 0;

// A slice also ends once this many cycles (prefixed ones included) went by, so that code of only
// prefixed instructions, which add nothing to the count, cannot hold the caller for ever.
constexpr uint32_t SLICE_SPAN_FACTOR = 8;
constexpr uint32_t SLICE_SPAN_EXTRA = 64;
// DD and FD before an opcode without HL, H or L cost nothing at all, so a loop of them spends
// nothing; a slice also ends after this many of them, and a chain of prefixes is cut there.
constexpr uint32_t FREE_PREFIXED_LIMIT = 1u << 20;

inline uint16_t pair(uint8_t hi, uint8_t lo) {
    return static_cast<uint16_t>(hi << 8 | lo);
}
inline void split(uint16_t v, uint8_t* hi, uint8_t* lo) {
    *hi = static_cast<uint8_t>(v >> 8);
    *lo = static_cast<uint8_t>(v);
}

// One slice's working copy of the CPU: the registers, the down-counter and the slice's limits.
struct Core {
    Regs r;
    // The slice's counters: rem is the cycles left to lim less one, so that an opcode's
    // main-table cycles are one subtraction from rem whose sign is also the loop's test; the count
    // is lim - 1 - rem and the down-counter dbase + rem.
    int64_t rem;
    int64_t lim;   // the slice ends once the count reaches it: min(n, span left)
    int64_t slack; // the span left beyond lim: span minus every cycle taken, minus lim
    uint32_t dbase;
    uint32_t free_prefixed;
    NgpZ80Context* ctx;
    // Kept apart from the block so that it can stay in a register, and wide so that a fetch
    // indexes the memory with it as it is; always below 0x10000.
    uint32_t pc;
    uint8_t* ram;
    uint32_t ram_size;
    uint32_t wr_size; // stores below it go to ram, the others through the bus

    ALWAYS_INLINE uint32_t down() const { return dbase + static_cast<uint32_t>(rem); }
    ALWAYS_INLINE void set_down(uint32_t v) { dbase = v - static_cast<uint32_t>(rem); }
    ALWAYS_INLINE int64_t count() const { return lim - 1 - rem; }
    // The count reaches the limit now: the slice ends after this instruction.
    ALWAYS_INLINE void end_slice() {
        uint32_t d = down();
        slack += rem + 1;
        lim -= rem + 1;
        rem = -1;
        set_down(d);
    }

    ALWAYS_INLINE uint8_t rd(uint16_t a) {
        if (__builtin_expect(a < ram_size, 1)) return ram[a];
        return bus->read(a);
    }
    ALWAYS_INLINE void wr(uint16_t a, uint8_t v) {
        if (__builtin_expect(a < wr_size, 1))
            ram[a] = v;
        else
            bus->write(a, v);
    }
    // The byte at PC as a full-width value, which the dispatch indexes with as it is.
    ALWAYS_INLINE unsigned fetch_op() {
        uint32_t at = pc;
        if (__builtin_expect(at < ram_size, 1)) {
            pc = at + 1;
            return ram[at];
        }
        pc = (at + 1) & 0xFFFF;
        return static_cast<unsigned>(bus->read(static_cast<uint16_t>(at)));
    }
    ALWAYS_INLINE uint8_t fetch() { return static_cast<uint8_t>(fetch_op()); }
    // A word whose two bytes are both plain memory is read with one bounds check.
    ALWAYS_INLINE uint16_t fetch16() {
        uint32_t at = pc;
        if (__builtin_expect(at + 1 < ram_size, 1)) {
            pc = at + 2;
            return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
        }
        uint16_t lo = fetch();
        return static_cast<uint16_t>(lo | fetch() << 8);
    }
    ALWAYS_INLINE uint16_t rd16(uint16_t a) {
        uint32_t at = a;
        if (__builtin_expect(at + 1 < ram_size, 1))
            return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
        return static_cast<uint16_t>(rd(a) | rd(uint16_t(a + 1)) << 8);
    }
    ALWAYS_INLINE void wr16(uint16_t a, uint16_t v) {
        wr(a, static_cast<uint8_t>(v));
        wr(uint16_t(a + 1), static_cast<uint8_t>(v >> 8));
    }
    ALWAYS_INLINE void push(uint16_t v) {
        wr(--r.sp, static_cast<uint8_t>(v >> 8));
        wr(--r.sp, static_cast<uint8_t>(v));
    }
    ALWAYS_INLINE uint16_t pop() {
        uint32_t at = r.sp;
        if (__builtin_expect(at + 1 < ram_size, 1)) {
            r.sp = static_cast<uint16_t>(at + 2);
            return static_cast<uint16_t>(ram[at] | ram[at + 1] << 8);
        }
        uint16_t lo = rd(r.sp++);
        return static_cast<uint16_t>(lo | rd(r.sp++) << 8);
    }
    // Cycles beyond an opcode's main-table entry: they reach the down-counter and the span only.
    ALWAYS_INLINE void spend(int cycles) {
        dbase -= static_cast<uint32_t>(cycles);
        slack -= cycles;
        if (__builtin_expect(slack < 0, 0)) {
            rem += slack;
            lim += slack;
            dbase -= static_cast<uint32_t>(slack);
            slack = 0;
        }
    }

    // The HL, IX or IY register for an index mode (0 HL, 1 IX, 2 IY).
    template <int Mode> ALWAYS_INLINE uint16_t& xy() {
        if constexpr (Mode == 0) return r.hl;
        if constexpr (Mode == 1) return r.ix;
        return r.iy;
    }
    // Register of a 3-bit field (B C D E H L - A) for an index mode, H and L from the mode.
    template <int Index, int Mode> ALWAYS_INLINE uint8_t get8() {
        if constexpr (Index == 0) return static_cast<uint8_t>(r.bc >> 8);
        if constexpr (Index == 1) return static_cast<uint8_t>(r.bc);
        if constexpr (Index == 2) return static_cast<uint8_t>(r.de >> 8);
        if constexpr (Index == 3) return static_cast<uint8_t>(r.de);
        if constexpr (Index == 4) return static_cast<uint8_t>(xy<Mode>() >> 8);
        if constexpr (Index == 5) return static_cast<uint8_t>(xy<Mode>());
        return r.a;
    }
    template <int Index, int Mode> ALWAYS_INLINE void set8(uint8_t v) {
        auto high = [](uint16_t& p, uint8_t b) {
            p = static_cast<uint16_t>((p & 0x00FF) | b << 8);
        };
        auto low = [](uint16_t& p, uint8_t b) { p = static_cast<uint16_t>((p & 0xFF00) | b); };
        if constexpr (Index == 0)
            high(r.bc, v);
        else if constexpr (Index == 1)
            low(r.bc, v);
        else if constexpr (Index == 2)
            high(r.de, v);
        else if constexpr (Index == 3)
            low(r.de, v);
        else if constexpr (Index == 4)
            high(xy<Mode>(), v);
        else if constexpr (Index == 5)
            low(xy<Mode>(), v);
        else
            r.a = v;
    }
    ALWAYS_INLINE uint16_t get_xy(int mode) { return mode == 0 ? r.hl : mode == 1 ? r.ix : r.iy; }
    ALWAYS_INLINE void set_xy(int mode, uint16_t v) {
        if (mode == 0)
            r.hl = v;
        else if (mode == 1)
            r.ix = v;
        else
            r.iy = v;
    }
    // Register pair of a 2-bit field: BC DE HL/IX/IY SP.
    ALWAYS_INLINE uint16_t get_rp(int p, int mode) {
        switch (p) {
        case 0: return r.bc;
        case 1: return r.de;
        case 2: return get_xy(mode);
        default: return r.sp;
        }
    }
    ALWAYS_INLINE void set_rp(int p, int mode, uint16_t v) {
        switch (p) {
        case 0: r.bc = v; break;
        case 1: r.de = v; break;
        case 2: set_xy(mode, v); break;
        default: r.sp = v; break;
        }
    }
    // The same with AF in place of SP (PUSH, POP).
    ALWAYS_INLINE uint16_t get_rp2(int p, int mode) {
        return p == 3 ? pair(r.a, r.f) : get_rp(p, mode);
    }
    ALWAYS_INLINE void set_rp2(int p, int mode, uint16_t v) {
        if (p == 3)
            split(v, &r.a, &r.f);
        else
            set_rp(p, mode, v);
    }
    // The (HL) operand's address: HL, or IX/IY plus a fetched displacement.
    ALWAYS_INLINE uint16_t memory_operand(int mode) {
        if (mode == 0) return r.hl;
        return static_cast<uint16_t>(get_xy(mode) + static_cast<int8_t>(fetch()));
    }
    ALWAYS_INLINE uint16_t bc() { return r.bc; }
    ALWAYS_INLINE uint16_t hl() { return r.hl; }

    ALWAYS_INLINE bool condition(int cc) {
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

    // ---- Arithmetic --------------------------------------------------------------------------

    ALWAYS_INLINE void alu(int op, uint8_t v) {
        int a = r.a, res;
        switch (op) {
        case 0: // ADD
        case 1: // ADC
        {
            int c = (op == 1 && (r.f & FC)) ? 1 : 0;
            res = a + v + c;
            r.f = static_cast<uint8_t>(FLAGS.sz[res & 0xFF] | ((a ^ v ^ res) & FH) |
                                       (((a ^ res) & (v ^ res) & 0x80) ? FP : 0) |
                                       (res > 0xFF ? FC : 0));
            r.a = static_cast<uint8_t>(res);
            break;
        }
        case 2: // SUB
        case 3: // SBC
        case 7: // CP
        {
            int c = (op == 3 && (r.f & FC)) ? 1 : 0;
            res = a - v - c;
            r.f =
                static_cast<uint8_t>(FLAGS.sz[res & 0xFF] | ((a ^ v ^ res) & FH) | FN |
                                     (((a ^ v) & (a ^ res) & 0x80) ? FP : 0) | (res < 0 ? FC : 0));
            if (op != 7) r.a = static_cast<uint8_t>(res);
            break;
        }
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

    ALWAYS_INLINE uint8_t inc8(uint8_t v) {
        r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.inc[v]);
        return static_cast<uint8_t>(v + 1);
    }
    ALWAYS_INLINE uint8_t dec8(uint8_t v) {
        r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.dec[v]);
        return static_cast<uint8_t>(v - 1);
    }

    ALWAYS_INLINE uint16_t add16(uint16_t a, uint16_t b) {
        uint32_t res = uint32_t(a) + b;
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | (((a ^ b ^ res) >> 8) & FH) |
                                   (res >> 16));
        return static_cast<uint16_t>(res);
    }
    ALWAYS_INLINE uint16_t adc16(uint16_t a, uint16_t b) {
        uint32_t c = (r.f & FC) ? 1 : 0;
        uint32_t res = uint32_t(a) + b + c;
        uint16_t res16 = static_cast<uint16_t>(res);
        r.f = static_cast<uint8_t>(((res16 >> 8) & FS) | (res16 == 0 ? FZ : 0) |
                                   (((a ^ b ^ res) >> 8) & FH) |
                                   (((a ^ res) & (b ^ res) & 0x8000) ? FP : 0) | (res >> 16));
        return res16;
    }
    ALWAYS_INLINE uint16_t sbc16(uint16_t a, uint16_t b) {
        int32_t c = (r.f & FC) ? 1 : 0;
        int32_t res = int32_t(a) - b - c;
        uint16_t res16 = static_cast<uint16_t>(res);
        r.f = static_cast<uint8_t>(((res16 >> 8) & FS) | (res16 == 0 ? FZ : 0) | FN |
                                   (((a ^ b ^ uint32_t(res)) >> 8) & FH) |
                                   (((a ^ b) & (a ^ uint32_t(res)) & 0x8000) ? FP : 0) |
                                   (res < 0 ? FC : 0));
        return res16;
    }

    // CB rotates and shifts: 0 RLC 1 RRC 2 RL 3 RR 4 SLA 5 SRA 6 SLL 7 SRL.
    ALWAYS_INLINE uint8_t rotate(int op, uint8_t v) {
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
    ALWAYS_INLINE void bit_test(int n, uint8_t v) {
        bool set = v & (1u << n);
        r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FH | (set ? 0 : FZ | FP) |
                                   (n == 7 && set ? FS : 0));
    }

    // ---- Block instructions ------------------------------------------------------------------

    ALWAYS_INLINE void ldi_step(int dir) {
        uint16_t de = r.de;
        wr(de, rd(hl()));
        r.hl = static_cast<uint16_t>(hl() + dir);
        r.de = static_cast<uint16_t>(de + dir);
        r.bc = static_cast<uint16_t>(bc() - 1);
        r.f = static_cast<uint8_t>((r.f & (FS | FZ | FC | F35)) | (bc() ? FP : 0));
    }
    ALWAYS_INLINE void cpi_step(int dir) {
        uint8_t v = rd(hl());
        int res = r.a - v;
        r.hl = static_cast<uint16_t>(hl() + dir);
        r.bc = static_cast<uint16_t>(bc() - 1);
        r.f = static_cast<uint8_t>((r.f & FC) | FLAGS.sz[res & 0xFF] | ((r.a ^ v ^ res) & FH) | FN |
                                   (bc() ? FP : 0));
    }
    // INI/IND: no port answers, so 0 is stored. OUTI/OUTD read (HL) and output nothing.
    ALWAYS_INLINE void io_step(int dir, bool in) {
        if (in)
            wr(hl(), 0);
        else
            rd(hl());
        r.hl = static_cast<uint16_t>(hl() + dir);
        r.bc = static_cast<uint16_t>(r.bc - 0x100);
        r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FN | (r.bc < 0x100 ? FZ : 0));
    }

    // Repeats a block step (0 LD, 1 CP, 2 IN, 3 OUT) while the down-counter lasts; at least one
    // step runs, so the instruction always progresses.
    template <int Kind, int Dir> ALWAYS_INLINE void block_repeat() {
        bool done;
        do {
            switch (Kind) {
            case 0: ldi_step(Dir), done = bc() == 0; break;
            case 1: cpi_step(Dir), done = bc() == 0 || (r.f & FZ); break;
            default: io_step(Dir, Kind == 2), done = r.bc < 0x100; break;
            }
            spend(21);
        } while (!done && static_cast<int32_t>(down()) > 0);
        if (!done)
            pc = static_cast<uint16_t>(pc - 2);
        else if (Kind == 0)
            r.f &= static_cast<uint8_t>(~(FH | FP | FN));
    }

    // ---- Opcode groups -----------------------------------------------------------------------

    // One CB opcode, its fields known when it is compiled.
    template <uint8_t Op> ALWAYS_INLINE void exec_cb_op() {
        constexpr int x = Op >> 6, y = (Op >> 3) & 7, z = Op & 7;
        uint8_t v = z == 6 ? rd(hl()) : get8<z, 0>();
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
            set8<z, 0>(res);
    }

    ALWAYS_INLINE void exec_cb();
    ALWAYS_INLINE void exec_ed();

    ALWAYS_INLINE void exec_xycb(int mode) {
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
    template <uint8_t Op> ALWAYS_INLINE void exec_ed_op() {
        constexpr uint8_t op = Op;
        if (op >= 0x40 && op < 0x80) {
            constexpr int y = (op >> 3) & 7, p = y >> 1;
            switch (op & 7) {
            case 0: // IN r,(C): no port answers
                if (y != 6) set8<y, 0>(0);
                r.f = static_cast<uint8_t>((r.f & FC) | FZ | FP);
                return;
            case 1: return; // OUT (C),r
            case 2: {
                uint16_t h = hl(), v = get_rp(p, 0);
                r.hl = (y & 1) ? adc16(h, v) : sbc16(h, v);
                return;
            }
            case 3: {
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
                    uint8_t a = r.a;
                    r.a = 0;
                    alu(2, a);
                }
                return;
            case 5:
                if (op == 0x45) { // RETN
                    ctx->state =
                        static_cast<uint8_t>((ctx->state & ~NGPZ80_IFF1) |
                                             ((ctx->state & NGPZ80_IFF2) ? NGPZ80_IFF1 : 0));
                    pc = pop();
                } else if (op == 0x4D) { // RETI
                    pc = pop();
                }
                return;
            case 6: {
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
                    uint8_t v = ctx->i;
                    if (op == 0x5F) {
                        ctx->r = static_cast<uint8_t>(ctx->r + 1);
                        v = static_cast<uint8_t>(ctx->r - (down() & 0xFF));
                    }
                    r.a = v;
                    r.f = static_cast<uint8_t>((r.f & (FC | F35)) | FLAGS.sz[v] |
                                               ((ctx->state & NGPZ80_IFF2) ? FP : 0));
                    return;
                }
                case 0x67: // RRD
                case 0x6F: // RLD
                {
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
        switch (op) {
        case 0xA0: ldi_step(1); break;
        case 0xA8: ldi_step(-1); break;
        case 0xA1: cpi_step(1); break;
        case 0xA9: cpi_step(-1); break;
        case 0xA2: io_step(1, true); break;
        case 0xAA: io_step(-1, true); break;
        case 0xA3: io_step(1, false); break;
        case 0xAB: io_step(-1, false); break;
        case 0xB0: block_repeat<0, 1>(); break;
        case 0xB8: block_repeat<0, -1>(); break;
        case 0xB1: block_repeat<1, 1>(); break;
        case 0xB9: block_repeat<1, -1>(); break;
        case 0xB2: block_repeat<2, 1>(); break;
        case 0xBA: block_repeat<2, -1>(); break;
        case 0xB3: block_repeat<3, 1>(); break;
        case 0xBB: block_repeat<3, -1>(); break;
        default: break; // undefined: nothing
        }
    }

    // JR e, JR cc and DJNZ; the conditional forms cost 5 more cycles when they jump (the main
    // table holds the cycles of the unconditional JR and of the conditional ones not taken).
    ALWAYS_INLINE void jump_relative(bool taken, bool conditional) {
        int8_t d = static_cast<int8_t>(fetch());
        if (taken) {
            pc = static_cast<uint16_t>(pc + d);
            if (conditional) spend(5);
        }
    }
    // HALT: stay on it until an interrupt.
    ALWAYS_INLINE void halt() {
        pc = static_cast<uint16_t>(pc - 1);
        ctx->state |= NGPZ80_HALTED;
        set_down(0);
        ctx->ei_save = 0;
    }

    // One opcode of the main table, its fields known when it is compiled; Mode replaces HL, H and
    // L by IX (1) or IY (2). The DD and FD prefixes are run by the slice loop.
    template <uint8_t Op, int Mode> ALWAYS_INLINE void exec_op() {
        constexpr int op = Op, mode = Mode;
        constexpr int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
        if (x == 1) {
            if (op == 0x76) {
                halt();
                return;
            }
            // With (IX+d) as one operand, the other keeps H and L.
            if (z == 6)
                set8<y, 0>(rd(memory_operand(mode)));
            else if (y == 6)
                wr(memory_operand(mode), get8<z, 0>());
            else
                set8<y, mode>(get8<z, mode>());
            return;
        }
        if (x == 2) {
            alu(y, z == 6 ? rd(memory_operand(mode)) : get8<z, mode>());
            return;
        }
        switch (op) {
        case 0x00: return;
        case 0x08: {
            uint16_t af = pair(r.a, r.f);
            split(ctx->af2, &r.a, &r.f);
            ctx->af2 = af;
            return;
        }
        case 0x10:
            r.bc = static_cast<uint16_t>(r.bc - 0x100);
            jump_relative(r.bc >= 0x100, true);
            return;
        case 0x18: jump_relative(true, false); return;
        case 0x20:
        case 0x28:
        case 0x30:
        case 0x38: jump_relative(condition(y - 4), true); return;
        case 0x02: wr(bc(), r.a); return;
        case 0x12: wr(r.de, r.a); return;
        case 0x0A: r.a = rd(bc()); return;
        case 0x1A: r.a = rd(r.de); return;
        case 0x22: wr16(fetch16(), get_xy(mode)); return;
        case 0x2A: set_xy(mode, rd16(fetch16())); return;
        case 0x32: wr(fetch16(), r.a); return;
        case 0x3A: r.a = rd(fetch16()); return;
        case 0x07:
            r.a = static_cast<uint8_t>(r.a << 1 | r.a >> 7);
            r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | (r.a & FC));
            return;
        case 0x0F:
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
            uint16_t af = FLAGS.daa[r.a | (r.f & FC) << 8 | ((r.f & FH) ? 0x200 : 0) |
                                    ((r.f & FN) ? 0x400 : 0)];
            split(af, &r.a, &r.f);
            return;
        }
        case 0x2F:
            r.a = static_cast<uint8_t>(~r.a);
            r.f |= FH | FN;
            return;
        case 0x37: r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | FC); return;
        case 0x3F:
            r.f = static_cast<uint8_t>((r.f & (FS | FZ | FP | F35)) | ((r.f & FC) ? FH : FC));
            return;
        case 0x34:
        case 0x35: {
            uint16_t at = memory_operand(mode);
            wr(at, op == 0x34 ? inc8(rd(at)) : dec8(rd(at)));
            return;
        }
        case 0x36: {
            uint16_t at = memory_operand(mode);
            wr(at, fetch());
            return;
        }
        case 0xC3: pc = fetch16(); return;
        case 0xC9: pc = pop(); return;
        case 0xCD: {
            uint16_t to = fetch16();
            push(static_cast<uint16_t>(pc));
            pc = to;
            return;
        }
        case 0xCB: exec_cb(); return;
        case 0xD3: fetch(); return;          // OUT (n),A: no port
        case 0xDB: fetch(), r.a = 0; return; // IN A,(n): no port answers
        case 0xD9: {
            uint16_t t;
            t = r.bc, r.bc = ctx->bc2, ctx->bc2 = t;
            t = r.de, r.de = ctx->de2, ctx->de2 = t;
            t = r.hl, r.hl = ctx->hl2, ctx->hl2 = t;
            return;
        }
        case 0xDD:
        case 0xFD: return;
        case 0xED: exec_ed(); return;
        case 0xE3: {
            uint16_t v = rd16(r.sp);
            wr16(r.sp, get_xy(mode));
            set_xy(mode, v);
            return;
        }
        case 0xE9: pc = get_xy(mode); return;
        case 0xEB: {
            // Two word moves: one wider access to both pairs would wait for the word stores
            // before it to reach memory.
            uint16_t de = r.de, hl = r.hl;
            asm("" : "+r"(de), "+r"(hl));
            r.de = hl;
            r.hl = de;
            return;
        }
        case 0xF3: // DI
            if (ctx->state & NGPZ80_EI_PENDING)
                set_down(static_cast<uint32_t>(ctx->ei_save) + down() - 1);
            ctx->state &= static_cast<uint8_t>(~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING));
            return;
        case 0xFB: // EI: never sets IFF1 itself
            if (!(ctx->state & (NGPZ80_IFF1 | NGPZ80_EI_PENDING))) {
                ctx->state |= NGPZ80_IFF2 | NGPZ80_EI_PENDING;
                ctx->ei_save = static_cast<int32_t>(down());
                set_down(1);
            }
            return;
        case 0xF9: r.sp = get_xy(mode); return;
        default: break;
        }
        if (x == 0) {
            switch (z) {
            case 1:
                if (q == 0)
                    set_rp(p, mode, fetch16());
                else
                    set_xy(mode, add16(get_xy(mode), get_rp(p, mode)));
                return;
            case 3: set_rp(p, mode, static_cast<uint16_t>(get_rp(p, mode) + (q ? -1 : 1))); return;
            case 4: set8<y, mode>(inc8(get8<y, mode>())); return;
            case 5: set8<y, mode>(dec8(get8<y, mode>())); return;
            case 6: set8<y, mode>(fetch()); return;
            default: return;
            }
        }
        // x == 3
        switch (z) {
        case 0:
            if (condition(y)) {
                pc = pop();
                spend(6);
            }
            return;
        case 1: set_rp2(p, mode, pop()); return;
        case 2: {
            uint16_t to = fetch16();
            if (condition(y)) pc = to;
            return;
        }
        case 4: {
            uint16_t to = fetch16();
            if (condition(y)) {
                push(static_cast<uint16_t>(pc));
                pc = to;
                spend(7);
            }
            return;
        }
        case 5: push(get_rp2(p, mode)); return;
        case 6: alu(y, fetch()); return;
        case 7:
            push(static_cast<uint16_t>(pc));
            pc = static_cast<uint16_t>(y * 8);
            return;
        default: return;
        }
    }

    // HALT or JR -2 from the main loop, PC past the opcode: every further pass does the same and
    // touches only PC (and for HALT the counters it zeroes), so the passes up to the end of the
    // slice are counted at once. False for a JR elsewhere, which then runs as usual.
    template <uint8_t Op> ALWAYS_INLINE bool self_loop() {
        constexpr int each = CYCLES_MAIN.v[Op];
        if (Op == 0x18 && rd(pc) != 0xFE) {
            jump_relative(true, false);
            return false;
        }
        // The pass just counted is the first of them. The passes run until the count reaches lim:
        // lim is n, or else the span left ends there (slack 0), so it is the nearer of the two.
        int64_t before = count() - each;
        int64_t span_left = slack + lim;
        int64_t passes = (lim - before + each - 1) / each;
        uint32_t d = down() - static_cast<uint32_t>((passes - 1) * each);
        lim = before + passes * each;
        slack = span_left - lim;
        rem = -1;
        set_down(d);
        if (Op == 0x76)
            halt();
        else
            pc = static_cast<uint16_t>(pc - 1);
        return true;
    }
};

// An opcode whose body reads or sets the counters (the down-counter, the count) and so takes its
// cycles off first; the others take them off last, next to the test for the slice's end, which
// then needs no compare of its own. Extra cycles that a body spends add to the same sums either
// way.
constexpr bool reads_counters(uint8_t op) {
    return op == 0x76 || op == 0xED || op == 0xF3 || op == 0xFB;
}

// Case labels for every opcode, each built by F.
#define Z80_CASES4(F, b) F(b) F(b + 1) F(b + 2) F(b + 3)
#define Z80_CASES16(F, b)                                                                          \
    Z80_CASES4(F, b) Z80_CASES4(F, b + 4) Z80_CASES4(F, b + 8) Z80_CASES4(F, b + 12)
#define Z80_CASES64(F, b)                                                                          \
    Z80_CASES16(F, b) Z80_CASES16(F, b + 16) Z80_CASES16(F, b + 32) Z80_CASES16(F, b + 48)
#define Z80_CASES256(F) Z80_CASES64(F, 0) Z80_CASES64(F, 64) Z80_CASES64(F, 128) Z80_CASES64(F, 192)

// Every opcode as two hex digits, for names built from them.
// clang-format off
#define Z80_OPCODES(F) \
    F(00) F(01) F(02) F(03) F(04) F(05) F(06) F(07) \
    F(08) F(09) F(0A) F(0B) F(0C) F(0D) F(0E) F(0F) \
    F(10) F(11) F(12) F(13) F(14) F(15) F(16) F(17) \
    F(18) F(19) F(1A) F(1B) F(1C) F(1D) F(1E) F(1F) \
    F(20) F(21) F(22) F(23) F(24) F(25) F(26) F(27) \
    F(28) F(29) F(2A) F(2B) F(2C) F(2D) F(2E) F(2F) \
    F(30) F(31) F(32) F(33) F(34) F(35) F(36) F(37) \
    F(38) F(39) F(3A) F(3B) F(3C) F(3D) F(3E) F(3F) \
    F(40) F(41) F(42) F(43) F(44) F(45) F(46) F(47) \
    F(48) F(49) F(4A) F(4B) F(4C) F(4D) F(4E) F(4F) \
    F(50) F(51) F(52) F(53) F(54) F(55) F(56) F(57) \
    F(58) F(59) F(5A) F(5B) F(5C) F(5D) F(5E) F(5F) \
    F(60) F(61) F(62) F(63) F(64) F(65) F(66) F(67) \
    F(68) F(69) F(6A) F(6B) F(6C) F(6D) F(6E) F(6F) \
    F(70) F(71) F(72) F(73) F(74) F(75) F(76) F(77) \
    F(78) F(79) F(7A) F(7B) F(7C) F(7D) F(7E) F(7F) \
    F(80) F(81) F(82) F(83) F(84) F(85) F(86) F(87) \
    F(88) F(89) F(8A) F(8B) F(8C) F(8D) F(8E) F(8F) \
    F(90) F(91) F(92) F(93) F(94) F(95) F(96) F(97) \
    F(98) F(99) F(9A) F(9B) F(9C) F(9D) F(9E) F(9F) \
    F(A0) F(A1) F(A2) F(A3) F(A4) F(A5) F(A6) F(A7) \
    F(A8) F(A9) F(AA) F(AB) F(AC) F(AD) F(AE) F(AF) \
    F(B0) F(B1) F(B2) F(B3) F(B4) F(B5) F(B6) F(B7) \
    F(B8) F(B9) F(BA) F(BB) F(BC) F(BD) F(BE) F(BF) \
    F(C0) F(C1) F(C2) F(C3) F(C4) F(C5) F(C6) F(C7) \
    F(C8) F(C9) F(CA) F(CB) F(CC) F(CD) F(CE) F(CF) \
    F(D0) F(D1) F(D2) F(D3) F(D4) F(D5) F(D6) F(D7) \
    F(D8) F(D9) F(DA) F(DB) F(DC) F(DD) F(DE) F(DF) \
    F(E0) F(E1) F(E2) F(E3) F(E4) F(E5) F(E6) F(E7) \
    F(E8) F(E9) F(EA) F(EB) F(EC) F(ED) F(EE) F(EF) \
    F(F0) F(F1) F(F2) F(F3) F(F4) F(F5) F(F6) F(F7) \
    F(F8) F(F9) F(FA) F(FB) F(FC) F(FD) F(FE) F(FF)
// clang-format on

// After CB or ED: the group's opcode is fetched, its table's cycles are spent, and it runs.
ALWAYS_INLINE void Core::exec_cb() {
    uint8_t op = fetch();
    spend(CYCLES_CB.v[op]);
    switch (op) {
#define CB_CASE(OPC)                                                                               \
    case OPC: exec_cb_op<OPC>(); break;
        Z80_CASES256(CB_CASE)
#undef CB_CASE
    }
}
ALWAYS_INLINE void Core::exec_ed() {
    uint8_t op = fetch();
    spend(CYCLES_ED.v[op]);
    switch (op) {
#define ED_CASE(OPC)                                                                               \
    case OPC: exec_ed_op<OPC>(); break;
        Z80_CASES256(ED_CASE)
#undef ED_CASE
    }
}

// The chunks being run, reached through memory at the end of each chunk rather than from a
// register that the slice loop would rather give to its working values.
NgpZ80Chunks* running_chunks = nullptr;

// Runs a slice (Step: exactly one instruction) on a working copy of the registers. Chunks: runs
// slice after slice of n as chunks asks, the registers staying in the working copy between them.
template <bool Step, bool Chunked = false>
int run_slice(NgpZ80Context* z, int n, NgpZ80Chunks* chunks = nullptr) {
    Core c;
    c.ctx = z;
#define Z80_LABEL_ADDRESS(H) &&op_##H,
    static const void* const MAIN_LABELS[256] = {Z80_OPCODES(Z80_LABEL_ADDRESS)};
#undef Z80_LABEL_ADDRESS
    int64_t span, lim;
    unsigned op;
    // Where the next chunk's count goes, the end of the room for them, and what the counts may
    // still add up to before the run ends (the limit less their sum; counts are never negative,
    // so a limit below 0 ends the run as 0 does).
    int* count_out = Chunked ? chunks->counts : nullptr;
    int* const count_end = Chunked ? chunks->counts + chunks->max_chunks : nullptr;
    const int64_t limit = Chunked ? std::max<int64_t>(chunks->limit, 0) : 0;
    int64_t left = limit;
    c.ram = bus_ram;
    c.ram_size = bus_ram_size;
    c.wr_size = Chunked ? std::min<uint32_t>(bus_ram_size, chunks->write_from) : bus_ram_size;
    if (REGS_AS_BLOCK) {
        std::memcpy(&c.r, z, sizeof c.r);
    } else {
        split(z->af, &c.r.a, &c.r.f);
        c.r.bc = z->bc;
        c.r.de = z->de;
        c.r.hl = z->hl;
        c.r.ix = z->ix;
        c.r.iy = z->iy;
        c.r.sp = z->sp;
    }
    c.pc = z->pc;
    // The span counts every cycle; it is kept as what is left of it beyond the counted ones.
    span = static_cast<uint32_t>(n) * SLICE_SPAN_FACTOR + SLICE_SPAN_EXTRA;
    lim = std::min<int64_t>(n, span);
    c.free_prefixed = 0;
    c.lim = lim;
    c.rem = lim - 1;
    c.slack = span - lim;
    c.set_down(static_cast<uint32_t>(z->down_counter));
    // Each opcode's body ends with the test for the slice's end and the next dispatch.
#define Z80_NEXT()                                                                                 \
    do {                                                                                           \
        if (Step || c.rem < 0) goto done;                                                          \
        op = c.fetch_op();                                                                         \
        goto* MAIN_LABELS[op];                                                                     \
    } while (0)
    op = c.fetch_op();
    goto* MAIN_LABELS[op];
#define MAIN_BODY(H)                                                                               \
    op_##H : {                                                                                     \
        constexpr uint8_t OPC = 0x##H;                                                             \
        if constexpr (OPC == 0xDD) {                                                               \
            c.rem -= CYCLES_MAIN.v[OPC];                                                           \
            goto prefix_IX;                                                                        \
        } else if constexpr (OPC == 0xFD) {                                                        \
            c.rem -= CYCLES_MAIN.v[OPC];                                                           \
            goto prefix_IY;                                                                        \
        } else if constexpr (!Step && (OPC == 0x76 || OPC == 0x18)) {                              \
            c.rem -= CYCLES_MAIN.v[OPC];                                                           \
            if (c.self_loop<OPC>()) goto done;                                                     \
        } else if constexpr (reads_counters(OPC)) {                                                \
            c.rem -= CYCLES_MAIN.v[OPC];                                                           \
            c.exec_op<OPC, 0>();                                                                   \
        } else {                                                                                   \
            c.exec_op<OPC, 0>();                                                                   \
            c.rem -= CYCLES_MAIN.v[OPC];                                                           \
        }                                                                                          \
        Z80_NEXT();                                                                                \
    }
    Z80_OPCODES(MAIN_BODY)
#undef MAIN_BODY
    // DD or FD: the opcodes that do not use HL, H or L run unchanged (those of the main table
    // without its cycles), the others on the index register.
#define XY_CASE(OPC, MODE)                                                                         \
    case OPC:                                                                                      \
        if constexpr (CYCLES_XY.v[OPC] != 0) c.exec_op<OPC, MODE>();                               \
        break;
#define IX_CASE(OPC) XY_CASE(OPC, 1)
#define IY_CASE(OPC) XY_CASE(OPC, 2)
#define XY_PREFIX(X, MODE)                                                                         \
    prefix_##X : op = c.fetch_op();                                                                \
    if (op == 0xCB) {                                                                              \
        c.exec_xycb(MODE);                                                                         \
        goto next;                                                                                 \
    }                                                                                              \
    if (!CYCLES_XY.v[op]) goto prefix_free;                                                        \
    c.spend(CYCLES_XY.v[op]);                                                                      \
    switch (op) { Z80_CASES256(X##_CASE) }                                                         \
    goto next;
    XY_PREFIX(IX, 1)
    XY_PREFIX(IY, 2)
#undef XY_PREFIX
#undef IY_CASE
#undef IX_CASE
#undef XY_CASE
prefix_free:
    if (++c.free_prefixed >= FREE_PREFIXED_LIMIT) {
        c.end_slice();
        if (op == 0xDD || op == 0xFD) {
            c.pc = static_cast<uint16_t>(c.pc - 1);
            goto next;
        }
    }
    if (op == 0x76) {
        c.halt();
        goto next;
    }
    if (op == 0x18) {
        c.jump_relative(true, false);
        goto next;
    }
    // The main table's cycles, which its case takes off, do not count here.
    c.rem += CYCLES_MAIN.v[op];
    goto* MAIN_LABELS[op];
next:
    Z80_NEXT();
#undef Z80_NEXT
done:
    if constexpr (Chunked) {
        const int64_t count = c.count();
        *count_out++ = static_cast<int>(count);
        ++running_chunks->done;
        left -= count;
        if (left > 0 && count_out != count_end && !running_chunks->stop) {
            // The next chunk: the counters as at the start, the down-counter where it is (the
            // limit moves only when the span runs out or a slice is cut short).
            if (__builtin_expect(c.lim == lim, 1)) {
                c.dbase -= static_cast<uint32_t>(count);
            } else {
                // A branch of its own rather than selected values, as it is rarely taken.
                asm volatile("");
                c.dbase += static_cast<uint32_t>(c.rem - (lim - 1));
                c.lim = lim;
            }
            c.rem = lim - 1;
            c.slack = span - lim;
            c.free_prefixed = 0;
            op = c.fetch_op();
            goto* MAIN_LABELS[op];
        }
        running_chunks->total = limit - left;
    }
    if (REGS_AS_BLOCK) {
        std::memcpy(z, &c.r, sizeof c.r);
    } else {
        z->af = pair(c.r.a, c.r.f);
        z->bc = c.r.bc;
        z->de = c.r.de;
        z->hl = c.r.hl;
        z->ix = c.r.ix;
        z->iy = c.r.iy;
        z->sp = c.r.sp;
    }
    z->pc = static_cast<uint16_t>(c.pc);
    z->down_counter = static_cast<int32_t>(c.down());
    return static_cast<int>(c.count());
}

// Interrupt pushes: plain memory or the bus, as in a slice.
void bus_write(uint16_t a, uint8_t v) {
    if (a < bus_ram_size)
        bus_ram[a] = v;
    else
        bus->write(a, v);
}

} // namespace

void ngpz80_set_bus(const NgpZ80Bus* b) {
    bus = b;
    bus_ram = b && b->ram ? b->ram : nullptr;
    bus_ram_size = bus_ram ? b->ram_size : 0;
}

void ngpz80_reset(NgpZ80Context* z) {
    uint32_t reload = z->reload;
    *z = NgpZ80Context{};
    z->reload = reload;
    z->sp = 0xF000;
    z->down_counter = static_cast<int32_t>(reload);
    z->pending_vector = 0xFFFF;
}

int ngpz80_execute(NgpZ80Context* z, int n) {
    if (n < 1 || !bus) return 0;
    return run_slice<false>(z, n);
}

int ngpz80_execute_chunks(NgpZ80Context* z, NgpZ80Chunks* chunks) {
    chunks->done = 0;
    chunks->total = 0;
    chunks->stop = false;
    if (chunks->n < 1 || chunks->max_chunks < 1 || !bus) return 0;
    running_chunks = chunks;
    run_slice<false, true>(z, chunks->n, chunks);
    return chunks->done;
}

int ngpz80_step(NgpZ80Context* z) {
    if (!bus) return 0;
    return run_slice<true>(z, 1);
}

void ngpz80_interrupt(NgpZ80Context* z, uint16_t vector) {
    if (!bus) return;
    bool nmi = vector == NGPZ80_NMI;
    if (!nmi && !(z->state & NGPZ80_IFF1)) return;
    if (z->state & NGPZ80_HALTED) {
        z->pc = static_cast<uint16_t>(z->pc + 1);
        z->state &= static_cast<uint8_t>(~NGPZ80_HALTED);
    }
    z->sp = static_cast<uint16_t>(z->sp - 1);
    bus_write(z->sp, static_cast<uint8_t>(z->pc >> 8));
    z->sp = static_cast<uint16_t>(z->sp - 1);
    bus_write(z->sp, static_cast<uint8_t>(z->pc));
    if (z->clear_on_ack && vector == z->pending_vector) z->pending_vector = 0xFFFF;
    if (nmi) {
        z->state =
            static_cast<uint8_t>((z->state & ~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING)) |
                                 ((z->state & NGPZ80_IFF1) ? NGPZ80_IFF2 : 0));
        z->pc = 0x0066;
        return;
    }
    z->state &= static_cast<uint8_t>(~(NGPZ80_IFF1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING));
    if (z->state & NGPZ80_IM2) {
        uint16_t at = static_cast<uint16_t>(z->i << 8 | (vector & 0xFF));
        z->pc =
            static_cast<uint16_t>(bus->read(at) | bus->read(static_cast<uint16_t>(at + 1)) << 8);
    } else if (z->state & NGPZ80_IM1) {
        z->pc = 0x0038;
    } else if ((vector & 0xC7) == 0xC7 && vector <= 0xFF) {
        z->pc = static_cast<uint16_t>(vector - 0xC7);
    }
}
