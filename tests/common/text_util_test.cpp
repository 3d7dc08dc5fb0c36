#include "common/text_util.hpp"

#include "common/error_text.hpp"
#include "kx_test_env.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(TextUtil, SplitFieldsKeepsEmptyFields) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {"a::b", {"a", "", "b"}},
        {":a:", {"", "a", ""}},
        {"SVS1:info:mtf:1:LABEL", {"SVS1", "info", "mtf", "1", "LABEL"}},
    };
    for (const Case& c : cases) EXPECT_EQ(kx::split_fields(c.text, ':'), c.want) << c.text;
}

TEST(TextUtil, GlobalVariablesAsStrings) {
    kxtest::ConfigTree t;
    kx::glbv_put("gv_text", "READY");
    EXPECT_EQ(kxtest::read_file(t.glbv_dir + "gv_text.kgv"), "READY");
    EXPECT_EQ(kx::glbv_get("gv_text"), "READY");
    EXPECT_EQ(kx::glbv_get("gv_missing").substr(0, 2), "??");
    EXPECT_EQ(kx::glbv_get_or_empty("gv_missing"), "");
    // A write that fails answers into the value's buffer: a short value must not
    // make that buffer overflow.
    std::filesystem::create_directories(t.glbv_dir + "gv_blocked.kgv");
    kx::glbv_put("gv_blocked", "READY");
    EXPECT_EQ(kx::glbv_get_or_empty("gv_blocked"), "");
}

TEST(TextUtil, LocalTimeTextInTheProcessTimeZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(kx::local_time_text(0), "1970-01-01 00:00:00");
    EXPECT_EQ(kx::local_time_text(1765800000), "2025-12-15 12:00:00");
    char small[8] = "keep";
    ASSERT_TRUE(kx::local_time_text(0, small, sizeof small));
    EXPECT_STREQ(small, "1970-01");  // cut to the buffer, never past it
    if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(TextUtil, ErrnoTextAddsContext) {
    EXPECT_EQ(kx::errno_text(ENOENT), "No such file or directory");
    EXPECT_EQ(kx::errno_text(EACCES, "open /x"), "open /x: Permission denied");
}

// The keys of a URL never show, however the scheme is written or encoded; text around
// them, and URLs without keys, stay as they are.
TEST(TextUtil, UrlCredentialsAreMasked) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"VI://AK1:SK1@h:1:2/s", "VI://******:******@h:1:2/s"},
        {"vi://AK1:SK1@h", "vi://******:******@h"},
        {"Vi:/AK1:SK1@h", "Vi:/******:******@h"},
        {"x http://user:pa/ss@host:80/p y", "x http://******:******@host:80/p y"},
        {"vi+VI%3A%2F%2FAK1%3ASK1%40h%3A1+", "vi+VI%3A%2F%2F******:******%40h%3A1+"},
        {"vi+vi%3a%2f%2fAK1%3aSK1%40h+", "vi+vi%3a%2f%2f******:******%40h+"},
        {"nq8://TOKEN@h", "nq8://******@h"},
        {"a VI://AK1:SK1@h b NQ8://u:p@g", "a VI://******:******@h b NQ8://******:******@g"},
        {"http://127.0.0.1:8080/api/backup", "http://127.0.0.1:8080/api/backup"},
        {"VMQ:DS@disk1 XX20240101@host", "VMQ:DS@disk1 XX20240101@host"},
        {"\"VI://\" stands before the first '+'", "\"VI://\" stands before the first '+'"},
        {"VI://******:******@h", "VI://******:******@h"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(kx::mask_url_credentials(c.in), c.out) << c.in;
}

TEST(ErrorText, SetAndAppendStayInsideTheBuffer) {
    char buf[8] = "";
    kx::ErrorText e(buf, sizeof buf);
    e.set("%s %d", "abc", 12);
    EXPECT_STREQ(buf, "abc 12");
    e.append("345");
    EXPECT_STREQ(buf, "abc 123");  // 7 characters and the end mark
    e.set("%s", "0123456789");
    EXPECT_STREQ(buf, "0123456");
    e.append("x");
    EXPECT_STREQ(buf, "0123456");
    kx::ErrorText none(nullptr, 0);
    none.set("%d", 1);
    none.append("y");  // nothing to write into, nothing happens
}

TEST(ErrorText, ReasonsAreJoinedByOneBlankAndNotRepeated) {
    struct Row {
        const char* before;
        const char* reason;
        const char* after;
    } rows[] = {
        {"", "Cancelled", "Cancelled"},
        {"Write failed", "Pending", "Write failed Pending"},
        {"OSCLT_ERR_SERVER_OFFLINE", "OSCLT_ERR_SERVER_OFFLINE", "OSCLT_ERR_SERVER_OFFLINE"},
        {"Read failed", "", "Read failed"},
    };
    for (const Row& r : rows) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", r.before);
        kx::ErrorText(buf, sizeof buf).add_reason(r.reason);
        EXPECT_STREQ(buf, r.after) << r.before << " + " << r.reason;
    }
}

}  // namespace
