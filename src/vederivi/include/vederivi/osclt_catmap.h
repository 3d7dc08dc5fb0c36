// Public calls of the catalogue maps: FileMap nodes and path walks, CompoundMap keys,
// catalog and data objects, and extent records read and written through a data session.
#pragma once

#include <cstdint>

#include "vederivi/osclt_catmap_types.h"
#include "vederivi/oscmn_types.h"

// FileMap nodes
std::int32_t osCltCmd_FileMap_GenerateMetaFromFileInfo(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCTMAP_sFileInfoType* pFileInfo,
    const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta, OSCMN_sKeyType* pObjectKey,
    OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta);
// Inverse of osCltCmd_FileMap_GenerateMetaFromFileInfo: the stored tags and metadata are split
// back into the file info and the application's own tags and metadata. The object key is not a
// parameter, so the node ids have to be recoverable from the tags and metadata alone.
std::int32_t osCltCmd_FileMap_RetrieveFileInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                       const OSCMN_sTagListType* pObjectTagList,
                                                       const OSCMN_sObjectMetaType* pObjectMeta,
                                                       OSCTMAP_sFileInfoType* pFileInfo,
                                                       OSCMN_sTagListType* pAppTagList,
                                                       OSCMN_sObjectMetaType* pAppMeta);
// The encoded name goes to a separate string and the input is const, so the caller keeps the
// original name as well.
std::int32_t osCltCmd_FileMap_EncodeLeafName(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                             const OSCMN_sStringType* pLeafName,
                                             OSCMN_sStringType* pEncodedLeafName);

// FileMap path walks
std::int32_t osCltCmd_FileMap_FindNodeIdFromRelativePathName(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                             const OSCMN_sKeyType* pObjectStoreKey,
                                                             const OSCTMAP_sFileNodeIdType* pInitialNodeId,
                                                             const OSCTMAP_sFilePathType* pFilePath,
                                                             OSCTMAP_sFileNodeIdType* pFileNodeId);
// Reverse of the walk above: pFileNodeId is now an input and the path is the output.
// pTerminalNodeId takes the place of pInitialNodeId as the node the path is relative to. The
// result has to fit the fixed 4096-character array of OSCTMAP_sFilePathType, which the caller
// provides.
std::int32_t osCltCmd_FileMap_FindRelativePathNameFromNodeId(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                             const OSCMN_sKeyType* pObjectStoreKey,
                                                             const OSCTMAP_sFileNodeIdType* pTerminalNodeId,
                                                             const OSCTMAP_sFileNodeIdType* pFileNodeId,
                                                             OSCTMAP_sFilePathType* pFilePath);

// CompoundMap objects
std::int32_t osCltCmd_CompoundMap_GenerateObjectKeys(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                     const OSCMN_sKeyType* pCompoundObjectKey,
                                                     std::uint32_t numDataObjects,
                                                     OSCMN_sKeyType* pCatalogObjectKey,
                                                     std::uint32_t dataObjectKeyArraySize,
                                                     OSCMN_sKeyType* pDataObjectKeyArray);
// Unlike the FileMap call, this one returns no object key, because OSCTMAP_sCatalogObjectInfoType
// already carries CatalogObjectKey. Obtain that key from osCltCmd_CompoundMap_GenerateObjectKeys
// first and place it in the record.
std::int32_t osCltCmd_CompoundMap_GenerateMetaFromCatalogInfo(
    OSCLT_sSessionHandleType* pCommandSessionHandle, const OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
    const OSCMN_sTagListType* pAppTagList, const OSCMN_sObjectMetaType* pAppMeta,
    OSCMN_sTagListType* pObjectTagList, OSCMN_sObjectMetaType* pObjectMeta);
// Inverse of the call above, separating the catalog fields from the application's tags and
// metadata. The recovered record holds LogicalObjectSize and ExtentRecordCount, both 64-bit, which
// can serve as the bounds for osCltData_CompoundMap_LocateExtentRecordForLogicalOffset.
std::int32_t osCltCmd_CompoundMap_RetrieveCatalogInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                              const OSCMN_sTagListType* pObjectTagList,
                                                              const OSCMN_sObjectMetaType* pObjectMeta,
                                                              OSCTMAP_sCatalogObjectInfoType* pCatalogInfo,
                                                              OSCMN_sTagListType* pAppTagList,
                                                              OSCMN_sObjectMetaType* pAppMeta);
// The data info names both the catalog object and the data object by key and adds a DataObjectID.
// Extent records refer to data objects by that number and not by key, so the id written here has
// to agree with the one used in the records.
std::int32_t osCltCmd_CompoundMap_GenerateMetaFromDataInfo(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                           const OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                           const OSCMN_sTagListType* pAppTagList,
                                                           const OSCMN_sObjectMetaType* pAppMeta,
                                                           OSCMN_sTagListType* pObjectTagList,
                                                           OSCMN_sObjectMetaType* pObjectMeta);
// Inverse of the call above. The recovered DataObjectID is what links a data object's key to the
// extent records that point into it.
std::int32_t osCltCmd_CompoundMap_RetrieveDataInfoFromMeta(OSCLT_sSessionHandleType* pCommandSessionHandle,
                                                           const OSCMN_sTagListType* pObjectTagList,
                                                           const OSCMN_sObjectMetaType* pObjectMeta,
                                                           OSCTMAP_sDataObjectInfoType* pDataInfo,
                                                           OSCMN_sTagListType* pAppTagList,
                                                           OSCMN_sObjectMetaType* pAppMeta);

// CompoundMap extent records (data session opened on the catalog object)
std::int32_t osCltData_CompoundMap_WriteExtentRecords(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                      std::uint32_t extentRecordArraySize,
                                                      const OSCTMAP_sExtentRecordType* pExtentRecordsArray);
// extentRecordArraySize is the capacity in records, and the number filled comes back separately
// and can be smaller. No start index is passed, so the read position has to come from the session.
// Records take 36 bytes when stored but 40 in this array: 100 records are 3600 bytes in the object
// and 4000 in memory, so never size one from the other.
std::int32_t osCltData_CompoundMap_ReadExtentRecords(OSCLT_sSessionHandleType* pDataSessionHandle,
                                                     std::uint32_t extentRecordArraySize,
                                                     OSCTMAP_sExtentRecordType* pExtentRecordsArray,
                                                     std::uint32_t* pNumberExtentRecordsReturned);
// Finds the record for one position in the logical object and returns both a copy for the caller
// and where the record lies. An extent covers LogicalOffset up to, but not including,
// LogicalOffset plus ExtentSize: for logicalOffset 5000, a record with LogicalOffset 4096 and
// ExtentSize 4096 matches, since it spans 4096 to 8191. The object size and the entry maximum are
// passed in by the caller, so they have to belong to the same catalog object the session is opened
// on.
std::int32_t osCltData_CompoundMap_LocateExtentRecordForLogicalOffset(
    OSCLT_sSessionHandleType* pDataSessionHandle, std::uint64_t logicalOffset,
    std::uint64_t logicalObjectSize, std::uint64_t maxNumExtentEntries,
    OSCTMAP_sExtentRecordType* pExtentRecord, std::uint64_t* pExtentRecordOffset);
