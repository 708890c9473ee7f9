// The six-channel wavetable sound generator: waveform, direct (DDA) and noise output rendered
// lazily to the CPU's cycle counter, 736 stereo samples a frame into the host's accumulators.
#include "frontend/util.h"
#include "pce/pce.h"

namespace {

// Loudness for each index 0..31, read through volume(). Index 31 gives 16384, so a mix step's ">>
// 14" passes a sample at full size, and each lower index makes it quieter.
constexpr int16_t VOLUME[32] = {100,  451,  508,  573,   646,   728,   821,   925,
                                1043, 1175, 1325, 1493,  1683,  1898,  2139,  2411,
                                2718, 3064, 3454, 3893,  4388,  4947,  5576,  6285,
                                7085, 7986, 9002, 10148, 11439, 12894, 14535, 16384};

// A voice's running phase, kept outside PceState, so a state file carries it only through
// pce_psg_get_phase and pce_psg_set_phase. frame_stamp is the cycle count when the voice's sound
// frame began, and rendered is how many of its samples are already mixed.
struct PsgVoice {
    uint32_t frame_stamp;
    int32_t rendered;
    uint32_t remainder;
    uint32_t position;
    int32_t noise_out;
    uint32_t noise_shift;
    uint32_t noise_acc;
};

PsgVoice psg_voice[6];

inline uint8_t& channel_byte(int c, int field) {
    return pce_state->psg_channel[c * 8 + field];
}

// Clamps the summed index to 0..31, so sums below zero play at the quietest entry instead of
// reading outside the table.
inline int volume(int index) {
    return VOLUME[index < 0 ? 0 : (index > 31 ? 31 : index)];
}

// Maps a 5-bit wave entry to a signed level centred on 16: entry 16 gives 0, entry 0 gives -11232
// and entry 31 gives 10530.
inline int32_t wave_sample(uint8_t s) {
    return (s & 0x1F) * 702 - 11232;
}

// Only bit 19 decides the output, so noise_out is the bit that sat at 19 before the shift. A
// register of zero stays zero and always outputs low, which is why reset seeds it.
void noise_step(PsgVoice& voice) {
    if (voice.noise_shift & (1u << 19)) {
        voice.noise_shift = ((voice.noise_shift & 0x7FFFFFFFu) ^ 4u) * 2u + 1u;
        voice.noise_out = 1;
    } else {
        voice.noise_shift *= 2u;
        voice.noise_out = 0;
    }
}

// Mixes n samples of channel c into the host accumulators at host_mix_pos[c] and advances that
// position. A run that would pass the frame's 736 samples is dropped whole, position included.
void render_channel(int c, int n) {
    PceState* s = pce_state;
    PsgVoice& voice = psg_voice[c];
    int32_t& pos = host_mix_pos[c];
    if (n <= 0 || pos < 0 || pos + n > PCE_SAMPLES_PER_FRAME) return;
    const uint8_t control = channel_byte(c, PSG_CONTROL);
    // A voice with bit 7 clear adds nothing, but it still advances its position and restarts its
    // wave at entry 0.
    if (!(control & 0x80)) {
        pos += n;
        voice.remainder = 0;
        voice.position = 0;
        return;
    }
    const int v = control & 0x1F;
    const uint8_t balance = channel_byte(c, PSG_BALANCE);
    // Each side's index is the channel volume plus twice each balance nibble, less 60. Volume 31
    // with both nibbles at 15 gives 31, full loudness; volume 31 with a main nibble of 0 and a
    // channel nibble of 15 gives 1.
    const int right = volume(v + 2 * (balance >> 4) + 2 * (s->main_balance >> 4) - 60);
    const int left = volume(v + 2 * (balance & 0xF) + 2 * (s->main_balance & 0xF) - 60);
    int32_t* out_l = host_mix_left + pos;
    int32_t* out_r = host_mix_right + pos;
    const uint8_t noise = channel_byte(c, PSG_NOISE);
    // Direct mode holds wave entry 0 as a constant level for the whole run.
    if (control & 0x40) {
        const int32_t sample = wave_sample(s->wave[c][0]);
        const int32_t add_r = sample * right >> 14;
        const int32_t add_l = sample * left >> 14;
        for (int i = 0; i < n; ++i) {
            out_r[i] += add_r;
            out_l[i] += add_l;
        }
    } else if (c >= 4 && (noise & 0x80)) {
        const int32_t amp_r = right * 7020 >> 14;
        const int32_t amp_l = left * 7020 >> 14;
        // The accumulator moves toward 44100 by one step per sample. The largest step, 31*512+3000
        // = 18872, is below 44100, so there is at most one noise shift per sample.
        const uint32_t step = (noise & 0x1Fu) * 512u + 3000u;
        for (int i = 0; i < n; ++i) {
            voice.noise_acc += step;
            if (voice.noise_acc >= 44100u) {
                noise_step(voice);
                voice.noise_acc %= 44100u;
            }
            out_r[i] += voice.noise_out ? amp_r : -amp_r;
            out_l[i] += voice.noise_out ? amp_l : -amp_l;
        }
    } else {
        const uint32_t period =
            (channel_byte(c, PSG_FREQ_LO) | (channel_byte(c, PSG_FREQ_HI) & 0x0F) << 8) & 0xFFF;
        // A 12-bit period of 0 mixes nothing, but the position still advances after the branches.
        if (period) {
            // The wave position moves step/441000 entries per sample, and the fraction is kept in
            // remainder. A period of 256 gives a step of 139843, about one entry every 3.15
            // samples.
            const uint32_t step = 35800000u / period;
            const uint8_t* wave = s->wave[c];
            for (int i = 0; i < n; ++i) {
                const int32_t w = wave_sample(wave[voice.position & 31]);
                out_r[i] += w * right >> 14;
                out_l[i] += w * left >> 14;
                const uint32_t total = step + voice.remainder;
                voice.position = (voice.position + total / 441000u) & 31;
                voice.remainder = total % 441000u;
            }
        }
    }
    pos += n;
}

} // namespace

void pce_psg_catch_up(int c) {
    if (!host_sound_enabled()) return;
    PsgVoice& voice = psg_voice[c];
    // The difference is signed, so a stamp ahead of the counter shows as negative; the stamp is
    // then moved to now and nothing is rendered.
    const int32_t elapsed = static_cast<int32_t>(pce_state->regs.cycle_counter - voice.frame_stamp);
    if (elapsed < 0) {
        voice.frame_stamp = pce_state->regs.cycle_counter;
        return;
    }
    if (elapsed < PCE_CYCLES_PER_SAMPLE) return;
    // Only whole samples due since the frame began count, capped at 736. For example, 1000 cycles
    // make 6 samples due; with 4 already rendered, only 2 more are mixed.
    int32_t due = elapsed / PCE_CYCLES_PER_SAMPLE;
    if (due > PCE_SAMPLES_PER_FRAME) due = PCE_SAMPLES_PER_FRAME;
    if (due > voice.rendered) {
        render_channel(c, due - voice.rendered);
        voice.rendered = due;
    }
}

// Renders the voice up to samples, then starts its next frame at the current cycle count with
// nothing rendered.
void pce_psg_finish_channel(int c, int samples) {
    PsgVoice& voice = psg_voice[c];
    if (voice.rendered < samples) render_channel(c, samples - voice.rendered);
    voice.rendered = 0;
    voice.frame_stamp = pce_state->regs.cycle_counter;
}

void pce_psg_end_frame() {
    if (host_sound_enabled()) {
        for (int c = 0; c < 6; ++c)
            pce_psg_finish_channel(c, PCE_SAMPLES_PER_FRAME);
        host_audio_push_stereo32(host_mix_left, host_mix_right, PCE_SAMPLES_PER_FRAME);
    }
    // Positions go back to 0 even with sound off, when catch-up never moved them.
    for (int32_t& p : host_mix_pos)
        p = 0;
}

void pce_psg_write(uint16_t address, uint8_t value) {
    PceState* s = pce_state;
    const int r = address & 0xF;
    const int sel = s->psg_select;
    // Register 0 selects the channel. While channel 6 or 7 is selected, every other write is
    // dropped, the LFO registers included.
    if (r == 0) {
        s->psg_select = value & 7;
        return;
    }
    if (sel > 5) return;
    // Voices are brought up to now before a setting changes, so samples already due keep the old
    // setting. The main balance affects all six channels; registers 2 to 7 affect only the
    // selected one.
    if (r == 1) {
        for (int c = 0; c < 6; ++c)
            pce_psg_catch_up(c);
    } else if (r <= 7) {
        pce_psg_catch_up(sel);
    }
    switch (r) {
    case 1: s->main_balance = value; break;
    case 2: channel_byte(sel, PSG_FREQ_LO) = value; break;
    case 3: channel_byte(sel, PSG_FREQ_HI) = value & 0x0F; break;
    case 4: channel_byte(sel, PSG_CONTROL) = value; break;
    case 5: channel_byte(sel, PSG_BALANCE) = value; break;
    case 6:
        // In direct mode a data write sets entry 0 and leaves the wave index alone. Otherwise it
        // fills the entry at the index, and the index wraps from 31 to 0.
        if (channel_byte(sel, PSG_CONTROL) & 0x40) {
            s->wave[sel][0] = value & 0x1F;
        } else {
            uint8_t& index = s->wave_index[sel];
            s->wave[sel][index & 31] = value & 0x1F;
            index = static_cast<uint8_t>((index + 1) & 31);
        }
        break;
    case 7: channel_byte(sel, PSG_NOISE) = value; break;
    case 8: s->lfo_freq = value; break;
    case 9: s->lfo_control = value; break;
    default: break;
    }
}

uint8_t pce_psg_read(uint16_t address) {
    PceState* s = pce_state;
    const int r = address & 0xF;
    const int sel = s->psg_select;
    if (r == 0) return s->psg_select;
    if (sel > 5) return 0xFF;
    switch (r) {
    case 1: return s->main_balance;
    case 2: return channel_byte(sel, PSG_FREQ_LO);
    case 3: return channel_byte(sel, PSG_FREQ_HI);
    case 4: return channel_byte(sel, PSG_CONTROL);
    case 5: return channel_byte(sel, PSG_BALANCE);
    // Reading data returns the entry at the wave index without moving the index.
    case 6: return s->wave[sel][s->wave_index[sel] & 31];
    case 7: return channel_byte(sel, PSG_NOISE);
    case 8: return s->lfo_freq;
    case 9: return s->lfo_control;
    default: return 0xFF;
    }
}

// frame_age is the unsigned cycle distance from the frame's stamp to now.
void pce_psg_get_phase(int c, PcePsgPhase* phase) {
    const PsgVoice& v = psg_voice[c];
    *phase = {v.position,  v.remainder,  v.noise_shift, uint32_t(v.noise_out),
              v.noise_acc, pce_state->regs.cycle_counter - v.frame_stamp, uint32_t(v.rendered)};
}

void pce_psg_set_phase(int c, const PcePsgPhase* phase) {
    PsgVoice& v = psg_voice[c];
    v.position = phase->position & 31;
    v.remainder = phase->remainder % 441000u;
    v.noise_shift = phase->noise_shift;
    v.noise_out = phase->noise_out ? 1 : 0;
    v.noise_acc = phase->noise_acc % 44100u;
    // Any age is safe (catching up never renders more than the frame's samples); the rendered
    // count and the mixing position stay within the frame.
    v.frame_stamp = pce_state->regs.cycle_counter - phase->frame_age;
    // The rendered count is capped at 736 and copied to host_mix_pos, so mixing resumes at the
    // same sample of the frame.
    v.rendered = int32_t(phase->rendered > uint32_t(PCE_SAMPLES_PER_FRAME) ? PCE_SAMPLES_PER_FRAME
                                                                          : phase->rendered);
    host_mix_pos[c] = v.rendered;
}

// Sets every channel's control byte to bit 7 alone, clears all voice phases and seeds both noise
// registers with a nonzero value; host_mix_pos is left unchanged.
void pce_psg_reset() {
    PceState* s = pce_state;
    for (int c = 0; c < 6; ++c)
        channel_byte(c, PSG_CONTROL) = 0x80;
    s->psg_select = 0;
    s->main_balance = 0;
    fe_memset(psg_voice, 0, sizeof psg_voice);
    psg_voice[4].noise_shift = 0x51F631E4u;
    psg_voice[5].noise_shift = 0x51F631E4u;
}
