// Whole-machine robustness of the NES core: images of every built board filled with seeded random
// bytes, real test ROMs relabelled with every board's number, state files cut short or corrupted,
// and battery files of any contents, all through the driver operations the main loop calls.
// Nothing here may crash, trip the sanitizers, or leave a refused state half applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "frontend/util.h"
#include "nes/cart.h"
#include "nes/cpu.h"
#include "nes/db.h"
#include "nes/mapper.h"
#include "nes/nes.h"
#include "nes/ppu.h"
#include "nes/snss.h"
#include "support/nes_images.h"
#include "support/nes_machine.h"
#include "support/testroms.h"

namespace {

constexpr uint32_t INES_HEADER = 16;
constexpr int RANDOM_FRAMES = 40;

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

// Where two state files first differ, for failure messages; "" when they are equal.
std::string difference(const Bytes& a, const Bytes& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
           ", first difference at byte " + std::to_string(i);
}

// True when the n bytes at p lie wholly inside the size bytes at base.
bool inside(const uint8_t* p, size_t n, const void* base, size_t size) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(base);
    return base && a >= b && a - b <= size && size - (a - b) >= n;
}

// Every CPU slot $6000-$FFFF and every PPU slot shows memory of the machine in whole: the
// cartridge's PRG or CHR area, work or extra RAM, pattern or name-table RAM, the board's own
// area or the disk BIOS. Null (open bus) is allowed. "" when they all do.
std::string stray_slots() {
    struct Region {
        const void* base;
        size_t size;
    };
    const Region cart_prg{nes_cart_prg_data(), size_t(nes_mapper->prg_8k_count) * 8192};
    const Region cart_chr{nes_cart_chr_data(), size_t(nes_mapper->chr_1k_count) * 1024};
    const Region wram{nes_machine->wram, sizeof nes_machine->wram};
    const Region extra{nes_machine->extra_ram, sizeof nes_machine->extra_ram};
    const Region board{nes_mapper->board_state, sizeof nes_mapper->board_state};
    const Region bios{nes_disk_bios, nes_disk_bios ? size_t(NES_DISK_BIOS_SIZE) : 0};
    const Region chr_ram{nes_ppu.chr_ram.data(), nes_ppu.chr_ram.size()};
    const Region nt_ram{nes_ppu.nt_ram.data(), nes_ppu.nt_ram.size()};
    auto fits = [](const uint8_t* p, size_t n, std::initializer_list<Region> in) {
        if (!p) return true;
        for (const Region& r : in)
            if (inside(p, n, r.base, r.size)) return true;
        return false;
    };
    std::string stray;
    NesCpuContext ctx;
    nes_cpu_get_context(&ctx);
    for (int slot = 3; slot < 8; ++slot)
        if (!fits(ctx.page[slot], 8192, {cart_prg, wram, extra, board, bios}))
            stray += " cpu" + std::to_string(slot);
    for (int slot = 0; slot < NES_PPU_PAGES; ++slot)
        if (!fits(nes_ppu.page[size_t(slot)], 1024, {cart_chr, chr_ram, nt_ram, extra, board}))
            stray += " ppu" + std::to_string(slot);
    return stray;
}

class NesRobustness : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(nes_enter_base_dir("hexcart-robust", true, &base_));
    }
    void TearDown() override {
        nes_close();
        nes_remove_base_dir(base_);
    }

    // Load and start as the main loop does; close follows a failed load there too.
    bool boot(Bytes image) {
        image_ = std::move(image);
        if (nes_load_image(int(image_.size()), image_.data()) && nes_start()) return true;
        nes_close();
        return false;
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            // The pad's eight buttons at random, so that games and the player see input too.
            headless_set_keys(keys_() & 0x3FF);
            nes_run_frame();
            const std::string stray = stray_slots();
            ASSERT_EQ(stray, "") << "slots outside the machine's memory";
        }
        headless_set_keys(0);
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
        for (int k = 0; k < 18; ++k) {
            SCOPED_TRACE("corruption " + std::to_string(k));
            Bytes bad = state;
            const size_t block = blocks[(*rng)() % blocks.size()];
            switch (k % 6) {
            case 0: // scattered byte flips
                for (int i = 0; i < 8; ++i)
                    bad[(*rng)() % bad.size()] ^= static_cast<uint8_t>(1 + (*rng)() % 255);
                break;
            case 1: { // a block length that lies
                const uint32_t lies[] = {
                    0,          1,          be32(bad, block + 8) - 1, be32(bad, block + 8) + 1,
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

        // Random chip sound records, and a random chip byte: the chips take what they can hold,
        // and a state saved from them at once loads back to the same records.
        const size_t chips = find_block(state, "XSND");
        for (int k = 0; chips && k < 8; ++k) {
            SCOPED_TRACE("chip record " + std::to_string(k));
            Bytes bad = state;
            const size_t first = k == 7 ? 0 : 1;
            for (size_t i = first; i < be32(bad, chips + 8); ++i)
                bad[chips + 12 + i] = static_cast<uint8_t>((*rng)());
            load_state(bad);
            const Bytes once = save_state();
            load_state(once);
            const Bytes twice = save_state();
            const size_t at = find_block(once, "XSND");
            ASSERT_NE(at, 0u);
            ASSERT_EQ(find_block(twice, "XSND"), at);
            const auto begin = long(at), end = long(at + 12 + be32(once, at + 8));
            EXPECT_TRUE(
                std::equal(once.begin() + begin, once.begin() + end, twice.begin() + begin));
            frames(2);
        }

        // A file cut anywhere is refused whole: the machine is left exactly as it was. (A save
        // refreshes the sound image from the channels, so the first of two saves in a row may
        // differ from the second.)
        for (int k = 0; k < 3; ++k) {
            save_state();
            const Bytes before = save_state();
            const size_t cut = k == 0 ? 4 : k == 1 ? before.size() - 1 : (*rng)() % before.size();
            load_state(Bytes(before.begin(), before.begin() + long(cut)));
            EXPECT_EQ(difference(save_state(), before), "") << "cut at " << cut;
            frames(1);
        }
    }

    std::string base_;
    Bytes image_;
    std::mt19937 keys_{0x4B455953u};
};

// ---- Random images of every board -----------------------------------------------------------

// A disk BIOS of random code, so that the drive's registers see random accesses too.
void random_disk_bios(std::mt19937* rng) {
    if (!nes_disk_bios) nes_disk_bios = static_cast<uint8_t*>(fe_zalloc(NES_DISK_BIOS_SIZE));
    ASSERT_NE(nes_disk_bios, nullptr);
    fill_random(rng, nes_disk_bios, NES_DISK_BIOS_SIZE);
}

// A random iNES image of the board: PRG and CHR sizes (CHR RAM too, and counts that are no power
// of two), mirroring, battery, four-screen, trainer and the Vs. bit drawn from the seed.
Bytes random_ines(std::mt19937* rng, uint32_t mapper, bool battery = false) {
    const uint8_t prg_sizes[] = {1, 2, 3, 8, 8, 16, 32};
    const uint8_t chr_sizes[] = {0, 0, 1, 3, 16, 32};
    const uint8_t prg16 = prg_sizes[(*rng)() % sizeof prg_sizes];
    const uint8_t chr8 = chr_sizes[(*rng)() % sizeof chr_sizes];
    uint8_t flags6 = static_cast<uint8_t>((*rng)() & 0x0B);
    if (battery) flags6 |= 0x02;
    const uint8_t flags7 = static_cast<uint8_t>((*rng)() % 8 == 0 ? 0x01 : 0x00);
    const bool trainer = (*rng)() % 4 == 0;
    Bytes image = nes_ines_image(prg16, chr8, flags6, flags7, trainer);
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
    int booted_rounds = 0;
    Bytes previous;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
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
            ASSERT_TRUE(booted) << "image of " << image.size() << " bytes";
        }
        if (booted) {
            ++booted_rounds;
            frames(RANDOM_FRAMES);
            exercise_states(&rng);
            // The state of the previous round's image, of other sizes and contents.
            if (!previous.empty()) {
                load_state(previous);
                frames(2);
            }
            previous = save_state();
            nes_close();
        }
        // The same image cut short: refused, or loaded from what is there.
        for (size_t cut :
             {size_t(15), size_t(16 + rng() % 600), image.size() / 2, image.size() - 1}) {
            if (boot(Bytes(image.begin(), image.begin() + long(cut)))) {
                frames(2);
                nes_close();
            }
        }
    }
    EXPECT_GT(booted_rounds, 0);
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

// A state cut at each block boundary (and one byte short of the trailer's end) is refused whole,
// also for the boards whose trailer carries work RAM.
TEST_F(NesRobustness, StatesCutAtBlockBoundariesAreRefusedWhole) {
    std::mt19937 bios_rng(0xD15C);
    random_disk_bios(&bios_rng);
    // Board 1 with the CRC of the game whose second 8 KB of work RAM travels in the trailer,
    // board 5 (64 KB of work RAM there) and the disk drive (RAM and all four sides).
    for (uint32_t mapper : {1u, 4u, 5u, 20u}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper));
        std::mt19937 rng(0xB10C0000u + mapper);
        Bytes image;
        if (mapper == 20) {
            image = random_disk(&rng);
        } else {
            do
                image = random_ines(&rng, mapper);
            while (image[6] & 4); // no trainer: the CRC below covers the PRG alone
            if (mapper == 1)
                nes_force_crc(&image, 16, 16 + image[4] * 16384u, 16 + 64, 0xB8747ABFu);
        }
        ASSERT_TRUE(boot(image));
        if (mapper == 1) {
            ASSERT_EQ(nes_cart_prg_crc(), 0xB8747ABFu);
        }
        frames(4);
        save_state();
        const Bytes state = save_state();
        std::vector<size_t> cuts = state_blocks(state);
        const size_t last = cuts.back();
        const size_t trailer = last + 12 + be32(state, last + 8);
        if (trailer < state.size()) cuts.push_back(trailer);
        cuts.push_back(state.size() - 1);
        if (mapper != 4) {
            EXPECT_LT(trailer, state.size()); // this board writes a trailer
        }
        for (size_t cut : cuts) {
            load_state(Bytes(state.begin(), state.begin() + long(cut)));
            EXPECT_EQ(difference(save_state(), state), "") << "cut at " << cut;
        }
        nes_close();
    }
}

// A state file saved by another board (with another trailer, other page numbers and board
// bytes) loads into every board or is refused, and the machine keeps running.
TEST_F(NesRobustness, StatesOfOtherBoardsLoadIntoAnyBoard) {
    std::mt19937 bios_rng(0xD15C);
    random_disk_bios(&bios_rng);
    const uint32_t mappers[] = {0, 1, 4, 5, 9, 12, 19, 20, 23, 69, 85, 255};
    std::vector<Bytes> states;
    std::vector<Bytes> images;
    for (uint32_t mapper : mappers) {
        std::mt19937 rng(0xC405u + mapper);
        images.push_back(mapper == 12   ? random_nsf(&rng)
                         : mapper == 20 ? random_disk(&rng)
                                        : random_ines(&rng, mapper));
        ASSERT_TRUE(boot(images.back())) << "mapper " << mapper;
        frames(10);
        states.push_back(save_state());
        nes_close();
    }
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("into mapper " + std::to_string(mappers[i]));
        ASSERT_TRUE(boot(images[i]));
        for (size_t j = 0; j < states.size(); ++j) {
            SCOPED_TRACE("state of mapper " + std::to_string(mappers[j]));
            load_state(states[j]);
            frames(2);
        }
        nes_close();
    }
}

// ---- Random images of every form ----------------------------------------------------------

void put_le32(Bytes* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        (*b)[at + size_t(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// An image of one of the loader's forms with random header fields and sizes that may lie.
Bytes random_form(std::mt19937* rng, int form) {
    Bytes b(16 + (*rng)() % (3 * 65536));
    fill_random(rng, b.data(), b.size());
    switch (form) {
    case 0: // iNES: counts, flags and the bytes after them at random
        b[0] = 'N', b[1] = 'E', b[2] = 'S', b[3] = 0x1A;
        b[4] = static_cast<uint8_t>((*rng)() % 12);
        b[5] = static_cast<uint8_t>((*rng)() % 12);
        break;
    case 1: // "FDS" with a side count that may exceed what follows
        b[0] = 'F', b[1] = 'D', b[2] = 'S', b[3] = 0x1A;
        b[4] = static_cast<uint8_t>((*rng)() % 6);
        break;
    case 2: { // typed-block container: blocks of random lengths, one of them the disk block
        b[0] = static_cast<uint8_t>((*rng)() % 0x1B);
        b[1] = 0;
        b[2] = static_cast<uint8_t>((*rng)() | 1);
        b[5] = 0;
        size_t pos = 0;
        while (pos + 16 < b.size()) {
            const uint32_t length = 16 + (*rng)() % 70000;
            b[pos] = (*rng)() % 3 == 0 ? ((*rng)() & 1 ? 19 : 26) : 1;
            b[pos + 1] = 0;
            b[pos + 2] = static_cast<uint8_t>(length);
            b[pos + 3] = static_cast<uint8_t>(length >> 8);
            b[pos + 4] = static_cast<uint8_t>(length >> 16);
            pos += length;
        }
        break;
    }
    case 3: // NSF of any size and header
        b[0] = 'N', b[1] = 'E', b[2] = 'S', b[3] = 'M', b[4] = 0x1A;
        break;
    default: { // UNIF: chunks of known tags whose lengths may reach past the end
        b[0] = 'U', b[1] = 'N', b[2] = 'I', b[3] = 'F';
        const char* const tags[] = {"MAPR", "PRG0", "PRG1", "PRG3", "CHR0",
                                    "CHR1", "PRG:", "CHR/", "MIRR", "BATR"};
        size_t pos = 32;
        while (pos + 8 <= b.size()) {
            const char* tag = tags[(*rng)() % 10];
            std::copy(tag, tag + 4, b.begin() + long(pos));
            uint32_t length = (*rng)() % 40000;
            if ((*rng)() % 8 == 0) length = uint32_t((*rng)());
            if (tag[0] == 'M' && pos + 8 + 24 <= b.size()) {
                length = 24;
                const std::string name = UNIF_NAMES[1 + (*rng)() % 4];
                std::copy(name.begin(), name.end(), b.begin() + long(pos) + 8);
            }
            put_le32(&b, pos + 4, length);
            pos += 8 + length;
        }
        break;
    }
    }
    return b;
}

TEST_F(NesRobustness, RandomImagesOfEveryFormLoadOrAreRefused) {
    if (!nes_disk_bios) {
        std::mt19937 bios_rng(0xD15C);
        random_disk_bios(&bios_rng);
    }
    std::mt19937 rng(0xF0A4u);
    int loaded = 0;
    for (int i = 0; i < 250; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        if (boot(random_form(&rng, i % 5))) {
            ++loaded;
            frames(2);
            nes_close();
        }
    }
    EXPECT_GT(loaded, 0);
}

// Database lines for the running image's CRC with random header flags: whatever board and
// layout they name, the image loads and runs or is refused.
TEST_F(NesRobustness, RandomDatabaseFlagsForTheGameLoadOrAreRefused) {
    std::mt19937 rng(0xDBu);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const Bytes image = random_ines(&rng, static_cast<uint8_t>(rng()));
        nes_db_parse("", 0);
        if (!boot(image)) continue;
        char line[128];
        std::snprintf(line, sizeof line, "%08X;%08X;Game;%u;%u;;;%c\n", nes_cart_prg_crc(),
                      nes_cart_prg_crc(), unsigned(rng() & 0xFF), unsigned(rng() & 0xFF),
                      "JUEPS?"[rng() % 6]);
        nes_close();
        nes_db_parse(line, uint32_t(std::strlen(line)));
        ASSERT_EQ(nes_db_count, 1u);
        if (boot(image)) {
            frames(3);
            nes_close();
        }
    }
    nes_db_parse("", 0);
}

// ---- Real NROM test ROMs under every board number ------------------------------------------

TEST_F(NesRobustness, RealNromRomsUnderEveryBoardNumberLoadOrAreRefused) {
    const char* const roms[] = {
        "nes/blargg-and-others/apu_test/rom_singles/1-len_ctr.nes",           // 32 KB PRG, CHR ROM
        "nes/blargg-and-others/blargg_ppu_tests_2005.09.15b/palette_ram.nes", // 16 KB, CHR RAM
        "nes/blargg-and-others/dmc_dma_during_read4/dma_2007_read.nes",       // 32 KB, CHR RAM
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
// A battery file of the cartridge's size is loaded and written back at close; one of another size
// is neither loaded (the RAM starts zeroed) nor written over.
TEST_F(NesRobustness, BatteryFilesOfTheCartridgeSizeLoadOthersAreLeftAsTheyAre) {
    struct Case {
        uint32_t mapper;
        uint32_t file_bytes;
    };
    const Case cases[] = {{0, 1},    {0, 100},   {0, 8192},  {0, 8193}, {0, 70000},
                          {5, 8192}, {5, 16384}, {5, 16385}, {1, 3},    {1, 65536}};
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
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(boot(image));
        const uint32_t size = nes_cart_sram_size();
        const bool fits = battery.size() == size;
        EXPECT_EQ(nes_machine->wram[0], fits ? battery[0] : 0);
        frames(5);
        nes_close();
        ::testing::internal::GetCapturedStderr();
        std::string written;
        ASSERT_TRUE(read_whole_file(srm, &written));
        EXPECT_EQ(difference(Bytes(written.begin(), written.end()), battery), "");
    }
}

// Random code on a battery board with a random battery file: close writes the cartridge's size
// over a file of that size and leaves one of another size as it was.
TEST_F(NesRobustness, RandomBatteryGamesWriteTheirBatterySizeAtClose) {
    for (uint32_t mapper : {0u, 1u, 4u, 5u, 19u, 69u}) {
        SCOPED_TRACE("mapper " + std::to_string(mapper));
        std::mt19937 rng(0xBA770000u + mapper);
        const Bytes image = random_ines(&rng, mapper, true);
        Bytes battery(rng() % 20000 + 1);
        fill_random(&rng, battery.data(), battery.size());
        battery[0] = 1;
        if (mapper % 2) battery.resize(mapper == 5 ? 16384 : 8192); // some of the right size
        write_file(base_ + "SAVE/game.srm", battery);
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(boot(image));
        const uint32_t size = nes_cart_sram_size();
        frames(RANDOM_FRAMES);
        nes_close();
        ::testing::internal::GetCapturedStderr();
        std::string written;
        ASSERT_TRUE(read_whole_file(base_ + "SAVE/game.srm", &written));
        if (battery.size() == size)
            EXPECT_EQ(written.size(), size);
        else
            EXPECT_EQ(difference(Bytes(written.begin(), written.end()), battery), "");
    }
}

} // namespace
