/*
 * Runs the built program in a virtual X display and reports how its window behaved.
 * run_window_program writes the image and a shell script into dir, then runs the script under
 * xvfb-run with a 120-second limit and collects its output. The script feeds the program's
 * standard input through a named pipe, finds the window with xdotool, measures it with xwininfo
 * and ends it with Escape. window_program_ended_well then looks for the wanted size and exit code
 * 0 in that output.
 */
#include "support/window_program.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

// Waits for the window, answers the image prompt, waits for the size, presses Escape, answers
// the next prompt with nothing, and prints the size seen and the exit code.
const char SCRIPT[] = R"SH(set -u
trap '' PIPE
export SDL_AUDIODRIVER=dummy
rm -f "$DIR/in"; mkfifo "$DIR/in"
"$PROGRAM" < "$DIR/in" > "$DIR/out" 2> "$DIR/err" & pid=$!
exec 3> "$DIR/in"
window() { xdotool search --classname '^hexcart$' 2>/dev/null | head -1; }
geometry() { xwininfo -id "$1" 2>/dev/null | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}'; }
w=""
for i in $(seq 300); do w=$(window); [ -n "$w" ] && break; sleep 0.1; done
[ -n "$w" ] || { echo "no window"; kill -KILL $pid; exit 1; }
printf '%s\n' "$IMAGE" >&3
seen=""
for i in $(seq 300); do seen=$(geometry "$w"); [ "$seen" = "$WANT" ] && break; sleep 0.1; done
echo "size=$seen"
xdotool mousemove --window "$w" 5 5 keydown Escape
sleep 0.5
xdotool keyup Escape 2>/dev/null
printf '\n' >&3 2>/dev/null
for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { echo "still running"; kill -KILL $pid; }
wait $pid
echo "rc=$?"
)SH";

bool on_path(const char* tool) {
    // command -v succeeds only when the shell finds the tool, so exit status 0 means the tool is
    // present.
    return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

} // namespace

std::string window_program_path() {
    return std::string(HEXCART_BINARY_DIR) + "/hexcart";
}

std::string window_program_missing() {
    // The program is checked before the tools, and only the first missing item is reported.
    if (access(window_program_path().c_str(), X_OK) != 0)
        return "program not built: " + window_program_path();
    for (const char* tool : {"xvfb-run", "xdotool", "xwininfo"})
        if (!on_path(tool)) return std::string(tool) + " not found";
    return "";
}

std::string run_window_program(const std::string& dir, const std::string& name,
                               const std::vector<uint8_t>& bytes, const std::string& want) {
    const std::string image = dir + "/" + name;
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the script runs.
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::ofstream(dir + "/run.sh") << SCRIPT;
    // The script reads DIR, PROGRAM, IMAGE and WANT from these environment settings; xvfb-run -a
    // picks a free display number.
    const std::string command = "cd '" + dir + "' && DIR='" + dir + "' PROGRAM='" +
                                window_program_path() + "' IMAGE='" + image + "' WANT='" + want +
                                "' timeout 120 xvfb-run -a -s '-screen 0 1024x768x24 -noreset' "
                                "bash run.sh 2>&1";
    std::string output;
    // If popen fails the report stays empty, which window_program_ended_well reads as a failure.
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            output += line;
        pclose(p);
    }
    return output;
}

bool window_program_ended_well(const std::string& report, const std::string& want) {
    // The newline after each value stops a prefix from matching: want 256x24 does not match
    // size=256x240.
    return report.find("size=" + want + "\n") != std::string::npos &&
           report.find("rc=0\n") != std::string::npos;
}
