// The SDL window: opening it in the display's own pixel format, sizing it to the picture and the
// zoom, presenting each frame into it, the window events, the signals that end the program and
// the loss of the display.
#include <SDL.h>
#include <SDL_syswm.h>
#include <csignal>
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
// Bits per pixel asked of every mode change: the display's own (see mode_bits_for_display).
int host_mode_bits = MODE_BITS;

// Video drivers that draw characters into the terminal instead of opening a window.
bool is_text_mode_driver(const char* name) {
    return name && (std::strcmp(name, "aalib") == 0 || std::strcmp(name, "caca") == 0);
}

bool is_true_colour(const SDL_PixelFormat* f) {
    return f && !f->palette && (f->BytesPerPixel == 2 || f->BytesPerPixel == 4) && f->Rmask &&
           f->Gmask && f->Bmask;
}

// The window is opened in the display's own format where that is true colour of two or four
// bytes a pixel, so that the picture is drawn straight into the pixels the display shows; a
// 15-bit window on a 24-bit display would be converted whole by SDL at every flip. Elsewhere 15
// bits, which SDL converts for the display. SDL 1.2's dummy driver allocates bits / 8 bytes per
// pixel (one for a 15-bit mode) while the surface's format says two: it is asked for 16 bits.
int mode_bits_for_display() {
    char name[32] = "";
    SDL_VideoDriverName(name, sizeof name);
    if (std::strcmp(name, "dummy") == 0) return 16;
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info && is_true_colour(info->vfmt)) return info->vfmt->BitsPerPixel;
    return MODE_BITS;
}

// True when the surface's pixels can be written as its format and pitch describe them.
bool surface_usable(const SDL_Surface* s) {
    return s && s->pixels && s->format && s->format->BytesPerPixel >= 1 &&
           s->format->BytesPerPixel <= 4 && s->w > 0 && s->h > 0 &&
           s->pitch >= s->w * s->format->BytesPerPixel && s->pitch % s->format->BytesPerPixel == 0;
}

bool is_rgb555(const SDL_PixelFormat* f) {
    return f->BytesPerPixel == 2 && f->Rmask == 0x7C00 && f->Gmask == 0x03E0 && f->Bmask == 0x001F;
}

// The surface's value of every RGB555 colour, rebuilt when the surface's format changes.
struct DisplayTable {
    std::vector<uint32_t> wide;
    std::vector<uint16_t> narrow;
    Uint32 masks[4] = {};
    bool built = false;

    void build(const SDL_PixelFormat* f) {
        const Uint32 key[4] = {f->Rmask, f->Gmask, f->Bmask, f->Amask};
        if (built && std::memcmp(masks, key, sizeof masks) == 0) return;
        std::memcpy(masks, key, sizeof masks);
        wide.resize(32768);
        narrow.resize(32768);
        host_pixel_table(f->Rmask, f->Gmask, f->Bmask, wide.data());
        for (size_t p = 0; p < wide.size(); p++) {
            wide[p] |= f->Amask; // opaque, as SDL maps a colour without alpha
            narrow[p] = uint16_t(wide[p]);
        }
        built = true;
    }
};

DisplayTable host_display_table;

void present_into(const FrameDesc* desc, SDL_Surface* screen) {
    const SDL_PixelFormat* f = screen->format;
    const int zoom = host_scale + 1;
    if (is_rgb555(f)) {
        HostSurface surface = {static_cast<uint16_t*>(screen->pixels), screen->w, screen->h,
                               screen->pitch / 2};
        host_present_copy(desc, zoom, HOST_WINDOW_BORDER, &surface);
    } else if (is_true_colour(f)) {
        host_display_table.build(f);
        if (f->BytesPerPixel == 2) {
            HostSurface surface = {static_cast<uint16_t*>(screen->pixels), screen->w, screen->h,
                                   screen->pitch / 2};
            host_present_copy_mapped(desc, zoom, HOST_WINDOW_BORDER, &surface,
                                     host_display_table.narrow.data());
        } else {
            HostSurface32 surface = {static_cast<uint32_t*>(screen->pixels), screen->w, screen->h,
                                     screen->pitch / 4};
            host_present_copy_mapped(desc, zoom, HOST_WINDOW_BORDER, &surface,
                                     host_display_table.wide.data());
        }
    }
    // Other formats are never asked for (mode_bits_for_display): nothing is drawn into them.
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) ask the program to end: the handler only
// notes it; the frame that runs finishes, the game is closed and the program ends with 0.
volatile std::sig_atomic_t quit_signal = 0;

void on_quit_signal(int) {
    quit_signal = 1;
}

void catch_quit_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old = {};
        // A signal that was ignored when the program started (nohup, a background job) stays so.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act = {};
        act.sa_handler = on_quit_signal;
        act.sa_flags = SA_RESTART;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

// Ends the process at once with code: the game that is loaded is closed first (its saves are
// written) and the terminal is left as it was.
[[noreturn]] void end_now(int code) {
    fe_close_running_game();
    host_prompt_restore_terminal();
    std::fflush(stdout);
    _exit(code);
}

#if defined(SDL_VIDEO_DRIVER_X11)
void say_display_lost(const char* reason) {
    static bool said = false;
    if (said) return;
    said = true;
    std::fprintf(stderr, "Display lost: %s\n", reason);
}

// An X error after start-up means the window has gone (destroyed by another client) or the
// display refuses it: the game ends after this frame, as for a close, and the program with 1.
int on_x_error(Display* display, XErrorEvent* error) {
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    say_display_lost(text);
    host_display_lost = true;
    host_quit_requested = true;
    return 0;
}

// The connection to the X server is gone: no X call may follow, and Xlib ends the process if
// the handler returns. The game is closed here and the process ends with 1.
int on_x_io_error(Display*) {
    say_display_lost("the connection to the X server was closed");
    end_now(1);
}

// Takes over SDL's X error handlers (which end the process through exit without closing the
// game) once the window exists.
void watch_display() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return;
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
}
#else
void watch_display() {}
#endif

// What the pending window events asked for.
struct Events {
    bool quit = false;   // a window close, or a quit signal
    bool escape = false; // Escape went down
};

// Takes every pending window event. During play a key that goes down is latched, so that a tap
// released before the next read still counts; keys pressed while a prompt waits are not (the game
// is stopped then).
Events take_events(bool latch) {
    SDL_Event event;
    Events seen;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) seen.quit = true;
        if (event.type != SDL_KEYDOWN) continue;
        if (event.key.keysym.sym == SDLK_ESCAPE) seen.escape = true;
        if (latch) host_latch_keys_down(host_sdl_key_bit(event.key.keysym.sym));
    }
    if (quit_signal) seen.quit = true;
    return seen;
}

// While a question waits: a window close, a quit signal or Escape in the window ends the program
// with 0, a lost display with 1; the game that is loaded is closed first.
void poll_while_prompting() {
    const Events seen = take_events(false);
    if (host_display_lost) end_now(1);
    if (seen.quit || seen.escape) end_now(0);
}

// Without a display: the display that DISPLAY names cannot be opened, or there is none.
[[noreturn]] void no_display() {
    const char* display = std::getenv("DISPLAY");
    if (display && *display)
        std::fprintf(stderr, "Cannot open display %s\n", display);
    else
        std::fputs(NO_DISPLAY, stderr);
    std::exit(1);
}

} // namespace

int host_video_init() {
    const bool driver_chosen = std::getenv("SDL_VIDEODRIVER") != nullptr;
    if (SDL_Init(INIT_FLAGS) < 0) {
        // No video driver at all: without a chosen driver, the display is missing; otherwise the
        // window cannot be made, and SDL says why.
        if (!driver_chosen) no_display();
        std::fprintf(stderr, "Unable to set 512x272 video: %s\n", SDL_GetError());
        std::exit(1);
    }
    char name[32] = "";
    SDL_VideoDriverName(name, sizeof name);
    if (!driver_chosen && is_text_mode_driver(name)) {
        SDL_Quit(); // the text-mode driver gives the terminal back first
        no_display();
    }
    catch_quit_signals();
    host_mode_bits = mode_bits_for_display();
    host_screen = SDL_SetVideoMode(512, 272, host_mode_bits, MODE_FLAGS);
    if (!host_screen) {
        std::fprintf(stderr, "Unable to set 512x272 video: %s\n", SDL_GetError());
        std::exit(1);
    }
    watch_display();
    host_prompt_set_event_hook(poll_while_prompting);
    return 1;
}

int host_poll_events() {
    // A close during play ends the game after this frame, and then the program.
    if (take_events(true).quit) host_quit_requested = true;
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
