// A running NES in tests: a fresh base folder for system, backup and state files, loading and
// powering on an image through the driver, and state files saved and loaded by path.
#pragma once

#include <string>

#include "support/nes_images.h"

// Resets the headless host, makes a folder /tmp/<prefix>-XXXXXX/ (with a SAVE folder inside when
// `save_folder`) and makes it the base folder, with the current game "game.nes" in it. `base`
// receives the folder with a trailing '/'. Check with ASSERT_NO_FATAL_FAILURE.
void nes_enter_base_dir(const char* prefix, bool save_folder, std::string* base);
// Removes the folder and what it holds.
void nes_remove_base_dir(const std::string& base);

// Loads `image` and powers on; the image must stay alive until nes_close.
bool nes_load_and_start(Bytes* image);

// The contents of a file, or "<missing>" when it cannot be read.
std::string file_bytes(const std::string& path);

// Writes the machine's state to the file at `path` / reads it back; false when a step failed.
bool nes_save_state_file(const std::string& path);
bool nes_load_state_file(const std::string& path);
