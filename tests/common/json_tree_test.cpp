/*
 * Checks a JSON tree from construction to text and back. Nodes are made singly and attached to an
 * object or array, after which deleting the root is enough for the whole tree. Writing has a
 * compact and an indented form, parsing refuses malformed text, and json_check verifies the links
 * between nodes. The expected strings are exact, so member order, spacing and number format are
 * all fixed here.
 */
#include "json_tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

// The caller owns the string from json_stringify and must release it with free, so it is copied
// first. A null space selects the compact form, otherwise the text is repeated once per nesting
// level.
std::string text(const JsonNode* node, const char* space) {
    char* s = json_stringify(node, space);
    std::string out = s;
    free(s);
    return out;
}

TEST(JsonTree, MetadataDocumentBothForms) {
    JsonNode* root = json_mkobject();
    json_append_member(root, "FormatVersion", json_mkstring("0"));
    json_append_member(root, "Name", json_mkstring("x"));
    EXPECT_EQ(text(root, "   "), "{\n   \"FormatVersion\": \"0\",\n   \"Name\": \"x\"\n}");
    EXPECT_EQ(text(root, nullptr), "{\"FormatVersion\":\"0\",\"Name\":\"x\"}");
    json_delete_(root);
}

TEST(JsonTree, NestingAndEmptyContainers) {
    JsonNode* root = json_mkobject();
    json_append_member(root, "e", json_mkobject());
    // Once appended, the array belongs to root and needs no delete of its own, while arr stays
    // usable for lookups. The prepend puts true ahead of 1 and null, although it is added last.
    JsonNode* arr = json_mkarray();
    json_append_element(arr, json_mknumber(1));
    json_append_element(arr, json_mknull());
    json_prepend_element(arr, json_mkbool(true));
    json_append_member(root, "a", arr);
    json_prepend_member(root, "first", json_mkbool(false));
    EXPECT_EQ(text(root, nullptr), "{\"first\":false,\"e\":{},\"a\":[true,1,null]}");
    EXPECT_EQ(text(root, "  "),
              "{\n  \"first\": false,\n  \"e\": {},\n  \"a\": [\n    true,\n    1,\n    null\n  ]\n}");
    EXPECT_EQ(text(json_find_member(root, "e"), "  "), "{}");
    EXPECT_EQ(json_find_element(arr, 2)->tag, JSON_NULL);
    EXPECT_EQ(json_find_element(arr, 3), nullptr);
    EXPECT_EQ(json_first_child(root)->tag, JSON_BOOL);
    EXPECT_EQ(json_first_child(json_find_element(arr, 0)), nullptr);
    char err[256] = "";
    EXPECT_TRUE(json_check(root, err)) << err;
    json_delete_(json_find_member(root, "e"));  // a deleted member leaves its object
    EXPECT_EQ(text(root, nullptr), "{\"first\":false,\"a\":[true,1,null]}");
    json_delete_(root);
}

TEST(JsonTree, StringEscapes) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"a\tb\x1F\"", "\"a\\tb\\u001F\\\"\""},
        {"\\/\b\f\n\r", "\"\\\\/\\b\\f\\n\\r\""},
        {"\x01\x7F", "\"\\u0001\x7F\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"", "\"\""},
    };
    for (const Case& c : cases) {
        JsonNode* s = json_mkstring(c.in.c_str());
        EXPECT_EQ(text(s, nullptr), c.out) << c.in;
        char* enc = json_encode_string(c.in.c_str());
        EXPECT_EQ(std::string(enc), c.out);
        free(enc);
        json_delete_(s);
    }
}

TEST(JsonTree, NumberFormat) {
    // Numbers are written with up to 16 significant digits, so 123456789012345678 is rounded to
    // 1.234567890123457e+17. JSON has no NaN or infinity, so both become null.
    struct Case {
        double v;
        const char* out;
    } cases[] = {{0.1, "0.1"},
                 {1e300, "1e+300"},
                 {123456789012345678.0, "1.234567890123457e+17"},
                 {-2, "-2"},
                 {NAN, "null"},
                 {INFINITY, "null"}};
    for (const Case& c : cases) {
        JsonNode* n = json_mknumber(c.v);
        EXPECT_EQ(text(n, nullptr), c.out);
        json_delete_(n);
    }
}

TEST(JsonTree, DecodeAcceptsAndRejects) {
    const char* good[] = {" {\"a\" : [1, -0.5e+2, true, false, null, \"x\\u00e9\\ud83d\\ude00\"]} ",
                          "[]", "\"\\/\"", "0", "{\"k\":{},\"k\":1}"};
    for (const char* g : good) EXPECT_TRUE(json_validate(g)) << g;
    // Besides broken syntax this covers strings: an escaped zero, either half of a surrogate pair
    // alone, a raw tab, an overlong UTF-8 form and a surrogate encoded directly in UTF-8.
    const char* bad[] = {"", "[1,]", "{\"a\" 1}", "01", "1.", "-", "[1] x", "\"\\u0000\"", "\"\\ud800\"",
                         "\"\\udc00\"", "\"a\tb\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "True", "nul", "[\"x\""};
    for (const char* b : bad) EXPECT_FALSE(json_validate(b)) << b;

    JsonNode* doc = json_decode("{\"s\":\"x\\u00e9\\ud83d\\ude00\",\"n\":[2.5]}");
    ASSERT_NE(doc, nullptr);
    // The two escapes form one character: 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, which is F0 9F
    // 98 80 in UTF-8.
    EXPECT_STREQ(json_find_member(doc, "s")->string_, "x\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_DOUBLE_EQ(json_find_element(json_find_member(doc, "n"), 0)->number_, 2.5);
    EXPECT_EQ(text(doc, nullptr), "{\"s\":\"x\xC3\xA9\xF0\x9F\x98\x80\",\"n\":[2.5]}");
    json_delete_(doc);
}

TEST(JsonTree, CheckFindsBrokenLinks) {
    JsonNode* arr = json_mkarray();
    JsonNode* a = json_mknumber(1);
    JsonNode* b = json_mknumber(2);
    json_append_element(arr, a);
    json_append_element(arr, b);
    char err[256] = "";
    EXPECT_TRUE(json_check(arr, err));
    // Each fault is made alone and undone before the next, so each failure has a single cause. The
    // tree must be whole again before json_delete_, and the key must be null because "k" is a
    // literal, not heap memory.
    b->prev = nullptr;
    EXPECT_FALSE(json_check(arr, err));
    EXPECT_STRNE(err, "");
    b->prev = a;
    b->key = const_cast<char*>("k");
    EXPECT_FALSE(json_check(arr, err));
    b->key = nullptr;
    json_delete_(arr);
}

TEST(JsonTreeDeath, AppendToWrongKindStops) {
    // The threadsafe style runs the test program afresh for the dying statement instead of only
    // forking. The last argument is matched against what that process writes to stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            JsonNode* s = json_mkstring("x");
            json_append_element(s, json_mknull());
        },
        "assertion");
}

}  // namespace
