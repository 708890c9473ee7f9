// The Game Boy's address space: cartridge ROM and RAM through the bank controller, video and work
// RAM with their Color banks, OAM, the 256 I/O register handlers, OAM and VRAM DMA and the Color
// palette memory.
#include <cstring>

#include "frontend/util.h"
#include "gb/gb.h"

GbIoRegs gb_io;
GbCgbRegs gb_cgb;
uint8_t gb_wram[GB_WRAM_SIZE];
uint8_t gb_vram[GB_VRAM_SIZE];
uint8_t gb_oam[160];
uint8_t gb_hram[128];
// Backs the range FEA0-FEFF. Each of its three 32-byte spans shares eight bytes that repeat every
// eight addresses, so the index is (a - 0xFEA0) / 32 * 8 + (a & 7). For example 0xFEC9 gives 1 * 8
// + 1 = 9, and indexes stay within 0..23.
uint8_t gb_unusable_store[24];
// Color palette memory: bytes 0-63 are reached through BCPS/BCPD and 64-127 through OCPS/OCPD,
// eight bytes to a palette as gb_cgb_palette lays them out.
uint8_t gb_cgb_palettes[128];
// Incremented by every palette data write, so a reader that keeps the last value it saw can tell
// that the palettes changed.
uint32_t gb_cgb_palette_version;
// The VRAM and WRAM banks currently mapped at 0x8000 and 0xD000, starting on VRAM bank 0 and WRAM
// bank 1. Each change must be followed by gb_mem_remap so the page maps agree.
uint8_t* gb_vram_bank_ptr = gb_vram;
uint8_t* gb_wram_bank_ptr = gb_wram + 0x1000;
// Storage for FF71-FF7F indexed by the address's low nibble; slot 5 holds FF75 with only bits 4-6
// kept.
uint8_t gb_extra_regs[16];
// Only bit 0 of FF6C is kept on write and returned on read.
uint8_t gb_reg_ff6c;

// Source and destination hold 16-bit addresses whose low four bits the register writes clear.
// Blocks counts the 16-byte blocks still due, and resolve asks gb_hdma_block to look up the source
// region and VRAM bank again before its next copy.
int32_t gb_hdma_source;
int32_t gb_hdma_dest;
int32_t gb_hdma_blocks;
uint8_t gb_hdma_active;
uint8_t gb_hdma_resolve;

uint32_t gb_joypad;
// Value 2 turns on the Super Game Boy hooks in P1 reads and writes.
int32_t gb_render_mode = 1;

// One pointer per 4 KB page of the address space, rebuilt by gb_mem_remap; a null entry means the
// page must go through gb_mem_read or gb_mem_write.
uint8_t* gb_read_map[16];
uint8_t* gb_write_map[16];

namespace {

// A DMA source: the memory behind one region of the address space, and where that region starts.
// Bytes are taken modulo the memory's size, so a transfer never leaves it.
struct DmaSource {
    const uint8_t* base;
    uint32_t size;
    uint32_t start;
};
DmaSource hdma_src; // resolved for a running H-blank DMA
int hdma_dst_bank;  // VRAM bank resolved for it

// Picks the region by the address's top nibble. 0xC000 and its echo at 0xE000 both use WRAM bank
// 0, while 0xD000 and 0xF000 use the switched bank. Start is the nibble's own base, so for example
// 0xE123 reads gb_wram[0x123].
DmaSource dma_source(uint32_t address) {
    switch (address >> 12) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3: return {gb_rom_bank0, 0x4000, 0x0000};
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7: return {gb_rom_bank_ptr, 0x4000, 0x4000};
    case 0x8:
    case 0x9: return {gb_vram_bank_ptr, 0x2000, 0x8000};
    case 0xA:
    case 0xB: return {gb_ram_bank_ptr, 0x2000, 0xA000};
    case 0xC:
    case 0xE: return {gb_wram, 0x1000, address & 0xF000};
    default: return {gb_wram_bank_ptr, 0x1000, address & 0xF000};
    }
}

// The destination index is masked to 0x1FFF, so bytes past the end of the 8 KB VRAM bank wrap to
// its start instead of reaching the other bank. The source offset is taken relative to the region
// start, then modulo its size.
void dma_copy(const DmaSource& src, uint32_t source, uint8_t* dst_bank, uint32_t dest, int n) {
    for (int i = 0; i < n; i++)
        dst_bank[(dest + uint32_t(i)) & 0x1FFF] =
            src.base[(source - src.start + uint32_t(i)) % src.size];
}

// Pages 0xF2 and up are ignored; otherwise the source is resolved at the moment of the write and
// all 160 bytes are copied at once.
void oam_dma(uint8_t page) {
    if (page >= 0xF2) return;
    DmaSource src = dma_source(uint32_t(page) << 8);
    // The page's distance into its region; page 0xC3 gives 0x300 into WRAM bank 0.
    uint32_t offset = (uint32_t(page) << 8) - src.start;
    if (offset + 160 <= src.size) {
        std::memcpy(gb_oam, src.base + offset, 160);
    } else {
        for (uint32_t i = 0; i < 160; i++)
            gb_oam[i] = src.base[(offset + i) % src.size];
    }
}

// A latched source inside VRAM or at 0xE000 and above sets gb_cgb.hdma5 to 0 and starts nothing,
// whatever value was written.
void hdma5_write(uint8_t v) {
    const uint32_t s = uint32_t(gb_hdma_source) & 0xFFF0;
    if ((s >= 0x8000 && s < 0xA000) || s >= 0xE000) {
        gb_cgb.hdma5 = 0;
        return;
    }
    // Bit 7 set stops a running H-blank transfer. Otherwise it starts one with (v & 0x7F) + 1
    // blocks, copied one per gb_hdma_block call, whose source region and bank are resolved at its
    // first block.
    if (v & 0x80) {
        if (gb_hdma_active) {
            gb_hdma_active = 0;
            gb_hdma_blocks = 0;
            gb_cgb.hdma5 = 0xFF;
        } else {
            gb_hdma_blocks = (v & 0x7F) + 1;
            gb_hdma_active = 1;
            gb_hdma_resolve = 1;
            gb_cgb.hdma5 = 0;
        }
        return;
    }
    // Bit 7 clear: if an H-blank transfer was running, the write only stops it; otherwise a
    // general transfer copies every block now into the current VRAM bank.
    gb_cgb.hdma5 = 0xFF;
    const bool was_active = gb_hdma_active;
    gb_hdma_active = 0;
    gb_hdma_blocks = 0;
    if (was_active) return;
    // For example v = 0x07 gives n = 8 blocks of 16 bytes, 128 bytes in all.
    const int n = (v & 0x7F) + 1;
    dma_copy(dma_source(s), s, gb_vram_bank_ptr, uint32_t(gb_hdma_dest) & 0x1FF0, n * 16);
    // Both addresses advance past the copied bytes, wrapping at 16 bits with the low nibble kept
    // clear, so a following HDMA5 write continues where this one ended.
    gb_hdma_source = int32_t((s + uint32_t(n) * 16) & 0xFFF0);
    gb_hdma_dest = int32_t((uint32_t(gb_hdma_dest) + uint32_t(n) * 16) & 0xFFF0);
    // The CPU stall grows with the block count and doubles per block in double speed. n = 8 gives
    // 8 * 32 + 912 = 1168 at normal speed and 8 * 64 + 912 = 1424 at double speed.
    gb_dma_stall = n * 32 * (gb_double_speed ? 2 : 1) + 912;
}

// The index's low six bits choose one of 64 bytes after base (0 for background, 64 for objects).
// With bit 7 set the index then advances, wrapping within six bits and keeping bit 7, so 0xBF
// becomes 0x80 after writing byte 63. The value is mirrored into the data register.
void palette_write(uint8_t* index, uint8_t* data, int base, uint8_t v) {
    gb_cgb_palettes[base + (*index & 0x3F)] = v;
    gb_cgb_palette_version++;
    *data = v;
    if (*index & 0x80) *index = uint8_t(((*index + 1) & 0x3F) | 0x80);
}

// The four input lines of P1 (bit set = line low, a selected button pressed) for a button mask.
uint8_t joypad_lines(uint32_t pad) {
    const uint8_t buttons = uint8_t(pad & 0x0F);
    const uint8_t directions = uint8_t((pad & 0x80 ? 1 : 0) | (pad & 0x40 ? 2 : 0) |
                                       (pad & 0x20 ? 4 : 0) | (pad & 0x10 ? 8 : 0));
    // A clear P1 bit 5 selects the buttons and a clear bit 4 the directions; with both clear,
    // their lines are ORed.
    return uint8_t((gb_io.p1 & 0x20 ? 0 : buttons) | (gb_io.p1 & 0x10 ? 0 : directions));
}

// Lines read active low: the selected group's bits are inverted into the low nibble, bits 4-5 echo
// the selection and bits 6-7 read set. With neither group selected the read is 0xFF, except in
// Super Game Boy multiplayer, where the low nibble carries the controller id. In SGB mode each
// read is first reported to sgb_joypad_read_notify.
uint8_t joypad_read() {
    if (gb_render_mode == 2) sgb_joypad_read_notify();
    const uint32_t pad = gb_joypad;
    const uint8_t buttons = uint8_t(pad & 0x0F);
    const uint8_t directions = uint8_t((pad & 0x80 ? 1 : 0) | (pad & 0x40 ? 2 : 0) |
                                       (pad & 0x20 ? 4 : 0) | (pad & 0x10 ? 8 : 0));
    switch ((gb_io.p1 >> 4) & 3) {
    case 0: return uint8_t(0xC0 | (~(buttons | directions) & 0x0F));
    case 1: return uint8_t(0xD0 | (~buttons & 0x0F));
    case 2: return uint8_t(0xE0 | (~directions & 0x0F));
    default:
        return sgb_multiplayer && gb_render_mode == 2 ? uint8_t(0xF0 | (sgb_joypad_id & 0x0F))
                                                      : uint8_t(0xFF);
    }
}

// ---- I/O handlers by register ------------------------------------------------------------

template <int N> uint8_t io_read(uint32_t address) {
    if constexpr (N == 0x00) return joypad_read();
    if constexpr (N == 0x01) return gb_io.sb;
    if constexpr (N == 0x02) return gb_io.sc | 0x7C;
    if constexpr (N == 0x04) return gb_io.div;
    if constexpr (N == 0x05) return gb_io.tima;
    if constexpr (N == 0x06) return gb_io.tma;
    if constexpr (N == 0x07) return gb_io.tac;
    if constexpr (N == 0x0F) return gb_io.if_;
    // All of FF10-FF3F, wave RAM included, goes to the APU with the full address.
    if constexpr (N >= 0x10 && N <= 0x3F) return gb_apu_read(address);
    if constexpr (N == 0x40) return gb_io.lcdc;
    if constexpr (N == 0x41) return gb_io.stat | 0x80;
    if constexpr (N == 0x42) return gb_io.scy;
    if constexpr (N == 0x43) return gb_io.scx;
    if constexpr (N == 0x44) return gb_io.ly;
    if constexpr (N == 0x45) return gb_io.lyc;
    if constexpr (N == 0x47) return gb_io.bgp;
    if constexpr (N == 0x48) return gb_io.obp0;
    if constexpr (N == 0x49) return gb_io.obp1;
    if constexpr (N == 0x4A) return gb_io.wy;
    if constexpr (N == 0x4B) return gb_io.wx;
    // KEY1 reads 0x80 in double speed. Otherwise it reads 0x01 when a switch is armed and 0x7E
    // when not.
    if constexpr (N == 0x4D) return gb_double_speed ? 0x80 : gb_cgb.key1 & 1 ? 0x01 : 0x7E;
    if constexpr (N == 0x4F) return gb_cgb.vbk;
    if constexpr (N == 0x51) return uint8_t(gb_hdma_source >> 8);
    if constexpr (N == 0x52) return uint8_t(gb_hdma_source);
    if constexpr (N == 0x53) return uint8_t(gb_hdma_dest >> 8);
    if constexpr (N == 0x54) return uint8_t(gb_hdma_dest);
    // While an H-blank transfer runs, HDMA5 reads the remaining blocks minus one with bit 7 clear;
    // otherwise it reads 0xFF.
    if constexpr (N == 0x55) return gb_hdma_active ? uint8_t((gb_hdma_blocks - 1) & 0x7F) : 0xFF;
    if constexpr (N == 0x68) return gb_cgb.bcps;
    if constexpr (N == 0x69) return gb_cgb_palettes[gb_cgb.bcps & 0x3F];
    if constexpr (N == 0x6A) return gb_cgb.ocps;
    if constexpr (N == 0x6B) return gb_cgb_palettes[64 + (gb_cgb.ocps & 0x3F)];
    if constexpr (N == 0x6C) return gb_reg_ff6c & 1;
    if constexpr (N == 0x70) return gb_cgb.svbk;
    if constexpr ((N >= 0x71 && N <= 0x74) || (N >= 0x78 && N <= 0x7F))
        return gb_extra_regs[N & 15];
    if constexpr (N == 0x75) return gb_extra_regs[5] & 0x70;
    if constexpr (N >= 0x80 && N <= 0xFE) return gb_hram[N - 0x80];
    if constexpr (N == 0xFF) return gb_io.ie;
    (void)address;
    return 0;
}

// Each instantiation handles one I/O address; writes to addresses with no branch are dropped.
// Several registers keep only some bits or trigger side effects instead of storing the value.
template <int N> void io_write(uint32_t address, uint8_t v) {
    if constexpr (N == 0x00) {
        // Only the two select bits are stored; in SGB mode they are also passed to
        // sgb_receive_bits before P1 changes.
        if (gb_render_mode == 2) sgb_receive_bits(v & 0x30);
        gb_io.p1 = uint8_t((gb_io.p1 & ~0x30) | (v & 0x30));
    } else if constexpr (N == 0x01) {
        gb_io.sb = v;
    } else if constexpr (N == 0x02) {
        // On Color hardware bit 1 (clock speed) is kept too. A start with the internal clock (bits
        // 7 and 0) logs SB and schedules the transfer's end: 128 or 4096 cycles on Color depending
        // on bit 1, and 512 otherwise.
        const bool color = gb_cart.hardware_type == 3;
        gb_io.sc = v & (color ? 0x83 : 0x81);
        if ((gb_io.sc & 0x81) == 0x81) {
            gb_serial_log(gb_io.sb);
            uint32_t delay = color ? (gb_io.sc & 2 ? 128 : 4096) : 512;
            gb_serial_deadline = gb_cpu_clock + delay;
            // A deadline that lands on GB_SERIAL_IDLE is moved one cycle later, so it can never
            // equal that marker.
            if (gb_serial_deadline == GB_SERIAL_IDLE) gb_serial_deadline++;
        }
    } else if constexpr (N == 0x04) {
        // Any write to DIV clears it, whatever the value.
        gb_io.div = 0;
    } else if constexpr (N == 0x05) {
        gb_io.tima = v;
    } else if constexpr (N == 0x06) {
        gb_io.tma = v;
    } else if constexpr (N == 0x07) {
        // Turning the timer enable bit on resets gb_timer_count.
        if (!(gb_io.tac & 4) && (v & 4)) gb_timer_count = 0;
        gb_io.tac = v;
    } else if constexpr (N == 0x0F) {
        gb_io.if_ = v;
        gb_cpu_update_irq_line();
    } else if constexpr (N >= 0x10 && N <= 0x3F) {
        gb_apu_write(address, v, gb_cpu_clock);
    } else if constexpr (N == 0x40) {
        const uint8_t old = gb_io.lcdc;
        gb_io.lcdc = v;
        if (!(old & 0x80) && (v & 0x80)) {
            gb_io.ly = 0;
            gb_lcd_frame_start();
        }
    } else if constexpr (N == 0x41) {
        const uint8_t old = gb_io.stat;
        // Bits 3-6 are writable; the mode and coincidence bits 0-2 keep their current values.
        gb_io.stat = uint8_t((v & 0x78) | (old & 0x07));
        // On non-Color hardware, a STAT write while bit 1 of the old mode is clear raises a STAT
        // interrupt.
        if (gb_cart.hardware_type != 3 && !(old & 2)) gb_io.if_ |= GB_IRQ_STAT;
        gb_cpu_update_irq_line();
    } else if constexpr (N == 0x42) {
        gb_io.scy = v;
    } else if constexpr (N == 0x43) {
        gb_io.scx = v;
    } else if constexpr (N == 0x44) {
        // A write to LY restarts the frame, and the value written is ignored.
        gb_lcd_frame_start();
    } else if constexpr (N == 0x45) {
        gb_io.lyc = v;
    } else if constexpr (N == 0x46) {
        oam_dma(v);
    } else if constexpr (N == 0x47) {
        gb_io.bgp = v;
    } else if constexpr (N == 0x48) {
        gb_io.obp0 = v;
    } else if constexpr (N == 0x49) {
        gb_io.obp1 = v;
    } else if constexpr (N == 0x4A) {
        gb_io.wy = v;
    } else if constexpr (N == 0x4B) {
        gb_io.wx = v;
    } else if constexpr (N == 0x4D) {
        gb_speed_armed = v & 1;
        gb_cgb.key1 = v & 1;
    } else if constexpr (N == 0x4F) {
        // VBK writes are ignored while an H-blank transfer runs, so the VRAM bank cannot change
        // under it.
        if (gb_hdma_active) return;
        gb_cgb.vbk = v;
        gb_vram_bank_ptr = gb_vram + (v & 1) * 0x2000;
        gb_mem_remap();
    } else if constexpr (N == 0x51) {
        // HDMA1 sets the source's high byte and keeps bits 4-7 of its low byte. HDMA2 replaces
        // bits 4-7 of the low byte and drops bits 0-3. HDMA3 and HDMA4 do the same for the
        // destination.
        gb_hdma_source = v * 256 + (gb_hdma_source & 0xF0);
    } else if constexpr (N == 0x52) {
        gb_hdma_source = (gb_hdma_source & 0xFF00) + (v & 0xF0);
    } else if constexpr (N == 0x53) {
        gb_hdma_dest = v * 256 + (gb_hdma_dest & 0xF0);
    } else if constexpr (N == 0x54) {
        gb_hdma_dest = (gb_hdma_dest & 0xFF00) + (v & 0xF0);
    } else if constexpr (N == 0x55) {
        hdma5_write(v);
    } else if constexpr (N == 0x68) {
        gb_cgb.bcps = v;
    } else if constexpr (N == 0x69) {
        palette_write(&gb_cgb.bcps, &gb_cgb.bcpd, 0, v);
    } else if constexpr (N == 0x6A) {
        gb_cgb.ocps = v;
    } else if constexpr (N == 0x6B) {
        palette_write(&gb_cgb.ocps, &gb_cgb.ocpd, 64, v);
    } else if constexpr (N == 0x6C) {
        gb_reg_ff6c = v & 1;
    } else if constexpr (N == 0x70) {
        // SVBK selects WRAM banks 1-7 at 0xD000, and a value of 0 maps bank 1.
        int bank = v & 7;
        if (bank == 0) bank = 1;
        gb_cgb.svbk = uint8_t(bank);
        gb_wram_bank_ptr = gb_wram + bank * 0x1000;
        gb_mem_remap();
    } else if constexpr (N >= 0x71 && N <= 0x7F) {
        // FF75 keeps only bits 4-6, the same mask its read applies.
        gb_extra_regs[N & 15] = N == 0x75 ? (v & 0x70) : v;
    } else if constexpr (N >= 0x80 && N <= 0xFE) {
        gb_hram[N - 0x80] = v;
    } else if constexpr (N == 0xFF) {
        gb_io.ie = v;
        gb_cpu_update_irq_line();
    } else {
        (void)address, (void)v; // no register: ignored
    }
}

} // namespace

// GB_IO_ROW expands to 16 consecutive instantiations and GB_IO_TABLE to all 256, so index i of
// each table is the handler for address 0xFF00 + i.
#define GB_IO_ROW(F, n)                                                                            \
    F<n + 0>, F<n + 1>, F<n + 2>, F<n + 3>, F<n + 4>, F<n + 5>, F<n + 6>, F<n + 7>, F<n + 8>,      \
        F<n + 9>, F<n + 10>, F<n + 11>, F<n + 12>, F<n + 13>, F<n + 14>, F<n + 15>
#define GB_IO_TABLE(F)                                                                             \
    GB_IO_ROW(F, 0x00), GB_IO_ROW(F, 0x10), GB_IO_ROW(F, 0x20), GB_IO_ROW(F, 0x30),                \
        GB_IO_ROW(F, 0x40), GB_IO_ROW(F, 0x50), GB_IO_ROW(F, 0x60), GB_IO_ROW(F, 0x70),            \
        GB_IO_ROW(F, 0x80), GB_IO_ROW(F, 0x90), GB_IO_ROW(F, 0xA0), GB_IO_ROW(F, 0xB0),            \
        GB_IO_ROW(F, 0xC0), GB_IO_ROW(F, 0xD0), GB_IO_ROW(F, 0xE0), GB_IO_ROW(F, 0xF0)

const GbIoRead GB_IO_READ_TABLE[256] = {GB_IO_TABLE(io_read)};
const GbIoWrite GB_IO_WRITE_TABLE[256] = {GB_IO_TABLE(io_write)};

// ---- Memory map ---------------------------------------------------------------------------------

uint8_t gb_mem_read(uint32_t a) {
    a &= 0xFFFF;
    switch (a >> 13) {
    case 0:
    case 1: return gb_rom_bank0[a];
    case 2:
    case 3: return gb_rom_bank_ptr[a & 0x3FFF];
    case 4: return gb_vram_bank_ptr[a & 0x1FFF];
    case 5: return gb_mbc_ram_on ? gb_ram_bank_ptr[a & 0x1FFF] : gb_mbc_read_extra(a);
    case 6: return a & 0x1000 ? gb_wram_bank_ptr[a & 0xFFF] : gb_wram[a & 0xFFF];
    default:
        // 0xE000-0xFDFF echoes work RAM: bit 12 chooses bank 0 or the switched bank exactly as at
        // 0xC000-0xDFFF.
        if (a < 0xFE00) return a & 0x1000 ? gb_wram_bank_ptr[a & 0xFFF] : gb_wram[a & 0xFFF];
        if (a < 0xFEA0) return gb_oam[a - 0xFE00];
        if (a < 0xFF00) return gb_unusable_store[(a - 0xFEA0) / 32 * 8 + (a & 7)];
        return GB_IO_READ_TABLE[a & 0xFF](a);
    }
}

// Writes to 0x0000-0x7FFF never change ROM; they go to the bank controller. The other ranges
// mirror gb_mem_read, with cart RAM falling back to the controller's extra registers while it is
// off.
void gb_mem_write(uint32_t a, uint8_t v) {
    a &= 0xFFFF;
    switch (a >> 13) {
    case 0:
    case 1:
    case 2:
    case 3: gb_mbc_write(a, v); return;
    case 4: gb_vram_bank_ptr[a & 0x1FFF] = v; return;
    case 5:
        if (gb_mbc_ram_on)
            gb_ram_bank_ptr[a & 0x1FFF] = v;
        else
            gb_mbc_write_extra(a, v);
        return;
    case 6: (a & 0x1000 ? gb_wram_bank_ptr : gb_wram)[a & 0xFFF] = v; return;
    default:
        if (a < 0xFE00)
            (a & 0x1000 ? gb_wram_bank_ptr : gb_wram)[a & 0xFFF] = v;
        else if (a < 0xFEA0)
            gb_oam[a - 0xFE00] = v;
        else if (a < 0xFF00)
            gb_unusable_store[(a - 0xFEA0) / 32 * 8 + (a & 7)] = v;
        else
            GB_IO_WRITE_TABLE[a & 0xFF](a, v);
    }
}

// Rebuilds both page maps from the current bank pointers and the RAM enable, so it must run after
// any of them changes. ROM pages have no write pointer, so ROM writes reach the controller, and
// cart RAM pages are null while the RAM is off. Page 14 echoes WRAM bank 0, and page 15 is null
// because OAM, the unusable range and I/O share it.
void gb_mem_remap() {
    for (int i = 0; i < 4; i++) {
        gb_read_map[i] = gb_rom_bank0 + i * 0x1000;
        gb_read_map[4 + i] = gb_rom_bank_ptr + i * 0x1000;
        gb_write_map[i] = gb_write_map[4 + i] = nullptr;
    }
    for (int i = 0; i < 2; i++) {
        gb_read_map[8 + i] = gb_write_map[8 + i] = gb_vram_bank_ptr + i * 0x1000;
        gb_read_map[10 + i] = gb_write_map[10 + i] =
            gb_mbc_ram_on ? gb_ram_bank_ptr + i * 0x1000 : nullptr;
    }
    gb_read_map[12] = gb_write_map[12] = gb_wram;
    gb_read_map[13] = gb_write_map[13] = gb_wram_bank_ptr;
    gb_read_map[14] = gb_write_map[14] = gb_wram;
    gb_read_map[15] = gb_write_map[15] = nullptr;
}

// Zeros RAM, VRAM, HRAM, OAM and the unusable store, stops any H-blank transfer and maps VRAM bank
// 0 and WRAM bank 1. Palettes and I/O registers keep their values.
void gb_mem_clear() {
    std::memset(gb_wram, 0, sizeof gb_wram);
    std::memset(gb_vram, 0, sizeof gb_vram);
    std::memset(gb_hram, 0, sizeof gb_hram);
    std::memset(gb_oam, 0, sizeof gb_oam);
    std::memset(gb_unusable_store, 0, sizeof gb_unusable_store);
    gb_hdma_active = 0;
    gb_hdma_resolve = 0;
    gb_vram_bank_ptr = gb_vram;
    gb_wram_bank_ptr = gb_wram + 0x1000;
    gb_mem_remap();
}

// Count is in 32-bit words: 3 copies 12 bytes, and zero or a negative count copies nothing.
void gb_copy_words(void* destination, const void* source, int count) {
    if (count > 0) std::memcpy(destination, source, size_t(count) * 4);
}

// Palettes 0-7 are background and 8-15 object. n is wrapped to 15, so n = 9 gives offset 72,
// object palette 1.
uint8_t* gb_cgb_palette(int n) {
    return gb_cgb_palettes + (n & 15) * 8;
}

// Copies one 16-byte block of a running H-blank transfer and does nothing otherwise. The source
// region and destination bank are looked up only when resolve is set, at the first block or after
// an import, so later blocks read modulo that first region. A source stepping from 0x7FF0 to
// 0x8000 thus wraps to the start of the switched ROM bank. The transfer ends when the block count
// reaches zero.
void gb_hdma_block() {
    if (!gb_hdma_active) return;
    if (gb_hdma_resolve) {
        hdma_dst_bank = gb_vram_bank_ptr == gb_vram ? 0 : 1;
        hdma_src = dma_source(uint32_t(gb_hdma_source) & 0xFFF0);
        gb_hdma_resolve = 0;
    }
    dma_copy(hdma_src, uint32_t(gb_hdma_source) & 0xFFFF, gb_vram + hdma_dst_bank * 0x2000,
             uint32_t(gb_hdma_dest) & 0x1FF0, 16);
    gb_hdma_source = (gb_hdma_source + 16) & 0xFFF0;
    gb_hdma_dest = (gb_hdma_dest + 16) & 0xFFF0;
    if (--gb_hdma_blocks <= 0) {
        gb_hdma_blocks = 0;
        gb_hdma_active = 0;
    }
}

// The WRAM bank is recovered from the pointer's distance into gb_wram, and the VRAM bank from
// which half of gb_vram it points at.
void gb_banks_export(GbBankState* s) {
    s->wram_bank = uint32_t((gb_wram_bank_ptr - gb_wram) / 0x1000);
    s->vram_bank = gb_vram_bank_ptr == gb_vram ? 0 : 1;
    s->double_speed = gb_double_speed;
    s->hdma_active = gb_hdma_active;
    s->hdma_source = uint32_t(gb_hdma_source);
    s->hdma_dest = uint32_t(gb_hdma_dest);
    s->hdma_blocks = uint32_t(gb_hdma_blocks);
    s->speed_armed = gb_speed_armed;
}

// Every value is masked or clamped before use: addresses lose their low nibble, blocks are capped
// at 128, and a transfer is active only with blocks left. The maps are rebuilt at the end.
void gb_banks_import(const GbBankState* s) {
    gb_wram_bank_ptr = gb_wram + (s->wram_bank & 7) * 0x1000;
    gb_vram_bank_ptr = gb_vram + (s->vram_bank & 1) * 0x2000;
    gb_double_speed = s->double_speed ? 1 : 0;
    gb_hdma_source = int32_t(s->hdma_source & 0xFFF0);
    gb_hdma_dest = int32_t(s->hdma_dest & 0xFFF0);
    gb_hdma_blocks = int32_t(s->hdma_blocks > 128 ? 128 : s->hdma_blocks);
    gb_hdma_active = s->hdma_active && gb_hdma_blocks > 0 ? 1 : 0;
    gb_hdma_resolve = gb_hdma_active; // the bases are resolved again at the next block
    gb_speed_armed = s->speed_armed ? 1 : 0;
    gb_mem_remap();
}

void gb_clear_joypad() {
    gb_joypad = 0;
}

// Lines are compared under the current P1 selection, so only a newly pressed line in a selected
// group raises the interrupt. With only the buttons selected, pressing a direction raises nothing.
void gb_set_joypad(uint32_t pad) {
    const uint8_t before = joypad_lines(gb_joypad);
    gb_joypad = pad;
    // A selected line going low requests the joypad interrupt, which wakes a STOP or HALT
    // that waits for a button.
    if (joypad_lines(pad) & ~before) gb_cpu_request_interrupt(GB_IRQ_JOYPAD);
}
