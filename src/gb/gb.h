// The Game Boy core: CPU registers, run loop, bus and I/O registers, cartridge and bank
// controllers, renderer, sound, Super Game Boy and driver, as one set of module-level records.
#pragma once

#include <cstdint>

// Small helpers of the CPU's inner loop, kept inline even inside its large dispatch function.
#define GB_INLINE [[gnu::always_inline]] inline

// ---- CPU (cpu.cpp) ----------------------------------------------------------------------------

// Flags in the internal layout of F.
enum : uint8_t {
    GB_FLAG_C = 0x01,
    GB_FLAG_N = 0x02,
    GB_FLAG_H = 0x10,
    GB_FLAG_Z = 0x40,
};

struct GbCpuRegs {
    uint8_t a, f, b, c, d, e, h, l; // F in the internal layout
    uint16_t sp, pc;
    int32_t left; // the run loop's own count of clocks to its next event
};
extern GbCpuRegs gb_cpu;
extern uint8_t gb_cpu_ime;
extern uint8_t gb_cpu_ei_delay;
extern uint8_t gb_cpu_halted;
extern int32_t gb_cpu_cycles; // clocks of the instruction being executed

using GbHandler = void (*)();
extern const GbHandler GB_OPCODE_TABLE[256];
extern const GbHandler GB_CB_OPCODE_TABLE[256];
extern const int8_t GB_OPCODE_CYCLES[256];
extern const int8_t GB_CB_OPCODE_CYCLES[256];
extern uint8_t gb_flags_to_gb[256];
extern uint8_t gb_flags_from_gb[256];
// Row n, column v: internal Z when bit n of v is clear.
struct GbBitZeroTable {
    uint8_t v[8][256];
};
extern const GbBitZeroTable gb_bit_zero_table;

void gb_cpu_build_flag_tables();
GB_INLINE uint8_t gb_cpu_zero_flag(uint8_t v) {
    return v ? 0 : GB_FLAG_Z;
}
void gb_cpu_exec_cb();

// Run loop, interrupts and timers.
extern int32_t gb_cpu_budget;
extern int32_t gb_dma_stall;
extern int32_t gb_div_count;
extern int32_t gb_timer_count;
extern uint32_t gb_cpu_clock;       // clocks since reset; wraps, compared by difference
extern uint32_t gb_serial_deadline; // GB_SERIAL_IDLE when no transfer runs
constexpr uint32_t GB_SERIAL_IDLE = 0x7FFFFFFF;
extern uint8_t gb_link_connected;
extern uint8_t (*gb_link_exchange)(uint8_t sent);
extern uint8_t gb_double_speed;
extern uint8_t gb_speed_armed;
extern uint8_t gb_cpu_irq_line;
extern const int32_t GB_TIMER_PERIODS[4];

enum : uint8_t {
    GB_IRQ_VBLANK = 0x01,
    GB_IRQ_STAT = 0x02,
    GB_IRQ_TIMER = 0x04,
    GB_IRQ_SERIAL = 0x08,
    GB_IRQ_JOYPAD = 0x10,
};

// The CPU's part of a state file: AF, BC, DE, HL, SP, PC little-endian, IME, one spare byte.
struct GbCpuImage {
    uint8_t bytes[14];
};
static_assert(sizeof(GbCpuImage) == 14, "CPU image layout");

void gb_cpu_reset();
void gb_cpu_execute(int32_t clocks);
// Runs the CPU for the clock counts that next() returns one after another, calling it each time
// the last count is spent, until it returns a negative count: the same as gb_cpu_execute with
// each count in turn and next()'s work between the calls, which must leave the registers alone.
using GbCpuSlice = int32_t (*)();
void gb_cpu_run(GbCpuSlice next);
void gb_cpu_request_interrupt(uint8_t bits);
void gb_cpu_update_irq_line();
void gb_cpu_service_interrupt();
GbCpuImage* gb_cpu_pack_image();
void gb_cpu_unpack_image();

// ---- Bus and I/O registers (bus.cpp) ------------------------------------------------------------

struct GbIoRegs {
    uint8_t p1, sb, sc, div, tima, tma, tac, if_, lcdc, stat, scy, scx, ly, lyc, dma, bgp, obp0,
        obp1, wy, wx, ie;
};
static_assert(sizeof(GbIoRegs) == 21, "I/O register layout");
extern GbIoRegs gb_io;

struct GbCgbRegs {
    uint8_t key1, vbk, unused0[4], hdma5, unused1, bcps, bcpd, ocps, ocpd, svbk;
};
static_assert(sizeof(GbCgbRegs) == 13, "Color register layout");
extern GbCgbRegs gb_cgb;

struct GbBankState {
    uint32_t wram_bank, vram_bank, double_speed, hdma_active, hdma_source, hdma_dest, hdma_blocks,
        speed_armed;
};
static_assert(sizeof(GbBankState) == 32, "bank state layout");

constexpr int GB_WRAM_SIZE = 0x8000;
constexpr int GB_VRAM_SIZE = 0x4000;
extern uint8_t gb_wram[GB_WRAM_SIZE];
extern uint8_t gb_vram[GB_VRAM_SIZE];
extern uint8_t gb_oam[160];
extern uint8_t gb_hram[128]; // 0xFF80-0xFFFF; IE lives in gb_io
extern uint8_t gb_unusable_store[24];
extern uint8_t gb_cgb_palettes[128];
// Raised by every palette write (and by anything else that changes gb_cgb_palettes).
extern uint32_t gb_cgb_palette_version;
extern uint8_t* gb_vram_bank_ptr;
extern uint8_t* gb_wram_bank_ptr;
extern uint8_t gb_extra_regs[16]; // 0xFF70-0xFF7F without a function (0xFF70 itself unused)
extern uint8_t gb_reg_ff6c;

extern int32_t gb_hdma_source;
extern int32_t gb_hdma_dest;
extern int32_t gb_hdma_blocks;
extern uint8_t gb_hdma_active;
extern uint8_t gb_hdma_resolve;

extern uint32_t gb_joypad;
extern int32_t gb_render_mode; // 1 monochrome, 2 Super Game Boy, 3 Color

// 4 KB pages of the address space that are read or written directly (null: through the decode).
extern uint8_t* gb_read_map[16];
extern uint8_t* gb_write_map[16];
// Cheat patcher's flag map (null before a cartridge is loaded).
extern uint8_t* gb_cheat_flags;

uint8_t gb_mem_read(uint32_t address);
void gb_mem_write(uint32_t address, uint8_t value);
void gb_mem_remap(); // rebuilds the direct pages after a bank or enable change
void gb_mem_clear(); // power-on memories, banks and DMA flags (called by gb_cpu_reset)
uint8_t gb_cheat_filter_write(uint32_t address, uint8_t value);

// High RAM (0xFF80-0xFFFE) sits in the last page among the I/O registers; it is read and written
// directly when that page goes through the decode.
GB_INLINE bool gb_is_hram(uint32_t address) {
    return (address & 0xFFFF) >= 0xFF80 && (address & 0xFFFF) != 0xFFFF;
}
// Direct pages and high RAM inline; everything else through DECODED (the full decode, or a caller's
// wrapper around it).
template <uint8_t (*DECODED)(uint32_t)> GB_INLINE uint8_t gb_mem_read_via(uint32_t address) {
    const uint8_t* page = gb_read_map[(address >> 12) & 15];
    if (page) return page[address & 0xFFF];
    if (gb_is_hram(address)) return gb_hram[address & 0x7F];
    return DECODED(address & 0xFFFF);
}
template <void (*DECODED)(uint32_t, uint8_t)>
GB_INLINE void gb_mem_write_via(uint32_t address, uint8_t value) {
    uint8_t* page = gb_write_map[(address >> 12) & 15];
    if (page)
        page[address & 0xFFF] = value;
    else if (gb_is_hram(address))
        gb_hram[address & 0x7F] = value;
    else
        DECODED(address & 0xFFFF, value);
}
// The CPU's write: the cheat patcher's replacement first, then the write.
template <void (*DECODED)(uint32_t, uint8_t)>
GB_INLINE void gb_mem_write_filtered_via(uint32_t address, uint8_t value) {
    address &= 0xFFFF;
    if (gb_cheat_flags && gb_cheat_flags[address]) value = gb_cheat_filter_write(address, value);
    gb_mem_write_via<DECODED>(address, value);
}
GB_INLINE uint8_t gb_mem_read_fast(uint32_t address) {
    return gb_mem_read_via<gb_mem_read>(address);
}
GB_INLINE void gb_mem_write_fast(uint32_t address, uint8_t value) {
    gb_mem_write_via<gb_mem_write>(address, value);
}
GB_INLINE void gb_mem_write_filtered(uint32_t address, uint8_t value) {
    gb_mem_write_filtered_via<gb_mem_write>(address, value);
}
GB_INLINE uint16_t gb_mem_read16(uint32_t address) {
    uint8_t high = gb_mem_read_fast((address + 1) & 0xFFFF);
    uint8_t low = gb_mem_read_fast(address & 0xFFFF);
    return uint16_t(high << 8 | low);
}
GB_INLINE void gb_mem_write16(uint32_t address, uint16_t value) {
    gb_mem_write_filtered(address, uint8_t(value));
    gb_mem_write_filtered(address + 1, uint8_t(value >> 8));
}
GB_INLINE uint8_t gb_cpu_fetch8() {
    return gb_mem_read_fast(gb_cpu.pc++);
}
GB_INLINE uint16_t gb_cpu_fetch16() {
    uint16_t v = gb_mem_read16(gb_cpu.pc);
    gb_cpu.pc = uint16_t(gb_cpu.pc + 2);
    return v;
}

using GbIoRead = uint8_t (*)(uint32_t address);
using GbIoWrite = void (*)(uint32_t address, uint8_t value);
extern const GbIoRead GB_IO_READ_TABLE[256];
extern const GbIoWrite GB_IO_WRITE_TABLE[256];

void gb_copy_words(void* destination, const void* source, int count);
uint8_t* gb_cgb_palette(int n);
void gb_hdma_block(); // one H-blank block
void gb_banks_export(GbBankState* state);
void gb_banks_import(const GbBankState* state);
void gb_clear_joypad();
// The frame's buttons; a newly pressed button on a selected P1 line requests GB_IRQ_JOYPAD.
void gb_set_joypad(uint32_t pad);

// ---- Cartridge and bank controllers (cart.cpp) ------------------------------------------------

constexpr int32_t GB_MAPPER_MULTICART = 256;
constexpr int GB_HEADER_SIZE = 0x150;

struct GbCartHeader {
    char title[18];
    int32_t mapper_kind;
    uint8_t rom_size_code;
    uint8_t ram_size_code;
    int32_t hardware_type; // 2 monochrome and Super Game Boy, 3 Color (after gb_select_model)
    int32_t header_model;  // 1 monochrome, 2 Super Game Boy flag, 3 Color flag
    int32_t loaded;
    int32_t sgb_flag;
};
extern GbCartHeader gb_cart;

extern const int32_t GB_ROM_BANK_COUNTS[9];
extern const int32_t GB_RAM_BANK_COUNTS[6];
extern const int32_t GB_CART_RAM_UNITS[6];

// ROM and RAM as the bus sees them: bank-0 page and the switchable banks, each 16 KB or 8 KB and
// always inside the cartridge's buffers.
extern uint8_t* gb_rom_bank0;    // ROM base
extern uint8_t* gb_rom_bank_ptr; // start of the 16 KB bank at 0x4000
extern uint8_t* gb_ram_bank_ptr; // start of the 8 KB bank at 0xA000
extern uint8_t gb_mbc_ram_on;
extern uint8_t gb_rtc_regs[5]; // latched seconds, minutes, hours, day low, day high
extern uint8_t gb_rtc_select;
extern uint8_t gb_rtc_latch;

int gb_cart_load(const uint8_t* image, int size);
int gb_cart_ram_size();
// Bytes at the start of the cartridge RAM that its battery keeps: 0 without one.
int gb_cart_battery_bytes();
void gb_cart_unload();
int gb_cart_is_loaded();
void gb_cart_set_rom_base(int block);
uint8_t* gb_cart_ram();
int gb_cart_rom_bank_count(); // banks in the ROM buffer
int gb_cart_ram_bank_count(); // banks in the RAM buffer
void gb_mbc_reset();
void gb_mbc_select();
void gb_mbc_write(uint32_t address, uint8_t value);
uint8_t gb_mbc_read_extra(uint32_t address);
void gb_mbc_write_extra(uint32_t address, uint8_t value);
uint32_t gb_mbc_pack_state();
void gb_mbc_unpack_state(uint32_t word);
void gb_mbc_set_banks(int rom_index, int ram_bank);
void gb_mbc_set_ram_enabled(int on);
int gb_mbc_rom_index(); // bank number of gb_rom_bank_ptr counted from the ROM base
int gb_mbc_ram_index();
int gb_mbc7_read_tilt(int axis);

// ---- Renderer (lcd.cpp) -----------------------------------------------------------------------

extern int32_t gb_palette_set;
extern int32_t gb_window_line;
extern uint8_t gb_bg_priority_bits[2][34]; // guard byte, 32 bytes for x 0-255, guard byte
void gb_lcd_render_line(uint16_t* frame, int y);
void gb_lcd_frame_start();
void gb_lcd_reset();
void gb_lcd_reset_counters();
void gb_lcd_set_palette_set(int n);

// ---- Sound (apu.cpp) ----------------------------------------------------------------------------

// Words of the channel state, kept twice (live and mixer copies) and saved as they are.
enum GbApuWord : int {
    GB_APU_C1_ON = 0,
    GB_APU_C1_SWEEP_PERIOD,
    GB_APU_C1_SWEEP_DOWN,
    GB_APU_C1_SWEEP_SHIFT,
    GB_APU_C1_LENGTH,
    GB_APU_C1_RELOAD,
    GB_APU_C1_DUTY,
    GB_APU_C1_VOLUME,
    GB_APU_C1_INITIAL,
    GB_APU_C1_UP,
    GB_APU_C1_PERIOD,
    GB_APU_C1_FREQ,
    GB_APU_C1_FREQ_REG,
    GB_APU_C1_LENGTH_ENABLE,
    GB_APU_C2_ON = 14,
    GB_APU_C2_LENGTH,
    GB_APU_C2_RELOAD,
    GB_APU_C2_DUTY,
    GB_APU_C2_VOLUME,
    GB_APU_C2_INITIAL,
    GB_APU_C2_UP,
    GB_APU_C2_PERIOD,
    GB_APU_C2_FREQ,
    GB_APU_C2_FREQ_REG,
    GB_APU_C2_LENGTH_ENABLE,
    GB_APU_C3_ON = 25,
    GB_APU_C3_LEVEL,
    GB_APU_C3_FREQ,
    GB_APU_C3_UNUSED,
    GB_APU_C3_RELOAD,
    GB_APU_C3_LENGTH,
    GB_APU_C3_LENGTH_ENABLE,
    GB_APU_C4_ON = 32,
    GB_APU_C4_LENGTH,
    GB_APU_C4_RELOAD,
    GB_APU_C4_VOLUME,
    GB_APU_C4_INITIAL,
    GB_APU_C4_UP,
    GB_APU_C4_PERIOD,
    GB_APU_C4_FREQ,
    GB_APU_C4_FREQ_COPY,
    GB_APU_C4_LENGTH_ENABLE,
    GB_APU_C4_WIDTH,
    GB_APU_MASTER = 43,
    GB_APU_ROUTE = 44, // eight words: channel 1 right, left, channel 2 right, left, ...
    GB_APU_RIGHT_VOLUME = 52,
    GB_APU_LEFT_VOLUME,
    GB_APU_NR52_BITS, // four words
    GB_APU_C3_DAC = 58,
    GB_APU_WORDS = 59,
};
struct GbApuChannels {
    int32_t w[GB_APU_WORDS];
};
static_assert(sizeof(GbApuChannels) == 236, "sound state layout");
extern GbApuChannels gb_apu_live_state;
extern GbApuChannels gb_apu_mixer_state;
extern uint8_t gb_apu_regs[48];

void gb_apu_init();
void gb_apu_reset();
uint8_t gb_apu_read(uint32_t address);
void gb_apu_write(uint32_t address, uint8_t value, uint32_t stamp);
void gb_apu_mix_frame(int16_t* right, int16_t* left, int samples);
// After a state load: clamps every word that indexes or divides, and restarts the log at the
// current clock.
void gb_apu_sanitize(GbApuChannels* state);
// The sound unit's timing between two frames, beyond the channel words: the clock the next frame
// mixes from, the frame sequencer's step counts and the channels' phases.
struct GbApuPhase {
    uint32_t frame_clock;
    uint32_t seq_count;
    int64_t live_steps;
    uint32_t live_seq_count;
    int32_t square_step[2];
    int64_t square_acc[2];
    int64_t wave_acc;
    int32_t wave_pos;
    int32_t wave_nibble;
    int64_t noise_acc;
    int32_t lfsr_index;
    int32_t noise_level;
};
void gb_apu_export_phase(GbApuPhase* phase);
// Takes a phase back with every step index and count bounded as the mixer keeps them.
void gb_apu_import_phase(const GbApuPhase* phase);
void gb_apu_resync();

// ---- Super Game Boy (sgb.cpp) -----------------------------------------------------------------

// Receiver words: latched bit, bit count, packet index, state, byte index, multi-player on, four
// players.
extern int32_t sgb_receiver[7];
extern int32_t sgb_joypad_id;
extern int32_t sgb_handshake;
extern int32_t sgb_mask_mode;
extern int32_t sgb_first_mlt;
extern int32_t sgb_multiplayer; // copy of the receiver's multi-player word, read by P1
extern uint8_t sgb_packets[7][16];
extern uint16_t sgb_screen_palettes[128];
extern uint16_t sgb_system_palettes[512][4];
extern uint8_t sgb_attr_map[18][20];
extern uint8_t sgb_attr_files[45][360];
extern uint16_t sgb_border[224][256];
extern const uint8_t SGB_SHADE_INDEX[16];
void sgb_reset();
void sgb_receive_bits(uint8_t value);
void sgb_joypad_read_notify();
void sgb_sanitize(); // after a state load: every index and count back in range

// ---- Driver (driver.cpp) ----------------------------------------------------------------------

extern uint16_t* gb_draw_ptr;
void gb_register();
void gb_select_model();
void gb_power_on();
void gb_reset();
void gb_emulate_frame(int render);
int gb_load_cartridge(int size, uint8_t* image);
int gb_run_frame();
void gb_close();
void gb_cheat_alloc();
void gb_cheat_free();
void gb_cheat_clear();
void gb_cheat_apply_all();

// State files (state.cpp).
void gb_load_state(int32_t handle);
void gb_save_state(int32_t handle);
// Bytes of a state file: Color layout, or monochrome with or without the Super Game Boy section.
int gb_state_size(bool color, bool sgb);

// The runner's output keys: "serial", the bytes sent over the link port as text.
using GbRunnerEmit = void (*)(const char* key, const char* value);
void gb_runner_report(GbRunnerEmit emit);
// Bytes the game has sent over the link port since the last load (at most 64 KB kept).
const char* gb_serial_text();
void gb_serial_log(uint8_t byte);
