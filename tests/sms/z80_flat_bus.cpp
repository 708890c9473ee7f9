/*
 * Stands in for the Master System bus with a flat 64 KB array and a logged port bus. The CPU's
 * eight read and write pages all point into that array, port reads hand out scripted values in
 * order, and port writes are recorded and passed to an optional hook. z80_flat_reset re-points the
 * pages and clears the traffic but keeps the hook.
 */
#include "z80_flat_bus.h"

#include <cstring>

#include "sms/z80.h"

namespace {

uint8_t memory[0x10000];
std::vector<FlatPortAccess> script;
std::vector<FlatPortAccess> reads;
std::vector<FlatPortAccess> writes;
size_t script_next = 0;
std::function<void(uint32_t, uint32_t)> hook;

} // namespace

uint8_t* sms_read_pages[8];
uint8_t* sms_write_pages[8];

uint8_t* z80_flat_memory() {
    return memory;
}
std::vector<FlatPortAccess>& z80_flat_port_script() {
    return script;
}
std::vector<FlatPortAccess>& z80_flat_port_reads() {
    return reads;
}
std::vector<FlatPortAccess>& z80_flat_port_writes() {
    return writes;
}
std::function<void(uint32_t, uint32_t)>& z80_flat_port_hook() {
    return hook;
}

void z80_flat_reset() {
    // Page i starts at i * 0x2000, so the eight 8 KB pages cover all 0x10000 bytes; page 5, for
    // example, starts at 0xA000.
    for (int i = 0; i < 8; i++)
        sms_read_pages[i] = sms_write_pages[i] = memory + i * 0x2000;
    script.clear();
    reads.clear();
    writes.clear();
    script_next = 0;
}

void sms_mem_write(uint32_t address, uint32_t value) {
    // The address wraps to 16 bits, so 0x10005 writes byte 0x0005.
    memory[address & 0xFFFF] = uint8_t(value);
}

uint32_t sms_port_read(uint32_t port) {
    uint32_t v = 0xFF;
    // Once the script is used up, every read gets 0xFF; script_next only goes back to 0 in
    // z80_flat_reset.
    if (script_next < script.size()) v = script[script_next++].value;
    reads.push_back({port, v});
    return v;
}

void sms_port_write(uint32_t port, uint32_t value) {
    writes.push_back({port, value});
    if (hook) hook(port, value);
}
