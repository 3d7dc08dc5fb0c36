// Short forms for writing layout tables: one row per wire field, built at compile time.
#pragma once

#include <cstddef>

#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_sim.h"

namespace osclt_codec::rows {

constexpr Field uint_row(const char* name, std::uint32_t offset, std::uint32_t memWidth, std::uint32_t wireWidth,
                         Check check = Check::None) {
    return Field{name, Kind::Uint, offset, memWidth, wireWidth, check};
}
constexpr Field bool_row(const char* name, std::uint32_t offset, Check check = Check::Boolean) {
    return Field{name, Kind::Bool, offset, 1, 1, check};
}
constexpr Field string_row(const char* name, std::uint32_t offset, std::uint32_t n) {
    return Field{name, Kind::String, offset, n, 0};
}
constexpr Field bytes_row(const char* name, std::uint32_t offset, std::uint32_t n) {
    return Field{name, Kind::Bytes, offset, n, 0};
}
constexpr Field uuid_row(const char* name, std::uint32_t offset) { return Field{name, Kind::Uuid, offset, 0, 0}; }
constexpr Field reserved_row(std::uint32_t n) { return Field{"reserved", Kind::Reserved, 0, n, 0}; }
constexpr Field nested_row(const char* name, std::uint32_t offset, const Layout& layout) {
    Field f{name, Kind::Nested, offset, 0, 0};
    f.nested = &layout;
    return f;
}
constexpr Field sized_row(const char* name, std::uint32_t offset, const Layout& layout, SizeCheck check) {
    Field f{name, Kind::NestedSized, offset, 0, 0};
    f.nested = &layout;
    f.sizeCheck = check;
    return f;
}
// A member the row's versions do not carry, which the reader sets to value.
constexpr Field default_row(const char* name, std::uint32_t offset, std::uint32_t memWidth, std::uint64_t value) {
    Field f{name, Kind::Default, offset, memWidth, 0};
    f.defaultValue = value;
    return f;
}

// Modifiers.
constexpr Field versions(Field f, std::uint8_t from, std::uint8_t to = 255) {
    f.minVersion = from;
    f.maxVersion = to;
    return f;
}
constexpr Field secret(Field f) {
    f.secret = true;
    return f;
}
constexpr Field repeated(Field f, std::uint32_t count, std::uint32_t stride) {
    f.count = count;
    f.stride = stride;
    return f;
}
// Read and checked into scratch, stored nowhere, written as zeros; memWidth is the
// in-memory size of a nested record.
constexpr Field discarded(Field f, std::uint32_t memWidth) {
    f.discard = true;
    f.memWidth = memWidth;
    return f;
}

// The size check of a prefix: "CHECK_OS_<name>_SIZE" against "OSCLTTRN_<name>_SIZE".
#define OSCLT_SIZE_CHECK(name, code) \
    (::osclt_codec::SizeCheck{code, "CHECK_OS_" #name "_SIZE", "OSCLTTRN_" #name "_SIZE"})

}  // namespace osclt_codec::rows

// Row of member m of record type R: its name and offset, and its width in memory.
#define OSCLT_U(R, m, wire, ...) \
    ::osclt_codec::rows::uint_row(#m, offsetof(R, m), sizeof(R::m), wire __VA_OPT__(, ) __VA_ARGS__)
#define OSCLT_BOOL(R, m, ...) ::osclt_codec::rows::bool_row(#m, offsetof(R, m) __VA_OPT__(, ) __VA_ARGS__)
#define OSCLT_STR(R, m) ::osclt_codec::rows::string_row(#m, offsetof(R, m), sizeof(R::m.String))
#define OSCLT_UUID(R, m) ::osclt_codec::rows::uuid_row(#m, offsetof(R, m))
#define OSCLT_NESTED(R, m, layout) ::osclt_codec::rows::nested_row(#m, offsetof(R, m), layout)
#define OSCLT_SIZED(R, m, layout, check) ::osclt_codec::rows::sized_row(#m, offsetof(R, m), layout, check)

// The thin framer and unframer with the common signatures on a layout table.
#define OSCLT_DEFINE_FRAMER(name, type, layout)                                                                 \
    OSCLTTRN_DECLARE_FRAMER(name, type) {                                                                       \
        return ::osclt_codec::frame_record(layout, pLogContext, protocolVersion, frameBufferSize, pFrameBufferArray, \
                                           pFrameBufferBodyPtr, recordSize, pRecord);                             \
    }
#define OSCLT_DEFINE_UNFRAMER(name, type, layout)                                                                \
    OSCLTTRN_DECLARE_UNFRAMER(name, type) {                                                                      \
        return ::osclt_codec::unframe_record(layout, pLogContext, protocolVersion, pFrameBufferArray,             \
                                             pFrameBufferBodyPtr, recordSize, frameSize, pRecord);                 \
    }
