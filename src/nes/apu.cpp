// The NES sound unit: stamped register queues, the status shadow, the per-sample channel
// samplers, the expansion-chip framework and the log arithmetic that the chips share.
#include "nes/apu.h"

#include <cmath>

#include "frontend/host/host.h"
#include "frontend/util.h"
#include "nes/cpu.h"
#include "nes/expansion_sound.h"
#include "nes/nes.h"

// Shared record of the sound unit: the rendering side's channels and queues, the CPU-side shadow
// that status reads use, the chip slots and the rate-derived tables.
NesApuState nes_apu_state;
// Amount every length, envelope and sweep counter loses per sample or frame tick. It is 5 unless a
// $4017 write with bit 7 set makes it 4, which makes each count last a quarter longer: a shadow
// length of 635 runs 127 ticks at 5 and 159 at 4.
int32_t nes_apu_frame_step = 5;
// Last value written to each of $4000-$4017 through nes_apu_write, kept for saving states. It
// changes when the write is made, not when the queued write is applied.
uint8_t nes_apu_register_image[NES_APU_IMAGE_SIZE];

namespace {

// Length counter loads, in frames.
constexpr std::array<uint8_t, 32> LENGTH_TABLE = {
    5, 127, 10, 1, 20, 2,  40, 3,  80, 4,  30, 5,  7, 6,  13, 7,
    6, 8,   12, 9, 24, 10, 48, 11, 96, 12, 36, 13, 8, 14, 16, 15,
};
// Duty steps (of 16) on the positive side.
constexpr std::array<int32_t, 4> DUTY_TABLE = {2, 4, 8, 12};
// The largest period that still plays while sweeping up, by shift.
constexpr std::array<int32_t, 8> SWEEP_LIMIT_TABLE = {1023, 1365, 1638, 1820,
                                                      1927, 1985, 2016, 2032};
// Noise timer periods in CPU cycles.
constexpr std::array<int32_t, 16> NOISE_TABLE = {4,   8,   16,  32,  64,  96,   128,  160,
                                                 202, 254, 380, 508, 762, 1016, 2034, 4068};
// DMC periods in CPU cycles per bit.
constexpr std::array<int32_t, 16> DMC_TABLE = {428, 380, 340, 320, 286, 254, 226, 214,
                                               190, 160, 142, 128, 106, 85,  72,  54};

// Envelope and sweep reloads: (k + 1) x 5 x samples per frame.
std::array<int32_t, 16> envelope_table;

// Log domain of the expansion chips.
std::array<uint32_t, 65> log_table;
// exp_table[k] is floor(2^(30 - k/4096)), one octave split into 4096 steps, so exp_table[0] is
// 2^30 and each lower octave is reached by shifting.
std::array<uint32_t, 4096> exp_table;
bool log_tables_built = false;

// Built on first use by either log conversion. For k from 1 to 64, log_table[k] is 2 x floor(4096
// x (6 - log2 k)), always even so that bit 0 can carry the sign: k = 64 gives 0, k = 32 gives 8192
// and k = 1 gives 49152.
void build_log_tables() {
    log_table[0] = 122880;
    for (int k = 1; k <= 64; ++k)
        log_table[k] = 2u * static_cast<uint32_t>(std::floor(4096.0 * (6.0 - std::log2(k))));
    for (int k = 0; k < 4096; ++k)
        exp_table[k] = static_cast<uint32_t>(std::floor(std::exp2(30.0 - k / 4096.0)));
    log_tables_built = true;
}

// Stamps wrap: a is at or before b when the signed difference says so.
bool stamp_not_after(uint32_t a, uint32_t b) {
    // Casting the unsigned difference keeps the order right across the wrap: a = 0xFFFFFFF0 and b
    // = 0x10 differ by 0xFFFFFFE0, which is -32 as signed, so a counts as earlier.
    return static_cast<int32_t>(a - b) <= 0;
}

bool range_contains(const NesPortRange& r, uint32_t address) {
    // Both ends of the range are inclusive.
    return address >= r.low && address <= r.high;
}

// The first range of a list that contains the address, or null.
const NesPortRange* find_range(const NesPortRange* list, uint32_t address) {
    // A list ends at an entry whose high field is NES_PORT_END; that entry is never tested, and a
    // null list claims nothing.
    if (!list) return nullptr;
    for (; list->high != NES_PORT_END; ++list)
        if (range_contains(*list, address)) return list;
    return nullptr;
}

// Some filled slot's timed-write list claims the address.
bool chip_claims_timed(uint32_t address) {
    // Empty slots are skipped, and one claiming chip is enough even if other chips also list the
    // address.
    for (const NesSoundChip* chip : nes_apu_state.chip_slots)
        if (chip && find_range(chip->timed_writes, address)) return true;
    return false;
}

// Calls the given optional entry of each filled slot in slot order; a slot whose entry is null is
// passed over, so chips need only supply the hooks they use.
template <typename Entry> void call_chips(Entry NesSoundChip::*entry) {
    for (const NesSoundChip* chip : nes_apu_state.chip_slots)
        if (chip && chip->*entry) (chip->*entry)();
}

uint32_t cycles_per_sample_int() {
    // cycles_per_sample is 16.16 fixed point; this keeps only the whole CPU cycles, e.g. 2659740
    // gives 40.
    return nes_apu_state.cycles_per_sample >> 16;
}

} // namespace

// ---- Queues -----------------------------------------------------------------------------------

static void nes_apu_apply_write(uint32_t address, uint8_t value);
static void nes_apu_chip_write(uint32_t address, uint8_t value);

namespace {

// The ring keeps one slot unused so that equal indices always mean empty and never full; it holds
// at most NES_APU_QUEUE_SIZE - 1 entries.
bool queue_empty(const NesTimedQueue& q) {
    return q.write_index == q.read_index;
}

bool queue_full(const NesTimedQueue& q) {
    return ((q.write_index + 1) % NES_APU_QUEUE_SIZE) == q.read_index;
}

NesTimedWrite queue_take(NesTimedQueue& q) {
    const NesTimedWrite w = q.entries[q.read_index % NES_APU_QUEUE_SIZE];
    q.read_index = (q.read_index + 1) % NES_APU_QUEUE_SIZE;
    return w;
}

void queue_put(NesTimedQueue& q, uint32_t address, uint8_t value) {
    NesTimedWrite& w = q.entries[q.write_index % NES_APU_QUEUE_SIZE];
    // Stamped with nes_cpu_take_cycles(0), the same count nes_apu_render stores as render_stamp,
    // so the renderer applies the write at the first sample that starts at or after the moment it
    // was made.
    w.stamp = nes_cpu_take_cycles(0);
    w.address = address;
    w.value = value;
    q.write_index = (q.write_index + 1) % NES_APU_QUEUE_SIZE;
}

// Applies an expansion entry to the timed-write range of each chip that claims it.
void chip_timed_write(uint32_t address, uint8_t value) {
    for (const NesSoundChip* chip : nes_apu_state.chip_slots) {
        if (!chip) continue;
        const NesPortRange* r = find_range(chip->timed_writes, address);
        if (r && r->write) r->write(address, value);
    }
}

} // namespace

// A full queue applies its oldest entry at once (it takes effect at the next rendered sample)
// before taking the new one, so no write is lost and the order stays.
static void nes_apu_queue_push(uint32_t address, uint8_t value) {
    NesTimedQueue& q = nes_apu_state.queue;
    if (queue_full(q)) {
        const NesTimedWrite w = queue_take(q);
        nes_apu_apply_write(w.address, static_cast<uint8_t>(w.value));
    }
    queue_put(q, address, value);
}

static NesTimedWrite nes_apu_queue_pop() {
    return queue_take(nes_apu_state.queue);
}

// Same as the main queue but for chip writes: an overflowing entry goes straight to the chips'
// timed handlers.
static void nes_apu_chip_queue_push(uint32_t address, uint8_t value) {
    NesTimedQueue& q = nes_apu_state.chip_queue;
    if (queue_full(q)) {
        const NesTimedWrite w = queue_take(q);
        chip_timed_write(w.address, static_cast<uint8_t>(w.value));
    }
    queue_put(q, address, value);
}

static NesTimedWrite nes_apu_chip_queue_pop() {
    return queue_take(nes_apu_state.chip_queue);
}

// ---- Rate, tables, lifecycle ------------------------------------------------------------------

static void nes_apu_build_tables(int32_t spf) {
    // All tables count in the same unit: per rendered sample a counter loses frame_step or a
    // multiple of it, so scaling by samples per frame times 5 turns frame counts into sample
    // counts. With 735 samples per frame, length entry 127 loads 466725 and lasts 93345 samples at
    // a step of 5, which is 127 frames.
    NesApuState& s = nes_apu_state;
    for (int k = 0; k < 16; ++k)
        envelope_table[k] = (k + 1) * 5 * spf;
    for (int k = 0; k < 32; ++k)
        s.length_table[k] = LENGTH_TABLE[k] * spf * 5;
    for (int k = 0; k < 128; ++k)
        s.linear_table[k] = k * 5 * spf;
}

static void nes_apu_set_rate(int32_t rate, int32_t fps, int32_t width) {
    NesApuState& s = nes_apu_state;
    // A zero or negative rate or frame rate falls back to the defaults before anything divides by
    // it.
    if (rate <= 0) rate = NES_SAMPLE_RATE;
    if (fps <= 0) fps = 60;
    s.sample_rate = rate;
    s.frames_per_second = fps;
    s.sample_width = width;
    // Integer division: any remainder of samples per frame is dropped from the table scaling.
    s.samples_per_frame = rate / fps;
    // The step is 16.16 fixed point: 22050 gets twice and 11025 four times the 2659740 used for
    // every other rate.
    if (rate == 11025)
        s.cycles_per_sample = 10638960;
    else if (rate == 22050)
        s.cycles_per_sample = 5319480;
    else
        s.cycles_per_sample = 2659740; // 40.58 CPU cycles
    // The tables depend on samples_per_frame, so they are rebuilt here and the chips are told
    // afterwards.
    nes_apu_build_tables(s.samples_per_frame);
    call_chips(&NesSoundChip::rate_changed);
}

static void nes_apu_clear_channels() {
    NesApuState& s = nes_apu_state;
    s.pulse[0] = NesPulse{};
    s.pulse[1] = NesPulse{};
    s.triangle = NesTriangle{};
    s.noise = NesNoise{};
    s.dmc = NesDmc{};
    // Only pulse 0 subtracts one extra when its sweep lowers the period. The noise shift register
    // starts at 1 because an all-zero register feeds back zero and never changes.
    s.pulse[0].ones_complement = 1;
    s.noise.shift = 1;
}

static void nes_apu_shadow_write(uint32_t address, uint8_t value);

void nes_apu_reset() {
    NesApuState& s = nes_apu_state;
    // Stamp 0 and empty queues mean nothing waits to be applied; chip_flags is cleared while the
    // chip slots stay as they are.
    s.render_stamp = 0;
    s.queue = NesTimedQueue{};
    s.chip_queue = NesTimedQueue{};
    s.chip_flags = 0;
    nes_apu_clear_channels();
    s.render_4015 = 0;
    s.shadow_4015 = 0;
    // Writing zero to every register through both paths gives the rendering side and the shadow
    // the same derived fields a program writing zeros would get. $4015 comes last, so every
    // channel ends disabled with a zero length.
    for (uint32_t a = 0x4000; a <= 0x4013; ++a) {
        nes_apu_apply_write(a, 0);
        nes_apu_shadow_write(a, 0);
    }
    nes_apu_apply_write(0x4015, 0);
    nes_apu_shadow_write(0x4015, 0);
    // Chips are reset after the built-in unit, and the frame step goes back to 5 whatever $4017
    // held.
    call_chips(&NesSoundChip::reset);
    nes_apu_frame_step = 5;
}

void nes_apu_set_channel_gate(int channel, int on) {
    // Out-of-range channels are ignored, and any nonzero on becomes 1.
    if (channel < 0 || channel >= NES_GATE_COUNT) return;
    nes_apu_state.gates[channel] = on ? 1 : 0;
}

static void nes_apu_apply_settings() {
    for (int k = 0; k < NES_GATE_COUNT; ++k)
        nes_apu_set_channel_gate(k, nes_settings.channel_enable[k]);
}

static void nes_apu_open(int32_t rate, int32_t fps, int32_t /*unused*/, int32_t width) {
    NesApuState& s = nes_apu_state;
    // The whole record is zeroed, slots included, which is why nes_apu_init runs the chips'
    // shutdown hooks before calling this.
    s = NesApuState{};
    s.pulse[0].ones_complement = 1;
    s.chip_slots.fill(nullptr);
    // The rate comes before the reset because the reset's register writes read envelope_table and
    // the length and linear tables that the rate fills.
    nes_apu_set_rate(rate, fps, width);
    nes_apu_reset();
    // All channels are audible after opening; nes_apu_init then replaces the gates with the
    // settings.
    for (int k = 0; k < NES_GATE_COUNT; ++k)
        s.gates[k] = 1;
}

static void nes_apu_shutdown_chips() {
    call_chips(&NesSoundChip::shutdown);
}

static void nes_apu_shutdown() {
    nes_apu_shutdown_chips();
}

void nes_apu_init() {
    // Order matters: the previous record's chips get their shutdown before open clears the slots,
    // the settings' gates are set after open turns all of them on, and power_on resets once more
    // and clears the register image.
    nes_apu_shutdown();
    nes_apu_open(NES_SAMPLE_RATE, 60, 0, 16);
    nes_apu_apply_settings();
    nes_apu_power_on();
}

void nes_apu_power_on() {
    nes_apu_reset();
    // Only the first NES_APU_STATE_BYTES of the image are cleared, the same count that is captured
    // and restored.
    fe_memset(nes_apu_register_image, 0, NES_APU_STATE_BYTES);
}

// ---- Chips ------------------------------------------------------------------------------------

namespace {

// One row per expansion chip: the flag bit that selects it, the slot it fills and whether its
// start hook runs on install.
struct NesChipInstall {
    uint8_t flag;
    uint8_t slot;
    uint8_t call_start;
    const NesSoundChip* chip;
};

// Slots decide the mixing and claiming order. This table fills slots 0, 1 and 4 to 7, and only the
// rows with call_start set get start called before the common reset.
constexpr std::array<NesChipInstall, 6> CHIP_INSTALL_TABLE = {{
    {NES_CHIP_VRC6, 0, 0, &nes_snd_vrc6_chip},
    {NES_CHIP_VRC7, 1, 0, &nes_snd_vrc7_chip},
    {NES_CHIP_DISK, 4, 1, &nes_fds_snd_chip},
    {NES_CHIP_MMC5, 5, 1, &nes_snd_mmc5_chip},
    {NES_CHIP_N106, 6, 1, &nes_snd_n106_chip},
    {NES_CHIP_5B, 7, 1, &nes_snd_5b_chip},
}};

} // namespace

void nes_apu_install_chips(uint8_t flags) {
    NesApuState& s = nes_apu_state;
    // Only flagged chips are placed, each in its fixed slot; then every filled slot's reset runs,
    // so for chips with call_start set, start comes before reset.
    s.chip_flags = flags;
    for (const NesChipInstall& e : CHIP_INSTALL_TABLE) {
        if (!(flags & e.flag)) continue;
        s.chip_slots[e.slot] = e.chip;
        if (e.call_start && e.chip->start) e.chip->start();
    }
    call_chips(&NesSoundChip::reset);
}

// Passes the address to each chip whose timed-write list claims it; the main queue uses it for the
// chip addresses it holds.
static void nes_apu_chip_write(uint32_t address, uint8_t value) {
    chip_timed_write(address, value);
}

static uint8_t nes_apu_chip_read(uint32_t address) {
    // The first chip in slot order whose read list contains the address answers. A matching range
    // without a read handler gives 0, and so does an address no chip lists.
    for (const NesSoundChip* chip : nes_apu_state.chip_slots) {
        if (!chip) continue;
        const NesPortRange* r = find_range(chip->read_ranges, address);
        if (r) return r->read ? r->read(address) : 0;
    }
    return 0;
}

void nes_apu_write_expansion(uint32_t address, uint8_t value) {
    // One address can take both paths: a timed entry waits for its sample in the chip queue while
    // the immediate handlers run now, on the CPU side.
    if (chip_claims_timed(address)) nes_apu_chip_queue_push(address, value);
    for (const NesSoundChip* chip : nes_apu_state.chip_slots) {
        if (!chip) continue;
        const NesPortRange* r = find_range(chip->immediate_writes, address);
        if (r && r->write) r->write(address, value);
    }
}

uint8_t nes_apu_read_expansion(uint32_t address) {
    // The Namco 106 follows the CPU's data-port reads on its rendering side.
    if (nes_apu_state.chip_flags & NES_CHIP_N106) {
        // Masking to 16 bits and adding 0x10000 puts the notice above every CPU address: a read of
        // 0x4800 is queued as 0x14800 with value 0, but only if some chip's timed list claims that
        // address.
        const uint32_t notify = (address & 0xFFFF) + 0x10000;
        if (chip_claims_timed(notify)) nes_apu_chip_queue_push(notify, 0);
    }
    // The read itself is answered at once, from the chips' read ranges.
    return nes_apu_chip_read(address);
}

// ---- Register writes --------------------------------------------------------------------------

namespace {

// The envelope fields of a pulse or noise channel from its first register.
template <typename Channel> void set_envelope(Channel& c, uint8_t v) {
    // Bits 0-3 give both the constant volume and the envelope period index, bit 4 picks the
    // constant volume and bit 5 sets loop, which also stops the length count in the samplers. For
    // example, 0x3F gives volume 15 with constant and loop set.
    c.volume = v & 15;
    c.envelope_reload = envelope_table[v & 15];
    c.loop = (v >> 5) & 1;
    c.constant_volume = (v >> 4) & 1;
}

} // namespace

// Applies one register write to the rendering-side record. It runs from the queue at the write's
// sample, from reset, and when a full queue pushes out its oldest entry.
static void nes_apu_apply_write(uint32_t address, uint8_t v) {
    NesApuState& s = nes_apu_state;
    switch (address) {
    case 0x4000:
    case 0x4004: {
        // Bit 2 of the address picks the channel: $4000-$4003 are pulse 0 and $4004-$4007 pulse 1.
        NesPulse& p = s.pulse[(address >> 2) & 1];
        p.registers[0] = v;
        set_envelope(p, v);
        // The top two bits index the duty table, giving 2, 4, 8 or 12 high steps out of 16.
        p.duty_threshold = DUTY_TABLE[v >> 6];
        break;
    }
    case 0x4001:
    case 0x4005: {
        NesPulse& p = s.pulse[(address >> 2) & 1];
        p.registers[1] = v;
        p.sweep_enable = (v >> 7) & 1;
        p.sweep_shift = v & 7;
        // The sweep divider reload reuses the envelope table with the 3-bit period field. The
        // limit is looked up by shift, and an upward sweep past it mutes the channel.
        p.sweep_reload = envelope_table[(v >> 4) & 7];
        p.sweep_negate = (v >> 3) & 1;
        p.period_limit = SWEEP_LIMIT_TABLE[v & 7];
        break;
    }
    case 0x4002:
    case 0x4006: {
        NesPulse& p = s.pulse[(address >> 2) & 1];
        p.registers[2] = v;
        // The period is 11 bits: the low 8 come from here and the high 3 from the next register,
        // each write keeping the other part.
        p.period = (p.period & ~0xFF) | v;
        break;
    }
    case 0x4003:
    case 0x4007: {
        const int ch = (address >> 2) & 1;
        NesPulse& p = s.pulse[ch];
        p.registers[3] = v;
        p.period = (p.period & 0xFF) | ((v & 7) << 8);
        // Writing the fourth register reloads the length from bits 3-7 and restarts the envelope
        // and the duty sequence. It enables the channel only if its $4015 bit is set at that
        // moment.
        p.length = s.length_table[v >> 3];
        p.envelope_counter = 0;
        p.duty_step = 0;
        if (s.render_4015 & (1 << ch)) p.enabled = 1;
        break;
    }
    case 0x4008: {
        NesTriangle& t = s.triangle;
        t.r4008 = v;
        t.control = (v >> 7) & 1;
        // The linear counter is reloaded only while the length runs and either the channel has not
        // started or the reload window from the last $400B write is still open.
        if (t.length > 0 && (!t.started || t.reload_window > 0)) {
            t.linear_counter = s.linear_table[v & 0x7F];
            // As if this value had been in place at the $400B write: with control set the
            // counters hold until a write clears it, and then start at the next sample.
            if (t.started && t.control) {
                t.started = 0;
                t.start_delay = 1;
            }
        }
        break;
    }
    case 0x400A: {
        NesTriangle& t = s.triangle;
        t.r400a = v;
        // The period is the 11-bit timer plus one, in CPU cycles as 16.16 fixed point; r400b 0x01
        // and v 0xFF give 0x200 << 16.
        t.period = (((t.r400b & 7) << 8) + v + 1) << 16;
        break;
    }
    case 0x400B: {
        NesTriangle& t = s.triangle;
        t.r400b = v;
        t.period = (((v & 7) << 8) + t.r400a + 1) << 16;
        const uint32_t cps = cycles_per_sample_int();
        // The start waits about 228 CPU cycles, counted in whole samples: with 40 cycles per
        // sample that is 5 samples. A zero step gives no delay.
        t.start_delay = cps ? static_cast<int32_t>(228 / cps) : 0;
        t.started = 0;
        t.length = s.length_table[v >> 3];
        t.linear_counter = s.linear_table[t.r4008 & 0x7F];
        // The reload window is one linear step, a quarter frame at a step of 5, during which $4008
        // writes still reload the counter.
        t.reload_window = s.linear_table[1];
        if (s.render_4015 & 4) t.enabled = 1;
        break;
    }
    case 0x400C: {
        NesNoise& n = s.noise;
        n.r400c = v;
        set_envelope(n, v);
        break;
    }
    case 0x400E: {
        NesNoise& n = s.noise;
        n.r400e = v;
        n.period = NOISE_TABLE[v & 15] << 16;
        // Bit 7 picks the short mode, which taps bit 6 of the shift register; otherwise bit 1 is
        // tapped.
        n.mode = (v & 0x80) ? 0x40 : 2;
        break;
    }
    case 0x400F: {
        NesNoise& n = s.noise;
        n.r400f = v;
        n.envelope_counter = 0;
        n.length = s.length_table[v >> 3];
        if (s.render_4015 & 8) n.enabled = 1;
        break;
    }
    case 0x4010: {
        NesDmc& d = s.dmc;
        d.r4010 = v;
        d.period = DMC_TABLE[v & 15] << 16;
        d.loop = (v >> 6) & 1;
        d.irq_enable = (v >> 7) & 1;
        // Clearing the IRQ enable also drops a pending flag.
        if (!d.irq_enable) d.irq_flag = 0;
        break;
    }
    case 0x4011: {
        NesDmc& d = s.dmc;
        // A direct load moves the output by the change at once, so the step is heard without
        // waiting for delta bits: going from a level of 0 to 64 adds 16384 to the output.
        d.output += ((v & 0x7F) - d.dac) * 256;
        d.dac = v & 0x7F;
        break;
    }
    case 0x4012:
        s.dmc.r4012 = v;
        // Sample addresses start at 0xC000 in 64-byte units, up to 0xFFC0 for 0xFF.
        s.dmc.start_address = static_cast<uint16_t>(0xC000 + v * 64);
        break;
    case 0x4013:
        s.dmc.r4013 = v;
        // This counts bits, not bytes: v x 16 + 1 bytes of 8 bits each, so 0 gives one byte (8
        // bits) and 0xFF gives 4081 bytes.
        s.dmc.bit_counter_reload = v * 128 + 8;
        break;
    case 0x4015: {
        // Clearing a channel's bit stops it and zeroes its length at once. Setting a bit enables
        // nothing by itself, since pulse, triangle and noise turn on at their next length write.
        s.render_4015 = v;
        for (int ch = 0; ch < 2; ++ch) {
            if (!(v & (1 << ch))) {
                s.pulse[ch].enabled = 0;
                s.pulse[ch].length = 0;
            }
        }
        if (!(v & 4)) {
            NesTriangle& t = s.triangle;
            t.enabled = 0;
            t.length = 0;
            t.linear_counter = 0;
            t.started = 0;
            t.start_delay = 0;
            t.reload_window = 0;
        }
        if (!(v & 8)) {
            s.noise.enabled = 0;
            s.noise.length = 0;
        }
        NesDmc& d = s.dmc;
        if (v & 0x10) {
            // A sample that is playing goes on.
            if (d.bit_counter == 0) {
                d.address = d.start_address;
                d.bit_counter = d.bit_counter_reload;
            }
        } else {
            d.bit_counter = 0;
        }
        break;
    }
    // Only bit 7 matters: set gives a step of 4, clear gives 5.
    case 0x4017: nes_apu_frame_step = (v & 0x80) ? 4 : 5; break;
    case 0x4009:
    case 0x400D: break;
    // The only addresses that arrive here are ones the main queue took because a chip's timed list
    // claims them, so those chip writes keep their order with the built-in registers.
    default: nes_apu_chip_write(address, v); break;
    }
}

// CPU-side copy of the counters that $4015 reads report. It takes each write at once, while the
// rendering side waits for the write's sample.
static void nes_apu_shadow_write(uint32_t address, uint8_t v) {
    NesApuState& s = nes_apu_state;
    switch (address) {
    case 0x4000:
    case 0x4004: s.pulse[(address >> 2) & 1].shadow_halt = (v >> 5) & 1; break;
    case 0x4003:
    case 0x4007: {
        const int ch = (address >> 2) & 1;
        NesPulse& p = s.pulse[ch];
        // Shadow lengths are frames times 5 and lose frame_step on each frame tick, so index 1
        // (127) gives 635.
        p.shadow_length = LENGTH_TABLE[v >> 3] * 5;
        if (s.shadow_4015 & (1 << ch)) p.shadow_active = 1;
        break;
    }
    case 0x4008: s.triangle.shadow_control = (v >> 7) & 1; break;
    case 0x400B: {
        NesTriangle& t = s.triangle;
        t.shadow_length = LENGTH_TABLE[v >> 3] * 5;
        if (s.shadow_4015 & 4) t.shadow_active = 1;
        // The triangle's shadow length starts counting only after a $400B write, and the control
        // bit then holds it.
        t.shadow_counting = 1;
        break;
    }
    case 0x400C: s.noise.shadow_halt = (v >> 5) & 1; break;
    case 0x400F: {
        NesNoise& n = s.noise;
        n.shadow_length = LENGTH_TABLE[v >> 3] * 5;
        if (s.shadow_4015 & 8) n.shadow_active = 1;
        break;
    }
    case 0x4010: {
        NesDmc& d = s.dmc;
        // The shadow DMC counts in whole CPU cycles per bit, not 16.16, and restarts its byte
        // timer at each $4010 write.
        d.shadow_timer = 0;
        d.shadow_period = DMC_TABLE[v & 15];
        d.shadow_loop = (v >> 6) & 1;
        d.shadow_irq_enable = (v >> 7) & 1;
        if (!d.shadow_irq_enable) d.shadow_irq_flag = 0;
        break;
    }
    // This length is in bytes, matching the rendering side's bit count divided by 8.
    case 0x4013: s.dmc.shadow_length = v * 16 + 1; break;
    case 0x4015: {
        s.shadow_4015 = v;
        for (int ch = 0; ch < 2; ++ch) {
            if (!(v & (1 << ch))) {
                s.pulse[ch].shadow_active = 0;
                s.pulse[ch].shadow_length = 0;
            }
        }
        if (!(v & 4)) {
            s.triangle.shadow_active = 0;
            s.triangle.shadow_length = 0;
            s.triangle.shadow_counting = 0;
        }
        if (!(v & 8)) {
            s.noise.shadow_active = 0;
            s.noise.shadow_length = 0;
        }
        NesDmc& d = s.dmc;
        if (v & 0x10) {
            // A sample already running keeps its remaining count. Clearing the bit also drops the
            // IRQ flag, which the rendering side's $4015 does not do.
            if (d.shadow_remaining == 0) d.shadow_remaining = d.shadow_length;
            d.shadow_active = 1;
        } else {
            d.shadow_remaining = 0;
            d.shadow_active = 0;
            d.shadow_irq_flag = 0;
        }
        break;
    }
    default: break;
    }
}

static void nes_apu_queue_write(uint32_t address, uint8_t value) {
    // Built-in registers and chip-claimed addresses go through the main queue; any other address
    // is dropped here.
    const bool own =
        (address >= 0x4000 && address <= 0x4013) || address == 0x4015 || address == 0x4017;
    if (own || chip_claims_timed(address)) nes_apu_queue_push(address, value);
}

void nes_apu_write(uint32_t address, uint8_t value) {
    // Only $4000-$4017 are kept in the image, and they are stored before the write reaches the
    // queue, so a captured image holds writes not yet rendered.
    if (address >= 0x4000 && address <= 0x4017) nes_apu_register_image[address - 0x4000] = value;
    nes_apu_queue_write(address, value);
    // The shadow updates now, so a $4015 read right after a write already sees its effect.
    nes_apu_shadow_write(address, value);
}

// ---- Status shadow ----------------------------------------------------------------------------

static uint8_t nes_apu_compute_status() {
    const NesApuState& s = nes_apu_state;
    // Bits 0-3 are set for channels that are active with length left, bit 4 while the DMC shadow
    // is active, and bit 7 for its IRQ flag.
    uint8_t status = 0;
    for (int ch = 0; ch < 2; ++ch)
        if (s.pulse[ch].shadow_active && s.pulse[ch].shadow_length > 0) status |= 1 << ch;
    if (s.triangle.shadow_active && s.triangle.shadow_length > 0) status |= 4;
    if (s.noise.shadow_active && s.noise.shadow_length > 0) status |= 8;
    if (s.dmc.shadow_active) status |= 0x10;
    if (s.dmc.shadow_irq_flag) status |= 0x80;
    return status;
}

uint8_t nes_apu_read_status(uint32_t address) {
    if (address == 0x4015) return nes_apu_compute_status();
    // Any other address returns its high byte, so 0x4016 gives 0x40.
    return static_cast<uint8_t>(address >> 8);
}

static void nes_apu_frame_lengths() {
    NesApuState& s = nes_apu_state;
    // Runs once per frame tick. Halted channels keep their lengths, and a length that drops below
    // zero counts as ended.
    const int32_t step = nes_apu_frame_step;
    for (NesPulse& p : s.pulse)
        if (!p.shadow_halt && p.shadow_length > 0) p.shadow_length -= step;
    if (!s.noise.shadow_halt && s.noise.shadow_length > 0) s.noise.shadow_length -= step;
    NesTriangle& t = s.triangle;
    if (t.shadow_counting && t.shadow_length > 0 && !t.shadow_control) t.shadow_length -= step;
}

void nes_apu_frame_tick() {
    nes_apu_frame_lengths();
}

static int nes_apu_dmc_shadow_step(int cycles) {
    NesDmc& d = nes_apu_state.dmc;
    int raised = 0;
    // Time is counted down in CPU cycles. Each byte takes period x 8 cycles, and a zero period
    // resets the timer instead of looping forever.
    if (cycles > 0) d.shadow_timer -= cycles;
    const int32_t byte_time = d.shadow_period * 8;
    if (byte_time <= 0) {
        d.shadow_timer = 0;
        return 0;
    }
    // The timer keeps running while no sample is left. Each elapsed byte lowers the remaining
    // count, and reaching zero either reloads it (loop) or stops the channel and raises the IRQ
    // when enabled. With a period of 428 a byte takes 3424 cycles, so one byte left with the timer
    // at 0 ends after one more cycle.
    while (d.shadow_timer < 0) {
        d.shadow_timer += byte_time;
        if (d.shadow_remaining == 0) continue;
        if (--d.shadow_remaining != 0) continue;
        if (d.shadow_loop) {
            d.shadow_irq_flag = 0;
            d.shadow_remaining = d.shadow_length;
        } else {
            d.shadow_active = 0;
            if (d.shadow_irq_enable) {
                d.shadow_irq_flag = 1;
                raised = 1;
            }
        }
    }
    // Returns 1 only if this call set the IRQ flag, even if the flag was already set before.
    return raised;
}

int nes_apu_dmc_tick(int cycles) {
    return nes_apu_dmc_shadow_step(cycles);
}

// ---- Samplers ---------------------------------------------------------------------------------

namespace {

// Counts a divider down; each time it goes negative it gains its reload and ticks once.
template <typename Tick>
void run_divider(int32_t& divider, int32_t amount, int32_t reload, Tick tick) {
    // A reload of zero or less cannot tick, so the divider stops at 0 and the loop below cannot
    // run forever. With divider 10, amount 20 and reload 3675, the divider drops to -10, ticks
    // once and ends at 3665.
    divider -= amount;
    if (reload <= 0) {
        if (divider < 0) divider = 0;
        return;
    }
    while (divider < 0) {
        divider += reload;
        tick();
    }
}

void step_envelope(int32_t& divider, int32_t reload, uint8_t& counter, uint8_t loop) {
    // The counter rises from 0 to 15 and level_of plays 15 minus it, so the volume decays. With
    // loop set it wraps to 0 and the decay restarts; without it the counter stays at 15, which is
    // silent.
    run_divider(divider, 4 * nes_apu_frame_step, reload, [&] {
        if (loop)
            counter = (counter + 1) & 15;
        else if (counter < 15)
            ++counter;
    });
}

int32_t level_of(uint8_t constant_volume, uint8_t volume, uint8_t counter) {
    // Levels are scaled by 256, up to 3840.
    return (constant_volume ? volume : 15 - counter) * 256;
}

} // namespace

static int32_t nes_apu_pulse_sample(NesPulse& p) {
    const int32_t fs = nes_apu_frame_step;
    // The level loses nes_snd_sar(output, 7) on every sample before any early return, so it moves
    // even while the channel is silent or muted.
    p.output -= nes_snd_sar(p.output, 7);
    if (!p.enabled || p.length <= 0) return p.output;
    // Loop also holds the length, as the same bit sets the shadow's halt.
    if (!p.loop) p.length -= fs;
    step_envelope(p.envelope_divider, p.envelope_reload, p.envelope_counter, p.loop);
    // A period below 8, or one above the shift's limit while sweeping upward, mutes the channel
    // without advancing its phase or running the sweep.
    if (p.period < 8 || (!p.sweep_negate && p.period > p.period_limit)) return p.output;
    if (p.sweep_enable && p.sweep_shift != 0) {
        // Worked sweep: period 0x100 with shift 1 gives a delta of 128. Upward the period becomes
        // 384; downward it becomes 127 on pulse 0 (one extra) and 128 on pulse 1. A result below
        // zero is held at 0.
        run_divider(p.sweep_divider, 2 * fs, p.sweep_reload, [&] {
            const int32_t delta = p.period >> p.sweep_shift;
            if (!p.sweep_negate)
                p.period += delta;
            else
                p.period -= delta + (p.ones_complement ? 1 : 0);
            if (p.period < 0) p.period = 0;
        });
    }
    // Phase is in 16.16 CPU cycles. It loses one sample's worth, and duty steps advance only when
    // it goes negative.
    p.phase -= static_cast<int32_t>(nes_apu_state.cycles_per_sample);
    if (p.phase >= 0) return p.output;
    const int32_t h = level_of(p.constant_volume, p.volume, p.envelope_counter);
    // Each of the 16 duty steps lasts period + 1 CPU cycles. Every step that elapses during this
    // sample is counted and the output is their average, so one high and one low step give 0.
    const int32_t step_time = (p.period + 1) << 16;
    int32_t sum = 0;
    int32_t count = 0;
    while (p.phase < 0) {
        p.phase += step_time;
        p.duty_step = (p.duty_step + 1) & 15;
        sum += p.duty_step < p.duty_threshold ? h : -h;
        ++count;
    }
    p.output = sum / count;
    return p.output;
}

static int32_t nes_apu_triangle_sample(NesTriangle& t) {
    const int32_t fs = nes_apu_frame_step;
    t.output -= nes_snd_sar(t.output, 7);
    if (t.enabled && t.length > 0) {
        // The reload window shrinks only while control is clear. Once started, the linear counter
        // falls, and the length falls only with control clear.
        if (!t.control && t.reload_window > 0) t.reload_window -= 4 * fs;
        if (t.started) {
            if (t.linear_counter > 0) t.linear_counter -= 4 * fs;
            if (!t.control) t.length -= fs;
        } else if (!t.control && t.start_delay != 0) {
            if (--t.start_delay == 0) t.started = 1;
        }
        // Timer values below 3 (a period under 4 << 16) leave the phase and output as they are.
        if (t.linear_counter > 0 && t.period >= (4 << 16)) {
            t.phase -= static_cast<int32_t>(nes_apu_state.cycles_per_sample);
            while (t.phase < 0) {
                t.phase += t.period;
                t.step = (t.step + 1) & 31;
                // The 32 steps, 16 rising and then 16 falling by 512 each, make the triangle wave.
                t.output += t.step < 16 ? 512 : -512;
            }
        }
    }
    // Before mixing, the triangle's level is multiplied by 21 and the noise and DMC levels by 13,
    // each then shifted right by 4 through nes_snd_sar.
    return nes_snd_sar(t.output * 21, 4);
}

static int32_t nes_apu_noise_sample(NesNoise& n) {
    n.output -= nes_snd_sar(n.output, 7);
    if (n.enabled && n.length > 0) {
        if (!n.loop) n.length -= nes_apu_frame_step;
        step_envelope(n.envelope_divider, n.envelope_reload, n.envelope_counter, n.loop);
        n.phase -= static_cast<int32_t>(nes_apu_state.cycles_per_sample);
        // A zero period would never advance the phase, so the phase is parked at 0 instead.
        if (n.phase < 0 && n.period > 0) {
            const int32_t h = level_of(n.constant_volume, n.volume, n.envelope_counter);
            // Each timer step shifts the 15-bit sequence: feedback is bit 0 XOR the mode's tap.
            while (n.phase < 0) {
                n.phase += n.period;
                // In the long mode a register of 1 gives feedback 1 ^ 0 = 1, so it becomes 0x4000.
                const uint16_t feedback = (n.shift ^ ((n.shift & n.mode) ? 1 : 0)) & 1;
                n.shift = static_cast<uint16_t>((n.shift >> 1) | (feedback << 14));
            }
            // Only the last step's bit 0 sets the output, which is positive when that bit is 0.
            n.output = (n.shift & 1) ? -h : h;
        } else if (n.phase < 0) {
            n.phase = 0;
        }
    }
    return nes_snd_sar(n.output * 13, 4);
}

static int32_t nes_apu_dmc_sample(NesDmc& d) {
    d.output -= nes_snd_sar(d.output, 7);
    // With no bits left or no period, the level still gets its per-sample reduction and is
    // returned scaled.
    if (d.bit_counter == 0) return nes_snd_sar(d.output * 13, 4);
    if (d.period <= 0) return nes_snd_sar(d.output * 13, 4);
    d.phase -= static_cast<int32_t>(nes_apu_state.cycles_per_sample);
    while (d.phase < 0) {
        d.phase += d.period;
        // A byte is fetched through the CPU whenever the bit count is a multiple of 8, costing the
        // CPU one cycle; an address past 0xFFFF wraps to 0x8000.
        if ((d.bit_counter & 7) == 0) {
            d.sample = nes_cpu_read(d.address);
            nes_cpu_add_cycles(1);
            d.address = d.address == 0xFFFF ? 0x8000 : static_cast<uint16_t>(d.address + 1);
        }
        // After the decrement the bit index is 7 minus the low 3 bits, so the first bit used after
        // a fetch (counter 8 going to 7) is bit 0.
        if (--d.bit_counter == 0) {
            if (d.loop) {
                d.address = d.start_address;
                d.bit_counter = d.bit_counter_reload;
            } else {
                // Without loop the sample ends here and raises the IRQ flag when enabled; with
                // loop it restarts at the start address.
                if (d.irq_enable) d.irq_flag = 1;
                d.enabled = 0;
                return nes_snd_sar(d.output * 13, 4);
            }
        }
        const int bit = (d.sample >> (7 - (d.bit_counter & 7))) & 1;
        if (bit) {
            // The 7-bit level moves by 2 per bit and stops at the edges: it rises only below 125
            // and falls only above 1, and the output moves 512 each time.
            if (d.dac < 125) {
                d.dac += 2;
                d.output += 512;
            }
        } else if (d.dac > 1) {
            d.dac -= 2;
            d.output -= 512;
        }
    }
    return nes_snd_sar(d.output * 13, 4);
}

// ---- Rendering --------------------------------------------------------------------------------

void nes_apu_render(int32_t* buffer, int n) {
    NesApuState& s = nes_apu_state;
    // t is the CPU-cycle start of the next sample, beginning where the last render ended.
    uint32_t t = s.render_stamp;
    const uint32_t step = cycles_per_sample_int();
    for (int i = 0; i < n; ++i) {
        // Before each sample, every queued write stamped at or before that sample's start is
        // applied in order, main queue before chip queue; later writes wait for a later sample.
        while (!queue_empty(s.queue) &&
               stamp_not_after(s.queue.entries[s.queue.read_index].stamp, t)) {
            const NesTimedWrite w = nes_apu_queue_pop();
            nes_apu_apply_write(w.address, static_cast<uint8_t>(w.value));
        }
        while (!queue_empty(s.chip_queue) &&
               stamp_not_after(s.chip_queue.entries[s.chip_queue.read_index].stamp, t)) {
            const NesTimedWrite w = nes_apu_chip_queue_pop();
            chip_timed_write(w.address, static_cast<uint8_t>(w.value));
        }
        // t advances by the whole cycles per sample only.
        t += step;
        int32_t sample = 0;
        if (s.gates[NES_GATE_PULSE1]) sample += nes_apu_pulse_sample(s.pulse[0]);
        if (s.gates[NES_GATE_PULSE2]) sample += nes_apu_pulse_sample(s.pulse[1]);
        if (s.gates[NES_GATE_TRIANGLE]) sample += nes_apu_triangle_sample(s.triangle);
        if (s.gates[NES_GATE_NOISE]) sample += nes_apu_noise_sample(s.noise);
        if (s.gates[NES_GATE_DMC]) sample += nes_apu_dmc_sample(s.dmc);
        // A gated channel's sampler is not called, so its state does not advance while it is off.
        if (s.gates[NES_GATE_CHIPS]) {
            for (const NesSoundChip* chip : s.chip_slots)
                if (chip && chip->mix) sample += chip->mix();
        }
        buffer[i] = sample;
    }
    // The next render starts at the CPU's count now, not where t ended, so writes stamped before
    // now go out at its first sample.
    s.render_stamp = nes_cpu_take_cycles(0);
}

void nes_apu_end_frame(int samples) {
    if (!host_sound_enabled()) return;
    // The count is clamped to the mix buffer's size before rendering into it.
    if (samples < 0) samples = 0;
    if (samples > MIX_ENTRIES) samples = MIX_ENTRIES;
    nes_apu_render(host_mix_left, samples);
    host_audio_push_mono32(host_mix_left, samples);
}

// ---- State image ------------------------------------------------------------------------------

void nes_apu_capture_registers(uint8_t* buffer) {
    // The bytes as last written; the image itself is left alone, so that saving changes nothing
    // in the running machine (a write still waiting in the queue keeps its value in the image).
    fe_memcpy(buffer, nes_apu_register_image, NES_APU_STATE_BYTES);
}

void nes_apu_restore_registers(const uint8_t* buffer) {
    // The image holds the loaded bytes, so that a state saved next carries them.
    fe_memcpy(nes_apu_register_image, buffer, NES_APU_STATE_BYTES);
    NesDmc& d = nes_apu_state.dmc;
    // The DMC registers go straight into the record (no IRQ flag, timer or level change), with
    // the values derived from them.
    d.r4010 = buffer[0x10];
    d.dac = buffer[0x11] & 0x7F;
    d.r4012 = buffer[0x12];
    d.r4013 = buffer[0x13];
    d.period = DMC_TABLE[d.r4010 & 15] << 16;
    d.loop = (d.r4010 >> 6) & 1;
    d.irq_enable = (d.r4010 >> 7) & 1;
    d.start_address = static_cast<uint16_t>(0xC000 + d.r4012 * 64);
    d.bit_counter_reload = d.r4013 * 128 + 8;
    d.shadow_period = DMC_TABLE[d.r4010 & 15];
    d.shadow_loop = d.loop;
    d.shadow_irq_enable = d.irq_enable;
    d.shadow_length = d.r4013 * 16 + 1;
    // The rest is replayed as writes that take effect at the next rendered sample; $4015 first,
    // so that the channel registers after it start their channels again.
    nes_apu_queue_write(0x4015, buffer[0x15]);
    nes_apu_shadow_write(0x4015, buffer[0x15]);
    // Only $4000-$400F are replayed. Each goes through both the queue and the shadow like a
    // program's write but not into the image, which already holds the buffer.
    for (uint32_t address = 0x4000; address <= 0x400F; ++address) {
        nes_apu_queue_write(address, buffer[address - 0x4000]);
        nes_apu_shadow_write(address, buffer[address - 0x4000]);
    }
}

namespace {

// Bounds that no running unit leaves: the renderer's step loops and sums stay finite.
constexpr int32_t LOADED_LEVEL = 1 << 20;
constexpr int32_t LOADED_TIME = 1 << 28;

template <typename Channel> void bound_phase_and_level(Channel& c) {
    c.phase = nes_snd_clamp<int32_t>(c.phase, -LOADED_TIME, LOADED_TIME);
    c.output = nes_snd_clamp<int32_t>(c.output, -LOADED_LEVEL, LOADED_LEVEL);
}

template <typename Channel> void bound_envelope(Channel& c) {
    c.envelope_divider = nes_snd_clamp<int32_t>(c.envelope_divider, -LOADED_LEVEL, LOADED_LEVEL);
    // A counter above 15 would make 15 minus it negative in level_of.
    c.envelope_counter = static_cast<uint8_t>(c.envelope_counter > 15 ? 15 : c.envelope_counter);
}

} // namespace

// After a state load, this recomputes each field that follows from the raw register bytes and
// clamps the counters and timers that do not. No loaded value can then put a table index out of
// range or leave a step loop without end.
void nes_apu_rebuild_loaded() {
    NesApuState& s = nes_apu_state;
    constexpr int32_t LEVEL = LOADED_LEVEL;
    for (int ch = 0; ch < 2; ++ch) {
        NesPulse& p = s.pulse[ch];
        const uint8_t r0 = p.registers[0], r1 = p.registers[1];
        set_envelope(p, r0);
        p.duty_threshold = DUTY_TABLE[r0 >> 6];
        p.sweep_enable = (r1 >> 7) & 1;
        p.sweep_shift = r1 & 7;
        p.sweep_reload = envelope_table[(r1 >> 4) & 7];
        p.sweep_negate = (r1 >> 3) & 1;
        p.period_limit = SWEEP_LIMIT_TABLE[r1 & 7];
        p.ones_complement = ch == 0 ? 1 : 0;
        p.period = nes_snd_clamp<int32_t>(p.period, 0, 0x7FFF);
        p.sweep_divider = nes_snd_clamp<int32_t>(p.sweep_divider, -LEVEL, LEVEL);
        bound_phase_and_level(p);
        bound_envelope(p);
        // The duty step is masked to its 16 positions, like the triangle step to 32 below,
        // matching the masks the samplers use.
        p.duty_step &= 15;
    }
    NesTriangle& t = s.triangle;
    t.control = (t.r4008 >> 7) & 1;
    t.period = (((t.r400b & 7) << 8) + t.r400a + 1) << 16;
    bound_phase_and_level(t);
    t.step &= 31;
    t.start_delay = nes_snd_clamp<int32_t>(t.start_delay, 0, LEVEL);
    NesNoise& n = s.noise;
    set_envelope(n, n.r400c);
    n.period = NOISE_TABLE[n.r400e & 15] << 16;
    n.mode = (n.r400e & 0x80) ? 0x40 : 2;
    bound_phase_and_level(n);
    bound_envelope(n);
    n.shift &= 0x7FFF;
    NesDmc& d = s.dmc;
    d.dac &= 0x7F;
    d.period = DMC_TABLE[d.r4010 & 15] << 16;
    d.loop = (d.r4010 >> 6) & 1;
    d.irq_enable = (d.r4010 >> 7) & 1;
    d.start_address = static_cast<uint16_t>(0xC000 + d.r4012 * 64);
    d.bit_counter_reload = d.r4013 * 128 + 8;
    // The bit count may not exceed the count its $4013 value reloads to.
    d.bit_counter = nes_snd_clamp<int32_t>(d.bit_counter, 0, d.bit_counter_reload);
    bound_phase_and_level(d);
    // The shadow took its writes at once and the rendering side takes them when their sample
    // comes, so its values are bounded, not derived from the rendering registers.
    d.shadow_period = nes_snd_clamp<int32_t>(d.shadow_period, DMC_TABLE[15], DMC_TABLE[0]);
    d.shadow_loop = d.shadow_loop ? 1 : 0;
    d.shadow_irq_enable = d.shadow_irq_enable ? 1 : 0;
    d.shadow_length = nes_snd_clamp<int32_t>(d.shadow_length, 1, 255 * 16 + 1);
    d.shadow_timer = nes_snd_clamp<int32_t>(d.shadow_timer, -LEVEL, LEVEL);
    d.shadow_remaining = nes_snd_clamp<int32_t>(d.shadow_remaining, 0, d.shadow_length);
    // Any frame step other than 4 becomes 5.
    nes_apu_frame_step = nes_apu_frame_step == 4 ? 4 : 5;
}

// ---- Log arithmetic ---------------------------------------------------------------------------

uint32_t nes_snd_linear_to_log(int32_t v) {
    if (!log_tables_built) build_log_tables();
    // The magnitude is capped at 64, the table's last entry, and the sign goes into bit 0: -3
    // gives log_table[3] + 1.
    int32_t magnitude = v < 0 ? -v : v;
    if (magnitude > 64) magnitude = 64;
    return log_table[magnitude] + (v < 0 ? 1u : 0u);
}

int32_t nes_snd_log_to_linear(uint32_t x, int32_t shift) {
    if (!log_tables_built) build_log_tables();
    // x >> 13 is the whole number of octaves, bits 1-12 are the fraction indexing exp_table, and
    // bit 0 is the sign. For example, 8192 (from 32) shifts 2^30 right by 1 to 2^29, half of what
    // 0 (from 64) gives.
    int64_t s = static_cast<int64_t>(shift) + (x >> 13);
    // A total shift of 30 or more returns 0 before shifting, which also keeps the shift count
    // under 32; a negative total counts as 0.
    if (s >= 30) return 0;
    if (s < 0) s = 0;
    const int32_t m = static_cast<int32_t>(exp_table[(x >> 1) & 4095] >> s);
    return (x & 1) ? -m : m;
}

uint32_t nes_snd_fixed_div(uint32_t a, uint32_t b, int n) {
    if (b == 0) return 0;
    // Long division: the whole quotient first, then n fraction bits one at a time. For a = 1, b =
    // 3 and n = 4 the result is 5, that is 5/16 for a third. A zero divisor gives 0, and bits
    // above 32 are lost.
    uint32_t q = a / b;
    uint64_t r = a % b;
    for (int k = 0; k < n; ++k) {
        r *= 2;
        q = q * 2 + (r >= b ? 1u : 0u);
        if (r >= b) r -= b;
    }
    return q;
}
