// The parent, clone and verify data calls, answered in-process (see fake_transport_parents.hpp).
#include "fake_transport_parents.hpp"

#include <algorithm>
#include <mutex>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_transport.h"

namespace fake_team {
namespace {
// Answers the parent, clone and verify data calls for the members of a read session. ParentTeam
// registers one Entry per data context, keyed by the context's address. A handler passes through
// enter(), which logs the call and returns any status the test set, and only on success builds an
// answer from the script or the model. The contexts and DataState objects belong to the
// ReadSession, so it must outlive the ParentTeam. The mutex covers the map and not later use of an
// Entry, so script a side before calls run.
struct Entry {
    // Borrowed from the ReadSession, which deletes it.
    DataState* state;
    ParentSide side;
};
std::mutex g_mutex;
// Map nodes do not move on insertion, so the Entry pointers and ParentSide references handed out
// stay valid until their own entry is erased.
std::map<const OSCLTTRN_sClientTransportDataContextType*, Entry> g_entries;

// The member's entry and the status a test set for this call, after noting the call.
std::int32_t enter(OSCLTTRN_sClientTransportDataContextType* t, ParentOp op, const std::string& call, Entry** out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_entries.find(t);
    // A context outside a live ParentTeam fails here and leaves no trace in a log.
    if (it == g_entries.end()) return OSCLT_ERR_INTERNAL_ERROR;
    // Noted before the status is looked up, so a call the test makes fail is still listed.
    it->second.side.calls.push_back(call);
    *out = &it->second;
    const auto s = it->second.side.status.find(op);
    return s == it->second.side.status.end() ? OSCLT_ERR_SUCCESS : s->second;
}

// Offset 4096 and size 512 give "4096+512".
std::string span(std::uint64_t offset, std::uint64_t size) {
    return std::to_string(offset) + "+" + std::to_string(size);
}
}  // namespace

ParentTeam::ParentTeam(ReadSession& session) : session_(session) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Slots are indexed by member, and a member outside the session has a null slot that gets no
    // entry.
    for (std::size_t i = 0; i < OSCMN_MAX_TEAM_MEMBERS; ++i)
        if (auto* t = session.ctx()->pClientTransportDataContexts[i]) g_entries[t] = Entry{&session.state(i), {}};
}

// Finds its keys through the session's slots, so it has to run before the ReadSession destructor
// frees the contexts and clears those slots.
ParentTeam::~ParentTeam() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto* t : session_.ctx()->pClientTransportDataContexts)
        if (t != nullptr) g_entries.erase(t);
}

// Throws std::out_of_range for a member outside the session, because a null context is not in the
// map. The reference is used after the lock is released.
ParentSide& ParentTeam::side(std::size_t member) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries.at(session_.ctx()->pClientTransportDataContexts[member]).side;
}

std::vector<std::string> ParentTeam::calls(std::size_t member) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries.at(session_.ctx()->pClientTransportDataContexts[member]).side.calls;
}

// Clears the log of every registered entry, those of another live ParentTeam included; scripted
// answers and statuses stay.
void ParentTeam::clear_calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [t, e] : g_entries) e.side.calls.clear();
}

}  // namespace fake_team

using namespace fake_team;

std::int32_t osCltTrnData_ObjectOpenParent(OSCLTTRN_sClientTransportDataContextType* pContext,
                                           const OSCMNI_sCredentialsSecureModeType*, const OSCMN_sKeyType* pParentObjectKey,
                                           OSCMN_sObjectType* pParentObject) {
    Entry* e = nullptr;
    const std::string key = key_text(*pParentObjectKey);
    const std::int32_t rc = enter(pContext, ParentOp::Open, "open " + key, &e);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // A scripted record wins whatever key was asked for; the key still appears in the log.
    if (e->side.parent) {
        *pParentObject = *e->side.parent;
    } else {
        // A parent the model does not hold yields a zeroed record with a success status, not a key
        // error.
        const auto o = e->state->member->model.object(e->state->store, key);
        *pParentObject = o ? *o : OSCMN_sObjectType{};
    }
    return OSCLT_ERR_SUCCESS;
}

// No open state is kept, so a close without an earlier open succeeds too; only the order in the
// log shows it.
std::int32_t osCltTrnData_ObjectCloseParent(OSCLTTRN_sClientTransportDataContextType* pContext,
                                            const OSCMNI_sCredentialsSecureModeType*, const OSCMN_sKeyType* pParentObjectKey) {
    Entry* e = nullptr;
    return enter(pContext, ParentOp::Close, "close " + key_text(*pParentObjectKey), &e);
}

// The agreed size is the smaller of the request and agreeAtMost, where 0 means no limit. With a
// limit of 65536, a request for 262144 gets 65536 and one for 4096 gets 4096.
std::int32_t osCltTrnData_ObjectSeekToReadParentExtents(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                        const OSCMNI_sCredentialsSecureModeType*, bool,
                                                        std::uint32_t requestedDataBufferSize,
                                                        std::uint32_t* pAgreedDataBufferSize) {
    Entry* e = nullptr;
    const std::int32_t rc = enter(pContext, ParentOp::SeekRead, "seekread", &e);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    *pAgreedDataBufferSize =
        e->side.agreeAtMost != 0 ? std::min(e->side.agreeAtMost, requestedDataBufferSize) : requestedDataBufferSize;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ObjectReadParentExtentBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                      const OSCMNI_sCredentialsSecureModeType*,
                                                      const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                      bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                                      std::uint32_t containingBufferSize) {
    Entry* e = nullptr;
    const OSCMN_sExtentType& x = pParentObjectKeyExtent->ObjectExtent;
    const std::int32_t rc = enter(pContext, ParentOp::Read, "read " + span(x.Offset, x.Size), &e);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Tested before the model is read, so an extent larger than the caller's buffer is never
    // copied.
    if (x.Size > containingBufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    std::vector<std::uint8_t> bytes;
    const std::int32_t readRc = e->state->member->model.read_bytes(
        e->state->store, key_text(pParentObjectKeyExtent->ObjectKey), x.Offset, x.Size, &bytes);
    // The payload and the partial flag are still untouched when the model fails.
    if (readRc != OSCLT_ERR_SUCCESS) return readRc;
    std::copy(bytes.begin(), bytes.end(), pDataPayload->pBufferLocation);
    // Reports what was delivered. If 1000 bytes are asked for and the model has 600, the size
    // becomes 600 and the partial flag is set.
    pDataPayload->BufferSize = static_cast<std::uint32_t>(bytes.size());
    *pPartialData = bytes.size() < x.Size;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_TeamedObjectSkipParentExtentBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                            const OSCMNI_sCredentialsSecureModeType*,
                                                            const OSCMN_sObjectKeyExtentType* pParentObjectKeyExtent,
                                                            bool* pPartialData) {
    Entry* e = nullptr;
    const OSCMN_sExtentType& x = pParentObjectKeyExtent->ObjectExtent;
    const std::int32_t rc = enter(pContext, ParentOp::Skip, "skip " + span(x.Offset, x.Size), &e);
    // A skip never reports partial data, even past the parent's end; the extent can be checked in
    // the log.
    if (rc == OSCLT_ERR_SUCCESS) *pPartialData = false;
    return rc;
}

// Changes nothing in the model. An offset of 8192 with truncation is logged as "seekclone 8192 t".
std::int32_t osCltTrnData_ObjectSeekToCloneExtents(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                   const OSCMNI_sCredentialsSecureModeType*, std::uint64_t seekToCloneOffset,
                                                   bool truncate, std::uint32_t) {
    Entry* e = nullptr;
    return enter(pContext, ParentOp::SeekClone,
                 "seekclone " + std::to_string(seekToCloneOffset) + (truncate ? " t" : " f"), &e);
}

std::int32_t osCltTrnData_ObjectCloneExtent(OSCLTTRN_sClientTransportDataContextType* pContext,
                                            const OSCMNI_sCredentialsSecureModeType*, std::uint32_t,
                                            const OSCMN_sObjectKeyExtentType*, const OSCMN_sExtentType* pChildObjectExtent,
                                            bool* pParentPartialData, bool* pParentPastExtent, bool* pParentNotOpen,
                                            std::uint64_t* pBytesCloned,
                                            OSCMN_sObjectKeyExtentType* pBadParentObjectKeyExtent) {
    Entry* e = nullptr;
    const std::int32_t rc = enter(pContext, ParentOp::Clone, "clone", &e);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    CloneAnswer a;
    // Without a script, the whole child extent counts as cloned and no flag is set. No data is
    // moved in the model.
    a.bytesCloned = pChildObjectExtent->Size;
    // The script replaces the whole answer, byte count included, so one that sets only a flag
    // reports 0 bytes cloned.
    if (e->side.clone) a = *e->side.clone;
    *pParentPartialData = a.partial;
    *pParentPastExtent = a.pastExtent;
    *pParentNotOpen = a.notOpen;
    *pBytesCloned = a.bytesCloned;
    *pBadParentObjectKeyExtent = a.bad;
    return OSCLT_ERR_SUCCESS;
}

// Computes no checksum: the extent and algorithm are ignored, and the answer is the side's
// checksum, zeroed unless the test sets it.
std::int32_t osCltTrnData_VerifyExtent(OSCLTTRN_sClientTransportDataContextType* pContext,
                                       const OSCMNI_sCredentialsSecureModeType*, const OSCMN_sExtentType*,
                                       OSCMN_eChecksumAlgorithmType, OSCMN_sVerifyChecksumType* pExtentChecksum) {
    Entry* e = nullptr;
    const std::int32_t rc = enter(pContext, ParentOp::Verify, "verify", &e);
    if (rc == OSCLT_ERR_SUCCESS) *pExtentChecksum = e->side.checksum;
    return rc;
}
