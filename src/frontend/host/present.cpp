// The frame buffer, frame descriptors, colour packing and the presentation copy shared by both
// hosts.
#include "frontend/host/host_shared.h"

#include <algorithm>

#include "wswan/wswan.h"

uint16_t host_frame_buffer[HOST_FB_PIXELS];
FrameDesc host_frame_desc;
int host_scale;

int host_window_w;
int host_window_h;
int host_window_scale;

// The visible rectangle is the whole pitch × lines area at offset 0, and both pixel pointers are
// set to the shared frame buffer. The rotate field is left as the descriptor already holds it.
// Always returns 1.
int host_init_frame_desc(int pitch, int lines, FrameDesc* desc, int kind) {
    desc->pitch = pitch;
    desc->width = pitch;
    desc->buffer_height = lines;
    desc->height = lines;
    desc->bytes_per_pixel = 2;
    desc->x_offset = 0;
    desc->y_offset = 0;
    desc->pixels = host_frame_buffer;
    desc->pixels_copy = host_frame_buffer;
    desc->console_kind = kind;
    return 1;
}

// Each component ends as a 5-bit field of the 15-bit pixel. For example, format 2 with red 255
// gives 255 >> 3 = 31, format 1 with red 15 gives 30, and format 0 with (31, 0, 0) packs to
// 0x7C00.
uint16_t host_pack_rgb(int red, int green, int blue, int format) {
    uint32_t r, g, b;
    switch (format & 0xFF) {
    case 0:
        r = red & 0x1F;
        g = green & 0x1F;
        b = blue & 0x1F;
        break;
    case 1:
        r = (red & 0x0F) << 1;
        g = (green & 0x0F) << 1;
        b = (blue & 0x0F) << 1;
        break;
    case 2:
        r = (red & 0xFF) >> 3;
        g = (green & 0xFF) >> 3;
        b = (blue & 0xFF) >> 3;
        break;
    default:
        r = red & 0xFF;
        g = green & 0xFF;
        b = blue & 0xFF;
        break;
    }
    return static_cast<uint16_t>(r << 10 | g << 5 | b);
}

namespace {

// Out-of-range indices are pinned rather than refused: a scale of -3 gives zoom 1 and a scale of 9
// gives zoom 5.
int zoom_of_scale(int scale) {
    return std::clamp(scale, 0, 4) + 1;
}

// A picture side as presentation uses it: never negative, never beyond the frame buffer.
int picture_side(int32_t side) {
    // The bound is the buffer's pixel count, not 512, so a side can still exceed a buffer line.
    // Each read is therefore checked again in the copy, through source_pixel or the first/last
    // column range.
    return std::clamp<int32_t>(side, 0, HOST_FB_PIXELS);
}

// The source pixel at index, or false when the index lies outside the frame buffer.
bool source_pixel(const uint16_t* pixels, int64_t index, uint16_t* out) {
    if (index < 0 || index >= HOST_FB_PIXELS) return false;
    *out = pixels[index];
    return true;
}

} // namespace

int host_present_layout(FrameDesc* desc, int* picture_w, int* picture_h, int* window_w,
                        int* window_h) {
    // Only WonderSwan pictures refresh rotate here. Other consoles keep whatever their descriptor
    // holds.
    if (desc->console_kind == CONSOLE_WS) desc->rotate = ws_is_vertical();
    int w = picture_side(desc->width);
    int h = picture_side(desc->height);
    if (desc->rotate) std::swap(w, h);
    int zoom = zoom_of_scale(host_scale);
    *picture_w = w;
    *picture_h = h;
    *window_w = zoom * w + 2 * HOST_WINDOW_BORDER;
    *window_h = zoom * h + 2 * HOST_WINDOW_BORDER;
    // The remembered sizes start at 0, so the first real picture always asks for a re-size. For
    // example, 256 × 224 at scale 1 (zoom 2) gives a 532 × 468 window.
    return w != host_window_w || h != host_window_h || host_scale != host_window_scale;
}

void host_present_remember(int picture_w, int picture_h) {
    host_window_w = picture_w;
    host_window_h = picture_h;
    host_window_scale = host_scale;
}

namespace {

// Picture pixels as the surface takes them: as they are, or through a format's table.
struct KeepPixel {
    uint16_t operator()(uint16_t p) const { return p; }
};
template <typename Pixel> struct TablePixel {
    const Pixel* table;
    Pixel operator()(uint16_t p) const { return table[p & 0x7FFF]; }
};

template <typename Pixel, typename Map>
void copy_picture(const FrameDesc* desc, int zoom, int border, HostSurfaceOf<Pixel>* surface,
                  Map map) {
    // A pitch shorter than the width would make surface lines overlap, so nothing is drawn.
    if (!desc->pixels || !surface->pixels || surface->pitch < surface->width) return;
    zoom = std::clamp(zoom, 1, 5);
    border = std::max(border, 0);
    // The inner area of the surface: the part that is neither border nor outside the surface.
    const int inner_w = surface->width - 2 * border;
    const int inner_h = surface->height - 2 * border;
    if (inner_w <= 0 || inner_h <= 0) return;
    const int width = picture_side(desc->width);
    const int height = picture_side(desc->height);
    // The copy starts border lines down and border pixels in from the surface's top-left corner.
    Pixel* origin = surface->pixels + static_cast<int64_t>(border) * surface->pitch + border;
    uint16_t pixel;

    if (desc->rotate) {
        // Turned a quarter counter-clockwise: output line i is source column width - 1 - i.
        const int lines = std::min(width, inner_h);
        const int columns = std::min(height, inner_w);
        for (int i = 0; i < lines; i++) {
            Pixel* out = origin + static_cast<int64_t>(i) * surface->pitch;
            for (int j = 0; j < columns; j++) {
                int64_t index = static_cast<int64_t>(j) * desc->buffer_height + (width - 1 - i);
                if (source_pixel(desc->pixels, index, &pixel)) out[j] = map(pixel);
            }
        }
        return;
    }

    const int lines = std::min(height * zoom, inner_h);
    const int columns = std::min(width * zoom, inner_w);
    // This is the number of source pixels needed to cover the clipped width, rounded up. For
    // example, 301 columns at zoom 2 need 151.
    const int source_columns = (columns + zoom - 1) / zoom;
    for (int y = 0; y * zoom < lines; y++) {
        const int64_t line =
            (static_cast<int64_t>(y) + desc->y_offset) * desc->pitch + desc->x_offset;
        // The source columns of this line that lie inside the frame buffer.
        const int64_t first = std::clamp<int64_t>(-line, 0, source_columns);
        // The range stops where the buffer ends, and never falls below first, so an empty range is
        // skipped.
        const int64_t last = std::clamp<int64_t>(HOST_FB_PIXELS - line, first, source_columns);
        if (first >= last) continue;
        Pixel* out = origin + static_cast<int64_t>(y) * zoom * surface->pitch;
        const uint16_t* in = desc->pixels + (line + first);
        if (zoom == 1) {
            std::transform(in, in + (last - first), out + first, map);
        } else {
            for (int64_t c = first; c < last; c++) {
                // The last source pixel may be cut short where the zoomed width meets the inner
                // area's edge.
                const int64_t end = std::min<int64_t>((c + 1) * zoom, columns);
                std::fill(out + c * zoom, out + end, map(in[c - first]));
            }
        }
        // The further rows of a zoomed line repeat the first.
        const int64_t lo = first * zoom, hi = std::min<int64_t>(last * zoom, columns);
        for (int k = 1; k < zoom && y * zoom + k < lines; k++)
            std::copy(out + lo, out + hi, out + static_cast<int64_t>(k) * surface->pitch + lo);
    }
}

// The place and width of a mask's run of bits.
int mask_shift(uint32_t mask) {
    // A zero mask gives 32, which makes host_pixel_table leave that component out.
    int shift = 0;
    while (shift < 32 && !(mask >> shift & 1))
        shift++;
    return shift;
}
int mask_bits(uint32_t mask) {
    // Each pass clears the lowest set bit, so the loop counts the mask's set bits.
    int bits = 0;
    for (; mask; mask &= mask - 1)
        bits++;
    return bits;
}

} // namespace

void host_present_copy(const FrameDesc* desc, int zoom, int border, HostSurface* surface) {
    copy_picture(desc, zoom, border, surface, KeepPixel{});
}

void host_present_copy_mapped(const FrameDesc* desc, int zoom, int border, HostSurface* surface,
                              const uint16_t* table) {
    if (table) copy_picture(desc, zoom, border, surface, TablePixel<uint16_t>{table});
}

void host_present_copy_mapped(const FrameDesc* desc, int zoom, int border, HostSurface32* surface,
                              const uint32_t* table) {
    if (table) copy_picture(desc, zoom, border, surface, TablePixel<uint32_t>{table});
}

void host_pixel_table(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                      uint32_t table[32768]) {
    const uint32_t masks[3] = {red_mask, green_mask, blue_mask};
    int shift[3], loss[3];
    for (int c = 0; c < 3; c++) {
        shift[c] = mask_shift(masks[c]);
        // This is the number of low bits dropped from the 8-bit component. A 6-bit green mask
        // 0x07E0 gives shift 5 and loss 2.
        loss[c] = std::max(0, 8 - mask_bits(masks[c]));
    }
    for (uint32_t p = 0; p < 32768; p++) {
        uint32_t value = 0;
        for (int c = 0; c < 3; c++) {
            // Red is taken from bits 10-14, green from 5-9 and blue from 0-4, each widened by 3.
            // For pixel 0x7FFF, red 31 becomes 248, which a 5-bit mask 0xF800 (loss 3) places as
            // 0xF800.
            const uint32_t component = (p >> (10 - 5 * c) & 31) << 3;
            if (shift[c] < 32) value |= (component >> loss[c]) << shift[c] & masks[c];
        }
        table[p] = value;
    }
}
