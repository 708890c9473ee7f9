// Neo Geo Pocket time base: the per-slice tick (scanlines, vertical blank), the four 8-bit timers,
// main-CPU interrupt entry and the four micro-DMA channels.
#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"

int ngp_hblank_flag = 0;
int ngp_skip_frame = 0;
int ngp_tick_advance_ran = 0;

namespace {

// Cycle periods of the prescaler sources 1-3 by timer; source 0 counts an event instead.
constexpr uint32_t TIMER_PERIODS[4][4] = {
    {0, 240, 960, 3840}, {0, 240, 3840, 61440}, {0, 56, 960, 3840}, {0, 240, 3840, 61440}};
// A stopped timer's accumulator stops growing here, far above every period.
constexpr uint32_t PRESCALER_LIMIT = 0x10000000;
constexpr uint8_t COMPARE_REG[4] = {0x22, 0x23, 0x26, 0x27};

// Requests that the interrupt controller holds, by interrupt number, until the level takes them.
uint32_t pending = 0;

// Ticks that only count, applied in advance of their slices by ngp_tick_uneventful_in_advance:
// how many, their cycle totals, and what the tick had counted before them.
struct TickRecord {
    uint32_t line_cycles;
    uint32_t prescaler[4];
    uint8_t timer_counter[4];
    int hblank_flag;
};
int advance_count = 0;
const int32_t* advance_ends = nullptr;
TickRecord before_advance;

// The four prescaler accumulators as one value. Each is at most PRESCALER_LIMIT, far below
// 2^31, so they compare as signed numbers.
typedef int32_t Accumulators __attribute__((vector_size(16)));
static_assert(sizeof(Accumulators) == sizeof(NgpMemory::prescaler), "one value for all four");

// The four prescaler accumulators with a slice's cycles added (a count of PRESCALER_LIMIT or
// more adds PRESCALER_LIMIT), not yet held at the limit and not stored.
inline Accumulators added(int cycles) {
    uint32_t c = static_cast<uint32_t>(cycles);
    if (c >= PRESCALER_LIMIT) c = PRESCALER_LIMIT;
    Accumulators acc;
    std::memcpy(&acc, ngp_mem->prescaler, sizeof acc);
    return acc + static_cast<int32_t>(c); // both at most PRESCALER_LIMIT: no wrap
}

// Holds the added accumulators at PRESCALER_LIMIT and stores them.
inline Accumulators hold_and_store(Accumulators acc) {
    const Accumulators limit = Accumulators{} + static_cast<int32_t>(PRESCALER_LIMIT);
    Accumulators over = acc > limit;
    acc = (acc & ~over) | (limit & over);
    std::memcpy(ngp_mem->prescaler, &acc, sizeof acc);
    return acc;
}

// Adds a slice's cycles to the four prescaler accumulators, each held at PRESCALER_LIMIT.
inline Accumulators accumulate(int cycles) {
    return hold_and_store(added(cycles));
}

// Whether every lane of a comparison holds.
inline bool all_lanes(Accumulators lanes) {
#ifdef __SSE2__
    return _mm_movemask_ps(_mm_castsi128_ps(reinterpret_cast<__m128i>(lanes))) == 0xF;
#else
    uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    return (halves[0] & halves[1]) == ~uint64_t(0);
#endif
}

// Counts one tick of running timer t when its source has one: event is its source-0 input, the
// other sources are its prescaler reaching their period.
inline void count_timer(const uint8_t* io, int t, bool event) {
    int source = (t < 2 ? io[0x24] : io[0x28]) >> ((t & 1) * 2) & 3;
    uint32_t& acc = ngp_mem->prescaler[t];
    if (source == 0 ? event : acc >= TIMER_PERIODS[t][source]) {
        ++ngp_mem->timer_counter[t];
        acc = 0;
    }
}

// Advances timer t by one tick when it runs; event is its source-0 input. Returns 1 on a match.
template <int t> inline bool step_timer(uint8_t* io, bool event) {
    if (!(io[0x20] & (1u << t))) return false;
    count_timer(io, t, event);
    uint8_t& counter = ngp_mem->timer_counter[t];
    uint8_t compare = io[COMPARE_REG[t]];
    if (compare != 0 && counter >= compare) {
        counter = 0;
        return true;
    }
    return false;
}

// What the timer registers make of a tick, by the bytes 0x20-0x27 and 0x28 (run bits, compare
// values, sources): the period of each running prescaled timer (0x7FFFFFFF, never reached, for
// the others) and whether timer 0 runs on the blanking flag; and the last counters seen to be
// below the compare values of the running timers. high above 0xFF (no byte) marks a setup not
// made yet, below above 32 bits counters not seen yet.
// For the ticks also: the value from which an added accumulator is due (its period for a
// prescaled running timer, else above the limit, where it is held). For the uneventful runs also:
// the counter value from which a tick may match, by timer (its compare value less 1; 256, never,
// for a stopped timer or a compare value of 0), and the prescaled running timers in order.
struct TimerSetup {
    uint64_t low;
    uint32_t high;
    Accumulators period;
    bool hblank0;
    uint64_t below;
    Accumulators due_at;
    uint32_t threshold[4];
    int scaled_count;
    int scaled[4];
};
constexpr uint32_t SETUP_UNMADE = 0x100;
constexpr uint64_t BELOW_UNSEEN = uint64_t(1) << 32;
TimerSetup timer_setup = {0, SETUP_UNMADE, {}, false, BELOW_UNSEEN, {}, {}, 0, {}};

void make_timer_setup(const uint8_t* io, uint64_t low) {
    TimerSetup& s = timer_setup;
    s.low = low;
    s.high = io[0x28];
    s.scaled_count = 0;
    for (int t = 0; t < 4; ++t) {
        bool runs = io[0x20] & (1u << t);
        int source = (t < 2 ? io[0x24] : io[0x28]) >> ((t & 1) * 2) & 3;
        s.period[t] = runs && source ? int32_t(TIMER_PERIODS[t][source]) : 0x7FFFFFFF;
        s.due_at[t] = runs && source ? s.period[t] : int32_t(PRESCALER_LIMIT + 1);
        uint8_t compare = io[COMPARE_REG[t]];
        s.threshold[t] = runs && compare != 0 ? compare - 1u : 256;
        if (runs && source) s.scaled[s.scaled_count++] = t;
    }
    s.hblank0 = (io[0x20] & 1) && (io[0x24] & 3) == 0;
    s.below = BELOW_UNSEEN;
}

// Whether a running counter sits at or above the value from which its next count may match.
inline bool may_match(const TimerSetup& s, const uint8_t* counter) {
    for (int t = 0; t < 4; ++t)
        if (counter[t] >= s.threshold[t]) return true;
    return false;
}

// The timer setup for the registers as they are.
inline const TimerSetup& current_setup(const uint8_t* io) {
    uint64_t low;
    std::memcpy(&low, io + 0x20, sizeof low);
    if (low != timer_setup.low || io[0x28] != timer_setup.high) make_timer_setup(io, low);
    return timer_setup;
}

// Whether a running timer's counter sits at its compare value already (nothing else due).
// Remembers the counters when none does.
[[gnu::noinline]] bool counters_due(const uint8_t* io, uint32_t counters) {
    for (uint32_t bits = io[0x20] & 0x0Fu; bits; bits &= bits - 1) {
        int t = __builtin_ctz(bits);
        uint8_t compare = io[COMPARE_REG[t]];
        if (compare != 0 && ngp_mem->timer_counter[t] >= compare) return true;
    }
    timer_setup.below = counters;
    return false;
}

inline int priority_low(uint8_t v) {
    return v & 7;
}
inline int priority_high(uint8_t v) {
    return (v >> 4) & 7;
}

// The priority of the interrupts that wait on the level: vertical blank (5) is fixed at 4, the
// sound CPU (6) and the timers (7-10) read theirs from the priority bytes.
int priority_of(int n) {
    const uint8_t* io = ngp_mem->ram;
    switch (n) {
    case 5: return 4;
    case 6: return priority_low(io[0x71]);
    case 7: return priority_low(io[0x73]);
    case 8: return priority_high(io[0x73]);
    case 9: return priority_low(io[0x74]);
    default: return priority_high(io[0x74]);
    }
}

// Enters interrupt n and the micro-DMA that goes with taking it (vertical blank, sound CPU; the
// timers trigger theirs on the match itself).
void take(int n) {
    pending &= ~(1u << n);
    ngp_interrupt(n);
    if (n == 5) ngp_dma_trigger(0x0B);
    if (n == 6) ngp_dma_trigger(0x0C);
}

// The highest-priority waiting request (-1 for none) and its priority; the lowest number among
// equals.
inline int best_pending(int* priority) {
    int best = -1, best_priority = -1;
    for (uint32_t bits = pending & 0x7E0u; bits; bits &= bits - 1) { // 5 to 10
        int n = __builtin_ctz(bits);
        int p = priority_of(n);
        if (p > best_priority) {
            best = n;
            best_priority = p;
        }
    }
    *priority = best_priority;
    return best;
}

// The last requests found held off: the waiting ones (none: nothing found yet), the interrupt
// mask field of the status register then, and the priority bytes 0x70-0x77. The same again are
// held off again (masks 0 and 1 are the same level, so keying on the field rather than the
// level only looks again when one changes to the other).
struct HeldRequests {
    uint64_t priorities;
    uint32_t pending;
    uint32_t mask;
};
HeldRequests held;

// Whether the waiting requests, the mask field of sr and the priority bytes are those held off
// last.
inline bool held_again(uint16_t sr, uint64_t priorities) {
    return held.pending == pending && (sr & 0x7000u) == held.mask && held.priorities == priorities;
}

[[gnu::noinline]] void take_pending_now(uint64_t priorities) {
    int priority;
    int best = best_pending(&priority);
    if (best >= 0 && tlcs_current_level() <= priority) {
        take(best);
        return;
    }
    held = {priorities, pending, tlcs_cpu.sr & 0x7000u};
}

// Takes the highest-priority waiting request that the level now accepts (one per tick).
inline void take_pending() {
    tlcs_idle_settle(); // the level is read from the registers
    uint64_t priorities;
    std::memcpy(&priorities, ngp_mem->ram + 0x70, sizeof priorities);
    if (held_again(tlcs_cpu.sr, priorities)) return;
    take_pending_now(priorities);
}

// A line's end: the line drawn, the next one counted, and the vertical blank at its line.
inline void end_line(uint8_t* io) {
    if (!ngp_skip_frame && io[0x8009] < NGP_VBLANK_LINE) {
        if (ngp_mem->fix_flag) {
            ngp_video_render_line();
            ngp_video_latch_line();
        } else {
            ngp_video_latch_line();
            ngp_video_render_line();
        }
    }
    io[0x8009] = static_cast<uint8_t>(io[0x8009] + 1);
    ngp_mem->line_cycles = 0;
    if (io[0x8009] == NGP_VBLANK_LINE) {
        io[0x8010] = 0x40;
        if (!ngp_skip_frame) host_present_frame(&host_frame_desc);
        if (io[0x8000] & 0x80) ngp_request_interrupt(5);
    }
    if (io[0x8009] == 199) {
        io[0x8009] = 0;
        io[0x8010] = 0;
    }
}

// The timer steps of a tick that has one due (the timer setup made for the registers as they
// are): counts, matches, their requests and micro-DMA. Without a match nothing else has run and
// no running counter is left at its compare value, so the counters are remembered as below them.
[[gnu::noinline]] void step_timers(uint8_t* io) {
    NgpMemory& m = *ngp_mem;
    const TimerSetup& s = timer_setup;
    if (!may_match(s, m.timer_counter)) {
        // No counter reaches its compare value, so no overflow feeds timers 1 and 3 and no
        // register changes meanwhile: only the prescaled timers at their periods and timer 0 on
        // the blanking flag count.
        for (int i = 0; i < s.scaled_count; ++i) {
            int t = s.scaled[i];
            if (m.prescaler[t] >= uint32_t(s.period[t])) {
                ++m.timer_counter[t];
                m.prescaler[t] = 0;
            }
        }
        if (s.hblank0) {
            if (ngp_hblank_flag) {
                ++m.timer_counter[0];
                m.prescaler[0] = 0;
            }
            ngp_hblank_flag = 0;
        }
        uint32_t counters;
        std::memcpy(&counters, m.timer_counter, sizeof counters);
        timer_setup.below = counters;
        return;
    }
    // The overflows of timers 0 and 2 in this tick: the inputs of timers 1 and 3.
    bool overflow0 = false, overflow2 = false;
    bool matched = false;
    if (step_timer<0>(io, ngp_hblank_flag != 0)) {
        matched = overflow0 = true;
        ngp_request_interrupt(7);
        ngp_dma_trigger(0x10);
    }
    // A source-0 timer 0 consumes the HBlank flag only while it runs.
    if ((io[0x20] & 1) && (io[0x24] & 3) == 0) ngp_hblank_flag = 0;
    if (step_timer<1>(io, overflow0)) {
        matched = true;
        ngp_request_interrupt(8);
        ngp_dma_trigger(0x11);
    }
    if (step_timer<2>(io, false)) {
        matched = overflow2 = true;
        ngp_request_interrupt(9);
        ngp_dma_trigger(0x12);
    }
    if (step_timer<3>(io, overflow2)) {
        matched = true;
        ngp_sound_cpu_irq();
        ngp_request_interrupt(10);
        ngp_dma_trigger(0x13);
    }
    if (!matched) {
        uint32_t counters;
        std::memcpy(&counters, ngp_mem->timer_counter, sizeof counters);
        timer_setup.below = counters;
    }
}

} // namespace

void ngp_interrupt(int n) {
    // The ticks applied in advance and the registers of an idle loop are brought to the present.
    ngp_tick_settle();
    tlcs_idle_settle();
    tlcs_idle_spoil();
    tlcs_push32(tlcs_cpu.pc);
    tlcs_push16(tlcs_cpu.sr);
    int iff = (tlcs_cpu.sr >> 12) & 7;
    if (iff < 7) tlcs_set_iff(iff + 1);
    tlcs_cpu.pc = ngp_read32(0x6FB8u + 4u * uint32_t(n));
}

int ngp_request_interrupt(int n) {
    ngp_tick_settle();
    tlcs_idle_settle();
    if (tlcs_current_level() > priority_of(n)) {
        pending |= 1u << n;
        return 0;
    }
    take(n);
    return 1;
}

void ngp_tick_settle() {
    int count = advance_count;
    if (count == 0) return;
    advance_count = 0;
    int done = ngp_tick_advance_ran < count ? ngp_tick_advance_ran : count;
    if (done == count) return;
    // Back to the ticks before them, then the ones whose slices have run.
    NgpMemory& m = *ngp_mem;
    const TickRecord& r = before_advance;
    m.line_cycles = r.line_cycles;
    std::memcpy(m.prescaler, r.prescaler, sizeof r.prescaler);
    std::memcpy(m.timer_counter, r.timer_counter, sizeof r.timer_counter);
    ngp_hblank_flag = r.hblank_flag;
    if (done > 0) ngp_tick_uneventful(advance_ends, done);
}

namespace {

// The first slice of ends (cycle totals) that reaches the line end from line (count when none
// does). The totals never fall (no slice has fewer than 0 cycles), so the slices before it are
// found by halving the range, without a branch: with no timer running, that is most of a line.
inline int slices_before_line_end(const int32_t* ends, int count, uint32_t line) {
    if (line >= uint32_t(NGP_CYCLES_PER_LINE) || count <= 0) return 0;
    const uint32_t limit = uint32_t(NGP_CYCLES_PER_LINE) - line;
    const int32_t* at = ends;
    for (int n = count; n > 1;) {
        int half = n / 2;
        at = static_cast<uint32_t>(at[half]) < limit ? at + half : at;
        n -= half;
    }
    return int(at - ends) + (static_cast<uint32_t>(*at) < limit);
}

// The first slice from from to to - 1 (at least one) whose total reaches target (to when none
// does), by halving the range as above.
inline int first_reaching(const int32_t* ends, int from, int to, uint32_t target) {
    const int32_t* at = ends + from;
    for (int n = to - from; n > 1;) {
        int half = n / 2;
        at = static_cast<uint32_t>(at[half]) < target ? at + half : at;
        n -= half;
    }
    return int(at - ends) + (static_cast<uint32_t>(*at) < target);
}

// The counts of a prescaled running timer (accumulator start, period) in the slices before
// *uneventful: how many, up to need, and the slice of the last (*last). Reaching need at slice s
// leaves s + 1 uneventful slices at most (the next one may match).
inline uint32_t counts_before(const int32_t* ends, int* uneventful, uint32_t start, uint32_t period,
                              uint32_t need, int* last) {
    uint32_t counts = 0;
    uint32_t target = start >= period ? 0 : period - start;
    for (int from = 0; from < *uneventful;) {
        int s = first_reaching(ends, from, *uneventful, target);
        if (s >= *uneventful) break;
        *last = s;
        if (++counts == need) {
            *uneventful = s + 1;
            break;
        }
        target = static_cast<uint32_t>(ends[s]) + period;
        from = s + 1;
    }
    return counts;
}

// The first slice from s to count - 1 whose total reaches limit (count when none does), two at
// a time: the totals never fall, so the slices before one below the limit are below it too.
inline int first_reaching_linear(const int32_t* ends, int s, int count, uint32_t limit) {
    while (s + 1 < count && static_cast<uint32_t>(ends[s + 1]) < limit)
        s += 2;
    if (s < count && static_cast<uint32_t>(ends[s]) < limit) ++s;
    return s;
}

// The uneventful slices, before the first n, of a line with room cycles left and one prescaled
// timer (accumulator start, period) that may count need times before it may match: up to the line's
// end or the slice after the count that meets the need. *counts and *last receive its counts and
// the slice of the last.
inline int counts_in_line(const int32_t* ends, int n, uint32_t room, uint32_t start,
                          uint32_t period, uint32_t need, uint32_t* counts, int* last) {
    uint32_t target = start >= period ? 0 : period - start;
    for (int s = 0;;) {
        s = first_reaching_linear(ends, s, n, target < room ? target : room);
        if (s == n) return n;
        uint32_t end = static_cast<uint32_t>(ends[s]);
        if (end >= room) return s; // the line's end
        *last = s;
        if (++*counts == need) return s + 1;
        target = end + period;
        ++s;
    }
}

// The counts that bring counter c of timer t to its threshold (none for one that never matches:
// it wraps).
inline uint32_t counts_needed(const TimerSetup& su, int t, uint32_t c) {
    return su.threshold[t] > 0xFF ? 0xFFFFFFFF : su.threshold[t] - c;
}

// The counts of several prescaled timers in the slices before *uneventful, which the first to reach
// its need cuts short: each counter moved, and the accumulator starts and bases (the total of the
// slice of the last count) of those that counted.
[[gnu::noinline]] void count_several(const int32_t* ends, int* uneventful, const TimerSetup& su,
                                     Accumulators* start, Accumulators* base) {
    NgpMemory& m = *ngp_mem;
    uint32_t counts[4];
    int last[4], seen[4];
    for (int i = 0; i < su.scaled_count; ++i) {
        int t = su.scaled[i];
        counts[i] = counts_before(ends, uneventful, m.prescaler[t], uint32_t(su.period[t]),
                                  counts_needed(su, t, m.timer_counter[t]), &last[i]);
        seen[i] = *uneventful;
    }
    for (int i = 0; i < su.scaled_count; ++i) {
        int t = su.scaled[i];
        if (seen[i] != *uneventful) {
            // Counted before a later timer cut the run short: its counts again, in the shorter
            // run (in which it does not reach its need, or it would have cut the run there).
            counts[i] = counts_before(ends, uneventful, m.prescaler[t], uint32_t(su.period[t]),
                                      counts_needed(su, t, m.timer_counter[t]), &last[i]);
        }
        if (counts[i]) {
            m.timer_counter[t] = static_cast<uint8_t>(m.timer_counter[t] + counts[i]);
            (*start)[t] = 0;
            (*base)[t] = ends[last[i]];
        }
    }
}

// After uneventful slices, whose counts stop short of a match: the running counters are below their
// compare values, as the next tick's common path would find.
inline void note_below(const uint8_t* counters) {
    uint32_t seen;
    std::memcpy(&seen, counters, sizeof seen);
    timer_setup.below = seen;
}

// ngp_tick_uneventful for a running timer with the line counter before the line's end, in closed
// form: the uneventful slices end at the line's end or after the count that brings a counter to the
// value from which it may match, whichever comes first. Without a match there is no overflow, so
// the cascaded inputs of timers 1 and 3 stay low and each prescaled timer counts on its own: at
// the first slice whose total reaches its period from its accumulator, then a period past the
// total of the slice of its last count; timer 0 on the blanking flag counts in the first slice.
// Each accumulator ends as its start (or 0 after a count) plus the cycles since (the slice of its
// last count), held at the limit as each tick holds it.
[[gnu::noinline]] int uneventful_closed_form(const int32_t* ends, int count, uint32_t line) {
    NgpMemory& m = *ngp_mem;
    const TimerSetup& su = current_setup(m.ram);
    uint8_t* counter = m.timer_counter;
    if (may_match(su, counter)) return 0; // the first slice may match
    const bool flag_count = su.hblank0 && ngp_hblank_flag;
    int uneventful;
    if (su.scaled_count == 1) {
        // One prescaled timer: the line's end and its counts in one pass. The uneventful slices end
        // before the line's end, so their total is below 515 and far below the limit: each
        // accumulator ends as its start plus the total (held at the limit), or as the cycles
        // since the slice of its last count.
        const uint32_t room = uint32_t(NGP_CYCLES_PER_LINE) - line;
        if (static_cast<uint32_t>(ends[0]) >= room) return 0;
        int n = count;
        if (flag_count && ++counter[0] >= su.threshold[0]) n = 1;
        int t = su.scaled[0], last = 0;
        uint32_t counts = 0;
        uneventful = counts_in_line(ends, n, room, m.prescaler[t], uint32_t(su.period[t]),
                                    counts_needed(su, t, counter[t]), &counts, &last);
        const uint32_t total = static_cast<uint32_t>(ends[uneventful - 1]);
        accumulate(static_cast<int>(total));
        if (flag_count) m.prescaler[0] = total - static_cast<uint32_t>(ends[0]);
        if (counts) {
            counter[t] = static_cast<uint8_t>(counter[t] + counts);
            m.prescaler[t] = total - static_cast<uint32_t>(ends[last]);
        }
        if (su.hblank0) ngp_hblank_flag = 0;
        m.line_cycles = line + total;
        note_below(counter);
        return uneventful;
    }
    Accumulators start, base = {0, 0, 0, 0};
    std::memcpy(&start, m.prescaler, sizeof start);
    uneventful = slices_before_line_end(ends, count, line);
    if (uneventful == 0) return 0;
    if (flag_count) {
        if (++counter[0] >= su.threshold[0]) uneventful = 1;
        start[0] = 0;
        base[0] = ends[0];
    }
    if (su.scaled_count > 1) count_several(ends, &uneventful, su, &start, &base);
    // Both parts are below 2^31, so they compare as signed numbers.
    const uint32_t total = static_cast<uint32_t>(ends[uneventful - 1]);
    const Accumulators limit = Accumulators{} + static_cast<int32_t>(PRESCALER_LIMIT);
    Accumulators c = (Accumulators{} + static_cast<int32_t>(total)) - base;
    c = c < limit ? c : limit;
    Accumulators v = start + c;
    v = v < limit ? v : limit;
    std::memcpy(m.prescaler, &v, sizeof v);
    if (su.hblank0) ngp_hblank_flag = 0;
    m.line_cycles = line + total;
    note_below(counter);
    return uneventful;
}

// ngp_tick_uneventful(ends, count) with the ticks settled, no request waiting and count above 0.
inline int uneventful_settled(const int32_t* ends, int count) {
    NgpMemory& m = *ngp_mem;
    const uint32_t line = m.line_cycles;
    if (line >= uint32_t(NGP_CYCLES_PER_LINE)) return 0; // the next tick ends the line
    if (m.ram[0x20] & 0x0F) return uneventful_closed_form(ends, count, line);
    const int s = slices_before_line_end(ends, count, line);
    if (s == 0) return 0;
    // Each addition is held at the limit, which is the same as holding the whole sum there
    // once (a single slice's cycles are held first, as ngp_tick holds them).
    accumulate(ends[s - 1]);
    m.line_cycles = line + static_cast<uint32_t>(ends[s - 1]);
    return s;
}

} // namespace

int ngp_tick_uneventful(const int32_t* ends, int count) {
    if (advance_count) ngp_tick_settle();
    if (count <= 0) return 0;
    if (pending) {
        // A request the level holds off keeps waiting; the level is read once, so only one
        // slice is counted.
        if (count > 1) return 0;
        tlcs_idle_settle(); // the level is read from the registers
        int priority;
        if (best_pending(&priority) >= 0 && tlcs_current_level() <= priority) return 0;
    }
    return uneventful_settled(ends, count);
}

int ngp_tick_uneventful_in_advance(const int32_t* ends, int count) {
    ngp_tick_settle();
    if (pending) return 0; // the level would be read: the caller ticks slice by slice
    NgpMemory& m = *ngp_mem;
    TickRecord& r = before_advance;
    r.line_cycles = m.line_cycles;
    std::memcpy(r.prescaler, m.prescaler, sizeof r.prescaler);
    std::memcpy(r.timer_counter, m.timer_counter, sizeof r.timer_counter);
    r.hblank_flag = ngp_hblank_flag;
    int uneventful = count > 0 ? uneventful_settled(ends, count) : 0;
    advance_count = uneventful;
    advance_ends = ends;
    ngp_tick_advance_ran = uneventful;
    return uneventful;
}

namespace {

// The counters moved since they were last seen below their compare values: the steps when one
// sits at its value now.
[[gnu::noinline]] void tick_counters_moved(uint8_t* io, uint32_t counters) {
    if (counters_due(io, counters)) step_timers(io);
}

// An added accumulator at its period or past the limit: held and stored, then the steps when
// they are due.
[[gnu::noinline]] void tick_prescaler_due(uint8_t* io, Accumulators acc) {
    acc = hold_and_store(acc);
    const TimerSetup& s = timer_setup; // made for the registers as they are
    if (!all_lanes(acc < s.period) || (s.hblank0 && ngp_hblank_flag)) return step_timers(io);
    uint32_t counters;
    std::memcpy(&counters, ngp_mem->timer_counter, sizeof counters);
    if (counters != s.below) tick_counters_moved(io, counters);
}

// The prescaler additions of a tick and its timer steps when they are due. Accumulators below
// their periods (and so below the limit) need no holding, and only the blanking flag or the
// counters may leave a step due; the calls come last.
inline void count_and_step_made(uint8_t* io, int cycles) {
    // With no timer running, every accumulator is due only past the limit, and the steps then
    // only hold them there.
    const TimerSetup& s = timer_setup;
    Accumulators acc = added(cycles);
    if (!all_lanes(acc < s.due_at)) return tick_prescaler_due(io, acc);
    std::memcpy(ngp_mem->prescaler, &acc, sizeof acc);
    if (s.hblank0 && ngp_hblank_flag) return step_timers(io);
    uint32_t counters;
    std::memcpy(&counters, ngp_mem->timer_counter, sizeof counters);
    if (counters != s.below) return tick_counters_moved(io, counters);
}

// The timer registers changed since the setup was made: made again, then the tick's counts.
[[gnu::noinline]] void count_and_step_new_setup(uint8_t* io, int cycles, uint64_t low) {
    make_timer_setup(io, low);
    count_and_step_made(io, cycles);
}

// The timer setup for the registers as they are, then the tick's counts; every call here is the
// last thing done, so the common path keeps no frame.
inline void count_and_step(uint8_t* io, int cycles) {
    uint64_t low;
    std::memcpy(&low, io + 0x20, sizeof low);
    if (low != timer_setup.low || io[0x28] != timer_setup.high)
        return count_and_step_new_setup(io, cycles, low);
    count_and_step_made(io, cycles);
}

// The tick from the line counter on (line: the counter with the slice's cycles added): the
// line's end, waiting requests, then the prescalers (which run whether or not their timers do;
// the steps touch only their own) and the timers.
inline void tick_body(uint32_t line, int cycles) {
    uint8_t* io = ngp_mem->ram;
    ngp_mem->line_cycles = line;
    if (line >= uint32_t(NGP_CYCLES_PER_LINE)) end_line(io);
    if (pending) take_pending();
    count_and_step(io, cycles);
}

[[gnu::noinline]] void tick_from(uint32_t line, int cycles) {
    tick_body(line, cycles);
}

// The whole tick, the ticks applied in advance settled first.
[[gnu::noinline]] void tick_in_full(int cycles) {
    ngp_tick_settle();
    tick_body(ngp_mem->line_cycles + static_cast<uint32_t>(cycles), cycles);
}

} // namespace

void ngp_tick(int cycles) {
    // Most ticks only count: no ticks applied in advance, the line goes on, the requests waiting
    // (if any) are those held off last time under the same mask and priorities, and no timer is
    // due. The rest go to the whole tick; every call here is the last thing done, so this path
    // keeps no frame.
    NgpMemory& m = *ngp_mem;
    uint8_t* io = m.ram;
    uint32_t line = m.line_cycles + static_cast<uint32_t>(cycles);
    if (advance_count) return tick_in_full(cycles);
    if (line >= uint32_t(NGP_CYCLES_PER_LINE)) return tick_from(line, cycles);
    if (pending) {
        uint64_t priorities;
        std::memcpy(&priorities, io + 0x70, sizeof priorities);
        if (tlcs_idle_unsettled || !held_again(tlcs_cpu.sr, priorities))
            return tick_from(line, cycles);
    }
    m.line_cycles = line;
    count_and_step(io, cycles);
}

void ngp_timers_reset() {
    for (int t = 0; t < 4; ++t) {
        ngp_mem->timer_counter[t] = 0;
        ngp_mem->prescaler[t] = 0;
    }
    ngp_hblank_flag = 0;
    pending = 0;
    advance_count = 0;
    timer_setup.high = SETUP_UNMADE;
    held.pending = 0;
}

// ---- Micro-DMA -------------------------------------------------------------------------------

void ngp_dma_reset() {
    for (int c = 0; c < 4; ++c) {
        ngp_mem->dma_source[c] = ngp_mem->dma_dest[c] = 0;
        ngp_mem->dma_count[c] = 0;
        ngp_mem->dma_mode[c] = 0;
    }
}

void ngp_dma_transfer(int ch) {
    NgpMemory& m = *ngp_mem;
    if (m.dma_count[ch] == 0) return;
    int size = m.dma_mode[ch] & 3;
    int field = (m.dma_mode[ch] >> 2) & 7;
    if (field >= 6) return;
    uint32_t step = size == 3 ? 0 : 1u << size;
    if (field == 5) {
        m.dma_source[ch] += 1;
    } else if (size != 3) {
        uint32_t s = m.dma_source[ch], d = m.dma_dest[ch];
        if (size == 0)
            ngp_write8(d, ngp_read8(s));
        else if (size == 1)
            ngp_write16(d, ngp_read16(s));
        else
            ngp_write32(d, ngp_read32(s));
        switch (field) {
        case 0: m.dma_dest[ch] += step; break;
        case 1: m.dma_dest[ch] -= step; break;
        case 2: m.dma_source[ch] += step; break;
        case 3: m.dma_source[ch] -= step; break;
        default: break;
        }
    }
    if (--m.dma_count[ch] == 0) {
        ngp_interrupt(14 + ch);
        m.ram[0x7C + ch] = 0;
    }
}

void ngp_dma_trigger(uint8_t code) {
    for (int ch = 0; ch < 4; ++ch) {
        if (ngp_mem->ram[0x7C + ch] == code) {
            ngp_dma_transfer(ch);
            return;
        }
    }
}

void ngp_dma_write_long_reg(uint8_t cr, uint32_t value) {
    if (cr < 0x10 && (cr & 3) == 0)
        ngp_mem->dma_source[cr >> 2] = value;
    else if (cr >= 0x10 && cr < 0x20 && (cr & 3) == 0)
        ngp_mem->dma_dest[(cr - 0x10) >> 2] = value;
}
void ngp_dma_write_word_reg(uint8_t cr, uint16_t value) {
    if (cr >= 0x20 && cr < 0x30 && (cr & 3) == 0) ngp_mem->dma_count[(cr - 0x20) >> 2] = value;
}
void ngp_dma_write_byte_reg(uint8_t cr, uint8_t value) {
    if (cr >= 0x22 && cr < 0x30 && (cr & 3) == 2) ngp_mem->dma_mode[(cr - 0x22) >> 2] = value;
}
uint32_t ngp_dma_read_long_reg(uint8_t cr) {
    if (cr < 0x10 && (cr & 3) == 0) return ngp_mem->dma_source[cr >> 2];
    if (cr >= 0x10 && cr < 0x20 && (cr & 3) == 0) return ngp_mem->dma_dest[(cr - 0x10) >> 2];
    return 0;
}
uint16_t ngp_dma_read_word_reg(uint8_t cr) {
    if (cr >= 0x20 && cr < 0x30 && (cr & 3) == 0) return ngp_mem->dma_count[(cr - 0x20) >> 2];
    return 0;
}
uint8_t ngp_dma_read_byte_reg(uint8_t cr) {
    if (cr >= 0x22 && cr < 0x30 && (cr & 3) == 2) return ngp_mem->dma_mode[(cr - 0x22) >> 2];
    return 0;
}
