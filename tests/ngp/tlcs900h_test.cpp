// The TLCS-900H on a flat memory: hand-assembled instructions from a known state, checked for the
// registers, memory, flags and cycles they leave. One table per instruction family.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "tlcs_flat_bus.h"

namespace {

// Each test clears the flat bus, pokes hand-assembled bytes at CODE, resets the processor there
// and runs one execution slice, then compares the state it leaves. Most tests are tables of Case
// rows. run_table applies each row's init Items through apply, checks the cycle count tlcs_execute
// returns, and reads every expected Item back through observe, so What, Item and their small
// builders are the shared way to set and check registers, memory, flags, SR, PC and bank. Other
// tests compare a counted shift or a repeated block load against its single steps. The rest probe
// slice ends, the stack limit and bus calls, or hash random programs against a recorded table.
enum What { R32, REG, MEM8, MEM16, MEM32, FLAGS, SR, PC, BANK };

// R32: 3-bit field of the current bank; REG: raw register index (bank * 4 + n, 16-20 the index
// registers and the dummy); FLAGS: (mask, value) of the flag byte.
struct Item {
    What what;
    // Holds the register field, the raw index, the address or the flag mask, depending on what;
    // SR, PC and BANK leave it at zero.
    uint32_t at;
    uint32_t value;
};

Item r32(int r, uint32_t v) {
    return {R32, uint32_t(r), v};
}
Item rg(int index, uint32_t v) {
    return {REG, uint32_t(index), v};
}
Item m8(uint32_t a, uint32_t v) {
    return {MEM8, a, v};
}
Item m16(uint32_t a, uint32_t v) {
    return {MEM16, a, v};
}
Item m32(uint32_t a, uint32_t v) {
    return {MEM32, a, v};
}
// The mask limits both the write in apply and the comparison in run_table, so bits outside it are
// neither set nor checked: fl(0x12, 0x12) in the CPL case tests only H and N.
Item fl(uint32_t mask, uint32_t v) {
    return {FLAGS, mask, v};
}
Item sr(uint32_t v) {
    return {SR, 0, v};
}
Item pc(uint32_t v) {
    return {PC, 0, v};
}
// Applied through tlcs_set_bank, so in an init list it must come before any r32 item meant for
// that bank, since R32 goes through the current bank.
Item bank(uint32_t b) {
    return {BANK, 0, b};
}

// Three-bit register field numbers passed to tlcs_set_r32 and tlcs_r32; the stack cases expect
// XSP, field 7, to be the stack pointer.
enum { XWA, XBC, XDE, XHL, XIX, XIY, XIZ, XSP };
// Reset address for every table case; targets such as pc(CODE + 2) and pushed return addresses
// such as 0x1003 are worked out from it.
constexpr uint32_t CODE = 0x1000;

// One table row: the code bytes, the init Items applied in list order, the Items checked
// afterwards, and the count that tlcs_execute(1) must return.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    std::vector<Item> init;
    std::vector<Item> expect;
    int cycles;
};

// Writes one Item into the processor or the bus. FLAGS merges only the masked bits into sr, so the
// other flags and the upper byte keep their values. SR replaces the whole word and then calls
// tlcs_select_bank_tables, since the bank bits live in sr (0xF300 selects bank 3 in the POP SR
// case).
void apply(const Item& it) {
    switch (it.what) {
    case R32: tlcs_set_r32(int(it.at), it.value); break;
    case REG: tlcs_cpu.reg[it.at] = it.value; break;
    case MEM8: ngp_write8(it.at, uint8_t(it.value)); break;
    case MEM16: ngp_write16(it.at, uint16_t(it.value)); break;
    case MEM32: ngp_write32(it.at, it.value); break;
    case FLAGS: tlcs_cpu.sr = uint16_t((tlcs_cpu.sr & ~it.at) | (it.value & it.at)); break;
    case SR:
        tlcs_cpu.sr = uint16_t(it.value);
        tlcs_select_bank_tables();
        break;
    case PC: tlcs_cpu.pc = it.value; break;
    case BANK: tlcs_set_bank(int(it.value)); break;
    }
}

// Reads the current value for an Item the same way apply writes it; FLAGS returns only the masked
// bits, matching the masked expectation in run_table.
uint32_t observe(const Item& it) {
    switch (it.what) {
    case R32: return tlcs_r32(int(it.at));
    case REG: return tlcs_cpu.reg[it.at];
    case MEM8: return ngp_read8(it.at);
    case MEM16: return ngp_read16(it.at);
    case MEM32: return ngp_read32(it.at);
    case FLAGS: return tlcs_cpu.sr & it.at;
    case SR: return tlcs_cpu.sr;
    case PC: return tlcs_cpu.pc;
    case BANK: return uint32_t(tlcs_bank());
    }
    return 0;
}

// Gives each case a fresh bus, a processor reset to start at CODE and a zero cycle byte, then
// pokes the code. The zero byte matters because the empty-slot cases count the previous cycle byte
// again, so without it a case would inherit the count of the one before.
void start(const std::vector<uint8_t>& code) {
    flat_bus_reset();
    tlcs_reset(CODE);
    tlcs_cpu.cycles = 0;
    flat_poke(CODE, code);
}

// Runs each case on fresh state, with SCOPED_TRACE tagging any failure with the case name. Init
// items apply in list order, so a later item overrides an earlier one on the same place.
// tlcs_execute(1) asks for a one-cycle slice, and the rows expect it to stop after the first
// instruction and return that instruction's count.
void run_table(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.code);
        for (const Item& it : c.init)
            apply(it);
        int n = tlcs_execute(1);
        EXPECT_EQ(n, c.cycles);
        for (const Item& it : c.expect) {
            // The expectation for FLAGS is masked as well, so a value that has bits outside its
            // mask still compares only on the masked bits.
            uint32_t want = it.what == FLAGS ? (it.value & it.at) : it.value;
            EXPECT_EQ(observe(it), want)
                << "item " << int(it.what) << " at 0x" << std::hex << it.at;
        }
    }
}

// Addresses are traced from CODE = 0x1000 and the stack pointer the reset leaves at 0x6C00, which
// PUSH XWA lowers to 0x6BFC. With the negative r8 index, XHL 0x2002 plus A 0xFE taken as -2 reads
// 0x2000, and the byte lands in B, giving XBC 0x3300. For (PC+d16) the base is the address after
// the displacement: 0x1004 + 0x10 = 0x1014.
TEST(TlcsCpu, LoadsAndAddressingModes) {
    // For LD WA,(XIX-2), 0xFE is -2, so XIX 0x2002 reads 0x2000. (-XHL) lowers XHL by the word
    // size before reading, and (XHL+) raises it by the long size after, giving the expected XHL of
    // 0x2000 and 0x2004. LDA stores the address itself, 0x2000 + 0x10 = 0x2010 in XIX. Register
    // index 12 is bank 3's first register (3 * 4 + 0).
    run_table({
        {"LD A,#8", {0x21, 0x12}, {}, {r32(XWA, 0x12), pc(CODE + 2)}, 2},
        {"LD XWA,#32", {0x40, 0x78, 0x56, 0x34, 0x12}, {}, {r32(XWA, 0x12345678)}, 5},
        {"LD WA,#16 by prefix",
         {0xD8, 0x03, 0x34, 0x12},
         {r32(XWA, 0xAAAA0000)},
         {r32(XWA, 0xAAAA1234)},
         4},
        {"LD A,(XHL)", {0x83, 0x21}, {r32(XHL, 0x2000), m8(0x2000, 0x99)}, {r32(XWA, 0x99)}, 4},
        {"LD WA,(XIX-2)",
         {0x9C, 0xFE, 0x20},
         {r32(XIX, 0x2002), m16(0x2000, 0xBEEF)},
         {r32(XWA, 0xBEEF)},
         6},
        {"LD XBC,(abs16)",
         {0xE1, 0x00, 0x20, 0x21},
         {m32(0x2000, 0xCAFEF00D)},
         {r32(XBC, 0xCAFEF00D)},
         8},
        {"LD A,(abs8)", {0xC0, 0x40, 0x21}, {m8(0x40, 0x77)}, {r32(XWA, 0x77)}, 6},
        {"LD A,(abs24)", {0xC2, 0x00, 0x20, 0x00, 0x21}, {m8(0x2000, 0x42)}, {r32(XWA, 0x42)}, 7},
        {"LD A,(r32)",
         {0xC3, 0xEC, 0x21},
         {r32(XHL, 0x2000), m8(0x2000, 0x31)},
         {r32(XWA, 0x31)},
         9},
        {"LD A,(r32+d16)",
         {0xC3, 0xED, 0x10, 0x00, 0x21},
         {r32(XHL, 0x2000), m8(0x2010, 0x32)},
         {r32(XWA, 0x32)},
         9},
        {"LD B,(r32+r8) negative index",
         {0xC3, 0x03, 0xEC, 0xE0, 0x22},
         {r32(XHL, 0x2002), r32(XWA, 0xFE), m8(0x2000, 0x33)},
         {r32(XBC, 0x3300)},
         12},
        {"LD A,(r32+r16)",
         {0xC3, 0x07, 0xEC, 0xE4, 0x21},
         {r32(XHL, 0x2000), r32(XBC, 0x0100), m8(0x2100, 0x34)},
         {r32(XWA, 0x34)},
         12},
        {"(PC+d16) is after the displacement",
         {0xC3, 0x13, 0x10, 0x00, 0x21},
         {m8(0x1014, 0x35)},
         {r32(XWA, 0x35)},
         12},
        {"LD WA,(-XHL)",
         {0xD4, 0xED, 0x20},
         {r32(XHL, 0x2002), m16(0x2000, 0x1357)},
         {r32(XWA, 0x1357), r32(XHL, 0x2000)},
         7},
        {"LD XBC,(XHL+)",
         {0xE5, 0xEE, 0x21},
         {r32(XHL, 0x2000), m32(0x2000, 0x01020304)},
         {r32(XBC, 0x01020304), r32(XHL, 0x2004)},
         9},
        {"LD (XHL),A", {0xB3, 0x41}, {r32(XHL, 0x2000), r32(XWA, 0x5A)}, {m8(0x2000, 0x5A)}, 4},
        {"LD (XHL),XWA",
         {0xB3, 0x60},
         {r32(XHL, 0x2000), r32(XWA, 0x11223344)},
         {m32(0x2000, 0x11223344)},
         6},
        {"LD (mem),#16", {0xB3, 0x02, 0x34, 0x12}, {r32(XHL, 0x2000)}, {m16(0x2000, 0x1234)}, 6},
        {"LD (mem),(#16) word",
         {0xB3, 0x16, 0x00, 0x30},
         {r32(XHL, 0x2000), m16(0x3000, 0xABCD)},
         {m16(0x2000, 0xABCD)},
         8},
        {"LD (#16),(mem) byte",
         {0x83, 0x19, 0x00, 0x30},
         {r32(XHL, 0x2000), m8(0x2000, 0x66)},
         {m8(0x3000, 0x66)},
         8},
        {"LDA XIX,XHL+16",
         {0xF3, 0xED, 0x10, 0x00, 0x34},
         {r32(XHL, 0x2000)},
         {r32(XIX, 0x2010)},
         9},
        {"LD (#8),#8", {0x08, 0x40, 0x99}, {}, {m8(0x40, 0x99)}, 5},
        {"LDW (#8),#16", {0x0A, 0x40, 0x34, 0x12}, {}, {m16(0x40, 0x1234)}, 6},
        {"LDX", {0xF7, 0x00, 0x40, 0x00, 0x99, 0x00}, {}, {m8(0x40, 0x99), pc(CODE + 6)}, 9},
        {"LD r,#3", {0xC9, 0xAD}, {}, {r32(XWA, 5)}, 4},
        {"LD R,r and LD r,R", {0xDA, 0x88}, {r32(XDE, 0x4321)}, {r32(XWA, 0x4321)}, 4},
        {"EX R,r",
         {0xCA, 0xB9},
         {r32(XWA, 0x11), r32(XBC, 0x2200)},
         {r32(XWA, 0x22), r32(XBC, 0x1100)},
         5},
        {"EX (mem),R word",
         {0x93, 0x30},
         {r32(XHL, 0x2000), r32(XWA, 0x1111), m16(0x2000, 0x2222)},
         {r32(XWA, 0x2222), m16(0x2000, 0x1111)},
         6},
        {"PUSH XWA",
         {0x38},
         {r32(XWA, 0xDEADBEEF)},
         {r32(XSP, 0x6BFC), m32(0x6BFC, 0xDEADBEEF)},
         5},
        {"POP BC",
         {0x49},
         {r32(XSP, 0x6BFE), m16(0x6BFE, 0x4455)},
         {r32(XBC, 0x4455), r32(XSP, 0x6C00)},
         4},
        {"PUSH (mem) word",
         {0x93, 0x04},
         {r32(XHL, 0x2000), m16(0x2000, 0x7788)},
         {m16(0x6BFE, 0x7788)},
         7},
        {"POP (mem) byte",
         {0xB3, 0x04},
         {r32(XHL, 0x2000), r32(XSP, 0x6BFF), m8(0x6BFF, 0x12)},
         {m8(0x2000, 0x12), r32(XSP, 0x6C00)},
         6},
        // Register codes: 0x31 is W of bank 3 from any bank; previous-bank codes in bank 0 land in
        // the dummy register, in bank 1 they reach bank 0.
        {"code 0x31 from bank 0", {0xC7, 0x31, 0x03, 0x77}, {}, {rg(12, 0x7700)}, 5},
        {"previous bank in bank 0",
         {0xC7, 0xD0, 0x03, 0x55},
         {},
         {rg(0, 0), rg(TLCS_REG_DUMMY, 0x55)},
         5},
        {"previous bank in bank 1",
         {0xC7, 0xD0, 0x03, 0x55},
         {bank(1)},
         {rg(0, 0x55), rg(4, 0)},
         5},
        {"undefined code reads the dummy",
         {0xC7, 0x40, 0x89},
         {rg(TLCS_REG_DUMMY, 0x66)},
         {r32(XWA, 0x66)},
         5},
    });
}

// Flag values read with F as S Z H V N C in bits 7, 6, 4, 2, 1, 0. ADD A,B gives 0x7F + 0x01 =
// 0x80 with S, H and V, 0x94. ADD A,#1 on 0xFF gives 0 with Z, H and C, 0x51. SUB 0 - 1 gives 0xFF
// with S, H, N and C, 0x93.
TEST(TlcsCpu, ArithmeticAndLogic) {
    constexpr uint32_t F = 0xD7; // S Z H V N C
    // Rows named "keeps H" start with H set and expect it among the bits afterwards: ADD XWA,XBC
    // on 0xFFFFFFFF + 1 ends at 0x51, which is Z, H and C. The INC 1 and DEC 1 word and long rows
    // use mask 0xFF, so they check that no flag moves at all.
    run_table({
        {"ADD A,B overflow",
         {0xCA, 0x81},
         {r32(XWA, 0x7F), r32(XBC, 0x0100)},
         {r32(XWA, 0x80), fl(F, 0x94)},
         4},
        {"ADD A,# carry and zero",
         {0xC9, 0xC8, 0x01},
         {r32(XWA, 0xFF)},
         {r32(XWA, 0), fl(F, 0x51)},
         4},
        {"ADC WA,# with carry",
         {0xD8, 0xC9, 0xFF, 0x00},
         {r32(XWA, 0x0000), fl(F, 0x01)},
         {r32(XWA, 0x0100), fl(F, 0x10)},
         4},
        {"ADD XWA,XBC keeps H",
         {0xE9, 0x80},
         {r32(XWA, 0xFFFFFFFF), r32(XBC, 1), fl(F, 0x10)},
         {r32(XWA, 0), fl(F, 0x51)},
         7},
        {"SUB A,# borrow", {0xC9, 0xCA, 0x01}, {r32(XWA, 0)}, {r32(XWA, 0xFF), fl(F, 0x93)}, 4},
        {"SBC A,B",
         {0xCA, 0xB1},
         {r32(XWA, 0x10), r32(XBC, 0x0F00), fl(F, 0x01)},
         {r32(XWA, 0), fl(F, 0x52)},
         4},
        {"SUB signed overflow",
         {0xC9, 0xCA, 0x01},
         {r32(XWA, 0x80)},
         {r32(XWA, 0x7F), fl(F, 0x16)},
         4},
        {"CP XWA,# keeps H",
         {0xE8, 0xCF, 5, 0, 0, 0},
         {r32(XWA, 5), fl(F, 0x10)},
         {r32(XWA, 5), fl(F, 0x52)},
         7},
        {"CP r,#3", {0xC9, 0xDB}, {r32(XWA, 2)}, {fl(F, 0x93)}, 4},
        {"CP (mem),R long is 6",
         {0xA3, 0xF8},
         {r32(XHL, 0x2000), m32(0x2000, 7), r32(XWA, 7)},
         {fl(F, 0x42)},
         6},
        {"CP R,(mem) byte is 4",
         {0x83, 0xF1},
         {r32(XHL, 0x2000), m8(0x2000, 7), r32(XWA, 7)},
         {fl(F, 0x42)},
         4},
        {"CP R,(mem) long is 6", {0xA3, 0xF0}, {r32(XHL, 0x2000)}, {}, 6},
        {"AND XWA,# leaves V",
         {0xE8, 0xCC, 0, 0, 0, 0x80},
         {r32(XWA, 0x80000001), fl(F, 0x05)},
         {r32(XWA, 0x80000000), fl(F, 0x94)},
         7},
        {"XOR A,# parity", {0xC9, 0xCD, 0x03}, {fl(F, 0x13)}, {r32(XWA, 3), fl(F, 0x04)}, 4},
        {"OR WA,BC",
         {0xD9, 0xE0},
         {r32(XWA, 0x0100), r32(XBC, 0x8000)},
         {r32(XWA, 0x8100), fl(F, 0x84)},
         4},
        {"ADD (mem),# byte",
         {0x83, 0x38, 0x05},
         {r32(XHL, 0x2000), m8(0x2000, 0x10)},
         {m8(0x2000, 0x15)},
         7},
        {"SUB (mem),# word",
         {0x93, 0x3A, 0x01, 0x00},
         {r32(XHL, 0x2000), m16(0x2000, 0)},
         {m16(0x2000, 0xFFFF), fl(F, 0x93)},
         8},
        // Sets no cycle count: from reset the slice still counts one.
        {"AND (mem),# long applies H N C only",
         {0xA3, 0x3C},
         {r32(XHL, 0x2000), fl(F, 0xC7)},
         {fl(F, 0xD4), pc(CODE + 2)},
         1},
        {"ADD (mem),R long",
         {0xA3, 0x88},
         {r32(XHL, 0x2000), m32(0x2000, 1), r32(XWA, 2)},
         {m32(0x2000, 3)},
         10},
        {"SUB R,(mem) word",
         {0x93, 0xA1},
         {r32(XHL, 0x2000), m16(0x2000, 1), r32(XBC, 3)},
         {r32(XBC, 2)},
         4},
        {"NEG A", {0xC9, 0x07}, {r32(XWA, 1)}, {r32(XWA, 0xFF), fl(F, 0x93)}, 5},
        {"CPL A", {0xC9, 0x06}, {r32(XWA, 0x0F)}, {r32(XWA, 0xF0), fl(0x12, 0x12)}, 4},
        {"INC 8,(mem) keeps C",
         {0x83, 0x60},
         {r32(XHL, 0x2000), m8(0x2000, 0x78), fl(F, 0x01)},
         {m8(0x2000, 0x80), fl(F, 0x95)},
         6},
        {"DEC 8,(mem) keeps C",
         {0x83, 0x68},
         {r32(XHL, 0x2000), m8(0x2000, 0x08)},
         {m8(0x2000, 0x00), fl(F, 0x42)},
         6},
        {"INC 1,A sets flags", {0xC9, 0x61}, {r32(XWA, 0x7F)}, {r32(XWA, 0x80), fl(F, 0x94)}, 4},
        {"INC 1,WA changes no flag",
         {0xD8, 0x61},
         {r32(XWA, 0xFFFF), fl(0xFF, 0x00)},
         {r32(XWA, 0), fl(0xFF, 0x00)},
         4},
        {"DEC 1,XWA is 5 cycles, no flag",
         {0xE8, 0x69},
         {r32(XWA, 0), fl(0xFF, 0xFF)},
         {r32(XWA, 0xFFFFFFFF), fl(0xFF, 0xFF)},
         5},
        {"DAA after a low-digit overflow",
         {0xC9, 0x10},
         {r32(XWA, 0x0F)},
         {r32(XWA, 0x15), fl(F, 0x10)},
         6},
        {"DAA to 100", {0xC9, 0x10}, {r32(XWA, 0x9A)}, {r32(XWA, 0x00), fl(F, 0x55)}, 6},
        {"DAA after subtraction",
         {0xC9, 0x10},
         {r32(XWA, 0x0F), fl(F, 0x02)},
         {r32(XWA, 0x09), fl(F, 0x06)},
         6},
        {"SCC Z", {0xC9, 0x76}, {fl(F, 0x40)}, {r32(XWA, 1)}, 6},
        {"SCC NZ", {0xC9, 0x7E}, {r32(XWA, 0x55), fl(F, 0x40)}, {r32(XWA, 0)}, 6},
    });
}

// MUL WA,B multiplies A by B: 0x10 * 0x20 = 0x0200. DIV WA,B leaves the quotient in A and the
// remainder in W: 263 / 16 is 16 remainder 7, so 0x0710. DIVS on 0xFFF9 (-7) by 2 gives -3
// remainder -1, so 0xFFFD. DIV XWA,#3 on 100 gives 33 remainder 1, so 0x00010021. MULA adds the
// product of the two words to XBC: 10 + 3 * -2 = 4.
TEST(TlcsCpu, MultiplyAndDivide) {
    constexpr uint32_t V = TLCS_FLAG_V;
    // In the MULA overflow row, 0x8000 * 0x8000 = 0x40000000 added to 0x7FFFFFFF gives 0xBFFFFFFF,
    // and only S and V are set under the mask 0xC4.
    run_table({
        {"MUL WA,B", {0xCA, 0x41}, {r32(XWA, 0x1210), r32(XBC, 0x2000)}, {r32(XWA, 0x0200)}, 18},
        {"MULS XWA,DE", {0xDA, 0x48}, {r32(XWA, 0xFFFF), r32(XDE, 2)}, {r32(XWA, 0xFFFFFFFE)}, 26},
        {"MUL WA,(mem)",
         {0x83, 0x41},
         {r32(XHL, 0x2000), m8(0x2000, 3), r32(XWA, 0x50)},
         {r32(XWA, 0xF0)},
         18},
        {"MULS XWA,# immediate",
         {0xD8, 0x09, 0xFE, 0xFF},
         {r32(XWA, 3)},
         {r32(XWA, 0xFFFFFFFA)},
         26},
        {"DIV WA,B",
         {0xCA, 0x51},
         {r32(XWA, 0x0107), r32(XBC, 0x1000)},
         {r32(XWA, 0x0710), fl(V, 0)},
         22},
        {"DIV WA,B by zero", {0xCA, 0x51}, {r32(XWA, 0x1234)}, {r32(XWA, 0x34ED), fl(V, V)}, 22},
        {"DIV quotient of 256 or more",
         {0xCA, 0x51},
         {r32(XWA, 0x1000), r32(XBC, 0x0100)},
         {r32(XWA, 0x0000), fl(V, V)},
         22},
        {"DIVS negative quotient below -128",
         {0xCA, 0x59},
         {r32(XWA, 0xFC00), r32(XBC, 0x0200)},
         {r32(XWA, 0x0000), fl(V, 0)},
         24},
        {"DIVS remainder keeps the sign",
         {0xCA, 0x59},
         {r32(XWA, 0xFFF9), r32(XBC, 0x0200)},
         {r32(XWA, 0xFFFD), fl(V, 0)},
         24},
        {"DIVS by zero, negative dividend",
         {0xCA, 0x59},
         {r32(XWA, 0x8012)},
         {r32(XWA, 0xFF7F), fl(V, V)},
         24},
        {"DIVS most negative long by -1",
         {0xDA, 0x58},
         {r32(XWA, 0x80000000), r32(XDE, 0xFFFF)},
         {r32(XWA, 0x00000000), fl(V, V)},
         32},
        {"DIV XWA,# word", {0xD8, 0x0A, 0x03, 0x00}, {r32(XWA, 100)}, {r32(XWA, 0x00010021)}, 30},
        {"DIV by a zero word",
         {0xD8, 0x0A, 0x00, 0x00},
         {r32(XWA, 0x12345678)},
         {r32(XWA, 0x5678EDCB), fl(V, V)},
         30},
        {"DIV XWA,(mem) word",
         {0x93, 0x50},
         {r32(XHL, 0x2000), m16(0x2000, 0x10), r32(XWA, 0x35)},
         {r32(XWA, 0x00050003)},
         30},
        {"MULA",
         {0xE9, 0x19},
         {r32(XHL, 0x2000), r32(XDE, 0x2002), m16(0x2000, 3), m16(0x2002, 0xFFFE), r32(XBC, 10)},
         {r32(XBC, 4), r32(XHL, 0x2000), r32(XDE, 0x2002), fl(0xC4, 0)},
         31},
        {"MULA overflow",
         {0xE9, 0x19},
         {r32(XHL, 0x2000), r32(XDE, 0x2000), m16(0x2000, 0x8000), r32(XBC, 0x7FFFFFFF)},
         {r32(XBC, 0xBFFFFFFF), fl(0xC4, 0x84)},
         31},
    });
}

// The byte after the opcode holds the count, and 0x00 counts 16: SLA 16,A on 0xFF leaves 0 with Z
// and V (0x44) and C clear, since the sixteenth bit shifted out is 0. SRA A,DE takes its count
// from A, so 0x8000 shifted right 4 with the sign copied gives 0xF800.
TEST(TlcsCpu, ShiftsAndRotates) {
    constexpr uint32_t F = 0xD7;
    run_table({
        {"SLA 16,A",
         {0xC9, 0xEC, 0x00},
         {r32(XWA, 0xFF), fl(F, 0x13)},
         {r32(XWA, 0), fl(F, 0x44)},
         38},
        {"RLC 1,A", {0xC9, 0xE8, 0x01}, {r32(XWA, 0x81)}, {r32(XWA, 0x03), fl(F, 0x05)}, 8},
        {"RRC 1,A", {0xC9, 0xE9, 0x01}, {r32(XWA, 0x01)}, {r32(XWA, 0x80), fl(F, 0x81)}, 8},
        {"RL 1,A through C clears H N",
         {0xC9, 0xEA, 0x01},
         {r32(XWA, 0x80), fl(F, 0x13)},
         {r32(XWA, 0x01), fl(F, 0x01)},
         8},
        {"RR 1,A",
         {0xC9, 0xEB, 0x01},
         {r32(XWA, 0x02), fl(F, 0x01)},
         {r32(XWA, 0x81), fl(F, 0x84)},
         8},
        {"SRA A,DE",
         {0xDA, 0xFD},
         {r32(XWA, 4), r32(XDE, 0x8000)},
         {r32(XDE, 0xF800), fl(F, 0x80)},
         14},
        {"SLL 1,WA", {0xD8, 0xEE, 0x01}, {r32(XWA, 0x8001)}, {r32(XWA, 0x0002), fl(F, 0x01)}, 8},
        {"SRL 2,XWA leaves V",
         {0xE8, 0xEF, 0x02},
         {r32(XWA, 3), fl(F, 0x04)},
         {r32(XWA, 0), fl(F, 0x45)},
         12},
        {"RR (mem) keeps H and N",
         {0x83, 0x7B},
         {r32(XHL, 0x2000), m8(0x2000, 1), fl(F, 0x12)},
         {m8(0x2000, 0), fl(F, 0x57)},
         8},
        {"SLA (mem) word",
         {0x93, 0x7C},
         {r32(XHL, 0x2000), m16(0x2000, 0x4001), fl(F, 0x12)},
         {m16(0x2000, 0x8002), fl(F, 0x84)},
         8},
        {"RLD",
         {0x83, 0x06},
         {r32(XHL, 0x2000), m8(0x2000, 0x34), r32(XWA, 0x12)},
         {r32(XWA, 0x13), m8(0x2000, 0x42)},
         12},
        {"RRD",
         {0x83, 0x07},
         {r32(XHL, 0x2000), m8(0x2000, 0x34), r32(XWA, 0x12)},
         {r32(XWA, 0x14), m8(0x2000, 0x23)},
         12},
    });
}

// One-bit steps of RLC RRC RL RR SLA SRA SLL SRL on a value of the width, carry in and out.
uint32_t shift_step(int op, uint32_t width, uint32_t v, bool* c) {
    // sign is the top bit of the width and mask covers all width bits; building mask as sign |
    // (sign - 1) avoids 1u << 32 at width 32. At width 8, sign is 0x80 and mask is 0xFF.
    uint32_t sign = 1u << (width - 1), mask = sign | (sign - 1);
    bool top = v & sign, low = v & 1;
    // op follows the order in the function's comment, 0 to 7. SLA (4) and SLL (6) share the
    // default branch, both shifting left with the top bit going into the carry.
    switch (op) {
    case 0: *c = top; return ((v << 1) | top) & mask;
    case 1: *c = low; return (v >> 1) | (low ? sign : 0);
    // RL and RR read the incoming *c before replacing it, so the old carry rotates in at the other
    // end.
    case 2: v = ((v << 1) | *c) & mask, *c = top; return v;
    case 3: v = (v >> 1) | (*c ? sign : 0), *c = low; return v;
    // SRA copies the sign bit: at width 8, 0x80 becomes 0xC0 with carry 0.
    case 5: *c = low; return (v >> 1) | (v & sign);
    case 7: *c = low; return v >> 1;
    default: *c = top; return (v << 1) & mask;
    }
}

// A shift or rotate by a count (1-16) against as many one-bit steps, for every operation and size.
TEST(TlcsCpu, ShiftByCountMatchesSingleSteps) {
    const uint8_t prefixes[3] = {0xC9, 0xD8, 0xE8}; // A, WA, XWA
    const uint32_t values[] = {0x80000001u, 0x5AC3E817u, 0x00000100u};
    for (int size = 0; size < 3; ++size) {
        // mask is set to ~0u for 32 bits, since 1u << 32 is undefined; the widths are 8, 16 and 32
        // for A, WA and XWA.
        uint32_t width = 8u << size, mask = width == 32 ? ~0u : (1u << width) - 1;
        for (uint8_t op = 0; op < 8; ++op) {
            for (uint8_t count = 1; count <= 16; ++count) {
                for (uint32_t value : values) {
                    for (bool carry : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "size " << size << " op " << int(op) << " count "
                                     << int(count) << " C " << carry << " value " << value);
                        // The second byte 0xE8 + op selects the operation in shift_step's order,
                        // and the count is written as count & 0xF, so 16 becomes 0.
                        start({prefixes[size], uint8_t(0xE8 + op), uint8_t(count & 0xF)});
                        tlcs_set_r32(XWA, value);
                        // Sets or clears only C, bit 0 of sr, so RL and RR start from a known
                        // carry.
                        tlcs_cpu.sr = uint16_t((tlcs_cpu.sr & ~1u) | carry);
                        tlcs_execute(1);
                        bool c = carry;
                        // The reference works on the value cut to the width, as the instruction
                        // sees only the low width bits.
                        uint32_t want = value & mask;
                        for (int i = 0; i < count; ++i)
                            want = shift_step(op, width, want, &c);
                        EXPECT_EQ(tlcs_r32(XWA) & mask, want);
                        // Bits above the width must come back unchanged: for A and 0x5AC3E817,
                        // bits 8-31 stay 0x5AC3E8.
                        EXPECT_EQ(tlcs_r32(XWA) & ~mask, value & ~mask);
                        EXPECT_EQ(tlcs_cpu.sr & TLCS_FLAG_C, c ? TLCS_FLAG_C : 0);
                        // Only C and Z are compared, as shift_step models only the carry.
                        EXPECT_EQ(tlcs_cpu.sr & TLCS_FLAG_Z, want == 0 ? TLCS_FLAG_Z : 0);
                    }
                }
            }
        }
    }
}

// Bit numbers beyond the operand width: SET 9 on a byte leaves A at 0, while CHG 9 on a word sets
// 0x0200. BIT 7,A on 0x80 clears Z and N and sets H, so 0x10 under the mask 0x52. TSET 15 finds
// bit 15 clear (Z 0x40, plus H) and then sets it, giving 0x8001. BS1F on 0 sets V and leaves A
// alone.
TEST(TlcsCpu, BitOperations) {
    constexpr uint32_t C = TLCS_FLAG_C;
    run_table({
        {"BIT 7,A", {0xC9, 0x33, 0x07}, {r32(XWA, 0x80), fl(0x52, 0x42)}, {fl(0x52, 0x10)}, 4},
        {"TSET 15,WA",
         {0xD8, 0x34, 0x0F},
         {r32(XWA, 0x0001)},
         {r32(XWA, 0x8001), fl(0x52, 0x50)},
         6},
        {"SET 9 on a byte does nothing", {0xC9, 0x31, 0x09}, {r32(XWA, 0)}, {r32(XWA, 0)}, 4},
        {"CHG 9 on a word", {0xD8, 0x32, 0x09}, {r32(XWA, 0)}, {r32(XWA, 0x0200)}, 4},
        {"RES 0,A", {0xC9, 0x30, 0x00}, {r32(XWA, 0xFF)}, {r32(XWA, 0xFE)}, 4},
        {"ANDCF 1,A", {0xC9, 0x20, 0x01}, {r32(XWA, 0x00), fl(C, C)}, {fl(C, 0)}, 4},
        {"ORCF A,B", {0xCA, 0x29}, {r32(XWA, 3), r32(XBC, 0x0800)}, {fl(C, C)}, 4},
        {"XORCF 0,A", {0xC9, 0x22, 0x00}, {r32(XWA, 1), fl(C, C)}, {fl(C, 0)}, 4},
        {"LDCF 12,WA", {0xD8, 0x23, 0x0C}, {r32(XWA, 0x1000)}, {fl(C, C)}, 4},
        {"STCF 3,A", {0xC9, 0x24, 0x03}, {r32(XWA, 0), fl(C, C)}, {r32(XWA, 0x08)}, 4},
        {"SET 3,(mem)", {0xB3, 0xBB}, {r32(XHL, 0x2000)}, {m8(0x2000, 0x08)}, 8},
        {"RES 0,(mem)", {0xB3, 0xB0}, {r32(XHL, 0x2000), m8(0x2000, 0xFF)}, {m8(0x2000, 0xFE)}, 8},
        {"CHG 7,(mem)", {0xB3, 0xC7}, {r32(XHL, 0x2000)}, {m8(0x2000, 0x80)}, 8},
        {"BIT 1,(mem)", {0xB3, 0xC9}, {r32(XHL, 0x2000), m8(0x2000, 0x02)}, {fl(0x52, 0x10)}, 8},
        {"TSET 2,(mem)", {0xB3, 0xAA}, {r32(XHL, 0x2000)}, {m8(0x2000, 0x04), fl(0x40, 0x40)}, 10},
        {"LDCF 5,(mem)", {0xB3, 0x9D}, {r32(XHL, 0x2000), m8(0x2000, 0x20)}, {fl(C, C)}, 8},
        {"STCF A,(mem)",
         {0xB3, 0x2C},
         {r32(XHL, 0x2000), r32(XWA, 6), fl(C, C)},
         {m8(0x2000, 0x40)},
         8},
        {"STCF A,(mem) with bit 8+",
         {0xB3, 0x2C},
         {r32(XHL, 0x2000), r32(XWA, 9), fl(C, C)},
         {m8(0x2000, 0)},
         8},
        {"LDCF A,(mem) with bit 8+ keeps C",
         {0xB3, 0x2B},
         {r32(XHL, 0x2000), r32(XWA, 8), m8(0x2000, 0xFF)},
         {fl(C, 0)},
         8},
        {"BS1F of 0x8000",
         {0xD9, 0x0E},
         {r32(XBC, 0x8000), fl(0x04, 0x04)},
         {r32(XWA, 15), fl(0x04, 0)},
         4},
        {"BS1F of 0 keeps A", {0xD9, 0x0E}, {r32(XWA, 0x77)}, {r32(XWA, 0x77), fl(0x04, 0x04)}, 4},
        {"BS1B", {0xD9, 0x0F}, {r32(XBC, 0x0101)}, {r32(XWA, 8)}, 4},
        {"MIRR", {0xD9, 0x16}, {r32(XBC, 0x0003)}, {r32(XBC, 0xC000)}, 4},
        {"EXTS word", {0xD9, 0x13}, {r32(XBC, 0x0080)}, {r32(XBC, 0xFF80)}, 5},
        {"EXTZ long", {0xE9, 0x12}, {r32(XBC, 0x12345678)}, {r32(XBC, 0x5678)}, 4},
        {"EXTS long", {0xE9, 0x13}, {r32(XBC, 0x8000)}, {r32(XBC, 0xFFFF8000)}, 5},
        {"PAA odd", {0xE9, 0x14}, {r32(XBC, 5)}, {r32(XBC, 6)}, 4},
        {"MINC4 #12 from 12", {0xD9, 0x3A, 0x0C, 0x00}, {r32(XBC, 12)}, {r32(XBC, 0)}, 8},
        {"MINC4 #12 from 4", {0xD9, 0x3A, 0x0C, 0x00}, {r32(XBC, 4)}, {r32(XBC, 8)}, 8},
        {"MDEC1 #3 from 0", {0xD9, 0x3C, 0x03, 0x00}, {r32(XBC, 0)}, {r32(XBC, 3)}, 7},
        {"MDEC2 #6 from 4", {0xD9, 0x3D, 0x06, 0x00}, {r32(XBC, 4)}, {r32(XBC, 2)}, 7},
    });
}

// Repeated forms cost 10 cycles plus 14 per step, kept in a byte. LDIR with BC 1 costs 24, and a
// run of two steps costs 38. BC 0 means 65536 steps: 10 + 917504, whose low byte is 10. CPIR stops
// after comparing 0x33 at 0x2001, after two steps, leaving XHL 0x2002, BC 1 and Z set.
TEST(TlcsCpu, BlockTransfersAndCompares) {
    constexpr uint32_t V = TLCS_FLAG_V;
    run_table({
        {"LDIR with BC = 1",
         {0x83, 0x11},
         {r32(XHL, 0x2000), r32(XDE, 0x3000), r32(XBC, 1), m8(0x2000, 0xAB), fl(V, V)},
         {m8(0x3000, 0xAB), r32(XBC, 0), r32(XHL, 0x2001), r32(XDE, 0x3001), fl(0x16, 0)},
         24},
        {"LDIR with BC = 0 copies 65536",
         {0x83, 0x11},
         {r32(XHL, 0x20000), r32(XDE, 0x40000), r32(XBC, 0), m8(0x2FFFF, 0x5C)},
         {m8(0x4FFFF, 0x5C), r32(XHL, 0x30000), r32(XBC, 0)},
         10},
        {"LDI word through XIX, XIY",
         {0x95, 0x10},
         {r32(XIY, 0x2000), r32(XIX, 0x3000), r32(XBC, 2), m16(0x2000, 0x1234)},
         {m16(0x3000, 0x1234), r32(XIX, 0x3002), r32(XIY, 0x2002), r32(XBC, 1), fl(V, V)},
         10},
        {"LDDR words",
         {0x93, 0x13},
         {r32(XHL, 0x2002), r32(XDE, 0x3002), r32(XBC, 2), m16(0x2000, 0x1111),
          m16(0x2002, 0x2222)},
         {m16(0x3000, 0x1111), m16(0x3002, 0x2222), r32(XHL, 0x1FFE), r32(XBC, 0)},
         38},
        {"long LDI moves the pointers by 3",
         {0xA3, 0x10},
         {r32(XHL, 0x2000), r32(XDE, 0x3000), r32(XBC, 5), m32(0x2000, 0x44332211)},
         {m32(0x3000, 0x2211), r32(XHL, 0x2003), r32(XDE, 0x3003), r32(XBC, 4)},
         10},
        {"CPIR stops on the first equal element",
         {0x83, 0x15},
         {r32(XHL, 0x2000), r32(XBC, 3), r32(XWA, 0x33), m8(0x2000, 0x11), m8(0x2001, 0x33)},
         {r32(XHL, 0x2002), r32(XBC, 1), fl(0x44, 0x44)},
         38},
        {"CPI word",
         {0x93, 0x14},
         {r32(XHL, 0x2000), r32(XBC, 1), r32(XWA, 5), m16(0x2000, 6)},
         {r32(XHL, 0x2002), r32(XBC, 0), fl(0xC5, 0x81)},
         8},
        {"CPDR runs out",
         {0x83, 0x17},
         {r32(XHL, 0x2001), r32(XBC, 2), r32(XWA, 0x99)},
         {r32(XHL, 0x1FFF), r32(XBC, 0), fl(0x44, 0)},
         38},
        // The pointer is the counter: each step puts BC back, so only the 65536-step cap ends it.
        {"CPIR on XBC ends after 65536 steps",
         {0x81, 0x15},
         {r32(XBC, 0x2000), r32(XWA, 0x99)},
         {r32(XBC, 0x2000), pc(CODE + 2), fl(0x44, 0x04)},
         10},
        {"long LDIR copies and moves nothing",
         {0xA3, 0x11},
         {r32(XHL, 0x2000), r32(XDE, 0x3000), r32(XBC, 5), m32(0x2000, 0x44332211)},
         {m32(0x3000, 0), r32(XHL, 0x2000), r32(XDE, 0x3000), r32(XBC, 4), fl(V, V)},
         10},
    });
}

// A repeated block load must leave what its single steps leave, whether its ranges lie in plain
// RAM or reach I/O, palettes, the end of RAM or below 0.
TEST(TlcsCpu, BlockLoadRepeatMatchesItsSteps) {
    struct Run {
        const char* name;
        uint8_t prefix, second; // the repeated form; the step form is second - 1
        // source and dest go into XHL and XDE, or into XIY and XIX for the 0x95 prefix; count goes
        // into XBC.
        uint32_t source, dest, count;
    };
    // In the overlapping runs each step reads a byte an earlier step wrote, so the repeated form
    // must match element by element. The high and top-of-memory sources read from the bytes the
    // second fill loop writes.
    const Run runs[] = {
        {"LDIR bytes", 0x83, 0x11, 0x2000, 0x3000, 40},
        {"LDIR bytes overlapping", 0x83, 0x11, 0x2000, 0x2001, 40},
        {"LDDR bytes overlapping", 0x83, 0x13, 0x2010, 0x200F, 40},
        {"LDIR words through XIX, XIY", 0x95, 0x11, 0x2001, 0x3000, 40},
        {"LDDR words overlapping", 0x93, 0x13, 0x2020, 0x2021, 40},
        {"LDIR into I/O", 0x83, 0x11, 0x2000, 0x00F0, 40},
        {"LDIR into palettes", 0x93, 0x11, 0x2000, 0x81F8, 40},
        {"LDIR past the end of RAM", 0x93, 0x11, 0x2000, 0xBFF0, 40},
        {"LDDR below 0", 0x83, 0x13, 0x2000, 0x0010, 40},
        {"LDIR words from high memory", 0x93, 0x11, 0x200001, 0x3000, 40},
        {"LDDR bytes from high memory", 0x83, 0x13, 0xF00040, 0x3000, 40},
        {"LDIR words from the top of memory", 0x93, 0x11, 0xFFFFF0, 0x3000, 40},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // Index 0 holds the results of the repeated form and index 1 those of the stepped form.
        std::vector<uint8_t> memory[2];
        uint32_t regs[2][TLCS_REG_COUNT];
        uint16_t flags[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            // stepped 0 runs the repeated opcode and stepped 1 the single-step one at second - 1,
            // for example 0x11 to 0x10.
            start({run.prefix, uint8_t(run.second - stepped)});
            // Seeds 0x2000-0x20FF so that both forms start from the same non-zero bytes.
            for (uint32_t a = 0x2000; a < 0x2100; ++a)
                flat_memory()[a] = uint8_t(a * 7 + 3);
            // Fills 0x80 bytes on each side of the source. The & 0xFFFFFF folds the window of the
            // run at 0xFFFFF0, which reaches past 0x1000000, back to low addresses.
            for (uint32_t a = run.source - 0x80; a < run.source + 0x80; ++a)
                flat_memory()[a & 0xFFFFFF] = uint8_t(a * 5 + 1);
            // A low nibble of 5 in the prefix means the XIY source and XIX destination pair, as in
            // the 0x95 rows; the other prefixes use XHL and XDE.
            bool index = (run.prefix & 0x0F) == 5;
            tlcs_set_r32(index ? XIY : XHL, run.source);
            tlcs_set_r32(index ? XIX : XDE, run.dest);
            tlcs_set_r32(XBC, run.count);
            // The sum of the returned counts: 40 single steps give 400, while the one repeated
            // call returns 570 & 0xFF = 58.
            int cycles = 0;
            // The repeated form runs once. The stepped form runs count times, resetting pc each
            // time so the same step instruction runs again on the updated registers.
            for (uint32_t i = 0; i < (stepped ? run.count : 1); ++i) {
                tlcs_cpu.pc = CODE;
                cycles += tlcs_execute(1);
            }
            // The cycle byte of the repeated form wraps.
            EXPECT_EQ(cycles, stepped ? 10 * int(run.count) : (10 + 14 * int(run.count)) & 0xFF);
            flat_memory()[CODE + 1] = 0; // the two forms differ in their code
            // Only the first 0x10000 bytes are copied for the comparison.
            memory[stepped].assign(flat_memory(), flat_memory() + 0x10000);
            // Copies every register, all banks and the dummy included, so a difference in any bank
            // shows.
            std::copy(tlcs_cpu.reg, tlcs_cpu.reg + TLCS_REG_COUNT, regs[stepped]);
            flags[stepped] = tlcs_cpu.sr;
        }
        // Memory, registers and the whole sr, bank bits included, must match between the two
        // forms.
        EXPECT_TRUE(memory[0] == memory[1]);
        EXPECT_TRUE(std::equal(regs[0], regs[0] + TLCS_REG_COUNT, regs[1]));
        EXPECT_EQ(flags[0], flags[1]);
    }
}

// Relative targets count from the address after the instruction. JR T with 0x10 reaches 0x1002 +
// 0x10 = 0x1012, JR NZ with 0xFE returns to 0x1000, CALR with 0xFFFD gives 0x1003 - 3 = 0x1000,
// and DJNZ with 0xFD returns to 0x1000. Calls push a 32-bit return address at 0x6BFC.
TEST(TlcsCpu, JumpsCallsAndReturns) {
    // RETD 8 pops 4 bytes and adds 8: 0x6BFC + 4 + 8 = 0x6C08. RETI pops SR from 0x6BFA, where
    // 0x2100 selects bank 1, then pops PC from 0x6BFC, leaving XSP at 0x6C00. LINK XIZ,-8 pushes
    // XIZ to 0x6BFC, copies XSP into XIZ and adds -8, giving 0x6BF4. DJNZ on a B of 0 wraps it to
    // 0xFF and jumps; the word form wraps BC to 0xFFFF and leaves the upper half of XBC alone.
    run_table({
        {"JR T", {0x68, 0x10}, {}, {pc(CODE + 0x12)}, 8},
        {"JR F", {0x60, 0x10}, {}, {pc(CODE + 2)}, 4},
        {"JR NZ backwards", {0x6E, 0xFE}, {}, {pc(CODE)}, 8},
        {"JRL T", {0x78, 0x00, 0x01}, {}, {pc(CODE + 0x103)}, 8},
        {"JP #16", {0x1A, 0x34, 0x12}, {}, {pc(0x1234)}, 7},
        {"JP #24", {0x1B, 0x56, 0x34, 0x12}, {}, {pc(0x123456)}, 7},
        {"CALL #16",
         {0x1C, 0x00, 0x20},
         {},
         {pc(0x2000), r32(XSP, 0x6BFC), m32(0x6BFC, 0x1003)},
         12},
        {"CALL #24", {0x1D, 0x00, 0x00, 0x20}, {}, {pc(0x200000), m32(0x6BFC, 0x1004)}, 12},
        {"CALR", {0x1E, 0xFD, 0xFF}, {}, {pc(CODE), m32(0x6BFC, 0x1003)}, 12},
        {"RET", {0x0E}, {r32(XSP, 0x6BFC), m32(0x6BFC, 0x4321)}, {pc(0x4321), r32(XSP, 0x6C00)}, 9},
        {"RETD",
         {0x0F, 0x08, 0x00},
         {r32(XSP, 0x6BFC), m32(0x6BFC, 0x4321)},
         {pc(0x4321), r32(XSP, 0x6C08)},
         9},
        {"JP T,(XHL)", {0xB3, 0xD8}, {r32(XHL, 0x5555)}, {pc(0x5555)}, 9},
        {"JP F,(XHL)", {0xB3, 0xD0}, {r32(XHL, 0x5555)}, {pc(CODE + 2)}, 6},
        {"CALL C,(XHL) taken",
         {0xB3, 0xE7},
         {r32(XHL, 0x5555), fl(1, 1)},
         {pc(0x5555), m32(0x6BFC, 0x1002)},
         12},
        {"RET Z not taken", {0xB0, 0xF6}, {fl(0x40, 0)}, {pc(CODE + 2), r32(XSP, 0x6C00)}, 6},
        {"RET Z taken",
         {0xB0, 0xF6},
         {fl(0x40, 0x40), r32(XSP, 0x6BFC), m32(0x6BFC, 0x7000)},
         {pc(0x7000)},
         12},
        {"DJNZ B of 1 falls through",
         {0xCA, 0x1C, 0xFD},
         {r32(XBC, 0x0100)},
         {r32(XBC, 0), pc(CODE + 3)},
         7},
        {"DJNZ B of 0 jumps", {0xCA, 0x1C, 0xFD}, {r32(XBC, 0)}, {r32(XBC, 0xFF00), pc(CODE)}, 11},
        {"DJNZ word", {0xD9, 0x1C, 0xFD}, {r32(XBC, 0x10000)}, {r32(XBC, 0x1FFFF)}, 11},
        {"RETI",
         {0x07},
         {r32(XSP, 0x6BFA), m16(0x6BFA, 0x2100), m32(0x6BFC, 0x4000)},
         {pc(0x4000), sr(0x2100), bank(1), r32(XSP, 0x6C00)},
         12},
        {"LINK XIZ,-8",
         {0xEE, 0x0C, 0xF8, 0xFF},
         {r32(XIZ, 0x1234)},
         {r32(XIZ, 0x6BFC), r32(XSP, 0x6BF4), m32(0x6BFC, 0x1234)},
         10},
        {"UNLK XIZ",
         {0xEE, 0x0D},
         {r32(XIZ, 0x6BFC), m32(0x6BFC, 0x1234), r32(XSP, 0x6000)},
         {r32(XIZ, 0x1234), r32(XSP, 0x6C00)},
         8},
    });
}

// SR reads 0xF800 after reset, the word PUSH SR stores. EI writes the mask into bits 12-14: EI 2
// gives 0xA800 and EI 7 gives 0xF800. Bits 8-9 hold the bank: 0xF300 selects bank 3, INCF wraps
// bank 3 to 0 and DECF wraps bank 0 to 3.
TEST(TlcsCpu, StatusAndOneByteInstructions) {
    constexpr uint32_t F = 0xD7;
    // SWI 1 reads its vector at 0xFFFE14 and pushes the return address 0x1001, while SWI 0 changes
    // neither PC nor XSP. PUSH F stores the flag byte alone at 0x6BFF.
    run_table({
        {"NOP", {0x00}, {}, {pc(CODE + 1)}, 2},
        {"HALT goes on", {0x05}, {}, {pc(CODE + 1)}, 8},
        {"EI 2", {0x06, 0x02}, {}, {sr(0xA800)}, 5},
        {"EI 7", {0x06, 0x07}, {sr(0x8800)}, {sr(0xF800)}, 5},
        {"INCF in bank 3", {0x0C}, {bank(3)}, {bank(0)}, 2},
        {"DECF in bank 0", {0x0D}, {}, {bank(3)}, 2},
        {"LDF 2", {0x17, 0x06}, {}, {bank(2)}, 2},
        {"RCF keeps H", {0x10}, {fl(0xFF, 0x17)}, {fl(0xFF, 0x10)}, 2},
        {"SCF clears H", {0x11}, {fl(0xFF, 0x12)}, {fl(0xFF, 0x01)}, 2},
        {"CCF", {0x12}, {fl(0xFF, 0x13)}, {fl(0xFF, 0x10)}, 2},
        {"ZCF", {0x13}, {fl(0xFF, 0x42)}, {fl(0xFF, 0x40)}, 2},
        {"EX F,F'", {0x16}, {fl(0xFF, 0xC1)}, {fl(0xFF, 0)}, 2},
        {"PUSH SR", {0x02}, {}, {m16(0x6BFE, 0xF800)}, 4},
        {"POP SR selects the bank",
         {0x03},
         {r32(XSP, 0x6BFE), m16(0x6BFE, 0xF300)},
         {sr(0xF300), bank(3)},
         6},
        {"PUSH F, POP A", {0x18}, {fl(0xFF, 0x55)}, {m8(0x6BFF, 0x55)}, 3},
        {"POP F", {0x19}, {r32(XSP, 0x6BFF), m8(0x6BFF, 0x42)}, {fl(F, 0x42)}, 4},
        {"PUSH #16", {0x0B, 0x34, 0x12}, {}, {m16(0x6BFE, 0x1234)}, 5},
        {"SWI 1 through W of bank 3",
         {0xF9},
         {rg(12, 0x0500), m32(0xFFFE14, 0xFF1234)},
         {pc(0xFF1234), m32(0x6BFC, 0x1001)},
         16},
        {"SWI 0 does nothing", {0xF8}, {}, {pc(CODE + 1), r32(XSP, 0x6C00)}, 16},
    });
}

// Each of the four instructions leaves the processor through a bus call, and flat_bus_log must
// list those calls in order. The third runs after 8-bit register 1 is set to 0x44, and its log
// entry carries that value. After the fourth, XBC holds 0x5A5A5A5A.
TEST(TlcsCpu, LeavingTheProcessor) {
    start({0xFB, 0x1F, 0xC9, 0x2E, 0x22, 0xE9, 0x2F, 0x00});
    // The first two instructions run without a cycle check; only their log entries are compared.
    tlcs_execute(1);
    tlcs_execute(1);
    tlcs_set_r8(1, 0x44);
    EXPECT_EQ(tlcs_execute(1), 8);
    EXPECT_EQ(tlcs_execute(1), 8);
    EXPECT_EQ(tlcs_r32(XBC), 0x5A5A5A5Au);
    std::vector<std::string> want = {"int 0=0", "bios", "dmaw 22=44", "dmar 0=0"};
    EXPECT_EQ(flat_bus_log(), want);
}

TEST(TlcsCpu, ExecuteCountsWholeInstructionsAndCarriesTheCycleByte) {
    start({0x00, 0x00, 0x00});
    // A slice of zero or a negative count runs nothing, returns 0 and leaves pc at CODE.
    EXPECT_EQ(tlcs_execute(0), 0);
    EXPECT_EQ(tlcs_cpu.pc, CODE);
    EXPECT_EQ(tlcs_execute(-5), 0);
    // A NOP costs 2 cycles, so a slice of 1 already ends after one NOP and pc moves by 1.
    EXPECT_EQ(tlcs_execute(1), 2);
    EXPECT_EQ(tlcs_cpu.pc, CODE + 1);
    EXPECT_EQ(tlcs_execute(3), 4); // two NOPs: the last one overshoots
    EXPECT_EQ(tlcs_cpu.pc, CODE + 3);

    // An empty slot and a MUL with no destination count the previous instruction again.
    start({0x1C, 0x00, 0x20});
    // The CALL at CODE jumps to 0x2000, where the next two instructions are placed; the CALL
    // itself costs 12.
    flat_poke(0x2000, {0x50, 0xCA, 0x40});
    EXPECT_EQ(tlcs_execute(1), 12);
    EXPECT_EQ(tlcs_execute(1), 12);
    // XWA is set before the MUL so that the check after it shows no product was written.
    tlcs_set_r32(XWA, 0x1234);
    EXPECT_EQ(tlcs_execute(1), 12);
    EXPECT_EQ(tlcs_r32(XWA), 0x1234u);

    // Empty slots from reset (no cycle count yet) still end the slice.
    start({0x50, 0x50, 0x50, 0x50});
    // start zeroes the cycle byte, so a slot that counts that byte again adds nothing. The check
    // needs the call to return anyway, with a positive count.
    EXPECT_GT(tlcs_execute(2), 0);
}

// The first instruction runs unchecked so that the second has a previous address to keep. The
// second, a predecrement in mode three, loads the byte at 0x2000 into 8-bit register 1 in 7 cycles
// and leaves XHL at 0x2000, so no step back was taken.
TEST(TlcsCpu, PredecrementWithModeThreeKeepsThePreviousAddress) {
    start({0x83, 0x22, 0xC4, 0xEF, 0x21});
    tlcs_set_r32(XHL, 0x2000);
    ngp_write8(0x2000, 0x3C);
    tlcs_execute(1);
    EXPECT_EQ(tlcs_execute(1), 7);
    EXPECT_EQ(tlcs_r8(1), 0x3C);
    EXPECT_EQ(tlcs_r32(XHL), 0x2000u);
}

// A push from XSP 0 wraps the pointer to 0xFFFFFFFC but writes nothing there, and the pop after it
// reads 0 and brings XSP back to 0. In the second run a long pushed from 0xC002 puts its low word
// 0x3344 at 0xBFFE, while 0xC000 still reads 0.
TEST(TlcsCpu, StackStaysInsideRam) {
    start({0x38, 0x58});
    tlcs_set_r32(XSP, 0);
    tlcs_set_r32(XWA, 0xFFFFFFFF);
    tlcs_execute(1);
    EXPECT_EQ(tlcs_r32(XSP), 0xFFFFFFFCu);
    EXPECT_EQ(ngp_read32(0xFFFFFC), 0u);
    tlcs_execute(1); // POP XWA reads nothing from outside
    EXPECT_EQ(tlcs_r32(XWA), 0u);
    EXPECT_EQ(tlcs_r32(XSP), 0u);
    // The last bytes below the limit are still stack.
    start({0x38});
    tlcs_set_r32(XSP, 0xC002);
    tlcs_set_r32(XWA, 0x11223344);
    tlcs_execute(1);
    EXPECT_EQ(ngp_read16(0xBFFE), 0x3344u);
    EXPECT_EQ(ngp_read16(0xC000), 0u);
}

// Random programs from random register, flag and memory states. Each group of cases folds the
// cycle totals, every field of the CPU record (registers, flags, decode scratch), the bank, every
// byte of memory and the calls that left the processor into one hash; the table holds the hashes
// that the plain interpreter (every access through the bus calls, every flag worked out
// bit by bit) gave. The cases run twice: with the processor's direct data pages off and on.
struct Lcg {
    uint64_t s;
    // Advances the 64-bit state by a multiply and an add, wrapping modulo 2^64, and returns bits
    // 33 to 63. Every value is therefore below 2^31, so pick_value's full-range case never sets
    // bit 31.
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
};

// Mixes v into h with a shift-and-add step and a multiply, so the result depends on the order of
// the folded values as well as on the values; run_random_case and random_group fold in a fixed
// order.
uint64_t fold(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h * 0x100000001B3ull;
}

// Every field of the CPU record as bytes in a fixed order (registers, flags, then the decode
// scratch; the bank views as zero bytes), whatever order the record keeps them in.
std::vector<uint8_t> cpu_image(const TlcsCpu& c) {
    std::vector<uint8_t> out;
    // Appends n raw bytes from p in host byte order.
    auto put = [&out](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    // Fields go in one by one rather than as the whole record, so padding bytes, whose contents
    // are unspecified, never reach the hash.
    put(&c.pc, 4);
    put(c.reg, sizeof c.reg);
    put(&c.sr, 2);
    put(&c.f_alt, 1);
    put(&c.spare, 1);
    put(&c.ea, 4);
    // Eight one-byte fields, the cycle byte among them, each pushed as it stands.
    for (uint8_t v : {c.size, c.first, c.second, c.r, c.code_valid, c.code, c.addr_cycles, c.cycles})
        out.push_back(v);
    // Pointer values change from run to run, so only zero bytes of pointer size enter the image.
    out.resize(out.size() + sizeof(void*), 0);
    return out;
}

// A register value that points at the filled pages most of the time.
uint32_t pick_value(Lcg& g) {
    // Of eight outcomes, three give a page-0 value, two a code-page address, one a byte, and two a
    // full next() value, which is at most 0x7FFFFFFF.
    uint32_t k = g.next() % 8;
    if (k < 3) return g.next() & 0xFFFF;              // RAM page and its stack
    if (k < 5) return 0x200000 | (g.next() & 0xFFFF); // the code page
    if (k == 5) return g.next() & 0xFF;               // small counts and bit numbers
    return g.next();
}

// style 0: every byte random; style 1: mostly prefixed instructions; style 2: as style 1 with
// more register prefixes and a small third byte (shift counts, bit numbers, short immediates).
uint64_t run_random_case(uint32_t seed, int style) {
    flat_bus_reset();
    // Seed and style both enter the state, so the same seed gives a different program under each
    // style.
    Lcg g{seed * 2654435761u + uint32_t(style) * 97u + 1u};
    uint8_t* m = flat_memory();
    // Fills page 0 with random bytes; the code page at 0x200000 is filled next, and every other
    // page keeps what flat_bus_reset left.
    for (uint32_t i = 0; i < 0x10000; ++i)
        m[i] = uint8_t(g.next());
    // i advances by 1 for a random byte or by 6 for a structured instruction. The & 0xFFFF wraps
    // an instruction that starts near the end of the page back to its start, and the loop ends
    // once i reaches 0x10000.
    for (uint32_t i = 0; i < 0x10000;) {
        uint32_t k = g.next() % 4;
        if (style == 0 || k == 0) {
            m[0x200000 + i++] = uint8_t(g.next());
            continue;
        }
        // The first byte falls in 0x80 to 0xF7.
        uint8_t first = uint8_t(0x80 + g.next() % 0x78);
        // Style 2 picks the first byte from 0xC8-0xCF, 0xD8-0xDF or 0xE8-0xEF, the ranges the
        // byte, word and long register rows above draw from.
        if (style == 2 && k == 1) first = uint8_t(0xC8 + (g.next() % 3) * 0x10 + g.next() % 8);
        m[0x200000 + (i++ & 0xFFFF)] = first;
        // Five more bytes follow. In style 2 the one at b == 1, the instruction's third byte, is
        // kept below 0x20.
        for (int b = 0; b < 5; ++b)
            m[0x200000 + (i++ & 0xFFFF)] =
                uint8_t(b == 1 && style == 2 ? g.next() & 0x1F : g.next());
    }
    // Execution starts on a 16-byte boundary inside the code page.
    tlcs_reset(0x200000 + (g.next() & 0xFFF0));
    for (int r = 0; r < TLCS_REG_COUNT; ++r)
        tlcs_cpu.reg[r] = pick_value(g);
    tlcs_cpu.sr = uint16_t(g.next());
    // Called after the random sr so that the bank tables match its bank bits, as apply does for
    // SR.
    tlcs_select_bank_tables();
    tlcs_cpu.f_alt = uint8_t(g.next());
    tlcs_cpu.ea = pick_value(g);
    // The cycle byte is part of the random state too, and cpu_image hashes it again at the end.
    tlcs_cpu.cycles = uint8_t(g.next());
    uint64_t h = fold(0, seed);
    // Twelve slices of 1 to 100 cycles each; every returned count is folded, so a different count
    // changes the hash.
    for (int k = 0; k < 12; ++k)
        h = fold(h, uint32_t(tlcs_execute(int32_t(1 + g.next() % 100))));
    for (uint8_t byte : cpu_image(tlcs_cpu))
        h = fold(h, byte);
    h = fold(h, uint32_t(tlcs_bank()));
    static const uint8_t zero[0x10000] = {};
    // Scans all 256 pages of 64 KiB in the 24-bit space and skips pages that are all zero. The
    // page number is folded before the contents, so equal contents on different pages hash apart.
    for (uint32_t page = 0; page < 256; ++page) {
        const uint8_t* p = m + page * 0x10000;
        if (std::memcmp(p, zero, sizeof zero) == 0) continue;
        h = fold(h, page);
        // Reads eight bytes at a time through memcpy, which avoids an unaligned load.
        for (uint32_t i = 0; i < 0x10000; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            h = fold(h, w);
        }
    }
    // The bus log is folded last, character by character.
    for (const std::string& e : flat_bus_log())
        for (char ch : e)
            h = fold(h, uint8_t(ch));
    return h;
}

// The direct data pages and store window over the flat memory, or none (every access a bus call).
void tlcs_use_data_pages(bool on) {
    // Each of the 256 entries maps one 64-KiB page onto the matching part of flat memory, or is
    // null when on is false.
    for (uint32_t i = 0; i < 256; ++i)
        tlcs_data_pages[i] = on ? flat_memory() + i * 0x10000 : nullptr;
    // The store window starts at 0x100 and spans 0xFFFF00 bytes, reaching 0x100 + 0xFFFF00 =
    // 0x1000000, the end of the 24-bit space; stores below 0x100 fall outside it.
    tlcs_store_base = on ? flat_memory() + 0x100 : nullptr;
    tlcs_store_low = on ? 0x100 : 0;
    tlcs_store_span = on ? 0xFFFF00 : 0;
}

// Changing RANDOM_GROUP_CASES moves the seeds of every group and so changes every recorded hash;
// RANDOM_GROUPS also sets the size of RANDOM_RECORD.
constexpr int RANDOM_GROUPS = 24;
constexpr int RANDOM_GROUP_CASES = 16;

// Seeds run consecutively as group * 16 + i, and the style is group % 3, so each style gets every
// third group.
uint64_t random_group(int group) {
    uint64_t h = 0;
    for (int i = 0; i < RANDOM_GROUP_CASES; ++i)
        h = fold(h, run_random_case(uint32_t(group * RANDOM_GROUP_CASES + i), group % 3));
    return h;
}

// One hash per group; both passes compare against the same entries, so the direct pages must leave
// every result unchanged.
const uint64_t RANDOM_RECORD[RANDOM_GROUPS] = {
    0x13AF599351A32FD8ull, 0x820FC6B9FD3779AAull, 0x31B69BE467FDFB7Full, 0xD2F0C0C5035AF229ull,
    0x6A5331617B30D468ull, 0x0415FDDC3F1D5EDCull, 0xED4793F3762C849Aull, 0x590C0124050BA03Aull,
    0x0223AF52164B1256ull, 0x43929D03E51C050Full, 0x1DD77AB95634119Aull, 0x2E4B254C4834510Dull,
    0x0136AC0C0133C9C6ull, 0x92DFDE6B78EB9E0Cull, 0x3DB877C9C2D0854Full, 0x512DBF25E3FA7790ull,
    0x16A89926250EF736ull, 0xA33CAA7731DE958Bull, 0x45EF41FC96EA1349ull, 0x4CC94D09821576C5ull,
    0x2AE6F5F396C8DEB4ull, 0x0DBF5C7C80D0513Full, 0x5791B255A5AD3C59ull, 0x0207BEFD2DE87FFAull,
};

TEST(TlcsCpu, RandomProgramsGiveTheRecordedResults) {
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 sends every access through the bus calls, and pass 1 uses the direct pages and
        // store window.
        tlcs_use_data_pages(pass == 1);
        std::string got;
        for (int group = 0; group < RANDOM_GROUPS; ++group) {
            uint64_t h = random_group(group);
            char text[32];
            // Formats each hash as a source literal, three to a line, so the printed text has the
            // layout of RANDOM_RECORD.
            std::snprintf(text, sizeof text, "0x%016llXull,%s", static_cast<unsigned long long>(h),
                          group % 3 == 2 ? "\n" : " ");
            got += text;
            EXPECT_EQ(h, RANDOM_RECORD[group]) << "group " << group << " pass " << pass;
        }
        // HasFailure covers the whole test so far, so after a failure in pass 0 the table is
        // printed for pass 1 as well.
        if (HasFailure()) std::printf("%s", got.c_str());
    }
    // Clears the pointers, so later tests run with every access going through the bus calls.
    tlcs_use_data_pages(false);
}

TEST(TlcsCpu, ConditionCodes) {
    struct Row {
        int cc;
        uint8_t flags; // S Z V C
        bool holds;
    } rows[] = {
        {0, 0xFF, false}, {1, 0x80, true},   {1, 0x84, false},  {2, 0x40, true},  {3, 0x01, true},
        {3, 0x00, false}, {4, 0x04, true},   {5, 0x80, true},   {6, 0x40, true},  {7, 0x01, true},
        {8, 0x00, true},  {9, 0x84, true},   {10, 0x40, false}, {11, 0x00, true}, {12, 0x04, false},
        {13, 0x00, true}, {14, 0x40, false}, {15, 0x00, true},
    };
    for (const Row& r : rows) {
        // The upper byte 0xF800 is the reset value, so only the row's four flags vary. Case 0
        // fails with every flag set and case 8 holds with none. Case 1 holds for S alone (0x80)
        // but not with V as well (0x84), and case 9 holds with S and V both set.
        tlcs_cpu.sr = uint16_t(0xF800 | r.flags);
        EXPECT_EQ(tlcs_test_condition(r.cc) != 0, r.holds) << "cc " << r.cc;
    }
    // Each mask set by tlcs_set_iff is read back through tlcs_current_level: 1 reads as 0 and 5
    // reads as 5.
    tlcs_set_iff(1);
    EXPECT_EQ(tlcs_current_level(), 0);
    tlcs_set_iff(5);
    EXPECT_EQ(tlcs_current_level(), 5);
}

} // namespace
