// The host interface: everything a console core calls to show its picture, read the pad, pace
// its frames, hand over its sound and steer CD audio. Two implementations stand behind it: the SDL
// host of the program and the headless host of the runner and the tests.
#pragma once

#include <cstdint>

// ---- Start-up, events, requests -------------------------------------------------------------

// Process entry of the program: start-up, then the choose-load-run loop. Returns the exit code.
int host_main();
// Takes one pending window event; a window close ends the process at once with exit code 0.
int host_poll_events();
int host_kill_threads();

// Function-key requests, raised by host_read_buttons and served between frames by the main loop.
enum : uint32_t {
    REQ_LOAD_STATE = 1u,
    REQ_SAVE_STATE = 2u,
    REQ_QUIT_GAME = 0x80000000u,
};
extern uint32_t host_requests;
// Set by a window close or Ctrl-C during play: the main loop ends the game (its close runs) and
// then the program, with exit code 0.
extern bool host_quit_requested;
// Set with host_quit_requested when the display has gone away during play (the window destroyed
// by another client): the program then ends with exit code 1 once the game is closed.
extern bool host_display_lost;

// ---- Video presentation ---------------------------------------------------------------------

enum ConsoleKind : int32_t {
    CONSOLE_PCE = 0,
    CONSOLE_NES = 1,
    CONSOLE_GB = 2,
    CONSOLE_WS = 3,
    CONSOLE_NGP = 4,
    CONSOLE_SMS = 5,
};

constexpr int HOST_FB_WIDTH = 512;
constexpr int HOST_FB_HEIGHT = 512;
constexpr int HOST_FB_PIXELS = HOST_FB_WIDTH * HOST_FB_HEIGHT;

// Where a core's picture lies in the shared frame buffer.
struct FrameDesc {
    int32_t pitch;           // pixels per buffer line
    int32_t buffer_height;   // lines in the buffer; line stride of the turned copy
    int32_t bytes_per_pixel; // always 2
    int32_t x_offset;
    int32_t y_offset;
    int32_t width;
    int32_t height;
    int32_t rotate; // nonzero: shown turned a quarter (WonderSwan, vertical)
    uint16_t* pixels;
    uint16_t* pixels_copy;
    int32_t console_kind;
};

// 512 x 512 RGB555 pixels shared by every core.
extern uint16_t host_frame_buffer[HOST_FB_PIXELS];
// Descriptor shared by the NES, Game Boy and Neo Geo Pocket cores.
extern FrameDesc host_frame_desc;
// Zoom index 0-4 (zoom = index + 1), stepped by F9.
extern int host_scale;

int host_video_init();
int host_init_frame_desc(int pitch, int lines, FrameDesc* desc, int kind);
int host_present_frame(FrameDesc* desc);
// 15-bit pixel from components; format 0: 5-bit, 1: 4-bit, 2: 8-bit, other: low bytes unmasked.
uint16_t host_pack_rgb(int red, int green, int blue, int format);

// ---- Keyboard and pacing --------------------------------------------------------------------

using ButtonMask = uint32_t;
constexpr ButtonMask BUTTON_QUIT = 0x80000000u;

// Keys of the keyboard that the program reads, as bits of a key-state word.
enum HostKey : uint32_t {
    HOST_KEY_D = 1u << 0,
    HOST_KEY_S = 1u << 1,
    HOST_KEY_F1 = 1u << 2,
    HOST_KEY_F2 = 1u << 3,
    HOST_KEY_UP = 1u << 4,
    HOST_KEY_DOWN = 1u << 5,
    HOST_KEY_LEFT = 1u << 6,
    HOST_KEY_RIGHT = 1u << 7,
    HOST_KEY_W = 1u << 8,
    HOST_KEY_A = 1u << 9,
    HOST_KEY_ESCAPE = 1u << 10,
    HOST_KEY_F5 = 1u << 11,
    HOST_KEY_F6 = 1u << 12,
    HOST_KEY_F7 = 1u << 13,
    HOST_KEY_F9 = 1u << 14,
};

// The pad's buttons for a console layout (a ConsoleKind); raises requests and steps the zoom.
ButtonMask host_read_buttons(int pad, int layout);

struct FramePacer {
    uint32_t frames;
    float ms_per_frame;
    uint32_t start_ticks;
    int32_t rate;
};
extern FramePacer host_pacer;
extern int host_pacer_fps;

// Waits until the next frame at fps is due; 1 when the pacer runs slower than fps.
int host_pace_frame(int fps);
void host_pacer_init(FramePacer* pacer);
int host_pacer_set_rate(FramePacer* pacer, int rate);
int host_pacer_rate(const FramePacer* pacer);
void host_pacer_wait(FramePacer* pacer);

// ---- Sound ----------------------------------------------------------------------------------

constexpr int AUDIO_RATE = 44100;
constexpr int AUDIO_BLOCK_FRAMES = 512;
constexpr int AUDIO_RING_FRAMES = 40960;
constexpr int AUDIO_RING_LIMIT = 20480;
constexpr int CD_RING_FRAMES = 46080;
constexpr int MIX_ENTRIES = 2048;
constexpr int MIX_POSITIONS = 16;

int host_audio_open();
void host_audio_push_stereo32(int32_t* left, int32_t* right, int n);
void host_audio_push_stereo16(int16_t* left, int16_t* right, int n);
void host_audio_push_mono32(int32_t* samples, int n);
int16_t host_audio_clip16(int32_t value);
int host_audio_fill();
int host_sound_enabled();

// Sample accumulators shared by the sound units (32-bit sums; the Game Boy's 16-bit view below).
extern int32_t host_mix_left[MIX_ENTRIES];
extern int32_t host_mix_right[MIX_ENTRIES];
extern int32_t host_mix_pos[MIX_POSITIONS];
// The Game Boy's accumulators: the same role as two 16-bit arrays, pushed with the stereo16 format.
extern int16_t host_mix_left16[MIX_ENTRIES];
extern int16_t host_mix_right16[MIX_ENTRIES];

// ---- CD audio -------------------------------------------------------------------------------

void host_cd_play_track(int track);
void host_cd_stop();
