// The byte-stream and parent-extent calls of a WIP object: every request is split between
// the WIP extents, served from the WIP data partition, and the deduplicated object between
// and after them, served by the session's ordinary workers.
#include "wip_private.hpp"

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_wip/ClientWIPIntercept";
// Used by seek_to_write as the read buffer size when the context has none recorded yet.
constexpr std::uint32_t kDefaultReadBuffer = 2097152;

// Tells whether a read status still comes with a usable byte count. The read callbacks take the
// count from the buffer for these codes and report zero for others, and read_split gives up at
// once on a code outside this set. A non-zero accepted code still ends the request, but after its
// bytes have been counted.
bool accepted_read_status(std::int32_t rc) {
    return rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA || rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_CLTERR_READ_HOLE;
}

// Puts the session into WIP write mode: the deduplicated object is cut at L by the
// locked seek worker.
std::int32_t osCltWIPPrv_EnableWIPWrite(wip::Session* d, std::uint64_t L, std::uint16_t varFixChunkSize) {
    constexpr const char* kSrc = "objectstoreclient/lib/src/mod_wip/ClientWIP";  // its lines name the WIP module
    wip::Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    // Conversion happens once per write mode: a second cut would reset ObjectSize, so a repeated
    // call is refused.
    if (w->WIPWriteMode) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "WIP Context is in write mode.");
    // The bandwidth mode and buffer size come from the context, so the caller has to store them
    // there first. Truncation is requested even when nothing is to be dropped; in that case L
    // equals the object size and the cut falls at the end.
    if (auto rc = osCltDataPrv_SeekToWriteBytesLocked(d, L, true, w->PreviousWriteLowBandwidthMode,
                                                      w->PreviousWriteDataBufferSize, nullptr, nullptr, varFixChunkSize);
        rc != 0)
        CHK_FAIL(log, rc, "Unable to truncate WIP object to offset : %lu. Error : %d", static_cast<unsigned long>(L), rc);
    // Set after the seek has succeeded, so a failed conversion leaves the flag clear and the next
    // write seek tries the conversion again.
    w->WIPWriteMode = true;
    w->ObjectSize = w->ObjectOffset = L;
    return 0;
}

std::int32_t seek_to_write(wip::Session* d, std::uint64_t P, bool truncate, bool low, std::uint32_t size,
                           std::uint16_t varFix) {
    wip::Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    // Parameters are checked before any field of the context changes, so a rejected seek does not
    // convert the session.
    if (auto rc = osCltDataPrv_ValidateSeekToWriteBytesParams(d, P, low, size); rc != 0) return chk::fail(log, kSrc, __func__, rc);
    // The first write seek converts the session; later ones skip this block and go straight to
    // choosing where P lands.
    if (!w->WIPWriteMode) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Convert data session into WIP write mode. seekToWriteOffset : %lu, truncate : %s.",
                     static_cast<unsigned long>(P), truncate ? "true" : "false");
        // A later read_bytes may have to reposition the session by itself, using the read settings
        // kept in the context. If none are recorded, defaults are filled in here so that such a
        // seek has a buffer size to pass.
        if (w->PreviousReadDataBufferSize == 0) {
            const std::uint32_t block = wip::fixed_block(d);
            w->PreviousReadLowBandwidthMode = false;
            // With fixed blocks the size has to be a whole number of blocks, so it goes to the
            // next multiple above the default. For a block of 4096 this is 4096 * (512 + 1) =
            // 2101248; one extra block is added even when the default divides evenly.
            w->PreviousReadDataBufferSize = block != 0 ? block * (kDefaultReadBuffer / block + 1) : kDefaultReadBuffer;
        }
        // Stored before osCltWIPPrv_EnableWIPWrite, which reads both values back from the context.
        // write_bytes uses them again when it moves from the WIP extents to appending.
        w->PreviousWriteDataBufferSize = size;
        w->PreviousWriteLowBandwidthMode = low;
        // Picks the cut point. With an object of 1000 bytes and P = 300, a truncating seek cuts at
        // 300, while a plain seek cuts at 1000 and keeps all the data. ObjectSize becomes L in the
        // conversion, so after a truncating one P is no longer below ObjectSize in the tests
        // further down.
        const std::uint64_t L = truncate ? P : w->ObjectSize;
        if (auto rc = osCltWIPPrv_EnableWIPWrite(d, L, varFix); rc != 0)
            CHK_FAIL(log, rc, "Unable to put data session in WIP write mode. seekToWriteOffset : %lu, Size : %lu.",
                     static_cast<unsigned long>(P), static_cast<unsigned long>(w->ObjectSize));
        w->WIPWriteMode = true;
    }
    // Cleared before the new position is examined, so a seek that fails below does not leave
    // writes directed at the extent of an earlier seek.
    w->WIPInterceptWrite = false;
    std::uint32_t index = 0;
    bool found = false;
    wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(w, P, &index, &found);
    // An overwrite inside a WIP extent needs no session seek: it is enough to remember the extent,
    // and write_bytes then writes to the WIP partition. Truncation rules this out, because the
    // object has to be cut at P by the session's worker.
    if (P < w->ObjectSize && found && !truncate) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "seekToWriteOffset '%lu' inside WIP meta extent and truncate not set.",
                     static_cast<unsigned long>(P));
        w->WIPInterceptWrite = true;
        w->InterceptedExtentRecordIndex = index;
    } else {
        // These branches differ in their log text alone; each of them leads to the same session
        // seek below.
        if (found && truncate)
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "seekToWriteOffset '%lu' inside WIP meta extent and truncate set.",
                         static_cast<unsigned long>(P));
        else if (P < w->ObjectSize && truncate)
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "seekToWriteOffset '%lu' inside WIP data extent and truncate set.",
                         static_cast<unsigned long>(P));
        else if (P < w->ObjectSize)
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                         "seekToWriteOffset '%lu' inside WIP data extent and truncate not set.",
                         static_cast<unsigned long>(P));
        else
            OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "seekToWriteOffset '%lu' >= object size '%lu'.",
                         static_cast<unsigned long>(P), static_cast<unsigned long>(w->ObjectSize));
        if (auto rc = osCltDataPrv_SeekToWriteBytesLocked(d, P, truncate, low, size, nullptr, nullptr, varFix); rc != 0)
            return chk::fail(log, kSrc, __func__, rc);
    }
    // Moved once the position is known to be usable. If the manifest step below fails, the offset
    // is already P, but the public wrapper marks the seek as failed and write_bytes refuses to go
    // on.
    w->ObjectOffset = P;
    if (truncate) {
        // The manifest is cut after the object itself, and ObjectSize follows last, so the
        // recorded size changes only when both cuts have succeeded.
        if (auto rc = wip::osCltWIPPrv_TruncateWIPManifest(d, P); rc != 0) return rc;
        w->ObjectSize = P;
    }
    return 0;
}

std::int32_t write_bytes(wip::Session* d, OSCMN_sBufferType* data) {
    wip::Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    if (!w->WIPWriteMode) CHK_FAIL(log, OSCLT_ERR_NOT_IN_WRITE_MODE, "Invalid WIP mode : Not in WIP write mode.");
    if (data == nullptr || data->pBufferLocation == nullptr || data->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
    // Applied to the whole request, before it is split at extent borders; the pieces themselves
    // are not checked again.
    if (const std::uint32_t block = wip::fixed_block(d); block != 0 && data->BufferSize % block != 0)
        CHK_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                 "Data written size not fixed block aligned : %u.", data->BufferSize);
    if (w->PreviousSeekFailed) CHK_FAIL(log, OSCLT_ERR_NOT_IN_WRITE_MODE, "Previous seek failed.");
    // Outside a WIP extent the whole buffer goes to the session's ordinary writer, without any
    // splitting.
    if (!w->WIPInterceptWrite) return osCltDataPrv_WriteBytesLocked(d, data);
    // With stubbed writes an intercepted request reports success, writes nothing and leaves
    // ObjectOffset where it was.
    if (d->SessionOptions.StubbedOutWrites) return 0;
    std::uint32_t done = 0;
    const std::uint32_t n = data->BufferSize;
    // Walks neighbouring extents from the remembered index. With extents at 100 and 150, each 50
    // long, ObjectOffset 120 and 60 bytes to write, the first pass writes 30 bytes and the second
    // writes the other 30, ending at 180.
    while (done < n && w->InterceptedExtentRecordIndex < w->ExtentRecordCacheSize) {
        const wip::Extent& e = w->pExtentRecordCache[w->InterceptedExtentRecordIndex];
        // Stops when the current offset is outside the extent at the index, which means a gap
        // follows or the end of the object has been reached. The code after the loop tells the two
        // apart.
        if (w->ObjectOffset < e.LogicalOffset || w->ObjectOffset >= e.LogicalOffset + e.Size) break;
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(n - done, e.LogicalOffset + e.Size - w->ObjectOffset));
        OSCMN_sBufferType part{k, data->pBufferLocation + done};
        // The position inside the extent is carried over to the partition: for an extent with
        // LogicalOffset 100 and PhysicalOffset 8000, object offset 120 maps to 8020. On failure
        // the pieces written earlier stay written and ObjectOffset stays just past them.
        if (auto rc = wip::osCltWIPPrv_WriteToWIPFile(d, e, e.PhysicalOffset + (w->ObjectOffset - e.LogicalOffset), &part); rc != 0)
            return rc;
        w->ObjectOffset += k;
        done += k;
        const bool atEnd = w->ObjectOffset == e.LogicalOffset + e.Size;
        if (done == n) {
            const std::uint32_t next = w->InterceptedExtentRecordIndex + 1;
            // The request ended exactly on an extent border. Moving the index to an adjoining
            // extent lets the next write carry on there; without this it would fail the range test
            // at once. If nothing adjoins, the index stays, and the next write leaves the loop and
            // is decided below.
            if (atEnd && next < w->ExtentRecordCacheSize && w->pExtentRecordCache[next].LogicalOffset == w->ObjectOffset) {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP WRITE : Contiguous WIP extents at offset : %lu, index : %u.",
                             static_cast<unsigned long>(w->ObjectOffset), next);
                w->InterceptedExtentRecordIndex = next;
            }
            return 0;
        }
        // Bytes remain, so k was limited by the extent and not by the request; the extent is used
        // up and the next one is tried.
        w->InterceptedExtentRecordIndex += 1;
    }
    // The remainder starts at the end of the object and becomes an append. For an extent covering
    // 100 to 150 in an object of 150 bytes, a write of 50 at 130 puts 20 bytes in the extent and
    // hands 30 to the ordinary writer. At least one byte is left here, since a completed request
    // returns inside the loop.
    if (w->ObjectOffset == w->ObjectSize) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP WRITE : Disable write intercept at offset : %lu, index : %u.",
                     static_cast<unsigned long>(w->ObjectOffset), w->InterceptedExtentRecordIndex);
        w->WIPInterceptWrite = false;
        // A session already in a write state is used as it stands. Otherwise, for example after a
        // read, it must be put back into writing at the current offset, without truncation and
        // with the settings stored at conversion.
        if (d->CurrentState != OSCLTDATAPRV_LOW_BW_WRITE_STATE && d->CurrentState != OSCLTDATAPRV_HIGH_BW_WRITE_STATE) {
            if (auto rc = osCltDataPrv_SeekToWriteBytesLocked(d, w->ObjectOffset, false, w->PreviousWriteLowBandwidthMode,
                                                              w->PreviousWriteDataBufferSize, nullptr, nullptr,
                                                              d->VarFixChunkSize);
                rc != 0)
                return chk::fail(log, kSrc, __func__, rc);
        }
        OSCMN_sBufferType rest{n - done, data->pBufferLocation + done};
        return osCltDataPrv_WriteBytesLocked(d, &rest);
    }
    // Bytes remain at an offset that lies in deduplicated data before the end of the object. With
    // an extent covering 100 to 150 in an object of 1000 bytes, a write of 50 at 130 stores 20
    // bytes and then fails here, with ObjectOffset at 150.
    osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                 "Intercept mode. Write spans across WIP extent in the middle.");
    CHK_FAIL(log, OSCLT_ERR_WRITE_IN_PLACE_NOT_SUPPORTED, "Object offset : %lu, size : %lu, InterceptedExtentRecordIndex : %u.",
             static_cast<unsigned long>(w->ObjectOffset), static_cast<unsigned long>(w->ObjectSize),
             w->InterceptedExtentRecordIndex);
}

// Serves r bytes at the context's ObjectOffset into out, extent by extent; the two
// callbacks read a WIP extent range and a deduplicated range (returning the bytes delivered).
template <typename ReadExtent, typename ReadObject>
std::int32_t read_split(wip::Ctx* w, OSCMN_sBufferType* out, std::uint64_t r, std::uint64_t requested, ReadExtent readExtent,
                        ReadObject readObject) {
    const auto* log = &w->LogContext;
    std::uint64_t delivered = 0;
    // The caller must already have limited r to the end of the object and supplied room for r
    // bytes. With one extent covering 300 to 400 in an object of 1000 bytes, 200 bytes from 250
    // are served as 50 from the object, 100 from the extent and 50 from the object. When r is zero
    // nothing is read and the result is success.
    while (r > 0) {
        std::uint32_t index = 0;
        bool found = false;
        wip::osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(w, w->ObjectOffset, &index, &found);
        std::uint8_t* at = out->pBufferLocation + delivered;
        if (found) {
            const wip::Extent& e = w->pExtentRecordCache[index];
            // ObjectOffset is inside the extent here, so the subtraction cannot go below zero and
            // k is at least 1.
            const std::uint64_t k = std::min(r, e.LogicalOffset + e.Size - w->ObjectOffset);
            OSCMN_sBufferType part{static_cast<std::uint32_t>(k), at};
            if (auto rc = readExtent(e, e.PhysicalOffset + (w->ObjectOffset - e.LogicalOffset), &part); rc != 0) return rc;
            w->ObjectOffset += k;
            delivered += k;
            r -= k;
            continue;
        }
        // When no extent holds the offset, index is taken as that of the next extent behind it, or
        // the cache size if there is none. The object read must stop at that border, since the
        // bytes beyond it live in the WIP partition.
        const std::uint64_t next = index < w->ExtentRecordCacheSize ? w->pExtentRecordCache[index].LogicalOffset : w->ObjectSize;
        const std::uint64_t k = std::min(r, next - w->ObjectOffset);
        std::uint64_t got = 0;
        // ObjectOffset is not moved in this branch, unlike the extent branch. The move belongs to
        // the work done inside readObject, as the callback in read_parent shows, because the next
        // pass looks up its extent from ObjectOffset.
        const std::int32_t rc = readObject(at, k, &got);
        if (!accepted_read_status(rc)) return rc;
        // Success without any bytes would make no progress and repeat the loop without end, so it
        // is turned into an error.
        if (rc == 0 && got == 0) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Read of the object delivered nothing at %lu.",
                                          static_cast<unsigned long>(w->ObjectOffset));
        delivered += got;
        // A short but successful read just leads to another pass for the rest. The min keeps the
        // unsigned counter from wrapping below zero.
        r -= std::min(r, got);
        // An accepted but non-zero status ends the request. BufferSize is set to the total
        // delivered so far, extent pieces included, so the caller knows how much of the buffer is
        // valid.
        if (rc != 0) {
            out->BufferSize = static_cast<std::uint32_t>(delivered);
            CHK_FAIL(log, rc, "Incomplete WIP read. BytesRead / BytesYetToRead / BytesRequested : %u / %u / %u. Error : %d",
                     static_cast<unsigned>(delivered), static_cast<unsigned>(r), static_cast<unsigned>(requested), rc);
        }
    }
    return 0;
}

std::int32_t read_bytes(wip::Session* d, OSCMN_sBufferType* out) {
    wip::Ctx* w = d->pWIPContext;
    const auto* log = &w->LogContext;
    if (out == nullptr || out->pBufferLocation == nullptr || out->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
    if (!w->WIPMode) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid WIP mode : Not in WIP mode.");
    if (d->CurrentState != OSCLTDATAPRV_LOW_BW_READ_STATE && d->CurrentState != OSCLTDATAPRV_HIGH_BW_READ_STATE)
        CHK_FAIL(log, OSCLT_ERR_NOT_IN_READ_MODE, "Invalid data session mode. CurrentState : %d.", static_cast<int>(d->CurrentState));
    // Kept separately because BufferSize may be lowered below, while the messages still report the
    // size asked for.
    const std::uint32_t n = out->BufferSize;
    if (const std::uint32_t block = wip::fixed_block(d); block != 0 && n % block != 0)
        CHK_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                 "Data written size not fixed block aligned : %u.", n);
    if (w->PreviousSeekFailed) CHK_FAIL(log, OSCLT_ERR_NOT_IN_READ_MODE, "Previous seek failed.");
    // An offset equal to the object size is refused as well, so a clipped request below still has
    // at least one byte to read.
    if (w->ObjectOffset >= w->ObjectSize)
        CHK_FAIL(log, OSCLT_ERR_PAST_EXTENT, "Can't read beyond object EOD. Offset : %lu, Size : %lu.",
                 static_cast<unsigned long>(w->ObjectOffset), static_cast<unsigned long>(w->ObjectSize));
    std::uint64_t r = n;
    // A request running past the end is shortened: at offset 900 in an object of 1000 bytes, a
    // request for 300 becomes 100 and BufferSize is set to 100.
    const bool clipped = w->ObjectOffset + n > w->ObjectSize;
    if (clipped) {
        r = w->ObjectSize - w->ObjectOffset;
        out->BufferSize = static_cast<std::uint32_t>(r);
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP READ : Partial data. Requested : %u, Offset : %lu, size : %lu.", n,
                     static_cast<unsigned long>(w->ObjectOffset), static_cast<unsigned long>(w->ObjectSize));
    }
    const std::int32_t rc = read_split(
        w, out, r, n,
        [&](const wip::Extent& e, std::uint64_t f, OSCMN_sBufferType* part) {
            return wip::osCltWIPPrv_ReadFromWIPFile(d, true, e, f, part);
        },
        [&](std::uint8_t* at, std::uint64_t k, std::uint64_t* got) -> std::int32_t {
            // Pieces served from a WIP extent advance ObjectOffset without a read by the session,
            // so its own read position can lag behind. It is brought level before the object is
            // read; when the two agree, the seek is skipped.
            if (d->CurrentReadBytesOffset != w->ObjectOffset) {
                OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP SEEK : Current offset : %lu, New offset : %lu",
                             static_cast<unsigned long>(d->CurrentReadBytesOffset), static_cast<unsigned long>(w->ObjectOffset));
                if (auto src = osCltDataPrv_SeekToReadBytesLocked(d, w->ObjectOffset, w->PreviousReadLowBandwidthMode,
                                                                  w->PreviousReadDataBufferSize);
                    src != 0)
                    return chk::fail(log, kSrc, "osCltWIP_InterceptReadBytes", accepted_read_status(src) ? OSCLT_ERR_INTERNAL_ERROR : src);
            }
            OSCMN_sBufferType part{static_cast<std::uint32_t>(k), at};
            // BufferSize goes in as the length wanted and is taken afterwards as the length
            // delivered, capped at k so the count cannot exceed the piece asked for.
            const std::int32_t src = osCltDataPrv_ReadBytesLocked(d, &part);
            *got = accepted_read_status(src) ? std::min<std::uint64_t>(part.BufferSize, k) : 0;
            return src;
        });
    if (rc != 0) return rc;
    // Partial data is returned once the shortened request has been served in full; a failure on
    // the way has already been returned above.
    return clipped ? OSCLT_ERR_PARTIAL_DATA : 0;
}

std::int32_t read_parent(wip::Session* d, const OSCMN_sObjectKeyExtentType* kx, OSCMN_sBufferType* out) {
    // The session's log context is used because the parent's own WIP context is not known until
    // the key has been looked up.
    const auto* log = &d->LogContext;
    if (d->pWIPContext == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    if (kx == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pParentObjectKey is NULL.");
    if (out == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pRequestedData is NULL.");
    std::uint64_t index = 0;
    if (auto rc = osCltUtils_getParentContextIndex(d, &kx->ObjectKey, &index); rc != 0)
        CHK_FAIL(log, rc, "Parent Object has not been initialised.");
    // From here on w is the parent's context, so the extent cache, offset and size used below are
    // the parent's and not those of the session's own object.
    wip::Ctx* w = d->pActiveParentList[index].pWIPContext;
    if (w == nullptr) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "NULL WIPContext for parentObject %s", kx->ObjectKey.String);
    if (!w->WIPMode) CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Invalid WIP mode : Not in WIP mode.");
    if (d->CurrentState != OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE)
        CHK_FAIL(log, OSCLT_ERR_NOT_IN_READ_PARENT_MODE, "Invalid data session mode. CurrentState : %d.",
                 static_cast<int>(d->CurrentState));
    if (out->pBufferLocation == nullptr || out->BufferSize == 0)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid data buffer supplied.");
    if (const std::uint32_t block = wip::fixed_block(d); block != 0 && out->BufferSize % block != 0)
        CHK_FAIL(log, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS,
                 "Data written size not fixed block aligned : %u.", out->BufferSize);
    if (w->PreviousSeekFailed) CHK_FAIL(log, OSCLT_ERR_NOT_IN_READ_MODE, "Previous seek failed.");
    const std::uint64_t O = kx->ObjectExtent.Offset, Z = kx->ObjectExtent.Size;
    // The buffer must hold the full extent asked for, even if clipping then reduces the amount
    // read. This also bounds Z by a 32-bit size, which the casts further down depend on.
    if (out->BufferSize < Z) CHK_FAIL(log, OSCLT_ERR_INVALID_BUFFER_SIZE, "Buffer is too small for the extent.");
    // The extent itself gives the position, so no separate seek to an offset precedes this call;
    // the parent's ObjectOffset serves as the cursor for read_split.
    w->ObjectOffset = O;
    if (O >= w->ObjectSize)
        CHK_FAIL(log, OSCLT_ERR_PAST_EXTENT, "Can't read beyond object EOD. Offset : %lu, Size : %lu.",
                 static_cast<unsigned long>(O), static_cast<unsigned long>(w->ObjectSize));
    std::uint64_t r = Z;
    // Same shortening as in read_bytes, measured against the parent: offset 900 and size 300 in a
    // parent of 1000 bytes leave 100 bytes and end in a partial data status.
    const bool clipped = O + Z > w->ObjectSize;
    if (clipped) {
        r = w->ObjectSize - O;
        out->BufferSize = static_cast<std::uint32_t>(r);
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "WIP READ : Partial data. Requested :%lu, Offset : %lu, size : %lu.",
                     static_cast<unsigned long>(Z), static_cast<unsigned long>(O), static_cast<unsigned long>(w->ObjectSize));
    }
    const std::int32_t rc = read_split(
        w, out, r, Z,
        [&](const wip::Extent& e, std::uint64_t f, OSCMN_sBufferType* part) {
            // The index tells the reader which entry of the active parent list the extent belongs
            // to.
            return wip::osCltWIPPrv_ReadFromParentWIPFile(d, e, f, index, part);
        },
        [&](std::uint8_t* at, std::uint64_t k, std::uint64_t* got) -> std::int32_t {
            // Each piece is sent as its own extent of the same parent key, starting at the current
            // offset, so this path needs no reseek after bytes served from the partition.
            OSCMN_sObjectKeyExtentType sub{kx->ObjectKey, {w->ObjectOffset, k}};
            OSCMN_sBufferType part{static_cast<std::uint32_t>(k), at};
            const std::int32_t src = osCltDataPrv_ReadParentExtentLocked(d, &sub, &part);
            *got = accepted_read_status(src) ? std::min<std::uint64_t>(part.BufferSize, k) : 0;
            // Advances by what was delivered, so after a short read the next piece starts at the
            // first missing byte.
            w->ObjectOffset += *got;
            return src;
        });
    if (rc != 0) return rc;
    return clipped ? OSCLT_ERR_PARTIAL_DATA : 0;
}

}  // namespace

std::int32_t osCltWIP_InterceptSeekToWriteBytes(OSCLT_sClientDataSessionContextType* d, std::uint64_t seekToWriteOffset,
                                                bool truncate, bool useLowBandwidthMode, std::uint32_t dataBufferSize,
                                                std::uint16_t varFixChunkSize) {
    // No log context can be reached while either pointer is null, so nullptr is passed for it.
    if (d == nullptr || d->pWIPContext == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    const std::int32_t rc = seek_to_write(d, seekToWriteOffset, truncate, useLowBandwidthMode, dataBufferSize, varFixChunkSize);
    // Recorded on both outcomes: after a failed seek read_bytes and write_bytes refuse to work,
    // since the position is not reliable, and a later successful seek lifts the block.
    d->pWIPContext->PreviousSeekFailed = rc != 0;
    return rc;
}

std::int32_t osCltWIP_InterceptWriteBytes(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* pSuppliedData) {
    if (d == nullptr || d->pWIPContext == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    return write_bytes(d, pSuppliedData);
}

std::int32_t osCltWIP_InterceptSeekToReadBytes(OSCLT_sClientDataSessionContextType* d, std::uint64_t seekToReadOffset,
                                               bool useLowBandwidthMode, std::uint32_t dataBufferSize) {
    if (d == nullptr || d->pWIPContext == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    wip::Ctx* w = d->pWIPContext;
    // The session moves first and the context follows once that has worked, so a failed seek keeps
    // the old ObjectOffset but blocks byte calls through the flag. The offset is not compared with
    // ObjectSize here; read_bytes does that when data is requested.
    if (auto rc = osCltDataPrv_SeekToReadBytesLocked(d, seekToReadOffset, useLowBandwidthMode, dataBufferSize); rc != 0) {
        w->PreviousSeekFailed = true;
        return chk::fail(&w->LogContext, kSrc, __func__, rc);
    }
    w->ObjectOffset = seekToReadOffset;
    // Reading moves the position away from the remembered extent, so writing into WIP extents has
    // to be set up again by a new write seek.
    w->WIPInterceptWrite = false;
    w->PreviousSeekFailed = false;
    return 0;
}

std::int32_t osCltWIP_InterceptReadBytes(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* pRequestedData) {
    if (d == nullptr || d->pWIPContext == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    return read_bytes(d, pRequestedData);
}

std::int32_t osCltWIP_InterceptReadParentExtents(OSCLT_sClientDataSessionContextType* d,
                                                 const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                 OSCMN_sBufferType* pRequestedData) {
    // The session's WIP context is checked inside read_parent, which can log through the session
    // by then.
    if (d == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "WIP context pointer is NULL");
    return read_parent(d, pParentObjectKeyExtent, pRequestedData);
}

std::int32_t osCltWIP_InterceptSeekToReadParentExtents(OSCLT_sClientDataSessionContextType* d, bool useLowBandwidthMode,
                                                       std::uint32_t dataBufferSize) {
    if (d == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pClientDataSessionContext is NULL.");
    const auto* log = &d->LogContext;
    OSCMN_sServerCapabilitiesType caps{};
    if (auto rc = osCltTeamData_GetCachedServerCapabilities(d->pTeamingDataContext, &caps); rc != 0)
        return chk::fail(log, kSrc, __func__, rc);
    if (caps.SupportScratchPadOpenParent && d->pActiveParentList != nullptr) {
        // The bound comes from the server capabilities, so pActiveParentList must have at least
        // that many entries.
        for (std::uint64_t k = 0; k < caps.MaximumOpenParentsPerCloneSession; ++k) {
            auto& parent = d->pActiveParentList[k];
            // Slots without a key or without a WIP context are skipped and not treated as the end
            // of the list, so parents behind a free slot are still updated.
            if (parent.ObjectKey.StringSize == 0 || parent.pWIPContext == nullptr) continue;
            parent.pWIPContext->PreviousReadLowBandwidthMode = useLowBandwidthMode;
            parent.pWIPContext->PreviousReadDataBufferSize = dataBufferSize;
        }
    }
    // Runs whether or not any parent was updated above. The settings are stored before this seek
    // and stay in the parents' contexts even if it fails.
    return osCltDataPrv_SeekToReadParentExtentsLocked(d, useLowBandwidthMode, dataBufferSize);
}
