// Game Boy state files: the memories and records in a fixed order, described once as a list of
// fields that both saving and loading walk. Three layouts: monochrome, monochrome followed by the
// Super Game Boy section, and Color. All integers are 32-bit little-endian.
//
// Loading takes only a file of the loaded game's own layout and size, reads it whole first and
// changes nothing unless it holds every byte that layout needs; then every index and count taken
// from it is masked or clamped before use.
#include <cstddef>
#include <cstring>
#include <type_traits>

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

// What the machine holds between two frames besides the records above, carried in the 256 bytes
// that loading reads and ignores (a file of another program, or an older one, has zeros there and
// loads without it): the CPU's time and counters, the window's line, a few readable registers
// without a function, and the sound unit's timing.
constexpr uint8_t LIVE_TAG[4] = {'L', 'I', 'V', 'E'};
struct LiveArea {
    uint8_t tag[4];
    int32_t ei_delay;
    int32_t budget;
    int32_t dma_stall;
    int32_t div_count;
    int32_t timer_count;
    uint32_t cpu_clock;
    uint32_t serial_deadline;
    int32_t window_line;
    int32_t sgb_first_mlt;
    uint8_t extra_regs[16];
    uint8_t reg_ff6c;
    uint8_t unusable[24];
    uint8_t reserved[3];
    GbApuPhase apu;
};
// The Color layout reads 255 of the 256 bytes.
static_assert(sizeof(LiveArea) <= 255, "the live area fits the bytes loading reads");
static_assert(std::is_trivially_copyable<LiveArea>::value, "kept as held in memory");

void stage_live(uint8_t* zeros) {
    LiveArea a{};
    std::memcpy(a.tag, LIVE_TAG, 4);
    a.ei_delay = gb_cpu_ei_delay;
    a.budget = gb_cpu_budget;
    a.dma_stall = gb_dma_stall;
    a.div_count = gb_div_count;
    a.timer_count = gb_timer_count;
    a.cpu_clock = gb_cpu_clock;
    a.serial_deadline = gb_serial_deadline;
    a.window_line = gb_window_line;
    a.sgb_first_mlt = sgb_first_mlt;
    std::memcpy(a.extra_regs, gb_extra_regs, sizeof a.extra_regs);
    a.reg_ff6c = gb_reg_ff6c;
    std::memcpy(a.unusable, gb_unusable_store, sizeof a.unusable);
    gb_apu_export_phase(&a.apu);
    std::memcpy(zeros, &a, sizeof a);
}

// Counts outside what a running machine holds are bounded, so a damaged area cannot stall the
// frame loop.
void apply_live(const uint8_t* zeros) {
    LiveArea a;
    std::memcpy(&a, zeros, sizeof a);
    if (std::memcmp(a.tag, LIVE_TAG, 4) != 0) return;
    auto clamp = [](int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; };
    gb_cpu_ei_delay = a.ei_delay ? 1 : 0;
    gb_cpu_budget = clamp(a.budget, -0x10000, 0x10000);
    gb_dma_stall = clamp(a.dma_stall, 0, 0x10000);
    gb_div_count = clamp(a.div_count, 0, 0xFFFF);
    gb_timer_count = clamp(a.timer_count, 0, 0xFFFF);
    gb_cpu_clock = a.cpu_clock;
    gb_serial_deadline = a.serial_deadline;
    gb_window_line = clamp(a.window_line, 0, 0xFFFF);
    sgb_first_mlt = a.sgb_first_mlt ? 1 : 0;
    std::memcpy(gb_extra_regs, a.extra_regs, sizeof a.extra_regs);
    gb_reg_ff6c = a.reg_ff6c;
    std::memcpy(gb_unusable_store, a.unusable, sizeof a.unusable);
    gb_apu_import_phase(&a.apu);
}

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
    stage_live(st.zeros);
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
    apply_live(st.zeros);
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
