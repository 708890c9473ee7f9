/*
 * Turns the sound chip's four channels into stereo samples each frame and mixes them with the FM
 * unit's samples into the output buffers. Register bytes from sms_psg_write set the periods and
 * volumes that sms_psg_update uses. That update counts each channel down in chip time, where one
 * sample is 0x10000, and measures how long each output stays high within the sample.
 * sms_sound_setup must allocate the five buffers before sms_sound_frame produces anything.
 * sms_psg_recompute rebuilds the derived fields from the registers after a state load.
 */
#include "sms/psg.h"

#include "frontend/util.h"
#include "sms/fm.h"
#include "sms/sms.h"

SmsPsg sms_psg;
SmsSound sms_sound;

namespace {

// Indexed by the 4-bit attenuation register; value 15 gives 0, so that channel goes silent.
constexpr int32_t SMS_PSG_VOLUMES[16] = {10922, 8675, 6891, 5473, 4348, 3453, 2743, 2179,
                                         1731,  1374, 1092, 867,  689,  547,  434,  0};
constexpr int32_t SAMPLE_TIME = 0x10000;

void tone_period(SmsPsg& p, int channel) {
    const int32_t r = p.registers[channel * 2];
    // A period register of 0 runs like 1; register 0x100 gives 0x100 * 12918 of chip time between
    // edges.
    p.period[channel] = r ? p.step * r : p.step;
    // Noise rate 3 follows tone 2 at twice its period, so every tone 2 change must refresh the
    // noise period too.
    if (channel == 2 && (p.registers[6] & 3) == 3) p.period[3] = 2 * p.period[2];
}

void noise_period(SmsPsg& p) {
    const int32_t c = p.registers[6];
    // Rates 0-2 give step << 5, << 6 or << 7; rate 1, for example, is step * 64.
    p.period[3] = (c & 3) == 3 ? 2 * p.period[2] : p.step << (5 + (c & 3));
}

// A sum of channel levels (in 1/65536 units) as a sample. Each channel swings around 0 by half
// its amplitude, so four at full volume stay within +-21844 and the limit is never reached by
// the chip alone.
int16_t limit16(int64_t sum) {
    // Clamping before the shift keeps the result within int16.
    if (sum > 0x7FFF0000) sum = 0x7FFF0000;
    if (sum < -0x7FFF0000) sum = -0x7FFF0000;
    return int16_t(sum >> 16);
}

int16_t saturate16(int32_t v) {
    return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

void free_buffers() {
    int16_t** buffers[] = {&sms_sound.left, &sms_sound.right, &sms_sound.fm_buffer,
                           &sms_sound.psg_left, &sms_sound.psg_right};
    for (int16_t** b : buffers) {
        fe_free_if(*b);
        *b = nullptr;
    }
}

} // namespace

void sms_psg_set_rate(int, int) {
    // 0x10000 * 44100 * 16 / 3579545, the only rate the host opens.
    sms_psg.step = 12918;
}

void sms_psg_set_volume_table(int, int) {
    for (int i = 0; i < 16; i++)
        sms_psg.volume_table[i] = SMS_PSG_VOLUMES[i];
}

void sms_psg_init(int chip, int clock, int gain, int rate) {
    SmsPsg& p = sms_psg;
    p.sample_rate = rate;
    sms_psg_set_rate(chip, clock);
    p.last_register = 0;
    for (int i = 0; i < 4; i++) {
        p.volume[i] = 0;
        p.registers[2 * i] = 0;
        p.registers[2 * i + 1] = 15;
        p.period[i] = p.count[i] = p.step;
        p.output[i] = 0;
    }
    p.noise_shift = 0x0F35;
    // No feedback until the noise control register is first written.
    p.noise_feedback = 0;
    p.output[3] = 1;
    sms_psg_set_volume_table(chip, gain);
}

void sms_psg_write(int, uint32_t value) {
    SmsPsg& p = sms_psg;
    value &= 0xFF;
    if (value & 0x80) {
        const int r = (value >> 4) & 7;
        p.last_register = r;
        // A latch byte: bits 4-6 pick the register and the low four bits replace its low nibble,
        // keeping a tone period's upper six bits.
        p.registers[r] = (p.registers[r] & 0x3F0) + int32_t(value & 0x0F);
        if (r == 6) {
            // Writing noise control restarts the shift register, so each such write restarts the
            // noise sequence.
            p.noise_feedback = (p.registers[6] & 4) ? 0x12000 : 0x8000;
            noise_period(p);
            p.noise_shift = 0x0F35;
            p.output[3] = 1;
        } else if (r & 1) {
            p.volume[r / 2] = p.volume_table[value & 0x0F];
        } else {
            tone_period(p, r / 2);
        }
        return;
    }
    // A data byte sets the upper six bits of a tone period only; latching 0x8A then writing 0x12
    // leaves register 0 at 0x12A. Data after a volume or noise latch is dropped.
    const int r = p.last_register & 7;
    if (r == 0 || r == 2 || r == 4) {
        p.registers[r] = int32_t((value << 4) & 0x3F0) + (p.registers[r] & 0x0F);
        tone_period(p, r / 2);
    }
}

void sms_psg_update(int, int16_t* left, int16_t* right, int n, uint32_t mask) {
    SmsPsg& p = sms_psg;
    // 735 samples give 48,168,960, which fits in int32.
    const int32_t frame_time = n * SAMPLE_TIME;
    // A silent channel's counter is then more than a frame ahead, so it reaches no edge in this
    // frame: its whole frame is one subtraction.
    bool silent[4];
    for (int i = 0; i < 4; i++) {
        if (p.volume[i] == 0 && p.count[i] <= frame_time) p.count[i] += frame_time;
        silent[i] = p.volume[i] == 0;
        if (silent[i]) p.count[i] -= frame_time;
    }
    if (silent[0] && silent[1] && silent[2] && silent[3]) {
        // Nothing sounds: every sample of the frame is 0 on both sides.
        if (n > 0) {
            fe_memset(left, 0, n * int(sizeof *left));
            fe_memset(right, 0, n * int(sizeof *right));
        }
        return;
    }
    for (int s = 0; s < n; s++) {
        int64_t vol[4] = {0, 0, 0, 0};
        for (int i = 0; i < 3; i++) {
            if (silent[i]) continue;
            int32_t& count = p.count[i];
            const int32_t period = p.period[i];
            // While high, the whole time to the next edge is added and whatever lies past the
            // sample is taken off at the end: high with count 0x18000 gives 0x18000 - 0x8000 =
            // 0x10000.
            if (p.output[i]) vol[i] += count;
            count -= SAMPLE_TIME;
            // Extra edges inside one sample come in pairs that leave the output unchanged; one
            // period of each pair is high, hence one period is added.
            while (count <= 0) {
                count += period;
                if (count > 0) {
                    p.output[i] ^= 1;
                    if (p.output[i]) vol[i] += period;
                    break;
                }
                count += period;
                vol[i] += period;
            }
            if (p.output[i]) vol[i] -= count;
        }
        // Noise is stepped edge by edge because each edge shifts the register and chooses the next
        // output level.
        int32_t left_time = silent[3] ? 0 : SAMPLE_TIME;
        while (left_time > 0) {
            const int32_t next = p.count[3] < left_time ? p.count[3] : left_time;
            if (p.output[3]) vol[3] += p.count[3];
            p.count[3] -= next;
            if (p.count[3] <= 0) {
                // Feedback is XORed in only when the bit about to leave is 1; the new low bit
                // becomes the output.
                if (p.noise_shift & 1) p.noise_shift ^= p.noise_feedback;
                p.noise_shift >>= 1;
                p.output[3] = p.noise_shift & 1;
                p.count[3] += p.period[3];
                if (p.output[3]) vol[3] += p.period[3];
            }
            if (p.output[3]) vol[3] -= p.count[3];
            left_time -= next;
        }
        int64_t l = 0, r = 0;
        for (int i = 0; i < 4; i++) {
            // The time high less half the sample: -0x8000 all low, +0x8000 all high.
            const int64_t level = (vol[i] - SAMPLE_TIME / 2) * p.volume[i];
            // Bits 4-7 of the mask route channels 0-3 to the left side and bits 0-3 route them to
            // the right side.
            if (mask & (0x10u << i)) l += level;
            if (mask & (0x01u << i)) r += level;
        }
        left[s] = limit16(l);
        right[s] = limit16(r);
    }
}

void sms_psg_recompute() {
    SmsPsg& p = sms_psg;
    p.reserved = 0;
    // The rate and volume table are rebuilt from constants, whatever values the loaded state held.
    p.sample_rate = SMS_SAMPLE_RATE;
    sms_psg_set_rate(0, SMS_PSG_CLOCK);
    sms_psg_set_volume_table(0, 255);
    p.last_register &= 7;
    for (int i = 0; i < 4; i++) {
        p.registers[2 * i] &= (i == 3) ? 0x0F : 0x3FF;
        p.registers[2 * i + 1] &= 0x0F;
        p.volume[i] = p.volume_table[p.registers[2 * i + 1]];
        p.output[i] &= 1;
    }
    p.noise_shift &= 0x1FFFF;
    for (int i = 0; i < 3; i++)
        tone_period(p, i);
    // A noise channel whose control register was never written keeps its power-on period and
    // no feedback.
    if (p.noise_feedback == 0) {
        p.period[3] = p.step;
    } else {
        p.noise_feedback = (p.registers[6] & 4) ? 0x12000 : 0x8000;
        noise_period(p);
    }
    // A counter runs between one step and a whole frame's worth of time past its period.
    for (int i = 0; i < 4; i++) {
        // The upper bound lets a silent channel's counter stay a frame ahead, as sms_psg_update
        // expects.
        const int32_t most = p.period[i] + SMS_SAMPLES_PER_FRAME * SAMPLE_TIME;
        if (p.count[i] < 1) p.count[i] = 1;
        if (p.count[i] > most) p.count[i] = most;
    }
}

void sms_sound_setup(int rate) {
    SmsFmChip* old_fm = sms_sound.fm;
    free_buffers();
    // The FM pointer is taken before this reset clears it, so the old unit can still be destroyed.
    sms_sound = SmsSound{};
    if (old_fm) sms_fm_destroy(old_fm);
    if (rate <= 0) return;
    // 44100 / 60 gives 735 samples a frame.
    const int n = rate / 60;
    sms_sound.samples_per_frame = n;
    int16_t** buffers[] = {&sms_sound.left, &sms_sound.right, &sms_sound.fm_buffer,
                           &sms_sound.psg_left, &sms_sound.psg_right};
    for (int16_t** b : buffers) {
        *b = static_cast<int16_t*>(fe_zalloc(int64_t(n) * 2));
        if (!*b) {
            // A failed allocation frees every buffer already made and leaves samples_per_frame at
            // 0.
            free_buffers();
            sms_sound.samples_per_frame = 0;
            return;
        }
    }
    sms_psg_init(0, SMS_PSG_CLOCK, 255, rate);
    sms_fm_init_tables(SMS_PSG_CLOCK, rate);
    sms_sound.fm = sms_fm_create();
    sms_fm_reset(sms_sound.fm);
    sms_fm_load_instrument_set(sms_sound.fm, 0);
    sms_sound.on = 1;
}

void sms_sound_shutdown() {
    if (sms_sound.fm) sms_fm_destroy(sms_sound.fm);
    sms_sound.fm = nullptr;
    free_buffers();
    sms_sound.on = 0;
    sms_sound.samples_per_frame = 0;
}

void sms_sound_frame() {
    SmsSound& s = sms_sound;
    if (!s.on || !s.left) return;
    const int n = s.samples_per_frame;
    sms_psg_update(0, s.psg_left, s.psg_right, n, sms_memory.gg_stereo);
    // FM samples are produced only while the unit is present and was created.
    if (sms_memory.fm_present == 1 && s.fm)
        for (int i = 0; i < n; i++)
            s.fm_buffer[i] = sms_fm_sample(s.fm);
    for (int i = 0; i < n; i++) {
        // The sum is formed in int32 so that PSG plus FM can exceed int16 before it is saturated.
        s.left[i] = saturate16(int32_t(s.psg_left[i]) + s.fm_buffer[i]);
        s.right[i] = saturate16(int32_t(s.psg_right[i]) + s.fm_buffer[i]);
    }
}
