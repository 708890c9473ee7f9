// The cartridge flash as a saved game: the blocks that the game wrote are kept at close in
// SAVE/<game name>.flash and laid over the image at the next load. The file is versioned and
// checked whole (magic, version, the image it belongs to, each block inside the image, and a
// CRC-32 of everything before it) before any byte is used: a damaged or foreign file is refused
// and left as it is.
//
// Layout, little-endian: "NGPFLASH", version (32-bit, 1), image size (32-bit), image CRC-32
// (32-bit), block count (32-bit); per block: offset in the image (32-bit), length (32-bit), the
// bytes; then the CRC-32 of all the bytes before it.
#include <cstdio>
#include <cstring>

#include <zlib.h>

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "ngp/ngp.h"

uint8_t ngp_flash_dirty[NGP_FLASH_BLOCKS];

namespace {

constexpr char MAGIC[8] = {'N', 'G', 'P', 'F', 'L', 'A', 'S', 'H'};
constexpr uint32_t VERSION = 1;
constexpr uint32_t HEADER_BYTES = 24;
constexpr uint32_t BLOCK_HEADER_BYTES = 8;
constexpr uint32_t TRAILER_BYTES = 4;
constexpr uint32_t MAX_FILE_BYTES =
    HEADER_BYTES + NGP_FLASH_BLOCKS * (BLOCK_HEADER_BYTES + NGP_FLASH_BLOCK) + TRAILER_BYTES;

// The image the flash belongs to, as it was loaded (before any block was laid over it).
uint32_t image_size = 0;
uint32_t image_crc = 0;
bool game_loaded = false;

uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++)
        p[i] = uint8_t(v >> (8 * i));
}

uint32_t crc_of(const uint8_t* p, uint32_t n) {
    return uint32_t(crc32(0L, p, n));
}

// True when the file is a whole flash save of this image. With apply, its blocks are then laid
// over the cartridge and marked as written.
bool take_file(const uint8_t* f, uint32_t n, bool apply) {
    if (n < HEADER_BYTES + TRAILER_BYTES || std::memcmp(f, MAGIC, 8) != 0) return false;
    if (get32(f + 8) != VERSION || get32(f + n - TRAILER_BYTES) != crc_of(f, n - TRAILER_BYTES))
        return false;
    if (get32(f + 12) != image_size || get32(f + 16) != image_crc) return false;
    const uint32_t count = get32(f + 20);
    if (count > NGP_FLASH_BLOCKS) return false;
    uint32_t at = HEADER_BYTES;
    const uint32_t end = n - TRAILER_BYTES;
    for (uint32_t i = 0; i < count; i++) {
        if (end - at < BLOCK_HEADER_BYTES) return false;
        const uint32_t offset = get32(f + at), length = get32(f + at + 4);
        at += BLOCK_HEADER_BYTES;
        if (length == 0 || length > end - at || offset > ngp_cart_size ||
            length > ngp_cart_size - offset)
            return false;
        if (apply) {
            std::memcpy(ngp_cart + offset, f + at, length);
            ngp_flash_mark(offset, length);
        }
        at += length;
    }
    return at == end;
}

const char* flash_path() {
    return fe_save_path(".flash");
}

} // namespace

void ngp_flash_mark(uint32_t offset, uint32_t length) {
    if (length == 0 || offset >= NGP_CART_MAX) return;
    uint32_t last = length - 1 > NGP_CART_MAX - 1 - offset ? NGP_CART_MAX - 1 : offset + length - 1;
    for (uint32_t b = offset / NGP_FLASH_BLOCK; b <= last / NGP_FLASH_BLOCK; b++)
        ngp_flash_dirty[b] = 1;
}

void ngp_flash_load(const uint8_t* image) {
    std::memset(ngp_flash_dirty, 0, sizeof ngp_flash_dirty);
    image_size = ngp_cart_size;
    image_crc = image_size ? crc_of(image, image_size) : 0;
    game_loaded = ngp_cart != nullptr;
    const char* path = flash_path();
    if (!game_loaded || !path[0]) return;
    const int fd = fe_open_save("Flash save", path);
    if (fd < 0) return; // no save yet, or not a file to load
    const int64_t size = host_file_size(fd);
    uint8_t* file =
        size > 0 && size <= MAX_FILE_BYTES ? static_cast<uint8_t*>(fe_zalloc(size)) : nullptr;
    const bool read = file && host_read(fd, file, int(size)) == int(size);
    host_close(fd);
    // checked whole first, then applied: a refused file changes nothing
    if (read && take_file(file, uint32_t(size), false)) {
        take_file(file, uint32_t(size), true);
    } else {
        std::fprintf(stderr,
                     "Flash save %s is damaged or belongs to another game: not loaded, left as it "
                     "is\n",
                     path);
        fe_refuse_save(path);
    }
    fe_free_if(file);
}

void ngp_flash_save() {
    if (!game_loaded || !ngp_cart) return;
    game_loaded = false;
    uint32_t count = 0, bytes = HEADER_BYTES + TRAILER_BYTES;
    for (uint32_t b = 0; b < NGP_FLASH_BLOCKS; b++) {
        const uint32_t offset = b * NGP_FLASH_BLOCK;
        if (!ngp_flash_dirty[b] || offset >= image_size) continue;
        const uint32_t length =
            image_size - offset < NGP_FLASH_BLOCK ? image_size - offset : NGP_FLASH_BLOCK;
        count++;
        bytes += BLOCK_HEADER_BYTES + length;
    }
    if (count == 0) return; // the game never wrote its flash
    uint8_t* file = static_cast<uint8_t*>(fe_zalloc(bytes));
    if (!file) {
        std::fprintf(stderr, "Cannot keep the battery save: %s: out of memory\n", flash_path());
        return;
    }
    std::memcpy(file, MAGIC, 8);
    put32(file + 8, VERSION);
    put32(file + 12, image_size);
    put32(file + 16, image_crc);
    put32(file + 20, count);
    uint32_t at = HEADER_BYTES;
    for (uint32_t b = 0; b < NGP_FLASH_BLOCKS; b++) {
        const uint32_t offset = b * NGP_FLASH_BLOCK;
        if (!ngp_flash_dirty[b] || offset >= image_size) continue;
        const uint32_t length =
            image_size - offset < NGP_FLASH_BLOCK ? image_size - offset : NGP_FLASH_BLOCK;
        put32(file + at, offset);
        put32(file + at + 4, length);
        std::memcpy(file + at + BLOCK_HEADER_BYTES, ngp_cart + offset, length);
        at += BLOCK_HEADER_BYTES + length;
    }
    put32(file + at, crc_of(file, at));
    fe_keep_save(flash_path(), file, int(bytes));
    fe_free(file);
}
