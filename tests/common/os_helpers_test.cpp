/*
 * Checks system log messages, size texts, directory globbing and small file, directory and
 * character helpers. Log cases go through SyslogCapture, which takes the place of the system log
 * while it exists; file cases work below a TempDir that is removed at scope end. The glob
 * functions take no handle and share one search, so the calls have to run in order: glob_init,
 * glob_current_match, glob_next until it returns 0, then glob_close.
 */
#include "os_helpers.hpp"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kx_test_env.hpp"
#include "seams.hpp"
#include "syslog_msg.hpp"

using kxtest::TempDir;
using kxtest::write_file;

namespace {

// The sink lambda holds this, so the object must stay where it was built; the destructor puts the
// previous sink back before seen goes away.
struct SyslogCapture {
    SyslogCapture() {
        previous = kx::set_syslog_sink([this](int p, const std::string& ident, const std::string& text) {
            seen.push_back({p, ident, text});
        });
    }
    ~SyslogCapture() { kx::set_syslog_sink(previous); }
    struct Entry {
        int priority;
        std::string ident, text;
    };
    std::vector<Entry> seen;
    kx::SyslogSink previous;
};

TEST(SystemMessages, NumberedTextsAndSeverities) {
    SyslogCapture cap;
    cm_syslog(KX_ERROR, KX_LOG_DAEMON, KX_VMQ_OPENLOG_FAILED, "details");
    // Code 12 has no text, so the number itself is reported; the details are appended as they
    // stand, and the %s in them is not expanded.
    cm_syslog(KX_WARNING, KX_LOG_USER, 12, "odd %s");
    cm_syslog(KX_SUCCESS, KX_LOG_DAEMON, KX_MAIN_SERVICE_STOPPED, "");
    // Null details count as empty, and facility 7 is logged as LOG_DAEMON.
    cm_syslog(KX_FATAL, 7, KX_KTPD_MSG, nullptr);
    cm_syslog(9, KX_LOG_USER, KX_DISASTER, "x");
    ASSERT_EQ(cap.seen.size(), 5u);
    EXPECT_EQ(cap.seen[0].ident, "ZUVkelva");
    EXPECT_EQ(cap.seen[0].text, "Opening VMQ log file failed. details");
    EXPECT_EQ(cap.seen[0].priority, LOG_DAEMON | LOG_ERR);
    EXPECT_EQ(cap.seen[1].text, "Unknown ZUV kelva system message code: 12 odd %s");
    EXPECT_EQ(cap.seen[1].priority, LOG_USER | LOG_WARNING);
    EXPECT_EQ(cap.seen[2].text, "The ZUV kelva KX_MAIN Service was stopped.");
    EXPECT_EQ(cap.seen[2].priority, LOG_DAEMON | LOG_INFO);
    EXPECT_EQ(cap.seen[3].text, "KX_KTPD Message: ");
    EXPECT_EQ(cap.seen[3].priority, LOG_DAEMON | LOG_CRIT);
    EXPECT_EQ(cap.seen[4].priority, LOG_USER | LOG_EMERG);
    std::string long_text(3000, 'y');
    cm_syslog(KX_SUCCESS, KX_LOG_USER, KX_DISASTER, long_text.c_str());
    // The numbered text and the 3000 characters behind it are cut to 2047 bytes in total.
    EXPECT_EQ(cap.seen.back().text.size(), 2047u);
}

TEST(HumanReadable, UnitsAndWidth) {
    // Units step by 1000, but 1000 itself is still shown in bytes. 3.25 is an exact tie, which
    // printf-style rounding settles to the even digit, hence 3.2.
    struct Case {
        double bytes;
        const char* text;
    } cases[] = {
        {999, "   999 B"}, {1000, "  1000 B"}, {1500, "   1.5 KB"}, {2e6, "   2.0 MB"},
        {3.25e9, "   3.2 GB"}, {1e13, "  10.0 TB"}, {2e15, "   2.0 PB"},
    };
    for (const auto& c : cases) {
        char buf[32];
        EXPECT_STREQ(szHumanReadable(buf, sizeof buf, c.bytes), c.text) << c.bytes;
    }
    // Five bytes hold four characters and the terminator, so the text for 1.5 KB is cut behind the
    // 1.
    char small[5];
    EXPECT_STREQ(szHumanReadable(small, sizeof small, 1500), "   1");
    char kib[32];
    EXPECT_STREQ(szHumanReadable1024(kib, sizeof kib, 2048), "   2.0 KiB");
}

TEST(DirectoryGlob, CaseInsensitiveWithExplicitDots) {
    TempDir d;
    for (const char* name : {"ktpd_http_stor_1_sc1.log", "KTPD_HTTP_STOR_2_SC1.log", ".ktpd_http_stor_3_sc1.log",
                             "other.log", "a\\b.log"})
        write_file(d / name, "");
    // The old name is passed back to glob_current_match, which returns the pointer to use next;
    // the last one is freed after the loop.
    auto all = [](const std::string& pattern) {
        std::set<std::string> out;
        glob_init(pattern.c_str());
        char* m = glob_current_match(nullptr);
        while (m != nullptr) {
            out.insert(m);
            if (!glob_next()) break;
            m = glob_current_match(m);
        }
        std::free(m);
        glob_close();
        return out;
    };
    EXPECT_EQ(all(d / "ktpd_http_STOR_*SC1*"),
              (std::set<std::string>{"ktpd_http_stor_1_sc1.log", "KTPD_HTTP_STOR_2_SC1.log"}));
    // As in a shell, a leading dot is matched only by a dot in the pattern.
    EXPECT_EQ(all(d / "*stor_3*"), std::set<std::string>{});
    EXPECT_EQ(all(d / ".*stor_3*"), std::set<std::string>{".ktpd_http_stor_3_sc1.log"});
    // The backslash stands for itself here and does not escape the b.
    EXPECT_EQ(all(d / "a\\b*"), std::set<std::string>{"a\\b.log"});
    EXPECT_EQ(all(d / "nodir/*"), std::set<std::string>{});
    EXPECT_EQ(glob_next(), 0);
    EXPECT_EQ(all(d.path() + "/"), std::set<std::string>{});
    EXPECT_EQ(all("nodirpart"), std::set<std::string>{});
}

TEST(OsHelpers, StatDeleteAndDiskUsage) {
    TempDir d;
    write_file(d / "f", "x");
    ASSERT_EQ(::symlink((d / "f").c_str(), (d / "l").c_str()), 0);
    STRU_STAT_INFO info {};
    EXPECT_EQ(x_Stat((d / "f").c_str(), &info), X_STAT_FILE);
    EXPECT_EQ(x_Stat(d.path().c_str(), &info), X_STAT_DIR);
    EXPECT_EQ(x_Stat((d / "l").c_str(), &info), X_STAT_DIR);
    EXPECT_EQ(x_Stat((d / "none").c_str(), &info), X_STAT_ERROR);
    EXPECT_EQ(x_Delete((d / "f").c_str()), 0);
    EXPECT_EQ(x_Delete((d / "f").c_str()), -1);
    // The -5 marks show that a failed call leaves free_b alone; the error comes back as a negative
    // errno.
    long long free_b = -5, used_b = -5;
    EXPECT_EQ(i_GetDiskUsage((d / "none").c_str(), &free_b, &used_b), -ENOENT);
    EXPECT_EQ(free_b, -5);
    int pct = i_GetDiskUsage(d.path().c_str(), &free_b, &used_b);
    EXPECT_GE(pct, 0);
    EXPECT_LE(pct, 100);
    EXPECT_GE(free_b, 0);
    EXPECT_GE(used_b, 0);
    STRU_OS_INFO os {};
    // Preset to show that x_GetOSInfo does not touch this field.
    os.eOSID = 5;
    EXPECT_EQ(x_GetOSInfo(&os), 1);
    EXPECT_STREQ(os.szOS, "UNIX");
    EXPECT_STREQ(os.szOSInfoText, "UNIX, Build: 00 00");
    EXPECT_EQ(os.eOSID, 5);
}

TEST(OsHelpers, CharacterHelpers) {
    char a[] = "MiXed-1";
    EXPECT_STREQ(lowercase(a), "mixed-1");
    EXPECT_STREQ(uppercase(a), "MIXED-1");
    // The byte e4 is outside ASCII and must pass unchanged.
    char b[] = "abc\xe4z";
    EXPECT_STREQ(strupr(b), "ABC\xe4Z");
    char c[] = "a//b///c";
    EXPECT_STREQ(squeeze(c, '/'), "a/b/c");
    char e[] = "a-b-c";
    EXPECT_STREQ(remove_char(e, '-'), "abc");
    EXPECT_EQ(iCheckControlChar("ab\tc"), 1);
    EXPECT_EQ(iCheckControlChar("abc"), 0);
    EXPECT_EQ(iCheckHighAscii("ab\xe4"), 1);
    EXPECT_STREQ(longtoasc(-42), "-42");
}

TEST(OsHelpers, DirectoryTreeRemoval) {
    TempDir d;
    std::filesystem::create_directories(d / "t/a/b");
    write_file(d / "t/a/b/f", "x");
    write_file(d / "t/g", "y");
    EXPECT_EQ(x_DeleteDir((d / "t").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(d / "t"));
    // A tree that is already gone counts as deleted, while x_CreateDir below fails on a directory
    // that exists.
    EXPECT_EQ(x_DeleteDir((d / "t").c_str()), 0);
    EXPECT_EQ(x_CreateDir((d / "n").c_str()), 0);
    EXPECT_EQ(x_CreateDir((d / "n").c_str()), -1);
    EXPECT_EQ(x_Rename((d / "n").c_str(), (d / "m").c_str()), 0);
    EXPECT_EQ(x_Rename((d / "n").c_str(), (d / "m").c_str()), -1);
}

}  // namespace
