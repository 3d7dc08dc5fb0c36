// The data side of a session: its teaming context, the open (which forms the team of the
// object's members and decides on degraded mode and read holes), the close with its call
// report, and the closing of member transports.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "data_private.hpp"
#include "skip_crew.hpp"

namespace {
constexpr const char* kSrc = "data_session.cpp";
using namespace osclt_team;

// A member's figure sizes the parent table: more than this many parents open at once is
// not believed.
constexpr std::uint64_t kMaximumParentSlots = 1024;

// Like the other worker records here it needs pTeamingDataContext, teamMemberIndex and ErrorCode
// under exactly these names, because data_member_call reaches them by name. It has no
// pClientCredentials member, so the helper's `requires` test takes the other branch and builds its
// credentials record from a null pointer; this worker ignores that record and passes
// pClientCredentialsInternal instead.
struct OpenDataSessionThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    OSCMN_sAddressPortType ServerAddressPort;
    const OSCLT_sCredentialsInternalType* pClientCredentialsInternal;
    const OSCLT_sSessionOptionsType* pSessionOptions;
    std::int32_t ErrorCode;
};

// The keys, the UUID and the credentials are inputs shared by the whole fan-out. The two output
// pointers must address the member's own array element, so that no two workers write to the same
// place.
struct TeamedModeSessionThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sKeyType* pTeamedObjectStoreKey;
    const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID;
    const OSCMN_sKeyType* pTeamedObjectKey;
    OSCMN_sObjectStoreType* pTeamMemberObjectStore;
    OSCMN_sObjectType* pTeamMemberObject;
    std::int32_t ErrorCode;
};

// pSoftwareVersion is one string shared by the members, while pServerProperties points at this
// member's element of the caller's array.
struct TeamedGetServerPropertiesThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    const OSCMN_sCredentialsType* pClientCredentials;
    const OSCMN_sStringType* pSoftwareVersion;
    OSCMN_sServerPropertiesType* pServerProperties;
    std::int32_t ErrorCode;
};

struct CloseDataSessionThreadArg {
    OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext;
    std::uint8_t teamMemberIndex;
    std::int32_t ErrorCode;
};

// The slot arrives as a reference, so passing &t lets the transport call store the new transport
// straight into the context. The status travels back through the record's ErrorCode; the thread's
// return value is null either way.
void* open_data_session_thread(void* p) {
    return data_member_call<OpenDataSessionThreadArg>(
        p, kSrc, __func__, "Failed to open transport for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType*,
           const OpenDataSessionThreadArg& a) {
            // The resolved address is dropped here. Only the initial member's is needed, to find
            // its place in the member list, and that transport is opened directly by
            // osCltTeamData_OpenDataSession.
            OSCMN_sAddressPortType resolved{};
            return osCltTrnData_OpenDataSession(&a.pTeamingDataContext->LogContext, &a.ServerAddressPort,
                                                a.pClientCredentialsInternal, a.pSessionOptions,
                                                a.pTeamingDataContext->pClientStatsContext, &t, &resolved);
        });
}

// Needs a transport already in the member's slot, so it must run after the open fan-out. The
// credentials it sends carry the hashed password taken from that very transport, which is why one
// record cannot serve several members.
void* teamed_mode_session_thread(void* p) {
    return data_member_call<TeamedModeSessionThreadArg>(
        p, kSrc, __func__, "Failed to make transport for team member %d a teamed mode session, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TeamedModeSessionThreadArg& a) {
            return osCltTrnData_TeamedModeSession(t, c, a.pTeamedObjectStoreKey, a.teamMemberIndex,
                                                  a.pTeamedObjectStoreUUID, a.pTeamedObjectKey,
                                                  a.pTeamMemberObjectStore, a.pTeamMemberObject);
        });
}

// Uses the member's own hashed password in the same way as the teamed mode worker, so the slot
// must hold an open transport.
void* teamed_get_server_properties_thread(void* p) {
    return data_member_call<TeamedGetServerPropertiesThreadArg>(
        p, kSrc, __func__, "Failed to Get Server Properties for team member %d, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType* c,
           const TeamedGetServerPropertiesThreadArg& a) {
            return osCltTrnData_GetServerProperties(t, c, a.pSoftwareVersion, a.pServerProperties);
        });
}

// Hands over the address of the slot itself rather than a copy of the pointer, so the close works
// on the context's own entry. Callers arm this worker only for slots that are not null.
void* close_data_session_thread(void* p) {
    return data_member_call<CloseDataSessionThreadArg>(
        p, kSrc, __func__, "Failed to close data session for team member %u, error %d.",
        [](OSCLTTRN_sClientTransportDataContextType*& t, const OSCMNI_sCredentialsSecureModeType*,
           const CloseDataSessionThreadArg&) { return osCltTrnData_CloseDataSession(&t); });
}

// Counts the set bits, one per member: 0b1011 gives 3.
unsigned count_members(std::uint64_t set) { return static_cast<unsigned>(__builtin_popcountll(set)); }

// Members are contained in `outer`.
bool inside(std::uint64_t set, std::uint64_t outer) { return (set & ~outer) == 0; }

// May be called repeatedly, and on a session without a hash file: the flag decides, not the
// descriptor's value.
void close_hash_file(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    if (!ctx->IsHashFileOpen) return;
    if (close(ctx->HashFileFD) != 0)
        TEAM_LOG_ERROR(&ctx->LogContext, "Failed to close pTeamingDataContext->HashFileFD, %s", std::strerror(errno));
    // Cleared even when close() failed. A second close() on the same number could hit a descriptor
    // that the process has since opened for something else.
    ctx->IsHashFileOpen = false;
    ctx->HashFileFD = -1;
}

// What one teamed open works with beside the context.
struct OpenState {
    OSCLT_sCredentialsInternalType* pCredentialsInternal;
    const OSCMN_sKeyType* pStoreKey;
    const OSCMN_sKeyType* pObjectKey;
    OSCMN_sAddressPortType resolvedServerAddress;
    // Holds either the list from the session options, with its addresses resolved, or the list in
    // the initial member's store policy. A member's position in it is its slot index.
    OSCMN_sTeamMembersType resolvedTeamMembers;
    // Why a member cannot take part although the open may still succeed. It is kept apart from the
    // transport error array, which successive fan-outs use for their own results, and is reported
    // for a member whose entry there is zero.
    std::int32_t cachedDegradedModeTransportErrors[kMembers];
    bool timeUTCWithinTolerance;
    // This and the object array are indexed by team member and borrowed from the function that
    // opens the session. They start zeroed, so an entry is meaningful only for a member that
    // answered the teamed mode call.
    OSCMN_sObjectStoreType* ObjectStore;  // 64
    OSCMN_sObjectType* Object;            // 64
};

// The merged server properties of the members in the set (step 18 of the open).
std::int32_t get_teamed_server_properties(OSCLTTEAM_sClientTeamingDataContextType* ctx, OpenState& st,
                                          std::uint64_t set, OSCMN_sServerPropertiesType* pMerged) {
    // Asks the members in parallel, then checks the replies against each other before merging
    // them: first the serial numbers, then the clocks. One failed member or check fails the whole
    // step, and pMerged is not filled.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    std::unique_ptr<FanOut<TeamedGetServerPropertiesThreadArg>> fan(new (std::nothrow)
                                                                         FanOut<TeamedGetServerPropertiesThreadArg>());
    // The nothrow form turns lack of memory into a null pointer and so into a status, instead of
    // an exception passing through the open.
    std::unique_ptr<OSCMN_sServerPropertiesType[]> props(new (std::nothrow) OSCMN_sServerPropertiesType[kMembers]);
    if (!fan || !props) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
    std::memset(props.get(), 0, sizeof(OSCMN_sServerPropertiesType) * kMembers);
    OSCMN_sStringType version{};
    static constexpr char kVersion[] = "RHEL_x64_1912.40-3.1.0-479_4.1.3";
    // The literal has 32 characters and sizeof counts 33 with the terminator, so 32 are copied and
    // StringSize is 32. The structure was zeroed first.
    std::memcpy(version.String, kVersion, sizeof kVersion - 1);
    version.StringSize = sizeof kVersion - 1;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(set, i)) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingDataContext = ctx;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
        arg.pClientCredentials = &st.pCredentialsInternal->ClientCredentials;
        // The records point at locals of this function (version and props), so the fan-out must be
        // finished with them before the function returns.
        arg.pSoftwareVersion = &version;
        arg.pServerProperties = &props[i];
    }
    std::int32_t rc = fan->run(log, teamed_get_server_properties_thread, ctx->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    rc = osCltTeamPrv_CheckTeamSerialNumbersAreUnique(log, set, props.get());
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // Besides a status this yields a flag, which the open later hands to its caller as
    // TeamMemberUTCInconsistency. A spread noted only in the flag therefore does not stop the
    // open.
    rc = osCltTeamPrv_ValidateTeamMemberUTCTimeStamps(log, set, props.get(),
                                                      ctx->pSessionOptions->TeamMemberUTCSpreadThresholdSeconds,
                                                      &st.timeUTCWithinTolerance);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // The choice depends on the set alone, so the same members give the same preferred one. With
    // no member to choose there is nothing to merge, and that is treated as an internal error.
    const std::uint8_t preferred = lowest_member(set);
    if (preferred == kNoMember) {
        TEAM_LOG_ERROR(log, "Unexpectedly did not decide on preferredTeamMemberIndex.");
        return TEAM_FAIL(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    std::memset(pMerged, 0, sizeof *pMerged);
    rc = osCltTeamPrv_MergeServerProperties(log, preferred, set, props.get(), pMerged);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    return OSCLT_ERR_SUCCESS;
}

// Steps 8 to 21 of the open: the team of the object's members.
std::int32_t form_data_team(OSCLTTEAM_sClientTeamingDataContextType* ctx, OpenState& st) {
    // Works from the single transport in slot 0 outwards: learn the member list, move the initial
    // member to its true index, open the others, compare what each says about store and object,
    // then keep just the usable members. Failures simply return; the caller closes the transports
    // and frees the context, so nothing is undone here.
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    const OSCLT_sSessionOptionsType* options = ctx->pSessionOptions;
    const OSCMN_sCredentialsType* credentials = &st.pCredentialsInternal->ClientCredentials;
    OSCMN_sServerCapabilitiesType capabilities{};
    // Tested before the first teamed mode request, so a server without teaming is refused with a
    // clear status.
    std::int32_t rc = osCltTrnData_GetCachedServerCapabilities(slot(ctx, 0), &capabilities);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    if (!capabilities.SupportTeaming) return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);

    // The initial member first, with an all-zero store UUID.
    {
        // The store's real UUID is not known yet: it comes back in this reply, and is then sent to
        // the other members so that they are matched against the same teamed store. Index 0 is
        // provisional until the member list has been searched.
        OSCMNI_sCredentialsSecureModeType initial;
        member_credentials(credentials, slot(ctx, 0), &initial);
        const OSCMN_sTeamingUUIDType zero{};
        rc = osCltTrnData_TeamedModeSession(slot(ctx, 0), &initial, st.pStoreKey, 0, &zero, st.pObjectKey,
                                            &st.ObjectStore[0], &st.Object[0]);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to make initial transport a teamed mode session, error %d", rc);
            // This call does not go through a fan-out, so its status is noted by hand for the
            // member report.
            st.cachedDegradedModeTransportErrors[0] = rc;
            return TEAM_FAIL(log, rc);
        }
    }

    // An empty list in the session options means the list in the initial member's store policy
    // applies. A list given by the caller takes precedence and has to be resolved first, so that
    // it can be compared with the resolved address of the initial server.
    if (osCltRelOps_IsBlankTeamMembers(&options->TeamMembers)) {
        st.resolvedTeamMembers = st.ObjectStore[0].TeamingPolicy.TeamMembers;
    } else {
        rc = osCltTeamPrv_ResolveTeamMembers(log, &options->TeamMembers, &st.resolvedTeamMembers,
                                             &st.resolvedServerAddress.Address);
        if (rc != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log,
                           "Error encountered whilst attempting to resolve addresses in the passed-in Session Options "
                           "TeamMembers array - Error %d (%s)",
                           rc, osClt_ErrorNumToString(rc));
            // The bad address came from the caller's options, so the status is changed to one that
            // points there and not at the server address of the call.
            if (rc == OSCLT_ERR_INVALID_ADDRESS) rc = OSCLT_CLTERR_INVALID_SESSION_OPTIONS;
            return TEAM_FAIL(log, rc);
        }
    }
    const OSCMN_sTeamMemberType* members = st.resolvedTeamMembers.TeamMemberArray;

    // The initial server must be part of the team it describes. Without a match its slot index
    // would be unknown, and the open is refused.
    std::uint8_t found = 0;
    if (!osCltTeamPrv_FindServerInTeamMemberArray(log, &st.resolvedServerAddress.Address,
                                                  st.resolvedServerAddress.PortNumber, false, members, &found)) {
        TEAM_LOG_ERROR(log, "Failed to find initial team member (or duplicated initial team member) in Team member Array");
        return TEAM_FAIL(log, OSCLT_ERR_INVALID_TEAMING_POLICY);
    }
    // Moves the initial member from its provisional index to its real one. With found = 3 the
    // transport, store and object go to entry 3 and slot 0 becomes null, so that member 0 can get
    // its own transport below. Leaving the pointer in both slots would have one transport closed
    // twice.
    if (found != ctx->InitialTeamMemberIndex) {
        slot(ctx, found) = slot(ctx, ctx->InitialTeamMemberIndex);
        slot(ctx, ctx->InitialTeamMemberIndex) = nullptr;
        st.ObjectStore[found] = st.ObjectStore[ctx->InitialTeamMemberIndex];
        st.Object[found] = st.Object[ctx->InitialTeamMemberIndex];
        ctx->InitialTeamMemberIndex = found;
    }
    const std::uint8_t initial = ctx->InitialTeamMemberIndex;

    // Every configured member: an offline appliance is tolerated here, decided on below.
    std::uint64_t configured = 0;
    // Slots and masks share one numbering: array entry i is bit i, so configured entries 0, 1 and
    // 3 give 0b1011.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (members[i].IsConfigured) configured |= std::uint64_t{1} << i;
    // Provisional. It lets a failed open report the configured members; on success it is replaced
    // by the mask of members that the object was created on.
    ctx->CreationTeamMemberBitMask = configured;
    {
        std::unique_ptr<FanOut<OpenDataSessionThreadArg>> fan(new (std::nothrow) FanOut<OpenDataSessionThreadArg>());
        if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        // The initial member is already connected, and opening it again would overwrite its slot.
        // With configured = 0b1111 and initial = 2, others is 0b1011.
        const std::uint64_t others = configured & ~(std::uint64_t{1} << initial);
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(others, i)) continue;
            auto& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.ServerAddressPort.Address = members[i].ServerAddress;
            arg.ServerAddressPort.PortNumber = members[i].ServerDataPort;
            arg.pClientCredentialsInternal = st.pCredentialsInternal;
            arg.pSessionOptions = options;
        }
        rc = fan->run(log, open_data_session_thread, ctx->pSpawnerJoinerTransportErrors);
        if (rc == OSCLT_ERR_SERVER_OFFLINE) {
            // Only an offline appliance may be missing; any other failure of a member fails
            // the open even where it ranks with -1404.
            for (std::uint32_t i = 0; i < kMembers; ++i) {
                // The fan-out returns one status for the whole team, so the individual entries
                // have to be searched before the offline result may be forgiven.
                const std::int32_t status = ctx->pSpawnerJoinerTransportErrors[i];
                if (!in_set(others, i) || status == OSCLT_ERR_SUCCESS || status == OSCLT_ERR_SERVER_OFFLINE) continue;
                return TEAM_FAIL(log, status);
            }
            for (std::uint32_t i = 0; i < kMembers; ++i) {
                if (!in_set(others, i) || ctx->pSpawnerJoinerTransportErrors[i] != OSCLT_ERR_SERVER_OFFLINE) continue;
                TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Member %u : %s is offline.", i, members[i].ServerAddress.String);
                // Kept here because the next fan-out is given the same error array. The reason
                // would otherwise be lost before the member report is written.
                st.cachedDegradedModeTransportErrors[i] = OSCLT_ERR_SERVER_OFFLINE;
            }
            rc = OSCLT_ERR_SUCCESS;
        }
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    // Built from the slots and not from the configured list, so a member whose open left no
    // transport drops out of the steps that follow.
    const std::uint64_t bitMaskOfTeamMembers = members_with_transport(ctx);
    {
        std::unique_ptr<FanOut<TeamedModeSessionThreadArg>> fan(new (std::nothrow) FanOut<TeamedModeSessionThreadArg>());
        if (!fan) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        // Taken after the initial member has been moved, hence indexed by its final position.
        const OSCMN_sTeamingUUIDType* uuid = &st.ObjectStore[initial].ObjectStoreTeaming.TeamedObjectStoreUUID;
        for (std::uint32_t i = 0; i < kMembers; ++i) {
            if (!in_set(bitMaskOfTeamMembers, i) || i == initial) continue;
            auto& arg = fan->arm(i);
            arg.pTeamingDataContext = ctx;
            arg.teamMemberIndex = static_cast<std::uint8_t>(i);
            arg.pClientCredentials = credentials;
            arg.pTeamedObjectStoreKey = st.pStoreKey;
            arg.pTeamedObjectStoreUUID = uuid;
            arg.pTeamedObjectKey = st.pObjectKey;
            arg.pTeamMemberObjectStore = &st.ObjectStore[i];
            arg.pTeamMemberObject = &st.Object[i];
        }
        rc = fan->run(log, teamed_mode_session_thread, ctx->pSpawnerJoinerTransportErrors);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    // Three separate views: stores in service, members that know the object, and members whose
    // copy is in service. onlineObject looks at the object's state alone, so a copy can count
    // there while its store is offline; that is why the sets are intersected later.
    std::uint64_t onlineStores = 0, teamObject = 0, onlineObject = 0;
    // Ends as the highest member with both store and object online: if members 1 and 3 qualify it
    // is 3. The starting 0 says nothing by itself; the intersection test below returns before the
    // index is used if no member qualified.
    std::uint32_t validObjectIndex = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i)) continue;
        const std::uint64_t bit = std::uint64_t{1} << i;
        const OSCMN_sObjectStoreType& s = st.ObjectStore[i];
        const OSCMN_sObjectType& o = st.Object[i];
        std::int32_t& cached = st.cachedDegradedModeTransportErrors[i];
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Member store (%u, %s) config : %u, online : %u.", i,
                    members[i].ServerAddress.String, static_cast<unsigned>(s.ConfigState),
                    static_cast<unsigned>(s.Status.IsOnline));
        // Stops the open even where degraded operation is allowed, unlike a store that is
        // configured but offline, which only loses its bit.
        if (s.ConfigState == OSCMN_CONFIG_STATE_UNCONFIGURED) {
            TEAM_LOG_ERROR(log, "Member store : %d is in un-configured state.", static_cast<int>(i));
            return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
        }
        // A store problem is recorded first, and the object branches write their reason only while
        // the entry is still success. A member with both store and object down is therefore
        // reported with the store's status, the underlying cause.
        const bool storeOnline = s.ConfigState == OSCMN_CONFIG_STATE_CONFIGURED && s.Status.IsOnline;
        if (storeOnline)
            onlineStores |= bit;
        else
            cached = OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL;
        bool objectOnline = false;
        // An object left unconfigured in the reply counts as not present on this member, which may
        // be normal: whether it should have been there is settled against the object's creation
        // mask further down.
        if (o.ConfigState != OSCMN_CONFIG_STATE_UNCONFIGURED) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "Member object (%u) config : %u.", i,
                        static_cast<unsigned>(o.ConfigState));
            teamObject |= bit;
            if (o.ConfigState == OSCMN_CONFIG_STATE_CONFIGURED) {
                onlineObject |= bit;
                objectOnline = true;
            } else if (cached == OSCLT_ERR_SUCCESS) {
                cached = OSCLT_ERR_OBJECT_NOT_OPERATIONAL;
            }
        } else if (cached == OSCLT_ERR_SUCCESS) {
            cached = OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
        }
        if (storeOnline && objectOnline) validObjectIndex = i;
    }
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfTeamMembers : %16lx.", static_cast<unsigned long>(bitMaskOfTeamMembers));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfOnlineStores : %16lx.", static_cast<unsigned long>(onlineStores));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfTeamObject : %16lx.", static_cast<unsigned long>(teamObject));
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfOnlineObject : %16lx.", static_cast<unsigned long>(onlineObject));

    // From here the tests go from the broadest cause to the narrowest, so that the status names
    // the first thing that is wrong: no store, no object, no working object, and last no member
    // with both.
    if (onlineStores == 0) {
        TEAM_LOG_ERROR(log, "None of the team member is operational");
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    }
    if (teamObject == 0) {
        TEAM_LOG_ERROR(log, "Cound not find teamed object : %s in any teamed store : %s.", st.pObjectKey->String,
                       st.pStoreKey->String);
        return TEAM_FAIL(log, OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    }
    if (onlineObject == 0) {
        TEAM_LOG_ERROR(log, "Object : %s is not operational in any teamed store : %s.", st.pObjectKey->String,
                       st.pStoreKey->String);
        return TEAM_FAIL(log, OSCLT_ERR_OBJECT_NOT_OPERATIONAL);
    }
    // Both sets can be non-empty and still share no member. If the store is online only on member
    // 0 (0b01) and the object only on member 1 (0b10), the intersection is 0 and no member could
    // serve data.
    if ((onlineStores & onlineObject) == 0) {
        TEAM_LOG_ERROR(log, "Object : %s is not operational in any online teamed store : %s.", st.pObjectKey->String,
                       st.pStoreKey->String);
        return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
    }

    // Covers every connected member, including those whose store is offline, whereas the object
    // check below is limited to the members that returned the object.
    rc = osCltTeamPrv_TeamedObjectStoreConsistencyChecks(log, bitMaskOfTeamMembers, st.ObjectStore, true, false, false,
                                                         false);
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "Found teaming inconsistency across teamed object store");
        return TEAM_FAIL(log, rc);
    }
    {
        // The check takes pointers, so each index gets one, including members without the object;
        // teamObject tells it which of them to look at.
        const OSCMN_sObjectType* pointers[kMembers]{};
        for (std::uint32_t i = 0; i < kMembers; ++i) pointers[i] = &st.Object[i];
        OSCLT_sObjectTeamingListConsistencyStatusType status{};
        rc = osCltTeamPrv_CalcObjectTeamingListConsistencyStatus(log, teamObject, false, pointers, &status);
        if (rc == OSCLT_ERR_SUCCESS) rc = osCltTeamPrv_CheckObjectTeamingListConsistencyStatusForError(log, &status, false);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    }

    const OSCMN_sObjectType& valid = st.Object[validObjectIndex];
    // The members on which the object was created, as told by one working copy. It is the
    // reference for the rest of the open, because a team may have more members than the object
    // uses.
    const std::uint64_t C = valid.ObjectTeaming.CreationTeamMemberBitMask;
    // Among the connected members, exactly those in C must return the object. With connected
    // 0b0111 and C 0b1110 the answer has to be 0b0110; 0b0100 means that member 1 lost its copy,
    // 0b0111 that member 0 has one it should not have. Degraded mode does not excuse this.
    if (teamObject != (bitMaskOfTeamMembers & C)) {
        TEAM_LOG_ERROR(log, "Some online stores where the object was created didn't return object : %s.",
                       st.pObjectKey->String);
        TEAM_LOG_ERROR(log, "bitMaskOfTeamMembers : %lx, Object CreationTeamMemberBitMask : %lx, Received : %lx.",
                       static_cast<unsigned long>(bitMaskOfTeamMembers), static_cast<unsigned long>(C),
                       static_cast<unsigned long>(teamObject));
        return TEAM_FAIL(log, OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    }
    // For a connected member outside C, a missing object is expected. Its status is changed so
    // that the report tells this apart from a lost copy.
    for (std::uint32_t i = 0; i < kMembers; ++i)
        if (in_set(bitMaskOfTeamMembers, i) && !in_set(C, i) &&
            st.cachedDegradedModeTransportErrors[i] == OSCLT_ERR_OBJECT_KEY_NOT_FOUND)
            st.cachedDegradedModeTransportErrors[i] = OSCLT_CLTERR_TEAMED_OBJECT_NOT_CREATED_ON_TEAM_MEMBER;

    {
        std::unique_ptr<OSCMN_sServerPropertiesType> merged(new (std::nothrow) OSCMN_sServerPropertiesType);
        if (!merged) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        // Also brings in the serial number and clock checks, so it is called in strict mode too,
        // although the merged properties are read only for degraded operation. The failure has
        // been logged inside, hence the plain return.
        rc = get_teamed_server_properties(ctx, st, bitMaskOfTeamMembers, merged.get());
        if (rc != OSCLT_ERR_SUCCESS) return rc;

        // Degraded operation needs the consent of the merged server capabilities and of the
        // store's policy, and is tested even when every member is up. Without the option, each
        // member in C must be connected, have its store online and have its object online, tested
        // in that order to give the most fitting status.
        if (options->AllowDegradedOperation) {
            const bool server = merged->ServerCapabilities.SupportTeamingDegradedOperation;
            const bool store = st.ObjectStore[initial].TeamingPolicy.TeamCapabilities.AllowDegradedOperation;
            if (!server || !store) {
                TEAM_LOG_ERROR(log,
                               "AllowDegradedOperation option set. Server capabilities : %s or Store capabilities : %s "
                               "not set.",
                               yes_no(server), yes_no(store));
                return TEAM_FAIL(log, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            }
        } else if (!inside(C, bitMaskOfTeamMembers)) {
            TEAM_LOG_ERROR(log, "Some member servers hosting this object are not online : %lx.",
                           static_cast<unsigned long>(C));
            return TEAM_FAIL(log, OSCLT_ERR_SERVER_OFFLINE);
        } else if (!inside(C, onlineStores)) {
            TEAM_LOG_ERROR(log, "Some member stores hosting this object are not operational : %lx.",
                           static_cast<unsigned long>(C));
            return TEAM_FAIL(log, OSCLT_ERR_OBJECTSTORE_NOT_OPERATIONAL);
        } else if (onlineObject != C) {
            TEAM_LOG_ERROR(log, "Teamed Object not Online : %lx.", static_cast<unsigned long>(C));
            return TEAM_FAIL(log, OSCLT_ERR_OBJECT_NOT_OPERATIONAL);
        }
    }

    // The members that can really serve data. In strict mode the tests above have already forced O
    // to equal C, so the branch below is entered only with degraded operation allowed.
    const std::uint64_t O = onlineStores & onlineObject;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "bitMaskOfOnlineObject : %16lx.", static_cast<unsigned long>(O));
    if (O != C) {
        const unsigned inTeam = count_members(C);
        const unsigned online = count_members(O);
        const std::uint64_t duplication = valid.ObjectTeaming.DataSegmentDuplication;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                    "Some teamed objects are offline for object : %s in store : %s. Data session in degraded mode.",
                    st.pObjectKey->String, st.pStoreKey->String);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                    "CreationTeamMemberBitMask : %lx bitMaskOfOnlineObject : %lx. Original Members : %u, Online "
                    "Members : %u, DataSegmentDuplication : %lx",
                    static_cast<unsigned long>(C), static_cast<unsigned long>(O), inTeam, online,
                    static_cast<unsigned long>(duplication));
        ctx->DegradedMode = true;
        // As many members as there are extra copies may be away before data can become unreadable.
        // With 4 members and a duplication of 1, the limit is 3: three online pass, two online may
        // leave holes, and the session then goes on only if the caller accepts read holes.
        if (std::uint64_t{online} < std::uint64_t{inTeam} - duplication) {
            TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO,
                        "Not enough redundancy to support reads, read hole may be returned. AllowReadHoles : %u.",
                        static_cast<unsigned>(options->AllowReadHoles));
            if (!options->AllowReadHoles) return TEAM_FAIL(log, OSCLT_CLTERR_INSUFFICIENT_REDUNDANCY);
        }
    }

    {
        OSCMN_sServerCapabilitiesType initialCapabilities{};
        rc = osCltTrnData_GetCachedServerCapabilities(slot(ctx, initial), &initialCapabilities);
        if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
        // The table size comes from a server, so it is capped before it reaches calloc: a figure
        // of 5000 gives 1024 entries. Zero allocates no table and leaves the pointer null.
        const std::uint64_t slots = std::min(initialCapabilities.MaximumOpenParentsPerCloneSession, kMaximumParentSlots);
        if (slots != 0) {
            ctx->pParentScratchPadTeamMemberBitMask = static_cast<OSCLTTEAM_sParentScratchPadTeamMemberBitMask*>(
                std::calloc(slots, sizeof(OSCLTTEAM_sParentScratchPadTeamMemberBitMask)));
            if (ctx->pParentScratchPadTeamMemberBitMask == nullptr) return TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        // Stores the capped figure, not the server's, so that the count matches the entries
        // actually allocated.
        ctx->NumParentScratchPadTeamMemberBitMasks = static_cast<std::uint32_t>(slots);
    }

    // The object's own creation mask replaces the configured list, so members of the team that do
    // not hold this object no longer count as absent.
    ctx->CreationTeamMemberBitMask = C;
    ctx->OnlineTeamMemberBitMask = O;
    // Drops the transports of members that cannot serve the object. ~O also names indices without
    // a transport, which the callee skips. The callee recomputes OnlineTeamMemberBitMask from the
    // slots that remain logged in.
    rc = osCltTeamDataPrv_CloseTransports(log, ctx, ~O);
    if (rc != OSCLT_ERR_SUCCESS) return TEAM_FAIL(log, rc);
    // The initial member may have just lost its transport. validObjectIndex had both store and
    // object online, so it lies in O and its transport was not among those closed.
    if (!in_set(O, initial)) ctx->InitialTeamMemberIndex = static_cast<std::uint8_t>(validObjectIndex);
    return OSCLT_ERR_SUCCESS;
}

// Step 24 of the open: everything made so far is undone.
std::int32_t undo_open(OSCLTTEAM_sClientTeamingDataContextType* ctx, bool mutexMade, std::int32_t rc) {
    // The mutex goes last and only if it was created. A failed transport close is merely logged,
    // so the open's own error survives, but a failed mutex destroy replaces it. The context and
    // its parent table are left for the caller to free.
    close_hash_file(ctx);
    const std::int32_t closed = osCltTeamDataPrv_CloseAllTransports(ctx);
    if (closed != OSCLT_ERR_SUCCESS)
        TEAM_LOG_ERROR(&ctx->LogContext, "osCltTeamDataPrv_CloseAllTransports returned error %d.", closed);
    if (mutexMade) {
        const std::int32_t destroyed = osCltThr_DestroyMutex(&ctx->LogContext, &ctx->ModuleEntryMutex);
        if (destroyed != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(&ctx->LogContext, "osCltThr_DestroyMutex returned error %d.", destroyed);
            rc = destroyed;
        }
    }
    return rc;
}

// The numeric indices are the values of OSCLTTEAMDATA_eAPICallType. The first Open and Close are
// the session's (0 and 1), the pair at the end of the third line are the parent's (16 and 17). It
// reads the log context and the counters, so it must run before either is released.
void write_call_report(const OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    if (!OSCLT_CHECK_WILL_LOG(log, OSCLT_LOG_LEVEL_QUIET)) return;
    const auto n = [ctx](std::uint32_t i) { return static_cast<unsigned long>(ctx->APICallCount[i]); };
    // Durations are summed in microseconds and printed in seconds: 2500000 appears as 2.500.
    const auto s = [ctx](std::uint32_t i) { return static_cast<double>(ctx->APICallDuration[i]) / 1000000.0; };
    const auto line = [log](const char* text) {
        // The function name is written out because __func__ inside a lambda would not name the
        // close. The text goes through "%s" so that it is not itself taken as a format.
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_QUIET, kSrc, "osCltTeamData_CloseDataSession", __LINE__, "%s", text);
    };
    char buf[1024];
    line("--------------------------- TEAMING API STATISTICS ------ --------------------");
    std::snprintf(buf, sizeof buf,
                  "Open %lu %.3f, Close %lu %.3f, StartODJ %lu %.3f, FinishODJ %lu %.3f, Flush %lu %.3f, GetExtReg %lu %.3f",
                  n(0), s(0), n(1), s(1), n(2), s(2), n(3), s(3), n(18), s(18), n(19), s(19));
    line(buf);
    std::snprintf(buf, sizeof buf, "SkWB %lu %.3f, SkRB %lu %.3f, SkWS %lu %.3f, SkRS %lu %.3f, SkCln %lu %.3f, SkRdPrnt %lu %.3f",
                  n(4), s(4), n(5), s(5), n(6), s(6), n(7), s(7), n(8), s(8), n(25), s(25));
    line(buf);
    std::snprintf(buf, sizeof buf,
                  "Write %lu %.3f, Read %lu %.3f, Match %lu %.3f, Store %lu %.3f, GetMan %lu %.3f, GetChk %lu %.3f, "
                  "Clone %lu %.3f, RdPrntBytes %lu %.3f, Open %lu %.3f, Close %lu %.3f",
                  n(9), s(9), n(10), s(10), n(11), s(11), n(12), s(12), n(13), s(13), n(14), s(14), n(15), s(15),
                  n(26), s(26), n(16), s(16), n(17), s(17));
    line(buf);
    std::snprintf(buf, sizeof buf, "SPWrite %lu %.3f, SPRead %lu %.3f, SPStat %lu %.3f, SPSync %lu %.3f, SPTruncate %lu %.3f",
                  n(20), s(20), n(21), s(21), n(22), s(22), n(23), s(23), n(24), s(24));
    line(buf);
}

// Buffers never allocated are null from the zeroed context, and free() ignores null, so no record
// of what was used is needed. Pointers are reset so that a repeated call does no harm.
void free_session_buffers(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        std::free(ctx->TransportManifestBuffers[i].pBufferLocation);
        ctx->TransportManifestBuffers[i].pBufferLocation = nullptr;
        std::free(ctx->TransportChunkDataBuffer[i].pBufferLocation);
        ctx->TransportChunkDataBuffer[i].pBufferLocation = nullptr;
    }
    for (auto& flags : ctx->pUnmatchedChunkFlagArray) {
        std::free(flags);
        flags = nullptr;
    }
    std::free(ctx->pParentScratchPadTeamMemberBitMask);
    ctx->pParentScratchPadTeamMemberBitMask = nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Member transports
// ---------------------------------------------------------------------------
std::uint64_t osCltTeamDataPrv_MakeBitMaskOfConnectedTeamMembers(
    const OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext) {
    std::uint64_t set = 0;
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        const OSCLTTRN_sClientTransportDataContextType* t = pTeamingDataContext->pClientTransportDataContexts[i];
        // Stricter than members_with_transport: a slot may hold a transport whose login did not
        // finish. Such a member still needs closing but must not count as connected.
        if (t != nullptr && t->State == LOGIN_AND_GET_COMPLETE) set |= std::uint64_t{1} << i;
    }
    return set;
}

// Empty slots are skipped, so the mask may name more members than are connected, and the call can
// be repeated. Both the end of a successful open and the undo of a failed one rely on this.
std::int32_t osCltTeamDataPrv_CloseTransports(const OSCLTTBL_sLogContextType* pLogContext,
                                              OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext,
                                              std::uint64_t bitMaskOfTeamMembers) {
    std::unique_ptr<FanOut<CloseDataSessionThreadArg>> fan(new (std::nothrow) FanOut<CloseDataSessionThreadArg>());
    if (!fan) return TEAM_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
    for (std::uint32_t i = 0; i < kMembers; ++i) {
        if (!in_set(bitMaskOfTeamMembers, i) || slot(pTeamingDataContext, i) == nullptr) continue;
        auto& arg = fan->arm(i);
        arg.pTeamingDataContext = pTeamingDataContext;
        arg.teamMemberIndex = static_cast<std::uint8_t>(i);
    }
    const std::int32_t rc = fan->run(&pTeamingDataContext->LogContext, close_data_session_thread,
                                     pTeamingDataContext->pSpawnerJoinerTransportErrors);
    if (rc != OSCLT_ERR_SUCCESS) TEAM_LOG_ERROR(pLogContext, "SpawnerJoiner failed for Close Data Session, error %d.", rc);
    // Recomputed even after a failure, so the mask follows the state of the slots and not the list
    // of members that were asked to close.
    pTeamingDataContext->OnlineTeamMemberBitMask = osCltTeamDataPrv_MakeBitMaskOfConnectedTeamMembers(pTeamingDataContext);
    return rc;
}

// The full mask includes transports that never finished logging in, which a mask of connected
// members would leave behind.
std::int32_t osCltTeamDataPrv_CloseAllTransports(OSCLTTEAM_sClientTeamingDataContextType* pTeamingDataContext) {
    const std::int32_t rc =
        osCltTeamDataPrv_CloseTransports(&pTeamingDataContext->LogContext, pTeamingDataContext, ~std::uint64_t{0});
    if (rc != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(&pTeamingDataContext->LogContext, "osCltTeamDataPrv_CloseTransports failed, error %d.", rc);
        TEAM_LOG_FAIL(&pTeamingDataContext->LogContext, rc);
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Open and close
// ---------------------------------------------------------------------------
std::int32_t osCltTeamData_OpenDataSession(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sAddressPortType* pServerAddress,
                                           OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                           const OSCMN_sKeyType* pTeamedObjectStoreKey,
                                           const OSCMN_sKeyType* pTeamedObjectKey, bool teamingMode,
                                           const OSCLT_sSessionOptionsType* pSessionOptions,
                                           OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                           std::int32_t* pTransportErrors,
                                           OSCLT_sTeamMemberConnectionStatusType* pTeamMemberConnectionStatus,
                                           OSCLTTEAM_sClientTeamingDataContextType** ppTeamingDataContext) {
    // Tested apart from the other arguments because their failure is logged through this context.
    if (pLogContext == nullptr) return TEAM_FAIL(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    // The session handle's member statuses are written below: a null one is refused.
    if (pServerAddress == nullptr || pClientCredentialsInternal == nullptr || pTeamedObjectStoreKey == nullptr ||
        pTeamedObjectKey == nullptr || pSessionOptions == nullptr || pClientStatsContext == nullptr ||
        pTransportErrors == nullptr || pTeamMemberConnectionStatus == nullptr || ppTeamingDataContext == nullptr)
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    *ppTeamingDataContext = nullptr;
    // std::string and make_unique may throw. The handler turns that into a status, so that no
    // exception reaches the caller of this interface.
    try {
        // The zero fill matters: null slots, null buffers and zero counters are what the undo and
        // the close take as unused.
        auto* ctx = static_cast<OSCLTTEAM_sClientTeamingDataContextType*>(
            std::calloc(1, sizeof(OSCLTTEAM_sClientTeamingDataContextType)));
        if (ctx == nullptr) {
            TEAM_LOG_ERROR(pLogContext, "Unable to allocate memory for data teaming context.");
            return TEAM_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE);
        }
        std::memset(pTeamMemberConnectionStatus, 0, sizeof *pTeamMemberConnectionStatus);
        // Zero is a valid descriptor, so the zeroed field needs a value that cannot be an open
        // file.
        ctx->HashFileFD = -1;
        // Held by pointer so that it can be ended at a chosen moment: its destructor writes the
        // elapsed time into ctx, and so has to run before ctx is freed on the ways out below.
        auto metrics = std::make_unique<DataCallMetrics>(ctx, OSCLTTEAMDATA_API_OPEN_DATA_SESSION);
        ctx->pOriginalLogContext = pLogContext;
        if (osCltTbl_CopyTubeLogContext(&ctx->LogContext, pLogContext) != 0) {
            TEAM_LOG_ERROR(pLogContext, "Unable to copy log context.");
            metrics.reset();
            std::free(ctx);
            return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
        }
        osCltTbl_SetTubeLogSessionInfo(&ctx->LogContext, OSCLTTBL_TEAMINGDATA_MODULE, "TMD");
        // Logging now goes through the session's own copy. Once that copy has been cleaned, only
        // pLogContext may be used, as in the last line of the failure path.
        const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
        LOG_ADDRESS_PORT_TYPE_INFO(log, pServerAddress);
        LOG_CREDENTIALS_INTERNAL_TYPE_INFO(log, pClientCredentialsInternal);
        LOG_KEY_TYPE_INFO(log, pTeamedObjectStoreKey);
        LOG_KEY_TYPE_INFO(log, pTeamedObjectKey);
        TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_INFO, "teamingMode : %s", yes_no(teamingMode));
        LOG_SESSION_OPTIONS_TYPE_INFO(log, pSessionOptions);

        // The error array, the statistics context and the session options are kept by pointer, not
        // copied. The caller must keep them alive for as long as the session: the close, for one,
        // writes to the error array again.
        ctx->pSpawnerJoinerTransportErrors = pTransportErrors;
        std::memset(pTransportErrors, 0, sizeof(std::int32_t) * kMembers);
        ctx->pClientStatsContext = pClientStatsContext;
        ctx->pSessionOptions = pSessionOptions;
        ctx->TeamingMode = teamingMode;

        std::unique_ptr<OpenState> st(new (std::nothrow) OpenState{});
        std::unique_ptr<OSCMN_sObjectStoreType[]> stores(new (std::nothrow) OSCMN_sObjectStoreType[kMembers]);
        std::unique_ptr<OSCMN_sObjectType[]> objects(new (std::nothrow) OSCMN_sObjectType[kMembers]);
        bool mutexMade = false;
        std::int32_t rc = OSCLT_ERR_SUCCESS;
        // No early return: the context is already partly set up, so the failure is carried in rc
        // past the guarded steps to the common undo at the end.
        if (!st || !stores || !objects) {
            rc = TEAM_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE);
        } else {
            std::memset(stores.get(), 0, sizeof(OSCMN_sObjectStoreType) * kMembers);
            std::memset(objects.get(), 0, sizeof(OSCMN_sObjectType) * kMembers);
            st->pCredentialsInternal = pClientCredentialsInternal;
            st->pStoreKey = pTeamedObjectStoreKey;
            st->pObjectKey = pTeamedObjectKey;
            // Starts as true so that an open that stops before the clocks are compared does not
            // report a clock problem.
            st->timeUTCWithinTolerance = true;
            st->ObjectStore = stores.get();
            st->Object = objects.get();
        }

        const OSCLT_sPathnameType& hashFile = pSessionOptions->HashCollectionFile;
        if (rc == OSCLT_ERR_SUCCESS && hashFile.StringSize != 0) {
            // The length is limited to the field's size, since StringSize comes from the caller.
            // Copying into a string also supplies the terminator that c_str() needs, even if the
            // field is full.
            const std::string name(hashFile.String, std::min<std::size_t>(hashFile.StringSize, sizeof hashFile.String));
            int fd = -1;
            if (osCltTbl_OpenHashFile(log, name.c_str(), &fd) != 0) {
                rc = TEAM_FAIL(log, OSCLT_CLTERR_INVALID_PATHNAME);
            } else {
                ctx->HashFileFD = fd;
                ctx->IsHashFileOpen = true;
            }
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            rc = osCltThr_InitMutex(log, &ctx->ModuleEntryMutex);
            // Remembered separately so that the undo destroys the mutex only if it was really
            // created.
            mutexMade = rc == OSCLT_ERR_SUCCESS;
        }
        if (rc == OSCLT_ERR_SUCCESS) {
            // A session without teaming keeps these values: one member, index 0, mask 0b1. With
            // teaming they stand in until the member list is known.
            ctx->InitialTeamMemberIndex = 0;
            ctx->CreationTeamMemberBitMask = 1;
            rc = osCltTrnData_OpenDataSession(log, pServerAddress, pClientCredentialsInternal, pSessionOptions,
                                              pClientStatsContext, &slot(ctx, 0), &st->resolvedServerAddress);
            if (rc != OSCLT_ERR_SUCCESS) {
                TEAM_LOG_ERROR(log, "Failed to open initial data transport, error %d.", rc);
                // The direct call bypasses the fan-out that is given this array, so the status is
                // put in by hand. Without teaming, it is returned only as the result.
                if (teamingMode) pTransportErrors[0] = rc;
                TEAM_LOG_FAIL(log, rc);
            } else if (teamingMode) {
                rc = form_data_team(ctx, *st);
            }
        }

        // Filled on failure as well as on success, and before the undo, because the connected mask
        // is read from slots that the undo closes. If the working state could not be allocated,
        // the caller gets the zeroed status from the start.
        if (teamingMode && st) {
            OSCLT_sTeamMemberConnectionStatusType& status = *pTeamMemberConnectionStatus;
            status.TeamMemberBitMask = ctx->CreationTeamMemberBitMask;
            status.TeamMemberConnectionBitMask = osCltTeamDataPrv_MakeBitMaskOfConnectedTeamMembers(ctx);
            // Any difference counts: members 0b111 with connections 0b101 set the flag, as a
            // successful degraded open does.
            status.BitMaskInconsistency = status.TeamMemberBitMask != status.TeamMemberConnectionBitMask;
            status.TeamMemberUTCInconsistency = !st->timeUTCWithinTolerance;
            // An error in the transport array wins; otherwise the reason noted while forming the
            // team is given, such as an offline server or store.
            for (std::uint32_t i = 0; i < kMembers; ++i)
                status.TransportErrors[i] =
                    pTransportErrors[i] != 0 ? pTransportErrors[i] : st->cachedDegradedModeTransportErrors[i];
            LOG_TEAM_MEMBER_CONNECTION_STATUS_TYPE_DEBUG(log, &status);
        }

        if (rc == OSCLT_ERR_SUCCESS) {
            // From here on the context belongs to the caller, who gives it back through
            // osCltTeamData_CloseDataSession.
            LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
            *ppTeamingDataContext = ctx;
            metrics.reset();
            TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
            return OSCLT_ERR_SUCCESS;
        }
        // The order counts: the undo logs through the context, the metrics write into it, then its
        // log context is cleaned and the memory freed. The parent table is released separately
        // because the undo does not touch it.
        rc = undo_open(ctx, mutexMade, rc);
        metrics.reset();
        osCltTbl_CleanTubeLogContext(&ctx->LogContext);
        std::free(ctx->pParentScratchPadTeamMemberBitMask);
        std::free(ctx);
        TEAM_LOG_AT(pLogContext, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
        return rc;
    } catch (...) {
        return TEAM_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR);
    }
}

// Takes the address of the handle so that it can be set to null after the context is freed. A
// failing step does not stop the rest; the status of the last one that failed is returned.
std::int32_t osCltTeamData_CloseDataSession(OSCLTTEAM_sClientTeamingDataContextType** ppTeamingDataContext) {
    if (ppTeamingDataContext == nullptr) {
        TEAM_LOG_ERROR(nullptr, "ppTeamingDataContext is NULL.");
        return TEAM_FAIL(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    }
    OSCLTTEAM_sClientTeamingDataContextType* ctx = *ppTeamingDataContext;
    if (ctx == nullptr) {
        TEAM_LOG_ERROR(nullptr, "pTeamingDataContext is NULL.");
        *ppTeamingDataContext = nullptr;
        return TEAM_FAIL(nullptr, OSCLT_ERR_INTERNAL_ERROR);
    }
    // Lives on the stack but points into a context that is freed before this function returns, so
    // it must be stopped by hand on the way.
    DataCallMetrics metrics(ctx, OSCLTTEAMDATA_API_CLOSE_DATA_SESSION);
    const OSCLTTBL_sLogContextType* log = &ctx->LogContext;
    TEAM_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Entering %s.", __func__);
    LOG_DATA_TEAMING_CONTEXT_TYPE_EXTENDED_DEBUG(log, ctx);
    close_hash_file(ctx);
    // Statuses from earlier operations would otherwise be mistaken for results of the close in the
    // caller's array.
    clear_transport_errors(ctx);

    std::int32_t rc = OSCLT_ERR_SUCCESS;
    const std::int32_t locked = lock_module(ctx);
    if (locked != OSCLT_ERR_SUCCESS) {
        // Without the lock the transports and buffers are still released, so that a
        // failed close does not leave the members' sessions open.
        TEAM_LOG_FAIL(log, locked);
        rc = locked;
    }
    // Its workers use the transports closed here.
    osclt_team::end_session_skip_crew(ctx);
    const std::int32_t closed = osCltTeamDataPrv_CloseAllTransports(ctx);
    if (closed != OSCLT_ERR_SUCCESS) {
        TEAM_LOG_ERROR(log, "osCltTeamDataPrv_CloseAllTransports returned error %d.", closed);
        rc = closed;
    }
    // Ended after the member transports. Sessions that made no bid context skip this step, and a
    // failure here replaces an earlier status.
    if (ctx->pClientBidContext != nullptr) {
        const std::int32_t ended = osCltBid_EndBidSession(&ctx->pClientBidContext);
        if (ended != OSCLT_ERR_SUCCESS) {
            TEAM_LOG_ERROR(log, "Failed to End Bid Session, error %d.", ended);
            rc = ended;
        }
    }
    free_session_buffers(ctx);
    // Stopped here so that the close's own time is included in the report that follows. Afterwards
    // the object no longer refers to the context, and its destructor does nothing.
    metrics.stop();
    write_call_report(ctx);
    osCltTbl_CleanTubeLogContext(&ctx->LogContext);
    // The session's copy has just been cleaned, so the remaining messages use the original
    // context, which must therefore still exist when the session is closed.
    TEAM_LOG_AT(ctx->pOriginalLogContext, OSCLT_LOG_LEVEL_DEBUG, "Leaving %s.", __func__);
    // Unlocking is right only for a lock that was taken. The mutex is released before it is
    // destroyed, and both come before the free because it is part of the context's memory.
    if (locked == OSCLT_ERR_SUCCESS) {
        std::int32_t r = osCltThr_UnlockMutex(ctx->pOriginalLogContext, &ctx->ModuleEntryMutex);
        if (r != OSCLT_ERR_SUCCESS) rc = r;
        r = osCltThr_DestroyMutex(ctx->pOriginalLogContext, &ctx->ModuleEntryMutex);
        if (r != OSCLT_ERR_SUCCESS) rc = r;
    }
    std::free(ctx);
    *ppTeamingDataContext = nullptr;
    return rc;
}
