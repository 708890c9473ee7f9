// The board test fixture, NesBoardTest: a running NES with a synthetic page-numbered cartridge
// (with a spin loop and a chosen PRG CRC where asked) in a fresh base folder: load and power on
// through the driver, CPU writes and reads through the bus, the pages each CPU and PPU slot shows,
// an IRQ probe, and state round trips. With a pitch estimate of pushed samples.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/nes_images.h"
#include "support/nes_machine.h"

// What a pattern slot shows: a CHR ROM page number, or nes_chr_ram_page(n) for CHR RAM page n.
constexpr int nes_chr_ram_page(int n) {
    return 1000 + n;
}
// Any page: the slot is not checked.
constexpr int NES_ANY_PAGE = -100;
// A slot that shows neither PRG ROM nor CHR memory.
constexpr int NES_NO_PAGE = -1;

using NesWrites = std::vector<std::pair<uint16_t, uint8_t>>;

// Expected pages of the slots for nes_pages_match, and the usual name-table layouts.
namespace nes_pages {
constexpr int X = NES_ANY_PAGE;
using Prg = std::array<int, 4>; // $8000, $A000, $C000, $E000
using Chr = std::array<int, 8>; // pattern slots 0-7
using Nt = std::array<int, 4>;  // name-table slots 0-3

constexpr Nt H{0, 0, 1, 1};  // horizontal
constexpr Nt V{0, 1, 0, 1};  // vertical
constexpr Nt S0{0, 0, 0, 0}; // one screen, page 0
constexpr Nt S1{1, 1, 1, 1}; // one screen, page 1
constexpr Chr CX{X, X, X, X, X, X, X, X};
// Header flags 6 bit 0: vertical mirroring.
constexpr uint8_t VERTICAL = 1;

// Eight CHR ROM pages in a row from `first`.
constexpr Chr pages(int first) {
    return {first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6, first + 7};
}
} // namespace nes_pages

class NesBoardTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;

    // Loads and powers on an iNES image of the mapper (page-numbered PRG and CHR); an empty
    // `image` builds one from prg16/chr8, else that image is used.
    bool start(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint8_t flags6 = 0);
    bool start_image(const Bytes& image);
    // The same with a spin loop in the last PRG page (board_rig::board_image), so that frames
    // can run, and the PRG CRC-32 forced to `crc` when it is not 0.
    bool load(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc = 0, uint8_t flags6 = 0);
    // CPU writes and reads through the bus.
    static void write(uint32_t address, uint8_t value);
    static void write_all(const NesWrites& writes);
    static uint8_t read(uint32_t address);

    // The PRG page (8 KB units) of CPU slot 0-7, or NES_NO_PAGE.
    static int cpu_page(int slot);
    static std::array<int, 4> prg_pages(); // $8000, $A000, $C000, $E000
    static std::vector<int> prg() { return {cpu_page(4), cpu_page(5), cpu_page(6), cpu_page(7)}; }
    static uint8_t* cpu_slot(int slot);
    // The page of PPU slot 0-11: CHR ROM page, nes_chr_ram_page(n), or NES_NO_PAGE.
    static int ppu_page(int slot);
    static std::array<int, 8> chr_pages();
    static std::vector<int> chr() {
        const std::array<int, 8> pages = chr_pages();
        return {pages.begin(), pages.end()};
    }
    // The CHR ROM page of pattern slots 0-7, NES_NO_PAGE where a slot shows other memory.
    static std::vector<int> chr_rom();
    // The name-table RAM page (0-3) of each name-table slot.
    static std::array<int, 4> nt_pages();
    static std::vector<int> nt_ram() {
        const std::array<int, 4> pages = nt_pages();
        return {pages.begin(), pages.end()};
    }
    // Name-table slot k: its name-table RAM page (0-3), or 100 + CHR ROM page, or NES_NO_PAGE.
    static int nt(int k);
    static std::vector<int> nts() { return {nt(0), nt(1), nt(2), nt(3)}; }

    // IRQ probe: clears I so that an IRQ is taken at once; an IRQ sets I again.
    static void arm_irq();
    static bool irq_taken();
    // Runs the scanline hook for `n` lines from `first`; returns the 1-based count of each line
    // whose hook raised the IRQ (the probe is re-armed after each).
    static std::vector<int> irq_lines(int n, int first = 0);

    // A state save, a power-on and a load of that state; false when a step failed.
    bool save_power_on_load();
    std::string state_path() const { return base_ + "game.s00"; }
    // Saves a state to a temporary file and returns its path; loads one and removes the file.
    static std::string save_state();
    static bool load_state(const std::string& path);

    std::string base_;
    Bytes image;
};

// Checks each expected page that is not NES_ANY_PAGE.
template <size_t N>
::testing::AssertionResult nes_pages_match(const std::array<int, N>& expected,
                                           const std::array<int, N>& actual) {
    for (size_t i = 0; i < N; i++) {
        if (expected[i] != NES_ANY_PAGE && expected[i] != actual[i]) {
            std::string text = "slot " + std::to_string(i) + ": pages";
            for (int a : actual)
                text += " " + std::to_string(a);
            return ::testing::AssertionFailure() << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// The CPU page table entry of slot 0-7.
uint8_t* nes_cpu_slot(int slot);
// The name-table RAM page (0-3) that name-table slot k (0-3) shows, or NES_NO_PAGE.
int nes_nt_ram_page(int k);

namespace board_rig {

constexpr uint32_t HEADER = 16;

// The last PRG page holds a spin loop at $E000 (JMP $E000) and vectors that point at it, so that
// a frame can run. The CRC fix-up bytes lie in that page too, away from the code and vectors.
Bytes board_image(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint32_t crc = 0,
                  uint8_t flags6 = 0);

// Pitch of a mono signal: the lag of the strongest normalised autocorrelation between the lags
// of `low_hz` and `high_hz`, as a frequency; 0 for silence.
double pitch_hz(const std::vector<double>& x, double low_hz, double high_hz, double rate = 44100.0);

// Runs `frames` frames and returns the left channel of what they pushed.
std::vector<double> run_frames_audio(int frames);

} // namespace board_rig
