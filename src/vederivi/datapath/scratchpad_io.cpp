// Reads, writes, truncates and flushes of scratchpad partitions.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "scratchpad_private.hpp"

namespace {

// Turns byte-range calls on a partition into operations on records, which wait in a sorted list
// per partition until they are framed and sent. A write merges bytes into listed records and hands
// a record to the processing worker once it is filled to its end; a partly filled one waits for a
// flush. A read combines listed records with those fetched from the server. On a writable context
// the workers are joined before the server is asked to read, truncate or sync, so it has received
// the framed records by then. The public functions at the end add counters and timing.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_scratchpad/ScratchPad";
constexpr std::uint32_t kHeader = OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE;
// Frames are placed below the framing limit, so this is the largest record that can travel.
constexpr std::uint32_t kMaxRecordSize = OSCLTSPPRV_TRANSPORT_BUFFER_FRAMING_LIMIT - kHeader;
// Caps one request when records are small: at 512 bytes a 1 MiB batch would otherwise name 2048
// records.
constexpr std::uint32_t kMaxRecordsPerReadRequest = 1024;

// For buffers that come from malloc, which must go back through free and not delete.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
// Gives a received record an owner while it is outside the partition's list, so an early return
// frees both its header and its data.
struct RecordDeleter {
    void operator()(sp::Record* r) const { sp::free_record(r); }
};
using RecordPtr = std::unique_ptr<sp::Record, RecordDeleter>;

bool in_range(std::uint16_t id) {
    return id >= OSCMNI_SCRATCHPAD_PARTITION_FIRST && id <= OSCMNI_SCRATCHPAD_PARTITION_LAST;
}

// Partition offset one past the record's last valid byte. A record at 65536 with StartOfRecordData
// 100 and LogicalSize 50 ends at 65686.
std::uint64_t data_end(const sp::Record* r) {
    return r->Header.PartitionOffset + r->Header.StartOfRecordData + r->Header.LogicalSize;
}

// The common checks of the partition calls.
std::int32_t common_checks(sp::Ctx* c, const char* func) {
    // Comes first because the later checks and their log context are read through c.
    if (c == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "ScratchPad context is NULL");
        return chk::fail(nullptr, kSrc, func, OSCLT_CLTERR_NULL_PARAMETER);
    }
    const auto* log = &c->LogContext;
    if (!c->SupportScratchPad) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Scratch Pad is not supported");
        return chk::fail(log, kSrc, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    if (c->ErrorState) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__, "Data session is in error state");
        return chk::fail(log, kSrc, func, OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
    }
    return 0;
}

// A parent's context has no transport buffers: nothing it holds could be framed.
std::int32_t refuse_read_only(sp::Ctx* c, const char* func) {
    // Returns 0 for a writable context, so callers can go on when the result is 0.
    if (!c->isReadOnly) return 0;
    osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, func, __LINE__,
                 "The scratchpad of a parent object is read only");
    return chk::fail(&c->LogContext, kSrc, func, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
}

// Sends one read request and books its statistics. On entry payload->BufferSize is the room for
// the reply, afterwards the bytes received, so a caller must set it again before reusing the
// descriptor.
std::int32_t osCltSPPrv_ScratchPadRead(sp::Ctx* c, std::uint32_t count, const OSCMNI_sScratchPadPartitionOffsetType* entries,
                                       OSCMN_sBufferType* payload, std::uint32_t* records) {
    const auto* log = &c->LogContext;
    bool partial = false;
    *records = 0;
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ScratchPadRead(c->pTeamingDataContext, c->pClientCredentials, &c->ObjectKey,
                                                         count, entries, payload, records, &partial);
    // Booked before the result is looked at, so failed requests count towards the time but not
    // towards the records and bytes.
    c->Statistics.TotalReadRequestTime += timer.micros();
    if (rc != 0) return chk::fail(log, kSrc, __func__, rc);
    c->Statistics.RecordsRead += *records;
    c->Statistics.BytesRead += payload->BufferSize;
    // Not logged as a failure: the records counted in *records are usable, and both callers accept
    // this code and go on.
    if (partial) return OSCLT_ERR_PARTIAL_DATA;
    return 0;
}

// Fetches the record that holds end offset e (when e is not on a record boundary), cut to
// e when e lies below the partition size, and lists it.
std::int32_t osCltSPPrv_ReadLastRecord(sp::Ctx* c, sp::Partition* p, std::uint64_t e) {
    const auto* log = &c->LogContext;
    const std::uint32_t R = p->RecordSize;
    const std::uint32_t l = static_cast<std::uint32_t>(e % R);
    // On a boundary there is no partly filled record to fetch; this also covers an empty
    // partition, where e is 0.
    if (l == 0) {
        p->LastRecordRetrieved = true;
        return 0;
    }
    // The server must hold every framed record before one is read back.
    if (!c->isReadOnly) {
        if (auto rc = sp::sync_workers(c, "Failed to join with record processing thread",
                                       "Failed to join with write transport thread");
            rc != 0)
            return rc;
    }
    // The request names the start of the record. With R = 65536 and e = 150000, l is 18928 and the
    // record at 131072 is asked for.
    const OSCMNI_sScratchPadPartitionOffsetType entry{p->PartitionId, e - l};
    // The reply carries a frame header in front of the record's bytes, so the buffer has to be
    // larger than R.
    const std::uint32_t room = R + 10280;
    std::unique_ptr<std::uint8_t, FreeDeleter> buf(static_cast<std::uint8_t*>(std::malloc(room)));
    if (!buf) CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes", room);
    OSCMN_sBufferType payload{room, buf.get()};
    std::uint32_t n = 0;
    if (auto rc = osCltSPPrv_ScratchPadRead(c, 1, &entry, &payload, &n); rc != 0 && rc != OSCLT_ERR_PARTIAL_DATA)
        return rc;
    // Catches a partial answer that brought no record, which the check above lets through.
    if (n != 1) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Incorrect number of records returned, expected 1, got %u", n);
    std::uint32_t pos = 0;
    sp::Record* r = nullptr;
    // A result of 1 means that the buffer holds no further frame. After a reply that claimed one
    // record this is a contradiction, so it becomes an internal error here, while partition_read
    // takes it as the signal to fetch more.
    if (auto rc = sp::osCltSPPrv_UnframeRecord(c, buf.get(), payload.BufferSize, &pos, &r); rc != 0)
        return rc == 1 ? chk::fail(log, kSrc, __func__, OSCLT_ERR_INTERNAL_ERROR) : rc;
    // True when a truncate passes its new end while PartitionSize still has the old one. For e =
    // 150000 and R = 65536 a full record is cut to 18928 bytes and marked modified, so the next
    // flush sends the short form. A write passes PartitionSize itself, and the record stays clean.
    if (e < p->PartitionSize) {
        r->Header.LogicalSize = std::min(r->Header.LogicalSize, l);
        r->Modified = true;
        p->Modified = true;
    }
    // A failed insert returns before linking the record, so it still belongs to this function and
    // is freed here.
    if (auto rc = sp::osCltSPPrv_BufferInsertRecord(c, p, r); rc != 0) {
        sp::free_record(r);
        return rc;
    }
    p->LastRecordRetrieved = true;
    return 0;
}

// Walks the extent record by record: finds or creates the record at pos, copies the bytes that
// belong to it and hands it to the worker when it is filled to its end. Bytes in a record not yet
// filled stay only in the list when the call returns, until a flush or a later step processes
// them.
std::int32_t partition_write(sp::Ctx* c, std::uint16_t id, std::uint32_t recordSize, const OSCMN_sExtentType* ext,
                             const OSCMN_sBufferType* data, OSCLTSTATS_sClientThroughputStatisticsType* deltas) {
    if (auto rc = common_checks(c, "osCltSP_PartitionWrite"); rc != 0) return rc;
    const auto* log = &c->LogContext;
    if (ext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition extent is NULL");
    if (deltas == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Clients Stats Deltas is NULL");
    if (data == nullptr || data->pBufferLocation == nullptr || data->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Data buffer is NULL or zero length");
    if (ext->Size == 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition extent is of zero size");
    if (data->BufferSize < ext->Size) CHK_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Buffer is too small");
    if (!in_range(id)) CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, "Partition ID is out of range");
    if (recordSize < 1 || recordSize > kMaxRecordSize)
        CHK_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Partition record size %u is invalid", recordSize);
    if (auto rc = refuse_read_only(c, "osCltSP_PartitionWrite"); rc != 0) return rc;
    sp::Partition* p = nullptr;
    if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, id, true, &p); rc != 0) return rc;
    const std::uint64_t offset = ext->Offset;
    // Below the partition size, only the partly filled last record may be changed. With R = 1000
    // and a partition of 2300 bytes, tail is 300, so offset 2000 passes and 1999 is refused. With
    // a tail of 0 no record is partly filled and only an append at the end passes.
    if (OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(id) && offset < p->PartitionSize) {
        const std::uint64_t R = OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE;
        const std::uint64_t tail = p->PartitionSize % R;
        if (tail == 0 || offset < p->PartitionSize - tail)
            CHK_FAIL(log, OSCLT_ERR_WRITE_IN_PLACE_NOT_SUPPORTED,
                     "WIP to any record other than the last in a variable block partition is not supported.");
    }
    // An offset equal to the partition size is an append and passes; anything beyond would leave a
    // hole.
    if (offset > p->PartitionSize)
        CHK_FAIL(log, OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED, "Sparse write at %lu in partition %hu, partition size is %lu",
                 static_cast<unsigned long>(offset), id, static_cast<unsigned long>(p->PartitionSize));
    if (auto rc = sp::osCltSPPrv_SetPartitionRecordSize(c, p, recordSize); rc != 0) return rc;
    // A partly filled last record must be listed before bytes are added to it. Otherwise the loop
    // would create a new record at that offset whose valid bytes begin at pos, without the earlier
    // ones.
    if (!p->LastRecordRetrieved) {
        if (osCltSPPrv_ReadLastRecord(c, p, p->PartitionSize) != 0)
            CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH, "Failed to read in last record for partition %hu", id);
    }
    // Taken from the partition and not from the argument, and only after the call that settles the
    // record size.
    const std::uint32_t R = p->RecordSize;
    const std::uint64_t end = offset + ext->Size;
    std::uint64_t pos = offset;
    // A pass either copies bytes and advances pos, or clears a conflicting record out of the way
    // and comes round again with pos unchanged.
    while (pos < end) {
        sp::Record* r = sp::osCltSPPrv_BufferFindRecord(p, pos);
        if (r == nullptr) {
            if (auto rc = sp::osCltSPPrv_BufferCreateRecord(c, p, pos, &r); rc != 0)
                CHK_FAIL(log, rc, "Insert new buffered record failed");
        }
        auto& h = r->Header;
        const std::uint64_t validStart = h.PartitionOffset + h.StartOfRecordData;
        // A record describes its valid bytes as one unbroken run, so a write that would leave a
        // gap cannot be merged and the old run is sent first. With valid bytes 100 to 200, a write
        // starting at 300 takes this branch, while one starting at 200 touches the run and is
        // merged. A newly created record has LogicalSize 0 and skips the test.
        if (h.LogicalSize > 0 && (end < validStart || data_end(r) < pos)) {
            // Has to match the lastPartial test in osCltSPPrv_BufferProcessRecord, which sends a
            // copy of such a record and leaves it listed. If it went down the other branch, the
            // next pass would find the same record with the same gap, and the loop would not end.
            const bool staysListed = data_end(r) == p->PartitionSize && h.StartOfRecordData + h.LogicalSize < R;
            if (staysListed) {
                // The partly filled last record stays listed after processing; its bytes
                // before the valid ones are on the server: send it, then read it back whole.
                if (auto rc = sp::osCltSPPrv_BufferFlush(c, p); rc != 0) return rc;
                // The pointer is still valid after the flush, because the worker was given a
                // snapshot and not this record. It must leave the list before the full one is read
                // back, or two records would be listed at one offset.
                sp::unlink_record(p, r);
                sp::free_record(r);
                p->LastRecordRetrieved = false;
                if (auto rc = osCltSPPrv_ReadLastRecord(c, p, p->PartitionSize); rc != 0)
                    CHK_FAIL(log, rc, "Failed to read in last record for partition %hu", id);
            } else if (auto rc = sp::osCltSPPrv_BufferProcessRecord(c, p, r); rc != 0) {
                return rc;
            }
            // The next pass finds the record just read back, or finds none and creates one that
            // begins at pos.
            continue;
        }
        const std::uint32_t at = static_cast<std::uint32_t>(pos - h.PartitionOffset);
        const std::uint32_t validEnd = h.StartOfRecordData + h.LogicalSize;
        if (at > validEnd) {
            if (h.LogicalSize != 0)
                CHK_FAIL(log, OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED, "Sparse write: record write offset %u, end of data %u", at,
                         validEnd);
            // An empty record has no run to join, so its run simply begins where this write does.
            h.StartOfRecordData = at;
        }
        // Stops at the end of the record. With R = 65536 and pos = 131000, at is 65464 and at most
        // 72 bytes go into this record; the rest is left to the next pass.
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - pos, R - at));
        std::memcpy(r->Data.pBufferLocation + at, data->pBufferLocation + (pos - offset), n);
        const std::uint64_t newPos = pos + n;
        std::uint64_t overwritten = n;
        if (newPos > p->PartitionSize) {
            // Only bytes below the old end replace existing ones. With a partition of 150000
            // bytes, 3000 bytes written at 149000 count 1000 as overwritten, and the partition
            // grows to 152000.
            overwritten = p->PartitionSize > pos ? p->PartitionSize - pos : 0;
            p->PartitionSize = newPos;
        }
        c->Statistics.BytesWritten += n;
        c->Statistics.BytesOverwritten += overwritten;
        // Bytes written just before the valid ones join them.
        const std::uint32_t start = std::min(h.StartOfRecordData, at);
        // Together with start this gives the union of the old run and the new bytes; the gap test
        // above ensures that they touch. A run of 100 to 200 and 60 bytes written at 50 give 50 to
        // 200, so LogicalSize becomes 150.
        const std::uint32_t stop = std::max(validEnd, at + n);
        h.StartOfRecordData = start;
        h.LogicalSize = stop - start;
        r->Modified = true;
        p->Modified = true;
        deltas->ThroughputStats.BytesWritten += n;
        // Goes up once for each piece copied into a record, unlike Statistics.WriteCallCount,
        // which goes up once per call.
        deltas->WriteCallCount += 1;
        pos = newPos;
        // Filled to the end is enough, even when the run does not begin at 0. Processing unlinks
        // such a record and the worker frees it, so neither r nor h may be used after a successful
        // call.
        if (h.StartOfRecordData + h.LogicalSize == R) {
            c->Statistics.RecordsWritten += 1;
            if (auto rc = sp::osCltSPPrv_BufferProcessRecord(c, p, r); rc != 0)
                CHK_FAIL(log, rc, "Failed to process completed record");
        }
    }
    return 0;
}

// One position of a read: where the wanted bytes of that record begin and how many there are.
struct Entry {
    // Start of the record in the partition, a multiple of the record size; it is also the offset
    // sent to the server.
    std::uint64_t offset;
    // Relative to the start of the record; from + wanted does not exceed the record size.
    std::uint32_t from;
    std::uint32_t wanted;
    bool needed;  // no buffered record holds it completely
};

// Splits the extent into one entry per record, asks the server for those the list cannot serve,
// then goes through the entries in order and copies each into the output. Listed records with
// unsent changes are laid over the server's copy, so the caller sees its own writes without a
// flush.
std::int32_t partition_read(sp::Ctx* c, std::uint16_t id, const OSCMN_sExtentType* ext, OSCMN_sBufferType* out,
                            OSCLTSTATS_sClientThroughputStatisticsType* deltas) {
    if (auto rc = common_checks(c, "osCltSP_PartitionRead"); rc != 0) return rc;
    const auto* log = &c->LogContext;
    if (ext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition extent is NULL");
    if (out == nullptr || out->pBufferLocation == nullptr || out->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Data buffer is NULL or zero length");
    if (ext->Size == 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Extent size is zero");
    if (deltas == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "ClientsStats Deltas is NULL");
    if (!in_range(id)) CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, "Partition ID is out of range");
    if (out->BufferSize < ext->Size) CHK_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Buffer is too small");
    sp::Partition* p = nullptr;
    if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, id, true, &p); rc != 0) return rc;
    // The second test catches a sum that wraps: an offset 10 below 2^64 with a size of 20 gives
    // 10, which the first test could let through.
    if (ext->Offset + ext->Size > p->PartitionSize || ext->Offset + ext->Size < ext->Offset)
        CHK_FAIL(log, OSCLT_ERR_PAST_EXTENT,
                 "Attempted to read past the end of partition %hu (read extent %lu+%lu, partition size %lu)", id,
                 static_cast<unsigned long>(ext->Offset), static_cast<unsigned long>(ext->Size),
                 static_cast<unsigned long>(p->PartitionSize));
    const std::uint32_t R = p->RecordSize;
    std::vector<Entry> entries;
    // With R = 1000, an extent of 2000 bytes at 1500 gives three entries: 500 bytes from 500 in
    // the record at 1000, all of the record at 2000, and the first 500 bytes of the record at
    // 3000.
    for (std::uint64_t pos = ext->Offset, end = ext->Offset + ext->Size; pos < end;) {
        const std::uint64_t base = pos - pos % R;
        const std::uint32_t from = static_cast<std::uint32_t>(pos - base);
        const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(end - pos, R - from));
        entries.push_back({base, from, n, true});
        pos += n;
    }
    if (!c->isReadOnly) {
        // Records handed to the worker may already have left the list, so they can only be found
        // on the server once both workers are done. Modified records that are still listed are not
        // sent by this; the merge below takes care of them.
        if (auto rc = sp::sync_workers(c, "Failed to join with record processing thread",
                                       "Failed to join with write transport thread");
            rc != 0)
            return rc;
    }
    std::vector<OSCMNI_sScratchPadPartitionOffsetType> requests;
    // Requests are collected in ascending entry order, and the copy loop below relies on the
    // frames coming back in that order. A listed record that covers only part of the wanted bytes
    // does not spare the request.
    for (auto& e : entries) {
        const sp::Record* r = sp::osCltSPPrv_BufferFindRecord(p, e.offset);
        if (r != nullptr && r->Header.PartitionOffset == e.offset && r->Header.StartOfRecordData <= e.from &&
            r->Header.StartOfRecordData + r->Header.LogicalSize >= e.from + e.wanted)
            e.needed = false;
        else
            requests.push_back({id, e.offset});
    }
    std::unique_ptr<std::uint8_t, FreeDeleter> recv;
    if (!requests.empty()) {
        recv.reset(static_cast<std::uint8_t*>(std::malloc(OSCLTSPPRV_TRANSPORT_BUFFER_SIZE)));
        if (!recv) CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes", OSCLTSPPRV_TRANSPORT_BUFFER_SIZE);
    }
    // Aims at about 1 MiB of record data per request: 16 records of 65536 bytes or 256 of 4096.
    // Records larger than 1 MiB would give 0, so at least one is asked for.
    const std::uint32_t batch = std::min<std::uint32_t>(1048576 / R == 0 ? 1 : 1048576 / R, kMaxRecordsPerReadRequest);
    std::size_t requested = 0;
    // With nothing received yet, the first attempt to unframe reports an exhausted buffer, and
    // that triggers the first request.
    std::uint32_t recvSize = 0, recvPos = 0;
    // Holds at most one record, taken out of the reply but not yet used, and frees it on an early
    // return.
    RecordPtr pending;
    std::uint64_t copied = 0;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const bool last = k + 1 == entries.size();
        // Clean records behind the read position are dropped so the list stays short.
        for (sp::Record* b = p->pBufferedRecordList; b != nullptr && b->Header.PartitionOffset < e.offset;) {
            // Read before the record can be freed. Modified records are passed over because the
            // list may hold the only copy of their bytes. Entries ascend, so a record that spared
            // a request is still listed when its turn comes.
            sp::Record* next = b->pNext;
            if (!b->Modified) {
                sp::unlink_record(p, b);
                sp::free_record(b);
            }
            b = next;
        }
        if (e.needed) {
            // Takes the next frame from the reply and sends the next batch of requests when the
            // reply is used up.
            while (!pending) {
                sp::Record* r = nullptr;
                const std::int32_t rc = sp::osCltSPPrv_UnframeRecord(c, recv.get(), recvSize, &recvPos, &r);
                if (rc == 0) {
                    pending.reset(r);
                    break;
                }
                if (rc != 1) return rc;
                // Each offset has been asked for and no frame is left, so the wanted record did
                // not come.
                if (requested >= requests.size())
                    CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Record at offset %lu not found", static_cast<unsigned long>(e.offset));
                const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::size_t>(batch, requests.size() - requested));
                // Built anew for each request because the call replaces BufferSize with the size
                // of the reply.
                OSCMN_sBufferType payload{OSCLTSPPRV_TRANSPORT_BUFFER_SIZE, recv.get()};
                std::uint32_t got = 0;
                const std::int32_t src = osCltSPPrv_ScratchPadRead(c, count, requests.data() + requested, &payload, &got);
                if (src != 0 && src != OSCLT_ERR_PARTIAL_DATA) return src;
                // A partial answer (the reply room ran out) is asked again from its first missing record.
                requested += src == OSCLT_ERR_PARTIAL_DATA && got > 0 && got < count ? got : count;
                recvSize = std::min(payload.BufferSize, OSCLTSPPRV_TRANSPORT_BUFFER_SIZE);
                recvPos = 0;
                // Counts the bytes received less one header per record, not the bytes given to the
                // caller. The inner minimum keeps the unsigned subtraction from wrapping.
                deltas->ThroughputStats.BytesRead += recvSize - std::min<std::uint64_t>(recvSize, std::uint64_t{kHeader} * got);
                deltas->ReadCallCount += 1;
            }
        }
        sp::Record* buffered = sp::osCltSPPrv_BufferFindRecord(p, e.offset);
        // The lookup matches any record whose range covers the offset; only one that begins
        // exactly there belongs to this entry.
        if (buffered != nullptr && buffered->Header.PartitionOffset != e.offset) buffered = nullptr;
        const sp::Record* source = nullptr;
        bool receivedSource = false;
        if (pending && pending->Header.PartitionId == id && pending->Header.PartitionOffset == e.offset) {
            if (buffered != nullptr && buffered->Modified) {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Applying local modifications to unframed record at %u+%u",
                             buffered->Header.StartOfRecordData, buffered->Header.LogicalSize);
                auto& bh = buffered->Header;
                // The local bytes are newer, so they go over the server's. With 1000 bytes from
                // the server and local bytes 900 to 1200, the result runs from 0 to 1200.
                std::memcpy(pending->Data.pBufferLocation + bh.StartOfRecordData,
                            buffered->Data.pBufferLocation + bh.StartOfRecordData, bh.LogicalSize);
                const std::uint32_t stop = std::max(pending->Header.LogicalSize, bh.StartOfRecordData + bh.LogicalSize);
                // The listed record takes over the merged data, and pending frees the old buffer
                // when it is reset. Only the pointers change hands, so both buffers must have the
                // same size. The record remains modified, since its changes have still not been
                // sent.
                std::swap(buffered->Data.pBufferLocation, pending->Data.pBufferLocation);
                bh.StartOfRecordData = 0;
                bh.LogicalSize = stop;
                pending.reset();
                source = buffered;
            } else {
                source = pending.get();
                receivedSource = true;
            }
        } else if (buffered != nullptr) {
            source = buffered;
        } else {
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Record at offset %lu not found", static_cast<unsigned long>(e.offset));
        }
        const auto& sh = source->Header;
        if (e.from < sh.StartOfRecordData)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Tried to read before the start of cached data. StartOfRecordData=%u, recordCopyOffset=%u",
                     sh.StartOfRecordData, e.from);
        const std::uint32_t available = sh.StartOfRecordData + sh.LogicalSize - e.from;
        // Each entry but the last reads to the end of its record, so its data must end exactly
        // there. The last may stop earlier: wanting 500 bytes of a 1000 byte record is fine.
        if (available < e.wanted || (available > e.wanted && !last))
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Last record size incorrect (remaining size %lu != last record size %u)",
                     static_cast<unsigned long>(ext->Size - copied), available);
        std::memcpy(out->pBufferLocation + copied, source->Data.pBufferLocation + e.from, e.wanted);
        copied += e.wanted;
        if (receivedSource) {
            // A following sequential read starts inside this record and can then be served from
            // the list. If a record is already listed at this offset, the received one is dropped
            // so that the offset is not listed twice.
            if (last && e.from + e.wanted < R && buffered == nullptr) {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Keeping partially read record in buffer");
                // Ownership passes to the list only if the insert succeeds, hence the explicit
                // free on failure.
                sp::Record* keep = pending.release();
                if (auto rc = sp::osCltSPPrv_BufferInsertRecord(c, p, keep); rc != 0) {
                    sp::free_record(keep);
                    return rc;
                }
            } else {
                pending.reset();
            }
        }
    }
    // On entry this was the capacity; on success it reports the bytes delivered. A failed read
    // leaves it unchanged.
    out->BufferSize = static_cast<std::uint32_t>(ext->Size);
    return 0;
}

// Sends the partition's modified records, waits until the workers have delivered them, and then
// asks the server to sync.
std::int32_t partition_flush(sp::Ctx* c, std::uint16_t id) {
    if (auto rc = common_checks(c, "osCltSP_PartitionFlush"); rc != 0) return rc;
    const auto* log = &c->LogContext;
    if (!in_range(id)) CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, "Partition ID out of range: %hu", id);
    sp::Partition* p = nullptr;
    if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, id, true, &p); rc != 0) return rc;
    if (!p->Modified) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Nothing to flush for partition %hu", id);
        return 0;
    }
    if (auto rc = sp::osCltSPPrv_BufferFlush(c, p); rc != 0) return rc;
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ScratchPadSync(c->pTeamingDataContext, c->pClientCredentials, 1, &id);
    c->Statistics.TotalSyncRequestTime += timer.micros();
    if (rc != 0) CHK_FAIL(log, rc, "Failed to sync ScratchPad");
    // Cleared only after the sync has succeeded; while it is set, a repeated flush does not take
    // the early return above.
    p->Modified = false;
    return 0;
}

// The server is cut at a record boundary and the remaining part of the last record is sent again.
// With R = 65536 and offset 150000, b is 131072 and the first 18928 bytes of that record have to
// be in the list before the server is cut at b.
std::int32_t partition_truncate(sp::Ctx* c, std::uint16_t id, std::uint64_t offset) {
    if (auto rc = common_checks(c, "osCltSP_PartitionTruncate"); rc != 0) return rc;
    const auto* log = &c->LogContext;
    if (!in_range(id)) CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID, "Partition ID is out of range");
    if (auto rc = refuse_read_only(c, "osCltSP_PartitionTruncate"); rc != 0) return rc;
    sp::Partition* p = nullptr;
    if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, id, true, &p); rc != 0) return rc;
    if (offset > p->PartitionSize) CHK_FAIL(log, OSCLT_ERR_PAST_EXTENT, "Truncate after end of partition");
    if (offset == p->PartitionSize) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Truncate of partition %hu at offset %lu is a no-op.", id,
                     static_cast<unsigned long>(offset));
        // Nothing is cut, but pending changes are still flushed. This goes through the public
        // function, so it also counts in the flush statistics.
        return p->PartitionSize == 0 ? 0 : osCltSP_PartitionFlush(c, id);
    }
    const std::uint32_t R = p->RecordSize;
    const std::uint32_t l = static_cast<std::uint32_t>(offset % R);
    const std::uint64_t b = offset - l;
    for (sp::Record* r = p->pBufferedRecordList; r != nullptr;) {
        sp::Record* next = r->pNext;
        // Drops records that lie wholly beyond the new end, modified or not. The record at b
        // begins below offset when l is not 0, so it survives this loop.
        if (r->Header.PartitionOffset >= offset) {
            sp::unlink_record(p, r);
            sp::free_record(r);
        }
        r = next;
    }
    bool kept = false;
    sp::Record* atB = l == 0 ? nullptr : sp::osCltSPPrv_BufferFindRecord(p, b);
    if (atB != nullptr && atB->Header.PartitionOffset == b) {
        // The listed record has all l bytes that remain, so it is cut in place without asking the
        // server. Otherwise its bytes are sent, so that the record can be read back whole below.
        if (atB->Header.StartOfRecordData == 0 && atB->Header.LogicalSize >= l) {
            atB->Header.LogicalSize = l;
            atB->Modified = true;
            kept = true;
        } else if (auto rc = sp::osCltSPPrv_BufferProcessRecord(c, p, atB); rc != 0) {
            return rc;
        }
    }
    // Must come before the truncate: a record still in flight could otherwise reach the server
    // afterwards and bring back data beyond the new end.
    if (auto rc = sp::sync_workers(c, "Failed to join with record processing thread.", "Failed to join with transport thread.");
        rc != 0)
        return rc;
    if (!kept && l != 0) {
        // A processed record at b may still be listed; the one read back replaces it.
        if (sp::Record* stale = sp::osCltSPPrv_BufferFindRecord(p, b); stale != nullptr && stale->Header.PartitionOffset == b) {
            sp::unlink_record(p, stale);
            sp::free_record(stale);
        }
        // Cuts the record to l bytes and marks it modified, because offset is still below
        // PartitionSize.
        if (auto rc = osCltSPPrv_ReadLastRecord(c, p, offset); rc != 0) return rc;
    }
    const OSCMNI_sScratchPadPartitionOffsetType entry{id, b};
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ScratchPadTruncate(c->pTeamingDataContext, c->pClientCredentials, 1, &entry);
    c->Statistics.TotalTruncateRequestTime += timer.micros();
    if (rc != 0) return chk::fail(log, kSrc, __func__, rc);
    p->LastRecordRetrieved = true;
    // An empty partition is removed altogether, so there is nothing left to flush.
    if (offset == 0) return sp::osCltSPPrv_BufferRemovePartition(c, id);
    // Lowered only now, because the read back above needs the old size to know that it must cut.
    // From here on the cut record ends exactly at the partition size, so processing sends a copy
    // and keeps it listed for later appends.
    p->PartitionSize = offset;
    // Without this the flush could take its early return and the cut record would not be sent.
    p->Modified = true;
    return osCltSP_PartitionFlush(c, id);
}

// Flushes the modified partitions one after the other and then syncs them with a single request,
// instead of one request per partition as repeated partition flushes would.
std::int32_t flush_all(sp::Ctx* c) {
    if (auto rc = common_checks(c, "osCltSP_Flush"); rc != 0) return rc;
    const auto* log = &c->LogContext;
    std::vector<std::uint16_t> ids;
    for (sp::Partition* p = c->pPartitionList; p != nullptr; p = p->pNext) {
        if (!p->Modified) continue;
        p->Modified = false;
        ids.push_back(p->PartitionId);
        if (auto rc = sp::osCltSPPrv_BufferFlush(c, p); rc != 0) return rc;
    }
    if (ids.empty()) return 0;
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ScratchPadSync(c->pTeamingDataContext, c->pClientCredentials,
                                                         static_cast<std::uint16_t>(ids.size()), ids.data());
    c->Statistics.TotalSyncRequestTime += timer.micros();
    if (rc != 0) CHK_FAIL(log, rc, "Failed to sync ScratchPad");
    return 0;
}

}  // namespace

std::int32_t osCltSP_PartitionWrite(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionId,
                                    std::uint32_t partitionRecordSize, const OSCMN_sExtentType* pPartitionExtent,
                                    const OSCMN_sBufferType* pSuppliedData,
                                    OSCLTSTATS_sClientThroughputStatisticsType* pClientsStatsDeltas) {
    // A null context has no statistics to update, so common_checks only logs it and supplies the
    // error code. This holds for the other public functions too.
    if (c == nullptr) return common_checks(c, __func__);
    chk::Timer timer;
    // Counted before the arguments are checked, so refused calls are included.
    c->Statistics.WriteCallCount += 1;
    const std::int32_t rc = partition_write(c, partitionId, partitionRecordSize, pPartitionExtent, pSuppliedData,
                                            pClientsStatsDeltas);
    c->Statistics.TotalTimeInPartitionWrite += timer.micros();
    return sp::apply_error_rule(c, rc);
}

std::int32_t osCltSP_PartitionRead(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionId,
                                   const OSCMN_sExtentType* pPartitionExtent, OSCMN_sBufferType* pRequestedData,
                                   OSCLTSTATS_sClientThroughputStatisticsType* pClientsStatsDeltas) {
    if (c == nullptr) return common_checks(c, __func__);
    chk::Timer timer;
    c->Statistics.ReadCallCount += 1;
    const std::int32_t rc = partition_read(c, partitionId, pPartitionExtent, pRequestedData, pClientsStatsDeltas);
    c->Statistics.TotalTimeInPartitionRead += timer.micros();
    return sp::apply_error_rule(c, rc);
}

std::int32_t osCltSP_PartitionTruncate(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionId,
                                       std::uint64_t truncateOffset) {
    if (c == nullptr) return common_checks(c, __func__);
    // The flush at the end of a truncate applies the error rule itself; its result then passes
    // through the rule once more here.
    return sp::apply_error_rule(c, partition_truncate(c, partitionId, truncateOffset));
}

std::int32_t osCltSP_PartitionFlush(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionId) {
    if (c == nullptr) return common_checks(c, __func__);
    chk::Timer timer;
    c->Statistics.FlushCallCount += 1;
    const std::int32_t rc = partition_flush(c, partitionId);
    c->Statistics.TotalTimeInFlush += timer.micros();
    return sp::apply_error_rule(c, rc);
}

std::int32_t osCltSP_Flush(OSCLTSP_sScratchPadContextType* c) {
    if (c == nullptr) return common_checks(c, __func__);
    chk::Timer timer;
    // Shares the counter and the time total with osCltSP_PartitionFlush; a flush of several
    // partitions counts as one call.
    c->Statistics.FlushCallCount += 1;
    const std::int32_t rc = flush_all(c);
    c->Statistics.TotalTimeInFlush += timer.micros();
    return sp::apply_error_rule(c, rc);
}
