// The object data job of a data session: its start on every member under one teamed job
// UUID (with the merges, the cut back to one data size and the routing settings it loads),
// the flush and the finish.
#include <memory>
#include <new>

#include "data_private.hpp"
#include "vederivi/osclt_datapath.h"

namespace {
constexpr const char* kSrc = "data_job.cpp";
using namespace osclt_team;

// 20971520 bytes is 20 * 1024 * 1024. The same constant goes into the dimension calculation and
// into the truncating seek that uses the resulting manifest and chunk sizes, so the two must stay
// in step.
constexpr std::uint32_t kReconcileDataBufferSize = 20971520;
// Becomes the context's AverageChunkSize for each object whose dedupe mode is not fixed-block.
// Fixed-block objects use their own block size instead.
constexpr std::uint64_t kVariableBlockAverageChunkSize = 3850;

// Arguments of one member's start call. The pointers are borrowed: the inputs are the caller's and
// shared by the members, while the outputs point at that member's own elements in StartArrays.
// Both must stay alive until the fan-out has finished.
struct StartObjectDataJobThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    const OSCMN_sStringType* pJobReference;
    // Carries data in both directions: it holds the job UUID and member mask before the call, and
    // the merge and consistency check read it again afterwards.
    OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming;
    OSCMN_sServerPropertiesType* pServerProperties;
    OSCMN_sObjectStoreType* pObjectStore;
    OSCMN_sObjectType* pObject;
    std::uint64_t* pDefaultImplicitFlushFrequency;
    OSCMNI_sKeyHashPolicyType* pKeyHashPolicy;
    OSCMN_IdType* pObjectDataJobId;
    std::int32_t ErrorCode;
};

// Arguments of one member's finish call. Credentials and pipeline statistics are shared and
// read-only, and the record is an element reserved for this member, so parallel calls don't write
// to the same place.
struct FinishObjectDataJobThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics;
    OSCMN_sObjectDataJobType* pObjectDataJobRecord;
    std::int32_t ErrorCode;
};

// Arguments of one member's flush. Both osCltTeamData_ObjectFlush and the flush inside
// reconcile_data_size use it, so a new field has to be considered at both places that arm it.
struct ObjectFlushThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t writeOffset;
    const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics;
    bool CheckpointOnly;
    bool KeepOutstandingTransactions;
    std::uint64_t* pObjectDataSize;
    std::uint64_t* pObjectDataStored;
    OSCMN_sJobStatisticsType* pJobStatistics;
    std::int32_t ErrorCode;
};

// The truncating seek that cuts a member back to the team's smallest data size.
struct TruncateSeekThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToWriteOffset;
    // This size and the chunk size below are calculated once from the merged storage mode and
    // given to each member alike.
    std::uint32_t manifestDataSize;
    std::uint32_t chunkDataSize;
    std::int32_t ErrorCode;
};

// Thread entry for one member's start. data_member_call supplies the lambda with that member's
// transport and with credentials in the form the transport takes. The lambda only forwards the
// argument fields, so results land wherever the armed pointers lead.
void* start_object_data_job_thread(void* p) {
    return data_member_call<StartObjectDataJobThreadArg>(
        p, kSrc, __func__, "Failed to Start Object Data Job for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const StartObjectDataJobThreadArg& a) {
            return osCltTrnData_StartObjectDataJob(t, c, a.pObjectStoreKey, a.pObjectKey, a.pJobReference,
                                                   a.pObjectDataJobTeaming, a.pServerProperties, a.pObjectStore,
                                                   a.pObject, a.pDefaultImplicitFlushFrequency, a.pKeyHashPolicy,
                                                   a.pObjectDataJobId);
        });
}

// Each member gets its own transport's hashed password: the initial member's is a
// verifier for that appliance only.
void* finish_object_data_job_thread(void* p) {
    return data_member_call<FinishObjectDataJobThreadArg>(
        p, kSrc, __func__, "Failed to Finish Object Data Job for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const FinishObjectDataJobThreadArg& a) {
            return osCltTrnData_FinishObjectDataJob(t, c, a.pClientPipelineStatistics, a.pObjectDataJobRecord);
        });
}

// Thread entry for one member's flush. The size, stored amount and job statistics go to the
// per-member places named in the argument. Comparing and adding them up is left to the code that
// started the fan-out.
void* object_flush_thread(void* p) {
    return data_member_call<ObjectFlushThreadArg>(
        p, kSrc, __func__, "Failed to flush object for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectFlushThreadArg& a) {
            return osCltTrnData_ObjectFlush(t, c, a.writeOffset, a.pClientPipelineStatistics, a.CheckpointOnly,
                                            a.KeepOutstandingTransactions, a.pObjectDataSize, a.pObjectDataStored,
                                            a.pJobStatistics);
        });
}

// Thread entry for one member's truncating seek. It moves the member's write position to
// seekToWriteOffset with the sizes worked out by reconcile_data_size.
void* truncate_seek_thread(void* p) {
    return data_member_call<TruncateSeekThreadArg>(
        p, kSrc, __func__, "Failed to seek to write sections for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TruncateSeekThreadArg& a) {
            // The seek has to be given somewhere to put its results, but they are dropped here.
            // Whether the cut worked is judged later, from the data size that the following flush
            // reports.
            std::uint32_t sectionSize = 0, manifestSize = 0, chunkSize = 0;
            std::uint16_t overlapping = 0;
            return osCltTrnData_ObjectSeekToWriteSections(t, c, a.seekToWriteOffset, true, false,
                                                          kReconcileDataBufferSize, a.manifestDataSize, a.chunkDataSize,
                                                          1, &sectionSize, &manifestSize, &chunkSize, &overlapping);
        });
}

template <class T>
std::unique_ptr<T[]> zeroed_array() {
    // The array is allocated without initialisers and then cleared bytewise, which suits only
    // plain records for which all-zero bytes are a valid state. A failed allocation comes back as
    // null, so callers must test the pointer before they index it.
    std::unique_ptr<T[]> p(new (std::nothrow) T[kMembers]);
    if (p) std::memset(static_cast<void*>(p.get()), 0, sizeof(T) * kMembers);
    return p;
}

// The member of the set whose date is the latest (the first of equal ones).
template <class Record, class DateOf>
std::uint8_t latest_member(std::uint64_t set, const Record* records, DateOf date_of) {
    // kNoMember doubles as the "nothing chosen yet" mark and as the result for an empty set.
    std::uint8_t preferred = kNoMember;
    OSCMN_sDateType latest{};
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        const OSCMN_sDateType& date = date_of(records[i]);
        // While the date held so far is blank, the next member replaces it whatever its own date
        // is. A member with a blank date therefore loses to a later dated one, and if all dates
        // are blank the last member of the set is chosen. For a blank date, 10 May and 3 May the
        // choice goes 0, 1, 1.
        if (preferred == kNoMember || osCltRelOps_IsBlankDate(&latest) || osCltRelOps_IsDateOrder(&latest, &date, false)) {
            preferred = static_cast<std::uint8_t>(i);
            latest = date;
        }
    }
    return preferred;
}

// Per-member records of one job start.
struct StartArrays {
    // The larger records are separate heap arrays and the small values below are held inline. Each
    // array is indexed by member number, so elements of members outside the set stay zero.
    std::unique_ptr<OSCMN_sObjectDataJobType[]> jobs = zeroed_array<OSCMN_sObjectDataJobType>();
    std::unique_ptr<OSCMN_sServerPropertiesType[]> properties = zeroed_array<OSCMN_sServerPropertiesType>();
    std::unique_ptr<OSCMN_sObjectStoreType[]> stores = zeroed_array<OSCMN_sObjectStoreType>();
    std::unique_ptr<OSCMN_sObjectType[]> objects = zeroed_array<OSCMN_sObjectType>();
    // Only the flush in reconcile_data_size fills this array, as with dataSize and dataStored
    // below. When the members already agree on the data size, all three stay zero.
    std::unique_ptr<OSCMN_sJobStatisticsType[]> jobStatistics = zeroed_array<OSCMN_sJobStatisticsType>();
    std::uint64_t flushFrequency[kMembers]{};
    OSCMNI_sKeyHashPolicyType keyHash[kMembers]{};
    // Each member numbers the job itself. These ids are not copied to the caller in teaming mode,
    // where the members' jobs are tied together by the teamed job UUID.
    OSCMN_IdType jobIds[kMembers]{};
    std::uint64_t dataSize[kMembers]{};
    std::uint64_t dataStored[kMembers]{};
    // Must be checked before the arrays are used, since each of the five allocations can fail on
    // its own and leave a null pointer.
    bool ok() const { return jobs && properties && stores && objects && jobStatistics; }
};

// Step 8: every member cut back to the smallest data size S.
std::int32_t reconcile_data_size(OSCLTTEAM_sClientTeamingDataContextType* ctx,
                                 const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t set,
                                 std::uint64_t S, StartArrays& a, const OSCMN_sObjectDataJobTeamingType& jobTeaming,
                                 OSCMN_sObjectType* pObject) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // A fixed-block object without a block size is refused before its storage mode reaches the
    // dimension calculation.
    if (pObject->StorageMode.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE && pObject->StorageMode.FixedBlockSizeUsed == 0)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // The dimensions come from the merged object's storage mode, so the merge must have filled
    // pObject before this function is called.
    OSCLTCHK_sBufferDimensionsType dimensions{};
    std::int32_t rc =
        osCltChk_CalculateDimensioningForStorageMode(log, kReconcileDataBufferSize, &pObject->StorageMode, &dimensions);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    {
        // First pass: each member of the set seeks to S, including those that already have that
        // size. With sizes 300, 200 and 250, S is 200 and all three seek to 200. The block frees
        // this fan-out before the next one is built.
        std::unique_ptr<FanOut<TruncateSeekThreadArg>> fan(new (std::nothrow) FanOut<TruncateSeekThreadArg>());
        if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(set, i)) continue;
            auto& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = pClientCredentials;
            arg.seekToWriteOffset = S;
            arg.manifestDataSize = dimensions.TransportManifestBufferSize;
            arg.chunkDataSize = dimensions.TransportChunkDataBufferSize;
        }
        // The flush below depends on the write position set here, so a failed seek on any member
        // ends the cut before anything is flushed.
        rc = fan->run(log, truncate_seek_thread, ctx->pSpawnerJoinerTransportErrors);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }
    {
        // Second pass: a flush at the new offset S. It also brings back each member's resulting
        // data size and stored amount, which the check and the sum below need.
        std::unique_ptr<FanOut<ObjectFlushThreadArg>> fan(new (std::nothrow) FanOut<ObjectFlushThreadArg>());
        if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        // The flush needs a pipeline statistics record, but no client data has passed yet, so a
        // zeroed one is sent. It is constant and static, so the parallel calls can share it and it
        // outlives them.
        static const OSCMN_sClientPipelineStatisticsType kNoStatistics{};
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(set, i)) continue;
            auto& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = pClientCredentials;
            arg.writeOffset = S;
            arg.pClientPipelineStatistics = &kNoStatistics;
            arg.pObjectDataSize = &a.dataSize[i];
            arg.pObjectDataStored = &a.dataStored[i];
            arg.pJobStatistics = &a.jobStatistics[i];
        }
        rc = fan->run(log, object_flush_thread, ctx->pSpawnerJoinerTransportErrors);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }
    // The merged record still describes the state before the cut. The data size is a property of
    // the whole object and becomes S, while the stored amount is spread over the members and must
    // be added up again. Stored amounts of 60, 50 and 40 give 150.
    pObject->DataSize = S;
    pObject->DataStored = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        pObject->DataStored += a.dataStored[i];
        // A successful seek and flush are not taken as proof: each member must report exactly S.
        // On a mismatch pObject has already been partly updated, so its content is of no use after
        // a failure.
        if (a.dataSize[i] != S) {
            TEAM_LOG_ERROR(log, "Team member %d has data size %lu even though we attempted to truncate it to length %lu.",
                           static_cast<int>(i), static_cast<unsigned long>(a.dataSize[i]), static_cast<unsigned long>(S));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
    }
    // The cut changed the object's data, so the merged record names this job and its members as
    // the last to modify it. Only pObject is stamped; the per-member records keep what their start
    // call returned.
    pObject->ObjectTeaming.DataLastModifiedUUID = jobTeaming.TeamedDataJobUUID;
    pObject->ObjectTeaming.DataLastModifiedTeamMemberBitMask = jobTeaming.JobTeamMemberBitMask;
    return OSCLT_ERR_SUCCESS;
}

// Steps 4 to 13 of the job start, in teaming mode.
std::int32_t start_teamed_job(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                              const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                              const OSCMN_sStringType* pJobReference, StartArrays& a,
                              OSCMN_sServerPropertiesType* pServerProperties, OSCMN_sObjectStoreType* pObjectStore,
                              OSCMN_sObjectType* pObject, std::uint64_t* pDefaultImplicitFlushFrequency,
                              OSCMN_IdType* pObjectDataJobId, OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    *pObjectDataJobId = 0;
    // One UUID and one member mask are built here and then copied to each member, which is what
    // lets the later consistency check expect equal values from all of them.
    OSCMN_sObjectDataJobTeamingType jobTeaming{};
    {
        // Only the initial member is asked for the UUID, because separate requests would give each
        // member a different one. The credentials are prepared for that member's own transport and
        // are limited to this block.
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, slot(ctx, ctx->InitialTeamMemberIndex), &credentials);
        const std::int32_t rc =
            osCltTrnData_TeamedGetUUID(slot(ctx, ctx->InitialTeamMemberIndex), &credentials, &jobTeaming.TeamedDataJobUUID);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }
    // This mask is what the members are told about the team, and the scratch pad step gets it too.
    // The local loops and merges go by M instead.
    jobTeaming.JobTeamMemberBitMask = osCltTeamDataPrv_MakeBitMaskOfConnectedTeamMembers(ctx);

    // M is fixed here for the rest of the start, so the merges below consider the same members
    // that were sent a start request.
    const std::uint64_t M = members_with_transport(ctx);
    {
        std::unique_ptr<FanOut<StartObjectDataJobThreadArg>> fan(new (std::nothrow) FanOut<StartObjectDataJobThreadArg>());
        if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(M, i)) continue;
            // Each member gets a private copy, because its call receives a writable pointer to it.
            // The copy has to be made before the fan-out runs.
            a.jobs[i].DataJobTeaming = jobTeaming;
            auto& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = pClientCredentials;
            arg.pObjectStoreKey = pObjectStoreKey;
            arg.pObjectKey = pObjectKey;
            arg.pJobReference = pJobReference;
            arg.pObjectDataJobTeaming = &a.jobs[i].DataJobTeaming;
            arg.pServerProperties = &a.properties[i];
            arg.pObjectStore = &a.stores[i];
            arg.pObject = &a.objects[i];
            arg.pDefaultImplicitFlushFrequency = &a.flushFrequency[i];
            arg.pKeyHashPolicy = &a.keyHash[i];
            arg.pObjectDataJobId = &a.jobIds[i];
        }
        // The per-member results are read straight after this call, so run must have waited for
        // all armed members by then. A failure of the fan-out ends the job start before any merge.
        const std::int32_t rc = fan->run(log, start_object_data_job_thread, ctx->pSpawnerJoinerTransportErrors);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    std::int32_t rc = OSCLT_ERR_SUCCESS;
    {
        // The object record prefers the member whose metadata was modified last, not the initial
        // member, so that a member that missed an update doesn't override the newer values.
        const std::uint8_t preferred = latest_member(M, a.objects.get(), [](const OSCMN_sObjectType& o) -> const OSCMN_sDateType& {
            return o.MetaLastModifiedDateUTC;
        });
        OSCMN_sBufferType noMeta{};
        bool partial = false;
        rc = osCltTeamPrv_MergeObject(log, preferred, M, a.objects.get(), pObject, &noMeta, &partial);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeObject returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        // A merge can succeed and still report that data is missing. A job can't be started on
        // such an object, so this counts as an error here.
        if (partial) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeObject returned with partial data = %d.", static_cast<int>(partial));
            return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
        }
    }

    // The merge has to come first, since the cut reads the merged storage mode and then overwrites
    // the merged data size and stored amount. smallest is used only if the sizes differ.
    bool allSame = true;
    std::uint64_t smallest = 0;
    rc = osCltTeamPrv_TeamedObjectDataSizeConsistencyCheck(log, M, a.objects.get(), &allSame, &smallest);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamPrv_TeamedObjectDataSizeConsistencyCheck returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    if (!allSame) {
        rc = reconcile_data_size(ctx, pClientCredentials, M, smallest, a, jobTeaming, pObject);
        // The error is returned without logging it again, because reconcile_data_size has already
        // done so at each of its failing returns.
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }

    // Both scratch pad steps work on the per-member object records, not on the merged one. They
    // come after the size check, so they are reached only when the members agree or have been cut
    // back to one size.
    rc = osCltTeamDataPrv_GetScratchPadMemberBitmask(ctx, a.objects.get(), jobTeaming.JobTeamMemberBitMask);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    rc = osCltTeamDataPrv_ScratchPadStatAtJobStart(ctx, pClientCredentials, a.objects.get());
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    {
        // The store is merged by its own modification date, so its preferred member can differ
        // from the one chosen for the object.
        const std::uint8_t preferred = latest_member(M, a.stores.get(), [](const OSCMN_sObjectStoreType& s) -> const OSCMN_sDateType& {
            return s.LastModifiedDateUTC;
        });
        rc = osCltTeamPrv_MergeObjectStore(log, preferred, M, a.stores.get(), pObjectStore);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeObjectStore returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }
    // No date is consulted for the server properties, so the initial member is the preferred one.
    rc = osCltTeamPrv_MergeServerProperties(log, ctx->InitialTeamMemberIndex, M, a.properties.get(), pServerProperties);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeServerProperties returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // The lowest frequency wins, so the interval given to the client doesn't exceed what any
    // member suggested. Values of 400, 100 and 200 give 100.
    rc = osCltTeamPrv_MergeUInt64(log, osCltTeamPrv_MergeUInt64KeepLowest, M, a.flushFrequency,
                                  pDefaultImplicitFlushFrequency);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeUInt64 returned error %d.", rc);
        return TEAM_FAIL(log, rc);
    }

    {
        // The teaming records sit inside the larger job records and don't form an array of their
        // own, so the merge is given pointers to them. All slots get a pointer, and M tells the
        // merge which ones count.
        const OSCMN_sObjectDataJobTeamingType* teamings[kMembers]{};
        const OSCMN_sObjectDataJobType* jobs[kMembers]{};
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            teamings[i] = &a.jobs[i].DataJobTeaming;
            jobs[i] = &a.jobs[i];
        }
        rc = osCltTeamPrv_MergeObjectDataJobTeamingViaPointers(log, ctx->InitialTeamMemberIndex, M, teamings,
                                                               pObjectDataJobTeaming);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_MergeObjectDataJobTeamingViaPointers returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        // The comparison and the verdict are separate steps: the first notes in status which
        // fields differ between the members, and the second turns those notes into an error code.
        OSCLT_sObjectDataJobTeamingListConsistencyStatusType status{};
        rc = osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus(log, M, jobs, &status);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_CalcObjectDataJobTeamingListConsistencyStatus returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
        rc = osCltTeamPrv_CheckObjectDataJobTeamingListConsistencyStatusForError(log, &status);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "osCltTeamPrv_CheckObjectDataJobTeamingListConsistencyStatusForError returned error %d.", rc);
            return TEAM_FAIL(log, rc);
        }
    }

    // The policies are copied into the context only after all merges and checks have passed, so a
    // start that fails earlier doesn't reach these assignments. They come from the merged store,
    // not from a single member.
    ctx->TeamingPolicy = pObjectStore->TeamingPolicy;
    ctx->QuotaPolicy.UserDataSizeLimit = pObjectStore->QuotaPolicy.UserDataSizeLimit;
    ctx->QuotaPolicy.DedupedDataSizeOnDiskLimit = pObjectStore->QuotaPolicy.DedupedDataSizeOnDiskLimit;
    ctx->WritePolicy.WriteBandwidthMode = pObjectStore->WritePolicy.WriteBandwidthMode;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(M, i)) continue;
        OSCMNI_sKeyHashPolicyType& k = ctx->KeyHashPolicy;
        // Each field takes the largest value of any member, and 0 counts as not set. Starting from
        // 0 and 0, members with 32/8 and 64/4 give 64/8, a pair that neither of them sent. The
        // context's values are not reset here, so what they held before takes part in the
        // comparison.
        if (k.SparseIndexSparseness == 0 || a.keyHash[i].SparseIndexSparseness > k.SparseIndexSparseness)
            k.SparseIndexSparseness = a.keyHash[i].SparseIndexSparseness;
        if (k.NumberOfKeyHashBytes == 0 || a.keyHash[i].NumberOfKeyHashBytes > k.NumberOfKeyHashBytes)
            k.NumberOfKeyHashBytes = a.keyHash[i].NumberOfKeyHashBytes;
    }
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// ---------------------------------------------------------------------------
// Data-job records
// ---------------------------------------------------------------------------
std::int32_t osCltTeamPrv_MergeObjectDataJob(const OSCLTTBL_sLogContextType* pLogContext,
                                             std::uint8_t preferredTeamMemberIndex, std::uint64_t bitMaskOfTeamMembers,
                                             const OSCMN_sObjectDataJobType* pMergeFromObjectDataJob,
                                             OSCMN_sObjectDataJobType* pMergeToObjectDataJob) {
    // The arguments are checked before the array is touched, because the loop below forms element
    // addresses from pMergeFromObjectDataJob and would do so even from null.
    const std::int32_t rc = check_merge_arguments(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                  pMergeFromObjectDataJob, "pMergeFromObjectDataJob",
                                                  pMergeToObjectDataJob, "pMergeToObjectDataJob");
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Turns the contiguous array into the pointer list that
    // osCltTeamPrv_MergeObjectDataJobViaPointers expects, so the merge rules exist in one place.
    // All kMembers pointers are set, so the array must have that many elements even if the mask
    // names fewer.
    const OSCMN_sObjectDataJobType* pointers[kMembers]{};
    for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &pMergeFromObjectDataJob[i];
    return osCltTeamPrv_MergeObjectDataJobViaPointers(pLogContext, preferredTeamMemberIndex, bitMaskOfTeamMembers,
                                                      pointers, pMergeToObjectDataJob);
}

// Turns the inconsistency flags into one error code. The order of the tests is a ranking: if both
// the UUID flag and the bit mask flag are set, the UUID error is returned and the other is not
// reported.
std::int32_t osCltTeamPrv_CheckObjectDataJobTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectDataJobTeamingListConsistencyStatusType* pObjectDataJobTeamingListConsistencyStatusEntry) {
    const auto* s = pObjectDataJobTeamingListConsistencyStatusEntry;
    if (s == nullptr) return TEAM_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER);
    if (s->TeamedDataJobUUIDInconsistency) return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_DATAJOB_JOB_UUID_INCONSISTENCY);
    if (s->JobBitMaskInconsistency) return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_DATAJOB_JOB_BITMASK_INCONSISTENCY);
    if (s->BitMaskInconsistency) return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_DATAJOB_BITMASK_INCONSISTENCY);
    return OSCLT_ERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// Start, finish and flush
// ---------------------------------------------------------------------------
std::int32_t osCltTeamData_StartObjectDataJob(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                              const OSCMN_sStringType* pJobReference,
                                              OSCMN_sServerPropertiesType* pServerProperties,
                                              OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                              std::uint64_t* pDefaultImplicitFlushFrequency,
                                              OSCMN_IdType* pObjectDataJobId,
                                              OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming) {
    // Nothing can be logged here, as the log context is part of the missing context.
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    // Created before the other arguments are checked, so its lifetime also covers calls that are
    // refused for a null argument. It needs a valid context and so can't move above the first
    // check.
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_START_OBJECT_DATA_JOB);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pObjectStoreKey == nullptr || pObjectKey == nullptr ||
        pJobReference == nullptr || pServerProperties == nullptr || pObjectStore == nullptr || pObject == nullptr ||
        pDefaultImplicitFlushFrequency == nullptr || pObjectDataJobId == nullptr || pObjectDataJobTeaming == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    // Exceptions are caught at the end and turned into an internal error, so callers see nothing
    // but result codes.
    try {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
        LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
        LOG_CREDENTIALS_TYPE_INFO(log, pClientCredentials);
        LOG_KEY_TYPE_INFO(log, pObjectStoreKey);
        LOG_KEY_TYPE_INFO(log, pObjectKey);
        LOG_STRING_TYPE_INFO(log, pJobReference);
        clear_transport_errors(ctx);
        // If the lock can't be taken, the call returns at once and there is nothing to unlock.
        // From here on errors must be kept in rc and run down to unlock_module; an early return
        // would leave the module locked.
        std::int32_t rc = lock_module(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        std::unique_ptr<StartArrays> a(new (std::nothrow) StartArrays);
        // Two things can fail: the allocation of the holder and that of an array inside it. The
        // order matters, since ok() can be asked only of an existing holder.
        if (!a || !a->ok()) {
            rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        } else {
            // The caller's object and store are cleared before either path runs, so fields that
            // are not filled in read as zero and not as old content.
            std::memset(pObjectStore, 0, sizeof *pObjectStore);
            std::memset(pObject, 0, sizeof *pObject);
            if (ctx->TeamingMode) {
                rc = start_teamed_job(ctx, pClientCredentials, pObjectStoreKey, pObjectKey, pJobReference, *a,
                                      pServerProperties, pObjectStore, pObject, pDefaultImplicitFlushFrequency,
                                      pObjectDataJobId, pObjectDataJobTeaming);
            } else {
                // The single transport gets a zeroed teaming record, with no job UUID and no
                // member mask. In teaming mode the caller's record is filled by a merge.
                std::memset(pObjectDataJobTeaming, 0, sizeof *pObjectDataJobTeaming);
                OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
                OSCMNI_sCredentialsSecureModeType credentials;
                member_credentials(pClientCredentials, transport, &credentials);
                // The transport call needs a place for the key hash policy, but this path doesn't
                // keep it: ctx->KeyHashPolicy is updated only by a teamed start.
                OSCMNI_sKeyHashPolicyType unused{};
                // Results go straight into the caller's structs, including the job id. In teaming
                // mode the caller's job id is set to 0 instead.
                rc = osCltTrnData_StartObjectDataJob(transport, &credentials, pObjectStoreKey, pObjectKey, pJobReference,
                                                     pObjectDataJobTeaming, pServerProperties, pObjectStore, pObject,
                                                     pDefaultImplicitFlushFrequency, &unused, pObjectDataJobId);
                if (rc != OSCLT_ERR_SUCCESS) {
                    TEAM_LOG_ERROR(log, "Failed to start object data job.");
                    TEAM_LOG_FAIL(log, rc);
                }
            }
        }
        // Both paths meet here with a filled pObject. The settings copied into the context come
        // from that final record, after any merge and cut.
        if (rc == OSCLT_ERR_SUCCESS) {
            ctx->DataSegmentDuplication = pObject->ObjectTeaming.DataSegmentDuplication;
            ctx->ObjectStorageModeOnOpen = pObject->StorageMode;
            // A fixed-block object with block size 8192 gives an AverageChunkSize of 8192, and any
            // other dedupe mode gives 3850. A fixed block size of 0 fails the call, so 0 is not
            // stored as the average.
            if (pObject->StorageMode.DedupeMode == OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE) {
                if (pObject->StorageMode.FixedBlockSizeUsed == 0)
                    rc = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
                else
                    ctx->AverageChunkSize = pObject->StorageMode.FixedBlockSizeUsed;
            } else {
                ctx->AverageChunkSize = kVariableBlockAverageChunkSize;
            }
        }
        // rc is tested again because the block size check above can turn a successful start into
        // an error, and the results are logged only for a call that succeeds.
        if (rc == OSCLT_ERR_SUCCESS) {
            LOG_SERVER_PROPERTIES_TYPE_INFO(log, pServerProperties);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "DefaultImplicitFlushFrequency: %lu.",
                        static_cast<unsigned long>(*pDefaultImplicitFlushFrequency));
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "ObjectDataJobId: %lu.", static_cast<unsigned long>(*pObjectDataJobId));
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Teaming BitMask = %016lx\n",
                        static_cast<unsigned long>(pObjectDataJobTeaming->JobTeamMemberBitMask));
        }
        // rc goes through unlock_module and its return value is the result of the call, so code
        // added after this line must use the new value.
        rc = unlock_module(ctx, rc);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Ends the job on each member and merges their job records into one, or asks the initial member
// alone outside teaming mode. It keeps the same frame as the start: metrics, argument checks,
// lock, work with errors kept in rc, unlock.
std::int32_t osCltTeamData_FinishObjectDataJob(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                               const OSCMN_sCredentialsType* pClientCredentials,
                                               const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                               OSCMN_sObjectDataJobType* pObjectDataJobRecord) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_FINISH_OBJECT_DATA_JOB);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pClientPipelineStatistics == nullptr || pObjectDataJobRecord == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
        LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
        LOG_CREDENTIALS_TYPE_INFO(log, pClientCredentials);
        LOG_PIPELINE_STATISTICS_TYPE_INFO(log, pClientPipelineStatistics);
        clear_transport_errors(ctx);
        // Between this lock and unlock_module below, failures are stored in rc and not returned,
        // so that the unlock is reached.
        std::int32_t rc = lock_module(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        auto jobs = zeroed_array<OSCMN_sObjectDataJobType>();
        // Cleared once the lock is held and before the first step that can fail inside it. If the
        // lock itself fails, the caller's record is left as it was.
        std::memset(pObjectDataJobRecord, 0, sizeof *pObjectDataJobRecord);
        if (!jobs) {
            rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        } else if (ctx->TeamingMode) {
            // The same M arms the calls and selects the records for the merge, so zeroed elements
            // of absent members are kept out of the result.
            const std::uint64_t M = members_with_transport(ctx);
            std::unique_ptr<FanOut<FinishObjectDataJobThreadArg>> fan(new (std::nothrow) FanOut<FinishObjectDataJobThreadArg>());
            if (!fan) {
                rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
            } else {
                for (std::uint32_t i = 0; i < kMembers; ++i) {
                    if (!in_set(M, i)) continue;
                    auto& arg = fan->arm(i);
                    arg.pTeamingDataContext = ctx;
                    arg.teamMemberIndex = static_cast<std::uint8_t>(i);
                    arg.pClientCredentials = pClientCredentials;
                    // All members get the same statistics of the client's whole pipeline, not a
                    // share of them. The calls only read them.
                    arg.pClientPipelineStatistics = pClientPipelineStatistics;
                    arg.pObjectDataJobRecord = &jobs[i];
                }
                rc = fan->run(log, finish_object_data_job_thread, ctx->pSpawnerJoinerTransportErrors);
                // If a member fails there is no merge, and the caller's record stays zeroed even
                // if other members returned theirs.
                if (rc != OSCLT_ERR_SUCCESS) {
                    TEAM_LOG_FAIL(log, rc);
                } else {
                    rc = osCltTeamPrv_MergeObjectDataJob(log, ctx->InitialTeamMemberIndex, M, jobs.get(),
                                                         pObjectDataJobRecord);
                    if (rc != OSCLT_ERR_SUCCESS) {
                        TEAM_LOG_ERROR(log, "MergeObjectDataJob failed, error %d.", rc);
                        TEAM_LOG_FAIL(log, rc);
                    }
                }
            }
        } else {
            // Without teaming only the initial slot is used, and its transport writes directly
            // into the caller's record. The jobs array has no part in this path.
            OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
            OSCMNI_sCredentialsSecureModeType credentials;
            member_credentials(pClientCredentials, transport, &credentials);
            rc = osCltTrnData_FinishObjectDataJob(transport, &credentials, pClientPipelineStatistics, pObjectDataJobRecord);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to finish object data job.");
                TEAM_LOG_FAIL(log, rc);
            }
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pObjectDataJobRecord:");
            LOG_OBJECT_DATA_JOB_TYPE_INFO(log, pObjectDataJobRecord);
        }
        rc = unlock_module(ctx, rc);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Flushes the object at writeOffset on each member and reduces the answers to one: data sizes must
// be equal, stored amounts are added, and job statistics are merged. Outside teaming mode the
// initial member's answer is passed on as it is.
std::int32_t osCltTeamData_ObjectFlush(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                       const OSCMN_sCredentialsType* pClientCredentials, std::uint64_t writeOffset,
                                       const OSCMN_sClientPipelineStatisticsType* pClientPipelineStatistics,
                                       bool checkpointOnly, bool keepOutstandingTransactions,
                                       std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                       OSCMN_sJobStatisticsType* pJobStatistics) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_FLUSH);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pClientPipelineStatistics == nullptr || pObjectDataSize == nullptr ||
        pObjectDataStored == nullptr || pJobStatistics == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    try {
        *pObjectDataSize = 0;
        *pObjectDataStored = 0;
        // The three outputs are cleared before the lock is taken, so a failed lock also leaves
        // zeros. The teamed path relies on this as well, since it adds to *pObjectDataStored.
        std::memset(pJobStatistics, 0, sizeof *pJobStatistics);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
        LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pClientCredentials:");
        LOG_CREDENTIALS_TYPE_DEBUG(log, pClientCredentials);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "writeOffset: %lu", static_cast<unsigned long>(writeOffset));
        LOG_PIPELINE_STATISTICS_TYPE_DEBUG(log, pClientPipelineStatistics);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "checkpointOnly : %s", yes_no(checkpointOnly));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "keepOutstandingTransactions : %s", yes_no(keepOutstandingTransactions));
        clear_transport_errors(ctx);
        std::int32_t rc = lock_module(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        auto statistics = zeroed_array<OSCMN_sJobStatisticsType>();
        // Each member writes to its own element, so the parallel calls need no locking among
        // themselves. Elements of members outside the set stay zero and are skipped below.
        std::uint64_t sizes[kMembers]{}, stored[kMembers]{};
        if (!statistics) {
            rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        } else if (ctx->TeamingMode) {
            const std::uint64_t M = members_with_transport(ctx);
            std::unique_ptr<FanOut<ObjectFlushThreadArg>> fan(new (std::nothrow) FanOut<ObjectFlushThreadArg>());
            if (!fan) {
                rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
            } else {
                for (std::uint32_t i = 0; i < kMembers; ++i) {
                    if (!in_set(M, i)) continue;
                    auto& arg = fan->arm(i);
                    arg.pTeamingDataContext = ctx;
                    arg.teamMemberIndex = static_cast<std::uint8_t>(i);
                    arg.pClientCredentials = pClientCredentials;
                    // Each member is given the same offset, the position in the whole object, even
                    // though the amount stored differs from member to member.
                    arg.writeOffset = writeOffset;
                    arg.pClientPipelineStatistics = pClientPipelineStatistics;
                    arg.CheckpointOnly = checkpointOnly;
                    arg.KeepOutstandingTransactions = keepOutstandingTransactions;
                    arg.pObjectDataSize = &sizes[i];
                    arg.pObjectDataStored = &stored[i];
                    arg.pJobStatistics = &statistics[i];
                }
                rc = fan->run(log, object_flush_thread, ctx->pSpawnerJoinerTransportErrors);
                // The error is only logged here. The steps below all test rc, so they are passed
                // over and control runs down to the unlock.
                if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(log, rc);
            }
            std::uint8_t preferred = kNoMember;
            // Sizes 500 and 500 with stored amounts 120 and 90 give a data size of 500 and a
            // stored total of 210. If the second size were 480, the loop would stop there with an
            // error.
            for (std::uint32_t i = 0; i < kMembers && rc == OSCLT_ERR_SUCCESS; ++i) {
                if (!in_set(M, i)) continue;
                *pObjectDataStored += stored[i];
                // The first member of the set provides the reference size for the others and also
                // becomes the preferred member for the statistics merge. That need not be the
                // initial member.
                if (preferred == kNoMember) {
                    preferred = static_cast<std::uint8_t>(i);
                    *pObjectDataSize = sizes[i];
                } else if (sizes[i] != *pObjectDataSize) {
                    TEAM_LOG_ERROR(log, "First team member had object size = %lu but team member %u has object size = %lu.",
                                   static_cast<unsigned long>(*pObjectDataSize), i, static_cast<unsigned long>(sizes[i]));
                    rc = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
                }
            }
            // With an empty set the loop has picked nobody and rc is still success. The case must
            // be caught here, before kNoMember is passed to the merge as a member index.
            if (rc == OSCLT_ERR_SUCCESS && preferred == kNoMember) {
                TEAM_LOG_ERROR(log, "Unexpectedly did not retrieve any results.");
                rc = TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            if (rc == OSCLT_ERR_SUCCESS) {
                rc = osCltTeamPrv_MergeJobStatistics(log, preferred, M, statistics.get(), pJobStatistics);
                if (rc != OSCLT_ERR_SUCCESS) {
                    TEAM_LOG_ERROR(log, "Failed to merge job statistics.");
                    TEAM_LOG_FAIL(log, rc);
                }
            }
        } else {
            // One transport needs no comparison or sum, so it writes the caller's three outputs
            // itself.
            OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
            OSCMNI_sCredentialsSecureModeType credentials;
            member_credentials(pClientCredentials, transport, &credentials);
            rc = osCltTrnData_ObjectFlush(transport, &credentials, writeOffset, pClientPipelineStatistics, checkpointOnly,
                                          keepOutstandingTransactions, pObjectDataSize, pObjectDataStored, pJobStatistics);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to flush object.");
                TEAM_LOG_FAIL(log, rc);
            }
        }
        // The outputs are logged only on success, because after a failure they can hold partial
        // sums.
        if (rc == OSCLT_ERR_SUCCESS) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pObjectDataSize: %lu", static_cast<unsigned long>(*pObjectDataSize));
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pObjectDataStored: %lu", static_cast<unsigned long>(*pObjectDataStored));
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pJobStatistics:");
            LOG_OBJECT_JOB_STATISTICS_TYPE_DEBUG(log, pJobStatistics);
        }
        // Reached by both paths and by all errors since the lock. The value returned here replaces
        // rc as the result of the flush.
        rc = unlock_module(ctx, rc);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}
