// The NES system bus: CPU data accesses at $0800-$FFFF that do not go straight to RAM or ROM,
// the ports ($4000-$4017: sound, OAM DMA, pads, frame IRQ) and the frame loops.
#pragma once

#include <cstdint>

uint8_t nes_bus_read(uint32_t address);
void nes_bus_write(uint32_t address, uint8_t value);
// PPU registers $2000-$3FFF, with the Vs. PPU quirk when the machine has it.
uint8_t nes_bus_read_ppu(uint32_t address);
void nes_bus_write_ppu(uint32_t address, uint8_t value);
// $4000-$4017.
uint8_t nes_ports_read(uint32_t address);
void nes_ports_write(uint32_t address, uint8_t value);

// Adds CPU time (17.15 fixed point) to the budget and runs the CPU for the whole cycles owed.
void nes_run_cycles(uint32_t time);
// At frame start: both counters lose the smaller of the two (fraction and overrun carry over).
void nes_settle_budget();

// One frame of 262 (NTSC) or 312 (PAL) lines; draw nonzero renders the visible lines.
void nes_frame_ntsc(int draw);
void nes_frame_pal(int draw);
