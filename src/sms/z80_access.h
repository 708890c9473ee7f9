// The Z80's memory and register access, shared by the execute loop and the opcode handlers.
#pragma once

#include <cstdint>

#include "sms/z80.h"

// Bits 13-15 pick one of the eight 8 KB pages and the low 13 bits the offset, so 0xC123 reads page
// 6 at 0x0123. Masking first lets callers pass address + 1 past 0xFFFF, which wraps to page 0.
inline uint32_t z80_read(uint32_t address) {
    address &= 0xFFFF;
    return sms_read_pages[address >> 13][address & 0x1FFF];
}
inline void z80_write(uint32_t address, uint32_t value) {
    address &= 0xFFFF;
    // Writes to 0xFFFC-0xFFFF go to sms_mem_write rather than into the page, so the machine sees
    // them.
    if (address < 0xFFFC)
        sms_write_pages[address >> 13][address & 0x1FFF] = uint8_t(value);
    else
        sms_mem_write(address, value & 0xFF);
}
inline uint32_t z80_fetch_byte() {
    const uint32_t v = z80_read(z80_cpu.pc);
    z80_cpu.pc = (z80_cpu.pc + 1) & 0xFFFF;
    return v;
}
inline uint32_t z80_fetch_opcode() {
    return z80_fetch_byte();
}
inline uint32_t z80_fetch_word() {
    const uint32_t lo = z80_fetch_byte();
    // Little-endian: the first byte fetched is the low byte.
    return lo | (z80_fetch_byte() << 8);
}
inline void z80_read_word(uint32_t address, uint32_t* reg) {
    *reg = z80_read(address) | (z80_read(address + 1) << 8);
}
inline void z80_write_word(uint32_t address, uint32_t reg) {
    z80_write(address, reg & 0xFF);
    z80_write(address + 1, (reg >> 8) & 0xFF);
}
inline void z80_push(uint32_t value) {
    // SP drops by two before the write, so the low byte lands at the new SP and the high byte just
    // above it.
    z80_cpu.sp = (z80_cpu.sp - 2) & 0xFFFF;
    z80_write_word(z80_cpu.sp, value);
}
inline void z80_unfetch() {
    z80_cpu.pc = (z80_cpu.pc - 1) & 0xFFFF;
}

inline uint32_t z80_a() {
    return (z80_cpu.af >> 8) & 0xFF;
}
inline uint32_t z80_f() {
    return z80_cpu.af & 0xFF;
}
inline void z80_set_a(uint32_t v) {
    z80_cpu.af = (z80_cpu.af & 0x00FF) | ((v & 0xFF) << 8);
}
inline void z80_set_f(uint32_t v) {
    z80_cpu.af = (z80_cpu.af & 0xFF00) | (v & 0xFF);
}
inline void z80_set_af(uint32_t a, uint32_t f) {
    z80_cpu.af = ((a & 0xFF) << 8) | (f & 0xFF);
}
inline void z80_step_r(uint32_t n) {
    // R wraps as a whole byte; LD A,R rebuilds bit 7 from r7.
    z80_cpu.r = uint8_t(z80_cpu.r + n);
}

// Runs the unprefixed instruction at PC: R, its row-0 cost and its handler.
inline void z80_run_one() {
    z80_step_r(1);
    const uint32_t op = z80_fetch_opcode();
    z80_cycles_left -= Z80_CYCLES[0][op];
    Z80_OPS[0][op]();
}
