// The NES sound unit driven directly: stamped queues, the status shadow, the samplers, the chip
// framework, the state image and the log arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/apu.h"
#include "nes/bus.h"
#include "nes/cpu.h"
#include "nes/nes.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

// $8000-$FFFF for the DMC's fetches: four 8 KB pages.
uint8_t prg[4][0x2000];

void set_stamp(uint32_t stamp) {
    NesCpuContext c{};
    nes_cpu_get_context(&c);
    c.cycle_stamp = stamp;
    nes_cpu_set_context(&c);
}

uint32_t cpu_penalty() {
    NesCpuContext c{};
    nes_cpu_get_context(&c);
    return c.penalty;
}

class ApuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        NesCpuContext c{};
        for (int k = 0; k < 4; ++k)
            c.page[4 + k] = prg[k];
        c.cycle_stamp = 1000;
        nes_cpu_set_context(&c);
        for (uint8_t& e : nes_settings.channel_enable)
            e = 1;
        nes_apu_init();
    }

    // Renders n samples starting at the render stamp; the stamp then becomes the CPU's.
    std::vector<int32_t> render(int n) {
        std::vector<int32_t> out(n > 0 ? n : 1);
        nes_apu_render(out.data(), n);
        out.resize(n);
        return out;
    }

    // Only the named channel sounds.
    void solo(int gate) {
        for (int k = 0; k < NES_GATE_COUNT; ++k)
            nes_apu_set_channel_gate(k, k == gate);
    }

    // Frames until the $4015 bit clears, stepping only the shadow (at most limit frames).
    int frames_until_clear(uint8_t bit, int limit) {
        for (int f = 0; f < limit; ++f) {
            if (!(nes_apu_read_status(0x4015) & bit)) return f;
            nes_apu_frame_tick();
        }
        return -1;
    }
};

// Rising zero crossings per second of a one-second render.
double measured_frequency(const std::vector<int32_t>& s) {
    int crossings = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    return crossings * static_cast<double>(NES_SAMPLE_RATE) / s.size();
}

TEST_F(ApuTest, ReadsOfChannelRegistersGiveTheHighAddressByte) {
    for (uint32_t a = 0x4000; a <= 0x4013; ++a)
        EXPECT_EQ(nes_apu_read_status(a), 0x40) << a;
}

TEST_F(ApuTest, StatusShadowAnswersAtWriteTime) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint8_t>> writes;
        uint8_t status;
    };
    const Case cases[] = {
        {"pulse 1 started while enabled", {{0x4015, 0x01}, {0x4003, 0x08}}, 0x01},
        {"pulse 2 started while enabled", {{0x4015, 0x02}, {0x4007, 0x08}}, 0x02},
        {"started while disabled stays off", {{0x4015, 0x00}, {0x4003, 0x08}}, 0x00},
        {"triangle and noise", {{0x4015, 0x0C}, {0x400B, 0x08}, {0x400F, 0x08}}, 0x0C},
        {"disabling clears lengths",
         {{0x4015, 0x0F}, {0x4003, 0x08}, {0x400F, 0x08}, {0x4015, 0}},
         0x00},
        {"DMC started", {{0x4013, 0x01}, {0x4015, 0x10}}, 0x10},
        {"DMC stopped", {{0x4013, 0x01}, {0x4015, 0x10}, {0x4015, 0x00}}, 0x00},
    };
    for (const Case& c : cases) {
        nes_apu_init();
        for (const auto& w : c.writes)
            nes_apu_write(w.first, w.second);
        EXPECT_EQ(nes_apu_read_status(0x4015), c.status) << c.name;
    }
}

TEST_F(ApuTest, LengthTableInFrames) {
    struct Case {
        uint8_t index;
        int frames;
    };
    // Index 4 is the hardware's 20 frames.
    const Case cases[] = {{0, 5}, {1, 127}, {3, 1}, {4, 20}, {5, 2}, {8, 80}, {30, 16}, {31, 15}};
    for (const Case& c : cases) {
        nes_apu_init();
        nes_apu_write(0x4015, 0x0D);
        nes_apu_write(0x4003, static_cast<uint8_t>(c.index << 3));
        nes_apu_write(0x400B, static_cast<uint8_t>(c.index << 3));
        nes_apu_write(0x400F, static_cast<uint8_t>(c.index << 3));
        EXPECT_EQ(frames_until_clear(0x01, 300), c.frames) << "pulse, index " << int(c.index);
        EXPECT_EQ(nes_apu_read_status(0x4015) & 0x0C, 0)
            << "triangle and noise, index " << int(c.index);
    }
}

TEST_F(ApuTest, HaltAndFiveStepModeOfTheShadowLengths) {
    nes_apu_write(0x4015, 0x05);
    nes_apu_write(0x4000, 0x20); // length halt
    nes_apu_write(0x4003, 3 << 3);
    nes_apu_write(0x4008, 0x80); // triangle control halts its length
    nes_apu_write(0x400B, 3 << 3);
    EXPECT_EQ(frames_until_clear(0x05, 50), -1);

    // Five-step mode takes effect once rendered: lengths last 5/4 as long.
    nes_apu_init();
    render(0);
    nes_apu_write(0x4017, 0x80);
    render(1);
    nes_apu_write(0x4015, 0x01);
    nes_apu_write(0x4003, 4 << 3);
    EXPECT_EQ(frames_until_clear(0x01, 300), 25);
}

TEST_F(ApuTest, DmcIrqFromTheShadow) {
    // Rate 15: 54 cycles a bit, 432 a byte; $4013 = 1: 17 bytes. The first byte ends at once.
    nes_apu_write(0x4010, 0x8F);
    nes_apu_write(0x4013, 0x01);
    nes_apu_write(0x4015, 0x10);
    EXPECT_EQ(nes_apu_dmc_tick(3000), 0);
    nes_apu_write(0x4015, 0x10); // a running sample is not restarted
    EXPECT_EQ(nes_apu_dmc_tick(1 + 16 * 432 - 3001), 0);
    EXPECT_EQ(nes_apu_read_status(0x4015), 0x10);
    EXPECT_EQ(nes_apu_dmc_tick(1), 1);
    EXPECT_EQ(nes_apu_read_status(0x4015), 0x80);
    EXPECT_EQ(nes_apu_read_status(0x4015), 0x80) << "reading leaves the flag";
    EXPECT_EQ(nes_apu_dmc_tick(10000), 0) << "raised once";
    nes_apu_write(0x4015, 0x00);
    EXPECT_EQ(nes_apu_read_status(0x4015), 0x00);

    struct Case {
        const char* name;
        uint8_t r4010;
        uint8_t after; // written to $4010 after the IRQ time, 0 = nothing
        int irq;
        uint8_t status;
    };
    const Case cases[] = {
        {"looping never raises", 0xCF, 0, 0, 0x10},
        {"IRQ disabled", 0x0F, 0, 0, 0x00},
        {"$4010 without bit 7 clears the flag", 0x8F, 0x0F, 1, 0x00},
    };
    for (const Case& c : cases) {
        nes_apu_init();
        nes_apu_write(0x4010, c.r4010);
        nes_apu_write(0x4013, 0x01);
        nes_apu_write(0x4015, 0x10);
        EXPECT_EQ(nes_apu_dmc_tick(1 + 16 * 432), c.irq) << c.name;
        if (c.after) nes_apu_write(0x4010, c.after);
        EXPECT_EQ(nes_apu_read_status(0x4015), c.status) << c.name;
    }
}

TEST_F(ApuTest, WritesTakeEffectAtTheirSampleInOrder) {
    solo(NES_GATE_DMC);
    set_stamp(50000);
    render(0); // the render stamp follows the CPU
    nes_apu_write(0x4011, 0x7F);
    nes_apu_write(0x4011, 0x00); // same stamp: applied in the order written
    set_stamp(50000 + 400);
    nes_apu_write(0x4011, 0x7F);
    const std::vector<int32_t> s = render(20);
    // Sample i applies the writes stamped up to 40 i cycles after the render stamp.
    EXPECT_EQ(s[0], 0);
    EXPECT_EQ(s[9], 0);
    EXPECT_GT(s[10], 20000);
    EXPECT_EQ(nes_apu_state.dmc.dac, 0x7F);
}

TEST_F(ApuTest, StampsOrderedAcrossTheWrap) {
    solo(NES_GATE_DMC);
    set_stamp(0xFFFFFF00u);
    render(0);
    set_stamp(0x10); // 0x110 cycles later, past the wrap
    nes_apu_write(0x4011, 0x7F);
    const std::vector<int32_t> s = render(10);
    EXPECT_EQ(s[6], 0);
    EXPECT_GT(s[7], 20000);
}

TEST_F(ApuTest, FullRegisterQueueLosesNoWrite) {
    // 4095 writes fill the queue; one more must not make it look empty.
    for (const int count : {4095, 4096, 5000}) {
        nes_apu_init();
        solo(NES_GATE_DMC);
        render(0);
        for (int k = 0; k < count; ++k)
            nes_apu_write(0x4011, static_cast<uint8_t>(k % 100 + 1));
        render(1);
        EXPECT_EQ(nes_apu_state.dmc.dac, (count - 1) % 100 + 1) << count;
        EXPECT_EQ(nes_apu_state.queue.write_index, nes_apu_state.queue.read_index) << count;
    }
}

TEST_F(ApuTest, PulsePeriodGivesItsFrequency) {
    // f = 1789773 / (16 x (period + 1)).
    const double targets[] = {110.0, 440.0, 1000.0, 2000.0};
    for (const uint32_t ch : {0u, 1u}) {
        for (const double target : targets) {
            nes_apu_init();
            solo(ch == 0 ? NES_GATE_PULSE1 : NES_GATE_PULSE2);
            const int period = static_cast<int>(std::lround(1789773.0 / (16 * target))) - 1;
            const uint32_t base = 0x4000 + 4 * ch;
            nes_apu_write(0x4015, 0x03);
            nes_apu_write(base + 0, 0xBF); // 50% duty, halt, constant volume 15
            nes_apu_write(base + 1, 0x08); // sweep off
            nes_apu_write(base + 2, static_cast<uint8_t>(period & 0xFF));
            nes_apu_write(base + 3, static_cast<uint8_t>(0x08 | (period >> 8)));
            std::vector<int32_t> second;
            for (int f = 0; f < 60; ++f) {
                const std::vector<int32_t> s = render(735);
                second.insert(second.end(), s.begin(), s.end());
            }
            EXPECT_NEAR(measured_frequency(second), target, target * 0.01)
                << "pulse " << ch + 1 << " period " << period;
        }
    }
}

TEST_F(ApuTest, SweepSteps) {
    struct Case {
        int ch;
        uint8_t r1; // enable, divider period 0, negate, shift
        int period;
        int after;
    };
    const Case cases[] = {
        {0, 0x81, 0x100, 0x180}, // up by period >> 1
        {1, 0x83, 0x100, 0x120}, // up by period >> 3
        {0, 0x89, 0x100, 0x07F}, // pulse 1 down: one's complement subtracts one more
        {1, 0x89, 0x100, 0x080}, // pulse 2 down
        {0, 0x80, 0x100, 0x100}, // shift 0: no change
        {0, 0x01, 0x100, 0x100}, // disabled
    };
    for (const Case& c : cases) {
        nes_apu_init();
        set_stamp(0); // the writes apply at the first sample
        const uint32_t base = 0x4000 + 4 * c.ch;
        nes_apu_write(0x4015, 0x03);
        nes_apu_write(base + 0, 0x3F);
        nes_apu_write(base + 1, c.r1);
        nes_apu_write(base + 2, static_cast<uint8_t>(c.period & 0xFF));
        nes_apu_write(base + 3, static_cast<uint8_t>(0x08 | (c.period >> 8)));
        render(1);
        EXPECT_EQ(nes_apu_state.pulse[c.ch].period, c.after)
            << "pulse " << c.ch + 1 << " $" << std::hex << int(c.r1);
    }
}

TEST_F(ApuTest, PulseOutOfRangePeriodsAreSilentWhileCountersRun) {
    struct Case {
        const char* name;
        uint8_t r1;
        int period;
    };
    const Case cases[] = {
        {"period below 8", 0x08, 7},
        {"above the limit of shift 0", 0x00, 1024},
        {"above the limit of shift 1", 0x01, 1400},
    };
    for (const Case& c : cases) {
        nes_apu_init();
        solo(NES_GATE_PULSE1);
        set_stamp(0);
        nes_apu_write(0x4015, 0x01);
        nes_apu_write(0x4000, 0x0F); // envelope, length running
        nes_apu_write(0x4001, c.r1);
        nes_apu_write(0x4002, static_cast<uint8_t>(c.period & 0xFF));
        nes_apu_write(0x4003, static_cast<uint8_t>(0x08 | (c.period >> 8)));
        const int32_t length = nes_apu_state.length_table[1];
        for (const int32_t v : render(735))
            EXPECT_EQ(v, 0) << c.name;
        EXPECT_LT(nes_apu_state.pulse[0].length, length) << c.name;
        EXPECT_GT(nes_apu_state.pulse[0].envelope_counter, 0) << c.name;
    }
    // Negate lifts the limit.
    nes_apu_init();
    solo(NES_GATE_PULSE1);
    set_stamp(0);
    nes_apu_write(0x4015, 0x01);
    nes_apu_write(0x4000, 0xBF);
    nes_apu_write(0x4001, 0x08);
    nes_apu_write(0x4002, 0x00);
    nes_apu_write(0x4003, 0x0C); // period 1024
    int32_t peak = 0;
    for (const int32_t v : render(2000))
        peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 3000);
}

TEST_F(ApuTest, TriangleStartDelayAndFrozenTimer) {
    solo(NES_GATE_TRIANGLE);
    set_stamp(0);
    nes_apu_write(0x4015, 0x04);
    nes_apu_write(0x4008, 0x10);
    nes_apu_write(0x400A, 0x40);
    nes_apu_write(0x400B, 0x08);
    render(4);
    EXPECT_EQ(nes_apu_state.triangle.started, 0);
    render(1);
    EXPECT_EQ(nes_apu_state.triangle.started, 1) << "counters start after 5 samples";
    const std::vector<int32_t> playing = render(200);
    EXPECT_NE(playing.front(), playing.back());

    // Timer values 0-2 freeze the wave: the output only decays.
    for (const uint8_t timer : {0, 1, 2}) {
        nes_apu_init();
        solo(NES_GATE_TRIANGLE);
        set_stamp(0);
        nes_apu_write(0x4015, 0x04);
        nes_apu_write(0x4008, 0x7F);
        nes_apu_write(0x400A, timer);
        nes_apu_write(0x400B, 0x08);
        render(100);
        EXPECT_EQ(nes_apu_state.triangle.step, 0) << int(timer);
    }
}

// $400B loads the counter from the $4008 value of its time (0 here); a $4008 write that follows
// before the counter's first count (one quarter frame, 183 samples) loads it instead. With its
// control bit set the note then holds.
TEST_F(ApuTest, TriangleCounterWrittenAfterTheTimer) {
    struct Case {
        const char* what;
        int delay; // samples between the $400B and the $4008 write
        uint8_t r4008;
        bool plays_at_once; // in the 400 samples after the $4008 write
        bool plays_later;   // 1.5 s after it
    };
    const Case cases[] = {
        {"within the start delay", 2, 0xFF, true, true},
        {"after the start, control set", 64, 0xFF, true, true},
        {"after the start, control clear", 64, 0x20, true, false},
        {"after the first count", 200, 0xFF, false, false},
    };
    auto sounds = [](const std::vector<int32_t>& out) {
        const auto range = std::minmax_element(out.begin(), out.end());
        return *range.second - *range.first > 1000;
    };
    for (const Case& c : cases) {
        nes_apu_init();
        solo(NES_GATE_TRIANGLE);
        set_stamp(0);
        nes_apu_write(0x4015, 0x04);
        nes_apu_write(0x400A, 0x40);
        nes_apu_write(0x400B, 0x08); // length 127 frames
        render(c.delay);
        nes_apu_write(0x4008, c.r4008);
        EXPECT_EQ(sounds(render(400)), c.plays_at_once) << c.what;
        render(NES_SAMPLE_RATE * 3 / 2);
        EXPECT_EQ(sounds(render(400)), c.plays_later) << c.what;
    }
}

TEST_F(ApuTest, NoisePlaysARandomSequenceInBothModes) {
    std::vector<int32_t> streams[2];
    for (int mode = 0; mode < 2; ++mode) {
        nes_apu_init();
        solo(NES_GATE_NOISE);
        set_stamp(0);
        nes_apu_write(0x4015, 0x08);
        nes_apu_write(0x400C, 0x3F);
        nes_apu_write(0x400E, static_cast<uint8_t>((mode ? 0x80 : 0) | 4));
        nes_apu_write(0x400F, 0x08);
        streams[mode] = render(4000);
        int positive = 0;
        int negative = 0;
        for (const int32_t v : streams[mode])
            (v > 0 ? positive : negative) += v != 0;
        EXPECT_GT(positive, 400) << mode;
        EXPECT_GT(negative, 400) << mode;
    }
    EXPECT_NE(streams[0], streams[1]);
}

TEST_F(ApuTest, DmcFetchesWrapAndChargeTheCpu) {
    for (auto& page : prg)
        for (uint8_t& b : page)
            b = 0xFF;
    solo(NES_GATE_DMC);
    set_stamp(0);
    nes_apu_write(0x4010, 0x8F);
    nes_apu_write(0x4012, 0xFF); // $FFC0
    nes_apu_write(0x4013, 0x04); // 65 bytes: $FFC0-$FFFF, then $8000
    nes_apu_write(0x4015, 0x10);
    const uint32_t before = cpu_penalty();
    const std::vector<int32_t> s = render(736);
    EXPECT_EQ(nes_apu_state.dmc.address, 0x8001);
    EXPECT_EQ(cpu_penalty() - before, 65u);
    EXPECT_EQ(nes_apu_state.dmc.bit_counter, 0);
    EXPECT_EQ(nes_apu_state.dmc.irq_flag, 1);
    EXPECT_EQ(nes_apu_state.dmc.dac, 126) << "ones raise the level while it is below 125";
    EXPECT_GT(s[50], s[5]);
}

// A chip for the framework: timed writes $9000-$9003, immediate writes $9000-$9FFF, a read
// port at $9000 and a constant mix.
std::vector<std::pair<uint32_t, uint8_t>> timed_log;
std::vector<std::pair<uint32_t, uint8_t>> immediate_log;
int resets = 0;
void test_timed(uint32_t a, uint8_t v) {
    timed_log.emplace_back(a, v);
}
void test_immediate(uint32_t a, uint8_t v) {
    immediate_log.emplace_back(a, v);
}
uint8_t test_read(uint32_t) {
    return 0x5A;
}
int32_t test_mix() {
    return 1000;
}
void test_reset() {
    ++resets;
}
constexpr NesPortRange test_timed_ranges[] = {{0x9000, 0x9003, nullptr, test_timed},
                                              {NES_PORT_END, NES_PORT_END, nullptr, nullptr}};
constexpr NesPortRange test_immediate_ranges[] = {{0x9000, 0x9FFF, nullptr, test_immediate},
                                                  {NES_PORT_END, NES_PORT_END, nullptr, nullptr}};
constexpr NesPortRange test_read_ranges[] = {{0x9000, 0x9000, test_read, nullptr},
                                             {NES_PORT_END, NES_PORT_END, nullptr, nullptr}};
constexpr NesSoundChip test_chip = {
    nullptr,  nullptr,          test_reset,        nullptr,
    test_mix, test_read_ranges, test_timed_ranges, test_immediate_ranges};

class ApuChipTest : public ApuTest {
  protected:
    void SetUp() override {
        ApuTest::SetUp();
        timed_log.clear();
        immediate_log.clear();
        resets = 0;
        nes_apu_state.chip_slots[2] = &test_chip; // a slot that no install flag fills
        solo(NES_GATE_CHIPS);
        render(0);
    }
};

TEST_F(ApuChipTest, ExpansionWritesGoImmediateAndTimed) {
    nes_apu_write_expansion(0x9001, 0x11);
    nes_apu_write_expansion(0x9800, 0x22); // immediate range only
    nes_apu_write_expansion(0x6000, 0x33); // claimed by no chip: not queued
    EXPECT_EQ(immediate_log.size(), 2u);
    EXPECT_TRUE(timed_log.empty()) << "timed writes wait for the render";
    EXPECT_EQ(nes_apu_state.chip_queue.write_index - nes_apu_state.chip_queue.read_index, 1u);
    render(1);
    ASSERT_EQ(timed_log.size(), 1u);
    EXPECT_EQ(timed_log[0], std::make_pair(0x9001u, uint8_t{0x11}));

    // Board 24 writes its chip through the register queue; unclaimed addresses are not queued.
    nes_apu_write(0x9002, 0x44);
    nes_apu_write(0x9100, 0x55);
    EXPECT_EQ(nes_apu_state.queue.write_index - nes_apu_state.queue.read_index, 1u);
    render(1);
    ASSERT_EQ(timed_log.size(), 2u);
    EXPECT_EQ(timed_log[1], std::make_pair(0x9002u, uint8_t{0x44}));
}

TEST_F(ApuChipTest, FullExpansionQueueKeepsEveryWriteInOrder) {
    for (int k = 0; k < 5000; ++k) {
        nes_apu_write_expansion(0x6000 + (k & 0xFFF), 0); // RAM writes do not crowd the queue
        nes_apu_write_expansion(0x9000, static_cast<uint8_t>(k));
    }
    render(1);
    ASSERT_EQ(timed_log.size(), 5000u);
    for (int k = 0; k < 5000; ++k)
        ASSERT_EQ(timed_log[k].second, static_cast<uint8_t>(k)) << k;
}

TEST_F(ApuChipTest, ReadsMixGateAndReset) {
    EXPECT_EQ(nes_apu_read_expansion(0x9000), 0x5A);
    EXPECT_EQ(nes_apu_read_expansion(0x9001), 0x00) << "no chip claims it";
    EXPECT_EQ(render(1)[0], 1000);
    nes_apu_set_channel_gate(NES_GATE_CHIPS, 0);
    EXPECT_EQ(render(1)[0], 0);

    nes_apu_install_chips(0x40); // installs nothing, resets every filled slot
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(nes_apu_state.chip_flags, 0x40);
    EXPECT_EQ(nes_apu_state.chip_slots[2], &test_chip);
    nes_apu_power_on();
    EXPECT_EQ(resets, 2) << "reset reaches the chips; slots stay filled";
    EXPECT_EQ(nes_apu_state.chip_flags, 0);
}

TEST_F(ApuTest, InstallFillsSlotsByFlag) {
    struct Case {
        uint8_t flag;
        int slot;
    };
    const Case cases[] = {{NES_CHIP_VRC6, 0}, {NES_CHIP_VRC7, 1}, {NES_CHIP_DISK, 4},
                          {NES_CHIP_MMC5, 5}, {NES_CHIP_N106, 6}, {NES_CHIP_5B, 7}};
    for (const Case& c : cases) {
        nes_apu_init();
        nes_apu_install_chips(c.flag);
        for (int k = 0; k < NES_APU_CHIP_SLOTS; ++k)
            EXPECT_EQ(nes_apu_state.chip_slots[k] != nullptr, k == c.slot)
                << int(c.flag) << " " << k;
    }
    nes_apu_install_chips(NES_CHIP_VRC6); // install never empties a slot
    EXPECT_NE(nes_apu_state.chip_slots[7], nullptr);
    nes_apu_init();
    nes_apu_install_chips(0xFF);
    EXPECT_EQ(nes_apu_state.chip_slots[2], nullptr);
    EXPECT_EQ(nes_apu_state.chip_slots[3], nullptr);
}

TEST_F(ApuTest, Namco106SeesExpansionReads) {
    const auto pending = [] {
        return nes_apu_state.chip_queue.write_index - nes_apu_state.chip_queue.read_index;
    };
    nes_apu_read_expansion(0x4800);
    EXPECT_EQ(pending(), 0u);
    nes_apu_install_chips(NES_CHIP_N106);
    ASSERT_NE(nes_apu_state.chip_slots[6], nullptr);
    nes_apu_read_expansion(0x4800);
    ASSERT_EQ(pending(), 1u);
    const NesTimedWrite& w = nes_apu_state.chip_queue.entries[nes_apu_state.chip_queue.read_index];
    EXPECT_EQ(w.address, 0x14800u);
    EXPECT_EQ(nes_apu_read_expansion(0x4800), 0) << "the Namco 106 has no read range";
}

TEST_F(ApuTest, EndFramePushesMonoAndClearsTheAccumulator) {
    set_stamp(0);
    nes_apu_write(0x4011, 0x7F);
    nes_apu_end_frame(736);
    nes_apu_frame_tick();
    const std::vector<int16_t>& audio = headless_audio();
    ASSERT_EQ(audio.size(), 736u * 2);
    EXPECT_EQ(audio[0], audio[1]);
    EXPECT_GT(audio[0], 10000);
    for (int k = 0; k < 736; ++k)
        ASSERT_EQ(host_mix_left[k], 0);
    nes_apu_end_frame(5000); // more than the accumulator holds
    EXPECT_EQ(audio.size(), (736u + MIX_ENTRIES) * 2);
}

TEST_F(ApuTest, StateImageRoundTrip) {
    const std::vector<std::pair<uint32_t, uint8_t>> writes = {
        {0x4015, 0x0F}, {0x4000, 0xBF}, {0x4001, 0x08}, {0x4002, 0xFD}, {0x4003, 0x08},
        {0x4004, 0x7A}, {0x4006, 0x55}, {0x4007, 0x12}, {0x4008, 0x81}, {0x400A, 0x33},
        {0x400B, 0x21}, {0x400C, 0x3C}, {0x400E, 0x84}, {0x400F, 0x18}, {0x4010, 0x4E},
        {0x4011, 0x40}, {0x4012, 0x20}, {0x4013, 0x10},
    };
    for (const auto& w : writes)
        nes_apu_write(w.first, w.second);
    uint8_t saved[NES_APU_STATE_BYTES];
    nes_apu_capture_registers(saved);
    for (const auto& w : writes)
        EXPECT_EQ(saved[w.first - 0x4000], w.second) << std::hex << w.first;

    nes_apu_init();
    set_stamp(0);
    nes_apu_restore_registers(saved);
    EXPECT_EQ(nes_apu_read_status(0x4015) & 0x0F, 0x0F) << "channels restored as started";
    EXPECT_EQ(nes_apu_state.dmc.start_address, 0xC000 + 0x20 * 64);
    EXPECT_EQ(nes_apu_state.dmc.bit_counter_reload, 0x10 * 128 + 8);
    render(1);
    EXPECT_EQ(nes_apu_state.pulse[0].enabled, 1);
    // A state saved right after a load carries what was loaded.
    uint8_t again[NES_APU_STATE_BYTES];
    nes_apu_capture_registers(again);
    for (int k = 0; k < NES_APU_STATE_BYTES; ++k)
        EXPECT_EQ(again[k], saved[k]) << k;
}

TEST(ApuArithmetic, LogAndLinear) {
    EXPECT_EQ(nes_snd_linear_to_log(0), 122880u);
    EXPECT_EQ(nes_snd_linear_to_log(1), 49152u);
    EXPECT_EQ(nes_snd_linear_to_log(-1), 49153u);
    EXPECT_EQ(nes_snd_linear_to_log(2), 40960u);
    EXPECT_EQ(nes_snd_linear_to_log(64), 0u);
    EXPECT_EQ(nes_snd_linear_to_log(-200), 1u) << "clamped to the table";
    EXPECT_EQ(nes_snd_log_to_linear(0, 0), 1 << 30);
    EXPECT_EQ(nes_snd_log_to_linear(1, 0), -(1 << 30));
    EXPECT_EQ(nes_snd_log_to_linear(8192, 2), 1 << 27);
    EXPECT_EQ(nes_snd_log_to_linear(nes_snd_linear_to_log(0), 0), 1 << 15) << "15 octaves down";
    EXPECT_EQ(nes_snd_log_to_linear(0, 30), 0);
    // Linear to log and back keeps the ratio: 32 is half of 64.
    EXPECT_EQ(nes_snd_log_to_linear(nes_snd_linear_to_log(32), 0), 1 << 29);
}

TEST(ApuArithmetic, FixedDivision) {
    struct Case {
        uint32_t a, b;
        int n;
    };
    const Case cases[] = {{21477270, 44100 * 12, 18},
                          {21477270, 44100 * 45, 20},
                          {1, 3, 31},
                          {0xFFFFFFFFu, 0xFFFFFFFEu, 16},
                          {7, 7, 0}};
    for (const Case& c : cases) {
        const uint64_t want = ((static_cast<unsigned __int128>(c.a) << c.n) / c.b) & 0xFFFFFFFFu;
        EXPECT_EQ(nes_snd_fixed_div(c.a, c.b, c.n), want) << c.a << "/" << c.b << "<<" << c.n;
    }
    EXPECT_EQ(nes_snd_fixed_div(5, 0, 8), 0u);
}

// Sound test ROMs run through the driver; they report a status byte and text in work RAM. The
// unit steps lengths once a frame and has no frame sequencer, so these ROMs stop at the first check
// that needs one ($4017 clocking at once, the frame IRQ flag cleared by a $4015 read or write);
// every check before it must pass, and the status names the check that stopped it.
struct ApuRom {
    const char* path;
    int frames;
    uint8_t status; // 0 passed, else the failing check
};

// A loaded machine in a fresh base folder.
class ApuMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-apu", false, &base_));
    }
    void TearDown() override {
        nes_close();
        nes_remove_base_dir(base_);
    }
    ::testing::AssertionResult load(const std::string& path) {
        std::string bytes;
        if (!read_whole_file(path, &bytes)) return ::testing::AssertionFailure() << "unreadable";
        image_.assign(bytes.begin(), bytes.end());
        if (nes_load_image(static_cast<int>(image_.size()), image_.data()) != 1)
            return ::testing::AssertionFailure() << "load failed";
        if (nes_start() != 1) return ::testing::AssertionFailure() << "start failed";
        return ::testing::AssertionSuccess();
    }
    std::string base_;
    std::vector<uint8_t> image_; // stays valid until close
};

class ApuRomTest : public ApuMachineTest, public ::testing::WithParamInterface<ApuRom> {};

TEST_P(ApuRomTest, ReachesItsCheck) {
    const ApuRom& rom = GetParam();
    REQUIRE_TESTROM(path, rom.path);
    ASSERT_TRUE(load(path));
    uint8_t status = 0x80;
    char text[512] = "";
    for (int f = 0; f < rom.frames; ++f) {
        nes_run_frame();
        headless_clear_audio();
        if (f % 30 == 29 && nes_test_report(&status, text, sizeof text) && status < 0x80) break;
    }
    ASSERT_EQ(nes_test_report(&status, text, sizeof text), 1) << "no report";
    EXPECT_EQ(status, rom.status) << text;
}

// A cartridge that plays a full-volume 440 Hz square, then a 440 Hz triangle, two seconds each.
TEST_F(ApuMachineTest, SquareAndTriangleOfARomPlayTheirPitch) {
    REQUIRE_TESTROM(path, "nes/nes-audio-tests/build/db_apu.nes");
    ASSERT_TRUE(load(path));
    std::vector<int32_t> left;
    for (int f = 0; f < 6 * 60; ++f) {
        nes_run_frame();
        const std::vector<int16_t>& audio = headless_audio();
        for (size_t k = 0; k < audio.size(); k += 2)
            left.push_back(audio[k]);
        headless_clear_audio();
    }
    // Well inside each tone.
    for (const double start : {1.5, 4.5}) {
        const size_t from = static_cast<size_t>(start * NES_SAMPLE_RATE);
        ASSERT_LE(from + NES_SAMPLE_RATE, left.size());
        const std::vector<int32_t> window(left.begin() + from,
                                          left.begin() + from + NES_SAMPLE_RATE);
        EXPECT_NEAR(measured_frequency(window), 440.0, 4.4) << "from " << start << " s";
    }
}

// A cartridge that sets up a triangle note with $400A/$400B and writes $4008 about 2,600 cycles
// later, before the counter's first count: the note takes that $4008 value, and with its control
// bit set it holds; a state saved while it plays brings it back.
TEST_F(ApuMachineTest, TriangleNoteWithItsCounterWrittenAfterTheTimer) {
    // clang-format off
    Bytes image = nes_program_image({
        0x2C, 0x02, 0x20, 0x10, 0xFB, // $8000: BIT $2002; BPL $8000 (two vertical blanks, so
        0x2C, 0x02, 0x20, 0x10, 0xFB, // $8005: BIT $2002; BPL $8005  that sound runs in step)
        0xA9, 0x04, 0x8D, 0x15, 0x40, // LDA #$04; STA $4015
        0xA9, 0x40, 0x8D, 0x17, 0x40, // LDA #$40; STA $4017
        0xA9, 0x9D, 0x8D, 0x0A, 0x40, // LDA #$9D; STA $400A
        0xA9, 0x05, 0x8D, 0x0B, 0x40, // LDA #$05; STA $400B: timer $59D
        0xA0, 0x02,                   // LDY #2
        0xA2, 0x00,                   // $8020: LDX #0
        0xCA, 0xD0, 0xFD,             // $8022: DEX; BNE $8022 (1,279 cycles)
        0x88, 0xD0, 0xF8,             // DEY; BNE $8020
        0xA9, 0xFF, 0x8D, 0x08, 0x40, // LDA #$FF; STA $4008
        0x4C, 0x2D, 0x80,             // $802D: JMP $802D
    });
    // clang-format on
    ASSERT_TRUE(nes_load_and_start(&image));
    const double tone_hz = 1789773.0 / (32 * (0x59D + 1));
    // Half a second of sound: its pitch, or 0 when it is silent.
    auto tone = [] {
        const std::vector<double> half = board_rig::run_frames_audio(30);
        const auto range = std::minmax_element(half.begin(), half.end());
        return *range.second - *range.first > 1000 ? board_rig::pitch_hz(half, 20, 200) : 0.0;
    };
    EXPECT_NEAR(tone(), tone_hz, 2.0) << "first half second";
    board_rig::run_frames_audio(90);
    EXPECT_NEAR(tone(), tone_hz, 2.0) << "held at 2 s";

    const std::string state = base_ + "tri.s00";
    ASSERT_TRUE(nes_save_state_file(state));
    nes_bus_write(0x4015, 0x00);
    EXPECT_EQ(tone(), 0.0) << "silenced";
    ASSERT_TRUE(nes_load_state_file(state));
    EXPECT_NEAR(tone(), tone_hz, 2.0) << "after the state load";
}

const ApuRom apu_roms[] = {
    // Length load, the length table and $4015 pass; #4 wants $4017 = $80 to clock lengths.
    {"nes/blargg-and-others/apu_test/rom_singles/1-len_ctr.nes", 600, 4},
    // Start, restart, stop, the $4013 reload and the DMC IRQ flag (set at the end only when
    // enabled, kept on reads) pass; #11 wants any $4015 write to clear the flag.
    {"nes/blargg-and-others/apu_test/rom_singles/7-dmc_basics.nes", 600, 11},
};

std::string rom_name(const ::testing::TestParamInfo<ApuRom>& info) {
    std::string name = info.param.path;
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(0, name.rfind('.'));
    std::string out;
    for (const char c : name)
        out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(Roms, ApuRomTest, ::testing::ValuesIn(apu_roms), rom_name);

} // namespace
