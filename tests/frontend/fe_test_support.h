// Helpers for the frontend tests: do-nothing driver operations, prompt answers, and a guard that
// puts the frontend's global state back (the temporary folder and file helpers are shared).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/host/prompt.h"
#include "support/files.h"

// Driver operations that do nothing, for registering drivers: loading, starting and running
// succeed.
inline int load_ok(int, uint8_t*) {
    return 1;
}
inline int run_stop() {
    return 1;
}
inline void close_nop() {}
inline int start_ok() {
    return 1;
}

// Feeds the prompt layer its answers from a string (one answer a line) while it lives.
class PromptInput {
  public:
    explicit PromptInput(const std::string& lines) {
        file_ = std::tmpfile();
        if (file_) {
            std::fwrite(lines.data(), 1, lines.size(), file_);
            std::rewind(file_);
        }
        host_prompt_set_input(file_);
    }
    ~PromptInput() {
        host_prompt_set_input(nullptr);
        if (file_) std::fclose(file_);
    }

  private:
    std::FILE* file_ = nullptr;
};

// Starts each test with an empty registry, no requests and the base folder given; puts the
// registry and the requests back at the end.
class FrontendState {
  public:
    explicit FrontendState(const std::string& base_dir = "/tmp") {
        fe_reset_registry();
        host_requests = 0;
        host_quit_requested = false;
        host_display_lost = false;
        fe_set_base_dir((base_dir + "/exe").c_str());
    }
    ~FrontendState() {
        fe_reset_registry();
        host_requests = 0;
        host_quit_requested = false;
        host_display_lost = false;
    }
};
