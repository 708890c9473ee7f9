// The Neo Geo Pocket's sound-CPU bus: what the Z80 sees (shared RAM, the two sound chips, the
// communication byte, the interrupt to the main CPU), and reset, NMI and IRQ of the Z80.
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "ngp/z80.h"

namespace {
NgpZ80Context sound_cpu;
bool sound_cpu_running = false; // NGP 0xB9 held 0x55 when last looked at
NgpZ80Bus sound_bus = {ngp_sound_cpu_read, ngp_sound_cpu_write, nullptr, 0};
// The batch being run and its chunks (null outside ngp_sound_cpu_run_batch).
const NgpSoundBatch* batch = nullptr;
NgpZ80Chunks chunks;
} // namespace

uint8_t ngp_sound_cpu_read(uint16_t address) {
    if (address < 0x1000) return ngp_mem->ram[0x7000 + address];
    if (address == 0x8000) return ngp_mem->ram[0xBC];
    return 0;
}

void ngp_sound_cpu_write(uint16_t address, uint8_t value) {
    if (address < 0x1000) {
        ngp_mem->ram[0x7000 + address] = value;
        if (batch && address >= batch->watch_low && address < batch->watch_high)
            chunks.stop = true;
    } else if (address == 0x4000) {
        ngp_psg_write(NGP_NOISE_CHIP, value);
    } else if (address == 0x4001) {
        ngp_psg_write(NGP_TONE_CHIP, value);
    } else if (address == 0x8000) {
        ngp_mem->ram[0xBC] = value;
        if (batch && batch->watch_comm) chunks.stop = true;
    } else if (address == 0xC000) {
        if (batch) {
            // The registers and ticks are where this chunk's slice leaves them before its tick.
            tlcs_idle_lag = batch->first_slice + chunks.done;
            ngp_tick_done = tlcs_idle_lag - 1;
            batch = nullptr;
            chunks.stop = true;
        }
        ngp_request_interrupt(6); // brings the main CPU's registers up to date first
    }
}

void ngp_sound_cpu_reset() {
    // The shared RAM (Z80 0x0000-0x0FFF) is plain memory for the Z80's accesses.
    sound_bus.ram = ngp_mem->ram + 0x7000;
    sound_bus.ram_size = 0x1000;
    ngpz80_set_bus(&sound_bus);
    ngpz80_reset(&sound_cpu);
    sound_cpu.sp = 0;
    sound_cpu_running = false;
}

void ngp_sound_cpu_sync() {
    bool run = ngp_mem->ram[0xB9] == 0x55;
    if (run && !sound_cpu_running) {
        // Released: the program uploaded while it was held starts from its first instruction.
        ngp_sound_cpu_reset();
    }
    sound_cpu_running = run;
}

// A held sound CPU takes no interrupt: its stack is not set up, and pushes would land in the
// shared RAM.
void ngp_sound_cpu_nmi() {
    ngp_sound_cpu_sync();
    if (sound_cpu_running) ngpz80_interrupt(&sound_cpu, NGPZ80_NMI);
}

void ngp_sound_cpu_irq() {
    ngp_sound_cpu_sync();
    if (!sound_cpu_running) return;
    sound_cpu.state |= NGPZ80_IFF1;
    ngpz80_interrupt(&sound_cpu, 0xFF);
}

namespace {
// Writes of 0xB9 through the bus sync at once; this catches a change made around the bus.
inline void sync_if_changed() {
    if ((ngp_mem->ram[0xB9] == 0x55) != sound_cpu_running) ngp_sound_cpu_sync();
}
} // namespace

int ngp_sound_cpu_run(int n) {
    sync_if_changed();
    return ngpz80_execute(&sound_cpu, n);
}

void ngp_sound_cpu_run_batch(NgpSoundBatch* b) {
    b->done = 0;
    sync_if_changed();
    chunks.n = b->n;
    chunks.max_chunks = b->max_chunks < NGP_SOUND_BATCH_MAX ? b->max_chunks : NGP_SOUND_BATCH_MAX;
    chunks.limit = b->limit;
    chunks.write_from = b->watch_low < b->watch_high ? b->watch_low : 0x1000;
    chunks.counts = b->counts;
    batch = b;
    ngpz80_execute_chunks(&sound_cpu, &chunks);
    batch = nullptr;
    b->done = chunks.done;
}
