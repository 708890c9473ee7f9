// A flat 64 KB test memory in place of the Game Boy bus, for running the CPU on its own
// (cpu_flat_bus.cpp): every page of the address space reads and writes the same array.
#pragma once

#include <cstdint>

uint8_t* gb_flat_memory();
// Points every page of the CPU's direct map at the flat memory and clears it.
void gb_flat_bus_reset();
