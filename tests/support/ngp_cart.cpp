/*
 * Builds Neo Geo Pocket cartridge images in memory and loads them through the driver on a freshly
 * reset headless host. It also steps the TLCS-900H until it reaches a given address and reads
 * pixels of the frame held by the host.
 */
#include "ngp_cart.h"

#include <algorithm>

#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "ngp/ngp.h"
#include "ngp/tlcs900h.h"

std::vector<uint8_t> ngp_make_cart(const NgpCartFields& fields, const std::vector<uint8_t>& code) {
    // The image is at least 0x30 bytes so that the header always fits. Bytes left unset read 0xFF.
    std::vector<uint8_t> image(std::max<size_t>(fields.size, 0x30), 0xFF);
    const char* licence = " LICENSED BY SNK CORPORATION";
    for (size_t i = 0; i < 0x1C; ++i)
        image[i] = uint8_t(licence[i]);
    for (int i = 0; i < 4; ++i)
        image[0x1C + size_t(i)] = uint8_t(fields.start >> (8 * i));
    image[0x20] = uint8_t(fields.catalogue);
    image[0x21] = uint8_t(fields.catalogue >> 8);
    image[0x22] = fields.sub;
    image[0x23] = fields.mode;
    for (size_t i = 0; i < 12; ++i)
        image[0x24 + i] = i < fields.title.size() ? uint8_t(fields.title[i]) : 0;
    // The low 21 bits of the start address give the image offset, so 0x200040 puts code at 0x40.
    // Code bytes past the image end are dropped.
    size_t at = (fields.start & 0x1FFFFF);
    for (size_t i = 0; i < code.size() && at + i < image.size(); ++i)
        image[at + i] = code[i];
    return image;
}

bool ngp_load(std::vector<uint8_t>* image, int mode) {
    headless_reset();
    return ngp_load_cartridge(int(image->size()), image->data(), mode) == 1;
}

bool ngp_run_to(uint32_t pc, int max) {
    for (int i = 0; i < max; ++i) {
        // PC is checked before each step, so a PC already at pc returns true with nothing run.
        if ((tlcs_cpu.pc & 0xFFFFFF) == pc) return true;
        tlcs_execute(1);
    }
    return (tlcs_cpu.pc & 0xFFFFFF) == pc;
}

uint16_t ngp_pixel(int x, int y) {
    return host_frame_desc.pixels[y * host_frame_desc.pitch + x];
}
