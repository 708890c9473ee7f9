#include "sms/state.h"

#include "frontend/util.h"
#include "sms/fm.h"
#include "sms/psg.h"
#include "sms/sms.h"
#include "sms/vdp.h"
#include "sms/z80.h"

namespace {

// One field of the file: where it lives in memory (null: a slot written as zeros and ignored on
// load), the size of one element in bytes (stored little-endian) and the element count.
struct StateField {
    void* data;
    int element;
    int count;
};

uint8_t fm_image[64];

#define FIELD(x)                                                                                   \
    StateField {                                                                                   \
        &(x), int(sizeof(x)), 1                                                                    \
    }
#define ARRAY(x)                                                                                   \
    StateField {                                                                                   \
        &(x)[0], int(sizeof((x)[0])), int(sizeof(x) / sizeof((x)[0]))                              \
    }

constexpr StateField SMS_STATE_FIELDS[] = {
    // VDP
    ARRAY(sms_vdp.vram),
    ARRAY(sms_vdp.cram),
    ARRAY(sms_vdp.regs),
    FIELD(sms_vdp.status),
    FIELD(sms_vdp.latch),
    FIELD(sms_vdp.pending),
    FIELD(sms_vdp.read_buffer),
    FIELD(sms_vdp.code),
    FIELD(sms_vdp.line_flag),
    FIELD(sms_vdp.address),
    FIELD(sms_vdp.name_base),
    FIELD(sms_vdp.sprite_base),
    FIELD(sms_vdp.line),
    FIELD(sms_vdp.line_counter),
    FIELD(sms_vdp.sprite_limit),
    // Memory
    ARRAY(sms_memory.write_sink),
    ARRAY(sms_memory.ram),
    ARRAY(sms_memory.cart_ram),
    ARRAY(sms_memory.mapper),
    FIELD(sms_memory.pause_latch),
    FIELD(sms_memory.cart_ram_used),
    FIELD(sms_memory.region),
    FIELD(sms_memory.port3f_latch),
    FIELD(sms_memory.fm_control),
    FIELD(sms_memory.fm_present),
    FIELD(sms_memory.irq_pending),
    FIELD(sms_memory.gg_stereo),
    // CPU
    FIELD(z80_cpu.prev_pc),
    FIELD(z80_cpu.pc),
    FIELD(z80_cpu.sp),
    FIELD(z80_cpu.af),
    FIELD(z80_cpu.bc),
    FIELD(z80_cpu.de),
    FIELD(z80_cpu.hl),
    FIELD(z80_cpu.ix),
    FIELD(z80_cpu.iy),
    FIELD(z80_cpu.af2),
    FIELD(z80_cpu.bc2),
    FIELD(z80_cpu.de2),
    FIELD(z80_cpu.hl2),
    FIELD(z80_cpu.r),
    FIELD(z80_cpu.r7),
    FIELD(z80_cpu.iff1),
    FIELD(z80_cpu.iff2),
    FIELD(z80_cpu.halt),
    FIELD(z80_cpu.im),
    FIELD(z80_cpu.i),
    FIELD(z80_cpu.daisy_count),
    FIELD(z80_cpu.request_device),
    FIELD(z80_cpu.service_device),
    FIELD(z80_cpu.nmi_state),
    FIELD(z80_cpu.irq_state),
    ARRAY(z80_cpu.device_state),
    StateField{nullptr, 1, 64}, // daisy entries: function references and parameters
    StateField{nullptr, 1, 4},  // the acknowledge callback
    FIELD(z80_cpu.extra_cycles),
    FIELD(z80_ei_pending),
    // FM register image, replayed after loading
    ARRAY(fm_image),
    // PSG
    FIELD(sms_psg.reserved),
    FIELD(sms_psg.sample_rate),
    FIELD(sms_psg.step),
    ARRAY(sms_psg.volume_table),
    ARRAY(sms_psg.registers),
    FIELD(sms_psg.last_register),
    ARRAY(sms_psg.volume),
    FIELD(sms_psg.noise_shift),
    FIELD(sms_psg.noise_feedback),
    ARRAY(sms_psg.period),
    ARRAY(sms_psg.count),
    ARRAY(sms_psg.output),
};

#undef FIELD
#undef ARRAY

constexpr int state_size() {
    int n = 0;
    for (const StateField& f : SMS_STATE_FIELDS)
        n += f.element * f.count;
    return n;
}
static_assert(state_size() == SMS_STATE_SIZE, "state file layout");

// One element's value in host order.
uint32_t load_element(const uint8_t* src, int size) {
    if (size == 1) return *src;
    if (size == 2) {
        uint16_t v;
        fe_memcpy(&v, src, 2);
        return v;
    }
    uint32_t v;
    fe_memcpy(&v, src, 4);
    return v;
}

void store_element(uint8_t* dst, int size, uint32_t v) {
    if (size == 1) {
        *dst = uint8_t(v);
    } else if (size == 2) {
        const uint16_t h = uint16_t(v);
        fe_memcpy(dst, &h, 2);
    } else {
        fe_memcpy(dst, &v, 4);
    }
}

void pack(uint8_t* out) {
    for (const StateField& f : SMS_STATE_FIELDS) {
        for (int e = 0; e < f.count; e++, out += f.element) {
            const uint32_t v =
                f.data
                    ? load_element(static_cast<const uint8_t*>(f.data) + e * f.element, f.element)
                    : 0;
            for (int b = 0; b < f.element; b++)
                out[b] = uint8_t(v >> (8 * b));
        }
    }
}

void unpack(const uint8_t* in) {
    for (const StateField& f : SMS_STATE_FIELDS) {
        for (int e = 0; e < f.count; e++, in += f.element) {
            if (!f.data) continue;
            uint32_t v = 0;
            for (int b = 0; b < f.element; b++)
                v |= uint32_t(in[b]) << (8 * b);
            store_element(static_cast<uint8_t*>(f.data) + e * f.element, f.element, v);
        }
    }
}

// The TH lines of a loaded state. An input always reads 1, so a line that reads 0 without its
// output bit comes from a state saved when only the levels were kept: it was driven low, unless
// both lines read 0, the value such states held from power-on until a program wrote port 0x3F,
// which makes both inputs again.
uint8_t th_lines_loaded(uint8_t latch) {
    uint8_t lines = latch & (SMS_TH_A_OUTPUT | SMS_TH_B_OUTPUT | SMS_TH_A | SMS_TH_B);
    if (lines == 0) return SMS_TH_POWER_ON;
    if (!(lines & (SMS_TH_A_OUTPUT | SMS_TH_A))) lines |= SMS_TH_A_OUTPUT;
    if (!(lines & (SMS_TH_B_OUTPUT | SMS_TH_B))) lines |= SMS_TH_B_OUTPUT;
    return lines;
}

template <typename T> T clamp(T v, T low, T high) {
    return v < low ? low : v > high ? high : v;
}

// Every index, register and count back within what the machine can run with.
void clamp_loaded() {
    Z80Cpu& c = z80_cpu;
    uint32_t* words[] = {&c.pc, &c.sp, &c.af,  &c.bc,  &c.de,  &c.hl,
                         &c.ix, &c.iy, &c.af2, &c.bc2, &c.de2, &c.hl2};
    for (uint32_t* w : words)
        *w &= 0xFFFF;
    if (c.prev_pc != 0xFFFFFFFFu) c.prev_pc &= 0xFFFF;
    c.iff1 &= 1;
    c.iff2 &= 1;
    c.halt &= 1;
    c.nmi_state &= 1;
    c.irq_state &= 1;
    // No daisy chain comes from a file.
    c.daisy_count = 0;
    c.request_device = c.service_device = -1;
    for (int i = 0; i < Z80_DAISY_MAX; i++) {
        c.device_state[i] = 0;
        c.daisy[i] = Z80DaisyDevice{};
    }
    c.extra_cycles = clamp<int32_t>(c.extra_cycles, 0, SMS_CYCLES_PER_LINE);
    z80_ei_pending = 0;

    SmsVdp& v = sms_vdp;
    v.address &= 0x3FFF;
    v.code &= 3;
    v.pending &= 1;
    v.line_flag &= 1;
    v.line = clamp<int32_t>(v.line, 0, SMS_LINES_PER_FRAME - 1);
    v.line_counter = clamp<int32_t>(v.line_counter, 0, 255);
    v.sprite_limit = v.sprite_limit ? 1 : 0;
    sms_vdp_recompute_bases();

    SmsMemory& m = sms_memory;
    m.pause_latch &= 1;
    m.cart_ram_used &= 1;
    m.region &= 1;
    m.port3f_latch = th_lines_loaded(m.port3f_latch);
    m.fm_control &= 1;
    m.fm_present &= 1;
    m.irq_pending &= 1;
    sms_psg_recompute();
}

} // namespace

void sms_write_state(StreamHandle handle) {
    static uint8_t buffer[SMS_STATE_SIZE];
    fe_memcpy(fm_image, sms_fm_regs, sizeof fm_image);
    pack(buffer);
    fe_stream_write(handle, buffer, SMS_STATE_SIZE);
}

int sms_read_state(StreamHandle handle) {
    // A file of any other size is no state of this machine; it is measured, not read.
    if (fe_stream_size(handle) != SMS_STATE_SIZE) return 0;
    static uint8_t buffer[SMS_STATE_SIZE];
    if (fe_stream_read(handle, buffer, SMS_STATE_SIZE) != SMS_STATE_SIZE) return 0;
    uint8_t extra;
    if (fe_stream_read(handle, &extra, 1) > 0) return 0;

    sms_cpu_reset();
    sms_reset();
    unpack(buffer);
    clamp_loaded();
    z80_set_int_ack(sms_irq_ack);
    sms_sync_pages();
    sms_vdp_refresh_caches();
    fe_memcpy(sms_fm_regs, fm_image, sizeof sms_fm_regs);
    if (sms_sound.on) {
        sms_fm_reset(sms_sound.fm);
        sms_fm_load_instrument_set(sms_sound.fm, 0);
        const auto replay = [](uint32_t reg) {
            sms_fm_port_write(0, 0, reg);
            sms_fm_port_write(0, 1, fm_image[reg]);
        };
        replay(0x0E);
        for (uint32_t r = 0x00; r <= 0x07; r++)
            replay(r);
        for (uint32_t r = 0x10; r <= 0x18; r++)
            replay(r);
        for (uint32_t r = 0x20; r <= 0x28; r++)
            replay(r);
        for (uint32_t r = 0x30; r <= 0x38; r++)
            replay(r);
    }
    return 1;
}
