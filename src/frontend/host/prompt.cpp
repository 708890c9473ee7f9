// The prompt that replaces the file dialogs: one question, answered by one line; a path that the
// dialog would not accept is refused with one line on standard error and asked again.
#include "frontend/host/prompt.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

namespace {

constexpr int DIALOG_PATH_SIZE = 260; // the dialogs' buffers: 259 characters and the NUL

char host_image_dialog[DIALOG_PATH_SIZE];
char host_state_dialog[DIALOG_PATH_SIZE];

std::FILE* prompt_input = nullptr; // null: standard input

const char* const IMAGE_PROMPT =
    "Image file (nes gb gbc sgb npc ngp gg sms zip ws wsc pce sgx toc), empty to cancel: ";
const char* const LOAD_PROMPT = "Load state from (empty to cancel): ";
const char* const SAVE_PROMPT = "Save state to (empty to cancel): ";

enum class Need { ExistingFile, ExistingFolder };

// One line, without its line end; false at the end of input.
bool read_line(const char* prompt, std::string* line) {
    if (!prompt_input && ::isatty(STDIN_FILENO)) {
        char* got = ::readline(prompt);
        if (!got) return false;
        *line = got;
        std::free(got);
        if (!line->empty()) ::add_history(line->c_str());
        return true;
    }
    std::FILE* in = prompt_input ? prompt_input : stdin;
    line->clear();
    // Leading blanks are dropped and at most LINE_KEEP bytes kept: an endless line (a device
    // without line ends) costs no memory and is still refused as too long.
    constexpr size_t LINE_KEEP = 4 * DIALOG_PATH_SIZE;
    bool any = false;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n') {
        any = true;
        if (line->empty() && std::strchr(" \t\r\v\f", c)) continue;
        if (line->size() < LINE_KEEP) line->push_back(char(c));
    }
    return c != EOF || any;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t\r\n\v\f";
    size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(blanks);
    return s.substr(a, b - a + 1);
}

bool is_regular_file(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder part of a path: "." without a '/', "/" for a file in the root.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Asks until an acceptable path or a cancel; the answer goes into buffer.
const char* ask(const char* prompt, Need need, char* buffer) {
    buffer[0] = 0;
    std::string line;
    while (read_line(prompt, &line)) {
        std::string path = trim(line);
        if (path.empty()) return nullptr;
        if (path.size() >= size_t(DIALOG_PATH_SIZE)) {
            std::fputs("Path too long\n", stderr);
            continue;
        }
        if (need == Need::ExistingFile && !is_regular_file(path)) {
            std::fprintf(stderr, "No such file: %s\n", path.c_str());
            continue;
        }
        if (need == Need::ExistingFolder) {
            std::string dir = folder_of(path);
            if (!is_folder(dir)) {
                std::fprintf(stderr, "No such folder: %s\n", dir.c_str());
                continue;
            }
            if (path.back() == '/' || is_folder(path)) {
                std::fprintf(stderr, "No such file: %s\n", path.c_str());
                continue;
            }
        }
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return buffer;
    }
    return nullptr;
}

} // namespace

void host_prompt_set_input(std::FILE* input) {
    prompt_input = input;
}

const char* host_choose_image() {
    return ask(IMAGE_PROMPT, Need::ExistingFile, host_image_dialog);
}

const char* host_choose_state_file(int, int save) {
    return ask(save ? SAVE_PROMPT : LOAD_PROMPT, save ? Need::ExistingFolder : Need::ExistingFile,
               host_state_dialog);
}
