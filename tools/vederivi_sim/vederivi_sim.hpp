// Appliance simulator: one or more team members, each with a command port and a data
// port on a loopback address, answering the library's frames from the appliance's side.
// Tests use it in-process through Simulator; the vederivi_sim program wraps the same
// object with a JSON configuration, a ready file and a line-based control socket.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "appliance_model.hpp"
#include "vederivi/oscmn_types.h"

namespace vederivi_sim {

enum class Port : std::uint8_t { Command = 0, Data = 1, Any = 2 };
const char* port_name(Port port);

struct ClientEntry {
    std::string identifier;
    std::string password;  // clear text; the simulator hashes it the way the client must
};

struct SecureMode {
    std::uint32_t key_length = 0;  // 0 (no secure mode), 32, 48 or 64
    std::array<std::uint8_t, 64> key{};
    std::uint32_t iterations = 10000;
};

struct MemberConfig {
    std::string name;                   // defaults to "m<index>"
    std::string address = "127.0.0.1";  // loopback addresses only
    std::uint16_t command_port = 0;     // 0: any free port
    std::uint16_t data_port = 0;
    std::uint8_t min_version = 4;
    std::uint8_t max_version = 11;
    std::string serial = "VSIM-0001";
    std::int64_t clock_skew_seconds = 0;
    SecureMode secure;
    bool random_key = true;                  // secure mode without a configured key draws one
    std::vector<ClientEntry> clients;        // empty: every identifier is accepted
    std::uint32_t max_body_size = 4u << 20;  // bytes after the header, as sent
    std::uint32_t max_payload_size = 64u << 20;
    bool keep_received = true;  // false: received() stays empty (benchmarks)
    // false: stored chunk data is taken to be what its SHA-1 names, unhashed (benchmarks);
    // its size and expansion are still checked.
    bool verify_chunks = true;
    // Properties and capabilities the member reports; default_properties() fills them.
    OSCMN_sServerPropertiesType properties{};
    bool properties_set = false;
    // The status a data job ends in when its client closes the data session.
    OSCMN_eJobStatusType job_end_status = OSCMN_JOB_STATUS_COMPLETED;
};

// Properties of a member as default_properties() builds them from its other settings.
OSCMN_sServerPropertiesType default_properties(const MemberConfig& config);
// Sets one named property or capability ("SerialNumber", "FreeDataSessions",
// "SupportTeaming", "MaximumMetadataSizePerObject", ...) from text; false when unknown
// or not a value of the field's kind.
bool set_property(OSCMN_sServerPropertiesType& properties, const std::string& name, const std::string& value);

enum class FaultKind : std::uint8_t {
    Status,         // reply with the protocol status of the library code `value`, no fields
    DigestFlip,     // one digest bit flipped
    ExchangeId,     // exchange id + 1 (or `value` when set)
    Protocol,       // protocol byte `value` (0: the port's protocol + 1)
    Version,        // version byte `value` (0: the right version + 1)
    Opcode,         // opcode byte `value` (0: the request's opcode + 1)
    ResponseFlag,   // response flag `value` (0 by default)
    FlagBits,       // header flag bits `value` or-ed in (default 1), digest recomputed
    StrayPayload,   // `value` payload bytes (default 1) after the body
    BodyCut,        // the last `value` bytes (default 1) of the body left out
    BodyGrow,       // `value` zero bytes (default 1) added to the body
    ByteOverwrite,  // frame byte `offset` (32 or more) set to `value` before framing
    CloseBefore,    // connection closed instead of replying
    CloseInside,    // half the reply sent, then closed
    CloseAfter,     // reply sent, then closed
    Delay,          // reply after `value` milliseconds (through the sleep seam)
};
const char* fault_name(FaultKind kind);
bool fault_from_name(const std::string& name, FaultKind* kind);

struct Fault {
    Port port = Port::Any;
    int opcode = -1;          // -1: any opcode
    std::uint32_t nth = 1;    // fires on the nth matching request counted from installation
    std::uint32_t times = 1;  // then on this many matching requests in a row (0: for ever)
    FaultKind kind = FaultKind::Status;
    std::int64_t value = 0;
    std::uint32_t offset = 0;
    std::uint32_t seen = 0;  // matching requests so far (kept by the simulator)
};

// A request that breaks the protocol, recorded whatever the mode.
struct Violation {
    std::string member;
    Port port;
    int opcode;  // -1 when the opcode could not be read
    std::uint32_t exchange_id;
    std::string what;
};

// A request as received: its header bytes, its body from offset 32 after decompression,
// and its payload after decompression.
struct ReceivedFrame {
    Port port;
    std::uint32_t connection;  // counts connections of the member from 1
    std::array<std::uint8_t, 32> header;
    std::vector<std::uint8_t> body;
    std::vector<std::uint8_t> payload;
};

// Clock and sleep seams of the simulator: process-wide hooks, setters return the
// previous one, nullptr restores the real one.
using ClockFn = std::int64_t (*)();  // seconds since the epoch, UTC
using SleepFn = void (*)(std::uint32_t milliseconds);
ClockFn set_clock(ClockFn clock);
SleepFn set_sleep(SleepFn sleep);

class Simulator {
  public:
    // strict: a request that breaks the protocol is answered with status 2 (invalid
    // request frame) besides being recorded.
    explicit Simulator(bool strict = false);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Members are added before start(); returns the member's index.
    int add_member(MemberConfig config);
    // Binds every member's two ports and starts accepting; false with a reason on failure.
    bool start(std::string* error);
    void stop();

    int member_count() const;
    int member_index(const std::string& nameOrIndex) const;  // -1 when unknown
    std::string address(int member) const;
    std::uint16_t port(int member, Port port) const;
    std::string name(int member) const;
    // One line per member: "<name> <address> <command port> <data port>".
    std::string ready_text() const;

    // Steering.
    bool set_online(int member, bool online);  // offline: ports closed, connections dropped
    void add_fault(int member, const Fault& fault);
    void clear_faults(int member);
    // The next request on that port is answered with these bytes: a whole frame as given,
    // or (frame = false) opcode, flag and body that the simulator frames itself.
    void script_reply(int member, Port port, std::vector<std::uint8_t> bytes, bool frame);
    void set_serial(int member, const std::string& serial);
    void set_skew(int member, std::int64_t seconds);
    bool set_property(int member, const std::string& name, const std::string& value);
    void set_secure(int member, const SecureMode& secure);
    // Data jobs closed from now on end in this status (COMPLETED again to undo).
    void set_job_end_status(int member, OSCMN_eJobStatusType status);
    OSCMN_sServerPropertiesType properties(int member) const;

    // What was seen.
    std::vector<Violation> violations() const;
    void clear_violations();
    std::vector<ReceivedFrame> received(int member) const;
    void clear_received(int member);
    ApplianceModel& model(int member);

    std::string dump_json() const;
    // One control command (the control socket's line protocol); returns the answer line,
    // "OK ..." or "ERR <reason>". M is a member's name or index, PORT command, data or
    // any, OPCODE a number or any, KIND a fault_name() ("status", "digest", "exchange",
    // "protocol", "version", "opcode", "response", "flags", "payload", "cut", "grow",
    // "byte", "close-before", "close-inside", "close-after", "delay"):
    //   members | dump | violations | quit
    //   offline M | online M | clear M              (clear: remove M's faults)
    //   fail M PORT OPCODE CODE [NTH [TIMES]]       status fault with a library code;
    //                                               a busy appliance for the first N opens:
    //                                               "fail M any 1 -1407 1 N" (logins of
    //                                               both ports), "fail M data 39 -1421 1 N"
    //                                               (data job starts: no free object lock)
    //   delay M PORT OPCODE MS [NTH [TIMES]]
    //   fault M PORT OPCODE KIND [VALUE [OFFSET [NTH [TIMES]]]]
    //   set M NAME VALUE | skew M SECONDS | serial M TEXT
    //   jobend M STATUS                             data jobs closed from now on end in
    //                                               this job status (0 to 6; 1 completed)
    //   script M PORT HEX [frame|raw]               answer the next request with these
    //                                               bytes: framed here, or sent as given
    std::string control(const std::string& line);
    // What the control command "quit" calls (the program stops itself); without one,
    // "quit" is refused.
    void set_quit_hook(void (*hook)());
    // Serves control() on a Unix socket at path until stop().
    bool start_control(const std::string& path, std::string* error);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// Reads a JSON configuration into member configurations (and the strict flag).
bool load_config(const std::string& path, std::vector<MemberConfig>* members, bool* strict,
                 std::string* error);
bool parse_config(const std::string& text, std::vector<MemberConfig>* members, bool* strict,
                  std::string* error);
// Seeds a member's model from the "stores" array of its configuration entry.
bool seed_model_from_config(const std::string& text, int memberIndex, ApplianceModel& model,
                            std::string* error);

}  // namespace vederivi_sim
