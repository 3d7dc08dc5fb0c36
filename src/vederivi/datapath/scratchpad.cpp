// The scratchpad context of an object: its partition cache loaded from the server's
// bitmasks, the one-way error flag, partition statistics and the record frame.
#include <cstdlib>

#include "../runtime/zeroed_pages.hpp"
#include "scratchpad_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_scratchpad/ScratchPad";
constexpr std::uint32_t kHeader = OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE;

// Folds big-endian bytes into one integer, most significant first: bytes 01 02 give 0x01 and then
// 0x0102, which is 258. A count above 8 would push the leading bytes out of the 64-bit result.
std::uint64_t get_be(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | p[k];
    return v;
}

// Frees the partition together with its buffered records, but leaves the context's list untouched,
// so the caller must have read pNext already and must not follow the old link again.
void free_partition(sp::Partition* p) {
    for (sp::Record* r = p->pBufferedRecordList; r != nullptr;) {
        sp::Record* next = r->pNext;
        sp::free_record(r);
        r = next;
    }
    std::free(p);
}

// Tears down a context without flushing anything: records still buffered are discarded, so
// osCltSP_FreeScratchPadContext flushes first. It also serves the failure paths of the init
// function, where calloc has left whatever was not yet set up as null, and std::free accepts null.
void free_context(sp::Ctx** pp) {
    sp::Ctx* c = *pp;
    // The workers go first, while the partitions, buffers and log context they may use still
    // exist. The log context is cleaned last because stopping a worker takes it as an argument.
    for (auto* slot : {&c->WriteProcessRecordThread, &c->WriteTransportThread}) sp::stop_kept_worker(&c->LogContext, slot);
    for (sp::Partition* p = c->pPartitionList; p != nullptr;) {
        sp::Partition* next = p->pNext;
        free_partition(p);
        p = next;
    }
    std::free(c->TransportBuffer.Buffer.pBufferLocation);
    std::free(c->SwingTransportBuffer.Buffer.pBufferLocation);
    osCltTbl_CleanTubeLogContext(&c->LogContext);
    std::free(c);
    *pp = nullptr;
}

// Fills the partition cache when a context is opened: the two bitmasks become a list of ids, one
// stat request describes them, and each non-empty partition gets an entry with its size and record
// size. On failure the entries made so far stay on the list, and the caller releases them with the
// whole context.
std::int32_t osCltSPPrv_BufferInit(sp::Ctx* c, std::uint64_t variableBlockBitMask, std::uint64_t fixedBlockBitMask) {
    const auto* log = &c->LogContext;
    std::uint16_t ids[OSCLTSP_PARTITION_COUNT] = {};
    std::uint16_t n = 0;
    if (auto rc = osCltUtils_SPGeneratePartitionArrayFromBitmasks(log, variableBlockBitMask, fixedBlockBitMask, &n, ids);
        rc != 0)
        return chk::fail(log, kSrc, __func__, rc);
    // An object without partitions is a normal case and must return here, since
    // osCltSP_PartitionStat rejects a count of 0 as an error.
    if (n == 0) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "No scratchpad partitions");
        return 0;
    }
    OSCMNI_sScratchPadPartitionStatType stats[OSCLTSP_PARTITION_COUNT] = {};
    std::uint16_t got = 0;
    if (auto rc = osCltSP_PartitionStat(c, n, ids, stats, &got); rc != 0) return chk::fail(log, kSrc, __func__, rc);
    // The bitmasks and the stat reply must agree on the number of partitions. With 3 ids sent and
    // 2 returned, the open fails rather than leaving a partition out of the cache unnoticed.
    if (got != n)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "%u partitions in the bitmasks, but stat only returned %u partitions",
                 static_cast<unsigned>(n), static_cast<unsigned>(got));
    for (std::uint16_t k = 0; k < got; ++k) {
        const auto& s = stats[k];
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Partition %hu: logical size = %lu, physical size = %lu, blocks = %lu",
                     s.partitionId, static_cast<unsigned long>(s.logicalSizeInBytes),
                     static_cast<unsigned long>(s.diskSpaceInBytes), static_cast<unsigned long>(s.blocks));
        // An empty partition gets no cache entry, so osCltSP_CheckIfPartitionExists reports it as
        // absent until something creates it. This test also comes before the block check, because
        // zero blocks are only an inconsistency when the size is non-zero.
        if (s.logicalSizeInBytes == 0) continue;
        if (s.blocks == 0)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Consistency check: partition %hu has non-zero size (%lu) but has zero blocks",
                     s.partitionId, static_cast<unsigned long>(s.logicalSizeInBytes));
        sp::Partition* p = nullptr;
        if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, s.partitionId, true, &p); rc != 0) return rc;
        p->PartitionSize = s.logicalSizeInBytes;
        if (auto rc = sp::osCltSPPrv_SetPartitionRecordSize(c, p, s.blockSize); rc != 0) return rc;
    }
    return 0;
}

}  // namespace

namespace sp {

// Accepts null. The data buffer is freed before the record, since the pointer to it lives inside
// the record.
void free_record(Record* r) {
    if (r == nullptr) return;
    std::free(r->Data.pBufferLocation);
    std::free(r);
}

// Looks the id up in the context's list and, with create set, appends a new entry when there is
// none. A missing partition without create is not an error: the result is 0 with *out null, so
// callers must test the pointer as well. The context keeps ownership of the entry.
std::int32_t osCltSPPrv_BufferGetPartition(Ctx* c, std::uint16_t partitionId, bool create, Partition** out) {
    const auto* log = &c->LogContext;
    *out = nullptr;
    // tail points at the link to be written, not at a node. On an empty list it is the list head
    // itself, and after a full search it is the last entry's pNext, so appending needs no special
    // case and keeps creation order.
    Partition** tail = &c->pPartitionList;
    for (Partition* p = c->pPartitionList; p != nullptr; p = p->pNext) {
        if (p->PartitionId == partitionId) {
            *out = p;
            return 0;
        }
        tail = &p->pNext;
    }
    if (!create) return 0;
    // The zeroed entry has a RecordSize of 0, which means not set yet;
    // osCltSPPrv_SetPartitionRecordSize accepts a first size only because of that.
    auto* p = static_cast<Partition*>(std::calloc(1, sizeof(Partition)));
    if (p == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %lu bytes",
                 static_cast<unsigned long>(sizeof(Partition)));
    p->PartitionId = partitionId;
    *tail = p;
    *out = p;
    return 0;
}

std::int32_t osCltSPPrv_BufferRemovePartition(Ctx* c, std::uint16_t partitionId) {
    const auto* log = &c->LogContext;
    // Walks the links instead of the nodes, so removing the first entry and removing a later one
    // are the same assignment. An id that is not on the list counts as success.
    for (Partition** link = &c->pPartitionList; *link != nullptr; link = &(*link)->pNext) {
        Partition* p = *link;
        if (p->PartitionId != partitionId) continue;
        // Only the entry itself is freed below, so any record still attached would leak and its
        // data would be lost; the caller has to empty the buffer first.
        if (p->pBufferedRecordList != nullptr)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Tried to remove a partition without clearing its buffer");
        *link = p->pNext;
        std::free(p);
        return 0;
    }
    return 0;
}

// Fixes a partition's record size once. Repeating the same size is accepted and a different one is
// refused, because osCltSPPrv_UnframeRecord sizes its buffers and checks its headers by this
// value.
std::int32_t osCltSPPrv_SetPartitionRecordSize(Ctx* c, Partition* p, std::uint32_t recordSize) {
    const auto* log = &c->LogContext;
    const std::uint16_t id = p->PartitionId;
    std::uint32_t size = recordSize;
    // Variable block partitions have one permitted size. The caller may pass 0 for it and the
    // constant is stored instead; a fixed block partition has no such default, so 0 is an error
    // there.
    if (OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(id)) {
        if (recordSize != 0 && recordSize != OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Incorrect record size for variable block partition %hu - expected %u, got %u",
                     id, OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE, recordSize);
        size = OSCMNI_SCRATCHPAD_VARIABLE_BLOCK_RECORD_SIZE;
    } else if (recordSize == 0) {
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Fixed block partition %hu has a block size of 0", id);
    }
    if (p->RecordSize != 0 && p->RecordSize != size)
        CHK_FAIL(log, OSCLT_ERR_SCRATCHPAD_RECORD_SIZES_MISMATCH, "Attempted to change partition %hu record size from %u to %u",
                 id, p->RecordSize, size);
    p->RecordSize = size;
    return 0;
}

// Returns the status unchanged, so a caller can wrap its return value in this call. It only ever
// sets the flag: a later success does not clear the error state.
std::int32_t apply_error_rule(Ctx* c, std::int32_t status) {
    // The soft range runs downwards and excludes both bounds. Errors inside it leave the session
    // usable, except for insufficient space, which sets the flag wherever it lies.
    const bool soft = status < OSCLT_CLTERR_FIRST_SOFT_DATA_SESSION_ERROR && status > OSCLT_CLTERR_LAST_SOFT_DATA_SESSION_ERROR;
    if (status != 0 && (!soft || status == OSCLT_ERR_INSUFFICIENT_SPACE)) {
        c->ErrorState = true;
        osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "-----> Putting Session into Error State.");
    }
    return status;
}

// Decodes one record at *pos and returns 0 with a new record that the caller must release with
// free_record. It returns 1 when the data is used up, which is not a failure, and an error code
// otherwise. *pos moves only on success, so after a failure it still marks the start of the
// rejected frame.
std::int32_t osCltSPPrv_UnframeRecord(Ctx* c, const std::uint8_t* frames, std::uint32_t size, std::uint32_t* pos,
                                      Record** out) {
    const auto* log = &c->LogContext;
    *out = nullptr;
    std::uint32_t at = *pos;
    if (at >= size) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "No more records to unframe");
        return 1;
    }
    constexpr auto overrun = EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
    OSCMNI_sScratchPadRecordType h{};
    // Each field is bound-checked before it is read.
    struct Field {
        int bytes;
        std::uint64_t* to;
    };
    // The fields are gathered in 64-bit variables so that one loop can read every width; the casts
    // further down lose nothing, as each field was read with exactly the width of its target.
    std::uint64_t id = 0, offset = 0, start = 0, logical = 0, physical = 0, alg = 0, enc = 0;
    // The order and widths here are the wire format. They add up to 2+8+4+4+4+1+1 = 24 bytes, and
    // the 16 tweak bytes after them make a header of 40.
    for (Field f : {Field{2, &id}, Field{8, &offset}, Field{4, &start}, Field{4, &logical}, Field{4, &physical},
                    Field{1, &alg}, Field{1, &enc}}) {
        // The test subtracts instead of adding: at never exceeds size, so size - at cannot wrap,
        // whereas at + bytes could near the top of the 32-bit range.
        if (size - at < static_cast<std::uint32_t>(f.bytes))
            CHK_FAIL(log, overrun, "Frame header overruns the received data at %u.", at);
        *f.to = get_be(frames + at, f.bytes);
        at += static_cast<std::uint32_t>(f.bytes);
    }
    if (size - at < 16) CHK_FAIL(log, overrun, "Frame header overruns the received data at %u.", at);
    // The tweak is an opaque byte string, so it is copied as it stands, without the byte-order
    // conversion of the numeric fields.
    std::memcpy(h.ClientDataEncryptionTweak, frames + at, 16);
    at += 16;
    h.PartitionId = static_cast<std::uint16_t>(id);
    h.PartitionOffset = offset;
    h.StartOfRecordData = static_cast<std::uint32_t>(start);
    h.LogicalSize = static_cast<std::uint32_t>(logical);
    h.PhysicalSize = static_cast<std::uint32_t>(physical);
    h.CompressionAlgorithm = static_cast<std::uint8_t>(alg);
    h.ClientDataEncryptionAlgorithm = static_cast<std::uint8_t>(enc);
    if (h.StartOfRecordData != 0)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Consistency check: record read from server with non-zero StartOfRecordData: %u",
                 h.StartOfRecordData);
    Partition* p = nullptr;
    // A partition not seen before is created here with a record size of 0, so the next check
    // rejects any record for it that has a non-zero logical size. The new entry stays in the list
    // even when the record is refused.
    if (auto rc = osCltSPPrv_BufferGetPartition(c, h.PartitionId, true, &p); rc != 0) return rc;
    const std::uint32_t R = p->RecordSize;
    // The logical size must fit in R, because the output buffer allocated below holds R bytes.
    if (h.LogicalSize > R)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Consistency check: read record logical size > partition record size (%u > %u)",
                 h.LogicalSize, R);
    const bool variable = OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(h.PartitionId);
    if (!variable && h.PhysicalSize != R)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Consistency check: read record physical size != partition record size (%u != %u) for fixed block partition %hu",
                 h.PhysicalSize, R, h.PartitionId);
    if (variable && h.PhysicalSize > h.LogicalSize)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Consistency check: read record physical size > read record logical size (%u > %u) for variable block "
                 "partition %hu",
                 h.PhysicalSize, h.LogicalSize, h.PartitionId);
    // Which size counts the bytes after the header depends on the partition type. With a logical
    // size of 1000, a variable block record of physical size 600 moves *pos by 40+600 = 640, while
    // a fixed block record with R = 4096 moves it by 40+1000 = 1040.
    const std::uint32_t dataBytes = variable ? h.PhysicalSize : h.LogicalSize;
    if (size - at < dataBytes) CHK_FAIL(log, overrun, "Frame data overruns the received data at %u.", at);
    if (h.ClientDataEncryptionAlgorithm != 0)
        CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "This client does not support client-side encryption");
    if (h.CompressionAlgorithm != 0 && h.CompressionAlgorithm != OSCLTCHK_LZO1X_1_COMPRESSION)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unknown compression algorithm %hhu", h.CompressionAlgorithm);
    auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    // R may be 0, and calloc may return null for a size of 0, which would look like a failed
    // allocation; one byte avoids that. The zero fill also gives a short record a tail of zeros up
    // to R.
    std::uint8_t* data = static_cast<std::uint8_t*>(std::calloc(1, R == 0 ? 1 : R));
    if (r == nullptr || data == nullptr) {
        // Either allocation may have succeeded alone, so both pointers are freed.
        std::free(r);
        std::free(data);
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes", R);
    }
    r->Header = h;
    // BufferSize is the full record size, not the number of valid bytes; those are given by
    // Header.LogicalSize.
    r->Data = OSCMN_sBufferType{R, data};
    if (h.CompressionAlgorithm == 0) {
        std::memcpy(data, frames + at, h.LogicalSize);
    } else {
        // n goes in as the room in data and comes back as the number of bytes produced, which must
        // match the header exactly.
        std::uint32_t n = R;
        const std::int32_t rc = osCltLzo_Decompress(log, frames + at, h.PhysicalSize, data, &n);
        if (rc != 0 || n != h.LogicalSize) {
            free_record(r);
            if (rc != 0) CHK_FAIL(log, rc, "Failed to decompress ScratchPad record");
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Consistency check: Decompressed size (%u) != uncompressed size in header (%u)", n, h.LogicalSize);
        }
    }
    *pos = at + dataBytes;
    *out = r;
    return 0;
}

}  // namespace sp

// Builds the context in stages and sets *pp only once it is complete, so after a failure past the
// first checks the caller holds null and has nothing to free.
std::int32_t osCltSP_InitScratchPadContext(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sCredentialsType* pClientCredentials,
                                           OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           bool serverSupportScratchPad, const OSCMN_sKeyType* pObjectKey,
                                           std::uint64_t variableBlockBitMask, std::uint64_t fixedBlockBitMask,
                                           bool readOnly, OSCLTSP_sScratchPadContextType** pp) {
    const auto* log = pLogContext;
    if (pLogContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    if (pp == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The Scratchpad context pointer is null.");
    *pp = nullptr;
    if (pObjectKey == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object key pointer is null.");
    auto* c = static_cast<sp::Ctx*>(std::calloc(1, sizeof(sp::Ctx)));
    if (c == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                 static_cast<unsigned>(sizeof(sp::Ctx)));
    // The original log context is kept by pointer, while c->LogContext is a copy that belongs to
    // this context and is cleaned with it.
    c->pOriginalLogContext = pLogContext;
    if (osCltTbl_CopyTubeLogContext(&c->LogContext, pLogContext) != 0) {
        // Plain free is enough here: the context owns nothing yet, and free_context would clean a
        // log context whose copy has failed.
        std::free(c);
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to copy log context.");
    }
    osCltTbl_SetTubeLogSessionInfo(&c->LogContext, OSCLTTBL_SCRATCHPAD_MODULE, "SP");
    c->SupportScratchPad = serverSupportScratchPad;
    // No worker has been started, so both slots are marked as joined before any path can reach
    // free_context, which hands them to sp::stop_kept_worker.
    c->WriteProcessRecordThread.Joined = true;
    c->WriteTransportThread.Joined = true;
    // Without server support the caller still gets a valid context, but one with no buffers and no
    // partitions; osCltSP_PartitionStat refuses to work on it.
    if (!serverSupportScratchPad) {
        *pp = c;
        return 0;
    }
    // The session and credentials must be in place before osCltSPPrv_BufferInit, whose stat
    // request uses them.
    c->pTeamingDataContext = pTeamingDataContext;
    c->pClientCredentials = pClientCredentials;
    c->isReadOnly = readOnly;
    if (readOnly) {
        c->ObjectKey = *pObjectKey;
    } else {
        for (auto* b : {&c->TransportBuffer, &c->SwingTransportBuffer}) {
            // A backup that writes no scratchpad record never pages these in.
            b->Buffer.pBufferLocation = osclt_mem::allocate_zeroed(OSCLTSPPRV_TRANSPORT_BUFFER_SIZE);
            if (b->Buffer.pBufferLocation == nullptr) {
                osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to allocate %u bytes",
                             OSCLTSPPRV_TRANSPORT_BUFFER_SIZE);
                free_context(&c);
                // Reported through the caller's log context, as the copy inside c has just been
                // released.
                return chk::fail(log, kSrc, __func__, OSCLT_CLTERR_MALLOC_FAILURE);
            }
            b->Buffer.BufferSize = OSCLTSPPRV_TRANSPORT_BUFFER_SIZE;
        }
    }
    if (auto rc = osCltSPPrv_BufferInit(c, variableBlockBitMask, fixedBlockBitMask); rc != 0) {
        free_context(&c);
        return rc;
    }
    *pp = c;
    return 0;
}

// A null context counts as being in error, so a caller that only asks this question stops using
// it.
bool osCltSP_IsInErrorState(OSCLTSP_sScratchPadContextType* c) {
    if (c == nullptr) {
        osCltTbl_Log(nullptr, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Scratch Pad context is NULL");
        return true;
    }
    return c->ErrorState;
}

void osCltSP_SetErrorState(OSCLTSP_sScratchPadContextType* c) {
    if (c != nullptr) c->ErrorState = true;
}

// Copies the counters, then reloads three times atomically. The relaxed loads give no common
// instant: while workers run, one time may already include work that another does not.
std::int32_t osCltSP_GetStatistics(OSCLTSP_sScratchPadContextType* c, OSCMN_sClientScratchPadStatisticsType* pStats) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "Scratch Pad context is NULL");
    if (pStats == nullptr) CHK_FAIL(&c->LogContext, OSCLT_CLTERR_NULL_PARAMETER, "Scratch Pad statistics pointer is NULL");
    *pStats = c->Statistics;
    // The workers add to these while the caller reads.
    for (auto field : {&OSCMN_sClientScratchPadStatisticsType::TotalRecordProcessingThreadTime,
                       &OSCMN_sClientScratchPadStatisticsType::RecordCompressionTime,
                       &OSCMN_sClientScratchPadStatisticsType::TotalWriteRequestTime})
        pStats->*field = std::atomic_ref<std::uint64_t>(c->Statistics.*field).load(std::memory_order_relaxed);
    return 0;
}

std::int32_t osCltSP_CheckIfPartitionExists(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionId,
                                            bool* pPartitionExists) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pScratchPadContext is NULL.");
    const auto* log = &c->LogContext;
    if (pPartitionExists == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pPartitionExists is NULL.");
    sp::Partition* p = nullptr;
    // Passing false for create keeps the question free of side effects. The answer comes from the
    // cache alone, and no request is sent to the server.
    if (auto rc = sp::osCltSPPrv_BufferGetPartition(c, partitionId, false, &p); rc != 0)
        CHK_FAIL(log, rc, "Failed to get partition");
    *pPartitionExists = p != nullptr;
    return 0;
}

std::int32_t osCltSP_PartitionStat(OSCLTSP_sScratchPadContextType* c, std::uint16_t partitionCount,
                                   std::uint16_t* pPartitionIdArray, OSCMNI_sScratchPadPartitionStatType* pStatArray,
                                   std::uint16_t* pNumReturned) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "ScratchPad context is NULL");
    const auto* log = &c->LogContext;
    if (!c->SupportScratchPad) CHK_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED, "Scratch Pad is not supported");
    if (partitionCount == 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition count is 0");
    if (pPartitionIdArray == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition ID array is NULL");
    if (pStatArray == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition stats array is NULL");
    if (pNumReturned == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Partition records returned pointer is NULL");
    // Counted before the request, and the time is added before its result is examined, so failed
    // requests appear in both statistics.
    c->Statistics.StatCallCount += 1;
    chk::Timer timer;
    const std::int32_t rc = osCltTeamData_ScratchPadStat(c->pTeamingDataContext, c->pClientCredentials, &c->ObjectKey,
                                                         partitionCount, pPartitionIdArray, pStatArray, pNumReturned);
    c->Statistics.TotalStatRequestTime += timer.micros();
    if (rc != 0) return chk::fail(log, kSrc, __func__, rc);
    return 0;
}

// Flushes what is still modified, joins the workers and frees the context. The steps go on after
// an error and the first one is returned. The context is gone and *pp is null even then, so a
// failed flush cannot be repeated by the caller.
std::int32_t osCltSP_FreeScratchPadContext(OSCLTSP_sScratchPadContextType** pp) {
    if (pp == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The ScratchPad context pointer is null.");
    if (*pp == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given ScratchPad context is null.");
    sp::Ctx* c = *pp;
    std::int32_t status = 0;
    for (sp::Partition* p = c->pPartitionList; p != nullptr; p = p->pNext) {
        // A well-behaved caller has flushed already, so reaching the lines below is logged as an
        // error, yet the data is still written out rather than dropped.
        if (!p->Modified) continue;
        osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Freeing scratchpad context with modified partitions");
        if (auto rc = osCltSP_PartitionFlush(c, p->PartitionId); rc != 0 && status == 0) status = rc;
    }
    // No worker may outlive the buffers it works on.
    for (auto* slot : {&c->WriteProcessRecordThread, &c->WriteTransportThread})
        if (auto rc = sp::osCltSPPrv_JoinThread(&c->LogContext, slot); rc != 0 && status == 0) status = rc;
    free_context(pp);
    return status;
}
