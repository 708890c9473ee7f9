// The V30 interpreter core: register record, lazy flags, operand decoding, interrupt entry and the
// execute loop, with every instruction handler. One opcode costs one indirect call through the
// opcode table; memory operands go through the effective-address table indexed by the ModRM byte.
#include "wswan/v30.h"

#include <array>
#include <cstring>
#include <utility>

// The cycles left in the current slice. Handlers subtract their costs, and v30_execute keeps
// dispatching while this stays positive.
int32_t v30_icount;
// Set by segment-register loads and LOCK; cleared only by v30_reset. While it is set, the idle
// skips in op_nop and op_jmp_short leave the slice alone.
uint8_t v30_idle_skip_inhibit;
// Filled from V30_PARITY by v30_reset: 1 when a byte has an even number of set bits.
uint8_t v30_parity_table[256];

namespace {

// The live register record. v30_state_block hands out a pointer to it.
V30State R;
uint32_t v30_ea; // linear address of the last effective address (segment base + offset)
uint16_t v30_eo; // its 16-bit offset
// Set by a segment prefix and read by data_base, ea_calc and op_prepare. run_prefixed clears it
// once the prefixed instruction has run.
bool v30_seg_override;
uint32_t v30_seg_override_base;

using V30Op = void (*)();

// Maps a byte-register number to a byte of the word registers. Numbers 0-3 are the low bytes of
// words 0-3 and numbers 4-7 their high bytes, so number 4 is byte 1, the byte AH() reads.
constexpr uint8_t V30_BYTE_REG_ORDER[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Register indexes by ModRM byte: reg field as word register and byte position, and (for C0-FF)
// the rm field likewise.
struct ModrmTables {
    // For ModRM bytes below C0h the rm entries stay 0 and are never used, because memory forms go
    // through calc_ea.
    uint8_t reg_w[256], reg_b[256], rm_w[256], rm_b[256];
};
constexpr ModrmTables make_modrm_tables() {
    ModrmTables t{};
    for (int m = 0; m < 256; m++) {
        t.reg_w[m] = uint8_t((m >> 3) & 7);
        t.reg_b[m] = V30_BYTE_REG_ORDER[(m >> 3) & 7];
        t.rm_w[m] = m >= 0xC0 ? uint8_t(m & 7) : 0;
        t.rm_b[m] = m >= 0xC0 ? V30_BYTE_REG_ORDER[m & 7] : 0;
    }
    return t;
}
// Built at compile time, so a lookup is one array index.
constexpr ModrmTables V30_MODRM_TABLES = make_modrm_tables();

// ---- Registers, memory and the stack -----------------------------------------------------------

inline uint8_t* bregs() {
    // The word registers seen as bytes, low byte first, matching AL() at byte 0 and AH() at byte
    // 1.
    return reinterpret_cast<uint8_t*>(R.regs);
}
inline uint16_t& W_(int r) {
    return R.regs[r];
}
inline uint8_t& AL() {
    return bregs()[0];
}
inline uint8_t& AH() {
    return bregs()[1];
}
inline uint8_t& CL() {
    return bregs()[2];
}
inline uint8_t& DL() {
    return bregs()[4];
}
// The segment value times 16. PS=FFFFh gives FFFF0h.
inline uint32_t seg_base(int s) {
    return uint32_t(R.sregs[s]) << 4;
}

inline uint8_t rd8(uint32_t a) {
    // The top four bits of the 20-bit address pick one of ws_banks' 16 pages of 64K. FFFF0h reads
    // bank 15 at offset FFF0h. Any bits above bit 19 are dropped.
    return ws_banks[(a >> 16) & 0x0F][a & 0xFFFF];
}

inline uint8_t fetch() {
    uint8_t b = rd8(seg_base(V30_PS) + R.ip);
    // IP wraps at 64K, so fetching never leaves the PS segment.
    R.ip = (R.ip + 1) & 0xFFFF;
    return b;
}
inline uint16_t fetch16() {
    uint16_t lo = fetch();
    return uint16_t(lo | fetch() << 8);
}
inline uint16_t rd16(uint32_t a) {
    // The second byte is at the next linear address, even when that is in the next bank.
    return uint16_t(rd8(a) | rd8(a + 1) << 8);
}
// Writes go byte by byte through ws_write_byte, while reads take the bank pointers directly.
inline void wr16(uint32_t a, uint16_t v) {
    ws_write_byte(a, uint8_t(v));
    ws_write_byte(a + 1, uint8_t(v >> 8));
}
template <bool W> inline uint32_t rd(uint32_t a) {
    return W ? rd16(a) : rd8(a);
}
template <bool W> inline void wr(uint32_t a, uint32_t v) {
    if (W)
        wr16(a, uint16_t(v));
    else
        ws_write_byte(a, uint8_t(v));
}

inline void push(uint16_t v) {
    // SP drops by 2 before the store and wraps at 16 bits: SP=0000h pushes to FFFEh.
    W_(V30_SP) = uint16_t(W_(V30_SP) - 2);
    wr16(seg_base(V30_SS) + W_(V30_SP), v);
}
inline uint16_t pop() {
    uint16_t v = rd16(seg_base(V30_SS) + W_(V30_SP));
    W_(V30_SP) = uint16_t(W_(V30_SP) + 2);
    return v;
}

inline uint32_t data_base() {
    // The segment for DS0-default operands. An override replaces it.
    return v30_seg_override ? v30_seg_override_base : seg_base(V30_DS0);
}

// ---- Effective addresses -----------------------------------------------------------------------

template <int M> void ea_calc() {
    // M is the ModRM byte. Bits 7-6 are the mod and bits 2-0 the rm; the reg bits play no part.
    // Example: 46h has mod 1 and rm 6, giving BP plus a signed byte in SS.
    constexpr int mod = M >> 6, rm = M & 7;
    uint16_t off = 0;
    bool uses_bp = false;
    switch (rm) {
    case 0: off = uint16_t(W_(V30_BW) + W_(V30_IX)); break;
    case 1: off = uint16_t(W_(V30_BW) + W_(V30_IY)); break;
    case 2: off = uint16_t(W_(V30_BP) + W_(V30_IX)), uses_bp = true; break;
    case 3: off = uint16_t(W_(V30_BP) + W_(V30_IY)), uses_bp = true; break;
    case 4: off = W_(V30_IX); break;
    case 5: off = W_(V30_IY); break;
    // Mod 0 with rm 6 is a direct 16-bit offset in DS0 and does not use BP.
    case 6:
        if (mod == 0)
            off = fetch16();
        else
            off = W_(V30_BP), uses_bp = true;
        break;
    default: off = W_(V30_BW); break;
    }
    // Displacements are fetched here, after the ModRM byte and before any immediate. The offset
    // wraps at 16 bits.
    if (mod == 1) off = uint16_t(off + int8_t(fetch()));
    if (mod == 2) off = uint16_t(off + fetch16());
    v30_eo = off;
    // An override replaces both DS0 and the SS default of the BP forms.
    uint32_t base = v30_seg_override ? v30_seg_override_base : seg_base(uses_bp ? V30_SS : V30_DS0);
    v30_ea = base + off;
}

template <size_t... I>
constexpr std::array<V30Op, sizeof...(I)> make_ea_table(std::index_sequence<I...>) {
    return {{&ea_calc<int(I)>...}};
}
// One entry for each memory ModRM byte, 00h-BFh.
constexpr std::array<V30Op, 192> V30_EA_TABLE = make_ea_table(std::make_index_sequence<192>());

// m must be below C0h. Register forms have no entry.
inline void calc_ea(int m) {
    V30_EA_TABLE[m]();
}
// The linear address of the word at the operand's offset plus 2, in the same segment.
inline uint32_t ea_plus2() {
    // Keeps the segment and wraps only the offset. An offset of FFFEh gives the segment base plus
    // 0.
    return v30_ea - v30_eo + uint16_t(v30_eo + 2);
}

// Operands of the ModRM byte m: the reg field, and r/m as register or memory.
template <bool W> inline uint32_t reg_get(int m) {
    // The reg field picks a word register directly, or a byte register through V30_BYTE_REG_ORDER.
    return W ? W_(V30_MODRM_TABLES.reg_w[m]) : bregs()[V30_MODRM_TABLES.reg_b[m]];
}
template <bool W> inline void reg_set(int m, uint32_t v) {
    if (W)
        W_(V30_MODRM_TABLES.reg_w[m]) = uint16_t(v);
    else
        bregs()[V30_MODRM_TABLES.reg_b[m]] = uint8_t(v);
}
// Reads r/m; for memory it computes the effective address, which rm_put then reuses.
template <bool W> inline uint32_t rm_get(int m) {
    // The address computed here, displacement bytes included, is the one rm_put writes back to. So
    // a read-modify-write must call rm_get before rm_put, and before fetching any immediate.
    if (m >= 0xC0) return W ? W_(V30_MODRM_TABLES.rm_w[m]) : bregs()[V30_MODRM_TABLES.rm_b[m]];
    calc_ea(m);
    return rd<W>(v30_ea);
}
template <bool W> inline void rm_put(int m, uint32_t v) {
    if (m >= 0xC0) {
        if (W)
            W_(V30_MODRM_TABLES.rm_w[m]) = uint16_t(v);
        else
            bregs()[V30_MODRM_TABLES.rm_b[m]] = uint8_t(v);
    } else {
        wr<W>(v30_ea, v);
    }
}
// Writes r/m without reading it first.
template <bool W> inline void rm_store(int m, uint32_t v) {
    // Memory forms compute the address here, since there was no rm_get. Register forms need none.
    if (m < 0xC0) calc_ea(m);
    rm_put<W>(m, v);
}
inline void charge(int n) {
    v30_icount -= n;
}
// Instructions that charge nothing still use up the slice after a while, so that a stream made
// only of them cannot keep the slice from ending.
int v30_free_run;
inline void charge_nothing() {
    // Counts per slice, since v30_execute resets it. From the 256th uncharged instruction on, each
    // one ends the slice at once.
    if (++v30_free_run >= 256) v30_icount = 0;
}
// Register forms (C0h and up) cost reg_cost; memory forms cost mem_cost.
inline void charge_rm(int m, int reg_cost, int mem_cost) {
    v30_icount -= m >= 0xC0 ? reg_cost : mem_cost;
}

// ---- Flags -------------------------------------------------------------------------------------

inline bool CF() {
    // Flags are stored lazily. carry holds 0 or 1. zero holds the last result, so ZF is set when
    // it is 0. sign holds the sign-extended result. parity holds the result for the table. aux and
    // overflow count as set when nonzero.
    return R.carry != 0;
}
inline bool ZF() {
    return R.zero == 0;
}
inline bool SF() {
    return R.sign < 0;
}
inline bool OF() {
    return R.overflow != 0;
}
inline bool PF() {
    // Only the low byte of the result decides PF.
    return v30_parity_table[R.parity & 0xFF] != 0;
}
inline bool AF() {
    return R.aux != 0;
}

template <bool W> constexpr uint32_t MASK = W ? 0xFFFFu : 0xFFu;
template <bool W> constexpr uint32_t SIGNBIT = W ? 0x8000u : 0x80u;
template <bool W> constexpr int BITS = W ? 16 : 8;

template <bool W> inline void set_szp(uint32_t r) {
    // One sign-extended copy of the result feeds SF, ZF and PF together.
    R.sign = R.zero = R.parity = W ? int32_t(int16_t(uint16_t(r))) : int32_t(int8_t(uint8_t(r)));
}
// The carry in c (ADC, SBB) joins the sum but not the operand, so AC and OF see the nibble and
// sign carries of d and s as the CPU does (0Fh + 0 + carry sets AC; 7Fh + 0 + carry sets OF).
template <bool W> inline uint32_t flags_add(uint32_t d, uint32_t s, uint32_t c = 0) {
    // Summing in 32 bits leaves the carry out at bit 8 or 16. Byte FFh+01h gives 100h: CF set,
    // result 00h, ZF set. Bit 4 of d^s^r is the nibble carry.
    uint32_t r = d + s + c;
    R.carry = int32_t((r >> BITS<W>)&1);
    R.aux = int32_t((d ^ s ^ r) & 0x10);
    R.overflow = int32_t((d ^ r) & (s ^ r) & SIGNBIT<W>);
    set_szp<W>(r);
    return r & MASK<W>;
}
template <bool W> inline uint32_t flags_sub(uint32_t d, uint32_t s, uint32_t c = 0) {
    // A borrow wraps the unsigned difference, so bit 8 or 16 is set. Byte 00h-01h gives FFFFFFFFh,
    // which sets CF.
    uint32_t r = d - s - c;
    R.carry = int32_t((r >> BITS<W>)&1);
    R.aux = int32_t((d ^ s ^ r) & 0x10);
    R.overflow = int32_t((d ^ s) & (d ^ r) & SIGNBIT<W>);
    set_szp<W>(r);
    return r & MASK<W>;
}
template <bool W> inline uint32_t flags_logic(uint32_t r) {
    R.carry = R.aux = R.overflow = 0;
    set_szp<W>(r);
    return r & MASK<W>;
}

// ADD OR ADC SBB AND SUB XOR CMP by number.
template <int Op, bool W> inline uint32_t alu(uint32_t d, uint32_t s) {
    // Op 7 (CMP) computes exactly what SUB does. Callers skip the write-back when Op is 7.
    switch (Op) {
    case 0: return flags_add<W>(d, s);
    case 1: return flags_logic<W>(d | s);
    case 2: return flags_add<W>(d, s, CF() ? 1 : 0);
    case 3: return flags_sub<W>(d, s, CF() ? 1 : 0);
    case 4: return flags_logic<W>(d & s);
    case 5: return flags_sub<W>(d, s);
    case 6: return flags_logic<W>(d ^ s);
    default: return flags_sub<W>(d, s);
    }
}
using AluFn = uint32_t (*)(uint32_t, uint32_t);
// Indexed by the reg field of the ModRM byte in opcodes 80h-83h, where the operation is known only
// at run time.
template <bool W>
constexpr AluFn ALU_BY_REG[8] = {alu<0, W>, alu<1, W>, alu<2, W>, alu<3, W>,
                                 alu<4, W>, alu<5, W>, alu<6, W>, alu<7, W>};

void flags_from_word(uint16_t w) {
    // Turns a flag word into the lazy form. Stored parity 0 reads as even (PF set) and 1 as odd,
    // and stored zero 0 means ZF set. Bits 1, 3, 5 and 12-14 are dropped, and bit 15 goes to mf.
    R.carry = w & 1;
    R.parity = (w & 0x04) ? 0 : 1;
    R.zero = (w & 0x40) ? 0 : 1;
    R.aux = w & 0x10;
    R.sign = (w & 0x80) ? -1 : 0;
    R.tf = (w >> 8) & 1;
    R.iflag = (w >> 9) & 1;
    R.df = (w >> 10) & 1;
    R.overflow = w & 0x800;
    R.mf = (w >> 15) & 1;
}

// ---- Interrupt entry ---------------------------------------------------------------------------

void enter_interrupt(uint32_t vector) {
    // Pushes the flags (costing 2) and then clears IF and TF. It reads the vector, IP at the
    // address and PS 2 bytes above, as a linear address before pushing PS and then IP.
    v30_op_pushf();
    R.iflag = 0;
    R.tf = 0;
    uint16_t new_ip = rd16(vector), new_ps = rd16(vector + 2);
    push(R.sregs[V30_PS]);
    push(uint16_t(R.ip));
    charge(V30_BRANCH_PENALTY);
    R.ip = new_ip;
    R.sregs[V30_PS] = new_ps;
}

// ---- ALU, INC/DEC, TEST ------------------------------------------------------------------------

// Forms b+0..b+5 of an ALU operation.
template <int Op, int Form> void op_alu() {
    // Form 0/1: r/m op= reg (byte/word). Form 2/3: reg op= r/m. Form 4/5: AL or AW op= immediate.
    // Example: opcode 03h is Op 0, Form 3, a word ADD into the register.
    constexpr bool W = Form & 1;
    if (Form < 2) {
        int m = fetch();
        uint32_t r = alu<Op, W>(rm_get<W>(m), reg_get<W>(m));
        if (Op != 7) rm_put<W>(m, r);
        charge_rm(m, 1, Op == 7 ? 2 : 3);
    } else if (Form < 4) {
        int m = fetch();
        uint32_t r = alu<Op, W>(reg_get<W>(m), rm_get<W>(m));
        if (Op != 7) reg_set<W>(m, r);
        charge_rm(m, 1, 2);
    } else {
        // The accumulator forms have no ModRM byte; the immediate follows the opcode at once.
        uint32_t imm = W ? fetch16() : fetch();
        uint32_t d = W ? W_(V30_AW) : AL();
        uint32_t r = alu<Op, W>(d, imm);
        if (Op != 7) {
            if (W)
                W_(V30_AW) = uint16_t(r);
            else
                AL() = uint8_t(r);
        }
        charge(1);
    }
}

// 80h-83h: r/m with an immediate; 83h sign-extends its byte.
template <int Opcode> void op_alu_imm() {
    // 82h behaves like 80h, both taking a byte immediate. Only 81h fetches a word. rm_get runs
    // first, so displacement bytes are read before the immediate.
    constexpr bool W = Opcode & 1;
    int m = fetch();
    uint32_t d = rm_get<W>(m);
    uint32_t s = Opcode == 0x81 ? fetch16() : fetch();
    // Sign-extends the byte: 83h with FFh uses FFFFh.
    if (Opcode == 0x83) s = uint16_t(int16_t(int8_t(s)));
    int op = (m >> 3) & 7;
    uint32_t r = ALU_BY_REG<W>[op](d, s);
    if (op != 7) rm_put<W>(m, r);
    charge_rm(m, 1, 3);
}

template <bool W> inline uint32_t inc_dec(uint32_t x, bool dec) {
    // CF is left untouched. OF is set when the operand was 7Fh/7FFFh for an increment, or
    // 80h/8000h for a decrement.
    uint32_t r = (dec ? x - 1 : x + 1) & MASK<W>;
    R.overflow = x == (dec ? SIGNBIT<W> : SIGNBIT<W> - 1) ? 1 : 0;
    R.aux = int32_t((x ^ r) & 0x10);
    set_szp<W>(r);
    return r;
}
// A delay loop "DEC reg; BNE back to the DEC" (12 cycles a turn) runs the turns that fit in the
// slice at once: the register, flags, IP and cycles end exactly as turn by turn.
bool dec_loop_fast_forward(int reg) {
    // Called with IP just past the DEC byte. The next two bytes must be 75h FDh, a BNE whose
    // target is the DEC. A register of 1 leaves no taken jump, so the plain DEC runs.
    if (v30_icount < 2) return false;
    const uint32_t base = seg_base(V30_PS);
    if (rd8(base + R.ip) != 0x75 || rd8(base + ((R.ip + 1) & 0xFFFF)) != 0xFD) return false;
    const uint32_t value = W_(reg);
    // A register of 0 wraps, so 65535 jumps are taken before it reaches 0.
    const uint32_t jumps_left = value == 0 ? 0xFFFF : value - 1;       // turns whose BNE is taken
    const uint32_t turns_in_slice = uint32_t(v30_icount - 2) / 12 + 1; // turns whose BNE runs
    const uint32_t turns = jumps_left < turns_in_slice ? jumps_left : turns_in_slice;
    if (turns == 0) return false;
    // Counts down all but the last turn, then decrements once through inc_dec so the flags are
    // those of the final DEC. Example: value 5 with 100 cycles gives 4 turns, a register of 1 and
    // 48 cycles charged.
    W_(reg) = uint16_t(inc_dec<true>((value - (turns - 1)) & 0xFFFF, true));
    v30_icount -= int32_t(12 * turns);
    // IP goes back onto the DEC, so the next dispatch runs it again and either continues or falls
    // through the BNE.
    R.ip = (R.ip - 1) & 0xFFFF;
    return true;
}

template <int Reg, bool Dec> void op_incdec_reg() {
    // Only DEC looks for the delay loop. The register is always a full word.
    if (Dec && dec_loop_fast_forward(Reg)) return;
    W_(Reg) = uint16_t(inc_dec<true>(W_(Reg), Dec));
    charge(1);
}

template <bool W> void op_test_rm() {
    // The operands are ANDed only to set the flags; nothing is written back.
    int m = fetch();
    flags_logic<W>(rm_get<W>(m) & reg_get<W>(m));
    charge_rm(m, 1, 2);
}
template <bool W> void op_test_acc() {
    uint32_t imm = W ? fetch16() : fetch();
    flags_logic<W>((W ? W_(V30_AW) : AL()) & imm);
    charge(1);
}

// ---- Moves and exchanges -----------------------------------------------------------------------

template <bool W, bool ToReg> void op_mov_rm() {
    // Loads read r/m. Stores go through rm_store, so the memory destination is never read.
    int m = fetch();
    if (ToReg)
        reg_set<W>(m, rm_get<W>(m));
    else
        rm_store<W>(m, reg_get<W>(m));
    charge(1);
}
void op_mov_rm_sreg() {
    int m = fetch();
    // Only 2 bits of the reg field are used, so fields 4-7 store the same segment registers as
    // 0-3.
    rm_store<true>(m, R.sregs[(m >> 3) & 3]);
    charge(1);
}
void op_mov_sreg_rm() {
    // Fields 4-7 load nothing, but the operand is still read and the inhibit is still set.
    int m = fetch();
    uint16_t v = uint16_t(rm_get<true>(m));
    int s = (m >> 3) & 7;
    if (s < 4) R.sregs[s] = v;
    v30_idle_skip_inhibit = 1;
    charge_rm(m, 2, 3);
}
void op_undefined() {
    // Costs 10 cycles and has no other effect.
    charge(10);
}
void op_lea() {
    // The register form consumes its ModRM byte and runs as undefined. The memory form stores only
    // the offset, and the segment plays no part.
    int m = fetch();
    if (m >= 0xC0) return op_undefined();
    calc_ea(m);
    reg_set<true>(m, v30_eo);
    charge(1);
}
template <int Seg> void op_load_pointer() {
    // Loads the offset into the reg-field register and the next word into the segment: C4h into
    // DS1, C5h into DS0.
    int m = fetch();
    if (m >= 0xC0) return op_undefined();
    calc_ea(m);
    reg_set<true>(m, rd16(v30_ea));
    R.sregs[Seg] = rd16(ea_plus2());
    charge(6);
}
template <bool W, bool ToAcc> void op_mov_moffs() {
    // A 16-bit offset follows the opcode directly, in DS0 unless a prefix overrides it.
    uint32_t a = data_base() + fetch16();
    if (ToAcc) {
        if (W)
            W_(V30_AW) = rd16(a);
        else
            AL() = rd8(a);
    } else {
        wr<W>(a, W ? W_(V30_AW) : AL());
    }
    charge(1);
}
template <int R8> void op_mov_r8_imm() {
    bregs()[V30_BYTE_REG_ORDER[R8]] = fetch();
    charge(1);
}
template <int R16> void op_mov_r16_imm() {
    W_(R16) = fetch16();
    charge(1);
}
template <bool W> void op_mov_rm_imm() {
    int m = fetch();
    // The address is computed before the immediate is fetched, because displacement bytes come
    // first in the instruction.
    if (m < 0xC0) calc_ea(m);
    uint32_t imm = W ? fetch16() : fetch();
    rm_put<W>(m, imm);
    charge(1);
}
template <bool W> void op_xchg_rm() {
    int m = fetch();
    // Both values are read before either write, and the memory address from rm_get is reused for
    // the store.
    uint32_t a = rm_get<W>(m), b = reg_get<W>(m);
    rm_put<W>(m, b);
    reg_set<W>(m, a);
    charge_rm(m, 3, 5);
}
template <int Reg> void op_xchg_aw() {
    std::swap(W_(V30_AW), W_(Reg));
    charge(3);
}
void op_nop() {
    // Idle skip: when the next bytes are EBh FDh, a short jump back onto this NOP, the remaining
    // cycles become their remainder mod 15 (100 becomes 10). The slice then ends sooner.
    charge(1);
    if (v30_icount > 0 && !v30_idle_skip_inhibit) {
        uint32_t base = seg_base(V30_PS);
        if (rd8(base + R.ip) == 0xEB && rd8(base + ((R.ip + 1) & 0xFFFF)) == 0xFD) v30_icount %= 15;
    }
}
void op_cvtbw() {
    // AH takes the sign of AL: AL=80h gives AH=FFh.
    AH() = (AL() & 0x80) ? 0xFF : 0x00;
    charge(1);
}
void op_cvtwl() {
    W_(V30_DW) = (W_(V30_AW) & 0x8000) ? 0xFFFF : 0x0000;
    charge(1);
}
void op_salc() {
    AL() = CF() ? 0xFF : 0x00;
    charge(3);
}
void op_trans() {
    // The byte at BW+AL, wrapping at 16 bits, in DS0 or the override segment.
    AL() = rd8(data_base() + uint16_t(W_(V30_BW) + AL()));
    charge(5);
}
void op_sahf() {
    // Loads SF, ZF, AF, PF and CF from AH, clears mf, and then has the bus check for a pending
    // interrupt.
    uint8_t h = AH();
    R.sign = (h & 0x80) ? -1 : 0;
    R.zero = (h & 0x40) ? 0 : 1;
    R.aux = h & 0x10;
    R.parity = (h & 0x04) ? 0 : 1;
    R.carry = h & 1;
    R.mf = 0;
    charge(4);
    ws_check_irq();
}
void op_lahf() {
    // AH receives the low byte of v30_flag_word.
    AH() = uint8_t(v30_flag_word());
    charge(2);
}
void op_poll() {
    charge_nothing();
}

// ---- Stack -------------------------------------------------------------------------------------

template <int Reg> void op_push_reg() {
    // PUSH SP stores the value after the decrement: SP=1000h pushes 0FFEh.
    if (Reg == V30_SP) {
        push(uint16_t(W_(V30_SP) - 2));
    } else {
        push(W_(Reg));
    }
    charge(1);
}
template <int Reg> void op_pop_reg() {
    uint16_t v = pop();
    W_(Reg) = Reg == V30_SP ? uint16_t(v + 2) : v;
    charge(1);
}
template <int Seg, int Cost> void op_push_sreg() {
    // Cost is a template argument, because the opcode table gives PUSH DS1 a branch-penalty cost.
    push(R.sregs[Seg]);
    charge(Cost);
}
template <int Seg, int Cost> void op_pop_sreg() {
    R.sregs[Seg] = pop();
    // Loading SS sets the idle-skip inhibit.
    if (Seg == V30_SS) v30_idle_skip_inhibit = 1;
    charge(Cost);
}
template <bool Byte> void op_push_imm() {
    // 6Ah sign-extends its byte; 68h pushes a full word.
    push(Byte ? uint16_t(int16_t(int8_t(fetch()))) : fetch16());
    charge(1);
}
void op_pop_rm() {
    // The pop happens before rm_store computes the destination address.
    int m = fetch();
    uint16_t v = pop();
    rm_store<true>(m, v);
    charge_rm(m, 1, 3);
}
void op_pusha() {
    // The saved SP is its value from before the first of the eight pushes.
    uint16_t sp = W_(V30_SP);
    push(W_(V30_AW));
    push(W_(V30_CW));
    push(W_(V30_DW));
    push(W_(V30_BW));
    push(sp);
    push(W_(V30_BP));
    push(W_(V30_IX));
    push(W_(V30_IY));
    charge(9);
}
void op_popa() {
    W_(V30_IY) = pop();
    W_(V30_IX) = pop();
    W_(V30_BP) = pop();
    // The saved SP word is read and thrown away.
    pop();
    W_(V30_BW) = pop();
    W_(V30_DW) = pop();
    W_(V30_CW) = pop();
    W_(V30_AW) = pop();
    charge(8);
}
void op_prepare() {
    // The frame size word comes first, then the level byte. Level 0 pushes only BP.
    uint16_t size = fetch16();
    int level = fetch();
    charge(19);
    push(W_(V30_BP));
    uint16_t temp = W_(V30_SP);
    // Level n copies n-1 older frame pointers, 2 bytes apart below the old BP, then pushes the new
    // frame pointer. Level 1 pushes BP and then the new frame pointer.
    if (level > 0) {
        // Frame pointers are read from SS, or from the override segment when a prefix is present.
        uint32_t base = v30_seg_override ? v30_seg_override_base : seg_base(V30_SS);
        for (int i = 1; i < level; i++) {
            W_(V30_BP) = uint16_t(W_(V30_BP) - 2);
            push(rd16(base + W_(V30_BP)));
            charge(4);
        }
        push(temp);
    }
    W_(V30_BP) = temp;
    W_(V30_SP) = uint16_t(W_(V30_BP) - size);
}
void op_dispose() {
    // Undoes op_prepare: SP returns to the frame pointer, and the caller's BP is popped.
    W_(V30_SP) = W_(V30_BP);
    W_(V30_BP) = pop();
    charge(2);
}

// ---- Flag instructions, I/O --------------------------------------------------------------------

template <int Which> void op_flag() {
    // 0 CMC (F5h), 1 CLC, 2 STC, 3 DI, 4 EI, 5 CLD, 6 STD (F8h-FDh). Each costs 4, and only EI
    // checks for an interrupt straight away.
    switch (Which) {
    case 0: R.carry = CF() ? 0 : 1; break;
    case 1: R.carry = 0; break;
    case 2: R.carry = 1; break;
    case 3: R.iflag = 0; break;
    case 4: R.iflag = 1; break;
    case 5: R.df = 0; break;
    default: R.df = 1; break;
    }
    charge(4);
    if (Which == 4) ws_check_irq();
}

template <bool W, bool DxPort> void op_in() {
    // The port is the immediate byte or the whole DW. A word is read from the port and then from
    // the next port.
    uint32_t port = DxPort ? W_(V30_DW) : fetch();
    if (W)
        W_(V30_AW) = uint16_t(ws_port_read(port) | ws_port_read(port + 1) << 8);
    else
        AL() = ws_port_read(port);
    charge(6);
}
template <bool W, bool DxPort> void op_out() {
    uint32_t port = DxPort ? W_(V30_DW) : fetch();
    // A word to an immediate port goes through ws_port_write_word, while the DW form writes two
    // separate bytes.
    if (!W) {
        ws_port_write(port, AL());
    } else if (DxPort) {
        ws_port_write(port, AL());
        ws_port_write(port + 1, AH());
    } else {
        ws_port_write_word(port, W_(V30_AW));
    }
    charge(6);
}

// ---- Control transfer --------------------------------------------------------------------------

template <int Cond> inline bool condition() {
    // Cond is the low nibble of 70h-7Fh: bits 3-1 pick the test and bit 0 inverts it. 75h gives
    // case 2 inverted, so the jump is taken when ZF is clear.
    switch (Cond >> 1) {
    case 0: return OF() != (Cond & 1);
    case 1: return CF() != (Cond & 1);
    case 2: return ZF() != (Cond & 1);
    case 3: return (CF() || ZF()) != (Cond & 1);
    case 4: return SF() != (Cond & 1);
    case 5: return PF() != (Cond & 1);
    case 6: return (SF() != OF()) != (Cond & 1);
    default: return (ZF() || SF() != OF()) != (Cond & 1);
    }
}
template <int Cond> void op_jcc() {
    // The signed displacement counts from the IP after the displacement byte.
    int8_t d = int8_t(fetch());
    if (condition<Cond>()) {
        R.ip = (R.ip + d) & 0xFFFF;
        charge(V30_BRANCH_PENALTY + 3);
    } else {
        charge(1);
    }
}
template <int Kind> void op_loop() {
    int8_t d = int8_t(fetch());
    bool taken;
    // Kind 3 (E3h) jumps when CW is 0 and leaves CW alone. The others first decrement CW: E2h
    // needs CW nonzero only, E1h also ZF set, E0h also ZF clear.
    if (Kind == 3) {
        taken = W_(V30_CW) == 0;
    } else {
        W_(V30_CW) = uint16_t(W_(V30_CW) - 1);
        taken = W_(V30_CW) != 0 && (Kind == 2 || ZF() == (Kind == 1));
    }
    if (taken) R.ip = (R.ip + d) & 0xFFFF;
    static constexpr int TAKEN[4] = {V30_BRANCH_PENALTY + 6, V30_BRANCH_PENALTY + 6, 5, 4};
    static constexpr int NOT_TAKEN[4] = {3, 3, 2, 1};
    charge(taken ? TAKEN[Kind] : NOT_TAKEN[Kind]);
}
void op_call_near() {
    // The displacement counts from the IP after the operand, and that IP is the return address
    // pushed.
    uint16_t d = fetch16();
    push(uint16_t(R.ip));
    R.ip = (R.ip + d) & 0xFFFF;
    charge(5);
}
void op_jmp_near() {
    uint16_t d = fetch16();
    R.ip = (R.ip + d) & 0xFFFF;
    charge(4);
}
void op_jmp_far() {
    // The offset comes first, then the segment.
    uint16_t ip = fetch16(), ps = fetch16();
    R.ip = ip;
    R.sregs[V30_PS] = ps;
    charge(7);
}
void op_jmp_short() {
    uint8_t d = fetch();
    R.ip = (R.ip + int8_t(d)) & 0xFFFF;
    charge(4);
    // A displacement of FEh jumps back onto the jump itself. The remaining cycles become their
    // remainder mod 12, which ends the slice sooner.
    if (d == 0xFE && v30_icount > 0 && !v30_idle_skip_inhibit) v30_icount %= 12;
}
void op_call_far() {
    // Pushes the caller's PS and then IP, the order far returns pop them in.
    uint16_t ip = fetch16(), ps = fetch16();
    push(R.sregs[V30_PS]);
    push(uint16_t(R.ip));
    R.ip = ip;
    R.sregs[V30_PS] = ps;
    charge(V30_BRANCH_PENALTY + 10);
}
template <bool Far, bool Imm> void op_ret() {
    // C2h/C3h are near returns and CAh/CBh far ones. The immediate forms drop n more stack bytes
    // after popping the return address.
    uint16_t n = Imm ? fetch16() : 0;
    R.ip = pop();
    if (Far) R.sregs[V30_PS] = pop();
    W_(V30_SP) = uint16_t(W_(V30_SP) + n);
    charge(V30_BRANCH_PENALTY + (Far ? (Imm ? 9 : 8) : 6));
}
void op_iret() {
    // Pops IP, then PS, then the flags through v30_op_popf, which also checks for a pending
    // interrupt.
    R.ip = pop();
    R.sregs[V30_PS] = pop();
    charge(V30_BRANCH_PENALTY + 10);
    v30_op_popf();
}
void op_int3() {
    // Charges before the trap, so the trap's push and penalty are added on top.
    charge(9);
    v30_trap(3);
}
void op_int_imm() {
    int n = fetch();
    charge(10);
    v30_trap(n);
}
void op_into() {
    // Traps through vector 4 only when OF is set.
    if (OF()) {
        charge(13);
        v30_trap(4);
    } else {
        charge(6);
    }
}
void op_chkind() {
    // The register form is undefined. The lower bound is the word at the address and the upper
    // bound the word 2 bytes on; a value outside them traps through vector 5.
    int m = fetch();
    if (m >= 0xC0) return op_undefined();
    calc_ea(m);
    uint16_t v = uint16_t(reg_get<true>(m)), lo = rd16(v30_ea), hi = rd16(ea_plus2());
    if (v < lo || v > hi) {
        charge(20);
        v30_trap(5);
    } else {
        charge(13);
    }
}
void op_escape() {
    // Consumes the ModRM byte and costs 3.
    fetch();
    charge(3);
}
void op_lock() {
    // LOCK is a separate 1-cycle instruction; the instruction after it is dispatched on its own.
    v30_idle_skip_inhibit = 1;
    charge(1);
}
void op_hlt() {
    // Only ends the slice. IP is already past HLT, so the next v30_execute carries on after it.
    v30_icount = 0;
}

// ---- Shifts and rotates ------------------------------------------------------------------------

// Form 0: count from an immediate (C0h/C1h); 1: by one (D0h/D1h); 2: by CL (D2h/D3h).
template <bool W, int Form> void op_shift() {
    // The reg field selects ROL, ROR, RCL, RCR, SHL, SHR, nothing (6) or SAR.
    int m = fetch();
    uint32_t x = rm_get<W>(m);
    // Counts from an immediate or from CL are cut to 5 bits, so 33 becomes 1.
    int count = Form == 1 ? 1 : (Form == 0 ? fetch() : CL()) & 0x1F;
    int reg = (m >> 3) & 7;
    bool mem = m < 0xC0;
    int cost = Form == 1 ? (mem ? 3 : 1) : (mem ? 5 : 3);
    // By-CL rotates cost one extra cycle for each step.
    if (Form == 2 && reg < 4) cost += count;
    charge(cost);
    // A zero count or reg 6 is charged but changes nothing, flags included.
    if (count == 0 || reg == 6) return;
    constexpr uint32_t top = SIGNBIT<W>, mask = MASK<W>;
    uint32_t r = x;
    switch (reg) {
    case 0:
        for (int i = 0; i < count; i++) {
            uint32_t c = (r & top) ? 1 : 0;
            r = ((r << 1) | c) & mask;
            R.carry = int32_t(c);
        }
        break;
    case 1:
        for (int i = 0; i < count; i++) {
            uint32_t c = r & 1;
            r = (r >> 1) | (c ? top : 0);
            R.carry = int32_t(c);
        }
        break;
    case 2:
        for (int i = 0; i < count; i++) {
            uint32_t c = (r & top) ? 1 : 0;
            r = ((r << 1) | (CF() ? 1 : 0)) & mask;
            R.carry = int32_t(c);
        }
        break;
    case 3:
        for (int i = 0; i < count; i++) {
            uint32_t c = r & 1;
            r = (CF() ? top : 0) | (r >> 1);
            R.carry = int32_t(c);
        }
        break;
    case 4: {
        // A 64-bit shift fits any count up to 31. The carry is the last bit shifted out: byte
        // 81h<<1 gives 102h, so the result is 02h and CF is set.
        uint64_t wide = uint64_t(x) << count;
        r = uint32_t(wide) & mask;
        R.carry = int32_t((wide >> BITS<W>)&1);
        set_szp<W>(r);
        R.aux = 1;
        break;
    }
    case 5:
        // A byte shifted 9 to 16 places is already 0. A count above the width leaves CF clear, and
        // a count of 8 on a byte takes bit 7.
        r = count > 16 ? 0 : x >> count;
        R.carry = count > BITS<W> ? 0 : int32_t((x >> (count - 1)) & 1);
        set_szp<W>(r);
        R.aux = 1;
        break;
    default: {
        int32_t sx = W ? int32_t(int16_t(uint16_t(x))) : int32_t(int8_t(uint8_t(x)));
        // Cutting the count at 16 still fills every bit with the sign. Byte 80h shifted by 1 gives
        // C0h with CF clear.
        int c = count > 16 ? 16 : count;
        // Arithmetic shift of a negative value, written on the unsigned pattern.
        uint32_t ux = uint32_t(sx);
        uint32_t fill = sx < 0 ? ~(~0u >> c) : 0;
        r = ((ux >> c) | fill) & mask;
        uint32_t before_last = (ux >> (c - 1)) | (sx < 0 ? ~(~0u >> (c - 1)) : 0);
        R.carry = int32_t(before_last & 1);
        set_szp<W>(r);
        if (Form == 1 && W) R.aux = 1;
        break;
    }
    }
    // OF changes only for the by-one form. SHR copies the old top bit, SAR clears it, and the rest
    // set it when the top bit changed.
    if (Form == 1) {
        if (reg == 5)
            R.overflow = int32_t(x & top);
        else if (reg == 7)
            R.overflow = 0;
        else
            R.overflow = int32_t((r ^ x) & top);
    }
    rm_put<W>(m, r);
}

// ---- Group F6h/F7h: TEST NOT NEG MUL IMUL DIV IDIV
// -----------------------------------------------

template <bool W> void divide_error(int m, bool zero_divisor) {
    // The division cost is charged only for a zero divisor. A quotient that overflows costs just
    // the trap.
    v30_trap(0);
    if (zero_divisor) charge_rm(m, W ? 23 : 15, W ? 24 : 16);
}

template <bool W> void op_group3() {
    // The ModRM byte is fetched first because its reg field selects the operation.
    int m = fetch();
    int reg = (m >> 3) & 7;
    // Field 1 has no operation. It consumes the address bytes, fetches no immediate and charges
    // nothing.
    if (reg == 1) {
        if (m < 0xC0) calc_ea(m);
        return charge_nothing();
    }
    uint32_t x = rm_get<W>(m);
    switch (reg) {
    case 0: {
        uint32_t imm = W ? fetch16() : fetch();
        flags_logic<W>(x & imm);
        charge_rm(m, 1, 2);
        break;
    }
    case 2:
        rm_put<W>(m, ~x & MASK<W>);
        charge_rm(m, 1, 3);
        break;
    case 3: {
        // NEG: the flags of 0 - x (CF set for a nonzero operand, OF for 80h / 8000h).
        rm_put<W>(m, flags_sub<W>(0, x));
        charge_rm(m, 1, 3);
        break;
    }
    case 4:
        if (W) {
            // The 32-bit product is split into DW:AW. A byte multiply fills AW. CF and OF are set
            // when the high half is nonzero.
            uint32_t p = uint32_t(W_(V30_AW)) * x;
            W_(V30_AW) = uint16_t(p);
            W_(V30_DW) = uint16_t(p >> 16);
            R.carry = R.overflow = W_(V30_DW) != 0;
        } else {
            W_(V30_AW) = uint16_t(AL() * x);
            R.carry = R.overflow = AH() != 0;
        }
        charge_rm(m, 3, 4);
        break;
    case 5:
        if (W) {
            // CF and OF are set when the product does not fit in the signed lower half.
            int32_t p = int32_t(int16_t(W_(V30_AW))) * int32_t(int16_t(uint16_t(x)));
            W_(V30_AW) = uint16_t(uint32_t(p));
            W_(V30_DW) = uint16_t(uint32_t(p) >> 16);
            R.carry = R.overflow = p < -32768 || p > 32767;
        } else {
            int32_t p = int32_t(int8_t(AL())) * int32_t(int8_t(uint8_t(x)));
            W_(V30_AW) = uint16_t(uint32_t(p));
            R.carry = R.overflow = p < -128 || p > 127;
        }
        charge_rm(m, 3, 4);
        break;
    case 6: {
        // The word dividend is DW:AW and the byte one is AW. Example: AW=1000h divided by 10h
        // gives 100h, too big for AL, so it traps.
        uint32_t dividend = W ? (uint32_t(W_(V30_DW)) << 16 | W_(V30_AW)) : W_(V30_AW);
        if (x == 0) return divide_error<W>(m, true);
        uint32_t q = dividend / x, rem = dividend % x;
        // An overflowing quotient traps and changes no register.
        if (q > MASK<W>) return divide_error<W>(m, false);
        if (W) {
            W_(V30_AW) = uint16_t(q);
            W_(V30_DW) = uint16_t(rem);
        } else {
            AL() = uint8_t(q);
            AH() = uint8_t(rem);
        }
        charge_rm(m, W ? 23 : 15, W ? 24 : 16);
        break;
    }
    default: {
        // Signed division in 64 bits, so that the most negative dividend by -1 cannot overflow.
        int64_t dividend = W ? int64_t(int32_t(uint32_t(W_(V30_DW)) << 16 | W_(V30_AW)))
                             : int64_t(int16_t(W_(V30_AW)));
        // The quotient truncates toward zero and must lie in -128..127 or -32768..32767. AW=FF00h
        // (-256) divided by -1 gives 256 and traps.
        int64_t divisor = W ? int64_t(int16_t(uint16_t(x))) : int64_t(int8_t(uint8_t(x)));
        if (divisor == 0) return divide_error<W>(m, true);
        int64_t q = dividend / divisor, rem = dividend % divisor;
        int64_t lim = W ? 32768 : 128;
        if (q < -lim || q >= lim) return divide_error<W>(m, false);
        if (W) {
            W_(V30_AW) = uint16_t(uint64_t(q));
            W_(V30_DW) = uint16_t(uint64_t(rem));
        } else {
            AL() = uint8_t(uint64_t(q));
            AH() = uint8_t(uint64_t(rem));
        }
        charge_rm(m, W ? 24 : 17, W ? 25 : 18);
        break;
    }
    }
}

template <bool ByteImm> void op_imul_imm() {
    // 69h takes a word immediate and 6Bh a sign-extended byte. The word r/m times the immediate
    // goes into the reg-field register.
    int m = fetch();
    int32_t a = int16_t(uint16_t(rm_get<true>(m)));
    int32_t b = ByteImm ? int8_t(fetch()) : int16_t(fetch16());
    int32_t p = a * b;
    reg_set<true>(m, uint32_t(p) & 0xFFFF);
    R.carry = R.overflow = p < -32768 || p > 32767;
    charge_rm(m, 3, 4);
}

// ---- Groups FEh and FFh ------------------------------------------------------------------------

void op_group4() {
    // FEh: field 0 is INC and field 1 DEC of a byte. The other fields consume the address and
    // charge nothing.
    int m = fetch();
    int reg = (m >> 3) & 7;
    if (reg >= 2) {
        if (m < 0xC0) calc_ea(m);
        return charge_nothing();
    }
    rm_put<false>(m, inc_dec<false>(rm_get<false>(m), reg == 1));
    charge_rm(m, 1, 3);
}
void op_group5() {
    // Fields: 0/1 INC/DEC, 2 CALL near, 3 CALL far, 4 JMP near, 5 JMP far, 6 PUSH, 7 nothing.
    int m = fetch();
    int reg = (m >> 3) & 7;
    switch (reg) {
    case 0:
    case 1:
        rm_put<true>(m, inc_dec<true>(rm_get<true>(m), reg == 1));
        charge_rm(m, 1, 3);
        break;
    case 2: {
        // The target is read before the push, so an operand based on the stack sees the old SP.
        uint16_t t = uint16_t(rm_get<true>(m));
        push(uint16_t(R.ip));
        R.ip = t;
        charge_rm(m, 5, 6);
        break;
    }
    case 3:
    case 5: {
        // The far forms need memory, and the segment word comes 2 bytes after the offset.
        if (m >= 0xC0) return op_undefined();
        calc_ea(m);
        uint16_t ip = rd16(v30_ea), ps = rd16(ea_plus2());
        if (reg == 3) {
            push(R.sregs[V30_PS]);
            push(uint16_t(R.ip));
        }
        R.ip = ip;
        R.sregs[V30_PS] = ps;
        charge(reg == 3 ? 12 : 10);
        break;
    }
    case 4:
        R.ip = rm_get<true>(m);
        charge_rm(m, 4, 5);
        break;
    case 6:
        // PUSH SP pushes the value after the decrement, as opcode 54h does.
        push(uint16_t(m == 0xF4 ? W_(V30_SP) - 2 : rm_get<true>(m)));
        charge_rm(m, 1, 2);
        break;
    default:
        if (m < 0xC0) calc_ea(m);
        charge_nothing();
        break;
    }
}

// ---- Decimal adjustments -----------------------------------------------------------------------

template <bool Sub> void op_adj4() {
    // For opcodes 27h/2Fh: the low nibble is adjusted first, then the high one. Example: AL=9Ah
    // adding goes to A0h with AF set, then to 00h with CF set.
    uint8_t al = AL();
    if (AF() || (al & 0x0F) > 9) {
        // A carry (or borrow) out of this step sets CF as well: 99h + 61h gives 160h.
        const unsigned adjusted = Sub ? al - 6u : al + 6u;
        if (adjusted > 0xFF) R.carry = 1;
        al = uint8_t(adjusted);
        R.aux = 1;
    }
    // The test uses AL after the first step, and a carry from that step also forces it.
    if (CF() || al >= 0xA0) {
        al = uint8_t(Sub ? al - 0x60 : al + 0x60);
        R.carry = 1;
    }
    AL() = al;
    set_szp<false>(al);
    charge(10);
}
template <bool Sub> void op_adjb() {
    // AH takes the carry or borrow, and AL keeps only its low nibble.
    if (AF() || (AL() & 0x0F) > 9) {
        AH() = uint8_t(Sub ? AH() - 1 : AH() + 1);
        AL() = uint8_t((Sub ? AL() - 6 : AL() + 6) & 0x0F);
        R.aux = R.carry = 1;
    } else {
        AL() &= 0x0F;
        R.aux = R.carry = 0;
    }
    charge(9);
}
void op_cvtbd() {
    // The base byte is fetched and not used; the base is always 10. AL=4Fh (79) gives AH=7 and
    // AL=9, and the flags are taken from the whole of AW.
    fetch();
    uint8_t al = AL();
    AH() = al / 10;
    AL() = al % 10;
    R.sign = R.zero = R.parity = W_(V30_AW);
    charge(17);
}
void op_cvtdb() {
    // The base byte is ignored as well. AH=7 and AL=9 give AL=4Fh (79) and AH=0.
    fetch();
    AL() = uint8_t(AL() + AH() * 10);
    AH() = 0;
    set_szp<false>(AL());
    charge(6);
}

// ---- String instructions and repeat prefixes ---------------------------------------------------

inline uint16_t str_step(bool w) {
    // Steps back by 1 or 2 when DF is set. The value wraps at 16 bits, so adding it subtracts.
    return uint16_t(R.df ? (w ? -2 : -1) : (w ? 2 : 1));
}
inline uint32_t str_src() {
    // The source is IX in DS0 or the override segment. The destination is always IY in DS1 and
    // ignores any override.
    return data_base() + W_(V30_IX);
}
inline uint32_t str_dst() {
    return seg_base(V30_DS1) + W_(V30_IY);
}

template <bool W> void str_ins() {
    // The port number is DL.
    uint32_t port = DL();
    uint32_t v = ws_port_read(port);
    if (W) v |= uint32_t(ws_port_read(port + 1)) << 8;
    wr<W>(str_dst(), v);
    W_(V30_IY) = uint16_t(W_(V30_IY) + str_step(W));
}
template <bool W> void str_outs() {
    uint32_t v = rd<W>(str_src());
    ws_port_write(W_(V30_DW), uint8_t(v));
    if (W) ws_port_write(W_(V30_DW) + 1u, uint8_t(v >> 8));
    W_(V30_IX) = uint16_t(W_(V30_IX) + str_step(W));
}
template <bool W> void str_movs() {
    wr<W>(str_dst(), rd<W>(str_src()));
    W_(V30_IX) = uint16_t(W_(V30_IX) + str_step(W));
    W_(V30_IY) = uint16_t(W_(V30_IY) + str_step(W));
}
template <bool W> void str_cmps() {
    flags_sub<W>(rd<W>(str_src()), rd<W>(str_dst()));
    W_(V30_IX) = uint16_t(W_(V30_IX) + str_step(W));
    W_(V30_IY) = uint16_t(W_(V30_IY) + str_step(W));
}
template <bool W> void str_stos() {
    wr<W>(str_dst(), W ? W_(V30_AW) : AL());
    W_(V30_IY) = uint16_t(W_(V30_IY) + str_step(W));
}
template <bool W> void str_lods() {
    uint32_t v = rd<W>(str_src());
    if (W)
        W_(V30_AW) = uint16_t(v);
    else
        AL() = uint8_t(v);
    W_(V30_IX) = uint16_t(W_(V30_IX) + str_step(W));
}
template <bool W> void str_scas() {
    flags_sub<W>(W ? W_(V30_AW) : AL(), rd<W>(str_dst()));
    W_(V30_IY) = uint16_t(W_(V30_IY) + str_step(W));
}

enum StrKind : uint8_t { STR_PLAIN, STR_MOVE, STR_CMPBK, STR_CMPM };
// kind decides the extra cost per element under a repeat prefix, and whether ZF can stop it.
struct StrOp {
    V30Op element;
    int8_t cost;
    StrKind kind;
};
// The string instruction of an opcode byte, or null.
const StrOp* string_op(uint8_t op) {
    // 6Ch-6Fh map to rows 0-3 and A4h-AFh to rows 4-15. A8h/A9h (TEST) have null rows, so A5h
    // gives row 5 (MOVSW) and A8h gives null.
    static constexpr StrOp OPS[16] = {
        {str_ins<false>, 6, STR_PLAIN},  {str_ins<true>, 6, STR_PLAIN},
        {str_outs<false>, 7, STR_PLAIN}, {str_outs<true>, 7, STR_PLAIN},
        {str_movs<false>, 5, STR_MOVE},  {str_movs<true>, 5, STR_MOVE},
        {str_cmps<false>, 6, STR_CMPBK}, {str_cmps<true>, 6, STR_CMPBK},
        {nullptr, 0, STR_PLAIN},         {nullptr, 0, STR_PLAIN},
        {str_stos<false>, 3, STR_PLAIN}, {str_stos<true>, 3, STR_PLAIN},
        {str_lods<false>, 3, STR_PLAIN}, {str_lods<true>, 3, STR_PLAIN},
        {str_scas<false>, 4, STR_CMPM},  {str_scas<true>, 4, STR_CMPM},
    };
    int i = -1;
    if (op >= 0x6C && op <= 0x6F) i = op - 0x6C;
    if (op >= 0xA4 && op <= 0xAF) i = op - 0xA0;
    return i >= 0 && OPS[i].element ? &OPS[i] : nullptr;
}
template <int Index> void op_string() {
    // Index is the row, and the opcode is rebuilt from it. The opcode table uses only rows whose
    // entries are filled.
    static constexpr uint8_t OPCODE = Index < 4 ? 0x6C + Index : 0xA0 + Index;
    const StrOp* s = string_op(OPCODE);
    s->element();
    charge(s->cost);
}

// Repeats a string instruction under a repeat prefix, CW counting the elements.
void repeat_string(uint8_t prefix, const StrOp& s) {
    // Every element runs inside this one call, so v30_icount can go far below zero; each element
    // is still charged. A CW of 0 runs no element.
    bool compare = s.kind == STR_CMPBK || s.kind == STR_CMPM;
    int extra = 0;
    if (prefix == 0xF3) {
        charge(5);
        // Indexed by kind: plain 6, move 7, CMPBK 10, CMPM 9.
        static constexpr int F3_EXTRA[4] = {6, 7, 10, 9};
        extra = F3_EXTRA[s.kind];
    } else if (prefix == 0xF2) {
        charge(compare ? 5 : 2);
        extra = s.kind == STR_CMPBK ? 3 : s.kind == STR_CMPM ? 5 : 0;
    } else {
        charge(2);
    }
    // F3h stops a compare when ZF is clear and F2h when ZF is set. 64h stops when CF is set and
    // 65h when CF is clear, whatever the kind.
    while (W_(V30_CW) != 0) {
        s.element();
        charge(s.cost + extra);
        W_(V30_CW) = uint16_t(W_(V30_CW) - 1);
        bool stop;
        switch (prefix) {
        case 0xF3: stop = compare && !ZF(); break;
        case 0xF2: stop = compare && ZF(); break;
        case 0x64: stop = CF(); break;
        default: stop = !CF(); break;
        }
        if (stop) break;
    }
}

inline bool is_seg_prefix(uint8_t op) {
    // Matches 26h, 2Eh, 36h and 3Eh. Bits 4-3 give the segment index that seg_base takes.
    return (op & 0xE7) == 0x26;
}
inline bool is_rep_prefix(uint8_t op) {
    return op == 0xF2 || op == 0xF3 || op == 0x64 || op == 0x65;
}
extern const std::array<V30Op, 256> V30_OPCODE_TABLE;

// Runs the instruction that follows a prefix byte. Chains of prefixes are taken in this loop
// rather than by nested calls, so a long run of prefix bytes cannot exhaust the stack; after 16
// bytes with no instruction in sight the chain ends with IP back on the byte it did not run,
// which the next step of the execute loop starts afresh.
void run_prefixed(uint8_t op) {
    for (int chain = 0;; chain++) {
        // A 17th step with no instruction puts IP back one byte and charges nothing.
        if (chain > 15) {
            R.ip = (R.ip - 1) & 0xFFFF;
            charge_nothing();
            break;
        }
        if (is_seg_prefix(op)) {
            charge(1);
            v30_seg_override = true;
            v30_seg_override_base = seg_base((op >> 3) & 3);
            op = fetch();
            continue;
        }
        // A repeat prefix followed by an opcode that is not a string instruction loops again with
        // that opcode, which then runs unprefixed.
        if (is_rep_prefix(op)) {
            uint8_t prefix = op;
            op = fetch();
            if (is_seg_prefix(op)) {
                v30_seg_override = true;
                v30_seg_override_base = seg_base((op >> 3) & 3);
                charge(2);
                op = fetch();
            }
            if (const StrOp* s = string_op(op)) {
                repeat_string(prefix, *s);
                break;
            }
            continue;
        }
        // Every prefix byte has been consumed above, so the handler called here is never a prefix
        // handler and never reenters this loop.
        V30_OPCODE_TABLE[op]();
        break;
    }
    // Cleared after the instruction, so the override never reaches the next one.
    v30_seg_override = false;
}
template <int Seg> void op_seg_prefix() {
    // Rebuilds the prefix byte from Seg, the inverse of (op >> 3) & 3.
    run_prefixed(0x26 | Seg << 3);
}
template <uint8_t Prefix> void op_rep_prefix() {
    run_prefixed(Prefix);
}

// ---- Extended group 0Fh ------------------------------------------------------------------------

template <bool W> void bit_op(int op, bool imm_form) {
    // For 0Fh 10h-1Fh: bit 0 selects word size, bits 2-1 pick TEST1, CLR1, SET1 or NOT1, and 18h
    // and up take the bit number from an immediate.
    int m = fetch();
    uint32_t v = rm_get<W>(m);
    // The immediate follows the displacement bytes that rm_get already consumed. The bit number
    // wraps at the operand width.
    int bit = (imm_form ? fetch() : CL()) & (W ? 15 : 7);
    uint32_t b = 1u << bit;
    switch (op) {
    case 0:
        // Stored zero is 1 when the bit is set, so ZF is set only when the tested bit is 0.
        R.zero = (v & b) ? 1 : 0;
        R.carry = R.overflow = 0;
        break;
    case 1: rm_put<W>(m, v & ~b); break;
    case 2: rm_put<W>(m, v | b); break;
    default: rm_put<W>(m, v ^ b); break;
    }
    static constexpr int COST[2][4] = {{3, 5, 4, 4}, {4, 6, 5, 5}};
    charge(COST[imm_form][op]);
}

inline int bcd_value(uint8_t x) {
    // A packed BCD byte as 0-99: 47h gives 47.
    return (x >> 4) * 10 + (x & 0x0F);
}
// Kind 0 ADD4S, 1 SUB4S, 2 CMP4S.
void bcd_string(int kind) {
    // CL digits take (CL+1)/2 bytes, lowest first. The source comes from IX in DS0 or the override
    // segment, the destination from IY in DS1, and CMP4S writes nothing.
    int n = (CL() + 1) / 2;
    R.carry = 0;
    // Stored zero becomes 1 when any result byte is nonzero, so ZF stays set only when every byte
    // is 00h. CL=0 touches no byte.
    R.zero = 0;
    uint32_t src = data_base(), dst = seg_base(V30_DS1);
    for (int i = 0; i < n; i++) {
        uint8_t s = rd8(src + uint16_t(W_(V30_IX) + i));
        uint32_t t_addr = dst + uint16_t(W_(V30_IY) + i);
        uint8_t t = rd8(t_addr);
        int v;
        if (kind == 0) {
            // 58h plus 67h is 125: the byte becomes 25h and the carry moves on to the next byte.
            v = bcd_value(s) + bcd_value(t) + R.carry;
            R.carry = v > 99;
            v %= 100;
        } else {
            v = bcd_value(t) - R.carry - bcd_value(s);
            R.carry = v < 0;
            if (v < 0) v += 100;
        }
        uint8_t out = uint8_t((v / 10) * 16 + (v % 10));
        if (kind != 2) ws_write_byte(t_addr, out);
        if (out != 0) R.zero = 1;
    }
    charge(7);
}

void op_extended() {
    uint8_t b = fetch();
    if (b >= 0x10 && b <= 0x1F) {
        if (b & 1)
            bit_op<true>((b >> 1) & 3, b >= 0x18);
        else
            bit_op<false>((b >> 1) & 3, b >= 0x18);
        return;
    }
    switch (b) {
    case 0x20: bcd_string(0); break;
    case 0x22: bcd_string(1); break;
    case 0x26: bcd_string(2); break;
    // ROL4: the r/m byte moves up a nibble and takes AL's low nibble. Its old high nibble becomes
    // AL's low nibble: 12h with AL=x5h gives 25h and AL=x1h.
    case 0x28: {
        int m = fetch();
        uint32_t v = rm_get<false>(m);
        rm_put<false>(m, ((v << 4) | (AL() & 0x0F)) & 0xFF);
        AL() = uint8_t((AL() & 0xF0) | (v >> 4));
        charge_rm(m, 15, 9);
        break;
    }
    // ROR4: the same rotation in the other direction. AL's low nibble becomes the high nibble of
    // the r/m byte, and the byte's old low nibble goes to AL.
    case 0x2A: {
        int m = fetch();
        uint32_t v = rm_get<false>(m);
        rm_put<false>(m, (v >> 4) | ((AL() & 0x0F) << 4));
        AL() = uint8_t((AL() & 0xF0) | (v & 0x0F));
        charge_rm(m, 19, 13);
        break;
    }
    // These consume one more byte and charge nothing.
    case 0x31:
    case 0x33:
    case 0xE0:
    case 0xF0:
    case 0xFF:
        fetch();
        charge_nothing();
        break;
    case 0x92: charge(2); break;
    default: charge_nothing(); break;
    }
}

// ---- The opcode table --------------------------------------------------------------------------

#define ALU_ROW(op)                                                                                \
    op_alu<op, 0>, op_alu<op, 1>, op_alu<op, 2>, op_alu<op, 3>, op_alu<op, 4>, op_alu<op, 5>
#define EIGHT(f) f<0>, f<1>, f<2>, f<3>, f<4>, f<5>, f<6>, f<7>

// One-parameter wrappers, so EIGHT can list INC and DEC.
template <int R16> void op_inc_reg() {
    op_incdec_reg<R16, false>();
}
template <int R16> void op_dec_reg() {
    op_incdec_reg<R16, true>();
}

// Indexed by the opcode byte. v30_execute and run_prefixed dispatch through it.
const std::array<V30Op, 256> V30_OPCODE_TABLE = {{
    // 00
    ALU_ROW(0),
    op_push_sreg<V30_DS1, V30_BRANCH_PENALTY + 2>,
    op_pop_sreg<V30_DS1, V30_BRANCH_PENALTY + 3>,
    ALU_ROW(1),
    op_push_sreg<V30_PS, 2>,
    op_extended,
    // 10
    ALU_ROW(2),
    op_push_sreg<V30_SS, 2>,
    op_pop_sreg<V30_SS, 3>,
    ALU_ROW(3),
    op_push_sreg<V30_DS0, 2>,
    op_pop_sreg<V30_DS0, 3>,
    // 20
    ALU_ROW(4),
    op_seg_prefix<V30_DS1>,
    op_adj4<false>,
    ALU_ROW(5),
    op_seg_prefix<V30_PS>,
    op_adj4<true>,
    // 30
    ALU_ROW(6),
    op_seg_prefix<V30_SS>,
    op_adjb<false>,
    ALU_ROW(7),
    op_seg_prefix<V30_DS0>,
    op_adjb<true>,
    // 40
    EIGHT(op_inc_reg),
    EIGHT(op_dec_reg),
    // 50
    EIGHT(op_push_reg),
    EIGHT(op_pop_reg),
    // 60
    op_pusha,
    op_popa,
    op_chkind,
    op_undefined,
    op_rep_prefix<0x64>,
    op_rep_prefix<0x65>,
    op_undefined,
    op_undefined,
    op_push_imm<false>,
    op_imul_imm<false>,
    op_push_imm<true>,
    op_imul_imm<true>,
    op_string<0>,
    op_string<1>,
    op_string<2>,
    op_string<3>,
    // 70
    op_jcc<0>,
    op_jcc<1>,
    op_jcc<2>,
    op_jcc<3>,
    op_jcc<4>,
    op_jcc<5>,
    op_jcc<6>,
    op_jcc<7>,
    op_jcc<8>,
    op_jcc<9>,
    op_jcc<10>,
    op_jcc<11>,
    op_jcc<12>,
    op_jcc<13>,
    op_jcc<14>,
    op_jcc<15>,
    // 80
    op_alu_imm<0x80>,
    op_alu_imm<0x81>,
    op_alu_imm<0x82>,
    op_alu_imm<0x83>,
    op_test_rm<false>,
    op_test_rm<true>,
    op_xchg_rm<false>,
    op_xchg_rm<true>,
    op_mov_rm<false, false>,
    op_mov_rm<true, false>,
    op_mov_rm<false, true>,
    op_mov_rm<true, true>,
    op_mov_rm_sreg,
    op_lea,
    op_mov_sreg_rm,
    op_pop_rm,
    // 90
    op_nop,
    op_xchg_aw<1>,
    op_xchg_aw<2>,
    op_xchg_aw<3>,
    op_xchg_aw<4>,
    op_xchg_aw<5>,
    op_xchg_aw<6>,
    op_xchg_aw<7>,
    op_cvtbw,
    op_cvtwl,
    op_call_far,
    op_poll,
    v30_op_pushf,
    v30_op_popf,
    op_sahf,
    op_lahf,
    // A0
    op_mov_moffs<false, true>,
    op_mov_moffs<true, true>,
    op_mov_moffs<false, false>,
    op_mov_moffs<true, false>,
    op_string<4>,
    op_string<5>,
    op_string<6>,
    op_string<7>,
    op_test_acc<false>,
    op_test_acc<true>,
    op_string<10>,
    op_string<11>,
    op_string<12>,
    op_string<13>,
    op_string<14>,
    op_string<15>,
    // B0
    EIGHT(op_mov_r8_imm),
    EIGHT(op_mov_r16_imm),
    // C0
    op_shift<false, 0>,
    op_shift<true, 0>,
    op_ret<false, true>,
    op_ret<false, false>,
    op_load_pointer<V30_DS1>,
    op_load_pointer<V30_DS0>,
    op_mov_rm_imm<false>,
    op_mov_rm_imm<true>,
    op_prepare,
    op_dispose,
    op_ret<true, true>,
    op_ret<true, false>,
    op_int3,
    op_int_imm,
    op_into,
    op_iret,
    // D0
    op_shift<false, 1>,
    op_shift<true, 1>,
    op_shift<false, 2>,
    op_shift<true, 2>,
    op_cvtbd,
    op_cvtdb,
    op_salc,
    op_trans,
    op_escape,
    op_escape,
    op_escape,
    op_escape,
    op_escape,
    op_escape,
    op_escape,
    op_escape,
    // E0
    op_loop<0>,
    op_loop<1>,
    op_loop<2>,
    op_loop<3>,
    op_in<false, false>,
    op_in<true, false>,
    op_out<false, false>,
    op_out<true, false>,
    op_call_near,
    op_jmp_near,
    op_jmp_far,
    op_jmp_short,
    op_in<false, true>,
    op_in<true, true>,
    op_out<false, true>,
    op_out<true, true>,
    // F0
    op_lock,
    op_undefined,
    op_rep_prefix<0xF2>,
    op_rep_prefix<0xF3>,
    op_hlt,
    op_flag<0>,
    op_group3<false>,
    op_group3<true>,
    op_flag<1>,
    op_flag<2>,
    op_flag<3>,
    op_flag<4>,
    op_flag<5>,
    op_flag<6>,
    op_group4,
    op_group5,
}};

#undef ALU_ROW
#undef EIGHT

constexpr std::array<uint8_t, 256> make_parity() {
    // 1 when the count of set bits is even: 03h gives 1 and 07h gives 0.
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        int n = 0;
        for (int b = 0; b < 8; b++)
            n += (i >> b) & 1;
        t[i] = (n & 1) ? 0 : 1;
    }
    return t;
}
constexpr std::array<uint8_t, 256> V30_PARITY = make_parity();

} // namespace

uint16_t v30_flag_word() {
    // mf is not part of the word, so bits 1 and 15 read 0.
    return uint16_t((CF() ? 0x001 : 0) | (PF() ? 0x004 : 0) | (AF() ? 0x010 : 0) |
                    (ZF() ? 0x040 : 0) | (SF() ? 0x080 : 0) | (R.tf ? 0x100 : 0) |
                    (R.iflag ? 0x200 : 0) | (R.df ? 0x400 : 0) | (OF() ? 0x800 : 0));
}

void v30_op_pushf() {
    // Also used by enter_interrupt, so each interrupt entry pays these 2 cycles.
    push(v30_flag_word());
    charge(2);
}

void v30_op_popf() {
    // Restoring the flags can set IF, so the bus checks for a pending interrupt right away.
    flags_from_word(pop());
    charge(3);
    ws_check_irq();
}

void v30_reset() {
    // Clears every register, then restores the tag and the non-zero start values.
    std::memset(&R, 0, sizeof R);
    std::memcpy(R.tag, "CPU", 4);
    v30_idle_skip_inhibit = 0;
    // With IP at 0, the first fetch comes from FFFF0h.
    R.sregs[V30_PS] = 0xFFFF;
    std::memcpy(v30_parity_table, V30_PARITY.data(), 256);
    // Stored zero 1 and parity 1 mean ZF and PF start clear.
    R.zero = 1;
    R.parity = 1;
    R.mf = 1;
    v30_seg_override = false;
}

int v30_execute(int cycles) {
    // The free-run count restarts for each slice.
    v30_icount = cycles;
    v30_free_run = 0;
    // Each instruction started runs to its end, so the cycles used can exceed the request; the
    // return value counts the overrun.
    while (v30_icount > 0)
        V30_OPCODE_TABLE[fetch()]();
    return cycles - v30_icount;
}

int v30_irq(uint32_t vector_address) {
    // Returns 0 without entering when IF is clear; the caller keeps the request.
    if (!R.iflag) return 0;
    enter_interrupt(vector_address);
    return 1;
}

void v30_trap(int n) {
    // The vector lives at n×4 in linear memory, and n is cut to a byte.
    enter_interrupt(uint32_t(n & 0xFF) * 4);
}

void v30_set_register(int index, uint32_t value) {
    uint16_t v = uint16_t(value);
    // Index 1 is IP, 2-9 the word registers in R.regs order, 10 the flag word (followed by an
    // interrupt check), 11-14 the segment registers and 15 the spare field at full 32 bits. Any
    // other index is ignored.
    if (index == 1)
        R.ip = v;
    else if (index >= 2 && index <= 9)
        R.regs[index - 2] = v;
    else if (index == 10) {
        flags_from_word(v);
        ws_check_irq();
    } else if (index >= 11 && index <= 14)
        R.sregs[index - 11] = v;
    else if (index == 15)
        R.spare = value;
}

V30State* v30_state_block(int* size_out) {
    // size_out may be null. The pointer is the live record, not a copy.
    if (size_out) *size_out = int(sizeof(V30State));
    return &R;
}
