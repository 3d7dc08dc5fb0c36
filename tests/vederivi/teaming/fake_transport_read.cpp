// The data transport calls of read routing, answered in-process from the members'
// appliance models (see fake_transport_read.hpp).
#include "fake_transport_read.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "vederivi/osclt_errors.h"
#include "teaming/skip_crew.hpp"
#include "vederivi/osclt_transport.h"

namespace fake_team {
namespace {
// Answers read seeks, reads, skips and extent-region queries from the members' models, and builds
// the data context that such calls run on. ReadSession allocates one transport context per member
// in its set and registers a DataState for it, which the handlers find by the context's address. A
// seek must precede reads and skips, and each of those must start where the last one ended.
// Statuses and credentials go through the installed team, so one is needed besides the session.
// The access log and mismatch count are global and outlast a session until clear_accesses().
std::mutex g_mutex;
// Holds owning raw pointers: the ReadSession constructor creates the states and its destructor
// deletes them.
std::map<const OSCLTTRN_sClientTransportDataContextType*, DataState*> g_states;
std::map<const Member*, std::size_t> g_index;
std::map<std::size_t, std::vector<Access>> g_accesses;
int g_mismatches = 0;

// The lock covers the lookup only. The state is then used without it, so one context should serve
// one call at a time.
DataState* state_of(const OSCLTTRN_sClientTransportDataContextType* t) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_states.find(t);
    return it == g_states.end() ? nullptr : it->second;
}

std::string hash_text(const OSCMN_sStringType& s) { return std::string(s.String, s.StringSize); }

// The member's status for a call: offline, a status a test set, or its own credentials.
std::int32_t enter(OSCLTTRN_sClientTransportDataContextType* t, const OSCMNI_sCredentialsSecureModeType* c, int op,
                   DataState** out) {
    DataState* s = state_of(t);
    if (s == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Team* team = install(nullptr);
    install(team);
    if (team == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // Asked before the credentials are compared, so a failing member status hides a wrong hash.
    const std::int32_t rc = team->enter(*s->member, op);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    // Missing credentials count as a mismatch, just like a wrong hash.
    if (c == nullptr || hash_text(c->PasswordSecureModeHashed) != s->member->secureHash) {
        team->note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    *out = s;
    return OSCLT_ERR_SUCCESS;
}

// A read or skip must start where the member stands.
bool at_position(DataState* s, const char* kind, std::uint64_t offset, std::uint64_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Logged before the position is checked, so a misplaced access is listed too.
    g_accesses[g_index[s->member]].push_back(Access{kind, offset, size});
    if (offset == s->position) return true;
    // For example, a member standing at 4096 that is asked for 8192 adds one here, and the handler
    // returns the pipeline offset error.
    ++g_mismatches;
    return false;
}

std::uint64_t data_size(const DataState& s) {
    const auto o = s.member->model.object(s.store, s.object);
    // An object the model does not hold counts as empty, so any skip that ends above 0 on it is
    // partial.
    return o ? o->DataSize : 0;
}
}  // namespace

int position_mismatches() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_mismatches;
}
std::vector<Access> accesses(std::size_t member) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Indexing creates an empty list for a member without accesses, so asking about an idle member
    // is fine.
    return g_accesses[member];
}
void clear_accesses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_accesses.clear();
    g_mismatches = 0;
}

ReadSession::ReadSession(Team& team, std::uint64_t set, const std::string& store, const std::string& object) {
    // Zeroed memory gives every field not set below a null or 0 value, which the slot checks rely
    // on. The destructor pairs this with free().
    ctx_ = static_cast<OSCLTTEAM_sClientTeamingDataContextType*>(
        std::calloc(1, sizeof(OSCLTTEAM_sClientTeamingDataContextType)));
    ctx_->pOriginalLogContext = log.ctx();
    ctx_->LogContext = *log.ctx();
    // Zero is a valid file descriptor, so the cleared value would not mean "no file".
    ctx_->HashFileFD = -1;
    ctx_->TeamingMode = true;
    ctx_->InitialTeamMemberIndex = osclt_team::lowest_member(set);
    // Every member of the set starts out both as a creation member and as online.
    ctx_->CreationTeamMemberBitMask = set;
    ctx_->OnlineTeamMemberBitMask = set;
    ctx_->ObjectStorageModeOnOpen.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    ctx_->pSpawnerJoinerTransportErrors = transportErrors.data();
    osCltThr_InitMutex(&ctx_->LogContext, &ctx_->ModuleEntryMutex);
    for (std::size_t i = 0; i < team.size(); ++i) {
        // The shift binds tighter than the mask, so this tests bit i. A set of 5 with three
        // members fills slots 0 and 2 and leaves slot 1 null.
        if ((set >> i & 1) == 0) continue;
        auto* t = static_cast<OSCLTTRN_sClientTransportDataContextType*>(
            std::calloc(1, sizeof(OSCLTTRN_sClientTransportDataContextType)));
        Member& m = team.member(i);
        t->ServerCapabilities = m.capabilities;
        t->clientCredentialsSecureMode.PasswordSecureModeHashed.StringSize =
            static_cast<std::uint32_t>(m.secureHash.size());
        // The hash has to fit the context's buffer, as nothing here shortens it. Its length was
        // stored above, so no terminator is needed.
        std::memcpy(t->clientCredentialsSecureMode.PasswordSecureModeHashed.String, m.secureHash.data(),
                    m.secureHash.size());
        auto* s = new DataState;
        s->member = &m;
        s->store = store;
        s->object = object;
        // Taken only once the state is filled in, so a lookup cannot find a half-built one.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_states[t] = s;
        g_index[&m] = i;
        ctx_->pClientTransportDataContexts[i] = t;
    }
}

ReadSession::~ReadSession() {
    // Must come first, while the contexts and the mutex that are torn down below still exist.
    osclt_team::end_session_skip_crew(ctx_);  // as the close would
    for (auto*& t : ctx_->pClientTransportDataContexts) {
        if (t == nullptr) continue;
        {
            // State and map entry go under one lock, so no lookup can return the deleted state.
            std::lock_guard<std::mutex> lock(g_mutex);
            delete g_states[t];
            g_states.erase(t);
        }
        std::free(t);
        t = nullptr;
    }
    // Needs the log context inside ctx_, so it precedes the free.
    osCltThr_DestroyMutex(&ctx_->LogContext, &ctx_->ModuleEntryMutex);
    std::free(ctx_);
}

// Valid only for a member in the session's set; other slots have no state to refer to.
DataState& ReadSession::state(std::size_t member) { return *state_of(ctx_->pClientTransportDataContexts[member]); }

}  // namespace fake_team

using namespace fake_team;

std::int32_t osCltTrnData_ObjectSeekToReadBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                std::uint64_t seekToReadOffset, std::uint32_t requestedDataBufferSize,
                                                std::uint32_t* pAgreedDataBufferSize) {
    DataState* s = nullptr;
    const std::int32_t rc = enter(pContext, pCredentials, kSeekToReadBytesOp, &s);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    s->reading = true;
    // A seek may go anywhere and is not checked against the old position, so it also recovers from
    // a mismatch.
    s->position = seekToReadOffset;
    s->agreed = s->agreeAtMost != 0 ? std::min(s->agreeAtMost, requestedDataBufferSize) : requestedDataBufferSize;
    *pAgreedDataBufferSize = s->agreed;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ObjectReadBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                          const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t offset,
                                          bool* pPartialData, OSCMN_sBufferType* pDataPayload,
                                          std::uint32_t containingBufferSize) {
    DataState* s = nullptr;
    const std::int32_t rc = enter(pContext, pCredentials, kReadBytesOp, &s);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (!s->reading) return OSCLT_ERR_JOB_SEQUENCING_ERROR;
    // On entry BufferSize is the size wanted; on return it is the size delivered.
    if (!at_position(s, "read", offset, pDataPayload->BufferSize)) return OSCLT_ERR_PIPELINE_OFFSET_MISMATCH;
    if (pDataPayload->BufferSize > containingBufferSize) return OSCLT_ERR_INTERNAL_ERROR;
    std::vector<std::uint8_t> bytes;
    // Capped at the size agreed in the seek. A request for 1000 with 400 agreed yields at most 400
    // bytes, flagged partial.
    const std::int32_t readRc = s->member->model.read_bytes(
        s->store, s->object, offset, std::min(pDataPayload->BufferSize, s->agreed), &bytes);
    if (readRc != OSCLT_ERR_SUCCESS) return readRc;
    *pPartialData = bytes.size() < pDataPayload->BufferSize;
    std::memcpy(pDataPayload->pBufferLocation, bytes.data(), bytes.size());
    // Overwritten only after the partial flag has been worked out from the requested size.
    pDataPayload->BufferSize = static_cast<std::uint32_t>(bytes.size());
    s->position = offset + bytes.size();
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_TeamedObjectSkipBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                std::uint64_t skipOffset, std::uint32_t skipSize, bool* pPartialData) {
    DataState* s = nullptr;
    const std::int32_t rc = enter(pContext, pCredentials, kSkipBytesOp, &s);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    if (!s->reading) return OSCLT_ERR_JOB_SEQUENCING_ERROR;
    if (!at_position(s, "skip", skipOffset, skipSize)) return OSCLT_ERR_PIPELINE_OFFSET_MISMATCH;
    *pPartialData = skipOffset + skipSize > data_size(*s);
    // Moves by the full skip size even past the end. Skipping 200 from 900 in an object of 1000
    // bytes is partial, yet the next access must start at 1100.
    s->position = skipOffset + skipSize;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_TeamedObjectGetExtentRegions(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    const OSCMN_sExtentType* pExtent, std::uint32_t regionArraySize, const OSCMN_sKeyType* pParentObjectKey,
    bool* pBlankParent, bool* pPartialData, bool* pPartialResults, OSCMN_sExtentType* pActualExtent,
    std::uint32_t* pNumRegions, OSCMNI_sTeamMemberObjectRegionType* pRegionArray) {
    DataState* s = nullptr;
    const std::int32_t rc = enter(pContext, pCredentials, kGetExtentRegionsOp, &s);
    if (rc != OSCLT_ERR_SUCCESS) return rc;
    std::uint64_t bit = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The member's place in the team as a bit mask: index 2 gives 4.
        bit = std::uint64_t{1} << g_index[s->member];
        g_accesses[g_index[s->member]].push_back(Access{"regions", pExtent->Offset, pExtent->Size});
    }
    std::vector<OSCMNI_sTeamMemberObjectRegionType> all;
    // Scripted regions replace the model's entirely, but are clipped and counted in the same way.
    if (s->regions) {
        all = *s->regions;
    } else {
        // A parent key of size 0 asks about the session's own object.
        const std::string object = pParentObjectKey->StringSize != 0 ? key_text(*pParentObjectKey) : s->object;
        std::vector<vederivi_sim::ApplianceModel::Region> held;
        s->member->model.regions(s->store, object, &held);
        for (const auto& g : held) all.push_back({bit, g.offset, g.size, 1, g.hasData});
    }
    *pBlankParent = s->blankParent;
    const std::uint64_t end = pExtent->Offset + pExtent->Size;
    std::uint64_t objectEnd = 0;
    std::uint32_t n = 0;
    *pPartialResults = false;
    for (const auto& r : all) {
        // Taken over all regions, including those outside the extent or beyond the array, because
        // the partial-data flag compares the extent's end with the object's end.
        objectEnd = std::max(objectEnd, r.TeamedObjectOffset + r.Size);
        const std::uint64_t from = std::max(r.TeamedObjectOffset, pExtent->Offset);
        const std::uint64_t to = std::min(r.TeamedObjectOffset + r.Size, end);
        // Drops regions that miss the extent but keeps zero-sized ones. For an extent from 100 to
        // 300, a region at 50 of size 100 is cut to 100 up to 150.
        if (from >= to && r.Size != 0) continue;
        if (n == regionArraySize) {
            *pPartialResults = true;
            // Carries on instead of stopping, so that objectEnd still sees the remaining regions.
            continue;
        }
        pRegionArray[n] = r;
        if (r.Size != 0) {
            pRegionArray[n].TeamedObjectOffset = from;
            pRegionArray[n].Size = to - from;
        }
        ++n;
    }
    *pNumRegions = n;
    *pPartialData = end > objectEnd;
    // Measured to the end of the last region written, so regions must come in ascending order.
    // With an extent at 100 of size 200 and a last region at 150 of size 50, 100 bytes are
    // covered.
    const std::uint64_t covered =
        n == 0 ? 0 : pRegionArray[n - 1].TeamedObjectOffset + pRegionArray[n - 1].Size - pExtent->Offset;
    *pActualExtent = OSCMN_sExtentType{pExtent->Offset, std::min(covered, pExtent->Size)};
    return OSCLT_ERR_SUCCESS;
}
