// Wire protocol: the 32-byte frame header with its MD5 digests and compression, the
// layout-table record codec, and the translation of appliance statuses.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "vederivi/osclt_record_sizes.h"
#include "vederivi/osclt_runtime.h"

using OSCLTTRN_ProtocolVersionType = std::uint8_t;

// ---------------------------------------------------------------------------
// Frame
// ---------------------------------------------------------------------------
constexpr std::uint32_t OSCLTTRN_FRAME_HEADER_LENGTH = 32;
constexpr std::uint32_t OSCLTTRN_MD5_CHECKSUM_LENGTH = 16;
constexpr std::uint32_t OSCLTTRN_FRAME_MAIN_BODY_OFFSET = 34;
constexpr std::uint32_t OSCMNI_MT_CHECKSUM_REGION_SIZE = 65536;
constexpr std::uint32_t OSCLTPRV_BUFFER_COMPRESS_MINIMUM_SIZE = 5120;
constexpr std::uint32_t OSCLTPRV_BUFFER_COMPRESSION_DEFAULT_NORMAL_REGION_SIZE = 262144;
constexpr std::uint32_t OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE = 10240;
constexpr std::uint8_t OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK = 1;
constexpr std::uint8_t OSCLTTRNPRV_FRAME_HEADER_FLAGS_BODY_AND_PAYLOAD_COMPRESSED_BIT_MASK = 2;
constexpr std::uint8_t RPC_OS_PROTOCOL = 4;
constexpr std::uint8_t RPD_OS_DATAJOB_PROTOCOL = 5;
constexpr std::uint8_t RPD_OS_COPYJOB_PROTOCOL = 6;
constexpr std::uint8_t RPD_GENERIC_PROTOCOL = 255;
constexpr std::uint8_t RPC_GetServerProperties = 35;
constexpr std::uint8_t RPD_GetServerProperties = 38;
constexpr std::uint8_t OS_PROTOCOL_REQUEST = 0;
constexpr std::uint8_t OS_PROTOCOL_RESPONSE = 1;

struct OSCLTTRNPRV_sFrameChecksumThreadArgumentType {
    const OSCLTTBL_sLogContextType* pLogContext;
    std::int32_t ErrorCode;
    std::uint16_t StartFromRegionIndex;
    std::uint16_t NumberOfRegionsToProcess;
    std::uint32_t PayloadLength;
    const std::uint8_t* pPayload;
    std::uint8_t* pPayloadChecksumArray;
};

std::int32_t osCltTrnPrv_FrameHeader(const OSCLTTBL_sLogContextType* pLogContext,
                                     OSCLTTRN_ProtocolVersionType protocolVersion, std::uint32_t requestedThreadCount,
                                     std::uint32_t frameBufferSize, std::uint8_t* pFrameBufferArray,
                                     std::uint32_t* pFrameHeaderBodySize, std::uint8_t* payloadSMBuffer,
                                     std::uint32_t* pPayloadSize, std::uint32_t payloadContainingBufferSize,
                                     std::uint32_t exchangeID, std::uint8_t payloadID, std::uint8_t protocol,
                                     bool payloadChecksumsDisabled, bool bodyAndPayloadCompressionEnabled,
                                     OSCMN_sTransportStatisticsType* pTransportStatistics);
std::int32_t osCltTrnPrv_FrameChecksum(const OSCLTTBL_sLogContextType* pLogContext, std::uint8_t* pFrameBufferArray,
                                       std::uint32_t frameSize, const std::uint8_t* payloadSMBuffer,
                                       std::uint32_t payloadSize);
std::int32_t osCltTrnPrv_ValidateChecksum(const OSCLTTBL_sLogContextType* pLogContext,
                                          const std::uint8_t* pFrameBufferArray, std::uint32_t frameSize,
                                          const std::uint8_t* payloadSMBuffer, std::uint32_t payloadSize);
std::int32_t osCltTrnPrv_MessageBodyPlusPayloadChecksumMT(const OSCLTTBL_sLogContextType* pLogContext,
                                                          std::uint32_t requestedThreadCount,
                                                          const std::uint8_t* pFrameBufferArray,
                                                          std::uint32_t frameSize,
                                                          const std::uint8_t* payloadSMBuffer,
                                                          std::uint32_t payloadSize, EVP_MD_CTX* pCTX);
void* osCltTrnPrv_ComputeChecksum(void* pArgument);
std::int32_t osCltTrnPrv_ValidateChecksumMT(const OSCLTTBL_sLogContextType* pLogContext,
                                            std::uint32_t requestedThreadCount, const std::uint8_t* pFrameBufferArray,
                                            std::uint32_t frameSize, const std::uint8_t* payloadSMBuffer,
                                            std::uint32_t payloadSize);
// The digest of one payload region (MD5 of at most OSCMNI_MT_CHECKSUM_REGION_SIZE bytes)
// into digest[16], for a receiver that digests regions as they arrive; false on failure.
bool osCltTrnPrv_RegionChecksum(const std::uint8_t* pRegion, std::size_t size, std::uint8_t* pDigest);
// osCltTrnPrv_ValidateChecksumMT for a frame whose payload regions were digested
// already: the header and body (frameHeaderBodySize bytes, the payload not included)
// and regionCount region digests, in payload order.
std::int32_t osCltTrnPrv_ValidateChecksumOfRegions(const OSCLTTBL_sLogContextType* pLogContext,
                                                   const std::uint8_t* pFrameBufferArray,
                                                   std::uint32_t frameHeaderBodySize,
                                                   const std::uint8_t* pRegionChecksums, std::uint32_t regionCount);

// ---------------------------------------------------------------------------
// Status translation and the transport's log label
// ---------------------------------------------------------------------------
std::int32_t osCltTrnPrv_TranslateProtocolStatusToLocal(std::uint16_t statusCode);
// The inverse, for the appliance's side: each library code of the table goes back to
// its protocol status, any other code to 9999 (OBJ_PROTOCOL_UNKNOWN_SERVER_STATUS_CODE).
std::uint16_t translate_local_status_to_protocol(std::int32_t localStatus);
std::int32_t osCltTrnPrv_TranslateProtocolStatusToLocalWithLogging(const OSCLTTBL_sLogContextType* pLogContext,
                                                                   std::uint16_t statusCode);
std::int32_t osCltTrnPrv_TranslateDisconnectOpstatus(const OSCLTTBL_sLogContextType* pLogContext,
                                                     std::int32_t opStatus);
void osCltTrnPrv_SetTubeLogSessionInfo(OSCLTTBL_sLogContextType* pLogContext, OSCLTTBL_eLogModuleType clientModule,
                                       const char* baseString, bool socketFdValid, std::int32_t socketFD,
                                       bool serverAddressValid, const OSCMN_sAddressPortType* pServerAddress,
                                       bool teamMemberIndexValid, std::uint8_t teamMemberIndex);

// ---------------------------------------------------------------------------
// Record codec engine
//
// A record's codec is a layout table: its wire fields in order, each bound to a place
// in the in-memory record and to the protocol versions that carry it. One engine
// frames and unframes every table, so each record is readable and writable both ways.
// ---------------------------------------------------------------------------
namespace osclt_codec {

enum class Kind : std::uint8_t {
    Uint,        // integer or enumeration: memory width -> wire width, big-endian
    Bool,        // one byte, the in-memory value as it is
    String,      // u32 size then N bytes (memory: u32 StringSize followed by char[N])
    Bytes,       // N raw bytes
    Reserved,    // N bytes: zeros on writing, ignored (or checked to be zero) on reading
    Uuid,        // u32 holding 16, then 16 bytes
    Nested,      // a nested record written bare by its own layout
    NestedSized, // u32 size of the nested record for the version, then the record
    Custom,      // a field with rules of its own (frame/unframe hooks)
    Default,     // no wire bytes: at the versions of the row the reader stores defaultValue
                 // into a member that those versions do not carry
};

// Translation a Uint field's value goes through between wire and memory.
enum class Map : std::uint8_t {
    None,
    JobStatusCode,  // wire: u16 protocol status; memory: int32 library code (inverse on writing)
};

// How checks run. Raw is for the appliance simulator: value and string checks are
// skipped so that it can send (or accept) values the library would refuse.
enum class Mode : std::uint8_t { Checked, Raw };

enum class Check : std::uint8_t {
    None,
    Boolean,
    Hours,
    Minutes,
    Seconds,
    Month,
    Date,
    WriteBandwidthMode,
    DedupeMode,
    ConfigState,
    NumJobIdsPerFilter,
    JobStatus,
    SecureEraseOverwriteCount,
    ObjectJobTransport,
    ObjectStoreSecurityMode,
    SecureSessionKeyLength,
    SecureSessionHashingIterations,
    Reserved,  // CHECK_RESERVED: a reserved byte must be zero
};

struct Layout;
struct Cursor;

// Hooks of a Custom field. Each returns 0 or a code, logging as the engine does.
struct CustomField {
    std::int32_t (*frame)(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType version, Cursor& cur,
                          const void* pRecord);
    std::int32_t (*unframe)(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType version, Cursor& cur,
                            void* pRecord);
    std::uint32_t (*wireSize)(OSCLTTRN_ProtocolVersionType version);
    // Optional: marks (sets to 1) the bytes of the field's wire region whose content
    // reading may drop, so that writing the record again need not give them back.
    void (*markDropped)(OSCLTTRN_ProtocolVersionType version, std::uint8_t* mask) = nullptr;
};

// The size prefix of a NestedSized field: its check and the names its failure line shows.
// A code of 0 means the prefix is written but not checked on reading.
struct SizeCheck {
    std::int32_t code;
    const char* checkName;  // e.g. "CHECK_OS_DATE_RECORD_SIZE"
    const char* constName;  // e.g. "OSCLTTRN_DATE_RECORD_SIZE"
};

// A record's size constant for each protocol version, index 0 for version 4 up to
// index 7 for version 11 (the OSCLTTRN_..._RECORD_SIZE names). All zero: the size is
// the sum of the layout's fields.
struct VersionSizes {
    std::uint32_t v[8];
};
constexpr VersionSizes same_size(std::uint32_t n) { return {{n, n, n, n, n, n, n, n}}; }

struct Field {
    const char* name;
    Kind kind;
    std::uint32_t offset;       // of the member in the in-memory record
    std::uint32_t memWidth;     // Uint: 1, 2, 4 or 8; String/Bytes/Reserved: N
    std::uint32_t wireWidth;    // Uint: 1, 2, 4 or 8
    Check check = Check::None;
    std::uint8_t minVersion = 0;    // carried from this version on ...
    std::uint8_t maxVersion = 255;  // ... up to this one
    std::uint32_t count = 1;        // repeated elements (arrays)
    std::uint32_t stride = 0;       // in-memory distance between elements
    const Layout* nested = nullptr;
    SizeCheck sizeCheck{};
    bool secret = false;  // password or hash: masked in every line
    const CustomField* custom = nullptr;
    // Attributes of the wire's asymmetries:
    std::uint64_t defaultValue = 0;  // Default rows: the value stored
    bool readCheckOnly = false;      // the check runs on reading only (a Bool's always does)
    bool discard = false;            // read and checked, stored nowhere; written as zeros.
                                     // Nested: memWidth is the in-memory size of the record
    Map map = Map::None;
};

// A layout flattened for one protocol version: built by the engine on first use.
struct Program;

struct Layout {
    const char* framerName;    // osCltTrnPrv_FrameOS...Record
    const char* unframerName;  // osCltTrnPrv_UnframeOS...Record
    std::span<const Field> fields;
    VersionSizes sizes{};  // the record's size constants; a size prefix is written from them
    // The engine's flattened form per version (index as in sizes), built once and kept
    // for the life of the process; layouts are static tables.
    mutable std::atomic<const Program*> programs[8]{};
};

// Working position inside one frame buffer.
struct Cursor {
    std::uint8_t* base;   // first byte of the frame buffer
    std::uint8_t* pos;    // next byte to write or read
    std::uint32_t limit;  // frameBufferSize (framing) or frameSize (unframing)
    bool framing;
    Mode mode = Mode::Checked;

    std::uint32_t used() const { return static_cast<std::uint32_t>(pos - base); }
    bool room(std::uint32_t width) const { return std::uint64_t{used()} + width <= limit; }
};

// Protocol versions outside 4..11 take the layout of the nearest bound.
inline std::uint8_t effective_version(OSCLTTRN_ProtocolVersionType v) {
    return v < OSCLTPRV_PROTOCOL_VERSION_MIN ? OSCLTPRV_PROTOCOL_VERSION_MIN
           : v > OSCLTPRV_PROTOCOL_VERSION_MAX ? OSCLTPRV_PROTOCOL_VERSION_MAX
                                               : v;
}

// Bytes a record's fields take on the wire at this version.
std::uint32_t wire_size(const Layout& layout, OSCLTTRN_ProtocolVersionType version);
// The record's size constant at this version (wire_size where the layout names none).
std::uint32_t record_size(const Layout& layout, OSCLTTRN_ProtocolVersionType version);
// Appends one byte per wire byte of the record at this version: 1 where reading may
// drop what the byte holds (reserved and discarded bytes, unchecked bools, translated
// statuses, custom fields that say so), 0 where writing the record read gives it back.
void dropped_bytes(const Layout& layout, OSCLTTRN_ProtocolVersionType version, std::vector<std::uint8_t>& mask);

// A framer and an unframer with the common signatures, driven by a layout.
std::int32_t frame_record(const Layout& layout, const OSCLTTBL_sLogContextType* pLogContext,
                          OSCLTTRN_ProtocolVersionType protocolVersion, std::uint32_t frameBufferSize,
                          std::uint8_t* pFrameBufferArray, std::uint8_t** pFrameBufferBodyPtr,
                          std::uint32_t recordSize, const void* pRecord, Mode mode = Mode::Checked);
std::int32_t unframe_record(const Layout& layout, const OSCLTTBL_sLogContextType* pLogContext,
                            OSCLTTRN_ProtocolVersionType protocolVersion, std::uint8_t* pFrameBufferArray,
                            std::uint8_t** pFrameBufferBodyPtr, std::uint32_t recordSize, std::uint32_t frameSize,
                            void* pRecord, Mode mode = Mode::Checked);

// Building blocks for Custom fields; each logs and returns as the engine's own fields do.
std::int32_t put_uint(const OSCLTTBL_sLogContextType* ctx, Cursor& cur, std::uint64_t value, std::uint32_t width);
std::int32_t get_uint(const OSCLTTBL_sLogContextType* ctx, Cursor& cur, std::uint32_t width, std::uint64_t* value);
std::int32_t put_bytes(const OSCLTTBL_sLogContextType* ctx, Cursor& cur, const void* data, std::uint32_t n);
std::int32_t get_bytes(const OSCLTTBL_sLogContextType* ctx, Cursor& cur, void* data, std::uint32_t n);
// CHECK_OS_JOB_ID_FILTER_ARRAY: entries from startIndex to the end of a 250-entry id
// array must be 0; the first other one is named in the line.
std::int32_t check_job_id_filter_array(const OSCLTTBL_sLogContextType* ctx, const char* func,
                                       const std::uint64_t* ids, std::uint32_t startIndex);
// Runs a value check; on failure writes the check's own line and returns its code.
std::int32_t run_check(const OSCLTTBL_sLogContextType* ctx, const char* func, Check check, std::uint64_t value);
// The same for Custom fields: passes everything when the cursor is in raw mode.
std::int32_t run_check(const OSCLTTBL_sLogContextType* ctx, const char* func, const Cursor& cur, Check check,
                       std::uint64_t value);

}  // namespace osclt_codec
