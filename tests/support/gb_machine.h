// Running the Game Boy core in a test: images built in the test or read from the test-ROM folder,
// loaded and started through the driver's own operations on the headless host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A ROM image of banks x 16 KB with a valid header: mapper kind, ROM and RAM size codes, the Color
// flag byte (0x143) and the Super Game Boy byte (0x146). Code starts at 0x100 with a JR to itself
// unless the caller writes its own.
std::vector<uint8_t> gb_make_image(int banks, uint8_t kind, uint8_t rom_code, uint8_t ram_code,
                                   uint8_t color_flag = 0, uint8_t sgb_flag = 0);
// A 32 KB image of that kind whose program enables the cartridge RAM, adds 1 to its first byte
// (0xA000) and then spins: each run of a battery cartridge counts one up in its save.
std::vector<uint8_t> gb_make_ram_counter(uint8_t kind, uint8_t ram_code);
// Loads (gb_load_cartridge) and starts (gb_reset) the image; false when the load is refused.
bool gb_boot(std::vector<uint8_t>* image);
// The visible 160 x 144 picture of the last presented frame, RGB555.
bool gb_picture(std::vector<uint16_t>* pixels);
// A PNG file as 8-bit RGB triples (grey and palette images of any bit depth, 8-bit RGB/RGBA).
bool gb_read_png(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb);
