// The Game Boy CPU: one handler per opcode in two tables (plain and 0xCB-prefixed), built from
// templates over the opcode number; the run loop with the divider, the timer, the serial port and
// interrupt service.
#include <cstring>

#include "frontend/util.h"
#include "gb/gb.h"

GbCpuRegs gb_cpu;
uint8_t gb_cpu_ime;
uint8_t gb_cpu_ei_delay;
uint8_t gb_cpu_halted;
int32_t gb_cpu_cycles;
uint8_t gb_flags_to_gb[256];
uint8_t gb_flags_from_gb[256];

int32_t gb_cpu_budget;
int32_t gb_dma_stall;
int32_t gb_div_count;
int32_t gb_timer_count;
uint32_t gb_cpu_clock;
uint32_t gb_serial_deadline = GB_SERIAL_IDLE;
uint8_t gb_link_connected;
uint8_t (*gb_link_exchange)(uint8_t sent);
uint8_t gb_double_speed;
uint8_t gb_speed_armed;
uint8_t gb_cpu_irq_line;
const int32_t GB_TIMER_PERIODS[4] = {1024, 16, 64, 256};

namespace {

// ---- Tables built at compile time ---------------------------------------------------------

constexpr GbBitZeroTable make_bit_zero_table() {
    GbBitZeroTable t{};
    for (int n = 0; n < 8; n++)
        for (int v = 0; v < 256; v++)
            t.v[n][v] = (v >> n) & 1 ? 0 : GB_FLAG_Z;
    return t;
}
constexpr GbBitZeroTable kBitZero = make_bit_zero_table();

constexpr bool is_undefined(int op) {
    return op == 0xD3 || op == 0xDB || op == 0xDD || op == 0xE3 || op == 0xE4 || op == 0xEB ||
           op == 0xEC || op == 0xED || op == 0xF4 || op == 0xFC || op == 0xFD;
}

// Untaken clock count of each plain opcode.
constexpr int8_t main_cycles(int op) {
    if (is_undefined(op) || op == 0x76 || op == 0xCB) return 0;
    if (op >= 0x40 && op < 0x80) return (op & 7) == 6 || (op >> 3 & 7) == 6 ? 8 : 4;
    if (op >= 0x80 && op < 0xC0) return (op & 7) == 6 ? 8 : 4;
    if (op < 0x40) {
        switch (op & 0x0F) {
        case 0x1: return 12;
        case 0x2:
        case 0xA:
        case 0x3:
        case 0xB:
        case 0x9: return 8;
        case 0x4:
        case 0x5:
        case 0xC:
        case 0xD: return op == 0x34 || op == 0x35 ? 12 : 4;
        case 0x6:
        case 0xE: return op == 0x36 ? 12 : 8;
        case 0x8: return op == 0x08 ? 20 : op == 0x18 ? 12 : 8;
        case 0x0: return op == 0x00 || op == 0x10 ? 4 : 8;
        default: return 4; // rotates, DAA, CPL, SCF, CCF
        }
    }
    switch (op & 0x0F) {
    case 0x0:
    case 0x8:
        if (op < 0xE0) return 8;                                     // RET cc
        return op == 0xE0 || op == 0xF0 ? 12 : op == 0xE8 ? 16 : 12; // LDH, ADD SP, LD HL,SP+e
    case 0x1: return 12;                                             // POP
    case 0x5: return 16;                                             // PUSH
    case 0x7:
    case 0xF: return 16; // RST
    case 0x6:
    case 0xE: return 8; // ALU immediate
    case 0x2:
    case 0xA:
        if (op < 0xE0) return 12;                 // JP cc
        return op == 0xE2 || op == 0xF2 ? 8 : 16; // LD (C) / LD (nn)
    case 0x3: return op == 0xC3 ? 16 : 4;         // JP nn, DI
    case 0xB: return 4;                           // EI
    case 0x4:
    case 0xC: return 12; // CALL cc
    case 0xD: return 24; // CALL nn
    case 0x9:
        if (op == 0xE9) return 4;
        if (op == 0xF9) return 8;
        return 16; // RET, RETI
    default: return 0;
    }
}
constexpr int8_t cb_cycles(int op) {
    if ((op & 7) != 6) return 8;
    return op >= 0x40 && op < 0x80 ? 12 : 16;
}
template <int OP> constexpr int8_t kMainCycles = main_cycles(OP);
// Opcodes whose clock count is only known once they have run: the conditional jumps, calls and
// returns (taken or not), HALT and the 0xCB prefix. Every other opcode takes kMainCycles.
constexpr bool variable_cycles(int op) {
    if (op == 0x76 || op == 0xCB) return true;
    if (op < 0x40) return (op & 0xE7) == 0x20;
    return op >= 0xC0 && op < 0xE0 && ((op & 7) == 0 || (op & 7) == 2 || (op & 7) == 4);
}
template <int OP> constexpr bool kVariableCycles = variable_cycles(OP);
template <int OP> constexpr int8_t kCbCycles = cb_cycles(OP);

// ---- Clock bookkeeping ------------------------------------------------------------------------

// Inside the run loop the clocks of each instruction are only counted down towards the next event:
// the end of the budget, a timer step or overflow, a divider step that needs the per-instruction
// rule, or the end of a serial transfer. The counters themselves (gb_cpu_clock, the budget, DIV
// and the timer) are brought up to date at that event, before every I/O register access and around
// HALT, with the same results as updating them after every instruction.
int32_t run_limit; // clocks from the last update to the next event
int32_t run_left;  // clocks of run_limit still to run
bool div_by_floor; // the divider count is below 256: DIV steps are plain division
bool timer_lazy;   // the timer period is above any instruction and its count within it

void update_counters();
void set_event_limit();
void end_of_instruction_checks();

// Memory as the CPU reaches it: direct pages and high RAM inline, the rest (I/O registers above
// all) through the full decode with the counters up to date.
// A read changes nothing the next event depends on; a write may move it (TIMA, TAC, SC).
// Registers that no clock count moves between events are read without the update, which later
// updates make up in one step: OAM and the unusable area, P1, IF, the LCD registers and IE.
GB_INLINE bool read_needs_counters(uint32_t address) {
    if (address >= 0xFF40 && address <= 0xFF4B) return false;
    return address < 0xFE00 || (address >= 0xFF01 && address != 0xFF0F && address != 0xFFFF);
}
[[gnu::noinline]] uint8_t read_decoded(uint32_t address) {
    if (read_needs_counters(address)) update_counters();
    return gb_mem_read(address);
}
// The code page: the directly read 4 KB page that holds PC, so that the run loop's opcode and
// operand fetches take one range check in place of a page lookup. Emptied whenever the direct
// pages may change: at every write through the decode and at the start of each call.
constexpr uint32_t CODE_PAGE_NONE = 0x10000; // no PC lies in the page starting here
const uint8_t* code_page;
uint32_t code_start = CODE_PAGE_NONE;

// Makes the page of address the code page; false when that page is read through the decode.
[[gnu::noinline]] bool code_page_fill(uint32_t address) {
    const uint8_t* page = gb_read_map[(address >> 12) & 15];
    code_start = page ? address & 0xF000 : CODE_PAGE_NONE;
    code_page = page;
    return page != nullptr;
}

[[gnu::noinline]] void write_decoded(uint32_t address, uint8_t value) {
    update_counters();
    const uint8_t tima = gb_io.tima, tac = gb_io.tac;
    const uint32_t serial = gb_serial_deadline;
    gb_mem_write(address, value);
    code_start = CODE_PAGE_NONE;
    if (gb_io.tima != tima || gb_io.tac != tac || gb_serial_deadline != serial) set_event_limit();
    if (gb_cpu_irq_line) { // the interrupt line rose: an event at the end of this instruction
        run_limit -= run_left;
        run_left = 0;
    }
}
// Inside the run loop the clocks to the next event are counted in the loop's register copy
// (R.left); the module's run_left is brought up to date around every call that reads or moves it.
// The global register file (the table handlers) has no copy of its own.
GB_INLINE bool loop_copy(const GbCpuRegs& R) {
    return &R != &gb_cpu;
}
GB_INLINE void left_out(const GbCpuRegs& R) {
    if (loop_copy(R)) run_left = R.left;
}
GB_INLINE void left_in(GbCpuRegs& R) {
    if (loop_copy(R)) R.left = run_left;
}
GB_INLINE uint8_t rd(GbCpuRegs& R, uint32_t address) {
    const uint8_t* page = gb_read_map[(address >> 12) & 15];
    if (page) return page[address & 0xFFF];
    if (gb_is_hram(address)) return gb_hram[address & 0x7F];
    left_out(R);
    return read_decoded(address & 0xFFFF);
}
GB_INLINE void wr(GbCpuRegs& R, uint32_t address, uint8_t value) {
    address &= 0xFFFF;
    if (gb_cheat_flags && gb_cheat_flags[address]) value = gb_cheat_filter_write(address, value);
    uint8_t* page = gb_write_map[address >> 12];
    if (page) {
        page[address & 0xFFF] = value;
    } else if (gb_is_hram(address)) {
        gb_hram[address & 0x7F] = value;
    } else {
        left_out(R);
        write_decoded(address, value);
        left_in(R);
    }
}
// 16-bit accesses: the high byte read first; the low byte written first.
GB_INLINE uint16_t rd16(GbCpuRegs& R, uint32_t address) {
    const uint8_t high = rd(R, (address + 1) & 0xFFFF);
    return uint16_t(high << 8 | rd(R, address & 0xFFFF));
}
GB_INLINE void wr16(GbCpuRegs& R, uint32_t address, uint16_t value) {
    wr(R, address, uint8_t(value));
    wr(R, address + 1, uint8_t(value >> 8));
}

// ---- Register access ----------------------------------------------------------------------

// Fetches at PC: from the code page inside the run loop, through rd elsewhere.
GB_INLINE uint8_t fetch8(GbCpuRegs& R) {
    if (loop_copy(R)) {
        uint32_t offset = uint32_t(R.pc) - code_start;
        if (offset < 0x1000 || (code_page_fill(R.pc) && (offset = R.pc & 0xFFFu, true))) {
            R.pc = uint16_t(R.pc + 1);
            return code_page[offset];
        }
    }
    return rd(R, R.pc++);
}
GB_INLINE uint16_t fetch16(GbCpuRegs& R) {
    if (loop_copy(R)) {
        const uint32_t offset = uint32_t(R.pc) - code_start;
        if (offset < 0xFFF) {
            R.pc = uint16_t(R.pc + 2);
            return uint16_t(code_page[offset + 1] << 8 | code_page[offset]);
        }
    }
    const uint16_t v = rd16(R, R.pc);
    R.pc = uint16_t(R.pc + 2);
    return v;
}

// Every helper takes the register file it works on: the global one for the table handlers, a
// local copy that the compiler keeps in machine registers inside the run loop.

GB_INLINE uint16_t hl(GbCpuRegs& R) {
    return uint16_t(R.h << 8 | R.l);
}
GB_INLINE void set_hl(GbCpuRegs& R, uint32_t v) {
    R.h = uint8_t(v >> 8);
    R.l = uint8_t(v);
}
// The 8-bit operands in opcode order: B, C, D, E, H, L, (HL), A.
template <int N> GB_INLINE uint8_t get8(GbCpuRegs& R) {
    static_assert(N >= 0 && N < 8, "operand");
    if constexpr (N == 0) return R.b;
    if constexpr (N == 1) return R.c;
    if constexpr (N == 2) return R.d;
    if constexpr (N == 3) return R.e;
    if constexpr (N == 4) return R.h;
    if constexpr (N == 5) return R.l;
    if constexpr (N == 6) return rd(R, hl(R));
    if constexpr (N == 7) return R.a;
}
template <int N> GB_INLINE void set8(GbCpuRegs& R, uint8_t v) {
    if constexpr (N == 0) R.b = v;
    if constexpr (N == 1) R.c = v;
    if constexpr (N == 2) R.d = v;
    if constexpr (N == 3) R.e = v;
    if constexpr (N == 4) R.h = v;
    if constexpr (N == 5) R.l = v;
    if constexpr (N == 6) wr(R, hl(R), v);
    if constexpr (N == 7) R.a = v;
}
// The 16-bit operands: BC, DE, HL, SP (AF in place of SP for PUSH and POP).
template <int N> GB_INLINE uint16_t get16(GbCpuRegs& R) {
    if constexpr (N == 0) return uint16_t(R.b << 8 | R.c);
    if constexpr (N == 1) return uint16_t(R.d << 8 | R.e);
    if constexpr (N == 2) return hl(R);
    if constexpr (N == 3) return R.sp;
}
template <int N> GB_INLINE void set16(GbCpuRegs& R, uint32_t v) {
    if constexpr (N == 0) R.b = uint8_t(v >> 8), R.c = uint8_t(v);
    if constexpr (N == 1) R.d = uint8_t(v >> 8), R.e = uint8_t(v);
    if constexpr (N == 2) set_hl(R, v);
    if constexpr (N == 3) R.sp = uint16_t(v);
}
// Conditions: NZ, Z, NC, C.
template <int N> GB_INLINE bool condition(GbCpuRegs& R) {
    if constexpr (N == 0) return !(R.f & GB_FLAG_Z);
    if constexpr (N == 1) return (R.f & GB_FLAG_Z) != 0;
    if constexpr (N == 2) return !(R.f & GB_FLAG_C);
    if constexpr (N == 3) return (R.f & GB_FLAG_C) != 0;
}

GB_INLINE void push(GbCpuRegs& R, uint16_t v) {
    R.sp = uint16_t(R.sp - 2);
    wr16(R, R.sp, v);
}
GB_INLINE uint16_t pop(GbCpuRegs& R) {
    uint16_t v = rd16(R, R.sp);
    R.sp = uint16_t(R.sp + 2);
    return v;
}

// ---- ALU ------------------------------------------------------------------------------------

// ALU operations in opcode order: ADD, ADC, SUB, SBC, AND, XOR, OR, CP.
template <int OP> GB_INLINE void alu(GbCpuRegs& R, uint8_t s) {
    const uint32_t a = R.a;
    if constexpr (OP == 0 || OP == 1) {
        uint32_t r = a + s + (OP == 1 ? (R.f & GB_FLAG_C) : 0);
        R.f = uint8_t(gb_cpu_zero_flag(uint8_t(r)) | ((a ^ s ^ r) & GB_FLAG_H) | (r >> 8));
        R.a = uint8_t(r);
    } else if constexpr (OP == 2 || OP == 3 || OP == 7) {
        uint32_t r = a - s - (OP == 3 ? (R.f & GB_FLAG_C) : 0);
        R.f = uint8_t(gb_cpu_zero_flag(uint8_t(r)) | GB_FLAG_N | ((a ^ s ^ r) & GB_FLAG_H) |
                      ((r >> 8) & 1));
        if constexpr (OP != 7) R.a = uint8_t(r);
    } else if constexpr (OP == 4) {
        R.a = uint8_t(a & s);
        R.f = uint8_t(gb_cpu_zero_flag(R.a) | GB_FLAG_H);
    } else if constexpr (OP == 5) {
        R.a = uint8_t(a ^ s);
        R.f = gb_cpu_zero_flag(R.a);
    } else {
        R.a = uint8_t(a | s);
        R.f = gb_cpu_zero_flag(R.a);
    }
}

// Rotates and shifts of the CB table, in order: RLC, RRC, RL, RR, SLA, SRA, SWAP, SRL. Sets F
// from the result.
template <int OP> GB_INLINE uint8_t shift(GbCpuRegs& R, uint8_t v) {
    uint32_t r, c;
    if constexpr (OP == 0) c = v >> 7, r = uint32_t(v << 1) | c;
    if constexpr (OP == 1) c = v & 1u, r = uint32_t(v >> 1) | c << 7;
    if constexpr (OP == 2) c = v >> 7, r = uint32_t(v << 1) | (R.f & GB_FLAG_C);
    if constexpr (OP == 3) c = v & 1u, r = uint32_t(v >> 1) | uint32_t(R.f & GB_FLAG_C) << 7;
    if constexpr (OP == 4) c = v >> 7, r = uint32_t(v << 1);
    if constexpr (OP == 5) c = v & 1u, r = uint32_t(v >> 1) | (v & 0x80u);
    if constexpr (OP == 6) c = 0, r = uint32_t(v << 4 | v >> 4);
    if constexpr (OP == 7) c = v & 1u, r = uint32_t(v >> 1);
    r &= 0xFF;
    R.f = uint8_t(gb_cpu_zero_flag(uint8_t(r)) | c);
    return uint8_t(r);
}

// SP plus a signed offset byte (ADD SP,e and LD HL,SP+e): H and C come from the unsigned addition
// of the offset to SP's low byte; Z and N are cleared.
GB_INLINE uint16_t sp_plus_offset(GbCpuRegs& R, uint8_t e) {
    const uint32_t sp = R.sp, r = sp + uint32_t(int8_t(e));
    const uint32_t low = (sp & 0xFF) + e;
    R.f = uint8_t(((sp ^ e ^ low) & GB_FLAG_H) | (low >> 8));
    return uint16_t(r);
}

// ---- Special instructions ------------------------------------------------------------------

GB_INLINE void op_daa(GbCpuRegs& R) {
    const uint8_t f = R.f, a = R.a;
    const bool n = f & GB_FLAG_N, c = f & GB_FLAG_C, h = f & GB_FLAG_H;
    uint8_t adjust = 0, carry = 0;
    if (n) {
        adjust = c ? (h ? 0x9A : 0xA0) : (h ? 0xFA : 0x00);
        carry = c;
    } else if (c) {
        adjust = h || (a & 0x0F) >= 10 ? 0x66 : 0x60;
        carry = 1;
    } else if (h) {
        carry = a >= 0x9A;
        adjust = carry ? 0x66 : 0x06;
    } else if ((a & 0x0F) < 10) {
        carry = a >= 0xA0;
        adjust = carry ? 0x60 : 0x00;
    } else {
        carry = a >= 0x90;
        adjust = carry ? 0x66 : 0x06;
    }
    R.a = uint8_t(a + adjust);
    R.f = uint8_t((f & GB_FLAG_N) | gb_cpu_zero_flag(R.a) | carry);
}

GB_INLINE void halt_skip();
void op_halt(GbCpuRegs& R) {
    update_counters();
    R.pc = uint16_t(R.pc - 1); // rests on the HALT opcode until an interrupt is serviced
    halt_skip();
    set_event_limit();
}
// The rest of the budget passed in HALT: the clocks and the timer up to its overflow, if any.
GB_INLINE void halt_skip() {
    gb_cpu_halted = 1;
    gb_cpu_cycles = 0;
    gb_cpu_update_irq_line();
    const int32_t b = gb_cpu_budget;
    if (!(gb_io.tac & 4)) {
        gb_cpu_clock += uint32_t(b);
        gb_div_count += b;
        gb_cpu_budget = 0;
        return;
    }
    const int32_t p = GB_TIMER_PERIODS[gb_io.tac & 3];
    const int32_t c = gb_timer_count;
    const int32_t steps = (b + c) / p;
    if (gb_io.tima + steps < 256) {
        gb_io.tima = uint8_t(gb_io.tima + steps);
        gb_timer_count = (b + c) % p;
        gb_cpu_clock += uint32_t(b);
        gb_cpu_budget = 0;
        return;
    }
    const int32_t n = (256 - gb_io.tima) * p;
    gb_cpu_clock += uint32_t(n - c);
    gb_cpu_budget = b + c - n;
    gb_io.tima = gb_io.tma;
    gb_cpu_request_interrupt(GB_IRQ_TIMER);
    gb_timer_count = (gb_cpu_budget + c) % p;
}

void op_stop(GbCpuRegs& R) {
    if (gb_speed_armed) {
        gb_speed_armed = 0;
        gb_double_speed ^= 1;
        R.pc = uint16_t(R.pc + 1);
        return;
    }
    gb_cpu_halted = 1;
    R.pc = uint16_t(R.pc - 1);
    gb_cpu_update_irq_line();
}

// ---- The 0xCB opcodes ----------------------------------------------------------------------

template <int OP> GB_INLINE void cb_body(GbCpuRegs& R) {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7;
    if constexpr (x == 0) {
        set8<z>(R, shift<y>(R, get8<z>(R)));
    } else if constexpr (x == 1) {
        R.f = uint8_t(kBitZero.v[y][get8<z>(R)] | GB_FLAG_H | (R.f & GB_FLAG_C));
    } else if constexpr (x == 2) {
        set8<z>(R, uint8_t(get8<z>(R) & ~(1 << y)));
    } else {
        set8<z>(R, uint8_t(get8<z>(R) | (1 << y)));
    }
}

// The case macros below are shared by this switch and the run loop's labels.
#define GB_HEX_ROW(M, h)                                                                           \
    M(h, 0)                                                                                        \
    M(h, 1) M(h, 2) M(h, 3) M(h, 4) M(h, 5) M(h, 6) M(h, 7) M(h, 8) M(h, 9) M(h, A) M(h, B)        \
        M(h, C) M(h, D) M(h, E) M(h, F)
#define GB_HEX_ALL(M)                                                                              \
    GB_HEX_ROW(M, 0)                                                                               \
    GB_HEX_ROW(M, 1) GB_HEX_ROW(M, 2) GB_HEX_ROW(M, 3) GB_HEX_ROW(M, 4) GB_HEX_ROW(M, 5)           \
        GB_HEX_ROW(M, 6) GB_HEX_ROW(M, 7) GB_HEX_ROW(M, 8) GB_HEX_ROW(M, 9) GB_HEX_ROW(M, A)       \
            GB_HEX_ROW(M, B) GB_HEX_ROW(M, C) GB_HEX_ROW(M, D) GB_HEX_ROW(M, E) GB_HEX_ROW(M, F)
#define GB_CB_CASE(h, l)                                                                           \
    case 0x##h##l:                                                                                 \
        gb_cpu_cycles = kCbCycles<0x##h##l>;                                                       \
        cb_body<0x##h##l>(R);                                                                      \
        break;

// The handler of the 0xCB prefix: the second byte selects the CB opcode and its clock count.
GB_INLINE void exec_cb(GbCpuRegs& R) {
    switch (fetch8(R)) { GB_HEX_ALL(GB_CB_CASE) }
}

// ---- The plain opcodes ---------------------------------------------------------------------

// The bodies are forced inline so that the run loop's dispatch can take them in place of a call.
template <int OP> GB_INLINE void op_body(GbCpuRegs& R) {
    constexpr int x = OP >> 6, y = (OP >> 3) & 7, z = OP & 7, p = y >> 1, q = y & 1;
    if constexpr (OP == 0x00) {
    } else if constexpr (OP == 0x08) {
        wr16(R, fetch16(R), R.sp);
    } else if constexpr (OP == 0x10) {
        op_stop(R);
    } else if constexpr (OP == 0x18) {
        int8_t e = int8_t(fetch8(R));
        R.pc = uint16_t(R.pc + e);
    } else if constexpr (x == 0 && z == 0) { // JR cc,e
        if (condition<y - 4>(R)) {
            int8_t e = int8_t(fetch8(R));
            R.pc = uint16_t(R.pc + e);
            gb_cpu_cycles = 12;
        } else {
            R.pc = uint16_t(R.pc + 1);
        }
    } else if constexpr (x == 0 && z == 1 && q == 0) {
        set16<p>(R, fetch16(R));
    } else if constexpr (x == 0 && z == 1) { // ADD HL,rr
        uint32_t a = hl(R), s = get16<p>(R), r = a + s;
        R.f = uint8_t((R.f & GB_FLAG_Z) | (((a ^ s ^ r) >> 8) & GB_FLAG_H) | (r >> 16));
        set_hl(R, r);
    } else if constexpr (x == 0 && z == 2) { // LD (rr),A / LD A,(rr) with HL+ and HL-
        uint16_t addr = p == 0 ? get16<0>(R) : p == 1 ? get16<1>(R) : hl(R);
        if constexpr (q == 0)
            wr(R, addr, R.a);
        else
            R.a = rd(R, addr);
        if constexpr (p == 2) set_hl(R, uint32_t(addr + 1));
        if constexpr (p == 3) set_hl(R, uint32_t(addr - 1));
    } else if constexpr (x == 0 && z == 3) {
        set16<p>(R, uint32_t(get16<p>(R) + (q ? -1 : 1)));
    } else if constexpr (x == 0 && z == 4) {
        uint8_t r = uint8_t(get8<y>(R) + 1);
        set8<y>(R, r);
        R.f = uint8_t((R.f & GB_FLAG_C) | gb_cpu_zero_flag(r) | ((r & 0x0F) == 0 ? GB_FLAG_H : 0));
    } else if constexpr (x == 0 && z == 5) {
        uint8_t r = uint8_t(get8<y>(R) - 1);
        set8<y>(R, r);
        R.f = uint8_t((R.f & GB_FLAG_C) | GB_FLAG_N | gb_cpu_zero_flag(r) |
                      ((r & 0x0F) == 0x0F ? GB_FLAG_H : 0));
    } else if constexpr (x == 0 && z == 6) {
        set8<y>(R, fetch8(R));
    } else if constexpr (OP == 0x07 || OP == 0x0F || OP == 0x17 || OP == 0x1F) {
        R.a = shift<y>(R, R.a);
        R.f &= GB_FLAG_C; // Z cleared
    } else if constexpr (OP == 0x27) {
        op_daa(R);
    } else if constexpr (OP == 0x2F) {
        R.a = uint8_t(~R.a);
        R.f |= GB_FLAG_N | GB_FLAG_H;
    } else if constexpr (OP == 0x37) {
        R.f = uint8_t((R.f & GB_FLAG_Z) | GB_FLAG_C);
    } else if constexpr (OP == 0x3F) {
        R.f = uint8_t((R.f & GB_FLAG_Z) | ((R.f & GB_FLAG_C) ^ GB_FLAG_C));
    } else if constexpr (OP == 0x76) {
        left_out(R);
        op_halt(R);
        left_in(R);
    } else if constexpr (x == 1) {
        if constexpr (y != z) set8<y>(R, get8<z>(R));
    } else if constexpr (x == 2) {
        alu<y>(R, get8<z>(R));
    } else if constexpr (is_undefined(OP)) {
    } else if constexpr (x == 3 && z == 0 && y < 4) { // RET cc
        if (condition<y>(R)) {
            R.pc = pop(R);
            gb_cpu_cycles = 20;
        }
    } else if constexpr (OP == 0xE0) {
        wr(R, 0xFF00u + fetch8(R), R.a);
    } else if constexpr (OP == 0xF0) {
        R.a = rd(R, 0xFF00u + fetch8(R));
    } else if constexpr (OP == 0xE8) {
        R.sp = sp_plus_offset(R, fetch8(R));
    } else if constexpr (OP == 0xF8) {
        set_hl(R, sp_plus_offset(R, fetch8(R)));
    } else if constexpr (x == 3 && z == 1 && q == 0) { // POP
        uint16_t v = pop(R);
        if constexpr (p == 3) {
            R.a = uint8_t(v >> 8);
            R.f = gb_flags_from_gb[v & 0xF0];
        } else {
            set16<p>(R, v);
        }
    } else if constexpr (OP == 0xC9 || OP == 0xD9) {
        R.pc = pop(R);
        if constexpr (OP == 0xD9) {
            gb_cpu_ime = 1;
            gb_cpu_ei_delay = 1;
            gb_cpu_update_irq_line();
        }
    } else if constexpr (OP == 0xE9) {
        R.pc = hl(R);
    } else if constexpr (OP == 0xF9) {
        R.sp = hl(R);
    } else if constexpr (x == 3 && z == 2 && y < 4) { // JP cc,nn
        if (condition<y>(R)) {
            R.pc = fetch16(R);
            gb_cpu_cycles = 16;
        } else {
            R.pc = uint16_t(R.pc + 2);
        }
    } else if constexpr (OP == 0xE2) {
        wr(R, 0xFF00u + R.c, R.a);
    } else if constexpr (OP == 0xF2) {
        R.a = rd(R, 0xFF00u + R.c);
    } else if constexpr (OP == 0xEA) {
        wr(R, fetch16(R), R.a);
    } else if constexpr (OP == 0xFA) {
        R.a = rd(R, fetch16(R));
    } else if constexpr (OP == 0xC3) {
        R.pc = fetch16(R);
    } else if constexpr (OP == 0xCB) {
        exec_cb(R);
    } else if constexpr (OP == 0xF3) {
        gb_cpu_ime = 0;
        gb_cpu_update_irq_line();
    } else if constexpr (OP == 0xFB) {
        gb_cpu_ime = 1;
        gb_cpu_ei_delay = 1;
        gb_cpu_update_irq_line();
    } else if constexpr (x == 3 && z == 4) { // CALL cc,nn
        if (condition<y>(R)) {
            uint16_t target = fetch16(R);
            push(R, R.pc);
            R.pc = target;
            gb_cpu_cycles = 24;
        } else {
            R.pc = uint16_t(R.pc + 2);
        }
    } else if constexpr (x == 3 && z == 5 && q == 0) { // PUSH
        if constexpr (p == 3)
            push(R, uint16_t(R.a << 8 | gb_flags_to_gb[R.f]));
        else
            push(R, get16<p>(R));
    } else if constexpr (OP == 0xCD) {
        uint16_t target = fetch16(R);
        push(R, R.pc);
        R.pc = target;
    } else if constexpr (x == 3 && z == 6) {
        alu<y>(R, fetch8(R));
    } else if constexpr (x == 3 && z == 7) {
        push(R, R.pc);
        R.pc = uint16_t(y * 8);
    } else {
        static_assert(OP < 0, "opcode without a handler");
    }
}

template <int OP> void op() {
    op_body<OP>(gb_cpu);
}
template <int OP> void cb_op() {
    cb_body<OP>(gb_cpu);
}

template <int OP> constexpr GbHandler main_handler() {
    if constexpr (is_undefined(OP))
        return fe_nop_hook<>;
    else
        return op<OP>;
}

} // namespace

#define GB_ROW(F, n)                                                                               \
    F<n + 0>, F<n + 1>, F<n + 2>, F<n + 3>, F<n + 4>, F<n + 5>, F<n + 6>, F<n + 7>, F<n + 8>,      \
        F<n + 9>, F<n + 10>, F<n + 11>, F<n + 12>, F<n + 13>, F<n + 14>, F<n + 15>
#define GB_TABLE(F)                                                                                \
    GB_ROW(F, 0x00), GB_ROW(F, 0x10), GB_ROW(F, 0x20), GB_ROW(F, 0x30), GB_ROW(F, 0x40),           \
        GB_ROW(F, 0x50), GB_ROW(F, 0x60), GB_ROW(F, 0x70), GB_ROW(F, 0x80), GB_ROW(F, 0x90),       \
        GB_ROW(F, 0xA0), GB_ROW(F, 0xB0), GB_ROW(F, 0xC0), GB_ROW(F, 0xD0), GB_ROW(F, 0xE0),       \
        GB_ROW(F, 0xF0)

namespace {
template <int OP> constexpr GbHandler kMainHandler = main_handler<OP>();
template <int OP> constexpr GbHandler kCbHandler = cb_op<OP>;
} // namespace

const GbHandler GB_OPCODE_TABLE[256] = {GB_TABLE(kMainHandler)};
const GbHandler GB_CB_OPCODE_TABLE[256] = {GB_TABLE(kCbHandler)};
const int8_t GB_OPCODE_CYCLES[256] = {GB_TABLE(kMainCycles)};
const int8_t GB_CB_OPCODE_CYCLES[256] = {GB_TABLE(kCbCycles)};
const GbBitZeroTable gb_bit_zero_table = kBitZero;

void gb_cpu_exec_cb() {
    exec_cb(gb_cpu);
}

void gb_cpu_build_flag_tables() {
    for (int v = 0; v < 256; v++) {
        gb_flags_to_gb[v] = uint8_t((v & GB_FLAG_C ? 0x10 : 0) | (v & GB_FLAG_N ? 0x40 : 0) |
                                    (v & GB_FLAG_H ? 0x20 : 0) | (v & GB_FLAG_Z ? 0x80 : 0));
        gb_flags_from_gb[v] = uint8_t((v & 0x80 ? GB_FLAG_Z : 0) | (v & 0x40 ? GB_FLAG_N : 0) |
                                      (v & 0x20 ? GB_FLAG_H : 0) | (v & 0x10 ? GB_FLAG_C : 0));
    }
    gb_cpu_reset();
}

// ---- Run loop ---------------------------------------------------------------------------------

void gb_cpu_reset() {
    GbCpuRegs& R = gb_cpu;
    R.a = gb_cart.hardware_type == 3 ? 0x11 : 0x01;
    R.f = GB_FLAG_Z | GB_FLAG_H | GB_FLAG_C;
    R.b = 0x00, R.c = 0x13, R.d = 0x00, R.e = 0xD8, R.h = 0x01, R.l = 0x4D;
    R.sp = 0xFFFE;
    R.pc = 0x0100;
    gb_cpu_ime = 0;
    gb_cpu_ei_delay = 0;
    gb_cpu_halted = 0;
    gb_double_speed = 0;
    gb_speed_armed = 0;
    gb_cpu_budget = 0;
    gb_dma_stall = 0;
    gb_div_count = 0;
    gb_timer_count = 0;
    gb_cpu_clock = 0;
    gb_serial_deadline = GB_SERIAL_IDLE;
    gb_cpu_irq_line = 0;
    gb_mem_clear();
}

void gb_cpu_update_irq_line() {
    gb_cpu_irq_line = uint8_t(((gb_io.if_ & gb_io.ie & 0x1F) && (gb_cpu_ime || gb_cpu_halted)) ||
                              gb_cpu_ei_delay);
}

void gb_cpu_request_interrupt(uint8_t bits) {
    if ((bits & (GB_IRQ_VBLANK | GB_IRQ_STAT)) && !(gb_io.lcdc & 0x80))
        bits &= uint8_t(~(GB_IRQ_VBLANK | GB_IRQ_STAT));
    gb_io.if_ |= bits;
    gb_cpu_update_irq_line();
}

namespace {
GB_INLINE void service_interrupt(GbCpuRegs& R) {
    if (gb_cpu_ei_delay) {
        gb_cpu_ei_delay = 0;
        gb_cpu_update_irq_line();
        return;
    }
    if (!(gb_io.if_ & gb_io.ie & 0x1F) || (!gb_cpu_ime && !gb_cpu_halted)) {
        gb_cpu_update_irq_line();
        return;
    }
    if (gb_cpu_halted) R.pc = uint16_t(R.pc + 1);
    if (!gb_cpu_ime) {
        // A halted CPU with IME 0 wakes and goes on after the HALT; the request stays in IF.
        gb_cpu_halted = 0;
        gb_cpu_update_irq_line();
        return;
    }
    wr(R, uint16_t(R.sp - 2), uint8_t(R.pc));
    wr(R, uint16_t(R.sp - 1), uint8_t(R.pc >> 8));
    R.sp = uint16_t(R.sp - 2);
    uint8_t pending = gb_io.if_ & gb_io.ie & 0x1F;
    for (int bit = 0; bit < 5; bit++)
        if (pending & (1 << bit)) {
            R.pc = uint16_t(0x40 + 8 * bit);
            gb_io.if_ &= uint8_t(~(1 << bit));
            break;
        }
    gb_cpu_halted = 0;
    gb_cpu_ime = 0;
    gb_cpu_update_irq_line();
}
} // namespace

void gb_cpu_service_interrupt() {
    service_interrupt(gb_cpu);
}

namespace {
// Counters moved by clocks in which no instruction ran (a DMA stall).
GB_INLINE void advance_counters(int32_t clocks) {
    gb_timer_count += clocks;
    gb_div_count += clocks;
    gb_cpu_clock += uint32_t(clocks);
}
} // namespace

namespace {
// The e clocks of the instruction just run and the counters that follow them; false once the
// budget is spent.
GB_INLINE bool finish_instruction(int32_t e) {
    gb_div_count += e;
    gb_cpu_clock += uint32_t(e);
    gb_cpu_budget -= e;
    if (gb_io.tac & 4) gb_timer_count += e;
    end_of_instruction_checks();
    return gb_cpu_budget > 0;
}

// ---- The counters between events ----------------------------------------------------------

// Counters after clocks in which no event came due before their last instruction ended: the clock
// and the budget; the divider by division while its count is below 256; a timer whose period is
// above every instruction by plain steps, all but the overflow step, which the check at the end
// of the instruction takes as it would after a single instruction.
void add_clocks(int32_t taken) {
    gb_cpu_clock += uint32_t(taken);
    gb_cpu_budget -= taken;
    gb_div_count += taken;
    if (div_by_floor) {
        gb_io.div = uint8_t(gb_io.div - (gb_div_count >> 8));
        gb_div_count &= 0xFF;
    }
    if (!(gb_io.tac & 4)) return;
    if (!timer_lazy) {
        gb_timer_count += taken;
        return;
    }
    const int32_t p = GB_TIMER_PERIODS[gb_io.tac & 3];
    const int32_t count = gb_timer_count + taken;
    int32_t steps = count > 0 ? (count - 1) / p : 0;
    if (gb_io.tima + steps > 255) steps = 255 - gb_io.tima;
    gb_io.tima = uint8_t(gb_io.tima + steps);
    gb_timer_count = count - steps * p;
}

void update_counters() {
    const int32_t taken = run_limit - run_left;
    run_limit = run_left;
    if (taken) add_clocks(taken);
}

// The checks that follow an instruction: a timer count above its period steps TIMA once, the
// divider count with bit 8 set steps DIV, and a serial transfer past its deadline completes.
void end_of_instruction_checks() {
    if (gb_io.tac & 4) {
        const int32_t period = GB_TIMER_PERIODS[gb_io.tac & 3];
        if (gb_timer_count > period) {
            gb_timer_count &= period - 1;
            if (++gb_io.tima == 0) {
                gb_io.tima = gb_io.tma;
                gb_cpu_request_interrupt(GB_IRQ_TIMER);
            }
        }
    }
    if (gb_div_count & 0x100) {
        gb_io.div = uint8_t(gb_io.div - (gb_div_count >> 8));
        gb_div_count &= 0xFF;
    }
    if (gb_serial_deadline != GB_SERIAL_IDLE && int32_t(gb_cpu_clock - gb_serial_deadline) > 0) {
        gb_serial_deadline = GB_SERIAL_IDLE;
        gb_io.sb = gb_link_connected && gb_link_exchange ? gb_link_exchange(gb_io.sb) : 0xFF;
        gb_io.sc &= 0x03;
        gb_cpu_request_interrupt(GB_IRQ_SERIAL);
    }
}

// Clocks from now until the first instruction end at which one of those checks acts or the
// budget is spent (0 when one would act at the very next instruction end).
void set_event_limit() {
    int32_t d = gb_cpu_budget > 0 ? gb_cpu_budget : 0;
    const auto nearer = [&d](int64_t x) {
        if (x < d) d = x > 0 ? int32_t(x) : 0;
    };
    div_by_floor = gb_div_count >= 0 && gb_div_count <= 0xFF;
    if (!div_by_floor) { // the next count with bit 8 set
        int32_t x = gb_div_count;
        if (!(x & 0x100)) {
            x = (x | 0xFF) + 1;
            if (!(x & 0x100)) x += 0x100;
        }
        nearer(int64_t(x) - gb_div_count);
    }
    timer_lazy = false;
    if (gb_io.tac & 4) {
        const int32_t p = GB_TIMER_PERIODS[gb_io.tac & 3], count = gb_timer_count;
        timer_lazy = p > 24 && count >= 0 && count <= p; // 24: the longest instruction
        if (timer_lazy)
            nearer(int64_t(256 - gb_io.tima) * p - count + 1);
        else
            nearer(int64_t(p) + 1 - count);
    }
    if (gb_serial_deadline != GB_SERIAL_IDLE)
        nearer(int64_t(int32_t(gb_serial_deadline - gb_cpu_clock)) + 1);
    run_limit = run_left = d;
}

// After an instruction's clocks have been counted down to an event. When the budget is spent the
// next call works out its own limit.
[[gnu::noinline]] bool finish_at_event() {
    update_counters();
    end_of_instruction_checks();
    if (gb_cpu_budget <= 0) {
        run_limit = run_left = 0;
        return false;
    }
    set_event_limit();
    return true;
}

// Opcodes after which the interrupt line may have risen without an event: they are followed by
// the dispatch that looks at the line. After any other opcode it can only have risen through a
// write through the decode, which makes the end of the instruction an event.
template <int OP>
constexpr bool kLooksAtLine =
    OP == 0xFB || OP == 0xD9 || OP == 0x76 || OP == 0x10 || OP == 0x18 || OP == 0xC3;

// The opcode's clocks off the count to the next event.
template <int OP> GB_INLINE void count_clocks(GbCpuRegs& R) {
    if constexpr (kVariableCycles<OP>)
        R.left -= gb_cpu_cycles;
    else
        R.left -= kMainCycles<OP>;
}
// The count has run out: the event's work, false when the call's budget is spent.
GB_INLINE bool event_in_loop(GbCpuRegs& R) {
    left_out(R);
    const bool more = finish_at_event();
    left_in(R);
    return more;
}
template <int OP> GB_INLINE bool finish_counted(GbCpuRegs& R) {
    count_clocks<OP>(R);
    return R.left > 0 || event_in_loop(R);
}

// How many further iterations of an e-clock jump to itself can be counted at once: none while the
// interrupt line is high (the interrupt is served after the iteration just run); otherwise none
// of them may end the budget, step the timer past 255 or meet a serial transfer, and the counters
// must be in the ranges in which each iteration moves them by a fixed rule (the divider below
// 256, the timer count at most its period, which is above e).
int32_t batchable_iterations(int32_t e) {
    if (gb_cpu_irq_line || gb_serial_deadline != GB_SERIAL_IDLE || gb_div_count < 0 ||
        gb_div_count > 0xFF)
        return 0;
    int32_t n = (gb_cpu_budget - 1) / e;
    if (gb_io.tac & 4) {
        const int32_t p = GB_TIMER_PERIODS[gb_io.tac & 3];
        if (e >= p || gb_timer_count < 0 || gb_timer_count > p) return 0;
        const int32_t before_overflow = ((256 - gb_io.tima) * p - gb_timer_count) / e;
        if (before_overflow < n) n = before_overflow;
    }
    return n > 0 ? n : 0;
}

// n iterations of an e-clock instruction that changes nothing else, counted in one step: each
// adds e to the clocks; the divider drops by one at every 256 clocks it crosses; a running timer
// steps once each time its count passes the period (never past 255 here).
void advance_iterations(int32_t e, int32_t n) {
    const int32_t clocks = e * n;
    gb_cpu_clock += uint32_t(clocks);
    gb_cpu_budget -= clocks;
    const int32_t divider = gb_div_count + clocks;
    gb_io.div = uint8_t(gb_io.div - (divider >> 8));
    gb_div_count = divider & 0xFF;
    if (gb_io.tac & 4) {
        const int32_t p = GB_TIMER_PERIODS[gb_io.tac & 3];
        const int32_t count = gb_timer_count + clocks;
        const int32_t steps = (count - 1) / p;
        gb_io.tima = uint8_t(gb_io.tima + steps);
        gb_timer_count = count - steps * p;
    }
}

// Repeats a jump to itself until the budget is spent or the interrupt line rises: the iterations
// whose effect is plain arithmetic in bulk, the others (the last one, a timer overflow, a serial
// transfer) one at a time.
bool repeat_jump_to_itself(int32_t e) {
    for (;;) {
        const int32_t n = batchable_iterations(e);
        if (n > 0) advance_iterations(e, n);
        if (!finish_instruction(e)) return false;
        if (gb_cpu_irq_line) return true;
    }
}

// True when the jump just run (opcode OP at address at) landed on itself from directly read
// memory: running it again fetches the same bytes and changes nothing but the clocks.
template <int OP> GB_INLINE bool jumped_to_itself(GbCpuRegs& R, uint16_t at) {
    constexpr int length = OP == 0x18 ? 2 : 3;
    return R.pc == at && gb_read_map[at >> 12] && gb_read_map[uint16_t(at + length - 1) >> 12];
}

// The bookkeeping after an opcode; a jump that lands on itself is repeated here, one iteration at
// a time with the same clocks and counters, until the budget is spent or the interrupt line
// rises.
template <int OP> GB_INLINE bool finish_opcode(GbCpuRegs& R, uint16_t at) {
    if constexpr (OP == 0x18 || OP == 0xC3) {
        if (jumped_to_itself<OP>(R, at)) {
            left_out(R);
            update_counters();
            const bool more = repeat_jump_to_itself(kMainCycles<OP>);
            set_event_limit();
            left_in(R);
            return more;
        }
    } else {
        (void)R, (void)at;
    }
    return finish_counted<OP>(R);
}

// A halted CPU with no interrupt to take spends a whole call on its HALT opcode: the clocks pass
// in one step and the checks at the end of an instruction follow. This runs such a call without
// the loop, when the opcode at PC is still a HALT read directly and the timer does not overflow
// in those clocks (an overflow leaves clocks over, which the loop runs). False when the call is
// not of that kind and nothing has changed.
bool rest_in_halt(uint16_t pc) {
    if (!gb_cpu_halted || gb_cpu_irq_line) return false;
    const uint8_t* page = gb_read_map[pc >> 12];
    const uint8_t op = page ? page[pc & 0xFFF] : gb_is_hram(pc) ? gb_hram[pc & 0x7F] : 0;
    if (op != 0x76) return false;
    if ((gb_io.tac & 4) &&
        gb_io.tima + (gb_cpu_budget + gb_timer_count) / GB_TIMER_PERIODS[gb_io.tac & 3] >= 256)
        return false;
    halt_skip(); // PC stays: the opcode's fetch, undone by the HALT
    end_of_instruction_checks();
    run_limit = run_left = 0;
    return true;
}

// The start of a call: its clocks join the budget, a DMA stall takes its share, and a halted CPU
// may pass them at once. True when instructions are to run, with the next event's limit set.
bool start_call(int32_t clocks, uint16_t pc) {
    if (gb_double_speed) clocks *= 2;
    gb_cpu_budget += clocks;
    if (gb_dma_stall) {
        if (gb_dma_stall >= gb_cpu_budget) {
            gb_dma_stall -= gb_cpu_budget;
            advance_counters(gb_cpu_budget);
            gb_cpu_budget = 0;
            return false;
        }
        advance_counters(gb_dma_stall);
        gb_cpu_budget -= gb_dma_stall;
        gb_dma_stall = 0;
    }
    if (gb_cpu_budget <= 0 || rest_in_halt(pc)) return false;
    // The code page stays while its page of the direct map is unchanged.
    if (code_start != CODE_PAGE_NONE && gb_read_map[code_start >> 12] != code_page)
        code_start = CODE_PAGE_NONE;
    set_event_limit();
    return true;
}
} // namespace

#define GB_LABEL_ADDRESS(h, l) &&op_##h##l,
// Each handler body is followed by its own copy of the bookkeeping and the next dispatch, so
// that every opcode's jump is predicted from the opcode before it. The registers live in a local
// copy for the whole call (nothing the handlers call reads or writes them) and are stored back on
// the way out.
#define GB_DISPATCH()                                                                              \
    do {                                                                                           \
        if (gb_cpu_irq_line) {                                                                     \
            service_interrupt(r);                                                                  \
            if (gb_cpu_irq_line) { /* still high: looked at again after the next instruction */    \
                run_limit -= r.left;                                                               \
                r.left = 0;                                                                        \
            }                                                                                      \
        }                                                                                          \
        goto* labels[fetch8(r)];                                                                   \
    } while (0)
#define GB_DISPATCH_NEXT() goto* labels[fetch8(r)]
#define GB_LABELLED_HANDLER(h, l)                                                                  \
    op_##h##l : at = uint16_t(r.pc - 1);                                                           \
    if constexpr (kVariableCycles<0x##h##l>) gb_cpu_cycles = kMainCycles<0x##h##l>;               \
    op_body<0x##h##l>(r);                                                                          \
    if constexpr (kLooksAtLine<0x##h##l>) {                                                        \
        if (finish_opcode<0x##h##l>(r, at)) GB_DISPATCH();                                         \
    } else {                                                                                       \
        count_clocks<0x##h##l>(r);                                                                 \
        if (r.left > 0) GB_DISPATCH_NEXT();                                                        \
        if (event_in_loop(r)) GB_DISPATCH();                                                       \
    }                                                                                              \
    goto spent;

namespace {
// The run loop from a call whose start has been made (start_call), through the later calls of
// gb_cpu_run when next is set: between calls next() runs with the registers still in the loop's
// copy, which nothing it calls reads.
[[gnu::noinline]] void run_loop(GbCpuSlice next) {
    static const void* const labels[256] = {GB_HEX_ALL(GB_LABEL_ADDRESS)};
    GbCpuRegs r = gb_cpu;
    r.left = run_left;
    uint16_t at; // address of the opcode being run
    int32_t clocks;
    GB_DISPATCH();
    GB_HEX_ALL(GB_LABELLED_HANDLER)
spent:
    do {
        if (!next || (clocks = next()) < 0) {
            gb_cpu = r;
            return;
        }
    } while (!start_call(clocks, r.pc));
    r.left = run_left;
    GB_DISPATCH();
}
} // namespace

void gb_cpu_execute(int32_t clocks) {
    if (start_call(clocks, gb_cpu.pc)) run_loop(nullptr);
}

void gb_cpu_run(GbCpuSlice next) {
    for (int32_t clocks = next(); clocks >= 0; clocks = next())
        if (start_call(clocks, gb_cpu.pc)) return run_loop(next);
}

// ---- State image ------------------------------------------------------------------------------

namespace {
GbCpuImage cpu_image;
}

GbCpuImage* gb_cpu_pack_image() {
    GbCpuRegs& R = gb_cpu;
    const uint16_t words[6] = {
        uint16_t(R.a << 8 | R.f), get16<0>(R), get16<1>(R), hl(R), R.sp, R.pc};
    for (int i = 0; i < 6; i++) {
        cpu_image.bytes[2 * i] = uint8_t(words[i]);
        cpu_image.bytes[2 * i + 1] = uint8_t(words[i] >> 8);
    }
    cpu_image.bytes[12] = gb_cpu_ime;
    cpu_image.bytes[13] = 0;
    return &cpu_image;
}

void gb_cpu_unpack_image() {
    auto word = [](int i) {
        return uint16_t(cpu_image.bytes[2 * i] | cpu_image.bytes[2 * i + 1] << 8);
    };
    GbCpuRegs& R = gb_cpu;
    R.a = uint8_t(word(0) >> 8);
    R.f = uint8_t(word(0)) & (GB_FLAG_C | GB_FLAG_N | GB_FLAG_H | GB_FLAG_Z);
    set16<0>(R, word(1));
    set16<1>(R, word(2));
    set_hl(R, word(3));
    R.sp = word(4);
    R.pc = word(5);
    gb_cpu_ime = cpu_image.bytes[12] ? 1 : 0;
    gb_cpu_update_irq_line();
}
