// The NES mapper record: the hook slots that the bus, the frame loop and the PPU call, the
// cartridge's ROM geometry, the bank-switch operations that boards call, and the board-state area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Hook slot types: one function type per slot, each default a body of exactly that type.
using NesMapperResetHook = void (*)();
using NesMapperReadHook = uint8_t (*)(uint32_t address);
using NesMapperWriteHook = void (*)(uint32_t address, uint8_t value);
using NesMapperNotifyHook = void (*)(uint32_t address);
using NesMapperScanlineHook = void (*)(uint32_t line);
using NesMapperTileLatchHook = void (*)(uint32_t pattern_address);
using NesMapperAttributeHook = uint8_t (*)(uint32_t mode, uint32_t offset);
using NesMapperByteHook = uint8_t (*)();
using NesMapperSideSetHook = void (*)(uint8_t side);
using NesMapperDiskImageHook = uint8_t* (*)();
using NesMapperBarcodeHook = void (*)(uint32_t number);

// Bank-switch operation types. PRG pages are 8 KB, CHR pages 1 KB, both counted from the start of
// the cartridge's PRG or CHR data.
using NesMapPrgX4Op = void (*)(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3);
using NesMapPageOp = void (*)(uint32_t page);
using NesMapPageSlotOp = void (*)(uint32_t page, uint32_t slot);
using NesMapPrgX5Op = void (*)(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);
using NesMapChrX8Op = void (*)(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4,
                               uint32_t p5, uint32_t p6, uint32_t p7);
using NesMapSlotPageOp = void (*)(uint32_t slot, uint32_t page);
using NesMapNtPagesOp = void (*)(uint32_t n0, uint32_t n1, uint32_t n2, uint32_t n3);
using NesMapMirroringOp = void (*)(uint32_t type);
using NesMapPlainOp = void (*)();

// Board-state area: large enough for the disk drive (8 KB BIOS copy, four 65,500-byte sides and
// its drive registers); the NSF player keeps five 8 KB RAM pages here.
constexpr size_t NES_BOARD_STATE_BYTES = 8192 + 4 * 65500 + 4096;

struct NesMapper {
    // Hook slots 0-17.
    NesMapperResetHook reset;
    NesMapperReadHook read_expansion;
    NesMapperWriteHook io_write_notify;
    NesMapperWriteHook write_rom;
    NesMapperWriteHook write_expansion;
    NesMapperWriteHook write_sram;
    NesMapperNotifyHook read_notify;
    NesMapperScanlineHook scanline;
    NesMapperResetHook vblank_start;
    NesMapperTileLatchHook ppu_tile_latch;
    NesMapperAttributeHook nt_attribute;
    NesMapperNotifyHook ppu_address;
    NesMapperByteHook disk_side_count;
    NesMapperByteHook disk_side_get;
    NesMapperSideSetHook disk_side_set;
    NesMapperDiskImageHook disk_image;
    NesMapperByteHook disk_take_dirty;
    NesMapperBarcodeHook barcode_input;

    // ROM geometry.
    uint32_t unif_prg_16k_count; // UNIF images: PRG in 16 KB units; 0 otherwise
    uint32_t prg_8k_count;       // 8 KB PRG pages (never more than the PRG data holds)
    uint32_t chr_1k_count;       // 1 KB CHR ROM pages; 0: the cartridge has CHR RAM
    uint8_t* prg_rom;
    uint8_t* chr_rom;
    uint32_t prg_8k_mask; // (smallest power of two >= count) - 1; 0 for one page; $FFFF for none
    uint32_t chr_1k_mask;

    // Bank-switch operations, in this order.
    NesMapPrgX4Op set_prg_x4;
    NesMapPageOp set_prg_8000;
    NesMapPageOp set_prg_a000;
    NesMapPageOp set_prg_c000;
    NesMapPageOp set_prg_e000;
    NesMapPageSlotOp set_prg_page;     // page, CPU slot 0-7
    NesMapPageSlotOp set_ppu_page_rom; // page, PPU slot 0-11
    NesMapPrgX5Op set_prg_x5;
    NesMapPageOp set_prg_6000;
    NesMapChrX8Op set_chr_x8;
    NesMapPageOp set_chr_0;
    NesMapPageOp set_chr_1;
    NesMapPageOp set_chr_2;
    NesMapPageOp set_chr_3;
    NesMapPageOp set_chr_4;
    NesMapPageOp set_chr_5;
    NesMapPageOp set_chr_6;
    NesMapPageOp set_chr_7;
    NesMapPageOp set_nt_rom_0;
    NesMapPageOp set_nt_rom_1;
    NesMapPageOp set_nt_rom_2;
    NesMapPageOp set_nt_rom_3;
    NesMapSlotPageOp set_ppu_page_ram; // PPU slot, page
    NesMapNtPagesOp set_nt_pages;
    NesMapMirroringOp set_mirroring;
    NesMapPlainOp apply_patches;

    // Owned by the installed board; zero at install.
    alignas(16) uint8_t board_state[NES_BOARD_STATE_BYTES];
};

// The selected record (allocated zero-filled by the NES load operation, freed at close).
extern NesMapper* nes_mapper;

// A board's view of the board-state area as its own plain record.
template <typename T> T* nesmap_board_state() {
    static_assert(sizeof(T) <= NES_BOARD_STATE_BYTES, "board state does not fit");
    static_assert(alignof(T) <= 16, "board state alignment");
    return std::launder(reinterpret_cast<T*>(nes_mapper->board_state));
}

// Defaults of the hook slots.
uint8_t nesmap_default_read_expansion(uint32_t address); // the address's high byte
template <typename... Args> uint8_t nesmap_return_zero(Args...) {
    return 0;
}

// Clears nes_mapper, sets the geometry from the cartridge and stores every default.
void nesmap_reset_record();
// Resets the record and installs the cartridge's board; null when no board exists for it.
NesMapper* nesmap_select();
// Called by an install function that finds the cartridge unfit for its board (a disk image with
// no disk BIOS, an iNES file that names the NSF player's number): nesmap_select returns null.
void nesmap_refuse_install();
// The page mask for a page count: (smallest power of two >= count) - 1; $FFFF for 0.
uint32_t nesmap_page_mask(uint32_t count);

// Offset of the n bytes at p within the size bytes at base; -1 unless they lie wholly there.
inline int64_t nesmap_offset_in(const uint8_t* p, const uint8_t* base, uint64_t size,
                                uint64_t n = 1) {
    if (!p || !base) return -1;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    if (a < b || a - b > size || size - (a - b) < n) return -1;
    return static_cast<int64_t>(a - b);
}

// The page (unit bytes) of the size bytes at base that p points into; -1 outside them.
inline int64_t nesmap_page_in(const uint8_t* p, const uint8_t* base, uint64_t size, uint64_t unit) {
    const int64_t at = nesmap_offset_in(p, base, size);
    return at < 0 ? -1 : static_cast<int64_t>(static_cast<uint64_t>(at) / unit);
}

// Install function of a board: stores its hooks into nes_mapper.
using NesMapInstall = void (*)();
// The board bytes of a state file's MPRD block: save fills the 128 bytes from the board's
// registers, load puts them back, restore rebuilds what derives from them and the page maps.
using NesMapStateSave = void (*)(uint8_t* bytes);
using NesMapStateLoad = void (*)(const uint8_t* bytes);
using NesMapStateRestore = void (*)();
struct NesMapBoardState {
    NesMapStateSave save; // null: the board keeps no board bytes
    NesMapStateLoad load;
    NesMapStateRestore restore;
};
// Board tables: every board the system has, sorted by mapper number or by UNIF board index. An
// entry whose install is null is not built yet, and selecting it fails.
struct NesMapBoardEntry {
    uint32_t key; // iNES mapper number, or UNIF board index 1-4
    NesMapInstall install;
    NesMapBoardState state{}; // all null for a board without board bytes
};
constexpr size_t NESMAP_INES_BOARD_COUNT = 130;
constexpr size_t NESMAP_UNIF_BOARD_COUNT = 4;
extern const NesMapBoardEntry nesmap_ines_boards[NESMAP_INES_BOARD_COUNT];
extern const NesMapBoardEntry nesmap_unif_boards[NESMAP_UNIF_BOARD_COUNT];
// The entry of a key in a sorted board table, or null.
const NesMapBoardEntry* nesmap_find_board(const NesMapBoardEntry* table, size_t n, uint32_t key);

// Bank-switch operations. Every page number is ANDed with the mask; a masked page at or past the
// count leaves the mapping as it was.
void nesmap_set_prg_x4(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3);
void nesmap_set_prg_8000(uint32_t page);
void nesmap_set_prg_a000(uint32_t page);
void nesmap_set_prg_c000(uint32_t page);
void nesmap_set_prg_e000(uint32_t page);
void nesmap_set_prg_page(uint32_t page, uint32_t slot);
void nesmap_set_ppu_page_rom(uint32_t page, uint32_t slot);
void nesmap_set_prg_x5(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4);
void nesmap_set_prg_6000(uint32_t page);
void nesmap_set_chr_x8(uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4, uint32_t p5,
                       uint32_t p6, uint32_t p7);
void nesmap_set_chr_0(uint32_t page);
void nesmap_set_chr_1(uint32_t page);
void nesmap_set_chr_2(uint32_t page);
void nesmap_set_chr_3(uint32_t page);
void nesmap_set_chr_4(uint32_t page);
void nesmap_set_chr_5(uint32_t page);
void nesmap_set_chr_6(uint32_t page);
void nesmap_set_chr_7(uint32_t page);
void nesmap_set_nt_rom_0(uint32_t page);
void nesmap_set_nt_rom_1(uint32_t page);
void nesmap_set_nt_rom_2(uint32_t page);
void nesmap_set_nt_rom_3(uint32_t page);
void nesmap_set_ppu_page_ram(uint32_t slot, uint32_t page);
void nesmap_set_nt_pages(uint32_t n0, uint32_t n1, uint32_t n2, uint32_t n3);
void nesmap_set_mirroring(uint32_t type);
void nesmap_apply_patches();
