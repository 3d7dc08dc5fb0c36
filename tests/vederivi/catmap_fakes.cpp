/*
 * Answers the list, capability, seek, read and write calls of the client from two in-memory
 * records, so that code using them can run without a server. A test fills the records with
 * objects, bytes and forced statuses, and reads back from them the filters, seeks and call counts
 * they collected. The two session classes build the contexts and handles such code expects, each
 * with a catalog map of its own. The records last as long as the process and belong to no session,
 * so what one test leaves in them is there for the next unless it is reset.
 */
#include "catmap_fakes.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "vederivi/osclt_teaming.h"

// The local static is built on the first call and each caller gets the same object by reference,
// so changes made by a test are seen by the fakes below.
FakeListing& fake_listing() {
    static FakeListing listing;
    return listing;
}

FakeDataObject& fake_data() {
    static FakeDataObject data;
    return data;
}

namespace {

// Splits on whitespace, so repeated blanks add no empty terms and a blank text gives an empty
// list.
std::vector<std::string> terms(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

bool matches(const FakeListedObject& o, const OSCMN_sObjectListFilterType& f) {
    // The key counts only when an exact match is asked for. Otherwise it is ignored altogether,
    // not treated as a prefix.
    if (f.KeyFilter.ExactMatchOnly &&
        o.key != std::string(f.KeyFilter.KeyFilter.String, f.KeyFilter.KeyFilter.StringSize))
        return false;
    const OSCMN_sTagListType& text = f.TagListFilter.TagListFilter;
    const std::vector<std::string> wanted =
        terms(std::string(text.String, strnlen(text.String, text.StringSize)));
    // A filter without tags accepts every object that got past the key check.
    if (wanted.empty()) return true;
    const std::vector<std::string> have = terms(o.tags);
    auto present = [&have](const std::string& t) {
        return std::find(have.begin(), have.end(), t) != have.end();
    };
    // Terms are compared whole. With "a b" wanted and an object tagged "b c", the any form matches
    // and the all form does not.
    return f.TagListFilter.AllMatchOnly ? std::all_of(wanted.begin(), wanted.end(), present)
                                        : std::any_of(wanted.begin(), wanted.end(), present);
}

// The cast is unchecked, so the handle must belong to a data session.
OSCLT_sClientDataSessionContextType* data_context(OSCLT_sSessionHandleType* h) {
    return static_cast<OSCLT_sClientDataSessionContextType*>(
        h->pSessionHandlePointer->pSessionContextPointer);
}

}  // namespace

std::int32_t osCltTeamCmd_GetCachedServerCapabilities(
    OSCLTTEAM_sClientTeamingCmdContextType*, OSCMN_sServerCapabilitiesType* pReturnedServerCapabilities) {
    if (pReturnedServerCapabilities == nullptr) return OSCLT_ERR_INTERNAL_ERROR;
    FakeListing& l = fake_listing();
    // A forced status returns before the output is touched. Otherwise the record is zeroed and
    // only the metadata room is filled in.
    if (l.capabilitiesStatus != 0) return l.capabilitiesStatus;
    *pReturnedServerCapabilities = OSCMN_sServerCapabilitiesType{};
    pReturnedServerCapabilities->MaximumMetadataSizePerListIteration = l.metadataRoom;
    return 0;
}

std::int32_t osCltCmd_ListObjects(OSCLT_sSessionHandleType*, const OSCMN_sKeyType*,
                                  const OSCMN_sObjectListFilterType* pObjectListFilter, bool includeMeta,
                                  bool, std::uint32_t objectArraySize, OSCMN_sObjectType* pObjectArray,
                                  OSCLT_sObjectTeamingListConsistencyStatusType*,
                                  OSCMN_sBufferType* pObjectMetaBuffer, OSCLT_sCompoundListHandleType*,
                                  bool* pPartialData, std::uint32_t* pNumObjectsReturned) {
    FakeListing& l = fake_listing();
    // The call and its filter are recorded before a forced status is returned, so a test can count
    // failed calls too. The outputs are also cleared first and read as an empty, complete list.
    ++l.calls;
    l.filters.push_back(*pObjectListFilter);
    *pPartialData = false;
    *pNumObjectsReturned = 0;
    if (l.forcedStatus != 0) return l.forcedStatus;
    std::vector<const FakeListedObject*> found;
    for (const FakeListedObject& o : l.objects)
        if (matches(o, *pObjectListFilter)) found.push_back(&o);
    // At most objectArraySize matches are returned: five matches with room for three give three
    // and set the partial flag. The list handle is not used, so calling again starts from the
    // first match and does not continue.
    const std::uint32_t n =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(found.size()), objectArraySize);
    std::uint32_t used = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        const FakeListedObject& o = *found[i];
        OSCMN_sObjectType& out = pObjectArray[i];
        out = OSCMN_sObjectType{};
        std::memcpy(out.Key.String, o.key.data(), std::min<std::size_t>(o.key.size(), 255));
        out.Key.StringSize = static_cast<std::uint32_t>(std::min<std::size_t>(o.key.size(), 255));
        std::memcpy(out.TagList.String, o.tags.data(), std::min<std::size_t>(o.tags.size(), 511));
        out.TagList.StringSize = static_cast<std::uint32_t>(std::min<std::size_t>(o.tags.size(), 511));
        if (includeMeta) {
            // Metas are packed one after the other: sizes 10 and 20 land at offsets 0 and 10, and
            // `used` ends at 30. If the next one does not fit, the call fails with the returned
            // count still 0, even though earlier array entries have been filled.
            if (used + o.meta.size() > pObjectMetaBuffer->BufferSize)
                return OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL;
            std::memcpy(pObjectMetaBuffer->pBufferLocation + used, o.meta.data(), o.meta.size());
            out.ObjectMeta = {static_cast<std::uint32_t>(o.meta.size()),
                              pObjectMetaBuffer->pBufferLocation + used};
            used += static_cast<std::uint32_t>(o.meta.size());
        }
    }
    // BufferSize changes from the room offered to the bytes used, so a caller that lists again
    // with the same buffer has to set it back.
    if (includeMeta) pObjectMetaBuffer->BufferSize = used;
    *pPartialData = found.size() > n;
    *pNumObjectsReturned = n;
    return 0;
}

std::int32_t osCltData_SeekToReadBytes(OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t offset,
                                       bool useLowBandwidthMode, std::uint32_t) {
    FakeDataObject& d = fake_data();
    ++d.seeks;
    d.seekOffsets.push_back(offset);
    // The offset is not checked against the data: a seek past the end succeeds, and the next read
    // reports it. The session state is set too, for code that looks at it to tell whether the
    // session is reading.
    d.readPosition = offset;
    data_context(pDataSessionHandle)->CurrentState =
        useLowBandwidthMode ? OSCLTDATAPRV_LOW_BW_READ_STATE : OSCLTDATAPRV_HIGH_BW_READ_STATE;
    return 0;
}

std::int32_t osCltData_ReadBytes(OSCLT_sSessionHandleType*, OSCMN_sBufferType* pDataBuffer) {
    FakeDataObject& d = fake_data();
    ++d.reads;
    const std::uint64_t size = d.bytes.size();
    const std::uint64_t wanted = pDataBuffer->BufferSize;
    // The position is compared first because size - readPosition is unsigned and would wrap to a
    // huge number past the end.
    std::uint64_t n = d.readPosition >= size ? 0 : std::min<std::uint64_t>(wanted, size - d.readPosition);
    bool cut = false;
    // Zero means no limit. With 100 bytes stored and 200 wanted from position 0, a read gives 100
    // and OSCLT_ERR_PAST_EXTENT; with a limit of 30 it gives 30 and OSCLT_ERR_PARTIAL_DATA, and
    // the next read goes on from 30.
    if (d.shortReadLimit != 0 && n > d.shortReadLimit) {
        n = d.shortReadLimit;
        cut = true;
    }
    if (n != 0) std::memcpy(pDataBuffer->pBufferLocation, d.bytes.data() + d.readPosition, n);
    d.readPosition += n;
    pDataBuffer->BufferSize = static_cast<std::uint32_t>(n);
    if (cut) return OSCLT_ERR_PARTIAL_DATA;
    return n < wanted ? OSCLT_ERR_PAST_EXTENT : 0;
}

std::int32_t osCltData_WriteBytes(OSCLT_sSessionHandleType*, OSCMN_sBufferType* pDataBuffer) {
    FakeDataObject& d = fake_data();
    if (d.writeStatus != 0) return d.writeStatus;
    // Writes overwrite in place and extend the data only when they reach past its end. The write
    // position is separate from the read position, so a seek for reading does not move it.
    const std::uint64_t end = d.writePosition + pDataBuffer->BufferSize;
    if (d.bytes.size() < end) d.bytes.resize(end);
    std::memcpy(d.bytes.data() + d.writePosition, pDataBuffer->pBufferLocation, pDataBuffer->BufferSize);
    d.writePosition = end;
    return 0;
}

// ---------------------------------------------------------------------------
// Sessions
// ---------------------------------------------------------------------------
CatMapCmdSession::CatMapCmdSession(OSCLT_eLogLevelType threshold)
    : log_(threshold), context_(std::make_unique<OSCLT_sClientCmdSessionContextType>()) {
    context_->LogContext = *log_.ctx();
    osCltCatMap_InitCatMap(&context_->LogContext, &context_->pCatMapContext);
    opaque_.pSessionContextPointer = context_.get();
    opaque_.SessionID = 7;
    opaque_.SessionType = OSCLTPRV_CMD_SESSION_TYPE;
    handle_.pSessionHandlePointer = &opaque_;
}

// The map is freed here, while the context holding its log still exists. The null check covers a
// session that has no map left to free.
CatMapCmdSession::~CatMapCmdSession() {
    if (context_->pCatMapContext != nullptr) osCltCatMap_FreeCatMap(&context_->pCatMapContext);
}

CatMapDataSession::CatMapDataSession(OSCLT_eLogLevelType threshold)
    : log_(threshold), context_(std::make_unique<OSCLT_sClientDataSessionContextType>()) {
    context_->LogContext = *log_.ctx();
    // The seek above ignores its buffer size argument, so the read buffer size is set here, to 1
    // MiB.
    context_->RequestedReadBytesPipelineBufferSize = 1u << 20;
    osCltCatMap_InitCatMap(&context_->LogContext, &context_->pCatMapContext);
    opaque_.pSessionContextPointer = context_.get();
    opaque_.SessionID = 8;
    opaque_.SessionType = OSCLTPRV_DATA_SESSION_TYPE;
    handle_.pSessionHandlePointer = &opaque_;
}

CatMapDataSession::~CatMapDataSession() {
    if (context_->pCatMapContext != nullptr) osCltCatMap_FreeCatMap(&context_->pCatMapContext);
}
