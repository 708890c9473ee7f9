// The real program under Xvfb: shows an image in the window, measures it, zooms with F9 and ends
// with Escape, as a person would, and reports what it saw.
#pragma once

#include <string>

// The first tool the run needs that is missing (the program, Xvfb, xdotool, ImageMagick), or "".
std::string window_run_missing();
// Runs build/hexcart on image. width x height is the window expected at zoom 1 (the picture plus
// its border); the colours are counted in the picture_width x picture_height rectangle inside the
// 10-pixel border. Returns the log: lines size=WxH, colours=N, zoomed=WxH, rc=N.
std::string window_run(const std::string& image, const std::string& window_size,
                       const std::string& picture_size);
// Whether the log shows the window at window_size and the exit code 0.
bool window_run_ended_well(const std::string& log, const std::string& window_size);
// The value of a key=value line of the log, or "".
std::string window_run_field(const std::string& log, const std::string& key);
