// Backup sessions: start, write, set_value and finish, with the backup context,
// its temporary log and the batch upload.
#pragma once

#include "core_utils.hpp"
#include "rabinpoly.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <span>
#include <sys/types.h>
#include <thread>
#include <vector>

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

// How the chunk sends of one batch ended.
struct SendOutcome {
    std::int64_t written = 0;  // bytes of the sends that succeeded
    bool failed = false;
    std::string text;          // the failure's text
    bool log_error = false;    // the failure writes an error line
    std::string error_line;    // ... with this text
};

struct Context {
    Context() = default;
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    Batch batch;
    RabinPoly rp;
    std::int64_t total_received = 0;
    std::int64_t total_written = 0;
    std::string transport;
    std::int32_t sid = 0;
    TmpLogger tmp;
    bool had_error = false;  // a write or set_value of this session failed

    // Offers the batch and hands its chunk sends to the background job; a failure of the
    // sends of the batch before is this flush's failure. `last` also waits for the sends.
    Res<std::int64_t> flush(bool last = false);
    // The background job has ended; its outcome waits for the next flush.
    void wait_sends() noexcept;

private:
    // Hash test of n records; gives a bitmap of at least n bits.
    Res<std::string> test_hashes(std::span<const std::uint8_t> records, std::size_t n);
    // The sends of the handed-over batch, in record order, one at a time; each slot
    // the server stored gives its pages back.
    static void send_chunks(bool async, const std::string& path, Batch::Contents& b,
                            const std::vector<std::uint16_t>& wanted, SendOutcome& out) noexcept;
    // Waits for the sends and books their outcome: a failure is reported once, and the
    // handed-over batch stays to be offered again.
    Status settle_sends();
    // Runs the sends of wanted_ from sent_ on the job (here when no job can start).
    void start_sends();
    Status offer_again();

    // The batch whose hash test was answered, until all its sends succeeded.
    Batch::Contents sent_;
    bool sent_failed_ = false;  // sent_ holds a batch whose sends failed and were reported
    std::vector<std::uint16_t> wanted_;  // records of sent_ the server lacks, in order
    std::string append_path_;
    SendOutcome outcome_;
    bool outcome_due_ = false;   // outcome_ is of sends not yet booked
    std::thread job_;
    pid_t job_owner_ = 0;
};

namespace backup_http {

extern std::unique_ptr<Context> CTX;

// No chunk send of the current session is in flight when this returns. Every entry point
// but write calls it first, so requests never overlap and keep their order.
void wait_sends() noexcept;

Res<std::int32_t> start(const std::string& object, const std::string& comp, const std::string& encr, bool overwrite);
Res<std::int64_t> write(const std::uint8_t* data, std::size_t n);
Status set_value(const std::string& key, const std::string& value);
struct Totals {
    std::int64_t object_size = 0;
    std::int64_t dedup_size = 0;
};
Res<Totals> finish_totals(std::int32_t sid);
// Ends the session without an object: the server keeps any object of its name as it was.
Status abort_session(std::int32_t sid);

}  // namespace backup_http

}  // namespace kxd
