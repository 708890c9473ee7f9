// The main CPU's repeated block loads on the machine's bus: LDIR and LDDR in one instruction
// leave what as many single LDI or LDD steps leave (memory, cartridge, registers, flags and the
// palettes marked), on random ranges in RAM, video memory, the I/O registers, the cartridge and
// the BIOS, across page and region borders, overlapping or apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

enum { XBC = 1, XDE = 2, XHL = 3, XIX = 4, XIY = 5 };

struct Copy {
    uint8_t prefix; // 0x83 bytes, 0x93 words (XDE, XHL); 0x85, 0x95 the same through XIX, XIY
    uint8_t second; // 0x11 LDIR, 0x13 LDDR; the step form is second - 1
    uint32_t source, dest;
    uint16_t count; // 0: 65536 steps
};

struct Outcome {
    std::vector<uint8_t> ram, cart;
    uint32_t reg[TLCS_REG_COUNT];
    uint16_t sr;
    uint8_t palette_dirty;
    int32_t cycles;
};

uint32_t pick(std::mt19937& rng, uint32_t n) {
    return uint32_t(rng() % n);
}

// An address of one of the regions a copy may start or end in, often right at a border.
uint32_t pick_address(std::mt19937& rng, bool dest) {
    static const uint32_t borders[] = {
        0x0000, 0x0100, 0x4000,   0x7000,   0x8000,   0x8200,   0x8280,   0x8300,   0x8380,  0xA000,
        0xBF00, 0xC000, 0x200000, 0x20FF80, 0x210000, 0x3FFF80, 0x800000, 0xF00000, 0xFFFF80};
    uint32_t kinds = dest ? 12 : uint32_t(std::size(borders));
    uint32_t base = borders[pick(rng, kinds)];
    int32_t offset = int32_t(pick(rng, 0x180)) - 0xC0;
    if (pick(rng, 4) == 0) offset = int32_t(pick(rng, 0x3000));
    return (base + uint32_t(offset)) & 0xFFFFFF;
}

Copy pick_copy(std::mt19937& rng) {
    static const uint8_t prefixes[] = {0x83, 0x93, 0x85, 0x95};
    Copy s;
    s.prefix = prefixes[pick(rng, 4)];
    s.second = pick(rng, 2) ? 0x13 : 0x11;
    static const uint16_t counts[] = {0, 1, 2, 3};
    switch (pick(rng, 4)) {
    case 0: s.count = counts[pick(rng, 4)]; break;
    case 1: s.count = uint16_t(1 + pick(rng, 4096)); break;
    default: s.count = uint16_t(1 + pick(rng, 300)); break;
    }
    if (s.count == 0 && pick(rng, 4)) s.count = 1; // 65536 steps now and then
    s.dest = pick_address(rng, true);
    // Half the copies overlap their source, by a few bytes either way.
    if (pick(rng, 2))
        s.source = (s.dest + uint32_t(int32_t(pick(rng, 9)) - 4)) & 0xFFFFFF;
    else
        s.source = pick_address(rng, false);
    return s;
}

Outcome run(const Copy& s, bool stepped, uint32_t seed) {
    NgpCartFields fields;
    fields.size = 0x40000;
    std::vector<uint8_t> image = ngp_make_cart(fields, {s.prefix, uint8_t(s.second - stepped)});
    std::mt19937 fill(seed);
    for (size_t i = 0x100; i < image.size(); ++i)
        image[i] = uint8_t(fill());
    image[0x40] = s.prefix; // the code again, over the filled bytes
    image[0x41] = uint8_t(s.second - stepped);
    Outcome out{};
    EXPECT_TRUE(ngp_load(&image, 1));
    tlcs_idle_enabled = false;
    for (uint32_t a = 0x4000; a < NGP_RAM_SIZE; ++a)
        ngp_mem->ram[a] = uint8_t(fill());
    bool index = (s.prefix & 0x0F) == 5;
    tlcs_set_r32(index ? XIY : XHL, s.source);
    tlcs_set_r32(index ? XIX : XDE, s.dest);
    tlcs_set_r32(XBC, s.count);
    ngp_video->palette_dirty = 0;
    uint32_t steps = s.count ? s.count : 0x10000;
    for (uint32_t i = 0; i < (stepped ? steps : 1); ++i) {
        tlcs_cpu.pc = fields.start;
        out.cycles += tlcs_execute(1);
    }
    out.ram.assign(ngp_mem->ram, ngp_mem->ram + NGP_RAM_SIZE);
    out.cart.assign(ngp_cart, ngp_cart + fields.size);
    out.cart[0x41] = 0; // the two forms differ in their code
    std::copy(tlcs_cpu.reg, tlcs_cpu.reg + TLCS_REG_COUNT, out.reg);
    out.sr = tlcs_cpu.sr;
    out.palette_dirty = ngp_video->palette_dirty;
    ngp_close();
    return out;
}

TEST(TlcsBlockCopy, RepeatedLoadMatchesItsStepsOnRandomSetups) {
    std::mt19937 rng(900);
    std::vector<Copy> copies = {
        // Fixed rows first: the forms the fast copy takes and the ones it must leave alone.
        {0x93, 0x11, 0x200100, 0x8000, 160}, // words from the cartridge into video memory
        {0x83, 0x11, 0x5000, 0x5001, 300},   // a byte fill: each step repeats the last
        {0x93, 0x11, 0x5000, 0x5002, 300},   // a word fill
        {0x93, 0x11, 0x5001, 0x5000, 300},   // down by one: a plain move
        {0x83, 0x13, 0x5010, 0x500F, 40},    // backwards, repeating
        {0x93, 0x13, 0x5020, 0x5021, 40},    // backwards, words, a plain move
        {0x95, 0x13, 0x5020, 0x501F, 40},    // backwards, words, repeating
        {0x93, 0x11, 0x4000, 0x81F0, 0x100}, // across all three palettes
        {0x83, 0x11, 0x5000, 0x00F0, 40},    // into the I/O registers
        {0x93, 0x11, 0x20FFF0, 0x6000, 40},  // across a cartridge page border
        {0x93, 0x11, 0xFFFFF0, 0x6000, 40},  // off the top of memory
        {0x83, 0x11, 0x4000, 0x6000, 0},     // 65536 steps: off the end of RAM
        {0x83, 0x11, 0x5000, 0xBFF0, 40},    // off the end of RAM
        {0x83, 0x13, 0x5000, 0x0110, 0x20},  // down into the I/O registers
    };
    for (int i = 0; i < 160; ++i)
        copies.push_back(pick_copy(rng));
    for (size_t i = 0; i < copies.size(); ++i) {
        const Copy& s = copies[i];
        SCOPED_TRACE(::testing::Message() << "copy " << i << std::hex << ": prefix "
                                          << int(s.prefix) << " op " << int(s.second) << " from "
                                          << s.source << " to " << s.dest << " count " << s.count);
        Outcome once = run(s, false, uint32_t(i));
        Outcome steps = run(s, true, uint32_t(i));
        uint32_t n = s.count ? s.count : 0x10000;
        EXPECT_EQ(steps.cycles, int32_t(10 * n));
        // The cycle byte wraps; an instruction that counts 0 counts 1.
        EXPECT_EQ(once.cycles, std::max(1, int32_t((10 + 14 * n) & 0xFF)));
        EXPECT_TRUE(once.ram == steps.ram);
        EXPECT_TRUE(once.cart == steps.cart);
        EXPECT_TRUE(std::equal(once.reg, once.reg + TLCS_REG_COUNT, steps.reg));
        EXPECT_EQ(once.sr, steps.sr);
        EXPECT_EQ(once.palette_dirty, steps.palette_dirty);
    }
}

} // namespace
