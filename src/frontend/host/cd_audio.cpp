// CD-audio tracks: the track path shared with the CD drive core, and the decoding of whole MPEG
// audio files into the CD ring, which the device callback mixes into the output.
#include "frontend/host/host_shared.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mad.h>
#include <mutex>
#include <thread>

#include "frontend/frontend.h"

const char HOST_CD_UNLOADED[] = "unloaded";

namespace {

// The shared track path: "unloaded" when nothing is to play. Only touched under the path lock.
char host_cd_track_path[FE_PATH_SIZE] = "unloaded";

// A track plays over and over until stopped.
constexpr int host_cd_repeat = 1;

struct Mp3Input {
    const char* path; // the track being decoded: decoding ends when another one is asked for
    const unsigned char* data;
    unsigned long length; // bytes still to hand over; 0: the input is exhausted
    unsigned long size;   // the whole file, handed over again on every repeat
    int handed;           // the buffer has been handed over at least once
    int decoded;          // frames decoded since the buffer was last handed over
};

// A play request wakes the CD-audio thread, which otherwise sleeps: nothing can arrive but a
// request, so it does not poll.
// Both live until the process ends and are never destroyed: the thread still waits on them when
// the program returns from main, and destroying a condition that has a waiter blocks.
std::mutex& request_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::condition_variable& request_signal() {
    static std::condition_variable* c = new std::condition_variable;
    return *c;
}

void sleep_ms(int ms) {
    if (ms <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

enum mad_flow host_mp3_input(void* data, struct mad_stream* stream) {
    Mp3Input* input = static_cast<Mp3Input*>(data);
    // A file without any decodable frame never reaches the output callback: a stop request must
    // end the decoding here too, and a pass that found nothing waits a little before the next.
    if (!host_cd_path_is(input->path) || input->length == 0) return MAD_FLOW_STOP;
    if (input->handed && input->decoded == 0) sleep_ms(1);
    mad_stream_buffer(stream, input->data, input->size);
    input->handed = 1;
    input->decoded = 0;
    if (!host_cd_repeat) input->length = 0;
    return MAD_FLOW_CONTINUE;
}

enum mad_flow host_mp3_output(void* data, struct mad_header const*, struct mad_pcm* pcm) {
    Mp3Input* input = static_cast<Mp3Input*>(data);
    input->decoded++;
    if (!host_cd_path_is(input->path)) return MAD_FLOW_STOP;
    const int n = std::min<int>(pcm->length, 1152);
    CdRing& ring = host_cd_ring;
    // Wait for room without holding any lock; a stop request also ends the wait.
    while (host_ring_queued<CD_RING_FRAMES>(ring.write.load(std::memory_order_relaxed),
                                            ring.read.load(std::memory_order_acquire)) >=
           CD_RING_FRAMES - n) {
        if (!host_cd_path_is(input->path)) return MAD_FLOW_STOP;
        // The ring holds about a second: a millisecond's sleep keeps it full without spinning.
        sleep_ms(1);
    }
    int32_t position = ring.write.load(std::memory_order_relaxed);
    const bool stereo = pcm->channels >= 2;
    for (int i = 0; i < n; i++) {
        // The decoder's channel order is reversed; a mono sample goes to both channels.
        int16_t first = host_mp3_scale(pcm->samples[0][i]);
        int16_t second = stereo ? host_mp3_scale(pcm->samples[1][i]) : first;
        ring.samples[position * 2] = second;
        ring.samples[position * 2 + 1] = first;
        position = (position + 1) % CD_RING_FRAMES;
    }
    host_audio_lock();
    ring.write.store(position, std::memory_order_release);
    host_audio_unlock();
    return MAD_FLOW_CONTINUE;
}

enum mad_flow host_mp3_error(void* data, struct mad_stream*, struct mad_frame*) {
    if (!host_cd_path_is(static_cast<Mp3Input*>(data)->path)) return MAD_FLOW_STOP;
    return MAD_FLOW_CONTINUE;
}

} // namespace

int host_cd_build_path(const char* image_path, int track, char* out, int size) {
    if (track < 0) return 0;
    const char name[] = {
        char('0' + track / 10 % 10), char('0' + track % 10), '.', 'm', 'p', '3', '\0'};
    return fe_path_beside(image_path, name, out, size) ? 1 : 0;
}

void host_cd_set_path(const char* path) {
    host_cd_path_lock();
    std::snprintf(host_cd_track_path, sizeof host_cd_track_path, "%s", path);
    host_cd_path_unlock();
    // Taking the request lock between the change and the signal means a waiter either sees the
    // new path or is already waiting when the signal comes.
    { std::lock_guard<std::mutex> lock(request_mutex()); }
    request_signal().notify_all();
}

int host_cd_path_is(const char* path) {
    host_cd_path_lock();
    int same = std::strcmp(host_cd_track_path, path) == 0;
    host_cd_path_unlock();
    return same;
}

int host_cd_path_unloaded() {
    return host_cd_path_is(HOST_CD_UNLOADED);
}

void host_cd_path_done(const char* path) {
    host_cd_path_lock();
    if (std::strcmp(host_cd_track_path, path) == 0)
        std::snprintf(host_cd_track_path, sizeof host_cd_track_path, "%s", HOST_CD_UNLOADED);
    host_cd_path_unlock();
}

void host_cd_get_path(char* out, int size) {
    if (!out || size <= 0) return;
    host_cd_path_lock();
    std::snprintf(out, static_cast<size_t>(size), "%s", host_cd_track_path);
    host_cd_path_unlock();
}

int16_t host_mp3_scale(int32_t sample) {
    int64_t s = static_cast<int64_t>(sample) + 4096;
    if (s < -0x10000000) s = -0x10000000;
    if (s > 0x0FFFFFFF) s = 0x0FFFFFFF;
    return static_cast<int16_t>(s >> 13);
}

void host_cd_decode_file(const char* path) {
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(MP3_BUFFER_SIZE));
    unsigned long length = 0;
    // A buffer that could not be allocated is treated like a file that cannot be opened.
    if (buffer) {
        // A regular file only: a FIFO in a track's place would hold this thread at its open.
        const int fd = host_open(path, 0);
        if (fd >= 0) {
            const int got = host_read(fd, buffer, MP3_BUFFER_SIZE);
            if (got > 0) length = static_cast<unsigned long>(got);
            host_close(fd);
        }
    }
    if (length > 0) {
        Mp3Input input = {path, buffer, length, length, 0, 0};
        struct mad_decoder decoder;
        mad_decoder_init(&decoder, &input, host_mp3_input, nullptr, nullptr, host_mp3_output,
                         host_mp3_error, nullptr);
        mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
        mad_decoder_finish(&decoder);
    }
    std::free(buffer);
}

void host_cd_serve_request() {
    {
        std::unique_lock<std::mutex> lock(request_mutex());
        request_signal().wait(lock, [] { return !host_cd_path_unloaded(); });
    }
    char path[FE_PATH_SIZE];
    host_cd_get_path(path, sizeof path);
    host_cd_decode_file(path);
    // a track asked for while this one played is served next, not forgotten
    host_cd_path_done(path);
}

int host_cd_thread(void*) {
    host_cd_set_path(HOST_CD_UNLOADED);
    for (;;)
        host_cd_serve_request();
    return 0;
}
