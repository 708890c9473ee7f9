// The NES game database: line parsing, its limits, file loading and lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frontend/frontend.h"
#include "nes/cart.h"
#include "nes/db.h"

namespace {

// Hands the string's bytes to nes_db_parse by count, so text with an embedded '\0' is passed
// whole. The size is narrowed to uint32_t.
void parse(const std::string& text) {
    nes_db_parse(text.data(), uint32_t(text.size()));
}

class DbTest : public ::testing::Test {
  protected:
    // Parsing empty text leaves nes_db_count at zero. The table is global, so this keeps a record
    // from one test from being found in the next.
    void TearDown() override { parse(""); }
};

TEST_F(DbTest, FieldsOfOneLine) {
    // The fields, split on ';', are crc_a, prg_crc, name, flags6, flags7, two fields the parser
    // skips, and the region letters. The two CRCs are read as hex and the flags as decimal, so
    // "17" becomes 17 and "U" gives region 1.
    parse("0;1A2B3C4D;Some Game (U);17;0;x;y;U\n");
    ASSERT_EQ(nes_db_count, 1u);
    const NesDbEntry& e = nes_db[0];
    EXPECT_EQ(e.crc_a, 0u);
    EXPECT_EQ(e.prg_crc, 0x1A2B3C4Du);
    EXPECT_STREQ(e.name, "Some Game (U)");
    EXPECT_EQ(e.flags6, 17);
    EXPECT_EQ(e.flags7, 0);
    EXPECT_EQ(e.region, 1);
    // A second parse replaces the table rather than adding to it, and a last line without '\n'
    // still counts.
    parse("dead0001;abcdef12;n;300;64;;;E");
    ASSERT_EQ(nes_db_count, 1u);
    EXPECT_EQ(nes_db[0].crc_a, 0xDEAD0001u);
    EXPECT_EQ(nes_db[0].prg_crc, 0xABCDEF12u); // either case of digits
    // flags6 keeps only a byte: 300 & 0xFF is 44.
    EXPECT_EQ(nes_db[0].flags6, 300 & 0xFF);
    EXPECT_EQ(nes_db[0].flags7, 64);
    parse("123456789;0;n;0;0;;;J");
    // A ninth hex digit is dropped rather than shifting the others out: "123456789" reads as
    // 0x12345678.
    EXPECT_EQ(nes_db[0].crc_a, 0x12345678u); // at most eight digits
}

TEST_F(DbTest, Regions) {
    struct Case {
        const char* letters;
        uint8_t region;
    };
    // Only these exact spellings are checked. "E", "PD" and "Europe" give 2, a lone "P" gives 0,
    // and lower-case "j" gives 0, so the match is case-sensitive.
    const Case cases[] = {{"J", 1},      {"U", 1}, {"V", 1}, {"E", 2}, {"S", 2}, {"PD", 2},
                          {"Europe", 2}, {"P", 0}, {"A", 0}, {"", 0},  {"j", 0}};
    for (const Case& k : cases) {
        parse(std::string("1;2;n;0;0;a;b;") + k.letters);
        ASSERT_EQ(nes_db_count, 1u) << k.letters;
        EXPECT_EQ(nes_db[0].region, k.region) << k.letters;
    }
}

TEST_F(DbTest, LinesThatAddNoRecord) {
    // Each line fails a different check. The first three begin with ';', 'G' or a space, "1;2" has
    // no name field, and the next line stops after seven fields. Blank lines are skipped as well.
    parse(";1;n;0;0;a;b;U\n" // first character not hexadecimal
          "G1;2;n;0;0;a;b;U\n"
          " 1;2;n;0;0;a;b;U\n"
          "1;2\n"              // ends before the name
          "1;2;name;0;0;a;b\n" // fewer than eight fields
          "\n\n");
    EXPECT_EQ(nes_db_count, 0u);
}

TEST_F(DbTest, SeparatorsAndLongText) {
    std::string text = "1;A;one;0;0;a;b;U\r\n2;B;two;0;0;a;b;E";
    // The '\0' ends a line just as "\r\n" and "\n" do, so three records result. The third prg_crc
    // "C" reads as hex, 0xC.
    text.push_back('\0');
    text += "3;C;three;0;0;a;b;J";
    parse(text);
    ASSERT_EQ(nes_db_count, 3u);
    EXPECT_EQ(nes_db[2].prg_crc, 0xCu);

    // A name of 100 characters keeps 63.
    parse("1;2;" + std::string(100, 'n') + ";0;0;a;b;U");
    ASSERT_EQ(nes_db_count, 1u);
    EXPECT_EQ(std::string(nes_db[0].name), std::string(63, 'n'));

    // A line far longer than the line buffer is cut: its tail neither overflows nor becomes a line.
    std::string huge = "1;2;" + std::string(3000, 'x') + ";0;0;a;b;U;" + "5;6;tail;0;0;a;b;U";
    parse(huge + "\n7;8;next;0;0;a;b;U");
    ASSERT_EQ(nes_db_count, 1u);
    EXPECT_EQ(nes_db[0].prg_crc, 8u);
}

TEST_F(DbTest, ReadingStopsAtTheTableSize) {
    std::string text;
    for (int i = 1; i <= 1300; i++)
        text += std::to_string(i) + ";" + std::to_string(i) + ";n;0;0;a;b;U\n";
    parse(text);
    EXPECT_EQ(nes_db_count, NES_DB_MAX_ENTRIES);
    EXPECT_EQ(nes_db[NES_DB_MAX_ENTRIES - 1].prg_crc, 0x1200u);
}

TEST_F(DbTest, FindTakesTheFirstMatchAndNeverCrcZero) {
    // The record with prg_crc 0 exists, yet a cart whose CRC is 0 still gets nullptr. Two records
    // share 0x77, and the earlier one wins.
    parse("0;0;zero;1;0;a;b;U\n0;77;first;2;0;a;b;U\n0;77;second;3;0;a;b;U\n");
    NesCart cart{};
    cart.prg_crc = 0x77;
    const NesDbEntry* e = nes_db_find(&cart);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "first");
    cart.prg_crc = 0;
    EXPECT_EQ(nes_db_find(&cart), nullptr);
    cart.prg_crc = 0x78;
    EXPECT_EQ(nes_db_find(&cart), nullptr);
    EXPECT_EQ(nes_db_find(nullptr), nullptr);
}

TEST_F(DbTest, LoadReadsTheBaseFolderFile) {
    // The base folder is taken from the path given to fe_set_base_dir, here dir + "x". nes_db_load
    // then opens the name relative to that folder.
    std::string dir = std::string(HEXCART_BINARY_DIR) + "/";
    std::string name = "nes_db_test.dat";
    FILE* f = std::fopen((dir + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The "; comment" line is dropped because its first character is not hex, so only the CAFE
    // record is counted.
    std::fputs("; comment\n0;CAFE;file game;1;0;a;b;U\n", f);
    std::fclose(f);
    ASSERT_TRUE(fe_set_base_dir((dir + "x").c_str()));
    EXPECT_EQ(nes_db_load(name.c_str()), 1);
    ASSERT_EQ(nes_db_count, 1u);
    EXPECT_EQ(nes_db[0].prg_crc, 0xCAFEu);
    // A missing file empties the table.
    EXPECT_EQ(nes_db_load("no_such_database.dat"), 0);
    EXPECT_EQ(nes_db_count, 0u);
    std::remove((dir + name).c_str());
}

} // namespace
