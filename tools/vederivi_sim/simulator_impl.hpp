// Inside of the simulator: members, connections and the request being answered.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "vederivi_sim.hpp"
#include "wire.hpp"
#include "work_pool.hpp"

namespace vederivi_sim {

struct Script {
    std::vector<std::uint8_t> bytes;
    bool whole_frame = false;
};

// The data job a data connection runs and where its seeks left it.
struct DataSession {
    bool job_open = false;
    std::uint64_t job_id = 0;
    std::string store;
    std::string object;
    enum class Mode : std::uint8_t {
        None,
        WriteBytes,
        ReadBytes,
        WriteSections,
        ReadSections,
        ReadParents,
        Clone
    } mode = Mode::None;
    std::uint64_t position = 0;  // next byte the seek and the transfers expect
    std::uint32_t agreed = 0;    // agreed data buffer size of the last seek
    // Sections matched and not yet stored complete, by transaction id: offset, size,
    // the manifest's chunks and each chunk's size by its SHA-1 (the last record's, when a
    // SHA-1 comes twice), for the chunk data that follows.
    struct Pending {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        std::vector<ApplianceModel::ChunkRef> chunks;
        std::uint64_t fresh = 0;  // bytes of the chunks it brought that the member lacked
        ShaTable<std::uint32_t> sizes;
    };
    std::map<std::uint8_t, Pending> pending;
    std::set<std::string> parents;  // open parents by key
};

// Region digests of object bytes made before they were asked for, as an appliance reads
// ahead on a sequential stream. They serve only a read of exactly these bytes of the
// same object at the same version (ObjectBytes::version).
struct ReadAhead {
    std::string store, object;
    std::uint64_t offset = 0, size = 0, version = 0;
    std::vector<std::uint8_t> digests;
};

struct Connection {
    int fd = -1;
    Port port = Port::Command;
    std::uint32_t number = 0;
    std::thread thread;
    std::atomic<bool> done{false};
    // Session state as the requests move it.
    std::uint8_t version = 0;
    bool logged_in = false;
    bool properties_sent = false;
    bool logged_out = false;
    bool counted = false;  // holds one of the member's sessions
    bool closing = false;
    std::uint32_t expected_exchange = 0;
    DataSession data;
    // Request and reply memory kept from one request to the next, so that a stream of
    // large transfers does not fault in fresh pages for every frame.
    std::vector<std::uint8_t> frame_buffer;
    std::vector<std::uint8_t> payload_buffer;
    std::vector<std::uint8_t> reply_buffer;
    std::vector<std::uint8_t> expand_buffer;  // a compressed payload, expanded
    std::vector<std::uint8_t> region_digests;  // MD5 of each payload region, as received
    bool region_digests_ok = true;
    // A pipe through which large replies of model bytes are spliced into the socket
    // without a copy (-1 until the first), and the object bytes the last such reply was
    // sent from, kept as they were until the client sends its next request.
    int splice_pipe[2] = {-1, -1};
    std::shared_ptr<const void> lent;
    // Digests of the next bytes in order after the last read reply (see ReadAhead).
    ReadAhead read_ahead;
    // Where chunks the member already holds are expanded to be checked.
    std::vector<std::uint8_t> chunk_scratch;
    // SHA-1s a section request has named so far, reused from one request to the next.
    ShaTable<bool> sha_scratch;
};

struct Member {
    std::string config_name;
    mutable std::mutex mutex;  // config, faults, scripts, received
    MemberConfig config;
    std::vector<Fault> faults;
    std::deque<Script> scripts[2];
    std::deque<ReceivedFrame> received;  // a ring of the latest kMaxReceived requests
    ApplianceModel model;
    std::atomic<std::int64_t> skew{0};  // the member's clock offset, read without the lock

    std::mutex steer_mutex;  // online / offline
    std::atomic<bool> online{false};
    int listen_fd[2] = {-1, -1};  // kept bound while offline, so the ports stay the member's
    int wake[2] = {-1, -1};
    std::thread acceptor;
    std::mutex conn_mutex;
    std::list<Connection> connections;
    std::uint32_t connection_count = 0;
    std::atomic<std::uint64_t> sessions[2] = {0, 0};  // logged-in sessions per port
};

struct Request {
    Member& member;
    Connection& conn;
    std::uint8_t opcode;
    std::uint32_t exchange_id;
    std::uint8_t flags;
    wire::Reader in;
    std::span<const std::uint8_t> payload;  // in the connection's buffers, for this request only
    OSCMNI_sCredentialsSecureModeType credentials;
    bool broken;  // a violation was recorded for this request
};

struct Reply {
    std::uint16_t status = 0;
    wire::Writer fields;
    std::vector<std::uint8_t> payload;
    // Instead of `payload`: bytes sent straight from the model's memory, which `hold`
    // keeps in place until the reply is out and `lent` until the client has read it.
    std::span<const std::uint8_t> shared;
    std::unique_lock<std::mutex> hold;
    std::shared_ptr<const void> lent;
    // Region digests of `shared` made ahead of the request (Connection::read_ahead);
    // empty when they are to be made now.
    std::vector<std::uint8_t> digests;
    // For a read of bytes: the bytes the next read in order would be sent, of the same
    // object and version, to be digested while this reply goes out.
    ReadAhead ahead;
    std::span<const std::uint8_t> ahead_bytes;
};

struct Simulator::Impl {
    static constexpr std::size_t kMaxReceived = 1024;

    bool strict = false;
    Simulator* owner = nullptr;
    void (*quit_hook)() = nullptr;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<Member>> members;
    mutable std::mutex violations_mutex;
    std::vector<Violation> violations;

    // Control socket.
    int control_fd = -1;
    int control_wake[2] = {-1, -1};
    std::string control_path;
    std::thread control_thread;

    // Threads that share out a large request's per-chunk work, started at first use.
    WorkPool& work_pool();
    std::mutex pool_mutex;
    std::unique_ptr<WorkPool> pool;

    void violate(Request& r, const std::string& what);
    void violate(Member& m, Port port, int opcode, std::uint32_t exchangeId, const std::string& what);
    void expect_end(Request& r, std::uint32_t end);
    OSCMN_sServerPropertiesType properties_now(Member& m);
    bool credentials_ok(Member& m, std::uint8_t version, const OSCMNI_sCredentialsSecureModeType& c);

    // Receives a payload digested by region into `payload`, its regions digested on the
    // pool as they come in (into c.region_digests). False when the connection broke.
    bool recv_digesting(Connection& c, std::span<std::uint8_t> payload);
    bool serve_one(Member& m, Connection& c);
    void send_reply(Request& r, Reply& reply, const Fault* fault);
    void serve_script(Request& r, const Script& s);
    bool take_fault(Member& m, Port port, std::uint8_t opcode, Fault* out);
    bool take_script(Member& m, Port port, Script* out);
    void connection_main(Member& m, Connection& c);
    void accept_main(Member& m);
    void reap(Member& m, bool all);
    bool open_ports(Member& m, std::string* error);
    void close_ports(Member& m, bool keepPorts);
    void stop_control();
    void control_main();
};

}  // namespace vederivi_sim
