// TLCS-900H instructions behind a register prefix, and the instructions without a prefix.
#include <array>
#include <cstddef>
#include <utility>

#include "ngp/tlcs900h_ops.h"

using std::size_t;

namespace {

// Every handler reads and writes processor state through this reference to the global tlcs_cpu, so
// all the tables built below act on one shared processor.
TlcsCpu& cpu = tlcs_cpu;

// The register r that a handler works on: by the register code of the instruction, or, behind a
// register prefix, by the prefix's 3-bit field (the same register, known when the table is made).
struct ByCode {
    template <int SIZE> static uint32_t get() { return tlcs_get_code(SIZE, cpu.code); }
    template <int SIZE> static void set(uint32_t v) { tlcs_set_code(SIZE, cpu.code, v); }
};
// XIX, XIY, XIZ and XSP (R 4-7 of the word and long sizes) belong to no bank: they are reached
// in the register file itself.
template <int R> struct ByPrefix {
    static constexpr bool SHARED = R >= 4;
    // For R 4-7, size 2 (long) reads the whole register-file entry, and size 1 (word) reads a
    // 16-bit half of it through tlcs_half; every other case falls back to tlcs_get_R.
    template <int SIZE> static uint32_t get() {
        if constexpr (SHARED && SIZE == 2)
            return cpu.reg[TLCS_REG_XIX + R - 4];
        else if constexpr (SHARED && SIZE == 1)
            return tlcs_half(reinterpret_cast<const uint8_t*>(&cpu.reg[TLCS_REG_XIX + R - 4]));
        else
            return tlcs_get_R(SIZE, R);
    }
    template <int SIZE> static void set(uint32_t v) {
        // R & 3 equals R - 4 for R 4-7, so this is the same entry get reads; for R 0-3 x is bound
        // but only the tlcs_set_R branch runs.
        uint32_t& x = cpu.reg[TLCS_REG_XIX + (R & 3)];
        if constexpr (SHARED && SIZE == 2)
            x = v;
        else if constexpr (SHARED && SIZE == 1)
            tlcs_set_half(reinterpret_cast<uint8_t*>(&x), static_cast<uint16_t>(v));
        else
            tlcs_set_R(SIZE, R, v);
    }
};

// These thin forwarders let each rg_ handler be written once and instantiated for ByCode as well
// as for every ByPrefix<R>.
template <int SIZE, typename REG> inline uint32_t reg() {
    return REG::template get<SIZE>();
}
template <int SIZE, typename REG> inline void set_reg(uint32_t v) {
    REG::template set<SIZE>(v);
}

// Cycle counts indexed by operand size: 0 byte, 1 word, 2 long.
constexpr uint8_t CYC_447[3] = {4, 4, 7};

template <int SIZE, typename REG> void rg_ld_imm() {
    // The immediate is as wide as the operand (1, 2 or 4 bytes), and fetching it moves pc past it.
    set_reg<SIZE, REG>(tlcs_fetch_sized(SIZE));
    cpu.cycles = SIZE == 2 ? 6 : 4;
}
template <int SIZE, typename REG> void rg_push() {
    tlcs_push_sized(SIZE, reg<SIZE, REG>());
    cpu.cycles = SIZE == 2 ? 7 : 5;
}
template <int SIZE, typename REG> void rg_pop() {
    set_reg<SIZE, REG>(tlcs_pop_sized(SIZE));
    cpu.cycles = SIZE == 2 ? 8 : 6;
}
template <int SIZE, typename REG> void rg_cpl() {
    cpu.cycles = 4;
    // The long size only sets the cycle count and leaves r and the flags as they were.
    if (SIZE == 2) return;
    set_reg<SIZE, REG>(~reg<SIZE, REG>());
    tlcs_put_flag(TLCS_FLAG_H, true);
    tlcs_put_flag(TLCS_FLAG_N, true);
}
template <int SIZE, typename REG> void rg_neg() {
    cpu.cycles = 5;
    if (SIZE == 2) return;
    // Negation is computed as 0 - r with carry-in 0 through the shared subtractor, so the flags
    // come out as for a subtraction.
    set_reg<SIZE, REG>(tlcs_alu_sub(SIZE, 0, reg<SIZE, REG>(), 0));
}
template <int SIZE, int OP, typename REG> void rg_muldiv_imm() {
    uint8_t dest = tlcs_muldiv_target_reg();
    // When the helper reports no target, the handler returns before fetching the immediate.
    if (dest == TLCS_NO_TARGET) return;
    tlcs_muldiv_by<SIZE, OP>(dest, tlcs_fetch_sized(SIZE));
}
template <int SIZE, int OP, typename REG> void rg_muldiv_reg() {
    tlcs_muldiv_by_field<SIZE, OP>([] { return reg<SIZE, REG>(); });
}
void rg_link() {
    // LINK pushes the old long r, makes r the frame pointer (the current XSP), then moves XSP by a
    // signed 16-bit displacement; for example 0xFFF0 becomes -16 and reserves 16 bytes below the
    // frame.
    tlcs_push32(tlcs_get_code(2, cpu.code));
    tlcs_set_code(2, cpu.code, cpu.reg[TLCS_REG_XSP]);
    cpu.reg[TLCS_REG_XSP] += static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
    cpu.cycles = 10;
}
void rg_unlk() {
    // Reverses LINK: XSP goes back to the frame pointer in r before the saved r is popped from
    // that spot.
    cpu.reg[TLCS_REG_XSP] = tlcs_get_code(2, cpu.code);
    tlcs_set_code(2, cpu.code, tlcs_pop32());
    cpu.cycles = 8;
}
// BS1F (forward, from bit 0) and BS1B (from bit 15) on the word r; the bit number goes to A.
template <bool BACK> void rg_bit_search() {
    uint32_t v = tlcs_get_code(1, cpu.code);
    cpu.cycles = 4;
    // A zero word has no set bit, so only V is set and A keeps its value.
    if (v == 0) {
        tlcs_put_flag(TLCS_FLAG_V, true);
        return;
    }
    // v is nonzero here, so each loop stops at a set bit; for v = 0x0050 the forward search gives
    // 4 and the backward search gives 6.
    int n = 0;
    if (BACK) {
        for (n = 15; !(v & (1u << n)); --n) {
        }
    } else {
        for (n = 0; !(v & (1u << n)); ++n) {
        }
    }
    tlcs_set_r8(1, static_cast<uint8_t>(n));
    tlcs_put_flag(TLCS_FLAG_V, false);
}
void rg_daa() {
    uint32_t v = tlcs_get_code(0, cpu.code);
    uint32_t lo = v & 0x0F, hi = v & 0xF0;
    bool c = tlcs_flag(TLCS_FLAG_C), h = tlcs_flag(TLCS_FLAG_H), n = tlcs_flag(TLCS_FLAG_N);
    uint32_t d;
    bool forced = false;
    // The correction d is chosen from C, H and the two nibbles; once C is set, the carry stays set
    // whatever the result.
    if (c) {
        d = h ? 0x66 : lo < 10 ? 0x60 : 0x66;
        forced = true;
    } else if (h) {
        d = v < 0x9A ? 0x06 : 0x66;
    } else if (hi < 0x90 && lo > 9) {
        d = 0x06;
    } else if (hi > 0x80 && lo > 9) {
        d = 0x66;
    } else if (hi > 0x90 && lo < 10) {
        d = 0x60;
    } else {
        d = 0;
    }
    uint32_t result, nibble;
    // N set means the previous operation was a subtraction, so the correction is subtracted rather
    // than added.
    if (n) {
        result = v - d;
        nibble = lo - (d & 0x0F);
    } else {
        result = v + d;
        nibble = lo + (d & 0x0F);
    }
    uint32_t rb = result & 0xFF;
    tlcs_put_flag(TLCS_FLAG_S, rb & 0x80);
    tlcs_put_flag(TLCS_FLAG_Z, rb == 0);
    tlcs_put_flag(TLCS_FLAG_H, (nibble & 0xFF) > 15);
    // Without forced, the carry comes from wrap-around: an addition whose byte result is smaller
    // than v, or a subtraction whose byte result is larger.
    tlcs_put_flag(TLCS_FLAG_C, forced || (n && rb > v) || (!n && rb < v));
    tlcs_set_parity8(rb);
    tlcs_set_code(0, cpu.code, rb);
    cpu.cycles = 6;
}
template <int SIZE, typename REG> void rg_extz() {
    // Word size zero-extends the low byte and long size the low word, for example 0x1234ABCD
    // becomes 0x0000ABCD; byte size changes nothing.
    if (SIZE == 1)
        set_reg<SIZE, REG>(reg<SIZE, REG>() & 0xFF);
    else if (SIZE == 2)
        set_reg<SIZE, REG>(reg<SIZE, REG>() & 0xFFFF);
    cpu.cycles = 4;
}
template <int SIZE, typename REG> void rg_exts() {
    // Sign extension mirrors extz, for example long 0x00008000 becomes 0xFFFF8000.
    if (SIZE == 1)
        set_reg<SIZE, REG>(static_cast<uint32_t>(static_cast<int8_t>(reg<SIZE, REG>())));
    else if (SIZE == 2)
        set_reg<SIZE, REG>(static_cast<uint32_t>(static_cast<int16_t>(reg<SIZE, REG>())));
    cpu.cycles = 5;
}
template <int SIZE, typename REG> void rg_paa() {
    // An odd word or long is rounded up to the next even value, for example 0x1001 becomes 0x1002;
    // byte size is never changed.
    if (SIZE != 0 && (reg<SIZE, REG>() & 1)) set_reg<SIZE, REG>(reg<SIZE, REG>() + 1);
    cpu.cycles = 4;
}
void rg_mirr() {
    uint32_t v = tlcs_get_code(1, cpu.code), m = 0;
    // Reverses the 16 bits of the word, so bit i moves to bit 15 - i; for example 0x00F0 becomes
    // 0x0F00.
    for (int i = 0; i < 16; ++i)
        m |= ((v >> i) & 1) << (15 - i);
    tlcs_set_code(1, cpu.code, m);
    cpu.cycles = 4;
}
void rg_mula() {
    // Both operands are signed words read from memory at the addresses held in 32-bit registers 3
    // and 2, and their product is sign-extended before it is added to the long r.
    int32_t product = int32_t(int16_t(ngp_read16(tlcs_r32(3)))) * int16_t(ngp_read16(tlcs_r32(2)));
    uint32_t a = tlcs_get_code(2, cpu.code), b = static_cast<uint32_t>(product);
    uint32_t sum = a + b;
    tlcs_put_flag(TLCS_FLAG_S, sum & 0x80000000u);
    tlcs_put_flag(TLCS_FLAG_Z, sum == 0);
    // V is set when a and the product share a sign that the sum lacks; for example 0x7FFFFFFF + 1
    // gives 0x80000000 and sets S and V.
    tlcs_put_flag(TLCS_FLAG_V, (a ^ sum) & (b ^ sum) & 0x80000000u);
    tlcs_set_code(2, cpu.code, sum);
    cpu.cycles = 31;
}
template <int SIZE, typename REG> void rg_djnz() {
    // The displacement is fetched first, so pc is past the operand even when the long size returns
    // without decrementing.
    int8_t d = static_cast<int8_t>(tlcs_fetch8());
    cpu.cycles = 7;
    if (SIZE == 2) return;
    // The mask makes the count wrap at the operand size, so a byte counter at 0 becomes 0xFF and
    // the branch is taken.
    uint32_t v = (reg<SIZE, REG>() - 1) & TLCS_MASK[SIZE];
    set_reg<SIZE, REG>(v);
    if (v != 0) {
        // The signed displacement is added to a pc that already points past the instruction; a
        // taken branch costs 11 cycles instead of 7.
        cpu.pc += static_cast<uint32_t>(int32_t(d));
        cpu.cycles = 11;
    }
}

// Carry-bit operations on bit n of r: 0 ANDCF 1 ORCF 2 XORCF 3 LDCF 4 STCF.
template <int SIZE, typename REG> void carry_bit_reg(int op, int bit) {
    cpu.cycles = 4;
    // Bit numbers arrive masked to 0-15, and a byte with a bit number above 7 leaves both C and r
    // untouched.
    if (SIZE == 2 || (SIZE == 0 && bit > 7)) return;
    uint32_t v = reg<SIZE, REG>();
    bool b = (v >> bit) & 1, c = tlcs_flag(TLCS_FLAG_C);
    switch (op) {
    case 0: tlcs_put_flag(TLCS_FLAG_C, c && b); break;
    case 1: tlcs_put_flag(TLCS_FLAG_C, c || b); break;
    case 2: tlcs_put_flag(TLCS_FLAG_C, c != b); break;
    case 3: tlcs_put_flag(TLCS_FLAG_C, b); break;
    // Op 4 (STCF) and any larger op copy C into the bit rather than changing C.
    default: set_reg<SIZE, REG>(c ? v | (1u << bit) : v & ~(1u << bit)); break;
    }
}
template <int SIZE, int OP, typename REG> void rg_carry_imm() {
    carry_bit_reg<SIZE, REG>(OP, tlcs_fetch8() & 0xF);
}
template <int SIZE, int OP, typename REG> void rg_carry_a() {
    carry_bit_reg<SIZE, REG>(OP, tlcs_r8(1) & 0xF);
}

template <int SIZE, typename REG> void rg_ldc_to_cr() {
    // This runs before the control-register number is fetched.
    tlcs_idle_spoil(); // the control registers lie outside the watched RAM
    uint8_t cr = tlcs_fetch8();
    uint32_t v = reg<SIZE, REG>();
    // The operand size chooses the byte, word or long DMA register accessor; cr is the raw
    // control-register number taken from the instruction stream.
    if (SIZE == 0)
        ngp_dma_write_byte_reg(cr, static_cast<uint8_t>(v));
    else if (SIZE == 1)
        ngp_dma_write_word_reg(cr, static_cast<uint16_t>(v));
    else
        ngp_dma_write_long_reg(cr, v);
    cpu.cycles = 8;
}
template <int SIZE, typename REG> void rg_ldc_from_cr() {
    tlcs_idle_spoil();
    uint8_t cr = tlcs_fetch8();
    if (SIZE == 0)
        set_reg<SIZE, REG>(ngp_dma_read_byte_reg(cr));
    else if (SIZE == 1)
        set_reg<SIZE, REG>(ngp_dma_read_word_reg(cr));
    else
        set_reg<SIZE, REG>(ngp_dma_read_long_reg(cr));
    cpu.cycles = 8;
}

// 0 RES 1 SET 2 CHG 3 BIT 4 TSET with a fetched bit number.
template <int SIZE, int OP, typename REG> void rg_bit() {
    int bit = tlcs_fetch8() & 0xF;
    // TSET costs 6 cycles and the other four cost 4, even when an out-of-range bit makes the
    // handler return early.
    cpu.cycles = OP == 4 ? 6 : 4;
    if (SIZE == 2 || (SIZE == 0 && bit > 7)) return;
    uint32_t v = reg<SIZE, REG>(), m = 1u << bit;
    // BIT and TSET test the bit before TSET sets it, so Z is 1 when the bit was 0; for example bit
    // 3 of 0x08 clears Z.
    if (OP >= 3) {
        tlcs_put_flag(TLCS_FLAG_Z, !(v & m));
        tlcs_put_flag(TLCS_FLAG_H, true);
        tlcs_put_flag(TLCS_FLAG_N, false);
        if (OP == 4) set_reg<SIZE, REG>(v | m);
        return;
    }
    set_reg<SIZE, REG>(OP == 0 ? v & ~m : OP == 1 ? v | m : v ^ m);
}

// MINC1/2/4 (DEC false) and MDEC1/2/4 by STEP on the word r.
template <int SIZE, bool DEC, uint32_t STEP, typename REG> void rg_modulo() {
    // The modulo operand is always fetched so pc advances, but only the word size changes r.
    uint32_t n = tlcs_fetch16();
    cpu.cycles = DEC ? 7 : 8;
    if (SIZE != 1) return;
    uint32_t v = reg<SIZE, REG>();
    uint32_t rem = v % (n + STEP); // n is 16 bits, so the modulus is never 0
    // For example MINC2 with n = 6 makes the modulus 8: v = 0x206 gives remainder 6 == n and wraps
    // to 0x200, while v = 0x202 steps to 0x204; MDEC2 with v = 0x200 gives remainder 0 and wraps
    // up to 0x206.
    if (!DEC)
        set_reg<SIZE, REG>(rem == n ? v - n : v + STEP);
    else
        set_reg<SIZE, REG>(rem != 0 ? v - STEP : v + n);
}

template <int SIZE, typename REG> void rg_incdec_common(bool dec) {
    // The 3-bit field r is the amount, and 0 stands for 8.
    uint32_t n = cpu.r ? cpu.r : 8;
    // Only the byte size goes through the ALU and so updates flags; word and long add or subtract
    // directly and make no flag calls.
    if (SIZE == 0) {
        set_reg<SIZE, REG>(tlcs_alu_incdec(0, reg<SIZE, REG>(), n, dec));
    } else {
        set_reg<SIZE, REG>(dec ? reg<SIZE, REG>() - n : reg<SIZE, REG>() + n);
    }
}
template <int SIZE, typename REG> void rg_inc() {
    rg_incdec_common<SIZE, REG>(false);
    cpu.cycles = 4;
}
template <int SIZE, typename REG> void rg_dec() {
    rg_incdec_common<SIZE, REG>(true);
    cpu.cycles = SIZE == 2 ? 5 : 4;
}
template <int SIZE, typename REG> void rg_scc() {
    cpu.cycles = 6;
    if (SIZE == 2) return;
    // The low four bits of the second byte select the condition, which is why all sixteen codes
    // 0x70-0x7F map to this handler.
    set_reg<SIZE, REG>(tlcs_test_condition(cpu.second & 0xF) ? 1 : 0);
}

template <int SIZE, int OP, typename REG> void rg_alu_R_r() {
    uint32_t res = tlcs_alu_op(OP, SIZE, tlcs_get_R(SIZE, cpu.r), reg<SIZE, REG>());
    // OP 7 is CP, which keeps only the flags from tlcs_alu_op and writes no result.
    if (OP != 7) tlcs_set_R(SIZE, cpu.r, res);
    cpu.cycles = CYC_447[SIZE];
}
template <int SIZE, int OP, typename REG> void rg_alu_imm() {
    uint32_t res = tlcs_alu_op(OP, SIZE, reg<SIZE, REG>(), tlcs_fetch_sized(SIZE));
    if (OP != 7) set_reg<SIZE, REG>(res);
    cpu.cycles = CYC_447[SIZE];
}
template <int SIZE, typename REG> void rg_ld_R_r() {
    tlcs_set_R(SIZE, cpu.r, reg<SIZE, REG>());
    cpu.cycles = 4;
}
template <int SIZE, typename REG> void rg_ld_r_R() {
    set_reg<SIZE, REG>(tlcs_get_R(SIZE, cpu.r));
    cpu.cycles = 4;
}
template <int SIZE, typename REG> void rg_ld_r_imm3() {
    // The 3-bit field r itself is the value loaded.
    set_reg<SIZE, REG>(cpu.r);
    cpu.cycles = 4;
}
template <int SIZE, typename REG> void rg_ex() {
    uint32_t a = tlcs_get_R(SIZE, cpu.r);
    tlcs_set_R(SIZE, cpu.r, reg<SIZE, REG>());
    set_reg<SIZE, REG>(a);
    cpu.cycles = 5;
}
template <int SIZE, typename REG> void rg_cp_imm3() {
    cpu.cycles = 4;
    if (SIZE == 2) return;
    // Compares r with the 3-bit value for the flags only; the result is discarded, and the long
    // size does nothing but set the cycle count.
    tlcs_alu_sub(SIZE, reg<SIZE, REG>(), cpu.r, 0);
}
template <int SIZE, int OP, typename REG> void shift_reg(int count) {
    // A count field of 0 means 16.
    if (count == 0) count = 16;
    uint32_t v = tlcs_shift_by<OP, SIZE>(reg<SIZE, REG>(), count);
    // V = parity (byte and word; the long size keeps V), H = N = 0.
    uint32_t f = cpu.sr & ~uint32_t(TLCS_FLAG_H | TLCS_FLAG_N | (SIZE < 2 ? TLCS_FLAG_V : 0));
    // The parity-table entry for the low 16 bits of the result is placed at bit 2 of the status
    // register.
    if (SIZE < 2) f |= uint32_t(tlcs_parity[v & 0xFFFF]) << 2;
    cpu.sr = static_cast<uint16_t>(f);
    set_reg<SIZE, REG>(v);
    // The cost is two cycles per shift step plus a fixed part, for example a 16-step long shift
    // costs (16 + 4) * 2 = 40.
    cpu.cycles = static_cast<uint8_t>((count + (SIZE == 2 ? 4 : 3)) * 2);
}
template <int SIZE, int OP, typename REG> void rg_shift_imm() {
    shift_reg<SIZE, OP, REG>(tlcs_fetch8() & 0xF);
}
template <int SIZE, int OP, typename REG> void rg_shift_a() {
    shift_reg<SIZE, OP, REG>(tlcs_r8(1) & 0xF);
}

// The rows of one operand size whose handler is picked by the second byte's low three bits.
template <int SIZE, typename REG, size_t... I>
constexpr void place_rows(TlcsOpTable* t, std::index_sequence<I...>) {
    // Each pack expansion gives eight handlers indexed by OP 0-7; the ALU ops go one per row and
    // the immediate forms one per low-three-bit code.
    constexpr TlcsOp alu_R_r[] = {rg_alu_R_r<SIZE, int(I), REG>...};
    constexpr TlcsOp alu_imm[] = {rg_alu_imm<SIZE, int(I), REG>...};
    constexpr TlcsOp shift_imm[] = {rg_shift_imm<SIZE, int(I), REG>...};
    constexpr TlcsOp shift_a[] = {rg_shift_a<SIZE, int(I), REG>...};
    constexpr TlcsOp carry_imm[5] = {rg_carry_imm<SIZE, 0, REG>, rg_carry_imm<SIZE, 1, REG>,
                                     rg_carry_imm<SIZE, 2, REG>, rg_carry_imm<SIZE, 3, REG>,
                                     rg_carry_imm<SIZE, 4, REG>};
    constexpr TlcsOp carry_a[5] = {rg_carry_a<SIZE, 0, REG>, rg_carry_a<SIZE, 1, REG>,
                                   rg_carry_a<SIZE, 2, REG>, rg_carry_a<SIZE, 3, REG>,
                                   rg_carry_a<SIZE, 4, REG>};
    constexpr TlcsOp bits[5] = {rg_bit<SIZE, 0, REG>, rg_bit<SIZE, 1, REG>, rg_bit<SIZE, 2, REG>,
                                rg_bit<SIZE, 3, REG>, rg_bit<SIZE, 4, REG>};
    constexpr TlcsOp muldiv_imm[4] = {rg_muldiv_imm<SIZE, 0, REG>, rg_muldiv_imm<SIZE, 1, REG>,
                                      rg_muldiv_imm<SIZE, 2, REG>, rg_muldiv_imm<SIZE, 3, REG>};
    constexpr TlcsOp muldiv_reg[4] = {rg_muldiv_reg<SIZE, 0, REG>, rg_muldiv_reg<SIZE, 1, REG>,
                                      rg_muldiv_reg<SIZE, 2, REG>, rg_muldiv_reg<SIZE, 3, REG>};
    // The carry-bit and bit groups fill 0x20-0x24, 0x28-0x2C and 0x30-0x34, indexed by op; they
    // miss the 0x2E, 0x2F and 0x38-0x3E entries already set by make_reg_ops.
    for (size_t i = 0; i < 5; ++i) {
        (*t)[0x20 + i] = carry_imm[i];
        (*t)[0x28 + i] = carry_a[i];
        (*t)[0x30 + i] = bits[i];
    }
    for (size_t i = 0; i < 4; ++i)
        (*t)[0x08 + i] = muldiv_imm[i];
    // i is the R field in the low three bits, so for example code 0x93 runs ADC (k = 1) with R =
    // 3.
    for (size_t i = 0; i < 8; ++i) {
        for (size_t k = 0; k < 4; ++k)
            (*t)[0x40 + 8 * k + i] = muldiv_reg[k];
        // ADD ADC SUB SBC AND XOR OR CP R,r at 0x80, 0x90 ... 0xF0.
        for (size_t k = 0; k < 8; ++k)
            (*t)[0x80 + 16 * k + i] = alu_R_r[k];
        (*t)[0x60 + i] = rg_inc<SIZE, REG>;
        (*t)[0x68 + i] = rg_dec<SIZE, REG>;
        (*t)[0x88 + i] = rg_ld_R_r<SIZE, REG>;
        (*t)[0x98 + i] = rg_ld_r_R<SIZE, REG>;
        (*t)[0xA8 + i] = rg_ld_r_imm3<SIZE, REG>;
        (*t)[0xB8 + i] = rg_ex<SIZE, REG>;
        (*t)[0xC8 + i] = alu_imm[i];
        (*t)[0xD8 + i] = rg_cp_imm3<SIZE, REG>;
        (*t)[0xE8 + i] = shift_imm[i];
        (*t)[0xF8 + i] = shift_a[i];
    }
}

template <int SIZE, typename REG> constexpr TlcsOpTable make_reg_ops() {
    // Every code not assigned below stays fe_nop.
    TlcsOpTable t{};
    for (auto& e : t)
        e = fe_nop;
    t[0x03] = rg_ld_imm<SIZE, REG>;
    t[0x04] = rg_push<SIZE, REG>;
    t[0x05] = rg_pop<SIZE, REG>;
    t[0x06] = rg_cpl<SIZE, REG>;
    t[0x07] = rg_neg<SIZE, REG>;
    // LINK, UNLK, the bit searches, DAA, MIRR and MULA take r from cpu.code in every table,
    // ByPrefix ones included, rather than going through REG.
    t[0x0C] = rg_link;
    t[0x0D] = rg_unlk;
    t[0x0E] = rg_bit_search<false>;
    t[0x0F] = rg_bit_search<true>;
    t[0x10] = rg_daa;
    t[0x12] = rg_extz<SIZE, REG>;
    t[0x13] = rg_exts<SIZE, REG>;
    t[0x14] = rg_paa<SIZE, REG>;
    t[0x16] = rg_mirr;
    t[0x19] = rg_mula;
    t[0x1C] = rg_djnz<SIZE, REG>;
    t[0x2E] = rg_ldc_to_cr<SIZE, REG>;
    t[0x2F] = rg_ldc_from_cr<SIZE, REG>;
    t[0x38] = rg_modulo<SIZE, false, 1, REG>;
    t[0x39] = rg_modulo<SIZE, false, 2, REG>;
    t[0x3A] = rg_modulo<SIZE, false, 4, REG>;
    t[0x3C] = rg_modulo<SIZE, true, 1, REG>;
    t[0x3D] = rg_modulo<SIZE, true, 2, REG>;
    t[0x3E] = rg_modulo<SIZE, true, 4, REG>;
    place_rows<SIZE, REG>(&t, std::make_index_sequence<8>());
    // This loop runs after place_rows, and place_rows writes nothing in 0x70-0x7F.
    for (size_t i = 0; i < 16; ++i)
        t[0x70 + i] = rg_scc<SIZE, REG>;
    return t;
}
// ---- Instructions without a prefix -----------------------------------------------------------

template <uint8_t CYCLES> void op_none() {
    // Only sets the cycle count; it serves the first-byte codes 0x00, 0x01, 0x04 and 0x05.
    cpu.cycles = CYCLES;
}
void op_push_sr() {
    tlcs_push16(cpu.sr);
    cpu.cycles = 4;
}
void op_pop_sr() {
    cpu.sr = tlcs_pop16();
    // Writing SR is followed by choosing the bank tables again, so the next instruction decodes
    // against the newly loaded SR.
    tlcs_select_bank_tables();
    cpu.cycles = 6;
}
void op_ei() {
    // Only the low three bits of the operand byte reach tlcs_set_iff.
    tlcs_set_iff(tlcs_fetch8() & 7);
    cpu.cycles = 5;
}
void op_reti() {
    // SR is popped before the 32-bit pc, and the bank tables are chosen again from the new SR.
    cpu.sr = tlcs_pop16();
    cpu.pc = tlcs_pop32();
    tlcs_select_bank_tables();
    cpu.cycles = 12;
}
void op_ld_io_imm8() {
    // The address is one fetched byte, so these writes reach only addresses 0x00-0xFF; the address
    // comes before the value in the stream.
    uint8_t at = tlcs_fetch8();
    ngp_write8(at, tlcs_fetch8());
    cpu.cycles = 5;
}
void op_push_imm8() {
    tlcs_push8(tlcs_fetch8());
    cpu.cycles = 4;
}
void op_ldw_io_imm16() {
    uint8_t at = tlcs_fetch8();
    ngp_write16(at, tlcs_fetch16());
    cpu.cycles = 6;
}
void op_push_imm16() {
    tlcs_push16(tlcs_fetch16());
    cpu.cycles = 5;
}
void op_incf() {
    // The bank number is passed on as one above or one below the current bank, and tlcs_set_bank
    // receives it unchanged.
    tlcs_set_bank(tlcs_bank() + 1);
    cpu.cycles = 2;
}
void op_decf() {
    tlcs_set_bank(tlcs_bank() - 1);
    cpu.cycles = 2;
}
void op_ret() {
    cpu.pc = tlcs_pop32();
    cpu.cycles = 9;
}
void op_retd() {
    // The displacement is fetched before the pop because it follows the opcode; once pc is
    // restored, XSP is moved by it, for example 4 frees four bytes of arguments.
    uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
    cpu.pc = tlcs_pop32();
    cpu.reg[TLCS_REG_XSP] += d;
    cpu.cycles = 9;
}
void op_rcf() {
    // C, N and V are cleared together with one mask; H is left as it was.
    cpu.sr &= static_cast<uint16_t>(~(TLCS_FLAG_C | TLCS_FLAG_N | TLCS_FLAG_V));
    cpu.cycles = 2;
}
void op_scf() {
    tlcs_put_flag(TLCS_FLAG_C, true);
    tlcs_put_flag(TLCS_FLAG_H, false);
    tlcs_put_flag(TLCS_FLAG_N, false);
    cpu.cycles = 2;
}
void op_ccf() {
    tlcs_put_flag(TLCS_FLAG_C, !tlcs_flag(TLCS_FLAG_C));
    tlcs_put_flag(TLCS_FLAG_N, false);
    cpu.cycles = 2;
}
void op_zcf() {
    tlcs_put_flag(TLCS_FLAG_C, !tlcs_flag(TLCS_FLAG_Z));
    tlcs_put_flag(TLCS_FLAG_N, false);
    cpu.cycles = 2;
}
void op_push_a() {
    tlcs_push8(tlcs_r8(1));
    cpu.cycles = 3;
}
void op_pop_a() {
    tlcs_set_r8(1, tlcs_pop8());
    cpu.cycles = 4;
}
void op_ex_f() {
    // Only the low byte of SR is exchanged with f_alt, and the upper byte stays.
    uint8_t f = static_cast<uint8_t>(cpu.sr);
    cpu.sr = static_cast<uint16_t>((cpu.sr & 0xFF00) | cpu.f_alt);
    cpu.f_alt = f;
    cpu.cycles = 2;
}
void op_ldf() {
    // Only the low two bits of the operand select the bank.
    tlcs_set_bank(tlcs_fetch8() & 3);
    cpu.cycles = 2;
}
void op_push_f() {
    tlcs_push8(static_cast<uint8_t>(cpu.sr));
    cpu.cycles = 3;
}
void op_pop_f() {
    // Only the low byte of SR is replaced, so the upper byte survives the pop.
    cpu.sr = static_cast<uint16_t>((cpu.sr & 0xFF00) | tlcs_pop8());
    cpu.cycles = 4;
}
void op_jp16() {
    // The 16-bit target is zero-extended into pc.
    cpu.pc = tlcs_fetch16();
    cpu.cycles = 7;
}
void op_jp24() {
    cpu.pc = tlcs_fetch24();
    cpu.cycles = 7;
}
void op_call16() {
    // The target is fetched before the push, so the saved return address is the one just past the
    // operand.
    uint32_t to = tlcs_fetch16();
    tlcs_push32(cpu.pc);
    cpu.pc = to;
    cpu.cycles = 12;
}
void op_call24() {
    uint32_t to = tlcs_fetch24();
    tlcs_push32(cpu.pc);
    cpu.pc = to;
    cpu.cycles = 12;
}
void op_calr() {
    // The displacement is signed and added to the address after the operand, for example 0xFFFE
    // moves pc back two bytes.
    uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
    tlcs_push32(cpu.pc);
    cpu.pc += d;
    cpu.cycles = 12;
}
template <int R> void op_ld_r8_imm() {
    tlcs_set_r8(R, tlcs_fetch8());
    cpu.cycles = 2;
}
template <int R> void op_push_r16() {
    tlcs_push16(tlcs_r16(R));
    cpu.cycles = 3;
}
template <int R> void op_ld_r16_imm() {
    tlcs_set_r16(R, tlcs_fetch16());
    cpu.cycles = 3;
}
template <int R> void op_push_r32() {
    tlcs_push32(tlcs_r32(R));
    cpu.cycles = 5;
}
template <int R> void op_ld_r32_imm() {
    tlcs_set_r32(R, tlcs_fetch32());
    cpu.cycles = 5;
}
template <int R> void op_pop_r16() {
    tlcs_set_r16(R, tlcs_pop16());
    cpu.cycles = 4;
}
template <int R> void op_pop_r32() {
    tlcs_set_r32(R, tlcs_pop32());
    cpu.cycles = 6;
}
template <int CC> void op_jr() {
    // The displacement is fetched whether or not the branch is taken, so pc always passes the
    // operand; a taken branch costs 8 cycles and one not taken 4.
    uint32_t d = static_cast<uint32_t>(static_cast<int8_t>(tlcs_fetch8()));
    if (tlcs_test_condition(CC)) {
        cpu.pc += d;
        cpu.cycles = 8;
    } else {
        cpu.cycles = 4;
    }
}
template <int CC> void op_jrl() {
    uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
    if (tlcs_test_condition(CC)) {
        cpu.pc += d;
        cpu.cycles = 8;
    } else {
        cpu.cycles = 4;
    }
}

// Builds the array F<0>::op through F<N-1>::op; the op handlers are wrapped in class templates
// because a template template parameter must name a class template.
template <template <int> class F, size_t... I>
constexpr std::array<TlcsOp, sizeof...(I)> family(std::index_sequence<I...>) {
    return {F<int(I)>::op...};
}
template <int R> struct LdR8 { static constexpr TlcsOp op = op_ld_r8_imm<R>; };
template <int R> struct PushR16 { static constexpr TlcsOp op = op_push_r16<R>; };
template <int R> struct LdR16 { static constexpr TlcsOp op = op_ld_r16_imm<R>; };
template <int R> struct PushR32 { static constexpr TlcsOp op = op_push_r32<R>; };
template <int R> struct LdR32 { static constexpr TlcsOp op = op_ld_r32_imm<R>; };
template <int R> struct PopR16 { static constexpr TlcsOp op = op_pop_r16<R>; };
template <int R> struct PopR32 { static constexpr TlcsOp op = op_pop_r32<R>; };
template <int C> struct Jr { static constexpr TlcsOp op = op_jr<C>; };
template <int C> struct Jrl { static constexpr TlcsOp op = op_jrl<C>; };

// Writes N consecutive entries from at, for example place<Jr, 16>(&t, 0x60) puts op_jr<cc> at 0x60
// + cc.
template <template <int> class F, size_t N> constexpr void place(TlcsOpTable* t, size_t at) {
    constexpr auto ops = family<F>(std::make_index_sequence<N>());
    for (size_t i = 0; i < N; ++i)
        (*t)[at + i] = ops[i];
}

constexpr TlcsOpTable make_first_byte_ops() {
    TlcsOpTable t{};
    // Codes left unassigned, such as 0x50-0x57 and 0xC6, 0xD6, 0xE6 and 0xF6, keep fe_nop.
    for (auto& e : t)
        e = fe_nop;
    t[0x00] = op_none<2>;
    t[0x01] = op_none<4>;
    t[0x02] = op_push_sr;
    t[0x03] = op_pop_sr;
    t[0x04] = op_none<4>;
    t[0x05] = op_none<8>; // HALT: execution goes on
    t[0x06] = op_ei;
    t[0x07] = op_reti;
    t[0x08] = op_ld_io_imm8;
    t[0x09] = op_push_imm8;
    t[0x0A] = op_ldw_io_imm16;
    t[0x0B] = op_push_imm16;
    t[0x0C] = op_incf;
    t[0x0D] = op_decf;
    t[0x0E] = op_ret;
    t[0x0F] = op_retd;
    t[0x10] = op_rcf;
    t[0x11] = op_scf;
    t[0x12] = op_ccf;
    t[0x13] = op_zcf;
    t[0x14] = op_push_a;
    t[0x15] = op_pop_a;
    t[0x16] = op_ex_f;
    t[0x17] = op_ldf;
    t[0x18] = op_push_f;
    t[0x19] = op_pop_f;
    t[0x1A] = op_jp16;
    t[0x1B] = op_jp24;
    t[0x1C] = op_call16;
    t[0x1D] = op_call24;
    t[0x1E] = op_calr;
    t[0x1F] = ngp_bios_call;
    place<LdR8, 8>(&t, 0x20);
    place<PushR16, 8>(&t, 0x28);
    place<LdR16, 8>(&t, 0x30);
    place<PushR32, 8>(&t, 0x38);
    place<LdR32, 8>(&t, 0x40);
    place<PopR16, 8>(&t, 0x48);
    place<PopR32, 8>(&t, 0x58);
    place<Jr, 16>(&t, 0x60);
    place<Jrl, 16>(&t, 0x70);
    // 0x80-0xBF are memory-operand first bytes passed to the size dispatchers; the 0xC0-0xF0 rows
    // continue this for their first six codes.
    for (int i = 0; i < 16; ++i) {
        t[size_t(0x80 + i)] = tlcs_dispatch_src_byte;
        t[size_t(0x90 + i)] = tlcs_dispatch_src_word;
        t[size_t(0xA0 + i)] = tlcs_dispatch_src_long;
        t[size_t(0xB0 + i)] = tlcs_dispatch_dst;
    }
    for (int i = 0; i < 6; ++i) {
        t[size_t(0xC0 + i)] = tlcs_dispatch_src_byte;
        t[size_t(0xD0 + i)] = tlcs_dispatch_src_word;
        t[size_t(0xE0 + i)] = tlcs_dispatch_src_long;
        t[size_t(0xF0 + i)] = tlcs_dispatch_dst;
    }
    // Codes 7-15 of the 0xC0, 0xD0 and 0xE0 rows lead to the register tables of the matching size.
    for (int i = 7; i < 16; ++i) {
        t[size_t(0xC0 + i)] = tlcs_dispatch_reg_byte;
        t[size_t(0xD0 + i)] = tlcs_dispatch_reg_word;
        t[size_t(0xE0 + i)] = tlcs_dispatch_reg_long;
    }
    t[0xF7] = tlcs_ldx;
    for (int i = 0xF8; i < 0x100; ++i)
        t[size_t(i)] = tlcs_swi;
    return t;
}

} // namespace

// LDX (#8),#8: five bytes follow, the address and the value each after a byte passed over.
void tlcs_ldx() {
    // Each fetch moves pc forward, so all five bytes are consumed, leaving pc past the instruction
    // before the write.
    tlcs_fetch8();
    uint8_t at = tlcs_fetch8();
    tlcs_fetch8();
    uint8_t value = tlcs_fetch8();
    tlcs_fetch8();
    ngp_write8(at, value);
    cpu.cycles = 9;
}

// SWI 1 is the BIOS call through the vector of W in bank 3; SWI 3-6 enter interrupts 0-3.
void tlcs_swi() {
    // The first byte is one of 0xF8-0xFF, so n is 0-7; any n other than 1 and 3-6 only costs 16
    // cycles.
    int n = cpu.first & 7;
    cpu.cycles = 16;
    if (n == 1) {
        tlcs_push32(cpu.pc);
        // The vector index is multiplied by 4 into the long-word table at 0xFFFE00, for example
        // index 5 reads the vector at 0xFFFE14; pc is pushed first so the call can return.
        cpu.pc = ngp_read32(0xFFFE00u + 4u * tlcs_code_read8(0x31));
    } else if (n >= 3 && n <= 6) {
        ngp_interrupt(n - 3);
    }
}

// One table per operand size, indexed by the second byte, with r taken from cpu.code when each
// instruction runs.
extern const TlcsOpTable TLCS_REG_OPS[3] = {make_reg_ops<0, ByCode>(), make_reg_ops<1, ByCode>(),
                                            make_reg_ops<2, ByCode>()};

namespace {
template <size_t... I>
constexpr std::array<TlcsOpTable, 24> make_prefix_ops(std::index_sequence<I...>) {
    return {make_reg_ops<int(I / 8), ByPrefix<int(I % 8)>>()...};
}
} // namespace

// Built by constexpr functions, giving twenty-four tables in all: eight registers for each of the
// three sizes.
extern const std::array<TlcsOpTable, 24> TLCS_PREFIX_REG_OPS =
    make_prefix_ops(std::make_index_sequence<24>());
// The table looked up by the first byte of each instruction; its prefix entries hand over to the
// dispatchers and the register tables above.
extern const TlcsOpTable TLCS_FIRST_BYTE_OPS = make_first_byte_ops();
