// Test helpers for the PC Engine core: card images built in the test, a machine loaded through
// the driver, and a flat 2 MB memory behind all 256 banks for the CPU on its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pce/pce.h"

using PceBytes = std::vector<uint8_t>;

// A card of `banks` 8 KB banks (0xEA filled, NOPs), every bank tagged with its number at offset
// 0x1000, with `code` placed at 0xE000 of bank 0 and the reset vector pointing at it.
PceBytes pce_card(uint32_t banks, const PceBytes& code = {});
// A private base folder (ends in '/') for the backup file, made once per test program and
// removed with its contents when the program ends.
const std::string& pce_test_base();
// Loads an image through the "pce" driver's load and start; the headless host is reset
// first and the base folder is pce_test_base().
bool pce_boot(PceBytes* image);
// Closes the machine if one is loaded.
void pce_shutdown();
// Points all 256 banks (and the zero page) at a flat 2 MB memory, for CPU cases.
uint8_t* pce_flat_memory();
void pce_use_flat_banks(const uint8_t mpr[8]);
// The state file the driver writes now.
PceBytes pce_save_state_bytes();
// Feeds bytes to the driver's state load as a file.
void pce_load_state_bytes(const PceBytes& bytes);
// Reads a whole file ("" when it cannot be read); writes one.
PceBytes pce_read_file(const std::string& path);
void pce_write_file(const std::string& path, const PceBytes& bytes);
