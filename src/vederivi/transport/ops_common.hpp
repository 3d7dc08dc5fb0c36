// Field helpers the operation bodies share: sized records out and in, counted strings
// of any field width.
#pragma once

#include "transport_core.hpp"

namespace osclt_transport {

inline constexpr const char* kSrc = Port<CmdTransport>::kPublicSrc;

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

}  // namespace osclt_transport
