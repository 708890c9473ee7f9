// The Neo Geo Pocket's sound-CPU bus: what the Z80 sees (shared RAM, the two sound chips, the
// communication byte, the interrupt to the main CPU), and reset, NMI and IRQ of the Z80.
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "ngp/z80.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

bool ngp_sound_cpu_poll_loops_enabled = true;
uint64_t ngp_sound_cpu_loop_chunks = 0;
uint64_t ngp_sound_cpu_loop_reuses = 0;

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
// After a first pass from the loop's entry, which brings the registers to what the loop makes of
// them, the next pass records the points; two passes that follow a pass run as they run tell the
// fixed values from the moving ones (the second and third, or the third and fourth when the
// first one ran otherwise).
constexpr int LOOP_PASSES = 3;

struct LoopPoint {
    NgpZ80Context at; // the context before the point's instruction (down-counter and ei_save aside)
    int cycles;       // the instruction's count
    bool down_moves, save_moves;
    uint32_t down, save; // the fixed value, or the offset from the head of the pass
    int reads;           // the instruction's reads (its fetches among them), and their addresses
    uint16_t address[8];
};

// The bytes the loop reads, as words of 8 bytes from NGP RAM offsets, each with the mask of the
// bytes read in it and their values.
struct ByteWord {
    uint32_t offset;
    uint64_t mask, value;
};

struct PollLoop {
    int length;           // instructions in a pass; 0 when none is learned
    int64_t pass_count;   // the counts of one pass
    uint32_t pass_cycles; // how far the head moves down in one pass
    LoopPoint point[LOOP_MAX_LENGTH];
    uint8_t point_at[0x1000]; // by pc: 1 + the point there, 0 for none
    int words;
    ByteWord word[LOOP_MAX_BYTES];
    // The chunks of table_n from each point: the count, how far the head moves down in the passes
    // begun (passes times pass_cycles) and the end point.
    int table_n;
    struct Chunk {
        int64_t count;
        uint32_t head_step;
        int end;
    } table[LOOP_MAX_LENGTH];
    // The first NGP_SOUND_BATCH_MAX chunks of table_n back to back from a point, built when a
    // batch first starts there: each chunk's count, and after each the sum of the counts, how far
    // the head has moved down and the point reached.
    struct Run {
        int counts[NGP_SOUND_BATCH_MAX];
        int64_t sum[NGP_SOUND_BATCH_MAX];
        uint32_t head_step[NGP_SOUND_BATCH_MAX];
        uint8_t end[NGP_SOUND_BATCH_MAX];
    } run[LOOP_MAX_LENGTH];
    bool run_ready[LOOP_MAX_LENGTH];
};
static_assert(LOOP_MAX_LENGTH <= 256, "a run's points fit its bytes");

PollLoop loops[2];
PollLoop* poll = &loops[0]; // the learned loop

// Sampled chunk starts that matched no learned loop, by pc in the shared RAM: 0 never seen, 1
// seen once (the next start there tries it as a loop), more: the starts to let pass before it is
// tried again, after it proved no loop.
constexpr uint16_t LEARN_WAIT = 1024;
uint16_t learn_state[0x1000];
constexpr int LEARN_SAMPLE = 8; // one start in this many elsewhere than the loop is looked at
int learn_sample = LEARN_SAMPLE;
// A start in the learned loop's code with other registers (after an interrupt, say) learns the
// loop again at once, but only once until a chunk starts elsewhere: after a failed try the
// program is leaving the loop, and after one that worked the chunks that remain of the pass that
// led into the loop do not match it yet.
bool relearn_armed = true;

void poll_forget() {
    for (PollLoop& l : loops) {
        l.length = 0;
        std::memset(l.point_at, 0, sizeof l.point_at);
    }
    std::memset(learn_state, 0, sizeof learn_state);
    relearn_armed = true;
    learn_sample = LEARN_SAMPLE;
}

static_assert(offsetof(NgpZ80Context, state) == 24 && offsetof(NgpZ80Context, i) == 25 &&
                  offsetof(NgpZ80Context, r) == 26,
              "the registers lie unpadded at the start of the context");

// The same context but for the down-counter and ei_save.
inline bool same_context(const NgpZ80Context& a, const NgpZ80Context& b) {
    uint64_t x[3], y[3];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0 && a.state == b.state &&
           a.i == b.i && a.r == b.r && a.reload == b.reload &&
           a.pending_vector == b.pending_vector && a.clear_on_ack == b.clear_on_ack;
}

// Where a sound-CPU address that a loop may read lies in the NGP RAM.
inline uint32_t ram_offset(uint16_t address) {
    return address == 0x8000 ? 0xBC : 0x7000u + address;
}

inline uint64_t ram_word(uint32_t offset) {
    uint64_t v;
    std::memcpy(&v, ngp_mem->ram + offset, sizeof v);
    return v;
}

// The bus of a loop being learned: reads as the sound-CPU bus, each logged; a read elsewhere
// than the shared RAM and the communication byte, or any write, refuses the loop.
constexpr int STEP_READS_MAX = 8;
static_assert(sizeof(LoopPoint::address) == STEP_READS_MAX * sizeof(uint16_t),
              "a point holds every read of its instruction");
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
void learn_write(uint16_t, uint8_t) {
    learn_log.refused = true;
}
const NgpZ80Bus learn_bus = {learn_read, learn_write, nullptr, 0};

// Marks of the pcs and the bytes met by the learning under way (those equal to learn_mark).
uint32_t learn_mark = 0;
uint32_t pc_mark[0x1000];
uint32_t byte_mark[0x1001]; // the shared RAM, then the communication byte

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
// the loop becomes the learned one. With in_code, a pass that leaves the learned loop's code
// ends the try at once: the program is on its way out of the loop.
__attribute__((noinline)) bool learn_loop(bool in_code) {
    PollLoop* out = poll == &loops[0] ? &loops[1] : &loops[0];
    if (++learn_mark == 0) {
        std::memset(pc_mark, 0, sizeof pc_mark);
        std::memset(byte_mark, 0, sizeof byte_mark);
        learn_mark = 1;
    }
    for (int i = 0; i < out->length; ++i)
        out->point_at[out->point[i].at.pc] = 0;
    out->length = 0;
    NgpZ80Context z = sound_cpu;
    // Per pass (the first from the entry, then up to three from the loop's head) and point: the
    // down-counter and ei_save.
    uint32_t down[LOOP_PASSES + 1][LOOP_MAX_LENGTH], save[LOOP_PASSES + 1][LOOP_MAX_LENGTH];
    uint16_t entry_pc[LOOP_MAX_LENGTH];
    uint8_t entry_state[LOOP_MAX_LENGTH], entry_op[LOOP_MAX_LENGTH];
    uint16_t seen[LOOP_MAX_BYTES];
    int seen_count = 0, length = 0, entry_length = 0;
    learn_log.refused = false;
    ngpz80_set_bus(&learn_bus);
    bool ok = false;
    const uint8_t* const code = poll->point_at;
    for (int i = 0; i < LOOP_MAX_LENGTH && !learn_log.refused; ++i) {
        if (in_code && (z.pc >= 0x1000 || !code[z.pc])) break;
        entry_pc[i] = z.pc;
        entry_state[i] = z.state;
        down[0][i] = static_cast<uint32_t>(z.down_counter);
        save[0][i] = static_cast<uint32_t>(z.ei_save);
        learn_log.reads = 0;
        const uint16_t pc = z.pc;
        if (ngpz80_step(&z) < 1 || !plain_instruction(pc)) break;
        entry_op[i] = learn_log.value[0];
        if (z.pc == sound_cpu.pc) {
            ok = !learn_log.refused;
            entry_length = i + 1;
            break;
        }
    }
    const NgpZ80Context start = z;
    // Pass k from the head (1 the first): it records the points, the others must repeat them.
    auto run_pass = [&](int k) {
        for (int i = 0;; ++i) {
            if (k == 1) {
                if (i == LOOP_MAX_LENGTH || z.pc >= 0x1000 || pc_mark[z.pc] == learn_mark ||
                    (in_code && !code[z.pc]))
                    return false;
                pc_mark[z.pc] = learn_mark;
                out->point[i].at = z;
            } else if (i == length || !same_context(z, out->point[i].at)) {
                return false;
            }
            down[k][i] = static_cast<uint32_t>(z.down_counter);
            save[k][i] = static_cast<uint32_t>(z.ei_save);
            learn_log.reads = 0;
            const uint16_t pc = z.pc;
            const int c = ngpz80_step(&z);
            if (k == 1 ? learn_log.refused || !plain_instruction(pc) || c < 1
                       : c != out->point[i].cycles)
                return false;
            out->point[i].cycles = c;
            if (k == 1) {
                out->point[i].reads = learn_log.reads;
                std::memcpy(out->point[i].address, learn_log.address, sizeof learn_log.address);
            }
            for (int r = 0; k == 1 && r < learn_log.reads; ++r) {
                const uint16_t a = learn_log.address[r];
                uint32_t& mark = byte_mark[a == 0x8000 ? 0x1000 : a];
                if (mark == learn_mark) continue;
                if (seen_count == LOOP_MAX_BYTES) return false;
                mark = learn_mark;
                seen[seen_count++] = a;
            }
            if (z.pc == start.pc && same_context(z, start)) {
                if (k == 1) length = i + 1;
                return i + 1 == length;
            }
        }
    };
    // The fixed values and the offsets from passes a and b after a pass that ran as they do:
    // the head is the down-counter at the first point, or ei_save there while the down-counter
    // stands still (between EI and the next DI).
    uint32_t pass_cycles = 0;
    auto settle = [&](int a, int b) {
        const bool by_down = down[a][0] != down[b][0];
        const uint32_t ha = by_down ? down[a][0] : save[a][0];
        const uint32_t hb = by_down ? down[b][0] : save[b][0];
        pass_cycles = ha - hb;
        if (pass_cycles == 0) return false;
        for (int i = 0; i < length; ++i) {
            LoopPoint& p = out->point[i];
            if (!classify(down[a][i], down[b][i], ha, hb, &p.down_moves, &p.down) ||
                !classify(save[a][i], save[b][i], ha, hb, &p.save_moves, &p.save) ||
                !(p.down_moves || p.save_moves))
                return false;
        }
        return true;
    };
    // The pass from the entry ran the loop's instructions in the same state and with the same
    // cycles (seen in the down-counter's steps but at EI and DI, which set it): the passes after
    // it hold the values that the loop makes of the down-counter and ei_save.
    auto entry_as_loop = [&] {
        if (entry_length != length) return false;
        for (int i = 0; i < length; ++i) {
            const LoopPoint& p = out->point[i];
            if (entry_pc[i] != p.at.pc || entry_state[i] != p.at.state) return false;
            const uint32_t entry_step = (i + 1 < length ? down[0][i + 1] : down[1][0]) - down[0][i];
            const uint32_t loop_step = (i + 1 < length ? down[1][i + 1] : down[2][0]) - down[1][i];
            if (entry_op[i] != 0xF3 && entry_op[i] != 0xFB && entry_step != loop_step) return false;
        }
        return true;
    };
    // The passes after the first one from the head start from the same registers over the same
    // bytes, so they run the same instructions and make the same accesses: plain memory serves
    // them.
    ok = ok && run_pass(1);
    if (ok) ngpz80_set_bus(&sound_bus);
    ok = ok && run_pass(2);
    if (ok) ok = entry_as_loop() ? settle(1, 2) : run_pass(3) && settle(2, 3);
    ngpz80_set_bus(&sound_bus);
    if (!ok) return false;
    int64_t pass_count = 0;
    for (int i = 0; i < length; ++i)
        pass_count += out->point[i].cycles;

    // The bytes read, sorted by their place in the NGP RAM, in words of 8 (the RAM has room
    // beyond the shared RAM for the last one).
    uint32_t offsets[LOOP_MAX_BYTES];
    for (int i = 0; i < seen_count; ++i)
        offsets[i] = ram_offset(seen[i]);
    std::sort(offsets, offsets + seen_count);
    out->words = 0;
    for (int i = 0; i < seen_count; ++i) {
        ByteWord* w = out->words ? &out->word[out->words - 1] : nullptr;
        if (!w || offsets[i] >= w->offset + 8) {
            w = &out->word[out->words++];
            *w = ByteWord{offsets[i], 0, 0};
        }
        w->mask |= uint64_t(0xFF) << 8 * (offsets[i] - w->offset);
    }
    for (int i = 0; i < out->words; ++i)
        out->word[i].value = ram_word(out->word[i].offset) & out->word[i].mask;
    // The first pass recorded the points' contexts; the pcs are unique and below 0x1000.
    for (int i = 0; i < length; ++i)
        out->point_at[out->point[i].at.pc] = static_cast<uint8_t>(i + 1);
    out->length = length;
    out->pass_count = pass_count;
    out->pass_cycles = pass_cycles;
    out->table_n = 0;
    poll = out;
    return true;
}

// The bytes the learned loop reads still hold the values it was learned with.
inline bool loop_bytes_hold() {
    uint64_t diff = 0;
    for (int i = 0; i < poll->words; ++i) {
        const ByteWord& w = poll->word[i];
        diff |= (ram_word(w.offset) & w.mask) ^ w.value;
    }
    return diff == 0;
}

// The head of the pass in which a context at point p stands, from its down-counter and ei_save;
// false when they do not fit the point.
inline bool point_head(const LoopPoint& p, const NgpZ80Context& z, uint32_t* head) {
    const uint32_t d = static_cast<uint32_t>(z.down_counter);
    const uint32_t s = static_cast<uint32_t>(z.ei_save);
    if (p.down_moves) {
        *head = d - p.down;
        return p.save_moves ? s - p.save == *head : s == p.save;
    }
    *head = s - p.save;
    return d == p.down;
}

// The head of the pass in which the sound CPU stands at point i of the learned loop (its pc's),
// false when its context is not the loop's there.
inline bool loop_head(int i, uint32_t* head) {
    const LoopPoint& p = poll->point[i];
    return same_context(sound_cpu, p.at) && point_head(p, sound_cpu, head);
}

// The same context but for the general registers (and the down-counter and ei_save).
inline bool same_frame(const NgpZ80Context& a, const NgpZ80Context& b) {
    return a.pc == b.pc && a.sp == b.sp && a.state == b.state && a.i == b.i && a.r == b.r &&
           a.reload == b.reload && a.pending_vector == b.pending_vector &&
           a.clear_on_ack == b.clear_on_ack;
}

// The learned loop kept for a start at its point i where only the general registers differ from
// the point's, and maybe the values of the bytes it reads and the fixed values of the
// down-counter and ei_save (an interrupt handler changed some, say). Passes from there on the
// recording bus must run the loop's points in their state, with their cycles and their
// addresses read. The first or the second pass may end in the context it began with and hold
// the down-counter and ei_save where the loop has them; else a third one must repeat the second,
// with the moving values where the loop has them and the fixed ones as in the second. The loop
// then takes that pass's registers (and fixed values). A register that steers a branch, a count
// or an address makes a pass leave the loop's shape and refuses the reuse.
__attribute__((noinline)) bool reuse_loop(int i) {
    PollLoop& l = *poll;
    if (!same_frame(sound_cpu, l.point[i].at)) return false;
    const int length = l.length;
    NgpZ80Context at[LOOP_MAX_LENGTH];
    // Per pass and step of it (the step past the last one is back at point i): the
    // down-counter and ei_save.
    uint32_t down[3][LOOP_MAX_LENGTH + 1], save[3][LOOP_MAX_LENGTH + 1];
    // The pass's values fit the loop's classes, with its fixed values, or with those of pass 1.
    auto fits = [&](int k, bool fixed_of_1) {
        const LoopPoint& first = l.point[i];
        const uint32_t head0 = first.down_moves ? down[k][0] - first.down : save[k][0] - first.save;
        for (int s = 0, j = i; s <= length; ++s, j = j + 1 == length ? 0 : j + 1) {
            const LoopPoint& p = l.point[j];
            const uint32_t h = head0 - (i + s >= length ? l.pass_cycles : 0);
            const uint32_t d = p.down_moves ? h + p.down : fixed_of_1 ? down[1][s] : p.down;
            const uint32_t v = p.save_moves ? h + p.save : fixed_of_1 ? save[1][s] : p.save;
            if (down[k][s] != d || save[k][s] != v) return false;
        }
        return true;
    };
    NgpZ80Context z = sound_cpu;
    learn_log.refused = false;
    ngpz80_set_bus(&learn_bus);
    int done = -1; // the pass whose registers the loop takes
    bool shape = true;
    for (int k = 0; k < 3 && shape && done < 0; ++k) {
        const NgpZ80Context start = z;
        for (int s = 0, j = i; s < length; ++s, j = j + 1 == length ? 0 : j + 1) {
            const LoopPoint& p = l.point[j];
            if (k < 2 ? !same_frame(z, p.at) : !same_context(z, at[j])) {
                shape = false;
                break;
            }
            down[k][s] = static_cast<uint32_t>(z.down_counter);
            save[k][s] = static_cast<uint32_t>(z.ei_save);
            if (k < 2) at[j] = z;
            learn_log.reads = 0;
            const int c = ngpz80_step(&z);
            if (learn_log.refused || c != p.cycles || learn_log.reads != p.reads ||
                std::memcmp(learn_log.address, p.address,
                            sizeof p.address[0] * static_cast<size_t>(p.reads)) != 0) {
                shape = false;
                break;
            }
        }
        if (!shape || !same_context(z, start)) continue;
        down[k][length] = static_cast<uint32_t>(z.down_counter);
        save[k][length] = static_cast<uint32_t>(z.ei_save);
        if (k < 2 ? fits(k, false) : fits(1, true) && fits(2, true)) done = k;
    }
    ngpz80_set_bus(&sound_bus);
    if (done < 0) return false;
    for (int s = 0, j = i; s < length; ++s, j = j + 1 == length ? 0 : j + 1) {
        LoopPoint& p = l.point[j];
        p.at = at[j];
        if (done == 2 && !p.down_moves) p.down = down[1][s];
        if (done == 2 && !p.save_moves) p.save = save[1][s];
    }
    // The passes read the bytes the loop was learned with, maybe holding other values now.
    for (int w = 0; w < l.words; ++w)
        l.word[w].value = ram_word(l.word[w].offset) & l.word[w].mask;
    ++ngp_sound_cpu_loop_reuses;
    return true;
}

// Chunk starts that found no loop to serve them try to learn one: in the learned loop's code at
// once (unless such a try failed since a chunk last started elsewhere), elsewhere where a sampled
// start met a pc seen by an earlier sampled start.

// A start worth a closer look: in the learned loop's code, or elsewhere a sampled one (or the
// first since a try in the code failed).
inline bool poll_candidate() {
    const uint16_t pc = sound_cpu.pc;
    return pc < 0x1000 && (poll->point_at[pc] || !relearn_armed || --learn_sample <= 0);
}

// The point of the learned loop where a candidate chunk starts (learning the loop first where
// it may) and the head of its pass; -1 when the chunk is to be interpreted.
__attribute__((noinline)) int poll_enter(int n, uint32_t* head) {
    const uint16_t pc = sound_cpu.pc;
    if (n < 1 || !ngp_sound_cpu_poll_loops_enabled || pc >= 0x1000) return -1;
    const int i = poll->point_at[pc] - 1;
    const bool in_code = i >= 0;
    if (in_code) {
        if (loop_head(i, head)) return loop_bytes_hold() ? i : -1;
        if (!relearn_armed) return -1;
    } else {
        relearn_armed = true;
        if (learn_sample > 0) return -1;
        learn_sample = LEARN_SAMPLE;
        uint16_t& seen = learn_state[pc];
        if (seen != 1) {
            seen = seen ? static_cast<uint16_t>(seen - 1) : 1;
            return -1;
        }
    }
    const bool learned = (in_code && reuse_loop(i)) || learn_loop(in_code);
    if (in_code) {
        // Until a chunk starts elsewhere: the program leaves the loop, or it runs the rest of the
        // pass that led into the loop.
        relearn_armed = false;
    } else if (!learned) {
        learn_state[pc] = LEARN_WAIT;
    }
    if (!learned) return -1;
    const int k = poll->point_at[pc] - 1;
    return k >= 0 && loop_head(k, head) ? k : -1;
}

// The chunk of n from point k.
PollLoop::Chunk loop_chunk(int k, int n) {
    const PollLoop& l = *poll;
    const int64_t whole = (n - 1) / l.pass_count; // passes that end below n
    uint32_t passes = static_cast<uint32_t>(whole);
    PollLoop::Chunk c{whole * l.pass_count, 0, k};
    do {
        c.count += l.point[c.end].cycles;
        if (++c.end == l.length) {
            c.end = 0;
            ++passes;
        }
    } while (c.count < n);
    c.head_step = passes * l.pass_cycles;
    return c;
}

// The learned loop's table of chunks of n.
inline const PollLoop::Chunk* loop_table(int n) {
    if (poll->table_n != n) {
        for (int i = 0; i < poll->length; ++i)
            poll->table[i] = loop_chunk(i, n);
        std::memset(poll->run_ready, 0, sizeof poll->run_ready);
        poll->table_n = n;
    }
    return poll->table;
}

// The learned loop's run of chunks of n from point k.
inline const PollLoop::Run& loop_run(int k, int n) {
    const PollLoop::Chunk* const table = loop_table(n);
    PollLoop::Run& r = poll->run[k];
    if (!poll->run_ready[k]) {
        int64_t sum = 0;
        uint32_t head_step = 0;
        for (int i = 0, at = k; i < NGP_SOUND_BATCH_MAX; ++i) {
            const PollLoop::Chunk& c = table[at];
            r.counts[i] = static_cast<int>(c.count);
            r.sum[i] = sum += c.count;
            r.head_step[i] = head_step += c.head_step;
            r.end[i] = static_cast<uint8_t>(at = c.end);
        }
        poll->run_ready[k] = true;
    }
    return r;
}

// Leaves the sound CPU at point i of a pass whose head is head.
inline void loop_leave(int i, uint32_t head) {
    const LoopPoint& p = poll->point[i];
    sound_cpu = p.at;
    sound_cpu.down_counter = static_cast<int32_t>(p.down_moves ? head + p.down : p.down);
    sound_cpu.ei_save = static_cast<int32_t>(p.save_moves ? head + p.save : p.save);
}
} // namespace

uint8_t ngp_sound_cpu_read(uint16_t address) {
    if (address < 0x1000) return ngp_mem->ram[0x7000 + address];
    if (address == 0x8000) return ngp_mem->ram[0xBC];
    return 0;
}

void ngp_sound_cpu_write(uint16_t address, uint8_t value) {
    // The chips first: a sound program writes them far more often than anything else here.
    static_assert(NGP_NOISE_CHIP == 1 && NGP_TONE_CHIP == 0, "0x4000 the noise chip, 0x4001 tone");
    if ((address & 0xFFFE) == 0x4000) {
        ngp_psg_write(~address & 1, value);
    } else if (address < 0x1000) {
        ngp_mem->ram[0x7000 + address] = value;
        if (batch && address >= batch->watch_low && address < batch->watch_high) chunks.stop = true;
    } else if (address == 0x8000) {
        ngp_mem->ram[0xBC] = value;
        if (batch && batch->watch_comm) chunks.stop = true;
    } else if (address == 0xC000) {
        if (batch) {
            // The registers and ticks are where this chunk's slice leaves them before its tick.
            tlcs_idle_unapplied = batch->first_slice + chunks.done;
            ngp_tick_advance_ran = tlcs_idle_unapplied - 1;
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

NgpZ80Context* ngp_sound_cpu_context() {
    return &sound_cpu;
}

int ngp_sound_cpu_run(int n) {
    sync_if_changed();
    return ngpz80_execute(&sound_cpu, n);
}

void ngp_sound_cpu_run_batch(NgpSoundBatch* b) {
    b->done = 0;
    b->total = 0;
    sync_if_changed();
    const int max_chunks =
        b->max_chunks < NGP_SOUND_BATCH_MAX ? b->max_chunks : NGP_SOUND_BATCH_MAX;
    uint32_t head;
    int k = max_chunks >= 1 && poll_candidate() ? poll_enter(b->n, &head) : -1;
    if (k >= 0) {
        // The loop writes nothing, so only the number of chunks and their total end the batch:
        // after max_chunks, or the first whose sum reaches the limit (the counts are positive,
        // so the sums rise).
        const PollLoop::Run& r = loop_run(k, b->n);
        const int64_t* const reach = std::lower_bound(r.sum, r.sum + max_chunks, b->limit);
        const int done = reach == r.sum + max_chunks ? max_chunks : int(reach - r.sum) + 1;
        std::memcpy(b->counts, r.counts, sizeof r.counts[0] * static_cast<size_t>(done));
        loop_leave(r.end[done - 1], head - r.head_step[done - 1]);
        ngp_sound_cpu_loop_chunks += static_cast<uint64_t>(done);
        b->done = done;
        b->total = static_cast<int>(r.sum[done - 1]);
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
    b->total = static_cast<int>(chunks.total);
}
