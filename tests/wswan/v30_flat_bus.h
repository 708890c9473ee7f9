// A flat 1 MB test memory (seen through the bank table) and 256 port bytes in place of the
// WonderSwan bus, for running the V30
// on its own (v30_flat_bus.cpp). Every memory and port write is logged.
#pragma once

#include <cstdint>
#include <vector>

struct FlatWrite {
    uint32_t address;
    uint8_t value;
};

uint8_t* v30_flat_memory(); // 1 MB, addressed by the low 20 bits
uint8_t* v30_flat_ports();  // what port reads return
std::vector<FlatWrite>& v30_flat_writes();
std::vector<FlatWrite>& v30_flat_port_writes();
// Called by ws_check_irq; null does nothing.
extern void (*v30_flat_irq_hook)();
