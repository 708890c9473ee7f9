// Files for tests: a temporary folder removed with its contents, and whole-file writes and reads.
#pragma once

#include <string>

// A folder /tmp/<prefix>-XXXXXX made with mkdtemp, removed with its contents when it goes; its
// path is "" when it could not be made.
class TempDir {
  public:
    explicit TempDir(const char* prefix = "hexcart-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Writes bytes as the whole file; false when it cannot be written in full.
bool write_file(const std::string& path, const std::string& bytes);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
// Makes path and every missing folder above it; false when one cannot be made.
bool make_dirs(const std::string& path);
