// Running Master System and Game Gear images through the real drivers on the headless host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/frontend.h"

// The registered driver for SYSTEM_SMS or SYSTEM_GG (registering the core once).
const SystemDriver* sms_driver(int id);
// Loads and starts an image (kept alive in *image until sms_close_image); false when refused.
bool sms_load_and_start(std::vector<uint8_t>* image, int id);
void sms_close_image();
// Reads an image file into *image, then loads and starts it as a Master System image; false when
// the file cannot be read or the image is refused.
bool sms_load_file_and_start(const std::string& path, std::vector<uint8_t>* image);
// A 32 KB image: code at 0 (then NOPs), with the rest of the bytes given by fill.
std::vector<uint8_t> sms_image_with_code(const std::vector<uint8_t>& code, int size = 0x8000);
// The text a program shows through a font whose tile n is character n + offset: one string per
// name-table row.
std::vector<std::string> sms_screen_rows(int tile_to_ascii_offset);
// The driver's state operations through a file of this test process's own: the bytes saved, or a
// load of the bytes given.
std::vector<uint8_t> sms_save_state_bytes();
void sms_load_state_bytes(const std::vector<uint8_t>& bytes);
// The file those operations go through.
std::string sms_state_file_path();
