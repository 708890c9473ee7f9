/*
 * Gives the V30 core a bus of plain arrays: a 1 MB memory and 256 port bytes. Memory writes are
 * stored and logged in order, port writes are only logged, and port reads return what a test
 * placed through v30_flat_ports. ws_check_irq calls the optional hook, if one is set.
 */
#include "v30_flat_bus.h"

#include <vector>

#include "wswan/v30.h"

namespace {
uint8_t memory[1u << 20];
uint8_t ports[256];
std::vector<FlatWrite> writes;
std::vector<FlatWrite> port_writes;
} // namespace

// Each of the 16 banks points at its own 64 KB slice, so together they map the 1 MB memory
// linearly.
uint8_t* ws_banks[16] = {memory,           memory + 0x10000, memory + 0x20000, memory + 0x30000,
                         memory + 0x40000, memory + 0x50000, memory + 0x60000, memory + 0x70000,
                         memory + 0x80000, memory + 0x90000, memory + 0xA0000, memory + 0xB0000,
                         memory + 0xC0000, memory + 0xD0000, memory + 0xE0000, memory + 0xF0000};

void (*v30_flat_irq_hook)() = nullptr;

uint8_t* v30_flat_memory() {
    return memory;
}
uint8_t* v30_flat_ports() {
    return ports;
}
std::vector<FlatWrite>& v30_flat_writes() {
    return writes;
}
std::vector<FlatWrite>& v30_flat_port_writes() {
    return port_writes;
}

uint8_t ws_read_byte(uint32_t address) {
    // Addresses wrap to 20 bits, so 100000h reads byte 0.
    return memory[address & 0xFFFFF];
}
void ws_write_byte(uint32_t address, uint8_t value) {
    memory[address & 0xFFFFF] = value;
    writes.push_back({address & 0xFFFFF, value});
}
uint8_t ws_port_read(uint32_t port) {
    return ports[port & 0xFF];
}
void ws_port_write(uint32_t port, uint8_t value) {
    // The ports array is left unchanged, so a later read still returns the value the test set.
    port_writes.push_back({port, value});
}
// The low byte goes to port and the high byte to port + 1, and the log keeps that order.
void ws_port_write_word(uint32_t port, uint16_t value) {
    ws_port_write(port, uint8_t(value));
    ws_port_write(port + 1, uint8_t(value >> 8));
}
void ws_check_irq() {
    if (v30_flat_irq_hook) v30_flat_irq_hook();
}
