// Timers, interrupt acceptance, vertical blank and micro-DMA, driven through the tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

class NgpTimers : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
        io = ngp_mem->ram;
        io[0x20] = 0; // every timer stopped
        io[0x8000] = 0;
        ngp_skip_frame = 1;
    }
    void TearDown() override { ngp_close(); }
    // Interrupt n is entered: its vector leads to a marker address.
    void mark(int n) { ngp_write32(0x6FB8 + 4 * n, 0x00004000u + uint32_t(n)); }
    bool entered(int n) const { return (tlcs_cpu.pc & 0xFFFFFF) == 0x4000u + uint32_t(n); }
    void tick_against_model();
    std::vector<uint8_t> image;
    uint8_t* io = nullptr;
};

TEST_F(NgpTimers, PrescaledTimerDropsTheRemainder) {
    mark(7);
    tlcs_set_iff(0);
    io[0x24] = 0x01; // timer 0 from the 240-cycle source
    io[0x22] = 3;
    io[0x73] = 0x04;
    io[0x20] = 0x01;
    for (int i = 0; i < 2; ++i)
        ngp_tick(250);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2);
    EXPECT_FALSE(entered(7));
    ngp_tick(230);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2); // the 10 extra cycles of each count were lost
    ngp_tick(10);
    EXPECT_TRUE(entered(7));
    EXPECT_EQ(ngp_mem->timer_counter[0], 0);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 1);
}

TEST_F(NgpTimers, HblankTimerCountsTheDrawnLines) {
    io[0x24] = 0x00; // timer 0 counts HBlank flags
    io[0x22] = 0;
    io[0x20] = 0x01;
    io[0x8000] = 0x40; // the line latch raises the flag
    ngp_run_frame();
    EXPECT_EQ(ngp_mem->timer_counter[0], 152);
}

TEST_F(NgpTimers, CompareZeroNeverMatchesAndWraps) {
    io[0x24] = 0x01;
    io[0x22] = 0;
    io[0x20] = 0x01;
    for (int i = 0; i < 258; ++i)
        ngp_tick(240);
    EXPECT_EQ(ngp_mem->timer_counter[0], 2);
}

TEST_F(NgpTimers, LowPriorityLosesTheInterruptButRunsTheDma) {
    mark(9);
    tlcs_set_iff(6); // level 6
    io[0x28] = 0x01; // timer 2 from the 56-cycle source
    io[0x26] = 1;
    io[0x74] = 0x03;
    io[0x7E] = 0x12; // channel 2 waits for timer 2
    ngp_mem->dma_count[2] = 5;
    ngp_mem->dma_mode[2] = 0x00;
    io[0x20] = 0x04;
    ngp_tick(56);
    EXPECT_FALSE(entered(9));
    EXPECT_EQ(ngp_mem->dma_count[2], 4);
}

TEST_F(NgpTimers, CascadedTimerAndSoundCpuIrq) {
    mark(10);
    tlcs_set_iff(0);
    io[0x28] = 0x01;
    io[0x26] = 2; // timer 2 overflows every second count
    io[0x27] = 2; // timer 3 counts timer 2's overflows
    io[0x74] = 0x50;
    io[0x20] = 0x0C;
    for (int i = 0; i < 3; ++i)
        ngp_tick(56);
    EXPECT_EQ(ngp_mem->timer_counter[3], 1);
    ngp_tick(56);
    EXPECT_TRUE(entered(10));
}

TEST_F(NgpTimers, StoppedPrescalerDoesNotOverflow) {
    mark(7);
    tlcs_set_iff(0);
    // 2^32 + 2 cycles in all: a wrapping accumulator would end at 2, below every period.
    for (int i = 0; i < 2; ++i)
        ngp_tick(0x7FFFFFFF);
    ngp_tick(4);
    io[0x24] = 0x03; // the 3840-cycle source
    io[0x22] = 1;
    io[0x73] = 0x04;
    io[0x20] = 0x01;
    ngp_tick(1);
    EXPECT_TRUE(entered(7)); // the long wait counted: the timer matched at once
}

// Every tick adds its cycles (held at the limit first) to each of the four accumulators, which
// stay at the limit once there, whether or not their timers run.
TEST_F(NgpTimers, AccumulatorsGrowTogetherUpToTheirLimit) {
    constexpr uint32_t LIMIT = 0x10000000;
    const uint32_t starts[4] = {0, 5, LIMIT - 3, LIMIT};
    struct Row {
        int cycles;
        uint32_t want[4];
    } rows[] = {
        {0, {0, 5, LIMIT - 3, LIMIT}},
        {2, {2, 7, LIMIT - 1, LIMIT}},
        {3, {3, 8, LIMIT, LIMIT}},
        {int(LIMIT) - 5, {LIMIT - 5, LIMIT, LIMIT, LIMIT}},
        {0x7FFFFFFF, {LIMIT, LIMIT, LIMIT, LIMIT}},
        {-1, {LIMIT, LIMIT, LIMIT, LIMIT}}, // a count that wraps is held like a huge one
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.cycles);
        for (int t = 0; t < 4; ++t)
            ngp_mem->prescaler[t] = starts[t];
        ngp_mem->line_cycles = 0;
        ngp_tick(r.cycles);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(ngp_mem->prescaler[t], r.want[t]) << "accumulator " << t;
    }
}

TEST_F(NgpTimers, MaskedRequestWaitsForTheLevel) {
    struct Row {
        const char* name;
        int n;
        int iff_at_request;
        int iff_after;
    } rows[] = {
        {"vertical blank", 5, 5, 4},
        {"timer 0 at priority 3", 7, 4, 3},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(ngp_load(&image, 1));
        io = ngp_mem->ram;
        io[0x20] = 0;
        ngp_skip_frame = 1;
        mark(r.n);
        io[0x8000] = 0x80;
        io[0x73] = 0x03;
        io[0x24] = 0x01; // timer 0 from the 240-cycle source, matching every count
        io[0x22] = 1;
        tlcs_set_iff(r.iff_at_request);
        if (r.n == 5) {
            io[0x8009] = 151;
            ngp_tick(515);
        } else {
            io[0x20] = 0x01;
            ngp_tick(240);
            io[0x20] = 0;
        }
        EXPECT_FALSE(entered(r.n));
        ngp_tick(8);
        EXPECT_FALSE(entered(r.n)); // still masked
        tlcs_set_iff(r.iff_after);
        ngp_tick(8);
        EXPECT_TRUE(entered(r.n));
        uint32_t sp = tlcs_cpu.reg[TLCS_REG_XSP];
        tlcs_set_iff(0);
        ngp_tick(8);
        EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], sp); // taken once
    }
}

TEST_F(NgpTimers, VerticalBlankAndItsDma) {
    mark(5);
    mark(14);
    io[0x8000] = 0x80;
    io[0x7C] = 0x0B;
    ngp_mem->dma_count[0] = 1;
    ngp_mem->dma_mode[0] = 0x00; // bytes, destination increments
    ngp_mem->dma_source[0] = 0x5000;
    ngp_mem->dma_dest[0] = 0x5100;
    io[0x5000] = 0x99;
    // Level 5: not taken, no DMA.
    tlcs_set_iff(5);
    io[0x8009] = 151;
    ngp_tick(515);
    EXPECT_EQ(io[0x8009], 152);
    EXPECT_EQ(io[0x8010], 0x40);
    EXPECT_FALSE(entered(5));
    EXPECT_EQ(ngp_mem->dma_count[0], 1);
    // Level 4: taken, one element copied, the channel finishes (interrupt 14) and stops.
    tlcs_set_iff(4);
    io[0x8009] = 151;
    ngp_tick(515);
    EXPECT_EQ(io[0x5100], 0x99);
    EXPECT_EQ(ngp_mem->dma_count[0], 0);
    EXPECT_EQ(io[0x7C], 0);
    EXPECT_TRUE(entered(14));
    // Line 199 wraps to 0 and ends the blank.
    io[0x8009] = 198;
    ngp_tick(515);
    EXPECT_EQ(io[0x8009], 0);
    EXPECT_EQ(io[0x8010], 0);
}

// The tick against a plain model of it: random timer setups (run bits, sources, compare values,
// counters, prescaler states, the blanking flag, priorities and level) ticked by random slice
// lengths, with random changes between the ticks, comparing after every tick the counters, the
// accumulators, the line, the flag, the interrupts taken and the micro-DMA steps (each timer's
// match steps a channel in counter mode). Some rounds run several slices, the uneventful ones
// counted at once by ngp_tick_uneventful and the rest ticked.
void NgpTimers::tick_against_model() {
    constexpr uint32_t LIMIT = 0x10000000;
    constexpr uint32_t PERIODS[4][4] = {
        {0, 240, 960, 3840}, {0, 240, 3840, 61440}, {0, 56, 960, 3840}, {0, 240, 3840, 61440}};
    const uint8_t compare_at[4] = {0x22, 0x23, 0x26, 0x27};
    struct Model {
        uint32_t line = 0, acc[4] = {};
        uint8_t counter[4] = {}, scanline = 0;
        int hblank = 0, iff = 7, takes = 0, last = -1;
        uint32_t pending = 0, dma[4] = {};
    } m;
    for (int ch = 0; ch < 4; ++ch) {
        io[0x7C + ch] = uint8_t(0x10 + ch);
        ngp_mem->dma_mode[ch] = 0x14; // counter mode: the source counts the steps
        ngp_mem->dma_count[ch] = 60000;
        ngp_mem->dma_source[ch] = 0;
    }
    for (int n = 7; n <= 10; ++n)
        mark(n);
    auto priority = [this](int n) {
        uint8_t v = io[n < 9 ? 0x73 : 0x74];
        return (n & 1) ? v & 7 : (v >> 4) & 7;
    };
    auto level = [&m]() { return m.iff < 2 ? 0 : m.iff; };
    auto take = [&m](int n) {
        m.pending &= ~(1u << n);
        ++m.takes;
        m.last = n;
        if (m.iff < 7) ++m.iff;
    };
    auto request = [&](int n) {
        if (level() > priority(n))
            m.pending |= 1u << n;
        else
            take(n);
    };
    auto model_tick = [&](uint32_t c) {
        m.line += c;
        if (m.line >= 515) {
            m.scanline = m.scanline + 1 == 199 ? 0 : uint8_t(m.scanline + 1);
            m.line = 0;
        }
        if (m.pending) {
            int best = -1, best_p = -1;
            for (int n = 5; n <= 10; ++n)
                if ((m.pending & (1u << n)) && priority(n) > best_p) {
                    best = n;
                    best_p = priority(n);
                }
            if (level() <= best_p) take(best);
        }
        for (uint32_t& a : m.acc)
            a = uint32_t(std::min<uint64_t>(uint64_t(a) + std::min(c, LIMIT), LIMIT));
        bool overflow[4] = {};
        for (int t = 0; t < 4; ++t) {
            int source = (t < 2 ? io[0x24] : io[0x28]) >> ((t & 1) * 2) & 3;
            if (io[0x20] & (1u << t)) {
                bool event = t == 0 ? m.hblank != 0 : t == 2 ? false : overflow[t - 1];
                if (source == 0 ? event : m.acc[t] >= PERIODS[t][source]) {
                    ++m.counter[t];
                    m.acc[t] = 0;
                }
                uint8_t compare = io[compare_at[t]];
                if (compare != 0 && m.counter[t] >= compare) {
                    m.counter[t] = 0;
                    overflow[t] = true;
                    request(7 + t);
                    ++m.dma[t];
                }
            }
            if (t == 0 && (io[0x20] & 1) && source == 0) m.hblank = 0;
        }
    };
    uint32_t seed = 2024;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    // A register byte set by one of the ways a program reaches it: straight into the image (as
    // the BIOS services do), a bus store of 8, 16 or 32 bits that
    // ends on it, or a push with the stack in the I/O page. The bytes below it keep their values.
    auto put = [&](uint32_t at, uint8_t v) {
        const uint32_t below =
            uint32_t(io[at - 3]) | uint32_t(io[at - 2]) << 8 | uint32_t(io[at - 1]) << 16;
        const uint32_t word = below | uint32_t(v) << 24;
        uint32_t stored_at = 0; // a bus store's address
        switch (next(6)) {
        case 0: io[at] = v; break;
        case 1: ngp_write8(stored_at = at, v); break;
        case 2: ngp_write16(stored_at = at - 1, uint16_t(word >> 16)); break;
        case 3: ngp_write32(stored_at = at - 3, word); break;
        case 4:
            tlcs_cpu.reg[TLCS_REG_XSP] = at + 1;
            tlcs_push8(v);
            break;
        default:
            tlcs_cpu.reg[TLCS_REG_XSP] = at + 1;
            tlcs_push32(word);
            break;
        }
        for (int t = 0; t < 4; ++t) // a bus store at 0x20 clears the stopped timers' counters
            if (stored_at == 0x20 && !(io[0x20] & (1u << t))) m.counter[t] = 0;
    };
    auto poke = [&](int what) {
        switch (what) {
        case 0: put(0x20, uint8_t(next(16))); break;
        case 1: put(0x24, uint8_t(next(16))); break;
        case 2: put(0x28, uint8_t(next(16))); break;
        case 3:
            put(compare_at[next(4)], uint8_t(next(3) == 0 ? 0 : 1 + next(next(2) ? 4 : 200)));
            break;
        case 4: {
            int t = int(next(4));
            m.counter[t] = ngp_mem->timer_counter[t] = uint8_t(next(2) ? next(6) : next(256));
            break;
        }
        case 5: {
            int t = int(next(4));
            uint32_t v = next(4) == 0 ? LIMIT - next(3) : next(70000);
            m.acc[t] = ngp_mem->prescaler[t] = v;
            break;
        }
        case 6: m.hblank = ngp_hblank_flag = int(next(2)); break;
        case 7: put(0x73, uint8_t(next(256))); break;
        case 8: put(0x74, uint8_t(next(256))); break;
        default: m.iff = int(next(8)); break;
        }
    };
    ngp_tick(1); // line 0 from here on, as in the model
    m.line = 1;
    m.acc[0] = m.acc[1] = m.acc[2] = m.acc[3] = ngp_mem->prescaler[0];
    m.scanline = io[0x8009];
    for (int round = 0; round < 3000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int changes = round % 50 == 0 ? 12 : int(next(3));
        for (int i = 0; i < changes; ++i)
            poke(int(next(10)));
        tlcs_set_iff(m.iff);
        tlcs_cpu.pc = 0x100;
        tlcs_cpu.reg[TLCS_REG_XSP] = 0x6000;
        int takes = m.takes;
        if (next(4) == 0) {
            // A run of slices, the uneventful ones counted at once and the rest ticked one by one.
            std::vector<int32_t> ends;
            int32_t total = 0;
            for (int i = 0, n = 1 + int(next(8)); i < n; ++i)
                ends.push_back(total += int32_t(next(8) == 0 ? next(300) : 1 + next(80)));
            const int uneventful = ngp_tick_uneventful(ends.data(), int(ends.size()));
            for (size_t i = 0; i < ends.size(); ++i) {
                const uint32_t c = uint32_t(ends[i] - (i ? ends[i - 1] : 0));
                model_tick(c);
                if (int(i) < uneventful) continue;
                ngp_tick(int(c));
            }
        } else {
            uint32_t c = next(20) == 0   ? 200 + next(400)
                         : next(50) == 0 ? 0x7FFFFFFF
                                         : 1 + next(80);
            model_tick(c);
            ngp_tick(int(c));
        }
        for (int t = 0; t < 4; ++t) {
            ASSERT_EQ(ngp_mem->timer_counter[t], m.counter[t]) << "counter " << t;
            ASSERT_EQ(ngp_mem->prescaler[t], m.acc[t]) << "accumulator " << t;
        }
        ASSERT_EQ(ngp_mem->line_cycles, m.line);
        ASSERT_EQ(ngp_hblank_flag, m.hblank);
        for (int t = 0; t < 4; ++t)
            ASSERT_EQ(ngp_mem->dma_source[t], m.dma[t]) << "micro-DMA of timer " << t;
        ASSERT_EQ(io[0x8009], m.scanline);
        ASSERT_EQ(0x6000 - tlcs_cpu.reg[TLCS_REG_XSP], 6u * uint32_t(m.takes - takes)) << "taken";
        if (m.takes > takes) {
            ASSERT_TRUE(entered(m.last));
        }
        ASSERT_EQ((tlcs_cpu.sr >> 12) & 7, m.iff);
    }
}

TEST_F(NgpTimers, TickMatchesAPlainModel) {
    tick_against_model();
}

// Ticks that only count, applied in advance of their slices and then taken back to the slices
// that ran, leave what ticking just those slices leaves.
TEST_F(NgpTimers, TicksInAdvanceTakenBackMatchTheTicksThatRan) {
    uint32_t seed = 99;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    auto state = [this]() {
        std::vector<uint32_t> v = {ngp_mem->line_cycles, uint32_t(ngp_hblank_flag)};
        for (int t = 0; t < 4; ++t) {
            v.push_back(ngp_mem->prescaler[t]);
            v.push_back(ngp_mem->timer_counter[t]);
        }
        return v;
    };
    io[0x73] = io[0x74] = 0x77;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        io[0x20] = uint8_t(next(16));
        io[0x24] = uint8_t(next(16));
        io[0x28] = uint8_t(next(16));
        for (uint8_t at : {0x22, 0x23, 0x26, 0x27})
            io[at] = uint8_t(next(4) == 0 ? 0 : 1 + next(30));
        for (int t = 0; t < 4; ++t) {
            ngp_mem->timer_counter[t] = uint8_t(next(8));
            ngp_mem->prescaler[t] = next(4000);
        }
        ngp_hblank_flag = int(next(2));
        ngp_mem->line_cycles = next(100);
        std::vector<int32_t> ends;
        int32_t total = 0;
        for (int i = 0; i < 16; ++i)
            ends.push_back(total += 32 + int32_t(next(12)));
        std::vector<uint32_t> start = state();
        const uint32_t line = ngp_mem->line_cycles;
        const int flag = ngp_hblank_flag;
        uint32_t acc[4];
        uint8_t counters[4];
        for (int t = 0; t < 4; ++t) {
            acc[t] = ngp_mem->prescaler[t];
            counters[t] = ngp_mem->timer_counter[t];
        }
        int uneventful = ngp_tick_uneventful_in_advance(ends.data(), int(ends.size()));
        int ran = uneventful ? int(next(uint32_t(uneventful) + 1)) : 0;
        ngp_tick_advance_ran = ran;
        ngp_tick_settle();
        std::vector<uint32_t> taken_back = state();
        ngp_mem->line_cycles = line;
        ngp_hblank_flag = flag;
        for (int t = 0; t < 4; ++t) {
            ngp_mem->prescaler[t] = acc[t];
            ngp_mem->timer_counter[t] = counters[t];
        }
        ASSERT_EQ(state(), start);
        for (int i = 0; i < ran; ++i)
            ngp_tick(ends[size_t(i)] - (i ? ends[size_t(i) - 1] : 0));
        EXPECT_EQ(state(), taken_back) << ran << " of " << uneventful;
    }
}

// The uneventful slices that ngp_tick_uneventful counts at once match those ngp_tick counts one by
// one, on random setups: the slices up to the first that reaches the line's end or starts with a
// running counter at the value from which it may match, and the line counter, counters,
// accumulators and blanking flag they leave. The setups reach the line's end (and start past
// it), counters that come to their compare values within the run (one timer cutting short the
// run of another), accumulators at or past their periods and near their limit, the blanking
// flag, slices of no cycles and a lone long slice.
TEST_F(NgpTimers, UneventfulSlicesMatchTickByTick) {
    uint32_t seed = 4242;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    struct State {
        int uneventful;
        uint32_t line, acc[4];
        uint8_t counter[4];
        int flag;
        bool operator==(const State& o) const {
            return uneventful == o.uneventful && line == o.line && flag == o.flag &&
                   std::equal(acc, acc + 4, o.acc) && std::equal(counter, counter + 4, o.counter);
        }
    };
    // A slice may match when a running timer's counter starts it at its compare value less 1.
    auto may_match = [this]() {
        for (int t = 0; t < 4; ++t) {
            const uint8_t compare = io[t < 2 ? 0x22 + t : 0x24 + t];
            if ((io[0x20] & (1u << t)) && compare != 0 && ngp_mem->timer_counter[t] >= compare - 1)
                return true;
        }
        return false;
    };
    auto run = [&](bool at_once, const std::vector<int32_t>& ends, const State& from) {
        ngp_mem->line_cycles = from.line;
        ngp_hblank_flag = from.flag;
        for (int t = 0; t < 4; ++t) {
            ngp_mem->prescaler[t] = from.acc[t];
            ngp_mem->timer_counter[t] = from.counter[t];
        }
        State s;
        if (at_once) {
            s.uneventful = ngp_tick_uneventful(ends.data(), int(ends.size()));
        } else {
            s.uneventful = 0;
            for (size_t i = 0; i < ends.size() && !may_match(); ++i) {
                if (from.line + uint32_t(ends[i]) >= 515) break;
                ngp_tick(ends[i] - (i ? ends[i - 1] : 0));
                ++s.uneventful;
            }
        }
        s.line = ngp_mem->line_cycles;
        s.flag = ngp_hblank_flag;
        for (int t = 0; t < 4; ++t) {
            s.acc[t] = ngp_mem->prescaler[t];
            s.counter[t] = ngp_mem->timer_counter[t];
        }
        return s;
    };
    const uint32_t periods[4] = {240, 960, 3840, 56};
    int counted = 0, cut_short = 0, to_line_end = 0, several = 0;
    for (int round = 0; round < 20000; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        io[0x20] = uint8_t(next(4) == 0 ? next(16) : 1u << next(4) | next(16));
        io[0x24] = uint8_t(next(16));
        io[0x28] = uint8_t(next(16));
        for (uint8_t at : {0x22, 0x23, 0x26, 0x27})
            io[at] = uint8_t(next(6) == 0 ? 0 : next(3) == 0 ? 1 + next(255) : 1 + next(6));
        State from;
        for (int t = 0; t < 4; ++t) {
            uint32_t kind = next(6);
            from.counter[t] = uint8_t(kind < 2 ? next(256) : kind == 2 ? 252 + next(4) : next(5));
            uint32_t p = periods[next(4)];
            switch (next(4)) {
            case 0: from.acc[t] = next(70000); break;
            case 1: from.acc[t] = p - 3 + next(6); break;
            case 2: from.acc[t] = 0x10000000u - next(3); break;
            default: from.acc[t] = next(300); break;
            }
        }
        from.flag = int(next(2));
        from.line = next(20) == 0 ? 515 + next(3) : next(8) == 0 ? 500 + next(15) : next(515);
        from.uneventful = 0;
        std::vector<int32_t> ends;
        if (next(30) == 0) {
            ends.push_back(int32_t(next(2) ? 0x7FFFFFFF : 0x10000000 + next(1000)));
        } else {
            int32_t total = 0;
            for (int i = 0, n = 1 + int(next(40)); i < n; ++i)
                ends.push_back(total += next(10) == 0  ? 0
                                        : next(6) == 0 ? int32_t(next(300))
                                                       : 32 + int32_t(next(14)));
        }
        State plain = run(false, ends, from);
        State closed = run(true, ends, from);
        ASSERT_TRUE(closed == plain)
            << "uneventful " << closed.uneventful << " of " << plain.uneventful;
        if (plain.uneventful == 0) continue;
        uint32_t moved = 0;
        for (int t = 0; t < 4; ++t)
            moved += plain.counter[t] != from.counter[t];
        counted += moved != 0;
        bool line_end = plain.uneventful < int(ends.size()) &&
                        from.line + uint32_t(ends[size_t(plain.uneventful)]) >= 515;
        to_line_end += line_end;
        cut_short += !line_end && plain.uneventful < int(ends.size());
        several += !line_end && plain.uneventful < int(ends.size()) && moved > 1;
    }
    EXPECT_GT(counted, 1000);
    EXPECT_GT(cut_short, 150);
    EXPECT_GT(to_line_end, 1200);
    EXPECT_GT(several, 70);
}

// A held request against the level of registers left behind a replayed loop: the loop
// changes its mask (EI 5, NOP, EI 3, JR), slices are skipped by random counts between ticks, and
// each tick takes the request exactly when the level of the registers it would have after the
// skipped slices accepts it (the mask pushed on entry, or the one settled after a tick that held
// it off).
TEST_F(NgpTimers, HeldRequestSeesTheLevelOfUnappliedRegisters) {
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::vector<uint8_t> loop =
        ngp_make_cart(NgpCartFields{}, {0x06, 0x05, 0x00, 0x06, 0x03, 0x68, 0xF9});
    int taken = 0, held_off = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(ngp_load(&loop, 1));
        io = ngp_mem->ram;
        io[0x20] = 0;
        io[0x8000] = 0;
        ngp_skip_frame = 1;
        mark(7);
        for (int i = 0; i < 20; ++i)
            tlcs_execute(32);
        ASSERT_TRUE(tlcs_idle_in_loop);
        io[0x73] = uint8_t(3 + next(2)); // timer 0 at priority 3 or 4: masks 3 take it, 5 not
        tlcs_idle_skip(32, 1 + int(next(5)));
        int first = ngp_request_interrupt(7);
        for (int tick = 0; tick < 40 && !first; ++tick) {
            tlcs_idle_skip(32, 1 + int(next(TLCS_IDLE_MAX_SLICES)));
            ngp_tick(1 + int(next(8)));
            if (entered(7)) {
                uint16_t pushed = ngp_read16(tlcs_cpu.reg[TLCS_REG_XSP]);
                ASSERT_LE((pushed >> 12) & 7, io[0x73]) << "taken at tick " << tick;
                ++taken;
                break;
            }
            tlcs_idle_settle();
            ASSERT_GT(tlcs_current_level(), io[0x73]) << "held off at tick " << tick;
            ++held_off;
        }
    }
    EXPECT_GT(taken, 15) << held_off;
    EXPECT_GT(held_off, 15) << taken;
}

TEST_F(NgpTimers, InterruptEntryRaisesTheMask) {
    tlcs_set_iff(7);
    ngp_interrupt(3);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 7);
    tlcs_set_iff(3);
    uint32_t sp = tlcs_cpu.reg[TLCS_REG_XSP];
    ngp_interrupt(3);
    EXPECT_EQ((tlcs_cpu.sr >> 12) & 7, 4);
    EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], sp - 6);
    EXPECT_EQ(ngp_read16(sp - 6) & 0x7000, 0x3000);
}

TEST_F(NgpTimers, DmaModesAndControlRegisters) {
    struct Row {
        uint8_t mode;
        uint32_t src_after, dst_after;
        uint32_t copied_at;
    } rows[] = {
        {0x00, 0x5000, 0x5101, 0x5100}, {0x05, 0x5000, 0x50FE, 0x5100},
        {0x0A, 0x5004, 0x5100, 0x5100}, {0x0C, 0x4FFF, 0x5100, 0x5100},
        {0x10, 0x5000, 0x5100, 0x5100}, {0x14, 0x5001, 0x5100, 0},
    };
    for (const Row& r : rows) {
        io[0x5100] = io[0x5101] = 0;
        io[0x5000] = 0x77;
        ngp_dma_write_long_reg(0x04, 0x5000);
        ngp_dma_write_long_reg(0x14, 0x5100);
        ngp_dma_write_word_reg(0x24, 3);
        ngp_dma_write_byte_reg(0x26, r.mode);
        ngp_dma_transfer(1);
        EXPECT_EQ(ngp_dma_read_long_reg(0x04), r.src_after) << int(r.mode);
        EXPECT_EQ(ngp_dma_read_long_reg(0x14), r.dst_after) << int(r.mode);
        EXPECT_EQ(ngp_dma_read_word_reg(0x24), 2);
        if (r.copied_at)
            EXPECT_EQ(io[r.copied_at], 0x77) << int(r.mode);
        else
            EXPECT_EQ(io[0x5100], 0);
    }
    ngp_dma_write_word_reg(0x24, 3);
    ngp_dma_write_byte_reg(0x26, 0x18); // addressing 6: nothing, the count stays
    ngp_dma_transfer(1);
    EXPECT_EQ(ngp_dma_read_word_reg(0x24), 3);
    EXPECT_EQ(ngp_dma_read_byte_reg(0x27), 0);
    EXPECT_EQ(ngp_dma_read_long_reg(0x40), 0u);
}

} // namespace
