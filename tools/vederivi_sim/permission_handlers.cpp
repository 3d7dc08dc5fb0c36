// Client permissions and server properties as the appliance answers them: the checking
// switch, permission records with passwords, store client lists, copy-job policies and
// session limits. With checking on, the caller's own record must carry the right the
// command needs (access.cpp).
#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Answers the commands that change server properties, client records and store access lists, and
// those that list clients page by page. Handlers parse the body, check its length, ask permitted
// for the right, and only then change the model or the member's properties. The two listing
// handlers gather their entries first and let page build the head in a scratch Reply, whose fields
// reach the real reply only once the right is granted. The properties are read and written under
// the member's mutex.
constexpr std::uint16_t kStatusInvalidFrame = 2;
constexpr std::uint64_t kHandleMagic = 0x434C4E544C495354ULL;

// Wire size of a list handle, used both for the one taken in and the one given back, so a client
// can return it as it came.
std::uint32_t handle_size(std::uint8_t v) { return v >= 6 ? 37 : 16; }

// Reads a counted field of fixed width into a std::string. On failure out is left alone and
// setting the status falls to the caller.
bool take_text(Simulator::Impl& sim, Request& r, std::string* out, const char* what) {
    OSCMN_sStringType s{};
    if (!take_string(sim, r, OSCMN_MAX_STRING_SIZE, &s.StringSize, s.String, what)) return false;
    *out = counted_text(s.StringSize, s.String, sizeof s.String);
    return true;
}

void handle_set_properties(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sBlackoutPolicyType blackout{};
    OSCMN_sThrottlePolicyType throttle{};
    std::uint64_t copies = 0, sessions = 0;
    const bool ok = take_record(sim, r, 71, osCltTrnPrv_UnframeOSBlackoutPolicyRecord, &blackout, "blackout policy") &&
                    take_record(sim, r, 190, osCltTrnPrv_UnframeOSThrottlePolicyRecord, &throttle, "throttle policy") &&
                    r.in.uint(8, &copies) && r.in.uint(8, &sessions);
    // The two limits are read straight from the cursor, which is not given the simulator to report
    // to, so the violation is raised here.
    if (!ok) {
        sim.violate(r, "server properties request malformed");
        out.status = kStatusInvalidFrame;
        return;
    }
    // 285 is 4 + 71 for the blackout policy, 4 + 190 for the throttle policy and two limits of 8
    // bytes.
    sim.expect_end(r, body_start(v) + 285);
    if (!permitted(r, out, Right::SetProperties)) return;
    // One lock covers the four writes, so a reader that takes the mutex sees the old policies and
    // limits or the new ones, not a mix.
    std::lock_guard lock(r.member.mutex);
    OSCMN_sServerPropertiesType& p = r.member.config.properties;
    p.CopyJobBlackoutPolicy = blackout;
    p.CopyJobThrottlePolicy = throttle;
    p.OriginCopySessionsLimit = copies;
    p.DataSessionsLimit = sessions;
}

void handle_checking(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t on = 0, reserved = 0;
    if (!r.in.uint(1, &on) || !r.in.uint(1, &reserved) || on > 1 || reserved != 0) {
        sim.violate(r, "checking request malformed");
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 2);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    std::lock_guard lock(r.member.mutex);
    bool& flag = r.member.config.properties.IsClientPermissionsCheckingEnabled;
    // Asking for the state the switch already has is an error: a request to turn checking on while
    // it is on gets the ENABLED code. The test and the write share one lock, so of two requests
    // racing to turn it on only one succeeds.
    if (flag == (on == 1)) {
        refuse(out, flag ? OSCLT_ERR_PERMISSIONS_CHECKING_ENABLED : OSCLT_ERR_PERMISSIONS_CHECKING_DISABLED);
        return;
    }
    flag = on == 1;
}

void handle_create(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sClientPermissionsType p{};
    std::string password;
    if (!take_record(sim, r, 523, osCltTrnPrv_UnframeOSClientPermissionsRecord, &p, "client permissions") ||
        !take_text(sim, r, &password, "client password")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // 4 + 523 for the record and 4 + 256 for the password.
    sim.expect_end(r, body_start(v) + 787);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    // Checked after the right, so a caller without it gets the refusal for the right and not this
    // one.
    if (password.empty()) {
        refuse(out, OSCLT_ERR_INVALID_CLIENT_PASSWORD);
        return;
    }
    if (const std::int32_t rc = r.member.model.create_client(p, password); rc != 0) refuse(out, rc);
}

void handle_modify(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sClientPermissionsType p{};
    if (!take_record(sim, r, 523, osCltTrnPrv_UnframeOSClientPermissionsRecord, &p, "client permissions")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 527);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    if (const std::int32_t rc = r.member.model.modify_client(p); rc != 0) refuse(out, rc);
}

void handle_password(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::string id, password;
    if (!take_text(sim, r, &id, "client identifier") || !take_text(sim, r, &password, "client password")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // Two counted strings of 4 + 256 bytes, the identifier first.
    sim.expect_end(r, body_start(v) + 520);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    if (const std::int32_t rc = r.member.model.set_client_password(id, password); rc != 0) refuse(out, rc);
}

void handle_delete(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::string id;
    if (!take_text(sim, r, &id, "client identifier")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 260);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    if (const std::int32_t rc = r.member.model.delete_client(id); rc != 0) refuse(out, rc);
}

// Adding and removing share one body layout and one right; allow is the only difference and goes
// through to the model.
void handle_store_permission(Simulator::Impl& sim, Request& r, Reply& out, bool allow) {
    const std::uint8_t v = r.conn.version;
    std::string store, id;
    if (!take_text(sim, r, &store, "store key") || !take_text(sim, r, &id, "client identifier")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 520);
    if (!permitted(r, out, Right::ManagePermissions)) return;
    if (const std::int32_t rc = r.member.model.allow_client(store, id, allow); rc != 0) refuse(out, rc);
}
void handle_add(Simulator::Impl& sim, Request& r, Reply& out) { handle_store_permission(sim, r, out, true); }
void handle_remove(Simulator::Impl& sim, Request& r, Reply& out) { handle_store_permission(sim, r, out, false); }

// One page of `total` entries from the handle's waypoint; puts the head and returns the range.
bool page(Simulator::Impl& sim, Request& r, Reply& out, std::size_t total, std::size_t* first, std::size_t* count) {
    const std::uint8_t v = r.conn.version;
    // On a malformed request only the status is set, and first and count keep the values the
    // caller gave them.
    std::uint64_t arraySize = 0;
    OSCMN_sListHandleType handle{};
    if (!r.in.uint(4, &arraySize) ||
        !take_record(sim, r, handle_size(v), osCltTrnPrv_UnframeOSListHandleRecord, &handle, "list handle")) {
        out.status = kStatusInvalidFrame;
        return false;
    }
    std::uint64_t limit = 0;
    {
        std::lock_guard lock(r.member.mutex);
        limit = r.member.config.properties.ServerCapabilities.MaximumClientsPermissionsPerListIteration;
    }
    *first = static_cast<std::size_t>(std::min<std::uint64_t>(list_resumed(handle) ? handle.WaypointId : 0, total));
    // A limit of 0 leaves the client's array size as the only cap. first is at most total, so the
    // subtraction below cannot wrap, and a waypoint past the end of a list that has shrunk since
    // gives an empty page.
    const std::uint64_t room = limit == 0 ? arraySize : std::min(arraySize, limit);
    *count = static_cast<std::size_t>(std::min<std::uint64_t>(room, total - *first));
    OSCMN_sListHandleType next{};
    next.Magic = kHandleMagic;
    // The waypoint is the index of the next entry, so the handle carries the position and nothing
    // is stored here between pages. With 250 entries, a limit of 100 and an array size of 500,
    // pages start at 0, 100 and 200 and hand back waypoints 100, 200 and 250.
    next.WaypointId = *first + *count;
    put_sized(out, v, handle_size(v), osCltTrnPrv_FrameOSListHandleRecord, next);
    // 1 while entries remain after this page; in the example above 1, 1, then 0. An array size of
    // 0 gives no entries but still reports whether there are more.
    out.fields.u8(*first + *count < total ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(*count);
    return true;
}

void handle_list(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    // One copy of the list serves both the count and the entries, so first + i stays in range even
    // if clients are added or deleted meanwhile.
    const std::vector<OSCMN_sClientPermissionsType> all = r.member.model.clients();
    Reply head;
    std::size_t first = 0, count = 0;
    const std::uint32_t before = r.in.pos;
    if (!page(sim, r, head, all.size(), &first, &count)) {
        out.status = head.status;
        return;
    }
    // 4 for the array size, 4 for the record size, then the handle: 24 bytes in version 5 and 45
    // from version 6.
    sim.expect_end(r, before + 8 + handle_size(v));
    if (!permitted(r, out, Right::ManagePermissions)) return;
    out.fields = head.fields;
    for (std::size_t i = 0; i < count; ++i)
        put_sized(out, v, 523, osCltTrnPrv_FrameOSClientPermissionsRecord, all[first + i]);
}

void handle_list_store(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::string store;
    if (!take_text(sim, r, &store, "store key")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    std::vector<std::string> ids;
    // The result is held back until the request is parsed and the right checked, so a caller
    // without the right gets that refusal and not the store's error.
    const std::int32_t rc = r.member.model.store_clients(store, &ids);
    Reply head;
    std::size_t first = 0, count = 0;
    // Taken after the store key, so the length check below has to add only the paging fields.
    const std::uint32_t before = r.in.pos;
    if (!page(sim, r, head, ids.size(), &first, &count)) {
        out.status = head.status;
        return;
    }
    sim.expect_end(r, before + 8 + handle_size(v));
    if (!permitted(r, out, Right::ManagePermissions)) return;
    if (rc != 0) {
        refuse(out, rc);
        return;
    }
    out.fields = head.fields;
    for (std::size_t i = 0; i < count; ++i) {
        OSCMN_sStringType s{};
        // Each identifier goes out as its u32 length and the whole fixed field, 260 bytes, so
        // entries can be found by index.
        set_counted(&s.StringSize, s.String, sizeof s.String, ids[first + i]);
        out.fields.u32(s.StringSize);
        out.fields.bytes.insert(out.fields.bytes.end(), s.String, s.String + sizeof s.String);
    }
}

constexpr OpcodeRow kRows[] = {
    {Port::Command, 54, 5, true, handle_set_properties, "RPC_SetServerProperties"},
    {Port::Command, 55, 5, true, handle_checking, "RPC_SetClientPermissionsChecking"},
    {Port::Command, 56, 5, true, handle_list, "RPC_ListClientPermissions"},
    {Port::Command, 57, 5, true, handle_create, "RPC_CreateClientPermissions"},
    {Port::Command, 58, 5, true, handle_modify, "RPC_ModifyClientPermissions"},
    {Port::Command, 59, 5, true, handle_password, "RPC_ModifyClientPassword"},
    {Port::Command, 60, 5, true, handle_delete, "RPC_DeleteClientPermissions"},
    {Port::Command, 61, 5, true, handle_list_store, "RPC_ListObjectStoreClientPermissions"},
    {Port::Command, 62, 5, true, handle_add, "RPC_AddObjectStoreClientPermission"},
    {Port::Command, 63, 5, true, handle_remove, "RPC_RemoveObjectStoreClientPermission"},
};

}  // namespace

// The span refers to a table with static storage and may be kept by the caller.
std::span<const OpcodeRow> permission_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
