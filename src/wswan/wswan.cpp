// The WonderSwan driver: registration, cartridge set-up, reset, the frame loop of 159 lines, the
// internal EEPROM file, the battery file and state files.
#include "wswan/wswan.h"

#include <cstring>

#include "frontend/frontend.h"
#include "wswan/machine.h"
#include "wswan/v30.h"

namespace {

// The internal EEPROM's contents before "swan.eep" is read the first time.
struct EepromRun {
    uint16_t at;
    uint16_t count;
    uint8_t value;
};
constexpr EepromRun EEPROM_FILLS[] = {
    {0x000, 6, 0xFF},  {0x006, 1, 0xC0},  {0x007, 1, 0xFF},     {0x01A, 1, 0x7F},
    {0x01C, 14, 0xFF}, {0x04E, 18, 0xFF}, {0x060, 1, 0x00},     {0x061, 1, 0xFC},
    {0x062, 1, 0xFF},  {0x063, 1, 0x01},  {0x070, 0x110, 0xFF}, {0x182, 2, 0x03},
    {0x187, 1, 0x40},  {0x188, 1, 0x80},  {0x1C0, 1, 0x80},     {0x200, 0x100, 0xFF},
    {0x302, 5, 0x06},  {0x30C, 1, 0x01},  {0x30D, 1, 0x80},     {0x30E, 1, 0x0F},
    {0x310, 3, 0x01},  {0x313, 1, 0x0F},  {0x380, 0x80, 0xFF},
};
constexpr uint8_t EEPROM_1B0[16] = {0x87, 0x05, 0x8C, 0x09, 0x05, 0x0C, 0x8B, 0x0C,
                                    0x90, 0x00, 0x00, 0x02, 0x00, 0x4C, 0xA5, 0x00};
constexpr uint8_t EEPROM_370[16] = {0x20, 0x01, 0x01, 0x21, 0x01, 0x04, 0x00, 0x01,
                                    0x00, 0x98, 0x3C, 0x7F, 0x4A, 0x01, 0x35, 0x01};

struct DefaultEeprom {
    uint8_t bytes[1024];
};
constexpr DefaultEeprom make_default_eeprom() {
    DefaultEeprom e{};
    for (const auto& f : EEPROM_FILLS)
        for (int i = 0; i < f.count; i++)
            e.bytes[f.at + i] = f.value;
    for (int i = 0; i < 6; i++) {
        e.bytes[0x064 + 2 * i] = 0xFF;
        e.bytes[0x065 + 2 * i] = 0xFD;
    }
    for (int i = 0; i < 16; i++) {
        e.bytes[0x1B0 + i] = EEPROM_1B0[i];
        e.bytes[0x370 + i] = EEPROM_370[i];
    }
    for (int i = 0; i < 30; i++) {
        e.bytes[0x1C4 + 2 * i] = 0xFF;
        e.bytes[0x1C5 + 2 * i] = 0x7F;
    }
    return e;
}
constexpr DefaultEeprom WS_DEFAULT_EEPROM = make_default_eeprom();

constexpr const char* WS_EEPROM_FILE = "swan.eep";

// Footer bytes, by distance from the image end.
constexpr int FOOTER_PUBLISHER = 10, FOOTER_COLOUR = 9, FOOTER_GAME = 8, FOOTER_SAVE = 5,
              FOOTER_FLAGS = 4;

bool ws_eeprom_defaults_set; // the internal EEPROM holds its defaults or a file's contents
bool ws_eeprom_owned;        // this load read "swan.eep" (or found none): close writes it back
bool ws_cart_is_set_up;      // this load reached the cartridge set-up: the battery file is ours
uint8_t ws_footer_flags;     // footer flags of the loaded image

uint8_t footer(int distance) {
    return ws_image[ws_image_size - distance];
}

void ws_setup_cartridge() {
    std::memset(ws_machine, 0, sizeof *ws_machine);
    std::memset(ws_banks, 0, sizeof ws_banks);
    ws_sram_mask = ws_eeprom_mask = 0;
    ws_bus_map_initial();
    switch (footer(FOOTER_SAVE)) {
    case 0x01: ws_sram_mask = 0x1FFF; break;
    case 0x02: ws_sram_mask = 0x7FFF; break;
    case 0x03: ws_sram_mask = 0x1FFFF; break;
    case 0x04: ws_sram_mask = 0x3FFFF; break;
    case 0x10: ws_eeprom_mask = 0x7F; break;
    case 0x20: ws_eeprom_mask = 0x7FF; break;
    case 0x50: ws_eeprom_mask = 0xFF; break;
    default: break;
    }
    ws_footer_flags = footer(FOOTER_FLAGS);
    ws_colour_console = footer(FOOTER_COLOUR) != 0;
    // One game needs its start-up jump replaced by a far jump to 2000:0000.
    if (footer(FOOTER_PUBLISHER) == 0x01 && footer(FOOTER_GAME) == 0x27 &&
        ws_image_size >= 0xFFFED) {
        static constexpr uint8_t PATCH[5] = {0xEA, 0x00, 0x00, 0x00, 0x20};
        std::memcpy(ws_image + 0xFFFE8, PATCH, sizeof PATCH);
    }
    ws_cart_is_set_up = true;
}

void ws_reset() {
    ws_buttons = 0;
    ws_line = 0;
    std::memset(ws_machine->ram, 0, sizeof ws_machine->ram);
    ws_build_lcd_shades(0);
    ws_machine->sprite_count = 0;
    ws_ports_reset();
    ws_rtc_count = 0;
    ws_invalidate_render_caches();
    ws_set_video_mode(0x02);
    v30_reset();
    v30_set_register(6, 0x2000);
}

// Raises interrupt status bit n when its enable bit is set.
inline void raise(uint8_t bit) {
    ws_machine->ports[0xB6] |= uint8_t(ws_machine->ports[0xB2] & bit);
}

// Serves a timer at ports lo/lo+1, reloading from reload/reload+1. A zero counter raises the
// status bit again only when it is the VBlank timer.
void timer_tick(int lo, int reload, bool auto_reload, uint8_t bit, bool raise_at_zero) {
    uint8_t* p = ws_machine->ports;
    int counter = p[lo] | p[lo + 1] << 8;
    if (counter == 0) {
        if (!raise_at_zero) return;
    } else {
        counter--;
        p[lo] = uint8_t(counter);
        p[lo + 1] = uint8_t(counter >> 8);
        if (counter != 0) return;
    }
    raise(bit);
    if (auto_reload) {
        p[lo] = p[reload];
        p[lo + 1] = p[reload + 1];
    }
}

void ws_run_lines(int render) {
    uint8_t* p = ws_machine->ports;
    for (ws_line = 0; ws_line < WS_LINES_PER_FRAME; ws_line++) {
        p[0x02] = uint8_t(ws_line);
        if (p[0xA2] & 0x01) timer_tick(0xA4, 0xF4, p[0xA2] & 0x02, 0x80, false);
        if (ws_line == 144) {
            raise(0x40);
            for (int i = 0xAA; i <= 0xAD; i++)
                if (++p[i] != 0) break;
        }
        if (ws_line == 158 && (p[0xA2] & 0x04)) timer_tick(0xA6, 0xF6, p[0xA2] & 0x80, 0x20, true);
        if (ws_line == p[0x03]) raise(0x10);
        p[0xB6] &= 0xF0;
        ws_sound_dma_step();
        ws_check_irq();
        ws_render_line(render);
        v30_execute(WS_CYCLES_PER_LINE);
        ws_latch_sprites();
    }
    ws_line = WS_LINES_PER_FRAME - 1;
    ws_sound_end_frame();
}

} // namespace

int ws_load_image(int size, uint8_t* image) {
    if (ws_machine || ws_render_cache) ws_close();
    ws_cart_is_set_up = false;
    ws_eeprom_owned = false;
    // An image must hold at least one 64 KB bank, which also holds its footer.
    if (!image || size < WS_MIN_IMAGE_SIZE) return 0;
    ws_image = image;
    ws_image_size = size;
    ws_buttons = 0;
    ws_machine = static_cast<WsMachine*>(fe_zalloc(sizeof(WsMachine)));
    ws_render_cache = static_cast<WsRenderCache*>(fe_zalloc(sizeof(WsRenderCache)));
    if (!ws_machine || !ws_render_cache) return 0;
    ws_setup_cartridge();
    ws_reset();
    host_init_frame_desc(256, 256, &ws_frame_desc, CONSOLE_WS);
    ws_frame_desc.width = 224;
    ws_frame_desc.height = 144;
    if (!ws_eeprom_defaults_set) std::memcpy(ws_internal_eeprom, WS_DEFAULT_EEPROM.bytes, 1024);
    ws_eeprom_defaults_set = true;
    fe_load_backup(WS_EEPROM_FILE, ws_internal_eeprom, 1024);
    ws_eeprom_owned = true;
    if (ws_sram_mask)
        fe_load_save(fe_sram_path(), ws_machine->cart_sram, int(ws_sram_mask + 1));
    else if (ws_eeprom_mask)
        fe_load_save(fe_sram_path(), ws_machine->cart_eeprom, int(ws_eeprom_mask + 1));
    for (int c = 0; c < 4; c++)
        host_mix_pos[c] = 0;
    return 1;
}

int ws_start() {
    if (!ws_machine || !ws_render_cache) return 0;
    ws_reset();
    return 1;
}

int ws_run_frame() {
    const int render = host_pace_frame(WS_FRAME_RATE) == 0;
    ws_run_lines(render);
    if (render) host_present_frame(&ws_frame_desc);
    ws_buttons = host_read_buttons(0, CONSOLE_WS);
    return int(ws_buttons & BUTTON_QUIT);
}

// ---- State files: each record described once as its fields -----------------------------------

namespace {

struct WsField {
    uint32_t offset;
    uint32_t count;
    uint8_t width; // bytes per element, little-endian
};
constexpr WsField V30_FIELDS[] = {
    {0, 4, 1}, {4, 8, 2}, {20, 4, 2}, {28, 1, 4}, {32, 6, 4}, {56, 4, 1}, {60, 1, 4}, {64, 12, 1},
};
constexpr WsField MACHINE_FIELDS[] = {
    {0, 4, 1},     {4, 65536, 1}, {65540, 4, 1},  {65544, 256, 1}, {65800, 4, 1},
    {65804, 1, 1}, {65805, 2, 1}, {65807, 1, 1},  {65808, 512, 1}, {66320, 1, 1},
    {66321, 4, 1}, {66325, 3, 1}, {66328, 17, 4},
};
constexpr uint32_t V30_BLOCK = 76;
constexpr uint32_t MACHINE_BLOCK = 66396;
static_assert(offsetof(WsMachine, tag_e2p) == MACHINE_BLOCK,
              "machine block ends at the save memory");

// Whether the fields follow each other without a gap from offset 0 to the block's end.
template <size_t N> constexpr bool covers(const WsField (&fields)[N], uint32_t block) {
    uint32_t at = 0;
    for (const auto& f : fields) {
        if (f.offset != at) return false;
        at += f.count * f.width;
    }
    return at == block;
}
static_assert(covers(V30_FIELDS, V30_BLOCK) && covers(MACHINE_FIELDS, MACHINE_BLOCK),
              "the field lists describe their blocks whole, in file order");

// Writes the fields of a record in file order, encoded through a small buffer: saving needs no
// allocation, so it cannot fail half-way for want of memory and leave an empty file.
template <size_t N>
void write_fields(StreamHandle handle, const WsField (&fields)[N], const void* record) {
    const uint8_t* in = static_cast<const uint8_t*>(record);
    uint8_t out[1024];
    for (const auto& f : fields) {
        const uint32_t per_chunk = sizeof out / f.width;
        for (uint32_t first = 0; first < f.count; first += per_chunk) {
            const uint32_t n = f.count - first < per_chunk ? f.count - first : per_chunk;
            for (uint32_t i = 0; i < n; i++) {
                uint32_t v = 0;
                std::memcpy(&v, in + f.offset + (first + i) * f.width, f.width);
                for (int b = 0; b < f.width; b++)
                    out[i * f.width + b] = uint8_t(v >> (8 * b));
            }
            fe_stream_write(handle, out, int(n * f.width));
        }
    }
}
template <size_t N> void decode(const WsField (&fields)[N], const uint8_t* in, void* record) {
    uint8_t* out = static_cast<uint8_t*>(record);
    for (const auto& f : fields)
        for (uint32_t i = 0; i < f.count; i++) {
            uint32_t v = 0;
            for (int b = 0; b < f.width; b++)
                v |= uint32_t(in[f.offset + i * f.width + b]) << (8 * b);
            std::memcpy(out + f.offset + i * f.width, &v, f.width);
        }
}

// The save memory block of the state file: its tag and bytes, or none.
struct SaveBlock {
    char* tag;
    uint8_t* data;
    int size;
};
SaveBlock save_block() {
    if (ws_sram_mask) return {ws_machine->tag_sram, ws_machine->cart_sram, int(ws_sram_mask + 1)};
    if (ws_eeprom_mask)
        return {ws_machine->tag_e2p, ws_machine->cart_eeprom, int(ws_eeprom_mask + 1)};
    return {nullptr, nullptr, 0};
}

int32_t clamp32(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Brings every loaded value into the range the units rely on.
void clamp_loaded_state() {
    V30State* cpu = v30_state_block(nullptr);
    cpu->ip &= 0xFFFF;
    cpu->tf = cpu->tf != 0;
    cpu->iflag = cpu->iflag != 0;
    cpu->df = cpu->df != 0;
    cpu->mf = cpu->mf != 0;
    WsMachine* m = ws_machine;
    if (m->sprite_count > WS_SPRITES) m->sprite_count = WS_SPRITES;
    m->pad_bits[1] &= 0x0F;
    if (m->video_mode != 0 && m->video_mode != 4 && m->video_mode != 6 && m->video_mode != 7)
        m->video_mode = 0;
    WsSoundState& s = m->sound;
    s.noise_acc = clamp32(s.noise_acc, 0, 44099);
    s.noise_bit = s.noise_bit != 0;
    s.noise_rate &= 0xE00;
    s.sweep_freq = clamp32(s.sweep_freq, 0, 0x7FF);
    s.sweep_time &= 0x1F;
    s.sweep_step = clamp32(s.sweep_step, -128, 127);
    s.sweep_reload = s.sweep_reload != 0;
    s.sweep_counter = clamp32(s.sweep_counter, 0, 32 * 15);
    for (int c = 0; c < 4; c++) {
        s.wave_pos[c] &= 31;
        s.wave_phase[c] = clamp32(s.wave_phase[c], 0, 440999);
    }
}

// Rebuilds what a state file does not hold: caches, bank table and colours.
void rebuild_after_load() {
    ws_invalidate_render_caches();
    std::memset(ws_wave_cache, 0, sizeof ws_wave_cache);
    uint8_t* p = ws_machine->ports;
    for (int port = 0xC0; port <= 0xC3; port++)
        ws_port_write(uint32_t(port), p[port]);
    if (ws_machine->video_mode == 0) {
        for (int port = 0x1C; port <= 0x1F; port++)
            ws_port_write(uint32_t(port), p[port]);
    } else {
        for (int i = 0; i < 256; i++)
            ws_palette_ram_colour(i);
    }
}

} // namespace

uint8_t ws_internal_eeprom[1024];

void ws_save_state(StreamHandle handle) {
    if (!ws_machine) return;
    WsMachine* m = ws_machine;
    std::memcpy(m->tag_ram, "*RAM", 4);
    std::memcpy(m->tag_io, "*I/O", 4);
    std::memcpy(m->tag_spr, "*SPR", 4);
    std::memcpy(m->tag_snd, "*SND", 4);
    std::memcpy(m->tag_e2p, "@E2P", 4);
    std::memcpy(m->tag_sram, "@RAM", 4);
    m->pad_bits[0] = uint8_t(ws_buttons);
    m->pad_bits[1] = uint8_t((ws_buttons >> 8) & 0x0F);
    write_fields(handle, V30_FIELDS, v30_state_block(nullptr));
    write_fields(handle, MACHINE_FIELDS, m);
    SaveBlock b = save_block();
    if (b.data) {
        fe_stream_write(handle, b.tag, 4);
        fe_stream_write(handle, b.data, b.size);
    }
}

void ws_load_state(StreamHandle handle) {
    if (!ws_machine) return;
    // The size is fixed by the cartridge's save memory: a file of any other size is no state of
    // this game. It is measured, not read.
    const SaveBlock held = save_block();
    const int64_t size = int64_t(V30_BLOCK) + MACHINE_BLOCK + (held.data ? 4 + held.size : 0);
    if (fe_stream_size(handle) != size) return fe_state_refused();
    // Everything is read before anything is applied: a short file changes nothing.
    uint8_t* cpu = static_cast<uint8_t*>(fe_zalloc(V30_BLOCK));
    uint8_t* machine = static_cast<uint8_t*>(fe_zalloc(MACHINE_BLOCK));
    SaveBlock b = save_block();
    uint8_t* save = b.data ? static_cast<uint8_t*>(fe_zalloc(4 + b.size)) : nullptr;
    if (cpu && machine && (save || !b.data) &&
        fe_stream_read(handle, cpu, int(V30_BLOCK)) == int(V30_BLOCK) &&
        fe_stream_read(handle, machine, int(MACHINE_BLOCK)) == int(MACHINE_BLOCK)) {
        decode(V30_FIELDS, cpu, v30_state_block(nullptr));
        decode(MACHINE_FIELDS, machine, ws_machine);
        // The save memory block is taken only when it is whole.
        if (save && fe_stream_read(handle, save, 4 + b.size) == 4 + b.size) {
            std::memcpy(b.tag, save, 4);
            std::memcpy(b.data, save + 4, size_t(b.size));
        }
        clamp_loaded_state();
        ws_buttons = ButtonMask(ws_machine->pad_bits[0] | ws_machine->pad_bits[1] << 8);
        rebuild_after_load();
    } else {
        fe_state_refused();
    }
    fe_free_if(cpu);
    fe_free_if(machine);
    fe_free_if(save);
}

void ws_close() {
    // Only a load that got as far as reading "swan.eep" writes it back: a failed load must not
    // replace the owner's file.
    if (ws_eeprom_owned) fe_write_base_file(WS_EEPROM_FILE, ws_internal_eeprom, 1024);
    ws_eeprom_owned = false;
    if (ws_cart_is_set_up && ws_machine) {
        if (ws_sram_mask)
            fe_store_save(fe_sram_path(), ws_machine->cart_sram, int(ws_sram_mask + 1));
        else if (ws_eeprom_mask)
            fe_store_save(fe_sram_path(), ws_machine->cart_eeprom, int(ws_eeprom_mask + 1));
    }
    ws_cart_is_set_up = false;
    ws_image = nullptr;
    ws_image_size = 0;
    ws_sram_mask = ws_eeprom_mask = 0;
    ws_footer_flags = 0;
    fe_free_if(ws_machine);
    fe_free_if(ws_render_cache);
    ws_machine = nullptr;
    ws_render_cache = nullptr;
    std::memset(ws_banks, 0, sizeof ws_banks);
}

void ws_register() {
    fe_register_driver(SYSTEM_WS, "ws", ws_load_image, ws_run_frame, ws_close, ws_start,
                       ws_load_state, ws_save_state);
    fe_register_driver(SYSTEM_WSC, "wsc", ws_load_image, ws_run_frame, ws_close, ws_start,
                       ws_load_state, ws_save_state);
}

int ws_is_vertical() {
    return ws_image ? (ws_footer_flags & 1) : 0;
}
