// Real NES test ROMs run through the driver: a table of (image, frames, expected result) run by one
// helper, and nestest's automation mode compared with its reference log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/host/headless.h"
#include "nes/cpu.h"
#include "nes/nes.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

const std::string SUITES = "nes/blargg-and-others/";

// How a ROM reports: the status byte of the work-RAM report ($6000 with the signature at $6001),
// the result code that the 2005-era suites keep in zero page (the number on screen; 1 passes),
// or the cartridge-board test's findings: the board number it detected ($15) and its four-digit
// detail code (WRAM, PRG, IRQ, CHR; "0000" passes) from $1F and $20, as $BBWPIC.
enum class Report { STATUS, ZERO_PAGE_F8, ZERO_PAGE_F0, BOARD_DETAIL };

struct RomCase {
    const char* image; // under nes/blargg-and-others/, or under nes/ when it starts with "../"
    int frames;        // the most frames to run; a final work-RAM status ends the run early
    Report report;
    int expected;
    const char* text = nullptr; // a part of the reported text that must be there (the test's name)
};

struct RomResult {
    bool loaded = false;
    bool has_report = false;
    int value = -1;
    std::string text;
};

RomResult run_rom(const std::string& path, const RomCase& c) {
    RomResult result;
    std::string bytes;
    if (!read_whole_file(path, &bytes)) return result;
    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    headless_reset();
    result.loaded = nes_load_and_start(&image);
    if (!result.loaded) {
        nes_close();
        return result;
    }
    static char text[0x2000];
    uint8_t status = 0;
    for (int frame = 0; frame < c.frames; ++frame) {
        nes_run_frame();
        if (c.report == Report::STATUS && nes_test_report(&status, text, sizeof text) &&
            status != 0x80 && status != 0x81)
            break;
    }
    if (c.report == Report::STATUS) {
        result.has_report = nes_test_report(&status, text, sizeof text) == 1;
        result.value = status;
        result.text = result.has_report ? text : "";
    } else if (c.report == Report::BOARD_DETAIL) {
        const uint8_t* ram = nes_machine->ram;
        result.has_report = true;
        result.value = (ram[0x15] << 16) | (ram[0x1F] << 8) | ram[0x20];
    } else {
        result.has_report = true;
        result.value = nes_machine->ram[c.report == Report::ZERO_PAGE_F8 ? 0xF8 : 0xF0];
    }
    nes_close();
    return result;
}

const RomCase ROMS[] = {
    // The whole sets stop at their first test that this core fails (see the reasons below).
    {"instr_test-v5/all_instrs.nes", 1500, Report::STATUS, 1, "03-immediate"},
    {"instr_test-v5/official_only.nes", 2400, Report::STATUS, 0, "All 16 tests passed"},
    {"instr_test-v5/rom_singles/01-basics.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/02-implied.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/04-zero_page.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/05-zp_xy.nes", 900, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/06-absolute.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/08-ind_x.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/09-ind_y.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/10-branches.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/11-stack.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/12-jmp_jsr.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/13-rts.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/14-rti.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/15-brk.nes", 600, Report::STATUS, 0},
    {"instr_test-v5/rom_singles/16-special.nes", 600, Report::STATUS, 0},
    {"instr_timing/rom_singles/2-branch_timing.nes", 900, Report::STATUS, 0},
    {"oam_read/oam_read.nes", 600, Report::STATUS, 0},
    {"ppu_vbl_nmi/rom_singles/03-vbl_clear_time.nes", 900, Report::STATUS, 0},
    {"ppu_vbl_nmi/rom_singles/05-nmi_timing.nes", 900, Report::STATUS, 0},
    {"ppu_vbl_nmi/rom_singles/08-nmi_off_timing.nes", 900, Report::STATUS, 0},
    {"branch_timing_tests/1.Branch_Basics.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"branch_timing_tests/2.Backward_Branch.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"branch_timing_tests/3.Forward_Branch.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/01.basics.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/02.alignment.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/03.corners.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/04.flip.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/05.left_clip.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/07.screen_bottom.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"sprite_hit_tests_2005.10.05/08.double_height.nes", 300, Report::ZERO_PAGE_F8, 1},
    {"blargg_ppu_tests_2005.09.15b/palette_ram.nes", 300, Report::ZERO_PAGE_F0, 1},
    {"blargg_ppu_tests_2005.09.15b/vbl_clear_time.nes", 300, Report::ZERO_PAGE_F0, 1},
    // Board 118 found; WRAM digit 2: $A001 does not write-protect the work RAM (see below).
    {"../mapper-118/M118_P128K_C64K.nes", 200, Report::BOARD_DETAIL, 0x762000},
};

// ROMs that fail because of behaviour this machine has on purpose (result: what they report).
// clang-format off
//
// | image                                         | result | cause                                   |
// |-----------------------------------------------|--------|-----------------------------------------|
// | instr_test-v5 03-immediate                    | 1      | LAX #imm is (A OR $EE) AND imm          |
// | instr_test-v5 07-abs_xy                       | 1      | SHY/SHX store Y or X AND (H + 1) only   |
// | instr_test-v5 all_instrs                      | 1      | stops at 03-immediate (as above)        |
// | instr_timing 1-instr_timing, instr_timing     | 2, 1   | indexed stores and read-modify-writes   |
// |                                               |        | pay the page-crossing cycle; abs,X NOPs |
// |                                               |        | do not                                  |
// | sprite_hit 06.right_edge                      | 2      | column 255 hits                         |
// | sprite_hit 09.timing_basics, 10.timing_order  | 3      | whole-line rendering: the hit is set    |
// |                                               |        | when the line is drawn                  |
// | sprite_hit 11.edge_timing                     | 3      | column 255 hits                         |
// | blargg_ppu_tests power_up_palette             | 2      | the palette is cleared at power-on      |
// | blargg_ppu_tests sprite_ram                   | 4      | $2004 reads the last value written      |
// | blargg_ppu_tests vram_access                  | 6      | palette reads leave the buffer alone    |
// | sprite_overflow 1-5                           | 2-3    | the overflow bit is recomputed on every |
// |                                               |        | line with sprites                       |
// | ppu_vbl_nmi 01, 02, 04, 06, 07, 09, 10,       | 1-5    | vertical blank and frame timing at line |
// | ppu_vbl_nmi                                   |        | granularity; $2002 writes replace the   |
// |                                               |        | status; no NMI for an enable later in   |
// |                                               |        | the blank; no flag suppression; no      |
// |                                               |        | skipped clock on odd frames             |
// | cpu_interrupts_v2 1-5, cpu_interrupts         | 1-4    | IRQ entry timing and latency            |
// | apu_test 1-8, apu_test                        | 1-11   | frame-step sound model; no frame IRQ    |
// |                                               |        | flag to clear                           |
// | apu_reset 4017_timing, 4017_written,          | 2-3    | $4017 is not written at power-on; no    |
// | works_immediately                             |        | frame-counter timing                    |
// | apu_reset 4015_cleared, irq_flag_cleared,     | $81    | wait for the reset button, which the    |
// | len_ctrs_enabled                              |        | runner has not                          |
// | ppu_open_bus                                  | 2      | no open bus                             |
// | ppu_read_buffer test_ppu_read_buffer          | $80    | runs on past the frames given           |
// | cpu_exec_space apu, ppuio                     | 2, 3   | no open bus                             |
// | cpu_dummy_writes oam, ppumem                  | 2, 9   | no dummy accesses                       |
// | oam_stress, sprdma_and_dmc_dma (both)         | 1      | OAM reads, DMC DMA stalls               |
// | mmc3_test, mmc3_test_2, mmc3_irq_tests        | 2-4    | see tests/nes/boards_mmc3_test.cpp      |
// | mapper-118 M118_P128K_C64K (board test)       | 2000   | MMC3-type boards keep $A001 without     |
// |                                               |        | effect: work RAM stays writable when    |
// |                                               |        | $A001 = $C0 asks for write protection   |
//
// clang-format on

// The image's path under the test-ROM folder.
std::string rom_relative(const std::string& image) {
    return image.compare(0, 3, "../") == 0 ? "nes/" + image.substr(3) : SUITES + image;
}

void PrintTo(const RomCase& c, std::ostream* os) {
    *os << c.image;
}

class NesRoms : public ::testing::TestWithParam<RomCase> {};

TEST_P(NesRoms, Reports) {
    const RomCase& c = GetParam();
    REQUIRE_TESTROM(path, rom_relative(c.image));
    const RomResult r = run_rom(path, c);
    ASSERT_TRUE(r.loaded) << c.image;
    ASSERT_TRUE(r.has_report) << c.image << ": no report in work RAM";
    EXPECT_EQ(r.value, c.expected) << c.image << "\n" << r.text;
    if (c.text) {
        EXPECT_NE(r.text.find(c.text), std::string::npos) << r.text;
    }
}

std::string case_name(const ::testing::TestParamInfo<RomCase>& info) {
    std::string name;
    const char* image = info.param.image;
    if (std::string(image).compare(0, 3, "../") == 0) image += 3;
    for (const char* p = image; *p; ++p)
        name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Suites, NesRoms, ::testing::ValuesIn(ROMS), case_name);

// One line of nestest.log: PC, then A, X, Y, P and SP.
struct LogLine {
    unsigned pc, a, x, y, p, sp;
    std::string text;
};

bool parse_log_line(const std::string& line, LogLine* out) {
    const size_t regs = line.find("A:");
    if (line.size() < 4 || regs == std::string::npos) return false;
    out->text = line.substr(0, regs);
    return std::sscanf(line.c_str(), "%4x", &out->pc) == 1 &&
           std::sscanf(line.c_str() + regs, "A:%2x X:%2x Y:%2x P:%2x SP:%2x", &out->a, &out->x,
                       &out->y, &out->p, &out->sp) == 5;
}

TEST(NesRomsNestest, AutomationModeMatchesLog) {
    REQUIRE_TESTROM(rom, SUITES + "other/nestest.nes");
    REQUIRE_TESTROM(log_path, SUITES + "other/nestest.log");
    std::string bytes, log_text;
    ASSERT_TRUE(read_whole_file(rom, &bytes));
    ASSERT_TRUE(read_whole_file(log_path, &log_text));
    std::vector<LogLine> lines;
    std::istringstream in(log_text);
    for (std::string line; std::getline(in, line);) {
        LogLine l;
        if (parse_log_line(line, &l)) lines.push_back(l);
    }
    ASSERT_GT(lines.size(), 8000u);

    std::vector<uint8_t> image(bytes.begin(), bytes.end());
    headless_reset();
    ASSERT_EQ(nes_load_image(static_cast<int>(image.size()), image.data()), 1);
    ASSERT_EQ(nes_start(), 1);
    NesCpuContext c;
    nes_cpu_get_context(&c);
    c.pc = 0xC000;
    c.p = 0x24;
    c.s = 0xFD;
    c.penalty = 0;
    nes_cpu_set_context(&c);
    for (size_t i = 0; i < lines.size(); ++i) {
        const LogLine& l = lines[i];
        nes_cpu_get_context(&c);
        // B is a stored flag here; the log shows the pushed-flag view without it.
        ASSERT_EQ(c.pc, l.pc) << "line " << i + 1 << ": " << lines[i > 0 ? i - 1 : 0].text;
        ASSERT_EQ(c.a, l.a) << "line " << i + 1 << ": " << l.text;
        ASSERT_EQ(c.x, l.x) << "line " << i + 1 << ": " << l.text;
        ASSERT_EQ(c.y, l.y) << "line " << i + 1 << ": " << l.text;
        ASSERT_EQ(c.p & 0xEF, l.p & 0xEF) << "line " << i + 1 << ": " << l.text;
        ASSERT_EQ(c.s, l.sp) << "line " << i + 1 << ": " << l.text;
        nes_cpu_execute(1);
    }
    // nestest keeps its error codes in $02 and $03.
    EXPECT_EQ(nes_machine->ram[2], 0);
    EXPECT_EQ(nes_machine->ram[3], 0);
    nes_close();
}

} // namespace
