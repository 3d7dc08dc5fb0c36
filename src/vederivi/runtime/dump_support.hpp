// What every record dumper shares: the per-line level test, the entry and null lines,
// bounded and escaped text fields, the fixed word pairs and the password mask.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_runtime.h"

namespace vederivi_dump {

inline constexpr const char* kMask = "******";

// One dump in progress: the caller's position (passed on to nested dumpers) and the
// dumper's own name, which the log prefix of each line shows.
class Dump {
public:
    Dump(const OSCLTTBL_sLogContextType* ctx, const char* srcFile, const char* srcFunc, std::uint32_t srcLine,
         OSCLT_eLogLevelType level, const char* self, std::uint32_t selfLine)
        : ctx(ctx), file(srcFile), func(srcFunc), line_no(srcLine), level(level), self_(self), self_line_(selfLine) {}

    // Every line is tested on its own; an invalid context writes nothing at all.
    bool on(OSCLT_eLogLevelType lvl) const { return osCltTbl_CheckWillLog(ctx, lvl); }
    bool on() const { return on(level); }

    void line(const char* fmt, ...) const __attribute__((format(printf, 2, 3))) {
        if (!on()) return;
        va_list ap;
        va_start(ap, fmt);
        osCltTbl_LogVA(ctx, level, kSource, self_, self_line_, fmt, ap);
        va_end(ap);
    }
    void debug_line(const char* fmt, ...) const __attribute__((format(printf, 2, 3))) {
        if (!on(OSCLT_LOG_LEVEL_DEBUG)) return;
        va_list ap;
        va_start(ap, fmt);
        osCltTbl_LogVA(ctx, OSCLT_LOG_LEVEL_DEBUG, kSource, self_, self_line_, fmt, ap);
        va_end(ap);
    }
    void entry() const { line("%s invoked from %s Ln %d", self_, func != nullptr ? func : "", static_cast<int>(line_no)); }
    // The null-record line (the whole text) at DEBUG; true when the record is missing.
    bool missing(const void* record, const char* nullLine) const {
        if (record != nullptr) return false;
        debug_line("%s", nullLine);
        return true;
    }

    const OSCLTTBL_sLogContextType* ctx;
    const char* file;
    const char* func;
    std::uint32_t line_no;
    OSCLT_eLogLevelType level;

private:
    static constexpr const char* kSource = "ClientDebug";
    const char* self_;
    std::uint32_t self_line_;
};

// Escaped text of a character field read no further than its width (nor past its NUL).
struct TextBuf {
    char b[OSCLTTBL_MAX_LINE_LEN];
};
inline const char* text(const char* p, std::size_t width, TextBuf&& t = TextBuf{}) {
    return osCltTbl_EscapeText(p, width, t.b, sizeof t.b);
}
inline const char* text(const OSCMN_sStringType& s, TextBuf&& t = TextBuf{}) {
    return osCltTbl_EscapeText(s.String, sizeof s.String, t.b, sizeof t.b);
}
inline const char* text(const OSCMN_sTagListType& s, TextBuf&& t = TextBuf{}) {
    return osCltTbl_EscapeText(s.String, sizeof s.String, t.b, sizeof t.b);
}
inline const char* text(const OSCLT_sPathnameType& s, TextBuf&& t = TextBuf{}) {
    return osCltTbl_EscapeText(s.String, sizeof s.String, t.b, sizeof t.b);
}

// A teaming UUID as 32 upper-case hexadecimal digits.
struct UuidBuf {
    char b[2 * OSCMN_UUID_SIZE + 1];
};
inline const char* uuid(const OSCMN_sTeamingUUIDType& u, UuidBuf&& t = UuidBuf{}) {
    GENERATE_UUID_STRING(t.b, u.UUID);
    return t.b;
}

inline const char* yes_no(bool b) { return b ? "Yes" : "No"; }
inline const char* yes_no_lower(bool b) { return b ? "yes" : "no"; }
inline const char* yes_no_upper(bool b) { return b ? "YES" : "NO"; }
inline const char* true_false(bool b) { return b ? "true" : "false"; }

// A run of 64-bit counters printed "<label>.<name> = %lu." in a table's order.
template <class T>
struct U64Field {
    const char* name;
    std::uint64_t T::*member;
};
template <class T, std::size_t N>
void counters(const Dump& d, const char* label, const T& rec, const U64Field<T> (&fields)[N]) {
    for (const auto& f : fields) d.line("%s.%s = %lu.", label, f.name, rec.*f.member);
}
template <class T>
struct U32Field {
    const char* name;
    std::uint32_t T::*member;
};
template <class T, std::size_t N>
void counters(const Dump& d, const char* label, const T& rec, const U32Field<T> (&fields)[N]) {
    for (const auto& f : fields) d.line("%s.%s = %u.", label, f.name, rec.*f.member);
}

// A date field: its label line, then the date's own dump.
void dated(const Dump& d, const char* label, const OSCMN_sDateType& t);

// A list: each element through its dumper, only when the log takes the level; a missing
// array gives the null line whatever the count.
template <class T, class Count>
void each(const Dump& d, const T* array, Count count, const char* nullLine,
          void (*dumper)(OSCLT_DUMPER_SOURCE_PARAMS, const T*)) {
    if (d.missing(array, nullLine) || !d.on()) return;
    for (Count i = 0; i < count; ++i) dumper(d.ctx, d.file, d.func, d.line_no, d.level, &array[i]);
}

}  // namespace vederivi_dump

// Opens a dumper: the dump state, then the entry line.
#define VDUMP_BEGIN()                                                                                   \
    const vederivi_dump::Dump d(pLogContext, pSourceFileName, pSourceFuncName, lineNumber, logLevel,    \
                                __func__, __LINE__);                                                    \
    d.entry()
// Calls a nested dumper with this dump's context, caller position and level.
#define VDUMP_NEST(dumper, ...) dumper(d.ctx, d.file, d.func, d.line_no, d.level, __VA_ARGS__)
#define VDUMP_FIELD(T, name) vederivi_dump::U64Field<T>{#name, &T::name}
#define VDUMP_FIELD32(T, name) vederivi_dump::U32Field<T>{#name, &T::name}
