// The NES system bus: CPU data accesses at $0800-$FFFF that do not go straight to RAM or ROM.
#pragma once

#include <cstdint>

uint8_t nes_bus_read(uint32_t address);
void nes_bus_write(uint32_t address, uint8_t value);
