// Fixture of the client library tests: a dedup_server on a loopback port,
// the log lines the library wrote, and a way to run a case that leaves the
// process-wide session unusable in a child process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "dedup_server.hpp"
#include "q4dedup.h"
#include "q4dedup_client.hpp"
#include "server_faults.hpp"

namespace client_test {

struct Line {
  int level;
  std::string text;
};

inline std::vector<Line>& lines() {
  static std::vector<Line> l;
  return l;
}

inline void capture(dedup_loglevel_t level, const char* message) {
  lines().push_back({static_cast<int>(level), message});
}

// Lines logged at level since the test started.
inline std::vector<std::string> logged(int level = DEDUP_ERROR) {
  std::vector<std::string> out;
  for (const Line& l : lines()) {
    if (l.level == level) out.push_back(l.text);
  }
  return out;
}

inline std::string sha1(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

inline std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t v = rng();
    for (size_t k = 0; k < 8 && i + k < n; ++k) s[i + k] = static_cast<char>(v >> (8 * k));
  }
  return s;
}

using test_support::fault;

// What f printed on standard output.
inline std::string captured_stdout(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lines().clear();
    old_handler_ = q4dedup::log_hdl;
    dedup_set_log_handler(capture);
    q4dedup::ClientTimeouts t;
    t.connect_ms = 2000;
    t.send_ms = 10000;
    t.recv_ms = 10000;
    old_timeouts_ = q4dedup::set_client_timeouts(t);
    server_.start();
    ASSERT_FALSE(q4dedup::DedupClient.thrift) << "an earlier test left the session connected";
    ASSERT_EQ(q4dedup::DedupClient.openmode, q4dedup::UNDEFINED);
  }

  void TearDown() override {
    // Every test leaves the process-wide session as it found it; a case that
    // cannot runs in a child.
    if (q4dedup::DedupClient.thrift) {
      EXPECT_EQ(dedup_close(), 0) << "session left unusable";
    }
    dedup_no_error(0);
    q4dedup::set_client_timeouts(old_timeouts_);
    dedup_set_log_handler(old_handler_);
    server_.stop();
  }

  int port() const { return server_.port(); }
  int connect() { return dedup_connect("127.0.0.1", server_.port()); }

  // Writes data as object name through the flat calls in pieces of step
  // bytes; true when every call succeeded.
  bool backup(const std::string& name, const std::string& data, size_t step, const char* tags = nullptr) {
    if (connect() != 0 || dedup_start_send(name.c_str(), 1) != 0) return false;
    for (size_t off = 0; off < data.size(); off += step) {
      size_t n = std::min(step, data.size() - off);
      if (dedup_fwrite(data.data() + off, n, 0) != n) return false;
    }
    uint64_t dup = 0, fresh = 0;
    return dedup_flush() == 0 && dedup_close_stats(&dup, &fresh, tags) == 0;
  }

  // Reads object name back with fread calls of step bytes.
  std::string restore(const std::string& name, size_t step) {
    std::string out;
    if (connect() != 0 || dedup_start_recv_rpc(name.c_str()) != 0) return "<start failed>";
    std::string buf(step, '\0');
    for (;;) {
      uint64_t n = dedup_fread_rpc(buf.data(), step);
      out.append(buf.data(), n);
      if (n < step) break;
    }
    if (!dedup_feof()) out += "<read error>";
    dedup_close();
    return out;
  }

  // Runs body in a child process, whose session state is its own; a failed
  // expectation there fails the test here.
  static void in_child(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body();
      std::fflush(nullptr);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's expectations failed";
  }

  dedup_server::Server server_;

 private:
  dedup_log_handler_t* old_handler_ = nullptr;
  q4dedup::ClientTimeouts old_timeouts_;
};

}  // namespace client_test
