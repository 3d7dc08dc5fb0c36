// Which members hold which bytes of a teamed object: the members' own region lists merged
// into one team map, the window of it the session keeps cached, and the member a read of
// a region goes to.
#include <cstring>
#include <memory>
#include <new>

#include "read_routing_private.hpp"

namespace {
// Builds a team-wide list of data and hole regions by asking the connected members in parallel,
// then answers single-offset lookups from a cached stretch of it. A lookup enters at
// osCltTeamPrv_FindCachedRegionInfo, which on a miss fetches a window through
// osCltTeamDataPrv_TeamedObjectGetExtentRegions_Locked; that function fans out, checks the answers
// and hands them to merge_member_regions. osCltTeamPrv_ChooseServerWithTheData turns a region into
// one member index. The cache lives in the teaming context, so a lookup can change session state,
// while the merge works on its arguments alone.
constexpr const char* kSrc = "region_map.cpp";
using namespace osclt_team;


// One block per member. The input pointers are the same for all workers, while the result pointers
// refer to that member's own MemberAnswer, so parallel workers do not write to the same place.
struct TeamedObjectGetExtentRegionsThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sExtentType* pTeamedObjectExtent;
    std::uint32_t teamMemberObjectRegionsArraySize;
    const OSCMN_sKeyType* pParentObjectKey;
    bool* pBlankParent;
    bool* pPartialData;
    bool* pPartialResults;
    OSCMN_sExtentType* pActualTeamedObjectExtent;
    std::uint32_t* pNumTeamMemberObjectRegionsReturned;
    OSCMNI_sTeamMemberObjectRegionType* pTeamMemberObjectRegionsArray;
    std::int32_t ErrorCode;
};

void* get_extent_regions_thread(void* p) {
    return data_member_call<TeamedObjectGetExtentRegionsThreadArg>(
        p, kSrc, __func__, "Failed to Get Extent Regions for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TeamedObjectGetExtentRegionsThreadArg& a) {
            return osCltTrnData_TeamedObjectGetExtentRegions(
                t, c, a.pTeamedObjectExtent, a.teamMemberObjectRegionsArraySize, a.pParentObjectKey,
                a.pBlankParent, a.pPartialData, a.pPartialResults, a.pActualTeamedObjectExtent,
                a.pNumTeamMemberObjectRegionsReturned, a.pTeamMemberObjectRegionsArray);
        });
}

void log_member_region(const OSCLTTBL_sLogContextType* pLogContext, std::uint32_t position,
                       const OSCMNI_sTeamMemberObjectRegionType& r) {
    TEAM_LOG_ERROR(pLogContext, "Region %u : Offset : %lu, Size :  %lu, TeamMemberBitmask : %lx.", position,
                   r.TeamedObjectOffset, r.Size, r.TeamMemberBitmask);
}

// Per member: what is left of its current region.
struct Cursor {
    // start and size are working copies because an entry can be consumed in pieces: one of 100
    // bytes cut after 60 has start moved on by 60 and size 40. loaded tells whether they belong to
    // the entry at position.
    std::uint32_t position = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    bool loaded = false;
};

}  // namespace

// Sweeps forward from offset and cuts a new team region wherever a member's region or gap ends.
// Say member 0 has data over 0-99, and member 1 a hole over 0-59 and data over 60-99. The first
// pass yields size 60, data mask 1, hole mask 2; the second yields offset 60, size 40, data mask
// 3; the third finds a list exhausted and stops. Lists must ascend without overlap and start no
// earlier than offset. After a failure out may already hold some regions.
std::int32_t osclt_team::merge_member_regions(const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t takingPart,
                                              const MemberRegionList* members, std::uint64_t offset, bool degradedMode,
                                              std::uint64_t onlineTeamMemberBitMask, std::uint32_t arraySize,
                                              OSCLT_sTeamedObjectRegionType* out, RegionMergeOutcome* outcome) {
    *outcome = RegionMergeOutcome{};
    Cursor cursor[kMembers];
    std::uint64_t returned = 0;
    for (std::uint32_t k = 0; k < kMembers; ++k)
        if (in_set(takingPart, k)) returned += members[k].count;
    std::uint64_t usedUp = 0;
    std::uint64_t current = offset;
    bool finished = false;
    // Ends when the output array is full or a member's list runs out. An arraySize of 0 gives
    // success with no regions.
    while (!finished && outcome->numRegions < arraySize) {
        OSCLT_sTeamedObjectRegionType region{};
        region.TeamedObjectOffset = current;
        bool first = true;
        for (std::uint32_t k = 0; k < kMembers && !finished; ++k) {
            if (!in_set(takingPart, k)) continue;
            Cursor& c = cursor[k];
            // One exhausted list ends the merge for the whole team, since nothing more is known
            // about that member; the region being built is dropped. If member 0 covers 0-99 and
            // member 1 only 0-59, the result stops at 60 and the last 40 bytes of member 0 are
            // left over.
            if (c.position >= members[k].count) {
                finished = true;
                break;
            }
            const OSCMNI_sTeamMemberObjectRegionType& r = members[k].regions[c.position];
            if (!c.loaded) {
                c.start = r.TeamedObjectOffset;
                c.size = r.Size;
                c.loaded = true;
            }
            // A zero-sized entry would pull the team region down to size 0 and put an empty record
            // in the output.
            if (c.size == 0) {
                TEAM_LOG_ERROR(pLogContext, "Member %u : Invalid region at offset : %lu. Zero sized.", k, current);
                log_member_region(pLogContext, c.position, r);
                return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
            }
            // An entry that overlaps its predecessor, is out of order or begins before the
            // requested offset ends the merge here.
            if (c.start < current) {
                TEAM_LOG_ERROR(pLogContext, "Member %u : Invalid region at offset : %lu. Reverse order.", k, current);
                log_member_region(pLogContext, c.position, r);
                return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
            }
            std::uint64_t length = 0;
            if (c.start > current) {
                // A gap in this member's list: it says nothing here, which is only noted.
                TEAM_LOG_ERROR(pLogContext, "Member %u : Invalid region at offset : %lu. Neither hole nor data.", k,
                               current);
                log_member_region(pLogContext, c.position, r);
                // The team region may reach no further than the start of this member's next entry,
                // so a later pass meets that entry exactly at its first byte.
                length = c.start - current;
            } else {
                if (r.HasData)
                    region.TeamMemberHasDataBitmask |= std::uint64_t{1} << k;
                else
                    region.TeamMemberHasHoleBitmask |= std::uint64_t{1} << k;
                // What is left of the entry counts, not r.Size, because earlier passes may have
                // consumed its front.
                length = c.size;
            }
            // The region takes the shortest of the members' lengths, so no member switches between
            // data and hole inside it. ChangeCount comes from the lowest-numbered member taking
            // part; the others' values are not compared.
            if (first) {
                region.ChangeCount = r.ChangeCount;
                region.Size = length;
                first = false;
            } else if (length < region.Size) {
                region.Size = length;
            }
        }
        if (finished) break;
        // No member reported data here. Outside degraded mode that fails the merge; in degraded
        // mode the region is kept with an empty data mask, and osCltTeamPrv_FindCachedRegionInfo
        // later answers it with OSCLT_CLTERR_READ_HOLE.
        if (region.TeamMemberHasDataBitmask == 0) {
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO, "Data region not found for offset %lu, size %lu, index : %u.",
                        current, region.Size, outcome->numRegions);
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_INFO, "TeamMemberHasHoleBitmask : %lx, OnlineTeamMemberBitMask : %lx",
                        region.TeamMemberHasHoleBitmask, onlineTeamMemberBitMask);
            if (!degradedMode) return TEAM_FAIL(pLogContext, OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
        }
        // The cursors move in a second loop because the region's size is final only after the last
        // member has been looked at.
        for (std::uint32_t k = 0; k < kMembers; ++k) {
            if (!in_set(takingPart, k)) continue;
            Cursor& c = cursor[k];
            // A member still in a gap has its start beyond current and stays put. For the others
            // size is at least region.Size, the minimum taken above, so the subtraction cannot
            // wrap.
            if (c.start != current) continue;
            c.start += region.Size;
            c.size -= region.Size;
            if (c.size == 0) {
                ++c.position;
                c.loaded = false;
                ++usedUp;
            }
        }
        out[outcome->numRegions++] = region;
        outcome->coveredSize += region.Size;
        current += region.Size;
    }
    // An entry consumed only in part counts as left over too, since usedUp grows only when the
    // remaining size reaches 0.
    outcome->memberRegionsLeft = usedUp < returned;
    return OSCLT_ERR_SUCCESS;
}

// Gives the number of bytes a cache fill asks for. In fixed-block mode the cache size is rounded
// down to whole blocks, because check_block_aligned turns other sizes down: a cache size of 100
// with blocks of 30 would give 90.
std::int32_t osclt_team::region_window_size(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sObjectStorageModeType& storageMode, std::uint64_t* pWindow) {
    *pWindow = OSCLTTEAM_FILESIZETOCACHE;
    if (storageMode.DedupeMode != OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE) return OSCLT_ERR_SUCCESS;
    const std::uint64_t block = storageMode.FixedBlockSizeUsed;
    if (block == 0) {
        TEAM_LOG_ERROR(pLogContext, "Block size passed as 0 with object fixed block size dedupe mode");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // A block larger than the cache size would divide to 0 and give an empty window, so it is
    // refused before the rounding.
    if (block > OSCLTTEAM_FILESIZETOCACHE) {
        TEAM_LOG_ERROR(pLogContext, "Region size to cache %lu smaller than object block size %u",
                       OSCLTTEAM_FILESIZETOCACHE, storageMode.FixedBlockSizeUsed);
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pWindow = block * (OSCLTTEAM_FILESIZETOCACHE / block);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osclt_team::check_block_aligned(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCLTTEAM_sClientTeamingDataContextType* ctx, std::uint64_t offset,
                                             std::uint64_t size) {
    if (!fixed_block(ctx)) return OSCLT_ERR_SUCCESS;
    const std::uint64_t block = ctx->ObjectStorageModeOnOpen.FixedBlockSizeUsed;
    if (block == 0) {
        TEAM_LOG_ERROR(pLogContext, "Block size passed as 0 with object fixed block size dedupe mode");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Offset and size must each be a multiple of the block: with blocks of 4096, offset 8192 and
    // size 4096 pass, while size 6000 fails. A size of 0 passes.
    if (offset % block != 0 || size % block != 0)
        return TEAM_FAIL(pLogContext, OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    return OSCLT_ERR_SUCCESS;
}

// Takes no lock itself: the public entry point wraps it in run_locked, while
// osCltTeamPrv_FindCachedRegionInfo calls it directly. The time total is added to and never reset,
// so the caller must initialise it. The other outputs are first written after the fan-out has
// succeeded; an earlier failure leaves them as they were.
std::int32_t osCltTeamDataPrv_TeamedObjectGetExtentRegions_Locked(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sExtentType* pTeamedObjectExtent, std::uint32_t teamedObjectRegionsArraySize,
    const OSCMN_sKeyType* pParentObjectKey, bool* pPartialData, bool* pPartialResults,
    OSCMN_sExtentType* pActualTeamedObjectExtent, std::uint32_t* pNumTeamedObjectRegions,
    OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionsArray, std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pTeamedObjectExtent == nullptr || pParentObjectKey == nullptr ||
        pActualTeamedObjectExtent == nullptr || pNumTeamedObjectRegions == nullptr ||
        pTeamedObjectRegionsArray == nullptr || pPartialData == nullptr || pPartialResults == nullptr ||
        pTotalTimeInGetExtentRegionsCall == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    clear_transport_errors(ctx);
    if (!ctx->TeamingMode) {
        TEAM_LOG_ERROR(log, "Called %s in non-teaming mode.", __func__);
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_SUPPORTED_ONLY_IN_TEAMING_MODE);
    }
    // The helper has already passed its failure through TEAM_FAIL, so the code is returned as it
    // is; the same holds after the merge.
    std::int32_t rc = check_block_aligned(log, ctx, pTeamedObjectExtent->Offset, pTeamedObjectExtent->Size);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerCapabilitiesType capabilities{};
    rc = osCltTeamData_GetCachedServerCapabilities(ctx, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Error obtaining cached Server Capabilities");
        return TEAM_FAIL(log, rc);
    }
    std::uint32_t limit = static_cast<std::uint32_t>(capabilities.MaximumRegionsPerGetExtentRegionsIteration);
    // The comparison uses the capability before the cast, so a value too large for 32 bits ends at
    // the cap and not at its truncated low bits.
    if (capabilities.MaximumRegionsPerGetExtentRegionsIteration > OSCLTTEAMPRV_MAX_REGIONS_PER_MEMBER_CALL)
        limit = OSCLTTEAMPRV_MAX_REGIONS_PER_MEMBER_CALL;

    struct MemberAnswer {
        bool blankParent = false;
        bool partialData = false;
        bool partialResults = false;
        OSCMN_sExtentType actual{};
        std::uint32_t count = 0;
        std::unique_ptr<OSCMNI_sTeamMemberObjectRegionType[]> regions;
    };
    // answers is created before fan and therefore destroyed after it, which keeps the pointers
    // armed below valid for as long as fan exists.
    auto answers = std::make_unique<MemberAnswer[]>(kMembers);
    auto fan = std::make_unique<FanOut<TeamedObjectGetExtentRegionsThreadArg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        MemberAnswer& a = answers[i];
        // A limit of 0 still gets one element, so the pointer refers to real storage while the
        // size passed on stays 0. At most limit entries are read back later.
        a.regions.reset(new (std::nothrow) OSCMNI_sTeamMemberObjectRegionType[limit == 0 ? 1 : limit]);
        if (!a.regions) {
            TEAM_LOG_ERROR(log, "Unable to allocate memory for region array for team member %u.", i);
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        TeamedObjectGetExtentRegionsThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pTeamedObjectExtent = pTeamedObjectExtent;
        arg.teamMemberObjectRegionsArraySize = limit;
        arg.pParentObjectKey = pParentObjectKey;
        arg.pBlankParent = &a.blankParent;
        arg.pPartialData = &a.partialData;
        arg.pPartialResults = &a.partialResults;
        arg.pActualTeamedObjectExtent = &a.actual;
        arg.pNumTeamMemberObjectRegionsReturned = &a.count;
        arg.pTeamMemberObjectRegionsArray = a.regions.get();
    }
    Stopwatch fanTime;
    rc = fan->run(log, get_extent_regions_thread, ctx->pSpawnerJoinerTransportErrors);
    *pTotalTimeInGetExtentRegionsCall += fanTime.elapsed();
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    *pPartialData = false;
    *pPartialResults = false;
    *pNumTeamedObjectRegions = 0;
    *pActualTeamedObjectExtent = OSCMN_sExtentType{0, 0};
    // Clears the caller's whole array, which must really hold teamedObjectRegionsArraySize
    // entries. On success the entries past the returned count are zero.
    std::memset(pTeamedObjectRegionsArray, 0, sizeof(OSCLT_sTeamedObjectRegionType) * teamedObjectRegionsArraySize);

    std::uint64_t takingPart = 0;
    MemberRegionList lists[kMembers];
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        const MemberAnswer& a = answers[i];
        // A blank parent takes no part in the merge, and its extent and partial flags are ignored.
        // Its bit then appears in neither mask of any region, which the cached lookup logs as
        // neither data nor hole.
        if (a.blankParent) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "teamMemberIndex: %u BlankParent", i);
            continue;
        }
        // The merge starts every cursor from the one requested offset, so an answer for another
        // offset cannot be lined up with the rest.
        if (a.actual.Offset != pTeamedObjectExtent->Offset) {
            TEAM_LOG_ERROR(log, "Asked for extents from offset %lu but team member %u has returned extents from offset %lu.",
                           pTeamedObjectExtent->Offset, i, a.actual.Offset);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        if (a.actual.Size > pTeamedObjectExtent->Size) {
            TEAM_LOG_ERROR(log,
                           "Asked for extents for region of size %lu but team member %u has returned extents for region of size %lu.",
                           pTeamedObjectExtent->Size, i, a.actual.Size);
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
        *pPartialData = *pPartialData || a.partialData;
        *pPartialResults = *pPartialResults || a.partialResults;
        // The transport never hands back more than the buffer held; keep the walk inside it anyway.
        lists[i] = MemberRegionList{a.regions.get(), a.count < limit ? a.count : limit};
        takingPart |= std::uint64_t{1} << i;
    }
    pActualTeamedObjectExtent->Offset = pTeamedObjectExtent->Offset;
    RegionMergeOutcome outcome;
    rc = merge_member_regions(log, takingPart, lists, pTeamedObjectExtent->Offset, ctx->DegradedMode,
                              ctx->OnlineTeamMemberBitMask, teamedObjectRegionsArraySize, pTeamedObjectRegionsArray,
                              &outcome);
    // On this path the region count is still 0, whatever the merge had already put into the array.
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pNumTeamedObjectRegions = outcome.numRegions;
    // The size reported is what the merge covered for all members taking part, which can be less
    // than was asked for.
    pActualTeamedObjectExtent->Size = outcome.coveredSize;
    // Entries left over mean that more is known than was returned, so the result is partial even
    // if no member said so.
    if (outcome.memberRegionsLeft) *pPartialResults = true;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTeamData_TeamedObjectGetExtentRegions(
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext, const OSCMN_sCredentialsType* pClientCredentials,
    const OSCMN_sExtentType* pTeamedObjectExtent, std::uint32_t teamedObjectRegionsArraySize,
    const OSCMN_sKeyType* pParentObjectKey, bool* pPartialData, bool* pPartialResults,
    OSCMN_sExtentType* pActualTeamedObjectExtent, std::uint32_t* pNumTeamedObjectRegions,
    OSCLT_sTeamedObjectRegionType* pTeamedObjectRegionsArray, std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_GET_EXTENT_REGIONS);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return osCltTeamDataPrv_TeamedObjectGetExtentRegions_Locked(
            pTeamingDataContext, pClientCredentials, pTeamedObjectExtent, teamedObjectRegionsArraySize,
            pParentObjectKey, pPartialData, pPartialResults, pActualTeamedObjectExtent, pNumTeamedObjectRegions,
            pTeamedObjectRegionsArray, pTotalTimeInGetExtentRegionsCall);
    });
}

// Returns the cached region that contains the offset, refilling the cache first when it does not
// cover it. The context must not be null, and the time total grows only on a refill. In
// fixed-block mode a refill needs an aligned offset, because the window starts exactly at the
// offset asked for.
std::int32_t osCltTeamPrv_FindCachedRegionInfo(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sKeyType* pParentObjectKey,
                                               std::uint64_t teamedObjectOffset,
                                               OSCLT_sTeamedObjectRegionType* pReturnedRegionInfo, bool* pPartialData,
                                               std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pPartialData = false;
    std::uint64_t window = 0;
    std::int32_t rc = region_window_size(log, ctx->ObjectStorageModeOnOpen, &window);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const OSCMN_sExtentType& cached = ctx->ExtentOfCachedRegions;
    // The lower bound is tested before the subtraction, which could wrap otherwise. With a cached
    // extent at 1000 of size 500, offset 1499 hits and 1500 misses.
    const bool hit = ctx->HaveCachedRegionInfo &&
                     std::strncmp(pParentObjectKey->String, ctx->RegionInfoCachedForParent.String,
                                  sizeof pParentObjectKey->String) == 0 &&
                     cached.Offset <= teamedObjectOffset && teamedObjectOffset - cached.Offset < cached.Size;
    if (!hit) {
        // The cache is marked invalid before the fetch writes into it, so a failed fetch leaves no
        // half-filled cache that a later lookup could hit.
        std::memset(&ctx->RegionInfoCachedForParent, 0, sizeof ctx->RegionInfoCachedForParent);
        ctx->HaveCachedRegionInfo = false;
        ctx->CachedRegionInfoHitEOD = false;
        ctx->NumCachedRegions = 0;
        const OSCMN_sExtentType extent{teamedObjectOffset, window};
        bool partialData = false;
        bool partialResults = false;
        rc = osCltTeamDataPrv_TeamedObjectGetExtentRegions_Locked(
            ctx, pClientCredentials, &extent, OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE, pParentObjectKey, &partialData,
            &partialResults, &ctx->ExtentOfCachedRegions, &ctx->NumCachedRegions, ctx->TeamedObjectCachedRegions,
            pTotalTimeInGetExtentRegionsCall);
        if (rc != OSCLT_ERR_SUCCESS) {
            ctx->NumCachedRegions = 0;
            TEAM_LOG_ERROR(log, "TeamedObjectGetExtentRegions failed, error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        ctx->HaveCachedRegionInfo = true;
        // Partial data counts only when no list was cut short; with partial results the last
        // cached region need not be the last one the members know. The lookup then reports partial
        // data for the final cached region alone.
        ctx->CachedRegionInfoHitEOD = partialData && !partialResults;
        ctx->RegionInfoCachedForParent = *pParentObjectKey;
    }
    for (std::uint32_t i = 0; i < ctx->NumCachedRegions; ++i) {
        const OSCLT_sTeamedObjectRegionType& r = ctx->TeamedObjectCachedRegions[i];
        if (teamedObjectOffset < r.TeamedObjectOffset || teamedObjectOffset - r.TeamedObjectOffset >= r.Size) continue;
        // This is logged but does not stop the lookup. With an online mask of 7, data mask 1 and
        // hole mask 2, member 2 reported neither, and the region is still returned for reading
        // from member 0.
        if ((r.TeamMemberHasDataBitmask | r.TeamMemberHasHoleBitmask) != ctx->OnlineTeamMemberBitMask) {
            TEAM_LOG_ERROR(log, "NEITHER DATA NOR HOLE : regionIndex : %u, Offset: %lu, Size: %lu", i,
                           r.TeamedObjectOffset, r.Size);
            TEAM_LOG_ERROR(log, "NEITHER DATA NOR HOLE : TeamMemberHasDataBitmask: %lu, TeamMemberHasHoleBitmask: %lu",
                           r.TeamMemberHasDataBitmask, r.TeamMemberHasHoleBitmask);
        }
        // A hole gets its own error code, which lets callers tell it from a failure; the returned
        // region info is not written.
        if (r.TeamMemberHasDataBitmask == 0) {
            TEAM_LOG_ERROR(log, "READ HOLE : regionIndex : %u, Offset: %lu, Size: %lu", i, r.TeamedObjectOffset, r.Size);
            TEAM_LOG_ERROR(log, "READ HOLE : TeamMemberHasDataBitmask: %lu, TeamMemberHasHoleBitmask: %lu",
                           r.TeamMemberHasDataBitmask, r.TeamMemberHasHoleBitmask);
            return OSCLT_CLTERR_READ_HOLE;
        }
        *pReturnedRegionInfo = r;
        *pPartialData = ctx->CachedRegionInfoHitEOD && i + 1 == ctx->NumCachedRegions;
        return OSCLT_ERR_SUCCESS;
    }
    // Cached regions follow each other without gaps, so this is reached when a refill covered
    // nothing, for example because a member returned an empty list. The cached extent then has
    // size 0, and the next lookup fetches again.
    TEAM_LOG_ERROR(log, "Did not find who has the data at offset %lu.", teamedObjectOffset);
    return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
}

std::int32_t osCltTeamPrv_ChooseServerWithTheData(const OSCLTTBL_sLogContextType* pLogContext,
                                                  const OSCLT_sTeamedObjectRegionType* pRegionInfo,
                                                  std::uint8_t* pChosenTeamMemberIndex) {
    // An empty mask has no member to choose. Otherwise the lowest set bit wins: a mask of 6
    // (members 1 and 2) gives member 1.
    if (pRegionInfo->TeamMemberHasDataBitmask == 0) {
        TEAM_LOG_ERROR(pLogContext, "TeamMemberHasDataBitmask is zero.");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    *pChosenTeamMemberIndex = lowest_member(pRegionInfo->TeamMemberHasDataBitmask);
    return OSCLT_ERR_SUCCESS;
}
