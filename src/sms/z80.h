// The Master System's Z80: one handler per opcode in six tables, a signed cycle budget per slice,
// interrupt modes 0-2, the NMI, an optional daisy chain, the one-instruction delay after EI, HALT,
// and the skipping of common busy loops.
#pragma once

#include <array>
#include <cstdint>

// Flag bits of F.
enum : uint8_t {
    Z80_FLAG_C = 0x01,
    Z80_FLAG_N = 0x02,
    Z80_FLAG_PV = 0x04,
    Z80_FLAG_X = 0x08,
    Z80_FLAG_H = 0x10,
    Z80_FLAG_Y = 0x20,
    Z80_FLAG_Z = 0x40,
    Z80_FLAG_S = 0x80,
};

struct Z80DaisyDevice {
    void (*reset)(int param);          // may be null
    int (*interrupt_entry)(int param); // returns the vector
    void (*reti_notify)(int param);    // may be null
    int32_t param;                     // -1 ends a list given to z80_init
};

using Z80IntAck = int (*)(int param);

// The CPU record. Registers are 32-bit words of which the low 16 bits are used.
struct Z80Cpu {
    uint32_t prev_pc; // address of the instruction being run; all ones after interrupt entry
    uint32_t pc;
    uint32_t sp;
    uint32_t af;
    uint32_t bc;
    uint32_t de;
    uint32_t hl;
    uint32_t ix;
    uint32_t iy;
    uint32_t af2;
    uint32_t bc2;
    uint32_t de2;
    uint32_t hl2;
    uint8_t r;  // refresh counter, counted as a whole byte
    uint8_t r7; // bit 7 of R as last loaded by LD R,A
    uint8_t iff1;
    uint8_t iff2;
    uint8_t halt;
    uint8_t im;
    uint8_t i;
    uint8_t daisy_count;
    int8_t request_device;
    int8_t service_device;
    uint8_t nmi_state;
    uint8_t irq_state;
    uint8_t device_state[4]; // bit 0 requesting, bit 1 being serviced
    Z80DaisyDevice daisy[4];
    Z80IntAck int_ack;
    int32_t extra_cycles; // interrupt-entry cycles charged to the next slice
};

constexpr int Z80_DAISY_MAX = 4;

extern Z80Cpu z80_cpu;
extern int32_t z80_cycles_left;
extern uint32_t z80_ei_pending;
extern uint32_t z80_ea;

// Flag tables (built by z80_init).
extern uint8_t z80_flags_result[256];
extern uint8_t z80_flags_bit[256];
extern uint8_t z80_flags_parity[256];
extern uint8_t z80_flags_inc[256];
extern uint8_t z80_flags_dec[256];
extern uint8_t* z80_flags_add; // [carry][old][new], 131072 bytes
extern uint8_t* z80_flags_sub;

using Z80Handler = void (*)();
// Handler rows: 0 unprefixed, 1 CB, 2 DD, 3 ED, 4 FD, 5 DDCB/FDCB.
extern const std::array<std::array<Z80Handler, 256>, 6> Z80_OPS;
// Cost rows: 0 unprefixed, 1 CB, 2 DD/FD, 3 DDCB/FDCB, 4 ED.
extern const std::array<std::array<uint8_t, 256>, 5> Z80_CYCLES;
// AF after DAA, indexed by A + 256 C + 512 H + 1024 N.
extern const std::array<uint16_t, 2048> Z80_DAA;

// Builds the flag tables, clears the record and installs a daisy chain (null for none). Returns 0
// when the large flag tables cannot be allocated (the record is cleared all the same).
int z80_init(const Z80DaisyDevice* daisy);
int z80_execute(int cycles);
int z80_drive_int(int param, int state);
void z80_drive_nmi(int state);
void z80_set_int_ack(Z80IntAck callback);
int z80_accept_interrupt();
void z80_spend_slice(int cycles);
void z80_skip_busy_loop(int budget, int opcodes, int loop_cycles);

// What the CPU needs of the machine: eight 8 KB read and write pages, and calls for writes and
// ports. A write below 0xFFFC goes straight through its page; sms_mem_write serves all others.
extern uint8_t* sms_read_pages[8];
extern uint8_t* sms_write_pages[8];
void sms_mem_write(uint32_t address, uint32_t value);
uint32_t sms_port_read(uint32_t port);
void sms_port_write(uint32_t port, uint32_t value);
