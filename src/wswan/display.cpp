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

inline bool in_range(int v, int lo, int hi) {
    return v >= lo && v <= hi;
}

// Draws one background layer; scr2 selects SCR2 (transparent pixels skipped, window applied).
void draw_layer(uint16_t* line, int y, bool scr2, uint16_t back) {
    const uint8_t* p = ports();
    const uint8_t* ram = ws_machine->ram;
    const int scroll_x = p[scr2 ? 0x12 : 0x10], scroll_y = p[scr2 ? 0x13 : 0x11];
    const int map_base = (scr2 ? (p[0x07] >> 4) : (p[0x07] & 0x0F)) * 0x800;
    const int map_line = (y + scroll_y) & 0xFF;
    const int tile_row = map_line & 7, map_row = map_line >> 3;

    // The columns of this line that SCR2 may draw: [0, 224), or the window's inside or outside.
    bool window = scr2 && (p[0x00] & 0x20);
    bool outside = (p[0x00] & 0x10) != 0;
    int wx0 = p[0x08], wy0 = p[0x09], wx1 = p[0x0A], wy1 = p[0x0B];
    if (window && !in_range(y, wy0, wy1)) {
        if (!outside) return;
        window = false;
    }

    int col = scroll_x >> 3;
    int x = -(scroll_x & 7);
    const bool colour = colour_mode();
    while (x < WS_SCREEN_W) {
        const int e = ram[map_base + map_row * 64 + col * 2] |
                      ram[map_base + map_row * 64 + col * 2 + 1] << 8;
        const int pal = (e >> 9) & 0x0F;
        const uint8_t* row = ws_get_tile_row(e & 0x1FF, tile_row, (e >> 15) & 1, (e >> 14) & 1,
                                             colour ? (e >> 13) & 1 : 0);
        const uint16_t* colours = ws_get_palette(pal);
        const bool clear = transparent_palette(pal);
        for (int i = 0; i < 8; i++, x++) {
            if (x < 0 || x >= WS_SCREEN_W) continue;
            const uint8_t c = row[i];
            if (!scr2) {
                line[x] = uint16_t((c == 0 && clear ? back : colours[c]) & 0x7FFF);
                continue;
            }
            if (c == 0 && clear) continue;
            if (window && in_range(x, wx0, wx1) == outside) continue;
            line[x] = uint16_t(colours[c] | SCR2_PIXEL);
        }
        col = (col + 1) & 31;
    }
}

void draw_sprites(uint16_t* line, int y) {
    const uint8_t* p = ports();
    const bool active = (p[0x00] & 0x08) && p[0x0C] != p[0x0E];
    const int wx0 = active ? p[0x0C] : 0, wx1 = active ? p[0x0E] : WS_SCREEN_W - 1;
    const int wy0 = active ? p[0x0D] : 0, wy1 = active ? p[0x0F] : WS_SCREEN_H;
    const int count = ws_machine->sprite_count > WS_SPRITES ? WS_SPRITES : ws_machine->sprite_count;
    for (int s = count - 1; s >= 0; s--) {
        const uint8_t* e = ws_machine->sprite_latch + 4 * s;
        const int attr = e[0] | e[1] << 8;
        int sy = e[2], sx = e[3];
        if (sy > 150) sy -= 256;
        if (!(sy <= y && y < sy + 8 && sy < WS_SCREEN_H)) continue;
        if (sx >= 0xE6) sx -= 256;
        if (sx < -7 || sx >= WS_SCREEN_W) continue;
        const int pal = 8 + ((attr >> 9) & 7);
        const uint8_t* row =
            ws_get_tile_row(attr & 0x1FF, (y - sy) & 7, (attr >> 15) & 1, (attr >> 14) & 1, 0);
        const uint16_t* colours = ws_get_palette(pal);
        const bool clear = transparent_palette(pal);
        const bool priority = (attr >> 13) & 1;
        const bool outside_side = ((attr >> 12) & 1) && active;
        const bool line_inside = in_range(y, wy0, wy1);
        for (int i = 0; i < 8; i++) {
            const int j = sx + i;
            if (j < 0 || j >= WS_SCREEN_W) continue;
            const uint8_t c = row[i];
            if (clear && c == 0) continue;
            if ((line[j] & SCR2_PIXEL) && !priority) continue;
            if ((line_inside && in_range(j, wx0, wx1)) == outside_side) continue;
            line[j] = clear ? uint16_t((line[j] & SCR2_PIXEL) | (colours[c] & 0x7FFF))
                            : uint16_t(colours[c] & 0x7FFF);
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
    ws_machine->video_mode = mode;
    ws_invalidate_render_caches();
}

void ws_invalidate_render_caches() {
    ws_render_cache->palette_dirty = 0xFFFFFFFFu;
    std::memset(ws_render_cache->tile_dirty, 1, sizeof ws_render_cache->tile_dirty);
}

const uint16_t* ws_get_palette(int p) {
    WsRenderCache* rc = ws_render_cache;
    p &= 15;
    if (rc->palette_dirty & (1u << p)) {
        rc->palette_dirty &= ~(1u << p);
        if (ws_machine->video_mode == 0) {
            const uint8_t lo = ports()[0x20 + 2 * p], hi = ports()[0x21 + 2 * p];
            rc->colours[p][0] = rc->shade_pool[lo & 7];
            rc->colours[p][1] = rc->shade_pool[(lo >> 4) & 7];
            rc->colours[p][2] = rc->shade_pool[hi & 7];
            rc->colours[p][3] = rc->shade_pool[(hi >> 4) & 7];
        }
    }
    return rc->colours[p];
}

const uint8_t* ws_get_tile_row(int tile, int row, int vflip, int hflip, int bank) {
    const int mode = ws_machine->video_mode;
    tile &= 0x1FF;
    if (bank && mode != 0) tile += 512;
    if (ws_render_cache->tile_dirty[tile]) {
        ws_render_cache->tile_dirty[tile] = 0;
        decode_tile(tile);
    }
    row &= 7;
    if (vflip) row = 7 - row;
    return (hflip ? ws_render_cache->tiles_hflip[tile] : ws_render_cache->tiles[tile]) + row * 8;
}

void ws_render_line(int render) {
    if (!render || ws_line < 0 || ws_line >= WS_SCREEN_H) return;
    const uint8_t* p = ports();
    uint16_t* line = ws_frame_desc.pixels + ws_line * ws_frame_desc.pitch;
    const uint16_t back = colour_mode() ? ws_render_cache->colours[p[0x01] >> 4][p[0x01] & 15]
                                        : ws_render_cache->shade_pool[p[0x01] & 7];
    if (p[0x00] & 0x01) {
        draw_layer(line, ws_line, false, back);
    } else {
        for (int x = 0; x < WS_SCREEN_W; x++)
            line[x] = uint16_t(back & 0x7FFF);
    }
    if (p[0x00] & 0x02) draw_layer(line, ws_line, true, 0);
    if (p[0x00] & 0x04) draw_sprites(line, ws_line);
}

void ws_latch_sprites() {
    if (ws_line != 143) return;
    const uint8_t* p = ports();
    int count = p[0x06] > WS_SPRITES ? WS_SPRITES : p[0x06];
    ws_machine->sprite_count = uint8_t(count);
    const int from = (p[0x04] & 0x3F) * 0x200 + p[0x05] * 4;
    std::memcpy(ws_machine->sprite_latch, ws_machine->ram + from, size_t(count) * 4);
}
