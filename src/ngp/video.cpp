// Neo Geo Pocket video: the display registers latched per line, and the colour and monochrome
// line renderers (two scroll planes, 64 sprites, a window) into the shared frame buffer.
#include <algorithm>
#include <cstring>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "frontend/host/host.h"
#include "ngp/ngp.h"

namespace {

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
constexpr int16_t BACK_PLANE_VALUE = 3;
constexpr int16_t FRONT_PLANE_VALUE = 5;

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

// Eight pixels of a line as one value (their priorities or host pixels, one a 16-bit element,
// leftmost first). Comparisons give all ones in each element where they hold.
typedef int16_t Pixels __attribute__((vector_size(16)));

inline Pixels load8(const void* at) {
    Pixels v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void store8(void* at, Pixels v) {
    std::memcpy(at, &v, sizeof v);
}
// Eight pixels from two groups of four (each four 16-bit elements, the first in the low bits).
inline Pixels join(uint64_t left, uint64_t right) {
    uint64_t halves[2] = {left, right};
    Pixels v;
    std::memcpy(&v, halves, sizeof v);
    return v;
}

// For each tile byte (four pixels, the leftmost in the top two bits): the two bits of each
// pixel's index as masks (all ones in each 16-bit element where the bit is set, the leftmost
// pixel in the low bits), the mask of its pixels of nonzero index, and the byte with its four
// pixels in reverse order.
struct ByteTables {
    uint64_t low[256], high[256], opaque[256];
    uint8_t mirror[256];
};
constexpr ByteTables make_byte_tables() {
    ByteTables t{};
    for (uint32_t b = 0; b < 256; ++b)
        for (uint32_t j = 0; j < 4; ++j) {
            uint32_t index = (b >> (6 - 2 * j)) & 3;
            if (index & 1) t.low[b] |= uint64_t(0xFFFF) << (16 * j);
            if (index & 2) t.high[b] |= uint64_t(0xFFFF) << (16 * j);
            if (index) t.opaque[b] |= uint64_t(0xFFFF) << (16 * j);
            t.mirror[b] = static_cast<uint8_t>(t.mirror[b] | ((b >> (2 * j)) & 3) << (6 - 2 * j));
        }
    return t;
}
constexpr ByteTables BYTE_TABLES = make_byte_tables();

// A tile row word (the leftmost pixel in its top two bits) with its eight pixels reversed.
inline uint32_t mirror_row(uint32_t w) {
    return uint32_t(BYTE_TABLES.mirror[w & 0xFF]) << 8 | BYTE_TABLES.mirror[w >> 8];
}

// A palette of four colours (index 0 is never drawn), each repeated across eight pixels, kept
// as colour 1 and the differences that pick colours 2 and 3 from the index bits.
struct WidePalette {
    Pixels one, one_two, two_three; // colour 1, colour 1 ^ colour 2, colour 2 ^ colour 3
    Pixels unused;                  // pads the palette to 64 bytes: one shift finds it
};
static_assert(sizeof(WidePalette) == 64, "a map entry's palette bits find a palette by offset");
inline WidePalette wide_palette(uint16_t c1, uint16_t c2, uint16_t c3) {
    WidePalette w{};
    w.one = Pixels{} + static_cast<int16_t>(c1);
    w.one_two = Pixels{} + static_cast<int16_t>(c1 ^ c2);
    w.two_three = Pixels{} + static_cast<int16_t>(c2 ^ c3);
    return w;
}

// A colour palette as the host pixels of the four pixels of every tile byte (one a 16-bit
// element, the leftmost in the low bits; index 0 gives 0 and is never drawn), so that a tile
// row's eight pixels are two lookups.
struct ByteColours {
    uint64_t of[256];
};
static_assert(sizeof(ByteColours) == 2048, "a map entry's palette bits find a palette by offset");

// The colour palettes (sprites, plane 1, plane 2; 16 palettes each), as WidePalettes, made again
// for each palette whose colours change (and for all of them when the work record is another
// than they came from), and as ByteColours, which take longer to make and draw faster: a
// palette's ByteColours are stale when its colours change. Rows (or sprites) that find stale
// palettes draw with the WidePalettes until the table's palettes have held for enough tile rows
// drawn so to pay for making the stale ones (about 40 tile rows each); then the stale ones they
// use are made again. (Palettes changed for each band of lines are so never made for the few
// rows that draw with them.) The negative display complements the finished line instead.
WidePalette colour_wide[3][16];
alignas(16) ByteColours colour_palettes[3][16];
uint16_t colours_stale[3] = {0xFFFF, 0xFFFF, 0xFFFF}; // bit q: palette q's ByteColours are stale
uint32_t stale_tiles[3];           // tile rows drawn with WidePalettes since the table changed
uint64_t colours_made_from[3][16]; // the four colours each ByteColours was last made from
constexpr uint32_t TILES_PER_MAKING = 40;

// Palette q of table t has new colours c (the caller starts stale_tiles[t] again).
inline void colours_changed(int t, int q, const uint16_t* c) {
    colour_wide[t][q] = wide_palette(c[1], c[2], c[3]);
    colours_stale[t] = static_cast<uint16_t>(colours_stale[t] | 1u << q);
}

// Makes out from colours c (colour 0 unused).
void make_byte_colours(ByteColours& out, const uint16_t* c) {
    // Two pixels (a nibble of the byte) at a time: the high nibble holds the left two.
    uint32_t pairs[16];
    for (int n = 0; n < 16; ++n)
        pairs[n] = (n >> 2 ? c[n >> 2] : 0u) | uint32_t(n & 3 ? c[n & 3] : 0u) << 16;
#ifdef __SSE2__
    // The right halves of the bytes of each pair of low nibbles, then each high nibble's left
    // half joined to them.
    __m128i right[8];
    for (int k = 0; k < 8; ++k)
        right[k] =
            _mm_set_epi32(static_cast<int>(pairs[2 * k + 1]), 0, static_cast<int>(pairs[2 * k]), 0);
    __m128i* at = reinterpret_cast<__m128i*>(out.of);
    for (int h = 0; h < 16; ++h) {
        __m128i left = _mm_set_epi32(0, static_cast<int>(pairs[h]), 0, static_cast<int>(pairs[h]));
        for (int k = 0; k < 8; ++k)
            _mm_store_si128(at++, _mm_or_si128(left, right[k]));
    }
#else
    for (int h = 0; h < 16; ++h)
        for (int l = 0; l < 16; ++l)
            out.of[16 * h + l] = pairs[h] | uint64_t(pairs[l]) << 32;
#endif
}

// Counts the tiles tile rows of a row (or sprite) of table t that finds the palettes in stale
// stale; once enough have been drawn with their WidePalettes, makes their ByteColours (those
// not made from the same colours before). True when they are made.
__attribute__((noinline)) bool make_stale_colours(int t, uint32_t stale, uint32_t tiles) {
    stale_tiles[t] += tiles;
    if (stale_tiles[t] < TILES_PER_MAKING * uint32_t(__builtin_popcount(stale))) return false;
    colours_stale[t] = static_cast<uint16_t>(colours_stale[t] & ~stale);
    for (; stale; stale &= stale - 1) {
        int q = __builtin_ctz(stale);
        const uint16_t* c = ngp_video->colors[2 * t] + 4 * q;
        uint64_t key;
        std::memcpy(&key, c, sizeof key);
        // Colour 0 is never drawn; the key is never 0, so that a palette never made is made.
        key = (key & ~uint64_t(0xFFFF)) | 1;
        if (colours_made_from[t][q] == key) continue;
        colours_made_from[t][q] = key;
        make_byte_colours(colour_palettes[t][q], c);
    }
    return true;
}

// True when the ByteColours of the palettes of table t in used (bit q: palette q) are ready
// for drawing tiles tile rows (see make_stale_colours).
inline bool colours_ready(int t, uint32_t used, uint32_t tiles) {
    uint32_t stale = colours_stale[t] & used;
    return !stale || make_stale_colours(t, stale, tiles);
}
const NgpVideoWork* palettes_source = nullptr;

// The palette RAM bytes each colour table pair was last made from, so that a write that leaves
// a palette as it was makes nothing again; forgotten when the work record is another than the
// pair was made in.
uint8_t palette_seen[3][0x80];
bool palette_seen_valid[3] = {false, false, false};

// Counts the times the colour palettes were made other than from palette_seen (below), and the
// times each plane's palettes changed at all, so that a line kept from an earlier frame is drawn
// again when its palettes may have changed.
uint32_t palette_generation = 1;
uint32_t plane_palettes_version[2] = {1, 1}; // plane 1, plane 2

void widen(int table) {
    ++palette_generation;
    if (table) ++plane_palettes_version[table - 1];
    for (int q = 0; q < 16; ++q)
        colours_changed(table, q, ngp_video->colors[2 * table] + 4 * q);
    stale_tiles[table] = 0;
}

// Makes colour table pair t (and its WidePalettes; its ByteColours go stale) again from palette
// RAM, palette by palette: only those whose four entries differ from the bytes they were made
// from.
void rebuild_colours(NgpVideoWork& vw, int t) {
    const uint8_t* source = ram() + 0x8200 + 0x80 * uint32_t(t);
    bool changed = false;
    for (int q = 0; q < 16; ++q) {
        const uint8_t* at = source + 8 * q;
        uint8_t* seen = palette_seen[t] + 8 * q;
        if (palette_seen_valid[t] && std::memcmp(seen, at, 8) == 0) continue;
        std::memcpy(seen, at, 8);
        uint16_t* c = vw.colors[2 * t] + 4 * q;
        uint16_t* inverted = vw.colors[2 * t + 1] + 4 * q;
        for (int j = 0; j < 4; ++j) {
            c[j] = entry_pixels[(at[2 * j] | at[2 * j + 1] << 8) & 0xFFF];
            inverted[j] = static_cast<uint16_t>(~c[j] & PIXEL_MASK);
        }
        colours_changed(t, q, c);
        changed = true;
    }
    palette_seen_valid[t] = true;
    if (changed) {
        stale_tiles[t] = 0;
        if (t) ++plane_palettes_version[t - 1];
    }
}

// The monochrome palettes as WidePalettes: sprites, plane 1, plane 2, each its first and second
// set of shades, made for each line.
WidePalette mono_palettes[6];

void widen_mono() {
    const uint8_t* set = ram() + 0x8100;
    auto shade = [](int v) { return host_pack_rgb(2 * v, 2 * v, 2 * v, 1); };
    for (int s = 0; s < 6; ++s, set += 4)
        mono_palettes[s] = wide_palette(shade(set[1] & 7), shade(set[2] & 7), shade(set[3] & 7));
}

// How a tile row is drawn over the line. With sprites on the line the layers go back to front
// through the priority buffer: BACK marks the priority of its pixels (the buffer is clear
// before it), SPRITE draws only over lower priorities and marks its own, FRONT draws only over
// lower priorities. PLAIN draws unconditionally (both planes of a line without sprites, back
// to front).
enum Layer { PLAIN, BACK, SPRITE, FRONT };

// The eight pixels of row word w (the leftmost pixel in its top two bits) in palette's colours,
// and the mask of those of nonzero index.
inline Pixels row_colours(uint32_t w, const WidePalette& palette, Pixels& drawn) {
    uint32_t left = w >> 8, right = w & 0xFF;
    Pixels low = join(BYTE_TABLES.low[left], BYTE_TABLES.low[right]);
    Pixels high = join(BYTE_TABLES.high[left], BYTE_TABLES.high[right]);
    drawn = low | high;
    // Index 1 gives colour 1, index 2 colour 2 (high bit alone), index 3 colour 3 (both bits).
    return palette.one ^ ((palette.one_two ^ (palette.two_three & low)) & high);
}
inline Pixels row_colours(uint32_t w, const ByteColours& palette, Pixels& drawn) {
    uint32_t left = w >> 8, right = w & 0xFF;
    drawn = join(BYTE_TABLES.opaque[left], BYTE_TABLES.opaque[right]);
    return join(palette.of[left], palette.of[right]);
}

// Draws a tile row at x (-7 to 159; the positions off the screen land in the margins): the
// pixels of nonzero index of row word w (the leftmost pixel in its top two bits) in palette's
// colours, at priority value, as layer says. First: the layer is the first on a line that shows
// the background across the whole screen, so the line is not filled beforehand: the row goes
// over under (the background), and BACK marks every position itself.
template <Layer L, bool First, typename Palette>
inline void draw_row(int x, uint32_t w, const Palette& palette, int16_t value, Pixels under) {
    Pixels drawn;
    Pixels colours = row_colours(w, palette, drawn);
    if (L == SPRITE || L == FRONT) {
        Pixels priorities = load8(line_priority + x);
        drawn &= priorities < value;
        if (L == SPRITE) store8(line_priority + x, priorities ^ ((priorities ^ value) & drawn));
    }
    if (L == BACK) store8(line_priority + x, drawn & value);
    Pixels old = First ? under : load8(line_pixels + x);
    store8(line_pixels + x, old ^ ((old ^ colours) & drawn));
}

// True when all 32 entries of a map row (64 bytes) are the same. Kept out of line, so that it
// runs only when its caller's cheaper test has not decided already.
__attribute__((noinline)) bool uniform_map_row(const uint8_t* map_row) {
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

// True when the N bytes at a and b are the same (N a multiple of 16).
template <int N> inline bool same_bytes(const uint8_t* a, const uint8_t* b) {
    static_assert(N % 16 == 0, "whole 16-byte parts");
#ifdef __SSE2__
    __m128i same = _mm_set1_epi8(-1);
    for (int i = 0; i < N; i += 16)
        same = _mm_and_si128(
            same, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(a, b, N) == 0;
#endif
}
// The same for b aligned to 16 bytes, its parts compared straight from memory.
template <int N> inline bool same_as_aligned(const uint8_t* a, const uint8_t* b) {
    static_assert(N % 64 == 0, "whole 64-byte parts");
#ifdef __SSE2__
    auto part = [&](int i) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                              _mm_load_si128(reinterpret_cast<const __m128i*>(b + i)));
    };
    __m128i same = _mm_set1_epi8(-1);
    for (int i = 0; i < N; i += 64)
        same = _mm_and_si128(same, _mm_and_si128(_mm_and_si128(part(i), part(i + 16)),
                                                 _mm_and_si128(part(i + 32), part(i + 48))));
    return _mm_movemask_epi8(same) == 0xFFFF;
#else
    return std::memcmp(a, b, N) == 0;
#endif
}
inline bool same_64(const uint8_t* a, const uint8_t* b) {
    return same_bytes<64>(a, b);
}

constexpr int ROW_TILES = (NGP_SCREEN_WIDTH + 7 + 7) / 8; // tile rows of a plane on a line, at most

// A map row's 32 entries made ready for drawing, kept for the map row each plane drew last (in
// each mode), and made again when the row it is asked for holds other entries; the first
// ROW_TILES follow the 32 again, so that the columns a line shows are one run.
struct ReadyEntry {
    // 16 times the tile number, plus 14 for a vertical flip: exclusive-ored with 2 times the line
    // in the tile it finds the line's tile row.
    uint16_t row;
    // The byte offset of the palette (a WidePalette in monochrome, a ByteColours in colour,
    // either a multiple of 64), plus 1 for a horizontal flip.
    uint16_t palette;
};
struct ReadyRow {
    uint8_t source[64]; // the map row the entries come from
    bool valid;
    bool palettes_known; // palettes is worked out (only when a colour palette is stale)
    bool flips;          // an entry flips its tile horizontally
    uint16_t palettes;   // colour: bit q, an entry uses palette q
    ReadyEntry entries[32 + ROW_TILES];
};
ReadyRow ready_rows[2][2]; // [Mono][plane]

template <bool Mono>
__attribute__((noinline)) void make_ready(ReadyRow& ready, const uint8_t* map_row) {
    std::memcpy(ready.source, map_row, 64);
    ready.valid = true;
    ready.palettes_known = false;
    uint64_t flips = 0;
    for (int i = 0; i < 64; i += 8) {
        uint64_t part;
        std::memcpy(&part, map_row + i, 8);
        flips |= part;
    }
    ready.flips = (flips & 0x8000800080008000ull) != 0;
#ifdef __SSE2__
    // Eight entries at a time, each made in its 16-bit element and then widened.
    for (int k = 0; k < 4; ++k) {
        __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(map_row) + k);
        __m128i offset = _mm_slli_epi16(_mm_and_si128(e, _mm_set1_epi16(0x1FF)), 4);
        __m128i vertical =
            _mm_and_si128(_mm_srai_epi16(_mm_slli_epi16(e, 1), 15), _mm_set1_epi16(14));
        __m128i low = _mm_or_si128(offset, vertical);
        __m128i palette = Mono ? _mm_and_si128(_mm_srli_epi16(e, 7), _mm_set1_epi16(0x40))
                               : _mm_and_si128(_mm_slli_epi16(e, 2),
                                               _mm_set1_epi16(static_cast<int16_t>(0x7800)));
        palette = _mm_or_si128(palette, _mm_srli_epi16(e, 15));
        __m128i* out = reinterpret_cast<__m128i*>(ready.entries + 8 * k);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(low, palette));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(low, palette));
    }
#else
    for (int i = 0; i < 32; ++i) {
        uint32_t e = uint32_t(map_row[2 * i] | map_row[2 * i + 1] << 8);
        uint32_t offset = 16 * (e & 0x1FF) + ((e & 0x4000) ? 14 : 0);
        // The entry's palette number times the size of a palette.
        uint32_t palette = Mono ? (e >> 7) & 0x40 : (e << 2) & 0x7800;
        ready.entries[i].row = static_cast<uint16_t>(offset);
        ready.entries[i].palette = static_cast<uint16_t>(palette | e >> 15);
    }
#endif
    std::memcpy(ready.entries + 32, ready.entries, ROW_TILES * sizeof ready.entries[0]);
}
// The colour palettes a ready row's entries use (bit q: palette q).
__attribute__((noinline)) uint32_t row_palettes(ReadyRow& ready) {
    if (!ready.palettes_known) {
        uint32_t palettes = 0;
        for (int i = 1; i < 64; i += 2)
            palettes |= 1u << ((ready.source[i] >> 1) & 15);
        ready.palettes = static_cast<uint16_t>(palettes);
        ready.palettes_known = true;
    }
    return ready.palettes;
}

template <bool Mono> inline ReadyRow& ready_row(int plane, const uint8_t* map_row) {
    ReadyRow& ready = ready_rows[Mono][plane];
    if (!ready.valid || !same_64(ready.source, map_row)) make_ready<Mono>(ready, map_row);
    return ready;
}

// Plane 1 (plane 0 here) or plane 2 row drawn as layer L at priority value (First: see
// draw_row); false when the row is clear (nothing is drawn or marked then).
// A map entry's palette is palettes[(entry >> 9) & 15] in colour, palettes[(entry >> 13) & 1]
// (the set of shades) in monochrome.
template <bool Mono>
using PaletteOf = typename std::conditional<Mono, WidePalette, ByteColours>::type;

template <Layer L, bool First, bool Mono>
bool plane_row(int plane, int16_t value, const PaletteOf<Mono>* palettes, Pixels under) {
    const uint8_t* lr = latch();
    const uint8_t* mem = ram();
    int sx = plane == 0 ? lr[NGP_LR_P1_X] : lr[NGP_LR_P2_X];
    int sy = plane == 0 ? lr[NGP_LR_P1_Y] : lr[NGP_LR_P2_Y];
    int r = (lr[NGP_LR_LINE] + sy) & 0xFF;
    const uint8_t* map_row = mem + (plane == 0 ? 0x9000 : 0x9800) + uint32_t(r / 8) * 64;
    const uint8_t* tiles = mem + 0xA000;
    uint32_t line_in_tile = 2 * uint32_t(r & 7);
    {
        // The tile rows of the line, as entries without and with vertical flip find them.
        const uint8_t* rows = mem + 0xA000 + 2 * (r & 7);
        const uint8_t* flipped_rows = mem + 0xA000 + 2 * (7 - (r & 7));
        // Nothing to draw when the first entry's tile row is clear and every entry is the first
        // (the tile row looked at first: most often it decides).
        uint16_t e = static_cast<uint16_t>(map_row[0] | map_row[1] << 8);
        const uint8_t* t = ((e & 0x4000) ? flipped_rows : rows) + 16 * uint32_t(e & 0x1FF);
        if ((t[0] | t[1]) == 0 && uniform_map_row(map_row)) return false;
    }
    // Map column sx / 8 starts at x = -(sx % 8); the columns after it follow every 8 pixels,
    // wrapping at the end of the 32-column map row. They reach from x to past the right edge of
    // the screen.
    int x = -(sx & 7), column = sx >> 3;
    int count = (NGP_SCREEN_WIDTH - x + 7) / 8;
    ReadyRow& ready = ready_row<Mono>(plane, map_row);
    const ReadyEntry* entries = ready.entries;
    // Draws the columns with palettes, a map entry's palette offset shifted right by shift; only
    // with flips are the entries looked at for a horizontal flip.
    auto runs = [&](const auto* palettes, int shift, auto flips) {
        typedef
            typename std::remove_cv<typename std::remove_reference<decltype(*palettes)>::type>::type
                Palette;
        int from = x;
#pragma GCC unroll 2
        for (const ReadyEntry *entry = entries + column, *end = entry + count; entry != end;
             ++entry, from += 8) {
            uint16_t w;
            std::memcpy(&w, tiles + (entry->row ^ line_in_tile), 2);
            if (w == 0) {
                if (First && L == BACK) store8(line_priority + from, Pixels{});
                if (First) store8(line_pixels + from, under);
                continue;
            }
            uint32_t at = entry->palette, bits = w;
            if (flips) {
                if (at & 1) bits = mirror_row(w);
                at &= ~1u;
            }
            const Palette& palette = *reinterpret_cast<const Palette*>(
                reinterpret_cast<const char*>(palettes) + (at >> shift));
            draw_row<L, First>(from, bits, palette, value, under);
        }
    };
    auto with_flips = [&](const auto* palettes, int shift) {
        if (ready.flips)
            runs(palettes, shift, std::true_type{});
        else
            runs(palettes, shift, std::false_type{});
    };
    if (Mono || !colours_stale[plane + 1] ||
        colours_ready(plane + 1, row_palettes(ready), uint32_t(count)))
        with_flips(palettes, 0);
    else // a ByteColours offset to a WidePalette one
        with_flips(colour_wide[plane + 1], 5);
    return true;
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
// Bit s: slot s covers the line; line l at sprite_lines[LINES_ABOVE + l], after room for the
// lines above the screen that a sprite from line -7 covers, so that every slot marks 8 lines.
constexpr int LINES_ABOVE = 8;
uint64_t sprite_lines[LINES_ABOVE + 256];
uint64_t sprite_in_front = 0;               // bit s: slot s is in front of both planes (priority 3)
alignas(16) uint8_t sprite_source[256 + 2]; // the table and the offsets the slots come from
bool sprite_source_valid = false;

__attribute__((noinline)) void build_sprite_slots(const uint8_t* table, uint8_t offset_x,
                                                  uint8_t offset_y) {
    std::memcpy(sprite_source, table, 256);
    sprite_source[256] = offset_x;
    sprite_source[257] = offset_y;
    sprite_source_valid = true;
    std::memset(sprite_lines, 0, sizeof sprite_lines);
    sprite_in_front = 0;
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
        if (sx >= NGP_SCREEN_WIDTH) continue; // never on the screen
        uint64_t* lines = sprite_lines + LINES_ABOVE + sy;
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            lines[r] |= uint64_t(1) << count;
        if (((attr >> 11) & 3) == 3) sprite_in_front |= uint64_t(1) << count;
        sprite_slots[count++] = {sx, sy, attr, static_cast<uint8_t>(i)};
    }
}

// The slots of the sprites on the render line (bit s: slot s).
inline uint64_t line_sprites() {
    const uint8_t* lr = latch();
    const uint8_t* table = ram() + 0x8800;
    uint8_t offset_x = lr[NGP_LR_SPR_X], offset_y = lr[NGP_LR_SPR_Y];
    if (!sprite_source_valid || sprite_source[256] != offset_x || sprite_source[257] != offset_y ||
        !same_as_aligned<256>(table, sprite_source))
        build_sprite_slots(table, offset_x, offset_y);
    return sprite_lines[LINES_ABOVE + lr[NGP_LR_LINE]];
}

// Draws the sprites of slots on; with_palette(slot, draw) calls draw with a sprite's palette.
template <typename WithPalette> void sprite_row(uint64_t on, WithPalette with_palette) {
    int line = latch()[NGP_LR_LINE];
    const uint8_t* tiles = ram() + 0xA000;
    for (; on; on &= on - 1) {
        const SpriteSlot& slot = sprite_slots[__builtin_ctzll(on)];
        uint16_t attr = slot.attr;
        int r = line - slot.sy;
        if (attr & 0x4000) r = 7 - r;
        uint16_t w;
        std::memcpy(&w, tiles + 16 * uint32_t(attr & 0x1FF) + 2 * uint32_t(r), 2);
        if (w == 0) continue;
        uint32_t bits = (attr & 0x8000) ? mirror_row(w) : w;
        with_palette(slot, [&](const auto& palette) {
            draw_row<SPRITE, false>(slot.sx, bits, palette,
                                    static_cast<int16_t>(2 * ((attr >> 11) & 3)), Pixels{});
        });
    }
}

void fill(int from, int to, uint16_t pixel);

// The back plane, the sprites (slots on, as line_sprites gives them) and the front plane.
// whole: the line shows the background across the screen and is not filled yet; the first layer
// drawn fills it.
template <bool Mono, typename SpritePalette>
void layers(uint64_t on, const PaletteOf<Mono>* back_palettes,
            const PaletteOf<Mono>* front_palettes, SpritePalette sprite_palette, bool whole,
            uint16_t background) {
    int back = latch()[NGP_LR_PRIORITY] ? 0 : 1, front = 1 - back;
    Pixels under = Pixels{} + static_cast<int16_t>(background);
    if (!on) {
        if (!whole)
            plane_row<PLAIN, false, Mono>(back, BACK_PLANE_VALUE, back_palettes, under);
        else if (!plane_row<PLAIN, true, Mono>(back, BACK_PLANE_VALUE, back_palettes, under))
            fill(0, NGP_SCREEN_WIDTH, background);
        plane_row<PLAIN, false, Mono>(front, FRONT_PLANE_VALUE, front_palettes, under);
        return;
    }
    if (whole) {
        if (!plane_row<BACK, true, Mono>(back, BACK_PLANE_VALUE, back_palettes, under)) {
            fill(0, NGP_SCREEN_WIDTH, background);
            std::memset(line_priority_buf, 0, sizeof line_priority_buf);
        }
    } else {
        std::memset(line_priority_buf, 0, sizeof line_priority_buf);
        plane_row<BACK, false, Mono>(back, BACK_PLANE_VALUE, back_palettes, under);
    }
    sprite_row(on, sprite_palette);
    // Below sprites in front of both planes every priority on the line is below the front
    // plane's: it draws as it would alone.
    if (on & sprite_in_front)
        plane_row<FRONT, false, Mono>(front, FRONT_PLANE_VALUE, front_palettes, under);
    else
        plane_row<PLAIN, false, Mono>(front, FRONT_PLANE_VALUE, front_palettes, under);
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
        store8(at + 8 * i, wide);
    for (int i = n & ~7; i < n; ++i)
        at[i] = pixel;
}

// Copies the drawn line to the frame, each pixel exclusive-ored with flip (the complement of
// the negative display, or 0).
void end_line(uint16_t flip) {
    if (!flip) {
        std::memcpy(row, line_pixels, NGP_SCREEN_WIDTH * sizeof row[0]);
        return;
    }
    Pixels wide = Pixels{} + static_cast<int16_t>(flip);
    for (int i = 0; i < NGP_SCREEN_WIDTH; i += 8)
        store8(row + i, load8(line_pixels + i) ^ wide);
}

// Starts a line: the row pointer and the render line; false when the line is outside the window
// (the caller fills it with the outside colour).
bool begin_line() {
    uint8_t* lr = ngp_mem->line_regs;
    int line = ram()[0x8009];
    lr[NGP_LR_LINE] = static_cast<uint8_t>(line);
    row = host_frame_desc.pixels + line * host_frame_desc.pitch;
    int top = lr[NGP_LR_WIN_TOP];
    return !(line < top || line >= top + lr[NGP_LR_WIN_HEIGHT]);
}

// Sprite-free lines as they were last drawn, one for each line, with everything they were drawn
// from: the latched registers, the background and outside pixels, the palettes of the planes
// (each plane's version, and the palette RAM bytes they were made from with the palettes'
// generation: a plane's palettes hold when either holds), and for each plane its palettes, its map
// row and the tile rows it drew (where they lie and what they held, each tile row once). A line
// whose inputs all hold again is copied instead of drawn. Every input is compared by value, so a
// change through any write path (or a state load) draws the line again.
constexpr int KEPT_TILES = (2 * ROW_TILES + 7) / 8 * 8; // both planes, in whole groups of 8
struct KeptLine {
    bool valid;
    uint8_t tile_groups; // tile rows kept, in groups of 8 (the last repeated to fill a group)
    uint16_t background, outside;
    bool palettes_seen; // palettes holds the bytes the planes' palettes were made from
    uint32_t generation, palettes_version[2];
    uint8_t regs[16];
    uint8_t palettes[2 * 0x80]; // palette_seen of both planes
    uint8_t map[2][64];
    uint16_t tile_at[KEPT_TILES]; // tile RAM offsets of the tile rows the planes drew
    alignas(16) uint16_t tile_row[KEPT_TILES];
    uint16_t pixels[NGP_SCREEN_WIDTH];
};
static_assert(sizeof(ngp_mem->line_regs) == sizeof(KeptLine::regs), "the latched registers");
static_assert(sizeof(palette_seen[1]) * 2 == sizeof(KeptLine::palettes), "both planes, in a row");
KeptLine kept_lines[256];

// For each tile row of tile RAM, the line keeping that took it last: each is kept once a line.
uint16_t tile_row_taken[0x1000];
uint16_t taking = 0;

// The map row of plane p on the render line, and its row within the tiles (0-7).
inline const uint8_t* plane_map_row(int p, uint32_t& tile_line) {
    const uint8_t* lr = latch();
    int r = (lr[NGP_LR_LINE] + lr[p == 0 ? NGP_LR_P1_Y : NGP_LR_P2_Y]) & 0xFF;
    tile_line = uint32_t(r & 7);
    return ram() + (p == 0 ? 0x9000 : 0x9800) + uint32_t(r / 8) * 64;
}

// True when the planes' palettes were made from palette_seen (so that the bytes there tell them).
inline bool plane_palettes_seen() {
    return palette_seen_valid[1] && palette_seen_valid[2];
}

inline bool same_16(const uint8_t* a, const uint8_t* b) {
    uint64_t x[2], y[2];
    std::memcpy(x, a, 16);
    std::memcpy(y, b, 16);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// True when kept holds the render line as it would be drawn now.
__attribute__((noinline)) bool kept_line_holds(const KeptLine& kept, uint16_t background,
                                               uint16_t outside) {
    if (!kept.valid || kept.background != background || kept.outside != outside ||
        !same_16(kept.regs, latch()))
        return false;
    const uint8_t* tiles = ram() + 0xA000;
    alignas(16) uint16_t now[KEPT_TILES];
    int n = 8 * kept.tile_groups;
#pragma GCC unroll 8
    for (int i = 0; i < n; ++i)
        std::memcpy(&now[i], tiles + kept.tile_at[i], 2);
    bool same = true;
    for (int i = 0; i < n; i += 8)
        same &= same_bytes<16>(reinterpret_cast<const uint8_t*>(now + i),
                               reinterpret_cast<const uint8_t*>(kept.tile_row + i));
    if (!same) return false;
    for (int p = 0; p < 2; ++p) {
        uint32_t tile_line;
        if (!same_64(kept.map[p], plane_map_row(p, tile_line))) return false;
    }
    // The palettes of each plane: the same version, or made from the same bytes.
    constexpr int BYTES = sizeof palette_seen[1];
    for (int p = 0; p < 2; ++p)
        if (kept.palettes_version[p] != plane_palettes_version[p] &&
            !(kept.palettes_seen && plane_palettes_seen() &&
              kept.generation == palette_generation &&
              same_bytes<BYTES>(kept.palettes + BYTES * p, palette_seen[1 + p])))
            return false;
    return true;
}

// Keeps the render line, just drawn into row from both planes.
__attribute__((noinline)) void keep_line(KeptLine& kept, uint16_t background, uint16_t outside) {
    kept.valid = true;
    kept.palettes_seen = plane_palettes_seen();
    if (kept.palettes_seen) std::memcpy(kept.palettes, palette_seen[1], sizeof kept.palettes);
    std::memcpy(kept.palettes_version, plane_palettes_version, sizeof kept.palettes_version);
    kept.background = background;
    kept.outside = outside;
    kept.generation = palette_generation;
    const uint8_t* lr = latch();
    std::memcpy(kept.regs, lr, sizeof kept.regs);
    const uint8_t* tiles = ram() + 0xA000;
    if (++taking == 0) {
        std::memset(tile_row_taken, 0, sizeof tile_row_taken);
        taking = 1;
    }
    int n = 0;
    for (int p = 0; p < 2; ++p) {
        uint32_t tile_line;
        const uint8_t* map_row = plane_map_row(p, tile_line);
        std::memcpy(kept.map[p], map_row, 64);
        // The map row's entries as drawing finds its tile rows (made again here when the plane
        // was found clear before they were made): the same run of columns.
        const ReadyEntry* entries = ready_row<false>(p, map_row).entries;
        uint32_t line_in_tile = 2 * tile_line;
        int sx = lr[p == 0 ? NGP_LR_P1_X : NGP_LR_P2_X];
        int count = (NGP_SCREEN_WIDTH + (sx & 7) + 7) / 8, column = sx >> 3;
        for (const ReadyEntry *entry = entries + column, *end = entry + count; entry != end;
             ++entry) {
            uint32_t at = entry->row ^ line_in_tile;
            if (tile_row_taken[at / 2] == taking) continue;
            tile_row_taken[at / 2] = taking;
            kept.tile_at[n] = static_cast<uint16_t>(at);
            std::memcpy(&kept.tile_row[n], tiles + at, 2);
            ++n;
        }
    }
    for (; n % 8 && n > 0; ++n) {
        kept.tile_at[n] = kept.tile_at[n - 1];
        kept.tile_row[n] = kept.tile_row[n - 1];
    }
    kept.tile_groups = static_cast<uint8_t>(n / 8);
    std::memcpy(kept.pixels, row, sizeof kept.pixels);
}

} // namespace

void ngp_video_build_flip_table() {
    for (uint32_t v = 0; v < 4096; ++v)
        entry_pixels[v] = host_pack_rgb(v & 0xF, (v >> 4) & 0xF, (v >> 8) & 0xF, 1);
    entry_pixels_built = true;
    palettes_source = nullptr;
    ++palette_generation;
    ++plane_palettes_version[0];
    ++plane_palettes_version[1];
}

void ngp_video_latch_line() {
    const uint8_t* io = ram();
    uint8_t* lr = ngp_mem->line_regs;
    if (io[0x8009] <= 150) {
        // Runs of registers that lie in the same order in both.
        static_assert(NGP_LR_WIN_TOP == NGP_LR_WIN_LEFT + 1 &&
                          NGP_LR_WIN_HEIGHT == NGP_LR_WIN_LEFT + 3,
                      "window registers in a row");
        static_assert(NGP_LR_P2_Y == NGP_LR_P1_X + 3 && NGP_LR_SPR_Y == NGP_LR_SPR_X + 1,
                      "scroll and sprite offset registers in a row");
        std::memcpy(lr + NGP_LR_WIN_LEFT, io + 0x8002, 4); // left, top, width, height
        int right = io[0x8002] + io[0x8004];
        lr[NGP_LR_WIN_RIGHT] = static_cast<uint8_t>(right < 160 ? right : 160);
        std::memcpy(lr + NGP_LR_P1_X, io + 0x8032, 4);  // plane 1 X, Y, plane 2 X, Y
        std::memcpy(lr + NGP_LR_SPR_X, io + 0x8020, 2); // sprite offset X, Y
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
    bool all = palettes_source != &vw;
    if (vw.palette_dirty || all) {
        for (int t = 0; t < 3; ++t) {
            if (all) palette_seen_valid[t] = false;
            if (vw.palette_dirty & (1u << t))
                rebuild_colours(vw, t);
            else if (all)
                widen(t);
        }
        vw.palette_dirty = 0;
        palettes_source = &vw;
    }
    bool inside = begin_line();
    const uint8_t* lr = latch();
    uint16_t negate = lr[NGP_LR_NEGATIVE] ? PIXEL_MASK : 0;
    auto outside = [lr] { return entry_pixel(0x83F0 + 2 * uint32_t(lr[NGP_LR_OUTSIDE])); };
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside());
        end_line(negate);
        return;
    }
    uint16_t background = entry_pixel(0x83E0 + 2 * uint32_t(lr[NGP_LR_BG] & 7));
    int left = lr[NGP_LR_WIN_LEFT], right = lr[NGP_LR_WIN_RIGHT];
    bool whole = left == 0 && right == NGP_SCREEN_WIDTH;
    uint64_t on = line_sprites();
    KeptLine* kept = nullptr; // the line's kept pixels, kept again once it is drawn
    uint16_t outside_pixel = on && whole ? 0 : outside();
    if (!on) {
        kept = &kept_lines[lr[NGP_LR_LINE]];
        if (kept_line_holds(*kept, background, outside_pixel)) {
            std::memcpy(row, kept->pixels, sizeof kept->pixels);
            return;
        }
    }
    if (!whole) {
        fill(0, left, outside_pixel);
        fill(left, right, background);
        fill(right, NGP_SCREEN_WIDTH, outside_pixel);
    }

    const ByteColours* back = colour_palettes[lr[NGP_LR_PRIORITY] ? 1 : 2];
    const ByteColours* front = colour_palettes[lr[NGP_LR_PRIORITY] ? 2 : 1];
    const uint8_t* sprite_palettes = ram() + 0x8C00;
    layers<false>(
        on, back, front,
        [sprite_palettes](const SpriteSlot& s, auto draw) {
            uint32_t q = sprite_palettes[s.n] & 0xF;
            if (colours_ready(0, 1u << q, 1))
                draw(colour_palettes[0][q]);
            else
                draw(colour_wide[0][q]);
        },
        whole, background);
    end_line(negate);
    if (kept) keep_line(*kept, background, outside_pixel);
}

void ngp_video_render_line_mono() {
    bool inside = begin_line();
    if (host_frame_desc.pitch > NGP_SCREEN_WIDTH)
        std::fill(row + NGP_SCREEN_WIDTH, row + host_frame_desc.pitch, uint16_t(0));
    const uint8_t* lr = latch();
    // Every shade is drawn as its grey and complemented at the end unless the display is
    // negative.
    uint16_t negate = lr[NGP_LR_NEGATIVE] ? 0 : PIXEL_MASK;
    auto grey5 = [](int v) { return host_pack_rgb(v, v, v, 0); };
    uint16_t outside = grey5(4 * lr[NGP_LR_OUTSIDE]);
    if (!inside) {
        fill(0, NGP_SCREEN_WIDTH, outside);
        end_line(negate);
        return;
    }
    int left = lr[NGP_LR_WIN_LEFT], right = left + lr[NGP_LR_WIN_WIDTH];
    uint8_t bg = lr[NGP_LR_BG];
    fill(left, lr[NGP_LR_WIN_RIGHT], (bg & 0xC0) == 0x80 ? grey5(4 * (bg & 7)) : 0);

    // The layers are drawn across the line and the parts outside the window filled again, so
    // they show inside the window only.
    widen_mono();
    const WidePalette* back = mono_palettes + (lr[NGP_LR_PRIORITY] ? 2 : 4);
    const WidePalette* front = mono_palettes + (lr[NGP_LR_PRIORITY] ? 4 : 2);
    layers<true>(
        line_sprites(), back, front,
        [](const SpriteSlot& s, auto draw) { draw(mono_palettes[(s.attr >> 13) & 1]); }, false, 0);
    fill(0, left, outside);
    fill(right, NGP_SCREEN_WIDTH, outside);
    end_line(negate);
}
