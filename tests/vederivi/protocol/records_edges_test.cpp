// Anchors and edge cases of the credentials, date, policy, server, teaming, store and
// object records: golden bytes from the wire tables, and one table of checks per family.
#include <gtest/gtest.h>

#include <functional>

#include "record_visits.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "vederivi/osclt_protocol_sim.h"

namespace {

using namespace wire_test;

// Two samples with the default seed describe the same starting point. A test that must tell a
// member left alone from one that was decoded passes another seed, as the 99 and the 3 below do.
template <class T>
T sample(std::uint64_t seed = 77) {
    return filled<T>(WIRE_VISIT, seed);
}
// The bytes come from the field visit and no framer is passed in, so a reader's case does not hang
// on what a writer does. Nothing here expects a refusal either: records with wrong sizes or values
// are turned into bytes this way and then given to a reader.
template <class T>
Bytes wire_of(const T& r, int ver) {
    return expected_bytes(WIRE_VISIT, r, ver);
}

// One row of a check table. The call sits in run so that it happens inside run_cases, where what
// labels a mismatch. Rows that test more than a return code give back 1 when the extra check
// fails, and no row expects 1. Rows that join two calls with a bitwise or expect 0, which comes
// out only if both calls returned 0.
struct Case {
    const char* what;
    std::function<std::int32_t()> run;
    std::int32_t code;
};

// The helpers reduce a framer or unframer call to its return code, so a table row can be one
// expression. The size passed to a writer must be the record size for that version. A wrong size
// has its own codes, -9219 when writing and -9220 when reading, and these would hide the fault a
// row is after.
class RecordEdges : public RecordTest {
protected:
    // EXPECT and not ASSERT, so one mismatch does not hide the rows after it.
    void run_cases(const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(c.run(), c.code) << c.what;
    }
    // Overwrites width bytes at offset at, counted from the record's first byte, then reads the
    // result. The target starts as a copy of r, so a member the reader does not touch keeps r's
    // value and not zero. The target is copied to out on failure too, which lets a caller look at
    // what a refused read left behind.
    template <class T>
    std::int32_t read_patched(Unframer<T> u, T r, int ver, std::size_t at, std::uint64_t value, int width,
                              T* out = nullptr) {
        Bytes w = wire_of(r, ver);
        put_be(w, at, value, width);
        T back = r;
        const std::int32_t rc = unframe(u, w, ver, back);
        if (out != nullptr) *out = back;
        return rc;
    }
    // The framed bytes are dropped, so this suits rows that care only about the code. Use frame
    // directly when the output must be looked at.
    template <class T>
    std::int32_t write(Framer<T> f, const T& r, int ver, std::uint32_t size) {
        Bytes out;
        return frame(f, r, ver, size, out);
    }
    // Reads unpatched bytes, so a refusal here comes from the values in r itself or from the
    // version.
    template <class T>
    std::int32_t read(Unframer<T> u, const T& r, int ver) {
        T back = r;
        return unframe(u, wire_of(r, ver), ver, back);
    }
    // One byte short of the record: the writer's room, or the frame's received bytes.
    template <class T>
    std::int32_t write_short(Framer<T> f, const T& r, int ver, std::uint32_t size) {
        // The declared size stays right and only the room shrinks by one. That is why the expected
        // code is -9215 for lack of room and not -9219 for a wrong size.
        Bytes out;
        return frame(f, r, ver, size, size - 1, out);
    }
    template <class T>
    std::int32_t read_short(Unframer<T> u, const T& r, int ver) {
        Bytes w = wire_of(r, ver);
        // The size is taken before the last byte is dropped. Taken afterwards, the call would
        // declare a wrong record size and meet -9220 instead of the -9216 for missing bytes.
        const auto size = static_cast<std::uint32_t>(w.size());
        w.pop_back();
        T back = r;
        return unframe(u, w, ver, size, back);
    }
};

TEST_F(RecordEdges, GoldenBytes) {
    // Secure-mode credentials at version 11: the size 1040, the credentials, the hash string.
    auto secure = sample<OSCMNI_sCredentialsSecureModeType>();
    set_text(secure.PasswordSecureModeHashed, "");
    Bytes out;
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, secure, 11, 1304, out), 0);
    // The total is the 4-byte prefix, the 1040 bytes of credentials and the 260 bytes of the hash
    // string: 4 + 1040 + 260 = 1304. The hash therefore starts at 1044, where the tail comparison
    // below begins.
    ASSERT_EQ(out.size(), 1304u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x00, 0x00, 0x04, 0x10}));
    EXPECT_EQ(Bytes(out.begin() + 1044, out.end()), Bytes(260, 0));
    // Skips the 4-byte prefix and the first 260 bytes of the credentials, so the size is expected
    // at offset 264.
    EXPECT_EQ(get_be(out, 4 + 260, 4), secure.ClientCredentials.ProductVersionStringSize);

    // Year 2024 after the five one-byte fields; the 22-byte period; 65536 as a u32.
    OSCMN_sDateType date{59, 59, 23, 31, 12, 2024};
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSDateRecord, date, 4, 7, out), 0);
    // 2024 is 0x07E8, or 7 * 256 + 232, so the high byte comes first. The whole record is 5 + 2 =
    // 7 bytes, the same 7 that prefixes a nested date.
    EXPECT_EQ(out, (Bytes{59, 59, 23, 31, 12, 0x07, 0xE8}));
    OSCMN_sDatePeriodFilterType period{{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSDatePeriodRecord, period, 7, 22, out), 0);
    // Each date carries its own 4-byte size of 7, which makes 2 * (4 + 7) = 22. The small years 6
    // and 12 show up as 0, 6 and 0, 12.
    EXPECT_EQ(out, (Bytes{0, 0, 0, 7, 1, 2, 3, 4, 5, 0, 6, 0, 0, 0, 7, 7, 8, 9, 10, 11, 0, 12}));
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 65536};
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSObjectStorageModeRecord, mode, 9, 5, out), 0);
    // The mode shrinks to one byte on the wire, so the record is 1 + 4 = 5 bytes whatever size the
    // enum has in memory.
    EXPECT_EQ(out, (Bytes{2, 0x00, 0x01, 0x00, 0x00}));

    // Version 4's blackout policy: 141 bytes, the last 70 zero; a trailing window read back
    // is checked and kept nowhere.
    auto blackout = sample<OSCMN_sBlackoutPolicyType>();
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSBlackoutPolicyRecord, blackout, 4, 141, out), 0);
    EXPECT_EQ(Bytes(out.begin() + 71, out.end()), Bytes(70, 0));
    Bytes v5;
    ASSERT_EQ(frame(osCltTrnPrv_FrameOSBlackoutPolicyRecord, blackout, 5, 71, v5), 0);
    // Apart from the tail, versions 4 and 5 must agree byte for byte, so a change to the shared 71
    // bytes has to hold for both.
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 71), v5);
    Bytes tail = out;
    // Steps of 5 over 70 bytes give 14 trailing windows. Each gets a set flag, an hour of 23 and a
    // minute of 59, all at the top of what is accepted, so the read below must pass with a tail
    // that is not zero.
    for (std::size_t i = 71; i < 141; i += 5) {
        tail[i] = 1;
        tail[i + 1] = 23;
        tail[i + 4] = 59;
    }
    OSCMN_sBlackoutPolicyType back{};
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSBlackoutPolicyRecord, tail, 4, back), 0);
    EXPECT_EQ(0, std::memcmp(&back, &blackout, sizeof back));
    // 136 is 71 + 13 * 5, the flag of the last trailing window. A 2 is no valid flag, so the -9400
    // shows that the checks run to the end of the tail even though its values are dropped.
    tail[136] = 2;
    EXPECT_EQ(unframe(osCltTrnPrv_UnframeOSBlackoutPolicyRecord, tail, 4, back), -9400);
}

TEST_F(RecordEdges, ServerPropertiesAnchors) {
    auto props = sample<OSCMN_sServerPropertiesType>();
    // Eight different bytes make a swapped or shifted byte show up, which a small value with
    // leading zeros could hide.
    props.NegotiatedProtocolVersion = 0x0102030405060708ull;
    // Where the landmarks of the record lie in each version. The capabilities prefix follows the
    // reserved bytes directly only at version 4, where 607 + 1 = 608. Later versions have three
    // more bytes between them: 631 + 1 + 3 = 635 and 891 + 3 + 3 = 897.
    struct Anchor {
        int version;
        std::size_t firstU64, reserved, reservedBytes, capsPrefix;
        std::uint32_t capsSize;
    };
    const Anchor anchors[] = {{4, 520, 607, 1, 608, 70},    {5, 520, 631, 1, 635, 200},  {6, 780, 891, 3, 897, 238},
                              {7, 780, 891, 3, 897, 253},   {8, 780, 891, 3, 897, 254},  {9, 780, 891, 3, 897, 256},
                              {10, 780, 891, 3, 897, 257},  {11, 780, 891, 3, 897, 262}};
    for (const auto& a : anchors) {
        SCOPED_TRACE(a.version);
        Bytes out;
        // Indexed by version minus 4, so version 11 takes the eighth entry, 1443. From version 6
        // on the record grows exactly as its capabilities do: 1434 - 1419 is 15, and so is 253 -
        // 238. A new capability must change both tables.
        const std::uint32_t sizes[] = {1030, 1119, 1419, 1434, 1435, 1437, 1438, 1443};
        ASSERT_EQ(frame(osCltTrnPrv_FrameOSServerPropertiesRecord, props, a.version, sizes[a.version - 4], out), 0);
        EXPECT_EQ(get_be(out, a.firstU64, 8), 0x0102030405060708ull);
        EXPECT_EQ(get_be(out, a.reserved, static_cast<int>(a.reservedBytes)), 0u);
        EXPECT_EQ(get_be(out, a.capsPrefix, 4), a.capsSize);
        EXPECT_EQ(get_be(out, a.capsPrefix + 4 + a.capsSize, 4), a.version == 4 ? 141u : 71u);
        // Whatever the reserved bytes hold is accepted and stored nowhere.
        for (std::size_t i = 0; i < a.reservedBytes; ++i) out[a.reserved + i] = 0xA5;
        // Starting from props and not from zero gives the Reserved comparison its meaning: the
        // 0xA5 bytes just put on the wire would show if the reader copied them.
        OSCMN_sServerPropertiesType back = props;
        ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSServerPropertiesRecord, out, a.version, back), 0);
        EXPECT_EQ(0, std::memcmp(back.Reserved, props.Reserved, sizeof back.Reserved));
    }
}

TEST_F(RecordEdges, CredentialsDatesAndPolicies) {
    const auto cred = sample<OSCMN_sCredentialsType>();
    const auto secure = sample<OSCMNI_sCredentialsSecureModeType>();
    auto session = sample<OSCMNI_sSecureSessionAncilliariesType>();
    // Both members are pinned, so a row that patches one of them knows what the other holds.
    session.KeyLength = 32;
    session.HashingIterations = 10000;
    const OSCMN_sDateType date{59, 59, 23, 31, 12, 2024};
    auto bad_date = [&](int field, std::uint8_t value) {
        OSCMN_sDateType d = date;
        (&d.Second)[field] = value;
        return d;
    };
    OSCMN_sThrottleWindowType window{};
    window.ThrottleWindowStartTimeHoursLocal = 24;  // disabled, still checked
    const auto blackout = sample<OSCMN_sBlackoutPolicyType>();
    const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_NONE, 4096};
    OSCMN_sStorageEncryptionPolicyType two;
    std::memset(&two, 2, sizeof two);

    std::vector<Case> cases;
    for (int field = 0; field < 5; ++field) {
        // Each entry is one past the highest value for its field, in the order second, minute,
        // hour, day, month. The unpatched date holds 59, 59, 23, 31 and 12, so the field under
        // test is the only one out of range.
        const std::uint8_t bad[] = {60, 60, 24, 32, 13};
        const std::int32_t code[] = {-9406, -9405, -9404, -9408, -9407};
        // Captured by value because the rows run after the loop, when field, bad and code no
        // longer exist. A capture by reference would dangle.
        cases.push_back({"date written", [=, this] { return write(osCltTrnPrv_FrameOSDateRecord, bad_date(field, bad[field]), 4, 7); }, code[field]});
        // The five fields take one byte each in the same order on the wire, so the loop index also
        // serves as the byte offset.
        cases.push_back({"date read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSDateRecord, date, 4, field, bad[field], 1); }, code[field]});
    }
    const OSCMN_sDateType zero_day{0, 0, 0, 0, 0, 0};
    // Day and month have an upper limit but no lower one: zero passes in both directions, so an
    // all-zero date can be framed and read back.
    cases.push_back({"day 0 month 0", [=, this] { return write(osCltTrnPrv_FrameOSDateRecord, zero_day, 4, 7) | read(osCltTrnPrv_UnframeOSDateRecord, zero_day, 4); }, 0});
    OSCMN_sDatePeriodFilterType period{date, date};
    // The second size prefix lies behind the first date, at 4 + 7 = 11, and 8 replaces the only
    // size it accepts, 7.
    cases.push_back({"period second prefix 8", [=, this] {
        OSCMN_sDatePeriodFilterType back{};
        const std::int32_t rc = read_patched(osCltTrnPrv_UnframeOSDatePeriodRecord, period, 4, 11, 8, 4, &back);
        return back.StartDate.Year == 2024 ? rc : 1;
    }, -9702});
    // Two faults at once, a bad mode and no room at all. Getting -9720 and not -9215 fixes the
    // order: the value is checked before the room.
    cases.push_back({"mode 3 refused before the room", [=, this] {
        OSCMN_sObjectStorageModeType m = mode;
        m.DedupeMode = static_cast<OSCMN_eDedupeModeType>(3);
        Bytes out;
        return frame(osCltTrnPrv_FrameOSObjectStorageModeRecord, m, 4, 5, 0, out);
    }, -9720});
    // The target starts with DEDUPEMODE_NONE, so finding it there afterwards means that the
    // refused 3 was not stored.
    cases.push_back({"mode byte 3 read, member kept", [=, this] {
        OSCMN_sObjectStorageModeType back{};
        const std::int32_t rc = read_patched(osCltTrnPrv_UnframeOSObjectStorageModeRecord, mode, 4, 0, 3, 1, &back);
        return back.DedupeMode == OSCMN_DEDUPEMODE_NONE ? rc : 1;
    }, -9720});
    cases.push_back({"encryption byte 2 read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSStorageEncryptionPolicyRecord, OSCMN_sStorageEncryptionPolicyType{true}, 4, 0, 2, 1); }, -9400});
    cases.push_back({"encryption 2 written as it is", [=, this] {
        Bytes out;
        const std::int32_t rc = frame(osCltTrnPrv_FrameOSStorageEncryptionPolicyRecord, two, 4, 1, out);
        return rc == 0 && out[0] == 2 ? 0 : 1;
    }, 0});
    // Together with the next two rows this pins the top of the range: 3 is the last mode accepted,
    // and 4 is refused both when written and when read.
    cases.push_back({"write mode 3", [=, this] { return write(osCltTrnPrv_FrameOSWritePolicyRecord, OSCMN_sWritePolicyType{OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW}, 4, 1); }, 0});
    cases.push_back({"write mode 4 written", [=, this] { return write(osCltTrnPrv_FrameOSWritePolicyRecord, OSCMN_sWritePolicyType{static_cast<OSCMN_eWriteBandwidthModeType>(4)}, 4, 1); }, -9717});
    cases.push_back({"write mode 4 read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSWritePolicyRecord, OSCMN_sWritePolicyType{}, 4, 0, 4, 1); }, -9717});
    // The window's enabled flag is off, yet the hour still counts. A caller cannot leave unused
    // windows filled with arbitrary values.
    cases.push_back({"disabled window, hour 24 written", [=, this] { return write(osCltTrnPrv_FrameOSThrottleWindowRecord, window, 4, 13); }, -9404});
    // The window read here is all zero apart from the patched byte, so the range check on reading
    // does not depend on the flag either.
    cases.push_back({"window hour 24 read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSThrottleWindowRecord, OSCMN_sThrottleWindowType{}, 4, 9, 24, 1); }, -9404});
    cases.push_back({"window minute 60 read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSThrottleWindowRecord, OSCMN_sThrottleWindowType{}, 4, 12, 60, 1); }, -9405});
    cases.push_back({"window flag 2 read", [=, this] { return read_patched(osCltTrnPrv_UnframeOSBlackoutWindowRecord, OSCMN_sBlackoutWindowType{}, 4, 0, 2, 1); }, -9400});
    // 141 is a valid size for this policy, but only at version 4. The size has to match the
    // version being framed, not just some known layout.
    cases.push_back({"blackout v5 framed as 141", [=, this] {
        Bytes out;
        return frame(osCltTrnPrv_FrameOSBlackoutPolicyRecord, blackout, 5, 141, out);
    }, -9219});
    cases.push_back({"blackout v5 read as 141", [=, this] {
        Bytes w = wire_of(blackout, 5);
        // The buffer really grows to 141 bytes, so the refusal can only be about the size for
        // version 5 and not about missing data.
        w.resize(141, 0);
        OSCMN_sBlackoutPolicyType back{};
        return unframe(osCltTrnPrv_UnframeOSBlackoutPolicyRecord, w, 5, 141, back);
    }, -9220});
    // The room is the full 1304 bytes, so what is refused is the declared 780, the size of plain
    // credentials.
    cases.push_back({"secure mode v11 framed as 780", [=, this] {
        Bytes out;
        return frame(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, secure, 11, 780, 1304, out);
    }, -9219});
    cases.push_back({"secure mode v10 framed as 1304", [=, this] { return write(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, secure, 10, 1304); }, -9219});
    cases.push_back({"credentials one byte short, written", [=, this] { return write_short(osCltTrnPrv_FrameOSClientCredentialsRecord, cred, 5, 780); }, -9215});
    cases.push_back({"credentials one byte short, read", [=, this] { return read_short(osCltTrnPrv_UnframeOSClientCredentialsRecord, cred, 11); }, -9216});
    // Zero passes for both members although a key length of 16 and an iteration count of 1 are
    // refused. The checks are therefore not plain minimums, and zero has to stay a separate case.
    cases.push_back({"key length 0, iterations 0", [=, this] {
        OSCMNI_sSecureSessionAncilliariesType s = session;
        s.KeyLength = 0;
        s.HashingIterations = 0;
        return read(osCltTrnPrv_UnframeOSSecureSessionRecord, s, 11);
    }, 0});
    cases.push_back({"key length 16", [=, this] { return read_patched(osCltTrnPrv_UnframeOSSecureSessionRecord, session, 11, 0, 16, 4); }, -9785});
    cases.push_back({"iterations 9999", [=, this] { return read_patched(osCltTrnPrv_UnframeOSSecureSessionRecord, session, 11, 68, 9999, 4); }, -9786});
    cases.push_back({"iterations 1", [=, this] { return read_patched(osCltTrnPrv_UnframeOSSecureSessionRecord, session, 11, 68, 1, 4); }, -9786});
    // There is no upper limit. The value also guards the comparison's type: taken as a signed
    // 32-bit number it would be -1 and fall below the minimum.
    cases.push_back({"iterations max", [=, this] { return read_patched(osCltTrnPrv_UnframeOSSecureSessionRecord, session, 11, 68, 4294967295u, 4); }, 0});
    cases.push_back({"session one byte short", [=, this] { return read_short(osCltTrnPrv_UnframeOSSecureSessionRecord, session, 11); }, -9216});
    run_cases(cases);

    // Credentials at version 4 leave the password alone, at 10 the product version.
    OSCMN_sCredentialsType back = sample<OSCMN_sCredentialsType>(99);
    // The seed differs from the one behind cred, so an untouched member can be told from a decoded
    // one. This copy is also what resets back before the second read.
    const OSCMN_sCredentialsType before = back;
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSClientCredentialsRecord, wire_of(cred, 4), 4, back), 0);
    EXPECT_EQ(back.PasswordStringSize, before.PasswordStringSize);
    EXPECT_EQ(0, std::memcmp(back.PasswordString, before.PasswordString, sizeof back.PasswordString));
    back = before;
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSClientCredentialsRecord, wire_of(cred, 10), 10, back), 0);
    EXPECT_EQ(back.ProductVersionStringSize, before.ProductVersionStringSize);
    // The counterpart of the version 4 check: at version 10 the password size does arrive from the
    // wire.
    EXPECT_EQ(back.PasswordStringSize, cred.PasswordStringSize);
}

TEST_F(RecordEdges, ServerProperties) {
    const auto props = sample<OSCMN_sServerPropertiesType>();
    const std::uint32_t sizes[] = {1030, 1119, 1419, 1434, 1435, 1437, 1438, 1443};
    // Most wrong prefixes used with this helper are right for another version: 257 belongs to
    // version 10, 70 to version 4, and the blackout sizes 71 and 141 are swapped. The reader must
    // compare with the size for the version in hand, not with a set of known sizes. Offset 1118 in
    // the version 5 row is the last byte of its 1119.
    auto read_props = [&](int ver, std::size_t at, std::uint64_t value, int width) {
        return read_patched(osCltTrnPrv_UnframeOSServerPropertiesRecord, props, ver, at, value, width);
    };
    // Capabilities prefix at 608 (4), 635 (5), 897 (6 on); the blackout prefix follows
    // the capabilities, the throttle prefix the blackout policy.
    const std::vector<Case> cases = {
        {"capabilities prefix 257 at 11", [&] { return read_props(11, 897, 257, 4); }, -9710},
        {"capabilities prefix 70 at 5", [&] { return read_props(5, 635, 70, 4); }, -9710},
        {"blackout prefix 71 at 4", [&] { return read_props(4, 608 + 4 + 70, 71, 4); }, -9704},
        {"blackout prefix 141 at 5", [&] { return read_props(5, 635 + 4 + 200, 141, 4); }, -9704},
        {"throttle prefix 191", [&] { return read_props(6, 897 + 4 + 238 + 4 + 71, 191, 4); }, -9705},
        {"date prefix 8", [&] { return read_props(6, 780 + 48 + 1 + 24, 8, 4); }, -9702},
        {"lock flag 2", [&] { return read_props(6, 780 + 48, 2, 1); }, -9400},
        {"capability flag 2", [&] { return read_props(9, 897 + 4, 2, 1); }, -9400},
        {"last flag 2 at 5", [&] { return read_props(5, 1118, 2, 1); }, -9400},
        {"u64 all ones", [&] { return read_props(7, 780, ~0ull, 8); }, 0},
        {"one byte short", [&] { return read_short(osCltTrnPrv_UnframeOSServerPropertiesRecord, props, 8); }, -9216},
        {"record size of another version", [&] {
            OSCMN_sServerPropertiesType back = props;
            // The bytes are version 7's 1434, while sizes[4] declares version 8's 1435. The buffer
            // is then also one byte short of the declared size, so -9220 instead of -9216 shows
            // that the size is checked against the version first.
            return unframe(osCltTrnPrv_UnframeOSServerPropertiesRecord, wire_of(props, 7), 7, sizes[4], back);
        }, -9220},
    };
    run_cases(cases);

    // Version 4: the variable-block modes and store management take their stored values.
    OSCMN_sServerPropertiesType back{};
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSServerPropertiesRecord, wire_of(props, 4), 4, back), 0);
    const auto& modes = back.ServerCapabilities.SupportDataSessionModesForStorageModeVariableBlock;
    // The record started out zeroed, so the reader itself must have set these flags, which version
    // 4 does not carry on the wire.
    EXPECT_TRUE(modes.SupportLowBWWrite && modes.SupportHighBWWrite && modes.SupportHighBWRead);
    EXPECT_FALSE(modes.SupportRawWrite);
    EXPECT_TRUE(back.ServerCapabilities.SupportObjectStoreServerManagement);
    EXPECT_EQ(back.ServerCapabilities.MaximumDataSessions, 0u);
    // Version 11 reads it from the wire: a 0 stays 0.
    auto zero = props;
    zero.ServerCapabilities.SupportObjectStoreServerManagement = false;
    back = props;
    // Preset to the opposite of the wire value, so the false checked below has to come from the
    // bytes. A leftover of version 4's stored value would show as true.
    back.ServerCapabilities.SupportObjectStoreServerManagement = true;
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSServerPropertiesRecord, wire_of(zero, 11), 11, back), 0);
    EXPECT_FALSE(back.ServerCapabilities.SupportObjectStoreServerManagement);
}

TEST_F(RecordEdges, Teaming) {
    auto policy = sample<OSCMN_sTeamingPolicyType>();
    auto member = sample<OSCMN_sTeamMemberType>();
    // The size is assigned last so that it stands whatever set_text left there. A size counts
    // characters without the terminator: 1 fits "a", and 5 does not. IsConfigured is off to show
    // that an unused slot has its address checked all the same.
    auto one_char_size = [](OSCMN_sTeamMemberType m, std::uint32_t size) {
        set_text(m.ServerAddress, "a");
        m.IsConfigured = false;
        m.ServerAddress.StringSize = size;
        return m;
    };
    auto full_address = member;
    // All 256 bytes are filled, leaving no place for a terminator, and this is refused although
    // the size of 256 matches. The 255 characters below are the longest text that passes.
    std::memset(full_address.ServerAddress.String, 'x', sizeof full_address.ServerAddress.String);
    full_address.ServerAddress.StringSize = 256;
    auto longest = member;
    set_text(longest.ServerAddress, std::string(255, 'y'));
    const auto store = sample<OSCMN_sObjectStoreTeamingType>();
    auto ff = store;
    std::memset(ff.TeamedObjectStoreUUID.UUID, 0xFF, 16);
    auto many = sample<OSCMN_sTeamMembersType>();
    // The record has (17217 - 1) / 269 = 64 slots, so 200 is more than it can hold. Neither
    // direction compares the count with the slots.
    many.NumTeamMembers = 200;
    // Set after the copies above were made, so full_address and longest keep their sampled ports.
    // The rows capture member by reference and therefore see 0 and 65535, the ends of the 16-bit
    // range.
    member.ServerCommandPort = 0;
    member.ServerDataPort = 65535;

    // The policy offsets add up from the front: 1 + 4 + 17217 = 17222 for the capabilities prefix,
    // + 4 + 4 = 17230 for the bid, + 4 + 56 = 17290 for routing, and + 4 + 16 = 17310 for the
    // whole record. A change in one part moves every later offset. Capturing by reference is fine
    // because run_cases is called while the locals still exist.
    const std::vector<Case> cases = {
        {"address size 5, one character, written", [&] { return write(osCltTrnPrv_FrameOSTeamMemberRecord, one_char_size(member, 5), 4, 265); }, -9700},
        {"address size 5, one character, read", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamMemberRecord, one_char_size(member, 1), 4, 1, 5, 4); }, -9700},
        {"address size 1, one character", [&] { return write(osCltTrnPrv_FrameOSTeamMemberRecord, one_char_size(member, 1), 4, 265) | read(osCltTrnPrv_UnframeOSTeamMemberRecord, one_char_size(member, 1), 4); }, 0},
        {"address fills 256 bytes", [&] { return write(osCltTrnPrv_FrameOSTeamMemberRecord, full_address, 4, 265); }, -9700},
        {"address of 255 characters", [&] { return write(osCltTrnPrv_FrameOSTeamMemberRecord, longest, 4, 265) | read(osCltTrnPrv_UnframeOSTeamMemberRecord, longest, 4); }, 0},
        {"ports 0 and 65535", [&] { return read(osCltTrnPrv_UnframeOSTeamMemberRecord, member, 4); }, 0},
        {"configured flag 2", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamMemberRecord, member, 4, 0, 2, 1); }, -9400},
        {"200 members pass", [&] { return write(osCltTrnPrv_FrameOSTeamMembersRecord, many, 4, 17217) | read(osCltTrnPrv_UnframeOSTeamMembersRecord, many, 4); }, 0},
        {"slot size 264", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamMembersRecord, many, 4, 1 + 269 * 3, 264, 4); }, -9746},
        {"members size 17216", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 1, 17216, 4); }, -9747},
        {"capabilities size 5", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 17222, 5, 4); }, -9748},
        {"bid size 55", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 17230, 55, 4); }, -9749},
        {"routing size 17", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 17290, 17, 4); }, -9750},
        {"teamed flag 2", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 0, 2, 1); }, -9400},
        {"capability flag 2", [&] { return read_patched(osCltTrnPrv_UnframeOSTeamingPolicyRecord, policy, 4, 17229, 2, 1); }, -9400},
        {"uuid size 17", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, store, 4, 0, 17, 4); }, -9752},
        {"uuid size 0", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, store, 4, 29, 0, 4); }, -9752},
        {"uuid of 0xFF bytes", [&] { return read(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, ff, 4); }, 0},
        {"member index 255", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreTeamingRecord, store, 4, 20, 255, 1); }, 0},
        {"object teaming uuid 15", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectTeamingRecord, sample<OSCMN_sObjectTeamingType>(), 6, 56, 15, 4); }, -9752},
        {"job teaming one byte short", [&] { return read_short(osCltTrnPrv_UnframeOSObjectDataJobTeamingRecord, sample<OSCMN_sObjectDataJobTeamingType>(), 6); }, -9216},
        {"policy one byte short, written", [&] { return write_short(osCltTrnPrv_FrameOSTeamingPolicyRecord, policy, 6, 17310); }, -9215},
    };
    run_cases(cases);

    // A member slot that fails stops the read; the slots before it are filled.
    OSCMN_sTeamMembersType back{};
    // 1 + 269 * 3 = 808 skips the leading byte and three whole slots of 4 + 265 bytes, so the
    // prefix that fails is the fourth slot's.
    EXPECT_EQ(read_patched(osCltTrnPrv_UnframeOSTeamMembersRecord, many, 4, 1 + 269 * 3, 264, 4, &back), -9746);
}

TEST_F(RecordEdges, StoresAndObjects) {
    auto store = sample<OSCMN_sObjectStoreType>();
    const auto status = sample<OSCMN_sObjectStoreStatusType>();
    const auto caps = sample<OSCMN_sObjectStoreCapabilitiesType>();
    auto read_store = [&](int ver, std::size_t at, std::uint64_t value, int width) {
        return read_patched(osCltTrnPrv_UnframeOSObjectStoreRecord, store, ver, at, value, width);
    };
    osclt_layouts::ObjectWithMetaOffset object{sample<osclt_layouts::ObjectWithMetaOffset>().Object, 0x12345678};
    // The object's unframer has one more output, the meta-data offset, so it does not fit the
    // Unframer type that read_patched takes. This repeats the same steps by hand: patch the bytes,
    // start from a copy, and hand the result out even on failure.
    auto read_object = [&](int ver, std::size_t at, std::uint64_t value, int width,
                           osclt_layouts::ObjectWithMetaOffset* out = nullptr) {
        Bytes w = wire_of(object, ver);
        put_be(w, at, value, width);
        osclt_layouts::ObjectWithMetaOffset back = object;
        // The record is placed behind kBody zero bytes. The cursor starts at the record while the
        // base pointer stays at the front of the buffer, and the two sizes passed below are the
        // record's alone and the whole buffer's.
        Bytes buf(kBody, 0);
        buf.insert(buf.end(), w.begin(), w.end());
        std::uint8_t* cursor = buf.data() + kBody;
        const std::int32_t rc =
            osCltTrnPrv_UnframeOSObjectRecord(&ctx_, static_cast<std::uint8_t>(ver), buf.data(), &cursor,
                                              static_cast<std::uint32_t>(w.size()),
                                              static_cast<std::uint32_t>(buf.size()), &back.Object, &back.MetaDataOffset);
        if (out != nullptr) *out = back;
        return rc;
    };
    // Store offsets: Id 0, state 8, key 9, description 269, version 529, then from 537 the
    // overwrite count (7 on) and the security mode (11).
    const std::size_t afterPolicy7 = 539 + 11 + 11 + 13 + 5 + 20 + 28 + 5 + 17314;
    // Offsets depend on the version: from 537, version 4 has one 11-byte date slot, and versions 5
    // and 6 have two. At version 7 the overwrite count moves everything after it by 2. There
    // afterPolicy7 is 17946, and adding the status at 4 + 91 and the store teaming at 4 + 57 gives
    // 18102, the full record.
    const std::vector<Case> cases = {
        {"config state 6", [&] { return read_store(4, 8, 6, 1); }, -9721},
        {"overwrite count 7", [&] { return read_store(7, 537, 7, 2); }, 0},
        {"overwrite count 2", [&] { return read_store(7, 537, 2, 2); }, -9769},
        {"security mode 3", [&] { return read_store(11, 539, 3, 1); }, -9782},
        {"creation date prefix 6", [&] { return read_store(4, 537, 6, 4); }, -9702},
        {"capabilities prefix 8", [&] { return read_store(4, 537 + 11, 8, 4); }, -9709},
        {"write policy prefix 2", [&] { return read_store(4, 537 + 11 + 13, 2, 4); }, -9703},
        {"quota prefix 15", [&] { return read_store(4, 537 + 11 + 13 + 5, 15, 4); }, -9714},
        {"retention prefix 25", [&] { return read_store(4, 537 + 11 + 13 + 5 + 20, 25, 4); }, -9715},
        {"encryption prefix 0", [&] { return read_store(5, 537 + 22 + 13 + 5 + 20 + 28, 0, 4); }, -9742},
        {"teaming policy prefix 17309", [&] { return read_store(6, 537 + 22 + 13 + 5 + 20 + 28 + 5, 17309, 4); }, -9751},
        {"status prefix 83 at 7", [&] { return read_store(7, afterPolicy7, 83, 4); }, -9708},
        {"store teaming prefix 56", [&] { return read_store(7, afterPolicy7 + 95, 56, 4); }, -9753},
        {"key size 5 for six characters", [&] {
            auto s = store;
            // The mismatch runs the other way from the team member rows: here the size is too
            // small for the text, and it gets the same -9700. A size must match its text exactly.
            set_text(s.Key, "abcdef");
            return read_patched(osCltTrnPrv_UnframeOSObjectStoreRecord, s, 4, 9, 5, 4);
        }, -9700},
        {"status flag 1 at 4", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, status, 4, 64, 1, 1); }, 0},
        {"status flag 2 at 4", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, status, 4, 64, 2, 1); }, -9400},
        {"online 2", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, status, 7, 88, 2, 1); }, -9400},
        {"health 200", [&] { return read_patched(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, status, 7, 90, 200, 1); }, 0},
        {"store one byte short", [&] { return read_short(osCltTrnPrv_UnframeOSObjectStoreRecord, store, 11); }, -9216},
        {"object config state 6", [&] { return read_object(7, 8, 6, 1); }, -9721},
        {"object meta size max", [&] { return read_object(4, 285 + 11 + 11 + 9 + 516, 0xFFFFFFFFu, 4); }, 0},
        {"object storage-mode prefix 8 at 5", [&] { return read_object(5, 326, 8, 4); }, -9706},
        {"object teaming prefix 91 at 6", [&] { return read_object(6, 859, 91, 4); }, -9754},
        {"object date prefix 8", [&] { return read_object(5, 301 + 11, 8, 4); }, -9702},
        {"tag list 512th byte set", [&] { return read_object(4, 285 + 22 + 9 + 4 + 511, 'z', 1); }, -9700},
    };
    run_cases(cases);

    // Store capabilities: a 2 in the sixth place fails after the first five were stored.
    OSCMN_sObjectStoreCapabilitiesType back{};
    auto on = caps;
    std::memset(&on, 1, sizeof on);
    EXPECT_EQ(read_patched(osCltTrnPrv_UnframeOSCapabilitiesRecord, on, 4, 5, 2, 1, &back), -9400);
    EXPECT_TRUE(back.SupportStorageModeVariableBlockDedupe && back.SupportWriteInPlace);

    // Health stored as received; the version-4 store takes security mode 1.
    OSCMN_sObjectStoreStatusType st{};
    ASSERT_EQ(read_patched(osCltTrnPrv_UnframeOSObjectStoreStatusRecord, status, 7, 90, 200, 1, &st), 0);
    EXPECT_EQ(static_cast<int>(st.HealthStatus), 200);
    OSCMN_sObjectStoreType sb = sample<OSCMN_sObjectStoreType>(3);
    // Preset to the other mode, so LEGACY afterwards must come from the reader. The bytes are
    // version 6's, which carry no security mode.
    sb.ObjectStoreSecurityMode = OSCMN_SECURITYMODE_SECURE;
    ASSERT_EQ(unframe(osCltTrnPrv_UnframeOSObjectStoreRecord, wire_of(store, 6), 6, sb), 0);
    EXPECT_EQ(sb.ObjectStoreSecurityMode, OSCMN_SECURITYMODE_LEGACY);

    // The object's meta-data offset comes out beside the record, at every version; the
    // storage-mode failure leaves the three dates stored; a null offset is refused.
    osclt_layouts::ObjectWithMetaOffset ob{};
    // Patching the Id with its own value changes nothing, so this is a plain read through the
    // helper.
    ASSERT_EQ(read_object(4, 0, object.Object.Id, 8, &ob), 0);
    EXPECT_EQ(ob.MetaDataOffset, 0x12345678u);
    EXPECT_EQ(read_object(5, 326, 8, 4, &ob), -9706);
    EXPECT_EQ(ob.Object.DataLastModifiedDateUTC.Year, object.Object.DataLastModifiedDateUTC.Year);
    Bytes w = wire_of(object, 7);
    Bytes buf(kBody, 0);
    buf.insert(buf.end(), w.begin(), w.end());
    std::uint8_t* cursor = buf.data() + kBody;
    EXPECT_EQ(osCltTrnPrv_UnframeOSObjectRecord(&ctx_, 7, buf.data(), &cursor, 979,
                                                static_cast<std::uint32_t>(buf.size()), &ob.Object, nullptr),
              -1000);
    // The cursor has not moved, so the null pointer is refused without consuming any of the
    // record.
    EXPECT_EQ(cursor, buf.data() + kBody);
}

// The appliance side frames with the same tables; in raw mode it sends what the
// library refuses, and the library's reader refuses it.
TEST_F(RecordEdges, RawModeSendsRefusedValues) {
    auto store = sample<OSCMN_sObjectStoreType>();
    // Two faults are planted, far apart in the record: the state at offset 8 and the hour in the
    // creation date after offset 537. The calls below meet them one at a time.
    store.ConfigState = static_cast<OSCMN_eConfigStateType>(9);
    store.CreationDateUTC.Hour = 24;
    Bytes out;
    EXPECT_EQ(frame(osCltTrnPrv_FrameOSObjectStoreRecord, store, 7, 18102, out), -9721);
    Bytes buf(kBody + 18102, 0);
    std::uint8_t* cursor = buf.data() + kBody;
    // The same record and size as the refused call above, now through the layout table in raw
    // mode. Success means that both bad values went out as they were.
    ASSERT_EQ(osclt_codec::frame_record(osclt_layouts::kObjectStore, &ctx_, 7, static_cast<std::uint32_t>(buf.size()),
                                        buf.data(), &cursor, 18102, &store, osclt_codec::Mode::Raw),
              0);
    EXPECT_EQ(buf[kBody + 8], 9);
    // At version 7 the creation date's prefix lies at 537 + 2, behind the overwrite count. Raw
    // mode lifts the checks on values but still writes a correct structure.
    EXPECT_EQ(get_be(buf, kBody + 537 + 2, 4), 7u);  // the size prefix still comes from the constant
    OSCMN_sObjectStoreType back{};
    EXPECT_EQ(unframe(osCltTrnPrv_UnframeOSObjectStoreRecord, Bytes(buf.begin() + kBody, buf.end()), 7, back), -9721);
    // Repairing the state lets the reader get past it to the hour of 24, so the code changes from
    // -9721 to -9404. The checks follow wire order, and the first fault is the one reported.
    buf[kBody + 8] = 3;
    EXPECT_EQ(unframe(osCltTrnPrv_UnframeOSObjectStoreRecord, Bytes(buf.begin() + kBody, buf.end()), 7, back), -9404);
}

// A password or hash with a wrong size is refused in each secret field, and the log
// shows asterisks, never the text.
TEST_F(RecordEdges, SecretsAreMasked) {
    auto cred = sample<OSCMN_sCredentialsType>();
    // The text has ten characters and the size says eleven, which forces the string check to fail
    // and so to log. The field is cleared first, so no sampled characters remain behind the text.
    auto with_password = [](OSCMN_sCredentialsType c) {
        std::memset(c.PasswordString, 0, sizeof c.PasswordString);
        std::memcpy(c.PasswordString, "Qx7Tz4Lk9W", 10);
        c.PasswordStringSize = 11;
        return c;
    };
    auto secure = sample<OSCMNI_sCredentialsSecureModeType>();
    set_text(secure.PasswordSecureModeHashed, "Hv5Xr2Nm8Rc");
    // The same fault as in the password: eleven characters with a size one too large.
    secure.PasswordSecureModeHashed.StringSize = 12;
    Bytes out;
    EXPECT_EQ(frame(osCltTrnPrv_FrameOSClientCredentialsRecord, with_password(cred), 5, 780, out), -9700);
    EXPECT_EQ(frame(osCltTrnPrv_FrameOSClientCredentialsSecureModeRecord, secure, 11, 1304, out), -9700);
    // Building the bytes from the visit carries the wrong size onto the wire, so the reader's own
    // failure message is covered as well as the writer's.
    Bytes w = wire_of(with_password(cred), 11);
    OSCMN_sCredentialsType back{};
    EXPECT_EQ(unframe(osCltTrnPrv_UnframeOSClientCredentialsRecord, w, 11, back), -9700);
    // Taken after all three refusals, so the searches below cover what each of them logged. They
    // look for the first six characters only, which would also catch a secret that was cut short.
    const std::string text = log();
    EXPECT_EQ(text.find("Qx7Tz4"), std::string::npos);
    EXPECT_EQ(text.find("Hv5Xr2"), std::string::npos);
    // Without this the two searches above would also pass on an empty log. It shows that the
    // failure was logged, with the mask in place of the text.
    EXPECT_NE(text.find("String validation failure [******]"), std::string::npos);
}

}  // namespace
