// A small JSON tree reader for the V30 reference cases: objects, arrays, numbers and strings
// (true, false and null read as numbers 1, 0, 0).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct WsJson {
    enum Type { NUM, STR, LIST, MAP } type = NUM;
    int64_t num = 0;
    std::string str;
    std::vector<WsJson> list;
    std::map<std::string, WsJson> map;

    const WsJson* find(const std::string& key) const {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    }
};

// Parses text; false on malformed input.
bool ws_json_parse(const std::string& text, WsJson* out);
// Reads a whole gzip file into text; false when it cannot be read.
bool ws_gunzip_file(const std::string& path, std::string* out);
