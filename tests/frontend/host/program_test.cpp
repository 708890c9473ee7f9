// The real program under Xvfb with the dummy audio driver: the start-up window, the image prompt's
// answers, the end by SIGTERM while a game runs, and a video failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/testroms.h"

namespace {

const std::string BINARY = std::string(HEXCART_BINARY_DIR) + "/hexcart";

bool have_tool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

struct ScriptRun {
    int status = -1;    // the script's own exit code
    std::string output; // what it printed
};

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
    void need_xvfb() {
        if (!have_tool("xvfb-run") || !have_tool("xwininfo"))
            GTEST_SKIP() << "xvfb-run or xwininfo missing";
    }
    // Runs a bash script body under Xvfb (or without it); $B is the program, $D the temp folder,
    // and helpers start it on a fifo and read the window's size.
    ScriptRun run(const std::string& body, bool xvfb = true) {
        const std::string script = dir + "/run.sh";
        std::ofstream(script) << "set -u\n"
                              << "B='" << BINARY << "'\nD='" << dir << "'\n"
                              << "export SDL_AUDIODRIVER=dummy\n"
                              << "start() { mkfifo \"$D/in\"; \"$B\" < \"$D/in\" > \"$D/out\" "
                                 "2> \"$D/err\" & pid=$!; exec 4> \"$D/in\"; }\n"
                              << "size() { xwininfo -root -tree | grep '(\"hexcart\" \"hexcart\")'"
                                 " | grep -o ' [0-9]*x[0-9]*+' | head -1 | tr -d ' +'; }\n"
                              << "alive() { kill -0 $pid 2>/dev/null; }\n"
                              << "finish() { wait $pid; echo \"rc=$?\"; }\n"
                              << body << "\n";
        std::string command = xvfb ? "xvfb-run -a -s '-screen 0 1600x1200x24' bash '" + script + "'"
                                   : "bash '" + script + "'";
        command = "timeout 120 " + command + " > '" + dir + "/log' 2>&1";
        ScriptRun result;
        int status = std::system(command.c_str());
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream log(dir + "/log");
        std::stringstream text;
        text << log.rdbuf();
        result.output = text.str();
        return result;
    }
    std::string dir;
};

// Waits (up to 10 s) for the start-up window, prints its size, then answers the prompt.
const char WAIT_FOR_WINDOW[] = "for i in $(seq 1 200); do s=$(size); [ -n \"$s\" ] && break; alive "
                               "|| break; sleep 0.05; done\n"
                               "echo \"size=$(size)\"\n";

TEST_F(ProgramTest, OpensTheWindowAndAnEmptyAnswerEndsWithZero) {
    need_xvfb();
    ScriptRun r = run(std::string("start\n") + WAIT_FOR_WINDOW + "echo '' >&4\nfinish\n");
    EXPECT_NE(r.output.find("size=512x272\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rc=0\n"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, AnUnregisteredExtensionEndsWithZero) {
    need_xvfb();
    std::ofstream(dir + "/game.xyz") << "not an image";
    ScriptRun r =
        run(std::string("start\n") + WAIT_FOR_WINDOW + "echo \"$D/game.xyz\" >&4\nfinish\n");
    EXPECT_NE(r.output.find("rc=0\n"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, SigtermWhileAGameRunsEndsWithZero) {
    need_xvfb();
    REQUIRE_TESTROM(rom, "nes/blargg-and-others/cpu_dummy_reads/cpu_dummy_reads.nes");
    // Once the game presents, the window takes the picture's size; then the quit event that SDL
    // makes of SIGTERM is seen at the next presented frame.
    ScriptRun r = run(std::string("start\n") + WAIT_FOR_WINDOW + "echo '" + rom +
                      "' >&4\n"
                      "for i in $(seq 1 400); do s=$(size); [ -n \"$s\" ] && [ \"$s\" != 512x272 ]"
                      " && break; alive || break; sleep 0.05; done\n"
                      "if alive; then echo \"game=$(size)\"; kill -TERM $pid; fi\n"
                      "finish\n");
    if (r.output.find("game=") == std::string::npos)
        GTEST_SKIP() << "the game did not run (its core may not be built yet): " << r.output;
    EXPECT_EQ(r.output.find("game=512x272"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("rc=0\n"), std::string::npos) << r.output;
}

TEST_F(ProgramTest, AVideoFailureEndsWithOne) {
    ScriptRun r = run("SDL_VIDEODRIVER=no-such-driver \"$B\" < /dev/null; echo \"rc=$?\"", false);
    EXPECT_NE(r.output.find("rc=1\n"), std::string::npos) << r.output;
}

} // namespace
