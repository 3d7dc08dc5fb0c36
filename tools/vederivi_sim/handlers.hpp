// Opcode handlers kept outside the session code, one table per family of commands.
// Each row names the port, the opcode, the first version that may carry it, whether
// the request starts with the credentials, and its handler.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "appliance_model.hpp"
#include "simulator_impl.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "wire.hpp"

namespace vederivi_sim {

using Handler = void (*)(Simulator::Impl&, Request&, Reply&);

struct OpcodeRow {
    Port port;
    std::uint8_t opcode;
    std::uint8_t first_version;  // 0: the login exchange, before any version is agreed
    bool credentials;
    Handler handler;
    const char* name;
};

// Object stores: list, create, modify, delete.
std::span<const OpcodeRow> store_handlers();
// Objects: create, modify meta, delete.
std::span<const OpcodeRow> object_handlers();
// Teaming identities: UUIDs and the default teaming policy.
std::span<const OpcodeRow> teaming_handlers();
// Object and data-job listings and their counts.
std::span<const OpcodeRow> listing_handlers();
// Data port: data jobs, flush and byte mode.
std::span<const OpcodeRow> data_handlers();
// Data port: section writes and reads.
std::span<const OpcodeRow> section_handlers();
// Data port: the scratchpad.
std::span<const OpcodeRow> scratchpad_handlers();
// Data port: parents, clones and verification.
std::span<const OpcodeRow> parent_handlers();
// Data port: bids, skips and regions of teamed objects.
std::span<const OpcodeRow> teamed_data_handlers();
// Command port: client permissions and server properties.
std::span<const OpcodeRow> permission_handlers();
// Command port: copy jobs.
std::span<const OpcodeRow> copy_handlers();

// Request fields read and checked; each failure records a violation and returns false.
template <class T>
using Unframer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint8_t*,
                                  std::uint8_t**, std::uint32_t, std::uint32_t, T*);

// A record with its u32 size prefix; false (and a violation) when either is wrong.
template <class T>
inline bool take_record(Simulator::Impl& sim, Request& r, std::uint32_t size, Unframer<T> unframe, T* out,
                 const char* what) {
    std::uint64_t got = 0;
    if (!r.in.uint(4, &got) || got != size) {
        sim.violate(r, std::string(what) + ": record size " + std::to_string(got) + ", expected " +
                           std::to_string(size));
        return false;
    }
    auto* frame = const_cast<std::uint8_t*>(r.in.frame);
    std::uint8_t* cur = frame + r.in.pos;
    if (unframe(nullptr, r.conn.version, frame, &cur, size, r.in.size, out) != 0) {
        sim.violate(r, std::string(what) + ": record malformed");
        return false;
    }
    r.in.pos = static_cast<std::uint32_t>(cur - frame);
    return true;
}

// A counted string of a field of `width` bytes, checked as the wire rule demands.
inline bool take_string(Simulator::Impl& sim, Request& r, std::uint32_t width, std::uint32_t* size, char* field,
                        const char* what) {
    std::string text;
    if (!r.in.counted(width, size, &text)) {
        sim.violate(r, std::string(what) + " missing");
        return false;
    }
    if (!wire::valid_counted(*size, text)) {
        sim.violate(r, std::string(what) + " malformed");
        return false;
    }
    std::memcpy(field, text.data(), width);
    return true;
}

template <class T>
using Framer = std::int32_t (*)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType, std::uint32_t,
                                std::uint8_t*, std::uint8_t**, std::uint32_t, const T*);

// A reply record with its u32 size prefix; false when the framer refuses the record.
template <class T>
inline bool put_sized(Reply& out, std::uint8_t version, std::uint32_t size, Framer<T> frame, const T& rec) {
    std::vector<std::uint8_t> buf(size);
    std::uint8_t* cur = buf.data();
    if (frame(nullptr, version, size, buf.data(), &cur, size, &rec) != 0) return false;
    out.fields.u32(size);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    return true;
}

// Where a request body starts after the credentials record of a version.
inline std::uint32_t body_start(std::uint8_t v) { return 34 + 4 + wire::credentials_size(v); }

// The appliance's refusal with the status of a library code.
inline void refuse(Reply& out, std::int32_t code) { out.status = translate_local_status_to_protocol(code); }

// An unsigned field of the request; false (and a violation) when it is missing.
inline bool take_u(Simulator::Impl& sim, Request& r, int width, std::uint64_t* out, const char* what) {
    if (r.in.uint(width, out)) return true;
    sim.violate(r, std::string(what) + " missing");
    return false;
}

// A reserved byte: present, and 0 (a violation otherwise).
inline bool take_reserved(Simulator::Impl& sim, Request& r) {
    std::uint64_t b = 0;
    if (!take_u(sim, r, 1, &b, "reserved byte")) return false;
    if (b != 0) sim.violate(r, "reserved byte not 0");
    return true;
}

// Data requests need the connection's data job; without it they are out of order.
inline bool job_open(Request& r, Reply& out) {
    if (r.conn.data.job_open) return true;
    refuse(out, OSCLT_ERR_JOB_SEQUENCING_ERROR);
    return false;
}

// Data requests of one mode need the connection's data job in that mode; `code` is the
// refusal when the job is open in another one.
inline bool in_mode(Request& r, Reply& out, DataSession::Mode mode,
                    std::int32_t code = OSCLT_ERR_JOB_SEQUENCING_ERROR) {
    if (!job_open(r, out)) return false;
    if (r.conn.data.mode == mode) return true;
    refuse(out, code);
    return false;
}

// Requests of a section transaction carry its id as their payload id.
inline void check_payload_id(Simulator::Impl& sim, Request& r, std::uint64_t txn) {
    if (r.in.frame[28] != txn)
        sim.violate(r, "payload id " + std::to_string(r.in.frame[28]) + ", expected " + std::to_string(txn));
}

// The client library keeps its own check value in a list handle's Magic, replacing ours on
// every page, so any handle that is not blank continues at its waypoint.
inline bool list_resumed(const OSCMN_sListHandleType& h) { return h.Magic != 0 || h.WaypointId != 0; }

inline std::string key_text(const OSCMN_sKeyType& k) {
    return counted_text(k.StringSize, k.String, sizeof k.String);
}

// Client permissions while the member checks them. A caller without a permissions record
// is refused with -1603, one whose record lacks the right or whose identifier is not on
// the store's client list with -1605; with checking off everything passes. A store the
// member does not hold passes, for the handler to refuse.
enum class Right { None, CreateStores, SetProperties, ManagePermissions };
std::string caller_identifier(const Request& r);
// The numeric address the connection's client sends from (blank when unknown).
OSCMN_sAddressType peer_address(const Connection& c);
bool permitted(Request& r, Reply& out, Right right);
bool store_permitted(Request& r, Reply& out, const std::string& storeKey, Right right = Right::None);
// Whether a listing shows the store to the caller.
bool store_visible(Request& r, const std::string& storeKey);
// The caller's permissions record while checking is on (blank for an unknown caller);
// nothing while it is off.
std::optional<OSCMN_sClientPermissionsType> checked_caller(Request& r);



}  // namespace vederivi_sim
