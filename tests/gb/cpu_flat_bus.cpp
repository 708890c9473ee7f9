// The Game Boy CPU's neighbours, as test doubles: a flat memory behind every page, and the few
// records of the bus and the cartridge that the run loop reads.
#include "cpu_flat_bus.h"

#include <cstring>

#include "gb/gb.h"

namespace {
uint8_t memory[0x10000];
}

GbIoRegs gb_io;
GbCartHeader gb_cart;
uint8_t* gb_read_map[16];
uint8_t* gb_write_map[16];
uint8_t* gb_cheat_flags;
uint8_t gb_hram[128]; // unused: every page, 0xF000-0xFFFF too, is the flat memory

uint8_t* gb_flat_memory() {
    return memory;
}

void gb_flat_bus_reset() {
    std::memset(memory, 0, sizeof memory);
    std::memset(&gb_io, 0, sizeof gb_io);
    for (int i = 0; i < 16; i++)
        gb_read_map[i] = gb_write_map[i] = memory + i * 0x1000;
}

uint8_t gb_mem_read(uint32_t address) {
    return memory[address & 0xFFFF];
}
void gb_mem_write(uint32_t address, uint8_t value) {
    memory[address & 0xFFFF] = value;
}
void gb_mem_clear() {}
uint8_t gb_cheat_filter_write(uint32_t, uint8_t value) {
    return value;
}
