// The WonderSwan machine: its record (also a state-file layout), the render cache, and the
// module state shared by the bus, display, sound and driver units.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frontend/host/host.h"

// The sound unit's running state; seventeen 32-bit values in state files.
struct WsSoundState {
    int32_t noise_acc, noise_lfsr, noise_bit, noise_rate;
    int32_t sweep_freq, sweep_time, sweep_step, sweep_reload, sweep_counter;
    int32_t wave_pos[4];   // 0-31
    int32_t wave_phase[4]; // 0-440999
};
static_assert(sizeof(WsSoundState) == 68, "WsSoundState is a state-file layout");

constexpr int WS_RAM_SIZE = 0x10000;
constexpr int WS_CART_EEPROM_SIZE = 2048;
constexpr int WS_CART_SRAM_SIZE = 0x40000;
constexpr int WS_SPRITES = 128;

struct WsMachine {
    char tag_ram[4]; // "*RAM"
    uint8_t ram[WS_RAM_SIZE];
    char tag_io[4]; // "*I/O"
    uint8_t ports[256];
    char tag_spr[4]; // "*SPR"
    uint8_t sprite_count;
    // The 12 pad bits read at the end of the last frame (ws_buttons), low byte first: a state
    // file replays the keys held when it was saved. Older files hold 0 here: no key held.
    uint8_t pad_bits[2];
    uint8_t reserved_spr;
    uint8_t sprite_latch[WS_SPRITES * 4];
    uint8_t video_mode; // 0, 4, 6 or 7
    char tag_snd[4];    // "*SND"
    uint8_t reserved_snd[3];
    WsSoundState sound;
    char tag_e2p[4]; // "@E2P"
    uint8_t cart_eeprom[WS_CART_EEPROM_SIZE];
    char tag_sram[4]; // "@RAM"
    uint8_t cart_sram[WS_CART_SRAM_SIZE];
};
static_assert(offsetof(WsMachine, ram) == 4 && offsetof(WsMachine, ports) == 65544 &&
                  offsetof(WsMachine, sprite_count) == 65804 &&
                  offsetof(WsMachine, pad_bits) == 65805 &&
                  offsetof(WsMachine, sprite_latch) == 65808 &&
                  offsetof(WsMachine, video_mode) == 66320 &&
                  offsetof(WsMachine, tag_snd) == 66321 && offsetof(WsMachine, sound) == 66328 &&
                  offsetof(WsMachine, tag_e2p) == 66396 &&
                  offsetof(WsMachine, cart_eeprom) == 66400 &&
                  offsetof(WsMachine, tag_sram) == 68448 && offsetof(WsMachine, cart_sram) == 68452,
              "WsMachine is a state-file layout");

// Decoded tiles and palette colours, rebuilt only when video memory or palette ports change.
struct WsRenderCache {
    uint32_t palette_dirty;
    uint8_t tiles[1024][64];
    uint8_t tiles_hflip[1024][64];
    uint8_t tile_dirty[1024];
    uint16_t shades[16];
    uint16_t colours[16][16];
    uint16_t shade_pool[8];
    // The latched sprites on each visible line, in table order; rebuilt after each latch.
    uint8_t sprite_lines_valid;
    uint8_t line_sprite_count[144];
    uint8_t line_sprites[144][128];
};

constexpr int WS_CYCLES_PER_LINE = 256;
constexpr int WS_LINES_PER_FRAME = 159;
constexpr int WS_FRAME_RATE = 75;
constexpr int WS_SAMPLES_PER_FRAME = 588;
constexpr int WS_MIN_IMAGE_SIZE = 0x10000;

extern WsMachine* ws_machine;
extern WsRenderCache* ws_render_cache;
extern uint8_t* ws_banks[16];
extern uint8_t* ws_image;
extern int ws_image_size;
extern uint32_t ws_sram_mask;
extern uint32_t ws_eeprom_mask;
extern uint8_t ws_internal_eeprom[1024];
extern ButtonMask ws_buttons;
extern int ws_rtc_count;
extern int ws_line;
// Port A0h reports a colour console (bit 1) unless the cartridge footer marks a monochrome game:
// programs written for the monochrome console stop on a colour one.
extern uint8_t ws_colour_console;
extern FrameDesc ws_frame_desc;
extern int8_t ws_wave_cache[4][32];

// Bus (bus.cpp); the CPU's bus calls are declared in v30.h.
void ws_bus_map_initial();
// Writes ports 00h-C8h from their reset values through ws_port_write.
void ws_ports_reset();
// Recomputes colour i (0-255) from its palette-RAM word.
void ws_palette_ram_colour(int i);

// Display (display.cpp).
void ws_build_lcd_shades(int tint);
void ws_set_video_mode(uint8_t v);
void ws_invalidate_render_caches();
const uint16_t* ws_get_palette(int p);
const uint8_t* ws_get_tile_row(int tile, int row, int vflip, int hflip, int bank);
void ws_render_line(int render);
void ws_latch_sprites();
// Flags raised by video-memory writes.
void ws_mark_shades(int port, uint8_t v);

// Sound (sound.cpp).
void ws_sound_render(int first, int end, int position);
void ws_sound_end_frame();
void ws_sound_dma_step();
// The sample position of the current display line.
inline int ws_sound_position() {
    return ws_line * 3722 / 1000;
}
