// TLCS-900H instructions behind a memory prefix (source and destination tables), and the flag,
// shift and division routines that the register instructions share.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "ngp/tlcs900h_ops.h"

using std::size_t;

namespace {
// Every handler here reads and changes the CPU state through this reference to the shared
// tlcs_cpu.
TlcsCpu& cpu = tlcs_cpu;
} // namespace

// ---- Flag routines ---------------------------------------------------------------------------

uint32_t tlcs_alu_incdec(int size, uint32_t a, uint32_t n, bool dec) {
    // C is saved before the add or subtract and put back after it, so INC and DEC on memory change
    // S, Z, H, V and N but keep C. For example, 0xFF + 1 as a byte gives 0 with Z set, and C stays
    // as it was.
    bool c = tlcs_flag(TLCS_FLAG_C);
    uint32_t res = dec ? tlcs_alu_sub(size, a, n, 0) : tlcs_alu_add(size, a, n, 0);
    tlcs_put_flag(TLCS_FLAG_C, c);
    return res;
}

// ---- Division --------------------------------------------------------------------------------

uint32_t tlcs_div8(uint32_t a, uint32_t b) {
    // The 16-bit dividend is divided by an 8-bit divisor. The result holds the remainder in the
    // high byte and the quotient in the low byte. For example, 0x0107 / 2 gives q = 0x83 and r =
    // 1, so the result is 0x0183 with V clear.
    a &= 0xFFFF;
    b &= 0xFF;
    if (b == 0) {
        tlcs_put_flag(TLCS_FLAG_V, true);
        // On division by zero, V is set. The low byte becomes the complement of a's high byte and
        // the high byte becomes a's low byte. For example, a = 0x1234 gives 0x34ED.
        return ((~a >> 8) & 0xFF) | (a & 0xFF) << 8;
    }
    uint32_t q = a / b, r = a % b;
    tlcs_put_flag(TLCS_FLAG_V, q > 0xFF);
    return (r & 0xFF) << 8 | (q & 0xFF);
}

// This is the 32/16 form of tlcs_div8: the remainder goes in the high word and the quotient in the
// low word. V is set when the quotient does not fit in 16 bits.
uint32_t tlcs_div16(uint32_t a, uint32_t b) {
    b &= 0xFFFF;
    if (b == 0) {
        tlcs_put_flag(TLCS_FLAG_V, true);
        return ((~a >> 16) & 0xFFFF) | (a & 0xFFFF) << 16;
    }
    uint32_t q = a / b, r = a % b;
    tlcs_put_flag(TLCS_FLAG_V, q > 0xFFFF);
    return (r & 0xFFFF) << 16 | (q & 0xFFFF);
}

uint32_t tlcs_divs8(uint32_t a, uint32_t b) {
    // The dividend is sign-extended from its low word and the divisor from its low byte before the
    // signed divide.
    int32_t dividend = static_cast<int16_t>(a);
    int32_t divisor = static_cast<int8_t>(b);
    if (divisor == 0) {
        tlcs_put_flag(TLCS_FLAG_V, true);
        // On division by zero, the high byte is 0xFF for a negative dividend and a's low byte
        // otherwise. The low byte is still the complement of a's high byte.
        uint32_t high = dividend < 0 ? 0xFF : (a & 0xFF);
        return ((~a >> 8) & 0xFF) | high << 8;
    }
    int32_t q = dividend / divisor, r = dividend % divisor;
    tlcs_put_flag(TLCS_FLAG_V, q > 0xFF);
    return (uint32_t(r) & 0xFF) << 8 | (uint32_t(q) & 0xFF);
}

uint32_t tlcs_divs16(uint32_t a, uint32_t b) {
    // The dividend is the whole long, sign-extended into 64 bits, and the divisor is the low word,
    // sign-extended.
    int64_t dividend = static_cast<int32_t>(a);
    int64_t divisor = static_cast<int16_t>(b);
    if (divisor == 0) {
        tlcs_put_flag(TLCS_FLAG_V, true);
        // On division by zero, the high word is 0xFFFF for a negative dividend and a's low word
        // otherwise.
        uint32_t high = dividend < 0 ? 0xFFFF : (a & 0xFFFF);
        return ((~a >> 16) & 0xFFFF) | high << 16;
    }
    // 64-bit arithmetic: the most negative long divided by -1 is an ordinary overflow here.
    int64_t q = dividend / divisor, r = dividend % divisor;
    tlcs_put_flag(TLCS_FLAG_V, q > 0xFFFF);
    return (uint32_t(r) & 0xFFFF) << 16 | (uint32_t(q) & 0xFFFF);
}

// ---- Shifts ----------------------------------------------------------------------------------

namespace {
using ShiftFn = uint32_t (*)(uint32_t, int);
// This builds one row of eight shift functions, one per op 0-7, for a single operand size at
// compile time.
template <int SIZE, size_t... OP>
constexpr std::array<ShiftFn, 8> shift_row(std::index_sequence<OP...>) {
    return {tlcs_shift_by<int(OP), SIZE>...};
}
// SHIFTS holds one row per operand size (byte, word, long), so tlcs_shift can pick a ready-made
// specialisation by looking up the table.
constexpr std::array<ShiftFn, 8> SHIFTS[3] = {shift_row<0>(std::make_index_sequence<8>()),
                                              shift_row<1>(std::make_index_sequence<8>()),
                                              shift_row<2>(std::make_index_sequence<8>())};
} // namespace

uint32_t tlcs_shift(int op, int size, uint32_t v, int count) {
    // Any size above 2 is treated as long, and only the low three bits of op pick the operation,
    // so every input lands inside the table.
    return SHIFTS[size > 2 ? 2 : size][size_t(op & 7)](v, count);
}

// ---- Source-memory instructions --------------------------------------------------------------

namespace {

inline uint32_t mem() {
    return tlcs_read(cpu.size, cpu.ea);
}
inline void set_mem(uint32_t v) {
    tlcs_write(cpu.size, cpu.ea, v);
}
inline uint8_t reg_a() {
    return tlcs_r8(1);
}

// The byte or word at EA is pushed. The long size pushes nothing but still sets the cycles.
void sm_push() {
    if (cpu.size == 0)
        tlcs_push8(tlcs_load8(cpu.ea));
    else if (cpu.size == 1)
        tlcs_push16(tlcs_load16(cpu.ea));
    cpu.cycles = 7;
}

// RLD (0x06) and RRD (0x07) on A and the byte at EA.
template <bool RIGHT> void sm_rotate_digit() {
    // The cycles are set before the size check, so a non-byte size costs 12 cycles and changes
    // nothing.
    cpu.cycles = 12;
    if (cpu.size != 0) return;
    uint8_t a = reg_a(), m = tlcs_load8(cpu.ea);
    uint8_t na, nm;
    if (!RIGHT) {
        // For RLD with A = 0x12 and (EA) = 0x34, A becomes 0x13 and the byte becomes 0x42. The
        // high nibble of A never changes.
        na = static_cast<uint8_t>((a & 0xF0) | (m >> 4));
        nm = static_cast<uint8_t>((m << 4) | (a & 0x0F));
    } else {
        // For RRD with A = 0x12 and (EA) = 0x34, A becomes 0x14 and the byte becomes 0x23.
        na = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
        nm = static_cast<uint8_t>((m >> 4) | (a << 4));
    }
    tlcs_set_r8(1, na);
    tlcs_store8(cpu.ea, nm);
    // S, Z and V (parity) come from the new A. C is left as it was.
    tlcs_set_szp(0, na);
    tlcs_put_flag(TLCS_FLAG_H, false);
    tlcs_put_flag(TLCS_FLAG_N, false);
}

// Block pointers: prefixes 0x85/0x95 use XIX (destination) and XIY (source), others XDE, XHL.
inline bool block_uses_index() {
    // Only the low nibble of the prefix byte is tested, so both 0x85 and 0x95 select the index
    // registers.
    return (cpu.first & 0x0F) == 5;
}

inline uint16_t bc_step() {
    // BC is decremented with 16-bit wraparound, so a BC of 0 becomes 0xFFFF.
    uint16_t bc = static_cast<uint16_t>(tlcs_r16(1) - 1);
    tlcs_set_r16(1, bc);
    return bc;
}

// A repeat runs at most as many steps as a 16-bit count starting from 0 (65536): a pointer that
// is also the counter (CPIR on XBC) could otherwise keep it from ever reaching 0.
constexpr uint32_t BLOCK_MAX_STEPS = 0x10000;

// The count step of LDI and LDD; returns BC after it.
uint16_t block_count_step() {
    uint16_t bc = bc_step();
    tlcs_put_flag(TLCS_FLAG_H, false);
    tlcs_put_flag(TLCS_FLAG_N, false);
    // V stays set while the count has not yet reached zero. The repeat loops stop on a BC of 0.
    tlcs_put_flag(TLCS_FLAG_V, bc != 0);
    return bc;
}

// One LDI (DEC false) or LDD step; returns BC after it.
template <bool DEC> uint16_t block_load_step() {
    // Register codes 4 and 5 are XIX and XIY; codes 2 and 3 are XDE and XHL.
    int dreg = block_uses_index() ? 4 : 2, sreg = block_uses_index() ? 5 : 3;
    uint32_t d = tlcs_r32(dreg), s = tlcs_r32(sreg);
    // Byte and word copies move both pointers by the size. The long LDD copies nothing and moves
    // no pointer, but it still counts.
    if (cpu.size == 0) {
        tlcs_store8(d, tlcs_load8(s));
        tlcs_set_r32(dreg, DEC ? d - 1 : d + 1);
        tlcs_set_r32(sreg, DEC ? s - 1 : s + 1);
    } else if (cpu.size == 1) {
        tlcs_store16(d, tlcs_load16(s));
        tlcs_set_r32(dreg, DEC ? d - 2 : d + 2);
        tlcs_set_r32(sreg, DEC ? s - 2 : s + 2);
    } else if (!DEC) {
        // The long LDI copies a word and moves both pointers by 3.
        tlcs_store16(d, tlcs_load16(s));
        tlcs_set_r32(dreg, d + 3);
        tlcs_set_r32(sreg, s + 3);
    }
    return block_count_step();
}

template <bool DEC> void sm_ld_block() {
    block_load_step<DEC>();
    cpu.cycles = 10;
}

// LDIR or LDDR of bytes or words whose destination lies wholly in RAM above the I/O registers
// and whose source reads without side effects: the same steps, in the same order, on the host
// bytes. False (nothing done) otherwise.
template <bool DEC> bool block_copy_direct(uint32_t* steps_out) {
    int dreg = block_uses_index() ? 4 : 2, sreg = block_uses_index() ? 5 : 3;
    // A BC of 0 means 65536 steps, the same number the step-by-step loop would run before BC wraps
    // back to 0.
    uint32_t bc = tlcs_r16(1), steps = bc ? bc : BLOCK_MAX_STEPS;
    uint32_t w = cpu.size == 0 ? 1 : 2;
    uint32_t d = tlcs_r32(dreg), s = tlcs_r32(sreg);
    // For example, 3 word steps give reach 4, so the whole span covers 6 bytes from d_low.
    int64_t reach = int64_t(steps - 1) * w; // from the first step's address to the last's
    // When counting down, the first step sits at the top of the span, so the lowest address is the
    // start minus reach.
    int64_t d_low = DEC ? int64_t(d) - reach : int64_t(d), s_low = DEC ? int64_t(s) - reach : s;
    // The whole source span must lie inside the 24-bit address space. Otherwise the instruction
    // falls back to single steps.
    if (s_low < 0 || s_low + reach + w > 0x1000000) return false;
    uint8_t* ram = tlcs_direct_store_ram(d_low, d_low + reach + w);
    if (!ram) return false;
    const uint8_t* from = ngp_read_span(uint32_t(s_low), uint32_t(reach + w));
    if (!from) return false;
    uint32_t base = uint32_t(s_low), bytes = uint32_t(reach + w);
    // The steps read each source byte before any step stores over it, and so copy the source
    // as it was, unless the destination starts inside the source on the side the steps move
    // towards (then they repeat what they have stored): the steps one by one.
    uintptr_t to = reinterpret_cast<uintptr_t>(ram + d_low), at = reinterpret_cast<uintptr_t>(from);
    // For example, an upward word copy with s = 0x6000 and d = 0x6002 starts the destination
    // inside the source, ahead of the reads. Each step would then re-copy the first word it
    // stored, so memmove would give a different result and the loop must run instead.
    bool repeats = DEC ? to < at && at < to + bytes : at < to && to < at + bytes;
    if (!repeats) {
        std::memmove(ram + d_low, from, bytes);
        // After the copy, both pointers end exactly where the single steps would have left them:
        // steps × w away from where they started.
        uint32_t moved = steps * w;
        d = DEC ? d - moved : d + moved;
        s = DEC ? s - moved : s + moved;
    } else {
        for (uint32_t i = 0; i < steps; ++i) {
            if (w == 1) {
                // ram is indexed by absolute address, while from is indexed relative to the source
                // span's start, base.
                ram[d] = from[s - base];
            } else {
                uint8_t lo = from[s - base], hi = from[s + 1 - base];
                ram[d] = lo;
                ram[d + 1] = hi;
            }
            d = DEC ? d - w : d + w;
            s = DEC ? s - w : s + w;
        }
    }
    // The bus is told about the stores it did not see, passing the span's start and the address of
    // the last step.
    ngp_after_direct_stores(uint32_t(d_low), uint32_t(d_low + reach));
    tlcs_set_r32(dreg, d);
    tlcs_set_r32(sreg, s);
    // A complete repeat always ends with BC at 0, so V is cleared just as the last count step
    // would clear it.
    tlcs_set_r16(1, 0);
    tlcs_put_flag(TLCS_FLAG_H, false);
    tlcs_put_flag(TLCS_FLAG_N, false);
    tlcs_put_flag(TLCS_FLAG_V, false);
    *steps_out = steps;
    return true;
}

template <bool DEC> void sm_ld_block_repeat() {
    // The long form runs one count step only: BC is decremented and H, N and V are set from it.
    if (cpu.size == 2) { // no long form: one count step, nothing copied or moved
        block_count_step();
        cpu.cycles = 10;
        return;
    }
    uint32_t steps = 0;
    // When the direct copy does not apply, it changes nothing, and the steps run through the bus
    // until BC reaches 0 or the step cap is hit.
    if (!block_copy_direct<DEC>(&steps)) {
        do {
            ++steps;
        } while (block_load_step<DEC>() != 0 && steps < BLOCK_MAX_STEPS);
    }
    // The cycles are 10 plus 14 per step, for example 52 for 3 steps, stored in a byte.
    cpu.cycles = static_cast<uint8_t>(10 + 14 * steps);
}

// One CPI (DEC false) or CPD step against A or WA; returns true when the search must stop.
template <bool DEC> bool block_compare_step() {
    // The pointer register is named by the low three bits of the prefix byte.
    int preg = cpu.first & 7;
    if (cpu.size < 2) {
        uint32_t p = tlcs_r32(preg);
        uint32_t value = tlcs_read(cpu.size, p);
        // A (byte code 1) or WA (word R 0) is compared with the memory value. Only the flags of
        // the subtraction are kept.
        tlcs_alu_sub(cpu.size, tlcs_get_R(cpu.size, cpu.size == 0 ? 1 : 0), value, 0);
        uint32_t step = cpu.size == 0 ? 1 : 2;
        tlcs_set_r32(preg, DEC ? p - step : p + step);
    }
    uint16_t bc = bc_step();
    tlcs_put_flag(TLCS_FLAG_V, bc != 0);
    // The search stops when the count runs out or, for byte and word, when the values match (Z
    // set). The long size only counts.
    return bc == 0 || (cpu.size < 2 && tlcs_flag(TLCS_FLAG_Z));
}

template <bool DEC> void sm_cp_block() {
    block_compare_step<DEC>();
    cpu.cycles = 8;
}

template <bool DEC> void sm_cp_block_repeat() {
    uint32_t steps = 0;
    do {
        ++steps;
    } while (!block_compare_step<DEC>() && cpu.size < 2 && steps < BLOCK_MAX_STEPS);
    cpu.cycles = static_cast<uint8_t>(10 + 14 * steps);
}

void sm_ld_abs16_mem() {
    // The 16-bit address is always fetched, so the long form consumes it too, even though it
    // copies nothing.
    uint32_t to = tlcs_fetch16();
    if (cpu.size < 2) tlcs_write(cpu.size, to, mem());
    cpu.cycles = 8;
}

// These are the cycle counts by size (byte, word, long) for the register-destination and
// memory-destination arithmetic forms.
constexpr uint8_t CYC_464[3] = {4, 4, 6};
constexpr uint8_t CYC_66_10[3] = {6, 6, 10};

template <int SIZE> void sm_ld_r_mem() {
    tlcs_set_R(SIZE, cpu.r, tlcs_read(SIZE, cpu.ea));
    cpu.cycles = CYC_464[SIZE];
}

void sm_ex_mem_r() {
    cpu.cycles = 6;
    // The long size does nothing beyond setting 6 cycles.
    if (cpu.size == 2) return;
    uint32_t m = mem();
    set_mem(tlcs_get_R(cpu.size, cpu.r));
    tlcs_set_R(cpu.size, cpu.r, m);
}

// (mem),# for op = second byte & 7.
template <int SIZE, int OP> void sm_alu_mem_imm() {
    // The long form reads no memory and fetches no immediate. Only the logic ops change flags, and
    // only CP sets the cycles.
    if (SIZE == 2) {
        if (OP == 7) cpu.cycles = 6;
        if (OP >= 4 && OP <= 6) { // AND, XOR, OR keep their fixed H, N, C
            tlcs_put_flag(TLCS_FLAG_H, OP == 4);
            tlcs_put_flag(TLCS_FLAG_N, false);
            tlcs_put_flag(TLCS_FLAG_C, false);
        }
        return;
    }
    uint32_t m = tlcs_read(SIZE, cpu.ea);
    uint32_t imm = tlcs_fetch_sized(SIZE);
    uint32_t res = tlcs_alu_op(OP, SIZE, m, imm);
    // CP (op 7) only sets the flags; every other op writes its result back to EA.
    if (OP != 7) {
        tlcs_write(SIZE, cpu.ea, res);
        cpu.cycles = SIZE == 0 ? 7 : 8;
    } else {
        cpu.cycles = 6;
    }
}

template <int SIZE, int OP> void sm_muldiv() {
    tlcs_muldiv_by_field<SIZE, OP>([] { return tlcs_read(SIZE, cpu.ea); });
}

template <int SIZE, bool DEC> void sm_incdec() {
    cpu.cycles = 6;
    if (SIZE == 2) return;
    // A field value of 0 means 8. For example, with r = 0, INC adds 8 to the byte at EA.
    uint32_t n = cpu.r ? cpu.r : 8;
    tlcs_write(SIZE, cpu.ea, tlcs_alu_incdec(SIZE, tlcs_read(SIZE, cpu.ea), n, DEC));
}

void sm_shift() {
    int op = cpu.second & 7;
    cpu.cycles = 8;
    if (cpu.size == 2) {
        // RL and RR (ops 2 and 3) leave H and N as they were; the other shifts clear them.
        if (op != 2 && op != 3) {
            tlcs_put_flag(TLCS_FLAG_H, false);
            tlcs_put_flag(TLCS_FLAG_N, false);
        }
        return;
    }
    // The memory form always shifts by one bit. S, Z and parity V are then set on the result, and
    // tlcs_shift sets C.
    uint32_t v = tlcs_shift(op, cpu.size, mem(), 1);
    tlcs_set_szp(cpu.size, v);
    if (op != 2 && op != 3) {
        tlcs_put_flag(TLCS_FLAG_H, false);
        tlcs_put_flag(TLCS_FLAG_N, false);
    }
    set_mem(v);
}

// R op (mem) (TO_MEM false) or (mem) op R.
template <int SIZE, int OP, bool TO_MEM> void sm_alu() {
    uint32_t m = tlcs_read(SIZE, cpu.ea), reg = tlcs_get_R(SIZE, cpu.r);
    if (!TO_MEM) {
        uint32_t res = tlcs_alu_op(OP, SIZE, reg, m);
        if (OP != 7) tlcs_set_R(SIZE, cpu.r, res);
        cpu.cycles = CYC_464[SIZE];
    } else {
        uint32_t res = tlcs_alu_op(OP, SIZE, m, reg);
        if (OP != 7) {
            tlcs_write(SIZE, cpu.ea, res);
            cpu.cycles = CYC_66_10[SIZE];
        } else {
            cpu.cycles = 6;
        }
    }
}

template <int SIZE, int N> constexpr TlcsOp alu_by_row() {
    // In second bytes 0x80-0xFF, bits 4-6 pick the op and bit 3 picks the direction. For example,
    // 0xA8 gives op 2 (SUB) with the result going to memory, that is (mem) -= R.
    constexpr int op = (N >> 4) & 7, to_mem = (N >> 3) & 1;
    return sm_alu<SIZE, op, to_mem != 0>;
}

template <int SIZE, size_t... I>
constexpr std::array<TlcsOp, 128> alu_rows(std::index_sequence<I...>) {
    return {alu_by_row<SIZE, int(I) + 0x80>()...};
}

// The source-memory handlers of one operand size, by second byte.
template <int SIZE> constexpr std::array<TlcsOp, 256> make_src_ops() {
    // Every second byte not assigned below falls back to fe_nop.
    std::array<TlcsOp, 256> t{};
    for (auto& e : t)
        e = fe_nop;
    t[0x04] = sm_push;
    t[0x06] = sm_rotate_digit<false>;
    t[0x07] = sm_rotate_digit<true>;
    t[0x10] = sm_ld_block<false>;
    t[0x11] = sm_ld_block_repeat<false>;
    t[0x12] = sm_ld_block<true>;
    t[0x13] = sm_ld_block_repeat<true>;
    t[0x14] = sm_cp_block<false>;
    t[0x15] = sm_cp_block_repeat<false>;
    t[0x16] = sm_cp_block<true>;
    t[0x17] = sm_cp_block_repeat<true>;
    t[0x19] = sm_ld_abs16_mem;
    constexpr TlcsOp imm_ops[8] = {sm_alu_mem_imm<SIZE, 0>, sm_alu_mem_imm<SIZE, 1>,
                                   sm_alu_mem_imm<SIZE, 2>, sm_alu_mem_imm<SIZE, 3>,
                                   sm_alu_mem_imm<SIZE, 4>, sm_alu_mem_imm<SIZE, 5>,
                                   sm_alu_mem_imm<SIZE, 6>, sm_alu_mem_imm<SIZE, 7>};
    constexpr TlcsOp muldiv_ops[4] = {sm_muldiv<SIZE, 0>, sm_muldiv<SIZE, 1>, sm_muldiv<SIZE, 2>,
                                      sm_muldiv<SIZE, 3>};
    for (int i = 0; i < 8; ++i) {
        t[size_t(0x20 + i)] = sm_ld_r_mem<SIZE>;
        t[size_t(0x30 + i)] = sm_ex_mem_r;
        t[size_t(0x38 + i)] = imm_ops[i];
        for (int k = 0; k < 4; ++k)
            t[size_t(0x40 + 8 * k + i)] = muldiv_ops[k];
        t[size_t(0x60 + i)] = sm_incdec<SIZE, false>;
        t[size_t(0x68 + i)] = sm_incdec<SIZE, true>;
        t[size_t(0x78 + i)] = sm_shift;
    }
    constexpr auto alu = alu_rows<SIZE>(std::make_index_sequence<128>());
    for (size_t i = 0; i < 128; ++i)
        t[0x80 + i] = alu[i];
    return t;
}

// ---- Destination-memory instructions ---------------------------------------------------------

void dm_ld_imm8() {
    tlcs_store8(cpu.ea, tlcs_fetch8());
    cpu.cycles = 5;
}
void dm_ld_imm16() {
    tlcs_store16(cpu.ea, tlcs_fetch16());
    cpu.cycles = 6;
}
void dm_pop8() {
    tlcs_store8(cpu.ea, tlcs_pop8());
    cpu.cycles = 6;
}
void dm_pop16() {
    tlcs_store16(cpu.ea, tlcs_pop16());
    cpu.cycles = 6;
}
void dm_ld_from_abs8() {
    tlcs_store8(cpu.ea, tlcs_load8(tlcs_fetch16()));
    cpu.cycles = 8;
}
void dm_ld_from_abs16() {
    tlcs_store16(cpu.ea, tlcs_load16(tlcs_fetch16()));
    cpu.cycles = 8;
}
void dm_lda16() {
    // The word LDA keeps only the low 16 bits of the effective address.
    tlcs_set_r16(cpu.r, static_cast<uint16_t>(cpu.ea));
    cpu.cycles = 4;
}
void dm_lda32() {
    tlcs_set_r32(cpu.r, cpu.ea);
    cpu.cycles = 4;
}
template <int SIZE> void dm_ld_mem_r() {
    tlcs_write(SIZE, cpu.ea, tlcs_get_R(SIZE, cpu.r));
    cpu.cycles = SIZE == 2 ? 6 : 4;
}

// Carry-bit operations on a bit of the byte at EA: 0 ANDCF 1 ORCF 2 XORCF 3 LDCF 4 STCF.
void carry_bit_op(int op, int bit) {
    cpu.cycles = 8;
    // A bit number above 7 leaves C and memory unchanged. ANDCF, ORCF and XORCF still read the
    // byte, without using it.
    if (bit > 7) { // bits 8-15 do not exist in a byte: C and memory stay
        if (op < 3) tlcs_load8(cpu.ea);
        return;
    }
    if (op == 4) {
        uint8_t m = tlcs_load8(cpu.ea);
        // STCF copies C into the chosen bit of the byte at EA and does not change any flag.
        m = static_cast<uint8_t>(tlcs_flag(TLCS_FLAG_C) ? m | (1u << bit) : m & ~(1u << bit));
        tlcs_store8(cpu.ea, m);
        return;
    }
    bool b = (tlcs_load8(cpu.ea) >> bit) & 1;
    bool c = tlcs_flag(TLCS_FLAG_C);
    switch (op) {
    case 0: c = c && b; break;
    case 1: c = c || b; break;
    case 2: c = c != b; break;
    default: c = b; break;
    }
    tlcs_put_flag(TLCS_FLAG_C, c);
}
template <int OP> void dm_carry_a() {
    // The bit number comes from the low nibble of A, so it ranges from 0 to 15 and values above 7
    // change nothing.
    carry_bit_op(OP, reg_a() & 0xF);
}
template <int OP> void dm_carry_imm() {
    carry_bit_op(OP, cpu.r);
}

// Bit changes: 0 RES 1 SET 2 CHG 3 BIT 4 TSET.
template <int OP> void dm_bit() {
    uint8_t m = tlcs_load8(cpu.ea);
    // The bit number comes from the instruction's 3-bit field.
    uint8_t bit = static_cast<uint8_t>(1u << cpu.r);
    cpu.cycles = OP == 4 ? 10 : 8;
    if (OP >= 3) {
        // BIT and TSET set Z to the inverse of the tested bit, with H = 1 and N = 0. TSET then
        // also sets the bit.
        tlcs_put_flag(TLCS_FLAG_Z, !(m & bit));
        tlcs_put_flag(TLCS_FLAG_H, true);
        tlcs_put_flag(TLCS_FLAG_N, false);
        if (OP == 4) tlcs_store8(cpu.ea, m | bit);
        return;
    }
    tlcs_store8(cpu.ea, static_cast<uint8_t>(OP == 0 ? m & ~bit : OP == 1 ? m | bit : m ^ bit));
}

void dm_jp() {
    // The condition code comes from the low nibble of the second byte, which is why each of these
    // rows spans 16 entries.
    if (tlcs_test_condition(cpu.second & 0xF)) {
        cpu.pc = cpu.ea;
        cpu.cycles = 9;
    } else {
        cpu.cycles = 6;
    }
}
void dm_call() {
    if (tlcs_test_condition(cpu.second & 0xF)) {
        // The PC pushed is the one already advanced past the instruction, so RET resumes after the
        // call.
        tlcs_push32(cpu.pc);
        cpu.pc = cpu.ea;
        cpu.cycles = 12;
    } else {
        cpu.cycles = 6;
    }
}
void dm_ret() {
    if (tlcs_test_condition(cpu.second & 0xF)) {
        cpu.pc = tlcs_pop32();
        cpu.cycles = 12;
    } else {
        cpu.cycles = 6;
    }
}

constexpr std::array<TlcsOp, 256> make_dst_ops() {
    std::array<TlcsOp, 256> t{};
    for (auto& e : t)
        e = fe_nop;
    t[0x00] = dm_ld_imm8;
    t[0x02] = dm_ld_imm16;
    t[0x04] = dm_pop8;
    t[0x06] = dm_pop16;
    t[0x14] = dm_ld_from_abs8;
    t[0x16] = dm_ld_from_abs16;
    t[0x28] = dm_carry_a<0>;
    t[0x29] = dm_carry_a<1>;
    t[0x2A] = dm_carry_a<2>;
    t[0x2B] = dm_carry_a<3>;
    t[0x2C] = dm_carry_a<4>;
    constexpr TlcsOp carry_ops[5] = {dm_carry_imm<0>, dm_carry_imm<1>, dm_carry_imm<2>,
                                     dm_carry_imm<3>, dm_carry_imm<4>};
    // The order puts TSET first because the rows start at 0xA8, with the RES, SET, CHG and BIT
    // rows following.
    constexpr TlcsOp bit_ops[5] = {dm_bit<4>, dm_bit<0>, dm_bit<1>, dm_bit<2>, dm_bit<3>};
    for (int i = 0; i < 8; ++i) {
        t[size_t(0x20 + i)] = dm_lda16;
        t[size_t(0x30 + i)] = dm_lda32;
        t[size_t(0x40 + i)] = dm_ld_mem_r<0>;
        t[size_t(0x50 + i)] = dm_ld_mem_r<1>;
        t[size_t(0x60 + i)] = dm_ld_mem_r<2>;
        for (int k = 0; k < 5; ++k)
            t[size_t(0x80 + 8 * k + i)] = carry_ops[k];
        // 0xA8 TSET, 0xB0 RES, 0xB8 SET, 0xC0 CHG, 0xC8 BIT
        for (int k = 0; k < 5; ++k)
            t[size_t(0xA8 + 8 * k + i)] = bit_ops[k];
    }
    for (int i = 0; i < 16; ++i) {
        t[size_t(0xD0 + i)] = dm_jp;
        t[size_t(0xE0 + i)] = dm_call;
        t[size_t(0xF0 + i)] = dm_ret;
    }
    return t;
}

} // namespace

// There is one source-memory table per operand size, and one destination table shared by all
// sizes. All are built at compile time.
extern const TlcsOpTable TLCS_SRC_MEM_OPS[3] = {make_src_ops<0>(), make_src_ops<1>(),
                                                make_src_ops<2>()};
extern const TlcsOpTable TLCS_DST_MEM_OPS = make_dst_ops();
