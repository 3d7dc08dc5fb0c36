// A session log in a private directory for the record-dump tests, read back as lines
// with their prefixes (time, ids, labels, function, "Ln <n> : ") stripped.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vederivi/osclt_runtime.h"

namespace dump_test {

using Lines = std::vector<std::string>;

class DumpLog {
public:
    explicit DumpLog(OSCLT_eLogLevelType moduleLevel = OSCLT_LOG_LEVEL_DEBUG) {
        char tmpl[] = "/tmp/vdv_dump_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir_ = tmpl;
        path_ = dir_ + "/dump.log";
        OSCLT_sSessionLogLevelType levels{};
        for (auto& l : levels.LogLevels) l = moduleLevel;
        if (osCltTbl_InitTubeLogContext(&ctx_, OSCLTTBL_COMMAND_MODULE, "C", 3, "dump", path_.c_str(), &levels,
                                        64u << 20) != 0)
            std::abort();
    }
    ~DumpLog() {
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    DumpLog(const DumpLog&) = delete;
    DumpLog& operator=(const DumpLog&) = delete;

    const OSCLTTBL_sLogContextType* ctx() const { return &ctx_; }
    // The text after the 24-byte header, as written so far.
    std::string raw() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        const std::string all = ss.str();
        if (all.size() < 24) return {};
        std::uint32_t pos = 0;
        std::memcpy(&pos, all.data(), 4);
        return all.substr(24, pos - 24);
    }
    // One entry per line of the file; a line without a prefix (a message's own
    // newline) is kept as it stands.
    Lines lines() const {
        Lines out;
        std::istringstream in(raw());
        std::string line;
        while (std::getline(in, line)) {
            const auto ln = line.find(" : Ln ");
            const auto sep = ln == std::string::npos ? ln : line.find(" : ", ln + 6);
            out.push_back(sep == std::string::npos ? line : line.substr(sep + 3));
        }
        return out;
    }

private:
    OSCLTTBL_sLogContextType ctx_{};
    std::string dir_;
    std::string path_;
};

// Fills a character field and its size with a text (cut to the field, zeros after it).
template <std::size_t N>
void set_text(char (&field)[N], std::uint32_t& size, const char* value) {
    std::memset(field, 0, N);
    std::strncpy(field, value, N);
    const std::size_t len = std::strlen(value);
    size = static_cast<std::uint32_t>(len < N ? len : N);
}

}  // namespace dump_test
