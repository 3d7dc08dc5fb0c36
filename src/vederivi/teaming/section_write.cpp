// Section writes on a team. Every section is one transaction: the match chooses its
// DataSegmentDuplication + 1 winners (by a bid, the last winners, or the holders of the
// data just before a clone), sends them the manifest and learns which chunks each lacks;
// the store sends each winner only the chunks it lacks. Every other member gets a skip
// of the same transaction in both phases, so all members' section sequences stay in step.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bid_private.hpp"
#include "section_write_private.hpp"
#include "vederivi/osclt_datapath.h"

namespace {
constexpr const char* kSrc = "section_write.cpp";
using namespace osclt_team;
using namespace osclt_team_write;
using DataCtx = OSCLTTEAM_sClientTeamingDataContextType;
using Chunking = OSCLTCHK_sChunkingContextType;

constexpr std::uint32_t kManifestRecordSize = 22;  // SHA-1, then the size as big-endian uint16

// Input and output slots for one member's bid call. The pointers lead into arrays that
// choose_winners owns, so they stay valid only until its fan-out has been joined. The worker sets
// ErrorCode on each path that gets past its null check.
struct BidSectionThreadArg {
    DataCtx* pTeamingDataContext;
    Chunking* pChunkingTransactionContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    std::uint8_t manifestDataVersion;
    // Filled in by the worker and added to the shared statistics by the calling thread after the
    // join, so that workers never write the statistics themselves.
    std::uint64_t totalPopulateManifestBufferTime;
    OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatistics;
    std::uint8_t* pResponseSectionTransactionId;
    std::uint32_t* pNumMatchedKeyChunks;
    std::uint8_t* pManifestDataVersion;
    OSCMN_sBufferType MatchedChunkManifestPayload;
    std::int32_t ErrorCode;
};

// One winner's match call. The manifest payload is shared by all the winners' workers and must not
// change while they run; the other pointers lead to this member's own elements in Answers.
struct MatchSectionThreadArg {
    DataCtx* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    std::uint32_t numSectionChunks;
    std::uint8_t manifestDataVersion;
    const OSCMN_sBufferType* pSectionManifestPayload;
    std::uint8_t* pResponseSectionTransactionId;
    std::uint32_t* pNumUnmatchedChunks;
    std::uint8_t* pManifestDataVersion;
    // Despite its prefix this is a buffer descriptor held by value. It goes in describing the
    // member's whole transport buffer, and after the call match_team takes the answer's place and
    // length from it.
    OSCMN_sBufferType pUnmatchedChunkManifestPayload;
    std::int32_t ErrorCode;
};

struct StoreSectionThreadArg {
    DataCtx* pTeamingDataContext;
    Chunking* pChunkingTransactionContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    std::uint32_t numSectionChunks;
    // The section-wide total that the match built up from its newly marked counts. It is an upper
    // bound for what this one winner lacks, not the number of chunks to send to it.
    std::uint32_t numUnmatchedChunksInSection;
    std::uint8_t chunkDataVersion;
    bool allChunksProvided;
    // The winner's rank among the winners, counted in ascending member index. With winners 2 and
    // 5, member 2 has rank 0 and member 5 rank 1. The rank picks both the flag row and the chunk
    // data buffer.
    std::uint64_t dataSegmentDuplicationIndex;
    std::uint64_t totalPopulateChunkBufferTime;
    std::uint8_t* pResponseSectionTransactionId;
    std::uint8_t* pNumberOfSectionsStored;
    std::uint8_t* pLastCompletedSectionTransactionId;
    std::int32_t ErrorCode;
};

// The skips run the read side's skip-section worker.
using SkipSectionThreadArg = OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg;

// What each member answered in one operation.
struct Answers {
    // All these arrays are indexed by team member, not by winner rank. Winners and skipped members
    // share them, because a member gets only one of the two calls in a phase and so no element has
    // two writers.
    std::uint8_t responseId[kMembers]{};
    std::uint8_t manifestVersion[kMembers]{};
    std::uint8_t sectionsStored[kMembers]{};
    std::uint8_t lastCompleted[kMembers]{};
    // Its meaning depends on the operation: matched key chunks after a bid, unmatched chunks after
    // a match. Stores and skips leave it alone.
    std::uint32_t count[kMembers]{};
};


// The flag row of one winner of a transaction. Rows live in the same slot as the
// transaction's winners (id & 3): with a modulus of 3, ids 255 and 0 would share one.
bool* flag_row(DataCtx* ctx, std::uint8_t transactionId, std::uint64_t duplicationIndex) {
    // The mask maps ids 0 to 3 onto slots 0 to 3 and keeps going evenly over the wrap of the 8-bit
    // id: 255 gives slot 3 and the next id, 0, gives slot 0.
    bool* slot = ctx->pUnmatchedChunkFlagArray[transactionId & 3];
    // A slot is one flat array with a row of MaximumSectionChunks flags per winner. With 1000
    // chunks at most, the winner of rank 1 starts at element 1000. An unallocated slot gives a
    // null row, which callers must allow for.
    return slot == nullptr ? nullptr : slot + duplicationIndex * ctx->MaximumSectionChunks;
}

// At extended debug, one line per record of a chunk data buffer: SHA-1, big-endian
// (compressed) size, algorithm, then the data.
void log_chunk_records(const OSCLTTBL_sLogContextType* log, const std::uint8_t* buffer, std::uint32_t bytes) {
    // Tested once up front so that a normal run doesn't pay for walking the records and formatting
    // the hashes.
    if (!OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG)) return;
    std::uint32_t at = 0, total = 0;
    // The loop goes on only while a full 23-byte record header fits in the filled part, so an
    // empty buffer logs nothing and a shorter tail is left out.
    for (std::uint32_t c = 0; at + 23 <= bytes; ++c) {
        const std::uint8_t* r = buffer + at;
        char hex[41];
        // Each call writes two digits and a terminator that the next call overwrites. The last
        // terminator lands in hex[40], which is why the array has 41 elements.
        for (int b = 0; b < 20; ++b) std::snprintf(hex + 2 * b, 3, "%02X", r[b]);
        const std::uint32_t size = static_cast<std::uint32_t>(r[20]) << 8 | r[21];
        total += size;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG,
                    "Chunk = %u, Hash = %s, CompressedSize = [%02x %02x = %u], Algo = %u, TotalCompressedSize = %u", c, hex,
                    r[20], r[21], size, static_cast<unsigned>(r[22]), total);
        // The stride is 20 hash bytes, 2 size bytes, 1 algorithm byte and the data. Size bytes 01
        // 2C mean 300, so the next record starts 323 bytes further on.
        at += 23 + size;
    }
}

// Worker for one member's bid: it builds the key hash manifest in that member's own transport
// buffer, sends it, and leaves the matched count and space statistics where choose_winners can
// read them after the join. The buffer serves for the request and then for the answer.
void* bid_section_thread(void* p) {
    auto* arg = static_cast<BidSectionThreadArg*>(p);
    // A null argument ends the worker at once with nothing recorded, which lets the spawner be
    // handed the full kMembers range even when only some members take part.
    if (arg == nullptr) return nullptr;
    DataCtx* ctx = arg->pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCMN_sBufferType& entry = ctx->TransportManifestBuffers[arg->teamMemberIndex];
    // The populate works on a copy of the descriptor. The context's entry must keep its full size
    // and start, because both are used again for this call and for later sections.
    OSCMN_sBufferType manifest = entry;
    std::uint32_t bytes = 0, records = 0;
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    std::int32_t rc = osCltChk_PopulateServerSectionManifestBuffer(
        arg->pChunkingTransactionContext, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_BID,
        ctx->KeyHashPolicy.SparseIndexSparseness, ctx->KeyHashPolicy.NumberOfKeyHashBytes, &manifest, &bytes, &records);
    // Read before the status is tested, so a failed populate still has its time counted.
    arg->totalPopulateManifestBufferTime = stop_micros(&span);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to populate the manifest buffer. Error : %d.", rc);
        arg->ErrorCode = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        return nullptr;
    }
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    // The request descriptor carries only the bytes filled in, while the buffer's full size goes
    // separately as the room for the answer.
    const OSCMN_sBufferType request{bytes, entry.pBufferLocation};
    rc = osCltTrnData_TeamedObjectBidSection(slot(ctx, arg->teamMemberIndex), &credentials,
                                             arg->sectionTransactionId, arg->sectionOffsetBytes, arg->sectionSizeBytes,
                                             records, ctx->KeyHashPolicy.NumberOfKeyHashBytes, arg->manifestDataVersion,
                                             &request, entry.BufferSize, arg->pBidSpaceStatistics,
                                             arg->pResponseSectionTransactionId, arg->pNumMatchedKeyChunks,
                                             arg->pManifestDataVersion, &arg->MatchedChunkManifestPayload);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to Bid Section for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(log, rc);
    }
    // A transport status is passed on as it came, whereas a failed populate above was turned into
    // an internal error.
    arg->ErrorCode = rc;
    return nullptr;
}

// Worker for one winner's match. It only does the exchange: the checks on the answer and the
// marking of chunks are left to match_team after the join, so that the chunking context is updated
// by one thread, member by member.
void* match_section_thread(void* p) {
    auto* arg = static_cast<MatchSectionThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    DataCtx* ctx = arg->pTeamingDataContext;
    OSCMN_sBufferType& entry = ctx->TransportManifestBuffers[arg->teamMemberIndex];
    // Each winner gets its own copy of the manifest; its answer replaces it there.
    std::memcpy(entry.pBufferLocation, arg->pSectionManifestPayload->pBufferLocation,
                arg->pSectionManifestPayload->BufferSize);
    // The length is that of the manifest just copied; entry.BufferSize in the call below is the
    // larger figure, the capacity that the answer may use.
    const OSCMN_sBufferType request{arg->pSectionManifestPayload->BufferSize, entry.pBufferLocation};
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const std::int32_t rc = osCltTrnData_ObjectMatchSection(
        slot(ctx, arg->teamMemberIndex), &credentials, arg->sectionTransactionId, arg->sectionOffsetBytes,
        arg->sectionSizeBytes, arg->numSectionChunks, arg->manifestDataVersion, &request, entry.BufferSize,
        arg->pResponseSectionTransactionId, arg->pNumUnmatchedChunks, arg->pManifestDataVersion,
        &arg->pUnmatchedChunkManifestPayload);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Match Section for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(&ctx->LogContext, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

// Worker for one winner's store. It counts the chunks flagged for this winner, lays out just those
// records in the buffer of its rank, checks that the number laid out agrees, and sends them. Each
// failure before the send leaves the member without a request from this worker.
void* store_section_thread(void* p) {
    auto* arg = static_cast<StoreSectionThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    DataCtx* ctx = arg->pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // This row was filled by match_team for the same transaction id and the same rank. If the
    // store ranked the winners in another order, a member would be sent the chunks that a
    // different member lacks.
    const bool* flags = flag_row(ctx, arg->sectionTransactionId, arg->dataSegmentDuplicationIndex);
    std::uint32_t flagged = 0;
    // Each flag adds 0 or 1. The second bound keeps the count inside this winner's row, as the
    // next winner's flags follow directly after it.
    if (arg->numSectionChunks > 0 && flags != nullptr)
        for (std::uint32_t c = 0; c < arg->numSectionChunks && c < ctx->MaximumSectionChunks; ++c) flagged += flags[c];
    // No winner can lack more chunks than the section total. With a total of 4, a winner with 3
    // flags passes; one with 5 means that the row and the total don't belong together, so nothing
    // is sent.
    if (flagged > arg->numUnmatchedChunksInSection) {
        TEAM_LOG_ERROR(log, "%u : Unexpected numUnmatchedChunksInMemeber %u value, numUnmatchedChunksInSection %u.",
                       static_cast<unsigned>(arg->teamMemberIndex), flagged, arg->numUnmatchedChunksInSection);
        arg->ErrorCode = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        return nullptr;
    }
    // Chunk data buffers are picked by winner rank, unlike the manifest buffers, which are picked
    // by member index. Two workers never share one because match and store both give each winner
    // its own rank.
    OSCMN_sBufferType& entry = ctx->TransportChunkDataBuffer[arg->dataSegmentDuplicationIndex];
    OSCMN_sBufferType chunkData = entry;
    std::uint32_t bytes = 0, records = 0;
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    // The flags and their count narrow the populate to this winner's chunks. The single-member
    // path passes 0 and null here instead, to get all the new chunks.
    std::int32_t rc = osCltChk_PopulateServerSectionChunkDataBuffer(arg->pChunkingTransactionContext, &chunkData, &bytes,
                                                                   &records, flagged, flags);
    arg->totalPopulateChunkBufferTime = stop_micros(&span);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to populate the chunk buffer. Error : %d.", rc);
        arg->ErrorCode = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        return nullptr;
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                "SectionTransactionId = %u, SectionOffsetBytes = %lu, SectionSizeBytes = %u, newChunkDataCount = %u, "
                "bytesAdded=%u",
                static_cast<unsigned>(arg->sectionTransactionId), arg->sectionOffsetBytes, arg->sectionSizeBytes,
                records, bytes);
    log_chunk_records(log, entry.pBufferLocation, bytes);
    // The record count goes into the request beside the payload, so a populate that laid out more
    // or fewer records than were flagged stops here, before the transport is used.
    if (records != flagged) {
        TEAM_LOG_ERROR(log, "%u : Inconsistency populating the chunk buffer, newChunkDataCount != unmatchedChunkCount, %u, %u.",
                       static_cast<unsigned>(arg->teamMemberIndex), records, flagged);
        arg->ErrorCode = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        return nullptr;
    }
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const OSCMN_sBufferType payload{bytes, entry.pBufferLocation};
    // The record count is passed twice, as the number of chunks this member lacks and as the
    // number supplied. The two were just found equal. The section total would be wrong here, since
    // this winner may lack fewer chunks than all the winners together.
    rc = osCltTrnData_ObjectStoreSection(slot(ctx, arg->teamMemberIndex), &credentials, arg->sectionTransactionId,
                                         arg->sectionOffsetBytes, arg->sectionSizeBytes, arg->numSectionChunks, records,
                                         records, arg->chunkDataVersion, arg->allChunksProvided, &payload,
                                         entry.BufferSize, arg->pResponseSectionTransactionId,
                                         arg->pNumberOfSectionsStored, arg->pLastCompletedSectionTransactionId);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to Object Store Section for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(log, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

// Arms a skip for every member with a transport outside the winners.
void arm_skips(FanOut<SkipSectionThreadArg>& fan, DataCtx* ctx, std::uint64_t members, std::uint64_t winners,
               const OSCMN_sCredentialsType* credentials, std::uint8_t id, std::uint64_t offset, std::uint32_t size,
               bool last, Answers& answers) {
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // Together with the winners' loops this gives each member with a transport exactly one
        // call per phase. With members 0 to 3 and winners 0 and 2, members 1 and 3 are skipped.
        if (!in_set(members, i) || in_set(winners, i)) continue;
        auto& a = fan.arm(i);
        a.pTeamingDataContext = ctx;
        a.teamMemberIndex = static_cast<std::uint8_t>(i);
        a.pClientCredentials = credentials;
        a.sectionTransactionId = id;
        a.sectionOffsetBytes = offset;
        a.sectionSizeBytes = size;
        a.isLastTransactionPhase = last;
        // Skips answer into the same arrays as the winners, which lets the caller check the
        // transaction ids of both groups in one loop.
        a.pResponseSectionTransactionId = &answers.responseId[i];
        a.pNumberOfSectionsStored = &answers.sectionsStored[i];
        a.pLastCompletedSectionTransactionId = &answers.lastCompleted[i];
    }
}

// Starts the winners' workers without waiting, runs the skips to their end, then joins
// the winners. Returns the first non-zero status.
template <class Arg>
std::int32_t run_two_groups(DataCtx* ctx, FanOut<Arg>& winners, OSCLTTHREAD_FUNCTION winnerWorker,
                            FanOut<SkipSectionThreadArg>& skips, const char* spawnLine, const char* joinLine,
                            const char* cleanupJoinLine) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCLTTHREAD_sSpawnerJoinerContextType* joiner = nullptr;
    // The spawner returns while the workers are still running. From here until the join they hold
    // pointers into the caller's fan-outs and Answers, so those must not be released.
    std::int32_t rc = osCltThr_Spawner(log, winnerWorker, kMembers, 0, winners.voidArgs, winners.errorCodes,
                                       ctx->pSpawnerJoinerTransportErrors, &joiner);
    // Nothing is joined and no skip is sent when the spawn itself fails; the callers give up on
    // the transaction's phase at this point.
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, spawnLine, rc);
        return TEAM_FAIL(log, rc);
    }
    const std::int32_t skipped = skips.run(log, osCltTeamDataPrv_TeamedObjectSkipSectionThread, ctx->pSpawnerJoinerTransportErrors);
    // The join must come before the skip status is looked at. Returning early on a failed skip
    // would free the argument and answer arrays while the winners' workers still write to them.
    rc = osCltThr_Joiner(log, &joiner);
    // A skip failure takes precedence. If both groups fail, the winners' status is only logged and
    // the caller gets the skips' status.
    if (skipped != OSCLT_ERR_SUCCESS) {
        if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log, cleanupJoinLine, rc);
        return TEAM_FAIL(log, skipped);
    }
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, joinLine, rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Writes the section's lines to the hash collection file and, at extended debug, logs
// each manifest record.
std::int32_t walk_manifest(DataCtx* ctx, const OSCMN_sBufferType& manifest, std::uint32_t chunks,
                           std::uint64_t sectionOffset) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const bool dump = OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    // With neither output wanted the manifest isn't read at all, which is the usual case on the
    // write path when no hash file is open.
    if (!dump && !ctx->IsHashFileOpen) return OSCLT_ERR_SUCCESS;
    std::uint32_t total = 0;  // running sum of the chunk sizes, kept in 32 bits
    for (std::uint32_t c = 0; c < chunks; ++c) {
        // Records have a fixed size, so record 3 starts at byte 66. The index is widened first so
        // that the product is not computed in 32 bits.
        const std::uint8_t* r = manifest.pBufferLocation + std::size_t{c} * kManifestRecordSize;
        char hex[41];
        for (int b = 0; b < 20; ++b) std::snprintf(hex + 2 * b, 3, "%02X", r[b]);
        const std::uint32_t size = static_cast<std::uint32_t>(r[20]) << 8 | r[21];
        // Taken before this chunk's size is added, so it is the chunk's start. For a section at
        // 1000000 with chunks of 4096 and 8192 bytes, the lines give 1000000 and 1004096, and the
        // sum ends at 12288.
        const std::uint64_t chunkOffset = sectionOffset + total;
        total += size;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, "Chunk = %u, Hash = %s, Size = [%02x %02x = %u], TotalSize = %u",
                    c, hex, r[20], r[21], size, total);
        if (!ctx->IsHashFileOpen) continue;
        char line[96];
        // The line always fits: at most 20 characters of offset, 5 of size, 40 of hash, two
        // commas, a newline and the terminator make 69 of the 96 bytes. So n is the true length
        // and not a truncated one.
        const int n = std::snprintf(line, sizeof line, "%ld,%d,%s\n", static_cast<long>(chunkOffset),
                                    static_cast<int>(size), hex);
        // A write that takes only part of the line counts as a failure too. Lines written for
        // earlier chunks stay in the file.
        if (write(ctx->HashFileFD, line, static_cast<std::size_t>(n)) != n) {
            // Saved first, because the logging call could change errno before it is formatted.
            const int e = errno;
            TEAM_LOG_ERROR(log, "Failed to write the hash buffer. Error : %s (%d).", std::strerror(e), e);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// Plain additions without a lock: it is called only from the thread that runs the match or store,
// never from the workers.
void add(std::uint64_t& count, std::uint64_t& total, std::uint64_t micros) {
    ++count;
    total += micros;
}

// Chooses the section's winners and keeps them in the transaction's slot.
std::int32_t choose_winners(DataCtx* ctx, const OSCMN_sCredentialsType* credentials, Chunking* chunking,
                            std::uint8_t id, std::uint64_t offset, std::uint32_t size,
                            OSCLTBIDPRV_sPreviousOperationDetails* previous, OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    // There are three ways to the winners, tried in this order: the holders of the data before a
    // clone, a bid among all members, and the winners of the last bid. A clone lookup that doesn't
    // fit is not an error; it falls through to the other two, with the bid flag deciding between
    // them.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // One element per possible member, zeroed, so members that don't bid read as zero. The
    // non-throwing form lets a failed allocation be reported under its own error code.
    std::unique_ptr<OSCMNI_sBidSpaceStatisticsType[]> space(new (std::nothrow) OSCMNI_sBidSpaceStatisticsType[kMembers]());
    if (space == nullptr) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    bool bid = false, afterClone = false;
    std::int32_t rc = osCltBid_IsBidNeeded(ctx->pClientBidContext, offset, size, previous, &bid, &afterClone);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to find out IsBidNeeded.");
        return TEAM_FAIL(log, rc);
    }
    std::uint64_t winners = 0;
    bool routed = false;
    if (afterClone) {
        OSCLT_sTeamedObjectRegionType region{};
        bool partial = false;
        std::uint64_t micros = 0;
        const OSCMN_sKeyType blank{};
        // The byte just before the section tells where the cloned data lives: a section at 4096
        // looks up byte 4095. At offset 0 there is no such byte and the subtraction would wrap to
        // the largest offset, so the lookup is replaced by a status that leads to the fallback.
        rc = offset == 0 ? OSCLT_ERR_INTERNAL_ERROR
                         : osCltTeamPrv_FindCachedRegionInfo(ctx, credentials, &blank, offset - 1, &region, &partial, &micros);
        stats->TotalGetExtentRegionsTime += micros;
        // One bit per member that holds the data. A mask of binary 10010 means members 1 and 4, a
        // count of 2, which fits an object whose DataSegmentDuplication is 1.
        const auto membersWithData = static_cast<unsigned>(__builtin_popcountll(region.TeamMemberHasDataBitmask));
        // A non-zero restriction mask rules out the holders altogether, since they are not
        // compared with the members that it allows.
        const OSCMN_sRoutingPropertiesType& routing = ctx->TeamingPolicy.RoutingProperties;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "membersWithData=%u regionInfo.TeamMemberHasDataBitmask=%lu",
                    membersWithData, region.TeamMemberHasDataBitmask);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "pTeamingDataContext->TeamingPolicy.RoutingProperties.RestrictToTeamMemberBitMask=%lu "
                    "pTeamingDataContext->TeamingPolicy.RoutingProperties.SegmentDuplication=%lu",
                    routing.RestrictToTeamMemberBitMask, routing.SegmentDuplication);
        // The holders must be as many as this object's copies: the store policy's count
        // may differ from the object's, and the section would silently get fewer copies.
        if (rc != OSCLT_ERR_SUCCESS) {
            // Logged but not returned. The status is overwritten by the bid or by the call for the
            // last winners below.
            TEAM_LOG_ERROR(log, "osCltTeamPrv_FindCachedRegionInfo returned error %d.", rc);
        } else if (region.TeamMemberHasDataBitmask != 0 && routing.RestrictToTeamMemberBitMask == 0 &&
                   membersWithData == ctx->DataSegmentDuplication + 1) {
            winners = region.TeamMemberHasDataBitmask;
            // From here both other ways are passed over. No space statistics are collected then,
            // so the quota tests, which need a bid's answers, don't run for this section.
            routed = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                        "BidInfo: (bidWinnerTeamMemberBitMask=%016lx), winner based on previous clone", winners);
        } else {
            TEAM_LOG_ERROR(log,
                           "soft error: could not find a member with data or routing properties did not match the "
                           "parent ones, membersWithData=%u, running bidding process",
                           membersWithData);
        }
    }
    if (!routed && bid) {
        const std::uint64_t members = members_with_transport(ctx);
        // Kept on the heap, as are the fan-outs, which hold an argument for each possible member.
        // They live until this block ends, well after the workers have been joined.
        auto answers = std::make_unique<Answers>();
        auto fan = std::make_unique<FanOut<BidSectionThreadArg>>();
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(members, i)) continue;
            auto& a = fan->arm(i);
            a.pTeamingDataContext = ctx;
            a.pChunkingTransactionContext = chunking;
            a.teamMemberIndex = static_cast<std::uint8_t>(i);
            a.pClientCredentials = credentials;
            a.sectionTransactionId = id;
            a.sectionOffsetBytes = offset;
            a.sectionSizeBytes = size;
            a.manifestDataVersion = 1;
            a.pBidSpaceStatistics = &space[i];
            a.pResponseSectionTransactionId = &answers->responseId[i];
            a.pNumMatchedKeyChunks = &answers->count[i];
            a.pManifestDataVersion = &answers->manifestVersion[i];
            // The descriptor is copied, so whatever the call does to it leaves the context's own
            // entry whole for the match that follows in the same buffer.
            a.MatchedChunkManifestPayload = ctx->TransportManifestBuffers[i];
        }
        OSCLTTIM_sTimeSpanType span{};
        osCltTim_StartTimer(&span);
        rc = fan->run(log, bid_section_thread, ctx->pSpawnerJoinerTransportErrors);
        // The whole fan-out counts as one bid, measured from start to join. It includes the
        // populates that the workers time for themselves.
        add(stats->BidSectionManifestCallCount, stats->TotalBidSectionManifestTime, stop_micros(&span));
        // Here each member counts as a call of its own. Eight members at 100 microseconds each add
        // 8 calls and 800 microseconds, which can be more than the elapsed time of the bid. This
        // is done before the status test, so failed bids are counted as well.
        for (std::uint32_t i = 0; i < kMembers; ++i)
            if (in_set(members, i))
                add(stats->PopulateManifestBufferCallCount, stats->TotalPopulateManifestBufferTime,
                    fan->args[i].totalPopulateManifestBufferTime);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        OSCMNI_sBidSpaceStatisticsType merged{};
        // The merged figures serve only the quota tests; the choice of winners below still uses
        // each member's own statistics.
        rc = osCltTeamPrv_MergeBidSpaceStatistics(log, ctx->InitialTeamMemberIndex, members, space.get(), &merged);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeBidSpaceStatistics returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        const OSCMN_sQuotaPolicyType& quota = ctx->QuotaPolicy;
        // A limit of 0 means no limit. The test is strict: with a limit of 1000, a stored size of
        // 1000 passes and 1001 fails. The figure is what the members reported in the bid; this
        // section's own size is not added to it.
        if (quota.UserDataSizeLimit != 0 && merged.ObjectStoreUserDataStored > quota.UserDataSizeLimit) {
            TEAM_LOG_ERROR(log, "Disk quota failure, mergedBidSpaceStatistics.ObjectStoreUserDataStored = %lu but QuotaPolicy.UserDataSizeLimit = %lu.",
                           merged.ObjectStoreUserDataStored, quota.UserDataSizeLimit);
            return TEAM_FAIL(log, OSCLT_ERR_INSUFFICIENT_SPACE);
        }
        // The same rule for the size on disk. It is a separate limit, so either one alone can
        // refuse the section.
        if (quota.DedupedDataSizeOnDiskLimit != 0 && merged.ObjectStoreSizeOnDisk > quota.DedupedDataSizeOnDiskLimit) {
            TEAM_LOG_ERROR(log, "Disk quota failure, mergedBidSpaceStatistics.ObjectStoreSizeOnDisk = %lu but QuotaPolicy.DedupedDataSizeOnDiskLimit = %lu.",
                           merged.ObjectStoreSizeOnDisk, quota.DedupedDataSizeOnDiskLimit);
            return TEAM_FAIL(log, OSCLT_ERR_INSUFFICIENT_SPACE);
        }
        // The choice rests on how many of the section's key hashes each member already has and on
        // its space. That the result fits the object's number of copies is checked later, when
        // match_team gives out the ranks.
        rc = osCltBid_DetermineBidWinnerTeamMemberBitMask(ctx->pClientBidContext, members, answers->count, space.get(),
                                                          &winners);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Determine Bid Winner bitmask, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    } else if (!routed) {
        // This way sends nothing to the members; it relies on the bid context having kept the
        // result of an earlier choice.
        rc = osCltBid_GetLastBidWinnerTeamMemberBitMask(ctx->pClientBidContext, &winners);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to Get Last Bid Winner bitmask, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    // The store comes in as a separate call and finds the winners only here. Ids four apart, such
    // as 1 and 5, share a slot, so a transaction must be stored before the match of the fourth one
    // after it overwrites the entry.
    ctx->BidWinnerBitmasks[id & 3] = winners;
    return OSCLT_ERR_SUCCESS;
}

// The match phase for a team: choose winners, build the full manifest once, send it to the winners
// while the others skip, then check and mark the answers one by one. The unmatched total is added
// to and not set, so the caller must pass it in as zero.
std::int32_t match_team(DataCtx* ctx, const OSCMN_sCredentialsType* credentials, Chunking* chunking, std::uint8_t id,
                        std::uint64_t offset, std::uint32_t size, OSCMN_sBufferType* callerManifest,
                        OSCLTBIDPRV_sPreviousOperationDetails* previous, std::uint32_t* pNumSectionChunks,
                        std::uint32_t* pNumUnmatchedChunks, OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Slots are one of four, and rows exist only for the agreed number in flight.
    if (ctx->MaximumOverlappingSectionTransactions < 1 ||
        ctx->MaximumOverlappingSectionTransactions > OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS) {
        TEAM_LOG_ERROR(log, "Section writes are not set up (MaximumOverlappingSectionTransactions %u).",
                       ctx->MaximumOverlappingSectionTransactions);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::int32_t rc = choose_winners(ctx, credentials, chunking, id, offset, size, previous, stats);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint64_t winners = ctx->BidWinnerBitmasks[id & 3];

    std::uint32_t bytes = 0;
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    // Where the bid passed the key hash policy, the match passes a sparseness of 1 and 20 hash
    // bytes. The 20 agrees with the 22-byte records that walk_manifest steps over.
    rc = osCltChk_PopulateServerSectionManifestBuffer(chunking, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH, 1, 20,
                                                      callerManifest, &bytes, pNumSectionChunks);
    add(stats->PopulateManifestBufferCallCount, stats->TotalPopulateManifestBufferTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to populate the manifest buffer. Error : %d.", rc);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                "SectionTransactionId = %u, SectionOffsetBytes = %lu, SectionSizeBytes = %u, sectionChunkCount = %u, "
                "manifestBytesAdded=%u",
                static_cast<unsigned>(id), offset, size, *pNumSectionChunks, bytes);
    // Describes only the filled part of the caller's buffer. The workers read it through a
    // pointer, which holds because run_two_groups doesn't return before a started group is joined.
    const OSCMN_sBufferType manifest{bytes, callerManifest->pBufferLocation};
    // A hash file that can't be written ends the match here, before a manifest has gone out to a
    // winner.
    if ((rc = walk_manifest(ctx, manifest, *pNumSectionChunks, offset)) != OSCLT_ERR_SUCCESS) return rc;

    const std::uint64_t members = members_with_transport(ctx);
    auto answers = std::make_unique<Answers>();
    auto matches = std::make_unique<FanOut<MatchSectionThreadArg>>();
    auto skips = std::make_unique<FanOut<SkipSectionThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // A winner without a transport gets no call and takes up no rank. store_team applies the
        // same filter, which keeps the ranks of the two phases equal.
        if (!in_set(members, i) || !in_set(winners, i)) continue;
        auto& a = matches->arm(i);
        a.pTeamingDataContext = ctx;
        a.teamMemberIndex = static_cast<std::uint8_t>(i);
        a.pClientCredentials = credentials;
        a.sectionTransactionId = id;
        a.sectionOffsetBytes = offset;
        a.sectionSizeBytes = size;
        a.numSectionChunks = *pNumSectionChunks;
        a.manifestDataVersion = 1;
        a.pSectionManifestPayload = &manifest;
        a.pResponseSectionTransactionId = &answers->responseId[i];
        a.pNumUnmatchedChunks = &answers->count[i];
        a.pManifestDataVersion = &answers->manifestVersion[i];
        a.pUnmatchedChunkManifestPayload = ctx->TransportManifestBuffers[i];
    }
    // The false says that this is not the last phase; the store sends the second skip of the same
    // transaction with true.
    arm_skips(*skips, ctx, members, winners, credentials, id, offset, size, false, *answers);
    osCltTim_StartTimer(&span);
    rc = run_two_groups(ctx, *matches, match_section_thread, *skips, "Failed to spawn Matches, error : %d.",
                        "Failed to join Matches, error %d.", "Failed to join Matches in 'out' code, error %d.");
    add(stats->MatchSectionManifestCallCount, stats->TotalMatchSectionManifestTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) return rc;

    std::uint64_t duplicationIndex = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        const bool winner = in_set(winners, i);
        // Checked for skipped members too: an answer that carries another id means that the
        // member's section sequence is no longer at this transaction.
        if (answers->responseId[i] != id) {
            TEAM_LOG_ERROR(log, "Passed sectionTransactionId %u to %s but received %u from team member %u",
                           static_cast<unsigned>(id), winner ? "ObjectMatchSection" : "ObjectSkipSection",
                           static_cast<unsigned>(answers->responseId[i]), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (!winner) continue;
        if (answers->manifestVersion[i] != 1) {
            TEAM_LOG_ERROR(log, "Passed manifest version %u to ObjectMatchSection but received version %u from team member %u",
                           1U, static_cast<unsigned>(answers->manifestVersion[i]), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // The count comes from the member and is about to steer the marking, so it is held to the
        // number of chunks that were offered.
        if (answers->count[i] > *pNumSectionChunks) {
            TEAM_LOG_ERROR(log, "Had %u chunks in ObjectMatchSection but received %u unmatched chunks from team member %u",
                           *pNumSectionChunks, answers->count[i], i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Must come before flag_row is used, because the rank becomes an offset into the slot.
        // With a DataSegmentDuplication of 1 the ranks 0 and 1 are allowed, and a third winner
        // ends the match.
        if (duplicationIndex >= ctx->DataSegmentDuplication + 1) {
            TEAM_LOG_ERROR(log, "Unexpected dataSegmentDuplicationIndex %lu value, DataSegmentDuplication %lu.",
                           duplicationIndex, ctx->DataSegmentDuplication);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        const OSCMN_sBufferType& answer = matches->args[i].pUnmatchedChunkManifestPayload;
        std::uint32_t newlyMarked = 0;
        osCltTim_StartTimer(&span);
        // Marks the chunks for compression and sending and fills this winner's flag row. The total
        // grows by the newly marked count, not by the member's count: if two winners lack 3 and 2
        // chunks and the second adds only 1 new one, the total is 4.
        rc = osCltChk_MarkNewServerChunks(chunking, answer.pBufferLocation, answer.BufferSize, answers->count[i],
                                          &newlyMarked, flag_row(ctx, id, duplicationIndex));
        add(stats->MarkNewChunksCallCount, stats->TotalMarkNewChunksTime, stop_micros(&span));
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to mark the new chunks.");
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        *pNumUnmatchedChunks += newlyMarked;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "[%u] matchNumUnmatchedChunks : %u, numNewUnmatchedManifests : %u, UnmatchedChunkManifestPayload "
                    "Size (Bytes): %u",
                    i, answers->count[i], newlyMarked, answer.BufferSize);
        // Advanced only for winners that passed all the checks, so the ranks have no gaps and
        // follow ascending member index.
        ++duplicationIndex;
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumUnmatchedChunks: %u", *pNumUnmatchedChunks);
    return OSCLT_ERR_SUCCESS;
}

// The match without teaming. The only partner is the member at InitialTeamMemberIndex, so there is
// no bid, no skip and no flag row, and the caller's buffer holds first the manifest and then the
// answer.
std::int32_t match_single(DataCtx* ctx, const OSCMN_sCredentialsType* credentials, Chunking* chunking, std::uint8_t id,
                          std::uint64_t offset, std::uint32_t size, OSCMN_sBufferType* callerManifest,
                          std::uint32_t* pNumSectionChunks, std::uint32_t* pNumUnmatchedChunks,
                          OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::uint32_t bytes = 0;
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    std::int32_t rc = osCltChk_PopulateServerSectionManifestBuffer(
        chunking, OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_MATCH, 1, 20, callerManifest, &bytes, pNumSectionChunks);
    add(stats->PopulateManifestBufferCallCount, stats->TotalPopulateManifestBufferTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to populate the manifest buffer. Error : %d.", rc);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                "SectionTransactionId = %u, SectionOffsetBytes = %lu, SectionSizeBytesBytes = %u, sectionChunkCount = %u, "
                "bytesAdded=%u",
                static_cast<unsigned>(id), offset, size, *pNumSectionChunks, bytes);
    const OSCMN_sBufferType manifest{bytes, callerManifest->pBufferLocation};
    // Has to run before the exchange, since the answer is written over the manifest in the same
    // buffer.
    if ((rc = walk_manifest(ctx, manifest, *pNumSectionChunks, offset)) != OSCLT_ERR_SUCCESS) return rc;
    OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
    OSCMNI_sCredentialsSecureModeType secure;
    member_credentials(credentials, transport, &secure);
    // Starts with the buffer's full size, as the room for the answer, while the manifest
    // descriptor above keeps the shorter length of the request.
    OSCMN_sBufferType answer = *callerManifest;
    std::uint8_t responseId = 0, version = 0;
    osCltTim_StartTimer(&span);
    rc = osCltTrnData_ObjectMatchSection(transport, &secure, id, offset, size, *pNumSectionChunks, 1, &manifest,
                                         callerManifest->BufferSize, &responseId, pNumUnmatchedChunks, &version, &answer);
    add(stats->MatchSectionManifestCallCount, stats->TotalMatchSectionManifestTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to match section.");
        return TEAM_FAIL(log, rc);
    }
    if (version != 1) {
        TEAM_LOG_ERROR(log, "Passed manifest version %u to ObjectMatchSection but received version %u", 1U,
                       static_cast<unsigned>(version));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (responseId != id) {
        TEAM_LOG_ERROR(log, "Passed sectionTransactionId %u to ObjectMatchSection but received %u",
                       static_cast<unsigned>(id), static_cast<unsigned>(responseId));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Unlike in a team, the member's own count is the section's result. It must not exceed the
    // chunks offered, because the marking and later the store depend on it.
    if (*pNumUnmatchedChunks > *pNumSectionChunks) {
        TEAM_LOG_ERROR(log, "Had %u chunks in ObjectMatchSection but received %u unmatched chunks", *pNumSectionChunks,
                       *pNumUnmatchedChunks);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    osCltTim_StartTimer(&span);
    // No row is passed because there is just one receiver: the chunks marked as new are exactly
    // those the store will send.
    rc = osCltChk_MarkNewServerChunks(chunking, answer.pBufferLocation, answer.BufferSize, *pNumUnmatchedChunks, nullptr,
                                      nullptr);
    add(stats->MarkNewChunksCallCount, stats->TotalMarkNewChunksTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to mark the new chunks.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "UnmatchedChunkManifestPayload Size (Bytes): %u", answer.BufferSize);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "NumUnmatchedChunks: %u", *pNumUnmatchedChunks);
    return OSCLT_ERR_SUCCESS;
}

// The store phase for a team. It depends on what the match left under the same id, the winners'
// mask and the flag rows, and sends each winner its own chunks while the others get their second
// skip. The two outputs are set only when all the members' answers have passed.
std::int32_t store_team(DataCtx* ctx, const OSCMN_sCredentialsType* credentials, Chunking* chunking, std::uint8_t id,
                        std::uint64_t offset, std::uint32_t size, std::uint32_t numSectionChunks,
                        std::uint32_t numUnmatched, std::uint8_t* pNumberOfSectionsStored,
                        std::uint8_t* pLastCompletedSectionTransactionId, OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Repeated here because the store is entered on its own and uses the id's slot at once; the
    // slot arrays mean nothing without a valid setup.
    if (ctx->MaximumOverlappingSectionTransactions < 1 ||
        ctx->MaximumOverlappingSectionTransactions > OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS) {
        TEAM_LOG_ERROR(log, "Section writes are not set up (MaximumOverlappingSectionTransactions %u).",
                       ctx->MaximumOverlappingSectionTransactions);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    const std::uint64_t winners = ctx->BidWinnerBitmasks[id & 3];
    const std::uint64_t members = members_with_transport(ctx);
    auto answers = std::make_unique<Answers>();
    auto stores = std::make_unique<FanOut<StoreSectionThreadArg>>();
    auto skips = std::make_unique<FanOut<SkipSectionThreadArg>>();
    // Counts winners in ascending member index, as the match did. The rank given here must lead
    // each worker back to the flag row that the match filled for that member.
    std::uint64_t duplicationIndex = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i) || !in_set(winners, i)) continue;
        // The same limit as in the match, written the other way round: ranks 0 to
        // DataSegmentDuplication are allowed, which also bounds the index into the chunk data
        // buffers.
        if (duplicationIndex > ctx->DataSegmentDuplication) {
            TEAM_LOG_ERROR(log, "Unexpected dataSegmentDuplicationIndex %lu value, DataSegmentDuplication %lu.",
                           duplicationIndex, ctx->DataSegmentDuplication);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        auto& a = stores->arm(i);
        a.pTeamingDataContext = ctx;
        a.pChunkingTransactionContext = chunking;
        a.teamMemberIndex = static_cast<std::uint8_t>(i);
        a.pClientCredentials = credentials;
        a.sectionTransactionId = id;
        a.sectionOffsetBytes = offset;
        a.sectionSizeBytes = size;
        a.numSectionChunks = numSectionChunks;
        a.numUnmatchedChunksInSection = numUnmatched;
        a.chunkDataVersion = 1;
        a.allChunksProvided = true;
        a.dataSegmentDuplicationIndex = duplicationIndex++;
        a.pResponseSectionTransactionId = &answers->responseId[i];
        a.pNumberOfSectionsStored = &answers->sectionsStored[i];
        a.pLastCompletedSectionTransactionId = &answers->lastCompleted[i];
    }
    // The true marks this as the closing phase of the transaction for the members that store
    // nothing.
    arm_skips(*skips, ctx, members, winners, credentials, id, offset, size, true, *answers);
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    std::int32_t rc = run_two_groups(ctx, *stores, store_section_thread, *skips, "Failed to spawn Stores, error : %d.",
                                     "Failed to join Stores, error %d.", "osCltThr_Joiner returned error %d in cleanup code.");
    add(stats->StoreSectionCallCount, stats->TotalStoreSectionTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        if (answers->responseId[i] != id) {
            TEAM_LOG_ERROR(log, "Passed in sectionTransactionId %u but received %u from team member %u",
                           static_cast<unsigned>(id), static_cast<unsigned>(answers->responseId[i]), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (!in_set(winners, i)) continue;
        // A skipped member only has to echo the id. A winner must also report exactly one section
        // stored and, below, this id as the last one completed; otherwise the section isn't
        // reported as stored.
        if (answers->sectionsStored[i] != 1) {
            TEAM_LOG_ERROR(log, "Invalid NumberOfSectionsStored value %u from team member %u",
                           static_cast<unsigned>(answers->sectionsStored[i]), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (answers->lastCompleted[i] != id) {
            TEAM_LOG_ERROR(log, "Passed in sectionTransactionId %u but received %u from team member %u",
                           static_cast<unsigned>(id), static_cast<unsigned>(answers->lastCompleted[i]), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Added one winner at a time as its answer passes, so unlike the bid's populate times
        // these are missing when the fan-out failed.
        add(stats->PopulateChunkBufferCallCount, stats->TotalPopulateChunkBufferTime,
            stores->args[i].totalPopulateChunkBufferTime);
    }
    *pNumberOfSectionsStored = 1;
    *pLastCompletedSectionTransactionId = id;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pNumberOfSectionsStored: %u", 1U);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pLastCompletedSectionTransactionId: %u", static_cast<unsigned>(id));
    return OSCLT_ERR_SUCCESS;
}

// The store without teaming: all new chunks go to the one member in the caller's buffer. The
// stored count and last completed id are written straight from the transport call, so they can
// already be changed when the id check afterwards fails.
std::int32_t store_single(DataCtx* ctx, const OSCMN_sCredentialsType* credentials, Chunking* chunking, std::uint8_t id,
                          std::uint64_t offset, std::uint32_t size, std::uint32_t numSectionChunks,
                          std::uint32_t numUnmatched, OSCMN_sBufferType* pChunkBuffer,
                          std::uint8_t* pNumberOfSectionsStored, std::uint8_t* pLastCompletedSectionTransactionId,
                          OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // A copy, because the populate may move its start. The original still gives the buffer's
    // beginning and full size, which the distance and the remaining room are worked out from.
    OSCMN_sBufferType chunkData = *pChunkBuffer;
    std::uint32_t bytes = 0, records = 0;
    OSCLTTIM_sTimeSpanType span{};
    osCltTim_StartTimer(&span);
    std::int32_t rc = osCltChk_PopulateServerSectionChunkDataBuffer(chunking, &chunkData, &bytes, &records, 0, nullptr);
    add(stats->PopulateChunkBufferCallCount, stats->TotalPopulateChunkBufferTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to populate the chunk buffer. Error : %d.", rc);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                "SectionTransactionId = %u, SectionOffsetBytes = %lu, SectionSizeBytes = %u, newChunkDataCount = %u, "
                "bytesAdded=%u",
                static_cast<unsigned>(id), offset, size, records, bytes);
    // The records start where the populate put them: at the buffer's start, or further
    // in when it is the byte stream's own buffer and they were laid out at its end.
    const std::uint32_t skipped = static_cast<std::uint32_t>(chunkData.pBufferLocation - pChunkBuffer->pBufferLocation);
    log_chunk_records(log, chunkData.pBufferLocation, bytes);
    // An exact match is required here, where a team winner may have fewer than the total: with a
    // single receiver, all that the match found missing must be in the buffer.
    if (records != numUnmatched) {
        TEAM_LOG_ERROR(log, "Inconsistency populating the chunk buffer, newChunkDataCount != unmatchedChunkCount, %u, %u.",
                       records, numUnmatched);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
    OSCMNI_sCredentialsSecureModeType secure;
    member_credentials(credentials, transport, &secure);
    const OSCMN_sBufferType payload{bytes, chunkData.pBufferLocation};
    std::uint8_t responseId = 0;
    osCltTim_StartTimer(&span);
    // The room for the answer is counted from where the records start. In a buffer of 100000 bytes
    // with the records at 30000, 70000 remain; passing the full size would reach past the end.
    rc = osCltTrnData_ObjectStoreSection(transport, &secure, id, offset, size, numSectionChunks, numUnmatched, records, 1,
                                         true, &payload, pChunkBuffer->BufferSize - skipped, &responseId, pNumberOfSectionsStored,
                                         pLastCompletedSectionTransactionId);
    add(stats->StoreSectionCallCount, stats->TotalStoreSectionTime, stop_micros(&span));
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to store section.");
        return TEAM_FAIL(log, rc);
    }
    if (responseId != id) {
        TEAM_LOG_ERROR(log, "Passed in sectionTransactionId %u but received %u.", static_cast<unsigned>(id),
                       static_cast<unsigned>(responseId));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// First of the two calls that each section needs; osCltTeamData_ObjectStoreSection must follow
// with the same transaction id. It checks its arguments, takes the context's lock, and hands over
// to the team or the single-member path by TeamingMode.
std::int32_t osCltTeamData_ObjectMatchSection(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              OSCLTCHK_sChunkingContextType* pChunkingTransactionContext,
                                              std::uint8_t sectionTransactionId, std::uint64_t sectionOffsetBytes,
                                              std::uint32_t sectionSizeBytes, OSCMN_sBufferType* pTransportManifestBuffer,
                                              OSCLTBIDPRV_sPreviousOperationDetails* pPreviousOperationDetails,
                                              std::uint32_t* pNumSectionChunks, std::uint32_t* pNumUnmatchedChunks,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics) {
    // Returned without logging, since the log context is itself part of the missing data context.
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCtx* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Created before the other arguments are checked, so its lifetime also covers calls refused
    // for a null pointer and the wait for the lock.
    DataCallMetrics statistic(ctx, OSCLTTEAMDATA_API_MATCH_SECTION);
    if (pClientCredentials == nullptr || pChunkingTransactionContext == nullptr || pTransportManifestBuffer == nullptr ||
        pPreviousOperationDetails == nullptr || pNumSectionChunks == nullptr || pNumUnmatchedChunks == nullptr ||
        pLowBandwidthStatistics == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        clear_transport_errors(ctx);
        // Held over the network exchange as well. Match and store take the same lock, so on one
        // context they run one after the other and don't disturb each other's buffers, which the
        // transactions share.
        std::int32_t rc = osCltThr_LockMutex(log, &ctx->ModuleEntryMutex);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        if (ctx->TeamingMode)
            rc = match_team(ctx, pClientCredentials, pChunkingTransactionContext, sectionTransactionId, sectionOffsetBytes,
                            sectionSizeBytes, pTransportManifestBuffer, pPreviousOperationDetails, pNumSectionChunks,
                            pNumUnmatchedChunks, pLowBandwidthStatistics);
        else
            rc = match_single(ctx, pClientCredentials, pChunkingTransactionContext, sectionTransactionId,
                              sectionOffsetBytes, sectionSizeBytes, pTransportManifestBuffer, pNumSectionChunks,
                              pNumUnmatchedChunks, pLowBandwidthStatistics);
        // A failed unlock replaces the result, so even a match that went well is then reported as
        // an error.
        const std::int32_t unlocked = osCltThr_UnlockMutex(log, &ctx->ModuleEntryMutex);
        if (unlocked != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, unlocked);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Second call for a section, after its match. It compresses the new chunks, dumps the records and
// then sends them. The chunk counts passed in must be those that the match returned for this id,
// as the workers check their records against them.
std::int32_t osCltTeamData_ObjectStoreSection(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              OSCLTCHK_sChunkingContextType* pChunkingTransactionContext,
                                              std::uint8_t sectionTransactionId, std::uint64_t sectionOffsetBytes,
                                              std::uint32_t sectionSizeBytes, std::uint32_t numSectionChunks,
                                              std::uint32_t numUnmatchedChunksInSection,
                                              OSCMN_sBufferType* pChunkBuffer, std::uint8_t* pNumberOfSectionsStored,
                                              std::uint8_t* pLastCompletedSectionTransactionId,
                                              OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCtx* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    DataCallMetrics statistic(ctx, OSCLTTEAMDATA_API_STORE_SECTION);
    if (pClientCredentials == nullptr || pChunkingTransactionContext == nullptr || pChunkBuffer == nullptr ||
        pNumberOfSectionsStored == nullptr || pLastCompletedSectionTransactionId == nullptr ||
        pLowBandwidthStatistics == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        clear_transport_errors(ctx);
        std::int32_t rc = osCltThr_LockMutex(log, &ctx->ModuleEntryMutex);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        std::int32_t version = 0;
        // A failure from here on is kept in rc and not returned, so that the later steps are
        // passed over and control still reaches the unlock at the end.
        rc = osCltTeamDataPrv_GetProtocolVersion(ctx, &version);
        if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log, "osCltTeamDataPrv_GetProtocolVersion returned error %d.", rc);
        if (rc == OSCLT_ERR_SUCCESS) {
            OSCLTTIM_sTimeSpanType span{};
            osCltTim_StartTimer(&span);
            // Without session options the compression uses one thread.
            const std::uint16_t threads =
                ctx->pSessionOptions != nullptr ? static_cast<std::uint16_t>(ctx->pSessionOptions->ThreadCount) : 1;
            // Has to come before the populate, whose records carry the compressed size. Done once
            // for the section, so a chunk that several winners lack is not compressed for each of
            // them. The last argument is true for protocol versions up to 4 and false from 5 on.
            rc = osCltChk_CompressNewChunks(pChunkingTransactionContext, threads, version <= 4);
            add(pLowBandwidthStatistics->CompressionCallCount, pLowBandwidthStatistics->TotalChunkCompressionTime,
                stop_micros(&span));
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to compress the new chunks. Error : %d.", rc);
                TEAM_LOG_FAIL(log, rc);
            }
        }
        // The left side guards the assignment: the dump runs only if the compression succeeded,
        // and its own failure then keeps the section from being sent.
        if (rc == OSCLT_ERR_SUCCESS && (rc = osCltChk_DumpChunkRecords(pChunkingTransactionContext)) != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltChk_DumpChunkRecords returned error : %d.", rc);
            TEAM_LOG_FAIL(log, rc);
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            if (ctx->TeamingMode)
                rc = store_team(ctx, pClientCredentials, pChunkingTransactionContext, sectionTransactionId,
                                sectionOffsetBytes, sectionSizeBytes, numSectionChunks, numUnmatchedChunksInSection,
                                pNumberOfSectionsStored, pLastCompletedSectionTransactionId, pLowBandwidthStatistics);
            else
                rc = store_single(ctx, pClientCredentials, pChunkingTransactionContext, sectionTransactionId,
                                  sectionOffsetBytes, sectionSizeBytes, numSectionChunks, numUnmatchedChunksInSection,
                                  pChunkBuffer, pNumberOfSectionsStored, pLastCompletedSectionTransactionId,
                                  pLowBandwidthStatistics);
        }
        // Reached by success and by each failed step above alike. As in the match, a failed unlock
        // takes the place of the result.
        const std::int32_t unlocked = osCltThr_UnlockMutex(log, &ctx->ModuleEntryMutex);
        if (unlocked != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, unlocked);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}
