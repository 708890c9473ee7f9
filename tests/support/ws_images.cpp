#include "support/ws_images.h"

#include <initializer_list>

#include "frontend/frontend.h"
#include "wswan/wswan.h"

std::vector<uint8_t> ws_build_image(const WsImageSpec& spec) {
    std::vector<uint8_t> image(size_t(spec.size), 0xFF);
    const size_t last_bank = image.size() >= 0x10000 ? image.size() - 0x10000 : 0;
    for (size_t i = 0; i < spec.code.size() && last_bank + i < image.size(); i++)
        image[last_bank + i] = spec.code[i];
    if (image.size() >= 16) {
        const size_t end = image.size();
        const uint8_t reset[5] = {0xEA, 0x00, 0x00, 0x00, 0xF0}; // JMP F000:0000
        for (int i = 0; i < 5; i++)
            image[end - 16 + i] = reset[i];
        image[end - 10] = spec.publisher;
        image[end - 9] = spec.colour;
        image[end - 8] = spec.game;
        image[end - 5] = spec.save_type;
        image[end - 4] = spec.flags;
    }
    return image;
}

namespace {

// Appends bytes one by one (a range insert of a small local array draws a false array-bounds
// warning from GCC 12 at -O3).
void append(std::vector<uint8_t>* code, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes)
        code->push_back(b);
}

} // namespace

std::vector<uint8_t> ws_counting_program() {
    std::vector<uint8_t> c = {
        0xFA,             // CLI
        0x31, 0xC0,       // XOR AW,AW
        0x8E, 0xD0,       // MOV SS,AW
        0xBC, 0x00, 0x20, // MOV SP,2000h
        0x8E, 0xD8,       // MOV DS0,AW
    };
    for (int level = 4; level < 8; level++) {
        const uint8_t v = uint8_t((0x20 + level) * 4);
        append(&c, {0xC7, 0x06, v, 0x00, 0x00, 0x01,                // IP = 0100h
                    0xC7, 0x06, uint8_t(v + 2), 0x00, 0x00, 0xF0}); // PS = F000h
    }
    append(&c, {
                   0xB0, 0x20, 0xE6, 0xB0, // MOV AL,20h; OUT B0h,AL
                   0xFB,                   // STI
                   0xF4, 0xEB, 0xFD,       // HLT; JMP back to the HLT
               });
    c.resize(0x100, 0x90);
    append(&c, {
                   0xFE, 0x06, 0x00, 0x01, // INC BYTE [0100h]
                   0xE4, 0xB6,             // IN AL,B6h
                   0xE6, 0xB6,             // OUT B6h,AL (acknowledge what is pending)
                   0xCF,                   // IRET
               });
    return c;
}

bool ws_load_and_start(std::vector<uint8_t>* image) {
    return ws_load_image(int(image->size()), image->data()) == 1 && ws_start() == 1;
}

bool ws_save_state_file(const std::string& path) {
    const int fd = host_open(path.c_str(), 1);
    if (fd < 0) return false;
    ws_save_state(fd);
    host_close(fd);
    return true;
}

bool ws_load_state_file(const std::string& path) {
    const int fd = host_open(path.c_str(), 0);
    if (fd < 0) return false;
    ws_load_state(fd);
    host_close(fd);
    return true;
}
