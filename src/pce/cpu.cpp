// The HuC6280 CPU: a 65C02-family interpreter in one switch over the opcode, with the chip's bank
// mapper (MPR0-7), block transfers, VDC store instructions and the SET (T flag) memory mode. Flags
// N, V and Z are held lazily in holder bytes; C, I and D live in P.
#include <initializer_list>

#include "pce/pce.h"

namespace {

constexpr uint8_t FLAG_C = 0x01;
constexpr uint8_t FLAG_Z = 0x02;
constexpr uint8_t FLAG_I = 0x04;
constexpr uint8_t FLAG_D = 0x08;
constexpr uint8_t FLAG_B = 0x10;
constexpr uint8_t FLAG_V = 0x40;
constexpr uint8_t FLAG_N = 0x80;

// Base cycles by opcode.
constexpr uint8_t HUC_CYCLES[256] = {
    8, 7, 3, 4,  6, 4, 6, 7, 3, 2, 2, 0, 7, 5, 7, 6, // 0_
    2, 7, 7, 4,  6, 4, 6, 7, 2, 5, 2, 0, 7, 5, 7, 6, // 1_
    7, 7, 3, 4,  4, 4, 6, 7, 3, 2, 2, 0, 5, 5, 7, 6, // 2_
    2, 7, 7, 0,  4, 4, 6, 7, 2, 5, 2, 0, 5, 5, 7, 6, // 3_
    7, 7, 3, 4,  8, 4, 6, 7, 3, 2, 2, 0, 4, 5, 7, 6, // 4_
    2, 7, 7, 5,  0, 4, 6, 7, 2, 5, 3, 0, 0, 5, 7, 6, // 5_
    7, 7, 2, 0,  4, 4, 6, 7, 3, 2, 2, 0, 7, 5, 7, 6, // 6_
    2, 7, 7, 17, 4, 4, 6, 7, 2, 5, 3, 0, 7, 5, 7, 6, // 7_
    4, 7, 2, 7,  4, 4, 4, 7, 2, 2, 2, 0, 5, 5, 5, 6, // 8_
    2, 7, 7, 8,  4, 4, 4, 7, 2, 5, 2, 0, 5, 5, 5, 6, // 9_
    2, 7, 2, 7,  4, 4, 4, 7, 2, 2, 2, 0, 5, 5, 5, 6, // A_
    2, 7, 7, 8,  4, 4, 4, 7, 2, 5, 2, 0, 5, 5, 5, 6, // B_
    2, 7, 2, 17, 4, 4, 6, 7, 2, 2, 2, 0, 5, 5, 7, 6, // C_
    2, 7, 7, 17, 0, 4, 6, 7, 2, 5, 3, 0, 0, 5, 7, 6, // D_
    2, 7, 0, 17, 4, 4, 6, 7, 2, 2, 2, 0, 5, 5, 7, 6, // E_
    2, 7, 7, 17, 2, 4, 6, 7, 2, 5, 3, 0, 0, 5, 7, 6, // F_
};
static_assert(sizeof HUC_CYCLES == 256, "one entry per opcode");

// Opcodes that SET turns into zero-page-by-X operations: ORA, AND, EOR and ADC in all nine forms.
constexpr bool huc_is_t_opcode(uint8_t op) {
    const uint8_t group = op & 0xE0;
    if (group != 0x00 && group != 0x20 && group != 0x40 && group != 0x60) return false;
    const uint8_t low = op & 0x1F;
    return (low & 0x03) == 0x01 || low == 0x12;
}
static_assert(huc_is_t_opcode(0x69) && huc_is_t_opcode(0x72) && huc_is_t_opcode(0x01) &&
                  huc_is_t_opcode(0x5D) && !huc_is_t_opcode(0xA9) && !huc_is_t_opcode(0x6A) &&
                  !huc_is_t_opcode(0x22),
              "T opcodes");

// Reads straight through the page table with no I/O decode; used for opcode fetches, operands and
// vectors.
inline uint8_t peek8(uint16_t a) {
    return pce_map.page[a >> 13][a & 0x1FFF];
}
inline uint16_t peek16(uint16_t a) {
    // At offset 0x1FFF the high byte sits in the next page: 0x3FFF reads its low byte from page 1
    // and its high byte from 0x4000 in page 2.
    if ((a & 0x1FFF) != 0x1FFF) { // both bytes in one page
        const uint8_t* p = pce_map.page[a >> 13] + (a & 0x1FFF);
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    return static_cast<uint16_t>(peek8(a) | peek8(static_cast<uint16_t>(a + 1)) << 8);
}
// The zero page, and the stack at offset 0x100, are reached directly, not through the page table
// or the I/O decode.
inline uint8_t* zp() {
    return pce_map.zero_page;
}
inline uint16_t zp_pointer(uint8_t z) {
    // both bytes come from the zero page: a pointer at 0xFF takes its high byte from 0x00
    return static_cast<uint16_t>(zp()[z] | zp()[static_cast<uint8_t>(z + 1)] << 8);
}

// Stores, then moves S down; S wraps within 8 bits, so the stack stays in the 256 bytes at offset
// 0x100.
inline void push(HucRegs& r, uint8_t v) {
    zp()[0x100 + r.s] = v;
    r.s = static_cast<uint8_t>(r.s - 1);
}
// The mirror of push: S moves up first.
inline uint8_t pull(HucRegs& r) {
    r.s = static_cast<uint8_t>(r.s + 1);
    return zp()[0x100 + r.s];
}
// N is read from bit 7 of n_holder, and Z is set when z_holder is 0, so one byte stands for both.
inline void set_nz(HucRegs& r, uint8_t v) {
    r.n_holder = v;
    r.z_holder = v;
}

inline uint8_t imm(uint16_t& pc) {
    return peek8(pc++);
}
inline uint16_t abs16(uint16_t& pc) {
    const uint16_t a = peek16(pc);
    pc = static_cast<uint16_t>(pc + 2);
    return a;
}

// Effective addresses of the addressing modes that go through the bus.
inline uint16_t ea_abs(uint16_t& pc) {
    return abs16(pc);
}
// Indexing wraps at 16 bits: 0xFFFF plus X = 1 gives 0x0000.
inline uint16_t ea_abx(const HucRegs& r, uint16_t& pc) {
    return static_cast<uint16_t>(abs16(pc) + r.x);
}
inline uint16_t ea_aby(const HucRegs& r, uint16_t& pc) {
    return static_cast<uint16_t>(abs16(pc) + r.y);
}
// The index is added in 8 bits, so operand 0xFE with X = 3 takes its pointer from 0x01.
inline uint16_t ea_izx(const HucRegs& r, uint16_t& pc) {
    return zp_pointer(static_cast<uint8_t>(imm(pc) + r.x));
}
// Y is added after the pointer is fetched, in 16 bits.
inline uint16_t ea_izy(const HucRegs& r, uint16_t& pc) {
    return static_cast<uint16_t>(zp_pointer(imm(pc)) + r.y);
}
inline uint16_t ea_iz(const HucRegs&, uint16_t& pc) {
    return zp_pointer(imm(pc));
}
inline uint8_t zp_x(const HucRegs& r, uint16_t& pc) {
    return static_cast<uint8_t>(imm(pc) + r.x);
}
inline uint8_t zp_y(const HucRegs& r, uint16_t& pc) {
    return static_cast<uint8_t>(imm(pc) + r.y);
}

// In decimal mode each nibble past 9 is corrected by 6, V is left as it was, and the operation
// costs one cycle more. 0x19 + 0x28 gives a low sum of 17, 23 after the correction, which carries
// into a high sum of 4, so 0x47.
inline uint8_t adc(HucRegs& r, uint8_t acc, uint8_t v, int& cycles) {
    const int c = r.p & FLAG_C;
    if (r.p & FLAG_D) {
        int lo = (acc & 0x0F) + (v & 0x0F) + c;
        int carry = 0;
        if (lo > 9) {
            lo += 6;
        }
        if (lo > 0x0F) carry = 1;
        int hi = (acc >> 4) + (v >> 4) + carry;
        if (hi > 9) hi += 6;
        const uint8_t result = static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
        r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (hi > 0x0F ? FLAG_C : 0));
        set_nz(r, result);
        cycles += 1;
        return result;
    }
    // V is set when both operands share a sign and the sum does not, and it is stored at bit 6
    // where branches and pack_p read it: 0x50 + 0x50 = 0xA0 sets it. t is at most 0x1FF, so t >> 8
    // is the carry.
    const int t = acc + v + c;
    r.v_holder = static_cast<uint8_t>((~(acc ^ v) & (acc ^ t) & 0x80) >> 1);
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (t >> 8));
    set_nz(r, static_cast<uint8_t>(t));
    return static_cast<uint8_t>(t);
}

// C set means no borrow. In decimal mode a negative nibble is corrected by 6: 0x42 - 0x15 with C
// set gives a low difference of -3, then -9, whose low nibble is 7. The high difference is 4 - 1 -
// 1 = 2, so the result is 0x27.
inline uint8_t sbc(HucRegs& r, uint8_t acc, uint8_t v, int& cycles) {
    const int borrow = (r.p & FLAG_C) ? 0 : 1;
    if (r.p & FLAG_D) {
        int lo = (acc & 0x0F) - (v & 0x0F) - borrow;
        int lo_borrow = 0;
        if (lo < 0) {
            lo -= 6;
            lo_borrow = 1;
        }
        int hi = (acc >> 4) - (v >> 4) - lo_borrow;
        const bool no_borrow = hi >= 0;
        if (hi < 0) hi -= 6;
        const uint8_t result = static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
        r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (no_borrow ? FLAG_C : 0));
        set_nz(r, result);
        cycles += 1;
        return result;
    }
    const int t = acc - v - borrow;
    // V is set when the operands differ in sign and the result's sign differs from acc's; C stays
    // set unless the difference went below 0.
    r.v_holder = static_cast<uint8_t>(((acc ^ v) & (acc ^ t) & 0x80) >> 1);
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (t >= 0 ? FLAG_C : 0));
    set_nz(r, static_cast<uint8_t>(t));
    return static_cast<uint8_t>(t);
}

// Unsigned compare: C is set when reg >= v, N and Z come from the 8-bit difference, and V is
// untouched.
inline void compare(HucRegs& r, uint8_t reg, uint8_t v) {
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (reg >= v ? FLAG_C : 0));
    set_nz(r, static_cast<uint8_t>(reg - v));
}
// N and V come from bits 7 and 6 of the operand itself, and Z from mask AND operand; the TST forms
// pass their immediate as the mask.
inline void bit_test(HucRegs& r, uint8_t mask, uint8_t v) {
    r.n_holder = v;
    r.v_holder = v;
    r.z_holder = mask & v;
}

inline uint8_t asl(HucRegs& r, uint8_t v) {
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (v >> 7));
    v = static_cast<uint8_t>(v << 1);
    set_nz(r, v);
    return v;
}
inline uint8_t lsr(HucRegs& r, uint8_t v) {
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (v & 1));
    v = static_cast<uint8_t>(v >> 1);
    set_nz(r, v);
    return v;
}
inline uint8_t rol(HucRegs& r, uint8_t v) {
    const uint8_t c = r.p & FLAG_C;
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (v >> 7));
    v = static_cast<uint8_t>((v << 1) | c);
    set_nz(r, v);
    return v;
}
inline uint8_t ror(HucRegs& r, uint8_t v) {
    const uint8_t c = r.p & FLAG_C;
    r.p = static_cast<uint8_t>((r.p & ~FLAG_C) | (v & 1));
    v = static_cast<uint8_t>((v >> 1) | (c << 7));
    set_nz(r, v);
    return v;
}
inline uint8_t inc(HucRegs& r, uint8_t v) {
    v = static_cast<uint8_t>(v + 1);
    set_nz(r, v);
    return v;
}
inline uint8_t dec(HucRegs& r, uint8_t v) {
    v = static_cast<uint8_t>(v - 1);
    set_nz(r, v);
    return v;
}
// N and V come from the memory byte before the change, and Z from the stored result.
inline uint8_t tsb(HucRegs& r, uint8_t v) {
    const uint8_t result = v | r.a;
    r.n_holder = v;
    r.v_holder = v;
    r.z_holder = result;
    return result;
}
inline uint8_t trb(HucRegs& r, uint8_t v) {
    const uint8_t result = v & static_cast<uint8_t>(~r.a);
    r.n_holder = v;
    r.v_holder = v;
    r.z_holder = result;
    return result;
}

// The offset byte is consumed either way. A taken branch costs 2 more cycles and counts from the
// address after the offset, so offset 0xFE at 0x2000 jumps back to 0x2000.
inline int branch(uint16_t& pc, bool taken) {
    const int8_t offset = static_cast<int8_t>(imm(pc));
    if (!taken) return 0;
    pc = static_cast<uint16_t>(pc + offset);
    return 2;
}

// Block transfer: source and destination steps per byte (0 keep, 1 up, -1 down, 2 alternate).
// Out of line and given its operands by value, so that the PC stays in a register elsewhere.
__attribute__((noinline)) int block_move(uint16_t source, uint16_t dest, uint16_t length,
                                         int source_step, int dest_step) {
    // Length 0 moves 65536 bytes. A step of 2 toggles between the base address and the one after
    // it, while the base stays put.
    uint32_t count = length ? length : 0x10000u;
    uint16_t source_alt = 0;
    uint16_t dest_alt = 0;
    for (; count; --count) {
        // Both sides go through pce_mem_read and pce_mem_write, so a move may reach I/O registers.
        pce_mem_write(static_cast<uint16_t>(dest + dest_alt),
                      pce_mem_read(static_cast<uint16_t>(source + source_alt)));
        if (source_step == 2)
            source_alt ^= 1;
        else
            source = static_cast<uint16_t>(source + source_step);
        if (dest_step == 2)
            dest_alt ^= 1;
        else
            dest = static_cast<uint16_t>(dest + dest_step);
    }
    // 6 cycles per byte, so length 3 costs 18; a zero length reports 0, and the caller charges it
    // through no_time.
    return 6 * length;
}

// Instructions that take no time in a line; 65536 of them in one line (code of undefined
// opcodes or empty block moves) would stop the line from ending, so the next one takes a cycle.
uint32_t huc_zero_run = 0;
// Counts the line's zero-cost instructions; every 65536th of them costs one cycle. The frame loop
// resets the count at each line.
inline int no_time() {
    if (++huc_zero_run < 0x10000) return 0;
    huc_zero_run = 0;
    return 1;
}

// Data accesses of the CPU: the I/O page sees the cycle counter of the instruction's start.
inline uint8_t cpu_read(const HucRegs& r, uint16_t address) {
    // RAM and ROM pages are read directly. For an I/O read, the running registers may be a local
    // copy, so the instruction's cycle counter is first stored in pce_state->regs for the unit
    // that reads it.
    const uint8_t* bank = pce_map.page[address >> 13];
    if (bank != pce_map.io) return bank[address & 0x1FFF];
    pce_state->regs.cycle_counter = r.cycle_counter;
    return pce_io_read(address);
}
inline void cpu_write(const HucRegs& r, uint16_t address, uint8_t value) {
    // write_page is null for the I/O page, the open bank and large-ROM pages (see huc_map_page),
    // so their writes take the special path.
    uint8_t* plain = pce_map.write_page[address >> 13];
    if (plain) {
        plain[address & 0x1FFF] = value;
        return;
    }
    pce_state->regs.cycle_counter = r.cycle_counter;
    pce_mem_write_special(address, value);
}

// The three operand words of a block transfer, then the transfer.
inline int block_move(const HucRegs& r, uint16_t& pc, int source_step, int dest_step) {
    // The three operand words are read in order: source, destination, length.
    const uint16_t source = abs16(pc);
    const uint16_t dest = abs16(pc);
    const uint16_t length = abs16(pc);
    pce_state->regs.cycle_counter = r.cycle_counter;
    const int cycles = block_move(source, dest, length, source_step, dest_step);
    return cycles ? cycles : no_time();
}

// Z is set when z_holder is 0, and B only when asked, as PHP and BRK do. Bit 5 is always 0 in the
// packed byte.
inline uint8_t pack_p(const HucRegs& r, bool b_flag) {
    return static_cast<uint8_t>((r.n_holder & FLAG_N) | (r.v_holder & FLAG_V) |
                                (b_flag ? FLAG_B : 0) | (r.p & (FLAG_D | FLAG_I | FLAG_C)) |
                                (r.z_holder == 0 ? FLAG_Z : 0));
}

// Feeding P to the holders keeps N at bit 7 and V at bit 6; z_holder is 0 exactly when Z was set.
inline void unpack_p(HucRegs& r, uint8_t p) {
    r.p = p;
    r.v_holder = p;
    r.n_holder = p;
    r.z_holder = (p & FLAG_Z) ? 0 : 1;
}

inline void interrupt(HucRegs& r, int kind) {
    if (kind != 2 && (r.p & FLAG_I)) {
        r.pending = static_cast<uint8_t>(r.pending | kind);
        return;
    }
    push(r, static_cast<uint8_t>(r.pc >> 8));
    push(r, static_cast<uint8_t>(r.pc));
    push(r, pack_p(r, false));
    r.cycles_left -= 7;
    r.p &= static_cast<uint8_t>(~FLAG_D);
    if (kind != 2) r.p |= FLAG_I;
    uint16_t vector = 0xFFFC;
    if (kind == 1) vector = 0xFFF8;
    if (kind == 4) vector = 0xFFFA;
    if (kind == 8) vector = 0xFFF6;
    r.pc = peek16(vector);
}

inline void check_irq(HucRegs& r) {
    // At most one pending request is taken per call, in the order 4, 1, 8; saved_budget and
    // saved_flag are set before it is taken.
    if (!r.pending || (r.p & FLAG_I)) return;
    r.saved_budget = r.cycles_left;
    r.saved_flag = 1;
    for (int kind : {4, 1, 8}) {
        if (r.pending & kind) {
            r.pending = static_cast<uint8_t>(r.pending & ~kind);
            interrupt(r, kind);
            return;
        }
    }
}

// A set mask bit stores A in that MPR and remaps its page at once.
template <int I> inline void tam(HucRegs& r, uint8_t mask) {
    if (mask & (1u << I)) {
        r.mpr[I] = r.a;
        huc_map_page(I, r.a);
    }
}

// A jump to itself (BRA -2 or JMP to its own address) only lets time pass: its repetitions up
// to the next timer tick or the end of the line are taken at once, with the same result as
// running them one by one.
inline int self_loop_cycles(const HucRegs& r, int each) {
    // With each = 3, cycles_left = 10 and 100 cycles since the last tick of a 1000-cycle period,
    // there are 4 repetitions to the line end and 300 to the tick, so 12 cycles. When a tick is
    // already due, only one repetition is taken.
    const int32_t to_line_end = (r.cycles_left + each - 1) / each;
    const uint32_t since_tick = r.cycle_counter - pce_map.last_timer_tick;
    const uint32_t period = pce_map.timer_period;
    const int32_t to_tick =
        since_tick >= period ? 1 : static_cast<int32_t>((period - since_tick + each - 1) / each);
    const int32_t n = to_line_end < to_tick ? to_line_end : to_tick;
    // At least one repetition is charged, so the instruction's own cost is always counted.
    return each * (n > 0 ? n : 1);
}

// The wait loop that polls a memory byte for a change made by an interrupt while it counts a
// 16-bit word (the library's vertical-blank wait):
//   loop: INC lo; BNE +3; INC hi; CMP flag; BEQ loop
// Entered after its BEQ was taken (the Z flag may also come from an RTI into the loop). While A
// equals the flag byte and the three bytes are plain memory apart from each other and from the
// code, every round before the next timer tick or line end does the same thing and leaves the
// flags of its CMP, so the rounds are counted at once: 20 cycles each, 25 when the low byte
// wraps. Returns their cycles; the round that meets the event runs instruction by instruction.
__attribute__((noinline)) int32_t poll_loop_cycles(uint16_t loop, uint8_t a, int32_t left,
                                                   uint32_t counter) {
    // The loop's opcodes and fixed operands; the zero bytes at OPERAND positions stand for
    // addresses taken from the code and are not compared.
    static constexpr uint8_t SHAPE[13] = {0xEE, 0,    0, 0xD0, 0x03, 0xEE, 0,
                                          0,    0xCD, 0, 0,    0xF0, 0xF3};
    static constexpr bool OPERAND[13] = {false, true,  true, false, false, false, true,
                                         true,  false, true, true,  false, false};
    // The 13 bytes must lie within one 8 KB page, so a start past offset 0x1FF3 is left to run
    // normally.
    if ((loop & 0x1FFF) > 0x2000 - sizeof SHAPE) return 0;
    const uint8_t* code = pce_map.page[loop >> 13] + (loop & 0x1FFF);
    for (size_t i = 0; i < sizeof SHAPE; ++i)
        if (!OPERAND[i] && code[i] != SHAPE[i]) return 0;
    // Little-endian operands of the two INCs and the CMP.
    const uint16_t lo_at = static_cast<uint16_t>(code[1] | code[2] << 8);
    const uint16_t hi_at = static_cast<uint16_t>(code[6] | code[7] << 8);
    const uint16_t flag_at = static_cast<uint16_t>(code[9] | code[10] << 8);
    uint8_t* lo_page = pce_map.write_page[lo_at >> 13];
    uint8_t* hi_page = pce_map.write_page[hi_at >> 13];
    const uint8_t* flag_page = pce_map.page[flag_at >> 13];
    // Both counters must be plain writable memory and the flag must not be an I/O register, since
    // the rounds bypass the bus.
    if (!lo_page || !hi_page || flag_page == pce_map.io) return 0;
    uint8_t* lo = lo_page + (lo_at & 0x1FFF);
    uint8_t* hi = hi_page + (hi_at & 0x1FFF);
    const uint8_t* flag = flag_page + (flag_at & 0x1FFF);
    const auto in_code = [code](const uint8_t* p) { return p >= code && p < code + sizeof SHAPE; };
    // A counter or the flag sharing a byte, or a counter inside the loop's code, would make the
    // rounds differ from one another.
    if (*flag != a || lo == hi || lo == flag || hi == flag || in_code(lo) || in_code(hi)) return 0;
    // the rounds must end before the line's budget runs out and before the next timer tick
    const int32_t to_tick =
        static_cast<int32_t>(pce_map.last_timer_tick + pce_map.timer_period - counter);
    // One cycle is held back, so the round that reaches the budget or the tick runs instruction by
    // instruction.
    const int32_t room = (left < to_tick ? left : to_tick) - 1;
    int32_t spent = 0;
    uint8_t low = *lo;
    for (;;) {
        // The round in which INC lo wraps also runs INC hi, so it takes 25 cycles.
        if (low == 0xFF) {
            if (room - spent < 25) break;
            spent += 25;
            low = 0;
            *hi = static_cast<uint8_t>(*hi + 1);
            continue;
        }
        const int32_t fit = (room - spent) / 20;
        // Takes whole 20-cycle rounds up to the one that brings low to 0xFF. With low 0xF0 and
        // room 400, 15 rounds take 300 cycles to reach 0xFF and the wrap takes 25 more. Then 3
        // rounds bring low to 3 at 385, and the 15 cycles left are too few for another.
        const int32_t n = fit < 0xFF - low ? fit : 0xFF - low;
        if (n <= 0) break;
        low = static_cast<uint8_t>(low + n);
        spent += 20 * n;
    }
    *lo = low;
    // hi was updated at each wrap; lo is written once, after the batch.
    return spent;
}

// An interrupt check after CLI, PLP or RTI, with the running PC.
inline void pc_sync_irq(HucRegs& r, uint16_t& pc) {
    // check_irq works on r.pc while the running PC lives in a local, so it is handed over and
    // taken back.
    r.pc = pc;
    check_irq(r);
    pc = r.pc;
}

// The operations that SET redirects: the first operand and the destination are A, or the
// zero-page byte addressed by X in T mode (3 more cycles).
template <bool T> struct Acc {
    // In T mode the operand and destination are the zero-page byte at X instead of A.
    static uint8_t get(HucRegs& r) { return T ? zp()[r.x] : r.a; }
    static void put(HucRegs& r, uint8_t v) {
        if (T)
            zp()[r.x] = v;
        else
            r.a = v;
    }
};

// FRAME: inside the frame loop, where jumps to themselves may be taken many at once.
template <bool T, bool FRAME> int execute(HucRegs& r, uint16_t& pc, uint8_t op);
// The opcode after a SET, kept out of line so that the main switch stays small.
// (on its own copy of the registers, so that the caller's stay in registers)
__attribute__((noinline)) int execute_after_set(HucRegs* r, uint8_t op) {
    uint16_t pc = r->pc;
    const int cycles = execute<true, false>(*r, pc, op);
    r->pc = pc;
    return cycles;
}

// One opcode; returns its cycles. T: the opcode follows a SET. Inlined into the frame loop.
template <bool T, bool FRAME>
__attribute__((always_inline)) inline int execute(HucRegs& r, uint16_t& pc, uint8_t op) {
    using A = Acc<T>;
    // Cycles start at the table cost; cases add extra time to it or replace it.
    int cycles = HUC_CYCLES[op];
    uint16_t ea;
    uint8_t z;
    uint8_t v;

#define T_EXTRA (T ? 3 : 0)
#define LOGIC_OP(operand, expr)                                                                    \
    {                                                                                              \
        v = (operand);                                                                             \
        const uint8_t acc_ = A::get(r);                                                            \
        const uint8_t result_ = static_cast<uint8_t>(expr);                                        \
        set_nz(r, result_);                                                                        \
        A::put(r, result_);                                                                        \
        cycles += T_EXTRA;                                                                         \
    }                                                                                              \
    break
#define ORA(operand) LOGIC_OP(operand, acc_ | v)
#define AND(operand) LOGIC_OP(operand, acc_& v)
#define EOR(operand) LOGIC_OP(operand, acc_ ^ v)
#define ADC(operand)                                                                               \
    {                                                                                              \
        v = (operand);                                                                             \
        A::put(r, adc(r, A::get(r), v, cycles));                                                   \
        cycles += T_EXTRA;                                                                         \
    }                                                                                              \
    break
// The nine forms of an operation family, whose opcodes share the high three bits.
#define FAMILY(base, OP)                                                                           \
    case base + 0x01: OP(cpu_read(r, ea_izx(r, pc)));                                              \
    case base + 0x05: OP(zp()[imm(pc)]);                                                           \
    case base + 0x09: OP(imm(pc));                                                                 \
    case base + 0x0D: OP(cpu_read(r, ea_abs(pc)));                                                 \
    case base + 0x11: OP(cpu_read(r, ea_izy(r, pc)));                                              \
    case base + 0x12: OP(cpu_read(r, ea_iz(r, pc)));                                               \
    case base + 0x15: OP(zp()[zp_x(r, pc)]);                                                       \
    case base + 0x19: OP(cpu_read(r, ea_aby(r, pc)));                                              \
    case base + 0x1D:                                                                              \
        OP(cpu_read(r, ea_abx(r, pc)))
#define SIMPLE(expr)                                                                               \
    { expr; }                                                                                      \
    break
// SBC, CMP and LDA use A directly and so are never redirected by SET, as huc_is_t_opcode also
// excludes them.
#define SBC_OP(operand) SIMPLE(r.a = sbc(r, r.a, (operand), cycles))
#define CMP_OP(operand) SIMPLE(compare(r, r.a, (operand)))
#define LDA_OP(operand) SIMPLE(r.a = (operand); set_nz(r, r.a))
// Read-modify-write on zero page, zp,X, abs and abs,X.
#define RMW_FAMILY(base, fn)                                                                       \
    case base + 0x06:                                                                              \
        z = imm(pc);                                                                               \
        zp()[z] = fn(r, zp()[z]);                                                                  \
        break;                                                                                     \
    case base + 0x16:                                                                              \
        z = zp_x(r, pc);                                                                           \
        zp()[z] = fn(r, zp()[z]);                                                                  \
        break;                                                                                     \
    case base + 0x0E:                                                                              \
        ea = ea_abs(pc);                                                                           \
        cpu_write(r, ea, fn(r, cpu_read(r, ea)));                                                  \
        break;                                                                                     \
    case base + 0x1E:                                                                              \
        ea = ea_abx(r, pc);                                                                        \
        cpu_write(r, ea, fn(r, cpu_read(r, ea)));                                                  \
        break
#define BIT_GROUP(n)                                                                               \
    case 0x07 + (n << 4):                                                                          \
        z = imm(pc);                                                                               \
        zp()[z] &= static_cast<uint8_t>(~(1u << n));                                               \
        break;                                                                                     \
    case 0x87 + (n << 4):                                                                          \
        z = imm(pc);                                                                               \
        zp()[z] |= static_cast<uint8_t>(1u << n);                                                  \
        break;                                                                                     \
    case 0x0F + (n << 4):                                                                          \
        z = imm(pc);                                                                               \
        v = zp()[z];                                                                               \
        cycles += branch(pc, !(v & (1u << n)));                                                    \
        break;                                                                                     \
    case 0x8F + (n << 4):                                                                          \
        z = imm(pc);                                                                               \
        v = zp()[z];                                                                               \
        cycles += branch(pc, (v & (1u << n)) != 0);                                                \
        break

    switch (op) {
        FAMILY(0x00, ORA);
        FAMILY(0x20, AND);
        FAMILY(0x40, EOR);
        FAMILY(0x60, ADC);
        FAMILY(0xE0, SBC_OP);
        FAMILY(0xC0, CMP_OP);
        FAMILY(0xA0, LDA_OP);

    // stores
    case 0x81: cpu_write(r, ea_izx(r, pc), r.a); break;
    // Zero-page stores go straight to the zero page, not through write_page.
    case 0x85: zp()[imm(pc)] = r.a; break;
    case 0x8D: cpu_write(r, ea_abs(pc), r.a); break;
    case 0x91: cpu_write(r, ea_izy(r, pc), r.a); break;
    case 0x92: cpu_write(r, ea_iz(r, pc), r.a); break;
    case 0x95: zp()[zp_x(r, pc)] = r.a; break;
    case 0x99: cpu_write(r, ea_aby(r, pc), r.a); break;
    case 0x9D: cpu_write(r, ea_abx(r, pc), r.a); break;
    case 0x86: zp()[imm(pc)] = r.x; break;
    case 0x96: zp()[zp_y(r, pc)] = r.x; break;
    case 0x8E: cpu_write(r, ea_abs(pc), r.x); break;
    case 0x84: zp()[imm(pc)] = r.y; break;
    case 0x94: zp()[zp_x(r, pc)] = r.y; break;
    case 0x8C: cpu_write(r, ea_abs(pc), r.y); break;
    case 0x64: zp()[imm(pc)] = 0; break;
    case 0x74: zp()[zp_x(r, pc)] = 0; break;
    case 0x9C: cpu_write(r, ea_abs(pc), 0); break;
    case 0x9E: cpu_write(r, ea_abx(r, pc), 0); break;

    // loads of X and Y
    case 0xA2:
        r.x = imm(pc);
        set_nz(r, r.x);
        break;
    case 0xA6:
        r.x = zp()[imm(pc)];
        set_nz(r, r.x);
        break;
    case 0xB6:
        r.x = zp()[zp_y(r, pc)];
        set_nz(r, r.x);
        break;
    case 0xAE:
        r.x = cpu_read(r, ea_abs(pc));
        set_nz(r, r.x);
        break;
    case 0xBE:
        r.x = cpu_read(r, ea_aby(r, pc));
        set_nz(r, r.x);
        break;
    case 0xA0:
        r.y = imm(pc);
        set_nz(r, r.y);
        break;
    case 0xA4:
        r.y = zp()[imm(pc)];
        set_nz(r, r.y);
        break;
    case 0xB4:
        r.y = zp()[zp_x(r, pc)];
        set_nz(r, r.y);
        break;
    case 0xAC:
        r.y = cpu_read(r, ea_abs(pc));
        set_nz(r, r.y);
        break;
    case 0xBC:
        r.y = cpu_read(r, ea_abx(r, pc));
        set_nz(r, r.y);
        break;

    // compares of X and Y
    case 0xE0: compare(r, r.x, imm(pc)); break;
    case 0xE4: compare(r, r.x, zp()[imm(pc)]); break;
    case 0xEC: compare(r, r.x, cpu_read(r, ea_abs(pc))); break;
    case 0xC0: compare(r, r.y, imm(pc)); break;
    case 0xC4: compare(r, r.y, zp()[imm(pc)]); break;
    case 0xCC: compare(r, r.y, cpu_read(r, ea_abs(pc))); break;

    // bit tests
    case 0x89: bit_test(r, r.a, imm(pc)); break;
    case 0x24: bit_test(r, r.a, zp()[imm(pc)]); break;
    case 0x34: bit_test(r, r.a, zp()[zp_x(r, pc)]); break;
    case 0x2C: bit_test(r, r.a, cpu_read(r, ea_abs(pc))); break;
    case 0x3C: bit_test(r, r.a, cpu_read(r, ea_abx(r, pc))); break;
    // TST: the immediate mask comes before the address operand.
    case 0x83:
        v = imm(pc);
        bit_test(r, v, zp()[imm(pc)]);
        break;
    case 0xA3:
        v = imm(pc);
        bit_test(r, v, zp()[zp_x(r, pc)]);
        break;
    case 0x93:
        v = imm(pc);
        bit_test(r, v, cpu_read(r, ea_abs(pc)));
        break;
    case 0xB3:
        v = imm(pc);
        bit_test(r, v, cpu_read(r, ea_abx(r, pc)));
        break;
    case 0x04:
        z = imm(pc);
        zp()[z] = tsb(r, zp()[z]);
        break;
    case 0x0C:
        ea = ea_abs(pc);
        cpu_write(r, ea, tsb(r, cpu_read(r, ea)));
        break;
    case 0x14:
        z = imm(pc);
        zp()[z] = trb(r, zp()[z]);
        break;
    case 0x1C:
        ea = ea_abs(pc);
        cpu_write(r, ea, trb(r, cpu_read(r, ea)));
        break;

        // shifts, increments and decrements
        RMW_FAMILY(0x00, asl);
        RMW_FAMILY(0x20, rol);
        RMW_FAMILY(0x40, lsr);
        RMW_FAMILY(0x60, ror);
        RMW_FAMILY(0xC0, dec);
        RMW_FAMILY(0xE0, inc);
    case 0x0A: r.a = asl(r, r.a); break;
    case 0x2A: r.a = rol(r, r.a); break;
    case 0x4A: r.a = lsr(r, r.a); break;
    case 0x6A: r.a = ror(r, r.a); break;
    case 0x1A: r.a = inc(r, r.a); break;
    case 0x3A: r.a = dec(r, r.a); break;
    case 0xE8: r.x = inc(r, r.x); break;
    case 0xCA: r.x = dec(r, r.x); break;
    case 0xC8: r.y = inc(r, r.y); break;
    case 0x88: r.y = dec(r, r.y); break;

    // transfers
    case 0xAA:
        r.x = r.a;
        set_nz(r, r.x);
        break;
    case 0x8A:
        r.a = r.x;
        set_nz(r, r.a);
        break;
    case 0xA8:
        r.y = r.a;
        set_nz(r, r.y);
        break;
    case 0x98:
        r.a = r.y;
        set_nz(r, r.a);
        break;
    case 0xBA:
        r.x = r.s;
        set_nz(r, r.x);
        break;
    case 0x9A: r.s = r.x; break;
    // SXY, SAX and SAY swap registers and leave the flags as they were.
    case 0x02:
        v = r.x;
        r.x = r.y;
        r.y = v;
        break;
    case 0x22:
        v = r.a;
        r.a = r.x;
        r.x = v;
        break;
    case 0x42:
        v = r.a;
        r.a = r.y;
        r.y = v;
        break;
    // CLA, CLX and CLY clear a register without touching the flags.
    case 0x62: r.a = 0; break;
    case 0x82: r.x = 0; break;
    case 0xC2: r.y = 0; break;

    // stack
    case 0x48: push(r, r.a); break;
    case 0xDA: push(r, r.x); break;
    case 0x5A: push(r, r.y); break;
    // PHP pushes P with B set.
    case 0x08: push(r, pack_p(r, true)); break;
    case 0x68:
        r.a = pull(r);
        set_nz(r, r.a);
        break;
    case 0xFA:
        r.x = pull(r);
        set_nz(r, r.x);
        break;
    case 0x7A:
        r.y = pull(r);
        set_nz(r, r.y);
        break;
    // PLP may clear I, so pending interrupts are checked at once.
    case 0x28:
        unpack_p(r, pull(r));
        pc_sync_irq(r, pc);
        break;

    // flags
    case 0x18: r.p &= static_cast<uint8_t>(~FLAG_C); break;
    case 0x38: r.p |= FLAG_C; break;
    case 0xD8: r.p &= static_cast<uint8_t>(~FLAG_D); break;
    case 0xF8: r.p |= FLAG_D; break;
    case 0x78: r.p |= FLAG_I; break;
    // CLV clears overflow by emptying its holder.
    case 0xB8: r.v_holder = 0; break;
    // CLI: pending requests are taken right after it.
    case 0x58:
        r.p &= static_cast<uint8_t>(~FLAG_I);
        pc_sync_irq(r, pc);
        break;

    // branches and jumps
    case 0x10: cycles += branch(pc, !(r.n_holder & 0x80)); break;
    case 0x30: cycles += branch(pc, (r.n_holder & 0x80) != 0); break;
    case 0x50: cycles += branch(pc, !(r.v_holder & 0x40)); break;
    case 0x70: cycles += branch(pc, (r.v_holder & 0x40) != 0); break;
    case 0x90: cycles += branch(pc, !(r.p & FLAG_C)); break;
    case 0xB0: cycles += branch(pc, (r.p & FLAG_C) != 0); break;
    // z_holder nonzero means Z is clear.
    case 0xD0: cycles += branch(pc, r.z_holder != 0); break;
    case 0xF0:
        v = imm(pc);
        if (r.z_holder == 0) {
            pc = static_cast<uint16_t>(pc + static_cast<int8_t>(v));
            cycles += 2;
            // Offset 0xF3 (-13) after a taken BEQ points to the start of the 13-byte poll loop;
            // only the frame loop tries this shortcut.
            if (FRAME && v == 0xF3) {
                const int32_t rounds =
                    poll_loop_cycles(pc, r.a, r.cycles_left - cycles,
                                     r.cycle_counter + static_cast<uint32_t>(cycles));
                if (rounds) { // the flags of the rounds' CMP, A equal to the flag byte
                    // A zero result sets Z and clears N, and C is set as an equal CMP leaves it.
                    set_nz(r, 0);
                    r.p |= FLAG_C;
                    cycles += rounds;
                }
            }
        }
        break;
    case 0x80: // always taken: the table holds its cost
        v = imm(pc);
        pc = static_cast<uint16_t>(pc + static_cast<int8_t>(v));
        // BRA -2 branches to itself; its cost becomes that of all its repetitions up to the next
        // tick or line end.
        if (FRAME && v == 0xFE) cycles = self_loop_cycles(r, cycles);
        break;
    // BSR pushes the address of its offset byte; RTS adds 1 and lands after it. Its cost is the
    // table's alone.
    case 0x44:
        push(r, static_cast<uint8_t>(pc >> 8));
        push(r, static_cast<uint8_t>(pc));
        branch(pc, true);
        break;
    case 0x4C:
        ea = peek16(pc);
        // pc points at the operand, so pc - 1 is the JMP's own address.
        if (FRAME && ea == static_cast<uint16_t>(pc - 1)) cycles = self_loop_cycles(r, cycles);
        pc = ea;
        break;
    // The pointer is read with peek16, so a pointer at the end of a 256-byte page takes its high
    // byte from the next address.
    case 0x6C: pc = peek16(peek16(pc)); break;
    case 0x7C: pc = peek16(static_cast<uint16_t>(peek16(pc) + r.x)); break;
    // JSR pushes the address of its last operand byte; RTS adds 1.
    case 0x20:
        ea = peek16(pc);
        pc = static_cast<uint16_t>(pc + 1);
        push(r, static_cast<uint8_t>(pc >> 8));
        push(r, static_cast<uint8_t>(pc));
        pc = ea;
        break;
    case 0x60:
        ea = pull(r);
        ea = static_cast<uint16_t>(ea | pull(r) << 8);
        pc = static_cast<uint16_t>(ea + 1);
        break;
    // RTI pulls P, then the PC, and adds nothing to it.
    case 0x40:
        unpack_p(r, pull(r));
        ea = pull(r);
        pc = static_cast<uint16_t>(ea | pull(r) << 8);
        pc_sync_irq(r, pc);
        break;
    // BRK skips the byte after it and uses the same vector as interrupt kind 8.
    case 0x00:
        pc = static_cast<uint16_t>(pc + 1);
        push(r, static_cast<uint8_t>(pc >> 8));
        push(r, static_cast<uint8_t>(pc));
        push(r, pack_p(r, true));
        r.p = static_cast<uint8_t>((r.p & ~FLAG_D) | FLAG_I);
        pc = peek16(0xFFF6);
        break;

        // zero-page bit operations and bit branches
        BIT_GROUP(0);
        BIT_GROUP(1);
        BIT_GROUP(2);
        BIT_GROUP(3);
        BIT_GROUP(4);
        BIT_GROUP(5);
        BIT_GROUP(6);
        BIT_GROUP(7);

    // the chip's own instructions
    case 0x53: // (constant indexes keep the registers out of memory)
        v = imm(pc);
        tam<0>(r, v);
        tam<1>(r, v);
        tam<2>(r, v);
        tam<3>(r, v);
        tam<4>(r, v);
        tam<5>(r, v);
        tam<6>(r, v);
        tam<7>(r, v);
        break;
    // TMA: the lowest set bit picks the register, so 0x0C reads MPR2.
    case 0x43:
        v = imm(pc);
        if (!v) {
            r.a = r.align45[0]; // the byte after MPR7
        } else {
            r.a = (v & 0x01)   ? r.mpr[0]
                  : (v & 0x02) ? r.mpr[1]
                  : (v & 0x04) ? r.mpr[2]
                  : (v & 0x08) ? r.mpr[3]
                  : (v & 0x10) ? r.mpr[4]
                  : (v & 0x20) ? r.mpr[5]
                  : (v & 0x40) ? r.mpr[6]
                               : r.mpr[7];
        }
        break;
    // ST0, ST1 and ST2 pass the immediate to the VDC as register selections 0, 2 and 3.
    case 0x03: pce_vdc_write_selected(0, imm(pc)); break;
    case 0x13: pce_vdc_write_selected(2, imm(pc)); break;
    case 0x23: pce_vdc_write_selected(3, imm(pc)); break;
    // TII, TDD, TIN, TIA and TAI with their source and destination steps; their cost replaces the
    // table's.
    case 0x73: cycles = block_move(r, pc, 1, 1); break;
    case 0xC3: cycles = block_move(r, pc, -1, -1); break;
    case 0xD3: cycles = block_move(r, pc, 1, 0); break;
    case 0xE3: cycles = block_move(r, pc, 1, 2); break;
    case 0xF3: cycles = block_move(r, pc, 2, 1); break;
    case 0xF4:
        // In T mode a SET costs its table value and does nothing.
        if (T) break; // a SET after a SET: nothing more
        v = peek8(pc);
        // When the next opcode is not one SET redirects, SET costs 5 and that opcode runs on its
        // own in the next step.
        if (!huc_is_t_opcode(v)) {
            cycles = 5;
            break;
        }
        pc = static_cast<uint16_t>(pc + 1);
        {
            HucRegs copy = r;
            copy.pc = pc;
            // The redirected opcode is consumed here, so SET and that opcode run as one step. Its
            // cost is both table values plus the three T cycles.
            cycles = HUC_CYCLES[0xF4] + execute_after_set(&copy, v);
            r = copy;
            pc = copy.pc;
        }
        break;
    case 0xEA: break;
    // CSL and CSH take no time, counted through no_time like other zero-cost instructions.
    case 0x54:
    case 0xD4: cycles = no_time(); break;

    default: // undefined opcodes
        // trapped is set only when trap_switch asks for it; otherwise the opcode acts as a
        // one-byte no-op.
        if (r.trap_switch) r.trapped = 1;
        cycles = no_time();
        break;
    }
#undef T_EXTRA
#undef LOGIC_OP
#undef ORA
#undef AND
#undef EOR
#undef ADC
#undef FAMILY
#undef SIMPLE
#undef SBC_OP
#undef CMP_OP
#undef LDA_OP
#undef RMW_FAMILY
#undef BIT_GROUP
    return cycles;
}

} // namespace

uint8_t huc_pack_p(const HucRegs* r, bool b_flag) {
    return pack_p(*r, b_flag);
}

void huc_unpack_p(HucRegs* r, uint8_t p) {
    unpack_p(*r, p);
}

// A bank with no memory maps to the open bank. The page's bank number is kept so that remap_pages
// can map it again.
void huc_map_page(int page, int bank) {
    uint8_t* b = pce_map.bank[bank & 0xFF];
    if (!b) b = pce_map.open_bank;
    pce_map.page[page & 7] = b;
    pce_map.page_bank[page & 7] = static_cast<uint8_t>(bank);
    // a large ROM's window registers sit at the end of each of its banks: writes to them go the
    // long way
    const bool window = pce_map.rom_banks > 256 && pce_is_rom_bank(b);
    // Only pages that are neither I/O, the open bank nor a large ROM's bank get a direct write
    // pointer.
    const bool plain = b != pce_map.io && b != pce_map.open_bank && !window;
    pce_map.write_page[page & 7] = plain ? b : nullptr;
}

void huc_reset(HucRegs* r) {
    // MPR7 = 0 puts bank 0 at 0xE000, from which the reset vector at 0xFFFE is read; MPR0 = 0xFF
    // maps the I/O page and MPR1 = 0xF8 the RAM.
    static constexpr uint8_t MPR_RESET[8] = {0xFF, 0xF8, 1, 2, 3, 4, 5, 0};
    for (int i = 0; i < 8; ++i) {
        r->mpr[i] = MPR_RESET[i];
        huc_map_page(i, MPR_RESET[i]);
    }
    r->a = r->x = r->y = 0;
    r->p = FLAG_I;
    r->s = 0xFF;
    r->v_holder = 0;
    r->n_holder = 0;
    r->z_holder = 0xFF;
    r->pc = peek16(0xFFFE);
    r->cycles_left = r->cycles_per_line;
    r->pending = 0;
    r->cycle_counter = 0;
}

void huc_interrupt(HucRegs* r, int kind) {
    interrupt(*r, kind);
}

void huc_check_irq(HucRegs* r) {
    check_irq(*r);
}

// One instruction without the frame loop's shortcuts, timer or budget accounting; the caller
// charges the returned cycles. With t_mode it runs as if after a SET.
int huc_step(HucRegs* r, bool t_mode) {
    uint16_t pc = r->pc;
    const uint8_t op = peek8(pc++);
    const int cycles =
        t_mode ? execute<true, false>(*r, pc, op) : execute<false, false>(*r, pc, op);
    r->pc = pc;
    return cycles;
}

// Runs one frame of PCE_LINES lines on a local copy of the registers, handling the timer, line
// ends and interrupts between instructions, and returns the final PC.
uint16_t huc_execute_frame(HucRegs* regs) {
    PceState* st = pce_state;
    // the registers live in a local copy while instructions run; the cycle counter is also
    // written back after every instruction for the units that read it
    HucRegs r = *regs;
    uint16_t pc = r.pc;
    const uint32_t period = pce_map.timer_period;
    // Each line runs until its budget is spent. The last instruction's overshoot carries into the
    // next line, since the budget is added to rather than set.
    for (st->scanline = 0; st->scanline < PCE_LINES; ++st->scanline) {
        uint32_t tick_due = pce_map.last_timer_tick + period;
        huc_zero_run = 0;
        while (r.cycles_left > 0) {
            const uint8_t op = peek8(pc++);
            int cycles = execute<false, true>(r, pc, op);
            r.cycles_left -= cycles;
            r.cycle_counter += static_cast<uint32_t>(cycles);
            if (static_cast<int32_t>(r.cycle_counter - tick_due) >= 0) {
                pce_map.last_timer_tick = tick_due;
                tick_due += period;
                if (pce_timer_tick()) {
                    r.pc = pc;
                    interrupt(r, 4);
                    pc = r.pc;
                }
            }
        }
        r.pc = pc;
        *regs = r;
        // The line-end unit gets the registers as they stand; a VDC interrupt it reports is then
        // taken on the local copy.
        if (pce_vdc_line_end(regs)) {
            interrupt(r, 1);
            pc = r.pc;
        }
        // A line ending at -3 with a per-line budget of 100 starts the next line with 97.
        r.cycles_left += r.cycles_per_line;
        // When the last tick is more than two periods behind, the timer restarts its count from
        // now instead of catching up tick by tick.
        if (r.cycle_counter - pce_map.last_timer_tick > 2 * period)
            pce_map.last_timer_tick = r.cycle_counter;
    }
    r.pc = pc;
    *regs = r;
    return pc;
}
