// Setting up section writes on a team: every member is positioned and must agree the
// same limits; then the per-member manifest buffers, the per-copy chunk buffers and the
// transaction slots are sized and a fresh bid session starts. Raw byte writes go to the
// initial member.
#include <cstdlib>
#include <memory>

#include "bid_private.hpp"
#include "section_write_private.hpp"
#include "vederivi/osclt_api.h"

namespace {
// Prepares a data session for writing and passes raw byte writes on to the transport layer. The
// section seek has two paths under the module mutex: outside teaming mode it makes one transport
// call, while in teaming mode it fans that call out with one argument block per member, compares
// the answers and then rebuilds the write state kept in the context. That state is derived from
// the agreed limits, so agreement has to come first. The two byte calls follow the same lock,
// call, unlock pattern but leave the context's section buffers and bid session alone.
constexpr const char* kSrc = "section_write_setup.cpp";
using namespace osclt_team;
using namespace osclt_team_write;
using DataCtx = OSCLTTEAM_sClientTeamingDataContextType;

// Carries one member's call into its thread: the inputs are the same for the whole team except for
// the index, and the four result pointers lead to that member's own elements in Agreed. ErrorCode
// brings the status back, since the thread function returns a null pointer whether or not the call
// worked.
struct SeekToWriteSectionsThreadArg {
    DataCtx* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToWriteOffset;
    bool truncate;
    bool isForRawWrite;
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

// Runs the transport seek for one member. It reads the shared context but writes its results only
// through its own argument block, so concurrent runs for different members do not touch each
// other's results.
void* seek_to_write_sections_thread(void* p) {
    auto* arg = static_cast<SeekToWriteSectionsThreadArg*>(p);
    if (arg == nullptr) return nullptr;
    DataCtx* ctx = arg->pTeamingDataContext;
    OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[arg->teamMemberIndex];
    // Built separately for each member because the conversion takes that member's transport as
    // well as the caller's credentials. It lives on this thread's stack, so no two threads share a
    // copy.
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(arg->pClientCredentials, transport, &credentials);
    const std::int32_t rc = osCltTrnData_ObjectSeekToWriteSections(
        transport, &credentials, arg->seekToWriteOffset, arg->truncate, arg->isForRawWrite, arg->requestedSectionSize,
        arg->requestedMaximumManifestDataSize, arg->requestedMaximumChunkDataSize,
        arg->requestedMaximumOverlappingSectionTransactions, arg->pAgreedSectionSize,
        arg->pAgreedMaximumManifestDataSize, arg->pAgreedMaximumChunkDataSize,
        arg->pAgreedMaximumOverlappingSectionTransactions);
    if (rc != OSCLT_ERR_SUCCESS) {
        // Logged here because the member index is at hand; the set-up code later sees one combined
        // result of the fan-out.
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to seek to write sections for team member %u, error %d.",
                       static_cast<unsigned>(arg->teamMemberIndex), rc);
        TEAM_LOG_FAIL(&ctx->LogContext, rc);
    }
    // Stored on success as well as on failure, so the block holds this call's real outcome once
    // the thread is done.
    arg->ErrorCode = rc;
    return nullptr;
}

// Keeps a buffer of exactly `capacity` bytes, else replaces it with a zero-filled one.
std::int32_t size_buffer(const OSCLTTBL_sLogContextType* log, OSCMN_sBufferType* buffer, std::uint32_t capacity) {
    // The match is exact, so a smaller request also leads to a new allocation: going from 4096 to
    // 1024 bytes replaces the buffer, while 4096 again keeps it. A kept buffer also keeps its old
    // contents; only a fresh one is zeroed.
    if (buffer->pBufferLocation != nullptr && buffer->BufferSize == capacity) return OSCLT_ERR_SUCCESS;
    std::free(buffer->pBufferLocation);
    // A capacity of 0 still allocates one byte, so a null pointer can only mean that allocation
    // failed. BufferSize is then recorded as 0, which lets a repeated request for 0 take the early
    // return above.
    buffer->pBufferLocation = static_cast<std::uint8_t*>(std::calloc(capacity == 0 ? 1 : capacity, 1));
    // After a failed allocation both fields read as empty, never as a freed address with its old
    // size, so a later call simply tries again.
    buffer->BufferSize = buffer->pBufferLocation == nullptr ? 0 : capacity;
    if (buffer->pBufferLocation == nullptr) {
        TEAM_LOG_ERROR(log, "Failed to allocate %u bytes of memory.", capacity);
        return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    }
    return OSCLT_ERR_SUCCESS;
}

// Collects the answers of the fan-out, indexed by member number. Each thread gets pointers to its
// own elements, so they can be filled without a lock; elements of members that are not called stay
// zero and are skipped in the comparison.
struct Agreed {
    std::uint32_t sectionSize[kMembers]{};
    std::uint32_t manifestSize[kMembers]{};
    std::uint32_t chunkDataSize[kMembers]{};
    std::uint16_t overlapping[kMembers]{};
};

// The teamed part of the set-up, under the lock; fills the four agreed outputs.
std::int32_t set_up_team(DataCtx* ctx, const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t offset,
                         bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize,
                         std::uint32_t requestedManifestSize, std::uint32_t requestedChunkDataSize,
                         std::uint16_t requestedOverlapping, std::uint32_t* pAgreedSectionSize,
                         std::uint32_t* pAgreedManifestSize, std::uint32_t* pAgreedChunkDataSize,
                         std::uint16_t* pAgreedOverlapping) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Checked before anything is allocated or sent, so a refused call leaves the existing buffers,
    // flag arrays and bid session as they were.
    if (ctx->DegradedMode) {
        TEAM_LOG_ERROR(log, "Some of the members are offline at the moment.");
        TEAM_LOG_ERROR(log, "CreationTeamMemberBitMask : %lx OnlineTeamMemberBitMask : %lx.",
                       ctx->CreationTeamMemberBitMask, ctx->OnlineTeamMemberBitMask);
        return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    }
    std::uint64_t usable = ctx->OnlineTeamMemberBitMask;
    // A mask of 0 means no restriction, not that no member is allowed, so it must not be applied
    // to the online set.
    const std::uint64_t restrict = ctx->TeamingPolicy.RoutingProperties.RestrictToTeamMemberBitMask;
    if (restrict != 0) usable &= restrict;
    const auto numTeamMembers = static_cast<unsigned>(__builtin_popcountll(usable));
    // Each segment is stored DataSegmentDuplication + 1 times, and there must be at least that
    // many usable members. With online mask 0b1111 and restriction 0b0011, two members remain:
    // enough for a duplication of 1, which needs two, but not for 2, which needs three.
    if (numTeamMembers < ctx->DataSegmentDuplication + 1) {
        TEAM_LOG_ERROR(log, "Not enough members to satisfy objects redundancy requirements.");
        TEAM_LOG_ERROR(log, "numTeamMembers %u < SegmentDuplication+1 %lu", numTeamMembers,
                       ctx->DataSegmentDuplication + 1);
        return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }
    // This set, not the restricted one counted above, decides who is positioned. A member outside
    // the routing restriction is therefore still called, and its limits count in the comparison.
    const std::uint64_t members = members_with_transport(ctx);
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    // Manifest buffers belong to members and take the requested size, as no agreed size exists
    // yet. Doing this before the fan-out means that running out of memory returns before any
    // member has been positioned.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(members, i) && (rc = size_buffer(log, &ctx->TransportManifestBuffers[i], requestedManifestSize)) != 0)
            return rc;

    auto agreed = std::make_unique<Agreed>();
    auto fan = std::make_unique<FanOut<SeekToWriteSectionsThreadArg>>();
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        auto& a = fan->arm(i);
        a.pTeamingDataContext = ctx;
        a.teamMemberIndex = static_cast<std::uint8_t>(i);
        a.pClientCredentials = pClientCredentials;
        a.seekToWriteOffset = offset;
        a.truncate = truncate;
        a.isForRawWrite = isForRawWrite;
        a.requestedSectionSize = requestedSectionSize;
        a.requestedMaximumManifestDataSize = requestedManifestSize;
        a.requestedMaximumChunkDataSize = requestedChunkDataSize;
        a.requestedMaximumOverlappingSectionTransactions = requestedOverlapping;
        // The result pointers lead into the heap block allocated above, so that block has to
        // outlive the threads that write through them.
        a.pAgreedSectionSize = &agreed->sectionSize[i];
        a.pAgreedMaximumManifestDataSize = &agreed->manifestSize[i];
        a.pAgreedMaximumChunkDataSize = &agreed->chunkDataSize[i];
        a.pAgreedMaximumOverlappingSectionTransactions = &agreed->overlapping[i];
    }
    rc = fan->run(log, seek_to_write_sections_thread, ctx->pSpawnerJoinerTransportErrors);
    // A failed fan-out ends the set-up before any answer is read, so the caller's outputs stay at
    // the zeros written by the entry point.
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    // The lowest member serves as the reference for the comparison. An empty set has no such
    // member, and stopping here keeps kNoMember from being used as an array index.
    const std::uint8_t first = lowest_member(members);
    if (first == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Comparing each member with the first is enough, as equality carries over: with members 0, 2
    // and 3, checking 2 and 3 against 0 also proves that 2 and 3 agree. A difference in any one of
    // the four limits fails the whole call, and there is no fallback to the smallest value. The
    // outputs are copied only after this loop, so a mismatch leaves them zero.
    for (std::uint32_t i = first + 1U; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        if (agreed->sectionSize[i] == agreed->sectionSize[first] && agreed->manifestSize[i] == agreed->manifestSize[first] &&
            agreed->chunkDataSize[i] == agreed->chunkDataSize[first] && agreed->overlapping[i] == agreed->overlapping[first])
            continue;
        TEAM_LOG_ERROR(log,
                       "First team member had agreedSectionSize = %u, agreedMaximumManifestDataSize = %u, "
                       "agreedMaximumChunkDataSize = %u, agreedMaximumOverlappingSectionTransactions = %u, but team "
                       "member %u has agreedSectionSize = %u, agreedMaximumManifestDataSize = %u, "
                       "agreedMaximumChunkDataSize = %u, agreedMaximumOverlappingSectionTransactions = %u",
                       agreed->sectionSize[first], agreed->manifestSize[first], agreed->chunkDataSize[first],
                       static_cast<unsigned>(agreed->overlapping[first]), i, agreed->sectionSize[i],
                       agreed->manifestSize[i], agreed->chunkDataSize[i], static_cast<unsigned>(agreed->overlapping[i]));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pAgreedSectionSize = agreed->sectionSize[first];
    *pAgreedManifestSize = agreed->manifestSize[first];
    *pAgreedChunkDataSize = agreed->chunkDataSize[first];
    *pAgreedOverlapping = agreed->overlapping[first];

    // The winners and flag rows of a transaction live in one of four slots; more in
    // flight would let two transactions share one.
    const std::uint16_t overlapping = *pAgreedOverlapping;
    // With the slot taken as id & 3, transactions 1 and 5 would both land in slot 1, so an agreed
    // limit of 5 could put both there at once. Zero is refused too, as it would allow no
    // transaction at all. The outputs are already filled at this point, so callers must go by the
    // return code and not by nonzero values.
    if (overlapping < 1 || overlapping > OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS) {
        TEAM_LOG_ERROR(log, "agreedMaximumOverlappingSectionTransactions %u is outside 1..%u.",
                       static_cast<unsigned>(overlapping), OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS);
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Derived from the agreed sizes, not the requested ones, and stored in the context because the
    // flag arrays below are dimensioned by it.
    ctx->MaximumSectionChunks = osCltData_GetMaximumSectionChunks(*pAgreedSectionSize, *pAgreedManifestSize);
    ctx->MaximumOverlappingSectionTransactions = overlapping;
    const std::uint64_t copies = ctx->DataSegmentDuplication + 1;
    // One flag for each pair of chunk and copy: 1000 chunks with a duplication of 1 make 2000
    // flags per slot. Code that indexes these arrays must stay within the chunk maximum and copy
    // count used here.
    const std::uint64_t flags = std::uint64_t{ctx->MaximumSectionChunks} * copies;
    // All four slots: a transaction's flag rows sit in slot id & 3, like its winners.
    for (std::uint32_t s = 0; s < OSCLTTEAM_MAX_SECTION_TRANSACTION_SLOTS; ++s) {
        // Unlike the byte buffers, these arrays are replaced on every set-up, even when the size
        // is unchanged. On a first call the pointer may be null, which free accepts.
        std::free(ctx->pUnmatchedChunkFlagArray[s]);
        // Zero-filled so that no flag is ever read unset-but-undefined; each match
        // clears the rows it uses anyway.
        ctx->pUnmatchedChunkFlagArray[s] = static_cast<bool*>(std::calloc(flags == 0 ? 1 : flags, sizeof(bool)));
        if (ctx->pUnmatchedChunkFlagArray[s] == nullptr) {
            TEAM_LOG_ERROR(log, "Failed to allocate %u bytes of memory.", static_cast<unsigned>(flags));
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
    }
    // Chunk buffers are indexed by copy, not by member: a duplication of 1 uses entries 0 and 1,
    // whichever members end up storing the copies. The second bound keeps the index inside the
    // range of kMembers.
    for (std::uint64_t d = 0; d < copies && d < kMembers; ++d)
        if ((rc = size_buffer(log, &ctx->TransportChunkDataBuffer[d], *pAgreedChunkDataSize)) != 0) return rc;

    std::int32_t result = OSCLT_ERR_SUCCESS;
    // A session left from an earlier seek was started with that seek's section size, so it is
    // ended before a new one takes its place.
    if (ctx->pClientBidContext != nullptr) {
        rc = osCltBid_EndBidSession(&ctx->pClientBidContext);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to End Bid Session, error %d.", rc);
            // Failing to end the old session does not stop the set-up. The code is kept and
            // returned at the end, so the call can report an error although the new session has
            // started and the outputs are filled.
            result = rc;
        }
        // Cleared even when ending the session failed, so the start call below receives an empty
        // pointer to fill.
        ctx->pClientBidContext = nullptr;
    }
    // Has to follow the agreement, since the session is started with the agreed section size.
    rc = osCltBid_StartBidSession(log, &ctx->TeamingPolicy.BidProperties, &ctx->TeamingPolicy.RoutingProperties,
                                  ctx->DataSegmentDuplication, *pAgreedSectionSize, ctx->AverageChunkSize,
                                  &ctx->KeyHashPolicy, &ctx->pClientBidContext);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Unable to start bid session, error %d.", rc);
        // A failed start takes precedence over an earlier error from ending the old session; that
        // one has then only been logged.
        return TEAM_FAIL(log, rc);
    }
    return result;
}

}  // namespace

// Entry point for section seeks. A null context returns without logging, because the log context
// is inside it. Rejected arguments and a failed lock leave the caller's outputs untouched; once
// the lock is held they are zeroed first.
std::int32_t osCltTeamData_ObjectSeekToWriteSections(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    std::uint64_t seekToWriteOffset, bool truncate, bool isForRawWrite, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCtx* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    DataCallMetrics statistic(ctx, OSCLTTEAMDATA_API_SEEK_TO_WRITE_SECTIONS);
    if (pClientCredentials == nullptr || pAgreedSectionSize == nullptr || pAgreedMaximumManifestDataSize == nullptr ||
        pAgreedMaximumChunkDataSize == nullptr || pAgreedMaximumOverlappingSectionTransactions == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        clear_transport_errors(ctx);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "seekToWriteOffset: %lu", seekToWriteOffset);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "truncate: %s", yes_no(truncate));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "isForRawWrite: %s", yes_no(isForRawWrite));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedSectionSize: %u", requestedSectionSize);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedMaximumManifestDataSize: %u", requestedMaximumManifestDataSize);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedMaximumChunkDataSize: %u", requestedMaximumChunkDataSize);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedMaximumOverlappingSectionTransactions: %u",
                    static_cast<unsigned>(requestedMaximumOverlappingSectionTransactions));
        // Held across the whole set-up, because the teaming path frees and replaces buffers, flag
        // arrays and the bid session in the shared context.
        std::int32_t rc = osCltThr_LockMutex(log, &ctx->ModuleEntryMutex);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        *pAgreedSectionSize = 0;
        *pAgreedMaximumManifestDataSize = 0;
        *pAgreedMaximumChunkDataSize = 0;
        *pAgreedMaximumOverlappingSectionTransactions = 0;
        // Without teaming, the transport writes the agreed limits straight into the caller's
        // outputs. There is nothing to compare, and the context's buffers, slots and bid session
        // are not touched.
        if (!ctx->TeamingMode) {
            OSCLTTRN_sClientTransportDataContextType* transport =
                ctx->pClientTransportDataContexts[ctx->InitialTeamMemberIndex];
            OSCMNI_sCredentialsSecureModeType credentials;
            member_credentials(pClientCredentials, transport, &credentials);
            rc = osCltTrnData_ObjectSeekToWriteSections(
                transport, &credentials, seekToWriteOffset, truncate, isForRawWrite, requestedSectionSize,
                requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                requestedMaximumOverlappingSectionTransactions, pAgreedSectionSize, pAgreedMaximumManifestDataSize,
                pAgreedMaximumChunkDataSize, pAgreedMaximumOverlappingSectionTransactions);
            // Only logged, with no early return, so that control still reaches the unlock below.
            // The same holds for a failure code from the teaming path.
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to seek to write sections.");
                TEAM_LOG_FAIL(log, rc);
            }
        } else {
            rc = set_up_team(ctx, pClientCredentials, seekToWriteOffset, truncate, isForRawWrite, requestedSectionSize,
                             requestedMaximumManifestDataSize, requestedMaximumChunkDataSize,
                             requestedMaximumOverlappingSectionTransactions, pAgreedSectionSize,
                             pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                             pAgreedMaximumOverlappingSectionTransactions);
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "agreedSectionSize: %u", *pAgreedSectionSize);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "agreedMaximumManifestDataSize: %u", *pAgreedMaximumManifestDataSize);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "agreedMaximumChunkDataSize: %u", *pAgreedMaximumChunkDataSize);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "agreedMaximumOverlappingSectionTransactions: %u",
                        static_cast<unsigned>(*pAgreedMaximumOverlappingSectionTransactions));
        }
        // An unlock failure replaces the result of the seek, even a successful one, so this error
        // does not prove that the members were not positioned.
        const std::int32_t unlocked = osCltThr_UnlockMutex(log, &ctx->ModuleEntryMutex);
        if (unlocked != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, unlocked);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Positions for raw byte writes through the initial member's transport, with no check of
// TeamingMode, so a team's other members are not contacted. The agreed size is zeroed once the
// lock is held; earlier failures leave it as the caller had it.
std::int32_t osCltTeamData_ObjectSeekToWriteBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                  const OSCMN_sCredentialsType* pClientCredentials,
                                                  std::uint64_t seekToWriteOffset, bool truncate,
                                                  std::uint32_t requestedDataBufferSize,
                                                  std::uint32_t* pAgreedDataBufferSize) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCtx* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    DataCallMetrics statistic(ctx, OSCLTTEAMDATA_API_SEEK_TO_WRITE_BYTES);
    if (pClientCredentials == nullptr || pAgreedDataBufferSize == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(ctx);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "seekToWriteOffset: %lu", seekToWriteOffset);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "truncate: %s", yes_no(truncate));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedDataBufferSize: %u", requestedDataBufferSize);
    std::int32_t rc = osCltThr_LockMutex(log, &ctx->ModuleEntryMutex);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    *pAgreedDataBufferSize = 0;
    OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[ctx->InitialTeamMemberIndex];
    OSCMNI_sCredentialsSecureModeType credentials;
    member_credentials(pClientCredentials, transport, &credentials);
    rc = osCltTrnData_ObjectSeekToWriteBytes(transport, &credentials, seekToWriteOffset, truncate,
                                             requestedDataBufferSize, pAgreedDataBufferSize);
    // Falls through to the unlock in both cases; returning from here would leave the mutex held
    // and block the next call on this context.
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to seek to write bytes.");
        TEAM_LOG_FAIL(log, rc);
    } else {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pAgreedDataBufferSize: %u", *pAgreedDataBufferSize);
    }
    const std::int32_t unlocked = osCltThr_UnlockMutex(log, &ctx->ModuleEntryMutex);
    if (unlocked != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, unlocked);
    return rc;
}

// Sends one payload at the given object offset through the same initial member that the byte seek
// positions. Offset, payload and containing size are handed on unchanged, with no splitting or
// copying here.
std::int32_t osCltTeamData_ObjectWriteBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            std::uint64_t objectOffset, const OSCMN_sBufferType* pDataPayload,
                                            std::uint32_t containingBufferSize) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCtx* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    DataCallMetrics statistic(ctx, OSCLTTEAMDATA_API_WRITE_BYTES);
    // Has to come before the logging below, which reads the payload's size.
    if (pClientCredentials == nullptr || pDataPayload == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(ctx);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "offsetBytes: %lu", objectOffset);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload Size (Bytes): %u", pDataPayload->BufferSize);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "containingBufferSize (Bytes): %u", containingBufferSize);
    std::int32_t rc = osCltThr_LockMutex(log, &ctx->ModuleEntryMutex);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    OSCLTTRN_sClientTransportDataContextType* transport = ctx->pClientTransportDataContexts[ctx->InitialTeamMemberIndex];
    OSCMNI_sCredentialsSecureModeType credentials;
    // Converted anew for each write and kept on the stack; nothing from the earlier seek's
    // credentials is reused here.
    member_credentials(pClientCredentials, transport, &credentials);
    rc = osCltTrnData_ObjectWriteBytes(transport, &credentials, objectOffset, pDataPayload, containingBufferSize);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Failed to write bytes.");
        TEAM_LOG_FAIL(log, rc);
    }
    // As in the seeks, an unlock error hides the outcome of the write, so the bytes may have been
    // accepted even though the call reports failure.
    const std::int32_t unlocked = osCltThr_UnlockMutex(log, &ctx->ModuleEntryMutex);
    if (unlocked != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, unlocked);
    return rc;
}
