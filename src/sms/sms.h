// The Master System and Game Gear machine: memory pages and the cartridge mapper, the I/O port
// decoder, the pads and the 262-line frame around the Z80.
#pragma once

#include <cstdint>

#include "frontend/frontend.h"

constexpr int SMS_LINES_PER_FRAME = 262;
constexpr int SMS_CYCLES_PER_LINE = 227;
constexpr int SMS_SAMPLE_RATE = 44100;
constexpr int SMS_PSG_CLOCK = 3579545;
constexpr int SMS_SAMPLES_PER_FRAME = SMS_SAMPLE_RATE / 60;
constexpr int SMS_STATE_SIZE = 66048;
constexpr int SMS_MAX_BANKS = 256;

struct SmsMemory {
    uint8_t write_sink[8192]; // target of writes to ROM pages; never read
    uint8_t ram[8192];        // 0xC000-0xDFFF, again at 0xE000-0xFFFF
    uint8_t cart_ram[32768];  // two 16 KB halves
    uint8_t mapper[4];        // last values written to 0xFFFC-0xFFFF
    uint8_t pause_latch;
    uint8_t cart_ram_used;
    uint8_t region;
    uint8_t port3f_latch; // the controllers' TH lines: SMS_TH_* bits
    uint8_t fm_control;
    uint8_t fm_present;
    uint8_t irq_pending;
    uint8_t gg_stereo;
};
static_assert(sizeof(SmsMemory) == 49164, "memory record layout");

// port3f_latch: bits 6 and 7 are the levels that port 0xDD reads on the TH lines of controller
// ports A and B; bits 1 and 3 are set while port 0x3F drives that line as an output. An input
// line reads 1 (pulled up, nothing connected), so both start as inputs reading 1.
enum : uint8_t {
    SMS_TH_A_OUTPUT = 0x02,
    SMS_TH_B_OUTPUT = 0x08,
    SMS_TH_A = 0x40,
    SMS_TH_B = 0x80,
    SMS_TH_POWER_ON = SMS_TH_A | SMS_TH_B,
};

// Pad words written once a frame: pad (bits 0-3 up down left right, 4-5 buttons 1 and 2), pad 2
// (always 0), system (bit 0 Game Gear Start, bit 1 pause, bit 2 reset).
struct SmsInput {
    uint32_t pad;
    uint32_t pad2;
    uint32_t system;
};

extern SmsMemory sms_memory;
extern uint8_t* sms_write_pages[8];
extern SmsInput sms_input;
extern const uint8_t* sms_rom; // whole 16 KB banks, sms_bank_count of them (2 or more)
extern int sms_bank_count;
extern int sms_is_gg;
extern uint8_t sms_fm_latch;
extern uint8_t sms_fm_regs[64];

// Machine reset: CPU, VDP, memory, view and FM unit (the PSG keeps running).
void sms_reset();
void sms_memory_reset();
// Both return 0 when the CPU's flag tables cannot be allocated.
int sms_cpu_reset();
int sms_reset_cpu_memory();
int sms_irq_ack(int param);
void sms_mapper_write(int reg, uint32_t value);
// Rebuilds the page tables from the mapper registers (power-on mapping, then each register).
void sms_sync_pages();
void sms_fm_port_write(int chip, int port, uint32_t value);
void sms_emulate_frame(int skip_render);
