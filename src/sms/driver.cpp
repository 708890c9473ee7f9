// The Master System and Game Gear drivers: registration, image loading, power-on and reset, the
// frame with pacing, presentation, sound and input, and close.
#include "frontend/frontend.h"
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "sms/fm.h"
#include "sms/psg.h"
#include "sms/sms.h"
#include "sms/state.h"
#include "sms/vdp.h"
#include "sms/z80.h"

FrameDesc sms_frame_desc;

namespace {

// A copy of an image that is not whole 16 KB banks: a small one mirrored up to 32 KB so that
// banks 0 and 1 exist, a larger one filled with 0xFF to its last bank; null when none.
uint8_t* sms_padded_rom;

void release_padded_rom() {
    fe_free_if(sms_padded_rom);
    sms_padded_rom = nullptr;
}

// Returns 0 when the CPU cannot run (its flag tables could not be allocated).
int sms_power_on(int rate) {
    // What a state file loaded for the last game may have set.
    sms_memory.fm_present = 0;
    sms_memory.region = 0;
    sms_vdp_init();
    if (!sms_reset_cpu_memory()) return 0;
    sms_vdp_build_mix_table();
    sms_sound_setup(rate);
    sms_memory.cart_ram_used = 0;
    sms_input = SmsInput{};
    return 1;
}

// The length of a power-of-two ROM chip that holds n bytes.
int chip_size(int n) {
    int p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

int sms_load_cartridge(int size, uint8_t* image, int console) {
    host_init_frame_desc(256, 256, &sms_frame_desc, CONSOLE_SMS);
    if (console) {
        sms_frame_desc.x_offset = 48;
        sms_frame_desc.y_offset = 24;
        sms_frame_desc.width = 160;
        sms_frame_desc.height = 144;
    } else {
        sms_frame_desc.width = 256;
        sms_frame_desc.height = 192;
    }
    sms_output.pixels = sms_frame_desc.pixels;
    sms_output.width = sms_frame_desc.width;
    sms_output.height = sms_frame_desc.height;
    sms_output.pitch = sms_frame_desc.pitch;
    sms_output.bits_per_pixel = 8 * sms_frame_desc.bytes_per_pixel;
    sms_is_gg = console;

    if (!image || size <= 0) return 0;
    // An odd number of whole 512-byte blocks means a copier header in front.
    if (size % 1024 == 512) {
        image += 512;
        size -= 512;
    }
    if (size <= 0) return 0;
    release_padded_rom();
    if (size < 2 * 0x4000 || size % 0x4000) {
        // whole 16 KB banks, rounded up in 64 bits: an image this close to 2 GB is refused
        const int64_t rounded = (int64_t(size) + 0x3FFF) & ~int64_t(0x3FFF);
        if (rounded > INT32_MAX) return 0;
        const int padded = size < 2 * 0x4000 ? 2 * 0x4000 : int(rounded);
        sms_padded_rom = static_cast<uint8_t*>(fe_zalloc(padded));
        if (!sms_padded_rom) return 0;
        if (size < 2 * 0x4000) {
            // The chip's address lines repeat it; what a short dump leaves out of it reads 0xFF.
            const int chip = chip_size(size);
            for (int i = 0; i < padded; i++)
                sms_padded_rom[i] = i % chip < size ? image[i % chip] : 0xFF;
        } else {
            fe_memcpy(sms_padded_rom, image, size);
            fe_memset(sms_padded_rom + size, 0xFF, padded - size);
        }
        sms_rom = sms_padded_rom;
        size = padded;
    } else {
        sms_rom = image;
    }
    const int banks = size / 0x4000;
    sms_bank_count = banks > SMS_MAX_BANKS ? SMS_MAX_BANKS : banks;
    if (!sms_power_on(SMS_SAMPLE_RATE)) {
        release_padded_rom();
        sms_rom = nullptr;
        sms_bank_count = 0;
        return 0;
    }
    return 1;
}

int sms_load_image_sms(int size, uint8_t* image) {
    return sms_load_cartridge(size, image, 0);
}

int sms_load_image_gg(int size, uint8_t* image) {
    return sms_load_cartridge(size, image, 1);
}

int sms_start() {
    sms_reset();
    fe_load_save(fe_sram_path(), sms_memory.cart_ram, int(sizeof sms_memory.cart_ram));
    return 1;
}

int sms_run_frame() {
    host_pace_frame(60);
    sms_emulate_frame(0);
    host_present_frame(&sms_frame_desc);
    sms_output.pixels = sms_frame_desc.pixels;
    if (sms_sound.on && sms_sound.left)
        host_audio_push_stereo16(sms_sound.left, sms_sound.right, sms_sound.samples_per_frame);
    const ButtonMask mask = host_read_buttons(0, CONSOLE_SMS);
    sms_input.pad = mask;
    sms_input.system = mask >> 16;
    return (mask & BUTTON_QUIT) ? 1 : 0;
}

void sms_close() {
    // Cartridge RAM that the game mapped in is its battery save.
    if (sms_memory.cart_ram_used)
        fe_keep_save(fe_sram_path(), sms_memory.cart_ram, int(sizeof sms_memory.cart_ram));
    sms_reset();
    sms_sound_shutdown();
    release_padded_rom();
    sms_rom = nullptr;
    sms_bank_count = 0;
}

void sms_save_state(StreamHandle handle) {
    sms_write_state(handle);
}

void sms_load_state(StreamHandle handle) {
    if (!sms_read_state(handle)) fe_state_refused();
}

} // namespace

void sms_reset() {
    sms_cpu_reset();
    sms_vdp_reset();
    sms_memory_reset();
    sms_vdp_reset_view();
    if (sms_sound.on) {
        sms_fm_reset(sms_sound.fm);
        sms_fm_load_instrument_set(sms_sound.fm, 0);
    }
}

void sms_register() {
    fe_register_driver(SYSTEM_SMS, "sms", sms_load_image_sms, sms_run_frame, sms_close, sms_start,
                       sms_load_state, sms_save_state);
    fe_register_driver(SYSTEM_GG, "gg", sms_load_image_gg, sms_run_frame, sms_close, sms_start,
                       sms_load_state, sms_save_state);
}
