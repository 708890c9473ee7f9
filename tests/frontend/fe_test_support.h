// Helpers for the frontend tests: do-nothing driver operations, a unique temporary folder, small
// file helpers, and a guard that puts the frontend's global state back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/host/prompt.h"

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

// A folder made with mkdtemp, removed with its contents at the end of the test.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/hexcart-fe-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        path_ = made ? made : "";
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::string read_file(const std::string& path) {
    std::string out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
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
        fe_set_base_dir((base_dir + "/exe").c_str());
    }
    ~FrontendState() {
        fe_reset_registry();
        host_requests = 0;
    }
};
