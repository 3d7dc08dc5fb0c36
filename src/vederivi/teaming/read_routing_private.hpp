// Inside of read routing: the region merge as a pure step, the locked region map, the
// call timer and the small helpers the byte and section readers share.
#pragma once

#include <cstdint>
#include <memory>

#include "data_private.hpp"
#include "skip_crew.hpp"

// Only the region limit is capped here; the appliance's own figure sizes one buffer per
// member, so an absurd figure must not size an absurd allocation. A capped limit only
// means more map calls.
constexpr std::uint32_t OSCLTTEAMPRV_MAX_REGIONS_PER_MEMBER_CALL = 16384;
constexpr std::uint64_t OSCLTTEAM_FILESIZETOCACHE = 104857600;  // 100 MiB window of the region cache

std::int32_t osCltTeamDataPrv_TeamedObjectGetExtentRegions_Locked(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sExtentType* pTeamedObjectExtent, std::uint32_t teamedObjectRegionsArraySize,
    const OSCMN_sKeyType* pParentObjectKey, bool* pPartialData, bool* pPartialResults,
    OSCMN_sExtentType* pActualTeamedObjectExtent, std::uint32_t* pNumTeamedObjectRegions,
    OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionsArray, std::uint64_t* pTotalTimeInGetExtentRegionsCall);

namespace osclt_team {

// One member's answer to a region request, as the merge reads it.
struct MemberRegionList {
    const OSCMNI_sTeamMemberObjectRegionType* regions = nullptr;
    std::uint32_t count = 0;
};

struct RegionMergeOutcome {
    std::uint32_t numRegions = 0;
    std::uint64_t coveredSize = 0;    // sum of the team regions' sizes
    bool memberRegionsLeft = false;   // some member region was not used up
};

// Walks the lists of the members in `takingPart` in step from `offset` and writes the team
// regions into out[0 .. arraySize). Stops at the first list that runs out. A region no
// member has data for fails with -3503 unless `degradedMode`. Reads nothing else.
std::int32_t merge_member_regions(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t takingPart,
                                  const MemberRegionList* members, std::uint64_t offset, bool degradedMode,
                                  std::uint64_t onlineTeamMemberBitMask, std::uint32_t arraySize,
                                  OSCLT_sTeamedObjectRegionType* out, RegionMergeOutcome* outcome);

// The window the region cache asks for: 100 MiB, or the largest multiple of a fixed block
// not above it. -1000 for a block size of 0 or one above the window.
std::int32_t region_window_size(const OSCLTTBL_sLogContextType* pLogContext,
                                const OSCMN_sObjectStorageModeType& storageMode, std::uint64_t* pWindow);

inline bool fixed_block(const OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    return ctx->ObjectStorageModeOnOpen.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
}

// In fixed-block mode an extent must start and end on block edges: -1000 (with its line)
// for a block size of 0, -3223 for an extent off the edges; 0 otherwise.
std::int32_t check_block_aligned(const OSCLTTBL_sLogContextType* pLogContext,
                                 const OSCLTTEAM_sClientTeamingDataContextType* ctx, std::uint64_t offset,
                                 std::uint64_t size);

// Microseconds of one stretch of work.
class Stopwatch {
  public:
    Stopwatch() { osCltTim_StartTimer(&span_); }
    std::uint64_t elapsed() {
        osCltTim_StopTimer(&span_);
        return osCltTim_GetElapsedTimeInMicroseconds(&span_);
    }

  private:
    OSCLTTIM_sTimeSpanType span_{};
};

// A started fan-out that is owed a join; the destructor joins it if the code path did not
// (the clean-up wait, whose failure is only logged).
class PendingJoin {
  public:
    enum class Kind { Skips, Workers };  // which clean-up line a failed wait writes
    PendingJoin(const OSCLTTBL_sLogContextType* pLogContext, Kind kind) : log_(pLogContext), kind_(kind) {}
    ~PendingJoin();
    OSCLTTHREAD_sSpawnerJoinerContextType** slot() { return &ctx_; }
    bool pending() const { return ctx_ != nullptr; }
    std::int32_t join();
    PendingJoin(const PendingJoin&) = delete;
    PendingJoin& operator=(const PendingJoin&) = delete;

  private:
    const OSCLTTBL_sLogContextType* log_;
    Kind kind_;
    OSCLTTHREAD_sSpawnerJoinerContextType* ctx_ = nullptr;
};

// Runs body() under the session's ModuleEntryMutex; an unlock failure replaces the result.
template <class Body>
std::int32_t run_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const char* src, const char* func, Body body) {
    std::int32_t rc = lock_module(ctx);
    if (rc != OSCLT_ERR_SUCCESS) return goto_line(src, func, __LINE__, &ctx->LogContext, rc);
    rc = body();
    const std::int32_t result = unlock_module(ctx, rc);
    if (result != rc) return goto_line(src, func, __LINE__, &ctx->LogContext, result);
    return rc;
}

}  // namespace osclt_team

namespace osclt_team {

// The seek into a read mode on every member with a transport: fill(arg, agreedSlot) sets
// the operation's own fields; a failed fan-out is logged with `failure` (its status); the
// agreed size is the smallest any member agreed.
template <class Arg, class Fill>
std::int32_t seek_smallest_agreed(OSCLTTEAM_sClientTeamingDataContextType* ctx,
                                  const OSCMN_sCredentialsType* pClientCredentials, OSCLTTHREAD_FUNCTION worker,
                                  const char* failure, std::uint32_t* pAgreedDataBufferSize, Fill fill) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    constexpr const char* kSrc = "read_routing_private.hpp";
    std::uint32_t agreed[kMembers] = {};
    auto fan = std::make_unique<FanOut<Arg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        Arg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        fill(arg, &agreed[i]);
    }
    const std::int32_t rc =
        fan->run_or_log(log, worker, ctx->pSpawnerJoinerTransportErrors, kSrc, __func__, failure);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    bool any = false;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        merge_keep_lowest(!any, *pAgreedDataBufferSize, agreed[i]);
        any = true;
    }
    if (!any) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    return OSCLT_ERR_SUCCESS;
}

// A read cut at region edges, shared by the byte reads of the session's object and the
// parent-extent reads: each piece is read from its lowest holder while every other member
// skips the same bytes, so every member's position stays where the next request expects
// it. A region lookup that finds a read hole or the end after some bytes ends the read
// short with *pPartialData. Ops gives what differs between the two:
//   using SkipArg;                    the skip worker's argument record
//   OSCLTTHREAD_FUNCTION skipWorker;  the skip worker
//   void chosen(region, holder, offset, thisTime, stillToRead);    logs the piece
//   void arm(SkipArg&, member, offset, size, bool* partial);        one member's skip
//   std::int32_t read(holder, offset, OSCMN_sBufferType* piece, room, bool* partial);
// The skips are always joined before this returns. Each member's skips go to one worker
// kept for the session.
template <class Ops>
std::int32_t routed_read(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         const OSCMN_sKeyType* pKey, std::uint64_t offset, std::uint32_t amountStillToRead,
                         bool* pPartialData, OSCMN_sBufferType* pDataPayload, std::uint32_t containingBufferSize,
                         std::uint64_t* pTotalTimeInGetExtentRegionsCall, Ops& ops) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    constexpr const char* kSrc = "read_routing_private.hpp";
    std::uint8_t* const target = pDataPayload->pBufferLocation;
    *pPartialData = false;
    pDataPayload->BufferSize = 0;
    if (amountStillToRead == 0) return OSCLT_ERR_SUCCESS;

    const std::uint64_t members = members_with_transport(ctx);
    auto fan = std::make_unique<FanOut<typename Ops::SkipArg>>();
    bool skipPartial[kMembers] = {};
    SkipCrew* kept = session_skip_crew(ctx);
    std::unique_ptr<SkipCrew> own;
    if (kept == nullptr) {
        own.reset(new (std::nothrow) SkipCrew(log));
        if (!own) {
            TEAM_LOG_ERROR(log, "Failed to spawn skips, error : %d.", OSCLT_CLTERR_MALLOC_FAILURE);
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
    }
    SkipCrew& skips = kept != nullptr ? *kept : *own;
    // Skips still running are waited for on every way out; the result stays what it was.
    struct OutJoin {
        SkipCrew& crew;
        const OSCLTTBL_sLogContextType* log;
        ~OutJoin() {
            if (!crew.pending()) return;
            const std::int32_t rc = crew.join();
            if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(log, "Failed to join skips in 'out' code, error %d.", rc);
        }
    } outJoin{skips, log};
    std::uint64_t currentOffset = offset;
    for (;;) {
        OSCLT_sTeamedObjectRegionType region{};
        bool lastRegion = false;
        std::int32_t rc = osCltTeamPrv_FindCachedRegionInfo(ctx, pClientCredentials, pKey, currentOffset, &region,
                                                            &lastRegion, pTotalTimeInGetExtentRegionsCall);
        if ((rc == OSCLT_CLTERR_READ_HOLE || rc == OSCLT_ERR_PAST_EXTENT) && pDataPayload->BufferSize > 0) {
            *pPartialData = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Ignored error : %d as we already read some data.", rc);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "currentOffset=%lu, amountStillToRead=%u.",
                        static_cast<unsigned long>(currentOffset), amountStillToRead);
            return OSCLT_ERR_SUCCESS;
        }
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_FindCachedRegionInfo returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        std::uint8_t chosen = 0;
        rc = osCltTeamPrv_ChooseServerWithTheData(log, &region, &chosen);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_ChooseServerWithTheData returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        rc = check_block_aligned(log, ctx, region.TeamedObjectOffset, region.Size);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
        const std::uint64_t block = ctx->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
        // At full width before the cap: a region may run far past what is still wanted.
        const std::uint64_t toRegionEnd = region.TeamedObjectOffset + region.Size - currentOffset;
        const std::uint32_t amountThisTime =
            toRegionEnd < amountStillToRead ? static_cast<std::uint32_t>(toRegionEnd) : amountStillToRead;
        ops.chosen(region, chosen, currentOffset, amountThisTime, amountStillToRead);
        if (fixed_block(ctx) && amountThisTime % block != 0) {
            TEAM_LOG_ERROR(log,
                           "Remaining data in the section is not block aligned. amountToReadThisTime %u with block size %u.",
                           amountThisTime, static_cast<std::uint32_t>(block));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            fan->voidArgs[i] = nullptr;
            if (!in_set(members, i) || i == chosen) continue;
            typename Ops::SkipArg& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = pClientCredentials;
            ops.arm(arg, i, currentOffset, amountThisTime, &skipPartial[i]);
        }
        rc = skips.start(Ops::skipWorker, fan->voidArgs, fan->errorCodes, ctx->pSpawnerJoinerTransportErrors);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to spawn skips, error : %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        const std::uint64_t done = currentOffset - offset;
        OSCMN_sBufferType piece{amountThisTime, target + done};
        bool piecePartial = false;
        // The room left after the pieces read so far; never wraps, so the transport refuses a
        // piece that would not fit.
        const std::uint32_t room =
            done < containingBufferSize ? containingBufferSize - static_cast<std::uint32_t>(done) : 0;
        rc = ops.read(chosen, currentOffset, &piece, room, &piecePartial);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to read bytes from team member %u, error %d.", static_cast<unsigned>(chosen), rc);
            return TEAM_FAIL(log, rc);
        }
        if (piecePartial) {
            TEAM_LOG_ERROR(log, "Unexpectedly got partial data read from team member %u.", static_cast<unsigned>(chosen));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        rc = skips.join();
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to join skips, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        pDataPayload->BufferSize += amountThisTime;
        amountStillToRead -= amountThisTime;
        if (amountStillToRead == 0) return OSCLT_ERR_SUCCESS;
        currentOffset += amountThisTime;
        if (lastRegion) {
            *pPartialData = true;
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "partialData.");
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "currentOffset=%lu, amountStillToRead=%u.",
                        static_cast<unsigned long>(currentOffset), amountStillToRead);
            return OSCLT_ERR_SUCCESS;
        }
    }
}

}  // namespace osclt_team
