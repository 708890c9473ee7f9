/*
 * A recursive-descent JSON reader. Parser walks the text with a single cursor: each value call
 * fills one NgpJson node, recurses into object members and array items, and leaves the cursor just
 * past what it read. NgpJson keeps the slots for every kind side by side, and kind says which slot
 * is meant.
 */
#include "ngp_json.h"

#include <cstdlib>
#include <zlib.h>

namespace {

struct Parser {
    const std::string& s;
    size_t at = 0;

    void space() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t'))
            ++at;
    }
    bool literal(const char* word) {
        size_t n = std::char_traits<char>::length(word);
        if (s.compare(at, n, word) != 0) return false;
        at += n;
        return true;
    }
    bool string(std::string* out) {
        if (at >= s.size() || s[at] != '"') return false;
        ++at;
        while (at < s.size() && s[at] != '"') {
            if (s[at] == '\\' && at + 1 < s.size()) ++at;
            out->push_back(s[at++]);
        }
        if (at >= s.size()) return false;
        ++at;
        return true;
    }
    bool value(NgpJson* v) {
        space();
        if (at >= s.size()) return false;
        char c = s[at];
        if (c == '{') {
            v->kind = NgpJson::OBJECT;
            ++at;
            space();
            if (at < s.size() && s[at] == '}') return ++at, true;
            for (;;) {
                space();
                std::string key;
                if (!string(&key)) return false;
                space();
                if (at >= s.size() || s[at++] != ':') return false;
                // A repeated key parses into the same map entry again.
                if (!value(&v->fields[key])) return false;
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return at < s.size() && s[at++] == '}';
            }
        }
        if (c == '[') {
            v->kind = NgpJson::ARRAY;
            ++at;
            space();
            if (at < s.size() && s[at] == ']') return ++at, true;
            for (;;) {
                v->items.emplace_back();
                if (!value(&v->items.back())) return false;
                space();
                if (at < s.size() && s[at] == ',') {
                    ++at;
                    continue;
                }
                return at < s.size() && s[at++] == ']';
            }
        }
        if (c == '"') {
            v->kind = NgpJson::STRING;
            return string(&v->text);
        }
        // true sets number to 1. false leaves number at 0, and null leaves kind NUL, since the
        // node starts empty.
        if (literal("true")) return v->kind = NgpJson::BOOL, v->number = 1, true;
        if (literal("false")) return v->kind = NgpJson::BOOL, true;
        if (literal("null")) return true;
        char* end = nullptr;
        // strtod reads the number, so any form it accepts passes. If it consumes nothing, that is
        // a syntax error.
        v->number = std::strtod(s.c_str() + at, &end);
        if (end == s.c_str() + at) return false;
        v->kind = NgpJson::NUMBER;
        at = size_t(end - s.c_str());
        return true;
    }
};

} // namespace

const NgpJson& NgpJson::operator[](const std::string& key) const {
    // A missing key yields one shared empty NUL node, so lookups can be chained without checks.
    static const NgpJson none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
}

bool ngp_json_parse(const std::string& text, NgpJson* out) {
    Parser p{text};
    *out = NgpJson{};
    // Only the first value is parsed. Text after it is not examined.
    return p.value(out);
}

bool ngp_read_gzip(const std::string& path, std::string* out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    out->clear();
    char buffer[65536];
    int n;
    while ((n = gzread(f, buffer, sizeof buffer)) > 0)
        out->append(buffer, size_t(n));
    gzclose(f);
    // gzread returns 0 at end of file and a negative count on error, so the result is true only
    // when reading ended cleanly.
    return n == 0;
}
