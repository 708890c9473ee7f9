// Shared pieces of the TLCS-900H's instruction handlers (tlcs900h*.cpp): operand access by the
// size in force, the flag and division routines, and the handler tables.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "frontend/util.h"

#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"

using TlcsOp = void (*)();

using TlcsOpTable = std::array<TlcsOp, 256>;
extern const TlcsOpTable TLCS_FIRST_BYTE_OPS;
extern const TlcsOpTable TLCS_SRC_MEM_OPS[3]; // by operand size
extern const TlcsOpTable TLCS_DST_MEM_OPS;
extern const TlcsOpTable TLCS_REG_OPS[3]; // by operand size
// The same handlers behind the register prefixes 0xC8-0xCF, 0xD8-0xDF and 0xE8-0xEF (by size * 8 +
// the prefix's 3-bit field), which reach their register by that field.
extern const std::array<TlcsOpTable, 24> TLCS_PREFIX_REG_OPS;

void tlcs_dispatch_src_byte();
void tlcs_dispatch_src_word();
void tlcs_dispatch_src_long();
void tlcs_dispatch_dst();
void tlcs_dispatch_reg_byte();
void tlcs_dispatch_reg_word();
void tlcs_dispatch_reg_long();
void tlcs_ldx();
void tlcs_swi();

// The RAM image when bytes low to high - 1 all lie in RAM above the I/O registers, where plain
// stores followed by ngp_after_direct_stores do all that the bus would do; else null. While an
// idle loop is being recorded, null for a span the recording could hold, and a longer one ends
// the recording.
uint8_t* tlcs_direct_store_ram(int64_t low, int64_t high);

constexpr uint32_t TLCS_MASK[3] = {0xFFu, 0xFFFFu, 0xFFFFFFFFu};
constexpr uint32_t TLCS_SIGN[3] = {0x80u, 0x8000u, 0x80000000u};
constexpr uint8_t TLCS_NO_TARGET = 0x80;

// Runs f with the operand size in force as a compile-time constant (f receives an
// std::integral_constant), so that the hot handlers fold their masks and size switches.
template <typename F> inline void tlcs_with_size(F f) {
    switch (tlcs_cpu.size) {
    case 0: f(std::integral_constant<int, 0>()); break;
    case 1: f(std::integral_constant<int, 1>()); break;
    default: f(std::integral_constant<int, 2>()); break;
    }
}

// ---- Register views --------------------------------------------------------------------------

// The 3-bit field R of the current instruction at a size.
TLCS_INLINE uint32_t tlcs_get_R(int size, int r) {
    const TlcsLiveViews* v = tlcs_cpu.views;
    if (size == 0) return *v->r8[r];
    if (size == 1) return tlcs_half(v->r16[r]);
    return *v->r32[r];
}
TLCS_INLINE void tlcs_set_R(int size, int r, uint32_t value) {
    const TlcsLiveViews* v = tlcs_cpu.views;
    if (size == 0) {
        *v->r8[r] = static_cast<uint8_t>(value);
    } else if (size == 1) {
        tlcs_set_half(v->r16[r], static_cast<uint16_t>(value));
    } else {
        *v->r32[r] = value;
    }
}
// A register code at a size (the byte, the word code / 2 or the long code / 4).
TLCS_INLINE uint32_t tlcs_get_code(int size, uint8_t code) {
    const TlcsLiveViews* v = tlcs_cpu.views;
    if (size == 0) return *v->code8[code];
    if (size == 1) return tlcs_half(v->code16[code >> 1]);
    return *v->code32[code >> 2];
}
TLCS_INLINE void tlcs_set_code(int size, uint8_t code, uint32_t value) {
    const TlcsLiveViews* v = tlcs_cpu.views;
    if (size == 0) {
        *v->code8[code] = static_cast<uint8_t>(value);
    } else if (size == 1) {
        tlcs_set_half(v->code16[code >> 1], static_cast<uint16_t>(value));
    } else {
        *v->code32[code >> 2] = value;
    }
}

// ---- Memory by size --------------------------------------------------------------------------

// Data reads and stores of 1, 2 or 4 bytes: straight to the host bytes where the bus marks them
// plain (and no idle loop is being recorded), else through the bus.
template <int SIZE> TLCS_INLINE uint32_t tlcs_load(uint32_t address) {
    constexpr uint32_t n = 1u << SIZE;
    if (!tlcs_idle_watch) {
        const uint8_t* page = tlcs_data_pages[(address >> 16) & 0xFF];
        uint32_t at = address & 0xFFFF;
        if (page && at <= 0x10000 - n) {
            const uint8_t* p = page + at;
            if (SIZE == 0) return p[0];
            if (SIZE == 1) return uint32_t(p[0]) | uint32_t(p[1]) << 8;
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24;
        }
    }
    if (SIZE == 0) return ngp_read8(address);
    if (SIZE == 1) return ngp_read16(address);
    return ngp_read32(address);
}
template <int SIZE> TLCS_INLINE void tlcs_store(uint32_t address, uint32_t value) {
    constexpr uint32_t n = 1u << SIZE;
    uint32_t at = (address & 0xFFFFFF) - tlcs_store_low;
    if (!tlcs_idle_watch && tlcs_store_span >= n && at <= tlcs_store_span - n) {
        uint8_t* p = tlcs_store_base + at;
        for (uint32_t i = 0; i < n; ++i)
            p[i] = static_cast<uint8_t>(value >> (8 * i));
        return;
    }
    if (SIZE == 0)
        ngp_write8(address, static_cast<uint8_t>(value));
    else if (SIZE == 1)
        ngp_write16(address, static_cast<uint16_t>(value));
    else
        ngp_write32(address, value);
}
TLCS_INLINE uint8_t tlcs_load8(uint32_t address) {
    return static_cast<uint8_t>(tlcs_load<0>(address));
}
TLCS_INLINE uint16_t tlcs_load16(uint32_t address) {
    return static_cast<uint16_t>(tlcs_load<1>(address));
}
TLCS_INLINE uint32_t tlcs_load32(uint32_t address) {
    return tlcs_load<2>(address);
}
TLCS_INLINE void tlcs_store8(uint32_t address, uint8_t value) {
    tlcs_store<0>(address, value);
}
TLCS_INLINE void tlcs_store16(uint32_t address, uint16_t value) {
    tlcs_store<1>(address, value);
}
TLCS_INLINE void tlcs_store32(uint32_t address, uint32_t value) {
    tlcs_store<2>(address, value);
}

TLCS_INLINE uint32_t tlcs_read(int size, uint32_t address) {
    if (size == 0) return tlcs_load<0>(address);
    if (size == 1) return tlcs_load<1>(address);
    return tlcs_load<2>(address);
}
TLCS_INLINE void tlcs_write(int size, uint32_t address, uint32_t value) {
    if (size == 0)
        tlcs_store<0>(address, value);
    else if (size == 1)
        tlcs_store<1>(address, value);
    else
        tlcs_store<2>(address, value);
}
TLCS_INLINE uint32_t tlcs_fetch_sized(int size) {
    if (size == 0) return tlcs_fetch8();
    if (size == 1) return tlcs_fetch16();
    return tlcs_fetch32();
}
TLCS_INLINE void tlcs_push_sized(int size, uint32_t v) {
    if (size == 0)
        tlcs_push8(static_cast<uint8_t>(v));
    else if (size == 1)
        tlcs_push16(static_cast<uint16_t>(v));
    else
        tlcs_push32(v);
}
TLCS_INLINE uint32_t tlcs_pop_sized(int size) {
    if (size == 0) return tlcs_pop8();
    if (size == 1) return tlcs_pop16();
    return tlcs_pop32();
}

// ---- Flags -----------------------------------------------------------------------------------

TLCS_INLINE bool tlcs_flag(uint16_t bit) {
    return (tlcs_cpu.sr & bit) != 0;
}
TLCS_INLINE void tlcs_put_flag(uint16_t bit, bool on) {
    tlcs_cpu.sr = static_cast<uint16_t>(on ? (tlcs_cpu.sr | bit) : (tlcs_cpu.sr & ~bit));
}
void tlcs_set_parity8(uint32_t v);
void tlcs_set_parity16(uint32_t v);

// S and Z of a result of the size, V = parity for byte and word (long leaves V).
TLCS_INLINE void tlcs_set_szp(int size, uint32_t result) {
    result &= TLCS_MASK[size];
    tlcs_put_flag(TLCS_FLAG_S, result & TLCS_SIGN[size]);
    tlcs_put_flag(TLCS_FLAG_Z, result == 0);
    if (size < 2) tlcs_put_flag(TLCS_FLAG_V, tlcs_parity[result & 0xFFFF]);
}

constexpr uint16_t TLCS_KEEP_ALWAYS = 0xFF28; // SR above the flags, and flag bits 3 and 5

// S, Z and V = parity of each byte value, in their flag positions.
constexpr std::array<uint8_t, 256> tlcs_make_szp8() {
    std::array<uint8_t, 256> t{};
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t bits = 0;
        for (uint32_t x = v; x; x &= x - 1)
            ++bits;
        t[v] = static_cast<uint8_t>((v & TLCS_FLAG_S) | (v == 0 ? TLCS_FLAG_Z : 0) |
                                    ((bits & 1) ? 0 : TLCS_FLAG_V));
    }
    return t;
}
inline constexpr std::array<uint8_t, 256> TLCS_SZP8 = tlcs_make_szp8();
static_assert(TLCS_SZP8[0x00] == (TLCS_FLAG_Z | TLCS_FLAG_V) && TLCS_SZP8[0x80] == TLCS_FLAG_S &&
                  TLCS_SZP8[0x81] == (TLCS_FLAG_S | TLCS_FLAG_V),
              "S, Z and even parity of a byte");

// S and Z of a result truncated to the size, in their flag positions.
TLCS_INLINE uint32_t tlcs_sz_bits(int size, uint32_t res) {
    if (size == 0) return TLCS_SZP8[res & 0xFF] & (TLCS_FLAG_S | TLCS_FLAG_Z);
    return ((res >> ((8 << size) - 8)) & TLCS_FLAG_S) | (res == 0 ? TLCS_FLAG_Z : 0);
}
// The top bit of x at the size, as the V flag.
TLCS_INLINE uint32_t tlcs_v_bit(int size, uint32_t x) {
    return ((x >> ((8 << size) - 1)) & 1) << 2;
}

// AND, OR, XOR (op 0, 1, 2): S, Z, V = parity (byte and word; long keeps V), H = 1 for AND,
// N = C = 0; the result truncated.
TLCS_INLINE uint32_t tlcs_alu_logic(int op, int size, uint32_t a, uint32_t b) {
    uint32_t res = (op == 0 ? a & b : op == 1 ? a | b : a ^ b) & TLCS_MASK[size];
    uint32_t f = tlcs_cpu.sr & (TLCS_KEEP_ALWAYS | (size == 2 ? TLCS_FLAG_V : 0));
    if (size == 0) {
        f |= TLCS_SZP8[res];
    } else {
        f |= tlcs_sz_bits(size, res);
        if (size == 1) f |= uint32_t(tlcs_parity[res]) << 2;
    }
    if (op == 0) f |= TLCS_FLAG_H;
    tlcs_cpu.sr = static_cast<uint16_t>(f);
    return res;
}

// Addition and subtraction with carry/borrow in (0 or 1): set the flags, return the result
// truncated to the size. The long size leaves H unchanged.
// The operands are values of the size: a byte or word sum or difference carries (or borrows)
// into the bit above the size.
TLCS_INLINE uint32_t tlcs_alu_add(int size, uint32_t a, uint32_t b, uint32_t carry) {
    uint32_t mask = TLCS_MASK[size];
    a &= mask;
    b &= mask;
    uint32_t res, c;
    if (size < 2) {
        uint32_t sum = a + b + carry;
        res = sum & mask;
        c = sum >> (8 << size);
    } else {
        uint64_t wide = uint64_t(a) + b + carry;
        res = static_cast<uint32_t>(wide);
        c = wide > mask ? TLCS_FLAG_C : 0;
    }
    uint32_t f = tlcs_cpu.sr & (TLCS_KEEP_ALWAYS | (size == 2 ? TLCS_FLAG_H : 0));
    f |= tlcs_sz_bits(size, res);
    if (size < 2) f |= (a ^ b ^ res) & TLCS_FLAG_H;
    f |= tlcs_v_bit(size, (a ^ res) & (b ^ res));
    f |= c; // TLCS_FLAG_C is bit 0
    tlcs_cpu.sr = static_cast<uint16_t>(f);
    return res;
}

TLCS_INLINE uint32_t tlcs_alu_sub(int size, uint32_t a, uint32_t b, uint32_t carry) {
    uint32_t mask = TLCS_MASK[size];
    a &= mask;
    b &= mask;
    uint32_t res, c;
    if (size < 2) {
        uint32_t diff = a - b - carry;
        res = diff & mask;
        c = (diff >> (8 << size)) & 1;
    } else {
        res = a - b - carry;
        c = uint64_t(a) < uint64_t(b) + carry ? TLCS_FLAG_C : 0;
    }
    uint32_t f = tlcs_cpu.sr & (TLCS_KEEP_ALWAYS | (size == 2 ? TLCS_FLAG_H : 0));
    f |= TLCS_FLAG_N | tlcs_sz_bits(size, res);
    if (size < 2) f |= (a ^ b ^ res) & TLCS_FLAG_H;
    f |= tlcs_v_bit(size, (a ^ b) & (a ^ res));
    f |= c;
    tlcs_cpu.sr = static_cast<uint16_t>(f);
    return res;
}

// Operation op of an arithmetic row: 0 ADD 1 ADC 2 SUB 3 SBC 4 AND 5 XOR 6 OR 7 CP (no write
// happens here; the caller stores the result unless op is CP).
TLCS_INLINE uint32_t tlcs_alu_op(int op, int size, uint32_t a, uint32_t b) {
    uint32_t carry = tlcs_flag(TLCS_FLAG_C) ? 1 : 0;
    switch (op) {
    case 0: return tlcs_alu_add(size, a, b, 0);
    case 1: return tlcs_alu_add(size, a, b, carry);
    case 2: return tlcs_alu_sub(size, a, b, 0);
    case 3: return tlcs_alu_sub(size, a, b, carry);
    case 4: return tlcs_alu_logic(0, size, a, b);
    case 5: return tlcs_alu_logic(2, size, a, b);
    case 6: return tlcs_alu_logic(1, size, a, b);
    default: return tlcs_alu_sub(size, a, b, 0);
    }
}

// INC/DEC by n of a byte or word with the memory forms' flags (C kept).
uint32_t tlcs_alu_incdec(int size, uint32_t a, uint32_t n, bool dec);

// Division: the whole destination value (word for 16/8, long for 32/16) divided by the divisor.
uint32_t tlcs_div8(uint32_t a, uint32_t b);
uint32_t tlcs_div16(uint32_t a, uint32_t b);
uint32_t tlcs_divs8(uint32_t a, uint32_t b);
uint32_t tlcs_divs16(uint32_t a, uint32_t b);

// One shift or rotate (op 0-7: RLC RRC RL RR SLA SRA SLL SRL) of a value, count times; sets C,
// S and Z, returns the truncated result. V, H and N are left to the caller.
template <int OP, int SIZE> inline uint32_t tlcs_shift_by(uint32_t v, int count) {
    constexpr uint32_t mask = TLCS_MASK[SIZE], sign = TLCS_SIGN[SIZE];
    constexpr int width = 8 << SIZE;
    v &= mask;
    bool c = tlcs_flag(TLCS_FLAG_C);
    // RLC, RRC and the shifts that fill with 0 reach their end state in one step: what is left
    // after count single-bit steps, and C the last bit moved out (0 once every bit has gone).
    constexpr bool direct = OP == 0 || OP == 1 || OP == 4 || OP == 6 || OP == 7;
    if (direct && count > 0) {
        uint64_t x = v;
        if (OP == 0 || OP == 1) {
            int k = count % width;
            if (OP == 0)
                v = static_cast<uint32_t>(((x << k) | (x >> (width - k))) & mask);
            else
                v = static_cast<uint32_t>(((x >> k) | (x << (width - k))) & mask);
            c = OP == 0 ? (v & 1) : (v & sign);
        } else if (count > width) {
            v = 0;
            c = false;
        } else if (OP == 7) {
            c = (x >> (count - 1)) & 1;
            v = static_cast<uint32_t>(x >> count);
        } else {
            c = (x >> (width - count)) & 1;
            v = static_cast<uint32_t>((x << count) & mask);
        }
        count = 0;
    }
    for (int i = 0; i < count; ++i) {
        bool top = v & sign, low = v & 1;
        switch (OP) {
        case 0: v = ((v << 1) | top) & mask, c = top; break;     // RLC
        case 1: v = (v >> 1) | (low ? sign : 0), c = low; break; // RRC
        case 2: v = ((v << 1) | c) & mask, c = top; break;       // RL
        case 3: v = (v >> 1) | (c ? sign : 0), c = low; break;   // RR
        case 4:
        case 6: v = (v << 1) & mask, c = top; break;       // SLA, SLL
        case 5: v = (v >> 1) | (v & sign), c = low; break; // SRA
        default: v >>= 1, c = low; break;                  // SRL
        }
    }
    tlcs_cpu.sr = static_cast<uint16_t>((tlcs_cpu.sr & ~(TLCS_FLAG_C | TLCS_FLAG_S | TLCS_FLAG_Z)) |
                                        (c ? TLCS_FLAG_C : 0) | ((v & sign) ? TLCS_FLAG_S : 0) |
                                        (v == 0 ? TLCS_FLAG_Z : 0));
    return v;
}
uint32_t tlcs_shift(int op, int size, uint32_t v, int count);

constexpr uint8_t TLCS_MULDIV_CYCLES[2][4] = {{18, 18, 22, 24}, {26, 26, 30, 32}};

// Multiply and divide of d, the whole double-width destination, OP 0 MUL, 1 MULS, 2 DIV, 3 DIVS,
// by a source of the size (byte or word): the new destination value. Sets the cycles.
template <int SIZE, int OP> TLCS_INLINE uint32_t tlcs_muldiv_value(uint32_t d, uint32_t source) {
    using Signed = std::conditional_t<SIZE == 0, int8_t, int16_t>;
    constexpr uint32_t mask = TLCS_MASK[SIZE];
    uint32_t v;
    switch (OP) {
    case 0: v = (d & mask) * (source & mask); break;
    case 1: v = uint32_t(int32_t(Signed(d)) * int32_t(Signed(source))); break;
    case 2: v = SIZE == 0 ? tlcs_div8(d, source) : tlcs_div16(d, source); break;
    default: v = SIZE == 0 ? tlcs_divs8(d, source) : tlcs_divs16(d, source); break;
    }
    tlcs_cpu.cycles = TLCS_MULDIV_CYCLES[SIZE][OP];
    return v;
}

// Multiply and divide into the double-width register code dest by a source of the size (byte or
// word; the long size does nothing).
template <int SIZE, int OP> inline void tlcs_muldiv_by(uint8_t dest, uint32_t source) {
    if constexpr (SIZE <= 1) {
        uint32_t d = tlcs_get_code(SIZE + 1, dest);
        tlcs_set_code(SIZE + 1, dest, tlcs_muldiv_value<SIZE, OP>(d, source));
    }
}
uint8_t tlcs_muldiv_target_reg();

// The destination of MUL, MULS, DIV and DIVS of a size: by the 3-bit field of the second byte
// (the memory and register-source forms); TLCS_NO_TARGET where there is none.
constexpr uint8_t TLCS_MULDIV_TARGETS[2][8] = {
    {TLCS_NO_TARGET, 0xE0, TLCS_NO_TARGET, 0xE4, TLCS_NO_TARGET, 0xE8, TLCS_NO_TARGET, 0xEC},
    {0xE0, 0xE4, 0xE8, 0xEC, 0xF0, 0xF4, 0xF8, 0xFC}};

// Those codes are the word register R / 2 (of an odd R) and the long register R of the current
// bank's views.
constexpr bool tlcs_muldiv_targets_follow_the_field() {
    for (int r = 0; r < 8; ++r) {
        if (TLCS_MULDIV_TARGETS[0][r] != ((r & 1) ? 0xE0 + 4 * (r >> 1) : TLCS_NO_TARGET))
            return false;
        if (TLCS_MULDIV_TARGETS[1][r] != 0xE0 + 4 * r) return false;
    }
    return true;
}
static_assert(tlcs_muldiv_targets_follow_the_field(), "MUL/DIV targets by the 3-bit field");

// MUL, MULS, DIV and DIVS into the destination that the second byte's 3-bit field names, by the
// source that source() reads (only where there is a destination).
template <int SIZE, int OP, typename F> TLCS_INLINE void tlcs_muldiv_by_field(F source) {
    const TlcsLiveViews* v = tlcs_cpu.views;
    int r = tlcs_cpu.r & 7;
    if constexpr (SIZE == 1) {
        uint32_t s = source();
        uint32_t* d = v->r32[r];
        *d = tlcs_muldiv_value<SIZE, OP>(*d, s);
    } else if constexpr (SIZE == 0) {
        if (!(r & 1)) return;
        uint32_t s = source();
        uint8_t* d = v->r16[r >> 1];
        tlcs_set_half(d, static_cast<uint16_t>(tlcs_muldiv_value<SIZE, OP>(tlcs_half(d), s)));
    }
}
