// Public value records of the Vederivi client interface (OSCMN_ and OSCLT_ records).
// Plain structs in host order with natural alignment: the worker's adapter and every
// layer of the library share them, and the wire codec frames their fields in this order.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Public constants
// ---------------------------------------------------------------------------
constexpr std::uint16_t OSCLT_DEFAULT_COMMAND_PORT = 9387;
// The data port is a separate value, not derived from the command port, so records that address an
// appliance, such as OSCMN_sTeamMemberType and OSCMN_sObjectCopyJobType, carry both ports side by
// side.
constexpr std::uint16_t OSCLT_DEFAULT_DATA_PORT = 9388;
// This is 20 MiB (20 x 1048576), ten times the high-bandwidth default below, which is 2 MiB. The
// two are not interchangeable, so pick the constant by transfer mode.
constexpr std::uint32_t OSCLT_LOW_BW_DATA_BUFFER_DEFAULT_SIZE = 20971520;
constexpr std::uint32_t OSCLT_HIGH_BW_DATA_BUFFER_DEFAULT_SIZE = 2097152;
constexpr std::uint32_t OSCLT_RAW_READ_WRITE_NOMINAL_SECTION_SIZE_DEFAULT = 20971520;
constexpr std::uint32_t OSCLT_RAW_READ_WRITE_OVERLAPPING_SECTIONS_DEFAULT = 1;
constexpr std::uint32_t OSCLT_LIBRARY_VERSION = 102;
// Fixes OSCLT_sSHA1HashType at the 160-bit SHA-1 digest length, and through it the 22-byte
// manifest entry checked at the end of the header.
constexpr std::uint32_t OSCLT_SHA1_HASH_LENGTH = 20;
constexpr std::uint32_t OSCLT_MAX_SESSION_LOG_ID_SIZE = 32;
constexpr std::uint32_t OSCLT_MAX_PATHNAME_SIZE = 4096;
// Sizes OSCMN_sStringType and therefore keys and addresses too, since those are aliases of it.
// Changing OSCMN_MAX_KEY_SIZE or OSCMN_MAX_ADDRESS_SIZE alone resizes no record here, although the
// three values are meant to be read together.
constexpr std::uint32_t OSCMN_MAX_STRING_SIZE = 256;
constexpr std::uint32_t OSCMN_MAX_KEY_SIZE = 256;
constexpr std::uint32_t OSCMN_MAX_ADDRESS_SIZE = 256;
constexpr std::uint32_t OSCMN_MAX_TAGLIST_SIZE = 512;
// Equals the bit width of the uint64 team member masks, so one bit per member just fits. Going
// above 64 would leave members with no bit, and would also resize each per-member array in the
// handles, status records and session options.
constexpr std::uint32_t OSCMN_MAX_TEAM_MEMBERS = 64;
// The job filter arrays have this fixed length with no count beside them: 250 ids take 2000 bytes
// and 250 UUIDs take 4000.
constexpr std::uint32_t OSCMN_MAX_JOB_IDS_PER_FILTER = 250;
constexpr std::uint32_t OSCMN_UUID_SIZE = 16;
constexpr std::uint32_t OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE = 640;
constexpr std::uint32_t OSCMN_VERIFY_CHECKSUM_SIZE = 128;
// Length of three arrays in OSCMN_sCBTStatisticsType, which together take 64 x (8 + 16 + 8) = 2048
// bytes of that record.
constexpr std::uint32_t OSCMN_CBT_MAXIMUM_OBJECT_COUNT = 64;
constexpr std::uint32_t OSCMN_MINIMUM_FIXED_CHUNK_SIZE = 2048;
constexpr std::uint64_t OSCMN_JOB_RETENTION_POLICY_DEFAULT_DAYS = 90;
constexpr std::uint64_t OSCMN_QUOTA_POLICY_DEFAULT_LIMIT = 0;
constexpr std::uint64_t OSCMN_WRITE_POLICY_DEFAULT_FLUSHFREQUENCY = 0;
constexpr bool OSCMN_ENCRYPTION_POLICY_DEFAULT_ISENCRYPTED = false;
// Leaves room for a complete Path from the link's vederivi_path_t, which is 62 bytes, with two
// bytes to spare. Keep it at least as large as VEDERIVI_PATH_SIZE.
constexpr std::uint32_t OSCLT_VAZE_MAX_PATH_SIZE = 64;
// Matches VEDERIVI_MAX_PORTS of the link. If the link's limit grew alone, a discovered server
// could hold more ports than OSCLT_sVaZEServerType has entries.
constexpr std::uint32_t OSCLT_VAZE_MAX_PORTS_PER_TARGET = 16;
constexpr std::uint32_t OSCLT_NUM_HOOKS = 15;
// Counts slots in a session's level table, not levels: OSCLT_eLogLevelType has six values, and one
// of them is stored in each of the 16 slots.
constexpr std::uint32_t OSCLT_NUM_LOG_LEVEL_SLOTS = 16;

// Limits checked when a session opens.
constexpr std::uint32_t OSCLTPRV_SESSION_THREADS_MIN = 1;
// The range is inclusive, 1 to 16, with the default of 8 inside it. Keep the default between the
// two bounds when either is changed.
constexpr std::uint32_t OSCLTPRV_SESSION_THREADS_MAX = 16;
constexpr std::uint32_t OSCLTPRV_SESSION_THREADS_DEFAULT = 8;
constexpr std::uint8_t OSCLTPRV_PROTOCOL_VERSION_MIN = 4;
// Versions 4 to 11 inclusive. These are uint8 like the session options, while the client
// capabilities hold versions as uint32 and the server capabilities as uint64, so widen before
// comparing and do not narrow the server's value first.
constexpr std::uint8_t OSCLTPRV_PROTOCOL_VERSION_MAX = 11;
constexpr std::uint64_t OSCLTPRV_SPACE_MEASURE_FREE_SPACE = 0;
constexpr std::uint64_t OSCLTPRV_SPACE_MEASURE_DEDUPE_SPACE_USED = 1;

// CA filter bits of OSCMN_sCAStatisticsType::EnabledFiltersBitMask.
constexpr std::uint64_t OSCMN_CA_FILTER_BE = 0x0001;
// Each filter has one bit of its own, so a set is built with OR: C and DJ together give 0x0006,
// and the nine filters together give 0x01FF. A new filter needs the next free bit, 0x0200.
constexpr std::uint64_t OSCMN_CA_FILTER_C = 0x0002;
constexpr std::uint64_t OSCMN_CA_FILTER_DJ = 0x0004;
constexpr std::uint64_t OSCMN_CA_FILTER_DO = 0x0008;
constexpr std::uint64_t OSCMN_CA_FILTER_N = 0x0010;
constexpr std::uint64_t OSCMN_CA_FILTER_M = 0x0020;
constexpr std::uint64_t OSCMN_CA_FILTER_R = 0x0040;
constexpr std::uint64_t OSCMN_CA_FILTER_SH = 0x0080;
constexpr std::uint64_t OSCMN_CA_FILTER_E = 0x0100;

// ---------------------------------------------------------------------------
// Enumerations: 32-bit; the values reach the appliance unchanged.
// ---------------------------------------------------------------------------
enum OSCMN_eConfigStateType : std::uint32_t {
    // Zero is a real state, so a zero-filled store or object record reads as unconfigured.
    OSCMN_CONFIG_STATE_UNCONFIGURED = 0,
    OSCMN_CONFIG_STATE_CREATING = 1,
    OSCMN_CONFIG_STATE_FAILED_TO_CREATE = 2,
    OSCMN_CONFIG_STATE_CONFIGURED = 3,
    OSCMN_CONFIG_STATE_DELETING = 4,
    OSCMN_CONFIG_STATE_FAILED_TO_DELETE = 5,
    // One past the last state, usable as an array length or an exclusive bound. It is not a state
    // and must move up when a state is appended.
    OSCMN_CONFIG_STATE_NUMLEVELS = 6,
};

enum OSCMN_eHealthStatusLevelType : std::uint32_t {
    OSCMN_HEALTHSTATUSLEVEL_UNKNOWN = 0,
    OSCMN_HEALTHSTATUSLEVEL_OK = 1,
    OSCMN_HEALTHSTATUSLEVEL_INFORMATION = 2,
    OSCMN_HEALTHSTATUSLEVEL_WARNING = 3,
    OSCMN_HEALTHSTATUSLEVEL_CRITICAL = 4,
    OSCMN_HEALTHSTATUSLEVEL_NUMLEVELS = 5,
};

enum OSCMN_eHealthStatusType : std::uint32_t {
    OSCMN_HEALTHSTATUS_UNKNOWN = 0,
    OSCMN_HEALTHSTATUS_OFFLINE = 1,
    OSCMN_HEALTHSTATUS_ONLINE = 2,
    OSCMN_HEALTHSTATUS_CREATING = 3,
    OSCMN_HEALTHSTATUS_DELETING = 4,
    OSCMN_HEALTHSTATUS_STARTING = 5,
    OSCMN_HEALTHSTATUS_STOPPING = 6,
    OSCMN_HEALTHSTATUS_FAILEDTOCREATE = 7,
    OSCMN_HEALTHSTATUS_FAILEDTODELETE = 8,
    OSCMN_HEALTHSTATUS_FAILEDTOSTART = 9,
    OSCMN_HEALTHSTATUS_FAILEDTOSTOP = 10,
    OSCMN_HEALTHSTATUS_ERROR = 11,
    OSCMN_HEALTHSTATUS_READONLY = 12,
    OSCMN_HEALTHSTATUS_LOGICALQUOTAREACHED = 13,
    OSCMN_HEALTHSTATUS_PHYSICALQUOTAREACHED = 14,
    OSCMN_HEALTHSTATUS_INTEGRITY = 15,
    OSCMN_HEALTHSTATUS_CLOUDSTORAGEOFFLINE = 16,
    OSCMN_HEALTHSTATUS_REATTACHING = 17,
    OSCMN_HEALTHSTATUS_FAILEDTOREATTACH = 18,
    OSCMN_HEALTHSTATUS_OWNERSHIPLOST = 19,
    OSCMN_HEALTHSTATUS_ARCHIVING = 20,
    // Value 21 has no name here, so the numbering jumps from 20 to 22. Do not close the gap,
    // because that would change the number sent for this status.
    OSCMN_HEALTHSTATUS_SECURE_ERASE_ENABLED = 22,
    // An exclusive upper bound, not the number of names: there are 22 named statuses but a table
    // indexed by status needs 23 entries, with one for the unused value 21.
    OSCMN_HEALTHSTATUS_NUMLEVELS = 23,
};

enum OSCMN_eJobStatusType : std::uint32_t {
    OSCMN_JOB_STATUS_PENDING = 0,
    OSCMN_JOB_STATUS_COMPLETED = 1,
    OSCMN_JOB_STATUS_RUNNING = 2,
    OSCMN_JOB_STATUS_PAUSED = 3,
    OSCMN_JOB_STATUS_CANCELLED = 4,
    OSCMN_JOB_STATUS_INTERRUPTED = 5,
    OSCMN_JOB_STATUS_FROZEN = 6,
    OSCMN_JOB_STATUS_NUMLEVELS = 7,
};

enum OSCMN_eJobReasonType : std::uint32_t {
    OSCMN_NO_REASON = 0,
    OSCMN_UNEXPECTED_ERROR = 1,
    OSCMN_LOCK_RELEASE_REQUEST = 2,
    OSCMN_OUT_OF_SPACE = 3,
    OSCMN_LINK_FAILURE = 4,
    OSCMN_SHUTDOWN = 5,
    OSCMN_BLACKOUT_WINDOW = 6,
    // Value 7 has no name, so a table indexed by reason needs OSCMN_JOB_REASON_NUMLEVELS (26)
    // entries although only 25 reasons are named. Code that turns a received number into text must
    // cope with 7.
    OSCMN_PERMISSION_DENIED = 8,
    OSCMN_SERVER_INCORRECT_ADDRESS_OR_PROTOCOL = 9,
    OSCMN_SERVER_TOO_BUSY = 10,
    OSCMN_OBJECTSTORE_NOT_PRESENT = 11,
    OSCMN_OBJECTSTORE_ORIGIN_SAME_AS_DESTINATION = 12,
    OSCMN_OBJECT_NOT_PRESENT = 13,
    OSCMN_OBJECT_STORAGEMODE_MISMATCH = 14,
    OSCMN_OBJECT_EXTENT_OR_OFFSET_INVALID = 15,
    OSCMN_OBJECT_CHANGED_WHILST_QUEUED_OR_PAUSED = 16,
    OSCMN_OBJECT_NOT_READY = 17,
    OSCMN_JOB_STATE_INCONSISTENCY_FOUND = 18,
    OSCMN_CANCELLED_BY_USER = 19,
    OSCMN_FC_COPYJOB_NOT_SUPPORTED_ON_DESTINATION = 20,
    OSCMN_FC_COPYJOB_DESTINATION_UNAVAILABLE = 21,
    OSCMN_FC_COPYJOB_RECIPROCAL_CONNECTION_FAILED_TO_ESTABLISH = 22,
    OSCMN_FC_COPYJOB_MAXIMUM_DEVICE_LOCKS = 23,
    OSCMN_OPERATION_NOT_SUPPORTED = 24,
    OSCMN_OBJECTSTORE_CLOUD_CONNECTION_LOST = 25,
    OSCMN_JOB_REASON_NUMLEVELS = 26,
};

enum OSCMN_eJobTransportProtocolType : std::uint32_t {
    OSCMN_JOB_TRANSPORT_UNKNOWN = 0,
    OSCMN_JOB_TRANSPORT_TCPIP = 1,
    OSCMN_JOB_TRANSPORT_VAZE = 2,
    OSCMN_JOB_TRANSPORT_LOOPBACK = 3,
    OSCMN_JOB_TRANSPORT_INTERNAL = 4,
    OSCMN_JOB_TRANSPORT_NUMLEVELS = 5,
};

enum OSCMN_eDedupeModeType : std::uint32_t {
    OSCMN_DEDUPEMODE_NONE = 0,
    OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE = 1,
    OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE = 2,
    OSCMN_DEDUPEMODE_NUMLEVELS = 3,
};

enum OSCMN_eWriteBandwidthModeType : std::uint32_t {
    OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY = 0,
    OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY = 1,
    OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH = 2,
    OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW = 3,
};

// For the named passes the value is the pass count itself: THREEPASS is 3 and SEVENPASS is 7. The
// counts 2, 4 and 6 have no name, so the enumeration must not be walked by adding one.
enum OSCMN_eSecureEraseOverwriteCountType : std::uint32_t {
    OSCMN_SECURE_ERASE_NOPASSCOUNT = 0,
    OSCMN_SECURE_ERASE_ONEPASS = 1,
    OSCMN_SECURE_ERASE_THREEPASS = 3,
    OSCMN_SECURE_ERASE_FIVEPASS = 5,
    OSCMN_SECURE_ERASE_SEVENPASS = 7,
    OSCMN_SECURE_ERASE_NUMPASS = 8,
    OSCMN_SECURE_ERASE_NUMLEVELS = 9,
};

enum OSCMN_eObjectStoreSecurityModeType : std::uint32_t {
    OSCMN_SECURITYMODE_UNKNOWN = 0,
    OSCMN_SECURITYMODE_LEGACY = 1,
    OSCMN_SECURITYMODE_SECURE = 2,
    OSCMN_SECURITYMODE_NUMLEVELS = 3,
};

// Zero is the invalid value, so a field that was only zero-filled does not pass for a chosen
// algorithm. Both digests, 16 bytes for MD5 and 20 for SHA-1, fit easily in
// OSCMN_sVerifyChecksumType.
enum OSCMN_eChecksumAlgorithmType : std::uint32_t {
    OSCMN_CHECKSUM_ALGORITHM_INVALID = 0,
    OSCMN_CHECKSUM_ALGORITHM_MD5 = 1,
    OSCMN_CHECKSUM_ALGORITHM_SHA1 = 2,
};

// Numbers run from the most detailed output at 0 up to errors at 5. The link's log hook counts the
// other way, with errors at 1, so a level must be mapped between the two and not passed through. A
// zero-filled level selects extended debug, not silence.
enum OSCLT_eLogLevelType : std::uint32_t {
    OSCLT_LOG_LEVEL_EXTENDED_DEBUG = 0,
    OSCLT_LOG_LEVEL_DEBUG = 1,
    OSCLT_LOG_LEVEL_TRACE = 2,
    OSCLT_LOG_LEVEL_INFO = 3,
    OSCLT_LOG_LEVEL_QUIET = 4,
    OSCLT_LOG_LEVEL_ERROR = 5,
};

enum OSCMN_eCBTJobType : std::uint32_t {
    OSCMN_CBT_JOB_TYPE_NONE = 0,
    OSCMN_CBT_JOB_TYPE_BACKUP = 1,
    OSCMN_CBT_JOB_TYPE_RESTORE = 2,
    OSCMN_CBT_JOB_TYPE_VERIFY = 3,
    OSCMN_CBT_JOB_TYPE_RANDOM_READ = 4,
    OSCMN_CBT_JOB_TYPE_VOLUME_COPY = 5,
    OSCMN_CBT_JOB_TYPE_VOLUME_VERIFY = 6,
};

enum OSCMN_eCBTJobSubType : std::uint32_t {
    OSCMN_CBT_JOB_SUB_TYPE_NONE = 0,
    OSCMN_CBT_JOB_SUB_TYPE_FULL = 1,
    OSCMN_CBT_JOB_SUB_TYPE_OPTIMISED = 2,
    OSCMN_CBT_JOB_SUB_TYPE_INCREMENTAL = 3,
};

enum OSCMN_eCBTBackupFormatType : std::uint32_t {
    OSCMN_CBT_FORMAT_UNKNOWN = 0,
    OSCMN_CBT_FORMAT_SPANNED = 1,
    OSCMN_CBT_FORMAT_STRIPED = 2,
    OSCMN_CBT_FORMAT_STRIPED_THIN = 3,
};

// Team-member change kinds carried by teaming records (unknown 0, create 1 .. contract 5).
enum OSCMNI_eTeamMemberChangeType : std::uint32_t {
    // Zero stands for an unknown change, so a record that was cleared and not filled in cannot be
    // taken for a create.
    OSCMNI_TEAM_MEMBER_CHANGE_UNKNOWN = 0,
    OSCMNI_TEAM_MEMBER_CHANGE_CREATE = 1,
    OSCMNI_TEAM_MEMBER_CHANGE_MODIFY = 2,
    OSCMNI_TEAM_MEMBER_CHANGE_DELETE = 3,
    OSCMNI_TEAM_MEMBER_CHANGE_EXPAND = 4,
    OSCMNI_TEAM_MEMBER_CHANGE_CONTRACT = 5,
};

// The default is value 3, while a zero-filled OSCMN_sWritePolicyType means HIGH_ONLY. A caller who
// wants the default must assign it; clearing the record is not enough.
constexpr OSCMN_eWriteBandwidthModeType OSCMN_WRITE_POLICY_DEFAULT_BANDWIDTHMODE = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW;
// Here too the default (1) differs from zero, which is OSCMN_DEDUPEMODE_NONE. A cleared storage
// mode therefore asks for no deduplication.
constexpr OSCMN_eDedupeModeType OSCMN_OBJECT_STORAGEMODE_DEFAULT_DEDUPEMODE = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;

// ---------------------------------------------------------------------------
// Basic records
// ---------------------------------------------------------------------------
using OSCMN_IdType = std::uint64_t;
using OSCMN_WaypointIdType = std::uint64_t;

// A length and a fixed buffer, 260 bytes in total. Nothing in the type ties StringSize to the
// buffer, so code that fills or reads the record must keep it within 256. Keys and addresses are
// aliases of this one type, so the compiler will not notice a key passed where an address is
// meant, and overloads cannot tell them apart.
struct OSCMN_sStringType {
    std::uint32_t StringSize;
    char String[OSCMN_MAX_STRING_SIZE];
};
using OSCMN_sKeyType = OSCMN_sStringType;
using OSCMN_sAddressType = OSCMN_sStringType;

// Has the same shape as OSCMN_sStringType but twice the buffer, and is a distinct type. Moving a
// tag list into an ordinary string needs a length check, since 512 bytes may not fit in 256.
struct OSCMN_sTagListType {
    std::uint32_t StringSize;
    char String[OSCMN_MAX_TAGLIST_SIZE];
};

struct OSCLT_sSessionLogIdType {
    std::uint32_t StringSize;
    char String[OSCLT_MAX_SESSION_LOG_ID_SIZE];
};

// At 4100 bytes this is costly to pass by value or to keep in arrays; each session log descriptor
// and each set of session options embeds one.
struct OSCLT_sPathnameType {
    std::uint32_t StringSize;
    char String[OSCLT_MAX_PATHNAME_SIZE];
};

// Kept as raw bytes, so it has no byte order to convert and no alignment need. It can follow any
// field without padding, and equality is a comparison of the 16 bytes.
struct OSCMN_sTeamingUUIDType {
    std::uint8_t UUID[OSCMN_UUID_SIZE];
};

// Five single bytes are followed by one padding byte, which puts Year at offset 6 and makes the
// record 8 bytes. Compare dates field by field from Year down to Second: the padding has no
// defined content, and the storage order starts with the least significant field.
struct OSCMN_sDateType {
    std::uint8_t Second;
    std::uint8_t Minute;
    std::uint8_t Hour;
    std::uint8_t DayOfMonth;
    std::uint8_t Month;
    std::uint16_t Year;
};

struct OSCMN_sDatePeriodFilterType {
    OSCMN_sDateType StartDate;
    OSCMN_sDateType EndDate;
};

// Offset 4096 with Size 8192 covers bytes 4096 to 12287. Both fields use the whole uint64 range,
// so an end computed as Offset + Size can wrap round to a small number; compare Size with the
// remaining length instead.
struct OSCMN_sExtentType {
    std::uint64_t Offset;
    std::uint64_t Size;
};

// The record points at memory it does not manage: copying it copies the pointer, and destroying it
// frees nothing. BufferSize is 32-bit, so a single buffer stays below 4 GiB and a size_t length
// must be checked before it is narrowed.
struct OSCMN_sBufferType {
    std::uint32_t BufferSize;
    std::uint8_t* pBufferLocation;
};

struct OSCMN_sObjectMetaType {
    std::uint32_t MetaSize;
    std::uint8_t* pMetaData;
};

// The port follows the 260-byte address directly, and two trailing padding bytes round the record
// up to 264.
struct OSCMN_sAddressPortType {
    OSCMN_sAddressType Address;
    std::uint16_t PortNumber;
};

// The key ends at 260, so four padding bytes come before the extent, which needs 8-byte alignment.
// It starts at 264 and the record takes 280 bytes.
struct OSCMN_sObjectKeyExtentType {
    OSCMN_sKeyType ObjectKey;
    OSCMN_sExtentType ObjectExtent;
};

struct OSCLT_sSHA1HashType {
    std::uint8_t Hash[OSCLT_SHA1_HASH_LENGTH];
};

// Four pairs of length and text, 260 bytes each. The record is embedded in the credential filters,
// both job records and the internal credential records, so a change to its size moves the fields
// behind it in each of them.
struct OSCMN_sCredentialsType {
    std::uint32_t VendorStringSize;
    char VendorString[OSCMN_MAX_STRING_SIZE];
    std::uint32_t ProductVersionStringSize;
    char ProductVersionString[OSCMN_MAX_STRING_SIZE];
    std::uint32_t IdentifierStringSize;
    char IdentifierString[OSCMN_MAX_STRING_SIZE];
    std::uint32_t PasswordStringSize;
    char PasswordString[OSCMN_MAX_STRING_SIZE];
};

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------
struct OSCMN_sKeyFilterType {
    // The flag is followed by three padding bytes, because the key's length field needs 4-byte
    // alignment. The address, tag list and credentials filters have the same layout, with their
    // payload at offset 4.
    bool ExactMatchOnly;
    OSCMN_sKeyType KeyFilter;
};

struct OSCMN_sAddressFilterType {
    bool ExactMatchOnly;
    OSCMN_sAddressType AddressFilter;
};

struct OSCMN_sCredentialsFilterType {
    bool ExactMatchOnly;
    OSCMN_sCredentialsType CredentialsFilter;
};

struct OSCMN_sTagListFilterType {
    bool AllMatchOnly;
    OSCMN_sTagListType TagListFilter;
};

// A cleared JobStatusFilter equals OSCMN_JOB_STATUS_PENDING, which is a real status, so the status
// value alone cannot say that no status was picked. Match must be set together with it.
struct OSCMN_sJobStatusFilterType {
    bool Match;
    OSCMN_eJobStatusType JobStatusFilter;
};

struct OSCMN_sJobTransportProtocolFilterType {
    bool Match;
    OSCMN_eJobTransportProtocolType JobTransportProtocolFilter;
};

struct OSCMN_sObjectStoreListFilterType {
    OSCMN_sKeyFilterType KeyFilter;
};

struct OSCMN_sObjectListFilterType {
    OSCMN_sKeyFilterType KeyFilter;
    OSCMN_sTagListFilterType TagListFilter;
    // Has the same type as TagListFilter just above, so swapping the two compiles without
    // complaint and turns the selection round. Set them by name rather than by position.
    OSCMN_sTagListFilterType NegativeTagListFilter;
    OSCMN_sDatePeriodFilterType CreatedDatePeriodFilter;
    OSCMN_sDatePeriodFilterType ModifiedDatePeriodFilter;
    OSCMN_sCredentialsFilterType CreatedByCredentialsFilter;
};

// Neither id array has a count, so a reader faces 250 entries in each and must tell used from
// unused ones by their content. Clear the whole record before filling a few entries, or the rest
// hold indeterminate values. At over 7 KB it is better passed by pointer.
struct OSCMN_sObjectDataJobListFilterType {
    OSCMN_IdType DataJobIdFilterArray[OSCMN_MAX_JOB_IDS_PER_FILTER];
    OSCMN_sTeamingUUIDType TeamedDataJobUUIDFilterArray[OSCMN_MAX_JOB_IDS_PER_FILTER];
    OSCMN_sKeyFilterType ObjectKeyFilter;
    OSCMN_sDatePeriodFilterType JobStartedDatePeriodFilter;
    OSCMN_sDatePeriodFilterType JobStoppedDatePeriodFilter;
    OSCMN_sCredentialsFilterType JobReceivedFromCredentialsFilter;
    OSCMN_sAddressFilterType JobReceivedFromAddressFilter;
    OSCMN_sJobStatusFilterType JobStatusFilter;
    OSCMN_sJobTransportProtocolFilterType JobTransportProtocolFilter;
};

// A copy job has an id on each side, so there are two id arrays and separate address, store key
// and object key filters for origin and destination. Fields of the two sides share their types,
// and a mix-up between them is not caught when compiling.
struct OSCMN_sObjectCopyJobListFilterType {
    OSCMN_IdType OriginObjectCopyJobIdFilterArray[OSCMN_MAX_JOB_IDS_PER_FILTER];
    OSCMN_IdType DestinationObjectCopyJobIdFilterArray[OSCMN_MAX_JOB_IDS_PER_FILTER];
    OSCMN_sAddressFilterType OriginServerAddressFilter;
    OSCMN_sKeyFilterType OriginObjectStoreKeyFilter;
    OSCMN_sKeyFilterType OriginObjectKeyFilter;
    OSCMN_sAddressFilterType DestinationServerAddressFilter;
    OSCMN_sKeyFilterType DestinationObjectStoreKeyFilter;
    OSCMN_sKeyFilterType DestinationObjectKeyFilter;
    OSCMN_sDatePeriodFilterType JobQueuedDatePeriodFilter;
    OSCMN_sDatePeriodFilterType JobStartedDatePeriodFilter;
    OSCMN_sDatePeriodFilterType JobStoppedDatePeriodFilter;
    OSCMN_sCredentialsFilterType JobQueuedFromCredentialsFilter;
    OSCMN_sAddressFilterType JobQueuedFromAddressFilter;
    OSCMN_sJobStatusFilterType JobStatusFilter;
    OSCMN_sJobTransportProtocolFilterType JobTransportProtocolFilter;
    OSCMN_sCredentialsFilterType DestinationCredentialsFilter;
};

// ---------------------------------------------------------------------------
// List handles and teamed-listing consistency records
// ---------------------------------------------------------------------------
struct OSCMN_sListHandleType {
    std::uint64_t Magic;
    bool OrderByUUID;
    // The two waypoints are separate fields and not a union, so both are present whatever
    // OrderByUUID says. Seven padding bytes after that flag put this id at offset 16 and the UUID
    // at 24.
    OSCMN_WaypointIdType WaypointId;
    OSCMN_sTeamingUUIDType WaypointUUID;
};

// Holds 64 full list handles by value, so a copy keeps its own waypoints and does not follow later
// changes to the first one. The array has its full length even when IsTeamed is false, which makes
// the record 2584 bytes in either case.
struct OSCLT_sCompoundListHandleType {
    std::uint64_t Magic;
    bool IsTeamed;
    std::uint64_t TeamMemberBitMask;
    OSCMN_sListHandleType TeamMemberListHandles[OSCMN_MAX_TEAM_MEMBERS];
};

// Five flags are padded to eight bytes before the id array. The object and data job versions below
// come to the same 528 bytes with different flags, so equal size is no sign that one can be read
// as another.
struct OSCLT_sObjectStoreTeamingListConsistencyStatusType {
    std::uint64_t ListTeamMemberBitMask;
    bool ObjectStoreUUIDInconsistency;
    bool CreationBitMaskInconsistency;
    bool LastModifiedUUIDInconsistency;
    bool LastModifiedBitMaskInconsistency;
    bool BitMaskInconsistency;
    std::uint64_t TeamMemberObjectStoreIds[OSCMN_MAX_TEAM_MEMBERS];
};

// The eight flags fill the space before the id array exactly. One more flag would push
// TeamMemberObjectIds back by eight bytes, whereas the other two consistency records still have
// room in their padding.
struct OSCLT_sObjectTeamingListConsistencyStatusType {
    std::uint64_t ListTeamMemberBitMask;
    bool ObjectKeyInconsistency;
    bool ObjectUUIDInconsistency;
    bool CreationBitMaskInconsistency;
    bool MetaLastModifiedUUIDInconsistency;
    bool MetaLastModifiedBitMaskInconsistency;
    bool DataLastModifiedUUIDInconsistency;
    bool DataLastModifiedBitMaskInconsistency;
    bool BitMaskInconsistency;
    std::uint64_t TeamMemberObjectIds[OSCMN_MAX_TEAM_MEMBERS];
};

struct OSCLT_sObjectDataJobTeamingListConsistencyStatusType {
    std::uint64_t ListTeamMemberBitMask;
    bool TeamedDataJobUUIDInconsistency;
    bool JobBitMaskInconsistency;
    bool BitMaskInconsistency;
    std::uint64_t TeamMemberObjectDataJobIds[OSCMN_MAX_TEAM_MEMBERS];
};

// ---------------------------------------------------------------------------
// Object stores
// ---------------------------------------------------------------------------
struct OSCMN_sObjectStorageModeType {
    OSCMN_eDedupeModeType DedupeMode;
    std::uint32_t FixedBlockSizeUsed;
};

struct OSCMN_sWritePolicyType {
    OSCMN_eWriteBandwidthModeType WriteBandwidthMode;
};

struct OSCMN_sQuotaPolicyType {
    std::uint64_t UserDataSizeLimit;
    std::uint64_t DedupedDataSizeOnDiskLimit;
};

struct OSCMN_sJobRetentionPolicyType {
    std::uint64_t DataJobRetentionDays;
    std::uint64_t OriginCopyJobRetentionDays;
    std::uint64_t DestinationCopyJobRetentionDays;
};

struct OSCMN_sStorageEncryptionPolicyType {
    bool IsStoreEncrypted;
};

// The flag takes offset 0, the address starts at 4, and the two ports sit at 264 and 266, which
// leaves no padding at the end of the 268 bytes.
struct OSCMN_sTeamMemberType {
    bool IsConfigured;
    OSCMN_sAddressType ServerAddress;
    std::uint16_t ServerCommandPort;
    std::uint16_t ServerDataPort;
};

struct OSCMN_sTeamMembersType {
    // An 8-bit count can hold up to 255 but the array has 64 entries, so check the count before
    // using it as a loop bound. IsConfigured is stored per entry as well, and nothing in the types
    // keeps the two in step.
    std::uint8_t NumTeamMembers;
    OSCMN_sTeamMemberType TeamMemberArray[OSCMN_MAX_TEAM_MEMBERS];
};

struct OSCMN_sTeamCapabilitiesType {
    bool AllowAddTeamMembers;
    bool AllowRemoveTeamMembers;
    bool AllowDegradedOperation;
    bool AllowRedundancy;
};

struct OSCMN_sBidPropertiesType {
    std::uint64_t BidFrequency;
    std::uint64_t BidWinnerThreshold;
    std::uint64_t ReroutingThreshold;
    std::uint64_t StickyLength;
    // A selector with the same 64-bit type as the OSCLTPRV_SPACE_MEASURE constants, which are 0
    // for free space and 1 for deduplicated space used. These are plain values, not bits to
    // combine.
    std::uint64_t SpaceMeasure;
    std::uint64_t SpaceSpreadThreshold;
    std::uint64_t MatureDedupeRatioSpaceAdjustment;
};

struct OSCMN_sRoutingPropertiesType {
    std::uint64_t RestrictToTeamMemberBitMask;
    std::uint64_t SegmentDuplication;
};

// Most of its 17240 bytes is the member array, which is embedded whole even when IsTeamed is
// false. The store record contains this policy, so arrays of stores grow quickly.
struct OSCMN_sTeamingPolicyType {
    bool IsTeamed;
    OSCMN_sTeamMembersType TeamMembers;
    OSCMN_sTeamCapabilitiesType TeamCapabilities;
    OSCMN_sBidPropertiesType BidProperties;
    OSCMN_sRoutingPropertiesType RoutingProperties;
};

struct OSCMN_sObjectStoreCapabilitiesType {
    bool SupportStorageModeVariableBlockDedupe;
    bool SupportStorageModeFixedBlockDedupe;
    bool SupportStorageModeNoDedupe;
    bool SupportWriteSparse;
    bool SupportWriteInPlace;
    bool SupportRawReadWrite;
    bool SupportMultipleObjectOpeners;
    bool SupportMultipleObjectWriters;
    bool SupportCloneExtent;
};

struct OSCMN_sObjectStoreStatusType {
    std::uint64_t UserDataSize;
    std::uint64_t UserDataStored;
    std::uint64_t DedupedDataSizeOnDisk;
    std::uint64_t DedupeMetaSizeOnDisk;
    std::uint64_t DatabaseSizeOnDisk;
    std::uint64_t ScratchPadSizeOnDisk;
    // A ratio kept as an integer with one decimal place: 12.5 to 1 is held as 125. Divide by 10.0
    // for display, as an integer division would drop the decimal. Other fields whose names end in
    // TimesTen follow the same scale.
    std::uint64_t DedupeRatioTimesTen;
    std::uint64_t NumObjects;
    std::uint64_t NumDataJobs;
    std::uint64_t NumOriginCopyJobs;
    std::uint64_t NumDestinationCopyJobs;
    // The eleven counters before it end at offset 88. The flag is padded to 92, where the two
    // health enumerations follow, and four trailing bytes bring the record to 104.
    bool IsOnline;
    OSCMN_eHealthStatusLevelType HealthStatusLevel;
    OSCMN_eHealthStatusType HealthStatus;
};

struct OSCMN_sObjectStoreTeamingType {
    OSCMN_sTeamingUUIDType TeamedObjectStoreUUID;
    // A member index in a single byte, unlike the neighbouring masks, which have one bit per
    // member. It needs a shift to be compared with them, made on a 64-bit one: 1 << 40 on a plain
    // int is undefined.
    std::uint8_t TeamMemberIndex;
    std::uint64_t CreationTeamMemberBitMask;
    OSCMN_sTeamingUUIDType LastModifiedUUID;
    std::uint64_t LastModifiedTeamMemberBitMask;
};

// Takes 18032 bytes, of which 17240 are the embedded TeamingPolicy. Allocate lists of stores on
// the heap and avoid passing this record by value.
struct OSCMN_sObjectStoreType {
    OSCMN_IdType Id;
    OSCMN_eConfigStateType ConfigState;
    OSCMN_sKeyType Key;
    OSCMN_sStringType Description;
    std::uint64_t Version;
    OSCMN_eSecureEraseOverwriteCountType SecureEraseOverwriteCount;
    OSCMN_eObjectStoreSecurityModeType ObjectStoreSecurityMode;
    OSCMN_sDateType CreationDateUTC;
    OSCMN_sDateType LastModifiedDateUTC;
    OSCMN_sObjectStoreCapabilitiesType Capabilities;
    OSCMN_sWritePolicyType WritePolicy;
    OSCMN_sQuotaPolicyType QuotaPolicy;
    OSCMN_sJobRetentionPolicyType JobRetentionPolicy;
    OSCMN_sStorageEncryptionPolicyType StorageEncryptionPolicy;
    OSCMN_sTeamingPolicyType TeamingPolicy;
    OSCMN_sObjectStoreStatusType Status;
    OSCMN_sObjectStoreTeamingType ObjectStoreTeaming;
};

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
struct OSCMN_sObjectTeamingType {
    // Identity, metadata changes and data changes each have their own UUID and member mask.
    // Changing metadata therefore need not disturb the record of which members hold the latest
    // data. The fields leave no padding in the 80 bytes.
    OSCMN_sTeamingUUIDType TeamedObjectUUID;
    std::uint64_t CreationTeamMemberBitMask;
    OSCMN_sTeamingUUIDType MetaLastModifiedUUID;
    std::uint64_t MetaLastModifiedTeamMemberBitMask;
    OSCMN_sTeamingUUIDType DataLastModifiedUUID;
    std::uint64_t DataLastModifiedTeamMemberBitMask;
    std::uint64_t DataSegmentDuplication;
};

struct OSCMN_sObjectType {
    OSCMN_IdType Id;
    OSCMN_eConfigStateType ConfigState;
    OSCMN_sKeyType Key;
    std::uint64_t Version;
    std::uint64_t DataSize;
    std::uint64_t DataStored;
    OSCMN_sDateType CreationDateUTC;
    OSCMN_sDateType MetaLastModifiedDateUTC;
    OSCMN_sDateType DataLastModifiedDateUTC;
    OSCMN_sObjectStorageModeType StorageMode;
    OSCMN_sTagListType TagList;
    // This is a length and a pointer, so copying an object record does not copy its metadata: both
    // copies refer to the same bytes. Whoever releases the metadata must do it once, after the
    // last copy has stopped using it.
    OSCMN_sObjectMetaType ObjectMeta;
    OSCMN_sObjectTeamingType ObjectTeaming;
    std::uint64_t VariableBlockScratchPadBitMask;
    std::uint64_t FixedBlockScratchPadBitMask;
    std::uint64_t ScratchPadSizeOnDisk;
};

// ---------------------------------------------------------------------------
// Statistics (u64 unless a width is given)
// ---------------------------------------------------------------------------
struct OSCMN_sExtendedDedupeStatisticsType {
    std::uint64_t SchemaVersion;
    // A 64-bit count for an array fixed at 640 entries, so bound it before looping. SchemaVersion
    // precedes it because the array elements have no names of their own and their meaning depends
    // on the layout in force.
    std::uint64_t NumStatisticsElements;
    std::uint64_t StatisticsArray[OSCMN_MAX_EXTENDED_DEDUPE_STATISTICS_SIZE];
};

struct OSCMN_sDedupeStatisticsType {
    // One declaration makes 61 counters of 8 bytes each, and the size check at the end of the
    // header counts them. Add a counter only together with that check and the wire codec, since
    // inserting one in the middle shifts those behind it.
    std::uint64_t SegmentsRead, ChunksRead, NewChunksRead, PipelineBytesRead, UserBytesRead, NewChunkDataRead,
        ContainerDataRead, ContainerDataReadCompressionRatioTimesTen, ItemMetaBytesRead, ChunkMetaBytesRead,
        AverageReadFragmentationTimesTen, AverageContainerIndexesUsedTimesTen, AverageContainerIndexCacheHitsTimesTen,
        SegmentsWritten, ChunksWritten, NewChunksWritten, NewChunksPreDefrag, DuplicateChunks, PipelineBytesWritten,
        UserBytesWritten, NewChunkDataWritten, ContainerDataWritten, ContainerDataWrittenCompressionRatioTimesTen,
        ItemMetaBytesWritten, ChunkMetaBytesWritten, AverageWriteFragmentationTimesTen,
        AverageSegmentFragmentationPreDefragTimesTen, AverageSegmentDistributionPreDefragMeanTimesTen,
        AverageMatchCandidatesTimesTen, AverageMatchCandidatesFilteredTimesTen, AverageMatchCandidatesUsedTimesTen,
        AverageMatchCandidateCacheHitsTimesTen, RequestBidManifestDataTransferred, RequestManifestDataTransferred,
        RequestChunkDataTransferred, RequestByteDataTransferred, ResponseBidManifestDataTransferred,
        ResponseManifestDataTransferred, ResponseChunkDataTransferred, ResponseByteDataTransferred, ParentBytesRead,
        GetSectionManifestTotalMicroseconds, GetSectionChunksTotalMicroseconds, BidKeyManifestTotalMicroseconds,
        MatchSectionManifestTotalMicroseconds, StoreSectionTotalMicroseconds, ReadBytesTotalMicroseconds,
        WriteBytesTotalMicroseconds, CloneExtentTotalMicroseconds, CloneItemTotalMicroseconds,
        OpenParentTotalMicroseconds, CloseParentTotalMicroseconds, ReadParentExtentTotalMicroseconds,
        FlushTotalMicroseconds, SyncWriteBytesTotalMicroseconds, SyncReadBytesTotalMicroseconds,
        SyncWriteSectionsTotalMicroseconds, SyncReadSectionsTotalMicroseconds, SyncCloneExtentsTotalMicroseconds,
        SyncReadParentExtentsTotalMicroseconds, MemberManifestTotalMicroseconds;
    OSCMN_sExtendedDedupeStatisticsType ExtendedDedupeStatistics;
};

struct OSCMN_sTransportStatisticsType {
    std::uint64_t NegotiatedProtocolVersion;
    // The time totals of this record give no unit in their names, unlike the counters ending in
    // Microseconds in the deduplication statistics. Establish the unit where they are filled
    // before adding or comparing the two kinds.
    std::uint64_t TotalFrameChecksumGenerationTime;
    std::uint64_t TotalFrameChecksumValidationTime;
    std::uint64_t TotalBodyPayloadCompressionTime;
    std::uint64_t TotalBodyPayloadDecompressionTime;
    std::uint64_t TotalFrameSendTime;
    std::uint64_t TotalFrameReceiveTime;
    std::uint64_t TotalFramedBytes;
    std::uint64_t TotalUnframedBytes;
    std::uint64_t TotalBytesTransmitted;
    std::uint64_t TotalBytesReceived;
};

struct OSCMN_sServerScratchPadStatisticsType {
    std::uint64_t TotalTimeInWriting, TotalTimeInReading, ScratchPadWriteAppendTotalMicroseconds,
        ScratchPadWriteInPlaceTotalMicroseconds, ScratchPadOpenTotalMicroseconds, ScratchPadCloseTotalMicroseconds,
        ScratchPadReadTotalMicroseconds, ScratchPadSyncTotalMicroseconds, ScratchPadCreateTotalMicroseconds,
        ScratchPadStatTotalMicroseconds, ScratchPadTruncateTotalMicroseconds, ScratchPadLocateTotalMicroseconds,
        RecordsWritten, RecordsRead, PhysicalBytesWritten, PhysicalBytesRead, LogicalBytesWritten, LogicalBytesRead,
        ScratchPadTotalMicroseconds;
};

// Has 20 counters in an order of its own, against 19 in the server's scratch pad record. The two
// cannot be copied over each other, and no size check in this header covers either of them.
struct OSCMN_sClientScratchPadStatisticsType {
    std::uint64_t TotalTimeInPartitionWrite, TotalTimeInPartitionRead, TotalTimeInFlush, TotalWriteRequestTime,
        TotalReadRequestTime, TotalStatRequestTime, TotalTruncateRequestTime, TotalSyncRequestTime, WriteCallCount,
        ReadCallCount, StatCallCount, FlushCallCount, BytesWritten, BytesRead, BytesOverwritten, RecordsWritten,
        RecordsRead, TotalRecordProcessingThreadTime, RecordCompressionTime, RecordEncryptionTime;
};

struct OSCMN_sCallbackStatisticsType {
    std::uint64_t TotalTimeInThrottleCallback, TotalTimeInThrottleSleep, WriteCallCount, ReadCallCount,
        CloneCallCount, OpenParentCallCount, CloseParentCallCount, ReadParentCallCount, FlushCallCount,
        GetExtentRegionsCallCount, SeekWriteCallCount, SeekReadCallCount, SeekCloneCallCount, SeekReadParentCallCount,
        TransmitCallCount, ReceiveCallCount;
};

struct OSCMN_sCAStatisticsType {
    std::uint64_t TotalTimeInWrapper;
    std::uint64_t TotalTimeInCAS;
    // A combination of the OSCMN_CA_FILTER bits: 0x0041 means BE and R are enabled. The data type
    // mask below is a separate field, and those constants are documented only for this one.
    std::uint64_t EnabledFiltersBitMask;
    std::uint64_t DetectedDataTypesBitMask;
    std::uint64_t InterleavedStreamCount;
    std::uint64_t DataIdentified;
};

// An average per call is Time divided by Calls, so test Calls first: it is zero for a callback
// that was not used.
struct OSCMN_sCBTCallStatisticsType {
    std::uint64_t Time;
    std::uint64_t Calls;
};

struct OSCMN_sCBTMapStatisticsType {
    std::uint64_t TotalElapsedTime;
    std::uint32_t ThreadCount;
    std::uint64_t BytesRead;
    std::uint64_t AllocatedBlocks;
    OSCMN_sCBTCallStatisticsType OpenCallback, ReadCallback, CloseCallback;
};

struct OSCMN_sCBTVolumeThreadStatisticsType {
    std::uint64_t TotalTime, TimeWaitingForBlocks, BytesRead, BytesWritten, BytesUnmapped, FindAllocatedExtentTime;
    OSCMN_sCBTCallStatisticsType OpenCallback, ReadCallback, ReadAdviseCallback, WriteCallback, UnmapCallback,
        FlushCallback, CloseCallback;
};

struct OSCMN_sCBTHashThreadStatisticsType {
    std::uint64_t TotalTime;
    std::uint64_t TimeWaitingForBlocks;
    std::uint64_t ChunksHashed;
    std::uint32_t MaxHashingThreadsUsed;
};

struct OSCMN_sCBTObjectThreadStatisticsType {
    std::uint64_t TotalTime, TimeWaitingForBlocks, ParentGetSectionManifestTime, ChildGetSectionManifestTime,
        MatchSectionManifestTime, ParentGetSectionChunksTime, ChildGetSectionChunksTime, StoreSectionTime,
        ReadBytesTime, CloneExtentTime;
};

struct OSCMN_sCBTRandomReadStatisticsType {
    bool UsedReadParentExtents;
    std::uint64_t SeekToReadBytesTime, ReadBytesTime, SeekToReadParentExtentsTime, ReadParentExtentTime;
};

struct OSCMN_sCBTStatisticsType {
    bool RolledUp;
    OSCMN_eCBTJobType JobType;
    OSCMN_eCBTJobSubType JobSubType;
    OSCMN_eCBTBackupFormatType BackupFormat;
    std::uint32_t StreamCount;
    // Objects have three arrays of 64 entries below for ids, UUIDs and run times. This 32-bit
    // count is not limited by its type, so check it against OSCMN_CBT_MAXIMUM_OBJECT_COUNT before
    // indexing them.
    std::uint32_t ObjectCount;
    std::uint64_t VolumeSize;
    std::uint32_t VolumeBlockSize;
    std::uint64_t DataJobIDs[OSCMN_CBT_MAXIMUM_OBJECT_COUNT];
    OSCMN_sTeamingUUIDType TeamedDataJobUUIDs[OSCMN_CBT_MAXIMUM_OBJECT_COUNT];
    std::uint64_t DataJobRunTimes[OSCMN_CBT_MAXIMUM_OBJECT_COUNT];
    OSCMN_sCBTMapStatisticsType AllocationMapStatistics;
    OSCMN_sCBTMapStatisticsType DifferenceMapStatistics;
    OSCMN_sCBTVolumeThreadStatisticsType VolumeThreadStatistics;
    OSCMN_sCBTHashThreadStatisticsType HashThreadStatistics;
    OSCMN_sCBTObjectThreadStatisticsType ObjectThreadStatistics;
    OSCMN_sCBTRandomReadStatisticsType RandomReadStatistics;
};

struct OSCMN_sClientPipelineStatisticsType {
    // The nine kinds of pipeline appear in the same order in four groups: these counts, the last
    // buffer sizes, the byte totals and the total times. The fourth entry of each group is the
    // high-bandwidth read, for example. Keep that order in all four when adding a kind.
    std::uint64_t NumberOfLowBWWritePipelines, NumberOfHighBWWritePipelines, NumberOfLowBWReadPipelines,
        NumberOfHighBWReadPipelines, NumberOfWriteSectionPipelines, NumberOfReadSectionPipelines,
        NumberOfCloneExtentPipelines, NumberOfLowBWReadParentExtentPipelines, NumberOfHighBWReadParentExtentPipelines;
    std::uint32_t LastLowBWWriteDataBufferSize, LastHighBWWriteDataBufferSize, LastLowBWReadDataBufferSize,
        LastHighBWReadDataBufferSize, LastWriteSectionDataBufferSize, LastReadSectionDataBufferSize,
        LastCloneExtentCacheSize, LastLowBWReadParentExtentDataBufferSize, LastHighBWReadParentExtentDataBufferSize;
    std::uint32_t ThreadCount;
    // Stored in one byte, although OSCLT_eLogLevelType is 32 bits wide; its values 0 to 5 fit.
    // Seven padding bytes follow before the next 64-bit counters.
    std::uint8_t ClientLogLevel;
    std::uint64_t LowBWBytesWritten, HighBWBytesWritten, LowBWBytesRead, HighBWBytesRead, WriteSectionBytesWritten,
        ReadSectionBytesRead, BytesCloned, LowBWParentBytesRead, HighBWParentBytesRead;
    // Only chunking, hashing and section manifest bids have a call count beside their time, so
    // only for these can this group give a mean time per call.
    std::uint64_t TotalChunkingTime, ChunkingCallCount, TotalHashingTime, HashingCallCount,
        TotalPopulateManifestBufferTime, TotalMarkNewChunksTime, TotalChunkCompressionTime,
        TotalChunkDecompressionTime, TotalChunkEncryptionTime, TotalChunkDecryptionTime, TotalPopulateChunkBufferTime,
        TotalBidSectionManifestTime, BidSectionManifestCallCount, TotalMatchSectionManifestTime, TotalStoreSectionTime,
        TotalGetExtentRegionsTime, TotalGetSectionManifestTime, TotalGetSectionChunksTime, TotalReadBytesTime,
        TotalWriteBytesTime, TotalCloneExtentTime, TotalOpenParentTime, TotalCloseParentTime,
        TotalReadParentExtentTime, TotalFlushTime, TotalSeekToWriteBytesTime, TotalSeekToReadBytesTime,
        TotalSeekToWriteSectionsTime, TotalSeekToReadSectionsTime, TotalSeekToCloneExtentsTime,
        TotalSeekToReadParentExtentsTime, TotalChunkHashThreadTime, TotalMatchStoreThreadTime, NumberOfTransactions,
        TotalWriteBytesThreadTime, TotalReadBytesThreadTime;
    std::uint64_t TotalTimeInLowBWWritePipeline, TotalTimeInHighBWWritePipeline, TotalTimeInLowBWReadPipeline,
        TotalTimeInHighBWReadPipeline, TotalTimeInWriteSectionPipeline, TotalTimeInReadSectionPipeline,
        TotalTimeInCloneExtentPipeline, TotalTimeInLowBWReadParentExtentPipeline,
        TotalTimeInHighBWReadParentExtentPipeline;
    OSCMN_sCallbackStatisticsType CallbackStatistics;
    // A data job carries transport counters twice: these in its client statistics, and the
    // server's in JobStatistics.ServerTransportStatistics. Adding both together would count the
    // same traffic from two ends.
    OSCMN_sTransportStatisticsType TransportStatistics;
    OSCMN_sClientScratchPadStatisticsType ScratchPadStatistics;
    OSCMN_sCAStatisticsType CAStatistics;
    OSCMN_sCBTStatisticsType ChangedBlockTrackingStatistics;
};

struct OSCMN_sJobStatisticsType {
    std::uint64_t RunTimeSeconds, WriteModeTimeInSeconds, ReadModeTimeInSeconds, CloneModeTimeInSeconds, BytesWritten,
        DedupedBytesWritten, MetaBytesWritten, DedupeWriteRatioTimesTen, WriteBytesTransmitted,
        WriteBandwidthSavingRatioTimesTen, BytesRead, DedupedBytesRead, DedupeReadRatioTimesTen, ReadBytesReceived,
        ReadBandwidthSavingRatioTimesTen, BytesCloned, WriteThroughput, WriteBandwidth, ReadThroughput, ReadBandwidth,
        CloneThroughput;
    OSCMN_sDedupeStatisticsType DedupeStatistics;
    // These are the server's figures. A copy job also has OriginServerTransportStatistics next to
    // its JobStatistics, so keep the two sets apart when reporting.
    OSCMN_sTransportStatisticsType ServerTransportStatistics;
    OSCMN_sServerScratchPadStatisticsType ServerScratchPadStatistics;
};

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------
struct OSCMN_sObjectDataJobTeamingType {
    OSCMN_sTeamingUUIDType TeamedDataJobUUID;
    std::uint64_t JobTeamMemberBitMask;
};

struct OSCMN_sObjectDataJobType {
    OSCMN_IdType DataJobId;
    OSCMN_sKeyType ObjectKey;
    OSCMN_sStringType JobReference;
    OSCMN_sStringType DebugInfo;
    OSCMN_sCredentialsType JobReceivedFromCredentials;
    OSCMN_sAddressType JobReceivedFromAddress;
    OSCMN_sDateType JobStartedDateUTC;
    OSCMN_sDateType JobStoppedDateUTC;
    OSCMN_eJobStatusType JobStatus;
    // A signed code held separately from JobStatus: the enumeration tells which state the job is
    // in, while this number keeps the detail. Do not convert one to the other by a cast.
    std::int32_t JobStatusCode;
    std::uint64_t JobObjectDataSize;
    std::uint64_t JobObjectDataStored;
    OSCMN_sJobStatisticsType JobStatistics;
    OSCMN_sClientPipelineStatisticsType ClientPipelineStatistics;
    OSCMN_eJobReasonType JobCancellationReason;
    bool PayloadChecksumsDisabled;
    bool BodyAndPayloadCompressionEnabled;
    OSCMN_sObjectDataJobTeamingType DataJobTeaming;
    OSCMN_eJobTransportProtocolType TransportProtocol;
};

struct OSCMN_sObjectCopyJobType {
    OSCMN_IdType OriginObjectCopyJobId;
    OSCMN_IdType DestinationObjectCopyJobId;
    OSCMN_sAddressType OriginServerAddress;
    OSCMN_sStringType OriginServerSerialNumber;
    OSCMN_sKeyType OriginObjectStoreKey;
    OSCMN_sKeyType OriginObjectKey;
    std::uint64_t OriginObjectDataSize;
    OSCMN_sDateType OriginObjectLastModifiedDateUTC;
    OSCMN_sObjectStorageModeType OriginObjectStorageMode;
    OSCMN_sExtentType OriginObjectExtent;
    OSCMN_sAddressType DestinationServerAddress;
    OSCMN_sStringType DestinationServerSerialNumber;
    std::uint16_t DestinationServerCommandPort;
    std::uint16_t DestinationServerDataPort;
    OSCMN_sCredentialsType DestinationCredentials;
    OSCMN_sKeyType DestinationObjectStoreKey;
    OSCMN_sKeyType DestinationObjectKey;
    std::uint64_t DestinationObjectOffset;
    OSCMN_sStringType JobReference;
    OSCMN_sCredentialsType JobQueuedFromCredentials;
    OSCMN_sAddressType JobQueuedFromAddress;
    OSCMN_sDateType JobQueuedDateUTC;
    OSCMN_sDateType JobStartedDateUTC;
    OSCMN_sDateType JobStoppedDateUTC;
    OSCMN_eJobStatusType JobStatus;
    std::int32_t JobStatusCode;
    std::uint64_t JobObjectDataSize;
    std::uint64_t JobBytesCopied;
    // One byte, stored rather than derived here. Code that works it out again from JobBytesCopied
    // and JobObjectDataSize must handle a size of zero, and multiplying by 100 first can overflow
    // 64 bits for very large counts.
    std::uint8_t JobPercentageComplete;
    OSCMN_sJobStatisticsType JobStatistics;
    OSCMN_sTransportStatisticsType OriginServerTransportStatistics;
    // Kept apart from LastJobFailedRunReason below, so the reason for a pause or cancellation and
    // the reason for a failed attempt can both be held at once. OSCMN_NO_REASON is zero, so
    // clearing the record leaves both without a reason.
    OSCMN_eJobReasonType LastJobPauseCancelReason;
    OSCMN_eJobReasonType LastJobFailedRunReason;
    std::uint64_t NumberOfFailedRunAttemptsSinceLastRun;
    OSCMN_sDateType LastFailedRunAttemptDateUTC;
    OSCMN_sDateType NextRunAttemptDateUTC;
    bool IsMarkedForCancellation;
    OSCMN_sDateType EstimatedCompletionDateUTC;
    bool BodyAndPayloadCompressionEnabled;
    OSCMN_sTeamingUUIDType TeamedOriginObjectDataJobUUID;
    OSCMN_sTeamingUUIDType TeamedDestinationObjectDataJobUUID;
    OSCMN_eJobTransportProtocolType TransportProtocol;
    std::uint64_t OriginWIPOffset;
    std::uint64_t DestinationWIPOffset;
    OSCMN_eObjectStoreSecurityModeType OriginObjectStoreSecurityMode;
    OSCMN_eObjectStoreSecurityModeType DestinationObjectStoreSecurityMode;
};

// ---------------------------------------------------------------------------
// Appliance (server) records
// ---------------------------------------------------------------------------
struct OSCMN_sDataSessionModesType {
    // Nine one-byte flags with no padding, so the record can be embedded at any offset. The shared
    // capability list contains it six times, which accounts for 54 of its 86 flags.
    bool SupportLowBWWrite;
    bool SupportHighBWWrite;
    bool SupportLowBWRead;
    bool SupportHighBWRead;
    bool SupportRawWrite;
    bool SupportRawRead;
    bool SupportCloneExtent;
    bool SupportLowBWReadParentExtent;
    bool SupportHighBWReadParentExtent;
};

// The 86 feature flags and eight u32 limits that server, client and combined
// capabilities share, in their common order.
#define OSCLT_CAPABILITY_SHARED_FIELDS                                                        \
    bool SupportUserDataSizeQuotas;                                                           \
    bool SupportDedupedDataSizeOnDiskQuotas;                                                  \
    bool SupportPerStoreEncryptedStorage;                                                     \
    bool SupportClientPermissions;                                                            \
    bool SupportDedupeStoreSelection;                                                         \
    bool SupportObjectCopy;                                                                   \
    bool SupportObjectCopyDestinationCredentials;                                             \
    OSCMN_sDataSessionModesType SupportDataSessionModesForStorageModeVariableBlock;           \
    OSCMN_sDataSessionModesType SupportDataSessionModesForStorageModeFixedBlock;              \
    OSCMN_sDataSessionModesType SupportDataSessionModesForStorageModeNoDedupe;                \
    bool SupportJobReference;                                                                 \
    bool SupportClientCredentialsProductVersion;                                              \
    bool SupportClientCredentialsPassword;                                                    \
    bool SupportSecureSessionMode;                                                            \
    bool SupportListIncreasingOrder;                                                          \
    bool SupportKeyTaglistExtendedCharSet;                                                    \
    bool SupportNegativeTaglistFilter;                                                        \
    bool SupportModifyServerProperties;                                                       \
    bool SupportClientPermissionsManagement;                                                  \
    bool SupportListCounts;                                                                   \
    bool SupportSecureErase;                                                                  \
    bool SupportScratchPad;                                                                   \
    bool SupportScratchPadOpenParent;                                                         \
    bool SupportScratchPadRedundancy;                                                         \
    bool SupportTeaming;                                                                      \
    bool SupportTeamingObjectCopy;                                                            \
    OSCMN_sDataSessionModesType SupportTeamingDataSessionModesForStorageModeVariableBlock;    \
    OSCMN_sDataSessionModesType SupportTeamingDataSessionModesForStorageModeFixedBlock;       \
    OSCMN_sDataSessionModesType SupportTeamingDataSessionModesForStorageModeNoDedupe;         \
    bool SupportTeamingAddTeamMembers;                                                        \
    bool SupportTeamingRemoveTeamMembers;                                                     \
    bool SupportTeamingDegradedOperation;                                                     \
    bool SupportTeamingRedundancy;                                                            \
    bool SupportWIPCopy;                                                                      \
    bool SupportVerifyExtent;                                                                 \
    bool SupportObjectStoreServerManagement;                                                  \
    bool SupportFastRandomReadParentExtents;                                                  \
    bool SupportFastCloneExtent;                                                              \
    std::uint32_t MinimumHighBandwidthDataBufferSize;                                         \
    std::uint32_t MaximumHighBandwidthDataBufferSize;                                         \
    std::uint32_t MinimumLowBandwidthDataBufferSize;                                          \
    std::uint32_t MaximumLowBandwidthDataBufferSize;                                          \
    std::uint32_t MinimumRawReadWriteNominalSectionSize;                                      \
    std::uint32_t MaximumRawReadWriteNominalSectionSize;                                      \
    std::uint32_t MinimumRawReadWriteOverlappingSections;                                     \
    std::uint32_t MaximumRawReadWriteOverlappingSections;

struct OSCMN_sServerCapabilitiesType {
    // The flags take offsets 0 to 85 and two padding bytes bring the eight limits to 88, so the
    // fields after the list start at 120. Two more flags would fit in the padding without moving
    // the limits, while a third would shift them. Any change applies to the client and combined
    // records too.
    OSCLT_CAPABILITY_SHARED_FIELDS
    std::uint64_t MinimumProtocolVersion;
    // The version range is 64-bit here but 32-bit in the client and combined records, although it
    // begins at offset 120 in each. Read it through the right type: overlaying one record on
    // another would give a wrong maximum.
    std::uint64_t MaximumProtocolVersion;
    std::uint64_t MaximumObjectStoresPerListIteration;
    std::uint64_t MaximumObjectsPerListIteration;
    std::uint64_t MaximumObjectsPerObjectStore;
    std::uint64_t MaximumJobsPerListIteration;
    std::uint64_t MaximumMetadataSizePerObject;
    std::uint64_t MaximumMetadataSizePerListIteration;
    std::uint64_t MaximumDatabaseSizePerObjectStore;
    std::uint64_t MaximumJobRetentionPeriod;
    std::uint64_t MaximumClientsPermissionsPerListIteration;
    std::uint64_t MaximumFixedChunkSize;
    std::uint64_t MaximumOpenParentsPerCloneSession;
    std::uint64_t MaximumParentObjectExtentsPerCloneRequest;
    std::uint64_t MaximumRegionsPerGetExtentRegionsIteration;
    std::uint64_t MaximumCommandSessions;
    std::uint64_t MaximumOriginCopySessions;
    std::uint64_t MaximumDataSessions;
};

// Times are split into hours and minutes, so 22:30 is held as 22 and 30. They are local times,
// whereas the job records keep their dates in UTC; convert before testing a job date against a
// window.
struct OSCMN_sBlackoutWindowType {
    bool IsBlackoutWindowEnabled;
    std::uint8_t BlackoutWindowStartTimeHoursLocal;
    std::uint8_t BlackoutWindowStartTimeMinutesLocal;
    std::uint8_t BlackoutWindowFinishTimeHoursLocal;
    std::uint8_t BlackoutWindowFinishTimeMinutesLocal;
};

struct OSCMN_sBlackoutPolicyType {
    bool IsBlackoutNowOverrideInPlace;
    // One entry per weekday, with a second array for another window on the same day. The 14
    // windows of 5 bytes and the override flag make 71 bytes, with no padding as each field is one
    // byte wide.
    OSCMN_sBlackoutWindowType PrimaryWeekdayBlackoutWindowArray[7];
    OSCMN_sBlackoutWindowType SecondaryWeekdayBlackoutWindowArray[7];
};

struct OSCMN_sThrottleWindowType {
    bool IsThrottleWindowEnabled;
    // Needs 8-byte alignment, so seven padding bytes come before it, and four more follow the time
    // fields. That makes a window 24 bytes here against 5 for a blackout window, though the time
    // fields are alike.
    std::uint64_t BandwidthThrottleBytesPerSecond;
    std::uint8_t ThrottleWindowStartTimeHoursLocal;
    std::uint8_t ThrottleWindowStartTimeMinutesLocal;
    std::uint8_t ThrottleWindowFinishTimeHoursLocal;
    std::uint8_t ThrottleWindowFinishTimeMinutesLocal;
};

struct OSCMN_sThrottlePolicyType {
    std::uint64_t GeneralBandwidthThrottleBytesPerSecond;
    OSCMN_sThrottleWindowType PrimaryWeekdayThrottleWindowArray[7];
    OSCMN_sThrottleWindowType SecondaryWeekdayThrottleWindowArray[7];
};

struct OSCMN_sServerPropertiesType {
    OSCMN_sStringType SoftwareVersion;
    OSCMN_sStringType SerialNumber;
    OSCMN_sStringType ManagementAddress;
    // A single version, in contrast to the minimum and maximum held in ServerCapabilities. Use
    // this one to decide what the current session may send, and the range to see what the
    // appliance offers.
    std::uint64_t NegotiatedProtocolVersion;
    std::uint64_t FreeCommandSessions;
    std::uint64_t FreeOriginCopySessions;
    std::uint64_t OriginCopySessionsLimit;
    std::uint64_t FreeDataSessions;
    std::uint64_t DataSessionsLimit;
    bool ObjectLockResourcesUnavailable;
    std::uint64_t NumObjectStores;
    std::uint64_t FreeObjectStores;
    std::uint64_t FreeDedupeStores;
    OSCMN_sDateType SystemTimeUTC;
    // The same clock in local time, as opposed to the UTC field above. This is the one that
    // compares with the blackout and throttle windows, which are kept in local time.
    OSCMN_sDateType SystemTimeLocal;
    std::uint64_t DiskCapacity;
    std::uint64_t DiskSpaceFree;
    std::uint8_t Reserved[3];  // carried as received, not interpreted
    bool CanClientCreateObjectStores;
    bool CanClientSetServerProperties;
    bool CanClientManageClientPermissions;
    OSCMN_sServerCapabilitiesType ServerCapabilities;
    OSCMN_sBlackoutPolicyType CopyJobBlackoutPolicy;
    OSCMN_sThrottlePolicyType CopyJobThrottlePolicy;
    bool IsCurrentlyInCopyJobBlackout;
    std::uint64_t CurrentCopyJobThrottleBytesPerSecond;
    bool IsClientPermissionsCheckingEnabled;
    bool IsServerStorageEncrypted;
};

struct OSCMN_sClientPermissionsType {
    OSCMN_sStringType ClientIdentifier;
    OSCMN_sStringType Description;
    // These three permissions have their counterparts in OSCMN_sServerPropertiesType, in the same
    // order. Add a new permission in both places.
    bool CanCreateObjectStores;
    bool CanSetServerProperties;
    bool CanManageClientPermissions;
};

// ---------------------------------------------------------------------------
// Library (client) records
// ---------------------------------------------------------------------------
struct OSCLT_sClientCapabilitiesType {
    // The shared list comes first, as in the server and combined records, so a capability has the
    // same offset in each of the three. Put client-only fields after it to keep that true.
    OSCLT_CAPABILITY_SHARED_FIELDS
    std::uint32_t MinimumProtocolVersion;
    std::uint32_t MaximumProtocolVersion;
    std::uint32_t MinimumSessionThreads;
    std::uint32_t DefaultSessionThreads;
    std::uint32_t MaximumSessionThreads;
    bool SupportObjectCopyUsingRawReadWrite;
};

struct OSCLT_sCombinedCapabilitiesType {
    // Holds the shared capabilities and one version range, 128 bytes in total. The server's
    // per-iteration limits and the client's thread counts are not part of it and have to be read
    // from their own records.
    OSCLT_CAPABILITY_SHARED_FIELDS
    std::uint32_t MinimumProtocolVersion;
    std::uint32_t MaximumProtocolVersion;
};

struct OSCLT_sClientPropertiesType {
    OSCMN_sStringType ClientSoftwareVersion;
    OSCLT_sClientCapabilitiesType ClientCapabilities;
};

// The link's vederivi_path_t has no length field and a shorter text buffer, so a path is converted
// field by field with StringSize filled in. A block copy would put text into the length.
struct OSCLT_sVaZEPathType {
    std::uint32_t StringSize;
    char String[OSCLT_VAZE_MAX_PATH_SIZE];
    std::uint16_t RoundTripTimeMicroseconds;
};

struct OSCLT_sVaZEPortType {
    std::uint8_t ScsiPeripheralDeviceType;
    std::uint64_t WWNN;
    std::uint64_t WWPN;
    std::uint32_t NumPaths;
    // An array of NumPaths entries outside the record. Copying a port or a whole server record
    // shares it, so it must be released once. The link's port record also has an inline text area,
    // so the two layouts differ.
    OSCLT_sVaZEPathType* pPaths;
};

struct OSCLT_sVaZEServerType {
    // The four flags follow the order of the low four protocol bits of the link's
    // SupportedProtocols. A value of 0x83 has bits 0x01 and 0x02, for TCP over IPv6 and IPv4; its
    // 0x80 copy bit has no field here.
    bool SupportTCPOverIPv6;
    bool SupportTCPOverIPv4;
    bool SupportUDPOverIPv6;
    bool SupportUDPOverIPv4;
    OSCMN_sAddressType Identifier;
    OSCMN_sAddressType Alias;
    // May hold up to 255 by its type but only 16 ports are stored, so limit it to
    // OSCLT_VAZE_MAX_PORTS_PER_TARGET before walking the array.
    std::uint8_t NumDiscoveredPorts;
    OSCLT_sVaZEPortType DiscoveredPorts[OSCLT_VAZE_MAX_PORTS_PER_TARGET];
};

// ---------------------------------------------------------------------------
// Session records
// ---------------------------------------------------------------------------
struct OSCLT_sSessionLogLevelType {
    // Every slot needs a value of its own. Clearing the array selects level 0, extended debug, in
    // all 16 slots.
    OSCLT_eLogLevelType LogLevels[OSCLT_NUM_LOG_LEVEL_SLOTS];
};

struct OSCLT_sSessionLogDescriptorType {
    OSCLT_sSessionLogIdType SessionLogId;
    OSCLT_sSessionLogLevelType LogLevel;
    OSCLT_sPathnameType LogFile;
    // The three fields before it add up to 36 + 64 + 4100 = 4200, a multiple of 8, so no padding
    // comes in between. Changing the log id or path length can introduce some, which the size
    // check at the end would then report.
    std::uint64_t MaxLogfileSize;
};

struct OSCLT_sSessionOptionsType {
    // Has the opposite sense to BodyAndPayloadCompressionEnabled in the job records: false here
    // goes with true there. PayloadChecksumsDisabled, by contrast, has the same sense in both, so
    // copy that one as it is and invert only the compression flag.
    bool BodyPayloadCompressionDisabled;
    // A cleared record holds 0 here and 0 in both protocol versions, which is outside the limits
    // of 1 to 16 and 4 to 11 above. Assign these fields from the constants rather than relying on
    // zero.
    std::uint32_t ThreadCount;
    std::uint32_t SocketConnectRetries;
    std::uint32_t SocketPollTimeoutMilliseconds;
    std::uint32_t SocketSndRcvTimeoutMilliseconds;
    std::uint8_t MinProtocolVersion;
    std::uint8_t MaxProtocolVersion;
    bool MaskOutSignals;
    std::uint32_t TeamMemberUTCSpreadThresholdSeconds;
    // Embeds 17156 bytes, the largest part of this record, which comes to over 21 KB. Allocate
    // options with care on threads that have small stacks.
    OSCMN_sTeamMembersType TeamMembers;
    bool AllowDegradedOperation;
    bool AllowReadHoles;
    bool PayloadChecksumsDisabled;
    std::uint64_t ImplicitFlushFrequency;
    OSCLT_sPathnameType HashCollectionFile;
    bool StubbedOutWrites;
    OSCMN_sStringType ChunkEncryptionKeys[2];
    // Held as plain 64-bit integers, so the record says nothing about the type behind each entry.
    // The position in the array is what tells the hooks apart, so do not reorder them.
    std::uint64_t Hooks[OSCLT_NUM_HOOKS];
};

// Declared ahead of its body so that the handle below can hold a pointer to it. Callers need only
// the handle; the body defined further down is for the library's layers.
struct OSCLT_sSessionOpaqueHandleType;

// Wraps one pointer, so copies of a handle share a single session body. Once the session is closed
// the body is freed and each remaining copy dangles; clear or drop them together.
struct OSCLT_sSessionHandleType {
    OSCLT_sSessionOpaqueHandleType* pSessionHandlePointer;
};

struct OSCLT_sTeamMemberConnectionStatusType {
    std::uint64_t TeamMemberBitMask;
    // Compared with the mask above, it shows which members lack a connection: with members 0x7 and
    // connections 0x5, the members without one are 0x7 & ~0x5 = 0x2.
    std::uint64_t TeamMemberConnectionBitMask;
    bool BitMaskInconsistency;
    bool TeamMemberUTCInconsistency;
    std::int32_t TransportErrors[OSCMN_MAX_TEAM_MEMBERS];
};

// Session handle body (allocated by the library at open, freed at close).
constexpr std::uint32_t OSCLTPRV_CMD_SESSION_TYPE = 1;
// Session types start at 1, so a zero-filled body belongs to neither type and cannot be mistaken
// for a command session.
constexpr std::uint32_t OSCLTPRV_DATA_SESSION_TYPE = 2;
struct OSCLT_sSessionOpaqueHandleType {
    void* pSessionContextPointer;
    std::uint32_t SessionID;
    std::uint32_t SessionType;
    // One descriptor per team member. Zero is a valid descriptor on POSIX systems, so clearing the
    // array does not mark its entries as unused; a negative value is needed for that.
    std::int32_t TransportSocketFDs[OSCMN_MAX_TEAM_MEMBERS];
    std::int32_t TransportErrors[OSCMN_MAX_TEAM_MEMBERS];
};

// ---------------------------------------------------------------------------
// Records of the data calls
// ---------------------------------------------------------------------------
struct OSCLT_sChunkManifestType {
    // Sixteen bits limit a chunk to 65535 bytes of user data. With the byte-array hash behind it
    // the entry has no padding, so manifests in an array are 22 bytes apart: entry 3 starts at
    // byte 66.
    std::uint16_t ChunkUserDataSize;
    OSCLT_sSHA1HashType Hash;
};

struct OSCLT_sChunkDataType {
    std::uint8_t CompressionAlgorithm;  // 0 stored as is, 6 LZO1X-1
    // The stored length, which differs from the user length once the chunk is compressed.
    // Expanding a chunk needs ChunkUserDataSize from the manifest as the size of the output, since
    // this record does not carry it.
    std::uint16_t ChunkDataSize;
    std::uint8_t* pChunkData;
};

struct OSCLT_sChunkType {
    OSCLT_sChunkManifestType ChunkManifest;
    OSCLT_sChunkDataType ChunkData;
};

struct OSCLT_sTeamedObjectRegionType {
    std::uint64_t TeamedObjectOffset;
    std::uint64_t Size;
    std::uint64_t ChangeCount;
    // Data and holes have separate masks, so a member can be in neither. With 0x3 here and 0x4 as
    // the hole mask, two members hold the bytes, a third has a hole, and nothing is said of a
    // fourth.
    std::uint64_t TeamMemberHasDataBitmask;
    std::uint64_t TeamMemberHasHoleBitmask;
};

// The callback below receives two pointers of this same type, first the running totals and then
// the change. Swapping them compiles, so keep to the parameter order.
struct OSCLT_sClientThroughputStatisticsType {
    std::uint64_t BytesWritten;
    std::uint64_t WriteBytesTransmitted;
    std::uint64_t BytesRead;
    std::uint64_t ReadBytesReceived;
    std::uint64_t BytesCloned;
};

using OSCLT_fClientThroughputStatisticsCallbackType = int (*)(void* pCallerContext,
                                                               const OSCLT_sClientThroughputStatisticsType* pTotals,
                                                               const OSCLT_sClientThroughputStatisticsType* pDeltas);

struct OSCMN_sVerifyChecksumType {
    std::uint8_t VerifyChecksum[OSCMN_VERIFY_CHECKSUM_SIZE];
    // The length comes after the buffer here, unlike the string records, where it comes first. It
    // must not exceed 128, and only that many leading bytes are meaningful.
    std::uint32_t VerifyChecksumSize;
};

// Returns the chunk size at which to cut (0 for "no cut here").
using OSCLTCA_fExternalChunkerCallbackType = std::size_t (*)(void* pCallbackContext, const std::uint8_t* pData,
                                                             std::size_t dataSize);
// The context pointer is handed back as the callback's first argument, so it must stay valid as
// long as the chunker is in use. A returned size above 65535 would not fit the manifest's 16-bit
// ChunkUserDataSize.
struct OSCLTCA_sExternalChunkerType {
    void* pCallbackContext;
    OSCLTCA_fExternalChunkerCallbackType fCallbackFunction;
};

// ---------------------------------------------------------------------------
// Internal records shared between the layers (credentials, secure session, teaming)
// ---------------------------------------------------------------------------
struct OSCLT_sCredentialsInternalType {
    OSCMN_sCredentialsType ClientCredentials;  // password replaced by the legacy hash
    // The password inside ClientCredentials has already been replaced by a hash, so the text as
    // entered is kept here for work that needs it. Read the password from the field that suits the
    // purpose; the two are not equal.
    std::uint32_t PasswordClearTextStringSize;
    char PasswordClearTextString[OSCMN_MAX_STRING_SIZE];
};

struct OSCMNI_sCredentialsSecureModeType {
    OSCMN_sCredentialsType ClientCredentials;
    OSCMN_sStringType PasswordSecureModeHashed;
};

struct OSCMNI_sSecureSessionAncilliariesType {
    // Tells how much of the 64-byte Key is in use, and must not exceed 64. The type does not check
    // this, so do so before copying a key in or out.
    std::uint32_t KeyLength;
    std::uint8_t Key[64];
    std::uint32_t HashingIterations;
};

struct OSCMNI_sKeyHashPolicyType {
    std::uint32_t SparseIndexSparseness;
    std::uint32_t NumberOfKeyHashBytes;
};

struct OSCMNI_sBidSpaceStatisticsType {
    std::uint64_t ServerDiskCapacity;
    std::uint64_t ServerDiskSpaceFree;
    std::uint64_t ServerUserDataStored;
    std::uint64_t ServerSizeOnDisk;
    std::uint64_t ObjectStoreUserDataStored;
    std::uint64_t ObjectStoreSizeOnDisk;
};

// Describes one extent with a single HasData flag for the members in its mask, whereas
// OSCLT_sTeamedObjectRegionType has separate data and hole masks. Turning these into the teamed
// form means placing the mask in one or the other according to HasData.
struct OSCMNI_sTeamMemberObjectRegionType {
    std::uint64_t TeamMemberBitmask;
    std::uint64_t TeamedObjectOffset;
    std::uint64_t Size;
    std::uint64_t ChangeCount;
    bool HasData;
};

// ---------------------------------------------------------------------------
// Layout checks: sizes and key offsets of the records that cross layers.
// ---------------------------------------------------------------------------
static_assert(sizeof(bool) == 1);
// Each enumeration fixes its underlying type as std::uint32_t, which is what makes these sizes
// dependable. An enumeration added without that type could get another size and move the fields
// behind it.
static_assert(sizeof(OSCMN_eJobReasonType) == 4 && sizeof(OSCLT_eLogLevelType) == 4);
static_assert(sizeof(OSCMN_sStringType) == 260 && offsetof(OSCMN_sStringType, String) == 4);
static_assert(sizeof(OSCMN_sTagListType) == 516);
static_assert(sizeof(OSCLT_sSessionLogIdType) == 36);
static_assert(sizeof(OSCLT_sPathnameType) == 4100);
static_assert(sizeof(OSCMN_sTeamingUUIDType) == 16);
static_assert(sizeof(OSCMN_sDateType) == 8 && offsetof(OSCMN_sDateType, Month) == 4 &&
              offsetof(OSCMN_sDateType, Year) == 6);
static_assert(sizeof(OSCMN_sDatePeriodFilterType) == 16);
static_assert(sizeof(OSCMN_sExtentType) == 16);
// Holds only where pointers are 8 bytes wide: the 4-byte size is then padded to offset 8. A 32-bit
// build stops here rather than running with different record layouts.
static_assert(sizeof(OSCMN_sBufferType) == 16 && offsetof(OSCMN_sBufferType, pBufferLocation) == 8);
static_assert(sizeof(OSCMN_sAddressPortType) == 264 && offsetof(OSCMN_sAddressPortType, PortNumber) == 260);
// The password text follows three full pairs of 260 bytes and its own length field: 3 x 260 + 4 =
// 784.
static_assert(sizeof(OSCMN_sCredentialsType) == 1040 && offsetof(OSCMN_sCredentialsType, PasswordString) == 784);
static_assert(sizeof(OSCMN_sKeyFilterType) == 264 && offsetof(OSCMN_sKeyFilterType, KeyFilter) == 4);
static_assert(sizeof(OSCMN_sCredentialsFilterType) == 1044);
static_assert(sizeof(OSCMN_sTagListFilterType) == 520);
static_assert(sizeof(OSCMN_sJobStatusFilterType) == 8);
static_assert(sizeof(OSCMN_sListHandleType) == 40 && offsetof(OSCMN_sListHandleType, WaypointId) == 16 &&
              offsetof(OSCMN_sListHandleType, WaypointUUID) == 24);
static_assert(sizeof(OSCLT_sCompoundListHandleType) == 24 + 64 * 40 &&
              offsetof(OSCLT_sCompoundListHandleType, TeamMemberListHandles) == 24);
static_assert(sizeof(OSCMN_sTeamMemberType) == 268 && offsetof(OSCMN_sTeamMemberType, ServerCommandPort) == 264);
static_assert(sizeof(OSCMN_sTeamMembersType) == 4 + 64 * 268);
static_assert(sizeof(OSCMN_sBidPropertiesType) == 56 && sizeof(OSCMN_sRoutingPropertiesType) == 16);
static_assert(sizeof(OSCMN_sObjectStoreStatusType) == 104 && offsetof(OSCMN_sObjectStoreStatusType, IsOnline) == 88);
static_assert(sizeof(OSCMN_sObjectStoreTeamingType) == 56 &&
              offsetof(OSCMN_sObjectStoreTeamingType, CreationTeamMemberBitMask) == 24);
static_assert(sizeof(OSCMN_sObjectTeamingType) == 80);
static_assert(sizeof(OSCMN_sDataSessionModesType) == 9);
// Seven flags, three mode records of nine, sixteen flags and three more mode records give 7 + 27 +
// 16 + 27 = 77. Nine further flags end at 86, padding leads to 88, and eight 4-byte limits end at
// 120, where the 18 server fields begin.
static_assert(offsetof(OSCMN_sServerCapabilitiesType, SupportTeamingAddTeamMembers) == 77 &&
              offsetof(OSCMN_sServerCapabilitiesType, MinimumHighBandwidthDataBufferSize) == 88 &&
              offsetof(OSCMN_sServerCapabilitiesType, MinimumProtocolVersion) == 120 &&
              sizeof(OSCMN_sServerCapabilitiesType) == 120 + 18 * 8);
static_assert(sizeof(OSCMN_sBlackoutWindowType) == 5 && sizeof(OSCMN_sBlackoutPolicyType) == 71);
static_assert(sizeof(OSCMN_sThrottleWindowType) == 24 && sizeof(OSCMN_sThrottlePolicyType) == 8 + 14 * 24);
static_assert(sizeof(OSCMN_sClientPermissionsType) == 524);
static_assert(sizeof(OSCMN_sTransportStatisticsType) == 88 && sizeof(OSCMN_sCallbackStatisticsType) == 128);
static_assert(sizeof(OSCMN_sExtendedDedupeStatisticsType) == 16 + 640 * 8);
// The 61 is the number of counters declared in the record. This catches a counter added or
// dropped, but not two that trade places, so check the order by hand.
static_assert(sizeof(OSCMN_sDedupeStatisticsType) == 61 * 8 + sizeof(OSCMN_sExtendedDedupeStatisticsType));
static_assert(sizeof(OSCLT_sSessionLogLevelType) == 64);
static_assert(sizeof(OSCLT_sSessionLogDescriptorType) == 36 + 64 + 4100 + 8 &&
              offsetof(OSCLT_sSessionLogDescriptorType, MaxLogfileSize) == 4200);
// The five leading fields end at 20, the two versions and a flag take 20 to 22, and after one
// padding byte the spread threshold occupies 24 to 27.
static_assert(offsetof(OSCLT_sSessionOptionsType, MinProtocolVersion) == 20 &&
              offsetof(OSCLT_sSessionOptionsType, TeamMembers) == 28);
static_assert(sizeof(OSCLT_sChunkManifestType) == 22 && sizeof(OSCLT_sChunkDataType) == 16);
static_assert(sizeof(OSCLT_sTeamedObjectRegionType) == 40);
static_assert(sizeof(OSCMN_sVerifyChecksumType) == 132);
static_assert(sizeof(OSCMNI_sSecureSessionAncilliariesType) == 72);
