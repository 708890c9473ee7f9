// The NES image loader: iNES/NEZ, iNES mapper 20 as a disk, "FDS" disk images, disk images in a
// typed-block container, NSF music files and UNIF, all turned into one cartridge record.
#include "nes/cart.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "frontend/util.h"
#include "nes/db.h"
#include "nes/mapper.h"

NesCart* nes_cart = nullptr;

namespace {

// Page units: PRG counts and UNIF PRG chunks use 16 KB, CHR counts and UNIF CHR chunks use 8 KB.
constexpr uint32_t KB16 = 16384;
constexpr uint32_t KB8 = 8192;
constexpr uint32_t HEADER_BYTES = 16;
constexpr uint32_t UNIF_HEADER_BYTES = 32;
constexpr uint32_t TRAINER_BYTES = 512;
// The most sides whose 16-byte prefix plus side data still fit in the smallest PRG area, so a disk
// layout never needs a larger area than NES_CART_PRG_MIN_BYTES.
constexpr uint32_t FDS_MAX_SIDES = (NES_CART_PRG_MIN_BYTES - HEADER_BYTES) / NES_FDS_SIDE_BYTES;
constexpr uint32_t INES20_MAX_SIDES = 4;
// Each mapper-20 side is copied from the start of its own 64 KB PRG chunk.
constexpr uint32_t DISK_CHUNK_BYTES = 65536;
constexpr uint32_t DISK_HEADER_BLOCK_BYTES = 15; // $01 "*NINTENDO-HVC*"
// A container block header: a type byte, a byte that must be zero for a disk block, a 24-bit
// little-endian length that includes this header, and a sixth byte.
constexpr uint32_t BLOCK_HEADER_BYTES = 6;
constexpr uint32_t UNIF_CHUNKS = 16;
// The record is followed by its PRG and CHR areas in one block.
constexpr size_t RECORD_BYTES = (sizeof(NesCart) + 15) & ~size_t(15);

enum class Form { INES, FDS, CONTAINER, NSF, UNIF };

struct UnifChunk {
    const uint8_t* data;
    uint32_t length;
    // For example, a 20,000-byte PRG chunk is 2 units and is raised to 32,768; an empty chunk
    // still counts as one unit.
    uint32_t raised; // length raised to whole units, at least one
    bool present;
};

// What an image turns into, worked out before anything is allocated.
struct LoadPlan {
    Form form;
    uint32_t prg_bytes; // PRG bytes the image stores
    uint32_t chr_bytes;
    uint32_t data_offset; // iNES: start of PRG; disks: first side
    // Stays 0 unless the image is a disk form or iNES mapper 20, since the plan starts zeroed.
    uint32_t sides;
    // 1-4 index UNIF_NAMES; 255 when no MAPR chunk matched a known name.
    uint8_t unif_board;
    const char* unif_name;
    uint64_t unif_prg_units; // counted totals before clipping
    uint64_t unif_chr_units;
    UnifChunk prg_chunks[UNIF_CHUNKS];
    UnifChunk chr_chunks[UNIF_CHUNKS];
};

// UNIF board names the system has boards for, by index 1-4.
constexpr const char* UNIF_NAMES[] = {"BMC-NovelDiamond9999999", "BTL-MARIO1-MALEE",
                                      "BMC-Supervision16in1", "BMC-Super24in1"};

// Little-endian read used for UNIF chunk lengths.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool starts_with(const uint8_t* b, const char* text, uint32_t n) {
    return fe_memcmp(b, text, static_cast<int>(n)) == 0;
}

// The sums are taken in 64 bits, so even 255 PRG pages with a trainer cannot wrap before the size
// check.
bool plan_ines(uint32_t s, const uint8_t* b, LoadPlan* plan) {
    uint64_t offset = HEADER_BYTES;
    if (b[6] & 4) offset += TRAINER_BYTES;
    uint64_t prg = uint64_t(b[4]) * KB16;
    uint64_t chr = uint64_t(b[5]) * KB8;
    if (offset + prg + chr > s) return false;
    plan->form = Form::INES;
    plan->data_offset = static_cast<uint32_t>(offset);
    plan->prg_bytes = static_cast<uint32_t>(prg);
    plan->chr_bytes = static_cast<uint32_t>(chr);
    // Mapper number from the two flag nibbles; for mapper 20, four 16 KB pages make one side, e.g.
    // b[4] = 8 gives 2 sides, and at most four are kept.
    if (((b[7] & 0xF0) | (b[6] >> 4)) == 20)
        plan->sides = std::min<uint32_t>(b[4] / 4, INES20_MAX_SIDES);
    return true;
}

// Disk sides at `offset`: the image must hold them and their layout must fit in the PRG area.
bool plan_sides(uint32_t s, uint64_t offset, uint64_t sides, LoadPlan* plan) {
    if (sides > FDS_MAX_SIDES) return false;
    // 64-bit arithmetic keeps the fit check from wrapping for large side counts.
    if (offset + sides * NES_FDS_SIDE_BYTES > s) return false;
    plan->data_offset = static_cast<uint32_t>(offset);
    plan->sides = static_cast<uint32_t>(sides);
    // For example, two sides need the 16-byte prefix plus twice the side size.
    plan->prg_bytes = HEADER_BYTES + plan->sides * NES_FDS_SIDE_BYTES;
    return true;
}

// Walks blocks from the start of the file, each step advancing by the block's whole length;
// running past the end without meeting a disk block fails the load.
bool plan_container(uint32_t s, const uint8_t* b, LoadPlan* plan) {
    uint64_t pos = 0;
    for (;;) {
        if (pos + BLOCK_HEADER_BYTES > s) return false;
        const uint8_t* h = b + pos;
        uint32_t length = uint32_t(h[2]) | uint32_t(h[3]) << 8 | uint32_t(h[4]) << 16;
        // The length counts the block's own header; a shorter one would never advance.
        if (length < BLOCK_HEADER_BYTES) return false;
        if ((h[0] == 19 || h[0] == 26) && h[1] == 0) {
            // A type-26 block has 16 extra bytes before its sides; the side count is the block
            // length divided by the side size, rounded down.
            uint64_t data = pos + BLOCK_HEADER_BYTES + (h[0] == 26 ? 16 : 0);
            plan->form = Form::CONTAINER;
            return plan_sides(s, data, length / NES_FDS_SIDE_BYTES, plan);
        }
        pos += length;
    }
}

// UNIF: a 32-byte header, then chunks of a 4-byte tag, a 4-byte little-endian length and the data;
// MAPR picks the board, PRGn and CHRn give data chunks.
bool plan_unif(uint32_t s, const uint8_t* b, LoadPlan* plan) {
    if (s < UNIF_HEADER_BYTES) return false;
    plan->form = Form::UNIF;
    plan->unif_board = 255;
    uint64_t pos = UNIF_HEADER_BYTES;
    while (pos < s) {
        if (s - pos < 8) break; // a few trailing bytes hold no chunk header
        const uint8_t* h = b + pos;
        uint32_t length = le32(h + 4);
        uint64_t data = pos + 8;
        // A chunk whose data runs past the end fails the whole load rather than being clipped.
        if (data + length > s) return false;
        const uint8_t* d = b + data;
        if (starts_with(h, "MAPR", 4)) {
            for (uint32_t i = 0; i < 4; i++) {
                uint32_t n = static_cast<uint32_t>(fe_strlen(UNIF_NAMES[i]));
                if (length >= n && starts_with(d, UNIF_NAMES[i], n)) {
                    plan->unif_board = static_cast<uint8_t>(i + 1);
                    plan->unif_name = UNIF_NAMES[i];
                    break;
                }
            }
        } else if (starts_with(h, "PRG", 3) || starts_with(h, "CHR", 3)) {
            bool is_prg = h[0] == 'P';
            // A non-digit fourth character gives a number of 16 or more (for 'A', 17; below '0' it
            // wraps), so the chunk is skipped.
            uint32_t number = static_cast<uint32_t>(h[3] - '0');
            // Only chunks 0-15 exist; other numbers are skipped.
            if (number < UNIF_CHUNKS) {
                uint32_t unit = is_prg ? KB16 : KB8;
                uint64_t units = std::max<uint64_t>(1, (uint64_t(length) + unit - 1) / unit);
                UnifChunk& c = (is_prg ? plan->prg_chunks : plan->chr_chunks)[number];
                c.data = d;
                c.length = length;
                c.raised = static_cast<uint32_t>(units * unit);
                c.present = true;
                (is_prg ? plan->unif_prg_units : plan->unif_chr_units) += units;
            }
        }
        pos = data + length;
    }
    // Stored sizes: the chunks 0, 1, 2, ... up to the first missing one.
    uint64_t prg = 0, chr = 0;
    for (uint32_t i = 0; i < UNIF_CHUNKS && plan->prg_chunks[i].present; i++)
        prg += plan->prg_chunks[i].raised;
    for (uint32_t i = 0; i < UNIF_CHUNKS && plan->chr_chunks[i].present; i++)
        chr += plan->chr_chunks[i].raised;
    // Keeps both sizes below 2^31, so their later conversions to int for copying and clearing stay
    // positive.
    if (prg > 0x7FFFFFFF || chr > 0x7FFFFFFF) return false;
    plan->prg_bytes = static_cast<uint32_t>(prg);
    plan->chr_bytes = static_cast<uint32_t>(chr);
    return true;
}

// Picks the form from the first bytes; anything shorter than 16 bytes or unrecognised yields no
// plan and nes_cart_load returns null.
bool make_plan(uint32_t s, const uint8_t* b, LoadPlan* plan) {
    if (!b || s < HEADER_BYTES) return false;
    if (starts_with(b, "NES\x1A", 4) || starts_with(b, "NEZ\x1A", 4)) return plan_ines(s, b, plan);
    if (starts_with(b, "FDS\x1A", 4)) {
        plan->form = Form::FDS;
        return plan_sides(s, HEADER_BYTES, b[4], plan);
    }
    // With no signature, the first bytes are taken as a container block header: a type of at most
    // 26, a zero byte, a nonzero length and a zero sixth byte.
    if (b[0] <= 0x1A && b[1] == 0 && (b[2] || b[3]) && b[5] == 0) return plan_container(s, b, plan);
    if (starts_with(b, "NESM", 4)) {
        // The whole NSF file becomes the PRG, so its size is bounded here.
        if (s > NES_NSF_MAX_BYTES) return false;
        plan->form = Form::NSF;
        plan->prg_bytes = s;
        return true;
    }
    if (starts_with(b, "UNIF", 4)) return plan_unif(s, b, plan);
    return false;
}

// A zero-filled record with PRG and CHR areas for the plan: nes_cart when its areas are large
// enough, else a new block that replaces it.
NesCart* allocate_record(const LoadPlan& plan) {
    // Both areas get at least their minimum size and PRG is rounded up to 16 bytes, e.g. 40,001
    // becomes 40,016.
    uint32_t prg = std::max(plan.prg_bytes, NES_CART_PRG_MIN_BYTES);
    uint32_t chr = std::max(plan.chr_bytes, NES_CART_CHR_MIN_BYTES);
    prg = (prg + 15) & ~15u;
    // Reuse keeps the older, possibly larger area sizes, so prg_bytes and chr_bytes can exceed
    // what the plan asked for.
    if (nes_cart && nes_cart->prg && nes_cart->prg_bytes >= prg && nes_cart->chr_bytes >= chr) {
        NesCart* c = nes_cart;
        uint8_t* prg_area = c->prg;
        uint8_t* chr_area = c->chr;
        uint32_t prg_bytes = c->prg_bytes;
        uint32_t chr_bytes = c->chr_bytes;
        // Zeroing the record also clears its area pointers and sizes, hence they are saved first
        // and put back.
        fe_memset(c, 0, static_cast<int>(sizeof(NesCart)));
        fe_memset(prg_area, 0, static_cast<int>(prg_bytes));
        fe_memset(chr_area, 0, static_cast<int>(chr_bytes));
        c->prg = prg_area;
        c->chr = chr_area;
        c->prg_bytes = prg_bytes;
        c->chr_bytes = chr_bytes;
        return c;
    }
    // One block: the record rounded up to 16 bytes, then the PRG area, then the CHR area.
    uint8_t* block = static_cast<uint8_t*>(fe_zalloc(int64_t(RECORD_BYTES) + prg + chr));
    // The old record is released even when the new allocation failed, leaving nes_cart null.
    nes_cart_free();
    if (!block) return nullptr;
    NesCart* c = reinterpret_cast<NesCart*>(block);
    c->prg = block + RECORD_BYTES;
    c->chr = c->prg + prg;
    c->prg_bytes = prg;
    c->chr_bytes = chr;
    nes_cart = c;
    return c;
}

// Rewrites the header to an iNES header of a disk image (mapper 20) and writes the PRG's prefix.
void disk_header(NesCart* c, uint32_t sides, bool whole_signature) {
    // Only the FDS form writes the fourth signature byte; the container form keeps image byte 3 in
    // that place.
    if (whole_signature) c->header[3] = 0x1A;
    fe_memcpy(c->header, "NES", 3);
    // Four 16 KB pages per side, the inverse of plan_ines's b[4] / 4.
    c->header[4] = static_cast<uint8_t>(sides * 4);
    c->header[5] = 0;
    // Flags 0x40 and 0x10 make header_mapper give 0x10 | 4 = 20.
    c->header[6] = 0x40;
    c->header[7] = 0x10;
    fe_memset(c->header + 8, 0, 8);
    fe_memcpy(c->prg, "FDS\x1A", 4);
    c->prg[4] = static_cast<uint8_t>(sides);
}

// iNES mapper 20: 64 KB chunks of the PRG become 65,500-byte sides.
void ines_to_disk(NesCart* c, const uint8_t* prg, uint32_t sides) {
    // Reads from the image rather than c->prg, because the sides are written over the start of
    // c->prg.
    for (uint32_t i = 0; i < sides; i++) {
        uint8_t* side = c->prg + HEADER_BYTES + i * NES_FDS_SIDE_BYTES;
        fe_memcpy(side, "\x01*NINTENDO-HVC*", static_cast<int>(DISK_HEADER_BLOCK_BYTES));
        fe_memcpy(side + DISK_HEADER_BLOCK_BYTES, prg + i * DISK_CHUNK_BYTES,
                  static_cast<int>(NES_FDS_SIDE_BYTES - DISK_HEADER_BLOCK_BYTES));
    }
    fe_memcpy(c->prg, "FDS\x1A", 4);
    c->prg[4] = static_cast<uint8_t>(sides);
}

// Counts the file blocks of each side (block code 3, each followed by its data block) into the
// side's file-amount byte, never looking past the side.
void recount_files(NesCart* c, uint32_t sides) {
    // Each side's file list starts at byte 58 and its count goes to byte 57.
    for (uint32_t i = 0; i < sides; i++) {
        const uint8_t* side = c->prg + HEADER_BYTES + i * NES_FDS_SIDE_BYTES;
        uint32_t pos = 58;
        uint32_t count = 0;
        while (pos + 16 <= NES_FDS_SIDE_BYTES && side[pos] == 3) {
            count++;
            // Skips 17 bytes plus the 16-bit little-endian size at offsets 13-14, e.g. a block at
            // 58 with size 256 leads to 58 + 17 + 256 = 331.
            pos += 17 + (uint32_t(side[pos + 13]) | uint32_t(side[pos + 14]) << 8);
        }
        // The count is capped at 255 to fit the byte.
        c->prg[HEADER_BYTES + i * NES_FDS_SIDE_BYTES + 57] =
            static_cast<uint8_t>(std::min(count, 255u));
    }
}

// Each chunk starts at the previous chunk's raised end, so shorter chunks leave zero padding from
// the cleared area.
void copy_unif_chunks(uint8_t* area, const UnifChunk* chunks) {
    uint32_t offset = 0;
    for (uint32_t i = 0; i < UNIF_CHUNKS && chunks[i].present; i++) {
        fe_memcpy(area + offset, chunks[i].data, static_cast<int>(chunks[i].length));
        offset += chunks[i].raised;
    }
}

// Per-game corrections keyed by the PRG CRC.
enum class Fix : uint8_t { VERTICAL, HORIZONTAL, FOUR_SCREEN, BATTERY, SRAM, MAPPER, PRG_BYTE };

// A CRC may have several rows; all that match are applied in table order.
struct Correction {
    uint32_t crc;
    Fix fix;
    uint32_t value; // SRAM bytes, mapper number or PRG offset
    uint8_t byte;   // PRG byte value
};

// clang-format off
constexpr Correction CORRECTIONS[] = {
    {0x02863604, Fix::VERTICAL, 0, 0}, {0x28C11D24, Fix::VERTICAL, 0, 0},
    {0x2BB6A0F8, Fix::VERTICAL, 0, 0}, {0x58581770, Fix::VERTICAL, 0, 0},
    {0xA71C3452, Fix::VERTICAL, 0, 0},
    {0xE16BB5FE, Fix::HORIZONTAL, 0, 0},
    {0x17AE56BE, Fix::FOUR_SCREEN, 0, 0}, {0x29155E0C, Fix::FOUR_SCREEN, 0, 0},
    {0x8218C637, Fix::FOUR_SCREEN, 0, 0}, {0xCBE85490, Fix::FOUR_SCREEN, 0, 0},
    {0xFF5135A3, Fix::FOUR_SCREEN, 0, 0},
    {0x09499F4D, Fix::BATTERY, 0, 0}, {0x0973F714, Fix::BATTERY, 0, 0},
    {0x0BE0A328, Fix::BATTERY, 0, 0}, {0x17627D4B, Fix::BATTERY, 0, 0},
    {0x190A3E11, Fix::BATTERY, 0, 0}, {0x19E81461, Fix::BATTERY, 0, 0},
    {0x2E991109, Fix::BATTERY, 0, 0}, {0x31CD9903, Fix::BATTERY, 0, 0},
    {0x3296FF7A, Fix::BATTERY, 0, 0}, {0x429FD177, Fix::BATTERY, 0, 0},
    {0x46DC6E57, Fix::BATTERY, 0, 0}, {0x4819A595, Fix::BATTERY, 0, 0},
    {0x52449508, Fix::BATTERY, 0, 0}, {0x57C12C17, Fix::BATTERY, 0, 0},
    {0x5B457641, Fix::BATTERY, 0, 0}, {0x66B2DEC7, Fix::BATTERY, 0, 0},
    {0x7172F3D4, Fix::BATTERY, 0, 0}, {0x7831B2FF, Fix::BATTERY, 0, 0},
    {0x836CC1AB, Fix::BATTERY, 0, 0}, {0x894EFDBC, Fix::BATTERY, 0, 0},
    {0x8CE9C87B, Fix::BATTERY, 0, 0}, {0x8EE6463A, Fix::BATTERY, 0, 0},
    {0x92B07FD9, Fix::BATTERY, 0, 0}, {0x95AAED34, Fix::BATTERY, 0, 0},
    {0x983D8175, Fix::BATTERY, 0, 0}, {0xA524AE9B, Fix::BATTERY, 0, 0},
    {0xA5781280, Fix::BATTERY, 0, 0}, {0xAF15338F, Fix::BATTERY, 0, 0},
    {0xAF754426, Fix::BATTERY, 0, 0}, {0xB1B9E187, Fix::BATTERY, 0, 0},
    {0xBE06853F, Fix::BATTERY, 0, 0}, {0xC9CCE8F2, Fix::BATTERY, 0, 0},
    {0xCEE5857B, Fix::BATTERY, 0, 0}, {0xD54F5DA9, Fix::BATTERY, 0, 0},
    {0xDD454208, Fix::BATTERY, 0, 0}, {0xE49FC53E, Fix::BATTERY, 0, 0},
    {0xE63D9193, Fix::BATTERY, 0, 0}, {0xE91548D8, Fix::BATTERY, 0, 0},
    {0xEC47296D, Fix::BATTERY, 0, 0}, {0xF3FEB3AB, Fix::BATTERY, 0, 0},
    {0xF51A7F46, Fix::BATTERY, 0, 0}, {0xFDE79681, Fix::BATTERY, 0, 0},
    {0xFE4E5B11, Fix::BATTERY, 0, 0},
    {0xB8747ABF, Fix::BATTERY, 0, 0}, {0xB8747ABF, Fix::SRAM, 16384, 0},
    {0x11EAAD26, Fix::SRAM, 65536, 0}, {0x286613D8, Fix::SRAM, 65536, 0},
    {0x95BA5733, Fix::SRAM, 65536, 0}, {0xF4120E58, Fix::SRAM, 65536, 0},
    {0x2B548D75, Fix::SRAM, 32768, 0}, {0x2F50BD38, Fix::SRAM, 32768, 0},
    {0x57E3218B, Fix::SRAM, 32768, 0}, {0x8E9A5E2F, Fix::SRAM, 32768, 0},
    {0x8FA95456, Fix::SRAM, 32768, 0}, {0x98C8E090, Fix::SRAM, 32768, 0},
    {0xB56958D1, Fix::SRAM, 32768, 0}, {0xCD35E2E9, Fix::SRAM, 32768, 0},
    {0xE6C28C5F, Fix::SRAM, 32768, 0}, {0xF4CD4998, Fix::SRAM, 32768, 0},
    {0x42E03E4A, Fix::BATTERY, 0, 0}, {0x42E03E4A, Fix::MAPPER, 118, 0},
    {0xEB2DBA63, Fix::MAPPER, 4, 0},
    {0xFD3FC292, Fix::MAPPER, 32, 0},
    {0x7EEF434C, Fix::MAPPER, 47, 0},
    {0x547E6CC1, Fix::MAPPER, 48, 0},
    {0x932A077A, Fix::MAPPER, 87, 0},
    {0xE63F7D0B, Fix::MAPPER, 101, 0},
    {0x6467A5C4, Fix::MAPPER, 234, 0},
    {0x6175B9A0, Fix::MAPPER, 235, 0},
    {0x4BBA5080, Fix::MAPPER, 254, 0},
    {0x29401686, Fix::PRG_BYTE, 0x2B3E, 0x60},
    {0x57970078, Fix::PRG_BYTE, 0x3FE1, 0xFF}, {0x57970078, Fix::PRG_BYTE, 0x3FE6, 0x00},
    {0x9B6D2CB5, Fix::PRG_BYTE, 0x5B98, 0x80},
    {0x0B65A917, Fix::PRG_BYTE, 0x7FDF, 0xFF}, {0x0B65A917, Fix::PRG_BYTE, 0x7FE4, 0x00},
    {0xAF2BBCBC, Fix::PRG_BYTE, 0x7FDF, 0xFF}, {0xAF2BBCBC, Fix::PRG_BYTE, 0x7FE4, 0x00},
};
// clang-format on

void apply_corrections(NesCart* c) {
    // Loads that never set prg_crc (FDS, container, NSF and UNIF images) skip the table.
    if (c->prg_crc == 0) return;
    for (const Correction& k : CORRECTIONS) {
        if (k.crc != c->prg_crc) continue;
        uint8_t& f6 = c->header[6];
        switch (k.fix) {
        // Flag 6 bit 0 and bit 3 decide the mirroring that nes_cart_mirroring reports.
        case Fix::VERTICAL: f6 = static_cast<uint8_t>((f6 | 1) & ~8); break;
        case Fix::HORIZONTAL: f6 = static_cast<uint8_t>(f6 & ~9); break;
        case Fix::FOUR_SCREEN: f6 = static_cast<uint8_t>((f6 & ~1) | 8); break;
        case Fix::BATTERY: f6 = static_cast<uint8_t>(f6 | 2); break;
        case Fix::SRAM: c->sram_size = k.value; break;
        case Fix::MAPPER: c->mapper = static_cast<uint8_t>(k.value); break;
        case Fix::PRG_BYTE:
            // The offset is checked against the PRG area size, not the stored PRG size.
            if (k.value < c->prg_bytes) c->prg[k.value] = k.byte;
            break;
        }
    }
}

uint8_t header_mapper(const NesCart* c) {
    return static_cast<uint8_t>((c->header[7] & 0xF0) | (c->header[6] >> 4));
}

} // namespace

// Plans first, then allocates, copies the data for the form, sets the mapper, the CRCs and the
// database flags, and applies the corrections last.
NesCart* nes_cart_load(uint32_t size, const uint8_t* image) {
    LoadPlan plan{};
    if (!make_plan(size, image, &plan)) return nullptr;
    NesCart* c = allocate_record(plan);
    if (!c) return nullptr;
    const uint8_t* b = image;
    // All forms start from the image's 16 header bytes, then rewrite them as their form needs.
    fe_memcpy(c->header, b, static_cast<int>(HEADER_BYTES));

    bool disk = false;
    switch (plan.form) {
    case Form::INES: {
        const uint8_t* data = b + HEADER_BYTES;
        if (b[6] & 4) {
            fe_memcpy(c->trainer, data, static_cast<int>(TRAINER_BYTES));
            // The trainer's CRC seeds prg_crc, so the later PRG CRC covers the trainer and PRG
            // together.
            c->prg_crc = nes_crc32(c->trainer, TRAINER_BYTES);
        }
        const uint8_t* prg = b + plan.data_offset;
        fe_memcpy(c->prg, prg, static_cast<int>(plan.prg_bytes));
        fe_memcpy(c->chr, prg + plan.prg_bytes, static_cast<int>(plan.chr_bytes));
        // Uses the image's header flags, since the database lookup only comes later.
        if (header_mapper(c) == 20) {
            ines_to_disk(c, prg, plan.sides);
            disk = true;
        }
        break;
    }
    case Form::FDS:
    case Form::CONTAINER:
        disk_header(c, plan.sides, plan.form == Form::FDS);
        fe_memcpy(c->prg + HEADER_BYTES, b + plan.data_offset,
                  static_cast<int>(plan.sides * NES_FDS_SIDE_BYTES));
        disk = true;
        break;
    case Form::NSF:
        fe_memcpy(c->prg, b, static_cast<int>(size));
        // The file size, little-endian, replaces the first four bytes of the copied file.
        c->prg[0] = static_cast<uint8_t>(size);
        c->prg[1] = static_cast<uint8_t>(size >> 8);
        c->prg[2] = static_cast<uint8_t>(size >> 16);
        c->prg[3] = static_cast<uint8_t>(size >> 24);
        fe_memcpy(c->header, "NES\x1A", 4);
        c->header[4] = 1;
        c->header[5] = 0;
        // Flag 6 of 0xC0 with flag 7 of 0 gives header_mapper 12, matching the mapper set below.
        c->header[6] = 0xC0;
        c->header[7] = 0;
        fe_memset(c->header + 8, 0, 8);
        break;
    case Form::UNIF: {
        // Zero page counts and flags make header_mapper give 0 and nes_cart_prg_16k_count give 0;
        // UNIF sizes live in the unif counts instead.
        fe_memset(c->header + 4, 0, 4);
        c->unif_board = plan.unif_board;
        if (plan.unif_name) fe_strcpy(c->unif_board_name, plan.unif_name);
        copy_unif_chunks(c->prg, plan.prg_chunks);
        copy_unif_chunks(c->chr, plan.chr_chunks);
        // The totals count every chunk, copied or not; no page may lie past the areas.
        c->unif_prg_16k_count =
            static_cast<uint32_t>(std::min<uint64_t>(plan.unif_prg_units, c->prg_bytes / KB16));
        c->unif_chr_8k_count =
            static_cast<uint32_t>(std::min<uint64_t>(plan.unif_chr_units, c->chr_bytes / KB8));
        break;
    }
    }

    c->tv_system = 1;
    c->mapper = header_mapper(c);
    c->db_hit = 0;
    if (disk) {
        c->mapper = 20;
        // Offset 31 is the 16-byte prefix plus the 15-byte disk header block, so the code comes
        // from side 0's first bytes, read big-endian.
        const uint8_t* code = c->prg + 31;
        c->disk_game_code = uint32_t(code[0]) << 24 | uint32_t(code[1]) << 16 |
                            uint32_t(code[2]) << 8 | uint32_t(code[3]);
        recount_files(c, plan.sides);
    } else if (plan.form == Form::NSF) {
        c->mapper = 12;
    } else if (plan.form == Form::INES) {
        // full_crc continues from prg_crc, so it covers trainer, PRG and CHR in that order.
        c->prg_crc = nes_crc32_continue(c->prg, plan.prg_bytes, c->prg_crc);
        c->full_crc = nes_crc32_continue(c->chr, plan.chr_bytes, c->prg_crc);
        if (const NesDbEntry* e = nes_db_find(c)) {
            c->tv_system = e->region;
            c->db_hit = 1;
            // The image's own flags are kept before the database values replace them.
            c->orig_flags6 = c->header[6];
            c->orig_flags7 = c->header[7];
            c->header[6] = e->flags6;
            c->header[7] = e->flags7;
            c->mapper = header_mapper(c);
        }
    }
    // The SRAM size follows the mapper before any corrections; SRAM rows override it, but a MAPPER
    // row does not change it.
    c->sram_size = c->mapper == 5 ? 16384 : 8192;
    apply_corrections(c);
    return c;
}

void nes_cart_free() {
    fe_free_if(nes_cart);
    nes_cart = nullptr;
}

// 2 when flag 6 bit 3 is set, else flag 6 bit 0 (0 or 1); 0 with no cartridge.
int nes_cart_mirroring() {
    if (!nes_cart) return 0;
    if (nes_cart->header[6] & 8) return 2;
    return nes_cart->header[6] & 1;
}

uint8_t nes_cart_mapper() {
    return nes_cart ? nes_cart->mapper : 0;
}
uint8_t nes_cart_unif_board() {
    return nes_cart ? nes_cart->unif_board : 0;
}
// Returns the masked bit (2 or 4 for the trainer below), not 1.
int nes_cart_has_battery() {
    return nes_cart ? nes_cart->header[6] & 2 : 0;
}
int nes_cart_has_trainer() {
    return nes_cart ? nes_cart->header[6] & 4 : 0;
}
uint32_t nes_cart_prg_16k_count() {
    return nes_cart ? nes_cart->header[4] : 0;
}
uint32_t nes_cart_chr_8k_count() {
    return nes_cart ? nes_cart->header[5] : 0;
}
uint8_t* nes_cart_trainer() {
    return nes_cart ? nes_cart->trainer : nullptr;
}
uint8_t* nes_cart_prg_data() {
    return nes_cart ? nes_cart->prg : nullptr;
}
uint8_t* nes_cart_chr_data() {
    return nes_cart ? nes_cart->chr : nullptr;
}
uint32_t nes_cart_prg_bytes() {
    return nes_cart ? nes_cart->prg_bytes : 0;
}
uint32_t nes_cart_chr_bytes() {
    return nes_cart ? nes_cart->chr_bytes : 0;
}
// The defaults with no cartridge match the loader's defaults of 1 and 8,192.
uint8_t nes_cart_tv_system() {
    return nes_cart ? nes_cart->tv_system : 1;
}
uint32_t nes_cart_prg_crc() {
    return nes_cart ? nes_cart->prg_crc : 0;
}
uint32_t nes_cart_full_crc() {
    return nes_cart ? nes_cart->full_crc : 0;
}
uint32_t nes_cart_disk_game_code() {
    return nes_cart ? nes_cart->disk_game_code : 0;
}
uint32_t nes_cart_sram_size() {
    return nes_cart ? nes_cart->sram_size : 8192;
}
uint32_t nes_cart_unif_prg_16k_count() {
    return nes_cart ? nes_cart->unif_prg_16k_count : 0;
}
uint32_t nes_cart_unif_chr_8k_count() {
    return nes_cart ? nes_cart->unif_chr_8k_count : 0;
}

bool nes_cart_is_chr_rom(const uint8_t* p) {
    return nes_cart && nesmap_offset_in(p, nes_cart->chr, nes_cart->chr_bytes) >= 0;
}

uint32_t nes_crc32(const uint8_t* bytes, uint32_t length) {
    return nes_crc32_continue(bytes, length, 0);
}

// zlib's crc32 continues from the previous value, and a previous of 0 starts a fresh CRC; an empty
// range returns previous unchanged.
uint32_t nes_crc32_continue(const uint8_t* bytes, uint32_t length, uint32_t previous) {
    if (length == 0) return previous;
    return static_cast<uint32_t>(crc32(previous, bytes, length));
}
