// The NES machine: the record allocated at image load, the option block, the input bytes, the
// palette and the driver operations.
#pragma once

#include <cstdint>

struct NesMapper;

constexpr int NES_RAM_SIZE = 0x800;         // CPU RAM, mirrored through $0000-$1FFF
constexpr int NES_WRAM_SIZE = 0x10000;      // work and battery RAM; its first 8 KB is $6000-$7FFF
constexpr int NES_EXTRA_RAM_SIZE = 0x10000; // RAM that boards map
constexpr int NES_PATCH_MAX = 256;
constexpr int NES_PALETTE_BYTES = 64 * 3; // R, G, B of each 6-bit colour
constexpr int NES_DISK_BIOS_SIZE = 8192;
constexpr int NES_INPUT_BYTES = 6; // pads 1-4 and two extra bytes

// Default CPU time per scanline and from the vertical-blank flag to the NMI, 17.15 fixed point.
constexpr uint32_t NES_CYCLE = 0x8000;
constexpr uint32_t NES_DEFAULT_CYCLES_PER_LINE = 0x38D555; // 113.667 cycles
// 4 2/3 cycles (14 PPU clocks). This CPU reads and writes a register when an instruction starts,
// the console at its last cycle (three cycles later for an absolute access), and the console
// takes the NMI only after the instruction under way when the flag sets. So an instruction
// starting within this delay still sees the flag before the NMI comes, as on the console.
constexpr uint32_t NES_DEFAULT_NMI_DELAY = NES_CYCLE * 14 / 3;

// One controller port's shift registers: the first pad (bit 0), the second pad (bit 1), the
// second pad again (bit 0 after eight reads) and the read count.
struct NesPadShift {
    uint8_t first;
    uint8_t second;
    uint8_t third;
    uint8_t count;
};

struct NesMachine {
    uint32_t cycles_per_line; // 17.15 fixed point
    uint32_t nmi_delay;       // 17.15 fixed point
    uint8_t midline_mode;
    uint8_t dmc_irq;
    uint8_t last_4017;
    uint8_t lock_4017;
    uint8_t palette[NES_PALETTE_BYTES]; // after emphasis and greyscale
    NesMapper* mapper;
    uint32_t budget; // CPU time owed since the frame began, 17.15
    uint32_t done;   // CPU time run since the frame began, 17.15
    uint8_t ram[NES_RAM_SIZE];
    uint8_t wram[NES_WRAM_SIZE];
    uint8_t extra_ram[NES_EXTRA_RAM_SIZE];
    uint8_t* input[NES_INPUT_BYTES];
    uint8_t strobe;
    NesPadShift shift[2]; // port 1 ($4016), port 2 ($4017)
    uint8_t patch_count;
    uint32_t patches[NES_PATCH_MAX];
    uint8_t custom_palette[NES_PALETTE_BYTES];
    uint8_t use_custom_palette;
    uint8_t input_mode; // 0 normal; 1, 2 Vs. controller swaps
    uint8_t vs_ppu;     // nonzero: the Vs. PPU register quirks
    uint8_t saved_2000;
};

// Options, cleared and set to their defaults at every load.
struct NesSettings {
    uint8_t greyscale;
    uint8_t show_left_sprites;
    uint8_t show_left_bg;
    uint8_t palette_choice;
    uint8_t no_sprite_limit;
    uint8_t channel_enable[6];
    uint8_t sound_mode;
    int32_t sound_value;
};

extern NesMachine* nes_machine;
extern NesSettings nes_settings;
// Pads 1-4 (bit 0 A, 1 B, 2 Select, 3 Start, 4 Up, 5 Down, 6 Left, 7 Right) and two extra bytes.
extern uint8_t nes_input[NES_INPUT_BYTES];
// The host pixel of each 6-bit colour value, read by the renderers.
extern uint16_t nes_host_colours[64];
// The disk-system BIOS read from "diskrom.sys" at registration (8 KB; null before).
extern uint8_t* nes_disk_bios;
// The two built-in palettes (64 RGB triples each).
extern const uint8_t nes_builtin_palettes[2][NES_PALETTE_BYTES];

// ---- Driver operations ----------------------------------------------------------------------

void nes_register();
int nes_load_image(int size, uint8_t* image);
int nes_start();
int nes_run_frame();
void nes_close();

// ---- Machine operations ---------------------------------------------------------------------

int nes_init_game(int size, uint8_t* image);
int nes_setup_cartridge(int size, uint8_t* image);
void nes_power_on();
void nes_wire_inputs();
void nes_set_defaults();
void nes_save_battery();
void nes_load_battery();

// Palette: the machine palette from its source with emphasis and greyscale, then the host colours.
void nes_build_palette();
void nes_pack_palette();
// Both; the PPU calls it when the emphasis bits change.
void nes_rebuild_colours();
// Fills out (NES_PALETTE_BYTES) with the Vs. System palette V1-V15 numbered n; 0 for another n.
int nes_vs_palette(int n, uint8_t* out);

// ---- Test output ----------------------------------------------------------------------------

// A test ROM's report in work RAM: the signature DE B0 61 at $6001-$6003, the status byte at
// $6000 and NUL-terminated text from $6004. Returns 1 and fills status and text (at most size - 1
// characters, always terminated) when a machine is loaded and the signature stands; else 0.
int nes_test_report(uint8_t* status, char* text, int size);
// The runner's NES output keys: emits "nes_status" (the status byte, decimal) and "nes_text" (line
// ends inside the text written as "\n") when a test ROM's report stands in work RAM.
using NesRunnerEmit = void (*)(const char* key, const char* value);
void nes_runner_report(NesRunnerEmit emit);
