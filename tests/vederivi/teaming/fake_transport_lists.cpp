// The fake's data-job list (paged by teaming UUID as an appliance does) and the calls that
// reach only the initial member, recorded with what they were sent.
#include "fake_transport_lists.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "vederivi/osclt_errors.h"

namespace fake_team {
namespace {
// Guards the three variables below. It is a plain mutex that the same thread cannot lock twice, so
// a function that holds it must not call reach or record, which both lock it themselves.
std::mutex g_mutex;
// Borrowed, not owned: whoever installs a team has to keep it alive until it is replaced and no
// call is still using it. While this is null, list calls answer with an internal error.
Team* g_team = nullptr;
// Only calls that passed every check in reach are kept here, in the order they were appended.
std::vector<InitialMemberCall> g_calls;
// Addresses whose data-job list answers with no jobs but claims there is more. Entries stay until
// the next install_lists.
std::set<std::string> g_empty_partial;

// Built from the explicit size, so the text need not be null-terminated.
std::string text(const OSCMN_sAddressType& a) { return std::string(a.String, a.StringSize); }

// The member a call reached, once its status and credentials pass.
std::int32_t reach(OSCLTTRN_sClientTransportCmdContextType* ctx, const OSCMNI_sCredentialsSecureModeType* credentials,
                   int op, Member** out) {
    // The pointer is copied under the lock and used after it is released. A concurrent
    // install_lists therefore does not redirect a call that is already past this point.
    Team* team = nullptr;
    {
        std::lock_guard lock(g_mutex);
        team = g_team;
    }
    // Checked before the context and credentials are dereferenced below. A missing team and an
    // unknown address give the same error code.
    if (ctx == nullptr || team == nullptr || credentials == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Address and port must both lead to a member, so the right address with the wrong port is not
    // enough.
    Member* m = team->find(text(ctx->ServerAddress.Address), ctx->ServerAddress.PortNumber);
    if (m == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // This runs before the credential check, so a failure that enter returns for this op wins over
    // a wrong password and is passed on unchanged.
    const std::int32_t rc = team->enter(*m, op);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Compares length and bytes of the hashed password with the member's own hash. Hashes
    // therefore have to be sent to the member they belong to; no other credential field is looked
    // at.
    if (std::string(credentials->PasswordSecureModeHashed.String, credentials->PasswordSecureModeHashed.StringSize) !=
        m->secureHash) {
        // The mismatch is noted on the team as well as returned, so a test can still notice it
        // when the calling code handles the error.
        team->note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    *out = m;
    // The out pointer is written only on this path, so callers must test the status before they
    // use the member.
    return OSCLT_ERR_SUCCESS;
}

// Strict byte order over the whole array, first byte most significant: 01 FF sorts before 02 00.
// Equal UUIDs give false both ways, which std::sort needs and the waypoint tests in the list call
// rely on.
bool uuid_less(const OSCMN_sTeamingUUIDType& a, const OSCMN_sTeamingUUIDType& b) {
    return std::memcmp(a.UUID, b.UUID, sizeof a.UUID) < 0;
}

// Shared body of the calls that are logged rather than modelled. They all enter under
// kInitialMemberOp, so a status set for that op affects every one of them, and the text label is
// what tells them apart in the log. A refused call leaves no entry.
std::int32_t record(OSCLTTRN_sClientTransportCmdContextType* ctx, const OSCMNI_sCredentialsSecureModeType* credentials,
                    const char* op, const OSCMN_sListHandleType* handle = nullptr,
                    const OSCMNI_sCredentialsSecureModeType* destination = nullptr) {
    Member* m = nullptr;
    const std::int32_t rc = reach(ctx, credentials, kInitialMemberOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Filled with copies of what was sent. For list calls this keeps the handle as the caller
    // passed it, since one_entry overwrites its waypoint only afterwards.
    InitialMemberCall call;
    call.op = op;
    call.address = m->address;
    call.credentials = *credentials;
    // The optional parts are copied only when given; otherwise the entry keeps its default for
    // them.
    if (destination != nullptr) call.destination = *destination;
    if (handle != nullptr) call.handle = *handle;
    // Locked only now because reach has already taken and released the same mutex.
    std::lock_guard lock(g_mutex);
    g_calls.push_back(call);
    return OSCLT_ERR_SUCCESS;
}

// A list reply: one entry, the appliance's next waypoint, no more data.
template <class T>
std::int32_t one_entry(std::uint32_t size, T* array, OSCMN_sListHandleType* handle, bool* partial,
                       std::uint32_t* count) {
    // Only the first slot is cleared. With size 4 the count becomes 1 and slots 1 to 3 keep the
    // caller's contents; with size 0 the array is not touched and the count is 0.
    if (size > 0) std::memset(static_cast<void*>(array), 0, sizeof(T));
    // Set even when no entry fits, so a caller can check that the returned handle reaches it
    // whatever the array size.
    handle->WaypointId = 5;
    *partial = false;
    *count = size > 0 ? 1 : 0;
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

// Swaps the team and hands back the previous one, so a caller can restore it later. Each swap also
// empties the log and the set of partial members: read initial_member_calls before restoring, and
// call set_empty_partial_member after installing. Passing null makes later calls fail in reach.
Team* install_lists(Team* team) {
    std::lock_guard lock(g_mutex);
    Team* previous = g_team;
    g_team = team;
    g_calls.clear();
    g_empty_partial.clear();
    return previous;
}

// Returns a copy made under the lock, so the result stays stable while other threads add calls.
std::vector<InitialMemberCall> initial_member_calls() {
    std::lock_guard lock(g_mutex);
    return g_calls;
}

// Matched by address alone, without the port, so members sharing an address are all affected.
// Adding the same address twice changes nothing.
void set_empty_partial_member(const std::string& address) {
    std::lock_guard lock(g_mutex);
    g_empty_partial.insert(address);
}

}  // namespace fake_team

using namespace fake_team;

// Answers from the member's model under its own op and does not go through record, so these calls
// never appear in initial_member_calls. The filter is ignored.
std::int32_t osCltTrnCmd_ListObjectDataJobs(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                            const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pObjectStoreKey,
                                            const OSCMN_sObjectDataJobListFilterType*, bool increasingOrder,
                                            std::uint32_t objectDataJobArraySize,
                                            OSCMN_sObjectDataJobType* pObjectDataJobArray,
                                            OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                            std::uint32_t* pNumObjectDataJobsReturned) {
    Member* m = nullptr;
    const std::int32_t rc = reach(pContext, pCredentials, kListObjectDataJobsOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Clears the whole array, so slots beyond the returned count read as zero. On an error above,
    // none of the outputs are written.
    std::memset(static_cast<void*>(pObjectDataJobArray), 0, sizeof(OSCMN_sObjectDataJobType) * objectDataJobArraySize);
    *pPartialData = false;
    *pNumObjectDataJobsReturned = 0;
    {
        std::lock_guard lock(g_mutex);
        // Tested after reach, so a flagged member still has to pass its status and credential
        // checks first.
        if (g_empty_partial.count(m->address) != 0) {
            *pPartialData = true;
            // The waypoint is left as it came, so repeating the call gives the same empty, partial
            // answer.
            return OSCLT_ERR_SUCCESS;
        }
    }
    // Fetched and sorted anew on every call. No cursor is kept between pages; the position lives
    // only in the caller's handle.
    std::vector<OSCMN_sObjectDataJobType> jobs = m->model.data_jobs(key_text(*pObjectStoreKey));
    const auto uuid = [](const OSCMN_sObjectDataJobType& j) { return j.DataJobTeaming.TeamedDataJobUUID; };
    // Descending order swaps the arguments instead of negating the result, which keeps the
    // comparison strict for equal UUIDs.
    std::sort(jobs.begin(), jobs.end(), [&](const auto& a, const auto& b) {
        return increasingOrder ? uuid_less(uuid(a), uuid(b)) : uuid_less(uuid(b), uuid(a));
    });
    // Copied because the loop overwrites the handle's waypoint, while every job must be compared
    // with the point where this page began.
    const OSCMN_sTeamingUUIDType w = pListHandle->WaypointUUID;
    // An all-zero waypoint means start from the beginning. Without this case a first descending
    // page would skip every job with a nonzero UUID.
    const bool blank = std::all_of(std::begin(w.UUID), std::end(w.UUID), [](std::uint8_t b) { return b == 0; });
    // Take jobs 1, 2, 3 and room for two. Ascending gives 1, 2 with waypoint 2, then 3. Descending
    // gives 3, 2 with waypoint 2, then 2, 1, so job 2 comes back on both pages and the caller has
    // to drop the repeat.
    for (const auto& j : jobs) {
        // Ascending resumes after the waypoint, descending at or below it.
        if (!blank && (increasingOrder ? !uuid_less(w, uuid(j)) : uuid_less(w, uuid(j)))) continue;
        // Reached only by a job that belongs on this page or a later one, so partial is set only
        // when something is really left over. Three jobs in an array of three end with partial
        // false.
        if (*pNumObjectDataJobsReturned == objectDataJobArraySize) {
            *pPartialData = true;
            break;
        }
        pObjectDataJobArray[(*pNumObjectDataJobsReturned)++] = j;
        // Ends up as the UUID of the last job returned. If no job is returned, the caller's
        // waypoint stays.
        pListHandle->WaypointUUID = uuid(j);
    }
    return OSCLT_ERR_SUCCESS;
}

// Queues nothing in the model. The source credentials are checked against the member; the
// destination credentials are only logged, and the keys, extent, address and ports are dropped.
std::int32_t osCltTrnCmd_QueueObjectCopyJob(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType*, const OSCMN_sKeyType*, const OSCMN_sExtentType*, const OSCMN_sAddressType*, std::uint16_t,
    std::uint16_t, const OSCMNI_sCredentialsSecureModeType* pDestinationCredentialsSecureMode, const OSCMN_sKeyType*,
    const OSCMN_sKeyType*, std::uint64_t, const OSCMN_sStringType*, OSCMN_IdType* pObjectCopyJobId) {
    const std::int32_t rc =
        record(pContext, pCredentials, "QueueObjectCopyJob", nullptr, pDestinationCredentialsSecureMode);
    // A fixed id that a test can look for in the result. It is not written when the call is
    // refused.
    if (rc == OSCLT_ERR_SUCCESS) *pObjectCopyJobId = 77;
    return rc;
}

std::int32_t osCltTrnCmd_ListOriginObjectCopyJobs(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                  const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                  const OSCMN_sKeyType*, const OSCMN_sObjectCopyJobListFilterType*,
                                                  bool, std::uint32_t size, OSCMN_sObjectCopyJobType* array,
                                                  OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count,
                                                  std::uint32_t* pSuggestedWaitPeriodBeforeNextPoll) {
    // Logged first, so the entry holds the incoming waypoint and not the 5 that one_entry puts
    // there.
    const std::int32_t rc = record(pContext, pCredentials, "ListOriginObjectCopyJobs", handle);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pSuggestedWaitPeriodBeforeNextPoll = 3;
    return one_entry(size, array, handle, partial, count);
}

std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobs(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       const OSCMN_sKeyType*,
                                                       const OSCMN_sObjectCopyJobListFilterType*, bool,
                                                       std::uint32_t size, OSCMN_sObjectCopyJobType* array,
                                                       OSCMN_sListHandleType* handle, bool* partial,
                                                       std::uint32_t* count) {
    const std::int32_t rc = record(pContext, pCredentials, "ListDestinationObjectCopyJobs", handle);
    return rc != OSCLT_ERR_SUCCESS ? rc : one_entry(size, array, handle, partial, count);
}

std::int32_t osCltTrnCmd_ListOriginObjectCopyJobsCount(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       const OSCMN_sKeyType*,
                                                       const OSCMN_sObjectCopyJobListFilterType*, std::uint64_t* n) {
    const std::int32_t rc = record(pContext, pCredentials, "ListOriginObjectCopyJobsCount");
    // A fixed count, unrelated to the single entry the matching list call returns. On failure the
    // caller's variable is left alone.
    if (rc == OSCLT_ERR_SUCCESS) *n = 42;
    return rc;
}

std::int32_t osCltTrnCmd_ListDestinationObjectCopyJobsCount(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                            const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                            const OSCMN_sKeyType*,
                                                            const OSCMN_sObjectCopyJobListFilterType*,
                                                            std::uint64_t* n) {
    const std::int32_t rc = record(pContext, pCredentials, "ListDestinationObjectCopyJobsCount");
    if (rc == OSCLT_ERR_SUCCESS) *n = 42;
    return rc;
}

// The job id is neither checked nor logged, so any id succeeds and a test can see only that the
// cancel arrived and where.
std::int32_t osCltTrnCmd_CancelOriginObjectCopyJob(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                   const OSCMN_sKeyType*, OSCMN_IdType) {
    return record(pContext, pCredentials, "CancelOriginObjectCopyJob");
}

std::int32_t osCltTrnCmd_CancelDestinationObjectCopyJob(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType*, OSCMN_IdType) {
    return record(pContext, pCredentials, "CancelDestinationObjectCopyJob");
}

// Unlike the data-job list, this does not consult the model and enters under kInitialMemberOp, so
// a status set for kListObjectDataJobsOp does not affect it.
std::int32_t osCltTrnCmd_ListObjectDataJobsCount(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sKeyType*, const OSCMN_sObjectDataJobListFilterType*,
                                                 std::uint64_t* n) {
    const std::int32_t rc = record(pContext, pCredentials, "ListObjectDataJobsCount");
    if (rc == OSCLT_ERR_SUCCESS) *n = 42;
    return rc;
}

std::int32_t osCltTrnCmd_ListObjectsCount(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                          const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType*,
                                          const OSCMN_sObjectListFilterType*, std::uint64_t* n) {
    const std::int32_t rc = record(pContext, pCredentials, "ListObjectsCount");
    if (rc == OSCLT_ERR_SUCCESS) *n = 42;
    return rc;
}

// The flag itself is not logged; a test can tell that the call was made, not which value it
// carried.
std::int32_t osCltTrnCmd_SetClientPermissionsChecking(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType* pCredentials, bool) {
    return record(pContext, pCredentials, "SetClientPermissionsChecking");
}

std::int32_t osCltTrnCmd_CreateClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType*, const OSCMN_sStringType*) {
    return record(pContext, pCredentials, "CreateClientPermissions");
}

std::int32_t osCltTrnCmd_ModifyClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sClientPermissionsType*) {
    return record(pContext, pCredentials, "ModifyClientPermissions");
}

std::int32_t osCltTrnCmd_DeleteClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                 const OSCMN_sStringType*) {
    return record(pContext, pCredentials, "DeleteClientPermissions");
}

// Neither string is logged and the member's stored hash is not changed, so later calls must still
// present the old one.
std::int32_t osCltTrnCmd_ModifyClientPassword(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                              const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType*, const OSCMN_sStringType*) {
    return record(pContext, pCredentials, "ModifyClientPassword");
}

std::int32_t osCltTrnCmd_ListClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                               const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                               std::uint32_t size, OSCMN_sClientPermissionsType* array,
                                               OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count) {
    const std::int32_t rc = record(pContext, pCredentials, "ListClientPermissions", handle);
    return rc != OSCLT_ERR_SUCCESS ? rc : one_entry(size, array, handle, partial, count);
}

std::int32_t osCltTrnCmd_AddObjectStoreClientPermission(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                        const OSCMN_sKeyType*, const OSCMN_sStringType*) {
    return record(pContext, pCredentials, "AddObjectStoreClientPermission");
}

std::int32_t osCltTrnCmd_RemoveObjectStoreClientPermission(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                           const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                           const OSCMN_sKeyType*, const OSCMN_sStringType*) {
    return record(pContext, pCredentials, "RemoveObjectStoreClientPermission");
}

// Independent of the add and remove calls above, which change no state: the reply is one zeroed
// string whenever the array has room.
std::int32_t osCltTrnCmd_ListObjectStoreClientPermissions(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                          const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                          const OSCMN_sKeyType*, std::uint32_t size,
                                                          OSCMN_sStringType* array, OSCMN_sListHandleType* handle,
                                                          bool* partial, std::uint32_t* count) {
    const std::int32_t rc = record(pContext, pCredentials, "ListObjectStoreClientPermissions", handle);
    return rc != OSCLT_ERR_SUCCESS ? rc : one_entry(size, array, handle, partial, count);
}
