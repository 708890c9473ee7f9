// Controls of the headless host, for the runner and the tests: keys come from the caller, frames
// are copied and counted, pacing never sleeps, pushed samples and CD requests are recorded.
#pragma once

#include <cstdint>
#include <vector>

// Clears what was recorded (frames, samples, CD requests, fps), the keys and the virtual clock.
void headless_reset();
// Key state (HostKey bits) seen by every following host_read_buttons.
void headless_set_keys(uint32_t keys);
// Keys pressed and released again before the next host_read_buttons (a tap shorter than a frame).
void headless_tap_keys(uint32_t keys);
uint32_t headless_frames_presented();
// The last presented picture: its visible rectangle, turned where presentation turns it.
// Returns false before the first presentation.
bool headless_last_picture(int* width, int* height, std::vector<uint16_t>* pixels);
// Every pushed sample frame since the reset: left, right, left, right, ...
const std::vector<int16_t>& headless_audio();
void headless_clear_audio();
// Keeps pushed samples from being stored: each push is folded into a CRC-32 of the samples'
// little-endian bytes and counted instead, and headless_audio() stays empty. A reset stores
// samples again. For a caller that needs only the count and the CRC of the sound.
void headless_audio_crc_only(bool on);
// Sample frames pushed since the reset or the last headless_clear_audio, stored or not.
uint64_t headless_audio_frames();
// CRC-32 (zlib's) of those samples as little-endian 16-bit values: left, right, left, ...
uint32_t headless_audio_crc();
// CD requests since the reset: the track number played, or -1 for a stop.
const std::vector<int>& headless_cd_log();
// The rate last asked of host_pace_frame (0 before the first call).
int headless_last_fps();
// The virtual millisecond clock that pacing reads and sleeps advance.
uint32_t headless_ticks();
void headless_set_ticks(uint32_t ms);
