/*
 * Builds test card images, boots them through the PC Engine driver on the headless host, and gives
 * CPU cases a flat 2 MB memory behind all 256 banks. Boot, state save and state load all work
 * under the one base folder from pce_test_base. The state helpers carry bytes through a file named
 * state.tmp there, because the driver's save and load take a host file descriptor.
 * pce_use_flat_banks writes into pce_state, so a machine must be loaded before it is called.
 */
#include "support/pce_machine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "support/files.h"

PceBytes pce_card(uint32_t banks, const PceBytes& code) {
    // Every byte starts as 0xEA; with banks 2 the image is 16384 bytes, and offset 0x3000 (0x1000
    // into bank 1) is then set to 1.
    PceBytes image(size_t(banks) * PCE_BANK_SIZE, 0xEA);
    for (uint32_t b = 0; b < banks; ++b)
        image[size_t(b) * PCE_BANK_SIZE + 0x1000] = static_cast<uint8_t>(b);
    // With zero banks the image is empty and neither code nor vector is written.
    if (banks) {
        // Code is cut at 0x1FF0 bytes so it can never reach the vector bytes at 0x1FFE and 0x1FFF
        // of bank 0.
        for (size_t i = 0; i < code.size() && i < 0x1FF0; ++i)
            image[i] = code[i];
        image[0x1FFE] = 0x00; // reset vector: 0xE000 (bank 0 at page 7)
        image[0x1FFF] = 0xE0;
    }
    return image;
}

const std::string& pce_test_base() {
    // Made on first use and removed with its contents when the test program ends.
    static const TempDir dir("hexcart-pce");
    static const std::string base = (dir.path().empty() ? "/tmp" : dir.path()) + "/";
    return base;
}

bool pce_boot(PceBytes* image) {
    // Any machine still loaded is closed first, so each boot starts from a fresh driver and a
    // reset host.
    pce_shutdown();
    headless_reset();
    fe_set_base_dir(pce_test_base().c_str());
    if (!pce_load_image(static_cast<int>(image->size()), image->data())) return false;
    return pce_start() != 0;
}

void pce_shutdown() {
    if (pce_state) pce_close();
}

uint8_t* pce_flat_memory() {
    // Static, so one 2 MB buffer lives for the whole test program and keeps its contents from one
    // call to the next.
    static std::vector<uint8_t> flat(256 * PCE_BANK_SIZE);
    return flat.data();
}

void pce_use_flat_banks(const uint8_t mpr[8]) {
    uint8_t* flat = pce_flat_memory();
    for (int b = 0; b < 256; ++b)
        pce_map.bank[b] = flat + size_t(b) * PCE_BANK_SIZE;
    pce_map.rom_banks = 0;
    for (int i = 0; i < 8; ++i) {
        pce_state->regs.mpr[i] = mpr[i];
        huc_map_page(i, mpr[i]);
    }
    // The zero page is taken from the same flat bank that mpr[1] selects.
    pce_map.zero_page = flat + size_t(mpr[1]) * PCE_BANK_SIZE;
}

PceBytes pce_read_file(const std::string& path) {
    PceBytes bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t chunk[65536];
    size_t n;
    // Reads 64 KB at a time until fread returns 0, so both end of file and a read error end the
    // loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(f);
    return bytes;
}

void pce_write_file(const std::string& path, const PceBytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

PceBytes pce_save_state_bytes() {
    const std::string path = pce_test_base() + "state.tmp";
    // Opened with mode 1 for the save; the file is then read back whole through pce_read_file.
    const int fd = host_open(path.c_str(), 1);
    pce_save_state(fd);
    host_close(fd);
    return pce_read_file(path);
}

void pce_load_state_bytes(const PceBytes& bytes) {
    const std::string path = pce_test_base() + "state.tmp";
    pce_write_file(path, bytes);
    const int fd = host_open(path.c_str(), 0);
    pce_load_state(fd);
    host_close(fd);
}
