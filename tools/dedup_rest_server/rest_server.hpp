// Test peer for the deduplication server's REST interface below /api/: a small
// in-memory chunk and object store, served on loopback with fault knobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dedup_rest {

struct Fault {
    enum class Kind {
        Status,  // answer with `status` and `body` instead of serving the request
        Drop,    // close the connection without an answer
        Delay,   // wait `delay_ms`, then serve normally
    };
    std::string method;         // empty: any
    std::string path_contains;  // substring of the request target; empty: any
    int skip = 0;               // matching requests let through first
    int times = 1;              // requests affected; negative: all
    Kind kind = Kind::Status;
    int status = 500;
    std::string body;
    int delay_ms = 0;
};

struct Stats {
    std::uint64_t requests = 0;
    std::uint64_t hash_tests = 0;
    std::uint64_t appends = 0;
    std::uint64_t append_bytes = 0;
    std::uint64_t connections = 0;
    std::uint64_t expect_continue = 0;
    std::uint64_t chunked_bodies = 0;
    std::uint64_t skips = 0;
    std::uint64_t aborts = 0;
    std::uint64_t finishes = 0;
    std::uint64_t reads = 0;
};

class RestServer {
public:
    RestServer();
    ~RestServer();
    RestServer(const RestServer&) = delete;
    RestServer& operator=(const RestServer&) = delete;

    // Binds 127.0.0.1:port (0 picks one) and serves on background threads.
    void start(unsigned short port = 0);
    void stop();
    unsigned short port() const;

    // Throughput runs: chunks are checked against their digests but not kept (restores then fail).
    void set_throughput_mode(bool on);

    // Told "METHOD target" as a Delay fault starts holding a request, so a test can act
    // (end the server) while the client waits mid-transfer. Set before start().
    void set_hold_notice(std::function<void(const std::string&)> notice);

    void add_fault(Fault f);
    void clear_faults();
    Stats stats() const;
    bool has_object(const std::string& name) const;
    std::uint64_t object_size(const std::string& name) const;
    std::size_t open_backup_sessions() const;
    std::size_t open_restore_sessions() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace dedup_rest
