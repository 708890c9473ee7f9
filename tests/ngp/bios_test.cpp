// The built-in BIOS: its image, and each service's answers when called through SWI 1 from a
// mini-cartridge.
#include <gtest/gtest.h>

#include <vector>

#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

namespace {

constexpr uint32_t START = 0x200040;

class NgpBios : public ::testing::Test {
  protected:
    void SetUp() override {
        NgpCartFields fields;
        fields.size = 0x4000;
        image = ngp_make_cart(fields, {0xF9, 0x00, 0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
    }
    void TearDown() override { ngp_close(); }
    // SWI 1 with W of bank 3 = service: the SWI, the trap, back after the SWI.
    void call(int service) {
        tlcs_code_write8(0x31, uint8_t(service));
        tlcs_cpu.pc = START;
        tlcs_execute(1);
        EXPECT_EQ(tlcs_execute(1), 8);
    }
    std::vector<uint8_t> image;
};

TEST_F(NgpBios, ImageHoldsVectorsTrapsFontAndReti) {
    EXPECT_EQ(ngp_read32(0xFFFE00 + 4 * 6), 0xFF6FD8u);
    EXPECT_EQ(ngp_read8(0xFF6FD8), NGP_BIOS_TRAP_OPCODE);
    EXPECT_EQ(ngp_read8(0xFF23DF), 0x07);
    EXPECT_EQ(ngp_read8(0xFF8DCF + 0x41 * 8 + 3), NGP_FONT[0x41 * 8 + 3]);
    // Every glyph of ASCII and katakana is drawn, the control codes are blank.
    for (int c = 0x21; c < 0x7F; ++c) {
        int bits = 0;
        for (int r = 0; r < 8; ++r)
            bits |= NGP_FONT[c * 8 + r];
        EXPECT_NE(bits, 0) << c;
    }
    for (int c = 0xA1; c < 0xE0; ++c) {
        int bits = 0;
        for (int r = 0; r < 8; ++r)
            bits |= NGP_FONT[c * 8 + r];
        EXPECT_NE(bits, 0) << c;
    }
}

TEST_F(NgpBios, FlashWriteService) {
    for (int i = 0; i < 256; ++i)
        ngp_mem->ram[0x6000 + i] = uint8_t(i ^ 0x5A);
    tlcs_code_write8(0x30, 0);
    tlcs_code_write16(0x34, 1);
    tlcs_code_write32(0x38, 0x1000);
    tlcs_code_write32(0x3C, 0x6000);
    call(6);
    EXPECT_EQ(tlcs_cpu.pc, START + 1);
    EXPECT_EQ(tlcs_code_read8(0x30), 0);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(ngp_cart[0x1000 + i], uint8_t(i ^ 0x5A)) << i;
    // Past the end of the image (or the second chip of a small image): refused bytes, RA3 = 0xFF.
    tlcs_code_write8(0x30, 1);
    tlcs_code_write16(0x34, 1);
    tlcs_code_write32(0x38, 0);
    call(6);
    EXPECT_EQ(tlcs_code_read8(0x30), 0xFF);
    EXPECT_EQ(ngp_cart[0x200000], 0xFF);
    // Afterwards the flash is protected again.
    ngp_write8(0x200000, 0x00);
    EXPECT_NE(ngp_cart[0], 0x00);
}

TEST_F(NgpBios, FontToTileRam) {
    tlcs_code_write8(0x30, 0x03);
    call(5);
    const uint8_t* ram = ngp_mem->ram;
    // Glyph 'A' row 3 = 0x7C: pixels 1-5 set (3), the others 0.
    uint32_t at = 0xA000 + 16 * 0x41 + 2 * 3;
    uint16_t row = uint16_t(ram[at] | ram[at + 1] << 8);
    EXPECT_EQ(row, 0x3FF0);
    EXPECT_EQ(ram[0xA000 + 16 * 0x20], 0); // blank space
}

TEST_F(NgpBios, SmallServices) {
    tlcs_code_write32(0x3C, 0x5000);
    for (int i = 0; i < 7; ++i)
        ngp_mem->ram[0x5000 + i] = 0xEE;
    call(2);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(ngp_mem->ram[0x5000 + i], 0) << i;
    // Near the end of RAM the copy stops there: the three bytes that fit, nothing beyond.
    for (uint32_t k = 0; k < 7; ++k)
        ngp_mem->ram[0x91 + k] = uint8_t(0x30 + k);
    ngp_mem->ram[0xBFFC] = 0xEE;
    tlcs_code_write32(0x3C, 0xBFFD);
    call(2);
    EXPECT_EQ(ngp_mem->ram[0xBFFC], 0xEE);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(ngp_mem->ram[0xBFFD + k], 0x30 + k) << k;
    for (uint32_t a = 0xC000; a < 0xC004; ++a)
        EXPECT_EQ(ngp_mem->ram[a], 0) << std::hex << a;

    ngp_mem->ram[0x73] = 0x8F;
    tlcs_code_write8(0x34, 3);
    tlcs_code_write8(0x35, 5);
    call(4);
    EXPECT_EQ(ngp_mem->ram[0x73], 0xDF);
    tlcs_code_write8(0x34, 10);
    call(4); // no such field: nothing

    tlcs_code_write8(0x30, 7);
    call(20);
    EXPECT_EQ(tlcs_code_read8(0x30), 1);
    for (int s : {7, 8, 9, 11, 13, 16}) {
        tlcs_code_write8(0x30, 7);
        call(s);
        EXPECT_EQ(tlcs_code_read8(0x30), 0) << s;
    }
    call(22);
    EXPECT_EQ(ngp_mem->ram[0xB2], 1);
    call(21);
    EXPECT_EQ(ngp_mem->ram[0xB2], 0);
}

TEST_F(NgpBios, SerialSendRaisesItsInterrupt) {
    ngp_mem->ram[0x7C] = 0x18; // a DMA channel waiting for the serial event
    ngp_mem->dma_count[0] = 2;
    tlcs_code_write8(0x35, 3);
    call(25);
    EXPECT_EQ(tlcs_code_read8(0x35), 0);
    EXPECT_EQ(tlcs_cpu.pc, 0xFF23DFu); // interrupt 11's vector: the RETI
    EXPECT_EQ(ngp_mem->dma_count[0], 1);
}

TEST_F(NgpBios, ShutdownIdlesOnTheTrap) {
    call(0);
    uint32_t sp = tlcs_cpu.reg[TLCS_REG_XSP];
    for (int i = 0; i < 5; ++i)
        tlcs_execute(1);
    EXPECT_EQ(tlcs_cpu.pc, 0xFF27A2u);
    EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], sp);
    EXPECT_EQ(ngp_read32(sp), NGP_SHUTDOWN_SENTINEL);
}

TEST_F(NgpBios, TrapOutsideTheBiosPageDoesNothing) {
    ngp_cart[0x40] = 0x1F;
    tlcs_cpu.pc = START;
    tlcs_execute(1);
    EXPECT_EQ(tlcs_cpu.pc, START + 1);
    EXPECT_EQ(tlcs_cpu.reg[TLCS_REG_XSP], 0x6C00u);
}

} // namespace
