// Builders of small NES image fixtures: iNES headers with page-numbered PRG and CHR, UNIF chunks,
// disk sides in "FDS" and typed-block form, and NSF files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// An iNES image: 16-byte header, optional 512-byte trainer (bytes nes_trainer_byte(i)),
// PRG of prg16 x 16 KB whose 8 KB page n is filled with n, CHR of chr8 x 8 KB whose 1 KB page n
// is filled with n.
Bytes nes_ines_image(uint8_t prg16, uint8_t chr8, uint8_t flags6 = 0, uint8_t flags7 = 0,
                     bool trainer = false);
// The byte at offset i of the trainer that nes_ines_image writes.
uint8_t nes_trainer_byte(uint32_t i);
// The header of an iNES image with the given mapper number (flags6 low bits as given).
void nes_set_mapper(Bytes* image, uint8_t mapper);

// One 65,500-byte disk side: header block (code 1, "*NINTENDO-HVC*", game code at bytes 15-18),
// file-amount block (code 2, amount 0: the loader recounts), then `files` file blocks (code 3,
// 16 bytes, size at 13-14) each followed by its data block (code 4 + size bytes).
Bytes nes_disk_side(uint32_t game_code, const std::vector<uint16_t>& file_sizes);
// "FDS" $1A, side count, 11 zero bytes, then the sides.
Bytes nes_fds_image(const std::vector<Bytes>& sides);
// A typed-block container: an extra block of type 1 (length `lead`), then one block of `type`
// (19 or 26; 26 adds 16 bytes before the sides) holding the sides.
Bytes nes_container_image(const std::vector<Bytes>& sides, uint8_t type, uint32_t lead = 16);

// A 32 KB NROM image (8 KB CHR ROM) that spins at $8000 (JMP $8000) with NMI and IRQ at an RTI
// at $8003.
Bytes nes_spin_image(uint8_t flags6 = 0, bool trainer = false);

// A 32 KB NROM image (8 KB CHR ROM) whose reset runs `code` from $8000; NMI and IRQ return at
// once (an RTI at $FFF0). The code must not run into $FFF0.
Bytes nes_program_image(const Bytes& code);

// An NSF file of `size` bytes (at least 128): "NESM" $1A, version 1, then byte i = i & $FF.
Bytes nes_nsf_image(uint32_t size);

// UNIF: 32-byte header "UNIF" + revision, then chunks of tag (4 characters) + length + data.
Bytes nes_unif_header();
void nes_unif_chunk(Bytes* image, const std::string& tag, const Bytes& data);
// `length` bytes each equal to `fill`.
Bytes nes_fill(uint32_t length, uint8_t fill);

// Rewrites the four bytes at `at` so that the CRC-32 of bytes [begin, end) becomes `target`
// (begin <= at, at + 4 <= end). Lets a test give a fixture the CRC of a per-game table entry.
void nes_force_crc(Bytes* image, uint32_t begin, uint32_t end, uint32_t at, uint32_t target);
