// Game Boy cartridges: header checks, RAM sizes, every bank controller's bank table, the MBC3
// clock registers, the MBC7 EEPROM and the multicart detection.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"

namespace {

// The bank shown at 0x4000-0x7FFF: each test bank names itself at its offset 1.
int bank_at_4000() {
    return gb_mem_read(0x4001);
}

// One write to the cartridge area; a case's writes are applied in their listed order.
struct Write {
    uint16_t address;
    uint8_t value;
};

struct BankCase {
    const char* what;
    uint8_t kind;
    uint8_t rom_code; // banks = 2 << code
    std::vector<Write> writes;
    // The expected number of the bank at 0x4000. Only its low byte can be seen at offset 1, so
    // numbers above 0xFF are also checked through gb_mbc_rom_index.
    int bank;
};

// TearDown closes the machine after each test. Tests that boot more than once call gb_close
// themselves between boots.
class GbCart : public ::testing::Test {
  protected:
    void TearDown() override { gb_close(); }
    std::vector<uint8_t> image;
};

TEST_F(GbCart, EveryControllerMapsTheStatedBank) {
    // Worked cases: ROM code 2 gives 2 << 2 = 8 banks, so 0x0B is masked to 0x03. MBC3 keeps seven
    // bits of 0x85, giving 0x05. On MBC5 the 1 written to 0x3000 is the ninth bit: 0x100 + 0x05 =
    // 0x105.
    const BankCase cases[] = {
        {"MBC1 zero maps 1", 0x01, 5, {{0x2000, 0x00}}, 1},
        {"MBC1 low bits", 0x01, 5, {{0x2000, 0x13}}, 0x13},
        {"MBC1 whole-register zero test", 0x01, 5, {{0x4000, 0x01}, {0x2000, 0x00}}, 0x20},
        {"MBC1 masked by the ROM size", 0x01, 2, {{0x2000, 0x0B}}, 0x03},
        {"MBC1 mode 0: low bits only", 0x03, 5, {{0x6000, 0x01}, {0x2000, 0x21}}, 0x01},
        {"MBC2 only 0x2000-0x3FFF", 0x05, 3, {{0x2000, 0x05}, {0x0100, 0x07}}, 5},
        {"MBC2 zero maps 1", 0x06, 3, {{0x2000, 0x10}}, 1},
        {"MBC3 seven bits", 0x13, 7, {{0x2000, 0x85}}, 0x05},
        {"MBC3 zero maps 1", 0x11, 7, {{0x2000, 0x00}}, 1},
        {"MBC5 bank 0 allowed", 0x19, 5, {{0x2000, 0x00}}, 0},
        {"MBC5 ninth bit", 0x1B, 8, {{0x3000, 0x01}, {0x2000, 0x05}}, 0x105},
        {"MBC7", 0x22, 6, {{0x2000, 0x0C}}, 0x0C},
        {"HuC1 carry into bit 6", 0xFF, 7, {{0x2000, 0x3F}, {0x4000, 0x01}}, 0x5F},
        {"HuC3", 0xFE, 6, {{0x2000, 0x00}}, 1},
        {"ROM only ignores writes", 0x00, 1, {{0x2000, 0x02}}, 1},
    };
    for (const BankCase& c : cases) {
        // The image holds every bank its header names, 2 << code, so each bank number in the table
        // exists.
        image = gb_make_image(2 << c.rom_code, c.kind, c.rom_code, 0x03);
        ASSERT_TRUE(gb_boot(&image)) << c.what;
        for (const Write& w : c.writes)
            gb_mem_write(w.address, w.value);
        // For 0x105 the byte at offset 1 shows only 0x05.
        EXPECT_EQ(bank_at_4000(), c.bank & 0xFF) << c.what;
        if (c.bank > 0xFF) {
            EXPECT_EQ(gb_mbc_rom_index() + 1, c.bank) << c.what;
        }
        gb_close();
    }
}

TEST_F(GbCart, RamSizesAndRefusals) {
    struct Row {
        uint8_t ram_code;
        int bytes;
    } rows[] = {{0, 8192}, {2, 8192}, {3, 32768}, {4, 131072}, {5, 65536}, {9, 8192}};
    for (const Row& r : rows) {
        image = gb_make_image(2, 0x03, 0, r.ram_code);
        ASSERT_TRUE(gb_boot(&image));
        EXPECT_EQ(gb_cart_ram_size(), r.bytes) << int(r.ram_code);
        gb_close();
    }
    image = gb_make_image(2, 0x01, 9, 0); // ROM size code above 8
    EXPECT_FALSE(gb_boot(&image));
    // 0x14F bytes stop just short of the header's end.
    image.assign(0x14F, 0); // shorter than the header
    EXPECT_FALSE(gb_boot(&image));
}

TEST_F(GbCart, ShortImageReadsPaddingPastItsEnd) {
    // ROM code 6 announces 2 << 6 = 128 banks.
    image = gb_make_image(2, 0x19, 6, 0); // the header claims 128 banks, the image has 2
    ASSERT_TRUE(gb_boot(&image));
    // Bank 100 lies past the two banks present, so its bytes read as 0xFF.
    gb_mem_write(0x2000, 100);
    EXPECT_EQ(gb_mem_read(0x4001), 0xFF);
    gb_mem_write(0x4000, 0x0F); // RAM bank 15 of a cartridge with 8 KB: stays in the buffer
    gb_mem_write(0xA000, 0x12);
    EXPECT_EQ(gb_mem_read(0xA000), 0x12);
}

TEST_F(GbCart, Mbc3ClockRegistersReadZero) {
    image = gb_make_image(4, 0x10, 1, 3);
    ASSERT_TRUE(gb_boot(&image));
    // 0x0A to 0x0000 enables the RAM. Bank 0x08 then selects a clock register, and writing 0 then
    // 1 to 0x6000 latches the clock, which reads 0.
    gb_mem_write(0x0000, 0x0A);
    gb_mem_write(0xA000, 0x44);
    EXPECT_EQ(gb_mem_read(0xA000), 0x44);
    gb_mem_write(0x4000, 0x08);
    gb_mem_write(0x6000, 0x00);
    gb_mem_write(0x6000, 0x01);
    EXPECT_EQ(gb_mem_read(0xA000), 0);
    gb_mem_write(0x4000, 0x01);
    gb_mem_write(0x0000, 0x00);
    EXPECT_EQ(gb_mem_read(0xA000), 0);
    // Unpacking a packed word and packing again must give the same word, so the mapper state
    // survives a save state.
    const uint32_t word = gb_mbc_pack_state();
    gb_mbc_unpack_state(word);
    EXPECT_EQ(gb_mbc_pack_state(), word);
}

// The MBC7 EEPROM, bit-banged through 0xA080: CS bit 7, CLK bit 6, DI bit 1.
class Mbc7 {
  public:
    // Shifts value out most significant bit first. Each bit is written with CLK low and then CLK
    // high while DI holds, so the EEPROM takes it on the rising edge.
    void bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; i--) {
            const uint8_t di = (value >> i) & 1 ? 0x02 : 0;
            gb_mem_write(0xA080, 0x80 | di);
            gb_mem_write(0xA080, 0xC0 | di);
        }
    }
    // Drops CS and raises it again, ending any command in progress and readying the next.
    void select() {
        gb_mem_write(0xA080, 0x00);
        gb_mem_write(0xA080, 0x80);
    }
    // Start bit, 2-bit opcode, 8-bit address.
    void command(int opcode, int address) {
        select();
        bits(1, 1);
        bits(uint32_t(opcode), 2);
        bits(uint32_t(address), 8);
    }
    // After opcode 2 and the address, one extra clock passes before the 16 data bits. Each data
    // bit is sampled from bit 0 of 0xA080 between CLK low and high.
    uint16_t read(int address) {
        command(2, address);
        bits(0, 1);
        uint16_t v = 0;
        for (int i = 0; i < 16; i++) {
            gb_mem_write(0xA080, 0x80);
            v = uint16_t(v << 1 | (gb_mem_read(0xA080) & 1));
            gb_mem_write(0xA080, 0xC0);
        }
        return v;
    }
};

TEST_F(GbCart, Mbc7EepromSequences) {
    image = gb_make_image(4, 0x22, 1, 0);
    ASSERT_TRUE(gb_boot(&image));
    gb_mem_write(0xA000, 0x11); // RAM until the first write to 0x4000-0x5FFF
    EXPECT_EQ(gb_mem_read(0xA000), 0x11);
    gb_mem_write(0x4000, 0x40);
    // Once the register area is mapped, 0xA090 reads 0xFF.
    EXPECT_EQ(gb_mem_read(0xA090), 0xFF);
    EXPECT_EQ(gb_mem_read(0xA020), 0x00); // tilt stays 0
    Mbc7 e;
    e.command(1, 0x05); // write while disabled: nothing stored
    e.bits(0xBEEF, 16);
    e.select();
    EXPECT_EQ(e.read(0x05), 0x0000);
    // Opcode 0 is told apart by the address bits: 0xC0 here, 0x80 erase all, 0x40 write all, 0x00
    // write disable.
    e.command(0, 0xC0); // write enable
    e.command(1, 0x05);
    e.bits(0xBEEF, 16);
    EXPECT_EQ(gb_mem_read(0xA080) & 1, 0) << "busy until CS rises";
    e.select();
    EXPECT_EQ(gb_mem_read(0xA080) & 1, 1);
    EXPECT_EQ(e.read(0x05), 0xBEEF);
    // Word address 5 starts at byte 5 x 2 = 10, which holds the high byte 0xBE.
    EXPECT_EQ(gb_cart_ram()[10], 0xBE) << "stored big-endian";
    e.command(0, 0x80); // erase all
    e.bits(0, 16);
    e.select();
    EXPECT_EQ(e.read(0x05), 0xFFFF);
    e.command(0, 0x40); // write all
    e.bits(0x1234, 16);
    e.select();
    EXPECT_EQ(e.read(0xFF), 0x1234);
    e.command(0, 0x00); // write disable
    e.command(3, 0xFF); // erase: refused
    e.bits(0, 16);
    e.select();
    EXPECT_EQ(e.read(0xFF), 0x1234);
}

TEST_F(GbCart, MulticartDetectionAndGameBlocks) {
    image = gb_make_image(64, 0x01, 5, 0);
    // The 16 name bytes are cleared first, so every byte after the seven letters is zero, as
    // detection requires.
    std::memset(&image[0x134], 0, 16);
    std::memcpy(&image[0x134], "MOMOCOL", 7);
    ASSERT_TRUE(gb_boot(&image));
    EXPECT_EQ(gb_cart.mapper_kind, GB_MAPPER_MULTICART);
    gb_mem_write(0x6000, 0x01); // mode flag 0
    gb_mem_write(0x4000, 0x02); // game block 2: bank 0 at 0x0000 is bank 0x20 of the image
    // Bank 0x20 for block 2 and 0x23 for bank 3 in it mean each block spans 16 banks here: 2 x 16
    // + 3 = 0x23.
    EXPECT_EQ(gb_mem_read(0x0001), 0x20);
    gb_mem_write(0x2000, 0x03);
    EXPECT_EQ(bank_at_4000(), 0x23);
    gb_close();
    image[0x134 + 9] = 'X'; // any byte after the name: an ordinary MBC1
    ASSERT_TRUE(gb_boot(&image));
    EXPECT_EQ(gb_cart.mapper_kind, 0x01);
}

TEST_F(GbCart, ModelFromTheHeaderNotTheExtension) {
    struct Row {
        uint8_t color, sgb;
        int mode, hardware;
    } rows[] = {{0x00, 0, 1, 2}, {0x00, 3, 2, 2}, {0x80, 3, 3, 3}, {0xC0, 0, 3, 3}};
    for (const Row& r : rows) {
        image = gb_make_image(2, 0, 0, 0, r.color, r.sgb);
        ASSERT_TRUE(gb_boot(&image));
        EXPECT_EQ(gb_render_mode, r.mode);
        EXPECT_EQ(gb_cart.hardware_type, r.hardware);
        EXPECT_EQ(gb_cpu.a, r.hardware == 3 ? 0x11 : 0x01);
        gb_close();
    }
}

} // namespace
