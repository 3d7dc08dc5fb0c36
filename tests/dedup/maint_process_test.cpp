// A repository made by dedup_init, served by the dedup_server program.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "q4dedup_admin.h"

namespace fs = std::filesystem;

// End-to-end check through the real program: dedup_init writes the repository, the server runs as
// a child under popen, and the client reads label and uuid back over TCP.
TEST(MaintProcess, DedupServerServesANewRepositoryUnderItsLabel) {
  // The process id keeps parallel runs apart. Clearing the parent first means dedup_init is given
  // a path that does not exist yet.
  fs::path repo = fs::temp_directory_path() / ("maint_proc_" + std::to_string(getpid())) / "repo";
  fs::remove_all(repo.parent_path());
  testing::internal::CaptureStdout();
  ASSERT_EQ(dedup_init(repo.c_str(), "uuid-of-the-repo", "served-label"), 0);
  testing::internal::GetCapturedStdout();

  // popen hands the string to a shell, so the quotes keep a temporary path with blanks as one
  // argument.
  std::string command = std::string(DEDUP_SERVER_BIN) + " --dir '" + repo.string() + "'";
  FILE* server = popen(command.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0;
  // Blocks until the server has printed its port, so the connect below cannot run ahead of it.
  ASSERT_EQ(std::fscanf(server, "port=%d", &port), 1);
  ASSERT_EQ(dedup_connect("127.0.0.1", port), 0);
  char buf[64];
  EXPECT_EQ(dedup_repo_label(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "served-label");
  EXPECT_EQ(dedup_repo_uuid(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "uuid-of-the-repo");
  // The stop has to precede pclose, which waits for the child to exit. A result of 0 means the
  // server exited normally with status 0.
  EXPECT_EQ(dedup_stop(), 0);
  EXPECT_EQ(pclose(server), 0);
  fs::remove_all(repo.parent_path());
}

namespace {

// A dedup_server process; ended by SIGTERM unless it already ended.
struct ServerProcess {
  // Spawns the server without a shell and reads its port from a pipe on its stdout. A failure at
  // any step leaves port at 0, which is what callers test.
  explicit ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> all = {DEDUP_SERVER_BIN};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers refer into the strings of all, so that vector must stay unchanged until
    // posix_spawn has returned. The list ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    if (posix_spawn(&pid, DEDUP_SERVER_BIN, &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end closed, a server that dies before printing gives
    // fscanf end of file instead of blocking it.
    close(fds[1]);
    out = fdopen(fds[0], "r");
    if (pid <= 0 || out == nullptr || std::fscanf(out, "port=%d", &port) != 1) port = 0;
  }
  // The exit status once the server ended by itself.
  int wait() {
    int status = -1;
    waitpid(pid, &status, 0);
    // Marks the child as reaped, so the destructor does not signal a process id the system may
    // have reused.
    pid = -1;
    return status;
  }
  ~ServerProcess() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
};

}  // namespace

TEST(MaintProcess, BucketDirectoryOutlivesTheServer) {
  fs::path root = fs::temp_directory_path() / ("maint_s3_proc_" + std::to_string(getpid()));
  fs::remove_all(root);
  const char* tz = std::getenv("TZ");
  std::string old_tz = tz ? tz : "";
  // The expected listing shows a time of day, so the zone is fixed: 1700000000123 ms is 22:13:20
  // UTC. The old value was copied first because setenv may invalidate what getenv returned.
  setenv("TZ", "UTC", 1);
  tzset();
  const std::vector<std::string> bucket = {"--s3-dir", (root / "bucket").string(), "--s3-prefix", "p/"};
  const std::string listed =
      "-- obj                                                            71  2023-11-14 22:13:20\n"
      "Total objects: 1\nTotal size:    71 B (71)\n";

  // The session may hold the connection of an earlier case.
  dedup_close();
  std::vector<std::string> args = bucket;
  args.insert(args.end(), {"--s3-clock-ms", "1700000000123"});
  ServerProcess first(args);
  int port = first.port;
  ASSERT_NE(port, 0);
  const std::string data(1000, 'x');
  uint64_t dup = 0, fresh = 0;
  ASSERT_EQ(dedup_connect("127.0.0.1", port), 0);
  ASSERT_EQ(dedup_s3_start(), 0);
  ASSERT_EQ(dedup_start_send("obj", 1), 0);
  ASSERT_EQ(dedup_fwrite(data.data(), data.size(), 0), data.size());
  ASSERT_EQ(dedup_flush(), 0);
  ASSERT_EQ(dedup_close_stats(&dup, &fresh, nullptr), 0);
  ASSERT_EQ(dedup_connect("127.0.0.1", port), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dedup_s3_object_status(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "s3 object files status:\n" + listed);
  EXPECT_EQ(dedup_stop(), 0);
  EXPECT_EQ(dedup_close(), 0);
  // Blocks until the process is gone, so the first server has ended before the second one opens
  // the bucket.
  EXPECT_EQ(first.wait(), 0);

  // A second server on the same bucket, without a clock of its own, sees
  // the entry with its upload time.
  ServerProcess second(bucket);
  port = second.port;
  ASSERT_NE(port, 0);
  ASSERT_EQ(dedup_connect("127.0.0.1", port), 0);
  ASSERT_EQ(dedup_s3_start(), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(dedup_s3_object_list("o", 0), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "s3 object files list:\n" + listed);
  EXPECT_EQ(dedup_stop(), 0);
  EXPECT_EQ(dedup_close(), 0);
  EXPECT_EQ(second.wait(), 0);

  if (tz) setenv("TZ", old_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
  fs::remove_all(root);
}
