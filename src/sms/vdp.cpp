#include "sms/vdp.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#endif

#include "frontend/host/host.h"
#include "frontend/util.h"
#include "sms/sms.h"
#include "sms/z80.h"

SmsVdp sms_vdp;
SmsView sms_view;
SmsOutput sms_output;
namespace {
struct LineStore {
    alignas(16) uint8_t left[16];
    uint8_t line[256];
    uint8_t right[16];
};
LineStore line_store;
} // namespace
uint8_t (&sms_line_buffer)[256] = line_store.line;
uint8_t sms_tile_dirty[512];
uint16_t sms_palette16[32];

namespace {

// Decoded tiles: 4 flip variants x 512 tiles x 8 rows x 8 columns of colour indexes.
uint8_t sms_tile_cache[4 * 512 * 64];
uint8_t sms_vdp_mix[65536];

constexpr std::array<uint8_t, 512> build_vcount() {
    std::array<uint8_t, 512> t{};
    for (int n = 0; n < 512; n++)
        t[n] = uint8_t(n <= 218 ? n : n <= 261 ? n - 6 : 0);
    return t;
}
constexpr std::array<uint8_t, 512> build_hcount() {
    std::array<uint8_t, 512> t{};
    for (int n = 0; n < 512; n++)
        t[n] = uint8_t(n <= 233 ? n : n <= 342 ? n - 87 : 0);
    return t;
}
constexpr std::array<uint8_t, 512> SMS_VCOUNT_TABLE = build_vcount();
constexpr std::array<uint8_t, 512> SMS_HCOUNT_TABLE = build_hcount();

// Attribute bits of a name-table entry's bits 11-12, in every byte of a tile row.
constexpr uint64_t BG_ATTRIBUTE[4] = {0x0000000000000000ull, 0x1010101010101010ull,
                                      0x2020202020202020ull, 0x3030303030303030ull};

uint8_t backdrop() {
    return uint8_t((sms_vdp.regs[7] & 0x0F) + 0x10);
}

// Name-table row of tiles: 32 little-endian entries, 64 bytes that never cross the end of VRAM.
inline const uint8_t* name_row(int row_of_tiles) {
    return sms_vdp.vram + ((sms_vdp.name_base + row_of_tiles * 64) & 0x3FC0);
}
inline uint32_t entry_at(const uint8_t* names, int column) {
    const uint8_t* e = names + (column & 0x1F) * 2;
    return e[0] | (e[1] << 8);
}

// Draws the whole row of entry e's tile at out; rows is the cache at the row being drawn. Colour
// indexes are below 16 and the attribute only sets bits 4-5: one 8-byte or.
inline void put_tile(uint8_t* out, const uint8_t* rows, uint32_t e) {
    uint64_t pixels;
    std::memcpy(&pixels, rows + (e & 0x7FF) * 64, 8);
    pixels |= BG_ATTRIBUTE[(e >> 11) & 3];
    std::memcpy(out, &pixels, 8);
}

} // namespace

void sms_vdp_recompute_bases() {
    // Bit 0 of register 2 is ignored, as the Master System II and the Game Gear ignore it.
    sms_vdp.name_base = (sms_vdp.regs[2] & 0x0E) << 10;
    sms_vdp.sprite_base = (sms_vdp.regs[5] & 0x7E) << 7;
}

void sms_vdp_reset() {
    sms_vdp = SmsVdp{};
    // The registers as the console's boot code leaves them before it starts the cartridge: mode 4
    // with the display off, the name table at 0x3800, the sprite table at 0x3F00 with its tiles
    // from 0, and a line counter that never runs out. Programs that never write some of them
    // rely on these values.
    constexpr uint8_t BOOT_REGS[11] = {0x36, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFB, 0x00, 0x00, 0x00, 0xFF};
    for (int r = 0; r < 11; r++)
        sms_vdp.regs[r] = BOOT_REGS[r];
    sms_vdp_recompute_bases();
    sms_vdp.sprite_limit = 1;
    sms_vdp_sprites_changed();
}

void sms_vdp_init() {
    sms_vdp_reset();
}

void sms_vdp_ctrl_write(uint32_t value) {
    SmsVdp& v = sms_vdp;
    value &= 0xFF;
    if (!v.pending) {
        // The first byte is the address's low byte at once.
        v.latch = uint8_t(value);
        v.pending = 1;
        v.address = uint16_t((v.address & 0x3F00) | value);
        return;
    }
    v.pending = 0;
    v.code = uint8_t(value >> 6);
    v.address = uint16_t(((value << 8) + v.latch) & 0x3FFF);
    if (v.code == 0) {
        v.read_buffer = v.vram[v.address & 0x3FFF];
        v.address = uint16_t((v.address + 1) & 0x3FFF);
    } else if (v.code == 2) {
        const uint32_t reg = value & 0x0F;
        v.regs[reg] = v.latch;
        sms_vdp_recompute_bases();
        // The sprites on each line follow the sprite size (register 1) and table (register 5).
        if (reg == 1 || reg == 5) sms_vdp_sprites_changed();
        sms_vdp_picture_changed();
        if (reg <= 1) sms_vdp_update_irq();
    }
}

void sms_vdp_data_write(uint32_t value) {
    SmsVdp& v = sms_vdp;
    value &= 0xFF;
    v.pending = 0;
    v.read_buffer = uint8_t(value);
    if (v.code < 3) {
        const uint32_t a = v.address & 0x3FFF;
        if (v.vram[a] != value) {
            v.vram[a] = uint8_t(value);
            sms_view.tiles_dirty = 1;
            sms_tile_dirty[a >> 5] = 1;
            if (a - uint32_t(v.sprite_base) < 64) sms_vdp_sprites_changed();
            sms_vdp_picture_changed();
        }
    } else if (sms_is_gg) {
        const uint32_t a = v.address & 0x3F;
        if (v.cram[a] != value) {
            v.cram[a] = uint8_t(value);
            sms_vdp_set_palette_entry(int((a >> 1) & 0x1F));
        }
    } else {
        const uint32_t a = v.address & 0x1F;
        if (v.cram[a] != value) {
            v.cram[a] = uint8_t(value);
            sms_vdp_set_palette_entry(int(a));
        }
    }
    v.address = uint16_t((v.address + 1) & 0x3FFF);
}

uint32_t sms_vdp_data_read() {
    SmsVdp& v = sms_vdp;
    const uint32_t result = v.read_buffer;
    v.pending = 0;
    v.read_buffer = v.vram[v.address & 0x3FFF];
    v.address = uint16_t((v.address + 1) & 0x3FFF);
    return result;
}

uint32_t sms_vdp_status_read() {
    const uint32_t result = sms_vdp.status;
    sms_vdp.status &= 0x1F;
    sms_vdp.line_flag = 0;
    sms_vdp.pending = 0;
    sms_vdp_update_irq();
    return result;
}

int sms_vdp_irq_wanted() {
    const SmsVdp& v = sms_vdp;
    return ((v.status & 0x80) && (v.regs[1] & 0x20)) || (v.line_flag && (v.regs[0] & 0x10));
}

// The line is high while a raised flag has its enable set. While it stays high it is driven again
// at each call, so that the CPU takes it once it enables interrupts.
void sms_vdp_update_irq() {
    if (sms_vdp_irq_wanted()) {
        sms_memory.irq_pending = 1;
        z80_drive_int(0, 1);
    } else if (sms_memory.irq_pending) {
        sms_memory.irq_pending = 0;
        z80_drive_int(0, 0);
    }
}

uint32_t sms_vdp_read_vcounter() {
    return SMS_VCOUNT_TABLE[uint32_t(sms_vdp.line) & 0x1FF];
}

int sms_vdp_slice_end = SMS_CYCLES_PER_LINE;

// The running slice counts down to the line cycle sms_vdp_slice_end; the elapsed part of the
// line's 227 cycles maps onto its 342 pixels.
uint32_t sms_vdp_read_hcounter() {
    int elapsed = sms_vdp_slice_end - z80_cycles_left;
    if (elapsed < 0) elapsed = 0;
    if (elapsed > SMS_CYCLES_PER_LINE) elapsed = SMS_CYCLES_PER_LINE;
    return SMS_HCOUNT_TABLE[elapsed * 342 / SMS_CYCLES_PER_LINE];
}

int sms_vdp_line_event() {
    SmsVdp& v = sms_vdp;
    const int line = v.line;
    if (line <= 192) {
        if (line == 192)
            v.status |= 0x80;
        else if (line == 0)
            v.line_counter = v.regs[10];
        if (v.line_counter == 0) {
            v.line_counter = v.regs[10];
            v.line_flag = 1;
        } else {
            v.line_counter--;
        }
    } else {
        v.line_counter = v.regs[10];
    }
    return sms_vdp_irq_wanted();
}

namespace {

// The bits of a plane byte spread one per pixel byte, left pixel (bit 7) first, and mirrored.
struct PlaneSpread {
    uint8_t plain[256][8];
    uint8_t mirrored[256][8];
};
constexpr PlaneSpread build_plane_spread() {
    PlaneSpread t{};
    for (int v = 0; v < 256; v++)
        for (int x = 0; x < 8; x++) {
            t.plain[v][x] = uint8_t((v >> (7 - x)) & 1);
            t.mirrored[v][x] = uint8_t((v >> x) & 1);
        }
    return t;
}
constexpr PlaneSpread PLANE_SPREAD = build_plane_spread();

// A tile row's eight colour indexes from its four plane bytes, all pixels at once.
inline uint64_t tile_row(const uint8_t (*spread)[8], const uint8_t* planes) {
    uint64_t row = 0;
    for (int p = 0; p < 4; p++) {
        uint64_t bits;
        std::memcpy(&bits, spread[planes[p]], 8);
        row |= bits << p;
    }
    return row;
}

} // namespace

void sms_vdp_update_tile_cache() {
    if (!sms_view.tiles_dirty) return;
    sms_view.tiles_dirty = 0;
    sms_vdp_picture_changed();
    for (int t = 0; t < 512; t++) {
        if ((t & 7) == 0) {
            // Eight clean tiles are passed over with one test.
            uint64_t eight;
            std::memcpy(&eight, sms_tile_dirty + t, 8);
            if (!eight) {
                t += 7;
                continue;
            }
        }
        if (!sms_tile_dirty[t]) continue;
        sms_tile_dirty[t] = 0;
        for (int y = 0; y < 8; y++) {
            const uint8_t* planes = sms_vdp.vram + t * 32 + y * 4;
            const uint64_t plain = tile_row(PLANE_SPREAD.plain, planes);
            const uint64_t mirrored = tile_row(PLANE_SPREAD.mirrored, planes);
            std::memcpy(sms_tile_cache + ((0 * 512 + t) * 8 + y) * 8, &plain, 8);
            std::memcpy(sms_tile_cache + ((1 * 512 + t) * 8 + y) * 8, &mirrored, 8);
            std::memcpy(sms_tile_cache + ((2 * 512 + t) * 8 + (7 - y)) * 8, &plain, 8);
            std::memcpy(sms_tile_cache + ((3 * 512 + t) * 8 + (7 - y)) * 8, &mirrored, 8);
        }
    }
}

// Tiles clipped at either edge of the line are drawn whole: their hidden columns fall into the
// spare bytes around the line.
void sms_vdp_draw_bg_sms(int line) {
    const SmsVdp& v = sms_vdp;
    const int first = sms_view.first_column, last = sms_view.last_column;
    const int vy = (line + v.regs[9]) % 224;
    const int h = ((v.regs[0] & 0x40) && line < 16) ? 0 : 256 - v.regs[8];
    const int shift = h & 7, s = h >> 3;
    uint8_t* out = sms_view.line_out - shift;
    const int end = shift ? last + 1 : last;
    // The right eight columns ignore the vertical scroll when register 0 bit 7 is set; a first
    // clipped tile never does.
    int locked_from = (v.regs[0] & 0x80) ? 24 : end;
    if (shift && locked_from <= first) locked_from = first + 1;
    if (locked_from > end) locked_from = end;
    int c = first;
    const uint8_t* names = name_row(vy >> 3);
    const uint8_t* rows = sms_tile_cache + (vy & 7) * 8;
    for (; c < locked_from; c++)
        put_tile(out + c * 8, rows, entry_at(names, s + c));
    names = name_row(line >> 3);
    rows = sms_tile_cache + (line & 7) * 8;
    for (; c < end; c++)
        put_tile(out + c * 8, rows, entry_at(names, s + c));
}

void sms_vdp_draw_bg_gg(int line) {
    const SmsVdp& v = sms_vdp;
    const int vy = (line + v.regs[9]) % 224;
    const int h = 256 - v.regs[8];
    const int shift = h & 7, s = h >> 3;
    uint8_t* out = sms_view.line_out - shift;
    const uint8_t* names = name_row(vy >> 3);
    const uint8_t* rows = sms_tile_cache + (vy & 7) * 8;
    for (int c = sms_view.first_column; c <= sms_view.last_column; c++)
        put_tile(out + c * 8, rows, entry_at(names, s + c));
}

namespace {

// A line is drawn again only when something it is drawn from may have changed since it was last
// drawn: each change of VRAM, CRAM, registers, tiles or view starts a new generation.
uint32_t picture_generation = 1;
uint32_t line_generation[192];
// The status bits (collision, overflow) that drawing each line found.
uint8_t line_status[192];
uint8_t sprite_status;

// The sprites on each drawable line, in table order (at most eight while the limit holds), kept
// until the Y table, the sprite size or the table base changes.
struct SpriteLines {
    bool valid;
    uint8_t count[192];
    bool overflow[192]; // nine or more sprites on the line
    uint8_t index[192][64];
};
SpriteLines sprite_lines;

inline int sprite_height() {
    return ((sms_vdp.regs[1] & 0x02) ? 16 : 8) << ((sms_vdp.regs[1] & 0x01) ? 1 : 0);
}

inline int sprite_top(int i) {
    const int top = sms_vdp.vram[(sms_vdp.sprite_base + i) & 0x3FFF] + 1;
    return top > 240 ? top - 256 : top;
}

void build_sprite_lines() {
    SpriteLines& s = sprite_lines;
    fe_memset(s.count, 0, sizeof s.count);
    uint8_t all[192] = {};
    const int height = sprite_height();
    const int cap = sms_vdp.sprite_limit ? 8 : 64;
    for (int i = 0; i < 64; i++) {
        if (sms_vdp.vram[(sms_vdp.sprite_base + i) & 0x3FFF] == 0xD0) break;
        const int top = sprite_top(i);
        const int first = top < 0 ? 0 : top;
        const int end = top + height > 192 ? 192 : top + height;
        for (int l = first; l < end; l++) {
            if (s.count[l] < cap) s.index[l][s.count[l]++] = uint8_t(i);
            all[l]++;
        }
    }
    for (int l = 0; l < 192; l++)
        s.overflow[l] = all[l] > 8;
    s.valid = true;
}

// The mix table's decision for eight pixels at once: b holds eight line bytes, s eight sprite
// colours (0-15). Each byte's test result is gathered in its bit 7. A nonzero colour wins over a
// byte that no earlier sprite drew and that is not a background pixel with priority and a nonzero
// colour; *hit reports a nonzero colour over a byte an earlier sprite drew.
inline uint64_t mix_eight(uint64_t b, uint64_t s, bool* hit) {
    constexpr uint64_t ONES = 0x0101010101010101ull;
    constexpr uint64_t HIGH = 0x80 * ONES;
    const uint64_t opaque = (s + 0x7F * ONES) & HIGH;
    const uint64_t drawn = (b << 1) & HIGH;
    const uint64_t priority = (b << 2) & ((b & 0x0F * ONES) + 0x7F * ONES) & HIGH;
    const uint64_t wins = opaque & ~drawn & ~priority;
    const uint64_t wins_mask = (wins >> 7) * 0xFF;
    *hit = (opaque & drawn) != 0;
    // A losing opaque pixel leaves the byte without bit 7, a transparent one leaves it as it is.
    return (wins_mask & (s + 0x50 * ONES)) | (~wins_mask & b & ~opaque);
}

} // namespace

void sms_vdp_sprites_changed() {
    sprite_lines.valid = false;
    sms_vdp_picture_changed();
}

void sms_vdp_draw_sprites(int line) {
    SmsVdp& v = sms_vdp;
    if (line < 0 || line >= 192) return;
    if (!sprite_lines.valid) build_sprite_lines();
    const bool zoom = v.regs[1] & 0x01;
    const bool tall = v.regs[1] & 0x02;
    const int width = zoom ? 16 : 8;
    uint8_t* out = sms_view.line_out;
    sprite_status = sprite_lines.overflow[line] ? 0x40 : 0;
    for (int k = 0; k < sprite_lines.count[line]; k++) {
        const int i = sprite_lines.index[line][k];
        const int top = sprite_top(i);
        int x = v.vram[(v.sprite_base + 0x80 + 2 * i) & 0x3FFF];
        if (v.regs[0] & 0x08) x -= 8;
        int tile = v.vram[(v.sprite_base + 0x81 + 2 * i) & 0x3FFF];
        if (v.regs[6] & 0x04) tile += 256;
        if (tall) tile &= ~1;
        const int row = zoom ? (line - top) >> 1 : line - top;
        const uint8_t* src = sms_tile_cache + tile * 64 + row * 8;
        if (x >= 0 && x <= 256 - width) {
            // Wholly on the line: no clipping, eight pixels mixed at once, and a transparent row
            // costs one test. A zoomed row doubles every colour.
            uint8_t colours[16];
            if (zoom) {
                for (int p = 0; p < 16; p++)
                    colours[p] = src[p >> 1];
            } else {
                std::memcpy(colours, src, 8);
            }
            for (int half = 0; half < width; half += 8) {
                uint64_t eight, line_bytes;
                std::memcpy(&eight, colours + half, 8);
                if (!eight) continue;
                std::memcpy(&line_bytes, out + x + half, 8);
                bool hit;
                line_bytes = mix_eight(line_bytes, eight, &hit);
                std::memcpy(out + x + half, &line_bytes, 8);
                if (hit) sprite_status |= 0x20;
            }
            continue;
        }
        for (int p = 0; p < width; p++) {
            const int at = x + p;
            if (at < 0 || at > 255) continue;
            const uint8_t colour = src[zoom ? p >> 1 : p];
            if (!colour) continue;
            if (out[at] & 0x40) sprite_status |= 0x20;
            out[at] = sms_vdp_mix[out[at] * 256 + colour];
        }
    }
    v.status |= sprite_status;
}

namespace {

// Four pixels a store.
void line_to_pixels_plain(uint16_t* dst, const uint8_t* src, int width, const uint16_t* palette) {
    for (int i = 0; i < width; i += 4) {
        const uint64_t four =
            uint64_t(palette[src[i] & 0x1F]) | uint64_t(palette[src[i + 1] & 0x1F]) << 16 |
            uint64_t(palette[src[i + 2] & 0x1F]) << 32 | uint64_t(palette[src[i + 3] & 0x1F]) << 48;
        std::memcpy(dst + i, &four, 8);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time: the 32-entry palette is split into its low and high bytes, each half
// of 16 entries looked up with a byte shuffle and the halves chosen by bit 4 of the index.
__attribute__((target("ssse3"))) void line_to_pixels_ssse3(uint16_t* dst, const uint8_t* src,
                                                           int width, const uint16_t* palette) {
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    __m128i p[4];
    for (int k = 0; k < 4; k++)
        p[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palette + k * 8));
    const __m128i lo0 =
        _mm_packus_epi16(_mm_and_si128(p[0], low_byte), _mm_and_si128(p[1], low_byte));
    const __m128i lo1 =
        _mm_packus_epi16(_mm_and_si128(p[2], low_byte), _mm_and_si128(p[3], low_byte));
    const __m128i hi0 = _mm_packus_epi16(_mm_srli_epi16(p[0], 8), _mm_srli_epi16(p[1], 8));
    const __m128i hi1 = _mm_packus_epi16(_mm_srli_epi16(p[2], 8), _mm_srli_epi16(p[3], 8));
    // A shuffle gives 0 where bit 7 of the index is set: index + 0x70 sets it for entries 16-31,
    // and flipping it selects the other half.
    const __m128i index_mask = _mm_set1_epi8(0x1F);
    const __m128i to_bit7 = _mm_set1_epi8(0x70);
    const __m128i bit7 = _mm_set1_epi8(-0x80);
    for (int i = 0; i < width; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i first = _mm_add_epi8(_mm_and_si128(bytes, index_mask), to_bit7);
        const __m128i second = _mm_xor_si128(first, bit7);
        const __m128i lo =
            _mm_or_si128(_mm_shuffle_epi8(lo0, first), _mm_shuffle_epi8(lo1, second));
        const __m128i hi =
            _mm_or_si128(_mm_shuffle_epi8(hi0, first), _mm_shuffle_epi8(hi1, second));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(lo, hi));
    }
}
#endif

} // namespace

namespace {

void line_to_pixels(int line, const uint16_t* palette) {
    if (!sms_output.pixels) return;
    const int x0 = sms_is_gg ? 48 : 0;
    const int width = sms_is_gg ? 160 : 256;
    uint16_t* dst = sms_output.pixels + line * sms_output.pitch + x0;
    const uint8_t* src = sms_view.line_out + x0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3) {
        line_to_pixels_ssse3(dst, src, width, palette);
        return;
    }
#endif
    line_to_pixels_plain(dst, src, width, palette);
}

} // namespace

void sms_vdp_line_to_pixels(int line) {
    line_to_pixels(line, sms_palette16);
}

void sms_vdp_picture_changed() {
    picture_generation++;
}

void sms_vdp_render_line(int line) {
    if (line < sms_view.first_line || line >= sms_view.last_line) return;
    SmsVdp& v = sms_vdp;
    sms_view.line_out = sms_line_buffer;
    sms_vdp_update_tile_cache();
    const bool cached = line >= 0 && line < 192;
    if (cached && line_generation[line] == picture_generation) {
        // The same picture as last time: only the sprite status it found is reported again.
        v.status |= line_status[line];
        return;
    }
    sprite_status = 0;
    if (!(v.regs[0] & 0x04)) {
        sprite_status = sms_vdp_draw_legacy(line, sms_line_buffer);
        v.status |= sprite_status;
        line_to_pixels(line, sms_legacy_palette16);
    } else {
        if (v.regs[1] & 0x40) {
            sms_view.drawer(line);
            sms_vdp_draw_sprites(line);
            if (v.regs[0] & 0x20) fe_memset(sms_line_buffer, backdrop(), 8);
        } else {
            fe_memset(sms_line_buffer + sms_view.first_column * 8, backdrop(),
                      sms_is_gg ? 160 : 256);
        }
        sms_vdp_line_to_pixels(line);
    }
    if (cached) {
        line_generation[line] = picture_generation;
        line_status[line] = sprite_status;
    }
}

// Each 2-bit level spans the whole 8-bit range: 0, 85, 170, 255.
uint16_t sms_vdp_colour(uint32_t c) {
    return host_pack_rgb(int(c & 3) * 85, int((c >> 2) & 3) * 85, int((c >> 4) & 3) * 85, 2);
}

void sms_vdp_set_palette_entry(int index) {
    index &= 0x1F;
    if (sms_is_gg) {
        // ----BBBB GGGGRRRR, each 4-bit level times 17: 0-255.
        const uint8_t lo = sms_vdp.cram[2 * index], hi = sms_vdp.cram[2 * index + 1];
        sms_palette16[index] = host_pack_rgb((lo & 0x0F) * 17, (lo >> 4) * 17, (hi & 0x0F) * 17, 2);
    } else {
        sms_palette16[index] = sms_vdp_colour(sms_vdp.cram[index]);
    }
    sms_vdp_picture_changed();
}

void sms_vdp_build_mix_table() {
    for (int b = 0; b < 256; b++) {
        for (int s = 0; s < 256; s++) {
            uint8_t r;
            if (b & 0x40)
                r = uint8_t(b & 0x7F);
            else if ((s & 0x0F) == 0 || ((b & 0x20) && (b & 0x0F)))
                r = uint8_t(b & 0x7F);
            else
                r = uint8_t((s & 0x0F) + 0x50);
            sms_vdp_mix[b * 256 + s] = r;
        }
    }
    sms_vdp_reset_view();
}

void sms_vdp_refresh_caches() {
    sms_vdp_sprites_changed();
    sms_vdp_build_legacy_palette();
    sms_view.tiles_dirty = 1;
    fe_memset(sms_tile_dirty, 1, sizeof sms_tile_dirty);
    for (int i = 0; i < 32; i++)
        sms_vdp_set_palette_entry(i);
}

void sms_vdp_reset_view() {
    sms_vdp_picture_changed();
    // Every buffer line down to the end of the visible window.
    if (sms_output.pixels)
        fe_memset(sms_output.pixels, 0, (sms_is_gg ? 168 : 192) * sms_output.pitch * 2);
    fe_memset(sms_tile_cache, 0, sizeof sms_tile_cache);
    sms_vdp_refresh_caches();
    if (sms_is_gg) {
        sms_view.first_column = 6;
        sms_view.last_column = 26;
        sms_view.first_line = 24;
        sms_view.last_line = 168;
        sms_view.drawer = sms_vdp_draw_bg_gg;
    } else {
        sms_view.first_column = 0;
        sms_view.last_column = 32;
        sms_view.first_line = 0;
        sms_view.last_line = 192;
        sms_view.drawer = sms_vdp_draw_bg_sms;
    }
    sms_view.line_out = sms_line_buffer;
}
