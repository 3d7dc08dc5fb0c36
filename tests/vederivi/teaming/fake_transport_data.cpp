// The data transport calls of the data session, its job and its scratchpad, answered
// in-process from the members' appliance models (see fake_transport_data.hpp).
#include "fake_transport_data.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_teaming.h"
#include "teaming/data_private.hpp"
#include "vederivi/osclt_transport.h"

namespace fake_team {
namespace {
// Answers the data transport calls from the same team of models, through the DataTeam that g_data
// points to while it exists. A context leads back to a member's position by address and data port,
// and that position selects both the member and its DataSide. The shared call() records the
// operation, takes the status from Team::enter and checks the credentials before an answer is
// built. A DataSide holds the test's overrides and what the session must remember: the teamed mode
// session and the job start store the keys, and flush, finish and seek read them later. The sides
// are changed under g_data->mutex, which is released before Team::enter because that may block.
DataTeam* g_data = nullptr;

// Clears the whole struct first, so no bytes of an earlier, longer text remain, and keeps the last
// byte of String zero when it cuts.
template <class S>
void set_text(S& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    const std::size_t n = std::min(text.size(), sizeof s.String - 1);
    std::memcpy(s.String, text.data(), n);
    s.StringSize = static_cast<std::uint32_t>(n);
}

std::string text(const OSCMN_sAddressType& a) { return std::string(a.String, a.StringSize); }

// The member listening on this address and data port, or size() for none.
std::size_t index_of(const std::string& address, std::uint16_t port) {
    // Data sessions are told apart by the data port, so a member's command port finds nothing
    // here.
    for (std::size_t i = 0; i < g_data->team.size(); ++i)
        if (g_data->team.member(i).address == address && g_data->team.member(i).dataPort == port) return i;
    return g_data->team.size();
}

std::size_t index_of(const OSCLTTRN_sClientTransportDataContextType* ctx) {
    // Without a DataTeam there is no size to return, so the largest value stands for no member. It
    // is past the end of any team, so the callers' range check rejects it too.
    if (ctx == nullptr || g_data == nullptr) return ~std::size_t{0};
    return index_of(text(ctx->ServerAddress.Address), ctx->ServerAddress.PortNumber);
}

// Status of a data call on a member: offline, a set status, or the credentials check;
// the call is recorded on the member's side.
std::int32_t call(OSCLTTRN_sClientTransportDataContextType* ctx, const OSCMNI_sCredentialsSecureModeType* credentials,
                  DataCall seen, std::size_t* out) {
    const std::size_t i = index_of(ctx);
    // g_data is tested first because the range check reads through it.
    if (g_data == nullptr || i >= g_data->team.size()) return OSCLT_ERR_INTERNAL_ERROR;
    Member& m = g_data->team.member(i);
    {
        // Recorded before the member decides, so held, refused and failed calls appear as well.
        // The block ends the lock ahead of Team::enter; otherwise one held call would stop the
        // data calls of all members.
        std::lock_guard<std::mutex> lock(g_data->mutex);
        g_data->sides_[i].calls.push_back(seen);
    }
    // Shares gate, statuses and answer counts with the command transport, so a status set for an
    // opcode applies to whichever transport uses that number.
    const std::int32_t rc = g_data->team.enter(m, seen.op);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (credentials == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Runs only after the member's status was success, and writes the position to out only if the
    // hash matches. On failure the caller's index keeps its initial 0 and must not be used.
    if (std::string(credentials->PasswordSecureModeHashed.String, credentials->PasswordSecureModeHashed.StringSize) !=
        m.secureHash) {
        g_data->team.note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    *out = i;
    return OSCLT_ERR_SUCCESS;
}

// The member's object record as it reports it (zeroed, i.e. unconfigured, when it has none).
OSCMN_sObjectType object_record(std::size_t i, const std::string& store, const std::string& object) {
    OSCMN_sObjectType o;
    std::memset(&o, 0, sizeof o);
    const auto found = g_data->team.member(i).model.object(store, object);
    // A missing object is no error at this level: the caller gets the zeroed record, with an empty
    // key.
    if (!found) return o;
    o = *found;
    // Taken after the model call and held to the return. Callers must therefore not hold the mutex
    // themselves, since std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(g_data->mutex);
    const DataSide& side = g_data->sides_[i];
    // State and storage mode replace the model's values only when the test set them.
    if (side.objectState) o.ConfigState = *side.objectState;
    if (side.storageMode) o.StorageMode = *side.storageMode;
    // Unlike the two overrides above, both scratchpad masks come from the side every time,
    // whatever the model's record says.
    o.VariableBlockScratchPadBitMask = side.variableScratchPadBits;
    o.FixedBlockScratchPadBitMask = side.fixedScratchPadBits;
    return o;
}

OSCMN_sObjectStoreType store_record(std::size_t i, const std::string& store) {
    OSCMN_sObjectStoreType s;
    std::memset(&s, 0, sizeof s);
    const auto found = g_data->team.member(i).model.store(store);
    // The zeroed record has a key size of 0, by which the teamed mode session recognises a missing
    // store.
    if (!found) return s;
    s = *found;
    std::lock_guard<std::mutex> lock(g_data->mutex);
    // Lets a test show the store as offline, or online, on one member without touching the model.
    if (g_data->sides_[i].storeOnline) s.Status.IsOnline = *g_data->sides_[i].storeOnline;
    return s;
}

// Fills the properties for the explicit query and for the job start, so both report the same
// values. The free store counts and the number of stores stay 0 here, unlike in the command
// transport's answer.
void server_properties(std::size_t i, OSCMN_sServerPropertiesType* p) {
    const Member& m = g_data->team.member(i);
    std::memset(p, 0, sizeof *p);
    set_text(p->SerialNumber, m.serialNumber);
    set_text(p->ManagementAddress, m.address);
    set_text(p->SoftwareVersion, "sim-4.1.3");
    p->NegotiatedProtocolVersion = m.capabilities.MaximumProtocolVersion;
    p->FreeDataSessions = m.freeDataSessions;
    p->DiskCapacity = m.diskCapacity;
    // Clock skew works as on the command side: a member with -30 reports a time half a minute
    // behind the team's base.
    p->SystemTimeUTC = vederivi_sim::date_of(g_data->team.now() + m.clockSkewSeconds);
    p->SystemTimeLocal = p->SystemTimeUTC;
    p->ServerCapabilities = m.capabilities;
}

// Every caller holds g_data->mutex and has checked the position, as neither is done here.
DataSide& side_of(std::size_t i) { return g_data->sides_[i]; }

}  // namespace

// Makes one side per member, so the team must have its final size by now. The object becomes the
// current one at once, with no separate install step.
DataTeam::DataTeam(Team& t) : team(t), sides_(t.size()) { g_data = this; }
// Clears the pointer and does not restore an earlier DataTeam, so they do not nest. Sessions
// should be closed before this, because a later close frees its context but no longer lowers the
// open count.
DataTeam::~DataTeam() { g_data = nullptr; }

// Gives the opcodes in the order in which the calls reached the member, failed ones included. A
// position outside the team throws, through at().
std::vector<int> DataTeam::ops(std::size_t i) const {
    std::vector<int> out;
    for (const DataCall& c : sides_.at(i).calls) out.push_back(c.op);
    return out;
}

}  // namespace fake_team

using namespace fake_team;

std::int32_t osCltTrnData_OpenDataSession(const OSCLTTBL_sLogContextType* pLogContext,
                                          const OSCMN_sAddressPortType* pServerAddress,
                                          const OSCLT_sCredentialsInternalType* pClientCredentialsInternal,
                                          const OSCLT_sSessionOptionsType* pSessionOptions,
                                          OSCLTSTATS_sClientStatsContextType* pClientStatsContext,
                                          OSCLTTRN_sClientTransportDataContextType** ppClientTransportDataContext,
                                          OSCMN_sAddressPortType* pResolvedServerAddress) {
    if (ppClientTransportDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *ppClientTransportDataContext = nullptr;
    if (pServerAddress == nullptr || pClientCredentialsInternal == nullptr || g_data == nullptr)
        return OSCLT_ERR_INTERNAL_ERROR;
    const std::size_t i = index_of(text(pServerAddress->Address), pServerAddress->PortNumber);
    // An address and data port that no member has counts as a server that is down, before anything
    // is recorded.
    if (i >= g_data->team.size()) return OSCLT_ERR_SERVER_OFFLINE;
    Member& m = g_data->team.member(i);
    {
        // The login has no context yet, so it cannot go through call() and does its own recording,
        // again releasing the lock before Team::enter.
        std::lock_guard<std::mutex> lock(g_data->mutex);
        side_of(i).calls.push_back({kDataOpenOp});
    }
    const std::int32_t rc = g_data->team.enter(m, kDataOpenOp);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Zero-filled and owned by the caller until osCltTrnData_CloseDataSession frees it.
    auto* ctx = static_cast<OSCLTTRN_sClientTransportDataContextType*>(
        std::calloc(1, sizeof(OSCLTTRN_sClientTransportDataContextType)));
    ctx->pOriginalLogContext = pLogContext;
    // The context is marked as past the login from the start, since no messages are exchanged.
    ctx->State = LOGIN_AND_GET_COMPLETE;
    // Member 3 gets 203. The tokens start at 200, so they differ from the command contexts'
    // tokens, which lie from 100 to 109 for addresses ending in a digit.
    ctx->SocketFD = 200 + static_cast<std::int32_t>(i);  // a token, not a descriptor
    ctx->TransportStatistics = m.transportStatistics;
    ctx->ProtocolVersion = static_cast<std::int32_t>(m.capabilities.MaximumProtocolVersion);
    ctx->ServerAddress = *pServerAddress;
    ctx->OriginalServerAddress = *pServerAddress;
    ctx->pSessionOptions = pSessionOptions;
    // Only the pointer is stored, as for the options and the log context, so the statistics
    // context still belongs to the caller.
    ctx->pClientStatsContext = pClientStatsContext;
    ctx->ServerCapabilities = m.capabilities;
    ctx->clientCredentialsSecureMode.ClientCredentials = pClientCredentialsInternal->ClientCredentials;
    // Handed out here and demanded back by call(). A caller that sends one member's credentials to
    // another is refused and adds a mismatch.
    set_text(ctx->clientCredentialsSecureMode.PasswordSecureModeHashed, m.secureHash);
    if (pResolvedServerAddress != nullptr) *pResolvedServerAddress = *pServerAddress;
    g_data->team.transport_opened(1);
    *ppClientTransportDataContext = ctx;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_CloseDataSession(OSCLTTRN_sClientTransportDataContextType** ppClientTransportDataContext) {
    if (ppClientTransportDataContext == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The count goes down only for a real context and while a DataTeam exists; the memory is freed
    // either way.
    if (*ppClientTransportDataContext != nullptr && g_data != nullptr) g_data->team.transport_opened(-1);
    std::free(*ppClientTransportDataContext);
    *ppClientTransportDataContext = nullptr;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_GetCachedServerCapabilities(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                      OSCMN_sServerCapabilitiesType* pServerCapabilities) {
    // Answered from the copy made at login, without call(), so it is neither recorded nor affected
    // by a status the test set.
    if (pContext == nullptr || pServerCapabilities == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pServerCapabilities = pContext->ServerCapabilities;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_GetFD(OSCLTTRN_sClientTransportDataContextType* pContext, std::int32_t* pFD) {
    if (pContext == nullptr || pFD == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pFD = pContext->SocketFD;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_GetProtocolVersion(OSCLTTRN_sClientTransportDataContextType* pContext,
                                             std::int32_t* pProtocolVersion) {
    if (pContext == nullptr || pProtocolVersion == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pProtocolVersion = pContext->ProtocolVersion;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_GetTransportStatistics(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                 OSCMN_sTransportStatisticsType* pTransportStatistics) {
    if (pContext == nullptr || pTransportStatistics == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    *pTransportStatistics = pContext->TransportStatistics;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_GetServerProperties(OSCLTTRN_sClientTransportDataContextType* pContext,
                                              const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sStringType*, OSCMN_sServerPropertiesType* pServerProperties) {
    std::size_t i = 0;
    // The position is filled in by call(), and the answer is then built from the member's present
    // values and not from those cached at login.
    const std::int32_t rc = call(pContext, pCredentials, {kDataServerPropertiesOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    server_properties(i, pServerProperties);
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_TeamedGetUUID(OSCLTTRN_sClientTransportDataContextType* pContext,
                                        const OSCMNI_sCredentialsSecureModeType* pCredentials, OSCMN_sTeamingUUIDType* pUUID) {
    std::size_t i = 0;
    // The UUID comes from the model's own generator, which Team seeds with 100 plus the position,
    // so each member has its own seed.
    const std::int32_t rc = call(pContext, pCredentials, {kDataGetUUIDOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pUUID = g_data->team.member(i).model.next_uuid();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_TeamedModeSession(OSCLTTRN_sClientTransportDataContextType* pContext,
                                            const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                            const OSCMN_sKeyType* pTeamedObjectStoreKey, std::uint8_t,
                                            const OSCMN_sTeamingUUIDType* pTeamedObjectStoreUUID,
                                            const OSCMN_sKeyType* pTeamedObjectKey, OSCMN_sObjectStoreType* pObjectStore,
                                            OSCMN_sObjectType* pObject) {
    std::size_t i = 0;
    const std::int32_t rc = call(pContext, pCredentials, {kDataTeamedModeOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::string store = key_text(*pTeamedObjectStoreKey);
    const std::string object = key_text(*pTeamedObjectKey);
    *pObjectStore = store_record(i, store);
    // An empty key is how store_record reports a missing store. The output was already overwritten
    // with the zeroed record by then.
    if (pObjectStore->Key.StringSize == 0) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    // The initial member is asked with a blank UUID; every other one must be of the same team.
    if (!osCltRelOps_IsBlankTeamingUUID(pTeamedObjectStoreUUID) &&
        std::memcmp(pObjectStore->ObjectStoreTeaming.TeamedObjectStoreUUID.UUID, pTeamedObjectStoreUUID->UUID, 16) != 0)
        return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    // As an appliance does: the member's own index from its record of the store.
    const Member& m = g_data->team.member(i);
    // The index the caller sends is ignored. Without an override the reply keeps the index in the
    // member's store record, whereas the command transport's version echoes the caller's.
    if (m.reportedIndex) pObjectStore->ObjectStoreTeaming.TeamMemberIndex = *m.reportedIndex;
    *pObject = object_record(i, store, object);
    // Locked only now because store_record and object_record take the same mutex themselves;
    // locking earlier would deadlock.
    std::lock_guard<std::mutex> lock(g_data->mutex);
    // Later calls such as the flush carry no keys, so they use the ones stored here. An object
    // missing from the model is still accepted and comes back as a zeroed record.
    side_of(i).storeKey = store;
    side_of(i).objectKey = object;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_StartObjectDataJob(OSCLTTRN_sClientTransportDataContextType* pContext,
                                             const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                             const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                             const OSCMN_sStringType*, OSCMN_sObjectDataJobTeamingType* pObjectDataJobTeaming,
                                             OSCMN_sServerPropertiesType* pServerProperties,
                                             OSCMN_sObjectStoreType* pObjectStore, OSCMN_sObjectType* pObject,
                                             std::uint64_t* pDefaultImplicitFlushFrequency,
                                             OSCMNI_sKeyHashPolicyType* pKeyHashPolicy, OSCMN_IdType* pObjectDataJobId) {
    std::size_t i = 0;
    const std::int32_t rc = call(pContext, pCredentials, {kDataStartJobOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    const std::string store = key_text(*pObjectStoreKey);
    const std::string object = key_text(*pObjectKey);
    Member& m = g_data->team.member(i);
    std::uint64_t id = 0;
    // The model decides whether the job may start. If it refuses, its status is returned as it is,
    // and the side keeps its earlier keys and job id.
    const std::int32_t started = m.model.start_data_job(store, object, *pObjectDataJobTeaming, &id);
    if (started != OSCLT_ERR_SUCCESS) return started;
    server_properties(i, pServerProperties);
    *pObjectStore = store_record(i, store);
    *pObject = object_record(i, store, object);
    // Follows the two record lookups for the same reason as in the teamed mode session: they lock
    // this mutex too.
    std::lock_guard<std::mutex> lock(g_data->mutex);
    DataSide& side = side_of(i);
    side.storeKey = store;
    side.objectKey = object;
    // The finish call has no job id among its arguments and reads it from here, so a second start
    // on the same member replaces the first job's id.
    side.jobId = id;
    // Runs after the model has seen the teaming data, so it changes only what the caller reads
    // back. It is called with the mutex held and must not make data calls or take that mutex
    // itself.
    if (side.alterJobTeaming) side.alterJobTeaming(*pObjectDataJobTeaming);
    *pDefaultImplicitFlushFrequency = side.defaultImplicitFlushFrequency;
    *pKeyHashPolicy = side.keyHashPolicy;
    *pObjectDataJobId = id;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_FinishObjectDataJob(OSCLTTRN_sClientTransportDataContextType* pContext,
                                              const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                              const OSCMN_sClientPipelineStatisticsType*,
                                              OSCMN_sObjectDataJobType* pObjectDataJob) {
    std::size_t i = 0;
    const std::int32_t rc = call(pContext, pCredentials, {kDataFinishJobOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    Member& m = g_data->team.member(i);
    std::uint64_t id = 0;
    std::string store;
    {
        // Id and key are copied out in a short block, so the model is called without the lock.
        std::lock_guard<std::mutex> lock(g_data->mutex);
        id = side_of(i).jobId;
        store = side_of(i).storeKey;
    }
    // The job always ends as completed; a test that wants the finish to fail sets a status for its
    // opcode, which returns before this point.
    const std::int32_t finished = m.model.finish_data_job(id, OSCMN_JOB_STATUS_COMPLETED, 0);
    if (finished != OSCLT_ERR_SUCCESS) return finished;
    // The finished record is looked up by id among the store's jobs. If none matches, the caller's
    // struct is left as it was.
    for (const auto& job : m.model.data_jobs(store))
        if (job.DataJobId == id) *pObjectDataJob = job;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ObjectFlush(OSCLTTRN_sClientTransportDataContextType* pContext,
                                      const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t writeOffset,
                                      const OSCMN_sClientPipelineStatisticsType*, bool, bool,
                                      std::uint64_t* pObjectDataSize, std::uint64_t* pObjectDataStored,
                                      OSCMN_sJobStatisticsType* pJobStatistics) {
    std::size_t i = 0;
    // The write offset is only recorded for the test to check; it does not alter the reply.
    const std::int32_t rc = call(pContext, pCredentials, {kDataFlushOp, writeOffset}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::string store, object;
    // Stays empty unless the test wants the member to report another size than its model holds.
    std::optional<std::uint64_t> forced;
    {
        std::lock_guard<std::mutex> lock(g_data->mutex);
        store = side_of(i).storeKey;
        object = side_of(i).objectKey;
        forced = side_of(i).flushedDataSize;
    }
    const auto o = g_data->team.member(i).model.object(store, object);
    // The object has to be in the model by now, although the teamed mode session accepts one that
    // is not.
    if (!o) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    *pObjectDataSize = forced.value_or(o->DataSize);
    *pObjectDataStored = o->DataStored;
    std::memset(pJobStatistics, 0, sizeof *pJobStatistics);
    // Taken from the model even when a size is forced: with 4096 bytes stored and 1024 forced, the
    // caller reads a data size of 1024 and 4096 bytes written.
    pJobStatistics->BytesWritten = o->DataSize;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ScratchPadWrite(OSCLTTRN_sClientTransportDataContextType* pContext,
                                          const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint32_t,
                                          const OSCMN_sBufferType*, std::uint32_t) {
    std::size_t i = 0;
    // The records are dropped. The call is still logged and can fail, which is enough to see which
    // members a write went to.
    return call(pContext, pCredentials, {kDataScratchPadWriteOp}, &i);
}

std::int32_t osCltTrnData_ScratchPadRead(OSCLTTRN_sClientTransportDataContextType* pContext,
                                         const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType*,
                                         std::uint32_t, const OSCMNI_sScratchPadPartitionOffsetType*, OSCMN_sBufferType*,
                                         std::uint32_t* pNumRecordsReturned, bool* pPartialData) {
    std::size_t i = 0;
    const std::int32_t rc = call(pContext, pCredentials, {kDataScratchPadReadOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The record count is whatever the test put on the side; the caller's buffer is not written,
    // and the answer is never partial.
    std::lock_guard<std::mutex> lock(g_data->mutex);
    *pNumRecordsReturned = side_of(i).scratchRecordsReturned;
    *pPartialData = false;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ScratchPadStat(OSCLTTRN_sClientTransportDataContextType* pContext,
                                         const OSCMNI_sCredentialsSecureModeType* pCredentials, const OSCMN_sKeyType*,
                                         std::uint16_t partitionCount, const std::uint16_t*,
                                         OSCMNI_sScratchPadPartitionStatType* pStatResponseArray,
                                         std::uint16_t* pNumPartitionStatRecordsReturned) {
    std::size_t i = 0;
    const std::int32_t rc = call(pContext, pCredentials, {kDataScratchPadStatOp}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::lock_guard<std::mutex> lock(g_data->mutex);
    const auto& stats = side_of(i).partitionStats;
    // Bounded by both the caller's count and the prepared records: four asked with three prepared
    // gives 3. The partition numbers in the request are ignored, so the test must prepare the
    // records in the order in which they are to be returned.
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(partitionCount, stats.size()));
    std::copy_n(stats.begin(), n, pStatResponseArray);
    *pNumPartitionStatRecordsReturned = n;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ScratchPadSync(OSCLTTRN_sClientTransportDataContextType* pContext,
                                         const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint16_t,
                                         const std::uint16_t*) {
    std::size_t i = 0;
    // Has no effect beyond the log entry and the status; the requested partitions are not looked
    // at.
    return call(pContext, pCredentials, {kDataScratchPadSyncOp}, &i);
}

std::int32_t osCltTrnData_ScratchPadTruncate(OSCLTTRN_sClientTransportDataContextType* pContext,
                                             const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint32_t,
                                             const OSCMNI_sScratchPadPartitionOffsetType*) {
    std::size_t i = 0;
    // The prepared partition records stay as they are, so a later stat reports the same values
    // unless the test changes them.
    return call(pContext, pCredentials, {kDataScratchPadTruncateOp}, &i);
}

// ---------------------------------------------------------------------------
// Stand-in for the write-sections seek, owned by the section-write work, here only until
// that lands; the lead keeps that work's definition at merge.
// ---------------------------------------------------------------------------
std::int32_t osCltTrnData_ObjectSeekToWriteSections(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    std::uint64_t seekToWriteOffset, bool truncate, bool, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize, std::uint32_t requestedMaximumChunkDataSize,
    std::uint16_t requestedMaximumOverlappingSectionTransactions, std::uint32_t* pAgreedSectionSize,
    std::uint32_t* pAgreedMaximumManifestDataSize, std::uint32_t* pAgreedMaximumChunkDataSize,
    std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    std::size_t i = 0;
    // Offset and truncate flag go into the log with the opcode, so a test can check where each
    // member was told to resume.
    const std::int32_t rc = call(pContext, pCredentials, {kDataSeekToWriteSectionsOp, seekToWriteOffset, truncate}, &i);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::string store, object;
    {
        // The keys come from the earlier session or job start on this member, so one of those has
        // to come first for a truncation to reach the right object.
        std::lock_guard<std::mutex> lock(g_data->mutex);
        store = side_of(i).storeKey;
        object = side_of(i).objectKey;
    }
    // Cuts the object in the member's model to the seek offset, so a flush afterwards reports what
    // the model then holds. Without the flag the seek leaves the data alone.
    if (truncate) g_data->team.member(i).model.truncate_bytes(store, object, seekToWriteOffset);
    *pAgreedSectionSize = requestedSectionSize;
    *pAgreedMaximumManifestDataSize = requestedMaximumManifestDataSize;
    *pAgreedMaximumChunkDataSize = requestedMaximumChunkDataSize;
    *pAgreedMaximumOverlappingSectionTransactions = requestedMaximumOverlappingSectionTransactions;
    return OSCLT_ERR_SUCCESS;
}
