// The bank helpers that are more than a line: numbered mirroring, CPU slots on board memory, and
// which page a CPU or pattern slot shows.
#include "nes/boards/bank_helpers.h"

#include "nes/cart.h"
#include "nes/cpu.h"

// Only the low two bits count, so a value of 5 acts like 1 (horizontal) and 7 like 3 (all on page
// 1).
void nesmap_mirroring_by_value(uint32_t value) {
    switch (value & 3) {
    case 0: nes_mapper->set_mirroring(NESMAP_MIRROR_VERTICAL); break;
    case 1: nes_mapper->set_mirroring(NESMAP_MIRROR_HORIZONTAL); break;
    case 2: nesmap_one_screen(0); break;
    default: nesmap_one_screen(1); break;
    }
}

void nesmap_point_cpu_slots(uint32_t first, uint32_t n, uint8_t* base, uint32_t stride) {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    // Slots past 7 are skipped, so first = 6, n = 4 points only slots 6 and 7; the loop also stops
    // at n.
    for (uint32_t i = 0; i < n && first + i < 8; i++)
        ctx.page[first + i] = base + static_cast<size_t>(i) * stride;
    // The whole context is written back, and the new slot pointers take effect only here.
    nes_cpu_set_context(&ctx);
}

bool nesmap_prg_page_of(uint32_t slot, uint32_t* page) {
    if (slot > 7) return false;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    const int64_t at =
        nesmap_page_in(ctx.page[slot], nes_cart_prg_data(), nes_cart_prg_bytes(), 8192);
    if (at < 0) return false;
    *page = static_cast<uint32_t>(at);
    return true;
}

bool nesmap_chr_rom_page_of(uint32_t slot, uint32_t* page) {
    // The page_is_rom test comes first, so slots backed by CHR RAM report false without a lookup.
    if (slot >= static_cast<uint32_t>(NES_PPU_PATTERN_PAGES) || !nes_ppu.page_is_rom[slot])
        return false;
    const int64_t at =
        nesmap_page_in(nes_ppu.page[slot], nes_cart_chr_data(), nes_cart_chr_bytes(), 1024);
    if (at < 0) return false;
    *page = static_cast<uint32_t>(at);
    return true;
}
