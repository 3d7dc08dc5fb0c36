// What this library supports, and what a session can use once the server's, a store's
// and its write policy's capabilities are merged in.
#include <algorithm>
#include <cstring>

#include "vederivi/osclt_services.h"

namespace {

// The capability flags outside the six mode sets, in record order.
#define OSCLT_PLAIN_CAPABILITY_FLAGS(X)                                                                            \
    X(SupportUserDataSizeQuotas) X(SupportDedupedDataSizeOnDiskQuotas) X(SupportPerStoreEncryptedStorage)          \
    X(SupportClientPermissions) X(SupportDedupeStoreSelection) X(SupportObjectCopy)                                \
    X(SupportObjectCopyDestinationCredentials) X(SupportJobReference) X(SupportClientCredentialsProductVersion)     \
    X(SupportClientCredentialsPassword) X(SupportSecureSessionMode) X(SupportListIncreasingOrder)                  \
    X(SupportKeyTaglistExtendedCharSet) X(SupportNegativeTaglistFilter) X(SupportModifyServerProperties)           \
    X(SupportClientPermissionsManagement) X(SupportListCounts) X(SupportSecureErase) X(SupportScratchPad)          \
    X(SupportScratchPadOpenParent) X(SupportScratchPadRedundancy) X(SupportTeaming) X(SupportTeamingObjectCopy)    \
    X(SupportTeamingAddTeamMembers) X(SupportTeamingRemoveTeamMembers) X(SupportTeamingDegradedOperation)          \
    X(SupportTeamingRedundancy) X(SupportWIPCopy) X(SupportVerifyExtent) X(SupportObjectStoreServerManagement)     \
    X(SupportFastRandomReadParentExtents) X(SupportFastCloneExtent)

// Three storage modes, each with a plain and a teaming record, and every record holds the nine
// flags listed below. The merge and each_mode_set expand this list, so a set added here is picked
// up by both. osClt_GetClientProperties assigns the sets by name and needs its own line for a new
// one.
#define OSCLT_MODE_SETS(X)                                                                                     \
    X(SupportDataSessionModesForStorageModeVariableBlock) X(SupportDataSessionModesForStorageModeFixedBlock)   \
    X(SupportDataSessionModesForStorageModeNoDedupe) X(SupportTeamingDataSessionModesForStorageModeVariableBlock) \
    X(SupportTeamingDataSessionModesForStorageModeFixedBlock) X(SupportTeamingDataSessionModesForStorageModeNoDedupe)

// both() expands this list, so a flag absent from it would stay false in every merged record,
// whatever the two sides say.
#define OSCLT_MODE_FLAGS(X)                                                                                 \
    X(SupportLowBWWrite) X(SupportHighBWWrite) X(SupportLowBWRead) X(SupportHighBWRead) X(SupportRawWrite)  \
    X(SupportRawRead) X(SupportCloneExtent) X(SupportLowBWReadParentExtent) X(SupportHighBWReadParentExtent)

// Each list entry becomes "+1", so "0 LIST(...)" turns into 0 +1 +1 and so on, a constant the
// compiler can add up.
#define OSCLT_COUNT_ONE(f) +1
// Guards the lists against a dropped or doubled entry: 32 plain flags plus 9 flags in each of 6
// sets is 32 + 54 = 86. A flag added to a list breaks the build until the number here is raised
// with it.
static_assert(0 OSCLT_PLAIN_CAPABILITY_FLAGS(OSCLT_COUNT_ONE) + 9 * (0 OSCLT_MODE_SETS(OSCLT_COUNT_ONE)) == 86 &&
              0 OSCLT_MODE_FLAGS(OSCLT_COUNT_ONE) == 9);
#undef OSCLT_COUNT_ONE


// The nine arguments share one type, so a swapped pair still compiles. The calls below pass 1 and
// 0 in exactly this order.
OSCMN_sDataSessionModesType modes(bool lowW, bool highW, bool lowR, bool highR, bool rawW, bool rawR, bool clone,
                                  bool lowRP, bool highRP) {
    // Positional initialisation: each value lands in the member at the same place in the struct's
    // declaration, so reordering those members would silently change what the library reports.
    return {lowW, highW, lowR, highR, rawW, rawR, clone, lowRP, highRP};
}

// Logical AND of two records, flag by flag. A mode survives when both sides have it, so neither
// side can switch on something the other lacks.
OSCMN_sDataSessionModesType both(const OSCMN_sDataSessionModesType& a, const OSCMN_sDataSessionModesType& b) {
    OSCMN_sDataSessionModesType r{};
#define OSCLT_AND_MODE(f) r.f = a.f && b.f;
    OSCLT_MODE_FLAGS(OSCLT_AND_MODE)
#undef OSCLT_AND_MODE
    return r;
}

// Hands fn a reference to each of the six sets inside c, so the callback edits the record in
// place. It serves restrictions that apply whatever the storage mode or teaming.
template <typename Fn>
void each_mode_set(OSCLT_sCombinedCapabilitiesType& c, Fn fn) {
#define OSCLT_EACH_SET(s) fn(c.s);
    OSCLT_MODE_SETS(OSCLT_EACH_SET)
#undef OSCLT_EACH_SET
}

}  // namespace

// Describes the library alone, from constants, without asking a server. The ClientCapabilities
// part is what osClt_CombineCapabilities takes as its client side. A null pointer is the one
// failure.
int osClt_GetClientProperties(OSCLT_sClientPropertiesType* pClientProperties) {
    if (pClientProperties == nullptr) return OSCLT_CLTERR_NULL_PARAMETER;
    // Clears the record first, so that a field not assigned below reads as zero and the bytes
    // behind the version text are zero too.
    std::memset(static_cast<void*>(pClientProperties), 0, sizeof *pClientProperties);
    // sizeof counts the terminating NUL, so one is taken off: a version text of five characters
    // has a sizeof of 6 and gives a StringSize of 5.
    pClientProperties->ClientSoftwareVersion.StringSize = sizeof OSCLTPRV_API_VERSION - 1;
    std::memcpy(pClientProperties->ClientSoftwareVersion.String, OSCLTPRV_API_VERSION,
                sizeof OSCLTPRV_API_VERSION - 1);
    auto& c = pClientProperties->ClientCapabilities;
// Turns on the whole plain list; the exceptions are switched off afterwards. The order matters,
// because an exception placed before this expansion would be overwritten. A flag newly added to
// the list is reported as supported unless it gets such an exception.
#define OSCLT_SET_TRUE(f) c.f = true;
    OSCLT_PLAIN_CAPABILITY_FLAGS(OSCLT_SET_TRUE)
#undef OSCLT_SET_TRUE
    c.SupportDedupeStoreSelection = false;
    // Since the merge ANDs both sides, a flag that is false here stays false in a session even
    // when the server offers it.
    c.SupportScratchPadRedundancy = false;
    // High-bandwidth writes only for plain variable-block stores; nothing without dedupe.
    c.SupportDataSessionModesForStorageModeVariableBlock = modes(1, 1, 0, 1, 1, 1, 1, 0, 1);
    // Read against the parameter order: low-bandwidth write yes, high-bandwidth write no, low read
    // no, high read yes, raw write and read yes, clone yes, low parent read no, high parent read
    // yes.
    c.SupportDataSessionModesForStorageModeFixedBlock = modes(1, 0, 0, 1, 1, 1, 1, 0, 1);
    // With all nine flags off, the merged set is empty for any server and any store.
    c.SupportDataSessionModesForStorageModeNoDedupe = modes(0, 0, 0, 0, 0, 0, 0, 0, 0);
    // Differs from the plain variable-block set in the second value alone: no high-bandwidth
    // writes when teaming.
    c.SupportTeamingDataSessionModesForStorageModeVariableBlock = modes(1, 0, 0, 1, 1, 1, 1, 0, 1);
    c.SupportTeamingDataSessionModesForStorageModeFixedBlock = modes(1, 0, 0, 1, 1, 1, 1, 0, 1);
    c.SupportTeamingDataSessionModesForStorageModeNoDedupe = modes(0, 0, 0, 0, 0, 0, 0, 0, 0);
    // The buffer limits run from 12288 (12 x 1024) up to 5242880 (5 x 1048576) for high bandwidth
    // and 20971520 (20 x 1048576) for low bandwidth. The merge can narrow these ranges but not
    // widen them.
    c.MinimumHighBandwidthDataBufferSize = 12288;
    c.MaximumHighBandwidthDataBufferSize = 5242880;
    c.MinimumLowBandwidthDataBufferSize = 12288;
    c.MaximumLowBandwidthDataBufferSize = 20971520;
    c.MinimumRawReadWriteNominalSectionSize = 5242880;
    c.MaximumRawReadWriteNominalSectionSize = 20971520;
    c.MinimumRawReadWriteOverlappingSections = 1;
    c.MaximumRawReadWriteOverlappingSections = 4;
    c.MinimumProtocolVersion = OSCLTPRV_PROTOCOL_VERSION_MIN;
    c.MaximumProtocolVersion = OSCLTPRV_PROTOCOL_VERSION_MAX;
    // The three thread values are for the client side alone; osClt_CombineCapabilities does not
    // read them.
    c.MinimumSessionThreads = OSCLTPRV_SESSION_THREADS_MIN;
    c.DefaultSessionThreads = OSCLTPRV_SESSION_THREADS_DEFAULT;
    c.MaximumSessionThreads = OSCLTPRV_SESSION_THREADS_MAX;
    // This flag is in neither list, so the expansion above does not set it and the merge does not
    // carry it over.
    c.SupportObjectCopyUsingRawReadWrite = false;
    return OSCLT_ERR_SUCCESS;
}

// Works in three steps: intersect client and server, take away what the store cannot do, then take
// away what the write policy forbids. The later steps only clear flags, so a store or policy can
// never grant what client and server did not share. The result is built in a local and copied out
// at the end, which leaves the caller's record untouched on a null argument.
int osClt_CombineCapabilities(const OSCLT_sClientCapabilitiesType* pClientCapabilities,
                              const OSCMN_sServerCapabilitiesType* pServerCapabilities,
                              const OSCMN_sObjectStoreCapabilitiesType* pObjectStoreCapabilities,
                              const OSCMN_sWritePolicyType* pObjectStoreWritePolicy,
                              OSCLT_sCombinedCapabilitiesType* pCombinedCapabilities) {
    // The store and policy pointers are left out of this check on purpose of the code below: a
    // null there skips that step and leaves the client and server result as it is.
    if (pClientCapabilities == nullptr || pServerCapabilities == nullptr || pCombinedCapabilities == nullptr)
        return OSCLT_CLTERR_NULL_PARAMETER;
    const auto& cl = *pClientCapabilities;
    const auto& sv = *pServerCapabilities;
    OSCLT_sCombinedCapabilitiesType r{};
#define OSCLT_AND_FLAG(f) r.f = cl.f && sv.f;
    OSCLT_PLAIN_CAPABILITY_FLAGS(OSCLT_AND_FLAG)
#undef OSCLT_AND_FLAG
#define OSCLT_AND_SET(s) r.s = both(cl.s, sv.s);
    OSCLT_MODE_SETS(OSCLT_AND_SET)
#undef OSCLT_AND_SET
    r.MinimumHighBandwidthDataBufferSize = std::max(cl.MinimumHighBandwidthDataBufferSize, sv.MinimumHighBandwidthDataBufferSize);
    // Ranges are intersected by taking the larger minimum and the smaller maximum: a client
    // maximum of 5242880 against a server maximum of 1048576 gives 1048576.
    r.MaximumHighBandwidthDataBufferSize = std::min(cl.MaximumHighBandwidthDataBufferSize, sv.MaximumHighBandwidthDataBufferSize);
    r.MinimumLowBandwidthDataBufferSize = std::max(cl.MinimumLowBandwidthDataBufferSize, sv.MinimumLowBandwidthDataBufferSize);
    r.MaximumLowBandwidthDataBufferSize = std::min(cl.MaximumLowBandwidthDataBufferSize, sv.MaximumLowBandwidthDataBufferSize);
    r.MinimumRawReadWriteNominalSectionSize =
        std::max(cl.MinimumRawReadWriteNominalSectionSize, sv.MinimumRawReadWriteNominalSectionSize);
    r.MaximumRawReadWriteNominalSectionSize =
        std::min(cl.MaximumRawReadWriteNominalSectionSize, sv.MaximumRawReadWriteNominalSectionSize);
    r.MinimumRawReadWriteOverlappingSections =
        std::max(cl.MinimumRawReadWriteOverlappingSections, sv.MinimumRawReadWriteOverlappingSections);
    // With 1 to 4 on the client and 2 to 8 on the server, the session gets 2 to 4.
    r.MaximumRawReadWriteOverlappingSections =
        std::min(cl.MaximumRawReadWriteOverlappingSections, sv.MaximumRawReadWriteOverlappingSections);
    // Versions are compared at 64 bits and stored in the 32-bit fields.
    r.MinimumProtocolVersion =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(cl.MinimumProtocolVersion, sv.MinimumProtocolVersion));
    // Ranges that do not meet come out with the minimum above the maximum: versions 1 to 3 against
    // 5 to 6 give 5 to 3. The function still returns success, so a caller has to compare the two
    // fields itself.
    r.MaximumProtocolVersion =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(cl.MaximumProtocolVersion, sv.MaximumProtocolVersion));

    if (const auto* st = pObjectStoreCapabilities) {
        // Value-initialised, so all nine flags are false. Assigning it wipes low, high, raw and
        // clone modes in one step.
        constexpr OSCMN_sDataSessionModesType none{};
        // A storage mode the store lacks closes both its plain and its teaming set.
        if (!st->SupportStorageModeVariableBlockDedupe) {
            r.SupportDataSessionModesForStorageModeVariableBlock = none;
            r.SupportTeamingDataSessionModesForStorageModeVariableBlock = none;
        }
        if (!st->SupportStorageModeFixedBlockDedupe) {
            r.SupportDataSessionModesForStorageModeFixedBlock = none;
            r.SupportTeamingDataSessionModesForStorageModeFixedBlock = none;
        }
        if (!st->SupportStorageModeNoDedupe) {
            r.SupportDataSessionModesForStorageModeNoDedupe = none;
            r.SupportTeamingDataSessionModesForStorageModeNoDedupe = none;
        }
        // Raw access is a property of the whole store, so both raw flags go in all six sets,
        // including those of storage modes the store does support.
        if (!st->SupportRawReadWrite)
            each_mode_set(r, [](OSCMN_sDataSessionModesType& m) { m.SupportRawWrite = m.SupportRawRead = false; });
        if (!st->SupportCloneExtent)
            each_mode_set(r, [](OSCMN_sDataSessionModesType& m) { m.SupportCloneExtent = false; });
    }
    // The policy concerns writes; the read, parent-read and clone flags stay as they are. A
    // bandwidth mode other than the two tested changes nothing.
    if (const auto* wp = pObjectStoreWritePolicy) {
        // High-only removes low-bandwidth and raw writes. With this library's own record, a
        // fixed-block set has no high-bandwidth write either, so under this policy it is left
        // without any write mode.
        if (wp->WriteBandwidthMode == OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY)
            each_mode_set(r, [](OSCMN_sDataSessionModesType& m) { m.SupportLowBWWrite = m.SupportRawWrite = false; });
        else if (wp->WriteBandwidthMode == OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY)
            each_mode_set(r, [](OSCMN_sDataSessionModesType& m) { m.SupportHighBWWrite = false; });
    }
    *pCombinedCapabilities = r;
    return OSCLT_ERR_SUCCESS;
}
