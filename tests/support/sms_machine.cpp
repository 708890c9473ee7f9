/*
 * Runs Master System and Game Gear images through the registered drivers on the headless host.
 * Each helper fetches its driver through sms_driver, which registers the core when the id is not
 * yet found. Load and start take the image by pointer, and the caller keeps it until
 * sms_close_image. State saves and loads go through one file in a per-process temporary folder,
 * because the driver works on host file descriptors. sms_screen_rows reads the name table straight
 * out of sms_vdp to turn the screen back into text.
 */
#include "support/sms_machine.h"

#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "support/files.h"
#include "support/testroms.h"
#include "sms/vdp.h"

const SystemDriver* sms_driver(int id) {
    // Registers only when the id is missing, so repeated calls do not register the core twice.
    if (!fe_find_driver(id)) sms_register();
    return fe_find_driver(id);
}

bool sms_load_and_start(std::vector<uint8_t>* image, int id) {
    const SystemDriver* d = sms_driver(id);
    if (!d) return false;
    headless_reset();
    if (!d->load_image(int(image->size()), image->data())) return false;
    // Only a start result of exactly 1 counts as started.
    return d->start() == 1;
}

bool sms_load_file_and_start(const std::string& path, std::vector<uint8_t>* image) {
    std::string bytes;
    if (!read_whole_file(path, &bytes)) return false;
    image->assign(bytes.begin(), bytes.end());
    return sms_load_and_start(image, SYSTEM_SMS);
}

void sms_close_image() {
    if (const SystemDriver* d = sms_driver(SYSTEM_SMS)) d->close();
}

std::vector<uint8_t> sms_image_with_code(const std::vector<uint8_t>& code, int size) {
    std::vector<uint8_t> image(size_t(size), 0);
    // Code longer than size is cut, and the rest stays zero; with the default 0x8000, a 3-byte
    // code leaves 32765 zero bytes.
    for (size_t i = 0; i < code.size() && i < image.size(); i++)
        image[i] = code[i];
    return image;
}

std::vector<std::string> sms_screen_rows(int offset) {
    std::vector<std::string> rows;
    const int base = sms_vdp.name_base;
    for (int row = 0; row < 28; row++) {
        std::string s;
        for (int col = 0; col < 32; col++) {
            // Each entry is two bytes and a row of 32 entries spans 64 bytes; the mask keeps the
            // index inside 16 KB. With base 0x3800, row 1 and column 2 read from 0x3844.
            const int at = (base + row * 64 + col * 2) & 0x3FFF;
            // Bit 0 of the high byte is bit 8 of the tile number, so tile numbers run up to 511.
            const int tile = sms_vdp.vram[at] | ((sms_vdp.vram[at + 1] & 1) << 8);
            const int ch = tile + offset;
            // Values outside printable ASCII show as spaces; tile 1 with offset 32 prints '!'.
            s += (ch >= 32 && ch < 127) ? char(ch) : ' ';
        }
        rows.push_back(s);
    }
    return rows;
}

namespace {} // namespace

// Each test process has its own folder: ctest runs test cases side by side.
std::string sms_state_file_path() {
    // Static, so the folder is made once per process and every call returns the same path.
    static TempDir dir("hexcart-sms-state");
    return dir.file("state.bin");
}

std::vector<uint8_t> sms_save_state_bytes() {
    const std::string path = sms_state_file_path();
    int fd = host_open(path.c_str(), 1);
    if (fd < 0) return {};
    sms_driver(SYSTEM_SMS)->save_state(fd);
    host_close(fd);
    std::vector<uint8_t> bytes;
    // The save's descriptor is closed first, then the file is reopened for reading and read in 4
    // KB chunks until host_read returns 0 or less.
    fd = host_open(path.c_str(), 0);
    if (fd < 0) return {};
    uint8_t chunk[4096];
    int n;
    while ((n = host_read(fd, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    host_close(fd);
    return bytes;
}

void sms_load_state_bytes(const std::vector<uint8_t>& bytes) {
    const std::string path = sms_state_file_path();
    int fd = host_open(path.c_str(), 1);
    if (fd < 0) return;
    // An empty byte list leaves an empty file, which is still handed to the driver's load.
    if (!bytes.empty()) host_write(fd, bytes.data(), int(bytes.size()));
    host_close(fd);
    fd = host_open(path.c_str(), 0);
    if (fd < 0) return;
    sms_driver(SYSTEM_SMS)->load_state(fd);
    host_close(fd);
}
