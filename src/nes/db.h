// The NES game database: a text file of per-game header flags and regions keyed by PRG CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>

struct NesCart;

constexpr size_t NES_DB_MAX_ENTRIES = 1200;

struct NesDbEntry {
    char name[64];
    uint32_t crc_a;   // first field, kept but unused
    uint32_t prg_crc; // the lookup key
    uint8_t flags6;
    uint8_t flags7;
    uint8_t region; // 1 for J, U, V; 2 for E, S, PD; 0 otherwise
};

extern NesDbEntry nes_db[NES_DB_MAX_ENTRIES];
extern uint32_t nes_db_count;

// Clears the table and reads the base-folder file `name`; 1 when read, 0 when it cannot be opened.
int nes_db_load(const char* name);
// Parses database text into the table (cleared first); what nes_db_load does with a file's bytes.
void nes_db_parse(const char* text, uint32_t length);
// The first record whose key equals the cartridge's PRG CRC, or null; a CRC of 0 never matches.
const NesDbEntry* nes_db_find(const NesCart* cart);
