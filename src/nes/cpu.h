// The NES 6502: a 6502 without decimal arithmetic, run for a number of cycles at a time, fetching
// code straight from a table of eight 8 KB pages and counting every cycle into a running stamp.
#pragma once

#include <cstdint>

// The CPU's whole state, copied in and out by nes_cpu_set_context / nes_cpu_get_context.
struct NesCpuContext {
    // 8 KB of memory for each eighth of the address space: slot n serves n*$2000..n*$2000+$1FFF.
    // Slot 0 is the 2 KB RAM, mirrored through $0000-$1FFF.
    uint8_t* page[8];
    uint32_t pc; // a 16-bit value
    uint8_t a;
    uint8_t p; // N V 1 B D I Z C
    uint8_t x;
    uint8_t y;
    uint8_t s;            // the stack is $0100-$01FF
    uint8_t irq_pending;  // a latched IRQ arrived while I was set and waits
    uint8_t jammed;       // a jam opcode stopped the CPU
    uint32_t cycle_stamp; // running count of CPU cycles; wraps
    uint32_t penalty;     // cycles owed by interrupt entries, reset and DMA
};

// Status flag bits.
enum : uint8_t {
    NES_FLAG_C = 0x01,
    NES_FLAG_Z = 0x02,
    NES_FLAG_I = 0x04,
    NES_FLAG_D = 0x08,
    NES_FLAG_B = 0x10,
    NES_FLAG_R = 0x20, // always 1
    NES_FLAG_V = 0x40,
    NES_FLAG_N = 0x80,
};

// Copies the record in; null page slots read as zero; clears the jam; takes the zero-page and stack
// bases from slot 0.
void nes_cpu_set_context(const NesCpuContext* context);
// Copies the record out; slots that stand in for unmapped memory are reported as null.
void nes_cpu_get_context(NesCpuContext* context);
// What a state file carries besides the context's registers: the waiting latched IRQ and whether
// the frame counter alone raised it, the jam, and the cycles owed to the next execute call.
struct NesCpuPending {
    uint8_t irq_pending;
    uint8_t frame_irq_only;
    uint8_t jammed;
    uint32_t penalty;
};
void nes_cpu_get_pending(NesCpuPending* pending);
void nes_cpu_set_pending(const NesCpuPending* pending);
// Reads through the page table with no side effects.
uint8_t nes_cpu_read(uint32_t address);
// Returns the cycle stamp; clears it when the flag's low byte is nonzero.
uint32_t nes_cpu_take_cycles(int flag);
// Runs instructions until at least n cycles are spent; returns the cycles consumed (interrupt
// entry, penalty and the last instruction's overrun included).
int nes_cpu_execute(int n);
void nes_cpu_reset();
void nes_cpu_nmi();
// Edge IRQ: dropped while I is set.
void nes_cpu_irq();
// Latched IRQ: waits in irq_pending while I is set.
void nes_cpu_irq_latched();
// The frame counter's IRQ: latched as above, remembered as the frame counter's while no other
// source has latched one too.
void nes_cpu_frame_irq();
// Takes back a waiting latched IRQ that the frame counter alone raised (the frame IRQ was turned
// off before the CPU could take it); an IRQ that another source latched stays.
void nes_cpu_withdraw_frame_irq();
// Adds to the cycles charged at the start of the next execute call.
void nes_cpu_add_cycles(int cycles);
