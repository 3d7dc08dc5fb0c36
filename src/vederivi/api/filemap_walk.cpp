// FileMap path walks: a relative path to its node, and a node back to its path, one
// object listing per step.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "catmap_private.hpp"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_teaming.h"

namespace {

// The listing's metadata room may be up to 4 GiB: it is mapped, so that only the pages a
// listing fills are ever committed.
class MetaRoom {
  public:
    // A requested size of zero is raised to one, because mmap refuses a zero length. A capability
    // that reports no metadata room therefore still gets a valid mapping.
    explicit MetaRoom(std::uint32_t size) : size_(std::max(size, 1u)) {
        // MAP_NORESERVE asks the kernel not to set swap aside for the whole range, which could
        // otherwise make a mapping of several GiB fail. Anonymous pages read as zero until
        // something is written to them.
        void* p =
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        // mmap reports failure as MAP_FAILED, which is not a null pointer. It is turned into
        // nullptr here so that the caller and the destructor can use a plain null test.
        bytes_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    ~MetaRoom() {
        if (bytes_ != nullptr) munmap(bytes_, size_);
    }
    // The object owns its mapping. A copy would unmap the same range a second time, so copying is
    // ruled out.
    MetaRoom(const MetaRoom&) = delete;
    MetaRoom& operator=(const MetaRoom&) = delete;
    std::uint8_t* get() const { return bytes_; }

  private:
    // Holds the length actually mapped, after the raise to one, because munmap has to be given
    // that same length.
    std::size_t size_;
    std::uint8_t* bytes_ = nullptr;
};

// Selects one object by its exact key. The whole filter is cleared first, so a record reused from
// an earlier step carries no old key or tag text into the next listing.
void key_filter(OSCMN_sObjectListFilterType* filter, const OSCMN_sKeyType& key) {
    std::memset(filter, 0, sizeof *filter);
    filter->KeyFilter.ExactMatchOnly = true;
    OSCMN_sKeyType& out = filter->KeyFilter.KeyFilter;
    osCltCatMapPrv_Strncpy(out.String, key.String, OSCMN_MAX_STRING_SIZE - 1, '\0');
    // The length is measured on the copied text rather than taken from key.StringSize, so the size
    // and the text in the filter agree even if the copy was cut short.
    out.StringSize = static_cast<std::uint32_t>(std::strlen(out.String));
}

// Selects the children of one node by a single tag pair, the parent tag with the parent's id. The
// leaf name that narrows this to one child is appended later by
// osCltFileMapPrv_GetSingleCatMapObject.
void parent_filter(OSCMN_sObjectListFilterType* filter, const OSCMN_sKeyType& parent) {
    std::memset(filter, 0, sizeof *filter);
    OSCMN_sTagListType& text = filter->TagListFilter.TagListFilter;
    const int n = std::snprintf(text.String, sizeof text.String, "%s%c%s", OSCTMAP_FILEMAP_PARENTID_TAG,
                                OSCLTCMPRV_KEYVALUE_SEPARATOR, parent.String);
    // snprintf returns the length it wanted to write, or a negative value on error, so the result
    // is held between zero and the last usable index. With a limit of 256, a text that needed 300
    // characters would be recorded as 255.
    text.StringSize = static_cast<std::uint32_t>(std::min<int>(std::max(n, 0), OSCMN_MAX_TAGLIST_SIZE - 1));
}

// The sizes are compared first, so memcmp reads only a length that both keys claim. Two empty keys
// count as equal.
bool same_key(const OSCMN_sKeyType& a, const OSCMN_sKeyType& b) {
    return a.StringSize == b.StringSize && std::memcmp(a.String, b.String, a.StringSize) == 0;
}

}  // namespace

// Cuts the next leaf out of the path, using *pIndex as a cursor that the caller keeps between
// calls. Runs of separators count as one. With '/' as separator, "/a//b/" and index 0 give "a" and
// leave the index at 4; the next call gives "b" and leaves it at 6, the end of the path.
std::int32_t osCltFileMapPrv_GetNextLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCTMAP_sFilePathType* pFilePath, std::uint32_t* pIndex,
                                             OSCMN_sStringType* pLeafName) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pFilePath == nullptr || pIndex == nullptr || pLeafName == nullptr)
        return CATMAP_GOTO(log, OSCLT_ERR_INTERNAL_ERROR);
    // Clearing the whole record supplies the terminator, since the copy loop below stores at most
    // OSCMN_MAX_STRING_SIZE - 1 characters and adds none itself.
    std::memset(pLeafName, 0, sizeof *pLeafName);
    const char* path = pFilePath->String;
    // The caller's StringSize is capped, so an oversized value cannot carry the index beyond the
    // longest path allowed. The downward walk computes the same bound for its loop, and the two
    // have to stay equal.
    const std::uint32_t end =
        std::min<std::uint32_t>(pFilePath->StringSize, OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE - 1);
    const std::uint32_t start = *pIndex;
    std::uint32_t i = start;
    while (i < end && path[i] == OSCLTCMPRV_PATH_SEPARATOR) ++i;
    // Nothing but separators was left, or nothing at all. This is an error rather than an empty
    // leaf, so a path made only of separators is refused on the first call.
    if (i >= end) {
        *pIndex = i;
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Leafname not found. Given Path : %s (%u).", path, pFilePath->StringSize);
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_PATH,
                           "Leafname not found. Started at : %u, Processed : %u.", start, i - start);
    }
    std::uint32_t n = 0;
    // The loop can stop for three reasons: the leaf is full, the path has ended, or a separator
    // was reached. The test after it picks out the first.
    while (n < OSCMN_MAX_STRING_SIZE - 1 && i < end && path[i] != OSCLTCMPRV_PATH_SEPARATOR)
        pLeafName->String[n++] = path[i++];
    pLeafName->StringSize = n;
    // Stopping in the middle of a name means the size limit was hit. A leaf of exactly
    // OSCMN_MAX_STRING_SIZE - 1 characters followed by a separator or the end of the path is still
    // accepted.
    if (i < end && path[i] != OSCLTCMPRV_PATH_SEPARATOR) {
        *pIndex = i;
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Leafname too big. Leafname : %s (%u).", pLeafName->String, n);
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Leafname too big. Given Path : %s (%u).", path, pFilePath->StringSize);
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_LEAF_NAME_TOO_LONG,
                           "Leafname too big. Started at : %u, Processed : %u.", start, i - start);
    }
    while (i < end && path[i] == OSCLTCMPRV_PATH_SEPARATOR) ++i;
    *pIndex = i;
    // The separators behind the leaf have been consumed as well, so the caller can compare the
    // index with the end of the path to learn whether another leaf follows. A trailing separator
    // does not cause an extra step.
    return 0;
}

// Runs one listing that must match exactly one object, then fills pFileInfo from that object's
// key, tags and metadata. pLeafName is optional: when given, it narrows the filter and is checked
// against the metadata afterwards; when null, the filter alone decides. The caller's filter is
// changed by the appended leaf tag, and pFileInfo may be partly written when a later check fails.
std::int32_t osCltFileMapPrv_GetSingleCatMapObject(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                   const OSCMN_sKeyType* pObjectStoreKey,
                                                   OSCMN_sObjectListFilterType* pObjectListFilter,
                                                   const OSCMN_sStringType* pLeafName,
                                                   OSCTMAP_sFileInfoType* pFileInfo) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    constexpr std::int32_t kNull = OSCLT_CLTERR_NULL_PARAMETER;
    if (pCommandSessionHandle == nullptr) return CATMAP_FAIL(log, kNull, "pCommandSessionHandle is NULL.");
    if (pObjectStoreKey == nullptr) return CATMAP_FAIL(log, kNull, "pObjectStoreKey is NULL.");
    if (pObjectListFilter == nullptr) return CATMAP_FAIL(log, kNull, "pObjectListFilter is NULL.");
    if (pFileInfo == nullptr) return CATMAP_FAIL(log, kNull, "pFileInfo is NULL.");
    // The handle is opened one level at a time, and each pointer is tested before the next is read
    // through it. The teaming context needed for the capabilities sits in the innermost session
    // record.
    OSCLT_sSessionOpaqueHandleType* opaque = pCommandSessionHandle->pSessionHandlePointer;
    if (opaque == nullptr) return CATMAP_FAIL(log, kNull, "pCommandSessionOpaqueHandle is NULL.");
    auto* session = static_cast<OSCLT_sClientCmdSessionContextType*>(opaque->pSessionContextPointer);
    if (session == nullptr) return CATMAP_FAIL(log, kNull, "pCommandSessionContext is NULL.");
    if (session->pCatMapContext == nullptr) return CATMAP_FAIL(log, kNull, "pCatMapContext is NULL.");

    // The server's own limit for metadata per listing iteration decides how large the buffer is.
    OSCMN_sServerCapabilitiesType capabilities{};
    std::int32_t status =
        osCltTeamCmd_GetCachedServerCapabilities(session->pTeamingCmdContext, &capabilities);
    if (status != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR,
                           "Failed to get cached server capabilities, error : %d.", status);
    // A room beyond 32 bits is taken as the largest buffer the listing can describe.
    const std::uint32_t room = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        capabilities.MaximumMetadataSizePerListIteration, std::numeric_limits<std::uint32_t>::max()));
    // The mapping is released on every return from here on. No pointer into it may be left in
    // pFileInfo for the caller to use.
    MetaRoom buffer(room);
    if (buffer.get() == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE,
                           "Failed to allocate %u bytes of memory for object meta.", room);
    if (pLeafName != nullptr) {
        // The tag carries the encoded form of the leaf, while the comparison at the end of this
        // function uses the raw form stored in the metadata.
        OSCMN_sStringType encoded;
        if ((status = osCltFileMapPrv_EncodeLeafName(log, pLeafName, &encoded)) != 0)
            return CATMAP_FAIL(log, status, "Leafname encoding failed. Error : %d.", status);
        OSCMN_sTagListType& text = pObjectListFilter->TagListFilter.TagListFilter;
        // The leaf tag goes after whatever text the filter already holds. For a child lookup the
        // result is the parent pair, the tag separator and then the leaf pair.
        const std::uint32_t used = osCltCatMapPrv_StrLen(text.String, OSCMN_MAX_TAGLIST_SIZE - 1);
        const int n = std::snprintf(text.String + used, sizeof text.String - used, "%c%s%c%s",
                                    OSCLTCMPRV_TAGLIST_SEPARATOR, OSCTMAP_FILEMAP_LEAF_TAG,
                                    OSCLTCMPRV_KEYVALUE_SEPARATOR, encoded.String);
        text.StringSize = std::min<std::uint32_t>(used + static_cast<std::uint32_t>(std::max(n, 0)),
                                                  OSCMN_MAX_TAGLIST_SIZE - 1);
        // The parent and leaf terms have to hold together. Either alone is too wide: the parent
        // has other children, and the same leaf name can occur under other parents.
        pObjectListFilter->TagListFilter.AllMatchOnly = true;
    }

    OSCMN_sObjectType object{};
    OSCLT_sObjectTeamingListConsistencyStatusType consistency{};
    OSCLT_sCompoundListHandleType compound{};
    OSCMN_sBufferType metaBuffer{room, buffer.get()};
    bool partial = false;
    std::uint32_t count = 0;
    // There is room for a single object only, since a correct lookup has one match. Further
    // matches show up as a count above one or as partial data, both tested below.
    status = osCltCmd_ListObjects(pCommandSessionHandle, pObjectStoreKey, pObjectListFilter, true, false, 1,
                                  &object, &consistency, &metaBuffer, &compound, &partial, &count);
    if (status != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Listing in store %s failed with error : %d.", pObjectStoreKey->String, status);
        // The buffer was sized from the server's limit and the caller has no say in it, so a "too
        // small" answer is passed on as an internal error instead of one the caller might try to
        // cure.
        return CATMAP_GOTO(
            log, status == OSCLT_ERR_LIST_ARRAY_BUFFER_TOO_SMALL ? OSCLT_ERR_INTERNAL_ERROR : status);
    }
    if (count == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_PATH_NOT_FOUND,
                           "Object not found. Listing returned %u objects, partialData : %u.", count,
                           static_cast<unsigned>(partial));
    // A leaf under a parent has to identify one node. With several matches the walk cannot tell
    // which branch to follow, so it stops rather than take the first.
    if (count > 1 || partial)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_PATH_COLLISION,
                           "Too many objects match filter. Listing returned %u objects, partialData : %u.",
                           count, static_cast<unsigned>(partial));
    // What the appliance sent is bounded by our own buffers before it is read.
    object.Key.String[OSCMN_MAX_STRING_SIZE - 1] = '\0';
    object.TagList.String[OSCMN_MAX_TAGLIST_SIZE - 1] = '\0';
    // The smaller of the claimed size and the real text length wins. A claim of 40 over 25
    // characters becomes 25, while a claim of 10 stays 10.
    object.TagList.StringSize = std::min<std::uint32_t>(
        object.TagList.StringSize, static_cast<std::uint32_t>(std::strlen(object.TagList.String)));
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "Found object : %s in store : %s.", object.Key.String,
               pObjectStoreKey->String);

    // BufferSize went in as the capacity and is read back as the size after the listing. It is
    // capped at the mapped room so that the decoder cannot be sent past the mapping.
    OSCMN_sObjectMetaType meta{std::min(metaBuffer.BufferSize, room), buffer.get()};
    // The walks use only the leaf name and the ids, so the decoder gets empty buffers for the
    // application metadata and the stat blob.
    OSCMN_sObjectMetaType noAppMeta{0, nullptr};
    pFileInfo->StatInfoMeta.Blob = OSCMN_sBufferType{0, nullptr};
    if ((status = osCltFileMapPrv_DecodeObjectMeta(log, &meta, pFileInfo, &noAppMeta, false)) != 0)
        return CATMAP_FAIL(log, status, "Object meta decoding failed. Error : %d.", status);

    // The node's id comes from the object's key, not from its tags. The tag list supplies only the
    // parent id; the node value decoded from it is overwritten below.
    std::memset(&pFileInfo->FileNodeId, 0, sizeof pFileInfo->FileNodeId);
    std::memcpy(pFileInfo->FileNodeId.NodeID, object.Key.String, OSCTMAP_FILEMAP_NODEID_SIZE);
    OSCMN_sKeyType node;
    OSCMN_sKeyType parent;
    OSCMN_sStringType leaf;
    OSCMN_sTagListType rest;
    if ((status = osCltFileMapPrv_DecodeTagList(log, &object.TagList, &node, &parent, &leaf, &rest)) != 0)
        return CATMAP_GOTO(log, status);
    std::memset(&pFileInfo->ParentNodeId, 0, sizeof pFileInfo->ParentNodeId);
    std::memcpy(pFileInfo->ParentNodeId.NodeID, parent.String, OSCTMAP_FILEMAP_NODEID_SIZE);
    // Ids go into the next step's tag filter: a blank would add terms to it.
    osCltFileMapPrv_CopyNodeId(&pFileInfo->FileNodeId, &node);
    for (const OSCMN_sKeyType* id : {&node, &parent}) {
        if (!osCltFileMapPrv_NodeIdCharactersValid(id))
            return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                               "Node ID validation failed. Node ID : %s (%u)", id->String, id->StringSize);
    }
    // The listing matched on tags, so the name is confirmed against the metadata, and a difference
    // means the two records of the same object disagree. The sizes are compared first, which keeps
    // memcmp within both names.
    if (pLeafName != nullptr &&
        !(pLeafName->StringSize == pFileInfo->LeafName.StringSize &&
          std::memcmp(pLeafName->String, pFileInfo->LeafName.String, pLeafName->StringSize) == 0))
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_INCONSISTENCY,
                           "Given leafName %s mismatch with leafname %s in meta.", pLeafName->String,
                           pFileInfo->LeafName.String);
    return 0;
}

// Walks down the path, one listing per leaf. The first leaf names the initial node itself, not a
// child of it: for "a/b/c" the initial node must be called "a", then "b" is looked up under it and
// "c" under "b". pFileNodeId is written only when the whole path resolves.
std::int32_t osCltFileMapPrv_FindNodeIdFromRelativePathName(const OSCLTTBL_sLogContextType* pLogContext,
                                                            OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                            const OSCMN_sKeyType* pObjectStoreKey,
                                                            const OSCMN_sKeyType* pInitialNodeId,
                                                            const OSCTMAP_sFilePathType* pFilePath,
                                                            OSCMN_sKeyType* pFileNodeId) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    constexpr std::int32_t kNull = OSCLT_CLTERR_NULL_PARAMETER;
    if (pCommandSessionHandle == nullptr) return CATMAP_FAIL(log, kNull, "pCommandSessionHandle is NULL.");
    if (pObjectStoreKey == nullptr) return CATMAP_FAIL(log, kNull, "pObjectStoreKey is NULL.");
    if (pInitialNodeId == nullptr) return CATMAP_FAIL(log, kNull, "pInitialNodeId is NULL.");
    if (pFilePath == nullptr) return CATMAP_FAIL(log, kNull, "pFilePath is NULL.");
    if (pFileNodeId == nullptr) return CATMAP_FAIL(log, kNull, "pFileNodeId is NULL.");
    std::uint32_t index = 0;
    OSCMN_sObjectListFilterType filterRecord{};
    OSCTMAP_sFileInfoType infoRecord{};
    OSCMN_sObjectListFilterType* filter = &filterRecord;
    OSCTMAP_sFileInfoType* info = &infoRecord;
    OSCMN_sStringType leaf;
    std::int32_t status = osCltFileMapPrv_GetNextLeafName(log, pFilePath, &index, &leaf);
    if (status != 0) return CATMAP_FAIL(log, status, "Failed to get initial leafname. error : %d.", status);
    // The first step is by key, with the leaf added as a cross-check on the name. Later steps know
    // only the parent, so they filter by parent and leaf.
    key_filter(filter, *pInitialNodeId);
    status = osCltFileMapPrv_GetSingleCatMapObject(log, pCommandSessionHandle, pObjectStoreKey, filter, &leaf,
                                                   info);
    if (status != 0)
        return CATMAP_FAIL(log, status, "Failed to get initial node details. error : %d.", status);
    OSCMN_sKeyType current;
    osCltFileMapPrv_CopyNodeId(&info->FileNodeId, &current);
    const std::uint32_t end =
        std::min<std::uint32_t>(pFilePath->StringSize, OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE - 1);
    // Each successful call for a leaf consumes at least one character, so the index grows on every
    // pass and the loop ends.
    while (index < end) {
        std::memset(filter, 0, sizeof *filter);
        if ((status = osCltFileMapPrv_GetNextLeafName(log, pFilePath, &index, &leaf)) != 0)
            return CATMAP_FAIL(log, status, "Failed to get next leafname. error : %d.", status);
        // The filter has to be built anew on each pass. It would otherwise keep the key of the
        // first step, or the leaf tag appended by the previous lookup.
        parent_filter(filter, current);
        status = osCltFileMapPrv_GetSingleCatMapObject(log, pCommandSessionHandle, pObjectStoreKey, filter,
                                                       &leaf, info);
        if (status != 0) return CATMAP_FAIL(log, status, "Failed to get node details. error : %d.", status);
        // The id is copied out because info is overwritten by the next lookup.
        osCltFileMapPrv_CopyNodeId(&info->FileNodeId, &current);
    }
    *pFileNodeId = current;
    return 0;
}

// Walks up from a node through its parent ids until it meets the terminal node, collecting leaf
// names on the way. The terminal node's own name is part of the result, so the path can be given
// to the downward walk with that node as the initial one.
std::int32_t osCltFileMapPrv_FindRelativePathNameFromNodeId(const OSCLTTBL_sLogContextType* pLogContext,
                                                            OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                            const OSCMN_sKeyType* pObjectStoreKey,
                                                            const OSCMN_sKeyType* pTerminalNodeId,
                                                            const OSCMN_sKeyType* pFileNodeId,
                                                            OSCTMAP_sFilePathType* pFilePath) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    constexpr std::int32_t kNull = OSCLT_CLTERR_NULL_PARAMETER;
    if (pCommandSessionHandle == nullptr) return CATMAP_FAIL(log, kNull, "pCommandSessionHandle is NULL.");
    if (pObjectStoreKey == nullptr) return CATMAP_FAIL(log, kNull, "pObjectStoreKey is NULL.");
    if (pTerminalNodeId == nullptr) return CATMAP_FAIL(log, kNull, "pTerminalNodeId is NULL.");
    if (pFileNodeId == nullptr) return CATMAP_FAIL(log, kNull, "pFileNodeId is NULL.");
    if (pFilePath == nullptr) return CATMAP_FAIL(log, kNull, "pFilePath is NULL.");
    constexpr std::uint32_t kEnd = OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE - 1;
    std::memset(pFilePath, 0, sizeof *pFilePath);
    // Names arrive last component first, so the path is built from the back of this buffer towards
    // the front. The final byte is never written and stays zero, which makes work + position a
    // terminated string at any moment, as the log calls need.
    char work[OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE] = {};
    std::uint32_t position = kEnd;
    OSCMN_sKeyType current = *pFileNodeId;
    OSCMN_sObjectListFilterType filterRecord{};
    OSCTMAP_sFileInfoType infoRecord{};
    OSCMN_sObjectListFilterType* filter = &filterRecord;
    OSCTMAP_sFileInfoType* info = &infoRecord;
    for (;;) {
        // No leaf name is passed, because on the way up the name is what the lookup is meant to
        // find out.
        key_filter(filter, current);
        std::int32_t status = osCltFileMapPrv_GetSingleCatMapObject(log, pCommandSessionHandle,
                                                                    pObjectStoreKey, filter, nullptr, info);
        if (status != 0)
            return CATMAP_FAIL(log, status, "Failed to get initial node details. error : %d.", status);
        const OSCMN_sStringType& leaf = info->LeafName;
        // Tested before the subtraction, since position is unsigned and would wrap round to a huge
        // offset.
        if (position < leaf.StringSize) {
            osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                         "File path too long. Path : %s, leaf : %s.", work + position, leaf.String);
            return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_PATH_TOO_LONG,
                               "File path too long. revPathOffset : %u, LeafSize : %u.", position,
                               leaf.StringSize);
        }
        // With kEnd taken as 15, leaf "c" moves position to 14, the separator to 13 and leaf "b"
        // to 12. The finished "b/c" then has the size 15 - 12 = 3.
        position -= leaf.StringSize;
        std::memcpy(work + position, leaf.String, leaf.StringSize);
        OSCMN_sKeyType found;
        osCltFileMapPrv_CopyNodeId(&info->FileNodeId, &found);
        // The test comes after the leaf has been added and before the parent is examined. If both
        // ids are the same node, the result is just its name after one listing, and a root node
        // can serve as the terminal.
        if (same_key(found, *pTerminalNodeId)) {
            // The output was cleared on entry and takes at most kEnd characters, so it stays
            // terminated. On a failure after that clearing it remains blank.
            pFilePath->StringSize = kEnd - position;
            std::memcpy(pFilePath->String, work + position, pFilePath->StringSize);
            return 0;
        }
        osCltFileMapPrv_CopyNodeId(&info->ParentNodeId, &current);
        // An empty parent id marks the top of the tree. The terminal node was not among the
        // ancestors, so there is no relative path to give.
        if (current.StringSize == 0)
            return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_PATH_NOT_FOUND,
                               "Found root node before terminal node. Path : %s.", work + position);
        if (position == 0)
            return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_PATH_TOO_LONG, "File path too long. Path : %s (%u).",
                               work + position, 0u);
        // A separator is written only once it is known that another name will go in front of it,
        // so the result never starts with one. The check above guarantees a free byte, without
        // which the decrement would wrap.
        work[--position] = OSCLTCMPRV_PATH_SEPARATOR;
    }
}

// ---------------------------------------------------------------------------
// Public calls
// ---------------------------------------------------------------------------
namespace {

// Shared by both public calls, so a null store key and a malformed one give the same two distinct
// errors in each.
std::int32_t check_store_key(const OSCLTTBL_sLogContextType* log, const OSCMN_sKeyType* pObjectStoreKey) {
    LOG_KEY_TYPE_INFO(log, pObjectStoreKey);
    if (pObjectStoreKey == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : ObjectStore Key is NULL.");
    if (!osCltCatMapPrv_KeyValid(log, pObjectStoreKey))
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_OBJECTSTORE_KEY, "Object store key validation failed.");
    return 0;
}

// Checks the arguments of the path-to-node call and then runs the walk. Ids are converted from the
// fixed-size public form to counted keys on the way in and back on the way out. pFileNodeId is
// left untouched unless the walk succeeds.
std::int32_t find_node(const CatMapFrame& f, OSCLT_sSessionHandleType* pHandle,
                       const OSCMN_sKeyType* pObjectStoreKey, const OSCTMAP_sFileNodeIdType* pInitialNodeId,
                       const OSCTMAP_sFilePathType* pFilePath, OSCTMAP_sFileNodeIdType* pFileNodeId) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_CATMAP_FILENODE_TYPE_INFO(log, pInitialNodeId);
    LOG_CATMAP_FILEPATH_TYPE_INFO(log, pFilePath);
    std::int32_t status = check_store_key(log, pObjectStoreKey);
    if (status != 0) return status;
    if (pInitialNodeId == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pInitialNodeId is NULL.");
    OSCMN_sKeyType initial;
    osCltFileMapPrv_CopyNodeId(pInitialNodeId, &initial);
    // The length is tested separately so that a blank id is refused whatever the string validator
    // makes of it. The walk needs a real key for its first listing.
    if (osCltVal_ValidateString(log, initial.String, initial.StringSize, OSCMN_MAX_STRING_SIZE) != 0 ||
        initial.StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                           "Node ID validation failed. Node ID : %s (%u)", initial.String,
                           initial.StringSize);
    if (pFilePath == nullptr || pFilePath->StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pFilePath is NULL or Blank.");
    if (osCltVal_ValidateString(log, pFilePath->String, pFilePath->StringSize,
                                OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE) != 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pFilePath validation failed.");
    if (pFileNodeId == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pFileNodeId is NULL.");
    OSCMN_sKeyType found;
    status = osCltFileMapPrv_FindNodeIdFromRelativePathName(log, pHandle, pObjectStoreKey, &initial,
                                                            pFilePath, &found);
    if (status != 0) return status;
    std::memcpy(pFileNodeId->NodeID, found.String, OSCTMAP_FILEMAP_NODEID_SIZE);
    LOG_CATMAP_FILENODE_TYPE_INFO(log, pFileNodeId);
    return 0;
}

// Checks the arguments of the node-to-path call and then runs the upward walk. Both ids are turned
// into counted keys, which is the form the walk compares and filters with.
std::int32_t find_path(const CatMapFrame& f, OSCLT_sSessionHandleType* pHandle,
                       const OSCMN_sKeyType* pObjectStoreKey, const OSCTMAP_sFileNodeIdType* pTerminalNodeId,
                       const OSCTMAP_sFileNodeIdType* pFileNodeId, OSCTMAP_sFilePathType* pFilePath) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_CATMAP_FILENODE_TYPE_INFO(log, pTerminalNodeId);
    LOG_CATMAP_FILENODE_TYPE_INFO(log, pFileNodeId);
    std::int32_t status = check_store_key(log, pObjectStoreKey);
    if (status != 0) return status;
    if (pTerminalNodeId == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pTerminalNodeId is NULL.");
    OSCMN_sKeyType terminal;
    osCltFileMapPrv_CopyNodeId(pTerminalNodeId, &terminal);
    if (osCltVal_ValidateString(log, terminal.String, terminal.StringSize, OSCMN_MAX_STRING_SIZE) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                           "Terminal Node ID validation failed. Node ID : %s (%u)", terminal.String,
                           terminal.StringSize);
    if (pFileNodeId == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pFileNodeId is NULL.");
    OSCMN_sKeyType node;
    osCltFileMapPrv_CopyNodeId(pFileNodeId, &node);
    if (osCltVal_ValidateString(log, node.String, node.StringSize, OSCMN_MAX_STRING_SIZE) != 0 ||
        node.StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                           "Node ID validation failed. Node ID : %s (%u)", node.String, node.StringSize);
    if (pFilePath == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pFilePath is NULL.");
    status = osCltFileMapPrv_FindRelativePathNameFromNodeId(log, pHandle, pObjectStoreKey, &terminal, &node,
                                                            pFilePath);
    // The path is logged only on success, because it holds no result otherwise.
    if (status == 0) LOG_CATMAP_FILEPATH_TYPE_INFO(log, pFilePath);
    return status;
}

}  // namespace

std::int32_t osCltCmd_FileMap_FindNodeIdFromRelativePathName(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                             const OSCMN_sKeyType* pObjectStoreKey,
                                                             const OSCTMAP_sFileNodeIdType* pInitialNodeId,
                                                             const OSCTMAP_sFilePathType* pFilePath,
                                                             OSCTMAP_sFileNodeIdType* pFileNodeId) {
    // __func__ is evaluated out here, so it gives the name of the public call; inside the lambda
    // it would name the lambda's own call operator. The frame handed to the lambda supplies the
    // log context for the checks and the walk.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return find_node(f, pCommandSessionHandle, pObjectStoreKey, pInitialNodeId, pFilePath, pFileNodeId);
    });
}

std::int32_t osCltCmd_FileMap_FindRelativePathNameFromNodeId(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                             const OSCMN_sKeyType* pObjectStoreKey,
                                                             const OSCTMAP_sFileNodeIdType* pTerminalNodeId,
                                                             const OSCTMAP_sFileNodeIdType* pFileNodeId,
                                                             OSCTMAP_sFilePathType* pFilePath) {
    // The two node ids have the same type, so the compiler will not notice if they are swapped.
    // The terminal node, where the path begins, comes before the node whose path is wanted.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return find_path(f, pCommandSessionHandle, pObjectStoreKey, pTerminalNodeId, pFileNodeId, pFilePath);
    });
}
