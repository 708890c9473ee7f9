// Line events of the video controllers (status bits, raster and vertical-blank interrupts) and
// the lazy renderer: ranges of lines drawn layer by layer in the order the priority controller
// selects, then presented.
#include "frontend/util.h"
#include "pce/pce.h"

namespace {

// Row stride of the host frame buffer, in pixels; each row starts FB_W pixels after the previous
// one.
constexpr int FB_W = HOST_FB_WIDTH;
// Bit 0 of a pixel marks a background pixel drawn from a nonzero colour index. update_palette sets
// it on those palette entries, and the colour table keeps it clear everywhere else.
constexpr uint16_t PIX_OPAQUE = 0x0001;
// The top bit marks a sprite pixel. update_palette sets it on every sprite palette entry, so a
// written sprite colour carries it too.
constexpr uint16_t PIX_SPRITE = 0x8000;

// Has no bounds check, so callers keep row below HOST_FB_HEIGHT; pce_render_lines clamps its range
// for this.
inline uint16_t* fb_row(int row) {
    return host_frame_buffer + row * FB_W;
}

// A controller's display width; 256 until the program first sets it, so that the whole line is
// drawn from the first frame on.
int shown_width(int n) {
    const int w = pce_state->vdc[n].display_width;
    return w > 0 ? w : 256;
}

// Both controllers are centred by controller 0's width. With a buffer 320 wide and a width of 256,
// drawing starts at column 32.
int screen_start() {
    return (FB_W - shown_width(0)) / 2;
}

// One drawing pass: either the sprites or the background of controller vdc, with mode choosing how
// background colour 0 is treated.
struct Layer {
    bool sprites;
    uint8_t vdc;
    uint8_t mode;
};

// The passes used when the priority bytes vpc[0] and vpc[1] equal vpc0 and vpc1. The first count
// passes run in order, so later passes cover earlier ones.
struct LayerOrder {
    uint8_t vpc0, vpc1;
    uint8_t count;
    Layer layers[4];
};

constexpr Layer BG(int vdc, int mode) {
    return Layer{false, static_cast<uint8_t>(vdc), static_cast<uint8_t>(mode)};
}
constexpr Layer SP(int vdc) {
    return Layer{true, static_cast<uint8_t>(vdc), 0};
}

// The first entry matches the 0x11 pair that pce_vdc_reset stores, so after reset only controller
// 0 is drawn.
constexpr LayerOrder LAYER_ORDERS[] = {
    {0x11, 0x11, 2, {BG(0, PCE_BG_FILL), SP(0)}},
    {0x22, 0x22, 2, {BG(1, PCE_BG_FILL), SP(1)}},
    {0x00, 0x30, 4, {BG(1, PCE_BG_FILL), SP(1), BG(0, PCE_BG_UNDER), SP(0)}},
    {0x33, 0x33, 4, {BG(1, PCE_BG_FILL), SP(1), BG(0, PCE_BG_OVER), SP(0)}},
    {0x77, 0x77, 4, {BG(1, PCE_BG_FILL), BG(0, PCE_BG_OVER), SP(0), SP(1)}},
    {0x75, 0x56, 4, {BG(1, PCE_BG_FILL), BG(0, PCE_BG_OVER), SP(0), SP(1)}},
    {0x44, 0x74, 4, {BG(1, PCE_BG_FILL), BG(0, PCE_BG_UNDER), SP(0), SP(1)}},
};
// Used for any priority pair that has no entry in LAYER_ORDERS.
constexpr LayerOrder LAYER_DEFAULT = {
    0, 0, 4, {BG(0, PCE_BG_FILL), BG(1, PCE_BG_OVER), SP(1), SP(0)}};

// A linear search that pce_render_lines runs once for each range it draws.
const LayerOrder& layer_order() {
    const uint8_t a = pce_state->vpc[0];
    const uint8_t b = pce_state->vpc[1];
    for (const LayerOrder& o : LAYER_ORDERS)
        if (o.vpc0 == a && o.vpc1 == b) return o;
    return LAYER_DEFAULT;
}

// One background pixel by the layer's mode.
template <int MODE> inline void put_bg(uint16_t* out, const uint16_t* colours, uint32_t v) {
    // FILL writes every pixel, including colour 0. OVER writes only nonzero pixels and leaves the
    // lower layer visible. UNDER clears the opaque bit under a colour-0 pixel, so a back-priority
    // sprite drawn later can still show there.
    if (MODE == PCE_BG_FILL) {
        *out = colours[v];
    } else if (v) {
        *out = colours[v];
    } else if (MODE == PCE_BG_UNDER) {
        *out &= static_cast<uint16_t>(~PIX_OPAQUE);
    }
}

template <int MODE> void draw_bg(int from, int to, int n) {
    PceState* s = pce_state;
    PceVdc& v = s->vdc[n];
    PceVdcCache& cache = pce_video_cache->vdc[n];
    // One extra column because the fine x scroll shifts a partial tile in at the left edge. With a
    // width of 256, 33 tiles cover 264 pixels starting at start.
    const int tiles = shown_width(n) / 8 + 1;
    const int start = screen_start() - (v.reg[VDC_BXR] & 7);
    // A size of zero means pce_vdc_derive has not run yet. Both sizes are powers of two, so the
    // masks below wrap the map.
    const uint32_t map_w = v.map_width ? v.map_width : 32;
    const uint32_t map_h = v.map_height ? v.map_height : 32;
    uint32_t y = static_cast<uint32_t>(v.reg[VDC_BYR] + from - v.scroll_ref);
    // Works in runs that end at a tile boundary, so tile_row and fine stay fixed for each run.
    // With fine 5 the first run is 3 rows, and later runs are 8 rows.
    for (int row = from; row < to;) {
        const uint32_t tile_row = (y >> 3) & (map_h - 1);
        const int fine = static_cast<int>(y & 7);
        int run = 8 - fine;
        if (run > to - row) run = to - row;
        for (int c = 0; c < tiles; ++c) {
            const int x0 = start + c * 8;
            if (x0 >= FB_W) break;
            if (x0 + 8 <= 0) continue;
            const uint32_t column =
                ((v.reg[VDC_BXR] >> 3) + static_cast<uint32_t>(c)) & (map_w - 1);
            const uint16_t entry = v.vram[(tile_row * map_w + column) & 0x7FFF];
            const int tile = entry & 0x7FF;
            if (cache.tile_dirty[tile]) pce_vdc_decode_tile(n, tile);
            const uint16_t* colours = &s->palette[(entry >> 12) * 16];
            // k0 and k1 clip the tile's eight pixels to the buffer's columns.
            const int k0 = x0 < 0 ? -x0 : 0;
            const int k1 = x0 + 8 > FB_W ? FB_W - x0 : 8;
            // Each tile keeps eight row words in the cache. Since run is at most 8 - fine, rows[l]
            // stays inside the tile.
            const uint32_t* rows = cache.tile[tile] + fine;
            if (k0 == 0 && k1 == 8) {
                // a whole tile column: eight pixels a row, unrolled
                for (int l = 0; l < run; ++l) {
                    // Eight 4-bit pixels, with the leftmost in the top nibble, as
                    // pce_vdc_decode_tile packs them.
                    const uint32_t word = rows[l];
                    uint16_t* out = fb_row(row + l) + x0;
                    if (word == 0) { // a row of colour 0: the backdrop, or nothing drawn
                        if (MODE == PCE_BG_OVER) continue;
                        const uint16_t backdrop = colours[0];
                        for (int k = 0; k < 8; ++k)
                            out[k] = MODE == PCE_BG_FILL
                                         ? backdrop
                                         : static_cast<uint16_t>(out[k] & ~PIX_OPAQUE);
                        continue;
                    }
                    put_bg<MODE>(out + 0, colours, word >> 28);
                    put_bg<MODE>(out + 1, colours, (word >> 24) & 0xF);
                    put_bg<MODE>(out + 2, colours, (word >> 20) & 0xF);
                    put_bg<MODE>(out + 3, colours, (word >> 16) & 0xF);
                    put_bg<MODE>(out + 4, colours, (word >> 12) & 0xF);
                    put_bg<MODE>(out + 5, colours, (word >> 8) & 0xF);
                    put_bg<MODE>(out + 6, colours, (word >> 4) & 0xF);
                    put_bg<MODE>(out + 7, colours, word & 0xF);
                }
                continue;
            }
            for (int l = 0; l < run; ++l) {
                const uint32_t word = rows[l];
                uint16_t* out = fb_row(row + l) + x0;
                for (int k = k0; k < k1; ++k)
                    put_bg<MODE>(out + k, colours, (word >> (28 - 4 * k)) & 0xF);
            }
        }
        row += run;
        y += static_cast<uint32_t>(run);
    }
}

// Sprites are drawn in table order, and a pixel that already has the sprite bit keeps its colour,
// so lower-numbered sprites stay on top. A back sprite under an opaque background pixel, or under
// a sprite, only sets the sprite bit, which still blocks later sprites from that pixel.
inline void put_sprite_pixel(uint16_t* out, uint16_t colour, bool front) {
    if (front) {
        if (!(*out & PIX_SPRITE)) *out = colour;
    } else if (*out & (PIX_OPAQUE | PIX_SPRITE)) {
        *out |= PIX_SPRITE;
    } else {
        *out = colour;
    }
}

} // namespace

void pce_render_bg(int from, int to, int n, int mode) {
    PceVdc& v = pce_state->vdc[n];
    // CR bit 0x80 clear: FILL paints palette entry 0 over whole rows, UNDER clears the opaque
    // bits, and OVER draws nothing.
    if (!(v.reg[VDC_CR] & 0x80)) {
        if (mode == PCE_BG_OVER) return;
        const uint16_t colour = pce_state->palette[0];
        for (int row = from; row < to; ++row) {
            uint16_t* out = fb_row(row);
            for (int x = 0; x < FB_W; ++x)
                out[x] = mode == PCE_BG_FILL ? colour : static_cast<uint16_t>(out[x] & ~PIX_OPAQUE);
        }
        return;
    }
    // Each mode gets its own template instance, so the mode tests in put_bg are fixed at compile
    // time.
    if (mode == PCE_BG_FILL)
        draw_bg<PCE_BG_FILL>(from, to, n);
    else if (mode == PCE_BG_OVER)
        draw_bg<PCE_BG_OVER>(from, to, n);
    else
        draw_bg<PCE_BG_UNDER>(from, to, n);
}

void pce_render_sprites(int from, int to, int n) {
    PceState* s = pce_state;
    PceVdc& v = s->vdc[n];
    // CR bit 0x40 clear: this controller draws no sprites.
    if (!(v.reg[VDC_CR] & 0x40)) return;
    PceVdcCache& cache = pce_video_cache->vdc[n];
    // Sprites of either controller are clipped against controller 0's width.
    const int shown = shown_width(0);
    const int start = screen_start();
    // Height code 0 to 3 in attribute bits 12 and 13 gives this many 16-row cells.
    static constexpr int CELLS[4] = {1, 2, 4, 4};
    for (int i = 0; i < 64; ++i) {
        const uint16_t* e = &v.sat[i * 4];
        // A table entry is four words: y, x, pattern and attributes. Subtracting 64 and 32 gives
        // screen positions, so a y word of 64 is row 0.
        const int y = (e[0] & 0x3FF) - 64;
        const int x = (e[1] & 0x3FF) - 32;
        const uint16_t attr = e[3];
        const int cells = CELLS[(attr >> 12) & 3];
        const int height = cells * 16;
        const bool wide = attr & 0x100;
        const int width = wide ? 32 : 16;
        if (y >= to || y + height < from || x >= shown || x + width < 0) continue;
        // Multi-cell sprites start at an aligned pattern, and cell (cx, cy) is pattern + cx + 2cy.
        // For pattern 13, wide and four cells tall, the code gives 12 and then 8.
        int pattern = (e[2] >> 1) & 0x3FF;
        if (wide) pattern &= ~1;
        if (cells == 2) pattern &= ~2;
        if (cells == 4) pattern &= ~6;
        const int columns = wide ? 2 : 1;
        // Decodes every stale cell before drawing, so the pixel loop reads only current patterns.
        for (int cy = 0; cy < cells; ++cy)
            for (int cx = 0; cx < columns; ++cx) {
                const int p = (pattern + cx + cy * 2) & 511;
                if (cache.sprite_dirty[p]) pce_vdc_decode_sprite(n, p);
            }
        const bool vflip = attr & 0x8000;
        const bool hflip = attr & 0x0800;
        const bool front = attr & 0x0080;
        // Sprite palette groups start at entry 256.
        const uint16_t* colours = &s->palette[256 + (attr & 0xF) * 16];
        const int row0 = y > from ? y : from;
        const int row1 = y + height < to ? y + height : to;
        for (int row = row0; row < row1; ++row) {
            int sy = row - y;
            // Flips across the whole height, so the cells swap rows too.
            if (vflip) sy = height - 1 - sy;
            uint16_t* out = fb_row(row);
            for (int cx = 0; cx < columns; ++cx) {
                // A horizontal flip swaps the cell columns, and sk below mirrors the pixels inside
                // each cell.
                const int source_cx = hflip ? columns - 1 - cx : cx;
                const int p = (pattern + source_cx + (sy >> 4) * 2) & 511;
                // Even cache words hold a row's right eight pixels and odd words hold the left
                // eight, as pce_vdc_decode_sprite stores them.
                const uint32_t right = cache.sprite[p][2 * (sy & 15)];
                const uint32_t left = cache.sprite[p][2 * (sy & 15) + 1];
                const int x0 = start + x + cx * 16;
                for (int k = 0; k < 16; ++k) {
                    const int col = x0 + k;
                    if (col < 0 || col >= FB_W) continue;
                    const int sk = hflip ? 15 - k : k;
                    const uint32_t half = sk < 8 ? left : right;
                    const uint32_t value = (half >> (28 - 4 * (sk & 7))) & 0xF;
                    // Colour 0 is transparent.
                    if (value) put_sprite_pixel(out + col, colours[value], front);
                }
            }
        }
    }
}

// Clamps to the frame buffer, and draws nothing on skipped frames. Passes run in the selected
// order over the same rows.
void pce_render_lines(int from, int to) {
    if (from < 0) from = 0;
    if (to > HOST_FB_HEIGHT) to = HOST_FB_HEIGHT;
    if (from >= to || pce_map.skip_frame) return;
    const LayerOrder& order = layer_order();
    for (int i = 0; i < order.count; ++i) {
        const Layer& l = order.layers[i];
        if (l.sprites)
            pce_render_sprites(from, to, l.vdc);
        else
            pce_render_bg(from, to, l.vdc, l.mode);
    }
}

int pce_vdc_sprite0_hit() {
    const uint16_t* sat = pce_state->vdc[0].sat;
    // Compares raw table words. Boxes must overlap strictly, and touching edges do not count.
    auto box = [sat](int i, int* x, int* y, int* w, int* h) {
        *x = sat[i * 4 + 1];
        *y = sat[i * 4];
        *w = (sat[i * 4 + 3] & 0x100) ? 32 : 16;
        *h = 16 * (1 + ((sat[i * 4 + 3] >> 12) & 3));
    };
    int x0, y0, w0, h0;
    box(0, &x0, &y0, &w0, &h0);
    for (int i = 1; i < 64; ++i) {
        int x, y, w, h;
        box(i, &x, &y, &w, &h);
        // Returns on the first sprite that overlaps sprite 0.
        if (x < x0 + w0 && x + w > x0 && y < y0 + h0 && y + h > y0) return 1;
    }
    return 0;
}

void pce_present_frame(int first, int last) {
    if (pce_map.skip_frame) return;
    const int w = shown_width(0);
    pce_frame_desc.x_offset = (FB_W - w) / 2;
    pce_frame_desc.y_offset = first;
    pce_frame_desc.width = w;
    pce_frame_desc.height = last - first + 1;
    host_present_frame(&pce_frame_desc);
}

// Runs once per line. It keeps the status bits, renders pending lines before register changes take
// effect, presents at the display's end, and returns 1 when it raises interrupt bit 2.
int pce_vdc_line_end(HucRegs*) {
    PceState* s = pce_state;
    PceVdc& v0 = s->vdc[0];
    const int first = v0.first_line;
    const int last = v0.last_line;
    // The picture ends at the last display line, or at the frame's last line when the display
    // runs past it: every frame is presented, whatever VDW holds.
    const int shown_last = last < PCE_LINES - 1 ? last : PCE_LINES - 1;
    int first_cut = first;
    int last_cut = shown_last;
    if (shown_last - first > 227) {
        const int c = (shown_last - first - 226) >> 1;
        first_cut = first + c;
        last_cut = shown_last - c;
    }
    // The raster bit is cleared on every line and set again only on a match.
    s->vdc[0].status &= static_cast<uint8_t>(~0x04);
    s->vdc[1].status &= static_cast<uint8_t>(~0x04);
    // Returns 1 on the line where the sprite-table transfer's completion interrupt is due.
    int cause = pce_vdc_satb_countdown();
    const int line = s->scanline;
    bool raster = false;
    if ((v0.reg[VDC_CR] & 0x04) && line == (v0.reg[VDC_RCR] & 0x3FF) - 64) {
        v0.status |= 0x04;
        cause = 1;
        raster = true;
    }
    // At the first display line: the vertical-blank bit is cleared, y counts from BYR again, and
    // the scroll latch is reopened for its next write.
    if (line == first) {
        pce_psg_end_frame();
        for (PceVdc& v : s->vdc) {
            v.status &= static_cast<uint8_t>(~0x20);
            v.scroll_ref = 0;
            v.latch[2] = 0;
            v.latch[3] = 0;
        }
        s->first_unrendered = static_cast<uint16_t>(first_cut);
    }
    // a display of one line (VDW 0) starts and ends on the same line
    if (line == shown_last) {
        // Bit 0 carries sprite 0's collision.
        v0.status = static_cast<uint8_t>((v0.status & ~1) | pce_vdc_sprite0_hit());
        if (s->first_unrendered <= last_cut) pce_render_lines(s->first_unrendered, last_cut + 1);
        s->first_unrendered = static_cast<uint16_t>(last_cut + 1);
        pce_present_frame(first_cut, last_cut);
    } else if (first < line && line <= last && raster) {
        const int end = line < last_cut + 1 ? line : last_cut + 1;
        if (s->first_unrendered < end) pce_render_lines(s->first_unrendered, end);
        s->first_unrendered = static_cast<uint16_t>(line);
    }
    // On the line after the display, both controllers show vertical blank and the sprite table is
    // copied. If an interrupt is already due on this line, the vertical-blank interrupt waits.
    if (line == last + 1) {
        for (PceVdc& v : s->vdc)
            v.status |= 0x20;
        pce_vdc_satb_dma();
        if (cause == 1)
            v0.vbl_deferred = 1;
        else if (v0.reg[VDC_CR] & 0x08)
            cause = 1;
    }
    // A deferred vertical-blank interrupt is raised on the next line that has no other cause, if
    // CR bit 0x08 still allows it.
    if (v0.vbl_deferred && cause != 1) {
        v0.vbl_deferred = 0;
        if (v0.reg[VDC_CR] & 0x08) cause = 1;
    }
    // When irq_mask bit 2 is set, no interrupt is raised, and an undeferred cause for this line is
    // dropped.
    if (cause == 1 && !(s->irq_mask & 2)) {
        s->irq_status |= 2;
        return 1;
    }
    return 0;
}
