// The Z80's record, flag tables, execute loop and interrupt entry.
#include "sms/z80.h"

#include "frontend/util.h"
#include "sms/z80_access.h"

// Holds the Z80's state and the flag lookup tables, and runs interrupt entry, both maskable and
// non-maskable, with an optional daisy chain of devices. z80_init must run first: it allocates the
// two large arithmetic tables, builds all the tables and resets the record. z80_drive_int and
// z80_drive_nmi take changes of the interrupt lines and, when one is taken, push the PC, jump and
// add the entry's cycles to extra_cycles. The budget helpers take time off z80_cycles_left and
// advance R to match.
Z80Cpu z80_cpu;
int32_t z80_cycles_left;
uint32_t z80_ei_pending;
uint32_t z80_ea;

uint8_t z80_flags_result[256];
uint8_t z80_flags_bit[256];
uint8_t z80_flags_parity[256];
uint8_t z80_flags_inc[256];
uint8_t z80_flags_dec[256];
uint8_t* z80_flags_add;
uint8_t* z80_flags_sub;

namespace {

constexpr int FLAGS_TABLE_SIZE = 2 * 256 * 256;

uint32_t result_flags(uint32_t n) {
    return (n & (Z80_FLAG_S | Z80_FLAG_Y | Z80_FLAG_X)) | (n == 0 ? Z80_FLAG_Z : 0);
}

// The addition and subtraction tables: for carry-in c, the flags of taking A from old to new.
void build_arith_tables() {
    for (uint32_t c = 0; c < 2; c++) {
        for (uint32_t old = 0; old < 256; old++) {
            for (uint32_t nw = 0; nw < 256; nw++) {
                const uint32_t index = c * 65536 + old * 256 + nw;
                const uint32_t base = result_flags(nw);
                // Addition: operand = new - old - c.
                uint32_t add_op = (nw - old - c) & 0xFF;
                uint32_t f = base;
                if (c ? (nw & 0x0F) <= (old & 0x0F) : (nw & 0x0F) < (old & 0x0F)) f |= Z80_FLAG_H;
                if (c ? nw <= old : nw < old) f |= Z80_FLAG_C;
                // Overflow is set when old and operand have the same sign but the result's sign
                // differs from old.
                if ((old ^ add_op ^ 0x80) & (old ^ nw) & 0x80) f |= Z80_FLAG_PV;
                z80_flags_add[index] = uint8_t(f);
                // Subtraction: old - operand - c = new.
                const uint32_t sub_op = (old - nw - c) & 0xFF;
                f = base | Z80_FLAG_N;
                if (c ? (nw & 0x0F) >= (old & 0x0F) : (nw & 0x0F) > (old & 0x0F)) f |= Z80_FLAG_H;
                // A borrow shows as the result being above old, or equal to it when a carry came
                // in.
                if (c ? nw >= old : nw > old) f |= Z80_FLAG_C;
                if ((old ^ sub_op) & (old ^ nw) & 0x80) f |= Z80_FLAG_PV;
                z80_flags_sub[index] = uint8_t(f);
            }
        }
    }
}

void build_small_tables() {
    for (uint32_t n = 0; n < 256; n++) {
        const uint32_t base = result_flags(n);
        z80_flags_result[n] = uint8_t(base);
        // BIT sets PV together with Z when the tested value is zero.
        z80_flags_bit[n] = uint8_t(base | (n == 0 ? Z80_FLAG_PV : 0));
        uint32_t ones = 0;
        for (uint32_t b = n; b; b >>= 1)
            ones += b & 1;
        z80_flags_parity[n] = uint8_t(base | ((ones & 1) ? 0 : Z80_FLAG_PV));
        // Both are indexed by the result: INC gives 0x80 only from 0x7F, which is overflow, and
        // DEC gives 0x7F only from 0x80.
        z80_flags_inc[n] =
            uint8_t(base | ((n & 0x0F) == 0 ? Z80_FLAG_H : 0) | (n == 0x80 ? Z80_FLAG_PV : 0));
        z80_flags_dec[n] = uint8_t(base | Z80_FLAG_N | ((n & 0x0F) == 0x0F ? Z80_FLAG_H : 0) |
                                   (n == 0x7F ? Z80_FLAG_PV : 0));
    }
}

int ack_none(int) {
    return 0xFF;
}

} // namespace

int z80_init(const Z80DaisyDevice* daisy) {
    int ok = 1;
    // The arithmetic tables are built only when a pointer is still null, so later calls keep them.
    // A failed allocation makes the result 0, but the small tables and the reset still happen.
    if (!z80_flags_add || !z80_flags_sub) {
        if (!z80_flags_add) z80_flags_add = static_cast<uint8_t*>(fe_zalloc(FLAGS_TABLE_SIZE));
        if (!z80_flags_sub) z80_flags_sub = static_cast<uint8_t*>(fe_zalloc(FLAGS_TABLE_SIZE));
        if (z80_flags_add && z80_flags_sub) build_arith_tables();
    }
    if (!z80_flags_add || !z80_flags_sub) ok = 0;
    build_small_tables();

    z80_cpu = Z80Cpu{};
    z80_cpu.ix = z80_cpu.iy = 0xFFFF;
    z80_cpu.af = 0x0040;
    z80_cpu.request_device = z80_cpu.service_device = -1;
    z80_cpu.int_ack = ack_none;
    if (daisy) {
        int n = 0;
        // The device list ends at a param of -1 or after Z80_DAISY_MAX entries.
        while (n < Z80_DAISY_MAX && daisy[n].param != -1) {
            z80_cpu.daisy[n] = daisy[n];
            if (daisy[n].reset) daisy[n].reset(daisy[n].param);
            n++;
        }
        z80_cpu.daisy_count = uint8_t(n);
    }
    return ok;
}

void z80_set_int_ack(Z80IntAck callback) {
    z80_cpu.int_ack = callback ? callback : ack_none;
}

void z80_spend_slice(int cycles) {
    if (cycles <= 0) return;
    // Rounds up to whole 4-cycle steps: 10 cycles gives k 3, so R advances 3 and 12 cycles are
    // taken.
    const int k = (cycles + 3) / 4;
    z80_step_r(uint32_t(k));
    z80_cycles_left -= 4 * k;
}

void z80_skip_busy_loop(int budget, int opcodes, int loop_cycles) {
    if (budget <= 0) return;
    // Only whole loop passes are skipped: a budget of 100 with 24-cycle loops of 2 opcodes gives k
    // 4, so R advances 8 and 96 cycles are taken.
    const int k = budget / loop_cycles;
    z80_step_r(uint32_t(opcodes * k));
    z80_cycles_left -= loop_cycles * k;
}

namespace {

void leave_halt() {
    if (z80_cpu.halt) {
        // Moves the PC one past the halted position, so the pushed return address resumes after
        // it.
        z80_cpu.pc = (z80_cpu.pc + 1) & 0xFFFF;
        z80_cpu.halt = 0;
    }
}

} // namespace

int z80_accept_interrupt() {
    Z80Cpu& c = z80_cpu;
    if (!c.iff1) return 0;
    c.prev_pc = 0xFFFFFFFFu;
    int vector;
    if (c.daisy_count > 0) {
        // In daisy mode the CPU stays halted unless a device's interrupt is really taken.
        if (c.request_device < 0 || c.request_device >= c.daisy_count) return 0;
        leave_halt();
        c.iff1 = c.iff2 = 0;
        const Z80DaisyDevice& d = c.daisy[c.request_device];
        vector = d.interrupt_entry ? d.interrupt_entry(d.param) : 0xFF;
        c.request_device = -1;
    } else {
        leave_halt();
        c.iff1 = c.iff2 = 0;
        vector = c.int_ack(0);
    }
    if (c.im == 2) {
        z80_push(c.pc);
        z80_read_word(((uint32_t(c.i) << 8) | (uint32_t(vector) & 0xFF)), &c.pc);
        c.extra_cycles += 19;
    } else if (c.im == 1) {
        z80_push(c.pc);
        c.pc = 0x0038;
        c.extra_cycles += 13;
    } else if ((uint32_t(vector) & 0xFF0000) == 0xC30000) {
        c.pc = uint32_t(vector) & 0xFFFF;
        c.extra_cycles += 12;
    } else if ((uint32_t(vector) & 0xFF0000) == 0xCD0000) {
        z80_push(c.pc);
        c.extra_cycles += 5;
        c.pc = uint32_t(vector) & 0xFFFF;
        c.extra_cycles += 12;
    } else {
        z80_push(c.pc);
        c.pc = uint32_t(vector) & 0x38;
        c.extra_cycles += 13;
    }
    return 1;
}

void z80_drive_nmi(int state) {
    Z80Cpu& c = z80_cpu;
    const uint8_t level = uint8_t(state);
    // The NMI acts only on a change to a nonzero level, and it clears iff1 but leaves iff2.
    if (level == c.nmi_state) return;
    c.nmi_state = level;
    if (!level) return;
    c.prev_pc = 0xFFFFFFFFu;
    leave_halt();
    c.iff1 = 0;
    z80_push(c.pc);
    c.pc = 0x0066;
    c.extra_cycles += 11;
}

int z80_drive_int(int param, int state) {
    Z80Cpu& c = z80_cpu;
    c.irq_state = uint8_t(state);
    if (!c.irq_state) return 0;
    if (c.daisy_count == 0) return z80_accept_interrupt();
    const int v = c.int_ack(param);
    // The acknowledge returns a device number above a state byte: bit 0 is a request and bit 1 is
    // in service. A repeated state changes nothing.
    const int device = v >> 8;
    if (device < 0 || device >= c.daisy_count) return 0;
    const uint8_t new_state = uint8_t(v & 0xFF);
    if (c.device_state[device] == new_state) return 0;
    c.device_state[device] = new_state;
    c.service_device = c.request_device = -1;
    for (int i = 0; i < c.daisy_count; i++) {
        // A device in service cancels the requests of the devices before it, so only the last
        // request at or after it can be taken.
        if (c.device_state[i] & 2) {
            c.service_device = int8_t(i);
            c.request_device = -1;
        }
        if (c.device_state[i] & 1) c.request_device = int8_t(i);
    }
    if (c.request_device < 0) return 0;
    return z80_accept_interrupt();
}
