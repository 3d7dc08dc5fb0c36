// Scratchpad as the appliance answers it: record frames (40-byte header, then the data)
// kept per object and partition, read back from partition offsets within the reply size
// the client allows, partition statistics, sync and truncate. Partitions 128 to 1023.
#include <algorithm>
#include <string>
#include <vector>

#include "handlers.hpp"

namespace vederivi_sim {
namespace {

// Set in the reply's status when the body can't be parsed; a request that parses but can't be
// carried out goes through refuse() with an OSCLT code instead.
constexpr std::uint16_t kStatusInvalidFrame = 2;
// Offsets read from a header here: partition at 0 (2 bytes), offset at 2 (8), start at 10 (4),
// logical size at 14 (4), physical size at 18 (4). The remaining bytes are kept but not
// interpreted.
constexpr std::uint32_t kHeader = 40;
constexpr std::uint16_t kFirstPartition = 128;
constexpr std::uint16_t kLastPartition = 1023;
constexpr std::uint16_t kFirstFixedBlock = 512;

// Most significant byte first, so 02 00 reads as 512. The caller must have checked that width
// bytes are there; a width above 8 would shift the first bytes out.
std::uint64_t be(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

bool valid_partition(std::uint64_t id) { return id >= kFirstPartition && id <= kLastPartition; }

// The object a read or stat names: the job's own for an empty key, else one of its store.
bool take_object(Simulator::Impl& sim, Request& r, std::string* object, std::uint32_t* bodyBytes) {
    *object = r.conn.data.object;
    *bodyBytes = 0;
    // Before version 8 the body carries no key, so bodyBytes stays 0 and the callers' length sums
    // still hold.
    if (r.conn.version < 8) return true;
    OSCMN_sKeyType key{};
    if (!take_string(sim, r, OSCMN_MAX_STRING_SIZE, &key.StringSize, key.String, "object key")) return false;
    // The 260 bytes below are counted for an empty key too, since the field takes its place in the
    // body whatever the string's length.
    if (key.StringSize != 0) *object = key_text(key);
    *bodyBytes = 260;
    return true;
}

// Reads a u16 count and then that many u16 ids. A count larger than the body fails at the first
// missing id. Ranges are left to the callers, which test them once the job is known to be open.
bool take_ids(Simulator::Impl& sim, Request& r, std::vector<std::uint16_t>* ids) {
    std::uint64_t n = 0;
    if (!take_u(sim, r, 2, &n, "partition count")) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t id = 0;
        if (!take_u(sim, r, 2, &id, "partition id")) return false;
        ids->push_back(static_cast<std::uint16_t>(id));
    }
    return true;
}

// Takes 10 bytes in the body, 2 for the partition and 8 for the offset; the callers' length sums
// use that 10.
struct Position {
    std::uint16_t partition;
    std::uint64_t offset;
};

bool take_positions(Simulator::Impl& sim, Request& r, std::vector<Position>* out) {
    std::uint64_t n = 0;
    if (!take_u(sim, r, 4, &n, "partition offset count")) return false;
    // The product is taken in 64 bits and clamped: in 32 bits a count of 429496730 would wrap to 4
    // bytes and pass. This one test covers the whole list, which is why the reads in the loop
    // ignore their results.
    if (!r.in.room(static_cast<std::uint32_t>(std::min<std::uint64_t>(n * 10, UINT32_MAX)))) {
        sim.violate(r, "partition offsets past the body");
        return false;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t id = 0, offset = 0;
        r.in.uint(2, &id);
        r.in.uint(8, &offset);
        out->push_back({static_cast<std::uint16_t>(id), offset});
    }
    return true;
}

void handle_write(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::uint64_t count = 0, size = 0;
    if (!take_u(sim, r, 4, &count, "record count") || !take_u(sim, r, 4, &size, "payload size")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 8);
    // A mismatch is noted and handling goes on; the walk below goes by the payload's real size,
    // not by this field.
    if (size != r.payload.size()) sim.violate(r, "payload size field differs from the payload");
    if (!job_open(r, out)) return;
    // Every frame is checked before any is kept.
    struct Frame {
        std::uint16_t partition;
        std::uint64_t offset;
        std::uint32_t start;
        std::size_t at;
        std::uint32_t n;
    };
    std::vector<Frame> frames;
    // The step is at the bottom of the loop, 40 bytes plus the data length, so a frame without
    // data still moves forward. A 100-byte payload whose first frame has 60 data bytes ends
    // exactly after one round.
    for (std::size_t at = 0; at < r.payload.size();) {
        const std::uint8_t* h = r.payload.data() + at;
        if (r.payload.size() - at < kHeader) {
            refuse(out, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH);
            return;
        }
        const auto partition = static_cast<std::uint16_t>(be(h, 2));
        const std::uint32_t logical = static_cast<std::uint32_t>(be(h + 14, 4));
        const std::uint32_t physical = static_cast<std::uint32_t>(be(h + 18, 4));
        // Which size field gives the data length depends on the partition: from 512 up it is the
        // logical size, below that the physical one.
        const std::uint32_t n = partition >= kFirstFixedBlock ? logical : physical;
        if (!valid_partition(partition)) {
            refuse(out, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
            return;
        }
        // Written as a subtraction so that a huge n can't wrap a sum; the 40-byte test above keeps
        // the left side from going below zero.
        if (r.payload.size() - at - kHeader < n) {
            refuse(out, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH);
            return;
        }
        frames.push_back({partition, be(h + 2, 8), static_cast<std::uint32_t>(be(h + 10, 4)), at, n});
        at += kHeader + n;
    }
    // The walk finds the frames by their own sizes, so the count can be compared only at the end.
    // An empty payload with count 0 passes and stores nothing.
    if (frames.size() != count) {
        refuse(out, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH);
        return;
    }
    for (const Frame& f : frames) {
        const std::span<const std::uint8_t> all(r.payload);
        // The header goes in whole beside the fields decoded from it, because handle_stat later
        // reads the sizes back out of the held header.
        r.member.model.scratch_put(r.conn.data.store, r.conn.data.object, f.partition, f.offset, f.start,
                                   all.subspan(f.at, kHeader), all.subspan(f.at + kHeader, f.n));
    }
}

void handle_read(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::string object;
    std::uint32_t keyBytes = 0;
    std::vector<Position> positions;
    std::uint64_t maxPayload = 0;
    if (!take_object(sim, r, &object, &keyBytes) || !take_positions(sim, r, &positions) ||
        !take_u(sim, r, 4, &maxPayload, "largest reply payload")) {
        out.status = kStatusInvalidFrame;
        return;
    }
    // The key's 0 or 260 bytes, a 4-byte count, 10 per position and the 4-byte limit: two
    // positions with a key make 260 + 4 + 20 + 4 = 288.
    sim.expect_end(r, body_start(v) + keyBytes + 4 + 10 * static_cast<std::uint32_t>(positions.size()) + 4);
    if (!job_open(r, out)) return;
    std::uint32_t records = 0;
    bool partial = false;
    for (const Position& p : positions) {
        if (!valid_partition(p.partition)) {
            // Records of earlier partitions may already be in the payload, and a refusal must not
            // carry them.
            out.payload.clear();
            refuse(out, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
            return;
        }
        std::vector<ApplianceModel::ScratchRecord> held;
        if (const std::int32_t rc = r.member.model.scratch_records(r.conn.data.store, object, p.partition, p.offset,
                                                                   &held);
            rc != 0) {
            out.payload.clear();
            refuse(out, rc);
            return;
        }
        for (const auto& rec : held) {
            // Records go out whole or not at all. With a limit of 1000 and records of 40 + 400
            // bytes, two are sent (880) and the third sets partial. If even the first is too big,
            // the reply has no records and partial set.
            if (out.payload.size() + rec.header.size() + rec.data.size() > maxPayload) {
                partial = true;
                break;
            }
            out.payload.insert(out.payload.end(), rec.header.begin(), rec.header.end());
            out.payload.insert(out.payload.end(), rec.data.begin(), rec.data.end());
            ++records;
        }
        // The inner break leaves one partition; this one ends the reply, so what is sent is an
        // unbroken run from the start of the request. Later positions are not looked at.
        if (partial) break;
    }
    out.fields.u8(partial ? 1 : 0);
    out.fields.u8(0);
    out.fields.u32(records);
    out.fields.u32(out.payload.size());
}

void handle_stat(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::string object;
    std::uint32_t keyBytes = 0;
    std::vector<std::uint16_t> ids;
    if (!take_object(sim, r, &object, &keyBytes) || !take_ids(sim, r, &ids)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + keyBytes + 2 + 2 * static_cast<std::uint32_t>(ids.size()));
    if (!job_open(r, out)) return;
    // Built aside and copied into the reply after the last partition, so a refusal halfway leaves
    // no entries behind.
    wire::Writer entries;
    for (const std::uint16_t id : ids) {
        if (!valid_partition(id)) {
            refuse(out, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
            return;
        }
        std::vector<ApplianceModel::ScratchRecord> held;
        if (const std::int32_t rc = r.member.model.scratch_records(r.conn.data.store, object, id, 0, &held); rc != 0) {
            refuse(out, rc);
            return;
        }
        std::uint64_t logical = 0, disk = 0;
        for (const auto& rec : held) {
            // Logical is what the client declared in the header, disk what is held, header
            // included: a declared 1000 with 600 bytes of data adds 1000 and 640.
            logical += be(rec.header.data() + 14, 4);
            disk += rec.header.size() + rec.data.size();
        }
        entries.u16(id);
        entries.u64(logical);
        entries.u64(disk);
        entries.u64(held.size());
        // The partition's record size: a fixed-block frame carries it as its physical size,
        // variable-block records are all of one size.
        std::uint32_t blockSize = 0;
        // Taken from the first record held; an empty partition reports 0.
        if (!held.empty())
            blockSize = id >= kFirstFixedBlock ? static_cast<std::uint32_t>(be(held.front().header.data() + 18, 4))
                                               : OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE;
        entries.u32(blockSize);
    }
    out.fields.u16(ids.size());
    out.fields.bytes.insert(out.fields.bytes.end(), entries.bytes.begin(), entries.bytes.end());
}

void handle_sync(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::vector<std::uint16_t> ids;
    if (!take_ids(sim, r, &ids)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 2 + 2 * static_cast<std::uint32_t>(ids.size()));
    if (!job_open(r, out)) return;
    // No model call is made here: the ids are checked and nothing held changes.
    for (const std::uint16_t id : ids)
        if (!valid_partition(id)) refuse(out, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
}

void handle_truncate(Simulator::Impl& sim, Request& r, Reply& out) {
    const std::uint8_t v = r.conn.version;
    std::vector<Position> positions;
    if (!take_positions(sim, r, &positions)) {
        out.status = kStatusInvalidFrame;
        return;
    }
    sim.expect_end(r, body_start(v) + 4 + 10 * static_cast<std::uint32_t>(positions.size()));
    if (!job_open(r, out)) return;
    // All ids are tested before the first truncate, so one bad id leaves each partition as it was.
    for (const Position& p : positions)
        if (!valid_partition(p.partition)) {
            refuse(out, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
            return;
        }
    for (const Position& p : positions)
        r.member.model.scratch_truncate(r.conn.data.store, r.conn.data.object, p.partition, p.offset);
}

constexpr OpcodeRow kRows[] = {
    {Port::Data, 69, 7, true, handle_write, "RPD_ScratchPadWrite"},
    {Port::Data, 70, 7, true, handle_read, "RPD_ScratchPadRead"},
    {Port::Data, 71, 7, true, handle_stat, "RPD_ScratchPadPartitionStat"},
    {Port::Data, 72, 7, true, handle_sync, "RPD_ScratchPadSync"},
    {Port::Data, 73, 7, true, handle_truncate, "RPD_ScratchPadTruncate"},
};

}  // namespace

// The table has static storage, so the span stays good for the whole run.
std::span<const OpcodeRow> scratchpad_handlers() {
    return kRows;
}

}  // namespace vederivi_sim
