// Parents, clones and verification as the appliance answers them: parents of the job's
// store opened by key per connection, their extents read in the read-parent-extents
// mode, extents of open parents cloned into the child, and an MD5 or SHA-1 of an extent.
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

// Serves the data-port requests that read and clone extents of parent objects, and computes
// checksums over the job's own object. The session in r.conn.data carries the state between
// requests: parents holds the keys opened so far, and mode decides whether a parent read or a
// clone is accepted. A client opens its parents and sends the matching seek, in either order,
// before it reads or clones; a seek of the other kind replaces the mode. Handlers parse the whole
// body first, then pass a job or mode check before they use the session.
constexpr std::uint16_t kStatusInvalidFrame = 2;

// Framed size of an object record by version. handle_open_parent uses it for the buffer, for the
// framer's limits and for the u32 in front of the record, and these have to agree.
std::uint32_t object_size(std::uint8_t v) { return v >= 7 ? 979 : v == 6 ? 955 : v == 5 ? 859 : 840; }
// u32 280, the counted key, u32 16 and the extent.
bool take_key_extent(Simulator::Impl& sim, Request& r, OSCMN_sObjectKeyExtentType* out) {
    std::uint64_t size = 0;
    if (!take_u(sim, r, 4, &size, "key extent record size")) return false;
    // The size counts what follows it: 4 + 256 for the key and 4 + 16 for the extent, 280 in all.
    // The layout is fixed, so any other size is refused rather than skipped over.
    if (size != 280) {
        sim.violate(r, "key extent record size " + std::to_string(size));
        return false;
    }
    return take_string(sim, r, OSCMN_MAX_STRING_SIZE, &out->ObjectKey.StringSize, out->ObjectKey.String,
                       "parent key") &&
           take_record(sim, r, 16, osCltTrnPrv_UnframeOSObjectExtentRecord, &out->ObjectExtent, "extent");
}

void put_key_extent(Reply& out, std::uint8_t v, const OSCMN_sObjectKeyExtentType& ke) {
    // Mirrors take_key_extent. The whole key field is sent whatever the key's length, which keeps
    // the record at 280 bytes.
    out.fields.u32(280);
    out.fields.u32(ke.ObjectKey.StringSize);
    out.fields.bytes.insert(out.fields.bytes.end(), ke.ObjectKey.String, ke.ObjectKey.String + OSCMN_MAX_STRING_SIZE);
    put_sized(out, v, 16, osCltTrnPrv_FrameOSObjectExtentRecord, ke.ObjectExtent);
}

// The parent key of an open or a close, on the data job; false when the request is
// answered already.
bool take_parent_key(Simulator::Impl& sim, Request& r, Reply& out, OSCMN_sKeyType* key) {
    if (!take_string(sim, r, OSCMN_MAX_STRING_SIZE, &key->StringSize, key->String, "parent key")) {
        out.status = kStatusInvalidFrame;
        return false;
    }
    // One counted key: 4 + 256 bytes.
    sim.expect_end(r, body_start(r.conn.version) + 260);
    return job_open(r, out);
}

void handle_open_parent(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType key{};
    if (!take_parent_key(sim, r, out, &key)) return;
    DataSession& d = r.conn.data;
    const std::string k = key_text(key);
    const auto parent = r.member.model.object(d.store, k);
    std::uint64_t limit = 0;
    {
        // The limit is copied out so that the mutex is not held while the parent is checked and
        // framed.
        std::lock_guard lock(r.member.mutex);
        limit = r.member.config.properties.ServerCapabilities.MaximumOpenParentsPerCloneSession;
    }
    // The first test that matches decides, so a key that is already open is answered as such even
    // when the limit is reached. A limit of 0 means none; with the default of 16, the 17th parent
    // is refused.
    const std::int32_t rc = !parent                                    ? OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND
                            : k == d.object                            ? OSCLT_ERR_PARENT_SAME_AS_CHILD
                            : d.parents.contains(k)                    ? OSCLT_ERR_PARENT_ALREADY_OPEN
                            : limit != 0 && d.parents.size() >= limit ? OSCLT_ERR_MAXIMUM_OPEN_PARENTS
                                                                       : 0;
    if (rc != 0) {
        refuse(out, rc);
        return;
    }
    std::vector<std::uint8_t> buf(object_size(v));
    std::uint8_t* cur = buf.data();
    // Framing comes before the insert below, so an open that fails here leaves the set of open
    // parents as it was.
    if (osCltTrnPrv_FrameOSObjectRecord(nullptr, v, object_size(v), buf.data(), &cur, object_size(v), &*parent, 0) !=
        0) {
        refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
        return;
    }
    d.parents.insert(k);
    out.fields.u32(object_size(v));
    out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
}

void handle_close_parent(Simulator::Impl& sim, Request& r, Reply& out) {
    OSCMN_sKeyType key{};
    if (!take_parent_key(sim, r, out, &key)) return;
    // erase returns the number of keys removed, so 0 means this parent was not open.
    if (r.conn.data.parents.erase(key_text(key)) == 0) refuse(out, OSCLT_ERR_PARENT_NOT_OPEN);
}

void handle_seek_parents(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t low = 0, reserved = 0, requested = 0;
    if (!take_u(sim, r, 1, &low, "low bandwidth") || !take_u(sim, r, 1, &reserved, "reserved") ||
        !take_u(sim, r, 4, &requested, "requested data buffer size")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // A bad byte is reported but does not end the request; a flag above 1 then counts as high
    // bandwidth, since only 1 selects the low limits.
    if (low > 1 || reserved != 0) sim.violate(r, "flag or reserved byte out of range");
    sim.expect_end(r, body_start(v) + 6);
    if (!job_open(r, out)) return;
    std::uint32_t lo = 0, hi = 0;
    {
        std::lock_guard lock(r.member.mutex);
        const OSCMN_sServerCapabilitiesType& c = r.member.config.properties.ServerCapabilities;
        lo = low == 1 ? c.MinimumLowBandwidthDataBufferSize : c.MinimumHighBandwidthDataBufferSize;
        hi = low == 1 ? c.MaximumLowBandwidthDataBufferSize : c.MaximumHighBandwidthDataBufferSize;
    }
    // The cap is applied before the floor, so the floor wins if the two conflict, and a cap of 0
    // means none. With a floor of 65536 and a cap of 1048576, a request for 1000 agrees 65536 and
    // one for 4000000 agrees 1048576.
    std::uint32_t agreed = static_cast<std::uint32_t>(requested);
    if (hi != 0) agreed = std::min(agreed, hi);
    agreed = std::max(agreed, lo);
    // handle_read_parent depends on both fields: the mode lets it run and the agreed size caps
    // each read.
    r.conn.data.mode = DataSession::Mode::ReadParents;
    r.conn.data.agreed = agreed;
    out.fields.u32(agreed);
}

void handle_read_parent(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sObjectKeyExtentType ke{};
    if (!take_key_extent(sim, r, &ke)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 284);
    if (!in_mode(r, out, DataSession::Mode::ReadParents, OSCLT_ERR_NOT_IN_READ_PARENT_MODE)) return;
    DataSession& d = r.conn.data;
    if (!d.parents.contains(key_text(ke.ObjectKey))) {
        refuse(out, OSCLT_ERR_PARENT_NOT_OPEN);
        return;
    }
    // The size agreed in the seek caps one read, so a longer extent takes several requests with
    // rising offsets.
    const std::uint64_t asked = std::min<std::uint64_t>(ke.ObjectExtent.Size, d.agreed);
    if (const std::int32_t rc =
            r.member.model.read_bytes(d.store, key_text(ke.ObjectKey), ke.ObjectExtent.Offset, asked, &out.payload);
        rc != 0) {
        refuse(out, rc);
        return;
    }
    // The first byte tells the client that it got less than it asked for, through the agreed cap
    // or a short read. An extent of 200000 with 65536 agreed asks the model for 65536 and sets it
    // to 1.
    out.fields.u8(out.payload.size() < ke.ObjectExtent.Size ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(out.payload.size());
}

void handle_seek_clone(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0, truncate = 0, reserved = 0, cached = 0;
    if (!take_u(sim, r, 8, &offset, "clone offset") || !take_u(sim, r, 1, &truncate, "truncate") ||
        !take_u(sim, r, 1, &reserved, "reserved") || !take_u(sim, r, 4, &cached, "cached extents")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    if (truncate > 1 || reserved != 0) sim.violate(r, "flag or reserved byte out of range");
    sim.expect_end(r, body_start(v) + 14);
    if (!job_open(r, out)) return;
    DataSession& d = r.conn.data;
    // Truncation goes before the mode change, so when it fails the session keeps its former mode
    // and position.
    if (truncate == 1) {
        if (const std::int32_t rc = r.member.model.truncate_bytes(d.store, d.object, offset); rc != 0) {
            refuse(out, rc);
            return;
        }
    }
    d.mode = DataSession::Mode::Clone;
    d.position = offset;
}

// Parent bytes land in the child at the child extent, entry by entry, until the child
// extent is full (the clone stops early there, naming the entry it stopped in), an entry
// runs past its parent's end, or names a parent that is not open.
void handle_clone(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t n = 0;
    std::vector<OSCMN_sObjectKeyExtentType> parents;
    OSCMN_sExtentType child{};
    bool ok = take_u(sim, r, 4, &n, "parent count");
    // The list grows as records are parsed and is not sized from the count, so a count larger than
    // the body holds ends at the first record that is lacking.
    for (std::uint64_t i = 0; ok && i < n; ++i) {
        parents.emplace_back();
        ok = take_key_extent(sim, r, &parents.back());
    }
    ok = ok && take_record(sim, r, 16, osCltTrnPrv_UnframeOSObjectExtentRecord, &child, "child extent");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // Each entry takes 4 + 280 bytes and the child extent 4 + 16; two parents give 4 + 568 + 20 =
    // 592.
    sim.expect_end(r, body_start(v) + 4 + 284 * static_cast<std::uint32_t>(n) + 20);
    if (!in_mode(r, out, DataSession::Mode::Clone)) return;
    DataSession& d = r.conn.data;
    // Extents up to the first of a parent that is not open are copied.
    std::vector<ApplianceModel::Extent> open;
    bool notOpen = false;
    OSCMN_sObjectKeyExtentType bad{};
    for (const OSCMN_sObjectKeyExtentType& p : parents) {
        const std::string key = key_text(p.ObjectKey);
        if (!d.parents.contains(key)) {
            notOpen = true;
            // Kept for the reply. Later entries are not looked at, even if their parents are open.
            bad = p;
            break;
        }
        // Entries are added in order and without gaps, so open is a leading part of parents and
        // one index fits both lists below.
        open.push_back({key, p.ObjectExtent.Offset, p.ObjectExtent.Size});
    }
    std::uint64_t copied = 0;
    std::size_t stopped = 0;
    bool partial = false, past = false;
    if (const std::int32_t rc = r.member.model.copy_extents(d.store, d.object, child.Offset, child.Size, open, &copied,
                                                            &stopped, &past, &partial);
        rc != 0) {
        refuse(out, rc);
        return;
    }
    if (past || partial) {
        // The copy halted at an entry ahead of the parent that is not open, so that parent was
        // never reached: its flag is withdrawn and the entry where the copy halted is named
        // instead.
        notOpen = false;
        bad = parents[stopped];
        if (partial) {
            // The part of the extent that found no room.
            std::uint64_t before = 0;
            for (std::size_t i = 0; i < stopped; ++i) before += open[i].size;
            // The entries before the halted one were copied in full, so what they left of the
            // child extent is the part of this entry that still fitted. With a child size of 100
            // and extents of 60 and 70, the halt is at index 1, room is 40, and the entry named
            // starts 40 bytes later with size 30.
            const std::uint64_t room = child.Size - before;
            bad.ObjectExtent.Offset += room;
            bad.ObjectExtent.Size -= room;
        }
    }
    // The flags stand in the order partial, past, not open, then a reserved zero. If nothing
    // stopped the clone, bad is still all zero and is sent anyway, so the reply keeps its length
    // of 4 + 8 + 284 = 296 bytes.
    out.fields.u8(partial ? 1 : 0);
    out.fields.u8(past ? 1 : 0);
    out.fields.u8(notOpen ? 1 : 0);
    out.fields.u8(0);
    out.fields.u64(copied);
    put_key_extent(out, v, bad);
}

void handle_verify(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0, size = 0, algorithm = 0;
    if (!take_u(sim, r, 8, &offset, "extent offset") || !take_u(sim, r, 8, &size, "extent size") ||
        !take_u(sim, r, 1, &algorithm, "algorithm")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 17);
    if (!job_open(r, out)) return;
    // Any algorithm but MD5 and SHA-1 leaves md null and is refused before the object is read.
    const EVP_MD* md = algorithm == OSCMN_CHECKSUM_ALGORITHM_MD5    ? EVP_md5()
                       : algorithm == OSCMN_CHECKSUM_ALGORITHM_SHA1 ? EVP_sha1()
                                                                    : nullptr;
    if (md == nullptr) {
        refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (const std::int32_t rc = r.member.model.read_bytes(r.conn.data.store, r.conn.data.object, offset, size, &bytes);
        rc != 0) {
        refuse(out, rc);
        return;
    }
    // The checksum field has a fixed width. MD5 fills 16 bytes of it and SHA-1 20; the rest stays
    // zero, and n, sent after the field, tells the client how many bytes count.
    std::uint8_t digest[OSCMN_VERIFY_CHECKSUM_SIZE] = {};
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, md, nullptr);
    out.fields.u32(OSCMN_VERIFY_CHECKSUM_SIZE);
    out.fields.bytes.insert(out.fields.bytes.end(), digest, digest + OSCMN_VERIFY_CHECKSUM_SIZE);
    out.fields.u32(n);
}

constexpr OpcodeRow kRows[] = {
    {Port::Data, 57, 5, true, handle_seek_clone, "RPD_ObjectSeekToCloneExtents"},
    {Port::Data, 58, 5, true, handle_clone, "RPD_ObjectCloneExtent"},
    {Port::Data, 59, 5, true, handle_open_parent, "RPD_ObjectOpenParent"},
    {Port::Data, 60, 5, true, handle_close_parent, "RPD_ObjectCloseParent"},
    {Port::Data, 74, 7, true, handle_seek_parents, "RPD_ObjectSeekToReadParentExtents"},
    {Port::Data, 75, 7, true, handle_read_parent, "RPD_ObjectReadParentExtentBytes"},
    {Port::Data, 78, 10, true, handle_verify, "RPD_ObjectVerifyExtent"},
};

}  // namespace

std::span<const OpcodeRow> parent_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
