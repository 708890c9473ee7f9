// Neo Geo Pocket driver: registration, cartridge load with the per-game fixes, the 200-line frame
// with both processors, sound hand-over, the pad, and close (which keeps the written flash). No
// state files.
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"

namespace {

// A replay of 32 cycles runs at least 32: a line holds no more slices than this.
static_assert((NGP_CYCLES_PER_LINE + 31) / 32 <= TLCS_IDLE_MAX_SLICES, "a line's slices at once");

int16_t sound_left[NGP_SAMPLES_PER_FRAME];
int16_t sound_right[NGP_SAMPLES_PER_FRAME];
char ngp_title[13];

inline uint16_t header_catalogue() {
    return static_cast<uint16_t>(ngp_cart[0x20] | ngp_cart[0x21] << 8);
}
inline uint8_t header_sub_catalogue() {
    return ngp_cart[0x22];
}

// Patches a byte of the loaded image (never the padding after it).
void patch(uint32_t at, uint8_t value) {
    if (at < ngp_cart_size) ngp_cart[at] = value;
}

void ngp_read_header() {
    for (int i = 0; i < 12; ++i) {
        uint8_t c = ngp_cart[0x24 + i];
        ngp_title[i] = (c < 0x20 || c > 0x7F) ? ' ' : static_cast<char>(c);
    }
    ngp_title[12] = 0;
    ngp_apply_game_fixes();
    // The header log records nothing.
    fe_nop_hook(header_catalogue(), header_sub_catalogue(), ngp_cart[0x23], ngp_start_address());
}

// "ngp" names both kinds of cartridge: the header's mode byte chooses the console.
int ngp_load_image_by_header(int size, uint8_t* image) {
    return ngp_load_cartridge(size, image, 2);
}
int ngp_load_image_color(int size, uint8_t* image) {
    return ngp_load_cartridge(size, image, 1);
}
int ngp_start() {
    return 1;
}

// The slices of a line beside the running sound CPU while the main processor rests in its
// recorded idle loop, each what tlcs_execute(32), the sound CPU's chunk (while its budget
// lasts) and ngp_tick would do. The main processor's cycles are looked up and its registers left
// lagging; the quiet ticks of the line go ahead at once, so that a slice only runs the sound
// CPU, and the chunks of the slices run back to back. Only the sound CPU acts meanwhile: it
// writes nothing but its shared RAM, the communication byte and the chips, so the watched RAM
// and the loop's code are compared only after a chunk that stored where they lie; and its
// interrupt request brings the registers and the ticks to the present first (those of its
// slice, before the slice's tick). The first tick that is not quiet (the line end at the latest)
// runs in full and ends the batch. Leaves the registers settled, the ticks applied and *replay
// as the slice by slice loop leaves it.
void replay_beside_sound_cpu(int* total_out, int* budget_out, bool* replay) {
    const int32_t* ends = tlcs_idle_lag_ends(32);
    NgpSoundBatch batch;
    batch.n = 16;
    batch.watch_low = 0;
    batch.watch_high = tlcs_idle_watches(0x7000, 0x8000) ? 0x1000 : 0;
    batch.watch_comm = tlcs_idle_watches(0xBC, 0xBD);
    const bool reached = batch.watch_high || batch.watch_comm;
    const int start = *total_out;
    int budget = *budget_out;
    int count = (NGP_CYCLES_PER_LINE - start + 31) / 32;
    if (count > TLCS_IDLE_MAX_SLICES) count = TLCS_IDLE_MAX_SLICES;
    const int quiet = ngp_tick_ahead(ends, count);
    // The slices whose chunks may run: the quiet ones and the one after them.
    const int last = quiet < count ? quiet + 1 : count;
    int k = 0; // slices gone
    bool holds = true;
    while (k < last && budget < NGP_CYCLES_PER_LINE) {
        batch.first_slice = k + 1;
        batch.max_chunks = last - k;
        batch.limit = (NGP_CYCLES_PER_LINE - budget + 1) / 2;
        tlcs_idle_lag = k + 1;
        ngp_tick_done = k;
        ngp_sound_cpu_run_batch(&batch);
        budget += 2 * batch.total;
        k += batch.done;
        if (!tlcs_idle_lag) {
            // An interrupt request in slice k: its tick follows.
            ngp_tick(ends[k - 1] - (k > 1 ? ends[k - 2] : 0));
            *replay = tlcs_idle_rest && tlcs_idle_holds();
            *total_out = start + ends[k - 1];
            *budget_out = budget;
            return;
        }
        if (reached && k <= quiet && !tlcs_idle_holds()) {
            holds = false;
            break;
        }
    }
    if (holds && quiet < count) {
        k = quiet + 1;
        tlcs_idle_lag = k;
        ngp_tick_done = quiet;
        tlcs_idle_settle();
        ngp_tick(ends[quiet] - (quiet ? ends[quiet - 1] : 0));
        *replay = tlcs_idle_rest && tlcs_idle_holds();
    } else {
        // The loop changed, or (never: the line end is not quiet) every slice was quiet.
        if (holds) k = count;
        tlcs_idle_lag = k;
        ngp_tick_done = k;
        ngp_tick_settle();
        tlcs_idle_settle();
        *replay = holds;
    }
    *total_out = start + ends[k - 1];
    *budget_out = budget;
}

} // namespace

void ngp_register() {
    fe_register_driver(SYSTEM_NGP, "ngp", ngp_load_image_by_header, ngp_run_frame, ngp_close,
                       ngp_start, nullptr, nullptr);
    fe_register_driver(SYSTEM_NGPC, "ngc", ngp_load_image_color, ngp_run_frame, ngp_close,
                       ngp_start, nullptr, nullptr);
    fe_register_driver(SYSTEM_NGPC, "npc", ngp_load_image_color, ngp_run_frame, ngp_close,
                       ngp_start, nullptr, nullptr);
}

void ngp_apply_game_fixes() {
    struct Pair {
        uint16_t catalogue;
        uint8_t sub;
    };
    static const Pair render_first[] = {{89, 5},  {149, 36}, {100, 31}, {2, 8},   {57, 14},
                                        {133, 8}, {148, 4},  {105, 21}, {48, 26}, {102, 241},
                                        {102, 2}, {1, 10},   {35, 21}};
    uint16_t cat = header_catalogue();
    uint8_t sub = header_sub_catalogue();
    ngp_mem->fix_flag = 0;
    for (const Pair& p : render_first)
        if (p.catalogue == cat && p.sub == sub) ngp_mem->fix_flag = 1;
    if (cat == 0 && sub == 16) patch(0x23, 0x10);
    if (cat == 4660 && sub == 161) patch(0x23, 0x10);
    if (cat == 51 && sub == 33) patch(0x23, 0x00);
    if (cat == 65 && (sub == 5 || sub == 6))
        for (uint32_t at = 0x8F0; at <= 0x8FB; ++at)
            patch(at, 0);
    if (cat == 97 && sub == 4) {
        patch(0x1F, 0xFF);
        patch(0x8DDF8, 0xF0);
    }
}

int ngp_load_cartridge(int size, const uint8_t* image, int mode) {
    if (size < 0 || (size > 0 && !image)) return 0;
    host_init_frame_desc(256, 256, &host_frame_desc, CONSOLE_NGP);
    host_frame_desc.x_offset = 0;
    host_frame_desc.y_offset = 0;
    host_frame_desc.width = NGP_SCREEN_WIDTH;
    host_frame_desc.height = NGP_SCREEN_HEIGHT;
    if (!ngp_video) ngp_video = static_cast<NgpVideoWork*>(fe_zalloc(sizeof(NgpVideoWork)));
    if (!ngp_mem) ngp_mem = static_cast<NgpMemory*>(fe_zalloc(sizeof(NgpMemory)));
    if (!ngp_cart) ngp_cart = static_cast<uint8_t*>(fe_zalloc(NGP_CART_MAX + NGP_PAD));
    if (!ngp_video || !ngp_mem || !ngp_cart) {
        ngp_close();
        return 0;
    }
    // A private copy padded with 0xFF: reads, fetch pages and flash writes never pass it.
    ngp_cart_size = static_cast<uint32_t>(size) < NGP_CART_MAX ? uint32_t(size) : NGP_CART_MAX;
    std::memset(ngp_cart, 0xFF, NGP_CART_MAX + NGP_PAD);
    if (ngp_cart_size) std::memcpy(ngp_cart, image, ngp_cart_size);
    ngp_flash_load(image);
    ngp_load_mode = mode;
    ngp_skip_frame = 0;
    ngp_memory_clear();
    ngp_sound_init(AUDIO_RATE);
    ngp_bios_install();
    ngp_apply_game_fixes();
    ngp_read_header();
    ngp_reset();
    ngp_video_build_flip_table();
    return 1;
}

int ngp_run_frame() {
    if (!ngp_mem) return 1;
    uint8_t* io = ngp_mem->ram;
    ngp_skip_frame = host_pace_frame(60);
    io[0x8010] = 0;
    // Beside the running sound CPU: the last slice ended in a replay of the loop, and neither
    // the sound CPU nor the tick since has entered an interrupt or changed the watched RAM or
    // the loop's code, so this slice replays on by its looked-up cycle count. It holds across a
    // line's start when the line number written there leaves the watched RAM as it was.
    bool replay = false;
    for (int line = 0; line < NGP_LINES_PER_FRAME; ++line) {
        io[0x8009] = static_cast<uint8_t>(line);
        ngp_mem->line_cycles = 0;
        if (replay) replay = tlcs_idle_holds();
        int sound_budget = 0, total = 0;
        // While the main processor rests in its recorded idle loop and a slice changes nothing
        // but the counters (no sound CPU, a quiet tick), the next slice replays on without
        // checking the loop again.
        bool rest = false;
        while (total < NGP_CYCLES_PER_LINE) {
            if (rest) {
                // The last slice ran no sound CPU, so its gate was shut or its budget spent, and
                // neither a replay nor a quiet tick changes them. Every slice of this line that
                // the tick would only count goes at once; then the one it does not, in full.
                int count = (NGP_CYCLES_PER_LINE - total + 31) / 32;
                if (count > TLCS_IDLE_MAX_SLICES) count = TLCS_IDLE_MAX_SLICES;
                const int32_t* ends = tlcs_idle_ends(32);
                int quiet = ngp_tick_quiet_run(ends, count);
                int32_t before = quiet ? ends[quiet - 1] : 0;
                total += before;
                if (quiet == count) {
                    tlcs_idle_skip(32, quiet);
                    continue;
                }
                tlcs_idle_skip(32, quiet + 1);
                tlcs_idle_settle();
                rest = false;
                const int c = ends[quiet] - before;
                ngp_tick(c);
                total += c;
                continue;
            }
            if (replay && io[0xB9] == 0x55 && sound_budget < NGP_CYCLES_PER_LINE) {
                replay_beside_sound_cpu(&total, &sound_budget, &replay);
                continue;
            }
            const int c = tlcs_execute(32);
            replay = false;
            total += c;
            // The gate is read after the slice, which may have opened or shut it.
            if (io[0xB9] == 0x55 && sound_budget < NGP_CYCLES_PER_LINE) {
                sound_budget += 2 * ngp_sound_cpu_run(16);
                ngp_tick(c);
                replay = tlcs_idle_rest && tlcs_idle_holds();
                continue;
            }
            if (tlcs_idle_rest) {
                // A slice that the tick only counts leaves the processor resting in its loop.
                int32_t end = c;
                rest = ngp_tick_quiet_run(&end, 1) != 0;
                if (rest) continue;
            }
            ngp_tick(c);
        }
    }
    tlcs_idle_settle();
    ngp_tick_settle();
    if (host_sound_enabled()) {
        ngp_sound_mix(sound_left, sound_right, NGP_SAMPLES_PER_FRAME);
        host_audio_push_stereo16(sound_left, sound_right, NGP_SAMPLES_PER_FRAME);
    }
    ButtonMask buttons = host_read_buttons(0, CONSOLE_NGP);
    io[0x6F82] = static_cast<uint8_t>(buttons);
    return (buttons & BUTTON_QUIT) ? 1 : 0;
}

void ngp_close() {
    ngp_flash_save();
    fe_free_if(ngp_video);
    fe_free_if(ngp_mem);
    fe_free_if(ngp_cart);
    ngp_video = nullptr;
    ngp_mem = nullptr;
    ngp_cart = nullptr;
    ngp_cart_size = 0;
    tlcs_build_fetch_map(nullptr, nullptr, nullptr);
}
