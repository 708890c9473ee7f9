// The JSON tree reader and the gzip file reader that the CPU reference-case tests share.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/json_cases.h"

namespace {

// One object holds every value kind, with "a" given twice; the field count of 8 shows both copies
// are kept as separate fields, and lookup by name returns the first.
TEST(JsonParse, ReadsEveryKindOfValueIntoATree) {
    JsonValue v;
    ASSERT_TRUE(json_parse(" {\"a\": [1, -2.5, 1e3], \"s\": \"x\\\"\\\\\\n\\u00e9\", \"t\": true,"
                           " \"f\": false, \"n\": null, \"o\": {}, \"e\": [], \"a\": 7}\n",
                           &v));
    ASSERT_EQ(v.kind, JsonValue::OBJECT);
    EXPECT_EQ(v.fields.size(), 8u);
    const JsonValue& a = v["a"]; // the first of two members named alike
    ASSERT_EQ(a.kind, JsonValue::ARRAY);
    ASSERT_EQ(a.items.size(), 3u);
    EXPECT_EQ(a[0].as_int(), 1);
    EXPECT_EQ(a[1].number, -2.5);
    // The exponent form 1e3 is accepted and as_int turns it into the whole number 1000.
    EXPECT_EQ(a[2].as_int(), 1000);
    EXPECT_EQ(v["s"].text, "x\"\\\n\xC3\xA9");
    EXPECT_EQ(v["t"].kind, JsonValue::BOOL);
    // Booleans read through as_int as 1 for true and 0 for false.
    EXPECT_EQ(v["t"].as_int(), 1);
    EXPECT_EQ(v["f"].as_int(), 0);
    EXPECT_EQ(v["n"].kind, JsonValue::NUL);
    EXPECT_EQ(v["o"].kind, JsonValue::OBJECT);
    EXPECT_EQ(v["e"].kind, JsonValue::ARRAY);
    // What is absent reads as null, never out of bounds.
    EXPECT_EQ(v.find("missing"), nullptr);
    EXPECT_EQ(v["missing"].kind, JsonValue::NUL);
    EXPECT_EQ(a[3].kind, JsonValue::NUL);
    // A lookup on a missing member gives a null value, so a chain of further lookups stays null at
    // every step.
    EXPECT_EQ(v["missing"]["deeper"][0].kind, JsonValue::NUL);
}

TEST(JsonParse, RefusesMalformedText) {
    const char* const bad[] = {
        "",       "   ",   "[1,",    "[1 2]",   "{\"a\" 1}",  "{\"a\":}",
        "{1: 2}", "[1,]",  "\"open", "\"end\\", "\"\\u12\"",  "\"\\u12zz\"",
        "tru",    "nul",   "+1",     ".5",      "nan",        "inf",
        "1e999",  "[1] x", "{} {}",  "[\"a\"",  "{\"a\":1,}", "]",
    };
    for (const char* text : bad) {
        JsonValue v;
        EXPECT_FALSE(json_parse(text, &v)) << "'" << text << "'";
    }
}

TEST(JsonParse, NestingIsBounded) {
    auto nested = [](int depth) {
        // Wraps a single 0 in depth brackets on each side, so depth counts the containers around
        // the innermost value.
        return std::string(size_t(depth), '[') + "0" + std::string(size_t(depth), ']');
    };
    JsonValue v;
    EXPECT_TRUE(json_parse(nested(JSON_MAX_DEPTH), &v));
    EXPECT_FALSE(json_parse(nested(JSON_MAX_DEPTH + 1), &v));
    // Far deeper than any stack allows unbounded: refused, not a crash.
    EXPECT_FALSE(json_parse(std::string(1 << 20, '['), &v));
    EXPECT_FALSE(json_parse(std::string(1 << 20, '{'), &v));
}

TEST(JsonParse, NumbersConvertOnlyWithinRange) {
    JsonValue v;
    ASSERT_TRUE(json_parse("[-1, 0, 4294967295, 4294967296, 2.9, null, \"7\", 1e300, -1e300]", &v));
    const struct {
        size_t at;
        bool ok, ok_with_null;
        uint32_t value;
    } rows[] = {
        {0, false, false, 0}, {1, true, true, 0}, {2, true, true, 0xFFFFFFFF},
        {3, false, false, 0}, {4, true, true, 2}, {5, false, true, 0},
        {6, false, false, 0},
    };
    for (const auto& r : rows) {
        // got starts at 12345, so a success must overwrite it; the null row with nulls allowed
        // expects 0, showing that null is written as zero.
        uint32_t got = 12345;
        EXPECT_EQ(json_uint(v[r.at], &got), r.ok) << r.at;
        if (r.ok) {
            EXPECT_EQ(got, r.value) << r.at;
        }
        EXPECT_EQ(json_uint(v[r.at], &got, true), r.ok_with_null) << r.at;
        if (r.ok_with_null) {
            EXPECT_EQ(got, r.value) << r.at;
        }
    }
    // Numbers beyond the 64-bit range saturate: 1e300 reads as INT64_MAX and -1e300 as INT64_MIN.
    EXPECT_EQ(v[7].as_int(), INT64_MAX);
    EXPECT_EQ(v[8].as_int(), INT64_MIN);

    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    ASSERT_TRUE(json_parse("[[1, 2], [3, 4]]", &v));
    EXPECT_TRUE(json_pairs(v, &pairs));
    EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 2}, {3, 4}}));
    // Each text parses, so a refusal comes from json_pairs: three items, one item, a negative
    // member, a flat array and an object are all rejected.
    for (const char* bad : {"[[1, 2, 3]]", "[[1]]", "[[1, -2]]", "[1, 2]", "{}"}) {
        ASSERT_TRUE(json_parse(bad, &v)) << bad;
        EXPECT_FALSE(json_pairs(v, &pairs)) << bad;
    }
}

TEST(ReadGzipFile, ReadsAWholeFileAndRefusesWhatCannotBeRead) {
    const std::string dir = testing::TempDir();
    const std::string packed = dir + "/json_cases_test.json.gz";
    // 200000 repeated bytes compress to far less than the 4096 bytes read back below.
    std::string text(200000, 'x'); // more than one read's worth
    text += "[1]";
    gzFile out = gzopen(packed.c_str(), "wb");
    ASSERT_TRUE(out);
    ASSERT_EQ(gzwrite(out, text.data(), unsigned(text.size())), int(text.size()));
    ASSERT_EQ(gzclose(out), Z_OK);

    // The output starts non-empty so the test shows a read replaces the text instead of appending
    // to it.
    std::string got = "left over";
    ASSERT_TRUE(read_gzip_file(packed, &got));
    EXPECT_EQ(got, text);

    EXPECT_FALSE(read_gzip_file(dir + "/json_cases_test.absent.gz", &got));

    // A gzip file cut short is damaged, not a shorter text.
    std::FILE* f = std::fopen(packed.c_str(), "rb");
    ASSERT_TRUE(f);
    std::string bytes(4096, '\0');
    bytes.resize(std::fread(&bytes[0], 1, bytes.size(), f));
    std::fclose(f);
    ASSERT_GT(bytes.size(), 40u);
    const std::string cut = dir + "/json_cases_test.cut.gz";
    f = std::fopen(cut.c_str(), "wb");
    ASSERT_TRUE(f);
    // Keeps only the first half of the compressed bytes, cutting the stream and its trailer.
    std::fwrite(bytes.data(), 1, bytes.size() / 2, f);
    std::fclose(f);
    EXPECT_FALSE(read_gzip_file(cut, &got));
    std::remove(packed.c_str());
    std::remove(cut.c_str());
}

} // namespace
