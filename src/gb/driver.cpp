// The Game Boy drivers ("sgb", "gb", "gbc"): loading and power-on, the reset values of the
// registers, the frame loop of 154 lines that interleaves the CPU with the LCD modes, and the
// hand-over of picture, sound and buttons to the host.
#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "gb/gb.h"

// Re-read from host_frame_desc after each present, so the renderer always writes into whatever
// pixel buffer the descriptor holds at that moment; it stays null until a cartridge load sets it.
uint16_t* gb_draw_ptr;

namespace {

constexpr int SERIAL_LOG_SIZE = 0x10000;
// One byte beyond the log's capacity, so the terminator still fits when all 0x10000 bytes are
// used.
char serial_text[SERIAL_LOG_SIZE + 1];
int serial_length;

int gb_load_image(int size, uint8_t* image) {
    return gb_load_cartridge(size, image);
}
int gb_load_image_sgb(int size, uint8_t* image) {
    return gb_load_cartridge(size, image);
}
int gb_start() {
    gb_reset();
    return 1;
}

void gb_present_frame() {
    host_present_frame(&host_frame_desc);
    gb_draw_ptr = host_frame_desc.pixels;
}

void gb_clear_frame() {
    if (!gb_draw_ptr) return;
    // Clears the whole 256 by 256 buffer that gb_load_cartridge sets up, not only the 160 by 144
    // view.
    for (int i = 0; i < 256 * 256; i++)
        gb_draw_ptr[i] = 0;
}

void draw_line(int render) {
    // A line is drawn only when the frame is rendered and sgb_mask_mode is 0; otherwise the buffer
    // keeps its previous contents.
    if (render && sgb_mask_mode == 0) gb_lcd_render_line(gb_draw_ptr, gb_io.ly);
}

void set_mode(int mode) {
    // The mode sits in the low two bits of STAT; the interrupt-enable bits and the coincidence bit
    // are kept.
    gb_io.stat = uint8_t((gb_io.stat & ~3) | mode);
}

} // namespace

void gb_register() {
    fe_register_driver(SYSTEM_SGB, "sgb", gb_load_image_sgb, gb_run_frame, gb_close, gb_start,
                       gb_load_state, gb_save_state);
    fe_register_driver(SYSTEM_GB, "gb", gb_load_image, gb_run_frame, gb_close, gb_start,
                       gb_load_state, gb_save_state);
    fe_register_driver(SYSTEM_GBC, "gbc", gb_load_image, gb_run_frame, gb_close, gb_start,
                       gb_load_state, gb_save_state);
}

// The header model picks the hardware type, palette set and render mode together: for example,
// model 2 gives hardware 2, palette set 13 and render mode 2, while any value other than 2 or 3
// falls back to hardware 2, palette set 0 and render mode 1.
void gb_select_model() {
    switch (gb_cart.header_model) {
    case 3:
        gb_cart.hardware_type = 3;
        gb_palette_set = 13;
        gb_render_mode = 3;
        break;
    case 2:
        gb_cart.hardware_type = 2;
        gb_palette_set = 13;
        gb_render_mode = 2;
        break;
    default:
        gb_cart.hardware_type = 2;
        gb_palette_set = 0;
        gb_render_mode = 1;
        break;
    }
    gb_lcd_set_palette_set(gb_palette_set);
}

int gb_load_cartridge(int size, uint8_t* image) {
    gb_cheat_alloc();
    host_init_frame_desc(256, 256, &host_frame_desc, CONSOLE_GB);
    host_frame_desc.width = 160;
    host_frame_desc.height = 144;
    // The visible 160 columns start 48 pixels in, which is (256 - 160) / 2.
    host_frame_desc.x_offset = 48;
    host_frame_desc.y_offset = 0;
    host_frame_desc.rotate = 0;
    gb_draw_ptr = host_frame_desc.pixels;
    gb_power_on();
    serial_length = 0;
    serial_text[0] = 0;
    // On failure, 0 is returned before any battery RAM is read.
    if (!gb_cart_load(image, size)) return 0;
    if (const int n = gb_cart_battery_bytes()) fe_load_save(fe_sram_path(), gb_cart_ram(), n);
    // Reset again now that the header is loaded, so gb_select_model sees the new cartridge's
    // model.
    gb_reset();
    return 1;
}

void gb_power_on() {
    gb_lcd_reset();
    gb_cart_unload();
    gb_apu_init();
    gb_mbc_reset();
    gb_cpu_build_flag_tables();
    sgb_reset();
    gb_cheat_clear();
    gb_apu_reset();
    gb_mbc_reset();
    gb_clear_joypad();
    gb_reset();
    gb_link_connected = 0;
}

// The model is selected first, then the I/O registers take their start values: LCDC 0x91 has bit 7
// set (LCD on), and LY starts at 0x99, which is 153.
void gb_reset() {
    gb_select_model();
    gb_io.sc = gb_io.div = gb_io.tima = gb_io.tma = gb_io.tac = 0;
    gb_io.lcdc = 0x91;
    gb_io.stat = gb_io.scy = gb_io.scx = 0;
    gb_io.ly = 0x99;
    gb_io.lyc = 0;
    gb_io.bgp = 0xFC;
    gb_io.obp0 = gb_io.obp1 = 0xFF;
    gb_io.wy = gb_io.wx = 0;
    gb_io.if_ = gb_io.ie = 0;
    // IF and IE are cleared just before this, so the interrupt line is recomputed with nothing
    // pending.
    gb_cpu_update_irq_line();
    gb_cpu_reset();
    gb_lcd_reset_counters();
    gb_apu_reset();
    gb_mbc_reset();
    sgb_reset();
    gb_clear_joypad();
    gb_clear_frame();
}

namespace {

// The frame as the CPU runs it: 154 lines, each cut into slices at its mode changes. next_slice
// does the work due at the end of one slice and returns the clocks of the next (-1 once line 153
// is done), so that the CPU can run the whole frame in one call.
enum FrameStep { LINE_START, MODE_3, MODE_0, VBLANK_START, LINE_153_TOP, LINE_153_REST, LINE_END };
int frame_line;
FrameStep frame_step;
int frame_render;

// Writes LY, clears the mode and coincidence bits, and returns the clocks of the line's first
// slice. With the LCD off (LCDC bit 7 clear), the line is a bare 456 clocks with no mode changes
// and no interrupts.
int32_t start_line() {
    gb_io.ly = uint8_t(frame_line);
    gb_io.stat &= uint8_t(~7);
    frame_step = LINE_END;
    if (!(gb_io.lcdc & 0x80)) return 456;
    if (gb_io.lyc == gb_io.ly) {
        gb_io.stat |= 4;
        if (gb_io.stat & 0x40) gb_cpu_request_interrupt(GB_IRQ_STAT);
    }
    if (frame_line < 144) {
        set_mode(2);
        if (gb_io.stat & 0x20) gb_cpu_request_interrupt(GB_IRQ_STAT);
        frame_step = MODE_3;
        // A visible line totals 80 clocks of mode 2, 169 of mode 3 and 207 of mode 0, which is
        // 456.
        return 80;
    }
    set_mode(1);
    if (frame_line == 144) {
        frame_step = VBLANK_START;
        return 72;
    }
    if (frame_line == 153) {
        frame_step = LINE_153_TOP;
        return 80;
    }
    return 456;
}

int32_t next_slice() {
    switch (frame_step) {
    case LINE_START: return start_line();
    case MODE_3:
        set_mode(3);
        frame_step = MODE_0;
        return 169;
    case MODE_0:
        // During H-blank DMA, the block is copied before the line is drawn and mode 0 is set
        // afterwards; this path requests no mode-0 STAT interrupt.
        if (gb_hdma_active) {
            gb_hdma_block();
            draw_line(frame_render);
            set_mode(0);
        } else {
            set_mode(0);
            draw_line(frame_render);
            if (gb_io.stat & 0x08) gb_cpu_request_interrupt(GB_IRQ_STAT);
        }
        frame_step = LINE_END;
        return 207;
    case VBLANK_START:
        gb_cpu_request_interrupt(GB_IRQ_VBLANK);
        if (gb_io.stat & 0x10) gb_cpu_request_interrupt(GB_IRQ_STAT);
        frame_step = LINE_END;
        return 376;
    case LINE_153_TOP:
        gb_io.ly = 0;
        frame_step = LINE_153_REST;
        return 376;
    case LINE_153_REST: gb_io.ly = 153; break;
    case LINE_END: break;
    }
    if (++frame_line == 154) return -1;
    return start_line();
}

} // namespace

void gb_emulate_frame(int render) {
    gb_lcd_frame_start();
    // With the LCD off, the first 144 rows of the buffer are filled with 0xFFFF, since no line
    // will be drawn.
    if (!(gb_io.lcdc & 0x80) && gb_draw_ptr)
        for (int i = 0; i < 144 * 256; i++)
            gb_draw_ptr[i] = 0xFFFF;
    frame_line = 0;
    frame_step = LINE_START;
    frame_render = render;
    gb_cpu_run(next_slice);
    if (host_sound_enabled()) {
        // The mixer takes right then left, while the host takes left then right; both handle 736
        // samples per frame.
        gb_apu_mix_frame(host_mix_right16, host_mix_left16, 736);
        host_audio_push_stereo16(host_mix_left16, host_mix_right16, 736);
    }
    if (render) gb_present_frame();
}

int gb_run_frame() {
    int late = host_pace_frame(60);
    // A late frame is still emulated but neither drawn nor presented.
    gb_emulate_frame(late == 0);
    // Buttons are read after the frame, so they take effect in the next one.
    gb_set_joypad(host_read_buttons(0, CONSOLE_GB));
    return int(gb_joypad & BUTTON_QUIT ? 1 : 0);
}

void gb_close() {
    if (const int n = gb_cart_battery_bytes()) fe_keep_save(fe_sram_path(), gb_cart_ram(), n);
    gb_cheat_free();
}

// ---- Link-port log for the runner ---------------------------------------------------------

void gb_serial_log(uint8_t byte) {
    // Once the log is full, further bytes are dropped.
    if (serial_length >= SERIAL_LOG_SIZE) return;
    serial_text[serial_length++] = char(byte);
    serial_text[serial_length] = 0;
}

const char* gb_serial_text() {
    return serial_text;
}

void gb_runner_report(GbRunnerEmit emit) {
    // Twice the log size, because each newline becomes two characters; for example, "OK\n"
    // followed by byte 0x01 is emitted as OK\n written with a literal backslash, and the control
    // byte is dropped.
    static char escaped[2 * SERIAL_LOG_SIZE + 1];
    if (!emit) return;
    int out = 0;
    for (int i = 0; i < serial_length; i++) {
        const unsigned char c = static_cast<unsigned char>(serial_text[i]);
        if (c == '\n') {
            escaped[out++] = '\\';
            escaped[out++] = 'n';
        } else if (c >= 0x20 && c < 0x7F) {
            escaped[out++] = char(c);
        }
    }
    escaped[out] = 0;
    emit("serial", escaped);
}
