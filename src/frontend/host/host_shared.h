// Pieces shared by the SDL host and the headless host: the presentation copy and window sizing,
// the button layouts, the frame pacer's schedule, the two sample rings and the CD-audio decoder.
// Each host supplies the few platform services declared at the end (clock, audio lock, path lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "frontend/host/host.h"

// ---- Presentation ---------------------------------------------------------------------------

// A destination for the presentation copy: pixels of one display format, pitch counted in
// pixels.
template <typename Pixel> struct HostSurfaceOf {
    Pixel* pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
};
using HostSurface = HostSurfaceOf<uint16_t>;
using HostSurface32 = HostSurfaceOf<uint32_t>;

constexpr int HOST_WINDOW_BORDER = 10;

// The picture size and zoom index for which the window was last sized (all 0 at start).
extern int host_window_w;
extern int host_window_h;
extern int host_window_scale;

// Turns a WonderSwan picture upright when its game is vertical, then gives the picture size
// (turned where it is shown turned) and the window size for it at the current zoom. Returns 1
// when the window must be re-sized (picture size or zoom differ from the remembered ones).
int host_present_layout(FrameDesc* desc, int* picture_w, int* picture_h, int* window_w,
                        int* window_h);
// Remembers the size and zoom the window now has (after a successful mode change).
void host_present_remember(int picture_w, int picture_h);
// Copies the visible picture of desc into the surface, border pixels in from its top-left
// corner, at the given zoom (the turned picture is always copied at zoom 1). Pixels that would
// fall outside the surface's inner area or outside the frame buffer are skipped.
void host_present_copy(const FrameDesc* desc, int zoom, int border, HostSurface* surface);
// The same copy into a surface of another format: each picture pixel is looked up once in table
// (indexed by its 15 colour bits) and the value written zoom x zoom times.
void host_present_copy_mapped(const FrameDesc* desc, int zoom, int border, HostSurface* surface,
                              const uint16_t* table);
void host_present_copy_mapped(const FrameDesc* desc, int zoom, int border, HostSurface32* surface,
                              const uint32_t* table);
// The display's value of every RGB555 colour for a true-colour format given by its masks: each
// 5-bit component widened to 8 bits by a shift of 3, then cut to the mask's width and moved to
// its place (the conversion the media library applies to a 15-bit picture on such a display).
void host_pixel_table(uint32_t red_mask, uint32_t green_mask, uint32_t blue_mask,
                      uint32_t table[32768]);

// ---- Keyboard -------------------------------------------------------------------------------

// Pad bits of a layout for a key state (HostKey bits); vertical selects the second WonderSwan
// column. A layout outside 0-5 gives 0.
ButtonMask host_layout_buttons(uint32_t keys, int layout, int vertical);
// The whole of host_read_buttons over a key state: pad bits, Escape, the function-key requests
// and the F9 zoom step.
ButtonMask host_buttons_from_keys(uint32_t keys, int layout);
// Keys (HostKey bits) seen going down between two reads: a tap shorter than a frame counts once,
// at the next read.
void host_latch_keys_down(uint32_t keys);
void host_latch_clear();
// host_buttons_from_keys over the snapshot with the latched keys added; the latch is emptied.
ButtonMask host_buttons_from_snapshot(uint32_t keys, int layout);

// ---- Pacing ---------------------------------------------------------------------------------

// A millisecond clock: the tick count and a delay. The pacer runs on whichever it is given.
struct HostClock {
    uint32_t (*ticks)();
    void (*delay)(uint32_t ms);
};

void host_pacer_init_on(FramePacer* pacer, const HostClock& clock);
void host_pacer_wait_on(FramePacer* pacer, const HostClock& clock);
// host_pace_frame on a given clock (the shared pacer and host_pacer_fps).
int host_pace_frame_on(int fps, const HostClock& clock);

// ---- Sound rings ----------------------------------------------------------------------------

// A ring of stereo 16-bit frames with one producer and one consumer. The producer writes ahead of
// its write index and publishes it inside the audio lock; the consumer advances read.
template <int FRAMES> struct SampleRing {
    static constexpr int kFrames = FRAMES;
    int16_t samples[FRAMES * 2];
    std::atomic<int32_t> write;
    std::atomic<int32_t> read;
};

template <int FRAMES> int host_ring_queued(int32_t write, int32_t read) {
    if (write == read) return 0;
    if (write > read) return write - read;
    return write - read + FRAMES;
}

using AudioRing = SampleRing<AUDIO_RING_FRAMES>;
using CdRing = SampleRing<CD_RING_FRAMES>;
extern AudioRing host_audio_ring;
extern CdRing host_cd_ring;

// The clipping and zeroing of the three push formats: put(i, left, right) receives each frame of
// the batch and the caller's first n entries are zeroed.
template <typename Put> void host_take_stereo32(int32_t* left, int32_t* right, int n, Put put) {
    for (int i = 0; i < n; i++) {
        put(i, host_audio_clip16(left[i]), host_audio_clip16(right[i]));
        left[i] = 0;
        right[i] = 0;
    }
}
template <typename Put> void host_take_stereo16(int16_t* left, int16_t* right, int n, Put put) {
    for (int i = 0; i < n; i++) {
        put(i, left[i], right[i]);
        left[i] = 0;
        right[i] = 0;
    }
}
template <typename Put> void host_take_mono32(int32_t* samples, int n, Put put) {
    for (int i = 0; i < n; i++) {
        int16_t s = host_audio_clip16(samples[i]);
        put(i, s, s);
        samples[i] = 0;
    }
}

// The pushes into the emulation ring, with the publish-or-drop rule.
void host_ring_push_stereo32(int32_t* left, int32_t* right, int n);
void host_ring_push_stereo16(int16_t* left, int16_t* right, int n);
void host_ring_push_mono32(int32_t* samples, int n);
// Both ring indices to 0 and the emulation ring to silence.
void host_audio_ring_reset();
// The device callback's work: one block of length bytes from the emulation ring (or silence),
// with the CD ring mixed on top. Runs inside the audio lock.
void host_audio_render(uint8_t* block, int length);
int host_cd_fill();

// ---- CD audio -------------------------------------------------------------------------------

constexpr int MP3_BUFFER_SIZE = 16 * 1024 * 1024;
extern const char HOST_CD_UNLOADED[]; // "unloaded"

// Builds the track file path for an image path into out (size bytes): the file beside the image
// (fe_path_beside) named by the track number's last two digits with ".mp3". Returns 0 when the
// result does not fit (out emptied) or the track is negative.
int host_cd_build_path(const char* image_path, int track, char* out, int size);
// The shared track path, copied and compared only under the path lock.
void host_cd_set_path(const char* path);
int host_cd_path_unloaded();
// 1 when the shared path is path.
int host_cd_path_is(const char* path);
// Sets "unloaded" if the shared path is still path (the request served), else leaves it.
void host_cd_path_done(const char* path);
void host_cd_get_path(char* out, int size);
// Decoder's sample conversion: fixed point (28 fraction bits) to 16 bits, rounded and clamped.
int16_t host_mp3_scale(int32_t sample);
// Reads a track file whole (up to MP3_BUFFER_SIZE bytes) and decodes it into the CD ring, over
// and over, until the shared path is no longer path (a stop or another track). A file that
// cannot be read decodes nothing.
void host_cd_decode_file(const char* path);
// One pass of the CD-audio thread: waits until a track is asked for, reads and decodes it into
// the CD ring until a stop or another track is asked for, then sets the path back to "unloaded"
// unless another track waits.
void host_cd_serve_request();
// The CD-audio thread's body: host_cd_serve_request forever, after setting "unloaded".
int host_cd_thread(void* unused);

// ---- Services each host supplies ------------------------------------------------------------

extern const HostClock host_platform_clock;
void host_audio_lock();
void host_audio_unlock();
void host_cd_path_lock();
void host_cd_path_unlock();
