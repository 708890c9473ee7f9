#include "nes_boards.h"

#include <cstdio>
#include <cstdint>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"

void NesBoardTest::SetUp() {
    // The base folder's path goes into base_; a fatal failure here stops the test before any body
    // runs.
    ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-boards", true, &base_));
}

void NesBoardTest::TearDown() {
    // Closes the machine before its base folder is removed.
    nes_close();
    nes_remove_base_dir(base_);
}

bool NesBoardTest::start(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint8_t flags6) {
    Bytes image = nes_ines_image(prg16, chr8, flags6);
    nes_set_mapper(&image, mapper);
    return start_image(image);
}

bool NesBoardTest::start_image(const Bytes& bytes) {
    // Keeps a member copy, which is handed over by pointer, so the bytes last as long as the
    // fixture.
    image = bytes;
    return nes_load_and_start(&image);
}

bool NesBoardTest::load(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc, uint8_t flags6) {
    return start_image(board_rig::board_image(mapper, prg16, chr8, crc, flags6));
}

void NesBoardTest::write(uint32_t address, uint8_t value) {
    nes_bus_write(address, value);
}

uint8_t NesBoardTest::read(uint32_t address) {
    return nes_bus_read(address);
}

void NesBoardTest::write_all(const NesWrites& writes) {
    for (const auto& w : writes)
        write(w.first, w.second);
}

// Matches only a slot that points at the start of an 8 KB PRG page. Example: prg + 16384 gives
// page 2. RAM, or an offset within a page, gives NES_NO_PAGE.
int NesBoardTest::cpu_page(int slot) {
    const uint8_t* p = nes_cpu_slot(slot);
    const uint8_t* prg = nes_cart_prg_data();
    const uint32_t pages = nes_cart_prg_bytes() / 8192;
    for (uint32_t n = 0; n < pages; n++)
        if (p == prg + n * 8192u) return int(n);
    return NES_NO_PAGE;
}

std::array<int, 4> NesBoardTest::prg_pages() {
    return {cpu_page(4), cpu_page(5), cpu_page(6), cpu_page(7)};
}

int NesBoardTest::ppu_page(int slot) {
    const uint8_t* p = nes_ppu.page[slot];
    // CHR RAM is checked as 32 pages of 1 KB, and only for the pattern slots 0-7.
    for (int n = 0; n < 32 && slot < 8; n++)
        if (p == &nes_ppu.chr_ram[n * 1024u]) return nes_chr_ram_page(n);
    const uint8_t* chr = nes_cart_chr_data();
    const uint32_t pages = nes_cart_chr_bytes() / 1024;
    // CHR ROM is matched in 1 KB pages, so name-table slots 8-11 can also report a ROM page.
    for (uint32_t n = 0; n < pages; n++)
        if (p == chr + n * 1024u) return int(n);
    return NES_NO_PAGE;
}

std::array<int, 8> NesBoardTest::chr_pages() {
    std::array<int, 8> pages;
    for (int i = 0; i < 8; i++)
        pages[i] = ppu_page(i);
    return pages;
}

std::array<int, 4> NesBoardTest::nt_pages() {
    std::array<int, 4> pages;
    for (int i = 0; i < 4; i++)
        pages[i] = nes_nt_ram_page(i);
    return pages;
}

bool NesBoardTest::save_power_on_load() {
    // Powers on between save and load, so the load must bring back everything the save held.
    if (!nes_save_state_file(state_path())) return false;
    nes_power_on();
    return nes_load_state_file(state_path());
}

uint8_t* NesBoardTest::cpu_slot(int slot) {
    return nes_cpu_slot(slot);
}

uint8_t* nes_cpu_slot(int slot) {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    // Reads the page table from a copy of the CPU context.
    return ctx.page[slot];
}

int nes_nt_ram_page(int k) {
    for (int n = 0; n < 4; n++)
        if (nes_ppu.page[8 + k] == &nes_ppu.nt_ram[n * 1024u]) return n;
    return NES_NO_PAGE;
}

namespace board_rig {

Bytes board_image(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc, uint8_t flags6) {
    Bytes image = nes_ines_image(prg16, chr8, flags6);
    nes_set_mapper(&image, mapper);
    const uint32_t prg_bytes = prg16 * 16384u;
    // File offset of the last 8 KB PRG page, past the 16-byte header. Example: prg16=2 gives 16 +
    // 32768 - 8192 = 24592, which the CPU sees at $E000.
    const uint32_t last = HEADER + prg_bytes - 8192;
    const uint8_t code[3] = {0x4C, 0x00, 0xE0};
    for (int i = 0; i < 3; i++)
        image[last + i] = code[i];
    // Sets the vectors at $FFFA, $FFFC and $FFFE, each to $E000 stored low byte first.
    for (int i = 0; i < 6; i += 2) {
        image[last + 0x1FFA + i] = 0x00;
        image[last + 0x1FFB + i] = 0xE0;
    }
    // Patches bytes at $E100 so that the CRC of all PRG bytes equals crc.
    if (crc) nes_force_crc(&image, HEADER, HEADER + prg_bytes, last + 0x100, crc);
    return image;
}

} // namespace board_rig

std::vector<int> NesBoardTest::chr_rom() {
    std::vector<int> v;
    for (int i = 0; i < 8; i++) {
        const int page = ppu_page(i);
        // Values at or above nes_chr_ram_page(0) are CHR RAM and are reported as NES_NO_PAGE.
        v.push_back(page >= nes_chr_ram_page(0) ? NES_NO_PAGE : page);
    }
    return v;
}

int NesBoardTest::nt(int k) {
    const int ram = nes_nt_ram_page(k);
    if (ram != NES_NO_PAGE) return ram;
    const int rom = ppu_page(8 + k);
    // A name-table slot showing CHR ROM page 3 reports 103.
    return rom >= 0 ? 100 + rom : -1;
}

void NesBoardTest::arm_irq() {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    ctx.p = static_cast<uint8_t>(ctx.p & ~NES_FLAG_I);
    // Resets the stack pointer so that repeated IRQ pushes cannot keep lowering it.
    ctx.s = 0xFD;
    ctx.irq_pending = 0;
    nes_cpu_set_context(&ctx);
}

bool NesBoardTest::irq_taken() {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    return (ctx.p & NES_FLAG_I) != 0;
}

std::vector<int> NesBoardTest::irq_lines(int n, int first) {
    std::vector<int> fired;
    arm_irq();
    for (int i = 0; i < n; i++) {
        nes_mapper->scanline(static_cast<uint32_t>(first + i));
        if (irq_taken()) {
            fired.push_back(i + 1);
            arm_irq();
        }
    }
    return fired;
}

std::string NesBoardTest::save_state() {
    char path[] = "/tmp/hexcart_board_XXXXXX";
    // mkstemp creates the file and replaces the X's; the descriptor is closed because the driver
    // writes by path.
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    EXPECT_TRUE(nes_save_state_file(path));
    return path;
}

bool NesBoardTest::load_state(const std::string& path) {
    const bool ok = nes_load_state_file(path);
    // The file is removed whether or not the load worked.
    std::remove(path.c_str());
    return ok;
}

namespace board_rig {

double pitch_hz(const std::vector<double>& x, double low_hz, double high_hz, double rate) {
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    double energy = 0;
    for (double v : x)
        energy += (v - mean) * (v - mean);
    // Below an energy of 1e-6 per sample, the signal counts as silence.
    if (energy < 1e-6 * static_cast<double>(x.size())) return 0;
    // Lags are in samples. Example: rate 44100 with 100-1000 Hz gives lags 44 to 441, and no lag
    // beyond half the signal is tried.
    const int min_lag = static_cast<int>(rate / high_hz), max_lag = static_cast<int>(rate / low_hz);
    double best = -1;
    int best_lag = 0;
    for (int lag = min_lag; lag <= max_lag && lag < static_cast<int>(x.size()) / 2; lag++) {
        double c = 0;
        for (size_t i = 0; i + lag < x.size(); i++)
            c += (x[i] - mean) * (x[i + lag] - mean);
        c /= energy;
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    if (best < 0.3 || best_lag == 0) return 0;
    // A correlation below 0.3 counts as no pitch. Example: a 441 Hz tone peaks at lag 100, and
    // 44100 / 100 gives 441.
    return rate / best_lag;
}

std::vector<double> run_frames_audio(int frames) {
    headless_clear_audio();
    for (int i = 0; i < frames; i++)
        nes_run_frame();
    const std::vector<int16_t>& a = headless_audio();
    std::vector<double> left;
    // Samples are interleaved left and right, so even indices hold the left channel.
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        left.push_back(a[i]);
    return left;
}

} // namespace board_rig
