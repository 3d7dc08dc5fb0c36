// Object commands as the appliance answers them: create with storage mode, tag list and
// meta data, replace tag list and meta data, delete; the teaming record from version 6.
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Parses the create, modify and delete commands for stored objects, applies them to the member's
// model and frames the reply. Each handler reads its body front to back through the cursor r.in,
// so the take_ calls must run in wire order, and the first that fails ends the request with the
// invalid frame status. The length check, the store permission check and the model calls come only
// after a full parse, so a body that fails to parse changes nothing in the model. From version 6 a
// teaming record follows the older request fields and makes up the reply's fields.
constexpr std::uint16_t kStatusInvalidFrame = 2;
constexpr std::uint32_t kTeamingSize = 92;
constexpr std::uint32_t kTagListWidth = 512;

bool take_keys(Simulator::Impl& sim, Request& r, OSCMN_sKeyType* store, OSCMN_sKeyType* object) {
    return take_string(sim, r, OSCMN_MAX_STRING_SIZE, &store->StringSize, store->String, "store key") &&
           take_string(sim, r, OSCMN_MAX_STRING_SIZE, &object->StringSize, object->String, "object key");
}

// u32 meta size and that many bytes.
bool take_meta(Simulator::Impl& sim, Request& r, std::vector<std::uint8_t>* meta) {
    // The room check comes before the copy, so a size field larger than the rest of the body is
    // refused before anything is allocated for it. The bytes are copied straight out of the frame,
    // hence pos has to be moved on by hand.
    std::uint64_t size = 0;
    if (!r.in.uint(4, &size) || !r.in.room(static_cast<std::uint32_t>(size))) {
        sim.violate(r, "meta data missing or past the body");
        return false;
    }
    meta->assign(r.in.frame + r.in.pos, r.in.frame + r.in.pos + size);
    r.in.pos += static_cast<std::uint32_t>(size);
    return true;
}

bool take_teaming(Simulator::Impl& sim, Request& r, OSCMN_sObjectTeamingType* teaming) {
    if (!take_record(sim, r, kTeamingSize, osCltTrnPrv_UnframeOSObjectTeamingRecord, teaming, "object teaming"))
        return false;
    // One byte follows the record and must be 0 to 5; anything else ends the request.
    std::uint64_t change = 0;
    if (!r.in.uint(1, &change) || change > 5) {
        sim.violate(r, "team member change missing or out of range");
        return false;
    }
    return true;
}

void put_teaming(Reply& out, std::uint8_t v, const OSCMN_sObjectTeamingType& teaming) {
    // Replies below version 6 carry no teaming fields. From 6 on the reply gains 96 bytes: the u32
    // 92 and the 92-byte record.
    if (v < 6) return;
    std::vector<std::uint8_t> buf(kTeamingSize);
    std::uint8_t* cur = buf.data();
    osCltTrnPrv_FrameOSObjectTeamingRecord(nullptr, v, kTeamingSize, buf.data(), &cur, kTeamingSize, &teaming);
    out.fields.u32(kTeamingSize);
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

bool meta_too_big(Member& m, std::size_t size) {
    // The limit is read under the member's mutex, as other handlers do with the shared properties.
    // A size equal to the limit passes: with the default of 1048576, that many bytes are accepted
    // and one more is refused.
    std::lock_guard lock(m.mutex);
    return size > m.config.properties.ServerCapabilities.MaximumMetadataSizePerObject;
}

void handle_create_object(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{};
    OSCMN_sObjectType o{};
    std::vector<std::uint8_t> meta;
    std::uint64_t expansion = 0;
    bool ok = take_keys(sim, r, &store, &o.Key) &&
              take_record(sim, r, 5, osCltTrnPrv_UnframeOSObjectStorageModeRecord, &o.StorageMode, "storage mode") &&
              take_string(sim, r, kTagListWidth, &o.TagList.StringSize, o.TagList.String, "tag list") &&
              take_meta(sim, r, &meta);
    if (ok && v >= 6) ok = take_teaming(sim, r, &o.ObjectTeaming);
    if (ok && v >= 6) {
        ok = r.in.uint(8, &expansion);
        if (!ok) sim.violate(r, "expansion size missing");
    }
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // Two keys of 4 + 256 bytes make 520, the storage mode 4 + 5, the tag list 4 + 512, then the
    // meta size field and the meta bytes; version 6 adds 4 + 92 + 1 + 8 = 105. With 100 meta bytes
    // that is 1149 past the body start in version 5 and 1254 in version 6.
    sim.expect_end(r, body_start(v) + 520 + 9 + 516 + 4 + static_cast<std::uint32_t>(meta.size()) +
                          (v >= 6 ? 4 + kTeamingSize + 1 + 8 : 0));
    if (!store_permitted(r, out, key_text(store))) return;
    if (meta_too_big(r.member, meta.size())) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INVALID_META);
        return;
    }
    o.ObjectMeta.MetaSize = static_cast<std::uint32_t>(meta.size());
    std::int32_t rc = r.member.model.create_object(key_text(store), o, meta);
    // Runs only when the create succeeded, so a refused create keeps its own error code.
    if (rc == 0) rc = r.member.model.set_object_creator(key_text(store), key_text(o.Key), r.credentials.ClientCredentials);
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, o.ObjectTeaming);
}

void handle_modify_meta(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{}, object{};
    OSCMN_sTagListType tags{};
    OSCMN_sObjectTeamingType teaming{};
    std::vector<std::uint8_t> meta;
    bool ok = take_keys(sim, r, &store, &object) &&
              take_string(sim, r, kTagListWidth, &tags.StringSize, tags.String, "tag list") &&
              take_meta(sim, r, &meta);
    if (ok && v >= 6) ok = take_teaming(sim, r, &teaming);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // As for a create, but without the storage mode and the expansion size: 100 meta bytes give
    // 1140 in version 5 and 1237 in version 6.
    sim.expect_end(r, body_start(v) + 520 + 516 + 4 + static_cast<std::uint32_t>(meta.size()) +
                          (v >= 6 ? 4 + kTeamingSize + 1 : 0));
    if (!store_permitted(r, out, key_text(store))) return;
    if (meta_too_big(r.member, meta.size())) {
        out.status = translate_local_status_to_protocol(OSCLT_ERR_INVALID_META);
        return;
    }
    const std::string sk = key_text(store), objKey = key_text(object);
    std::int32_t rc = r.member.model.set_meta(sk, objKey, meta);
    // Each step runs only if the one before it succeeded, so the code answered is that of the
    // first failure.
    if (rc == 0) rc = r.member.model.set_tags(sk, objKey, counted_text(tags.StringSize, tags.String, sizeof tags.String));
    if (rc == 0 && v >= 6) {
        // The meta fields of the teaming record are the caller's; the rest stays as held.
        OSCMN_sObjectTeamingType held = r.member.model.object(sk, objKey)->ObjectTeaming;
        held.MetaLastModifiedUUID = teaming.MetaLastModifiedUUID;
        held.MetaLastModifiedTeamMemberBitMask = teaming.MetaLastModifiedTeamMemberBitMask;
        rc = r.member.model.set_object_teaming(sk, objKey, held);
        // The reply shows the merged record, not the one the caller sent.
        teaming = held;
    }
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, teaming);
}

void handle_delete_object(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{}, object{};
    OSCMN_sObjectTeamingType teaming{};
    bool ok = take_keys(sim, r, &store, &object);
    if (ok && v >= 6) ok = take_teaming(sim, r, &teaming);
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 520 + (v >= 6 ? 4 + kTeamingSize + 1 : 0));
    if (!store_permitted(r, out, key_text(store))) return;
    // Looked up before the delete, because the reply carries the teaming record the object had and
    // the key no longer leads to it afterwards.
    const auto held = r.member.model.object(key_text(store), key_text(object));
    const std::int32_t rc = r.member.model.delete_object(key_text(store), key_text(object));
    if (rc != 0) {
        out.status = translate_local_status_to_protocol(rc);
        return;
    }
    put_teaming(out, v, held ? held->ObjectTeaming : teaming);
}

constexpr OpcodeRow kRows[] = {
    {Port::Command, 41, 4, true, handle_create_object, "RPC_CreateObject"},
    {Port::Command, 42, 4, true, handle_modify_meta, "RPC_ModifyObjectMeta"},
    {Port::Command, 43, 4, true, handle_delete_object, "RPC_DeleteObject"},
};

}  // namespace

// The table has static storage, so the span stays valid after the return.
std::span<const OpcodeRow> object_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
