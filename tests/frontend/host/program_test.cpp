// The real program under Xvfb with the dummy audio driver: the start-up window, the image prompt's
// answers, a game from a zip archive with its picture, zoom and Escape, F7 back to the prompt, the
// end by SIGTERM while a game runs, and a video failure.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/testroms.h"
#include "support/zip_builder.h"

namespace {

const std::string BINARY = std::string(HEXCART_BINARY_DIR) + "/hexcart";
const char NROM_IMAGE[] = "nes/blargg-and-others/other/nestest.nes";
constexpr int RUN_LIMIT_SECONDS = 180; // a whole run; every wait inside it has its own 30 s limit

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shell helpers for the actions: $B is the program, $D the temp folder, $IMAGE the image to answer.
// `start` runs the program on a fifo (fd 4 writes its standard input) and waits for the 512 x 272
// start-up window; every wait polls for at most 30 s and ends the run with a "fail=" line.
const char PREAMBLE[] = R"SH(set -u
export SDL_AUDIODRIVER=dummy
pid=""
w=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null' EXIT
fail() {
    echo "fail=$*"
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then wait "$pid"; echo "ended=$?"; pid=""; fi
    exit 1
}
alive() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
poll() {
    local end=$((SECONDS + 30))
    until "$@"; do alive && [ $SECONDS -lt $end ] || return 1; sleep 0.05; done
}
find_window() { w=$(xdotool search --classname '^hexcart$' 2>/dev/null | head -1); [ -n "$w" ]; }
size() { xwininfo -id "$w" 2>/dev/null | awk '/Width:/ {x = $2} /Height:/ {y = $2} END {print x "x" y}'; }
size_is() { [ "$(size)" = "$1" ]; }
wait_size() { poll size_is "$1" || fail "window $(size), wanted $1"; echo "size=$1"; }
said() { grep -qF -- "$1" "$D/err"; }
wait_said() { poll said "$1" || fail "no '$1' on standard error"; }
answer() { printf '%s\n' "$1" >&4; }
down() { xdotool keydown --delay 0 "$1"; }
up() { xdotool keyup --delay 0 "$1"; }
# More than one colour inside the picture's rectangle (WxH+X+Y) of a screenshot of the window.
shows_picture() {
    import -window "$w" "$D/shot.ppm" 2>/dev/null || return 1
    local colours=$(identify -format %k "$D/shot.ppm[$1]" 2>/dev/null)
    [ "${colours:-0}" -gt 1 ]
}
wait_picture() { poll shows_picture "$1" || fail "blank picture in $1"; echo "picture=$1"; }
start() {
    rm -f "$D/in"; mkfifo "$D/in"
    "$B" < "$D/in" > "$D/out" 2> "$D/err" & pid=$!
    exec 4> "$D/in"
    poll find_window || fail "no window"
    wait_size 512x272
    # Without a window manager the keyboard goes to the window under the pointer.
    xdotool mousemove --window "$w" 5 5
}
finish() {
    local end=$((SECONDS + 30))
    while alive; do [ $SECONDS -lt $end ] || fail "still running"; sleep 0.05; done
    wait "$pid"; echo "rc=$?"; pid=""
}
)SH";

struct ScriptRun {
    std::string output; // what the script printed
};

// True while a process other than leader belongs to the process group pgid.
bool group_has_others(pid_t pgid, pid_t leader) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        const pid_t p = static_cast<pid_t>(std::atoi(entry->d_name));
        if (p <= 0 || p == leader) continue;
        // The fields after the command's closing parenthesis: state, parent, process group.
        const std::string stat = read_text("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long parent = 0, group = 0;
        if (fields >> state >> parent >> group && group == pgid) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Waits up to seconds for the command's process (not reaped) to end; true when it has.
bool wait_unreaped(pid_t child, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, child, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Runs a shell command in a process group of its own, output to log; past the limit the whole
// group (the script, Xvfb and the program) is killed. What is left of the group once the command
// has ended gets a few seconds to finish (Xvfb removes its lock and socket) and is then killed;
// the unreaped leader keeps the group's id from being reused meanwhile.
ScriptRun run_in_group(const std::string& command, const std::string& log) {
    ScriptRun result;
    pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        setsid();
        int in = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const bool ended = wait_unreaped(child, RUN_LIMIT_SECONDS);
    if (ended) {
        for (int i = 0; i < 100 && group_has_others(child, child); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    result.output = read_text(log);
    if (!ended) result.output += "\n(killed after " + std::to_string(RUN_LIMIT_SECONDS) + " s)\n";
    return result;
}

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(BINARY.c_str(), X_OK) != 0) GTEST_SKIP() << "program not built: " << BINARY;
        char pattern[] = "/tmp/hexcart-program-XXXXXX";
        if (char* p = mkdtemp(pattern)) dir = p;
        if (dir.empty()) GTEST_SKIP() << "no temp folder";
    }
    void TearDown() override {
        if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    // Skips unless Xvfb and the X tools that the actions use are there.
    bool have_x_tools() {
        for (const char* tool : {"xvfb-run", "xwininfo", "xdotool", "import", "identify"})
            if (!have_tool(tool)) {
                missing = tool;
                return false;
            }
        return true;
    }
    // Runs the actions after the preamble, under a fresh Xvfb (or without one). A display number
    // taken by a parallel run makes Xvfb fail to start; that run is tried again. Xvfb runs with
    // -noreset: by default it resets when its last client leaves and drops connections meanwhile,
    // and the X tools here connect and leave all the time.
    ScriptRun run(const std::string& actions, const std::string& image, bool xvfb = true) {
        const std::string script = dir + "/run.sh";
        std::ofstream(script) << "B='" << BINARY << "'\nD='" << dir << "'\nIMAGE='" << image
                              << "'\n"
                              << PREAMBLE << actions << "\n";
        const std::string first_display = std::to_string(100 + getpid() % 400);
        const std::string command = xvfb ? "xvfb-run -n " + first_display +
                                               " -a -s '-screen 0 1024x768x24 -noreset' bash '" +
                                               script + "'"
                                         : "bash '" + script + "'";
        ScriptRun r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = run_in_group(command, dir + "/log");
            if (r.output.find("Xvfb failed to start") == std::string::npos) break;
        }
        r.output += "--- program's standard error:\n" + read_text(dir + "/err");
        return r;
    }
    std::string dir;
    std::string missing;
};

// One run of the real program: what the image prompt gets, what the script does, and the lines
// it must print ("rc=N" is the program's exit code).
struct ProgramCase {
    const char* name;
    enum Image { NONE, ROM, ZIP, UNREGISTERED } image;
    const char* actions;
    const char* expected; // lines, each ending in '\n'
};

const ProgramCase PROGRAM_CASES[] = {
    {"EmptyAnswerEndsWithZero", ProgramCase::NONE, "start\nanswer ''\nfinish\n", "rc=0\n"},
    {"UnregisteredExtensionEndsWithZero", ProgramCase::UNREGISTERED,
     "start\nanswer \"$IMAGE\"\nfinish\n", "rc=0\n"},
    // The game's 256 x 224 picture at zoom 1, with the 10-pixel border. F9 must be seen by one
    // frame exactly: F5 opens the state prompt, which stops emulation; F9 goes down while the
    // first prompt waits and comes up while the second does (F5 still held raises it again), so
    // only the frame between the two prompts sees F9. Both prompts are cancelled.
    {"ZipGameShowsItsPictureZoomsOnceAndEndsOnEscape", ProgramCase::ZIP,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\nwait_picture 256x224+10+10\n"
     "down F5\nanswer \"$D/none.1\"\nwait_said \"No such file: $D/none.1\"\n"
     "down F9\nanswer ''\nanswer \"$D/none.2\"\nwait_said \"No such file: $D/none.2\"\n"
     "echo \"prompt=$(size)\"\nup F9\nup F5\nanswer ''\n"
     "wait_size 532x468\nwait_picture 512x448+10+10\n"
     "down Escape\nfinish\nup Escape\n",
     "size=276x244\npicture=256x224+10+10\nprompt=276x244\nsize=532x468\n"
     "picture=512x448+10+10\nrc=0\n"},
    // SDL turns SIGTERM into the quit event, seen at the next presented frame.
    {"SigtermWhileAGameRunsEndsWithZero", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\nkill -TERM $pid\nfinish\n",
     "size=276x244\nrc=0\n"},
    // F7 closes the game and asks again: a missing file is refused on standard error (which only
    // the image prompt can do here), then an empty answer ends the program.
    {"F7ReturnsToThePromptAndAnEmptyAnswerEndsWithZero", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\n"
     "down F7\nanswer \"$D/none.nes\"\nwait_said \"No such file: $D/none.nes\"\nup F7\n"
     "answer ''\nfinish\n",
     "size=276x244\nrc=0\n"},
};

// Names the case in GoogleTest's messages.
void PrintTo(const ProgramCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramRunTest : public ProgramTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(ProgramRunTest, Runs) {
    const ProgramCase& c = GetParam();
    if (!have_x_tools()) GTEST_SKIP() << missing << " missing";
    std::string image;
    if (c.image == ProgramCase::ROM || c.image == ProgramCase::ZIP) {
        REQUIRE_TESTROM(rom, NROM_IMAGE);
        image = rom;
        if (c.image == ProgramCase::ZIP) {
            std::string bytes;
            ASSERT_TRUE(read_whole_file(rom, &bytes));
            image = dir + "/nestest.zip";
            // The entry taken is the last with a registered extension.
            ASSERT_TRUE(build_zip(image, {{"readme.txt", "not an image"}, {"nestest.nes", bytes}}));
        }
    } else if (c.image == ProgramCase::UNREGISTERED) {
        image = dir + "/game.xyz";
        std::ofstream(image) << "not an image";
    }
    ScriptRun r = run(c.actions, image);
    EXPECT_EQ(r.output.find("fail="), std::string::npos) << r.output;
    std::istringstream lines(c.expected);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << "no '" << line << "' in:\n"
                                                                 << r.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRunTest, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ProgramTest, AVideoFailureEndsWithOne) {
    ScriptRun r =
        run("SDL_VIDEODRIVER=no-such-driver \"$B\" < /dev/null; echo \"rc=$?\"", "", false);
    EXPECT_NE(r.output.find("rc=1\n"), std::string::npos) << r.output;
}

} // namespace
