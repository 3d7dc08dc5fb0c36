// Teaming identities as the appliance answers them: a UUID from the member's seeded
// generator, its default teaming policy, and teamed mode sessions that answer with the
// member's own record of the teamed store (carrying its team member index) and object.
#include <optional>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Answers teaming requests from the member's model with a new UUID, the default teaming policy, or
// the records that open a teamed mode session. The first two carry no fields of their own and
// share one check of length and permission. The session request names a store, and on the data
// port an object too, and both records are looked up before any of the reply is framed.
constexpr std::uint32_t kUuidSize = 16;
constexpr std::uint32_t kTeamingPolicySize = 17310;

// The request is the credentials alone.
// While permissions are checked only a known client is answered.
bool expect_bare(Simulator::Impl& sim, Request& r, Reply& out) {
    sim.expect_end(r, 34 + 4 + wire::credentials_size(r.conn.version));
    return permitted(r, out, Right::None);
}

void handle_get_uuid(Simulator::Impl& sim, Request& r, Reply& out) {
    if (!expect_bare(sim, r, out)) return;
    // Drawn after the check, so a refused request does not take a UUID from the generator.
    const OSCMN_sTeamingUUIDType uuid = r.member.model.next_uuid();
    out.fields.u32(kUuidSize);
    out.fields.bytes.insert(out.fields.bytes.end(), uuid.UUID, uuid.UUID + kUuidSize);
}

void handle_default_policy(Simulator::Impl& sim, Request& r, Reply& out) {
    if (!expect_bare(sim, r, out)) return;
    const OSCMN_sTeamingPolicyType policy = r.member.model.default_teaming_policy();
    std::vector<std::uint8_t> buf(kTeamingPolicySize);
    std::uint8_t* cur = buf.data();
    // The length and the record are appended only once framing has succeeded, so a failure sends
    // its status with no fields.
    if (osCltTrnPrv_FrameOSTeamingPolicyRecord(nullptr, r.conn.version, kTeamingPolicySize, buf.data(), &cur,
                                               kTeamingPolicySize, &policy) != 0) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
        return;
    }
    out.fields.u32(kTeamingPolicySize);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

// Gives the same sizes as store_record_size in store_handlers.cpp from version 6 on, so the two
// have to be kept in step.
std::uint32_t store_size(std::uint8_t v) { return v >= 11 ? 18103 : v >= 7 ? 18102 : 18092; }
std::uint32_t object_size(std::uint8_t v) { return v >= 7 ? 979 : 955; }

// One handler for both ports: the command port asks for a store alone, the data port for a store
// and an object, whose record follows the store's in the reply.
void handle_teamed_mode(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    const bool data = r.conn.port == Port::Data;
    OSCMN_sKeyType storeKey{}, objectKey{};
    std::uint64_t index = 0, reserved = 0, uuidSize = 0;
    bool ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &storeKey.StringSize, storeKey.String, "store key") &&
              r.in.uint(1, &index) && r.in.uint(1, &reserved) && r.in.uint(4, &uuidSize) && uuidSize == kUuidSize &&
              r.in.room(kUuidSize);
    // The UUID is stepped over without being kept. The room check above has made sure that its 16
    // bytes are there.
    if (ok) r.in.pos += kUuidSize;
    if (ok && data)
        ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &objectKey.StringSize, objectKey.String, "object key");
    if (!ok) {
        sim.violate(r, "teamed mode request malformed");
        out.status = 2;
        return;
    }
    if (reserved != 0) sim.violate(r, "reserved byte not 0");
    // The 282 bytes are the store key's 260, the index, the reserved byte, the 4-byte UUID size
    // and the UUID's 16.
    sim.expect_end(r, 34 + 4 + wire::credentials_size(v) + 282 + (data ? 260 : 0));
    if (!store_permitted(r, out, key_text(storeKey))) return;
    const auto store = r.member.model.store(key_text(storeKey));
    if (!store) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND);
        return;
    }
    std::optional<OSCMN_sObjectType> object;
    if (data) {
        object = r.member.model.object(key_text(storeKey), key_text(objectKey));
        if (!object) {
            // A member outside the object's set answers with an unconfigured record of
            // it, by which the data session knows this member does not hold the object.
            object = OSCMN_sObjectType{};
            object->Key = objectKey;
            object->ConfigState = OSCMN_CONFIG_STATE_UNCONFIGURED;
        }
    }
    bool framed = put_sized(out, v, store_size(v), osCltTrnPrv_FrameOSObjectStoreRecord, *store);
    // On the data port `object` holds a value by now, either the model's or the unconfigured one,
    // so it can be dereferenced.
    if (framed && data) {
        std::vector<std::uint8_t> buf(object_size(v));
        std::uint8_t* cur = buf.data();
        framed = osCltTrnPrv_FrameOSObjectRecord(nullptr, v, object_size(v), buf.data(), &cur, object_size(v),
                                                 &*object, 0) == 0;
        out.fields.u32(object_size(v));
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    }
    // The store's record may already be in the reply when the object's fails, so the fields are
    // cleared before the error status is set.
    if (!framed) {
        out.fields.bytes.clear();
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    }
}

// The UUID and teamed mode handlers are listed once for each port. The opcodes differ between the
// ports, and teamed mode looks at the connection's port to know which form of the request to read.
constexpr OpcodeRow kRows[] = {
    {Port::Command, 64, 6, true, handle_get_uuid, "RPC_TeamedGetUUID"},
    {Port::Command, 65, 6, true, handle_default_policy, "RPC_TeamedGetDefaultTeamingPolicy"},
    {Port::Command, 66, 6, true, handle_teamed_mode, "RPC_TeamedModeSession"},
    {Port::Data, 63, 6, true, handle_get_uuid, "RPD_TeamedGetUUID"},
    {Port::Data, 64, 6, true, handle_teamed_mode, "RPD_TeamedModeSession"},
};

}  // namespace

std::span<const OpcodeRow> teaming_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
