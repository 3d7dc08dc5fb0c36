// Teamed data as the appliance answers it: bids counted against the key-hash prefixes of
// the member's chunk store with configured space figures, skips that keep this member's
// position (a last-phase skip of a written section leaves a hole), and the member's
// regions of an extent, data and holes, never more than asked.
#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"

namespace vederivi_sim {
namespace {

// Serves the data-port requests of a teamed job against the connection's DataSession, which names
// the open store and object, the mode and the position. Each request is read field by field,
// measured with expect_end and then held against the session before an answer is built. Skips of
// sections and of object bytes share the position with the seeks and transfers, so they must start
// exactly there and move it on by their size. Bids, parent skips and region queries leave it where
// it is.
constexpr std::uint16_t kStatusInvalidFrame = 2;

// Tells the client which of the offered chunks the member seems to hold already. The payload is a
// packed array of keys, hashBytes each; those that match are echoed in the reply's payload in the
// order they came, with the space figures and the count in the fields.
void handle_bid(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, offset = 0, size = 0, keys = 0, hashBytes = 0, version = 0, manifestSize = 0;
    bool ok = take_u(sim, r, 1, &txn, "transaction id") && take_reserved(sim, r) &&
              take_u(sim, r, 8, &offset, "section offset") && take_u(sim, r, 4, &size, "section size") &&
              take_u(sim, r, 4, &keys, "key chunks") && take_u(sim, r, 4, &hashBytes, "key hash bytes") &&
              take_u(sim, r, 1, &version, "manifest version") && take_reserved(sim, r) &&
              take_u(sim, r, 4, &manifestSize, "manifest size");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 28);
    check_payload_id(sim, r, txn);
    // The loop below depends on this: a hashBytes of 0 would never advance, and a payload that is
    // not a whole number of keys would let the last span run past its end. Three keys of 8 bytes
    // need a manifest size and a payload of 24.
    if (manifestSize != r.payload.size() || hashBytes == 0 || hashBytes > 20 || keys * hashBytes != r.payload.size()) {
        sim.violate(r, "key manifest does not add up");
        out.status = kStatusInvalidFrame;
        return;
    }
    if (!job_open(r, out)) return;
    std::uint32_t matched = 0;
    for (std::size_t at = 0; at < r.payload.size(); at += hashBytes) {
        const std::span<const std::uint8_t> key(r.payload.data() + at, hashBytes);
        // Each key is looked up by itself, so one that comes twice is echoed and counted twice.
        if (!r.member.model.has_chunk_prefix(key)) continue;
        out.payload.insert(out.payload.end(), key.begin(), key.end());
        ++matched;
    }
    const OSCMN_sServerPropertiesType props = sim.properties_now(r.member);
    OSCMNI_sBidSpaceStatisticsType space{};
    space.ServerDiskCapacity = props.DiskCapacity;
    space.ServerDiskSpaceFree = props.DiskSpaceFree;
    // Summed afresh at each bid over the objects of the session's store, so the figures follow
    // whatever the model holds now.
    for (const OSCMN_sObjectType& o : r.member.model.objects(r.conn.data.store)) {
        space.ObjectStoreUserDataStored += o.DataSize;
        space.ObjectStoreSizeOnDisk += o.DataStored;
    }
    space.ServerUserDataStored = space.ObjectStoreUserDataStored;
    space.ServerSizeOnDisk = space.ObjectStoreSizeOnDisk;
    put_sized(out, v, 48, osCltTrnPrv_FrameOSBidSpaceStatisticsRecord, space);
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u32(matched);
    out.fields.u8(1);
    out.fields.u8(0);
    // Equals matched * hashBytes, so 2 matches of 8 bytes give 16. It is taken from the payload
    // and so has to come after the loop that fills it.
    out.fields.u32(out.payload.size());
}

// A section is skipped in two phases told apart by `last`: 0 moves the position, 1 settles the
// section and, in a write, records the hole. In a read the last phase changes nothing and is just
// acknowledged.
void handle_skip_section(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t txn = 0, last = 0, offset = 0, size = 0;
    if (!take_u(sim, r, 1, &txn, "transaction id") || !take_u(sim, r, 1, &last, "last phase") ||
        !take_u(sim, r, 8, &offset, "section offset") || !take_u(sim, r, 4, &size, "section size")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // A value above 1 matches neither phase below, so the position and the model stay as they are.
    if (last > 1) sim.violate(r, "last phase not a boolean");
    sim.expect_end(r, body_start(v) + 14);
    check_payload_id(sim, r, txn);
    if (!job_open(r, out)) return;
    DataSession& d = r.conn.data;
    const bool writing = d.mode == DataSession::Mode::WriteSections;
    if (!writing && d.mode != DataSession::Mode::ReadSections) {
        refuse(out, OSCLT_ERR_JOB_SEQUENCING_ERROR);
        return;
    }
    // The first phase moves this member's position past the section, which must start there.
    if (last == 0) {
        // At position 4096 a skip of 1024 from 4096 moves on to 5120. Any other offset is refused
        // and the position is kept.
        if (offset != d.position) {
            refuse(out, OSCLT_ERR_PIPELINE_OFFSET_MISMATCH);
            return;
        }
        d.position = offset + size;
    }
    std::uint8_t stored = 0;
    // The offset is not compared with the position here, because the first phase has already moved
    // that past the section.
    if (last == 1 && writing) {
        if (const std::int32_t rc = r.member.model.record_hole(d.store, d.object, offset, size); rc != 0) {
            refuse(out, rc);
            return;
        }
        stored = 1;
    }
    out.fields.u8(txn);
    out.fields.u8(0);
    out.fields.u8(stored);
    // The transaction id is given a second time only when a hole was recorded; otherwise this byte
    // is 0.
    out.fields.u8(stored != 0 ? txn : 0);
}

void handle_skip_bytes(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0, size = 0;
    if (!take_u(sim, r, 8, &offset, "skip offset") || !take_u(sim, r, 4, &size, "skip size")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 12);
    if (!in_mode(r, out, DataSession::Mode::ReadBytes)) return;
    DataSession& d = r.conn.data;
    if (offset != d.position) {
        refuse(out, OSCLT_ERR_PIPELINE_OFFSET_MISMATCH);
        return;
    }
    const std::uint64_t objectSize = r.member.model.object(d.store, d.object)->DataSize;
    d.position = offset + size;
    // Tells whether the skip ran past the object's end: in an object of 1000 bytes, 200 from 800
    // gives 0 and 200 from 900 gives 1. The position has moved by the full size in both cases.
    out.fields.u8(offset + size > objectSize ? 1 : 0);
    out.fields.u8(0);
}

// Changes no session state. The request names its extent outright, so the answer needs only an
// open parent and that parent's size.
void handle_skip_parent(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t recordSize = 0;
    OSCMN_sObjectKeyExtentType ke{};
    bool ok = take_u(sim, r, 4, &recordSize, "key extent record size") &&
              take_string(sim, r, OSCMN_MAX_STRING_SIZE, &ke.ObjectKey.StringSize, ke.ObjectKey.String,
                          "parent key") &&
              take_record(sim, r, 16, osCltTrnPrv_UnframeOSObjectExtentRecord, &ke.ObjectExtent, "extent");
    // The record is a 260-byte key field and an extent of 4 + 16 bytes, 280 in all. The 284
    // expected below adds the 4 bytes of this size field.
    if (!ok || recordSize != 280) {
        if (ok) sim.violate(r, "key extent record size " + std::to_string(recordSize));
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 284);
    if (!in_mode(r, out, DataSession::Mode::ReadParents, OSCLT_ERR_NOT_IN_READ_PARENT_MODE)) return;
    DataSession& d = r.conn.data;
    const std::string key = key_text(ke.ObjectKey);
    if (!d.parents.contains(key)) {
        refuse(out, OSCLT_ERR_PARENT_NOT_OPEN);
        return;
    }
    const std::uint64_t parentSize = r.member.model.object(d.store, key)->DataSize;
    out.fields.u8(ke.ObjectExtent.Offset + ke.ObjectExtent.Size > parentSize ? 1 : 0);
    out.fields.u8(0);
}

void handle_regions(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sExtentType extent{};
    OSCMN_sKeyType parent{};
    std::uint64_t arraySize = 0;
    bool ok = take_record(sim, r, 16, osCltTrnPrv_UnframeOSObjectExtentRecord, &extent, "extent") &&
              take_u(sim, r, 4, &arraySize, "region array size");
    if (ok && v >= 7)
        ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &parent.StringSize, parent.String, "parent key");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 24 + (v >= 7 ? 260 : 0));
    if (!job_open(r, out)) return;
    const DataSession& d = r.conn.data;
    // Below version 7 no parent key is read and it stays empty, which selects the session's own
    // object.
    const std::string object = parent.StringSize != 0 ? key_text(parent) : d.object;
    // An object the model lacks is not refused: the answer has no regions and a covered length of
    // 0, and from version 7 a flag says so.
    const bool blank = !r.member.model.object(d.store, object).has_value();
    std::vector<ApplianceModel::Region> all;
    if (!blank) r.member.model.regions(d.store, object, &all);
    std::uint64_t limit = 0;
    std::uint8_t index = 0;
    {
        std::lock_guard lock(r.member.mutex);
        limit = r.member.config.properties.ServerCapabilities.MaximumRegionsPerGetExtentRegionsIteration;
    }
    if (const auto s = r.member.model.store(d.store)) index = s->ObjectStoreTeaming.TeamMemberIndex;
    const std::uint64_t room = limit == 0 ? arraySize : std::min(arraySize, limit);
    // The regions that meet the asked extent, cut to it.
    const std::uint64_t end = extent.Offset + extent.Size;
    std::vector<OSCMNI_sTeamMemberObjectRegionType> picked;
    bool more = false;
    std::uint64_t objectEnd = 0;
    for (const auto& g : all) {
        // Taken before the cut, so it becomes the end of all the object's regions and not just of
        // those inside the extent.
        objectEnd = std::max(objectEnd, g.offset + g.size);
        // For an extent of 100 to 300, a region of 0 to 150 is cut to 100 to 150, and one that
        // starts at 300 is left out.
        const std::uint64_t from = std::max(g.offset, extent.Offset), to = std::min(g.offset + g.size, end);
        if (from >= to) continue;
        // Holes are recorded one section at a time; like an appliance's, the answer gives
        // each run of holes as one region.
        if (!picked.empty() && !g.hasData && !picked.back().HasData &&
            picked.back().TeamedObjectOffset + picked.back().Size == from) {
            picked.back().Size += to - from;
            continue;
        }
        // Comes after the merge, so a hole that continues the last region is still taken when the
        // answer is full. The loop goes on instead of breaking because objectEnd has yet to see
        // the later regions.
        if (picked.size() == room) {
            more = true;
            continue;
        }
        // The member's index becomes a single bit, so index 3 gives 8. The remainder keeps the
        // shift below 64, beyond which it would be undefined.
        picked.push_back({std::uint64_t{1} << (index % 64), from, to - from, 1, g.hasData});
    }
    // Runs from the asked offset to the end of the last region, gaps included: asked from 100 with
    // a last region of 150 to 200, it is 100.
    const std::uint64_t covered = picked.empty() ? 0 : picked.back().TeamedObjectOffset + picked.back().Size - extent.Offset;
    if (v >= 7) out.fields.u8(blank ? 1 : 0);
    out.fields.u8(end > objectEnd ? 1 : 0);
    out.fields.u8(more ? 1 : 0);
    put_sized(out, v, 16, osCltTrnPrv_FrameOSObjectExtentRecord, OSCMN_sExtentType{extent.Offset, covered});
    out.fields.u32(picked.size());
    for (const auto& region : picked) put_sized(out, v, 33, osCltTrnPrv_FrameOSTeamMemberObjectRegionRecord, region);
}

// Opcodes 65 and 66 also stand for other requests on the command port, so an opcode names a
// handler only together with its port.
constexpr OpcodeRow kRows[] = {
    {Port::Data, 65, 6, true, handle_bid, "RPD_TeamedObjectBidSection"},
    {Port::Data, 66, 6, true, handle_skip_section, "RPD_TeamedObjectSkipSection"},
    {Port::Data, 67, 6, true, handle_skip_bytes, "RPD_TeamedObjectSkipBytes"},
    {Port::Data, 68, 6, true, handle_regions, "RPD_TeamedObjectGetExtentRegions"},
    {Port::Data, 76, 7, true, handle_skip_parent, "RPD_TeamedObjectSkipParentExtentBytes"},
};

}  // namespace

std::span<const OpcodeRow> teamed_data_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
