// The NES driver: registration, the load, start, run-frame and close operations, the per-game
// set-up tables, the power-on sequence, battery RAM and the test-ROM report.
#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/db.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"

// Owned here: nes_load_image allocates it and nes_release frees it. It is null while no NES game
// is loaded, and the driver entry points check it together with its mapper.
NesMachine* nes_machine = nullptr;
NesSettings nes_settings;
// The machine reads these bytes through pointers that nes_wire_inputs sets; nes_run_frame writes
// pad 1 into byte 0.
uint8_t nes_input[NES_INPUT_BYTES];
// Allocated once in nes_register and filled from diskrom.sys by the first load; nothing here frees
// it.
uint8_t* nes_disk_bios = nullptr;

namespace {

// Set by nes_register and cleared by the first nes_read_system_files, so the files are read once
// per registration.
bool nes_system_files_due = false;

// Per-game timing by PRG CRC-32, sorted by key: whole cycles per line (0 keeps the default), NMI
// delay in cycles (0 keeps the default), the mid-line mode and the DMC IRQ option.
struct NesTimingEntry {
    uint32_t crc;
    // Table values are in whole CPU cycles; nes_setup_cartridge multiplies them by NES_CYCLE.
    uint8_t cycles_per_line;
    uint8_t nmi_delay;
    uint8_t midline;
    uint8_t dmc_irq;
};

// The keys must rise strictly, because nes_find_crc bisects this table; the static_asserts below
// check the order and the count at compile time.
constexpr NesTimingEntry NES_TIMING[] = {
    {0x00161AFD, 120, 0, 0, 0}, {0x09499F4D, 120, 0, 0, 0},  {0x0AE5B57F, 140, 0, 0, 0},
    {0x0B5667E9, 112, 0, 0, 0}, {0x0BAF01D0, 112, 0, 0, 0},  {0x0BF31A3D, 152, 0, 0, 0},
    {0x0C187747, 120, 0, 0, 0}, {0x0C935DFE, 128, 0, 0, 0},  {0x11469CE3, 130, 0, 0, 0},
    {0x14A01C70, 0, 0, 1, 0},   {0x14A45522, 144, 0, 0, 0},  {0x16342AD0, 112, 0, 0, 0},
    {0x170739CF, 128, 0, 0, 0}, {0x17421900, 0, 0, 1, 0},    {0x1D8B2F59, 140, 0, 0, 0},
    {0x23D7D48F, 111, 0, 0, 0}, {0x23F4B48F, 128, 0, 0, 0},  {0x26FF3EA2, 120, 0, 0, 0},
    {0x279710DC, 112, 0, 0, 0}, {0x2B825CE1, 144, 0, 0, 0},  {0x2DC3817D, 152, 0, 0, 0},
    {0x336E2A6F, 144, 0, 0, 0}, {0x346CD5D3, 136, 0, 0, 0},  {0x37BF04D7, 120, 0, 0, 0},
    {0x390E0320, 136, 0, 0, 0}, {0x3A94FA0B, 112, 0, 0, 0},  {0x3C5AE54B, 152, 0, 0, 0},
    {0x3DEAC303, 150, 0, 0, 0}, {0x441AEAE6, 117, 0, 0, 0},  {0x459ADFA8, 128, 0, 0, 0},
    {0x4FB460CD, 144, 0, 0, 0}, {0x524A5A32, 112, 0, 0, 0},  {0x547AD451, 111, 0, 0, 0},
    {0x58507BC9, 160, 0, 0, 0}, {0x5C1D053A, 152, 0, 0, 0},  {0x5C707AC4, 114, 0, 1, 0},
    {0x5FBD9178, 136, 0, 0, 0}, {0x6055FE9B, 136, 0, 0, 0},  {0x63BB86B5, 117, 0, 0, 0},
    {0x64818FC5, 115, 0, 0, 0}, {0x6901346E, 105, 0, 0, 0},  {0x6BBD9F11, 128, 0, 0, 0},
    {0x6C6C2FEB, 120, 0, 0, 0}, {0x6CC62C06, 110, 0, 0, 0},  {0x761CCFB5, 119, 0, 0, 0},
    {0x788BED9A, 114, 0, 0, 0}, {0x7B0A41B9, 128, 0, 0, 0},  {0x7BD7B849, 170, 0, 0, 0},
    {0x7CA52798, 144, 0, 0, 0}, {0x7E5D2F1A, 120, 0, 0, 0},  {0x80CD1919, 144, 0, 0, 0},
    {0x85C5B6B4, 128, 0, 0, 0}, {0x8685F366, 144, 0, 0, 0},  {0x8B59BAC3, 120, 0, 0, 0},
    {0x8E5C2818, 136, 0, 0, 0}, {0x900C7442, 0, 0, 1, 0},    {0x9183054E, 115, 0, 0, 0},
    {0x96533999, 0, 10, 0, 0},  {0x9806CB84, 112, 0, 0, 0},  {0x9A172152, 128, 0, 0, 0},
    {0x9A2B0641, 120, 0, 0, 0}, {0xA30D8BAF, 115, 10, 1, 0}, {0xA54D9086, 114, 0, 0, 0},
    {0xA67EA466, 110, 0, 0, 0}, {0xA71C3452, 110, 0, 0, 0},  {0xA9A0D729, 136, 0, 0, 0},
    {0xAB3062CF, 110, 0, 0, 0}, {0xADE11141, 144, 0, 0, 0},  {0xAF16EE39, 112, 0, 0, 0},
    {0xB201B522, 117, 0, 0, 0}, {0xB4D554D6, 128, 0, 0, 0},  {0xB548FD2E, 152, 0, 0, 0},
    {0xB55DA544, 144, 0, 0, 0}, {0xB59A7A29, 136, 0, 0, 0},  {0xB62A7B71, 144, 0, 0, 0},
    {0xBA6BDD6A, 119, 0, 0, 0}, {0xBEA682E5, 128, 0, 0, 0},  {0xC17AE2DC, 144, 0, 0, 0},
    {0xC7A79BE2, 110, 0, 0, 0}, {0xCA26A0F1, 113, 0, 0, 0},  {0xCB106F49, 115, 0, 0, 0},
    {0xCEB65B06, 111, 0, 0, 0}, {0xCF9CF7A2, 0, 0, 0, 1},    {0xD202612B, 125, 0, 0, 0},
    {0xD21DA4F7, 105, 0, 0, 0}, {0xD852C2F7, 144, 0, 0, 0},  {0xD88D48D7, 130, 0, 0, 0},
    {0xDB564628, 105, 0, 0, 0}, {0xDEDDD5E5, 128, 0, 0, 0},  {0xE19A2473, 144, 0, 0, 0},
    {0xE3765667, 136, 0, 0, 0}, {0xE386DA54, 144, 0, 0, 0},  {0xEA76FB00, 112, 0, 0, 0},
    {0xEFFEEA40, 152, 0, 0, 0}, {0xF1081B1B, 128, 0, 0, 0},
};
static_assert(sizeof NES_TIMING / sizeof NES_TIMING[0] == 95, "95 timing keys");

// Disk games that run 117 cycles per line whatever their CRC.
constexpr uint32_t NES_DISK_117_CODES[] = {0xB24B4E4D, 0x014C4E4B, 0xC1414C4E};

// Vs. System games by PRG CRC-32, sorted by key: palette V1-V15 (0 none), input mode, Vs. PPU.
struct NesVsEntry {
    uint32_t crc;
    uint8_t palette;
    uint8_t input_mode;
    uint8_t vs_ppu;
};

constexpr NesVsEntry NES_VS_GAMES[] = {
    {0x07138C06, 1, 0, 0},  {0x0B65A917, 2, 0, 0},  {0x135ADF7C, 3, 1, 0},  {0x17AE56BE, 4, 0, 0},
    {0x1E438D52, 5, 0, 0},  {0x29155E0C, 1, 0, 0},  {0x43A357EF, 1, 0, 0},  {0x46914E3E, 5, 0, 0},
    {0x70433F2C, 6, 0, 0},  {0x70901B25, 7, 0, 0},  {0x8192C804, 8, 0, 0},  {0x86167220, 9, 0, 0},
    {0x8850924B, 6, 1, 0},  {0x8B60CC58, 8, 0, 0},  {0x8C0C2DF5, 10, 0, 1}, {0x8D15A6E6, 6, 0, 0},
    {0xCBE85490, 11, 0, 0}, {0xCC2C4B5D, 9, 0, 0},  {0xCF36261E, 12, 1, 0}, {0xD5D7EAC4, 10, 1, 0},
    {0xD99A2087, 13, 0, 0}, {0xE2C0A2BE, 4, 0, 0},  {0xE528F651, 0, 2, 0},  {0xEB2DBA63, 5, 0, 0},
    {0xEC461DB9, 14, 0, 0}, {0xFF5135A3, 15, 0, 0}, {0xFFBEF374, 2, 0, 0},
};
static_assert(sizeof NES_VS_GAMES / sizeof NES_VS_GAMES[0] == 27, "27 Vs. keys");

// Bisects the half-open range [low, high). For the 95 timing keys it probes index 47 first and
// needs at most seven probes. It returns null when the key is absent.
template <typename T, size_t N> const T* nes_find_crc(const T (&table)[N], uint32_t crc) {
    size_t low = 0;
    size_t high = N;
    while (low < high) {
        const size_t mid = (low + high) / 2;
        if (table[mid].crc == crc) return &table[mid];
        if (table[mid].crc < crc)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

// Requiring strictly rising keys also rejects duplicate keys at compile time.
template <typename T, size_t N> constexpr bool nes_sorted_by_crc(const T (&table)[N]) {
    for (size_t i = 1; i < N; ++i)
        if (table[i - 1].crc >= table[i].crc) return false;
    return true;
}
static_assert(nes_sorted_by_crc(NES_TIMING), "timing table sorted");
static_assert(nes_sorted_by_crc(NES_VS_GAMES), "Vs. table sorted");

// Battery bytes kept, clamped to the work RAM.
int nes_battery_bytes() {
    // Saves never exceed the work RAM, even when the cartridge reports a larger SRAM.
    const uint32_t size = nes_cart_sram_size();
    return static_cast<int>(size < NES_WRAM_SIZE ? size : NES_WRAM_SIZE);
}

// Frees the machine, cartridge and mapper records (each if present) and clears their pointers.
void nes_release() {
    if (nes_machine) fe_free(nes_machine);
    nes_machine = nullptr;
    nes_cart_free();
    if (nes_mapper) fe_free(nes_mapper);
    nes_mapper = nullptr;
}

} // namespace

// The pointers are cleared without being freed. The disk BIOS buffer is allocated only if it is
// null, so registering again reuses it.
void nes_register() {
    nes_machine = nullptr;
    nes_cart = nullptr;
    nes_mapper = nullptr;
    fe_register_driver(SYSTEM_NES, "nes", nes_load_image, nes_run_frame, nes_close, nes_start,
                       nes_load_state, nes_save_state);
    if (!nes_disk_bios) nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
    nes_system_files_due = true;
}

// The game database and the disk BIOS come from the base folder at the first NES load after
// registration: a game of another console never reads them.
static void nes_read_system_files() {
    if (!nes_system_files_due) return;
    nes_system_files_due = false;
    // nesdbase.dat is tried only when famicom.dat cannot be opened; an empty famicom.dat still
    // counts as loaded.
    if (!nes_db_load("famicom.dat")) nes_db_load("nesdbase.dat");
    if (nes_disk_bios) fe_read_base_file("diskrom.sys", nes_disk_bios, NES_DISK_BIOS_SIZE);
}

// The machine's input slots point into nes_input, so nes_run_frame's writes reach the machine
// without copying. This must run after the machine is allocated.
void nes_wire_inputs() {
    for (int i = 0; i < NES_INPUT_BYTES; ++i)
        nes_machine->input[i] = &nes_input[i];
}

// Every setting starts at zero, then all sound channels are enabled, with sound mode 1 and value
// 15000.
void nes_set_defaults() {
    fe_memset(&nes_settings, 0, sizeof nes_settings);
    for (uint8_t& gate : nes_settings.channel_enable)
        gate = 1;
    nes_settings.sound_mode = 1;
    nes_settings.sound_value = 15000;
}

int nes_load_image(int size, uint8_t* image) {
    // The old game is released first, and nes_release writes no battery RAM; only nes_close does.
    nes_release();
    nes_read_system_files();
    // An image too short to hold a 16-byte header is refused after the old game is gone, so a
    // failed load leaves nothing loaded.
    if (!image || size < 16) return 0;
    nes_machine = static_cast<NesMachine*>(fe_zalloc(sizeof(NesMachine)));
    nes_cart = static_cast<NesCart*>(fe_zalloc(sizeof(NesCart)));
    nes_mapper = static_cast<NesMapper*>(fe_zalloc(sizeof(NesMapper)));
    // If any allocation fails, the ones that succeeded stay until the next nes_release.
    if (!nes_machine || !nes_cart || !nes_mapper) return 0;
    // The 512x256 buffer shows a 256x224 window that starts 8 pixels in from the left and top.
    host_init_frame_desc(512, 256, &host_frame_desc, CONSOLE_NES);
    host_frame_desc.x_offset = 8;
    host_frame_desc.y_offset = 8;
    host_frame_desc.width = 256;
    host_frame_desc.height = 224;
    fe_memset(&nes_ppu, 0, sizeof nes_ppu);
    // The CPU starts from a zeroed record too (power-on then leaves S at $FD), so that a game
    // starts the same after another game as in a fresh program.
    const NesCpuContext zero_context{};
    nes_cpu_set_context(&zero_context);
    const NesCpuPending nothing_pending{};
    nes_cpu_set_pending(&nothing_pending);
    fe_memset(nes_apu_register_image, 0, sizeof nes_apu_register_image);
    fe_memset(nes_input, 0, sizeof nes_input);
    nes_wire_inputs();
    nes_set_defaults();
    return nes_init_game(size, image) ? 1 : 0;
}

int nes_init_game(int size, uint8_t* image) {
    NesMachine* m = nes_machine;
    // With the mapper null the machine counts as not set up, so start, run-frame and the state
    // calls do nothing until nes_setup_cartridge selects a mapper.
    m->mapper = nullptr;
    nes_apu_init();
    const int ok = nes_setup_cartridge(size, image);
    // The default palette is built here; nes_power_on may replace it for a Vs. System game.
    m->use_custom_palette = 0;
    nes_build_palette();
    nes_pack_palette();
    m->shift[0].count = 0;
    m->shift[1].count = 0;
    return ok;
}

int nes_setup_cartridge(int size, uint8_t* image) {
    NesMachine* m = nes_machine;
    nes_apu_init();
    m->patch_count = 0;
    // When the load fails, nothing after this point runs, and the timing fields and the mapper are
    // left unset.
    if (size <= 0 || !nes_cart_load(static_cast<uint32_t>(size), image)) return 0;
    // Defaults come first; a disk game code or a timing entry then overrides them.
    m->cycles_per_line = NES_DEFAULT_CYCLES_PER_LINE;
    m->nmi_delay = NES_DEFAULT_NMI_DELAY;
    m->midline_mode = 0;
    m->dmc_irq = 1;
    bool disk_timing = false;
    // A matching disk game code takes precedence over the timing table: it gives 117 * NES_CYCLE
    // per line and keeps the default NMI delay.
    for (uint32_t code : NES_DISK_117_CODES)
        if (nes_cart_disk_game_code() == code) disk_timing = true;
    if (disk_timing) {
        m->cycles_per_line = 117 * NES_CYCLE;
    } else if (const NesTimingEntry* t = nes_find_crc(NES_TIMING, nes_cart_prg_crc())) {
        // A zero field keeps the default. For example, {0xA30D8BAF, 115, 10, 1, 0} gives 115 *
        // NES_CYCLE per line, an NMI delay of 10 * NES_CYCLE and mid-line mode 1.
        if (t->cycles_per_line) m->cycles_per_line = t->cycles_per_line * NES_CYCLE;
        if (t->nmi_delay) m->nmi_delay = t->nmi_delay * NES_CYCLE;
        if (t->midline) m->midline_mode = 1;
        if (t->dmc_irq) m->dmc_irq = 1;
    }
    m->mapper = nesmap_select();
    if (!m->mapper) return 0;
    nes_load_battery();
    nes_power_on();
    return 1;
}

void nes_power_on() {
    NesMachine* m = nes_machine;
    if (!m) return;
    // The current battery RAM is written out before RAM is cleared and reloaded, so a restart
    // keeps what the game saved since the last load.
    nes_save_battery();
    fe_memset(m->ram, 0, sizeof m->ram);
    NesCpuContext context;
    nes_cpu_get_context(&context);
    // Every slot is cleared, then RAM goes in slot 0 ($0000-$1FFF) and work RAM in slot 3
    // ($6000-$7FFF); null slots read as zero.
    for (uint8_t*& page : context.page)
        page = nullptr;
    context.page[0] = m->ram;
    context.page[3] = m->wram;
    nes_cpu_set_context(&context);
    nes_ppu_reset();
    nes_ppu.chr_is_rom = nes_cart_chr_8k_count() != 0;
    nes_ppu.chr_ram_size = 8192;
    nes_apu_power_on();
    m->last_4017 = 0xFF;
    m->lock_4017 = 0;
    // The mapper is reset before the CPU, so the CPU reset runs with the mapper's state in place.
    if (m->mapper) m->mapper->reset();
    nes_cpu_reset();
    // Battery RAM is reloaded before the trainer is copied, so the trainer's 512 bytes overwrite
    // $7000-$71FF of the saved data.
    nes_load_battery();
    if (nes_cart_has_trainer()) fe_memcpy(m->wram + 0x1000, nes_cart_trainer(), 512);
    m->use_custom_palette = 0;
    m->input_mode = 0;
    m->vs_ppu = 0;
    m->saved_2000 = 0;
    if (const NesVsEntry* vs = nes_find_crc(NES_VS_GAMES, nes_cart_prg_crc())) {
        // The custom palette is used only when nes_vs_palette succeeds; the input mode and the Vs.
        // PPU are set from the entry either way.
        if (vs->palette && nes_vs_palette(vs->palette, m->custom_palette)) {
            m->use_custom_palette = 1;
            nes_build_palette();
            nes_pack_palette();
        }
        m->input_mode = vs->input_mode;
        m->vs_ppu = vs->vs_ppu;
    }
    m->budget = 0;
    m->done = 0;
    m->strobe = 0;
    fe_memset(m->shift, 0, sizeof m->shift);
}

void nes_load_state(StreamHandle handle) {
    // With no game set up, or when reading fails, the state is refused.
    if (!nes_machine || !nes_machine->mapper || !nes_read_state(handle, nes_machine))
        fe_state_refused();
}

void nes_save_state(StreamHandle handle) {
    if (nes_machine && nes_machine->mapper) nes_write_state(handle, nes_machine);
}

int nes_start() {
    if (!nes_machine || !nes_machine->mapper) return 0;
    nes_power_on();
    return 1;
}

int nes_run_frame() {
    if (!nes_machine || !nes_machine->mapper) return 1;
    int draw;
    // A TV system of 1 paces at 60 frames per second with NTSC timing; any other value paces at 50
    // with PAL timing. The frame is emulated even when host_pace_frame says not to draw it.
    if (nes_cart_tv_system() == 1) {
        draw = host_pace_frame(60) == 0;
        nes_frame_ntsc(draw);
    } else {
        draw = host_pace_frame(50) == 0;
        nes_frame_pal(draw);
    }
    if (draw) host_present_frame(&host_frame_desc);
    // Pad 1 is the keyboard; pads 2-4 and the extra bytes stay 0.
    const ButtonMask buttons = host_read_buttons(0, CONSOLE_NES);
    // The low 8 bits of the button mask become pad 1's byte, which the next frame reads.
    nes_input[0] = static_cast<uint8_t>(buttons & 0xFF);
    // A nonzero result asks the frontend to stop.
    return (buttons & BUTTON_QUIT) ? 1 : 0;
}

void nes_close() {
    // A game that was set up keeps its battery RAM also when it ends between power-ons.
    if (nes_machine && nes_machine->mapper && nes_cart) nes_save_battery();
    nes_release();
}

void nes_load_battery() {
    NesMachine* m = nes_machine;
    // Work RAM is zeroed first, so a game without a battery, or one with no save file, starts from
    // zeros.
    fe_memset(m->wram, 0, sizeof m->wram);
    if (nes_cart_has_battery()) fe_load_save(fe_sram_path(), m->wram, nes_battery_bytes());
}

void nes_save_battery() {
    NesMachine* m = nes_machine;
    if (!nes_cart_has_battery()) return;
    // Work RAM that is all zero is not written, so an existing save file is never overwritten with
    // blanks.
    bool used = false;
    for (uint8_t byte : m->wram)
        if (byte) {
            used = true;
            break;
        }
    if (used) fe_write_sram(m->wram, nes_battery_bytes());
}

int nes_test_report(uint8_t* status, char* text, int size) {
    if (!nes_machine || size <= 0) return 0;
    const uint8_t* w = nes_machine->wram;
    // A report needs work-RAM bytes 1-3 ($6001-$6003) to be DE B0 61. Byte 0 holds the status, and
    // the text starts at byte 4.
    if (w[1] != 0xDE || w[2] != 0xB0 || w[3] != 0x61) return 0;
    *status = w[0];
    int n = 0;
    // Copying stops at a zero byte, at the end of the 8 KB work RAM, or at size - 1 characters,
    // and the text is always terminated.
    for (int i = 4; i < 0x2000 && w[i] && n < size - 1; ++i)
        text[n++] = static_cast<char>(w[i]);
    text[n] = 0;
    return 1;
}

void nes_runner_report(NesRunnerEmit emit) {
    // The escaped buffer is twice the size of the text buffer because each newline becomes two
    // characters.
    static char text[0x2000];
    static char escaped[2 * 0x2000];
    uint8_t status = 0;
    if (!emit || !nes_test_report(&status, text, sizeof text)) return;
    char number[4];
    int n = 0;
    // The status is written in decimal without leading zeros: 7 gives "7", 42 gives "42" and 200
    // gives "200".
    if (status >= 100) number[n++] = static_cast<char>('0' + status / 100);
    if (status >= 10) number[n++] = static_cast<char>('0' + status / 10 % 10);
    number[n++] = static_cast<char>('0' + status % 10);
    number[n] = 0;
    int out = 0;
    for (const char* p = text; *p; ++p) {
        // Each LF becomes a backslash followed by n, and CR characters are dropped, so each value
        // is emitted as a single line.
        if (*p == '\n') {
            escaped[out++] = '\\';
            escaped[out++] = 'n';
        } else if (*p != '\r') {
            escaped[out++] = *p;
        }
    }
    escaped[out] = 0;
    emit("nes_status", number);
    emit("nes_text", escaped);
}
