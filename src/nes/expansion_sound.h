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

// ---- State files ------------------------------------------------------------------------------

// Sizes of each chip's sound record in a state file.
constexpr uint32_t NES_SND_VRC6_STATE_BYTES = 51;
constexpr uint32_t NES_SND_VRC7_STATE_BYTES = 380;
constexpr uint32_t NES_SND_FDS_STATE_BYTES = 175;
constexpr uint32_t NES_SND_MMC5_STATE_BYTES = 71;
constexpr uint32_t NES_SND_N106_STATE_BYTES = 1299;
constexpr uint32_t NES_SND_5B_STATE_BYTES = 121;
// Every chip installed at once (an NSF tune may ask for all six).
constexpr uint32_t NES_SND_STATE_MAX_BYTES = NES_SND_VRC6_STATE_BYTES + NES_SND_VRC7_STATE_BYTES +
                                             NES_SND_FDS_STATE_BYTES + NES_SND_MMC5_STATE_BYTES +
                                             NES_SND_N106_STATE_BYTES + NES_SND_5B_STATE_BYTES;

// One chip's sound state as a record of a state file. Saving writes the record's fields; loading
// reads them over the running chip, bounds every index, phase, counter and level to what a running
// chip can hold and derives again what the registers decide. The chip's time steps and
// attenuation stay as the running chip has them: they follow from the sample rate and the install.
struct NesSoundChipState {
    const NesSoundChip* chip;
    uint8_t flag; // install flag of nes_apu_install_chips
    uint32_t bytes;
    void (*save)(uint8_t* out);
    void (*load)(const uint8_t* in);
};
extern const NesSoundChipState nes_snd_vrc6_state;
extern const NesSoundChipState nes_snd_vrc7_state;
extern const NesSoundChipState nes_fds_snd_state;
extern const NesSoundChipState nes_snd_mmc5_state;
extern const NesSoundChipState nes_snd_n106_state;
extern const NesSoundChipState nes_snd_5b_state;

// Install flags of the chips that fill the sound unit's slots (0 when none).
uint8_t nes_snd_installed_chips();
// Bytes of the records of the chips in `chips` (install flags), written in slot order.
uint32_t nes_snd_state_bytes(uint8_t chips);
void nes_snd_save_state(uint8_t chips, uint8_t* out);
void nes_snd_load_state(uint8_t chips, const uint8_t* in);

template <typename T> constexpr T nes_snd_clamp(T v, T low, T high) {
    return v < low ? low : v > high ? high : v;
}
