#include "support/sms_z80_cases.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>

namespace {

// A cursor over the JSON text that reads exactly the shapes the case files use.
struct Cursor {
    const char* p;
    const char* end;
    bool failed = false;

    void blanks() {
        while (p < end && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
    }
    bool peek(char ch) {
        blanks();
        return p < end && *p == ch;
    }
    bool take(char ch) {
        if (!peek(ch)) return false;
        ++p;
        return true;
    }
    void expect(char ch) {
        if (!take(ch)) failed = true;
    }
    std::string text() {
        std::string s;
        expect('"');
        while (!failed && p < end && *p != '"')
            s += *p++;
        expect('"');
        return s;
    }
    // A number, or null (read as 0).
    uint32_t number() {
        blanks();
        if (end - p >= 4 && std::string(p, 4) == "null") {
            p += 4;
            return 0;
        }
        char* stop = nullptr;
        const long v = std::strtol(p, &stop, 10);
        if (stop == p) failed = true;
        p = stop;
        return uint32_t(v);
    }
    // Skips any value.
    void skip() {
        blanks();
        if (peek('"')) {
            text();
        } else if (take('[') || take('{')) {
            int depth = 1;
            while (!failed && p < end && depth > 0) {
                if (*p == '"') {
                    text();
                    continue;
                }
                if (*p == '[' || *p == '{') depth++;
                if (*p == ']' || *p == '}') depth--;
                ++p;
            }
        } else {
            number();
        }
    }
    // Calls item() for every element of an array.
    template <typename F> void each(F item) {
        expect('[');
        if (take(']')) return;
        do {
            item();
        } while (!failed && take(','));
        expect(']');
    }
    // Calls field(key) for every member of an object.
    template <typename F> void members(F field) {
        expect('{');
        if (take('}')) return;
        do {
            const std::string key = text();
            expect(':');
            field(key);
        } while (!failed && take(','));
        expect('}');
    }
};

void read_state(Cursor& c, Z80CaseState* state) {
    c.members([&](const std::string& key) {
        if (key == "ram") {
            c.each([&] {
                c.expect('[');
                const uint32_t address = c.number();
                c.expect(',');
                const uint32_t value = c.number();
                c.expect(']');
                state->ram.emplace_back(address, value);
            });
        } else {
            state->regs[key] = c.number();
        }
    });
}

} // namespace

bool read_z80_cases(const std::string& path, std::vector<Z80Case>* cases, std::string* error) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot open " + path;
        return false;
    }
    std::string json;
    char chunk[1 << 16];
    int n;
    while ((n = gzread(file, chunk, sizeof chunk)) > 0)
        json.append(chunk, size_t(n));
    gzclose(file);
    if (n < 0) {
        *error = "cannot decompress " + path;
        return false;
    }
    Cursor c{json.data(), json.data() + json.size()};
    c.each([&] {
        Z80Case one;
        c.members([&](const std::string& key) {
            if (key == "name") {
                one.name = c.text();
            } else if (key == "initial") {
                read_state(c, &one.initial);
            } else if (key == "final") {
                read_state(c, &one.final_state);
            } else if (key == "cycles") {
                c.each([&] {
                    one.cycles++;
                    c.skip();
                });
            } else if (key == "ports") {
                c.each([&] {
                    Z80CasePort port{};
                    c.expect('[');
                    port.port = c.number();
                    c.expect(',');
                    port.value = c.number();
                    c.expect(',');
                    const std::string dir = c.text();
                    port.direction = dir.empty() ? '?' : dir[0];
                    c.expect(']');
                    one.ports.push_back(port);
                });
            } else {
                c.skip();
            }
        });
        cases->push_back(std::move(one));
    });
    if (c.failed) {
        *error = "cannot parse " + path;
        return false;
    }
    return true;
}
