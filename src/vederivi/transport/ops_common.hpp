// Field helpers the operation bodies share: sized records out and in, counted strings
// of any field width.
#pragma once

#include "transport_core.hpp"
#include "vederivi/osclt_protocol_records.h"

namespace osclt_transport {

inline constexpr const char* kSrc = Port<CmdTransport>::kPublicSrc;
inline constexpr const char* kDataSrc = Port<DataTransport>::kPublicSrc;
constexpr std::uint32_t OSCLTTRN_OBJECT_KEY_EXTENT_RECORD_SIZE = 280;

// A record preceded by its u32 size.
template <class T>
std::int32_t put_record(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                        std::uint32_t size,
                        std::int32_t (*framer)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType,
                                               std::uint32_t, std::uint8_t*, std::uint8_t**, std::uint32_t, const T*),
                        const T* rec) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, size, 4);
    if (rc == 0) rc = framer(ctx, version, cur.limit, cur.base, &cur.pos, size, rec);
    return rc;
}

// The u32 size of a reply record, which must be the expected one; message takes the
// expected and the received size.
inline std::int32_t expect_size(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                                std::uint32_t expected, std::int32_t code, const char* message) {
    std::uint64_t size = 0;
    const std::int32_t rc = osclt_codec::get_uint(ctx, cur, 4, &size);
    if (rc != 0) return rc;
    if (size != expected) {
        TRN_LOG_ERROR(ctx, kSrc, message, expected, static_cast<unsigned>(size));
        return code;
    }
    return 0;
}

// A counted string of a field of `width` bytes after its validation (-9700).
inline std::int32_t put_counted(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint32_t size,
                                const char* text, std::uint32_t width) {
    if (osCltVal_ValidateString(ctx, text, size, width) != 0) {
        TRN_LOG_ERROR(ctx, kSrc, "String validation failure [%.*s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                      static_cast<int>(width), text);
        return EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
    }
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, size, 4);
    if (rc == 0) rc = osclt_codec::put_bytes(ctx, cur, text, width);
    return rc;
}

// A record preceded by its u32 size, which must be the expected one (code and message as
// for expect_size), read by its unframer.
template <class T>
std::int32_t get_record(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                        std::uint32_t size, std::int32_t code, const char* message,
                        std::int32_t (*unframer)(const OSCLTTBL_sLogContextType*, OSCLTTRN_ProtocolVersionType,
                                                 std::uint8_t*, std::uint8_t**, std::uint32_t, std::uint32_t, T*),
                        T* out) {
    std::int32_t rc = expect_size(ctx, cur, size, code, message);
    if (rc == 0) rc = unframer(ctx, version, cur.base, &cur.pos, size, cur.limit, out);
    return rc;
}

// Record sizes that change with the protocol version.
inline std::uint32_t object_store_size(std::uint8_t version) {
    return version >= 11  ? OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V11
           : version >= 7 ? OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V7
           : version == 6 ? OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V6
           : version == 5 ? OSCLTTRN_OBJECT_STORE_RECORD_SIZE_V5
                          : OSCLTTRN_OBJECT_STORE_RECORD_SIZE;
}
inline std::uint32_t object_size(std::uint8_t v) {
    return v >= 7   ? OSCLTTRN_OBJECT_RECORD_SIZE_V7
           : v == 6 ? OSCLTTRN_OBJECT_RECORD_SIZE_V6
           : v == 5 ? OSCLTTRN_OBJECT_RECORD_SIZE_V5
                    : OSCLTTRN_OBJECT_RECORD_SIZE;
}
inline std::uint32_t data_job_size(std::uint8_t v) {
    switch (v) {
        case 4: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE;
        case 5: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V5;
        case 6: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V6;
        case 7: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V7;
        case 8: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V8;
        case 9:
        case 10: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V9;
        default: return OSCLTTRN_OBJECT_DATA_JOB_RECORD_SIZE_V11;
    }
}
inline std::uint32_t pipeline_statistics_size(std::uint8_t v) {
    return v >= 11  ? OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V11
           : v >= 8 ? OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V8
           : v == 7 ? OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V7
           : v == 6 ? OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V6
           : v == 5 ? OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE_V5
                    : OSCLTTRN_CLIENT_PIPELINE_STATISTICS_RECORD_SIZE;
}
inline std::uint32_t job_statistics_size(std::uint8_t v) {
    return v >= 7   ? OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V7
           : v == 6 ? OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V6
           : v == 5 ? OSCLTTRN_JOB_STATISTICS_RECORD_SIZE_V5
                    : OSCLTTRN_JOB_STATISTICS_RECORD_SIZE;
}

// An object-key-extent record inline: u32 280, the counted key, u32 16 and the extent.
inline std::int32_t put_key_extent(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                                   const OSCMN_sObjectKeyExtentType* ke) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, OSCLTTRN_OBJECT_KEY_EXTENT_RECORD_SIZE, 4);
    if (rc == 0) rc = put_string(ctx, cur, ke->ObjectKey.StringSize, ke->ObjectKey.String);
    if (rc == 0)
        rc = put_record(ctx, cur, version, OSCLTTRN_OBJECT_EXTENT_RECORD_SIZE, osCltTrnPrv_FrameOSObjectExtentRecord,
                        &ke->ObjectExtent);
    return rc;
}

// A reply's byte count, which must not claim payload bytes that never arrived in the
// buffer lent to the reply reader.
inline std::int32_t check_arrived(const OSCLTTBL_sLogContextType* ctx, const DataTransport* t, std::uint64_t count) {
    const std::uint32_t arrived =
        t->ResponsePayloadBuffer.pBufferLocation != nullptr ? t->ResponsePayloadBuffer.BufferSize : 0;
    if (count <= arrived) return 0;
    TRN_LOG_ERROR(ctx, Port<DataTransport>::kPublicSrc, "Byte count %lu over the %u payload bytes received",
                  static_cast<unsigned long>(count), arrived);
    return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
}

// An unsigned reply field into an output of its own width.
template <class T>
std::int32_t get_into(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint32_t width, T* out) {
    std::uint64_t v = 0;
    const std::int32_t rc = osclt_codec::get_uint(ctx, cur, width, &v);
    if (rc == 0) *out = static_cast<T>(v);
    return rc;
}

// One boolean byte of a reply (-9400 above 1) and one reserved byte (-9402 when not 0).
inline std::int32_t get_bool(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, bool* out) {
    std::uint64_t b = 0;
    std::int32_t rc = osclt_codec::get_uint(ctx, cur, 1, &b);
    if (rc == 0 && b > 1) {
        TRN_LOG_ERROR(ctx, Port<DataTransport>::kPublicSrc, "CHECK_BOOLEAN number=%u", static_cast<unsigned>(b));
        rc = EOSCLT_MOD_TRANSPORT_BOOLEAN_FAILURE;
    }
    if (rc == 0) *out = b == 1;
    return rc;
}
inline std::int32_t get_reserved(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur) {
    std::uint64_t b = 0;
    std::int32_t rc = osclt_codec::get_uint(ctx, cur, 1, &b);
    if (rc == 0 && b != 0) {
        TRN_LOG_ERROR(ctx, Port<DataTransport>::kPublicSrc, "CHECK_RESERVED number=%u", static_cast<unsigned>(b));
        rc = EOSCLT_MOD_TRANSPORT_RESERVED_FAILURE;
    }
    return rc;
}

inline std::uint32_t list_handle_size(std::uint8_t version) {
    return version >= 6   ? OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V6
           : version == 5 ? OSCLTTRN_LIST_HANDLE_RECORD_SIZE_V5
                          : OSCLTTRN_LIST_HANDLE_RECORD_SIZE;
}

// The opening of every list reply: the list handle with its size, the partial-data
// flag, a reserved byte and the entry count. The count is stored only when it fits the
// caller's array; a larger one is an unframing failure, so no entry lands past it.
inline std::int32_t read_list_head(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                                   std::uint8_t version, OSCMN_sListHandleType* handle, bool* partial,
                                   std::uint32_t arraySize, std::uint32_t* count) {
    const std::uint32_t handleSize = list_handle_size(version);
    std::int32_t rc = expect_size(ctx, cur, handleSize, EOSCLT_MOD_TRANSPORT_OS_LIST_HANDLE_RECORD_SIZE_FAILURE,
                                  "CHECK_OS_LIST_HANDLE_RECORD_SIZE, "
                                  "OSCLTTRN_LIST_HANDLE_RECORD_RECORD_SIZE=%u, number=%u");
    if (rc == 0)
        rc = osCltTrnPrv_UnframeOSListHandleRecord(ctx, version, cur.base, &cur.pos, handleSize, cur.limit, handle);
    std::uint64_t flag = 0, reserved = 0, n = 0;
    if (rc == 0) rc = osclt_codec::get_uint(ctx, cur, 1, &flag);
    if (rc == 0 && flag > 1) {
        TRN_LOG_ERROR(ctx, kSrc, "CHECK_BOOLEAN number=%u", static_cast<unsigned>(flag));
        rc = EOSCLT_MOD_TRANSPORT_BOOLEAN_FAILURE;
    }
    if (rc != 0) return rc;
    *partial = flag == 1;
    if ((rc = osclt_codec::get_uint(ctx, cur, 1, &reserved)) != 0) return rc;
    if (reserved != 0) {
        TRN_LOG_ERROR(ctx, kSrc, "CHECK_RESERVED number=%u", static_cast<unsigned>(reserved));
        return EOSCLT_MOD_TRANSPORT_RESERVED_FAILURE;
    }
    if ((rc = osclt_codec::get_uint(ctx, cur, 4, &n)) != 0) return rc;
    if (n > arraySize) {
        TRN_LOG_ERROR(ctx, kSrc, "%u entries returned for an array of %u", static_cast<unsigned>(n), arraySize);
        return EOSCLT_MOD_TRANSPORT_INVALID_FRAME;
    }
    *count = static_cast<std::uint32_t>(n);
    return 0;
}

// What a list request ends with: the size of the caller's array and the handle the list
// goes on from.
inline std::int32_t put_list_tail(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t version,
                                  std::uint32_t arraySize, const OSCMN_sListHandleType* handle) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, arraySize, 4);
    if (rc == 0)
        rc = put_record(ctx, cur, version, list_handle_size(version), osCltTrnPrv_FrameOSListHandleRecord, handle);
    return rc;
}

// A list's outputs before its reply: handle, flag and count cleared (the entries by the
// caller, whose array may be one of several kinds).
inline void reset_list_outputs(OSCMN_sListHandleType* handle, bool* partial, std::uint32_t* count) {
    *handle = OSCMN_sListHandleType{};
    *partial = false;
    *count = 0;
}
template <class T>
void reset_list_outputs(T* array, std::uint32_t arraySize, OSCMN_sListHandleType* handle, bool* partial,
                        std::uint32_t* count) {
    std::memset(static_cast<void*>(array), 0, sizeof(T) * arraySize);
    reset_list_outputs(handle, partial, count);
}

// The end of a list reply's log: the partial-data flag and the handle to go on from.
inline void log_list_tail(const OSCLTTBL_sLogContextType* ctx, bool partial, const OSCMN_sListHandleType* handle) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "partial data: %s", partial ? "Yes" : "No");
    LOG_LIST_HANDLE_TYPE_DEBUG(ctx, handle);
}

// The opening of a section transaction's request: its id, a reserved byte and the
// section it names.
inline std::int32_t put_section_head(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur, std::uint8_t txn,
                                     std::uint64_t offset, std::uint32_t size) {
    std::int32_t rc = osclt_codec::put_uint(ctx, cur, txn, 1);
    if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, 0, 1);
    if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, offset, 8);
    if (rc == 0) rc = osclt_codec::put_uint(ctx, cur, size, 4);
    return rc;
}

// The reply to a section's store or skip: the echoed transaction id, a reserved byte, the
// number of sections stored and the last completed transaction id.
inline std::int32_t get_store_outcome(const OSCLTTBL_sLogContextType* ctx, osclt_codec::Cursor& cur,
                                      std::uint8_t* echoed, std::uint8_t* stored, std::uint8_t* lastCompleted) {
    std::int32_t rc = get_into(ctx, cur, 1, echoed);
    if (rc == 0) rc = get_reserved(ctx, cur);
    if (rc == 0) rc = get_into(ctx, cur, 1, stored);
    if (rc == 0) rc = get_into(ctx, cur, 1, lastCompleted);
    return rc;
}

// The seeks that agree a data buffer size: the size is all their reply holds.
class AgreedBufferBody : public OpBody {
  public:
    explicit AgreedBufferBody(std::uint32_t* agreed) : agreed_(agreed) {}
    bool arguments_present() const override { return agreed_ != nullptr; }
    void reset_outputs() override { *agreed_ = 0; }
    std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
        return get_into(ctx, cur, 4, agreed_);
    }
    void log_outputs(const OSCLTTBL_sLogContextType* ctx) const override {
        TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_INFO, kDataSrc, "pAgreedDataBufferSize: %u", *agreed_);
    }

  protected:
    std::uint32_t* agreed_;
};

// A frame buffer of the larger of request and reply plus the extension, logging both;
// 0 when it would not fit in 32 bits with the compression allowance.
inline std::uint32_t larger_plus_extension(const OSCLTTBL_sLogContextType* ctx, std::uint64_t frame,
                                           std::uint64_t unframe) {
    TRN_LOG_AT(ctx, OSCLT_LOG_LEVEL_DEBUG, kSrc, "calcFrameSize %d, calcUnframeSize %d. \n", static_cast<int>(frame),
               static_cast<int>(unframe));
    const std::uint64_t larger = (frame > unframe ? frame : unframe) + OSCLTTRN_FRAMEBUFFER_EXTENSION;
    if (larger + OSCLTPRV_BODY_COMPRESSION_OVERHEAD_ALLOWANCE > UINT32_MAX) return 0;
    return static_cast<std::uint32_t>(larger);
}

}  // namespace osclt_transport
