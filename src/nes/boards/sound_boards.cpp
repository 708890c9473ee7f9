// Boards 16, 18, 19, 67, 68 and 69: serial EEPROM, CPU-cycle counters counted a line at a time,
// CHR-ROM name tables, and the boards that carry the Namco 106 and Sunsoft 5B sound chips.
#include "nes/boards/sound_boards.h"

#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/boards/bank_helpers.h"
#include "nes/boards/vrc.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

// Returns the shared board-state area viewed as the caller's own state record. Each board's
// handlers below call it with their own state type.
template <typename T> T& st() {
    return *nesmap_board_state<T>();
}

// ---- Board 16 -------------------------------------------------------------------------------

constexpr uint32_t CRC_16_OUTER = 0x3F15D20D;
// Images whose PRG CRC is in this list keep the first layout but set irq_step, so
// nesmap016_scanline takes 113 CPU cycles per line off the IRQ counter instead of 114.
constexpr uint32_t CRC_16_STEP[] = {0x09499F4D, 0x170250DE, 0x73AC76DB,
                                    0x0BE0A328, 0x19E81461, 0x6C6C2FEB};
// Number of scanlines the reader holds the leading bar value (phase 0) and waits after the last
// bit (phase 2) before it goes idle.
constexpr uint32_t BARCODE_LINES = 600;
// Reads of $6000 per bar bit in phase 1. A stream of L bits therefore lasts 10 × L reads.
constexpr uint32_t BARCODE_READS_PER_BIT = 10;
constexpr uint32_t EEPROM_BYTES = 128;

// Rebuilds the byte the CPU reads from the port: the bar value (8 or 0, bit 3) ORed with the
// EEPROM output (16 or 0, bit 4). Anything that changes either source must call this afterwards.
void refresh_port() {
    Nesmap016State& s = st<Nesmap016State>();
    s.port[0] = static_cast<uint8_t>(s.barcode.current | s.eeprom.data_out);
}

// The EEPROM's contents live in the machine's work RAM. Every access masks the address to 7 bits.
uint8_t* eeprom_bytes() {
    return nes_machine->wram;
}

// The PRG CRC picks the layout. The outer CRC gives variant 1 with the 113-cycle step. Anything
// else gives variant 0, where the step comes from CRC_16_STEP. Both layouts then start from the
// first and last PRG banks, with the outer, inner and IRQ registers cleared.
void nesmap016_reset() {
    Nesmap016State& s = st<Nesmap016State>();
    const uint32_t crc = nes_cart_prg_crc();
    if (crc == CRC_16_OUTER) {
        s.variant = 1;
        s.irq_step = 1;
    } else {
        s.variant = 0;
        s.irq_step = 0;
        for (uint32_t c : CRC_16_STEP)
            if (crc == c) s.irq_step = 1;
    }
    if (s.variant == 0) {
        // Only variant 0 has the read port. CPU slot 3 is pointed at s.port, and the EEPROM
        // output, the bar value and the port byte start at 0.
        nesmap_point_cpu_slot(3, s.port);
        s.eeprom.data_out = 0;
        s.barcode.current = 0;
        s.barcode.active = 0;
        s.port[0] = 0;
    }
    nesmap_map_prg_first_last();
    s.outer[0] = s.outer[1] = 0;
    s.inner = 0;
    s.irq_enable = 0;
    s.irq_counter = 0;
    s.irq_latch = 0;
}

// h1 is the most recent earlier write and h4 the oldest of the four kept in history.
bool history_is(const Nesmap016Eeprom& e, uint8_t h4, uint8_t h3, uint8_t h2, uint8_t h1) {
    return e.history[3] == h4 && e.history[2] == h3 && e.history[1] == h2 && e.history[0] == h1;
}

// One write of the EEPROM control register: bit 5 clock, bit 6 data, bit 7 read enable. The
// last four values written decide what the new one means.
void nesmap016_eeprom_write(uint8_t d) {
    Nesmap016State& s = st<Nesmap016State>();
    Nesmap016Eeprom& e = s.eeprom;
    const uint8_t h1 = e.history[0], h2 = e.history[1];
    // Writing $80 on its own abandons any transfer. Both masks become 0, so later data bits and
    // read clocks change nothing until a new start condition.
    if (d == 0x80) {
        e.address = 0;
        e.mode = 0;
        e.write_mask = 0;
        e.read_mask = 0;
    } else if (d == 0 && history_is(e, 0, 0x40, 0x60, 0x20)) {
        // Start condition.
        e.write_mask = 1;
        e.read_mask = 1;
        // The next data bits fill shift from bit 0 upward. Mode 0 means the first complete byte is
        // taken as the address.
        e.shift = 0;
        e.mode = 0;
    } else if (d == 0 && history_is(e, 0, 0x20, 0x60, 0x40)) {
        // Stop condition: nothing to do.
    } else if (h1 == 0x60 && d == 0xE0) {
        // Read clock.
        if (e.mode == 1) {
            // Reads one stored bit per clock, lowest first, because read_mask walks 1, 2, 4 … $80.
            // After eight reads the mask is $100, which no byte matches, so further reads give 0.
            e.data_out = (eeprom_bytes()[e.address & 0x7F] & e.read_mask) ? 16 : 0;
            refresh_port();
            e.read_mask = static_cast<uint16_t>(e.read_mask << 1);
            e.write_mask = 0;
        } else {
            // The first read clock outside mode 1 switches to mode 1. From then on, eight data
            // bits write a byte at the address and read clocks return stored bits.
            e.write_mask = 1;
            e.read_mask = 1;
            e.shift = 0;
            e.mode = 1;
            e.data_out = 0;
            refresh_port();
        }
    } else if (d == 0 && ((h2 == 0 && h1 == 0x20) || history_is(e, 0, 0x40, 0x60, 0x40))) {
        // A data bit, lowest first: 0 after ($00, $20), 1 after ($00, $40, $60, $40).
        const bool one = h1 == 0x40;
        // write_mask marks the bit being filled. Once it is 0, after a full byte or after $80,
        // ORing or clearing it leaves shift unchanged.
        if (one)
            e.shift = static_cast<uint8_t>(e.shift | e.write_mask);
        else
            e.shift = static_cast<uint8_t>(e.shift & ~e.write_mask);
        // On the eighth bit the byte is complete. In mode 1 it is stored at the current address.
        // Otherwise its low 7 bits become the address.
        if (e.write_mask == 0x80) {
            if (e.mode == 1)
                eeprom_bytes()[e.address & 0x7F] = e.shift;
            else
                e.address = e.shift & 0x7F;
            e.write_mask = 0;
        } else {
            e.write_mask = static_cast<uint16_t>(e.write_mask << 1);
        }
        // A data bit ends any read sequence. Later read clocks in mode 1 then output 0 until a new
        // start condition or a read clock outside mode 1 resets the mask.
        e.read_mask = 0;
    }
    // Every write enters the history, even one that matched no pattern, so the patterns above
    // always see the four writes before this one.
    e.history[3] = e.history[2];
    e.history[2] = e.history[1];
    e.history[1] = e.history[0];
    e.history[0] = d;
}

// Register 10 sets the enable bit and reloads the counter from the latch, while 11 and 12 set the
// latch's low and high bytes. Example: 11 ← $34, 12 ← $12, then 10 ← 1 starts counting down from
// $1234 cycles.
void irq_write_16(uint32_t reg, uint8_t value) {
    Nesmap016State& s = st<Nesmap016State>();
    switch (reg) {
    case 10:
        s.irq_enable = value & 1;
        s.irq_counter = s.irq_latch;
        break;
    case 11: s.irq_latch = static_cast<uint16_t>((s.irq_latch & 0xFF00) | value); break;
    case 12: s.irq_latch = static_cast<uint16_t>((s.irq_latch & 0x00FF) | value << 8); break;
    default: break;
    }
}

// The low four address bits pick the register: 0-7 are the CHR slots, 8 the 16 KB bank at $8000, 9
// mirroring, 10-12 the IRQ and 13 the EEPROM. 14 and 15 are ignored. Variant 0 reaches this from
// both the $6000 and the $8000 write paths.
void nesmap016_fcg_write(uint32_t address, uint8_t value) {
    const uint32_t reg = address & 15;
    if (reg < 8) {
        nesmap_set_chr_slot(reg, value);
    } else if (reg == 8) {
        nesmap_map_prg_16k_8000(value);
    } else if (reg == 9) {
        nesmap_mirroring_by_value(value);
    } else if (reg <= 12) {
        irq_write_16(reg, value);
    } else if (reg == 13) {
        nesmap016_eeprom_write(value);
    }
}

// Each outer bit selects a 16-bank half of PRG. Example: inner 3 with outer[0] = 1 maps bank 19 at
// $8000, and outer[1] = 1 maps bank 31 at $C000.
void map_16_outer() {
    const Nesmap016State& s = st<Nesmap016State>();
    nesmap_map_prg_16k_8000(s.inner + s.outer[0] * 16u);
    nesmap_map_prg_16k_c000(15 + s.outer[1] * 16u);
}

// The outer-bank layout: registers on address & 15 from $8000 on.
void nesmap016_outer_write(uint32_t address, uint8_t value) {
    Nesmap016State& s = st<Nesmap016State>();
    const uint32_t reg = address & 15;
    // Registers 0-3 set the outer bit for the $8000 window and 4-7 for the $C000 window. Each
    // write remaps only its own window.
    if (reg < 4) {
        s.outer[0] = value & 1;
        nesmap_map_prg_16k_8000(s.inner + s.outer[0] * 16u);
    } else if (reg < 8) {
        s.outer[1] = value & 1;
        nesmap_map_prg_16k_c000(15 + s.outer[1] * 16u);
    } else if (reg == 8) {
        s.inner = value;
        map_16_outer();
    } else if (reg == 9) {
        nesmap_mirroring_by_value(value);
    } else if (reg <= 12) {
        irq_write_16(reg, value);
    }
}

// Variant 1 sends every ROM write to the outer registers and, unlike variant 0, takes no writes
// below $8000.
void nesmap016_write_rom(uint32_t address, uint8_t value) {
    if (st<Nesmap016State>().variant == 1)
        nesmap016_outer_write(address, value);
    else
        nesmap016_fcg_write(address, value);
}

void nesmap016_write_sram(uint32_t address, uint8_t value) {
    if (st<Nesmap016State>().variant == 0) nesmap016_fcg_write(address, value);
}

// Counts reads of $6000 only while a stream is in phase 1. Every tenth read presents the next bar
// bit. After the last bit the bar value goes to 8 and phase 2 begins.
void nesmap016_read_notify(uint32_t address) {
    Nesmap016State& s = st<Nesmap016State>();
    Nesmap016Barcode& b = s.barcode;
    if (!b.active || b.phase != 1 || address != 0x6000) return;
    if (++b.counter < BARCODE_READS_PER_BIT) return;
    b.counter = 0;
    if (b.position < b.length && b.position < NESMAP016_BARCODE_BITS) {
        b.current = b.bits[b.position++];
    } else {
        b.current = 8;
        b.phase = 2;
    }
    refresh_port();
}

// Called once per scanline. Phase 0 holds the bar value at 8 for 600 lines, then phase 1 starts.
// Phase 2 waits 600 lines, then clears the value and stops the reader.
void nesmap016_scanline(uint32_t) {
    Nesmap016State& s = st<Nesmap016State>();
    Nesmap016Barcode& b = s.barcode;
    if (b.active) {
        if (b.phase == 0) {
            b.current = 8;
            if (++b.counter >= BARCODE_LINES) {
                b.phase = 1;
                b.counter = 0;
            }
            refresh_port();
        } else if (b.phase == 2 && ++b.counter >= BARCODE_LINES) {
            b.current = 0;
            b.active = 0;
            b.counter = 0;
            refresh_port();
        }
    }
    if (s.irq_enable) {
        // The IRQ counter holds CPU cycles. Example with step 114: 300 becomes 186, then 72, and
        // on the third line it fires, after which the counter is 0 and the IRQ is disabled.
        const uint32_t step = s.irq_step ? 113 : 114;
        if (s.irq_counter <= step) {
            nes_cpu_irq_latched();
            s.irq_counter = 0;
            s.irq_enable = 0;
        } else {
            s.irq_counter -= step;
        }
    }
}

// EAN-8 bar patterns of the left-hand digits; the right-hand ones are their complements.
constexpr uint8_t EAN_LEFT[10] = {0x0D, 0x19, 0x13, 0x3D, 0x23, 0x31, 0x2F, 0x3B, 0x37, 0x0B};
// Blank bits placed before and after the code.
constexpr uint32_t BARCODE_QUIET = 32;

// Appends the low `width` bits of the pattern, highest first, as 8 for a bar and 0 for a space.
// Bits past NESMAP016_BARCODE_BITS are dropped.
void barcode_put(Nesmap016Barcode& b, uint32_t pattern, uint32_t width) {
    for (uint32_t i = width; i-- > 0;)
        if (b.length < NESMAP016_BARCODE_BITS) b.bits[b.length++] = ((pattern >> i) & 1) ? 8 : 0;
}

// Encodes the low seven decimal digits of the number and their check digit as an EAN-8 bar
// stream and starts the reader.
void nesmap016_barcode_input(uint32_t number) {
    Nesmap016Barcode& b = st<Nesmap016State>().barcode;
    uint32_t digits[8];
    uint32_t n = number;
    // Splits the number into seven digits, most significant first, so digits above the seventh are
    // lost. Example: 1234567 gives 1, 2, 3, 4, 5, 6, 7.
    for (int i = 6; i >= 0; i--) {
        digits[i] = n % 10;
        n /= 10;
    }
    // Even positions weigh 3 and odd positions 1. For 1234567 the sum is 3+2+9+4+15+6+21 = 60, so
    // the check digit is (10 − 0) % 10 = 0.
    uint32_t sum = 0;
    for (int i = 0; i < 7; i++)
        sum += digits[i] * ((i & 1) ? 1 : 3);
    digits[7] = (10 - sum % 10) % 10;
    // The stream is 32 blank bits, the guard 101, four 7-bit left digits, the middle 01010, four
    // complemented right digits, the guard and 32 blank bits: 131 bits in all.
    b.length = 0;
    barcode_put(b, 0, BARCODE_QUIET);
    barcode_put(b, 0x5, 3);
    for (int i = 0; i < 4; i++)
        barcode_put(b, EAN_LEFT[digits[i]], 7);
    barcode_put(b, 0x0A, 5);
    for (int i = 4; i < 8; i++)
        barcode_put(b, ~EAN_LEFT[digits[i]] & 0x7F, 7);
    barcode_put(b, 0x5, 3);
    barcode_put(b, 0, BARCODE_QUIET);
    // Setting active starts phase 0 on the next scanline, with reading from bit 0.
    b.position = 0;
    b.phase = 0;
    b.counter = 0;
    b.active = 1;
}

// ---- Board 18 -------------------------------------------------------------------------------

constexpr uint32_t CRC_18_RELOAD = 0x424EC0A6;

// Only the listed CRC sets variant 1, which makes the counter reload 114 after an IRQ. The prg
// copies match the initial banks, so later nibble writes change only their own half.
void nesmap018_reset() {
    Nesmap018State& s = st<Nesmap018State>();
    if (nes_cart_prg_crc() == CRC_18_RELOAD) s.variant = 1;
    const uint32_t last = nes_mapper->prg_8k_count - 1;
    nes_mapper->set_prg_x4(0, 1, last - 1, last);
    s.prg[0] = 0;
    s.prg[1] = 1;
    s.prg[2] = static_cast<uint8_t>(last - 1);
    for (uint8_t& r : s.chr)
        r = 0;
    s.latch = 0;
    s.counter = 0;
}

void nesmap018_write_rom(uint32_t address, uint8_t value) {
    Nesmap018State& s = st<Nesmap018State>();
    const bool high = address & 1;
    // The CHR registers sit at $A000-$D003, with low 12 bits 0-3, two slots per 4 KB step and
    // address bit 1 choosing the slot. Example: $B002 gives 2 × 1 + 1 = slot 3, and $B003 sets
    // that slot's high nibble.
    if (address >= 0xA000 && address <= 0xD003 && (address & 0x0FFF) <= 3) {
        const uint32_t k = 2 * ((address - 0xA000) >> 12) + ((address >> 1) & 1);
        nesmap_set_nibble(&s.chr[k], high, value);
        nesmap_set_chr_slot(k, s.chr[k]);
        return;
    }
    switch (address) {
    case 0x8000:
    case 0x8001:
        nesmap_set_nibble(&s.prg[0], high, value);
        nes_mapper->set_prg_8000(s.prg[0]);
        break;
    case 0x8002:
    case 0x8003:
        nesmap_set_nibble(&s.prg[1], high, value);
        nes_mapper->set_prg_a000(s.prg[1]);
        break;
    case 0x9000:
    case 0x9001:
        nesmap_set_nibble(&s.prg[2], high, value);
        nes_mapper->set_prg_c000(s.prg[2]);
        break;
    // Each of $E000-$E003 sets one nibble of the 16-bit latch, $E000 the lowest. The counter only
    // takes the latch on a write to $F000.
    case 0xE000:
    case 0xE001:
    case 0xE002:
    case 0xE003: {
        const uint32_t shift = 4 * (address & 3);
        s.latch = static_cast<uint16_t>((s.latch & ~(0xFu << shift)) | (value & 0xFu) << shift);
        break;
    }
    case 0xF000: s.counter = s.latch; break;
    case 0xF001: s.enable = value & 1; break;
    // Values 0 and 1 go to the mapper's mirroring setter. Both 2 and 3 select one-screen page 0.
    case 0xF002:
        switch (value & 3) {
        case 0: nes_mapper->set_mirroring(0); break;
        case 1: nes_mapper->set_mirroring(1); break;
        default: nesmap_one_screen(0); break;
        }
        break;
    default: break;
    }
}

// Subtracts 113 cycles per line. At 113 or less the IRQ fires and counting stops until $F001 is
// written again.
void nesmap018_scanline(uint32_t) {
    Nesmap018State& s = st<Nesmap018State>();
    if (!s.enable) return;
    if (s.counter > 113) {
        s.counter -= 113;
    } else {
        nes_cpu_irq();
        s.counter = s.variant ? 114 : 0;
        s.enable = 0;
    }
}

// ---- Board 19 (Namco 106) -------------------------------------------------------------------

constexpr uint32_t CRC_19_V1 = 0x761CCFB5;
// CRCs in this list get variant 2, where $4800 and $F800 reach a 128-byte RAM window in work RAM
// instead of the sound chip.
constexpr uint32_t CRC_19_V2[] = {0x96533999, 0x429FD177, 0xDD454208, 0xB1B9E187, 0xAF15338F};
// An image with this CRC adds 100 cycles per line to the counter.
constexpr uint32_t CRC_19_100 = 0xB62A7B71;

// The variant 2 check runs last, so it overrides the variant 1 check. When at least eight 1 KB CHR
// pages exist, the last eight fill the PPU slots.
void nesmap019_reset() {
    Nesmap019State& s = st<Nesmap019State>();
    const uint32_t crc = nes_cart_prg_crc();
    s.variant = 0;
    s.cycles_per_line = 113;
    if (crc == CRC_19_V1) {
        s.variant = 1;
        s.cycles_per_line = 112;
    } else if (crc == CRC_19_100) {
        s.cycles_per_line = 100;
    }
    for (uint32_t c : CRC_19_V2)
        if (crc == c) s.variant = 2;
    nes_apu_install_chips(NES_CHIP_N106);
    nesmap_map_prg_first_last();
    const uint32_t chr = nes_mapper->chr_1k_count;
    if (chr >= 8)
        nes_mapper->set_chr_x8(chr - 8, chr - 7, chr - 6, chr - 5, chr - 4, chr - 3, chr - 2,
                               chr - 1);
    s.flag_a = 0;
    s.flag_b = 0;
    s.ram_address = 0;
}

void nesmap019_write_rom(uint32_t address, uint8_t value) {
    Nesmap019State& s = st<Nesmap019State>();
    const uint32_t a = address & 0xF800;
    // $8000-$BFFF holds eight CHR registers, 2 KB apart. A value of $E0 or more selects PPU RAM
    // instead, unless the flag is set (flag_a for slots 0-3, flag_b for 4-7). Example: $A800 is
    // slot 5, which is ruled by flag_b.
    if (a <= 0xB800) {
        const uint32_t k = (a - 0x8000) >> 11;
        const uint8_t flag = k < 4 ? s.flag_a : s.flag_b;
        if (value < 0xE0 || flag)
            nesmap_set_chr_slot(k, value);
        else
            nes_mapper->set_ppu_page_ram(k, k);
        return;
    }
    // $C000-$DFFF holds the four name-table registers. Values below $E0 pick a CHR-ROM page, and
    // higher ones pick internal RAM page value & 1.
    if (a <= 0xD800) {
        const uint32_t k = (a - 0xC000) >> 11;
        if (value < 0xE0) {
            const NesMapPageOp ops[4] = {nes_mapper->set_nt_rom_0, nes_mapper->set_nt_rom_1,
                                         nes_mapper->set_nt_rom_2, nes_mapper->set_nt_rom_3};
            ops[k](value);
        } else {
            nes_mapper->set_ppu_page_ram(8 + k, value & 1);
        }
        return;
    }
    // The PRG registers keep six bits. $E800 also takes the CHR RAM flags from bits 6 and 7.
    switch (a) {
    case 0xE000: nes_mapper->set_prg_8000(value & 0x3F); break;
    case 0xE800:
        nes_mapper->set_prg_a000(value & 0x3F);
        s.flag_a = (value >> 6) & 1;
        s.flag_b = (value >> 7) & 1;
        break;
    case 0xF000: nes_mapper->set_prg_c000(value & 0x3F); break;
    default:
        // Only the exact address $F800 counts. Variant 2 takes it as the RAM address, and other
        // variants pass it to the sound chip.
        if (address == 0xF800) {
            if (s.variant == 2)
                s.ram_address = value;
            else
                nes_apu_write_expansion(0xF800, value);
        }
        break;
    }
}

// With bit 7 set, the address steps through its low 7 bits and wraps while keeping bit 7. Example:
// $FF becomes $80.
void advance_ram_address(Nesmap019State& s) {
    if (s.ram_address & 0x80)
        s.ram_address = static_cast<uint8_t>(0x80 | ((s.ram_address + 1) & 0x7F));
}

// $5000-$57FF sets the counter's low byte. $5800-$5FFF sets the high seven bits and the enable
// bit, and variants 1 and 2 then add one.
void nesmap019_write_expansion(uint32_t address, uint8_t value) {
    Nesmap019State& s = st<Nesmap019State>();
    if (address == 0x4800) {
        if (s.variant == 2) {
            nes_machine->wram[s.ram_address & 0x7F] = value;
            advance_ram_address(s);
        } else {
            nes_apu_write_expansion(0x4800, value);
        }
    } else if (address >= 0x5000 && address <= 0x57FF) {
        s.counter = (s.counter & 0x7F00) | value;
    } else if (address >= 0x5800 && address <= 0x5FFF) {
        s.counter = (s.counter & 0x00FF) | uint32_t(value & 0x7F) << 8;
        s.enable = (value >> 7) & 1;
        if (s.variant == 1 || s.variant == 2) s.counter++;
    }
}

// Reads return the counter's halves or the $4800 data. Any other address returns its own high
// byte.
uint8_t nesmap019_read_expansion(uint32_t address) {
    Nesmap019State& s = st<Nesmap019State>();
    if (address == 0x4800) {
        if (s.variant != 2) return nes_apu_read_expansion(0x4800);
        const uint8_t v = nes_machine->wram[s.ram_address & 0x7F];
        advance_ram_address(s);
        return v;
    }
    if (address >= 0x5000 && address <= 0x57FF) return static_cast<uint8_t>(s.counter);
    if (address >= 0x5800 && address <= 0x5FFF)
        return static_cast<uint8_t>((s.counter >> 8) & 0x7F);
    return static_cast<uint8_t>(address >> 8);
}

// Counts up by cycles_per_line. Once within one line of $7FFF it clamps there and raises the IRQ,
// which then repeats every enabled line. Example with 113: $7F71 is below $7F8E, so the next
// line's $7FE2 fires.
void nesmap019_scanline(uint32_t) {
    Nesmap019State& s = st<Nesmap019State>();
    if (!s.enable) return;
    s.counter += s.cycles_per_line;
    if (s.counter >= 0x7FFF - s.cycles_per_line) {
        s.counter = 0x7FFF;
        nes_cpu_irq();
    }
}

// ---- Board 67 (Sunsoft-3) -------------------------------------------------------------------

void nesmap067_reset() {
    // Clears the counter, enable and reload before any write.
    Nesmap067State& s = st<Nesmap067State>();
    nesmap_map_prg_first_last();
    const uint32_t n = nes_mapper->prg_8k_count;
    nes_mapper->set_chr_x8(0, 1, 2, 3, n - 4, n - 3, n - 2, n - 1);
    s.counter = 0;
    s.enable = 0;
    s.reload = 0;
}

void nesmap067_write_rom(uint32_t address, uint8_t value) {
    Nesmap067State& s = st<Nesmap067State>();
    switch (address & 0xF800) {
    case 0x8800:
    case 0x9800:
    case 0xA800:
    case 0xB800: {
        // Each 2 KB register fills two 1 KB slots. Example: value 5 written at $9800 sets slots 2
        // and 3 to pages 10 and 11.
        const uint32_t k = 2 * (((address & 0xF800) - 0x8800) >> 12);
        nesmap_set_chr_slot(k, 2u * value);
        nesmap_set_chr_slot(k + 1, 2u * value + 1);
        break;
    }
    // A write loads the counter from the previously written value and keeps the new value as the
    // next reload.
    case 0xC800:
        s.counter = s.reload;
        s.reload = value;
        break;
    case 0xD800: s.enable = value & 0x10; break;
    case 0xE800: nesmap_mirroring_by_value(value); break;
    case 0xF800: nesmap_map_prg_16k_8000(value); break;
    default: break;
    }
}

void nesmap067_scanline(uint32_t line) {
    Nesmap067State& s = st<Nesmap067State>();
    if (!s.enable || line > 239 || !nesmap_rendering_on()) return;
    s.counter = static_cast<uint8_t>(s.counter - 1);
    if (s.counter == 0xF6) {
        s.counter = s.reload;
        nes_cpu_irq();
    }
}

// ---- Board 68 (Sunsoft-4) -------------------------------------------------------------------

void nesmap068_sync_nt() {
    // With ROM name tables off, the mode drives plain mirroring. With them on, each table becomes
    // CHR page 128 + register, laid out by mode. Example: nt[0] = 3 gives page 131.
    const Nesmap068State& s = st<Nesmap068State>();
    if (!s.rom_nt) {
        nesmap_mirroring_by_value(s.mode);
        return;
    }
    const uint32_t r0 = 128u + s.nt[0], r1 = 128u + s.nt[1];
    uint32_t t[4];
    switch (s.mode & 3) {
    case 0: t[0] = r0, t[1] = r1, t[2] = r0, t[3] = r1; break;
    case 1: t[0] = r0, t[1] = r0, t[2] = r1, t[3] = r1; break;
    case 2: t[0] = t[1] = t[2] = t[3] = r0; break;
    default: t[0] = t[1] = t[2] = t[3] = r1; break;
    }
    NesMapper& m = *nes_mapper;
    m.set_nt_rom_0(t[0]);
    m.set_nt_rom_1(t[1]);
    m.set_nt_rom_2(t[2]);
    m.set_nt_rom_3(t[3]);
}

void nesmap068_write_rom(uint32_t address, uint8_t value) {
    Nesmap068State& s = st<Nesmap068State>();
    switch (address & 0xF000) {
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000: {
        const uint32_t k = 2 * (((address & 0xF000) - 0x8000) >> 12);
        nesmap_set_chr_slot(k, 2u * value);
        nesmap_set_chr_slot(k + 1, 2u * value + 1);
        break;
    }
    case 0xC000:
        s.nt[0] = value;
        nesmap068_sync_nt();
        break;
    case 0xD000:
        s.nt[1] = value;
        nesmap068_sync_nt();
        break;
    // Bit 4 turns ROM name tables on and bits 0-1 pick the layout. Each of these writes re-applies
    // the name tables at once.
    case 0xE000:
        s.rom_nt = (value >> 4) & 1;
        s.mode = value & 3;
        nesmap068_sync_nt();
        break;
    case 0xF000: nesmap_map_prg_16k_8000(value); break;
    default: break;
    }
}

// ---- Board 69 (FME-7) -----------------------------------------------------------------------

constexpr uint32_t CRC_69_NO_6000 = 0xAD28AEF6;

// Only the listed CRC sets variant 1, which ignores command 8. The command register keeps its
// value across reset.
void nesmap069_reset() {
    Nesmap069State& s = st<Nesmap069State>();
    s.variant = nes_cart_prg_crc() == CRC_69_NO_6000 ? 1 : 0;
    nes_apu_install_chips(NES_CHIP_5B);
    nesmap_map_prg_first_last();
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    s.control = 0;
    s.counter = 0;
}

void nesmap069_write_rom(uint32_t address, uint8_t value) {
    Nesmap069State& s = st<Nesmap069State>();
    // $8000-$9FFF selects a command and $A000-$BFFF supplies its value. $C000-$FFFF goes to the
    // sound chip.
    switch (address & 0xE000) {
    case 0x8000: s.command = value; return;
    case 0xA000: break;
    default: nes_apu_write_expansion(address, value); return;
    }
    const uint32_t command = s.command & 15;
    if (command < 8) {
        nesmap_set_chr_slot(command, value);
        return;
    }
    switch (command) {
    case 8:
        // A bank reaches $6000 only when bit 6 is clear and the variant is not 1.
        if (!(value & 0x40) && s.variant != 1) nes_mapper->set_prg_6000(value & 0x3F);
        break;
    case 9: nes_mapper->set_prg_8000(value); break;
    case 10: nes_mapper->set_prg_a000(value); break;
    case 11: nes_mapper->set_prg_c000(value); break;
    case 12: nesmap_mirroring_by_value(value); break;
    case 13: s.control = value; break;
    // Commands 14 and 15 set the counter's low and high bytes.
    case 14: s.counter = (s.counter & 0xFF00) | value; break;
    default: s.counter = (s.counter & 0x00FF) | uint32_t(value) << 8; break;
    }
}

// Any nonzero control value enables counting, 113 cycles per line. Control stays set after the IRQ
// and the counter stays 0, so it fires again every line until control is rewritten.
void nesmap069_scanline(uint32_t) {
    Nesmap069State& s = st<Nesmap069State>();
    if (!s.control) return;
    if (s.counter > 113) {
        s.counter -= 113;
    } else {
        nes_cpu_irq();
        s.counter = 0;
    }
}

} // namespace

// Clears the name-table registers and the ROM name-table bit, and maps the first and last PRG
// banks.
void nesmap068_reset() {
    Nesmap068State& s = st<Nesmap068State>();
    nesmap_map_prg_first_last();
    s.nt[0] = s.nt[1] = 0;
    s.rom_nt = 0;
    s.mode = 0;
}

void nesmap_install_016() {
    NesMapper& m = *nes_mapper;
    m.reset = nesmap016_reset;
    m.write_rom = nesmap016_write_rom;
    m.write_sram = nesmap016_write_sram;
    m.read_notify = nesmap016_read_notify;
    m.scanline = nesmap016_scanline;
    // Lets a caller feed a number that board 16 turns into a bar stream.
    m.barcode_input = nesmap016_barcode_input;
}

void nesmap_install_018() {
    nes_mapper->reset = nesmap018_reset;
    nes_mapper->write_rom = nesmap018_write_rom;
    nes_mapper->scanline = nesmap018_scanline;
}

void nesmap_install_019() {
    NesMapper& m = *nes_mapper;
    m.reset = nesmap019_reset;
    m.read_expansion = nesmap019_read_expansion;
    m.write_expansion = nesmap019_write_expansion;
    m.write_rom = nesmap019_write_rom;
    m.scanline = nesmap019_scanline;
}

void nesmap_install_067() {
    nes_mapper->reset = nesmap067_reset;
    nes_mapper->write_rom = nesmap067_write_rom;
    nes_mapper->scanline = nesmap067_scanline;
}

void nesmap_install_068() {
    nes_mapper->reset = nesmap068_reset;
    nes_mapper->write_rom = nesmap068_write_rom;
}

void nesmap_install_069() {
    nes_mapper->reset = nesmap069_reset;
    nes_mapper->write_rom = nesmap069_write_rom;
    nes_mapper->scanline = nesmap069_scanline;
}

void nesmap018_restore_state() {
    Nesmap018State& s = st<Nesmap018State>();
    uint32_t page;
    // Rebuilds the nibble registers from the restored mapping, PRG slots 4-6 and CHR slots 0-7.
    // Later nibble writes then combine with the restored banks.
    for (uint32_t i = 0; i < 3; i++)
        if (nesmap_prg_page_of(4 + i, &page)) s.prg[i] = static_cast<uint8_t>(page);
    for (uint32_t k = 0; k < 8; k++)
        if (nesmap_chr_rom_page_of(k, &page)) s.chr[k] = static_cast<uint8_t>(page);
}

// Re-applies the name tables from the loaded registers.
void nesmap068_restore_state() {
    nesmap068_sync_nt();
}

// Five bytes: the IRQ counter (16 bits), the enable, and the latch (16 bits).
void nesmap016_save_state(uint8_t* b) {
    const Nesmap016State& s = st<Nesmap016State>();
    nesmap_put16(b, s.irq_counter);
    b[2] = s.irq_enable;
    nesmap_put16(b + 3, s.irq_latch);
}

// Masks enable to bit 0, as register 10 does.
void nesmap016_load_state(const uint8_t* b) {
    Nesmap016State& s = st<Nesmap016State>();
    s.irq_counter = nesmap_get16(b);
    s.irq_enable = b[2] & 1;
    s.irq_latch = static_cast<uint16_t>(nesmap_get16(b + 3));
}

// Three bytes: the counter (16 bits) and the enable.
void nesmap018_save_state(uint8_t* b) {
    const Nesmap018State& s = st<Nesmap018State>();
    nesmap_put16(b, s.counter);
    b[2] = s.enable;
}

void nesmap018_load_state(const uint8_t* b) {
    Nesmap018State& s = st<Nesmap018State>();
    s.counter = nesmap_get16(b);
    s.enable = b[2] & 1;
}

// Five bytes: the counter, the enable, flag_b and the RAM address.
void nesmap019_save_state(uint8_t* b) {
    const Nesmap019State& s = st<Nesmap019State>();
    nesmap_put16(b, s.counter);
    b[2] = s.enable;
    b[3] = s.flag_b;
    b[4] = s.ram_address;
}

void nesmap019_load_state(const uint8_t* b) {
    Nesmap019State& s = st<Nesmap019State>();
    s.counter = nesmap_get16(b) & 0x7FFF;
    s.enable = b[2] & 1;
    // Both flags are set from the one saved byte.
    s.flag_a = s.flag_b = b[3] & 1;
    s.ram_address = b[4];
}

void nesmap067_save_state(uint8_t* b) {
    const Nesmap067State& s = st<Nesmap067State>();
    b[0] = s.counter;
    b[1] = s.enable;
    b[2] = s.reload;
}

// Masks enable with $10, the same bit the $D800 write keeps.
void nesmap067_load_state(const uint8_t* b) {
    Nesmap067State& s = st<Nesmap067State>();
    s.counter = b[0];
    s.enable = b[1] & 0x10;
    s.reload = b[2];
}

void nesmap068_save_state(uint8_t* b) {
    const Nesmap068State& s = st<Nesmap068State>();
    b[0] = s.nt[0];
    b[1] = s.nt[1];
    // Packs rom_nt into bit 4 and mode into bits 0-1, the $E000 layout.
    b[2] = static_cast<uint8_t>(s.rom_nt << 4 | s.mode);
}

// Only restores the registers. nesmap068_restore_state then applies them to the name tables.
void nesmap068_load_state(const uint8_t* b) {
    Nesmap068State& s = st<Nesmap068State>();
    s.nt[0] = b[0];
    s.nt[1] = b[1];
    s.rom_nt = (b[2] >> 4) & 1;
    s.mode = b[2] & 3;
}

// Four bytes: the counter (16 bits), the control and the command.
void nesmap069_save_state(uint8_t* b) {
    const Nesmap069State& s = st<Nesmap069State>();
    nesmap_put16(b, s.counter);
    b[2] = s.control;
    b[3] = s.command;
}

void nesmap069_load_state(const uint8_t* b) {
    Nesmap069State& s = st<Nesmap069State>();
    s.counter = nesmap_get16(b);
    s.control = b[2];
    s.command = b[3];
}
