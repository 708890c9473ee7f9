// Reader of the HuC6280 case files: the schema is fixed, so a token walk that knows it replaces
// a general JSON tree. Unknown keys (the bus-cycle lists) are skipped as whole values.
#include "support/pce_cases.h"

#include <zlib.h>

#include <cstdlib>

namespace {

bool gunzip_file(const std::string& path, std::string* out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0)
        out->append(chunk, static_cast<size_t>(n));
    gzclose(f);
    return n == 0;
}

class Walk {
  public:
    explicit Walk(const std::string& text) : s_(text) {}

    bool ok() const { return ok_; }
    void blank() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t'))
            ++i_;
    }
    bool peek(char c) {
        blank();
        return i_ < s_.size() && s_[i_] == c;
    }
    void expect(char c) {
        if (!peek(c))
            ok_ = false;
        else
            ++i_;
    }
    // After an element: true when another follows (a comma was taken).
    bool more(char close) {
        if (peek(',')) {
            ++i_;
            return true;
        }
        expect(close);
        return false;
    }
    std::string string() {
        expect('"');
        std::string r;
        while (ok_ && i_ < s_.size() && s_[i_] != '"') {
            if (s_[i_] == '\\') ++i_;
            if (i_ < s_.size()) r += s_[i_++];
        }
        expect('"');
        return r;
    }
    uint32_t number() {
        blank();
        char* end = nullptr;
        const unsigned long v = std::strtoul(s_.c_str() + i_, &end, 10);
        if (end == s_.c_str() + i_) ok_ = false;
        i_ = static_cast<size_t>(end - s_.c_str());
        return static_cast<uint32_t>(v);
    }
    // Skips any value (nested arrays and objects, strings, numbers).
    void skip() {
        blank();
        if (peek('"')) {
            string();
        } else if (peek('[') || peek('{')) {
            const char close = s_[i_] == '[' ? ']' : '}';
            ++i_;
            if (peek(close)) {
                ++i_;
                return;
            }
            do {
                if (close == '}') {
                    string();
                    expect(':');
                }
                skip();
            } while (ok_ && more(close));
        } else {
            while (i_ < s_.size() && s_[i_] != ',' && s_[i_] != ']' && s_[i_] != '}')
                ++i_;
        }
    }

  private:
    const std::string& s_;
    size_t i_ = 0;
    bool ok_ = true;
};

void read_snapshot(Walk& w, PceCpuSnapshot* snap) {
    w.expect('{');
    do {
        const std::string key = w.string();
        w.expect(':');
        if (key == "MPR") {
            w.expect('[');
            for (int i = 0; i < 8; ++i) {
                snap->mpr[i] = w.number();
                if (i < 7) w.expect(',');
            }
            w.expect(']');
        } else if (key == "RAM") {
            w.expect('[');
            if (!w.peek(']')) {
                do {
                    w.expect('[');
                    const uint32_t at = w.number();
                    w.expect(',');
                    snap->ram.emplace_back(at, w.number());
                    w.expect(']');
                } while (w.ok() && w.more(']'));
            } else {
                w.expect(']');
            }
        } else {
            uint32_t* field = key == "A"    ? &snap->a
                              : key == "X"  ? &snap->x
                              : key == "Y"  ? &snap->y
                              : key == "S"  ? &snap->s
                              : key == "P"  ? &snap->p
                              : key == "PC" ? &snap->pc
                                            : nullptr;
            if (field)
                *field = w.number();
            else
                w.skip();
        }
    } while (w.ok() && w.more('}'));
}

} // namespace

bool pce_read_cpu_cases(const std::string& path, std::vector<PceCpuCase>* cases) {
    std::string text;
    if (!gunzip_file(path, &text)) return false;
    Walk w(text);
    w.expect('[');
    do {
        PceCpuCase c;
        w.expect('{');
        do {
            const std::string key = w.string();
            w.expect(':');
            if (key == "name")
                c.name = w.string();
            else if (key == "initial")
                read_snapshot(w, &c.initial);
            else if (key == "final")
                read_snapshot(w, &c.final_state);
            else if (key == "num_cycles")
                c.cycles = w.number();
            else
                w.skip();
        } while (w.ok() && w.more('}'));
        cases->push_back(std::move(c));
    } while (w.ok() && w.more(']'));
    return w.ok();
}
