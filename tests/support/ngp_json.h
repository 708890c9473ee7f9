// A small JSON reader for the CPU test data: numbers, strings, true/false/null, arrays, objects.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct NgpJson {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    double number = 0;
    std::string text;
    std::vector<NgpJson> items;
    std::map<std::string, NgpJson> fields;

    const NgpJson& operator[](const std::string& key) const;
    const NgpJson& operator[](size_t i) const { return items[i]; }
    bool has(const std::string& key) const { return fields.count(key) != 0; }
    long long as_int() const { return static_cast<long long>(number); }
};

// Parses a whole document; false on a syntax error.
bool ngp_json_parse(const std::string& text, NgpJson* out);
// Reads a gzip-compressed file whole; false when it cannot be read.
bool ngp_read_gzip(const std::string& path, std::string* out);
