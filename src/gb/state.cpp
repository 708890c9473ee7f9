// Game Boy state files: the memories and records in a fixed order, described once as a list of
// fields that both saving and loading walk. Three layouts: monochrome, monochrome followed by the
// Super Game Boy section, and Color. All integers are 32-bit little-endian.
//
// Loading takes only a file of the loaded game's own layout and size, reads it whole first and
// changes nothing unless it holds every byte that layout needs; then every index and count taken
// from it is masked or clamped before use.
#include <cstddef>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "gb/gb.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "records are stored as held in memory");

namespace {

// Words that stand for live state in the file: filled before saving, applied after loading.
struct Staging {
    int32_t hardware_type;
    int32_t rom_index, ram_index;
    GbBankState banks;
    int32_t halt, zero, mbc_word, ram_enabled;
    uint8_t one;
    uint8_t zeros[256];
    int32_t sgb_flag;
};
Staging st;

struct Field {
    void* data;
    int size;
};

constexpr int MAX_FIELDS = 40;
struct Layout {
    Field fields[MAX_FIELDS];
    int count;
    int size;
    void add(void* data, int n) {
        if (count < MAX_FIELDS && n > 0) {
            fields[count++] = {data, n};
            size += n;
        }
    }
};

// The one description of the three layouts. The Color layout's last zero byte is written but not
// needed when loading (loading reads 256 bytes after the sound state, the byte 1 among them).
Layout describe(bool color, bool sgb) {
    Layout l{};
    const int ram_size = gb_cart_ram_size();
    l.add(&st.hardware_type, 4);
    l.add(gb_wram, color ? GB_WRAM_SIZE : 0x2000);
    l.add(gb_vram, color ? GB_VRAM_SIZE : 0x2000);
    l.add(gb_cart_ram(), ram_size);
    l.add(gb_oam, 160);
    l.add(gb_hram, 128);
    l.add(&st.rom_index, 4);
    l.add(&st.ram_index, 4);
    if (color) {
        l.add(&st.banks.wram_bank, 4);
        l.add(&st.banks.vram_bank, 4);
    }
    l.add(gb_cpu_pack_image(), int(sizeof(GbCpuImage)));
    l.add(&gb_io, int(sizeof gb_io));
    if (color) {
        l.add(&gb_cgb, int(sizeof gb_cgb));
        l.add(gb_cgb_palettes, int(sizeof gb_cgb_palettes));
    }
    l.add(&st.halt, 4);
    l.add(&st.zero, 4);
    l.add(&st.mbc_word, 4);
    l.add(&st.ram_enabled, 4);
    if (color) l.add(&st.banks.double_speed, 24);
    l.add(&gb_apu_live_state, int(sizeof gb_apu_live_state));
    l.add(gb_apu_regs, int(sizeof gb_apu_regs));
    l.add(&gb_apu_mixer_state, int(sizeof gb_apu_mixer_state));
    if (color) l.add(&st.one, 1);
    l.add(st.zeros, 256);
    if (sgb) {
        l.add(&st.sgb_flag, 4);
        l.add(sgb_receiver, int(sizeof sgb_receiver));
        l.add(&sgb_joypad_id, 4);
        l.add(&sgb_handshake, 4);
        l.add(&sgb_mask_mode, 4);
        l.add(sgb_screen_palettes, int(sizeof sgb_screen_palettes));
        l.add(sgb_system_palettes, int(sizeof sgb_system_palettes));
        l.add(sgb_packets, int(sizeof sgb_packets));
        l.add(sgb_attr_map, int(sizeof sgb_attr_map));
        l.add(sgb_attr_files, int(sizeof sgb_attr_files));
    }
    return l;
}
static_assert(sizeof(GbBankState) == 32 && offsetof(GbBankState, double_speed) == 8,
              "bank state words 2-7 follow words 0 and 1");

void stage_for_save() {
    st = Staging{};
    st.hardware_type = gb_cart.hardware_type;
    st.rom_index = gb_mbc_rom_index();
    st.ram_index = gb_mbc_ram_index();
    gb_banks_export(&st.banks);
    st.halt = gb_cpu_halted ? 1 : 0;
    st.mbc_word = int32_t(gb_mbc_pack_state());
    st.ram_enabled = gb_mbc_ram_on ? 1 : 0;
    st.one = 1;
    st.sgb_flag = gb_cart.sgb_flag;
}

// Reads the whole stream into a buffer of at most limit bytes; returns the count.
int read_all(int32_t handle, uint8_t* buffer, int limit) {
    int total = 0;
    while (total < limit) {
        const int n = fe_stream_read(handle, buffer + total, limit - total);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

void after_load(bool color, bool sgb) {
    gb_cart.hardware_type = st.hardware_type >= 3 ? 3 : 2;
    gb_mbc_set_banks(st.rom_index, st.ram_index);
    gb_cpu_unpack_image();
    gb_cgb_palette_version++;
    gb_cpu_halted = st.halt ? 1 : 0;
    gb_mbc_unpack_state(uint32_t(st.mbc_word));
    gb_mbc_set_ram_enabled(st.ram_enabled);
    if (color) gb_banks_import(&st.banks);
    gb_apu_sanitize(&gb_apu_live_state);
    gb_apu_sanitize(&gb_apu_mixer_state);
    if (sgb) sgb_sanitize();
    gb_cpu_update_irq_line();
    gb_cheat_apply_all();
}

} // namespace

int gb_state_size(bool color, bool sgb) {
    return describe(color, sgb).size;
}

void gb_save_state(int32_t handle) {
    stage_for_save();
    const bool color = gb_cart.hardware_type == 3;
    const Layout l = describe(color, !color && gb_render_mode == 2);
    for (int i = 0; i < l.count; i++)
        fe_stream_write(handle, l.fields[i].data, l.fields[i].size);
}

void gb_load_state(int32_t handle) {
    if (handle < 0 || !gb_cart_is_loaded()) return fe_state_refused();
    // The loaded game fixes the layout: its hardware type, which the file's first word must be,
    // the Super Game Boy section and the cartridge RAM size. A file of another size or hardware
    // type is no state of this game; it is measured, and only its first word is read.
    const bool color_game = gb_cart.hardware_type == 3;
    int32_t first = 0;
    if (fe_stream_size(handle) != gb_state_size(color_game, !color_game && gb_cart.sgb_flag) ||
        fe_stream_read(handle, &first, 4) != 4 || first != gb_cart.hardware_type ||
        fe_stream_seek(handle, 0, 0) != 0)
        return fe_state_refused();
    const int limit = describe(true, false).size + describe(false, true).size;
    uint8_t* file = static_cast<uint8_t*>(fe_zalloc(limit));
    if (!file) return fe_state_refused();
    const int got = read_all(handle, file, limit);
    int32_t type = 0;
    if (got >= 4) std::memcpy(&type, file, 4);
    const bool color = type >= 3;
    const bool sgb = !color && type == 2 && gb_cart.sgb_flag;
    const Layout l = describe(color, sgb);
    const int needed = l.size - (color ? 1 : 0);
    if (got >= needed) {
        stage_for_save(); // fields the file leaves out keep their live values
        int at = 0;
        for (int i = 0; i < l.count; i++) {
            const int n = at + l.fields[i].size <= got ? l.fields[i].size : got - at;
            std::memcpy(l.fields[i].data, file + at, size_t(n));
            at += n;
        }
        after_load(color, sgb);
    } else {
        fe_state_refused();
    }
    fe_free(file);
}
