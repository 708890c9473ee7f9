// The NES sound unit: the 2A03's two pulse channels, triangle, noise and delta modulation, and the
// framework that cartridge boards plug expansion sound chips into.
//
// Register writes are stamped with the CPU's cycle count and queued; once a frame the renderer
// replays the queues between the frame's samples. A status shadow, kept up to date at write time,
// answers $4015 and raises the DMC IRQ while the CPU runs.
#pragma once

#include <array>
#include <cstdint>

constexpr int NES_SAMPLE_RATE = 44100;
constexpr int NES_APU_QUEUE_SIZE = 4096;
constexpr int NES_APU_CHIP_SLOTS = 8;
constexpr int NES_APU_IMAGE_SIZE = 24;  // one byte per address $4000-$4017
constexpr int NES_APU_STATE_BYTES = 22; // the SOUN block: $4000-$4015
constexpr uint32_t NES_MASTER_CLOCK = 21477270;

// ---- Expansion chips --------------------------------------------------------------------------

// One address range of a chip: low and high address (inclusive). A read list uses `read`, a write
// list uses `write`. A list ends with an entry whose high address is NES_PORT_END.
constexpr uint32_t NES_PORT_END = 0xFFFFFFFFu;
struct NesPortRange {
    uint32_t low;
    uint32_t high;
    uint8_t (*read)(uint32_t address);
    void (*write)(uint32_t address, uint8_t value);
};

// A static chip record. Any entry and any list may be null.
struct NesSoundChip {
    void (*start)();
    void (*shutdown)();
    void (*reset)();
    void (*rate_changed)();
    int32_t (*mix)(); // the chip's next sample
    const NesPortRange* read_ranges;
    const NesPortRange* timed_writes;     // applied at their sample while the frame renders
    const NesPortRange* immediate_writes; // called at once by nes_apu_write_expansion
};

// Chip flags of nes_apu_install_chips (0x40 and 0x80 install nothing).
enum : uint8_t {
    NES_CHIP_VRC6 = 0x01,
    NES_CHIP_VRC7 = 0x02,
    NES_CHIP_DISK = 0x04,
    NES_CHIP_MMC5 = 0x08,
    NES_CHIP_N106 = 0x10,
    NES_CHIP_5B = 0x20,
};

// ---- State ------------------------------------------------------------------------------------

// One queued register write: CPU cycle stamp, address (up to $1FFFF) and value (low byte).
struct NesTimedWrite {
    uint32_t stamp;
    uint32_t address;
    uint32_t value;
};
static_assert(sizeof(NesTimedWrite) == 12, "three 32-bit words");

// A ring of timed writes; empty when the indices are equal, so at most 4095 entries wait.
struct NesTimedQueue {
    std::array<NesTimedWrite, NES_APU_QUEUE_SIZE> entries;
    uint32_t write_index;
    uint32_t read_index;
};

// Counts of the rendering side are in frame-step units: a length loses the frame step per sample
// (5, or 4 in five-step mode), a sweep divider twice that, an envelope divider and the linear
// counter four times that; reload values are scaled by 5 x samples per frame.
struct NesPulse {
    std::array<uint8_t, 4> registers;
    uint8_t enabled;
    int32_t phase;  // 16.16, time left in the current duty step
    int32_t period; // 11-bit timer period
    int32_t output;
    uint8_t constant_volume;
    uint8_t loop;
    uint8_t volume;
    int32_t sweep_divider;
    int32_t sweep_reload;
    uint8_t sweep_enable;
    uint8_t sweep_shift;
    uint8_t sweep_negate;
    int32_t period_limit;
    uint8_t ones_complement; // pulse 1 subtracts one more when sweeping down
    int32_t envelope_divider;
    int32_t envelope_reload;
    uint8_t envelope_counter; // 0-15, the envelope volume is 15 - counter
    int32_t length;
    uint8_t duty_step; // 0-15
    int32_t duty_threshold;
    // Status shadow.
    uint8_t shadow_active;
    uint8_t shadow_halt;
    int32_t shadow_length;
};

struct NesTriangle {
    uint8_t r4008;
    uint8_t r400a;
    uint8_t r400b;
    uint8_t enabled;
    int32_t period; // 16.16: (timer + 1) << 16
    int32_t phase;
    int32_t output;
    uint8_t step; // 0-31
    uint8_t control;
    uint8_t started;     // the linear and length counters run
    int32_t start_delay; // samples before they start
    int32_t length;
    int32_t linear_counter;
    // What is left of the reload that $400B starts: while above 0 a $4008 write still loads the
    // counter. It lasts one count of the counter and does not run out while control is set.
    int32_t reload_window;
    // Status shadow.
    uint8_t shadow_active;
    uint8_t shadow_control;
    uint8_t shadow_counting;
    int32_t shadow_length;
};

struct NesNoise {
    uint8_t r400c;
    uint8_t r400e;
    uint8_t r400f;
    uint8_t enabled;
    int32_t period; // 16.16
    int32_t phase;
    int32_t output;
    int32_t envelope_divider;
    int32_t envelope_reload;
    uint8_t envelope_counter;
    uint8_t constant_volume;
    uint8_t loop;
    uint8_t volume;
    int32_t length;
    uint8_t mode;   // feedback tap of the shift register: 0x40 short mode, 2 long mode
    uint16_t shift; // 15-bit random sequence; output is high while bit 0 is clear
    // Status shadow.
    uint8_t shadow_active;
    uint8_t shadow_halt;
    int32_t shadow_length;
};

struct NesDmc {
    uint8_t r4010;
    uint8_t dac; // 7-bit output level
    uint8_t r4012;
    uint8_t r4013;
    uint8_t enabled;
    int32_t period; // 16.16, CPU cycles per bit
    int32_t phase;
    int32_t output;
    uint16_t address;
    uint16_t start_address;     // $C000 + $4012 x 64
    int32_t bit_counter;        // bits left to play, 0 = idle
    int32_t bit_counter_reload; // $4013 x 128 + 8
    uint8_t sample;
    uint8_t loop;
    uint8_t irq_enable;
    uint8_t irq_flag;
    // Status shadow.
    int32_t shadow_period; // CPU cycles per bit
    int32_t shadow_timer;
    int32_t shadow_remaining; // bytes
    int32_t shadow_length;    // $4013 x 16 + 1
    uint8_t shadow_active;
    uint8_t shadow_loop;
    uint8_t shadow_irq_enable;
    uint8_t shadow_irq_flag;
};

// Mixing gates, in the order of NesSettings.channel_enable.
enum NesApuGate : int {
    NES_GATE_PULSE1 = 0,
    NES_GATE_PULSE2 = 1,
    NES_GATE_TRIANGLE = 2,
    NES_GATE_NOISE = 3,
    NES_GATE_DMC = 4,
    NES_GATE_CHIPS = 5,
    NES_GATE_COUNT = 6,
};

struct NesApuState {
    std::array<int32_t, 128> linear_table; // k x 5 x samples per frame
    std::array<int32_t, 32> length_table;  // length[k] x 5 x samples per frame
    NesPulse pulse[2];
    NesTriangle triangle;
    NesNoise noise;
    NesDmc dmc;
    uint8_t render_4015;
    uint8_t shadow_4015;
    NesTimedQueue queue;      // $4000-$4017 and the chips' addresses written through nes_apu_write
    NesTimedQueue chip_queue; // expansion writes and reads
    uint8_t chip_flags;       // the last value given to nes_apu_install_chips
    uint32_t render_stamp;    // CPU stamp at which the next rendered sample begins
    int32_t samples_per_frame;
    std::array<uint8_t, NES_GATE_COUNT> gates;
    uint32_t cycles_per_sample; // 16.16
    int32_t sample_rate;
    int32_t sample_width;
    int32_t frames_per_second;
    std::array<const NesSoundChip*, NES_APU_CHIP_SLOTS> chip_slots;
};

extern NesApuState nes_apu_state;
// 5 in four-step mode, 4 in five-step mode ($4017 bit 7).
extern int32_t nes_apu_frame_step;
// The last value written through nes_apu_write to each of $4000-$4017.
extern uint8_t nes_apu_register_image[NES_APU_IMAGE_SIZE];

// ---- Operations -------------------------------------------------------------------------------

// At image load: shuts the installed chips down, opens the unit at 44100 Hz and 60 frames a
// second, takes the channel gates from nes_settings, then powers on.
void nes_apu_init();
// Resets the unit and clears $4000-$4015 of the register image.
void nes_apu_power_on();
void nes_apu_reset();

// CPU writes to $4000-$4013, $4015, $4017 (and board 24's VRC6 registers): image, queue, shadow.
void nes_apu_write(uint32_t address, uint8_t value);
// $4015: the status byte (bit 6, the frame IRQ, is the bus's); any other address: address >> 8.
uint8_t nes_apu_read_status(uint32_t address);

// Expansion ports of the boards, the disk drive and the NSF player.
void nes_apu_write_expansion(uint32_t address, uint8_t value);
uint8_t nes_apu_read_expansion(uint32_t address); // 0 when no chip claims the address
void nes_apu_install_chips(uint8_t flags);

// Frame loop: render and push the frame's samples (736 NTSC, 883 PAL), then step the shadow.
void nes_apu_end_frame(int samples);
void nes_apu_frame_tick();
// After every CPU slice: steps the shadow DMC byte counter; 1 when it raised the DMC IRQ.
int nes_apu_dmc_tick(int cycles);

// Renders n samples into buffer (summed channel output, not clipped).
void nes_apu_render(int32_t* buffer, int n);
void nes_apu_set_channel_gate(int channel, int on);

// SOUN state block: $4000-$4015.
void nes_apu_capture_registers(uint8_t* buffer);
void nes_apu_restore_registers(const uint8_t* buffer);
// After the channel records and the frame step were loaded whole from a state file: derives
// again what the channels' registers decide and bounds every count, phase and level to what a
// running unit can hold.
void nes_apu_rebuild_loaded();

// ---- Arithmetic shared by the expansion chips ---------------------------------------------------

// Log amplitude of v (-64..64): 2 x 4096 per octave below full scale, bit 0 the sign.
uint32_t nes_snd_linear_to_log(int32_t v);
// Linear amplitude of log value x, further attenuated by shift octaves.
int32_t nes_snd_log_to_linear(uint32_t x, int32_t shift);
// floor(a x 2^n / b) in 32 bits; 0 when b is 0.
uint32_t nes_snd_fixed_div(uint32_t a, uint32_t b, int n);
