#include "write_log.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex.h>
#include <string>
#include <vector>

#include "kx_test_env.hpp"
#include "seams.hpp"

using kxtest::ConfigTree;
using kxtest::read_file;
using kxtest::write_file;

namespace {

// The writer keeps one open-close cycle per process, so every scenario runs in a child.
pid_t run_child(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return pid;
}

struct LogTree {
    explicit LogTree(const std::string& settings) {
        log_dir = tree.dir / "log";
        write_file(tree.ktpd, "[KTPD_Server]\nX=1\n[KTPD_Logging]\nLog_Directory=" + log_dir + "\n" + settings);
    }
    std::string file(const std::string& name) const { return log_dir + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (auto& e : std::filesystem::directory_iterator(log_dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    ConfigTree tree;
    std::string log_dir;
};

void open_log() {
    char msg[1024] = "";
    if (OpenLog("ktpd_http", 0, msg, sizeof msg) != 0) ::_exit(3);
}

std::string pid_log(pid_t pid) { return "ktpd_http_" + std::to_string(pid) + ".log"; }

// True when one line of the text matches the extended regular expression as a whole.
bool any_line_matches(const std::string& text, const std::string& ere) {
    regex_t re;
    if (::regcomp(&re, ("^" + ere + "$").c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    bool found = false;
    size_t start = 0;
    while (!found && start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        found = ::regexec(&re, line.c_str(), 0, nullptr, 0) == 0;
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    ::regfree(&re);
    return found;
}

size_t count_of(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
}

TEST(LogWriter, LevelMasksFromLogLevels) {
    struct Case {
        const char* levels;
        std::vector<int> on;
    } cases[] = {
        {"", {0}},          {"0", {0}},       {"x", {0}}, {"4", {0, 1, 2, 3, 4}}, {"6", {0, 1, 2, 3, 4, 5, 6}},
        {"35", {0, 3, 5}}, {"035", {0, 3, 5}}, {"7", {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    const char* words[] = {"ERROR: ", "EMERGENCY: ", "WARNING: ", "NOTICE: ", "INFO: ",
                           "DEBUG: ", "TRACE: ",     "RESERVED: ", "RESERVED: ", "RESERVED: "};
    for (const auto& c : cases) {
        LogTree t(std::string("Log_Levels=") + c.levels + "\n");
        pid_t pid = run_child([] {
            open_log();
            for (int i = 0; i <= 9; ++i) {
                char fmt[32];
                std::snprintf(fmt, sizeof fmt, "%%l%d entry %%d", i);
                WriteLog(fmt, i);
            }
            WriteLog("plain %s", "always");
            CloseLog();
        });
        std::string text = read_file(t.file(pid_log(pid)));
        for (int i = 0; i <= 9; ++i) {
            bool on = std::find(c.on.begin(), c.on.end(), i) != c.on.end();
            std::string line = std::string(words[i]) + "entry " + std::to_string(i) + "\n";
            EXPECT_EQ(text.find(line) != std::string::npos, on) << "levels '" << c.levels << "' level " << i;
        }
        EXPECT_NE(text.find("plain always\n"), std::string::npos);
        EXPECT_NE(text.find("KELVA Multiplexing\n"), std::string::npos);
        EXPECT_NE(text.find("Logging opened.\n"), std::string::npos);
        EXPECT_NE(text.find("CloseLog:\n"), std::string::npos);
    }
}

TEST(LogWriter, LoggingOffKeepsOnlyTheBypassingLines) {
    LogTree t("Log_Levels=-1\n");
    pid_t pid = run_child([] {
        open_log();
        if (!IsLogLevel(5)) ::_exit(4);  // off still answers yes for every level
        WriteLog("%l0 an error");
        WriteLog("plain");
        trace("%l0 traced");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(count_of(text, "\n"), 2u) << text;
    EXPECT_NE(text.find("KELVA Multiplexing\n"), std::string::npos);
    EXPECT_NE(text.find("CloseLog:\n"), std::string::npos);
}

TEST(LogWriter, DisabledLevelIsNeverFormatted) {
    LogTree t("Log_Levels=2\n");
    pid_t pid = run_child([] {
        open_log();
        // Formatting this argument would crash: a disabled level must stop at the mask test.
        const char* poison = reinterpret_cast<const char*>(1);
        if (WriteLog("%l5 %s", poison) != 0) ::_exit(4);
        WriteLog("%l2 %s", "enabled");
        CloseLog();
    });
    EXPECT_NE(read_file(t.file(pid_log(pid))).find("WARNING: enabled\n"), std::string::npos);
}

TEST(LogWriter, DetailsPrefix) {
    struct Case {
        const char* setting;
        const char* pattern;
    } cases[] = {
        {"", "[0-9]{8} [ 0-9][0-9]:[0-9]{2}:[0-9]{2}\\.[0-9]{3} \\[[0-9]{4,}\\] plain"},
        {"Log_Details=0\n", "\\[[0-9]{4,}\\] plain"},
        {"Log_Details=12\n", "[0-9]{8} [ 0-9][0-9]:[0-9]{2}:[0-9]{2}\\.[0-9]{3} plain"},
    };
    for (const auto& c : cases) {
        LogTree t(c.setting);
        pid_t pid = run_child([] {
            open_log();
            WriteLog("plain");
            CloseLog();
        });
        std::string text = read_file(t.file(pid_log(pid)));
        EXPECT_TRUE(any_line_matches(text, c.pattern)) << c.pattern << "\n" << text;
    }
}

TEST(LogWriter, RepeatedLinesAreCounted) {
    LogTree t("");
    pid_t pid = run_child([] {
        open_log();
        for (int i = 0; i < 10; ++i) WriteLog("%l0 same %d", 1);
        WriteLog("%l0 other");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(count_of(text, "ERROR: same 1\n"), 1u);
    size_t rep = text.find("INFO: Last message repeated 10 times\n");
    ASSERT_NE(rep, std::string::npos) << text;
    EXPECT_LT(text.find("ERROR: same 1"), rep);
    EXPECT_LT(rep, text.find("ERROR: other"));
}

TEST(LogWriter, RepeatLimitsOffWritesEveryLine) {
    LogTree t("Log_Max_Repeat_Hide=0\nLog_Max_Time_Hide=0\n");
    pid_t pid = run_child([] {
        open_log();
        for (int i = 0; i < 5; ++i) WriteLog("again");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(count_of(text, "again\n"), 5u);
    EXPECT_EQ(text.find("Last message repeated"), std::string::npos);
}

TEST(LogWriter, RepeatTimeLimitReleasesTheLine) {
    LogTree t("Log_Max_Repeat_Hide=0\nLog_Max_Time_Hide=300\n");
    pid_t pid = run_child([] {
        kx::FakeClock clock;
        open_log();
        WriteLog("tick");
        clock.advance_ms(299000);
        WriteLog("tick");
        clock.advance_ms(2000);
        WriteLog("tick");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(count_of(text, "tick\n"), 2u);
    EXPECT_NE(text.find("INFO: Last message repeated 2 times\n"), std::string::npos) << text;
}

std::string rotated(pid_t pid, int n) {
    char num[16];
    std::snprintf(num, sizeof num, ".%05d", n);
    return "ktpd_http_stor_" + std::to_string(pid) + "_SC1" + num + ".log";
}

void rotate_times(int rotations) {
    open_log();
    SetTaskType("stor");
    SetSavesetName("SC1");
    std::string big(900, 'x');
    for (int i = 0; i < rotations; ++i) WriteLog("%d %s", i, big.c_str());
    CloseLog();
}

TEST(LogWriter, SizeRotationKeepsCopyOneAndTheLatest) {
    struct Case {
        const char* max_files;
        std::vector<int> kept;
    } cases[] = {
        {"10", {1, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"2", {1}},
        {"1", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        LogTree t(std::string("Log_Size=1\nLog_Max_Files=") + c.max_files + "\n");
        pid_t pid = run_child([] { rotate_times(12); });
        std::vector<std::string> expected;
        for (int n : c.kept) expected.push_back(rotated(pid, n));
        expected.push_back("ktpd_http_stor_" + std::to_string(pid) + "_SC1.log");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(t.names(), expected) << "Log_Max_Files " << c.max_files;
        // Every copy starts with a full header.
        EXPECT_EQ(read_file(t.file(rotated(pid, 1))).rfind("", 0), 0u);
        EXPECT_NE(read_file(t.file(rotated(pid, 1))).find("KELVA Multiplexing"), std::string::npos);
    }
}

TEST(LogWriter, LogSizeZeroNeverRotates) {
    LogTree t("Log_Size=0\n");
    pid_t pid = run_child([] { rotate_times(12); });
    EXPECT_EQ(t.names(), std::vector<std::string>{"ktpd_http_stor_" + std::to_string(pid) + "_SC1.log"});
}

TEST(LogWriter, FinalNameAtClose) {
    LogTree t("");
    pid_t pid = run_child([] {
        open_log();
        SetComFlag();
        SetTaskType("retr");
        SetSavesetName("\\\\host//dir\\SC1");
        WriteLog("x");
        CloseLog();
        WriteLog("after close");  // goes to standard error, no file
    });
    EXPECT_EQ(t.names(), std::vector<std::string>{"ktpd_http_com_retr_" + std::to_string(pid) + "_-host-dir-SC1.log"});
}

TEST(LogWriter, NullTaskAndSavesetLeaveTheBaseName) {
    LogTree t("");
    pid_t pid = run_child([] {
        open_log();
        SetTaskType("NULL");
        SetSavesetName("NULL");
        CloseLog();
    });
    EXPECT_EQ(t.names(), std::vector<std::string>{pid_log(pid)});
}

void one_session(const char* saveset, const char* line) {
    open_log();
    SetTaskType("stor");
    SetSavesetName(saveset);
    WriteLog("%s", line);
    CloseLog();
}

TEST(LogWriter, GathersIntoTheEarliestLogOfTheSaveset) {
    LogTree t("");
    pid_t first = run_child([] { one_session("SC1.tar", "first session"); });
    std::string first_name = "ktpd_http_stor_" + std::to_string(first) + "_SC1.tar.log";
    ASSERT_EQ(t.names(), std::vector<std::string>{first_name});
    pid_t second = run_child([] { one_session("SC1.tar", "second session"); });
    EXPECT_EQ(t.names(), std::vector<std::string>{first_name});
    std::string text = read_file(t.file(first_name));
    std::string header = "\n\n" + t.file("ktpd_http_stor_" + std::to_string(second) + "_SC1.tar.log") + ":\n";
    size_t h = text.find(header);
    ASSERT_NE(h, std::string::npos) << text;
    EXPECT_LT(text.find("first session"), h);
    EXPECT_GT(text.find("second session"), h);
}

TEST(LogWriter, NoGatheringForDataOrMissingExtension) {
    for (const char* ss : {"SC2.data", "SC2"}) {
        LogTree t("");
        run_child([ss] { one_session(ss, "a"); });
        run_child([ss] { one_session(ss, "b"); });
        EXPECT_EQ(t.names().size(), 2u) << ss;
    }
}

TEST(LogWriter, SavesetGlobCharactersMatchLiterally) {
    LogTree t("");
    pid_t other = run_child([] { one_session("SX1.tar", "other saveset"); });
    pid_t star = run_child([] { one_session("S*1.tar", "star saveset"); });
    std::vector<std::string> expected = {"ktpd_http_stor_" + std::to_string(other) + "_SX1.tar.log",
                                         "ktpd_http_stor_" + std::to_string(star) + "_S*1.tar.log"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(t.names(), expected);
    EXPECT_EQ(read_file(t.file(expected[0])).find("star saveset"), std::string::npos);
}

TEST(LogWriter, MissingLogDirectoryFailsWithSyslog) {
    ConfigTree tree;
    write_file(tree.ktpd, "[KTPD_Logging]\nLog_Levels=4\n");
    run_child([&tree] {
        std::vector<std::string> seen;
        int prio = 0;
        kx::set_syslog_sink([&](int p, const std::string& ident, const std::string& text) {
            prio = p;
            seen.push_back(ident + "|" + text);
        });
        char msg[1024] = "";
        int rc = OpenLog("ktpd_http", 0, msg, sizeof msg);
        std::string expected = "Startup KTPD_HTTP failed with error: Missing log file destination entry in "
                               "initialization file \"" +
                               tree.ktpd + "\", section \"[KTPD_Logging]\", entry \"Log_Directory\"";
        if (rc != -2) ::_exit(10);
        if (expected != msg) ::_exit(11);
        if (seen.size() != 1 || seen[0] != "ZUVkelva|Opening VMQ log file failed. " + expected) ::_exit(12);
        if (prio != (LOG_DAEMON | LOG_ERR)) ::_exit(13);
    });
}

TEST(LogWriter, TraceWordsAndSimpleWriter) {
    LogTree t("Log_Levels=9\n");
    pid_t pid = run_child([] {
        open_log();
        trace("%l9 nine %d", 9);
        trace("%l* star");
        trace("no prefix %s", "here");
        trace("%l0 zero");
        trace("%l2 two");
        WriteLogSimple("%l4 keeps %s and 100%");
        WriteLogSimple("bare %d");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    for (const char* line : {"Debug: nine 9\n", "Trace: star\n", "no prefix here\n", "Error: zero\n", "Info: two\n",
                             "INFO: keeps %s and 100%\n", "bare %d\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A URL's keys never reach the log, whichever writer formats the line.
TEST(LogWriter, UrlKeysAreMaskedInEveryLine) {
    LogTree t("Log_Levels=0123456\n");
    pid_t pid = run_child([] {
        open_log();
        WriteLog("%l0 cannot reach %s", "https://usr:Secr3tKey@host:443/api");
        trace("%l4 name vi+%s+", "vi%3A%2F%2FAcc3ssKey%3ASecr3tKey%40h%3A1");
        WriteLogSimple("NQ8://usr:Secr3tKey@h:1 refused");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(text.find("Secr3tKey"), std::string::npos) << text;
    EXPECT_EQ(text.find("Acc3ssKey"), std::string::npos) << text;
    for (const char* line : {"cannot reach https://******:******@host:443/api\n",
                             "name vi+vi%3A%2F%2F******:******%40h%3A1+\n", "NQ8://******:******@h:1 refused\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(LogWriter, TraceWithoutPrefixNeedsLevelThree) {
    LogTree t("Log_Levels=2\n");
    pid_t pid = run_child([] {
        open_log();
        trace("hidden");
        trace("%l3 hidden too");
        trace("%l* shown");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("Trace: shown\n"), std::string::npos);
}

TEST(LogWriter, RaisedAndImposedLevels) {
    LogTree t("Log_Levels=0\n");
    pid_t pid = run_child([] {
        open_log();
        WriteLog("%l5 before");
        increase_log_level();
        WriteLog("%l5 raised");
        decrease_log_level();
        WriteLog("%l5 lowered");
        EqualizeLogVars(1 | (1 << 4), 1, 0);
        WriteLog("%l4 imposed");
        CloseLog();
    });
    std::string text = read_file(t.file(pid_log(pid)));
    EXPECT_EQ(text.find("before"), std::string::npos);
    EXPECT_NE(text.find("DEBUG: raised"), std::string::npos);
    EXPECT_EQ(text.find("lowered"), std::string::npos);
    EXPECT_NE(text.find("EqualizeLogVars: mask 17, details 1, verbose FALSE"), std::string::npos);
    EXPECT_TRUE(any_line_matches(text, "\\[[0-9]+\\] INFO: imposed")) << text;
}

}  // namespace

namespace {

// A planted `uname` first on PATH never runs while the log opens, and the header holds the
// text the system's own `uname -a` prints.
TEST(LogWriter, OsInfoComesFromTheKernelNotFromPath) {
    LogTree t("");
    const std::string bin = t.tree.dir / "planted";
    std::filesystem::create_directories(bin);
    const std::string marker = t.tree.dir / "planted-ran";
    write_file(bin + "/uname", "#!/bin/sh\ntouch '" + marker + "'\necho PLANTED\n");
    std::filesystem::permissions(bin + "/uname", std::filesystem::perms::owner_all);
    std::string expected;
    if (FILE* p = ::popen("/usr/bin/uname -a 2>/dev/null || /bin/uname -a", "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, p) != nullptr) expected = buf;
        ::pclose(p);
    }
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    ASSERT_FALSE(expected.empty());
    pid_t pid = run_child([&] {
        ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
        open_log();
        CloseLog();
    });
    const std::string log = read_file(t.file(pid_log(pid)));
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_EQ(log.find("PLANTED"), std::string::npos);
    EXPECT_NE(log.find("OS Info: " + expected + "\n"), std::string::npos) << log;
}

}  // namespace
