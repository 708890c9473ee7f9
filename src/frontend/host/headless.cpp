// The headless host: the host interface without a window or a device, for the runner and the
// tests. Frames are copied and counted, pacing runs on a virtual clock that never sleeps, keys
// come from the caller, every pushed sample is captured and CD requests are recorded.
#include "frontend/host/headless.h"

#include <mutex>

#include <zlib.h>

#include "frontend/host/host_shared.h"

namespace {

struct HeadlessState {
    uint32_t keys = 0;
    uint32_t frames = 0;
    bool have_picture = false;
    int picture_w = 0;
    int picture_h = 0;
    std::vector<uint16_t> picture;
    std::vector<int16_t> audio;
    // Sound that is counted and CRC'd instead of stored: the samples of one push at a time.
    bool audio_crc_only = false;
    std::vector<int16_t> audio_scratch;
    uint64_t audio_frames = 0;
    uint32_t audio_crc = 0;
    std::vector<int> cd_log;
    int last_fps = 0;
    uint32_t ticks = 0;
};

HeadlessState& state() {
    static HeadlessState s;
    return s;
}

std::mutex& audio_mutex() {
    static std::mutex m;
    return m;
}

std::mutex& path_mutex() {
    static std::mutex m;
    return m;
}

uint32_t virtual_ticks() {
    return state().ticks;
}
void virtual_delay(uint32_t ms) {
    state().ticks += ms;
}

// CRC-32 of 16-bit values taken little-endian, folded into crc.
uint32_t crc_of_samples(uint32_t crc, const int16_t* samples, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return uint32_t(crc32_z(crc, reinterpret_cast<const Bytef*>(samples), count * 2));
#else
    for (size_t i = 0; i < count; i++) {
        const Bytef bytes[2] = {Bytef(uint16_t(samples[i]) & 0xFF),
                                Bytef(uint16_t(samples[i]) >> 8)};
        crc = uint32_t(crc32_z(crc, bytes, 2));
    }
    return crc;
#endif
}

// Room for the n sample frames of one push: the end of the stored sound, or the scratch whose
// samples the push folds into the CRC afterwards.
int16_t* capture_begin(int n) {
    HeadlessState& s = state();
    std::vector<int16_t>& to = s.audio_crc_only ? s.audio_scratch : s.audio;
    const size_t at = s.audio_crc_only ? 0 : to.size();
    if (n <= 0) return nullptr;
    to.resize(at + size_t(n) * 2);
    return to.data() + at;
}
void capture_end(int n) {
    HeadlessState& s = state();
    if (n <= 0) return;
    if (s.audio_crc_only)
        s.audio_crc = crc_of_samples(s.audio_crc, s.audio_scratch.data(), size_t(n) * 2);
    s.audio_frames += uint64_t(n);
}

// Takes one push: Take is the host's conversion, called with a function that stores frame i.
template <typename Take> void capture(int n, Take take) {
    int16_t* out = capture_begin(n);
    take([out](int i, int16_t l, int16_t r) {
        out[2 * i] = l;
        out[2 * i + 1] = r;
    });
    capture_end(n);
}

// True when the zoom-1 copy of the visible rectangle (picture_w x picture_h, turned when the
// descriptor says so) reads every one of its source pixels from inside the frame buffer.
bool copy_covers_picture(const FrameDesc* desc, int picture_w, int picture_h) {
    if (!desc->pixels) return false;
    if (picture_w == 0 || picture_h == 0) return true;
    if (desc->rotate) {
        // source pixel j x buffer_height + (width - 1 - i): from 0 to the last line's last one
        if (desc->buffer_height < 0) return false;
        const int64_t last =
            static_cast<int64_t>(picture_w - 1) * desc->buffer_height + picture_h - 1;
        return last < HOST_FB_PIXELS;
    }
    if (desc->pitch < 0) return false;
    const int64_t first = static_cast<int64_t>(desc->y_offset) * desc->pitch + desc->x_offset;
    const int64_t end = first + static_cast<int64_t>(picture_h - 1) * desc->pitch + picture_w;
    return first >= 0 && end <= HOST_FB_PIXELS;
}

} // namespace

const HostClock host_platform_clock = {virtual_ticks, virtual_delay};

void host_audio_lock() {
    audio_mutex().lock();
}
void host_audio_unlock() {
    audio_mutex().unlock();
}
void host_cd_path_lock() {
    path_mutex().lock();
}
void host_cd_path_unlock() {
    path_mutex().unlock();
}

// ---- The controls ---------------------------------------------------------------------------

void headless_reset() {
    HeadlessState& s = state();
    s.keys = 0;
    host_latch_clear();
    s.frames = 0;
    s.have_picture = false;
    s.picture_w = 0;
    s.picture_h = 0;
    s.picture.clear();
    s.audio.clear();
    s.audio_crc_only = false;
    s.audio_frames = 0;
    s.audio_crc = 0;
    s.cd_log.clear();
    s.last_fps = 0;
    s.ticks = 0;
    host_pacer_fps = 0; // the next paced frame starts a fresh schedule on the reset clock
}

void headless_set_keys(uint32_t keys) {
    state().keys = keys;
}
void headless_tap_keys(uint32_t keys) {
    host_latch_keys_down(keys);
}
uint32_t headless_frames_presented() {
    return state().frames;
}

bool headless_last_picture(int* width, int* height, std::vector<uint16_t>* pixels) {
    const HeadlessState& s = state();
    if (!s.have_picture) return false;
    if (width) *width = s.picture_w;
    if (height) *height = s.picture_h;
    if (pixels) *pixels = s.picture;
    return true;
}

const std::vector<int16_t>& headless_audio() {
    return state().audio;
}
void headless_clear_audio() {
    HeadlessState& s = state();
    s.audio.clear();
    s.audio_frames = 0;
    s.audio_crc = 0;
}
void headless_audio_crc_only(bool on) {
    state().audio_crc_only = on;
}
uint64_t headless_audio_frames() {
    return state().audio_frames;
}
uint32_t headless_audio_crc() {
    const HeadlessState& s = state();
    // stored sound is CRC'd when asked; counted sound was CRC'd as it came
    if (s.audio_crc_only) return s.audio_crc;
    return crc_of_samples(s.audio_crc, s.audio.data(), s.audio.size());
}
const std::vector<int>& headless_cd_log() {
    return state().cd_log;
}
int headless_last_fps() {
    return state().last_fps;
}
uint32_t headless_ticks() {
    return state().ticks;
}
void headless_set_ticks(uint32_t ms) {
    state().ticks = ms;
}

// ---- The host interface ---------------------------------------------------------------------

int host_video_init() {
    return 1;
}
int host_poll_events() {
    return 0;
}

int host_present_frame(FrameDesc* desc) {
    HeadlessState& s = state();
    int picture_w, picture_h, window_w, window_h;
    if (host_present_layout(desc, &picture_w, &picture_h, &window_w, &window_h))
        host_present_remember(picture_w, picture_h);
    // The visible rectangle only, at zoom 1 and without the border.
    const size_t pixels = static_cast<size_t>(picture_w) * picture_h;
    // pixels the copy leaves out are 0; when it writes them all, the old ones need no clearing
    if (s.picture.size() != pixels || !copy_covers_picture(desc, picture_w, picture_h))
        s.picture.assign(pixels, 0);
    HostSurface surface = {s.picture.data(), picture_w, picture_h, picture_w};
    host_present_copy(desc, 1, 0, &surface);
    s.picture_w = picture_w;
    s.picture_h = picture_h;
    s.have_picture = true;
    s.frames++;
    host_poll_events();
    return 1;
}

ButtonMask host_read_buttons(int, int layout) {
    return host_buttons_from_snapshot(state().keys, layout);
}

int host_pace_frame(int fps) {
    state().last_fps = fps;
    return host_pace_frame_on(fps, host_platform_clock);
}

int host_audio_open() {
    return 1;
}

void host_audio_push_stereo32(int32_t* left, int32_t* right, int n) {
    capture(n, [&](auto put) { host_take_stereo32(left, right, n, put); });
}

void host_audio_push_stereo16(int16_t* left, int16_t* right, int n) {
    capture(n, [&](auto put) { host_take_stereo16(left, right, n, put); });
}

void host_audio_push_mono32(int32_t* samples, int n) {
    capture(n, [&](auto put) { host_take_mono32(samples, n, put); });
}

void host_cd_play_track(int track) {
    state().cd_log.push_back(track);
}
void host_cd_stop() {
    state().cd_log.push_back(-1);
}
