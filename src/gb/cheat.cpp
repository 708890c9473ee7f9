// The Game Boy's memory-write cheat patcher: codes that pin a byte to a value, once or for good,
// optionally in one work RAM bank. The code list is only ever emptied, so it stays dormant: the
// flag map is all zero and every CPU write passes unchanged.
#include <cstring>

#include "frontend/util.h"
#include "gb/gb.h"

struct GbCheatCode {
    int32_t enabled;
    uint8_t kind; // 0x00 once, 0x01 always, 0x90-0x97 always in work RAM bank 0-7
    uint8_t unused;
    uint16_t address;
    uint8_t value;
    uint8_t saved;
    uint8_t spare[258];
};

constexpr int GB_CHEAT_MAX = 128;
GbCheatCode* gb_cheat_codes;
int gb_cheat_count;
uint8_t* gb_cheat_flags;
int32_t* gb_cheat_index;

namespace {
bool in_bank_window(uint32_t a) {
    return a >= 0xD000 && a <= 0xDFFF;
}
int mapped_wram_bank() {
    return int((gb_wram_bank_ptr - gb_wram) / 0x1000);
}
} // namespace

void gb_cheat_alloc() {
    if (!gb_cheat_codes)
        gb_cheat_codes =
            static_cast<GbCheatCode*>(fe_zalloc(int64_t(sizeof(GbCheatCode)) * GB_CHEAT_MAX));
    if (!gb_cheat_flags) gb_cheat_flags = static_cast<uint8_t*>(fe_zalloc(0x10000));
    if (!gb_cheat_index) gb_cheat_index = static_cast<int32_t*>(fe_zalloc(0x10000 * 4));
}

void gb_cheat_free() {
    fe_free_if(gb_cheat_codes);
    fe_free_if(gb_cheat_flags);
    fe_free_if(gb_cheat_index);
    gb_cheat_codes = nullptr;
    gb_cheat_flags = nullptr;
    gb_cheat_index = nullptr;
}

void gb_cheat_clear() {
    gb_cheat_count = 0;
    gb_cheat_apply_all();
}

void gb_cheat_apply_all() {
    if (!gb_cheat_flags || !gb_cheat_index || !gb_cheat_codes) return;
    std::memset(gb_cheat_flags, 0, 0x10000);
    for (int i = 0; i < gb_cheat_count && i < GB_CHEAT_MAX; i++) {
        GbCheatCode& c = gb_cheat_codes[i];
        if (!c.enabled) continue;
        const uint32_t a = c.address;
        gb_cheat_flags[a] = 1;
        gb_cheat_index[a] = i;
        if (c.kind == 0x00) {
            gb_mem_write_fast(a, c.value);
            c.enabled = 0;
            gb_cheat_flags[a] = 0;
        } else if (c.kind >= 0x90 && c.kind <= 0x97 && in_bank_window(a)) {
            uint8_t& cell = gb_wram[(c.kind - 0x90) * 0x1000 + (a - 0xD000)];
            c.saved = cell;
            cell = c.value;
        } else if (c.kind == 0x01 || (c.kind >= 0x90 && c.kind <= 0x97)) {
            c.saved = gb_mem_read_fast(a);
            gb_mem_write_fast(a, c.value);
        }
    }
}

uint8_t gb_cheat_filter_write(uint32_t address, uint8_t value) {
    if (!gb_cheat_codes || !gb_cheat_index) return value;
    const int i = gb_cheat_index[address & 0xFFFF];
    if (i < 0 || i >= GB_CHEAT_MAX) return value;
    GbCheatCode& c = gb_cheat_codes[i];
    const bool banked = c.kind >= 0x90 && c.kind <= 0x97;
    if (c.kind == 0x01 ||
        (banked && (!in_bank_window(address) || mapped_wram_bank() == c.kind - 0x90))) {
        c.saved = value;
        return c.value;
    }
    return value;
}
