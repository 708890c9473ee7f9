// The WonderSwan sound unit: four wave channels (voice on channel 1, sweep on channel 2, noise on
// channel 3) rendered lazily into the host's accumulators, and the sound DMA.
#include <cstring>

#include "frontend/frontend.h"
#include "wswan/machine.h"
#include "wswan/v30.h"

// Each channel's 32 samples, in the range -8 to 7, decoded again from wave RAM at every render of
// that channel, so a write to wave RAM is heard from the next render on.
int8_t ws_wave_cache[4][32];

namespace {

// The phase wraps at this value. Each output sample adds the channel's step, and each whole
// multiple moves the wave position one sample forward.
constexpr int32_t WS_PHASE_ONE = 441000;

inline uint8_t* ports() {
    return ws_machine->ports;
}
// An 11-bit value: the low byte comes from port 80h+2c and the top three bits from port 81h+2c.
// For example, 80h=34h and 81h=05h give 534h.
inline int channel_frequency(int c) {
    return (ports()[0x81 + 2 * c] & 7) << 8 | ports()[0x80 + 2 * c];
}

// The table sits in RAM at port 8Fh times 64, and each channel has 16 bytes. Every byte yields two
// samples, low nibble first, centred by subtracting 8.
void ws_sound_decode_wave(int c) {
    const uint8_t* table = ws_machine->ram + ports()[0x8F] * 64 + 16 * c;
    for (int i = 0; i < 16; i++) {
        ws_wave_cache[c][2 * i] = int8_t((table[i] & 0x0F) - 8);
        ws_wave_cache[c][2 * i + 1] = int8_t((table[i] >> 4) - 8);
    }
}

void ws_sound_wave_core(int c, int position, int period) {
    if (period <= 0) return;
    ws_sound_decode_wave(c);
    WsSoundState& s = ws_machine->sound;
    // The step grows as the period shrinks. Period 1024 gives 30000, about one wave sample every
    // 14.7 output samples. Period 1 gives 30720000, which moves about 69 wave samples per output
    // sample; the &31 wraps this.
    const int32_t step = 30720000 / period;
    const int volume = ports()[0x88 + c];
    // Each nibble of port 88h+c is one side's volume (low nibble left, high nibble right), scaled
    // by 120.
    const int32_t left = (volume & 0x0F) * 120, right = (volume >> 4) * 120;
    int32_t pos = s.wave_pos[c] & 31, phase = s.wave_phase[c];
    // ws_sound_render clamps host_mix_pos[c] to 0..position first, so this loop adds only the
    // samples this channel has not mixed yet in this frame.
    for (int i = host_mix_pos[c]; i < position; i++) {
        const int32_t v = ws_wave_cache[c][pos];
        host_mix_left[i] += v * left;
        host_mix_right[i] += v * right;
        phase += step;
        pos = (pos + phase / WS_PHASE_ONE) & 31;
        phase %= WS_PHASE_ONE;
    }
    s.wave_pos[c] = pos;
    s.wave_phase[c] = phase;
}

// The period is 2048 minus the frequency register, so a larger register value gives a higher
// pitch. The register tops out at 7FFh, so the period is at least 1.
void ws_sound_wave(int c, int position) {
    ws_sound_wave_core(c, position, 2048 - channel_frequency(c));
}

void ws_sound_voice(int position) {
    // Port 89h is an unsigned sample centred on 127: 0 gives -16256 and 255 gives 16384. The same
    // value goes to both sides, and the sound DMA feeds this port.
    const int32_t v = (ports()[0x89] - 127) * 128;
    for (int i = host_mix_pos[1]; i < position; i++) {
        host_mix_left[i] += v;
        host_mix_right[i] += v;
    }
}

void ws_sound_sweep(int position) {
    WsSoundState& s = ws_machine->sound;
    // A pending reload latches the frequency, the signed step from port 8Ch and the time from the
    // low 5 bits of port 8Dh. That call then renders without counting down.
    if (s.sweep_reload) {
        s.sweep_freq = channel_frequency(2);
        s.sweep_step = int8_t(ports()[0x8C]);
        s.sweep_time = ports()[0x8D] & 0x1F;
        s.sweep_reload = 0;
        s.sweep_counter = (s.sweep_time + 1) * 15;
    } else if (position == WS_SAMPLES_PER_FRAME) {
        // Only a render that reaches the frame's last sample counts down. Time 0 gives a counter
        // of 15, so the frequency moves once every 15 such renders and is clamped to 0..7FFh.
        if (--s.sweep_counter <= 0) {
            s.sweep_counter = (s.sweep_time + 1) * 15;
            int f = s.sweep_freq + s.sweep_step;
            s.sweep_freq = f < 0 ? 0 : f > 0x7FF ? 0x7FF : f;
            // Clearing bit 6 of port 90h sends later renders of channel 2 down the plain wave
            // path. This render still used the control byte read before the change.
            ports()[0x90] &= uint8_t(~0x40);
        }
    }
    ws_sound_wave_core(2, position, 2048 - s.sweep_freq);
}

void ws_sound_noise(int position) {
    WsSoundState& s = ws_machine->sound;
    const int left = ports()[0x8B] & 0x0F, right = ports()[0x8B] >> 4;
    for (int i = host_mix_pos[3]; i < position; i++) {
        // The rate plus 3000 is added on each sample, and one shift happens when the total reaches
        // 44100. Rate 0 shifts about every 14.7 samples. At most one shift happens per sample,
        // whatever the rate.
        s.noise_acc += s.noise_rate + 3000;
        if (s.noise_acc >= 44100) {
            uint32_t lfsr = uint32_t(s.noise_lfsr);
            // The output bit is bit 19 of the register before the shift. noise_bit holds it
            // between shifts, and it sets the ±500 level scaled by the nibbles of port 8Bh.
            if (lfsr & 0x80000) {
                lfsr = ((lfsr ^ 4u) << 1) + 1u;
                s.noise_bit = 1;
            } else {
                lfsr <<= 1;
                s.noise_bit = 0;
            }
            s.noise_lfsr = int32_t(lfsr);
            s.noise_acc -= 44100;
        }
        const int32_t a = s.noise_bit ? 500 : -500;
        host_mix_left[i] += a * left;
        host_mix_right[i] += a * right;
    }
}

} // namespace

void ws_sound_render(int first, int end, int position) {
    if (!host_sound_enabled()) return;
    if (position > WS_SAMPLES_PER_FRAME) position = WS_SAMPLES_PER_FRAME;
    const uint8_t control = ports()[0x90];
    for (int c = first; c < end; c++) {
        // A negative position restarts at 0. A position past the target mixes nothing in this
        // call.
        if (host_mix_pos[c] < 0 || host_mix_pos[c] > position)
            host_mix_pos[c] = host_mix_pos[c] < 0 ? 0 : position;
        // The low four bits of port 90h enable channels 0-3. Bits 5, 6 and 7 switch channels 1, 2
        // and 3 to voice, sweep and noise.
        if (control & (1 << c)) {
            switch (c) {
            case 1:
                if (control & 0x20)
                    ws_sound_voice(position);
                else
                    ws_sound_wave(1, position);
                break;
            case 2:
                if (control & 0x40)
                    ws_sound_sweep(position);
                else
                    ws_sound_wave(2, position);
                break;
            case 3:
                if (control & 0x80)
                    ws_sound_noise(position);
                else
                    ws_sound_wave(3, position);
                break;
            default: ws_sound_wave(0, position); break;
            }
        }
        // The position advances even for a disabled channel, so a later enable does not fill in
        // the stretch that stayed silent.
        host_mix_pos[c] = position;
    }
}

void ws_sound_end_frame() {
    if (!host_sound_enabled()) return;
    // Renders what is left of the frame, hands all 588 stereo samples to the host, and restarts
    // every channel at sample 0.
    ws_sound_render(0, 4, WS_SAMPLES_PER_FRAME);
    host_audio_push_stereo32(host_mix_left, host_mix_right, WS_SAMPLES_PER_FRAME);
    for (int c = 0; c < 4; c++)
        host_mix_pos[c] = 0;
}

void ws_sound_dma_step() {
    uint8_t* p = ports();
    // Nothing happens unless bit 7 of port 52h is set. One call moves one byte.
    if (!(p[0x52] & 0x80)) return;
    // The 20-bit source address comes from ports 4Ah-4Ch, and the length from ports 4Eh-4Fh.
    uint32_t source = p[0x4C] * 0x10000u + p[0x4B] * 0x100u + p[0x4A];
    int length = p[0x4F] * 0x100 + p[0x4E];
    // Bits 1 and 5 of port 90h enable channel 1 in voice mode, so the byte written to port 89h is
    // heard.
    p[0x90] |= 0x22;
    ws_port_write(0x89, ws_read_byte(source));
    // The source moves only inside its own 64K page, and port 4Ch is never written back. Stepping
    // past the page ends the transfer.
    if (((source + 1) >> 16) == p[0x4C]) {
        source++;
        // A length above 32 drops by one, and anything else drops to 0. For example 34 becomes 33,
        // then 32, then 0; on 0 bit 7 of port 52h is cleared.
        length = length > 32 ? length - 1 : 0;
    } else {
        length = 0;
    }
    p[0x4A] = uint8_t(source);
    p[0x4B] = uint8_t(source >> 8);
    p[0x4E] = uint8_t(length);
    p[0x4F] = uint8_t(length >> 8);
    if (length == 0) p[0x52] &= 0x7F;
}
