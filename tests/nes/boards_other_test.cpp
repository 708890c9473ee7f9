// Register boards with interrupt counters, multicarts and the UNIF boards: bank maps after writes
// on page-numbered images, the counters' timing, direct PRG reads, state-file round trips, and a
// run of every board the selection tables list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/util.h"
#include "nes/boards/irq_boards.h"
#include "nes/boards/multicart.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_boards.h"
#include "support/nes_images.h"

namespace {

constexpr int SKIP = -2;     // an expectation left out
constexpr int RAM = 1000;    // CHR RAM page n is reported as RAM + n
constexpr int UNMAPPED = -1; // a slot outside the cartridge's PRG or CHR data
constexpr uint32_t PRG_AT = 16;
constexpr uint32_t STEADY_SP = 0xFD;

struct Write {
    uint16_t address;
    uint8_t value;
};

// A page-numbered image: PRG page n (8 KB) filled with n, CHR page n (1 KB) filled with n.
Bytes ines(uint8_t mapper, uint8_t prg16, uint8_t chr8) {
    Bytes image = nes_ines_image(prg16, chr8);
    nes_set_mapper(&image, mapper);
    return image;
}

// Gives the image's trainer-less PRG the CRC-32 `crc` (the last four bytes of the PRG change).
void force_prg_crc(Bytes* image, uint32_t crc) {
    const uint32_t end = PRG_AT + (*image)[4] * 16384u;
    nes_force_crc(image, PRG_AT, end, end - 4, crc);
}

// A UNIF image whose PRG0 chunk holds `prg_pages` page-numbered 8 KB pages, and an 8 KB CHR0.
Bytes unif(const std::string& board, uint32_t prg_pages) {
    Bytes image = nes_unif_header();
    nes_unif_chunk(&image, "MAPR", Bytes(board.begin(), board.end()));
    Bytes prg;
    for (uint32_t p = 0; p < prg_pages; p++)
        prg.insert(prg.end(), 8192, uint8_t(p));
    nes_unif_chunk(&image, "PRG0", prg);
    Bytes chr;
    for (uint32_t p = 0; p < 64; p++)
        chr.insert(chr.end(), 1024, uint8_t(p));
    nes_unif_chunk(&image, "CHR0", chr);
    return image;
}

class OtherBoards : public NesBoardTest {
  protected:
    bool load(Bytes bytes) {
        image = std::move(bytes);
        return nes_load_image(int(image.size()), image.data()) != 0;
    }
    void write(const std::vector<Write>& writes) {
        for (const Write& w : writes)
            NesBoardTest::write(w.address, w.value);
    }
    // Pages as the shared fixture gives them: CPU slots 3-7 (UNMAPPED outside the PRG data),
    // pattern slots (CHR ROM page, RAM + CHR RAM page, or UNMAPPED), name-table slots.
    static std::vector<int> prg5() {
        return {cpu_page(3), cpu_page(4), cpu_page(5), cpu_page(6), cpu_page(7)};
    }
    static std::vector<int> nt() { return nt_ram(); }

    // Interrupts: clear I and park the stack pointer, so that an IRQ entry shows as three pushes.
    void arm_cpu(bool i_flag = false) {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        ctx.p = NES_FLAG_R | (i_flag ? NES_FLAG_I : 0);
        ctx.s = STEADY_SP;
        ctx.irq_pending = 0;
        ctx.pc = 0x8000;
        nes_cpu_set_context(&ctx);
    }
    bool irq_entered() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        return ctx.s != STEADY_SP;
    }
    bool irq_pending() {
        NesCpuContext ctx;
        nes_cpu_get_context(&ctx);
        return ctx.irq_pending != 0;
    }
    // Runs scanline hooks from `line` on (wrapping after 261) and returns the 1-based call on
    // which an IRQ entered, or 0 within `limit` calls. The CPU is re-armed after each entry.
    int lines_to_irq(int limit, uint32_t* line) {
        arm_cpu();
        for (int n = 1; n <= limit; n++) {
            nes_mapper->scanline(*line);
            *line = (*line + 1) % 262;
            if (irq_entered()) {
                arm_cpu();
                return n;
            }
        }
        return 0;
    }
    void rendering(bool on) { nes_ppu.reg[1] = on ? 0x18 : 0; }
};

// ---- Bank maps ----

struct BankCase {
    const char* name;
    uint8_t mapper;
    uint8_t prg16;
    uint8_t chr8;
    uint32_t prg_crc; // 0: the image's own
    std::vector<Write> writes;
    std::vector<int> prg; // CPU slots 4-7 (five entries: 3-7); empty: not checked
    std::vector<int> chr; // pattern slots 0-7; empty: not checked
    std::vector<int> nt;  // name-table slots; empty: not checked
};

const std::vector<BankCase>& irq_board_cases() {
    // clang-format off
    static const std::vector<BankCase> cases = {
        {"6 reset", 6, 16, 0, 0, {}, {0, 1, 14, 15}, {RAM, RAM + 1, RAM + 2, RAM + 3, RAM + 4, RAM + 5, RAM + 6, RAM + 7}, {}},
        {"6 16 KB and CHR RAM bank", 6, 16, 0, 0, {{0x8000, 0x0D}, {0x42FE, 0x10}}, {6, 7, 14, 15}, {RAM + 8, RAM + 9, RAM + 10, RAM + 11, RAM + 12, RAM + 13, RAM + 14, RAM + 15}, {1, 1, 1, 1}},
        {"6 CHR RAM bank on a CHR ROM cart", 6, 16, 16, 0, {{0x8000, 0x03}, {0x42FF, 0x10}}, {0, 1, 14, 15}, {RAM + 24, SKIP, SKIP, SKIP, SKIP, SKIP, SKIP, RAM + 31}, {0, 0, 1, 1}},
        {"17 ports", 17, 16, 16, 0, {{0x4504, 5}, {0x4505, 6}, {0x4506, 7}, {0x4507, 8}, {0x4513, 9}, {0x42FF, 0x10}}, {5, 6, 7, 8}, {0, 1, 2, 9, 4, 5, 6, 7}, {0, 0, 1, 1}},
        {"32 PRG mode and CHR", 32, 16, 16, 0, {{0x8000, 4}, {0x9000, 2}, {0x8000, 5}, {0xA000, 7}, {0xB003, 9}}, {4, 7, 5, 31}, {0, 1, 2, 9, 4, 5, 6, 7}, {0, 1, 0, 1}},
        {"32 one-screen game", 32, 16, 16, NESMAP032_ONE_SCREEN_CRC, {{0xB006, 0x45}}, {}, {SKIP, SKIP, SKIP, SKIP, SKIP, SKIP, 0x45, SKIP}, {0, 0, 0, 1}},
        {"32 high PRG game", 32, 16, 16, NESMAP032_HIGH_PRG_CRC, {}, {30, 31, 30, 31}, {}, {}},
        {"33 normal", 33, 16, 16, 0, {{0x8000, 3}, {0x8001, 4}, {0x8002, 2}, {0x8003, 3}, {0xA002, 20}, {0xE000, 0x40}}, {3, 4, 30, 31}, {4, 5, 6, 7, 4, 5, 20, 7}, {0, 0, 1, 1}},
        {"33 variant", 33, 16, 16, 0x5E9BC161u, {{0x8000, 0x43}, {0x8001, 0xE4}}, {3, 4, 30, 31}, {}, {0, 0, 1, 1}},
        {"42", 42, 16, 16, 0, {{0x8000, 3}, {0xE001, 8}, {0xE000, 0x15}}, {5, 28, 29, 30, 31}, {24, 25, 26, 27, 28, 29, 30, 31}, {0, 0, 1, 1}},
        {"43 reset and $4022", 43, 8, 16, 0, {{0x4022, 5}}, {2, 1, 0, 7, 9}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"43 $C000 table", 43, 8, 16, 0, {{0x4F22, 1}}, {1, 0, 3, 9}, {}, {}},
        {"48 mirroring lock", 48, 16, 16, 0, {{0x8000, 0x45}, {0xE000, 0x00}, {0x8000, 0x43}, {0x8001, 6}, {0x8003, 5}, {0xA003, 17}}, {3, 6, 30, 31}, {0, 1, 10, 11, 4, 5, 6, 17}, {0, 1, 0, 1}},
        {"48 unlocked", 48, 16, 16, 0, {{0x8000, 0x45}}, {5, 1, 30, 31}, {}, {0, 0, 1, 1}},
        {"50 reset", 50, 8, 16, 0, {}, {15, 8, 9, 0, 11}, {}, {}},
        {"50 bit shuffle", 50, 8, 16, 0, {{0x4020, 0x01}}, {8, 9, 4, 11}, {}, {}},
        {"50 bit shuffle 2", 50, 8, 16, 0, {{0x4020, 0x0E}}, {8, 9, 11, 11}, {}, {}},
        {"64 commands", 64, 16, 16, 0, {{0x8000, 0x06}, {0x8001, 5}, {0x8000, 0x47}, {0x8001, 7}, {0x8000, 0x4F}, {0x8001, 9}, {0x8000, 0x80}, {0x8001, 20}, {0x8000, 0x88}, {0x8001, 40}, {0xA000, 1}}, {9, 31, 7, 31}, {SKIP, 40, SKIP, SKIP, 20, 21, SKIP, SKIP}, {0, 0, 1, 1}},
        {"65 normal", 65, 16, 16, 0, {{0x8000, 3}, {0xA000, 4}, {0xC000, 5}, {0xB007, 9}, {0x9000, 0x40}, {0x9001, 0x80}}, {3, 4, 5, 31}, {0, 1, 2, 3, 4, 5, 6, 9}, {0, 1, 0, 1}},
        {"65 variant", 65, 16, 16, NESMAP065_VARIANT_CRC, {{0x9000, 0x40}, {0x9001, 0x80}}, {0, 1, 30, 31}, {}, {0, 0, 1, 1}},
        {"80", 80, 16, 16, 0, {{0x7EFA, 3}, {0x7EFC, 4}, {0x7EFF, 5}, {0x7EF0, 0x85}, {0x7EF5, 9}, {0x7EF6, 1}}, {3, 4, 5, 31}, {5, 6, 2, 3, 4, 5, 6, 9}, {0, 1, 0, 1}},
        {"80 name-table game", 80, 16, 16, NESMAP080_NT_CRC, {{0x7EF6, 1}, {0x7EF1, 0x84}}, {}, {0, 1, 4, 5, SKIP, SKIP, SKIP, SKIP}, {0, 1, 1, 1}},
        {"82 swap", 82, 16, 16, 0, {{0x7EF6, 2}, {0x7EF0, 0x09}, {0x7EF2, 7}, {0x7EFA, 12}, {0x7EFC, 20}}, {3, 1, 5, 31}, {7, 1, 2, 3, 8, 9, 6, 7}, {0, 0, 1, 1}},
        {"83 R and 16 KB", 83, 32, 64, 0, {{0x8000, 0x12}, {0x8310, 5}, {0x8100, 3}}, {36, 37, 62, 63}, {0x105, 1, 2, 3, 4, 5, 6, 7}, {1, 1, 1, 1}},
        {"83 big PRG reset", 83, 32, 64, 0, {}, {0, 1, 30, 31}, {}, {}},
        {"83 8 KB pages", 83, 32, 64, 0, {{0x8300, 7}, {0x8301, 8}, {0x8302, 9}}, {7, 8, 9, 31}, {}, {}},
        {"83 $8318", 83, 32, 64, 0, {{0x8000, 0x10}, {0x8318, 3}, {0x8302, 9}}, {38, 39, 9, 63}, {}, {}},
        {"90 reverse", 90, 16, 16, 0, {{0xD000, 0x03}, {0x8000, 2}}, {31, 30, 29, 2}, {}, {}},
        {"90 direct", 90, 16, 16, 0, {{0xD000, 0x06}, {0x8000, 2}}, {2, 29, 30, 31}, {}, {}},
        {"90 16 KB", 90, 16, 16, 0, {{0xD000, 0x01}, {0x8001, 3}}, {6, 7, 30, 31}, {}, {}},
        {"90 CHR 1 KB", 90, 16, 16, 0, {{0xD000, 0x18}, {0x9003, 9}, {0xB001, 0}, {0xD001, 1}}, {}, {0, 1, 2, 9, 4, 5, 6, 7}, {0, 0, 1, 1}},
        {"90 CHR 4 KB", 90, 16, 16, 0, {{0xD000, 0x08}, {0x9000, 2}, {0x9004, 3}, {0xD001, 2}}, {}, {8, 9, 10, 11, 12, 13, 14, 15}, {0, 0, 0, 0}},
        {"91", 91, 16, 16, 0, {{0x6001, 3}, {0x7000, 4}}, {4, 31, 30, 31}, {0, 0, 6, 7, 0, 0, 0, 0}, {}},
        {"117", 117, 16, 16, 0, {{0x8000, 3}, {0x8001, 4}, {0x8002, 5}, {0xA005, 9}}, {3, 4, 5, 31}, {0, 1, 2, 3, 4, 9, 6, 7}, {}},
        {"160 pattern slots", 160, 16, 16, 0, {{0x8000, 3}, {0x9000, 10}, {0x9007, 12}}, {3, 1, 30, 31}, {10, SKIP, SKIP, SKIP, SKIP, SKIP, SKIP, 12}, {}},
        {"183", 183, 16, 16, 0, {{0x8800, 3}, {0xA800, 4}, {0xA000, 5}, {0xB000, 5}, {0xB004, 1}, {0xE00C, 2}, {0xE008, 3}, {0xC008, 9}, {0x9800, 2}}, {3, 4, 5, 31}, {21, 1, 2, 9, 4, 5, 6, 35}, {0, 0, 0, 0}},
        {"183 bank reset", 183, 16, 16, 0, {{0x8800, 3}, {0xB000, 5}, {0x9008, 1}}, {0, 1, 30, 31}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"222", 222, 16, 16, 0, {{0x8000, 3}, {0xA000, 4}, {0xE002, 9}, {0xC000, 5}, {0xB002, 11}}, {3, 4, 30, 31}, {0, 11, 5, 3, 4, 5, 6, 9}, {0, 1, 0, 1}},
    };
    // clang-format on
    return cases;
}

const std::vector<BankCase>& multicart_cases() {
    // clang-format off
    static const std::vector<BankCase> cases = {
        {"113 wide CHR", 113, 4, 16, 0, {{0x4100, 0x47}}, {0, 1, 2, 3}, {120, 121, 122, 123, 124, 125, 126, 127}, {0, 0, 1, 1}},
        {"113 wide CHR, 256 KB PRG", 113, 16, 16, 0, {{0x8008, 0x4B}}, {4, 5, 6, 7}, {88, 89, 90, 91, 92, 93, 94, 95}, {0, 0, 1, 1}},
        {"113 wide CHR, 512 KB PRG", 113, 32, 16, 0, {{0x4100, 0x5F}}, {44, 45, 46, 47}, {120, 121, 122, 123, 124, 125, 126, 127}, {0, 0, 1, 1}},
        {"113 bit 7 vertical", 113, 32, 16, 0, {{0x4120, 0xDF}}, {44, 45, 46, 47}, {120, 121, 122, 123, 124, 125, 126, 127}, {0, 1, 0, 1}},
        {"113 eight CHR banks", 113, 32, 8, 0, {{0x4900, 0x47}, {0x8009, 0xC7}}, {32, 33, 34, 35}, {56, 57, 58, 59, 60, 61, 62, 63}, {0, 1, 0, 1}},
        {"113 other ports ignored", 113, 16, 16, 0, {{0x4101, 0x4B}, {0x8000, 0x4B}}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"114", 114, 16, 16, 0, {{0xA000, 5}, {0xC000, 6}}, {5, 6, 30, 31}, {}, {}},
        {"122", 122, 16, 16, 0, {{0x6000, 0x31}, {0x6001, 0x77}}, {0, 1, 2, 3}, {4, 5, 6, 7, 12, 13, 14, 15}, {}},
        {"184 is 122", 184, 16, 16, 0, {{0x6000, 0x31}}, {0, 1, 2, 3}, {4, 5, 6, 7, 12, 13, 14, 15}, {}},
        {"140", 140, 16, 16, 0, {{0x6000, 0x23}}, {8, 9, 10, 11}, {24, 25, 26, 27, 28, 29, 30, 31}, {}},
        {"180", 180, 16, 16, 0, {{0x8000, 5}}, {0, 1, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"180 horizontal game", 180, 16, 16, NESMAP180_HORIZONTAL_CRC, {}, {}, {}, {0, 0, 1, 1}},
        {"181", 181, 16, 16, 0, {{0x4120, 0x0A}, {0x4121, 0x00}}, {4, 5, 6, 7}, {16, 17, 18, 19, 20, 21, 22, 23}, {}},
        {"188 v = 0 on 16 pages", 188, 8, 0, 0, {{0x8000, 0}}, {14, 15, 14, 15}, {}, {}},
        {"188 bit 4", 188, 16, 0, 0, {{0x8000, 0x12}}, {4, 5, 14, 15}, {}, {}},
        {"188 +8", 188, 16, 0, 0, {{0x8000, 3}}, {22, 23, 14, 15}, {}, {}},
        {"188 v = 0 otherwise", 188, 16, 0, 0, {{0x8000, 0}}, {16, 17, 14, 15}, {}, {}},
        {"225 $9083", 225, 64, 64, 0, {{0x9083, 0}}, {4, 5, 4, 5}, {24, 25, 26, 27, 28, 29, 30, 31}, {0, 1, 0, 1}},
        {"225 32 KB horizontal", 225, 64, 64, 0, {{0xA105, 0}}, {8, 9, 10, 11}, {40, 41, 42, 43, 44, 45, 46, 47}, {0, 0, 1, 1}},
        {"226 16 KB", 226, 128, 16, 0, {{0x8000, 0x24}}, {8, 9, 8, 9}, {}, {0, 0, 1, 1}},
        {"226 past 1 MB", 226, 128, 16, 0, {{0x8001, 1}, {0x8000, 0x64}}, {136, 137, 136, 137}, {}, {0, 1, 0, 1}},
        {"226 32 KB bit 7", 226, 128, 16, 0, {{0x8000, 0x82}}, {68, 69, 70, 71}, {}, {}},
        {"227 32 KB, low $C000", 227, 64, 16, 0, {{0x8011, 0}}, {8, 9, 0, 1}, {}, {0, 1, 0, 1}},
        {"227 bit 7 keeps", 227, 64, 16, 0, {{0x8091, 0}}, {8, 9, 10, 11}, {}, {}},
        {"227 bit 9 last", 227, 64, 16, 0, {{0x8213, 0}}, {8, 9, 14, 15}, {}, {0, 0, 1, 1}},
        {"227 16 KB", 227, 64, 16, 0, {{0x80D4, 0}}, {42, 43, 42, 43}, {}, {}},
        {"228 16 KB chip 2", 228, 96, 64, 0, {{0x91E0, 2}}, {14, 15, 14, 15}, {16, 17, 18, 19, 20, 21, 22, 23}, {0, 1, 0, 1}},
        {"228 chip 1", 228, 96, 64, 0, {{0xA980, 1}}, {76, 77, 78, 79}, {1 * 8, 9, 10, 11, 12, 13, 14, 15}, {0, 0, 1, 1}},
        {"228 chip 3", 228, 96, 64, 0, {{0x9880, 0}}, {132, 133, 134, 135}, {}, {}},
        {"229 menu", 229, 64, 64, 0, {{0x8025, 0}, {0x8001, 0}}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 0, 1}},
        {"229 16 KB", 229, 64, 64, 0, {{0x8025, 0}}, {10, 11, 10, 11}, {296, 297, 298, 299, 300, 301, 302, 303}, {0, 0, 1, 1}},
        {"231 32 KB", 231, 64, 16, 0, {{0x80A6, 0}}, {12, 13, 14, 15}, {}, {0, 0, 1, 1}},
        {"231 16 KB", 231, 64, 16, 0, {{0x8006, 0}}, {12, 13, 12, 13}, {}, {0, 1, 0, 1}},
        {"232 reset", 232, 16, 0, 0, {}, {0, 1, 30, 31}, {}, {}},
        {"232 outer and inner", 232, 16, 0, 0, {{0x9000, 0x08}, {0xA000, 2}}, {12, 13, 14, 15}, {}, {}},
        {"232 $9001 re-maps only", 232, 16, 0, 0, {{0x9001, 0x10}}, {24, 25, 30, 31}, {}, {}},
        {"233 16 KB, 0 0 0 1", 233, 64, 0, 0, {{0x8000, 0x25}}, {10, 11, 10, 11}, {}, {0, 0, 0, 1}},
        {"233 32 KB vertical", 233, 64, 0, 0, {{0x8000, 0x43}}, {4, 5, 6, 7}, {}, {0, 1, 0, 1}},
        {"233 one-screen 1", 233, 64, 0, 0, {{0x8000, 0xC0}}, {}, {}, {1, 1, 1, 1}},
        {"234 outer locks", 234, 64, 64, 0, {{0xFF80, 0x42}, {0xFFE8, 0x11}, {0xFF98, 0x05}}, {12, 13, 14, 15}, {72, 73, 74, 75, 76, 77, 78, 79}, {0, 1, 0, 1}},
        {"234 outer bit 6 clear", 234, 64, 64, 0, {{0xFF88, 0x83}, {0xFFF0, 0x70}}, {12, 13, 14, 15}, {120, 121, 122, 123, 124, 125, 126, 127}, {0, 0, 1, 1}},
        {"235 16 KB one-screen", 235, 64, 0, 0, {{0x8C05, 0}}, {20, 21, 20, 21}, {}, {0, 0, 0, 0}},
        {"235 32 KB horizontal", 235, 64, 0, 0, {{0xA003, 0}}, {12, 13, 14, 15}, {}, {0, 0, 1, 1}},
        {"235 chip 2 of 2 MB", 235, 128, 0, 0, {{0x8203, 0}}, {140, 141, 142, 143}, {}, {0, 1, 0, 1}},
        {"236 mode 0", 236, 64, 0, 0, {{0x8001, 0}}, {48, 49, 62, 63}, {}, {0, 1, 0, 1}},
        {"236 mode $20", 236, 64, 0, 0, {{0xC023, 0}}, {20, 21, 22, 23}, {}, {0, 0, 1, 1}},
        {"236 mode $30", 236, 64, 0, 0, {{0x8002, 0}, {0xC035, 0}}, {90, 91, 90, 91}, {}, {}},
        {"236 mode $10", 236, 64, 0, 0, {{0x8001, 0}, {0xC01A, 0}}, {36, 37, 46, 47}, {}, {}},
        {"237 mode 0", 237, 16, 16, 0, {{0xC002, 0}}, {4, 5, 30, 31}, {}, {}},
        {"237 mode 2 and 3", 237, 16, 16, 0, {{0xC027, 0}}, {12, 13, 14, 15}, {}, {}},
        {"237 mode 3", 237, 16, 16, 0, {{0xC033, 0}}, {6, 7, 6, 7}, {}, {}},
        {"237 CHR", 237, 16, 16, 0, {{0x8003, 0}}, {0, 1, 30, 31}, {24, 25, 26, 27, 28, 29, 30, 31}, {0, 0, 1, 1}},
        {"240", 240, 16, 16, 0, {{0x4100, 0x23}}, {8, 9, 10, 11}, {24, 25, 26, 27, 28, 29, 30, 31}, {}},
        {"241", 241, 16, 16, 0, {{0x8000, 3}, {0x8001, 1}}, {12, 13, 14, 15}, {}, {}},
        {"242", 242, 16, 16, 0, {{0x8019, 0}, {0x8010, 0}}, {12, 13, 14, 15}, {}, {}},
        {"243 reset", 243, 16, 16, 0, {}, {0, 1, 2, 3}, {24, 25, 26, 27, 28, 29, 30, 31}, {0, 0, 1, 1}},
        {"243 commands", 243, 16, 16, 0, {{0x4100, 6}, {0x4101, 2}, {0x4100, 5}, {0x4101, 1}, {0x4100, 7}, {0x4101, 1}}, {4, 5, 6, 7}, {40, 41, 42, 43, 44, 45, 46, 47}, {0, 1, 0, 1}},
        {"243 through $6000-$7FFF", 243, 16, 16, 0, {{0x6100, 4}, {0x7101, 0}}, {0, 1, 2, 3}, {16, 17, 18, 19, 20, 21, 22, 23}, {0, 0, 1, 1}},
        {"244", 244, 16, 16, 0, {{0x8000, 2}, {0x8000, 9}}, {8, 9, 10, 11}, {8, 9, 10, 11, 12, 13, 14, 15}, {}},
        {"244 values ignored", 244, 16, 16, 0, {{0x8000, 5}, {0x8000, 16}, {0x8000, 0xFF}}, {0, 1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7}, {}},
        {"246", 246, 16, 16, 0, {{0x6000, 4}, {0x6001, 5}, {0x6002, 6}, {0x6003, 7}, {0x6005, 3}}, {4, 5, 6, 7}, {SKIP, SKIP, 6, 7, SKIP, SKIP, SKIP, SKIP}, {}},
        {"249", 249, 16, 16, 0, {{0x8000, 4}, {0x8001, 6}, {0x8800, 9}, {0x8801, 10}}, {4, 5, 6, 7}, {9, 10, 2, 3, 4, 5, 6, 7}, {}},
        {"250 ignores writes", 250, 16, 16, 0, {{0x8000, 5}, {0xC001, 5}, {0x6000, 5}, {0x4100, 5}}, {0, 1, 30, 31}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 0, 1}},
        {"251 outer registers", 251, 64, 64, 0, {{0xA001, 0x80}, {0x6000, 0}, {0x6000, 1}, {0x6000, 1}, {0x6000, 0}, {0x8000, 6}, {0x8001, 5}, {0x8000, 0x07}, {0x8001, 2}, {0x8000, 0x02}, {0x8001, 3}}, {5, 3, 63, 63}, {16, 17, 16, 17, 19, 16, 16, 16}, {}},
        {"251 command bits 6 and 7", 251, 64, 64, 0, {{0x8000, 0x06}, {0x8001, 5}, {0x8000, 0x00}, {0x8001, 8}, {0x8000, 0xC2}, {0x8001, 9}}, {63, 0, 5, 63}, {9, 0, 0, 0, 8, 9, 0, 1}, {}},
        {"252", 252, 16, 16, 0, {{0x8000, 3}, {0x8400, 4}, {0xD008, 9}, {0xE00C, 11}}, {3, 4, 30, 31}, {0, 1, 9, 3, 4, 5, 6, 11}, {}},
        {"254", 254, 16, 16, 0, {{0x8000, 3}, {0xE001, 8}, {0xE000, 0x13}}, {3, 28, 29, 30, 31}, {24, 25, 26, 27, 28, 29, 30, 31}, {0, 0, 1, 1}},
        {"255 16 KB", 255, 128, 64, 0, {{0x91C1, 0}}, {14, 15, 14, 15}, {8, 9, 10, 11, 12, 13, 14, 15}, {0, 1, 0, 1}},
        {"255 second half", 255, 128, 128, 0, {{0xE080, 0}}, {132, 133, 134, 135}, {512, 513, SKIP, SKIP, SKIP, SKIP, SKIP, 519}, {0, 0, 1, 1}},
    };
    // clang-format on
    return cases;
}

void check_case(OtherBoards* t, const BankCase& k, const std::vector<int>& got,
                const std::vector<int>& want, const char* what) {
    (void)t;
    if (want.empty()) return;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        if (want[i] != SKIP) {
            EXPECT_EQ(got[i], want[i]) << k.name << ": " << what << " slot " << i;
        }
}

class OtherBoardsBanks : public OtherBoards {
  protected:
    void run(const std::vector<BankCase>& cases) {
        for (const BankCase& k : cases) {
            Bytes image = ines(k.mapper, k.prg16, k.chr8);
            if (k.prg_crc) force_prg_crc(&image, k.prg_crc);
            ASSERT_TRUE(load(image)) << k.name;
            ASSERT_TRUE(nes_start()) << k.name;
            write(k.writes);
            check_case(this, k, k.prg.size() == 5 ? prg5() : prg(), k.prg, "PRG");
            check_case(this, k, chr(), k.chr, "CHR");
            check_case(this, k, nt(), k.nt, "name table");
            nes_close();
        }
    }
};

TEST_F(OtherBoardsBanks, RegisterBoards) {
    run(irq_board_cases());
}

TEST_F(OtherBoardsBanks, Multicarts) {
    run(multicart_cases());
}

// ---- Interrupt counters ----

struct IrqCase {
    const char* name;
    uint8_t mapper;
    uint32_t prg_crc;
    bool rendering;
    std::vector<Write> writes;
    uint32_t first_line; // line number of the first scanline call
    int first;           // call on which the first IRQ enters (0: none within 600)
    int again;           // calls from there to the next IRQ (0: none within 600)
};

TEST_F(OtherBoards, InterruptCounters) {
    // clang-format off
    const IrqCase cases[] = {
        {"6 cycle counter, stays on", 6, 0, false, {{0x4502, 0x00}, {0x4503, 0xFF}}, 0, 2, 493},
        {"6 disabled", 6, 0, false, {{0x4503, 0xFF}, {0x4501, 0}}, 0, 0, 0},
        {"17 fires once", 17, 0, false, {{0x4502, 0x00}, {0x4503, 0xFF}}, 0, 3, 0},
        {"33 from $FE", 33, 0, true, {{0xC000, 0xFE}, {0xC001, 1}}, 0, 3, 0},
        {"33 from 0", 33, 0, true, {{0xC000, 0x00}, {0xE001, 1}}, 0, 1, 0},
        {"33 needs rendering", 33, 0, false, {{0xC000, 0x00}, {0xC001, 1}}, 0, 0, 0},
        {"42 215 lines", 42, 0, false, {{0xE002, 2}}, 0, 215, 0},
        {"43 every 36 lines", 43, 0, false, {}, 0, 36, 36},
        {"43 switched off", 43, 0, false, {{0x8122, 0}}, 0, 0, 0},
        {"48 from $FD", 48, 0, true, {{0xC000, 0xFD}, {0xC001, 1}}, 0, 3, 0},
        {"50 line 21", 50, 0, false, {{0x4120, 1}}, 0, 22, 262},
        {"64 reload 3", 64, 0, true, {{0xC000, 3}, {0xE001, 0}}, 0, 3, 3},
        {"64 disabled", 64, 0, true, {{0xC000, 3}, {0xE001, 0}, {0xE000, 0}}, 0, 0, 0},
        {"65 counter 1000", 65, 0, false, {{0x9006, 0xE8}, {0x9005, 0x03}, {0x9004, 0}, {0x9003, 0x80}}, 0, 9, 0},
        {"65 slow game", 65, NESMAP065_SLOW_CRC, false, {{0x9006, 0xE8}, {0x9005, 0x03}, {0x9004, 0}, {0x9003, 0x80}}, 0, 10, 0},
        {"65 variant", 65, NESMAP065_VARIANT_CRC, false, {{0x9005, 5}}, 0, 11, 0},
        {"83 counter 1000", 83, 0, false, {{0x8200, 0xE8}, {0x8201, 0x03}}, 0, 9, 0},
        {"90 latch 5, wraps through 256", 90, 0, true, {{0xC005, 5}, {0xC003, 0}}, 0, 5, 256 + 22},
        {"91 counts line 240", 91, 0, true, {{0x7002, 2}, {0x7003, 1}}, 238, 3, 0},
        {"91 skips 241-261", 91, 0, true, {{0x7002, 3}, {0x7003, 1}}, 238, 25, 0},
        {"117 line 5", 117, 0, false, {{0xC001, 5}}, 0, 6, 0},
        {"117 disabled", 117, 0, false, {{0xC001, 5}, {0xE000, 0}}, 0, 0, 0},
        {"160 from $FD", 160, 0, false, {{0xC001, 0xFD}, {0xC000, 0}}, 0, 3, 0},
        {"183 stays on at 0", 183, 0, false, {{0xF000, 0xE8}, {0xF004, 0x03}, {0xF008, 2}}, 0, 9, 1},
        {"183 bit 1 clear", 183, 0, false, {{0xF000, 0xE8}, {0xF008, 1}}, 0, 0, 0},
    };
    // clang-format on
    for (const IrqCase& k : cases) {
        Bytes image = ines(k.mapper, 16, 16);
        if (k.prg_crc) force_prg_crc(&image, k.prg_crc);
        ASSERT_TRUE(load(image)) << k.name;
        ASSERT_TRUE(nes_start());
        rendering(k.rendering);
        write(k.writes);
        uint32_t line = k.first_line;
        EXPECT_EQ(lines_to_irq(600, &line), k.first) << k.name;
        if (k.first) {
            EXPECT_EQ(lines_to_irq(600, &line), k.again) << k.name << " (again)";
        }
        nes_close();
    }
}

TEST_F(OtherBoards, Board33InterruptWaitsForTheIFlagUnlessTheGameTakesEdges) {
    for (bool edge : {false, true}) {
        Bytes image = ines(33, 16, 16);
        if (edge) force_prg_crc(&image, NESMAP033_EDGE_IRQ_CRC);
        ASSERT_TRUE(load(image));
        rendering(true);
        write({{0xC000, 0}, {0xC001, 1}});
        arm_cpu(true);
        nes_mapper->scanline(0);
        EXPECT_FALSE(irq_entered());
        EXPECT_EQ(irq_pending(), !edge) << "edge " << edge;
        nes_close();
    }
}

TEST_F(OtherBoards, Board42EnablingAgainWithoutClearingFiresOnTheNextLine) {
    ASSERT_TRUE(load(ines(42, 16, 16)));
    write({{0xE002, 2}});
    uint32_t line = 0;
    ASSERT_EQ(lines_to_irq(600, &line), 215);
    write({{0xE002, 2}});
    EXPECT_EQ(lines_to_irq(600, &line), 1);
    write({{0xE002, 0}, {0xE002, 2}});
    EXPECT_EQ(lines_to_irq(600, &line), 215);
}

TEST_F(OtherBoards, Board90CounterRunsWhileDisabledAndReloadsOnlyFromDisabled) {
    ASSERT_TRUE(load(ines(90, 16, 16)));
    rendering(true);
    write({{0xC005, 10}, {0xC002, 0}});
    uint32_t line = 0;
    arm_cpu();
    for (int i = 0; i < 3; i++)
        nes_mapper->scanline(line++);
    EXPECT_FALSE(irq_entered());
    write({{0xC003, 0}}); // was disabled: counter := latch (10)
    for (int i = 0; i < 3; i++)
        nes_mapper->scanline(line++);
    write({{0xC004, 0}}); // already enabled: no reload, 7 left
    EXPECT_EQ(lines_to_irq(600, &line), 7);
}

// ---- Direct reads and odd memory ----

TEST_F(OtherBoards, Board43ReadsTheUpperHalfOfPage8WithinTheStoredPrg) {
    ASSERT_TRUE(load(ines(43, 8, 16))); // 128 KB: page 8 is stored
    EXPECT_EQ(nes_bus_read(0x5000), 8);
    EXPECT_EQ(nes_bus_read(0x5FFF), 8);
    EXPECT_EQ(nes_bus_read(0x4800), 0x48);
    nes_close();
    ASSERT_TRUE(load(ines(43, 4, 16))); // 64 KB: the window lies past the PRG
    EXPECT_EQ(nes_bus_read(0x5000), 0x50);
    EXPECT_EQ(nes_bus_read(0x5FFF), 0x5F);
}

TEST_F(OtherBoards, Board90JumperAlternatesAndRomNameTables) {
    ASSERT_TRUE(load(ines(90, 16, 16))); // one power-on
    EXPECT_EQ(nes_bus_read(0x5000), 0xFF);
    nes_power_on();
    EXPECT_EQ(nes_bus_read(0x5000), 0x00);
    write({{0xB000, 5}, {0xB001, 6}, {0xB002, 7}, {0xB003, 8}, {0xD000, 0x20}});
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(nes_ppu.page[8 + i][0], 5 + i) << i;
    // A register that names its own slot turns the ROM name tables off for that call.
    write({{0xD001, 1}, {0xB002, 2}});
    EXPECT_EQ(nes_ppu.page[10][0], 7);
    write({{0xD001, 1}});
    EXPECT_EQ(nt(), (std::vector<int>{0, 0, 1, 1}));
}

TEST_F(OtherBoards, Board160PatternModes) {
    struct Case {
        std::vector<Write> writes;
        uint32_t line;
        std::vector<int> chr;
    };
    // clang-format off
    const Case cases[] = {
        {{{0x9000, 0x2B}}, 0, {0x58, 0x59, 0x5A, 0x5B, 0x58, 0x59, 0x5A, 0x5B}},
        {{{0x9000, 0xA8}, {0x9002, 0xE8}}, 239, {0x78, 0x79, 0x7A, 0x7B, 0x78, 0x79, 0x7A, 0x7B}},
        {{{0x9000, 0xA8}, {0x9002, 0xE9}}, 0, {0xA8 & 0x7F, 1, 0xE9 & 0x7F, 3, 4, 5, 6, 7}},
        {{{0x9000, 0x18}}, 128, {0x74, 0x75, 0x76, 0x77, 0x74, 0x75, 0x76, 0x77}},
        {{{0x9000, 0x60}}, 160, {0x60, 0x61, 0x5E, 0x5F, 0x7C, 0x7D, 0x7E, 0x7F}},
        {{{0x9000, 0x7C}}, 64, {0x6C, 0x6D, 0x6E, 0x6F, 4, 5, 6, 7}},
        {{{0x9000, 0x7C}}, 100, {0x7C, 1, 2, 3, 4, 5, 6, 7}},
    };
    // clang-format on
    for (const Case& k : cases) {
        ASSERT_TRUE(load(ines(160, 16, 16)));
        nes_mapper->set_chr_x8(0, 1, 2, 3, 4, 5, 6, 7);
        write(k.writes);
        nes_mapper->scanline(k.line);
        EXPECT_EQ(chr(), k.chr) << "line " << k.line;
        nes_close();
    }
    ASSERT_TRUE(load(ines(160, 16, 16)));
    write({{0x9000, 0x7C}});
    nes_ppu.page[8][0x150] = 0x0A;
    nes_mapper->scanline(64);
    EXPECT_EQ(ppu_page(0), 0x68);
}

TEST_F(OtherBoards, Board122VariantKeyedByTheWholeImage) {
    Bytes image = ines(122, 2, 4);
    nes_force_crc(&image, PRG_AT, uint32_t(image.size()), uint32_t(image.size()) - 4,
                  NESMAP122_VARIANT_FULL_CRC);
    ASSERT_TRUE(load(image));
    write({{0x7123, 0x26}});
    EXPECT_EQ(chr(), (std::vector<int>{12, 13, 14, 15, 8, 9, 10, 11}));
    write({{0x6000, 0x00}});
    EXPECT_EQ(chr(), (std::vector<int>{0, 1, 2, 3, 0, 1, 2, 3}));
}

TEST_F(OtherBoards, Board185ShowsFfWhileChrIsOff) {
    for (bool variant : {false, true}) {
        Bytes image = ines(185, 2, 1);
        if (variant) force_prg_crc(&image, NESMAP185_VARIANT_CRC);
        ASSERT_TRUE(load(image));
        write({{0x8000, 0x00}});
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(nes_ppu.page[i][0x3FF], 0xFF);
        write({{0x8000, uint8_t(variant ? 0x21 : 0x02)}});
        EXPECT_EQ(chr(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
        write({{0x8000, 0x13}}); // on for the normal board only
        EXPECT_EQ(ppu_page(7), variant ? UNMAPPED : 7);
        nes_close();
    }
}

TEST_F(OtherBoards, Board188ReadsThreeAt6000) {
    ASSERT_TRUE(load(ines(188, 16, 0)));
    EXPECT_EQ(nes_bus_read(0x6000), 3);
    nes_bus_write(0x6000, 0x55); // goes to work RAM, not to what the CPU reads
    EXPECT_EQ(nes_bus_read(0x6000), 3);
}

TEST_F(OtherBoards, Board230AlternatesBetweenItsCartridges) {
    ASSERT_TRUE(load(ines(230, 64, 0))); // one power-on: the small cartridge
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 14, 15}));
    write({{0x8000, 3}});
    EXPECT_EQ(prg(), (std::vector<int>{6, 7, 14, 15}));
    ASSERT_TRUE(nes_start()); // the second power-on: the large one
    EXPECT_EQ(prg(), (std::vector<int>{16, 17, 126, 127}));
    write({{0x8000, 0x22}});
    EXPECT_EQ(prg(), (std::vector<int>{20, 21, 20, 21}));
    EXPECT_EQ(nt(), (std::vector<int>{0, 0, 1, 1}));
    write({{0x8000, 0x42}});
    EXPECT_EQ(prg(), (std::vector<int>{20, 21, 22, 23}));
    EXPECT_EQ(nt(), (std::vector<int>{0, 1, 0, 1}));
}

TEST_F(OtherBoards, Board234ReadsPassTheLatchesOnlyInTheBusPath) {
    ASSERT_TRUE(load(ines(234, 64, 64)));
    nes_bus_read(0x6000); // the only reads that notify the board: no latch there
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 2, 3}));
    nes_mapper->read_notify(0xFF80); // a read of the latch latches the byte read (3)
    EXPECT_EQ(prg(), (std::vector<int>{12, 13, 14, 15}));
}

TEST_F(OtherBoards, Board235OpenBusOnAbsentChips) {
    ASSERT_TRUE(load(ines(235, 64, 0))); // 1 MB
    for (uint16_t a : {0x8100, 0x8200, 0x8300}) {
        write({{0x8000, 0}});
        ASSERT_EQ(cpu_page(4), 0);
        write({{a, 0}});
        for (uint32_t at : {0x8000u, 0x9FFFu, 0xC123u, 0xFFFFu})
            EXPECT_EQ(nes_cpu_read(at), 0xFF) << std::hex << a << " " << at;
    }
    nes_close();
    ASSERT_TRUE(load(ines(235, 128, 0))); // 2 MB: chips 1 and 3 absent
    write({{0x8303, 0}});
    EXPECT_EQ(nes_cpu_read(0x8000), 0xFF);
    write({{0x8203, 0}});
    EXPECT_EQ(prg(), (std::vector<int>{140, 141, 142, 143}));
}

TEST_F(OtherBoards, Board237BufferRepeatsByte13AndStaysWithinThePrg) {
    Bytes image = ines(237, 16, 16);
    // Mark byte 13 of the first line of 16 KB bank 2 and of the last 16 KB.
    image[PRG_AT + 2 * 16384 + 13] = 0xA5;
    image[PRG_AT + 30 * 8192 + 16 + 13] = 0x5A;
    ASSERT_TRUE(load(image));
    write({{0xC012, 0}});
    for (uint32_t a = 0x8000; a < 0x8010; a++)
        EXPECT_EQ(nes_cpu_read(a), 0xA5);
    EXPECT_EQ(nes_cpu_read(0x8010), 4); // next line: the page-numbered filler
    EXPECT_EQ(nes_cpu_read(0xC010), 0x5A);
    EXPECT_EQ(nes_cpu_read(0xFFFF), 31);
    nes_close();
    // 48 KB: 16 KB bank 3 is pages 6-7, which are not stored; the fill does nothing.
    ASSERT_TRUE(load(ines(237, 3, 16)));
    write({{0xC013, 0}});
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 4, 5}));
}

TEST_F(OtherBoards, Board255RamCells) {
    ASSERT_TRUE(load(ines(255, 16, 16)));
    write({{0x5801, 0x1F}, {0x5FFE, 0x2A}});
    EXPECT_EQ(nes_bus_read(0x5801), 0x0F);
    EXPECT_EQ(nes_bus_read(0x5802), 0x0A);
    EXPECT_EQ(nes_bus_read(0x5805), 0x0F);
    EXPECT_EQ(nes_bus_read(0x5000), 0x50);
}

// ---- UNIF boards ----

TEST_F(OtherBoards, UnifNovelDiamond) {
    ASSERT_TRUE(load(unif("BMC-NovelDiamond9999999", 16)));
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(nt(), (std::vector<int>{0, 1, 0, 1}));
    write({{0x8006, 0}});
    EXPECT_EQ(prg(), (std::vector<int>{8, 9, 10, 11}));
    EXPECT_EQ(chr(), (std::vector<int>{48, 49, 50, 51, 52, 53, 54, 55}));
}

TEST_F(OtherBoards, UnifMario1Malee) {
    ASSERT_TRUE(load(unif("BTL-MARIO1-MALEE", 8)));
    EXPECT_EQ(prg5(), (std::vector<int>{4, 0, 1, 2, 3}));
    nes_bus_write(0x6000, 0x77);
    nes_bus_write(0x5000, 0x66); // the RAM's writer stores nothing from this range
    EXPECT_EQ(nes_bus_read(0x5000), 0);
    EXPECT_EQ(nes_bus_read(0x47FF), 0);
    // The upper half of each 4 KB reads through the CPU page table: nothing is mapped there.
    const uint8_t upper = nes_bus_read(0x4800);
    EXPECT_EQ(upper, nes_cpu_read(0x4800));
    EXPECT_EQ(nes_bus_read(0x5FFF), nes_cpu_read(0x5FFF));
    write({{0x8000, 5}, {0xFFFF, 7}});
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(OtherBoards, UnifSupervision16MenuPastTwoMegabytesAndLock) {
    ASSERT_TRUE(load(unif("BMC-Supervision16in1", 260)));
    EXPECT_EQ(prg(), (std::vector<int>{256, 257, 258, 259}));
    write({{0x8000, 2}});
    EXPECT_EQ(prg(), (std::vector<int>{256, 257, 258, 259}));
    EXPECT_EQ(cpu_page(3), 0x0F);
    write({{0x6000, 0x33}});
    EXPECT_EQ(prg5(), (std::vector<int>{0x3F, 0x34, 0x35, 0x3E, 0x3F}));
    EXPECT_EQ(nt(), (std::vector<int>{0, 0, 1, 1}));
    write({{0x8000, 5}});
    EXPECT_EQ(prg(), (std::vector<int>{0x3A, 0x3B, 0x3E, 0x3F}));
    write({{0x7000, 0x05}}); // outer is locked
    EXPECT_EQ(prg5(), (std::vector<int>{0x3F, 0x3A, 0x3B, 0x3E, 0x3F}));
    nes_close();
    // 512 KB: the menu pages fold onto what the image stores.
    ASSERT_TRUE(load(unif("BMC-Supervision16in1", 64)));
    EXPECT_EQ(prg(), (std::vector<int>{0, 1, 2, 3}));
}

// ---- State files ----

class OtherBoardsState : public OtherBoardsBanks {
  protected:
    std::vector<uint8_t> board_bytes() {
        std::vector<uint8_t> bytes(SNSS_BOARD_BYTES, 0);
        if (const SnssBoardHooks* hooks = snss_board_hooks(nes_cart_mapper()))
            hooks->save(bytes.data());
        return bytes;
    }
    bool save() { return nes_save_state_file(state_path()); }
    bool restore() { return nes_load_state_file(state_path()); }
    // Saves, powers on (which resets the board), loads, and checks that every slot that showed
    // cartridge data shows it again and that the board bytes come back.
    void round_trip(const char* name) {
        const std::vector<int> prg_before = prg5();
        const std::vector<int> chr_before = chr();
        const std::vector<int> nt_before = nt();
        const std::vector<uint8_t> bytes_before = board_bytes();
        ASSERT_TRUE(save()) << name;
        nes_power_on();
        write({{0x8000, 0x5A}, {0xFFF1, 0xA5}, {0x4120, 0x33}, {0x6001, 0x13}});
        ASSERT_TRUE(restore()) << name;
        const std::vector<int> prg_after = prg5();
        for (int i = 1; i < 5; i++)
            if (prg_before[i] != UNMAPPED) {
                EXPECT_EQ(prg_after[i], prg_before[i]) << name << " CPU slot " << i + 3;
            }
        const std::vector<int> chr_after = chr();
        for (int i = 0; i < 8; i++)
            if (chr_before[i] != UNMAPPED) {
                EXPECT_EQ(chr_after[i], chr_before[i]) << name << " pattern slot " << i;
            }
        for (int i = 0; i < 4; i++)
            if (nt_before[i] != UNMAPPED) {
                EXPECT_EQ(nt()[i], nt_before[i]) << name << " name-table slot " << i;
            }
        EXPECT_EQ(board_bytes(), bytes_before) << name;
    }
};

TEST_F(OtherBoardsState, RoundTripOfEveryBoard) {
    for (const auto* table : {&irq_board_cases(), &multicart_cases()}) {
        for (const BankCase& k : *table) {
            Bytes image = ines(k.mapper, k.prg16, k.chr8);
            if (k.prg_crc) force_prg_crc(&image, k.prg_crc);
            ASSERT_TRUE(load(image)) << k.name;
            ASSERT_TRUE(nes_start());
            write(k.writes);
            round_trip(k.name);
            nes_close();
        }
    }
}

TEST_F(OtherBoardsState, CountersComeBack) {
    struct Case {
        const char* name;
        uint8_t mapper;
        std::vector<Write> writes;
        int lines; // scanlines run before the save
    };
    // clang-format off
    const Case cases[] = {
        {"6", 6, {{0x4502, 0x34}, {0x4503, 0x12}}, 5},
        {"17", 17, {{0x4502, 0x34}, {0x4503, 0x12}}, 5},
        {"32", 32, {{0x9000, 0x03}}, 0},
        {"33", 33, {{0xC000, 0x40}, {0xC001, 1}}, 5},
        {"42", 42, {{0xE002, 2}}, 100},
        {"43", 43, {}, 40},
        {"48", 48, {{0xE000, 0x40}, {0xC000, 0x10}, {0xC001, 1}}, 3},
        {"50", 50, {{0x4120, 1}}, 0},
        {"64", 64, {{0x8000, 0xC5}, {0xC000, 40}, {0xE001, 0}}, 7},
        {"65", 65, {{0x9006, 0x34}, {0x9005, 0x12}, {0x9004, 0}, {0x9003, 0x80}}, 4},
        {"82", 82, {{0x7EF6, 3}}, 0},
        {"83", 83, {{0x8000, 0x25}, {0x8200, 0x34}, {0x8201, 0x12}}, 4},
        {"91", 91, {{0x7002, 90}, {0x7003, 1}}, 4},
        {"117", 117, {{0xC001, 200}, {0xE000, 1}}, 0},
        {"160", 160, {{0x9000, 0x18}, {0xC001, 0x20}, {0xC000, 0}}, 3},
        {"226", 226, {{0x8000, 0x5A}, {0x8001, 1}}, 0},
        {"230", 230, {{0x8000, 0x21}}, 0},
        {"232", 232, {{0x9000, 0x10}, {0xC000, 2}}, 0},
        {"234", 234, {{0xFF80, 0x41}, {0xFFC0, 0x07}, {0xFFE8, 0x31}}, 0},
        {"236", 236, {{0x8002, 0}, {0xC015, 0}}, 0},
        {"243", 243, {{0x4100, 6}, {0x4101, 3}, {0x4100, 7}, {0x4101, 1}}, 0},
        {"255", 255, {{0x5800, 1}, {0x5801, 2}, {0x5802, 3}, {0x5803, 0x1F}}, 0},
    };
    // clang-format on
    for (const Case& k : cases) {
        ASSERT_TRUE(load(ines(k.mapper, 32, 32))) << k.name; // one power-on: board 230's flag is 1
        rendering(true);
        write(k.writes);
        for (int i = 0; i < k.lines; i++)
            nes_mapper->scanline(uint32_t(i));
        EXPECT_NE(board_bytes(), std::vector<uint8_t>(SNSS_BOARD_BYTES, 0)) << k.name;
        round_trip(k.name);
        nes_close();
    }
}

// ---- Every board in the tables ----

// Every 8 KB page carries the same little program at its end: rendering and NMI on, then a loop
// that writes and reads a pointer walking $4018-$FFFF, so the board's ports see many values.
Bytes exercising_image(uint8_t mapper, uint8_t chr8) {
    Bytes image = ines(mapper, 8, chr8);
    const uint8_t program[] = {
        0x58,                                           // CLI
        0xA9, 0x1E, 0x8D, 0x01, 0x20,                   // LDA #$1E; STA $2001
        0xA9, 0x80, 0x8D, 0x00, 0x20,                   // LDA #$80; STA $2000
        0xA9, 0x18, 0x85, 0x00,                         // LDA #$18; STA $00
        0xA9, 0x40, 0x85, 0x01,                         // LDA #$40; STA $01
        0xA0, 0x00,                                     // loop: LDY #0
        0x8A,                                           // TXA
        0x91, 0x00,                                     // STA ($00),Y
        0xB1, 0x00,                                     // LDA ($00),Y
        0x18, 0xA5, 0x00, 0x69, 0x35, 0x85, 0x00,       // CLC; LDA $00; ADC #$35; STA $00
        0xA5, 0x01, 0x69, 0x07, 0x09, 0x40, 0x85, 0x01, // LDA $01; ADC #7; ORA #$40; STA $01
        0xE8,                                           // INX
        0x4C, 0x13, 0xFF,                               // JMP loop
    };
    for (uint32_t page = 0; page < 16; page++) {
        uint8_t* p = &image[PRG_AT + page * 8192];
        std::copy(std::begin(program), std::end(program), p + 0x1F00);
        p[0x1F80] = 0x40; // RTI
        const uint8_t vectors[6] = {0x80, 0xFF, 0x00, 0xFF, 0x80, 0xFF};
        std::copy(std::begin(vectors), std::end(vectors), p + 0x1FFA);
    }
    return image;
}

TEST_F(OtherBoards, EveryListedBoardInstallsAndRunsTenFrames) {
    // The disk drive needs a BIOS image: a stand-in of NOPs whose vectors point at its start.
    if (!nes_disk_bios) nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
    ASSERT_NE(nes_disk_bios, nullptr);
    std::fill(nes_disk_bios, nes_disk_bios + NES_DISK_BIOS_SIZE, uint8_t(0xEA));
    for (int i = NES_DISK_BIOS_SIZE - 6; i < NES_DISK_BIOS_SIZE; i += 2) {
        nes_disk_bios[i] = 0x00;
        nes_disk_bios[i + 1] = 0xE0;
    }
    for (const NesMapBoardEntry& e : nesmap_ines_boards) {
        ASSERT_NE(e.install, nullptr) << "mapper " << e.key;
        for (uint8_t chr8 : {uint8_t(8), uint8_t(0)}) {
            Bytes image;
            if (e.key == 12)
                image = nes_nsf_image(4096);
            else if (e.key == 20)
                image = nes_fds_image({nes_disk_side(0x01020304, {16, 32})});
            else
                image = exercising_image(uint8_t(e.key), chr8);
            ASSERT_TRUE(load(image)) << "mapper " << e.key;
            ASSERT_TRUE(nes_start()) << "mapper " << e.key;
            for (int frame = 0; frame < 10; frame++)
                nes_run_frame();
            // The fixture's program runs (on board 0 nothing can move it away).
            if (e.key == 0) {
                const int pointer = nes_machine->ram[0] | nes_machine->ram[1] << 8;
                EXPECT_GE(pointer, 0x4000);
                EXPECT_NE(pointer, 0x4018);
            }
            nes_close();
        }
    }
    for (const NesMapBoardEntry& e : nesmap_unif_boards) {
        ASSERT_NE(e.install, nullptr) << "UNIF board " << e.key;
        const char* names[] = {"", "BMC-NovelDiamond9999999", "BTL-MARIO1-MALEE",
                               "BMC-Supervision16in1", "BMC-Super24in1"};
        ASSERT_LT(e.key, 5u);
        ASSERT_TRUE(load(unif(names[e.key], 32))) << names[e.key];
        ASSERT_EQ(nes_cart_unif_board(), e.key);
        ASSERT_TRUE(nes_start());
        for (int frame = 0; frame < 10; frame++)
            nes_run_frame();
        nes_close();
    }
}

} // namespace
