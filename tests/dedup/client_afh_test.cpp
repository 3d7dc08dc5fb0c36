// AFH handles of both kinds.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_fixture.hpp"

using namespace client_test;
using dedup_server::FaultKind;

namespace {

// Checks handles opened through the AFH calls, first against the in-process dedup server and at
// the end against plain files. The default target set here outlives a single call, so SetUp points
// it at the fixture's server and TearDown switches it to file mode before the base class tears
// down. Tests write through a handle, then judge the result by restoring the object, counting
// server calls or reading debug lines.
class AfhTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    afh_set_default(AFH_MODE_Q4, "127.0.0.1", port());
  }
  void TearDown() override {
    afh_set_default(AFH_MODE_FS, "", 0);
    ClientTest::TearDown();
  }
};

// Gives the first match, or an empty string when there is none, so callers clear the log first to
// keep an earlier open from matching.
std::string debug_line_starting(const std::string& prefix) {
  for (const std::string& l : logged(DEDUP_DEBUG)) {
    if (l.rfind(prefix, 0) == 0) return l;
  }
  return "";
}

}  // namespace

TEST_F(AfhTest, ObjectNamesFromPaths) {
  struct Row {
    const char* path;
    const char* object;
  };
  // A backslash takes precedence over a slash: "C:\dir\b/c" is cut after its last backslash and
  // keeps "b/c". A path ending in a slash gives an empty name, which still opens and restores.
  for (Row r : {Row{"/var/x/info.txt", "info.txt"}, Row{"C:\\dir\\b/c", "b/c"}, Row{"dir\\f", "f"},
                Row{"plain", "plain"}, Row{"/trailing/", ""}}) {
    lines().clear();
    AFH* h = afh_fopen(r.path, "w");
    ASSERT_NE(h, nullptr) << r.path;
    EXPECT_EQ(debug_line_starting("AFH: Opening"), std::string("AFH: Opening dedup object ") + r.object + ". Mode: w");
    EXPECT_EQ(afh_fprintf(h, "%s", r.path), static_cast<int>(std::strlen(r.path)));
    EXPECT_EQ(afh_fclose(h), 0);
    EXPECT_EQ(restore(r.object, 100), r.path);
  }
}

TEST_F(AfhTest, OnlyModeWOpensAnObject) {
  for (const char* mode : {"wb", "w+", "r", "a", ""}) {
    EXPECT_EQ(afh_fopen("/x/o", mode), nullptr) << mode;
  }
  EXPECT_EQ(afh_open_q4object("o", "127.0.0.1", port(), "wx"), nullptr);
  // The refused modes must be caught before any connection is made.
  EXPECT_EQ(server_.connections(), 0);
  afh_set_default(static_cast<afh_mode_type>(5), "127.0.0.1", port());
  EXPECT_EQ(afh_fopen("/x/o", "w"), nullptr);
  // A failed connect or start gives no handle.
  lines().clear();
  EXPECT_EQ(afh_open_q4object("o", "127.0.0.1", 1, "w"), nullptr);
  EXPECT_EQ(debug_line_starting("AFH: Failed"), "AFH: Failed to open dedup object o. mode w");
}

TEST_F(AfhTest, PrintsAreCutToTheFormatBuffer) {
  AFH* h = afh_fopen("big", "w");
  ASSERT_NE(h, nullptr);
  std::string big(200000, 'p');
  // A letter every 1000 bytes marks the position (offset 27000 gets 'b'), so lost or shifted data
  // shows in the comparison.
  for (size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + i / 1000 % 26);
  // The result is the count kept after the cut, not the full formatted length of 200000.
  EXPECT_EQ(afh_fprintf(h, "%s", big.c_str()), 132094);
  EXPECT_EQ(afh_fprintf(h, "%s", "0123456789"), 10);
  EXPECT_EQ(afh_fwrite(h, "tail", 4), 4);
  EXPECT_EQ(afh_fflush(h), 0);
  EXPECT_EQ(afh_fclose(h), 0);
  EXPECT_TRUE(restore("big", 65536) == big.substr(0, 132094) + "0123456789tail");
}

TEST_F(AfhTest, FailedFlushFailsTheCloseAndEndsNoObject) {
  AFH* h = afh_fopen("f", "w");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(afh_fprintf(h, "k=v\n"), 4);
  server_.add_fault(fault("testHashes", FaultKind::ErrorReply));
  server_.reset_calls();
  EXPECT_EQ(afh_fclose(h), -1);
  // The object is never ended over what did not arrive: the server has none of that name.
  EXPECT_EQ(server_.calls("close"), 0);
  // An object can also be ended through closeKv, so both counts must stay zero.
  EXPECT_EQ(server_.calls("closeKv"), 0);
  server_.clear_faults();
  ASSERT_EQ(connect(), 0);
  EXPECT_EQ(dedup_start_recv_rpc("f"), -1);
  EXPECT_EQ(dedup_close(), 0);
}

TEST_F(AfhTest, TransportFailureOnAHandleLeavesTheSessionUsable) {
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("main", 1), 0);
  AFH* h = afh_fopen("info", "w");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(afh_fprintf(h, "SAVESET_NAME=%s\n", "x"), 15);
  // The main session has written nothing yet, so the drop hits the handle's flush.
  server_.add_fault(fault("testHashes", FaultKind::Drop));
  EXPECT_EQ(afh_fflush(h), -1);
  EXPECT_TRUE(q4dedup::DedupClient.thrift->is_open());
  EXPECT_EQ(afh_fclose(h), -1);
  // The process-wide session goes on with its own object.
  ASSERT_EQ(dedup_fwrite("main data", 9, 0), 9u);
  // This flush asks testHashes too; it passes without clear_faults because the handle used up the
  // drop.
  ASSERT_EQ(dedup_flush(), 0);
  ASSERT_EQ(dedup_close(), 0);
  EXPECT_EQ(restore("main", 100), "main data");
}

TEST_F(AfhTest, FileHandles) {
  afh_set_default(AFH_MODE_FS, "ignored", 0);
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("afh_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "info").string();
  AFH* h = afh_fopen(path.c_str(), "w");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(afh_fprintf(h, "A=%d\n", 5), 4);
  EXPECT_EQ(afh_fflush(h), 0);
  EXPECT_EQ(afh_fclose(h), 0);
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "A=5\n");

  lines().clear();
  std::string missing = (dir / "no" / "such").string();
  // Zeroed so that ENOENT below can only come from this open.
  errno = 0;
  EXPECT_EQ(afh_fopen(missing.c_str(), "w"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(debug_line_starting("AFH: Failed"), "AFH: Failed to open file " + missing + ": 2");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(server_.connections(), 0);
}
