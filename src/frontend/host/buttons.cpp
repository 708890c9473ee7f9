// Keyboard layouts of the six consoles and the function keys, over a key-state snapshot.
#include "frontend/host/host_shared.h"

#include <array>

#include "wswan/wswan.h"

namespace {

constexpr int LAYOUT_KEYS = 10;
constexpr int LAYOUT_COLUMNS = 7; // the six consoles, then the vertical WonderSwan column
constexpr int COLUMN_WS_VERTICAL = 6;

// F9 as the previous snapshot saw it: the zoom steps on the snapshot where the key goes down.
bool f9_was_down = false;
// Keys that went down since the last read, even if they are up again by then.
uint32_t latched_keys = 0;

constexpr std::array<uint32_t, LAYOUT_KEYS> KEY_ORDER = {
    HOST_KEY_D,    HOST_KEY_S,    HOST_KEY_F2,    HOST_KEY_F1, HOST_KEY_UP,
    HOST_KEY_DOWN, HOST_KEY_LEFT, HOST_KEY_RIGHT, HOST_KEY_W,  HOST_KEY_A,
};

// Rows follow KEY_ORDER; columns: PC Engine, NES, Game Boy, WonderSwan, Neo Geo Pocket,
// Master System / Game Gear, WonderSwan vertical. 0: the key does nothing.
constexpr std::array<std::array<ButtonMask, LAYOUT_COLUMNS>, LAYOUT_KEYS> LAYOUTS = {{
    {0x01, 0x01, 0x01, 0x04, 0x20, 0x20, 0x40},    // d
    {0x02, 0x02, 0x02, 0x08, 0x10, 0x10, 0x80},    // s
    {0x04, 0x04, 0x04, 0x00, 0x00, 0x20000, 0x00}, // F2
    {0x08, 0x08, 0x08, 0x02, 0x40, 0x10000, 0x02}, // F1
    {0x10, 0x10, 0x20, 0x10, 0x01, 0x01, 0x200},   // Up
    {0x40, 0x20, 0x10, 0x40, 0x02, 0x02, 0x800},   // Down
    {0x80, 0x40, 0x40, 0x80, 0x04, 0x04, 0x100},   // Left
    {0x20, 0x80, 0x80, 0x20, 0x08, 0x08, 0x400},   // Right
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20},    // w
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10},    // a
}};

} // namespace

ButtonMask host_layout_buttons(uint32_t keys, int layout, int vertical) {
    if (layout < 0 || layout > CONSOLE_SMS) return 0;
    int column = layout;
    if (layout == CONSOLE_WS && vertical) column = COLUMN_WS_VERTICAL;
    ButtonMask mask = 0;
    for (int k = 0; k < LAYOUT_KEYS; k++)
        if (keys & KEY_ORDER[k]) mask |= LAYOUTS[k][column];
    return mask;
}

ButtonMask host_buttons_from_keys(uint32_t keys, int layout) {
    int vertical = layout == CONSOLE_WS ? ws_is_vertical() : 0;
    ButtonMask mask = host_layout_buttons(keys, layout, vertical);
    if (keys & HOST_KEY_ESCAPE) mask |= BUTTON_QUIT;
    const bool f9_down = (keys & HOST_KEY_F9) != 0;
    if (f9_down && !f9_was_down)
        host_scale = (host_scale < 0 || host_scale > 4) ? 0 : (host_scale + 1) % 5;
    f9_was_down = f9_down;
    if (keys & HOST_KEY_F5) host_requests |= REQ_LOAD_STATE;
    if (keys & HOST_KEY_F6) host_requests |= REQ_SAVE_STATE;
    if (keys & HOST_KEY_F7) host_requests |= REQ_QUIT_GAME;
    return mask;
}

void host_latch_keys_down(uint32_t keys) {
    latched_keys |= keys;
}
void host_latch_clear() {
    latched_keys = 0;
}

ButtonMask host_buttons_from_snapshot(uint32_t keys, int layout) {
    keys |= latched_keys;
    latched_keys = 0;
    return host_buttons_from_keys(keys, layout);
}
