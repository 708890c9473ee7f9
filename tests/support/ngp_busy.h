// A Neo Geo Pocket colour cartridge of our own that keeps both processors busy every frame, as a
// game that draws and moves does: no HALT and no idle loop, 64 moving sprites copied to sprite RAM,
// both planes scrolling, palette and map writes, arithmetic, vertical-blank and timer interrupts,
// and a sound program on the Z80 that writes both sound chips all the time.
#pragma once

#include <cstdint>
#include <vector>

std::vector<uint8_t> ngp_busy_cart();
