// Backup sessions: start, write, set_value and finish, with the backup context,
// its temporary log and the batch upload.
#pragma once

#include "core_utils.hpp"
#include "rabinpoly.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace kxd {

// Optional per-session debugging file below $BACKUP_TMP_LOG_DIR.
class TmpLogger {
public:
    TmpLogger() = default;
    ~TmpLogger();
    TmpLogger(const TmpLogger&) = delete;
    TmpLogger& operator=(const TmpLogger&) = delete;

    void open_for(const std::string& object);
    bool is_open() const { return fd_ >= 0; }
    void log(const std::string& msg);      // message line with its suffix
    void write_raw(const std::string& s);  // written unchanged
    void flush() {}

private:
    int fd_ = -1;
};

struct Context {
    Batch batch;
    RabinPoly rp;
    std::int64_t total_received = 0;
    std::int64_t total_written = 0;
    std::string transport;
    std::int32_t sid = 0;
    TmpLogger tmp;
    bool had_error = false;  // a write or set_value of this session failed

    Res<std::int64_t> flush();

private:
    Res<std::int64_t> flush_requests(bool async);
};

namespace backup_http {

extern std::unique_ptr<Context> CTX;

Res<std::int32_t> start(const std::string& object, const std::string& comp, const std::string& encr, bool overwrite);
Res<std::int64_t> write(const std::uint8_t* data, std::size_t n);
Status set_value(const std::string& key, const std::string& value);
struct Totals {
    std::int64_t object_size = 0;
    std::int64_t dedup_size = 0;
};
Res<Totals> finish_totals(std::int32_t sid);

}  // namespace backup_http

}  // namespace kxd
