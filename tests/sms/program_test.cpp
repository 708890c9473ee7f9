// The real program under Xvfb with a Master System and a Game Gear image: the window takes the
// console's picture size (plus the 10-pixel border) and Escape ends the run with exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/files.h"
#include "support/sms_machine.h"

namespace {

const std::string PROGRAM = std::string(HEXCART_BINARY_DIR) + "/hexcart";

// Waits for the window, answers the image prompt, waits for the size, presses Escape, answers
// the next prompt with nothing, and prints the size seen and the exit code.
const char SCRIPT[] = R"SH(set -u
trap '' PIPE
export SDL_AUDIODRIVER=dummy
mkfifo "$DIR/in"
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
    return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

std::string run_program(const std::string& dir, const std::string& image, const char* want) {
    std::ofstream(dir + "/run.sh") << SCRIPT;
    const std::string command = "cd '" + dir + "' && DIR='" + dir + "' PROGRAM='" + PROGRAM +
                                "' IMAGE='" + image + "' WANT='" + want +
                                "' timeout 120 xvfb-run -a -s '-screen 0 1024x768x24 -noreset' "
                                "bash run.sh 2>&1";
    std::string output;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[256];
        while (fgets(line, sizeof line, p))
            output += line;
        pclose(p);
    }
    return output;
}

TEST(SmsProgram, BothConsolesShowTheirWindowAndEndOnEscape) {
    if (access(PROGRAM.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built: " << PROGRAM;
    for (const char* tool : {"xvfb-run", "xdotool", "xwininfo"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " not found";
    const TempDir temp("hexcart-sms");
    ASSERT_FALSE(temp.path().empty());
    const std::string& dir = temp.path();
    struct Row {
        const char* name;
        const char* size;
    };
    // The image: display on, then a loop (any code serves; the window size is what counts).
    const std::vector<uint8_t> image =
        sms_image_with_code({0xF3, 0x3E, 0x40, 0xD3, 0xBF, 0x3E, 0x81, 0xD3, 0xBF, 0x18, 0xFE});
    for (const Row& r : {Row{"game.sms", "276x212"}, Row{"game.gg", "180x164"}}) {
        const std::string path = dir + "/" + r.name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        const std::string out = run_program(dir, path, r.size);
        EXPECT_NE(out.find(std::string("size=") + r.size + "\n"), std::string::npos)
            << r.name << ":\n"
            << out;
        EXPECT_NE(out.find("rc=0\n"), std::string::npos) << r.name << ":\n" << out;
        std::remove((dir + "/in").c_str());
    }
}

} // namespace
