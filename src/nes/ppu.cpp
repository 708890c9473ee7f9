/*
 * Emulates the NES picture unit one whole line at a time over the shared nes_ppu state.
 * nes_ppu_reset must run first, since it sets the page pointers, the renderers and the bit_reverse
 * table. Each frame, nes_ppu_start_frame is called and then one nes_ppu_render_line or
 * nes_ppu_skip_line per line. A rendered line copies the horizontal scroll from t to v and runs
 * the background renderer, which also runs CPU cycles between tiles and records per-tile opacity
 * in bg_opaque. The sprite renderer then reads bg_opaque for priority and sprite 0 hits, and v
 * then steps down one line. The register handlers update t, v, palettes and renderer choice, and
 * an emphasis change rebuilds the host colours.
 */
#include "nes/ppu.h"

#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"

#include <cstring>

NesPpuState nes_ppu;

namespace {

// Each byte spread to eight bytes, leftmost pixel (bit 7) in the lowest byte: the 2-bit pixel
// values of a pattern row are expand[lo] | expand[hi] << 1, one per byte.
constexpr std::array<uint64_t, 256> make_expand() {
    // Each bit of b lands in its own byte. For example, b = $81 sets bits 7 and 0, giving
    // $0100000000000001.
    std::array<uint64_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        uint64_t spread = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (0x80 >> i)) spread |= uint64_t(1) << (8 * i);
        table[b] = spread;
    }
    return table;
}
constexpr std::array<uint64_t, 256> expand = make_expand();
// Multiplying a value below 256 by this repeats it in all eight bytes. Palette selects 0, 4, 8 or
// 12 never overlap the 2-bit pixels, so OR-ing them into idx needs no carries.
constexpr uint64_t BYTES_ONE = 0x0101010101010101ull;

// A pattern or name-table byte; a is below $3000 (every caller builds it from masked fields).
inline uint8_t ppu_byte(const NesPpuState& p, uint32_t a) {
    return p.page[a >> 10][a & 0x3FF];
}

// True when the 1 KB page in slot holds CHR ROM data of the cartridge.
bool slot_holds_chr_rom(const NesPpuState& p, uint32_t slot) {
    if (slot < NES_PPU_PATTERN_PAGES && (p.chr_is_rom || p.page_is_rom[slot])) return true;
    const NesMapper* m = nes_mapper;
    if (!m || !m->chr_rom || !p.page[slot]) return false;
    return nesmap_offset_in(p.page[slot], m->chr_rom, uint64_t(m->chr_1k_count) * 1024u) >= 0;
}

// The host colours of a palette's 16 entries; grey renderers take the first column of each row.
template <bool Grey>
inline void palette_colours(const std::array<uint8_t, 16>& palette, uint16_t* out) {
    for (int i = 0; i < 16; ++i) {
        uint8_t value = palette[i];
        // Masking keeps only the row, so every colour becomes $00, $10, $20 or $30.
        if (Grey) value &= 0xF0;
        out[i] = nes_host_colours[value & 0x3F];
    }
}

inline uint16_t backdrop(const NesPpuState& p) {
    return nes_host_colours[p.bg_palette[0] & 0x3F];
}

// Eight opaque bits of an opaque mask array (bit 7 = leftmost) starting at column c.
inline uint32_t mask_bits(const std::array<uint8_t, NES_PPU_OPAQUE_BYTES>& mask, uint32_t c) {
    const uint32_t k = c >> 3, b = c & 7;
    // Reads bytes k and k+1 as 16 bits and keeps the eight bits starting b in. For example, c = 13
    // gives the low 3 bits of mask[1] followed by the top 5 bits of mask[2]. k+1 must stay below
    // 36.
    return (((uint32_t(mask[k]) << 8) | mask[k + 1]) << b >> 8) & 0xFF;
}

// Draws 33 tiles starting at column 8 - fine_x, so the fine_x-th pixel of the first tile lands on
// column 8, the first picture column. With fine_x = 3 the first tile fills columns 5-12, and tile
// 32 ends at column 268.
template <bool Grey> void render_bg_impl(uint16_t* line, uint32_t budget) {
    NesPpuState& p = nes_ppu;
    NesMapper* m = nes_mapper;
    uint16_t colours[16];
    palette_colours<Grey>(p.bg_palette, colours);

    uint32_t cx = p.v & 0x1F;
    const uint32_t cy = (p.v >> 5) & 0x1F;
    uint32_t nt = p.v & 0x0C00;
    const uint32_t fine_y = (p.v >> 12) & 7;
    // Splits the budget evenly over the first 32 tiles and drops its low 5 bits. A budget below
    // $8000 runs no cycles here at all.
    const uint32_t tick = budget >= 0x8000 ? budget >> 5 : 0;
    // The shift is 0, 2, 4 or 6 and picks one quadrant of an attribute byte. The result s is the
    // palette select times 4, so it can be OR-ed into colour indices.
    const uint32_t attr_shift_y = (cy & 2) << 1;

    uint32_t s = 0;
    auto fetch_attribute = [&]() {
        // For cx = 13 and cy = 6 this reads $23CB, and the shift is 4 (cy & 2 set, cx & 2 clear).
        const uint32_t a = 0x23C0 | nt | ((cy >> 2) << 3) | (cx >> 2);
        s = ((ppu_byte(p, a) >> (attr_shift_y | (cx & 2))) & 3) << 2;
    };
    fetch_attribute();

    uint32_t col = 8 - (p.fine_x & 7);
    // Keys use at most 20 bits, so the first tile can never match and k - 1 is never read at k =
    // 0.
    uint32_t prev_key = 0xFFFFFFFFu;
    for (uint32_t k = 0; k < 33; ++k, col += 8) {
        // Interleaving CPU work with tiles lets mid-line register writes affect the tiles that
        // follow.
        if (tick && k < 32) nes_run_cycles(tick);
        const uint32_t n = 0x2000 | nt | (cy << 5) | cx;
        if (m) {
            // A nonzero answer from the board replaces the attribute palette with its bits 2-3.
            const uint32_t r = m->nt_attribute(1, n & 0x3FF);
            if (r) s = r & 0x0C;
            m->ppu_address(n);
        }
        // The table base is read at every tile: a mid-line $2000 write takes effect at once.
        const uint32_t pa = ppu_byte(p, n) * 16u + fine_y + (p.bg_pattern_base & 0x1000);
        const uint8_t lo = ppu_byte(p, pa), hi = ppu_byte(p, pa + 8);
        const uint32_t key = (s << 16) | (uint32_t(lo) << 8) | hi;
        // Consecutive tiles with the same palette and planes reuse the eight pixels just drawn.
        if (key == prev_key) {
            std::memcpy(line + col, line + col - 8, 8 * sizeof(uint16_t));
            p.bg_opaque[k] = p.bg_opaque[k - 1];
        } else {
            p.bg_opaque[k] = lo | hi;
            // Each byte of idx holds one pixel's 4-bit colour index: 2 plane bits OR-ed with the
            // palette select.
            const uint64_t idx = expand[lo] | (expand[hi] << 1) | (s * BYTES_ONE);
            const uint16_t pixels[8] = {colours[idx & 0xF],         colours[(idx >> 8) & 0xF],
                                        colours[(idx >> 16) & 0xF], colours[(idx >> 24) & 0xF],
                                        colours[(idx >> 32) & 0xF], colours[(idx >> 40) & 0xF],
                                        colours[(idx >> 48) & 0xF], colours[(idx >> 56) & 0xF]};
            std::memcpy(line + col, pixels, sizeof pixels);
            prev_key = key;
        }
        // Tiles $FD and $FE of either table, whatever the row, are reported to the board.
        if (m && ((pa & 0x0FF0) == 0x0FD0 || (pa & 0x0FF0) == 0x0FE0)) m->ppu_tile_latch(pa);
        if (++cx == 32) {
            cx = 0;
            // Wrapping coarse X flips the horizontal name-table bit.
            nt ^= 0x0400;
        }
        if ((cx & 1) == 0) fetch_attribute();
    }
    // Clears the tail bytes so that mask_bits reads near the right edge see transparent
    // background.
    for (uint32_t k = 33; k < NES_PPU_OPAQUE_BYTES; ++k)
        p.bg_opaque[k] = 0;

    // Background hidden in the left column: columns 0-7 show the backdrop, and their pixels are
    // transparent to the sprites (tile 0 lies wholly there, tile 1 with its first fine-x pixels).
    if (!nes_settings.show_left_bg && !(p.reg[1] & NES_PPU_MASK_LEFT_BG)) {
        const uint16_t back = backdrop(p);
        // Line columns 8-15 are picture columns 0-7. With fine_x = 3, tile 1 starts at column 13,
        // so 0xFF >> 3 = $1F keeps only its pixels 3-7.
        for (int c = 8; c < 16; ++c)
            line[c] = back;
        p.bg_opaque[0] = 0;
        p.bg_opaque[1] &= uint8_t(0xFF >> (p.fine_x & 7));
    }
}

// Walks OAM from entry 0 upward. cover marks columns already claimed by an earlier sprite's opaque
// pixels, even clipped or behind-background ones, so a lower-numbered sprite always hides the
// later ones.
template <bool Grey> void render_sprites_impl(uint16_t* line) {
    NesPpuState& p = nes_ppu;
    NesMapper* m = nes_mapper;
    uint16_t colours[16];
    palette_colours<Grey>(p.sprite_palette, colours);

    const uint32_t h = (p.reg[0] & NES_PPU_CTRL_SPRITES_8X16) ? 16 : 8;
    if (m) m->nt_attribute(0, 0);
    std::array<uint8_t, NES_PPU_OPAQUE_BYTES> cover{};
    // Sprites hidden in the left column: no sprite pixel is drawn or hits in columns 0-7.
    const bool clip_left =
        !nes_settings.show_left_sprites && !(p.reg[1] & NES_PPU_MASK_LEFT_SPRITES);
    const uint32_t fine_x = p.fine_x & 7;
    const uint32_t y = p.line;

    uint32_t count = 0;
    for (uint32_t n = 0; n < 64; ++n) {
        const uint8_t* sprite = &p.oam[n * 4];
        // A sprite starts one line below its OAM Y, so Y = $EF gives top 240 and Y = $FF gives
        // 256.
        const uint32_t top = uint32_t(sprite[0]) + 1;
        if (y < top || y >= top + h) continue;
        // With the limit on, the ninth in-range sprite stops the walk, and sprites after it are
        // not drawn.
        if (++count > 8 && !nes_settings.no_sprite_limit) break;
        const uint32_t x = sprite[3];
        const uint32_t tile = sprite[1], attr = sprite[2];
        uint32_t row = y - top;
        // Flipping happens before the half is chosen, so in 8x16 mode it also swaps the top and
        // bottom tiles.
        if (attr & 0x80) row = h - 1 - row;
        uint32_t pa;
        if (h == 16)
            pa = ((tile & 1) ? 0x1000u : 0u) + (row < 8 ? tile & 0xFE : tile | 1) * 16u + (row & 7);
        else
            pa = tile * 16u + row + (p.sprite_pattern_base & 0x1000);
        // The board sees the fetched pattern address itself, so a $1000-table tile flips the
        // latch of that table.
        if (m && ((pa & 0x0FF0) == 0x0FD0 || (pa & 0x0FF0) == 0x0FE0)) m->ppu_tile_latch(pa);
        uint8_t lo = ppu_byte(p, pa), hi = ppu_byte(p, pa + 8);
        if (attr & 0x40) {
            // bit_reverse mirrors each plane for horizontal flips.
            lo = p.bit_reverse[lo];
            hi = p.bit_reverse[hi];
        }
        const uint32_t opaque = lo | hi;
        if (!opaque) continue;
        // The pixels in columns 0-7 are the leftmost 8 - x.
        const uint32_t shown = clip_left && x < 8 ? opaque & (0xFFu >> (8 - x)) : opaque;
        // Background tile k starts at picture column 8k - fine_x, so picture column x is bit x +
        // fine_x. With fine_x = 3 and x = 10 that is tile 1, pixel 5.
        const uint32_t bg = mask_bits(p.bg_opaque, x + fine_x);
        if (n == 0 && !(p.reg[2] & NES_PPU_STATUS_SPRITE0) && (shown & bg))
            p.reg[2] |= NES_PPU_STATUS_SPRITE0;
        uint32_t drawn = shown & ~mask_bits(cover, x);
        const uint32_t k = x >> 3, b = x & 7;
        cover[k] |= uint8_t(opaque >> b);
        cover[k + 1] |= uint8_t(opaque << (8 - b));
        // Priority bit 5 puts the sprite behind opaque background. It has already claimed cover
        // above.
        if (attr & 0x20) drawn &= ~bg;
        if (!drawn) continue;
        const uint32_t base = (attr & 3) * 4;
        const uint64_t idx = expand[lo] | (expand[hi] << 1);
        for (uint32_t i = 0; i < 8; ++i)
            if (drawn & (0x80u >> i)) line[x + 8 + i] = colours[base + ((idx >> (8 * i)) & 3)];
    }
    // Overflow is set whenever eight or more sprites are in range, and cleared otherwise.
    if (count >= 8)
        p.reg[2] |= NES_PPU_STATUS_OVERFLOW;
    else
        p.reg[2] &= uint8_t(~NES_PPU_STATUS_OVERFLOW);
}

// Vertical increment of v at the end of a rendered line.
void increment_y(NesPpuState& p) {
    // Fine Y 7 wraps to 0 and advances coarse Y. Row 29 wraps to 0 and flips the vertical
    // name-table bit, while row 31 wraps to 0 without a flip.
    if ((p.v & 0x7000) != 0x7000) {
        p.v = uint16_t(p.v + 0x1000);
        return;
    }
    uint32_t v = p.v & ~0x7000u;
    const uint32_t coarse_y = (v >> 5) & 0x1F;
    if (coarse_y == 29)
        v = (v & ~0x03E0u) ^ 0x0800;
    else if (coarse_y == 31)
        v &= ~0x03E0u;
    else
        v += 0x20;
    p.v = uint16_t(v);
}

inline void copy_horizontal(NesPpuState& p) {
    // Bits $041F hold coarse X and the horizontal name-table select.
    p.v = uint16_t((p.v & ~0x041Fu) | (p.t & 0x041F));
}

void choose_renderers(NesPpuState& p) {
    const bool grey = p.reg[1] & NES_PPU_MASK_GREY;
    p.render_bg = grey ? nes_ppu_render_bg_grey : nes_ppu_render_bg;
    p.render_sprites = grey ? nes_ppu_render_sprites_grey : nes_ppu_render_sprites;
}

} // namespace

void nes_ppu_render_bg(uint16_t* line, uint32_t budget) {
    render_bg_impl<false>(line, budget);
}
void nes_ppu_render_bg_grey(uint16_t* line, uint32_t budget) {
    render_bg_impl<true>(line, budget);
}
void nes_ppu_render_sprites(uint16_t* line) {
    render_sprites_impl<false>(line);
}
void nes_ppu_render_sprites_grey(uint16_t* line) {
    render_sprites_impl<true>(line);
}

void nes_ppu_set_nametables(int page0, int page1, int page2, int page3) {
    NesPpuState& p = nes_ppu;
    const int pages[4] = {page0, page1, page2, page3};
    for (int i = 0; i < 4; ++i)
        p.page[8 + i] = &p.nt_ram[uint32_t(pages[i] & 3) * 1024u];
}

void nes_ppu_set_mirroring(int type) {
    if (type == 0)
        nes_ppu_set_nametables(0, 0, 1, 1);
    else if (type == 1)
        nes_ppu_set_nametables(0, 1, 0, 1);
    else
        nes_ppu_set_nametables(0, 1, 2, 3);
}

void nes_ppu_reset() {
    NesPpuState& p = nes_ppu;
    p.reg.fill(0);
    p.dma_page = 0;
    p.oam.fill(0);
    p.bg_palette.fill(0);
    p.sprite_palette.fill(0);
    p.chr_ram.fill(0);
    p.page_is_rom.fill(0);
    p.nt_ram.fill(0);
    for (int i = 0; i < NES_PPU_PATTERN_PAGES; ++i)
        p.page[i] = &p.chr_ram[uint32_t(i) * 1024u];
    // Name-table slots point at page 0 until the cartridge mirroring below sets them.
    for (int i = NES_PPU_PATTERN_PAGES; i < NES_PPU_PAGES; ++i)
        p.page[i] = &p.nt_ram[0];
    p.v = p.t = 0;
    p.fine_x = p.w = p.oam_addr = p.read_buffer = 0;
    p.line = 0;
    p.emphasis = 0;
    p.bg_pattern_base = p.sprite_pattern_base = 0;
    p.increment = 1;
    p.render_bg = nes_ppu_render_bg;
    p.render_sprites = nes_ppu_render_sprites;
    nes_ppu_set_mirroring(nes_cart_mirroring());
    // Runs after reg is cleared, so the colours are built without emphasis.
    nes_rebuild_colours();
    for (int b = 0; b < 256; ++b) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            if (b & (1 << i)) r |= uint8_t(0x80 >> i);
        p.bit_reverse[b] = r;
    }
}

uint8_t nes_ppu_read_register(uint32_t address) {
    NesPpuState& p = nes_ppu;
    switch (address & 7) {
    case 2: {
        const uint8_t status = p.reg[2];
        // Returns the status as it was before vblank is cleared. Reading it also resets the write
        // toggle shared by $2005 and $2006.
        p.reg[2] = uint8_t(status & ~NES_PPU_STATUS_VBLANK);
        p.w = 0;
        return status;
    }
    case 7: {
        uint32_t a = p.v & 0x3FFF;
        p.v = uint16_t(p.v + p.increment);
        // Palette reads answer at once. Other reads return the byte buffered by the previous read
        // and buffer the new one, so the first read after setting v returns stale data.
        if (a >= 0x3F00) return (a & 0x10) ? p.sprite_palette[a & 0xF] : p.bg_palette[a & 0xF];
        // Clearing bit 12 makes $3000-$3EFF read $2000-$2EFF.
        if (a >= 0x3000) a &= 0xEFFF;
        const uint8_t old = p.read_buffer;
        const uint8_t* page = p.page[a >> 10];
        p.read_buffer = page ? page[a & 0x3FF] : 0;
        return old;
    }
    default: return p.reg[address & 7];
    }
}

void nes_ppu_write_register(uint32_t address, uint8_t value) {
    NesPpuState& p = nes_ppu;
    // Storing first lets reads of any register but status and data echo the write. It also lets
    // nes_rebuild_colours see the new emphasis.
    p.reg[address & 7] = value;
    switch (address & 7) {
    case 0:
        p.bg_pattern_base = (value & NES_PPU_CTRL_BG_TABLE) ? 0x1000 : 0;
        p.sprite_pattern_base = (value & NES_PPU_CTRL_SPRITE_TABLE) ? 0x1000 : 0;
        p.increment = (value & NES_PPU_CTRL_INCREMENT) ? 32 : 1;
        // The name-table select goes into bits 10-11 of t.
        p.t = uint16_t((p.t & ~0x0C00u) | (uint32_t(value & 3) << 10));
        break;
    case 1:
        if ((value & NES_PPU_MASK_EMPHASIS) != p.emphasis) {
            nes_rebuild_colours();
            p.emphasis = value & NES_PPU_MASK_EMPHASIS;
        }
        choose_renderers(p);
        break;
    case 3: p.oam_addr = value; break;
    case 4:
        p.oam[p.oam_addr] = value;
        p.oam_addr = uint8_t(p.oam_addr + 1);
        break;
    case 5:
        // The first write, with w now 1, sets coarse X and fine x: $7D gives 15 and 5. The second
        // write, with mask $8C1F, sets coarse Y and fine Y: $5E gives 11 and 6.
        p.w ^= 1;
        if (p.w) {
            p.t = uint16_t((p.t & ~0x001Fu) | (value >> 3));
            p.fine_x = value & 7;
        } else {
            p.t = uint16_t((p.t & 0x8C1F) | (uint32_t(value & 0xF8) << 2) |
                           (uint32_t(value & 7) << 12));
        }
        break;
    case 6:
        p.w ^= 1;
        if (p.w) {
            // The first write sets bits 8-13 and clears bits 14-15. The second write completes t,
            // copies it to v and reports the address to the board.
            p.t = uint16_t((uint32_t(value & 0x3F) << 8) | (p.t & 0xFF));
        } else {
            p.t = uint16_t((p.t & 0xFF00) | value);
            p.v = p.t;
            if (nes_mapper) nes_mapper->ppu_address(p.v);
        }
        break;
    case 7: {
        uint32_t a = p.v & 0x3FFF;
        p.v = uint16_t(p.v + p.increment);
        if (a >= 0x3F00) {
            const uint32_t i = a & 0xF;
            if (i == 0)
                p.bg_palette[0] = value & 0x3F;
            else if (a & 0x10)
                p.sprite_palette[i] = value & 0x3F;
            else
                p.bg_palette[i] = value & 0x3F;
            const uint8_t back = p.bg_palette[0];
            // After any palette write, entries 0, 4, 8 and 12 of both palettes hold the backdrop
            // value.
            p.bg_palette[4] = p.bg_palette[8] = p.bg_palette[12] = back;
            p.sprite_palette[0] = p.sprite_palette[4] = back;
            p.sprite_palette[8] = p.sprite_palette[12] = back;
            break;
        }
        if (a >= 0x3000) a &= 0xEFFF;
        const uint32_t slot = a >> 10;
        // CHR ROM is never written, whichever slot shows it.
        if (slot_holds_chr_rom(p, slot)) break;
        if (uint8_t* page = p.page[slot]) page[a & 0x3FF] = value;
        break;
    }
    default: break;
    }
}

void nes_ppu_oam_dma(uint8_t page) {
    NesPpuState& p = nes_ppu;
    p.dma_page = page;
    const uint32_t base = uint32_t(page) << 8;
    // Pages below $20 copy straight from RAM with wraparound. Other pages go through nes_cpu_read.
    // Either way OAM fills from entry 0, not from oam_addr.
    if (page < 0x20 && nes_machine) {
        // $0000-$1FFF: the 2 KB RAM and its mirrors.
        for (uint32_t i = 0; i < 256; ++i)
            p.oam[i] = nes_machine->ram[(base + i) & (NES_RAM_SIZE - 1)];
        return;
    }
    for (uint32_t i = 0; i < 256; ++i)
        p.oam[i] = nes_cpu_read(uint16_t(base + i));
}

void nes_ppu_start_frame() {
    NesPpuState& p = nes_ppu;
    p.line = 0;
    // v takes all of t only when background or sprites are on.
    if (p.reg[1] & (NES_PPU_MASK_BG | NES_PPU_MASK_SPRITES)) p.v = p.t;
}

uint32_t nes_ppu_render_line(uint16_t* line, uint32_t budget) {
    NesPpuState& p = nes_ppu;
    const uint8_t mask = p.reg[1];
    // With the background off, the backdrop fills the whole line, margins included.
    if (!(mask & NES_PPU_MASK_BG)) {
        const uint16_t back = backdrop(p);
        for (int c = 0; c < NES_PPU_LINE_PIXELS; ++c)
            line[c] = back;
    }
    if (mask & (NES_PPU_MASK_BG | NES_PPU_MASK_SPRITES)) {
        copy_horizontal(p);
        if (mask & NES_PPU_MASK_BG) {
            (p.render_bg ? p.render_bg : nes_ppu_render_bg)(line, budget);
        } else {
            // An empty opacity mask means sprites neither hit nor hide behind background.
            p.bg_opaque.fill(0);
            if (budget) nes_run_cycles(budget);
        }
        // Sprites draw after the background because they read bg_opaque.
        if (mask & NES_PPU_MASK_SPRITES)
            (p.render_sprites ? p.render_sprites : nes_ppu_render_sprites)(line);
        increment_y(p);
    } else if (budget) {
        nes_run_cycles(budget);
    }
    return ++p.line;
}

void nes_ppu_skip_line() {
    NesPpuState& p = nes_ppu;
    // While sprite 0 has not hit and covers this line, the line is drawn into scratch_line with
    // budget 0, so the hit flag can still be set without running CPU cycles.
    if (!(p.reg[2] & NES_PPU_STATUS_SPRITE0)) {
        const uint32_t h = (p.reg[0] & NES_PPU_CTRL_SPRITES_8X16) ? 16 : 8;
        const uint32_t top = uint32_t(p.oam[0]) + 1;
        if (p.line >= top && p.line < top + h) {
            nes_ppu_render_line(p.scratch_line.data(), 0);
            return;
        }
    }
    // Otherwise only the scroll advances, as a rendered line would advance it.
    if (p.reg[1] & (NES_PPU_MASK_BG | NES_PPU_MASK_SPRITES)) {
        copy_horizontal(p);
        increment_y(p);
    }
    ++p.line;
}
