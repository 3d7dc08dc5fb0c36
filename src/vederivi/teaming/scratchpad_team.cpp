// The scratchpad on a team: the members that keep the object's scratchpad (chosen at job
// start), the members of an open parent's scratchpad, and the five operations. Writes,
// truncates and syncs go to every scratchpad member, statistics are asked of all and must
// agree, a read goes to the lowest member.
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "data_private.hpp"

namespace {
// Runs scratchpad operations either directly on the initial member, outside teaming mode, or on
// the members named by a bitmask in the teaming context. Job start must fill that mask with
// osCltTeamDataPrv_GetScratchPadMemberBitmask before osCltTeamDataPrv_ScratchPadStatAtJobStart or
// an operation on the object uses it. Each public operation checks its arguments and passes a
// lambda to run_operation, which holds the module lock around it. Changes then go through
// fan_out_to_scratchpad_members, while statistics and reads first resolve the object key with
// select_members, because they can also address an open parent.
constexpr const char* kSrc = "scratchpad_team.cpp";
using namespace osclt_team;

constexpr std::uint32_t kMaxPartitions = 128;  // 64 variable-block and 64 fixed-block bits

// One block per member, filled before the workers run. The payload pointer is the same in each
// block, so the members receive identical records.
struct ScratchPadWriteThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint32_t recordsCount;
    const OSCMN_sBufferType* pRecordsPayload;
    std::uint32_t containingBufferSize;
    std::int32_t ErrorCode;
};

struct ScratchPadTruncateThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint32_t partitionOffsetArraySize;
    const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray;
    std::int32_t ErrorCode;
};

struct ScratchPadSyncThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint16_t partitionCount;
    const std::uint16_t* pPartitionIdArray;
    std::int32_t ErrorCode;
};

// pStatResponseArray and pNumRecordsReturned point at storage belonging to this one member, so
// parallel workers do not share an output.
struct ScratchPadStatThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pObjectKey;
    std::uint32_t partitionCount;
    const std::uint16_t* pPartitionIdArray;
    OSCMNI_sScratchPadPartitionStatType* pStatResponseArray;
    std::uint16_t* pNumRecordsReturned;
    std::int32_t ErrorCode;
};

void* scratchpad_write_thread(void* p) {
    // data_member_call supplies the transport and the secure-mode credentials for the member in
    // the block; the lambda only forwards the operation's own arguments. The truncate, sync and
    // stat workers follow the same pattern.
    return data_member_call<ScratchPadWriteThreadArg>(
        p, kSrc, __func__, "Failed to write to ScratchPad for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ScratchPadWriteThreadArg& a) {
            return osCltTrnData_ScratchPadWrite(t, c, a.recordsCount, a.pRecordsPayload, a.containingBufferSize);
        });
}

void* scratchpad_truncate_thread(void* p) {
    return data_member_call<ScratchPadTruncateThreadArg>(
        p, kSrc, __func__, "Failed to truncate ScratchPad for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ScratchPadTruncateThreadArg& a) {
            return osCltTrnData_ScratchPadTruncate(t, c, a.partitionOffsetArraySize, a.pPartitionOffsetArray);
        });
}

void* scratchpad_sync_thread(void* p) {
    return data_member_call<ScratchPadSyncThreadArg>(
        p, kSrc, __func__, "Failed to sync ScratchPad for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ScratchPadSyncThreadArg& a) {
            return osCltTrnData_ScratchPadSync(t, c, a.partitionCount, a.pPartitionIdArray);
        });
}

void* scratchpad_stat_thread(void* p) {
    return data_member_call<ScratchPadStatThreadArg>(
        p, kSrc, __func__, "Failed to stat ScratchPad for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ScratchPadStatThreadArg& a) {
            // The block keeps the count in 32 bits, but stat_members fills it from a 16-bit value,
            // so this cast loses nothing.
            return osCltTrnData_ScratchPadStat(t, c, a.pObjectKey, static_cast<std::uint16_t>(a.partitionCount),
                                               a.pPartitionIdArray, a.pStatResponseArray, a.pNumRecordsReturned);
        });
}

// The scratchpad members of the object or open parent a key names.
std::int32_t select_members(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sKeyType* pObjectKey,
                            const char* notSupported, std::uint64_t* pSet) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // An empty key stands for the object itself, whose mask is used directly. This path needs no
    // capability check and succeeds even if the mask is 0, so callers test the result for having a
    // member.
    if (pObjectKey->StringSize == 0) {
        *pSet = ctx->ScratchPadTeamMemberBitMask;
        return OSCLT_ERR_SUCCESS;
    }
    OSCMN_sServerCapabilitiesType capabilities{};
    std::int32_t rc = osCltTeamData_GetCachedServerCapabilities(ctx, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // The caller supplies the message because statistics and reads word it differently; the error
    // code is the same for both.
    if (!capabilities.SupportScratchPadOpenParent) {
        TEAM_LOG_ERROR(log, "%s", notSupported);
        return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    }
    // Never past the table the open allocated, whatever the members now report.
    const std::uint64_t slots =
        std::min<std::uint64_t>(capabilities.MaximumOpenParentsPerCloneSession, ctx->NumParentScratchPadTeamMemberBitMasks);
    // A linear search over the open parents. The smaller of the two limits bounds it, so the index
    // stays inside the allocated table even if the reported capability is larger.
    for (std::uint64_t s = 0; s < slots; ++s) {
        const OSCLTTEAM_sParentScratchPadTeamMemberBitMask& entry = ctx->pParentScratchPadTeamMemberBitMask[s];
        const OSCMN_sKeyType& k = entry.ParentObjectKey;
        // Lengths are compared before bytes, so a key of 3 characters does not match one of 5 that
        // starts the same way, and memcmp reads no more than the common length.
        if (k.StringSize != 0 && k.StringSize == pObjectKey->StringSize &&
            std::memcmp(k.String, pObjectKey->String, k.StringSize) == 0) {
            *pSet = entry.ScratchPadTeamMemberBitMask;
            return OSCLT_ERR_SUCCESS;
        }
    }
    TEAM_LOG_ERROR(log, "Invalid ParentObjectKey : %s not found.", pObjectKey->String);
    return TEAM_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND);
}

// Statistics of the same partitions from every member of the set, each into its own array.
std::int32_t stat_members(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                          const OSCMN_sKeyType* pObjectKey, std::uint64_t set, std::uint16_t partitionCount,
                          const std::uint16_t* pPartitionIdArray,
                          std::vector<std::unique_ptr<OSCMNI_sScratchPadPartitionStatType[]>>& answers,
                          std::uint16_t* counts) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Gives one place per possible member, indexed by member number. Members outside the set keep
    // a null array, and their counts stay as the caller initialised them.
    answers.resize(kMembers);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        // The trailing parentheses zero the records, so entries a member does not fill read as
        // zero. At least one record is allocated, which gives the worker real storage even for a
        // partitionCount of 0.
        answers[i].reset(new (std::nothrow) OSCMNI_sScratchPadPartitionStatType[std::max<std::uint16_t>(partitionCount, 1)]());
        if (!answers[i]) {
            TEAM_LOG_ERROR(log, "Failed to allocate %lu bytes for team member stat responses",
                           static_cast<unsigned long>(sizeof(OSCMNI_sScratchPadPartitionStatType) * partitionCount));
            return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
    }
    // All arrays exist before the first block is armed. An allocation failure therefore returns
    // before any member has been asked.
    std::unique_ptr<FanOut<ScratchPadStatThreadArg>> fan(new (std::nothrow) FanOut<ScratchPadStatThreadArg>());
    if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pObjectKey = pObjectKey;
        arg.partitionCount = partitionCount;
        arg.pPartitionIdArray = pPartitionIdArray;
        // The caller owns answers and counts, so the results outlive this function; it does not
        // compare them.
        arg.pStatResponseArray = answers[i].get();
        arg.pNumRecordsReturned = &counts[i];
    }
    const std::int32_t rc = fan->run(log, scratchpad_stat_thread, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    return OSCLT_ERR_SUCCESS;
}

// Compares field by field and not with memcmp, so padding bytes cannot make equal records look
// different.
bool same_stat(const OSCMNI_sScratchPadPartitionStatType& a, const OSCMNI_sScratchPadPartitionStatType& b) {
    return a.partitionId == b.partitionId && a.logicalSizeInBytes == b.logicalSizeInBytes &&
           a.diskSpaceInBytes == b.diskSpaceInBytes && a.blocks == b.blocks && a.blockSize == b.blockSize;
}

bool key_is_valid(const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType* key) {
    // An empty key passes without validation because it means the object itself. For other keys a
    // validator result of 0 means valid.
    return key->StringSize == 0 || osCltVal_ValidateString(log, key->String, key->StringSize, OSCMN_MAX_STRING_SIZE) == 0;
}

// Runs a write, truncate or sync on every scratchpad member with a transport.
template <class Arg>
std::int32_t fan_out_to_scratchpad_members(OSCLTTEAM_sClientTeamingDataContextType* ctx, OSCLTTHREAD_FUNCTION worker,
                                           void (*fill)(Arg&, const void*), const void* call) {
    // fill is a plain function pointer, so the operations pass lambdas without captures and hand
    // their arguments over through the untyped call pointer. fill must cast it back to the very
    // type the operation passed.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::unique_ptr<FanOut<Arg>> fan(new (std::nothrow) FanOut<Arg>());
    if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    // A scratchpad member without a transport is left out and does not fail the operation; the
    // change then reaches the remaining members only.
    const std::uint64_t set = ctx->ScratchPadTeamMemberBitMask & members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        // The common fields are set above and fill adds the operation's own. It copies them out of
        // call before the run starts, so the workers do not depend on that struct.
        fill(arg, call);
    }
    const std::int32_t rc = fan->run(log, worker, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    return OSCLT_ERR_SUCCESS;
}

// The common frame of the five operations: count and time, the lock, the log banners.
template <class Body>
std::int32_t run_operation(OSCLTTEAM_sClientTeamingDataContextType* ctx, const char* entering, const char* leaving,
                           Body body) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    try {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%s", entering);
        clear_transport_errors(ctx);
        // If the lock cannot be taken, the body does not run and the leaving banner is not logged.
        std::int32_t rc = lock_module(ctx);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        rc = body();
        // The body's result is handed to unlock_module, and what that returns is the operation's
        // result. The body must therefore report failure through its return code and not unlock by
        // itself.
        rc = unlock_module(ctx, rc);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "%s", leaving);
        return rc;
    } catch (...) {
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Job start
// ---------------------------------------------------------------------------
std::int32_t osCltTeamDataPrv_GetScratchPadMemberBitmask(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                        const OSCMN_sObjectType* Objects,
                                                        std::uint64_t candidateTeamMemberBitMask) {
    // Finds the members that already hold scratchpad partitions and adds them to the context's
    // mask, or picks new ones if there are none. The mask is only added to, so bits set before the
    // call remain, but they are not counted.
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // The context's duplication is loaded later in job start, so one member is expected
    // here; existing objects keep their scratchpad on one member.
    const std::uint64_t expected = ctx->DataSegmentDuplication + 1;
    std::uint8_t count = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (slot(ctx, i) == nullptr) continue;
        // One partition of either kind is enough to make the member a scratchpad holder; which
        // partitions it has does not matter here.
        if (Objects[i].VariableBlockScratchPadBitMask == 0 && Objects[i].FixedBlockScratchPadBitMask == 0) continue;
        ctx->ScratchPadTeamMemberBitMask |= std::uint64_t{1} << i;
        ++count;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, "Member %hhu has Scratch Pad data", static_cast<std::uint8_t>(i));
    }
    // With a duplication of 0 the expected number is 1, so exactly one holder ends the search
    // without picking anyone.
    if (count == expected) return OSCLT_ERR_SUCCESS;
    if (count == 0) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, "Selecting %lu random team members to store Scratch Pad data",
                    static_cast<unsigned long>(expected));
        OSCLTTIM_sTimeType now{};
        osCltTim_GetTime(&now);
        // The seed is the clock in whole seconds, so starts within the same second begin from the
        // same seed. It is passed by pointer, which lets the choice function carry its state from
        // one pick to the next.
        std::uint64_t random = static_cast<std::uint64_t>(now.tv_sec);
        for (std::uint64_t picked = 0; picked < expected; ++picked) {
            std::uint8_t member = 0;
            // Members already in the mask are removed from the candidates, so no member is picked
            // twice. With candidates 11 (members 0, 1 and 3) and member 1 picked first, a second
            // pick would choose from 9 (members 0 and 3). If a pick fails, the earlier ones stay
            // in the mask.
            const std::int32_t rc = osCltBidPrv_ChooseRandomTeamMember(
                log, &random, candidateTeamMemberBitMask & ~ctx->ScratchPadTeamMemberBitMask, &member);
            if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_EXTENDED_DEBUG, " Selected member %hhu", member);
            ctx->ScratchPadTeamMemberBitMask |= std::uint64_t{1} << member;
        }
        return OSCLT_ERR_SUCCESS;
    }
    // Some holders were found, but not the expected number. With 1 expected and 2 found, normal
    // mode fails. Degraded mode accepts the members found, whether too few or too many, and does
    // not pick others to make up the number.
    if (!ctx->DegradedMode) {
        TEAM_LOG_ERROR(log, "Number of scratchpad team members (%hhu) is non-zero and not equal to DataSegmentDuplication + 1 (%lu)",
                       count, static_cast<unsigned long>(expected));
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                "Number of scratchpad team members (%hhu) is non-zero and not equal to DataSegmentDuplication + 1 (%lu) in "
                "degraded mode",
                count, static_cast<unsigned long>(expected));
    return OSCLT_ERR_SUCCESS;
}

// Asks the scratchpad members for statistics on the object's existing partitions. Only success or
// failure goes back to the caller: the records and counts are dropped when the function returns
// and are not compared between members.
std::int32_t osCltTeamDataPrv_ScratchPadStatAtJobStart(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sObjectType* Objects) {
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const std::uint8_t first = lowest_member(ctx->ScratchPadTeamMemberBitMask);
    // No scratchpad member means nothing to ask, which counts as success.
    if (first == kNoMember) return OSCLT_ERR_SUCCESS;
    // The generator is not told how large this array is, so it must have room for one entry for
    // each bit of the two masks.
    std::uint16_t partitions[kMaxPartitions]{};
    std::uint16_t numPartitions = 0;
    // The partition list comes from the lowest scratchpad member's object alone, and the same list
    // is then sent to the whole set.
    std::int32_t rc = osCltUtils_SPGeneratePartitionArrayFromBitmasks(log, Objects[first].VariableBlockScratchPadBitMask,
                                                                      Objects[first].FixedBlockScratchPadBitMask,
                                                                      &numPartitions, partitions);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // An empty list is normal at this point: members are picked at random only when no connected
    // member had partition bits.
    if (numPartitions == 0) return OSCLT_ERR_SUCCESS;
    // The value-initialised key has length 0 and so refers to the object itself, not to an open
    // parent.
    const OSCMN_sKeyType ownObject{};
    std::vector<std::unique_ptr<OSCMNI_sScratchPadPartitionStatType[]>> answers;
    std::uint16_t counts[kMembers]{};
    return stat_members(ctx, pClientCredentials, &ownObject, ctx->ScratchPadTeamMemberBitMask, numPartitions, partitions,
                        answers, counts);
}

// ---------------------------------------------------------------------------
// The five operations
// ---------------------------------------------------------------------------
std::int32_t osCltTeamData_ScratchPadWrite(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                           const OSCMN_sCredentialsType* pClientCredentials, std::uint32_t recordsCount,
                                           const OSCMN_sBufferType* pRecordsPayload,
                                           std::uint32_t containingBufferSize) {
    // The null check comes first because the metrics, the log and the lock all live in or work on
    // the context.
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_SCRATCHPAD_WRITE);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // A write needs a real, non-empty buffer. recordsCount and containingBufferSize are not
    // checked here and go to the members as given.
    if (pClientCredentials == nullptr || pRecordsPayload == nullptr || pRecordsPayload->pBufferLocation == nullptr ||
        pRecordsPayload->BufferSize == 0)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    return run_operation(ctx, "Entering osCltTeamData_ScratchPadWrite.", "Leaving osCltTeamData_ScratchPadWrite.", [&] {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "recordsCount : %u, containingBufferSize : %u.", recordsCount,
                    containingBufferSize);
        // Outside teaming mode there is a single transport, at the initial member's index. The
        // call runs on the current thread with credentials prepared for that transport, and the
        // scratchpad mask is not consulted.
        if (!ctx->TeamingMode) {
            OSCLTTRN_sClientTransportDataContextType* t = slot(ctx, ctx->InitialTeamMemberIndex);
            OSCMNI_sCredentialsSecureModeType c;
            member_credentials(pClientCredentials, t, &c);
            return osCltTrnData_ScratchPadWrite(t, &c, recordsCount, pRecordsPayload, containingBufferSize);
        }
        // Bundles the arguments so they can cross the untyped pointer to the capture-free lambda
        // below. The local object lives until the fan-out has returned.
        struct Call {
            const OSCMN_sCredentialsType* credentials;
            std::uint32_t count;
            const OSCMN_sBufferType* payload;
            std::uint32_t size;
        } call{pClientCredentials, recordsCount, pRecordsPayload, containingBufferSize};
        // The template argument has to be named because it selects the FanOut type, and it must be
        // the block type that scratchpad_write_thread expects.
        return fan_out_to_scratchpad_members<ScratchPadWriteThreadArg>(
            ctx, scratchpad_write_thread,
            [](ScratchPadWriteThreadArg& a, const void* p) {
                const auto* c = static_cast<const Call*>(p);
                a.pClientCredentials = c->credentials;
                a.recordsCount = c->count;
                a.pRecordsPayload = c->payload;
                a.containingBufferSize = c->size;
            },
            &call);
    });
}

std::int32_t osCltTeamData_ScratchPadTruncate(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              const OSCMN_sCredentialsType* pClientCredentials,
                                              std::uint32_t partitionOffsetArraySize,
                                              const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_SCRATCHPAD_TRUNCATE);
    // Only the credentials are required here; the offset array and its size are passed on
    // unchanged, in both modes.
    if (pClientCredentials == nullptr) return TEAM_FAIL(&ctx->LogContext, OSCLT_ERR_INTERNAL_ERROR);
    return run_operation(ctx, "Entering osCltTeamData_ScratchPadTruncate.", "Leaving osCltTeamData_ScratchPadTruncate.", [&] {
        if (!ctx->TeamingMode) {
            OSCLTTRN_sClientTransportDataContextType* t = slot(ctx, ctx->InitialTeamMemberIndex);
            OSCMNI_sCredentialsSecureModeType c;
            member_credentials(pClientCredentials, t, &c);
            return osCltTrnData_ScratchPadTruncate(t, &c, partitionOffsetArraySize, pPartitionOffsetArray);
        }
        struct Call {
            const OSCMN_sCredentialsType* credentials;
            std::uint32_t size;
            const OSCMNI_sScratchPadPartitionOffsetType* offsets;
        } call{pClientCredentials, partitionOffsetArraySize, pPartitionOffsetArray};
        // Each scratchpad member gets the same offset array, so the copies are cut at the same
        // places.
        return fan_out_to_scratchpad_members<ScratchPadTruncateThreadArg>(
            ctx, scratchpad_truncate_thread,
            [](ScratchPadTruncateThreadArg& a, const void* p) {
                const auto* c = static_cast<const Call*>(p);
                a.pClientCredentials = c->credentials;
                a.partitionOffsetArraySize = c->size;
                a.pPartitionOffsetArray = c->offsets;
            },
            &call);
    });
}

std::int32_t osCltTeamData_ScratchPadSync(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          std::uint16_t partitionCount, const std::uint16_t* pPartitionIdArray) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_SCRATCHPAD_SYNC);
    // As with truncation, the partition list itself is not examined here and goes on as the caller
    // gave it.
    if (pClientCredentials == nullptr) return TEAM_FAIL(&ctx->LogContext, OSCLT_ERR_INTERNAL_ERROR);
    return run_operation(ctx, "Entering osCltTeamData_ScratchPadSync.", "Leaving osCltTeamData_ScratchPadSync.", [&] {
        if (!ctx->TeamingMode) {
            OSCLTTRN_sClientTransportDataContextType* t = slot(ctx, ctx->InitialTeamMemberIndex);
            OSCMNI_sCredentialsSecureModeType c;
            member_credentials(pClientCredentials, t, &c);
            return osCltTrnData_ScratchPadSync(t, &c, partitionCount, pPartitionIdArray);
        }
        struct Call {
            const OSCMN_sCredentialsType* credentials;
            std::uint16_t count;
            const std::uint16_t* ids;
        } call{pClientCredentials, partitionCount, pPartitionIdArray};
        // Follows the write path with the sync worker. The ids are shared read-only by the
        // workers, so the caller's array must stay valid until the call returns.
        return fan_out_to_scratchpad_members<ScratchPadSyncThreadArg>(
            ctx, scratchpad_sync_thread,
            [](ScratchPadSyncThreadArg& a, const void* p) {
                const auto* c = static_cast<const Call*>(p);
                a.pClientCredentials = c->credentials;
                a.partitionCount = c->count;
                a.pPartitionIdArray = c->ids;
            },
            &call);
    });
}

// Returns one set of records only if the members of the scratchpad set agree on them. The caller's
// array needs room for partitionCount records, and on a team neither output is written unless the
// answers match.
std::int32_t osCltTeamData_ScratchPadStat(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          const OSCMN_sKeyType* pObjectKey, std::uint16_t partitionCount,
                                          const std::uint16_t* pPartitionIdArray,
                                          OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                          std::uint16_t* pNumPartitionStatRecordsReturned) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_SCRATCHPAD_STAT);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // The key is validated last, after the test that it is not null, because key_is_valid reads
    // through the pointer.
    if (pClientCredentials == nullptr || pObjectKey == nullptr || pPartitionIdArray == nullptr ||
        pStatResponseArray == nullptr || pNumPartitionStatRecordsReturned == nullptr || !key_is_valid(log, pObjectKey))
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    return run_operation(
        ctx,
        "------------------------------ Entering osCltTeamData_ScratchPadPartitionStat -----------------------------",
        "------------------------------ Leaving osCltTeamData_ScratchPadPartitionStat -----------------------------", [&] {
            if (!ctx->TeamingMode) {
                OSCLTTRN_sClientTransportDataContextType* t = slot(ctx, ctx->InitialTeamMemberIndex);
                OSCMNI_sCredentialsSecureModeType c;
                member_credentials(pClientCredentials, t, &c);
                // With a single member there is nothing to compare, so the transport writes
                // straight into the caller's array and count.
                return osCltTrnData_ScratchPadStat(t, &c, pObjectKey, partitionCount, pPartitionIdArray,
                                                   pStatResponseArray, pNumPartitionStatRecordsReturned);
            }
            std::uint64_t set = 0;
            std::int32_t rc = select_members(ctx, pObjectKey, "Scratch Pad Open Parent is not supported", &set);
            if (rc != OSCLT_ERR_SUCCESS) return rc;
            // The lowest member's answer serves as the reference for the others and is the one
            // copied out. An empty set is refused, since kNoMember would not be a valid index into
            // counts and answers.
            const std::uint8_t preferred = lowest_member(set);
            if (preferred == kNoMember) {
                TEAM_LOG_ERROR(log, "No scratchpad team members");
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            std::vector<std::unique_ptr<OSCMNI_sScratchPadPartitionStatType[]>> answers;
            // Starts at zero, so a member that reports no count is compared as having returned no
            // records.
            std::uint16_t counts[kMembers]{};
            rc = stat_members(ctx, pClientCredentials, pObjectKey, set, partitionCount, pPartitionIdArray, answers, counts);
            if (rc != OSCLT_ERR_SUCCESS) return rc;
            // A member's count past what was asked is not believed either.
            const std::uint16_t n = counts[preferred];
            // This test comes before any record is read because each array was allocated for
            // partitionCount records. If 4 partitions were asked for and the reference claims 5,
            // the answers are rejected without touching a fifth record.
            bool agree = n <= partitionCount;
            for (std::uint32_t i = 0; i < kMembers && agree; ++i) {
                if (!in_set(set, i) || i == preferred) continue;
                // Once this count equals n, the loop below also stays inside the other member's
                // array; if it differs, agree is false and the loop does not start.
                agree = counts[i] == n;
                // Records are matched by position, so the same statistics in a different order
                // count as a disagreement.
                for (std::uint16_t r = 0; r < n && agree; ++r) agree = same_stat(answers[i][r], answers[preferred][r]);
            }
            if (!agree) {
                TEAM_LOG_ERROR(log, "Scratch Pad stat response inconsistency");
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            // n is at most partitionCount here, so the copy fits the caller's array. With a single
            // scratchpad member the comparison loop found no one to compare, and that answer is
            // copied as it is.
            std::copy_n(answers[preferred].get(), n, pStatResponseArray);
            *pNumPartitionStatRecordsReturned = n;
            return OSCLT_ERR_SUCCESS;
        });
}

// Reads from one member and does not compare copies. Outside teaming mode that is the initial
// member, and the key goes to it without being looked up; on a team the key decides which
// scratchpad set is used.
std::int32_t osCltTeamData_ScratchPadRead(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                          const OSCMN_sCredentialsType* pClientCredentials,
                                          const OSCMN_sKeyType* pObjectKey, std::uint32_t partitionOffsetArraySize,
                                          const OSCMNI_sScratchPadPartitionOffsetType* pPartitionOffsetArray,
                                          OSCMN_sBufferType* pRecordsPayload, std::uint32_t* pNumRecordsReturned,
                                          bool* pPartialData) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    OSCLTTEAM_sClientTeamingDataContextType* ctx = pTeamingDataContext;
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_SCRATCHPAD_READ);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (pClientCredentials == nullptr || pPartitionOffsetArray == nullptr || pRecordsPayload == nullptr ||
        pObjectKey == nullptr || !key_is_valid(log, pObjectKey) || pRecordsPayload->pBufferLocation == nullptr ||
        pRecordsPayload->BufferSize == 0 || pNumRecordsReturned == nullptr || pPartialData == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    return run_operation(ctx, "Entering osCltTeamData_ScratchPadRead.", "Leaving osCltTeamData_ScratchPadRead.", [&] {
        // Starts with the single-member choice, which teaming mode replaces below, so both modes
        // share the transport call at the end.
        std::uint8_t member = ctx->InitialTeamMemberIndex;
        if (ctx->TeamingMode) {
            std::uint64_t set = 0;
            const std::int32_t rc = select_members(ctx, pObjectKey, "Scratch Pad is not supported", &set);
            if (rc != OSCLT_ERR_SUCCESS) return rc;
            member = lowest_member(set);
            // The mask says who keeps the scratchpad, not who is connected, so the transport is
            // tested separately. The slot test must come second, because kNoMember is not a member
            // index. If the lowest member has no transport the read fails; the next member is not
            // tried.
            if (member == kNoMember || slot(ctx, member) == nullptr) {
                TEAM_LOG_ERROR(log, "No team members with scratch pad data");
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
        }
        OSCLTTRN_sClientTransportDataContextType* t = slot(ctx, member);
        OSCMNI_sCredentialsSecureModeType c;
        // Credentials are prepared per transport, so this has to follow the choice of member.
        member_credentials(pClientCredentials, t, &c);
        const std::int32_t rc = osCltTrnData_ScratchPadRead(t, &c, pObjectKey, partitionOffsetArraySize,
                                                            pPartitionOffsetArray, pRecordsPayload, pNumRecordsReturned,
                                                            pPartialData);
        // The failure is logged, and the transport's own code goes back to run_operation
        // unchanged.
        if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(log, rc);
        return rc;
    });
}
