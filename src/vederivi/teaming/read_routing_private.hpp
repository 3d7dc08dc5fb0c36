// Inside of read routing: the region merge as a pure step, the locked region map, the
// call timer and the small helpers the byte and section readers share.
#pragma once

#include <cstdint>

#include "data_private.hpp"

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
