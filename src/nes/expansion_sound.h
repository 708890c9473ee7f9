// The expansion sound chips that cartridge boards, the disk drive and the NSF player plug into the
// sound unit: each is a static chip record, installed by its flag through nes_apu_install_chips.
#pragma once

#include <cstdint>

#include "nes/apu.h"

// Konami VRC6: two pulse channels and a sawtooth ($9000-$BFFF; flag NES_CHIP_VRC6, slot 0).
extern const NesSoundChip nes_snd_vrc6_chip;
// Konami VRC7: six two-operator FM channels ($9010 index, $9030 data; NES_CHIP_VRC7, slot 1).
extern const NesSoundChip nes_snd_vrc7_chip;
// Famicom Disk System wave-table voice ($4040-$40FF; NES_CHIP_DISK, slot 4).
extern const NesSoundChip nes_fds_snd_chip;
// MMC5 pulse channels ($5000-$5015; NES_CHIP_MMC5, slot 5).
extern const NesSoundChip nes_snd_mmc5_chip;
// Namco 106 wave-table channels ($F800 address, $4800 data; NES_CHIP_N106, slot 6).
extern const NesSoundChip nes_snd_n106_chip;
// Sunsoft 5B: three tones, noise and envelope ($C000 index, $E000 data; NES_CHIP_5B, slot 7).
extern const NesSoundChip nes_snd_5b_chip;

// The sound unit's sample rate, as the chips derive their steps from it (44100 before it opens).
inline uint32_t nes_snd_chip_rate() {
    return nes_apu_state.sample_rate > 0 ? uint32_t(nes_apu_state.sample_rate)
                                         : uint32_t(NES_SAMPLE_RATE);
}

// Arithmetic right shift of a signed value, written out so it never depends on how the compiler
// shifts negative numbers.
constexpr int32_t nes_snd_sar(int32_t v, unsigned n) {
    return v < 0 ? ~(~v >> n) : v >> n;
}
constexpr int64_t nes_snd_sar64(int64_t v, unsigned n) {
    return v < 0 ? ~(~v >> n) : v >> n;
}
