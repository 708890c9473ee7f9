// Real Game Boy test ROMs through the driver: one table of (image, frames, how it reports,
// expected verdict), and the two acid2 pictures against their references.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gb/gb.h"
#include "support/gb_machine.h"
#include "support/testroms.h"

namespace {

// Selects the branch of verdict(): serial text, a status block at the start of cartridge RAM, or a
// signature left in the CPU registers.
enum class Report { SERIAL, CART_RAM, REGISTERS };

// One table row; frames is how many gb_emulate_frame calls run before the verdict is read, so a
// ROM that needs longer simply reads as "none".
struct RomCase {
    const char* image;
    int frames;
    Report report;
    const char* expected; // "Passed", "Failed" or "none" (no verdict in the frames run)
    const char* why;      // for an expected failure: the rule of this core that explains it
};

// Verdict of a ROM as it reports it: "Passed", "Failed" or "none".
std::string verdict(Report report) {
    // Registers are checked before the link text, and the pass signature before the fail one, so a
    // run that shows both counts as passed.
    if (report == Report::REGISTERS) {
        // The signature stands in the registers and is also sent over the link port.
        const GbCpuRegs& r = gb_cpu;
        // Read once and searched for both signatures; the six pass bytes 3, 5, 8, 13, 21, 34 are
        // the same values as in B, C, D, E, H and L.
        const std::string sent = gb_serial_text();
        if ((r.b == 3 && r.c == 5 && r.d == 8 && r.e == 13 && r.h == 21 && r.l == 34) ||
            sent.find("\x03\x05\x08\x0D\x15\x22") != std::string::npos)
            return "Passed";
        // 0x42 is the character 'B', so three registers holding 0x42 and the link text "BBBBBB"
        // are the same failure signature in its two forms.
        if ((r.b == 0x42 && r.c == 0x42 && r.d == 0x42) || sent.find("BBBBBB") != std::string::npos)
            return "Failed";
        return "none";
    }
    // Filled only on the serial path; the cartridge RAM branch returns on every path inside its
    // else, so the two searches below apply to serial text alone.
    std::string text;
    if (report == Report::SERIAL) {
        text = gb_serial_text();
    } else {
        // Byte 0 counts as a status only when bytes 1 to 3 hold DE B0 61; otherwise the RAM has no
        // report yet. With the signature, 0 passes, 0x80 gives no verdict and any other value
        // fails.
        const uint8_t* ram = gb_cart_ram();
        if (ram[1] != 0xDE || ram[2] != 0xB0 || ram[3] != 0x61) return "none";
        if (ram[0] == 0) return "Passed";
        if (ram[0] == 0x80) return "none";
        return "Failed";
    }
    // "Passed" is searched first, so text holding both words counts as passed.
    if (text.find("Passed") != std::string::npos) return "Passed";
    if (text.find("Failed") != std::string::npos) return "Failed";
    return "none";
}

// Every row whose expected verdict is not "Passed" carries in why the rule of this core behind it;
// the text is printed only when the verdict differs, so a row that starts passing fails until the
// table is changed.
const RomCase kRoms[] = {
    // blargg: text over the link port.
    {"blargg/cpu_instrs/cpu_instrs.gb", 3300, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/01-special.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/02-interrupts.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/03-op sp,hl.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/04-op r,imm.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/05-op rp.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/06-ld r,r.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/08-misc instrs.gb", 600, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/09-op r,r.gb", 900, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/10-bit ops.gb", 1200, Report::SERIAL, "Passed", ""},
    {"blargg/cpu_instrs/individual/11-op a,(hl).gb", 1500, Report::SERIAL, "Passed", ""},
    {"blargg/instr_timing/instr_timing.gb", 120, Report::SERIAL, "Failed",
     "TIMA steps at most once per instruction and only when the count is above the period"},
    {"blargg/mem_timing/mem_timing.gb", 300, Report::SERIAL, "Failed",
     "memory accesses happen at whole-instruction time, not at their machine cycle"},
    {"blargg/mem_timing-2/mem_timing.gb", 300, Report::CART_RAM, "Failed",
     "memory accesses happen at whole-instruction time, not at their machine cycle"},
    {"blargg/oam_bug/oam_bug.gb", 1400, Report::CART_RAM, "Failed",
     "OAM corruption is not emulated; the LCD timing is line-granular"},
    {"blargg/halt_bug.gb", 200, Report::SERIAL, "none",
     "the ROM shows its result on screen only after the halt bug, which is not emulated"},
    {"blargg/interrupt_time/interrupt_time.gb", 300, Report::SERIAL, "none",
     "a Color double-speed timing test that reports on screen; service costs no clocks"},
    // blargg sound: status and text in cartridge RAM.
    {"blargg/dmg_sound/rom_singles/01-registers.gb", 900, Report::CART_RAM, "Failed",
     "reads return the stored byte, with no unused bits forced to 1"},
    {"blargg/dmg_sound/rom_singles/02-len ctr.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at five fixed points of each frame, not every 16384 clocks"},
    {"blargg/dmg_sound/rom_singles/03-trigger.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at fixed points of each frame; triggers have no length quirks"},
    {"blargg/dmg_sound/rom_singles/04-sweep.gb", 900, Report::CART_RAM, "Failed",
     "the sweep only moves the frequency in the mixer; no overflow check on trigger"},
    {"blargg/dmg_sound/rom_singles/05-sweep details.gb", 900, Report::CART_RAM, "Failed",
     "the sweep only moves the frequency in the mixer; period 0 is not taken as 8"},
    {"blargg/dmg_sound/rom_singles/06-overflow on trigger.gb", 900, Report::CART_RAM, "Failed",
     "the sweep never turns channel 1 off"},
    {"blargg/dmg_sound/rom_singles/07-len sweep period sync.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at five fixed points of each frame, not in step with the divider"},
    {"blargg/dmg_sound/rom_singles/08-len ctr during power.gb", 900, Report::CART_RAM, "Failed",
     "clearing NR52 bit 7 clears no register and keeps the length counters"},
    {"blargg/dmg_sound/rom_singles/09-wave read while on.gb", 900, Report::CART_RAM, "Failed",
     "wave RAM reads return the stored bytes while the channel plays"},
    {"blargg/dmg_sound/rom_singles/10-wave trigger while on.gb", 900, Report::CART_RAM, "Failed",
     "a trigger of the playing wave channel does not disturb wave RAM"},
    {"blargg/dmg_sound/rom_singles/11-regs after power.gb", 900, Report::CART_RAM, "Failed",
     "clearing NR52 bit 7 clears no register"},
    {"blargg/dmg_sound/rom_singles/12-wave write while on.gb", 900, Report::CART_RAM, "Failed",
     "wave RAM writes land where they are addressed while the channel plays"},
    {"blargg/cgb_sound/rom_singles/01-registers.gb", 900, Report::CART_RAM, "Failed",
     "reads return the stored byte, with no unused bits forced to 1"},
    {"blargg/cgb_sound/rom_singles/02-len ctr.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at five fixed points of each frame, not every 16384 clocks"},
    {"blargg/cgb_sound/rom_singles/03-trigger.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at fixed points of each frame; triggers have no length quirks"},
    {"blargg/cgb_sound/rom_singles/04-sweep.gb", 900, Report::CART_RAM, "Failed",
     "the sweep only moves the frequency in the mixer; no overflow check on trigger"},
    {"blargg/cgb_sound/rom_singles/05-sweep details.gb", 900, Report::CART_RAM, "Failed",
     "the sweep only moves the frequency in the mixer; period 0 is not taken as 8"},
    {"blargg/cgb_sound/rom_singles/06-overflow on trigger.gb", 900, Report::CART_RAM, "Failed",
     "the sweep never turns channel 1 off"},
    {"blargg/cgb_sound/rom_singles/07-len sweep period sync.gb", 900, Report::CART_RAM, "Failed",
     "the sequencer steps at five fixed points of each frame, not in step with the divider"},
    {"blargg/cgb_sound/rom_singles/08-len ctr during power.gb", 900, Report::CART_RAM, "Failed",
     "clearing NR52 bit 7 clears no register and keeps the length counters"},
    {"blargg/cgb_sound/rom_singles/09-wave read while on.gb", 900, Report::CART_RAM, "Failed",
     "wave RAM reads return the stored bytes while the channel plays"},
    {"blargg/cgb_sound/rom_singles/10-wave trigger while on.gb", 900, Report::CART_RAM, "Passed",
     ""},
    {"blargg/cgb_sound/rom_singles/11-regs after power.gb", 900, Report::CART_RAM, "Failed",
     "clearing NR52 bit 7 clears no register"},
    {"blargg/cgb_sound/rom_singles/12-wave.gb", 900, Report::CART_RAM, "Failed",
     "wave RAM reads and writes act on the addressed byte while the channel plays"},
    {"serial/gb-link.gb", 120, Report::SERIAL, "none",
     "no link partner: a transfer on the external clock never completes"},
    // mooneye: the register signature.
    {"mooneye/bits/mem_oam.gb", 120, Report::REGISTERS, "Passed", ""},
    {"mooneye/bits/reg_f.gb", 120, Report::REGISTERS, "Passed", ""},
    {"mooneye/interrupts/intr_1_2_timing-GS.gb", 120, Report::REGISTERS, "Failed",
     "the LCD modes change at line-granular points"},
    {"mooneye/interrupts/intr_2_0_timing.gb", 120, Report::REGISTERS, "Failed",
     "the LCD modes change at line-granular points"},
    {"mooneye/interrupts/stat_irq_blocking.gb", 120, Report::REGISTERS, "Failed",
     "a STAT write on a monochrome game in mode 0 or 1 requests the interrupt"},
    {"mooneye/oam_dma/basic.gb", 120, Report::REGISTERS, "Passed", ""},
    {"mooneye/timer/div_write.gb", 300, Report::REGISTERS, "Failed",
     "DIV counts down and a DIV write keeps the sub-count"},
    {"mooneye/timer/tim00.gb", 120, Report::REGISTERS, "Failed",
     "TIMA steps at most once per instruction, after the count passes the period"},
    {"mooneye/timer/tim10.gb", 120, Report::REGISTERS, "Failed",
     "TIMA steps at most once per instruction, after the count passes the period"},
    {"mooneye/mbc1/bits_bank1.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc1/bits_bank2.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc1/bits_mode.gb", 300, Report::REGISTERS, "none",
     "MBC1 mode rules: the mode write never remaps 0x0000-0x3FFF"},
    {"mooneye/mbc1/bits_ramg.gb", 300, Report::REGISTERS, "Failed",
     "MBC1 never changes the RAM enable"},
    {"mooneye/mbc1/ram_64kb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/ram_256kb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/rom_512kb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/rom_1Mb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/rom_2Mb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/rom_4Mb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/rom_8Mb.gb", 300, Report::REGISTERS, "Failed",
     "MBC1: the zero test applies to the whole bank register, and mode 0 keeps 0x0000-0x3FFF on "
     "bank 0"},
    {"mooneye/mbc1/multicart_rom_8Mb.gb", 300, Report::REGISTERS, "Failed",
     "only the title \"MOMOCOL\" makes a multicart; this image runs as a plain MBC1"},
    {"mooneye/mbc5/rom_512kb.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc5/rom_1Mb.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc5/rom_2Mb.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc5/rom_4Mb.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/mbc5/rom_8Mb.gb", 300, Report::REGISTERS, "Passed", ""},
    {"mooneye/sprite_priority.gb", 120, Report::REGISTERS, "none",
     "no limit of ten objects per line and no ordering by X; it reports on screen"},
};

// Carries no state; each case boots, runs and closes the machine itself through the gb_ functions.
class GbRoms : public ::testing::TestWithParam<RomCase> {};

// Reads the image whole, boots it, runs the row's frames and compares the verdict; any difference,
// better or worse, is reported.
TEST_P(GbRoms, ReportsTheExpectedVerdict) {
    const RomCase& c = GetParam();
    REQUIRE_TESTROM(path, std::string("gb/") + c.image);
    std::string bytes;
    ASSERT_TRUE(read_whole_file(path, &bytes));
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    // Booting must succeed before any frame runs; a failed boot ends the case here.
    ASSERT_TRUE(gb_boot(&image));
    for (int f = 0; f < c.frames; f++)
        gb_emulate_frame(0);
    // The cartridge RAM text starts at offset 4, after the status byte and signature; streaming it
    // through c_str() stops at its first zero byte, so at most 200 characters show.
    EXPECT_EQ(verdict(c.report), c.expected)
        << c.image << ": " << c.why << "\nserial: " << gb_serial_text() << "\ncartridge RAM text: "
        << std::string(reinterpret_cast<const char*>(gb_cart_ram() + 4), 200).c_str();
    // Reached even when the verdict differs, since EXPECT_EQ does not return, so the next case
    // boots a closed machine.
    gb_close();
}

// Test names may hold only letters, digits and underscores, so every other character of the path
// becomes '_': "blargg/cpu_instrs/cpu_instrs.gb" gives "blargg_cpu_instrs_cpu_instrs_gb".
INSTANTIATE_TEST_SUITE_P(Table, GbRoms, ::testing::ValuesIn(kRoms),
                         [](const ::testing::TestParamInfo<RomCase>& info) {
                             std::string n;
                             for (const char* p = info.param.image; *p; ++p)
                                 n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// ---- acid2: the picture against its reference --------------------------------------------------

// Pixels that differ, with colours compared as the reference stores them: monochrome by shade
// (0-3 from lightest), Color by 5-bit channel widened as (c << 3) | (c >> 2).
int picture_difference(const char* rom, const char* reference, bool color) {
    std::string path = testrom_path(std::string("gb/acid2/") + rom);
    std::string ref_path = testrom_path(std::string("gb/acid2/") + reference);
    // Negative results mark setup failures (-1 file not found, -2 boot refused, -3 picture or
    // reference unusable); they never equal the positive counts the tests expect.
    if (path.empty() || ref_path.empty()) return -1;
    std::string bytes;
    read_whole_file(path, &bytes);
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    if (!gb_boot(&image)) return -2;
    // Sixty frames are run before the picture is taken; the argument 1 differs from the 0 the
    // table's cases pass.
    for (int f = 0; f < 60; f++)
        gb_emulate_frame(1);
    std::vector<uint16_t> px;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    // The reference must be exactly 160 by 144 with three bytes per pixel in rgb, matching px
    // index for index.
    if (!gb_picture(&px) || !gb_read_png(ref_path, &w, &h, &rgb) || w != 160 || h != 144) return -3;
    int differ = 0;
    for (int i = 0; i < 160 * 144; i++) {
        // Each pixel is 15 bits: r from bits 10-14, g from bits 5-9, b from bits 0-4.
        const int r = (px[i] >> 10) & 31, g = (px[i] >> 5) & 31, b = px[i] & 31;
        if (color) {
            // Widening repeats the top bits in the low ones so 31 maps to 255 and 0 to 0: c = 16
            // gives 128 | 4 = 132.
            const int ours[3] = {r << 3 | r >> 2, g << 3 | g >> 2, b << 3 | b >> 2};
            differ +=
                ours[0] != rgb[i * 3] || ours[1] != rgb[i * 3 + 1] || ours[2] != rgb[i * 3 + 2];
        } else {
            // Only the red channel decides a monochrome shade, both sides rounded to the nearest
            // of four levels. Ours: r 31 gives 108 / 31 = 3, shade 0; r 21 gives 78 / 31 = 2,
            // shade 1; r 11 gives 48 / 31 = 1, shade 2. Reference: byte 170 gives 212 / 85 = 2,
            // shade 1.
            const int shade_ours = 3 - (r * 3 + 15) / 31, shade_ref = 3 - (rgb[i * 3] + 42) / 85;
            differ += shade_ours != shade_ref;
        }
    }
    // Reached only when the picture was compared; the early returns after a successful boot leave
    // the machine open.
    gb_close();
    return differ;
}

// The count must match exactly, so a renderer change that removes either known difference also
// fails until the expected number is updated.
TEST(GbAcid2, MonochromePictureMatchesTheReference) {
    if (testrom_path("gb/acid2/dmg-acid2.gb").empty()) GTEST_SKIP() << "acid2 not found";
    // 28 pixels: no limit of ten objects per line, so the white object over "!" is drawn.
    // 12 pixels: objects are not ordered by X, so the mole left of the nose shows.
    EXPECT_EQ(picture_difference("dmg-acid2.gb", "dmg-acid2.reference-dmg.png", false), 28 + 12);
}

// The Color picture is compared by exact 8-bit channels, not by shade, so any palette or widening
// change shows up in this count.
TEST(GbAcid2, ColorPictureMatchesTheReference) {
    if (testrom_path("gb/acid2/cgb-acid2.gbc").empty()) GTEST_SKIP() << "acid2 not found";
    // 28 pixels: no limit of ten objects per line, so the white object over "!" is drawn.
    EXPECT_EQ(picture_difference("cgb-acid2.gbc", "cgb-acid2.reference.png", true), 28);
}

} // namespace
