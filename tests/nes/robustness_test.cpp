// Whole-machine robustness of the NES core: images of every built board filled with seeded random
// bytes, real test ROMs relabelled with every board's number, state files cut short or corrupted,
// and battery files of any contents, all through the driver operations the main loop calls.
// Nothing here may crash, trip the sanitizers, or leave a refused state half applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/util.h"
#include "nes/cart.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/snss.h"
#include "support/nes_images.h"
#include "support/testroms.h"

namespace {

constexpr uint32_t INES_HEADER = 16;
constexpr int RANDOM_FRAMES = 24;

// The 6502's jam opcodes: random code keeps running (and writing board registers) without them.
bool is_jam(uint8_t op) {
    return (op & 0x0F) == 0x02 && op != 0xA2 && (op & 0xF0) != 0x80 && (op & 0xF0) != 0xC0 &&
           (op & 0xF0) != 0xE0;
}

void fill_random(std::mt19937* rng, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t b = static_cast<uint8_t>((*rng)());
        if (is_jam(b)) b = 0x8D; // STA abs
        p[i] = b;
    }
}

uint32_t be32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
void put_be32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + size_t(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Offsets of the block headers of a state file (the trailer not included).
std::vector<size_t> state_blocks(const Bytes& state) {
    std::vector<size_t> at;
    if (state.size() < 8) return at;
    size_t pos = 8;
    for (uint32_t i = 0; i < be32(state, 4) && pos + 12 <= state.size(); ++i) {
        at.push_back(pos);
        pos += 12 + size_t(be32(state, pos + 8));
    }
    return at;
}

size_t find_block(const Bytes& state, const char* tag) {
    for (size_t at : state_blocks(state))
        if (std::equal(tag, tag + 4, state.begin() + long(at))) return at;
    return 0;
}

class NesRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        headless_reset();
        char pattern[] = "/tmp/hexcart-robust-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base_ = std::string(pattern) + "/";
        ASSERT_EQ(mkdir((base_ + "SAVE").c_str(), 0777), 0);
        ASSERT_EQ(fe_set_base_dir(base_.c_str()), 1);
        ASSERT_EQ(fe_set_current_game((base_ + "game.nes").c_str()), 1);
    }
    void TearDown() override {
        nes_close();
        ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
    }

    // Load and start as the main loop does; close follows a failed load there too.
    bool boot(Bytes image) {
        image_ = std::move(image);
        if (nes_load_image(int(image_.size()), image_.data()) && nes_start()) return true;
        nes_close();
        return false;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            nes_run_frame();
        headless_clear_audio();
    }

    std::string state_path() const { return base_ + "game.s00"; }
    Bytes save_state() {
        const int fd = host_open(state_path().c_str(), 1);
        EXPECT_GE(fd, 0);
        nes_save_state(fd);
        host_close(fd);
        std::string bytes;
        EXPECT_TRUE(read_whole_file(state_path(), &bytes));
        return Bytes(bytes.begin(), bytes.end());
    }
    static void write_file(const std::string& path, const Bytes& bytes) {
        const int out = host_open(path.c_str(), 1);
        ASSERT_GE(out, 0);
        ASSERT_EQ(host_write(out, bytes.data(), int(bytes.size())), int(bytes.size()));
        host_close(out);
    }
    void load_state(const Bytes& state) {
        write_file(state_path(), state);
        const int fd = host_open(state_path().c_str(), 0);
        ASSERT_GE(fd, 0);
        nes_load_state(fd);
        host_close(fd);
    }

    // A state round trip, then corrupted copies of the state: the machine keeps running after
    // each, and a file cut short changes nothing at all.
    void exercise_states(std::mt19937* rng) {
        const Bytes state = save_state();
        ASSERT_GE(state.size(), 8u + 12u + 6449u);
        load_state(state);
        frames(2);
        ASSERT_NE(nes_machine, nullptr);

        const std::vector<size_t> blocks = state_blocks(state);
        ASSERT_FALSE(blocks.empty());
        for (int k = 0; k < 12; ++k) {
            SCOPED_TRACE("corruption " + std::to_string(k));
            Bytes bad = state;
            const size_t block = blocks[(*rng)() % blocks.size()];
            switch (k % 6) {
            case 0: // scattered byte flips
                for (int i = 0; i < 8; ++i)
                    bad[(*rng)() % bad.size()] ^= static_cast<uint8_t>(1 + (*rng)() % 255);
                break;
            case 1: { // a block length that lies
                const uint32_t lies[] = {0, 1, be32(bad, block + 8) - 1, be32(bad, block + 8) + 1,
                                         0x7FFFFFFF, 0xFFFFFFFF, uint32_t((*rng)())};
                put_be32(&bad, block + 8, lies[(*rng)() % 7]);
                break;
            }
            case 2: // a random block count
                put_be32(&bad, 4, k < 6 ? uint32_t((*rng)()) : be32(bad, 4) + 1);
                break;
            case 3: // a random tag
                bad[block + (*rng)() % 4] = static_cast<uint8_t>((*rng)());
                break;
            case 4: { // random page numbers and board bytes
                const size_t mprd = find_block(bad, "MPRD");
                if (mprd) fill_random(rng, &bad[mprd + 12], 152);
                break;
            }
            default: { // random registers, name-table pages and scroll
                const size_t basr = find_block(bad, "BASR");
                ASSERT_NE(basr, 0u);
                fill_random(rng, &bad[basr + 12], 9);
                fill_random(rng, &bad[basr + 12 + 0x1929], 8);
                break;
            }
            }
            load_state(bad);
            frames(2);
            ASSERT_NE(nes_machine, nullptr);
            ASSERT_NE(nes_machine->mapper, nullptr);
        }

        // A file cut anywhere is refused whole: the machine is left exactly as it was.
        for (int k = 0; k < 3; ++k) {
            const Bytes before = save_state();
            const size_t cut = k == 0 ? 4 : k == 1 ? before.size() - 1 : (*rng)() % before.size();
            load_state(Bytes(before.begin(), before.begin() + long(cut)));
            EXPECT_EQ(save_state(), before) << "cut at " << cut;
            frames(1);
        }
    }

    std::string base_;
    Bytes image_;
};

// ---- Random images of every board -----------------------------------------------------------

// A disk BIOS of random code, so that the drive's registers see random accesses too.
void random_disk_bios(std::mt19937* rng) {
    if (!nes_disk_bios) nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
    ASSERT_NE(nes_disk_bios, nullptr);
    fill_random(rng, nes_disk_bios, NES_DISK_BIOS_SIZE);
}

Bytes random_ines(std::mt19937* rng, uint32_t mapper, bool battery = false) {
    const uint8_t chr8 = (*rng)() & 1 ? 16 : 0;
    // Mirroring, battery and four-screen bits at random; a trainer now and then.
    uint8_t flags6 = static_cast<uint8_t>((*rng)() & 0x0B);
    const bool trainer = (*rng)() % 4 == 0;
    if (battery) flags6 |= 0x02;
    Bytes image = nes_ines_image(8, chr8, flags6, 0, trainer);
    nes_set_mapper(&image, static_cast<uint8_t>(mapper));
    const size_t data = INES_HEADER + (trainer ? 512 : 0);
    fill_random(rng, &image[data], image.size() - data);
    return image;
}

Bytes random_nsf(std::mt19937* rng) {
    Bytes image = nes_nsf_image(16384 + 128);
    // Header fields (addresses, banks, chips, speed) and tune alike.
    fill_random(rng, &image[6], image.size() - 6);
    return image;
}

Bytes random_disk(std::mt19937* rng) {
    Bytes side = nes_disk_side(uint32_t((*rng)()), {4096, 8192});
    fill_random(rng, &side[58 + 17], 4096);
    fill_random(rng, &side[58 + 17 + 4096 + 17], 8192);
    return nes_fds_image({side, side});
}

const char* const UNIF_NAMES[] = {"", "BMC-NovelDiamond9999999", "BTL-MARIO1-MALEE",
                                  "BMC-Supervision16in1", "BMC-Super24in1"};

Bytes random_unif(std::mt19937* rng, uint32_t board) {
    Bytes image = nes_unif_header();
    const std::string name = UNIF_NAMES[board];
    nes_unif_chunk(&image, "MAPR", Bytes(name.begin(), name.end()));
    Bytes prg(32 * 8192);
    fill_random(rng, prg.data(), prg.size());
    nes_unif_chunk(&image, "PRG0", prg);
    Bytes chr(64 * 1024);
    fill_random(rng, chr.data(), chr.size());
    nes_unif_chunk(&image, "CHR0", chr);
    return image;
}

class RandomBoards : public NesRobustness, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(RandomBoards, RandomCodeAndCorruptStatesKeepTheMachineRunning) {
    const uint32_t mapper = GetParam();
    std::mt19937 rng(0x5EED0000u + mapper);
    Bytes image;
    if (mapper == 12) {
        image = random_nsf(&rng);
    } else if (mapper == 20) {
        random_disk_bios(&rng);
        image = random_disk(&rng);
    } else {
        image = random_ines(&rng, mapper);
    }
    // The player and the drive may refuse what random headers say; every other board loads.
    const bool booted = boot(image);
    if (mapper != 12 && mapper != 20) {
        ASSERT_TRUE(booted);
    }
    if (!booted) return;
    frames(RANDOM_FRAMES);
    exercise_states(&rng);
}

std::string mapper_name(const ::testing::TestParamInfo<uint32_t>& info) {
    return "mapper_" + std::to_string(info.param);
}

std::vector<uint32_t> built_mappers() {
    std::vector<uint32_t> keys;
    for (const NesMapBoardEntry& e : nesmap_ines_boards)
        if (e.install) keys.push_back(e.key);
    return keys;
}

INSTANTIATE_TEST_SUITE_P(EveryBoard, RandomBoards, ::testing::ValuesIn(built_mappers()),
                         mapper_name);

TEST_F(NesRobustness, EveryUnifBoardRunsRandomCodeAndCorruptStates) {
    for (const NesMapBoardEntry& e : nesmap_unif_boards) {
        if (!e.install) continue;
        ASSERT_LT(e.key, sizeof UNIF_NAMES / sizeof UNIF_NAMES[0]);
        SCOPED_TRACE(UNIF_NAMES[e.key]);
        std::mt19937 rng(0x0417F000u + e.key);
        ASSERT_TRUE(boot(random_unif(&rng, e.key)));
        ASSERT_EQ(nes_cart_unif_board(), e.key);
        frames(RANDOM_FRAMES);
        exercise_states(&rng);
        nes_close();
    }
}

// A random image of each built board also survives its state being cut to every block boundary.
TEST_F(NesRobustness, StatesCutAtBlockBoundariesAreRefusedWhole) {
    for (uint32_t mapper : {1u, 4u, 5u}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper));
        std::mt19937 rng(0xB10C0000u + mapper);
        ASSERT_TRUE(boot(random_ines(&rng, mapper)));
        frames(4);
        const Bytes state = save_state();
        std::vector<size_t> cuts = state_blocks(state);
        cuts.push_back(state.size() - 1);
        for (size_t cut : cuts) {
            load_state(Bytes(state.begin(), state.begin() + long(cut)));
            EXPECT_EQ(save_state(), state) << "cut at " << cut;
        }
        nes_close();
    }
}

// ---- Real NROM test ROMs under every board number ------------------------------------------

TEST_F(NesRobustness, RealNromRomsUnderEveryBoardNumberLoadOrAreRefused) {
    const char* const roms[] = {
        "nes/blargg-and-others/apu_test/rom_singles/1-len_ctr.nes",    // 32 KB PRG, CHR ROM
        "nes/blargg-and-others/blargg_ppu_tests_2005.09.15b/palette_ram.nes", // 16 KB, CHR RAM
        "nes/blargg-and-others/dmc_dma_during_read4/dma_2007_read.nes", // 32 KB, CHR RAM
    };
    int ran = 0;
    for (const char* rom : roms) {
        const std::string path = testrom_path(rom);
        if (path.empty()) continue;
        std::string bytes;
        ASSERT_TRUE(read_whole_file(path, &bytes)) << path;
        for (const NesMapBoardEntry& e : nesmap_ines_boards) {
            if (!e.install) continue;
            SCOPED_TRACE(std::string(rom) + " as mapper " + std::to_string(e.key));
            Bytes image(bytes.begin(), bytes.end());
            nes_set_mapper(&image, static_cast<uint8_t>(e.key));
            if (!boot(image)) continue;
            frames(3);
            nes_close();
            ++ran;
        }
    }
    if (ran == 0) {
        GTEST_SKIP() << "test ROMs not found under " << testroms_dir() << "/nes";
    }
}

// ---- Battery files of any contents ---------------------------------------------------------

// A battery game whose code only loops: what the battery file held comes back through close,
// cut or padded to the cartridge's battery size.
TEST_F(NesRobustness, BatteryFilesOfAnySizeLoadAndCloseWritesTheCartridgeSize) {
    struct Case {
        uint32_t mapper;
        uint32_t file_bytes;
    };
    const Case cases[] = {{0, 1}, {0, 100}, {0, 8192}, {0, 8193}, {0, 70000}, {5, 8192},
                          {5, 16384}, {5, 16385}, {1, 3}, {1, 65536}};
    std::mt19937 rng(0xBA77E4u);
    for (const Case& c : cases) {
        SCOPED_TRACE("mapper " + std::to_string(c.mapper) + ", " + std::to_string(c.file_bytes) +
                     " bytes");
        Bytes image = nes_ines_image(2, 1, 0x02);
        nes_set_mapper(&image, static_cast<uint8_t>(c.mapper));
        // Every 8 KB page: JMP to itself at $x000 of the page, reset vector there too.
        for (uint32_t page = 0; page < 4; ++page) {
            uint8_t* p = &image[INES_HEADER + page * 8192];
            const uint8_t hi = static_cast<uint8_t>(0x80 + 0x20 * page);
            p[0] = 0x4C;
            p[1] = 0x00;
            p[2] = hi;
            p[0x1FFA] = p[0x1FFC] = p[0x1FFE] = 0x00;
            p[0x1FFB] = p[0x1FFD] = p[0x1FFF] = 0xE0;
        }
        Bytes battery(c.file_bytes);
        for (uint8_t& b : battery)
            b = static_cast<uint8_t>(rng() | 1); // never all zero
        const std::string srm = base_ + "SAVE/game.srm";
        write_file(srm, battery);
        ASSERT_TRUE(boot(image));
        const uint32_t size = nes_cart_sram_size();
        frames(5);
        nes_close();
        std::string written;
        ASSERT_TRUE(read_whole_file(srm, &written));
        ASSERT_EQ(written.size(), size);
        const size_t kept = std::min<size_t>(size, battery.size());
        EXPECT_TRUE(std::equal(battery.begin(), battery.begin() + long(kept), written.begin()));
        EXPECT_TRUE(std::all_of(written.begin() + long(kept), written.end(),
                                [](char b) { return b == 0; }));
    }
}

// Random code on a battery board with a random battery file: close writes the cartridge's size.
TEST_F(NesRobustness, RandomBatteryGamesWriteTheirBatterySizeAtClose) {
    for (uint32_t mapper : {0u, 1u, 4u, 5u, 19u, 69u}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper));
        std::mt19937 rng(0xBA770000u + mapper);
        const Bytes image = random_ines(&rng, mapper, true);
        Bytes battery(rng() % 20000 + 1);
        fill_random(&rng, battery.data(), battery.size());
        battery[0] = 1;
        write_file(base_ + "SAVE/game.srm", battery);
        ASSERT_TRUE(boot(image));
        const uint32_t size = nes_cart_sram_size();
        frames(RANDOM_FRAMES);
        nes_close();
        std::string written;
        ASSERT_TRUE(read_whole_file(base_ + "SAVE/game.srm", &written));
        EXPECT_EQ(written.size(), size);
    }
}

} // namespace
