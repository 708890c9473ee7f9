// Keyboard layouts, Escape, the function-key requests and the F9 zoom step, through the headless
// host's key state and the shared layout code.
#include <gtest/gtest.h>

#include "frontend/host/headless.h"
#include "frontend/host/host_shared.h"

namespace {

constexpr uint32_t PAD_KEYS[] = {HOST_KEY_D,  HOST_KEY_S,    HOST_KEY_F2,   HOST_KEY_F1,
                                 HOST_KEY_UP, HOST_KEY_DOWN, HOST_KEY_LEFT, HOST_KEY_RIGHT,
                                 HOST_KEY_W,  HOST_KEY_A};
const char* const PAD_NAMES[] = {"d", "s", "F2", "F1", "Up", "Down", "Left", "Right", "w", "a"};

// One row per key, one column per layout: PC Engine, NES, Game Boy, WonderSwan, Neo Geo Pocket,
// Master System / Game Gear, WonderSwan with a vertical game.
constexpr ButtonMask EXPECTED[10][7] = {
    {0x01, 0x01, 0x01, 0x04, 0x20, 0x20, 0x40},
    {0x02, 0x02, 0x02, 0x08, 0x10, 0x10, 0x80},
    {0x04, 0x04, 0x04, 0, 0, 0x20000, 0},
    {0x08, 0x08, 0x08, 0x02, 0x40, 0x10000, 0x02},
    {0x10, 0x10, 0x20, 0x10, 0x01, 0x01, 0x200},
    {0x40, 0x20, 0x10, 0x40, 0x02, 0x02, 0x800},
    {0x80, 0x40, 0x40, 0x80, 0x04, 0x04, 0x100},
    {0x20, 0x80, 0x80, 0x20, 0x08, 0x08, 0x400},
    {0, 0, 0, 0, 0, 0, 0x20},
    {0, 0, 0, 0, 0, 0, 0x10},
};

class ButtonsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        host_requests = 0;
        host_scale = 0;
    }
    void TearDown() override { host_requests = 0; }
};

TEST_F(ButtonsTest, EveryKeyInEveryLayout) {
    for (int k = 0; k < 10; k++) {
        for (int column = 0; column < 7; column++) {
            int layout = column == 6 ? CONSOLE_WS : column;
            EXPECT_EQ(host_layout_buttons(PAD_KEYS[k], layout, column == 6), EXPECTED[k][column])
                << PAD_NAMES[k] << " in column " << column;
        }
        // The vertical column applies to the WonderSwan only.
        EXPECT_EQ(host_layout_buttons(PAD_KEYS[k], CONSOLE_NES, 1), EXPECTED[k][CONSOLE_NES]);
        // A layout out of range has no pad bits.
        EXPECT_EQ(host_layout_buttons(PAD_KEYS[k], 6, 0), 0u);
        EXPECT_EQ(host_layout_buttons(PAD_KEYS[k], -1, 0), 0u);
    }
    // Keys held together set all their bits.
    EXPECT_EQ(host_layout_buttons(HOST_KEY_UP | HOST_KEY_DOWN, CONSOLE_NES, 0), 0x30u);
}

TEST_F(ButtonsTest, ReadButtonsUsesTheKeyStateAndTheHorizontalWonderSwanColumn) {
    headless_set_keys(HOST_KEY_UP | HOST_KEY_W | HOST_KEY_D);
    // The WonderSwan stub answers horizontal: w does nothing.
    EXPECT_EQ(host_read_buttons(0, CONSOLE_WS), 0x14u);
    EXPECT_EQ(host_read_buttons(1, CONSOLE_GB), 0x21u); // the pad number does not matter
    headless_set_keys(0);
    EXPECT_EQ(host_read_buttons(0, CONSOLE_PCE), 0u);
}

TEST_F(ButtonsTest, EscapeAndFunctionKeysActInEveryLayout) {
    for (int layout = -1; layout <= 7; layout++) {
        host_requests = 0;
        headless_set_keys(HOST_KEY_ESCAPE | HOST_KEY_F5 | HOST_KEY_F6 | HOST_KEY_F7);
        ButtonMask mask = host_read_buttons(0, layout);
        EXPECT_EQ(mask, BUTTON_QUIT) << "layout " << layout;
        EXPECT_EQ(host_requests, REQ_LOAD_STATE | REQ_SAVE_STATE | REQ_QUIT_GAME);
        // Every pad key together never reaches bit 31.
        headless_set_keys(0x3FFu);
        EXPECT_EQ(host_read_buttons(0, layout) & BUTTON_QUIT, 0u);
    }
    host_requests = 0;
    headless_set_keys(HOST_KEY_F6);
    host_read_buttons(0, CONSOLE_NES);
    EXPECT_EQ(host_requests, REQ_SAVE_STATE);
}

TEST_F(ButtonsTest, F9StepsTheZoomOncePerPress) {
    // Snapshots of F9 frame by frame (1 = down) and the zoom index after each.
    struct Step {
        uint32_t f9;
        int scale;
    };
    const Step steps[] = {{1, 1}, {1, 1}, {1, 1}, {0, 1}, {1, 2}, {0, 2}, {1, 3},
                          {0, 3}, {1, 4}, {0, 4}, {1, 0}, {1, 0}, {0, 0}, {1, 1}};
    int frame = 0;
    for (const Step& s : steps) {
        headless_set_keys(s.f9 ? HOST_KEY_F9 | HOST_KEY_D : HOST_KEY_D);
        host_read_buttons(0, frame % 2 ? CONSOLE_SMS : CONSOLE_WS); // whatever the layout
        EXPECT_EQ(host_scale, s.scale) << "frame " << frame;
        frame++;
    }
    headless_set_keys(0);
    host_read_buttons(0, CONSOLE_SMS);
}

// A key pressed and released between two reads counts once, at the next read: a pad button
// reaches the game, F9 steps the zoom, F5 raises its request. A held key adds nothing more.
TEST_F(ButtonsTest, ATapBetweenTwoReadsCountsOnce) {
    headless_tap_keys(HOST_KEY_D | HOST_KEY_F9 | HOST_KEY_F5);
    EXPECT_EQ(host_read_buttons(0, CONSOLE_NES), 0x01u);
    EXPECT_EQ(host_scale, 1);
    EXPECT_EQ(host_requests, REQ_LOAD_STATE);
    host_requests = 0;
    EXPECT_EQ(host_read_buttons(0, CONSOLE_NES), 0u);
    EXPECT_EQ(host_scale, 1);
    EXPECT_EQ(host_requests, 0u);
    // a tap while the key is held, and two taps of F9 before one read: one step
    headless_set_keys(HOST_KEY_S);
    headless_tap_keys(HOST_KEY_S | HOST_KEY_F9);
    headless_tap_keys(HOST_KEY_F9);
    EXPECT_EQ(host_read_buttons(0, CONSOLE_NES), 0x02u);
    EXPECT_EQ(host_read_buttons(0, CONSOLE_NES), 0x02u);
    EXPECT_EQ(host_scale, 2);
    headless_set_keys(0);
    host_read_buttons(0, CONSOLE_NES);
}

} // namespace
