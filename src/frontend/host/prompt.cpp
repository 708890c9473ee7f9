// The prompt that replaces the file dialogs: one question, answered by one line; a path that the
// dialog would not accept is refused with one line on standard error and asked again.
#include "frontend/host/prompt.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "frontend/frontend.h"

namespace {

// The answers' buffers hold any path the system takes: PATH_MAX bytes with the NUL.
constexpr int DIALOG_PATH_SIZE = FE_PATH_SIZE;
// How often a question waiting on standard input lets the event hook look at the window.
constexpr int EVENT_POLL_MS = 50;

char host_image_dialog[DIALOG_PATH_SIZE];
char host_state_dialog[DIALOG_PATH_SIZE];

std::FILE* prompt_input = nullptr; // null: standard input
void (*event_hook)() = nullptr;
bool in_readline = false;
bool typed_during_play = false;

const char* const IMAGE_PROMPT =
    "Image file (nes gb gbc sgb npc ngp gg sms zip ws wsc pce sgx toc), empty to cancel: ";
const char* const LOAD_PROMPT = "Load state from (empty to cancel): ";
const char* const SAVE_PROMPT = "Save state to (empty to cancel): ";

const char* const BLANKS = " \t\r\n\v\f";
// Characters that Tab completion escapes with a backslash in the names it inserts.
const char* const COMPLETION_QUOTED = " \t\n\\\"'";

enum class Need { ExistingFile, ExistingFolder };

bool reading_terminal() {
    return !prompt_input && ::isatty(STDIN_FILENO);
}

int readline_event_hook() {
    if (event_hook) event_hook();
    return 0;
}

// Tab completion inserts a name with its blanks and quotes escaped, unless the player opened a
// quote, inside which they stand as they are.
char* quote_completion(char* text, int, char* quote) {
    std::string out;
    const bool inside_quotes = quote && *quote;
    for (const char* p = text; *p; p++) {
        if (!inside_quotes && std::strchr(COMPLETION_QUOTED, *p)) out.push_back('\\');
        out.push_back(*p);
    }
    return ::strdup(out.c_str());
}

// The word being completed, as the file system names it: backslash escapes taken off (inside
// single quotes a backslash is a backslash).
char* dequote_completion(char* text, int quote) {
    std::string out;
    for (const char* p = text; *p; p++) {
        if (*p == '\\' && quote != '\'' && p[1]) p++;
        out.push_back(*p);
    }
    return ::strdup(out.c_str());
}

std::string home_folder();

// The folder that Tab completion lists, as the file system names it: escapes taken off and a
// leading "~/" expanded (readline's own dequoting misses a folder that starts with "~").
int rewrite_completion_folder(char** folder) {
    if (!folder || !*folder) return 0;
    char* dequoted = dequote_completion(*folder, rl_completion_quote_character);
    std::string path = dequoted;
    std::free(dequoted);
    if (path == "~" || path.compare(0, 2, "~/") == 0) {
        const std::string home = home_folder();
        if (!home.empty()) path = home + path.substr(1);
    }
    std::free(*folder);
    *folder = ::strdup(path.c_str());
    return 1;
}

// The whole line is one path: blanks do not end the word that Tab completes.
char empty_word_breaks[] = "";

void setup_readline() {
    static bool done = false;
    if (done) return;
    done = true;
    rl_readline_name = "hexcart";
    rl_completer_word_break_characters = empty_word_breaks;
    rl_basic_word_break_characters = empty_word_breaks;
    rl_completer_quote_characters = "\"'";
    rl_filename_quote_characters = COMPLETION_QUOTED;
    rl_filename_quoting_function = quote_completion;
    rl_filename_dequoting_function = dequote_completion;
    rl_directory_rewrite_hook = rewrite_completion_folder;
    rl_event_hook = readline_event_hook;
    rl_set_keyboard_input_timeout(EVENT_POLL_MS * 1000);
}

// One line from a descriptor that is not a terminal, byte by byte (nothing is read ahead of the
// line end), the event hook run while nothing arrives. Leading blanks are dropped and at most
// LINE_KEEP bytes kept (room for the longest path with its quotes or escapes): an endless line
// (a device without line ends) costs no memory and is still refused as too long. False at the
// end of input.
constexpr size_t LINE_KEEP = 4 * size_t(DIALOG_PATH_SIZE);

template <typename NextByte> bool read_plain_line(NextByte next, std::string* line) {
    line->clear();
    bool any = false;
    int c;
    while ((c = next()) != EOF && c != '\n') {
        any = true;
        if (line->empty() && std::strchr(" \t\r\v\f", c)) continue;
        if (line->size() < LINE_KEEP) line->push_back(char(c));
    }
    return c != EOF || any;
}

int next_stdin_byte() {
    for (;;) {
        if (event_hook) {
            struct pollfd p = {STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&p, 1, EVENT_POLL_MS);
            if (ready <= 0) {
                event_hook();
                if (ready < 0 && errno != EINTR) return EOF;
                continue;
            }
        }
        unsigned char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n == 0 || errno != EINTR) return EOF;
        if (event_hook) event_hook();
    }
}

// One line, without its line end; false at the end of input. Paths join readline's history,
// the answers to a yes-or-no question do not.
bool read_line(const char* prompt, std::string* line, bool history = true) {
    if (reading_terminal()) {
        setup_readline();
        in_readline = true;
        char* got = ::readline(prompt);
        in_readline = false;
        if (!got) return false;
        *line = got;
        std::free(got);
        if (history && !line->empty()) ::add_history(line->c_str());
        return true;
    }
    if (prompt_input) return read_plain_line([] { return std::fgetc(prompt_input); }, line);
    return read_plain_line(next_stdin_byte, line);
}

// Keys typed into the terminal during play are not an answer to the question now asked; text
// typed or pasted before the first question is.
void discard_typed_during_play() {
    if (typed_during_play && reading_terminal()) ::tcflush(STDIN_FILENO, TCIFLUSH);
    typed_during_play = false;
}

bool file_status(const std::string& path, struct stat* st) {
    return ::stat(path.c_str(), st) == 0;
}

// The folder part of a path: "." without a '/', "/" for a file in the root.
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

// The save question's last word on an existing file: y or yes replaces it, n or no does not
// (in any letter case); anything else asks again. The end of input does not replace it.
bool replace_confirmed(const std::string& path) {
    const std::string question = "Replace " + path + "? (y/n) ";
    std::string line;
    while (read_line(question.c_str(), &line, false)) {
        const size_t a = line.find_first_not_of(BLANKS);
        std::string word;
        if (a != std::string::npos)
            for (size_t i = a, b = line.find_last_not_of(BLANKS); i <= b; i++)
                word.push_back(char(std::tolower(static_cast<unsigned char>(line[i]))));
        if (word == "y" || word == "yes") return true;
        if (word == "n" || word == "no") return false;
    }
    return false;
}

// A path the system refuses to look at (a name part longer than NAME_MAX, a file where a folder
// is named, a folder that may not be searched), said with the system's reason.
bool refused_by_system(const std::string& path, int error) {
    std::fprintf(stderr, "%s: %s\n", std::strerror(error), path.c_str());
    return false;
}

// Why a path cannot be the answer, said on standard error; true when it can.
bool acceptable(const std::string& path, Need need) {
    if (path.size() >= size_t(DIALOG_PATH_SIZE)) {
        std::fputs("Path too long\n", stderr);
        return false;
    }
    struct stat st;
    const bool exists = file_status(path, &st);
    const int error = exists ? 0 : errno;
    if (need == Need::ExistingFile) {
        if (!exists) {
            if (error != ENOENT && error != ENOTDIR) return refused_by_system(path, error);
            std::fprintf(stderr, "No such file: %s\n", path.c_str());
            return false;
        }
        // a folder, a FIFO (whose open would wait for another program), a socket or a device
        return S_ISREG(st.st_mode) || fe_say_not_a_file(path.c_str());
    }
    const std::string dir = folder_of(path);
    struct stat folder;
    if (!file_status(dir, &folder)) {
        if (errno != ENOENT && errno != ENOTDIR) return refused_by_system(dir, errno);
        std::fprintf(stderr, "No such folder: %s\n", dir.c_str());
        return false;
    }
    if (!S_ISDIR(folder.st_mode)) {
        std::fprintf(stderr, "No such folder: %s\n", dir.c_str());
        return false;
    }
    if (path.back() == '/') return fe_say_not_a_file(path.c_str());
    if (!exists) {
        if (error != ENOENT) return refused_by_system(path, error);
        return true; // a new file
    }
    if (!fe_output_file_usable(path.c_str(), fe_image_path())) return false;
    return replace_confirmed(path);
}

// Asks until an acceptable path or a cancel; the answer goes into buffer.
const char* ask(const char* prompt, Need need, char* buffer) {
    buffer[0] = 0;
    discard_typed_during_play();
    std::string line;
    while (read_line(prompt, &line)) {
        const std::string path = host_prompt_answer_path(line);
        if (path.empty()) return nullptr;
        if (!acceptable(path, need)) continue;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return buffer;
    }
    return nullptr;
}

} // namespace

std::string host_prompt_answer_path(const std::string& answer) {
    const size_t a = answer.find_first_not_of(BLANKS);
    if (a == std::string::npos) return {};
    size_t b = answer.find_last_not_of(BLANKS);
    // A trailing blank escaped by a backslash belongs to the name.
    size_t run = 0;
    while (run <= b - a && answer[b - run] == '\\')
        run++;
    if (run % 2 == 1 && b + 1 < answer.size() && (answer[b + 1] == ' ' || answer[b + 1] == '\t'))
        b++;
    const std::string text = answer.substr(a, b - a + 1);

    std::string path;
    const char first = text.front();
    if (text.size() >= 2 && (first == '"' || first == '\'') && text.back() == first) {
        path = text.substr(1, text.size() - 2);
    } else {
        for (size_t i = 0; i < text.size(); i++) {
            if (text[i] == '\\' && i + 1 < text.size()) i++;
            path.push_back(text[i]);
        }
    }
    if (path == "~" || path.compare(0, 2, "~/") == 0) {
        const std::string home = home_folder();
        if (!home.empty()) path = home + path.substr(1);
    }
    return path;
}

void host_prompt_playing() {
    typed_during_play = true;
}

void host_prompt_set_input(std::FILE* input) {
    prompt_input = input;
}

void host_prompt_set_event_hook(void (*hook)()) {
    event_hook = hook;
}

void host_prompt_restore_terminal() {
    if (!in_readline) return;
    rl_free_line_state();
    rl_cleanup_after_signal();
    std::fputs("\n", rl_outstream ? rl_outstream : stdout);
}

const char* host_choose_image() {
    return ask(IMAGE_PROMPT, Need::ExistingFile, host_image_dialog);
}

const char* host_choose_state_file(int, int save) {
    return ask(save ? SAVE_PROMPT : LOAD_PROMPT, save ? Need::ExistingFolder : Need::ExistingFile,
               host_state_dialog);
}
