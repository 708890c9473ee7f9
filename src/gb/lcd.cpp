// The Game Boy LCD line renderer: background, window and objects for the monochrome path, the
// Super Game Boy colouring of its shades, and the Color path with tile attributes and the two
// priority rules. Each line is drawn whole from the registers current when it is called.
#include <cstring>

#include "gb/gb.h"

int32_t gb_palette_set;
int32_t gb_window_line;
uint8_t gb_bg_priority_bits[2][34];

namespace {

// Sets of 12 colour words: BGP, OBP0, OBP1. Set 0 is grey; set 13 holds shade indices for the
// Super Game Boy colouring; sets 1-12 are further schemes that no model selects.
constexpr uint16_t GREY[4] = {0x7FFF, 0x56B5, 0x2D6B, 0x0000};
struct PaletteSets {
    uint16_t v[14][12];
};
constexpr PaletteSets make_palette_sets() {
    PaletteSets s{};
    // Schemes 1-12 (frame-buffer colours, lightest first), each used for all three registers.
    const uint16_t schemes[12][4] = {
        {0x6BDD, 0x3ED4, 0x1D8A, 0x0842}, {0x7FFF, 0x7E10, 0x48E7, 0x0000},
        {0x7FFF, 0x7EAC, 0x40C0, 0x0000}, {0x7FFF, 0x3FE6, 0x0200, 0x0000},
        {0x7FFF, 0x03EF, 0x01D6, 0x0000}, {0x7FFF, 0x42B5, 0x3DC8, 0x0000},
        {0x7E74, 0x03FF, 0x0180, 0x0000}, {0x7FFF, 0x4A5F, 0x0015, 0x0000},
        {0x7FFF, 0x03FF, 0x7C00, 0x0000}, {0x0000, 0x0210, 0x7F60, 0x7FFF},
        {0x7FFF, 0x6318, 0x4210, 0x0000}, {0x739C, 0x4E73, 0x294A, 0x0421},
    };
    for (int k = 0; k < 12; k++) {
        s.v[0][k] = GREY[k & 3];
        s.v[13][k] = uint16_t(k & 3);
    }
    for (int n = 1; n <= 12; n++)
        for (int k = 0; k < 12; k++)
            s.v[n][k] = schemes[n - 1][k & 3];
    return s;
}
constexpr PaletteSets GB_DMG_PALETTE_SETS = make_palette_sets();

struct BitReverse {
    uint8_t v[256];
};
constexpr BitReverse make_bit_reverse() {
    BitReverse t{};
    for (int i = 0; i < 256; i++) {
        int r = 0;
        for (int b = 0; b < 8; b++)
            if (i & (1 << b)) r |= 0x80 >> b;
        t.v[i] = uint8_t(r);
    }
    return t;
}
constexpr BitReverse GB_BIT_REVERSE = make_bit_reverse();

// A console-order colour word (red in bits 0-4) as a frame-buffer pixel (red in bits 10-14).
inline uint16_t console_colour(uint16_t c) {
    return uint16_t((c & 0x1F) << 10 | (c & 0x3E0) | ((c >> 10) & 0x1F));
}

inline void mark(uint8_t* buffer, int x, uint8_t mask) {
    const int pos = x + 8;
    const int i = pos >> 3, shift = pos & 7;
    const uint16_t keep = uint16_t(~(0xFF00u >> shift));
    uint16_t w = uint16_t(buffer[i] << 8 | buffer[i + 1]);
    w = uint16_t((w & keep) | ((uint32_t(mask) << 8) >> shift));
    buffer[i] = uint8_t(w >> 8);
    buffer[i + 1] = uint8_t(w);
}
inline uint8_t mask_at(const uint8_t* buffer, int x) {
    const int pos = x + 8;
    const int i = pos >> 3, shift = pos & 7;
    return uint8_t((uint32_t(buffer[i] << 8 | buffer[i + 1]) << shift) >> 8);
}

// Marks a tile over a buffer cleared at the start of the line (the background's tiles never
// overlap one another).
inline void mark_clear_line(uint8_t* buffer, int x, uint8_t mask) {
    if (!mask) return;
    const int pos = x + 8;
    const int i = pos >> 3, shift = pos & 7;
    buffer[i] = uint8_t(buffer[i] | mask >> shift);
    if (shift) buffer[i + 1] = uint8_t(buffer[i + 1] | mask << (8 - shift));
}

void gb_lcd_mark_priority(int x, uint8_t mask, int second) {
    mark(gb_bg_priority_bits[0], x, mask);
    mark(gb_bg_priority_bits[1], x, second ? mask : 0);
}

// A tile row's two bit planes as eight 2-bit colour numbers, each half of the row as a byte with
// its leftmost pixel in the top two bits: the left half in bits 0-7, the right half in bits 16-23
// (so that each half comes out with one operation). Bit i of a plane byte gives bit 2i (low plane)
// or 2i + 1 (high plane) of the row's 16-bit number. The second pair of tables reads the byte
// mirrored, for tiles flipped left to right.
struct Planes {
    uint32_t v[2][2][256];
};
constexpr Planes make_planes() {
    Planes t{};
    for (int b = 0; b < 256; b++)
        for (int i = 0; i < 8; i++)
            if (b & (1 << i))
                for (int plane = 0; plane < 2; plane++)
                    t.v[0][plane][b] |= 1u << (2 * i + plane);
    for (int b = 0; b < 256; b++)
        for (int plane = 0; plane < 2; plane++) {
            const uint32_t n = t.v[0][plane][b];
            t.v[0][plane][b] = n >> 8 | (n & 0xFF) << 16;
        }
    for (int b = 0; b < 256; b++)
        for (int plane = 0; plane < 2; plane++)
            t.v[1][plane][b] = t.v[0][plane][GB_BIT_REVERSE.v[b]];
    return t;
}
constexpr Planes PLANES = make_planes();

inline void decode_masked(uint16_t* out, uint8_t low, uint8_t high, const uint16_t* colours,
                          uint8_t hidden) {
    const uint8_t opaque = uint8_t((low | high) & ~hidden);
    if (!opaque) return;
    const uint32_t halves = PLANES.v[0][0][low] | PLANES.v[0][1][high];
    const uint32_t n = (halves & 0xFF) << 8 | halves >> 16;
    for (int i = 0; i < 8; i++)
        if (opaque & (0x80 >> i)) out[i] = colours[(n >> (14 - 2 * i)) & 3];
}

inline bool window_covers_line(int y) {
    return (gb_io.lcdc & 0x20) && gb_io.wy <= y && gb_io.wx < 8;
}
inline bool window_on_line(int y) {
    return (gb_io.lcdc & 0x20) && gb_io.wy <= y && gb_io.wx <= 166;
}

void register_colours(uint8_t reg, int group, uint16_t* out) {
    const uint16_t* set = GB_DMG_PALETTE_SETS.v[gb_palette_set];
    for (int k = 0; k < 4; k++)
        out[k] = set[group * 4 + ((reg >> (2 * k)) & 3)];
}

// Four pixels at once: for a palette of four colours, the 256 combinations of four 2-bit colour
// numbers (the leftmost in the top bits) as four ready pixels. Rebuilt only when the palette's
// colours change.
struct QuadTable {
    uint64_t key = ~0ull;
    uint64_t quads[256];
};
QuadTable quad_tables[9]; // 0-7 the Color background palettes, 8 the monochrome BGP

// The Color palettes as frame-buffer pixels, converted again only after palette memory changed.
uint16_t cgb_colours[64];
uint32_t cgb_colours_version = ~0u;

const uint64_t* quads_for(int slot, const uint16_t* colours) {
    const uint64_t key = uint64_t(colours[0]) | uint64_t(colours[1]) << 16 |
                         uint64_t(colours[2]) << 32 | uint64_t(colours[3]) << 48;
    QuadTable& t = quad_tables[slot];
    if (t.key != key) {
        // Two pixels for each 4-bit half, then the two halves side by side.
        uint64_t pairs[16], right[16];
        for (int i = 0; i < 16; i++) {
            pairs[i] = uint64_t(colours[i >> 2]) | uint64_t(colours[i & 3]) << 16;
            right[i] = pairs[i] << 32;
        }
        for (int left = 0; left < 16; left++)
            for (int i = 0; i < 16; i++)
                t.quads[left * 16 + i] = pairs[left] | right[i];
        t.key = key;
    }
    return t.quads;
}

// Eight pixels through a quad table from a tile row's colour numbers as the plane tables give them.
inline void put_row(uint16_t* out, size_t numbers, const uint64_t* quads) {
    const uint64_t left = quads[numbers & 0xFFFF];
    const uint64_t right = quads[numbers >> 16];
    std::memcpy(out, &left, 8);
    std::memcpy(out + 4, &right, 8);
}

// By tile row and attribute byte: the offset of the row drawn from its tile's first byte, with the
// bank (bit 3) and the vertical flip (bit 6) applied.
struct RowOffsets {
    uint16_t v[8][256];
};
constexpr RowOffsets make_row_offsets() {
    RowOffsets t{};
    for (int row = 0; row < 8; row++)
        for (int a = 0; a < 256; a++)
            t.v[row][a] = uint16_t((a & 0x08 ? 0x2000 : 0) + (a & 0x40 ? 7 - row : row) * 2);
    return t;
}
constexpr RowOffsets ROW_OFFSETS = make_row_offsets();

// Each tile number's bytes in VRAM, with LCDC bit 4 set (0) and clear (1). Tiles 128-255 sit at
// 0x0800-0x0FF0 whatever LCDC says; tiles 0-127 at 0x0000 or 0x1000.
struct TileStarts {
    bool made = false;
    const uint8_t* v[2][256];
};
TileStarts tile_starts;

void make_tile_starts() {
    for (int t = 0; t < 256; t++) {
        tile_starts.v[0][t] = gb_vram + t * 16;
        tile_starts.v[1][t] = gb_vram + (t < 128 ? 0x1000 : 0) + t * 16;
    }
    tile_starts.made = true;
}

// Tiles from one stretch of a map row (no wrap inside it), the first at x. starts: each tile
// number's bytes in VRAM; rows: by attribute byte, the offset of the row drawn from there (bank and
// vertical flip applied; the monochrome path uses rows[0]); quads: by attribute byte, the quad
// table of its palette. The Color path reads the attributes from bank 1.
// WINDOW: the tiles are drawn over the background and replace its marks; the background's own
// tiles are marked into the buffers cleared for the line. MARK: an object is on the line, so the
// marks are needed at all.
template <bool COLOR, bool WINDOW, bool MARK>
GB_INLINE void tile_stretch(uint16_t* line, const uint8_t* map, int tiles, int x,
                            const uint16_t* rows, const uint8_t* const* starts,
                            const uint64_t* const* quads) {
    uint8_t* const marks0 = gb_bg_priority_bits[0];
    uint8_t* const marks1 = gb_bg_priority_bits[1];
    uint16_t* out = line + x;
    for (const uint8_t* const end = map + tiles; map != end; map++, x += 8, out += 8) {
        const size_t tile = *map;
        if constexpr (COLOR) {
            const size_t attr = map[0x2000];
            const uint8_t* const data = starts[tile] + rows[attr];
            const size_t low = data[0], high = data[1];
            // Mirrored tiles are rare: the plain tables stay fixed addresses.
            const size_t numbers = __builtin_expect(attr & 0x20, 0)
                                       ? PLANES.v[1][0][low] | PLANES.v[1][1][high]
                                       : PLANES.v[0][0][low] | PLANES.v[0][1][high];
            put_row(out, numbers, quads[attr]);
            if constexpr (MARK) {
                const uint8_t opaque =
                    uint8_t(attr & 0x20 ? GB_BIT_REVERSE.v[low | high] : low | high);
                if (WINDOW) {
                    gb_lcd_mark_priority(x, opaque, attr & 0x80);
                } else {
                    mark_clear_line(marks0, x, opaque);
                    if (attr & 0x80) mark_clear_line(marks1, x, opaque);
                }
            }
        } else {
            const uint8_t* const data = starts[tile] + rows[0];
            const size_t low = data[0], high = data[1];
            put_row(out, PLANES.v[0][0][low] | PLANES.v[0][1][high], quads[0]);
            if constexpr (MARK) {
                if (WINDOW) {
                    gb_lcd_mark_priority(x, uint8_t(low | high), 1);
                } else {
                    mark_clear_line(marks0, x, uint8_t(low | high));
                    mark_clear_line(marks1, x, uint8_t(low | high));
                }
            }
        }
    }
}

// A run of background or window tiles: map row base (VRAM offset), first map column, first x,
// tile row, count (0 = until x reaches 160).
template <bool COLOR, bool WINDOW, bool MARK>
void draw_tiles(uint16_t* line, uint32_t map_row, int column, int x, int row, int count,
                const uint16_t* colours) {
    // The Color path always draws through cgb_colours: its eight tables change only with them.
    static const uint64_t* quads[256];
    if constexpr (COLOR) {
        static uint32_t quads_version = ~0u;
        if (quads_version != cgb_colours_version || quads_version == ~0u) {
            const uint64_t* by_palette[8];
            for (int p = 0; p < 8; p++)
                by_palette[p] = quads_for(p, colours + p * 4);
            for (int a = 0; a < 256; a++)
                quads[a] = by_palette[a & 7];
            quads_version = cgb_colours_version;
        }
    } else {
        quads[0] = quads_for(8, colours);
    }
    if (!tile_starts.made) make_tile_starts();
    const uint8_t* const* starts = tile_starts.v[gb_io.lcdc & 0x10 ? 0 : 1];
    const int tiles = count ? count : x < 160 ? (160 - x + 7) / 8 : 0;
    // Up to column 31, then on from column 0.
    const uint8_t* const map = gb_vram + map_row;
    const int first = tiles < 32 - column ? tiles : 32 - column;
    tile_stretch<COLOR, WINDOW, MARK>(line, map + column, first, x, ROW_OFFSETS.v[row], starts,
                                      quads);
    if (tiles > first)
        tile_stretch<COLOR, WINDOW, MARK>(line, map, tiles - first, x + first * 8,
                                          ROW_OFFSETS.v[row], starts, quads);
}

template <bool COLOR>
void background(uint16_t* line, int y, const uint16_t* colours, bool objects) {
    if (window_covers_line(y)) return;
    const int v = (y + gb_io.scy) & 255;
    const uint32_t map = (gb_io.lcdc & 0x08 ? 0x1C00u : 0x1800u) + uint32_t(v / 8) * 32;
    const int column = gb_io.scx / 8, x = -(gb_io.scx & 7), row = v & 7;
    if (objects)
        draw_tiles<COLOR, false, true>(line, map, column, x, row, 0, colours);
    else
        draw_tiles<COLOR, false, false>(line, map, column, x, row, 0, colours);
}

template <bool COLOR> void window(uint16_t* line, int y, const uint16_t* colours, bool objects) {
    if (!window_on_line(y)) return;
    const int r = (gb_window_line - 9) & 255;
    gb_window_line++;
    const uint32_t map = (gb_io.lcdc & 0x40 ? 0x1C00u : 0x1800u) + uint32_t(r / 8) * 32;
    const int x = gb_io.wx - 7, count = 21 - gb_io.wx / 8;
    if (objects)
        draw_tiles<COLOR, true, true>(line, map, 0, x, r & 7, count, colours);
    else
        draw_tiles<COLOR, true, false>(line, map, 0, x, r & 7, count, colours);
}

// For each line, the set of objects whose rows cover it (bit i: object i), worked out again only
// when OAM or the object height has changed since the last line drawn.
struct ObjectLines {
    alignas(16) uint8_t oam[160];
    int height = 0;
    uint64_t on_line[144];
};
ObjectLines object_lines;

// OAM against the copy, 16 bytes at a time and inline: this runs on every line.
bool same_oam(const uint8_t* copy) {
    typedef uint64_t Words __attribute__((vector_size(16)));
    Words diff = {0, 0};
    for (int i = 0; i < 160; i += 16) {
        Words a, b;
        std::memcpy(&a, copy + i, 16);
        std::memcpy(&b, gb_oam + i, 16);
        diff |= a ^ b;
    }
    return (diff[0] | diff[1]) == 0;
}

const uint64_t* objects_by_line(int height) {
    ObjectLines& t = object_lines;
    if (t.height == height && same_oam(t.oam)) return t.on_line;
    std::memcpy(t.oam, gb_oam, sizeof t.oam);
    t.height = height;
    std::memset(t.on_line, 0, sizeof t.on_line);
    for (int i = 0; i < 40; i++) {
        const int top = gb_oam[i * 4] - 16;
        for (int y = top < 0 ? 0 : top; y < top + height && y < 144; y++)
            t.on_line[y] |= uint64_t(1) << i;
    }
    return t.on_line;
}

// The objects that cover line y while objects are shown (bit i: object i). Without one the
// background's marks are never read.
uint64_t objects_on_line(int y) {
    return gb_io.lcdc & 0x02 ? objects_by_line(gb_io.lcdc & 0x04 ? 16 : 8)[y] : 0;
}

template <bool COLOR>
void sprites(uint16_t* line, int y, const uint16_t* colours, uint64_t objects) {
    if (!(gb_io.lcdc & 0x02)) return;
    const int height = gb_io.lcdc & 0x04 ? 16 : 8;
    // Highest object number first, so that the lowest ends on top.
    for (uint64_t left = objects; left; left &= ~(uint64_t(1) << (63 - __builtin_clzll(left)))) {
        const int i = 63 - __builtin_clzll(left);
        const uint8_t* o = gb_oam + i * 4;
        const int top = o[0] - 16, x = o[1] - 8, flags = o[3];
        if (COLOR && o[1] == 0) continue;
        int row = y - top;
        if (flags & 0x40) row = height - 1 - row;
        int tile = o[2];
        if (height == 16) tile = row < 8 ? (tile & 0xFE) : (tile | 1);
        const uint32_t bank = COLOR && (flags & 0x08) ? 0x2000 : 0;
        const uint32_t at = bank + uint32_t(tile) * 16 + uint32_t(row & 7) * 2;
        uint8_t low = gb_vram[at], high = gb_vram[at + 1];
        if (flags & 0x20) low = GB_BIT_REVERSE.v[low], high = GB_BIT_REVERSE.v[high];
        uint8_t hidden;
        const uint16_t* pal;
        if constexpr (COLOR) {
            hidden = mask_at(gb_bg_priority_bits[flags & 0x80 ? 0 : 1], x);
            pal = colours + (flags & 7) * 4;
        } else {
            hidden = flags & 0x80 ? mask_at(gb_bg_priority_bits[0], x) : 0;
            pal = colours + (flags & 0x10 ? 4 : 0);
        }
        decode_masked(line + x, low, high, pal, hidden);
    }
}

void gb_lcd_dmg_line(uint16_t* line, int y, uint64_t objects) {
    uint16_t colours[12];
    register_colours(gb_io.bgp, 0, colours);
    register_colours(gb_io.obp0, 1, colours + 4);
    register_colours(gb_io.obp1, 2, colours + 8);
    if (gb_io.lcdc & 0x01) {
        background<false>(line, y, colours, objects);
    } else {
        for (int x = 0; x < 160; x++)
            line[x] = colours[0];
        std::memset(gb_bg_priority_bits, 0, sizeof gb_bg_priority_bits);
    }
    window<false>(line, y, colours, objects);
    sprites<false>(line, y, colours + 4, objects);
}

void gb_lcd_sgb_colourise(uint16_t* line, int y) {
    uint16_t colours[16];
    for (int i = 0; i < 16; i++)
        colours[i] = console_colour(sgb_screen_palettes[SGB_SHADE_INDEX[i]]);
    const uint8_t* attrs = sgb_attr_map[(y / 8) % 18];
    for (int cell = 0; cell < 20; cell++) {
        const uint16_t* pal = colours + (attrs[cell] & 3) * 4;
        for (int i = 0; i < 8; i++) {
            uint16_t& px = line[cell * 8 + i];
            px = pal[px & 3];
        }
    }
}

void gb_lcd_cgb_line(uint16_t* line, int y, uint64_t objects) {
    if (cgb_colours_version != gb_cgb_palette_version) {
        for (int i = 0; i < 64; i++)
            cgb_colours[i] =
                console_colour(uint16_t(gb_cgb_palettes[2 * i] | gb_cgb_palettes[2 * i + 1] << 8));
        cgb_colours_version = gb_cgb_palette_version;
    }
    const uint16_t* bg = cgb_colours;
    const uint16_t* obj = cgb_colours + 32;
    background<true>(line, y, bg, objects);
    window<true>(line, y, bg, objects);
    if (!objects) return;
    if (!(gb_io.lcdc & 0x01)) std::memset(gb_bg_priority_bits, 0, sizeof gb_bg_priority_bits);
    for (int b = 0; b < 2; b++) {
        gb_bg_priority_bits[b][0] = 0;
        gb_bg_priority_bits[b][21] = 0;
    }
    sprites<true>(line, y, obj, objects);
}

} // namespace

void gb_lcd_render_line(uint16_t* frame, int y) {
    if (!frame || y < 0 || y >= 144) return;
    uint16_t* line = frame + y * 256 + 48;
    // The background's marks are kept and read only for the objects on the line.
    const uint64_t objects = objects_on_line(y);
    if (objects) std::memset(gb_bg_priority_bits, 0, sizeof gb_bg_priority_bits);
    switch (gb_render_mode) {
    case 3: gb_lcd_cgb_line(line, y, objects); break;
    case 2:
        gb_lcd_dmg_line(line, y, objects);
        gb_lcd_sgb_colourise(line, y);
        break;
    default: gb_lcd_dmg_line(line, y, objects); break;
    }
}

void gb_lcd_frame_start() {
    gb_window_line = 9;
}
void gb_lcd_reset() {
    gb_lcd_set_palette_set(0);
    gb_lcd_reset_counters();
}
void gb_lcd_reset_counters() {
    gb_window_line = 0;
}
void gb_lcd_set_palette_set(int n) {
    gb_palette_set = n >= 0 && n < 14 ? n : 0;
}
