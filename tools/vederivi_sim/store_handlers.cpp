// Object-store commands as the appliance answers them: every request field read and
// checked in the order the wire carries it, the store kept in the member's model.
#include <algorithm>
#include <cstring>
#include <string>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Lists, creates, modifies and deletes object stores in the member's model. Each handler reads its
// fields in sequence from the request, gives expect_end the length they should add up to, passes a
// permission check and only then goes to the model. A field that cannot be read ends the request
// with kStatusInvalidFrame; an error from the model goes back translated to a protocol status. The
// connection's version decides which fields are present, so the reads, the expected length and the
// reply have to change together.
constexpr std::uint8_t kListStores = 36;
constexpr std::uint8_t kCreateStore = 37;
constexpr std::uint8_t kModifyStore = 38;
constexpr std::uint8_t kDeleteStore = 39;
constexpr std::uint16_t kStatusInvalidFrame = 2;
constexpr std::uint32_t kTeamingPolicySize = 17310;
constexpr std::uint32_t kStoreTeamingSize = 57;
constexpr std::uint32_t kListFilterSize = 261;
// Handles this member hands out carry the next store's index as their waypoint id (the
// whole handle at version 4) and, from version 5, this magic.
constexpr std::uint64_t kHandleMagic = 0x5354524C49535448ULL;

// The same figure sizes the handle read from a request and the one framed in the reply, so a
// client can send back the handle it was given.
std::uint32_t handle_size(std::uint8_t v) {
    return v >= 6 ? 37 : v == 5 ? 16 : 8;
}
// The result serves as the buffer size, the limit given to the framing function and the length
// sent ahead of each record. Thresholds run from the newest down: version 9 fails v >= 11, passes
// v >= 7 and gets 18102.
std::uint32_t store_record_size(std::uint8_t v) {
    return v >= 11 ? 18103 : v >= 7 ? 18102 : v == 6 ? 18092 : v == 5 ? 717 : 686;
}

// Reads the teaming record and the single byte after it, which the request lengths count as
// kStoreTeamingSize + 1. That byte must lie in 0 to 5 and is not passed on. There is no version
// test here, so callers make it themselves.
bool take_teaming(Simulator::Impl& sim, Request& r, OSCMN_sObjectStoreTeamingType* teaming) {
    if (!take_record(sim, r, kStoreTeamingSize, osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, teaming,
                     "store teaming"))
        return false;
    std::uint64_t change = 0;
    if (!r.in.uint(1, &change) || change > 5) {
        sim.violate(r, "team member change missing or out of range");
        return false;
    }
    return true;
}

// Appends nothing below version 6, so callers need no version test of their own.
void put_teaming(Reply& out, std::uint8_t v, const OSCMN_sObjectStoreTeamingType& teaming) {
    if (v < 6) return;
    std::vector<std::uint8_t> buf(kStoreTeamingSize);
    std::uint8_t* cur = buf.data();
    osCltTrnPrv_FrameOSObjectStoreTeamingRecord(nullptr, v, kStoreTeamingSize, buf.data(), &cur, kStoreTeamingSize,
                                                &teaming);
    out.fields.u32(kStoreTeamingSize);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

// Key, description and the write, quota and retention policies that open create and modify.
bool take_store_head(Simulator::Impl& sim, Request& r, OSCMN_sObjectStoreType* s) {
    // The chain stops at the first field that fails, so nothing is read from a position that is
    // out of step. On success it has taken 2 * 260 + 5 + 20 + 28 = 573 bytes, each record being
    // its own size plus a 4-byte length.
    return take_string(sim, r, OSCMN_MAX_STRING_SIZE, &s->Key.StringSize, s->Key.String, "store key") &&
           take_string(sim, r, OSCMN_MAX_STRING_SIZE, &s->Description.StringSize, s->Description.String, "description") &&
           take_record(sim, r, 1, osCltTrnPrv_UnframeOSWritePolicyRecord, &s->WritePolicy, "write policy") &&
           take_record(sim, r, 16, osCltTrnPrv_UnframeOSQuotaPolicyRecord, &s->QuotaPolicy, "quota policy") &&
           take_record(sim, r, 24, osCltTrnPrv_UnframeOSJobRetentionPolicyRecord, &s->JobRetentionPolicy,
                       "job retention policy");
}

void handle_create_store(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sObjectStoreType s{};
    OSCMN_sStringType dedupe{};
    bool ok = take_store_head(sim, r, &s);
    if (ok && v >= 5)
        ok = take_record(sim, r, 1, osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord, &s.StorageEncryptionPolicy,
                         "storage encryption policy");
    if (ok && v >= 6)
        ok = take_record(sim, r, kTeamingPolicySize, osCltTrnPrv_UnframeOSTeamingPolicyRecord, &s.TeamingPolicy,
                         "teaming policy");
    // Present at every version, between the teaming policy and the teaming record that only
    // version 6 and up carry, so this read cannot be folded into either version test.
    if (ok) ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &dedupe.StringSize, dedupe.String, "dedupe store name");
    if (ok && v >= 6) ok = take_teaming(sim, r, &s.ObjectStoreTeaming);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // At version 5 this comes to 876 bytes besides the credentials: 38 + 573 + 5 + 260. Version 6
    // adds 4 + 17310 for the policy and 4 + 57 + 1 for the teaming fields, which makes 18252.
    const std::uint32_t end = 34 + 4 + wire::credentials_size(v) + 2 * 260 + 5 + 20 + 28 + (v >= 5 ? 5 : 0) +
                              (v >= 6 ? 4 + kTeamingPolicySize : 0) + 260 + (v >= 6 ? 4 + kStoreTeamingSize + 1 : 0);
    sim.expect_end(r, end);
    if (!permitted(r, out, Right::CreateStores)) return;
    // A store the appliance has just made is in service: objects may be made in it, in
    // every storage mode the appliance offers, and cloned from one another.
    s.Status.IsOnline = true;
    s.Capabilities.SupportStorageModeVariableBlockDedupe = true;
    s.Capabilities.SupportStorageModeFixedBlockDedupe = true;
    s.Capabilities.SupportStorageModeNoDedupe = true;
    s.Capabilities.SupportCloneExtent = true;
    const std::int32_t rc = r.member.model.create_store(s);
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, s.ObjectStoreTeaming);
}

// Lays the request's policies over a copy of the store the model holds and puts the copy back in
// its place. The reply carries the teaming record of the merged store.
void handle_modify_store(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sObjectStoreType s{};
    bool ok = take_store_head(sim, r, &s);
    // Stays 0 below version 7, which passes the count check further down and leaves the stored
    // count alone.
    std::uint64_t erase = 0;
    if (ok && v >= 7) {
        ok = r.in.uint(2, &erase);
        if (!ok) sim.violate(r, "secure erase count missing");
    }
    if (ok && v >= 6)
        ok = take_record(sim, r, kTeamingPolicySize, osCltTrnPrv_UnframeOSTeamingPolicyRecord, &s.TeamingPolicy,
                         "teaming policy");
    if (ok && v >= 6) ok = take_teaming(sim, r, &s.ObjectStoreTeaming);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, 34 + 4 + wire::credentials_size(v) + 2 * 260 + 5 + 20 + 28 + (v >= 7 ? 2 : 0) +
                          (v >= 6 ? 4 + kTeamingPolicySize + 4 + kStoreTeamingSize + 1 : 0));
    // Checked once the whole frame has been read, so a count such as 2 gets its own status and is
    // not answered as an invalid frame.
    if (erase != 0 && erase != 1 && erase != 3 && erase != 5 && erase != 7) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INVALID_SECURE_ERASE_OVERWRITE_COUNT);
        return;
    }
    const std::string key = key_text(s.Key);
    if (!store_permitted(r, out, key, Right::CreateStores)) return;
    std::optional<OSCMN_sObjectStoreType> old = r.member.model.store(key);
    if (!old) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        return;
    }
    // Starting from the held record keeps what the request did not carry: after a version 5 modify
    // the teaming policy, the teaming record and the erase count are as before.
    OSCMN_sObjectStoreType next = *old;
    next.Description = s.Description;
    next.WritePolicy = s.WritePolicy;
    next.QuotaPolicy = s.QuotaPolicy;
    next.JobRetentionPolicy = s.JobRetentionPolicy;
    if (v >= 7) next.SecureEraseOverwriteCount = static_cast<OSCMN_eSecureEraseOverwriteCountType>(erase);
    if (v >= 6) {
        next.TeamingPolicy = s.TeamingPolicy;
        next.ObjectStoreTeaming = s.ObjectStoreTeaming;
    }
    // Counts up from the held value, not from anything the client sent. If replace_store fails,
    // the raised number goes away with this copy.
    next.Version += 1;
    const std::int32_t rc = r.member.model.replace_store(next);
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, next.ObjectStoreTeaming);
}

void handle_delete_store(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType key{};
    OSCMN_sObjectStoreTeamingType teaming{};
    bool ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &key.StringSize, key.String, "store key");
    if (ok && v >= 6) ok = take_teaming(sim, r, &teaming);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, 34 + 4 + wire::credentials_size(v) + 260 + (v >= 6 ? 4 + kStoreTeamingSize + 1 : 0));
    if (!store_permitted(r, out, key_text(key), Right::CreateStores)) return;
    // Taken before the delete, since the reply needs the store's teaming record after the model
    // has let go of it.
    const std::optional<OSCMN_sObjectStoreType> held = r.member.model.store(key_text(key));
    const std::int32_t rc = r.member.model.delete_store(key_text(key));
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, held ? held->ObjectStoreTeaming : teaming);
}

// A filter "ab" takes both "ab" and "abc", or "ab" alone when ExactMatchOnly is set. An empty
// filter takes every key unless the match must be exact.
bool key_matches(const OSCMN_sKeyFilterType& f, const std::string& key) {
    const std::string want = counted_text(f.KeyFilter.StringSize, f.KeyFilter.String, sizeof f.KeyFilter.String);
    return f.ExactMatchOnly ? key == want : key.compare(0, want.size(), want) == 0;
}

// Compares the bytes as unsigned values, first byte first. The sort and the resume scan both go by
// this order, and the scan finds its place only because they agree.
bool uuid_less(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) < 0;
}

// Sends one page of the matching stores the client may see. No cursor is kept here between
// requests: each one builds the list anew and takes up where the client's handle says the last
// page ended.
void handle_list_stores(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sObjectStoreListFilterType filter{};
    OSCMN_sListHandleType handle{};
    std::uint64_t arraySize = 0;
    bool ok = take_record(sim, r, kListFilterSize, osCltTrnPrv_UnframeOSObjectStoreListFilter, &filter,
                          "store list filter");
    if (ok) {
        ok = r.in.uint(4, &arraySize);
        if (!ok) sim.violate(r, "store array size missing");
    }
    if (ok) ok = take_record(sim, r, handle_size(v), osCltTrnPrv_UnframeOSListHandleRecord, &handle, "list handle");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, 34 + 4 + wire::credentials_size(v) + 4 + kListFilterSize + 4 + 4 + handle_size(v));
    if (!permitted(r, out, Right::None)) return;
    std::uint64_t pageLimit = 0;
    {
        // The mutex guards the configuration and is held just long enough to copy the limit, not
        // while the model is read.
        std::lock_guard lock(r.member.mutex);
        pageLimit = r.member.config.properties.ServerCapabilities.MaximumObjectStoresPerListIteration;
    }
    std::vector<OSCMN_sObjectStoreType> all;
    for (const OSCMN_sObjectStoreType& s : r.member.model.stores())
        if (key_matches(filter.KeyFilter, key_text(s.Key)) && store_visible(r, key_text(s.Key))) all.push_back(s);
    // Key order by default; teaming-UUID order when asked, resuming after the waypoint.
    const bool byUuid = v >= 6 && handle.OrderByUUID;
    // A stable sort leaves stores with equal UUIDs in the order the model listed them.
    if (byUuid)
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
            return uuid_less(a.ObjectStoreTeaming.TeamedObjectStoreUUID, b.ObjectStoreTeaming.TeamedObjectStoreUUID);
        });
    std::size_t first = 0;
    if (list_resumed(handle)) {
        if (byUuid) {
            // Passes over every UUID up to and including the waypoint: with stores 1, 3 and 5 and
            // waypoint 3, the page starts at 5. The waypoint's store need not exist any more.
            while (first < all.size() &&
                   !uuid_less(handle.WaypointUUID, all[first].ObjectStoreTeaming.TeamedObjectStoreUUID))
                ++first;
        } else {
            // The waypoint is an index into the filtered list. Capping it at the list's size keeps
            // all.size() - first from wrapping below zero.
            first = std::min<std::uint64_t>(handle.WaypointId, all.size());
        }
    }
    // A configured limit of 0 leaves the client's array size as the only bound. With 45 stores, a
    // limit of 20, an array size of 50 and first at 40, room is 20, count is 5 and partial is
    // false.
    const std::uint64_t room = pageLimit == 0 ? arraySize : std::min(arraySize, pageLimit);
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(room, all.size() - first));
    const bool partial = first + count < all.size();

    OSCMN_sListHandleType next{};
    next.Magic = kHandleMagic;
    next.OrderByUUID = byUuid;
    next.WaypointId = first + count;
    // An empty page hands back the waypoint the client came with, so its place in UUID order is
    // not lost.
    if (count > 0) next.WaypointUUID = all[first + count - 1].ObjectStoreTeaming.TeamedObjectStoreUUID;
    else next.WaypointUUID = handle.WaypointUUID;
    const std::uint32_t hs = handle_size(v);
    std::vector<std::uint8_t> buf(hs);
    std::uint8_t* cur = buf.data();
    osCltTrnPrv_FrameOSListHandleRecord(nullptr, v, hs, buf.data(), &cur, hs, &next);
    out.fields.u32(hs);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    out.fields.u8(partial ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(count);
    const std::uint32_t rs = store_record_size(v);
    buf.assign(rs, 0);
    for (std::size_t i = 0; i < count; ++i) {
        // The cursor is passed by address and may be moved, so every record points it back to the
        // start of the shared buffer.
        cur = buf.data();
        if (osCltTrnPrv_FrameOSObjectStoreRecord(nullptr, v, rs, buf.data(), &cur, rs, &all[first + i]) != 0) {
            // The handle, the count and any records already written are dropped, so that the error
            // does not go out with half a list.
            out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
            out.fields.bytes.clear();
            return;
        }
        out.fields.u32(rs);
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    }
}

constexpr OpcodeRow kRows[] = {
    {Port::Command, kListStores, 4, true, handle_list_stores, "RPC_ListObjectStores"},
    {Port::Command, kCreateStore, 4, true, handle_create_store, "RPC_CreateObjectStore"},
    {Port::Command, kModifyStore, 4, true, handle_modify_store, "RPC_ModifyObjectStore"},
    {Port::Command, kDeleteStore, 4, true, handle_delete_store, "RPC_DeleteObjectStore"},
};

}  // namespace

// The span refers to a constant table that lives as long as the program, so callers may keep it.
std::span<const OpcodeRow> store_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
