// The program's entry: the start-up steps in their order, then the main loop.
#include "frontend/frontend.h"
#include "frontend/host/host.h"

#include <unistd.h>

namespace {

constexpr int HOST_MAX_THREADS = 100;
// Thread handles for host_kill_threads. No handle is ever entered (the CD-audio thread's is not
// kept), so there is never anything to kill; the table stays for the contract.
void* host_threads[HOST_MAX_THREADS];

} // namespace

int host_kill_threads() {
    for (void*& handle : host_threads)
        handle = nullptr;
    return 0;
}

int host_main() {
    host_video_init(); // ends the process with exit code 1 on failure
    host_audio_open(); // ends the process with exit code 0 when there is no audio device
    // Base folder: the working directory plus "/exe", cut after its last '/' by fe_set_base_dir.
    // A working directory that cannot be read or does not fit in the 1 KB folder buffers gives
    // "./" instead: the same folder, named relative to the working directory.
    char cwd[4096 + 8];
    bool set = false;
    if (::getcwd(cwd, 4096)) {
        fe_strcat(cwd, "/exe");
        set = fe_set_base_dir(cwd) != 0;
    }
    if (!set) fe_set_base_dir("./exe");
    fe_register_all_cores();
    const int code = fe_main_loop();
    host_kill_threads();
    return code;
}
