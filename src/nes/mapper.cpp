// The NES mapper framework: hook defaults, ROM geometry, the bank-switch operations and board
// selection.
#include "nes/mapper.h"

#include <algorithm>

#include "frontend/util.h"
#include "nes/boards/discrete.h"
#include "nes/boards/mmc5.h"
#include "nes/boards/sound_boards.h"
#include "nes/boards/vrc.h"
#include "nes/boards/fds.h"
#include "nes/boards/nsf.h"
#include "nes/boards/mmc3.h"
#include "nes/boards/chr_latch.h"
#include "nes/boards/latch_table.h"
#include "nes/boards/mmc1.h"
#include "nes/boards/irq_boards.h"
#include "nes/boards/multicart.h"
#include "nes/boards/unif_boards.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/nes.h"
#include "nes/ppu.h"

// Null until the load operation supplies a record; nesmap_reset_record then does nothing and
// nesmap_select returns null, while the static helpers below dereference it without checking.
NesMapper* nes_mapper = nullptr;

// Board table by iNES mapper number (sorted). Each row names the board's install and, for the
// boards whose registers travel in state files, the save, load and restore of its board bytes.
// A null install is a board not built yet; 184 takes the same install as 122.
// clang-format off
constexpr NesMapBoardEntry nesmap_ines_boards[NESMAP_INES_BOARD_COUNT] = {
    {0, nesmap_install_000},
    {1, nesmap_install_001, {nesmap001_save_state, nesmap001_load_state, fe_nop}}, // restored after the trailer
    {2, nesmap_install_002},
    {3, nesmap_install_003},
    {4, nesmap_install_004, {nesmap004_save_state, nesmap004_load_state, nesmap004_restore_state}},
    {5, nesmap_install_005, {nesmap005_save_state, nesmap005_load_state, nesmap005_restore_state}},
    {6, nesmap_install_006, {nesmap006_save_state, nesmap006_load_state, fe_nop}},
    {7, nesmap_install_007},
    {8, nesmap_install_008},
    {9, nesmap_install_009, {nesmap009_save_state, nesmap009_load_state, nesmap009_restore_state}},
    {10, nesmap_install_010, {nesmap009_save_state, nesmap009_load_state, nesmap009_restore_state}},
    {11, nesmap_install_011},
    // The NSF player keeps no board bytes; its CPU pages are its own memory, which no page number
    // of the file can name, so a load points $6000-$FFFF back at them.
    {12, nes_nsf_install, {fe_nop_hook<uint8_t*>, fe_nop_hook<const uint8_t*>, nes_nsf_sync_pages}},
    {13, nesmap_install_013, {nesmap013_save_state, nesmap013_load_state, nesmap013_restore_state}},
    {15, nesmap_install_015},
    {16, nesmap_install_016, {nesmap016_save_state, nesmap016_load_state, fe_nop}},
    {17, nesmap_install_017, {nesmap017_save_state, nesmap017_load_state, fe_nop}},
    {18, nesmap_install_018, {nesmap018_save_state, nesmap018_load_state, nesmap018_restore_state}},
    {19, nesmap_install_019, {nesmap019_save_state, nesmap019_load_state, fe_nop}},
    {20, nes_fds_install, {nes_fds_save_board, nes_fds_load_board, nes_fds_sync_pages}},
    {21, nesmap_install_021, {nesmap021_save_state, nesmap021_load_state, nesmap023_restore_state}},
    {22, nesmap_install_022},
    {23, nesmap_install_023, {nesmap021_save_state, nesmap021_load_state, nesmap023_restore_state}},
    {24, nesmap_install_024, {nesmap024_save_state, nesmap024_load_state, fe_nop}},
    {25, nesmap_install_025, {nesmap025_save_state, nesmap025_load_state, nesmap025_restore_state}},
    {26, nesmap_install_026, {nesmap024_save_state, nesmap024_load_state, fe_nop}},
    {32, nesmap_install_032, {nesmap032_save_state, nesmap032_load_state, fe_nop}},
    {33, nesmap_install_033, {nesmap033_save_state, nesmap033_load_state, fe_nop}},
    {34, nesmap_install_034},
    {40, nesmap_install_040, {nesmap040_save_state, nesmap040_load_state, fe_nop}},
    {41, nesmap_install_041, {nesmap041_save_state, nesmap041_load_state, fe_nop}},
    {42, nesmap_install_042, {nesmap042_save_state, nesmap042_load_state, fe_nop}},
    {43, nesmap_install_043, {nesmap043_save_state, nesmap043_load_state, fe_nop}},
    {44, nesmap_install_044},
    {45, nesmap_install_045},
    {46, nesmap_install_046, {nesmap046_save_state, nesmap046_load_state, fe_nop}},
    {47, nesmap_install_047},
    {48, nesmap_install_048, {nesmap048_save_state, nesmap048_load_state, fe_nop}},
    {49, nesmap_install_049, {nesmap049_save_state, nesmap049_load_state, nesmap049_restore_state}},
    {50, nesmap_install_050, {nesmap050_save_state, nesmap050_load_state, fe_nop}},
    {51, nesmap_install_051, {nesmap051_save_state, nesmap051_load_state, nesmap051_restore_state}},
    {52, nesmap_install_052},
    {57, nesmap_install_057, {nesmap057_save_state, nesmap057_load_state, fe_nop}},
    {58, nesmap_install_058},
    {60, nesmap_install_060},
    {62, nesmap_install_062},
    {64, nesmap_install_064, {nesmap064_save_state, nesmap064_load_state, fe_nop}},
    {65, nesmap_install_065, {nesmap065_save_state, nesmap065_load_state, fe_nop}},
    {66, nesmap_install_066},
    {67, nesmap_install_067, {nesmap067_save_state, nesmap067_load_state, fe_nop}},
    {68, nesmap_install_068, {nesmap068_save_state, nesmap068_load_state, nesmap068_restore_state}},
    {69, nesmap_install_069, {nesmap069_save_state, nesmap069_load_state, fe_nop}},
    {70, nesmap_install_070},
    {71, nesmap_install_071},
    {72, nesmap_install_072},
    {73, nesmap_install_073, {nesmap073_save_state, nesmap073_load_state, fe_nop}},
    {74, nesmap_install_074},
    {75, nesmap_install_075, {nesmap075_save_state, nesmap075_load_state, fe_nop}},
    {76, nesmap_install_076, {nesmap076_save_state, nesmap076_load_state, fe_nop}},
    {77, nesmap_install_077},
    {78, nesmap_install_078},
    {79, nesmap_install_079},
    {80, nesmap_install_080},
    {82, nesmap_install_082, {nesmap082_save_state, nesmap082_load_state, fe_nop}},
    {83, nesmap_install_083, {nesmap083_save_state, nesmap083_load_state, fe_nop}},
    {85, nesmap_install_085, {nesmap024_save_state, nesmap024_load_state, fe_nop}},
    {86, nesmap_install_086},
    {87, nesmap_install_087},
    {88, nesmap_install_088, {nesmap076_save_state, nesmap076_load_state, fe_nop}},
    {89, nesmap_install_089},
    {90, nesmap_install_090},
    {91, nesmap_install_091, {nesmap091_save_state, nesmap091_load_state, fe_nop}},
    {92, nesmap_install_092},
    {93, nesmap_install_093},
    {94, nesmap_install_094},
    {95, nesmap_install_095, {nesmap076_save_state, nesmap076_load_state, nesmap095_restore_state}},
    {96, nesmap_install_096, {nesmap096_save_state, nesmap096_load_state, fe_nop}},
    {97, nesmap_install_097},
    {99, nesmap_install_099},
    {100, nesmap_install_100},
    {101, nesmap_install_101},
    {105, nesmap_install_105, {nesmap105_save_state, nesmap105_load_state, fe_nop}},
    {112, nesmap_install_112},
    {113, nesmap_install_113},
    {114, nesmap_install_114},
    {115, nesmap_install_115},
    {117, nesmap_install_117, {nesmap117_save_state, nesmap117_load_state, fe_nop}},
    {118, nesmap_install_118},
    {119, nesmap_install_119},
    {122, nesmap_install_122},
    {140, nesmap_install_140},
    {151, nesmap_install_151},
    {160, nesmap_install_160, {nesmap160_save_state, nesmap160_load_state, fe_nop}},
    {180, nesmap_install_180},
    {181, nesmap_install_181},
    {182, nesmap_install_182, {nesmap182_save_state, nesmap182_load_state, fe_nop}},
    {183, nesmap_install_183},
    {184, nesmap_install_122},
    {185, nesmap_install_185},
    {187, nesmap_install_187},
    {188, nesmap_install_188},
    {189, nesmap_install_189, {nesmap189_save_state, nesmap189_load_state, fe_nop}},
    {222, nesmap_install_222},
    {225, nesmap_install_225},
    {226, nesmap_install_226, {nesmap226_save_state, nesmap226_load_state, fe_nop}},
    {227, nesmap_install_227},
    {228, nesmap_install_228},
    {229, nesmap_install_229},
    {230, nesmap_install_230, {nesmap230_save_state, nesmap230_load_state, fe_nop}},
    {231, nesmap_install_231},
    {232, nesmap_install_232, {nesmap232_save_state, nesmap232_load_state, fe_nop}},
    {233, nesmap_install_233},
    {234, nesmap_install_234, {nesmap234_save_state, nesmap234_load_state, fe_nop}},
    {235, nesmap_install_235},
    {236, nesmap_install_236, {nesmap236_save_state, nesmap236_load_state, fe_nop}},
    {237, nesmap_install_237},
    {240, nesmap_install_240},
    {241, nesmap_install_241},
    {242, nesmap_install_242},
    {243, nesmap_install_243, {nesmap243_save_state, nesmap243_load_state, fe_nop}},
    {244, nesmap_install_244},
    {245, nesmap_install_245},
    {246, nesmap_install_246},
    {248, nesmap_install_248},
    {249, nesmap_install_249},
    {250, nesmap_install_250},
    {251, nesmap_install_251},
    {252, nesmap_install_252},
    {254, nesmap_install_254},
    {255, nesmap_install_255, {nesmap255_save_state, nesmap255_load_state, fe_nop}},
};
// clang-format on

// UNIF boards by the loader's index: 1 "BMC-NovelDiamond9999999", 2 "BTL-MARIO1-MALEE",
// 3 "BMC-Supervision16in1", 4 "BMC-Super24in1".
constexpr NesMapBoardEntry nesmap_unif_boards[NESMAP_UNIF_BOARD_COUNT] = {
    {1, nesmap_install_unif_novel_diamond},
    {2, nesmap_install_unif_mario1_malee},
    {3, nesmap_install_unif_supervision16},
    {4, nesmap_install_unif_super24},
};

namespace {

// One CPU slot's size. apply_patches finds an address's slot as address >> 13 and its offset as
// address & $1FFF, which only holds for 8 KB slots.
constexpr uint32_t PRG_PAGE = 8192;
// One PPU slot's size. It scales CHR ROM pages, CHR RAM pages and nametable RAM pages alike.
constexpr uint32_t CHR_PAGE = 1024;
// set_ppu_page_ram wraps CHR RAM page numbers modulo this count, so page 33 maps the same 1 KB as
// page 1.
constexpr uint32_t CHR_RAM_PAGES = 32;

// The PRG data of a masked, in-range page; null when the page lies past the ROM.
uint8_t* prg_page(uint32_t page) {
    const NesMapper& m = *nes_mapper;
    uint32_t p = page & m.prg_8k_mask;
    // With no PRG the count is 0 and the mask $FFFF, so every page fails here; the pointer test
    // also covers a count without data.
    if (p >= m.prg_8k_count || !m.prg_rom) return nullptr;
    return m.prg_rom + static_cast<size_t>(p) * PRG_PAGE;
}

// The CHR ROM data of a masked, in-range page; null without CHR ROM or past it.
uint8_t* chr_page(uint32_t page) {
    const NesMapper& m = *nes_mapper;
    uint32_t p = page & m.chr_1k_mask;
    if (p >= m.chr_1k_count || !m.chr_rom) return nullptr;
    return m.chr_rom + static_cast<size_t>(p) * CHR_PAGE;
}

// Replaces CPU page slots first..first+n-1 through the CPU context.
void set_cpu_slots(uint32_t first, uint8_t* const* pages, uint32_t n) {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    for (uint32_t i = 0; i < n; i++)
        ctx.page[first + i] = pages[i];
    nes_cpu_set_context(&ctx);
}

// All-or-nothing PRG switch of n consecutive CPU slots.
void set_prg_run(uint32_t first, const uint32_t* pages, uint32_t n) {
    uint8_t* p[5];
    for (uint32_t i = 0; i < n; i++) {
        p[i] = prg_page(pages[i]);
        if (!p[i]) return;
    }
    set_cpu_slots(first, p, n);
}

// Slots past 7 and pages past the ROM are both ignored silently.
void set_prg_one(uint32_t page, uint32_t slot) {
    if (slot > 7) return;
    uint8_t* p = prg_page(page);
    if (p) set_cpu_slots(slot, &p, 1);
}

// The slot is not range-checked here. Only set_chr_slot calls this, with slots 0-7.
void set_chr_one(uint32_t page, uint32_t slot) {
    uint8_t* p = chr_page(page);
    if (!p) return;
    nes_ppu.page[slot] = p;
    nes_ppu.page_is_rom[slot] = 1;
}

template <uint32_t SLOT> void set_chr_slot(uint32_t page) {
    set_chr_one(page, SLOT);
}
// Maps CHR ROM into a nametable slot (8-11) but leaves page_is_rom alone. That flag is only kept
// for pattern slots, as nesmap_set_ppu_page_rom also shows.
template <uint32_t SLOT> void set_nt_rom(uint32_t page) {
    uint8_t* p = chr_page(page);
    if (p) nes_ppu.page[SLOT] = p;
}

// Requires strictly increasing keys, which also rules out duplicates. nesmap_find_board's binary
// search depends on that to land on the single matching entry.
constexpr bool sorted_by_key(const NesMapBoardEntry* t, size_t n) {
    for (size_t i = 1; i < n; i++)
        if (t[i - 1].key >= t[i].key) return false;
    return true;
}
static_assert(sorted_by_key(nesmap_ines_boards, NESMAP_INES_BOARD_COUNT),
              "board table must be sorted");
static_assert(sorted_by_key(nesmap_unif_boards, NESMAP_UNIF_BOARD_COUNT),
              "board table must be sorted");

// Set by nesmap_refuse_install while a board installs.
bool nesmap_install_refused = false;

// Returns null both for an absent key and for a row whose install is null. nesmap_select treats
// the two cases alike.
NesMapInstall find_install(const NesMapBoardEntry* table, size_t n, uint32_t key) {
    const NesMapBoardEntry* e = nesmap_find_board(table, n, key);
    return e ? e->install : nullptr;
}

} // namespace

// Binary search by key. For key 14 in the iNES table, lower_bound stops at the row for 15; the key
// does not match, so the result is null.
const NesMapBoardEntry* nesmap_find_board(const NesMapBoardEntry* table, size_t n, uint32_t key) {
    const NesMapBoardEntry* end = table + n;
    const NesMapBoardEntry* e = std::lower_bound(
        table, end, key, [](const NesMapBoardEntry& a, uint32_t k) { return a.key < k; });
    if (e == end || e->key != key) return nullptr;
    return e;
}

void nesmap_refuse_install() {
    nesmap_install_refused = true;
}

// Yields the high byte of the address, so a read of $5123 returns $51.
uint8_t nesmap_default_read_expansion(uint32_t address) {
    return static_cast<uint8_t>(address >> 8);
}

// Shifts the mask right once for each leading zero bit of count - 1 within bits 15-0. For count
// 12, last is 11 (bit 3 highest), giving twelve shifts and mask 15. For count 8, last is 7, giving
// mask 7. For count 1, last is 0, giving sixteen shifts and mask 0. Counts above 65,536 also give
// $FFFF.
uint32_t nesmap_page_mask(uint32_t count) {
    uint32_t mask = 0xFFFF;
    uint32_t last = count - 1; // wraps for 0: every bit set, mask $FFFF
    for (int b = 15; b >= 0; b--) {
        if (last & (1u << b)) break;
        mask >>= 1;
    }
    return mask;
}

// The memset wipes every hook, the geometry and the whole board-state area, so boards always
// install onto zeroed state. The defaults must be stored after it, or the hooks would be null.
void nesmap_reset_record() {
    if (!nes_mapper) return;
    NesMapper& m = *nes_mapper;
    fe_memset(&m, 0, static_cast<int>(sizeof(NesMapper)));

    uint32_t prg_pages = 0;
    uint32_t chr_units = 0;
    // The UNIF test comes first. For iNES images unif_prg_16k_count stays at the 0 the memset
    // left.
    if (nes_cart && nes_cart_unif_board()) {
        m.unif_prg_16k_count = nes_cart_unif_prg_16k_count();
        prg_pages = 2 * m.unif_prg_16k_count;
        chr_units = nes_cart_unif_chr_8k_count();
    } else if (nes_cart) {
        prg_pages = 2 * nes_cart_prg_16k_count();
        chr_units = nes_cart_chr_8k_count();
    }
    if (nes_cart) {
        // No page may lie past the data areas, whatever the header claims.
        m.prg_8k_count = std::min(prg_pages, nes_cart_prg_bytes() / PRG_PAGE);
        m.chr_1k_count = std::min(8 * chr_units, nes_cart_chr_bytes() / CHR_PAGE);
        m.prg_rom = nes_cart_prg_data();
        m.chr_rom = nes_cart_chr_data();
    }
    // Computed from the clipped counts. Without a cartridge both counts are 0, the masks are $FFFF
    // and the data pointers are null, so every ROM switch does nothing.
    m.prg_8k_mask = nesmap_page_mask(m.prg_8k_count);
    m.chr_1k_mask = nesmap_page_mask(m.chr_1k_count);

    // After this point every hook slot holds a callable function of its exact type. A board
    // replaces only the hooks it needs.
    m.reset = fe_nop;
    m.read_expansion = nesmap_default_read_expansion;
    m.io_write_notify = fe_nop_hook<uint32_t, uint8_t>;
    m.write_rom = fe_nop_hook<uint32_t, uint8_t>;
    m.write_expansion = fe_nop_hook<uint32_t, uint8_t>;
    m.write_sram = fe_nop_hook<uint32_t, uint8_t>;
    m.read_notify = fe_nop_hook<uint32_t>;
    m.scanline = fe_nop_hook<uint32_t>;
    m.vblank_start = fe_nop;
    m.ppu_tile_latch = fe_nop_hook<uint32_t>;
    m.nt_attribute = nesmap_return_zero<uint32_t, uint32_t>;
    m.ppu_address = fe_nop_hook<uint32_t>;
    m.disk_side_count = nesmap_return_zero<>;
    m.disk_side_get = nesmap_return_zero<>;
    m.disk_side_set = fe_nop_hook<uint8_t>;
    m.disk_image = fe_return_zero<uint8_t*>;
    m.disk_take_dirty = nesmap_return_zero<>;
    m.barcode_input = fe_nop_hook<uint32_t>;

    // The bank-switch operations are reached through the record, so boards call them via
    // nes_mapper rather than by name.
    m.set_prg_x4 = nesmap_set_prg_x4;
    m.set_prg_8000 = nesmap_set_prg_8000;
    m.set_prg_a000 = nesmap_set_prg_a000;
    m.set_prg_c000 = nesmap_set_prg_c000;
    m.set_prg_e000 = nesmap_set_prg_e000;
    m.set_prg_page = nesmap_set_prg_page;
    m.set_ppu_page_rom = nesmap_set_ppu_page_rom;
    m.set_prg_x5 = nesmap_set_prg_x5;
    m.set_prg_6000 = nesmap_set_prg_6000;
    m.set_chr_x8 = nesmap_set_chr_x8;
    m.set_chr_0 = nesmap_set_chr_0;
    m.set_chr_1 = nesmap_set_chr_1;
    m.set_chr_2 = nesmap_set_chr_2;
    m.set_chr_3 = nesmap_set_chr_3;
    m.set_chr_4 = nesmap_set_chr_4;
    m.set_chr_5 = nesmap_set_chr_5;
    m.set_chr_6 = nesmap_set_chr_6;
    m.set_chr_7 = nesmap_set_chr_7;
    m.set_nt_rom_0 = nesmap_set_nt_rom_0;
    m.set_nt_rom_1 = nesmap_set_nt_rom_1;
    m.set_nt_rom_2 = nesmap_set_nt_rom_2;
    m.set_nt_rom_3 = nesmap_set_nt_rom_3;
    m.set_ppu_page_ram = nesmap_set_ppu_page_ram;
    m.set_nt_pages = nesmap_set_nt_pages;
    m.set_mirroring = nesmap_set_mirroring;
    m.apply_patches = nesmap_apply_patches;
}

// Runs in a fixed order: reset the record, look up the board, clear the refusal flag, install,
// then check the flag. On any failure the record is still reset, so it holds only the defaults and
// the geometry.
NesMapper* nesmap_select() {
    if (!nes_mapper || !nes_cart) return nullptr;
    nesmap_reset_record();
    NesMapInstall install;
    if (nes_cart_unif_board())
        install = find_install(nesmap_unif_boards, NESMAP_UNIF_BOARD_COUNT, nes_cart_unif_board());
    else
        install = find_install(nesmap_ines_boards, NESMAP_INES_BOARD_COUNT, nes_cart_mapper());
    // Covers a UNIF index or mapper number missing from its table, as well as a row with a null
    // install.
    if (!install) return nullptr;
    nesmap_install_refused = false;
    install();
    if (nesmap_install_refused) return nullptr;
    return nes_mapper;
}

// Maps $8000-$FFFF (slots 4-7) all at once. Patches are re-applied because they write into
// whichever ROM page now sits at their address.
void nesmap_set_prg_x4(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
    const uint32_t pages[4] = {p0, p1, p2, p3};
    set_prg_run(4, pages, 4);
    nesmap_apply_patches();
}

// The four fixed-window setters differ only in their slot: $8000 is 4, $A000 is 5, $C000 is 6,
// $E000 is 7.
void nesmap_set_prg_8000(uint32_t page) {
    set_prg_one(page, 4);
    nesmap_apply_patches();
}

void nesmap_set_prg_a000(uint32_t page) {
    set_prg_one(page, 5);
    nesmap_apply_patches();
}

void nesmap_set_prg_c000(uint32_t page) {
    set_prg_one(page, 6);
    nesmap_apply_patches();
}

void nesmap_set_prg_e000(uint32_t page) {
    set_prg_one(page, 7);
    nesmap_apply_patches();
}

// The slot is range-checked by set_prg_one, so values above 7 do nothing; patches still run either
// way.
void nesmap_set_prg_page(uint32_t page, uint32_t slot) {
    set_prg_one(page, slot);
    nesmap_apply_patches();
}

// Maps $6000-$FFFF (slots 3-7) all at once, with the same all-or-nothing rule.
void nesmap_set_prg_x5(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
    const uint32_t pages[5] = {p0, p1, p2, p3, p4};
    set_prg_run(3, pages, 5);
    nesmap_apply_patches();
}

// No patch pass follows. Patch addresses always fall in $8000-$FFFF, so slot 3 never holds a
// patched byte.
void nesmap_set_prg_6000(uint32_t page) {
    set_prg_one(page, 3);
}

// Slots at or past NES_PPU_PAGES and pages past the CHR ROM leave the mapping unchanged.
void nesmap_set_ppu_page_rom(uint32_t page, uint32_t slot) {
    if (slot >= static_cast<uint32_t>(NES_PPU_PAGES)) return;
    uint8_t* p = chr_page(page);
    if (!p) return;
    nes_ppu.page[slot] = p;
    // A pattern slot that now shows ROM is flagged so, whatever the board did before.
    if (slot < static_cast<uint32_t>(NES_PPU_PATTERN_PAGES)) nes_ppu.page_is_rom[slot] = 1;
}

// All eight pages are resolved before any slot changes, so one bad page keeps the whole pattern
// area as it was.
void nesmap_set_chr_x8(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                       uint32_t p6, uint32_t p7) {
    const uint32_t pages[8] = {p0, p1, p2, p3, p4, p5, p6, p7};
    uint8_t* p[8];
    for (int i = 0; i < 8; i++) {
        p[i] = chr_page(pages[i]);
        if (!p[i]) return;
    }
    for (int i = 0; i < 8; i++) {
        nes_ppu.page[i] = p[i];
        nes_ppu.page_is_rom[i] = 1;
    }
}

// Each of set_chr_0 to set_chr_7 maps one 1 KB pattern slot with the ROM flag set. A bad page
// leaves that slot alone.
void nesmap_set_chr_0(uint32_t page) {
    set_chr_slot<0>(page);
}
void nesmap_set_chr_1(uint32_t page) {
    set_chr_slot<1>(page);
}
void nesmap_set_chr_2(uint32_t page) {
    set_chr_slot<2>(page);
}
void nesmap_set_chr_3(uint32_t page) {
    set_chr_slot<3>(page);
}
void nesmap_set_chr_4(uint32_t page) {
    set_chr_slot<4>(page);
}
void nesmap_set_chr_5(uint32_t page) {
    set_chr_slot<5>(page);
}
void nesmap_set_chr_6(uint32_t page) {
    set_chr_slot<6>(page);
}
void nesmap_set_chr_7(uint32_t page) {
    set_chr_slot<7>(page);
}
// set_nt_rom_0 to set_nt_rom_3 put CHR ROM into nametable slots 8-11.
void nesmap_set_nt_rom_0(uint32_t page) {
    set_nt_rom<8>(page);
}
void nesmap_set_nt_rom_1(uint32_t page) {
    set_nt_rom<9>(page);
}
void nesmap_set_nt_rom_2(uint32_t page) {
    set_nt_rom<10>(page);
}
void nesmap_set_nt_rom_3(uint32_t page) {
    set_nt_rom<11>(page);
}

// Takes the slot first and the page second, the reverse of nesmap_set_ppu_page_rom. A pattern slot
// gets a CHR RAM page and loses its ROM flag. A nametable slot gets one of the four 1 KB nametable
// RAM pages (page & 3). Slots beyond those are ignored.
void nesmap_set_ppu_page_ram(uint32_t slot, uint32_t page) {
    if (slot < static_cast<uint32_t>(NES_PPU_PATTERN_PAGES)) {
        nes_ppu.page[slot] = nes_ppu.chr_ram.data() + (page % CHR_RAM_PAGES) * CHR_PAGE;
        nes_ppu.page_is_rom[slot] = 0;
    } else if (slot < static_cast<uint32_t>(NES_PPU_PAGES)) {
        nes_ppu.page[slot] = nes_ppu.nt_ram.data() + (page & 3) * CHR_PAGE;
    }
}

// Each argument keeps only its low two bits, so 5 selects nametable page 1.
void nesmap_set_nt_pages(uint32_t n0, uint32_t n1, uint32_t n2, uint32_t n3) {
    nes_ppu_set_nametables(static_cast<int>(n0 & 3), static_cast<int>(n1 & 3),
                           static_cast<int>(n2 & 3), static_cast<int>(n3 & 3));
}

// Types 0 and 1 pass through unchanged; every larger value becomes 2.
void nesmap_set_mirroring(uint32_t type) {
    nes_ppu_set_mirroring(type <= 1 ? static_cast<int>(type) : 2);
}

// Each patch word packs an address in bits 16-30, which are always forced into $8000-$FFFF. Bits
// 8-15 hold a compare byte, bits 0-7 the new byte, and bit 31 requests the compare. For $12345678
// the value $78 goes to $9234 (slot 4, offset $1234) unconditionally. For $92345678 it goes to the
// same address only where that byte is $56. The write lands in the mapped page's memory itself.
void nesmap_apply_patches() {
    if (!nes_machine || nes_machine->patch_count == 0) return;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    for (uint32_t i = 0; i < nes_machine->patch_count; i++) {
        uint32_t c = nes_machine->patches[i];
        uint32_t a = ((c >> 16) & 0x7FFF) | 0x8000;
        uint8_t* page = ctx.page[a >> 13];
        // A slot with no page mapped is skipped rather than written through.
        if (!page) continue;
        uint8_t* byte = page + (a & 0x1FFF);
        if (!(c & 0x80000000u) || *byte == ((c >> 8) & 0xFF)) *byte = static_cast<uint8_t>(c);
    }
}
