// Board 12, the NSF player. The loader stores the NSF file whole in the PRG area (its first four
// bytes replaced by the file size); the player copies the tune into its own 40 KB, writes its
// driver there and lets the console boot the driver like a cartridge program.
#include "nes/boards/nsf.h"

#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/boards/bank_helpers.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"

namespace {

// NSF header fields (offsets into the stored file).
constexpr uint32_t HDR_SONGS = 0x06;
constexpr uint32_t HDR_LOAD = 0x08;
constexpr uint32_t HDR_INIT = 0x0A;
constexpr uint32_t HDR_PLAY = 0x0C;
constexpr uint32_t HDR_BANKS = 0x70;
constexpr uint32_t HDR_CHIPS = 0x7B;
constexpr uint32_t HDR_BYTES = 0x80; // the tune's data starts here
constexpr uint32_t BANK_BYTES = 4096;
constexpr uint32_t BANK_F000_NORMAL = 4090; // stops short of the vectors
constexpr uint32_t BANK_F000_DISK = 3648;   // stops short of the driver
constexpr uint32_t MEMORY_BASE = 0x6000;

// The driver's code, assembled for base $7E40 (normal layout). The disk layout runs the same
// bytes at $FE40: every absolute address inside the program then moves by $8000, so the high
// bytes listed in DRIVER_RELOCATIONS gain $80. The operands of the three calls and the song count
// are patched at build time.
constexpr uint8_t DRIVER_CODE[NES_NSF_DRV_FONT] = {
    // Reset routine: I set, decimal off, stack $FF; wait for one vertical blank; clear CPU RAM;
    // NMI off, display off; tile 0 blank, tiles $10-$1F the font; backdrop black, digits white;
    // song 0; background on; play flag 1; init(song 0); NMI on. The NMI comes on only once init
    // has returned, so neither the handler nor play ever runs on top of init and its stack.
    0x78,             // $000 SEI
    0xD8,             // $001 CLD
    0xA2, 0xFF,       // $002 LDX #$FF
    0x9A,             // $004 TXS
    0x2C, 0x02, 0x20, // $005 BIT $2002
    0x10, 0xFB,       // $008 BPL wait (until vertical blank)
    0xA9, 0x00,       // $00A LDA #0
    0xAA,             // $00C TAX
    0x9D, 0x00, 0x00, // $00D STA $0000,X
    0x9D, 0x00, 0x01, // $010 STA $0100,X
    0x9D, 0x00, 0x02, // $013 STA $0200,X
    0x9D, 0x00, 0x03, // $016 STA $0300,X
    0x9D, 0x00, 0x04, // $019 STA $0400,X
    0x9D, 0x00, 0x05, // $01C STA $0500,X
    0x9D, 0x00, 0x06, // $01F STA $0600,X
    0x9D, 0x00, 0x07, // $022 STA $0700,X
    0xE8,             // $025 INX
    0xD0, 0xE5,       // $026 BNE clr (CPU RAM $0000-$07FF cleared)
    0xA9, 0x00,       // $028 LDA #0
    0x8D, 0x00, 0x20, // $02A STA $2000 (NMI off)
    0xA9, 0x00,       // $02D LDA #0
    0x8D, 0x01, 0x20, // $02F STA $2001 (display off)
    0x8D, 0x06, 0x20, // $032 STA $2006
    0x8D, 0x06, 0x20, // $035 STA $2006 (PPU address $0000)
    0xA2, 0x10,       // $038 LDX #16
    0x8D, 0x07, 0x20, // $03A STA $2007
    0xCA,             // $03D DEX
    0xD0, 0xFA,       // $03E BNE (tile 0 blank)
    0xA9, 0x01,       // $040 LDA #$01
    0x8D, 0x06, 0x20, // $042 STA $2006
    0xA9, 0x00,       // $045 LDA #0
    0x8D, 0x06, 0x20, // $047 STA $2006 (PPU address $0100)
    0xAA,             // $04A TAX
    0xA0, 0x08,       // $04B LDY #8
    0xBD, 0x70, 0x7F, // $04D LDA font,X
    0x8D, 0x07, 0x20, // $050 STA $2007
    0xE8,             // $053 INX
    0x88,             // $054 DEY
    0xD0, 0xF6,       // $055 BNE (8 font bytes)
    0xA0, 0x08,       // $057 LDY #8
    0xA9, 0x00,       // $059 LDA #0
    0x8D, 0x07, 0x20, // $05B STA $2007
    0x88,             // $05E DEY
    0xD0, 0xFA,       // $05F BNE (8 zero bytes)
    0xE0, 0x80,       // $061 CPX #$80
    0xD0, 0xE6,       // $063 BNE glyph (tiles $10-$1F)
    0xA9, 0x3F,       // $065 LDA #$3F
    0x8D, 0x06, 0x20, // $067 STA $2006
    0xA9, 0x00,       // $06A LDA #0
    0x8D, 0x06, 0x20, // $06C STA $2006 (PPU address $3F00)
    0xA9, 0x0E,       // $06F LDA #$0E
    0x8D, 0x07, 0x20, // $071 STA $2007 (black backdrop)
    0xA9, 0x30,       // $074 LDA #$30
    0x8D, 0x07, 0x20, // $076 STA $2007 (white digits)
    0xA9, 0x00,       // $079 LDA #0
    0x8D, 0xF1, 0x7F, // $07B STA song
    0xA9, 0x0E,       // $07E LDA #$0E
    0x8D, 0x01, 0x20, // $080 STA $2001 (background shown)
    0xA9, 0x01,       // $083 LDA #1
    0x8D, 0xF0, 0x7F, // $085 STA play flag
    0xD0, 0x11,       // $088 BNE over the handler tail
    // (Tail of the NMI and IRQ handler.)
    0x68, // $08A PLA
    0xA8, // $08B TAY
    0x68, // $08C PLA
    0xAA, // $08D TAX
    0x68, // $08E PLA
    0x40, // $08F RTI
    // $090-$09A: padding, never run.
    0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xEA, 0xA9,
    0x00,             // $09B LDA #0 (song 0)
    0x20, 0x00, 0x00, // $09D JSR init (patched)
    0xA9, 0x80,       // $0A0 LDA #$80
    0x8D, 0x00, 0x20, // $0A2 STA $2000 (NMI on)
    // Main loop: wait for a pad change with Start down; next song (0 after the last); NMI off;
    // init(song); NMI on.
    0x20, 0x4D, 0x7F, // $0A5 JSR pad
    0x29, 0x10,       // $0A8 AND #$10 (Start)
    0xF0, 0xF9,       // $0AA BEQ main
    0xEE, 0xF1, 0x7F, // $0AC INC song
    0xA9, 0x00,       // $0AF LDA #count (patched)
    0xCD, 0xF1, 0x7F, // $0B1 CMP song
    0xD0, 0x05,       // $0B4 BNE keep
    0xA9, 0x00,       // $0B6 LDA #0
    0x8D, 0xF1, 0x7F, // $0B8 STA song (wrap to 0)
    0xA9, 0x00,       // $0BB LDA #0
    0x8D, 0x00, 0x20, // $0BD STA $2000 (NMI off)
    0xAD, 0xF1, 0x7F, // $0C0 LDA song
    0x20, 0x00, 0x00, // $0C3 JSR init (patched)
    0xA9, 0x80,       // $0C6 LDA #$80
    0x8D, 0x00, 0x20, // $0C8 STA $2000 (NMI on)
    0x4C, 0xE5, 0x7E, // $0CB JMP main
    // NMI and IRQ handler: save A, X, Y; song number in hexadecimal as tiles $10 + digit at $2020
    // and $2021; PPU address and scroll 0; play when the play flag is 1 (the flag stays 0 while
    // play runs, so an NMI during play skips it); restore A, X, Y.
    0x48,             // $0CE PHA
    0x8A,             // $0CF TXA
    0x48,             // $0D0 PHA
    0x98,             // $0D1 TYA
    0x48,             // $0D2 PHA
    0xA9, 0x20,       // $0D3 LDA #$20
    0x8D, 0x06, 0x20, // $0D5 STA $2006
    0x8D, 0x06, 0x20, // $0D8 STA $2006 (PPU address $2020)
    0xAD, 0xF1, 0x7F, // $0DB LDA song
    0xAA,             // $0DE TAX
    0x4A,             // $0DF LSR A
    0x4A,             // $0E0 LSR A
    0x4A,             // $0E1 LSR A
    0x4A,             // $0E2 LSR A
    0x09, 0x10,       // $0E3 ORA #$10
    0x8D, 0x07, 0x20, // $0E5 STA $2007 (high digit)
    0x8A,             // $0E8 TXA
    0x29, 0x0F,       // $0E9 AND #$0F
    0x09, 0x10,       // $0EB ORA #$10
    0x8D, 0x07, 0x20, // $0ED STA $2007 (low digit)
    0xA9, 0x00,       // $0F0 LDA #0
    0x8D, 0x06, 0x20, // $0F2 STA $2006
    0x8D, 0x06, 0x20, // $0F5 STA $2006 (PPU address $0000)
    0x8D, 0x05, 0x20, // $0F8 STA $2005
    0x8D, 0x05, 0x20, // $0FB STA $2005 (scroll 0, 0)
    0xEA,             // $0FE NOP
    0xCE, 0xF0, 0x7F, // $0FF DEC play flag (0 while play runs)
    0xD0, 0x03,       // $102 BNE after (not playing, or play busy)
    0x20, 0x00, 0x00, // $104 JSR play (patched)
    0xEE, 0xF0, 0x7F, // $107 INC play flag
    0x4C, 0xCA, 0x7E, // $10A JMP tail
    // Pad routine: strobe $4016, read eight buttons (the first ends in bit 7); 0 when the state
    // equals the last one, else the new state (kept as the last one).
    0xA9, 0x01,       // $10D LDA #1
    0x8D, 0x16, 0x40, // $10F STA $4016
    0x4A,             // $112 LSR A
    0x8D, 0x16, 0x40, // $113 STA $4016 (strobe)
    0xA8,             // $116 TAY
    0xA2, 0x08,       // $117 LDX #8
    0xAD, 0x16, 0x40, // $119 LDA $4016
    0x4A,             // $11C LSR A
    0x98,             // $11D TYA
    0x2A,             // $11E ROL A
    0xA8,             // $11F TAY
    0xCA,             // $120 DEX
    0xD0, 0xF6,       // $121 BNE bit (8 buttons, first in bit 7)
    0x98,             // $123 TYA
    0xCD, 0xF2, 0x7F, // $124 CMP last pad
    0xD0, 0x03,       // $127 BNE changed
    0xA9, 0x00,       // $129 LDA #0
    0x60,             // $12B RTS (unchanged: 0)
    0x8D, 0xF2, 0x7F, // $12C STA last pad
    0x60,             // $12F RTS (the new state)
};

// Offsets of the high bytes of the driver's own addresses (font, variables, routines).
constexpr uint16_t DRIVER_RELOCATIONS[] = {0x04F, 0x07D, 0x087, 0x0A7, 0x0AE, 0x0B3, 0x0BA, 0x0C2,
                                           0x0CD, 0x0DD, 0x101, 0x109, 0x10C, 0x126, 0x12E};

// Hexadecimal digits 0-9, A-F: eight rows each, bit 7 the left pixel.
constexpr uint8_t DRIVER_FONT[16][8] = {
    {0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00},
    {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00},
    {0x3C, 0x66, 0x06, 0x0C, 0x30, 0x60, 0x7E, 0x00},
    {0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C, 0x00},
    {0x0C, 0x1C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C, 0x00},
    {0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C, 0x00},
    {0x3C, 0x66, 0x60, 0x7C, 0x66, 0x66, 0x3C, 0x00},
    {0x7E, 0x66, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x00},
    {0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C, 0x00},
    {0x3C, 0x66, 0x66, 0x3E, 0x06, 0x66, 0x3C, 0x00},
    {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00},
    {0x7C, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x7C, 0x00},
    {0x3C, 0x66, 0x60, 0x60, 0x60, 0x66, 0x3C, 0x00},
    {0x78, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0x78, 0x00},
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x7E, 0x00},
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x60, 0x00},
};
static_assert(NES_NSF_DRV_FONT + sizeof DRIVER_FONT == NES_NSF_DRV_PLAY_FLAG,
              "font, then variables");
static_assert(NES_NSF_DRV_VECTORS + 6 == NES_NSF_DRIVER_BYTES, "vectors end the driver");

constexpr bool driver_layout_holds() {
    // The patched operands sit where the calls and the immediate load are.
    return DRIVER_CODE[NES_NSF_DRV_INIT_CALL] == 0x20 &&
           DRIVER_CODE[NES_NSF_DRV_INIT_CALL2] == 0x20 &&
           DRIVER_CODE[NES_NSF_DRV_PLAY_CALL] == 0x20 &&
           DRIVER_CODE[NES_NSF_DRV_SONG_COUNT] == 0xA9;
}
static_assert(driver_layout_holds(), "driver call sites");

constexpr bool relocations_hold() {
    for (uint16_t at : DRIVER_RELOCATIONS) {
        if (at >= NES_NSF_DRV_FONT) return false;
        const uint8_t high = DRIVER_CODE[at];
        if (high != 0x7E && high != 0x7F) return false;
    }
    return true;
}
static_assert(relocations_hold(), "relocated bytes are the driver's own addresses");

NesNsfPlayer& player() {
    return *nesmap_board_state<NesNsfPlayer>();
}

const uint8_t* file() {
    return nes_cart_prg_data();
}

uint32_t header16(uint32_t at) {
    const uint8_t* f = file();
    return f ? uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 : 0;
}

bool disk_layout() {
    return (player().chip_flags & NES_CHIP_DISK) != 0;
}

uint32_t load_address() {
    return header16(HDR_LOAD);
}

void store(uint32_t address, uint8_t value) {
    player().memory[address - MEMORY_BASE] = value;
}

// An image the loader built from an NSF file: mapper 12, no CRC (only iNES images have one), the
// rewritten header, the file's $1A kept at byte 4 and a stored size that an NSF file can have.
bool image_is_nsf() {
    const uint8_t* f = file();
    if (!nes_cart || !f || nes_cart_mapper() != 12 || nes_cart_unif_board()) return false;
    if (nes_cart_prg_crc() != 0 || nes_cart_full_crc() != 0) return false;
    const uint8_t* h = nes_cart->header;
    if (h[4] != 1 || h[5] != 0 || h[6] != 0xC0 || h[7] != 0) return false;
    const uint32_t size =
        uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16 | uint32_t(f[3]) << 24;
    return f[4] == 0x1A && size >= 5 && size <= NES_NSF_MAX_BYTES;
}

} // namespace

NesNsfPlayer* nes_nsf_player() {
    return &player();
}

uint32_t nes_nsf_file_size() {
    const uint8_t* f = file();
    if (!f) return 0;
    uint32_t size = uint32_t(f[0]) | uint32_t(f[1]) << 8 | uint32_t(f[2]) << 16;
    if (size > NES_NSF_MAX_BYTES) size = NES_NSF_MAX_BYTES;
    if (size > nes_cart_prg_bytes()) size = nes_cart_prg_bytes();
    return size;
}

void nes_nsf_install() {
    if (!image_is_nsf()) {
        nesmap_refuse_install();
        return;
    }
    NesMapper& m = *nes_mapper;
    m.reset = nes_nsf_reset;
    m.read_expansion = nes_nsf_read_expansion;
    m.write_expansion = nes_nsf_write_expansion;
    m.write_sram = nes_nsf_write_sram;
    m.write_rom = nes_nsf_write_rom;
}

void nes_nsf_bank_write(uint32_t page, uint8_t bank) {
    const uint8_t* f = file();
    if (!f || page < 6 || page > 15) return;
    uint32_t count = BANK_BYTES;
    if (page == 15) count = disk_layout() ? BANK_F000_DISK : BANK_F000_NORMAL;
    const int64_t size = nes_nsf_file_size();
    const int64_t start =
        int64_t(HDR_BYTES) + int64_t(bank) * BANK_BYTES - int64_t(load_address() & 0x0FFF);
    uint8_t* out = player().memory.data() + (page - 6) * BANK_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t at = start + i;
        out[i] = at >= 0 && at < size ? f[at] : 0;
    }
}

void nes_nsf_build_driver() {
    NesNsfPlayer& p = player();
    const uint8_t* f = file();
    const bool disk = disk_layout();
    const uint32_t base = disk ? NES_NSF_DRIVER_DISK : NES_NSF_DRIVER_NORMAL;
    uint8_t* d = p.memory.data() + (base - MEMORY_BASE);
    fe_memset(d, 0, NES_NSF_DRIVER_BYTES);
    fe_memcpy(d, DRIVER_CODE, sizeof DRIVER_CODE);
    if (disk)
        for (uint16_t at : DRIVER_RELOCATIONS)
            d[at] = static_cast<uint8_t>(d[at] + 0x80);
    fe_memcpy(d + NES_NSF_DRV_FONT, DRIVER_FONT, sizeof DRIVER_FONT);

    const uint32_t init = header16(HDR_INIT);
    const uint32_t play = header16(HDR_PLAY);
    auto put16 = [](uint8_t* at, uint32_t v) {
        at[0] = static_cast<uint8_t>(v);
        at[1] = static_cast<uint8_t>(v >> 8);
    };
    put16(d + NES_NSF_DRV_INIT_CALL + 1, init);
    put16(d + NES_NSF_DRV_INIT_CALL2 + 1, init);
    put16(d + NES_NSF_DRV_PLAY_CALL + 1, play);
    d[NES_NSF_DRV_SONG_COUNT + 1] = f ? f[HDR_SONGS] : 0;

    // NMI, RESET, IRQ.
    uint8_t vectors[6];
    put16(vectors + 0, base + NES_NSF_DRV_HANDLER);
    put16(vectors + 2, base + NES_NSF_DRV_RESET);
    put16(vectors + 4, base + NES_NSF_DRV_HANDLER);
    fe_memcpy(d + NES_NSF_DRV_VECTORS, vectors, sizeof vectors);
    if (!disk) fe_memcpy(p.memory.data() + (0xFFFA - MEMORY_BASE), vectors, sizeof vectors);
}

void nes_nsf_sync_pages() {
    nesmap_point_cpu_slots(3, 5, player().memory.data(), NES_NSF_PAGE_BYTES);
}

void nes_nsf_reset() {
    NesNsfPlayer& p = player();
    const uint8_t* f = file();
    if (!f) return;
    p.chip_flags = f[HDR_CHIPS] & 0x3F;
    nes_apu_install_chips(p.chip_flags);
    nes_bus_write(0x4015, 0x1F);

    bool banked = false;
    for (uint32_t i = 0; i < 8; ++i)
        if (f[HDR_BANKS + i]) banked = true;
    const uint32_t load = load_address();
    if (banked) {
        const uint32_t load_page = load >> 12;
        for (uint32_t c = 0; load < 0x8000 && load_page + c < 8; ++c)
            nes_nsf_bank_write(load_page + c, static_cast<uint8_t>(c));
        for (uint32_t i = 0; i < 8; ++i)
            nes_nsf_bank_write(8 + i, f[HDR_BANKS + i]);
        if (disk_layout()) {
            nes_nsf_bank_write(6, f[HDR_BANKS + 6]);
            nes_nsf_bank_write(7, f[HDR_BANKS + 7]);
        }
    } else {
        // The 32 KB at $8000-$FFFF, wrapping within it.
        const uint32_t size = nes_nsf_file_size();
        const uint32_t n = size > HDR_BYTES ? size - HDR_BYTES : 0;
        uint8_t* rom = p.memory.data() + (0x8000 - MEMORY_BASE);
        for (uint32_t i = 0; i < n; ++i)
            rom[(load + i) & 0x7FFF] = f[HDR_BYTES + i];
    }
    nes_nsf_build_driver();
    nes_nsf_sync_pages();
}

uint8_t nes_nsf_read_expansion(uint32_t address) {
    return nes_apu_read_expansion(address);
}

void nes_nsf_write_expansion(uint32_t address, uint8_t value) {
    if (address >= 0x5FF6 && address <= 0x5FFF) nes_nsf_bank_write(address & 15, value);
    nes_apu_write_expansion(address, value);
}

void nes_nsf_write_sram(uint32_t address, uint8_t value) {
    if (address >= 0x6000 && address <= 0x7FFF) {
        // The normal layout keeps its driver's code and font from being overwritten.
        const bool locked = !disk_layout() && address >= 0x7E40 && address <= 0x7FEF;
        if (!locked) store(address, value);
    }
    nes_apu_write_expansion(address, value);
}

void nes_nsf_write_rom(uint32_t address, uint8_t value) {
    if (disk_layout() && address >= 0xFFF0 && address <= 0xFFF2) store(address, value);
    nes_apu_write_expansion(address, value);
}
