// Clones on a team: every member holding the child appends the same parent extents in
// parallel; when they stop a batch at different byte counts, every child is cut back to
// the shortest and left in clone mode there, so the copies stay equal. Verification is
// answered by the initial member alone.
#include <memory>
#include <new>

#include "read_routing_private.hpp"
#include "vederivi/osclt_dump.h"

namespace {
constexpr const char* kSrc = "clone_extents.cpp";
using namespace osclt_team;

// One block per member, with the same offset, truncate flag and cache size in each. The children
// can stay equal only if these match.
struct ObjectSeekToCloneExtentsThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint64_t seekToCloneOffset;
    bool truncate;
    std::uint32_t cloneExtentCacheSize;
    std::int32_t ErrorCode;
};

// The inputs are shared read-only pointers to the caller's data, which must stay valid until the
// workers finish. The output pointers aim at slots of the one member, so parallel workers do not
// write to the same place.
struct ObjectCloneExtentThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    std::uint32_t numParentObjectKeyExtentRecords;
    const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray;
    const OSCMN_sExtentType* pChildObjectExtent;
    bool* pParentPartialData;
    bool* pParentPastExtent;
    bool* pParentNotOpen;
    std::uint64_t* pBytesCloned;
    // Tells which parent record stopped the member. clone_locked compares it between members that
    // stopped at the same byte count.
    OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent;
    std::int32_t ErrorCode;
};

// Worker for seek_on_members. It serves both the caller's own seek and the truncating seek that
// clone_locked makes.
void* seek_clone_thread(void* p) {
    return data_member_call<ObjectSeekToCloneExtentsThreadArg>(
        p, kSrc, __func__, "Failed to Object Seek To Clone Extents for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectSeekToCloneExtentsThreadArg& a) {
            return osCltTrnData_ObjectSeekToCloneExtents(t, c, a.seekToCloneOffset, a.truncate, a.cloneExtentCacheSize);
        });
}

// Worker for clone_locked. It reports through the pointers in its block and leaves the comparison
// of members to the caller, once all answers are in.
void* clone_thread(void* p) {
    return data_member_call<ObjectCloneExtentThreadArg>(
        p, kSrc, __func__, "Failed to Object Clone Extent for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const ObjectCloneExtentThreadArg& a) {
            return osCltTrnData_ObjectCloneExtent(t, c, a.numParentObjectKeyExtentRecords, a.pParentObjectKeyExtentArray,
                                                  a.pChildObjectExtent, a.pParentPartialData, a.pParentPastExtent,
                                                  a.pParentNotOpen, a.pBytesCloned, a.pBadParentObjectKeyExtent);
        });
}

// The precision in %.256s stops the print after 256 bytes, so a key that fills its array without a
// terminator is not read past that point. The casts make the 64-bit fields match %lu.
void log_key_extent(const OSCLTTBL_sLogContextType* log, const OSCMN_sObjectKeyExtentType& e) {
    TEAM_LOG_ERROR(log, "BadParentObjectKeyExtent. Key : %.256s, KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu",
                   e.ObjectKey.String, e.ObjectKey.StringSize, static_cast<unsigned long>(e.ObjectExtent.Offset),
                   static_cast<unsigned long>(e.ObjectExtent.Size));
}

// Compares the whole String array, not just the first StringSize bytes, so bytes behind the key
// count too. The record slots in clone_locked start zeroed, which keeps untouched tails equal.
// sizeof needs String to be a true array; a pointer there would shrink the comparison to the
// pointer's size.
bool same_key_extent(const OSCMN_sObjectKeyExtentType& a, const OSCMN_sObjectKeyExtentType& b) {
    return a.ObjectKey.StringSize == b.ObjectKey.StringSize &&
           std::memcmp(a.ObjectKey.String, b.ObjectKey.String, sizeof a.ObjectKey.String) == 0 &&
           a.ObjectExtent.Offset == b.ObjectExtent.Offset && a.ObjectExtent.Size == b.ObjectExtent.Size;
}

// The clone-mode seek on every member with a transport.
std::int32_t seek_on_members(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                             std::uint64_t offset, bool truncate, std::uint32_t cacheSize) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    auto fan = std::make_unique<FanOut<ObjectSeekToCloneExtentsThreadArg>>();
    // The set is taken once and decides who is armed. Members without a transport get no block, so
    // they take no part in the seek.
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        ObjectSeekToCloneExtentsThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        // The set is a 64-bit mask, so an index in it fits the 8-bit field without loss.
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.seekToCloneOffset = offset;
        arg.truncate = truncate;
        arg.cloneExtentCacheSize = cacheSize;
    }
    // Failures are logged under this function's name whichever caller asked for the seek, be it
    // seek_locked or the truncation in clone_locked.
    return fan->run_or_log(log, seek_clone_thread, ctx->pSpawnerJoinerTransportErrors, kSrc, __func__,
                           "SpawnerJoiner failed for Object Seek To Clone Extents, error %d.");
}

// Picks one of three ways: a direct call without teaming, a refusal when the team is degraded, or
// the same seek on the members. The teaming test comes first, so a single transport is not held up
// by the degraded flag.
std::int32_t seek_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                         std::uint64_t seekToCloneOffset, bool truncate, std::uint32_t maximumCachedParentObjectExtents) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectSeekToCloneExtents(transport, &credentials, seekToCloneOffset, truncate,
                                                                     maximumCachedParentObjectExtents);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to seek to clone extents.");
            return TEAM_FAIL(log, rc);
        }
        return OSCLT_ERR_SUCCESS;
    }
    // Extents cloned while a member is offline would be lacking from its copy, so clone mode is
    // not entered at all. The test sits in the seek, and clone_locked does not repeat it.
    if (ctx->DegradedMode) {
        TEAM_LOG_ERROR(log, "Some of the members are offline at the moment.");
        // Bits in the first mask that are absent from the second mark the offline members. Printed
        // as 7 and 5, for instance, they differ in bit 1, so member 1 is away.
        TEAM_LOG_ERROR(log, "CreationTeamMemberBitMask : %lx OnlineTeamMemberBitMask : %lx.",
                       static_cast<unsigned long>(ctx->CreationTeamMemberBitMask),
                       static_cast<unsigned long>(ctx->OnlineTeamMemberBitMask));
        return TEAM_FAIL(log, OSCLT_CLTERR_OPERATION_NOT_SUPPORTED_IN_TEAMING_DEGRADED_MODE);
    }
    return seek_on_members(ctx, pClientCredentials, seekToCloneOffset, truncate, maximumCachedParentObjectExtents);
}

// Bundles the caller's five result pointers so they can pass through clone_locked and
// log_clone_result together. A const CloneOut protects the pointers and not the values behind
// them, which clone_locked writes.
struct CloneOut {
    // The struct is filled by position, and the three flags have the same type. Swapping two of
    // them here without changing the braces in osCltTeamData_ObjectCloneExtent would compile and
    // mix up the reasons.
    bool* pParentPartialData;
    bool* pParentPastExtent;
    bool* pParentNotOpen;
    std::uint64_t* pBytesCloned;
    OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent;
};

// Dereferences all five pointers, so it relies on the null checks of the public call. clone_locked
// calls it just before returning success.
void log_clone_result(const OSCLTTBL_sLogContextType* log, const CloneOut& out) {
    auto yes = [](bool v) { return v ? "YES" : "NO"; };
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pParentPartialData: %s", yes(*out.pParentPartialData));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pParentPastExtent: %s", yes(*out.pParentPastExtent));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pParentNotOpen: %s", yes(*out.pParentNotOpen));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pBytesCloned: %lu", static_cast<unsigned long>(*out.pBytesCloned));
    // The parent record says something only when one of the flags reports a stop. After a full
    // clone it is skipped.
    if (*out.pParentPartialData || *out.pParentPastExtent || *out.pParentNotOpen) {
        const OSCMN_sObjectKeyExtentType& e = *out.pBadParentObjectKeyExtent;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "BadParentObjectKeyExtent. Key : %.256s, KeySize: %u, ExtentOffset: %lu, ExtentSize: %lu",
                    e.ObjectKey.String, e.ObjectKey.StringSize, static_cast<unsigned long>(e.ObjectExtent.Offset),
                    static_cast<unsigned long>(e.ObjectExtent.Size));
    }
}

// Fans one batch out to the members, then folds their answers into one result: the smallest byte
// count and the reason that came with it. If the counts differ, the longer children are cut back
// before the call returns. Without teaming the single transport's answer is passed through.
std::int32_t clone_locked(OSCLTTEAM_sClientTeamingDataContextType* ctx, const OSCMN_sCredentialsType* pClientCredentials,
                          std::uint32_t cloneExtentCacheSize, std::uint32_t numParentObjectKeyExtentRecords,
                          const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                          const OSCMN_sExtentType* pChildObjectExtent, const CloneOut& out) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    // The trailing () zeroes the records, which same_key_extent relies on for slots a member does
    // not fill. The nothrow form turns a lack of memory into an error code. It comes before the
    // results are reset, so on that failure the caller's fields are untouched.
    std::unique_ptr<OSCMN_sObjectKeyExtentType[]> bad(new (std::nothrow) OSCMN_sObjectKeyExtentType[kMembers]());
    if (!bad) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    *out.pParentPartialData = *out.pParentPastExtent = *out.pParentNotOpen = false;
    *out.pBytesCloned = 0;
    *out.pBadParentObjectKeyExtent = OSCMN_sObjectKeyExtentType{};
    // The results were just reset, and here the transport writes straight into the caller's
    // fields. There is no second copy to compare, so no truncation follows.
    if (!ctx->TeamingMode) {
        OSCLTTRN_sClientTransportDataContextType* transport = slot(ctx, ctx->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_ObjectCloneExtent(
            transport, &credentials, numParentObjectKeyExtentRecords, pParentObjectKeyExtentArray, pChildObjectExtent,
            out.pParentPartialData, out.pParentPastExtent, out.pParentNotOpen, out.pBytesCloned,
            out.pBadParentObjectKeyExtent);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to clone extent.");
            return TEAM_FAIL(log, rc);
        }
        log_clone_result(log, out);
        return OSCLT_ERR_SUCCESS;
    }
    // One slot per member lets the workers write without a lock. The slots are on this stack
    // frame, so the fan-out must be finished before the function returns. They start at false and
    // 0.
    bool partial[kMembers] = {}, past[kMembers] = {}, notOpen[kMembers] = {};
    std::uint64_t cloned[kMembers] = {};
    auto fan = std::make_unique<FanOut<ObjectCloneExtentThreadArg>>();
    // The same set drives the arming loop and the comparison loop below. Taking it anew in between
    // could compare a member that was not asked, whose slots would still be zero.
    const std::uint64_t members = members_with_transport(ctx);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        ObjectCloneExtentThreadArg& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = pClientCredentials;
        arg.numParentObjectKeyExtentRecords = numParentObjectKeyExtentRecords;
        // Every member reads the one parent array and child extent of the caller; nothing is
        // copied per member.
        arg.pParentObjectKeyExtentArray = pParentObjectKeyExtentArray;
        arg.pChildObjectExtent = pChildObjectExtent;
        arg.pParentPartialData = &partial[i];
        arg.pParentPastExtent = &past[i];
        arg.pParentNotOpen = &notOpen[i];
        arg.pBytesCloned = &cloned[i];
        arg.pBadParentObjectKeyExtent = &bad[i];
    }
    // A failed fan-out ends here, before any answer is looked at, so the caller sees 0 bytes
    // cloned and clear flags from the reset above.
    std::int32_t rc = fan->run(log, clone_thread, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);

    // The shortest answer wins; members that agree on it must agree on why they stopped.
    std::uint64_t minBytesCloned = pChildObjectExtent->Size;
    // Goes false only through a member after the first, because it records a difference between
    // members and not a batch that fell short. If every member stops at 60 of 100 bytes it stays
    // true, and no truncation is needed.
    bool allMembersReturnedSameBytesClonedValue = true;
    // Marks that no member has been taken in yet; until then minBytesCloned holds the requested
    // size, which is not an answer.
    bool first = true;
    // Traced with Size 100 and answers 100, 60, 60: member 0 sets the minimum to 100 with its
    // flags. Member 1 differs, so the same-value flag drops, the minimum becomes 60 and its flags
    // replace the earlier ones. Member 2 matches 60, so its flags and record must equal those of
    // member 1.
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(members, i)) continue;
        if (cloned[i] != minBytesCloned) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                        "Member %u : BytesCloned %lu != Expected BytesCloned %lu, minBytesCloned : %lu.", i,
                        static_cast<unsigned long>(cloned[i]), static_cast<unsigned long>(pChildObjectExtent->Size),
                        static_cast<unsigned long>(minBytesCloned));
            // The first member is measured against the requested size and not against another
            // member, so its shortfall proves no disagreement.
            if (!first) allMembersReturnedSameBytesClonedValue = false;
        }
        // The test on first makes the first member's flags and record the base even when it cloned
        // the full size. Without it that answer would be compared with the reset values instead of
        // replacing them.
        if (first || cloned[i] < minBytesCloned) {
            minBytesCloned = cloned[i];
            *out.pParentPartialData = partial[i];
            *out.pParentPastExtent = past[i];
            *out.pParentNotOpen = notOpen[i];
            *out.pBadParentObjectKeyExtent = bad[i];
        } else if (cloned[i] == minBytesCloned) {
            // Equal children given equal input should stop for the same cause. Two members at the
            // same byte count with different flags mean the copies no longer behave alike, so the
            // call fails rather than pick one. Both sets are logged first, the kept one before
            // this member's. Members with a higher count are not compared, as they got past this
            // point.
            if (partial[i] != *out.pParentPartialData || past[i] != *out.pParentPastExtent ||
                notOpen[i] != *out.pParentNotOpen) {
                TEAM_LOG_ERROR(log, "ParentPartialData : %u, ParentPastExtent : %u, ParentNotOpen : %u.",
                               static_cast<unsigned>(*out.pParentPartialData), static_cast<unsigned>(*out.pParentPastExtent),
                               static_cast<unsigned>(*out.pParentNotOpen));
                TEAM_LOG_ERROR(log, "ParentPartialData : %u, ParentPastExtent : %u, ParentNotOpen : %u.",
                               static_cast<unsigned>(partial[i]), static_cast<unsigned>(past[i]),
                               static_cast<unsigned>(notOpen[i]));
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
            // Checked even when all flags are false, so a member must leave the same record as its
            // peers after a full clone too.
            if (!same_key_extent(bad[i], *out.pBadParentObjectKeyExtent)) {
                log_key_extent(log, *out.pBadParentObjectKeyExtent);
                log_key_extent(log, bad[i]);
                return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
            }
        }
        first = false;
    }
    *out.pBytesCloned = minBytesCloned;
    // Children of different length would break the rule that the copies are equal, and the next
    // batch would start at different places.
    if (!allMembersReturnedSameBytesClonedValue) {
        // The count is relative to the extent, while the seek wants an offset in the child. An
        // extent at 1048576 with 4096 bytes cloned gives 1052672.
        const std::uint64_t end = pChildObjectExtent->Offset + minBytesCloned;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Implicitly truncating child at offset : %lu.",
                    static_cast<unsigned long>(end));
        // The seek goes to every member with a transport, including the shortest, which already
        // ends at this offset. This is where cloneExtentCacheSize is needed: the seek sets the
        // cache size again, so it should match the one from the caller's first seek.
        rc = seek_on_members(ctx, pClientCredentials, end, true, cloneExtentCacheSize);
        // The results already hold the minimum at this point, so a caller must look at the return
        // code before it trusts the byte count.
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    log_clone_result(log, out);
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

std::int32_t osCltTeamData_ObjectSeekToCloneExtents(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                                    const OSCMN_sCredentialsType* pClientCredentials,
                                                    std::uint64_t seekToCloneOffset, bool truncate,
                                                    std::uint32_t maximumCachedParentObjectExtents) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_SEEK_TO_CLONE_EXTENTS);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    // The other arguments are plain values, so the credentials are the one pointer left to check.
    if (pClientCredentials == nullptr) return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Entering %s.", __func__);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "seekToCloneOffset: %lu", static_cast<unsigned long>(seekToCloneOffset));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "truncate: %s", truncate ? "yes" : "no");
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "maximumCachedParentObjectExtents: %u", maximumCachedParentObjectExtents);
    clear_transport_errors(pTeamingDataContext);
    // The code is kept in rc and not returned at once, so that the leaving line is logged after a
    // failure as well as after success.
    const std::int32_t rc = run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return seek_locked(pTeamingDataContext, pClientCredentials, seekToCloneOffset, truncate,
                           maximumCachedParentObjectExtents);
    });
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Leaving %s.", __func__);
    return rc;
}

std::int32_t osCltTeamData_ObjectCloneExtent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                             const OSCMN_sCredentialsType* pClientCredentials,
                                             std::uint32_t cloneExtentCacheSize,
                                             std::uint32_t numParentObjectKeyExtentRecords,
                                             const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtentArray,
                                             const OSCMN_sExtentType* pChildObjectExtent, bool* pParentPartialData,
                                             bool* pParentPastExtent, bool* pParentNotOpen, std::uint64_t* pBytesCloned,
                                             OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_CLONE_EXTENT);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    // Has to come before the logging below, which reads the parent array and the child extent. The
    // array pointer must be non-null even when the record count is 0.
    if (pClientCredentials == nullptr || pParentObjectKeyExtentArray == nullptr || pChildObjectExtent == nullptr ||
        pParentPartialData == nullptr || pParentPastExtent == nullptr || pParentNotOpen == nullptr ||
        pBytesCloned == nullptr || pBadParentObjectKeyExtent == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "cloneExtentCacheSize : %u.", cloneExtentCacheSize);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "numParentObjectKeyExtentRecords : %u.", numParentObjectKeyExtentRecords);
    // Trusts the count given by the caller: the array must hold at least that many records. A
    // count of 0 logs none.
    for (std::uint32_t i = 0; i < numParentObjectKeyExtentRecords; ++i) {
        const OSCMN_sObjectKeyExtentType& e = pParentObjectKeyExtentArray[i];
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG,
                    "pParentObjectKeyExtent[%u] : Key : %.256s, KeySize : %u, ExtentOffset: %lu, ExtentSize: %lu", i,
                    e.ObjectKey.String, e.ObjectKey.StringSize, static_cast<unsigned long>(e.ObjectExtent.Offset),
                    static_cast<unsigned long>(e.ObjectExtent.Size));
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "ChildObjectExtent. Offset: %lu, Size: %lu",
                static_cast<unsigned long>(pChildObjectExtent->Offset),
                static_cast<unsigned long>(pChildObjectExtent->Size));
    clear_transport_errors(pTeamingDataContext);
    // Filled by position, so the order must follow the fields of CloneOut.
    const CloneOut out{pParentPartialData, pParentPastExtent, pParentNotOpen, pBytesCloned, pBadParentObjectKeyExtent};
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        return clone_locked(pTeamingDataContext, pClientCredentials, cloneExtentCacheSize, numParentObjectKeyExtentRecords,
                            pParentObjectKeyExtentArray, pChildObjectExtent, out);
    });
}

// Asks one member in every mode. The copies are kept equal, so one answer stands for the object,
// but the checksum itself was computed from the initial member's copy alone.
std::int32_t osCltTeamData_VerifyExtent(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                        const OSCMN_sCredentialsType* pClientCredentials,
                                        const OSCMN_sExtentType* pVerifyExtent, OSCMN_eChecksumAlgorithmType Algorithm,
                                        OSCMN_sVerifyChecksumType* pExtentChecksum) {
    if (pTeamingDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    DataCallMetrics metrics(pTeamingDataContext, OSCLTTEAMDATA_API_VERIFY_EXTENT);
    const OSCLTTBL_sLogContextType* log = &pTeamingDataContext->LogContext;
    if (pClientCredentials == nullptr || pVerifyExtent == nullptr || pExtentChecksum == nullptr)
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "pVerifyExtent ExtentOffset: %lu, ExtentSize: %lu, Algorithm: %u",
                static_cast<unsigned long>(pVerifyExtent->Offset), static_cast<unsigned long>(pVerifyExtent->Size),
                static_cast<unsigned>(Algorithm));
    // The member statuses of the last fan-out stay as they are: one member is asked.
    return run_locked(pTeamingDataContext, kSrc, __func__, [&] {
        // Looked up inside the locked part, together with the call that uses it, so index and
        // transport belong to the same state.
        OSCLTTRN_sClientTransportDataContextType* transport =
            slot(pTeamingDataContext, pTeamingDataContext->InitialTeamMemberIndex);
        OSCMNI_sCredentialsSecureModeType credentials;
        member_credentials(pClientCredentials, transport, &credentials);
        const std::int32_t rc = osCltTrnData_VerifyExtent(transport, &credentials, pVerifyExtent, Algorithm, pExtentChecksum);
        // A failure is passed through TEAM_FAIL inside the lambda, so run_locked gets the
        // transport's code as the result.
        return rc == OSCLT_ERR_SUCCESS ? rc : TEAM_FAIL(log, rc);
    });
}
