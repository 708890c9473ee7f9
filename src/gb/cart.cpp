// Game Boy cartridges: the header, the cartridge RAM and the bank controllers (MBC1/2/3/5/7,
// HuC1, HuC3 and the MBC1 multicart) with the MBC7's serial EEPROM.
//
// The ROM is a private copy padded with 0xFF to a power-of-two count of 16 KB banks, at least the
// count the header claims, so every bank number taken modulo that count lies inside it; RAM bank
// numbers are taken modulo the RAM buffer's banks in the same way.
#include <cstring>

#include "frontend/util.h"
#include "gb/gb.h"

GbCartHeader gb_cart;
// Indexed by header size codes: ROM banks for codes 0-8, RAM banks for codes 0-5 (used for bank
// masks), and the RAM buffer size in 8 KB units, at least one so a buffer always exists.
const int32_t GB_ROM_BANK_COUNTS[9] = {2, 4, 8, 16, 32, 64, 128, 256, 512};
const int32_t GB_RAM_BANK_COUNTS[6] = {0, 1, 1, 4, 16, 8};
const int32_t GB_CART_RAM_UNITS[6] = {1, 1, 1, 4, 16, 8};

// The banks the bus maps at 0x0000, 0x4000 and 0xA000, set only through map_rom and map_ram, which
// also rebuild the page maps.
uint8_t* gb_rom_bank0;
uint8_t* gb_rom_bank_ptr;
uint8_t* gb_ram_bank_ptr;
uint8_t gb_mbc_ram_on;
// The MBC3 clock registers, reached with selection values 8-12, along with the selection and latch
// written through the controller.
uint8_t gb_rtc_regs[5];
uint8_t gb_rtc_select;
uint8_t gb_rtc_latch;

namespace {

constexpr int ROM_BANK = 0x4000;
constexpr int RAM_BANK = 0x2000;
constexpr int MAX_ROM_BANKS = 512;

// Zero-filled buffers keep the bank pointers valid with no cartridge loaded.
uint8_t empty_rom[2 * ROM_BANK]; // what the bus shows with no cartridge
uint8_t empty_ram[RAM_BANK];

uint8_t* rom = empty_rom;
int rom_banks = 2;      // power of two
uint8_t* ram = nullptr; // owned; null until a cartridge is loaded
int ram_banks = 1;
int rom_base_bank; // bank of the ROM base (multicart game block)
int rom_bank = 1;  // bank at 0x4000, counted from the ROM base
int ram_bank;

// Set by gb_mbc_select for the cartridge's controller; gb_mbc_write ignores writes while it is
// null.
void (*write_handler)(uint32_t address, uint8_t value);

// The mode is 1 after writing 0 to 0x6000-0x7FFF, where both bank registers form the ROM bank, and
// 0 after writing 1, where the second register picks the RAM bank. mbc5_bank holds the 9-bit ROM
// bank.
uint8_t mbc1_reg, mbc1_mode = 1;
uint32_t mbc5_bank;
uint8_t huc1_reg, huc1_mode = 1;

// The MBC7's 93LC56-style serial EEPROM: 256 words kept big-endian in the first 512 RAM bytes.
struct Eeprom {
    // state steps through 0 idle, 1 opcode, 2 address, 3 data, 4 reading out and 5 write pending.
    // cs and clk keep the previous pin levels for edge detection, and waiting means chip select
    // rose and a start bit is awaited. shift collects incoming bits or holds the outgoing word,
    // and count counts bits within a state.
    uint8_t cs, clk, write_enable, waiting, state, opcode, address, data_out;
    uint16_t shift;
    int count;
};
Eeprom eeprom;

// Falls back to empty_ram when no cartridge RAM is allocated, so callers always get a buffer of at
// least 8 KB.
uint8_t* ram_buffer() {
    return ram ? ram : empty_ram;
}

// Out-of-range header codes are treated as 0: a RAM code above 5, or a ROM code above 8, which
// gives a ROM mask of 1.
int ram_code() {
    return gb_cart.ram_size_code <= 5 ? gb_cart.ram_size_code : 0;
}
int rom_mask() {
    return GB_ROM_BANK_COUNTS[gb_cart.rom_size_code <= 8 ? gb_cart.rom_size_code : 0] - 1;
}
int ram_mask() {
    // RAM code 0 gives a mask of -1 (all bits), and codes 1 and 2 a mask of 0.
    return GB_RAM_BANK_COUNTS[ram_code()] - 1;
}
// Turns a bank number of 0 into 1, as the controllers need for their ROM bank registers.
int nz(int v) {
    return v ? v : 1;
}

// Both windows are offset by the ROM base and masked by the power-of-two bank count. With base 16,
// bank 3 and 64 banks, 0x0000 shows bank 16 and 0x4000 bank 19.
void map_rom(int bank) {
    rom_bank = bank;
    gb_rom_bank0 = rom + size_t(rom_base_bank & (rom_banks - 1)) * ROM_BANK;
    gb_rom_bank_ptr = rom + size_t((rom_base_bank + bank) & (rom_banks - 1)) * ROM_BANK;
    gb_mem_remap();
}
// The bank is taken modulo the RAM buffer's banks as unsigned, so even a negative number lands
// inside it.
void map_ram(int bank) {
    ram_bank = bank;
    gb_ram_bank_ptr = ram_buffer() + size_t(unsigned(bank) % unsigned(ram_banks)) * RAM_BANK;
    gb_mem_remap();
}
void set_ram_on(bool on) {
    gb_mbc_ram_on = on ? 1 : 0;
    gb_mem_remap();
}

// Bits 13-14 of the address: 0 for 0x0000-0x1FFF, 1 for 0x2000-0x3FFF, 2 for 0x4000-0x5FFF and 3
// for 0x6000-0x7FFF.
int region(uint32_t a) {
    return int(a >> 13) & 3;
}

// Region 0 writes are not acted on. In mode 1, region 1 sets the low five bits and region 2 bits
// 5-6 of one register, so writing 0x03 then 0x01 maps bank 0x23 masked by the ROM size. In mode 0,
// region 1 maps its low five bits directly without updating the register, and region 2 picks a RAM
// bank.
void mbc1_write(uint32_t a, uint8_t v) {
    const int r = region(a);
    if (r == 3) {
        mbc1_mode = !(v & 1);
        return;
    }
    if (mbc1_mode) {
        if (r == 1) mbc1_reg = uint8_t((mbc1_reg & 0x60) | (v & 0x1F));
        if (r == 2) mbc1_reg = uint8_t((mbc1_reg & 0x1F) | ((v & 3) * 32));
        if (r == 1 || r == 2) map_rom(rom_mask() & nz(mbc1_reg));
    } else {
        if (r == 1) map_rom(rom_mask() & 0x1F & nz(v));
        if (r == 2) map_ram(v & 3);
    }
}

// Mode 1 behaves as plain MBC1, and any mode write made while in mode 1 clears the register. In
// mode 0, region 1 picks one of 16 banks within the current game block, and region 2 moves the ROM
// base to bank g * 16, so g = 2 puts bank 32 at 0x0000.
void multicart_write(uint32_t a, uint8_t v) {
    const int r = region(a);
    if (r == 3) {
        if (mbc1_mode) mbc1_reg = 0;
        mbc1_mode = !(v & 1);
        return;
    }
    if (mbc1_mode) {
        mbc1_write(a, v);
    } else if (r == 1) {
        map_rom(rom_mask() & 0x0F & nz(v));
    } else if (r == 2) {
        const int g = v & 3;
        gb_cart_set_rom_base(g * 16);
        mbc1_reg = uint8_t(g);
        map_rom(rom_bank); // the same bank within the new block
    }
}

// Only writes to 0x2000-0x3FFF matter. The low four bits select the bank, 0 becoming 1, and
// map_rom wraps it into the ROM.
void mbc2_write(uint32_t a, uint8_t v) {
    if (region(a) == 1) map_rom(nz(v & 0x0F));
}

void mbc3_write(uint32_t a, uint8_t v) {
    switch (region(a)) {
    // 0x0A enables RAM; any other value disables it and drops the clock register selection.
    case 0:
        if (v == 0x0A) {
            set_ram_on(true);
        } else {
            set_ram_on(false);
            gb_rtc_select = 0;
        }
        break;
    case 1: map_rom(rom_mask() & 0x7F & nz(v)); break;
    // Values above 7 select a clock register and turn cart RAM off, so 0xA000-0xBFFF reads reach
    // gb_mbc_read_extra; values 0-7 enable RAM on that bank.
    case 2:
        if (v > 7) {
            gb_rtc_select = v & 0x0F;
            set_ram_on(false);
        } else {
            set_ram_on(true);
            map_ram(v & 7 & ram_mask());
        }
        break;
    // Writing 0 clears the latch. A 1 written while the latch is clear zeroes all five clock
    // registers and sets it, and further 1s leave them alone.
    default:
        if (v == 0) gb_rtc_latch = 0;
        if (v == 1) {
            if (!gb_rtc_latch) std::memset(gb_rtc_regs, 0, sizeof gb_rtc_regs);
            gb_rtc_latch = 1;
        }
        break;
    }
}

// Decodes a >> 12: 0x2000-0x2FFF sets the low eight bank bits and 0x3000-0x3FFF sets bit 8, and
// bank 0 is allowed. Writing 0x01 to 0x3000 then 0x05 to 0x2000 maps bank 0x105, masked by the ROM
// size.
void mbc5_write(uint32_t a, uint8_t v) {
    switch (a >> 12) {
    case 2:
    case 3:
        if (a >> 12 == 2)
            mbc5_bank = (mbc5_bank & 0x100) | v;
        else
            mbc5_bank = ((uint32_t(v) * 256) & 0x1FF) | (mbc5_bank & 0xFF);
        map_rom(int(mbc5_bank) & rom_mask());
        break;
    case 4:
    case 5: {
        // Rumble kinds 0x1C-0x1E use only three bits for the RAM bank.
        const bool rumble = gb_cart.mapper_kind >= 0x1C && gb_cart.mapper_kind <= 0x1E;
        map_ram(ram_mask() & (rumble ? v & 7 : v & 0x0F));
        break;
    }
    default: break;
    }
}

// Any write to 0x4000-0x5FFF turns cart RAM off, so 0xA000-0xBFFF then reaches the tilt and EEPROM
// registers. Values below 8 also choose one of four RAM banks.
void mbc7_write(uint32_t a, uint8_t v) {
    const int r = region(a);
    if (r == 1) map_rom(rom_mask() & 0x7F & nz(v));
    if (r == 2) {
        set_ram_on(false);
        if (v < 8) map_ram(v & 3);
    }
}

// Works like mbc1_write, except that the register takes six low bits from region 1, a mode write
// clears it, and in mode 0 region 1 maps six bits directly.
void huc1_write(uint32_t a, uint8_t v) {
    const int r = region(a);
    if (r == 3) {
        huc1_reg = 0;
        huc1_mode = !(v & 1);
        return;
    }
    if (huc1_mode) {
        if (r == 1) huc1_reg = uint8_t((huc1_reg & 0x60) + (v & 0x3F));
        if (r == 2) huc1_reg = uint8_t((huc1_reg & 0x3F) + (v & 3) * 32);
        if (r == 1 || r == 2) map_rom(rom_mask() & nz(huc1_reg));
    } else {
        if (r == 1) map_rom(rom_mask() & 0x3F & nz(v));
        if (r == 2) map_ram(v & 3);
    }
}

// Region 0 enables RAM only for 0x0A, and region 2 values above 7 are ignored.
void huc3_write(uint32_t a, uint8_t v) {
    switch (region(a)) {
    case 0: set_ram_on(v == 0x0A); break;
    case 1: map_rom(rom_mask() & 0x7F & nz(v)); break;
    case 2:
        if (v <= 7) {
            set_ram_on(true);
            map_ram(v & 3);
        }
        break;
    default: break;
    }
}

// ---- MBC7 EEPROM ------------------------------------------------------------------------------

uint16_t eeprom_word(int address) {
    const uint8_t* m = ram_buffer() + (address & 0xFF) * 2;
    return uint16_t(m[0] << 8 | m[1]);
}
void eeprom_store(int address, uint16_t word) {
    uint8_t* m = ram_buffer() + (address & 0xFF) * 2;
    m[0] = uint8_t(word >> 8);
    m[1] = uint8_t(word);
}

// Runs on each rising clock edge. After chip select rises, input is ignored until a 1 start bit,
// then two opcode bits and eight address bits are collected. With opcode 0, address top bits 3
// enable writes and 0 disable them, both finishing at once. Top bits 1 (write all) and 2 (erase
// all) go on to the data state like the other opcodes.
void eeprom_clock_in(int di) {
    Eeprom& e = eeprom;
    if (e.waiting) {
        if (di) {
            e.waiting = 0;
            e.count = 0;
            e.state = 1;
        }
        return;
    }
    switch (e.state) {
    case 1:
        e.shift = uint16_t(e.shift << 1 | di);
        if (++e.count == 2) {
            e.opcode = e.shift & 3;
            e.count = 0;
            e.state = 2;
        }
        break;
    case 2:
        e.shift = uint16_t(e.shift << 1 | di);
        if (++e.count == 8) {
            e.address = uint8_t(e.shift);
            e.count = 0;
            e.state = 3;
            if (e.opcode == 0) {
                const int kind = e.address >> 6;
                if (kind == 0 || kind == 3) {
                    e.write_enable = kind == 3;
                    e.state = 0;
                }
            }
        }
        break;
    case 3:
        e.shift = uint16_t(e.shift << 1 | di);
        e.count++;
        // A read takes one more bit, then loads the addressed word to be shifted out on falling
        // edges. The other commands take 16 data bits: a write holds them and an erase replaces
        // them with 0xFFFF, both signalling busy. The write-all and erase-all forms change the
        // whole memory at once when writes are enabled. All of them then wait in state 5 for chip
        // select to rise.
        if (e.opcode == 2) {
            if (e.count == 1) {
                e.shift = eeprom_word(e.address);
                e.count = 0;
                e.state = 4;
            }
        } else if (e.count == 16) {
            if (e.opcode == 1) {
                e.data_out = 0;
            } else if (e.opcode == 3) {
                e.shift = 0xFFFF;
                e.data_out = 0;
            } else if (e.write_enable && (e.address >> 6) == 1) {
                for (int i = 0; i < 256; i++)
                    eeprom_store(i, e.shift);
            } else if (e.write_enable && (e.address >> 6) == 2) {
                std::memset(ram_buffer(), 0xFF, 512);
            }
            e.state = 5;
        }
        break;
    default: break;
    }
}

// Pins come from bit 7 (chip select), bit 6 (clock) and bit 1 (data in). A rising chip select
// completes a pending write, storing shift at the address if writes are enabled and raising data
// out as ready. Without a pending write it starts waiting for a new command. Either way the state
// returns to idle.
void eeprom_write(uint8_t v) {
    Eeprom& e = eeprom;
    const uint8_t cs = (v >> 7) & 1, clk = (v >> 6) & 1, di = (v >> 1) & 1;
    if (!e.cs && cs) {
        if (e.state == 5) {
            if (e.write_enable) eeprom_store(e.address, e.shift);
            e.data_out = 1;
        } else {
            e.waiting = 1;
        }
        e.state = 0;
    }
    if (!e.clk && clk) eeprom_clock_in(di);
    // On each falling clock edge during a read, the top bit of shift goes out first, and after 16
    // bits the chip returns to idle.
    if (e.clk && !clk && e.state == 4) {
        e.data_out = uint8_t(e.shift >> 15);
        e.shift = uint16_t(e.shift << 1);
        if (++e.count == 16) {
            e.count = 0;
            e.state = 0;
        }
    }
    // The pins are saved last, so the next write sees this call's levels as the previous ones.
    e.cs = cs;
    e.clk = clk;
}

int16_t mbc7_tilt[2]; // Y (axis 0), X (axis 1); nothing moves them

// Mapper kinds from header byte 0x147 that share a controller: 0x01-0x03 for MBC1, 0x0F-0x13 for
// MBC3 and 0x19-0x1E for MBC5.
bool is_mbc1(int k) {
    return k >= 0x01 && k <= 0x03;
}
bool is_mbc3(int k) {
    return k >= 0x0F && k <= 0x13;
}
bool is_mbc5(int k) {
    return k >= 0x19 && k <= 0x1E;
}

} // namespace

// ---- Loading --------------------------------------------------------------------------------

int gb_cart_load(const uint8_t* image, int size) {
    // Returns 1 on success. It returns 0 when the image is null, shorter than the header, or has a
    // ROM size code above 8, and any earlier cartridge is unloaded first. A title matching the
    // multicart pattern overrides the header's mapper kind. The model is 3 for Color (bit 7 of
    // 0x143), 2 for the SGB flag and 1 otherwise.
    gb_cart_unload();
    if (!image || size < GB_HEADER_SIZE) return 0;
    std::memset(&gb_cart, 0, sizeof gb_cart);
    std::memcpy(gb_cart.title, image + 0x134, 16);
    static const char kMulti[16] = {'M', 'O', 'M', 'O', 'C', 'O', 'L'};
    gb_cart.mapper_kind =
        std::memcmp(gb_cart.title, kMulti, 16) == 0 ? GB_MAPPER_MULTICART : image[0x147];
    gb_cart.rom_size_code = image[0x148];
    gb_cart.ram_size_code = image[0x149];
    gb_cart.sgb_flag = image[0x146] == 3;
    gb_cart.header_model = image[0x143] & 0x80 ? 3 : gb_cart.sgb_flag ? 2 : 1;
    gb_cart.hardware_type = gb_cart.header_model;
    if (gb_cart.rom_size_code > 8) return 0;

    // Starts at the header's count and doubles until the image fits or 512 banks are reached. A
    // 100 KB image with code 0 needs 7 banks, so 2 becomes 8.
    int banks = GB_ROM_BANK_COUNTS[gb_cart.rom_size_code];
    const int image_banks = size / ROM_BANK + (size % ROM_BANK != 0); // rounded up, no overflow
    while (banks < image_banks && banks < MAX_ROM_BANKS)
        banks *= 2;
    if (gb_cart.mapper_kind == GB_MAPPER_MULTICART && banks < 64) banks = 64; // four 256 KB games
    // Bytes beyond the image read as 0xFF, and an image longer than 512 banks is cut to that size.
    const int64_t bytes = int64_t(banks) * ROM_BANK;
    rom = static_cast<uint8_t*>(fe_zalloc(bytes));
    ram = static_cast<uint8_t*>(fe_zalloc(gb_cart_ram_size()));
    // If either allocation fails, everything is released and loading fails.
    if (!rom || !ram) {
        gb_cart_unload();
        return 0;
    }
    std::memset(rom, 0xFF, size_t(bytes));
    std::memcpy(rom, image, size_t(size < bytes ? size : bytes));
    rom_banks = banks;
    ram_banks = gb_cart_ram_size() / RAM_BANK;
    rom_base_bank = 0;
    gb_cart.loaded = 1;
    // The write handler is chosen by gb_mbc_select, not here.
    map_rom(1);
    map_ram(0);
    return 1;
}

// 8 KB for RAM codes 0-2, then 32 KB, 128 KB and 64 KB for codes 3, 4 and 5.
int gb_cart_ram_size() {
    return RAM_BANK * GB_CART_RAM_UNITS[ram_code()];
}

// Returns to the two-bank empty ROM with no RAM and re-maps, so the bus stops pointing into freed
// memory.
void gb_cart_unload() {
    gb_cart.loaded = 0;
    if (rom != empty_rom) fe_free(rom);
    fe_free_if(ram);
    rom = empty_rom;
    rom_banks = 2;
    ram = nullptr;
    ram_banks = 1;
    rom_base_bank = 0;
    map_rom(1);
    map_ram(0);
}

int gb_cart_battery_bytes() {
    if (!gb_cart.loaded) return 0;
    // Decided by the raw header byte 0x147 rather than mapper_kind, so a multicart counts by its
    // header's kind.
    switch (rom[0x147]) {
    case 0x06: // MBC2: 512 half-bytes, one to a byte
    case 0x22: // MBC7: the serial EEPROM's 256 words
        return 512;
    case 0x03:
    case 0x09:
    case 0x10:
    case 0x13:
    case 0x1B:
    case 0x1E:
    case 0xFE:
    case 0xFF: return gb_cart_ram_size();
    default: return 0; // no battery, or one that keeps only the clock (0x0F)
    }
}

int gb_cart_is_loaded() {
    return gb_cart.loaded;
}
// block is a bank number, and the current bank is re-mapped relative to it.
void gb_cart_set_rom_base(int block) {
    rom_base_bank = block;
    map_rom(rom_bank);
}
uint8_t* gb_cart_ram() {
    return ram_buffer();
}
int gb_cart_rom_bank_count() {
    return rom_banks;
}
int gb_cart_ram_bank_count() {
    return ram_banks;
}

// ---- Controllers ------------------------------------------------------------------------------

void gb_mbc_reset() {
    rom_base_bank = 0;
    mbc1_mode = 1;
    mbc1_reg = 0;
    huc1_mode = 1;
    huc1_reg = 0;
    mbc5_bank = 1; // both bytes, so bit 8 never outlives a load or reset
    std::memset(&eeprom, 0, sizeof eeprom);
    gb_mbc_ram_on = 1;
    if (gb_cart.loaded && gb_cart.mapper_kind == 0xFD) gb_mbc_ram_on = 0;
    map_rom(1);
    map_ram(0);
    if (gb_cart.loaded) gb_mbc_select();
}

// Kinds with no controller here, ROM-only among them, get a no-op hook, so their writes do
// nothing.
void gb_mbc_select() {
    const int k = gb_cart.mapper_kind;
    if (is_mbc1(k))
        write_handler = mbc1_write;
    else if (k == 0x05 || k == 0x06)
        write_handler = mbc2_write;
    else if (is_mbc3(k))
        write_handler = mbc3_write;
    else if (is_mbc5(k))
        write_handler = mbc5_write;
    else if (k == 0x22)
        write_handler = mbc7_write;
    else if (k == 0xFE)
        write_handler = huc3_write;
    else if (k == 0xFF)
        write_handler = huc1_write;
    else if (k == GB_MAPPER_MULTICART)
        write_handler = multicart_write;
    else
        write_handler = fe_nop_hook<uint32_t, uint8_t>;
}

void gb_mbc_write(uint32_t address, uint8_t value) {
    // The address is cut to 15 bits, the range 0x0000-0x7FFF that the region helpers decode.
    if (write_handler) write_handler(address & 0x7FFF, value);
}

// Reached for 0xA000-0xBFFF while cart RAM is off. MBC3 returns a clock register only when it is
// latched and selected (8-12), and 0 otherwise. HuC3 and kind 0xFD read 1, and other kinds 0xFF.
uint8_t gb_mbc_read_extra(uint32_t a) {
    const int k = gb_cart.mapper_kind;
    if (is_mbc3(k)) {
        if (gb_rtc_latch && gb_rtc_select >= 8 && gb_rtc_select <= 12)
            return gb_rtc_regs[gb_rtc_select - 8];
        return 0;
    }
    if (k == 0x22) {
        // Bits 15 and 13 are always set in this range, so only bits 4-7 of the low byte vary:
        // 0xB025 gives key 0xA020, the low byte of the X tilt. 0x20/0x30 and 0x40/0x50 are the low
        // and high bytes of axes 1 and 0, and 0x80 is the EEPROM's data out. Higher keys read 0xFF
        // and the remaining lower ones 0.
        const uint32_t key = a & 0xA0F0;
        if (key > 0xA080) return 0xFF;
        switch (key) {
        case 0xA020: return uint8_t(gb_mbc7_read_tilt(1));
        case 0xA030: return uint8_t(gb_mbc7_read_tilt(1) >> 8);
        case 0xA040: return uint8_t(gb_mbc7_read_tilt(0));
        case 0xA050: return uint8_t(gb_mbc7_read_tilt(0) >> 8);
        case 0xA080: return eeprom.data_out;
        default: return 0;
        }
    }
    if (k == 0xFE || k == 0xFD) return 1;
    return 0xFF;
}

void gb_mbc_write_extra(uint32_t a, uint8_t v) {
    // Only the MBC7 EEPROM pin register at key 0xA080 accepts writes.
    if (gb_cart.mapper_kind == 0x22 && (a & 0xA0F0) == 0xA080) eeprom_write(v);
}

int gb_mbc7_read_tilt(int axis) {
    // Returns the axis as 12 bits, so -1 comes back as 0xFFF.
    return mbc7_tilt[axis & 1] & 0xFFF;
}

// Packs the controller's registers into one word, or 0 for kinds with nothing to keep. The MBC3
// layout is bits 0-3 select, 4 latch, 5-10 and 11-16 the first two clock registers, 17-21 the
// third, 22-29 the fourth and 30 bit 0 of the fifth.
uint32_t gb_mbc_pack_state() {
    const int k = gb_cart.mapper_kind;
    if (is_mbc1(k)) return uint32_t(mbc1_mode) << 8 | mbc1_reg;
    if (k == 0xFF) return uint32_t(huc1_mode) << 8 | huc1_reg;
    if (is_mbc5(k)) return mbc5_bank;
    if (is_mbc3(k)) {
        const uint8_t* t = gb_rtc_regs;
        return (gb_rtc_select & 0x0Fu) | uint32_t(gb_rtc_latch & 1) << 4 | (t[0] & 0x3Fu) << 5 |
               (t[1] & 0x3Fu) << 11 | (t[2] & 0x1Fu) << 17 | uint32_t(t[3]) << 22 |
               (t[4] & 1u) << 30;
    }
    return 0;
}

// Restores only the register values for the same mapper kind; no bank is re-mapped here, which is
// left to gb_mbc_set_banks.
void gb_mbc_unpack_state(uint32_t w) {
    const int k = gb_cart.mapper_kind;
    if (is_mbc1(k)) {
        mbc1_mode = (w >> 8) & 1;
        mbc1_reg = uint8_t(w);
    } else if (k == 0xFF) {
        huc1_mode = (w >> 8) & 1;
        huc1_reg = uint8_t(w);
    } else if (is_mbc5(k)) {
        mbc5_bank = w & 0xFFFF;
    } else if (is_mbc3(k)) {
        gb_rtc_select = w & 0x0F;
        gb_rtc_latch = (w >> 4) & 1;
        gb_rtc_regs[0] = (w >> 5) & 0x3F;
        gb_rtc_regs[1] = (w >> 11) & 0x3F;
        gb_rtc_regs[2] = (w >> 17) & 0x1F;
        gb_rtc_regs[3] = uint8_t(w >> 22);
        gb_rtc_regs[4] = (w >> 30) & 1;
    }
}

void gb_mbc_set_banks(int rom_index, int ram_index) {
    // The index counts from bank 1 and may come from a file: unsigned, then masked into the ROM.
    map_rom(int((unsigned(rom_index) + 1u) & unsigned(rom_banks - 1)));
    // With 32 ROM banks, index 40 maps bank 41 & 31 = 9, and index -1 maps bank 0.
    map_ram(int(unsigned(ram_index) % unsigned(ram_banks)));
}

void gb_mbc_set_ram_enabled(int on) {
    set_ram_on(on != 0);
}

// Undoes the offset of gb_mbc_set_banks, so passing the result back maps the same bank; the RAM
// index is wrapped into the buffer's banks.
int gb_mbc_rom_index() {
    return rom_bank - 1;
}
int gb_mbc_ram_index() {
    return int(unsigned(ram_bank) % unsigned(ram_banks));
}
