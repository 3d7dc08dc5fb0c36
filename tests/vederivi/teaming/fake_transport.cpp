// The command transport calls the teaming layer makes, answered in-process from the
// members' appliance models (see fake_transport.hpp).
#include "fake_transport.hpp"

#include <cstdlib>
#include <cstring>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_transport.h"

namespace fake_team {
namespace {
// Answers the command transport calls from in-memory appliance models, using the team that g_team
// points to. A session is opened by address and command port, and the context it gets carries that
// address, by which later calls find the member again. Calls that would reach the appliance go
// through call(), which takes the member's status from Team::enter and then compares the hashed
// password handed out at open; the calls that read cached values use the context alone. A team has
// to be installed before the first open and stay until the last close, or opens fail and the count
// of open transports no longer adds up. Team's mutex guards the gate and the counters, while the
// models are used outside it.
Team* g_team = nullptr;

// Works for a struct whose String is a real array, since the bound comes from sizeof. Text that is
// too long is cut to one byte less than the array, so the zero from the memset stays behind it as
// a terminator.
template <class S>
void set_text(S& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.String, text.data(), std::min(text.size(), sizeof s.String - 1));
    s.StringSize = static_cast<std::uint32_t>(std::min(text.size(), sizeof s.String - 1));
}

// Takes exactly StringSize bytes and does not look for a terminator.
std::string text(const OSCMN_sAddressType& a) { return std::string(a.String, a.StringSize); }

// The lookup is repeated on every call and compares with the member's present address and port. A
// test that changes these after the open makes existing contexts resolve to null, which call()
// turns into an internal error.
Member* member_of(OSCLTTRN_sClientTransportCmdContextType* ctx) {
    if (ctx == nullptr || g_team == nullptr) return nullptr;
    return g_team->find(text(ctx->ServerAddress.Address), ctx->ServerAddress.PortNumber);
}

// Status of a call on a member: offline, a set status, or the credentials check.
std::int32_t call(OSCLTTRN_sClientTransportCmdContextType* ctx, const OSCMNI_sCredentialsSecureModeType* credentials,
                  int op, Member** out) {
    Member* m = member_of(ctx);
    if (m == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The member's status comes before the credentials check, so an offline member or a status set
    // by the test hides a wrong password, and such a call adds no mismatch.
    const std::int32_t rc = g_team->enter(*m, op);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (credentials == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Each member has its own hash, so credentials of member 0 sent to member 1 are caught here:
    // HASHED-3 is not HASHED-10.
    if (std::string(credentials->PasswordSecureModeHashed.String, credentials->PasswordSecureModeHashed.StringSize) !=
        m->secureHash) {
        // Team::enter has already given up the mutex by now, so taking it again for the counter
        // cannot block on itself.
        g_team->note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    *out = m;
    return OSCLT_ERR_SUCCESS;
}
}  // namespace

// Handing back the previous team lets guards nest, each restoring what it replaced. The pointer is
// swapped without a lock, so change teams only while no fake call is running.
Team* install(Team* team) {
    Team* previous = g_team;
    g_team = team;
    return previous;
}

std::string key_text(const OSCMN_sKeyType& key) { return std::string(key.String, key.StringSize); }
// The reverse of key_text for keys that fit the String array; longer ones are cut by set_text.
OSCMN_sKeyType make_key(const std::string& t) {
    OSCMN_sKeyType k;
    set_text(k, t);
    return k;
}

Team::Team(std::size_t members) {
    for (std::size_t i = 0; i < members; ++i) {
        // Held by pointer, so a Member* from find() stays valid while the vector grows.
        auto m = std::make_unique<Member>();
        m->address = "127.0.0." + std::to_string(i + 2);
        m->serialNumber = "SN-" + std::to_string(1000 + i);
        m->secureHash = "HASHED-" + std::to_string(7 * i + 3);
        m->capabilities.SupportTeaming = true;
        m->capabilities.SupportTeamingDegradedOperation = true;
        m->capabilities.MinimumProtocolVersion = 4;
        m->capabilities.MaximumProtocolVersion = 11;
        m->model.seed_uuids(100 + i);
        members_.push_back(std::move(m));
    }
}

// An entry sits at its member's own index and gaps stay zeroed: the set 0b101 fills entries 0 and
// 2 and gives NumTeamMembers 2. Bits beyond the team's size are ignored.
OSCMN_sTeamMembersType Team::team_members(std::uint64_t set) const {
    OSCMN_sTeamMembersType t{};
    for (std::size_t i = 0; i < members_.size(); ++i) {
        // The shift binds tighter than the &, so this tests bit i. It needs i below 64, the width
        // of the set.
        if ((set >> i & 1) == 0) continue;
        auto& e = t.TeamMemberArray[i];
        e.IsConfigured = true;
        set_text(e.ServerAddress, members_[i]->address);
        e.ServerCommandPort = members_[i]->commandPort;
        e.ServerDataPort = members_[i]->dataPort;
        ++t.NumTeamMembers;
    }
    return t;
}

void Team::seed_teamed_store(const std::string& key, std::uint64_t set, bool allowDegraded) {
    OSCMN_sObjectStoreType s;
    std::memset(&s, 0, sizeof s);
    set_text(s.Key, key);
    set_text(s.Description, "teamed store " + key);
    s.TeamingPolicy.IsTeamed = true;
    s.TeamingPolicy.TeamMembers = team_members(set);
    s.TeamingPolicy.TeamCapabilities.AllowDegradedOperation = allowDegraded;
    s.Status.IsOnline = true;
    s.ObjectStoreTeaming.CreationTeamMemberBitMask = set;
    s.ObjectStoreTeaming.LastModifiedTeamMemberBitMask = set;
    // The UUID bytes run from 0x30 to 0x3f and are the same on every member, which the teamed mode
    // session relies on when it compares the caller's UUID with the store's.
    for (int b = 0; b < 16; ++b) s.ObjectStoreTeaming.TeamedObjectStoreUUID.UUID[b] = static_cast<std::uint8_t>(0x30 + b);
    s.ObjectStoreTeaming.LastModifiedUUID = s.ObjectStoreTeaming.TeamedObjectStoreUUID;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if ((set >> i & 1) == 0) continue;
        // The index is the one field that differs between the members' records, so it is set right
        // before each copy is handed to a model.
        s.ObjectStoreTeaming.TeamMemberIndex = static_cast<std::uint8_t>(i);
        members_[i]->model.create_store(s);
        members_[i]->model.bind_team(key, s.ObjectStoreTeaming);
    }
}

// The same object record and meta go to each member in the set, under a UUID whose bytes run from
// 0x60 to 0x6f, apart from the store's.
void Team::seed_teamed_object(const std::string& storeKey, const std::string& objectKey, std::uint64_t set,
                              const std::vector<std::uint8_t>& meta) {
    OSCMN_sObjectType o;
    std::memset(&o, 0, sizeof o);
    set_text(o.Key, objectKey);
    set_text(o.TagList, "tags");
    o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    o.ObjectMeta.MetaSize = static_cast<std::uint32_t>(meta.size());
    for (int b = 0; b < 16; ++b) o.ObjectTeaming.TeamedObjectUUID.UUID[b] = static_cast<std::uint8_t>(0x60 + b);
    o.ObjectTeaming.CreationTeamMemberBitMask = set;
    o.ObjectTeaming.MetaLastModifiedTeamMemberBitMask = set;
    o.ObjectTeaming.DataLastModifiedTeamMemberBitMask = set;
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if ((set >> i & 1) == 0) continue;
        members_[i]->model.create_object(storeKey, o, meta);
    }
}

// Address and command port must both match, and the first match wins. The data port plays no part
// here.
Member* Team::find(const std::string& address, std::uint16_t port) {
    for (auto& m : members_)
        if (m->address == address && m->commandPort == port) return m.get();
    return nullptr;
}

// Decides how a member answers one call, for the command and the data transport alike. It may
// block, so a caller must not hold a lock that the releasing thread needs.
std::int32_t Team::enter(Member& m, int op) {
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty heldOp equals no opcode, not even 0. The wait gives up the mutex, so other members
    // go on answering and release() can get in; once released is set, the gate stays open for
    // good.
    if (m.heldOp == op) cv_.wait(lock, [&] { return m.released; });
    const auto it = m.statusByOp.find(op);
    // Offline wins over a status set for the opcode, and no entry means success. Both are read
    // after the wait, so what a test changes during a hold still takes effect, provided it does so
    // under proper ordering.
    const std::int32_t rc = m.offline ? OSCLT_ERR_SERVER_OFFLINE
                                      : it == m.statusByOp.end() ? OSCLT_ERR_SUCCESS : it->second;
    // Counted after the gate and for failures too, so wait_answered cannot return for a call that
    // is still being held.
    ++m.answers[op];
    // One condition variable serves held calls and wait_answered with different conditions, so all
    // of them have to wake and look again.
    cv_.notify_all();
    return rc;
}

void Team::wait_answered(std::size_t i, int op) {
    std::unique_lock<std::mutex> lock(mutex_);
    Member& m = *members_.at(i);
    // The counts are not reset, so an answer given before this call is enough and it then returns
    // at once. Looking up an opcode not seen so far adds a 0 entry, which is why the mutex must be
    // held.
    cv_.wait(lock, [&] { return m.answers[op] > 0; });
}

// May also run before the held call arrives, which then passes without waiting.
void Team::release(std::size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    members_.at(i)->released = true;
    cv_.notify_all();
}

void Team::note_mismatch() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++mismatches_;
}
int Team::credential_mismatches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatches_;
}
// Command and data sessions share this count, with 1 at an open and -1 at a close, so 0 at the end
// of a test means that each counted open was closed again.
void Team::transport_opened(int delta) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ += delta;
}
int Team::open_transports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

}  // namespace fake_team

using namespace fake_team;

std::int32_t osCltTrnCmd_OpenCommandSession(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sAddressPortType* pServerAddress,
                                            const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                            const OSCLT_sSessionOptionsType* pSessionOptions,
                                            OSCLTTRN_sClientTransportCmdContextType** ppClientTransportCmdContext,
                                            OSCMN_sAddressPortType* pResolvedServerAddress) {
    // The result is cleared before any later failure return, so the caller finds a null context
    // after those.
    if (ppClientTransportCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *ppClientTransportCmdContext = nullptr;
    if (pServerAddress == nullptr || pClientCredentialsInternal == nullptr || g_team == nullptr)
        return OSCLT_ERR_INTERNAL_ERROR;
    Member* m = g_team->find(text(pServerAddress->Address), pServerAddress->PortNumber);
    // An unknown address looks like a server that is down, whereas bad arguments or no installed
    // team give an internal error.
    if (m == nullptr) return OSCLT_ERR_SERVER_OFFLINE;
    // No password is checked at login. The member's hash is handed back below, and it is the later
    // calls that must present it.
    const std::int32_t rc = g_team->enter(*m, kOpenOp);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Allocated with calloc because the close uses free; fields not set below read as zero.
    auto* ctx = static_cast<OSCLTTRN_sClientTransportCmdContextType*>(
        std::calloc(1, sizeof(OSCLTTRN_sClientTransportCmdContextType)));
    ctx->pOriginalLogContext = pLogContext;
    ctx->SocketFD = 100 + static_cast<std::int32_t>(m->address.back() - '0');  // a token, not a descriptor
    ctx->TransportStatistics = m->transportStatistics;
    ctx->ProtocolVersion = static_cast<std::int32_t>(m->capabilities.MaximumProtocolVersion);
    ctx->ServerAddress = *pServerAddress;
    ctx->OriginalServerAddress = *pServerAddress;
    // Kept as a pointer like the log context, so the caller's options must stay alive as long as
    // they are used through this context.
    ctx->pSessionOptions = pSessionOptions;
    // A copy from the time of login. Later changes to the member show in GetServerProperties but
    // not in the cached capabilities.
    ctx->ServerCapabilities = m->capabilities;
    ctx->clientCredentialsSecureMode.ClientCredentials = pClientCredentialsInternal->ClientCredentials;
    set_text(ctx->clientCredentialsSecureMode.PasswordSecureModeHashed, m->secureHash);
    if (pResolvedServerAddress != nullptr) *pResolvedServerAddress = *pServerAddress;
    // Counted only once nothing can fail any more, so a refused login leaves the count alone.
    g_team->transport_opened(1);
    *ppClientTransportCmdContext = ctx;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_CloseCommandSession(OSCLTTRN_sClientTransportCmdContextType** ppClientTransportCmdContext) {
    if (ppClientTransportCmdContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // A context that is already null is not counted, and free accepts it. As the pointer is nulled
    // afterwards, closing twice does no harm.
    if (*ppClientTransportCmdContext != nullptr && g_team != nullptr) g_team->transport_opened(-1);
    std::free(*ppClientTransportCmdContext);
    *ppClientTransportCmdContext = nullptr;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_GetCachedServerCapabilities(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                     OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    // Reads the context alone, so an offline member, a set status or a hold has no effect here and
    // no answer is counted.
    if (pContext == nullptr || pServerCapabilities == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pServerCapabilities = pContext->ServerCapabilities;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_GetServerProperties(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                             const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sStringType*, std::uint64_t,
                                             OSCMN_sServerPropertiesType* pServerProperties) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kGetServerPropertiesOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    OSCMN_sServerPropertiesType& p = *pServerProperties;
    std::memset(&p, 0, sizeof p);
    set_text(p.SerialNumber, m->serialNumber);
    set_text(p.ManagementAddress, m->address);
    set_text(p.SoftwareVersion, "sim-4.1.3");
    p.NegotiatedProtocolVersion = m->capabilities.MaximumProtocolVersion;
    p.FreeDataSessions = m->freeDataSessions;
    p.DiskCapacity = m->diskCapacity;
    p.FreeObjectStores = m->freeObjectStores;
    p.FreeDedupeStores = m->freeDedupeStores;
    p.CanClientCreateObjectStores = m->canCreateStores;
    // Counted from the model at each call, so stores created since the login are included.
    p.NumObjectStores = m->model.stores().size();
    // All members share the team's base time and differ only by their skew: 90 puts this member a
    // minute and a half ahead.
    p.SystemTimeUTC = vederivi_sim::date_of(g_team->now() + m->clockSkewSeconds);
    p.SystemTimeLocal = p.SystemTimeUTC;
    p.ServerCapabilities = m->capabilities;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_ListObjectStores(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                          const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                          const OSCMN_sObjectStoreListFilterType* pObjectStoreListFilter,
                                          std::uint32_t objectStoreArraySize, OSCMN_sObjectStoreType* pObjectStoreArray,
                                          OSCMN_sListHandleType* pListHandle, bool* pPartialData,
                                          std::uint32_t* pNumObjectStoresReturned) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kListObjectStoresOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The whole array is cleared, so entries beyond the returned count read as blank records.
    std::memset(pObjectStoreArray, 0, sizeof(OSCMN_sObjectStoreType) * objectStoreArraySize);
    // The appliance's continuation keeps the order it was asked for.
    const bool orderByUUID = pListHandle->OrderByUUID;
    std::memset(pListHandle, 0, sizeof *pListHandle);
    pListHandle->OrderByUUID = orderByUUID;
    *pPartialData = false;
    *pNumObjectStoresReturned = 0;
    const std::string wanted = key_text(pObjectStoreListFilter->KeyFilter.KeyFilter);
    for (const auto& s : m->model.stores()) {
        // The key matters only for an exact match; otherwise each store is listed, whatever key
        // the filter holds.
        if (pObjectStoreListFilter->KeyFilter.ExactMatchOnly && key_text(s.Key) != wanted) continue;
        // Tested before storing, so partial means that another matching store exists. With room
        // for two, two stores give false and a third gives true.
        if (*pNumObjectStoresReturned == objectStoreArraySize) {
            *pPartialData = true;
            break;
        }
        pObjectStoreArray[(*pNumObjectStoresReturned)++] = s;
    }
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_TeamedModeSession(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                           const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t teamMemberIndex,
                                           const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                           OSCMN_sObjectStoreType* pObjectStore) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kTeamedModeSessionOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::memset(pObjectStore, 0, sizeof *pObjectStore);
    const auto store = m->model.store(key_text(*pTeamedObjectStoreKey));
    if (!store) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    // A store of the same name from another team is reported just like a missing one.
    if (std::memcmp(store->ObjectStoreTeaming.TeamedObjectStoreUUID.UUID, pTeamedObjectStoreUUID->UUID, 16) != 0)
        return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    *pObjectStore = *store;
    // Normally echoes the index the caller asked with; reportedIndex lets a test have the member
    // claim another place in the team.
    pObjectStore->ObjectStoreTeaming.TeamMemberIndex = m->reportedIndex.value_or(teamMemberIndex);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_GetFD(OSCLTTRN_sClientTransportCmdContextType* pContext, std::int32_t* pFD) {
    if (pContext == nullptr || pFD == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pFD = pContext->SocketFD;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_GetProtocolVersion(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                            std::int32_t* pProtocolVersion) {
    if (pContext == nullptr || pProtocolVersion == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pProtocolVersion = pContext->ProtocolVersion;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_GetTransportStatistics(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                OSCMN_sTransportStatisticsType* pTransportStatistics) {
    if (pContext == nullptr || pTransportStatistics == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pTransportStatistics = pContext->TransportStatistics;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_SetServerProperties(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                             const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sBlackoutPolicyType*, const OSCMN_sThrottlePolicyType*,
                                             std::uint64_t, std::uint64_t) {
    Member* m = nullptr;
    // The policies are ignored and nothing is stored, so what a test sees is the member's status
    // and the credentials check.
    return call(pContext, pCredentials, kSetServerPropertiesOp, &m);
}

std::int32_t osCltTrnCmd_ListObjects(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                     const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                     const OSCMN_sKeyType* pObjectStoreKey,
                                     const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta, bool,
                                     std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
                                     OSCMN_sBufferType* pObjectMetaBuffer, OSCMN_sListHandleType* pListHandle,
                                     bool* pPartialData, std::uint32_t* pNumObjectsReturned) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kListObjectsOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // BufferSize is the capacity on entry and the used size on return, so it has to be read before
    // it is cleared below.
    const std::uint32_t capacity = includeMeta ? pObjectMetaBuffer->BufferSize : 0;
    std::memset(pObjectArray, 0, sizeof(OSCMN_sObjectType) * objectArraySize);
    const bool orderByUUID = pListHandle->OrderByUUID;
    std::memset(pListHandle, 0, sizeof *pListHandle);
    pListHandle->OrderByUUID = orderByUUID;
    if (includeMeta) pObjectMetaBuffer->BufferSize = 0;
    *pPartialData = false;
    *pNumObjectsReturned = 0;
    const std::string store = key_text(*pObjectStoreKey);
    const std::string wanted = key_text(pObjectListFilter->KeyFilter.KeyFilter);
    std::uint32_t used = 0;
    for (const auto& o : m->model.objects(store)) {
        if (pObjectListFilter->KeyFilter.ExactMatchOnly && key_text(o.Key) != wanted) continue;
        if (*pNumObjectsReturned == objectArraySize) {
            *pPartialData = true;
            break;
        }
        OSCMN_sObjectType& out = pObjectArray[(*pNumObjectsReturned)++];
        out = o;
        // Drops whatever pointer the model's record carries, so without includeMeta the caller
        // gets null.
        out.ObjectMeta.pMetaData = nullptr;
        if (includeMeta) {
            std::vector<std::uint8_t> meta;
            m->model.meta(store, key_text(o.Key), &meta);
            // Meta that does not fit is an error and not a partial list: with a capacity of 100, a
            // first meta of 60 bytes fits and a second one makes 120 and fails.
            if (used + meta.size() > capacity) return OSCLT_ERR_INTERNAL_ERROR;
            if (!meta.empty()) std::memcpy(pObjectMetaBuffer->pBufferLocation + used, meta.data(), meta.size());
            // The metas lie end to end in the caller's buffer, so sizes of 60 and 30 start at
            // offsets 0 and 60 and leave used at 90. The pointers are good only as long as that
            // buffer is.
            out.ObjectMeta.pMetaData = pObjectMetaBuffer->pBufferLocation + used;
            out.ObjectMeta.MetaSize = static_cast<std::uint32_t>(meta.size());
            used += static_cast<std::uint32_t>(meta.size());
        }
    }
    if (includeMeta) pObjectMetaBuffer->BufferSize = used;
    return OSCLT_ERR_SUCCESS;
}
