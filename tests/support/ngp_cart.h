// Neo Geo Pocket test cartridges: a header with the given fields and code bytes at the start
// address, loaded through the core's driver on the headless host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct NgpCartFields {
    uint32_t start = 0x200040;
    uint16_t catalogue = 1;
    uint8_t sub = 0;
    uint8_t mode = 0x10;
    std::string title = "TESTCART";
    size_t size = 0x1000;
};

// The image: header fields at 0x1C-0x2F, then `code` at start - 0x200000 (the rest 0xFF).
std::vector<uint8_t> ngp_make_cart(const NgpCartFields& fields, const std::vector<uint8_t>& code);
// Resets the headless host and loads the image (mode 0 monochrome, 1 colour driver).
bool ngp_load(std::vector<uint8_t>* image, int mode);
// Runs whole instructions one at a time until PC equals pc or max instructions ran.
bool ngp_run_to(uint32_t pc, int max = 100000);
// Pixel of the shared frame buffer at (x, y) of the Neo Geo Pocket picture.
uint16_t ngp_pixel(int x, int y);
