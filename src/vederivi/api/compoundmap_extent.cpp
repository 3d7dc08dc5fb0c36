// CompoundMap extent records: the 36-byte big-endian stored form written and read through
// a data session, and the locator that finds the record covering a logical offset.
#include <endian.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "catmap_private.hpp"
#include "vederivi/osclt_dump.h"

namespace {

constexpr std::uint32_t kRecordSize = OSCLTCMPRV_EXTENT_RECORD_SIZE;
// With 36-byte records this is 119304647, whose 4294967292 stored bytes still fit in 32 bits.
// Callers compare their count with it before multiplying, because the products in write_records
// and read_records are 32-bit and would otherwise wrap.
constexpr std::uint32_t kMaxRecords = std::numeric_limits<std::uint32_t>::max() / kRecordSize;

// The helpers copy through memcpy because stored fields need not be aligned: the last 64-bit field
// of a record starts at byte 28, and in an array of 36-byte records even the first field can start
// at a multiple of 4 only.
inline void put64(std::uint8_t* p, std::uint64_t v) {
    v = htobe64(v);
    std::memcpy(p, &v, 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    v = htobe32(v);
    std::memcpy(p, &v, 4);
}
inline std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return be64toh(v);
}
inline std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return be32toh(v);
}

// The records are checked against the buffer before any is written or read.
std::int32_t encode_records(const OSCTMAP_sExtentRecordType* records, std::uint32_t count,
                            std::uint8_t* buffer, std::uint64_t size) {
    // Widening count before the multiplication keeps the product from wrapping, so a large count
    // cannot slip past the size check.
    if (std::uint64_t{count} * kRecordSize > size) return EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* p = buffer + std::uint64_t{i} * kRecordSize;
        const OSCTMAP_sExtentRecordType& r = records[i];
        // The fields are packed without padding at bytes 0, 8, 16, 24 and 28, the 32-bit object ID
        // taking four bytes. decode_records_in_place must use the same positions, since these
        // offsets are the stored format.
        put64(p, r.LogicalOffset);
        put64(p + 8, r.ExtentSize);
        put64(p + 16, r.ExtentStored);
        put32(p + 24, r.DataObjectID);
        put64(p + 28, r.DataObjectOffset);
    }
    return 0;
}

// Decodes in place: `bytes` holds `count` stored records and is the start of `records`.
// The stored form is shorter than the in-memory one, so going from the last record
// backwards never overwrites bytes still to be decoded.
static_assert(sizeof(OSCTMAP_sExtentRecordType) >= OSCLTCMPRV_EXTENT_RECORD_SIZE);
// The caller's array does double duty: it receives the raw bytes first and the decoded records
// afterwards. It therefore needs room for count in-memory records, not just for size bytes.
std::int32_t decode_records_in_place(std::uint64_t size, std::uint32_t count,
                                     OSCTMAP_sExtentRecordType* records) {
    if (std::uint64_t{count} * kRecordSize > size) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(records);
    // Testing before decrementing lets the unsigned index finish with record 0 and makes a count
    // of zero do nothing. If an in-memory record takes 40 bytes, record 1 is read from bytes 36 to
    // 71 and written to 40 to 79, leaving stored record 0 intact.
    for (std::uint32_t i = count; i-- > 0;) {
        const std::uint8_t* p = bytes + std::uint64_t{i} * kRecordSize;
        // The whole record is decoded into a local before anything is written, because its source
        // and destination overlap at low indexes; for record 0 they start at the same address.
        const OSCTMAP_sExtentRecordType r{get64(p), get64(p + 8), get64(p + 16), get32(p + 24),
                                          get64(p + 28)};
        std::memcpy(static_cast<void*>(&records[i]), &r, sizeof r);
    }
    return 0;
}

bool covers(const OSCTMAP_sExtentRecordType& r, std::uint64_t x) {
    // Comparing the distance from the start avoids adding offset and size, which could overflow. A
    // record at 100 with size 50 covers 100 to 149, and a record of size zero covers nothing.
    return x >= r.LogicalOffset && x - r.LogicalOffset < r.ExtentSize;
}

void log_records(const OSCLTTBL_sLogContextType* log, const OSCTMAP_sExtentRecordType* records,
                 std::uint32_t count) {
    // Testing the level once up front spares the loop over what may be millions of records when
    // debug logging is off.
    if (!OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_DEBUG)) return;
    for (std::uint32_t i = 0; i < count; ++i) LOG_CATMAP_EXTENT_RECORD_TYPE_DEBUG(log, &records[i]);
}

// The two non-zero codes still come with usable records, so callers test with this function rather
// than with status != 0, and pass the code on to their own caller.
bool is_read_result(std::int32_t status) {
    return status == 0 || status == OSCLT_ERR_PARTIAL_DATA || status == OSCLT_ERR_PAST_EXTENT;
}

// One read at the session's read position, straight into the caller's records. Gives 0,
// -3207 or -3208 with the records decoded.
std::int32_t read_records(const OSCLTTBL_sLogContextType* log, OSCLT_sSessionHandleType* pHandle,
                          std::uint32_t capacity, OSCTMAP_sExtentRecordType* records, std::uint32_t* pCount) {
    // The product is 32-bit, so capacity must not exceed kMaxRecords. read_call checks this for
    // caller-supplied sizes, while locate passes the fixed cache size.
    const std::uint32_t bytes = capacity * kRecordSize;
    auto* raw = reinterpret_cast<std::uint8_t*>(records);
    OSCMN_sBufferType data{bytes, raw};
    const std::int32_t result = osCltData_ReadBytes(pHandle, &data);
    if (!is_read_result(result)) return CATMAP_GOTO(log, result);
    // After the read, BufferSize is taken as the number of bytes delivered. Capping it at the
    // requested size keeps the decoding within the caller's array.
    const std::uint32_t returned = std::min(data.BufferSize, bytes);
    // Only whole records can be decoded. A result of 100 bytes would be two records and 28 stray
    // bytes, so it is rejected and the count is left as it was.
    if (returned % kRecordSize != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                           "Read partial extent records: returned buffer size = %u, extent record size = %lu",
                           returned, static_cast<unsigned long>(kRecordSize));
    *pCount = returned / kRecordSize;
    if (decode_records_in_place(returned, *pCount, records) != 0)
        return CATMAP_GOTO(log, OSCLT_ERR_INTERNAL_ERROR);
    return result;
}

// Encoding space of the written records, kept by each thread between calls so that large
// writes do not fault in fresh pages every time; very large buffers are given back.
class WriteScratch {
  public:
    ~WriteScratch() { std::free(bytes_); }
    // Returns at least size bytes, or null when allocation fails. The old block is freed before
    // the new one is allocated, as its contents are not needed, so growing invalidates earlier
    // pointers and does not preserve data.
    std::uint8_t* get(std::size_t size) {
        if (size > size_) {
            std::free(bytes_);
            bytes_ = static_cast<std::uint8_t*>(std::malloc(size));
            // Recording zero after a failed allocation makes the next call try again instead of
            // handing out a null block as if it were large enough.
            size_ = bytes_ == nullptr ? 0 : size;
        }
        return bytes_;
    }
    void trim() {
        // The limit is 64 MiB, or 67108864 bytes. A block for 1864135 records takes 67108860 bytes
        // and is kept for the next write; one more record exceeds the limit and the block is
        // freed.
        if (size_ > kKeepBytes) {
            std::free(bytes_);
            bytes_ = nullptr;
            size_ = 0;
        }
    }

  private:
    static constexpr std::size_t kKeepBytes = std::size_t{64} << 20;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};
thread_local WriteScratch t_writeScratch;

// Validates the arguments, encodes all records into the thread's scratch block and sends them with
// a single write. The caller's array is only read, and nothing is sent unless every check has
// passed.
std::int32_t write_records(const CatMapFrame& f, OSCLT_sSessionHandleType* pHandle, std::uint32_t count,
                           const OSCTMAP_sExtentRecordType* records) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "extentRecordArraySize : %u.", count);
    if (count == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : extentRecordArraySize is zero.");
    if (records == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pExtentRecordsArray is NULL.");
    // The stored bytes of one call must be countable in 32 bits.
    if (count > kMaxRecords)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : extentRecordArraySize : %u too big.", count);
    log_records(log, records, count);
    const std::uint32_t bytes = count * kRecordSize;
    std::uint8_t* buffer = t_writeScratch.get(bytes);
    if (buffer == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.", bytes);
    // The destructor runs on every return below, including failed writes, so an oversized block is
    // not held by the thread. It also runs only after osCltData_WriteBytes has finished with the
    // buffer.
    struct Trim {
        ~Trim() { t_writeScratch.trim(); }
    } trim;
    if (encode_records(records, count, buffer, bytes) != 0) return CATMAP_GOTO(log, OSCLT_ERR_INTERNAL_ERROR);
    // The cached block may describe the bytes about to be overwritten.
    f.pCatMap->NumberExtentRecordCached = 0;
    // The cache is emptied before the write and stays empty whatever its status, so a later lookup
    // has to read the records again.
    f.pCatMap->CurrentExtentRecordCacheIndex = 0;
    OSCMN_sBufferType data{bytes, buffer};
    std::int32_t status = osCltData_WriteBytes(pHandle, &data);
    // Framing errors are reported to the caller as an internal error; other statuses pass through
    // unchanged.
    if (status == EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR ||
        status == EOSCLT_MOD_TRANSPORT_FRAMING_UINT_SIZE_ERROR)
        status = OSCLT_ERR_INTERNAL_ERROR;
    if (status != 0) return CATMAP_GOTO(log, status);
    return 0;
}

std::int32_t read_call(const CatMapFrame& f, OSCLT_sSessionHandleType* pHandle, std::uint32_t capacity,
                       OSCTMAP_sExtentRecordType* records, std::uint32_t* pCount) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "extentRecordArraySize : %u.", capacity);
    if (capacity == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : extentRecordArraySize is zero.");
    if (records == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pExtentRecordsArray is NULL.");
    if (pCount == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pNumberExtentRecordsReturned is NULL.");
    if (capacity > kMaxRecords)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : extentRecordArraySize : %u too big.", capacity);
    *pCount = 0;
    // The count was cleared just before, so a failed read reports no records. A partial or
    // past-extent status is returned together with a valid count, which the caller should use even
    // though the status is not 0.
    const std::int32_t result = read_records(log, pHandle, capacity, records, pCount);
    if (!is_read_result(result)) return result;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "pNumberExtentRecordsReturned : %u.", *pCount);
    log_records(log, records, *pCount);
    return result;
}

// Finds the record covering x, first in the cached block and then by a search that reads one block
// per step. It relies on the stored records being in ascending logical offset order. On success it
// gives the record and its byte position in the catalog object.
std::int32_t locate(const CatMapFrame& f, OSCLT_sSessionHandleType* pHandle, std::uint64_t x,
                    std::uint64_t size, std::uint64_t maxEntries, OSCTMAP_sExtentRecordType* pRecord,
                    std::uint64_t* pRecordOffset) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "logicalOffset : %lu.", static_cast<unsigned long>(x));
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "logicalObjectSize : %lu.", static_cast<unsigned long>(size));
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "maxNumExtentEntries : %lu.",
               static_cast<unsigned long>(maxEntries));
    // A size of zero means the object size is not known: this bound is then skipped and the search
    // starts at record 0 instead of at an estimate.
    if (size != 0 && x >= size)
        return CATMAP_FAIL(log, OSCLT_ERR_PAST_EXTENT,
                           "Invalid parameter : logicalOffset : %lu bigger than logicalObjectSize : %lu.",
                           static_cast<unsigned long>(x), static_cast<unsigned long>(size));
    if (maxEntries == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : maxNumExtentEntries is zero.");
    if (pRecord == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pExtentRecord is NULL.");
    if (pRecordOffset == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pExtentRecordOffset is NULL.");
    if (f.pDataContext->CurrentState != OSCLTDATAPRV_HIGH_BW_READ_STATE)
        return CATMAP_FAIL(log, OSCLT_ERR_NOT_IN_READ_MODE, "Not in high bandwidth read mode");

    OSCLTCTMAP_sCatMapContextType* cm = f.pCatMap;
    bool found = false;
    if (cm->NumberExtentRecordCached != 0) {
        // The record of the last hit is tried first, so repeated lookups within one extent need
        // neither a search nor a read. The index is checked against the count before it is used on
        // the cache.
        if (cm->CurrentExtentRecordCacheIndex < cm->NumberExtentRecordCached &&
            covers(cm->pExtentRecordCache[cm->CurrentExtentRecordCacheIndex], x)) {
            found = true;
        } else {
            OSCTMAP_sExtentRecordType record;
            std::uint64_t offset = 0;
            const std::int32_t status =
                osCltDataPrv_CompoundMap_LocateLogicalOffsetInExtentRecordCache(cm, x, &record, &offset);
            if (status == 0)
                found = true;
            else if (status != OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND)
                return CATMAP_GOTO(log, status);
        }
    }
    if (!found) {
        // Record indexes stay below 2^64 / 36 so that every byte position is representable.
        const std::int64_t last = static_cast<std::int64_t>(
            std::min<std::uint64_t>(maxEntries, std::numeric_limits<std::uint64_t>::max() / kRecordSize) - 1);
        std::int64_t lo = 0;
        std::int64_t hi = last;
        // The first guess assumes extents of similar size. With x = 5000, size = 10000 and
        // maxEntries = 1001, hi is 1000 and the first block starts at record 500.
        std::int64_t probe =
            size == 0 ? 0
                      : static_cast<std::int64_t>(static_cast<double>(hi) *
                                                  (static_cast<double>(x) / static_cast<double>(size)));
        // Large values lose precision as doubles, so the estimate could round to just above hi;
        // clamping brings it back into the range.
        probe = std::clamp<std::int64_t>(probe, lo, hi);
        const auto bufferSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            f.pDataContext->RequestedReadBytesPipelineBufferSize, std::numeric_limits<std::uint32_t>::max()));
        for (;;) {
            if (hi < lo)
                return CATMAP_FAIL(log, OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND,
                                   "Couldn't locate logical offset : %lu, in the catalog object.",
                                   static_cast<unsigned long>(x));
            std::int32_t status = osCltData_SeekToReadBytes(
                pHandle, static_cast<std::uint64_t>(probe) * kRecordSize, false, bufferSize);
            if (status != 0) return CATMAP_GOTO(log, status);
            std::uint32_t n = 0;
            // The read overwrites the cache array, so the count is cleared first. If the read
            // fails, the cache is then empty rather than describing a mix of old and new bytes.
            cm->NumberExtentRecordCached = 0;
            status = read_records(log, pHandle, OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX,
                                  cm->pExtentRecordCache, &n);
            if (!is_read_result(status)) return status;
            // Count and start index must be set before the lookup, which uses both. They also
            // remain for later calls, even when this block does not cover x.
            cm->NumberExtentRecordCached = n;
            cm->StartExtentRecordIndex = static_cast<std::uint64_t>(probe);
            OSCTMAP_sExtentRecordType record;
            std::uint64_t offset = 0;
            status = osCltDataPrv_CompoundMap_LocateLogicalOffsetInExtentRecordCache(cm, x, &record, &offset);
            if (status == 0) {
                found = true;
                break;
            }
            if (status != OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND) return CATMAP_GOTO(log, status);
            // An empty block lies beyond x; every probe leaves a smaller range.
            if (n == 0 || x < cm->pExtentRecordCache[0].LogicalOffset)
                hi = probe - 1;
            else
                lo = probe + n;
            // Going back to the top with an empty range produces the not-found error there, before
            // another seek is made.
            if (lo > hi) continue;
            // The next block is centred on the middle of what is left, so that a range no
            // longer than one block is read whole.
            const std::int64_t range = hi - lo + 1;
            probe =
                lo + (range - std::min<std::int64_t>(range, OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX)) / 2;
        }
    }
    // Whichever way the record was found, the current index now points at it, so the result is
    // taken from the cache. For index 7 in a block starting at record 450, the offset is 457 * 36
    // = 16452.
    const std::uint32_t index = cm->CurrentExtentRecordCacheIndex;
    *pRecord = cm->pExtentRecordCache[index];
    *pRecordOffset = (index + cm->StartExtentRecordIndex) * kRecordSize;
    LOG_CATMAP_EXTENT_RECORD_TYPE_DEBUG(log, pRecord);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "Catalog object offset : %lu.",
               static_cast<unsigned long>(*pRecordOffset));
    return 0;
}

}  // namespace

// Binary search of the cached block, without any reading. A hit also moves the current cache
// index, which locate depends on; a miss leaves it unchanged.
std::int32_t osCltDataPrv_CompoundMap_LocateLogicalOffsetInExtentRecordCache(
    OSCLTCTMAP_sCatMapContextType* pCatMapContext, std::uint64_t logicalOffset,
    OSCTMAP_sExtentRecordType* pExtentRecord, std::uint64_t* pExtentRecordOffset) {
    if (pCatMapContext == nullptr || pExtentRecord == nullptr || pExtentRecordOffset == nullptr)
        return CATMAP_GOTO(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    const std::uint32_t count = pCatMapContext->NumberExtentRecordCached;
    const OSCTMAP_sExtentRecordType* cache = pCatMapContext->pExtentRecordCache;
    const std::uint64_t x = logicalOffset;
    // This settles offsets outside the block without logging, since locate meets them as an
    // ordinary step of its search. The count must be tested first, as the other conditions read
    // the first and last entries.
    if (count == 0 || x < cache[0].LogicalOffset ||
        (x >= cache[count - 1].LogicalOffset && !covers(cache[count - 1], x)))
        return OSCLT_ERR_COMPOUNDMAP_LOGICAL_OFFSET_NOT_FOUND;
    std::int64_t lo = 0;
    // Signed bounds let hi become -1 when mid is 0, which ends the loop; an unsigned value would
    // wrap.
    std::int64_t hi = static_cast<std::int64_t>(count) - 1;
    while (lo <= hi) {
        const std::int64_t mid = (lo + hi) / 2;
        const OSCTMAP_sExtentRecordType& r = cache[mid];
        if (x < r.LogicalOffset) {
            // For records (0, size 100) and (100, size 50) and x = 120, mid 0 is too low and lo
            // becomes 1, then 120 - 100 = 20 is below 50. In a block starting at record 10 the
            // offset is 11 * 36 = 396.
            hi = mid - 1;
        } else if (x - r.LogicalOffset < r.ExtentSize) {
            pCatMapContext->CurrentExtentRecordCacheIndex = static_cast<std::uint32_t>(mid);
            *pExtentRecord = r;
            *pExtentRecordOffset =
                (static_cast<std::uint64_t>(mid) + pCatMapContext->StartExtentRecordIndex) * kRecordSize;
            return 0;
        } else {
            lo = mid + 1;
        }
    }
    // The range check above has placed x between the first and last record, so getting here means
    // the records leave a gap or are out of order. That is an internal error rather than not
    // found, and it makes locate stop searching.
    const OSCTMAP_sExtentRecordType& lastRecord = cache[count - 1];
    return CATMAP_FAIL(&pCatMapContext->LogContext, OSCLT_ERR_INTERNAL_ERROR,
                       "Unexpected error. Couldn't found logical offset : %lu, in the range <%lu, %lu>.",
                       static_cast<unsigned long>(x), static_cast<unsigned long>(cache[0].LogicalOffset),
                       static_cast<unsigned long>(lastRecord.LogicalOffset + lastRecord.ExtentSize));
}

std::int32_t osCltData_CompoundMap_WriteExtentRecords(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                      std::uint32_t extentRecordArraySize,
                                                      const OSCTMAP_sExtentRecordType* pExtentRecordsArray) {
    // The arguments are checked inside the callback, where the frame provides the log context for
    // reporting them.
    return osCltCatMapPrv_RunData(pDataSessionHandle, __func__, [&](const CatMapFrame& f) {
        return write_records(f, pDataSessionHandle, extentRecordArraySize, pExtentRecordsArray);
    });
}

std::int32_t osCltData_CompoundMap_ReadExtentRecords(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                     std::uint32_t extentRecordArraySize,
                                                     OSCTMAP_sExtentRecordType* pExtentRecordsArray,
                                                     std::uint32_t* pNumberExtentRecordsReturned) {
    return osCltCatMapPrv_RunData(pDataSessionHandle, __func__, [&](const CatMapFrame& f) {
        return read_call(f, pDataSessionHandle, extentRecordArraySize, pExtentRecordsArray,
                         pNumberExtentRecordsReturned);
    });
}

std::int32_t osCltData_CompoundMap_LocateExtentRecordForLogicalOffset(
    OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t logicalOffset,
    std::uint64_t logicalObjectSize, std::uint64_t maxNumExtentEntries,
    OSCTMAP_sExtentRecordType* pExtentRecord, std::uint64_t* pExtentRecordOffset) {
    return osCltCatMapPrv_RunData(pDataSessionHandle, __func__, [&](const CatMapFrame& f) {
        return locate(f, pDataSessionHandle, logicalOffset, logicalObjectSize, maxNumExtentEntries,
                      pExtentRecord, pExtentRecordOffset);
    });
}
