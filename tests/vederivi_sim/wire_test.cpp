// The simulator on the wire, driven in-process by the test client: golden frames, version
// agreement, server-properties sizes, credentials, faults, scripts and strict mode.
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "frame_sizes.hpp"
#include "vederivi/osclt_protocol_records.h"
#include "sim_client.hpp"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi_sim.hpp"

namespace {

using namespace simtest;
using vederivi_sim::Port;

// Protocol numbers as they stand in header byte 30. Each port takes its own: frames for the
// command port carry 4 and frames for the data port carry 5, so the port a test connects to and
// the protocol it frames with must be chosen together.
constexpr std::uint8_t kCmd = 4;
constexpr std::uint8_t kData = 5;

// PBKDF2 over the password with the session key as salt. The key length picks both the hash and
// the output size: 32 gives SHA-256, 48 SHA-384, and 64 falls through to SHA-512. The length must
// not exceed 64, the size of the output buffer. The iteration count has to equal the one the
// member was configured with, or the two sides derive different hashes.
std::string secure_hash(const std::string& password, const std::uint8_t* key, int keyLength, int iterations) {
    const EVP_MD* md = keyLength == 32 ? EVP_sha256() : keyLength == 48 ? EVP_sha384() : EVP_sha512();
    std::uint8_t out[64];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), key, keyLength, iterations, md,
                      keyLength, out);
    return hex_upper(out, static_cast<std::size_t>(keyLength));
}

// Checks the reply's digest with the rule of the version the client holds.
void expect_digest(const Reply& r, std::uint8_t version) {
    // A fatal assertion leaves only this helper, not the test that called it. It guards the slices
    // below, which need at least the 16 digest bytes to be present.
    ASSERT_FALSE(r.closed);
    const Bytes d = digest_of(r.frame, version);
    EXPECT_EQ(Bytes(r.frame.begin(), r.frame.begin() + 16), d);
}

// One simulator with one member, shared by most tests here. A test may fill a MemberConfig, must
// then call start(), and only after that may use port(), because `member` stays -1 and no port is
// known before it. Each TEST_F gets a fresh fixture, so faults, violations and received requests
// do not carry over between tests, though they do add up within one.
struct SimFixture : ::testing::Test {
    explicit SimFixture(bool strict = false) : sim(strict) {}
    vederivi_sim::Simulator sim;
    int member = -1;
    // Adds the member before starting the simulator, so the configuration has to be complete when
    // it is passed in. The assertion prints the simulator's own error text when starting fails.
    void start(vederivi_sim::MemberConfig c = {}) {
        member = sim.add_member(std::move(c));
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
    }
    std::uint16_t port(Port p) { return sim.port(member, p); }
    // Login at [minV, maxV] then server properties; returns the agreed version.
    std::uint8_t open(Conn& c, std::uint8_t protocol, std::uint8_t maxV, std::uint8_t minV,
                      const Credentials& cred = {}) {
        // Login is always framed as version 0 with exchange id 0, whatever range it offers. The
        // properties request then takes id 1 and the agreed version, so a caller going on with the
        // same connection must continue at id 2.
        const Reply login = c.exchange(frame(protocol, 0, 0, login_body(maxV, minV)));
        EXPECT_EQ(get(login.frame, 34, 2), 0u);
        // A refused login is only 36 bytes long, so at() throws here instead of reading past the
        // end. The status check above is non-fatal because a function that returns a value cannot
        // use the ASSERT macros.
        const auto v = static_cast<std::uint8_t>(login.frame.at(36));
        const Reply props =
            c.exchange(frame(protocol, v, 1, properties_body(protocol == kCmd ? 35 : 38, v, cred)));
        EXPECT_EQ(get(props.frame, 34, 2), 0u);
        return v;
    }
    // Reports each recorded violation as its own non-fatal failure with its text, so a failing
    // test shows all of them and not just the first.
    void expect_no_violations() {
        for (const auto& v : sim.violations()) ADD_FAILURE() << "violation: " << v.what;
    }
};

// Strict mode: any request the simulator finds broken fails the test.
struct StrictSim : SimFixture {
    StrictSim() : SimFixture(true) {}
    // Runs after the test body even when a fatal assertion ended it early, so a broken request is
    // still reported then. Tests that send broken requests on purpose must set the flag before
    // their first one.
    void TearDown() override {
        if (!broken_requests_expected) expect_no_violations();
    }
    bool broken_requests_expected = false;
};

TEST_F(StrictSim, GoldenLoginFramesAndRepliesOnBothPorts) {
    vederivi_sim::MemberConfig c;
    // Capping the member at 10 keeps the login reply at 38 bytes although the client offers 11. At
    // version 11 the reply would also carry the secure session record and grow to 114 bytes.
    c.max_version = 10;
    start(c);
    for (std::uint8_t protocol : {kCmd, kData}) {
        Conn conn("127.0.0.1", port(protocol == kCmd ? Port::Command : Port::Data));
        ASSERT_TRUE(conn.ok());
        const Bytes request = frame(protocol, 0, 0, login_body(11, 4));
        // 102 is the 32-byte header plus a 70-byte body: opcode and flag, four version bytes, and
        // 64 zeros.
        ASSERT_EQ(request.size(), 102u);
        const Reply r = conn.exchange(request);
        expect_digest(r, 0);
        // 38 bytes: header, opcode 1, response flag, status 0, version 10, reserved 0.
        Bytes expected(r.frame.begin(), r.frame.begin() + 32);
        for (std::uint8_t b : {1, 1, 0, 0, 10, 0}) expected.push_back(b);
        // The first 32 bytes of `expected` were copied from the reply itself, so this comparison
        // proves only the body. The header is covered by expect_digest and by the field checks
        // that follow.
        EXPECT_EQ(r.frame, expected);
        EXPECT_EQ(get(r.frame, 16, 4), 38u);
        EXPECT_EQ(get(r.frame, 20, 4), 0u);
        EXPECT_EQ(get(r.frame, 24, 4), 0u);
        EXPECT_EQ(r.frame[29], 0);
        EXPECT_EQ(r.frame[30], protocol);
        EXPECT_EQ(r.frame[31], 0);  // a login reply carries version 0
    }
    // The request as the simulator kept it: bytes 11, 0, 4, 0 at 34..37, 64 zeros after.
    const auto got = sim.received(member);
    // One login per port, listed in the order sent, since each exchange waits for its reply before
    // the next connection is opened.
    ASSERT_EQ(got.size(), 2u);
    Bytes body{1, 0, 11, 0, 4, 0};
    body.resize(70, 0);
    EXPECT_EQ(got[0].body, body);
    EXPECT_EQ(got[0].header[31], 0);
    EXPECT_EQ(get(Bytes(got[0].header.begin(), got[0].header.end()), 24, 4), 0u);
    EXPECT_EQ(got[1].port, Port::Data);
    expect_no_violations();
}

TEST_F(StrictSim, VersionElevenLoginCarriesTheSecureSessionRecord) {
    vederivi_sim::MemberConfig c;
    c.secure.key_length = 48;
    c.secure.iterations = 12345;
    // With the random key switched off, the member hands out the key filled in below, which lets
    // the test compare it byte by byte.
    c.random_key = false;
    for (int i = 0; i < 64; ++i) c.secure.key[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i + 1);
    start(c);
    Conn conn("127.0.0.1", port(Port::Command));
    const Reply r = conn.exchange(frame(kCmd, 0, 0, login_body(11, 4)));
    expect_digest(r, 0);
    // The 38 bytes of a plain login reply are followed by 76 more: a record size at 36 + 2 = 38,
    // the key length at 42, the key field at 46 and the iteration count at 110. The record size of
    // 72 leaves out its own four bytes: 4 + 64 + 4.
    ASSERT_EQ(r.frame.size(), 114u);
    EXPECT_EQ(get(r.frame, 16, 4), 114u);
    EXPECT_EQ(r.frame[36], 11);
    EXPECT_EQ(r.frame[37], 0);
    EXPECT_EQ(get(r.frame, 38, 4), 72u);
    EXPECT_EQ(get(r.frame, 42, 4), 48u);
    // All 64 bytes of the key field are sent even though the key length says 48, so the offset of
    // the iteration count does not depend on the key length.
    for (int i = 0; i < 64; ++i) EXPECT_EQ(r.frame[46 + static_cast<std::size_t>(i)], i + 1);
    EXPECT_EQ(get(r.frame, 110, 4), 12345u);
    expect_no_violations();
}

TEST_F(SimFixture, VersionAgreementTable) {
    // The agreed version is the smaller of the two maxima, provided it is not below either
    // minimum. For 4..8 against 6..11 that is 8, which is at least 6, so 8 is agreed. For 4..5
    // against 6..11 it is 5, which is below 6, so the login is refused.
    struct Case {
        std::uint8_t offerMax, offerMin, memberMin, memberMax;
        int agreed;  // -1: refused with the status of -1406 (310)
    };
    const Case cases[] = {
        {11, 4, 4, 11, 11}, {11, 4, 4, 9, 9},  {8, 4, 6, 11, 8},  {4, 4, 4, 11, 4},
        {11, 6, 4, 6, 6},   {5, 4, 6, 11, -1}, {11, 7, 4, 6, -1}, {11, 4, 3, 3, -1},
    };
    for (const Case& k : cases) {
        // The version range belongs to the member's configuration, so each case builds its own
        // simulator instead of sharing the fixture's.
        vederivi_sim::Simulator s;
        vederivi_sim::MemberConfig c;
        c.min_version = k.memberMin;
        c.max_version = k.memberMax;
        const int m = s.add_member(c);
        ASSERT_TRUE(s.start(nullptr));
        Conn conn("127.0.0.1", s.port(m, Port::Command));
        const Reply r = conn.exchange(frame(kCmd, 0, 0, login_body(k.offerMax, k.offerMin)));
        expect_digest(r, 0);
        SCOPED_TRACE(testing::Message() << int(k.offerMin) << ".." << int(k.offerMax) << " vs "
                                        << int(k.memberMin) << ".." << int(k.memberMax));
        if (k.agreed < 0) {
            // A refusal stops after the status: 32 header bytes, opcode, response flag and two
            // status bytes. There is no version byte at 36 to read.
            EXPECT_EQ(r.frame.size(), 36u);
            EXPECT_EQ(get(r.frame, 34, 2), 310u);
        } else {
            EXPECT_EQ(get(r.frame, 34, 2), 0u);
            EXPECT_EQ(r.frame.at(36), k.agreed);
        }
    }
}

TEST_F(StrictSim, SessionExchangesAtEveryVersionOnBothPorts) {
    vederivi_sim::MemberConfig c;
    c.serial = "SER-42";
    start(c);
    // The table runs login, server properties and logout for each port and version.
    const std::vector<FrameSize> rows = session_frame_sizes();
    // Guards the rows[i + 1] and rows[i + 2] accesses below, which would run past the end if the
    // table were not made of whole triples.
    ASSERT_EQ(rows.size() % 3, 0u);
    for (std::size_t i = 0; i < rows.size(); i += 3) {
        const FrameSize& login = rows[i];
        const FrameSize& props = rows[i + 1];
        const FrameSize& logout = rows[i + 2];
        const std::uint8_t v = login.version;
        const std::uint8_t protocol = login.protocol;
        SCOPED_TRACE(testing::Message() << "version " << int(v) << " protocol " << int(protocol));
        Conn conn("127.0.0.1", port(protocol == kCmd ? Port::Command : Port::Data));

        // Offering the same version as maximum and minimum leaves the member no choice, so the
        // rest of the round runs at exactly the version of the row.
        const Bytes loginRequest = frame(protocol, 0, 0, login_body(v, v));
        ASSERT_EQ(loginRequest.size(), login.request_end);
        const Reply l = conn.exchange(loginRequest);
        expect_digest(l, 0);
        EXPECT_EQ(l.frame.size(), login.reply_size);
        ASSERT_EQ(l.frame.at(36), v);

        const Bytes request = frame(protocol, v, 1, properties_body(props.opcode, v, {}));
        ASSERT_EQ(request.size(), props.request_end);
        const Reply r = conn.exchange(request);
        // From here on the digest follows the agreed version. Only the login reply above is
        // checked with version 0, which is what its header carries.
        expect_digest(r, v);
        EXPECT_EQ(r.frame.size(), props.reply_size);
        EXPECT_EQ(r.frame[32], props.opcode);
        EXPECT_EQ(r.frame[33], 1);
        EXPECT_EQ(r.frame[31], v);
        EXPECT_EQ(get(r.frame, 24, 4), 1u);
        EXPECT_EQ(get(r.frame, 34, 2), 0u);
        // Bytes 36..39 hold the size of the record that follows, so it equals the reply size less
        // 40: the 32-byte header, opcode, flag, status, and this field itself.
        EXPECT_EQ(get(r.frame, 36, 4), props.reply_size - 40);
        // Serial number (second string), and the negotiated version (first u64).
        EXPECT_EQ(serial_of(r), "SER-42");
        // The number sits 260 bytes further on from version 6, at 780 instead of 520 into the
        // record, because more data comes before it there.
        EXPECT_EQ(get(r.frame, 40 + (v < 6 ? 520 : 780), 8), v);

        // The third request of the session, hence exchange id 2. A logout body is just the opcode
        // and a zero byte, so the smallest request here is 34 bytes.
        const Bytes logoutRequest = frame(protocol, v, 2, {logout.opcode, 0});
        ASSERT_EQ(logoutRequest.size(), logout.request_end);
        const Reply out = conn.exchange(logoutRequest);
        expect_digest(out, v);
        EXPECT_EQ(out.frame.size(), logout.reply_size);
        EXPECT_EQ(get(out.frame, 24, 4), 2u);
        EXPECT_EQ(get(out.frame, 34, 2), 0u);
    }
}

TEST_F(StrictSim, CompressedRequestGetsACompressedReplyFromVersionFive) {
    start();
    // Version 5 is the lowest that may compress. The same flag at version 4 ends the connection,
    // as FramesOutsideTheLimitsEndTheConnection shows.
    for (std::uint8_t v : {5, 11}) {
        Conn conn("127.0.0.1", port(Port::Data));
        ASSERT_EQ(conn.exchange(frame(kData, 0, 0, login_body(v, v))).frame.at(36), v);
        Bytes body = properties_body(38, v, {});
        // Digest over the uncompressed body, then body compressed in place.
        Bytes f = frame(kData, v, 1, body, 2);
        // Compression works in place in this buffer, so it is given 20000 bytes of room beyond the
        // body. Capacity and data length are passed separately for that reason.
        Bytes buf(body.size() + 20000, 0);
        std::memcpy(buf.data(), body.data(), body.size());
        std::uint32_t compressed = 0;
        ASSERT_EQ(
            osCltBufferCompress_Compress(nullptr, buf.data(), static_cast<std::uint32_t>(buf.size()),
                                         static_cast<std::uint32_t>(body.size()), 262144, 1, &compressed),
            0);
        // Keeps the header and drops the uncompressed body. The size field and the digest in that
        // header are out of date from here until both are rewritten below.
        f.resize(32);
        f.insert(f.end(), buf.begin(), buf.begin() + compressed);
        // Big-endian, like the other header numbers. The frame size counts the compressed bytes
        // actually sent, while the digest is taken over the body before compression.
        const Bytes size{static_cast<std::uint8_t>((32 + compressed) >> 24),
                         static_cast<std::uint8_t>((32 + compressed) >> 16),
                         static_cast<std::uint8_t>((32 + compressed) >> 8),
                         static_cast<std::uint8_t>(32 + compressed)};
        std::copy(size.begin(), size.end(), f.begin() + 16);
        // The digest covers header bytes 16..31, so it is computed again over the new size.
        Bytes plain(f.begin(), f.begin() + 32);
        plain.insert(plain.end(), body.begin(), body.end());
        const Bytes d = digest_of(plain, v);
        // Must come after the new size is in place. A digest made with the old size would not
        // match what the simulator computes from the header it receives.
        std::copy(d.begin(), d.end(), f.begin());
        const Reply r = conn.exchange(f);
        ASSERT_FALSE(r.closed);
        // Bit 2 of the flags byte marks a compressed body. The reply sets it in answer to a
        // request that had it set.
        EXPECT_EQ(r.frame[29] & 2, 2);
        Bytes expanded(r.frame.begin() + 32, r.frame.end());
        // Taken before the resize below, since afterwards size() would give the capacity handed to
        // the decompressor and not the number of compressed bytes.
        const std::uint32_t sent = static_cast<std::uint32_t>(expanded.size());
        expanded.resize(20000);
        std::uint32_t n = 0;
        ASSERT_EQ(osCltBufferCompress_Decompress(nullptr, expanded.data(), 20000, sent, &n), 0);
        expanded.resize(n);
        // The reply follows the same rule as the request: the digest covers the header as sent,
        // with its compressed size, followed by the expanded body.
        Bytes whole(r.frame.begin(), r.frame.begin() + 32);
        whole.insert(whole.end(), expanded.begin(), expanded.end());
        EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 16), digest_of(whole, v));
        // The table of record sizes starts at version 4, so version 5 reads entry 1 and version 11
        // entry 7. The sum is the uncompressed size and not the one in the header.
        EXPECT_EQ(whole.size(), 36u + 4 + kServerPropertiesRecord[v - 4]);
    }
    expect_no_violations();
}

TEST_F(SimFixture, RequestDigestFollowsVersionAndFlags) {
    // With flag 1 set, damage to the payload goes unnoticed and the request is accepted. Without
    // it, one flipped bit is refused, even though this fixture is not in strict mode. The sizes
    // 65536 and 65537 lie on either side of the 64 KiB region edge, and 140000 bytes span three
    // regions with the damage in the last.
    struct Case {
        std::uint8_t version, flags;
        std::size_t payload;
        bool flipPayload;
        bool accepted;
        std::size_t flipFromEnd = 1;  // which payload byte a flip damages, counted from its end
    };
    const Case cases[] = {
        {4, 0, 70000, false, true}, {4, 0, 70000, true, false}, {4, 1, 100, true, true},
        {5, 0, 65536, false, true}, {5, 0, 65537, false, true}, {5, 0, 140000, true, false},
        {7, 1, 70000, true, true},  {8, 0, 70000, true, false}, {8, 1, 70000, true, true},
        {11, 0, 1, false, true},
        // Large enough to be digested while it arrives.
        {11, 0, (8u << 20) + 1, false, true}, {11, 0, 9u << 20, true, false},
        // Damage in the first region and in one in the middle of a large payload.
        {11, 0, (9u << 20) + 3, true, false, (9u << 20) + 3}, {11, 0, (9u << 20) + 3, true, false, 5u << 20},
    };
    start();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "version " << int(k.version) << " flags " << int(k.flags)
                                        << " payload " << k.payload);
        // The simulator is shared by all cases, so the violations of the previous one must go
        // before the count below can mean anything.
        sim.clear_violations();
        Conn conn("127.0.0.1", port(Port::Data));
        conn.exchange(frame(kData, 0, 0, login_body(k.version, k.version)));
        Bytes payload(k.payload);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7);
        Bytes f =
            frame_with_payload(kData, k.version, 1, properties_body(38, k.version, {}), payload, k.flags);
        // Damages the frame after its digest was made, so the digest still describes the intact
        // bytes. The payload ends the frame, so counting from the end finds it whatever the body
        // size. With a payload of 9 MiB + 3, a distance of 9 MiB + 3 hits byte 0, and a distance
        // of 5 MiB hits byte 4 MiB + 3, in region 64 counted from 0.
        if (k.flipPayload) f[f.size() - k.flipFromEnd] ^= 0x40;
        const Reply r = conn.exchange(f);
        EXPECT_EQ(get(r.frame, 34, 2), k.accepted ? 0u : 2u);
        const auto v = sim.violations();
        EXPECT_EQ(v.size(), k.accepted ? 0u : 1u);
        if (!k.accepted && !v.empty()) {
            EXPECT_EQ(v[0].what, "digest does not match");
        }
        // The payload is kept as received.
        EXPECT_EQ(sim.received(member).back().payload,
                  payload.empty() ? payload : Bytes(f.end() - payload.size(), f.end()));
    }
}

TEST(SimCredentials, LegacyAndSecureHashesAgainstTheClientTable) {
    struct Case {
        std::uint8_t version;
        std::uint32_t keyLength;
        std::string identifier;
        bool rightLegacy;
        int secure;  // 0 none, 1 right, 2 wrong
        std::uint16_t status;
    };
    // At version 4 only the identifier counts, so alice passes with a wrong password and the
    // unknown bob fails. At version 10 the legacy hash must match too. At version 11 with a key
    // length set, both hashes must be right: a good secure hash does not make up for a bad legacy
    // one, nor the other way round. With key length 0 the legacy hash is enough.
    const Case cases[] = {
        {4, 0, "alice", false, 0, 0},     {4, 0, "bob", false, 0, 2000},     {10, 0, "alice", true, 0, 0},
        {10, 0, "alice", false, 0, 2000}, {11, 0, "alice", true, 0, 0},      {11, 32, "alice", true, 1, 0},
        {11, 48, "alice", true, 1, 0},    {11, 64, "alice", false, 1, 2000}, {11, 64, "alice", true, 1, 0},
        {11, 48, "alice", true, 2, 2000}, {11, 32, "alice", true, 0, 2000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message()
                     << "v" << int(k.version) << " key " << k.keyLength << " " << k.identifier);
        vederivi_sim::Simulator s;
        vederivi_sim::MemberConfig c;
        c.clients = {{"alice", "s3cret"}, {"carol", "other"}};
        c.secure.key_length = k.keyLength;
        c.secure.iterations = 10000;
        c.random_key = false;
        // Gives 0xC0 to 0xFF, so all 64 key bytes differ and a hash made from the wrong part of
        // the key would not match.
        for (std::size_t i = 0; i < 64; ++i) c.secure.key[i] = static_cast<std::uint8_t>(0xC0 ^ i);
        const int m = s.add_member(c);
        ASSERT_TRUE(s.start(nullptr));
        Conn conn("127.0.0.1", s.port(m, Port::Command));
        ASSERT_EQ(conn.exchange(frame(kCmd, 0, 0, login_body(k.version, k.version))).frame.at(36), k.version);
        Credentials cred;
        cred.identifier = k.identifier;
        // The identifier goes into the legacy hash along with the password, so it must be the same
        // one that is sent in the credentials.
        cred.password_hash = legacy_hash(k.rightLegacy ? "s3cret" : "wrong", k.identifier);
        if (k.secure != 0)
            cred.secure_password_hash = secure_hash(k.secure == 1 ? "s3cret" : "wrong", c.secure.key.data(),
                                                    static_cast<int>(k.keyLength), 10000);
        const Reply r = conn.exchange(frame(kCmd, k.version, 1, properties_body(35, k.version, cred)));
        expect_digest(r, k.version);
        EXPECT_EQ(get(r.frame, 34, 2), k.status);
        if (k.status != 0) {
            EXPECT_EQ(r.frame.size(), 36u);
        }
    }
}

struct FaultCase {
    vederivi_sim::FaultKind kind;
    std::int64_t value;
    std::uint32_t offset;
};

TEST_F(SimFixture, FaultsShapeTheReplyToTheChosenRequest) {
    using K = vederivi_sim::FaultKind;
    start();
    const std::uint8_t v = 8;
    // Leaves exactly one fault in place, logs in at version 8 and sends one properties request.
    // The connection is returned with the reply to keep it open while the caller looks at it; the
    // CloseAfter case still needs it to see the peer hang up.
    auto run = [&](const vederivi_sim::Fault& f) {
        sim.clear_faults(member);
        sim.add_fault(member, f);
        auto conn = std::make_unique<Conn>("127.0.0.1", port(Port::Command));
        conn->exchange(frame(kCmd, 0, 0, login_body(v, v)));
        Reply reply = conn->exchange(frame(kCmd, v, 1, properties_body(35, v, {})));
        return std::make_pair(std::move(conn), std::move(reply));
    };
    // Limits the fault to opcode 35 on the command port, so the login that run() sends first is
    // answered normally.
    auto fault = [](K kind, std::int64_t value = 0, std::uint32_t offset = 0) {
        vederivi_sim::Fault f;
        f.port = Port::Command;
        f.opcode = 35;
        f.kind = kind;
        f.value = value;
        f.offset = offset;
        return f;
    };
    // The whole version-8 properties reply, 1475 bytes: 36 up to the end of the status, four for
    // the record size, and a 1435-byte record. The cut, grow and payload cases are measured
    // against it.
    const std::size_t full = 36 + 4 + 1435;
    {
        // The fault is given the library's error code, and the wire carries the matching status: 1
        // here and 2000 for invalid credentials. Any status but 0 drops the record, leaving 36
        // bytes.
        auto [c, r] = run(fault(K::Status, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER));
        expect_digest(r, v);
        EXPECT_EQ(r.frame.size(), 36u);
        EXPECT_EQ(get(r.frame, 34, 2), 1u);
    }
    {
        auto [c, r] = run(fault(K::Status, OSCLT_ERR_INVALID_CREDENTIALS));
        EXPECT_EQ(get(r.frame, 34, 2), 2000u);
    }
    {
        auto [c, r] = run(fault(K::DigestFlip));
        EXPECT_NE(Bytes(r.frame.begin(), r.frame.begin() + 16), digest_of(r.frame, v));
    }
    {
        // The altered field is covered by a good digest, here and in the cases for protocol,
        // version, opcode and response flag. A client can therefore notice it only by checking the
        // field itself. The request had id 1 and the reply says 2.
        auto [c, r] = run(fault(K::ExchangeId));
        expect_digest(r, v);
        EXPECT_EQ(get(r.frame, 24, 4), 2u);
    }
    {
        auto [c, r] = run(fault(K::Protocol));
        expect_digest(r, v);
        EXPECT_EQ(r.frame[30], 5);
    }
    {
        auto [c, r] = run(fault(K::Version));
        expect_digest(r, v);
        EXPECT_EQ(r.frame[31], 9);
    }
    {
        auto [c, r] = run(fault(K::Opcode, 36));
        expect_digest(r, v);
        EXPECT_EQ(r.frame[32], 36);
    }
    {
        auto [c, r] = run(fault(K::ResponseFlag));
        expect_digest(r, v);
        EXPECT_EQ(r.frame[33], 0);
    }
    {
        auto [c, r] = run(fault(K::FlagBits, 1));
        EXPECT_EQ(r.frame[29], 1);
        EXPECT_EQ(Bytes(r.frame.begin(), r.frame.begin() + 16), Bytes(16, 0));  // version 8, digest off
    }
    {
        // The client keeps the payload apart from the frame, so the frame has its usual size while
        // the header announces three payload bytes.
        auto [c, r] = run(fault(K::StrayPayload, 3));
        EXPECT_EQ(get(r.frame, 20, 4), 3u);
        EXPECT_EQ(r.payload.size(), 3u);
        EXPECT_EQ(r.frame.size(), full);
    }
    {
        auto [c, r] = run(fault(K::BodyCut, 4));
        expect_digest(r, v);
        EXPECT_EQ(r.frame.size(), full - 4);
    }
    {
        // The two extra bytes are zeros after the record, at offsets 1475 and 1476, and the digest
        // includes them.
        auto [c, r] = run(fault(K::BodyGrow, 2));
        expect_digest(r, v);
        EXPECT_EQ(r.frame.size(), full + 2);
        EXPECT_EQ(get(r.frame, full, 2), 0u);
    }
    {
        // The offset counts from the start of the frame, so 37 is the second byte of the record
        // size. The byte is changed before the digest is made, which is why the digest still
        // matches.
        auto [c, r] = run(fault(K::ByteOverwrite, 0xEE, 37));
        expect_digest(r, v);
        EXPECT_EQ(r.frame[37], 0xEE);
    }
    {
        auto [c, r] = run(fault(K::CloseBefore));
        EXPECT_TRUE(r.closed);
    }
    {
        auto [c, r] = run(fault(K::CloseInside));
        EXPECT_TRUE(r.closed);
    }
    {
        // The full reply arrives before the connection ends, unlike the two cases above, where the
        // client gets no complete reply.
        auto [c, r] = run(fault(K::CloseAfter));
        EXPECT_EQ(r.frame.size(), full);
        EXPECT_TRUE(c->peer_closed());
    }
    {
        // Static so that the lambda, which captures nothing, can add to it. The replacement only
        // adds up the milliseconds, so the test does not wait for 2.5 seconds.
        static std::uint32_t slept;
        slept = 0;
        const auto previous = vederivi_sim::set_sleep([](std::uint32_t ms) { slept += ms; });
        auto [c, r] = run(fault(K::Delay, 2500));
        // The sleep function is not tied to this simulator object, so the earlier one is put back
        // before the expectations and later tests use it again.
        vederivi_sim::set_sleep(previous);
        EXPECT_EQ(slept, 2500u);
        EXPECT_EQ(r.frame.size(), full);
    }
}

TEST_F(SimFixture, FaultFiresOnTheNthMatchingRequestOnly) {
    start();
    vederivi_sim::Fault f;
    f.port = Port::Data;
    f.opcode = 38;
    // Requests matching both port and opcode are counted. The properties request inside open() is
    // the first and succeeds, the one with id 2 is the second and gets status 1, and the one with
    // id 3 succeeds again on the same connection.
    f.nth = 2;
    f.kind = vederivi_sim::FaultKind::Status;
    f.value = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    sim.add_fault(member, f);
    // Command-port requests of the same opcode number do not count.
    Conn cmd("127.0.0.1", port(Port::Command));
    open(cmd, kCmd, 9, 9);
    Conn data("127.0.0.1", port(Port::Data));
    const std::uint8_t v = open(data, kData, 9, 9);  // the first data request: no fault
    EXPECT_EQ(get(data.exchange(frame(kData, v, 2, properties_body(38, v, {}))).frame, 34, 2), 1u);
    EXPECT_EQ(get(data.exchange(frame(kData, v, 3, properties_body(38, v, {}))).frame, 34, 2), 0u);
}

TEST_F(SimFixture, LoginsBeyondTheSessionLimitAreRefused) {
    start();
    // Set while the simulator is running and effective from the next login on.
    ASSERT_TRUE(sim.set_property(member, "MaximumCommandSessions", "1"));
    Conn a("127.0.0.1", port(Port::Command));
    Conn b("127.0.0.1", port(Port::Command));
    EXPECT_EQ(get(a.exchange(frame(kCmd, 0, 0, login_body(11, 4))).frame, 34, 2), 0u);
    EXPECT_EQ(get(b.exchange(frame(kCmd, 0, 0, login_body(11, 4))).frame, 34, 2), 308u);  // -1407
    Conn data("127.0.0.1", port(Port::Data));  // the data port counts apart
    EXPECT_EQ(get(data.exchange(frame(kData, 0, 0, login_body(11, 4))).frame, 34, 2), 0u);
    EXPECT_EQ(get(a.exchange(frame(kCmd, 11, 1, {3, 0})).frame, 34, 2), 0u);  // logout frees it
    // The refused login left the connection open and used up exchange id 0, so the second attempt
    // on it must carry id 1.
    EXPECT_EQ(get(b.exchange(frame(kCmd, 0, 1, login_body(11, 4))).frame, 34, 2), 0u);
}

TEST_F(SimFixture, ScriptedRepliesAnswerTheNextRequest) {
    start();
    Conn conn("127.0.0.1", port(Port::Command));
    // Framed by the simulator: a version-10 login reply with four trailing bytes.
    sim.script_reply(member, Port::Command, {1, 1, 0, 0, 10, 0, 9, 9, 9, 9}, true);
    Reply r = conn.exchange(frame(kCmd, 0, 0, login_body(11, 4)));
    expect_digest(r, 0);
    // 32 header bytes added by the simulator plus the ten scripted ones. The script replaces the
    // login reply the member would have built itself, which would have been at version 11.
    EXPECT_EQ(r.frame.size(), 42u);
    EXPECT_EQ(get(r.frame, 38, 4), 0x09090909u);
    // Sent as given: any bytes at all.
    const Bytes raw = frame(4, 10, 77, {35, 1, 0, 1});
    // With the last argument false no header is added and nothing is corrected: the reply keeps
    // exchange id 77 although the request has id 1.
    sim.script_reply(member, Port::Command, raw, false);
    r = conn.exchange(frame(kCmd, 10, 1, properties_body(35, 10, {})));
    EXPECT_EQ(r.frame, raw);
}

TEST_F(StrictSim, BrokenRequestsAreRecordedAndRefused) {
    broken_requests_expected = true;
    start();
    {  // a login body two bytes too long
        Conn conn("127.0.0.1", port(Port::Command));
        Bytes body = login_body(11, 4);
        body.push_back(0);
        body.push_back(0);
        const Reply r = conn.exchange(frame(kCmd, 0, 0, body));
        EXPECT_EQ(get(r.frame, 34, 2), 2u);
    }
    {  // a credentials record of the version-10 size at version 11
        Conn conn("127.0.0.1", port(Port::Command));
        open(conn, kCmd, 11, 11);
        Bytes body = properties_body(35, 10, {});
        // The header says version 11 while the body was built for 10. The id is 2 because open()
        // has already used 0 and 1, so the record size is the fault being shown here.
        const Reply r = conn.exchange(frame(kCmd, 11, 2, body));
        EXPECT_EQ(get(r.frame, 34, 2), 2u);
    }
    {  // a reserved byte, then a skipped exchange id
        Conn conn("127.0.0.1", port(Port::Data));
        Bytes body = login_body(11, 4);
        // Body byte 3 follows the maximum version in byte 2 and has to be 0. The digest is made
        // afterwards by frame(), so it matches and the reserved byte is what gets reported.
        body[3] = 1;
        EXPECT_EQ(get(conn.exchange(frame(kData, 0, 0, body)).frame, 34, 2), 2u);
        Conn other("127.0.0.1", port(Port::Data));
        // A new connection starts counting at 0, so a first request with id 5 is out of order.
        EXPECT_EQ(get(other.exchange(frame(kData, 0, 5, login_body(11, 4))).frame, 34, 2), 2u);
    }
    {  // a digest that does not match
        Conn conn("127.0.0.1", port(Port::Data));
        Bytes f = frame(kData, 0, 0, login_body(11, 4));
        // Offset 40 is body byte 8, inside the 64 zeros of the login body. It is changed after
        // frame() made the digest.
        f[40] ^= 1;
        EXPECT_EQ(get(conn.exchange(f).frame, 34, 2), 2u);
    }
    const auto v = sim.violations();
    // A lower bound, since one broken request may leave more than one entry. The first two are
    // therefore checked by position, and the later ones are searched for anywhere in the list.
    ASSERT_GE(v.size(), 5u);
    EXPECT_NE(v[0].what.find("body ends at 104, expected 102"), std::string::npos);
    EXPECT_NE(v[1].what.find("credentials record size 780, expected 1304"), std::string::npos);
    bool exchange = false, reserved = false, digest = false;
    for (const auto& x : v) {
        exchange |= x.what == "exchange id 5, expected 0";
        reserved |= x.what == "login reserved version byte not 0";
        digest |= x.what == "digest does not match";
    }
    EXPECT_TRUE(exchange && reserved && digest);
}

TEST_F(SimFixture, FramesOutsideTheLimitsEndTheConnection) {
    vederivi_sim::MemberConfig c;
    c.max_body_size = 4096;
    c.max_payload_size = 1000;
    start(c);
    // Builds just the 32 header bytes, with a digest of zeros. The simulator must give up on the
    // sizes alone, since for the first four cases nothing follows the header.
    auto header = [](std::uint32_t frameSize, std::uint32_t payloadSize, std::uint8_t flags,
                     std::uint8_t version) {
        Bytes f(16, 0);
        put(f, frameSize, 4);
        put(f, payloadSize, 4);
        put(f, 0, 4);
        for (std::uint8_t b : {std::uint8_t{0}, flags, kData, version}) f.push_back(b);
        return f;
    };
    // Frame sizes include header and payload. 33 leaves one body byte, too few for opcode and
    // flag. 40 with 10 payload bytes leaves 30, less than the header. 4129 is 32 + 4097, one over
    // the body limit, and 1035 carries 1001 payload bytes, one over that limit. The last two pass
    // the size checks and fail on compression.
    const struct {
        Bytes bytes;
        const char* what;
    } cases[] = {
        {header(33, 0, 0, 0), "frame size 33 with payload 0 outside the limits"},
        {header(40, 10, 0, 0), "frame size 40 with payload 10 outside the limits"},
        {header(32 + 4097, 0, 0, 0), "frame size 4129 with payload 0 outside the limits"},
        {header(34 + 1001, 1001, 0, 5), "frame size 1035 with payload 1001 outside the limits"},
        {[&] {
             Bytes f = header(40, 0, 2, 4);
             f.resize(40, 1);
             return f;
         }(),
         "compressed frame below version 5"},
        {[&] {
             Bytes f = header(40, 0, 2, 5);
             f.resize(40, 0xFF);
             return f;
         }(),
         "body does not decompress"},
    };
    for (const auto& k : cases) {
        sim.clear_violations();
        Conn conn("127.0.0.1", port(Port::Data));
        conn.send_bytes(k.bytes);
        // Such frames end the connection, unlike a well-framed but broken request, which is
        // answered with status 2 and leaves an entry in the same list.
        EXPECT_TRUE(conn.peer_closed()) << k.what;
        const auto v = sim.violations();
        // Exactly one entry per case: the zero digest in these headers is not reported as well,
        // because the frame is given up first.
        ASSERT_EQ(v.size(), 1u) << k.what;
        EXPECT_EQ(v[0].what, k.what);
    }
}

TEST_F(SimFixture, LenientModeRecordsButAnswers) {
    start();
    Conn conn("127.0.0.1", port(Port::Command));
    Bytes body = login_body(9, 4);
    body.push_back(0);
    // One byte too many in the login body. Strict mode answers such a body with status 2; here the
    // login succeeds at version 9 and the excess shows up only in the violations.
    const Reply r = conn.exchange(frame(kCmd, 0, 0, body));
    EXPECT_EQ(get(r.frame, 34, 2), 0u);
    EXPECT_EQ(r.frame.at(36), 9);
    ASSERT_EQ(sim.violations().size(), 1u);
}

TEST(SimMembers, ThreeMembersInOneProcessOnTheirOwnAddresses) {
    vederivi_sim::Simulator s(true);
    // Members are numbered from 0 in the order they are added, so member m has address 127.0.0.(m
    // + 2) and serial SN(m + 2).
    for (int k = 2; k <= 4; ++k) {
        vederivi_sim::MemberConfig c;
        c.address = "127.0.0." + std::to_string(k);
        c.serial = "SN" + std::to_string(k);
        s.add_member(c);
    }
    ASSERT_TRUE(s.start(nullptr));
    for (int m = 0; m < 3; ++m) {
        Conn conn(s.address(m), s.port(m, Port::Data));
        ASSERT_TRUE(conn.ok());
        conn.exchange(frame(kData, 0, 0, login_body(11, 4)));
        const Reply r = conn.exchange(frame(kData, 11, 1, properties_body(38, 11, {})));
        // 264 bytes into the record, which itself starts at 40, are the characters of the serial
        // number, the second string, just after its length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.frame[40 + 264]), 3),
                  "SN" + std::to_string(m + 2));
    }
    // Not reachable on another member's address.
    const std::uint16_t p0 = s.port(0, Port::Command);
    if (p0 != s.port(1, Port::Command) && p0 != s.port(1, Port::Data)) {
        Conn other("127.0.0.3", p0);
        EXPECT_FALSE(other.ok());
    }
    EXPECT_TRUE(s.violations().empty());
}

TEST(SimMembers, ParallelSessionsOnEveryMember) {
    vederivi_sim::Simulator s(true);
    for (int k = 2; k <= 4; ++k) {
        vederivi_sim::MemberConfig c;
        c.address = "127.0.0." + std::to_string(k);
        s.add_member(c);
    }
    ASSERT_TRUE(s.start(nullptr));
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 12; ++t)
        threads.emplace_back([&, t] {
            // Three members times two ports gives six pairs, each met twice by twelve threads.
            // Versions run from 4 to 11 for the first eight threads and start again at 4. Thread
            // 5, for example, talks to the data port of member 2 at version 9.
            const int m = t % 3;
            const bool data = t % 2 == 1;
            Conn conn(s.address(m), s.port(m, data ? Port::Data : Port::Command));
            const std::uint8_t protocol = data ? kData : kCmd;
            const std::uint8_t v = static_cast<std::uint8_t>(4 + t % 8);
            conn.exchange(frame(protocol, 0, 0, login_body(v, v)));
            const Reply p = conn.exchange(frame(protocol, v, 1, properties_body(data ? 38 : 35, v, {})));
            const Reply out = conn.exchange(frame(protocol, v, 2, {3, 0}));
            // The outcome is gathered in an atomic counter and judged once after the joins. A
            // thread counts only if its properties reply has status 0 and its logout reply the
            // full 36 bytes.
            if (get(p.frame, 34, 2) == 0 && out.frame.size() == 36) ++good;
        });
    // The threads use `s` and `good` by reference, so all must have finished before either is read
    // or destroyed.
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
    EXPECT_TRUE(s.violations().empty());
}

TEST(SimMembers, RefusesAddressesOutsideLoopback) {
    vederivi_sim::Simulator s;
    vederivi_sim::MemberConfig c;
    c.address = "0.0.0.0";
    s.add_member(c);
    std::string error;
    EXPECT_FALSE(s.start(&error));
    EXPECT_NE(error.find("loopback"), std::string::npos);
}

// A data session reading object "o" of store "s" in the model, as the library's byte
// reads do: a job, then a seek that agrees on `buffer` bytes a read.
struct ByteReader {
    Conn c;
    // The agreed version, and also the sign of success: a failed step in the constructor sets it
    // to 0, where it stays. Fatal assertions cannot be used in a constructor, so each test checks
    // for 9 before it reads.
    std::uint8_t v = 0;
    // Starts at 2 because open() uses 0 and 1. Every request must take the next number, including
    // those sent without waiting.
    std::uint32_t exchange = 2;

    ByteReader(SimFixture& f, std::uint64_t buffer) : c("127.0.0.1", f.port(Port::Data)) {
        if (!c.ok()) return;
        v = f.open(c, kData, 9, 9);
        Bytes job;
        put_counted(job, "s");
        put_counted(job, "o");
        put_counted(job, "");
        // A teaming record of no team, framed by the library's codec.
        Bytes teaming(28);
        std::uint8_t* at = teaming.data();
        const OSCMN_sObjectDataJobTeamingType none{};
        // The codec returns 0 on success. It writes exactly the 28 bytes reserved above, and their
        // length goes in front of them in the job.
        if (osCltTrnPrv_FrameOSObjectDataJobTeamingRecord(nullptr, v, 28, teaming.data(), &at, 28, &none) != 0) v = 0;
        put(job, 28, 4);
        job.insert(job.end(), teaming.begin(), teaming.end());
        if (get(c.exchange(frame(kData, v, exchange++, request(39, job))).frame, 34, 2) != 0) v = 0;
        // The seek starts at offset 0 and names the buffer size. Later reads should ask for that
        // size, as the tests here do.
        if (get(c.exchange(frame(kData, v, exchange++, request(43, range(0, buffer)))).frame, 34, 2) != 0) v = 0;
    }
    // Every request begins with opcode, zero byte and credentials, followed by its own fields. The
    // credentials record depends on `v`, so this is usable only after open() has set it.
    Bytes request(std::uint8_t opcode, const Bytes& fields) const {
        Bytes b{opcode, 0};
        put_credentials(b, v, Credentials{});
        b.insert(b.end(), fields.begin(), fields.end());
        return b;
    }
    // The offset takes eight bytes and the count four, so a count must fit into 32 bits.
    static Bytes range(std::uint64_t offset, std::uint64_t count) {
        Bytes b;
        put(b, offset, 8);
        put(b, count, 4);
        return b;
    }
    // Sends a read without waiting for its reply.
    void send_read(std::uint64_t offset, std::uint64_t count) {
        c.send_bytes(frame(kData, v, exchange++, request(47, range(offset, count))));
    }
    // Takes the next reply on the connection, so a reply to an earlier send_read must have been
    // read first, or it would be returned here instead.
    Reply read(std::uint64_t offset, std::uint64_t count) {
        send_read(offset, count);
        return c.read_reply();
    }
};

// A read reply of status 0 carrying `expected`, under the digest of those bytes: MD5 of
// the body, then of each 64 KiB region's MD5, then of the header's second half.
void expect_read_reply(const Reply& r, const Bytes& expected) {
    ASSERT_FALSE(r.closed);
    EXPECT_EQ(get(r.frame, 34, 2), 0u);
    EXPECT_TRUE(r.payload == expected);
    Bytes tail;
    // The last region may be short. An expected payload of 131072 bytes adds two digests, one of
    // 98304 also two, the second over 32768 bytes, and an empty one none.
    for (std::size_t at = 0; at < expected.size(); at += 65536) {
        const Bytes region(expected.begin() + static_cast<std::ptrdiff_t>(at),
                           expected.begin() + static_cast<std::ptrdiff_t>(std::min(expected.size(), at + 65536)));
        const Bytes d = md5(region);
        tail.insert(tail.end(), d.begin(), d.end());
    }
    // The header's second half goes last and is taken from the reply as received, so its sizes,
    // exchange id and flags are covered as well.
    tail.insert(tail.end(), r.frame.begin() + 16, r.frame.begin() + 32);
    EXPECT_EQ(Bytes(r.frame.begin(), r.frame.begin() + 16), md5(Bytes(r.frame.begin() + 32, r.frame.end()), tail));
}

// Creates the store, then the object in it, then the bytes, in that order since each step needs
// the one before. The names must stay "s" and "o", which ByteReader asks for.
void make_object(vederivi_sim::ApplianceModel& model, const Bytes& bytes) {
    OSCMN_sObjectStoreType store{};
    vederivi_sim::set_counted(&store.Key.StringSize, store.Key.String, sizeof store.Key.String, "s");
    ASSERT_EQ(model.create_store(store), 0);
    OSCMN_sObjectType object{};
    vederivi_sim::set_counted(&object.Key.StringSize, object.Key.String, sizeof object.Key.String, "o");
    object.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
    ASSERT_EQ(model.create_object("s", object), 0);
    ASSERT_EQ(model.write_bytes("s", "o", 0, bytes), 0);
}

// A read reply large enough to be sent from the object's own pages keeps the bytes it
// was answered with: a write to the object before the client has read the reply goes to
// fresh memory, so the reply still carries the old bytes under a good digest, and the
// next read the new ones.
TEST_F(SimFixture, ReplySentFromTheObjectKeepsItsBytesWhenTheObjectChanges) {
    start();
    constexpr std::size_t kSize = 65536;
    vederivi_sim::ApplianceModel& model = sim.model(member);
    const Bytes before(kSize, 0x11), after(kSize, 0x22);
    make_object(model, before);
    ByteReader reader(*this, kSize);
    ASSERT_EQ(reader.v, 9) << (sim.violations().empty() ? "" : sim.violations().front().what);
    // Once the reply has begun to arrive, the write waits for the model until it is sent.
    reader.send_read(0, kSize);
    // Waits without reading until the first reply bytes have arrived, which proves the read was
    // answered from the old contents. Without this the write could overtake the request, and the
    // reply would properly carry the new bytes.
    pollfd p{reader.c.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, -1), 1);
    ASSERT_EQ(model.write_bytes("s", "o", 0, after), 0);
    expect_read_reply(reader.c.read_reply(), before);
    expect_read_reply(reader.read(0, kSize), after);
    // Reads the model directly, to show that the write reached the object itself and not just the
    // replies.
    Bytes held;
    ASSERT_EQ(model.read_bytes("s", "o", 0, kSize, &held), 0);
    EXPECT_TRUE(held == after);
}

// Reads in order are digested a read ahead, while the last reply goes out. A digest made
// ahead serves only the bytes it was made of: after a write to them, or a read of other
// bytes, the reply carries the bytes the object holds now under their own digest.
TEST_F(SimFixture, BytesDigestedAheadServeOnlyTheBytesTheyWereMadeOf) {
    start();
    constexpr std::size_t kRegion = 65536, kRead = 2 * kRegion;
    vederivi_sim::ApplianceModel& model = sim.model(member);
    Bytes stored(4 * kRead + kRegion / 2);
    // The second term makes the 64 KiB regions differ. i * 7 alone repeats every 256 bytes, so all
    // full regions would be equal and a digest of the wrong one would go unnoticed.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
    make_object(model, stored);
    // The end is clamped to the object, as a read past it is. The final read at 458752 asks for
    // 131072 bytes, but the object ends at 557056, so 98304 are expected.
    const auto slice = [&](std::size_t from, std::size_t n) {
        return Bytes(stored.begin() + static_cast<std::ptrdiff_t>(from),
                     stored.begin() + static_cast<std::ptrdiff_t>(std::min(stored.size(), from + n)));
    };
    ByteReader reader(*this, kRead);
    ASSERT_EQ(reader.v, 9);
    expect_read_reply(reader.read(0, kRead), slice(0, kRead));
    // In order and unchanged: the bytes digested ahead.
    expect_read_reply(reader.read(kRead, kRead), slice(kRead, kRead));
    // Changed after they were digested ahead (another session's write): digested again.
    const Bytes fresh(kRegion, 0x5A);
    // Overwrites only the second region of the next read, bytes 327680 to 393215, so that read
    // mixes an unchanged region with a changed one.
    ASSERT_EQ(model.write_bytes("s", "o", 2 * kRead + kRegion, fresh), 0);
    // `stored` is the test's own copy and must follow the write, since every later slice and the
    // final comparison are taken from it.
    std::copy(fresh.begin(), fresh.end(), stored.begin() + 2 * kRead + kRegion);
    expect_read_reply(reader.read(2 * kRead, kRead), slice(2 * kRead, kRead));
    // Out of order: a read of other bytes than those digested ahead.
    expect_read_reply(reader.read(kRegion, kRead), slice(kRegion, kRead));
    // In order again, up to the short last read past the object's end.
    for (std::size_t at = kRegion + kRead; at < stored.size(); at += kRead)
        expect_read_reply(reader.read(at, kRead), slice(at, kRead));
    Bytes held;
    ASSERT_EQ(model.read_bytes("s", "o", 0, stored.size(), &held), 0);
    EXPECT_TRUE(held == stored);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().front().what;
}

}  // namespace
