// The SDL keyboard snapshot and the millisecond clock of the SDL host.
#include <SDL.h>

#include "frontend/host/host_shared.h"

namespace {

struct KeyBit {
    SDLKey key;
    uint32_t bit;
};

constexpr KeyBit KEY_BITS[] = {
    {SDLK_d, HOST_KEY_D},       {SDLK_s, HOST_KEY_S},           {SDLK_F1, HOST_KEY_F1},
    {SDLK_F2, HOST_KEY_F2},     {SDLK_UP, HOST_KEY_UP},         {SDLK_DOWN, HOST_KEY_DOWN},
    {SDLK_LEFT, HOST_KEY_LEFT}, {SDLK_RIGHT, HOST_KEY_RIGHT},   {SDLK_w, HOST_KEY_W},
    {SDLK_a, HOST_KEY_A},       {SDLK_ESCAPE, HOST_KEY_ESCAPE}, {SDLK_F5, HOST_KEY_F5},
    {SDLK_F6, HOST_KEY_F6},     {SDLK_F7, HOST_KEY_F7},         {SDLK_F9, HOST_KEY_F9},
};

uint32_t sdl_ticks() {
    return SDL_GetTicks();
}
void sdl_delay(uint32_t ms) {
    SDL_Delay(ms);
}

} // namespace

uint32_t host_sdl_key_bit(int key) {
    for (const KeyBit& k : KEY_BITS)
        if (k.key == key) return k.bit;
    return 0;
}

const HostClock host_platform_clock = {sdl_ticks, sdl_delay};

ButtonMask host_read_buttons(int, int layout) {
    // The events are read here too, once a frame even when a driver presents nothing: the key
    // state follows them, and a window close or SIGTERM arrives as one.
    host_poll_events();
    int count = 0;
    const Uint8* state = SDL_GetKeyState(&count);
    uint32_t keys = 0;
    if (state)
        for (const KeyBit& k : KEY_BITS)
            if (k.key < count && state[k.key]) keys |= k.bit;
    return host_buttons_from_snapshot(keys, layout);
}

int host_pace_frame(int fps) {
    return host_pace_frame_on(fps, host_platform_clock);
}
