// Builds zip archives for tests with minizip's zip.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZipSpecEntry {
    std::string name;
    std::string data;
    bool stored = false; // true: no compression (method 0), else deflate
};

// Writes an archive holding the entries in the given order; false when it cannot be written.
bool build_zip(const std::string& path, const std::vector<ZipSpecEntry>& entries);
// The bytes of an archive with one entry whose headers declare declared_size uncompressed bytes,
// whatever data holds: data is stored as it is, or deflated first. An empty stored entry with a
// four-letter name makes an archive of 106 bytes.
std::string zip_declaring(const std::string& name, const std::string& data, uint32_t declared_size,
                          bool deflate);
