// The HuC6280 on its own over a flat bank table: the per-opcode reference cases, then the
// machine's own rules for decimal mode, SET, block moves, TMA, interrupts and branch timing.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/pce_cases.h"
#include "support/pce_machine.h"
#include "support/testroms.h"

namespace {

class CpuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        image_ = pce_card(1);
        ASSERT_TRUE(pce_boot(&image_));
        regs_ = &pce_state->regs;
    }
    void TearDown() override { pce_shutdown(); }

    // Flat banks with MPRn = n; code at logical 0x0000 (physical 0).
    uint8_t* flat_identity() {
        // MPR1 is 0xF8 rather than 1, so the zero page and stack at logical 0x2000-0x3FFF fall in
        // physical bank 0xF8. The tests reach them as flat + 0xF8 * PCE_BANK_SIZE. Every other
        // logical bank n maps to physical bank n.
        const uint8_t mpr[8] = {0, 0xF8, 2, 3, 4, 5, 6, 7};
        pce_use_flat_banks(mpr);
        uint8_t* flat = pce_flat_memory();
        // 256 banks cover the whole flat space that the 0x1FFFFF masks below address.
        std::memset(flat, 0, 256 * PCE_BANK_SIZE);
        regs_->pc = 0;
        // The budget must be large enough for one instruction; the interrupt test reads it back to
        // measure what was charged.
        regs_->cycles_left = 1000;
        return flat;
    }
    // Copies the code to physical 0, which MPR0 = 0 shows at logical 0x0000, then runs exactly one
    // huc_step. It returns that step's cycle count. Later code bytes stay in memory until the next
    // flat_identity clears them.
    int run(const std::vector<uint8_t>& code, bool t_mode = false) {
        std::memcpy(pce_flat_memory(), code.data(), code.size());
        return huc_step(regs_, t_mode);
    }
    PceBytes image_;
    HucRegs* regs_ = nullptr;
};

// Differences from the reference chip that this CPU has on purpose: the comparison that may
// differ, and for which opcodes (or which cases of them).
enum Skip { SKIP_NONE, SKIP_ALL, SKIP_CYCLES, SKIP_P };
struct Deviation {
    std::vector<uint8_t> opcodes;
    Skip skip;
    const char* why;
};
// The table is built once on first use and is shared by every lookup.
const std::vector<Deviation>& deviations() {
    static const std::vector<Deviation> table = {
        {{0xF4}, SKIP_ALL, "SET runs the next opcode with it as one instruction"},
        {{0x0B, 0x1B, 0x2B, 0x33, 0x3B, 0x4B, 0x5B, 0x5C, 0x63, 0x6B, 0x7B,
          0x8B, 0x9B, 0xAB, 0xBB, 0xCB, 0xDB, 0xDC, 0xE2, 0xEB, 0xFB, 0xFC},
         SKIP_CYCLES,
         "undefined opcodes take no time (the chip: 2 cycles)"},
        {{0x54, 0xD4}, SKIP_CYCLES, "CSL and CSH take no time: the CPU has one clock"},
        {{0x28, 0x68, 0x7A, 0xFA},
         SKIP_CYCLES,
         "pulls take 3 cycles by the cycle table (the chip: 4)"},
        {{0x04, 0x0C, 0x14, 0x1C},
         SKIP_P,
         "TSB and TRB take Z from the stored result (the chip: A AND m)"},
    };
    return table;
}

// Scans the rows in order and returns the skip of the first row that lists the opcode; an opcode
// in no row gets SKIP_NONE.
Skip skip_for(uint8_t op) {
    for (const Deviation& d : deviations())
        for (uint8_t o : d.opcodes)
            if (o == op) return d.skip;
    return SKIP_NONE;
}

// Cases where this CPU differs from the reference chip: TMA of several registers reads the lowest
// one (the chip ORs them).
bool case_deviates(uint8_t op, const PceCpuCase& c, const uint8_t* flat) {
    // The operand byte follows the opcode. The address wraps in 16 bits, so pc 0xFFFF reads its
    // operand from logical 0x0000.
    const uint32_t logical = (c.initial.pc + 1) & 0xFFFF;
    // The top three bits of the logical address pick an MPR and the low 13 bits are the offset
    // within the bank. For example, logical 0x4001 with mpr[2] = 5 gives 5 * 0x2000 + 1.
    const uint32_t operand = c.initial.mpr[logical >> 13] * PCE_BANK_SIZE + (logical & 0x1FFF);
    const uint8_t imm = flat[operand & 0x1FFFFF];
    // imm & (imm - 1) is nonzero only when two or more bits are set. For example, 0x06 & 0x05 =
    // 0x04 deviates, while 0x04 or 0x00 does not.
    if (op == 0x43 && (imm & (imm - 1))) return true;
    return false;
}

uint8_t pce_p(const HucRegs& r) {
    return huc_pack_p(&r, false);
}

TEST_F(CpuTest, ReferenceCasesPerOpcode) {
    // With no reference directory found, the test is skipped instead of failing.
    if (testroms_dir().empty()) GTEST_SKIP() << "test ROMs not found: ../shared/testroms";
    uint8_t* flat = pce_flat_memory();
    int files = 0;
    std::map<std::string, int> failures;
    std::ostringstream first_failures;
    int shown = 0;
    for (int op = 0; op < 256; ++op) {
        char name[32];
        std::snprintf(name, sizeof name, "cpu/huc6280/%02x.json.gz", op);
        const std::string path = testrom_path(name);
        // An opcode with no reference file is passed over. The ASSERT_GT after the loop still
        // requires at least one file.
        if (path.empty()) continue;
        std::vector<PceCpuCase> cases;
        ASSERT_TRUE(pce_read_cpu_cases(path, &cases)) << path;
        ++files;
        const Skip skip = skip_for(static_cast<uint8_t>(op));
        // SET files are read and counted in files, but none of their cases are run.
        if (skip == SKIP_ALL) continue;
        for (const PceCpuCase& c : cases) {
            uint8_t mpr[8];
            for (int i = 0; i < 8; ++i)
                mpr[i] = static_cast<uint8_t>(c.initial.mpr[i]);
            pce_use_flat_banks(mpr);
            // Only the addresses a case lists are written; every other byte is zero from the
            // cleanup at the end of the previous case.
            for (const auto& m : c.initial.ram)
                flat[m.first & 0x1FFFFF] = static_cast<uint8_t>(m.second);
            HucRegs& r = *regs_;
            r.a = uint8_t(c.initial.a);
            r.x = uint8_t(c.initial.x);
            r.y = uint8_t(c.initial.y);
            r.s = uint8_t(c.initial.s);
            r.pc = uint16_t(c.initial.pc);
            huc_unpack_p(&r, uint8_t(c.initial.p));
            // Clearing pending keeps an interrupt left over from an earlier case from firing
            // inside this step.
            r.pending = 0;
            r.cycles_left = 100000;
            // This is decided before the step, because the step may rewrite the operand byte in
            // memory.
            const bool deviates = case_deviates(uint8_t(op), c, flat);
            // Bit 0x20 of the case's starting P (T) selects the step's T mode.
            const int cycles = huc_step(&r, (c.initial.p & 0x20) != 0);
            std::vector<std::string> bad;
            const auto& f = c.final_state;
            if (r.a != f.a || r.x != f.x || r.y != f.y || r.s != f.s || r.pc != f.pc)
                bad.push_back("regs");
            // The mask 0xCF leaves bits 4 and 5 out of the comparison.
            if ((pce_p(r) & 0xCF) != (f.p & 0xCF)) bad.push_back("p");
            for (int i = 0; i < 8; ++i)
                if (r.mpr[i] != f.mpr[i]) bad.push_back("mpr");
            for (const auto& m : f.ram)
                if (flat[m.first & 0x1FFFFF] != m.second) {
                    bad.push_back("ram");
                    break;
                }
            if (uint32_t(cycles) != c.cycles) bad.push_back("cycles");
            // Mismatch kinds that a skip permits are passed over. The first kind not passed over
            // is counted and ends the loop, so each case adds at most one failure.
            for (const std::string& what : bad) {
                if (deviates) continue;
                if (skip == SKIP_CYCLES && what == "cycles") continue;
                if (skip == SKIP_P && what == "p") continue;
                // name + 12 steps past "cpu/huc6280/" to the two hex digits, giving keys such as
                // "69 cycles".
                ++failures[std::string(name + 12, 2) + " " + what];
                // Only the first 12 counted failures are written out in detail; the map still
                // counts all of them.
                if (shown < 12) {
                    ++shown;
                    first_failures << c.name << ": " << what << " (cycles " << cycles << " want "
                                   << c.cycles << ", pc " << r.pc << " want " << f.pc << ", p "
                                   << int(pce_p(r)) << " want " << f.p << ")\n";
                }
                break;
            }
            // Both the starting and the final addresses are zeroed, so the next case starts again
            // from all-zero memory.
            for (const auto& m : c.initial.ram)
                flat[m.first & 0x1FFFFF] = 0;
            for (const auto& m : f.ram)
                flat[m.first & 0x1FFFFF] = 0;
        }
    }
    ASSERT_GT(files, 0);
    std::ostringstream summary;
    for (const auto& f : failures)
        summary << f.first << ": " << f.second << "\n";
    EXPECT_TRUE(failures.empty()) << summary.str() << first_failures.str();
}

// Arithmetic in both modes: result, carry, overflow, zero and the extra decimal cycle.
TEST_F(CpuTest, AddAndSubtractInBinaryAndDecimal) {
    struct Case {
        uint8_t op, operand, a, p;
        uint8_t want_a;
        bool want_c, want_v, want_z;
        int cycles;
    } cases[] = {
        {0x69, 0x01, 0x09, 0x08, 0x10, false, false, false, 3}, // ADC, D set
        {0x69, 0x01, 0x09, 0x00, 0x0A, false, false, false, 2},
        {0x69, 0x80, 0x80, 0x00, 0x00, true, true, true, 2},
        {0x69, 0x01, 0x99, 0x08, 0x00, true, false, true, 3},  // decimal carry out
        {0xE9, 0x01, 0x10, 0x09, 0x09, true, false, false, 3}, // SBC, D and C set
        {0xE9, 0x01, 0x00, 0x09, 0x99, false, false, false, 3},
        {0xE9, 0x01, 0x80, 0x01, 0x7F, true, true, false, 2},
    };
    // Each case gets freshly cleared flat memory and PC 0, so the cases do not affect one another.
    for (const Case& c : cases) {
        flat_identity();
        huc_unpack_p(regs_, c.p);
        regs_->a = c.a;
        // The operand is immediate. For example, 0x09 + 0x01 with D set gives 0x10 and 3 cycles,
        // against 0x0A and 2 cycles in binary.
        const int cycles = run({c.op, c.operand});
        const uint8_t p = huc_pack_p(regs_, false);
        EXPECT_EQ(regs_->a, c.want_a) << int(c.op) << " " << int(c.a);
        EXPECT_EQ((p & 1) != 0, c.want_c) << int(c.op) << " " << int(c.a);
        EXPECT_EQ((p & 0x40) != 0, c.want_v) << int(c.op) << " " << int(c.a);
        EXPECT_EQ((p & 2) != 0, c.want_z) << int(c.op) << " " << int(c.a);
        EXPECT_EQ(cycles, c.cycles) << int(c.op) << " " << int(c.a);
    }
}

TEST_F(CpuTest, SetRedirectsTheNextOperationToZeroPageByX) {
    uint8_t* flat = flat_identity();
    uint8_t* zp = flat + 0xF8 * PCE_BANK_SIZE;
    huc_unpack_p(regs_, 0);
    regs_->x = 0x20;
    regs_->a = 0x77;
    zp[0x20] = 5;
    zp[0x10] = 3;
    // After SET, ADC adds zp[0x10] into zp[X] = zp[0x20], so 5 + 3 = 8, while A keeps 0x77 and PC
    // moves past both opcodes.
    EXPECT_EQ(run({0xF4, 0x65, 0x10}), 2 + 3 + 4); // SET; ADC zp
    EXPECT_EQ(zp[0x20], 8);
    EXPECT_EQ(regs_->a, 0x77);
    EXPECT_EQ(regs_->pc, 3);

    flat_identity();
    // One step returns 5 with PC at 1. The second step then executes the LDA and charges 2 cycles.
    EXPECT_EQ(run({0xF4, 0xA9, 0x42}), 5); // SET; LDA # runs as the next instruction
    EXPECT_EQ(regs_->pc, 1);
    EXPECT_EQ(huc_step(regs_, false), 2);
    EXPECT_EQ(regs_->a, 0x42);
}

TEST_F(CpuTest, BlockMovesCostSixCyclesAByteAndLengthZeroMovesAll) {
    uint8_t* flat = flat_identity();
    flat[2 * PCE_BANK_SIZE + 0] = 1;
    flat[2 * PCE_BANK_SIZE + 1] = 2;
    flat[2 * PCE_BANK_SIZE + 2] = 3;
    // Logical 0x4000 is bank 2 and 0x6000 is bank 3 under the identity map; 3 bytes at 6 cycles
    // each give 18.
    EXPECT_EQ(run({0x73, 0x00, 0x40, 0x00, 0x60, 0x03, 0x00}), 18); // TII 0x4000, 0x6000, 3
    EXPECT_EQ(flat[3 * PCE_BANK_SIZE + 2], 3);
    EXPECT_EQ(regs_->pc, 7);

    flat = flat_identity();
    // A length of 0 moves 65536 bytes. TIN steps only its source, so the fixed destination ends
    // with the last byte read: 0x4000 + 0xFFFF wraps to 0x3FFF, which is bank 0xF8 offset 0x1FFF.
    flat[0xF8 * PCE_BANK_SIZE + 0x1FFF] = 0x5A; // logical 0x3FFF: the last of 65536 reads
    EXPECT_EQ(run({0xD3, 0x00, 0x40, 0x00, 0x30, 0x00, 0x00}), 0); // TIN 0x4000, 0x3000, 0
    EXPECT_EQ(flat[0xF8 * PCE_BANK_SIZE + 0x1000], 0x5A);

    flat = flat_identity();
    flat[2 * PCE_BANK_SIZE + 0] = 7;
    flat[2 * PCE_BANK_SIZE + 1] = 8;
    // Source bytes 7, 8, 0, 0 go to d, d + 1, d, d + 1. The two zeros land last, which is why d
    // reads 0 below; 4 bytes at 6 cycles each give 24.
    EXPECT_EQ(run({0xE3, 0x00, 0x40, 0x00, 0x60, 0x04, 0x00}), 24); // TIA alternates d, d + 1
    EXPECT_EQ(flat[3 * PCE_BANK_SIZE + 0], 0);                      // source bytes 2, 3 are 0
    flat = flat_identity();
    flat[2 * PCE_BANK_SIZE + 0] = 7;
    flat[2 * PCE_BANK_SIZE + 1] = 8;
    run({0xF3, 0x00, 0x40, 0x00, 0x60, 0x04, 0x00}); // TAI alternates s, s + 1
    // TAI steps its destination, so four consecutive bytes receive s, s + 1, s, s + 1.
    const uint8_t want[4] = {7, 8, 7, 8};
    EXPECT_EQ(std::memcmp(flat + 3 * PCE_BANK_SIZE, want, 4), 0);
}

TEST_F(CpuTest, TmaReadsTheLowestSelectedRegister) {
    flat_identity();
    regs_->align45[0] = 0x5A;
    // Operand 0 selects no MPR, so the read lands on the field stored after mpr[7].
    run({0x43, 0x00});
    EXPECT_EQ(regs_->a, 0x5A); // the byte after MPR7
    flat_identity();
    // 0x06 selects MPR1 and MPR2; the lowest, MPR1, holds 0xF8 from flat_identity.
    run({0x43, 0x06});
    EXPECT_EQ(regs_->a, 0xF8); // MPR1
    flat_identity();
    regs_->a = 0x33;
    // 0x84 sets bits 2 and 7, so both MPRs receive A.
    run({0x53, 0x84}); // TAM MPR2 and MPR7
    EXPECT_EQ(regs_->mpr[2], 0x33);
    EXPECT_EQ(regs_->mpr[7], 0x33);
    // TAM refreshes the page table as well as the register.
    EXPECT_EQ(pce_map.page[7], pce_map.bank[0x33]);
}

TEST_F(CpuTest, ClearingIWithATimerPendingEntersItAtOnce) {
    uint8_t* flat = flat_identity();
    // The vector sits at logical 0xFFFA, which is bank 7 offset 0x1FFA under the identity map.
    flat[7 * PCE_BANK_SIZE + 0x1FFA] = 0x34; // timer vector 0x1234
    flat[7 * PCE_BANK_SIZE + 0x1FFB] = 0x12;
    huc_unpack_p(regs_, 0x04);
    huc_interrupt(regs_, 4);
    EXPECT_EQ(regs_->pending, 4); // I set: pended
    const int32_t budget = regs_->cycles_left;
    run({0x58}); // CLI
    EXPECT_EQ(regs_->pc, 0x1234);
    EXPECT_EQ(regs_->pending, 0);
    // The 7 cycles cover both the CLI and the interrupt entry that follows it at once.
    EXPECT_EQ(regs_->cycles_left, budget - 7);
    uint8_t* stack = flat + 0xF8 * PCE_BANK_SIZE + 0x100;
    // The pushed return address 0x0001 is the byte after the one-byte CLI.
    EXPECT_EQ(stack[0xFF], 0x00); // return address 0x0001
    EXPECT_EQ(stack[0xFE], 0x01);
    EXPECT_EQ(stack[0xFD] & 0x14, 0x00); // B clear, I clear as pushed
}

TEST_F(CpuTest, PushedStatusAndBranchTiming) {
    uint8_t* flat = flat_identity();
    huc_unpack_p(regs_, 0);
    regs_->a = 0x7F;
    regs_->s = 0xFF;
    run({0x1A}); // INC A: 0x80
    regs_->pc = 0;
    run({0x08}); // PHP
    // 0x90 is N from the INC result 0x80, plus bit 0x10, which PHP pushes set.
    EXPECT_EQ(flat[0xF8 * PCE_BANK_SIZE + 0x1FF], 0x90);

    flat_identity();
    huc_unpack_p(regs_, 0x00); // Z clear
    // The branch is taken because Z is clear: PC 2 + 0x10 = 0x12, for 4 cycles against 2 when it
    // is not taken.
    EXPECT_EQ(run({0xD0, 0x10}), 4);
    EXPECT_EQ(regs_->pc, 0x12);
    flat_identity();
    huc_unpack_p(regs_, 0x02);
    EXPECT_EQ(run({0xD0, 0x10}), 2);
    EXPECT_EQ(regs_->pc, 2);
    flat_identity();
    // Offset 0xFE is -2, so BRA returns to its own address 0.
    EXPECT_EQ(run({0x80, 0xFE}), 4); // BRA: the table holds its cost
    EXPECT_EQ(regs_->pc, 0);
}

TEST_F(CpuTest, BrkPushesTheAddressAfterItsPadByte) {
    uint8_t* flat = flat_identity();
    flat[7 * PCE_BANK_SIZE + 0x1FF6] = 0x00;
    flat[7 * PCE_BANK_SIZE + 0x1FF7] = 0x90;
    huc_unpack_p(regs_, 0x08);
    // The BRK vector is at logical 0xFFF6 (bank 7 offset 0x1FF6). The pushed return address skips
    // the pad byte, giving 0x0002.
    EXPECT_EQ(run({0x00, 0xEA}), 8);
    EXPECT_EQ(regs_->pc, 0x9000);
    const uint8_t* stack = flat + 0xF8 * PCE_BANK_SIZE + 0x100;
    EXPECT_EQ(stack[0xFF] << 8 | stack[0xFE], 0x0002);
    EXPECT_EQ(stack[0xFD] & 0x1C, 0x18); // B and D as pushed
    EXPECT_EQ(regs_->p & 0x0C, 0x04);    // D cleared, I set
}

} // namespace
