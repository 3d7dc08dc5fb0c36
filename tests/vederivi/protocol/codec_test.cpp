// Record codec rules on a small record: integers, strings, UUIDs, reserved bytes, a
// nested record behind a size prefix and a member that only later versions carry.
// Expected bytes are written here by hand, big-endian, from the wire rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record_check.hpp"
#include "vederivi/osclt_protocol.h"

namespace {

using namespace osclt_codec;
using Bytes = std::vector<std::uint8_t>;

// In-memory record for most codec tests. Its members map to kSmallFields through offsetof, so
// memory order and wire order are independent. The table also holds an entry with no member here,
// three reserved bytes, and gives laterOnly a minimum version. At version 4 the wire form is 20 +
// 260 + 260 + 20 + 11 = 571 bytes; at version 6 the last integer makes it 575.
struct Small {
    std::uint8_t a;
    std::uint16_t b;
    std::uint32_t c;
    std::uint64_t d;
    bool flag;
    OSCMN_eDedupeModeType mode;
    OSCMN_sStringType name;
    OSCMN_sStringType password;
    OSCMN_sTeamingUUIDType uuid;
    OSCMN_sDateType date;
    std::uint32_t laterOnly;
};

// Table order is wire order: Second, Minute, Hour, DayOfMonth, Month, then a two-byte Year, 5 x 1
// + 2 = 7 bytes. The two numbers after the offset are the width in memory and the width on the
// wire. Year carries no check, so the range tests below target the five one-byte fields.
const Field kDateFields[] = {
    {"Second", Kind::Uint, offsetof(OSCMN_sDateType, Second), 1, 1, Check::Seconds},
    {"Minute", Kind::Uint, offsetof(OSCMN_sDateType, Minute), 1, 1, Check::Minutes},
    {"Hour", Kind::Uint, offsetof(OSCMN_sDateType, Hour), 1, 1, Check::Hours},
    {"DayOfMonth", Kind::Uint, offsetof(OSCMN_sDateType, DayOfMonth), 1, 1, Check::Date},
    {"Month", Kind::Uint, offsetof(OSCMN_sDateType, Month), 1, 1, Check::Month},
    {"Year", Kind::Uint, offsetof(OSCMN_sDateType, Year), 2, 2},
};
// The two names are what the codec puts in its log lines when writing and when reading;
// RoomChecksLeaveTheCursorAlone searches the log for the second one to prove that the nested codec
// reported the failure too.
const Layout kDate{"osCltTrnPrv_FrameOSDateRecord", "osCltTrnPrv_UnframeOSDateRecord", kDateFields};

// Builds the date entry as a nested record behind a four-byte size. sizeCheck supplies the error
// code and the two labels printed when that size is wrong: a prefix of 8 gives -9702 and a line
// reading OSCLTTRN_DATE_RECORD_SIZE=7, number=8. The two widths stay 0 because the size follows
// from the nested layout.
Field sized_date() {
    Field f{"date", Kind::NestedSized, offsetof(Small, date), 0, 0};
    f.nested = &kDate;
    f.sizeCheck = {EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE, "CHECK_OS_DATE_RECORD_SIZE",
                   "OSCLTTRN_DATE_RECORD_SIZE"};
    return f;
}

// Same shape as the name field, but with secret set, which makes the codec print ****** in place
// of the text in its error lines. WriteChecksAndStringRules depends on this flag when it looks for
// the password in the log.
Field secret_string() {
    Field f{"password", Kind::String, offsetof(Small, password), 256, 0};
    f.secret = true;
    return f;
}

// minVersion 6 leaves this field out of the wire at versions 3 to 5. A read at those versions
// doesn't touch the member, which the round-trip test shows by presetting it to 77.
Field later_only() {
    Field f{"laterOnly", Kind::Uint, offsetof(Small, laterOnly), 4, 4};
    f.minVersion = 6;
    return f;
}

// Field order fixes the wire offsets that the tests below poke by hand: flag at 1+2+4+8 = 15,
// reserved at 16 to 18, mode at 19, name at 20. Inserting or moving an entry means updating
// expected_wire and those offsets together. Mode takes four bytes in memory but one on the wire,
// and the reserved entry has no check, so its bytes can hold anything on reading.
const Field kSmallFields[] = {
    {"a", Kind::Uint, offsetof(Small, a), 1, 1},
    {"b", Kind::Uint, offsetof(Small, b), 2, 2},
    {"c", Kind::Uint, offsetof(Small, c), 4, 4},
    {"d", Kind::Uint, offsetof(Small, d), 8, 8},
    {"flag", Kind::Bool, offsetof(Small, flag), 1, 1, Check::Boolean},
    {"reserved", Kind::Reserved, 0, 3, 0},
    {"mode", Kind::Uint, offsetof(Small, mode), 4, 1, Check::DedupeMode},
    {"name", Kind::String, offsetof(Small, name), 256, 0},
    secret_string(),
    {"uuid", Kind::Uuid, offsetof(Small, uuid), 0, 0},
    sized_date(),
    later_only(),
};
const Layout kSmall{"osCltTrnPrv_FrameOSSmallRecord", "osCltTrnPrv_UnframeOSSmallRecord", kSmallFields};

// Independent writer of the expected wire form.
struct Wire {
    // Bytes written so far; the version-dependent writers below append to it directly when they
    // need a block of zeros.
    Bytes b;
    // Appends the low width bytes of v, highest first. For v = 0xB2C3 and width 2 the loop shifts
    // by 8 and then by 0, giving B2 C3. Higher bits of v are dropped without notice, so the caller
    // picks a width that fits.
    void u(std::uint64_t v, int width) {
        for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Writes a four-byte length, then exactly n bytes: the text followed by zeros. With "store-1"
    // and n = 256 that is 00 00 00 07, seven characters and 249 zeros, 260 bytes in all. The
    // length is taken from s even if s is longer than n, so texts here must fit.
    void str(const std::string& s, int n) {
        u(s.size(), 4);
        for (int i = 0; i < n; ++i) b.push_back(i < static_cast<int>(s.size()) ? s[i] : 0);
    }
};

// Clears the whole struct before copying, because the codec refuses nonzero bytes after the text
// and the round-trip test compares the structs with memcmp. There is no terminator to add, since
// the cleared tail supplies it. The text must fit in String; the longest one used is 255
// characters, which leaves one zero byte.
void set_string(OSCMN_sStringType& s, const std::string& text) {
    std::memset(&s, 0, sizeof s);
    s.StringSize = static_cast<std::uint32_t>(text.size());
    std::memcpy(s.String, text.data(), text.size());
}

// Fills the record with values whose bytes differ from each other, so that a swapped byte order or
// two exchanged fields changes the wire image. The date is listed in member order: second 5,
// minute 4, hour 3, day 2, month 1, year 2026. All values pass the write checks, so each test can
// spoil a single one and know what caused the refusal.
Small sample() {
    Small s{};
    s.a = 0xA1;
    s.b = 0xB2C3;
    s.c = 0xD4E5F607;
    s.d = 0x0102030405060708ull;
    s.flag = true;
    s.mode = OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE;
    set_string(s.name, "store-1");
    set_string(s.password, "hunter2");
    for (int i = 0; i < 16; ++i) s.uuid.UUID[i] = static_cast<std::uint8_t>(0xF0 + i);
    s.date = {5, 4, 3, 2, 1, 2026};
    s.laterOnly = 0xCAFEBABE;
    return s;
}

// Spells out the wire form by hand instead of walking kSmallFields, so a mistake in the table
// can't hide in the expected bytes. The literal 16 and 7 are the size prefixes of the UUID and the
// date. Version matters in one place, the trailing laterOnly, so 4 stands for the versions before
// 6 and 6 for those from 6 on.
Bytes expected_wire(const Small& s, int version) {
    Wire w;
    w.u(s.a, 1);
    w.u(s.b, 2);
    w.u(s.c, 4);
    w.u(s.d, 8);
    w.u(s.flag ? 1 : 0, 1);
    w.u(0, 3);
    w.u(static_cast<std::uint32_t>(s.mode) & 0xFF, 1);
    w.str(std::string(s.name.String, s.name.StringSize), 256);
    w.str(std::string(s.password.String, s.password.StringSize), 256);
    w.u(16, 4);
    for (auto x : s.uuid.UUID) w.u(x, 1);
    w.u(7, 4);
    w.u(s.date.Second, 1);
    w.u(s.date.Minute, 1);
    w.u(s.date.Hour, 1);
    w.u(s.date.DayOfMonth, 1);
    w.u(s.date.Month, 1);
    w.u(s.date.Year, 2);
    if (version >= 6) w.u(s.laterOnly, 4);
    return w.b;
}

// Records in these tests start at this offset inside the buffer, and the buffer sizes handed to
// the codec count from the start of the buffer, not from the record. A buffer that just fits a
// record is therefore kBody + size bytes long.
constexpr std::uint32_t kBody = OSCLTTRN_FRAME_MAIN_BODY_OFFSET;

// Wraps the two codec entry points for kSmall. The base fixture provides the log context ctx_ that
// the codec writes to and log() to read the collected lines back.
class Codec : public wire_test::RecordTest {
protected:
    // bufSize is passed separately from buf so that a test can claim less room than the vector
    // really has and see the room check fire without going out of bounds.
    std::int32_t frame(const Small& s, int version, std::uint32_t bufSize, Bytes& buf, std::uint8_t** cursor,
                       std::uint32_t recordSize) {
        return frame_record(kSmall, &ctx_, static_cast<std::uint8_t>(version), bufSize, buf.data(), cursor, recordSize,
                            &s);
    }
    // Takes frameSize before recordSize, while unframe_record wants recordSize first. Both are
    // 32-bit integers, so exchanging them compiles silently; keep the swap in mind when editing
    // either call.
    std::int32_t unframe(Bytes& buf, int version, std::uint32_t frameSize, std::uint8_t** cursor,
                         std::uint32_t recordSize, Small* out) {
        return unframe_record(kSmall, &ctx_, static_cast<std::uint8_t>(version), buf.data(), cursor, recordSize,
                              frameSize, out);
    }
};

// Round trip at versions on both sides of the change at 6. The buffer is filled with 0xEE and has
// ten spare bytes, so the cursor check shows that writing stops at the record's end and not at the
// buffer's.
TEST_F(Codec, WritesAndReadsExactBytesPerVersion) {
    const Small s = sample();
    for (int version : {3, 4, 5, 6, 11, 12}) {
        // Maps 3, 4 and 5 to one expected image of 571 bytes and 6, 11 and 12 to the other of 575,
        // which states that nothing else in this record depends on the version.
        const Bytes want = expected_wire(s, version < 6 ? 4 : 6);
        ASSERT_EQ(wire_size(kSmall, static_cast<std::uint8_t>(version)), want.size()) << version;
        Bytes buf(kBody + want.size() + 10, 0xEE);
        std::uint8_t* cursor = buf.data() + kBody;
        ASSERT_EQ(frame(s, version, static_cast<std::uint32_t>(buf.size()), buf, &cursor,
                        static_cast<std::uint32_t>(want.size())),
                  0);
        EXPECT_EQ(cursor, buf.data() + kBody + want.size());
        EXPECT_EQ(Bytes(buf.begin() + kBody, buf.begin() + kBody + want.size()), want) << version;

        Small back{};
        back.laterOnly = 77;  // left as the caller had it where the version lacks it
        std::uint8_t* rc = buf.data() + kBody;
        ASSERT_EQ(unframe(buf, version, static_cast<std::uint32_t>(kBody + want.size()), &rc,
                          static_cast<std::uint32_t>(want.size()), &back),
                  0);
        EXPECT_EQ(rc, buf.data() + kBody + want.size());
        EXPECT_EQ(back.a, s.a);
        EXPECT_EQ(back.b, s.b);
        EXPECT_EQ(back.c, s.c);
        EXPECT_EQ(back.d, s.d);
        EXPECT_TRUE(back.flag);
        EXPECT_EQ(back.mode, s.mode);
        // Compares the whole struct, so the length and the zero tail must come back as well as the
        // characters.
        EXPECT_EQ(0, std::memcmp(&back.name, &s.name, sizeof s.name));
        EXPECT_EQ(0, std::memcmp(&back.password, &s.password, sizeof s.password));
        EXPECT_EQ(0, std::memcmp(back.uuid.UUID, s.uuid.UUID, 16));
        EXPECT_EQ(back.date.Year, 2026);
        EXPECT_EQ(back.date.Second, 5);
        EXPECT_EQ(back.laterOnly, version >= 6 ? s.laterOnly : 77u);
    }
}

// Covers the end-of-buffer limit for both directions at version 4, where the date is the last
// field, so one missing byte cuts into its year. On failure the cursor stays at the record's
// start, though the output buffer has already been changed.
TEST_F(Codec, RoomChecksLeaveTheCursorAlone) {
    const Small s = sample();
    const std::uint32_t size = wire_size(kSmall, 4);
    Bytes buf(kBody + size + 1, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    // A buffer that ends exactly at the record's last byte succeeds; one byte less fails.
    ASSERT_EQ(frame(s, 4, kBody + size, buf, &cursor, size), 0);
    // The successful call moved the cursor to the end of the record, so it is put back. The buffer
    // is cleared as well; otherwise the 0xA1 found after the failing call could be left over from
    // the first one.
    cursor = buf.data() + kBody;
    std::fill(buf.begin(), buf.end(), 0);
    EXPECT_EQ(frame(s, 4, kBody + size - 1, buf, &cursor, size), -9215);
    EXPECT_EQ(cursor, buf.data() + kBody);
    EXPECT_EQ(buf[kBody], 0xA1);  // fields before the failing one are already written

    // Needs no cursor reset, because the failed call before it left the cursor at the record's
    // start. This write also restores a complete record for the short read that follows.
    ASSERT_EQ(frame(s, 4, kBody + size, buf, &cursor, size), 0);
    Small back{};
    std::uint8_t* rc = buf.data() + kBody;
    EXPECT_EQ(unframe(buf, 4, kBody + size - 1, &rc, size, &back), -9216);
    EXPECT_EQ(rc, buf.data() + kBody);
    EXPECT_NE(log().find("GOTO ReturnStatus = -9216 (Unknown)."), std::string::npos);
    // The error line is written by the nested codec and by the outer one.
    EXPECT_NE(log().find(": osCltTrnPrv_UnframeOSDateRecord : Ln"), std::string::npos);
    EXPECT_NE(log().find(": osCltTrnPrv_UnframeOSSmallRecord : Ln"), std::string::npos);
}

// The caller's record size is compared with the bytes handled once the fields are done. So a wrong
// size still leaves a complete wire image in the buffer, 571 bytes here against the claimed 1304,
// while the cursor is not advanced.
TEST_F(Codec, ClosingSizeComparison) {
    const Small s = sample();
    const std::uint32_t size = wire_size(kSmall, 4);
    Bytes buf(kBody + 2000, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    EXPECT_EQ(frame(s, 4, 2000, buf, &cursor, 1304), -9219);
    EXPECT_EQ(cursor, buf.data() + kBody);
    EXPECT_EQ(Bytes(buf.begin() + kBody, buf.begin() + kBody + size), expected_wire(s, 4));
    EXPECT_NE(log().find("CHECK_FRAMED_BYTES_VS_RECORD_SIZE tmpRecordSizeParam=1304, framedBytes=" +
                         std::to_string(size)),
              std::string::npos);
    Small back{};
    // Reads the image left by the refused write, which is complete. The claimed size is four bytes
    // too large, 575 against 571, while frameSize leaves plenty of room, so the closing comparison
    // is what fails and not a room check.
    EXPECT_EQ(unframe(buf, 4, 2000, &cursor, size + 4, &back), -9220);
    EXPECT_EQ(cursor, buf.data() + kBody);
    EXPECT_NE(log().find("CHECK_UNFRAMED_BYTES_VS_RECORD_SIZE tmpRecordSizeParam=" + std::to_string(size + 4) +
                         ", unframedBytes=" + std::to_string(size)),
              std::string::npos);
    // A null buffer and a null record each give -1000 in place of a crash.
    EXPECT_EQ(frame_record(kSmall, &ctx_, 4, 2000, nullptr, &cursor, size, &s), -1000);
    EXPECT_EQ(frame_record(kSmall, &ctx_, 4, 2000, buf.data(), &cursor, size, nullptr), -1000);
}

// A wire image of the sample record with one thing changed, and what reading it gives.
struct BadWire {
    const char* what;
    std::size_t offset;  // from the start of the record
    Bytes bytes;         // written there
    std::int32_t code;
    const char* line;  // the check's own line
};

// Changes one spot of a good wire image per case and expects the matching code, an untouched
// cursor and the check's own log line. Each case starts again from expected_wire, so the changes
// don't add up.
TEST_F(Codec, ReadChecksTable) {
    const Small s = sample();
    // Offsets are built from field widths: the name starts at 20, the UUID at 20 + 260 + 260 = 540
    // and the date at 540 + 20 = 560, each counting its four-byte size. Inside the date, second is
    // at 564, hour at 566 and month at 568.
    const std::size_t nameAt = 1 + 2 + 4 + 8 + 1 + 3 + 1;
    const std::size_t uuidAt = nameAt + 260 + 260;
    const std::size_t dateAt = uuidAt + 20;
    // The three string cases reach different rules. A length of 256 breaks the bound, since it
    // must stay below the 256-byte field. A length of 5 disagrees with the seven characters of
    // "store-1". A 'z' at character index 10 leaves length and text alone but breaks the rule that
    // the bytes after the text are zero.
    const BadWire cases[] = {
        {"bool 2", 15, {2}, -9400, "CHECK_BOOLEAN number=2"},
        {"mode 3", 19, {3}, -9720, "CHECK_OS_DEDUPE_MODE number=3"},
        {"size 256", nameAt, {0, 0, 1, 0}, -9700, "String boundary check failed (length : 256, max size : 256)."},
        {"size differs", nameAt, {0, 0, 0, 5}, -9700, "String validation failure [store-1]"},
        {"byte after text", nameAt + 4 + 10, {'z'}, -9700, "Non-String part validation failed."},
        {"uuid 15", uuidAt, {0, 0, 0, 15}, -9752, "CHECK_OS_UUID_RECORD_SIZE, OSCMN_UUID_SIZE=16, number=15"},
        {"date size 8", dateAt, {0, 0, 0, 8}, -9702,
         "CHECK_OS_DATE_RECORD_SIZE, OSCLTTRN_DATE_RECORD_SIZE=7, number=8"},
        {"hour 24", dateAt + 4 + 2, {24}, -9404, "CHECK_HOURS number=24"},
        {"month 13", dateAt + 4 + 4, {13}, -9407, "CHECK_OS_MONTH number=13"},
        {"second 60", dateAt + 4, {60}, -9406, "CHECK_SECONDS number=60"},
    };
    for (const auto& c : cases) {
        Bytes wire = expected_wire(s, 4);
        std::memcpy(wire.data() + c.offset, c.bytes.data(), c.bytes.size());
        Bytes buf(kBody, 0);
        buf.insert(buf.end(), wire.begin(), wire.end());
        Small back{};
        std::uint8_t* cursor = buf.data() + kBody;
        EXPECT_EQ(unframe(buf, 4, static_cast<std::uint32_t>(buf.size()), &cursor,
                          static_cast<std::uint32_t>(wire.size()), &back),
                  c.code)
            << c.what;
        EXPECT_EQ(cursor, buf.data() + kBody) << c.what;
        EXPECT_NE(log().find(c.line), std::string::npos) << c.what;
    }
    // Reserved bytes carry nothing: any value is read and ignored.
    Bytes wire = expected_wire(s, 4);
    // Offset 16 is the first of the three reserved bytes, right after the flag at 15. The entry in
    // kSmallFields names no check; compare kRunsFields, where Check::Reserved makes a nonzero byte
    // an error.
    wire[16] = 0x55;
    Bytes buf(kBody, 0);
    buf.insert(buf.end(), wire.begin(), wire.end());
    Small back{};
    std::uint8_t* cursor = buf.data() + kBody;
    EXPECT_EQ(unframe(buf, 4, static_cast<std::uint32_t>(buf.size()), &cursor, static_cast<std::uint32_t>(wire.size()),
                      &back),
              0);
}

// Applies the same value rules on the writing side, where a bad member must be refused before it
// can leave, and then looks at how failing text appears in the log.
TEST_F(Codec, WriteChecksAndStringRules) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. Each one changes
        // a fresh sample in place.
        void (*spoil)(Small&);
        std::int32_t code;
    };
    // A string passes when its length is at most 255, equals the distance to the first NUL, and is
    // followed by zeros. "abcd" with length 3 has an actual length of 4; "ab" with length 5 has 2;
    // a 'q' in the last byte breaks the zero tail of "store-1". Day 0 with month 0 goes through,
    // so a date left at zero can be written.
    const Case cases[] = {
        {"255 characters", [](Small& s) { set_string(s.name, std::string(255, 'k')); }, 0},
        {"size 256", [](Small& s) { s.name.StringSize = 256; }, -9700},
        {"size 3, fourth byte set", [](Small& s) { set_string(s.name, "abc"); s.name.String[3] = 'd'; s.name.String[4] = 0; }, -9700},
        {"size 5, NUL at 2", [](Small& s) { set_string(s.name, "ab"); s.name.StringSize = 5; s.name.String[3] = 'x'; }, -9700},
        {"last byte set", [](Small& s) { s.name.String[255] = 'q'; }, -9700},
        {"mode 3", [](Small& s) { s.mode = static_cast<OSCMN_eDedupeModeType>(3); }, -9720},
        {"minute 60", [](Small& s) { s.date.Minute = 60; }, -9405},
        {"day 32", [](Small& s) { s.date.DayOfMonth = 32; }, -9408},
        {"day 0 month 0", [](Small& s) { s.date.DayOfMonth = 0; s.date.Month = 0; }, 0},
    };
    for (const auto& c : cases) {
        Small s = sample();
        c.spoil(s);
        Bytes buf(kBody + 1000, 0);
        std::uint8_t* cursor = buf.data() + kBody;
        EXPECT_EQ(frame(s, 4, static_cast<std::uint32_t>(buf.size()), buf, &cursor, wire_size(kSmall, 4)), c.code)
            << c.what;
        // Ties the cursor to the result: it must still be at the start for a refused record and
        // must have moved for an accepted one.
        EXPECT_EQ(cursor == buf.data() + kBody, c.code != 0) << c.what;
    }
    // A bad password is reported without its text.
    Small s = sample();
    set_string(s.password, "hunter2");
    // Claims 3 characters where the text has 7, so the length rule fails. The log line may give
    // both numbers but must mask the text, both in the length message and in the general failure
    // message.
    s.password.StringSize = 3;
    Bytes buf(kBody + 1000, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    EXPECT_EQ(frame(s, 4, static_cast<std::uint32_t>(buf.size()), buf, &cursor, wire_size(kSmall, 4)), -9700);
    EXPECT_EQ(log().find("hunter2"), std::string::npos);
    EXPECT_NE(log().find("String length validation failed. String ******, length passed :3, actual length :7."),
              std::string::npos);
    EXPECT_NE(log().find("String validation failure [******]"), std::string::npos);
    // Appliance text goes into the line escaped.
    Bytes wire = expected_wire(sample(), 4);
    const std::size_t nameAt = 20;
    const char evil[] = "a\nb";
    // The length is big-endian, so its last byte alone turns 7 into 3. The text area is then
    // cleared before "a", newline, "b" goes in. The name is now consistent except for the stray
    // byte at index 100, which forces the error line that quotes the text.
    wire[nameAt + 3] = 3;
    std::memset(wire.data() + nameAt + 4, 0, 256);
    std::memcpy(wire.data() + nameAt + 4, evil, 3);
    wire[nameAt + 4 + 100] = 1;  // not zero-filled: fails
    Bytes in(kBody, 0);
    in.insert(in.end(), wire.begin(), wire.end());
    Small back{};
    cursor = in.data() + kBody;
    EXPECT_EQ(unframe(in, 4, static_cast<std::uint32_t>(in.size()), &cursor, static_cast<std::uint32_t>(wire.size()),
                      &back),
              -9700);
    // The newline must show up as the four characters \x0A. Written raw it would split the entry,
    // letting received text produce what looks like a separate log line.
    EXPECT_NE(log().find("String validation failure [a\\x0Ab]"), std::string::npos);
}

// Calls run_check directly for checks that no field of the small records uses, with one accepted
// and one refused value each.
TEST_F(Codec, OtherValueChecks) {
    struct Case {
        Check check;
        std::uint64_t pass;
        std::uint64_t fail;
        std::int32_t code;
    };
    // Not all of these are upper limits. For the overwrite count 7 passes and 2 fails, and for the
    // key length 48 passes and 33 fails. Hashing iterations accept 0 and 10000 but refuse 1 and
    // 9999, so zero is a special case beside a lower bound.
    const Case cases[] = {
        {Check::WriteBandwidthMode, 3, 4, -9717},
        {Check::ConfigState, 5, 6, -9721},
        {Check::NumJobIdsPerFilter, 250, 251, -9725},
        {Check::JobStatus, 6, 7, -9728},
        {Check::SecureEraseOverwriteCount, 7, 2, -9769},
        {Check::ObjectJobTransport, 4, 5, -9774},
        {Check::ObjectStoreSecurityMode, 2, 3, -9782},
        {Check::SecureSessionKeyLength, 48, 33, -9785},
        {Check::SecureSessionHashingIterations, 10000, 9999, -9786},
        {Check::SecureSessionHashingIterations, 0, 1, -9786},
        {Check::Reserved, 0, 1, -9402},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run_check(&ctx_, "f", c.check, c.pass), 0) << c.pass;
        EXPECT_EQ(run_check(&ctx_, "f", c.check, c.fail), c.code) << c.fail;
    }
    EXPECT_NE(log().find("CHECK_OS_NUM_JOB_IDS_PER_FILTER, OSCMN_MAX_JOB_IDS_PER_FILTER=250, number=251"),
              std::string::npos);
    EXPECT_NE(log().find("CHECK_OS_OBJECT_JOB_TRANSPORT, OSCMN_JOB_TRANSPORT_INTERNAL=4, number=5"), std::string::npos);
}

// Arrays of nested records and a field with rules of its own (a counted id array).
struct IdList {
    std::uint64_t ids[OSCMN_MAX_JOB_IDS_PER_FILTER];
    OSCMN_sDateType dates[3];
};

// Derives the count from the leading nonzero ids, then has the array checked before anything is
// written, so a gap in the list leaves the buffer unchanged. All 250 slots go out whatever the
// count is, which keeps the record size fixed. Each step runs only while rc is 0, so the first
// error is the one returned.
std::int32_t frame_ids(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                       const void* pRecord) {
    const auto* r = static_cast<const IdList*>(pRecord);
    std::uint32_t n = 0;
    while (n < OSCMN_MAX_JOB_IDS_PER_FILTER && r->ids[n] != 0) ++n;
    std::int32_t rc = check_job_id_filter_array(ctx, "osCltTrnPrv_FrameOSIdListRecord", r->ids, n);
    if (rc == 0) rc = put_uint(ctx, cur, n, 4);
    for (std::uint32_t i = 0; rc == 0 && i < OSCMN_MAX_JOB_IDS_PER_FILTER; ++i) rc = put_uint(ctx, cur, r->ids[i], 8);
    return rc;
}

// Checks the count against 250 before reading on, so that the array check at the end never gets a
// count larger than the array. That last check compares the received count with the ids actually
// read. By then the ids have been stored, so a refused record may leave r->ids partly or fully
// overwritten.
std::int32_t unframe_ids(const OSCLTTBL_sLogContextType* ctx, OSCLTTRN_ProtocolVersionType, Cursor& cur,
                         void* pRecord) {
    auto* r = static_cast<IdList*>(pRecord);
    std::uint64_t n = 0;
    std::int32_t rc = get_uint(ctx, cur, 4, &n);
    if (rc == 0) rc = run_check(ctx, "osCltTrnPrv_UnframeOSIdListRecord", Check::NumJobIdsPerFilter, n);
    for (std::uint32_t i = 0; rc == 0 && i < OSCMN_MAX_JOB_IDS_PER_FILTER; ++i) rc = get_uint(ctx, cur, 8, &r->ids[i]);
    if (rc == 0)
        rc = check_job_id_filter_array(ctx, "osCltTrnPrv_UnframeOSIdListRecord", r->ids, static_cast<std::uint32_t>(n));
    return rc;
}

// Must agree with what frame_ids writes and unframe_ids reads: 4 + 8 x 250 = 2004 bytes. It
// ignores the version because unused slots are sent too.
std::uint32_t ids_size(OSCLTTRN_ProtocolVersionType) { return 4 + 8 * OSCMN_MAX_JOB_IDS_PER_FILTER; }

const CustomField kIdsField{frame_ids, unframe_ids, ids_size};

// Offset 0 matters: both callbacks cast the pointer they receive to the whole IdList, so it has to
// point at the record's start.
Field custom_ids() {
    Field f{"ids", Kind::Custom, 0, 0, 0};
    f.custom = &kIdsField;
    return f;
}

// Kind::Nested puts the dates on the wire back to back with no size prefix, 3 x 7 = 21 bytes.
// stride is the distance between elements in memory, which is sizeof the struct and not the seven
// wire bytes.
Field three_dates() {
    Field f{"dates", Kind::Nested, offsetof(IdList, dates), 0, 0};
    f.nested = &kDate;
    f.count = 3;
    f.stride = sizeof(OSCMN_sDateType);
    return f;
}

const Field kIdListFields[] = {custom_ids(), three_dates()};
const Layout kIdList{"osCltTrnPrv_FrameOSIdListRecord", "osCltTrnPrv_UnframeOSIdListRecord", kIdListFields};

// Uses two ids out of 250, so the expected image has a count of 2, two values and 248 zero slots
// before the dates. The total is 2004 + 21 = 2025 bytes. The hours 1, 2 and 3 tell the dates apart
// and so prove that the stride is applied.
TEST_F(Codec, ArraysAndCustomFields) {
    IdList list{};
    list.ids[0] = 0x1111;
    list.ids[1] = 0x2222;
    for (int i = 0; i < 3; ++i) list.dates[i] = {0, 0, static_cast<std::uint8_t>(i + 1), 9, 8, 2000};
    const std::uint32_t size = wire_size(kIdList, 5);
    ASSERT_EQ(size, 4u + 2000u + 3u * 7u);
    Bytes buf(kBody + size, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    ASSERT_EQ(frame_record(kIdList, &ctx_, 5, static_cast<std::uint32_t>(buf.size()), buf.data(), &cursor, size, &list),
              0);
    Wire w;
    w.u(2, 4);
    for (std::uint32_t i = 0; i < OSCMN_MAX_JOB_IDS_PER_FILTER; ++i) w.u(list.ids[i], 8);
    for (int i = 0; i < 3; ++i) {
        w.u(0, 1);
        w.u(0, 1);
        w.u(i + 1, 1);
        w.u(9, 1);
        w.u(8, 1);
        w.u(2000, 2);
    }
    EXPECT_EQ(Bytes(buf.begin() + kBody, buf.end()), w.b);

    IdList back{};
    cursor = buf.data() + kBody;
    ASSERT_EQ(unframe_record(kIdList, &ctx_, 5, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()), &back),
              0);
    EXPECT_EQ(0, std::memcmp(back.ids, list.ids, sizeof list.ids));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.dates[i].Hour, i + 1);
        EXPECT_EQ(back.dates[i].DayOfMonth, 9);
        EXPECT_EQ(back.dates[i].Year, 2000);
    }

    // An id after the first zero entry is refused on both sides.
    list.ids[3] = 0x3333;
    cursor = buf.data() + kBody;
    EXPECT_EQ(frame_record(kIdList, &ctx_, 5, static_cast<std::uint32_t>(buf.size()), buf.data(), &cursor, size, &list),
              -9726);
    EXPECT_NE(log().find("CHECK_OS_JOB_ID_FILTER_ARRAY, filterIdIndex=3, value=13107"), std::string::npos);
    // The refused write put nothing out, so the buffer still holds the good record from before.
    // Changing the low byte of its count from 2 to 251 leaves one fault to find.
    buf[kBody + 3] = 251;  // count beyond the array
    EXPECT_EQ(unframe_record(kIdList, &ctx_, 5, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()), &back),
              -9725);
}
}  // namespace

namespace {

// The table attributes of the wire's asymmetries, on one small record.
struct Quirky {
    std::uint8_t kept;
    bool unchecked;          // no check on reading: any byte reads as 0 or 1
    bool flag;               // CHECK_BOOLEAN, on reading only as for every bool
    std::uint8_t hour;       // checked on reading only (attribute)
    std::uint32_t fromSix;   // carried from version 6; the reader stores 1 below
    std::int32_t jobStatus;  // wire u16 status, memory library code
    OSCMN_sDateType date;
};

// Same fields as kDate with an explicit size constant of 7, which matches the seven bytes that the
// fields produce.
const Layout kDateConst{"osCltTrnPrv_FrameOSDateRecord", "osCltTrnPrv_UnframeOSDateRecord", kDateFields,
                        same_size(7)};
// Deliberately claims 8 bytes for fields that produce 7, so SizePrefixFromConstant can tell
// whether the prefix comes from the constant or from the fields.
const Layout kDateWrongConst{"osCltTrnPrv_FrameOSDateRecord", "osCltTrnPrv_UnframeOSDateRecord", kDateFields,
                             same_size(8)};

// readCheckOnly lets an hour of 24 be written but refuses it on reading with -9404. The hour
// inside the date has no such flag and is checked both ways.
Field quirky_hour() {
    Field f{"hour", Kind::Uint, offsetof(Quirky, hour), 1, 1, Check::Hours};
    f.readCheckOnly = true;
    return f;
}
// Two dates on the wire, 14 bytes, with no member behind them. discard makes the writer send zeros
// and the reader check the values without storing them. The offset 0 is not used as a place:
// q.kept sits there with 0x11, yet the expected bytes are zeros. maxVersion 4 drops the block from
// version 5 on.
Field quirky_dropped_dates() {
    Field f{"scratch dates", Kind::Nested, 0, sizeof(OSCMN_sDateType), 0};
    f.nested = &kDate;
    f.count = 2;
    f.discard = true;
    f.maxVersion = 4;
    return f;
}
Field quirky_from_six() {
    Field f{"fromSix", Kind::Uint, offsetof(Quirky, fromSix), 4, 4};
    f.minVersion = 6;
    return f;
}
// Takes no wire bytes; on reading it stores 1 in the member. Its limit of version 5 meets the
// minimum of 6 in quirky_from_six, so for a given version one of the two entries sets fromSix and
// never both.
Field quirky_default() {
    Field f{"fromSix default", Kind::Default, offsetof(Quirky, fromSix), 4, 0};
    f.maxVersion = 5;
    f.defaultValue = 1;
    return f;
}
// The map translates between a library code of four bytes in memory and a two-byte status on the
// wire, for example -1907 and 2310. Statuses it doesn't know collapse into -1400, so the original
// number is lost after a read.
Field quirky_status() {
    Field f{"jobStatus", Kind::Uint, offsetof(Quirky, jobStatus), 4, 2};
    f.map = Map::JobStatusCode;
    return f;
}
// Takes the layout as a parameter so that kQuirky and kWrong share everything about this field
// except the size constant.
Field quirky_date(const Layout* date) {
    Field f{"date", Kind::NestedSized, offsetof(Quirky, date), 0, 0};
    f.nested = date;
    f.sizeCheck = {EOSCLT_MOD_TRANSPORT_OS_DATE_RECORD_SIZE_FAILURE, "CHECK_OS_DATE_RECORD_SIZE",
                   "OSCLTTRN_DATE_RECORD_SIZE"};
    return f;
}

const Field kQuirkyFields[] = {
    {"kept", Kind::Uint, offsetof(Quirky, kept), 1, 1},
    {"unchecked", Kind::Bool, offsetof(Quirky, unchecked), 1, 1},
    {"flag", Kind::Bool, offsetof(Quirky, flag), 1, 1, Check::Boolean},
    quirky_hour(),
    quirky_dropped_dates(),
    quirky_from_six(),
    quirky_default(),
    quirky_status(),
    quirky_date(&kDateConst),
};
const Layout kQuirky{"osCltTrnPrv_FrameOSQuirkyRecord", "osCltTrnPrv_UnframeOSQuirkyRecord", kQuirkyFields};
const Field kWrongFields[] = {quirky_date(&kDateWrongConst)};
const Layout kWrong{"osCltTrnPrv_FrameOSWrongRecord", "osCltTrnPrv_UnframeOSWrongRecord", kWrongFields};

// Builds the expected bytes by hand for versions 4, 5 and 6, giving 31, 17 and 21 bytes. The hour
// is at offset 3 in each of them. Version 4 adds the 14 zero bytes of the dropped dates, version 6
// the four bytes of fromSix.
Bytes quirky_wire(int version, std::uint8_t hour, std::uint16_t status, std::uint8_t minute) {
    Wire w;
    w.u(0x11, 1);
    w.u(1, 1);
    w.u(1, 1);
    w.u(hour, 1);
    if (version == 4) w.b.insert(w.b.end(), 14, 0);
    if (version >= 6) w.u(0xAABBCCDD, 4);
    w.u(status, 2);
    w.u(7, 4);
    for (int v : {5, static_cast<int>(minute), 3, 2, 1}) w.u(v, 1);
    w.u(2026, 2);
    return w.b;
}

// Exercises the per-field attributes in five parts: round trips by version, single bad bytes at
// version 4, an unknown status, raw mode, and the mask of bytes that a read may lose.
TEST_F(Codec, TableAttributes) {
    Quirky q{};
    q.kept = 0x11;
    q.unchecked = true;
    q.flag = true;
    q.hour = 24;  // goes out: its check belongs to the reader
    q.fromSix = 0xAABBCCDD;
    q.jobStatus = -1907;  // status 2310
    q.date = {5, 4, 3, 2, 1, 2026};
    for (int version : {4, 5, 6}) {
        const Bytes want = quirky_wire(version, 24, 2310, 4);
        Bytes buf(kBody + want.size(), 0xEE);
        std::uint8_t* cursor = buf.data() + kBody;
        ASSERT_EQ(frame_record(kQuirky, &ctx_, static_cast<std::uint8_t>(version), static_cast<std::uint32_t>(buf.size()),
                               buf.data(), &cursor, static_cast<std::uint32_t>(want.size()), &q),
                  0)
            << version;
        EXPECT_EQ(Bytes(buf.begin() + kBody, buf.end()), want) << version;

        // Reading: the hour is refused now; with a good hour the record comes back and the
        // member the version lacks takes its stored value (1), or the wire's from 6 on.
        Quirky back{};
        // 77 is neither the stored default nor the wire value, so the later check proves that the
        // reader itself wrote 1 at versions 4 and 5. This differs from laterOnly in Small, which
        // has no default entry and keeps the caller's value.
        back.fromSix = 77;
        cursor = buf.data() + kBody;
        EXPECT_EQ(unframe_record(kQuirky, &ctx_, static_cast<std::uint8_t>(version), buf.data(), &cursor,
                                 static_cast<std::uint32_t>(want.size()), static_cast<std::uint32_t>(buf.size()), &back),
                  -9404);
        // Replaces the hour of 24 with 23 in the image just refused. The failed read didn't move
        // the cursor, so it can be used again as it is.
        buf[kBody + 3] = 23;
        ASSERT_EQ(unframe_record(kQuirky, &ctx_, static_cast<std::uint8_t>(version), buf.data(), &cursor,
                                 static_cast<std::uint32_t>(want.size()), static_cast<std::uint32_t>(buf.size()), &back),
                  0);
        EXPECT_EQ(back.fromSix, version >= 6 ? 0xAABBCCDDu : 1u);
        EXPECT_EQ(back.jobStatus, -1907);
        EXPECT_EQ(back.date.Minute, 4);
    }

    // Version 4's discarded dates: valid values are read and kept nowhere, a bad one fails;
    // an unchecked bool of 2 reads as true, a checked one fails.
    struct Case {
        std::size_t at;
        std::uint8_t value;
        std::int32_t code;
    };
    // Offsets are into the version 4 image. The dropped dates start at 4 and take 7 bytes each, so
    // 4 is the first one's second, 4 + 7 = 11 the second one's second and 4 + 7 + 2 = 13 its hour.
    // Bytes 1 and 2 are the unchecked and the checked bool.
    const Case cases[] = {{1, 2, 0}, {2, 2, -9400}, {4, 59, 0}, {4 + 7 + 2, 23, 0}, {4 + 7, 60, -9406},
                          {4 + 7 + 2, 24, -9404}};
    for (const auto& c : cases) {
        Bytes in(kBody, 0);
        const Bytes wire = quirky_wire(4, 23, 2310, 4);
        in.insert(in.end(), wire.begin(), wire.end());
        in[kBody + c.at] = c.value;
        Quirky back{};
        std::uint8_t* cursor = in.data() + kBody;
        EXPECT_EQ(unframe_record(kQuirky, &ctx_, 4, in.data(), &cursor, static_cast<std::uint32_t>(wire.size()),
                                 static_cast<std::uint32_t>(in.size()), &back),
                  c.code)
            << c.at;
        if (c.code == 0) {
            EXPECT_TRUE(back.unchecked);
            EXPECT_EQ(back.date.Second, 5);
        }
    }

    // An unknown status reads as -1400 and goes back out as 9999.
    {
        const Bytes wire = quirky_wire(6, 23, 7777, 4);
        Bytes in(kBody, 0);
        in.insert(in.end(), wire.begin(), wire.end());
        Quirky back{};
        std::uint8_t* cursor = in.data() + kBody;
        ASSERT_EQ(unframe_record(kQuirky, &ctx_, 6, in.data(), &cursor, static_cast<std::uint32_t>(wire.size()),
                                 static_cast<std::uint32_t>(in.size()), &back),
                  0);
        EXPECT_EQ(back.jobStatus, -1400);
        // Writing the record back shows the loss: 7777 came in, -1400 was stored, and 9999 goes
        // out, while the other bytes stay the same.
        Bytes out(kBody + wire.size(), 0);
        cursor = out.data() + kBody;
        ASSERT_EQ(frame_record(kQuirky, &ctx_, 6, static_cast<std::uint32_t>(out.size()), out.data(), &cursor,
                               static_cast<std::uint32_t>(wire.size()), &back),
                  0);
        EXPECT_EQ(Bytes(out.begin() + kBody, out.end()), quirky_wire(6, 23, 9999, 4));
    }

    // Raw mode sends and accepts what the checks refuse.
    {
        Quirky bad = q;
        // Sets a valid hour so that the minute of 60 is the one value refused and the -9405 can't
        // be confused with the hour's code.
        bad.hour = 23;
        bad.date.Minute = 60;
        const Bytes wire = quirky_wire(6, 23, 2310, 60);
        Bytes out(kBody + wire.size(), 0);
        std::uint8_t* cursor = out.data() + kBody;
        EXPECT_EQ(frame_record(kQuirky, &ctx_, 6, static_cast<std::uint32_t>(out.size()), out.data(), &cursor,
                               static_cast<std::uint32_t>(wire.size()), &bad),
                  -9405);
        ASSERT_EQ(frame_record(kQuirky, &ctx_, 6, static_cast<std::uint32_t>(out.size()), out.data(), &cursor,
                               static_cast<std::uint32_t>(wire.size()), &bad, Mode::Raw),
                  0);
        EXPECT_EQ(Bytes(out.begin() + kBody, out.end()), wire);
        Quirky back{};
        cursor = out.data() + kBody;
        EXPECT_EQ(unframe_record(kQuirky, &ctx_, 6, out.data(), &cursor, static_cast<std::uint32_t>(wire.size()),
                                 static_cast<std::uint32_t>(out.size()), &back),
                  -9405);
        EXPECT_EQ(unframe_record(kQuirky, &ctx_, 6, out.data(), &cursor, static_cast<std::uint32_t>(wire.size()),
                                 static_cast<std::uint32_t>(out.size()), &back, Mode::Raw),
                  0);
        EXPECT_EQ(back.date.Minute, 60);
    }

    // The bytes reading may drop: the unchecked bool, the discarded dates, the status.
    std::vector<std::uint8_t> mask;
    // The mask has one entry per wire byte, 1 where reading may lose information. At version 4
    // that is byte 1 for the unchecked bool, 14 for the dropped dates and 2 for the mapped status.
    // The final 4 + 7 bytes, the date with its size, are all kept, making 31 entries.
    dropped_bytes(kQuirky, 4, mask);
    Bytes want{0, 1, 0, 0};
    want.insert(want.end(), 14, 1);
    want.insert(want.end(), {1, 1});
    want.insert(want.end(), 4 + 7, 0);
    EXPECT_EQ(mask, want);
}

// A size prefix is written from the nested record's size constant and checked against it.
TEST_F(Codec, SizePrefixFromConstant) {
    Quirky date{};
    date.date = {5, 4, 3, 2, 1, 2026};
    Bytes buf(kBody + 64, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    // 11 is the prefix of 4 plus the 7 bytes of the date's fields, so the wrong constant of 8
    // doesn't enter into this size. The outer size is therefore right, and the -9219 below comes
    // from the nested date: 7 bytes written against a constant of 8.
    EXPECT_EQ(record_size(kWrong, 5), 11u);
    EXPECT_EQ(frame_record(kWrong, &ctx_, 5, static_cast<std::uint32_t>(buf.size()), buf.data(), &cursor, 11, &date),
              -9219);
    // The prefix reached the buffer before the nested comparison failed, and its value of 8 shows
    // that it is taken from the constant. Setting it to 7, the true length of the fields, makes
    // the reader refuse it in turn, since it compares with the same constant.
    EXPECT_EQ(buf[kBody + 3], 8);
    buf[kBody + 3] = 7;
    EXPECT_EQ(unframe_record(kWrong, &ctx_, 5, buf.data(), &cursor, 11, static_cast<std::uint32_t>(buf.size()), &date),
              -9702);
    EXPECT_NE(log().find("CHECK_OS_DATE_RECORD_SIZE, OSCLTTRN_DATE_RECORD_SIZE=8, number=7"), std::string::npos);
}

// Most of a large record is bools and same-width integers side by side: runs of them,
// with a nested block of bools in between, read and written at every version, and a bad
// value in the middle of a run refused with one line, as for a lone field.
struct Flags {
    bool x, y, z;
};
// Neighbouring members of equal width form the runs. On the wire the three head bools are followed
// directly by the three nested ones, then the hour breaks the run.
struct Runs {
    bool head[3];
    Flags inner;
    std::uint8_t hour;
    std::uint64_t counts[3];
    std::uint32_t small[2];
    bool unchecked;
};
const Field kFlagsFields[] = {
    {"x", Kind::Bool, offsetof(Flags, x), 1, 1, Check::Boolean},
    {"y", Kind::Bool, offsetof(Flags, y), 1, 1, Check::Boolean},
    {"z", Kind::Bool, offsetof(Flags, z), 1, 1, Check::Boolean},
};
const Layout kFlags{"osCltTrnPrv_FrameOSFlagsRecord", "osCltTrnPrv_UnframeOSFlagsRecord", kFlagsFields};
Field nested_flags() {
    Field f{"inner", Kind::Nested, offsetof(Runs, inner), 0, 0};
    f.nested = &kFlags;
    return f;
}
// counts + 16 is the third eight-byte element. With a minimum version of 7, the run of 64-bit
// integers is two long at versions 4 and 6 and three long from 7 on, so the position of the fields
// after it moves by eight bytes.
Field later_count() {
    Field f{"c2", Kind::Uint, offsetof(Runs, counts) + 16, 8, 8};
    f.minVersion = 7;
    return f;
}
// Wire offsets used by the tests: bools at 0 to 5, with the nested ones from 3, and the hour at 6.
// The last three bytes are the unchecked bool and two reserved ones. The record has 34 bytes below
// version 7 and 42 from there on. Unlike the one in kSmallFields, this reserved entry has a check.
const Field kRunsFields[] = {
    {"h0", Kind::Bool, offsetof(Runs, head), 1, 1, Check::Boolean},
    {"h1", Kind::Bool, offsetof(Runs, head) + 1, 1, 1, Check::Boolean},
    {"h2", Kind::Bool, offsetof(Runs, head) + 2, 1, 1, Check::Boolean},
    nested_flags(),
    {"hour", Kind::Uint, offsetof(Runs, hour), 1, 1, Check::Hours},
    {"c0", Kind::Uint, offsetof(Runs, counts), 8, 8},
    {"c1", Kind::Uint, offsetof(Runs, counts) + 8, 8, 8},
    later_count(),
    {"s0", Kind::Uint, offsetof(Runs, small), 4, 4},
    {"s1", Kind::Uint, offsetof(Runs, small) + 4, 4, 4},
    {"unchecked", Kind::Bool, offsetof(Runs, unchecked), 1, 1, Check::None},
    {"reserved", Kind::Reserved, 0, 2, 0, Check::Reserved},
};
const Layout kRuns{"osCltTrnPrv_FrameOSRunsRecord", "osCltTrnPrv_UnframeOSRunsRecord", kRunsFields};

TEST_F(Codec, RunsOfBoolsAndIntegers) {
    Runs r{};
    r.head[0] = true;
    r.head[2] = true;
    r.inner = {false, true, true};
    r.hour = 23;
    r.counts[0] = 0x1112131415161718ull;
    r.counts[1] = 0x2122232425262728ull;
    r.counts[2] = 0x3132333435363738ull;
    r.small[0] = 0x41424344;
    r.small[1] = 0x51525354;
    r.unchecked = true;
    for (int version : {4, 6, 7, 11}) {
        SCOPED_TRACE(version);
        Wire w;
        for (bool b : {true, false, true, false, true, true}) w.u(b ? 1 : 0, 1);
        w.u(23, 1);
        w.u(r.counts[0], 8);
        w.u(r.counts[1], 8);
        if (version >= 7) w.u(r.counts[2], 8);
        w.u(r.small[0], 4);
        w.u(r.small[1], 4);
        w.u(1, 1);
        w.u(0, 2);
        const auto v = static_cast<std::uint8_t>(version);
        const auto size = static_cast<std::uint32_t>(w.b.size());
        Bytes buf(kBody + size, 0xEE);
        std::uint8_t* cursor = buf.data() + kBody;
        ASSERT_EQ(frame_record(kRuns, &ctx_, v, static_cast<std::uint32_t>(buf.size()), buf.data(), &cursor, size, &r),
                  0);
        EXPECT_EQ(Bytes(buf.begin() + kBody, buf.end()), w.b);

        Runs back{};
        cursor = buf.data() + kBody;
        ASSERT_EQ(unframe_record(kRuns, &ctx_, v, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()),
                                 &back),
                  0);
        EXPECT_EQ(cursor, buf.data() + buf.size());
        EXPECT_EQ(0, std::memcmp(back.head, r.head, 3));
        EXPECT_TRUE(!back.inner.x && back.inner.y && back.inner.z);
        EXPECT_EQ(back.hour, 23);
        EXPECT_EQ(back.counts[1], r.counts[1]);
        // At versions 4 and 6 the third counter isn't on the wire, so the zero from initialising
        // back must remain. A run read one element too long would put the following small integers
        // here.
        EXPECT_EQ(back.counts[2], version >= 7 ? r.counts[2] : 0u);
        EXPECT_EQ(back.small[1], r.small[1]);

        // An unchecked bool reads any nonzero byte as 1.
        buf[buf.size() - 3] = 0x7F;
        cursor = buf.data() + kBody;
        ASSERT_EQ(unframe_record(kRuns, &ctx_, v, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()),
                                 &back),
                  0);
        // Looks at the stored byte itself. EXPECT_TRUE would also accept a raw 0x7F, and a bool
        // holding anything but 0 or 1 is undefined to read.
        EXPECT_EQ(*reinterpret_cast<const std::uint8_t*>(&back.unchecked), 1);
    }

    // A 2 in the middle of each run of bools: refused, the cursor kept, one line.
    for (std::size_t at : {std::size_t{1}, std::size_t{4}}) {
        SCOPED_TRACE(at);
        Wire w;
        for (int i = 0; i < 7; ++i) w.u(0, 1);
        w.b.insert(w.b.end(), 8 + 8 + 8 + 4 + 4 + 1 + 2, 0);
        w.b[at] = 2;
        Bytes buf(kBody, 0);
        buf.insert(buf.end(), w.b.begin(), w.b.end());
        const auto size = static_cast<std::uint32_t>(w.b.size());
        // The log keeps growing during a test, so its earlier length is noted and cut off
        // afterwards. Without this, lines from previous reads would be counted and the check for
        // exactly one line would mean nothing.
        const std::string before = log();
        Runs back{};
        std::uint8_t* cursor = buf.data() + kBody;
        EXPECT_EQ(unframe_record(kRuns, &ctx_, 11, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()),
                                 &back),
                  -9400);
        EXPECT_EQ(cursor, buf.data() + kBody);
        const std::string lines = log().substr(before.size());
        const auto first = lines.find("CHECK_BOOLEAN number=2");
        ASSERT_NE(first, std::string::npos);
        EXPECT_EQ(lines.find("CHECK_BOOLEAN number=2", first + 1), std::string::npos);

        // Raw reads take the value as a bool.
        cursor = buf.data() + kBody;
        EXPECT_EQ(unframe_record(kRuns, &ctx_, 11, buf.data(), &cursor, size, static_cast<std::uint32_t>(buf.size()),
                                 &back, Mode::Raw),
                  0);
        EXPECT_EQ(at == 1 ? *reinterpret_cast<const std::uint8_t*>(&back.head[1])
                          : *reinterpret_cast<const std::uint8_t*>(&back.inner.y),
                  1);
    }

    // An hour of 24 among the bools: refused on reading and on writing, one line each.
    {
        Bytes buf(kBody + 42, 0);
        // Offset 6 is the hour, behind six bools; all other bytes are zero and valid. This hour
        // entry lacks readCheckOnly, so the write further down is refused as well.
        buf[kBody + 6] = 24;
        Runs back{};
        std::uint8_t* cursor = buf.data() + kBody;
        std::string before = log();
        EXPECT_EQ(unframe_record(kRuns, &ctx_, 11, buf.data(), &cursor, 42, static_cast<std::uint32_t>(buf.size()), &back),
                  -9404);
        std::string lines = log().substr(before.size());
        ASSERT_NE(lines.find("CHECK_HOURS number=24"), std::string::npos);
        EXPECT_EQ(lines.find("CHECK_HOURS number=24", lines.find("CHECK_HOURS number=24") + 1), std::string::npos);
        Runs bad = r;
        bad.hour = 24;
        before = log();
        EXPECT_EQ(frame_record(kRuns, &ctx_, 11, static_cast<std::uint32_t>(buf.size()), buf.data(), &cursor, 42, &bad),
                  -9404);
        EXPECT_EQ(cursor, buf.data() + kBody);
        lines = log().substr(before.size());
        ASSERT_NE(lines.find("CHECK_HOURS number=24"), std::string::npos);
        EXPECT_EQ(lines.find("CHECK_HOURS number=24", lines.find("CHECK_HOURS number=24") + 1), std::string::npos);
    }

    // A reserved byte that is not zero is refused even by a raw read.
    Bytes buf(kBody + 42, 0);
    // Raw mode skips value checks such as the bool and minute ones above, but the reserved check
    // still holds. The last byte of the record is the second reserved byte.
    buf.back() = 1;
    Runs back{};
    std::uint8_t* cursor = buf.data() + kBody;
    EXPECT_EQ(unframe_record(kRuns, &ctx_, 11, buf.data(), &cursor, 42, static_cast<std::uint32_t>(buf.size()), &back,
                             Mode::Raw),
              -9402);
}

}  // namespace
