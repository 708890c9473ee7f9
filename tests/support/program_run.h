// The real program under Xvfb: shown an image, measured, and ended with Escape.
#pragma once

#include <string>

// The program as built: build/hexcart.
const std::string& program_path();
// True when the program is built and xvfb-run, xdotool and xwininfo are on the path; else false
// with what is missing in *why.
bool program_can_run(std::string* why);
// Runs the program under Xvfb in dir, answers the image prompt with image, waits (up to 30 s)
// for the window to measure want ("WxH"), presses Escape, answers the next prompt with nothing
// and waits for the end. Returns the script's lines: "size=WxH" (the size seen last) and
// "rc=N" (the exit code), or "no window" / "still running".
std::string program_run_until_escape(const std::string& dir, const std::string& image,
                                     const std::string& want);
