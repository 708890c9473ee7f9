// A flat 64 KB test memory in place of the NES bus, for running the CPU on its own. $0000-$1FFF
// behaves as the console's RAM does: 2 KB seen four times. Every bus write is logged with the CPU's
// cycle stamp at the moment of the write.
#include <cstdint>
#include <vector>

#include "nes/bus.h"
#include "nes/cpu.h"

struct FlatBusWrite {
    uint32_t address;
    uint8_t value;
    uint32_t stamp;
};

// The test's view of this bus (declared again in cpu_test.cpp).
uint8_t* flat_bus_memory();
std::vector<FlatBusWrite>& flat_bus_writes();
int& flat_bus_reads();

namespace {

uint8_t memory[0x10000];
std::vector<FlatBusWrite> writes;
int reads;

uint32_t mirror(uint32_t address) {
    address &= 0xFFFF;
    return address < 0x2000 ? address & 0x7FF : address;
}

} // namespace

uint8_t* flat_bus_memory() {
    return memory;
}
std::vector<FlatBusWrite>& flat_bus_writes() {
    return writes;
}
int& flat_bus_reads() {
    return reads;
}

uint8_t nes_bus_read(uint32_t address) {
    reads++;
    return memory[mirror(address)];
}

void nes_bus_write(uint32_t address, uint8_t value) {
    writes.push_back({address, value, nes_cpu_take_cycles(0)});
    memory[mirror(address)] = value;
}
