// Records of the catalogue maps (FileMap nodes, CompoundMap catalog and data objects,
// extent records) and the per-session catalogue-map context.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_runtime.h"
#include "vederivi/oscmn_types.h"

constexpr std::uint32_t OSCTMAP_FILEMAP_NODEID_SIZE = 32;
constexpr std::uint32_t OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE = 4096;
// Smaller than the struct in memory, where alignment adds four bytes after DataObjectID. Records
// therefore have to be converted field by field and cannot be copied as a block.
constexpr std::uint32_t OSCLTCMPRV_EXTENT_RECORD_SIZE = 36;  // stored form: four u64 and one u32, big-endian
constexpr std::uint32_t OSCLTCMPRV_EXTENT_RECORD_CACHE_SIZE = 65536;
// The division rounds down: 1820 records of 36 bytes take 65520 bytes and the last 16 go unused,
// so no record is split across the end.
constexpr std::uint32_t OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX =
    OSCLTCMPRV_EXTENT_RECORD_CACHE_SIZE / OSCLTCMPRV_EXTENT_RECORD_SIZE;  // 1820

// A node id need not be terminated when it uses all 32 characters.
struct OSCTMAP_sFileNodeIdType {
    // Bound every read to 32 characters; strlen or strcpy would run past a full-length id.
    char NodeID[OSCTMAP_FILEMAP_NODEID_SIZE];
};

struct OSCTMAP_sFilePathType {
    std::uint32_t StringSize;
    char String[OSCTMAP_FILEMAP_MAX_PATHNAME_SIZE];
};

// Holds POSIX stat values and Windows file information side by side. Similar fields are separate
// values and differ in type: NumLinks is 64-bit and NumberOfLinks 32-bit, ATime is unsigned and
// LastAccessTime signed.
struct OSCTMAP_sStatInfoMetaType {
    std::uint32_t Version;
    OSCMN_sStringType FSIdentifier;
    std::uint64_t Device;
    std::uint64_t Inode;
    std::uint64_t NumLinks;
    std::uint32_t Mode;
    std::uint32_t Uid;
    std::uint32_t Gid;
    std::uint64_t RDevice;
    std::uint64_t Size;
    std::uint64_t BlockSize;
    std::uint64_t NumBlocks;
    std::uint64_t ATime;
    std::uint64_t CTime;
    std::uint64_t MTime;
    std::int64_t CreationTime;
    std::int64_t LastAccessTime;
    std::int64_t LastWriteTime;
    std::int64_t ChangeTime;
    std::uint32_t FileAttributes;
    std::int64_t AllocationSize;
    std::int64_t EndOfFile;
    std::uint32_t NumberOfLinks;
    bool DeletePending;
    OSCMN_sBufferType Blob;
};

struct OSCTMAP_sFileInfoType {
    OSCTMAP_sFileNodeIdType FileNodeId;
    // Links a node to its parent, so a blank id is what ends a climb towards the root.
    OSCTMAP_sFileNodeIdType ParentNodeId;  // blank for a root node
    OSCMN_sStringType LeafName;
    OSCTMAP_sStatInfoMetaType StatInfoMeta;
};

struct OSCTMAP_sCatalogObjectInfoType {
    std::uint32_t Version;
    OSCMN_sKeyType CatalogObjectKey;
    std::uint32_t DataObjectCount;
    std::uint32_t ExtentRecordVersion;
    std::uint64_t ExtentRecordCount;
    std::uint64_t LogicalObjectSize;
};

struct OSCTMAP_sDataObjectInfoType {
    std::uint32_t Version;
    OSCMN_sKeyType CatalogObjectKey;
    OSCMN_sKeyType DataObjectKey;
    std::uint32_t DataObjectID;
};

// Maps a logical range to a place in one data object, chosen by DataObjectID. Changing the field
// order or widths alters the layout that the assertions below pin down.
struct OSCTMAP_sExtentRecordType {
    std::uint64_t LogicalOffset;
    std::uint64_t ExtentSize;
    std::uint64_t ExtentStored;
    std::uint32_t DataObjectID;
    std::uint64_t DataObjectOffset;
};

struct OSCLTCTMAP_sCatMapContextType {
    const OSCLTTBL_sLogContextType* pOriginalLogContext;  // not owned
    OSCLTTBL_sLogContextType LogContext;                  // module OSCLTTBL_CATMAP_MODULE, "CM"
    // Entries are in the 40-byte memory form, so the full array needs 72800 bytes, more than
    // OSCLTCMPRV_EXTENT_RECORD_CACHE_SIZE.
    OSCTMAP_sExtentRecordType* pExtentRecordCache;        // OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX entries, owned
    std::uint32_t NumberExtentRecordCached;
    std::uint32_t CurrentExtentRecordCacheIndex;
    // 64-bit like ExtentRecordCount, whereas the two cache counters need to reach no more than
    // 1820.
    std::uint64_t StartExtentRecordIndex;
};

static_assert(OSCLTCMPRV_EXTENT_RECORD_CACHE_ENTRY_MAX == 1820);
static_assert(sizeof(OSCTMAP_sFileNodeIdType) == 32);
static_assert(sizeof(OSCTMAP_sFilePathType) == 4100);
// Together these offsets fix the four padding bytes at 28 to 31.
static_assert(offsetof(OSCTMAP_sExtentRecordType, DataObjectID) == 24 &&
              offsetof(OSCTMAP_sExtentRecordType, DataObjectOffset) == 32);
