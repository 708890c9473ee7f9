/*
 * Parses JSON text into a JsonValue tree with a recursive-descent parser that reads through a
 * pointer into the source text. The parser keeps one scratch list per nesting depth, fills it with
 * a container's members, and then moves them into the container in one step. JsonValue offers
 * lookups that return a shared null value instead of failing, and helpers turn numbers into
 * unsigned 32-bit values and [a, b] pairs. read_gzip_file loads a gzip file whole, so it can then
 * be parsed.
 */
#include "support/json_cases.h"

#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// A single static null value, returned by lookups that find nothing, so callers can chain []
// without checks.
const JsonValue& null_value() {
    static const JsonValue none;
    return none;
}

class Parser {
  public:
    // Points into text without copying it, so text must outlive the parser.
    explicit Parser(const std::string& text) : p_(text.c_str()), end_(text.c_str() + text.size()) {}

    // Only white space may follow the top-level value; "1 2" fails at the second value.
    bool document(JsonValue* out) {
        if (!value(out, 0)) return false;
        blanks();
        return p_ == end_;
    }

  private:
    void blanks() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    // Skips white space before testing, so punctuation may have spaces around it.
    bool eat(char c) {
        blanks();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Matches a literal with no white space skipping; value has already skipped it.
    bool word(const char* w) {
        const size_t n = std::strlen(w);
        if (size_t(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    // Encodes a code point as one to three UTF-8 bytes. Example: 0xE9 becomes C3 A9.
    static void put_utf8(uint32_t c, std::string* out) {
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | c >> 6));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xE0 | c >> 12));
            out->push_back(char(0x80 | (c >> 6 & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    // Characters other than backslash are copied byte for byte, so UTF-8 in the text passes
    // through unchanged.
    bool string(std::string* out) {
        if (!eat('"')) return false;
        for (;;) {
            if (p_ >= end_) return false;
            const char c = *p_++;
            if (c == '"') return true;
            if (c != '\\') {
                out->push_back(c);
                continue;
            }
            if (p_ >= end_) return false;
            const char e = *p_++;
            switch (e) {
            case 'n': out->push_back('\n'); break;
            case 't': out->push_back('\t'); break;
            case 'r': out->push_back('\r'); break;
            case 'b': out->push_back('\b'); break;
            case 'f': out->push_back('\f'); break;
            case 'u': {
                if (end_ - p_ < 4) return false;
                uint32_t code = 0;
                for (int i = 0; i < 4; i++) {
                    const char h = *p_++;
                    const int d = h >= '0' && h <= '9'   ? h - '0'
                                  : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                  : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                         : -1;
                    if (d < 0) return false;
                    code = code << 4 | uint32_t(d);
                }
                put_utf8(code, out);
                break;
            }
            default: out->push_back(e); break; // \" \\ \/ and any other: the character itself
            }
        }
    }
    bool number(JsonValue* out) {
        // Only a minus sign or a digit may start a number. This turns away text such as "+1",
        // "inf" or leading white space that strtod alone would accept.
        if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return false;
        char* stop = nullptr;
        const double v = std::strtod(p_, &stop); // the text ends in a NUL, so strtod stops there
        // Refuses a value that ends past the text, or that overflows to infinity, such as 1e999.
        if (stop == p_ || stop > end_ || !std::isfinite(v)) return false;
        out->kind = JsonValue::NUMBER;
        out->number = v;
        p_ = stop;
        return true;
    }
    bool value(JsonValue* out, int depth) {
        blanks();
        if (p_ >= end_) return false;
        const char c = *p_;
        if (c == '[' || c == '{') {
            // depth counts the enclosing containers. It indexes items_ and fields_, so it must
            // stay below JSON_MAX_DEPTH.
            if (depth >= JSON_MAX_DEPTH) return false;
            ++p_;
            const char close = c == '[' ? ']' : '}';
            out->kind = c == '[' ? JsonValue::ARRAY : JsonValue::OBJECT;
            // Handles an empty container such as [] or {}.
            if (eat(close)) return true;
            // Members gather in this depth's scratch list, then move over in one allocation.
            std::vector<JsonValue>& items = items_[depth];
            std::vector<std::pair<std::string, JsonValue>>& fields = fields_[depth];
            // A nested container works in the list for depth + 1, so this depth's list stays
            // intact while its members are parsed.
            items.clear();
            fields.clear();
            do {
                JsonValue* item;
                if (c == '[') {
                    items.emplace_back();
                    item = &items.back();
                } else {
                    std::string key;
                    if (!string(&key) || !eat(':')) return false;
                    fields.emplace_back(std::move(key), JsonValue());
                    item = &fields.back().second;
                }
                // item is taken again on every pass, because a later emplace_back may move the
                // list's storage.
                if (!value(item, depth + 1)) return false;
            } while (eat(','));
            out->items.assign(std::make_move_iterator(items.begin()),
                              std::make_move_iterator(items.end()));
            out->fields.assign(std::make_move_iterator(fields.begin()),
                               std::make_move_iterator(fields.end()));
            // Empties the scratch lists so the moved-from entries are not kept; their capacity is
            // reused.
            items.clear();
            fields.clear();
            // The closing bracket must follow the last member, so a trailing comma fails: after
            // the comma a value or key is required.
            return eat(close);
        }
        if (c == '"') {
            out->kind = JsonValue::STRING;
            return string(&out->text);
        }
        if (word("true")) {
            out->kind = JsonValue::BOOL;
            out->number = 1;
            return true;
        }
        if (word("false")) {
            out->kind = JsonValue::BOOL;
            return true;
        }
        // Leaves kind as NUL, which every fresh JsonValue starts with.
        if (word("null")) return true;
        return number(out);
    }

    const char* p_;
    const char* end_;
    std::vector<JsonValue> items_[JSON_MAX_DEPTH];
    std::vector<std::pair<std::string, JsonValue>> fields_[JSON_MAX_DEPTH];
};

} // namespace

// Linear search in document order, so the first of any duplicate keys wins.
const JsonValue* JsonValue::find(const std::string& key) const {
    for (const auto& f : fields)
        if (f.first == key) return &f.second;
    return nullptr;
}

const JsonValue& JsonValue::operator[](const std::string& key) const {
    const JsonValue* v = find(key);
    return v ? *v : null_value();
}

// Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3.
int64_t JsonValue::as_int() const {
    // 2^63: the first double past INT64_MAX; casting it or anything above is undefined.
    if (number >= 9223372036854775808.0) return INT64_MAX;
    // -2^63 is exactly INT64_MIN, so it and anything below return that limit.
    if (number <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(number);
}

const JsonValue& JsonValue::operator[](size_t i) const {
    return i < items.size() ? items[i] : null_value();
}

bool json_parse(const std::string& text, JsonValue* out) {
    *out = JsonValue();
    return Parser(text).document(out);
}

bool json_uint(const JsonValue& v, uint32_t* out, bool null_is_zero) {
    if (v.kind == JsonValue::NUL && null_is_zero) {
        *out = 0;
        return true;
    }
    // Negatives and values of 2^32 or more are refused. Fractions truncate, so 4294967295.9 reads
    // as 4294967295.
    if (v.kind != JsonValue::NUMBER || v.number < 0 || v.number >= 4294967296.0) return false;
    *out = static_cast<uint32_t>(v.number);
    return true;
}

// Pairs are appended without clearing out; on failure, the pairs read before the bad entry stay in
// it.
bool json_pairs(const JsonValue& v, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    if (v.kind != JsonValue::ARRAY) return false;
    for (const JsonValue& e : v.items) {
        uint32_t first, second;
        if (e.kind != JsonValue::ARRAY || e.items.size() != 2 || !json_uint(e.items[0], &first) ||
            !json_uint(e.items[1], &second))
            return false;
        out->emplace_back(first, second);
    }
    return true;
}

bool read_gzip_file(const std::string& path, std::string* out) {
    out->clear();
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    int n;
    // gzread returns 0 at the end and a negative number on error, so the loop stops either way.
    while ((n = gzread(f, chunk, sizeof chunk)) > 0)
        out->append(chunk, size_t(n));
    // gzread ends a stream cut short like a whole one; gzclose tells them apart.
    const int closed = gzclose(f);
    return n == 0 && closed == Z_OK;
}
