// The VRC family. Nibble registers take the value's low four bits at two addresses; most members
// count lines with an 8-bit counter that reloads from a latch and raises the IRQ when it runs over.
#include "nes/boards/vrc.h"

#include "nes/apu.h"
#include "nes/boards/bank_helpers.h"
#include "nes/boards/discrete.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

// Reference form of nesmap_board_state, so boards use "." on their registers and the templates
// below take any state type with the same member names.
template <typename T> T& st() {
    return *nesmap_board_state<T>();
}

// The second-to-last 8 KB PRG page: with 16 pages it is 14.
uint32_t second_last() {
    return nes_mapper->prg_8k_count - 2;
}

// CHR nibble register k of a board that keeps eight registers, mapped again at once.
void chr_nibble(uint8_t* chr, uint32_t k, bool high, uint8_t value) {
    // k & 7 keeps the index inside the eight registers; the slot is then mapped with the whole
    // register, both nibbles.
    nesmap_set_nibble(&chr[k & 7], high, value);
    nesmap_set_chr_slot(k & 7, chr[k & 7]);
}

// The shared counter rules: a control write stores value & 3 and with bit 1 reloads the counter;
// an acknowledge copies control bit 0 into bit 1.
template <typename T> void vrc_control(T& s, uint8_t value) {
    // Only bits 0 and 1 survive. Bit 1 runs the counter, and vrc_step returns at once without it.
    // Example: 0x07 stores 3 and copies the latch into the counter; 0x01 stores 1 and the counter
    // stays stopped.
    s.control = value & 3;
    if (s.control & 2) s.counter = s.latch;
}
template <typename T> void vrc_acknowledge(T& s) {
    // Control 1 becomes 3 (counting), 2 becomes 0 (stopped), and 3 and 0 stay as they are.
    s.control = static_cast<uint8_t>((s.control & 1) | (s.control & 1) << 1);
}

// One line of the counter: at `fire` it takes the latch and the IRQ is raised (control kept, or
// 3/0 by bit 0 when `rearm`), else it counts up.
template <typename T> void vrc_step(T& s, uint8_t fire, bool rearm, bool latched = false) {
    // With control bit 1 clear the counter holds and no IRQ comes.
    if (!(s.control & 2)) return;
    // Boards pass fire 255, or fire 0, where the counter first wraps 255 to 0. Example: latch 250,
    // fire 255: 251 to 255 takes five lines and the sixth raises and reloads, a period of six.
    // With fire 0 the period is seven.
    if (s.counter == fire) {
        s.counter = s.latch;
        // With rearm, bit 0 decides whether counting goes on (3) or stops (0); without it control
        // is kept, so the counter runs on from the latch.
        if (rearm) s.control = (s.control & 1) ? 3 : 0;
        // latched picks the CPU's latched IRQ entry over the plain one.
        if (latched)
            nes_cpu_irq_latched();
        else
            nes_cpu_irq();
    } else {
        // The cast wraps 255 to 0 even where the state's counter field is wider than a byte.
        s.counter = static_cast<uint8_t>(s.counter + 1);
    }
}

// ---- Board 21 -------------------------------------------------------------------------------

void nesmap021_reset() {
    // The CHR registers are set to 0-7 but no slot is mapped here; a slot changes only at its next
    // nibble write.
    Nesmap021State& s = st<Nesmap021State>();
    nesmap_map_prg_first_last();
    for (uint8_t k = 0; k < 8; k++)
        s.chr[k] = k;
    s.swap = 0;
    s.control = 0;
    s.counter = 0;
    s.latch = 0;
}

// PRG 0: at $8000, or at $C000 in swap mode; the other slot keeps what it had.
void prg0_write(uint8_t swap, uint8_t value) {
    // Bit 1 of the stored swap value alone picks the slot, so 0x02 and 0x03 both send PRG 0 to
    // $C000.
    if (swap & 2)
        nes_mapper->set_prg_c000(value);
    else
        nes_mapper->set_prg_8000(value);
}

void nesmap021_write_rom(uint32_t address, uint8_t value) {
    Nesmap021State& s = st<Nesmap021State>();
    // Besides the top nibble the mask keeps A0-A3, A6 and A7, so several wirings of the select
    // lines decode alike: $B003, $B006 and $B0C0 all reach register 1's high nibble.
    const uint32_t a = address & 0xF0CF;
    const uint32_t block = a & 0xF000;
    if (block >= 0xB000 && block <= 0xE000) {
        // Each block from $B000 to $E000 holds two CHR registers: k is 0, 2, 4 or 6. Example:
        // $D0C0 writes register 5's high nibble.
        const uint32_t k = 2 * ((block - 0xB000) >> 12);
        switch (a & 0x0FFF) {
        case 0x000: chr_nibble(s.chr, k, false, value); break;
        case 0x002:
        case 0x040: chr_nibble(s.chr, k, true, value); break;
        case 0x001:
        case 0x004:
        case 0x080: chr_nibble(s.chr, k + 1, false, value); break;
        case 0x003:
        case 0x006:
        case 0x0C0: chr_nibble(s.chr, k + 1, true, value); break;
        default: break;
        }
        // CHR writes end here, so they never reach the switch below.
        return;
    }
    switch (a) {
    case 0x8000: prg0_write(s.swap, value); break;
    case 0x9000: nesmap_mirroring_by_value(value); break;
    case 0x9002:
    // Only stored: the PRG already mapped stays until the next $8000 write goes through
    // prg0_write.
    case 0x9080: s.swap = value; break;
    case 0xA000: nes_mapper->set_prg_a000(value); break;
    case 0xF000: nesmap_set_nibble(&s.latch, false, value); break;
    case 0xF002:
    case 0xF040: nesmap_set_nibble(&s.latch, true, value); break;
    case 0xF004:
    case 0xF080: vrc_control(s, value); break;
    case 0xF003:
    case 0xF0C0: vrc_acknowledge(s); break;
    default: break;
    }
}

void nesmap021_scanline(uint32_t) {
    // Fire at 0 with rearm: for latch L from 1 to 255 an IRQ comes every 257 - L lines, e.g. every
    // seventh line for latch 250.
    vrc_step(st<Nesmap021State>(), 0, true);
}

// ---- Board 22 -------------------------------------------------------------------------------

void nesmap022_write_rom(uint32_t address, uint8_t value) {
    // Exact addresses only, with no mask, so $8001 or $B002 reach nothing.
    switch (address) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x9000:
        // Values 0 and 1 pass swapped numbers to set_mirroring; values 2 and 3 pick the one-screen
        // pages in reverse.
        switch (value & 3) {
        case 0: nes_mapper->set_mirroring(1); break;
        case 1: nes_mapper->set_mirroring(0); break;
        case 2: nesmap_one_screen(1); break;
        default: nesmap_one_screen(0); break;
        }
        break;
    case 0xA000: nes_mapper->set_prg_a000(value); break;
    // The value's low bit is dropped: 0x05 maps page 2.
    case 0xB000: nesmap_set_chr_slot(0, value >> 1); break;
    case 0xB001: nesmap_set_chr_slot(1, value >> 1); break;
    case 0xC000: nesmap_set_chr_slot(2, value >> 1); break;
    case 0xC001: nesmap_set_chr_slot(3, value >> 1); break;
    case 0xD000: nesmap_set_chr_slot(4, value >> 1); break;
    case 0xD001: nesmap_set_chr_slot(5, value >> 1); break;
    case 0xE000: nesmap_set_chr_slot(6, value >> 1); break;
    case 0xE001: nesmap_set_chr_slot(7, value >> 1); break;
    default: break;
    }
}

// ---- Board 23 -------------------------------------------------------------------------------

void nesmap023_reset() {
    Nesmap021State& s = st<Nesmap021State>();
    // For one PRG checksum the mask keeps only A2 and A3 below the top nibble, so $800D acts as
    // $800C; other carts decode the full address.
    s.mask = nes_cart_prg_crc() == 0x93794634u ? 0xF00C : 0xFFFF;
    nesmap_map_prg_first_last();
    // Unlike board 21, the slots are mapped now to match registers 0-7.
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint8_t k = 0; k < 8; k++)
        s.chr[k] = k;
    s.swap = 0;
    s.control = 0;
    s.counter = 0;
    s.latch = 0;
}

void nesmap023_write_rom(uint32_t address, uint8_t value) {
    Nesmap021State& s = st<Nesmap021State>();
    // A mask of 0 falls back to 0xFFFF.
    const uint32_t a = address & (s.mask ? s.mask : 0xFFFF);
    const uint32_t block = a & 0xF000;
    if (block >= 0xB000 && block <= 0xE000) {
        const uint32_t k = 2 * ((block - 0xB000) >> 12);
        // Under mask 0xF00C only 0x000, 0x004, 0x008 and 0x00C arrive; the A0/A1 cases serve the
        // full mask. Example: $C008 writes register 3's low nibble.
        switch (a & 0x0FFF) {
        case 0x000: chr_nibble(s.chr, k, false, value); break;
        case 0x001:
        case 0x004: chr_nibble(s.chr, k, true, value); break;
        case 0x002:
        case 0x008: chr_nibble(s.chr, k + 1, false, value); break;
        case 0x003:
        case 0x00C: chr_nibble(s.chr, k + 1, true, value); break;
        default: break;
        }
        return;
    }
    switch (a) {
    case 0x8000:
    case 0x8004:
    case 0x8008:
    case 0x800C: prg0_write(s.swap, value); break;
    case 0x9000:
        // A value of 0xFF leaves mirroring unchanged.
        if (value != 0xFF) nesmap_mirroring_by_value(value);
        break;
    // Only bit 1 is kept, the bit prg0_write tests.
    case 0x9008: s.swap = value & 2; break;
    case 0xA000:
    case 0xA004:
    case 0xA008:
    case 0xA00C: nes_mapper->set_prg_a000(value); break;
    case 0xF000: nesmap_set_nibble(&s.latch, false, value); break;
    case 0xF004: nesmap_set_nibble(&s.latch, true, value); break;
    case 0xF008: vrc_control(s, value); break;
    case 0xF00C: vrc_acknowledge(s); break;
    default: break;
    }
}

void nesmap023_scanline(uint32_t) {
    // Fire at 255 with rearm: latch L gives an IRQ every 256 - L lines, e.g. every sixth line for
    // latch 250.
    vrc_step(st<Nesmap021State>(), 255, true);
}

// ---- Boards 24 and 26 (VRC6) ----------------------------------------------------------------

void vrc6_reset() {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    nes_apu_install_chips(NES_CHIP_VRC6);
    nesmap_map_prg_first_last();
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    // variant is left alone: board 24 sets it afterwards and board 26 never reads it.
    s.control = 0;
    s.counter = 0;
    s.latch = 0;
}

void nesmap024_reset() {
    vrc6_reset();
    // One PRG checksum selects variant 1, which only changes the IRQ entry the scanline hook uses.
    st<NesmapVrcIrqState>().variant = nes_cart_prg_crc() == 0xBA6BDD6Au ? 1 : 0;
}

void nesmap024_write_rom(uint32_t address, uint8_t value) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    // A0 and A1 are kept with the top nibble, so $8FF0 acts as $8000.
    const uint32_t a = address & 0xF003;
    switch (a & 0xF000) {
    case 0x8000:
        // Only x000 maps the 16 KB bank; $8001-$8003 are ignored.
        if (a == 0x8000) nesmap_map_prg_16k_8000(value);
        return;
    case 0x9000:
    case 0xA000:
    case 0xB000:
        // $B003 sets mirroring from the value shifted right by two. $9003 and $A003 are dropped,
        // and the other sound registers go to the APU with the unmasked address.
        if (a == 0xB003)
            nesmap_mirroring_by_value(value >> 2);
        else if ((a & 3) != 3)
            nes_apu_write(address, value); // the VRC6 chip decodes the address itself
        return;
    case 0xC000:
        if (a == 0xC000) nes_mapper->set_prg_c000(value);
        return;
    // The slot is the address's low two bits: $D002 sets slot 2 and $E003 slot 7.
    case 0xD000: nesmap_set_chr_slot(a & 3, value); return;
    case 0xE000: nesmap_set_chr_slot(4 + (a & 3), value); return;
    default: break;
    }
    switch (a) {
    // The latch takes the whole byte, unlike the nibble latches of boards 21, 23 and 25.
    case 0xF000: s.latch = value; break;
    case 0xF001: vrc_control(s, value); break;
    case 0xF002: vrc_acknowledge(s); break;
    default: break;
    }
}

void nesmap024_scanline(uint32_t) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    // No rearm: control is kept, so the counter keeps cycling through the latch.
    vrc_step(s, 255, false, s.variant == 1);
}

void nesmap026_reset() {
    vrc6_reset();
}

void nesmap026_write_rom(uint32_t address, uint8_t value) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    // The table exchanges A0 and A1: $D001 sets slot 2 and $D002 slot 1.
    static constexpr uint8_t SWAPPED_SLOTS[4] = {0, 2, 1, 3};
    switch (address) {
    case 0x8000: nesmap_map_prg_16k_8000(value); break;
    case 0xB003:
        // Bit 7 is ignored, and values other than the five listed leave mirroring as it was.
        switch (value & 0x7F) {
        case 0x20: nes_mapper->set_mirroring(1); break;
        case 0x24: nes_mapper->set_mirroring(0); break;
        case 0x28: nesmap_one_screen(0); break;
        case 0x08:
        case 0x2C: nesmap_one_screen(1); break;
        default: break;
        }
        break;
    case 0xC000: nes_mapper->set_prg_c000(value); break;
    case 0xD000:
    case 0xD001:
    case 0xD002:
    case 0xD003: nesmap_set_chr_slot(SWAPPED_SLOTS[address & 3], value); break;
    case 0xE000:
    case 0xE001:
    case 0xE002:
    case 0xE003: nesmap_set_chr_slot(4 + SWAPPED_SLOTS[address & 3], value); break;
    case 0xF000: s.latch = value; break;
    // Only bit 0 is stored, with no reload. The scanline hook runs on either control bit, so 1
    // here starts counting from the current value.
    case 0xF001: s.control = value & 1; break;
    case 0xF002: vrc_control(s, value); break;
    default: break;
    }
    // The board crosses address lines A0 and A1 on their way to the chip.
    const uint32_t chip = (address & ~3u) | (address & 1) << 1 | (address & 2) >> 1;
    // Every write, the bank registers included, reaches the expansion hook after the exchange:
    // $9001 arrives as $9002, $9002 as $9001, and $9003 is unchanged.
    nes_apu_write_expansion(chip, value);
}

void nesmap026_scanline(uint32_t) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    // Either control bit enables counting here, unlike vrc_step, which needs bit 1.
    if (!(s.control & 3)) return;
    // Control is cleared at the fire, so only one IRQ comes until control is written again.
    // Example: latch 250 passes 251, 252, 253 and 254, and the fifth line fires.
    if (s.counter >= 254) {
        s.counter = s.latch;
        s.control = 0;
        nes_cpu_irq();
    } else {
        s.counter = static_cast<uint8_t>(s.counter + 1);
    }
}

// ---- Board 25 -------------------------------------------------------------------------------

constexpr uint32_t CRC_25_AT_ZERO[] = {0xEA74C587, 0x5F82CB7D, 0xA2E68DA8};

void nesmap025_reset() {
    Nesmap025State& s = st<Nesmap025State>();
    s.variant = 0;
    // Any of the three checksums selects variant 1, which moves the IRQ point to 0.
    for (uint32_t c : CRC_25_AT_ZERO)
        if (nes_cart_prg_crc() == c) s.variant = 1;
    nesmap_map_prg_first_last();
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    for (uint8_t& r : s.chr)
        r = 0;
    s.prg0 = 0;
    // With 16 pages the swap page starts as 14. It reaches a slot only through a swap-mode
    // register write or map_25_prg.
    s.swap_page = second_last();
    s.swap = 0;
    s.control = 0;
    s.counter = 0;
    s.latch = 0;
}

// PRG 0 at $8000 and the swap page at $C000: the swap mode decides which of the two numbers the
// register writes, and a change of mode exchanges them, so that the register's page moves to
// $C000 and the second-last page to $8000.
void map_25_prg() {
    const Nesmap025State& s = st<Nesmap025State>();
    nes_mapper->set_prg_8000(s.prg0);
    nes_mapper->set_prg_c000(s.swap_page);
}

void nesmap025_write_rom(uint32_t address, uint8_t value) {
    Nesmap025State& s = st<Nesmap025State>();
    // A0-A3 are kept below the top nibble, so $B0FF decodes as $B00F.
    const uint32_t a = address & 0xF00F;
    const uint32_t block = a & 0xF000;
    if (block >= 0xB000 && block <= 0xE000) {
        const uint32_t k = 2 * ((block - 0xB000) >> 12);
        // A1 or A3 picks the high nibble, and A0 or A2 the second register: $B008 writes register
        // 0's high nibble and $E00C register 7's high nibble.
        switch (a & 0x0FFF) {
        case 0x000: chr_nibble(s.chr, k, false, value); break;
        case 0x001:
        case 0x004: chr_nibble(s.chr, k + 1, false, value); break;
        case 0x002:
        case 0x008: chr_nibble(s.chr, k, true, value); break;
        case 0x003:
        case 0x00C: chr_nibble(s.chr, k + 1, true, value); break;
        default: break;
        }
        return;
    }
    // Anywhere in $8000-$8FFF. In swap mode the value goes to swap_page and $C000, else to prg0
    // and $8000, so a later mode change exchanges the right numbers.
    if (block == 0x8000) {
        if (s.swap & 2) {
            s.swap_page = value;
            nes_mapper->set_prg_c000(value);
        } else {
            s.prg0 = value;
            nes_mapper->set_prg_8000(value);
        }
        return;
    }
    if (block == 0xA000) {
        nes_mapper->set_prg_a000(value);
        return;
    }
    switch (a) {
    case 0x9000: nesmap_mirroring_by_value(value); break;
    case 0x9001:
    case 0x9004:
        // Only a change of bit 1 exchanges them. Example with 16 pages: prg0 is 3 and swap_page
        // 14. Writing 2 to $9001 puts 14 at $8000 and 3 at $C000, and later $8000-block writes
        // land at $C000.
        if ((value ^ s.swap) & 2) {
            const uint32_t t = s.prg0;
            s.prg0 = s.swap_page;
            s.swap_page = t;
            map_25_prg();
        }
        // The whole value is stored, though only bit 1 is tested.
        s.swap = value;
        break;
    case 0xF000: nesmap_set_nibble(&s.latch, false, value); break;
    case 0xF002:
    case 0xF008: nesmap_set_nibble(&s.latch, true, value); break;
    case 0xF001:
    case 0xF004: vrc_control(s, value); break;
    case 0xF003:
    case 0xF00C: vrc_acknowledge(s); break;
    default: break;
    }
}

void nesmap025_scanline(uint32_t) {
    Nesmap025State& s = st<Nesmap025State>();
    // No rearm: the counter cycles through the latch with control unchanged, and variant 1 fires
    // at 0.
    vrc_step(s, s.variant ? 0 : 255, false);
}

// ---- Board 73 (VRC3) ------------------------------------------------------------------------

void nesmap073_reset() {
    Nesmap073State& s = st<Nesmap073State>();
    nesmap_map_prg_first_last();
    s.counter = 0;
    s.control = 0;
}

void nesmap073_write_rom(uint32_t address, uint8_t value) {
    Nesmap073State& s = st<Nesmap073State>();
    switch (address) {
    case 0x8000:
    case 0x9000:
    case 0xA000:
    case 0xB000: {
        // Each block writes one nibble of the 16-bit counter directly, with no latch: $8000 sets
        // bits 0-3 and $B000 bits 12-15. Example: 5 written to $A000 sets bits 8-11 to 5.
        const uint32_t shift = 4 * ((address - 0x8000) >> 12);
        s.counter = static_cast<uint16_t>((s.counter & ~(0xFu << shift)) | (value & 0xFu) << shift);
        break;
    }
    // The whole byte is kept; the scanline hook reads only bit 1.
    case 0xC000: s.control = value; break;
    case 0xF000: nesmap_map_prg_16k_8000(value); break;
    default: break;
    }
}

void nesmap073_scanline(uint32_t) {
    Nesmap073State& s = st<Nesmap073State>();
    if (!(s.control & 2)) return;
    // 0xFF8D + 114 = 0xFFFF, so it fires on the line where adding 114 would pass 0xFFFF. Example:
    // 0xFF00 becomes 0xFF72, then 0xFFE4, and the third line fires.
    if (s.counter > 0xFF8D) {
        nes_cpu_irq();
        // The counter is not reloaded; a new count needs its nibbles and control written again.
        s.control = 0;
    } else {
        s.counter = static_cast<uint16_t>(s.counter + 114);
    }
}

// ---- Board 75 (VRC1) ------------------------------------------------------------------------

void map_4k_chr(uint32_t half, uint32_t bank) {
    // Four consecutive 1 KB slots from one 4 KB bank: half 1 with bank 3 fills slots 4-7 with
    // pages 12-15.
    for (uint32_t k = 0; k < 4; k++)
        nesmap_set_chr_slot(4 * half + k, 4 * bank + k);
}

void nesmap075_reset() {
    Nesmap075State& s = st<Nesmap075State>();
    nesmap_map_prg_first_last();
    nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    // Banks 0 and 1 match the identity mapping just made: pages 0-3 and 4-7.
    s.bank[0] = 0;
    s.bank[1] = 1;
}

void nesmap075_write_rom(uint32_t address, uint8_t value) {
    Nesmap075State& s = st<Nesmap075State>();
    switch (address & 0xF000) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x9000:
        nes_mapper->set_mirroring((value & 1) ? 0 : 1);
        // Bits 1 and 2 become bit 4 of the two banks. Example: value 6 with banks 2 and 5 makes 18
        // and 21, which are pages 72-75 and 84-87.
        s.bank[0] = static_cast<uint8_t>((s.bank[0] & 0x0F) | (value & 2) << 3);
        s.bank[1] = static_cast<uint8_t>((s.bank[1] & 0x0F) | (value & 4) << 2);
        map_4k_chr(0, s.bank[0]);
        map_4k_chr(1, s.bank[1]);
        break;
    case 0xA000: nes_mapper->set_prg_a000(value); break;
    case 0xC000: nes_mapper->set_prg_c000(value); break;
    case 0xE000:
        // Only the low nibble changes; bit 4 stays as $9000 set it, so banks run from 0 to 31.
        s.bank[0] = static_cast<uint8_t>((s.bank[0] & 0x10) | (value & 0x0F));
        map_4k_chr(0, s.bank[0]);
        break;
    case 0xF000:
        s.bank[1] = static_cast<uint8_t>((s.bank[1] & 0x10) | (value & 0x0F));
        map_4k_chr(1, s.bank[1]);
        break;
    default: break;
    }
}

// ---- Board 85 (VRC7) ------------------------------------------------------------------------

void nesmap085_reset() {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    nes_apu_install_chips(NES_CHIP_VRC7);
    nesmap_map_prg_first_last();
    // CHR ROM is mapped when the cart has 1 KB CHR pages; otherwise the slots show CHR RAM pages
    // 0-7.
    if (nes_mapper->chr_1k_count)
        nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
    else
        for (uint32_t k = 0; k < 8; k++)
            nes_mapper->set_ppu_page_ram(k, k);
    s.variant = nes_cart_prg_crc() == 0x33CE3FF0u ? 1 : 0;
    s.control = 0;
    s.counter = 0;
    s.latch = 0;
}

void chr_85(uint32_t slot, uint8_t value) {
    // Each write repeats reset's ROM-or-RAM test.
    if (nes_mapper->chr_1k_count)
        nesmap_set_chr_slot(slot, value);
    else
        nes_mapper->set_ppu_page_ram(slot, value);
}

void nesmap085_write_rom(uint32_t address, uint8_t value) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    // A3, A4 and A5 are kept with the top nibble. Both A3 and A4 reach a block's second register,
    // so two wirings decode; $8018 matches nothing.
    const uint32_t a = address & 0xF038;
    switch (a) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0x8008:
    case 0x8010: nes_mapper->set_prg_a000(value); break;
    case 0x9000: nes_mapper->set_prg_c000(value); break;
    case 0x9010:
    // Only these two sound addresses pass on, unmasked.
    case 0x9030: nes_apu_write_expansion(address, value); break;
    case 0xA000: chr_85(0, value); break;
    case 0xA008: chr_85(1, value); break;
    case 0xB000: chr_85(2, value); break;
    case 0xB008: chr_85(3, value); break;
    case 0xC000: chr_85(4, value); break;
    case 0xC008: chr_85(5, value); break;
    case 0xD000: chr_85(6, value); break;
    case 0xD008: chr_85(7, value); break;
    case 0xE000: nesmap_mirroring_by_value(value); break;
    case 0xE008:
    case 0xE010: s.latch = value; break;
    case 0xF000: vrc_control(s, value); break;
    case 0xF008:
    case 0xF010: vrc_acknowledge(s); break;
    default: break;
    }
}

void nesmap085_scanline(uint32_t) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    vrc_step(s, s.variant ? 0 : 255, false);
}

// ---- Board 151 ------------------------------------------------------------------------------

void nesmap151_write_rom(uint32_t address, uint8_t value) {
    // Blocks $9000, $B000 and $D000 are ignored, and no IRQ hook is installed.
    switch (address & 0xF000) {
    case 0x8000: nes_mapper->set_prg_8000(value); break;
    case 0xA000: nes_mapper->set_prg_a000(value); break;
    case 0xC000: nes_mapper->set_prg_c000(value); break;
    case 0xE000: map_4k_chr(0, value); break;
    case 0xF000: map_4k_chr(1, value); break;
    default: break;
    }
}

// The CHR registers from what the pattern slots show.
void chr_registers_from_map(uint8_t* chr) {
    // A slot with no CHR ROM page keeps its register, and a page is cut to 8 bits. After a load,
    // later nibble writes combine with these values.
    for (uint32_t k = 0; k < 8; k++) {
        uint32_t page;
        if (nesmap_chr_rom_page_of(k, &page)) chr[k] = static_cast<uint8_t>(page);
    }
}

} // namespace

// ---- Shared ---------------------------------------------------------------------------------

void nesmap_install_021() {
    nes_mapper->reset = nesmap021_reset;
    nes_mapper->write_rom = nesmap021_write_rom;
    nes_mapper->scanline = nesmap021_scanline;
}

void nesmap_install_022() {
    // Board 22 shares nesmap093_reset and has no scanline hook.
    nes_mapper->reset = nesmap093_reset;
    nes_mapper->write_rom = nesmap022_write_rom;
}

void nesmap_install_023() {
    nes_mapper->reset = nesmap023_reset;
    nes_mapper->write_rom = nesmap023_write_rom;
    nes_mapper->scanline = nesmap023_scanline;
}

void nesmap_install_024() {
    nes_mapper->reset = nesmap024_reset;
    nes_mapper->write_rom = nesmap024_write_rom;
    nes_mapper->scanline = nesmap024_scanline;
}

void nesmap_install_025() {
    nes_mapper->reset = nesmap025_reset;
    nes_mapper->write_rom = nesmap025_write_rom;
    nes_mapper->scanline = nesmap025_scanline;
}

void nesmap_install_026() {
    nes_mapper->reset = nesmap026_reset;
    nes_mapper->write_rom = nesmap026_write_rom;
    nes_mapper->scanline = nesmap026_scanline;
}

void nesmap_install_073() {
    nes_mapper->reset = nesmap073_reset;
    nes_mapper->write_rom = nesmap073_write_rom;
    nes_mapper->scanline = nesmap073_scanline;
}

void nesmap_install_075() {
    nes_mapper->reset = nesmap075_reset;
    nes_mapper->write_rom = nesmap075_write_rom;
}

void nesmap_install_085() {
    nes_mapper->reset = nesmap085_reset;
    nes_mapper->write_rom = nesmap085_write_rom;
    nes_mapper->scanline = nesmap085_scanline;
}

void nesmap_install_151() {
    nes_mapper->reset = nesmap093_reset;
    nes_mapper->write_rom = nesmap151_write_rom;
}

void nesmap023_restore_state() {
    // Board 23 keeps its registers in Nesmap021State.
    chr_registers_from_map(st<Nesmap021State>().chr);
}

void nesmap025_restore_state() {
    Nesmap025State& s = st<Nesmap025State>();
    chr_registers_from_map(s.chr);
    uint32_t page;
    // Slots 4 (4 × 8 KB = $8000) and 6 ($C000) hold what map_25_prg fills, so a mode change after
    // a load exchanges the restored pages.
    if (nesmap_prg_page_of(4, &page)) s.prg0 = page;
    if (nesmap_prg_page_of(6, &page)) s.swap_page = page;
}

namespace {

// Board bytes of boards 21 and 25: counter, control, latch, swap mode.
template <typename State> void save_counter_and_swap(uint8_t* b) {
    const State& s = st<State>();
    // Four bytes: counter, control, latch and swap mode, each as one byte.
    b[0] = s.counter;
    b[1] = s.control;
    b[2] = s.latch;
    b[3] = s.swap;
}

template <typename State> void load_counter_and_swap(const uint8_t* b) {
    State& s = st<State>();
    s.counter = b[0];
    // Control is masked to the two bits vrc_control keeps.
    s.control = b[1] & 3;
    s.latch = b[2];
    s.swap = b[3];
}

} // namespace

void nesmap021_save_state(uint8_t* b) {
    save_counter_and_swap<Nesmap021State>(b);
}
void nesmap021_load_state(const uint8_t* b) {
    load_counter_and_swap<Nesmap021State>(b);
}
void nesmap025_save_state(uint8_t* b) {
    save_counter_and_swap<Nesmap025State>(b);
}
void nesmap025_load_state(const uint8_t* b) {
    load_counter_and_swap<Nesmap025State>(b);
}

void nesmap024_save_state(uint8_t* b) {
    // Three bytes. The variant is not stored; reset derives it from the PRG checksum.
    const NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    b[0] = s.counter;
    b[1] = s.control;
    b[2] = s.latch;
}

void nesmap024_load_state(const uint8_t* b) {
    NesmapVrcIrqState& s = st<NesmapVrcIrqState>();
    s.counter = b[0];
    s.control = b[1] & 3;
    s.latch = b[2];
}

void nesmap073_save_state(uint8_t* b) {
    const Nesmap073State& s = st<Nesmap073State>();
    // The 16-bit counter takes two bytes and control the third.
    nesmap_put16(b, s.counter);
    b[2] = s.control;
}

void nesmap073_load_state(const uint8_t* b) {
    Nesmap073State& s = st<Nesmap073State>();
    s.counter = static_cast<uint16_t>(nesmap_get16(b));
    // Control is restored whole, as nesmap073_write_rom stores it.
    s.control = b[2];
}

void nesmap075_save_state(uint8_t* b) {
    const Nesmap075State& s = st<Nesmap075State>();
    b[0] = s.bank[0];
    b[1] = s.bank[1];
}

void nesmap075_load_state(const uint8_t* b) {
    Nesmap075State& s = st<Nesmap075State>();
    // Each bank is masked to five bits (0-31); the CHR slots are not remapped here.
    s.bank[0] = b[0] & 0x1F;
    s.bank[1] = b[1] & 0x1F;
}
