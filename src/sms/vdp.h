// The video display processor of the Master System and the Game Gear: registers and memories
// behind the control and data ports, the V and H counters, line and frame interrupts, and a line
// renderer into 16-bit host pixels.
#pragma once

#include <cstddef>
#include <cstdint>

struct SmsVdp {
    uint8_t vram[16384];
    uint8_t cram[64]; // 32 one-byte entries (Master System) or 32 two-byte entries (Game Gear)
    uint8_t regs[16];
    uint8_t status; // bit 7 frame, bit 6 sprite overflow, bit 5 sprite collision
    uint8_t latch;
    uint8_t pending;
    uint8_t read_buffer;
    uint8_t code;
    uint8_t line_flag; // 1 once the line counter has run out, until the status port is read
    uint16_t address;  // 14 bits used
    int32_t name_base;
    int32_t sprite_base;
    int32_t line; // 0-261
    int32_t line_counter;
    int32_t sprite_limit; // 1: at most eight sprites a line
};
static_assert(sizeof(SmsVdp) == 16492, "VDP record layout");
static_assert(offsetof(SmsVdp, address) == 16470 && offsetof(SmsVdp, name_base) == 16472,
              "VDP record layout");

using SmsBgDrawer = void (*)(int line);

struct SmsView {
    int first_column;
    SmsBgDrawer drawer;
    int last_line;     // first line not drawn
    uint8_t* line_out; // 256 bytes, with 8 writable bytes on each side
    int last_column;
    int tiles_dirty;
    int first_line;
};

// Where the picture goes: frame pixels, visible size, pitch in pixels, bits per pixel.
struct SmsOutput {
    uint16_t* pixels;
    int width;
    int height;
    int pitch;
    int bits_per_pixel;
};

extern SmsVdp sms_vdp;
extern SmsView sms_view;
extern SmsOutput sms_output;
// The line of palette indexes, inside a store with 8 spare bytes on each side that whole tiles
// clipped at the line's edges may spill into.
extern uint8_t (&sms_line_buffer)[256];
extern uint8_t sms_tile_dirty[512];
extern uint16_t sms_palette16[32];
// The fixed colours of the older display modes, twice over (indexed as sms_palette16 is).
extern uint16_t sms_legacy_palette16[32];

void sms_vdp_init();
void sms_vdp_reset();
void sms_vdp_ctrl_write(uint32_t value);
void sms_vdp_data_write(uint32_t value);
uint32_t sms_vdp_status_read();
uint32_t sms_vdp_data_read();
uint32_t sms_vdp_read_vcounter();
// The line cycle at which the running CPU slice's budget runs out (227 but for a line's first
// instruction); the H counter reads the position in the line from it and the budget left.
extern int sms_vdp_slice_end;
uint32_t sms_vdp_read_hcounter();
// Raises the line's flags and counts the line counter down; returns nonzero when the interrupt
// line is then to be high. It does not drive the line: the frame loop does, once the line's first
// instruction has run.
int sms_vdp_line_event();
void sms_vdp_render_line(int line);
void sms_vdp_build_mix_table();
void sms_vdp_reset_view();
void sms_vdp_set_palette_entry(int index);
// The host pixel of a Master System colour byte (--BBGGRR).
uint16_t sms_vdp_colour(uint32_t c);
void sms_vdp_update_tile_cache();
void sms_vdp_draw_bg_sms(int line);
void sms_vdp_draw_bg_gg(int line);
void sms_vdp_draw_sprites(int line);
void sms_vdp_line_to_pixels(int line);
// Graphic I and II (register 0 bit 2 clear): draws one of lines 0-191 into out (256 colour
// indexes 0-15, the backdrop where nothing is drawn or the mode is not one of the two) and returns
// the sprite status bits it found.
uint8_t sms_vdp_draw_legacy(int line, uint8_t* out);
void sms_vdp_build_legacy_palette();
// Drives the interrupt line from the frame and line flags and their enables.
void sms_vdp_update_irq();
// Nonzero while a raised flag has its enable set.
int sms_vdp_irq_wanted();
// Table bases from registers 2 and 5.
void sms_vdp_recompute_bases();
// Forgets which sprites fall on which line (after a change of the Y table made other than
// through the data port).
void sms_vdp_sprites_changed();
// Marks every line to be drawn again (after a change made other than through the ports).
void sms_vdp_picture_changed();
// Every tile dirty and the palette rebuilt (after a state load).
void sms_vdp_refresh_caches();
