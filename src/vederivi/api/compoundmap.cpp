// CompoundMap objects: the data-object keys, and the catalog and data objects' tag lists
// and metadata in both directions.
#include <cstdio>
#include <cstring>

#include "catmap_private.hpp"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_services.h"

namespace {

// These strings are the member names in the stored metadata, and the encode and decode paths share
// the same constants. Changing the text of one would leave existing objects without the name the
// decoder looks up, so decoding them would fail.
constexpr char kVersion[] = "Version";  // OSCLTCMPRV_COMPOUNDMAP_META_VERSION
constexpr char kType[] = "Type";
constexpr char kDataObjectCount[] = "DataObjectCount";
constexpr char kExtentRecordVersion[] = "ExtentRecordVersion";
constexpr char kExtentRecordCount[] = "ExtentRecordCount";
constexpr char kLogicalObjectSize[] = "LogicalObjectSize";
constexpr char kCatalogKey[] = "CatalogKey";
constexpr char kDataObjectId[] = "DataObjectID";
// The two values of the Type member. The decoder compares them with strcmp, so the match is exact
// and case-sensitive.
constexpr char kTypeCatalog[] = "Catalog";  // OSCLTCMPRV_COMPOUNDMAP_TYPE_CATALOG_OBJECT
constexpr char kTypeData[] = "Data";        // OSCLTCMPRV_COMPOUNDMAP_TYPE_DATA_OBJECT

// Builds the map member: Version, Type, then the kind's own members.
template <typename AddMembers>
std::int32_t encode_object_meta(const OSCLTTBL_sLogContextType* log, const char* type,
                                const OSCMN_sObjectMetaType* pAppMeta, OSCMN_sObjectMetaType* pObjectMeta,
                                AddMembers add) {
    // The map stays in this holder for the whole function, and the early returns below rely on it
    // to clean up rather than releasing anything themselves.
    CatMapJsonRef map{json_object()};
    if (map.p == nullptr) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unable to create %s, using expression : %s.", OSCLTCMPRV_COMPOUNDMAP_NAME,
                     "json_object()");
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to encode compoundmap.");
    }
    // The && chain stops at the first failure, so the kind's own members are added only after
    // Version and Type are in place. Any false result maps to the same encode error, and the
    // reason for a particular member has to be logged by the setter itself.
    if (!osCltCatMapPrv_SetInt(log, map.p, kVersion, OSCTMAP_COMPOUNDMAP_VERSION) ||
        !osCltCatMapPrv_SetString(log, map.p, kType, type) || !add(map.p))
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_ENCODE_ERROR, "Unable to encode compoundmap.");
    // The address of map.p is passed rather than the pointer, so the callee is able to change what
    // the holder points to. Don't use map.p after this call without looking at what it left there.
    // The status is returned unchanged, unlike the fixed error code used for failures above.
    const std::int32_t status =
        osCltCatMapPrv_EncodeMeta(log, OSCLTCMPRV_COMPOUNDMAP_NAME, &map.p, pAppMeta, pObjectMeta);
    if (status != 0) return CATMAP_FAIL(log, status, "Unable to encode compoundmap meta.");
    return 0;
}

// Shared by the encoders and the decoders of both object kinds, so the application and object
// metadata are required in each direction. The infoNull text is the only part that varies. It is
// passed as an argument to a "%s" format, so a percent sign in it is not interpreted. Every
// failure here returns the null-parameter code, including the size and buffer checks.
std::int32_t check_meta_params(const OSCLTTBL_sLogContextType* log, const void* pInfo, const char* infoNull,
                               const OSCMN_sObjectMetaType* pAppMeta,
                               const OSCMN_sObjectMetaType* pObjectMeta) {
    if (pInfo == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "%s", infoNull);
    if (pAppMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppMeta is NULL.");
    if (pObjectMeta == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectMeta is NULL.");
    // On encode the object metadata is the output, so the caller must supply a buffer and its
    // nonzero size before the call. On decode it is the input, and an empty one has nothing to
    // parse. A zero size and a null buffer are treated alike.
    if (pObjectMeta->MetaSize == 0 || pObjectMeta->pMetaData == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "The object meta pointer size is zero.");
    if (osCltCatMapPrv_BufferMismatch(pAppMeta))
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : App meta data buffer is invalid.");
    return 0;
}

// Decodes the document and checks Version and Type; the kind's own members are read by `read`.
template <typename ReadMembers>
std::int32_t decode_object_meta(const OSCLTTBL_sLogContextType* log, const char* type,
                                const OSCMN_sObjectMetaType* pObjectMeta, OSCMN_sObjectMetaType* pAppMeta,
                                std::uint32_t* pVersion, ReadMembers read) {
    // The holder starts without a document and osCltCatMapPrv_DecodeMeta sets it through its
    // address. The same call receives pAppMeta before Version and Type have been checked, so a
    // caller must not use the application metadata unless the whole decode returns 0.
    CatMapJsonRef map;
    const std::int32_t status =
        osCltCatMapPrv_DecodeMeta(log, OSCLTCMPRV_COMPOUNDMAP_NAME, &map.p, pAppMeta, pObjectMeta);
    if (status != 0) return CATMAP_FAIL(log, status, "Unable to decode compoundmap meta.");
    // Problems found in the parsed document share this one error code. Failures of
    // osCltCatMapPrv_DecodeMeta itself keep their own status and don't pass through here.
    auto bad = [log] {
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_META_DECODE_ERROR, "Unable to decode compoundmap.");
    };
    json_t* v = osCltCatMapPrv_Get(log, map.p, kVersion);
    if (v == nullptr) return bad();
    // The full-width value is kept for the check, and only the copy handed to the caller is
    // narrowed to 32 bits. For example, 4294967296 narrows to 0 in *pVersion, yet the comparison
    // still sees 4294967296 and doesn't mistake it for version 0.
    const json_int_t version = json_integer_value(v);
    *pVersion = static_cast<std::uint32_t>(version);
    // Only an exact match is accepted. *pVersion has already been written at this point, so the
    // caller can see which version was found even when it is rejected.
    if (version != OSCTMAP_COMPOUNDMAP_VERSION) {
        // The Min and Max values in this message are literals, not derived from the constant
        // compared above. If the supported version changes, both places have to change together.
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "CompoundMap version not supported. Min : %u, Max : %u. Got : %d.", 0u, 0u,
                     static_cast<int>(version));
        return bad();
    }
    const char* text = osCltCatMapPrv_GetString(log, map.p, kType);
    if (text == nullptr) return bad();
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_DEBUG, "%s : %s", kType, text);
    // This check keeps metadata of a catalog object from being decoded as a data object and the
    // other way round. It runs before the kind's own members are read, so a mismatch is reported
    // as a wrong type and not as a missing member.
    if (std::strcmp(text, type) != 0) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                     "Unexpected type value, Expected : %s, Got : %s.", type, text);
        return bad();
    }
    // The callback writes the caller's info structure field by field, so a failure halfway through
    // leaves the earlier fields set. The structure is meaningful only when 0 is returned.
    if (!read(map.p)) return bad();
    return 0;
}

}  // namespace

// Builds a data object's key from the catalog key and a decimal id: "abc" with id 2 gives
// "abc.data2", length 9. Both key generation and data retrieval call this function, so the two
// sides agree on the format. A change to it would make retrieval return other keys than those
// under which existing data objects were generated.
bool osCltCompoundMapPrv_DataObjectKey(const OSCMN_sKeyType* pCatalogKey, std::uint32_t id,
                                       OSCMN_sKeyType* pDataKey, int* pKeyLength) {
    // The 32 extra characters cover the longest suffix: ".data" takes 5, a 32-bit id up to 10
    // digits, and the terminator 1. The text is therefore not cut short even for a key of the
    // greatest length, and the limit is tested afterwards on the complete result.
    char text[OSCMN_MAX_STRING_SIZE + 32];
    // The length comes from scanning the string up to a limit, not from the StringSize field. The
    // tag list encoder for data objects does use StringSize, so a key's two lengths have to agree
    // for the results to match.
    const std::uint32_t keyLength = osCltCatMapPrv_StrLen(pCatalogKey->String, OSCMN_MAX_STRING_SIZE - 1);
    const int n =
        std::snprintf(text, sizeof text, "%.*s.data%u", static_cast<int>(keyLength), pCatalogKey->String, id);
    *pKeyLength = n;
    // The output is cleared before the length test, so a key that doesn't fit comes back empty
    // rather than holding old text. The zero fill also supplies the end of the string, because the
    // memcpy below copies no terminator. *pKeyLength is already set, which lets the caller report
    // the length that failed.
    std::memset(pDataKey, 0, sizeof *pDataKey);
    if (n < 0 || n > static_cast<int>(OSCMN_MAX_STRING_SIZE - 1)) return false;
    std::memcpy(pDataKey->String, text, static_cast<std::size_t>(n));
    pDataKey->StringSize = static_cast<std::uint32_t>(n);
    return true;
}

// Writes the fixed tag "CMCatalog_", followed by a separator and the application's tags if there
// are any. Nothing stands after the underscore, and the decoder insists on that blank value.
std::int32_t osCltCompoundMapPrv_EncodeCatalogTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sTagListType* pAppTagList,
                                                      OSCMN_sTagListType* pObjectTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    // Held in 64 bits so that adding the overhead to a very large 32-bit size can't wrap around
    // and slip under the limit.
    const std::uint64_t n = pAppTagList->StringSize;
    // The 12 is made up of 10 characters of tag, 1 separator and 1 byte for the terminator. With 3
    // characters of application tags the check uses 15 while the stored StringSize becomes 14. The
    // separator is counted even when the application list is empty.
    if (n + 12 > OSCMN_MAX_TAGLIST_SIZE)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST,
                           "Resulting CatMap object taglist is too big (%u). Max : %u",
                           static_cast<unsigned>(n + 12), OSCMN_MAX_TAGLIST_SIZE);
    // The output is cleared before the application's tags are copied, so the two lists must be
    // different objects; encoding in place would wipe the tags first. Clearing also leaves zero
    // bytes after the final character, which terminates the string.
    std::memset(pObjectTagList, 0, sizeof *pObjectTagList);
    std::memcpy(pObjectTagList->String, "CMCatalog_", 10);
    pObjectTagList->StringSize = 10;
    // With no application tags the separator is left out too, so the list is exactly the
    // 10-character tag and doesn't end in an empty entry.
    if (n != 0) {
        pObjectTagList->String[10] = OSCLTCMPRV_TAGLIST_SEPARATOR;
        std::memcpy(pObjectTagList->String + 11, pAppTagList->String, n);
        pObjectTagList->StringSize = static_cast<std::uint32_t>(11 + n);
    }
    return 0;
}

std::int32_t osCltCompoundMapPrv_DecodeCatalogTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sTagListType* pObjectTagList,
                                                      OSCMN_sTagListType* pAppTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    // The index goes in as the position to start at and comes back as the position from which the
    // application's tags are copied. That is why extraction must come before
    // osCltCatMapPrv_CopyAppTagList.
    std::uint32_t index = 0;
    char value[OSCMN_MAX_STRING_SIZE];
    // This is the buffer's capacity on the way in and the length of the extracted value on the way
    // out. The value itself is needed only to confirm that it is blank and, unlike the data tag's
    // value, is not returned.
    std::uint32_t n = sizeof value;
    const std::int32_t status =
        osCltCatMapPrv_ExtractValue(log, pObjectTagList->String, &index, pObjectTagList->StringSize,
                                    OSCTMAP_COMPOUNDMAP_CATALOG_TAG, value, &n);
    if (status != 0) return status;
    if (n != 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST,
                           "Catalog tag value should be blank. Taglist : %s.", pObjectTagList->String);
    osCltCatMapPrv_CopyAppTagList(pObjectTagList, index, pAppTagList);
    return 0;
}

// Writes "CMData_" directly followed by the catalog key, then a separator and the application's
// tags if present. Keeping the catalog key in the tag list ties each data object to its catalog.
// The key must not be empty, because the matching decoder refuses a blank value.
std::int32_t osCltCompoundMapPrv_EncodeDataTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sKeyType* pCatalogKey,
                                                   const OSCMN_sTagListType* pAppTagList,
                                                   OSCMN_sTagListType* pObjectTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pCatalogKey == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pCatalogKey is NULL.");
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    const std::uint64_t k = pCatalogKey->StringSize;
    const std::uint64_t n = pAppTagList->StringSize;
    // The final length without terminator; the separator counts only when there are application
    // tags. A 3-character key and 3 characters of tags give 3 + 7 + 4 = 14, and the same key
    // without tags gives 10. The check below adds 1 for the terminator.
    const std::uint64_t length = k + 7 + (n != 0 ? n + 1 : 0);
    if (length + 1 > OSCMN_MAX_TAGLIST_SIZE)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST,
                           "Resulting CatMap object taglist is too big (%u). Max : %u",
                           static_cast<unsigned>(length + 1), OSCMN_MAX_TAGLIST_SIZE);
    // Clears the output before either source is copied, so pAppTagList must not be the same object
    // as pObjectTagList.
    std::memset(pObjectTagList, 0, sizeof *pObjectTagList);
    char* out = pObjectTagList->String;
    std::memcpy(out, "CMData_", 7);
    std::memcpy(out + 7, pCatalogKey->String, k);
    if (n != 0) {
        // The 7-character tag and the key occupy positions 0 to 6 + k, which puts the separator at
        // 7 + k and the application's tags at 8 + k. With a 3-character key these are positions 10
        // and 11.
        out[7 + k] = OSCLTCMPRV_TAGLIST_SEPARATOR;
        std::memcpy(out + 8 + k, pAppTagList->String, n);
    }
    pObjectTagList->StringSize = static_cast<std::uint32_t>(length);
    return 0;
}

std::int32_t osCltCompoundMapPrv_DecodeDataTagList(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const OSCMN_sTagListType* pObjectTagList,
                                                   OSCMN_sKeyType* pCatalogKey,
                                                   OSCMN_sTagListType* pAppTagList) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    if (pObjectTagList == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pObjectTagList is NULL.");
    if (pCatalogKey == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pCatalogKey is NULL.");
    if (pAppTagList == nullptr) return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "pAppTagList is NULL.");
    std::uint32_t index = 0;
    // Clearing first means a failed extraction returns with StringSize still 0, so a size from an
    // earlier use of the structure doesn't survive.
    std::memset(pCatalogKey, 0, sizeof *pCatalogKey);
    // Passed as the room available in the key's string and returned as the length of the value,
    // which then becomes StringSize.
    std::uint32_t n = OSCMN_MAX_STRING_SIZE;
    const std::int32_t status =
        osCltCatMapPrv_ExtractValue(log, pObjectTagList->String, &index, pObjectTagList->StringSize,
                                    OSCTMAP_COMPOUNDMAP_DATA_TAG, pCatalogKey->String, &n);
    if (status != 0) return status;
    pCatalogKey->StringSize = n;
    // The reverse of the catalog rule: here the value is the catalog key, so an empty one can't
    // identify a catalog and the list is rejected.
    if (n == 0)
        return CATMAP_FAIL(log, OSCLT_ERR_CATMAP_INVALID_TAGLIST,
                           "Data tag value can't be blank. Taglist : %s.", pObjectTagList->String);
    osCltCatMapPrv_CopyAppTagList(pObjectTagList, index, pAppTagList);
    return 0;
}

std::int32_t osCltCompoundMapPrv_EncodeCatalogObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                         const OSCMN_sObjectMetaType* pAppMeta,
                                                         OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    std::int32_t status =
        check_meta_params(log, pCatalogInfo, "pCatalogInfo is NULL.", pAppMeta, pObjectMeta);
    if (status != 0) return status;
    // The callback supplies only the members specific to catalogs. Both version members are
    // written from constants, so the Version and ExtentRecordVersion fields of pCatalogInfo have
    // no effect. The catalog's key isn't stored either, because neither the members nor the tag
    // list contain it.
    return encode_object_meta(log, kTypeCatalog, pAppMeta, pObjectMeta, [&](json_t* map) {
        return osCltCatMapPrv_SetInt(log, map, kDataObjectCount, pCatalogInfo->DataObjectCount) &&
               osCltCatMapPrv_SetInt(log, map, kExtentRecordVersion, OSCTMAP_COMPOUNDMAP_EXTENT_VERSION) &&
               osCltCatMapPrv_SetInt(log, map, kExtentRecordCount,
                                     static_cast<std::int64_t>(pCatalogInfo->ExtentRecordCount)) &&
               osCltCatMapPrv_SetInt(log, map, kLogicalObjectSize,
                                     static_cast<std::int64_t>(pCatalogInfo->LogicalObjectSize));
    });
}

std::int32_t osCltCompoundMapPrv_DecodeCatalogObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                         const OSCMN_sObjectMetaType* pObjectMeta,
                                                         OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                         OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    std::int32_t status =
        check_meta_params(log, pCatalogInfo, "pCatalogInfo is NULL.", pAppMeta, pObjectMeta);
    if (status != 0) return status;
    // Fills the version, count and size fields but leaves CatalogObjectKey alone, as the metadata
    // doesn't hold it. A caller that needs the key has to keep it from elsewhere.
    return decode_object_meta(
        log, kTypeCatalog, pObjectMeta, pAppMeta, &pCatalogInfo->Version, [&](json_t* map) {
            if (!osCltCatMapPrv_GetInt(log, map, kDataObjectCount, &pCatalogInfo->DataObjectCount))
                return false;
            json_t* v = osCltCatMapPrv_Get(log, map, kExtentRecordVersion);
            if (v == nullptr) return false;
            const json_int_t version = json_integer_value(v);
            // Stored before the check, like the main version, so the value found stays visible to
            // the caller after a rejection. The comparison uses the value as it was before
            // narrowing.
            pCatalogInfo->ExtentRecordVersion = static_cast<std::uint32_t>(version);
            if (version != OSCTMAP_COMPOUNDMAP_EXTENT_VERSION) {
                // The bounds shown are literals here too and need updating along with the
                // supported extent version.
                osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, __FILE__, __func__, __LINE__,
                             "CompoundMap extent version not supported. Min : %u, Max : %u. Got : %d.", 0u,
                             0u, static_cast<int>(version));
                return false;
            }
            return osCltCatMapPrv_GetInt(log, map, kExtentRecordCount, &pCatalogInfo->ExtentRecordCount) &&
                   osCltCatMapPrv_GetInt(log, map, kLogicalObjectSize, &pCatalogInfo->LogicalObjectSize);
        });
}

std::int32_t osCltCompoundMapPrv_EncodeDataObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                      const OSCMN_sObjectMetaType* pAppMeta,
                                                      OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    std::int32_t status = check_meta_params(log, pDataInfo, "pDataInfo is NULL.", pAppMeta, pObjectMeta);
    if (status != 0) return status;
    // Stores the catalog key and the id but not DataObjectKey, since retrieval can rebuild that
    // key from these two. The Version field of pDataInfo isn't read; the shared encoder writes the
    // constant.
    return encode_object_meta(log, kTypeData, pAppMeta, pObjectMeta, [&](json_t* map) {
        char key[OSCMN_MAX_STRING_SIZE];
        // Makes a local C string for the JSON setter, which takes no length. The copy limit is one
        // below the buffer size to leave room for the terminator.
        osCltCatMapPrv_Strncpy(key, pDataInfo->CatalogObjectKey.String, OSCMN_MAX_STRING_SIZE - 1, '\0');
        return osCltCatMapPrv_SetString(log, map, kCatalogKey, key) &&
               osCltCatMapPrv_SetInt(log, map, kDataObjectId, pDataInfo->DataObjectID);
    });
}

std::int32_t osCltCompoundMapPrv_DecodeDataObjectMeta(const OSCLTTBL_sLogContextType* pLogContext,
                                                      const OSCMN_sObjectMetaType* pObjectMeta,
                                                      OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                      OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = pLogContext;
    std::int32_t status = check_meta_params(log, pDataInfo, "pDataInfo is NULL.", pAppMeta, pObjectMeta);
    if (status != 0) return status;
    // Writes CatalogObjectKey, which osCltCompoundMapPrv_DecodeDataTagList fills as well. When
    // both run on the same structure, the later call determines the key that remains.
    return decode_object_meta(log, kTypeData, pObjectMeta, pAppMeta, &pDataInfo->Version, [&](json_t* map) {
        return osCltCatMapPrv_GetCounted(log, map, kCatalogKey, &pDataInfo->CatalogObjectKey) &&
               osCltCatMapPrv_GetInt(log, map, kDataObjectId, &pDataInfo->DataObjectID);
    });
}

// ---------------------------------------------------------------------------
// Public calls
// ---------------------------------------------------------------------------
namespace {

std::int32_t generate_keys(const CatMapFrame& f, const OSCMN_sKeyType* pCompoundObjectKey,
                           std::uint32_t numDataObjects, OSCMN_sKeyType* pCatalogObjectKey,
                           std::uint32_t dataObjectKeyArraySize, OSCMN_sKeyType* pDataObjectKeyArray) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    // The inputs are logged ahead of the checks, so a rejected call still shows what it was given.
    LOG_KEY_TYPE_INFO(log, pCompoundObjectKey);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "numDataObjects : %u.", numDataObjects);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "dataObjectKeyArraySize : %u.", dataObjectKeyArraySize);
    if (pCompoundObjectKey == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : Compound Object Key is NULL.");
    if (!osCltCatMapPrv_KeyValid(log, pCompoundObjectKey))
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_OBJECT_KEY, "Compound Object key validation failed.");
    if (numDataObjects == 0)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : numDataObjects.");
    if (pCatalogObjectKey == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : Catalog Object Key is NULL.");
    // The array may be larger than needed; entries from numDataObjects onward are left untouched.
    if (dataObjectKeyArraySize < numDataObjects)
        return CATMAP_FAIL(log, OSCLT_ERR_COMPOUNDMAP_INVALID_ARRAY_SIZE,
                           "Invalid parameter : dataObjectKeyArraySize smaller than numDataObjects.");
    if (pDataObjectKeyArray == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER,
                           "Invalid parameter : pDataObjectKeyArray is NULL.");
    *pCatalogObjectKey = *pCompoundObjectKey;
    // The catalog key is a plain copy of the compound key, and the ids run from 0. Compound key
    // "abc" with 3 data objects gives "abc.data0", "abc.data1" and "abc.data2". This numbering has
    // to match the DataObjectID later stored for each object.
    for (std::uint32_t i = 0; i < numDataObjects; ++i) {
        int keyLength = 0;
        // Whether a key fits depends on the digits of the id. A catalog key of
        // OSCMN_MAX_STRING_SIZE - 7 characters fits with ids 0 to 9, but id 10 needs one character
        // too many. The loop then stops with the earlier entries already filled, so the array must
        // not be used after an error.
        if (!osCltCompoundMapPrv_DataObjectKey(pCatalogObjectKey, i, &pDataObjectKeyArray[i], &keyLength))
            return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to fit data object key. keyLen : %d.",
                               keyLength);
    }
    LOG_KEY_TYPE_INFO(log, pCatalogObjectKey);
    // A separate loop, so the generated keys are logged only once all of them have been built.
    for (std::uint32_t i = 0; i < numDataObjects; ++i) LOG_KEY_TYPE_INFO(log, &pDataObjectKeyArray[i]);
    return 0;
}

std::int32_t generate_catalog(const CatMapFrame& f, const OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                              const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta,
                              OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_CATMAP_CATALOGINFO_TYPE_INFO(log, pCatalogInfo);
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    // The size is logged before the inputs are validated, so a null pAppMeta has to be handled
    // here and is shown as 0.
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.",
               pAppMeta == nullptr ? 0u : pAppMeta->MetaSize);
    if (pCatalogInfo == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pCatalogInfo is NULL.");
    if (!osCltCatMapPrv_KeyValid(log, &pCatalogInfo->CatalogObjectKey))
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_OBJECT_KEY, "Catalog object key validation failed.");
    std::int32_t status = osCltCatMapPrv_CheckGenerateInputs(log, pAppTagList, pAppMeta, false, nullptr,
                                                             pObjectTagList, pObjectMeta);
    if (status != 0) return status;
    // The tag list is encoded before the metadata. If the metadata step fails, pObjectTagList is
    // already filled, so both outputs count only when 0 is returned. The inner status is passed on
    // unchanged.
    if ((status = osCltCompoundMapPrv_EncodeCatalogTagList(log, pAppTagList, pObjectTagList)) != 0)
        return CATMAP_FAIL(log, status, "Catalog taglist encoding failed. Error : %d.", status);
    if ((status = osCltCompoundMapPrv_EncodeCatalogObjectMeta(log, pCatalogInfo, pAppMeta, pObjectMeta)) != 0)
        return CATMAP_FAIL(log, status, "Catalog object meta encoding failed. Error : %d.", status);
    LOG_TAG_LIST_TYPE_INFO(log, pObjectTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "Meta data size : %u.", pObjectMeta->MetaSize);
    return 0;
}

std::int32_t generate_data(const CatMapFrame& f, const OSCTMAP_sDataObjectInfoType* pDataInfo,
                           const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta,
                           OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    LOG_CATMAP_DATAINFO_TYPE_INFO(log, pDataInfo);
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.",
               pAppMeta == nullptr ? 0u : pAppMeta->MetaSize);
    if (pDataInfo == nullptr)
        return CATMAP_FAIL(log, OSCLT_CLTERR_NULL_PARAMETER, "Invalid parameter : pDataInfo is NULL.");
    if (!osCltCatMapPrv_KeyValid(log, &pDataInfo->CatalogObjectKey))
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_OBJECT_KEY, "Catalog object key validation failed.");
    // The data object key is validated but goes into neither the tag list nor the metadata.
    // Retrieval rebuilds it from CatalogObjectKey and DataObjectID, so it comes back the same only
    // if the caller used the key generated for that id.
    if (!osCltCatMapPrv_KeyValid(log, &pDataInfo->DataObjectKey))
        return CATMAP_FAIL(log, OSCLT_ERR_INVALID_OBJECT_KEY, "Data object key validation failed.");
    std::int32_t status = osCltCatMapPrv_CheckGenerateInputs(log, pAppTagList, pAppMeta, false, nullptr,
                                                             pObjectTagList, pObjectMeta);
    if (status != 0) return status;
    if ((status = osCltCompoundMapPrv_EncodeDataTagList(log, &pDataInfo->CatalogObjectKey, pAppTagList,
                                                        pObjectTagList)) != 0)
        return CATMAP_FAIL(log, status, "Data taglist encoding failed. Error : %d.", status);
    if ((status = osCltCompoundMapPrv_EncodeDataObjectMeta(log, pDataInfo, pAppMeta, pObjectMeta)) != 0)
        return CATMAP_FAIL(log, status, "Data object meta encoding failed. Error : %d.", status);
    LOG_TAG_LIST_TYPE_INFO(log, pObjectTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "Meta data size : %u.", pObjectMeta->MetaSize);
    return 0;
}

std::int32_t retrieve_catalog(const CatMapFrame& f, const OSCMN_sTagListType* pObjectTagList,
                              const OSCMN_sObjectMetaType* pObjectMeta,
                              OSCTMAP_sCatalogObjectInfoType* pCatalogInfo, OSCMN_sTagListType* pAppTagList,
                              OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    std::int32_t status =
        osCltCatMapPrv_CheckListedInputs(log, pObjectTagList, pObjectMeta, pCatalogInfo,
                                         "Invalid parameter : pCatalogInfo is NULL.", pAppTagList, pAppMeta);
    if (status != 0) return status;
    // Decoding the tag list first means an object that lacks the catalog tag is turned away before
    // its metadata is parsed.
    if ((status = osCltCompoundMapPrv_DecodeCatalogTagList(log, pObjectTagList, pAppTagList)) != 0)
        return CATMAP_FAIL(log, status, "Catalog taglist decoding failed. Error : %d.", status);
    if ((status = osCltCompoundMapPrv_DecodeCatalogObjectMeta(log, pObjectMeta, pCatalogInfo, pAppMeta)) != 0)
        return CATMAP_FAIL(log, status, "Catalog object meta decoding failed. Error : %d.", status);
    LOG_CATMAP_CATALOGINFO_TYPE_INFO(log, pCatalogInfo);
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.", pAppMeta->MetaSize);
    return 0;
}

std::int32_t retrieve_data(const CatMapFrame& f, const OSCMN_sTagListType* pObjectTagList,
                           const OSCMN_sObjectMetaType* pObjectMeta, OSCTMAP_sDataObjectInfoType* pDataInfo,
                           OSCMN_sTagListType* pAppTagList, OSCMN_sObjectMetaType* pAppMeta) {
    const OSCLTTBL_sLogContextType* log = f.pLog;
    std::int32_t status =
        osCltCatMapPrv_CheckListedInputs(log, pObjectTagList, pObjectMeta, pDataInfo,
                                         "Invalid parameter : pDataInfo is NULL.", pAppTagList, pAppMeta);
    if (status != 0) return status;
    if ((status = osCltCompoundMapPrv_DecodeDataTagList(log, pObjectTagList, &pDataInfo->CatalogObjectKey,
                                                        pAppTagList)) != 0)
        return CATMAP_FAIL(log, status, "Data taglist decoding failed. Error : %d.", status);
    // Must follow the tag list step: both write CatalogObjectKey, and the copy from the metadata
    // is the one that stays and is used for the data key below.
    if ((status = osCltCompoundMapPrv_DecodeDataObjectMeta(log, pObjectMeta, pDataInfo, pAppMeta)) != 0)
        return CATMAP_FAIL(log, status, "Data object meta decoding failed. Error : %d.", status);
    int keyLength = 0;
    // The data object key isn't stored, so it is derived last, once both of its parts are known.
    // CatalogKey "abc" and DataObjectID 2 give "abc.data2". If the result is too long the call
    // fails even though everything else was decoded.
    if (!osCltCompoundMapPrv_DataObjectKey(&pDataInfo->CatalogObjectKey, pDataInfo->DataObjectID,
                                           &pDataInfo->DataObjectKey, &keyLength))
        return CATMAP_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Unable to fit data object key. keyLen : %d.",
                           keyLength);
    LOG_CATMAP_DATAINFO_TYPE_INFO(log, pDataInfo);
    LOG_TAG_LIST_TYPE_INFO(log, pAppTagList);
    CATMAP_LOG(log, OSCLT_LOG_LEVEL_INFO, "App meta data size : %u.", pAppMeta->MetaSize);
    return 0;
}

}  // namespace

std::int32_t osCltCmd_CompoundMap_GenerateObjectKeys(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pCompoundObjectKey,
                                                     std::uint32_t numDataObjects,
                                                     OSCMN_sKeyType* pCatalogObjectKey,
                                                     std::uint32_t dataObjectKeyArraySize,
                                                     OSCMN_sKeyType* pDataObjectKeyArray) {
    // __func__ is evaluated here, outside the lambda, so the public call's name is passed on;
    // inside the lambda it would be "operator()". The lambda captures the arguments by reference
    // and is meant to run while this call is still active. The same pattern is used in the other
    // public calls.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return generate_keys(f, pCompoundObjectKey, numDataObjects, pCatalogObjectKey, dataObjectKeyArraySize,
                             pDataObjectKeyArray);
    });
}

std::int32_t osCltCmd_CompoundMap_GenerateMetaFromCatalogInfo(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
    const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta,
    OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta) {
    // Only the checks in generate_catalog and below examine these pointers; the wrapper itself
    // dereferences none of them.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return generate_catalog(f, pCatalogInfo, pAppTagList, pAppMeta, pObjectTagList, pObjectMeta);
    });
}

std::int32_t osCltCmd_CompoundMap_RetrieveCatalogInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                              const OSCMN_sTagListType* pObjectTagList,
                                                              const OSCMN_sObjectMetaType* pObjectMeta,
                                                              OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                              OSCMN_sTagListType* pAppTagList,
                                                              OSCMN_sObjectMetaType* pAppMeta) {
    // The inverse of osCltCmd_CompoundMap_GenerateMetaFromCatalogInfo, except that
    // CatalogObjectKey isn't restored, so the caller must already know which catalog it read.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return retrieve_catalog(f, pObjectTagList, pObjectMeta, pCatalogInfo, pAppTagList, pAppMeta);
    });
}

std::int32_t osCltCmd_CompoundMap_GenerateMetaFromDataInfo(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                           const OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                           const OSCMN_sTagListType* pAppTagList,
                                                           const OSCMN_sObjectMetaType* pAppMeta,
                                                           OSCMN_sTagListType* pObjectTagList,
                                                           OSCMN_sObjectMetaType* pObjectMeta) {
    // pDataInfo needs CatalogObjectKey, DataObjectKey and DataObjectID set beforehand. The first
    // two usually come from osCltCmd_CompoundMap_GenerateObjectKeys, where the id is the key's
    // index in the array.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return generate_data(f, pDataInfo, pAppTagList, pAppMeta, pObjectTagList, pObjectMeta);
    });
}

std::int32_t osCltCmd_CompoundMap_RetrieveDataInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                           const OSCMN_sTagListType* pObjectTagList,
                                                           const OSCMN_sObjectMetaType* pObjectMeta,
                                                           OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                           OSCMN_sTagListType* pAppTagList,
                                                           OSCMN_sObjectMetaType* pAppMeta) {
    // Unlike the catalog variant this restores both keys, since the stored catalog key and id are
    // enough to rebuild the data object's own key.
    return osCltCatMapPrv_RunCmd(pCommandSessionHandle, __func__, [&](const CatMapFrame& f) {
        return retrieve_data(f, pObjectTagList, pObjectMeta, pDataInfo, pAppTagList, pAppMeta);
    });
}
