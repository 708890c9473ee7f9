// The real program under Xvfb with a Game Boy test ROM: the 160 x 144 picture in its window, F9
// zooming it and Escape ending the program with exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/testroms.h"

namespace {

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
for i in $(seq 300); do [ "$(size)" = 180x164 ] && break; sleep 0.1; done
echo "size=$(size)"
sleep 1
import -window "$w" "$D/shot.ppm"
echo "colours=$(identify -format %k "$D/shot.ppm[160x144+10+10]")"
xdotool keydown F9; sleep 0.1; xdotool keyup F9
for i in $(seq 300); do [ "$(size)" != 180x164 ] && break; sleep 0.1; done
echo "zoomed=$(size)"
xdotool keydown Escape
for i in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
wait $pid; echo "rc=$?"
)SH";

bool have(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string field(const std::string& out, const std::string& key) {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
}

TEST(GbProgram, ShowsTheRomZoomsAndEndsOnEscape) {
    if (access(kProgram.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built: " << kProgram;
    for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import", "identify", "timeout"})
        if (!have(tool)) GTEST_SKIP() << "missing " << tool;
    REQUIRE_TESTROM(rom, "gb/acid2/cgb-acid2.gbc");
    char pattern[] = "/tmp/hexcart-gb-XXXXXX";
    const char* dir = mkdtemp(pattern);
    ASSERT_NE(dir, nullptr);
    const std::string d = dir, script = d + "/run.sh", log = d + "/log";
    std::ofstream(script) << "B='" << kProgram << "'\nD='" << d << "'\nIMAGE='" << rom << "'\n"
                          << kScript;
    const std::string display = std::to_string(500 + getpid() % 400);
    std::system(("timeout -s KILL 90 xvfb-run -n " + display +
                 " -a -s '-screen 0 1024x768x24 -noreset' bash '" + script + "' > '" + log +
                 "' 2>&1")
                    .c_str());
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    const std::string text = out.str();
    EXPECT_EQ(field(text, "size"), "180x164") << text;
    EXPECT_GT(std::atoi(field(text, "colours").c_str()), 4) << text;
    EXPECT_NE(field(text, "zoomed"), "180x164") << text;
    EXPECT_NE(field(text, "zoomed"), "") << text;
    EXPECT_EQ(field(text, "rc"), "0") << text;
    if (HasFailure()) std::fprintf(stderr, "%s\n", text.c_str());
    std::system(("rm -rf '" + d + "'").c_str());
}

} // namespace
