// The Neo Geo Pocket's sound-CPU bus: what the Z80 sees (shared RAM, the two sound chips, the
// communication byte, the interrupt to the main CPU), and reset, NMI and IRQ of the Z80.
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "ngp/z80.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

bool ngp_sound_cpu_skip_enabled = true;
uint64_t ngp_sound_cpu_loop_chunks = 0;

namespace {
NgpZ80Context sound_cpu;
bool sound_cpu_running = false; // NGP 0xB9 held 0x55 when last looked at
NgpZ80Bus sound_bus = {ngp_sound_cpu_read, ngp_sound_cpu_write, nullptr, 0};
// The batch being run and its chunks (null outside ngp_sound_cpu_run_batch).
const NgpSoundBatch* batch = nullptr;
NgpZ80Chunks chunks;
} // namespace

namespace {
// ---- Poll loops ----------------------------------------------------------------------------
// A sound program that waits for the main CPU spins in a short loop that only reads. While the
// bytes it reads keep their values every pass repeats the registers, so a chunk's count and the
// context after it depend only on the point of the pass where the chunk starts. Such a loop is
// learned once, by stepping a copy of the context through a few passes on a bus that records
// every access, and its chunks are then looked up. The down-counter and ei_save move with the
// cycles: at each point of the pass each of them is either fixed or the head value of the pass
// (the moving one of the two at its first point) plus a fixed offset.

constexpr int LOOP_MAX_LENGTH = 48; // instructions in one pass
constexpr int LOOP_MAX_BYTES = 128; // distinct bytes one pass reads
// The first pass brings ei_save to what the loop makes of it, the next two tell the fixed values
// from the moving ones, and the last one checks what they predict.
constexpr int LOOP_PASSES = 4;

struct LoopPoint {
    NgpZ80Context at; // the context before the point's instruction (down-counter and ei_save aside)
    int cycles;       // the instruction's count
    bool down_moves, save_moves;
    uint32_t down, save; // the fixed value, or the offset from the head of the pass
};

// Runs of consecutive sound-CPU addresses that the loop reads, their values at value + offset.
struct ByteRun {
    uint16_t address, length, offset;
};

struct PollLoop {
    int length;           // instructions in a pass; 0 when none is learned
    int64_t pass_count;   // the counts of one pass
    uint32_t pass_cycles; // how far the head moves down in one pass
    LoopPoint point[LOOP_MAX_LENGTH];
    int runs;
    ByteRun run[LOOP_MAX_BYTES];
    uint8_t value[LOOP_MAX_BYTES];
    // The chunks of table_n from each point: the count, the passes begun and the end point.
    int table_n;
    struct Chunk {
        int64_t count;
        uint32_t passes;
        int end;
    } table[LOOP_MAX_LENGTH];
};

PollLoop loops[2];
PollLoop* poll = &loops[0]; // the learned loop
int poll_hint = 0;          // the point where the last served chunk ended

// Chunk starts that matched no learned loop, by pc in the shared RAM: 0 never seen, 1 seen once
// (the next start there tries it as a loop), more: the starts to let pass before it is tried
// again, after it proved no loop.
constexpr uint16_t LEARN_WAIT = 1024;
uint16_t learn_state[0x1000];

void poll_forget() {
    poll->length = 0;
    std::memset(learn_state, 0, sizeof learn_state);
}

static_assert(offsetof(NgpZ80Context, state) == 24 && offsetof(NgpZ80Context, r) == 26,
              "the registers, state, i and r lie unpadded at the start of the context");
constexpr size_t CONTEXT_REGS = offsetof(NgpZ80Context, r) + 1;

// The same context but for the down-counter and ei_save.
inline bool same_context(const NgpZ80Context& a, const NgpZ80Context& b) {
    return std::memcmp(&a, &b, CONTEXT_REGS) == 0 && a.reload == b.reload &&
           a.pending_vector == b.pending_vector && a.clear_on_ack == b.clear_on_ack;
}

inline const uint8_t* sound_byte(uint16_t address) {
    return address == 0x8000 ? ngp_mem->ram + 0xBC : ngp_mem->ram + 0x7000 + address;
}

// The bus of a loop being learned: reads as the sound-CPU bus, each logged; a read elsewhere
// than the shared RAM and the communication byte, or any write, refuses the loop.
constexpr int STEP_READS_MAX = 8;
struct LearnLog {
    bool refused;
    int reads;
    uint16_t address[STEP_READS_MAX];
    uint8_t value[STEP_READS_MAX];
} learn_log;

uint8_t learn_read(uint16_t address) {
    uint8_t v = ngp_sound_cpu_read(address);
    if (address >= 0x1000 && address != 0x8000) learn_log.refused = true;
    if (learn_log.reads < STEP_READS_MAX) {
        learn_log.address[learn_log.reads] = address;
        learn_log.value[learn_log.reads] = v;
        ++learn_log.reads;
    } else {
        learn_log.refused = true;
    }
    return v;
}
void learn_write(uint16_t, uint8_t) { learn_log.refused = true; }
const NgpZ80Bus learn_bus = {learn_read, learn_write, nullptr, 0};

// An instruction whose chunks are a plain sum of counts: no prefix (prefixed instructions count
// nothing and end a slice by their span), no HALT, no JR to itself, both of which a slice runs
// at once to its end.
bool plain_instruction(uint16_t pc) {
    if (learn_log.reads < 1 || learn_log.address[0] != pc) return false;
    uint8_t op = learn_log.value[0];
    if (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD || op == 0x76) return false;
    return op != 0x18 || (learn_log.reads >= 2 && learn_log.value[1] != 0xFE);
}

// A value seen at one point in passes 1 and 2 (heads h1, h2): fixed, or the head plus an offset.
bool classify(uint32_t a1, uint32_t a2, uint32_t h1, uint32_t h2, bool* moves, uint32_t* v) {
    if (a1 == a2) {
        *moves = false;
        *v = a1;
        return true;
    }
    if (a1 - h1 != a2 - h2) return false;
    *moves = true;
    *v = a1 - h1;
    return true;
}

// Steps a copy of the sound CPU through passes of the loop that starts at its pc; on success
// the loop becomes the learned one.
bool learn_loop() {
    PollLoop* out = poll == &loops[0] ? &loops[1] : &loops[0];
    NgpZ80Context z = sound_cpu;
    const NgpZ80Context start = z;
    uint32_t down[LOOP_PASSES][LOOP_MAX_LENGTH], save[LOOP_PASSES][LOOP_MAX_LENGTH];
    uint16_t seen[LOOP_MAX_BYTES];
    uint8_t seen_value[LOOP_MAX_BYTES];
    int seen_count = 0, length = 0;
    learn_log.refused = false;
    ngpz80_set_bus(&learn_bus);
    bool ok = true;
    for (int pass = 0; ok && pass < LOOP_PASSES; ++pass) {
        for (int i = 0;; ++i) {
            if (pass == 0) {
                bool repeats = false;
                for (int j = 0; j < i; ++j)
                    repeats |= out->point[j].at.pc == z.pc;
                if (i == LOOP_MAX_LENGTH || repeats) {
                    ok = false;
                    break;
                }
                out->point[i].at = z;
            } else if (i == length || !same_context(z, out->point[i].at)) {
                ok = false;
                break;
            }
            down[pass][i] = static_cast<uint32_t>(z.down_counter);
            save[pass][i] = static_cast<uint32_t>(z.ei_save);
            learn_log.reads = 0;
            const uint16_t pc = z.pc;
            const int c = ngpz80_step(&z);
            if (learn_log.refused || !plain_instruction(pc) || c < 1 ||
                (pass > 0 && c != out->point[i].cycles)) {
                ok = false;
                break;
            }
            out->point[i].cycles = c;
            for (int r = 0; pass == 1 && r < learn_log.reads; ++r) {
                uint16_t a = learn_log.address[r];
                if (std::find(seen, seen + seen_count, a) != seen + seen_count) continue;
                if (seen_count == LOOP_MAX_BYTES) {
                    ok = false;
                    break;
                }
                seen[seen_count] = a;
                seen_value[seen_count++] = learn_log.value[r];
            }
            if (!ok) break;
            if (z.pc == start.pc && same_context(z, start)) {
                if (pass == 0)
                    length = i + 1;
                else if (i + 1 != length)
                    ok = false;
                break;
            }
        }
    }
    ngpz80_set_bus(&sound_bus);
    if (!ok) return false;

    // The head: the down-counter at the first point, or ei_save there while the down-counter
    // stands still (between EI and the next DI).
    const bool by_down = down[1][0] != down[2][0];
    uint32_t head[LOOP_PASSES];
    for (int pass = 0; pass < LOOP_PASSES; ++pass)
        head[pass] = by_down ? down[pass][0] : save[pass][0];
    const uint32_t pass_cycles = head[1] - head[2];
    if (pass_cycles == 0 || head[2] - head[3] != pass_cycles) return false;
    int64_t pass_count = 0;
    for (int i = 0; i < length; ++i) {
        LoopPoint& p = out->point[i];
        if (!classify(down[1][i], down[2][i], head[1], head[2], &p.down_moves, &p.down) ||
            !classify(save[1][i], save[2][i], head[1], head[2], &p.save_moves, &p.save) ||
            !(p.down_moves || p.save_moves))
            return false;
        if ((p.down_moves ? head[3] + p.down : p.down) != down[3][i] ||
            (p.save_moves ? head[3] + p.save : p.save) != save[3][i])
            return false;
        pass_count += p.cycles;
    }

    // The bytes read, sorted, in runs of consecutive addresses.
    uint16_t order[LOOP_MAX_BYTES];
    for (int i = 0; i < seen_count; ++i)
        order[i] = static_cast<uint16_t>(i);
    std::sort(order, order + seen_count, [&](uint16_t a, uint16_t b) { return seen[a] < seen[b]; });
    out->runs = 0;
    for (int i = 0; i < seen_count; ++i) {
        uint16_t a = seen[order[i]];
        out->value[i] = seen_value[order[i]];
        ByteRun* last = out->runs ? &out->run[out->runs - 1] : nullptr;
        if (last && last->address + last->length == a)
            ++last->length;
        else
            out->run[out->runs++] = ByteRun{a, 1, static_cast<uint16_t>(i)};
    }
    out->length = length;
    out->pass_count = pass_count;
    out->pass_cycles = pass_cycles;
    out->table_n = 0;
    poll = out;
    poll_hint = 0;
    return true;
}

// The bytes the learned loop reads still hold the values it was learned with.
inline bool loop_bytes_hold() {
    for (int i = 0; i < poll->runs; ++i) {
        const ByteRun& r = poll->run[i];
        if (std::memcmp(sound_byte(r.address), poll->value + r.offset, r.length) != 0) return false;
    }
    return true;
}

// The point of the learned loop where the sound CPU stands, and the head of its pass; -1 when
// it stands at none. *in_code tells that its pc is one of the loop's.
int loop_point(uint32_t* head, bool* in_code) {
    const PollLoop& l = *poll;
    int i = poll_hint;
    *in_code = false;
    if (l.point[i].at.pc != sound_cpu.pc) {
        for (i = 0; i < l.length && l.point[i].at.pc != sound_cpu.pc; ++i) {
        }
        if (i == l.length) return -1;
    }
    *in_code = true;
    const LoopPoint& p = l.point[i];
    if (!same_context(sound_cpu, p.at)) return -1;
    const uint32_t d = static_cast<uint32_t>(sound_cpu.down_counter);
    const uint32_t s = static_cast<uint32_t>(sound_cpu.ei_save);
    uint32_t h;
    if (p.down_moves) {
        h = d - p.down;
        if (p.save_moves ? s - p.save != h : s != p.save) return -1;
    } else {
        if (d != p.down) return -1;
        h = s - p.save;
    }
    *head = h;
    return i;
}

// The point of a loop where a chunk starts, learning the loop first when the chunk starts in the
// learned loop's code (which the sound program left with other registers), or where an earlier
// one did; -1 when the chunk is to be interpreted.
int poll_enter(int n, uint32_t* head) {
    if (!ngp_sound_cpu_skip_enabled || n < 1 || !ngp_mem) return -1;
    const uint16_t pc = sound_cpu.pc;
    bool in_code = false;
    if (poll->length) {
        int i = loop_point(head, &in_code);
        if (i >= 0) {
            if (loop_bytes_hold()) return i;
            
            return -1;
        }
        
    }
    if (pc >= 0x1000) return -1;
    uint16_t& seen = learn_state[pc];
    if (!in_code && seen != 1) {
        seen = seen ? static_cast<uint16_t>(seen - 1) : 1;
        return -1;
    }
    
    if (!learn_loop()) {
        seen = LEARN_WAIT;
        return -1;
    }
    return loop_point(head, &in_code);
}

// The chunk of n from point k.
PollLoop::Chunk loop_chunk(int k, int n) {
    const PollLoop& l = *poll;
    const int64_t whole = (n - 1) / l.pass_count; // passes that end below n
    PollLoop::Chunk c{whole * l.pass_count, static_cast<uint32_t>(whole), k};
    do {
        c.count += l.point[c.end].cycles;
        if (++c.end == l.length) {
            c.end = 0;
            ++c.passes;
        }
    } while (c.count < n);
    return c;
}

inline const PollLoop::Chunk& loop_table(int k, int n) {
    if (poll->table_n != n) {
        for (int i = 0; i < poll->length; ++i)
            poll->table[i] = loop_chunk(i, n);
        poll->table_n = n;
    }
    return poll->table[k];
}

// Leaves the sound CPU at point i of a pass whose head is head.
void loop_leave(int i, uint32_t head) {
    const LoopPoint& p = poll->point[i];
    sound_cpu = p.at;
    sound_cpu.down_counter = static_cast<int32_t>(p.down_moves ? head + p.down : p.down);
    sound_cpu.ei_save = static_cast<int32_t>(p.save_moves ? head + p.save : p.save);
    poll_hint = i;
}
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
    poll_forget();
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

NgpZ80Context* ngp_sound_cpu_context() { return &sound_cpu; }

int ngp_sound_cpu_run(int n) {
    sync_if_changed();
    uint32_t head;
    const int k = poll_enter(n, &head);
    if (k < 0) return ngpz80_execute(&sound_cpu, n);
    const PollLoop::Chunk& c = loop_table(k, n);
    loop_leave(c.end, head - c.passes * poll->pass_cycles);
    ++ngp_sound_cpu_loop_chunks;
    return static_cast<int>(c.count);
}

void ngp_sound_cpu_run_batch(NgpSoundBatch* b) {
    b->done = 0;
    sync_if_changed();
    const int max_chunks =
        b->max_chunks < NGP_SOUND_BATCH_MAX ? b->max_chunks : NGP_SOUND_BATCH_MAX;
    uint32_t head;
    int k = max_chunks >= 1 ? poll_enter(b->n, &head) : -1;
    if (k >= 0) {
        // The loop writes nothing, so only the number of chunks and their total end the batch.
        int64_t total = 0;
        int done = 0;
        do {
            const PollLoop::Chunk& c = loop_table(k, b->n);
            b->counts[done++] = static_cast<int>(c.count);
            total += c.count;
            head -= c.passes * poll->pass_cycles;
            k = c.end;
        } while (done < max_chunks && total < b->limit);
        loop_leave(k, head);
        ngp_sound_cpu_loop_chunks += static_cast<uint64_t>(done);
        b->done = done;
        return;
    }
    chunks.n = b->n;
    chunks.max_chunks = max_chunks;
    chunks.limit = b->limit;
    chunks.write_from = b->watch_low < b->watch_high ? b->watch_low : 0x1000;
    chunks.counts = b->counts;
    batch = b;
    ngpz80_execute_chunks(&sound_cpu, &chunks);
    batch = nullptr;
    b->done = chunks.done;
}
