// Reading the CPU reference cases: a JSON tree (objects, arrays, numbers, strings, true, false and
// null) with bounded nesting, and a whole gzip-compressed file read into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct JsonValue {
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
    double number = 0; // a number's value; 1 for true, 0 for false and null
    std::string text;  // a string's text, escapes decoded
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> fields; // in document order

    // The member named key (the first of that name), or nullptr.
    const JsonValue* find(const std::string& key) const;
    // The member named key, or a null value when there is none.
    const JsonValue& operator[](const std::string& key) const;
    // Item i of an array, or a null value past its end.
    const JsonValue& operator[](size_t i) const;
    // The number truncated to a whole one, held to the range of int64_t.
    int64_t as_int() const;
};

// Nesting deeper than this many arrays and objects is refused.
constexpr int JSON_MAX_DEPTH = 64;

// Parses a whole document (white space may follow it, nothing else); false on malformed input.
bool json_parse(const std::string& text, JsonValue* out);
// Calls member(key, value) for every member of an object, in order; false when j is no object or
// member refuses one.
template <typename F> bool json_each_member(const JsonValue& j, F member) {
    if (j.kind != JsonValue::OBJECT) return false;
    for (const auto& f : j.fields)
        if (!member(f.first, f.second)) return false;
    return true;
}

// Reads an array of objects into records: member(&record, key, value) takes each member of one.
template <typename Record, typename F>
bool json_read_records(const JsonValue& j, std::vector<Record>* out, F member) {
    if (j.kind != JsonValue::ARRAY) return false;
    for (const JsonValue& item : j.items) {
        Record r{};
        if (!json_each_member(item, [&](const std::string& key, const JsonValue& v) {
                return member(&r, key, v);
            }))
            return false;
        out->push_back(std::move(r));
    }
    return true;
}

// A number that fits in 32 bits unsigned (truncated to a whole number); null reads as 0 where
// null_is_zero is set.
bool json_uint(const JsonValue& v, uint32_t* out, bool null_is_zero = false);
// An array of [number, number] pairs, such as a case's [address, byte] memory list.
bool json_pairs(const JsonValue& v, std::vector<std::pair<uint32_t, uint32_t>>* out);

// Reads a whole gzip-compressed file (a plain file reads as it stands); false when it cannot be
// opened or is damaged.
bool read_gzip_file(const std::string& path, std::string* out);
