// The line renderers against the plain renderers they replaced, on random tiles, maps,
// palettes, scroll, window, sprite and mode setups: every row must come out the same, bit for
// bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "ngp/tlcs_bus.h"
#include "support/ngp_cart.h"

// The line renderers as they were before their fast paths, kept to check the fast ones
// against: same output for every line, bit for bit.
namespace old_video {

// A line is drawn into line_pixels and then copied to the frame's row. Both line buffers have
// LINE_MARGIN spare positions on either side, so a tile row that reaches past an edge of the
// screen (x from -7 to 159) is drawn whole and its positions off the screen are dropped.
constexpr int LINE_MARGIN = 8;
constexpr int LINE_SPAN = LINE_MARGIN + NGP_SCREEN_WIDTH + LINE_MARGIN;
int16_t line_priority_buf[LINE_SPAN]; // the priority value drawn at each position
uint16_t line_pixels_buf[LINE_SPAN];
int16_t* const line_priority = line_priority_buf + LINE_MARGIN;
uint16_t* const line_pixels = line_pixels_buf + LINE_MARGIN;
uint16_t* row = nullptr;     // the frame's row of the line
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

// The two bits of the 2-bit indices of a tile byte's four pixels, leftmost first, each as a mask
// (all ones where the bit is set), in the byte's order and mirrored.
struct ByteBits {
    int16_t low[256][4], high[256][4];
};
struct ByteMasks {
    ByteBits plain, mirrored;
};
constexpr ByteMasks make_byte_masks() {
    ByteMasks t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 4; ++j) {
            uint32_t plain = (b >> (6 - 2 * j)) & 3, mirrored = (b >> (2 * j)) & 3;
            t.plain.low[b][j] = static_cast<int16_t>((plain & 1) ? -1 : 0);
            t.plain.high[b][j] = static_cast<int16_t>((plain & 2) ? -1 : 0);
            t.mirrored.low[b][j] = static_cast<int16_t>((mirrored & 1) ? -1 : 0);
            t.mirrored.high[b][j] = static_cast<int16_t>((mirrored & 2) ? -1 : 0);
        }
    return t;
}
constexpr ByteMasks BYTE_MASKS = make_byte_masks();

// The eight pixels of a tile row as the two bit masks of their indices.
struct RowBits {
    Pixels low, high;
};

// The bits of a tile row (its two bytes at t; the second holds the left half); hflip mirrors the
// row.
inline RowBits row_bits(const uint8_t* t, bool hflip) {
    RowBits v;
    char* low = reinterpret_cast<char*>(&v.low);
    char* high = reinterpret_cast<char*>(&v.high);
    const ByteBits& table = hflip ? BYTE_MASKS.mirrored : BYTE_MASKS.plain;
    uint8_t left = hflip ? t[0] : t[1], right = hflip ? t[1] : t[0];
    std::memcpy(low, table.low[left], 8);
    std::memcpy(low + 8, table.low[right], 8);
    std::memcpy(high, table.high[left], 8);
    std::memcpy(high + 8, table.high[right], 8);
    return v;
}

// A palette of four colours (index 0 is never drawn), each repeated across eight pixels, kept
// as colour 1 and the differences that pick colours 2 and 3 from the index bits.
struct WidePalette {
    Pixels one, one_two, two_three; // colour 1, colour 1 ^ colour 2, colour 2 ^ colour 3
};
inline WidePalette wide_palette(uint16_t c1, uint16_t c2, uint16_t c3) {
    WidePalette w;
    w.one = Pixels{} + static_cast<int16_t>(c1);
    w.one_two = Pixels{} + static_cast<int16_t>(c1 ^ c2);
    w.two_three = Pixels{} + static_cast<int16_t>(c2 ^ c3);
    return w;
}

// The palettes of the colour tables as WidePalettes.
WidePalette wide_palettes[6][16];

void widen(const NgpVideoWork& vw, int table) {
    for (int q = 0; q < 16; ++q) {
        const uint16_t* c = vw.colors[table] + 4 * q;
        wide_palettes[table][q] = wide_palette(c[1], c[2], c[3]);
    }
}

// Draws a tile row at x (-7 to 159; the positions off the screen land in the margins): its
// pixels of nonzero index (bits, as row_bits gives them) in palette's colours, at priority
// value. Check leaves the positions whose priority is already at least value; Mark sets the
// priority of the drawn positions to value.
template <bool Check, bool Mark>
inline void draw_row(int x, const RowBits& bits, const WidePalette& palette, int value) {
    Pixels drawn = bits.low | bits.high;
    if (Check || Mark) {
        Pixels priorities;
        std::memcpy(&priorities, line_priority + x, sizeof priorities);
        if (Check) drawn &= priorities < static_cast<int16_t>(value);
        if (Mark) {
            priorities ^= (priorities ^ static_cast<int16_t>(value)) & drawn;
            std::memcpy(line_priority + x, &priorities, sizeof priorities);
        }
    }
    // Index 1 gives colour 1, index 2 colour 2 (high bit alone), index 3 colour 3 (both bits).
    Pixels colours = palette.one ^ ((palette.one_two ^ (palette.two_three & bits.low)) & bits.high);
    Pixels old;
    std::memcpy(&old, line_pixels + x, sizeof old);
    old ^= (old ^ colours) & drawn;
    std::memcpy(line_pixels + x, &old, sizeof old);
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
            draw_row<!back, back>(x, row_bits(t, high & 0x80), palette_of(high), Value);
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
        draw_row<true, true>(slot.sx, row_bits(t, attr & 0x8000),
                             palette_of(uint8_t(attr >> 8), slot.n), 2 * ((attr >> 11) & 3));
    }
}

// Fills line positions from to to (clipped to the screen) with pixel, eight at a time where
// they are whole.
void fill(int from, int to, uint16_t pixel) {
    if (from < 0) from = 0;
    if (to > NGP_SCREEN_WIDTH) to = NGP_SCREEN_WIDTH;
    if (from >= to) return;
    Pixels wide = Pixels{} + static_cast<int16_t>(pixel);
    uint16_t* at = line_pixels + from;
    int n = to - from;
    for (int i = 0; i < n / 8; ++i)
        std::memcpy(at + 8 * i, &wide, sizeof wide);
    for (int i = n & ~7; i < n; ++i)
        at[i] = pixel;
}

// Copies the drawn line to the frame.
void end_line() {
    std::memcpy(row, line_pixels, NGP_SCREEN_WIDTH * sizeof row[0]);
}

// Starts a line: the row pointer and the render line; false when the line is outside the window
// (the caller fills it with the outside colour).
bool begin_line() {
    uint8_t* lr = ngp_mem->line_regs;
    int line = ram()[0x8009];
    lr[NGP_LR_LINE] = static_cast<uint8_t>(line);
    row = host_frame_desc.pixels + line * host_frame_desc.pitch;
    std::memset(line_priority_buf, 0, sizeof line_priority_buf);
    int top = lr[NGP_LR_WIN_TOP];
    return !(line < top || line >= top + lr[NGP_LR_WIN_HEIGHT]);
}

NgpVideoWork reference_work; // colour tables made again from palette RAM on every line

void build_entry_pixels() {
    for (uint32_t v = 0; v < 4096; ++v)
        entry_pixels[v] = host_pack_rgb(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, 1);
    entry_pixels_built = true;
}

void old_render_line_color() {
    NgpVideoWork& vw = reference_work;
    if (!entry_pixels_built) build_entry_pixels();
    {
        for (int t = 0; t < 3; ++t) {
            for (uint32_t j = 0; j < 64; ++j) {
                uint16_t p = entry_pixel(0x8200 + 0x80 * uint32_t(t) + 2 * j);
                vw.colors[2 * t][j] = p;
                vw.colors[2 * t + 1][j] = static_cast<uint16_t>(~p & PIXEL_MASK);
            }
            widen(vw, 2 * t);
            widen(vw, 2 * t + 1);
        }
    }
    bool inside = begin_line();
    const uint8_t* lr = latch();
    uint16_t negate = lr[NGP_LR_NEGATIVE] ? PIXEL_MASK : 0;
    uint16_t outside = entry_pixel(0x83F0 + 2 * uint32_t(lr[NGP_LR_OUTSIDE])) ^ negate;
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside);
        end_line();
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
    end_line();
}

void old_render_line_mono() {
    bool inside = begin_line();
    if (host_frame_desc.pitch > NGP_SCREEN_WIDTH)
        std::fill(row + NGP_SCREEN_WIDTH, row + host_frame_desc.pitch, uint16_t(0));
    std::memset(line_pixels_buf, 0, sizeof line_pixels_buf);
    const uint8_t* lr = latch();
    bool negative = lr[NGP_LR_NEGATIVE] != 0;
    auto grey5 = [](int v) { return host_pack_rgb(v, v, v, 0); };
    uint16_t outside = grey5(4 * lr[NGP_LR_OUTSIDE]) ^ (negative ? 0 : PIXEL_MASK);
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside);
        end_line();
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
        colours = wide_palette(shades[set[1] & 7], shades[set[2] & 7], shades[set[3] & 7]);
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
    end_line();
}

} // namespace old_video

namespace {

class NgpVideoFast : public ::testing::Test {
  protected:
    void SetUp() override {
        image = ngp_make_cart(NgpCartFields{}, {0x68, 0xFE});
        ASSERT_TRUE(ngp_load(&image, 1));
        ram = ngp_mem->ram;
    }
    void TearDown() override { ngp_close(); }
    uint32_t next() { return static_cast<uint32_t>(rng()); }
    uint8_t byte() { return static_cast<uint8_t>(next()); }
    bool chance(int in) { return next() % uint32_t(in) == 0; }
    void put16(uint32_t at, uint16_t v) {
        ram[at] = uint8_t(v);
        ram[at + 1] = uint8_t(v >> 8);
    }
    // A tile row: clear, wholly opaque, partly clear, or any.
    uint16_t tile_row() {
        switch (next() % 4) {
        case 0: return 0;
        case 1: {
            uint16_t v = 0;
            for (int p = 0; p < 8; ++p)
                v = uint16_t(v << 2 | (1 + next() % 3));
            return v;
        }
        case 2: return uint16_t(next() & 0xCCCC);
        default: return uint16_t(next());
        }
    }
    // A map entry of one of a few tiles (or any), with random flips and palette.
    uint16_t map_entry() {
        uint16_t e = uint16_t(next());
        if (!chance(3)) e = uint16_t((e & 0xFE00) | (next() % 8) * 37);
        return e;
    }
    void randomize() {
        for (uint32_t a = 0xA000; a < 0xC000; a += 2)
            put16(a, tile_row());
        for (uint32_t plane : {0x9000u, 0x9800u})
            for (uint32_t r = 0; r < 32; ++r) {
                uint32_t row = plane + 64 * r;
                int kind = int(next() % 4);
                uint16_t same = kind == 0 ? uint16_t(next() & 0xC000) : map_entry();
                // Some rows without a horizontal flip in any entry.
                uint16_t keep = chance(3) ? 0x7FFF : 0xFFFF;
                for (uint32_t c = 0; c < 32; ++c)
                    put16(row + 2 * c, uint16_t((kind <= 1 ? same : map_entry()) & keep));
            }
        // Blank tile 0 for the uniform rows of entry 0 (and its flips).
        for (uint32_t a = 0xA000; a < 0xA010; ++a)
            ram[a] = 0;
        // Sprites: any, or a few shown ones near the edges, chained and flipped.
        int shown = chance(2) ? 64 : int(next() % 12);
        for (int n = 0; n < 64; ++n) {
            uint16_t attr = uint16_t(next());
            if (n >= shown) attr &= 0xE7FF;
            uint8_t x = byte(), y = byte();
            if (chance(3)) x = uint8_t(0xF8 + next() % 8);
            if (chance(4)) x = uint8_t(150 + next() % 16);
            if (chance(3)) y = uint8_t(0xF8 + next() % 8);
            put16(0x8800 + 4 * uint32_t(n), attr);
            ram[0x8802 + 4 * n] = x;
            ram[0x8803 + 4 * n] = y;
        }
        for (uint32_t a = 0x8C00; a < 0x8C40; ++a)
            ram[a] = byte();
        for (uint32_t a = 0x8100; a < 0x8118; ++a)
            ram[a] = byte();
        for (uint32_t a = 0x8200; a < 0x8400; a += 2)
            ngp_write16(a, uint16_t(next()));
        for (uint32_t a : {0x8020u, 0x8021u, 0x8032u, 0x8033u, 0x8034u, 0x8035u})
            ram[a] = chance(4) ? 0 : byte();
        randomize_window();
        ram[0x8012] = uint8_t(next() & 0x87);
        ram[0x8030] = uint8_t(next() & 0x80);
        ram[0x8118] = byte();
    }
    // The window spans the whole screen.
    void whole_window() {
        ram[0x8002] = ram[0x8003] = 0;
        ram[0x8004] = 160;
        ram[0x8005] = 152;
    }
    void randomize_window() {
        static const uint8_t edges[] = {0, 1, 7, 8, 9, 100, 152, 153, 159, 160, 161, 200, 255};
        auto pick = [&](uint8_t whole) {
            return chance(2) ? whole : chance(2) ? edges[next() % sizeof edges] : byte();
        };
        ram[0x8002] = pick(0);
        ram[0x8003] = pick(0);
        ram[0x8004] = pick(160);
        ram[0x8005] = pick(152);
    }
    // Draws the line with both renderers over the same prior row contents; the rows must match
    // across the whole pitch.
    void compare(int line, bool colour, int round) {
        ram[0x8009] = uint8_t(line);
        ngp_video_latch_line();
        int pitch = host_frame_desc.pitch;
        uint16_t* row = host_frame_desc.pixels + line * pitch;
        std::vector<uint16_t> junk(static_cast<size_t>(pitch)),
            expected(static_cast<size_t>(pitch));
        for (uint16_t& p : junk)
            p = uint16_t(next());
        std::copy(junk.begin(), junk.end(), row);
        if (colour)
            old_video::old_render_line_color();
        else
            old_video::old_render_line_mono();
        std::copy(row, row + pitch, expected.begin());
        std::copy(junk.begin(), junk.end(), row);
        if (colour)
            ngp_video_render_line_color();
        else
            ngp_video_render_line_mono();
        for (int x = 0; x < pitch; ++x)
            ASSERT_EQ(row[x], expected[size_t(x)]) << "round " << round << " line " << line << " x "
                                                   << x << (colour ? " colour" : " monochrome");
        // The colour tables as palette RAM gives them.
        if (colour) {
            ASSERT_EQ(std::memcmp(ngp_video->colors, old_video::reference_work.colors,
                                  sizeof ngp_video->colors),
                      0)
                << "round " << round << " line " << line;
        }
    }
    std::mt19937 rng{20261217};
    std::vector<uint8_t> image;
    uint8_t* ram = nullptr;
};

TEST_F(NgpVideoFast, RandomSetupsMatchThePlainRenderer) {
    for (int round = 0; round < 400; ++round) {
        randomize();
        bool colour = round % 3 != 2;
        bool whole = round % 10 == 0;
        for (int i = 0; i < (whole ? 152 : 12); ++i) {
            int line = whole ? i : int(next() % 152);
            // Between lines: palette writes, scroll, sprite moves and window changes.
            if (chance(4)) ngp_write16(0x8200 + 2 * (next() % 0x100), uint16_t(next()));
            if (chance(4)) { // the same value again, or a palette's entries back as they were
                uint32_t at = 0x8200 + 8 * (next() % 0x40);
                uint16_t was[4];
                for (uint32_t j = 0; j < 4; ++j)
                    was[j] = uint16_t(ram[at + 2 * j] | ram[at + 2 * j + 1] << 8);
                if (chance(2)) {
                    ngp_write16(at + 2 * (next() % 4), uint16_t(next()));
                    ASSERT_NO_FATAL_FAILURE(compare(int(next() % 152), colour, round));
                }
                for (uint32_t j = 0; j < 4; ++j)
                    ngp_write16(at + 2 * j, was[j]);
            }
            if (chance(6)) ram[0x8100 + next() % 0x18] = byte();
            if (chance(6)) ram[0x8032 + next() % 4] = byte();
            if (chance(6)) ram[0x8800 + next() % 0x100] = byte();
            if (chance(8)) ram[0x8012] ^= 0x80;
            if (chance(8)) ram[0x8030] ^= 0x80;
            if (chance(10)) randomize_window();
            ASSERT_NO_FATAL_FAILURE(compare(line, colour, round));
        }
    }
}

// Whole frames drawn line by line, as the machine draws them, so that a plane's map row serves
// eight lines running and the front plane often covers whole lines. Between the lines, bytes of
// the map rows, tile rows and scroll registers change straight in RAM (no write path is told):
// a map row made ready for drawing must be made again when its entries change, and the back
// plane is left out only where the front plane leaves no position clear.
TEST_F(NgpVideoFast, FramesOfRepeatedAndCoveringRowsMatchThePlainRenderer) {
    for (int round = 0; round < 60; ++round) {
        randomize();
        ram[0x8002] = ram[0x8003] = 0; // the whole window, most rounds
        ram[0x8004] = chance(4) ? byte() : 160;
        ram[0x8005] = 152;
        if (!chance(4)) // no sprites: the front plane is drawn first
            for (int n = 0; n < 64; ++n)
                ram[0x8801 + 4 * n] &= 0xE7;
        // Tiles 0x100-0x107 wholly opaque; the front plane's rows mostly of them.
        for (uint32_t a = 0xA000 + 16 * 0x100; a < 0xA000 + 16 * 0x108; a += 2)
            put16(a, uint16_t(0x5555 | (next() & 0xAAAA) | (next() & 0x5555)));
        uint32_t front_map = (ram[0x8030] & 0x80) ? 0x9800 : 0x9000;
        for (uint32_t r = 0; r < 32; ++r) {
            if (chance(5)) continue; // the row as randomize made it
            for (uint32_t c = 0; c < 32; ++c)
                put16(front_map + 64 * r + 2 * c,
                      uint16_t(0x100 + next() % 8) | uint16_t((next() & 0xDE00) & ~0x0100u));
        }
        for (int frame = 0; frame < 3; ++frame) {
            for (int line = 0; line < 152; ++line) {
                int band = ((line + ram[front_map == 0x9000 ? 0x8033 : 0x8035]) & 0xFF) / 8;
                if (chance(6)) // an entry of the line's own map row or any
                    put16(
                        (chance(2) ? front_map + 64 * uint32_t(band) : 0x9000 + (next() & 0xFC0)) +
                            (chance(2) ? 2 * (next() % 32) : 0),
                        chance(2) ? map_entry() : uint16_t(0x100 + next() % 8));
                if (chance(6)) // one pixel of an opaque tile row made clear, or any tile row
                    put16(0xA000 +
                              (chance(2) ? 16 * 0x100 + 2 * (next() % 64) : next() % 0x2000 & ~1u),
                          chance(2) ? uint16_t(0xFFFF & ~(3u << (2 * (next() % 8)))) : tile_row());
                if (chance(20)) ram[0x8032 + next() % 4] = byte();
                ASSERT_NO_FATAL_FAILURE(compare(line, round % 4 != 3, round));
            }
        }
    }
}

TEST_F(NgpVideoFast, PalettesWrittenAgainAfterALoadShow) {
    // The same video setup and palette writes before and after a new load (which clears the
    // colour tables): the lines must show the palettes again.
    for (int round = 0; round < 20; ++round) {
        randomize();
        ram[0x8004] = 160;
        ram[0x8005] = 152;
        std::vector<uint8_t> video(ram + 0x8000, ram + 0xC000);
        for (int line = 0; line < 152; line += 7)
            ASSERT_NO_FATAL_FAILURE(compare(line, true, round));
        ASSERT_TRUE(ngp_load(&image, 1));
        ram = ngp_mem->ram;
        std::copy(video.begin(), video.end(), ram + 0x8000);
        for (uint32_t a = 0x8200; a < 0x8400; a += 2)
            ngp_write16(a, uint16_t(video[a - 0x8000] | video[a - 0x8000 + 1] << 8));
        for (int line = 3; line < 152; line += 7)
            ASSERT_NO_FATAL_FAILURE(compare(line, true, round));
    }
}

// Whole frames drawn again and again with few changes between them, so that most sprite-free
// lines are the same as in the frame before and a line kept from it is shown. Each change is one
// input of some lines: a tile row or map entry one of them shows, a scroll, window, priority,
// negative or background register, a palette entry (also written back as it was), the sprite
// offsets, or a sprite shown. Every changed line must be drawn again.
TEST_F(NgpVideoFast, LinesKeptFromTheFrameBeforeMatchThePlainRenderer) {
    for (int round = 0; round < 40; ++round) {
        randomize();
        if (!chance(4)) whole_window();
        if (!chance(5)) // no sprites, or (some rounds) a few
            for (int n = 0; n < 64; ++n)
                if (!chance(40)) ram[0x8801 + 4 * n] &= 0xE7;
        for (int frame = 0; frame < 12; ++frame) {
            for (int change = int(next() % 4); change > 0; --change) {
                // A tile row or map entry shown on a random line of a random plane.
                int line = int(next() % 152), plane = int(next() % 2);
                int r = (line + ram[plane == 0 ? 0x8033 : 0x8035]) & 0xFF;
                int column = int(((ram[plane == 0 ? 0x8032 : 0x8034] >> 3) + next() % 21) & 31);
                uint32_t entry_at =
                    (plane == 0 ? 0x9000u : 0x9800u) + 64 * uint32_t(r / 8) + 2 * uint32_t(column);
                uint16_t e = uint16_t(ram[entry_at] | ram[entry_at + 1] << 8);
                int tile_line = (e & 0x4000) ? 7 - (r & 7) : r & 7;
                uint32_t tile_at = 0xA000 + 16 * uint32_t(e & 0x1FF) + 2 * uint32_t(tile_line);
                switch (next() % 12) {
                case 0:
                case 1:
                    put16(tile_at, uint16_t(ram[tile_at] | ram[tile_at + 1] << 8) ^
                                       uint16_t(1u << (next() % 16)));
                    break;
                case 2:
                    put16(entry_at, chance(2) ? map_entry() : uint16_t(e ^ (1u << (next() % 16))));
                    break;
                case 3: ram[0x8032 + next() % 4] += uint8_t(chance(2) ? 1 : next()); break;
                case 4: ngp_write16(0x8280 + 2 * (next() % 0x80), uint16_t(next())); break;
                case 5: { // a palette entry changed for a frame, then written back
                    uint32_t at = 0x8280 + 2 * (next() % 0x80);
                    uint16_t was = uint16_t(ram[at] | ram[at + 1] << 8);
                    ngp_write16(at, uint16_t(was ^ 0x0111));
                    for (int l = 0; l < 152; ++l)
                        ASSERT_NO_FATAL_FAILURE(compare(l, true, round));
                    ngp_write16(at, was);
                    break;
                }
                case 6: ngp_write16(0x83E0 + 2 * (next() % 16), uint16_t(next())); break;
                case 7: randomize_window(); break;
                case 8: ram[0x8012] ^= chance(2) ? 0x80 : uint8_t(1 + next() % 7); break;
                case 9: ram[0x8030] ^= 0x80; break;
                case 10: ram[0x8118] = byte(); break;
                default:
                    if (chance(2)) {
                        ram[0x8020 + next() % 2] = byte();
                    } else {
                        uint32_t n = next() % 64;
                        ram[0x8801 + 4 * n] |= 0x18;
                        ram[0x8803 + 4 * n] = uint8_t(line);
                    }
                    break;
                }
            }
            for (int line = 0; line < 152; ++line)
                ASSERT_NO_FATAL_FAILURE(compare(line, true, round));
        }
    }
}

// Frames whose palettes change every few lines (bands of 1 to 20 lines), each time to one of a
// few sets of colours, so that palettes also come back to colours they had before: rows and
// sprites drawn with palettes just changed, with palettes held for many rows and with palettes
// changed back, and kept lines of one plane whose palettes change while the other plane's hold.
TEST_F(NgpVideoFast, PalettesChangedForBandsOfLinesMatchThePlainRenderer) {
    static const int bands[] = {1, 2, 4, 8, 20};
    for (int round = 0; round < 30; ++round) {
        randomize();
        if (!chance(3)) whole_window();
        if (chance(2)) // no sprites, or a few
            for (int n = 0; n < 64; ++n)
                if (!chance(20)) ram[0x8801 + 4 * n] &= 0xE7;
        std::vector<uint16_t> sets(4 * 0x100); // palette RAM words 0x8200-0x83FF, four sets
        for (uint16_t& w : sets)
            w = uint16_t(next());
        for (int frame = 0; frame < 4; ++frame) {
            int left = 0;
            for (int line = 0; line < 152; ++line) {
                if (--left <= 0) {
                    left = bands[next() % 5];
                    // All the palettes of a table, or one palette, from one of the sets.
                    uint32_t table = next() % 3, first = 0, count = 16;
                    if (chance(2)) {
                        first = next() % 16;
                        count = 1;
                    }
                    const uint16_t* set = &sets[0x100 * (next() % 4)];
                    for (uint32_t q = first; q < first + count; ++q)
                        for (uint32_t j = 0; j < 4; ++j) {
                            uint32_t word = 0x40 * table + 4 * q + j;
                            ngp_write16(0x8200 + 2 * word, set[word]);
                        }
                }
                ASSERT_NO_FATAL_FAILURE(compare(line, true, round));
            }
        }
    }
}

} // namespace

// Whole frames where map rows of both planes are all one entry of a clear tile (rows found
// clear before their entries are made ready for drawing) between rows of other tiles, the
// clear tile's rows then drawn in and cleared again between frames. The lines kept from the
// clear rows must know the tile rows they show.
TEST_F(NgpVideoFast, KeptLinesOfClearUniformRowsMatchThePlainRenderer) {
    for (int round = 0; round < 30; ++round) {
        randomize();
        whole_window();
        for (int n = 0; n < 64; ++n)
            ram[0x8801 + 4 * n] &= 0xE7; // no sprites
        uint32_t clear_tile = 0x100 + uint32_t(round);
        for (uint32_t a = 0; a < 16; ++a)
            ram[0xA000 + 16 * clear_tile + a] = 0;
        for (uint32_t plane : {0x9000u, 0x9800u})
            for (uint32_t r = 0; r < 32; ++r) {
                if (!chance(2)) continue;
                uint16_t e = uint16_t(clear_tile | (next() & 0xDE00));
                for (uint32_t c = 0; c < 32; ++c)
                    put16(plane + 64 * r + 2 * c, e);
            }
        for (int frame = 0; frame < 6; ++frame) {
            if (frame > 0) {
                uint32_t at = 0xA000 + 16 * clear_tile + 2 * (next() % 8);
                put16(at, chance(3) ? 0 : uint16_t(next() | 1));
            }
            for (int line = 0; line < 152; ++line)
                ASSERT_NO_FATAL_FAILURE(compare(line, true, round));
        }
    }
}
