// The real program under Xvfb with the dummy audio driver: the start-up window, the image prompt's
// answers, a game from a zip archive with its picture, zoom and Escape, the window's pixels at
// every zoom, F7 back to the prompt, the end by SIGTERM, SIGHUP, window close, Ctrl-C or Escape
// while a game runs or a prompt waits, a lost display, the replace question, keys typed during
// play, SDL's dummy drivers, and the failures with their messages and exit codes.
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

#include "support/files.h"
#include "support/gb_machine.h"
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
    [ -s "$D/out" ] && { echo "--- program's output:"; tail -c 1500 "$D/out" | tr -c '[:print:]\n' .; echo; }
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
# Prints NAME=how many lines of standard error hold the text.
count_said() { echo "$1=$(grep -cF -- "$2" "$D/err")"; }
# An X server of the script's own, whose pid is $xp; DISPLAY names it.
own_x_server() {
    Xvfb -displayfd 3 -screen 0 640x480x24 -noreset 3> "$D/display" > /dev/null 2>&1 & xp=$!
    for i in $(seq 300); do [ -s "$D/display" ] && break; sleep 0.1; done
    export DISPLAY=":$(head -1 "$D/display")"
}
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
# A background job of a script starts with SIGINT ignored; the program is started as from an
# interactive shell, with SIGINT at its default (which SDL then turns into its quit event).
printf '%s\n' '$SIG{INT} = "DEFAULT"; exec @ARGV or exit 127;' > "$D/default-int.pl"
launch() { exec perl "$D/default-int.pl" "$B"; }
start() {
    rm -f "$D/in"; mkfifo "$D/in"
    launch < "$D/in" > "$D/out" 2> "$D/err" & pid=$!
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
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# The program must end within 3 s (a close or Ctrl-C ends it at once).
finish_quickly() {
    local end=$(( $(now_ms) + 3000 ))
    while alive; do [ "$(now_ms)" -lt $end ] || fail "still running 3 s later"; sleep 0.02; done
    wait "$pid"; echo "rc=$?"; pid=""
}
# The program on a pseudo-terminal (readline's prompt): fd 4 types into the terminal, and the
# terminal's output (prompts, echo, standard error) goes to $D/out.
start_tty() {
    rm -f "$D/in"; mkfifo "$D/in"
    # A wide terminal: readline never scrolls the line (which would show its prompt again).
    TERM=dumb script -qfec "stty cols 1000; perl '$D/default-int.pl' '$B'" /dev/null \
        < "$D/in" > "$D/out" 2> "$D/err" & pid=$!
    exec 4> "$D/in"
    poll find_window || fail "no window"
    wait_size 512x272
    xdotool mousemove --window "$w" 5 5
}
prompts_shown() { [ "$(grep -o 'Image file (nes' "$D/out" | wc -l)" -ge "$1" ]; }
wait_prompts() { poll prompts_shown "$1" || fail "fewer than $1 prompts shown"; }
# Prints NAME=the first byte of the battery save in hex.
saved_byte() { echo "$1=$(od -An -tx1 -N1 SAVE/Quest.srm | tr -d ' ')"; }
# Closes the window as a window manager does (WM_DELETE_WINDOW), with a helper built on the spot.
close_window() {
    [ -x "$D/xclose" ] || c++ -x c++ -o "$D/xclose" "$D/xclose.cpp" -lX11 || fail "no xclose"
    "$D/xclose" "$w" "$@" || fail "xclose"
}
# The signature of the window's pixels (a hash of them).
shot_sig() { import -window "$w" "$D/shot.ppm" 2>/dev/null && identify -format %# "$D/shot.ppm"; }
shot_is() { [ "$(shot_sig)" = "$1" ]; }
# Waits for the window to show the pixels of signature $2; prints $1=the signature it shows.
wait_pixels() { poll shot_is "$2"; echo "$1=$(shot_sig)"; }
)SH";

// The window-close helper: a client message WM_DELETE_WINDOW to the window whose id it is given;
// with "destroy" after the id it destroys the window instead, as another client may.
const char XCLOSE_SOURCE[] = R"CPP(#include <X11/Xlib.h>
#include <cstdlib>
#include <cstring>
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    if (argc > 2 && std::strcmp(argv[2], "destroy") == 0) {
        XDestroyWindow(d, std::strtoul(argv[1], nullptr, 0));
        XCloseDisplay(d);
        return 0;
    }
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = std::strtoul(argv[1], nullptr, 0);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
    return 0;
}
)CPP";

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
        dir = temp_.path();
        if (dir.empty()) GTEST_SKIP() << "no temp folder";
    }
    // Skips unless Xvfb and the X tools that the actions use are there.
    bool have_x_tools() {
        for (const char* tool :
             {"xvfb-run", "xwininfo", "xdotool", "import", "identify", "script", "c++"})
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
    ScriptRun run(const std::string& actions, const std::string& image, bool xvfb = true,
                  const std::string& screen = "1024x768x24") {
        const std::string script = dir + "/run.sh";
        std::ofstream(dir + "/xclose.cpp") << XCLOSE_SOURCE;
        std::ofstream(script) << "B='" << BINARY << "'\nD='" << dir << "'\nIMAGE='" << image
                              << "'\n"
                              << PREAMBLE << actions << "\n";
        const std::string first_display = std::to_string(100 + getpid() % 400);
        const std::string command = xvfb ? "xvfb-run -n " + first_display + " -a -s '-screen 0 " +
                                               screen + " -noreset' bash '" + script + "'"
                                         : "bash '" + script + "'";
        ScriptRun r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = run_in_group(command, dir + "/log");
            if (r.output.find("Xvfb failed to start") == std::string::npos) break;
        }
        r.output += "--- program's standard error:\n" + read_text(dir + "/err");
        return r;
    }
    TempDir temp_{"hexcart-program"};
    std::string dir;
    std::string missing;
};

// No action failed, and every expected line (each ending in '\n') was printed.
void expect_lines(const ScriptRun& r, const char* expected) {
    EXPECT_EQ(r.output.find("fail="), std::string::npos) << r.output;
    std::istringstream lines(expected);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(r.output.find(line + "\n"), std::string::npos) << "no '" << line << "' in:\n"
                                                                 << r.output;
}

// One run of the real program: what the image prompt gets, what the script does, and the lines
// it must print ("rc=N" is the program's exit code).
struct ProgramCase {
    const char* name;
    // BATTERY: a Game Boy cartridge with a battery whose program adds 1 to its RAM's first byte.
    enum Image { NONE, ROM, ZIP, UNREGISTERED, REFUSED, BATTERY } image;
    const char* actions;
    const char* expected; // lines, each ending in '\n'
};

// 300 pointer movements over the window in one go.
#define MOUSE_MOVES                                                                                \
    "xdotool $(for i in $(seq 300); do echo mousemove --window $w $((i % 200 + 20)) 30; done)\n"

const ProgramCase PROGRAM_CASES[] = {
    {"EmptyAnswerEndsWithZero", ProgramCase::NONE, "start\nanswer ''\nfinish\n", "rc=0\n"},
    {"UnregisteredExtensionEndsWithOne", ProgramCase::UNREGISTERED,
     "start\nanswer \"$IMAGE\"\nwait_said \"Cannot load $IMAGE\"\nfinish\n", "rc=1\n"},
    {"ImageRefusedByItsDriverEndsWithOne", ProgramCase::REFUSED,
     "start\nanswer \"$IMAGE\"\nwait_said \"Cannot load $IMAGE\"\nfinish\n", "rc=1\n"},
    // The game's 256 x 224 picture at zoom 1, with the 10-pixel border. F9 goes down while the
    // first state prompt waits and comes up while the second does (F5 still held raises it
    // again), so only the frame between the two prompts sees F9 down. Both prompts are cancelled.
    {"ZipGameShowsItsPictureZoomsOnceAndEndsOnEscape", ProgramCase::ZIP,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\nwait_picture 256x224+10+10\n"
     "down F5\nanswer \"$D/none.1\"\nwait_said \"No such file: $D/none.1\"\n"
     "down F9\nanswer ''\nanswer \"$D/none.2\"\nwait_said \"No such file: $D/none.2\"\n"
     "echo \"prompt=$(size)\"\nup F9\nup F5\nanswer ''\n"
     "wait_size 532x468\nwait_picture 512x448+10+10\n"
     "down Escape\nfinish\nup Escape\n",
     "size=276x244\npicture=256x224+10+10\nprompt=276x244\nsize=532x468\n"
     "picture=512x448+10+10\nrc=0\n"},
    // F9 held for half a second (some 30 frames) steps the zoom once; the next press once more.
    {"F9HeldStepsTheZoomOnce", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\n"
     "down F9\nsleep 0.5\nup F9\nwait_size 532x468\nsleep 0.3\necho \"held=$(size)\"\n"
     "down F9\nsleep 0.3\nup F9\nwait_size 788x692\ndown Escape\nfinish\nup Escape\n",
     "size=276x244\nsize=532x468\nheld=532x468\nsize=788x692\nrc=0\n"},
    // Five taps of F9, each released at once (well within a frame): every one steps the zoom.
    {"QuickF9TapsEachStepTheZoom", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\n"
     "for i in 1 2 3 4; do xdotool key --delay 0 F9; sleep 0.2; done\nwait_size 1300x1140\n"
     "xdotool key --delay 0 F9\nwait_size 276x244\ndown Escape\nfinish\nup Escape\n",
     "size=276x244\nsize=1300x1140\nrc=0\n"},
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
    // An existing state file is replaced only after y; the loaded image is never written. F6 is
    // held until the save prompt has shown it is there (it refuses a missing folder).
    {"SaveAsksBeforeReplacingAndNeverWritesTheImage", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\nprintf old > \"$D/keep.s00\"\n"
     "down F6\nanswer \"$D/no/x\"\nwait_said \"No such folder: $D/no\"\n"
     "answer \"$D/keep.s00\"\nanswer n\nanswer \"$D/keep.s00\"\nup F6\nsleep 0.3\n"
     "echo \"kept=$(cat \"$D/keep.s00\")\"\nanswer y\n"
     "replaced() { [ \"$(cat \"$D/keep.s00\")\" != old ]; }\n"
     "poll replaced || fail 'not saved'\necho replaced=yes\n"
     "down F6\nanswer \"$IMAGE\"\nwait_said \"Cannot write over the loaded image: $IMAGE\"\n"
     "up F6\nsleep 0.3\nanswer ''\ncmp -s \"$IMAGE\" \"$D/original.nes\" && echo image=unchanged\n"
     "down Escape\nfinish\nup Escape\n",
     "size=276x244\nkept=old\nreplaced=yes\nimage=unchanged\nrc=0\n"},
    {"WindowCloseAtTheImagePromptEndsWithZero", ProgramCase::NONE,
     "start\nsleep 0.3\nclose_window\nfinish_quickly\n", "rc=0\n"},
    {"WindowCloseAtAStatePromptEndsWithZero", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\ndown F5\nsleep 0.3\nclose_window\n"
     "finish_quickly\nup F5\n",
     "size=276x244\nrc=0\n"},
    // Every pending event is taken each frame: a close behind 300 pointer movements.
    {"WindowCloseAfterMouseMovementEndsAtOnce", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\n" MOUSE_MOVES "close_window\nfinish_quickly\n",
     "size=276x244\nrc=0\n"},
    {"SigintAtThePromptAfterAGameEndsWithZero", ProgramCase::ROM,
     "start\nanswer \"$IMAGE\"\nwait_size 276x244\ndown F7\nsleep 0.3\nkill -INT $pid\n"
     "finish_quickly\nup F7\n",
     "size=276x244\nrc=0\n"},
// Every end of a game closes it, so its battery save is written: a window close or SIGTERM
// during play, a window close at a state prompt, F7. The program runs in $D (its base folder).
#define BATTERY_GAME "cd \"$D\"\nstart\nanswer \"$IMAGE\"\nwait_size 180x164\n"
#define BATTERY_KEPT(end) BATTERY_GAME end "finish_quickly\nsaved_byte saved\n"
    {"WindowCloseDuringPlayKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("sleep 0.3\nclose_window\n"), "size=180x164\nrc=0\nsaved=01\n"},
    {"SigtermDuringPlayKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("sleep 0.3\nkill -TERM $pid\n"), "size=180x164\nrc=0\nsaved=01\n"},
    {"WindowCloseAtAStatePromptKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("down F5\nsleep 0.3\nclose_window\n") "up F5\n",
     "size=180x164\nrc=0\nsaved=01\n"},
    // The terminal closed (SIGHUP) ends the program as SIGTERM does.
    {"SighupDuringPlayKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("sleep 0.3\nkill -HUP $pid\n"), "size=180x164\nrc=0\nsaved=01\n"},
    {"SighupAtAStatePromptKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("down F5\nanswer \"$D/none.s00\"\nwait_said \"No such file: $D/none.s00\"\n"
                  "kill -HUP $pid\n") "up F5\n",
     "size=180x164\nrc=0\nsaved=01\n"},
// The display lost during play, its connection killed or the window destroyed by another
// client: the game is closed, one line says so, and the exit code is 1.
#define DISPLAY_LOST(end) BATTERY_KEPT("sleep 0.3\n" end) "count_said lost 'Display lost: '\n"
    {"KilledDisplayConnectionKeepsTheBatterySave", ProgramCase::BATTERY,
     DISPLAY_LOST("xkill -id $w > /dev/null\n"), "size=180x164\nrc=1\nsaved=01\nlost=1\n"},
    {"DestroyedWindowKeepsTheBatterySave", ProgramCase::BATTERY,
     DISPLAY_LOST("close_window destroy\n"), "size=180x164\nrc=1\nsaved=01\nlost=1\n"},
    // The X server itself goes away (one of the script's own, on a display of its own).
    {"DisplayServerGoneKeepsTheBatterySave", ProgramCase::BATTERY,
     "own_x_server\n" DISPLAY_LOST("kill $xp\n") "count_said closed 'Display lost: the "
                                                 "connection to the X server was closed'\n",
     "size=180x164\nrc=1\nsaved=01\nlost=1\nclosed=1\n"},
    // Escape in the window while a question waits (shown open by a refused answer) ends the
    // program; a game that runs is closed first.
    {"EscapeAtTheImageQuestionEndsWithZero", ProgramCase::NONE,
     "start\nanswer \"$D/none.nes\"\nwait_said \"No such file: $D/none.nes\"\n"
     "xdotool key --delay 0 Escape\nfinish_quickly\n",
     "rc=0\n"},
    {"EscapeAtTheStateQuestionKeepsTheBatterySave", ProgramCase::BATTERY,
     BATTERY_KEPT("down F5\nanswer \"$D/none.s00\"\nwait_said \"No such file: $D/none.s00\"\n"
                  "up F5\nxdotool key --delay 0 Escape\n"),
     "size=180x164\nrc=0\nsaved=01\n"},
    // F7 writes the save; the same game loaded again counts on from it. A state file of another
    // console is refused with a line, and the game goes on until Escape.
    {"F7KeepsTheSaveAndARefusedStateSaysSo", ProgramCase::BATTERY,
     "printf 'not a state' > \"$D/other.s00\"\n" BATTERY_GAME
     "down F7\nsaved_file() { [ -s SAVE/Quest.srm ]; }\npoll saved_file || "
     "fail 'not saved'\nup F7\nsaved_byte first\n"
     "answer \"$IMAGE\"\nsleep 0.3\ndown F5\nanswer \"$D/other.s00\"\n"
     "wait_said \"Cannot load state from $D/other.s00\"\nup F5\nsleep 0.3\nanswer ''\n"
     "alive && echo running=yes\n"
     "down Escape\nfinish\nup Escape\nsaved_byte second\n",
     "size=180x164\nfirst=01\nrunning=yes\nrc=0\nsecond=02\n"},
    // On a terminal: Ctrl-C at readline's prompt, and keys typed during play.
    {"CtrlCInTheTerminalAtThePromptEndsWithZero", ProgramCase::NONE,
     "start_tty\nwait_prompts 1\nprintf '\\003' >&4\nfinish_quickly\n", "rc=0\n"},
    // A path typed during play would be refused at the next prompt, had it been taken.
    {"KeysTypedDuringPlayDoNotAnswerTheNextPrompt", ProgramCase::ROM,
     "start_tty\nwait_prompts 1\nanswer \"$IMAGE\"\nwait_size 276x244\n"
     "answer \"$D/typed-ahead.nes\"\nsleep 0.3\ndown F7\nwait_prompts 2\nup F7\nsleep 0.5\n"
     "grep -q 'No such file' \"$D/out\" || echo ignored=yes\nanswer ''\nfinish\n",
     "size=276x244\nignored=yes\nrc=0\n"},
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
        std::string bytes;
        ASSERT_TRUE(read_whole_file(rom, &bytes));
        // The game runs from a copy: a program that wrote over its image harms nothing.
        image = dir + "/nestest.nes";
        std::ofstream(image, std::ios::binary) << bytes;
        std::ofstream(dir + "/original.nes", std::ios::binary) << bytes;
        if (c.image == ProgramCase::ZIP) {
            image = dir + "/nestest.zip";
            // The entry taken is the last with a registered extension.
            ASSERT_TRUE(build_zip(image, {{"readme.txt", "not an image"}, {"nestest.nes", bytes}}));
        }
    } else if (c.image == ProgramCase::UNREGISTERED) {
        image = dir + "/game.xyz";
        std::ofstream(image) << "not an image";
    } else if (c.image == ProgramCase::BATTERY) {
        const std::vector<uint8_t> rom = gb_make_ram_counter(0x03, 2); // MBC1, RAM, battery
        image = dir + "/Quest.gb";
        std::ofstream(image, std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    } else if (c.image == ProgramCase::REFUSED) {
        image = dir + "/game.nes";
        std::ofstream(image) << "not an iNES image";
    }
    ScriptRun r = run(c.actions, image);
    expect_lines(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramRunTest, ::testing::ValuesIn(PROGRAM_CASES),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// Runs without a window and checks the output lines: the start-up failures, and a game under SDL's
// dummy drivers (its 16-bit surface written within bounds: the sanitizers end a run that writes
// past it), ended by SIGTERM since no key can reach it.
struct HeadlessCase {
    const char* name;
    bool xvfb;
    bool image;
    const char* actions;
    const char* expected;
};

const HeadlessCase HEADLESS_CASES[] = {
    {"AVideoFailureEndsWithOne", false, false,
     "SDL_VIDEODRIVER=no-such-driver \"$B\" < /dev/null 2> \"$D/err\"; echo \"rc=$?\"\n"
     "said 'Unable to set 512x272 video: ' && echo said=yes\n",
     "rc=1\nsaid=yes\n"},
    {"DisplayThatCannotBeOpenedIsNamed", false, false,
     "env -u SDL_VIDEODRIVER DISPLAY=:987 \"$B\" < /dev/null > /dev/null 2> \"$D/err\"\n"
     "echo \"rc=$?\"\nsaid 'Cannot open display :987' && echo said=yes\n",
     "rc=1\nsaid=yes\n"},
    {"NoDisplayEndsWithOne", false, false,
     "env -u DISPLAY -u SDL_VIDEODRIVER \"$B\" < /dev/null > /dev/null 2> \"$D/err\"\n"
     "echo \"rc=$?\"\nsaid 'No display: set DISPLAY, or SDL_VIDEODRIVER to choose a video "
     "driver' && echo said=yes\n",
     "rc=1\nsaid=yes\n"},
    {"NoAudioDeviceEndsWithOne", true, false,
     "SDL_AUDIODRIVER=no-such-driver \"$B\" < /dev/null 2> \"$D/err\"; echo \"rc=$?\"\n"
     "said 'Unable to open audio: ' && echo said=yes\n",
     "rc=1\nsaid=yes\n"},
    {"DummyDriversRunAGame", false, true,
     "printf '%s\\n' \"$IMAGE\" > \"$D/answer\"\n"
     "SDL_VIDEODRIVER=dummy \"$B\" < \"$D/answer\" > \"$D/out\" 2> \"$D/err\" & pid=$!\n"
     "sleep 2\nalive && echo running=yes\nkill -TERM $pid\nfinish\n",
     "running=yes\nrc=0\n"},
};

void PrintTo(const HeadlessCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramHeadlessTest : public ProgramTest,
                            public ::testing::WithParamInterface<HeadlessCase> {};

TEST_P(ProgramHeadlessTest, Runs) {
    const HeadlessCase& c = GetParam();
    if (c.xvfb && !have_x_tools()) GTEST_SKIP() << missing << " missing";
    std::string image;
    if (c.image) {
        REQUIRE_TESTROM(rom, NROM_IMAGE);
        image = rom;
    }
    ScriptRun r = run(c.actions, image, c.xvfb);
    expect_lines(r, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramHeadlessTest, ::testing::ValuesIn(HEADLESS_CASES),
                         [](const ::testing::TestParamInfo<HeadlessCase>& info) {
                             return std::string(info.param.name);
                         });

// The window's pixels at zoom 1-5 on a 24-bit display (a screen large enough for zoom 5), as
// they were when SDL converted a 15-bit window at each flip (signatures recorded then).
TEST_F(ProgramTest, WindowPixelsAtEveryZoomStayAsTheyWere) {
    if (!have_x_tools()) GTEST_SKIP() << missing << " missing";
    REQUIRE_TESTROM(rom, NROM_IMAGE);
    const struct {
        const char* size;
        const char* signature;
    } zooms[] = {
        {"276x244", "9bd08cc83a664f41f8bce62f2d89b2dc5e311a47aa99467545958ea02eb24125"},
        {"532x468", "0798474fa3083a1d38ba3088dd40220eeb3dbaf426d00d508154113abe790f1a"},
        {"788x692", "51334057a63615d8a431f6a1f4ce2b2c01f972b1cc139527e00aa01e99fa026d"},
        {"1044x916", "6615db02a72d7ffe00da23cc0a2bd455ba9a93e6f734b93f83975c6d864c8a6c"},
        {"1300x1140", "31e4f9b52c6d0613d030a56d3d3de9cc50ae3ad92b30d35c1a88ffd3dacc18cd"},
    };
    std::string actions = "start\nanswer \"$IMAGE\"\n", expected;
    for (int z = 0; z < 5; z++) {
        const std::string name = "zoom" + std::to_string(z + 1);
        actions += std::string("wait_size ") + zooms[z].size + "\nwait_pixels " + name + " " +
                   zooms[z].signature + "\nxdotool key --delay 0 F9\n";
        expected += name + "=" + zooms[z].signature + "\n";
    }
    actions += "wait_size 276x244\ndown Escape\nfinish\nup Escape\n";
    ScriptRun r = run(actions, rom, true, "1400x1200x24");
    expect_lines(r, (expected + "rc=0\n").c_str());
}

} // namespace
