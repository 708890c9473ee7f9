// A flat 64 KB test memory in place of the NES bus, for running the CPU on its own
// (cpu_flat_bus.cpp). $0000-$1FFF behaves as the console's RAM does: 2 KB seen four times. Every
// bus write is logged with the CPU's cycle stamp at the moment of the write.
#pragma once

#include <cstdint>
#include <vector>

struct FlatBusWrite {
    uint32_t address;
    uint8_t value;
    uint32_t stamp;
};

uint8_t* flat_bus_memory();
std::vector<FlatBusWrite>& flat_bus_writes();
int& flat_bus_reads();

// Where an address lands in the flat memory: $0000-$1FFF is 2 KB of RAM seen four times, as the
// CPU's slot 0 and the console's bus show it.
inline uint32_t flat_bus_mirror(uint32_t address) {
    address &= 0xFFFF;
    return address < 0x2000 ? address & 0x7FF : address;
}
