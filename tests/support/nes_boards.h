// A running NES with a synthetic cartridge for board tests: load and power on through the driver,
// CPU writes through the bus, and the pages each CPU and PPU slot shows.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/nes_images.h"

// What a pattern slot shows: a CHR ROM page number, or nes_chr_ram_page(n) for CHR RAM page n.
constexpr int nes_chr_ram_page(int n) {
    return 1000 + n;
}
// Any page: the slot is not checked.
constexpr int NES_ANY_PAGE = -100;
// A slot that shows neither PRG ROM nor CHR memory.
constexpr int NES_NO_PAGE = -1;

using NesWrites = std::vector<std::pair<uint16_t, uint8_t>>;

class NesBoardTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Loads and powers on an iNES image of the mapper (page-numbered PRG and CHR); an empty
    // `image` builds one from prg16/chr8, else that image is used.
    bool start(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint8_t flags6 = 0);
    bool start_image(const Bytes& image);
    // CPU writes through the bus.
    void write(uint16_t address, uint8_t value);
    void write_all(const NesWrites& writes);

    // The PRG page (8 KB units) of CPU slot 3-7, or NES_NO_PAGE.
    int cpu_page(int slot) const;
    std::array<int, 4> prg_pages() const; // $8000, $A000, $C000, $E000
    // The page of pattern slot 0-7: CHR ROM page, or nes_chr_ram_page(n).
    int ppu_page(int slot) const;
    std::array<int, 8> chr_pages() const;
    // The name-table RAM page (0-3) of each name-table slot.
    std::array<int, 4> nt_pages() const;

    // A state save, a power-on and a load of that state; false when a step failed.
    bool save_power_on_load();
    std::string state_path() const { return base_ + "game.s00"; }

    std::string base_;
    Bytes image_;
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
