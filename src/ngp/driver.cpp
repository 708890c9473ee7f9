// Neo Geo Pocket driver: registration, cartridge load with the per-game fixes, the 200-line frame
// with both processors, sound hand-over, the pad, and close (which keeps the written flash). No
// state files.
//
// How a frame runs
//
// The plain case. A frame is 200 lines (NGP 0x8009 counts them) of at least 515 main-CPU cycles,
// each run in slices. A slice is tlcs_execute(32): whole instructions until 32 cycles or more
// have gone, returning the count c. If NGP 0xB9 holds 0x55 after the slice (the main CPU may set
// or clear it) and the line's sound budget (twice the sound CPU's cycles so far in this line) is
// below 515, the sound CPU then runs one chunk, ngp_sound_cpu_run(16): at least 16 Z80 cycles.
// Then ngp_tick(c) moves the time base on: the line counter (whose end draws the line and counts
// the next, with the vertical blank from line 152), the four timers with their interrupts and
// micro-DMA, and the requests that wait for the interrupt level. The tick's line counter and the
// frame loop's line total grow by the same cycles, so the tick ends its line on the loop's last
// slice of that line. With tlcs_idle_enabled cleared every slice runs so.
//
// Three fast paths stand on that; each leaves the machine byte for byte as the plain slices do.
//
// 1. The recorded idle loop (tlcs900h.cpp). A short loop that comes back to its head in the state
//    it left and only touches RAM bytes that keep their values (a wait for the vertical blank or
//    for the sound CPU) is recorded over one pass, begun at a backward jump of at most 64 bytes;
//    from then on tlcs_execute replays the pass's recorded cycle counts and register states
//    instead of interpreting it. It assumes that the registers, the watched RAM bytes and the
//    loop's code keep their recorded values: the bus reports every access while it records, a
//    store to them or an interrupt entry (tlcs_idle_spoil) ends the replay, and tlcs_execute
//    checks them again before replaying. tlcs_idle_in_loop tells that the last slice ended in the
//    loop. Pinned by the driver tests IdleLoop...EndsAsInterpreting and
//    FramesWithIdleReplayEndAsInterpreted (frames with the replay against frames without it).
// 2. Idle slices alone (idle_alone in ngp_run_frame). After a slice that ended in the loop, ran no
//    sound CPU beside it and whose tick only counted (ngp_tick_uneventful: no line end, no
//    request taken, no timer that may match), the rest of the line's slices whose ticks would
//    only count go at once: tlcs_idle_ends gives their cycle totals without running them,
//    ngp_tick_uneventful counts them (in closed form, timers.cpp) and tlcs_idle_skip moves the
//    loop on; the first slice whose tick does more, the line's end at the latest, is ticked in
//    full and ends the run. It assumes that nothing but the main CPU acts, which holds while the
//    sound CPU is held or its budget spent. Pinned by IdleLoopSlicesAtOnceEndAsSliceBySlice,
//    UneventfulTicksAtOnceMatchTickByTick and the timer test UneventfulSlicesMatchTickByTick.
// 3. Idle slices beside the sound CPU (idle_slices_beside_sound_cpu). After a slice beside the
//    sound CPU that ended in the loop, with the loop still holding after the chunk, the line's
//    next slices only run the sound CPU: the main CPU's cycles are looked up
//    (tlcs_idle_ends_unapplied) and its registers left behind (tlcs_idle_unapplied counts the
//    slices gone), the ticks that would only count are applied in advance
//    (ngp_tick_uneventful_in_advance; ngp_tick_settle takes back those of slices that did not
//    run), and the sound CPU's chunks run back to back in one batch (ngp_sound_cpu_run_batch),
//    which serves the chunks of a learned poll loop of the sound program from a table
//    (sound_cpu.cpp). It assumes that only the sound CPU acts: it writes nothing but its shared
//    RAM, the communication byte and the chips, so the main CPU's loop is checked again only
//    after a chunk that stored to its watched RAM or code. It ends at the first tick that does more
//    than count, at an interrupt request of the sound CPU (which brings the registers and the ticks
//    to its slice first), when the budget is spent, or when the loop no longer holds. Pinned by
//    IdleLoopBesideTheSoundCpu...EndsAsInterpreting, IdleLoopDisturbedBySoundCpuEndsAsInterpreting,
//    SoundCpuChunksAtOnceEndAsChunkByChunk, the timer tests
//    TicksInAdvanceTakenBackMatchTheTicksThatRan and HeldRequestSeesTheLevelOfUnappliedRegisters,
//    and the sound-idle tests (learned loops against the interpreter).
//
// Outside the frame loop the renderer keeps each sprite-free line with all it was drawn from and
// copies it while every input holds, and draws colour tile rows through per-palette byte tables
// once a palette has held for enough rows (video.cpp; pinned by the NgpVideoFast tests against
// the plain renderer); the main CPU reads plain memory pages and stores to the work RAM past the
// bus calls (tlcs_data_pages; pinned by PlainPagesAndStoresMatchTheBus). The games test holds the
// picture and sound CRCs of real images, the samples and the busy cartridge with all of them on.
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

// The slices of a line beside the running sound CPU while the main processor stays in its
// recorded idle loop, each what tlcs_execute(32), the sound CPU's chunk (while its budget
// lasts) and ngp_tick would do (fast path 3 above). The main processor's cycles are looked up and
// its registers left unapplied; the ticks of the line that only count are applied in advance, so
// that a slice only runs the sound CPU, and the chunks of the slices run back to back. Only the
// sound CPU acts meanwhile: it writes nothing but its shared RAM, the communication byte and the
// chips, so the watched RAM and the loop's code are compared only after a chunk that stored where
// they lie; and its interrupt request brings the registers and the ticks to the present first
// (those of its slice, before the slice's tick). The first tick that does more than count (the
// line end at the latest) runs in full and ends the batch. Leaves the registers and the ticks
// applied and *in_loop as the slice by slice loop leaves it.
void idle_slices_beside_sound_cpu(int* total_out, int* budget_out, bool* in_loop) {
    const int32_t* ends = tlcs_idle_ends_unapplied(32);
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
    const int uneventful = ngp_tick_uneventful_in_advance(ends, count);
    // The slices whose chunks may run: the uneventful ones and the one after them.
    const int last = uneventful < count ? uneventful + 1 : count;
    int k = 0; // slices gone
    bool holds = true;
    while (k < last && budget < NGP_CYCLES_PER_LINE) {
        batch.first_slice = k + 1;
        batch.max_chunks = last - k;
        batch.limit = (NGP_CYCLES_PER_LINE - budget + 1) / 2;
        tlcs_idle_unapplied = k + 1;
        ngp_tick_advance_ran = k;
        ngp_sound_cpu_run_batch(&batch);
        budget += 2 * batch.total;
        k += batch.done;
        if (!tlcs_idle_unapplied) {
            // An interrupt request in slice k: its tick follows.
            ngp_tick(ends[k - 1] - (k > 1 ? ends[k - 2] : 0));
            *in_loop = tlcs_idle_in_loop && tlcs_idle_holds();
            *total_out = start + ends[k - 1];
            *budget_out = budget;
            return;
        }
        if (reached && k <= uneventful && !tlcs_idle_holds()) {
            holds = false;
            break;
        }
    }
    if (holds && uneventful < count) {
        k = uneventful + 1;
        tlcs_idle_unapplied = k;
        ngp_tick_advance_ran = uneventful;
        tlcs_idle_settle();
        ngp_tick(ends[uneventful] - (uneventful ? ends[uneventful - 1] : 0));
        *in_loop = tlcs_idle_in_loop && tlcs_idle_holds();
    } else {
        // The loop changed, or (never: the line end does more than count) every slice only
        // counted.
        if (holds) k = count;
        tlcs_idle_unapplied = k;
        ngp_tick_advance_ran = k;
        ngp_tick_settle();
        tlcs_idle_settle();
        *in_loop = holds;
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
    // a cartridge holds at least its header (start address, catalogue, mode byte, title)
    if (!image || size < 0x30) return 0;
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
    // Beside the running sound CPU: the last slice ended in the recorded idle loop, and neither
    // the sound CPU nor the tick since has entered an interrupt or changed the watched RAM or
    // the loop's code (fast path 3). It holds across a line's start when the line number written
    // there leaves the watched RAM as it was.
    bool idle_beside_sound = false;
    for (int line = 0; line < NGP_LINES_PER_FRAME; ++line) {
        io[0x8009] = static_cast<uint8_t>(line);
        ngp_mem->line_cycles = 0;
        if (idle_beside_sound) idle_beside_sound = tlcs_idle_holds();
        int sound_budget = 0, total = 0;
        // The main processor stays in its recorded idle loop and the last slice changed nothing
        // but the counters (no sound CPU, a tick that only counted): fast path 2.
        bool idle_alone = false;
        while (total < NGP_CYCLES_PER_LINE) {
            if (idle_alone) {
                // The last slice ran no sound CPU, so its gate was shut or its budget spent, and
                // neither a replay nor a tick that only counts changes them. Every slice of this
                // line that the tick would only count goes at once; then the one it does not, in
                // full.
                int count = (NGP_CYCLES_PER_LINE - total + 31) / 32;
                if (count > TLCS_IDLE_MAX_SLICES) count = TLCS_IDLE_MAX_SLICES;
                const int32_t* ends = tlcs_idle_ends(32);
                int uneventful = ngp_tick_uneventful(ends, count);
                int32_t before = uneventful ? ends[uneventful - 1] : 0;
                total += before;
                if (uneventful == count) {
                    tlcs_idle_skip(32, uneventful);
                    continue;
                }
                tlcs_idle_skip(32, uneventful + 1);
                tlcs_idle_settle();
                idle_alone = false;
                const int c = ends[uneventful] - before;
                ngp_tick(c);
                total += c;
                continue;
            }
            if (idle_beside_sound && io[0xB9] == 0x55 && sound_budget < NGP_CYCLES_PER_LINE) {
                idle_slices_beside_sound_cpu(&total, &sound_budget, &idle_beside_sound);
                continue;
            }
            // The plain slice.
            const int c = tlcs_execute(32);
            idle_beside_sound = false;
            total += c;
            // The gate is read after the slice, which may have opened or shut it.
            if (io[0xB9] == 0x55 && sound_budget < NGP_CYCLES_PER_LINE) {
                sound_budget += 2 * ngp_sound_cpu_run(16);
                ngp_tick(c);
                idle_beside_sound = tlcs_idle_in_loop && tlcs_idle_holds();
                continue;
            }
            if (tlcs_idle_in_loop) {
                // A slice in the loop whose tick only counts starts fast path 2.
                int32_t end = c;
                idle_alone = ngp_tick_uneventful(&end, 1) != 0;
                if (idle_alone) continue;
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
