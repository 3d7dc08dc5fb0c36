// Loading a transaction from outside (manifests and chunk data from the application or
// the server) and handing its contents out; all matching is forward-only.
#include "chunker_private.hpp"

namespace {

// Fills the chunk records of one transaction from manifests and chunk data supplied by the caller,
// then hands those records and their bytes back out. The functions share the context:
// pChunkManifestBuffer holds the records in section order, IsNewChunkData selects the ones whose
// data travels, and ByteStreamBuffer is the memory their ChunkOffset values point into. Apart from
// the hash lookup, each entry point first checks the operation state, and most of the loaders set
// the next one, so the calls have a fixed order. A manifest goes in first, then the marks, then
// the chunk data, and only then can chunk data be read out.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_chunker/ClientChunkerPrivate";

// Checks each record's size against the range the dedupe mode allows, then checks that the sizes
// add up to sectionSize. An empty manifest passes only for a section size of 0.
std::int32_t osCltChkPrv_ValidateChunkingManifest(OSCLTCHK_sChunkingContextType* c, std::uint32_t sectionSize) {
    const auto* log = &c->LogContext;
    std::uint32_t minSize = 0, maxSize = 0;
    switch (c->ObjectStorageMode.DedupeMode) {
        case OSCMN_DEDUPEMODE_NONE:
        case OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE:
            minSize = 1;
            maxSize = OSCLTPRV_SECTION_AVERAGE_MAX_CHUNK_SIZE;
            break;
        case OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE:
            // Minimum and maximum are equal here, so every chunk, the last one included, must have
            // exactly the fixed block size.
            minSize = maxSize = c->ObjectStorageMode.FixedBlockSizeUsed;
            break;
        default:
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Did not expect dedupe mode %d.",
                     static_cast<int>(c->ObjectStorageMode.DedupeMode));
    }
    // The sum is 64 bits wide so that many 32-bit sizes cannot wrap round to a total that happens
    // to equal sectionSize.
    std::uint64_t total = 0;
    for (std::uint32_t k = 0; k < c->ChunkManifestRecordCount; ++k) {
        const std::uint32_t size = c->pChunkManifestBuffer[k].UncompressedSize;
        if (size > maxSize)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_CHUNK_SIZE,
                     "Chunk size validation failed for chunk : %u. Chunk size : %u (Max : %u).", k, size, maxSize);
        if (size < minSize)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_CHUNK_SIZE,
                     "Chunk size validation failed for chunk : %u. Chunk size : %u (Min : %u).", k, size, minSize);
        total += size;
    }
    if (total != sectionSize)
        CHK_FAIL(log, OSCLT_CLTERR_INVALID_SECTION_SIZE,
                 "Calculated section size (%u) mismatch with given section size (%u).", static_cast<unsigned>(total),
                 sectionSize);
    return 0;
}

// Adds a log line that names the manifest load as the failing step, then passes the validation's
// error code on through chk::fail.
std::int32_t validate_loaded(OSCLTCHK_sChunkingContextType* c, std::uint32_t sectionSize) {
    const std::int32_t rc = osCltChkPrv_ValidateChunkingManifest(c, sectionSize);
    if (rc != 0) {
        osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Failed to validate loaded manifest, error %d.", rc);
        return chk::fail(&c->LogContext, kSrc, __func__, rc);
    }
    return 0;
}

}  // namespace

// Copies the caller's hashes and sizes into the records and moves the transaction from
// START_TRANSACTION_OPERATION to HASH_CHUNKS_OPERATION. A null array is refused even when n is 0.
// ChunkOffset is not derived here; it keeps its reset value.
std::int32_t osCltChk_LoadClientSectionManifest(OSCLTCHK_sChunkingContextType* c, std::uint32_t sectionSize,
                                                std::uint32_t n, const OSCLT_sChunkManifestType* pArray) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pArray == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pSectionManifestArray is null.");
    // The call is counted before the state check, so refused calls count too, while the elapsed
    // time is added only on the success path. The other entry points follow the same pattern.
    chk::count(c, chk::kLoadClientSectionManifest);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {START_TRANSACTION_OPERATION}); rc != 0) return rc;
    // The loop below writes n records into the context's buffer, so n has to be bounded before the
    // first write.
    if (n > c->MaximumChunks)
        CHK_FAIL(log, OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION,
                 "sectionManifestArraySize (%u) greater than maximum section chunks (%u).", n, c->MaximumChunks);
    for (std::uint32_t k = 0; k < n; ++k) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        // The whole record is reset first so that fields not filled here, such as IsNewChunkData
        // and CompressedSize, carry nothing over from earlier use of the buffer.
        rec = OSCLTCHK_sChunkMetadataRecordType{};
        std::memcpy(rec.ChunkHash, pArray[k].Hash.Hash, OSCLT_SHA1_HASH_LENGTH);
        rec.UncompressedSize = pArray[k].ChunkUserDataSize;
    }
    c->ChunkHashedCount = n;
    // The validation below walks ChunkManifestRecordCount records, so the count has to be
    // published before it runs.
    chk::publish_record_count(c, n);
    chk::set_state(c, HASH_CHUNKS_OPERATION);
    // Validation comes after the records, count and state are set; on failure the function returns
    // without restoring them.
    if (auto rc = validate_loaded(c, sectionSize); rc != 0) return rc;
    chk::add_time(c, chk::kLoadClientSectionManifest, timer.micros());
    return 0;
}

// Decodes a packed manifest of n fixed-size records, each starting with the SHA-1 hash followed by
// a big-endian 16-bit size. No byte length is passed in, so the caller must guarantee n *
// OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE readable bytes.
std::int32_t osCltChk_LoadServerSectionManifest(OSCLTCHK_sChunkingContextType* c, std::uint32_t sectionSize,
                                                std::uint32_t n, const std::uint8_t* pManifest) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pManifest == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given manifestBuffer is null.");
    chk::count(c, chk::kLoadServerSectionManifest);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {START_TRANSACTION_OPERATION}); rc != 0) return rc;
    if (n > c->MaximumChunks)
        CHK_FAIL(log, OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION,
                 "numSectionChunks (%u) greater than maximum section chunks (%u).", n, c->MaximumChunks);
    std::uint64_t offset = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Widening k to size_t makes the multiplication run in the pointer-sized type instead of
        // 32 bits.
        const std::uint8_t* in = pManifest + std::size_t{k} * OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE;
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        rec = OSCLTCHK_sChunkMetadataRecordType{};
        std::memcpy(rec.ChunkHash, in, OSCLT_SHA1_HASH_LENGTH);
        rec.UncompressedSize = chk::get_be16(in + OSCLT_SHA1_HASH_LENGTH);
        // Offsets are running sums of the sizes before this record: sizes 100, 200 and 50 give
        // offsets 0, 100 and 300, and sectionSize must then be 350. The narrowing loses nothing in
        // an accepted manifest, because validation requires the 64-bit total to equal a 32-bit
        // section size.
        rec.ChunkOffset = static_cast<std::uint32_t>(offset);
        offset += rec.UncompressedSize;
    }
    c->ChunkHashedCount = n;
    chk::publish_record_count(c, n);
    chk::set_state(c, LOAD_SERVER_MANIFEST_OPERATION);
    if (auto rc = validate_loaded(c, sectionSize); rc != 0) return rc;
    chk::add_time(c, chk::kLoadServerSectionManifest, timer.micros());
    return 0;
}

// Flags the records named in pArray as new by walking the manifest once, so pArray must list its
// chunks in manifest order. For a manifest A, B, A, C the list B, A flags records 1 and 2, while
// C, A fails because the search never goes back. An error part way leaves the earlier flags set
// and the state unchanged.
std::int32_t osCltChk_MarkNewClientChunks(OSCLTCHK_sChunkingContextType* c, std::uint32_t n,
                                          const OSCLT_sChunkManifestType* pArray) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    // A null array is accepted together with n of 0, which means that no chunk is new; the state
    // still advances.
    if (pArray == nullptr && n > 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The Unmatched Manifest Array is null.");
    chk::count(c, chk::kMarkNewClientChunks);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {LOAD_SERVER_MANIFEST_OPERATION}); rc != 0) return rc;
    const std::uint32_t count = c->ChunkManifestRecordCount;
    // q lives outside the loop so that each search resumes at the record matched last instead of
    // starting again from 0.
    std::uint32_t q = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        while (q < count && !chk::same_hash(c->pChunkManifestBuffer[q].ChunkHash, pArray[k].Hash.Hash)) ++q;
        // Reaching the end means the hash is absent or lies before the current position; either
        // way the two lists disagree. This test also keeps the access below inside the published
        // records.
        if (q == count) {
            chk::HashText h(pArray[k].Hash.Hash);
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY, "Unable to find chunk %u (%s) in buffer.", k,
                     h.text);
        }
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[q];
        // An equal hash is not enough: the sizes must agree too before the record is flagged.
        if (pArray[k].ChunkUserDataSize != rec.UncompressedSize)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) size : %u mismatch with External chunk (%u) size : %u.", q,
                     static_cast<unsigned>(rec.UncompressedSize), k, static_cast<unsigned>(pArray[k].ChunkUserDataSize));
        rec.IsNewChunkData = true;
    }
    c->UnmatchedChunkCount = n;
    chk::set_state(c, MARK_NEW_CLIENT_CHUNKS_OPERATION);
    chk::add_time(c, chk::kMarkNewClientChunks, timer.micros());
    return 0;
}

// Copies hash and size of all records, or only of the flagged ones, packed from index 0 of pArray.
// *pNumReturned is written only on success, and entries past that count are left untouched.
std::int32_t osCltChk_PopulateClientSectionManifestBuffer(OSCLTCHK_sChunkingContextType* c, std::uint32_t capacity,
                                                          OSCLT_sChunkManifestType* pArray,
                                                          std::uint32_t* pNumReturned, bool newChunksOnly) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pArray == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The ChunkManifestArray buffer is null.");
    if (pNumReturned == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pNumReturnedChunkManifests is null.");
    chk::count(c, chk::kPopulateClientSectionManifestBuffer);
    chk::Timer timer;
    // Accepted after a server manifest load or once new chunks are marked. The state is not
    // changed, so the call can be repeated.
    if (auto rc = chk::require_state(c, kSrc, __func__, {LOAD_SERVER_MANIFEST_OPERATION, MARK_NEW_CHUNKS_OPERATION});
        rc != 0)
        return rc;
    const std::uint32_t n = c->ChunkManifestRecordCount;
    // Capacity is measured against all records even when newChunksOnly is set: with 5 records of
    // which 2 are new, an array of 3 is refused. This is also what makes the unchecked writes to
    // pArray[j] below stay in range, since j never exceeds k.
    if (capacity < n)
        CHK_FAIL(log, OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION,
                 "chunkManifestArraySize (%u) less than number of Chunk Manifest Records (%u).", capacity, n);
    std::uint32_t j = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (newChunksOnly && !rec.IsNewChunkData) continue;
        pArray[j].ChunkUserDataSize = rec.UncompressedSize;
        std::memcpy(pArray[j].Hash.Hash, rec.ChunkHash, OSCLT_SHA1_HASH_LENGTH);
        ++j;
    }
    *pNumReturned = j;
    chk::add_time(c, chk::kPopulateClientSectionManifestBuffer, timer.micros());
    return 0;
}

// Pairs the flagged records with pArray one to one and in order, and turns each data pointer into
// an offset from the start of pDataBuffer. No chunk bytes are copied, so the caller's buffer must
// stay valid for as long as the context reads through it. The state stays at
// MARK_NEW_CHUNKS_OPERATION.
std::int32_t osCltChk_LoadClientSectionChunkData(OSCLTCHK_sChunkingContextType* c, std::uint32_t n,
                                                 const OSCLT_sChunkType* pArray,
                                                 const OSCMN_sBufferType* pDataBuffer) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (n > 0 && pArray == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pUnmatchedChunkArray is null.");
    if (n > 0 && (pDataBuffer == nullptr || pDataBuffer->pBufferLocation == nullptr))
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pUnmatchedChunkDataBuffer is null.");
    chk::count(c, chk::kLoadClientSectionChunkData);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {MARK_NEW_CHUNKS_OPERATION}); rc != 0) return rc;
    const std::uint32_t count = c->ChunkManifestRecordCount;
    if (n > count)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "unmatchedChunkArraySize is %u but ChunkManifestRecordCount is only %u.",
                 n, count);
    // Addresses are compared as integers because a chunk pointer may lie outside the buffer, and
    // ordering unrelated pointers gives no dependable result. With n of 0 the descriptor may be
    // null, so it is not read.
    const std::uintptr_t bufStart = n > 0 ? reinterpret_cast<std::uintptr_t>(pDataBuffer->pBufferLocation) : 0;
    const std::uintptr_t bufEnd = n > 0 ? bufStart + pDataBuffer->BufferSize : 0;
    std::uint32_t j = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[i];
        if (!rec.IsNewChunkData) continue;
        // There are more flagged records than entries. The test must come before pArray[j] is
        // read; with n of 0 the first flagged record ends up here.
        if (j == n)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Ran off the end of the unmatched Chunk Array, j is %u and unmatchedChunkArraySize is %u.", j, n);
        const OSCLT_sChunkType& in = pArray[j];
        if (!chk::same_hash(in.ChunkManifest.Hash.Hash, rec.ChunkHash))
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) hash code mismatch with External chunk (%u).", i, j);
        if (in.ChunkData.ChunkDataSize != rec.UncompressedSize)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) size : %u mismatch with External chunk (%u) size : %u.", i,
                     static_cast<unsigned>(rec.UncompressedSize), j, static_cast<unsigned>(in.ChunkData.ChunkDataSize));
        if (in.ChunkData.CompressionAlgorithm != OSCLTCHK_NO_COMPRESSION)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_COMPRESSION_ALGORITHM,
                     "Compression algorithm validation failed for chunk : %u. Expecting : %u (NO_COMPRESSION), got : %u.",
                     i, 0u, static_cast<unsigned>(in.ChunkData.CompressionAlgorithm));
        const std::uintptr_t dStart = reinterpret_cast<std::uintptr_t>(in.ChunkData.pChunkData);
        if (in.ChunkData.pChunkData == nullptr || dStart < bufStart)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY,
                     "Chunk data start %lx comes before chunk buffer start at %lx.", static_cast<unsigned long>(dStart),
                     static_cast<unsigned long>(bufStart));
        // Data may end exactly at the buffer's end. For a buffer at 0x1000 of 0x100 bytes, a chunk
        // at 0x10C0 of 0x40 bytes ends at 0x1100 and passes, and its offset becomes 0xC0.
        if (dStart + in.ChunkData.ChunkDataSize > bufEnd)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY,
                     "Chunk data end %lx comes after chunk buffer end at %lx.",
                     static_cast<unsigned long>(dStart + in.ChunkData.ChunkDataSize),
                     static_cast<unsigned long>(bufEnd));
        rec.ChunkOffset = static_cast<std::uint32_t>(dStart - bufStart);
        rec.CompressionAlogrithm = OSCLTCHK_NO_COMPRESSION;
        // Only uncompressed data is accepted, so the stored size equals the uncompressed size
        // checked above.
        rec.CompressedSize = in.ChunkData.ChunkDataSize;
        ++j;
    }
    // Leftover entries have no flagged record to belong to, so the marks and the caller's list
    // disagree.
    if (j != n)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Did not use all of the unmatched Chunk Array, j is %u and unmatchedChunkArraySize is %u.", j, n);
    // Only the descriptor is copied, and only after every chunk has passed. With no chunks it is
    // cleared, so the context does not keep pointing at an earlier buffer.
    if (j > 0)
        c->ByteStreamBuffer = *pDataBuffer;
    else
        c->ByteStreamBuffer = OSCMN_sBufferType{0, nullptr};
    chk::add_time(c, chk::kLoadClientSectionChunkData, timer.micros());
    return 0;
}

// Parses the server's buffer, in which each flagged record has a fixed-size header directly
// followed by its payload, in manifest order. The bytes stay in place and the records receive
// offsets into the buffer, so it must outlive their use. The walk is driven by IsNewChunkData;
// numUnmatched is checked against the record count and decides whether the buffer is kept.
std::int32_t osCltChk_LoadServerSectionChunkData(OSCLTCHK_sChunkingContextType* c, std::uint32_t numUnmatched,
                                                 const OSCMN_sBufferType* pBuffer, std::uint32_t usableSize) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    // A null location is allowed when the size is 0, which is the case of no new chunks.
    if (pBuffer == nullptr || (pBuffer->pBufferLocation == nullptr && pBuffer->BufferSize != 0))
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pTransportChunkDataBuffer is null.");
    chk::count(c, chk::kLoadServerSectionChunkData);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {POPULATE_UNMATCHED_MANIFEST_BUFFER_OPERATION}); rc != 0)
        return rc;
    const std::uint32_t count = c->ChunkManifestRecordCount;
    if (count < numUnmatched)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "numUnmatchedSectionChunks is %u but ChunkManifestRecordCount is only %u.",
                 numUnmatched, count);
    const std::uint32_t size = pBuffer->BufferSize;
    const std::uint8_t* data = pBuffer->pBufferLocation;
    // The position is 64 bits wide so that adding a header and a payload length cannot wrap before
    // the comparison with the 32-bit size.
    std::uint64_t p = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[i];
        if (!rec.IsNewChunkData) continue;
        // The whole header must fit before any of its fields are read; the payload is checked
        // separately once its length is known.
        if (p + OSCLTCHK_CHUNK_RECORD_SIZE > size)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "Transport data buffer overrun detected, at chunk : %u. Transport buffer size : %u, current record "
                     "spans till : %u",
                     i, size, static_cast<unsigned>(p + OSCLTCHK_CHUNK_RECORD_SIZE));
        const std::uint8_t* h = data + p;
        if (!chk::same_hash(h, rec.ChunkHash))
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) hash code mismatch with External chunk.", i);
        // The algorithm byte sits after the hash and the two-byte length.
        const std::uint8_t algorithm = h[OSCLT_SHA1_HASH_LENGTH + 2];
        if (algorithm != OSCLTCHK_NO_COMPRESSION)
            CHK_FAIL(log, OSCLT_CLTERR_INVALID_COMPRESSION_ALGORITHM,
                     "Compression algorithm validation failed for chunk : %u. Expecting : %u (NO_COMPRESSION), got : %u.",
                     i, 0u, static_cast<unsigned>(algorithm));
        const std::uint16_t length = chk::get_be16(h + OSCLT_SHA1_HASH_LENGTH);
        if (length != rec.UncompressedSize)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY,
                     "Internal chunk (%u) size : %u mismatch with External chunk size : %u.", i,
                     static_cast<unsigned>(rec.UncompressedSize), static_cast<unsigned>(length));
        if (p + OSCLTCHK_CHUNK_RECORD_SIZE + length > size)
            CHK_FAIL(log, OSCLT_ERR_PIPELINE_CHUNK_DATA_PAYLOAD_INCONSISTENCY,
                     "Transport data buffer overrun detected, at chunk : %u. Transport buffer size : %u, data spans till : "
                     "%u",
                     i, size, static_cast<unsigned>(p + OSCLTCHK_CHUNK_RECORD_SIZE + length));
        rec.CompressedSize = length;
        // Replaces the section offset that the manifest load stored: for flagged records
        // ChunkOffset now counts from the start of this buffer. With a header of R bytes and
        // payloads of 100 and 50, the offsets are R and 2R + 100, and p ends at 2R + 150.
        rec.ChunkOffset = static_cast<std::uint32_t>(p + OSCLTCHK_CHUNK_RECORD_SIZE);
        rec.CompressionAlogrithm = OSCLTCHK_NO_COMPRESSION;
        p += OSCLTCHK_CHUNK_RECORD_SIZE + length;
    }
    // The records must use up the buffer exactly; trailing bytes mean that more was sent than was
    // flagged.
    if (p != size)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Did not use all of input buffer, unmatchedChunkBufferOffset is %u, input buffer size is %u.",
                 static_cast<unsigned>(p), size);
    // p equals size at this point, so this requires the stated usable size to cover at least the
    // bytes just parsed.
    if (usableSize < p)
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                 "Internal chunk data buffer can't hold section uncompressed data. actualChunkDataBufferSize (%u) < "
                 "pTransportChunkDataBuffer->BufferSize %u.",
                 usableSize, size);
    // The context records usableSize, not the number of bytes received: 150 received bytes in a
    // 4096-byte buffer are stored as 4096.
    if (numUnmatched != 0)
        c->ByteStreamBuffer = OSCMN_sBufferType{usableSize, pBuffer->pBufferLocation};
    else
        c->ByteStreamBuffer = OSCMN_sBufferType{0, nullptr};
    chk::set_state(c, LOAD_SERVER_CHUNK_DATA_OPERATION);
    chk::add_time(c, chk::kLoadServerSectionChunkData, timer.micros());
    return 0;
}

// Hands out the flagged chunks with their data. With pOut the payloads are packed one after
// another into the caller's buffer; without it the entries point straight into ByteStreamBuffer
// and are valid only as long as that memory is. On failure *pNumReturned and pOut->BufferSize keep
// their values, though some entries may already be written.
std::int32_t osCltChk_PopulateClientSectionChunkDataBuffer(OSCLTCHK_sChunkingContextType* c, std::uint32_t capacity,
                                                           OSCLT_sChunkType* pArray, OSCMN_sBufferType* pOut,
                                                           std::uint32_t* pNumReturned) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pArray == nullptr && capacity > 0) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkArray is null.");
    if (pNumReturned == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pNumReturnedChunks is null.");
    chk::count(c, chk::kPopulateClientSectionChunkData);
    chk::Timer timer;
    if (auto rc = chk::require_state(c, kSrc, __func__, {LOAD_SERVER_CHUNK_DATA_OPERATION}); rc != 0) return rc;
    std::uint32_t j = 0;
    std::uint64_t used = 0;
    for (std::uint32_t k = 0; k < c->ChunkManifestRecordCount; ++k) {
        const OSCLTCHK_sChunkMetadataRecordType& rec = c->pChunkManifestBuffer[k];
        if (!rec.IsNewChunkData) continue;
        // A flagged record with size 0 has no data to hand out, so it is reported instead of being
        // returned as an empty chunk.
        if (rec.CompressedSize == 0) {
            chk::HashText h(rec.ChunkHash);
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "The chunk size is 0 for chunk %u (%s). UncompressedSize=%u, CompressedSize=%u", k, h.text,
                     static_cast<unsigned>(rec.UncompressedSize), static_cast<unsigned>(rec.CompressedSize));
        }
        // Checked per flagged record, so unlike the manifest copy an array that holds just the new
        // chunks is large enough.
        if (j == capacity)
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                     "About to run off the end of the chunk array, *pNumReturnedChunks is %u, chunkArraySize is %u.", j,
                     capacity);
        OSCLT_sChunkType& out = pArray[j];
        out.ChunkManifest.ChunkUserDataSize = rec.UncompressedSize;
        std::memcpy(out.ChunkManifest.Hash.Hash, rec.ChunkHash, OSCLT_SHA1_HASH_LENGTH);
        out.ChunkData.CompressionAlgorithm = rec.CompressionAlogrithm;
        out.ChunkData.ChunkDataSize = rec.CompressedSize;
        // ChunkOffset is relative to ByteStreamBuffer here because the chunk data load has
        // rewritten it for flagged records.
        const std::uint8_t* src = c->ByteStreamBuffer.pBufferLocation + rec.ChunkOffset;
        if (pOut != nullptr) {
            // pOut->BufferSize is still the capacity during the loop, which is why it may be
            // overwritten only after the last chunk.
            if (used + rec.CompressedSize > pOut->BufferSize)
                CHK_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_BUFFER_SPACE,
                         "Data buffer overrun detected, at chunk : %u. Buffer size : %u, data spans till : %d", k,
                         pOut->BufferSize, static_cast<int>(used + rec.CompressedSize));
            std::memcpy(pOut->pBufferLocation + used, src, rec.CompressedSize);
            out.ChunkData.pChunkData = pOut->pBufferLocation + used;
        } else {
            // The cast removes only the const that src added; the buffer descriptor itself holds a
            // writable pointer.
            out.ChunkData.pChunkData = const_cast<std::uint8_t*>(src);
        }
        used += rec.CompressedSize;
        ++j;
    }
    *pNumReturned = j;
    // BufferSize goes in as capacity and comes out as bytes used: chunks of 100 and 50 in a
    // 4096-byte buffer leave 150. A caller that reuses the descriptor has to restore the capacity
    // first.
    if (pOut != nullptr) pOut->BufferSize = static_cast<std::uint32_t>(used);
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "*pNumReturnedChunks: %u", j);
    OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "chunkDataBufBytesUsed: %u", static_cast<unsigned>(used));
    chk::add_time(c, chk::kPopulateClientSectionChunkData, timer.micros());
    return 0;
}

// Finds the next record with the given hash at or after *pSearchPos, which lets a caller step
// through repeated chunks. With hash A at records 0 and 2 of three, calls from position 0 find
// record 0, then record 2, then nothing, leaving the position at 1, 3 and 3. A miss still returns
// 0, so callers must test *pFoundIt; the returned offset is not written then. No operation state
// is required.
std::int32_t osCltChk_GetChunkOffsetGivenChunkHash(OSCLTCHK_sChunkingContextType* c, const OSCLT_sSHA1HashType* pHash,
                                                   std::uint32_t* pSearchPos, bool* pFoundIt,
                                                   std::uint32_t* pReturnedChunkOffset) {
    if (c == nullptr) CHK_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given pChunkingContext is null.");
    const auto* log = &c->LogContext;
    if (pHash == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pHash is null.");
    if (pSearchPos == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pSearchPos is null.");
    if (pFoundIt == nullptr) CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pFoundIt is null.");
    if (pReturnedChunkOffset == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The given pReturnedChunkOffset is null.");
    chk::count(c, chk::kGetChunkOffsetGivenChunkHash);
    chk::Timer timer;
    *pFoundIt = false;
    const std::uint32_t n = c->ChunkManifestRecordCount;
    std::uint32_t k = *pSearchPos;
    for (; k < n; ++k) {
        if (chk::same_hash(c->pChunkManifestBuffer[k].ChunkHash, pHash->Hash)) {
            *pFoundIt = true;
            *pReturnedChunkOffset = c->pChunkManifestBuffer[k].ChunkOffset;
            *pSearchPos = k + 1;
            break;
        }
    }
    // A miss uses up the cursor, so later lookups with it also miss until the caller resets it.
    // The comparison keeps a position already beyond the end from being moved back.
    if (!*pFoundIt && *pSearchPos < n) *pSearchPos = n;
    chk::add_time(c, chk::kGetChunkOffsetGivenChunkHash, timer.micros());
    return 0;
}
