// The expansion chips' sound state in state files: the records of the installed chips, one after
// the other in slot order.
#include <cstdint>

#include "nes/apu.h"
#include "nes/expansion_sound.h"

namespace {

// In slot order, which is also the order of the install flags.
const NesSoundChipState* const NES_SND_STATES[] = {
    &nes_snd_vrc6_state, &nes_snd_vrc7_state, &nes_fds_snd_state,
    &nes_snd_mmc5_state, &nes_snd_n106_state, &nes_snd_5b_state,
};

bool nes_snd_chip_installed(const NesSoundChip* chip) {
    for (const NesSoundChip* slot : nes_apu_state.chip_slots)
        if (slot == chip) return true;
    return false;
}

} // namespace

uint8_t nes_snd_installed_chips() {
    uint8_t chips = 0;
    for (const NesSoundChipState* s : NES_SND_STATES)
        if (nes_snd_chip_installed(s->chip)) chips = uint8_t(chips | s->flag);
    return chips;
}

uint32_t nes_snd_state_bytes(uint8_t chips) {
    uint32_t bytes = 0;
    for (const NesSoundChipState* s : NES_SND_STATES)
        if (chips & s->flag) bytes += s->bytes;
    return bytes;
}

void nes_snd_save_state(uint8_t chips, uint8_t* out) {
    for (const NesSoundChipState* s : NES_SND_STATES) {
        if (!(chips & s->flag)) continue;
        s->save(out);
        out += s->bytes;
    }
}

void nes_snd_load_state(uint8_t chips, const uint8_t* in) {
    for (const NesSoundChipState* s : NES_SND_STATES) {
        if (!(chips & s->flag)) continue;
        s->load(in);
        in += s->bytes;
    }
}
