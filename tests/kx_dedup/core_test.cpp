// Request-body writer, encodings, number parsing and the finish reply reader.
#include "core_utils.hpp"
#include "restore.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kxd;

TEST(NaiveJson, BuildsEntriesInOrderWithEscapes) {
    // The opening and the closing part each bring their own space, so an object without entries
    // has two.
    EXPECT_EQ(NaiveJson().build(), "{  }");
    // put_non_empty with an empty value drops the whole entry, key and comma included.
    EXPECT_EQ(NaiveJson().put("id", "obj").put_non_empty("comp", "").put_non_empty("encr", "").put_bool("overwrite", true).build(),
              "{ \"id\":\"obj\", \"overwrite\":true }");
    EXPECT_EQ(NaiveJson().put("id", "o").put_non_empty("comp", "fast").put_i32("n", -7).put_bool("b", false).build(),
              "{ \"id\":\"o\", \"comp\":\"fast\", \"n\":-7, \"b\":false }");
    EXPECT_EQ(NaiveJson().put("k\"\\", "a\nb\tc\r\b\f\x01\xc3\xa9").build(),
              "{ \"k\\\"\\\\\":\"a\\nb\\tc\\r\\b\\f\\u0001\xc3\xa9\" }");
}

TEST(PercentCoding, EncodesAllButLettersAndDigits) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a b/c", "a%20b%2Fc"}, {"AZaz09", "AZaz09"}, {"-._~", "%2D%2E%5F%7E"}, {"\xc3\xa9", "%C3%A9"}, {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// A percent sign without two hex digits behind it stays as it is instead of being an error, and a
// plus sign is not turned into a space. Hex digits may have either case.
TEST(PercentCoding, DecodesOnlyWellFormedEscapes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"%41", "A"}, {"%4a%4A", "JJ"}, {"a%20b%2Fc", "a b/c"}, {"%4", "%4"}, {"%zz1", "%zz1"}, {"a+b", "a+b"}, {"%", "%"},
        {"100%", "100%"},
    };
    for (auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

TEST(BigEndian, WritersPutMostSignificantByteFirst) {
    std::uint8_t b[8] = {};
    core_utils::put_u16(b, 1);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[1], 0x01);
    // All four bytes differ, so any wrong order would show.
    core_utils::put_u32(b, 0x01020304);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    core_utils::put_u64(b, 0x0102030405060708ULL);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// One sign at most, then digits up to the end. Spaces or a newline on either side, a sign alone
// and a value past the type's limit are refused, not trimmed or clamped.
TEST(ParseNumbers, WholeTextMustBeASignedDecimal) {
    struct Case {
        const char* in;
        bool ok;
        std::int32_t v;
    } cases[] = {
        {"+42", true, 42}, {"-1", true, -1}, {"0", true, 0}, {"2147483647", true, 2147483647},
        {" 42", false, 0}, {"42\n", false, 0}, {"", false, 0}, {"2147483648", false, 0}, {"4x", false, 0},
        {"+", false, 0}, {"-", false, 0}, {"+-1", false, 0},
    };
    for (auto& c : cases) {
        auto r = parse_i32(c.in);
        EXPECT_EQ(r.ok(), c.ok) << c.in;
        // A failed parse holds no number, so the value is read only when the parse succeeded.
        if (c.ok && r.ok()) {
            EXPECT_EQ(r.value(), c.v);
        }
    }
    EXPECT_EQ(parse_i64("9223372036854775807").value(), INT64_MAX);
    // One above the largest 64-bit value, so it must fail and not wrap round.
    EXPECT_FALSE(parse_i64("9223372036854775808").ok());
}

// The header may come as an object, with its fields in any order, unknown ones skipped and white
// space around it, or as an array.
TEST(ObjectHeaderReader, AcceptsObjectsAndArraysAndRejectsBadFields) {
    auto h = read_object_header(
        " {\"legacy\":true,\"extra\":[1,{}],\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":300,"
        "\"dedupSize\":100,\"linkedSize\":200}\n");
    ASSERT_TRUE(h.ok()) << h.error();
    EXPECT_EQ(h.value().id, "o");
    EXPECT_EQ(h.value().objectSize, 300);
    EXPECT_EQ(h.value().dedupSize, 100);
    EXPECT_EQ(h.value().linkedSize, 200);
    EXPECT_TRUE(h.value().legacy);

    // In the array form the place decides: id, created, updated, objectSize, dedupSize,
    // linkedSize, legacy.
    auto a = read_object_header("[\"x\",1,2,3,4,5,false]");
    ASSERT_TRUE(a.ok()) << a.error();
    EXPECT_EQ(a.value().id, "x");
    EXPECT_EQ(a.value().linkedSize, 5);

    // Each text breaks one rule. A field is missing or given twice, a size is not a plain integer
    // in range (1e3 is refused although it equals 1000), a type is wrong, text follows the object,
    // the array is one entry short, or there is no header at all.
    const char* bad[] = {
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":3,\"dedupSize\":4,\"linkedSize\":5}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":3.5,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":false}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":1e3,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":false}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":null,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":false}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":99999999999999999999,\"dedupSize\":4,\"linkedSize\":5,"
        "\"legacy\":false}",
        "{\"id\":\"o\",\"id\":\"p\",\"created\":1,\"updated\":2,\"objectSize\":3,\"dedupSize\":4,\"linkedSize\":5,"
        "\"legacy\":false}",
        "{\"id\":7,\"created\":1,\"updated\":2,\"objectSize\":3,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":false}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":3,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":0}",
        "{\"id\":\"o\",\"created\":1,\"updated\":2,\"objectSize\":3,\"dedupSize\":4,\"linkedSize\":5,\"legacy\":false} x",
        "[\"x\",1,2,3,4,5]",
        "",
        "42",
    };
    for (const char* b : bad) EXPECT_FALSE(read_object_header(b).ok()) << b;
}

TEST(KeyValueRecord, ReadsKeyAndValue) {
    auto kv = KeyValue::from_json("{\"key\":\"INFO\",\"value\":\"a%20b\",\"x\":1}");
    ASSERT_TRUE(kv.ok()) << kv.error();
    EXPECT_EQ(kv.value().key, "INFO");
    // The value is handed on still percent-encoded; decoding is a separate step.
    EXPECT_EQ(kv.value().value, "a%20b");
    // Both fields are required and the key must be a string, while the unknown x above is ignored.
    EXPECT_FALSE(KeyValue::from_json("{\"key\":\"INFO\"}").ok());
    EXPECT_FALSE(KeyValue::from_json("[1]").ok());
    EXPECT_FALSE(KeyValue::from_json("{\"key\":1,\"value\":\"v\"}").ok());
}

TEST(HexAndUtf8, Basics) {
    std::uint8_t b[] = {0x0a, 0xff};
    // Two lower-case digits for each byte, so 0x0a keeps its leading zero.
    EXPECT_EQ(to_hex_string(b), "0aff");
    // Characters of one, two, three and four bytes.
    EXPECT_TRUE(is_utf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_utf8("\xff"));
    // A lead byte whose second byte is missing at the end of the text.
    EXPECT_FALSE(is_utf8("\xc3"));
    EXPECT_FALSE(is_utf8("\xed\xa0\x80"));  // surrogate
    EXPECT_FALSE(is_utf8("\xc0\xaf"));      // overlong
}

}  // namespace
