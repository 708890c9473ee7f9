/*
 * Tests the frontend image loader, which takes a path to a plain file or a zip archive and returns
 * a system id chosen by extension, a heap buffer holding the image, and its size, and records a
 * game name and image path. Before each test, SetUp registers the extension table with drivers
 * that do nothing, so only the loader's own choices are under test. The archive tests build zips
 * with build_zip or zip_declaring and sometimes patch header fields in place. Damaged, oversized
 * or ambiguous archives must give id 0 and a null image. The last tests call the entry walk and
 * the pick callback directly.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <zlib.h>

#include "fe_test_support.h"
#include "support/zip_builder.h"

namespace {

// Registers the extensions of the registry's table with do-nothing operations.
void register_all_extensions() {
    // Several extensions share one id: ngc and npc both map to 11.
    const struct {
        int id;
        const char* ext;
    } rows[] = {{5, "sgb"},  {3, "gb"},   {4, "gbc"},  {12, "ngp"}, {11, "ngc"},
                {11, "npc"}, {9, "ws"},   {10, "wsc"}, {6, "pce"},  {7, "sgx"},
                {8, "toc"},  {14, "nes"}, {15, "sms"}, {16, "gg"}};
    for (const auto& r : rows)
        fe_register_driver(r.id, r.ext, load_ok, run_stop, close_nop, start_ok, nullptr, nullptr);
}

// The defaults are never what a load leaves behind: load always overwrites id, size and
// null_image, and bytes stays empty unless an image with a positive size came back.
struct Loaded {
    int id = -1;
    std::string bytes;
    int size = -1;
    bool null_image = true;
};

// Seeds every output with a value the loader must replace: the image pointer aims at the Loaded
// itself, size is -7 and the slot mask is all ones. A null image or a size of 0 in the result
// therefore proves the loader wrote it. The bytes are copied before fe_free_if, so no buffer
// outlives the call.
Loaded load(const std::string& path) {
    Loaded out;
    uint8_t* image = reinterpret_cast<uint8_t*>(&out); // must be overwritten
    int size = -7;
    uint32_t slots = 0xFFFFFFFF;
    out.id = fe_load_image(path.c_str(), &image, &size, &slots);
    out.size = size;
    out.null_image = image == nullptr;
    // An empty image (size 0 with a non-null buffer) leaves bytes empty.
    if (image && size > 0) out.bytes.assign(reinterpret_cast<char*>(image), size_t(size));
    fe_free_if(image);
    return out;
}

// Deterministic contents: byte i is (i*31 + seed) mod 256, so seed 1 gives 1, 32, 63, … Different
// seeds make different images, which shows when the wrong entry was loaded.
std::string pattern(int n, int seed) {
    std::string s(size_t(n), 0);
    for (int i = 0; i < n; i++)
        s[size_t(i)] = char((i * 31 + seed) & 0xFF);
    return s;
}

class ImageLoader : public ::testing::Test {
  protected:
    // A fresh temporary directory and a full registration come before every test.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        register_all_extensions();
    }
    TempDir dir;
    FrontendState state{"/tmp"};
};

} // namespace

// The game name is the file name without its last extension ("My.Game.gb" gives "My.Game"). The
// image path is the full path as given.
TEST_F(ImageLoader, PlainFile) {
    std::string rom = pattern(40000, 1);
    ASSERT_TRUE(write_file(dir.file("My.Game.gb"), rom));
    Loaded l = load(dir.file("My.Game.gb"));
    EXPECT_EQ(l.id, SYSTEM_GB);
    EXPECT_EQ(l.size, 40000);
    EXPECT_EQ(l.bytes, rom);
    EXPECT_STREQ(fe_game_name(), "My.Game");
    EXPECT_EQ(std::string(fe_image_path()), dir.file("My.Game.gb"));
}

// An empty file is not refused: the loader returns the id with size 0 and a non-null buffer.
TEST_F(ImageLoader, EmptyPlainFileGivesSizeZeroWithItsId) {
    ASSERT_TRUE(write_file(dir.file("empty.nes"), ""));
    uint8_t* image = nullptr;
    int size = -1;
    uint32_t slots = 0;
    EXPECT_EQ(fe_load_image(dir.file("empty.nes").c_str(), &image, &size, &slots), SYSTEM_NES);
    EXPECT_EQ(size, 0);
    EXPECT_NE(image, nullptr); // an empty buffer: the driver decides
    fe_free_if(image);
}

TEST_F(ImageLoader, RefusedPlainFiles) {
    // Missing file, unregistered extension, no extension, a folder, an over-long path.
    EXPECT_EQ(load(dir.file("missing.nes")).id, 0);
    EXPECT_TRUE(load(dir.file("missing.nes")).null_image);
    EXPECT_EQ(load(dir.file("missing.nes")).size, 0);
    ASSERT_TRUE(write_file(dir.file("notes.txt"), "x"));
    // Seeded with the fixture's address so that any write to the pointer shows.
    uint8_t* untouched = reinterpret_cast<uint8_t*>(this);
    int size = 1234;
    EXPECT_EQ(fe_load_image(dir.file("notes.txt").c_str(), &untouched, &size, nullptr), 0);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t*>(this)); // outputs untouched
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(fe_load_image("noext", &untouched, &size, nullptr), 0);
    // A folder is refused even though its name carries a registered extension.
    ASSERT_EQ(::mkdir(dir.file("folder.nes").c_str(), 0777), 0);
    Loaded f = load(dir.file("folder.nes"));
    EXPECT_EQ(f.id, 0);
    EXPECT_TRUE(f.null_image);
    // A name more than 2000 characters long.
    std::string longpath = dir.path() + "/" + std::string(2000, 'l') + ".nes";
    Loaded lp = load(longpath);
    EXPECT_EQ(lp.id, 0);
    EXPECT_TRUE(lp.null_image);
    uint32_t mask = 5;
    // A null image out-pointer is refused with id 0, yet the slot mask is still cleared to 0.
    EXPECT_EQ(fe_load_image(dir.file("empty.nes").c_str(), nullptr, &size, &mask), 0);
    EXPECT_EQ(mask, 0u);
}

// Of two known entries the later one, b.nes, is loaded. The game name and image path come from the
// archive, not from the entry.
TEST_F(ImageLoader, ZipLastKnownEntryWinsWithArchiveName) {
    std::string a = pattern(3000, 2), b = pattern(70000, 3);
    ASSERT_TRUE(build_zip(dir.file("Pack.v1.zip"), {{"a.gb", a}, {"b.nes", b}}));
    Loaded l = load(dir.file("Pack.v1.zip"));
    EXPECT_EQ(l.id, SYSTEM_NES);
    EXPECT_EQ(l.size, 70000);
    EXPECT_EQ(l.bytes, b);
    EXPECT_STREQ(fe_game_name(), "Pack.v1");
    EXPECT_EQ(std::string(fe_image_path()), dir.file("Pack.v1.zip"));
}

// The true flag marks game.sms as stored, not deflated. The unknown text entry and the folder
// entry are passed over.
TEST_F(ImageLoader, ZipStoredEntryAndUnknownEntries) {
    std::string g = pattern(20000, 4);
    ASSERT_TRUE(build_zip(dir.file("s.zip"),
                          {{"readme.txt", "hello"}, {"game.sms", g, true}, {"dir/", ""}}));
    Loaded l = load(dir.file("s.zip"));
    EXPECT_EQ(l.id, SYSTEM_SMS);
    EXPECT_EQ(l.bytes, g);
}

// Three known entries load the last of them. A fourth known entry makes the whole archive refused,
// with size 0 and a null image.
TEST_F(ImageLoader, ZipThreeKnownLoadTheThirdFourAreRefused) {
    std::vector<ZipSpecEntry> three = {{"1.gb", "one"}, {"2.gg", "two"}, {"3.ws", "three"}};
    ASSERT_TRUE(build_zip(dir.file("three.zip"), three));
    Loaded l = load(dir.file("three.zip"));
    EXPECT_EQ(l.id, SYSTEM_WS);
    EXPECT_EQ(l.bytes, "three");
    std::vector<ZipSpecEntry> four = three;
    four.push_back({"4.pce", "four"});
    ASSERT_TRUE(build_zip(dir.file("four.zip"), four));
    Loaded r = load(dir.file("four.zip"));
    EXPECT_EQ(r.id, 0);
    EXPECT_TRUE(r.null_image);
    EXPECT_EQ(r.size, 0);
}

TEST_F(ImageLoader, UnknownEntriesAreNeverOpened) {
    // Skipped entries cost no scratch: many of them beside three known ones still load. Were
    // they decompressed, the fourth opened entry would fail the walk.
    std::vector<ZipSpecEntry> entries;
    // Six unknown entries come before the three known ones; the last known entry, c.sgb, must win.
    for (int i = 0; i < 6; i++)
        entries.push_back({"notes" + std::to_string(i) + ".txt", "text"});
    entries.push_back({"a.gb", "A"});
    entries.push_back({"b.gb", "B"});
    entries.push_back({"c.sgb", "C"});
    ASSERT_TRUE(build_zip(dir.file("many.zip"), entries));
    Loaded l = load(dir.file("many.zip"));
    EXPECT_EQ(l.id, SYSTEM_SGB);
    EXPECT_EQ(l.bytes, "C");
}

// A .zip entry inside an archive counts as known: its id is SYSTEM_ZIP and its bytes come back as
// stored in the outer archive, not unpacked.
TEST_F(ImageLoader, NestedZipYieldsTwenty) {
    std::string inner_path = dir.file("inner.zip");
    ASSERT_TRUE(build_zip(inner_path, {{"x.nes", "NES"}}));
    std::string inner = read_file(inner_path);
    ASSERT_TRUE(build_zip(dir.file("outer.zip"), {{"x.nes", "NES"}, {"inner.zip", inner}}));
    Loaded l = load(dir.file("outer.zip"));
    EXPECT_EQ(l.id, SYSTEM_ZIP);
    EXPECT_EQ(l.bytes, inner);
    EXPECT_EQ(fe_find_driver(SYSTEM_ZIP), nullptr); // the main loop ends on it
}

// An archive with only unknown entries, or with no entries at all, is refused.
TEST_F(ImageLoader, ZipWithoutKnownEntry) {
    ASSERT_TRUE(build_zip(dir.file("docs.zip"), {{"a.txt", "a"}, {"b.doc", "b"}}));
    EXPECT_EQ(load(dir.file("docs.zip")).id, 0);
    ASSERT_TRUE(build_zip(dir.file("none.zip"), {}));
    EXPECT_EQ(load(dir.file("none.zip")).id, 0);
}

// Random bytes, an empty file, and a good archive cut at half, 10 bytes before its end, at 30
// bytes and at 1 byte are all refused with a null image.
TEST_F(ImageLoader, CorruptAndTruncatedArchivesAreRefused) {
    ASSERT_TRUE(write_file(dir.file("garbage.zip"), pattern(5000, 9)));
    EXPECT_EQ(load(dir.file("garbage.zip")).id, 0);
    ASSERT_TRUE(write_file(dir.file("empty.zip"), ""));
    EXPECT_EQ(load(dir.file("empty.zip")).id, 0);
    ASSERT_TRUE(build_zip(dir.file("good.zip"), {{"game.nes", pattern(50000, 5)}}));
    std::string good = read_file(dir.file("good.zip"));
    for (size_t cut : {good.size() / 2, good.size() - 10, size_t(30), size_t(1)}) {
        ASSERT_TRUE(write_file(dir.file("cut.zip"), good.substr(0, cut)));
        Loaded l = load(dir.file("cut.zip"));
        EXPECT_EQ(l.id, 0) << cut;
        EXPECT_TRUE(l.null_image);
    }
}

namespace {

// Writes v little-endian at offset at: 0x01020304 becomes the bytes 04 03 02 01.
void put_le32(std::string* z, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        (*z)[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
// Reads four bytes from the highest one down, shifting each in, which reverses put_le32.
uint32_t get_le32(const std::string& z, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = v << 8 | uint8_t(z[at + size_t(i)]);
    return v;
}

// Where the first entry's headers keep their fields: the local header at 0 and the first
// central-directory record.
struct EntryFields {
    // Offset of the first "PK\x01\x02" signature, or npos when the archive has none.
    size_t central;
    size_t data; // first byte of the entry's compressed data
    uint32_t compressed;
};
// The local header sits at offset 0 with fixed fields: compressed size at 18, name length at 26–27
// and extra length at 28–29. Data starts 30 bytes in plus those two lengths, so "game.nes" with no
// extra field gives data at 38.
EntryFields first_entry(const std::string& z) {
    EntryFields f{z.find(std::string("PK\x01\x02", 4)), 0, 0};
    const size_t name = uint8_t(z[26]) | size_t(uint8_t(z[27])) << 8;
    const size_t extra = uint8_t(z[28]) | size_t(uint8_t(z[29])) << 8;
    f.data = 30 + name + extra;
    f.compressed = get_le32(z, 18);
    return f;
}

} // namespace

// An entry whose data is damaged is refused with the whole archive, never run as zeros: a
// changed byte of its deflate stream, a stream cut short (its compressed size lowered in both
// headers), a wrong CRC-32 field; also when a good entry follows it.
TEST_F(ImageLoader, DamagedEntriesRefuseTheArchive) {
    const std::string data = pattern(50000, 5);
    ASSERT_TRUE(build_zip(dir.file("good.zip"), {{"game.nes", data}}));
    const std::string good = read_file(dir.file("good.zip"));
    // The same first entry followed by a good second one. The check below confirms that its data
    // starts at the same offset, so each damage hits the same bytes in both archives.
    ASSERT_TRUE(build_zip(dir.file("two.zip"), {{"game.nes", data}, {"next.gb", "gb"}}));
    const std::string two = read_file(dir.file("two.zip"));
    const EntryFields f = first_entry(good);
    ASSERT_NE(f.central, std::string::npos);
    // Over 100 bytes, so that half of the stream is still a real, non-trivial cut.
    ASSERT_GT(f.compressed, 100u);
    ASSERT_EQ(first_entry(two).data, f.data);

    using Damage = void (*)(std::string*, const EntryFields&);
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"one byte of the stream changed",
         [](std::string* z, const EntryFields& e) { (*z)[e.data + e.compressed / 2] ^= 0x5A; }},
        {"the stream cut short",
         [](std::string* z, const EntryFields& e) {
             // The compressed size lives at offset 18 of the local header and offset 20 of the
             // central record. Both are halved so that the headers agree and only the stream
             // itself is short.
             put_le32(z, 18, e.compressed / 2);
             put_le32(z, e.central + 20, e.compressed / 2);
         }},
        {"a wrong CRC-32",
         [](std::string* z, const EntryFields& e) {
             // The CRC-32 lives at offset 14 locally and offset 16 centrally. Its low bit is
             // flipped in both, so only checking the data against it can catch the change.
             const uint32_t crc = get_le32(*z, 14) ^ 1;
             put_le32(z, 14, crc);
             put_le32(z, e.central + 16, crc);
         }},
    };
    for (const auto& c : cases) {
        // Every damage is tried on both archives. In two.zip the good next.gb after the damaged
        // entry must not rescue the archive.
        for (const std::string* archive : {&good, &two}) {
            // Damage is applied to a copy, so good and two stay intact for the checks after the
            // loop.
            std::string z = *archive;
            c.damage(&z, first_entry(z));
            ASSERT_TRUE(write_file(dir.file("damaged.zip"), z));
            const Loaded l = load(dir.file("damaged.zip"));
            EXPECT_EQ(l.id, 0) << c.what;
            EXPECT_TRUE(l.null_image) << c.what;
        }
    }
    // The undamaged archives still load; two.zip gives its last known entry, next.gb.
    const Loaded l = load(dir.file("good.zip"));
    EXPECT_EQ(l.id, SYSTEM_NES);
    EXPECT_EQ(l.bytes, data);
    EXPECT_EQ(load(dir.file("two.zip")).id, SYSTEM_GB);
}

// The central directory of a big archive is read through a buffer; the rule on which entry is
// taken holds among 65,000 entries.
TEST_F(ImageLoader, ArchiveOfManyEntriesLoadsTheLastKnownOne) {
    // 65,000 empty stored .txt entries under n/, with a gb entry at index 100 and a nes entry at
    // 40,000. The nes entry must win, though 24,999 unknown entries follow it.
    std::vector<ZipSpecEntry> entries;
    entries.reserve(65000);
    for (int i = 0; i < 65000; i++)
        entries.push_back({"n/" + std::to_string(i) + ".txt", "", true});
    entries[100] = {"first.gb", "gb image", true};
    entries[40000] = {"last.nes", pattern(3000, 7), false};
    ASSERT_TRUE(build_zip(dir.file("many.zip"), entries));
    const Loaded l = load(dir.file("many.zip"));
    EXPECT_EQ(l.id, SYSTEM_NES);
    EXPECT_EQ(l.bytes, pattern(3000, 7));
    // after other bytes (a self-extracting archive): every seek lands past the buffered start
    ASSERT_TRUE(
        write_file(dir.file("after.zip"), pattern(200000, 3) + read_file(dir.file("many.zip"))));
    const Loaded after = load(dir.file("after.zip"));
    EXPECT_EQ(after.id, SYSTEM_NES);
    EXPECT_EQ(after.bytes, pattern(3000, 7));
}

TEST_F(ImageLoader, EntryDataStaysWithinDeclaredSize) {
    // A stored entry whose declared size (local and central headers) is lowered after building:
    // the load gives the declared size and nothing is written past the buffer.
    std::string data = pattern(1000, 6);
    ASSERT_TRUE(build_zip(dir.file("lie.zip"), {{"a.nes", data, true}}));
    std::string z = read_file(dir.file("lie.zip"));
    // Same little-endian writer as put_le32, working on z.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            z[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
    };
    ASSERT_EQ(z.compare(0, 4, "PK\x03\x04"), 0);
    size_t central = z.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    // Offset 22 of the local header and offset 24 of the central record hold the uncompressed
    // size. Both now say 600, while 1000 bytes stay stored.
    put32(22, 600);           // local header: uncompressed size
    put32(central + 24, 600); // central directory: uncompressed size
    // and the CRC-32 of those 600 bytes, so that the entry is whole
    const uint32_t crc =
        uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(data.data()), uInt(600)));
    put32(14, crc);
    put32(central + 16, crc);
    ASSERT_TRUE(write_file(dir.file("lie.zip"), z));
    Loaded l = load(dir.file("lie.zip"));
    EXPECT_EQ(l.id, SYSTEM_NES);
    EXPECT_EQ(l.size, 600);
    EXPECT_EQ(l.bytes, data.substr(0, 600));
}

// Archives whose one entry declares more than any image, or more than its data could hold: each
// is refused at once, before anything is allocated for it.
TEST_F(ImageLoader, DeclaredSizesBeyondTheLimitOrTheDataAreRefusedAtOnce) {
    struct Case {
        const char* what;
        const char* entry;
        std::string data;
        uint32_t declared;
        bool deflate;
    };
    const Case cases[] = {
        {"empty gb entry declaring 4 GB", "x.gb", "", 0xFFFFFFFF, false},
        {"empty sms entry declaring 4 GB", "x.sms", "", 0xFFFFFFFF, false},
        {"toc entry declaring 4 GB", "x.toc", "1 Data 0 2 0 0\n", 0xFFFFFFFF, true},
        {"small gb entry declaring 2 GB", "x.gb", pattern(100, 1), 0x7FFFFFFF, false},
        {"stored entry declaring more than it holds", "x.nes", pattern(16, 3), 1000, false},
        {"deflated entry declaring past any ratio", "x.sms", pattern(16, 4), 1 << 20, true},
    };
    // 106 bytes leave room for one 30-byte local header and one 46-byte central record, each with
    // the 4-byte name, plus the 22-byte end record. The crafted archive therefore holds no data at
    // all.
    EXPECT_EQ(zip_declaring("x.gb", "", 0xFFFFFFFF, false).size(), 106u);
    // ru_maxrss is the peak resident size, counted in kilobytes on Linux. The check after the loop
    // allows a growth of 16 MB.
    struct rusage before, after;
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &before), 0);
    for (const Case& c : cases) {
        const std::string path = dir.file("crafted.zip");
        ASSERT_TRUE(write_file(path, zip_declaring(c.entry, c.data, c.declared, c.deflate)));
        // Each refusal must come within one second.
        const auto start = std::chrono::steady_clock::now();
        const Loaded l = load(path);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(l.id, 0) << c.what;
        EXPECT_TRUE(l.null_image) << c.what;
        EXPECT_LT(took.count(), 1.0) << c.what;
        // the same entry declaring what it holds loads
        ASSERT_TRUE(
            write_file(path, zip_declaring(c.entry, c.data, uint32_t(c.data.size()), c.deflate)));
        const Loaded honest = load(path);
        EXPECT_EQ(honest.id, fe_id_from_extension(c.entry)) << c.what;
        EXPECT_EQ(honest.bytes, c.data) << c.what;
    }
    ASSERT_EQ(::getrusage(RUSAGE_SELF, &after), 0);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KB more memory in use";
}

// The largest image loads whole, from a plain file or an archive; one byte more is refused.
TEST_F(ImageLoader, ImagesAboveTheLimitAreRefused) {
    // One byte over the limit first, then the limit itself.
    for (int64_t size : {FE_IMAGE_MAX + 1, FE_IMAGE_MAX}) {
        const bool fits = size <= FE_IMAGE_MAX;
        const std::string plain = dir.file("big.gb");
        ASSERT_TRUE(write_file(plain, ""));
        // truncate grows the file sparsely to size bytes of zeros.
        ASSERT_EQ(::truncate(plain.c_str(), off_t(size)), 0); // sparse: zeros
        Loaded l = load(plain);
        EXPECT_EQ(l.id, fits ? SYSTEM_GB : 0) << size;
        EXPECT_EQ(l.size, fits ? int(size) : 0) << size;
        const std::string zip = dir.file("big.zip");
        ASSERT_TRUE(write_file(
            zip, zip_declaring("big.gb", std::string(size_t(size), '\0'), uint32_t(size), true)));
        l = load(zip);
        EXPECT_EQ(l.id, fits ? SYSTEM_GB : 0) << size;
        EXPECT_EQ(l.size, fits ? int(size) : 0) << size;
    }
}

namespace {

// offered collects the entry names in order. stop_at is the count of names at which to stop, and
// -1 never stops. data_calls counts callbacks for data.
struct Walk {
    std::vector<std::string> offered;
    int stop_at = -1;
    int data_calls = 0;
};

// In the entry phase, records the name (data read as a C string) and skips the entry, or stops
// once stop_at names have been seen. Any other phase counts one data call and asks to take it.
int record(int phase, int, int, const uint8_t* data, int, void* user) {
    Walk* w = static_cast<Walk*>(user);
    if (phase == ZIP_PHASE_ENTRY) {
        w->offered.push_back(reinterpret_cast<const char*>(data));
        if (int(w->offered.size()) == w->stop_at) return ZIP_STOP;
        return ZIP_SKIP;
    }
    w->data_calls++;
    return ZIP_TAKE;
}

} // namespace

TEST_F(ImageLoader, WalkFolderTestAndResults) {
    fe_zip_set_callback(nullptr);
    Walk w;
    // No callback set gives -1 before any file is opened. With a callback, the archive still
    // missing here gives -2.
    EXPECT_EQ(fe_zip_for_each_entry(dir.file("x.zip").c_str(), &w), -1);
    fe_zip_set_callback(record);
    EXPECT_EQ(fe_zip_for_each_entry(dir.file("x.zip").c_str(), &w), -2);
    // A name ending in a backslash is a folder, unless the byte before is a Shift-JIS lead byte.
    const std::string sjis = std::string("game\x83\\", 6);
    ASSERT_TRUE(build_zip(dir.file("x.zip"),
                          {{"folder\\", ""}, {sjis, "s"}, {"slash/", ""}, {"a.nes", "a"}}));
    // A finished walk returns 1, and a walk stopped by the callback returns 0.
    EXPECT_EQ(fe_zip_for_each_entry(dir.file("x.zip").c_str(), &w), 1);
    ASSERT_EQ(w.offered.size(), 3u);
    EXPECT_EQ(w.offered[0], sjis);
    EXPECT_EQ(w.offered[1], "slash/");
    EXPECT_EQ(w.offered[2], "a.nes");
    EXPECT_EQ(w.data_calls, 0); // skipped entries are never read
    Walk stop;
    stop.stop_at = 2;
    // The walk stops at the second name, so a.nes is never offered.
    EXPECT_EQ(fe_zip_for_each_entry(dir.file("x.zip").c_str(), &stop), 0);
    EXPECT_EQ(stop.offered.size(), 2u);
}

TEST_F(ImageLoader, PickCallbackPhases) {
    ZipPick pick = {};
    const uint8_t chunk[4] = {1, 2, 3, 4};
    // Data before any taken entry has no buffer to fill and stops the walk.
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_DATA, 4, 0, chunk, 4, &pick), ZIP_STOP); // no buffer
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_ENTRY, 4, 0, reinterpret_cast<const uint8_t*>("x.txt"), 0,
                                &pick),
              ZIP_SKIP);
    // The extension is matched without regard to case. A taken entry records its declared size, id
    // and name in pick.
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_ENTRY, 6, 0, reinterpret_cast<const uint8_t*>("x.GB"), 0,
                                &pick),
              ZIP_TAKE);
    EXPECT_EQ(pick.size, 6);
    EXPECT_EQ(pick.id, SYSTEM_GB);
    EXPECT_STREQ(pick.name, "x.GB");
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_DATA, 6, 0, chunk, 4, &pick), ZIP_TAKE);
    // At offset 4 only 2 of the 4 bytes fit in the declared 6. Those are kept, and the rest of the
    // entry is skipped.
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_DATA, 6, 4, chunk, 4, &pick), ZIP_SKIP); // cut at 6
    const uint8_t want[6] = {1, 2, 3, 4, 1, 2};
    EXPECT_EQ(fe_memcmp(pick.data, want, 6), 0);
    // Data past the declared size is skipped and writes nothing.
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_DATA, 6, 9, chunk, 4, &pick), ZIP_SKIP);
    // A second known entry replaces the first (whose buffer is released).
    EXPECT_EQ(fe_zip_pick_entry(ZIP_PHASE_ENTRY, 2, 0, reinterpret_cast<const uint8_t*>("y.nes"), 0,
                                &pick),
              ZIP_TAKE);
    EXPECT_EQ(pick.id, SYSTEM_NES);
    EXPECT_EQ(pick.size, 2);
    // An unknown phase stops the walk. The last buffer still belongs to pick and is released here.
    EXPECT_EQ(fe_zip_pick_entry(7, 0, 0, nullptr, 0, &pick), ZIP_STOP);
    fe_free_if(pick.data);
}
