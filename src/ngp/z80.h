// The Neo Geo Pocket's sound processor: a Z80 interpreter on a context record, one switch per
// opcode group, every memory access through the sound-CPU bus (no I/O ports).
#pragma once

#include <cstdint>

enum : uint8_t {
    NGPZ80_IFF1 = 0x01,
    NGPZ80_IM1 = 0x02,
    NGPZ80_IM2 = 0x04,
    NGPZ80_IFF2 = 0x08,
    NGPZ80_EI_PENDING = 0x20,
    NGPZ80_HALTED = 0x80,
};

constexpr uint16_t NGPZ80_NMI = 0xFFFD;

struct NgpZ80Context {
    uint16_t af, bc, de, hl;
    uint16_t ix, iy;
    uint16_t pc, sp;
    uint16_t af2, bc2, de2, hl2;
    uint8_t state;
    uint8_t i;
    uint8_t r;
    uint32_t reload;
    int32_t down_counter; // wraps by unsigned arithmetic
    int32_t ei_save;
    uint16_t pending_vector; // 0xFFFF when none
    uint8_t clear_on_ack;
};

// The memory the Z80 runs on: the Neo Geo Pocket's sound-CPU bus, or a test's memory.
// Addresses below ram_size are plain memory at ram, read and written without the two calls.
struct NgpZ80Bus {
    uint8_t (*read)(uint16_t address);
    void (*write)(uint16_t address, uint8_t value);
    uint8_t* ram;
    uint16_t ram_size;
};

void ngpz80_set_bus(const NgpZ80Bus* bus);
void ngpz80_reset(NgpZ80Context* z);
// Runs until the main-table cycles counted reach n; returns them (0 when n < 1).
int ngpz80_execute(NgpZ80Context* z, int n);
// Chunks of ngpz80_execute run back to back: each as ngpz80_execute(z, n) would run it (the same
// count, the same state after it), until max_chunks have run, their counts add up to limit or
// more, or a bus call made during a chunk set stop. counts receives each chunk's count (room for
// max_chunks), total their sum and done how many ran. Stores to plain memory at write_from and
// above go through the bus's write instead, so that it may watch them.
struct NgpZ80Chunks {
    int n;
    int max_chunks;
    int64_t limit;
    uint16_t write_from;
    bool stop;
    int done;
    int64_t total;
    int* counts;
};
// Returns how many chunks ran (0 when n or max_chunks < 1).
int ngpz80_execute_chunks(NgpZ80Context* z, NgpZ80Chunks* chunks);
// Exactly one instruction (a prefixed one whole); returns its main-table cycles.
int ngpz80_step(NgpZ80Context* z);
// 0xFFFD: NMI; else a maskable interrupt with vector on the data bus.
void ngpz80_interrupt(NgpZ80Context* z, uint16_t vector);
