/*
 * Stands in for the machine's bus with one flat 16 MiB array, so CPU tests can run against plain
 * memory. Every address is masked to 24 bits, and word and long accesses are built little-endian
 * from byte accesses. BIOS calls, interrupts and DMA register accesses are only recorded as text
 * in a log that tests read back. flat_bus_reset must run first: it clears the memory and the log
 * and points the CPU's fetch pages and stack at the array.
 */
#include "tlcs_flat_bus.h"

#include <cstdio>
#include <cstring>

#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"

namespace {
uint8_t memory[0x1000000 + 4];
std::vector<std::string> log_entries;

std::string format(const char* what, uint32_t a, uint32_t b) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %X=%X", what, unsigned(a), unsigned(b));
    return text;
}
} // namespace

uint8_t* flat_memory() {
    return memory;
}
std::vector<std::string>& flat_bus_log() {
    return log_entries;
}

void flat_bus_reset() {
    std::memset(memory, 0, sizeof memory);
    log_entries.clear();
    // Page i maps the 64 KiB starting at i * 0x10000; for example, page 0x20 starts at 0x200000.
    for (int i = 0; i < 256; ++i)
        tlcs_fetch_pages[i] = memory + uint32_t(i) * 0x10000;
    tlcs_set_stack_memory(memory);
}

void flat_poke(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        memory[(address + i) & 0xFFFFFF] = bytes[i];
}

uint8_t ngp_read8(uint32_t a) {
    return memory[a & 0xFFFFFF];
}
uint16_t ngp_read16(uint32_t a) {
    // Each byte is masked separately, so a read at 0xFFFFFF takes its high byte from address 0.
    return uint16_t(ngp_read8(a) | ngp_read8(a + 1) << 8);
}
uint32_t ngp_read32(uint32_t a) {
    return ngp_read16(a) | uint32_t(ngp_read16(a + 2)) << 16;
}
const uint8_t* ngp_read_span(uint32_t a, uint32_t n) {
    // Returns null unless all n bytes lie below 16 MiB: a = 0xFFFFF0 with n = 0x20 gives null.
    return a < 0x1000000 && n <= 0x1000000 - a ? memory + a : nullptr;
}
void ngp_after_direct_stores(uint32_t, uint32_t) {}
void ngp_write8(uint32_t a, uint8_t v) {
    if ((a & 0xFFFFFF) >= 0x10000) tlcs_idle_code_written();
    memory[a & 0xFFFFFF] = v;
}
void ngp_write16(uint32_t a, uint16_t v) {
    ngp_write8(a, uint8_t(v));
    ngp_write8(a + 1, uint8_t(v >> 8));
}
void ngp_write32(uint32_t a, uint32_t v) {
    ngp_write16(a, uint16_t(v));
    ngp_write16(a + 2, uint16_t(v >> 16));
}

void ngp_bios_call() {
    log_entries.push_back("bios");
}
void ngp_interrupt(int n) {
    log_entries.push_back(format("int", uint32_t(n), 0));
}
void ngp_dma_write_byte_reg(uint8_t cr, uint8_t v) {
    log_entries.push_back(format("dmaw", cr, v));
}
void ngp_dma_write_word_reg(uint8_t cr, uint16_t v) {
    log_entries.push_back(format("dmaw", cr, v));
}
void ngp_dma_write_long_reg(uint8_t cr, uint32_t v) {
    log_entries.push_back(format("dmaw", cr, v));
}
// Each read logs the register and returns a fixed 0x5A pattern the width of the access.
uint8_t ngp_dma_read_byte_reg(uint8_t cr) {
    log_entries.push_back(format("dmar", cr, 0));
    return 0x5A;
}
uint16_t ngp_dma_read_word_reg(uint8_t cr) {
    log_entries.push_back(format("dmar", cr, 0));
    return 0x5A5A;
}
uint32_t ngp_dma_read_long_reg(uint8_t cr) {
    log_entries.push_back(format("dmar", cr, 0));
    return 0x5A5A5A5A;
}
