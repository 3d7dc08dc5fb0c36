// Section reads of a teamed object. Every member takes part in every section transaction:
// the members holding data in the section answer its manifest and chunk requests, the
// others skip it (twice: the second skip ends the transaction), so each member's own
// transaction numbering stays in step. Answers are merged back in object order, region by
// region from the lowest holder.
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "read_routing_private.hpp"
#include "vederivi/osclt_datapath.h"

namespace {
constexpr const char* kSrc = "section_reads.cpp";
using namespace osclt_team;

// A manifest record is a 20-byte SHA-1 hash followed by a two-byte chunk size, which makes the 22.
// Manifest positions in both phases advance in steps of this size, so dividing a position by it
// gives the number of records used.
constexpr std::uint32_t kRecord = OSCLTCHK_CHUNK_MANIFEST_RECORD_SIZE;     // 22
// Each chunk in a data payload is counted as this many bytes plus its user data, both when reply
// buffers are sized and when chunks are copied out.
constexpr std::uint32_t kChunkHead = OSCLTCHK_CHUNK_RECORD_SIZE;           // 23
// Divisor for the worst-case record count in manifest_teamed. A smaller value means more expected
// records and larger reply buffers.
constexpr std::uint32_t kMinChunk = OSCLTPRV_SECTION_AVERAGE_MIN_CHUNK_SIZE;  // 700
// Added to the worked-out size of each member's manifest and chunk buffers, so a member asked for
// zero chunks still gets buffers of 10240 bytes.
constexpr std::uint32_t kSpare = 10240;
// Sent with chunk requests and required in replies of both phases. Any other version ends the call
// with an internal error, because the merge code assumes fixed record and head sizes.
constexpr std::uint8_t kDataVersion = 1;

const OSCMN_sKeyType kSessionObject{};

// One member's seek request. The pAgreed pointers lead to that member's own AgreedSections
// element, so workers running side by side do not write to the same result.
struct ObjectSeekToReadSectionsThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToReadOffset;
    bool isForRawRead;
    std::uint32_t requestedSectionSize;
    std::uint32_t requestedMaximumManifestDataSize;
    std::uint32_t requestedMaximumChunkDataSize;
    std::uint16_t requestedMaximumOverlappingSectionTransactions;
    std::uint32_t* pAgreedSectionSize;
    std::uint32_t* pAgreedMaximumManifestDataSize;
    std::uint32_t* pAgreedMaximumChunkDataSize;
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions;
    std::int32_t ErrorCode;
};

struct ObjectGetSectionManifestThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    bool alignSectionEndToChunkBoundary;
    std::uint8_t* pResponseSectionTransactionId;
    std::uint32_t* pActualSectionSize;
    std::uint32_t* pNumSectionChunks;
    std::uint8_t* pManifestDataVersion;
    bool* pPartialData;
    // Holds the reply buffer's capacity when the request is armed. The merge later reads
    // BufferSize from this same struct as the number of bytes received. The memory belongs to the
    // member's Reply, which must outlive the worker.
    OSCMN_sBufferType SectionManifestPayload;
    std::int32_t ErrorCode;
};

struct ObjectGetSectionChunksThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint8_t sectionTransactionId;
    std::uint64_t sectionOffsetBytes;
    std::uint32_t sectionSizeBytes;
    std::uint32_t numUnmatchedChunks;
    std::uint8_t manifestDataVersion;
    bool allChunksRequested;
    OSCMN_sBufferType UnmatchedChunkManifestPayload;
    // Full size of the share buffer, while UnmatchedChunkManifestPayload.BufferSize counts just
    // the bytes filled. With three chunks for a member the payload is 66 bytes and this is 3 * 22
    // + 10240 = 10306.
    std::uint32_t unmatchedChunkManifestContainingBufferSize;
    std::uint8_t* pResponseSectionTransactionId;
    std::uint32_t* pNumChunksReturned;
    std::uint8_t* pChunkDataVersion;
    OSCMN_sBufferType SectionChunkDataPayload;
    std::int32_t ErrorCode;
};


// Logs a worker's failure without returning a value, unlike the TEAM_FAIL uses elsewhere. The
// workers hand the code itself on through ErrorCode.
void worker_failed(OSCLTTEAM_sClientTeamingDataContextType* ctx, std::int32_t rc) { TEAM_LOG_FAIL(&ctx->LogContext, rc); }

// Runs one member's seek on a spawned thread. The thread's return value is null on success and
// failure alike, so the result travels through ErrorCode and the pAgreed pointers.
void* seek_to_read_sections_thread(void* p) {
    auto* arg = data_worker_arg<ObjectSeekToReadSectionsThreadArg>(p);
    // With no argument there is no context to log to and no ErrorCode to set, so the worker just
    // ends. The other two workers do the same.
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    // Built on this thread's stack from the shared client credentials, so workers running at once
    // do not overwrite each other's copy.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const std::int32_t rc = osCltTrnData_ObjectSeekToReadSections(
        slot(ctx, arg->teamMemberIndex), &credentials, arg->seekToReadOffset, arg->isForRawRead,
        arg->requestedSectionSize, arg->requestedMaximumManifestDataSize, arg->requestedMaximumChunkDataSize,
        arg->requestedMaximumOverlappingSectionTransactions, arg->pAgreedSectionSize,
        arg->pAgreedMaximumManifestDataSize, arg->pAgreedMaximumChunkDataSize,
        arg->pAgreedMaximumOverlappingSectionTransactions);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to seek to read sections for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        worker_failed(ctx, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

// Fetches one member's manifest for the whole section, not just for the regions it holds. The
// offset and size are the same for every member asked, and manifest_teamed sorts the records into
// regions afterwards.
void* get_section_manifest_thread(void* p) {
    auto* arg = data_worker_arg<ObjectGetSectionManifestThreadArg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    // Each member is sent its own hashed password: another member's would be a reusable
    // verifier for that appliance.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const std::int32_t rc = osCltTrnData_ObjectGetSectionManifest(
        slot(ctx, arg->teamMemberIndex), &credentials, arg->sectionTransactionId, arg->sectionOffsetBytes,
        arg->sectionSizeBytes, arg->alignSectionEndToChunkBoundary, arg->pResponseSectionTransactionId,
        arg->pActualSectionSize, arg->pNumSectionChunks, arg->pManifestDataVersion, arg->pPartialData,
        &arg->SectionManifestPayload);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Get Section Manifest for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        worker_failed(ctx, rc);
    }
    // Stored after logging, for success as well as failure. It reports the transport result alone:
    // the transaction id, version and record count are checked by manifest_teamed once the workers
    // are joined.
    arg->ErrorCode = rc;
    return nullptr;
}

// Fetches one member's share of the unmatched chunks. Two sizes go with the manifest payload, the
// filled bytes inside the buffer struct and the full buffer size as a separate argument, and they
// must not be swapped.
void* get_section_chunks_thread(void* p) {
    auto* arg = data_worker_arg<ObjectGetSectionChunksThreadArg>(p);
    if (arg == nullptr) return nullptr;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = arg->pTeamingDataContext;
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, slot(ctx, arg->teamMemberIndex), &credentials);
    const std::int32_t rc = osCltTrnData_ObjectGetSectionChunks(
        slot(ctx, arg->teamMemberIndex), &credentials, arg->sectionTransactionId, arg->sectionOffsetBytes,
        arg->sectionSizeBytes, arg->numUnmatchedChunks, arg->manifestDataVersion, arg->allChunksRequested,
        &arg->UnmatchedChunkManifestPayload, arg->unmatchedChunkManifestContainingBufferSize,
        arg->pResponseSectionTransactionId, arg->pNumChunksReturned, arg->pChunkDataVersion,
        &arg->SectionChunkDataPayload);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to Get Section Chunks for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        worker_failed(ctx, rc);
    }
    arg->ErrorCode = rc;
    return nullptr;
}

// Reads the chunk size stored big-endian in the two bytes after the hash. Bytes 0x02 0xBC give 2 *
// 256 + 188 = 700, and the largest possible result is 65535. The caller must have checked that a
// full record is present.
std::uint32_t record_size(const std::uint8_t* record) {
    return static_cast<std::uint32_t>(record[OSCLT_SHA1_HASH_LENGTH]) << 8 | record[OSCLT_SHA1_HASH_LENGTH + 1];
}

// The skip requests of one phase for the members in `set`.
struct SkipPhase {
    // Allocated with the struct and used for a single phase. Both phases create their own
    // SkipPhase, because the argument slots and answers belong to one round of requests.
    std::unique_ptr<FanOut<OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg>> fan =
        std::make_unique<FanOut<OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg>>();
    // Indexed by member. This is the answer both phases compare with the transaction id they sent;
    // the two arrays below give the skip request somewhere to write and are not read by the
    // callers.
    std::uint8_t responseId[kMembers] = {};
    std::uint8_t sectionsStored[kMembers] = {};
    std::uint8_t lastCompleted[kMembers] = {};

    // Prepares member i's skip but sends nothing until run is called. The flag `last` is false in
    // the manifest phase and true in the chunk phase, and it must match the phase so that the
    // member's transaction stays open in between and then ends.
    void arm(OSCLTTEAM_sClientTeamingDataContextType* ctx, std::uint32_t i, const OSCMN_sCredentialsType* credentials,
             std::uint8_t id, std::uint64_t offset, std::uint32_t size, bool last) {
        OSCLTTEAMDATAPRV_sTeamedObjectSkipSectionThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.sectionTransactionId = id;
        arg.sectionOffsetBytes = offset;
        arg.sectionSizeBytes = size;
        arg.isLastTransactionPhase = last;
        // These pointers lead into this SkipPhase object, so it must stay where it is, neither
        // moved nor destroyed, from arm until run has returned.
        arg.pResponseSectionTransactionId = &responseId[i];
        arg.pNumberOfSectionsStored = &sectionsStored[i];
        arg.pLastCompletedSectionTransactionId = &lastCompleted[i];
    }
    std::int32_t run(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
        return fan->run(&ctx->LogContext, osCltTeamDataPrv_TeamedObjectSkipSectionThread,
                        ctx->pSpawnerJoinerTransportErrors);
    }
};

// -------------------------------------------------------------------------------------
// Seek
// -------------------------------------------------------------------------------------
struct AgreedSections {
    // The four values settled by a seek. One set is returned for the whole team, so every member
    // has to agree on it.
    std::uint32_t sectionSize;
    std::uint32_t manifestSize;
    std::uint32_t chunkDataSize;
    std::uint16_t overlapping;
    // Compares all four fields, so a difference in any one of them makes seek_locked reject the
    // team's answers. A field added here joins that check automatically.
    bool operator==(const AgreedSections&) const = default;
};

// Seeks on one transport, or on every member with a transport when teaming, and in that case
// accepts the answer only if all members agree. The result is zeroed first, so a teamed seek that
// fails leaves zeros in pAgreed.
std::int32_t seek_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t seekToReadOffset, bool isForRawRead, std::uint32_t requestedSectionSize,
                         std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
                         std::uint16_t requestedMaximumOverlappingSectionTransactions, AgreedSections* pAgreed) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pAgreed = AgreedSections{};
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectSeekToReadSections(
            transport, &credentials, seekToReadOffset, isForRawRead, requestedSectionSize,
            requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
            requestedMaximumOverlappingSectionTransactions, &pAgreed->sectionSize, &pAgreed->manifestSize,
            &pAgreed->chunkDataSize, &pAgreed->overlapping);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to seek to read sections.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    // Region information kept from before the seek must not serve the reads that follow it, so it
    // is dropped before any member is asked to move.
    ctx->HaveCachedRegionInfo = false;
    auto agreed = std::make_unique<AgreedSections[]>(kMembers);
    auto fan = std::make_unique<FanOut<ObjectSeekToReadSectionsThreadArg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // Members without a transport are left unarmed. The same set is used below to choose the
        // results to compare, so their zeroed entries are not mistaken for disagreement.
        if (!in_set(members, i)) continue;
        ObjectSeekToReadSectionsThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.seekToReadOffset = seekToReadOffset;
        arg.isForRawRead = isForRawRead;
        arg.requestedSectionSize = requestedSectionSize;
        arg.requestedMaximumManifestDataSize = requestedMaximumManifestDataSize;
        arg.requestedMaximumChunkDataSize = requestedMaximumChunkDataSize;
        arg.requestedMaximumOverlappingSectionTransactions = requestedMaximumOverlappingSectionTransactions;
        arg.pAgreedSectionSize = &agreed[i].sectionSize;
        arg.pAgreedMaximumManifestDataSize = &agreed[i].manifestSize;
        arg.pAgreedMaximumChunkDataSize = &agreed[i].chunkDataSize;
        arg.pAgreedMaximumOverlappingSectionTransactions = &agreed[i].overlapping;
    }
    const std::int32_t rc =
        fan->run_or_log(log, seek_to_read_sections_thread, ctx->pSpawnerJoinerTransportErrors, kSrc, __func__,
                        "SpawnerJoiner failed for Object Seek To Read Sections, error %d.");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::uint8_t first = lowest_member(members);
    // An empty member set would otherwise make kNoMember the index into the results below.
    if (first == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    const AgreedSections& f = agreed[first];
    // Every other member is compared with the lowest one. For example, if members 0 and 1 agree on
    // 4 overlapping transactions and member 2 answers 2, the seek fails instead of settling on the
    // smaller value. With a single member nothing is compared.
    for (std::uint32_t i = first + 1U; i < kMembers; ++i) {
        if (!in_set(members, i) || agreed[i] == f) continue;
        const AgreedSections& m = agreed[i];
        TEAM_LOG_ERROR(log,
                       "First team member had agreedSectionSize = %u, agreedMaximumManifestDataSize = %u, "
                       "agreedMaximumChunkDataSize = %u, agreedMaximumOverlappingSectionTransactions = %u, but team "
                       "member %u has agreedSectionSize = %u, agreedMaximumManifestDataSize = %u, "
                       "agreedMaximumChunkDataSize = %u, agreedMaximumOverlappingSectionTransactions = %u",
                       f.sectionSize, f.manifestSize, f.chunkDataSize, static_cast<unsigned>(f.overlapping), i,
                       m.sectionSize, m.manifestSize, m.chunkDataSize, static_cast<unsigned>(m.overlapping));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pAgreed = f;
    return OSCLT_ERR_SUCCESS;
}

// -------------------------------------------------------------------------------------
// Manifest phase
// -------------------------------------------------------------------------------------
struct ManifestCall {
    // The call's parameters in one bundle, shared by the teamed and the single path. It is passed
    // as const, but the results are still written through its pointers.
    OSCLTCHK_sChunkingContextType* chunking;
    std::uint8_t id;
    std::uint64_t offset;
    std::uint32_t size;
    bool align;
    std::uint32_t* pActualSectionSize;
    std::uint32_t* pNumSectionChunks;
    bool* pPartialData;
    // Works in both directions. On entry BufferSize is the room available, and after a successful
    // teamed merge it is the number of bytes written.
    OSCMN_sBufferType* pOut;
    OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats;
};

// These two results mean there is no data at an offset. Both region loops accept them once they
// have moved past the section's start, where they merely end the data. At the very start they are
// returned to the caller as errors.
bool hole_or_past(std::int32_t rc) { return rc == OSCLT_CLTERR_READ_HOLE || rc == OSCLT_ERR_PAST_EXTENT; }

// Looks up the region at an object offset and reports through `last` whether it is the final one.
// The address of the region timer is passed along, so lookups from both phases are charged to the
// same statistic.
std::int32_t find_region(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* credentials,
                         std::uint64_t offset, OSCLT_sTeamedObjectRegionType* region, bool* last,
                         OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats) {
    return osCltTeamPrv_FindCachedRegionInfo(ctx, credentials, &kSessionObject, offset, region, last,
                                             &stats->TotalGetExtentRegionsTime);
}

// Walks the section's regions twice. The first walk works out which members hold data and how
// large their replies may be; after all members have been asked or skipped, the second walk picks
// records from the replies in object order. The merged manifest is then loaded into the chunking
// context, where the chunk phase looks up its hashes.
std::int32_t manifest_teamed(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* credentials,
                             const ManifestCall& c) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // The sum is 64-bit, so the 32-bit size is widened first. With a size of zero neither walk
    // runs, every member is sent a skip, and the call ends in the error for having no results.
    const std::uint64_t end = c.offset + c.size;
    std::uint64_t maxExpectedChunks[kMembers] = {};
    std::uint32_t requestedRegionSizeTotal[kMembers] = {};
    const std::uint64_t members = members_with_transport(ctx);

    // Plan: what each holder is expected to answer.
    *c.pPartialData = false;
    std::uint64_t current = c.offset;
    bool lastRegion = false;
    while (current < end) {
        // Tested before the next lookup, so it applies when the previous region was the last and
        // still ended short of the section. For a section from 0 to 2000 and a last region ending
        // at 1500, the second round gets here with current at 1500 and marks the data partial.
        if (lastRegion) {
            *c.pPartialData = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "partialData.");
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "currentOffset=%lu, sectionOffsetBytes=%lu, sectionSizeBytes=%u.",
                        current, c.offset, c.size);
            break;
        }
        OSCLT_sTeamedObjectRegionType region{};
        const std::int32_t rc = find_region(ctx, credentials, current, &region, &lastRegion, c.stats);
        if (rc != OSCLT_ERR_SUCCESS) {
            // A hole or the object's end after some data shortens the section and is no failure.
            // The plan made so far is kept, so members holding earlier regions are still asked.
            if (hole_or_past(rc) && current != c.offset) {
                *c.pPartialData = true;
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ignored error : %d as we already read some data.", rc);
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                            "currentOffset=%lu, sectionOffsetBytes=%lu, sectionSizeBytes=%u.", current, c.offset, c.size);
                break;
            }
            TEAM_LOG_ERROR(log, "osCltTeamPrv_FindRegionInfo returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        const std::uint64_t regionEnd = region.TeamedObjectOffset + region.Size;
        // Clips the region to the section. If a region ends at 3000 and the section at 2000, just
        // the part up to 2000 is counted.
        const std::uint64_t next = regionEnd < end ? regionEnd : end;
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            // Every holder of the region is counted, not just the one the merge will read from.
            // With extra copies, several members are therefore asked and need buffers for the same
            // bytes.
            if (!in_set(members, i) || !in_set(region.TeamMemberHasDataBitmask, i)) continue;
            // The clipped spans of one member add up to no more than the section size, so the
            // total fits in 32 bits. The merge uses it as its limit on how much data to accept
            // from that member.
            requestedRegionSizeTotal[i] += static_cast<std::uint32_t>(next - current);
            // The most chunks of at least 700 bytes that can touch the span when the first and
            // last may stick out of it. One byte gives 1399 / 700 = 1, two bytes give 1400 / 700 =
            // 2, and 702 bytes give 2100 / 700 = 3. Plain rounding up would miss the chunk cut at
            // the other edge.
            maxExpectedChunks[i] += (next - current + 2 * kMinChunk - 2) / kMinChunk;
        }
        current = next;
    }

    // Requests: holders get the manifest request, everybody else a first-phase skip.
    struct Reply {
        // The zero defaults matter: a member that was not asked keeps zero chunks, so the merge
        // stops with an error if a region lookup ever picks it.
        std::uint8_t id = 0;
        std::uint32_t actualSize = 0;
        std::uint32_t chunks = 0;
        std::uint8_t version = 0;
        bool partial = false;
        std::vector<std::uint8_t> buffer;
    };
    std::vector<Reply> replies(kMembers);
    auto fan = std::make_unique<FanOut<ObjectGetSectionManifestThreadArg>>();
    SkipPhase skips;
    std::uint64_t skipSet = 0;
    std::uint64_t askSet = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        // The formula above gives at least 1 for any non-empty span, so zero means the member
        // holds nothing in the section.
        if (maxExpectedChunks[i] == 0) {
            skips.arm(ctx, i, credentials, c.id, c.offset, c.size, false);
            skipSet |= std::uint64_t{1} << i;
            continue;
        }
        Reply& r = replies[i];
        // Computed in 64 bits so that the limit check below sees the true value before it is cut
        // to 32. A single holder of a 1048576-byte section gets 1499 records, hence 1499 * 22 +
        // 10240 = 43218 bytes.
        const std::uint64_t capacity = maxExpectedChunks[i] * kRecord + kSpare;
        if (capacity > UINT32_MAX) {
            TEAM_LOG_ERROR(log, "Unable to allocate memory for manifest payload for team member %u.", i);
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        r.buffer.resize(capacity);
        ObjectGetSectionManifestThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.sectionTransactionId = c.id;
        arg.sectionOffsetBytes = c.offset;
        arg.sectionSizeBytes = c.size;
        arg.alignSectionEndToChunkBoundary = c.align;
        // The worker writes its results straight into this member's Reply. The replies vector has
        // its full length from the start and must not be resized while workers run, or these
        // pointers would dangle.
        arg.pResponseSectionTransactionId = &r.id;
        arg.pActualSectionSize = &r.actualSize;
        arg.pNumSectionChunks = &r.chunks;
        arg.pManifestDataVersion = &r.version;
        arg.pPartialData = &r.partial;
        arg.SectionManifestPayload = OSCMN_sBufferType{static_cast<std::uint32_t>(capacity), r.buffer.data()};
        askSet |= std::uint64_t{1} << i;
    }
    // Remembered for the chunk phase, which must skip exactly the members skipped here. There are
    // four slots chosen by the low two bits of the id: ids 2 and 6 share slot 2, so the chunk
    // phase of 2 has to read its mask before the manifest phase of 6 stores one.
    ctx->ManifestSkipperBitmasks[c.id & 3U] = skipSet;

    Stopwatch phase;
    {
        // Declared in an inner scope, after the replies, the fan and the skips. It is therefore
        // destroyed before the memory that the workers write into.
        PendingJoin asked(log, PendingJoin::Kind::Workers);
        std::int32_t rc = osCltThr_Spawner(log, get_section_manifest_thread, kMembers, 0, fan->voidArgs,
                                           fan->errorCodes, ctx->pSpawnerJoinerTransportErrors, asked.slot());
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        // The skips are sent between spawning and joining, so a skipping member does not have to
        // wait until the holders have answered. The measured time covers both groups.
        rc = skips.run(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        rc = asked.join();
        // Updated before the result is checked, so a failed join still counts as a call. A failure
        // to spawn or to skip returns earlier and leaves these statistics alone.
        c.stats->TotalGetSectionManifestTime += phase.elapsed();
        ++c.stats->GetSectionManifestCallCount;
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    // Replies.
    std::uint32_t totalChunks = 0;
    bool any = false;
    *c.pActualSectionSize = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        const bool asked = in_set(askSet, i);
        const std::uint8_t id = asked ? replies[i].id : skips.responseId[i];
        // Checked for holders and skippers alike. A member that answers with another id is out of
        // step with the team, and its data could belong to a different section.
        if (id != c.id) {
            TEAM_LOG_ERROR(log, "Passed sectionTransactionId %u to %s but received %u from team member %u",
                           static_cast<unsigned>(c.id), asked ? "ObjectGetSectionManifest" : "TeamedObjectSkipSection",
                           static_cast<unsigned>(id), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (!asked) continue;
        const Reply& r = replies[i];
        // The plan found data for this member in the section, so an empty manifest contradicts the
        // region information. Left alone, it would show up later as a shortage in the merge.
        if (r.chunks == 0) {
            TEAM_LOG_ERROR(log, "Team member %d unexpectedly did not return any of the manifest.", static_cast<int>(i));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (r.version != kDataVersion) {
            TEAM_LOG_ERROR(log, "Unexpectedly received manifest version %u from team member %u.",
                           static_cast<unsigned>(r.version), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        *c.pPartialData = *c.pPartialData || r.partial;
        merge_keep_highest(!any, *c.pActualSectionSize, r.actualSize);
        // Counts the records of all holders, copies included. That is why the comparison after the
        // merge applies only when the object has no extra copies.
        totalChunks += r.chunks;
        any = true;
    }
    // Reached when every member was skipped, since an asked member has either set the flag or
    // already ended the call.
    if (!any) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }

    // Merge, region by region, from each region's lowest holder.
    std::uint32_t extractionPos[kMembers] = {};
    std::uint32_t actualRegionSizeTotal[kMembers] = {};
    *c.pNumSectionChunks = 0;
    std::uint32_t used = 0;
    // Read now because BufferSize is replaced by the used length at the end. Until then it still
    // holds the caller's capacity, also when the merge fails.
    const std::uint32_t room = c.pOut->BufferSize;
    current = c.offset;
    while (current < end) {
        OSCLT_sTeamedObjectRegionType region{};
        std::int32_t rc = find_region(ctx, credentials, current, &region, &lastRegion, c.stats);
        if (rc != OSCLT_ERR_SUCCESS) {
            if (hole_or_past(rc) && current != c.offset) {
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ignored error : %d as we already read some data.", rc);
                break;
            }
            TEAM_LOG_ERROR(log, "osCltTeamPrv_FindRegionInfo returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        // Once a record has been copied, chunks must end exactly on region borders. With regions
        // from 0 to 1000 and from 1000 on, chunks of 600 and 400 fit, while 600 and 500 lead to
        // 1100 inside a region starting at 1000. The first region is exempt, because the section
        // may begin in its middle.
        if (*c.pNumSectionChunks > 0 && region.TeamedObjectOffset != current) {
            TEAM_LOG_ERROR(log,
                           "End of last chunk not aligned to start of next region [%lu %lu] total region size expected "
                           "for team member %u, so can not extract next manifest record.",
                           current, region.TeamedObjectOffset,
                           static_cast<unsigned>(lowest_member(region.TeamMemberHasDataBitmask)));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        std::uint8_t e = 0;
        rc = osCltTeamPrv_ChooseServerWithTheData(log, &region, &e);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_ChooseServerWithTheData returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        const std::uint64_t regionEnd = region.TeamedObjectOffset + region.Size;
        const Reply& r = replies[e];
        // Takes records until their sizes cover the region or reach the section's end. The last
        // chunk may run over that end: with an end of 1000, chunks of 600 and 500 leave current at
        // 1100 and stop both loops.
        while (current < end && current < regionEnd) {
            // Guards the case where the lookup returned a region that begins after the wanted
            // offset. Records taken from it would be placed at the wrong point of the object.
            if (current < region.TeamedObjectOffset) {
                TEAM_LOG_ERROR(log,
                               "Accessing chunk outside of current region [%lu %lu-%lu] total region size expected for "
                               "team member %u, so can not extract next manifest record.",
                               current, region.TeamedObjectOffset, regionEnd, static_cast<unsigned>(e));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            // The member's planned share, plus whatever its reply extends beyond the requested
            // size when it is not partial. With a share of 400, a request of 1000 and an actual
            // size of 1200, up to 600 bytes are accepted. The extra covers a section end moved to
            // a chunk boundary.
            const std::uint32_t expected =
                requestedRegionSizeTotal[e] + (r.partial ? 0U : r.actualSize - c.size);
            if (actualRegionSizeTotal[e] > expected) {
                TEAM_LOG_ERROR(log,
                               "Overrun [%u/%u] total region size expected for team member %u, so can not extract next "
                               "manifest record.",
                               actualRegionSizeTotal[e], expected, static_cast<unsigned>(e));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            // Limits the merge by the record count the member reported, whatever the buffer holds.
            // It also guarantees an end: a record of size zero does not advance current, but it
            // still uses up one of the member's records.
            if (extractionPos[e] / kRecord >= r.chunks) {
                TEAM_LOG_ERROR(log,
                               "Used %u out of %u chunks in manifest buffer for team member %u, so can not extract next "
                               "manifest record.",
                               extractionPos[e] / kRecord, r.chunks, static_cast<unsigned>(e));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            // Read from the worker's argument because that is the buffer struct the transport call
            // was given. A member that was not asked has no armed argument, so its size is taken
            // as zero.
            const std::uint32_t received = in_set(askSet, e) ? fan->args[e].SectionManifestPayload.BufferSize : 0;
            // The first comparison must come first: with fewer than 22 bytes the unsigned
            // subtraction in the second would wrap to a huge number and let the copy run past the
            // data. The output check below follows the same pattern.
            if (received < kRecord || extractionPos[e] > received - kRecord) {
                TEAM_LOG_ERROR(log,
                               "Used %u out of %u bytes in manifest buffer for team member %u, so can not extract next "
                               "manifest record.",
                               extractionPos[e], received, static_cast<unsigned>(e));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            if (room < kRecord || used > room - kRecord) {
                TEAM_LOG_ERROR(log, "Used %u out of %u bytes in output buffer, so no room for next manifest record.",
                               used, room);
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            const std::uint8_t* record = r.buffer.data() + extractionPos[e];
            std::memcpy(c.pOut->pBufferLocation + used, record, kRecord);
            used += kRecord;
            // Taken from the record itself, as it decides both the next object offset and the
            // amount charged to this member.
            const std::uint32_t size = record_size(record);
            // Every holder lists the same chunks here, so their positions move together.
            for (std::uint32_t m = 0; m < kMembers; ++m)
                if (in_set(region.TeamMemberHasDataBitmask & askSet, m)) extractionPos[m] += kRecord;
            ++*c.pNumSectionChunks;
            actualRegionSizeTotal[e] += size;
            current += size;
        }
    }
    // With extra copies several holders return the same records, so the count only adds
    // up without them; the object's own duplication says whether there are.
    if (ctx->DataSegmentDuplication == 0 && *c.pNumSectionChunks != totalChunks) {
        TEAM_LOG_ERROR(log, "Only put %u out of %u chunks returned from team members into output manifest buffer.",
                       *c.pNumSectionChunks, totalChunks);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // From here on the buffer describes the merged manifest alone. With 3 records copied,
    // BufferSize is 66.
    c.pOut->BufferSize = used;
    const std::int32_t rc =
        osCltChk_LoadServerSectionManifest(c.chunking, *c.pActualSectionSize, *c.pNumSectionChunks, c.pOut->pBufferLocation);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to load section manifest. Error : %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Without teaming one transport answers for the whole section, so there is no plan, skip or merge.
// The transport writes directly to the caller's outputs and the checks come afterwards, which
// means those outputs may already have changed when an error is returned.
std::int32_t manifest_single(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* credentials,
                             const ManifestCall& c) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
    OSCMNI_sCredentialsSecureModeType secure;
    member_credentials(credentials, transport, &secure);
    std::uint8_t id = 0;
    std::uint8_t version = 0;
    Stopwatch phase;
    std::int32_t rc = osCltTrnData_ObjectGetSectionManifest(transport, &secure, c.id, c.offset, c.size, c.align, &id,
                                                            c.pActualSectionSize, c.pNumSectionChunks, &version,
                                                            c.pPartialData, c.pOut);
    // Recorded before the result is examined, so failed requests count in the statistics too.
    c.stats->TotalGetSectionManifestTime += phase.elapsed();
    ++c.stats->GetSectionManifestCallCount;
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to get section manifest.");
        return TEAM_FAIL(log, rc);
    }
    if (version != kDataVersion) {
        TEAM_LOG_ERROR(log, "Unexpectedly received manifest version %u", static_cast<unsigned>(version));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // The same check as in the teamed path: an answer for another transaction must not be loaded
    // as this section's manifest.
    if (id != c.id) {
        TEAM_LOG_ERROR(log, "Passed sectionTransactionId %u to ObjectGetSectionManifest but received %u",
                       static_cast<unsigned>(c.id), static_cast<unsigned>(id));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    rc = osCltChk_LoadServerSectionManifest(c.chunking, *c.pActualSectionSize, *c.pNumSectionChunks,
                                            c.pOut->pBufferLocation);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to load section manifest. Error : %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// -------------------------------------------------------------------------------------
// Chunk phase
// -------------------------------------------------------------------------------------
struct ChunksCall {
    // Parameters of the chunk phase. `unmatched` and pManifest describe the same `count` chunks,
    // one as an array of structs and the other as packed records, and chunks_teamed relies on both
    // having the same order.
    OSCLTCHK_sChunkingContextType* chunking;
    std::uint8_t id;
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t count;
    const OSCLT_sChunkManifestType* unmatched;
    OSCMN_sBufferType* pManifest;
    OSCMN_sBufferType* pOut;
    OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats;
};

// The member must return exactly the number of chunks asked of it, since the merge splits its
// payload using the sizes from the request and could not tell which chunk was left out. Zero
// requested and zero returned passes.
std::int32_t check_chunk_reply(const OSCLTTBL_sLogContextType* log, std::uint32_t count, std::uint32_t returned,
                               std::uint8_t version, std::uint32_t i) {
    if (returned != count) {
        TEAM_LOG_ERROR(log, "Received %u chunks from team member %u when %u were expected", returned, i, count);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (version != kDataVersion) {
        TEAM_LOG_ERROR(log, "Received chunk data version %u from team member %u when OSCLTCHK_CHUNK_DATA_VERSION_V1 was expected",
                       static_cast<unsigned>(version), i);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

// Last step of both chunk paths. pOut->BufferSize must already be the length of the received data
// and no longer the capacity, because it is passed on as the payload size.
std::int32_t load_chunks(const OSCLTTBL_sLogContextType* log, const ChunksCall& c, std::uint32_t copied) {
    // Matters mostly to chunks_single, which passes the count reported by the transport.
    // chunks_teamed has checked each member's count before and passes c.count itself.
    if (copied != c.count) {
        TEAM_LOG_ERROR(log, "numberOfChunksReturned (%u) mismatch with requested unmatchedManifestArraySize (%u).",
                       copied, c.count);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    const std::int32_t rc = osCltChk_LoadServerSectionChunkData(c.chunking, c.count, c.pOut, c.pOut->BufferSize);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to LoadServerSectionChunkData. Error : %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    return OSCLT_ERR_SUCCESS;
}

// Assigns every wanted chunk to one member, sends each member its part of the manifest, and puts
// the returned chunks back in the order of the unmatched array. It depends on an earlier manifest
// phase with the same id, which left the skip mask and the loaded manifest behind.
std::int32_t chunks_teamed(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* credentials,
                           const ChunksCall& c) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const std::uint64_t members = members_with_transport(ctx);
    std::uint32_t numOnServer[kMembers] = {};
    std::uint64_t sizeOnServer[kMembers] = {};
    std::vector<std::uint8_t> source;
    // No chunks may be wanted, for instance when all of them matched. The lookup is then left out,
    // but the requests below still go to every member, so the transaction is finished everywhere.
    if (c.count > 0) {
        // Caught here so that a failed allocation gets its own log line and error code.
        try {
            source.resize(c.count);
        } catch (const std::bad_alloc&) {
            TEAM_LOG_ERROR(log, "Unable to allocate memory for recording which team members have the data.");
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        // Declared outside the loop and passed by address, so the lookup can carry its position
        // from one hash to the next. It must not be reset for each chunk.
        std::uint32_t search = 0;
        for (std::uint32_t k = 0; k < c.count; ++k) {
            bool found = false;
            std::uint32_t chunkOffset = 0;
            std::int32_t rc = osCltChk_GetChunkOffsetGivenChunkHash(c.chunking, &c.unmatched[k].Hash, &search, &found,
                                                                    &chunkOffset);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "osCltChk_GetChunkOffsetGivenChunkHash returned error %d.", rc);
                return TEAM_FAIL(log, rc);
            }
            // The lookup itself can succeed without finding the hash. That means the caller asks
            // for a chunk the loaded manifest does not list, so it gets its own error code.
            if (!found) {
                TEAM_LOG_ERROR(log, "osCltChk_GetChunkOffsetGivenChunkHash failed to find the hash in the chunking context");
                return TEAM_FAIL(log, OSCLT_ERR_PIPELINE_MANIFEST_PAYLOAD_INCONSISTENCY);
            }
            OSCLT_sTeamedObjectRegionType region{};
            bool last = false;
            // The offset found is relative to the section, so the section's start is added. With a
            // section at 4000000 and a chunk at 1400, the region at 4001400 is looked up. The
            // chunk's first byte alone decides its source.
            rc = find_region(ctx, credentials, c.offset + chunkOffset, &region, &last, c.stats);
            if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamPrv_ChooseServerWithTheData(log, &region, &source[k]);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "osCltTeamPrv_FindRegionInfo returned error %d.", rc);
                return TEAM_FAIL(log, rc);
            }
            ++numOnServer[source[k]];
            // Kept in 64 bits, as the sizes of many chunks are added before the total is checked
            // against the 32-bit buffer limit.
            sizeOnServer[source[k]] += c.unmatched[k].ChunkUserDataSize;
        }
    }

    struct Reply {
        std::uint8_t id = 0;
        std::uint32_t returned = 0;
        std::uint8_t version = 0;
        std::vector<std::uint8_t> manifest;
        std::vector<std::uint8_t> data;
    };
    std::vector<Reply> replies(kMembers);
    auto fan = std::make_unique<FanOut<ObjectGetSectionChunksThreadArg>>();
    SkipPhase skips;
    // Taken from the manifest phase rather than worked out again from the chunks. A member that
    // sent a manifest but has no chunk to send still needs a chunk request with a count of zero,
    // not a skip.
    const std::uint64_t skipSet = ctx->ManifestSkipperBitmasks[c.id & 3U];
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        if (in_set(skipSet, i)) {
            // A skipped member had no data in the section when the manifest was planned. A chunk
            // assigned to it now means the region information differs between the phases.
            if (numOnServer[i] != 0) {
                TEAM_LOG_ERROR(log, "Team member %d skipped doing GetSectionManifest but nevertheless has chunk data.",
                               static_cast<int>(i));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                        "SkipSection Chunks teamMemberIndex=%u, sectionOffsetBytes=%lu, sectionSizeBytes=%u.", i,
                        c.offset, c.size);
            skips.arm(ctx, i, credentials, c.id, c.offset, c.size, true);
            continue;
        }
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "GetSectionChunks teamMemberIndex=%u, sectionOffsetBytes=%lu, sectionSizeBytes=%u.", i, c.offset,
                    c.size);
        Reply& r = replies[i];
        const std::uint64_t manifestRoom = std::uint64_t{numOnServer[i]} * kRecord + kSpare;
        // Room for the user data, a 23-byte head for each chunk and the spare. Two chunks of 1000
        // and 800 bytes give 1800 + 46 + 10240 = 12086.
        const std::uint64_t dataRoom = sizeOnServer[i] + std::uint64_t{numOnServer[i]} * kChunkHead + kSpare;
        if (manifestRoom > UINT32_MAX) {
            TEAM_LOG_ERROR(log, "Unable to allocate memory for manifest buffer.");
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        if (dataRoom > UINT32_MAX) {
            TEAM_LOG_ERROR(log, "Unable to allocate memory for chunk data payload.");
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        r.manifest.resize(manifestRoom);
        r.data.resize(dataRoom);
        ObjectGetSectionChunksThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = credentials;
        arg.sectionTransactionId = c.id;
        arg.sectionOffsetBytes = c.offset;
        arg.sectionSizeBytes = c.size;
        arg.numUnmatchedChunks = numOnServer[i];
        arg.manifestDataVersion = kDataVersion;
        arg.allChunksRequested = true;
        // Starts empty and grows as records are appended below, so BufferSize serves as the write
        // position as well as the final length.
        arg.UnmatchedChunkManifestPayload = OSCMN_sBufferType{0, r.manifest.data()};
        arg.unmatchedChunkManifestContainingBufferSize = static_cast<std::uint32_t>(manifestRoom);
        arg.pResponseSectionTransactionId = &r.id;
        arg.pNumChunksReturned = &r.returned;
        arg.pChunkDataVersion = &r.version;
        arg.SectionChunkDataPayload = OSCMN_sBufferType{static_cast<std::uint32_t>(dataRoom), r.data.data()};
    }
    // Each member's share of the unmatched manifest, in the array's order.
    for (std::uint32_t k = 0; k < c.count; ++k) {
        // For sources 2, 5, 2 the member 2 receives records 0 and 2, 44 bytes in all, and member 5
        // receives record 1. Keeping the array's order within each share is what lets the merge
        // read each reply from front to back.
        OSCMN_sBufferType& share = fan->args[source[k]].UnmatchedChunkManifestPayload;
        std::memcpy(share.pBufferLocation + share.BufferSize, c.pManifest->pBufferLocation + std::size_t{k} * kRecord,
                    kRecord);
        share.BufferSize += kRecord;
    }

    {
        Stopwatch phase;
        PendingJoin asked(log, PendingJoin::Kind::Workers);
        std::int32_t rc = osCltThr_Spawner(log, get_section_chunks_thread, kMembers, 0, fan->voidArgs, fan->errorCodes,
                                           ctx->pSpawnerJoinerTransportErrors, asked.slot());
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        // As in the manifest phase, the skips go out while the chunk workers are still running,
        // and the join follows. Buffers and skip answers must stay alive until then.
        rc = skips.run(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        rc = asked.join();
        c.stats->TotalGetSectionChunksTime += phase.elapsed();
        ++c.stats->GetSectionChunksCallCount;
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        const bool skipped = in_set(skipSet, i);
        const std::uint8_t id = skipped ? skips.responseId[i] : replies[i].id;
        // Checked for every member before any data is copied, so a member out of step cannot
        // contribute chunks to the output.
        if (id != c.id) {
            TEAM_LOG_ERROR(log, "Passed sectionTransactionId %u but received %u from team member %u",
                           static_cast<unsigned>(c.id), static_cast<unsigned>(id), i);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (skipped) continue;
        const std::int32_t rc = check_chunk_reply(log, numOnServer[i], replies[i].returned, replies[i].version, i);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }

    std::uint32_t extractionPos[kMembers] = {};
    std::uint32_t used = 0;
    const std::uint32_t room = c.pOut->BufferSize;
    // Goes through the chunks in array order with one read position per member. With sources 2, 5,
    // 2 and sizes 1000, 700, 800, the copies are 1023, 723 and 823 bytes, member 2 is read at 0
    // and then at 1023, and 2569 bytes result. This relies on members returning chunks in the
    // order requested.
    for (std::uint32_t k = 0; k < c.count; ++k) {
        const std::uint8_t m = source[k];
        const std::uint32_t length = c.unmatched[k].ChunkUserDataSize + kChunkHead;
        const std::uint32_t received = fan->args[m].SectionChunkDataPayload.BufferSize;
        // The position is compared first so that the subtraction cannot wrap. Subtracting, instead
        // of adding length to the position, also avoids an overflow of the 32-bit sum.
        if (extractionPos[m] > received || length > received - extractionPos[m]) {
            TEAM_LOG_ERROR(log, "Want to extract more chunk data than team member %u has.", static_cast<unsigned>(m));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (used > room || length > room - used) {
            TEAM_LOG_ERROR(log, "Not enough output buffer room to pack all the results.");
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        // Copies the 23-byte head together with the data, so the output has the same layout as a
        // payload from a single member.
        std::memcpy(c.pOut->pBufferLocation + used, replies[m].data.data() + extractionPos[m], length);
        extractionPos[m] += length;
        used += length;
    }
    c.pOut->BufferSize = used;
    return load_chunks(log, c, c.count);
}

// With one transport the packed manifest is sent whole and the reply lands directly in the
// caller's buffer, with no sharing out or merging.
std::int32_t chunks_single(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* credentials,
                           const ChunksCall& c, std::uint32_t manifestBytes) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
    OSCMNI_sCredentialsSecureModeType secure;
    member_credentials(credentials, transport, &secure);
    // A second view of the caller's buffer that gives the filled length, while the full BufferSize
    // goes to the transport separately. The caller's own struct is left unchanged.
    const OSCMN_sBufferType manifest{manifestBytes, c.pManifest->pBufferLocation};
    std::uint8_t id = 0;
    std::uint8_t version = 0;
    std::uint32_t returned = 0;
    Stopwatch phase;
    std::int32_t rc = osCltTrnData_ObjectGetSectionChunks(transport, &secure, c.id, c.offset, c.size, c.count,
                                                          kDataVersion, true, &manifest, c.pManifest->BufferSize, &id,
                                                          &returned, &version, c.pOut);
    c.stats->TotalGetSectionChunksTime += phase.elapsed();
    ++c.stats->GetSectionChunksCallCount;
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to get section chunks.");
        return TEAM_FAIL(log, rc);
    }
    if (id != c.id) {
        TEAM_LOG_ERROR(log, "Passed in sectionTransactionId %u but received %u.", static_cast<unsigned>(c.id),
                       static_cast<unsigned>(id));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    if (version != kDataVersion) {
        TEAM_LOG_ERROR(log, "Received chunk data version %u when OSCLTCHK_CHUNK_DATA_VERSION_V1 was expected",
                       static_cast<unsigned>(version));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Passes the count the transport reported, so load_chunks can reject a reply with too few or
    // too many chunks.
    return load_chunks(log, c, returned);
}

}  // namespace

// Checks the arguments and runs seek_locked through run_locked. The context is tested before the
// metrics object, which is built from it; the other pointers are tested afterwards, when there is
// a log to report to.
std::int32_t osCltTeamData_ObjectSeekToReadSections(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t seekToReadOffset, bool isForRawRead, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_SEEK_TO_READ_SECTIONS);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pAgreedSectionSize == nullptr || pAgreedMaximumManifestDataSize == nullptr ||
        pAgreedMaximumChunkDataSize == nullptr || pAgreedMaximumOverlappingSectionTransactions == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        // The agreed values are collected here and copied out whatever the result. When a teamed
        // seek fails, the caller's four outputs become zero instead of keeping old values.
        AgreedSections agreed{};
        const std::int32_t rc =
            seek_locked(pTeamingDataContext, pClientCredentials, seekToReadOffset, isForRawRead, requestedSectionSize,
                        requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                        requestedMaximumOverlappingSectionTransactions, &agreed);
        *pAgreedSectionSize = agreed.sectionSize;
        *pAgreedMaximumManifestDataSize = agreed.manifestSize;
        *pAgreedMaximumChunkDataSize = agreed.chunkDataSize;
        *pAgreedMaximumOverlappingSectionTransactions = agreed.overlapping;
        return rc;
    });
}

// Bundles the arguments and picks the teamed or the single path. A successful call must come
// before osCltTeamData_ObjectGetSectionChunks for the same section, because it loads the manifest
// that the chunk phase searches.
std::int32_t osCltTeamData_ObjectGetSectionManifest(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    OSCLTCHK_sChunkingContextType* pChunkingTransactionContext, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffsetBytes, std::uint32_t sectionSizeBytes, bool alignSectionEndToChunkBoundary,
    std::uint32_t* pActualSectionSize, std::uint32_t* pNumSectionChunks, bool* pPartialData,
    OSCMN_sBufferType* pTransportManifestBuffer, OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Without its chunking context the call counts itself but leaves no time and no line.
    if (pChunkingTransactionContext == nullptr) {
        ++pTeamingDataContext->APICallCount[OSCLTTEAMDATA_API_GET_SECTION_MANIFEST];
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_GET_SECTION_MANIFEST);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pActualSectionSize == nullptr || pNumSectionChunks == nullptr ||
        pPartialData == nullptr || pTransportManifestBuffer == nullptr || pLowBandwidthStatistics == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(pTeamingDataContext);
    const ManifestCall call{pChunkingTransactionContext, sectionTransactionId, sectionOffsetBytes, sectionSizeBytes,
                            alignSectionEndToChunkBoundary, pActualSectionSize, pNumSectionChunks, pPartialData,
                            pTransportManifestBuffer, pLowBandwidthStatistics};
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        // TeamingMode is read inside the locked section, together with the work that depends on
        // it.
        return pTeamingDataContext->TeamingMode ? manifest_teamed(pTeamingDataContext, pClientCredentials, call)
                                                : manifest_single(pTeamingDataContext, pClientCredentials, call);
    });
}

// Records which chunks the client lacks, packs their records into the transport buffer and then
// fetches their data. The first two steps are the same with and without teaming; the fetch is
// where the paths part.
std::int32_t osCltTeamData_ObjectGetSectionChunks(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    OSCLTCHK_sChunkingContextType* pChunkingTransactionContext, std::uint8_t sectionTransactionId,
    std::uint64_t sectionOffsetBytes, std::uint32_t sectionSizeBytes, std::uint32_t unmatchedManifestArraySize,
    const OSCLT_sChunkManifestType* pUnmatchedManifestArray, OSCMN_sBufferType* pTransportManifestBuffer,
    OSCMN_sBufferType* pTransportChunkDataBuffer, OSCLTPLNPRV_sLowBWPipelineStatisticsType* pLowBandwidthStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Without its chunking context the call counts itself but leaves no time and no line.
    if (pChunkingTransactionContext == nullptr) {
        ++pTeamingDataContext->APICallCount[OSCLTTEAMDATA_API_GET_SECTION_CHUNKS];
        return OSCLT_ERR_INTERNAL_ERROR;
    }
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_GET_SECTION_CHUNKS);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pTransportManifestBuffer == nullptr || pTransportChunkDataBuffer == nullptr ||
        pLowBandwidthStatistics == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // A null array is accepted together with a size of zero, since that call still has to finish
    // the section transaction.
    if (pUnmatchedManifestArray == nullptr && unmatchedManifestArraySize != 0) {
        TEAM_LOG_ERROR(log, "pUnmatchedManifestArray is null.");
        return TEAM_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER);
    }
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
        OSCLTPLNPRV_sLowBWPipelineStatisticsType* stats = pLowBandwidthStatistics;
        Stopwatch mark;
        // Must come before the buffer is populated, because the populate call below selects the
        // unmatched chunks from the same chunking context.
        std::int32_t rc =
            osCltChk_MarkNewClientChunks(pChunkingTransactionContext, unmatchedManifestArraySize, pUnmatchedManifestArray);
        stats->TotalMarkNewChunksTime += mark.elapsed();
        ++stats->MarkNewChunksCallCount;
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to mark the new chunks.");
            return TEAM_FAIL(log, rc);
        }
        Stopwatch populate;
        // Length of the packed manifest. chunks_single sends exactly this many bytes, while
        // chunks_teamed copies c.count records of 22 bytes each and does not need it.
        std::uint32_t bytesAdded = 0;
        std::uint32_t recordsAdded = 0;
        rc = osCltChk_PopulateServerSectionManifestBuffer(pChunkingTransactionContext,
                                                          OSCLTCHK_POPULATE_SERVER_SECTION_MANIFEST_FOR_UNMATCHED_CHUNKS, 1,
                                                          OSCLT_SHA1_HASH_LENGTH, pTransportManifestBuffer, &bytesAdded,
                                                          &recordsAdded);
        // Marking and populating have separate timers, and both are updated before their result is
        // checked, so failed attempts are included.
        stats->TotalPopulateManifestBufferTime += populate.elapsed();
        ++stats->PopulateManifestBufferCallCount;
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to populate the manifest buffer. Error : %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        const ChunksCall call{pChunkingTransactionContext, sectionTransactionId, sectionOffsetBytes,
                              sectionSizeBytes, unmatchedManifestArraySize, pUnmatchedManifestArray,
                              pTransportManifestBuffer, pTransportChunkDataBuffer, stats};
        return ctx->TeamingMode ? chunks_teamed(ctx, pClientCredentials, call)
                                : chunks_single(ctx, pClientCredentials, call, bytesAdded);
    });
}
