/*
 * Reads JSON by recursive descent, with a Cursor holding the read position and the end of the
 * text; each reader skips blanks, consumes its token and returns false at the first mismatch.
 * Strings take an escape's following character as it stands, without decoding it. ws_gunzip_file
 * streams a gzip file into text in 64 KB chunks.
 */
#include "support/ws_json.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>

namespace {

struct Cursor {
    const char* p;
    const char* end;
    void blanks() {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            p++;
    }
    bool eat(char c) {
        blanks();
        if (p < end && *p == c) {
            p++;
            return true;
        }
        return false;
    }
};

bool read_value(Cursor& c, WsJson* v, int depth);

bool read_text(Cursor& c, std::string* s) {
    if (!c.eat('"')) return false;
    while (c.p < c.end && *c.p != '"') {
        if (*c.p == '\\' && c.p + 1 < c.end) c.p++;
        s->push_back(*c.p++);
    }
    return c.eat('"');
}

bool read_value(Cursor& c, WsJson* v, int depth) {
    // Caps nesting at 64 levels so deeply nested input fails instead of recursing without bound.
    if (depth > 64) return false;
    c.blanks();
    if (c.p >= c.end) return false;
    const char ch = *c.p;
    if (ch == '{') {
        v->type = WsJson::MAP;
        c.p++;
        if (c.eat('}')) return true;
        do {
            std::string key;
            if (!read_text(c, &key) || !c.eat(':')) return false;
            if (!read_value(c, &v->map[key], depth + 1)) return false;
        } while (c.eat(','));
        return c.eat('}');
    }
    if (ch == '[') {
        v->type = WsJson::LIST;
        c.p++;
        if (c.eat(']')) return true;
        do {
            v->list.emplace_back();
            if (!read_value(c, &v->list.back(), depth + 1)) return false;
        } while (c.eat(','));
        return c.eat(']');
    }
    if (ch == '"') {
        v->type = WsJson::STR;
        return read_text(c, &v->str);
    }
    // Any run of letters is one word: a leading 't' gives 1, every other word gives 0.
    if (std::isalpha(static_cast<unsigned char>(ch))) {
        v->num = ch == 't' ? 1 : 0;
        while (c.p < c.end && std::isalpha(static_cast<unsigned char>(*c.p)))
            c.p++;
        return true;
    }
    char* stop = nullptr;
    // strtod cannot run past the text, because std::string data ends with a null character.
    const double d = std::strtod(c.p, &stop);
    if (stop == c.p) return false;
    // Fractions are dropped toward zero: 2.9 reads as 2 and -1.5 as -1.
    v->num = int64_t(d);
    c.p = stop;
    return true;
}

} // namespace

bool ws_json_parse(const std::string& text, WsJson* out) {
    Cursor c{text.data(), text.data() + text.size()};
    if (!read_value(c, out, 0)) return false;
    c.blanks();
    // Text after the value, other than blanks, makes the whole parse fail.
    return c.p == c.end;
}

bool ws_gunzip_file(const std::string& path, std::string* out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out->append(buf, size_t(n));
    gzclose(f);
    // gzread returns 0 at the end of the file and a negative count on error, so only a full read
    // succeeds.
    return n == 0;
}
