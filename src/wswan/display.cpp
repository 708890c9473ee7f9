// The WonderSwan display: tile and palette caches, the back colour, SCR1, SCR2 with its window,
// and sprites with their window and priority, drawn one line at a time.
#include <cstring>

#include "frontend/frontend.h"
#include "wswan/machine.h"

FrameDesc ws_frame_desc;

namespace {

constexpr int WS_SCREEN_W = 224;
constexpr int WS_SCREEN_H = 144;
constexpr uint16_t SCR2_PIXEL = 0x8000;

inline const uint8_t* ports() {
    return ws_machine->ports;
}
inline bool colour_mode() {
    return ws_machine->video_mode != 0;
}
inline bool four_bit_mode() {
    return ws_machine->video_mode == 6 || ws_machine->video_mode == 7;
}
// Whether colour 0 of palette p is transparent.
inline bool transparent_palette(int p) {
    return four_bit_mode() || (p & 4);
}

void decode_tile(int tile) {
    WsRenderCache* rc = ws_render_cache;
    const uint8_t* ram = ws_machine->ram;
    const int mode = ws_machine->video_mode;
    uint8_t* out = rc->tiles[tile];
    for (int r = 0; r < 8; r++) {
        for (int x = 0; x < 8; x++) {
            int v;
            if (mode == 0 || mode == 4) {
                const uint8_t* row = ram + 0x2000 + 16 * tile + 2 * r;
                v = ((row[0] >> (7 - x)) & 1) | ((row[1] >> (7 - x)) & 1) << 1;
            } else if (mode == 6) {
                const uint8_t* row = ram + 0x4000 + 32 * tile + 4 * r;
                v = 0;
                for (int i = 0; i < 4; i++)
                    v |= ((row[i] >> (7 - x)) & 1) << i;
            } else {
                const uint8_t* row = ram + 0x4000 + 32 * tile + 4 * r;
                const uint8_t b = row[x >> 1];
                v = (x & 1) ? (b & 0x0F) : (b >> 4);
            }
            out[r * 8 + x] = uint8_t(v);
            rc->tiles_hflip[tile][r * 8 + (7 - x)] = uint8_t(v);
        }
    }
}

// The cached row of a tile (decoded on first use after its memory changed).
inline const uint8_t* tile_row(int tile, int row, int vflip, int hflip, int bank) {
    WsRenderCache* rc = ws_render_cache;
    tile &= 0x1FF;
    if (bank && ws_machine->video_mode != 0) tile += 512;
    if (rc->tile_dirty[tile]) {
        rc->tile_dirty[tile] = 0;
        decode_tile(tile);
    }
    row &= 7;
    if (vflip) row = 7 - row;
    return (hflip ? rc->tiles_hflip[tile] : rc->tiles[tile]) + row * 8;
}

void rebuild_mono_palette(int p) {
    WsRenderCache* rc = ws_render_cache;
    const uint8_t lo = ports()[0x20 + 2 * p], hi = ports()[0x21 + 2 * p];
    rc->colours[p][0] = rc->shade_pool[lo & 7];
    rc->colours[p][1] = rc->shade_pool[(lo >> 4) & 7];
    rc->colours[p][2] = rc->shade_pool[hi & 7];
    rc->colours[p][3] = rc->shade_pool[(hi >> 4) & 7];
}

inline const uint16_t* palette(int p) {
    WsRenderCache* rc = ws_render_cache;
    p &= 15;
    if (rc->palette_dirty & (1u << p)) {
        rc->palette_dirty &= ~(1u << p);
        if (ws_machine->video_mode == 0) rebuild_mono_palette(p);
    }
    return rc->colours[p];
}

inline bool in_range(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// How a background layer line is drawn: SCR1 over every pixel or only under the pixels SCR2 left
// at 0 (drawn SCR2 pixels carry bit 15, so they are never 0), or SCR2 itself.
enum Layer { SCR1_ALL, SCR1_UNDER, SCR2 };

// Draws columns [lo, hi) of one background layer line; returns how many pixels SCR2 drew.
// Transparent pixels show the back colour in SCR1 and are skipped in SCR2.
int draw_layer_span(uint16_t* line, int y, Layer layer, uint16_t back, int lo, int hi) {
    const bool scr2 = layer == SCR2;
    const uint8_t* p = ports();
    const int scroll_x = p[scr2 ? 0x12 : 0x10], scroll_y = p[scr2 ? 0x13 : 0x11];
    const int map_base = (scr2 ? (p[0x07] >> 4) : (p[0x07] & 0x0F)) * 0x800;
    const int map_line = (y + scroll_y) & 0xFF;
    const int row_in_tile = map_line & 7;
    const uint8_t* map = ws_machine->ram + map_base + (map_line >> 3) * 64;
    const bool colour = colour_mode(), four_bit = four_bit_mode();
    const int fine = scroll_x & 7;
    int k = (lo + fine) >> 3;
    int col = ((scroll_x >> 3) + k) & 31;
    int drawn = 0;
    for (int x = 8 * k - fine; x < hi; x += 8, col = (col + 1) & 31) {
        const int e = map[col * 2] | map[col * 2 + 1] << 8;
        const int pal = (e >> 9) & 0x0F;
        const uint8_t* row =
            tile_row(e, row_in_tile, (e >> 15) & 1, (e >> 14) & 1, colour ? (e >> 13) & 1 : 0);
        const uint16_t* colours = palette(pal);
        const bool clear = four_bit || (pal & 4);
        // Columns i0..i1-1 of the tile lie in the span. The tile may start left of the line (a
        // fine scroll), so the pointers are formed at the first column drawn, never before it.
        const int i0 = x < lo ? lo - x : 0, i1 = x > hi - 8 ? hi - x : 8;
        const int n = i1 - i0;
        uint16_t* out = line + (x + i0);
        const uint8_t* src = row + i0;
        if (!scr2) {
            // Colour 0 stands for the back colour where it is transparent.
            uint16_t local[16];
            if (clear) {
                std::memcpy(local, colours, sizeof local);
                local[0] = back;
                colours = local;
            }
            if (layer == SCR1_UNDER) {
                for (int i = 0; i < n; i++)
                    if (!out[i]) out[i] = colours[src[i]];
            } else if (n == 8) {
                for (int i = 0; i < 8; i++)
                    out[i] = colours[src[i]];
            } else {
                for (int i = 0; i < n; i++)
                    out[i] = colours[src[i]];
            }
        } else if (!clear) {
            if (n == 8) {
                for (int i = 0; i < 8; i++)
                    out[i] = uint16_t(colours[src[i]] | SCR2_PIXEL);
            } else {
                for (int i = 0; i < n; i++)
                    out[i] = uint16_t(colours[src[i]] | SCR2_PIXEL);
            }
            drawn += n;
        } else {
            for (int i = 0; i < n; i++)
                if (src[i]) {
                    out[i] = uint16_t(colours[src[i]] | SCR2_PIXEL);
                    drawn++;
                }
        }
    }
    return drawn;
}

// Draws SCR2's line, keeping to its window when that is on; returns the pixels drawn.
int draw_scr2(uint16_t* line, int y) {
    const uint8_t* p = ports();
    if (!(p[0x00] & 0x20)) return draw_layer_span(line, y, SCR2, 0, 0, WS_SCREEN_W);
    const bool outside = (p[0x00] & 0x10) != 0;
    const int wx0 = p[0x08], wx1 = p[0x0A] + 1;
    if (!in_range(y, p[0x09], p[0x0B]))
        return outside ? draw_layer_span(line, y, SCR2, 0, 0, WS_SCREEN_W) : 0;
    const int inside_lo = wx0 < WS_SCREEN_W ? wx0 : WS_SCREEN_W;
    const int inside_hi = wx1 < WS_SCREEN_W ? wx1 : WS_SCREEN_W;
    if (!outside)
        return inside_lo < inside_hi ? draw_layer_span(line, y, SCR2, 0, inside_lo, inside_hi) : 0;
    if (inside_lo >= inside_hi) return draw_layer_span(line, y, SCR2, 0, 0, WS_SCREEN_W);
    int drawn = 0;
    if (inside_lo > 0) drawn += draw_layer_span(line, y, SCR2, 0, 0, inside_lo);
    if (inside_hi < WS_SCREEN_W) drawn += draw_layer_span(line, y, SCR2, 0, inside_hi, WS_SCREEN_W);
    return drawn;
}

// Where sprite entry e lies: its first line and column, as signed positions.
inline int sprite_y(const uint8_t* e) {
    return e[2] > 150 ? e[2] - 256 : e[2];
}
inline int sprite_x(const uint8_t* e) {
    return e[3] >= 0xE6 ? e[3] - 256 : e[3];
}

// Sorts the latched sprites into the lines they cover, so that a line visits only its own.
void build_sprite_lines() {
    WsRenderCache* rc = ws_render_cache;
    std::memset(rc->line_sprite_count, 0, sizeof rc->line_sprite_count);
    const int count = ws_machine->sprite_count > WS_SPRITES ? WS_SPRITES : ws_machine->sprite_count;
    for (int s = 0; s < count; s++) {
        const uint8_t* e = ws_machine->sprite_latch + 4 * s;
        const int sy = sprite_y(e), sx = sprite_x(e);
        if (sy >= WS_SCREEN_H || sx < -7 || sx >= WS_SCREEN_W) continue;
        for (int y = sy < 0 ? 0 : sy; y < sy + 8 && y < WS_SCREEN_H; y++)
            rc->line_sprites[y][rc->line_sprite_count[y]++] = uint8_t(s);
    }
    rc->sprite_lines_valid = 1;
}

void draw_sprites(uint16_t* line, int y) {
    WsRenderCache* rc = ws_render_cache;
    if (!rc->sprite_lines_valid) build_sprite_lines();
    const uint8_t* p = ports();
    const bool active = (p[0x00] & 0x08) && p[0x0C] != p[0x0E];
    const int wx0 = active ? p[0x0C] : 0, wx1 = active ? p[0x0E] : WS_SCREEN_W - 1;
    const int wy0 = active ? p[0x0D] : 0, wy1 = active ? p[0x0F] : WS_SCREEN_H;
    const bool line_inside = in_range(y, wy0, wy1);
    // Visited from the last entry to the first, so that the first ends on top.
    for (int n = rc->line_sprite_count[y] - 1; n >= 0; n--) {
        const uint8_t* e = ws_machine->sprite_latch + 4 * rc->line_sprites[y][n];
        const int sy = sprite_y(e), sx = sprite_x(e);
        const int attr = e[0] | e[1] << 8;
        const int pal = 8 + ((attr >> 9) & 7);
        const uint8_t* row = tile_row(attr, y - sy, (attr >> 15) & 1, (attr >> 14) & 1, 0);
        const uint16_t* colours = palette(pal);
        const bool clear = transparent_palette(pal);
        const bool priority = (attr >> 13) & 1;
        const bool outside_side = ((attr >> 12) & 1) && active;
        // Columns i0..i1-1 of the sprite are on the line; x below 0 leaves its first ones off,
        // so pixels are reached by their column, not by a pointer to column sx.
        const int i0 = sx < 0 ? -sx : 0, i1 = sx > WS_SCREEN_W - 8 ? WS_SCREEN_W - sx : 8;
        for (int i = i0; i < i1; i++) {
            const uint8_t c = row[i];
            const int col = sx + i;
            uint16_t& out = line[col];
            if (clear && c == 0) continue;
            if ((out & SCR2_PIXEL) && !priority) continue;
            if (active && (line_inside && in_range(col, wx0, wx1)) == outside_side) continue;
            out = clear ? uint16_t((out & SCR2_PIXEL) | colours[c]) : colours[c];
        }
    }
}

} // namespace

void ws_build_lcd_shades(int tint) {
    if (!ws_render_cache) return;
    int r = 100, g = 100, b = 100;
    if (tint == 1) r = 60, g = 61, b = 0;
    if (tint == 2) r = 20, g = 90, b = 20;
    if (tint == 3) r = 0, g = 61, b = 60;
    for (int k = 0; k < 16; k++)
        ws_render_cache->shades[k] =
            host_pack_rgb(r * (15 - k) / 100, g * (15 - k) / 100, b * (15 - k) / 100, 1);
}

void ws_mark_shades(int port, uint8_t v) {
    WsRenderCache* rc = ws_render_cache;
    rc->shade_pool[2 * (port - 0x1C)] = rc->shades[v & 0x0F];
    rc->shade_pool[2 * (port - 0x1C) + 1] = rc->shades[v >> 4];
    rc->palette_dirty = 0xFFFFFFFFu;
}

void ws_set_video_mode(uint8_t v) {
    uint8_t mode = 0;
    if (v >= 0x80 && v <= 0x9F) mode = 4;
    if (v >= 0xC0 && v <= 0xDF) mode = 6;
    if (v >= 0xE0) mode = 7;
    // The monochrome mode keeps LCD shades in colours 0-3 of every palette; a colour mode shows
    // palette RAM, also the words that no write changes after the switch.
    const bool to_colour = ws_machine->video_mode == 0 && mode != 0;
    ws_machine->video_mode = mode;
    if (to_colour)
        for (int i = 0; i < 256; i++)
            ws_palette_ram_colour(i);
    ws_invalidate_render_caches();
}

void ws_invalidate_render_caches() {
    ws_render_cache->palette_dirty = 0xFFFFFFFFu;
    std::memset(ws_render_cache->tile_dirty, 1, sizeof ws_render_cache->tile_dirty);
    ws_render_cache->sprite_lines_valid = 0;
}

const uint16_t* ws_get_palette(int p) {
    return palette(p);
}

const uint8_t* ws_get_tile_row(int tile, int row, int vflip, int hflip, int bank) {
    return tile_row(tile, row, vflip, hflip, bank);
}

void ws_render_line(int render) {
    if (!render || ws_line < 0 || ws_line >= WS_SCREEN_H) return;
    const uint8_t* p = ports();
    uint16_t* line = ws_frame_desc.pixels + ws_line * ws_frame_desc.pitch;
    const uint16_t back = colour_mode() ? ws_render_cache->colours[p[0x01] >> 4][p[0x01] & 15]
                                        : ws_render_cache->shade_pool[p[0x01] & 7];
    // SCR2 is drawn first: SCR1 then fills only what SCR2 left, and nothing when SCR2 covered
    // the whole line.
    int covered = 0;
    const bool scr2 = p[0x00] & 0x02;
    if (scr2) {
        std::memset(line, 0, WS_SCREEN_W * sizeof *line);
        covered = draw_scr2(line, ws_line);
    }
    if (covered < WS_SCREEN_W) {
        if (p[0x00] & 0x01) {
            draw_layer_span(line, ws_line, scr2 ? SCR1_UNDER : SCR1_ALL, back, 0, WS_SCREEN_W);
        } else {
            for (int x = 0; x < WS_SCREEN_W; x++)
                line[x] = scr2 && line[x] ? line[x] : back;
        }
    }
    if (p[0x00] & 0x04) draw_sprites(line, ws_line);
}

void ws_latch_sprites() {
    if (ws_line != 143) return;
    const uint8_t* p = ports();
    int count = p[0x06] > WS_SPRITES ? WS_SPRITES : p[0x06];
    ws_machine->sprite_count = uint8_t(count);
    const int from = (p[0x04] & 0x3F) * 0x200 + p[0x05] * 4;
    std::memcpy(ws_machine->sprite_latch, ws_machine->ram + from, size_t(count) * 4);
    ws_render_cache->sprite_lines_valid = 0;
}
