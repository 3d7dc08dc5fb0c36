// Internal steps of the catalogue maps, shared by the FileMap, CompoundMap, walk and
// extent-record files and visible to their tests.
#pragma once

#include <jansson.h>

#include <cstdint>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_catmap.h"
#include "vederivi/osclt_catmap_types.h"
#include "vederivi/osclt_runtime.h"

// Holds the constants and internal steps that the catalogue maps build on. A public call hands its
// work as a body to osCltCatMapPrv_RunCmd or osCltCatMapPrv_RunData, which checks the session,
// fills a CatMapFrame, runs the body and writes the exit line. Encoders turn application tags,
// metadata and a map record into an object's tag list and JSON metadata, and the matching decoders
// take them apart again. FileMap and CompoundMap each have their own pairs, next to a common
// document layer, a tag reader and JSON member helpers. Most steps report an integer status,
// whereas the JSON helpers log their own failure and return a bool or a pointer.
inline constexpr char OSCLTCMPRV_FILEMAP_NAME[] = "FileMap";
// These are inline variables, so all sources that include the header share one object per
// constant, with one address.
inline constexpr char OSCLTCMPRV_COMPOUNDMAP_NAME[] = "CompoundMap";
inline constexpr std::int32_t OSCLTCMPRV_COMMON_SCHEMA_VERSION = 0;
// The flags are std::size_t because that is the type jansson takes them in. JSON_INDENT(4) puts
// members on separate lines, so the dumped text is longer than a compact dump, which counts
// wherever the metadata buffer is limited.
inline constexpr std::size_t OSCLTCMPRV_JSON_DUMP_FLAGS = JSON_INDENT(4) | JSON_PRESERVE_ORDER;
// Bytes after the first complete value are ignored; a member named twice is refused.
inline constexpr std::size_t OSCLTCMPRV_JSON_LOAD_FLAGS = JSON_DISABLE_EOF_CHECK | JSON_REJECT_DUPLICATES;

// The blank is also one of the characters that osCltFileMapPrv_NodeIdCharactersValid keeps out of
// node ids. Changing a separator changes how tags already stored on objects are read.
inline constexpr char OSCLTCMPRV_TAGLIST_SEPARATOR = ' ';
inline constexpr char OSCLTCMPRV_KEYVALUE_SEPARATOR = '_';
inline constexpr char OSCLTCMPRV_PATH_SEPARATOR = '/';

// The tags are arrays, not pointers, so sizeof counts the terminating zero: this one has 8
// characters and a sizeof of 9. Subtract one when using sizeof as a text length.
inline constexpr char OSCTMAP_FILEMAP_NODEID_TAG[] = "CMNodeID";
inline constexpr char OSCTMAP_FILEMAP_PARENTID_TAG[] = "CMParentID";
inline constexpr char OSCTMAP_FILEMAP_LEAF_TAG[] = "CMLeaf";
inline constexpr char OSCTMAP_COMPOUNDMAP_CATALOG_TAG[] = "CMCatalog";
inline constexpr char OSCTMAP_COMPOUNDMAP_DATA_TAG[] = "CMData";
inline constexpr std::uint32_t OSCTMAP_FILEMAP_VERSION = 0;
inline constexpr std::uint32_t OSCTMAP_COMPOUNDMAP_VERSION = 0;
inline constexpr std::uint32_t OSCTMAP_COMPOUNDMAP_EXTENT_VERSION = 0;
// A SHA-1 digest has 20 bytes and each byte takes two hex digits, which gives 40. A terminating
// zero is not included, so a buffer for the text needs 41.
inline constexpr std::uint32_t OSCLTCMPRV_SHA1_HEX_LENGTH = 40;

// ---------------------------------------------------------------------------
// Logging helpers: every failure writes its own line and the "GOTO" line.
// ---------------------------------------------------------------------------
std::int32_t osCltCatMapPrv_Fail(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile,
                                 const char* pFunc, std::uint32_t line, std::int32_t status,
                                 const char* pFormat, ...) __attribute__((format(printf, 6, 7)));
// Takes no message, only the place and the status, so it suits a status that a deeper step has
// already explained in its own line.
std::int32_t osCltCatMapPrv_Goto(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile,
                                 const char* pFunc, std::uint32_t line, std::int32_t status);
// A macro is needed so that file, function and line name the failing place and not the helper. The
// first variable argument is the printf format, and the format attribute on the function lets the
// compiler check the others against it. The expression has the helper's integer result as its
// value.
#define CATMAP_FAIL(ctx, status, ...) \
    osCltCatMapPrv_Fail((ctx), __FILE__, __func__, __LINE__, (status), __VA_ARGS__)
// Like CATMAP_FAIL this is an expression with an integer value, but it has no room for a message.
#define CATMAP_GOTO(ctx, status) osCltCatMapPrv_Goto((ctx), __FILE__, __func__, __LINE__, (status))
// The level is tested first, so the message arguments are not evaluated when the line would not be
// logged; keep side effects out of them. The do/while(0) makes the macro a single statement, so it
// stays correct under an unbraced if with an else. Unlike the two macros above it has no value.
#define CATMAP_LOG(ctx, level, ...)                                                  \
    do {                                                                             \
        if (OSCLT_CHECK_WILL_LOG((ctx), (level)))                                    \
            osCltTbl_Log((ctx), (level), __FILE__, __func__, __LINE__, __VA_ARGS__); \
    } while (0)

// Owns one jansson reference.
struct CatMapJsonRef {
    // Null means that nothing is owned. The member is public, but assigning over a non-null
    // pointer loses that reference, because only the destructor gives it back.
    json_t* p = nullptr;
    // Takes over the caller's reference without raising the count. Pass a new reference, such as
    // the result of json_object(); a borrowed one, such as from json_object_get(), would be
    // dropped once too often. It is explicit so that a raw pointer never turns into an owner
    // unnoticed.
    explicit CatMapJsonRef(json_t* j = nullptr) : p(j) {}
    // json_decref ignores null, so an empty or released holder needs no test here.
    ~CatMapJsonRef() { json_decref(p); }
    // Two holders of one reference would both drop it, so copying is ruled out. Declaring these
    // also suppresses the implicit move operations, which leaves release() as the way to pass
    // ownership on.
    CatMapJsonRef(const CatMapJsonRef&) = delete;
    CatMapJsonRef& operator=(const CatMapJsonRef&) = delete;
    // Clears the member before returning, so the destructor drops nothing and the reference
    // becomes the caller's to drop or hand on. A second call returns null.
    json_t* release() {
        json_t* r = p;
        p = nullptr;
        return r;
    }
};

// ---------------------------------------------------------------------------
// Call frame of the public calls
// ---------------------------------------------------------------------------
struct CatMapFrame {
    const char* pName = nullptr;
    // The frame has no destructor, so it releases none of the objects its pointers refer to when
    // the call ends.
    OSCLT_sSessionOpaqueHandleType* pOpaque = nullptr;
    OSCLT_sClientCmdSessionContextType* pCmdContext = nullptr;
    OSCLT_sClientDataSessionContextType* pDataContext = nullptr;
    OSCLTCTMAP_sCatMapContextType* pCatMap = nullptr;
    const OSCLTTBL_sLogContextType* pLog = nullptr;    // the catalogue-map context's own log
    // INFO applies unless the entry step sets another level.
    OSCLT_eLogLevelType level = OSCLT_LOG_LEVEL_INFO;  // of the entry and exit lines and input dumps
};
// Checks the session handle and writes the entry line; 0 or -1300.
std::int32_t osCltCatMapPrv_EnterCmd(OSCLT_sSessionHandleType* pHandle, const char* pName,
                                     CatMapFrame* pFrame);
// Shares its contract with the command variant: the frame may be used only after a result of 0.
std::int32_t osCltCatMapPrv_EnterData(OSCLT_sSessionHandleType* pHandle, const char* pName,
                                      CatMapFrame* pFrame);
// Writes the exit line and gives the status back.
std::int32_t osCltCatMapPrv_Leave(const CatMapFrame& frame, std::int32_t status);

// Runs body(frame) inside the frame of a command-session (or data-session) call.
template <typename Body>
std::int32_t osCltCatMapPrv_RunCmd(OSCLT_sSessionHandleType* pHandle, const char* pName, Body body) {
    // Lives on the stack for this one call, so a body must not keep its address or a reference to
    // it after returning.
    CatMapFrame frame;
    // The entry step comes before anything else because the body relies on the frame it fills.
    const std::int32_t status = osCltCatMapPrv_EnterCmd(pHandle, pName, &frame);
    // A failed entry returns at once: with -1300 neither the body nor the exit line runs.
    // Otherwise the body is evaluated as an argument, so it has finished before
    // osCltCatMapPrv_Leave starts. A return inside a body lambda leaves only the lambda, which is
    // why early exits there still get their exit line.
    return status != 0 ? status : osCltCatMapPrv_Leave(frame, body(frame));
}
template <typename Body>
std::int32_t osCltCatMapPrv_RunData(OSCLT_sSessionHandleType* pHandle, const char* pName, Body body) {
    CatMapFrame frame;
    const std::int32_t status = osCltCatMapPrv_EnterData(pHandle, pName, &frame);
    // Keeps the same order as the command variant; a change to the entry and exit rules has to be
    // made in both.
    return status != 0 ? status : osCltCatMapPrv_Leave(frame, body(frame));
}

// Input checks shared by the generate calls (application tags and meta, outputs; the
// object key only where the call has one) and by the retrieve calls (a listed object's
// tags and meta, the record to fill, the application outputs).
std::int32_t osCltCatMapPrv_CheckGenerateInputs(const OSCLTTBL_sLogContextType* pLogContext,
                                                const OSCMN_sTagListType* pAppTagList,
                                                const OSCMN_sObjectMetaType* pAppMeta, bool hasObjectKey,
                                                const OSCMN_sKeyType* pObjectKey,
                                                const OSCMN_sTagListType* pObjectTagList,
                                                const OSCMN_sObjectMetaType* pObjectMeta);
// The record arrives as const void* because its type differs between the maps, so it can be
// checked for presence but not for content. The caller supplies the message for a null record,
// which lets the log name the right type.
std::int32_t osCltCatMapPrv_CheckListedInputs(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sTagListType* pObjectTagList,
                                              const OSCMN_sObjectMetaType* pObjectMeta, const void* pInfo,
                                              const char* pInfoNullMessage,
                                              const OSCMN_sTagListType* pAppTagList,
                                              const OSCMN_sObjectMetaType* pAppMeta);
// The application buffer's pointer and size disagree (one set, the other not).
inline bool osCltCatMapPrv_BufferMismatch(const OSCMN_sObjectMetaType* p) {
    // Compares two truth values. A null pointer with size 0 gives true != true, so no mismatch,
    // and a set pointer with size 100 gives false != false, again none. A null pointer with size
    // 100, or a set pointer with size 0, gives true. The argument is dereferenced untested, so
    // callers must rule out null first.
    return (p->pMetaData == nullptr) != (p->MetaSize == 0);
}

// ---------------------------------------------------------------------------
// Common document, tag reader, leaf names
// ---------------------------------------------------------------------------
std::int32_t osCltCatMapPrv_EncodeMeta(const OSCLTTBL_sLogContextType* pLogContext, const char* pMapName,
                                       json_t** ppJsonMap, const OSCMN_sObjectMetaType* pAppMeta,
                                       OSCMN_sObjectMetaType* pObjectMeta);
// Mirrors osCltCatMapPrv_EncodeMeta with the direction reversed: here the object's metadata is the
// const source and the application's metadata is written.
std::int32_t osCltCatMapPrv_DecodeMeta(const OSCLTTBL_sLogContextType* pLogContext, const char* pMapName,
                                       json_t** ppJsonMap, OSCMN_sObjectMetaType* pAppMeta,
                                       const OSCMN_sObjectMetaType* pObjectMeta);
// The index is passed by pointer so that the reading position can carry over from one key to the
// next. Once the map's own tags are read, osCltCatMapPrv_CopyAppTagList takes an index from which
// the rest belongs to the application.
std::int32_t osCltCatMapPrv_ExtractValue(const OSCLTTBL_sLogContextType* pLogContext, const char* pTagList,
                                         std::uint32_t* pTagListIndex, std::uint32_t tagListLength,
                                         const char* pKey, char* pValue, std::uint32_t* pValLength);
std::int32_t osCltCatMapPrv_ValidateLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sStringType* pLeafName);
// The limit bounds the scan for text that may have no terminating zero, such as a node id that
// uses all 32 characters.
std::uint32_t osCltCatMapPrv_StrLen(const char* pText, std::uint32_t limit);
// Returns nothing, so a caller that needs the copied length has to measure the destination.
void osCltCatMapPrv_Strncpy(char* pDestination, const char* pSource, std::uint32_t count, char stopCharacter);
// Length of the document text: bytes before the first zero byte, at most MetaSize.
std::uint32_t osCltCatMapPrv_MetaTextLength(const OSCMN_sObjectMetaType* pObjectMeta);
// The rest of a tag list from index on, as the application's list.
void osCltCatMapPrv_CopyAppTagList(const OSCMN_sTagListType* pObjectTagList, std::uint32_t index,
                                   OSCMN_sTagListType* pAppTagList);
// A key of 1 to 255 characters that passes the 256-byte string check.
bool osCltCatMapPrv_KeyValid(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sKeyType* pKey);

// JSON member helpers; each logs its own failure line and returns false. SetNew takes
// over the value (null when its creation, given as text, failed).
bool osCltCatMapPrv_SetNew(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                           json_t* pValue, const char* pExpression);
// The parameter is signed, so an unsigned 64-bit value above 2^63-1 arrives negative: 2^64-1
// becomes -1. Reading -1 back through osCltCatMapPrv_GetInt with an unsigned 64-bit type casts it
// to 2^64-1 again.
bool osCltCatMapPrv_SetInt(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                           std::int64_t value);
bool osCltCatMapPrv_SetString(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                              const char* pValue);
// The result is borrowed from the object: osCltCatMapPrv_GetInt reads it and never drops it. Do
// not put it into a CatMapJsonRef.
json_t* osCltCatMapPrv_Get(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName);
// Hands back a pointer, whereas osCltCatMapPrv_GetCounted fills a string that the caller owns.
const char* osCltCatMapPrv_GetString(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject,
                                     const char* pName);
// An integer member into *pOut (cast to its type); false, logged, when it is missing.
template <typename T>
bool osCltCatMapPrv_GetInt(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                           T* pOut) {
    // A missing member is logged inside this call, so no further line is written here.
    json_t* v = osCltCatMapPrv_Get(pLogContext, pObject, pName);
    // The output keeps its former value on this path, so callers must test the result before using
    // it.
    if (v == nullptr) return false;
    *pOut = static_cast<T>(json_integer_value(v));
    // True says that the member was found. json_integer_value gives 0 for a value of another JSON
    // type, and the cast narrows to T, so a range check is up to the caller.
    return true;
}
// A string member into a zeroed counted string (at most 255 characters); false, logged,
// when it is missing or not a string.
bool osCltCatMapPrv_GetCounted(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject,
                               const char* pName, OSCMN_sStringType* pOut);

// ---------------------------------------------------------------------------
// FileMap
// ---------------------------------------------------------------------------
// Copies the 32 characters of a node id into a zeroed key (a 32-character id stays unterminated
// in the id and ends at the key's zero).
void osCltFileMapPrv_CopyNodeId(const OSCTMAP_sFileNodeIdType* pNodeId, OSCMN_sKeyType* pKey);
// A node id that is not blank and contains no blank or control character.
bool osCltFileMapPrv_NodeIdCharactersValid(const OSCMN_sKeyType* pKey);
std::int32_t osCltFileMapPrv_EncodeLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                            const OSCMN_sStringType* pLeafName,
                                            OSCMN_sStringType* pEncodedLeafName);
// Joins the map's own entries and the application's tags in one list. The application's part has
// to come last, since the reader takes everything from an index onwards as the application's.
std::int32_t osCltFileMapPrv_EncodeTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sKeyType* pNodeID, const OSCMN_sKeyType* pParentNodeID,
                                           const OSCMN_sStringType* pLeafName,
                                           const OSCMN_sTagListType* pAppTagList,
                                           OSCMN_sTagListType* pObjectTagList);
// The inverse of osCltFileMapPrv_EncodeTagList, with the object's list as the const source and one
// output for each input of the encoder. A tag added to one has to be added to the other.
std::int32_t osCltFileMapPrv_DecodeTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                           const OSCMN_sTagListType* pObjectTagList, OSCMN_sKeyType* pNodeID,
                                           OSCMN_sKeyType* pParentNodeID, OSCMN_sStringType* pLeafName,
                                           OSCMN_sTagListType* pAppTagList);
std::int32_t osCltFileMapPrv_EncodeObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCTMAP_sFileInfoType* pFileInfo,
                                              const OSCMN_sObjectMetaType* pAppMeta,
                                              OSCMN_sObjectMetaType* pObjectMeta);
std::int32_t osCltFileMapPrv_DecodeObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sObjectMetaType* pObjectMeta,
                                              OSCTMAP_sFileInfoType* pFileInfo,
                                              OSCMN_sObjectMetaType* pAppMeta, bool decodeAll);

// Path walks
std::int32_t osCltFileMapPrv_GetNextLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCTMAP_sFilePathType* pFilePath, std::uint32_t* pIndex,
                                             OSCMN_sStringType* pLeafName);
// The filter is not const, so do not count on it being unchanged after the call.
std::int32_t osCltFileMapPrv_GetSingleCatMapObject(const OSCLTTBL_sLogContextType* pLogContext,
                                                   OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                   const OSCMN_sKeyType* pObjectStoreKey,
                                                   OSCMN_sObjectListFilterType* pObjectListFilter,
                                                   const OSCMN_sStringType* pLeafName,
                                                   OSCTMAP_sFileInfoType* pFileInfo);
// Goes down the tree: the path is relative to pInitialNodeId, and pFileNodeId receives the node it
// leads to. For a path a/b that means a below the initial node, then b below a.
std::int32_t osCltFileMapPrv_FindNodeIdFromRelativePathName(const OSCLTTBL_sLogContextType* pLogContext,
                                                            OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                            const OSCMN_sKeyType* pObjectStoreKey,
                                                            const OSCMN_sKeyType* pInitialNodeId,
                                                            const OSCTMAP_sFilePathType* pFilePath,
                                                            OSCMN_sKeyType* pFileNodeId);
// Goes the opposite way, from pFileNodeId towards pTerminalNodeId, and writes the path between
// them. Names are met last component first in this direction.
std::int32_t osCltFileMapPrv_FindRelativePathNameFromNodeId(const OSCLTTBL_sLogContextType* pLogContext,
                                                            OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                            const OSCMN_sKeyType* pObjectStoreKey,
                                                            const OSCMN_sKeyType* pTerminalNodeId,
                                                            const OSCMN_sKeyType* pFileNodeId,
                                                            OSCTMAP_sFilePathType* pFilePath);

// ---------------------------------------------------------------------------
// CompoundMap
// ---------------------------------------------------------------------------
// K ".data" i into a zeroed key; false when the result passes 255 characters.
bool osCltCompoundMapPrv_DataObjectKey(const OSCMN_sKeyType* pCatalogKey, std::uint32_t id,
                                       OSCMN_sKeyType* pDataKey, int* pKeyLength);
std::int32_t osCltCompoundMapPrv_EncodeCatalogTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sTagListType* pAppTagList,
                                                      OSCMN_sTagListType* pObjectTagList);
std::int32_t osCltCompoundMapPrv_DecodeCatalogTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sTagListType* pObjectTagList,
                                                      OSCMN_sTagListType* pAppTagList);
// Takes the catalogue key, which the catalogue's own tag list does without: the data object's tags
// are what ties it to its catalogue.
std::int32_t osCltCompoundMapPrv_EncodeDataTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sKeyType* pCatalogKey,
                                                   const OSCMN_sTagListType* pAppTagList,
                                                   OSCMN_sTagListType* pObjectTagList);
// Gives the catalogue key back as well as the application's tags, so a listed data object can be
// traced to its catalogue from its tags alone.
std::int32_t osCltCompoundMapPrv_DecodeDataTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sTagListType* pObjectTagList,
                                                   OSCMN_sKeyType* pCatalogKey,
                                                   OSCMN_sTagListType* pAppTagList);
std::int32_t osCltCompoundMapPrv_EncodeCatalogObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                         const OSCMN_sObjectMetaType* pAppMeta,
                                                         OSCMN_sObjectMetaType* pObjectMeta);
std::int32_t osCltCompoundMapPrv_DecodeCatalogObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCMN_sObjectMetaType* pObjectMeta,
                                                         OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                         OSCMN_sObjectMetaType* pAppMeta);
std::int32_t osCltCompoundMapPrv_EncodeDataObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                      const OSCMN_sObjectMetaType* pAppMeta,
                                                      OSCMN_sObjectMetaType* pObjectMeta);
// Fills a different record type from the catalogue decoder, so the caller must already know which
// kind of object it has.
std::int32_t osCltCompoundMapPrv_DecodeDataObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sObjectMetaType* pObjectMeta,
                                                      OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                      OSCMN_sObjectMetaType* pAppMeta);

// ---------------------------------------------------------------------------
// Extent records
// ---------------------------------------------------------------------------
std::int32_t osCltDataPrv_CompoundMap_LocateLogicalOffsetInExtentRecordCache(
    OSCLTCTMAP_sCatMapContextType* pCatMapContext, std::uint64_t logicalOffset,
    OSCTMAP_sExtentRecordType* pExtentRecord, std::uint64_t* pExtentRecordOffset);
