// The sound CPU's Z80 on a flat 64 KB memory: the per-opcode single-step cases of the shared CPU
// test data (with what this core does not compute masked), the real-hardware DAA table, and the
// slice, interrupt and EI rules of this core.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "ngp/z80.h"
#include "ngp/z80_reference.h"
#include "support/json_cases.h"
#include "support/testroms.h"

namespace {

uint8_t memory[0x10000];
uint8_t flat_read(uint16_t a) {
    return memory[a];
}
void flat_write(uint16_t a, uint8_t v) {
    memory[a] = v;
}
const NgpZ80Bus FLAT = {flat_read, flat_write, nullptr, 0};

NgpZ80Context fresh() {
    ngpz80_set_bus(&FLAT);
    std::memset(memory, 0, sizeof memory);
    NgpZ80Context z{};
    ngpz80_reset(&z);
    return z;
}

// What the comparison leaves out, by opcode file (the name without ".json.gz"). Flag bits 3 and
// 5, R, WZ and the internal Q/P/EI-delay latches are never compared.
enum Mask : unsigned {
    SKIP = 1,    // the whole case: this core does something else on purpose
    NO_PC = 2,   // HALT stays on its opcode until an interrupt moves past it
    NO_IFF1 = 4, // IFF1 set only by RETN and the host
    NO_IFF = 12, // EI: sets IFF2 and only when neither IFF1 nor EI-pending is set
};
struct MaskRow {
    const char* file;
    unsigned mask;
    const char* why;
};
const MaskRow MASKS[] = {
    {"76", NO_PC, "HALT re-executes in place"},
    {"dd 76", NO_PC, "HALT re-executes in place"},
    {"fd 76", NO_PC, "HALT re-executes in place"},
    {"fb", NO_IFF, "EI never sets IFF1"},
    {"ed 4d", NO_IFF1, "RETI only returns (the chip also copies IFF2 to IFF1)"},
    {"db", SKIP, "IN A,(n): no port answers, A = 0"},
    {"ed 5f", SKIP, "LD A,R derives A from the R counter and the down-counter"},
    {"ed a2", SKIP, "INI stores 0 (no port) with its own flags"},
    {"ed aa", SKIP, "IND: as INI"},
    {"ed b2", SKIP, "INIR: as INI"},
    {"ed ba", SKIP, "INDR: as INI"},
    {"ed a3", SKIP, "OUTI outputs nothing, its flags are Z and N only"},
    {"ed ab", SKIP, "OUTD: as OUTI"},
    {"ed b3", SKIP, "OTIR: as OUTI"},
    {"ed bb", SKIP, "OTDR: as OUTI"},
};

unsigned mask_for(const std::string& name) {
    for (const MaskRow& m : MASKS)
        if (name == m.file) return m.mask;
    // DD or FD before an opcode without HL: that opcode's mask.
    if (name.size() == 5 && (name.rfind("dd ", 0) == 0 || name.rfind("fd ", 0) == 0))
        for (const MaskRow& m : MASKS)
            if (name.compare(3, 2, m.file) == 0) return m.mask;
    unsigned op = 0, op2 = 0;
    if (std::sscanf(name.c_str(), "ed %x", &op) == 1 && op >= 0x40 && op < 0x80) {
        if ((op & 7) == 0) return SKIP;                             // IN r,(C): no port
        if ((op & 7) == 4 && op != 0x44) return SKIP;               // NEG aliases do nothing
        if ((op & 7) == 5 && op != 0x45 && op != 0x4D) return SKIP; // RETN aliases do nothing
        if ((op & 7) == 6 && op != 0x46 && op != 0x56 && op != 0x5E) return SKIP; // IM aliases
        if (op == 0x77 || op == 0x7F) return 0;
    }
    if (name.rfind("ed ", 0) == 0 && std::sscanf(name.c_str(), "ed %x", &op) == 1 &&
        (op < 0x40 || op >= 0xC0 || (op >= 0x80 && op < 0xA0)))
        return 0; // undefined ED opcodes: nothing, as on the chip
    // DD CB / FD CB forms that also copy the result into a register do nothing here.
    if ((std::sscanf(name.c_str(), "dd cb __ %x", &op2) == 1 ||
         std::sscanf(name.c_str(), "fd cb __ %x", &op2) == 1) &&
        (op2 & 7) != 6 && (op2 < 0x40 || op2 >= 0x80))
        return SKIP;
    return 0;
}

void set_state(NgpZ80Context* z, const JsonValue& s) {
    auto v = [&](const char* k) { return static_cast<uint16_t>(s[k].as_int()); };
    z->af = uint16_t(v("a") << 8 | v("f"));
    z->bc = uint16_t(v("b") << 8 | v("c"));
    z->de = uint16_t(v("d") << 8 | v("e"));
    z->hl = uint16_t(v("h") << 8 | v("l"));
    z->ix = v("ix");
    z->iy = v("iy");
    z->sp = v("sp");
    z->pc = v("pc");
    z->af2 = v("af_");
    z->bc2 = v("bc_");
    z->de2 = v("de_");
    z->hl2 = v("hl_");
    z->i = uint8_t(v("i"));
    int im = v("im");
    z->state = uint8_t((v("iff1") ? NGPZ80_IFF1 : 0) | (v("iff2") ? NGPZ80_IFF2 : 0) |
                       (im == 1 ? NGPZ80_IM1 : 0) | (im == 2 ? NGPZ80_IM2 : 0));
    for (const JsonValue& cell : s["ram"].items)
        memory[cell[0].as_int() & 0xFFFF] = uint8_t(cell[1].as_int());
}

// Returns "" when the state matches, else the first difference.
std::string compare(const NgpZ80Context& z, const JsonValue& s, unsigned mask) {
    char text[128];
    auto check = [&](const char* what, long long got, long long want) {
        if (got == want) return false;
        std::snprintf(text, sizeof text, "%s: got %llX, want %llX", what, got, want);
        return true;
    };
    auto v = [&](const char* k) { return s[k].as_int(); };
    int im = (z.state & NGPZ80_IM2) ? 2 : (z.state & NGPZ80_IM1) ? 1 : 0;
    if (check("a", z.af >> 8, v("a")) || check("f", z.af & 0xD7, v("f") & 0xD7) ||
        check("b", z.bc >> 8, v("b")) || check("c", z.bc & 0xFF, v("c")) ||
        check("d", z.de >> 8, v("d")) || check("e", z.de & 0xFF, v("e")) ||
        check("h", z.hl >> 8, v("h")) || check("l", z.hl & 0xFF, v("l")) ||
        check("ix", z.ix, v("ix")) || check("iy", z.iy, v("iy")) || check("sp", z.sp, v("sp")) ||
        (!(mask & NO_PC) && check("pc", z.pc, v("pc"))) || check("i", z.i, v("i")) ||
        check("af'", z.af2, v("af_")) || check("bc'", z.bc2, v("bc_")) ||
        check("de'", z.de2, v("de_")) || check("hl'", z.hl2, v("hl_")) ||
        (!(mask & NO_IFF1) && check("iff1", z.state & 1, v("iff1"))) ||
        (!(mask & 8) && check("iff2", (z.state >> 3) & 1, v("iff2"))) || check("im", im, v("im")))
        return text;
    for (const JsonValue& cell : s["ram"].items) {
        long long at = cell[0].as_int();
        if (check("ram", memory[at & 0xFFFF], cell[1].as_int()))
            return text + (" at " + std::to_string(at));
    }
    return "";
}

// Unprefixed opcodes whose length on the chip depends on a condition.
bool conditional(unsigned op) {
    if (op == 0x10 || op == 0x20 || op == 0x28 || op == 0x30 || op == 0x38) return true;
    return op >= 0xC0 && ((op & 7) == 0 || (op & 7) == 4);
}

TEST(NgpZ80, SingleStepCases) {
    std::string dir = testroms_dir();
    if (dir.empty()) GTEST_SKIP() << "test ROM folder not found: ../shared/testroms";
    dir += "/cpu/z80";
    DIR* d = opendir(dir.c_str());
    if (!d) GTEST_SKIP() << "not found: " << dir;
    std::vector<std::string> files;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 8 && n.compare(n.size() - 8, 8, ".json.gz") == 0) files.push_back(n);
    }
    closedir(d);
    int cases = 0, failures = 0;
    for (const std::string& file : files) {
        std::string name = file.substr(0, file.size() - 8);
        unsigned mask = mask_for(name);
        if (mask & SKIP) continue;
        std::string text;
        JsonValue doc;
        ASSERT_TRUE(read_gzip_file(dir + "/" + file, &text)) << file;
        ASSERT_TRUE(json_parse(text, &doc)) << file;
        unsigned op = 0;
        bool unprefixed = name.size() == 2 && std::sscanf(name.c_str(), "%x", &op) == 1 &&
                          op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD;
        for (const JsonValue& c : doc.items) {
            NgpZ80Context z = fresh();
            set_state(&z, c["initial"]);
            int counted = ngpz80_step(&z);
            ++cases;
            std::string diff = compare(z, c["final"], mask);
            if (diff.empty() && unprefixed && !conditional(op) &&
                counted != int(c["cycles"].items.size()))
                diff = "main-table cycles " + std::to_string(counted) + ", chip " +
                       std::to_string(c["cycles"].items.size());
            if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << c["name"].text << ": " << diff;
        }
    }
    EXPECT_EQ(failures, 0) << "of " << cases << " cases";
    EXPECT_GT(cases, 50000);
}

TEST(NgpZ80, DaaMatchesTheChipForAllInputs) {
    REQUIRE_TESTROM(path, "cpu/z80-daa/daaoutput.txt");
    std::FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_TRUE(f);
    char line[128];
    int checked = 0;
    while (std::fgets(line, sizeof line, f)) {
        int n, c, h, a, n2, c2, h2, a2;
        if (std::sscanf(line, "N %d C %d H %d %x N %d C %d H %d %x", &n, &c, &h, &a, &n2, &c2, &h2,
                        &a2) != 8)
            continue;
        NgpZ80Context z = fresh();
        memory[0] = 0x27;
        z.af = uint16_t(a << 8 | (n ? 0x02 : 0) | (c ? 0x01 : 0) | (h ? 0x10 : 0));
        ngpz80_step(&z);
        EXPECT_EQ(z.af >> 8, a2) << line;
        EXPECT_EQ((z.af & 0x13), (n2 ? 0x02 : 0) | (c2 ? 0x01 : 0) | (h2 ? 0x10 : 0)) << line;
        ++checked;
    }
    std::fclose(f);
    EXPECT_EQ(checked, 2048);
}

TEST(NgpZ80, ExecuteCountsOnlyMainTableCycles) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
        int n, want;
    } rows[] = {
        {"NOP loop", {0x00, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00, 0x00}, 16, 16},
        {"JR NZ taken counts 7", {0x20, 0xFE}, 16, 21},
        {"n below 1", {0x00}, 0, 0},
        {"prefixed-only loop ends with nothing counted",
         {0xDD, 0x21, 0x00, 0x00, 0xDD, 0xE9},
         16,
         0},
    };
    for (const Row& r : rows) {
        NgpZ80Context z = fresh();
        std::memcpy(memory, r.code.data(), r.code.size());
        EXPECT_EQ(ngpz80_execute(&z, r.n), r.want) << r.what;
    }
    // A block repeat runs while the down-counter lasts, 21 cycles a step, then continues next time.
    NgpZ80Context z = fresh();
    memory[0] = 0xED;
    memory[1] = 0xB0;
    for (int i = 0; i < 5; ++i)
        memory[0x1000 + i] = uint8_t(i + 1);
    z.hl = 0x1000;
    z.de = 0x2000;
    z.bc = 5;
    z.af = 0x00FF;
    z.down_counter = 21 * 3;
    ngpz80_step(&z);
    EXPECT_EQ(z.bc, 2);
    EXPECT_EQ(z.pc, 0);
    z.down_counter = 1000;
    ngpz80_step(&z);
    EXPECT_EQ(z.bc, 0);
    EXPECT_EQ(z.pc, 2);
    EXPECT_EQ(std::memcmp(memory + 0x1000, memory + 0x2000, 5), 0);
    EXPECT_EQ(z.af & 0x16, 0);

    // The down-counter wraps instead of overflowing.
    z = fresh();
    z.down_counter = INT32_MIN + 2;
    ngpz80_execute(&z, 4);
    EXPECT_GT(z.down_counter, 0);
}

// HALT and JR to itself are counted in bulk up to the end of a slice: the contexts and counts
// equal those of stepping one instruction at a time, for slices of every length.
TEST(NgpZ80, SelfLoopsEndAsStepping) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
    } rows[] = {
        {"HALT after EI", {0xFB, 0x76}},
        {"JR -2 after a load", {0x3E, 0x12, 0x18, 0xFE}},
        {"JR -2 reached through a prefix", {0xDD, 0x18, 0xFE}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        NgpZ80Context bulk = fresh();
        std::memcpy(memory, r.code.data(), r.code.size());
        NgpZ80Context stepped = bulk;
        for (int n : {1, 3, 4, 5, 12, 13, 16, 40, 1, 100}) {
            int want = 0;
            while (want < n)
                want += ngpz80_step(&stepped);
            EXPECT_EQ(ngpz80_execute(&bulk, n), want) << n;
            EXPECT_EQ(bulk.pc, stepped.pc) << n;
            EXPECT_EQ(bulk.af, stepped.af) << n;
            EXPECT_EQ(bulk.state, stepped.state) << n;
            EXPECT_EQ(bulk.down_counter, stepped.down_counter) << n;
            EXPECT_EQ(bulk.ei_save, stepped.ei_save) << n;
        }
    }
}

TEST(NgpZ80, InterruptsAndEi) {
    // EI then a maskable interrupt with IFF1 clear: ignored.
    NgpZ80Context z = fresh();
    memory[0] = 0xFB;
    ngpz80_step(&z);
    EXPECT_EQ(z.state & NGPZ80_IFF1, 0);
    EXPECT_NE(z.state & NGPZ80_IFF2, 0);
    ngpz80_interrupt(&z, 0xFF);
    EXPECT_EQ(z.pc, 1);

    // NMI with IFF1 set: IFF2 takes it, PC = 0x66; RETN brings IFF1 back.
    z = fresh();
    z.sp = 0x8000;
    z.state = NGPZ80_IFF1;
    z.pc = 0x1234;
    memory[0x66] = 0xED;
    memory[0x67] = 0x45;
    ngpz80_interrupt(&z, NGPZ80_NMI);
    EXPECT_EQ(z.pc, 0x66);
    EXPECT_EQ(z.state & (NGPZ80_IFF1 | NGPZ80_IFF2), NGPZ80_IFF2);
    EXPECT_EQ(memory[0x7FFF], 0x12);
    EXPECT_EQ(memory[0x7FFE], 0x34);
    ngpz80_step(&z);
    EXPECT_EQ(z.pc, 0x1234);
    EXPECT_NE(z.state & NGPZ80_IFF1, 0);

    struct Row {
        uint8_t mode_bits;
        uint16_t vector;
        uint16_t want_pc;
    } rows[] = {
        {NGPZ80_IM2, 0x34, 0xBEEF}, {NGPZ80_IM1, 0x00, 0x0038}, {0, 0xFF, 0x0038},
        {0, 0xCF, 0x0008},          {0, 0x00, 0x0100},
    };
    for (const Row& r : rows) {
        z = fresh();
        z.sp = 0x8000;
        z.pc = 0x0100;
        z.i = 0x12;
        memory[0x1234] = 0xEF;
        memory[0x1235] = 0xBE;
        z.state = uint8_t(NGPZ80_IFF1 | NGPZ80_IFF2 | r.mode_bits);
        ngpz80_interrupt(&z, r.vector);
        EXPECT_EQ(z.pc, r.want_pc) << "vector " << r.vector;
        EXPECT_EQ(z.state & (NGPZ80_IFF1 | NGPZ80_IFF2), 0);
    }

    // HALT then an NMI: the pushed PC is past the HALT.
    z = fresh();
    z.sp = 0x8000;
    memory[0x10] = 0x76;
    z.pc = 0x10;
    EXPECT_EQ(ngpz80_execute(&z, 8), 8);
    EXPECT_EQ(z.pc, 0x10);
    ngpz80_interrupt(&z, NGPZ80_NMI);
    EXPECT_EQ(memory[0x7FFE], 0x11);
    EXPECT_EQ(z.state & NGPZ80_HALTED, 0);

    // IN A,(n) gives 0; OUT does nothing.
    z = fresh();
    memory[0] = 0xDB;
    memory[1] = 0x10;
    z.af = 0x5500;
    ngpz80_step(&z);
    EXPECT_EQ(z.af >> 8, 0);
}

} // namespace

namespace {

// The instruction exerciser as a CP/M program, loaded at 0x100. CALL 5 jumps to a BDOS stub at
// 0xF000 (C = 2 prints E, C = 9 the '$'-terminated string at DE) that writes each character to
// 0xFFFF, where the test bus collects it; the exit jump to 0 lands on a HALT.
std::string console;
void console_write(uint16_t a, uint8_t v) {
    if (a == 0xFFFF) console += char(v);
    memory[a] = v;
}
const NgpZ80Bus CONSOLE = {flat_read, console_write, nullptr, 0};

TEST(NgpZ80Long, Zexdoc) {
    REQUIRE_TESTROM(path, "sms/cpm-zex/zexdoc.cim");
    std::string program;
    ASSERT_TRUE(read_whole_file(path, &program));
    NgpZ80Context z = fresh();
    ngpz80_set_bus(&CONSOLE);
    console.clear();
    std::memcpy(memory + 0x100, program.data(), program.size());
    const uint8_t bdos[] = {0x79, 0xFE, 0x02, 0x28, 0x0D, 0xFE, 0x09, 0xC0, 0x1A, 0xFE, 0x24, 0xC8,
                            0x32, 0xFF, 0xFF, 0x13, 0x18, 0xF6, 0x7B, 0x32, 0xFF, 0xFF, 0xC9};
    std::memcpy(memory + 0xF000, bdos, sizeof bdos);
    const uint8_t entry[] = {0x76, 0x00, 0x00, 0x00, 0x00, 0xC3, 0x00, 0xF0};
    std::memcpy(memory, entry, sizeof entry);
    z.pc = 0x100;
    for (int chunk = 0; chunk < 2000000 && z.pc != 0; ++chunk)
        ngpz80_execute(&z, 100000);
    EXPECT_EQ(z.pc, 0) << "did not finish";
    EXPECT_EQ(console.find("ERROR"), std::string::npos) << console;
    EXPECT_NE(console.find("Tests complete"), std::string::npos) << console;
}

} // namespace

namespace {

// The core against the reference interpreter (the table-driven one it replaced) on random memory
// and random register states: after every call, slices of small n, single steps and interrupts,
// the returned counts, the whole contexts and the whole memories must be equal. Each side has its
// own 64 KB, the first 4 KB of it plain memory as on the console and the rest behind the bus calls.
uint8_t ref_memory[0x10000], new_memory[0x10000];
uint8_t ref_read(uint16_t a) {
    return ref_memory[a];
}
void ref_write(uint16_t a, uint8_t v) {
    ref_memory[a] = v;
}
uint8_t new_read(uint16_t a) {
    return new_memory[a];
}
void new_write(uint16_t a, uint8_t v) {
    new_memory[a] = v;
}
const NgpZ80Bus REF_BUS = {ref_read, ref_write, ref_memory, 0x1000};
const NgpZ80Bus NEW_BUS = {new_read, new_write, new_memory, 0x1000};

// Returns "" when both contexts are equal, else the first field that differs.
std::string context_difference(const NgpZ80Context& a, const NgpZ80Context& b) {
    struct Field {
        const char* name;
        long long x, y;
    } fields[] = {
        {"af", a.af, b.af},
        {"bc", a.bc, b.bc},
        {"de", a.de, b.de},
        {"hl", a.hl, b.hl},
        {"ix", a.ix, b.ix},
        {"iy", a.iy, b.iy},
        {"pc", a.pc, b.pc},
        {"sp", a.sp, b.sp},
        {"af'", a.af2, b.af2},
        {"bc'", a.bc2, b.bc2},
        {"de'", a.de2, b.de2},
        {"hl'", a.hl2, b.hl2},
        {"state", a.state, b.state},
        {"i", a.i, b.i},
        {"r", a.r, b.r},
        {"reload", a.reload, b.reload},
        {"down_counter", a.down_counter, b.down_counter},
        {"ei_save", a.ei_save, b.ei_save},
        {"pending_vector", a.pending_vector, b.pending_vector},
        {"clear_on_ack", a.clear_on_ack, b.clear_on_ack},
    };
    for (const Field& f : fields)
        if (f.x != f.y)
            return std::string(f.name) + ": " + std::to_string(f.x) + " vs " + std::to_string(f.y);
    return "";
}

struct Random {
    uint32_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

TEST(NgpZ80, MatchesTheReferenceOnRandomPrograms) {
    // Memory of random bytes, or (every third case) one where most opcodes are prefixes and block
    // instructions, which take cycles beyond the counted ones and end slices on the span.
    const uint8_t prefixed[] = {0xDD, 0xFD, 0xCB, 0xED, 0xB0, 0xB1, 0xB8, 0x10, 0x20, 0xC0, 0xC4};
    Random rng{12345};
    int compared = 0;
    for (int c = 0; c < 3000; ++c) {
        bool dense = c % 3 == 2;
        for (int a = 0; a < 0x10000; ++a) {
            uint8_t v = uint8_t(rng.next());
            if (dense && rng.below(3) == 0) v = prefixed[rng.below(sizeof prefixed)];
            ref_memory[a] = new_memory[a] = v;
        }
        NgpZ80Context z{};
        z.af = uint16_t(rng.next()), z.bc = uint16_t(rng.next()), z.de = uint16_t(rng.next());
        z.hl = uint16_t(rng.next()), z.ix = uint16_t(rng.next()), z.iy = uint16_t(rng.next());
        z.af2 = uint16_t(rng.next()), z.bc2 = uint16_t(rng.next()), z.de2 = uint16_t(rng.next());
        z.hl2 = uint16_t(rng.next());
        // Programs start and keep their stack in the plain memory most of the time.
        z.pc = uint16_t(rng.below(4) ? rng.below(0x1000) : rng.next());
        z.sp = uint16_t(rng.below(4) ? rng.below(0x1000) : rng.next());
        z.state = uint8_t(rng.next() & (NGPZ80_IFF1 | NGPZ80_IM1 | NGPZ80_IM2 | NGPZ80_IFF2 |
                                        NGPZ80_EI_PENDING | NGPZ80_HALTED));
        z.i = uint8_t(rng.next());
        z.r = uint8_t(rng.next());
        z.reload = rng.next();
        z.down_counter = rng.below(4) ? int32_t(rng.below(400)) - 50 : int32_t(rng.next());
        z.ei_save = int32_t(rng.below(400));
        z.pending_vector = uint16_t(rng.below(2) ? 0xFFFF : rng.below(0x100));
        z.clear_on_ack = uint8_t(rng.below(2));
        NgpZ80Context ref = z;
        for (int call = 0; call < 8; ++call) {
            int kind = int(rng.below(10)), n = 0;
            int got_ref = 0, got_new = 0;
            if (kind == 0) { // one instruction
                z80_reference::ngpz80_set_bus(&REF_BUS);
                got_ref = z80_reference::ngpz80_step(&ref);
                ngpz80_set_bus(&NEW_BUS);
                got_new = ngpz80_step(&z);
            } else if (kind == 1) { // an NMI or a maskable interrupt, vector 0xFF or another
                uint16_t vector = rng.below(3) == 0   ? NGPZ80_NMI
                                  : rng.below(2) == 0 ? uint16_t(0xFF)
                                                      : uint16_t(rng.below(0x100));
                z80_reference::ngpz80_set_bus(&REF_BUS);
                z80_reference::ngpz80_interrupt(&ref, vector);
                ngpz80_set_bus(&NEW_BUS);
                ngpz80_interrupt(&z, vector);
            } else { // a slice, mostly as the frame loop runs it
                n = rng.below(3) ? 16 : int(rng.below(60)) - 2;
                // Now and then one so long that its span wraps round to a few cycles and ends
                // the slice before n does.
                if (kind == 9 && rng.below(4) == 0) n = int(0x20000000 + rng.below(8));
                z80_reference::ngpz80_set_bus(&REF_BUS);
                got_ref = z80_reference::ngpz80_execute(&ref, n);
                ngpz80_set_bus(&NEW_BUS);
                got_new = ngpz80_execute(&z, n);
            }
            ++compared;
            std::string where = "case " + std::to_string(c) + ", call " + std::to_string(call) +
                                ", kind " + std::to_string(kind) + ", n " + std::to_string(n);
            ASSERT_EQ(got_new, got_ref) << where;
            std::string diff = context_difference(z, ref);
            ASSERT_EQ(diff, "") << where;
            ASSERT_EQ(std::memcmp(new_memory, ref_memory, sizeof new_memory), 0) << where;
        }
    }
    EXPECT_EQ(compared, 3000 * 8);
}

// Programs built from the instructions that sound programs spend their time in (polling loops
// on shared bytes, multiply and shift loops on register pairs, calls, returns, stack pairs, DI/EI
// and the alternate AF), with words, stacks and code often across the end of the plain memory,
// against the reference: slices of many sizes, single steps, interrupts and chunks run back to back
// (the reference runs those slice by slice).
struct Piece {
    uint8_t bytes[4];
    uint8_t size;
    uint8_t operand; // 0 none, 1 a displacement byte at the end, 2 a word at the end
};
const Piece HOT_PIECES[] = {
    {{0x21}, 3, 2},       {{0x3A}, 3, 2},       {{0x32}, 3, 2},       {{0x2A}, 3, 2},
    {{0x22}, 3, 2},       {{0xED, 0x4B}, 4, 2}, {{0xED, 0x43}, 4, 2}, {{0xBE}, 1, 0},
    {{0x7E}, 1, 0},       {{0x77}, 1, 0},       {{0x28}, 2, 1},       {{0x20}, 2, 1},
    {{0x30}, 2, 1},       {{0x38}, 2, 1},       {{0x18}, 2, 1},       {{0x10}, 2, 1},
    {{0xF3}, 1, 0},       {{0xFB}, 1, 0},       {{0x08}, 1, 0},       {{0x4F}, 1, 0},
    {{0x91}, 1, 0},       {{0x29}, 1, 0},       {{0xEB}, 1, 0},       {{0xED, 0x6A}, 2, 0},
    {{0xED, 0x52}, 2, 0}, {{0x09}, 1, 0},       {{0x1C}, 1, 0},       {{0x3D}, 1, 0},
    {{0xFE}, 2, 1},       {{0xE6}, 2, 1},       {{0xB7}, 1, 0},       {{0xC9}, 1, 0},
    {{0xC8}, 1, 0},       {{0xC0}, 1, 0},       {{0xCD}, 3, 2},       {{0xC4}, 3, 2},
    {{0xC3}, 3, 2},       {{0xCA}, 3, 2},       {{0xE5}, 1, 0},       {{0xE1}, 1, 0},
    {{0xD5}, 1, 0},       {{0xD1}, 1, 0},       {{0xF5}, 1, 0},       {{0xF1}, 1, 0},
    {{0xDD, 0xE1}, 2, 0}, {{0xDD, 0x21}, 4, 2}, {{0xDD, 0x7E}, 3, 1}, {{0xCB, 0x3F}, 2, 0},
    {{0xED, 0xB0}, 2, 0}, {{0x00}, 1, 0},       {{0x76}, 1, 0},       {{0xE3}, 1, 0},
    {{0xCB, 0x3A}, 2, 0}, {{0xCB, 0x1B}, 2, 0}, {{0x19}, 1, 0},       {{0xEB, 0xED, 0x6A}, 3, 0},
    {{0xDD, 0x46}, 3, 1}, {{0xDD, 0x77}, 3, 1}, {{0x0C}, 1, 0},       {{0x15}, 1, 0},
};

// An address for a word operand: mostly the plain memory, often its last bytes, sometimes the
// communication byte or anywhere.
uint16_t hot_address(Random& rng) {
    switch (rng.below(8)) {
    case 0: return uint16_t(0x0FFD + rng.below(4));
    case 1: return 0x8000;
    case 2: return uint16_t(rng.next());
    default: return uint16_t(rng.below(0x1000));
    }
}

void fill_hot(Random& rng, uint8_t* mem, uint16_t from, uint16_t to) {
    for (uint32_t a = from; a < to;) {
        if (rng.below(16) == 0) {
            mem[a++] = uint8_t(rng.next());
            continue;
        }
        const Piece& p = HOT_PIECES[rng.below(sizeof HOT_PIECES / sizeof HOT_PIECES[0])];
        uint8_t b[4];
        std::memcpy(b, p.bytes, sizeof b);
        if (p.operand == 1) {
            b[p.size - 1] = uint8_t(int8_t(int(rng.below(24)) - 18)); // mostly loops back
        } else if (p.operand == 2) {
            uint16_t at =
                p.bytes[0] == 0xCD || p.bytes[0] == 0xC4 || p.bytes[0] == 0xC3 || p.bytes[0] == 0xCA
                    ? uint16_t(rng.below(0x1010))
                    : hot_address(rng);
            b[p.size - 2] = uint8_t(at), b[p.size - 1] = uint8_t(at >> 8);
        }
        for (int i = 0; i < p.size && a < to; ++i)
            mem[a++] = b[i];
    }
}

// The plain memory of this side is apart from the rest, followed by guard bytes that differ from
// what the bus shows there: a plain access past its end reads or writes something else.
uint8_t hot_plain[0x1000 + 16], hot_guard[16];
uint8_t hot_read(uint16_t a) {
    return a < 0x1000 ? hot_plain[a] : new_memory[a];
}
void hot_write(uint16_t a, uint8_t v) {
    (a < 0x1000 ? hot_plain[a] : new_memory[a]) = v;
}
const NgpZ80Bus HOT_BUS = {hot_read, hot_write, hot_plain, 0x1000};

std::string hot_memory_difference() {
    if (std::memcmp(hot_plain, ref_memory, 0x1000) != 0) return "the plain memory";
    for (int i = 0; i < 16; ++i)
        if (hot_plain[0x1000 + i] != hot_guard[i]) return "a guard byte";
    if (std::memcmp(new_memory + 0x1000, ref_memory + 0x1000, 0xF000) != 0) return "the bus memory";
    return "";
}

TEST(NgpZ80, MatchesTheReferenceOnHotLoops) {
    Random rng{4242};
    int chunked = 0;
    for (int c = 0; c < 2000; ++c) {
        for (int a = 0; a < 0x10000; ++a)
            ref_memory[a] = uint8_t(rng.next());
        fill_hot(rng, ref_memory, 0, 0x1010);
        std::memcpy(new_memory, ref_memory, sizeof new_memory);
        std::memcpy(hot_plain, ref_memory, 0x1000);
        for (int i = 0; i < 16; ++i)
            hot_plain[0x1000 + i] = hot_guard[i] = uint8_t(~ref_memory[0x1000 + i]);
        NgpZ80Context z{};
        z.af = uint16_t(rng.next()), z.bc = uint16_t(rng.next()), z.de = uint16_t(rng.next());
        z.hl = hot_address(rng), z.ix = hot_address(rng), z.iy = uint16_t(rng.next());
        z.af2 = uint16_t(rng.next()), z.bc2 = uint16_t(rng.next());
        z.pc = uint16_t(rng.below(3) ? rng.below(0x1000) : 0x0FF0 + rng.below(0x20));
        z.sp = uint16_t(rng.below(3) ? rng.below(0x1000) : 0x0FFC + rng.below(8));
        z.state = uint8_t(rng.next() & (NGPZ80_IFF1 | NGPZ80_IM1 | NGPZ80_IFF2 | NGPZ80_EI_PENDING |
                                        NGPZ80_HALTED));
        z.reload = rng.next();
        z.down_counter = rng.below(4) ? int32_t(rng.below(400)) - 50 : int32_t(rng.next());
        z.ei_save = int32_t(rng.below(400));
        z.pending_vector = 0xFFFF;
        NgpZ80Context ref = z;
        for (int call = 0; call < 12; ++call) {
            int kind = int(rng.below(12)), n = 0;
            std::string where = "case " + std::to_string(c) + ", call " + std::to_string(call) +
                                ", kind " + std::to_string(kind);
            if (kind == 0) {
                z80_reference::ngpz80_set_bus(&REF_BUS);
                int got_ref = z80_reference::ngpz80_step(&ref);
                ngpz80_set_bus(&HOT_BUS);
                ASSERT_EQ(ngpz80_step(&z), got_ref) << where;
            } else if (kind == 1) {
                uint16_t vector = rng.below(3) == 0 ? NGPZ80_NMI : uint16_t(0xFF);
                z80_reference::ngpz80_set_bus(&REF_BUS);
                z80_reference::ngpz80_interrupt(&ref, vector);
                ngpz80_set_bus(&HOT_BUS);
                ngpz80_interrupt(&z, vector);
            } else if (kind < 7) {
                n = rng.below(2) ? 16 : int(1 + rng.below(80));
                z80_reference::ngpz80_set_bus(&REF_BUS);
                int got_ref = z80_reference::ngpz80_execute(&ref, n);
                ngpz80_set_bus(&HOT_BUS);
                ASSERT_EQ(ngpz80_execute(&z, n), got_ref) << where << ", n " << n;
            } else {
                int counts[40];
                NgpZ80Chunks chunks{};
                chunks.n = rng.below(2) ? 16 : int(1 + rng.below(60));
                chunks.max_chunks = int(1 + rng.below(40));
                chunks.limit = rng.below(2) ? int64_t(1 + rng.below(600)) : int64_t(1) << 40;
                chunks.write_from = uint16_t(rng.below(2) ? 0x1000 : rng.below(0x1000));
                chunks.counts = counts;
                ngpz80_set_bus(&HOT_BUS);
                int done = ngpz80_execute_chunks(&z, &chunks);
                z80_reference::ngpz80_set_bus(&REF_BUS);
                int64_t total = 0;
                int expect = 0;
                while (expect < chunks.max_chunks && total < chunks.limit) {
                    int count = z80_reference::ngpz80_execute(&ref, chunks.n);
                    ASSERT_LT(expect, done) << where << ": the batch stopped early";
                    ASSERT_EQ(counts[expect], count) << where << ", chunk " << expect;
                    total += count;
                    ++expect;
                }
                ASSERT_EQ(done, expect) << where;
                ASSERT_EQ(chunks.total, total) << where;
                ++chunked;
            }
            ASSERT_EQ(context_difference(z, ref), "") << where;
            ASSERT_EQ(hot_memory_difference(), "") << where;
        }
    }
    EXPECT_GT(chunked, 5000);
}

// Chunks back to back against ngpz80_execute called chunk by chunk on random programs: the
// plain side runs every store through its bus call (no plain memory), which notes a store into
// the watched range or to the stopping address; the batched side keeps its plain memory and
// stores from write_from on through the bus, which sets stop for the same stores. The chunks
// run, their counts, the context and the memory must match what the plain side shows after as
// many chunks, by its own stop rules.
uint16_t watch_low, watch_high, stop_address;
bool plain_noted;
NgpZ80Chunks* running = nullptr;
bool watched(uint16_t a) {
    return (a >= watch_low && a < watch_high) || a == stop_address;
}
void plain_write(uint16_t a, uint8_t v) {
    ref_memory[a] = v;
    if (watched(a)) plain_noted = true;
}
void batched_write(uint16_t a, uint8_t v) {
    new_memory[a] = v;
    if (watched(a) && running) running->stop = true;
}
const NgpZ80Bus PLAIN_BUS = {ref_read, plain_write, nullptr, 0};
const NgpZ80Bus BATCHED_BUS = {new_read, batched_write, new_memory, 0x1000};

TEST(NgpZ80, ChunksBackToBackMatchChunkByChunk) {
    Random rng{777};
    int stops[3] = {0, 0, 0}; // by a store, by the limit, by the chunk count
    for (int c = 0; c < 3000; ++c) {
        for (int a = 0; a < 0x10000; ++a)
            ref_memory[a] = new_memory[a] = uint8_t(rng.next());
        // Mostly stores of the program's own stack and a little code among the random bytes.
        NgpZ80Context z{};
        z.af = uint16_t(rng.next()), z.bc = uint16_t(rng.next()), z.de = uint16_t(rng.next());
        z.hl = uint16_t(rng.below(0x1000)), z.ix = uint16_t(rng.next());
        z.iy = uint16_t(rng.next());
        z.pc = uint16_t(rng.below(0x1000));
        z.sp = uint16_t(rng.below(0x1000));
        z.state = uint8_t(rng.next() & (NGPZ80_IM1 | NGPZ80_IM2 | NGPZ80_HALTED));
        z.reload = rng.next();
        z.down_counter = int32_t(rng.below(400)) - 50;
        z.pending_vector = 0xFFFF;
        switch (rng.below(4)) {
        case 0: watch_low = watch_high = 0; break; // nothing watched
        case 1: watch_low = 0, watch_high = 0x1000; break;
        default:
            watch_low = uint16_t(rng.below(0x1000));
            watch_high = uint16_t(watch_low + 1 + rng.below(64));
        }
        stop_address = rng.below(2) ? 0xC000 : uint16_t(0x1000 + rng.below(0xF000));
        NgpZ80Chunks chunks{};
        int counts[32];
        chunks.n = rng.below(4) ? 16 : int(1 + rng.below(40));
        chunks.max_chunks = int(1 + rng.below(24));
        chunks.limit = rng.below(3) ? int64_t(1 + rng.below(300)) : int64_t(1) << 40;
        if (c % 40 == 0) chunks.limit = -int64_t(c % 3); // 0 or below: one chunk
        chunks.write_from = watch_low < watch_high ? watch_low : 0x1000;
        chunks.counts = counts;
        NgpZ80Context plain = z;
        ngpz80_set_bus(&BATCHED_BUS);
        running = &chunks;
        int done = ngpz80_execute_chunks(&z, &chunks);
        running = nullptr;
        ngpz80_set_bus(&PLAIN_BUS);
        int64_t total = 0;
        int expect = 0;
        std::string where = "case " + std::to_string(c);
        for (;;) {
            plain_noted = false;
            int count = ngpz80_execute(&plain, chunks.n);
            ASSERT_LT(expect, done) << where << ": the batch stopped early";
            ASSERT_EQ(counts[expect], count) << where << ", chunk " << expect;
            ++expect;
            total += count;
            if (plain_noted || expect == chunks.max_chunks || total >= chunks.limit) {
                ++stops[plain_noted ? 0 : total >= chunks.limit ? 1 : 2];
                break;
            }
        }
        ASSERT_EQ(done, expect) << where;
        ASSERT_EQ(chunks.done, expect) << where;
        ASSERT_EQ(chunks.total, total) << where;
        ASSERT_EQ(context_difference(z, plain), "") << where;
        ASSERT_EQ(std::memcmp(new_memory, ref_memory, sizeof new_memory), 0) << where;
    }
    for (int why = 0; why < 3; ++why)
        EXPECT_GT(stops[why], 100) << "stop reason " << why;
}

// A loop of DD or FD prefixes before opcodes without HL costs no cycle at all: the slice still
// ends, and a whole memory of prefixes ends its chain.
TEST(NgpZ80, FreePrefixedLoopsEnd) {
    struct Row {
        const char* what;
        std::vector<uint8_t> code;
    } rows[] = {
        {"DD JP to itself", {0xDD, 0xC3, 0x00, 0x00}},
        {"FD NOP, DD JR back", {0xFD, 0x00, 0xDD, 0x18, 0xFB}},
        {"prefixes only", {}},
    };
    for (const Row& r : rows) {
        NgpZ80Context z = fresh();
        if (r.code.empty())
            std::memset(memory, 0xDD, sizeof memory);
        else
            std::memcpy(memory, r.code.data(), r.code.size());
        int32_t down = z.down_counter;
        EXPECT_EQ(ngpz80_execute(&z, 16), 0) << r.what;
        EXPECT_EQ(z.down_counter, down) << r.what;
        if (r.code.empty()) {
            EXPECT_EQ(ngpz80_execute(&z, 16), 0) << r.what << ": a second slice";
        }
    }
}

} // namespace
