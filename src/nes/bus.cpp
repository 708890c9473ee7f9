// The NES system bus, the ports at $4000-$4017, the CPU slice runner and the frame loops.
#include "nes/bus.h"

#include "frontend/host/host.h"
#include "nes/apu.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"

namespace {

constexpr uint32_t MIDLINE_LEAD = 13 * NES_CYCLE; // CPU time before the mid-line scanline hook
// CPU time from the vertical-blank flag to the moment the PPU looks at the NMI enable: two PPU
// clocks, so a $2000 write that lands after it no longer withdraws this frame's NMI.
constexpr uint32_t NMI_DECISION = NES_CYCLE * 2 / 3;
constexpr uint32_t PAD_START_SHARE_CRC = 0x0B0E128F; // pad 1's Start also presses pad 2's
constexpr uint8_t VS_STATUS_BITS = 0x1B;

// One port's next bits: pads in bits 0 and 1 for reads 1-8, the second pad in bit 0 for reads
// 9-16, nothing after.
uint8_t nes_pad_read(NesPadShift* s) {
    uint8_t result = 0;
    if (s->count < 8) {
        result = static_cast<uint8_t>((s->first & 1) | ((s->second & 1) << 1));
        s->first >>= 1;
        s->second >>= 1;
    } else if (s->count < 16) {
        result = static_cast<uint8_t>(s->third & 1);
        s->third >>= 1;
    }
    s->count = static_cast<uint8_t>(s->count + 1);
    return result;
}

// A falling strobe: latch the four pads into the shift registers.
void nes_pad_latch(NesMachine* m) {
    const uint8_t pad1 = *m->input[0];
    const uint8_t pad2 = *m->input[1];
    const uint8_t pad3 = *m->input[2];
    const uint8_t pad4 = *m->input[3];
    m->strobe = 0;
    NesPadShift& p1 = m->shift[0];
    NesPadShift& p2 = m->shift[1];
    p1.count = 0;
    p2.count = 0;
    p1.first = pad1;
    p1.second = pad3;
    p1.third = pad3;
    p2.first = pad2;
    p2.second = pad4;
    p2.third = pad4;
    if (*m->input[4]) p2.first = 0;
    if (*m->input[5]) p2.first = 0x20;
    if (m->input_mode == 1) {
        // Exchange the two pads, each keeping its own Select and Start.
        const uint8_t a = p1.first;
        const uint8_t b = p2.first;
        p1.first = static_cast<uint8_t>((b & ~0x0C) | (a & 0x0C));
        p2.first = static_cast<uint8_t>((a & ~0x0C) | (b & 0x0C));
    } else if (m->input_mode == 2) {
        const uint8_t b1 = (p1.first >> 1) & 1;
        const uint8_t b0 = p2.first & 1;
        p1.first = static_cast<uint8_t>((p1.first & ~0x02) | (b0 << 1));
        p2.first = static_cast<uint8_t>((p2.first & ~0x01) | b1);
    }
    if (nes_cart_prg_crc() == PAD_START_SHARE_CRC) p2.first |= p1.first & 0x08;
}

} // namespace

uint8_t nes_bus_read_ppu(uint32_t address) {
    if (nes_machine->vs_ppu && address == 0x2002)
        return static_cast<uint8_t>(nes_ppu_read_register(0x2002) | VS_STATUS_BITS);
    return nes_ppu_read_register(address & 0xE007);
}

void nes_bus_write_ppu(uint32_t address, uint8_t value) {
    NesMachine* m = nes_machine;
    if (m->vs_ppu) {
        if (address == 0x2000) {
            // NMI enable stays off here; it follows bit 7 of $2001 instead.
            m->saved_2000 = value & 0x7F;
            nes_ppu_write_register(0x2000, m->saved_2000);
            return;
        }
        if (address == 0x2001) {
            nes_ppu_write_register(0x2000, static_cast<uint8_t>(m->saved_2000 | (value & 0x80)));
            nes_ppu_write_register(0x2001, value);
            return;
        }
    }
    nes_ppu_write_register(address & 0xE007, value);
}

uint8_t nes_ports_read(uint32_t address) {
    NesMachine* m = nes_machine;
    switch (address) {
    case 0x4014: return nes_ppu.dma_page;
    case 0x4015: {
        uint8_t status = nes_apu_read_status(0x4015);
        if ((m->last_4017 & 0xC0) == 0) status |= 0x40;
        return status;
    }
    case 0x4016:
        return static_cast<uint8_t>(nes_pad_read(&m->shift[0]) | 0x40 | *m->input[4] |
                                    *m->input[5]);
    case 0x4017: return nes_pad_read(&m->shift[1]);
    default: return nes_apu_read_status(address);
    }
}

void nes_ports_write(uint32_t address, uint8_t value) {
    NesMachine* m = nes_machine;
    switch (address) {
    case 0x4014:
        nes_ppu_oam_dma(value);
        nes_cpu_add_cycles(514);
        break;
    case 0x4016:
        if (value & 1)
            m->strobe = 1;
        else if (m->strobe)
            nes_pad_latch(m);
        break;
    case 0x4017:
        if (!m->lock_4017) {
            m->last_4017 = value;
            // Turning the frame IRQ off also acknowledges one that is still waiting.
            if (value & 0x40) nes_cpu_withdraw_frame_irq();
        }
        nes_apu_write(0x4017, value);
        break;
    default: nes_apu_write(address, value); break;
    }
}

uint8_t nes_bus_read(uint32_t address) {
    address &= 0xFFFF;
    if (address < 0x2000) return nes_machine->ram[address & 0x7FF];
    if (address < 0x4000) return nes_bus_read_ppu(address);
    if (address < 0x4018) return nes_ports_read(address);
    if (address < 0x6000) return nes_mapper->read_expansion(address);
    nes_mapper->read_notify(address);
    return nes_cpu_read(address);
}

void nes_bus_write(uint32_t address, uint8_t value) {
    address &= 0xFFFF;
    if (address < 0x2000) {
        nes_machine->ram[address & 0x7FF] = value;
    } else if (address < 0x4000) {
        nes_bus_write_ppu(address, value);
    } else if (address < 0x4018) {
        nes_ports_write(address, value);
        nes_mapper->io_write_notify(address, value);
    } else if (address < 0x6000) {
        nes_mapper->write_expansion(address, value);
    } else if (address < 0x8000) {
        // The fixed 8 KB, whatever CPU page slot 3 shows for reading.
        nes_machine->wram[address - 0x6000] = value;
        nes_mapper->write_sram(address, value);
    } else {
        nes_mapper->write_rom(address, value);
    }
}

void nes_run_cycles(uint32_t time) {
    NesMachine* m = nes_machine;
    m->budget += time;
    const uint32_t owed = m->budget - m->done;
    if (static_cast<int32_t>(owed) <= 0) return;
    const uint32_t n = owed >> 15;
    uint32_t ran = static_cast<uint32_t>(nes_cpu_execute(static_cast<int>(n)));
    // Running always reaches n but for a jammed CPU, which spends 2 cycles a call: the time it
    // could not use is forgiven so that the owed time does not grow from frame to frame.
    if (ran < n) ran = n;
    m->done += ran << 15;
    if (nes_apu_dmc_tick(static_cast<int>(n)) && m->dmc_irq) nes_cpu_irq_latched();
}

void nes_settle_budget() {
    NesMachine* m = nes_machine;
    const uint32_t settled = m->budget < m->done ? m->budget : m->done;
    m->budget -= settled;
    m->done -= settled;
}

namespace {

// One frame: lines 0-239 visible, vertical blank at 241, its end on the last line.
void nes_frame(int draw, int last_line, int samples, bool midline) {
    NesMachine* m = nes_machine;
    const uint32_t c = m->cycles_per_line;
    nes_settle_budget();
    nes_ppu_start_frame();
    uint16_t* line_pixels = host_frame_desc.pixels;
    const int pitch = host_frame_desc.pitch;
    for (int line = 0; line < 240; ++line) {
        if (draw && !midline) {
            nes_run_cycles(c);
            nes_mapper->scanline(line);
            nes_ppu_render_line(line_pixels, 0);
        } else if (draw) {
            // The background renderer hands the CPU its share before each of the first 32 tiles.
            const uint32_t lead = c * 32 / 42;
            const uint32_t tail = c * 10 / 42 - MIDLINE_LEAD;
            nes_ppu_render_line(line_pixels, lead);
            nes_run_cycles(MIDLINE_LEAD);
            nes_mapper->scanline(line);
            nes_run_cycles(tail);
            if (line == 0) {
                nes_run_cycles(lead + MIDLINE_LEAD);
                nes_mapper->scanline(0);
                nes_run_cycles(tail);
            }
        } else {
            nes_run_cycles(c);
            nes_mapper->scanline(line);
            nes_ppu_skip_line();
        }
        line_pixels += pitch;
    }
    if ((m->last_4017 & 0xC0) == 0) nes_cpu_frame_irq();
    for (int line = 240; line <= last_line; ++line) {
        if (line == 241) {
            // The PPU asks for the NMI when the flag sets, if $2000 bit 7 is on then; the CPU
            // takes it only after the delay, so an instruction that starts meanwhile reads the
            // flag set. An enable that lands within the delay is taken too.
            nes_ppu.reg[2] |= 0x80;
            nes_mapper->vblank_start();
            const uint32_t decision = m->nmi_delay < NMI_DECISION ? m->nmi_delay : NMI_DECISION;
            nes_run_cycles(decision);
            const bool asked = (nes_ppu.reg[0] & 0x80) != 0;
            nes_run_cycles(m->nmi_delay - decision);
            if (asked || (nes_ppu.reg[0] & 0x80)) nes_cpu_nmi();
            nes_run_cycles(c - m->nmi_delay);
        } else {
            if (line == last_line) nes_ppu.reg[2] &= static_cast<uint8_t>(~0xC0);
            nes_run_cycles(c);
        }
        nes_mapper->scanline(line);
    }
    nes_apu_end_frame(samples);
    nes_apu_frame_tick();
}

} // namespace

void nes_frame_ntsc(int draw) {
    nes_frame(draw, 261, 736, nes_machine->midline_mode != 0);
}

void nes_frame_pal(int draw) {
    nes_frame(draw, 311, 883, false);
}
