// hexcart-run: loads an image through the frontend's loader and driver registry (zip archives
// included), runs its driver on the headless host and reports what it showed and played.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <zlib.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "gb/gb.h"
#include "nes/nes.h"

namespace {

// ---- Console-specific output keys ------------------------------------------------------------
// A core with test output (a test ROM's status byte and text, a Game Boy's link-port bytes) adds
// one entry here: the system it serves and a function that emits "key: value" lines through the
// given callback. The runner calls it after the last frame and before the driver's close, so the
// machine is still there to be read. The NES core adds, declared in its own header:
//     {SYSTEM_NES, nes_runner_report},   // nes_status, nes_text
using RunnerEmit = void (*)(const char* key, const char* value);
using RunnerReport = void (*)(RunnerEmit emit);
struct RunnerReportHook {
    int32_t system_id;
    RunnerReport report;
};
const RunnerReportHook kReportHooks[] = {
    {SYSTEM_NES, nes_runner_report}, // nes_status, nes_text
    {SYSTEM_GB, gb_runner_report},   // serial
    {SYSTEM_GBC, gb_runner_report},  // serial
    {SYSTEM_SGB, gb_runner_report},  // serial
    {SYSTEM_NONE, nullptr},          // end of the table
};

std::vector<std::pair<std::string, std::string>> console_lines;
void emit_console_line(const char* key, const char* value) {
    console_lines.emplace_back(key ? key : "", value ? value : "");
}

// ---- Options ---------------------------------------------------------------------------------

constexpr int EXIT_OK = 0;
constexpr int EXIT_BAD_ARGUMENTS = 2;
constexpr int EXIT_NOT_LOADED = 3;

struct Press {
    uint32_t key;
    long first, last;
};
struct StateOp {
    std::string file;
    long frame;
    bool save;
};
struct Options {
    std::string image;
    long frames = 60;
    std::vector<Press> presses;
    std::vector<StateOp> states;
    std::string png, wav, base;
};

const struct {
    const char* name;
    uint32_t key;
} kKeys[] = {{"up", HOST_KEY_UP},       {"down", HOST_KEY_DOWN}, {"left", HOST_KEY_LEFT},
             {"right", HOST_KEY_RIGHT}, {"d", HOST_KEY_D},       {"s", HOST_KEY_S},
             {"f1", HOST_KEY_F1},       {"f2", HOST_KEY_F2},     {"w", HOST_KEY_W},
             {"a", HOST_KEY_A},         {"esc", HOST_KEY_ESCAPE}};

void usage() {
    std::fputs(
        "usage: hexcart-run [options] IMAGE\n"
        "  --frames N            run N frames, unpaced (default 60)\n"
        "  --press KEY@A-B       hold KEY from frame A to frame B inclusive (frames count from "
        "1);\n"
        "                        KEY: up down left right d s f1 f2 w a esc\n"
        "  --png FILE            write the last presented picture as a PNG\n"
        "  --wav FILE            write every pushed sample as a 44100 Hz 16-bit stereo WAV\n"
        "  --save-state FILE@F   save a state after frame F (0: before the first frame)\n"
        "  --load-state FILE@F   load a state after frame F\n"
        "  --base DIR            base folder for system, backup and battery files (saves in\n"
        "                        its SAVE folder; default: the working folder)\n"
        "exit codes: 0 after the run, 2 bad arguments (also a state or output file that could\n"
        "not be used, or a state that the console refused), 3 the image cannot be loaded or\n"
        "started\n",
        stderr);
}

// A whole decimal number of at most nine digits.
bool parse_count(const std::string& s, long* out) {
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    *out = v;
    return true;
}

bool parse_press(const std::string& arg, Press* p) {
    size_t at = arg.rfind('@');
    if (at == std::string::npos) return false;
    std::string name = arg.substr(0, at), range = arg.substr(at + 1);
    size_t dash = range.find('-');
    if (dash == std::string::npos) return false;
    if (!parse_count(range.substr(0, dash), &p->first) ||
        !parse_count(range.substr(dash + 1), &p->last) || p->first > p->last)
        return false;
    for (const auto& k : kKeys)
        if (name == k.name) {
            p->key = k.key;
            return true;
        }
    return false;
}

bool parse_state(const std::string& arg, bool save, StateOp* op) {
    size_t at = arg.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    op->file = arg.substr(0, at);
    op->save = save;
    return parse_count(arg.substr(at + 1), &op->frame);
}

// Reads the options; false on a bad one, which *bad then names with its value ("--frames -5"),
// or leaves empty when only the image is missing.
bool parse_options(int argc, char** argv, Options* o, std::string* bad) {
    bad->clear();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        *bad = a;
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            *bad = a + " " + *out;
            return !out->empty();
        };
        std::string v;
        if (a == "--frames") {
            if (!value(&v) || !parse_count(v, &o->frames)) return false;
        } else if (a == "--press") {
            Press p;
            if (!value(&v) || !parse_press(v, &p)) return false;
            o->presses.push_back(p);
        } else if (a == "--save-state" || a == "--load-state") {
            StateOp op;
            if (!value(&v) || !parse_state(v, a == "--save-state", &op)) return false;
            o->states.push_back(op);
        } else if (a == "--png") {
            if (!value(&o->png)) return false;
        } else if (a == "--wav") {
            if (!value(&o->wav)) return false;
        } else if (a == "--base") {
            if (!value(&o->base)) return false;
        } else if (a.size() > 1 && a[0] == '-') {
            return false;
        } else {
            if (!o->image.empty()) return false; // one image
            o->image = a;
        }
    }
    bad->clear();
    return !o->image.empty();
}

// ---- Output files ----------------------------------------------------------------------------

void put32be(std::string* s, uint32_t v) {
    for (int i = 3; i >= 0; i--)
        s->push_back(char((v >> (8 * i)) & 0xFF));
}
void put32le(std::string* s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s->push_back(char((v >> (8 * i)) & 0xFF));
}
void put16le(std::string* s, uint32_t v) {
    s->push_back(char(v & 0xFF));
    s->push_back(char((v >> 8) & 0xFF));
}

// 16-bit values as little-endian bytes, appended in order.
template <typename T> void append_words(std::string* s, const T* words, size_t count) {
    static_assert(sizeof(T) == 2, "16-bit values");
    const size_t at = s->size();
    s->resize(at + count * 2);
    char* out = &(*s)[at];
    for (size_t i = 0; i < count; i++) {
        const uint16_t v = uint16_t(words[i]);
        out[2 * i] = char(v & 0xFF);
        out[2 * i + 1] = char(v >> 8);
    }
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void png_chunk(std::string* png, const char* type, const std::string& data) {
    put32be(png, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png->append(body);
    put32be(png,
            uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// RGB555 pixels (red in bits 10-14) as an 8-bit RGB PNG.
bool write_png(const std::string& path, int w, int h, const std::vector<uint16_t>& px) {
    if (w <= 0 || h <= 0 || px.size() < size_t(w) * size_t(h)) return false;
    std::string raw;
    raw.reserve(size_t(h) * (size_t(w) * 3 + 1));
    for (int y = 0; y < h; y++) {
        raw.push_back(0); // filter: none
        for (int x = 0; x < w; x++) {
            uint16_t p = px[size_t(y) * size_t(w) + size_t(x)];
            for (int shift : {10, 5, 0}) {
                uint32_t c = (p >> shift) & 0x1F;
                raw.push_back(char((c << 3) | (c >> 2)));
            }
        }
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::string packed(packed_size, 0);
    if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put32be(&ihdr, uint32_t(w));
    put32be(&ihdr, uint32_t(h));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    png_chunk(&png, "IHDR", ihdr);
    png_chunk(&png, "IDAT", packed);
    png_chunk(&png, "IEND", "");
    return write_bytes(path, png);
}

bool write_wav(const std::string& path, const std::vector<int16_t>& samples) {
    uint32_t data_bytes = uint32_t(samples.size() / 2 * 4);
    std::string wav = "RIFF";
    put32le(&wav, 36 + data_bytes);
    wav += "WAVEfmt ";
    put32le(&wav, 16);
    put16le(&wav, 1); // PCM
    put16le(&wav, 2); // stereo
    put32le(&wav, AUDIO_RATE);
    put32le(&wav, AUDIO_RATE * 4);
    put16le(&wav, 4);  // bytes per frame
    put16le(&wav, 16); // bits per sample
    wav += "data";
    put32le(&wav, data_bytes);
    append_words(&wav, samples.data(), samples.size() / 2 * 2);
    return write_bytes(path, wav);
}

// CRC-32 of 16-bit values taken little-endian, in order.
uint32_t crc_of_words(const uint16_t* words, size_t count) {
    std::string bytes;
    append_words(&bytes, words, count);
    return uint32_t(crc32_z(0L, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

bool is_folder(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files the run writes (picture, sound, saved states) are refused before any frame, as F6
// refuses them: a folder, FIFO or socket (which would hold the run at its open), or the image.
bool outputs_usable(const Options& o) {
    bool ok = true;
    for (const std::string* out : {&o.png, &o.wav})
        if (!out->empty()) ok = fe_output_file_usable(out->c_str(), o.image.c_str()) && ok;
    for (const StateOp& op : o.states)
        if (op.save) ok = fe_output_file_usable(op.file.c_str(), o.image.c_str()) && ok;
    return ok;
}

// Every state operation asked for exists in the driver; the missing ones are said.
bool state_ops_present(const SystemDriver& d, const Options& o) {
    bool ok = true;
    for (const StateOp& op : o.states)
        if (!(op.save ? d.save_state : d.load_state)) {
            std::fprintf(stderr, "hexcart-run: this driver has no %s-state operation\n",
                         op.save ? "save" : "load");
            ok = false;
        }
    return ok;
}

// Calls the driver's state operation on a file opened as the main loop opens it; a file that
// cannot be opened or written, or that the driver refuses, says so.
bool run_state_op(const SystemDriver& d, const StateOp& op) {
    DriverStateOp fn = op.save ? d.save_state : d.load_state;
    return fn && fe_run_state_file(fn, op.file.c_str(), op.save ? 1 : 0) != 0;
}

} // namespace

// The whole run; main below calls it. Tests include this file with HEXCART_RUN_NO_MAIN defined
// and call it in-process, with a driver of their own registered first.
int hexcart_run(int argc, char** argv) {
    console_lines.clear();
    Options o;
    std::string bad;
    if (!parse_options(argc, argv, &o, &bad)) {
        if (!bad.empty()) std::fprintf(stderr, "hexcart-run: bad argument: %s\n", bad.c_str());
        usage();
        return EXIT_BAD_ARGUMENTS;
    }
    std::string base = o.base;
    if (base.empty()) {
        char cwd[4096];
        base = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (!is_folder(base) || !fe_set_base_dir((base + "/exe").c_str())) {
        std::fprintf(stderr, "hexcart-run: unusable base folder %s\n", base.c_str());
        return EXIT_BAD_ARGUMENTS;
    }

    if (!outputs_usable(o)) return EXIT_BAD_ARGUMENTS;

    headless_reset();
    // without a WAV file only the count and the CRC of the sound are reported
    headless_audio_crc_only(o.wav.empty());
    host_requests = 0;
    fe_register_all_cores();

    uint8_t* image = nullptr;
    int size = 0;
    uint32_t slots = 0;
    int id = fe_load_image(o.image.c_str(), &image, &size, &slots);
    const SystemDriver* found = fe_find_driver(id);
    if (!found) {
        fe_free_if(image);
        std::fprintf(stderr, "hexcart-run: cannot load %s\n", o.image.c_str());
        return EXIT_NOT_LOADED;
    }
    const SystemDriver driver = *found;
    if (!state_ops_present(driver, o)) {
        fe_free_if(image);
        return EXIT_BAD_ARGUMENTS;
    }
    fe_set_current_game(o.image.c_str());
    if (!driver.load_image(size, image) || !driver.start()) {
        driver.close();
        fe_free_if(image);
        std::fprintf(stderr, "hexcart-run: the driver cannot load or start %s\n", o.image.c_str());
        return EXIT_NOT_LOADED;
    }

    bool io_ok = true;
    auto states_after = [&](long frame) {
        for (const StateOp& op : o.states)
            if (op.frame == frame) io_ok = run_state_op(driver, op) && io_ok;
    };
    auto t0 = std::chrono::steady_clock::now();
    long frames = 0;
    states_after(0);
    while (frames < o.frames) {
        long f = frames + 1;
        uint32_t keys = 0;
        for (const Press& p : o.presses)
            if (p.first <= f && f <= p.last) keys |= p.key;
        headless_set_keys(keys);
        int stop = driver.run_frame();
        frames = f;
        host_requests = 0; // no function keys are pressed; nothing is served between frames
        states_after(f);
        if (stop) break;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    for (const RunnerReportHook& h : kReportHooks)
        if (h.report && h.system_id == driver.id) h.report(emit_console_line);

    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    bool picture = headless_last_picture(&w, &h, &pixels);
    const std::vector<int16_t>& audio = headless_audio();
    const uint64_t audio_frames = headless_audio_frames();
    const uint32_t audio_crc = headless_audio_crc();

    driver.close();
    fe_free_if(image);

    if (!o.png.empty() && !(picture && write_png(o.png, w, h, pixels))) {
        std::fprintf(stderr, "hexcart-run: cannot write %s\n", o.png.c_str());
        io_ok = false;
    }
    if (!o.wav.empty() && !write_wav(o.wav, audio)) {
        std::fprintf(stderr, "hexcart-run: cannot write %s\n", o.wav.c_str());
        io_ok = false;
    }
    // A run that failed somewhere reports nothing that could pass for a finished run.
    if (!io_ok) return EXIT_BAD_ARGUMENTS;

    // The visible pixels row by row (the picture comes as its visible rectangle).
    uint32_t frame_crc = picture ? crc_of_words(pixels.data(), pixels.size()) : 0;
    std::printf("system: %s\n", driver.extension);
    std::printf("frames: %ld\n", frames);
    std::printf("pictures: %u\n", headless_frames_presented());
    std::printf("frame_crc: %08x\n", frame_crc);
    std::printf("audio_frames: %llu\n", static_cast<unsigned long long>(audio_frames));
    std::printf("audio_crc: %08x\n", audio_crc);
    std::printf("fps: %.1f\n", seconds > 0 ? double(frames) / seconds : 0.0);
    for (const auto& line : console_lines)
        std::printf("%s: %s\n", line.first.c_str(), line.second.c_str());
    return EXIT_OK;
}

#ifndef HEXCART_RUN_NO_MAIN
int main(int argc, char** argv) {
    return hexcart_run(argc, argv);
}
#endif
