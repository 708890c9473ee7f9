// Shared rig of the board tests: a page-numbered iNES image with a chosen mapper (and PRG CRC)
// loaded and started through the NES driver, with views of the CPU and PPU page tables, an IRQ
// probe, state round trips through a temporary file, and a pitch estimate of pushed samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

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
#include "support/nes_images.h"

namespace board_rig {

constexpr uint32_t HEADER = 16;

// The last PRG page holds a spin loop at $E000 (JMP $E000) and vectors that point at it, so that
// a frame can run. The CRC fix-up bytes lie in that page too, away from the code and vectors.
inline Bytes board_image(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc = 0,
                         uint8_t flags6 = 0) {
    Bytes image = nes_ines_image(prg16, chr8, flags6);
    nes_set_mapper(&image, mapper);
    const uint32_t prg_bytes = prg16 * 16384u;
    const uint32_t last = HEADER + prg_bytes - 8192;
    const uint8_t code[3] = {0x4C, 0x00, 0xE0};
    for (int i = 0; i < 3; i++)
        image[last + i] = code[i];
    for (int i = 0; i < 6; i += 2) {
        image[last + 0x1FFA + i] = 0x00;
        image[last + 0x1FFB + i] = 0xE0;
    }
    if (crc) nes_force_crc(&image, HEADER, HEADER + prg_bytes, last + 0x100, crc);
    return image;
}

class Rig : public ::testing::Test {
  public:
    void TearDown() override { nes_close(); }

    bool load(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc = 0, uint8_t flags6 = 0) {
        image = board_image(mapper, prg16, chr8, crc, flags6);
        return nes_load_image(static_cast<int>(image.size()), image.data()) == 1 &&
               nes_start() == 1;
    }

    static void write(uint32_t address, uint8_t value) { nes_bus_write(address, value); }
    static uint8_t read(uint32_t address) { return nes_bus_read(address); }

    // The PRG page a CPU slot shows; -1 when it shows no PRG ROM.
    static int cpu_page(int slot) {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        const uintptr_t p = reinterpret_cast<uintptr_t>(ctx.page[slot]);
        const uintptr_t prg = reinterpret_cast<uintptr_t>(nes_cart_prg_data());
        if (!ctx.page[slot] || p < prg || p - prg >= nes_cart_prg_bytes()) return -1;
        return static_cast<int>((p - prg) / 8192);
    }
    static std::vector<int> prg() { return {cpu_page(4), cpu_page(5), cpu_page(6), cpu_page(7)}; }
    static uint8_t* cpu_slot(int slot) {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        return ctx.page[slot];
    }
    // The CHR ROM page a PPU slot (0-11) shows; -1 when it shows no CHR ROM.
    static int ppu_page(int slot) {
        const uint8_t* p = nes_ppu.page[slot];
        if (!nes_cart_is_chr_rom(p)) return -1;
        return static_cast<int>((p - nes_cart_chr_data()) / 1024);
    }
    static std::vector<int> chr() {
        std::vector<int> v;
        for (int i = 0; i < 8; i++)
            v.push_back(ppu_page(i));
        return v;
    }
    // The name-table RAM page (0-3) of name-table slot k, or 100 + CHR ROM page, or -1.
    static int nt(int k) {
        const uint8_t* p = nes_ppu.page[8 + k];
        for (int i = 0; i < 4; i++)
            if (p == &nes_ppu.nt_ram[i * 1024]) return i;
        const int rom = ppu_page(8 + k);
        return rom >= 0 ? 100 + rom : -1;
    }
    static std::vector<int> nts() { return {nt(0), nt(1), nt(2), nt(3)}; }

    // IRQ probe: clears I so that an IRQ is taken at once; an IRQ sets I again.
    static void arm_irq() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        ctx.p = static_cast<uint8_t>(ctx.p & ~NES_FLAG_I);
        ctx.s = 0xFD;
        ctx.irq_pending = 0;
        nes_cpu_set_context(&ctx);
    }
    static bool irq_taken() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        return (ctx.p & NES_FLAG_I) != 0;
    }
    // Runs the scanline hook for `n` lines from `first`; returns the 1-based count of the first
    // line whose hook raised the IRQ (the probe is re-armed after each), or 0.
    static std::vector<int> irq_lines(int n, int first = 0) {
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

    // Saves a state to a temporary file and returns its path.
    static std::string save_state() {
        char path[] = "/tmp/hexcart_board_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return "";
        close(fd);
        const int h = host_open(path, 1);
        EXPECT_GE(h, 0);
        EXPECT_TRUE(nes_write_state(h, nes_machine));
        host_close(h);
        return path;
    }
    static bool load_state(const std::string& path) {
        const int h = host_open(path.c_str(), 0);
        if (h < 0) return false;
        const bool ok = nes_read_state(h, nes_machine);
        host_close(h);
        std::remove(path.c_str());
        return ok;
    }

    Bytes image;
};

// Pitch of a mono signal: the lag of the strongest normalised autocorrelation between the lags
// of `low_hz` and `high_hz`, as a frequency; 0 for silence.
inline double pitch_hz(const std::vector<double>& x, double low_hz, double high_hz,
                       double rate = 44100.0) {
    double mean = 0;
    for (double v : x)
        mean += v;
    mean /= static_cast<double>(x.size());
    double energy = 0;
    for (double v : x)
        energy += (v - mean) * (v - mean);
    if (energy < 1e-6 * static_cast<double>(x.size())) return 0;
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
    return rate / best_lag;
}

// Runs `frames` frames and returns the left channel of what they pushed.
inline std::vector<double> run_frames_audio(int frames) {
    headless_clear_audio();
    for (int i = 0; i < frames; i++)
        nes_run_frame();
    const std::vector<int16_t>& a = headless_audio();
    std::vector<double> left;
    for (size_t i = 0; i + 1 < a.size(); i += 2)
        left.push_back(a[i]);
    return left;
}

} // namespace board_rig
