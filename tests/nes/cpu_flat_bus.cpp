// The flat test bus: the memory, the write log and the read count behind nes_bus_read and
// nes_bus_write.
#include "cpu_flat_bus.h"

#include <cstdint>
#include <vector>

#include "nes/bus.h"
#include "nes/cpu.h"

namespace {

uint8_t memory[0x10000];
std::vector<FlatBusWrite> writes;
int reads;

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
    return memory[flat_bus_mirror(address)];
}

void nes_bus_write(uint32_t address, uint8_t value) {
    writes.push_back({address, value, nes_cpu_take_cycles(0)});
    memory[flat_bus_mirror(address)] = value;
}
