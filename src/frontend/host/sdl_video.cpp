// The SDL window: opening it, sizing it to the picture and the zoom, presenting each frame into
// whatever pixel format the surface really has, and the window events.
#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/host_shared.h"
#include "frontend/host/prompt.h"

// The HostKey bit of an SDL key, or 0 (sdl_input.cpp).
uint32_t host_sdl_key_bit(int key);

namespace {

constexpr Uint32 MODE_FLAGS = SDL_HWSURFACE | SDL_DOUBLEBUF;
static_assert(MODE_FLAGS == 0x40000001u, "hardware surface with double buffering");
constexpr int MODE_BITS = 15;
// Every subsystem but the timer and the audio: the timer's thread wakes every millisecond (the
// tick count and the delay that pacing uses work without it), and the audio is started by
// host_audio_open, which reports its failure.
constexpr Uint32 INIT_FLAGS = 0xFFFFu & ~Uint32(SDL_INIT_TIMER | SDL_INIT_AUDIO);
constexpr char NO_DISPLAY[] =
    "No display: set DISPLAY, or SDL_VIDEODRIVER to choose a video driver\n";

SDL_Surface* host_screen;
// Bits per pixel asked of every mode change: 15, or 16 where the driver cannot give 15.
int host_mode_bits = MODE_BITS;

// Video drivers that draw characters into the terminal instead of opening a window.
bool is_text_mode_driver(const char* name) {
    return name && (std::strcmp(name, "aalib") == 0 || std::strcmp(name, "caca") == 0);
}

// SDL 1.2's dummy driver allocates bits / 8 bytes per pixel (one for a 15-bit mode) while the
// surface's format says two: ask it for 16 bits instead.
int mode_bits_for_driver() {
    char name[32] = "";
    SDL_VideoDriverName(name, sizeof name);
    return std::strcmp(name, "dummy") == 0 ? 16 : MODE_BITS;
}

// True when the surface's pixels can be written as its format and pitch describe them.
bool surface_usable(const SDL_Surface* s) {
    return s && s->pixels && s->format && s->format->BytesPerPixel >= 1 &&
           s->format->BytesPerPixel <= 4 && s->w > 0 && s->h > 0 &&
           s->pitch >= s->w * s->format->BytesPerPixel;
}

bool is_rgb555(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 2 && f->Rmask == 0x7C00 && f->Gmask == 0x03E0 && f->Bmask == 0x001F;
}

// Presentation into a surface of another format: the picture is copied at 15 bits into a
// staging area of the surface's size, then each pixel is mapped through a table built for the
// surface's format.
struct Converter {
    std::vector<uint16_t> staging;
    std::vector<Uint32> table; // RGB555 -> the surface's pixel value
    SDL_PixelFormat format = {};
    bool built = false;

    void build(const SDL_PixelFormat* f) {
        SDL_PixelFormat key = *f;
        key.palette = nullptr; // the masks and shifts decide the table
        if (built && std::memcmp(&format, &key, sizeof format) == 0) return;
        format = key;
        table.resize(32768);
        for (int p = 0; p < 32768; p++) {
            const Uint8 r = Uint8((p >> 10 & 31) << 3 | (p >> 12 & 7));
            const Uint8 g = Uint8((p >> 5 & 31) << 3 | (p >> 7 & 7));
            const Uint8 b = Uint8((p & 31) << 3 | (p >> 2 & 7));
            table[p] = SDL_MapRGB(const_cast<SDL_PixelFormat*>(f), r, g, b);
        }
        built = true;
    }

    void present(const FrameDesc* desc, SDL_Surface* s) {
        build(s->format);
        const size_t pixels = static_cast<size_t>(s->w) * s->h;
        if (staging.size() != pixels) staging.assign(pixels, 0);
        HostSurface surface = {staging.data(), s->w, s->h, s->w};
        host_present_copy(desc, host_scale + 1, HOST_WINDOW_BORDER, &surface);
        const int bpp = s->format->BytesPerPixel;
        for (int y = HOST_WINDOW_BORDER; y < s->h - HOST_WINDOW_BORDER; y++) {
            Uint8* out = static_cast<Uint8*>(s->pixels) + static_cast<size_t>(y) * s->pitch;
            const uint16_t* in = staging.data() + static_cast<size_t>(y) * s->w;
            for (int x = HOST_WINDOW_BORDER; x < s->w - HOST_WINDOW_BORDER; x++) {
                const Uint32 v = table[in[x] & 0x7FFF];
                Uint8* px = out + x * bpp;
                switch (bpp) {
                case 1: *px = Uint8(v); break;
                case 2: {
                    const Uint16 v16 = Uint16(v);
                    std::memcpy(px, &v16, 2);
                    break;
                }
                case 3:
                    px[0] = Uint8(v);
                    px[1] = Uint8(v >> 8);
                    px[2] = Uint8(v >> 16);
                    break;
                default: std::memcpy(px, &v, 4); break;
                }
            }
        }
    }
};

Converter host_converter;

void present_into(const FrameDesc* desc, SDL_Surface* screen) {
    if (is_rgb555(screen->format)) {
        HostSurface surface = {static_cast<uint16_t*>(screen->pixels), screen->w, screen->h,
                               screen->pitch / 2};
        host_present_copy(desc, host_scale + 1, HOST_WINDOW_BORDER, &surface);
    } else {
        host_converter.present(desc, screen);
    }
}

// Takes every pending window event; true when a close (or Ctrl-C) was among them. During play a
// key that goes down is latched, so that a tap released before the next read still counts; keys
// pressed while a prompt waits are not (the game is stopped then).
bool quit_event_pending(bool latch) {
    SDL_Event event;
    bool quit = false;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) quit = true;
        if (latch && event.type == SDL_KEYDOWN)
            host_latch_keys_down(host_sdl_key_bit(event.key.keysym.sym));
    }
    return quit;
}

// A window close or Ctrl-C while a prompt waits: the game that is loaded is closed (its saves are
// written) and the process ends at once, with the terminal as it was.
void poll_while_prompting() {
    if (!quit_event_pending(false)) return;
    fe_close_running_game();
    host_prompt_restore_terminal();
    _exit(0);
}

} // namespace

int host_video_init() {
    const bool driver_chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (SDL_Init(INIT_FLAGS) < 0) {
        // No video driver at all: without a display and a chosen driver, say what is missing;
        // otherwise the window cannot be made, and SDL says why.
        if (!driver_chosen && !std::getenv("DISPLAY"))
            std::fputs(NO_DISPLAY, stderr);
        else
            std::fprintf(stderr, "Unable to set 512x272 video: %s\n", SDL_GetError());
        std::exit(1);
    }
    char name[32] = "";
    SDL_VideoDriverName(name, sizeof name);
    if (!driver_chosen && is_text_mode_driver(name)) {
        SDL_Quit(); // the text-mode driver gives the terminal back first
        std::fputs(NO_DISPLAY, stderr);
        std::exit(1);
    }
    host_mode_bits = mode_bits_for_driver();
    host_screen = SDL_SetVideoMode(512, 272, host_mode_bits, MODE_FLAGS);
    if (!host_screen) {
        std::fprintf(stderr, "Unable to set 512x272 video: %s\n", SDL_GetError());
        std::exit(1);
    }
    host_prompt_set_event_hook(poll_while_prompting);
    return 1;
}

int host_poll_events() {
    // A close during play ends the game after this frame, and then the program.
    if (quit_event_pending(true)) host_quit_requested = true;
    return 0;
}

int host_present_frame(FrameDesc* desc) {
    int picture_w, picture_h, window_w, window_h;
    if (host_present_layout(desc, &picture_w, &picture_h, &window_w, &window_h)) {
        SDL_Surface* screen = SDL_SetVideoMode(window_w, window_h, host_mode_bits, MODE_FLAGS);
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
    if (screen && screen->format) {
        bool locked = false;
        bool ready = true;
        if (SDL_MUSTLOCK(screen)) {
            locked = SDL_LockSurface(screen) == 0;
            ready = locked;
        }
        if (ready && surface_usable(screen)) present_into(desc, screen);
        if (locked) SDL_UnlockSurface(screen);
        SDL_Flip(screen);
    }
    host_poll_events();
    return 1;
}
