// The per-session catalogue-map context, the frame of the public map calls, the common
// JSON document and the tag reader that both maps share.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "catmap_private.hpp"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_services.h"

namespace {

// Turns a map's JSON object and the application's metadata into one text document for an object,
// and back. osCltCatMapPrv_EncodeMeta joins the parts from encode_common and encode_isv and writes
// the text to the caller's buffer; osCltCatMapPrv_DecodeMeta parses it, has decode_common refuse a
// wrong format or map name, and returns a copy of the map. Public map calls start in enter, which
// fills a CatMapFrame and needs the session's map context, allocated by osCltCatMap_InitCatMap and
// released by osCltCatMap_FreeCatMap. Tag lists are read separately, one key at a time, through a
// running index.
constexpr char kMetaCommon[] = "Common";  // OSCLTCMPRV_META_COMMON
constexpr char kMetaFormatVersion[] = "FormatVersion";
constexpr char kMetaCltSwVersion[] = "ClientSoftwareVersion";
constexpr char kMetaIsvInfo[] = "ISVInfo";
constexpr char kMetaIsvInfoName[] = "Name";
constexpr char kMetaIsvInfoVersion[] = "Version";
constexpr char kMetaIsvInfoPlatform[] = "Platform";
constexpr char kMetaIsv[] = "ISV";
constexpr char kMetaAppMetaData[] = "AppMetaData";

// The string from json_dumps belongs to the caller, and this frees it on every return path. A
// failed dump needs no special case, since free accepts null.
struct FreeText {
    char* p;
    ~FreeText() { std::free(p); }
};

bool set_object(const OSCLTTBL_sLogContextType* log, json_t* parent, const char* name, json_t* child) {
    return osCltCatMapPrv_SetNew(log, parent, name, child, "json_object()");
}

// Returns a new reference that the caller owns, or null after logging. The map name is stored as
// the ISVInfo name, the value decode_common later compares with the map that reads the document.
json_t* encode_common(const OSCLTTBL_sLogContextType* log, const char* pMapName) {
    CatMapJsonRef info(json_object());
    if (info.p == nullptr) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to create %s, using expression : %s.", kMetaIsvInfo, "json_object()");
        return nullptr;
    }
    // The chain stops at the first member that cannot be set, and info then still owns the
    // half-built object.
    if (!osCltCatMapPrv_SetString(log, info.p, kMetaIsvInfoName, pMapName) ||
        !osCltCatMapPrv_SetString(log, info.p, kMetaIsvInfoVersion, OSCLTPRV_API_VERSION) ||
        !osCltCatMapPrv_SetString(log, info.p, kMetaIsvInfoPlatform, OSCLTPRV_API_VERSION))
        return nullptr;
    CatMapJsonRef common(json_object());
    if (common.p == nullptr) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to create %s, using expression : %s.", kMetaCommon, "json_object()");
        return nullptr;
    }
    // info.release() is evaluated only if both earlier members were set. Before that point info
    // keeps the reference, and afterwards osCltCatMapPrv_SetNew has it, so no path drops it twice.
    if (!osCltCatMapPrv_SetInt(log, common.p, kMetaFormatVersion, OSCLTCMPRV_COMMON_SCHEMA_VERSION) ||
        !osCltCatMapPrv_SetString(log, common.p, kMetaCltSwVersion, OSCLTPRV_API_VERSION) ||
        !set_object(log, common.p, kMetaIsvInfo, info.release()))
        return nullptr;
    return common.release();
}

// Ownership of *ppJsonMap moves part way through. While it is non-null the caller must still
// release it; once it is null the map belongs to the ISV object, even if a later step fails.
// *ppIsv is written only on success.
std::int32_t encode_isv(const OSCLTTBL_sLogContextType* log, const char* pMapName, json_t** ppJsonMap,
                        const OSCMN_sObjectMetaType* pAppMeta, json_t** ppIsv) {
    CatMapJsonRef app;
    // Application metadata is optional, but when given it must itself be JSON, as it is embedded
    // as a value and not as a quoted string.
    if (pAppMeta->MetaSize != 0) {
        if (pAppMeta->pMetaData == nullptr)
            return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                               "Invalid parameter : App meta data buffer is invalid.");
        json_error_t error;
        // json_loadb takes an explicit length, so the application's buffer needs no terminating
        // zero.
        app.p = json_loadb(reinterpret_cast<const char*>(pAppMeta->pMetaData), pAppMeta->MetaSize,
                           OSCLTCMPRV_JSON_LOAD_FLAGS, &error);
        if (app.p == nullptr)
            return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to parse app json meta : %s.",
                               error.text);
    } else {
        // An empty object stands for absent metadata, so the AppMetaData member exists in the
        // document either way and the lookup in decode_isv finds it.
        app.p = json_object();
        if (app.p == nullptr)
            return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR,
                               "Unable to create %s, using expression : %s.", kMetaAppMetaData,
                               "json_object()");
    }
    CatMapJsonRef isv(json_object());
    if (isv.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR,
                           "Unable to create %s, using expression : %s.", kMetaIsv, "json_object()");
    // The map object is ours only once it is attached; until then the caller keeps it.
    if (json_object_set(isv.p, pMapName, *ppJsonMap) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to set : %s.", pMapName);
    // json_object_set added a reference of its own, so the count went from 1 to 2. Dropping the
    // caller's brings it back to 1, held by isv alone.
    json_decref(*ppJsonMap);
    *ppJsonMap = nullptr;
    // json_object_set_new takes over the reference even when it fails, so app has to let go of it
    // before the call.
    if (json_object_set_new(isv.p, kMetaAppMetaData, app.release()) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to set : %s.", kMetaAppMetaData);
    *ppIsv = isv.release();
    return 0;
}

// Each member read here is required, and a missing one fails the decode. The format is checked
// first, because the layout of the rest depends on it.
std::int32_t decode_common(const OSCLTTBL_sLogContextType* log, json_t* root, const char* pMapName) {
    json_t* common = osCltCatMapPrv_Get(log, root, kMetaCommon);
    if (common == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    json_t* version = osCltCatMapPrv_Get(log, common, kMetaFormatVersion);
    if (version == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    // json_integer_value gives 0 for a value that is not an integer, so such a version takes part
    // in the comparison below as 0.
    const json_int_t format = json_integer_value(version);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "%s : %d", kMetaFormatVersion, static_cast<int>(format));
    if (format != OSCLTCMPRV_COMMON_SCHEMA_VERSION)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                           "Metadata format mismatch, CatMap supports only format : %u, got : %d.",
                           static_cast<unsigned>(OSCLTCMPRV_COMMON_SCHEMA_VERSION), static_cast<int>(format));
    const char* text = osCltCatMapPrv_GetString(log, common, kMetaCltSwVersion);
    if (text == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "%s : %s", kMetaCltSwVersion, text);
    json_t* info = osCltCatMapPrv_Get(log, common, kMetaIsvInfo);
    if (info == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    text = osCltCatMapPrv_GetString(log, info, kMetaIsvInfoName);
    if (text == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "%s : %s", kMetaIsvInfoName, text);
    // Keeps a document written by one map from being read by the other. The comparison is exact,
    // including case.
    if (std::strcmp(text, pMapName) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                           "Isv name mismatch, Expected : %s, Got : %s.", pMapName, text);
    // These two only have to be present as strings. Their values are logged and not compared, so a
    // document written by another client version is not refused for that.
    for (const char* name : {kMetaIsvInfoVersion, kMetaIsvInfoPlatform}) {
        text = osCltCatMapPrv_GetString(log, info, name);
        if (text == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
        CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "%s : %s", name, text);
    }
    return 0;
}

// *ppMap is a borrowed pointer into root and lives only as long as root does, which is why
// osCltCatMapPrv_DecodeMeta copies it.
std::int32_t decode_isv(const OSCLTTBL_sLogContextType* log, json_t* root, const char* pMapName,
                        OSCMN_sObjectMetaType* pAppMeta, json_t** ppMap) {
    json_t* isv = osCltCatMapPrv_Get(log, root, kMetaIsv);
    if (isv == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    json_t* map = osCltCatMapPrv_Get(log, isv, pMapName);
    if (map == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    *ppMap = map;
    // A size of 0 means the caller does not want the application metadata; it is then not looked
    // up, and a document without it still decodes.
    if (pAppMeta->MetaSize == 0) return 0;
    json_t* app = osCltCatMapPrv_Get(log, isv, kMetaAppMetaData);
    if (app == nullptr) return OSCLT_ERR_CATMAP_META_DECODE_ERROR;
    FreeText text{json_dumps(app, OSCLTCMPRV_JSON_DUMP_FLAGS)};
    if (text.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                           "Unable to convert json data into string.");
    const std::size_t length = std::strlen(text.p);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "JSON App Meta Length : %u, Meta : %s.",
               static_cast<unsigned>(length), text.p);
    // An equal length is refused too, so that one zero byte remains after the text. The two
    // characters of an empty object, for instance, need a MetaSize of at least 3.
    if (length >= pAppMeta->MetaSize)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR,
                           "Metadata too big to fit in App meta. Meta Length : %u, App Meta Size : %u.",
                           static_cast<unsigned>(length), pAppMeta->MetaSize);
    // Clearing the whole buffer first supplies the terminator, as memcpy copies the characters
    // alone.
    std::memset(pAppMeta->pMetaData, 0, pAppMeta->MetaSize);
    std::memcpy(pAppMeta->pMetaData, text.p, length);
    // MetaSize goes in as the capacity and comes out as the text length without the terminator. A
    // caller that reuses the buffer must set the capacity again.
    pAppMeta->MetaSize = static_cast<std::uint32_t>(length);
    return 0;
}

// The flag must agree with the real type behind pContext, because nothing is checked here. enter
// compares the session type first.
OSCLTCTMAP_sCatMapContextType* session_catmap(void* pContext, bool data) {
    return data ? static_cast<OSCLT_sClientDataSessionContextType*>(pContext)->pCatMapContext
                : static_cast<OSCLT_sClientCmdSessionContextType*>(pContext)->pCatMapContext;
}

// Shared by command and data calls, with the flag choosing types, messages and log level. It
// acquires nothing, so a failed entry leaves nothing to undo, and pFrame is written only after all
// the checks have passed.
std::int32_t enter(OSCLT_sSessionHandleType* pHandle, const char* pName, bool data, CatMapFrame* pFrame) {
    constexpr std::int32_t kBad = OSCLT_CLTERR_INVALID_SESSION_HANDLE;
    if (pHandle == nullptr)
        return CATMAP_FAIL(nullptr, kBad,
                           data ? "Invalid parameter : Data session handle is NULL."
                                : "Invalid parameter : Command session handle is NULL.");
    OSCLT_sSessionOpaqueHandleType* opaque = pHandle->pSessionHandlePointer;
    if (opaque == nullptr)
        return CATMAP_FAIL(nullptr, kBad,
                           data ? "Invalid parameter : Data session Opaque handle is NULL."
                                : "Invalid parameter : Command session Opaque handle is NULL.");
    // Must come before the context is used, since this value alone tells which struct the void
    // pointer leads to.
    if (opaque->SessionType != (data ? OSCLTPRV_DATA_SESSION_TYPE : OSCLTPRV_CMD_SESSION_TYPE))
        return CATMAP_FAIL(
            nullptr, kBad,
            data ? "Invalid data session handle. Data session type (magic number) mismatch."
                 : "Invalid command session handle. Command session type (magic number) mismatch.");
    void* context = opaque->pSessionContextPointer;
    if (context == nullptr)
        return CATMAP_FAIL(nullptr, kBad,
                           data ? "Invalid data session context." : "Invalid command session context.");
    // Both session contexts begin with their log context.
    const auto* sessionLog = static_cast<const OSCLTTBL_sLogContextType*>(context);
    OSCLTCTMAP_sCatMapContextType* catmap = session_catmap(context, data);
    // The map's own log context is missing in this case, so the error goes to the session's log.
    if (catmap == nullptr) return CATMAP_FAIL(sessionLog, kBad, "Invalid cat map context.");
    pFrame->pName = pName;
    pFrame->pOpaque = opaque;
    pFrame->pCatMap = catmap;
    // From here on messages go to the log context inside the map context and not to the session's.
    pFrame->pLog = &catmap->LogContext;
    // Data calls are logged at debug level and command calls at info. The level is kept in the
    // frame so that osCltCatMapPrv_Leave writes the exit line at the level of the entry line.
    pFrame->level = data ? OSCLT_LOG_LEVEL_DEBUG : OSCLT_LOG_LEVEL_INFO;
    // Only the pointer for this session type is set; the other keeps whatever value the frame came
    // with.
    if (data)
        pFrame->pDataContext = static_cast<OSCLT_sClientDataSessionContextType*>(context);
    else
        pFrame->pCmdContext = static_cast<OSCLT_sClientCmdSessionContextType*>(context);
    CATMAP_LOG(pFrame->pLog, pFrame->level,
               "--------------- Entering %s. Session ID : %u. Session Type : %u. Transport Socket FD #0 : %d "
               "---------------",
               pName, opaque->SessionID, opaque->SessionType, opaque->TransportSocketFDs[0]);
    if (data) LOG_DATA_SESSION_CONTEXT_TYPE_EXTENDED_DEBUG(pFrame->pLog, pFrame->pDataContext);
    return 0;
}

}  // namespace

// Writes two error lines, the caller's message and then the status line from osCltCatMapPrv_Goto,
// both with the caller's file, function and line. The status is returned unchanged, so a failure
// can be logged and returned in one statement.
std::int32_t osCltCatMapPrv_Fail(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile,
                                 const char* pFunc, std::uint32_t line, std::int32_t status,
                                 const char* pFormat, ...) {
    va_list ap;
    va_start(ap, pFormat);
    osCltTbl_LogVA(pLogContext, OSCLT_LOG_LEVEL_ERROR, pFile, pFunc, line, pFormat, ap);
    va_end(ap);
    return osCltCatMapPrv_Goto(pLogContext, pFile, pFunc, line, status);
}

std::int32_t osCltCatMapPrv_Goto(const OSCLTTBL_sLogContextType* pLogContext, const char* pFile,
                                 const char* pFunc, std::uint32_t line, std::int32_t status) {
    osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, pFile, pFunc, line, "GOTO ReturnStatus = %d (%s).",
                 static_cast<int>(status), osClt_ErrorNumToString(status));
    return status;
}

std::int32_t osCltCatMapPrv_EnterCmd(OSCLT_sSessionHandleType* pHandle, const char* pName,
                                     CatMapFrame* pFrame) {
    return enter(pHandle, pName, false, pFrame);
}

std::int32_t osCltCatMapPrv_EnterData(OSCLT_sSessionHandleType* pHandle, const char* pName,
                                      CatMapFrame* pFrame) {
    return enter(pHandle, pName, true, pFrame);
}

// Only logs and passes the status through. The frame must come from a successful entry, because
// its log, name and level are read here.
std::int32_t osCltCatMapPrv_Leave(const CatMapFrame& frame, std::int32_t status) {
    CATMAP_LOG(frame.pLog, frame.level, "--------------- Exiting %s, Return Status : %d (%s) ---------------",
               frame.pName, static_cast<int>(status), osClt_ErrorNumToString(status));
    return status;
}

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------
std::int32_t osCltCatMap_InitCatMap(const OSCLTTBL_sLogContextType* pLogContext,
                                    OSCLTCTMAP_sCatMapContextType** ppCatMapContext) {
    if (pLogContext == nullptr) {
        // The output is cleared even on this early failure, so the caller does not go on with a
        // stale pointer.
        if (ppCatMapContext != nullptr) *ppCatMapContext = nullptr;
        return CATMAP_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The log context handle is null.");
    }
    if (ppCatMapContext == nullptr)
        return CATMAP_FAIL(pLogContext, OSCLT_CLTERR_NULL_PARAMETER, "The filemap context pointer is null.");
    *ppCatMapContext = nullptr;
    auto* context =
        static_cast<OSCLTCTMAP_sCatMapContextType*>(std::calloc(1, sizeof(OSCLTCTMAP_sCatMapContextType)));
    if (context == nullptr)
        return CATMAP_FAIL(pLogContext, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                           static_cast<unsigned>(sizeof(OSCLTCTMAP_sCatMapContextType)));
    // Only the pointer is kept, and osCltCatMap_FreeCatMap logs through it at the end. The
    // caller's log context must therefore outlive the map context.
    context->pOriginalLogContext = pLogContext;
    // The map gets a copy so that the module and session info set below do not alter the caller's
    // log context.
    if (osCltTbl_CopyTubeLogContext(&context->LogContext, pLogContext) != 0) {
        std::free(context);
        return CATMAP_FAIL(pLogContext, OSCLT_ERR_INTERNAL_ERROR, "Unable to copy log context.");
    }
    osCltTbl_SetTubeLogSessionInfo(&context->LogContext, OSCLTTBL_CATMAP_MODULE, "CM");
    const OSCLTTBL_sLogContextType* log = &context->LogContext;
    CATMAP_LOG(
        log, OSCLT_LOG_LEVEL_INFO,
        "------------------------------ Entering osCltCatMap_InitCatMap -----------------------------");
    constexpr std::size_t cacheBytes =
        OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX * sizeof(OSCTMAP_sExtentRecordType);
    context->pExtentRecordCache = static_cast<OSCTMAP_sExtentRecordType*>(std::malloc(cacheBytes));
    if (context->pExtentRecordCache == nullptr) {
        // The status is logged before the clean-up, because log points into the context that is
        // about to be cleaned and freed.
        const std::int32_t status =
            CATMAP_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes of memory.",
                        static_cast<unsigned>(cacheBytes));
        osCltTbl_CleanTubeLogContext(&context->LogContext);
        std::free(context);
        return status;
    }
    // The cache comes from malloc and holds undefined bytes. These two zeros mark it as empty, so
    // no record may be read before one has been stored and counted.
    context->NumberExtentRecordCached = 0;
    context->CurrentExtentRecordCacheIndex = 0;
    *ppCatMapContext = context;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO,
               "------------------------------ Leaving osCltCatMap_InitCatMap -----------------------------");
    return 0;
}

std::int32_t osCltCatMap_FreeCatMap(OSCLTCTMAP_sCatMapContextType** ppCatMapContext) {
    if (ppCatMapContext == nullptr)
        return CATMAP_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The filemap context pointer is null.");
    OSCLTCTMAP_sCatMapContextType* context = *ppCatMapContext;
    // Freeing sets the caller's pointer to null, so a second call with the same variable ends here
    // with an error and frees nothing twice.
    if (context == nullptr)
        return CATMAP_FAIL(nullptr, OSCLT_CLTERR_NULL_PARAMETER, "The given filemap context is null.");
    // Saved now because the closing log line is written after context is gone.
    const OSCLTTBL_sLogContextType* original = context->pOriginalLogContext;
    CATMAP_LOG(
        &context->LogContext, OSCLT_LOG_LEVEL_INFO,
        "------------------------------ Entering osCltCatMap_FreeCatMap -----------------------------");
    LOG_CMD_CATMAP_CONTEXT_TYPE_EXTENDED_DEBUG(&context->LogContext, context);
    // Done after the last use of the map's own log and before the struct that contains it is
    // freed.
    osCltTbl_CleanTubeLogContext(&context->LogContext);
    std::free(context->pExtentRecordCache);
    std::free(context);
    *ppCatMapContext = nullptr;
    CATMAP_LOG(original, OSCLT_LOG_LEVEL_INFO,
               "------------------------------ Leaving osCltCatMap_FreeCatMap -----------------------------");
    return 0;
}

// ---------------------------------------------------------------------------
// JSON members
// ---------------------------------------------------------------------------
bool osCltCatMapPrv_SetNew(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                           json_t* pValue, const char* pExpression) {
    // Lets callers pass the result of a json_ constructor directly. A failed allocation arrives as
    // null and is reported with the expression that made it.
    if (pValue == nullptr) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to create %s, using expression : %s.", pName, pExpression);
        return false;
    }
    // The reference to pValue is consumed whether or not this succeeds, so callers must not
    // release it after a false result.
    if (json_object_set_new(pObject, pName, pValue) != 0) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__, "Unable to set : %s.",
                     pName);
        return false;
    }
    return true;
}

bool osCltCatMapPrv_SetInt(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                           std::int64_t value) {
    return osCltCatMapPrv_SetNew(pLogContext, pObject, pName, json_integer(static_cast<json_int_t>(value)),
                                 "json_integer(value)");
}

bool osCltCatMapPrv_SetString(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName,
                              const char* pValue) {
    // json_string also returns null for text that is not valid UTF-8, so bad input shows up as a
    // creation failure and not as a failure to set the member.
    return osCltCatMapPrv_SetNew(pLogContext, pObject, pName, json_string(pValue), "json_string(value)");
}

// Returns a borrowed reference, which the caller must not release. Null means the member is absent
// or pObject is not an object.
json_t* osCltCatMapPrv_Get(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject, const char* pName) {
    json_t* v = json_object_get(pObject, pName);
    if (v == nullptr)
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__, "Unable to get : %s.",
                     pName);
    return v;
}

// The text belongs to the JSON value and is valid only while that value exists. A member of
// another type is an error and is not converted.
const char* osCltCatMapPrv_GetString(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject,
                                     const char* pName) {
    json_t* v = osCltCatMapPrv_Get(pLogContext, pObject, pName);
    if (v == nullptr) return nullptr;
    if (!json_is_string(v)) {
        osCltTbl_Log(pLogContext, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to extract string : %s.", "pJsonTmp");
        return nullptr;
    }
    return json_string_value(v);
}

bool osCltCatMapPrv_GetCounted(const OSCLTTBL_sLogContextType* pLogContext, json_t* pObject,
                               const char* pName, OSCMN_sStringType* pOut) {
    const char* text = osCltCatMapPrv_GetString(pLogContext, pObject, pName);
    if (text == nullptr) return false;
    std::memset(pOut, 0, sizeof *pOut);
    // Longer text is cut to OSCMN_MAX_STRING_SIZE - 1 characters without an error. The stop
    // character is zero, so no other character ends the copy early.
    osCltCatMapPrv_Strncpy(pOut->String, text, OSCMN_MAX_STRING_SIZE - 1, '\0');
    // The size is measured on the copy and not on the source, so it stays right after a cut. It
    // leaves out the terminator.
    pOut->StringSize = static_cast<std::uint32_t>(std::strlen(pOut->String));
    return true;
}

// ---------------------------------------------------------------------------
// Document
// ---------------------------------------------------------------------------
std::int32_t osCltCatMapPrv_EncodeMeta(const OSCLTTBL_sLogContextType* pLogContext, const char* pMapName,
                                       json_t** ppJsonMap, const OSCMN_sObjectMetaType* pAppMeta,
                                       OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pMapName == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pMapName is NULL.");
    // Only the outer pointer is tested. A null map object gets as far as encode_isv, where
    // json_object_set refuses a null value.
    if (ppJsonMap == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "ppJsonMap is NULL.");
    if (pAppMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppMeta is NULL.");
    if (pObjectMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectMeta is NULL.");

    CatMapJsonRef common(encode_common(log, pMapName));
    if (common.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to encode common.");
    json_t* isvRaw = nullptr;
    const std::int32_t status = encode_isv(log, pMapName, ppJsonMap, pAppMeta, &isvRaw);
    // Wrapped before the status is looked at, so the reference has an owner on every path. After a
    // failure isvRaw is still null.
    CatMapJsonRef isv(isvRaw);
    if (status != 0) return CATMAP_FAIL(log, status, "Unable to encode isv details.");
    CatMapJsonRef root(json_object());
    // The order of the chain matters for ownership: common is released only once root exists, and
    // isv only once Common has been set. Whatever was not reached is still freed by its own
    // holder.
    if (root.p == nullptr || !set_object(log, root.p, kMetaCommon, common.release()) ||
        !set_object(log, root.p, kMetaIsv, isv.release()))
        return CATMAP_GOTO(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR);
    FreeText text{json_dumps(root.p, OSCLTCMPRV_JSON_DUMP_FLAGS)};
    if (text.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR,
                           "Unable to convert json data into string.");
    // Counts the terminating zero, unlike the length in decode_isv.
    const std::size_t length = std::strlen(text.p) + 1;
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "JSON Meta Length : %u, Meta : %s.", static_cast<unsigned>(length),
               text.p);
    // A missing buffer counts as capacity 0. Since length is at least 1, the test below then fails
    // before anything is written.
    const std::uint32_t capacity = pObjectMeta->pMetaData == nullptr ? 0 : pObjectMeta->MetaSize;
    if (length > capacity)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR,
                           "Metadata too big to fit in object meta. Meta Length : %u, ObjectMeta Size : %u.",
                           static_cast<unsigned>(length), pObjectMeta->MetaSize);
    // Zeroes the full capacity so that no old bytes stay behind the text; this also writes the
    // terminator, which is why one byte less is copied next.
    std::memset(pObjectMeta->pMetaData, 0, capacity);
    std::memcpy(pObjectMeta->pMetaData, text.p, length - 1);
    // MetaSize changes from the capacity to the bytes used, terminator included. A text of 120
    // characters in a buffer of 500 gives 121.
    pObjectMeta->MetaSize = static_cast<std::uint32_t>(length);
    return 0;
}

std::int32_t osCltCatMapPrv_DecodeMeta(const OSCLTTBL_sLogContextType* pLogContext, const char* pMapName,
                                       json_t** ppJsonMap, OSCMN_sObjectMetaType* pAppMeta,
                                       const OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pMapName == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pMapName is NULL.");
    if (ppJsonMap == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "ppJsonMap is NULL.");
    // A null buffer is accepted only with size 0, the case in which decode_isv leaves out the
    // application metadata.
    if (pAppMeta == nullptr || (pAppMeta->MetaSize != 0 && pAppMeta->pMetaData == nullptr))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppMeta is NULL.");
    if (pObjectMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectMeta is NULL.");
    *ppJsonMap = nullptr;

    // The stored size may include the terminator or padding, so the length of the text is worked
    // out first; the parser would otherwise meet the zero bytes.
    const std::uint32_t length = osCltCatMapPrv_MetaTextLength(pObjectMeta);
    json_error_t error;
    // With length 0 the metadata pointer may be null, so a literal is passed in its place.
    CatMapJsonRef root(json_loadb(length == 0 ? "" : reinterpret_cast<const char*>(pObjectMeta->pMetaData),
                                  length, OSCLTCMPRV_JSON_LOAD_FLAGS, &error));
    if (root.p == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to parse json meta : %s.",
                           error.text);
    // The caller gets one decode error for any failure inside, and the exact reason is only in the
    // log.
    if (decode_common(log, root.p, pMapName) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to decode IsvInfo.");
    json_t* map = nullptr;
    if (decode_isv(log, root.p, pMapName, pAppMeta, &map) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to decode isv details.");
    *ppJsonMap = json_deep_copy(map);
    // The copy gives the caller a reference of its own that survives the release of root at
    // return. It must be released by the caller.
    if (*ppJsonMap == nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to copy map object.");
    return 0;
}

std::uint32_t osCltCatMapPrv_MetaTextLength(const OSCMN_sObjectMetaType* pObjectMeta) {
    if (pObjectMeta->pMetaData == nullptr || pObjectMeta->MetaSize == 0) return 0;
    // Text ends at the first zero byte or, without one, at MetaSize. Two characters followed by
    // six zero bytes in a size of 8 give 2; eight characters without a zero give 8.
    const void* zero = std::memchr(pObjectMeta->pMetaData, 0, pObjectMeta->MetaSize);
    return zero == nullptr
               ? pObjectMeta->MetaSize
               : static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - pObjectMeta->pMetaData);
}

// ---------------------------------------------------------------------------
// Tag lists, keys and leaf names
// ---------------------------------------------------------------------------
std::int32_t osCltCatMapPrv_ExtractValue(const OSCLTTBL_sLogContextType* pLogContext, const char* pTagList,
                                         std::uint32_t* pTagListIndex, std::uint32_t tagListLength,
                                         const char* pKey, char* pValue, std::uint32_t* pValLength) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pTagList == nullptr || pTagListIndex == nullptr || pKey == nullptr || pValue == nullptr ||
        pValLength == nullptr) {
        // Restarts the caller's index at 0, while the failures further down leave it at the place
        // where reading stopped.
        if (pTagListIndex != nullptr) *pTagListIndex = 0;
        return CATMAP_GOTO(log, OSCLT_ERR_INTERNAL_ERROR);
    }
    constexpr std::int32_t kBad = OSCLT_ERR_CATMAP_INVALID_TAGLIST;
    // Keys are read strictly in order from here. With the key "id" and the value "42" at index 0,
    // i moves to 2 at the key separator, to 3 at the value, to 5 after it, and to 6 if a tag
    // separator follows.
    std::uint32_t i = *pTagListIndex;
    if (i >= tagListLength) {
        *pTagListIndex = i;
        return CATMAP_FAIL(log, kBad, "Taglist too small. Length : %u, Index : %u. Tag : %s, Taglist : %s.",
                           tagListLength, i, pKey, pTagList);
    }
    char name[OSCMN_MAX_TAGLIST_SIZE];
    // Copies up to the key separator, the end of the string or the size limit. The copy does not
    // look at tagListLength, so pTagList must be zero-terminated.
    osCltCatMapPrv_Strncpy(name, pTagList + i, OSCMN_MAX_TAGLIST_SIZE - 1, OSCLTCMPRV_KEYVALUE_SEPARATOR);
    i += static_cast<std::uint32_t>(std::strlen(name));
    // If the name was cut at the size limit or the string ended, i does not stand on a separator
    // and the list is refused.
    if (pTagList[i] != OSCLTCMPRV_KEYVALUE_SEPARATOR) {
        *pTagListIndex = i;
        return CATMAP_FAIL(log, kBad, "Keyvalue separator not found at %u. Tag : %s, Taglist : %s.", i, pKey,
                           pTagList);
    }
    // The whole name must match: "id2" is not accepted for "id". No search goes on to later tags,
    // so the caller has to ask for keys in the order in which they are stored.
    if (std::strcmp(name, pKey) != 0) {
        *pTagListIndex = i;
        return CATMAP_FAIL(log, kBad, "Tag '%s' (%s) not found. Taglist : %s.", pKey, name, pTagList);
    }
    // The separator may have been found beyond the length the caller gave, since the copy above
    // stops only at characters.
    if (i >= tagListLength) {
        *pTagListIndex = i;
        return CATMAP_FAIL(log, kBad, "Taglist too small. Length : %u, Index : %u. Tag : %s, Taglist : %s.",
                           tagListLength, i, pKey, pTagList);
    }
    ++i;
    // *pValLength goes in as the size of pValue with its terminator and comes out as the number of
    // characters copied.
    const std::uint32_t room = *pValLength;
    std::uint32_t n = 0;
    // One byte is kept for the terminator. A room of 1 can only hold an empty string, and with a
    // room of 0 pValue is not touched at all.
    if (room >= 2) {
        osCltCatMapPrv_Strncpy(pValue, pTagList + i, room - 1, OSCLTCMPRV_TAGLIST_SEPARATOR);
        n = static_cast<std::uint32_t>(std::strlen(pValue));
    } else if (room == 1) {
        pValue[0] = '\0';
    }
    *pValLength = n;
    i += n;
    std::int32_t status = 0;
    // The last tag needs no separator after it. Elsewhere this also catches a value that was cut:
    // with room 4 and "abcdef", "abc" is copied, i stands on "d", and the call fails with the
    // index left there.
    if (i < tagListLength) {
        if (pTagList[i] == OSCLTCMPRV_TAGLIST_SEPARATOR)
            ++i;
        else
            status = CATMAP_FAIL(log, kBad, "Tag separator not found at %u. Tag : %s, Taglist : %s.", i, pKey,
                                 pTagList);
    }
    *pTagListIndex = i;
    return status;
}

// Copies what remains of the object's tag list from index on, which fits the index left by
// osCltCatMapPrv_ExtractValue after the map's own keys.
void osCltCatMapPrv_CopyAppTagList(const OSCMN_sTagListType* pObjectTagList, std::uint32_t index,
                                   OSCMN_sTagListType* pAppTagList) {
    std::memset(pAppTagList, 0, sizeof *pAppTagList);
    const std::uint32_t length = pObjectTagList->StringSize;
    // With nothing after index the result is an empty list and not an error. The second test also
    // keeps the subtraction below from wrapping around.
    if (index >= length || index >= OSCMN_MAX_TAGLIST_SIZE - 1) return;
    // The copy ends at the stated length or just before the last byte of the array, whichever
    // comes first. Length 20 and index 12 give 8 characters. The destination was zeroed, so the
    // text stays terminated.
    const std::uint32_t n = std::min<std::uint32_t>(length - index, OSCMN_MAX_TAGLIST_SIZE - 1 - index);
    std::memcpy(pAppTagList->String, pObjectTagList->String + index, n);
    pAppTagList->StringSize = n;
}

std::int32_t osCltCatMapPrv_ValidateLeafName(const OSCLTTBL_sLogContextType* pLogContext,
                                             const OSCMN_sStringType* pLeafName) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pLeafName == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pLeafName is NULL.");
    // Tested apart from the validator so that a blank name gets a message of its own.
    if (pLeafName->StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME, "Blank leafname found.");
    if (osCltVal_ValidateString(log, pLeafName->String, pLeafName->StringSize, OSCMN_MAX_STRING_SIZE) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME,
                           "String validation for leafname failed.");
    // A leaf name is a single path element, so one separator anywhere refuses it. The offset
    // counts from 0: in a name of "ab", a separator and "c", it is 2.
    const void* slash = std::memchr(pLeafName->String, OSCLTCMPRV_PATH_SEPARATOR, pLeafName->StringSize);
    if (slash != nullptr)
        return CATMAP_FAIL(log, OSCLT_ERR_FILEMAP_INVALID_LEAF_NAME,
                           "Path separator found in leafname : %s at offset %u.", pLeafName->String,
                           static_cast<unsigned>(static_cast<const char*>(slash) - pLeafName->String));
    return 0;
}

std::int32_t osCltCatMapPrv_CheckGenerateInputs(const OSCLTTBL_sLogContextType* pLogContext,
                                                const OSCMN_sTagListType* pAppTagList,
                                                const OSCMN_sObjectMetaType* pAppMeta, bool hasObjectKey,
                                                const OSCMN_sKeyType* pObjectKey,
                                                const OSCMN_sTagListType* pObjectTagList,
                                                const OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    // The first failing check decides the status, so the order of these checks is visible to
    // callers.
    if (pAppTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pAppTagList is NULL.");
    if (osCltVal_ValidateObjectTagList(log, pAppTagList) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_TAGLIST, "Object app tag list validation failed.");
    if (pAppMeta == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pAppMeta is NULL.");
    if (osCltCatMapPrv_BufferMismatch(pAppMeta))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : App meta data buffer is NULL.");
    // A map that produces no object key passes false, and pObjectKey may then be null.
    if (hasObjectKey && pObjectKey == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectKey is NULL.");
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectTagList is NULL.");
    // Only the struct is required here. Its buffer and size are tested in
    // osCltCatMapPrv_EncodeMeta, once the length of the text is known.
    if (pObjectMeta == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectMeta is NULL.");
    return 0;
}

std::int32_t osCltCatMapPrv_CheckListedInputs(const OSCLTTBL_sLogContextType* pLogContext,
                                              const OSCMN_sTagListType* pObjectTagList,
                                              const OSCMN_sObjectMetaType* pObjectMeta, const void* pInfo,
                                              const char* pInfoNullMessage,
                                              const OSCMN_sTagListType* pAppTagList,
                                              const OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    LOG_TAG_LIST_TYPE_INFO(log, pObjectTagList);
    // Logged ahead of the null checks so that the inputs of a refused call are on record too,
    // which is why pObjectMeta is tested in the expression.
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "Meta data size : %u.",
               pObjectMeta == nullptr ? 0u : pObjectMeta->MetaSize);
    if (pObjectTagList == nullptr || pObjectTagList->StringSize == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectTagList is NULL.");
    if (osCltVal_ValidateObjectTagList(log, pObjectTagList) != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_TAGLIST, "Object tag list validation failed.");
    if (pObjectMeta == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pObjectMeta is NULL.");
    // Unlike when generating, the metadata is an input here, so an empty or missing buffer leaves
    // nothing to decode.
    if (pObjectMeta->MetaSize == 0 || pObjectMeta->pMetaData == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : Object meta data size/buffer is NULL.");
    // pInfo is a void pointer because its type differs between callers, who also bring the
    // message. It is passed through "%s", so a percent sign in it is not read as a format.
    if (pInfo == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "%s", pInfoNullMessage);
    if (pAppTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pAppTagList is NULL.");
    // The buffer inside pAppMeta is not looked at here; osCltCatMapPrv_DecodeMeta checks it
    // against its size.
    if (pAppMeta == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pAppMeta is NULL.");
    return 0;
}

bool osCltCatMapPrv_KeyValid(const OSCLTTBL_sLogContextType* pLogContext, const OSCMN_sKeyType* pKey) {
    // An empty key is invalid whatever the validator says about it. pKey itself must not be null.
    return osCltVal_ValidateString(pLogContext, pKey->String, pKey->StringSize, OSCMN_MAX_STRING_SIZE) == 0 &&
           pKey->StringSize != 0;
}

// Reads at most limit characters, so the text need not be terminated: "abcdef" with limit 4 gives
// 4. Null counts as empty.
std::uint32_t osCltCatMapPrv_StrLen(const char* pText, std::uint32_t limit) {
    if (pText == nullptr) return 0;
    std::uint32_t n = 0;
    while (n < limit && pText[n] != '\0') ++n;
    return n;
}

// Unlike the standard strncpy, this ends the result with a zero in every case and does not pad the
// rest. pDestination needs count + 1 bytes, which is why callers pass their array size less one.
void osCltCatMapPrv_Strncpy(char* pDestination, const char* pSource, std::uint32_t count,
                            char stopCharacter) {
    std::uint32_t n = 0;
    // count is tested first, so the source is not read beyond it. The stop character itself is not
    // copied, and callers find it again by adding the copied length to their index.
    while (n < count && pSource[n] != '\0' && pSource[n] != stopCharacter) {
        pDestination[n] = pSource[n];
        ++n;
    }
    pDestination[n] = '\0';
}
