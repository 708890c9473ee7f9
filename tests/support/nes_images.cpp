/*
 * Builds NES test images byte by byte: iNES cartridges with page-numbered PRG and CHR, disk sides
 * wrapped in the "FDS" header or in typed blocks, NSF and UNIF files, and two ready-to-run NROM
 * programs built on nes_ines_image. Multi-byte fields go low byte first, except the disk side's
 * game code, which goes high byte first. nes_force_crc patches four bytes of a finished image so
 * that its CRC-32 over a chosen range hits a given value.
 */
#include "nes_images.h"

#include <zlib.h>

#include <algorithm>
#include <utility>

namespace {

void put16(Bytes* b, uint32_t at, uint32_t v) {
    (*b)[at] = uint8_t(v);
    (*b)[at + 1] = uint8_t(v >> 8);
}

void append(Bytes* to, const Bytes& from) {
    to->insert(to->end(), from.begin(), from.end());
}

} // namespace

uint8_t nes_trainer_byte(uint32_t i) {
    // The value is 0xA0 plus 7i, wrapping in 8 bits: offset 1 gives 0xA7, and offset 37 gives
    // 0x1A3, stored as 0xA3.
    return uint8_t(0xA0 + i * 7);
}

Bytes nes_ines_image(uint8_t prg16, uint8_t chr8, uint8_t flags6, uint8_t flags7, bool trainer) {
    Bytes b = {'N', 'E', 'S', 0x1A, prg16, chr8, flags6, flags7, 0, 0, 0, 0, 0, 0, 0, 0};
    if (trainer) {
        b[6] |= 4;
        for (uint32_t i = 0; i < 512; i++)
            b.push_back(nes_trainer_byte(i));
    }
    // Each 16 KB bank is two 8 KB pages, and the numbering runs on across banks, so prg16 = 2
    // gives pages 0 to 3. Likewise, chr8 = 1 gives 1 KB CHR pages 0 to 7. Page numbers wrap at
    // 256.
    for (uint32_t page = 0; page < prg16 * 2u; page++)
        b.insert(b.end(), 8192, uint8_t(page));
    for (uint32_t page = 0; page < chr8 * 8u; page++)
        b.insert(b.end(), 1024, uint8_t(page));
    return b;
}

// The mapper's low nibble goes to the top of byte 6 and its high nibble to the top of byte 7, and
// both low nibbles are kept. For example, mapper 0x42 puts 2 atop byte 6 and 4 atop byte 7.
void nes_set_mapper(Bytes* image, uint8_t mapper) {
    (*image)[6] = uint8_t(((*image)[6] & 0x0F) | (mapper << 4));
    (*image)[7] = uint8_t(((*image)[7] & 0x0F) | (mapper & 0xF0));
}

Bytes nes_disk_side(uint32_t game_code, const std::vector<uint16_t>& file_sizes) {
    Bytes s(65500, 0);
    const char* sig = "*NINTENDO-HVC*";
    s[0] = 1;
    for (int i = 0; i < 14; i++)
        s[1 + i] = uint8_t(sig[i]);
    s[15] = uint8_t(game_code >> 24);
    s[16] = uint8_t(game_code >> 16);
    s[17] = uint8_t(game_code >> 8);
    s[18] = uint8_t(game_code);
    s[56] = 2; // file-amount block; byte 57 is the amount
    uint32_t pos = 58;
    for (uint16_t size : file_sizes) {
        // A file whose 16-byte header, data code byte and data would pass the side's end stops the
        // loop, so no later file is written. Data bytes stay zero. For sizes {100}, the size goes
        // at 71-72, the data code at 74, the data at 75-174, and the next block at 175.
        if (pos + 17u + size > s.size()) break;
        s[pos] = 3;
        put16(&s, pos + 13, size);
        s[pos + 16] = 4;
        pos += 17u + size;
    }
    return s;
}

Bytes nes_fds_image(const std::vector<Bytes>& sides) {
    Bytes b = {'F', 'D', 'S', 0x1A, uint8_t(sides.size()), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (const Bytes& s : sides)
        append(&b, s);
    return b;
}

Bytes nes_container_image(const std::vector<Bytes>& sides, uint8_t type, uint32_t lead) {
    Bytes b(lead, 0);
    // The lead block has type 1, and its 24-bit length is the whole lead including its header, so
    // lead must be at least 5.
    b[0] = 1;
    b[2] = uint8_t(lead);
    b[3] = uint8_t(lead >> 8);
    b[4] = uint8_t(lead >> 16);
    uint32_t extra = type == 26 ? 16 : 0;
    // The length counts the 6-byte header and any type-26 filler, and takes every side to be 65500
    // bytes. For example, one type-19 side gives 65506.
    uint32_t length = 6 + extra + uint32_t(sides.size()) * 65500;
    Bytes h = {type, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), 0};
    h.insert(h.end(), extra, 0xEE);
    append(&b, h);
    for (const Bytes& s : sides)
        append(&b, s);
    return b;
}

Bytes nes_nsf_image(uint32_t size) {
    Bytes b(size < 128 ? 128 : size);
    for (uint32_t i = 0; i < b.size(); i++)
        b[i] = uint8_t(i);
    const uint8_t head[6] = {'N', 'E', 'S', 'M', 0x1A, 1};
    for (int i = 0; i < 6; i++)
        b[i] = head[i];
    return b;
}

Bytes nes_unif_header() {
    Bytes b(32, 0);
    b[0] = 'U';
    b[1] = 'N';
    b[2] = 'I';
    b[3] = 'F';
    b[4] = 7; // revision
    return b;
}

void nes_unif_chunk(Bytes* image, const std::string& tag, const Bytes& data) {
    for (int i = 0; i < 4; i++)
        image->push_back(i < int(tag.size()) ? uint8_t(tag[i]) : 0);
    uint32_t n = uint32_t(data.size());
    for (int i = 0; i < 4; i++)
        image->push_back(uint8_t(n >> (8 * i)));
    append(image, data);
}

Bytes nes_fill(uint32_t length, uint8_t fill) {
    return Bytes(length, fill);
}

void nes_force_crc(Bytes* image, uint32_t begin, uint32_t end, uint32_t at, uint32_t target) {
    Bytes& b = *image;
    auto crc = [&]() { return uint32_t(crc32(0, b.data() + begin, end - begin)); };
    for (int i = 0; i < 4; i++)
        b[at + i] = 0;
    // base is the CRC with the four patch bytes zeroed. column[bit] is the change in the CRC when
    // only that bit is set.
    uint32_t base = crc();
    // The CRC is affine in the message bits: find which of the 32 bits to flip by elimination.
    uint32_t column[32];
    for (int bit = 0; bit < 32; bit++) {
        b[at + bit / 8] = uint8_t(1u << (bit % 8));
        column[bit] = crc() ^ base;
        b[at + bit / 8] = 0;
    }
    uint32_t want = base ^ target;
    uint32_t chosen[32];
    for (int bit = 0; bit < 32; bit++)
        chosen[bit] = 1u << bit;
    // This is Gauss-Jordan elimination over GF(2). Each swap or exclusive-or on column is mirrored
    // in chosen, so chosen[k] always names the patch bits whose combined effect is column[k].
    // Where a row has a pivot, column[row] ends as bit row alone.
    for (int row = 0; row < 32; row++) {
        int pivot = -1;
        for (int k = row; k < 32; k++)
            if (column[k] >> row & 1) {
                pivot = k;
                break;
            }
        // With no pivot, this CRC bit gets no patch bits, and want's bit here adds nothing to
        // flips.
        if (pivot < 0) continue;
        std::swap(column[row], column[pivot]);
        std::swap(chosen[row], chosen[pivot]);
        for (int k = 0; k < 32; k++)
            if (k != row && (column[k] >> row & 1)) {
                column[k] ^= column[row];
                chosen[k] ^= chosen[row];
            }
    }
    uint32_t flips = 0;
    // Each wanted CRC bit adds the patch bits that flip exactly that bit, which moves the CRC from
    // base to target.
    for (int row = 0; row < 32; row++)
        if (want >> row & 1) flips ^= chosen[row];
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(flips >> (8 * i));
}

Bytes nes_spin_image(uint8_t flags6, bool trainer) {
    Bytes image = nes_ines_image(2, 1, flags6, 0, trainer);
    // PRG follows the header and any trainer. The at lambda maps a CPU address from $8000 to $FFFF
    // onto its image byte.
    const uint32_t prg = 16 + (trainer ? 512 : 0);
    auto at = [&](uint32_t address) -> uint8_t& { return image[prg + (address - 0x8000)]; };
    at(0x8000) = 0x4C;
    at(0x8001) = 0x00;
    at(0x8002) = 0x80;
    at(0x8003) = 0x40;
    // These are the little-endian NMI, reset and IRQ vectors: $8003, $8000 and $8003.
    const uint8_t vectors[6] = {0x03, 0x80, 0x00, 0x80, 0x03, 0x80};
    for (int i = 0; i < 6; ++i)
        at(0xFFFA + i) = vectors[i];
    return image;
}

Bytes nes_program_image(const Bytes& code) {
    Bytes image = nes_ines_image(2, 1);
    const uint32_t prg = 16;
    // The code overwrites filler bytes from $8000 on. The vectors point NMI and IRQ at $FFF0 and
    // reset at $8000.
    std::copy(code.begin(), code.end(), image.begin() + prg);
    image[prg + 0x7FF0] = 0x40; // RTI
    const uint8_t vectors[6] = {0xF0, 0xFF, 0x00, 0x80, 0xF0, 0xFF};
    std::copy(vectors, vectors + 6, image.begin() + prg + 0x7FFA);
    return image;
}
