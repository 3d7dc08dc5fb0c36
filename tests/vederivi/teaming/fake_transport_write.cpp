// The data transport calls of section writes, answered in-process (see
// fake_transport_write.hpp).
#include "fake_transport_write.hpp"
#include "fake_transport_data.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "teaming/teaming_private.hpp"
#include "vederivi/osclt_errors.h"

namespace fake_write {
namespace {
// Answers the transport calls of a section write in-process, out of the appliance models of the
// installed Team. A handler first goes through enter, which finds the member by server address,
// compares the hashed password and applies a scripted status; only then is a member handed out.
// Match parks the decoded chunk list under its transaction id in pending, and Store takes it out
// again to build the section, so a Store needs an earlier Match with the same id and offset. Bid
// and Skip work without a parked entry. Members' logs and counters change under the team's mutex,
// which is not recursive.
Team* g_team = nullptr;
using Sha1 = vederivi_sim::ApplianceModel::Sha1;
using ChunkRef = vederivi_sim::ApplianceModel::ChunkRef;

// Clears the whole struct, then copies at most one byte less than the field holds, so a
// terminating zero stays in place. Longer text is cut, and StringSize counts the copied bytes
// without the terminator.
template <class S>
void set_text(S& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.String, text.data(), std::min(text.size(), sizeof s.String - 1));
    s.StringSize = static_cast<std::uint32_t>(std::min(text.size(), sizeof s.String - 1));
}

// The member of a transport, once its status for the call and the credentials check pass.
std::int32_t call(const OSCLTTRN_sClientTransportDataContextType* t, const OSCMNI_sCredentialsSecureModeType* c, Op op,
                  Member** out) {
    // Without an installed team the call fails here, before anything dereferences the pointer.
    if (g_team == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    Member* m = g_team->find(t);
    if (m == nullptr || c == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    // The comparison uses the stated size, not a terminator, so a hash with one byte more or less
    // is also refused.
    if (std::string(c->PasswordSecureModeHashed.String, c->PasswordSecureModeHashed.StringSize) != m->secureHash) {
        // note_mismatch locks the team's mutex itself, so it has to run before the lock below is
        // taken.
        g_team->note_mismatch();
        return OSCLT_ERR_INVALID_CREDENTIALS;
    }
    // Held only for the status lookup and released on return, which lets the handlers lock the
    // same mutex again afterwards.
    std::lock_guard lock(g_team->mutex());
    // A scripted status of 0 counts as none. On a non-zero one the handler returns it with its
    // outputs unwritten, since *out is set only on the success path.
    const auto it = m->statusByOp.find(op);
    if (it != m->statusByOp.end() && it->second != 0) return it->second;
    *out = m;
    return OSCLT_ERR_SUCCESS;
}

}  // namespace

// The id a member answers: the caller's own, unless a test set echoOverride to make the reply name
// another transaction.
std::uint8_t echo(const Member& m, std::uint8_t id) { return m.echoOverride.value_or(id); }
// Dereferences the installed team, so call it only after enter has succeeded.
std::mutex& lock_of() { return g_team->mutex(); }
Team* current() { return g_team; }
// Gives the handlers, which are defined outside this namespace, a way to the file-local call
// above.
std::int32_t enter(const OSCLTTRN_sClientTransportDataContextType* t, const OSCMNI_sCredentialsSecureModeType* c, Op op,
                   Member** out) {
    return call(t, c, op, out);
}

// Hands back the team that was installed before, so a guard can restore it and guards can nest.
// The pointer is not owned: the team must outlive its installation. It is a plain pointer, so swap
// it only while no transport call is running.
Team* install(Team* team) {
    Team* previous = g_team;
    g_team = team;
    return previous;
}

// Each member starts with kStore and kObject already created in its own model, because the
// handlers below write to these two names whatever the session was opened with.
Team::Team(std::size_t members) {
    for (std::size_t i = 0; i < members; ++i) {
        auto m = std::make_unique<Member>();
        m->address = "127.0.0." + std::to_string(i + 2);
        m->secureHash = "KEY-" + std::to_string(i);
        OSCMN_sObjectStoreType store{};
        set_text(store.Key, kStore);
        m->model.create_store(store);
        OSCMN_sObjectType object{};
        set_text(object.Key, kObject);
        m->model.create_object(kStore, object);
        members_.push_back(std::move(m));
    }
}

// Address and hash are filled from the member because find and call compare exactly these two. An
// index past the last member throws from at().
std::unique_ptr<OSCLTTRN_sClientTransportDataContextType> Team::transport(std::size_t i) const {
    auto t = std::make_unique<OSCLTTRN_sClientTransportDataContextType>();
    std::memset(t.get(), 0, sizeof *t);
    set_text(t->ServerAddress.Address, members_.at(i)->address);
    set_text(t->clientCredentialsSecureMode.PasswordSecureModeHashed, members_.at(i)->secureHash);
    t->State = LOGIN_AND_GET_COMPLETE;
    t->ProtocolVersion = members_.at(i)->protocolVersion;
    // No connection stands behind this struct, and -1 is not a valid descriptor.
    t->SocketFD = -1;
    return t;
}

// Matches on the address alone, so addresses must stay unique within a team. It takes no lock: the
// member list is filled in the constructor and does not change after that.
Member* Team::find(const OSCLTTRN_sClientTransportDataContextType* t) {
    if (t == nullptr) return nullptr;
    const std::string address(t->ServerAddress.Address.String, t->ServerAddress.Address.StringSize);
    for (auto& m : members_)
        if (m->address == address) return m.get();
    return nullptr;
}

// The mutex is mutable so that this const reader can lock it.
int Team::credential_mismatches() const {
    std::lock_guard lock(mutex_);
    return mismatches_;
}
// Locks by itself; a caller that already holds the team's mutex would deadlock.
void Team::note_mismatch() {
    std::lock_guard lock(mutex_);
    ++mismatches_;
}

}  // namespace fake_write


using fake_write::Member;
using fake_write::Op;
using ChunkRef = vederivi_sim::ApplianceModel::ChunkRef;

// Agrees to the requested sizes as they are, except the chunk data size and the overlap count,
// which a member can override to act out an appliance with lower limits. Offset and flags have no
// effect once a team is installed.
std::int32_t osCltTrnData_ObjectSeekToWriteSections(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    std::uint64_t seekToWriteOffset, bool truncate, bool stubbedOut, std::uint32_t requestedSectionSize,
    std::uint32_t requestedMaximumManifestDataSize,
    std::uint32_t requestedMaximumChunkDataSize, std::uint16_t requestedMaximumOverlappingSectionTransactions,
    std::uint32_t* pAgreedSectionSize, std::uint32_t* pAgreedMaximumManifestDataSize,
    std::uint32_t* pAgreedMaximumChunkDataSize, std::uint16_t* pAgreedMaximumOverlappingSectionTransactions) {
    // The program can hold only one definition of this function, so with no team installed the
    // call is passed on to the other fake with its arguments unchanged.
    if (fake_write::current() == nullptr)
        return fake_data_seek_to_write_sections(pContext, pCredentials, seekToWriteOffset, truncate, stubbedOut,
                                                requestedSectionSize, requestedMaximumManifestDataSize,
                                                requestedMaximumChunkDataSize,
                                                requestedMaximumOverlappingSectionTransactions, pAgreedSectionSize,
                                                pAgreedMaximumManifestDataSize, pAgreedMaximumChunkDataSize,
                                                pAgreedMaximumOverlappingSectionTransactions);
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::SeekSections, &m); rc != 0) return rc;
    std::lock_guard lock(fake_write::lock_of());
    ++m->seeks;
    *pAgreedSectionSize = requestedSectionSize;
    *pAgreedMaximumManifestDataSize = requestedMaximumManifestDataSize;
    *pAgreedMaximumChunkDataSize = m->agreedChunkDataSize.value_or(requestedMaximumChunkDataSize);
    *pAgreedMaximumOverlappingSectionTransactions =
        m->agreedOverlapping.value_or(requestedMaximumOverlappingSectionTransactions);
    return OSCLT_ERR_SUCCESS;
}

// Shares the seeks counter with the section seek, and ignores the offset and the flag. Unlike that
// call it has no fallback: with no team installed, enter returns an internal error.
std::int32_t osCltTrnData_ObjectSeekToWriteBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                 const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t,
                                                 bool, std::uint32_t requestedDataBufferSize,
                                                 std::uint32_t* pAgreedDataBufferSize) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::SeekBytes, &m); rc != 0) return rc;
    std::lock_guard lock(fake_write::lock_of());
    ++m->seeks;
    *pAgreedDataBufferSize = requestedDataBufferSize;
    return OSCLT_ERR_SUCCESS;
}

std::int32_t osCltTrnData_ObjectWriteBytes(OSCLTTRN_sClientTransportDataContextType* pContext,
                                           const OSCMNI_sCredentialsSecureModeType* pCredentials, std::uint64_t offset,
                                           const OSCMN_sBufferType* pDataPayload, std::uint32_t) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::WriteBytes, &m); rc != 0) return rc;
    // Copied out of the caller's buffer. The model is given the copy first and the log then takes
    // it by move, so the two steps cannot be swapped.
    std::vector<std::uint8_t> bytes(pDataPayload->pBufferLocation, pDataPayload->pBufferLocation + pDataPayload->BufferSize);
    m->model.write_bytes(fake_write::kStore, fake_write::kObject, offset, bytes);
    std::lock_guard lock(fake_write::lock_of());
    m->bytesWritten.push_back(std::move(bytes));
    return OSCLT_ERR_SUCCESS;
}

// Tells the caller which chunks of a section the member lacks. The manifest is a run of 22-byte
// entries, a 20-byte SHA-1 and a two-byte big-endian size; entries the model does not hold are
// returned unchanged and in order. The full chunk list, held or not, is parked for the Store that
// follows.
std::int32_t osCltTrnData_ObjectMatchSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    std::uint8_t sectionTransactionId, std::uint64_t sectionOffset, std::uint32_t sectionSize,
    std::uint32_t numSectionChunks, std::uint8_t, const OSCMN_sBufferType* pSectionManifest, std::uint32_t,
    std::uint8_t* pEchoedSectionTransactionId, std::uint32_t* pNumUnmatchedChunks,
    std::uint8_t* pUnmatchedManifestDataVersion, OSCMN_sBufferType* pUnmatchedManifest) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::Match, &m); rc != 0) return rc;
    // The size must fit exactly: 3 chunks need 66 bytes.
    if (pSectionManifest->BufferSize != numSectionChunks * 22) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    std::vector<ChunkRef> chunks;
    std::vector<std::uint8_t> unmatched;
    std::uint64_t total = 0;
    for (std::uint32_t c = 0; c < numSectionChunks; ++c) {
        const std::uint8_t* r = pSectionManifest->pBufferLocation + c * 22;
        ChunkRef ref{};
        std::copy(r, r + 20, ref.sha.begin());
        // The high byte comes first: 0x10 and 0x00 give 4096.
        ref.size = static_cast<std::uint32_t>(r[20] << 8 | r[21]);
        total += ref.size;
        chunks.push_back(ref);
        // Nothing is added to the model here, so a missing chunk that occurs twice in the section
        // is reported twice.
        if (!m->model.has_chunk(ref.sha)) unmatched.insert(unmatched.end(), r, r + 22);
    }
    // The chunks must add up to the section with no gap. BufferSize is still the caller's capacity
    // at this point; it becomes the used length further down, so this check has to come first.
    if (total != sectionSize || unmatched.size() > pUnmatchedManifest->BufferSize) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!unmatched.empty()) std::memcpy(pUnmatchedManifest->pBufferLocation, unmatched.data(), unmatched.size());
    pUnmatchedManifest->BufferSize = static_cast<std::uint32_t>(unmatched.size());
    *pNumUnmatchedChunks = static_cast<std::uint32_t>(unmatched.size() / 22);
    *pUnmatchedManifestDataVersion = 1;
    std::lock_guard lock(fake_write::lock_of());
    *pEchoedSectionTransactionId = fake_write::echo(*m, sectionTransactionId);
    m->transactions.push_back('M' + std::to_string(sectionTransactionId));
    // A repeated Match with the same id replaces the parked entry.
    m->pending[sectionTransactionId] = {{sectionOffset, sectionSize, true}, std::move(chunks)};
    return OSCLT_ERR_SUCCESS;
}

// Takes in the missing chunks, then turns the parked Match into a stored section. Chunks enter the
// model one by one as they are verified, before the transaction is looked up, so those already
// accepted stay held when a later check refuses the call.
std::int32_t osCltTrnData_ObjectStoreSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    std::uint8_t sectionTransactionId, std::uint64_t sectionOffset, std::uint32_t, std::uint32_t,
    std::uint32_t, std::uint32_t numUnmatchedChunksInPayload, std::uint8_t, bool,
    const OSCMN_sBufferType* pChunkData, std::uint32_t, std::uint8_t* pEchoedSectionTransactionId,
    std::uint8_t* pNumberOfSectionsStored, std::uint8_t* pLastCompletedSectionTransactionId) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::Store, &m); rc != 0) return rc;
    // Records: SHA-1, big-endian size, algorithm, then the (here uncompressed) data.
    std::uint32_t at = 0, records = 0;
    // A record header is 23 bytes: 20 of hash, 2 of size, 1 of algorithm. With 100 bytes of data
    // the first record ends at 123, where the next begins.
    while (at + 23 <= pChunkData->BufferSize) {
        const std::uint8_t* r = pChunkData->pBufferLocation + at;
        const std::uint32_t size = static_cast<std::uint32_t>(r[20] << 8 | r[21]);
        if (r[22] != 0 || at + 23 + size > pChunkData->BufferSize) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
        vederivi_sim::ApplianceModel::Sha1 sha{};
        // The hash is computed again from the data, so a payload that does not belong to its
        // stated hash is refused.
        SHA1(r + 23, size, sha.data());
        if (!std::equal(sha.begin(), sha.end(), r)) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
        // Must be asked before put_chunk, or every chunk would count as a duplicate.
        if (m->model.has_chunk(sha)) {
            std::lock_guard lock(fake_write::lock_of());
            ++m->duplicateChunks;
        }
        m->model.put_chunk(sha, std::vector<std::uint8_t>(r + 23, r + 23 + size));
        at += 23 + size;
        ++records;
    }
    // An empty payload with a stated count of 0 passes: all chunks of that section were already
    // held.
    if (records != numUnmatchedChunksInPayload) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    std::unique_lock lock(fake_write::lock_of());
    const auto it = m->pending.find(sectionTransactionId);
    if (it == m->pending.end() || it->second.first.offset != sectionOffset) return OSCLT_ERR_JOB_SEQUENCING_ERROR;
    // Copies the parked entry, because the erase on the next line invalidates the iterator.
    auto [section, chunks] = it->second;
    m->pending.erase(it);
    m->transactions.push_back('S' + std::to_string(sectionTransactionId));
    m->chunksReceived += static_cast<int>(records);
    m->sections.push_back(section);
    // The section is built in the model without holding the team's lock.
    lock.unlock();
    // Every chunk of the section must now be held.
    if (m->model.store_section(fake_write::kStore, fake_write::kObject, sectionOffset, chunks) != 0)
        return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    *pEchoedSectionTransactionId = fake_write::echo(*m, sectionTransactionId);
    *pNumberOfSectionsStored = 1;
    *pLastCompletedSectionTransactionId = sectionTransactionId;
    return OSCLT_ERR_SUCCESS;
}

// Reports which key chunks the member holds. Keys are hash prefixes of numKeyHashBytes each,
// looked up by prefix in the model; matches are packed one after another in the order asked. The
// member's set space statistics go along with the answer.
std::int32_t osCltTrnData_TeamedObjectBidSection(
    OSCLTTRN_sClientTransportDataContextType* pContext, const OSCMNI_sCredentialsSecureModeType* pCredentials,
    std::uint8_t sectionTransactionId, std::uint64_t, std::uint32_t, std::uint32_t numKeyChunks,
    std::uint32_t numKeyHashBytes, std::uint8_t, const OSCMN_sBufferType* pKeyManifest, std::uint32_t,
    OSCMNI_sBidSpaceStatisticsType* pBidSpaceStatistics, std::uint8_t* pEchoedSectionTransactionId,
    std::uint32_t* pNumMatchedKeyChunks, std::uint8_t* pMatchedManifestDataVersion, OSCMN_sBufferType* pMatchedManifest) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::Bid, &m); rc != 0) return rc;
    if (pKeyManifest->BufferSize != numKeyChunks * numKeyHashBytes) return OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    std::uint32_t matched = 0;
    for (std::uint32_t k = 0; k < numKeyChunks; ++k) {
        const std::uint8_t* key = pKeyManifest->pBufferLocation + k * numKeyHashBytes;
        if (!m->model.has_chunk_prefix({key, numKeyHashBytes})) continue;
        // The product is where the slot to be written ends: with 8-byte keys the third match fills
        // bytes 16 to 23.
        if ((matched + 1) * numKeyHashBytes <= pMatchedManifest->BufferSize)
            std::memcpy(pMatchedManifest->pBufferLocation + matched * numKeyHashBytes, key, numKeyHashBytes);
        ++matched;
    }
    pMatchedManifest->BufferSize = matched * numKeyHashBytes;
    *pNumMatchedKeyChunks = matched;
    *pMatchedManifestDataVersion = 1;
    std::lock_guard lock(fake_write::lock_of());
    *pBidSpaceStatistics = m->space;
    *pEchoedSectionTransactionId = fake_write::echo(*m, sectionTransactionId);
    m->transactions.push_back('B' + std::to_string(sectionTransactionId));
    return OSCLT_ERR_SUCCESS;
}

// In the last phase the skip becomes a hole in the model and counts as one section. Before that it
// is only logged and the count is 0.
std::int32_t osCltTrnData_TeamedObjectSkipSection(OSCLTTRN_sClientTransportDataContextType* pContext,
                                                  const OSCMNI_sCredentialsSecureModeType* pCredentials,
                                                  std::uint8_t sectionTransactionId, std::uint64_t sectionOffset,
                                                  std::uint32_t sectionSize, bool isLastTransactionPhase,
                                                  std::uint8_t* pEchoedSectionTransactionId,
                                                  std::uint8_t* pNumberOfSectionsStored,
                                                  std::uint8_t* pLastCompletedSectionTransactionId) {
    Member* m = nullptr;
    if (const std::int32_t rc = fake_write::enter(pContext, pCredentials, Op::Skip, &m); rc != 0) return rc;
    if (isLastTransactionPhase) m->model.record_hole(fake_write::kStore, fake_write::kObject, sectionOffset, sectionSize);
    std::lock_guard lock(fake_write::lock_of());
    m->transactions.push_back((isLastTransactionPhase ? 'L' : 'K') + std::to_string(sectionTransactionId));
    // Holes join the same list as stored sections, so the list keeps the order in which the member
    // got both.
    if (isLastTransactionPhase) m->sections.push_back({sectionOffset, sectionSize, false});
    *pEchoedSectionTransactionId = fake_write::echo(*m, sectionTransactionId);
    *pNumberOfSectionsStored = isLastTransactionPhase ? 1 : 0;
    *pLastCompletedSectionTransactionId = sectionTransactionId;
    return OSCLT_ERR_SUCCESS;
}


