// The choose-load-run loop: ask for an image, load it, run its driver frame by frame and serve
// one function-key request between two frames.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/host/prompt.h"

uint32_t host_requests = 0;
bool host_quit_requested = false;
bool host_display_lost = false;

namespace {

// The close of the game that is loaded, until it has run: whatever ends the program also ends
// the game through it, so its saves are written.
DriverClose running_close = nullptr;
bool state_refused = false;

// Any exit of the process while a game is loaded (a library that calls exit, a signal turned
// into one) still closes the game.
void close_at_exit() {
    fe_close_running_game();
}

// Asks for a state file and hands it to op.
void serve_state_request(DriverStateOp op, int save) {
    if (!op) return;
    const char* path = host_choose_state_file(0, save);
    if (path) fe_run_state_file(op, path, save);
}

// An image that cannot be loaded (unreadable, of no registered type, or refused by its driver)
// ends the program as a failure.
int cannot_load(const char* path) {
    std::fprintf(stderr, "Cannot load %s\n", path);
    return 1;
}

} // namespace

void fe_state_refused() {
    state_refused = true;
}

int fe_run_state_file(DriverStateOp op, const char* path, int save) {
    int fd = host_open(path, save ? 1 : 0);
    if (fd < 0) {
        if (save)
            std::fprintf(stderr, "Cannot save state to %s: %s\n", path, std::strerror(errno));
        else
            std::fprintf(stderr, "Cannot load state from %s\n", path);
        return 0;
    }
    state_refused = false;
    fe_stream_clear_error();
    op(fd);
    int error = save ? fe_stream_error() : 0;
    // a file that cannot be synced (a pipe, a device) is not a failure of the write
    if (save && !error && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) error = errno;
    if (host_close(fd) != 0 && save && !error) error = errno;
    if (save && error) {
        std::fprintf(stderr, "Cannot save state to %s: %s\n", path, std::strerror(error));
        return 0;
    }
    if (!save && state_refused) {
        std::fprintf(stderr, "Cannot load state from %s\n", path);
        return 0;
    }
    return 1;
}

void fe_close_running_game() {
    DriverClose close = running_close;
    running_close = nullptr;
    if (close) close();
}

int fe_main_loop() {
    static bool exit_hooked = false;
    if (!exit_hooked) exit_hooked = std::atexit(close_at_exit) == 0;
    for (;;) {
        const char* path = host_choose_image();
        if (!path) return 0;
        uint8_t* image = nullptr;
        int size = 0;
        uint32_t slots = 0;
        int id = fe_load_image(path, &image, &size, &slots);
        const SystemDriver* found = fe_find_driver(id);
        if (!found) {
            // No driver takes the image (an archive whose entry is itself a zip gives one);
            // its buffer is released before the refusal.
            fe_free_if(image);
            return cannot_load(path);
        }
        const SystemDriver driver = *found;
        fe_set_current_game(path);
        running_close = driver.close;
        const bool started = driver.load_image(size, image) && driver.start();
        if (started) {
            for (;;) {
                host_prompt_playing();
                if (driver.run_frame() || host_quit_requested) break;
                if (host_requests == 0) continue;
                if (host_requests & REQ_LOAD_STATE) {
                    serve_state_request(driver.load_state, 0);
                } else if (host_requests & REQ_SAVE_STATE) {
                    serve_state_request(driver.save_state, 1);
                } else if (host_requests & REQ_QUIT_GAME) {
                    break;
                }
                host_requests = 0;
            }
        }
        fe_close_running_game();
        fe_free_if(image);
        if (!started) return cannot_load(path);
        if (host_quit_requested) return host_display_lost ? 1 : 0;
        if (!(host_requests & REQ_QUIT_GAME)) return 0;
        host_requests = 0;
    }
}
