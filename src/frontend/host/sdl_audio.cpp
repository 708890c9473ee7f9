// The SDL audio device, its callback and lock, and the CD-audio thread with its path lock.
#include <SDL.h>
#include <cstdio>
#include <cstdlib>

#include "frontend/frontend.h"
#include "frontend/host/host_shared.h"

namespace {

void host_audio_callback(void*, Uint8* block, int length) {
    host_audio_render(block, length);
}

SDL_mutex* path_mutex() {
    static SDL_mutex* mutex = SDL_CreateMutex();
    return mutex;
}

void host_cd_start_thread() {
    SDL_CreateThread(host_cd_thread, nullptr);
}

} // namespace

void host_audio_lock() {
    SDL_LockAudio();
}
void host_audio_unlock() {
    SDL_UnlockAudio();
}

void host_cd_path_lock() {
    if (SDL_mutex* m = path_mutex()) SDL_mutexP(m);
}

void host_cd_path_unlock() {
    if (SDL_mutex* m = path_mutex()) SDL_mutexV(m);
}

int host_audio_open() {
    SDL_AudioSpec wanted = {};
    wanted.freq = AUDIO_RATE;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = AUDIO_BLOCK_FRAMES;
    wanted.callback = host_audio_callback;
    wanted.userdata = nullptr;
    // Without an "obtained" record SDL converts to the format asked for. No usable device is a
    // failure of the program, said on standard error (SDL_AUDIODRIVER=dummy runs without one).
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0 || SDL_OpenAudio(&wanted, nullptr) < 0) {
        std::fprintf(stderr, "Unable to open audio: %s\n", SDL_GetError());
        SDL_Quit();
        std::exit(1);
    }
    path_mutex();
    host_cd_start_thread();
    host_audio_ring_reset();
    SDL_PauseAudio(0);
    return 1;
}

void host_audio_push_stereo32(int32_t* left, int32_t* right, int n) {
    host_ring_push_stereo32(left, right, n);
}

void host_audio_push_stereo16(int16_t* left, int16_t* right, int n) {
    host_ring_push_stereo16(left, right, n);
}

void host_audio_push_mono32(int32_t* samples, int n) {
    host_ring_push_mono32(samples, n);
}

void host_cd_play_track(int track) {
    char path[FE_BUILD_PATH_SIZE];
    if (host_cd_build_path(fe_image_path(), track, path, sizeof path)) host_cd_set_path(path);
}

void host_cd_stop() {
    host_cd_set_path(HOST_CD_UNLOADED);
}
