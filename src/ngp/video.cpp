// Neo Geo Pocket video: the display registers latched per line, and the colour and monochrome
// line renderers (two scroll planes, 64 sprites, a window) into the shared frame buffer.
#include <algorithm>
#include <cstring>

#include "frontend/host/host.h"
#include "ngp/ngp.h"

namespace {

int16_t line_priority[256]; // the priority value drawn at each position
uint16_t* row = nullptr;
uint16_t entry_pixels[4096]; // the host pixel of every palette RAM value (12 bits)
bool entry_pixels_built = false;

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
    return entry_pixels[ram16(at) & 0xFFF];
}

// Eight pixels of a line as one value (their indices, priorities or host pixels, one a 16-bit
// element, leftmost first). Comparisons give all ones in each element where they hold.
typedef int16_t Pixels __attribute__((vector_size(16)));

// The 2-bit indices of a tile byte's four pixels, leftmost first, in the byte's order and
// mirrored.
struct ByteIndices {
    int16_t plain[256][4];
    int16_t mirrored[256][4];
};
constexpr ByteIndices make_byte_indices() {
    ByteIndices t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 4; ++j) {
            t.plain[b][j] = static_cast<int16_t>((b >> (6 - 2 * j)) & 3);
            t.mirrored[b][j] = static_cast<int16_t>((b >> (2 * j)) & 3);
        }
    return t;
}
constexpr ByteIndices BYTE_INDICES = make_byte_indices();

// The eight pixel indices of a tile row (its two bytes at t; the second holds the left half);
// hflip mirrors the row.
inline Pixels row_indices(const uint8_t* t, bool hflip) {
    Pixels v;
    char* half = reinterpret_cast<char*>(&v);
    if (hflip) {
        std::memcpy(half, BYTE_INDICES.mirrored[t[0]], 8);
        std::memcpy(half + 8, BYTE_INDICES.mirrored[t[1]], 8);
    } else {
        std::memcpy(half, BYTE_INDICES.plain[t[1]], 8);
        std::memcpy(half + 8, BYTE_INDICES.plain[t[0]], 8);
    }
    return v;
}

// A palette of four colours, each repeated across eight pixels.
struct WidePalette {
    Pixels colour[4];
};

// The palettes of NgpVideoWork::colors as WidePalettes, made again for each table the renderer
// works out again, and for all of them when the work record is another than they came from.
WidePalette wide_palettes[6][16];
const NgpVideoWork* wide_source = nullptr;

void widen(const NgpVideoWork& vw, int table) {
    for (int q = 0; q < 16; ++q)
        for (int i = 0; i < 4; ++i)
            wide_palettes[table][q].colour[i] =
                Pixels{} + static_cast<int16_t>(vw.colors[table][4 * q + i]);
}

// Draws a tile row at x (-7 to 159; the positions off the screen are not drawn): its pixels of
// nonzero index (indices, as row_indices gives them) in palette's colours, at priority value.
// Check leaves the positions whose priority is already at least value; Mark sets the priority
// of the drawn positions to value.
template <bool Check, bool Mark>
inline void draw_row(int x, Pixels indices, const WidePalette& palette, int value) {
    if (x < 0 || x > NGP_SCREEN_WIDTH - 8) {
        for (int p = 0; p < 8; ++p) {
            int pos = x + p;
            if (indices[p] == 0 || pos < 0 || pos >= NGP_SCREEN_WIDTH) continue;
            if (Check && line_priority[pos] >= value) continue;
            if (Mark) line_priority[pos] = static_cast<int16_t>(value);
            row[pos] = static_cast<uint16_t>(palette.colour[indices[p]][0]);
        }
        return;
    }
    Pixels keep = indices == 0; // the positions left as they are
    if (Check || Mark) {
        Pixels priorities;
        std::memcpy(&priorities, line_priority + x, sizeof priorities);
        if (Check) keep |= priorities >= static_cast<int16_t>(value);
        if (Mark) {
            priorities = (priorities & keep) | (~keep & static_cast<int16_t>(value));
            std::memcpy(line_priority + x, &priorities, sizeof priorities);
        }
    }
    Pixels colours = ((indices == 1) & palette.colour[1]) | ((indices == 2) & palette.colour[2]) |
                     ((indices == 3) & palette.colour[3]);
    Pixels old;
    std::memcpy(&old, row + x, sizeof old);
    old = (old & keep) | (colours & ~keep);
    std::memcpy(row + x, &old, sizeof old);
}

// Where a map entry's tile row lies in tile RAM, from the entry's high byte (tile number bit 8,
// vertical flip in bit 6) for each tile line: add 16 times the low byte.
struct TileRowOffsets {
    uint16_t at[8][256];
};
constexpr TileRowOffsets make_tile_row_offsets() {
    TileRowOffsets t{};
    for (int line = 0; line < 8; ++line)
        for (int high = 0; high < 256; ++high)
            t.at[line][high] =
                static_cast<uint16_t>((high & 1) * 0x1000 + 2 * ((high & 0x40) ? 7 - line : line));
    return t;
}
constexpr TileRowOffsets TILE_ROW_OFFSETS = make_tile_row_offsets();

// True when all 32 entries of a map row (64 bytes) are the same.
inline bool uniform_map_row(const uint8_t* map_row) {
    uint16_t first;
    std::memcpy(&first, map_row, 2);
    uint64_t pattern = first * uint64_t(0x0001000100010001), differ = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t part;
        std::memcpy(&part, map_row + i, 8);
        differ |= part ^ pattern;
    }
    return differ == 0;
}

// Plane 1 (plane 0 here) or plane 2 row at priority value Value: the back plane draws its
// opaque pixels unconditionally, the front plane is drawn last and marks nothing.
// palette_of(high byte of the attribute) gives the four colours of that map entry.
template <int Value, typename Palette> void plane_row(int plane, Palette palette_of) {
    constexpr bool back = Value == BACK_PLANE_VALUE;
    const uint8_t* lr = latch();
    const uint8_t* mem = ram();
    int sx = plane == 0 ? lr[NGP_LR_P1_X] : lr[NGP_LR_P2_X];
    int sy = plane == 0 ? lr[NGP_LR_P1_Y] : lr[NGP_LR_P2_Y];
    int r = (lr[NGP_LR_LINE] + sy) & 0xFF;
    const uint8_t* map_row = mem + (plane == 0 ? 0x9000 : 0x9800) + uint32_t(r / 8) * 64;
    const uint8_t* tiles = mem + 0xA000;
    const uint16_t* offsets = TILE_ROW_OFFSETS.at[r & 7];
    if (uniform_map_row(map_row)) { // one tile row across the plane: nothing when it is clear
        const uint8_t* t = tiles + 16 * uint32_t(map_row[0]) + offsets[map_row[1]];
        if ((t[0] | t[1]) == 0) return;
    }
    // Map column sx / 8 starts at x = -(sx % 8); the columns after it follow every 8 pixels,
    // wrapping at the end of the 32-column map row.
    const uint8_t* entry = map_row + 2 * (sx >> 3);
    const uint8_t* map_end = map_row + 64;
    for (int x = -(sx & 7); x < NGP_SCREEN_WIDTH; x += 8) {
        const uint8_t* t = tiles + 16 * uint32_t(entry[0]) + offsets[entry[1]];
        uint16_t bytes;
        std::memcpy(&bytes, t, 2);
        if (bytes != 0) {
            uint8_t high = entry[1];
            draw_row<!back, back>(x, row_indices(t, high & 0x80), palette_of(high), Value);
        }
        entry += 2;
        if (entry == map_end) entry = map_row;
    }
}

// The shown sprites in table order with their screen positions, and for each line the slots
// that cover it, worked out again only when the sprite table or the latched sprite offsets
// differ from those they were worked out from.
struct SpriteSlot {
    int sx, sy; // screen position, -7 to 248
    uint16_t attr;
    uint8_t n;
};
SpriteSlot sprite_slots[64];
uint64_t sprite_lines[256];     // bit s: slot s covers the line
uint8_t sprite_source[256 + 2]; // the table and the two offsets the slots come from
bool sprite_source_valid = false;

void build_sprite_slots(const uint8_t* table, uint8_t offset_x, uint8_t offset_y) {
    std::memcpy(sprite_source, table, 256);
    sprite_source[256] = offset_x;
    sprite_source[257] = offset_y;
    sprite_source_valid = true;
    std::memset(sprite_lines, 0, sizeof sprite_lines);
    int count = 0;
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
        for (int line = std::max(sy, 0); line <= sy + 7; ++line)
            sprite_lines[line] |= uint64_t(1) << count;
        sprite_slots[count++] = {sx, sy, attr, static_cast<uint8_t>(i)};
    }
}

// The sprites on the render line; palette_of(high byte of the attribute, sprite number) gives a
// sprite's four
// colours.
template <typename Palette> void sprite_row(Palette palette_of) {
    const uint8_t* lr = latch();
    int line = lr[NGP_LR_LINE];
    const uint8_t* table = ram() + 0x8800;
    uint8_t offset_x = lr[NGP_LR_SPR_X], offset_y = lr[NGP_LR_SPR_Y];
    if (!sprite_source_valid || sprite_source[256] != offset_x || sprite_source[257] != offset_y ||
        std::memcmp(sprite_source, table, 256) != 0)
        build_sprite_slots(table, offset_x, offset_y);
    const uint8_t* tiles = ram() + 0xA000;
    for (uint64_t on = sprite_lines[line]; on; on &= on - 1) {
        const SpriteSlot& slot = sprite_slots[__builtin_ctzll(on)];
        uint16_t attr = slot.attr;
        int r = line - slot.sy;
        if (attr & 0x4000) r = 7 - r;
        const uint8_t* t = tiles + 16 * uint32_t(attr & 0x1FF) + 2 * uint32_t(r);
        if ((t[0] | t[1]) == 0 || slot.sx >= NGP_SCREEN_WIDTH) continue;
        draw_row<true, true>(slot.sx, row_indices(t, attr & 0x8000),
                             palette_of(uint8_t(attr >> 8), slot.n), 2 * ((attr >> 11) & 3));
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
    std::memset(line_priority, 0, NGP_SCREEN_WIDTH * sizeof line_priority[0]);
    int top = lr[NGP_LR_WIN_TOP];
    return !(line < top || line >= top + lr[NGP_LR_WIN_HEIGHT]);
}

} // namespace

void ngp_video_build_flip_table() {
    for (uint32_t v = 0; v < 4096; ++v)
        entry_pixels[v] = host_pack_rgb(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, 1);
    entry_pixels_built = true;
    wide_source = nullptr;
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
    if (!entry_pixels_built) ngp_video_build_flip_table();
    if (wide_source != &vw) {
        for (int t = 0; t < 6; ++t)
            widen(vw, t);
        wide_source = &vw;
    }
    if (vw.palette_dirty) {
        for (int t = 0; t < 3; ++t) {
            if (!(vw.palette_dirty & (1u << t))) continue;
            for (uint32_t j = 0; j < 64; ++j) {
                uint16_t p = entry_pixel(0x8200 + 0x80 * uint32_t(t) + 2 * j);
                vw.colors[2 * t][j] = p;
                vw.colors[2 * t + 1][j] = static_cast<uint16_t>(~p & PIXEL_MASK);
            }
            widen(vw, 2 * t);
            widen(vw, 2 * t + 1);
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
    auto tiles_of = [&](int which) {
        const WidePalette* table = wide_palettes[2 + 2 * which + inv];
        return [table](uint8_t high) -> const WidePalette& { return table[(high >> 1) & 0xF]; };
    };
    plane_row<BACK_PLANE_VALUE>(back, tiles_of(back));
    const WidePalette* sprites = wide_palettes[inv];
    const uint8_t* sprite_palettes = ram() + 0x8C00;
    sprite_row(
        [&](uint8_t, int n) -> const WidePalette& { return sprites[sprite_palettes[n] & 0xF]; });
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
    uint8_t bg = lr[NGP_LR_BG];
    uint16_t background = (bg & 0xC0) == 0x80 ? grey5(4 * (bg & 7)) ^ PIXEL_MASK : PIXEL_MASK;
    fill(left, lr[NGP_LR_WIN_RIGHT], background ^ (negative ? PIXEL_MASK : 0));

    // Shades from a palette of 4 (or 8) bytes; the layers are drawn across the line and the
    // parts outside the window filled again, so they show inside the window only.
    uint16_t shades[8];
    for (int s = 0; s < 8; ++s)
        shades[s] = host_pack_rgb(2 * s, 2 * s, 2 * s, 1) ^ (negative ? 0 : PIXEL_MASK);
    const uint8_t* mem = ram();
    WidePalette colours = {};
    auto palette = [&](uint32_t at, uint8_t high) -> const WidePalette& {
        const uint8_t* set = mem + at + ((high & 0x20) ? 4 : 0);
        for (int i = 1; i < 4; ++i)
            colours.colour[i] = Pixels{} + static_cast<int16_t>(shades[set[i] & 7]);
        return colours;
    };
    int back = lr[NGP_LR_PRIORITY] ? 0 : 1, front = 1 - back;
    auto tiles_of = [&](int which) {
        uint32_t at = which == 0 ? 0x8108 : 0x8110;
        return [&palette, at](uint8_t high) -> const WidePalette& { return palette(at, high); };
    };
    plane_row<BACK_PLANE_VALUE>(back, tiles_of(back));
    sprite_row([&](uint8_t high, int) -> const WidePalette& { return palette(0x8100, high); });
    plane_row<FRONT_PLANE_VALUE>(front, tiles_of(front));
    fill(0, left, outside);
    fill(right, NGP_SCREEN_WIDTH, outside);
}
