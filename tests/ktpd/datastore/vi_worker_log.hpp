// The worker's log for in-process adapter tests: opened once per test process with every
// level on (each case runs in its own process), and a mark that reads what a case appended.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/write_log.hpp"
#include "kx_test_env.hpp"

namespace vi_test {

inline const std::string& worker_log_path() {
    // The directory goes with the process (each case runs in its own).
    static const kxtest::TempDir tmp;
    static const std::string path = [] {
        const std::string& dir = tmp.path();
        kxtest::write_file(dir + "/kelva.ini",
                           "[KTPD_Logging]\nLog_Directory=" + dir + "\nLog_Levels=0123456\n");
        ::setenv("KELVA_ROOT", dir.c_str(), 1);
        char msg[512] = "";
        EXPECT_EQ(OpenLog("ktpd_http", 0, msg, sizeof msg), 0) << msg;
        return dir + "/ktpd_http_" + std::to_string(::getpid()) + ".log";
    }();
    return path;
}

// What the worker logged since the mark was made.
class LogMark {
  public:
    LogMark() : start_(kxtest::read_file(worker_log_path()).size()) {}
    std::string text() const { return kxtest::read_file(worker_log_path()).substr(start_); }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }
    int count(const std::string& part) const {
        const std::string t = text();
        int n = 0;
        for (std::size_t at = t.find(part); at != std::string::npos; at = t.find(part, at + 1)) ++n;
        return n;
    }

  private:
    std::size_t start_;
};

}  // namespace vi_test
