// WonderSwan cartridge images for tests: FFh-filled banks, a program at the start of the last
// bank (F000:0000, where the reset jump leads) and the footer fields, and a machine in a fresh
// base folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct WsImageSpec {
    int size = 0x10000;
    uint8_t save_type = 0;
    uint8_t flags = 0; // bit 0: vertical
    uint8_t colour = 1;
    uint8_t publisher = 0;
    uint8_t game = 0;
    std::vector<uint8_t> code; // placed at F000:0000
};

std::vector<uint8_t> ws_build_image(const WsImageSpec& spec);

// A program that sets SS = DS0 = 0, SP = 2000h, points the interrupt vectors of levels 4-7
// (vector base 20h) at a handler that counts in RAM byte 0100h and acknowledges everything, then
// waits with interrupts enabled (HLT in a loop).
std::vector<uint8_t> ws_counting_program();
constexpr uint32_t WS_COUNTER_ADDRESS = 0x0100;

// Loads and starts an image through the driver; the image must stay alive until ws_close.
bool ws_load_and_start(std::vector<uint8_t>* image);
// Writes or reads the machine's state through a file; false when a step failed.
bool ws_save_state_file(const std::string& path);
bool ws_load_state_file(const std::string& path);
