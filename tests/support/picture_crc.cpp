/*
 * Reduces the headless host's last picture to one CRC-32. Each 16-bit pixel is laid out low byte
 * first, so the value does not depend on the host's byte order, and 0 means no picture was shown.
 */
#include "support/picture_crc.h"

#include <zlib.h>

#include <vector>

#include "frontend/host/headless.h"

uint32_t headless_picture_crc(int* width, int* height) {
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    if (!headless_last_picture(&w, &h, &pixels)) return 0;
    if (width) *width = w;
    if (height) *height = h;
    std::vector<uint8_t> bytes;
    bytes.reserve(pixels.size() * 2);
    for (uint16_t p : pixels) {
        bytes.push_back(uint8_t(p));
        bytes.push_back(uint8_t(p >> 8));
    }
    return uint32_t(crc32(0, bytes.data(), uInt(bytes.size())));
}
