// The PC Engine machine: the saved machine record, the memory map, and the functions each unit
// offers the others (CPU, bus and I/O page, video, sound, CD drive and arcade card, driver).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/frontend.h"
#include "frontend/host/host.h"

constexpr int32_t PCE_CPU_CLOCK = 7160000;
constexpr int32_t PCE_CYCLES_PER_LINE = PCE_CPU_CLOCK / 15780;             // 453
constexpr uint32_t PCE_TIMER_PERIOD = PCE_CPU_CLOCK / 1000 * 3072 / 21480; // 1024
constexpr int32_t PCE_CYCLES_PER_SAMPLE = PCE_CPU_CLOCK / 44100;           // 162
constexpr int PCE_LINES = 263;
constexpr int PCE_SAMPLES_PER_FRAME = 736;
constexpr uint32_t PCE_BANK_SIZE = 8192;
constexpr uint32_t PCE_STATE_SIZE = 167476;
constexpr uint32_t PCE_BACKUP_SIZE = 8192;
constexpr uint32_t PCE_CD_RAM_SIZE = 0x40000;
constexpr uint32_t PCE_ADPCM_SIZE = 0x10000;
constexpr uint32_t PCE_SECTOR = 2048;
constexpr int PCE_CACHE_SECTORS = 8;
constexpr uint32_t PCE_SYSCARD_SIZE = 0x41000;
constexpr int PCE_TOC_MAX_ENTRIES = 256;
constexpr uint32_t PCE_ARCADE_RAM = 0x200000;

// CPU registers: the first 48 bytes of the state file.
struct HucRegs {
    uint16_t pc;
    uint8_t a;
    uint8_t p; // C, I, D (and whatever PLP/RTI last loaded)
    uint8_t x;
    uint8_t y;
    uint8_t s;
    uint8_t v_holder; // V = bit 6
    int32_t cycles_per_line;
    int32_t cycles_left;
    uint8_t pending; // 1 IRQ1, 4 timer, 8 IRQ2
    uint8_t saved_flag;
    uint8_t z_holder; // Z set when 0
    uint8_t align19;
    int32_t saved_budget;
    uint8_t n_holder; // N = bit 7
    uint8_t align25[3];
    uint32_t cycle_counter;
    uint8_t trap_switch;
    uint8_t align33[3];
    uint8_t trapped;
    uint8_t mpr[8];
    uint8_t align45[3]; // byte 45 is what TMA #0 reads
};
static_assert(sizeof(HucRegs) == 48, "CPU registers are 48 bytes");
static_assert(offsetof(HucRegs, cycles_left) == 12 && offsetof(HucRegs, pending) == 16 &&
                  offsetof(HucRegs, z_holder) == 18 && offsetof(HucRegs, saved_budget) == 20 &&
                  offsetof(HucRegs, n_holder) == 24 && offsetof(HucRegs, cycle_counter) == 28 &&
                  offsetof(HucRegs, trap_switch) == 32 && offsetof(HucRegs, trapped) == 36 &&
                  offsetof(HucRegs, mpr) == 37,
              "CPU register offsets");

// One video display controller.
struct PceVdc {
    uint16_t sat[256]; // 64 x (Y, X, pattern, attributes)
    uint16_t vram[32768];
    uint16_t reg[32];
    uint16_t increment;
    uint8_t satb_countdown;
    uint8_t selected;
    uint8_t status;
    uint8_t satb_request;
    uint8_t vbl_deferred;
    uint8_t align;
    uint16_t map_height;
    uint16_t map_width;
    uint16_t display_width;
    uint16_t display_height;
    uint16_t unused;
    uint16_t first_line;
    uint16_t last_line;
    uint16_t scroll_ref;
    uint16_t latch[4]; // BXR, BYR, line, latched flag
};
static_assert(sizeof(PceVdc) == 66144, "VDC record");
static_assert(offsetof(PceVdc, vram) == 512 && offsetof(PceVdc, reg) == 66048 &&
                  offsetof(PceVdc, increment) == 66112 && offsetof(PceVdc, status) == 66116 &&
                  offsetof(PceVdc, map_height) == 66120 && offsetof(PceVdc, first_line) == 66130 &&
                  offsetof(PceVdc, latch) == 66136,
              "VDC offsets");

enum : int {
    VDC_MAWR = 0,
    VDC_MARR = 1,
    VDC_VWR = 2,
    VDC_CR = 5,
    VDC_RCR = 6,
    VDC_BXR = 7,
    VDC_BYR = 8,
    VDC_MWR = 9,
    VDC_HSR = 10,
    VDC_HDR = 11,
    VDC_VPR = 12,
    VDC_VDW = 13,
    VDC_VCR = 14,
    VDC_DCR = 15,
    VDC_SOUR = 16,
    VDC_DESR = 17,
    VDC_LENR = 18,
    VDC_SATB = 19,
};

// Sound channel bytes within PceState::psg_channel (8 per channel).
enum : int { PSG_FREQ_LO = 0, PSG_FREQ_HI = 1, PSG_CONTROL = 2, PSG_BALANCE = 3, PSG_NOISE = 5 };

// The whole saved machine.
struct PceState {
    HucRegs regs;
    uint8_t ram[32768];
    uint16_t scanline;
    uint16_t first_unrendered;
    uint16_t vce_address;
    uint8_t vce_control;
    uint8_t align32823;
    uint16_t vce_ram[512];
    uint16_t palette[512];
    uint8_t vpc[8];
    PceVdc vdc[2];
    uint16_t pad_word[5];
    uint8_t unused167178[22];
    uint8_t pad_shift[5];
    uint8_t unused167205[11];
    uint8_t pad_sel;
    uint8_t tap_index;
    uint8_t unused167218[2];
    uint8_t psg_channel[46]; // channel c at 8c; the last channel's two spare bytes are wave 0's
    uint8_t wave[6][32];
    uint8_t wave_index[6];
    uint8_t psg_select;
    uint8_t main_balance;
    uint8_t lfo_freq;
    uint8_t lfo_control;
    uint8_t timer_reload;
    uint8_t timer_enable;
    uint8_t timer_counter;
    uint8_t irq_mask;
    uint8_t irq_status;
    uint8_t align167473[3];
};
static_assert(sizeof(PceState) == PCE_STATE_SIZE, "state file size");
static_assert(
    offsetof(PceState, ram) == 48 && offsetof(PceState, scanline) == 32816 &&
        offsetof(PceState, vce_address) == 32820 && offsetof(PceState, vce_ram) == 32824 &&
        offsetof(PceState, palette) == 33848 && offsetof(PceState, vpc) == 34872 &&
        offsetof(PceState, vdc) == 34880 && offsetof(PceState, pad_word) == 167168 &&
        offsetof(PceState, pad_shift) == 167200 && offsetof(PceState, pad_sel) == 167216 &&
        offsetof(PceState, psg_channel) == 167220 && offsetof(PceState, wave) == 167266 &&
        offsetof(PceState, wave_index) == 167458 && offsetof(PceState, psg_select) == 167464 &&
        offsetof(PceState, timer_reload) == 167468 && offsetof(PceState, irq_status) == 167472,
    "state file offsets");

// Decoded patterns of one controller.
struct PceVdcCache {
    uint32_t tile[2048][8];
    uint8_t tile_dirty[2048];
    uint32_t sprite[512][32]; // 16 rows of (right half, left half)
    uint8_t sprite_dirty[512];
};

// The I/O stand and the pattern caches.
struct PceVideoCache {
    uint8_t io_stand[PCE_BANK_SIZE];
    PceVdcCache vdc[2];
};

// Bank map and clocks, rebuilt at load (not saved).
struct PceMemMap {
    uint8_t* rom; // image after its header
    uint32_t rom_banks;
    uint8_t* bank[256];     // 8 KB banks; the I/O bank holds the stand
    uint8_t* page[8];       // bank base of each 8 KB page of the CPU's space
    uint8_t* write_page[8]; // the same where a write is a plain store, else null
    uint8_t page_bank[8];   // the bank each page was last mapped to
    uint8_t* io;            // the I/O token (the stand)
    uint8_t* open_bank;     // 0xFF bytes for banks with nothing behind them; writes are dropped
    uint8_t* zero_page;     // zero page and stack: the first 512 bytes of work RAM
    uint32_t last_timer_tick;
    uint32_t timer_period;
    int32_t cycles_per_line;
    int skip_frame;
};

// ---- Module records -------------------------------------------------------------------------

struct PceCdDrive;
struct PceArcadeCard;

extern PceState* pce_state;
extern PceMemMap pce_map;
extern PceVideoCache* pce_video_cache;
extern PceCdDrive* pce_cd;
extern PceArcadeCard* pce_arcade;
extern uint8_t* pce_backup_ram;
extern FrameDesc pce_frame_desc;
extern uint16_t* pce_colour_table; // 512 host pixels
extern uint32_t* pce_planar_table; // 65536 entries

// ---- CPU (cpu.cpp) --------------------------------------------------------------------------

void huc_reset(HucRegs* regs);
void huc_map_page(int page, int bank);
uint16_t huc_execute_frame(HucRegs* regs);
// One instruction (t_mode: as after SET); returns its cycles. Nothing else is advanced.
int huc_step(HucRegs* regs, bool t_mode);
void huc_interrupt(HucRegs* regs, int kind);
void huc_check_irq(HucRegs* regs);
// The status byte as pushed (B bit given).
uint8_t huc_pack_p(const HucRegs* regs, bool b_flag);
void huc_unpack_p(HucRegs* regs, uint8_t p);

// ---- Bus, I/O page, timer, interrupts, pads (bus.cpp) ------------------------------------------

int pce_map_rom(uint8_t* rom, uint32_t banks);
uint8_t pce_io_read(uint16_t address);
void pce_io_write(uint16_t address, uint8_t value);
// A ROM write that selects the large-ROM window (ROMs of more than 256 banks).
void pce_rom_window(uint16_t address);
// True when the bank base lies in the card image (not RAM, not the I/O or the 0xFF bank).
bool pce_is_rom_bank(const uint8_t* bank);

// Data reads and writes of the CPU (not fetches, not zero page or stack).
inline uint8_t pce_mem_read(uint16_t address) {
    const uint8_t* bank = pce_map.page[address >> 13];
    if (bank == pce_map.io) return pce_io_read(address);
    return bank[address & 0x1FFF];
}
// Writes to the I/O page, to banks without memory, and to any page of a large ROM.
void pce_mem_write_special(uint16_t address, uint8_t value);
inline void pce_mem_write(uint16_t address, uint8_t value) {
    uint8_t* plain = pce_map.write_page[address >> 13];
    if (plain)
        plain[address & 0x1FFF] = value;
    else
        pce_mem_write_special(address, value);
}
void pce_timer_write(uint16_t address, uint8_t value);
uint8_t pce_timer_read(uint16_t address);
int pce_timer_tick();
void pce_irq_write(uint16_t address, uint8_t value);
uint8_t pce_irq_read(uint16_t address);
void pce_pad_write(uint16_t address, uint8_t value);
uint8_t pce_pad_read(uint16_t address);

// ---- Video (vdc.cpp, render.cpp) ----------------------------------------------------------------

void pce_vdc_write(uint16_t address, uint8_t value);
void pce_vdc_write_selected(int port, uint8_t value);
uint8_t pce_vdc_read(uint16_t address);
void pce_vce_write(uint16_t address, uint8_t value);
uint8_t pce_vce_read(uint16_t address);
void pce_vdc_satb_dma();
int pce_vdc_satb_countdown();
void pce_vdc_decode_tile(int vdc, int tile);
void pce_vdc_decode_sprite(int vdc, int pattern);
void pce_vdc_reset();
void pce_vdc_dirty_all();
void pce_vdc_derive(int vdc);            // map size and width from their registers
uint16_t pce_vdc_increment(uint16_t cr); // the VRAM address step that CR selects
int pce_build_tables();
void pce_free_tables();

int pce_vdc_line_end(HucRegs* regs);
void pce_render_lines(int from, int to);
void pce_render_bg(int from, int to, int vdc, int mode);
void pce_render_sprites(int from, int to, int vdc);
int pce_vdc_sprite0_hit();
void pce_present_frame(int first, int last);
enum : int { PCE_BG_FILL = 0, PCE_BG_OVER = 1, PCE_BG_UNDER = 2 };

// ---- Sound (psg.cpp) ------------------------------------------------------------------------

void pce_psg_write(uint16_t address, uint8_t value);
uint8_t pce_psg_read(uint16_t address);
void pce_psg_catch_up(int channel);
void pce_psg_end_frame();
void pce_psg_finish_channel(int channel, int samples);
void pce_psg_reset();
// A voice's phase: wave position and its fraction, the noise register, level and fraction, and
// how far its sound frame has come (cycles since it began, samples rendered of it).
struct PcePsgPhase {
    uint32_t position;
    uint32_t remainder;
    uint32_t noise_shift;
    uint32_t noise_out;
    uint32_t noise_acc;
    uint32_t frame_age;
    uint32_t rendered;
};
void pce_psg_get_phase(int channel, PcePsgPhase* phase);
// Bounds every part to what the voice holds while it plays.
void pce_psg_set_phase(int channel, const PcePsgPhase* phase);

// ---- CD drive, disc images, arcade card (cd.cpp, arcade.cpp) ------------------------------------

void pce_cd_write(uint16_t address, uint8_t value);
uint8_t pce_cd_read(uint16_t address);
// The drive and arcade card records, allocated zero-filled at every load.
int pce_cd_alloc();
void pce_cd_release();
// The system-card buffer of CD games: kept from the first CD load until close.
void pce_syscard_release();
// The 256 KB CD RAM behind banks 0x68-0x87.
uint8_t* pce_cd_ram();
int pce_toc_parse(int length, const uint8_t* text);
int pce_cd_read_track_file(uint8_t* buffer, uint32_t lba, int count);
int pce_load_image_cd(int length, uint8_t* toc_text);
size_t pce_arcade_size();
void pce_arcade_clear();
void pce_arcade_write(uint16_t address, uint8_t value);
uint8_t pce_arcade_read(uint16_t address);

struct PceTocEntry {
    uint32_t lba;
    uint8_t minutes, seconds, frames, type;
};
extern PceTocEntry pce_toc[PCE_TOC_MAX_ENTRIES];
extern int pce_last_track;

// ---- Driver (driver.cpp) ----------------------------------------------------------------------

int pce_load_image(int size, uint8_t* image);
int pce_start();
void pce_reset();
int pce_run_frame();
void pce_close();
void pce_save_state(StreamHandle stream);
void pce_load_state(StreamHandle stream);
// True when the state file's field list covers all of PceState (for the tests).
bool pce_state_fields_cover_record();
