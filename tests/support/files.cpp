/*
 * Gives tests a scratch folder under /tmp that is deleted with everything in it when the TempDir
 * goes out of scope, plus helpers to write or read a whole file and to create a chain of folders.
 */
#include "support/files.h"

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "support/testroms.h"

TempDir::TempDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place; on failure path_ stays empty, so the destructor removes
    // nothing.
    if (::mkdtemp(&pattern[0])) path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

std::string read_file(const std::string& path) {
    std::string out;
    return read_whole_file(path, &out) ? out : std::string();
}

bool make_dirs(const std::string& path) {
    // Each slash after the first character ends one prefix to create. For example, "/tmp/a/b"
    // tries "/tmp", then "/tmp/a", then the whole path. A folder that already exists counts as
    // success, and an empty path returns true.
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (at == std::string::npos) return true;
    }
}
