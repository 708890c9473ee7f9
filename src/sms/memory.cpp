// The Master System's address space, cartridge mapper, I/O ports and frame loop.
#include "sms/sms.h"

#include "frontend/util.h"
#include "sms/fm.h"
#include "sms/psg.h"
#include "sms/vdp.h"
#include "sms/z80.h"

SmsMemory sms_memory;
uint8_t* sms_read_pages[8];
uint8_t* sms_write_pages[8];
SmsInput sms_input;
const uint8_t* sms_rom;
int sms_bank_count;
int sms_is_gg;
uint8_t sms_fm_latch;
uint8_t sms_fm_regs[64];

namespace {

// Some bytes that stand in for ROM while no image is loaded.
uint8_t empty_rom[2 * 0x4000];

const uint8_t* rom_base() {
    return sms_rom ? sms_rom : empty_rom;
}
int bank_count() {
    return sms_rom && sms_bank_count >= 2 ? sms_bank_count : 2;
}

// The read pages take ROM by pointer but never write through it.
uint8_t* rom_page(uint32_t offset) {
    return const_cast<uint8_t*>(rom_base() + offset);
}

void map_bank(int first_page, uint32_t value) {
    const uint32_t bank = value % uint32_t(bank_count());
    sms_read_pages[first_page] = rom_page(bank * 0x4000);
    sms_read_pages[first_page + 1] = rom_page(bank * 0x4000 + 0x2000);
}

// The mapping the console's boot code leaves: banks 0, 1 and 2 in the three slots.
void power_on_pages() {
    for (int i = 0; i < 6; i++)
        sms_write_pages[i] = sms_memory.write_sink;
    map_bank(0, 0);
    map_bank(2, 1);
    map_bank(4, 2);
    sms_read_pages[6] = sms_read_pages[7] = sms_memory.ram;
    sms_write_pages[6] = sms_write_pages[7] = sms_memory.ram;
}

// The TH lines after a write to port 0x3F: bits 1 and 3 set port A's and port B's TH as an input
// (1) or an output (0), bits 5 and 7 the levels they drive as outputs. A Japanese console reads
// its own output levels inverted, which is how programs tell the region.
uint8_t th_lines(uint32_t value) {
    struct Line {
        uint8_t input, level, output, read;
    };
    constexpr Line LINES[] = {{0x02, 0x20, SMS_TH_A_OUTPUT, SMS_TH_A},
                              {0x08, 0x80, SMS_TH_B_OUTPUT, SMS_TH_B}};
    const bool inverted = sms_memory.region == 1;
    uint8_t lines = 0;
    for (const Line& l : LINES) {
        if (value & l.input)
            lines |= l.read;
        else if (((value & l.level) != 0) != inverted)
            lines |= l.output | l.read;
        else
            lines |= l.output;
    }
    return lines;
}

void log_sound(int kind, uint32_t value) {
    if (sms_sound.log_enable && sms_sound.log_hook) {
        sms_sound.log_hook(kind);
        sms_sound.log_hook(int(value));
    }
}

} // namespace

void sms_memory_reset() {
    fe_memset(sms_memory.write_sink, 0, sizeof sms_memory.write_sink);
    fe_memset(sms_memory.ram, 0, sizeof sms_memory.ram);
    fe_memset(sms_memory.cart_ram, 0, sizeof sms_memory.cart_ram);
    sms_memory.mapper[0] = 0;
    sms_memory.mapper[1] = 0;
    sms_memory.mapper[2] = 1;
    sms_memory.mapper[3] = 2;
    sms_memory.pause_latch = 0;
    sms_memory.cart_ram_used = 0;
    sms_memory.port3f_latch = SMS_TH_POWER_ON;
    sms_memory.fm_control = 0;
    sms_memory.irq_pending = 0;
    sms_memory.gg_stereo = 0xFF;
    power_on_pages();
}

int sms_irq_ack(int) {
    return 0xFF;
}

int sms_cpu_reset() {
    const int ok = z80_init(nullptr);
    z80_set_int_ack(sms_irq_ack);
    // The stack the boot code leaves at the top of work RAM, below the mapper registers' mirror:
    // a program that calls before it sets SP must not push into 0xFFFE-0xFFFF.
    z80_cpu.sp = 0xDFF0;
    return ok;
}

int sms_reset_cpu_memory() {
    const int ok = sms_cpu_reset();
    sms_memory_reset();
    return ok;
}

void sms_mapper_write(int reg, uint32_t value) {
    value &= 0xFF;
    sms_memory.mapper[reg & 3] = uint8_t(value);
    switch (reg & 3) {
    case 0:
        if (value & 0x08) {
            uint8_t* base = sms_memory.cart_ram + ((value & 0x04) ? 0x4000 : 0);
            sms_read_pages[4] = sms_write_pages[4] = base;
            sms_read_pages[5] = sms_write_pages[5] = base + 0x2000;
            sms_memory.cart_ram_used = 1;
        } else {
            map_bank(4, sms_memory.mapper[3]);
            sms_write_pages[4] = sms_write_pages[5] = sms_memory.write_sink;
        }
        break;
    case 1: map_bank(0, value); break;
    case 2: map_bank(2, value); break;
    default:
        if (!(sms_memory.mapper[0] & 0x08)) map_bank(4, value);
        break;
    }
}

void sms_sync_pages() {
    power_on_pages();
    const uint8_t saved[4] = {sms_memory.mapper[0], sms_memory.mapper[1], sms_memory.mapper[2],
                              sms_memory.mapper[3]};
    sms_mapper_write(3, saved[3]);
    sms_mapper_write(2, saved[2]);
    sms_mapper_write(1, saved[1]);
    sms_mapper_write(0, saved[0]);
}

void sms_mem_write(uint32_t address, uint32_t value) {
    address &= 0xFFFF;
    sms_write_pages[address >> 13][address & 0x1FFF] = uint8_t(value);
    if (address >= 0xFFFC) sms_mapper_write(int(address & 3), value);
}

void sms_fm_port_write(int, int port, uint32_t value) {
    value &= 0xFF;
    if ((port & 1) == 0) {
        sms_fm_latch = uint8_t(value);
        log_sound(5, value);
        return;
    }
    log_sound(6, value);
    if (sms_sound.fm) sms_fm_write_register(sms_sound.fm, sms_fm_latch, value);
    if (sms_fm_latch < 0x40) sms_fm_regs[sms_fm_latch] = uint8_t(value);
}

// The console decodes ports by address bits 7, 6 and 0 only; the Game Gear adds its own ports
// 0x00-0x06 and the FM unit its ports 0xF0-0xF2.
void sms_port_write(uint32_t port, uint32_t value) {
    value &= 0xFF;
    port &= 0xFF;
    if (sms_is_gg && port <= 0x06) {
        if (port == 0x06) {
            sms_memory.gg_stereo = uint8_t(value);
            log_sound(4, value);
        }
        return;
    }
    if (port >= 0xF0 && port <= 0xF2 && sms_memory.fm_present == 1) {
        if (port == 0xF2)
            sms_memory.fm_control = uint8_t(value & 1);
        else if (sms_sound.on)
            sms_fm_port_write(0, int(port & 1), value);
        return;
    }
    switch (port & 0xC1) {
    case 0x01: // I/O control; the even ports are memory control, which is ignored
        sms_memory.port3f_latch = th_lines(value);
        break;
    case 0x40:
    case 0x41:
        if (sms_sound.on) {
            log_sound(3, value);
            sms_psg_write(0, value);
        }
        break;
    case 0x80: sms_vdp_data_write(value); break;
    case 0x81: sms_vdp_ctrl_write(value); break;
    default: break;
    }
}

uint32_t sms_port_read(uint32_t port) {
    const SmsInput& in = sms_input;
    port &= 0xFF;
    if (port <= 0x05) {
        if (port != 0x00) return 0x00;
        uint32_t v = (in.system & 1) ? 0x7F : 0xFF;
        if (sms_memory.region == 1) v &= ~0x40u;
        return v;
    }
    if (port == 0xF2 && sms_memory.fm_present == 1) return sms_memory.fm_control;
    switch (port & 0xC1) {
    case 0x40: return sms_vdp_read_vcounter();
    case 0x41: return sms_vdp_read_hcounter();
    case 0x80: return sms_vdp_data_read();
    case 0x81: return sms_vdp_status_read();
    case 0xC0: {
        uint32_t v = 0xFF & ~(in.pad & 0x3F);
        if (in.pad2 & 1) v &= ~0x40u;
        if (in.pad2 & 2) v &= ~0x80u;
        return v;
    }
    case 0xC1: {
        uint32_t v = 0xFF & ~((in.pad2 >> 2) & 0x0F);
        if (in.system & 4) v &= ~0x10u;
        return (v & 0x3F) | (sms_memory.port3f_latch & (SMS_TH_A | SMS_TH_B));
    }
    default: return 0xFF;
    }
}

void sms_emulate_frame(int skip_render) {
    // The Game Gear has no pause button (its Start is read through port 0x00).
    if ((sms_input.system & 2) && !sms_is_gg) {
        if (!sms_memory.pause_latch) {
            sms_memory.pause_latch = 1;
            z80_drive_nmi(1);
            z80_drive_nmi(0);
        }
    } else {
        sms_memory.pause_latch = 0;
    }
    if (sms_sound.log_enable && sms_sound.log_hook) sms_sound.log_hook(0);
    for (int line = 0; line < SMS_LINES_PER_FRAME; line++) {
        sms_vdp.line = line;
        const int irq = sms_vdp_line_event();
        if (!skip_render) sms_vdp_render_line(line);
        if (!irq) {
            z80_execute(SMS_CYCLES_PER_LINE);
            continue;
        }
        // The CPU takes an interrupt between instructions, after the flag has risen: the line's
        // first instruction runs before it, so that a program polling the status port can read
        // the flag before the interrupt handler does (and clears it).
        sms_vdp_slice_end = 1;
        const int spent = z80_execute(1);
        sms_vdp_slice_end = SMS_CYCLES_PER_LINE;
        sms_vdp_update_irq();
        if (spent < SMS_CYCLES_PER_LINE) z80_execute(SMS_CYCLES_PER_LINE - spent);
    }
    if (sms_sound.on) sms_sound_frame();
}
