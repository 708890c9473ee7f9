#include "nes_boards.h"

#include <cstdlib>
#include <sys/stat.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"

void NesBoardTest::SetUp() {
    headless_reset();
    char pattern[] = "/tmp/hexcart-boards-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    base_ = std::string(pattern) + "/";
    ASSERT_EQ(mkdir((base_ + "SAVE").c_str(), 0777), 0);
    ASSERT_EQ(fe_set_base_dir(base_.c_str()), 1);
    ASSERT_EQ(fe_set_current_game((base_ + "game.nes").c_str()), 1);
}

void NesBoardTest::TearDown() {
    nes_close();
    ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
}

bool NesBoardTest::start(uint8_t mapper, uint8_t prg16, uint8_t chr8, uint8_t flags6) {
    Bytes image = nes_ines_image(prg16, chr8, flags6);
    nes_set_mapper(&image, mapper);
    return start_image(image);
}

bool NesBoardTest::start_image(const Bytes& image) {
    image_ = image;
    return nes_load_image(int(image_.size()), image_.data()) == 1 && nes_start() == 1;
}

void NesBoardTest::write(uint16_t address, uint8_t value) {
    nes_bus_write(address, value);
}

void NesBoardTest::write_all(const NesWrites& writes) {
    for (const auto& w : writes)
        write(w.first, w.second);
}

int NesBoardTest::cpu_page(int slot) const {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    const uint8_t* p = ctx.page[slot];
    const uint8_t* prg = nes_cart_prg_data();
    const uint32_t pages = nes_cart_prg_bytes() / 8192;
    for (uint32_t n = 0; n < pages; n++)
        if (p == prg + n * 8192u) return int(n);
    return NES_NO_PAGE;
}

std::array<int, 4> NesBoardTest::prg_pages() const {
    return {cpu_page(4), cpu_page(5), cpu_page(6), cpu_page(7)};
}

int NesBoardTest::ppu_page(int slot) const {
    const uint8_t* p = nes_ppu.page[slot];
    for (int n = 0; n < 32; n++)
        if (p == &nes_ppu.chr_ram[n * 1024u]) return nes_chr_ram_page(n);
    const uint8_t* chr = nes_cart_chr_data();
    const uint32_t pages = nes_cart_chr_bytes() / 1024;
    for (uint32_t n = 0; n < pages; n++)
        if (p == chr + n * 1024u) return int(n);
    return NES_NO_PAGE;
}

std::array<int, 8> NesBoardTest::chr_pages() const {
    std::array<int, 8> pages;
    for (int i = 0; i < 8; i++)
        pages[i] = ppu_page(i);
    return pages;
}

std::array<int, 4> NesBoardTest::nt_pages() const {
    std::array<int, 4> pages;
    for (int i = 0; i < 4; i++) {
        pages[i] = NES_NO_PAGE;
        for (int n = 0; n < 4; n++)
            if (nes_ppu.page[8 + i] == &nes_ppu.nt_ram[n * 1024u]) pages[i] = n;
    }
    return pages;
}

bool NesBoardTest::save_power_on_load() {
    int fd = host_open(state_path().c_str(), 1);
    if (fd < 0) return false;
    const bool saved = nes_write_state(fd, nes_machine);
    host_close(fd);
    if (!saved) return false;
    nes_power_on();
    fd = host_open(state_path().c_str(), 0);
    if (fd < 0) return false;
    const bool loaded = nes_read_state(fd, nes_machine);
    host_close(fd);
    return loaded;
}
