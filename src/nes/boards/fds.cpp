// Board 20, the Famicom Disk System drive. The loader turns every disk image into the disk layout
// ("FDS" $1A, side count, then 65,500-byte sides from PRG offset 16); the drive copies the sides
// into its own image, which only state files keep: nothing is written back to the image file.
#include "nes/boards/fds.h"

#include "frontend/util.h"
#include "nes/apu.h"
#include "nes/boards/bank_helpers.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"

namespace {

constexpr uint32_t DISK_HEADER_BYTES = 16; // "FDS" $1A, side count, 11 zero bytes
constexpr uint32_t GAME_LOCK_4017 = 0xC7525744;
constexpr uint32_t GAME_SLOW_TIMER = 0x01534D42;
constexpr uint8_t INSERT_SETTLED = 120; // insert count past which the drive sees the new side
static_assert(NES_DISK_BIOS_SIZE == NES_FDS_BIOS_BYTES, "the BIOS file fills the BIOS copy");
static_assert(NES_FDS_RAM_BYTES <= NES_EXTRA_RAM_SIZE, "the drive RAM is the extra RAM");

NesDiskDrive& drive() {
    return *nesmap_board_state<NesDiskDrive>();
}

bool has_signature(const uint8_t* prg) {
    return prg && prg[0] == 'F' && prg[1] == 'D' && prg[2] == 'S' && prg[3] == 0x1A;
}

// Registration leaves the BIOS buffer zero when "diskrom.sys" could not be read.
bool bios_present() {
    if (!nes_disk_bios) return false;
    for (int i = 0; i < NES_DISK_BIOS_SIZE; ++i)
        if (nes_disk_bios[i]) return true;
    return false;
}

bool disk_ready(const NesDiskDrive& d) {
    return d.selected_side != 0 && d.selected_side == d.inserted_side;
}

// The byte under the head of the selected side (the side is 1 to the side count, the position
// at most 64999: reset, the side hook and state loading keep them so).
uint8_t& head_byte(NesDiskDrive& d, uint32_t position) {
    return d.image[(d.selected_side - 1u) * NES_FDS_SIDE_BYTES + position];
}

void raise_irq(NesDiskDrive& d, uint8_t bit) {
    d.status |= bit;
    nes_cpu_irq();
}

} // namespace

NesDiskDrive* nes_fds_drive() {
    return &drive();
}

void nes_fds_install() {
    if (!bios_present()) {
        nesmap_refuse_install();
        return;
    }
    NesMapper& m = *nes_mapper;
    m.reset = nes_fds_reset;
    m.read_expansion = nes_fds_read_reg;
    m.write_expansion = nes_fds_write_reg;
    m.write_sram = nes_fds_write_sram;
    m.write_rom = nes_fds_write_rom;
    m.scanline = nes_fds_scanline;
    m.vblank_start = nes_fds_vblank;
    m.disk_side_count = nes_fds_side_count;
    m.disk_side_get = nes_fds_side_get;
    m.disk_side_set = nes_fds_side_set;
    m.disk_image = nes_fds_image;
    m.disk_take_dirty = nes_fds_take_dirty;
}

void nes_fds_sync_pages() {
    NesDiskDrive& d = drive();
    if (!d.ram) return;
    nesmap_point_cpu_slots(3, 4, d.ram);
    nesmap_point_cpu_slot(7, d.bios.data());
}

void nes_fds_reset() {
    NesDiskDrive& d = drive();
    nes_apu_install_chips(NES_CHIP_DISK);
    d.ram = nes_machine->extra_ram;
    fe_memset(d.ram, 0, NES_FDS_RAM_BYTES);
    if (nes_disk_bios) fe_memcpy(d.bios.data(), nes_disk_bios, NES_FDS_BIOS_BYTES);
    nes_fds_sync_pages();

    const uint8_t* prg = nes_cart_prg_data();
    if (!has_signature(prg)) return;
    uint32_t sides = prg[4];
    if (sides > NES_FDS_SIDE_LIMIT) sides = NES_FDS_SIDE_LIMIT;
    // The PRG area holds the header and four sides at least; never read past it all the same.
    const uint32_t room = (nes_cart_prg_bytes() - DISK_HEADER_BYTES) / NES_FDS_SIDE_BYTES;
    if (sides > room) sides = room;
    d.side_count = static_cast<uint8_t>(sides);
    fe_memcpy(d.image.data(), prg + DISK_HEADER_BYTES,
              static_cast<int>(sides * NES_FDS_SIDE_BYTES));

    const uint32_t code = nes_cart_disk_game_code();
    if (code == GAME_LOCK_4017) nes_machine->lock_4017 = 1;
    d.slow_timer = code == GAME_SLOW_TIMER ? 1 : 0;

    d.timer_mode = 0;
    d.timer_counter = 0;
    d.timer_reload = 0;
    d.transfer_delay = 0;
    d.accessed = 0;
    d.io_enable = 1;
    d.position = 0;
    d.gap_count = 0;
    d.status = 0;
    d.control = 0;
    d.selected_side = 1;
    d.inserted_side = 1;
    d.insert_count = NES_FDS_INSERT_READY;
}

uint8_t nes_fds_read_reg(uint32_t address) {
    NesDiskDrive& d = drive();
    switch (address) {
    case 0x4030: return d.status;
    case 0x4031: {
        if (!disk_ready(d)) return 0xFF;
        const uint8_t v = head_byte(d, d.position);
        if (d.control & 1) {
            if (d.position < NES_FDS_LAST_POSITION) ++d.position;
            d.transfer_delay = 2;
        }
        d.accessed = 1;
        return v;
    }
    case 0x4032: {
        uint8_t v = 0x47;
        if (disk_ready(d)) v = (d.control & 3) == 1 ? 0x40 : 0x42;
        if (d.inserted_side != d.selected_side && d.insert_count > INSERT_SETTLED)
            d.inserted_side = d.selected_side;
        return v;
    }
    case 0x4033: return 0x80;
    default: return nes_apu_read_expansion(address);
    }
}

void nes_fds_write_reg(uint32_t address, uint8_t v) {
    NesDiskDrive& d = drive();
    switch (address) {
    case 0x4020: d.timer_reload = (d.timer_reload & 0xFF00) | v; break;
    case 0x4021: d.timer_reload = (d.timer_reload & 0x00FF) | uint32_t(v) << 8; break;
    case 0x4022:
        d.timer_counter = d.timer_reload;
        d.timer_mode = v & 3;
        break;
    case 0x4023: d.io_enable = v & 1; break;
    case 0x4024:
        if (!disk_ready(d) || !d.io_enable || (d.control & 4) || d.position >= 65000) break;
        if (d.gap_count) {
            --d.gap_count;
        } else if (d.position >= 2) {
            head_byte(d, d.position - 2) = v;
            d.accessed = 1;
        }
        break;
    case 0x4025:
        nes_mapper->set_mirroring((v & 8) ? 0 : 1);
        if (disk_ready(d)) {
            if ((d.control & 0x40) && !(v & 0x50))
                d.position = d.position >= 2 ? d.position - 2 : 0;
            if (!(v & 4)) d.gap_count = 2;
            if (v & 2) {
                d.position = 0;
                d.transfer_delay = 2;
            }
            if (v & 0x80) d.transfer_delay = 2;
        }
        d.control = v;
        break;
    default:
        if (address >= 0x4040 && address <= 0x40FF) nes_apu_write_expansion(address, v);
        break;
    }
}

void nes_fds_write_sram(uint32_t address, uint8_t value) {
    NesDiskDrive& d = drive();
    if (d.ram && address >= 0x6000 && address <= 0x7FFF) d.ram[address - 0x6000] = value;
}

void nes_fds_write_rom(uint32_t address, uint8_t value) {
    // $E000-$FFFF is the BIOS copy, which programs cannot change.
    NesDiskDrive& d = drive();
    if (d.ram && address >= 0x8000 && address <= 0xDFFF) d.ram[address - 0x6000] = value;
}

void nes_fds_scanline(uint32_t) {
    NesDiskDrive& d = drive();
    d.status &= static_cast<uint8_t>(~3);
    if (d.timer_mode) {
        const uint32_t step = d.slow_timer ? 112 : 113;
        if (d.timer_counter < step) {
            // Modes 1 and 3 repeat; mode 2 fires once.
            d.timer_mode &= 1;
            d.timer_counter = d.timer_reload;
            raise_irq(d, 1);
        } else {
            d.timer_counter -= step;
        }
    } else if (d.transfer_delay) {
        --d.transfer_delay;
        if (d.transfer_delay == 0 && (d.control & 0x80)) raise_irq(d, 2);
    }
}

void nes_fds_vblank() {
    NesDiskDrive& d = drive();
    if (d.insert_count < NES_FDS_INSERT_READY) ++d.insert_count;
}

uint8_t nes_fds_side_count() {
    const uint8_t* prg = nes_cart_prg_data();
    return prg ? prg[4] : 0;
}

uint8_t nes_fds_side_get() {
    return drive().selected_side;
}

void nes_fds_side_set(uint8_t side) {
    // Only sides that the image holds can be selected; 0 ejects.
    NesDiskDrive& d = drive();
    if (side > d.side_count) return;
    d.selected_side = side;
    d.insert_count = 0;
}

uint8_t* nes_fds_image() {
    return drive().image.data();
}

uint8_t nes_fds_take_dirty() {
    NesDiskDrive& d = drive();
    const uint8_t dirty = d.accessed;
    d.accessed = 0;
    return dirty;
}

void nes_fds_save_board(uint8_t* b) {
    const NesDiskDrive& d = drive();
    nesmap_put16(b, d.timer_counter);
    b[2] = d.timer_mode;
    nesmap_put16(b + 3, d.timer_reload);
    b[5] = d.transfer_delay;
    b[6] = d.io_enable;
    b[7] = d.control;
    nesmap_put16(b + 8, d.position);
    b[10] = d.status;
    b[11] = d.gap_count;
    b[12] = d.selected_side;
    b[13] = d.inserted_side;
    b[14] = d.insert_count;
}

void nes_fds_load_board(const uint8_t* b) {
    NesDiskDrive& d = drive();
    d.timer_counter = nesmap_get16(b);
    d.timer_mode = b[2] & 3;
    d.timer_reload = nesmap_get16(b + 3);
    d.transfer_delay = b[5];
    d.io_enable = b[6] & 1;
    d.control = b[7];
    d.position = nesmap_get16(b + 8);
    d.status = b[10] & 3;
    d.gap_count = b[11];
    d.selected_side = b[12];
    d.inserted_side = b[13];
    d.insert_count = b[14];
    // A file may name a side the image lacks or a head past the side's end.
    if (d.selected_side > d.side_count) d.selected_side = d.side_count;
    if (d.inserted_side > d.side_count) d.inserted_side = d.side_count;
    if (d.position > NES_FDS_LAST_POSITION) d.position = NES_FDS_LAST_POSITION;
    if (d.insert_count > NES_FDS_INSERT_READY) d.insert_count = NES_FDS_INSERT_READY;
}
