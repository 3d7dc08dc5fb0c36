// Short forms for writing layout tables: a field from a member name, and the version,
// check and size-prefix attributes added to it.
#pragma once

#include <cstddef>
#include <utility>

#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_protocol_records.h"

namespace osclt_codec {

// Sets only the lower bound and keeps the upper bound f already had, so since(6, only(0, 10, f))
// covers 6 to 10, while only(0, 10, since(6, f)) covers 0 to 10. Like the other wrappers here it
// takes f by value and returns the changed copy, so calls nest inside a constant table.
constexpr Field since(std::uint8_t version, Field f) {
    f.minVersion = version;
    return f;
}

constexpr Field only(std::uint8_t first, std::uint8_t last, Field f) {
    f.minVersion = first;
    f.maxVersion = last;
    return f;
}

// A field has one check slot, so this replaces an earlier check; wrapped round VDV_BOOL it drops
// Check::Boolean.
constexpr Field checked(Check check, Field f) {
    f.check = check;
    return f;
}

constexpr Field repeated(std::uint32_t count, std::uint32_t stride, Field f) {
    f.count = count;
    f.stride = stride;
    return f;
}

// Keeps the address of nested, which must therefore outlive the field. Both widths stay 0 because
// the nested layout describes the bytes.
constexpr Field sized(const char* name, std::uint32_t offset, const Layout& nested, SizeCheck check) {
    Field f{name, Kind::NestedSized, offset, 0, 0};
    f.nested = &nested;
    f.sizeCheck = check;
    return f;
}

// The offset is 0 because the hooks are handed the record itself and find their member on their
// own.
constexpr Field custom(const char* name, const CustomField& hooks) {
    Field f{name, Kind::Custom, 0, 0, 0};
    f.custom = &hooks;
    return f;
}

}  // namespace osclt_codec

// declval sits in an unevaluated sizeof, so no T is built.
#define VDV_MEMBER_SIZE(T, m) static_cast<std::uint32_t>(sizeof(std::declval<T&>().m))
// An integer or enumeration member travelling in `wire` bytes.
#define VDV_UINT(T, m, wire) \
    (::osclt_codec::Field{#m, ::osclt_codec::Kind::Uint, offsetof(T, m), VDV_MEMBER_SIZE(T, m), wire})
#define VDV_U64(T, m) VDV_UINT(T, m, 8)
#define VDV_U32(T, m) VDV_UINT(T, m, 4)
#define VDV_BOOL(T, m) \
    (::osclt_codec::Field{#m, ::osclt_codec::Kind::Bool, offsetof(T, m), 1, 1, ::osclt_codec::Check::Boolean})
#define VDV_STRING(T, m, n) (::osclt_codec::Field{#m, ::osclt_codec::Kind::String, offsetof(T, m), n, 0})
#define VDV_UUID(T, m) (::osclt_codec::Field{#m, ::osclt_codec::Kind::Uuid, offsetof(T, m), 0, 0})
// Both names are stringized before macro expansion, so a constant that is itself a macro keeps its
// name in the text, not its value.
#define VDV_SIZE_CHECK(code, check, constant) (::osclt_codec::SizeCheck{code, #check, #constant})

// A framer or unframer with the common signature, driven by a layout.
#define VDV_DEFINE_FRAMER(name, type, layout)                                                                  \
    OSCLTTRN_DECLARE_FRAMER(name, type) {                                                                      \
        return ::osclt_codec::frame_record(layout, pLogContext, protocolVersion, frameBufferSize,              \
                                           pFrameBufferArray, pFrameBufferBodyPtr, recordSize, pRecord);       \
    }
#define VDV_DEFINE_UNFRAMER(name, type, layout)                                                                \
    OSCLTTRN_DECLARE_UNFRAMER(name, type) {                                                                    \
        return ::osclt_codec::unframe_record(layout, pLogContext, protocolVersion, pFrameBufferArray,          \
                                             pFrameBufferBodyPtr, recordSize, frameSize, pRecord);             \
    }
// Both directions of osCltTrnPrv_{Frame,Unframe}OS<stem>Record.
#define VDV_DEFINE_CODEC(stem, type, layout)                                    \
    VDV_DEFINE_FRAMER(osCltTrnPrv_FrameOS##stem##Record, type, layout)          \
    VDV_DEFINE_UNFRAMER(osCltTrnPrv_UnframeOS##stem##Record, type, layout)
