// Layout tables of the object-store record with its status and capabilities, and of the
// object record, with their codecs.
#include "layout_fields.hpp"

namespace osclt_layouts {
namespace {

using namespace osclt_codec;
using namespace osclt_codec::rows;

// Five date rows share this check, two in the store table and three in the object table, so a
// wrong date size gives the same date-specific code wherever the date sits.
constexpr SizeCheck kDateSize = OSCLT_SIZE_CHECK(DATE_RECORD, EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE);

using StoreCaps = OSCMN_sObjectStoreCapabilitiesType;
// None of the nine flags has a version range, which is why the layout can use one size for every
// version. The rows give the order on the wire, so a flag inserted or moved here shifts what the
// peer reads after it.
constinit const Field kObjectStoreCapabilitiesFields[] = {
    OSCLT_BOOL(StoreCaps, SupportStorageModeVariableBlockDedupe),
    OSCLT_BOOL(StoreCaps, SupportStorageModeFixedBlockDedupe),
    OSCLT_BOOL(StoreCaps, SupportStorageModeNoDedupe),
    OSCLT_BOOL(StoreCaps, SupportWriteSparse),
    OSCLT_BOOL(StoreCaps, SupportWriteInPlace),
    OSCLT_BOOL(StoreCaps, SupportRawReadWrite),
    OSCLT_BOOL(StoreCaps, SupportMultipleObjectOpeners),
    OSCLT_BOOL(StoreCaps, SupportMultipleObjectWriters),
    OSCLT_BOOL(StoreCaps, SupportCloneExtent),
};

using Status = OSCMN_sObjectStoreStatusType;
// versions(row, 5) keeps a row from version 5 on, and versions(row, 0, 4) keeps it up to version
// 4. Going from 4 to 5 therefore adds two 8-byte counters and drops the unnamed flag, and version
// 7 adds one more 8-byte counter. kObjectStoreStatus switches its size constant at the same two
// points, so a row for a new version needs a matching step there.
constinit const Field kObjectStoreStatusFields[] = {
    versions(OSCLT_U(Status, UserDataSize, 8), 5),
    OSCLT_U(Status, UserDataStored, 8),
    OSCLT_U(Status, DedupedDataSizeOnDisk, 8),
    versions(OSCLT_U(Status, DedupeMetaSizeOnDisk, 8), 5),
    OSCLT_U(Status, DatabaseSizeOnDisk, 8),
    versions(OSCLT_U(Status, ScratchPadSizeOnDisk, 8), 7),
    OSCLT_U(Status, DedupeRatioTimesTen, 8),
    OSCLT_U(Status, NumObjects, 8),
    OSCLT_U(Status, NumDataJobs, 8),
    OSCLT_U(Status, NumOriginCopyJobs, 8),
    OSCLT_U(Status, NumDestinationCopyJobs, 8),
    // Version 4's unnamed flag: checked, then dropped.
    versions(discarded(bool_row("unnamed flag", 0), 1), 0, 4),
    OSCLT_BOOL(Status, IsOnline),
    // Health values are stored as received, whatever they are.
    OSCLT_U(Status, HealthStatusLevel, 1),
    OSCLT_U(Status, HealthStatus, 1),
};

using Store = OSCMN_sObjectStoreType;
// The security mode has two rows whose ranges meet without overlapping: version 10 uses
// OSCMN_SECURITYMODE_LEGACY from the default row, version 11 the one-byte value with its check.
// Widening one range without narrowing the other would cover the member twice in some version. The
// nested records bring their own size checks and error codes, so a failure tells which record
// disagreed.
constinit const Field kObjectStoreFields[] = {
    OSCLT_U(Store, Id, 8),
    OSCLT_U(Store, ConfigState, 1, Check::ConfigState),
    OSCLT_STR(Store, Key),
    OSCLT_STR(Store, Description),
    OSCLT_U(Store, Version, 8),
    versions(OSCLT_U(Store, SecureEraseOverwriteCount, 2, Check::SecureEraseOverwriteCount), 7),
    versions(OSCLT_U(Store, ObjectStoreSecurityMode, 1, Check::ObjectStoreSecurityMode), 11),
    versions(default_row("ObjectStoreSecurityMode", offsetof(Store, ObjectStoreSecurityMode),
                         sizeof(Store::ObjectStoreSecurityMode), OSCMN_SECURITYMODE_LEGACY),
             0, 10),
    OSCLT_SIZED(Store, CreationDateUTC, kDate, kDateSize),
    versions(OSCLT_SIZED(Store, LastModifiedDateUTC, kDate, kDateSize), 5),
    OSCLT_SIZED(Store, Capabilities, kObjectStoreCapabilities,
                OSCLT_SIZE_CHECK(STORE_CAPABILITIES_RECORD, EOSCLT_MOD_TRANSPORT_OS_STORE_CAPABILITIES_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Store, WritePolicy, kWritePolicy,
                OSCLT_SIZE_CHECK(WRITE_POLICY_RECORD, EOSCLT_MOD_TRANSPORT_OS_WRITE_POLICY_RECORD_FAILURE)),
    OSCLT_SIZED(Store, QuotaPolicy, kQuotaPolicy,
                OSCLT_SIZE_CHECK(QUOTA_POLICY_RECORD, EOSCLT_MOD_TRANSPORT_OS_QUOTA_POLICY_RECORD_SIZE_FAILURE)),
    OSCLT_SIZED(Store, JobRetentionPolicy, kJobRetentionPolicy,
                OSCLT_SIZE_CHECK(JOB_RETENTION_POLICY_RECORD,
                                 EOSCLT_MOD_TRANSPORT_OS_JOB_RETENTION_POLICY_RECORD_SIZE_FAILURE)),
    versions(OSCLT_SIZED(Store, StorageEncryptionPolicy, kStorageEncryptionPolicy,
                         OSCLT_SIZE_CHECK(STORAGE_ENCRYPTION_POLICY_RECORD,
                                          EOSCLT_MOD_TRANSPORT_OS_STORAGE_ENCRYPTION_POLICY_RECORD_SIZE_FAILURE)),
             5),
    versions(OSCLT_SIZED(Store, TeamingPolicy, kTeamingPolicy,
                         OSCLT_SIZE_CHECK(TEAMING_POLICY_RECORD, EOSCLT_MOD_TRANSPORT_OS_TEAMING_POLICY_RECORD_SIZE_FAILURE)),
             6),
    OSCLT_SIZED(Store, Status, kObjectStoreStatus,
                OSCLT_SIZE_CHECK(STATUS_RECORD, EOSCLT_MOD_TRANSPORT_OS_STATUS_RECORD_SIZE_FAILURE)),
    versions(OSCLT_SIZED(Store, ObjectStoreTeaming, kObjectStoreTeaming,
                         OSCLT_SIZE_CHECK(OBJECT_STORE_TEAMING_RECORD,
                                          EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_TEAMING_RECORD_SIZE_FAILURE)),
             6),
};

using Obj = ObjectWithMetaOffset;
// The rows go through Obj because MetaDataOffset travels in the middle of the record, between
// MetaSize and the teaming identity, yet is held beside the object and not in it. Version 5 adds
// the stored size and the meta-data date, version 6 the teaming record, and version 7 three 8-byte
// fields, 24 bytes together.
constinit const Field kObjectFields[] = {
    OSCLT_U(Obj, Object.Id, 8),
    OSCLT_U(Obj, Object.ConfigState, 1, Check::ConfigState),
    OSCLT_STR(Obj, Object.Key),
    OSCLT_U(Obj, Object.Version, 8),
    OSCLT_U(Obj, Object.DataSize, 8),
    versions(OSCLT_U(Obj, Object.DataStored, 8), 5),
    OSCLT_SIZED(Obj, Object.CreationDateUTC, kDate, kDateSize),
    versions(OSCLT_SIZED(Obj, Object.MetaLastModifiedDateUTC, kDate, kDateSize), 5),
    OSCLT_SIZED(Obj, Object.DataLastModifiedDateUTC, kDate, kDateSize),
    OSCLT_SIZED(Obj, Object.StorageMode, kObjectStorageMode,
                OSCLT_SIZE_CHECK(OBJECT_STORAGE_MODE_RECORD,
                                 EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORAGE_MODE_RECORD_SIZE_FAILURE)),
    OSCLT_STR(Obj, Object.TagList),
    // Not bounded here: the meta data's own senders and readers bound it.
    OSCLT_U(Obj, Object.ObjectMeta.MetaSize, 4),
    OSCLT_U(Obj, MetaDataOffset, 4),
    versions(OSCLT_SIZED(Obj, Object.ObjectTeaming, kObjectTeaming,
                         OSCLT_SIZE_CHECK(OBJECT_TEAMING_RECORD, EOSCLT_MOD_TRANSPORT_OS_OBJECT_TEAMING_RECORD_SIZE_FAILURE)),
             6),
    versions(OSCLT_U(Obj, Object.VariableBlockScratchPadBitMask, 8), 7),
    versions(OSCLT_U(Obj, Object.FixedBlockScratchPadBitMask, 8), 7),
    versions(OSCLT_U(Obj, Object.ScratchPadSizeOnDisk, 8), 7),
};

}  // namespace

// The layouts stand outside the unnamed namespace so that tables in other files can nest them, as
// kObjectStoreFields nests kTeamingPolicy. constinit makes the compiler reject an initialiser that
// would have to run at start-up, so these cross references don't depend on the order in which
// files are initialised.
constinit const Layout kObjectStoreCapabilities{"osCltTrnPrv_FrameOSCapabilitiesRecord",
                                                "osCltTrnPrv_UnframeOSCapabilitiesRecord",
                                                kObjectStoreCapabilitiesFields,
                                                same_size(OSCLTTRN_STORE_CAPABILITIES_RECORD_SIZE)};
// The size list has one entry per version starting at 4, so version v uses entry v - 4. Version 6
// takes index 2, still the V5 size, and version 7 takes index 3, the first with the V7 size.
constinit const Layout kObjectStoreStatus{
    "osCltTrnPrv_FrameOSObjectStoreStatusRecord", "osCltTrnPrv_UnframeOSObjectStoreStatusRecord",
    kObjectStoreStatusFields,
    {{OSCLTTRN_STATUS_RECORD_SIZE, OSCLTTRN_STATUS_RECORD_SIZE_V5, OSCLTTRN_STATUS_RECORD_SIZE_V5,
      OSCLTTRN_STATUS_RECORD_SIZE_V7, OSCLTTRN_STATUS_RECORD_SIZE_V7, OSCLTTRN_STATUS_RECORD_SIZE_V7,
      OSCLTTRN_STATUS_RECORD_SIZE_V7, OSCLTTRN_STATUS_RECORD_SIZE_V7}}};
// The store grows through its own rows and through the records nested in it. Version 7, for
// example, adds the 2-byte overwrite count here and the 8-byte scratch-pad counter inside the
// status record. Only the last entry, version 11, has room for the security mode.
constinit const Layout kObjectStore{
    "osCltTrnPrv_FrameOSObjectStoreRecord", "osCltTrnPrv_UnframeOSObjectStoreRecord", kObjectStoreFields,
    {{OSCLTTRN_OBJECT_STORE_RECORD_SIZE, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V5, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V6,
      OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7,
      OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7, OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V11}}};
// The last five entries repeat the V7 size because no row of the object table starts after version
// 7.
constinit const Layout kObject{
    "osCltTrnPrv_FrameOSObjectRecord", "osCltTrnPrv_UnframeOSObjectRecord", kObjectFields,
    {{OSCLTTRN_OBJECT_RECORD_SIZE, OSCLTTRN_OBJECT_RECORD_SIZE_V5, OSCLTTRN_OBJECT_RECORD_SIZE_V6,
      OSCLTTRN_OBJECT_RECORD_SIZE_V7, OSCLTTRN_OBJECT_RECORD_SIZE_V7, OSCLTTRN_OBJECT_RECORD_SIZE_V7,
      OSCLTTRN_OBJECT_RECORD_SIZE_V7, OSCLTTRN_OBJECT_RECORD_SIZE_V7}}};

}  // namespace osclt_layouts

using namespace osclt_layouts;

// The type given to a macro must be the one whose members the layout's rows were built from, since
// the rows address members by offset. The object's two functions are written out below because
// they take a meta-data offset besides the record.
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSCapabilitiesRecord, OSCMN_sObjectStoreCapabilitiesType, kObjectStoreCapabilities)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSCapabilitiesRecord, OSCMN_sObjectStoreCapabilitiesType,
                      kObjectStoreCapabilities)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectStoreStatusRecord, OSCMN_sObjectStoreStatusType, kObjectStoreStatus)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, OSCMN_sObjectStoreStatusType, kObjectStoreStatus)
OSCLT_DEFINE_FRAMER(osCltTrnPrv_FrameOSObjectStoreRecord, OSCMN_sObjectStoreType, kObjectStore)
OSCLT_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOSObjectStoreRecord, OSCMN_sObjectStoreType, kObjectStore)

// The object's table works on the record and its meta-data offset together; the pair is
// filled from the caller's record first, so members a version lacks stay as they were.
std::int32_t osCltTrnPrv_UnframeOSObjectRecord(const OSCLTTBL_sLogContextType* pLogContext,
                                               OSCLTTRN_ProtocolVersionType protocolVersion,
                                               std::uint8_t* pFrameBufferArray, std::uint8_t** pFrameBufferBodyPtr,
                                               std::uint32_t recordSize, std::uint32_t frameSize,
                                               OSCMN_sObjectType* pRecord, std::uint32_t* pMetaDataOffset) {
    // Tested before the pair is built, since building it reads through both pointers.
    if (pRecord == nullptr || pMetaDataOffset == nullptr)  // refused like the other null arguments
        return osclt_codec::unframe_record(kObject, pLogContext, protocolVersion, pFrameBufferArray,
                                           pFrameBufferBodyPtr, recordSize, frameSize, nullptr);
    // In a version 4 record DataStored has no row, for instance, so the caller's value passes
    // through the pair and comes back unchanged.
    ObjectWithMetaOffset pair{*pRecord, *pMetaDataOffset};
    const std::int32_t rc = osclt_codec::unframe_record(kObject, pLogContext, protocolVersion, pFrameBufferArray,
                                                        pFrameBufferBodyPtr, recordSize, frameSize, &pair);
    *pRecord = pair.Object;
    *pMetaDataOffset = pair.MetaDataOffset;
    // The pair has been copied back whatever rc says. After a failure the caller's record and
    // offset hold what the pair held at that point and don't amount to a decoded object.
    return rc;
}

// Framing goes through a pair as well, because the offsets in kObject are relative to
// ObjectWithMetaOffset and not to the bare record. The meta-data offset comes in by value, so only
// the record can be null.
std::int32_t osCltTrnPrv_FrameOSObjectRecord(const OSCLTTBL_sLogContextType* pLogContext,
                                             OSCLTTRN_ProtocolVersionType protocolVersion,
                                             std::uint32_t frameBufferSize, std::uint8_t* pFrameBufferArray,
                                             std::uint8_t** pFrameBufferBodyPtr, std::uint32_t recordSize,
                                             const OSCMN_sObjectType* pRecord, std::uint32_t metaDataOffset) {
    // A null record can't be copied into the pair, so the null is handed on and frame_record
    // decides the status.
    if (pRecord == nullptr)
        return osclt_codec::frame_record(kObject, pLogContext, protocolVersion, frameBufferSize, pFrameBufferArray,
                                         pFrameBufferBodyPtr, recordSize, nullptr);
    // This copy only has to live until frame_record returns.
    const ObjectWithMetaOffset pair{*pRecord, metaDataOffset};
    return osclt_codec::frame_record(kObject, pLogContext, protocolVersion, frameBufferSize, pFrameBufferArray,
                                     pFrameBufferBodyPtr, recordSize, &pair);
}
