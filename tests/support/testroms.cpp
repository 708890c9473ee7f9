/*
 * Finds the shared test-ROM folder and files inside it, and reads whole files. HEXCART_TESTROMS
 * wins when it is set, non-empty and names an existing path; otherwise the folder beside the
 * source tree is used, and an empty string means neither exists.
 */
#include "support/testroms.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

static bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

std::string testroms_dir() {
    if (const char* env = std::getenv("HEXCART_TESTROMS"))
        if (*env && exists(env)) return env;
    std::string dir = std::string(HEXCART_SOURCE_DIR) + "/../shared/testroms";
    return exists(dir) ? dir : std::string();
}

std::string testrom_path(const std::string& relative) {
    std::string dir = testroms_dir();
    if (dir.empty()) return {};
    std::string p = dir + "/" + relative;
    return exists(p) ? p : std::string();
}

bool read_whole_file(const std::string& path, std::string* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    *bytes = ss.str();
    return true;
}
