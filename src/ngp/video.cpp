// Neo Geo Pocket video: the display registers latched per line, and the colour and monochrome
// line renderers (two scroll planes, 64 sprites, a window) into the shared frame buffer.
#include <algorithm>
#include <cstring>

#include "frontend/host/host.h"
#include "ngp/ngp.h"

namespace {

uint16_t ngp_flip_table[65536];
uint8_t line_priority[256];
uint16_t* row = nullptr;

constexpr uint16_t PIXEL_MASK = 0x7FFF;
constexpr int BACK_PLANE_VALUE = 3;
constexpr int FRONT_PLANE_VALUE = 5;

inline const uint8_t* ram() {
    return ngp_mem->ram;
}
inline uint16_t ram16(uint32_t a) {
    return static_cast<uint16_t>(ram()[a] | ram()[a + 1] << 8);
}
inline const uint8_t* latch() {
    return ngp_mem->line_regs;
}

// A palette RAM entry (red bits 0-3, green 4-7, blue 8-11) as a host pixel.
inline uint16_t entry_pixel(uint32_t at) {
    uint16_t v = ram16(at);
    return host_pack_rgb(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, 1);
}

inline uint16_t tile_row(uint32_t tile, uint32_t r) {
    return ram16(0xA000 + 16 * tile + 2 * r);
}

// Draws the eight 2-bit pixels of a row word at x (positions wrap at 256, 160 and above are not
// drawn) with priority value Value; the back plane writes its opaque pixels unconditionally.
// put(pos, index) stores one opaque pixel.
template <int Value, typename Put> inline void draw_row(uint16_t word, bool hflip, int x, Put put) {
    constexpr bool unconditional = Value == BACK_PLANE_VALUE;
    constexpr bool last = Value == FRONT_PLANE_VALUE; // drawn last: no layer reads what it leaves
    if (word == 0) return;
    if (hflip) word = ngp_flip_table[word];
    uint8_t* priority = line_priority;
    if (x <= NGP_SCREEN_WIDTH - 8) { // all eight positions on the screen, none wrapping
        uint8_t* pr = priority + x;
        for (int p = 0; p < 8; ++p) {
            int index = (word >> (14 - 2 * p)) & 3;
            if (index == 0 || (!unconditional && pr[p] >= Value)) continue;
            if (!last) pr[p] = static_cast<uint8_t>(Value);
            put(x + p, index);
        }
        return;
    }
    for (int p = 0; p < 8; ++p) {
        int index = (word >> (14 - 2 * p)) & 3;
        if (index == 0) continue;
        int pos = (x + p) & 0xFF;
        if (pos >= NGP_SCREEN_WIDTH) continue;
        if (!unconditional && priority[pos] >= Value) continue;
        if (!last) priority[pos] = static_cast<uint8_t>(Value);
        put(pos, index);
    }
}

// Plane 1 (plane 0 here) or plane 2 row at priority value Value; tile(attribute) gives the
// put(pos, index) of that map entry's pixels.
template <int Value, typename Tile> void plane_row(int plane, Tile tile) {
    const uint8_t* lr = latch();
    const uint8_t* mem = ram();
    int line = lr[NGP_LR_LINE];
    int sx = plane == 0 ? lr[NGP_LR_P1_X] : lr[NGP_LR_P2_X];
    int sy = plane == 0 ? lr[NGP_LR_P1_Y] : lr[NGP_LR_P2_Y];
    uint32_t map = plane == 0 ? 0x9000 : 0x9800;
    int r = (line + sy) & 0xFF;
    const uint8_t* map_row = mem + map + uint32_t(r / 8) * 64;
    const uint8_t* tiles = mem + 0xA000;
    for (int k = 0; k < 32; ++k) {
        int x = (8 * k - sx) & 0xFF;
        if (x >= NGP_SCREEN_WIDTH && x <= 248) continue; // all eight pixels off the screen
        uint16_t attr = static_cast<uint16_t>(map_row[2 * k] | map_row[2 * k + 1] << 8);
        int tr = (attr & 0x4000) ? 7 - (r & 7) : (r & 7);
        const uint8_t* t = tiles + 16 * uint32_t(attr & 0x1FF) + 2 * uint32_t(tr);
        uint16_t word = static_cast<uint16_t>(t[0] | t[1] << 8);
        if (word == 0) continue;
        draw_row<Value>(word, attr & 0x8000, x, tile(attr));
    }
}

// The shown sprites in table order with their screen positions, worked out again only when the
// sprite table or the latched sprite offsets differ from those they were worked out from.
struct SpriteSlot {
    int sx, sy; // screen position, -7 to 248
    uint16_t attr;
    uint8_t n;
};
SpriteSlot sprite_slots[64];
int sprite_slot_count = 0;
uint8_t sprite_source[256 + 2]; // the table and the two offsets the slots come from
bool sprite_source_valid = false;

void build_sprite_slots(const uint8_t* table, uint8_t offset_x, uint8_t offset_y) {
    std::memcpy(sprite_source, table, 256);
    sprite_source[256] = offset_x;
    sprite_source[257] = offset_y;
    sprite_source_valid = true;
    sprite_slot_count = 0;
    int prev_x = 0, prev_y = 0;
    for (int i = 0; i < 64; ++i) {
        const uint8_t* e = table + 4 * i;
        uint16_t attr = static_cast<uint16_t>(e[0] | e[1] << 8);
        int x = e[2], y = e[3];
        if (attr & 0x0400) x = (x + prev_x) & 0xFF;
        if (attr & 0x0200) y = (y + prev_y) & 0xFF;
        prev_x = x;
        prev_y = y;
        if (((attr >> 11) & 3) == 0) continue;
        int sx = (x + offset_x) & 0xFF, sy = (y + offset_y) & 0xFF;
        if (sx >= 249) sx -= 256;
        if (sy >= 249) sy -= 256;
        sprite_slots[sprite_slot_count++] = {sx, sy, attr, static_cast<uint8_t>(i)};
    }
}

// All 64 sprites on the render line; put(pos, index, attribute, sprite number).
template <typename Put> void sprite_row(Put put) {
    const uint8_t* lr = latch();
    int line = lr[NGP_LR_LINE];
    const uint8_t* table = ram() + 0x8800;
    uint8_t offset_x = lr[NGP_LR_SPR_X], offset_y = lr[NGP_LR_SPR_Y];
    if (!sprite_source_valid || sprite_source[256] != offset_x ||
        sprite_source[257] != offset_y || std::memcmp(sprite_source, table, 256) != 0)
        build_sprite_slots(table, offset_x, offset_y);
    for (int s = 0; s < sprite_slot_count; ++s) {
        const SpriteSlot& slot = sprite_slots[s];
        int sx = slot.sx, sy = slot.sy;
        if (line < sy || line > sy + 7) continue;
        uint16_t attr = slot.attr;
        int priority = (attr >> 11) & 3;
        int r = line - sy;
        if (attr & 0x4000) r = 7 - r;
        uint16_t word = tile_row(attr & 0x1FF, uint32_t(r));
        if (word == 0) continue;
        if (attr & 0x8000) word = ngp_flip_table[word];
        for (int p = 0; p < 8; ++p) {
            int index = (word >> (14 - 2 * p)) & 3;
            int pos = sx + p;
            if (index == 0 || pos < 0 || pos >= NGP_SCREEN_WIDTH) continue;
            if (line_priority[pos] >= priority * 2) continue;
            line_priority[pos] = static_cast<uint8_t>(priority * 2);
            put(pos, index, attr, slot.n);
        }
    }
}

void fill(int from, int to, uint16_t pixel) {
    if (from < 0) from = 0;
    if (to > NGP_SCREEN_WIDTH) to = NGP_SCREEN_WIDTH;
    if (from < to) std::fill(row + from, row + to, pixel);
}

// Starts a line: the row pointer and the render line; false when the line is outside the window
// (the caller fills it with the outside colour).
bool begin_line() {
    uint8_t* lr = ngp_mem->line_regs;
    int line = ram()[0x8009];
    lr[NGP_LR_LINE] = static_cast<uint8_t>(line);
    row = host_frame_desc.pixels + line * host_frame_desc.pitch;
    std::memset(line_priority, 0, sizeof line_priority);
    int top = lr[NGP_LR_WIN_TOP];
    return !(line < top || line >= top + lr[NGP_LR_WIN_HEIGHT]);
}

} // namespace

void ngp_video_build_flip_table() {
    for (uint32_t i = 0; i < 65536; ++i) {
        uint32_t v = 0;
        for (int g = 0; g < 8; ++g)
            v |= ((i >> (2 * g)) & 3) << (14 - 2 * g);
        ngp_flip_table[i] = static_cast<uint16_t>(v);
    }
}

void ngp_video_latch_line() {
    const uint8_t* io = ram();
    uint8_t* lr = ngp_mem->line_regs;
    if (io[0x8009] <= 150) {
        lr[NGP_LR_WIN_LEFT] = io[0x8002];
        lr[NGP_LR_WIN_TOP] = io[0x8003];
        lr[NGP_LR_WIN_WIDTH] = io[0x8004];
        lr[NGP_LR_WIN_HEIGHT] = io[0x8005];
        int right = io[0x8002] + io[0x8004];
        lr[NGP_LR_WIN_RIGHT] = static_cast<uint8_t>(right < 160 ? right : 160);
        lr[NGP_LR_P1_X] = io[0x8032];
        lr[NGP_LR_P1_Y] = io[0x8033];
        lr[NGP_LR_P2_X] = io[0x8034];
        lr[NGP_LR_P2_Y] = io[0x8035];
        lr[NGP_LR_SPR_X] = io[0x8020];
        lr[NGP_LR_SPR_Y] = io[0x8021];
        lr[NGP_LR_BG] = io[0x8118];
        lr[NGP_LR_OUTSIDE] = io[0x8012] & 7;
        lr[NGP_LR_NEGATIVE] = io[0x8012] & 0x80;
        lr[NGP_LR_PRIORITY] = io[0x8030] & 0x80;
    }
    if (io[0x8000] & 0x40) ngp_hblank_flag = 1;
}

void ngp_video_render_line() {
    if (ram()[0x6F95] == NGP_MODE_COLOR)
        ngp_video_render_line_color();
    else
        ngp_video_render_line_mono();
}

void ngp_video_render_line_color() {
    NgpVideoWork& vw = *ngp_video;
    if (vw.palette_dirty) {
        for (int t = 0; t < 3; ++t) {
            if (!(vw.palette_dirty & (1u << t))) continue;
            for (uint32_t j = 0; j < 64; ++j) {
                uint16_t p = entry_pixel(0x8200 + 0x80 * uint32_t(t) + 2 * j);
                vw.colors[2 * t][j] = p;
                vw.colors[2 * t + 1][j] = static_cast<uint16_t>(~p & PIXEL_MASK);
            }
        }
        vw.palette_dirty = 0;
    }
    bool inside = begin_line();
    const uint8_t* lr = latch();
    uint16_t negate = lr[NGP_LR_NEGATIVE] ? PIXEL_MASK : 0;
    uint16_t outside = entry_pixel(0x83F0 + 2 * uint32_t(lr[NGP_LR_OUTSIDE])) ^ negate;
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside);
        return;
    }
    uint16_t background = entry_pixel(0x83E0 + 2 * uint32_t(lr[NGP_LR_BG] & 7)) ^ negate;
    fill(0, lr[NGP_LR_WIN_LEFT], outside);
    fill(lr[NGP_LR_WIN_LEFT], lr[NGP_LR_WIN_RIGHT], background);
    fill(lr[NGP_LR_WIN_RIGHT], NGP_SCREEN_WIDTH, outside);

    int inv = negate ? 1 : 0;
    int back = lr[NGP_LR_PRIORITY] ? 0 : 1, front = 1 - back;
    uint16_t* out = row;
    auto tiles_of = [&](int which) {
        const uint16_t* table = vw.colors[2 + 2 * which + inv];
        return [out, table](uint16_t attr) {
            const uint16_t* palette = table + ((attr >> 9) & 0xF) * 4;
            return [out, palette](int pos, int index) { out[pos] = palette[index]; };
        };
    };
    plane_row<BACK_PLANE_VALUE>(back, tiles_of(back));
    const uint16_t* sprites = vw.colors[inv];
    sprite_row([&](int pos, int index, uint16_t, int n) {
        row[pos] = sprites[(ram()[0x8C00 + n] & 0xF) * 4 + index];
    });
    plane_row<FRONT_PLANE_VALUE>(front, tiles_of(front));
}

void ngp_video_render_line_mono() {
    bool inside = begin_line();
    std::fill(row, row + host_frame_desc.pitch, uint16_t(0));
    const uint8_t* lr = latch();
    bool negative = lr[NGP_LR_NEGATIVE] != 0;
    auto grey5 = [](int v) { return host_pack_rgb(v, v, v, 0); };
    uint16_t outside = grey5(4 * lr[NGP_LR_OUTSIDE]) ^ (negative ? 0 : PIXEL_MASK);
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside);
        return;
    }
    int left = lr[NGP_LR_WIN_LEFT], right = left + lr[NGP_LR_WIN_WIDTH];
    fill(0, left, outside);
    fill(right, NGP_SCREEN_WIDTH, outside);
    uint8_t bg = lr[NGP_LR_BG];
    uint16_t background = (bg & 0xC0) == 0x80 ? grey5(4 * (bg & 7)) ^ PIXEL_MASK : PIXEL_MASK;
    fill(left, lr[NGP_LR_WIN_RIGHT], background ^ (negative ? PIXEL_MASK : 0));

    // ngp_video_put_pixel_mono: inside the window only, shade from a palette of 4 (or 8) bytes.
    uint16_t shades[8];
    for (int s = 0; s < 8; ++s)
        shades[s] = host_pack_rgb(2 * s, 2 * s, 2 * s, 1) ^ (negative ? 0 : PIXEL_MASK);
    const uint8_t* mem = ram();
    uint16_t* out = row;
    auto put = [&](int pos, int index, uint32_t palette, uint16_t attr) {
        if (pos < left || pos >= right) return;
        out[pos] = shades[mem[palette + ((attr & 0x2000) ? 4 : 0) + uint32_t(index)] & 7];
    };
    int back = lr[NGP_LR_PRIORITY] ? 0 : 1, front = 1 - back;
    auto tiles_of = [&](int which) {
        uint32_t palette = which == 0 ? 0x8108 : 0x8110;
        return [&put, palette](uint16_t attr) {
            return [&put, palette, attr](int pos, int index) { put(pos, index, palette, attr); };
        };
    };
    plane_row<BACK_PLANE_VALUE>(back, tiles_of(back));
    sprite_row([&](int pos, int index, uint16_t attr, int) { put(pos, index, 0x8100, attr); });
    plane_row<FRONT_PLANE_VALUE>(front, tiles_of(front));
}
