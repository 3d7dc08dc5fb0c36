// Report helpers, the fsck state dump and local repository creation: the
// administration calls that need no server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kx_ds_common.hpp"
#include "maint_frame.hpp"
#include "wire_bytes.hpp"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives the same empty string as an empty file, so a check for empty
// content needs a separate existence check beside it.
std::string file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs one of two splitters on commas, so the same text can show where they differ. For "a,,b,"
// the iterator version drops the empty piece after the last comma, while stringToVector keeps it.
std::vector<std::string> pieces(const std::string& text, bool line_reader) {
  std::vector<std::string> out;
  if (line_reader) {
    q4dedup::split(text, ',', std::back_inserter(out));
  } else {
    q4dedup::stringToVector(text, out, ',');
  }
  return out;
}

// Global because the log handler is a plain function with no object to write to. A test that
// counts lines has to clear it first.
std::vector<std::string> log_lines;
void capture(dedup_loglevel_t, const char* message) { log_lines.push_back(message); }

// Redirects the library's log lines into log_lines for the length of a test. The handler and the
// error switch are process-wide, so both are put back afterwards.
class Quiet : public ::testing::Test {
 protected:
  void SetUp() override {
    log_lines.clear();
    // The old handler has to be read before capture replaces it, or TearDown would have nothing to
    // restore.
    old_ = q4dedup::log_hdl;
    dedup_set_log_handler(capture);
  }
  void TearDown() override {
    dedup_set_log_handler(old_);
    // Also covers a test that stops at a failed ASSERT while error lines are suppressed; the next
    // test would otherwise see no log lines.
    dedup_no_error(0);
  }
  dedup_log_handler_t* old_ = nullptr;
};

}  // namespace

TEST(MaintHelpers, SizesTimesTextsAndLevels) {
  struct SizeRow {
    long long count;
    const char* text;
  };
  // Units step by 1000 and the decimals are cut, not rounded: 1005 stays "1.00 kB" and 999999
  // gives "999.99 kB" instead of moving up to MB. Negative counts go through too, here as plain
  // bytes.
  for (const SizeRow& r : std::initializer_list<SizeRow>{{0, "0 B"},
                                                         {999, "999 B"},
                                                         {-5, "-5 B"},
                                                         {1000, "1.00 kB"},
                                                         {1005, "1.00 kB"},
                                                         {1050, "1.05 kB"},
                                                         {999999, "999.99 kB"},
                                                         {123456789, "123.45 MB"},
                                                         {1500000000, "1.50 GB"},
                                                         {999999999999, "999.99 GB"},
                                                         {1000000000000, "1.00 TB"}}) {
    EXPECT_EQ(q4dedup::humanSize(r.count), r.text) << r.count;
  }
  EXPECT_EQ(q4dedup::to_string(-12LL), "-12");
  EXPECT_EQ(q4dedup::to_string(7), "7");
  EXPECT_EQ(q4dedup::to_string(true), "1");
  EXPECT_EQ(q4dedup::ms_timestamp_to_time_t(1999), 1);
  // Milliseconds are cut toward zero: -1999 becomes -1, where rounding down would give -2.
  EXPECT_EQ(q4dedup::ms_timestamp_to_time_t(-1999), -1);

  // The expected text below is in UTC, so the zone is fixed first; tzset makes the C library pick
  // up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[32];
  // Zero stands for "no time" and prints a dash, not the first second of 1970. The next value is
  // one day plus 1 h 1 min 1 s.
  EXPECT_STREQ(q4dedup::format_time(buf, 0), "-");
  EXPECT_STREQ(q4dedup::format_time(buf, 86400 + 3661), "1970-01-02 01:01:01");

  EXPECT_EQ(pieces("a,,b,", true), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(pieces("a,,b,", false), (std::vector<std::string>{"a", "", "b", ""}));
  // Empty input differs as well: no pieces from one splitter, a single empty piece from the other.
  EXPECT_EQ(pieces("", true), (std::vector<std::string>{}));
  EXPECT_EQ(pieces("", false), (std::vector<std::string>{""}));
  EXPECT_EQ(q4dedup::vectorToString({"a", "b", "c"}, ", "), "a, b, c");
  EXPECT_EQ(q4dedup::vectorToString({"a"}, ", "), "a");
  EXPECT_EQ(q4dedup::vectorToString({}, ", "), "");
  // The replacement contains the searched text. The search must go on after what it inserted, or
  // it would never end; three letters become six.
  EXPECT_EQ(q4dedup::ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(q4dedup::stringToLong(" 42abc"), 42);
  EXPECT_EQ(q4dedup::stringToLong("abc"), 0);
  EXPECT_EQ(q4dedup::stringToLong("-7"), -7);

  struct LevelRow {
    int in, out;
  };
  // The result is 6 minus the input, held within 0 to 5: 2 gives 4, while 0 and -3 both stop at 5
  // and 9 stops at 0.
  for (const LevelRow& r : std::initializer_list<LevelRow>{{-3, 5}, {0, 5}, {1, 5}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 0}, {9, 0}}) {
    EXPECT_EQ(q4dedup::logLevelKtpdToSo(r.in), r.out) << r.in;
  }
}

TEST(MaintHelpers, ListLine) {
  testing::internal::CaptureStdout();
  _cmd_list_line_printer("f", 10, 5, 50.0, " x");
  std::fflush(stdout);
  // Column widths spelled out: the name is padded on the right to 50, both numbers are
  // right-aligned to 15, and the percentage takes 6 with two decimals.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "-- f" + std::string(49, ' ') + " " + std::string(13, ' ') + "10 : " + std::string(14, ' ') +
                "5 ( 50.00%) x\n");
}

TEST(MaintHelpers, DescriptorsKeepTheStandardOnes) {
  fs::path dir = fs::temp_directory_path() / ("maint_fd_" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Working inside the scratch directory means that a "-" wrongly opened as a file name would
  // appear there, where the check below looks for it.
  fs::current_path(dir);
  EXPECT_EQ(q4dedup::open_writable("-"), 1);
  EXPECT_EQ(q4dedup::open_readable("-"), 0);
  EXPECT_FALSE(fs::exists(dir / "-"));
  q4dedup::close_(1);
  // F_GETFD fails with -1 on a closed descriptor, so this proves that close_ left descriptor 1
  // open.
  EXPECT_NE(fcntl(1, F_GETFD), -1) << "standard output was closed";
  int fd = q4dedup::open_writable("out");
  ASSERT_GT(fd, 2);
  q4dedup::close_(fd);
  struct stat st {};
  ASSERT_EQ(stat((dir / "out").c_str(), &st), 0);
  // The mask tests that these bits are present and ignores the rest. A umask that removes one of
  // them would make this fail.
  EXPECT_EQ(st.st_mode & 0640, 0640u);
  EXPECT_EQ(q4dedup::open_readable("missing"), -1);
  // Leave the directory before deleting it, or the process would be left with a working directory
  // that no longer exists.
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
}

// ---- the fsck state dump

namespace {
// The default summary as the binary protocol writes it.
const std::string kDefaultDump =
    wire::hex("08 00 01 00 00 00 01 0A 00 02 00 00 00 00 00 00 00 00 0C 00 04 0A 00 01 00 00 00 00 00 00 00 00 00 00");

// A non-null result belongs to the caller, who releases it with dedup_fsck_free_summary.
fsck_summary_t read_dump(const std::string& bytes) {
  return dedup_fsck_incremental_state_read(bytes.data(), static_cast<int>(bytes.size()));
}

// The dump holds zero bytes, so the string is built from the returned length. The buffer is
// released with free, and on failure it is not touched at all.
std::string dump(fsck_summary_t s) {
  char* buf = nullptr;
  int n = dedup_fsck_incremental_state_dump(&buf, s);
  if (n < 0) return "<failed>";
  std::string out(buf, static_cast<size_t>(n));
  std::free(buf);
  return out;
}
}  // namespace

TEST_F(Quiet, FsckDumpReadsTheDefaultBlockAndRoundTrips) {
  // The truncated row of the next test cuts this block at 33 bytes, which is one short only while
  // the size is 34.
  ASSERT_EQ(kDefaultDump.size(), 34u);
  fsck_summary_t s = read_dump(kDefaultDump);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dedup_fsck_run_status(s), FSCK_STOPPED);
  EXPECT_EQ(dedup_fsck_start_timestamp(s), 0);
  EXPECT_EQ(dump(s), kDefaultDump);
  dedup_fsck_free_summary(s);

  // Trailing bytes are ignored; an unknown field is read past.
  using namespace wire;
  s = read_dump(kDefaultDump + "garbage");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dump(s), kDefaultDump);
  dedup_fsck_free_summary(s);
  // Known fields follow the unknown one, so reading 7000 ms from field 31 as 7 seconds shows that
  // field 99 was skipped by exactly its own length.
  std::string rich = f_i32(1, 1) + f_i64(2, -1999) + f_i64(3, 1999) + f_struct(4, f_i64(1, 9) + stop()) +
                     f_str(5, "done") + f_i32(6, 1) + f_str(99, "unknown") +
                     f_struct(22, f_i32(1, 1) + f_i64(2, 4096) + f_i64(3, 5) + stop()) + f_i64(31, 7000) + stop();
  s = read_dump(rich);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dedup_fsck_start_timestamp(s), -1);
  EXPECT_EQ(dedup_fsck_end_timestamp(s), 1);
  EXPECT_EQ(dedup_fsck_last_full_timestamp(s), 7);
  EXPECT_STREQ(dedup_fsck_status_msg(s), "done");
  EXPECT_EQ(dedup_fsck_run_status(s), FSCK_RUNNING);
  std::string again = dump(s);
  fsck_summary_t s2 = read_dump(again);
  ASSERT_NE(s2, nullptr);
  // The second dump is compared with the first and not with the input, because the unknown field
  // is lost on the first read.
  EXPECT_EQ(dump(s2), again);
  EXPECT_EQ(again.find("unknown"), std::string::npos);
  dedup_fsck_free_summary(s);
  dedup_fsck_free_summary(s2);
  EXPECT_TRUE(log_lines.empty());
}

TEST_F(Quiet, FsckDumpRefusesBadBlocks) {
  using namespace wire;
  struct Row {
    const char* what;
    std::string bytes;
    const char* cause;  // part of the log line
  };
  // The forged rows announce far more than they carry: the string claims 0x7fffffff bytes with
  // three left in the block. The log must name that mismatch as the cause.
  const std::vector<Row> rows = {
      {"truncated", kDefaultDump.substr(0, 33), ""},
      {"no field 2", f_i32(1, 1) + f_struct(4, f_i64(1, 0) + stop()) + stop(), ""},
      {"forged string count", f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + field(STRING, 5) +
                                  i32(0x7fffffff) + "ab" + stop(),
       "count larger than the bytes left"},
      {"forged map count", f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + field(MAP, 21) +
                               i8(STRING) + i8(STRUCT) + i32(100000000) + stop(),
       "count larger than the bytes left"},
  };
  for (const Row& r : rows) {
    // Cleared for every row so that the count of one below means one log line for this block.
    log_lines.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_dump(r.bytes), nullptr) << r.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dedup_fsck_incremental_state_read line"), std::string::npos) << r.what;
    EXPECT_NE(err.find("thrift_read("), std::string::npos) << r.what;
    ASSERT_EQ(log_lines.size(), 1u) << r.what;
    EXPECT_NE(log_lines[0].find(": Failed to read fsck summary. Exception caught: "), std::string::npos) << r.what;
    EXPECT_NE(log_lines[0].find(r.cause), std::string::npos) << r.what << ": " << log_lines[0];
  }
  // No bytes at all: refused before any decoding.
  for (int size : {0, -1}) {
    // The pointer is good here, so the size alone causes the refusal; the null pointer case
    // further down turns this round with a good length.
    testing::internal::CaptureStderr();
    EXPECT_EQ(dedup_fsck_incremental_state_read(kDefaultDump.data(), size), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("buffer is invalid"), std::string::npos);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(dedup_fsck_incremental_state_read(nullptr, 34), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("buffer is invalid"), std::string::npos);
  // A recognisable address that is never followed. It shows that a failed dump leaves the caller's
  // pointer as it was.
  char* untouched = reinterpret_cast<char*>(&log_lines);
  EXPECT_EQ(dedup_fsck_incremental_state_dump(&untouched, nullptr), -1);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(&log_lines));
}

// ---- local repository creation

class InitTest : public Quiet {
 protected:
  void SetUp() override {
    Quiet::SetUp();
    dir_ = fs::temp_directory_path() / ("maint_init_" + std::to_string(getpid()));
    // Removes what an earlier run with the same process id may have left, since an existing path
    // changes what dedup_init returns.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Gives the owner full rights on the directory again, so that it can be emptied even if a test
    // took them away.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
    Quiet::TearDown();
  }
  // Returns the call's code and hands back what it printed through out, replacing the earlier
  // content.
  int init(const fs::path& p, const char* uuid, const char* label, std::string& out) {
    testing::internal::CaptureStdout();
    int rc = dedup_init(p.c_str(), uuid, label);
    out = testing::internal::GetCapturedStdout();
    return rc;
  }
  fs::path dir_;
};

TEST_F(InitTest, MakesTheTreeAndMarkers) {
  const std::string uuid = "0123456789abcdef0123456789abcdef0123";
  // Neither "a" nor "b" exists yet, so the call has to create the parents too.
  fs::path repo = dir_ / "a" / "b" / "repo";
  std::string out;
  ASSERT_EQ(init(repo, uuid.c_str(), "lab", out), 0);
  EXPECT_EQ(out, "STATUS=SUCCESS MSG=\n");
  for (const char* d : {"data", "lostnfound", "object", "trash"}) {
    EXPECT_TRUE(fs::is_directory(repo / d)) << d;
    EXPECT_TRUE(fs::is_empty(repo / d)) << d;
  }
  EXPECT_EQ(file_bytes(repo / "version.nq8"), "4.0.0.");
  EXPECT_EQ(file_bytes(repo / "uuid.nq8"), uuid);
  EXPECT_EQ(file_bytes(repo / "label.nq8"), "lab");
  EXPECT_EQ(file_bytes(repo / ".nokbc"), "Kelva exclude");

  fs::path bare = dir_ / "bare";
  ASSERT_EQ(init(bare, nullptr, nullptr, out), 0);
  // Null arguments still produce the marker files, only empty. Existence is checked first because
  // file_bytes cannot tell missing from empty.
  EXPECT_TRUE(fs::exists(bare / "uuid.nq8"));
  EXPECT_EQ(file_bytes(bare / "uuid.nq8"), "");
  EXPECT_EQ(file_bytes(bare / "label.nq8"), "");
}

TEST_F(InitTest, RefusesAnExistingPlaceAndReportsFailures) {
  std::string out;
  fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  // Even an empty directory counts as taken, and the refusal must leave nothing in it.
  ASSERT_EQ(init(empty, "u", "l", out), 1);
  EXPECT_TRUE(fs::is_empty(empty));
  // Copied so that the same text can be compared with the status line and the log line.
  std::string text = q4dedup::g_dedupLastError;
  EXPECT_NE(text.find("  A repository already exists at " + empty.string()), std::string::npos) << text;
  EXPECT_EQ(out, "STATUS=ERROR MSG=" + text + "\n");
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_EQ(log_lines[0], text);

  // Suppressed error lines: the same text in the buffer and the status line only.
  log_lines.clear();
  dedup_no_error(1);
  fs::path file = dir_ / "file";
  // The temporary stream closes at the end of the statement, so the byte is on disk before the
  // call.
  std::ofstream(file) << "x";
  EXPECT_EQ(init(file, "u", "l", out), 1);
  EXPECT_TRUE(log_lines.empty());
  dedup_no_error(0);

  // A file where a parent directory should be: the creation fails.
  fs::path below_file = file / "repo";
  EXPECT_EQ(init(below_file, "u", "l", out), 1);
  text = q4dedup::g_dedupLastError;
  EXPECT_NE(text.find("Failed to create repository structure at " + below_file.string()), std::string::npos) << text;
  EXPECT_EQ(out, "STATUS=ERROR MSG=" + text + "\n");
}

TEST_F(InitTest, AMarkerFileThatCannotBeWrittenFailsTheCall) {
  fs::path repo = dir_ / "repo";
  // Text still buffered would be copied into the child by fork and could be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // No file may grow: the first marker's write fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // Both soft and hard limit are zero, which an ordinary process cannot undo, hence the child.
    // With the signal ignored, a write fails with an error instead of killing the process.
    // Directories can still be made.
    rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    // Standard output is not captured here: a capture file could not grow.
    int rc = dedup_init(repo.c_str(), "u", "l");
    std::string text = q4dedup::g_dedupLastError;
    bool ok = rc == 1 && text.find("Failed to create repository structure at " + repo.string()) != std::string::npos;
    // The child reports through its exit code, as the parent would not see a failed EXPECT there.
    // _exit also skips the fixture's TearDown, which would delete the directory under the parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
