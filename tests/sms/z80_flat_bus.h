// A flat 64 KB memory and a scripted port bus in place of the Master System, for running the Z80
// on its own (z80_flat_bus.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct FlatPortAccess {
    uint32_t port;
    uint32_t value;
};

uint8_t* z80_flat_memory();
// Values handed out by port reads, in order (0xFF once they run out), and the reads made.
std::vector<FlatPortAccess>& z80_flat_port_script();
std::vector<FlatPortAccess>& z80_flat_port_reads();
std::vector<FlatPortAccess>& z80_flat_port_writes();
// Called on every port write when set (the CP/M stub's output).
std::function<void(uint32_t port, uint32_t value)>& z80_flat_port_hook();
// Points the CPU's read pages at the flat memory and forgets the port traffic.
void z80_flat_reset();
