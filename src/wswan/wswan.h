#pragma once

#include <cstdint>

#include "frontend/frontend.h"

// Nonzero while the running WonderSwan game shows its picture upright (vertical).
int ws_is_vertical();

// The driver's operations, as registered for "ws" and "wsc".
int ws_load_image(int size, uint8_t* image);
int ws_start();
int ws_run_frame();
void ws_close();
void ws_save_state(StreamHandle handle);
void ws_load_state(StreamHandle handle);
