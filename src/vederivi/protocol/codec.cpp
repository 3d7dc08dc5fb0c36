// The record codec engine: frames and unframes any record described by a layout table,
// with the room checks, value checks, string checks, size prefixes and the closing
// comparison with the caller's record size that every wire record shares.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "vederivi/osclt_protocol.h"

namespace osclt_codec {
namespace {

// Every error line of this codec goes out under this source name, because log_error is the one
// place here that calls osCltTbl_LogVA.
constexpr const char* kSrc = "objectstoreclient/lib/src/mod_transport/ClientCommonTransportModulePrivate";
// Stands in for a secret string in the failure line. Its text is fixed, so neither the content nor
// the length of the secret shows in the log.
constexpr const char* kMask = "******";

// The format attribute needs this separate declaration, because GCC does not accept it after the
// parameter list of a definition. With it the compiler matches the arguments to the format string:
// fmt is parameter 4 and the variable arguments start at parameter 5.
void log_error(const OSCLTTBL_sLogContextType* ctx, const char* func, std::uint32_t line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void log_error(const OSCLTTBL_sLogContextType* ctx, const char* func, std::uint32_t line, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    osCltTbl_LogVA(ctx, OSCLT_LOG_LEVEL_ERROR, kSrc, func, line, fmt, ap);
    va_end(ap);
}

void log_goto(const OSCLTTBL_sLogContextType* ctx, const char* func, std::uint32_t line, std::int32_t status) {
    log_error(ctx, func, line, "GOTO ReturnStatus = %d (%s).", status, osClt_ErrorNumToString(status));
}

// Both bounds are inclusive and are compared with the effective version, not the raw argument.
// With minVersion 2 and maxVersion 3, effective versions 2 and 3 carry the field while 1 and 4 do
// not. Sizing, flattening, framing and unframing all ask this function, which keeps their views of
// a record in step.
bool applies(const Field& f, OSCLTTRN_ProtocolVersionType version) {
    const std::uint8_t v = effective_version(version);
    return v >= f.minVersion && v <= f.maxVersion;
}

// Reads an integer in host byte order, as it sits in the caller's record. The memcpy lets p have
// any alignment. The result is zero-extended, so a negative 32-bit value arrives as a large
// positive number until it is cast back. Wire integers go through get_uint or load_be instead.
std::uint64_t load_uint(const std::uint8_t* p, std::uint32_t width) {
    switch (width) {
        case 1: return *p;
        case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
        case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
        default: { std::uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

// The counterpart of load_uint: host byte order, any alignment. Only the low bytes that fit the
// width are kept, so 0x1234 stored at width 1 leaves 0x34. Checks therefore have to run on the
// full value before it comes here.
void store_uint(std::uint8_t* p, std::uint32_t width, std::uint64_t value) {
    switch (width) {
        case 1: *p = static_cast<std::uint8_t>(value); break;
        case 2: { auto v = static_cast<std::uint16_t>(value); std::memcpy(p, &v, 2); break; }
        case 4: { auto v = static_cast<std::uint32_t>(value); std::memcpy(p, &v, 4); break; }
        default: std::memcpy(p, &value, 8); break;
    }
}

// Whether a value passes its check: the one place that says which values each check
// lets through (run_check writes the failure lines).
bool check_passes(Check check, std::uint64_t value) {
    // Zero has to keep passing each of these checks: frame_element writes zeros for a discarded
    // field without a check, and range_limit starts its search from 0 as a passing value.
    switch (check) {
        case Check::None: return true;
        case Check::Boolean: return value <= 1;
        case Check::Hours: return value < 24;
        case Check::Minutes:
        case Check::Seconds: return value < 60;
        // Month and Date have an upper bound only: month 0 and day 0 pass, while 13 and 32 are
        // refused.
        case Check::Month: return value <= 12;
        case Check::Date: return value <= 31;
        case Check::WriteBandwidthMode: return value <= 3;
        case Check::DedupeMode: return value <= 2;
        case Check::ConfigState: return value <= 5;
        case Check::NumJobIdsPerFilter: return value <= OSCMN_MAX_JOB_IDS_PER_FILTER;
        case Check::JobStatus: return value <= 6;
        case Check::SecureEraseOverwriteCount:
            return value == 0 || value == 1 || value == 3 || value == 5 || value == 7;
        case Check::ObjectJobTransport: return value <= OSCMN_JOB_TRANSPORT_INTERNAL;
        case Check::ObjectStoreSecurityMode: return value <= OSCMN_SECURITYMODE_SECURE;
        case Check::SecureSessionKeyLength: return value == 0 || value == 32 || value == 48 || value == 64;
        // Refuses a band in the middle rather than everything above a bound: 0 passes, 1 to 9999
        // fail, and 10000 and up pass.
        case Check::SecureSessionHashingIterations: return !(value >= 1 && value <= 9999);
        case Check::Reserved: return value == 0;
    }
    // Reached only for a value outside the enumerators, which then counts as unchecked.
    return true;
}

// The string check of both directions; the failure line shows at most N bytes, escaped,
// and never a secret.
std::int32_t check_string(const OSCLTTBL_sLogContextType* ctx, const char* func, const Field& f,
                          const std::uint8_t* sizeAndText, Mode mode) {
    // Raw mode skips string checks altogether, so the size and text pass through as they are.
    if (mode == Mode::Raw) return 0;
    std::uint32_t size;
    std::memcpy(&size, sizeAndText, 4);
    // A string in memory is a 4-byte size in host order followed directly by memWidth bytes of
    // text. Both directions hand over a pointer to the size, not to the text.
    const char* text = reinterpret_cast<const char*>(sizeAndText + 4);
    if (osCltVal_ValidateStringSecret(ctx, text, size, f.memWidth, f.secret) == 0) return 0;
    if (f.secret) {
        log_error(ctx, func, __LINE__, "String validation failure [%s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                  kMask);
    } else {
        // Allows four output characters for each text byte plus the terminator, so a field of 8
        // bytes gets a buffer of 33. The text may lack a terminator when its check has failed,
        // which is why its room is passed along as a bound.
        std::string shown(std::size_t{f.memWidth} * 4 + 1, '\0');
        osCltTbl_EscapeText(text, f.memWidth, shown.data(), shown.size());
        log_error(ctx, func, __LINE__, "String validation failure [%s], EOSCLT_MOD_TRANSPORT_OBJECT_STORE_STRING_FAILURE",
                  shown.c_str());
    }
    return EOSCLT_MOD_TRANSPORT_OS_OBJECT_STORE_STRING_FAILURE;
}

// Bytes that one element takes on the wire. A discarded field counts in full, since its bytes
// still travel, and a Default field counts as 0 because it exists only in memory. Framing,
// unframing and flatten must move the cursor by exactly these amounts, or the closing comparison
// of the record fails.
std::uint32_t element_wire_size(const Field& f, OSCLTTRN_ProtocolVersionType version) {
    switch (f.kind) {
        case Kind::Uint: return f.wireWidth;
        case Kind::Bool: return 1;
        case Kind::String: return 4 + f.memWidth;
        case Kind::Bytes:
        case Kind::Reserved: return f.memWidth;
        case Kind::Uuid: return 4 + OSCMN_UUID_SIZE;
        case Kind::Nested: return wire_size(*f.nested, version);
        case Kind::NestedSized: return 4 + wire_size(*f.nested, version);
        case Kind::Custom: return f.custom->wireSize(version);
        case Kind::Default: return 0;
    }
    return 0;
}

// Scratch room for a discarded element; the largest discarded record is far smaller.
struct alignas(16) Scratch {
    std::uint8_t bytes[512];
};

// Memory width and wire width of a Uint/Bool element, with its translation.
std::uint32_t mem_width(const Field& f) { return f.kind == Kind::Bool ? 1 : f.memWidth; }
// A Bool takes one byte on either side, whatever widths its table row gives.
std::uint32_t wire_width(const Field& f) { return f.kind == Kind::Bool ? 1 : f.wireWidth; }

std::uint64_t to_wire(const Field& f, std::uint64_t memValue) {
    // The inner cast cuts the zero-extended value back to 32 bits and the outer one restores its
    // sign: a status of -1 is loaded as 0xFFFFFFFF and becomes -1 again before it is translated.
    if (f.map == Map::JobStatusCode)
        return translate_local_status_to_protocol(static_cast<std::int32_t>(static_cast<std::uint32_t>(memValue)));
    return memValue;
}

std::uint64_t to_memory(const Field& f, std::uint64_t wireValue) {
    if (f.map == Map::JobStatusCode)
        return static_cast<std::uint32_t>(osCltTrnPrv_TranslateProtocolStatusToLocal(static_cast<std::uint16_t>(wireValue)));
    // A bool in memory only ever holds 0 or 1, whatever byte an unchecked field carried.
    if (f.kind == Kind::Bool) return wireValue != 0 ? 1 : 0;
    return wireValue;
}

// Writes one element at the cursor and returns 0 or the error code; each_element adds the GOTO
// line. member points at this element inside the record, while pRecord is the whole record and
// serves only Custom fields, whose codecs find their own members.
std::int32_t frame_element(const Field& f, const OSCLTTBL_sLogContextType* ctx, const char* func,
                           OSCLTTRN_ProtocolVersionType version, Cursor& cur, const std::uint8_t* member,
                           const void* pRecord) {
    std::int32_t rc = 0;
    if (f.discard) {
        // Carries nothing of the record: zeros, which pass every check of the reader.
        const std::uint32_t n = element_wire_size(f, version);
        // Room is tested before anything is written, so an overrun leaves the cursor and the
        // buffer at this field untouched.
        if (!cur.room(n)) return EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
        std::memset(cur.pos, 0, n);
        cur.pos += n;
        return 0;
    }
    switch (f.kind) {
        case Kind::Uint:
        case Kind::Bool: {
            // The check sees the value as it stands in memory, before to_wire translates it.
            // Unframing mirrors this by checking the wire value before to_memory, so for a mapped
            // field the two directions check different representations.
            const std::uint64_t value = load_uint(member, mem_width(f));
            // A bool goes out as it is stored; its check belongs to the reader.
            if (f.kind == Kind::Uint && !f.readCheckOnly && (rc = run_check(ctx, func, cur, f.check, value)) != 0)
                return rc;
            return put_uint(ctx, cur, to_wire(f, value), wire_width(f));
        }
        case Kind::String:
            // The check comes before any output, so a refused string puts neither its size nor its
            // text in the buffer.
            if ((rc = check_string(ctx, func, f, member, cur.mode)) != 0) return rc;
            if ((rc = put_uint(ctx, cur, load_uint(member, 4), 4)) != 0) return rc;
            return put_bytes(ctx, cur, member + 4, f.memWidth);
        case Kind::Bytes:
            return put_bytes(ctx, cur, member, f.memWidth);
        case Kind::Reserved:
            // Reserved bytes go out as zeros no matter what the record holds at this offset.
            if (!cur.room(f.memWidth)) return EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
            std::memset(cur.pos, 0, f.memWidth);
            cur.pos += f.memWidth;
            return 0;
        case Kind::Uuid:
            // The record holds only the UUID bytes; the size in front of them exists on the wire
            // alone and is the same constant for each UUID.
            if ((rc = put_uint(ctx, cur, OSCMN_UUID_SIZE, 4)) != 0) return rc;
            return put_bytes(ctx, cur, member, OSCMN_UUID_SIZE);
        case Kind::Nested:
        case Kind::NestedSized: {
            // The nested call gets the same base and limit, so the inner record is bounded by the
            // outer buffer, and it moves this cursor through &cur.pos. It tries its own fast path
            // first, so a record that fell back to single fields can still have its nested records
            // framed whole.
            const std::uint32_t size = record_size(*f.nested, version);
            if (f.kind == Kind::NestedSized && (rc = put_uint(ctx, cur, size, 4)) != 0) return rc;
            return frame_record(*f.nested, ctx, version, cur.limit, cur.base, &cur.pos, size, member, cur.mode);
        }
        case Kind::Custom:
            return f.custom->frame(ctx, version, cur, pRecord);
        case Kind::Default:
            return 0;
    }
    // Each case above returns, so this is reached only when the kind is not one of the
    // enumerators.
    return OSCLT_ERR_INTERNAL_ERROR;
}

// Reads one element at the cursor into member. Values may already be in the record when a later
// check fails, so a caller must not take a record as filled unless the whole call returns 0.
std::int32_t unframe_element(const Field& f, const OSCLTTBL_sLogContextType* ctx, const char* func,
                             OSCLTTRN_ProtocolVersionType version, Cursor& cur, std::uint8_t* member, void* pRecord) {
    std::int32_t rc = 0;
    Scratch scratch;
    if (f.discard) {
        std::memset(scratch.bytes, 0, sizeof scratch.bytes);
        if (f.memWidth > sizeof scratch.bytes || f.kind == Kind::Custom) return OSCLT_ERR_INTERNAL_ERROR;
        // Only the destination changes for a discarded field: its bytes are still read and
        // checked, so the cursor ends up past them and a bad value still fails. A Custom field
        // cannot be redirected this way, because its codec writes through pRecord rather than
        // member.
        member = scratch.bytes;
    }
    switch (f.kind) {
        case Kind::Uint:
        case Kind::Bool: {
            std::uint64_t value = 0;
            if ((rc = get_uint(ctx, cur, wire_width(f), &value)) != 0) return rc;
            // The check has to precede the store: to_memory turns a nonzero bool into 1 and
            // store_uint cuts to the memory width, and after either step an out-of-range wire
            // value could look valid.
            if ((rc = run_check(ctx, func, cur, f.check, value)) != 0) return rc;
            store_uint(member, mem_width(f), to_memory(f, value));
            return 0;
        }
        case Kind::String: {
            std::uint64_t size = 0;
            if ((rc = get_uint(ctx, cur, 4, &size)) != 0) return rc;
            // The text takes its full room on the wire whatever the size says, so the room test
            // and the cursor step use memWidth. The size is judged afterwards by check_string,
            // once both parts are in the record.
            if (!cur.room(f.memWidth)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
            store_uint(member, 4, size);
            std::memcpy(member + 4, cur.pos, f.memWidth);
            cur.pos += f.memWidth;
            return check_string(ctx, func, f, member, cur.mode);
        }
        case Kind::Bytes:
            return get_bytes(ctx, cur, member, f.memWidth);
        case Kind::Reserved: {
            if (!cur.room(f.memWidth)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
            if (f.check == Check::Reserved) {
                // Uses the run_check overload without a cursor, which does not look at the mode,
                // so nonzero reserved bytes are refused in Raw mode as well. A Reserved field with
                // any other check is skipped unread.
                for (std::uint32_t i = 0; i < f.memWidth; ++i)
                    if ((rc = run_check(ctx, func, Check::Reserved, cur.pos[i])) != 0) return rc;
            }
            cur.pos += f.memWidth;
            return 0;
        }
        case Kind::Uuid: {
            std::uint64_t size = 0;
            if ((rc = get_uint(ctx, cur, 4, &size)) != 0) return rc;
            // Tested in both modes: only OSCMN_UUID_SIZE bytes are read below, so another size
            // would leave the cursor out of step with the sender.
            if (size != OSCMN_UUID_SIZE) {
                log_error(ctx, func, __LINE__, "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=%u, number=%u",
                          OSCMN_UUID_SIZE, static_cast<unsigned>(size));
                return EOSCLT_MOD_TRANSPORT_OS_UUID_RECORD_SIZE_FAILURE;
            }
            return get_bytes(ctx, cur, member, OSCMN_UUID_SIZE);
        }
        case Kind::Nested:
            return unframe_record(*f.nested, ctx, version, cur.base, &cur.pos, record_size(*f.nested, version),
                                  cur.limit, member, cur.mode);
        case Kind::NestedSized: {
            std::uint64_t size = 0;
            if ((rc = get_uint(ctx, cur, 4, &size)) != 0) return rc;
            const std::uint32_t expected = record_size(*f.nested, version);
            // A sizeCheck code of 0 means the table names no error for this prefix. The size read
            // then goes down as the record size, and the nested closing comparison catches a
            // mismatch. With 40 expected and 48 read, a field with a code fails here; one without
            // unframes its 40 bytes and fails there on 48 against 40.
            if (f.sizeCheck.code != 0 && size != expected) {
                log_error(ctx, func, __LINE__, "%s, %s=%u, number=%u", f.sizeCheck.checkName, f.sizeCheck.constName,
                          expected, static_cast<unsigned>(size));
                return f.sizeCheck.code;
            }
            return unframe_record(*f.nested, ctx, version, cur.base, &cur.pos, static_cast<std::uint32_t>(size),
                                  cur.limit, member, cur.mode);
        }
        case Kind::Custom:
            return f.custom->unframe(ctx, version, cur, pRecord);
        case Kind::Default:
            // Reads nothing from the wire. The field gives its member a set value at versions that
            // do not carry it, and framing writes nothing for it.
            store_uint(member, f.memWidth, f.defaultValue);
            return 0;
    }
    return OSCLT_ERR_INTERNAL_ERROR;
}

// The whole-record path. A layout at one version flattens into a list of steps with
// absolute offsets and no version tests; when the record fits and the size matches, the
// steps run without per-field room checks and without a line of logging. Any value or
// string the checks would refuse stops them, and the field-by-field engine then runs
// from the start: it writes the same bytes up to the same field and logs what it logs,
// so errors keep one source.
enum class Step : std::uint8_t {
    // These steps come straight from flatten. Octets and Words below are made only by join_runs,
    // which merges neighbouring Uint steps.
    Uint, Zero, Bytes, String, Uuid, SizePrefix, Default,
    Octets,  // n one-byte integers and bools, side by side in memory and on the wire
    Words,   // n unchecked integers of one width in memory and on the wire, side by side
};

// One instruction of a flattened record. Which members count depends on step, and the rest keep
// the zeros of their initialiser. For Octets and Words, n counts elements rather than bytes. For
// Octets, value is the index of the run's first element in the OctetTables.
struct Op {
    Step step;
    Check check;
    std::uint8_t memWidth;
    std::uint8_t wireWidth;
    bool isBool;
    bool checkOnFrame;  // a Uint's check runs when framing too
    bool store;         // false: read and checked, kept nowhere (discarded)
    Map map;
    std::uint32_t offset;  // in the record
    std::uint32_t n;       // Zero/Bytes/String: byte count
    std::uint64_t value;   // SizePrefix: the prefix; Default: the value stored; Octets: first element
    // Uint: the largest value the check lets through when reading and when writing; a
    // check that is not a range (listed values) goes through check_passes instead.
    std::uint64_t readLimit;
    std::uint64_t frameLimit;
    bool listed;
};

// Checks that pass a set of listed values rather than everything up to a bound.
bool is_listed_check(Check c) {
    // A new check whose passing values have a gap must be named here. Otherwise range_limit treats
    // it as a plain range: SecureSessionHashingIterations passes the largest 64-bit value, so its
    // limit would come out as no limit and 1 to 9999 would slip through the fast path.
    return c == Check::SecureEraseOverwriteCount || c == Check::SecureSessionKeyLength ||
           c == Check::SecureSessionHashingIterations;
}

// The largest value a range check lets through, found from check_passes itself.
std::uint64_t range_limit(Check c) {
    constexpr std::uint64_t kMax = ~std::uint64_t{0};
    // An unbounded check gives the largest value, which no later comparison can exceed. It also
    // has to be ruled out here because the search below needs hi to be a refused value.
    if (check_passes(c, kMax)) return kMax;
    std::uint64_t lo = 0, hi = kMax;  // passes at lo (every range check passes 0), not at hi
    // Halves the gap while lo passes and hi fails, so it ends with the two side by side. For
    // Check::Hours that is lo 23 and hi 24, and 23 is returned. The result is right only for a
    // check that passes everything up to one bound.
    while (hi - lo > 1) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        (check_passes(c, mid) ? lo : hi) = mid;
    }
    return lo;
}

// Appends the steps of one layout to ops and adds their bytes to wire, calling itself for nested
// records. False means the layout cannot run as steps; ops and wire are then incomplete and must
// be thrown away, as program_for does with ops.
bool flatten(const Layout& layout, OSCLTTRN_ProtocolVersionType version, std::uint32_t base, std::vector<Op>& ops,
             std::uint32_t& wire) {
    for (const Field& f : layout.fields) {
        if (!applies(f, version)) continue;
        for (std::uint32_t i = 0; i < f.count; ++i) {
            // Offsets become absolute here, since a nested layout gets this sum as its base. A
            // nested record at offset 8 with stride 16 and a field at its own offset 4 gives 12
            // for the first element and 8 + 16 + 4 = 28 for the second.
            const std::uint32_t at = base + f.offset + i * f.stride;
            Op op{};
            op.offset = at;
            op.check = f.check;
            op.store = !f.discard;
            switch (f.kind) {
                case Kind::Uint:
                case Kind::Bool:
                    op.step = Step::Uint;
                    op.memWidth = static_cast<std::uint8_t>(mem_width(f));
                    op.wireWidth = static_cast<std::uint8_t>(wire_width(f));
                    op.isBool = f.kind == Kind::Bool;
                    // A Bool is not checked when framing, the same rule as in frame_element. The
                    // two must stay alike, or the fast path would accept a record that the engine
                    // refuses.
                    op.checkOnFrame = f.kind == Kind::Uint && !f.readCheckOnly;
                    op.map = f.map;
                    if (f.discard) op.checkOnFrame = false;  // written as zeros
                    op.listed = is_listed_check(f.check);
                    // A listed check gets the largest value as its limit, so the range comparison
                    // never refuses it and check_passes decides alone.
                    op.readLimit = op.listed ? ~std::uint64_t{0} : range_limit(f.check);
                    op.frameLimit = op.checkOnFrame ? op.readLimit : ~std::uint64_t{0};
                    // load_be and store_be know only these widths and treat any other as 8, while
                    // put_uint and get_uint loop over any number of bytes. Other widths are
                    // therefore left to the engine.
                    if (op.wireWidth != 1 && op.wireWidth != 2 && op.wireWidth != 4 && op.wireWidth != 8) return false;
                    if (op.memWidth != 1 && op.memWidth != 2 && op.memWidth != 4 && op.memWidth != 8) return false;
                    wire += op.wireWidth;
                    break;
                case Kind::Reserved:
                    op.step = Step::Zero;
                    op.n = f.memWidth;
                    wire += f.memWidth;
                    break;
                case Kind::String:
                case Kind::Bytes:
                case Kind::Uuid:
                    // Steps for strings, byte blocks and UUIDs have no discarding form, so a
                    // layout that discards one of them stays with the engine.
                    if (f.discard) return false;
                    op.step = f.kind == Kind::String ? Step::String : f.kind == Kind::Bytes ? Step::Bytes : Step::Uuid;
                    op.n = f.kind == Kind::Uuid ? OSCMN_UUID_SIZE : f.memWidth;
                    wire += element_wire_size(f, version);
                    break;
                case Kind::Nested:
                case Kind::NestedSized: {
                    if (f.discard) return false;
                    // A size constant that differs from the fields' sum always fails the
                    // nested record's closing comparison: the engine reports it.
                    const std::uint32_t size = record_size(*f.nested, version);
                    if (size != wire_size(*f.nested, version)) return false;
                    if (f.kind == Kind::NestedSized) {
                        Op prefix{};
                        prefix.step = Step::SizePrefix;
                        prefix.value = size;
                        ops.push_back(prefix);
                        wire += 4;
                    }
                    if (!flatten(*f.nested, version, at, ops, wire)) return false;
                    // The recursive call has already added the nested steps and their bytes, so
                    // the record itself gets no step of its own.
                    continue;
                }
                case Kind::Default:
                    if (f.memWidth != 1 && f.memWidth != 2 && f.memWidth != 4 && f.memWidth != 8) return false;
                    op.step = Step::Default;
                    op.memWidth = static_cast<std::uint8_t>(f.memWidth);
                    op.value = f.defaultValue;
                    break;
                case Kind::Custom:
                    // One Custom field makes the whole layout unusable as steps, and each layout
                    // that nests it too, as the false travels up. Other nested records inside
                    // still use their own programs when the engine reaches them through
                    // frame_record or unframe_record.
                    return false;
            }
            ops.push_back(op);
        }
    }
    return true;
}

// Side tables of the Octets runs: per element, the largest value reading and writing
// let through, and whether it is a bool (read as 0 or 1).
struct OctetTables {
    std::vector<std::uint8_t> readLimit, frameLimit, isBool;
};

// Runs of one-byte fields (bools, hours, minutes, ...), and of plain integers kept at
// their wire width, become one step each: most of a large record is such runs.
bool joins_run(const Op& op, Step& as) {
    // A run is moved in bulk, which leaves no place for a single element to be discarded,
    // translated or compared with a list of values. Such fields stay separate steps and also end
    // the run before them.
    if (op.step != Step::Uint || !op.store || op.map != Map::None || op.listed) return false;
    if (op.memWidth == 1 && op.wireWidth == 1) {
        as = Step::Octets;
        return true;
    }
    if (!op.isBool && op.check == Check::None && op.memWidth == op.wireWidth) {
        as = Step::Words;
        return true;
    }
    return false;
}

std::vector<Op> join_runs(const std::vector<Op>& ops, OctetTables& octets) {
    std::vector<Op> out;
    auto add_octet = [&](const Op& op) {
        // Limits are cut to one byte. An Hours field keeps 23, while an unchecked byte gets 255,
        // which no byte exceeds. A Bool with the Boolean check gets 1 for reading and 255 for
        // framing, because its check belongs to reading alone.
        octets.readLimit.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(op.readLimit, 0xFF)));
        octets.frameLimit.push_back(static_cast<std::uint8_t>(std::min<std::uint64_t>(op.frameLimit, 0xFF)));
        octets.isBool.push_back(op.isBool ? 1 : 0);
    };
    for (const Op& op : ops) {
        Step as{};
        if (!joins_run(op, as)) {
            out.push_back(op);
            continue;
        }
        if (!out.empty()) {
            Op& last = out.back();
            // Only the last step can grow, so joined elements are neighbours on the wire too, and
            // any step in between ends the run. Three 4-byte integers at offsets 16, 20 and 24
            // join, as 16 + 1 * 4 = 20 and 16 + 2 * 4 = 24. A fourth at 32 starts a new run,
            // because 16 + 3 * 4 = 28.
            if (last.step == as && (as == Step::Octets || last.memWidth == op.memWidth) &&
                last.offset + last.n * last.memWidth == op.offset) {
                last.n += 1;
                if (as == Step::Octets) add_octet(op);
                continue;
            }
        }
        Op run = op;
        run.step = as;
        run.n = 1;
        if (as == Step::Octets) {
            // The run starts at the current end of the side tables. Only the newest step can grow,
            // so the entries of a run stay contiguous from this index on.
            run.value = octets.readLimit.size();
            add_octet(op);
        }
        out.push_back(run);
    }
    return out;
}

// Big-endian unsigned of 1, 2, 4 or 8 bytes.
inline std::uint64_t load_be(const std::uint8_t* p, std::uint32_t width) {
    switch (width) {
        case 1: return *p;
        // The swap is unconditional, so this gives big-endian reading on a little-endian host.
        // get_uint gets the same result by shifting, whatever the host order.
        case 2: { std::uint16_t v; std::memcpy(&v, p, 2); return __builtin_bswap16(v); }
        case 4: { std::uint32_t v; std::memcpy(&v, p, 4); return __builtin_bswap32(v); }
        default: { std::uint64_t v; std::memcpy(&v, p, 8); return __builtin_bswap64(v); }
    }
}

inline void store_be(std::uint8_t* p, std::uint32_t width, std::uint64_t value) {
    switch (width) {
        case 1: *p = static_cast<std::uint8_t>(value); break;
        case 2: { auto v = __builtin_bswap16(static_cast<std::uint16_t>(value)); std::memcpy(p, &v, 2); break; }
        case 4: { auto v = __builtin_bswap32(static_cast<std::uint32_t>(value)); std::memcpy(p, &v, 4); break; }
        default: { auto v = __builtin_bswap64(value); std::memcpy(p, &v, 8); break; }
    }
}

// What osCltVal_ValidateStringSecret accepts, without its lines: a size below the room,
// no NUL inside the text, and nothing but NULs after it.
bool string_passes(const std::uint8_t* sizeAndText, std::uint32_t room) {
    std::uint32_t size;
    std::memcpy(&size, sizeAndText, 4);
    // The size must be below the room, which leaves at least one byte for a terminator. With room
    // 8, size 3 and "abc" followed by five NULs passes; size 8 fails even when the text fills the
    // field. This test may be stricter than the validator, which costs only a second pass, but
    // never looser, since a string accepted here is not looked at again.
    if (room == 0 || size >= room) return false;
    const std::uint8_t* text = sizeAndText + 4;
    if (std::memchr(text, 0, size) != nullptr) return false;
    std::uint8_t tail = 0;
    for (std::uint32_t i = size; i < room; ++i) tail |= text[i];
    return tail == 0;
}

bool all_zero(const std::uint8_t* p, std::uint32_t n) {
    std::uint8_t any = 0;
    for (std::uint32_t i = 0; i < n; ++i) any |= p[i];
    return any == 0;
}

// Frames the whole record at out; false where a check refuses a value.
bool fast_frame(const std::vector<Op>& ops, const OctetTables& octets, std::uint8_t* out, const std::uint8_t* rec,
                bool checked) {
    // No step tests for room, because frame_record has already tested the whole size. Each step
    // must move out by exactly the bytes that flatten counted for it in wire. Bytes written before
    // a refusal do no harm to the result: the engine starts again from the same position and
    // writes over them.
    for (const Op& op : ops) {
        switch (op.step) {
            case Step::Uint: {
                if (!op.store) {
                    std::memset(out, 0, op.wireWidth);
                    out += op.wireWidth;
                    break;
                }
                std::uint64_t value = load_uint(rec + op.offset, op.memWidth);
                // Comes before the translation, so the limits apply to the value in memory, as
                // they do in frame_element.
                if (checked && (value > op.frameLimit || (op.listed && op.checkOnFrame && !check_passes(op.check, value))))
                    return false;
                if (op.map == Map::JobStatusCode)
                    value = translate_local_status_to_protocol(static_cast<std::int32_t>(static_cast<std::uint32_t>(value)));
                store_be(out, op.wireWidth, value);
                out += op.wireWidth;
                break;
            }
            case Step::Zero:
                std::memset(out, 0, op.n);
                out += op.n;
                break;
            case Step::Bytes:
                std::memcpy(out, rec + op.offset, op.n);
                out += op.n;
                break;
            case Step::String:
                if (checked && !string_passes(rec + op.offset, op.n)) return false;
                // The size is read in host order and written big-endian, and the text is copied at
                // its full room rather than at the string's length.
                store_be(out, 4, load_uint(rec + op.offset, 4));
                std::memcpy(out + 4, rec + op.offset + 4, op.n);
                out += 4 + op.n;
                break;
            case Step::Uuid:
                store_be(out, 4, OSCMN_UUID_SIZE);
                std::memcpy(out + 4, rec + op.offset, OSCMN_UUID_SIZE);
                out += 4 + OSCMN_UUID_SIZE;
                break;
            case Step::SizePrefix:
                store_be(out, 4, op.value);
                out += 4;
                break;
            case Step::Default:
                break;
            case Step::Octets: {  // a bool goes out as it is stored
                const std::uint8_t* from = rec + op.offset;
                const std::uint8_t* limit = octets.frameLimit.data() + op.value;
                std::uint8_t above = 0;
                // Gathers the outcome of the whole run instead of stopping at the first bad byte.
                // With limit 23, a byte of 24 sets above and the run is refused. Which element
                // failed is not recorded, as the engine finds it again and logs it.
                for (std::uint32_t i = 0; i < op.n; ++i) above |= static_cast<std::uint8_t>(from[i] > limit[i]);
                if (checked && above != 0) return false;
                std::memcpy(out, from, op.n);
                out += op.n;
                break;
            }
            case Step::Words:
                // Each element is converted on its own because the byte order changes, whereas
                // one-byte elements can be copied as a block.
                for (std::uint32_t i = 0; i < op.n; ++i)
                    store_be(out + i * op.memWidth, op.memWidth, load_uint(rec + op.offset + i * op.memWidth, op.memWidth));
                out += op.n * op.memWidth;
                break;
        }
    }
    return true;
}

// Reads the whole record from in; false where a check refuses what the wire holds.
bool fast_unframe(const std::vector<Op>& ops, const OctetTables& octets, const std::uint8_t* in, std::uint8_t* rec,
                  bool checked) {
    // Fills the record as it goes, so a refusal leaves it partly written. unframe_record then runs
    // the engine from the same input position, which overwrites those values up to the failing
    // field.
    for (const Op& op : ops) {
        switch (op.step) {
            case Step::Uint: {
                const std::uint64_t value = load_be(in, op.wireWidth);
                in += op.wireWidth;
                // Judges the full wire value before it is translated, turned into a bool or cut to
                // the memory width. A discarded field is checked as well and only then dropped.
                if (checked && (value > op.readLimit || (op.listed && !check_passes(op.check, value)))) return false;
                if (!op.store) break;
                std::uint64_t mem = value;
                if (op.map == Map::JobStatusCode)
                    mem = static_cast<std::uint32_t>(
                        osCltTrnPrv_TranslateProtocolStatusToLocal(static_cast<std::uint16_t>(value)));
                else if (op.isBool)
                    mem = value != 0 ? 1 : 0;
                store_uint(rec + op.offset, op.memWidth, mem);
                break;
            }
            case Step::Zero:
                // Reserved bytes are checked in raw mode too, as the engine does.
                if (op.check == Check::Reserved && !all_zero(in, op.n)) return false;
                in += op.n;
                break;
            case Step::Bytes:
                std::memcpy(rec + op.offset, in, op.n);
                in += op.n;
                break;
            case Step::String: {
                const auto size = static_cast<std::uint32_t>(load_be(in, 4));
                std::memcpy(rec + op.offset, &size, 4);
                std::memcpy(rec + op.offset + 4, in + 4, op.n);
                in += 4 + op.n;
                // Works on the copy in the record, since string_passes expects the size in host
                // order and the wire holds it big-endian.
                if (checked && !string_passes(rec + op.offset, op.n)) return false;
                break;
            }
            case Step::Uuid:
                // Not tied to checked, because the engine refuses a wrong UUID size in Raw mode
                // too. Returning false lets it write the line and choose the code.
                if (load_be(in, 4) != OSCMN_UUID_SIZE) return false;
                std::memcpy(rec + op.offset, in + 4, OSCMN_UUID_SIZE);
                in += 4 + OSCMN_UUID_SIZE;
                break;
            case Step::SizePrefix:
                // A different prefix goes to the engine, which either reports the field's own size
                // error or lets the nested closing comparison fail.
                if (load_be(in, 4) != op.value) return false;
                in += 4;
                break;
            case Step::Default:
                if (op.store) store_uint(rec + op.offset, op.memWidth, op.value);
                break;
            case Step::Octets: {
                const std::uint8_t* limit = octets.readLimit.data() + op.value;
                const std::uint8_t* isBool = octets.isBool.data() + op.value;
                std::uint8_t* to = rec + op.offset;
                std::uint8_t above = 0;
                // Stores the whole run before the verdict. A bool byte of 2 is stored as 1 in
                // either mode, yet with the Boolean check in Checked mode its limit of 1 still
                // refuses the run.
                for (std::uint32_t i = 0; i < op.n; ++i) {
                    above |= static_cast<std::uint8_t>(in[i] > limit[i]);
                    // A bool in memory only ever holds 0 or 1.
                    to[i] = isBool[i] != 0 ? static_cast<std::uint8_t>(in[i] != 0) : in[i];
                }
                if (checked && above != 0) return false;
                in += op.n;
                break;
            }
            case Step::Words:
                for (std::uint32_t i = 0; i < op.n; ++i)
                    store_uint(rec + op.offset + i * op.memWidth, op.memWidth, load_be(in + i * op.memWidth, op.memWidth));
                in += op.n * op.memWidth;
                break;
        }
    }
    return true;
}

}  // namespace

// Declared outside the unnamed namespace because Layout keeps pointers to it in its programs
// slots. When usable is false, wire and ops do not describe the record and must not be read; the
// program is kept all the same, so the layout is not flattened again on each call.
struct Program {
    bool usable;          // false: the layout needs the field-by-field engine at this version
    std::uint32_t wire;   // bytes of the whole record
    std::vector<Op> ops;
    OctetTables octets;
};

namespace {

const Program& program_for(const Layout& layout, OSCLTTRN_ProtocolVersionType version) {
    // One slot for each effective version, counted from OSCLTPRV_PROTOCOL_VERSION_MIN. The
    // effective version must lie within the range the array covers.
    std::atomic<const Program*>& slot = layout.programs[effective_version(version) - OSCLTPRV_PROTOCOL_VERSION_MIN];
    // The acquire load pairs with the release in the exchange below, so a thread that sees the
    // pointer also sees the finished steps behind it.
    if (const Program* p = slot.load(std::memory_order_acquire)) return *p;
    auto* built = new Program{};
    built->wire = 0;
    built->usable = flatten(layout, version, 0, built->ops, built->wire);
    built->ops = built->usable ? join_runs(built->ops, built->octets) : std::vector<Op>{};
    const Program* expected = nullptr;
    // Several threads may build the same program at once, and the first to swap out the null wins.
    // A failed exchange puts the winner's pointer in expected, which is what the loser returns. A
    // published program is not replaced afterwards, so references to it stay valid.
    if (!slot.compare_exchange_strong(expected, built, std::memory_order_acq_rel, std::memory_order_acquire)) {
        delete built;  // another thread's copy won
        return *expected;
    }
    return *built;
}

// The pointers every record call needs; a missing one gets the GOTO line.
std::int32_t check_record_pointers(const OSCLTTBL_sLogContextType* ctx, const char* func, const std::uint8_t* array,
                                   std::uint8_t* const* bodyPtr, const void* record) {
    // bodyPtr is tested before it is dereferenced, so the order of these conditions matters.
    if (array != nullptr && bodyPtr != nullptr && *bodyPtr != nullptr && record != nullptr) return 0;
    log_goto(ctx, func, __LINE__, OSCLT_ERR_INTERNAL_ERROR);
    return OSCLT_ERR_INTERNAL_ERROR;
}

// Runs element(field, offset in the record) over every element the version carries, in
// layout order; the first failure gets the GOTO line and ends the walk.
template <typename Element>
std::int32_t each_element(const Layout& layout, const OSCLTTBL_sLogContextType* ctx, const char* func,
                          OSCLTTRN_ProtocolVersionType version, Element element) {
    // Only the memory offset is worked out here; the wire position lives in the cursor that the
    // callback captures, so elements must be visited in table order. A failure inside a nested
    // record gets a GOTO line at each level it passes through on its way out.
    for (const Field& f : layout.fields) {
        if (!applies(f, version)) continue;
        for (std::uint32_t i = 0; i < f.count; ++i) {
            const std::int32_t rc = element(f, f.offset + i * f.stride);
            if (rc != 0) {
                log_goto(ctx, func, __LINE__, rc);
                return rc;
            }
        }
    }
    return 0;
}

}  // namespace

// Sums the fields carried at this version. Elements are packed on the wire, so count matters here
// while stride, which spaces them in memory, does not.
std::uint32_t wire_size(const Layout& layout, OSCLTTRN_ProtocolVersionType version) {
    std::uint32_t total = 0;
    for (const Field& f : layout.fields)
        if (applies(f, version)) total += element_wire_size(f, version) * f.count;
    return total;
}

std::uint32_t record_size(const Layout& layout, OSCLTTRN_ProtocolVersionType version) {
    // A nonzero constant in the table overrides the computed sum, and 0 means that none is given.
    // If the two differ, flatten refuses a layout that nests this one, and framing the nested
    // record ends in a size error.
    const std::uint32_t constant = layout.sizes.v[effective_version(version) - OSCLTPRV_PROTOCOL_VERSION_MIN];
    return constant != 0 ? constant : wire_size(layout, version);
}

void dropped_bytes(const Layout& layout, OSCLTTRN_ProtocolVersionType version, std::vector<std::uint8_t>& mask) {
    // Appends one mask entry for each wire byte, in wire order: 1 where the record may not keep
    // the byte as it was read, 0 otherwise. A discarded 2-byte integer adds 1, 1 and a plain one
    // adds 0, 0. Entries already in mask are left alone, which is what lets nested layouts append
    // to the same vector.
    for (const Field& f : layout.fields) {
        if (!applies(f, version)) continue;
        for (std::uint32_t i = 0; i < f.count; ++i) {
            const std::uint32_t n = element_wire_size(f, version);
            // A translated status may not map back to the same code, and a bool without the
            // Boolean check loses its byte when any nonzero value becomes 1. With that check only
            // 0 and 1 are accepted, so the byte survives.
            const bool dropped = f.discard || f.kind == Kind::Reserved || f.map != Map::None ||
                                 (f.kind == Kind::Bool && f.check != Check::Boolean);
            if (!dropped && f.kind == Kind::Nested) {
                dropped_bytes(*f.nested, version, mask);
            } else if (!dropped && f.kind == Kind::NestedSized) {
                mask.insert(mask.end(), 4, 0);
                dropped_bytes(*f.nested, version, mask);
            } else if (!dropped && f.kind == Kind::Custom) {
                // Remembers an index rather than a pointer, because the insert may move the
                // vector's storage. The pointer handed to markDropped is taken after the insert
                // and holds only until the mask next grows.
                const std::size_t at = mask.size();
                mask.insert(mask.end(), n, 0);
                if (f.custom->markDropped != nullptr) f.custom->markDropped(version, mask.data() + at);
            } else {
                mask.insert(mask.end(), n, dropped ? 1 : 0);
            }
        }
    }
}

// Writes big-endian by shifting, so the host byte order does not matter: 0x0102 at width 2 gives
// shifts of 8 and 0 and the bytes 01, 02. Higher bits that do not fit the width are lost. On an
// overrun nothing is written and the cursor stays put.
std::int32_t put_uint(const OSCLTTBL_sLogContextType*, Cursor& cur, std::uint64_t value, std::uint32_t width) {
    if (!cur.room(width)) return EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
    for (std::uint32_t i = 0; i < width; ++i)
        cur.pos[i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    cur.pos += width;
    return 0;
}

std::int32_t get_uint(const OSCLTTBL_sLogContextType*, Cursor& cur, std::uint32_t width, std::uint64_t* value) {
    if (!cur.room(width)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
    // Builds the value from the most significant byte down: the bytes 01, 02 give 1 and then 1 *
    // 256 + 2 = 258. On an overrun *value is left as the caller set it.
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < width; ++i) v = (v << 8) | cur.pos[i];
    cur.pos += width;
    *value = v;
    return 0;
}

std::int32_t put_bytes(const OSCLTTBL_sLogContextType*, Cursor& cur, const void* data, std::uint32_t n) {
    if (!cur.room(n)) return EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
    std::memcpy(cur.pos, data, n);
    cur.pos += n;
    return 0;
}

std::int32_t get_bytes(const OSCLTTBL_sLogContextType*, Cursor& cur, void* data, std::uint32_t n) {
    if (!cur.room(n)) return EOSCLT_MOD_TRANSPORT_UNFRAMING_FRAME_OVERRUN_ERROR;
    std::memcpy(data, cur.pos, n);
    cur.pos += n;
    return 0;
}

std::int32_t run_check(const OSCLTTBL_sLogContextType* ctx, const char* func, Check check, std::uint64_t value) {
    if (check_passes(check, value)) return 0;
    // The log shows the low 32 bits only, so a refused 0x100000001 appears as number=1.
    const auto u = static_cast<unsigned>(value);
    // All checks that fail through this lambda log the same line number, so the check name is what
    // tells them apart.
    auto fail = [&](const char* name, std::int32_t code) {
        log_error(ctx, func, __LINE__, "%s number=%u", name, u);
        return code;
    };
    switch (check) {
        case Check::None: return 0;
        case Check::Boolean: return fail("CHECK_BOOLEAN", EOSCLT_MOD_TRANSPORT_BOOLEAN_FAILURE);
        case Check::Hours: return fail("CHECK_HOURS", EOSCLT_MOD_TRANSPORT_HOURS_FAILURE);
        case Check::Minutes: return fail("CHECK_MINUTES", EOSCLT_MOD_TRANSPORT_MINUTES_FAILURE);
        case Check::Seconds: return fail("CHECK_SECONDS", EOSCLT_MOD_TRANSPORT_SECONDS_FAILURE);
        case Check::Month: return fail("CHECK_OS_MONTH", EOSCLT_MOD_TRANSPORT_MONTH_FAILURE);
        case Check::Date: return fail("CHECK_OS_DATE", EOSCLT_MOD_TRANSPORT_DATE_FAILURE);
        case Check::WriteBandwidthMode:
            return fail("CHECK_OS_WRITE_BANDWIDTH_MODE", EOSCLT_MOD_TRANSPORT_OS_WRITE_BANDWIDTH_MODE_FAILURE);
        case Check::DedupeMode: return fail("CHECK_OS_DEDUPE_MODE", EOSCLT_MOD_TRANSPORT_OS_DEDUPE_MODE_FAILURE);
        case Check::ConfigState: return fail("CHECK_OS_CONFIG_STATE", EOSCLT_MOD_TRANSPORT_OS_CONFIG_STATE_FAILURE);
        case Check::NumJobIdsPerFilter:
            log_error(ctx, func, __LINE__, "CHECK_OS_NUM_JOB_IDS_PER_FILTER, OSCMN_MAX_JOB_IDS_PER_FILTER=%u, number=%u",
                      OSCMN_MAX_JOB_IDS_PER_FILTER, u);
            return EOSCLT_MOD_TRANSPORT_OS_OBJECT_NUM_JOB_IDS_PER_FILTER_FAILURE;
        case Check::JobStatus: return fail("CHECK_OS_JOB_STATUS", EOSCLT_MOD_TRANSPORT_OS_JOB_STATUS_FAILURE);
        case Check::SecureEraseOverwriteCount:
            return fail("CHECK_OS_SECURE_ERASE_OVERWRITE_COUNT", EOSCLT_MOD_TRANSPORT_OS_SECURE_ERASE_OVERWRITE_COUNT_FAILURE);
        case Check::ObjectJobTransport:
            log_error(ctx, func, __LINE__, "CHECK_OS_OBJECT_JOB_TRANSPORT, OSCMN_JOB_TRANSPORT_INTERNAL=%u, number=%u",
                      static_cast<unsigned>(OSCMN_JOB_TRANSPORT_INTERNAL), u);
            return EOSCLT_MOD_TRANSPORT_OS_OBJECT_JOB_TRANSPORT_FAILURE;
        case Check::ObjectStoreSecurityMode:
            return fail("CHECK_OS_OBJECTSTORE_SECURITY_MODE", EOSCLT_MOD_TRANSPORT_OS_OBJECTSTORE_SECURITY_MODE_FAILURE);
        case Check::SecureSessionKeyLength:
            return fail("CHECK_OS_SECURE_SESSION_KEYLENGTH", EOSCLT_MOD_TRANSPORT_OS_SECURE_SESSION_KEY_LENGTH_FAILURE);
        case Check::SecureSessionHashingIterations:
            return fail("CHECK_OS_SECURE_SESSION_HASHING_ITERATIONS",
                        EOSCLT_MOD_TRANSPORT_OS_SECURE_SESSION_HASHING_ITERATIONS_FAILURE);
        case Check::Reserved: return fail("CHECK_RESERVED", EOSCLT_MOD_TRANSPORT_RESERVED_FAILURE);
    }
    return 0;
}

std::int32_t run_check(const OSCLTTBL_sLogContextType* ctx, const char* func, const Cursor& cur, Check check,
                       std::uint64_t value) {
    // This overload honours the mode. Code that must refuse a value even in Raw mode calls the one
    // without a cursor, as the Reserved check does.
    return cur.mode == Mode::Raw ? 0 : run_check(ctx, func, check, value);
}

std::int32_t check_job_id_filter_array(const OSCLTTBL_sLogContextType* ctx, const char* func,
                                       const std::uint64_t* ids, std::uint32_t startIndex) {
    // Entries from startIndex to the end of the array must be 0; those before it are not looked
    // at. With startIndex 2, a 7 in ids[2] fails with filterIdIndex=2, value=7. A startIndex at or
    // past OSCMN_MAX_JOB_IDS_PER_FILTER checks nothing and returns 0. The array must hold that
    // many entries.
    for (std::uint32_t i = startIndex; i < OSCMN_MAX_JOB_IDS_PER_FILTER; ++i) {
        if (ids[i] != 0) {
            log_error(ctx, func, __LINE__, "CHECK_OS_JOB_ID_FILTER_ARRAY, filterIdIndex=%u, value=%zu", i,
                      static_cast<std::size_t>(ids[i]));
            return EOSCLT_MOD_TRANSPORT_OS_OBJECT_JOB_ID_FILTER_ARRAY_FAILURE;
        }
    }
    return 0;
}

std::int32_t frame_record(const Layout& layout, const OSCLTTBL_sLogContextType* pLogContext,
                          OSCLTTRN_ProtocolVersionType protocolVersion, std::uint32_t frameBufferSize,
                          std::uint8_t* pFrameBufferArray, std::uint8_t** pFrameBufferBodyPtr,
                          std::uint32_t recordSize, const void* pRecord, Mode mode) {
    const char* func = layout.framerName;
    if (const std::int32_t rc =
            check_record_pointers(pLogContext, func, pFrameBufferArray, pFrameBufferBodyPtr, pRecord);
        rc != 0)
        return rc;
    Cursor cur{pFrameBufferArray, *pFrameBufferBodyPtr, frameBufferSize, true, mode};
    const auto* rec = static_cast<const std::uint8_t*>(pRecord);
    // The fast path runs only when the caller's size matches and everything fits. In all other
    // cases the engine walks the fields, so an error in a field is reported ahead of a size
    // mismatch. fast_frame gets the position by value, so cur has not moved if it refuses.
    if (const Program& p = program_for(layout, protocolVersion);
        p.usable && p.wire == recordSize && cur.room(p.wire) && fast_frame(p.ops, p.octets, cur.pos, rec, mode == Mode::Checked)) {
        *pFrameBufferBodyPtr = cur.pos + p.wire;
        return 0;
    }
    const std::uint8_t* start = cur.pos;
    if (const std::int32_t rc =
            each_element(layout, pLogContext, func, protocolVersion, [&](const Field& f, std::uint32_t at) {
                return frame_element(f, pLogContext, func, protocolVersion, cur, rec + at, pRecord);
            });
        rc != 0)
        return rc;
    const auto framed = static_cast<std::uint32_t>(cur.pos - start);
    // The caller's body pointer moves only after this comparison holds. If 40 bytes were announced
    // and 36 framed, the pointer still marks the start of the record, although the buffer behind
    // it has been written.
    if (framed != recordSize) {
        log_error(pLogContext, func, __LINE__, "CHECK_FRAMED_BYTES_VS_RECORD_SIZE tmpRecordSizeParam=%u, framedBytes=%u",
                  recordSize, framed);
        log_goto(pLogContext, func, __LINE__, EOSCLT_MOD_TRANSPORT_FRAMED_BYTES_NOT_EQUAL_TO_RECORD_SIZE);
        return EOSCLT_MOD_TRANSPORT_FRAMED_BYTES_NOT_EQUAL_TO_RECORD_SIZE;
    }
    *pFrameBufferBodyPtr = cur.pos;
    return 0;
}

std::int32_t unframe_record(const Layout& layout, const OSCLTTBL_sLogContextType* pLogContext,
                            OSCLTTRN_ProtocolVersionType protocolVersion, std::uint8_t* pFrameBufferArray,
                            std::uint8_t** pFrameBufferBodyPtr, std::uint32_t recordSize, std::uint32_t frameSize,
                            void* pRecord, Mode mode) {
    const char* func = layout.unframerName;
    if (const std::int32_t rc =
            check_record_pointers(pLogContext, func, pFrameBufferArray, pFrameBufferBodyPtr, pRecord);
        rc != 0)
        return rc;
    Cursor cur{pFrameBufferArray, *pFrameBufferBodyPtr, frameSize, false, mode};
    auto* rec = static_cast<std::uint8_t*>(pRecord);
    // The room test must come before fast_unframe, which reads p.wire bytes with no bound of its
    // own. A refusal leaves cur at the start of the record for the engine.
    if (const Program& p = program_for(layout, protocolVersion);
        p.usable && p.wire == recordSize && cur.room(p.wire) &&
        fast_unframe(p.ops, p.octets, cur.pos, rec, mode == Mode::Checked)) {
        *pFrameBufferBodyPtr = cur.pos + p.wire;
        return 0;
    }
    const std::uint8_t* start = cur.pos;
    if (const std::int32_t rc =
            each_element(layout, pLogContext, func, protocolVersion, [&](const Field& f, std::uint32_t at) {
                return unframe_element(f, pLogContext, func, protocolVersion, cur, rec + at, pRecord);
            });
        rc != 0)
        return rc;
    const auto unframed = static_cast<std::uint32_t>(cur.pos - start);
    // Catches a peer or caller whose idea of the record size differs from the layout at this
    // version. The record has been filled by now, but the error return and the unmoved body
    // pointer mean that it does not count as read.
    if (unframed != recordSize) {
        log_error(pLogContext, func, __LINE__,
                  "CHECK_UNFRAMED_BYTES_VS_RECORD_SIZE tmpRecordSizeParam=%u, unframedBytes=%u", recordSize, unframed);
        log_goto(pLogContext, func, __LINE__, EOSCLT_MOD_TRANSPORT_UNFRAMED_BYTES_NOT_EQUAL_TO_RECORD_SIZE);
        return EOSCLT_MOD_TRANSPORT_UNFRAMED_BYTES_NOT_EQUAL_TO_RECORD_SIZE;
    }
    *pFrameBufferBodyPtr = cur.pos;
    return 0;
}

}  // namespace osclt_codec
