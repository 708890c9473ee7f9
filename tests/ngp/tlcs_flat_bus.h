// A flat 16 MB test memory in place of the Neo Geo Pocket's bus, for running the TLCS-900H on its
// own (tlcs_flat_bus.cpp). Every fetch page points into it and the stack uses its first 48 KB.
// BIOS traps, interrupt entries and micro-DMA register accesses are recorded, not served.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

uint8_t* flat_memory();
// Clears memory and the records and points the CPU's fetch pages and stack at the flat memory.
void flat_bus_reset();
// "bios", "int N", "dmaw CR=V", "dmar CR" entries in call order.
std::vector<std::string>& flat_bus_log();
void flat_poke(uint32_t address, const std::vector<uint8_t>& bytes);
