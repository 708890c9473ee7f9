// SNSS state files: the block layer over a frontend stream, the machine side of each block, the
// raw trailer, the board-bytes frame and the whole load and save.
#include "nes/snss.h"

#include "frontend/frontend.h"
#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/expansion_sound.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss_fields.h"
#include "nes/boards/bank_helpers.h"
#include "nes/boards/chr_latch.h"
#include "nes/boards/fds.h"
#include "nes/boards/latch_table.h"
#include "nes/boards/mmc1.h"
#include "nes/boards/mmc5.h"
#include "nes/boards/nsf.h"
#include "nes/boards/sound_boards.h"
#include "nes/boards/vrc.h"
#include "nes/boards/mmc3.h"
#include "nes/boards/irq_boards.h"
#include "nes/boards/multicart.h"

static_assert(SNSS_SOUN_BYTES == NES_APU_STATE_BYTES, "SOUN carries the sound register image");
static_assert(SNSS_VRAM_MAX_BYTES == NES_PPU_CHR_RAM_SIZE, "VRAM carries at most all CHR RAM");

namespace {

constexpr uint32_t PRG_PAGE = 8192;
constexpr uint32_t CHR_PAGE = 1024;
constexpr uint32_t CHR_RAM_PAGES = NES_PPU_CHR_RAM_SIZE / CHR_PAGE;
constexpr uint32_t SNSS_WRAM_TRAILER_LENGTH = 65536; // what the trailer's WRAM header says
constexpr uint32_t SNSS_FDS_TRAILER_LENGTH = 65500;
constexpr uint32_t SNSS_MAPPER1_WRAM_BYTES = 8192; // work RAM $2000-$3FFF
constexpr uint32_t SNSS_MAPPER1_WRAM_OFFSET = 0x2000;
constexpr uint32_t SNSS_MAPPER1_CRC = 0xB8747ABF;
constexpr uint32_t SNSS_MAPPER5_WRAM_BYTES = 65536;
constexpr uint32_t SNSS_DISK_RAM_BYTES = 32768;
constexpr uint32_t SNSS_DISK_IMAGE_BYTES = 4 * NES_FDS_SIDE_BYTES;
constexpr uint32_t SNSS_TRAILER_MAX_BYTES = SNSS_DISK_RAM_BYTES + SNSS_DISK_IMAGE_BYTES;
static_assert(SNSS_MAPPER5_WRAM_BYTES <= NES_EXTRA_RAM_SIZE, "board 5 work RAM is the extra RAM");
static_assert(SNSS_DISK_RAM_BYTES <= NES_EXTRA_RAM_SIZE, "the drive RAM is the extra RAM");
static_assert(SNSS_MAPPER5_WRAM_BYTES <= SNSS_TRAILER_MAX_BYTES, "trailer buffer");

constexpr uint8_t TAG_SNSS[4] = {'S', 'N', 'S', 'S'};
constexpr uint8_t TAG_LIVE[4] = {'L', 'I', 'V', 'E'};
constexpr uint8_t TAG_XSND[4] = {'X', 'S', 'N', 'D'};
constexpr uint8_t TAGS[6][4] = {{'B', 'A', 'S', 'R'}, {'V', 'R', 'A', 'M'}, {'S', 'R', 'A', 'M'},
                                {'M', 'P', 'R', 'D'}, {'C', 'N', 'T', 'R'}, {'S', 'O', 'U', 'N'}};

// The one context, and the trailer's data between reading and applying.
SnssContext snss_context;
uint8_t snss_trailer[SNSS_TRAILER_MAX_BYTES];
// The LIVE block's bytes between the stream and its image.
uint8_t snss_live_bytes[SNSS_LIVE_MAX_BYTES];

// ---- Record layouts ---------------------------------------------------------------------------
// Each record is one list of fields (offset, size, byte order), walked by the packer that writes
// it, the unpacker that reads it and the compile-time check of its layout (nes/snss_fields.h).

template <typename Io, typename Header> constexpr void snss_header_fields(Io& io, Header& h) {
    io.bytes(0, h.tag);
    io.be32(4, h.version);
    io.be32(8, h.length);
}

template <typename Io, typename Basr> constexpr void snss_basr_fields(Io& io, Basr& b) {
    io.u8(0x0000, b.a);
    io.u8(0x0001, b.x);
    io.u8(0x0002, b.y);
    io.u8(0x0003, b.p);
    io.u8(0x0004, b.s);
    io.be16(0x0005, b.pc);
    io.u8(0x0007, b.reg_2000);
    io.u8(0x0008, b.reg_2001);
    io.bytes(0x0009, b.ram);
    io.bytes(0x0809, b.oam);
    io.bytes(0x0909, b.nt_ram);
    io.bytes(0x1909, b.palette);
    io.bytes(0x1929, b.nt_page);
    io.be16(0x192D, b.vram_address);
    io.u8(0x192F, b.oam_address);
    io.u8(0x1930, b.fine_x);
}

template <typename Io, typename Mprd> constexpr void snss_mprd_fields(Io& io, Mprd& m) {
    for (uint32_t i = 0; i < 4; ++i)
        io.be16(2 * i, m.prg_page[i]);
    for (uint32_t i = 0; i < 8; ++i)
        io.be16(8 + 2 * i, m.chr_page[i]);
    io.bytes(24, m.board);
}

// The sound channels, each at offset `at` of the LIVE block: the rendering side, then the shadow.
template <typename Io, typename Pulse>
constexpr void snss_pulse_fields(Io& io, uint32_t at, Pulse& p) {
    io.bytes(at + 0, p.registers);
    io.u8(at + 4, p.enabled);
    io.be32(at + 5, p.phase);
    io.be32(at + 9, p.period);
    io.be32(at + 13, p.output);
    io.u8(at + 17, p.constant_volume);
    io.u8(at + 18, p.loop);
    io.u8(at + 19, p.volume);
    io.be32(at + 20, p.sweep_divider);
    io.be32(at + 24, p.sweep_reload);
    io.u8(at + 28, p.sweep_enable);
    io.u8(at + 29, p.sweep_shift);
    io.u8(at + 30, p.sweep_negate);
    io.be32(at + 31, p.period_limit);
    io.u8(at + 35, p.ones_complement);
    io.be32(at + 36, p.envelope_divider);
    io.be32(at + 40, p.envelope_reload);
    io.u8(at + 44, p.envelope_counter);
    io.be32(at + 45, p.length);
    io.u8(at + 49, p.duty_step);
    io.be32(at + 50, p.duty_threshold);
    io.u8(at + 54, p.shadow_active);
    io.u8(at + 55, p.shadow_halt);
    io.be32(at + 56, p.shadow_length);
}
constexpr uint32_t SNSS_LIVE_PULSE_BYTES = 60;

template <typename Io, typename Triangle>
constexpr void snss_triangle_fields(Io& io, uint32_t at, Triangle& t) {
    io.u8(at + 0, t.r4008);
    io.u8(at + 1, t.r400a);
    io.u8(at + 2, t.r400b);
    io.u8(at + 3, t.enabled);
    io.be32(at + 4, t.period);
    io.be32(at + 8, t.phase);
    io.be32(at + 12, t.output);
    io.u8(at + 16, t.step);
    io.u8(at + 17, t.control);
    io.u8(at + 18, t.started);
    io.be32(at + 19, t.start_delay);
    io.be32(at + 23, t.length);
    io.be32(at + 27, t.linear_counter);
    io.be32(at + 31, t.reload_window);
    io.u8(at + 35, t.shadow_active);
    io.u8(at + 36, t.shadow_control);
    io.u8(at + 37, t.shadow_counting);
    io.be32(at + 38, t.shadow_length);
}
constexpr uint32_t SNSS_LIVE_TRIANGLE_BYTES = 42;

template <typename Io, typename Noise>
constexpr void snss_noise_fields(Io& io, uint32_t at, Noise& n) {
    io.u8(at + 0, n.r400c);
    io.u8(at + 1, n.r400e);
    io.u8(at + 2, n.r400f);
    io.u8(at + 3, n.enabled);
    io.be32(at + 4, n.period);
    io.be32(at + 8, n.phase);
    io.be32(at + 12, n.output);
    io.be32(at + 16, n.envelope_divider);
    io.be32(at + 20, n.envelope_reload);
    io.u8(at + 24, n.envelope_counter);
    io.u8(at + 25, n.constant_volume);
    io.u8(at + 26, n.loop);
    io.u8(at + 27, n.volume);
    io.be32(at + 28, n.length);
    io.u8(at + 32, n.mode);
    io.be16(at + 33, n.shift);
    io.u8(at + 35, n.shadow_active);
    io.u8(at + 36, n.shadow_halt);
    io.be32(at + 37, n.shadow_length);
}
constexpr uint32_t SNSS_LIVE_NOISE_BYTES = 41;

template <typename Io, typename Dmc> constexpr void snss_dmc_fields(Io& io, uint32_t at, Dmc& d) {
    io.u8(at + 0, d.r4010);
    io.u8(at + 1, d.dac);
    io.u8(at + 2, d.r4012);
    io.u8(at + 3, d.r4013);
    io.u8(at + 4, d.enabled);
    io.be32(at + 5, d.period);
    io.be32(at + 9, d.phase);
    io.be32(at + 13, d.output);
    io.be16(at + 17, d.address);
    io.be16(at + 19, d.start_address);
    io.be32(at + 21, d.bit_counter);
    io.be32(at + 25, d.bit_counter_reload);
    io.u8(at + 29, d.sample);
    io.u8(at + 30, d.loop);
    io.u8(at + 31, d.irq_enable);
    io.u8(at + 32, d.irq_flag);
    io.be32(at + 33, d.shadow_period);
    io.be32(at + 37, d.shadow_timer);
    io.be32(at + 41, d.shadow_remaining);
    io.be32(at + 45, d.shadow_length);
    io.u8(at + 49, d.shadow_active);
    io.u8(at + 50, d.shadow_loop);
    io.u8(at + 51, d.shadow_irq_enable);
    io.u8(at + 52, d.shadow_irq_flag);
}
constexpr uint32_t SNSS_LIVE_DMC_BYTES = 53;

// The LIVE block's fixed part; the queued writes follow it (SNSS_LIVE_WRITE_BYTES each).
template <typename Io, typename Live> constexpr void snss_live_fields(Io& io, Live& l) {
    io.u8(0, l.cpu.irq_pending);
    io.u8(1, l.cpu.frame_irq_only);
    io.u8(2, l.cpu.jammed);
    io.be32(3, l.cpu.penalty);
    io.be32(7, l.budget);
    io.be32(11, l.done);
    io.u8(15, l.strobe);
    for (uint32_t i = 0; i < 2; ++i) {
        io.u8(16 + 4 * i, l.shift[i].first);
        io.u8(17 + 4 * i, l.shift[i].second);
        io.u8(18 + 4 * i, l.shift[i].third);
        io.u8(19 + 4 * i, l.shift[i].count);
    }
    io.u8(24, l.saved_2000);
    io.u8(25, l.last_4017);
    io.bytes(26, l.ppu_reg);
    io.be16(34, l.v);
    io.u8(36, l.w);
    io.u8(37, l.read_buffer);
    io.u8(38, l.dma_page);
    uint32_t at = 39;
    for (uint32_t i = 0; i < 2; ++i, at += SNSS_LIVE_PULSE_BYTES)
        snss_pulse_fields(io, at, l.pulse[i]);
    snss_triangle_fields(io, at, l.triangle);
    at += SNSS_LIVE_TRIANGLE_BYTES;
    snss_noise_fields(io, at, l.noise);
    at += SNSS_LIVE_NOISE_BYTES;
    snss_dmc_fields(io, at, l.dmc);
    at += SNSS_LIVE_DMC_BYTES;
    io.u8(at, l.render_4015);
    io.u8(at + 1, l.shadow_4015);
    io.be32(at + 2, l.frame_step);
    io.be32(at + 6, l.render_age);
    io.be16(at + 10, l.queue_count);
    io.be16(at + 12, l.chip_queue_count);
}

template <typename Io, typename Write>
constexpr void snss_live_write_fields(Io& io, uint32_t at, Write& w) {
    io.be32(at, w.age);
    io.be32(at + 4, w.address);
    io.u8(at + 8, w.value);
}

static_assert(snss_layout<SnssBlockHeader>([](auto& io, auto& h) { snss_header_fields(io, h); }) ==
                  SNSS_BLOCK_HEADER_BYTES,
              "block header: 12 bytes");
static_assert(snss_layout<SnssBasr>([](auto& io, auto& b) { snss_basr_fields(io, b); }) ==
                  SNSS_BASR_BYTES,
              "BASR: 6449 bytes");
static_assert(snss_layout<SnssMprd>([](auto& io, auto& m) { snss_mprd_fields(io, m); }) ==
                  SNSS_MPRD_BYTES,
              "MPRD: 152 bytes");
static_assert(snss_layout<SnssLive>([](auto& io, auto& l) { snss_live_fields(io, l); }) ==
                  SNSS_LIVE_FIXED_BYTES,
              "LIVE: 309 bytes before the writes");
static_assert(snss_layout<SnssLiveWrite>([](auto& io, auto& w) {
                  snss_live_write_fields(io, 0, w);
              }) == SNSS_LIVE_WRITE_BYTES,
              "LIVE: 9 bytes a queued write");

// ---- Stream transfers ---------------------------------------------------------------------------

uint32_t snss_min(uint32_t a, uint32_t b) {
    return a < b ? a : b;
}

// Bytes of the file after the read position.
uint64_t snss_remaining(const SnssContext* c) {
    return c->file_size > c->position ? static_cast<uint64_t>(c->file_size - c->position) : 0;
}

int snss_read(SnssContext* c, void* data, uint32_t n) {
    if (n == 0) return SNSS_OK;
    if (snss_remaining(c) < n) return SNSS_ERR_READ;
    if (fe_stream_read(c->handle, data, static_cast<int>(n)) != static_cast<int>(n))
        return SNSS_ERR_READ;
    c->position += n;
    return SNSS_OK;
}

// Moves the read position forward by n bytes, never past the end of the file.
int snss_skip(SnssContext* c, uint32_t n) {
    if (n == 0) return SNSS_OK;
    if (snss_remaining(c) < n) return SNSS_ERR_READ;
    const int64_t at = fe_stream_seek(c->handle, n, 1);
    if (at != c->position + n) return SNSS_ERR_READ;
    c->position = at;
    return SNSS_OK;
}

int snss_write(SnssContext* c, const void* data, uint32_t n) {
    if (n == 0) return SNSS_OK;
    return fe_stream_write(c->handle, data, static_cast<int>(n)) == static_cast<int>(n)
               ? SNSS_OK
               : SNSS_ERR_WRITE;
}

int snss_write_tagged_header(SnssContext* c, const uint8_t* tag, uint32_t length) {
    SnssBlockHeader h{};
    for (int i = 0; i < 4; ++i)
        h.tag[i] = tag[i];
    h.version = SNSS_BLOCK_VERSION;
    h.length = length;
    return snss_write_block_header(c, &h);
}

// XSND: the installed expansion chips' install flags, then their sound records in slot order. It
// is taken only when it names the chips that the loaded game has installed and is as long as
// their records; any other is skipped, and the chips go on as they are.
int snss_read_chip_block(SnssContext* c, const SnssBlockHeader& h) {
    if (h.length < 1 || h.length > SNSS_XSND_MAX_BYTES) return snss_skip(c, h.length);
    const int r = snss_read(c, c->chip_state.data(), h.length);
    if (r != SNSS_OK) return r;
    const uint8_t chips = c->chip_state[0];
    c->chips_seen = chips != 0 && chips == nes_snd_installed_chips() &&
                    h.length == 1 + nes_snd_state_bytes(chips);
    return SNSS_OK;
}

// A block of a tag outside the six: LIVE is read into its image when its length agrees with the
// writes it counts (a LIVE block that does not is skipped, and the state loads without it); XSND
// as above; any other tag is skipped whole.
int snss_read_other_block(SnssContext* c) {
    SnssBlockHeader h;
    int r = snss_read_block_header(c, &h);
    if (r != SNSS_OK) return r;
    if (fe_memcmp(h.tag.data(), TAG_XSND, 4) == 0) return snss_read_chip_block(c, h);
    if (fe_memcmp(h.tag.data(), TAG_LIVE, 4) != 0 || h.length < SNSS_LIVE_FIXED_BYTES ||
        h.length > SNSS_LIVE_MAX_BYTES)
        return snss_skip(c, h.length);
    r = snss_read(c, snss_live_bytes, h.length);
    if (r != SNSS_OK) return r;
    SnssLive& l = c->live;
    SnssUnpack unpack{snss_live_bytes};
    snss_live_fields(unpack, l);
    const uint32_t writes = uint32_t(l.queue_count) + l.chip_queue_count;
    if (l.queue_count >= NES_APU_QUEUE_SIZE || l.chip_queue_count >= NES_APU_QUEUE_SIZE ||
        h.length != SNSS_LIVE_FIXED_BYTES + writes * SNSS_LIVE_WRITE_BYTES)
        return SNSS_OK;
    for (uint32_t i = 0; i < writes; ++i)
        snss_live_write_fields(unpack, SNSS_LIVE_FIXED_BYTES + i * SNSS_LIVE_WRITE_BYTES,
                               l.writes[i]);
    c->live_seen = 1;
    return SNSS_OK;
}

// ---- Where the machine's pages lie --------------------------------------------------------------

// The cartridge's PRG pages (8 KB) and CHR ROM pages (1 KB), bounded by the data areas.
uint32_t snss_prg_pages() {
    if (!nes_mapper || !nes_cart_prg_data()) return 0;
    return snss_min(nes_mapper->prg_8k_count, nes_cart_prg_bytes() / PRG_PAGE);
}
uint32_t snss_chr_rom_pages() {
    if (!nes_mapper || !nes_cart_chr_data()) return 0;
    return snss_min(snss_min(nes_mapper->chr_1k_count, nes_cart_chr_bytes() / CHR_PAGE),
                    SNSS_CHR_RAM_PAGE);
}

// Page number of an 8 KB CPU slot within the PRG data, or SNSS_NO_PAGE.
uint16_t snss_prg_page_of(const uint8_t* p) {
    const uint32_t pages = snss_min(snss_prg_pages(), SNSS_NO_PAGE);
    const int64_t at =
        nesmap_offset_in(p, nes_cart_prg_data(), uint64_t(pages) * PRG_PAGE, PRG_PAGE);
    if (at < 0 || at % PRG_PAGE) return SNSS_NO_PAGE;
    return static_cast<uint16_t>(at / PRG_PAGE);
}

// Entry of a pattern slot: CHR ROM page, SNSS_CHR_RAM_PAGE | CHR RAM page, or SNSS_NO_PAGE.
uint16_t snss_chr_entry_of(const uint8_t* p) {
    int64_t at = nesmap_offset_in(p, nes_ppu.chr_ram.data(), nes_ppu.chr_ram.size(), CHR_PAGE);
    if (at >= 0 && at % CHR_PAGE == 0)
        return static_cast<uint16_t>(SNSS_CHR_RAM_PAGE | at / CHR_PAGE);
    at = nesmap_offset_in(p, nes_cart_chr_data(), uint64_t(snss_chr_rom_pages()) * CHR_PAGE,
                          CHR_PAGE);
    if (at >= 0 && at % CHR_PAGE == 0) return static_cast<uint16_t>(at / CHR_PAGE);
    return SNSS_NO_PAGE;
}

// Name-table RAM page 0-3 of a name-table slot, or SNSS_NO_NT_PAGE.
uint8_t snss_nt_page_of(const uint8_t* p) {
    const int64_t at = nesmap_offset_in(p, nes_ppu.nt_ram.data(), nes_ppu.nt_ram.size(), CHR_PAGE);
    if (at < 0 || at % CHR_PAGE) return SNSS_NO_NT_PAGE;
    return static_cast<uint8_t>(at / CHR_PAGE);
}

// The 8 KB that CPU slot 3 shows when they are machine RAM (work RAM or the boards' extra RAM),
// else null: ROM and other memory are neither saved nor written as SRAM.
uint8_t* snss_slot3_ram(NesMachine* m) {
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    uint8_t* p = ctx.page[3];
    if (nesmap_offset_in(p, m->wram, sizeof m->wram, PRG_PAGE) >= 0) return p;
    if (nesmap_offset_in(p, m->extra_ram, sizeof m->extra_ram, PRG_PAGE) >= 0) return p;
    return nullptr;
}

bool snss_all_zero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// ---- Block bodies: saving (0 writes the block, -1 skips it) ------------------------------

int nes_state_save_basr(SnssContext* c, NesMachine* m) {
    SnssBasr& b = c->basr;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    b.a = ctx.a;
    b.x = ctx.x;
    b.y = ctx.y;
    b.p = ctx.p;
    b.s = ctx.s;
    b.pc = static_cast<uint16_t>(ctx.pc);
    b.reg_2000 = nes_ppu.reg[0];
    b.reg_2001 = nes_ppu.reg[1];
    fe_memcpy(b.ram.data(), m->ram, sizeof m->ram);
    b.oam = nes_ppu.oam;
    b.nt_ram = nes_ppu.nt_ram;
    for (int i = 0; i < 16; ++i) {
        b.palette[i] = nes_ppu.bg_palette[i];
        b.palette[16 + i] = nes_ppu.sprite_palette[i];
    }
    for (int i = 0; i < 4; ++i)
        b.nt_page[i] = snss_nt_page_of(nes_ppu.page[8 + i]);
    b.vram_address = nes_ppu.t;
    b.oam_address = nes_ppu.oam_addr;
    b.fine_x = nes_ppu.fine_x;
    return 0;
}

int nes_state_save_vram(SnssContext* c, NesMachine*) {
    if (snss_all_zero(nes_ppu.chr_ram.data(), nes_ppu.chr_ram.size())) return -1;
    const int32_t size = nes_ppu.chr_ram_size;
    uint32_t length = size <= 0 ? 0 : snss_min(static_cast<uint32_t>(size), SNSS_VRAM_MAX_BYTES);
    // A board can map pages past the CHR RAM it declares (MMC1's 4 KB banks, VRC7's 1 KB pages):
    // what it wrote there is kept by carrying the whole array.
    if (!snss_all_zero(nes_ppu.chr_ram.data() + length, SNSS_VRAM_MAX_BYTES - length))
        length = SNSS_VRAM_MAX_BYTES;
    if (length == 0) return -1;
    c->vram_length = static_cast<uint16_t>(length);
    fe_memcpy(c->vram.data(), nes_ppu.chr_ram.data(), length);
    return 0;
}

int nes_state_save_sram(SnssContext* c, NesMachine* m) {
    if (snss_all_zero(m->wram, sizeof m->wram)) return -1;
    const uint8_t* ram = snss_slot3_ram(m);
    if (!ram) return -1;
    c->sram_enable = 1;
    c->sram_length = SNSS_SRAM_DATA_BYTES;
    fe_memcpy(c->sram.data(), ram, SNSS_SRAM_DATA_BYTES);
    return 0;
}

int nes_state_save_mprd(SnssContext* c, NesMachine*) {
    const uint32_t mapper = nes_cart_mapper();
    if (mapper == 0) return -1;
    SnssMprd& mp = c->mprd;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    for (int i = 0; i < 4; ++i)
        mp.prg_page[i] = snss_prg_page_of(ctx.page[4 + i]);
    for (int i = 0; i < 8; ++i)
        mp.chr_page[i] = snss_chr_entry_of(nes_ppu.page[i]);
    mp.board.fill(0);
    if (const SnssBoardHooks* hooks = snss_board_hooks(mapper)) hooks->save(mp.board.data());
    return 0;
}

int nes_state_save_cntr(SnssContext*, NesMachine*) {
    return -1;
}

int nes_state_save_soun(SnssContext* c, NesMachine*) {
    nes_apu_capture_registers(c->soun.data());
    return 0;
}

// The trailer: raw memory of three kinds of cartridge after the counted blocks.
int nes_state_save_extra(SnssContext* c, NesMachine* m) {
    static const uint8_t TAG_WRAM[4] = {'W', 'R', 'A', 'M'};
    const uint32_t mapper = nes_cart_mapper();
    int r = SNSS_OK;
    if (mapper == 1 && nes_cart_prg_crc() == SNSS_MAPPER1_CRC) {
        r = snss_write_tagged_header(c, TAG_WRAM, SNSS_WRAM_TRAILER_LENGTH);
        if (r == SNSS_OK)
            r = snss_write(c, m->wram + SNSS_MAPPER1_WRAM_OFFSET, SNSS_MAPPER1_WRAM_BYTES);
    } else if (mapper == 5) {
        r = snss_write_tagged_header(c, TAG_WRAM, SNSS_WRAM_TRAILER_LENGTH);
        if (r == SNSS_OK) r = snss_write(c, m->extra_ram, SNSS_MAPPER5_WRAM_BYTES);
    } else if (mapper == 20) {
        static const uint8_t TAG_FDS[4][4] = {
            {'F', 'D', 'S', '1'}, {'F', 'D', 'S', '2'}, {'F', 'D', 'S', '3'}, {'F', 'D', 'S', '4'}};
        r = snss_write_tagged_header(c, TAG_WRAM, SNSS_DISK_RAM_BYTES);
        if (r == SNSS_OK) r = snss_write(c, m->extra_ram, SNSS_DISK_RAM_BYTES);
        if (r == SNSS_OK) r = snss_write_tagged_header(c, TAG_FDS[0], SNSS_FDS_TRAILER_LENGTH);
        if (r == SNSS_OK) {
            // A drive that shows no image still gives the file its fixed layout.
            const uint8_t* image = m->mapper ? m->mapper->disk_image() : nullptr;
            if (image) {
                r = snss_write(c, image, SNSS_DISK_IMAGE_BYTES);
            } else {
                static const uint8_t zeroes[4096] = {};
                for (uint32_t done = 0; r == SNSS_OK && done < SNSS_DISK_IMAGE_BYTES;) {
                    const uint32_t n = snss_min(sizeof zeroes, SNSS_DISK_IMAGE_BYTES - done);
                    r = snss_write(c, zeroes, n);
                    done += n;
                }
            }
        }
        for (int side = 1; side < 4 && r == SNSS_OK; ++side)
            r = snss_write_tagged_header(c, TAG_FDS[side], SNSS_FDS_TRAILER_LENGTH);
    }
    return r;
}

// The sound unit's waiting writes, oldest first, with their age at `now`.
uint32_t snss_take_queue(const NesTimedQueue& q, uint32_t now, SnssLiveWrite* out) {
    uint32_t n = 0;
    for (uint32_t i = q.read_index; i != q.write_index; i = (i + 1) % NES_APU_QUEUE_SIZE, ++n) {
        const NesTimedWrite& w = q.entries[i];
        out[n] = {now - w.stamp, w.address, static_cast<uint8_t>(w.value)};
    }
    return n;
}

// LIVE: always written; the writes that wait in the queues make its length.
int nes_state_save_live(SnssContext* c, NesMachine* m) {
    SnssLive& l = c->live;
    nes_cpu_get_pending(&l.cpu);
    l.budget = m->budget;
    l.done = m->done;
    l.strobe = m->strobe;
    l.shift[0] = m->shift[0];
    l.shift[1] = m->shift[1];
    l.saved_2000 = m->saved_2000;
    l.last_4017 = m->last_4017;
    l.ppu_reg = nes_ppu.reg;
    l.v = nes_ppu.v;
    l.w = nes_ppu.w;
    l.read_buffer = nes_ppu.read_buffer;
    l.dma_page = nes_ppu.dma_page;
    const NesApuState& s = nes_apu_state;
    l.pulse[0] = s.pulse[0];
    l.pulse[1] = s.pulse[1];
    l.triangle = s.triangle;
    l.noise = s.noise;
    l.dmc = s.dmc;
    l.render_4015 = s.render_4015;
    l.shadow_4015 = s.shadow_4015;
    l.frame_step = nes_apu_frame_step;
    const uint32_t now = nes_cpu_take_cycles(0);
    l.render_age = now - s.render_stamp;
    l.queue_count = static_cast<uint16_t>(snss_take_queue(s.queue, now, l.writes.data()));
    l.chip_queue_count =
        static_cast<uint16_t>(snss_take_queue(s.chip_queue, now, l.writes.data() + l.queue_count));
    const uint32_t writes = uint32_t(l.queue_count) + l.chip_queue_count;
    SnssPack pack{snss_live_bytes};
    snss_live_fields(pack, l);
    for (uint32_t i = 0; i < writes; ++i)
        snss_live_write_fields(pack, SNSS_LIVE_FIXED_BYTES + i * SNSS_LIVE_WRITE_BYTES,
                               l.writes[i]);
    const uint32_t length = SNSS_LIVE_FIXED_BYTES + writes * SNSS_LIVE_WRITE_BYTES;
    int r = snss_write_tagged_header(c, TAG_LIVE, length);
    if (r == SNSS_OK) r = snss_write(c, snss_live_bytes, length);
    if (r == SNSS_OK) ++c->block_count;
    return r;
}

// XSND: written when the game has expansion chips installed.
int nes_state_save_chips(SnssContext* c) {
    const uint8_t chips = nes_snd_installed_chips();
    if (chips == 0) return SNSS_OK;
    const uint32_t length = 1 + nes_snd_state_bytes(chips);
    c->chip_state[0] = chips;
    nes_snd_save_state(chips, c->chip_state.data() + 1);
    int r = snss_write_tagged_header(c, TAG_XSND, length);
    if (r == SNSS_OK) r = snss_write(c, c->chip_state.data(), length);
    if (r == SNSS_OK) ++c->block_count;
    return r;
}

// ---- Block bodies: loading (from the checked images) -------------------------------------

void nes_state_load_basr(const SnssContext* c, NesMachine* m) {
    const SnssBasr& b = c->basr;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    ctx.a = b.a;
    ctx.x = b.x;
    ctx.y = b.y;
    ctx.p = static_cast<uint8_t>(b.p | NES_FLAG_R);
    ctx.s = b.s;
    ctx.pc = b.pc;
    ctx.irq_pending = 0;
    ctx.jammed = 0;
    ctx.penalty = 0;
    nes_cpu_set_context(&ctx);
    // Through the bus, so that the control bits and the Vs. PPU quirk take effect.
    nes_bus_write(0x2000, b.reg_2000);
    nes_bus_write(0x2001, b.reg_2001);
    fe_memcpy(m->ram, b.ram.data(), sizeof m->ram);
    nes_ppu.oam = b.oam;
    nes_ppu.nt_ram = b.nt_ram;
    // Palettes as stored: the mirror rule belongs to $2007 writes alone.
    for (int i = 0; i < 16; ++i) {
        nes_ppu.bg_palette[i] = b.palette[i] & 0x3F;
        nes_ppu.sprite_palette[i] = b.palette[16 + i] & 0x3F;
    }
    // A slot that showed no name-table RAM when saved keeps what it shows now.
    bool all_pages = true;
    for (uint8_t page : b.nt_page)
        if (page == SNSS_NO_NT_PAGE) all_pages = false;
    if (all_pages) {
        nes_ppu_set_nametables(b.nt_page[0] & 3, b.nt_page[1] & 3, b.nt_page[2] & 3,
                               b.nt_page[3] & 3);
    } else {
        for (int i = 0; i < 4; ++i)
            if (b.nt_page[i] != SNSS_NO_NT_PAGE)
                nes_ppu.page[8 + i] = &nes_ppu.nt_ram[uint32_t(b.nt_page[i] & 3) * CHR_PAGE];
    }
    nes_ppu.t = static_cast<uint16_t>(b.vram_address & 0x7FFF);
    nes_ppu.oam_addr = b.oam_address;
    nes_ppu.fine_x = static_cast<uint8_t>(b.fine_x & 7);
}

// Pattern RAM past the block was all zero when the state was saved.
void nes_state_load_vram(const SnssContext* c) {
    fe_memcpy(nes_ppu.chr_ram.data(), c->vram.data(), c->vram_length);
    fe_memset(nes_ppu.chr_ram.data() + c->vram_length, 0,
              nes_ppu.chr_ram.size() - c->vram_length);
}

void nes_state_load_sram(const SnssContext* c, NesMachine* m) {
    uint8_t* ram = snss_slot3_ram(m);
    if (ram) fe_memcpy(ram, c->sram.data(), c->sram_length);
}

void nes_state_load_mprd(const SnssContext* c) {
    const SnssMprd& mp = c->mprd;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    uint8_t* prg = nes_cart_prg_data();
    const uint32_t prg_pages = snss_prg_pages();
    for (int i = 0; i < 4; ++i) {
        const uint16_t page = mp.prg_page[i];
        if (page != SNSS_NO_PAGE && page < prg_pages)
            ctx.page[4 + i] = prg + uint32_t(page) * PRG_PAGE;
    }
    nes_cpu_set_context(&ctx);
    uint8_t* chr = nes_cart_chr_data();
    const uint32_t chr_pages = snss_chr_rom_pages();
    for (int i = 0; i < NES_PPU_PATTERN_PAGES; ++i) {
        const uint16_t entry = mp.chr_page[i];
        if (entry == SNSS_NO_PAGE) continue;
        if (entry & SNSS_CHR_RAM_PAGE) {
            nes_ppu.page[i] = &nes_ppu.chr_ram[(entry % CHR_RAM_PAGES) * CHR_PAGE];
            nes_ppu.page_is_rom[i] = 0;
        } else if (entry < chr_pages) {
            nes_ppu.page[i] = chr + uint32_t(entry) * CHR_PAGE;
            nes_ppu.page_is_rom[i] = 1;
        }
    }
    if (const SnssBoardHooks* hooks = snss_board_hooks(nes_cart_mapper())) {
        hooks->load(mp.board.data());
        hooks->restore();
    }
}

void nes_state_load_soun(const SnssContext* c) {
    nes_apu_restore_registers(c->soun.data());
}

// Puts back the waiting writes of one queue, their stamps counted back from `now`.
void snss_put_queue(NesTimedQueue& q, const SnssLiveWrite* writes, uint32_t n, uint32_t now) {
    q = NesTimedQueue{};
    for (uint32_t i = 0; i < n; ++i)
        q.entries[i] = {now - writes[i].age, writes[i].address, writes[i].value};
    q.write_index = n;
}

// Applied last, over what the other blocks set up: the same moment of the frame as when saved.
void nes_state_load_live(const SnssContext* c, NesMachine* m) {
    const SnssLive& l = c->live;
    NesCpuPending cpu = l.cpu;
    // More than any interrupt entry, DMA and DMC stalls owe.
    if (cpu.penalty > 0xFFFF) cpu.penalty = 0xFFFF;
    nes_cpu_set_pending(&cpu);
    m->budget = l.budget;
    m->done = l.done;
    m->strobe = l.strobe ? 1 : 0;
    m->shift[0] = l.shift[0];
    m->shift[1] = l.shift[1];
    m->saved_2000 = l.saved_2000 & 0x7F;
    // A board that holds the frame counter's mode fixed keeps it.
    if (!m->lock_4017) m->last_4017 = l.last_4017;
    // $2000 and $2001 came through the bus with BASR; the others are read back as they stand.
    for (int i = 2; i < 8; ++i)
        nes_ppu.reg[i] = l.ppu_reg[i];
    nes_ppu.v = static_cast<uint16_t>(l.v & 0x7FFF);
    nes_ppu.w = l.w & 1;
    nes_ppu.read_buffer = l.read_buffer;
    nes_ppu.dma_page = l.dma_page;
    NesApuState& s = nes_apu_state;
    s.pulse[0] = l.pulse[0];
    s.pulse[1] = l.pulse[1];
    s.triangle = l.triangle;
    s.noise = l.noise;
    s.dmc = l.dmc;
    s.render_4015 = l.render_4015;
    s.shadow_4015 = l.shadow_4015;
    nes_apu_frame_step = l.frame_step;
    nes_apu_rebuild_loaded();
    const uint32_t now = nes_cpu_take_cycles(0);
    s.render_stamp = now - l.render_age;
    snss_put_queue(s.queue, l.writes.data(), l.queue_count, now);
    snss_put_queue(s.chip_queue, l.writes.data() + l.queue_count, l.chip_queue_count, now);
}

// What the trailer holds for this cartridge: its sections, in file order.
struct SnssTrailerPart {
    uint32_t bytes;
};
int snss_trailer_parts(SnssTrailerPart* parts) {
    const uint32_t mapper = nes_cart_mapper();
    if (mapper == 1 && nes_cart_prg_crc() == SNSS_MAPPER1_CRC) {
        parts[0] = {SNSS_MAPPER1_WRAM_BYTES};
        return 1;
    }
    if (mapper == 5) {
        parts[0] = {SNSS_MAPPER5_WRAM_BYTES};
        return 1;
    }
    if (mapper == 20) {
        parts[0] = {SNSS_DISK_RAM_BYTES};
        parts[1] = {SNSS_DISK_IMAGE_BYTES};
        return 2;
    }
    return 0;
}

// Reads the trailer into snss_trailer: each section's 12-byte header is skipped (its length is
// not used) and the section's fixed amount is read.
int nes_state_read_extra(SnssContext* c) {
    SnssTrailerPart parts[2];
    const int n = snss_trailer_parts(parts);
    uint32_t at = 0;
    for (int i = 0; i < n; ++i) {
        int r = snss_skip(c, SNSS_BLOCK_HEADER_BYTES);
        if (r == SNSS_OK) r = snss_read(c, snss_trailer + at, parts[i].bytes);
        if (r != SNSS_OK) return r;
        at += parts[i].bytes;
    }
    return SNSS_OK;
}

void nes_state_load_extra(NesMachine* m) {
    const uint32_t mapper = nes_cart_mapper();
    if (mapper == 1 && nes_cart_prg_crc() == SNSS_MAPPER1_CRC) {
        fe_memcpy(m->wram + SNSS_MAPPER1_WRAM_OFFSET, snss_trailer, SNSS_MAPPER1_WRAM_BYTES);
    } else if (mapper == 5) {
        fe_memcpy(m->extra_ram, snss_trailer, SNSS_MAPPER5_WRAM_BYTES);
        nesmap005_restore_work_ram();
    } else if (mapper == 20) {
        fe_memcpy(m->extra_ram, snss_trailer, SNSS_DISK_RAM_BYTES);
        uint8_t* image = m->mapper ? m->mapper->disk_image() : nullptr;
        if (image) fe_memcpy(image, snss_trailer + SNSS_DISK_RAM_BYTES, SNSS_DISK_IMAGE_BYTES);
    }
}

bool snss_seen(const SnssContext* c, SnssBlockType type) {
    return (c->blocks_seen >> type) & 1;
}

} // namespace

// ---- Block layer ------------------------------------------------------------------------------

int snss_open(SnssContext** slot, StreamHandle handle, int mode) {
    if (!slot) return SNSS_ERR_HANDLE;
    *slot = nullptr;
    if (handle < 0) return SNSS_ERR_HANDLE;
    SnssContext* c = &snss_context;
    fe_memset(c, 0, sizeof *c);
    c->handle = handle;
    c->mode = mode == SNSS_MODE_WRITE ? SNSS_MODE_WRITE : SNSS_MODE_READ;
    *slot = c;
    if (c->mode == SNSS_MODE_WRITE) return snss_write_header(c);
    // The file's size bounds every length read from it.
    const int64_t end = fe_stream_size(handle);
    if (end < 0) return SNSS_ERR_READ;
    c->file_size = end;
    c->position = 0;
    return snss_read_header(c);
}

int snss_read_header(SnssContext* c) {
    int r = snss_read(c, c->magic.data(), 4);
    if (r != SNSS_OK) return r;
    for (int i = 0; i < 4; ++i)
        if (c->magic[i] != TAG_SNSS[i]) return SNSS_ERR_MAGIC;
    uint8_t count[4];
    r = snss_read(c, count, 4);
    if (r != SNSS_OK) return r;
    SnssUnpack{count}.be32(0, c->block_count);
    return SNSS_OK;
}

int snss_write_header(SnssContext* c) {
    uint8_t out[SNSS_HEADER_BYTES];
    for (int i = 0; i < 4; ++i)
        out[i] = TAG_SNSS[i];
    SnssPack{out}.be32(4, c->block_count);
    return snss_write(c, out, sizeof out);
}

int snss_close(SnssContext** slot) {
    if (!slot || !*slot) return SNSS_ERR_HANDLE;
    SnssContext* c = *slot;
    int r = SNSS_OK;
    if (c->mode == SNSS_MODE_WRITE &&
        (fe_stream_seek(c->handle, 0, 0) != 0 || snss_write_header(c) != SNSS_OK))
        r = SNSS_ERR_CLOSE;
    *slot = nullptr;
    return r;
}

int snss_read_block_type(SnssContext* c, SnssBlockType* type) {
    uint8_t tag[4];
    const int r = snss_read(c, tag, 4);
    if (r != SNSS_OK) return r;
    const int64_t at = fe_stream_seek(c->handle, -4, 1);
    if (at != c->position - 4) return SNSS_ERR_READ;
    c->position = at;
    *type = SNSS_BLOCK_OTHER;
    for (int t = 0; t < SNSS_BLOCK_OTHER; ++t)
        if (fe_memcmp(tag, TAGS[t], 4) == 0) *type = static_cast<SnssBlockType>(t);
    return SNSS_OK;
}

int snss_read_block_header(SnssContext* c, SnssBlockHeader* header) {
    uint8_t in[SNSS_BLOCK_HEADER_BYTES];
    const int r = snss_read(c, in, sizeof in);
    if (r != SNSS_OK) return r;
    SnssUnpack unpack{in};
    snss_header_fields(unpack, *header);
    return SNSS_OK;
}

int snss_write_block_header(SnssContext* c, const SnssBlockHeader* header) {
    uint8_t out[SNSS_BLOCK_HEADER_BYTES];
    SnssPack pack{out};
    snss_header_fields(pack, *header);
    return snss_write(c, out, sizeof out);
}

int snss_read_block(SnssContext* c, SnssBlockType type) {
    if (type < SNSS_BLOCK_BASR || type >= SNSS_BLOCK_OTHER) return SNSS_ERR_TYPE;
    SnssBlockHeader h;
    int r = snss_read_block_header(c, &h);
    if (r != SNSS_OK) return r;
    // A block that claims more than the file holds is refused before anything is read.
    if (h.length > snss_remaining(c)) return SNSS_ERR_READ;
    uint32_t used = 0;
    switch (type) {
    case SNSS_BLOCK_BASR: {
        uint8_t in[SNSS_BASR_BYTES] = {};
        used = snss_min(h.length, SNSS_BASR_BYTES);
        r = snss_read(c, in, used);
        SnssUnpack unpack{in};
        if (r == SNSS_OK) snss_basr_fields(unpack, c->basr);
        break;
    }
    case SNSS_BLOCK_VRAM:
        used = snss_min(h.length, SNSS_VRAM_MAX_BYTES);
        r = snss_read(c, c->vram.data(), used);
        c->vram_length = static_cast<uint16_t>(used);
        break;
    case SNSS_BLOCK_SRAM:
        if (h.length == 0) break;
        r = snss_read(c, &c->sram_enable, 1);
        used = 1 + snss_min(h.length - 1, SNSS_SRAM_DATA_BYTES);
        if (r == SNSS_OK) r = snss_read(c, c->sram.data(), used - 1);
        c->sram_length = static_cast<uint16_t>(used - 1);
        break;
    case SNSS_BLOCK_MPRD: {
        uint8_t in[SNSS_MPRD_BYTES] = {};
        used = snss_min(h.length, SNSS_MPRD_BYTES);
        r = snss_read(c, in, used);
        // Entries missing from a short block name no page.
        for (uint32_t at = used & ~1u; at < 24; ++at)
            in[at] = 0xFF;
        SnssUnpack unpack{in};
        if (r == SNSS_OK) snss_mprd_fields(unpack, c->mprd);
        break;
    }
    case SNSS_BLOCK_SOUN:
        used = snss_min(h.length, SNSS_SOUN_BYTES);
        r = snss_read(c, c->soun.data(), used);
        break;
    default: // CNTR: nothing of it is restored
        break;
    }
    // What lies beyond the part in use is skipped.
    if (r == SNSS_OK) r = snss_skip(c, h.length - used);
    if (r == SNSS_OK) c->blocks_seen |= 1u << type;
    return r;
}

int snss_write_block(SnssContext* c, SnssBlockType type) {
    if (type < SNSS_BLOCK_BASR || type >= SNSS_BLOCK_OTHER) return SNSS_ERR_TYPE;
    int r = SNSS_OK;
    switch (type) {
    case SNSS_BLOCK_BASR: {
        uint8_t out[SNSS_BASR_BYTES];
        SnssPack pack{out};
        snss_basr_fields(pack, c->basr);
        r = snss_write_tagged_header(c, TAGS[type], sizeof out);
        if (r == SNSS_OK) r = snss_write(c, out, sizeof out);
        break;
    }
    case SNSS_BLOCK_VRAM:
        r = snss_write_tagged_header(c, TAGS[type], c->vram_length);
        if (r == SNSS_OK) r = snss_write(c, c->vram.data(), c->vram_length);
        break;
    case SNSS_BLOCK_SRAM:
        r = snss_write_tagged_header(c, TAGS[type], 1u + c->sram_length);
        if (r == SNSS_OK) r = snss_write(c, &c->sram_enable, 1);
        if (r == SNSS_OK) r = snss_write(c, c->sram.data(), c->sram_length);
        break;
    case SNSS_BLOCK_MPRD: {
        uint8_t out[SNSS_MPRD_BYTES];
        SnssPack pack{out};
        snss_mprd_fields(pack, c->mprd);
        r = snss_write_tagged_header(c, TAGS[type], sizeof out);
        if (r == SNSS_OK) r = snss_write(c, out, sizeof out);
        break;
    }
    case SNSS_BLOCK_SOUN:
        r = snss_write_tagged_header(c, TAGS[type], SNSS_SOUN_BYTES);
        if (r == SNSS_OK) r = snss_write(c, c->soun.data(), SNSS_SOUN_BYTES);
        break;
    default: // CNTR has no image: an empty block
        r = snss_write_tagged_header(c, TAGS[type], 0);
        break;
    }
    if (r == SNSS_OK) ++c->block_count;
    return r;
}

const SnssBoardHooks* snss_board_hooks(uint32_t mapper) {
    const NesMapBoardEntry* e =
        nesmap_find_board(nesmap_ines_boards, NESMAP_INES_BOARD_COUNT, mapper);
    return e && e->state.save ? &e->state : nullptr;
}

// ---- Whole load and save ----------------------------------------------------------------------

bool nes_read_state(StreamHandle handle, NesMachine* m) {
    if (!m || !m->mapper || !nes_cart) return false;
    SnssContext* c = nullptr;
    int r = snss_open(&c, handle, SNSS_MODE_READ);
    // Every block and the trailer are read and checked before anything is applied, so a file
    // that is cut short or malformed leaves the running game (and its battery RAM) as it was.
    for (uint32_t i = 0; r == SNSS_OK && i < c->block_count; ++i) {
        SnssBlockType type = SNSS_BLOCK_OTHER;
        r = snss_read_block_type(c, &type);
        if (r != SNSS_OK) break;
        // Tags of other programs are skipped by their length.
        r = type == SNSS_BLOCK_OTHER ? snss_read_other_block(c) : snss_read_block(c, type);
    }
    if (r == SNSS_OK) r = nes_state_read_extra(c);
    // Every state this machine writes has a BASR block; a file without one (an empty block list
    // included) is no saved machine and is refused before anything, CHR RAM included, changes.
    if (r == SNSS_OK && !snss_seen(c, SNSS_BLOCK_BASR)) r = SNSS_ERR_TYPE;
    if (r != SNSS_OK) {
        snss_close(&c);
        return false;
    }
    if (snss_seen(c, SNSS_BLOCK_BASR)) nes_state_load_basr(c, m);
    // A state without pattern RAM was saved with all of it zero.
    if (snss_seen(c, SNSS_BLOCK_VRAM))
        nes_state_load_vram(c);
    else
        nes_ppu.chr_ram.fill(0);
    if (snss_seen(c, SNSS_BLOCK_SRAM)) nes_state_load_sram(c, m);
    if (snss_seen(c, SNSS_BLOCK_MPRD)) nes_state_load_mprd(c);
    if (snss_seen(c, SNSS_BLOCK_SOUN)) nes_state_load_soun(c);
    nes_state_load_extra(m);
    // Board 1's banked work RAM comes in two parts, the SRAM block and the trailer.
    if (nes_cart_mapper() == 1) nesmap001_restore_state();
    if (c->live_seen) nes_state_load_live(c, m);
    if (c->chips_seen) nes_snd_load_state(c->chip_state[0], c->chip_state.data() + 1);
    snss_close(&c);
    return true;
}

bool nes_write_state(StreamHandle handle, NesMachine* m) {
    if (!m || !m->mapper || !nes_cart) return false;
    SnssContext* c = nullptr;
    if (snss_open(&c, handle, SNSS_MODE_WRITE) != SNSS_OK) {
        snss_close(&c);
        return false;
    }
    using SaveBody = int (*)(SnssContext*, NesMachine*);
    struct Step {
        SnssBlockType type;
        SaveBody save;
    };
    static constexpr Step STEPS[] = {
        {SNSS_BLOCK_BASR, nes_state_save_basr}, {SNSS_BLOCK_VRAM, nes_state_save_vram},
        {SNSS_BLOCK_SRAM, nes_state_save_sram}, {SNSS_BLOCK_MPRD, nes_state_save_mprd},
        {SNSS_BLOCK_CNTR, nes_state_save_cntr}, {SNSS_BLOCK_SOUN, nes_state_save_soun},
    };
    int r = SNSS_OK;
    for (const Step& step : STEPS) {
        if (step.save(c, m) != 0) continue;
        r = snss_write_block(c, step.type);
        if (r != SNSS_OK) break;
    }
    if (r == SNSS_OK) r = nes_state_save_live(c, m);
    if (r == SNSS_OK) r = nes_state_save_chips(c);
    if (r == SNSS_OK) r = nes_state_save_extra(c, m);
    const int closed = snss_close(&c);
    return r == SNSS_OK && closed == SNSS_OK;
}
