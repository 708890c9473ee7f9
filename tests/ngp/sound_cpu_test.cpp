// The sound-CPU bus: shared RAM, the communication byte, chip writes, and the interrupts between
// the Z80 and the main CPU, with Z80 programs placed in the shared RAM.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

class NgpSoundCpu : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
    }
    void TearDown() override { ngp_close(); }
    void z80_code(uint16_t at, const std::vector<uint8_t>& code) {
        for (size_t i = 0; i < code.size(); ++i)
            ngp_mem->ram[0x7000 + at + i] = code[i];
    }
    std::vector<uint8_t> image;
};

TEST_F(NgpSoundCpu, MemoryMap) {
    ngp_sound_cpu_write(0x0123, 0x5A);
    EXPECT_EQ(ngp_read8(0x7123), 0x5A);
    ngp_write8(0x7FFF, 0x11);
    EXPECT_EQ(ngp_sound_cpu_read(0x0FFF), 0x11);
    ngp_write8(0xBC, 0x77);
    EXPECT_EQ(ngp_sound_cpu_read(0x8000), 0x77);
    ngp_sound_cpu_write(0x8000, 0x33);
    EXPECT_EQ(ngp_read8(0xBC), 0x33);
    for (uint16_t a : {0x1000, 0x4000, 0x4001, 0xC000, 0xFFFF})
        EXPECT_EQ(ngp_sound_cpu_read(a), 0);
    ngp_sound_cpu_write(0x4001, 0x90); // chips are written without the main CPU's unlock
    EXPECT_EQ(ngp_psg_chip(NGP_TONE_CHIP)->regs[1], 0);
    ngp_sound_cpu_write(0x4000, 0xF2);
    EXPECT_EQ(ngp_psg_chip(NGP_NOISE_CHIP)->regs[7], 2);
}

TEST_F(NgpSoundCpu, InterruptRequestToTheMainCpu) {
    ngp_write32(0x6FB8 + 4 * 6, 0x4006);
    ngp_mem->ram[0x7C] = 0x0C;
    ngp_mem->dma_count[0] = 3;
    tlcs_set_iff(7);
    ngp_mem->ram[0x71] = 0x06;
    ngp_sound_cpu_write(0xC000, 0);
    EXPECT_NE(tlcs_cpu.pc, 0x4006u);
    EXPECT_EQ(ngp_mem->dma_count[0], 3);
    ngp_mem->ram[0x71] = 0x07;
    ngp_sound_cpu_write(0xC000, 0);
    EXPECT_EQ(tlcs_cpu.pc, 0x4006u);
    EXPECT_EQ(ngp_mem->dma_count[0], 2);
}

TEST_F(NgpSoundCpu, NmiAndTimerInterruptReachTheZ80) {
    ngp_mem->ram[0xB9] = 0x55; // released
    // 0x00: LD SP,0x0F00; LD HL,0x0300; IM 1; DI; loop: JR loop
    z80_code(0x00, {0x31, 0x00, 0x0F, 0x21, 0x00, 0x03, 0xED, 0x56, 0xF3, 0x18, 0xFE});
    z80_code(0x38, {0x2C, 0xC9});       // IRQ: INC L; RET
    z80_code(0x66, {0x34, 0xED, 0x45}); // NMI: INC (HL); RETN
    ngp_sound_cpu_run(100);
    ngp_write8(0xBA, 0);
    ngp_sound_cpu_run(100);
    EXPECT_EQ(ngp_mem->ram[0x7300], 1);
    // Timer 3's interrupt is taken even after DI: the host sets IFF1 first.
    ngp_sound_cpu_irq();
    ngp_sound_cpu_run(100);
    ngp_write8(0xBA, 0);
    ngp_sound_cpu_run(100);
    EXPECT_EQ(ngp_mem->ram[0x7300], 1);
    EXPECT_EQ(ngp_mem->ram[0x7301], 1); // INC L moved the NMI's counter
}

// A held sound CPU has no stack yet (SP = 0): interrupts must not push into the shared RAM.
TEST_F(NgpSoundCpu, HeldSoundCpuTakesNoInterrupt) {
    for (uint32_t a = 0x7000; a < 0x8000; ++a)
        ngp_mem->ram[a] = uint8_t(a * 7);
    std::vector<uint8_t> before(ngp_mem->ram + 0x7000, ngp_mem->ram + 0x8000);
    ngp_mem->ram[0x28] = 0x04; // timer 3 from the 240-cycle source, matching every count
    ngp_mem->ram[0x27] = 1;
    ngp_mem->ram[0x20] = 0x88;
    for (int f = 0; f < 100; ++f) {
        ngp_write8(0xBA, 0); // NMI requests too
        ngp_run_frame();
    }
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ngp_mem->ram + 0x7000));
}

// Releasing the sound CPU after a hold starts it at address 0, so a driver uploaded meanwhile
// runs from its first instruction.
TEST_F(NgpSoundCpu, ReleaseAfterAHoldRunsFromZero) {
    z80_code(0x00, {0xC3, 0x10, 0x00});                   // JP 0x0010
    z80_code(0x10, {0x21, 0x00, 0x03, 0x34, 0x18, 0xFD}); // LD HL,0x300; loop: INC (HL); JR loop
    ngp_write8(0xB9, 0x55);
    ngp_run_frame();
    EXPECT_NE(ngp_mem->ram[0x7300], 0);
    ngp_write8(0xB9, 0xAA);
    z80_code(0x00, {0x3E, 0x42, 0x32, 0x00, 0x09, 0x18, 0xFE}); // LD A,0x42; LD (0x900),A; idle
    ngp_run_frame();
    EXPECT_EQ(ngp_mem->ram[0x7900], 0);
    ngp_write8(0xB9, 0x55);
    ngp_run_frame();
    EXPECT_EQ(ngp_mem->ram[0x7900], 0x42);
}

} // namespace
