// The video display controllers (registers, VRAM port, VRAM and sprite-table DMA), the priority
// controller bytes, the colour encoder with its converted palette, and the caches of decoded
// background tiles and sprite patterns.
#include "frontend/util.h"
#include "pce/pce.h"

// Maps a 9-bit colour-encoder value to a host pixel with bit 0 clear; null until pce_build_tables
// runs.
uint16_t* pce_colour_table = nullptr;
// 65536 entries. Entry i spreads the bits of i's two bytes into bits 0 and 1 of eight nibbles.
uint32_t* pce_planar_table = nullptr;

namespace {

constexpr uint16_t VRAM_MASK = 0x7FFF;
constexpr uint8_t STATUS_SATB_DONE = 0x08;
constexpr uint8_t STATUS_VRAM_DONE = 0x10;
// Address steps selected by CR bits 11 and 12.
constexpr uint16_t INCREMENTS[4] = {1, 32, 64, 128};

// A tile covers 16 words and a sprite pattern covers 64. Word 0x1234 marks tile 0x123 and pattern
// 0x48.
void mark_word_dirty(int vdc, uint32_t address) {
    PceVdcCache& c = pce_video_cache->vdc[vdc];
    address &= VRAM_MASK;
    c.tile_dirty[address >> 4] = 1;
    c.sprite_dirty[address >> 6] = 1;
}

// Copies LENR+1 words from the last word down to the first, with both addresses wrapping at 32K
// words. Both registers then advance past the block, LENR clears and the completion bit is set.
void vram_to_vram_dma(int n) {
    PceVdc& v = pce_state->vdc[n];
    const uint32_t length = static_cast<uint32_t>(v.reg[VDC_LENR]) + 1;
    const uint16_t source = v.reg[VDC_SOUR];
    const uint16_t dest = v.reg[VDC_DESR];
    for (uint32_t i = length; i-- > 0;) {
        const uint32_t to = (dest + i) & VRAM_MASK;
        v.vram[to] = v.vram[(source + i) & VRAM_MASK];
        mark_word_dirty(n, to);
    }
    v.reg[VDC_SOUR] = static_cast<uint16_t>(source + length);
    v.reg[VDC_DESR] = static_cast<uint16_t>(dest + length);
    v.reg[VDC_LENR] = 0;
    v.status |= STATUS_VRAM_DONE;
}

// Only the first scroll write after the first display line is latched. pce_vdc_line_end clears
// latch[2] and latch[3] there.
void scroll_latch(PceVdc& v) {
    if (v.latch[3]) return;
    v.latch[0] = v.reg[VDC_BXR];
    v.latch[1] = v.reg[VDC_BYR];
    v.latch[2] = pce_state->scanline;
    v.latch[3] = 1;
}

void dirty_vdc(int n) {
    fe_memset(pce_video_cache->vdc[n].tile_dirty, 1, 2048);
    fe_memset(pce_video_cache->vdc[n].sprite_dirty, 1, 512);
}

// Port 0 selects the register and port 1 is ignored. Port 2 sets the low byte, and port 3 sets the
// high byte and triggers the register's action, so low bytes must come first.
void vdc_register_write(int n, int port, uint8_t value) {
    PceVdc& v = pce_state->vdc[n];
    if (port == 0) {
        v.selected = value & 0x1F;
        return;
    }
    if (port == 1) return;
    const int r = v.selected & 0x1F;
    if (port == 2) {
        v.reg[r] = static_cast<uint16_t>((v.reg[r] & 0xFF00) | value);
        // A new map layout changes the derived sizes and marks every tile and pattern stale.
        if (r == VDC_MWR) {
            pce_vdc_derive(n);
            dirty_vdc(n);
        }
        if (r == VDC_HDR) pce_vdc_derive(n);
        return;
    }
    v.reg[r] = static_cast<uint16_t>((v.reg[r] & 0x00FF) | value << 8);
    switch (r) {
    case VDC_VWR: {
        // The store wraps at 32K words, while MAWR itself wraps at 16 bits.
        const uint16_t at = v.reg[VDC_MAWR] & VRAM_MASK;
        v.vram[at] = v.reg[VDC_VWR];
        mark_word_dirty(n, at);
        v.reg[VDC_MAWR] = static_cast<uint16_t>(v.reg[VDC_MAWR] + v.increment);
        break;
    }
    case VDC_CR: v.increment = pce_vdc_increment(v.reg[VDC_CR]); break;
    case VDC_BXR:
        v.reg[VDC_BXR] &= 0x03FF;
        scroll_latch(v);
        break;
    case VDC_BYR:
        v.reg[VDC_BYR] &= 0x01FF;
        scroll_latch(v);
        // Makes the next drawn line read map line BYR; draw_bg's y calculation depends on this.
        v.scroll_ref = static_cast<uint16_t>(pce_state->scanline - 1);
        break;
    case VDC_VDW:
        // VDW 239 gives last_line 239, which is 240 lines starting from first_line.
        v.display_height = static_cast<uint16_t>((v.reg[VDC_VDW] & 0x1FF) + 1);
        v.last_line = v.reg[VDC_VDW] & 0x1FF;
        break;
    // Writing LENR's high byte runs the copy at once.
    case VDC_LENR: vram_to_vram_dma(n); break;
    case VDC_SATB:
        // The copy itself happens at the next vertical blank, in pce_vdc_satb_dma.
        v.satb_request = 1;
        v.status &= static_cast<uint8_t>(~STATUS_SATB_DONE);
        break;
    default: break;
    }
}

// a is a colour-encoder entry from 0 to 511. Entry 0 fills index 0 of every background group, and
// entry 256 fills index 0 of every sprite group. Sprite entries get the sprite bit and nonzero
// background indexes get the opaque bit. Other background indexes at multiples of 16 are left
// unchanged.
void update_palette(uint32_t a) {
    PceState* s = pce_state;
    const uint16_t p = pce_colour_table[s->vce_ram[a] & 0x1FF];
    if (a == 0) {
        for (int i = 0; i < 256; i += 16)
            s->palette[i] = p;
    } else if (a == 256) {
        for (int i = 256; i < 512; i += 16)
            s->palette[i] = p;
    } else if (a & 0x100) {
        s->palette[a] = static_cast<uint16_t>(p | 0x8000);
    } else if (a & 0x0F) {
        s->palette[a] = static_cast<uint16_t>(p | 1);
    }
}

} // namespace

// MWR bit 0x40 picks map height and bits 4 and 5 pick width. HDR 0x1F gives a display 256 wide.
void pce_vdc_derive(int n) {
    PceVdc& v = pce_state->vdc[n];
    const uint16_t mwr = v.reg[VDC_MWR];
    v.map_height = (mwr & 0x40) ? 64 : 32;
    static constexpr uint16_t WIDTHS[4] = {32, 64, 128, 128};
    v.map_width = WIDTHS[(mwr >> 4) & 3];
    // the picture area is 512 pixels wide: wider settings are shown at 512
    const int width = ((v.reg[VDC_HDR] & 0x7F) + 1) * 8;
    v.display_width = static_cast<uint16_t>(width > 512 ? 512 : width);
}

uint16_t pce_vdc_increment(uint16_t cr) {
    return INCREMENTS[(cr >> 11) & 3];
}

void pce_vdc_dirty_all() {
    dirty_vdc(0);
    dirty_vdc(1);
}

// The low five address bits decide the target. 0x00 to 0x07 go to controller 0, 0x10 to 0x17 go to
// controller 1, with ports repeating every four. 0x08 to 0x0F are priority bytes, and 0x18 and
// above are ignored.
void pce_vdc_write(uint16_t address, uint8_t value) {
    const int a = address & 0x1F;
    if (a >= 0x18) return;
    if (a >= 0x08 && a < 0x10) {
        pce_state->vpc[a & 7] = value;
        return;
    }
    vdc_register_write(a >> 4, a & 3, value);
}

void pce_vdc_write_selected(int port, uint8_t value) {
    // Bit 0 of priority byte 6 chooses the controller.
    vdc_register_write(pce_state->vpc[6] & 1, port, value);
}

uint8_t pce_vdc_read(uint16_t address) {
    const int a = address & 0x1F;
    if (a >= 0x18) return 0xFF;
    if (a >= 0x08 && a < 0x10) return pce_state->vpc[a & 7];
    PceVdc& v = pce_state->vdc[a >> 4];
    switch (a & 3) {
    // Reading status clears every status bit.
    case 0: {
        const uint8_t s = v.status;
        v.status = 0;
        return s;
    }
    // VRAM reads return data only when VWR is selected. The high-byte read advances MARR by the
    // step.
    case 2:
        return v.selected == VDC_VWR ? static_cast<uint8_t>(v.vram[v.reg[VDC_MARR] & VRAM_MASK])
                                     : 0;
    case 3:
        if (v.selected != VDC_VWR) return 0;
        {
            const uint8_t h = static_cast<uint8_t>(v.vram[v.reg[VDC_MARR] & VRAM_MASK] >> 8);
            v.reg[VDC_MARR] = static_cast<uint16_t>(v.reg[VDC_MARR] + v.increment);
            return h;
        }
    default: return 0;
    }
}

// Entry data is staged: port 4 sets the low byte, and port 5 sets bit 8, converts the entry and
// steps the address, wrapping at 512.
void pce_vce_write(uint16_t address, uint8_t value) {
    PceState* s = pce_state;
    switch (address & 7) {
    case 0: s->vce_control = value & 0x87; break;
    case 2: s->vce_address = static_cast<uint16_t>((s->vce_address & 0x100) | value); break;
    case 3:
        s->vce_address = static_cast<uint16_t>((s->vce_address & 0xFF) | (value & 1) << 8);
        break;
    case 4: {
        uint16_t& c = s->vce_ram[s->vce_address & 0x1FF];
        c = static_cast<uint16_t>((c & 0xFF00) | value);
        break;
    }
    case 5: {
        const uint32_t a = s->vce_address & 0x1FF;
        uint16_t& c = s->vce_ram[a];
        c = static_cast<uint16_t>((c & 0x00FF) | (value & 1) << 8);
        update_palette(a);
        s->vce_address = static_cast<uint16_t>((a + 1) & 0x1FF);
        break;
    }
    default: break;
    }
}

uint8_t pce_vce_read(uint16_t address) {
    PceState* s = pce_state;
    const uint32_t a = s->vce_address & 0x1FF;
    switch (address & 7) {
    case 4: return static_cast<uint8_t>(s->vce_ram[a]);
    case 5:
        // Reading the high byte steps the address, as a write does.
        s->vce_address = static_cast<uint16_t>((a + 1) & 0x1FF);
        return static_cast<uint8_t>(s->vce_ram[a] >> 8);
    default: return 0;
    }
}

void pce_vdc_satb_dma() {
    for (PceVdc& v : pce_state->vdc) {
        // Copies 64 entries of four words each, when requested or when DCR bit 0x10 is set.
        // satb_request stays set afterwards, so later vertical blanks copy again.
        if (v.satb_request != 1 && !(v.reg[VDC_DCR] & 0x10)) continue;
        for (uint32_t i = 0; i < 256; ++i)
            v.sat[i] = v.vram[(v.reg[VDC_SATB] + i) & VRAM_MASK];
        v.satb_request = 1;
        v.status &= static_cast<uint8_t>(~STATUS_SATB_DONE);
        v.satb_countdown = 4;
    }
}

// Counts down once per line for controller 0 only. A countdown set to 4 on one line fires on the
// fourth later line, and sets the done bit and returns 1 only if DCR bit 0 is set.
int pce_vdc_satb_countdown() {
    PceVdc& v = pce_state->vdc[0];
    if (!v.satb_countdown) return 0;
    if (--v.satb_countdown) return 0;
    if (!(v.reg[VDC_DCR] & 1)) return 0;
    v.status |= STATUS_SATB_DONE;
    return 1;
}

// Words 0 to 7 hold planes 0 and 1 of each row, and words 8 to 15 hold planes 2 and 3, which are
// shifted up two bits.
void pce_vdc_decode_tile(int n, int tile) {
    tile &= 2047;
    const uint16_t* w = &pce_state->vdc[n].vram[tile * 16];
    uint32_t* row = pce_video_cache->vdc[n].tile[tile];
    for (int r = 0; r < 8; ++r)
        row[r] = pce_planar_table[w[r]] | pce_planar_table[w[8 + r]] << 2;
    pce_video_cache->vdc[n].tile_dirty[tile] = 0;
}

// Each plane word holds 16 pixels. Its low bytes build the even word, the right half, and its high
// bytes build the odd word, the left half.
void pce_vdc_decode_sprite(int n, int pattern) {
    pattern &= 511;
    const uint16_t* w = &pce_state->vdc[n].vram[pattern * 64];
    uint32_t* out = pce_video_cache->vdc[n].sprite[pattern];
    const uint32_t* planar = pce_planar_table;
    for (int r = 0; r < 16; ++r) {
        const uint16_t p0 = w[r], p1 = w[16 + r], p2 = w[32 + r], p3 = w[48 + r];
        out[2 * r] =
            planar[(p3 & 0xFF) << 8 | (p2 & 0xFF)] << 2 | planar[(p1 & 0xFF) << 8 | (p0 & 0xFF)];
        out[2 * r + 1] = planar[(p3 & 0xFF00) | p2 >> 8] << 2 | planar[(p1 & 0xFF00) | p0 >> 8];
    }
    pce_video_cache->vdc[n].sprite_dirty[pattern] = 0;
}

void pce_vdc_reset() {
    PceState* s = pce_state;
    fe_memset(s->vpc, 0, sizeof s->vpc);
    s->vpc[0] = s->vpc[1] = 0x11;
    for (PceVdc& v : s->vdc) {
        v.status = 0;
        v.increment = 1;
        v.first_line = 0;
        v.last_line = 255;
    }
    s->scanline = 0;
    s->first_unrendered = 0;
    if (pce_video_cache) {
        fe_memset(pce_video_cache->vdc, 0, sizeof pce_video_cache->vdc);
        pce_vdc_dirty_all();
    }
}

// Builds the tables once. If either allocation fails, both are freed and 0 is returned.
int pce_build_tables() {
    if (!pce_colour_table) {
        pce_colour_table = static_cast<uint16_t*>(fe_zalloc(512 * sizeof(uint16_t)));
        pce_planar_table = static_cast<uint32_t*>(fe_zalloc(65536 * sizeof(uint32_t)));
        if (!pce_colour_table || !pce_planar_table) {
            pce_free_tables();
            return 0;
        }
        static constexpr int L[8] = {0, 4, 9, 13, 18, 22, 27, 31};
        for (int c = 0; c < 512; ++c)
            pce_colour_table[c] = static_cast<uint16_t>(
                host_pack_rgb(L[(c >> 3) & 7], L[(c >> 6) & 7], L[c & 7], 0) & ~1u);
        // Bit k moves to bit 4k, so 0x81 becomes 0x10000001.
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t e = 0;
            for (int k = 0; k < 8; ++k)
                if (i & (1u << k)) e |= 1u << (4 * k);
            pce_planar_table[i] = e;
        }
        // The high byte's spread is shifted up one bit, so 0x0301 gives 0x22 | 0x01 = 0x23. Lower
        // entries are built first, so the lookups are ready.
        for (uint32_t i = 256; i < 65536; ++i)
            pce_planar_table[i] = pce_planar_table[i >> 8] << 1 | pce_planar_table[i & 0xFF];
    }
    // The colour encoder's registers reset even when the tables already exist.
    pce_state->vce_control = 0;
    pce_state->vce_address = 0;
    return 1;
}

void pce_free_tables() {
    fe_free_if(pce_colour_table);
    fe_free_if(pce_planar_table);
    // Cleared so that a later pce_build_tables allocates again.
    pce_colour_table = nullptr;
    pce_planar_table = nullptr;
}
