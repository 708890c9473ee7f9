// CRC-32 of the last picture the headless host was shown, as the runner reports a frame.
#pragma once

#include <cstdint>

// The CRC-32 of the last presented picture's pixels, each as a 16-bit word low byte first; 0 when
// no picture was presented. Its size goes to *width and *height when they are given.
uint32_t headless_picture_crc(int* width = nullptr, int* height = nullptr);
