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

// A copy of a small image, mirrored up to 32 KB so that banks 0 and 1 exist; null when none.
uint8_t* sms_padded_rom;

void release_padded_rom() {
    fe_free_if(sms_padded_rom);
    sms_padded_rom = nullptr;
}

void sms_power_on(int rate) {
    sms_vdp_init();
    sms_reset_cpu_memory();
    sms_vdp_build_mix_table();
    sms_sound_setup(rate);
    sms_memory.cart_ram_used = 0;
    sms_input = SmsInput{};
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
    // An odd number of 512-byte blocks means a copier header in front.
    if ((size / 512) & 1) {
        image += 512;
        size -= 512;
    }
    if (size <= 0) return 0;
    release_padded_rom();
    if (size < 2 * 0x4000) {
        // Too small for the power-on mapping of banks 0 and 1: repeat the image over 32 KB.
        sms_padded_rom = static_cast<uint8_t*>(fe_zalloc(2 * 0x4000));
        if (!sms_padded_rom) return 0;
        for (int i = 0; i < 2 * 0x4000; i++)
            sms_padded_rom[i] = image[i % size];
        sms_rom = sms_padded_rom;
        sms_bank_count = 2;
    } else {
        sms_rom = image;
        const int banks = size / 0x4000;
        sms_bank_count = banks > SMS_MAX_BANKS ? SMS_MAX_BANKS : banks;
    }
    sms_power_on(SMS_SAMPLE_RATE);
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
