// The real program under Xvfb: it is started with its image prompt on a pipe, given one image,
// measured until its window has the wanted size, and ended with Escape.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The built program, build/hexcart.
std::string window_program_path();
// "" when the program and the X tools are there, else what is missing.
std::string window_program_missing();
// Writes the image as dir/name and runs the program on it in a fresh Xvfb display; returns its
// report: the lines "size=WxH" (the window's size when it equalled want, or the last size seen)
// and "rc=N" (the exit code after Escape), or "no window" / "still running".
std::string run_window_program(const std::string& dir, const std::string& name,
                               const std::vector<uint8_t>& image, const std::string& want);
// Whether a report shows the window at size want and the exit code 0.
bool window_program_ended_well(const std::string& report, const std::string& want);
