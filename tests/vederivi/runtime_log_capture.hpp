// Test helper: a session log in a scratch file at EXTENDED DEBUG, read back as the
// messages of its lines (prefix stripped), and the syslog sink captured for lines
// written without a valid context.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vederivi/osclt_runtime.h"

class RuntimeLogCapture {
  public:
    explicit RuntimeLogCapture(OSCLT_eLogLevelType threshold = OSCLT_LOG_LEVEL_EXTENDED_DEBUG) {
        char tmpl[] = "/tmp/vdv_rt_XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/session.log";
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(threshold);
        osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_TEAMINGDATA_MODULE, "T", 1, "rt", path_.c_str(), &levels,
                                    64u << 20);
        previousSink_ = osCltTbl_SetSyslogSink(&RuntimeLogCapture::sink);
        std::lock_guard<std::mutex> lock(syslog_mutex());
        syslog_lines().clear();
    }
    ~RuntimeLogCapture() {
        osCltTbl_SetSyslogSink(previousSink_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    RuntimeLogCapture(const RuntimeLogCapture&) = delete;
    RuntimeLogCapture& operator=(const RuntimeLogCapture&) = delete;

    const OSCLTTBL_sLogContextType* ctx() const { return &ctx_; }

    // Messages written to the file so far, each without its prefix and newline.
    std::vector<std::string> lines() const { return messages(file_text(), '\n'); }
    // Messages that went to syslog.
    std::vector<std::string> syslog() const {
        std::lock_guard<std::mutex> lock(syslog_mutex());
        std::string all;
        for (const auto& l : syslog_lines()) all += l + '\n';
        return messages(all, '\n');
    }
    // Everything written anywhere, raw (prefixes included).
    std::string all_text() const {
        std::lock_guard<std::mutex> lock(syslog_mutex());
        std::string all = file_text();
        for (const auto& l : syslog_lines()) all += l + '\n';
        return all;
    }
    // Forgets what was written so far.
    void clear() {
        truncate(path_.c_str(), 0);
        std::lock_guard<std::mutex> lock(syslog_mutex());
        syslog_lines().clear();
    }

  private:
    static std::mutex& syslog_mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& syslog_lines() {
        static std::vector<std::string> v;
        return v;
    }
    static void sink(int, const char* line) {
        std::lock_guard<std::mutex> lock(syslog_mutex());
        syslog_lines().emplace_back(line);
    }
    std::string file_text() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        const std::string s = ss.str();
        return s.size() > OSCLTTBL_LOG_HEADER_SIZE ? s.substr(OSCLTTBL_LOG_HEADER_SIZE) : std::string();
    }
    static std::vector<std::string> messages(const std::string& text, char sep) {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find(sep, start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // The prefix ends with "Ln <number> : ".
            const std::size_t ln = line.find(" : Ln ");
            if (ln != std::string::npos) {
                const std::size_t msg = line.find(" : ", ln + 6);
                if (msg != std::string::npos) line = line.substr(msg + 3);
            }
            out.push_back(line);
            start = end + 1;
        }
        return out;
    }

    std::string dir_;
    std::string path_;
    OSCLTTBL_sLogContextType ctx_{};
    OSCLTTBL_fSyslogSinkType previousSink_ = nullptr;
};
