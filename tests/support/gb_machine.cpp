/*
 * Builds small Game Boy ROM images in memory, boots them through the headless host, and fetches
 * the last frame it presented. It also decodes PNG files so a test can compare that frame with a
 * reference picture. Call gb_boot before gb_picture, because the picture comes from whatever frame
 * the host last received. gb_read_png handles only non-interlaced PNGs: it inflates all IDAT data,
 * undoes each row's filter, and then turns every pixel into an 8-bit RGB triple.
 */
#include "support/gb_machine.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "frontend/host/headless.h"
#include "gb/gb.h"
#include "support/testroms.h"

std::vector<uint8_t> gb_make_image(int banks, uint8_t kind, uint8_t rom_code, uint8_t ram_code,
                                   uint8_t color_flag, uint8_t sgb_flag) {
    // Each bank is 0x4000 bytes of zeros, so a 2-bank image is 32 KB.
    std::vector<uint8_t> image(size_t(banks) * 0x4000, 0);
    for (int b = 0; b < banks; b++)
        image[size_t(b) * 0x4000 + 1] = uint8_t(b); // each bank names itself at offset 1
    // Writes the 12-character title at 0x134.
    std::memcpy(&image[0x134], "HEXCART TEST", 12);
    // The byte pair 0x18 0xFE is a relative jump of -2 back to itself, so the CPU spins at 0x100.
    image[0x100] = 0x18; // JR -2
    image[0x101] = 0xFE;
    image[0x143] = color_flag;
    image[0x146] = sgb_flag;
    image[0x147] = kind;
    image[0x148] = rom_code;
    image[0x149] = ram_code;
    return image;
}

std::vector<uint8_t> gb_make_ram_counter(uint8_t kind, uint8_t ram_code) {
    std::vector<uint8_t> image = gb_make_image(2, kind, 0, ram_code);
    // Writing 0x0A to 0x0000 enables cartridge RAM. INC (HL) then adds 1 to the byte at 0xA000,
    // once per boot, before the program spins.
    const uint8_t code[] = {0x3E, 0x0A, 0xEA, 0x00, 0x00, // LD A,0x0A; LD (0x0000),A
                            0x21, 0x00, 0xA0, 0x34,       // LD HL,0xA000; INC (HL)
                            0x18, 0xFE};                  // JR -2
    std::memcpy(&image[0x100], code, sizeof code);
    return image;
}

bool gb_boot(std::vector<uint8_t>* image) {
    // Resets the host first, so pictures and audio from an earlier test are not read back.
    headless_reset();
    if (!gb_load_cartridge(int(image->size()), image->data())) return false;
    gb_reset();
    return true;
}

bool gb_picture(std::vector<uint16_t>* pixels) {
    int w = 0, h = 0;
    // Fails unless the frame is exactly the visible 160 x 144 area.
    return headless_last_picture(&w, &h, pixels) && w == 160 && h == 144;
}

namespace {
// Reads four bytes at `at` as a big-endian number, the byte order of PNG lengths and sizes.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}
// The Paeth predictor returns whichever of left (a), above (b) or upper-left (c) is closest to a +
// b - c. Ties go to a, then b. Example: a=10, b=20, c=5 gives p=25 and distances 15, 5, 20, so b
// wins.
int paeth(int a, int b, int c) {
    int p = a + b - c, pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p,
        pc = p > c ? p - c : c - p;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}
} // namespace

bool gb_read_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
    std::string f;
    if (!read_whole_file(path, &f) || f.size() < 8 || f.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0)
        return false;
    uint32_t w = 0, h = 0;
    int depth = 0, type = 0;
    std::string packed, palette;
    // Each chunk is a 4-byte length, a 4-byte type, the body, and a 4-byte CRC, hence the 12. The
    // CRC is not checked, and chunks of other types are skipped.
    for (size_t at = 8; at + 12 <= f.size();) {
        const uint32_t n = be32(f, at);
        const std::string kind = f.substr(at + 4, 4);
        // Refuses a chunk whose stated length runs past the end of the file.
        if (at + 12 + n > f.size()) return false;
        const std::string body = f.substr(at + 8, n);
        // In the IHDR body, bytes 0-7 are width and height, byte 8 is the bit depth, byte 9 is the
        // colour type, and byte 12 is the interlace method.
        if (kind == "IHDR" && n >= 13) {
            w = be32(body, 0), h = be32(body, 4);
            depth = uint8_t(body[8]), type = uint8_t(body[9]);
            if (body[12] != 0) return false; // interlaced
        } else if (kind == "PLTE") {
            palette = body;
        } else if (kind == "IDAT") {
            packed += body;
        }
        at += 12 + n;
    }
    // Colour type 2 is RGB, 6 is RGBA, 4 is grey plus alpha, and anything else (grey 0, palette 3)
    // has one channel.
    const int channels = type == 2 ? 3 : type == 6 ? 4 : type == 4 ? 2 : 1;
    if (w == 0 || h == 0 || w > 4096 || h > 4096) return false;
    // Row length in bytes, rounded up. Example: width 160, one channel, depth 2 gives 320 bits,
    // which is 40 bytes.
    const size_t stride = (size_t(w) * size_t(channels) * size_t(depth) + 7) / 8;
    // The filter's "left" neighbour lies one whole pixel back, but never less than one byte back
    // for depths below 8.
    const int bpp = std::max(1, channels * depth / 8);
    // Every decompressed row starts with one filter-type byte.
    std::vector<uint8_t> raw((stride + 1) * h);
    uLongf raw_size = uLongf(raw.size());
    // The inflated data must fill the buffer exactly; a short or failed inflate is refused.
    if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(packed.data()),
                   uLong(packed.size())) != Z_OK ||
        raw_size != raw.size())
        return false;
    std::vector<uint8_t> rows(stride * h), prev(stride, 0);
    for (uint32_t y = 0; y < h; y++) {
        const uint8_t filter = raw[y * (stride + 1)];
        uint8_t* row = &rows[y * stride];
        std::memcpy(row, &raw[y * (stride + 1) + 1], stride);
        for (size_t i = 0; i < stride; i++) {
            // a is the byte one pixel to the left, b the byte above, and c the byte above-left.
            // prev starts as zeros, so the first row sees zero above.
            const int a = i >= size_t(bpp) ? row[i - bpp] : 0, b = prev[i],
                      c = i >= size_t(bpp) ? prev[i - bpp] : 0;
            // Filter 0 and any unknown type add nothing.
            const int add = filter == 1   ? a
                            : filter == 2 ? b
                            : filter == 3 ? (a + b) / 2
                            : filter == 4 ? paeth(a, b, c)
                                          : 0;
            // Adds modulo 256, as PNG unfiltering requires.
            row[i] = uint8_t(row[i] + add);
        }
        std::memcpy(prev.data(), row, stride);
    }
    rgb->assign(size_t(w) * h * 3, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* row = &rows[y * stride];
            uint8_t* out = &(*rgb)[(size_t(y) * w + x) * 3];
            // RGB and RGBA copy their first three bytes; alpha is dropped.
            if (type == 2 || type == 6) {
                std::memcpy(out, row + x * size_t(channels), 3);
                continue;
            }
            // Sub-byte samples are packed with the leftmost pixel in the high bits. Example: depth
            // 2, x=5 gives bit 10, which is byte 1 shifted right by 4.
            const size_t bit = size_t(x) * size_t(depth) * size_t(channels);
            const int v = depth == 8
                              ? row[bit / 8]
                              : (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1 << depth) - 1);
            if (type == 3) {
                // Refuses a palette index that has no RGB entry.
                if (size_t(v) * 3 + 2 >= palette.size()) return false;
                for (int k = 0; k < 3; k++)
                    out[k] = uint8_t(palette[size_t(v) * 3 + size_t(k)]);
            } else {
                // Stretches grey to 0-255. Example: depth 2 maps 1 to 85 and 3 to 255.
                const int grey = depth == 8 ? v : v * 255 / ((1 << depth) - 1);
                out[0] = out[1] = out[2] = uint8_t(grey);
            }
        }
    *width = int(w);
    *height = int(h);
    return true;
}
