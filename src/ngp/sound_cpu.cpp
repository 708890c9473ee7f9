// The Neo Geo Pocket's sound-CPU bus: what the Z80 sees (shared RAM, the two sound chips, the
// communication byte, the interrupt to the main CPU), and reset, NMI and IRQ of the Z80.
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"
#include "ngp/tlcs_bus.h"
#include "ngp/z80.h"

namespace {
NgpZ80Context sound_cpu;
const NgpZ80Bus SOUND_BUS = {ngp_sound_cpu_read, ngp_sound_cpu_write};
} // namespace

uint8_t ngp_sound_cpu_read(uint16_t address) {
    if (address < 0x1000) return ngp_mem->ram[0x7000 + address];
    if (address == 0x8000) return ngp_mem->ram[0xBC];
    return 0;
}

void ngp_sound_cpu_write(uint16_t address, uint8_t value) {
    if (address < 0x1000) {
        ngp_mem->ram[0x7000 + address] = value;
    } else if (address == 0x4000) {
        ngp_psg_write(NGP_NOISE_CHIP, value);
    } else if (address == 0x4001) {
        ngp_psg_write(NGP_TONE_CHIP, value);
    } else if (address == 0x8000) {
        ngp_mem->ram[0xBC] = value;
    } else if (address == 0xC000) {
        // The request is lost when its priority is below the main CPU's level.
        if ((ngp_mem->ram[0x71] & 7) >= tlcs_current_level()) {
            ngp_interrupt(6);
            ngp_dma_trigger(0x0C);
        }
    }
}

void ngp_sound_cpu_reset() {
    ngpz80_set_bus(&SOUND_BUS);
    ngpz80_reset(&sound_cpu);
    sound_cpu.sp = 0;
}

void ngp_sound_cpu_nmi() {
    ngpz80_interrupt(&sound_cpu, NGPZ80_NMI);
}

void ngp_sound_cpu_irq() {
    sound_cpu.state |= NGPZ80_IFF1;
    ngpz80_interrupt(&sound_cpu, 0xFF);
}

int ngp_sound_cpu_run(int n) {
    return ngpz80_execute(&sound_cpu, n);
}
