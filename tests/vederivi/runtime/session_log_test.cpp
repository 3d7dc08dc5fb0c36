// Session log: file header, line layout, thresholds, wrap-around, concurrency and the
// refusal of files that are not plain regular files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vederivi/osclt_runtime.h"

namespace {

constexpr time_t kFixedSeconds = 1767323045;  // 2026-01-02 03:04:05 UTC
// Log lines print six digits, so 123 must appear as ".000123"; a value this small exposes missing
// zero padding.
constexpr long kFixedMicros = 123;

void fixed_clock(OSCLTTIM_sTimeType* t) {
    t->tv_sec = kFixedSeconds;
    t->tv_usec = kFixedMicros;
}

// Binary mode keeps the header bytes unchanged. A file that cannot be opened also reads as an
// empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Copies the bytes because the offset need not be aligned. The value is in host byte order, the
// same way the tests build the header they expect.
std::uint32_t u32_at(const std::string& s, std::size_t off) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + off, 4);
    return v;
}

// Gives each test a directory of its own and a frozen clock, so whole log lines can be compared
// byte for byte. Both are undone in TearDown; path_ need not exist until a context is made.
class SessionLog : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vdv_log_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ + "/session.log";
        // The clock hook reaches beyond this fixture, so the former one is kept and put back in
        // TearDown.
        previous_ = osCltTim_SetClock(fixed_clock);
    }
    void TearDown() override {
        osCltTim_SetClock(previous_);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // All contexts made here share path_, so several of them write to the same file. EXPECT is
    // used because an ASSERT returns without a value and does not compile in a function that
    // returns one.
    OSCLTTBL_sLogContextType make(std::uint32_t maxSize, const OSCLT_sSessionLogLevelType& levels,
                                  std::uint32_t sessionId = 7) {
        OSCLTTBL_sLogContextType ctx{};
        EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", sessionId, "job-42", path_.c_str(),
                                              &levels, maxSize),
                  0);
        return ctx;
    }
    // The line the writer must produce, built here from the documented layout.
    std::string expected_line(const char* level, int sessionId, const char* info, const char* label,
                              const char* func, unsigned line, const std::string& msg) {
        // The UTC part of the line is fixed text that must agree with kFixedSeconds. The local
        // time is computed, so the test passes in any time zone.
        struct tm local {};
        time_t secs = kFixedSeconds;
        localtime_r(&secs, &local);
        char prefix[512];
        // The id pair is the process id and the low 32 bits of pthread_self, so this must be
        // called on the thread that did the logging.
        std::snprintf(prefix, sizeof prefix,
                      "2026-01-02 03:04:05.000123 (local %02d:%02d) : %s : %u_%u  : %d : %s : %s : %s : Ln %u : ",
                      local.tm_hour, local.tm_min, level, static_cast<unsigned>(getpid()),
                      static_cast<unsigned>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(pthread_self()))),
                      sessionId, info, label, func, line);
        return std::string(prefix) + msg + "\n";
    }

    std::string dir_;
    std::string path_;
    OSCLTTIM_fClockType previous_ = nullptr;
};

TEST_F(SessionLog, FirstLineWritesExactHeaderAndLine) {
    auto ctx = make(100000, OSCLT_SESSION_LOG_LEVEL_DEBUG);
    ASSERT_EQ(read_file(path_).size(), 0u);  // Init creates the file empty
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "someFunc", 99, "value %d of %s", 5, "x");

    const std::string line = expected_line("ERROR", 7, "D", "job-42", "someFunc", 99, "value 5 of x");
    const std::string file = read_file(path_);
    ASSERT_EQ(file.size(), 24 + line.size());
    std::string header(24, '\0');
    // Header fields in the order written: the offset where the next line goes at byte 0, the
    // configured length at byte 4, and the magic at byte 20. Bytes 8 to 19 stay zero. For a
    // 100-byte line the stored position is 124.
    const std::uint32_t pos = static_cast<std::uint32_t>(24 + line.size());
    const std::uint32_t len = 100000;
    const std::uint32_t magic = 0xA474F4C4u;
    std::memcpy(&header[0], &pos, 4);
    std::memcpy(&header[4], &len, 4);
    std::memcpy(&header[20], &magic, 4);
    EXPECT_EQ(file.substr(0, 24), header);
    EXPECT_EQ(file.substr(24), line);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // Users outside the owner and group must not be able to write to the log.
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
}

TEST_F(SessionLog, ThresholdsAndPresets) {
    // Transport modules sit one level above the rest; the ERROR set is 5 everywhere.
    const auto info = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_INFO);
    EXPECT_EQ(info.LogLevels[0], 3u);
    EXPECT_EQ(info.LogLevels[8], 4u);
    EXPECT_EQ(info.LogLevels[9], 4u);
    EXPECT_EQ(info.LogLevels[14], 3u);
    EXPECT_EQ(info.LogLevels[15], 0u);
    const auto err = osClt_SessionLogLevel(static_cast<OSCLT_eLogLevelType>(7));
    for (int m = 0; m < 15; ++m) EXPECT_EQ(err.LogLevels[m], 5u) << m;

    auto ctx = make(100000, info);
    EXPECT_TRUE(osCltTbl_CheckWillLog(&ctx, OSCLT_LOG_LEVEL_INFO));
    EXPECT_FALSE(osCltTbl_CheckWillLog(&ctx, OSCLT_LOG_LEVEL_TRACE));
    // A line below the threshold leaves the file empty: not even the header is written until a
    // line passes.
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_TRACE, "src", "f", 1, "hidden");
    EXPECT_EQ(read_file(path_).size(), 0u);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_INFO, "src", "f", 1, "shown");
    EXPECT_NE(read_file(path_).find("shown\n"), std::string::npos);
    osCltTbl_CleanTubeLogContext(&ctx);
    // Once cleaned, a context no longer reports that it will log, even at ERROR.
    EXPECT_FALSE(osCltTbl_CheckWillLog(&ctx, OSCLT_LOG_LEVEL_ERROR));
}

TEST_F(SessionLog, SessionIdPrintsSignedAndLongMessageIsCut) {
    // The id is stored unsigned but printed signed, so 0xFFFFFFFF shows as -1.
    auto ctx = make(1000000, OSCLT_SESSION_LOG_LEVEL_DEBUG, 0xFFFFFFFFu);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 3, "%s", std::string(2000, 'm').c_str());
    const std::string file = read_file(path_);
    // A line is capped at 1024 bytes, counting prefix, message and newline. The 2000 characters
    // are cut so that the closing newline survives.
    ASSERT_EQ(file.size(), 24u + 1024u);
    EXPECT_EQ(file.back(), '\n');
    EXPECT_EQ(file.find('\n'), file.size() - 1);
    EXPECT_NE(file.find("  : -1 : D : job-42 : f : Ln 3 : mmm"), std::string::npos);
}

TEST_F(SessionLog, WrapsAtConfiguredLength) {
    auto ctx0 = make(100000, OSCLT_SESSION_LOG_LEVEL_DEBUG);
    osCltTbl_Log(&ctx0, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "line-A");
    // Holds because process, thread, function name and message length are the same for each line
    // below.
    const std::size_t lineLen = read_file(path_).size() - 24;  // all test lines have the same length
    // Room for exactly three lines: the fourth reaches the length and goes to offset 24.
    const std::uint32_t max = static_cast<std::uint32_t>(24 + 3 * lineLen + 1);
    ASSERT_EQ(unlink(path_.c_str()), 0);
    auto ctx = make(max, OSCLT_SESSION_LOG_LEVEL_DEBUG);
    for (char c : std::string("ABCD")) osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "line-%c", c);
    std::string file = read_file(path_);
    // Wrapping overwrites in place and does not shorten the file: D replaces A, B and C stay
    // behind it, and the stored position is the end of D.
    ASSERT_EQ(file.size(), 24 + 3 * lineLen);
    EXPECT_EQ(u32_at(file, 0), 24 + lineLen);
    EXPECT_NE(file.substr(24, lineLen).find("line-D\n"), std::string::npos);
    EXPECT_NE(file.substr(24 + lineLen, lineLen).find("line-B\n"), std::string::npos);
    EXPECT_NE(file.substr(24 + 2 * lineLen, lineLen).find("line-C\n"), std::string::npos);

    // Position + line exactly at the length: truncated to the position, line at 24.
    const std::uint32_t exact = static_cast<std::uint32_t>(24 + 2 * lineLen);
    ASSERT_EQ(unlink(path_.c_str()), 0);
    auto ctx2 = make(exact, OSCLT_SESSION_LOG_LEVEL_DEBUG);
    for (char c : std::string("XYZ")) osCltTbl_Log(&ctx2, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "line-%c", c);
    file = read_file(path_);
    ASSERT_EQ(file.size(), 24 + lineLen);
    EXPECT_NE(file.find("line-Z\n"), std::string::npos);
    EXPECT_EQ(file.find("line-X"), std::string::npos);
}

TEST_F(SessionLog, BadHeaderRestartsTheFile) {
    auto ctx = make(5000, OSCLT_SESSION_LOG_LEVEL_DEBUG);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "first");
    // Another writer's size, and a stored position beyond the file: both restart it.
    for (int variant = 0; variant < 2; ++variant) {
        std::string file = read_file(path_);
        std::uint32_t bogus = variant == 0 ? 4000 : 0x7FFFFFF0u;
        // Variant 0 damages the length at byte 4 (4000 against the configured 5000), variant 1 the
        // position at byte 0.
        std::memcpy(&file[variant == 0 ? 4 : 0], &bogus, 4);
        // The temporary stream closes at the end of this statement, so the damaged header is on
        // disk before the next line is logged.
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << file;
        osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "again%d", variant);
        const std::string after = read_file(path_);
        EXPECT_EQ(after.find("first"), std::string::npos);
        // After a restart the stored position again equals the file size, and the length is back
        // to this context's value.
        EXPECT_EQ(u32_at(after, 0), after.size());
        EXPECT_EQ(u32_at(after, 4), 5000u);
        // A header and one capped line come to at most 24 + 1024 = 1048 bytes.
        EXPECT_LT(after.size(), 1100u);
    }
}

TEST_F(SessionLog, InitRefusals) {
    OSCLTTBL_sLogContextType ctx{};
    const auto lv = OSCLT_SESSION_LOG_LEVEL_DEBUG;
    // The first three refusals are a module number outside the table, a directory as the path and
    // a null label.
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_NUM_MODULES, "D", 1, "l", path_.c_str(), &lv, 1000), -1);
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", 1, "l", dir_.c_str(), &lv, 1000), -1);
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", 1, nullptr, path_.c_str(), &lv, 1000), -1);
    const std::string fifo = dir_ + "/fifo";
    // Opening a FIFO can wait for the other end, so Init has to turn it down without hanging.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", 1, "l", fifo.c_str(), &lv, 1000), -1);
    const std::string target = dir_ + "/target";
    std::ofstream(target) << "keep";
    const std::string link = dir_ + "/link";
    // The link points to a plain file that is accepted under its own name below, so the link
    // itself is what causes the refusal.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", 1, "l", link.c_str(), &lv, 1000), -1);
    // An existing file is left as it is until the first line.
    EXPECT_EQ(osCltTbl_InitTubeLogContext(&ctx, OSCLTTBL_DATA_MODULE, "D", 1, "l", target.c_str(), &lv, 1000), 0);
    EXPECT_EQ(read_file(target), "keep");

    OSCLTTBL_sLogContextType copy{};
    EXPECT_EQ(osCltTbl_CopyTubeLogContext(&copy, nullptr), -1);
    // The copy carries the label and the magic along; it also serves the file name checks at the
    // end.
    EXPECT_EQ(osCltTbl_CopyTubeLogContext(&copy, &ctx), 0);
    EXPECT_STREQ(copy.Label, "l");
    EXPECT_EQ(copy.Magic, OSCLT_LOG_MAGIC);
    // A log file swapped for a symbolic link later is not followed.
    ASSERT_EQ(unlink(target.c_str()), 0);
    const std::string victim = dir_ + "/victim";
    std::ofstream(victim) << "precious";
    // ctx still holds the path it accepted at Init, so the check has to be made again when a line
    // is written.
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "x");
    EXPECT_EQ(read_file(victim), "precious");
    // Nor is a FIFO in its place waited on, with a reader holding it open to see what
    // would be written.
    ASSERT_EQ(unlink(target.c_str()), 0);
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    // Without a reader, a non-blocking open for writing fails by itself, and the test would show
    // nothing. O_NONBLOCK lets this open return although no writer exists.
    const int reader = open(target.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_ERROR, "src", "f", 1, "x");
    char byte = 0;
    // 0 means no writer and -1 means no data; a result of 1 would mean that the logger wrote into
    // the FIFO.
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);


    std::string name(4090, 'a');
    // The copy below brings no NUL, so the cleared buffer supplies it.
    std::memset(copy.FileName, 0, sizeof copy.FileName);
    std::memcpy(copy.FileName, name.data(), name.size());
    // 4090 + 10 characters do not fit. The name must then stay whole, since a cut extension would
    // point to some other file.
    osCltTbl_AddTubeLogFileNameExtension(&copy, "0123456789");
    EXPECT_EQ(std::string(copy.FileName), name);
    osCltTbl_AddTubeLogFileNameExtension(&ctx, ".vaze");
    EXPECT_EQ(std::string(ctx.FileName), target + ".vaze");
}

TEST_F(SessionLog, FibreChannelHookWritesTextUnchanged) {
    auto ctx = make(100000, OSCLT_SESSION_LOG_LEVEL_ERROR);
    // The text must be treated as data, not as a format string: "%s" and "%d" have no arguments
    // here and must come out as they are. The line is written although the context was made with
    // the ERROR levels, and it has no function or line number field.
    osCltTbl_VaZELibraryLog(&ctx, "rate 100%s done %d\n", 2);
    osCltTbl_VaZELibraryLog(nullptr, "dropped\n", 2);
    const std::string file = read_file(path_);
    EXPECT_NE(file.find(" : INFO   : "), std::string::npos);
    EXPECT_NE(file.find(" : 7 : D : job-42 : rate 100%s done %d\n"), std::string::npos);
    // The returned scale runs the other way: 0 gives 4, 3 gives 2 and 5 gives 1.
    EXPECT_EQ(osCltTbl_VaZESetLibraryLoggingLevel(0), 4);
    EXPECT_EQ(osCltTbl_VaZESetLibraryLoggingLevel(3), 2);
    EXPECT_EQ(osCltTbl_VaZESetLibraryLoggingLevel(5), 1);
}

TEST_F(SessionLog, HashFileAndEscaping) {
    auto ctx = make(100000, OSCLT_SESSION_LOG_LEVEL_ERROR);
    int fd = -1;
    const std::string hash = dir_ + "/hashes";
    // Opening must empty an existing file, or old hashes would remain behind the new ones.
    std::ofstream(hash) << "old contents";
    ASSERT_EQ(osCltTbl_OpenHashFile(&ctx, hash.c_str(), &fd), 0);
    // A successful open hands the descriptor to the caller, who has to close it.
    close(fd);
    EXPECT_EQ(read_file(hash), "");
    EXPECT_EQ(osCltTbl_OpenHashFile(&ctx, dir_.c_str(), &fd), -1304);
    const std::string fifo = dir_ + "/hfifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(osCltTbl_OpenHashFile(&ctx, fifo.c_str(), &fd), -1304);
    // The refusals are also reported in the session log, with the symbolic name of the code.
    EXPECT_NE(read_file(path_).find("GOTO ReturnStatus = -1304 (OSCLT_CLTERR_INVALID_PATHNAME)."), std::string::npos);

    char out[64];
    // A raw newline would start what looks like a second log line, so it becomes \\x0A. The
    // backslash is escaped too, which keeps real backslashes apart from those the escaping adds.
    const char peer[] = "ok\nforged : ERROR\\\x01";
    EXPECT_STREQ(osCltTbl_EscapeText(peer, sizeof peer - 1, out, sizeof out), "ok\\x0Aforged : ERROR\\x5C\\x01");
    // An output size of 4 leaves room for three characters and the NUL.
    EXPECT_STREQ(osCltTbl_EscapeText("abcdef", 6, out, 4), "abc");
}

// Eight writers in two processes: every line arrives whole, exactly once, and carries the
// id of the process that wrote it, also after a fork of a process that had logged before.
TEST_F(SessionLog, ConcurrentWritersInTwoProcesses) {
    {
        OSCLTTBL_sLogContextType before{};
        const std::string other = dir_ + "/before-fork";
        const auto levels = OSCLT_SESSION_LOG_LEVEL_DEBUG;
        ASSERT_EQ(osCltTbl_InitTubeLogContext(&before, OSCLTTBL_DATA_MODULE, "D", 1, "l", other.c_str(), &levels, 1000), 0);
        // Logging here gives the parent a chance to cache its process id; if the child reused that
        // value, the id check further down would fail.
        osCltTbl_Log(&before, OSCLT_LOG_LEVEL_ERROR, "src", "w", 1, "before the fork");
    }
    constexpr int kThreads = 4;
    constexpr int kLines = 150;
    auto write_all = [&](int proc) {
        // 50 MiB is far more than 1200 lines of at most 1024 bytes need, so the file cannot wrap
        // and each line can be counted.
        auto ctx = make(50u * 1024 * 1024, OSCLT_SESSION_LOG_LEVEL_DEBUG);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&ctx, proc, t] {
                // Each thread logs through its own copy, so the context is not shared; only the
                // file is.
                OSCLTTBL_sLogContextType own{};
                osCltTbl_CopyTubeLogContext(&own, &ctx);
                for (int i = 0; i < kLines; ++i)
                    osCltTbl_Log(&own, OSCLT_LOG_LEVEL_ERROR, "src", "w", 1, "P%d T%d N%d %s", proc, t, i,
                                 std::string(60, static_cast<char>('a' + t)).c_str());
            });
        // The threads hold a reference to ctx, so they must finish before it goes out of scope.
        for (auto& th : threads) th.join();
    };
    // The fork comes before write_all has started any threads, so each process creates its own
    // four.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_all(1);
        // Returning normally would run TearDown in the child and delete the directory while the
        // parent is still using it.
        _exit(0);
    }
    write_all(0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const std::string file = read_file(path_);
    // Position and size agree only if no writer overwrote another's line or left a gap.
    ASSERT_EQ(u32_at(file, 0), file.size());
    std::istringstream lines(file.substr(24));
    std::set<std::string> seen;
    std::string line;
    while (std::getline(lines, line)) {
        const auto at = line.find(" : Ln 1 : P");
        ASSERT_NE(at, std::string::npos) << line;
        int p = -1, t = -1, n = -1;
        char fill[80] = {};
        // The text searched for has ten characters before its "P", so + 10 starts the scan at that
        // letter.
        ASSERT_EQ(std::sscanf(line.c_str() + at + 10, "P%d T%d N%d %79s", &p, &t, &n, fill), 4) << line;
        // Each thread fills with its own letter, so a line mixed from two threads shows a foreign
        // one.
        EXPECT_EQ(std::string(fill), std::string(60, static_cast<char>('a' + t))) << line;
        const auto pid = line.find(" : ERROR : ");
        ASSERT_NE(pid, std::string::npos) << line;
        // The marker is 11 characters long and the process id follows it; strtoul stops at the
        // underscore before the thread id.
        EXPECT_EQ(std::strtoul(line.c_str() + pid + 11, nullptr, 10), static_cast<unsigned long>(p == 0 ? getpid() : child))
            << line;
        // insert reports false for a repeated key. Together with the total of 2 * 4 * 150 = 1200
        // below, this proves that each line arrived exactly once.
        EXPECT_TRUE(seen.insert(std::to_string(p) + "/" + std::to_string(t) + "/" + std::to_string(n)).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * kThreads * kLines));
}

// The sink is a plain function without a user argument, so it has to collect its lines in a
// global, which the test clears first.
std::vector<std::pair<int, std::string>> g_syslogLines;
void capture_syslog(int priority, const char* line) { g_syslogLines.emplace_back(priority, line); }

TEST_F(SessionLog, LinesWithoutAValidContextGoToSyslog) {
    g_syslogLines.clear();
    const auto previous = osCltTbl_SetSyslogSink(capture_syslog);
    osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, "src", "fn", 12, "lost %d", 1);
    auto ctx = make(1000, OSCLT_SESSION_LOG_LEVEL_ERROR);
    // Cleaning makes the context invalid. Its thresholds then no longer apply, and even TRACE goes
    // to syslog.
    osCltTbl_CleanTubeLogContext(&ctx);
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_INFO, "src", "fn", 13, "below threshold but sent");
    osCltTbl_Log(&ctx, OSCLT_LOG_LEVEL_TRACE, "src", "fn", 14, "trace");
    // Put back before the first ASSERT, which could leave the test early with the capture still
    // installed.
    osCltTbl_SetSyslogSink(previous);
    ASSERT_EQ(g_syslogLines.size(), 3u);
    EXPECT_EQ(g_syslogLines[0].first, LOG_DAEMON | LOG_ERR);
    // The expected line ends in a newline that the syslog form lacks, so it is cut to the captured
    // length. The check of the last character then rules out a line that was cut short.
    EXPECT_EQ(g_syslogLines[0].second, expected_line("ERROR", 0, "NULL", "No log context", "fn", 12, "lost 1").substr(
                                           0, g_syslogLines[0].second.size()));
    EXPECT_EQ(g_syslogLines[0].second.back(), '1');  // newline removed
    EXPECT_EQ(g_syslogLines[1].first, LOG_DAEMON | LOG_INFO);
    EXPECT_EQ(g_syslogLines[2].first, LOG_DAEMON | LOG_DEBUG);
    EXPECT_EQ(read_file(path_).size(), 0u);
}

}  // namespace
