// Boards with something beyond banking: 16 (serial EEPROM at $6000, CPU-cycle IRQ, an idle
// barcode reader), 18 (nibble registers, CPU-cycle IRQ), 19 (Namco 106 and its sound), 67
// (Sunsoft-3), 68 (Sunsoft-4, name tables from CHR ROM) and 69 (FME-7 and the Sunsoft 5B sound).
#pragma once

#include <cstdint>

constexpr uint32_t NESMAP016_BARCODE_BITS = 256;

// Board 16's serial EEPROM interface (its contents are the first 128 battery-area bytes).
struct Nesmap016Eeprom {
    uint8_t history[4]; // the last four control values, newest first
    uint8_t data_out;   // 0 or 16
    uint8_t mode;       // 0 receiving an address, 1 data
    uint8_t address;    // 0-127
    uint8_t shift;
    uint16_t write_mask;
    uint16_t read_mask;
};

struct Nesmap016Barcode {
    uint8_t bits[NESMAP016_BARCODE_BITS]; // 0 or 8 each
    uint8_t current;
    uint32_t position;
    uint32_t length;
    uint8_t phase; // 0-2
    uint32_t counter;
    uint8_t active;
};

struct Nesmap016State {
    uint8_t variant;    // 1: the outer-bank layout
    uint8_t irq_step;   // 1: 113 cycles a line, 0: 114
    uint8_t outer[2];   // the two outer-bank bits
    uint8_t inner;      // the inner PRG bank
    uint8_t port[8192]; // what CPU reads of $6000-$7FFF show; byte 0 is the EEPROM/barcode bits
    Nesmap016Eeprom eeprom;
    Nesmap016Barcode barcode;
    uint8_t irq_enable;
    uint32_t irq_counter;
    uint16_t irq_latch;
};

struct Nesmap018State {
    uint8_t prg[3];
    uint8_t chr[8];
    uint16_t latch;
    uint32_t counter;
    uint8_t enable;
    uint8_t variant;
};

struct Nesmap019State {
    uint8_t variant;
    uint32_t cycles_per_line;
    uint8_t flag_a;      // set: CHR slots 0-3 always take CHR ROM pages
    uint8_t flag_b;      // the same for slots 4-7
    uint8_t ram_address; // variant 2: the board RAM address (bit 7: advance)
    uint32_t counter;    // 15 bits
    uint8_t enable;
};

struct Nesmap067State {
    uint8_t counter;
    uint8_t enable;
    uint8_t reload;
};

struct Nesmap068State {
    uint8_t nt[2];
    uint8_t rom_nt; // CHR-ROM name tables on
    uint8_t mode;
};

struct Nesmap069State {
    uint8_t variant;
    uint8_t command;
    uint8_t control;
    uint32_t counter;
};

void nesmap_install_016();
void nesmap_install_018();
void nesmap_install_019();
void nesmap_install_067();
void nesmap_install_068();
void nesmap_install_069();

// Board 68's reset, also used by board 160: PRG 0, 1, second-last, last; the four registers 0.
void nesmap068_reset();

// After a state load: board 18's PRG and CHR registers from the page maps; board 68's name
// tables from its restored registers.
void nesmap018_restore_state();
void nesmap068_restore_state();

// State-file board bytes.
void nesmap016_save_state(uint8_t* bytes);
void nesmap016_load_state(const uint8_t* bytes);
void nesmap018_save_state(uint8_t* bytes);
void nesmap018_load_state(const uint8_t* bytes);
void nesmap019_save_state(uint8_t* bytes);
void nesmap019_load_state(const uint8_t* bytes);
void nesmap067_save_state(uint8_t* bytes);
void nesmap067_load_state(const uint8_t* bytes);
void nesmap068_save_state(uint8_t* bytes);
void nesmap068_load_state(const uint8_t* bytes);
void nesmap069_save_state(uint8_t* bytes);
void nesmap069_load_state(const uint8_t* bytes);
