// Data jobs and byte mode as the appliance answers them on the data port: a job opened
// on an object per connection, flushes, seeks that agree a buffer size within the
// member's limits, and bytes moved as request and reply payloads.
#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"
#include "vederivi/osclt_protocol_records_ext.h"
#include "vederivi/osclt_protocol_sim.h"

namespace vederivi_sim {
namespace {

constexpr std::uint16_t kStatusInvalidFrame = 2;
// Reported to the client in the start reply from version 5 on; 1 << 30 is 1073741824.
constexpr std::uint64_t kImplicitFlushFrequency = 1ull << 30;
constexpr std::uint32_t kSparseIndexSparseness = 64;
constexpr std::uint32_t kKeyHashBytes = 20;

std::uint32_t store_size(std::uint8_t v) {
    return v >= 11 ? 18103 : v >= 7 ? 18102 : v == 6 ? 18092 : v == 5 ? 717 : 686;
}
std::uint32_t object_size(std::uint8_t v) { return v >= 7 ? 979 : v == 6 ? 955 : v == 5 ? 859 : 840; }
// The table starts at version 4, so a lower version must never get here: the index would fall
// before the array. Version 4 reads entry 0 (1563), version 11 entry 7 (12019), and later versions
// are held to entry 7.
std::uint32_t job_size(std::uint8_t v) {
    constexpr std::uint32_t kSizes[8] = {1563, 8084, 8256, 8896, 8949, 8950, 8950, 12019};
    return kSizes[std::min<std::uint8_t>(v, 11) - 4];
}
// Indexed as in job_size, with the same lower bound of version 4; versions 8 to 10 share 985. Both
// the record read and the expected request length use it.
std::uint32_t pipeline_size(std::uint8_t v) {
    constexpr std::uint32_t kSizes[8] = {208, 460, 528, 932, 985, 985, 985, 3794};
    return kSizes[std::min<std::uint8_t>(v, 11) - 4];
}
std::uint32_t job_statistics_size(std::uint8_t v) { return v >= 7 ? 6048 : v == 6 ? 5812 : v == 5 ? 5740 : 260; }

// Fails only when the byte cannot be read. A value above 1 is reported as a violation, yet the
// request goes on with the flag false, so a truncate byte of 2 does not truncate.
bool take_flag(Simulator::Impl& sim, Request& r, bool* out, const char* what) {
    std::uint64_t b = 0;
    if (!take_u(sim, r, 1, &b, what)) return false;
    if (b > 1) sim.violate(r, std::string(what) + " not a boolean");
    *out = b == 1;
    return true;
}

// The job's record as the model holds it.
bool job_record(Request& r, OSCMN_sObjectDataJobType* out) {
    // Searches the jobs of the store this connection's session names, so it must run before the
    // session is reset.
    for (const OSCMN_sObjectDataJobType& j : r.member.model.data_jobs(r.conn.data.store))
        if (j.DataJobId == r.conn.data.job_id) {
            *out = j;
            return true;
        }
    // The caller's record is left untouched when no job has the id; callers pass a zeroed one and
    // so frame zeros in that case.
    return false;
}

// Opens the connection's single job. Once the model has accepted it, the session remembers job,
// store and object, and the later requests on this connection find their target there rather than
// in their own fields.
void handle_start_job(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sKeyType store{}, object{};
    OSCMN_sStringType reference{};
    OSCMN_sObjectDataJobTeamingType teaming{};
    bool ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &store.StringSize, store.String, "store key") &&
              take_string(sim, r, OSCMN_MAX_STRING_SIZE, &object.StringSize, object.String, "object key");
    if (ok && v >= 5)
        ok = take_string(sim, r, OSCMN_MAX_STRING_SIZE, &reference.StringSize, reference.String, "job reference");
    if (ok && v >= 6)
        ok = take_record(sim, r, 28, osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, &teaming, "data job teaming");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // Two keys make 520, the job reference 260, and the teaming record 28 plus its 4-byte size.
    // Version 6 expects 520 + 260 + 32 = 812 bytes after the body start.
    sim.expect_end(r, body_start(v) + 520 + (v >= 5 ? 260 : 0) + (v >= 6 ? 32 : 0));
    // A second start on the same connection is refused until the open job is finished; the open
    // session is left as it was.
    if (r.conn.data.job_open) {
        refuse(out, OSCLT_ERR_JOB_SEQUENCING_ERROR);
        return;
    }
    const std::string sk = key_text(store), ok_ = key_text(object);
    if (!store_permitted(r, out, sk)) return;
    std::uint64_t id = 0;
    if (const std::int32_t rc = r.member.model.start_data_job(sk, ok_, teaming, &id); rc != 0) {
        refuse(out, rc);
        return;
    }
    // Client and reference are attached by id, so they can follow only once start_data_job has
    // given one.
    r.member.model.set_data_job_client(id, r.credentials.ClientCredentials, peer_address(r.conn));
    r.member.model.set_data_job_reference(id, reference);
    // Starting from a fresh session drops any mode, position and agreed buffer size, so the client
    // has to seek before it reads or writes.
    r.conn.data = DataSession{};
    r.conn.data.job_open = true;
    r.conn.data.job_id = id;
    r.conn.data.store = sk;
    r.conn.data.object = ok_;
    // Both results are dereferenced untested, which rests on start_data_job having just accepted
    // these keys.
    const OSCMN_sObjectStoreType s = *r.member.model.store(sk);
    const OSCMN_sObjectType o = *r.member.model.object(sk, ok_);
    // Version 4 gets a short reply with the object's size, two policy records and the id, and none
    // of the server, store and object records sent below.
    if (v < 5) {
        out.fields.u64(o.DataSize);
        put_sized(out, v, 1, osCltTrnPrv_FrameOSWritePolicyRecord, s.WritePolicy);
        put_sized(out, v, 5, osCltTrnPrv_FrameOSObjectStorageModeRecord, o.StorageMode);
        out.fields.u64(id);
        return;
    }
    // Works on a copy, so the version negotiated on this connection does not reach the member's
    // own properties.
    OSCMN_sServerPropertiesType props = sim.properties_now(r.member);
    props.NegotiatedProtocolVersion = v;
    bool framed = put_sized(out, v, wire::server_properties_size(v), osCltTrnPrv_FrameOSServerPropertiesRecord, props) &&
                  put_sized(out, v, store_size(v), osCltTrnPrv_FrameOSObjectStoreRecord, s);
    if (framed) {
        // The buffer starts zeroed, so bytes the framing leaves alone go out as 0 and the record
        // always fills its declared size.
        std::vector<std::uint8_t> buf(object_size(v));
        std::uint8_t* cur = buf.data();
        framed = osCltTrnPrv_FrameOSObjectRecord(nullptr, v, object_size(v), buf.data(), &cur, object_size(v), &o, 0) == 0;
        // Size and bytes are appended even if framing failed; the check at the end then throws the
        // whole body away.
        out.fields.u32(object_size(v));
        out.fields.bytes.insert(out.fields.bytes.end(), buf.begin(), buf.end());
    }
    out.fields.u64(kImplicitFlushFrequency);
    if (framed && v >= 6)
        framed = put_sized(out, v, 8, osCltTrnPrv_FrameOSKeyHashPolicyRecord,
                           OSCMNI_sKeyHashPolicyType{kSparseIndexSparseness, kKeyHashBytes});
    out.fields.u64(id);
    if (framed && v >= 6) framed = put_sized(out, v, 28, osCltTrnPrv_FrameOSObjectDataJobTeamingRecord, teaming);
    // One check covers every record above, so a reply is either complete or a bare refusal.
    if (!framed) {
        out.fields.bytes.clear();
        refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    }
}

// Ends the job in the model, answers with its final record and frees the connection for another
// start. The steps after the model call depend on their order.
void handle_finish_job(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    OSCMN_sClientPipelineStatisticsType stats{};
    if (!take_record(sim, r, pipeline_size(v), osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, &stats,
                     "client pipeline statistics")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 4 + pipeline_size(v));
    if (!job_open(r, out)) return;
    OSCMN_eJobStatusType end = OSCMN_JOB_STATUS_COMPLETED;
    {
        // The end status comes from the member's configuration, which lets a job be made to end in
        // something other than completed. The lock is gone again before the model is called.
        std::lock_guard lock(r.member.mutex);
        end = r.member.config.job_end_status;
    }
    // Finishing comes before the lookup, so that the record framed below shows the job as ended.
    r.member.model.finish_data_job(r.conn.data.job_id, end, 0);
    OSCMN_sObjectDataJobType job{};
    job_record(r, &job);
    // The client's statistics go into this reply's copy only; the record held by the model is not
    // changed.
    job.ClientPipelineStatistics = stats;
    // Must follow job_record, which needs the store and id from the session. Coming before the
    // framing, it closes the job on the connection even when the reply turns into a refusal.
    r.conn.data = DataSession{};
    if (!put_sized(out, v, job_size(v), osCltTrnPrv_FrameOSObjectDataJobRecord, job)) {
        out.fields.bytes.clear();
        refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    }
}

// Answers with the object's sizes and the job's statistics as the model holds them at that moment;
// the job stays open and the session unchanged.
void handle_flush(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0;
    OSCMN_sClientPipelineStatisticsType stats{};
    bool checkpoint = false, keep = false;
    bool ok = take_u(sim, r, 8, &offset, "write offset") &&
              take_record(sim, r, pipeline_size(v), osCltTrnPrv_UnframeOSClientPipelineStatisticsRecord, &stats,
                          "client pipeline statistics");
    if (ok && v >= 5) ok = take_flag(sim, r, &checkpoint, "checkpoint only") && take_flag(sim, r, &keep, "keep");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // The offset, the size field and body of the statistics, and two flags from version 5: 8 + 4 +
    // 460 + 2 = 474 for that version.
    sim.expect_end(r, body_start(v) + 8 + 4 + pipeline_size(v) + (v >= 5 ? 2 : 0));
    if (!job_open(r, out)) return;
    const OSCMN_sObjectType o = *r.member.model.object(r.conn.data.store, r.conn.data.object);
    OSCMN_sObjectDataJobType job{};
    job_record(r, &job);
    out.fields.u64(o.DataSize);
    if (v >= 6) out.fields.u64(o.DataStored);
    if (!put_sized(out, v, job_statistics_size(v), osCltTrnPrv_FrameOSJobStatisticsRecord, job.JobStatistics)) {
        out.fields.bytes.clear();
        refuse(out, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    }
}

// The requested buffer size within the member's high-bandwidth limits.
std::uint32_t agree(Member& m, std::uint32_t requested) {
    std::lock_guard lock(m.mutex);
    const OSCMN_sServerCapabilitiesType& c = m.config.properties.ServerCapabilities;
    std::uint32_t agreed = requested;
    if (c.MaximumHighBandwidthDataBufferSize != 0) agreed = std::min(agreed, c.MaximumHighBandwidthDataBufferSize);
    // The minimum is applied last and so wins if the two limits cross. A maximum of 0 means no
    // upper limit. With limits 16 and 64, a request for 100 gives 64 and one for 8 gives 16.
    return std::max(agreed, c.MinimumHighBandwidthDataBufferSize);
}

// Sets the session's mode, which the read and write handlers insist on, so a seek must come before
// either. A later seek the other way switches the same job over.
void handle_seek_bytes(Simulator::Impl& sim, Request& r, Reply& out, bool forWrite) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t offset = 0, reserved = 0, requested = 0;
    bool truncate = false;
    bool ok = take_u(sim, r, 8, &offset, "seek offset");
    // Only a write seek carries these two bytes, making its fields 14 bytes long against 12 for a
    // read seek.
    if (ok && forWrite) ok = take_flag(sim, r, &truncate, "truncate") && take_u(sim, r, 1, &reserved, "reserved");
    ok = ok && take_u(sim, r, 4, &requested, "requested data buffer size");
    if (!ok) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // A nonzero reserved byte is recorded as a violation but does not stop the seek.
    if (reserved != 0) sim.violate(r, "reserved byte not 0");
    sim.expect_end(r, body_start(v) + 8 + (forWrite ? 2 : 0) + 4);
    if (!job_open(r, out)) return;
    DataSession& d = r.conn.data;
    // Truncation comes before the session is touched, so a refusal leaves mode, position and
    // agreed size as they were.
    if (truncate) {
        if (const std::int32_t rc = r.member.model.truncate_bytes(d.store, d.object, offset); rc != 0) {
            refuse(out, rc);
            return;
        }
    }
    d.mode = forWrite ? DataSession::Mode::WriteBytes : DataSession::Mode::ReadBytes;
    d.position = offset;
    // The value was read from 4 bytes, so the narrowing loses nothing. Reads are later capped at
    // the agreed size.
    d.agreed = agree(r.member, static_cast<std::uint32_t>(requested));
    out.fields.u32(d.agreed);
}

void handle_seek_write_bytes(Simulator::Impl& sim, Request& r, Reply& out) { handle_seek_bytes(sim, r, out, true); }
void handle_seek_read_bytes(Simulator::Impl& sim, Request& r, Reply& out) { handle_seek_bytes(sim, r, out, false); }

// The offset and byte count of a write or a read; false when the request is answered
// already.
bool take_offset_count(Simulator::Impl& sim, Request& r, Reply& out, std::uint64_t* offset, std::uint64_t* count) {
    if (!take_u(sim, r, 8, offset, "offset") || !take_u(sim, r, 4, count, "byte count")) {
        out.status = kStatusInvalidFrame;
        return false;
    }
    sim.expect_end(r, body_start(r.conn.version) + 12);
    return true;
}

void handle_write_bytes(Simulator::Impl& sim, Request& r, Reply& out) {
    std::uint64_t offset = 0, count = 0;
    if (!take_offset_count(sim, r, out, &offset, &count)) return;
    // A count that differs from the payload is answered as a broken frame, before the mode is
    // looked at and before the model sees any byte.
    if (count != r.payload.size()) {
        sim.violate(r, "byte count " + std::to_string(count) + " with a payload of " +
                           std::to_string(r.payload.size()));
        out.status = kStatusInvalidFrame;
        return;
    }
    if (!in_mode(r, out, DataSession::Mode::WriteBytes)) return;
    DataSession& d = r.conn.data;
    // Data goes where the request's own offset says, not to the session's position, which is only
    // brought up to date afterwards.
    if (const std::int32_t rc = r.member.model.write_bytes(d.store, d.object, offset, r.payload); rc != 0) {
        refuse(out, rc);
        return;
    }
    // Bytes mode keeps every byte: nothing is deduplicated.
    r.member.model.count_job_bytes(d.job_id, count, count, 0);
    d.position = offset + count;
}

// Lends bytes straight from the model instead of copying them into the reply's fields, and names
// the range likely to be asked for next so that its digests can be made ahead.
void handle_read_bytes(Simulator::Impl& sim, Request& r, Reply& out) {
    std::uint64_t offset = 0, count = 0;
    if (!take_offset_count(sim, r, out, &offset, &count)) return;
    if (!in_mode(r, out, DataSession::Mode::ReadBytes)) return;
    DataSession& d = r.conn.data;
    // Never more than the agreed buffer; fewer past the object's end, with the flag.
    const std::uint64_t asked = std::min<std::uint64_t>(count, d.agreed);
    // Counted before the shared read, which keeps the model locked until the reply is out.
    if (const auto o = r.member.model.object(d.store, d.object); o && o->DataSize > offset)
        r.member.model.count_job_bytes(d.job_id, 0, 0, std::min(asked, o->DataSize - offset));
    std::span<const std::uint8_t> following;
    std::uint64_t version = 0;
    // The view and what keeps it valid are stored in the reply itself, because the bytes have to
    // outlive this function until they are sent.
    if (const std::int32_t rc = r.member.model.share_bytes(d.store, d.object, offset, asked, &out.shared, &out.hold,
                                                                  &out.lent, &following, &version);
        rc != 0) {
        refuse(out, rc);
        return;
    }
    // Digests made ahead serve this read only if it asks for exactly those bytes, as
    // they are still; either way they are spent.
    ReadAhead& ahead = r.conn.read_ahead;
    // Version, range, store and object must all agree; a digest of other or since changed bytes
    // would not fit the payload. An empty read takes none.
    if (!out.shared.empty() && ahead.version == version && ahead.offset == offset &&
        ahead.size == out.shared.size() && ahead.store == d.store && ahead.object == d.object)
        out.digests = std::move(ahead.digests);
    ahead = ReadAhead{};
    // Only a read that got all it asked for, with bytes still behind it, sets up the next range:
    // 64 bytes read at offset 128 put it at 192.
    if (out.shared.size() == asked && !following.empty()) {
        out.ahead = ReadAhead{d.store, d.object, offset + asked, following.size(), version, {}};
        out.ahead_bytes = following;
    }
    // Compared with the client's count, not the capped one. A count of 100 with 64 agreed returns
    // at most 64 bytes and so sets the flag even in the middle of an object.
    out.fields.u8(out.shared.size() < count ? 1 : 0);
    out.fields.u32(out.shared.size());
    d.position = offset + out.shared.size();
}

constexpr OpcodeRow kRows[] = {
    {Port::Data, 39, 4, true, handle_start_job, "RPD_StartObjectDataJob"},
    {Port::Data, 40, 4, true, handle_finish_job, "RPD_FinishObjectDataJob"},
    {Port::Data, 42, 4, true, handle_seek_write_bytes, "RPD_ObjectSeekToWriteBytes"},
    {Port::Data, 43, 4, true, handle_seek_read_bytes, "RPD_ObjectSeekToReadBytes"},
    {Port::Data, 46, 4, true, handle_write_bytes, "RPD_ObjectWriteBytes"},
    {Port::Data, 47, 4, true, handle_read_bytes, "RPD_ObjectReadBytes"},
    {Port::Data, 48, 4, true, handle_flush, "RPD_ObjectFlush"},
};

}  // namespace

// As with the copy rows, the span points at static data and never expires.
std::span<const OpcodeRow> data_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
