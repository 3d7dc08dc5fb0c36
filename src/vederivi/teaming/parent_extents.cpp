// Parent objects on a team: an open asks every member, checks the copies are operational,
// consistent and redundant enough for the child, merges them and records the members that
// keep the parent's scratchpad; a parent-extent read goes region by region to the lowest
// holder while every other member skips the same piece, so all read positions stay in step.
#include <bit>
#include <memory>
#include <new>

#include "read_routing_private.hpp"
#include "vederivi/osclt_dump.h"

namespace {
constexpr const char* kSrc = "parent_extents.cpp";
using namespace osclt_team;

// Input for one open worker. The context, credentials and key pointers are the same for each armed
// member; teamMemberIndex and pParentObject differ. The pointers are borrowed, so what they refer
// to has to outlive the fan-out's run.
struct ObjectOpenParentThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pParentObjectKey;
    // Points at this member's own element of the records array in open_locked, so parallel workers
    // write to separate objects and need no lock between them.
    OSCMN_sObjectType* pParentObject;
    std::int32_t ErrorCode;
};

// Input for one close worker. It carries no object pointer, because a close needs just the key and
// yields nothing but an error code.
struct ObjectCloseParentThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pParentObjectKey;
    std::int32_t ErrorCode;
};

// Input for one seek worker. There is no key here: the seek call takes only the bandwidth mode and
// the buffer size, so it relies on the parent opened earlier on the same transport.
struct ObjectSeekToReadParentExtentsThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    bool useLowBandwidthMode;
    std::uint32_t requestedDataBufferSize;
    std::uint32_t* pAgreedDataBufferSize;
    std::int32_t ErrorCode;
};

// Input for one skip worker, filled in two places: SkipParentBytes::arm sets the extent and the
// partial-data pointer, and the remaining fields are left to the routed read.
struct TeamedObjectSkipParentExtentBytesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    // Shared by the skips of one piece: arm points each of them at the same
    // SkipParentBytes::piece, so that piece must stay unchanged until those workers have been
    // joined.
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent;
    bool* pResponsePartialData;
    std::int32_t ErrorCode;
};

// Thread entry for one member's open. p must point at an ObjectOpenParentThreadArg, since the void
// pointer is turned back into that type without a check. The lambda holds just the transport call;
// data_member_call supplies the transport and the credentials in the form that transport needs,
// and is given the message to log on failure.
void* open_parent_thread(void* p) {
    return data_member_call<ObjectOpenParentThreadArg>(
        p, kSrc, __func__, "Failed to Object Open Parent for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectOpenParentThreadArg& a) {
            return osCltTrnData_ObjectOpenParent(t, c, a.pParentObjectKey, a.pParentObject);
        });
}

// Close counterpart of open_parent_thread, started by close_on_members both for a client's close
// and for the implicit close after a refused open.
void* close_parent_thread(void* p) {
    return data_member_call<ObjectCloseParentThreadArg>(
        p, kSrc, __func__, "Failed to Object Close Parent for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectCloseParentThreadArg& a) {
            return osCltTrnData_ObjectCloseParent(t, c, a.pParentObjectKey);
        });
}

// Seek worker; p must be an ObjectSeekToReadParentExtentsThreadArg. The member's agreed size comes
// back through pAgreedDataBufferSize, for seek_smallest_agreed to combine into one value.
void* seek_parent_thread(void* p) {
    return data_member_call<ObjectSeekToReadParentExtentsThreadArg>(
        p, kSrc, __func__, "Failed to Object Seek To Read Parent Extents for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectSeekToReadParentExtentsThreadArg& a) {
            return osCltTrnData_ObjectSeekToReadParentExtents(t, c, a.useLowBandwidthMode, a.requestedDataBufferSize,
                                                              a.pAgreedDataBufferSize);
        });
}

// Skip worker, started through SkipParentBytes::skipWorker. It asks a member that is not the
// chosen holder to move past the piece, so no payload buffer is involved.
void* skip_parent_thread(void* p) {
    return data_member_call<TeamedObjectSkipParentExtentBytesThreadArg>(
        p, kSrc, __func__, "Failed to Skip Read Parent Extent Bytes for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TeamedObjectSkipParentExtentBytesThreadArg& a) {
            return osCltTrnData_TeamedObjectSkipParentExtentBytes(t, c, a.pParentObjectKeyExtent, a.pResponsePartialData);
        });
}

// Compares keys by length and bytes. An empty key matches nothing, not even another empty key,
// because StringSize 0 marks a free scratchpad slot. The upper bound is tested before memcmp runs,
// so an oversized length cannot make the compare read past the String array.
bool same_key(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b) {
    return a.StringSize != 0 && a.StringSize == b.StringSize && a.StringSize <= OSCMN_MAX_STRING_SIZE &&
           std::memcmp(a.String, b.String, a.StringSize) == 0;
}

// Closes the parent on each member that has a transport and waits for the result. The fan-out's
// error is returned as it is, because the callers treat it differently: close_locked reports it as
// the call's failure, while open_locked only logs it and keeps the error that made the open fail.
std::int32_t close_on_members(OSCLTTEAM_sClientTeamingDataContextType* ctx,
                              const OSCMN_sCredentialsType* pClientCredentials, const OSCMN_sKeyType* pParentObjectKey) {
    auto fan = std::make_unique<FanOut<ObjectCloseParentThreadArg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        // Arming selects member i for the run, so members skipped above get no worker. The
        // argument must be complete before run starts the threads.
        ObjectCloseParentThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pParentObjectKey = pParentObjectKey;
    }
    return fan->run(&ctx->LogContext, close_parent_thread, ctx->pSpawnerJoinerTransportErrors);
}

// Records the members holding an open parent's scratchpad in the first free slot. A full
// table refuses the open: nothing is ever written past the slots the session allocated.
std::int32_t record_parent_scratchpad(OSCLTTEAM_sClientTeamingDataContextType* ctx,
                                      const OSCMN_sKeyType* pParentObjectKey, const OSCMN_sObjectType* records) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    OSCMN_sServerCapabilitiesType capabilities{};
    std::int32_t rc = osCltTeamData_GetCachedServerCapabilities(ctx, &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Takes the smaller of what the server allows and what the session allocated. With 8 open
    // parents allowed and 4 slots allocated, only slots 0 to 3 are searched; with 2 allowed and 4
    // allocated, only slots 0 and 1.
    const std::uint64_t slots =
        std::min<std::uint64_t>(capabilities.MaximumOpenParentsPerCloneSession, ctx->NumParentScratchPadTeamMemberBitMasks);
    for (std::uint64_t s = 0; s < slots; ++s) {
        OSCLTTEAM_sParentScratchPadTeamMemberBitMask& entry = ctx->pParentScratchPadTeamMemberBitMask[s];
        // An entry is free when its key length is 0. close_locked puts an entry back into that
        // state, so slots are reused in index order rather than appended.
        if (entry.ParentObjectKey.StringSize != 0) continue;
        entry.ParentObjectKey = *pParentObjectKey;
        // Cleared first because the loop below only ORs bits in. Bit i stands for member i: if
        // members 0 and 2 report a variable or fixed block scratchpad, the mask becomes 1 | 4 = 5.
        entry.ScratchPadTeamMemberBitMask = 0;
        for (std::uint32_t i = 0; i < kMembers; ++i)
            if (slot(ctx, i) != nullptr &&
                (records[i].VariableBlockScratchPadBitMask != 0 || records[i].FixedBlockScratchPadBitMask != 0))
                entry.ScratchPadTeamMemberBitMask |= std::uint64_t{1} << i;
        return OSCLT_ERR_SUCCESS;
    }
    TEAM_LOG_ERROR(log, "No free slot for the scratchpad members of parent object : %.256s (%lu slots).",
                   pParentObjectKey->String, static_cast<unsigned long>(slots));
    return TEAM_FAIL(log, OSCLT_ERR_MAXIMUM_OPEN_PARENTS);
}

// What an open does once every member answered; any failure here closes the parent again.
std::int32_t check_and_merge_parent(OSCLTTEAM_sClientTeamingDataContextType* ctx,
                                    const OSCMN_sKeyType* pParentObjectKey, const OSCMN_sObjectType* records,
                                    OSCMN_sObjectType* pParentObject) {
    // The checks run from the cheapest to the most dependent: presence, operational state, list
    // consistency, redundancy, merge, scratchpad slot. Taking the slot comes last among the steps
    // that can fail, so an error returned from here means no slot was taken and the caller has
    // only the members to close.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const char* key = pParentObjectKey->String;
    // present holds members that have the parent in any state other than unconfigured; operational
    // holds those in the configured state, and coexisting is the number of bits in operational.
    // duplication ends up as the lowest value reported by a present member.
    std::uint64_t present = 0, operational = 0, coexisting = 0, duplication = 0;
    std::uint64_t referenceSize = 0;
    std::uint8_t preferred = kNoMember;
    bool first = true;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        // A member without a transport, or whose record says unconfigured, counts as not having
        // the parent. That alone is no error; it lowers coexisting and so weakens the redundancy
        // worked out later.
        if (slot(ctx, i) == nullptr || records[i].ConfigState == OSCMN_CONFIG_STATE_UNCONFIGURED) continue;
        const OSCMN_sObjectType& r = records[i];
        present |= std::uint64_t{1} << i;
        if (r.ConfigState == OSCMN_CONFIG_STATE_CONFIGURED) {
            operational |= std::uint64_t{1} << i;
            ++coexisting;
            // The lowest configured member is the starting choice for the record that leads the
            // merge. A lower duplication value found further on can still replace it.
            if (preferred == kNoMember) preferred = static_cast<std::uint8_t>(i);
        }
        // The first present member sets the baseline, and continue skips comparing it with itself.
        if (first) {
            referenceSize = r.DataSize;
            duplication = r.ObjectTeaming.DataSegmentDuplication;
            first = false;
            continue;
        }
        // A size difference is logged but does not refuse the open by itself. referenceSize stays
        // at the first member's value, so each later member is compared with that one.
        if (r.DataSize != referenceSize)
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Parent object (%.256s) data size mismatch. Member : %u, Old : %lu, New : %lu",
                        key, i, static_cast<unsigned long>(referenceSize), static_cast<unsigned long>(r.DataSize));
        if (r.ObjectTeaming.DataSegmentDuplication != duplication) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                        "Parent object (%.256s) segment duplication value mismatch. Member : %u, Old : %lu, New : %lu", key,
                        i, static_cast<unsigned long>(duplication),
                        static_cast<unsigned long>(r.ObjectTeaming.DataSegmentDuplication));
            // The lowest duplication wins, so redundancy is judged by the weakest claim, and the
            // member making it becomes preferred. With members 0, 1 and 2 reporting 2, 1 and 2,
            // member 1 lowers the value to 1 and becomes preferred; member 2 then differs from 1
            // but is not lower, so it is only logged.
            if (r.ObjectTeaming.DataSegmentDuplication < duplication) {
                duplication = r.ObjectTeaming.DataSegmentDuplication;
                preferred = static_cast<std::uint8_t>(i);
            }
        }
    }
    // The creation mask is read from the preferred member, the same one that supplied the lowest
    // duplication when the values differ. With no preferred member the mask is 0, which avoids
    // indexing records with kNoMember; the presence and state checks below then end the open.
    const std::uint64_t creation =
        preferred == kNoMember ? 0 : records[preferred].ObjectTeaming.CreationTeamMemberBitMask;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfParentTeamObject : %16lx.", static_cast<unsigned long>(present));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfOnlineParentObject : %16lx.", static_cast<unsigned long>(operational));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                "ParentObject[validObjectIndex].ObjectTeaming.CreationTeamMemberBitMask : %16lx.",
                static_cast<unsigned long>(creation));
    if (present == 0) {
        TEAM_LOG_ERROR(log, "Zero parent member object (%.256s) coexist with child object.", key);
        return TEAM_FAIL(log, OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND);
    }
    // A single copy that is present but not configured refuses the whole open. Past this point
    // present equals operational and is not 0, so preferred is a valid index for the merge and the
    // operational mask covers each copy that was found.
    if (present != operational) {
        TEAM_LOG_ERROR(log, "Some parent member object's (%.256s) are is not operational.", key);
        return TEAM_FAIL(log, OSCLT_ERR_PARENT_OBJECT_NOT_OPERATIONAL);
    }
    {
        // The consistency helper takes an array of pointers, so each record gets one, including
        // those of members that do not hold the parent. The operational mask passed along tells
        // which entries count.
        const OSCMN_sObjectType* pointers[kMembers]{};
        for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &records[i];
        OSCLT_sObjectTeamingListConsistencyStatusType status{};
        std::int32_t rc = osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log, operational, false, pointers, &status);
        // Computing the status and judging it are separate steps, and the second runs only if the
        // first succeeded. A bitmask inconsistency is then tested here as well, because it has its
        // own error code.
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log, &status, false);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        if (status.BitMaskInconsistency) return TEAM_FAIL(log, OSCLT_CLTERR_TEAMED_OBJECT_BITMASK_INCONSISTENCY);
    }
    // The number of members the parent was created on. The difference between it and coexisting is
    // the number of members that cannot serve the parent now.
    const std::uint64_t parentCopies = static_cast<std::uint64_t>(std::popcount(creation));
    // Each missing member may have held one of the copies of a segment, so the worst case takes
    // one copy off per missing member. With duplication 2, created on 4 members and 3 coexisting,
    // 2 + 3 - 4 = 1 copy is assured. The sum is signed because it can drop below zero: duplication
    // 1, 3 creation members and 1 coexisting gives -1.
    const std::int64_t assured = static_cast<std::int64_t>(duplication) + static_cast<std::int64_t>(coexisting) -
                                 static_cast<std::int64_t>(parentCopies);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                "numParentObjects : %lu, numParentObjectsCoExist : %lu, numLogicalParentObjectCopiesAssured : %ld.",
                static_cast<unsigned long>(parentCopies), static_cast<unsigned long>(coexisting), static_cast<long>(assured));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "parentDataSegmentDuplication : %lu, Child DataSegmentDuplication : %lu.",
                static_cast<unsigned long>(duplication), static_cast<unsigned long>(ctx->DataSegmentDuplication));
    // The parent must be assured at least as many copies as the child is created with, as the
    // child depends on its parent's data. With 1 assured copy a child duplication of 1 passes and
    // 2 is refused. Both sides are signed; as an unsigned number, -1 would become huge and pass.
    if (assured < static_cast<std::int64_t>(ctx->DataSegmentDuplication)) {
        TEAM_LOG_ERROR(log, "Parent %.256s don't have enough redundancy.", key);
        return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
    }
    bool partial = false;
    // Builds the single object the client sees, led by the preferred record and limited to the
    // operational members. pParentObject is written here for a teamed open, so it may already be
    // filled in when the scratchpad step below fails; its content counts only on success.
    std::int32_t rc = osCltTeamPrv_MergeObject(log, preferred, operational, records, pParentObject, nullptr, &partial);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "MergeObject failed, error %d.", rc);
        return TEAM_FAIL(log, rc);
    }
    // Only a parent with a scratchpad uses up a slot. The merged object decides whether one is
    // needed, while record_parent_scratchpad goes back to the individual records to learn which
    // members hold it.
    if (pParentObject->VariableBlockScratchPadBitMask != 0 || pParentObject->FixedBlockScratchPadBitMask != 0) {
        rc = record_parent_scratchpad(ctx, pParentObjectKey, records);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pParentObject:");
    LOG_OBJECT_TYPE_DEBUG(log, pParentObject);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t open_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // One value-initialised record per possible member, so the entries of members that are not
    // asked hold zeros rather than leftover memory. The nothrow form turns an allocation failure
    // into an error code that can be returned.
    std::unique_ptr<OSCMN_sObjectType[]> records(new (std::nothrow) OSCMN_sObjectType[kMembers]());
    if (!records) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    // Without teaming there is one member and nothing to merge: the open runs on the calling
    // thread, writes straight into pParentObject and records no scratchpad slot.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectOpenParent(transport, &credentials, pParentObjectKey, pParentObject);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to open parent.");
            return TEAM_FAIL(log, rc);
        }
        LOG_OBJECT_TYPE_DEBUG(log, pParentObject);
        return OSCLT_ERR_SUCCESS;
    }
    auto fan = std::make_unique<FanOut<ObjectOpenParentThreadArg>>();
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        ObjectOpenParentThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.pParentObjectKey = pParentObjectKey;
        // Each worker fills the element at its member's index. check_and_merge_parent depends on
        // this, since it reads records[i] as member i's answer and builds its bit masks from the
        // same index.
        arg.pParentObject = &records[i];
    }
    std::int32_t rc = fan->run(log, open_parent_thread, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Runs only after the fan-out has been joined, so the records are no longer being written when
    // they are compared.
    rc = check_and_merge_parent(ctx, pParentObjectKey, records.get(), pParentObject);
    if (rc == OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Implicitly closing parent object : %.256s on error : %d.",
                pParentObjectKey->String, rc);
    // Every transport member is asked to close, including those that never reported the parent. A
    // failed close is only logged, so the client receives the reason the open was refused and not
    // a follow-on error.
    const std::int32_t closed = close_on_members(ctx, pClientCredentials, pParentObjectKey);
    if (closed != OSCLT_ERR_SUCCESS)
        TEAM_LOG_ERROR(log, "Failed to Close the parent object in 'out' code, error %d.", closed);
    return rc;
}

std::int32_t close_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                          const OSCMN_sKeyType* pParentObjectKey) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectCloseParent(transport, &credentials, pParentObjectKey);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to close parent.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    // The members are closed before the table is touched, so the scratchpad entry is released only
    // once the fan-out reports success.
    const std::int32_t rc = close_on_members(ctx, pClientCredentials, pParentObjectKey);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Searches all allocated slots rather than the smaller range the open uses, so an entry is
    // found whichever slot it took. A parent without a scratchpad has no entry; the loop then
    // finds nothing and the close still succeeds.
    for (std::uint32_t s = 0; s < ctx->NumParentScratchPadTeamMemberBitMasks; ++s) {
        OSCLTTEAM_sParentScratchPadTeamMemberBitMask& entry = ctx->pParentScratchPadTeamMemberBitMask[s];
        if (!same_key(entry.ParentObjectKey, *pParentObjectKey)) continue;
        // Value-initialising the entry sets its key length to 0, which is what
        // record_parent_scratchpad looks for in a free slot. The break limits one close to one
        // entry.
        entry = OSCLTTEAM_sParentScratchPadTeamMemberBitMask{};
        break;
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t seek_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         bool useLowBandwidthMode, std::uint32_t requestedDataBufferSize,
                         std::uint32_t* pAgreedDataBufferSize) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // The single transport negotiates directly with the caller's pAgreedDataBufferSize, so there
    // is no smallest value to look for.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectSeekToReadParentExtents(transport, &credentials, useLowBandwidthMode,
                                                                          requestedDataBufferSize, pAgreedDataBufferSize);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to seek to read parent extents.");
            return TEAM_FAIL(log, rc);
        }
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pAgreedDataBufferSize: %u", *pAgreedDataBufferSize);
        return OSCLT_ERR_SUCCESS;
    }
    *pAgreedDataBufferSize = 0;
    // Region info cached before the seek belongs to earlier reads. Dropping the flag keeps the
    // reads that follow from being routed by it.
    ctx->HaveCachedRegionInfo = false;
    // The members must share one buffer size, because a piece read from one is skipped on the
    // others; hence the smallest agreed size is used. If one member agrees to 1 MiB and another to
    // 512 KiB, the result is 512 KiB. The lambda sets only the fields particular to this call and
    // leaves the common ones to the helper.
    const std::int32_t rc = seek_smallest_agreed<ObjectSeekToReadParentExtentsThreadArg>(
        ctx, pClientCredentials, seek_parent_thread,
        "SpawnerJoiner failed for Object Seek To Read Parent Extent Bytes, error %d.", pAgreedDataBufferSize,
        [&](ObjectSeekToReadParentExtentsThreadArg& arg, std::uint32_t* agreed) {
            arg.useLowBandwidthMode = useLowBandwidthMode;
            arg.requestedDataBufferSize = requestedDataBufferSize;
            arg.pAgreedDataBufferSize = agreed;
        });
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "pAgreedDataBufferSize: %u", *pAgreedDataBufferSize);
    return OSCLT_ERR_SUCCESS;
}

// What parent-extent reads give the routed read: skips and reads of parent extents. The
// piece the skips point at lives here, beyond the routed read's join of them.
struct SkipParentBytes {
    using SkipArg = TeamedObjectSkipParentExtentBytesThreadArg;
    // Tells the routed read which thread function to start with the SkipArg type above. The two
    // must match, since skip_parent_thread casts its pointer to that type.
    static constexpr OSCLTTHREAD_FUNCTION skipWorker = skip_parent_thread;
    const OSCLTTBL_sLogContextType* log;
    const OSCMN_sCredentialsType* pClientCredentials;
    OSCLTTEAM_sClientTeamingDataContextType* ctx;
    const OSCMN_sKeyType* key;
    // The piece being handled now. Its key is set once by read_locked, while its extent is
    // replaced by chosen for each piece.
    OSCMN_sObjectKeyExtentType piece;

    // Must run before arm and read for the same piece, as it is the only place that sets the
    // extent both of them use. Apart from that it only logs the region and the progress.
    void chosen(const OSCLT_sTeamedObjectRegionType& region, std::uint8_t holder, std::uint64_t offset,
                std::uint32_t thisTime, std::uint32_t stillToRead) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "RegionInfo: (teamMemberWithTheData=%u)", static_cast<unsigned>(holder));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "TeamedObjectOffset: %lu, Size: %lu, ChangeCount: %lu, TeamMemberHasDataBitmask: %lx, "
                    "TeamMemberHasHoleBitmask: %lx",
                    static_cast<unsigned long>(region.TeamedObjectOffset), static_cast<unsigned long>(region.Size),
                    static_cast<unsigned long>(region.ChangeCount),
                    static_cast<unsigned long>(region.TeamMemberHasDataBitmask),
                    static_cast<unsigned long>(region.TeamMemberHasHoleBitmask));
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "currentOffset=%lu, amountToReadThisTime=%u, amountStillToRead=%u.",
                    static_cast<unsigned long>(offset), thisTime, stillToRead);
        // Limits the request to this piece. For 100 bytes at offset 4096 the extent becomes {4096,
        // 100}, which the holder reads and the other members skip.
        piece.ObjectExtent = OSCMN_sExtentType{offset, thisTime};
    }
    // Prepares one member's skip. offset and size are used for the log only; the worker takes its
    // range from piece, so they must be the values last given to chosen.
    void arm(SkipArg& arg, std::uint32_t member, std::uint64_t offset, std::uint32_t size, bool* partial) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Skip ReadParentExtentBytes: teamMemberIndex=%u, parentObjectKey=%.256s, Offset=%lu, Size=%lu.",
                    member, key->String, static_cast<unsigned long>(offset), static_cast<unsigned long>(size));
        arg.pParentObjectKeyExtent = &piece;
        arg.pResponsePartialData = partial;
    }
    // Fetches the piece from the holder on the calling thread. As in arm, offset is only logged
    // and the range comes from piece. out describes where this piece goes, and room is passed on
    // as the containing buffer size.
    std::int32_t read(std::uint8_t holder, std::uint64_t offset, OSCMN_sBufferType* out, std::uint32_t room,
                      bool* partial) {
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "Do   ReadParentExtentBytes: teamMemberIndex=%u, parentObjectKey=%.256s, Offset=%lu, Size=%lu.",
                    static_cast<unsigned>(holder), key->String, static_cast<unsigned long>(offset),
                    static_cast<unsigned long>(out->BufferSize));
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, holder);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        return osCltTrnData_ObjectReadParentExtentBytes(transport, &credentials, &piece, partial, out, room);
    }
};

std::int32_t read_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent, bool* pPartialData,
                         OSCMN_sBufferType* pDataPayload, std::uint32_t containingBufferSize,
                         std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // Without teaming the whole extent goes out as one request with the caller's own key, buffer
    // and partial flag; no regions are looked up and nothing is skipped.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectReadParentExtentBytes(transport, &credentials, pParentObjectKeyExtent,
                                                                        pPartialData, pDataPayload, containingBufferSize);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to read parent extent.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    // Checked below 2^32 by the caller.
    const auto amount = static_cast<std::uint32_t>(pParentObjectKeyExtent->ObjectExtent.Size);
    // ops lives in this frame until routed_read returns. Its key pointer refers to the caller's
    // extent and serves the log messages, while piece receives a copy of the key because requests
    // need key and extent together in one structure.
    SkipParentBytes ops{log, pClientCredentials, ctx, &pParentObjectKeyExtent->ObjectKey, {}};
    ops.piece.ObjectKey = pParentObjectKeyExtent->ObjectKey;
    // Splits the request by region and calls back into ops for each piece. Its error is returned
    // unchanged.
    const std::int32_t rc = routed_read(ctx, pClientCredentials, &pParentObjectKeyExtent->ObjectKey,
                                        pParentObjectKeyExtent->ObjectExtent.Offset, amount, pPartialData, pDataPayload,
                                        containingBufferSize, pTotalTimeInGetExtentRegionsCall, ops);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "partial data: %s", yes_no(*pPartialData));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload Size (Bytes): %u", pDataPayload->BufferSize);
    return OSCLT_ERR_SUCCESS;
}

// Entry logging shared by open and close. It runs after their null checks, since both pointers are
// handed to dump macros.
void log_key_entry(const OSCLTTBL_sLogContextType* log, const OSCMN_sCredentialsType* pClientCredentials,
                   const OSCMN_sKeyType* pParentObjectKey) {
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pClientCredentials:");
    LOG_CREDENTIALS_TYPE_DEBUG(log, pClientCredentials);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pParentObjectKey:");
    LOG_KEY_TYPE_DEBUG(log, pParentObjectKey);
}

}  // namespace

// Entry point for opening a parent. A null context returns at once without logging, because the
// log context is part of it. The metrics object is created before the other arguments are checked,
// so its lifetime also covers calls refused for a null argument. The real work is in open_locked,
// which run_locked invokes.
std::int32_t osCltTeamData_ObjectOpenParent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                            const OSCMN_sCredentialsType* pClientCredentials,
                                            const OSCMN_sKeyType* pParentObjectKey, OSCMN_sObjectType* pParentObject) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_OPEN_PARENT);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pParentObjectKey == nullptr || pParentObject == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    log_key_entry(log, pClientCredentials, pParentObjectKey);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__,
                      [&] { return open_locked(pTeamingDataContext, pClientCredentials, pParentObjectKey, pParentObject); });
}

// Entry point for closing a parent, with the same order of steps as the open: context check,
// metrics, argument checks, logging, then close_locked under run_locked.
std::int32_t osCltTeamData_ObjectCloseParent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             const OSCMN_sKeyType* pParentObjectKey) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_CLOSE_PARENT);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pParentObjectKey == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    log_key_entry(log, pClientCredentials, pParentObjectKey);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__,
                      [&] { return close_locked(pTeamingDataContext, pClientCredentials, pParentObjectKey); });
}

// Entry point for the seek that comes before parent-extent reads. No key is taken, so none is
// logged. On success *pAgreedDataBufferSize holds a size that suits each member taking part.
std::int32_t osCltTeamData_ObjectSeekToReadParentExtents(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                         const OSCMN_sCredentialsType* pClientCredentials,
                                                         bool useLowBandwidthMode, std::uint32_t requestedDataBufferSize,
                                                         std::uint32_t* pAgreedDataBufferSize) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_SEEK_TO_READ_PARENT_EXTENTS);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pAgreedDataBufferSize == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "useLowBandwidthMode: %s", yes_no(useLowBandwidthMode));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "requestedDataBufferSize: %u", requestedDataBufferSize);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return seek_locked(pTeamingDataContext, pClientCredentials, useLowBandwidthMode, requestedDataBufferSize,
                           pAgreedDataBufferSize);
    });
}

// Entry point for reading parent bytes. All pointers are required in both modes, including the
// region timing output, which only the teamed path passes on.
std::int32_t osCltTeamData_ObjectReadParentExtentBytes(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                       const OSCMN_sCredentialsType* pClientCredentials,
                                                       const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                       bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                       std::uint32_t containingBufferSize,
                                                       std::uint64_t* pTotalTimeInGetExtentRegionsCall) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_READ_PARENT_EXTENT_BYTES);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    // The size limit protects the narrowing to 32 bits in read_locked: a size of 0x100000000 would
    // be cut to 0 there, while 0xFFFFFFFF still fits and is accepted. The null tests come first,
    // so the extent is not dereferenced before its pointer is known to be set.
    if (pClientCredentials == nullptr || pParentObjectKeyExtent == nullptr || pPartialData == nullptr ||
        pDataPayload == nullptr || pTotalTimeInGetExtentRegionsCall == nullptr ||
        pParentObjectKeyExtent->ObjectExtent.Size > 0xFFFFFFFFULL)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                "pParentObjectKeyExtent : Key : %.256s, KeySize : %u, ExtentOffset: %lu, ExtentSize: %lu",
                pParentObjectKeyExtent->ObjectKey.String, pParentObjectKeyExtent->ObjectKey.StringSize,
                static_cast<unsigned long>(pParentObjectKeyExtent->ObjectExtent.Offset),
                static_cast<unsigned long>(pParentObjectKeyExtent->ObjectExtent.Size));
    // Logs the address of the buffer and not its content, so client data stays out of the log.
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload BufferLocation : %p",
                static_cast<const void*>(pDataPayload->pBufferLocation));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pDataPayload Size (Bytes): %u", pDataPayload->BufferSize);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "containingBufferSize (Bytes): %u", containingBufferSize);
    clear_transport_errors(pTeamingDataContext);
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return read_locked(pTeamingDataContext, pClientCredentials, pParentObjectKeyExtent, pPartialData, pDataPayload,
                           containingBufferSize, pTotalTimeInGetExtentRegionsCall);
    });
}
