// The PC Engine driver: registration, load, reset, frame, close, the state file and the backup
// RAM file "wram.dat".
#include <type_traits>

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "pce/pce.h"

PceState* pce_state = nullptr;
PceMemMap pce_map;
PceVideoCache* pce_video_cache = nullptr;
uint8_t* pce_backup_ram = nullptr;
FrameDesc pce_frame_desc;

namespace {

constexpr char BACKUP_FILE[] = "wram.dat";

uint8_t open_bank[PCE_BANK_SIZE];
// Set once a game has loaded: only then does close write the backup RAM back.
bool backup_loaded = false;

void release() {
    fe_free_if(pce_state);
    fe_free_if(pce_video_cache);
    fe_free_if(pce_backup_ram);
    pce_state = nullptr;
    pce_video_cache = nullptr;
    pce_backup_ram = nullptr;
    pce_cd_release();
    pce_free_tables();
    backup_loaded = false;
    fe_memset(&pce_map, 0, sizeof pce_map);
}

// ---- State file: every field once, with its offset; multi-byte fields little-endian ----------

struct StatePack {
    uint8_t* out;
    template <typename T> void scalar(size_t at, const T& v) {
        using U = std::make_unsigned_t<T>;
        const U u = static_cast<U>(v);
        for (size_t i = 0; i < sizeof(T); ++i)
            out[at + i] = static_cast<uint8_t>(u >> (8 * i));
    }
};
struct StateUnpack {
    const uint8_t* in;
    template <typename T> void scalar(size_t at, T& v) {
        using U = std::make_unsigned_t<T>;
        U u = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            u = static_cast<U>(u | static_cast<U>(in[at + i]) << (8 * i));
        v = static_cast<T>(u);
    }
};
// Counts the bytes the field list covers.
struct StateCover {
    size_t bytes = 0;
    template <typename T> void scalar(size_t, const T&) { bytes += sizeof(T); }
};

template <typename Io, typename T> void field(Io& io, size_t at, T& v) {
    if constexpr (std::is_array_v<T>) {
        using E = std::remove_extent_t<T>;
        for (size_t i = 0; i < std::extent_v<T>; ++i)
            field(io, at + i * sizeof(E), v[i]);
    } else {
        io.scalar(at, v);
    }
}

#define REG(m) field(io, offsetof(HucRegs, m), r.m)
template <typename Io> void regs_fields(Io& io, HucRegs& r) {
    REG(pc);
    REG(a);
    REG(p);
    REG(x);
    REG(y);
    REG(s);
    REG(v_holder);
    REG(cycles_per_line);
    REG(cycles_left);
    REG(pending);
    REG(saved_flag);
    REG(z_holder);
    REG(align19);
    REG(saved_budget);
    REG(n_holder);
    REG(align25);
    REG(cycle_counter);
    REG(trap_switch);
    REG(align33);
    REG(trapped);
    REG(mpr);
    REG(align45);
}
#undef REG

#define VDC(m) field(io, base + offsetof(PceVdc, m), v.m)
template <typename Io> void vdc_fields(Io& io, size_t base, PceVdc& v) {
    VDC(sat);
    VDC(vram);
    VDC(reg);
    VDC(increment);
    VDC(satb_countdown);
    VDC(selected);
    VDC(status);
    VDC(satb_request);
    VDC(vbl_deferred);
    VDC(align);
    VDC(map_height);
    VDC(map_width);
    VDC(display_width);
    VDC(display_height);
    VDC(unused);
    VDC(first_line);
    VDC(last_line);
    VDC(scroll_ref);
    VDC(latch);
}
#undef VDC

#define ST(m) field(io, offsetof(PceState, m), s.m)
template <typename Io> void state_fields(Io& io, PceState& s) {
    regs_fields(io, s.regs);
    ST(ram);
    ST(scanline);
    ST(first_unrendered);
    ST(vce_address);
    ST(vce_control);
    ST(align32823);
    ST(vce_ram);
    ST(palette);
    ST(vpc);
    vdc_fields(io, offsetof(PceState, vdc), s.vdc[0]);
    vdc_fields(io, offsetof(PceState, vdc) + sizeof(PceVdc), s.vdc[1]);
    ST(pad_word);
    ST(unused167178);
    ST(pad_shift);
    ST(unused167205);
    ST(pad_sel);
    ST(tap_index);
    ST(unused167218);
    ST(psg_channel);
    ST(wave);
    ST(wave_index);
    ST(psg_select);
    ST(main_balance);
    ST(lfo_freq);
    ST(lfo_control);
    ST(timer_reload);
    ST(timer_enable);
    ST(timer_counter);
    ST(irq_mask);
    ST(irq_status);
    ST(align167473);
}
#undef ST

// The timer's and the sound voices' phases, which the record's fields leave out, travel in its
// bytes that nothing reads (the spare runs of the pad and sound areas, the channels' unused
// bytes 4, 6 and 7, the closing alignment), taken as one area in that order, behind a tag; a
// file without the tag (zeros there) loads as before, leaving them as the machine has them.
constexpr int PHASE_AREA = 22 + 11 + 2 + 6 + 10 + 3;
constexpr uint8_t PHASE_TAG[2] = {'P', 'H'};
constexpr int PHASE_WAVE_AT = 2;                    // 3 bytes a voice: position, fraction
constexpr int PHASE_NOISE_AT = PHASE_WAVE_AT + 18;  // 5 bytes each for voices 4 and 5
constexpr int PHASE_TIMER_AT = PHASE_NOISE_AT + 10; // 2 bytes: cycles since the last tick
constexpr int PHASE_FRAME_AT = PHASE_TIMER_AT + 2;  // 3 bytes: cycles since the sound frame began
constexpr int PHASE_RENDERED_AT = PHASE_FRAME_AT + 3; // 2 bytes a voice: samples rendered
static_assert(PHASE_RENDERED_AT + 12 <= PHASE_AREA, "the phases fit the spare bytes");
static_assert(sizeof(PceState::unused167178) == 22 && sizeof(PceState::unused167205) == 11 &&
                  sizeof(PceState::unused167218) == 2 && sizeof(PceState::align167473) == 3,
              "spare bytes of the record");

uint8_t& phase_byte(PceState* s, int at) {
    if (at < 22) return s->unused167178[at];
    if ((at -= 22) < 11) return s->unused167205[at];
    if ((at -= 11) < 2) return s->unused167218[at];
    if ((at -= 2) < 6) return s->psg_channel[at * 8 + 4];
    if ((at -= 6) < 10) return s->psg_channel[(at / 2) * 8 + 6 + at % 2];
    return s->align167473[(at - 10) % 3];
}
uint32_t phase_bits(PceState* s, int at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= uint32_t(phase_byte(s, at + i)) << (8 * i);
    return v;
}
void set_phase_bits(PceState* s, int at, int bytes, uint32_t v) {
    for (int i = 0; i < bytes; ++i)
        phase_byte(s, at + i) = uint8_t(v >> (8 * i));
}

void store_phases(PceState* s) {
    phase_byte(s, 0) = PHASE_TAG[0];
    phase_byte(s, 1) = PHASE_TAG[1];
    for (int c = 0; c < 6; ++c) {
        PcePsgPhase p;
        pce_psg_get_phase(c, &p);
        // The fraction stays below 441000: 19 bits above the 5-bit position.
        set_phase_bits(s, PHASE_WAVE_AT + 3 * c, 3,
                       (p.position & 31) | (p.remainder & 0x7FFFF) << 5);
        set_phase_bits(s, PHASE_RENDERED_AT + 2 * c, 2, p.rendered > 0xFFFF ? 0xFFFF : p.rendered);
        // The voices' frames begin together, at the end of the last one.
        if (c == 0) set_phase_bits(s, PHASE_FRAME_AT, 3, p.frame_age > 0xFFFFFF ? 0xFFFFFF : p.frame_age);
        if (c < 4) continue;
        // Bit 19 is the only bit of the noise register that is read, and no higher bit reaches
        // it: the low 20 bits are all it holds.
        const int at = PHASE_NOISE_AT + 5 * (c - 4);
        set_phase_bits(s, at, 3, (p.noise_shift & 0xFFFFF) | (p.noise_out ? 1u << 23 : 0));
        set_phase_bits(s, at + 3, 2, p.noise_acc & 0xFFFF);
    }
    const uint32_t since_tick = s->regs.cycle_counter - pce_map.last_timer_tick;
    set_phase_bits(s, PHASE_TIMER_AT, 2, since_tick > 0xFFFF ? 0xFFFF : since_tick);
}

void restore_phases(PceState* s) {
    if (phase_byte(s, 0) != PHASE_TAG[0] || phase_byte(s, 1) != PHASE_TAG[1]) return;
    for (int c = 0; c < 6; ++c) {
        PcePsgPhase p;
        pce_psg_get_phase(c, &p);
        const uint32_t w = phase_bits(s, PHASE_WAVE_AT + 3 * c, 3);
        p.position = w & 31;
        p.remainder = w >> 5;
        p.frame_age = phase_bits(s, PHASE_FRAME_AT, 3);
        p.rendered = phase_bits(s, PHASE_RENDERED_AT + 2 * c, 2);
        if (c >= 4) {
            const int at = PHASE_NOISE_AT + 5 * (c - 4);
            const uint32_t shift = phase_bits(s, at, 3);
            p.noise_shift = shift & 0xFFFFF;
            p.noise_out = (shift >> 23) & 1;
            p.noise_acc = phase_bits(s, at + 3, 2);
        }
        pce_psg_set_phase(c, &p);
    }
    pce_map.last_timer_tick = s->regs.cycle_counter - phase_bits(s, PHASE_TIMER_AT, 2);
}

// Indexes masked, derived fields recomputed, the fixed line length restored.
void sanitise_loaded_state(PceState* s) {
    HucRegs& r = s->regs;
    r.cycles_per_line = PCE_CYCLES_PER_LINE;
    constexpr int32_t MOST_OWED = 6 * 65536; // the longest block move
    if (r.cycles_left > PCE_CYCLES_PER_LINE) r.cycles_left = PCE_CYCLES_PER_LINE;
    if (r.cycles_left < -MOST_OWED) r.cycles_left = -MOST_OWED;
    s->vce_address &= 0x1FF;
    s->vce_control &= 0x87;
    for (uint16_t& c : s->vce_ram)
        c &= 0x1FF;
    for (int n = 0; n < 2; ++n) {
        PceVdc& v = s->vdc[n];
        v.selected &= 0x1F;
        // the display fields are taken from their registers again; zeros with a zero register
        // stand for a size the program had not set yet (the map drawn as 32 x 32, the line 256
        // wide, the display ending at line 255)
        const bool map_set = v.map_width || v.map_height || v.reg[VDC_MWR];
        const bool width_set = v.display_width || v.reg[VDC_HDR];
        pce_vdc_derive(n);
        if (!map_set) v.map_width = v.map_height = 0;
        if (!width_set) v.display_width = 0;
        v.first_line = 0;
        if (v.display_height || v.last_line != 255 || v.reg[VDC_VDW]) {
            v.last_line = v.reg[VDC_VDW] & 0x1FF;
            v.display_height = static_cast<uint16_t>(v.last_line + 1);
        }
        v.increment = pce_vdc_increment(v.reg[VDC_CR]);
    }
    for (int i = 0; i < 5; ++i)
        s->pad_shift[i] &= 8;
    if (s->tap_index > 4) s->tap_index = 0;
    s->pad_sel &= 1;
    for (uint8_t& i : s->wave_index)
        i &= 31;
    for (auto& wave : s->wave)
        for (uint8_t& w : wave)
            w &= 0x1F;
    s->psg_select &= 7;
    s->timer_reload &= 0x7F;
    s->timer_enable &= 1;
}

} // namespace

bool pce_state_fields_cover_record() {
    StateCover cover;
    PceState* s = pce_state;
    if (!s) return false;
    state_fields(cover, *s);
    return cover.bytes == PCE_STATE_SIZE;
}

void pce_register() {
    fe_register_driver(SYSTEM_PCE, "pce", pce_load_image, pce_run_frame, pce_close, pce_start,
                       pce_load_state, pce_save_state);
    fe_register_driver(SYSTEM_SGX, "sgx", pce_load_image, pce_run_frame, pce_close, pce_start,
                       pce_load_state, pce_save_state);
    fe_register_driver(SYSTEM_PCE_CD, "toc", pce_load_image_cd, pce_run_frame, pce_close, pce_start,
                       pce_load_state, pce_save_state);
}

int pce_load_image(int size, uint8_t* image) {
    release();
    // a card holds at least one whole bank after the copier header (size % 8 KB)
    if (!image || size < static_cast<int>(PCE_BANK_SIZE)) return 0;
    pce_state = static_cast<PceState*>(fe_zalloc(sizeof(PceState)));
    pce_video_cache = static_cast<PceVideoCache*>(fe_zalloc(sizeof(PceVideoCache)));
    pce_backup_ram = static_cast<uint8_t*>(fe_zalloc(PCE_BACKUP_SIZE));
    if (!pce_state || !pce_video_cache || !pce_backup_ram || !pce_cd_alloc() ||
        !pce_build_tables()) {
        release();
        return 0;
    }
    fe_memset(open_bank, 0xFF, sizeof open_bank);
    fe_memset(pce_video_cache->io_stand, 0xFF, sizeof pce_video_cache->io_stand);
    pce_map.io = pce_video_cache->io_stand;
    pce_map.open_bank = open_bank;
    pce_map.zero_page = pce_state->ram;
    const uint32_t header = static_cast<uint32_t>(size) % PCE_BANK_SIZE;
    pce_map_rom(image + header, static_cast<uint32_t>(size) / PCE_BANK_SIZE);
    host_init_frame_desc(512, 256, &pce_frame_desc, CONSOLE_PCE);
    pce_frame_desc.x_offset = 0;
    pce_frame_desc.y_offset = 0;
    pce_frame_desc.width = 256;
    pce_frame_desc.height = 256;
    pce_reset();
    fe_load_backup(BACKUP_FILE, pce_backup_ram, PCE_BACKUP_SIZE);
    backup_loaded = true;
    return 1;
}

void pce_reset() {
    PceState* s = pce_state;
    fe_memset(s, 0, sizeof(PceState));
    fe_memset(pce_video_cache->io_stand, 0xFF, sizeof pce_video_cache->io_stand);
    s->regs.cycles_per_line = PCE_CYCLES_PER_LINE;
    s->regs.trap_switch = 1;
    huc_reset(&s->regs);
    pce_vdc_reset();
    pce_build_tables();
    pce_psg_reset();
    pce_arcade_clear();
}

int pce_start() {
    if (!pce_state) return 0;
    pce_reset();
    return 1;
}

int pce_run_frame() {
    if (!pce_state) return 1;
    pce_map.skip_frame = host_pace_frame(60);
    huc_execute_frame(&pce_state->regs);
    const ButtonMask buttons = host_read_buttons(0, CONSOLE_PCE);
    pce_state->pad_word[0] = static_cast<uint16_t>(buttons);
    return (buttons & BUTTON_QUIT) ? 1 : 0;
}

void pce_close() {
    if (backup_loaded && pce_backup_ram)
        fe_write_base_file(BACKUP_FILE, pce_backup_ram, PCE_BACKUP_SIZE);
    host_cd_stop();
    release();
    pce_syscard_release();
}

void pce_save_state(StreamHandle stream) {
    if (!pce_state) return;
    uint8_t* buffer = static_cast<uint8_t*>(fe_zalloc(PCE_STATE_SIZE));
    if (!buffer) return;
    store_phases(pce_state);
    StatePack pack{buffer};
    state_fields(pack, *pce_state);
    fe_stream_write(stream, buffer, static_cast<int>(PCE_STATE_SIZE));
    fe_free(buffer);
}

void pce_load_state(StreamHandle stream) {
    if (!pce_state) return;
    // A file of any other size is no state of this machine; it is measured, not read.
    if (fe_stream_size(stream) != int64_t(PCE_STATE_SIZE)) return fe_state_refused();
    uint8_t* buffer = static_cast<uint8_t*>(fe_zalloc(PCE_STATE_SIZE));
    if (!buffer) return fe_state_refused();
    // a short or unreadable file is refused whole: the machine stays as it was
    if (fe_stream_read(stream, buffer, static_cast<int>(PCE_STATE_SIZE)) ==
        static_cast<int>(PCE_STATE_SIZE)) {
        StateUnpack unpack{buffer};
        state_fields(unpack, *pce_state);
        sanitise_loaded_state(pce_state);
        restore_phases(pce_state);
        for (int i = 0; i < 8; ++i)
            huc_map_page(i, pce_state->regs.mpr[i]);
        fe_memset(pce_video_cache->vdc, 0, sizeof pce_video_cache->vdc);
        pce_vdc_dirty_all();
    } else {
        fe_state_refused();
    }
    fe_free(buffer);
}
