// The Z80's opcode handlers: the unprefixed, CB, DD/FD, ED and indexed-CB families, generated from
// the opcode bits, and the six handler tables built from them at compile time.
#include <utility>

#include "frontend/util.h"
#include "sms/z80.h"
#include "sms/z80_access.h"

namespace {

// Index selector: 0 plain HL, 1 IX (DD), 2 IY (FD).
template <int X> inline uint32_t& index_reg() {
    // A reference is returned, so the same handler body reads and writes HL, IX or IY, chosen at
    // compile time.
    if constexpr (X == 0)
        return z80_cpu.hl;
    else if constexpr (X == 1)
        return z80_cpu.ix;
    else
        return z80_cpu.iy;
}

inline void set_hi(uint32_t& w, uint32_t v) {
    // Replaces one byte of a pair and keeps the other. The mask also clears any bits above bit 15.
    w = (w & 0x00FF) | ((v & 0xFF) << 8);
}
inline void set_lo(uint32_t& w, uint32_t v) {
    w = (w & 0xFF00) | (v & 0xFF);
}

// Register r (0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A); under X, H and L are the index halves.
template <int R, int X> inline uint32_t get8() {
    // Code 6 is the memory operand and must go through mem_address; the assert rejects it at
    // compile time.
    static_assert(R != 6, "(HL) is not a register");
    if constexpr (R == 0)
        return (z80_cpu.bc >> 8) & 0xFF;
    else if constexpr (R == 1)
        return z80_cpu.bc & 0xFF;
    else if constexpr (R == 2)
        return (z80_cpu.de >> 8) & 0xFF;
    else if constexpr (R == 3)
        return z80_cpu.de & 0xFF;
    else if constexpr (R == 4)
        return (index_reg<X>() >> 8) & 0xFF;
    else if constexpr (R == 5)
        return index_reg<X>() & 0xFF;
    else
        return z80_a();
}
template <int R, int X> inline void set8(uint32_t v) {
    static_assert(R != 6, "(HL) is not a register");
    if constexpr (R == 0)
        set_hi(z80_cpu.bc, v);
    else if constexpr (R == 1)
        set_lo(z80_cpu.bc, v);
    else if constexpr (R == 2)
        set_hi(z80_cpu.de, v);
    else if constexpr (R == 3)
        set_lo(z80_cpu.de, v);
    else if constexpr (R == 4)
        set_hi(index_reg<X>(), v);
    else if constexpr (R == 5)
        set_lo(index_reg<X>(), v);
    else
        z80_set_a(v);
}

// Register pair by bits 4-5: BC, DE, HL (or the index), SP; with AF in place of SP for stack ops.
template <int P, int X, bool AF> inline uint32_t& pair() {
    // P 3 means SP for loads and 16-bit arithmetic and AF for PUSH and POP, chosen by the AF
    // parameter.
    if constexpr (P == 0)
        return z80_cpu.bc;
    else if constexpr (P == 1)
        return z80_cpu.de;
    else if constexpr (P == 2)
        return index_reg<X>();
    else if constexpr (AF)
        return z80_cpu.af;
    else
        return z80_cpu.sp;
}

// Address of the memory operand: HL, or the index plus the displacement that follows the opcode.
template <int X> inline uint32_t mem_address() {
    if constexpr (X == 0) {
        return z80_cpu.hl & 0xFFFF;
    } else {
        // For IX and IY this fetches the signed displacement, so the call must come at the point
        // where the displacement sits in the instruction. The address is also kept in z80_ea. For
        // example, IX 0x1000 with d 0xFE gives 0x0FFE.
        const int8_t d = int8_t(z80_fetch_byte());
        z80_ea = (index_reg<X>() + uint32_t(int32_t(d))) & 0xFFFF;
        return z80_ea;
    }
}

template <int CC> inline bool condition() {
    const uint32_t f = z80_f();
    // CC 0-7 are NZ, Z, NC, C, PO, PE, P and M.
    if constexpr (CC == 0)
        return !(f & Z80_FLAG_Z);
    else if constexpr (CC == 1)
        return f & Z80_FLAG_Z;
    else if constexpr (CC == 2)
        return !(f & Z80_FLAG_C);
    else if constexpr (CC == 3)
        return f & Z80_FLAG_C;
    else if constexpr (CC == 4)
        return !(f & Z80_FLAG_PV);
    else if constexpr (CC == 5)
        return f & Z80_FLAG_PV;
    else if constexpr (CC == 6)
        return !(f & Z80_FLAG_S);
    else
        return f & Z80_FLAG_S;
}

inline uint32_t flags_index(uint32_t carry, uint32_t old, uint32_t nw) {
    // Flat index into the 2 x 256 x 256 add and sub tables: carry in bit 16, old A in bits 8-15,
    // result in bits 0-7. Carry 1, old 0x7F and result 0x80 give 0x17F80.
    return (carry << 16) | (old << 8) | nw;
}

// ADD ADC SUB SBC AND XOR OR CP by y.
template <int Y> inline void alu(uint32_t v) {
    const uint32_t a = z80_a();
    // C is bit 0, so c is 0 or 1 and can be added straight into the sum.
    const uint32_t c = z80_f() & Z80_FLAG_C;
    if constexpr (Y == 0) {
        const uint32_t n = (a + v) & 0xFF;
        z80_set_af(n, z80_flags_add[flags_index(0, a, n)]);
    } else if constexpr (Y == 1) {
        const uint32_t n = (a + v + c) & 0xFF;
        z80_set_af(n, z80_flags_add[flags_index(c, a, n)]);
    } else if constexpr (Y == 2) {
        const uint32_t n = (a - v) & 0xFF;
        z80_set_af(n, z80_flags_sub[flags_index(0, a, n)]);
    } else if constexpr (Y == 3) {
        const uint32_t n = (a - v - c) & 0xFF;
        z80_set_af(n, z80_flags_sub[flags_index(c, a, n)]);
    } else if constexpr (Y == 4) {
        const uint32_t n = a & v;
        // AND sets H. XOR and OR leave it clear, because parity flags are the whole of F.
        z80_set_af(n, z80_flags_parity[n] | Z80_FLAG_H);
    } else if constexpr (Y == 5) {
        const uint32_t n = (a ^ v) & 0xFF;
        z80_set_af(n, z80_flags_parity[n]);
    } else if constexpr (Y == 6) {
        const uint32_t n = (a | v) & 0xFF;
        z80_set_af(n, z80_flags_parity[n]);
    } else {
        // CP takes the flags of A - v but leaves A unchanged.
        z80_set_f(z80_flags_sub[flags_index(0, a, (a - v) & 0xFF)]);
    }
}

inline uint32_t z80_inc8(uint32_t v) {
    const uint32_t n = (v + 1) & 0xFF;
    // INC and DEC keep C and take every other flag from a table indexed by the result.
    z80_set_f((z80_f() & Z80_FLAG_C) | z80_flags_inc[n]);
    return n;
}
inline uint32_t z80_dec8(uint32_t v) {
    const uint32_t n = (v - 1) & 0xFF;
    z80_set_f((z80_f() & Z80_FLAG_C) | z80_flags_dec[n]);
    return n;
}

// RLC RRC RL RR SLA SRA SLL SRL by y: F = parity flags of the result plus the bit shifted out.
template <int Y> inline uint32_t shift_rotate(uint32_t v) {
    const uint32_t cin = z80_f() & Z80_FLAG_C;
    uint32_t r, c;
    // c holds the bit shifted out in bit 0, where C lives. RLC of 0x81 gives r 0x03 and c 1. SRA
    // keeps bit 7, and Y 6 shifts a 1 into bit 0.
    if constexpr (Y == 0)
        r = (v << 1) | (v >> 7), c = v >> 7;
    else if constexpr (Y == 1)
        r = (v >> 1) | (v << 7), c = v & 1;
    else if constexpr (Y == 2)
        r = (v << 1) | cin, c = v >> 7;
    else if constexpr (Y == 3)
        r = (v >> 1) | (cin << 7), c = v & 1;
    else if constexpr (Y == 4)
        r = v << 1, c = v >> 7;
    else if constexpr (Y == 5)
        r = (v >> 1) | (v & 0x80), c = v & 1;
    else if constexpr (Y == 6)
        r = (v << 1) | 1, c = v >> 7;
    else
        r = v >> 1, c = v & 1;
    // The left shifts can leave bit 8 set, so the result is cut back to a byte before the table
    // lookup.
    r &= 0xFF;
    z80_set_f(z80_flags_parity[r] | c);
    return r;
}

inline void bit_flags(uint32_t tested) {
    // tested is either zero or the single bit under test, and z80_flags_bit maps it to the
    // remaining flags; C is kept and H is always set.
    z80_set_f((z80_f() & Z80_FLAG_C) | Z80_FLAG_H | z80_flags_bit[tested]);
}

inline void add16(uint32_t& dst, uint32_t v) {
    const uint32_t a = dst & 0xFFFF;
    const uint32_t r = a + (v & 0xFFFF);
    // S, Z and PV are kept. H is the carry into bit 12, taken from a ^ v ^ r and moved down to bit
    // 4, and C is bit 16 of the sum. For example, 0x0FFF + 0x0001 gives 0x1000, with H set and C
    // clear.
    z80_set_f((z80_f() & (Z80_FLAG_S | Z80_FLAG_Z | Z80_FLAG_PV)) |
              (((a ^ v ^ r) >> 8) & Z80_FLAG_H) | ((r >> 16) & Z80_FLAG_C));
    dst = r & 0xFFFF;
}

inline void pop_into(uint32_t& reg) {
    z80_read_word(z80_cpu.sp, &reg);
    z80_cpu.sp = (z80_cpu.sp + 2) & 0xFFFF;
}

// JR and JP to the instruction itself or to a NOP, EI or LD SP,nn just before it: burn whole
// iterations of the loop instead of running it.
inline void skip_jump_loop(uint32_t own, int base, int pre_nop, int pre_ld_sp, int ld_sp_budget) {
    // While z80_ei_pending is set, the jump is the one instruction run right after EI, and no
    // iterations are skipped.
    if (z80_ei_pending) return;
    // The handler has already set PC to the jump target. own is the address of the jump's first
    // byte.
    const uint32_t target = z80_cpu.pc;
    if (target == own) {
        // A jump to itself is a one-opcode loop that costs base cycles per pass.
        z80_skip_busy_loop(z80_cycles_left, 1, base);
    } else if (target == ((own - 1) & 0xFFFF)) {
        // One byte back: a NOP (0x00) or EI (0xFB) before the jump makes a two-opcode loop. Four
        // cycles are held back from the budget, and each pass costs pre_nop, which is base + 4.
        const uint32_t b = z80_read(target);
        if (b == 0x00 || b == 0xFB) z80_skip_busy_loop(z80_cycles_left - 4, 2, pre_nop);
    } else if (target == ((own - 3) & 0xFFFF)) {
        // Three bytes back: 0x31 is LD SP,nn, and the loop costs pre_ld_sp per pass.
        if (z80_read(target) == 0x31)
            z80_skip_busy_loop(z80_cycles_left - ld_sp_budget, 2, pre_ld_sp);
    }
}

// DEC rr followed by LD A,hi; OR lo (or LD A,lo; OR hi) and a jump back to the DEC: skip whole
// iterations while the budget and the counter last.
template <int P> inline void dec_busy_loop(uint32_t& reg) {
    const uint32_t pc = z80_cpu.pc;
    // Nothing is skipped when the pair already holds 0 or 1 after the DEC, or when PC is in the
    // last four bytes of memory.
    if (reg <= 1 || pc >= 0xFFFC) return;
    const uint32_t b0 = z80_read(pc), b1 = z80_read(pc + 1), b2 = z80_read(pc + 2);
    // The next two bytes must be LD A,hi; OR lo (or LD A,lo; OR hi) for this pair. With P 1, for
    // example, they are 0x7A 0xB3 or 0x7B 0xB2.
    const bool test = (b0 == 0x78u + 2 * P && b1 == 0xB1u + 2 * P) ||
                      (b0 == 0x79u + 2 * P && b1 == 0xB0u + 2 * P);
    if (!test) return;
    int per;
    // JR NZ with displacement 0xFB lands 5 bytes back from PC + 4, which is PC - 1, the DEC
    // itself. A pass costs 6 + 4 + 4 + 12 = 26 cycles.
    if (b2 == 0x20 && z80_read(pc + 3) == 0xFB) {
        per = 26;
    } else if (b2 == 0xC2 && (z80_read(pc + 3) | (z80_read(pc + 4) << 8)) == ((pc - 1) & 0xFFFF)) {
        per = 24;
    } else {
        return;
    }
    // Each pass books one four-opcode iteration and counts the pair down. The loop ends when the
    // pair reaches zero or z80_cycles_left is no longer above per, and the real instructions then
    // run from PC.
    while (z80_cycles_left > per && reg != 0) {
        z80_skip_busy_loop(per, 4, per);
        reg = (reg - 1) & 0xFFFF;
    }
}

void z80_op_halt() {
    // PC steps back onto the HALT, so each later dispatch runs it again while the halt flag is
    // set.
    z80_unfetch();
    z80_cpu.halt = 1;
    // Unless HALT is the instruction run right after EI, the rest of the slice goes to
    // z80_spend_slice.
    if (!z80_ei_pending) z80_spend_slice(z80_cycles_left);
}

void z80_op_ei() {
    Z80Cpu& c = z80_cpu;
    // When IFF1 is already set, only IFF2 is set, and the next instruction is dispatched normally.
    if (c.iff1) {
        c.iff2 = 1;
        return;
    }
    // prev_pc names the instruction that z80_run_one is about to execute inside this handler.
    c.prev_pc = c.pc;
    c.iff1 = c.iff2 = 1;
    // The instruction after EI runs here, so nothing can be taken between the two. When the IRQ
    // line is high or a daisy device is requesting, that instruction runs with z80_ei_pending set,
    // and the interrupt is accepted straight after it.
    if (c.irq_state || c.request_device >= 0) {
        z80_ei_pending = 1;
        z80_run_one();
        z80_ei_pending = 0;
        z80_accept_interrupt();
    } else {
        z80_run_one();
    }
}

void z80_prefix_cb() {
    // Each prefix counts one more R step and charges its own cost row on top of the prefix byte's.
    z80_step_r(1);
    const uint32_t op = z80_fetch_opcode();
    z80_cycles_left -= Z80_CYCLES[1][op];
    Z80_OPS[1][op]();
}

void z80_prefix_ed() {
    z80_step_r(1);
    const uint32_t op = z80_fetch_opcode();
    // ED costs sit in cycle row 4 but its handlers sit in handler row 3, because the two tables
    // order their rows differently.
    z80_cycles_left -= Z80_CYCLES[4][op];
    Z80_OPS[3][op]();
}

template <int X> void z80_prefix_index() {
    z80_step_r(1);
    const uint32_t op = z80_fetch_opcode();
    z80_cycles_left -= Z80_CYCLES[2][op];
    // DD dispatches through handler row 2 and FD through row 4, and both share cycle row 2.
    Z80_OPS[X == 1 ? 2 : 4][op]();
}

template <int X> void z80_prefix_index_cb() {
    // In DDCB/FDCB the displacement comes before the final opcode, and no R step is made for that
    // opcode. The address is worked out here and left in z80_ea for z80_idxcb.
    const int8_t d = int8_t(z80_fetch_byte());
    z80_ea = (index_reg<X>() + uint32_t(int32_t(d))) & 0xFFFF;
    const uint32_t op = z80_fetch_byte();
    z80_cycles_left -= Z80_CYCLES[3][op];
    Z80_OPS[5][op]();
}

// ---- Unprefixed opcodes, and their DD/FD forms with the index in place of HL ----------------

template <int X, int OP> void z80_op() {
    // Standard opcode fields: x is bits 6-7, y bits 3-5, z bits 0-2, p bits 4-5, q bit 3.
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    Z80Cpu& c = z80_cpu;
    if constexpr (x == 0) {
        if constexpr (z == 0) {
            if constexpr (y == 1) {
                // EX AF,AF'.
                std::swap(c.af, c.af2);
            } else if constexpr (y == 2) {
                const int8_t d = int8_t(z80_fetch_byte());
                // DJNZ decrements B and, when B is not zero, branches at a cost of 5 more cycles.
                const uint32_t b = ((c.bc >> 8) - 1) & 0xFF;
                set_hi(c.bc, b);
                if (b) {
                    c.pc = (c.pc + uint32_t(int32_t(d))) & 0xFFFF;
                    z80_cycles_left -= 5;
                }
            } else if constexpr (y == 3) {
                const int8_t d = int8_t(z80_fetch_byte());
                // PC is already past the two bytes of JR d, so PC - 2 is the JR itself.
                const uint32_t own = (c.pc - 2) & 0xFFFF;
                c.pc = (c.pc + uint32_t(int32_t(d))) & 0xFFFF;
                skip_jump_loop(own, 12, 16, 22, 12);
            } else if constexpr (y >= 4) {
                // JR cc only has NZ, Z, NC and C, so y 4-7 maps to conditions 0-3.
                const int8_t d = int8_t(z80_fetch_byte());
                if (condition<y - 4>()) {
                    c.pc = (c.pc + uint32_t(int32_t(d))) & 0xFFFF;
                    z80_cycles_left -= 5;
                }
            }
        } else if constexpr (z == 1) {
            // LD rr,nn or ADD HL,rr. Under DD, P 2 is IX itself, so 0x29 becomes ADD IX,IX.
            if constexpr (q == 0)
                pair<p, X, false>() = z80_fetch_word();
            else
                add16(index_reg<X>(), pair<p, X, false>());
        } else if constexpr (z == 2) {
            // P 0-1 are LD (BC),A, LD (DE),A and their loads. P 2-3 use an absolute address and
            // record it in z80_ea.
            if constexpr (p == 0 || p == 1) {
                const uint32_t address = pair<p, X, false>() & 0xFFFF;
                if constexpr (q == 0)
                    z80_write(address, z80_a());
                else
                    z80_set_a(z80_read(address));
            } else {
                const uint32_t nn = z80_fetch_word();
                z80_ea = nn;
                if constexpr (p == 2 && q == 0)
                    z80_write_word(nn, index_reg<X>());
                else if constexpr (p == 2)
                    z80_read_word(nn, &index_reg<X>());
                else if constexpr (q == 0)
                    z80_write(nn, z80_a());
                else
                    z80_set_a(z80_read(nn));
            }
        } else if constexpr (z == 3) {
            uint32_t& rr = pair<p, X, false>();
            if constexpr (q == 0) {
                rr = (rr + 1) & 0xFFFF;
            } else {
                rr = (rr - 1) & 0xFFFF;
                // Only the unprefixed DEC BC, DE and HL look for a countdown busy loop.
                if constexpr (X == 0 && p < 3) dec_busy_loop<p>(rr);
            }
        } else if constexpr (z == 4 || z == 5) {
            if constexpr (y == 6) {
                // The indexed displacement is fetched once, and that one address serves both the
                // read and the write.
                const uint32_t address = mem_address<X>();
                const uint32_t v = z80_read(address);
                z80_write(address, z == 4 ? z80_inc8(v) : z80_dec8(v));
            } else {
                set8<y, X>(z == 4 ? z80_inc8(get8<y, X>()) : z80_dec8(get8<y, X>()));
            }
        } else if constexpr (z == 6) {
            if constexpr (y == 6) {
                // For LD (IX+d),n the displacement comes before the immediate byte, so mem_address
                // must run before z80_fetch_byte.
                const uint32_t address = mem_address<X>();
                z80_write(address, z80_fetch_byte());
            } else {
                set8<y, X>(z80_fetch_byte());
            }
        } else {
            const uint32_t a = z80_a(), f = z80_f();
            // RLCA, RRCA, RLA, RRA, DAA, CPL, SCF and CCF keep S, Z and PV.
            constexpr uint32_t keep = Z80_FLAG_S | Z80_FLAG_Z | Z80_FLAG_PV;
            constexpr uint32_t yx = Z80_FLAG_Y | Z80_FLAG_X;
            if constexpr (y == 0) {
                const uint32_t n = ((a << 1) | (a >> 7)) & 0xFF;
                z80_set_af(n, (f & keep) | (n & yx) | (a >> 7));
            } else if constexpr (y == 1) {
                const uint32_t n = ((a >> 1) | (a << 7)) & 0xFF;
                z80_set_af(n, (f & keep) | (a & yx) | (a & 1));
            } else if constexpr (y == 2) {
                const uint32_t n = ((a << 1) | (f & Z80_FLAG_C)) & 0xFF;
                z80_set_af(n, (f & keep) | (n & yx) | (a >> 7));
            } else if constexpr (y == 3) {
                const uint32_t n = ((a >> 1) | ((f & Z80_FLAG_C) << 7)) & 0xFF;
                z80_set_af(n, (f & keep) | (n & yx) | (a & 1));
            } else if constexpr (y == 4) {
                // The DAA table is indexed by A in bits 0-7, C (bit 0) moved to bit 8, H (bit 4)
                // to bit 9 and N (bit 1) to bit 10. For example, A 0x0A with only H set gives
                // 0x20A.
                const uint32_t index =
                    a | ((f & Z80_FLAG_C) << 8) | ((f & Z80_FLAG_H) << 5) | ((f & Z80_FLAG_N) << 9);
                c.af = Z80_DAA[index];
            } else if constexpr (y == 5) {
                const uint32_t n = ~a & 0xFF;
                z80_set_af(n, (f & (keep | Z80_FLAG_C)) | Z80_FLAG_H | Z80_FLAG_N | (n & yx));
            } else if constexpr (y == 6) {
                z80_set_f((f & keep) | Z80_FLAG_C | (a & yx));
            } else {
                // CCF moves the old C into H and inverts C.
                z80_set_f((f & keep) | ((f & Z80_FLAG_C) << 4) | ((f & Z80_FLAG_C) ^ 1) | (a & yx));
            }
        }
    } else if constexpr (x == 1) {
        // 0x76 would be LD (HL),(HL) and is HALT.
        if constexpr (OP == 0x76) {
            z80_op_halt();
        } else if constexpr (y == 6) {
            const uint32_t address = mem_address<X>();
            // With a memory operand, the index is used only for the address, so the register side
            // is plain H or L (get8 with X 0).
            z80_write(address, get8<z, 0>());
        } else if constexpr (z == 6) {
            set8<y, 0>(z80_read(mem_address<X>()));
        } else {
            // Without a memory operand, both sides use the index halves, as in LD IXh,B.
            set8<y, X>(get8<z, X>());
        }
    } else if constexpr (x == 2) {
        if constexpr (z == 6)
            alu<y>(z80_read(mem_address<X>()));
        else
            alu<y>(get8<z, X>());
    } else {
        if constexpr (z == 0) {
            // A taken RET cc costs 6 more cycles.
            if (condition<y>()) {
                pop_into(c.pc);
                z80_cycles_left -= 6;
            }
        } else if constexpr (z == 1) {
            if constexpr (q == 0)
                pop_into(pair<p, X, true>());
            else if constexpr (p == 0) {
                pop_into(c.pc);
                z80_cycles_left -= 6; // RET: 4 + 6
            } else if constexpr (p == 1) {
                std::swap(c.bc, c.bc2);
                std::swap(c.de, c.de2);
                std::swap(c.hl, c.hl2);
            } else if constexpr (p == 2)
                c.pc = index_reg<X>() & 0xFFFF;
            else
                c.sp = index_reg<X>() & 0xFFFF;
        } else if constexpr (z == 2) {
            const uint32_t nn = z80_fetch_word();
            // JP cc costs the same whether or not it is taken. PC was already moved past nn when
            // it was fetched.
            if (condition<y>()) c.pc = nn;
        } else if constexpr (z == 3) {
            if constexpr (y == 0) {
                const uint32_t nn = z80_fetch_word();
                // PC is past the three bytes of JP nn, so PC - 3 is the JP itself.
                const uint32_t own = (c.pc - 3) & 0xFFFF;
                c.pc = nn;
                skip_jump_loop(own, 10, 14, 20, 10);
            } else if constexpr (y == 1) {
                z80_prefix_cb();
            } else if constexpr (y == 2) {
                const uint32_t n = z80_fetch_byte();
                // The port address puts A in the high byte and n in the low byte, and the full 16
                // bits go to sms_port_write.
                sms_port_write((z80_a() << 8) | n, z80_a());
            } else if constexpr (y == 3) {
                const uint32_t n = z80_fetch_byte();
                z80_set_a(sms_port_read((z80_a() << 8) | n));
            } else if constexpr (y == 4) {
                // EX (SP),HL/IX/IY swaps the word at SP with the register.
                uint32_t t;
                z80_read_word(c.sp, &t);
                z80_write_word(c.sp, index_reg<X>());
                index_reg<X>() = t;
            } else if constexpr (y == 5) {
                std::swap(c.de, c.hl);
            } else if constexpr (y == 6) {
                // DI clears both flip-flops. No interrupt check is needed, because none can be
                // taken.
                c.iff1 = c.iff2 = 0;
            } else {
                z80_op_ei();
            }
        } else if constexpr (z == 4) {
            const uint32_t nn = z80_fetch_word();
            // z80_ea records nn whether or not the call is taken; a taken call costs 7 more
            // cycles.
            z80_ea = nn;
            if (condition<y>()) {
                z80_push(c.pc);
                c.pc = nn;
                z80_cycles_left -= 7;
            }
        } else if constexpr (z == 5) {
            if constexpr (q == 0) {
                // PUSH uses AF in place of SP for P 3.
                z80_push(pair<p, X, true>());
            } else if constexpr (p == 0) {
                const uint32_t nn = z80_fetch_word();
                z80_ea = nn;
                z80_push(c.pc);
                c.pc = nn;
                z80_cycles_left -= 7; // CALL: 10 + 7
            } else if constexpr (p == 1) {
                z80_prefix_index<1>();
            } else if constexpr (p == 2) {
                z80_prefix_ed();
            } else {
                z80_prefix_index<2>();
            }
        } else if constexpr (z == 6) {
            alu<y>(z80_fetch_byte());
        } else {
            z80_push(c.pc);
            // The restart address is bits 3-5 of the opcode, so 0xFF goes to 0x38.
            c.pc = OP & 0x38;
        }
    }
}

// ---- CB and indexed CB ----------------------------------------------------------------------

// Shift, rotate, RES or SET by the opcode's top bits.
template <int OP> inline uint32_t cb_result(uint32_t v) {
    // x 0 is a shift or rotate, x 2 is RES and x 3 is SET. BIT (x 1) is handled by the callers,
    // because it writes nothing back.
    constexpr int x = OP >> 6, y = (OP >> 3) & 7;
    if constexpr (x == 0)
        return shift_rotate<y>(v);
    else if constexpr (x == 2)
        return v & ~(1u << y);
    else
        return v | (1u << y);
}

template <int OP> void z80_cb() {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    uint32_t v;
    // HL is not masked here; z80_read masks the address.
    if constexpr (z == 6)
        v = z80_read(z80_cpu.hl);
    else
        v = get8<z, 0>();
    // BIT only updates flags, so the operand is never written back.
    if constexpr (x == 1) {
        bit_flags(v & (1u << y));
        return;
    } else {
        const uint32_t r = cb_result<OP>(v);
        if constexpr (z == 6)
            z80_write(z80_cpu.hl, r);
        else
            set8<z, 0>(r);
    }
}

template <int OP> void z80_idxcb() {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    // z80_ea was set by z80_prefix_index_cb before this handler was dispatched.
    const uint32_t v = z80_read(z80_ea);
    if constexpr (x == 1) {
        constexpr uint32_t yx = Z80_FLAG_Y | Z80_FLAG_X;
        // For indexed BIT, flags X and Y come from the high byte of the address rather than from
        // the tested value.
        z80_set_f((z80_f() & Z80_FLAG_C) | Z80_FLAG_H | (z80_flags_bit[v & (1u << y)] & ~yx) |
                  ((z80_ea >> 8) & yx));
    } else {
        const uint32_t r = cb_result<OP>(v);
        z80_write(z80_ea, r);
        // Besides the memory write, any form with z other than 6 also copies the result into
        // register z.
        if constexpr (z != 6) set8<z, 0>(r);
    }
}

// ---- ED -------------------------------------------------------------------------------------

// P/V of the block I/O instructions.
constexpr uint8_t Z80_IOREP_INC[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 0}};
// The INC and DEC tables are indexed by C & 3 and by the transferred byte & 3.
constexpr uint8_t Z80_IOREP_DEC[4][4] = {{0, 1, 0, 0}, {1, 0, 0, 1}, {0, 0, 1, 0}, {0, 1, 0, 1}};

// Builds a 256-entry table indexed by B. The high nibble picks one of four 16-entry rows through
// kind, and the low nibble picks the entry; 0x23, for example, takes entry 3 of row C.
constexpr std::array<uint8_t, 256> build_iorep_b() {
    constexpr uint8_t A[16] = {0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    constexpr uint8_t B[16] = {0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0};
    constexpr uint8_t C[16] = {1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1, 0, 0};
    constexpr uint8_t D[16] = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1};
    // Row kind by high nibble 0-F.
    constexpr char kind[17] = "ABCDBDABCDABDBCD";
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        const char k = kind[i >> 4];
        const uint8_t* row = k == 'A' ? A : k == 'B' ? B : k == 'C' ? C : D;
        t[i] = row[i & 15];
    }
    return t;
}
constexpr std::array<uint8_t, 256> Z80_IOREP_B = build_iorep_b();

// Flags of INI, IND, OUTI and OUTD from the transferred byte and the new B.
template <bool DEC> inline void io_block_flags(uint32_t v, uint32_t b) {
    const uint32_t creg = z80_cpu.bc & 0xFF;
    // sum is the byte plus C, plus 1 for the increment form or minus 1 for the decrement form. A
    // carry into bit 8 sets both H and C; for example, v 0xFF with C 0x01 under INI gives 0x101.
    const int32_t sum = int32_t(v) + int32_t(creg) + (DEC ? -1 : 1);
    uint32_t f = z80_flags_result[b];
    // N copies bit 7 of the transferred byte.
    if (v & 0x80) f |= Z80_FLAG_N;
    if (sum & 0x100) f |= Z80_FLAG_H | Z80_FLAG_C;
    const uint8_t t = DEC ? Z80_IOREP_DEC[creg & 3][v & 3] : Z80_IOREP_INC[creg & 3][v & 3];
    // Only bit 0 of the XOR counts. It combines the two table entries with bit 2 of C and bit 2 of
    // the byte.
    if ((t ^ Z80_IOREP_B[b] ^ (creg >> 2) ^ (v >> 2)) & 1) f |= Z80_FLAG_PV;
    z80_set_f(f);
}

// One step of LDI/LDD (K 0), CPI/CPD (1), INI/IND (2), OUTI/OUTD (3); returns 1 when a repeating
// form is done.
template <int K, bool DEC> inline bool block_step() {
    Z80Cpu& c = z80_cpu;
    // Adding 0xFFFF and masking to 16 bits is the same as subtracting 1.
    const uint32_t step = DEC ? 0xFFFF : 1;
    if constexpr (K == 0) {
        const uint32_t v = z80_read(c.hl);
        z80_write(c.de, v);
        c.hl = (c.hl + step) & 0xFFFF;
        c.de = (c.de + step) & 0xFFFF;
        // BC counts down with wrap, so a BC of 0 at the start becomes 0xFFFF, and the repeating
        // form then runs 65536 times.
        c.bc = (c.bc - 1) & 0xFFFF;
        const uint32_t n = z80_a() + v;
        // Y comes from bit 1 of A + byte and X from bit 3, and PV stays set while BC is not zero.
        z80_set_f((z80_f() & (Z80_FLAG_S | Z80_FLAG_Z | Z80_FLAG_C)) | ((n & 0x02) << 4) |
                  (n & Z80_FLAG_X) | (c.bc ? Z80_FLAG_PV : 0));
        return c.bc == 0;
    } else if constexpr (K == 1) {
        const uint32_t v = z80_read(c.hl);
        c.hl = (c.hl + step) & 0xFFFF;
        c.bc = (c.bc - 1) & 0xFFFF;
        const uint32_t a = z80_a();
        const uint32_t d = (a - v) & 0xFF;
        const uint32_t h = (a ^ v ^ d) & Z80_FLAG_H;
        // When the half-borrow is set, the X and Y bits are taken from the difference minus one.
        const uint32_t n = h ? d - 1 : d;
        z80_set_f((z80_f() & Z80_FLAG_C) | Z80_FLAG_N |
                  (z80_flags_result[d] & ~(Z80_FLAG_Y | Z80_FLAG_X)) | h | ((n & 0x02) << 4) |
                  (n & Z80_FLAG_X) | (c.bc ? Z80_FLAG_PV : 0));
        // The repeating compare stops on a match (Z) or when BC runs out.
        return c.bc == 0 || (z80_f() & Z80_FLAG_Z);
    } else if constexpr (K == 2) {
        // The port address is the full BC, read before B is decremented.
        const uint32_t v = sms_port_read(c.bc & 0xFFFF) & 0xFF;
        const uint32_t b = ((c.bc >> 8) - 1) & 0xFF;
        set_hi(c.bc, b);
        z80_write(c.hl, v);
        c.hl = (c.hl + step) & 0xFFFF;
        io_block_flags<DEC>(v, b);
        return b == 0;
    } else {
        const uint32_t v = z80_read(c.hl);
        // OUTI and OUTD also send BC to the port before B is decremented.
        sms_port_write(c.bc & 0xFFFF, v);
        c.hl = (c.hl + step) & 0xFFFF;
        const uint32_t b = ((c.bc >> 8) - 1) & 0xFF;
        set_hi(c.bc, b);
        io_block_flags<DEC>(v, b);
        return b == 0;
    }
}

// The repeating forms run step after step inside one call while the slice lasts.
template <int K, bool DEC> void block_repeat() {
    Z80Cpu& c = z80_cpu;
    // PC is rewound to the ED prefix and 5 cycles are charged up front. If the slice ends first,
    // the next dispatch runs the whole instruction again and carries on from the registers as they
    // are.
    c.pc = (c.pc - 2) & 0xFFFF;
    z80_cycles_left -= 5;
    for (;;) {
        // On the final step, PC moves forward past the instruction and the 5 cycles are refunded.
        // LDIR with BC 3 and room in the slice takes two 21-cycle repeats and ends with net extra
        // 21 + 21 = 42.
        if (block_step<K, DEC>()) {
            c.pc = (c.pc + 2) & 0xFFFF;
            z80_cycles_left += 5;
            return;
        }
        if (z80_cycles_left <= 0) return;
        // Each further repeat counts two R steps and 21 cycles.
        z80_step_r(2);
        z80_cycles_left -= 21;
        if (z80_cycles_left <= 0) return;
    }
}

template <int OP> void z80_ed() {
    constexpr int y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    Z80Cpu& c = z80_cpu;
    if constexpr (OP >= 0x40 && OP < 0x80) {
        if constexpr (z == 0) {
            // ED 70 (y 6) reads the port for the flags only and stores no register.
            const uint32_t v = sms_port_read(c.bc & 0xFFFF) & 0xFF;
            if constexpr (y != 6) set8<y, 0>(v);
            z80_set_f((z80_f() & Z80_FLAG_C) | z80_flags_parity[v]);
        } else if constexpr (z == 1) {
            uint32_t v = 0;
            // ED 71 (y 6) sends 0 to the port.
            if constexpr (y != 6) v = get8<y, 0>();
            sms_port_write(c.bc & 0xFFFF, v);
        } else if constexpr (z == 2) {
            const uint32_t hl = c.hl & 0xFFFF, v = pair<p, 0, false>() & 0xFFFF;
            const uint32_t carry = z80_f() & Z80_FLAG_C;
            uint32_t r, f;
            if constexpr (q == 0) {
                r = hl - v - carry;
                // The overflow of bit 15 is shifted right by 13 into PV (bit 2), and S comes from
                // bit 15 of r. For ADC, 0x7FFF + 0x0001 gives 0x8000 with S and PV set.
                f = Z80_FLAG_N | ((((hl ^ v) & (hl ^ r)) >> 13) & Z80_FLAG_PV);
            } else {
                r = hl + v + carry;
                f = (((~(hl ^ v) & (hl ^ r)) >> 13) & Z80_FLAG_PV);
            }
            f |= ((r >> 8) & Z80_FLAG_S) | ((r & 0xFFFF) == 0 ? Z80_FLAG_Z : 0) |
                 (((hl ^ v ^ r) >> 8) & Z80_FLAG_H) | ((r >> 16) & Z80_FLAG_C);
            c.hl = r & 0xFFFF;
            z80_set_f(f);
        } else if constexpr (z == 3) {
            const uint32_t nn = z80_fetch_word();
            z80_ea = nn;
            if constexpr (q == 0)
                z80_write_word(nn, pair<p, 0, false>());
            else
                z80_read_word(nn, &pair<p, 0, false>());
        } else if constexpr (z == 4) {
            // NEG indexes the sub table with carry 0 and old A 0, so the index is just the result,
            // giving the flags of 0 - A.
            const uint32_t n = (0u - z80_a()) & 0xFF;
            z80_set_af(n, z80_flags_sub[n]);
        } else if constexpr (z == 5) {
            // RETN and RETI both restore IFF1 from IFF2 (so an NMI handler may end in either);
            // RETI also tells the daisy device being serviced.
            pop_into(c.pc);
            if constexpr (q == 1) {
                const int s = c.service_device;
                if (s >= 0 && s < c.daisy_count && c.daisy[s].reti_notify)
                    c.daisy[s].reti_notify(c.daisy[s].param);
            }
            const uint8_t was = c.iff1;
            c.iff1 = c.iff2;
            // When IFF1 goes from clear to set while a request is waiting, the interrupt is
            // accepted at once.
            if (!was && c.iff2 && (c.irq_state || c.request_device >= 0)) z80_accept_interrupt();
        } else if constexpr (z == 6) {
            // (y & 3) 0 and 1 select mode 0, 2 selects mode 1, and 3 selects mode 2. For example,
            // ED 5E has y 3 and sets IM 2.
            c.im = (y & 3) == 3 ? 2 : (y & 3) == 2 ? 1 : 0;
        } else {
            const uint32_t a = z80_a();
            if constexpr (y == 0) {
                c.i = uint8_t(a);
            } else if constexpr (y == 1) {
                // LD R,A loads the whole counter but also keeps bit 7 in r7, because the counter
                // then counts through bit 7.
                c.r = uint8_t(a);
                c.r7 = uint8_t(a & 0x80);
            } else if constexpr (y == 2 || y == 3) {
                const uint32_t n = y == 2 ? c.i : ((c.r & 0x7F) | c.r7);
                z80_set_af(n, (z80_f() & Z80_FLAG_C) | z80_flags_result[n] |
                                  (c.iff2 ? Z80_FLAG_PV : 0));
            } else if constexpr (y == 4 || y == 5) {
                const uint32_t v = z80_read(c.hl);
                uint32_t na;
                // y 4 is RRD and y 5 is RLD. The nibbles of A and (HL) rotate, and the high nibble
                // of A is kept.
                if constexpr (y == 4) {
                    z80_write(c.hl, ((v >> 4) | (a << 4)) & 0xFF);
                    na = (a & 0xF0) | (v & 0x0F);
                } else {
                    z80_write(c.hl, ((v << 4) | (a & 0x0F)) & 0xFF);
                    na = (a & 0xF0) | (v >> 4);
                }
                z80_set_af(na, (z80_f() & Z80_FLAG_C) | z80_flags_parity[na]);
            }
        }
    } else {
        static_assert(OP >= 0xA0 && OP < 0xC0 && z < 4, "not a block instruction");
        // An odd y is the decrement form, y 6-7 are the repeating forms, and z selects the kind of
        // block step.
        constexpr bool dec = (y & 1) != 0;
        if constexpr (y >= 6)
            block_repeat<z, dec>();
        else
            block_step<z, dec>();
    }
}

// ---- The tables -----------------------------------------------------------------------------

// The DD/FD opcodes that involve the index register; every other one steps back to run unprefixed.
constexpr bool uses_index(int op) {
    // These are the opcodes that name H, L, (HL) or HL as a pair. HALT is excluded, and so are the
    // remaining stack and jump forms, apart from POP, PUSH, EX (SP),HL, JP (HL) and LD SP,HL.
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    if (x == 1) return op != 0x76 && (y == 4 || y == 5 || y == 6 || z == 4 || z == 5 || z == 6);
    if (x == 2) return z == 4 || z == 5 || z == 6;
    if (x == 3) return op == 0xE1 || op == 0xE5 || op == 0xE3 || op == 0xE9 || op == 0xF9;
    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39:
    case 0x21:
    case 0x22:
    case 0x2A:
    case 0x23:
    case 0x2B:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x2C:
    case 0x2D:
    case 0x2E:
    case 0x34:
    case 0x35:
    case 0x36: return true;
    default: return false;
    }
}

constexpr bool is_ed_instruction(int op) {
    if (op >= 0x40 && op < 0x80) return op != 0x77 && op != 0x7F;
    return op >= 0xA0 && op < 0xC0 && (op & 7) < 4;
}

constexpr bool is_same_register_load(int op) {
    return op >= 0x40 && op < 0x80 && op != 0x76 && ((op >> 3) & 7) == (op & 7) && (op & 7) != 6;
}

template <int ROW, int OP> constexpr Z80Handler handler() {
    // Row 0 maps NOP and LD r,r with the same register on both sides to fe_nop.
    if constexpr (ROW == 0) {
        if constexpr (OP == 0x00 || is_same_register_load(OP))
            return fe_nop;
        else
            return z80_op<0, OP>;
    } else if constexpr (ROW == 1) {
        return z80_cb<OP>;
    } else if constexpr (ROW == 2 || ROW == 4) {
        constexpr int X = ROW == 2 ? 1 : 2;
        if constexpr (OP == 0xCB)
            return z80_prefix_index_cb<X>;
        else if constexpr (OP == 0x64 || OP == 0x6D)
            return fe_nop;
        else if constexpr (uses_index(OP))
            return z80_op<X, OP>;
        else
            return z80_unfetch;
    } else if constexpr (ROW == 3) {
        if constexpr (is_ed_instruction(OP))
            return z80_ed<OP>;
        else
            return fe_nop;
    } else {
        // One BIT body serves the eight opcodes of a bit number.
        if constexpr ((OP >> 6) == 1)
            return z80_idxcb<(OP & 0xF8) | 6>;
        else
            return z80_idxcb<OP>;
    }
}

template <int ROW, int... OPS>
constexpr std::array<Z80Handler, 256> handler_row(std::integer_sequence<int, OPS...>) {
    // Expands handler<ROW, 0..255> into one row at compile time.
    return {{handler<ROW, OPS>()...}};
}

template <int... ROWS>
constexpr std::array<std::array<Z80Handler, 256>, 6>
handler_rows(std::integer_sequence<int, ROWS...>) {
    // Builds the six rows in the order listed in the header.
    return {{handler_row<ROWS>(std::make_integer_sequence<int, 256>())...}};
}

} // namespace

constexpr std::array<std::array<Z80Handler, 256>, 6> Z80_OPS =
    handler_rows(std::make_integer_sequence<int, 6>());

namespace {

// The execute loop dispatches the unprefixed opcodes itself, with their handlers inlined.
#define Z80_ROW0_CASE(n)                                                                           \
    case n: {                                                                                      \
        constexpr Z80Handler h = handler<0, n>();                                                  \
        h();                                                                                       \
        break;                                                                                     \
    }
#define Z80_ROW0_CASE4(n)                                                                          \
    Z80_ROW0_CASE(n) Z80_ROW0_CASE(n + 1) Z80_ROW0_CASE(n + 2) Z80_ROW0_CASE(n + 3)
#define Z80_ROW0_CASE16(n)                                                                         \
    Z80_ROW0_CASE4(n) Z80_ROW0_CASE4(n + 4) Z80_ROW0_CASE4(n + 8) Z80_ROW0_CASE4(n + 12)
#define Z80_ROW0_CASE64(n)                                                                         \
    Z80_ROW0_CASE16(n) Z80_ROW0_CASE16(n + 16) Z80_ROW0_CASE16(n + 32) Z80_ROW0_CASE16(n + 48)

// Each case calls a constexpr handler, so the compiler can inline it. z80_run_one goes through the
// table instead.
__attribute__((always_inline)) inline void run_row0(uint32_t op) {
    switch (op) {
        Z80_ROW0_CASE64(0x00)
        Z80_ROW0_CASE64(0x40)
        Z80_ROW0_CASE64(0x80)
        Z80_ROW0_CASE64(0xC0)
    default: break;
    }
}

#undef Z80_ROW0_CASE64
#undef Z80_ROW0_CASE16
#undef Z80_ROW0_CASE4
#undef Z80_ROW0_CASE

} // namespace

int z80_execute(int cycles) {
    // Interrupt-entry cycles booked since the last slice are charged before anything runs.
    z80_cycles_left = cycles - z80_cpu.extra_cycles;
    z80_cpu.extra_cycles = 0;
    // The do-while runs at least one instruction even when the budget is zero or less.
    do {
        z80_cpu.prev_pc = z80_cpu.pc & 0xFFFF;
        z80_step_r(1);
        const uint32_t op = z80_fetch_opcode();
        z80_cycles_left -= Z80_CYCLES[0][op];
        run_row0(op);
    } while (z80_cycles_left > 0);
    // Interrupt entries made during the slice are charged now as well.
    z80_cycles_left -= z80_cpu.extra_cycles;
    z80_cpu.extra_cycles = 0;
    // The slice usually overruns its budget. For 228 cycles ending with -3 left, the function
    // returns 231.
    return cycles - z80_cycles_left;
}
