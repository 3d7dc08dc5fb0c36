// dedup_server as a process: it prints its port, serves, takes fault knobs
// from its command line and ends on stopService.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <thrift/TApplicationException.h>

#include "dedup_wire.hpp"
#include "test_support.hpp"

using test_support::connect;

namespace {

// Owns one server child and the read end of its stdout; port stays 0 unless the child reports one.
struct Process {
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;

  explicit Process(std::vector<std::string> args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      std::vector<char*> argv;
      std::string bin = DEDUP_SERVER_BIN;
      argv.push_back(bin.data());
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    ::close(fds[1]);
    out = fdopen(fds[0], "r");
    // Blocks until the child prints its port. If it exits first, the pipe's last write end closes,
    // the read meets end of file and port becomes 0, which the tests assert against.
    if (std::fscanf(out, "port=%d", &port) != 1) port = 0;
  }
  int wait_exit() {
    int status = 0;
    waitpid(pid, &status, 0);
    // The child is reaped, so the destructor must not signal or wait for a pid the system may
    // reuse.
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ~Process() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) std::fclose(out);
  }
};

}  // namespace

TEST(ServerProcess, ServesAndStopsOnStopService) {
  Process p({});
  ASSERT_GT(p.port, 0);
  auto s = connect(p.port);
  std::string v;
  s.client->getVersion(v);
  EXPECT_EQ(v, "1.0");
  s.client->stopService();
  EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ServerProcess, FaultFromTheCommandLine) {
  Process p({"--fault", "getRepoLabel:error", "--fault", "startDedup:declared"});
  ASSERT_GT(p.port, 0);
  auto s = connect(p.port);
  std::string v;
  EXPECT_THROW(s.client->getRepoLabel(v), apache::thrift::TApplicationException);
  EXPECT_THROW(s.client->startDedup("x"), q4dedup::TooManySessionsException);
  // Both injected failures came back as replies, so the same connection still serves.
  s.client->getVersion(v);
  EXPECT_EQ(v, "1.0");
}
