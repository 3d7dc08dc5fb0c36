// Whether the members' copies of a teamed store agree and are in a state that allows the
// operation.
#include "teaming_private.hpp"

namespace {
constexpr const char* kSrc = "store_checks.cpp";
using namespace osclt_team;

// A plain search of the list, so a count of 0 accepts no state.
bool acceptable(std::uint32_t state, std::uint32_t count, const OSCMN_eConfigStateType* states) {
    for (std::uint32_t k = 0; k < count; ++k)
        if (static_cast<std::uint32_t>(states[k]) == state) return true;
    return false;
}
}  // namespace

// Stops at the first member of the mask that is offline and logs its index; members outside the
// mask are not looked at. An empty mask gives true.
bool osCltTeamPrv_TeamedObjectStoreIsOnline(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint64_t bitMaskOfTeamMembers, const OSCMN_sObjectStoreType* ObjectStores) {
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i) || ObjectStores[i].Status.IsOnline) continue;
        TEAM_LOG_ERROR(pLogContext, "Team member %d is not online.", static_cast<int>(i));
        return false;
    }
    return true;
}

// The first member whose state is not in the caller's list is logged and ends the check. An empty
// mask gives true, which contraction relies on: when no removed member is online it asks about a
// mask of 0.
bool osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(const OSCLTTBL_sLogContextType* pLogContext,
                                                   std::uint64_t bitMaskOfTeamMembers,
                                                   const OSCMN_sObjectStoreType* ObjectStores,
                                                   std::uint32_t numAcceptableConfigStates,
                                                   const OSCMN_eConfigStateType* AcceptableConfigStates) {
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const auto state = static_cast<std::uint32_t>(ObjectStores[i].ConfigState);
        if (acceptable(state, numAcceptableConfigStates, AcceptableConfigStates)) continue;
        TEAM_LOG_ERROR(pLogContext, "The team member at index %d is in state %d which is not acceptable for the operation.",
                       static_cast<int>(i), static_cast<int>(state));
        return false;
    }
    return true;
}

// Compares each member with one reference, the lowest member in the mask, rather than every pair.
// With a single member only its own teamed flag and index are checked, and an empty mask succeeds.
// The first difference ends the function, so the returned code depends on member order first and
// on table order second.
std::int32_t osCltTeamPrv_TeamedObjectStoreMainConsistencyChecks(const OSCLTTBL_sLogContextType* pLogContext,
                                                                 std::uint64_t bitMaskOfTeamMembers,
                                                                 const OSCMN_sObjectStoreType* ObjectStore) {
    std::int32_t reference = -1;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sObjectStoreType& s = ObjectStore[i];
        if (!s.TeamingPolicy.IsTeamed) {
            TEAM_LOG_ERROR(pLogContext, "Team member %u has IsTeamed=%u.", i, static_cast<unsigned>(s.TeamingPolicy.IsTeamed));
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
        }
        // The array position is the member's index. A copy found at 1 that says it belongs at 2 is
        // refused before it can serve as the reference.
        if (s.ObjectStoreTeaming.TeamMemberIndex != i) {
            TEAM_LOG_ERROR(pLogContext, "The store at index %d wants to be at index %d.", static_cast<int>(i),
                           static_cast<int>(s.ObjectStoreTeaming.TeamMemberIndex));
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY);
        }
        // The reference is signed and starts at -1, so that member 0 can be told from no reference
        // yet.
        if (reference < 0) {
            reference = static_cast<std::int32_t>(i);
            continue;
        }
        const OSCMN_sObjectStoreType& r = ObjectStore[reference];
        const unsigned a = static_cast<unsigned>(reference);
        struct Comparison {
            bool equal;
            const char* message;
            std::int32_t code;
        };
        // Building the table runs every comparison, even when the first one already differs; the
        // loop below then reports the first unequal row, so higher rows win when several differ.
        // Each message is used as a format with two unsigned arguments, the reference index and i,
        // so a new row must keep two %u.
        const Comparison comparisons[] = {
            {osCltRelOps_IsEqualKey(&r.Key, &s.Key), "Team members %u and %u have different Keys.", OSCLT_ERR_INTERNAL_ERROR},
            {osCltRelOps_IsEqualString(&r.Description, &s.Description),
             "Team members %u and %u have different Descriptions.", OSCLT_CLTERR_TEAMED_OBJECTSTORE_DESCRIPTION_INCONSISTENCY},
            {r.SecureEraseOverwriteCount == s.SecureEraseOverwriteCount,
             "Team members %u and %u have different Secure Erase Overwrite Counts.",
             OSCLT_CLTERR_TEAMED_OBJECTSTORE_SECURE_ERASE_OVERWRITE_COUNT_INCONSISTENCY},
            {osCltRelOps_IsEqualWritePolicy(&r.WritePolicy, &s.WritePolicy),
             "Team members %u and %u have different Write Policies.", OSCLT_CLTERR_TEAMED_OBJECTSTORE_WRITE_POLICY_INCONSISTENCY},
            {osCltRelOps_IsEqualQuotaPolicy(&r.QuotaPolicy, &s.QuotaPolicy),
             "Team members %u and %u have different Quota Policies.", OSCLT_CLTERR_TEAMED_OBJECTSTORE_QUOTA_POLICY_INCONSISTENCY},
            {osCltRelOps_IsEqualJobRetentionPolicy(&r.JobRetentionPolicy, &s.JobRetentionPolicy),
             "Team members %u and %u have different Job Retention Policies.",
             OSCLT_CLTERR_TEAMED_OBJECTSTORE_JOB_RETENTION_POLICY_INCONSISTENCY},
            {osCltRelOps_IsEqualStorageEncryptionPolicy(&r.StorageEncryptionPolicy, &s.StorageEncryptionPolicy),
             "Team members %u and %u have different Storage Encryption Policies.", OSCLT_ERR_INTERNAL_ERROR},
            {osCltRelOps_IsEqualTeamingPolicy(&r.TeamingPolicy, &s.TeamingPolicy),
             "Team members %u and %u have different Teaming Policies.",
             OSCLT_CLTERR_TEAMED_OBJECTSTORE_TEAMING_POLICY_INCONSISTENCY},
        };
        for (const auto& c : comparisons) {
            if (c.equal) continue;
            TEAM_LOG_ERROR(pLogContext, c.message, a, i);
            return TEAM_FAIL(pLogContext, c.code);
        }
    }
    return OSCLT_ERR_SUCCESS;
}

// Records disagreements as flags in the entry and still returns success when some are set;
// osCltTeamPrv_CheckObjectStoreTeamingListConsistencyStatusForError turns them into an error
// afterwards. The one failure raised here is a mask that holds no member.
std::int32_t osCltTeamPrv_CalcObjectStoreTeamingListConsistencyStatus(
    const OSCLTTBL_sLogContextType* pLogContext, std::uint64_t bitMaskOfTeamMembers, bool includeBitMaskOfTeamMembers,
    const OSCMN_sObjectStoreType* ObjectStores,
    OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry) {
    auto& e = *pObjectStoreTeamingListConsistencyStatusEntry;
    e.ListTeamMemberBitMask = bitMaskOfTeamMembers;
    e.BitMaskInconsistency = false;
    // Positions outside the mask get an id with all bits set, so every element is written whatever
    // the entry held before.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        e.TeamMemberObjectStoreIds[i] = in_set(bitMaskOfTeamMembers, i) ? ObjectStores[i].Id : ~std::uint64_t{0};
    std::int32_t reference = -1;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const OSCMN_sObjectStoreTeamingType& t = ObjectStores[i].ObjectStoreTeaming;
        if (reference < 0) {
            reference = static_cast<std::int32_t>(i);
            // These four flags are cleared only once a reference exists. With an empty mask they
            // keep the caller's values, so the entry means nothing after that failure.
            e.ObjectStoreUUIDInconsistency = false;
            e.CreationBitMaskInconsistency = false;
            e.LastModifiedUUIDInconsistency = false;
            e.LastModifiedBitMaskInconsistency = false;
            // The reference has nobody to be compared with yet, so its own two masks are compared:
            // creation 0b011 with last modified 0b111 sets the flag here.
            if (t.CreationTeamMemberBitMask != t.LastModifiedTeamMemberBitMask) e.BitMaskInconsistency = true;
            continue;
        }
        const OSCMN_sObjectStoreTeamingType& r = ObjectStores[reference].ObjectStoreTeaming;
        if (t.CreationTeamMemberBitMask != r.CreationTeamMemberBitMask ||
            t.LastModifiedTeamMemberBitMask != r.LastModifiedTeamMemberBitMask)
            e.BitMaskInconsistency = true;
        if (!osCltRelOps_IsEqualTeamingUUID(&t.TeamedObjectStoreUUID, &r.TeamedObjectStoreUUID)) {
            TEAM_LOG_ERROR(pLogContext,
                           "The object store at team member %u has a different UUID from the object store at team member %u.",
                           static_cast<unsigned>(reference), i);
            e.ObjectStoreUUIDInconsistency = true;
        }
        if (!osCltRelOps_IsEqualTeamingUUID(&t.LastModifiedUUID, &r.LastModifiedUUID)) e.LastModifiedUUIDInconsistency = true;
        if (t.LastModifiedTeamMemberBitMask != r.LastModifiedTeamMemberBitMask) e.LastModifiedBitMaskInconsistency = true;
        if (t.CreationTeamMemberBitMask != r.CreationTeamMemberBitMask) e.CreationBitMaskInconsistency = true;
    }
    if (reference < 0) {
        TEAM_LOG_ERROR(pLogContext, "Failed to find first checkee");
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
    const std::uint64_t creation = ObjectStores[reference].ObjectStoreTeaming.CreationTeamMemberBitMask;
    // With creation 0b0111, a mask of 0b0011 leaves the flag false unless the whole set is asked
    // for. A mask of 0b1011 sets it either way, because bit 3 lies outside the creation set.
    if (bitMaskOfTeamMembers != creation) {
        // A degraded team whose online members are part of the creation set passes
        // unless the caller wants the whole set.
        e.BitMaskInconsistency = includeBitMaskOfTeamMembers || (bitMaskOfTeamMembers & ~creation) != 0;
    }
    return OSCLT_ERR_SUCCESS;
}

// Reports one error for the whole entry, chosen by the order of the tests. The general bitmask
// flag comes last because the loop that fills the entry sets it together with the narrower mask
// flags: a member whose creation mask differs sets both, and the creation code is the one
// returned.
std::int32_t osCltTeamPrv_CheckObjectStoreTeamingListConsistencyStatusForError(
    const OSCLTTBL_sLogContextType* pLogContext,
    const OSCLT_sObjectStoreTeamingListConsistencyStatusType* pObjectStoreTeamingListConsistencyStatusEntry) {
    const auto& e = *pObjectStoreTeamingListConsistencyStatusEntry;
    std::int32_t rc = OSCLT_ERR_SUCCESS;
    if (e.ObjectStoreUUIDInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECTSTORE_UUID_INCONSISTENCY;
    else if (e.CreationBitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECTSTORE_CREATION_BITMASK_INCONSISTENCY;
    else if (e.LastModifiedUUIDInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECTSTORE_LAST_MODIFIED_UUID_INCONSISTENCY;
    else if (e.LastModifiedBitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECTSTORE_LAST_MODIFIED_BITMASK_INCONSISTENCY;
    else if (e.BitMaskInconsistency)
        rc = OSCLT_CLTERR_TEAMED_OBJECTSTORE_BITMASK_INCONSISTENCY;
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_FAIL(pLogContext, rc);
    return rc;
}

// Runs up to three groups of checks, each switched on by its own flag, and returns at the first
// failure. With all three flags false it succeeds without looking at a store.
// includeBitMaskOfTeamMembers matters only together with calcConsistencyErrors, since only the
// list status uses it. Contraction asks for the first group alone because it has its own rules for
// config states.
std::int32_t osCltTeamPrv_TeamedObjectStoreConsistencyChecks(const OSCLTTBL_sLogContextType* pLogContext,
                                                             std::uint64_t bitMaskOfTeamMembers,
                                                             const OSCMN_sObjectStoreType* ObjectStore,
                                                             bool calcConsistencyErrors, bool includeBitMaskOfTeamMembers,
                                                             bool checkStoreConfig, bool checkStoreOnline) {
    if (calcConsistencyErrors) {
        OSCLT_sObjectStoreTeamingListConsistencyStatusType entry{};
        std::int32_t rc = osCltTeamPrv_CalcObjectStoreTeamingListConsistencyStatus(
            pLogContext, bitMaskOfTeamMembers, includeBitMaskOfTeamMembers, ObjectStore, &entry);
        // The field by field comparison runs only when the teaming data agrees, so a UUID or mask
        // error is reported ahead of a differing policy.
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamPrv_CheckObjectStoreTeamingListConsistencyStatusForError(pLogContext, &entry);
        if (rc == OSCLT_ERR_SUCCESS)
            rc = osCltTeamPrv_TeamedObjectStoreMainConsistencyChecks(pLogContext, bitMaskOfTeamMembers, ObjectStore);
        if (rc != OSCLT_ERR_SUCCESS) return rc;
    }
    if (checkStoreConfig) {
        const OSCMN_eConfigStateType configured[] = {OSCMN_CONFIG_STATE_CONFIGURED};
        if (!osCltTeamPrv_TeamedObjectStoreConfigStateIsOk(pLogContext, bitMaskOfTeamMembers, ObjectStore, 1, configured))
            return TEAM_FAIL(pLogContext, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    }
    // Offline and unconfigured members give the same error code; the log line of the helper tells
    // them apart and names the member.
    if (checkStoreOnline && !osCltTeamPrv_TeamedObjectStoreIsOnline(pLogContext, bitMaskOfTeamMembers, ObjectStore))
        return TEAM_FAIL(pLogContext, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    return OSCLT_ERR_SUCCESS;
}
