// FileMap nodes: a node's key, tag list and metadata (document, zero, zero, blob), and back.
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "catmap_private.hpp"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_services.h"

namespace {

// The integer members of a node, in stored order.
#define FILEMAP_INT_MEMBERS(X)                                                                       \
    X(Device)                                                                                        \
    X(Inode)                                                                                         \
    X(NumLinks) X(Mode) X(Uid) X(Gid) X(RDevice) X(Size) X(BlockSize) X(NumBlocks) X(ATime) X(CTime) \
        X(MTime) X(CreationTime) X(LastAccessTime) X(LastWriteTime) X(ChangeTime) X(FileAttributes)  \
            X(AllocationSize) X(EndOfFile) X(NumberOfLinks)

// Lets a unique_ptr own the digest context, so each early return in osCltFileMapPrv_EncodeLeafName
// frees it without cleanup code of its own.
struct MdContextFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Counted text of at most 255 characters as a JSON string.
json_t* counted_string(const OSCMN_sStringType& s) {
    // StringSize is an upper bound here and the text ends at its first zero byte if that comes
    // sooner. A StringSize of 300 reads no more than 255 characters, and a size of 10 over "abc"
    // gives the three characters.
    const std::size_t n = strnlen(s.String, std::min<std::size_t>(s.StringSize, OSCMN_MAX_STRING_SIZE - 1));
    // json_stringn returns null for text that is not valid UTF-8. That null is passed on by
    // set_counted as the value to set.
    return json_stringn(s.String, n);
}

bool set_counted(const OSCLTTBL_sLogContextType* log, json_t* map, const char* name,
                 const OSCMN_sStringType& s) {
    return osCltCatMapPrv_SetNew(log, map, name, counted_string(s), "json_stringn(value)");
}

// Builds the node's JSON map and gives the caller a reference it must release, or null after any
// failure. The blob's bytes and the two node ids are not in the map: the ids travel in the tag
// list, and the blob is appended behind the text by osCltFileMapPrv_EncodeObjectMeta.
json_t* encode_file_info(const OSCLTTBL_sLogContextType* log, const OSCTMAP_sFileInfoType& info) {
    const OSCTMAP_sStatInfoMetaType& s = info.StatInfoMeta;
    CatMapJsonRef map{json_object()};
    if (map.p == nullptr) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to create %s, using expression : %s.", OSCLTCMPRV_FILEMAP_NAME, "json_object()");
        return nullptr;
    }
    // From here on ok chains the steps: the first one that fails keeps the later ones from
    // running, so the log shows the cause without follow-up errors.
    bool ok = osCltCatMapPrv_SetInt(log, map.p, "StatInfoVersion", OSCTMAP_FILEMAP_VERSION) &&
              set_counted(log, map.p, "FSIdentifier", s.FSIdentifier) &&
              set_counted(log, map.p, "LeafName", info.LeafName);
// #f turns the member's name into the JSON key, so Inode is stored as "Inode" with the value of
// s.Inode. Renaming a struct member in the list therefore changes the stored format.
// decode_file_info expands the same list, so a member added to it is also asked for when older
// metadata is read.
#define FILEMAP_SET_INT(f) ok = ok && osCltCatMapPrv_SetInt(log, map.p, #f, static_cast<std::int64_t>(s.f));
    FILEMAP_INT_MEMBERS(FILEMAP_SET_INT)
#undef FILEMAP_SET_INT
    if (ok && json_object_set_new(map.p, "DeletePending", json_boolean(s.DeletePending)) != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__, "Unable to set : %s.",
                     "DeletePending");
        ok = false;
    }
    // Only the size is stored here. The decoder compares it with the bytes that follow the text,
    // which is how a cut or padded blob is noticed.
    ok = ok && osCltCatMapPrv_SetInt(log, map.p, "BlobSize", s.Blob.BufferSize);
    // release passes the map to the caller. On failure the map stays with the local CatMapJsonRef.
    return ok ? map.release() : nullptr;
}

// Reads the map member; the stored blob size comes back whole in *pBlobSize.
std::int32_t decode_file_info(const OSCLTTBL_sLogContextType* log, json_t* map, OSCTMAP_sFileInfoType* info,
                              std::int64_t* pBlobSize) {
    // Fills info step by step and returns at the first member that fails, so after an error the
    // struct may be partly overwritten and should not be used.
    OSCTMAP_sStatInfoMetaType& s = info->StatInfoMeta;
    std::memset(&info->LeafName, 0, sizeof info->LeafName);
    json_t* v = osCltCatMapPrv_Get(log, map, "StatInfoVersion");
    if (v == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    const json_int_t version = json_integer_value(v);
    s.Version = static_cast<std::uint32_t>(version);
    // The test uses the full JSON integer and not the narrowed copy in s.Version. A stored
    // 4294967296 would become 0 in 32 bits and could pass for another version.
    if (version != OSCTMAP_FILEMAP_VERSION) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "FileMap statinfo version not supported. Min : %u, Max : %u. Got : %d.", 0u, 0u,
                     static_cast<int>(version));
        return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    }
    if (!osCltCatMapPrv_GetCounted(log, map, "FSIdentifier", &s.FSIdentifier) ||
        !osCltCatMapPrv_GetCounted(log, map, "LeafName", &info->LeafName))
        return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
// The macro hides a return: each expansion leaves decode_file_info as soon as one member cannot be
// read.
#define FILEMAP_GET_INT(f) \
    if (!osCltCatMapPrv_GetInt(log, map, #f, &s.f)) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    FILEMAP_INT_MEMBERS(FILEMAP_GET_INT)
#undef FILEMAP_GET_INT
    if ((v = osCltCatMapPrv_Get(log, map, "DeletePending")) == nullptr)
        return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    // Only a JSON true counts; any other value, the number 1 included, reads as false.
    s.DeletePending = json_is_true(v);
    if ((v = osCltCatMapPrv_Get(log, map, "BlobSize")) == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    *pBlobSize = json_integer_value(v);
    // This overwrites the buffer size the caller had put into the blob, so
    // osCltFileMapPrv_DecodeObjectMeta has to save that capacity first. The narrowing can also
    // hide a bad size, 4294967301 becoming 5, which is why the full value goes back through
    // pBlobSize for checking.
    s.Blob.BufferSize = static_cast<std::uint32_t>(*pBlobSize);
    return 0;
}

// The sizes must match before memcmp runs, as a.StringSize is the length used for both buffers.
// The comparison is case-sensitive, which suits leaf hashes because they are written in lower-case
// hex.
bool same_counted(const OSCMN_sStringType& a, const OSCMN_sStringType& b) {
    return a.StringSize == b.StringSize && std::memcmp(a.String, b.String, a.StringSize) == 0;
}

// Writes an id into a node-id record as a terminated string; ids of 32 characters do not fit.
bool store_node_id(const OSCMN_sKeyType& key, OSCTMAP_sFileNodeIdType* out) {
    if (key.StringSize >= OSCTMAP_FILEMAP_NODEID_SIZE) return false;
    // Clearing the record first supplies the terminator. An id of 31 characters fills bytes 0 to
    // 30 and byte 31 stays zero.
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->NodeID, key.String, key.StringSize);
    return true;
}

}  // namespace

// The record may lack a terminator, so the whole field is copied into the larger, zeroed key and
// then measured. An unterminated id gives a StringSize of 32, which generate_node refuses. Bytes
// behind an earlier terminator are copied too, so readers of the key must go by StringSize.
void osCltFileMapPrv_CopyNodeId(const OSCTMAP_sFileNodeIdType* pNodeId, OSCMN_sKeyType* pKey) {
    std::memset(pKey, 0, sizeof *pKey);
    std::memcpy(pKey->String, pNodeId->NodeID, OSCTMAP_FILEMAP_NODEID_SIZE);
    pKey->StringSize = static_cast<std::uint32_t>(strnlen(pKey->String, OSCTMAP_FILEMAP_NODEID_SIZE));
}

// Refuses control characters, the blank and 0x7f. An empty id passes, so a caller that needs a
// non-empty one tests the size itself, as generate_node does for the node but not for the parent.
bool osCltFileMapPrv_NodeIdCharactersValid(const OSCMN_sKeyType* pKey) {
    for (std::uint32_t i = 0; i < pKey->StringSize; ++i) {
        // The cast keeps bytes from 0x80 up valid. With a signed char they would be negative and
        // fail the comparison with the blank, which would reject UTF-8 ids.
        const auto c = static_cast<unsigned char>(pKey->String[i]);
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// Turns a leaf name of any permitted length into the 40 hex digits of its SHA-1. The output is
// cleared only after the digest is complete, so a failed call leaves it unchanged.
std::int32_t osCltFileMapPrv_EncodeLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sStringType* pLeafName,
                                            OSCMN_sStringType* pEncodedLeafName) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pLeafName == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pLeafName is NULL.");
    if (pEncodedLeafName == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pEncodedLeafName is NULL.");
    if (osCltVal_ValidateString(log, pLeafName->String, pLeafName->StringSize, OSCMN_MAX_STRING_SIZE) != 0 ||
        pLeafName->StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME,
                           "Node leafname validation failed. Leafname : %s (%u).", pLeafName->String,
                           pLeafName->StringSize);
    std::unique_ptr<EVP_MD_CTX, MdContextFree> md(EVP_MD_CTX_new());
    if (md == nullptr || EVP_DigestInit_ex(md.get(), EVP_sha1(), nullptr) != 1)
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to initialise the hash.");
    if (EVP_DigestUpdate(md.get(), pLeafName->String, pLeafName->StringSize) != 1)
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to update hash with the LeafName.");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The length test ties the digest to the hex size used below. SHA-1 gives 20 bytes, so 20 * 2
    // = 40 digits; a different hash would fail here and not write a result whose StringSize is
    // wrong.
    if (EVP_DigestFinal_ex(md.get(), digest, &digestLength) != 1 ||
        digestLength * 2 != OSCLTCMPRV_SHA1_HEX_LENGTH)
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to finalise hash.");
    static constexpr char kHex[] = "0123456789abcdef";
    std::memset(pEncodedLeafName, 0, sizeof *pEncodedLeafName);
    for (unsigned i = 0; i < digestLength; ++i) {
        // The high half of the byte comes first. For i = 1 and a byte of 0xa9, 'a' goes to
        // position 2 and '9' to position 3.
        pEncodedLeafName->String[2 * i] = kHex[digest[i] >> 4];
        pEncodedLeafName->String[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    pEncodedLeafName->StringSize = OSCLTCMPRV_SHA1_HEX_LENGTH;
    return 0;
}

// Writes the ids, the leaf and the application's tags as one blank-separated list, in the order
// osCltFileMapPrv_DecodeTagList reads them. The output must not be the same object as an input,
// because it is cleared before the inputs are copied.
std::int32_t osCltFileMapPrv_EncodeTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sKeyType* pNodeID, const OSCMN_sKeyType* pParentNodeID,
                                           const OSCMN_sStringType* pLeafName,
                                           const OSCMN_sTagListType* pAppTagList,
                                           OSCMN_sTagListType* pObjectTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pNodeID == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pNodeID is NULL.");
    if (pParentNodeID == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pParentNodeID is NULL.");
    if (pLeafName == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pLeafName is NULL.");
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    // 30 is the fixed text: 9 for the node tag, 12 for the parent tag, 8 for the leaf tag and 1
    // for the last blank. A 2-character node, an empty parent, a 40-character leaf and 5
    // characters of application tags give 30 + 2 + 0 + 40 + 5 = 77. The sum is 64-bit, so large
    // sizes cannot wrap past the limit test.
    const std::uint64_t length = 30ull + pNodeID->StringSize + pParentNodeID->StringSize +
                                 pLeafName->StringSize + pAppTagList->StringSize;
    // The extra 1 keeps room for the terminator, which the memset below provides and StringSize
    // leaves out.
    if (length + 1 > OSCMN_MAX_TAGLIST_SIZE)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST,
                           "Resulting CatMap object taglist is too big (%u). Max : %u",
                           static_cast<unsigned>(length + 1), OSCMN_MAX_TAGLIST_SIZE);
    std::memset(pObjectTagList, 0, sizeof *pObjectTagList);
    char* out = pObjectTagList->String;
    // put checks no bounds and relies on the length test above. Each literal count below must
    // match its text, and together they must stay equal to the 30 in that sum.
    auto put = [&out](const char* text, std::size_t n) {
        std::memcpy(out, text, n);
        out += n;
    };
    put("CMNodeID_", 9);
    put(pNodeID->String, pNodeID->StringSize);
    put(" CMParentID_", 12);
    put(pParentNodeID->String, pParentNodeID->StringSize);
    put(" CMLeaf_", 8);
    put(pLeafName->String, pLeafName->StringSize);
    // This blank is written even when the application has no tags, so the list then ends in a
    // blank.
    put(" ", 1);
    put(pAppTagList->String, pAppTagList->StringSize);
    pObjectTagList->StringSize = static_cast<std::uint32_t>(length);
    return 0;
}

// Takes the three values off the front of the list in turn and leaves the rest to the application.
// Outputs are written as it goes, so an error can leave the earlier ones filled.
std::int32_t osCltFileMapPrv_DecodeTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sTagListType* pObjectTagList, OSCMN_sKeyType* pNodeID,
                                           OSCMN_sKeyType* pParentNodeID, OSCMN_sStringType* pLeafName,
                                           OSCMN_sTagListType* pAppTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    if (pNodeID == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pNodeID is NULL.");
    if (pParentNodeID == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pParentNodeID is NULL.");
    if (pLeafName == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pLeafName is NULL.");
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    const char* list = pObjectTagList->String;
    const std::uint32_t length = pObjectTagList->StringSize;
    std::uint32_t index = 0;
    struct Field {
        const char* tag;
        OSCMN_sStringType* out;
        std::uint32_t limit;
    };
    // The order is that of the encoder, and one index is carried through all three entries.
    // Reordering the table would break the reading of existing tag lists.
    const Field fields[] = {{OSCTMAP_FILEMAP_NODEID_TAG, pNodeID, OSCTMAP_FILEMAP_NODEID_SIZE},
                            {OSCTMAP_FILEMAP_PARENTID_TAG, pParentNodeID, OSCTMAP_FILEMAP_NODEID_SIZE},
                            {OSCTMAP_FILEMAP_LEAF_TAG, pLeafName, OSCMN_MAX_STRING_SIZE - 1}};
    for (const Field& f : fields) {
        std::memset(f.out, 0, sizeof *f.out);
        // n has two uses: it goes in as the limit plus one and comes back as the length of the
        // value, which becomes StringSize. The tighter bound on node ids, 31 characters, is
        // applied later by store_node_id.
        std::uint32_t n = f.limit + 1;
        const std::int32_t status =
            osCltCatMapPrv_ExtractValue(log, list, &index, length, f.tag, f.out->String, &n);
        if (status != 0) return status;
        f.out->StringSize = n;
        // Only the node id has to be present. A blank parent is allowed, as it is when
        // generate_node makes the node.
        if (f.out == pNodeID && n == 0)
            return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST, "Node ID can't be blank. Taglist : %s.",
                               list);
    }
    // After the loop index stands behind the leaf value, and that is where the application's own
    // tags are taken from.
    osCltCatMapPrv_CopyAppTagList(pObjectTagList, index, pAppTagList);
    return 0;
}

// On entry pObjectMeta->MetaSize is the capacity of the buffer and on success it becomes the bytes
// used. A caller that reuses the struct must set the capacity again before the next call.
std::int32_t osCltFileMapPrv_EncodeObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCTMAP_sFileInfoType* pFileInfo,
                                              const OSCMN_sObjectMetaType* pAppMeta,
                                              OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pFileInfo == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pFileInfo is NULL.");
    if (pAppMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppMeta is NULL.");
    if (pObjectMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectMeta is NULL.");
    if (pObjectMeta->MetaSize == 0 || pObjectMeta->pMetaData == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object meta pointer size is zero.");
    const OSCMN_sBufferType& blob = pFileInfo->StatInfoMeta.Blob;
    // The pointer and the size must agree: both absent means no blob, both present means one to
    // append. A pointer with size 0 is refused, just like a size without a pointer.
    if ((blob.pBufferLocation == nullptr) != (blob.BufferSize == 0))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : File StatInfo Blob is invalid.");
    if (osCltCatMapPrv_BufferMismatch(pAppMeta))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : App meta data buffer is invalid.");
    CatMapJsonRef map{encode_file_info(log, *pFileInfo)};
    if (map.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to encode filemap.");
    // Saved now because osCltCatMapPrv_EncodeMeta replaces MetaSize with the size of what it
    // wrote.
    const std::uint32_t capacity = pObjectMeta->MetaSize;
    const std::int32_t status =
        osCltCatMapPrv_EncodeMeta(log, OSCLTCMPRV_FILEMAP_NAME, &map.p, pAppMeta, pObjectMeta);
    if (status != 0) return CATMAP_FAIL(log, status, "Unable to encode filemap meta.");
    // The written size already counts the text's zero, and the 1 is for the second zero. With 500
    // characters of text MetaSize is 501, and a 20-byte blob makes 501 + 20 + 1 = 522. The blob
    // then starts at 502, and the decoder gets 522 - 500 - 2 = 20 back. The sum is 64-bit, so a
    // huge blob size cannot wrap and pass the test below.
    const std::uint64_t total = std::uint64_t{pObjectMeta->MetaSize} + blob.BufferSize + 1;
    if (total > capacity)
        return CATMAP_FAIL(
            log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR,
            "FileMap Meta too big to fit in object meta. Meta Length : %u (+ 1 for null), Blob Size : "
            "%u, ObjectMeta Size : %u.",
            static_cast<unsigned>(total), blob.BufferSize, capacity);
    // The encoder zeroed the whole buffer: the text's zero and the second zero are in place.
    if (blob.BufferSize != 0)
        std::memcpy(pObjectMeta->pMetaData + pObjectMeta->MetaSize + 1, blob.pBufferLocation,
                    blob.BufferSize);
    // The narrowing loses nothing, as total was found to be no larger than the 32-bit capacity.
    pObjectMeta->MetaSize = static_cast<std::uint32_t>(total);
    return 0;
}

// pFileInfo is both input and output: its Blob must describe the caller's buffer on entry, or hold
// a null location if there is none. With decodeAll false the blob is checked for size but not
// copied, and Blob.BufferSize tells how large it is.
std::int32_t osCltFileMapPrv_DecodeObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sObjectMetaType* pObjectMeta,
                                              OSCTMAP_sFileInfoType* pFileInfo,
                                              OSCMN_sObjectMetaType* pAppMeta, bool decodeAll) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pObjectMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectMeta is NULL.");
    if (pFileInfo == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pFileInfo is NULL.");
    if (pAppMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppMeta is NULL.");
    if (pObjectMeta->MetaSize == 0 || pObjectMeta->pMetaData == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object meta pointer size is zero.");
    if (osCltCatMapPrv_BufferMismatch(pAppMeta))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : App meta data buffer is invalid.");
    OSCMN_sBufferType& blob = pFileInfo->StatInfoMeta.Blob;
    // Read before decode_file_info replaces BufferSize with the stored size. A null location
    // counts as capacity 0 whatever size stands beside it, so the capacity test below also keeps
    // memcpy from a null target.
    const std::uint32_t capacity = blob.pBufferLocation == nullptr ? 0 : blob.BufferSize;
    CatMapJsonRef map;
    std::int32_t status =
        osCltCatMapPrv_DecodeMeta(log, OSCLTCMPRV_FILEMAP_NAME, &map.p, pAppMeta, pObjectMeta);
    if (status != 0) return CATMAP_FAIL(log, status, "Unable to decode filemap meta.");
    std::int64_t blobSize = 0;
    if (decode_file_info(log, map.p, pFileInfo, &blobSize) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to decode filemap.");
    const std::uint64_t text = osCltCatMapPrv_MetaTextLength(pObjectMeta);
    // The 2 stands for the two zeros behind the text. The comparison avoids an unsigned wrap: with
    // 500 characters of text and a MetaSize of 501, 501 - 502 would become a huge number, so 0 is
    // used.
    const std::uint64_t left = pObjectMeta->MetaSize >= text + 2 ? pObjectMeta->MetaSize - text - 2 : 0;
    // The negative test must come before the cast, which would turn -1 into a huge value. The
    // sizes must then match exactly, so missing and surplus bytes are both treated as corruption.
    if (blobSize < 0 || static_cast<std::uint64_t>(blobSize) != left)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                           "Corrupt Object meta. Blob size : %u, Data left in meta : %u.",
                           static_cast<unsigned>(blobSize), static_cast<unsigned>(left));
    if (decodeAll && left != 0) {
        // On this failure Blob.BufferSize already holds the stored size, so the caller can see how
        // large a buffer is needed.
        if (capacity < left)
            return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                               "Buffer too small. Blob size : %u, Buffer Size : %u .",
                               static_cast<unsigned>(left), capacity);
        std::memcpy(blob.pBufferLocation, pObjectMeta->pMetaData + text + 2, left);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Public calls
// ---------------------------------------------------------------------------
namespace {

// Checks the ids, the leaf name and the remaining arguments before writing an output. The key is
// assigned last, so it is set only on success, whereas a metadata failure can leave a tag list
// already written.
std::int32_t generate_node(const CatMapFrame& f, const OSCTMAP_sFileInfoType* pFileInfo,
                           const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta,
                           OSCMN_sKeyType* pObjectKey, OSCMN_sTagListType* pObjectTagList,
                           OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_CATMAP_FILEINFO_TYPE_INFO(log, pFileInfo);
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.",
               pAppMeta == nullptr ? 0u : pAppMeta->MetaSize);
    if (pFileInfo == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pFileInfo is NULL.");
    OSCMN_sKeyType node;
    OSCMN_sKeyType parent;
    osCltFileMapPrv_CopyNodeId(&pFileInfo->FileNodeId, &node);
    osCltFileMapPrv_CopyNodeId(&pFileInfo->ParentNodeId, &parent);
    // A 32-character id could never be read back, and a blank in an id would add terms to
    // the walks' parent filters.
    if (osCltVal_ValidateString(log, node.String, node.StringSize, OSCMN_MAX_STRING_SIZE) != 0 ||
        node.StringSize == 0 || node.StringSize >= OSCTMAP_FILEMAP_NODEID_SIZE ||
        !osCltFileMapPrv_NodeIdCharactersValid(&node))
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                           "Node ID validation failed. Node ID : %s (%u)", node.String, node.StringSize);
    // Unlike the node id, the parent id may be empty, so there is no test for size 0.
    if (osCltVal_ValidateString(log, parent.String, parent.StringSize, OSCMN_MAX_STRING_SIZE) != 0 ||
        parent.StringSize >= OSCTMAP_FILEMAP_NODEID_SIZE || !osCltFileMapPrv_NodeIdCharactersValid(&parent))
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                           "Parent Node ID validation failed. Node ID : %s", parent.String);
    std::int32_t status = osCltCatMapPrv_ValidateLeafName(log, &pFileInfo->LeafName);
    if (status != 0) return CATMAP_FAIL(log, status, "Leafname validation failed. Error : %d.", status);
    // This has to run before the encoders, which write straight into the caller's tag list and
    // metadata buffer.
    status = osCltCatMapPrv_CheckGenerateInputs(log, pAppTagList, pAppMeta, true, pObjectKey, pObjectTagList,
                                                pObjectMeta);
    if (status != 0) return status;
    OSCMN_sStringType leaf;
    // The tag list gets the hash and not the name. Its length is fixed, and a blank in the file
    // name cannot split the tag. The readable name is kept in the metadata.
    if ((status = osCltFileMapPrv_EncodeLeafName(log, &pFileInfo->LeafName, &leaf)) != 0)
        return CATMAP_FAIL(log, status, "Leafname encoding failed. Error : %d.", status);
    if ((status = osCltFileMapPrv_EncodeTagList(log, &node, &parent, &leaf, pAppTagList, pObjectTagList)) !=
        0)
        return CATMAP_FAIL(log, status, "Taglist encoding failed. Error : %d.", status);
    if ((status = osCltFileMapPrv_EncodeObjectMeta(log, pFileInfo, pAppMeta, pObjectMeta)) != 0)
        return CATMAP_FAIL(log, status, "Object meta encoding failed. Error : %d.", status);
    *pObjectKey = node;
    LOG_KEY_TYPE_INFO(log, pObjectKey);
    LOG_TAG_LIST_TYPE_INFO(log, pObjectTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "Meta data size : %u.", pObjectMeta->MetaSize);
    return 0;
}

// Rebuilds the file info from two sources, the ids from the tag list and the rest from the
// metadata, and uses the leaf name, present in both, to check that they belong together.
std::int32_t retrieve_node(const CatMapFrame& f, const OSCMN_sTagListType* pObjectTagList,
                           const OSCMN_sObjectMetaType* pObjectMeta, OSCTMAP_sFileInfoType* pFileInfo,
                           OSCMN_sTagListType* pAppTagList, OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    std::int32_t status =
        osCltCatMapPrv_CheckListedInputs(log, pObjectTagList, pObjectMeta, pFileInfo,
                                         "Invalid parameter : pFileInfo is NULL.", pAppTagList, pAppMeta);
    if (status != 0) return status;
    OSCMN_sKeyType node;
    OSCMN_sKeyType parent;
    OSCMN_sStringType tagLeaf;
    status = osCltFileMapPrv_DecodeTagList(log, pObjectTagList, &node, &parent, &tagLeaf, pAppTagList);
    if (status != 0) return CATMAP_FAIL(log, status, "Taglist decoding failed. Error : %d.", status);
    // The blob is always asked for here, so a node that has one needs a large enough buffer in
    // pFileInfo->StatInfoMeta.Blob before the call.
    if ((status = osCltFileMapPrv_DecodeObjectMeta(log, pObjectMeta, pFileInfo, pAppMeta, true)) != 0)
        return CATMAP_FAIL(log, status, "Object meta decoding failed. Error : %d.", status);
    OSCMN_sStringType metaLeaf;
    // The hash in the tag cannot be turned back into a name, so the name from the metadata is
    // hashed again and the two hashes are compared. This does not tell apart two nodes that share
    // a leaf name under different parents, as their hashes are equal.
    if ((status = osCltFileMapPrv_EncodeLeafName(log, &pFileInfo->LeafName, &metaLeaf)) != 0)
        return CATMAP_FAIL(log, status, "Leafname encoding failed. Error : %d.", status);
    if (!same_counted(tagLeaf, metaLeaf))
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_INCONSISTENCY,
                           "LeafName from tag %s mismatch with encoded leafname %s from meta. Leafname %s.",
                           tagLeaf.String, metaLeaf.String, pFileInfo->LeafName.String);
    // The node is stored before the parent. This comes after the file info is filled, so an id
    // that is too long fails the call with the other members already written.
    for (auto [key, out] :
         {std::pair{&node, &pFileInfo->FileNodeId}, std::pair{&parent, &pFileInfo->ParentNodeId}}) {
        if (!store_node_id(*key, out))
            return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_NODE_ID,
                               "Invalid Node ID length. Node ID : %s (%u)", key->String, key->StringSize);
    }
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    LOG_CATMAP_FILEINFO_TYPE_INFO(log, pFileInfo);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.", pAppMeta->MetaSize);
    return 0;
}

// Gives callers the same hash that generate_node puts into the leaf tag. The name is checked
// before the output pointer, so a bad name is the error reported when both are wrong.
std::int32_t encode_leaf_call(const CatMapFrame& f, const OSCMN_sStringType* pLeafName,
                              OSCMN_sStringType* pEncodedLeafName) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_STRING_TYPE_INFO(log, pLeafName);
    std::int32_t status = osCltCatMapPrv_ValidateLeafName(log, pLeafName);
    if (status != 0) return CATMAP_FAIL(log, status, "Leafname validation failed. Error : %d.", status);
    if (pEncodedLeafName == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pEncodedLeafName is NULL.");
    if ((status = osCltFileMapPrv_EncodeLeafName(log, pLeafName, pEncodedLeafName)) != 0)
        return CATMAP_FAIL(log, status, "Leafname encoding failed. Error : %d.", status);
    LOG_STRING_TYPE_INFO(log, pEncodedLeafName);
    return 0;
}

}  // namespace

// pObjectMeta must arrive with its buffer and capacity set, since the encoder writes into that
// memory and allocates none for the caller.
std::int32_t osCltCmd_FileMap_GenerateMetaFromFileInfo(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCTMAP_sFileInfoType* pFileInfo,
    const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta, OSCMN_sKeyType* pObjectKey,
    OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta) {
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return generate_node(f, pFileInfo, pAppTagList, pAppMeta, pObjectKey, pObjectTagList, pObjectMeta);
    });
}

// The reverse of osCltCmd_FileMap_GenerateMetaFromFileInfo. pFileInfo must be prepared and not
// left uninitialised, because its blob pointer and size are read as the target buffer.
std::int32_t osCltCmd_FileMap_RetrieveFileInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                       const OSCMN_sTagListType* pObjectTagList,
                                                       const OSCMN_sObjectMetaType* pObjectMeta,
                                                       OSCTMAP_sFileInfoType* pFileInfo,
                                                       OSCMN_sTagListType* pAppTagList,
                                                       OSCMN_sObjectMetaType* pAppMeta) {
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return retrieve_node(f, pObjectTagList, pObjectMeta, pFileInfo, pAppTagList, pAppMeta);
    });
}

std::int32_t osCltCmd_FileMap_EncodeLeafName(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                             const OSCMN_sStringType* pLeafName,
                                             OSCMN_sStringType* pEncodedLeafName) {
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return encode_leaf_call(f, pLeafName, pEncodedLeafName);
    });
}
