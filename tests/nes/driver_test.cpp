// The NES driver: registration, load and start, per-game set-up, palette, pacing, battery RAM and
// the test-ROM report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "nes/bus.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/db.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

// An iNES image starts with a 16-byte header, so PRG data begins here.
constexpr uint32_t PRG_OFFSET = 16;

// Sets the last four PRG bytes so that the PRG's CRC-32 becomes target (such an image is started
// but not run: those bytes are its reset and IRQ vectors).
void forge_prg_crc(Bytes* image, uint32_t target) {
    // Builds the standard reflected CRC-32 table for the polynomial 0xEDB88320.
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    uint8_t* prg = image->data() + PRG_OFFSET;
    // Header byte 4 gives the PRG size in 16 KiB units, so 2 gives 32768 bytes.
    const uint32_t length = (*image)[4] * 16384u;
    // Runs the CRC register over every PRG byte except the last four, which are about to be
    // chosen.
    uint32_t r = 0xFFFFFFFFu;
    for (uint32_t i = 0; i + 4 < length; ++i)
        r = (r >> 8) ^ table[(r ^ prg[i]) & 0xFF];
    // Works backwards from the final register, which is the target with its closing XOR undone.
    // Each table entry has a distinct top byte, so matching f's top byte finds the index used at
    // the last step, then the step before it, down to the first. XOR-ing that entry out and
    // shifting left exposes the next top byte.
    uint32_t f = target ^ 0xFFFFFFFFu;
    uint8_t index[4];
    for (int k = 3; k >= 0; --k) {
        uint32_t j = 0;
        while ((table[j] >> 24) != (f >> 24))
            ++j;
        index[k] = static_cast<uint8_t>(j);
        f = (f ^ table[j]) << 8;
    }
    // Each forged byte is picked so that (r ^ byte) & 0xFF equals the needed index. The register
    // then advances exactly as the CRC loop would, ending at ~target.
    for (int k = 0; k < 4; ++k) {
        prg[length - 4 + k] = static_cast<uint8_t>((r ^ index[k]) & 0xFF);
        r = (r >> 8) ^ table[index[k]];
    }
}

// A fresh base folder with a SAVE folder, and the current game "game" inside it.
class NesDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-nes", true, &base_));
    }
    void TearDown() override {
        // nes_close runs before the folder is removed, because close can write the battery file
        // into SAVE.
        nes_close();
        nes_remove_base_dir(base_);
    }
    std::string srm() const { return base_ + "SAVE/game.srm"; }
    std::string base_;
};

TEST_F(NesDriver, RegistersAndReadsSystemFiles) {
    // The disk BIOS buffer is 8192 bytes, but the file holds only its first 100. After load, the
    // buffer is expected to hold those bytes followed by zeros.
    std::string bios(8192, '\0');
    for (int i = 0; i < 100; ++i)
        bios[i] = static_cast<char>(i + 1); // a short file
    FILE* f = std::fopen((base_ + "diskrom.sys").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bios.data(), 1, 100, f);
    std::fclose(f);
    Bytes image = nes_spin_image();
    // Changing one PRG byte gives this image a CRC that differs from the plain spin image. The
    // record written below therefore matches only this image.
    image[PRG_OFFSET + 0x100] = 0xA5; // a CRC of its own
    const uint32_t crc = nes_crc32(image.data() + PRG_OFFSET, 32768);
    f = std::fopen((base_ + "famicom.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "0;%08X;A PAL game;0;0;x;x;E\n", crc);
    std::fclose(f);

    // Clears the registry and the BIOS pointer, so registration and the first load start from
    // nothing.
    fe_reset_registry();
    if (nes_disk_bios) fe_free(nes_disk_bios);
    nes_disk_bios = nullptr;
    nes_register();
    const SystemDriver* d = fe_find_driver(SYSTEM_NES);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->extension, "nes");
    EXPECT_EQ(fe_id_from_extension("GAME.NES"), SYSTEM_NES);
    EXPECT_EQ(d->load_state, nes_load_state);
    EXPECT_EQ(d->save_state, nes_save_state);
    // Both are read at the first NES load, not at registration.
    ASSERT_NE(nes_disk_bios, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nes_disk_bios), 8192), std::string(8192, '\0'));

    // The database record makes the game a 50 Hz one.
    ASSERT_TRUE(nes_load_and_start(&image));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(nes_disk_bios), 8192), bios);
    EXPECT_NE(nes_cart_tv_system(), 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(d->run_frame(), 0);
    EXPECT_EQ(headless_last_fps(), 50);
    // Three frames at 883 units each, times two. At 60 Hz the next test gets 736 per frame
    // instead.
    EXPECT_EQ(headless_audio().size(), 3u * 883u * 2u);
    d->close();
    // Clears the database so the PAL record cannot affect later tests that use the same image.
    nes_db_parse("", 0);
}

TEST_F(NesDriver, RunFramePacesPresentsAndReadsPad1) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(nes_load_and_start(&image));
    // The 512-byte pitch is 256 pixels of uint16_t each, and 224 lines are shown.
    EXPECT_EQ(host_frame_desc.pitch, 512);
    EXPECT_EQ(host_frame_desc.console_kind, CONSOLE_NES);
    EXPECT_EQ(host_frame_desc.x_offset, 8);
    EXPECT_EQ(host_frame_desc.y_offset, 8);
    EXPECT_EQ(host_frame_desc.width, 256);
    EXPECT_EQ(host_frame_desc.height, 224);

    // D, F1 and Right set bits 7, 3 and 0 of pad 1's byte, giving 0x89. The other input bytes stay
    // zero.
    headless_set_keys(HOST_KEY_D | HOST_KEY_F1 | HOST_KEY_RIGHT);
    EXPECT_EQ(nes_run_frame(), 0);
    EXPECT_EQ(headless_last_fps(), 60);
    EXPECT_EQ(headless_frames_presented(), 1u);
    EXPECT_EQ(headless_audio().size(), 736u * 2u);
    EXPECT_EQ(nes_input[0], 0x89); // A, Start, Right
    for (int i = 1; i < NES_INPUT_BYTES; ++i)
        EXPECT_EQ(nes_input[i], 0) << i;
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 224);

    headless_set_keys(HOST_KEY_ESCAPE);
    // Escape makes run_frame return nonzero, which is the driver's stop signal.
    EXPECT_NE(nes_run_frame(), 0);
}

TEST_F(NesDriver, RefusesWhatCannotRun) {
    // 64 bytes of 0x11 carry no iNES header.
    Bytes not_nes(64, 0x11);
    EXPECT_EQ(nes_load_image(static_cast<int>(not_nes.size()), not_nes.data()), 0);
    nes_close();
    Bytes short_image = nes_spin_image();
    // The header still claims 32 KiB of PRG but only 1000 bytes follow, so the image is refused.
    short_image.resize(16 + 1000);
    EXPECT_EQ(nes_load_image(static_cast<int>(short_image.size()), short_image.data()), 0);
    nes_close();
    // 8 bytes are shorter than the 16-byte header.
    EXPECT_EQ(nes_load_image(8, not_nes.data()), 0);
    nes_close();
    // No board for mapper 14: load fails, and close writes no battery file.
    Bytes no_board = nes_spin_image(0x02);
    nes_set_mapper(&no_board, 14);
    EXPECT_EQ(nes_load_image(static_cast<int>(no_board.size()), no_board.data()), 0);
    nes_close();
    EXPECT_NE(access(srm().c_str(), F_OK), 0);
    // With nothing loaded after the last close, start fails.
    EXPECT_EQ(nes_start(), 0); // nothing loaded
}

TEST_F(NesDriver, BatteryRoundTrip) {
    Bytes image = nes_spin_image(0x02);
    // All-zero RAM writes no file, at power-on or at close.
    ASSERT_TRUE(nes_load_and_start(&image));
    // nes_power_on is a point where battery RAM is written out, yet all-zero RAM produces no file.
    nes_power_on();
    nes_close();
    EXPECT_NE(access(srm().c_str(), F_OK), 0);

    // RAM written in play reaches the file at close (Escape or F7 between power-ons).
    ASSERT_TRUE(nes_load_and_start(&image));
    // Work RAM at $6000-$7FFF is 8 KiB, and the file mirrors it byte for byte: $6000 is byte 0 and
    // $7FFF is byte 0x1FFF.
    nes_bus_write(0x6000, 0x12);
    nes_bus_write(0x7FFF, 0x34);
    nes_close();
    std::string saved = file_bytes(srm());
    ASSERT_EQ(saved.size(), 8192u);
    EXPECT_EQ(saved[0], 0x12);
    EXPECT_EQ(saved[0x1FFF], 0x34);

    // The next load reads it back; a power-on writes it again.
    ASSERT_TRUE(nes_load_and_start(&image));
    EXPECT_EQ(nes_bus_read(0x6000), 0x12);
    EXPECT_EQ(nes_bus_read(0x7FFF), 0x34);
    nes_bus_write(0x6001, 0x56);
    // Deleting the file first proves that the power-on itself wrote the new bytes 12 56.
    ASSERT_EQ(unlink(srm().c_str()), 0);
    nes_power_on();
    EXPECT_EQ(file_bytes(srm()).substr(0, 2), std::string("\x12\x56", 2));
    nes_close();

    // A cartridge without a battery neither reads nor writes the file.
    Bytes plain = nes_spin_image();
    ASSERT_TRUE(nes_load_and_start(&plain));
    EXPECT_EQ(nes_bus_read(0x6000), 0);
    nes_bus_write(0x6000, 0x77);
    nes_close();
    // The file still holds 0x12 from the battery game, so the plain cart's 0x77 never reached it.
    EXPECT_EQ(file_bytes(srm())[0], 0x12);
}

TEST_F(NesDriver, TrainerAtOverBattery) {
    std::string ram(8192, '\x55');
    FILE* f = std::fopen(srm().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(ram.data(), 1, ram.size(), f);
    std::fclose(f);
    // Flags 0x06 are battery plus trainer. The 512-byte trainer lands at $7000-$71FF over the 0x55
    // bytes read from the file. The bytes at $6FFF and $7200, just outside it, keep the file's
    // value.
    Bytes image = nes_spin_image(0x06, true); // battery and trainer
    ASSERT_TRUE(nes_load_and_start(&image));
    for (uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(nes_bus_read(0x7000 + i), nes_trainer_byte(i)) << i;
    EXPECT_EQ(nes_bus_read(0x6FFF), 0x55);
    EXPECT_EQ(nes_bus_read(0x7200), 0x55);
}

TEST_F(NesDriver, TimingByPrgCrc) {
    struct Case {
        uint32_t crc;
        uint32_t cycles_per_line, nmi_delay;
        uint8_t midline;
    };
    const uint32_t DEFAULT_NMI = 0x25555; // 4 2/3 cycles
    // Each CRC is forged into the spin image. 0x12345678 matches no entry, so it shows the
    // defaults, and every case expects dmc_irq set.
    const Case cases[] = {
        {0x5C707AC4, 114 * NES_CYCLE, DEFAULT_NMI, 1},
        {0xA30D8BAF, 115 * NES_CYCLE, 10 * NES_CYCLE, 1},
        {0x6901346E, 105 * NES_CYCLE, DEFAULT_NMI, 0},
        {0x7BD7B849, 170 * NES_CYCLE, DEFAULT_NMI, 0},
        {0x96533999, NES_DEFAULT_CYCLES_PER_LINE, 10 * NES_CYCLE, 0},
        {0x900C7442, NES_DEFAULT_CYCLES_PER_LINE, DEFAULT_NMI, 1},
        {0x12345678, NES_DEFAULT_CYCLES_PER_LINE, DEFAULT_NMI, 0},
    };
    for (const Case& c : cases) {
        Bytes image = nes_spin_image();
        forge_prg_crc(&image, c.crc);
        ASSERT_TRUE(nes_load_and_start(&image));
        ASSERT_EQ(nes_cart_prg_crc(), c.crc);
        EXPECT_EQ(nes_machine->cycles_per_line, c.cycles_per_line) << std::hex << c.crc;
        EXPECT_EQ(nes_machine->nmi_delay, c.nmi_delay) << std::hex << c.crc;
        EXPECT_EQ(nes_machine->midline_mode, c.midline) << std::hex << c.crc;
        EXPECT_EQ(nes_machine->dmc_irq, 1);
        nes_close();
    }
}

TEST_F(NesDriver, DiskGameCodeTiming) {
    // The drive needs a disk BIOS; any nonzero bytes serve to load.
    if (nes_disk_bios) fe_free(nes_disk_bios);
    nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
    ASSERT_NE(nes_disk_bios, nullptr);
    // The vector bytes at 0x1FFC/0x1FFD read little-endian as $E000. Bytes 0-2 encode JMP $E000,
    // with byte 1 left zero.
    nes_disk_bios[0x1FFC] = 0x00;
    nes_disk_bios[0x1FFD] = 0xE0;
    nes_disk_bios[0] = 0x4C; // JMP $E000
    nes_disk_bios[2] = 0xE0;
    struct Case {
        uint32_t code;
        uint32_t cycles_per_line;
    };
    const Case cases[] = {{0xC1414C4E, 117 * NES_CYCLE},
                          {0xB24B4E4D, 117 * NES_CYCLE},
                          {0x014C4E4B, 117 * NES_CYCLE},
                          {0x01020304, NES_DEFAULT_CYCLES_PER_LINE}};
    for (const Case& c : cases) {
        // Each disk side carries one game code. The first three codes get 117 cycles per line, and
        // 0x01020304 keeps the default.
        Bytes image = nes_fds_image({nes_disk_side(c.code, {})});
        ASSERT_TRUE(nes_load_and_start(&image)) << std::hex << c.code;
        EXPECT_EQ(nes_cart_disk_game_code(), c.code);
        EXPECT_EQ(nes_machine->cycles_per_line, c.cycles_per_line) << std::hex << c.code;
        nes_close();
    }
}

TEST_F(NesDriver, VsGamesAtStart) {
    // V1 begins with colours that differ from the built-in palette.
    Bytes v1 = nes_spin_image();
    forge_prg_crc(&v1, 0x07138C06);
    // Load and start are called separately to show that the Vs. palette is applied at start, not
    // at load.
    ASSERT_EQ(nes_load_image(static_cast<int>(v1.size()), v1.data()), 1);
    EXPECT_EQ(nes_machine->use_custom_palette, 0); // load alone shows the built-in palette
    EXPECT_EQ(nes_machine->palette[0], 0x75);
    ASSERT_EQ(nes_start(), 1);
    EXPECT_EQ(nes_machine->use_custom_palette, 1);
    // The palette holds three bytes per colour, so these are the first four colours. Colour 1
    // (0x60, 0x10, 0xA0) is also the one packed into host colour 1.
    const uint8_t start[12] = {0x88, 0x88, 0x00, 0x60, 0x10, 0xA0, 0x40, 0x90, 0xC0, 0, 0, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(nes_machine->palette[i], start[i]) << i;
    EXPECT_EQ(nes_host_colours[1], host_pack_rgb(0x60, 0x10, 0xA0, 2));
    EXPECT_EQ(nes_machine->vs_ppu, 0);
    nes_close();

    struct Case {
        uint32_t crc;
        uint8_t input_mode, vs_ppu, custom;
    };
    const Case cases[] = {
        {0x8C0C2DF5, 0, 1, 1}, {0x135ADF7C, 1, 0, 1}, {0xE528F651, 2, 0, 0}, {0x00C0FFEE, 0, 0, 0}};
    for (const Case& c : cases) {
        Bytes image = nes_spin_image();
        forge_prg_crc(&image, c.crc);
        ASSERT_TRUE(nes_load_and_start(&image));
        EXPECT_EQ(nes_machine->input_mode, c.input_mode) << std::hex << c.crc;
        EXPECT_EQ(nes_machine->vs_ppu, c.vs_ppu) << std::hex << c.crc;
        EXPECT_EQ(nes_machine->use_custom_palette, c.custom) << std::hex << c.crc;
        nes_close();
    }
}

TEST_F(NesDriver, PaletteEmphasisAndGreyscale) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(nes_load_and_start(&image));
    const uint8_t* builtin = nes_builtin_palettes[0];
    struct Case {
        uint8_t mask;
        int percent[3];
    };
    // Bits 0x20, 0x40 and 0x80 of $2001 scale the three channels by the listed percentages.
    // Setting all three gives 68% on each.
    const Case cases[] = {{0x00, {100, 100, 100}},
                          {0x20, {100, 80, 73}},
                          {0x40, {73, 100, 70}},
                          {0x80, {86, 80, 100}},
                          {0xE0, {68, 68, 68}}};
    for (const Case& c : cases) {
        // The write alone rebuilds the palette, byte i being channel i % 3 of the built-in value.
        // Host colour 0x21 is then packed from bytes 0x21 * 3 = 0x63 to 0x65.
        nes_bus_write(0x2001, c.mask);
        for (int i = 0; i < NES_PALETTE_BYTES; ++i)
            ASSERT_EQ(nes_machine->palette[i], builtin[i] * c.percent[i % 3] / 100)
                << int(c.mask) << " " << i;
        EXPECT_EQ(nes_host_colours[0x21],
                  host_pack_rgb(nes_machine->palette[0x63], nes_machine->palette[0x64],
                                nes_machine->palette[0x65], 2));
    }
    nes_bus_write(0x2001, 0x00);
    nes_settings.greyscale = 1;
    // Greyscale is a setting, not a $2001 bit, so the colours are rebuilt by an explicit call.
    nes_rebuild_colours();
    // $16 is DB2B00: y = (299 x 219 + 587 x 43 + 114 x 0) / 1000 = 90.
    EXPECT_EQ(nes_machine->palette[0x16 * 3], 90);
    EXPECT_EQ(nes_machine->palette[0x16 * 3 + 1], 90);
    EXPECT_EQ(nes_machine->palette[0x16 * 3 + 2], 90);
}

// The report callback is a plain function pointer with no context, so the lines collect in this
// global.
std::string report_lines;
void collect_report(const char* key, const char* value) {
    report_lines += std::string(key) + ": " + value + "\n";
}

TEST_F(NesDriver, TestRomReport) {
    Bytes image = nes_spin_image();
    ASSERT_TRUE(nes_load_and_start(&image));
    uint8_t status = 0;
    char text[64];
    // With no signature written yet, both the report and the runner output are empty.
    EXPECT_EQ(nes_test_report(&status, text, sizeof text), 0);
    report_lines.clear();
    nes_runner_report(collect_report);
    EXPECT_EQ(report_lines, "");
    const char message[] = "line one\nok";
    // $6000 holds the status and $6001-$6003 the signature DE B0 61. The text starts at $6004, and
    // sizeof also writes its terminating '\0'.
    nes_bus_write(0x6000, 0x80);
    nes_bus_write(0x6001, 0xDE);
    nes_bus_write(0x6002, 0xB0);
    nes_bus_write(0x6003, 0x61);
    for (size_t i = 0; i < sizeof message; ++i)
        nes_bus_write(0x6004 + static_cast<uint32_t>(i), static_cast<uint8_t>(message[i]));
    ASSERT_EQ(nes_test_report(&status, text, sizeof text), 1);
    EXPECT_EQ(status, 0x80);
    EXPECT_STREQ(text, message);
    report_lines.clear();
    nes_runner_report(collect_report);
    // The runner prints the status in decimal, 0x80 as 128, and escapes the newline as "\n".
    EXPECT_EQ(report_lines, "nes_status: 128\nnes_text: line one\\nok\n");
    // Text longer than the room is cut, and stays terminated.
    char small[5];
    ASSERT_EQ(nes_test_report(&status, small, sizeof small), 1);
    // A 5-byte buffer keeps four characters plus the terminator.
    EXPECT_STREQ(small, "line");
    // Text that runs to the end of work RAM stops there.
    for (uint32_t a = 0x6004; a < 0x8000; ++a)
        nes_bus_write(a, 'x');
    static char big[0x3000];
    ASSERT_EQ(nes_test_report(&status, big, sizeof big), 1);
    // The text now fills $6004-$7FFF with no terminator. The larger buffer receives exactly 0x2000
    // - 4 characters, stopping at the end of work RAM.
    EXPECT_EQ(std::string(big).size(), 0x2000u - 4u);
}

} // namespace
