// Builds zip archives for tests with minizip's zip.h.
#pragma once

#include <string>
#include <vector>

struct ZipSpecEntry {
    std::string name;
    std::string data;
    bool stored = false; // true: no compression (method 0), else deflate
};

// Writes an archive holding the entries in the given order; false when it cannot be written.
bool build_zip(const std::string& path, const std::vector<ZipSpecEntry>& entries);
