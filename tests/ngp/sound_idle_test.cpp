// The sound CPU's poll loops, run from a learned pass, against the interpreter running every
// chunk: random loops that only read (and some that do not qualify), the bytes they read
// changed, interrupts and NMIs taken, batches between single chunks, compared after every call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "ngp/ngp.h"
#include "ngp/z80.h"
#include "support/ngp_cart.h"

namespace {

constexpr uint16_t HEAD = 0x0200; // the loop
constexpr uint16_t DATA = 0x0800; // the bytes it polls
constexpr uint16_t STACK = 0x0F00;

struct Snapshot {
    NgpZ80Context z;
    std::vector<uint8_t> shared;
    uint8_t comm;
};

Snapshot take() {
    Snapshot s;
    s.z = *ngp_sound_cpu_context();
    s.shared.assign(ngp_mem->ram + 0x7000, ngp_mem->ram + 0x8000);
    s.comm = ngp_mem->ram[0xBC];
    return s;
}

void put(const Snapshot& s) {
    *ngp_sound_cpu_context() = s.z;
    std::memcpy(ngp_mem->ram + 0x7000, s.shared.data(), 0x1000);
    ngp_mem->ram[0xBC] = s.comm;
}

// Every field of the two contexts and the shared bytes agree.
::testing::AssertionResult same(const Snapshot& a, const Snapshot& b) {
    const NgpZ80Context &x = a.z, &y = b.z;
#define FIELD(f)                                                                                   \
    if (x.f != y.f)                                                                                \
        return ::testing::AssertionFailure()                                                       \
               << #f << " " << std::hex << +x.f << " (loop) vs " << +y.f << " (interpreted)";
    FIELD(af) FIELD(bc) FIELD(de) FIELD(hl) FIELD(ix) FIELD(iy) FIELD(pc) FIELD(sp)
    FIELD(af2) FIELD(bc2) FIELD(de2) FIELD(hl2) FIELD(state) FIELD(i) FIELD(r) FIELD(reload)
    FIELD(down_counter) FIELD(ei_save) FIELD(pending_vector) FIELD(clear_on_ack)
#undef FIELD
    if (a.comm != b.comm) return ::testing::AssertionFailure() << "communication byte";
    for (size_t i = 0; i < a.shared.size(); ++i)
        if (a.shared[i] != b.shared[i])
            return ::testing::AssertionFailure() << "shared RAM at " << std::hex << i;
    return ::testing::AssertionSuccess();
}

// A random loop at HEAD: loads that fix the registers it uses, then instructions drawn mostly
// from those a learned loop may hold (reads of DATA and of the communication byte, register
// moves, arithmetic, EI, DI, EX AF,AF', EXX, forward branches and exits), now and then one that
// it may not (stores, increments that never repeat, prefixed instructions, HALT). The exit
// stores A and goes back to the head.
std::vector<uint8_t> make_loop(std::mt19937& rng) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    std::vector<uint8_t> c;
    std::vector<size_t> exits; // displacement bytes of the branches to the exit
    c.insert(c.end(), {0x21, static_cast<uint8_t>(DATA + pick(8)), DATA >> 8}); // ld hl,DATA+x
    if (pick(2)) c.insert(c.end(), {0x01, static_cast<uint8_t>(DATA + pick(8)), DATA >> 8});
    if (pick(2)) c.insert(c.end(), {0x11, byte(), byte()});
    c.insert(c.end(), {0x3E, byte()}); // ld a,n
    const int body = 1 + pick(14);
    for (int k = 0; k < body; ++k) {
        switch (pick(20)) {
        case 0: c.insert(c.end(), {0x3A, static_cast<uint8_t>(DATA + pick(8)), DATA >> 8}); break;
        case 1: { // cp (hl), ld a,(hl), and (hl), add a,(hl)
            static const uint8_t ops[4] = {0xBE, 0x7E, 0xA6, 0x86};
            c.push_back(ops[pick(4)]);
            break;
        }
        case 2: c.insert(c.end(), {0x3A, 0x00, 0x80}); break; // ld a,(8000h)
        case 3: c.push_back(pick(2) ? 0x0A : 0x1A); break;     // ld a,(bc) / (de)
        case 4: { // ld r,r' among b c d e a (not h, l)
            static const int regs[5] = {0, 1, 2, 3, 7};
            c.push_back(static_cast<uint8_t>(0x40 | regs[pick(5)] << 3 | regs[pick(5)]));
            break;
        }
        case 5: c.push_back(static_cast<uint8_t>(0x80 | pick(64))); break; // alu a,r / (hl)
        case 6: c.insert(c.end(), {static_cast<uint8_t>(0xC6 | pick(8) << 3), byte()}); break;
        case 7: c.push_back(0xF3); break;             // di
        case 8: c.push_back(0xFB); break;             // ei
        case 9: c.push_back(0x08); break;             // ex af,af'
        case 10: c.push_back(0xD9); break;            // exx
        case 11: {                                    // jr cc past the next nop
            c.insert(c.end(), {static_cast<uint8_t>(0x20 | pick(4) << 3), 0x01, 0x00});
            break;
        }
        case 12:
        case 13: { // jr cc / jp cc to the exit
            if (pick(2)) {
                c.insert(c.end(), {static_cast<uint8_t>(0x20 | pick(4) << 3), 0});
                exits.push_back(c.size() - 1);
            } else {
                c.insert(c.end(), {static_cast<uint8_t>(0xC2 | pick(8) << 3), 0, 0});
                exits.push_back((c.size() - 2) | (size_t(1) << 31));
            }
            break;
        }
        case 14: c.push_back(static_cast<uint8_t>(pick(8) << 3 | 0x07)); break; // rlca ... ccf
        case 15: c.push_back(0x00); break;
        case 16: c.insert(c.end(), {0x32, static_cast<uint8_t>(DATA + 8 + pick(4)), DATA >> 8});
            break; // ld (nn),a
        case 17: c.push_back(pick(2) ? 0x04 : 0x3C); break; // inc b / inc a
        case 18: {
            static const std::vector<uint8_t> odd[] = {
                {0xCB, 0x47}, {0xDD, 0x21, 0x00, 0x01}, {0xED, 0x57}, {0x76}, {0xC5, 0xC1},
                {0xDD, 0x00}, {0xED, 0xB1}, {0x18, 0x00}};
            const std::vector<uint8_t>& o = odd[pick(8)];
            c.insert(c.end(), o.begin(), o.end());
            break;
        }
        default: c.push_back(0xB7); break; // or a
        }
    }
    // Back to the head.
    const int back = static_cast<int>(HEAD) - static_cast<int>(HEAD + c.size() + 2);
    if (back >= -128 && pick(2))
        c.insert(c.end(), {0x18, static_cast<uint8_t>(back)});
    else
        c.insert(c.end(), {0xC3, HEAD & 0xFF, HEAD >> 8});
    const size_t exit = c.size();
    for (size_t e : exits) {
        if (e >> 31) {
            e &= 0xFFFF;
            c[e] = static_cast<uint8_t>(HEAD + exit);
            c[e + 1] = static_cast<uint8_t>((HEAD + exit) >> 8);
        } else {
            c[e] = static_cast<uint8_t>(exit - (e + 1));
        }
    }
    c.insert(c.end(), {0x32, static_cast<uint8_t>(DATA + 12), DATA >> 8});
    if (pick(2)) c.insert(c.end(), {0x3E, 0x05, 0x3D, 0x20, 0xFD}); // a short count-down
    c.insert(c.end(), {0xC3, HEAD & 0xFF, HEAD >> 8});
    return c;
}

class NgpSoundIdle : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
        ngp_mem->ram[0xB9] = 0x55;
        ngp_sound_cpu_sync();
        ngp_sound_cpu_poll_loops_enabled = true;
    }
    void TearDown() override {
        ngp_sound_cpu_poll_loops_enabled = true;
        ngp_close();
    }
    void code(uint16_t at, const std::vector<uint8_t>& bytes) {
        std::memcpy(ngp_mem->ram + 0x7000 + at, bytes.data(), bytes.size());
    }
    // The handlers: the interrupt counts in A', the NMI only returns.
    void handlers() {
        code(0x0038, {0x08, 0x3C, 0x08, 0xFB, 0xC9});
        code(0x0066, {0x00, 0xC9});
    }

    // One call (a chunk or a batch, or something done to the machine between them) run with
    // the loops learned and again with every chunk interpreted, from the same machine; the two
    // must leave the same results. Returns false when they differ.
    bool both(const std::function<void(std::vector<int64_t>*)>& call) {
        const Snapshot before = take();
        std::vector<int64_t> fast, plain;
        ngp_sound_cpu_poll_loops_enabled = true;
        call(&fast);
        const Snapshot after_fast = take();
        put(before);
        ngp_sound_cpu_poll_loops_enabled = false;
        call(&plain);
        ngp_sound_cpu_poll_loops_enabled = true;
        const Snapshot after_plain = take();
        EXPECT_EQ(fast, plain);
        ::testing::AssertionResult r = same(after_fast, after_plain);
        EXPECT_TRUE(r);
        return fast == plain && r;
    }

    static std::function<void(std::vector<int64_t>*)> run(int n) {
        return [n](std::vector<int64_t>* out) { out->push_back(ngp_sound_cpu_run(n)); };
    }
    static std::function<void(std::vector<int64_t>*)> batch(NgpSoundBatch b) {
        return [b](std::vector<int64_t>* out) mutable {
            ngp_sound_cpu_run_batch(&b);
            out->push_back(b.done);
            out->push_back(b.total);
            out->insert(out->end(), b.counts, b.counts + b.done);
        };
    }

    std::vector<uint8_t> image;
};

// A poll loop of the shape a game uses: it waits for a command byte pair to differ or for its
// interrupt handler to count in A'; the work path brings the count up and goes back to the loop.
TEST_F(NgpSoundIdle, WaitsForCommandOrInterrupt) {
    handlers();
    code(HEAD, {0x21, 0xD0, 0x00, 0x3A, 0xD1, 0x00, 0xBE, 0x28, 0x03, // ld hl; ld a; cp; jr z
                0x32, 0xD0, 0x00,                                     // ld (00D0),a: taken
                0xF3, 0x08, 0x4F, 0x08, 0xFB,                         // di; ex; ld c,a; ex; ei
                0x21, 0xDE, 0x00, 0x7E, 0x91, 0x28, 0xE8,             // ld hl; ld a,(hl); sub c; jr z
                0x79, 0x32, 0xDE, 0x00, 0xC3, 0x00, 0x02});           // ld a,c; ld (00DE),a; jp
    NgpZ80Context* z = ngp_sound_cpu_context();
    z->pc = HEAD;
    z->sp = STACK;
    z->state = NGPZ80_IM1;
    const uint64_t served = ngp_sound_cpu_loop_chunks;
    const uint64_t reused = ngp_sound_cpu_loop_reuses;
    NgpSoundBatch b{};
    b.n = 16;
    b.first_slice = 1;
    b.max_chunks = 20;
    b.limit = 200;
    for (int i = 0; i < 600; ++i) {
        std::function<void(std::vector<int64_t>*)> call = run(16);
        if (i % 3 == 1) call = batch(b);
        if (i % 97 == 50) call = [](std::vector<int64_t>*) { ngp_sound_cpu_irq(); };
        if (i % 151 == 100) call = [](std::vector<int64_t>*) { ngp_mem->ram[0x70D1] ^= 1; };
        ASSERT_TRUE(both(call)) << "call " << i;
    }
    EXPECT_GT(ngp_sound_cpu_loop_chunks - served, 500u);
    // Each interrupt changes A' and C: the loop keeps its shape and takes the new registers.
    EXPECT_GT(ngp_sound_cpu_loop_reuses - reused, 0u);
}

// A learned loop met again after an interrupt: kept when the handler changed only a register the
// loop carries along (A'), learned anew when the register it reads through (HL) points elsewhere,
// whose byte then ends the loop.
TEST_F(NgpSoundIdle, KeptLoopFollowsItsRegisters) {
    handlers();
    code(HEAD, {0x7E, 0xB7, 0x28, 0xFC,             // ld a,(hl); or a; jr z,HEAD
                0x32, 0x0C, 0x08, 0xC3, 0x00, 0x02}); // ld (080C),a; jp HEAD
    NgpZ80Context* z = ngp_sound_cpu_context();
    z->pc = HEAD;
    z->sp = STACK;
    z->hl = DATA;
    z->state = NGPZ80_IM1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING; // as the handler's EI leaves it
    z->down_counter = 1;
    z->ei_save = 5000;
    NgpSoundBatch b{};
    b.n = 16;
    b.first_slice = 1;
    b.max_chunks = 30;
    b.limit = 400;
    auto settle = [&](int batches) {
        for (int i = 0; i < batches; ++i)
            ASSERT_TRUE(both(batch(b))) << "batch " << i;
    };
    auto irq = [](std::vector<int64_t>*) { ngp_sound_cpu_irq(); };
    settle(300); // long enough for sampled starts to learn the loop
    const uint64_t served = ngp_sound_cpu_loop_chunks;
    uint64_t reused = ngp_sound_cpu_loop_reuses;
    ASSERT_TRUE(both(irq));
    settle(40);
    EXPECT_EQ(ngp_sound_cpu_loop_reuses, reused + 1);
    EXPECT_GT(ngp_sound_cpu_loop_chunks, served);
    reused = ngp_sound_cpu_loop_reuses;
    ASSERT_TRUE(both([](std::vector<int64_t>*) {
        ngp_sound_cpu_context()->hl = DATA + 1;
        ngp_sound_cpu_irq();
    }));
    settle(40);
    EXPECT_EQ(ngp_sound_cpu_loop_reuses, reused);
    ASSERT_TRUE(both([](std::vector<int64_t>*) { ngp_mem->ram[0x7000 + DATA + 1] = 1; }));
    settle(40);
    EXPECT_EQ(ngp_mem->ram[0x7000 + DATA + 12], 1);
}

// Random loops, random registers, state and counters; random calls among chunks of random
// lengths, batches of random sizes and limits, interrupts, NMIs, changes of the polled bytes and
// of the registers (some only carried along by the loop, some steering its branches, its counts
// or the addresses it reads, which the learned loop must not be kept for).
TEST_F(NgpSoundIdle, RandomLoopsMatchTheInterpreter) {
    handlers();
    const uint64_t served = ngp_sound_cpu_loop_chunks;
    const uint64_t reused = ngp_sound_cpu_loop_reuses;
    uint64_t chunks = 0;
    for (uint32_t seed = 1; seed <= 250; ++seed) {
        std::mt19937 rng(seed);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        ngp_sound_cpu_reset(); // forgets what was learned of the last seed's loop
        ngp_sound_cpu_sync();
        std::memset(ngp_mem->ram + 0x7000 + HEAD, 0, 0x100);
        code(HEAD, make_loop(rng));
        for (int i = 0; i < 16; ++i)
            ngp_mem->ram[0x7000 + DATA + i] = static_cast<uint8_t>(pick(3));
        ngp_mem->ram[0xBC] = static_cast<uint8_t>(pick(2));
        NgpZ80Context* z = ngp_sound_cpu_context();
        z->af = static_cast<uint16_t>(rng());
        z->bc = static_cast<uint16_t>(rng());
        z->de = static_cast<uint16_t>(rng());
        z->af2 = static_cast<uint16_t>(rng());
        z->bc2 = static_cast<uint16_t>(DATA + pick(8));
        z->de2 = static_cast<uint16_t>(rng());
        z->hl2 = static_cast<uint16_t>(DATA + pick(8));
        z->pc = HEAD;
        z->sp = STACK;
        z->state = static_cast<uint8_t>(NGPZ80_IM1 | (rng() & (NGPZ80_IFF1 | NGPZ80_IFF2)));
        if (pick(4) == 0) z->state |= NGPZ80_EI_PENDING;
        z->down_counter = static_cast<int32_t>(rng());
        z->ei_save = static_cast<int32_t>(rng());
        for (int i = 0; i < 300; ++i) {
            const int kind = pick(125);
            std::function<void(std::vector<int64_t>*)> call;
            if (kind < 55) {
                const int r = pick(20);
                call = run(r < 14 ? 16 : r < 19 ? 1 + pick(80) : 500 + pick(3000));
            } else if (kind < 85) {
                NgpSoundBatch b{};
                b.n = pick(6) ? 16 : pick(8) ? 1 + pick(60) : 300 + pick(2000);
                b.first_slice = 1;
                b.max_chunks = pick(40) - 2;
                b.limit = pick(500) - 10;
                b.watch_low = static_cast<uint16_t>(pick(0x1000));
                b.watch_high = static_cast<uint16_t>(pick(0x1000));
                b.watch_comm = pick(2);
                call = batch(b);
                chunks += static_cast<uint64_t>(b.max_chunks > 0 ? b.max_chunks : 0);
            } else if (kind < 90) {
                call = [](std::vector<int64_t>*) { ngp_sound_cpu_irq(); };
            } else if (kind < 92) {
                call = [](std::vector<int64_t>*) { ngp_sound_cpu_nmi(); };
            } else if (kind < 98) {
                const uint16_t at = static_cast<uint16_t>(DATA + pick(8));
                const uint8_t v = static_cast<uint8_t>(pick(3));
                call = [at, v](std::vector<int64_t>*) { ngp_mem->ram[0x7000 + at] = v; };
            } else if (kind < 100) {
                const uint8_t v = static_cast<uint8_t>(pick(2));
                call = [v](std::vector<int64_t>*) { ngp_mem->ram[0xBC] = v; };
            } else {
                // A register changed, and mostly an interrupt taken (whose handler starts the
                // next chunk outside the loop): the loop is met again with other registers.
                const int r = pick(8);
                const uint16_t bit = static_cast<uint16_t>(1u << pick(16));
                const uint16_t address = static_cast<uint16_t>(DATA + pick(8));
                const bool irq = pick(4);
                call = [r, bit, address, irq](std::vector<int64_t>*) {
                    NgpZ80Context* c = ngp_sound_cpu_context();
                    uint16_t* regs[8] = {&c->af, &c->bc, &c->de, &c->hl,
                                         &c->af2, &c->bc2, &c->de2, &c->hl2};
                    if (r == 3 || r == 7 || (r == 1 && (bit & 1)))
                        *regs[r] = address; // an address the loop may read through
                    else
                        *regs[r] ^= bit;
                    if (irq) ngp_sound_cpu_irq();
                };
            }
            ASSERT_TRUE(both(call)) << "seed " << seed << " call " << i;
        }
    }
    // A share of the batches' chunks came from learned loops (many random loops store, count or
    // leave, and the batches' limits end most of them early).
    EXPECT_GT(ngp_sound_cpu_loop_chunks - served, chunks / 50);
    EXPECT_GT(ngp_sound_cpu_loop_reuses - reused, 50u);
}

} // namespace
