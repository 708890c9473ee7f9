// The Neo Geo Pocket core: the machine's memory block, the video block, and what its units
// (memory, BIOS, timers, video, sound, driver) call in each other.
#pragma once

#include <cstdint>

// ---- Sizes and constants -------------------------------------------------------------------

constexpr uint32_t NGP_RAM_SIZE = 0xC000;   // RAM and I/O, NGP 0x0000-0xBFFF
constexpr uint32_t NGP_PAGE_SIZE = 0x10000; // one fetch page
constexpr uint32_t NGP_CART_MAX = 0x400000; // two 2 MB flash chips
constexpr uint32_t NGP_PAD = 4;             // spare bytes after each region for wide reads
constexpr int NGP_CYCLES_PER_LINE = 515;
constexpr int NGP_LINES_PER_FRAME = 200;
constexpr int NGP_VBLANK_LINE = 152;
constexpr int NGP_SAMPLES_PER_FRAME = 736;
constexpr uint8_t NGP_MODE_COLOR = 0x10;
constexpr uint8_t NGP_BIOS_TRAP_OPCODE = 0x1F;
constexpr int NGP_SCREEN_WIDTH = 160;
constexpr int NGP_SCREEN_HEIGHT = 152;

// Line-latched display registers, in latch order.
enum NgpLineReg : uint8_t {
    NGP_LR_WIN_LEFT,
    NGP_LR_WIN_TOP,
    NGP_LR_WIN_WIDTH,
    NGP_LR_WIN_HEIGHT,
    NGP_LR_WIN_RIGHT,
    NGP_LR_LINE,
    NGP_LR_P1_X,
    NGP_LR_P1_Y,
    NGP_LR_P2_X,
    NGP_LR_P2_Y,
    NGP_LR_SPR_X,
    NGP_LR_SPR_Y,
    NGP_LR_BG,
    NGP_LR_OUTSIDE,
    NGP_LR_NEGATIVE,
    NGP_LR_PRIORITY,
};

struct NgpMemory {
    // NGP 0x0000 upward. A whole fetch page: only 0x0000-0xBFFF is ever written, the rest reads 0.
    uint8_t ram[NGP_PAGE_SIZE + NGP_PAD];
    uint8_t bios[NGP_PAGE_SIZE + NGP_PAD]; // NGP 0xFF0000-0xFFFFFF
    uint8_t line_regs[16];
    uint32_t line_cycles;
    uint8_t timer_counter[4];
    uint32_t prescaler[4];
    uint32_t fix_flag;
    uint32_t dma_source[4];
    uint32_t dma_dest[4];
    uint16_t dma_count[4];
    uint8_t dma_mode[4];
};

struct NgpVideoWork {
    uint8_t palette_dirty; // bit 0 sprites, bit 1 plane 1, bit 2 plane 2
    // Sprite, sprite inverted, plane 1, plane 1 inverted, plane 2, plane 2 inverted.
    uint16_t colors[6][64];
};

extern NgpMemory* ngp_mem;
extern NgpVideoWork* ngp_video;

// The loaded cartridge: a private copy padded with 0xFF to 4 MB (plus NGP_PAD), or null.
extern uint8_t* ngp_cart;
extern uint32_t ngp_cart_size; // bytes of the image that were loaded (at most NGP_CART_MAX)
extern int ngp_load_mode;      // 0 monochrome driver, 1 colour driver, 2 the header's mode byte
extern int ngp_skip_frame;

// ---- Flash save (flash_save.cpp) -----------------------------------------------------------

constexpr uint32_t NGP_FLASH_BLOCK = 0x2000; // the unit in which written flash is kept
constexpr uint32_t NGP_FLASH_BLOCKS = NGP_CART_MAX / NGP_FLASH_BLOCK;
// Nonzero for each block of the cartridge that the game wrote (or that its flash save restored).
extern uint8_t ngp_flash_dirty[NGP_FLASH_BLOCKS];
// Marks the blocks that length bytes from offset touch.
void ngp_flash_mark(uint32_t offset, uint32_t length);
// At load, on the fresh copy of image (ngp_cart, ngp_cart_size bytes): clears the marks and lays
// the game's flash save over the copy when the file is whole and of this image.
void ngp_flash_load(const uint8_t* image);
// At close: writes the marked blocks to the game's flash save (nothing when none is marked).
void ngp_flash_save();

// ---- Memory (memory.cpp) -------------------------------------------------------------------

void ngp_memory_clear();
void ngp_bios_init_ram();
void ngp_reset();
void ngp_after_write(uint32_t address);
// The cartridge header's start address (0 without a cartridge).
uint32_t ngp_start_address();
// BIOS flash service window and its access-fault flag.
void ngp_flash_service_begin();
// Ends the window; returns 1 when an access fell outside the cartridge.
int ngp_flash_service_end();

// ---- BIOS (bios.cpp, font.cpp) -------------------------------------------------------------

extern const uint8_t NGP_FONT[2048];
constexpr uint32_t NGP_FONT_ADDRESS = 0xFF8DCF;
constexpr uint32_t NGP_BIOS_RETI = 0xFF23DF;
constexpr uint32_t NGP_SHUTDOWN_SENTINEL = 0xBAADC0DE;
void ngp_bios_install();

// ---- Timers, interrupts, micro-DMA (timers.cpp) --------------------------------------------

void ngp_tick(int cycles);
// The ticks of up to count successive slices that only count (no line end, no request taken, no
// counter that may reach its compare value): counts them as ngp_tick would and returns how many;
// the next slice is left to ngp_tick. ends[i] is the cycle total of slices 0 to i (one
// slice may have any count; several are each below 0x10000000 and sum below 2^31). While a
// request waits it counts one slice at most, by the processor's level (its registers up to
// date). The totals never fall: no slice has fewer than 0 cycles.
int ngp_tick_uneventful(const int32_t* ends, int count);
// ngp_tick_uneventful(ends, count) applied in advance of the slices it counts: returns how many
// (0 while a request waits). Until ngp_tick_settle, ngp_tick_advance_ran tells how many of their
// slices have run (all of them at first); ngp_tick_settle takes back the ticks of the rest.
// ngp_tick, ngp_tick_uneventful and interrupt requests and entries settle first.
int ngp_tick_uneventful_in_advance(const int32_t* ends, int count);
extern int ngp_tick_advance_ran;
void ngp_tick_settle();
void ngp_timers_reset();
void ngp_dma_reset();
void ngp_dma_transfer(int channel);
// Runs the first channel whose start vector equals code (at most one).
void ngp_dma_trigger(uint8_t code);
// Requests interrupt n (vertical blank 5, sound CPU 6, timers 7-10) at its priority: taken at
// once when the current level accepts it (1), else held until a later tick finds it accepted.
int ngp_request_interrupt(int n);
extern int ngp_hblank_flag;

// ---- Video (video.cpp) ---------------------------------------------------------------------

void ngp_video_latch_line();
void ngp_video_render_line();
void ngp_video_render_line_color();
void ngp_video_render_line_mono();
// Builds the renderer's table of host pixels for the palette RAM values.
void ngp_video_build_flip_table();

// ---- Sound chips and sound CPU (psg.cpp, sound_cpu.cpp) ------------------------------------

struct NgpPsgChip {
    int32_t latched;
    int32_t regs[8]; // tone 0, att 0, tone 1, att 1, tone 2, att 2, noise control, noise att
    int32_t volume[4];
    int32_t period[4]; // 1/65536 of an output sample
    int32_t counter[4];
    int32_t output[4];
    int32_t shift;
    int32_t feedback;
};

void ngp_sound_init(int rate);
const NgpPsgChip* ngp_psg_chip(int chip);
void ngp_psg_write(int chip, uint8_t value); // chip 0 tone chip, 1 noise chip
int32_t ngp_psg_tones_sample();
int32_t ngp_psg_noise_sample();
void ngp_sound_mix(int16_t* left, int16_t* right, int n);
void ngp_dac_write();
constexpr int NGP_TONE_CHIP = 0;
constexpr int NGP_NOISE_CHIP = 1;

uint8_t ngp_sound_cpu_read(uint16_t address);
void ngp_sound_cpu_write(uint16_t address, uint8_t value);
void ngp_sound_cpu_reset();
void ngp_sound_cpu_nmi();
void ngp_sound_cpu_irq();
// Runs the sound CPU for at least n of its cycles; returns the cycles counted.
int ngp_sound_cpu_run(int n);
// Follows NGP 0xB9: 0x55 lets the sound CPU run, and a release after a hold restarts it at 0.
void ngp_sound_cpu_sync();
// Chunks of ngp_sound_cpu_run(n) back to back while the main processor replays its idle loop
// with its registers unapplied (tlcs_idle_unapplied) and its ticks applied in advance
// (ngp_tick_advance_ran): the chunk i (from 0) runs in the main processor's slice first_slice + i.
// The run stops after max_chunks (at most NGP_SOUND_BATCH_MAX), once the counts add up to limit or
// more, or after the chunk that stored to the shared RAM between watch_low and watch_high - 1
// (sound-CPU addresses), to the communication byte while watch_comm is set, or to 0xC000. That
// interrupt request sees tlcs_idle_unapplied at its slice and ngp_tick_advance_ran one less, as the
// slice by slice run would leave them. counts receives each chunk's count, total their sum and done
// how many ran.
constexpr int NGP_SOUND_BATCH_MAX = 32;
struct NgpSoundBatch {
    int n;
    int first_slice;
    int max_chunks;
    int limit;
    uint16_t watch_low, watch_high;
    bool watch_comm;
    int done;
    int total;
    int counts[NGP_SOUND_BATCH_MAX];
};
void ngp_sound_cpu_run_batch(NgpSoundBatch* batch);
// The sound CPU's context (tests set it up and compare it).
struct NgpZ80Context;
NgpZ80Context* ngp_sound_cpu_context();
// While set (the default), the chunks of a batch in which the sound program waits in a loop that
// only reads come from one learned pass of the loop; cleared, every chunk is interpreted. The
// results are the same.
extern bool ngp_sound_cpu_poll_loops_enabled;
// Chunks run from a learned loop since the start (tests see that the loop serves them).
extern uint64_t ngp_sound_cpu_loop_chunks;
// Times a learned loop was kept for other registers in place of being learned again.
extern uint64_t ngp_sound_cpu_loop_reuses;

// ---- Driver (driver.cpp) -------------------------------------------------------------------

int ngp_load_cartridge(int size, const uint8_t* image, int mode);
int ngp_run_frame();
void ngp_close();
void ngp_apply_game_fixes();
