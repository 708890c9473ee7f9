// The SDL window: opening it, sizing it to the picture and the zoom, presenting each frame, and
// the window events.
#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "frontend/host/host_shared.h"

namespace {

constexpr Uint32 MODE_FLAGS = SDL_HWSURFACE | SDL_DOUBLEBUF;
static_assert(MODE_FLAGS == 0x40000001u, "hardware surface with double buffering");
constexpr int MODE_BITS = 15;

SDL_Surface* host_screen;

} // namespace

int host_video_init() {
    if (SDL_Init(0xFFFF) < 0) std::exit(1);
    host_screen = SDL_SetVideoMode(512, 272, MODE_BITS, MODE_FLAGS);
    if (!host_screen) {
        std::fprintf(stderr, "Unable to set 512x272 video: %s\n", SDL_GetError());
        std::exit(1);
    }
    return 1;
}

int host_poll_events() {
    SDL_Event event;
    if (SDL_PollEvent(&event) && event.type == SDL_QUIT) _exit(0);
    return 0;
}

int host_present_frame(FrameDesc* desc) {
    int picture_w, picture_h, window_w, window_h;
    if (host_present_layout(desc, &picture_w, &picture_h, &window_w, &window_h)) {
        SDL_Surface* screen = SDL_SetVideoMode(window_w, window_h, MODE_BITS, MODE_FLAGS);
        if (screen) {
            host_screen = screen;
            host_present_remember(picture_w, picture_h);
        } else {
            // The mode change failed: keep whatever surface SDL still has (none skips frames),
            // and try again at the next frame.
            host_screen = SDL_GetVideoSurface();
        }
    }
    SDL_Surface* screen = host_screen;
    if (screen && screen->format && screen->format->BytesPerPixel == 2) {
        bool locked = false;
        bool ready = true;
        if (SDL_MUSTLOCK(screen)) {
            locked = SDL_LockSurface(screen) == 0;
            ready = locked;
        }
        if (ready && screen->pixels) {
            HostSurface surface = {static_cast<uint16_t*>(screen->pixels), screen->w, screen->h,
                                   screen->pitch / 2};
            host_present_copy(desc, host_scale + 1, HOST_WINDOW_BORDER, &surface);
        }
        if (locked) SDL_UnlockSurface(screen);
        SDL_Flip(screen);
    }
    host_poll_events();
    return 1;
}
