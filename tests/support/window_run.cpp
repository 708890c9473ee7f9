/*
 * Runs the built program in a virtual X display on one image and records what its window did: its
 * size, the colour count in a region of a screenshot, its size after F9, and the exit code.
 * window_run writes the settings and the script into a fresh temporary folder, runs it under
 * xvfb-run with a 90-second kill limit, reads the log back and deletes the folder. The log holds
 * key=value lines, which window_run_field picks apart and window_run_ended_well checks.
 */
#include "support/window_run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Built once from the build folder and shared by the tool check and the run.
const std::string kProgram = std::string(HEXCART_BINARY_DIR) + "/hexcart";

// Polls for the window, shows the image, presses F9 and then Escape; prints what it saw.
const char kScript[] = R"SH(set -u
export SDL_AUDIODRIVER=dummy
rm -f "$D/in"; mkfifo "$D/in"
"$B" < "$D/in" > "$D/out" 2> "$D/err" & pid=$!
exec 4> "$D/in"
w=""
for i in $(seq 300); do
    w=$(xdotool search --classname '^hexcart$' 2>/dev/null | head -1); [ -n "$w" ] && break
    sleep 0.1
done
[ -n "$w" ] || { echo "no window"; kill -KILL $pid; exit 1; }
xdotool mousemove --window "$w" 5 5
printf '%s\n' "$IMAGE" >&4
size() { xwininfo -id "$w" | awk '/Width:/ {x = $2} /Height:/ {y = $2} END {print x "x" y}'; }
for i in $(seq 300); do [ "$(size)" = "$WANT" ] && break; sleep 0.1; done
echo "size=$(size)"
sleep 1
import -window "$w" "$D/shot.ppm"
echo "colours=$(identify -format %k "$D/shot.ppm[$PICTURE+10+10]")"
xdotool keydown F9; sleep 0.1; xdotool keyup F9
for i in $(seq 300); do [ "$(size)" != "$WANT" ] && break; sleep 0.1; done
echo "zoomed=$(size)"
xdotool keydown Escape
for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
wait $pid; echo "rc=$?"
)SH";

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

std::string window_run_missing() {
    // The program is checked first, then each tool in order, and the first thing missing is
    // returned.
    if (access(kProgram.c_str(), X_OK) != 0) return "program not built: " + kProgram;
    for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import", "identify", "timeout"})
        if (!have(tool)) return std::string("missing ") + tool;
    return "";
}

std::string window_run(const std::string& image, const std::string& window_size,
                       const std::string& picture_size) {
    char pattern[] = "/tmp/hexcart-window-XXXXXX";
    // mkdtemp replaces the XXXXXX in place and returns null when no folder can be made.
    const char* dir = mkdtemp(pattern);
    if (!dir) return "no temporary folder";
    const std::string d = dir, script = d + "/run.sh", log = d + "/log";
    // The settings are written as shell assignments ahead of the script body, so the script sees
    // B, D, IMAGE, WANT and PICTURE as variables.
    std::ofstream(script) << "B='" << kProgram << "'\nD='" << d << "'\nIMAGE='" << image
                          << "'\nWANT='" << window_size << "'\nPICTURE='" << picture_size << "'\n"
                          << kScript;
    // A display number from 500 to 899 derived from the process id, so test processes running side
    // by side tend to ask for different displays; process 1234 asks for display 534.
    const std::string display = std::to_string(500 + getpid() % 400);
    std::system(("timeout -s KILL 90 xvfb-run -n " + display +
                 " -a -s '-screen 0 1024x768x24 -noreset' bash '" + script + "' > '" + log +
                 "' 2>&1")
                    .c_str());
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    // The folder is removed only after the log inside it has been read.
    std::system(("rm -rf '" + d + "'").c_str());
    return out.str();
}

std::string window_run_field(const std::string& log, const std::string& key) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

bool window_run_ended_well(const std::string& log, const std::string& window_size) {
    // Both the size and exit code 0 must appear; a log that ends with "no window" has neither, so
    // it fails.
    return window_run_field(log, "size") == window_size && window_run_field(log, "rc") == "0";
}
