// Copy jobs as the appliance answers them: queued and completed at once (the model copies
// the bytes when the destination is held here too), cancels of finished or unknown jobs,
// and a store's origin or destination jobs listed and counted.
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "filters.hpp"
#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

constexpr std::uint16_t kStatusInvalidFrame = 2;
// Stamped on the handle that handle_list sends back, beside the waypoint where the next page
// starts.
constexpr std::uint64_t kHandleMagic = 0x434F50594C495354ULL;
constexpr std::uint32_t kWaitPeriod = 5;

// Body size of a list handle for the protocol version. The same figure bounds the handle read from
// a request, sizes the one framed into the reply and enters the expected request length, so the
// three stay in step.
std::uint32_t handle_size(std::uint8_t v) { return v >= 6 ? 37 : v == 5 ? 16 : 8; }
std::uint32_t filter_size(std::uint8_t v) { return v >= 11 ? 7517 : 6472; }
// The first threshold reached decides, so versions between two steps share a size: 8 uses the 9742
// of version 7, and 10 the 10543 of version 9.
std::uint32_t job_size(std::uint8_t v) {
    return v >= 11 ? 11065 : v >= 9 ? 10543 : v >= 7 ? 9742 : v == 6 ? 9506 : v == 5 ? 9394 : 3301;
}
bool take_key(Simulator::Impl& sim, Request& r, OSCMN_sKeyType* key, const char* what) {
    return take_string(sim, r, OSCMN_MAX_STRING_SIZE, &key->StringSize, key->String, what);
}

// The member a copy goes to: the one listening at the destination's address and command
// port; a destination no member answers for is this member's own store. Members listen on
// ports of the system's choosing, so a copy addressed to the appliance's default command
// port goes to the member at that address.
Member& destination_member(Simulator::Impl& sim, Member& origin, const std::string& address, std::uint64_t port) {
    constexpr std::uint64_t kDefaultCommandPort = 9387;
    // Holds the first member found at the address, used only if no member matches both address and
    // port.
    Member* by_address = nullptr;
    for (const std::unique_ptr<Member>& m : sim.members) {
        // Guards the member's configuration for one pass of the loop; the reference returned stays
        // usable because sim.members owns the member.
        std::lock_guard lock(m->mutex);
        if (m->config.address != address) continue;
        if (m->config.command_port == port) return *m;
        if (by_address == nullptr) by_address = m.get();
    }
    // With A on port 40001 and B on 40002 at one address, a request for 40002 gives B, one for
    // 9387 gives A as the first found, and one for 40003 falls back to the origin.
    return port == kDefaultCommandPort && by_address != nullptr ? *by_address : origin;
}

// Reads the job in wire order, completes it with what this member knows of itself and of the
// client, resolves the destination member, then has the origin's model queue it against the
// destination's model.
void handle_queue(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sObjectCopyJobType job{};
    OSCMN_sAddressType address{};
    OSCMNI_sCredentialsSecureModeType destination{};
    std::uint64_t commandPort = 0, dataPort = 0;
    // The calls must keep this order, since each takes the next bytes of the request; the first
    // failure stops the chain and leaves the rest of the job zeroed.
    bool ok = take_key(sim, r, &job.OriginObjectStoreKey, "origin store key") &&
              take_key(sim, r, &job.OriginObjectKey, "origin object key") &&
              take_record(sim, r, 16, osCltTrnPrv_UnframeOSObjectExtentRecord, &job.OriginObjectExtent, "extent") &&
              take_string(sim, r, OSCMN_MAX_STRING_SIZE, &address.StringSize, address.String, "destination address") &&
              r.in.uint(2, &commandPort) && r.in.uint(2, &dataPort);
    // Before version 9 the frame carries no destination credentials, so the zeroed record stands
    // and the job holds blank ones.
    if (ok && v >= 9)
        ok = take_record(sim, r, wire::credentials_size(v), osCltTrnPrv_UnframeOSClientCredentialsSecureModeRecord,
                         &destination, "destination credentials");
    ok = ok && take_key(sim, r, &job.DestinationObjectStoreKey, "destination store key") &&
         take_key(sim, r, &job.DestinationObjectKey, "destination object key") &&
         r.in.uint(8, &job.DestinationObjectOffset);
    if (ok && v >= 5)
        ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &job.JobReference.StringSize, job.JobReference.String,
                         "job reference");
    if (!ok) {
        sim.violate(r, "queue request malformed");
        out.status = kStatusInvalidFrame;
        return;
    }
    // Keys and strings take 260 bytes and records a 4-byte size before their body. 804 is three
    // strings, the extent's 20 and two 2-byte ports; 528 is two keys and the 8-byte offset.
    // Version 5 thus expects 804 + 528 + 260 = 1592 bytes after the body start.
    sim.expect_end(r, body_start(v) + 804 + (v >= 9 ? 4 + wire::credentials_size(v) : 0) + 528 + (v >= 5 ? 260 : 0));
    if (!store_permitted(r, out, key_text(job.OriginObjectStoreKey))) return;
    {
        // The block lets go of this lock before destination_member runs, which locks members in
        // turn and may reach this one.
        std::lock_guard lock(r.member.mutex);
        set_counted(&job.OriginServerAddress.StringSize, job.OriginServerAddress.String,
                    sizeof job.OriginServerAddress.String, r.member.config.address);
        set_counted(&job.OriginServerSerialNumber.StringSize, job.OriginServerSerialNumber.String,
                    sizeof job.OriginServerSerialNumber.String, r.member.config.serial);
    }
    // The address is kept as the client sent it, even when the copy falls back to this member; the
    // serial number set further down comes from the member actually chosen.
    job.DestinationServerAddress = address;
    job.DestinationServerCommandPort = static_cast<std::uint16_t>(commandPort);
    job.DestinationServerDataPort = static_cast<std::uint16_t>(dataPort);
    // Only the client part of the secure record goes into the job, and it has to be copied before
    // the record is wiped below.
    job.DestinationCredentials = destination.ClientCredentials;
    job.JobQueuedFromCredentials = r.credentials.ClientCredentials;
    job.JobQueuedFromAddress = peer_address(r.conn);
    OPENSSL_cleanse(&destination, sizeof destination);
    Member& target = destination_member(sim, r.member, key_text(address), commandPort);
    {
        // The target can be this same member, so its lock is taken only after the earlier one has
        // been released.
        std::lock_guard lock(target.mutex);
        set_counted(&job.DestinationServerSerialNumber.StringSize, job.DestinationServerSerialNumber.String,
                    sizeof job.DestinationServerSerialNumber.String, target.config.serial);
    }
    std::uint64_t id = 0;
    if (const std::int32_t rc = r.member.model.queue_copy(job, &id, &target.model); rc != 0) {
        refuse(out, rc);
        return;
    }
    out.fields.u64(id);
}

// Serves both cancel opcodes; the flag tells the model whether the id is to be looked up among the
// store's origin or destination jobs. A successful cancel adds no fields to the reply.
void handle_cancel(Simulator::Impl& sim, Request& r, Reply& out, bool origin) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType key{};
    std::uint64_t id = 0;
    if (!take_key(sim, r, &key, "store key") || !r.in.uint(8, &id)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // 260 bytes of store key and 8 of job id.
    sim.expect_end(r, body_start(v) + 268);
    if (!store_permitted(r, out, key_text(key))) return;
    if (const std::int32_t rc = r.member.model.cancel_copy(key_text(key), id, origin); rc != 0) refuse(out, rc);
}
void handle_cancel_origin(Simulator::Impl& sim, Request& r, Reply& out) { handle_cancel(sim, r, out, true); }
void handle_cancel_destination(Simulator::Impl& sim, Request& r, Reply& out) { handle_cancel(sim, r, out, false); }

// Store key and filter; the matching jobs in listing order.
bool take_selection(Simulator::Impl& sim, Request& r, bool origin, std::string* store,
                    std::vector<OSCMN_sObjectCopyJobType>* jobs) {
    OSCMN_sKeyType key{};
    OSCMN_sObjectCopyJobListFilterType filter{};
    if (!take_key(sim, r, &key, "store key") ||
        !take_record(sim, r, filter_size(r.conn.version), osCltTrnPrv_UnframeOSObjectCopyJobListFilterRecord, &filter,
                     "copy job list filter"))
        return false;
    *store = key_text(key);
    // Jobs are gathered before the store is checked, so both callers test that it exists and is
    // permitted before they put anything from this list in a reply.
    for (const OSCMN_sObjectCopyJobType& j : r.member.model.copy_jobs(*store, origin))
        if (copy_job_matches(filter, j)) jobs->push_back(j);
    return true;
}

// Builds one page of the selection. Nothing is kept between requests: the list is worked out
// afresh each time, and only the waypoint in the client's handle says how far the last page went.
void handle_list(Simulator::Impl& sim, Request& r, Reply& out, bool origin) {
    const std::uint8_t v = r.conn.version;
    std::string store;
    std::vector<OSCMN_sObjectCopyJobType> jobs;
    std::uint64_t increasing = 0, reserved = 0, arraySize = 0;
    OSCMN_sListHandleType handle{};
    bool ok = take_selection(sim, r, origin, &store, &jobs);
    // Version 5 adds two bytes, the direction and a reserved one; a direction above 1 or a
    // reserved byte other than 0 makes the whole request malformed.
    if (ok && v >= 5) ok = r.in.uint(1, &increasing) && r.in.uint(1, &reserved) && increasing <= 1 && reserved == 0;
    ok = ok && r.in.uint(4, &arraySize) &&
         take_record(sim, r, handle_size(v), osCltTrnPrv_UnframeOSListHandleRecord, &handle, "list handle");
    if (!ok) {
        sim.violate(r, "copy job list request malformed");
        out.status = kStatusInvalidFrame;
        return;
    }
    // 264 is the store key and the filter's size field, 8 the array size and the handle's size
    // field. Version 5 gives 264 + 6472 + 2 + 8 + 16 = 6762.
    sim.expect_end(r, body_start(v) + 264 + filter_size(v) + (v >= 5 ? 2 : 0) + 8 + handle_size(v));
    if (!r.member.model.store(store)) {
        refuse(out, OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        return;
    }
    if (!store_permitted(r, out, store)) return;
    // Reversed before the waypoint is applied, because waypoints count positions in the order the
    // client asked for. Older versions send no direction and get the model's order.
    if (v >= 5 && increasing == 0) std::reverse(jobs.begin(), jobs.end());
    // Held to the list's length, so a waypoint past the end yields an empty page and the
    // subtraction below cannot wrap.
    const std::size_t first = static_cast<std::size_t>(
        std::min<std::uint64_t>(list_resumed(handle) ? handle.WaypointId : 0,
                                jobs.size()));
    std::uint64_t limit = 0;
    {
        std::lock_guard lock(r.member.mutex);
        limit = r.member.config.properties.ServerCapabilities.MaximumJobsPerListIteration;
    }
    // A limit of 0 means the member sets none. With 10 jobs, waypoint 4, room asked for 5 and a
    // limit of 3, the page holds 3 jobs, the next waypoint is 7 and the flag for more is 1.
    const std::uint64_t room = limit == 0 ? arraySize : std::min(arraySize, limit);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(room, jobs.size() - first));
    OSCMN_sListHandleType next{};
    next.Magic = kHandleMagic;
    next.WaypointId = first + count;
    put_sized(out, v, handle_size(v), osCltTrnPrv_FrameOSListHandleRecord, next);
    out.fields.u8(first + count < jobs.size() ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(count);
    // A job that cannot be framed turns the whole reply into a refusal, so the fields already
    // written are dropped first.
    for (std::size_t i = 0; i < count; ++i)
        if (!put_sized(out, v, job_size(v), osCltTrnPrv_FrameOSObjectCopyJobRecord, jobs[first + i])) {
            out.fields.bytes.clear();
            refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
            return;
        }
    if (origin) out.fields.u32(kWaitPeriod);
}
void handle_list_origin(Simulator::Impl& sim, Request& r, Reply& out) { handle_list(sim, r, out, true); }
void handle_list_destination(Simulator::Impl& sim, Request& r, Reply& out) { handle_list(sim, r, out, false); }

// Runs the same selection as the listing but answers with its size alone, untouched by the
// per-page limit.
void handle_count(Simulator::Impl& sim, Request& r, Reply& out, bool origin) {
    const std::uint8_t v = r.conn.version;
    std::string store;
    std::vector<OSCMN_sObjectCopyJobType> jobs;
    if (!take_selection(sim, r, origin, &store, &jobs)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 264 + filter_size(v));
    if (!r.member.model.store(store)) {
        refuse(out, OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        return;
    }
    if (!store_permitted(r, out, store)) return;
    out.fields.u64(jobs.size());
}
void handle_count_origin(Simulator::Impl& sim, Request& r, Reply& out) { handle_count(sim, r, out, true); }
void handle_count_destination(Simulator::Impl& sim, Request& r, Reply& out) { handle_count(sim, r, out, false); }

// A row's handler takes no origin flag, which is why each shared handler has two thin wrappers.
constexpr OpcodeRow kRows[] = {
    {Port::Command, 45, 4, true, handle_list_origin, "RPC_ListOriginObjectCopyJobs"},
    {Port::Command, 46, 4, true, handle_list_destination, "RPC_ListDestinationObjectCopyJobs"},
    {Port::Command, 47, 4, true, handle_queue, "RPC_QueueObjectCopyJob"},
    {Port::Command, 48, 4, true, handle_cancel_origin, "RPC_CancelOriginObjectCopyJob"},
    {Port::Command, 49, 4, true, handle_cancel_destination, "RPC_CancelDestinationObjectCopyJob"},
    {Port::Command, 52, 5, true, handle_count_origin, "RPC_ListOriginObjectCopyJobsCount"},
    {Port::Command, 53, 5, true, handle_count_destination, "RPC_ListDestinationObjectCopyJobsCount"},
};

}  // namespace

// The span views a constant with static lifetime, so callers may hold it as long as they like.
std::span<const OpcodeRow> copy_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
