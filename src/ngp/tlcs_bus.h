// What the TLCS-900H reaches outside itself: data memory, the BIOS trap, interrupt entry and the
// micro-DMA control registers. The machine provides these (memory.cpp, bios.cpp, timers.cpp); a
// CPU test links a flat memory in their place.
#pragma once

#include <cstdint>

uint8_t ngp_read8(uint32_t address);
uint16_t ngp_read16(uint32_t address);
uint32_t ngp_read32(uint32_t address);
void ngp_write8(uint32_t address, uint8_t value);
void ngp_write16(uint32_t address, uint16_t value);
void ngp_write32(uint32_t address, uint32_t value);
// The host bytes behind n bytes from address when reading them one by one through ngp_read8
// would give exactly these bytes and do nothing else; else null.
const uint8_t* ngp_read_span(uint32_t address, uint32_t n);
// Byte or word stores were made straight into the RAM image, above the I/O registers, at start
// addresses first to last (every one between, at a step of at most 2): does what the bus does
// after such stores besides the bytes (notes the palettes they changed).
void ngp_after_direct_stores(uint32_t first, uint32_t last);

// First byte 0x1F: a BIOS service trap.
void ngp_bios_call();
// Interrupt entry n: pushes PC and SR and jumps through the vector at 0x6FB8 + 4n.
void ngp_interrupt(int n);

void ngp_dma_write_byte_reg(uint8_t cr, uint8_t value);
void ngp_dma_write_word_reg(uint8_t cr, uint16_t value);
void ngp_dma_write_long_reg(uint8_t cr, uint32_t value);
uint8_t ngp_dma_read_byte_reg(uint8_t cr);
uint16_t ngp_dma_read_word_reg(uint8_t cr);
uint32_t ngp_dma_read_long_reg(uint8_t cr);
