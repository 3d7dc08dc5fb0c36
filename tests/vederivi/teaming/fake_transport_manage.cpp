// Store and object management answered by the fake team's appliance models.
#include "fake_transport_manage.hpp"

#include <cstring>
#include <mutex>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_transport.h"

namespace fake_team {
namespace {
// Answers the store and object management calls from the appliance model of the member that the
// context's address and port name. A handler first goes through call(), which finds the member and
// settles the status. Handlers that create, modify or delete then log their arguments with
// record(), and the model does the work. The team pointer and the call log are shared by the
// handlers, so a ManageTeamGuard must be alive for a call to succeed. The log is not tied to that
// guard: its entries stay until clear_manage_calls().
Team* g_manage_team = nullptr;
// Covers g_calls only. The team pointer is not under it, so install and remove the guard while no
// transport call is running.
std::mutex g_calls_mutex;
std::vector<ManageCall> g_calls;

// The length comes from StringSize, so the buffer needs no terminator.
std::string text(const OSCMN_sAddressType& a) {
    return std::string(a.String, a.StringSize);
}

// The member a call reaches and its status: offline, a set status, or the credentials check.
std::int32_t call(OSCLTTRN_sClientTransportCmdContextType* ctx,
                  const OSCMNI_sCredentialsSecureModeType* credentials, int op, Member** out) {
    // No member can be looked up without both a context and an installed team.
    if (ctx == nullptr || g_manage_team == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Member* m = g_manage_team->find(text(ctx->ServerAddress.Address), ctx->ServerAddress.PortNumber);
    if (m == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The team's status comes before the credentials check, so a member with a failing status
    // reports that status even when the credentials are wrong too.
    const std::int32_t rc = g_manage_team->enter(*m, op);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (credentials == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Each member has its own hash, so credentials meant for another member fail here. Building
    // the string with its length compares size and content, zero bytes included.
    if (std::string(credentials->PasswordSecureModeHashed.String,
                    credentials->PasswordSecureModeHashed.StringSize) != m->secureHash) {
        // Counted on the team, so a test can see that wrong credentials were sent even if its
        // caller swallows the error.
        g_manage_team->note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    *out = m;
    // Only this path sets *out. Handlers therefore return on any other status before they touch
    // their member pointer, which is still null then.
    return OSCLT_ERR_SUCCESS;
}

// Fills in the address itself, which is why the handlers pass an empty first field.
void record(OSCLTTRN_sClientTransportCmdContextType* ctx, ManageCall c) {
    c.address = ctx == nullptr ? std::string() : text(ctx->ServerAddress.Address);
    std::lock_guard lock(g_calls_mutex);
    g_calls.push_back(std::move(c));
}

// Copies the bytes, so the log and the model do not depend on the caller's buffer. No record and a
// record with a null data pointer both give an empty vector.
std::vector<std::uint8_t> meta_bytes(const OSCMN_sObjectMetaType* meta) {
    if (meta == nullptr || meta->pMetaData == nullptr) return {};
    return std::vector<std::uint8_t>(meta->pMetaData, meta->pMetaData + meta->MetaSize);
}
}  // namespace

// The inner TeamGuard is built first, as it is declared first, and the old pointer is saved before
// it is replaced. Guards can therefore nest, provided they end in reverse order.
ManageTeamGuard::ManageTeamGuard(Team& team) : inner_(team), previous_(g_manage_team) {
    g_manage_team = &team;
}
ManageTeamGuard::~ManageTeamGuard() {
    // Runs before inner_ is destroyed, so the management calls lose this team first and the other
    // calls after that.
    g_manage_team = previous_;
}

// Hands out a copy made under the lock, so a test can walk it while further calls are logged.
std::vector<ManageCall> manage_calls() {
    std::lock_guard lock(g_calls_mutex);
    return g_calls;
}

// Filters a snapshot and takes no lock of its own: manage_calls() locks the mutex, which is not
// recursive.
std::vector<ManageCall> manage_calls(Team& team, std::size_t member, int op) {
    std::vector<ManageCall> out;
    for (auto& c : manage_calls())
        if (c.op == op && c.address == team.member(member).address) out.push_back(c);
    return out;
}

// Empties the log only; what the calls changed in the members' models stays.
void clear_manage_calls() {
    std::lock_guard lock(g_calls_mutex);
    g_calls.clear();
}

}  // namespace fake_team

using namespace fake_team;

std::int32_t osCltTrnCmd_CreateObjectStore(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
    const OSCMN_sWritePolicyType* pWritePolicy, const OSCMN_sQuotaPolicyType* pQuotaPolicy,
    const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
    const OSCMN_sStorageEncryptionPolicyType* pStorageEncryptionPolicy,
    const OSCMN_sTeamingPolicyType* pTeamingPolicy, const OSCMN_sStringType*,
    OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming, OSCMNI_eTeamMemberChangeType teamMemberChange) {
    Member* m = nullptr;
    std::int32_t rc = call(pContext, pCredentials, kCreateObjectStoreOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Logged before the model is asked, so a create that the model refuses still shows up. The
    // values follow the field order of ManageCall; a new field there must be matched in each of
    // these lists.
    record(pContext,
           {{}, kCreateObjectStoreOp, teamMemberChange, *pObjectStoreTeaming, {}, *pTeamingPolicy, 0, {}});
    OSCMN_sObjectStoreType s;
    // Fields not set below must read as zero and not as leftover stack content.
    std::memset(&s, 0, sizeof s);
    s.Key = *pObjectStoreKey;
    s.Description = *pDescription;
    // A new store starts at 2 and each modify adds 1, so a store held at version 2 goes to 3.
    s.Version = 2;
    s.WritePolicy = *pWritePolicy;
    s.QuotaPolicy = *pQuotaPolicy;
    s.JobRetentionPolicy = *pJobRetentionPolicy;
    s.StorageEncryptionPolicy = *pStorageEncryptionPolicy;
    s.TeamingPolicy = *pTeamingPolicy;
    s.ObjectStoreTeaming = *pObjectStoreTeaming;
    s.Status.IsOnline = true;
    // All three dedupe modes are offered, so a caller that checks capabilities finds support
    // whichever mode it wants.
    s.Capabilities.SupportStorageModeVariableBlockDedupe = true;
    s.Capabilities.SupportStorageModeFixedBlockDedupe = true;
    s.Capabilities.SupportStorageModeNoDedupe = true;
    rc = m->model.create_store(s);
    return rc;
}

std::int32_t osCltTrnCmd_ModifyObjectStore(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sStringType* pDescription,
    const OSCMN_sWritePolicyType* pWritePolicy, const OSCMN_sQuotaPolicyType* pQuotaPolicy,
    const OSCMN_sJobRetentionPolicyType* pJobRetentionPolicy,
    OSCMN_eSecureEraseOverwriteCountType secureEraseOverwriteCount,
    const OSCMN_sTeamingPolicyType* pTeamingPolicy, OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
    OSCMNI_eTeamMemberChangeType teamMemberChange) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kModifyObjectStoreOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Precedes the key lookup, so a modify of an unknown store is logged as well.
    record(pContext,
           {{}, kModifyObjectStoreOp, teamMemberChange, *pObjectStoreTeaming, {}, *pTeamingPolicy, 0, {}});
    // The record is fetched, changed and handed back whole. Fields this call does not carry, such
    // as the encryption policy and the capabilities, thus keep their values.
    auto s = m->model.store(key_text(*pObjectStoreKey));
    if (!s) return OSCLT_ERR_OBJECTSTORE_KEY_NOT_FOUND;
    s->Description = *pDescription;
    s->WritePolicy = *pWritePolicy;
    s->QuotaPolicy = *pQuotaPolicy;
    s->JobRetentionPolicy = *pJobRetentionPolicy;
    s->SecureEraseOverwriteCount = secureEraseOverwriteCount;
    s->TeamingPolicy = *pTeamingPolicy;
    s->ObjectStoreTeaming = *pObjectStoreTeaming;
    // Goes up even when the values sent equal those already held.
    s->Version += 1;
    return m->model.replace_store(*s);
}

std::int32_t osCltTrnCmd_DeleteObjectStore(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                           const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                           const OSCMN_sKeyType* pObjectStoreKey,
                                           OSCMN_sObjectStoreTeamingType* pObjectStoreTeaming,
                                           OSCMNI_eTeamMemberChangeType teamMemberChange) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kDeleteObjectStoreOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The teaming record and the change type are only logged; the model deletes by key alone.
    record(pContext, {{}, kDeleteObjectStoreOp, teamMemberChange, *pObjectStoreTeaming, {}, {}, 0, {}});
    return m->model.delete_store(key_text(*pObjectStoreKey));
}

// This query and the UUID query below leave no log entry, so asking manage_calls() for their
// opcodes finds nothing.
std::int32_t osCltTrnCmd_TeamedGetDefaultTeamingPolicy(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                       OSCMN_sTeamingPolicyType* pTeamingPolicy) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kDefaultTeamingPolicyOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pTeamingPolicy = m->model.default_teaming_policy();
    return OSCLT_ERR_SUCCESS;
}

// The UUID comes from the model of the member that was reached, and *pUUID is left untouched on
// failure.
std::int32_t osCltTrnCmd_TeamedGetUUID(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                       const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                       OSCMN_sTeamingUUIDType* pUUID) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kTeamedGetUUIDOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pUUID = m->model.next_uuid();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnCmd_CreateObject(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
    const OSCMN_sObjectStorageModeType* pObjectStorageMode, const OSCMN_sTagListType* pObjectTagList,
    const OSCMN_sObjectMetaType* pObjectMeta, OSCMN_sObjectTeamingType* pObjectTeaming,
    OSCMNI_eTeamMemberChangeType teamMemberChange, std::uint64_t teamedObjectExpansionSize) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kCreateObjectOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // The expansion size goes into the log only; the model is not told about it.
    record(pContext, {{},
                      kCreateObjectOp,
                      teamMemberChange,
                      {},
                      *pObjectTeaming,
                      {},
                      teamedObjectExpansionSize,
                      meta_bytes(pObjectMeta)});
    OSCMN_sObjectType o;
    // Leaves the data size and other unset fields at zero before the key, mode, tags and teaming
    // record are filled in.
    std::memset(&o, 0, sizeof o);
    o.Key = *pObjectKey;
    o.StorageMode = *pObjectStorageMode;
    o.TagList = *pObjectTagList;
    o.ObjectTeaming = *pObjectTeaming;
    return m->model.create_object(key_text(*pObjectStoreKey), o, meta_bytes(pObjectMeta));
}

std::int32_t osCltTrnCmd_ModifyObjectMeta(
    OSCLTTRN_sClientTransportCmdContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
    const OSCMN_sTagListType* pObjectTagList, const OSCMN_sObjectMetaType* pObjectMeta,
    OSCMN_sObjectTeamingType* pObjectTeaming, OSCMNI_eTeamMemberChangeType teamMemberChange) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kModifyObjectMetaOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    record(pContext,
           {{}, kModifyObjectMetaOp, teamMemberChange, {}, *pObjectTeaming, {}, 0, meta_bytes(pObjectMeta)});
    const std::string store = key_text(*pObjectStoreKey);
    const std::string key = key_text(*pObjectKey);
    // Checked before the first setter, so an unknown object gets its error with nothing changed.
    if (!m->model.object(store, key)) return OSCLT_ERR_OBJECT_KEY_NOT_FOUND;
    m->model.set_meta(store, key, meta_bytes(pObjectMeta));
    m->model.set_tags(store, key, std::string(pObjectTagList->String, pObjectTagList->StringSize));
    // The caller sees the status of this last step, the teaming update.
    return m->model.set_object_teaming(store, key, *pObjectTeaming);
}

std::int32_t osCltTrnCmd_DeleteObject(OSCLTTRN_sClientTransportCmdContextType* pContext,
                                      const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                      const OSCMN_sKeyType* pObjectStoreKey, const OSCMN_sKeyType* pObjectKey,
                                      OSCMN_sObjectTeamingType* pObjectTeaming,
                                      OSCMNI_eTeamMemberChangeType teamMemberChange) {
    Member* m = nullptr;
    const std::int32_t rc = call(pContext, pCredentials, kDeleteObjectOp, &m);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // As with stores, a delete is logged even if the model then rejects the key.
    record(pContext, {{}, kDeleteObjectOp, teamMemberChange, {}, *pObjectTeaming, {}, 0, {}});
    return m->model.delete_object(key_text(*pObjectStoreKey), key_text(*pObjectKey));
}
