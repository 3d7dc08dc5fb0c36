// Transport sessions against a scripted appliance on loopback: golden request frames,
// opens and closes at every version, the open and close failure tables, the reply
// checks, the data close's statistics lines and the secrets kept out of the log.
#include <filesystem>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "transport_fixture.hpp"
#include "vederivi/osclt_services.h"

using namespace transport_test;
using wire_test::get_be;

namespace {

// Counts the entries of /proc/self/fd. The directory iterator holds a descriptor of its own that
// is counted too, so a result has meaning only when compared with another result of this function.
std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Two uppercase digits per byte, so 0x41 0x0A becomes 410A. The hash comparison and the log search
// below depend on that case.
std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    char b[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        s += b;
    }
    return s;
}

// Matches a whole line, not a part of one. The lines are kept in a local so that both iterators
// belong to the same container.
bool has_log_line(const RuntimeLogCapture& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The login frame is fixed byte for byte and differs between the ports in byte 30 and in the
// digest that follows from it. The appliance agrees on 10, yet the request carries version 0 in
// byte 31, since nothing is agreed when it is sent.
TEST_F(TransportTest, LoginRequestIsGoldenOnBothPorts) {
    for (const bool data : {false, true}) {
        appliance.agreed = 10;
        appliance.fill_properties(10);
        peer_test::Peer peer(handler());
        CmdTransport* c = nullptr;
        DataTransport* d = nullptr;
        ASSERT_EQ(data ? open_data(peer.port(), &d) : open_cmd(peer.port(), &c), 0);
        const auto reqs = peer.requests();
        // The open sends two requests, login and server properties. The second must be there
        // before reqs[1] is read below.
        ASSERT_GE(reqs.size(), 2u);
        const Bytes& f = reqs[0].frame;
        ASSERT_EQ(f.size(), 102u);
        EXPECT_EQ(get_be(f, 16, 4), 102u);
        EXPECT_EQ(get_be(f, 20, 4), 0u);
        EXPECT_EQ(reqs[0].exchangeId(), 0u);
        EXPECT_EQ(f[29], 0);
        EXPECT_EQ(f[30], data ? 5 : 4);
        EXPECT_EQ(f[31], 0);
        EXPECT_EQ(f[32], 1);
        EXPECT_EQ(f[33], 0);
        // The body's four leading bytes hold 11 and 4, the two ends of the version range the later
        // tests open at. The 64 bytes after them are zero, which makes 38 + 64 = 102.
        EXPECT_EQ((Bytes{f.begin() + 34, f.begin() + 38}), (Bytes{11, 0, 4, 0}));
        EXPECT_TRUE(std::all_of(f.begin() + 38, f.end(), [](std::uint8_t b) { return b == 0; }));
        // The digest fills the first 16 bytes. It is computed again on a copy with version 0, as
        // in the login header, and compared with what was sent.
        Bytes expected = f;
        peer_test::put_digest(expected, 0);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 16), Bytes(expected.begin(), expected.begin() + 16));
        // Exchange ids 0 (login), 1 (properties), then 2 for the next request.
        EXPECT_EQ(reqs[1].exchangeId(), 1u);
        EXPECT_EQ(data ? osCltTrnData_CloseDataSession(&d) : osCltTrnCmd_CloseCommandSession(&c), 0);
        // The earlier list is a copy taken before the close, so the requests are fetched again to
        // see the logout as the third one.
        const auto all = peer.requests();
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[2].exchangeId(), 2u);
    }
}

// Server-properties request body ends by version, credentials size and strings.
TEST_F(TransportTest, ServerPropertiesRequestEndsByVersion) {
    struct Row {
        int version;
        std::uint32_t credentials;
        std::uint32_t end;
    };
    // The ends add up from 38 bytes before the credentials, then 260 for each string (a 4-byte
    // length and 256 characters). Version 4 gives 38 + 520 + 2 x 260 = 1078. Version 6 adds a
    // third string and a 2-byte port to 1338, giving 1600, version 9 adds 8 more bytes, and
    // version 11 has 1304 bytes of credentials instead of 780.
    const Row rows[] = {{4, 520, 1078}, {5, 780, 1338}, {6, 780, 1600}, {8, 780, 1600},
                        {9, 780, 1608}, {10, 780, 1608}, {11, 1304, 2132}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        appliance.agreed = row.version;
        appliance.fill_properties(row.version);
        peer_test::Peer peer(handler());
        CmdTransport* c = nullptr;
        ASSERT_EQ(open_cmd(peer.port(), &c), 0);
        // Index 1 is the properties request, because the login is index 0.
        const Bytes f = peer.requests().at(1).frame;
        EXPECT_EQ(f.size(), row.end);
        EXPECT_EQ(get_be(f, 16, 4), row.end);
        EXPECT_EQ(f[31], row.version);
        EXPECT_EQ(f[32], 35);
        EXPECT_EQ(get_be(f, 34, 4), row.credentials);
        // The first string starts right after the credentials: 32 header bytes, 2 bytes with the
        // opcode, 4 bytes of size, then the credentials. At version 4 that is 38 + 520 = 558, with
        // the hooks string 260 bytes further on at 818.
        const std::size_t sv = 38 + row.credentials;
        EXPECT_EQ(get_be(f, sv, 4), 32u);
        EXPECT_EQ(std::string(f.begin() + sv + 4, f.begin() + sv + 36), "RHEL_x64_1912.40-3.1.0-479_4.1.3");
        EXPECT_EQ(get_be(f, sv + 260, 4), 15u);  // no hooks: fifteen minus signs
        // From version 6 the request also names the address and port that were dialled. The
        // address is the third string at sv + 520, and the port takes the two bytes after its 260,
        // at sv + 780.
        if (row.version >= 6) {
            EXPECT_EQ(get_be(f, sv + 520, 4), 9u);
            EXPECT_EQ(std::string(f.begin() + sv + 524, f.begin() + sv + 533), "127.0.0.1");
            EXPECT_EQ(get_be(f, sv + 780, 2), peer.port());
        }
        std::int32_t v = 0;
        EXPECT_EQ(osCltTrnCmd_GetProtocolVersion(c, &v), 0);
        EXPECT_EQ(v, row.version);
        OSCMN_sServerCapabilitiesType caps{};
        EXPECT_EQ(osCltTrnCmd_GetCachedServerCapabilities(c, &caps), 0);
        const OSCMN_sServerCapabilitiesType expected = appliance.capabilities(row.version);
        // Compares the whole record, padding included, which is why caps starts out zeroed.
        EXPECT_EQ(std::memcmp(&caps, &expected, sizeof caps), 0);
        EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), 0);
    }
}

// The string has one sign per hook, plus for a non-zero mask, followed by 16 hex digits for each
// non-zero mask in hook order. Hooks 0 and 2 give 15 + 2 x 16 = 47 characters.
TEST_F(TransportTest, HooksStringOfTheExample) {
    std::uint64_t hooks[OSCLT_NUM_HOOKS] = {};
    hooks[0] = 1;
    hooks[2] = 0xab;
    OSCMN_sStringType s{};
    osclt_transport_hooks_string(hooks, &s);
    EXPECT_EQ(std::string(s.String, s.StringSize), "+-+------------0000000000000001" "00000000000000ab");
    EXPECT_EQ(s.StringSize, 47u);
    // With each of the 15 hooks set the length is 15 + 15 x 16 = 255, the longest possible result.
    // It leaves index 255 of the buffer for the terminating zero.
    for (auto& h : hooks) h = ~0ull;
    osclt_transport_hooks_string(hooks, &s);
    EXPECT_EQ(s.StringSize, 255u);
    EXPECT_EQ(s.String[255], 0);
}

// Opens and closes at every version on both ports, legacy and secure.
TEST_F(TransportTest, OpensAndClosesAtEveryVersionAndKeyLength) {
    // Compression has to be permitted here, or the flag checked below could not show from which
    // version it is used.
    options.BodyPayloadCompressionDisabled = false;
    struct Row {
        int version;
        std::uint32_t keyLength;
    };
    // A key length of 0 is the legacy login. The three secure lengths are paired with version 11
    // alone.
    const Row rows[] = {{4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {11, 32}, {11, 48}, {11, 64}};
    for (const Row& row : rows) {
        for (const bool data : {false, true}) {
            SCOPED_TRACE(std::to_string(row.version) + " key " + std::to_string(row.keyLength) + (data ? " data" : " cmd"));
            appliance.agreed = row.version;
            appliance.fill_properties(row.version);
            appliance.keyLength = row.keyLength;
            // Fills the 64 bytes with the letters A to Z over and over: index 0 and index 26 both
            // hold 0x41. The key length decides how many of them count.
            for (std::size_t i = 0; i < 64; ++i) appliance.key[i] = static_cast<std::uint8_t>(0x41 + i % 26);
            appliance.iterations = row.keyLength != 0 ? 10000 : 0;
            peer_test::Peer peer(handler());
            CmdTransport* c = nullptr;
            DataTransport* d = nullptr;
            ASSERT_EQ(data ? open_data(peer.port(), &d) : open_cmd(peer.port(), &c), 0);
            // The bit with value 2 in the request flags marks compression and is expected from
            // version 5 on, so the version 4 row checks that it stays clear.
            const bool compressed = row.version >= 5;
            const auto reqs = peer.requests();
            EXPECT_EQ((reqs.at(1).flags() & 2) != 0, compressed);
            if (row.version == 11) {
                // The hashed password follows the 1040-byte credentials: 2 x key length hex digits.
                const Bytes& f = reqs.at(1).frame;
                // The hash is a string like the others: its length is at 38 + 4 + 1040 = 1082 and
                // its characters begin at 1086. The legacy row must carry a length of 0.
                const std::uint32_t hashSize = static_cast<std::uint32_t>(get_be(f, 38 + 4 + 1040, 4));
                EXPECT_EQ(hashSize, 2 * row.keyLength);
                if (row.keyLength != 0) {
                    // The key length selects the digest: 32 is SHA-256, 48 is SHA-384 and 64 is
                    // SHA-512, so the derived value is as long as the digest's output.
                    const EVP_MD* md = row.keyLength == 32 ? EVP_sha256() : row.keyLength == 48 ? EVP_sha384() : EVP_sha512();
                    std::uint8_t out[64];
                    // Derives the expected hash independently through OpenSSL, with the clear
                    // password as input and the appliance's key as salt. The 10000 must equal the
                    // iterations set on the appliance above.
                    PKCS5_PBKDF2_HMAC(kClearPassword, static_cast<int>(std::strlen(kClearPassword)), appliance.key,
                                      static_cast<int>(row.keyLength), 10000, md, static_cast<int>(row.keyLength), out);
                    EXPECT_EQ(std::string(f.begin() + 38 + 1048, f.begin() + 38 + 1048 + hashSize), hex(out, row.keyLength));
                    EXPECT_TRUE(data ? d->isSecureModeSession : c->isSecureModeSession);
                }
            }
            OSCMN_sTransportStatisticsType stats{};
            std::int32_t fd = -1;
            if (data) {
                EXPECT_EQ(osCltTrnData_GetTransportStatistics(d, &stats), 0);
                EXPECT_EQ(osCltTrnData_GetFD(d, &fd), 0);
                EXPECT_EQ(d->APICallCount[OSCLTTRN_API_OPEN_DATA_SESSION], 1u);
            } else {
                EXPECT_EQ(osCltTrnCmd_GetTransportStatistics(c, &stats), 0);
                EXPECT_EQ(osCltTrnCmd_GetFD(c, &fd), 0);
            }
            EXPECT_EQ(stats.NegotiatedProtocolVersion, static_cast<std::uint64_t>(row.version));
            EXPECT_EQ(fd, data ? getWhiteboxDataSocket() : getWhiteboxCmdSocket());
            EXPECT_EQ(data ? osCltTrnData_CloseDataSession(&d) : osCltTrnCmd_CloseCommandSession(&c), 0);
            // One of the two pointers was null from the start. The other must have been cleared by
            // the close, so checking both covers either port.
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(d, nullptr);
            const auto all = peer.requests();
            ASSERT_EQ(all.size(), 3u);
            // A logout is the 32-byte header and two body bytes, with no credentials or other
            // fields.
            EXPECT_EQ(all[2].frame.size(), 34u);
            EXPECT_EQ(all[2].opcode(), 3);
            EXPECT_EQ(all[2].version(), row.version);
            // The peer may notice the end of the connection after the close call has returned, so
            // the test waits before it asks.
            peer.waitClosed();
            EXPECT_TRUE(peer.sawClose());
        }
    }
}

// Open failures: each ends with the status, no context, the socket closed.
TEST_F(TransportTest, OpenFailureTable) {
    // Builds an override that alters the login reply's body and nothing else; for other opcodes
    // nullopt leaves the appliance's normal answer in place. The edit is captured by value because
    // the returned lambda outlives this call.
    auto login_with = [](std::function<void(Bytes&)> edit) {
        return [edit](const Request& r, std::size_t, Appliance& a) -> std::optional<Answer> {
            if (r.opcode() != 1) return std::nullopt;
            ReplySpec s = a.normal(r);
            edit(s.body);
            return Answer{peer_test::reply_frame(s)};
        };
    };
    // The same for the server-properties reply, which is opcode 35 on the command port and 38 on
    // the data port. The edit gets the whole reply description, so a row can replace the body.
    auto properties_with = [](std::function<void(ReplySpec&)> edit) {
        return [edit](const Request& r, std::size_t, Appliance& a) -> std::optional<Answer> {
            if (r.opcode() != 35 && r.opcode() != 38) return std::nullopt;
            ReplySpec s = a.normal(r);
            edit(s);
            return Answer{peer_test::reply_frame(s)};
        };
    };
    // A body of just the two status bytes, with the local status turned into its protocol value,
    // as a refusal without further fields.
    auto status_body = [](std::int32_t local) {
        Bytes b(2);
        wire_test::put_be(b, 0, translate_local_status_to_protocol(local), 2);
        return b;
    };
    struct Row {
        const char* name;
        int agreed;
        std::uint32_t keyLength;
        std::uint32_t iterations;
        std::function<std::optional<Answer>(const Request&, std::size_t, Appliance&)> override;
        std::int32_t cmdStatus;
        std::int32_t dataStatus;
        std::size_t requests;  // requests the appliance received
    };
    // The last column tells where the open stopped: 1 means that the login reply was refused and
    // no properties request followed, 2 that the properties reply was. Offsets in the edits count
    // from the start of the body, whose first two bytes are the status. With a 32-byte key, 5000
    // iterations give -1404 but 0 iterations give -1000.
    const Row rows[] = {
        {"agreed version 3", 3, 0, 0, nullptr, -1406, -1406, 1},
        {"trailing login bytes", 10, 0, 0, login_with([](Bytes& b) { b.insert(b.end(), 4, 0); }), -1404, -1404, 1},
        {"secure record size 64", 11, 0, 0, login_with([](Bytes& b) { wire_test::put_be(b, 4, 64, 4); }), -1404, -1404, 1},
        {"reserved byte 1", 10, 0, 0, login_with([](Bytes& b) { b[3] = 1; }), -1404, -1404, 1},
        {"iterations 5000", 11, 32, 5000, nullptr, -1404, -1404, 1},
        {"iterations 0", 11, 32, 0, nullptr, -1000, -1000, 1},
        {"properties record size", 8, 0, 0, properties_with([](ReplySpec& s) { wire_test::put_be(s.body, 2, 1434, 4); }),
         -1404, -1404, 2},
        {"wrong password", 10, 0, 0, properties_with([&](ReplySpec& s) { s.body = status_body(-1420); }), -1420, -1420, 2},
        {"login status -1401", 10, 0, 0, login_with([&](Bytes& b) { b = status_body(-1401); }), -1401, -1401, 1},
        {"properties status -1401", 10, 0, 0, properties_with([&](ReplySpec& s) { s.body = status_body(-1401); }), -1401,
         -1401, 2},
    };
    // One clean open and close first, so that whatever the libraries keep open for good
    // is open before the descriptors are counted.
    {
        appliance.agreed = 11;
        appliance.fill_properties(11);
        // This peer lives in an inner scope, so its own sockets are gone before the baseline count
        // is taken.
        peer_test::Peer peer(handler());
        CmdTransport* c = nullptr;
        ASSERT_EQ(open_cmd(peer.port(), &c), 0);
        osCltTrnCmd_CloseCommandSession(&c);
    }
    const std::size_t descriptors = open_descriptors();
    for (const Row& row : rows) {
        for (const bool data : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (data ? " data" : " cmd"));
            appliance.agreed = row.agreed;
            // Properties are filled for a supported version even when the login agrees on 3, which
            // becomes 4 here. That open stops after the login, so they are not sent.
            appliance.fill_properties(std::max(row.agreed, 4));
            appliance.keyLength = row.keyLength;
            appliance.iterations = row.iterations;
            // A null entry clears the override, so such a row fails through its agreed version or
            // iteration count alone.
            appliance.override = row.override;
            peer_test::Peer peer(handler());
            // Both pointers start non-null so that a failed open has to write the null itself. The
            // address is merely a marker and must not be used as a context.
            CmdTransport* c = reinterpret_cast<CmdTransport*>(&peer);
            DataTransport* d = reinterpret_cast<DataTransport*>(&peer);
            resetWhiteboxCmdSocket();
            resetWhiteboxDataSocket();
            const std::int32_t status = data ? open_data(peer.port(), &d) : open_cmd(peer.port(), &c);
            EXPECT_EQ(status, data ? row.dataStatus : row.cmdStatus);
            // The casts give both branches of the conditional one type, since the two context
            // types are unrelated.
            EXPECT_EQ(data ? static_cast<void*>(d) : static_cast<void*>(c), nullptr);
            // The appliance sees the connection closed: no descriptor is left open on it.
            peer.waitClosed();
            EXPECT_TRUE(peer.sawClose());
            EXPECT_EQ(peer.requests().size(), row.requests);
        }
    }
    // Every peer is gone: a descriptor the failed opens left behind would still count.
    EXPECT_EQ(open_descriptors(), descriptors);
    appliance.override = nullptr;
    // Connection refused: the port is held bound but nothing listens on it.
    const int bound = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    // The bind left the port at 0, so the system chose one, and this call writes the choice back
    // into the address. The socket stays open until after the attempt so that nobody else can take
    // the port and listen on it.
    getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len);
    CmdTransport* c = nullptr;
    EXPECT_EQ(open_cmd(ntohs(a.sin_port), &c), OSCLT_ERR_SERVER_OFFLINE);
    close(bound);
    EXPECT_EQ(c, nullptr);
}

// Each call has one argument missing or null where a value is needed, and -1000 must come back
// without a peer being there to answer.
TEST_F(TransportTest, NullArgumentsOfOpenAndClose) {
    CmdTransport* c = nullptr;
    const OSCMN_sAddressPortType a = address("127.0.0.1", 1);
    EXPECT_EQ(osCltTrnCmd_OpenCommandSession(nullptr, &a, &creds, &options, &c, &resolved), -1000);
    EXPECT_EQ(osCltTrnCmd_OpenCommandSession(log.ctx(), &a, nullptr, &options, &c, &resolved), -1000);
    EXPECT_EQ(osCltTrnCmd_CloseCommandSession(nullptr), -1000);
    // A valid pointer to a null context is refused like a null pointer, so closing a session a
    // second time gives -1000.
    EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), -1000);
    DataTransport* d = nullptr;
    EXPECT_EQ(osCltTrnData_OpenDataSession(nullptr, &a, &creds, &options, nullptr, &d, &resolved), -1000);
    EXPECT_EQ(osCltTrnData_CloseDataSession(&d), -1000);
    OSCMN_sServerCapabilitiesType caps{};
    EXPECT_EQ(osCltTrnCmd_GetCachedServerCapabilities(nullptr, &caps), -1000);
    // An empty context is enough here: it leaves the missing output as the argument under test.
    CmdTransport fresh{};
    EXPECT_EQ(osCltTrnCmd_GetCachedServerCapabilities(&fresh, nullptr), -1000);
    EXPECT_EQ(osCltTrnData_GetFD(nullptr, nullptr), -1000);
}

// Close outcomes by the logout reply.
TEST_F(TransportTest, CloseTable) {
    // Each row alters the logout reply after a normal open. Whatever status comes back, the
    // context must be gone and the connection closed, so a caller has nothing to retry.
    struct Row {
        const char* name;
        std::function<void(ReplySpec&)> edit;
        std::int32_t status;
    };
    const Row rows[] = {
        {"clean", [](ReplySpec&) {}, 0},
        {"trailing bytes", [](ReplySpec& s) { s.body.insert(s.body.end(), 2, 0); }, -1404},
        {"status -1401", [](ReplySpec& s) { wire_test::put_be(s.body, 0, translate_local_status_to_protocol(-1401), 2); },
         -1401},
    };
    appliance.agreed = 9;
    appliance.fill_properties(9);
    for (const Row& row : rows) {
        for (const bool data : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (data ? " data" : " cmd"));
            // Login and properties pass unchanged because the override acts on opcode 3 alone. It
            // holds the row by reference, which works because the peer that calls it ends within
            // the same pass.
            appliance.override = [&](const Request& r, std::size_t, Appliance& a) -> std::optional<Answer> {
                if (r.opcode() != 3) return std::nullopt;
                ReplySpec s = a.normal(r);
                row.edit(s);
                return Answer{peer_test::reply_frame(s)};
            };
            peer_test::Peer peer(handler());
            CmdTransport* c = nullptr;
            DataTransport* d = nullptr;
            ASSERT_EQ(data ? open_data(peer.port(), &d) : open_cmd(peer.port(), &c), 0);
            EXPECT_EQ(data ? osCltTrnData_CloseDataSession(&d) : osCltTrnCmd_CloseCommandSession(&c), row.status);
            EXPECT_EQ(c, nullptr);
            EXPECT_EQ(d, nullptr);
            peer.waitClosed();
            EXPECT_TRUE(peer.sawClose());
        }
    }
}

// A transport the state machine dropped sends nothing at close and gives -1404.
TEST_F(TransportTest, CloseOfDroppedTransportSendsNothing) {
    appliance.agreed = 9;
    appliance.fill_properties(9);
    // Index 2 is the first request after login and properties. Shifting its exchange id by 5 makes
    // the reply look like the answer to another request, and the transport drops the connection.
    appliance.override = [](const Request& r, std::size_t index, Appliance& a) -> std::optional<Answer> {
        if (index != 2) return std::nullopt;
        ReplySpec s = a.normal(r);
        s.exchangeId += 5;
        return Answer{peer_test::reply_frame(s)};
    };
    peer_test::Peer peer(handler());
    CmdTransport* c = nullptr;
    ASSERT_EQ(open_cmd(peer.port(), &c), 0);
    OSCMN_sServerPropertiesType props{};
    OSCMN_sStringType sv{};
    EXPECT_EQ(osCltTrnCmd_GetServerProperties(c, &c->clientCredentialsSecureMode, &sv, 0, &props), -1404);
    // Starts at 0 so that the -1 must be written by the call, which itself succeeds on a dropped
    // transport.
    std::int32_t fd = 0;
    EXPECT_EQ(osCltTrnCmd_GetFD(c, &fd), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(c->State, PENDING_LOGIN);
    EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), -1404);
    // Login, properties and the one failed call make three. A logout would have been the fourth.
    EXPECT_EQ(peer.requests().size(), 3u);
}

// Reply checks seen through the public server-properties calls: the status the caller
// gets and whether the connection stays.
TEST_F(TransportTest, ReplyChecksOnScriptedReplies) {
    // The version serves both as the agreed version and as the one the properties are filled for.
    // The status is what the caller sees, while the code is the finer reason that appears in the
    // log alone when the two differ.
    struct Row {
        const char* name;
        int version;
        bool data;
        std::function<void(ReplySpec&)> edit;
        std::int32_t status;
        bool connected;
        std::int32_t code;  // the check's own code, seen in a failure line (0: none)
    };
    // Replaces the body with a bare two-byte status, so that a refusal by the server can be told
    // apart from a malformed reply.
    auto status_of = [](std::int32_t local) {
        return [local](ReplySpec& s) {
            s.body.assign(2, 0);
            wire_test::put_be(s.body, 0, translate_local_status_to_protocol(local), 2);
        };
    };
    // Several rows come in pairs around a limit. The flag with value 1 is refused on the command
    // port at 7, but accepted there at 8 and on the data port at 7. Opcode 64 is unknown at 5 and
    // breaks the connection, while at 6 it is a known operation, so the call fails with -1405 and
    // the connection stays. A status of -1401 keeps the connection and -1420 ends it.
    const Row rows[] = {
        {"good", 7, false, [](ReplySpec&) {}, 0, true, 0},
        {"payload announced on the command port", 7, false, [](ReplySpec& s) { s.payloadSize = 1; }, -1404, false, -9302},
        {"checksums-disabled bit at 7", 7, false, [](ReplySpec& s) { s.flags = 1; }, -1404, false, -9211},
        {"checksums-disabled bit at 8, digest not checked", 8, false, [](ReplySpec& s) { s.flags = 1; s.digest = false; }, 0, true, 0},
        {"checksums-disabled bit at 7 on the data port", 7, true, [](ReplySpec& s) { s.flags = 1; }, 0, true, 0},
        // No payload room is lent: the data call fails and, running no disconnect
        // handling, keeps the socket.
        {"payload on the data port", 7, true, [](ReplySpec& s) { s.payloadSize = 1; }, -9210, true, -9302},
        {"compressed bit at 4", 4, false, [](ReplySpec& s) { s.flags = 2; }, -1404, false, -9211},
        {"frame size below payload + 32", 7, false, [](ReplySpec& s) { s.frameSizeOverride = 20; }, -1404, false, -9301},
        {"bad digest", 7, false, [](ReplySpec& s) { s.digest = false; }, -1404, false, -9300},
        {"wrong exchange id", 7, false, [](ReplySpec& s) { s.exchangeId += 1; }, -1404, false, -9303},
        {"response flag 0", 7, false, [](ReplySpec& s) { s.responseFlag = 0; }, -1404, false, -9332},
        {"protocol 2", 7, false, [](ReplySpec& s) { s.protocol = 2; }, -1404, false, -1405},
        {"version mismatch", 7, false, [](ReplySpec& s) { s.headerVersion = 6; }, -1404, false, -9305},
        {"opcode 64 at 5 fails the opcode check", 5, false, [](ReplySpec& s) { s.opcode = 64; }, -1404, false, -9330},
        {"opcode 64 at 6 is another operation's reply", 6, false, [](ReplySpec& s) { s.opcode = 64; }, -1405, true, -9330},
        {"one extra byte", 7, false, [](ReplySpec& s) { s.body.push_back(0); }, -1404, false, -9221},
        {"body ends after the opcode", 7, false, [](ReplySpec& s) { s.body.clear(); s.responseFlag = 0; s.frameSizeOverride = 33; }, -1404, false, -9216},
        {"server status -1401", 7, false, status_of(-1401), -1401, true, -1401},
        {"server status -1420", 7, false, status_of(-1420), -1420, false, -1420},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        appliance.agreed = row.version;
        appliance.fill_properties(row.version);
        appliance.override = [&](const Request& r, std::size_t index, Appliance& a) -> std::optional<Answer> {
            // Login and properties at index 0 and 1 are answered normally, so the altered reply
            // hits the explicit call below and not the open.
            if (index != 2) return std::nullopt;
            ReplySpec s = a.normal(r);
            row.edit(s);
            Bytes f = peer_test::reply_frame(s);
            // The frame is cut to the 33 bytes its size field announces: the 32-byte header and
            // the opcode, with the response flag missing. The row with size 20 is left whole,
            // since the announced size itself is what it tests.
            if (s.frameSizeOverride == 33) f.resize(33);
            return Answer{f};
        };
        peer_test::Peer peer(handler());
        OSCMN_sServerPropertiesType props{};
        OSCMN_sStringType sv{};
        std::int32_t status = 0, fd = -1;
        if (row.data) {
            DataTransport* d = nullptr;
            ASSERT_EQ(open_data(peer.port(), &d), 0);
            status = osCltTrnData_GetServerProperties(d, &d->clientCredentialsSecureMode, &sv, &props);
            // The descriptor has to be read before the close, which ends the context.
            osCltTrnData_GetFD(d, &fd);
            EXPECT_EQ(d->APICallCount[OSCLTTRN_API_GET_SERVER_PROPERTIES], 1u);
            osCltTrnData_CloseDataSession(&d);
        } else {
            CmdTransport* c = nullptr;
            ASSERT_EQ(open_cmd(peer.port(), &c), 0);
            status = osCltTrnCmd_GetServerProperties(c, &c->clientCredentialsSecureMode, &sv, 0, &props);
            osCltTrnCmd_GetFD(c, &fd);
            osCltTrnCmd_CloseCommandSession(&c);
        }
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(fd != -1, row.connected);
        if (row.code != 0) {
            // Just the start of the line is compared, because the text in the brackets depends on
            // the code.
            const std::string line = "GOTO ReturnStatus = " + std::to_string(row.code) + " (";
            const auto lines = log.lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                    [&](const std::string& l) { return l.rfind(line, 0) == 0; }));
        }
        // Without this a code logged in one row could satisfy the check of a later row.
        log.clear();
    }
}

// The data close writes the call counters and times; times come from the frozen clock
// and from the counters a session of three half-second writes would leave.
TEST_F(TransportTest, DataCloseStatisticsLines) {
    // Stops the clock at 1000 seconds, so the durations of the real open and close come out as
    // 0.000. The destructor puts the previous clock back even when a failed ASSERT leaves the test
    // early.
    struct ClockGuard {
        OSCLTTIM_fClockType previous;
        ClockGuard() : previous(osCltTim_SetClock([](OSCLTTIM_sTimeType* t) { *t = OSCLTTIM_sTimeType{1000, 0}; })) {}
        ~ClockGuard() { osCltTim_SetClock(previous); }
    } clock;
    appliance.agreed = 10;
    appliance.fill_properties(10);
    peer_test::Peer peer(handler());
    DataTransport* d = nullptr;
    ASSERT_EQ(open_data(peer.port(), &d), 0);
    // The planted durations are in microseconds and are printed in seconds with three decimals:
    // 1500000 becomes 1.500, 250000 becomes 0.250, and 12345678 is rounded up to 12.346.
    d->APICallCount[OSCLTTRN_API_WRITE_BYTES] = 3;
    d->APICallDuration[OSCLTTRN_API_WRITE_BYTES] = 1500000;
    d->APICallCount[OSCLTTRN_API_SCRATCHPAD_TRUNCATE] = 2;
    d->APICallDuration[OSCLTTRN_API_SCRATCHPAD_TRUNCATE] = 250000;
    d->APICallCount[OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS] = 4;
    d->APICallDuration[OSCLTTRN_API_TEAMED_OBJECT_GET_EXTENT_REGIONS] = 12345678;
    log.clear();
    ASSERT_EQ(osCltTrnData_CloseDataSession(&d), 0);
    const auto lines = log.lines();
    const auto sep = std::find(lines.begin(), lines.end(),
                               "------------------------------------------------------------- --------------------");
    // The dashes line is the anchor for the five lines after it. Both checks stop the test before
    // sep[1] to sep[5] could be read past the end.
    ASSERT_NE(sep, lines.end());
    ASSERT_GE(lines.end() - sep, 6);
    // Open and Close both show 1, so the closing call has counted itself before it writes the
    // table. The extent regions counter appears here and again in the fourth line with the same
    // values.
    EXPECT_EQ(sep[1], "Open 1 0.000, Close 1 0.000, StartODJ 0 0.000, Finish ODJ 0 0.000, Flush 0 0.000, GetExtReg 4 12.346");
    EXPECT_EQ(sep[2], "SkWB 0 0.000, SkRB 0 0.000, SkWS 0 0.000, SkRS 0 0.000, SkCln 0 0.000, SkRdPrnt 0 0.000");
    EXPECT_EQ(sep[3], "Write 3 1.500, Read 0 0.000, Match 0 0.000, Store 0 0.000, GetMan 0 0.000, GetChk 0 0.000, "
                      "Clone 0 0.000, RdPrntBytes 0 0.000, SkipPrntBytes 0 0.000, Open 0 0.000, Close 0 0.000");
    EXPECT_EQ(sep[4], "GetUUID 0 0.000, TmMdSes 0 0.000, BidSec 0 0.000, SkipSec ODJ 0 0.000, SkipByte 0 0.000, GetExtReg 4 12.346");
    EXPECT_EQ(sep[5], "SPWrite 0 0.000, SPRead 0 0.000, SPStat 0 0.000, SPSync 0 0.000, SPTruncate 2 0.250");
}

// At EXTENDED_DEBUG the session log holds no password, hash or key byte.
TEST_F(TransportTest, NoSecretsInTheSessionLog) {
    for (const std::uint32_t keyLength : {0u, 64u}) {
        for (const bool data : {false, true}) {
            appliance.agreed = 11;
            appliance.fill_properties(11);
            appliance.keyLength = keyLength;
            appliance.iterations = keyLength != 0 ? 10000 : 0;
            // A repeating four-letter pattern that ordinary log text is not expected to hold, so a
            // leaked piece of the key is easy to search for.
            for (std::size_t i = 0; i < 64; ++i) appliance.key[i] = static_cast<std::uint8_t>("QzXw"[i % 4]);
            peer_test::Peer peer(handler());
            log.clear();
            CmdTransport* c = nullptr;
            DataTransport* d = nullptr;
            ASSERT_EQ(data ? open_data(peer.port(), &d) : open_cmd(peer.port(), &c), 0);
            std::string secureHash;
            if (keyLength != 0) {
                const OSCMN_sStringType& h = (data ? d->clientCredentialsSecureMode : c->clientCredentialsSecureMode).PasswordSecureModeHashed;
                // The hash is copied out before the close, since the context that holds it does
                // not outlive it. A 64-byte key gives 128 hex digits.
                secureHash.assign(h.String, h.StringSize);
                ASSERT_EQ(secureHash.size(), 128u);
            }
            data ? osCltTrnData_CloseDataSession(&d) : osCltTrnCmd_CloseCommandSession(&c);
            const std::string text = log.all_text();
            // An empty or nearly empty log would pass the searches below without proving a thing,
            // so a minimum amount of text is required first.
            EXPECT_GT(text.size(), 1000u);
            EXPECT_EQ(text.find(kClearPassword), std::string::npos);
            EXPECT_EQ(text.find(kLegacyHash), std::string::npos);
            EXPECT_EQ(text.find("QzXwQzXw"), std::string::npos);
            // The key is searched for as raw letters above and here as hex digits: its first 8
            // bytes would read 517A5877517A5877.
            EXPECT_EQ(text.find(hex(appliance.key, 8)), std::string::npos);
            // In the legacy passes there is no secure hash. Searching for an empty string finds it
            // at position 0, so the check would fail without this condition. The first 16 digits
            // suffice to catch a hash that was cut short.
            if (!secureHash.empty()) {
                EXPECT_EQ(text.find(secureHash.substr(0, 16)), std::string::npos);
            }
        }
    }
}

// The exchange carries a request payload after the frame and lends the caller's buffer
// for a reply payload, as the data operations built on it do.
TEST_F(TransportTest, DataExchangeCarriesPayloadsBothWays) {
    // A write operation in its smallest form: one 8-byte field with the value 7 in the request,
    // then the payload after the frame. The payload is handed out by pointer, so the buffer must
    // outlive the exchange.
    struct WriteBody : osclt_transport::OpBody {
        OSCMN_sBufferType payload{};
        std::int32_t write_request(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
            return osclt_codec::put_uint(ctx, cur, 7, 8);
        }
        OSCMN_sBufferType* request_payload(std::uint32_t* containing) override {
            *containing = payload.BufferSize;
            return &payload;
        }
        std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }
    };
    // The counterpart for reading: it sends no fields, lends a buffer for the reply payload and
    // takes a 4-byte size from the reply body.
    struct ReadBody : osclt_transport::OpBody {
        OSCMN_sBufferType lent{};
        std::uint64_t size = 0;
        std::int32_t write_request(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }
        const OSCMN_sBufferType* reply_payload() const override { return &lent; }
        std::int32_t read_reply(const OSCLTTBL_sLogContextType* ctx, std::uint8_t, osclt_codec::Cursor& cur) override {
            return osclt_codec::get_uint(ctx, cur, 4, &size);
        }
    };
    Bytes sent(100000), back(5000);
    // Neighbouring bytes differ in both patterns, so data shifted or lost on the way would not
    // compare equal. The length of 100000 also needs more than 16 bits.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 31);
    for (std::size_t i = 0; i < back.size(); ++i) back[i] = static_cast<std::uint8_t>(i * 17 + 3);
    appliance.agreed = 7;
    appliance.fill_properties(7);
    appliance.override = [&](const Request& r, std::size_t index, Appliance& a) -> std::optional<Answer> {
        if (index < 2) return std::nullopt;
        ReplySpec s = a.normal(r);
        s.body = {0, 0};
        if (r.opcode() == 47) {
            // Two status bytes of 0 and then the 4-byte size: 0x1388 is 5000, the length of the
            // payload.
            s.body = {0, 0, 0, 0, 0x13, 0x88};
            s.payload = back;
        }
        return Answer{peer_test::reply_frame(s)};
    };
    peer_test::Peer peer(handler());
    DataTransport* d = nullptr;
    ASSERT_EQ(open_data(peer.port(), &d), 0);
    OSCMNI_sCredentialsSecureModeType member{};
    member.ClientCredentials = creds.ClientCredentials;
    WriteBody w;
    w.payload = OSCMN_sBufferType{static_cast<std::uint32_t>(sent.size()), sent.data()};
    const osclt_transport::OpRow writeRow{"osCltTrnData_ObjectWriteBytes", 46, 4, 0, OSCLTTRN_API_WRITE_BYTES};
    EXPECT_EQ(osclt_transport::run_exchange(d, writeRow, osclt_transport::ExchangeRules{}, &member, w), 0);
    EXPECT_EQ(d->APICallCount[OSCLTTRN_API_WRITE_BYTES], 1u);
    const Bytes f = peer.requests().at(2).frame;
    // Header, two bytes with the opcode, credentials size, credentials and the 8-byte field add up
    // to 32 + 2 + 4 + 780 + 8 = 826. The payload starts there, and the whole frame is 100826 bytes
    // long.
    const std::size_t bodyEnd = 32 + 2 + 4 + 780 + 8;
    ASSERT_EQ(f.size(), bodyEnd + sent.size());
    EXPECT_EQ(get_be(f, 20, 4), sent.size());
    EXPECT_EQ(get_be(f, bodyEnd - 8, 8), 7u);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), f.begin() + bodyEnd));
    Bytes expected = f;
    // The expected digest is made with the agreed version 7 and the payload's length, unlike the
    // login's, which has version 0 and no payload.
    peer_test::put_digest(expected, 7, sent.size());
    EXPECT_TRUE(std::equal(f.begin(), f.begin() + 16, expected.begin()));

    // The room lent is larger than the 5000 bytes that arrive, so the size must be taken from the
    // reply and not from the buffer.
    Bytes into(8192, 0);
    ReadBody rb;
    rb.lent = OSCMN_sBufferType{static_cast<std::uint32_t>(into.size()), into.data()};
    const osclt_transport::OpRow readRow{"osCltTrnData_ObjectReadBytes", 47, 4, 0, OSCLTTRN_API_READ_BYTES};
    EXPECT_EQ(osclt_transport::run_exchange(d, readRow, osclt_transport::ExchangeRules{}, &member, rb), 0);
    EXPECT_EQ(rb.size, 5000u);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), into.begin()));
    // The buffer belongs to the caller, so the transport must have let go of it once the exchange
    // is over; otherwise a later reply could be written into memory that no longer exists.
    EXPECT_EQ(d->ResponsePayloadBuffer.pBufferLocation, nullptr);
    // Opcode 46 may not carry a reply payload even with room lent.
    appliance.override = [&](const Request& r, std::size_t index, Appliance& a) -> std::optional<Answer> {
        if (index < 2) return std::nullopt;
        ReplySpec s = a.normal(r);
        s.body = {0, 0};
        s.payload = Bytes(10, 1);
        return Answer{peer_test::reply_frame(s)};
    };
    ReadBody wrong;
    // Enough room is lent for the 10 bytes, so the refusal must come from the opcode and not from
    // a lack of space.
    wrong.lent = rb.lent;
    const osclt_transport::OpRow wrongRow{"osCltTrnData_ObjectWriteBytes", 46, 4, 0, OSCLTTRN_API_WRITE_BYTES};
    EXPECT_EQ(osclt_transport::run_exchange(d, wrongRow, osclt_transport::ExchangeRules{}, &member, wrong), -1404);
    // The caller gets the general -1404, and the particular reason, -9307, can be seen in the log
    // alone.
    EXPECT_TRUE(has_log_line(log, "GOTO ReturnStatus = -9307 (Unknown)."));
    osCltTrnData_CloseDataSession(&d);
}

// The exchange's own refusals before anything is sent.
TEST_F(TransportTest, ExchangeRefusalsBeforeSending) {
    // A body without fields that accepts whatever it is given, so the refusals below come from the
    // exchange itself.
    struct NoFields : osclt_transport::OpBody {
        std::int32_t write_request(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }
        std::int32_t read_reply(const OSCLTTBL_sLogContextType*, std::uint8_t, osclt_codec::Cursor&) override { return 0; }
    };
    appliance.agreed = 4;
    appliance.fill_properties(4);
    peer_test::Peer peer(handler());
    CmdTransport* c = nullptr;
    ASSERT_EQ(open_cmd(peer.port(), &c), 0);
    OSCMNI_sCredentialsSecureModeType member{};
    member.ClientCredentials = creds.ClientCredentials;
    NoFields body;
    const osclt_transport::ExchangeRules rules;
    // A version-5 operation on a version-4 transport.
    const osclt_transport::OpRow v5{"osCltTrnCmd_ListObjectsCount", 50, 5, 0, -1};
    EXPECT_EQ(osclt_transport::run_exchange(c, v5, rules, &member, body), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    // Missing credentials.
    const osclt_transport::OpRow any{"osCltTrnCmd_ListObjectStores", 36, 4, 0, -1};
    EXPECT_EQ(osclt_transport::run_exchange(c, any, rules, nullptr, body), OSCLT_ERR_INTERNAL_ERROR);
    // The cast gives the null pointer a transport type, which run_exchange needs because it is
    // called with both kinds of context.
    EXPECT_EQ(osclt_transport::run_exchange(static_cast<CmdTransport*>(nullptr), any, rules, &member, body), -1000);
    // The open used ids 0 and 1, so 2 is the next one. That it is still 2 shows that the three
    // refused calls took no id.
    EXPECT_EQ(c->ExchangeId, 2);
    // A socket of -1 in the complete state: offline, state kept.
    const std::int32_t fd = c->SocketFD;
    // Hides the socket without closing it. The descriptor was saved above, because it has to be
    // put back for the next case.
    c->SocketFD = -1;
    EXPECT_EQ(osclt_transport::run_exchange(c, any, rules, &member, body), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_EQ(c->State, LOGIN_AND_GET_COMPLETE);
    // Not logged in: -9210 from the state test becomes a disconnect.
    c->SocketFD = fd;
    c->State = PENDING_LOGIN;
    EXPECT_EQ(osclt_transport::run_exchange(c, any, rules, &member, body), OSCLT_ERR_SERVER_OFFLINE);
    // With the real descriptor back in place the disconnect had something to close, and it must
    // mark the socket as gone.
    EXPECT_EQ(c->SocketFD, -1);
    EXPECT_EQ(c->ExchangeId, 2);
    EXPECT_TRUE(has_log_line(log, "Client transport state machine is in invalid state : 0."));
    EXPECT_EQ(peer.requests().size(), 2u);
    // The close returns the status that the failed exchange gave, as it does with -1404 in the
    // test of the dropped transport.
    EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), OSCLT_ERR_SERVER_OFFLINE);
}

// Three members of one appliance process on 127.0.0.2 to 4, opened in parallel.
TEST_F(TransportTest, ParallelOpensOnThreeAddresses) {
    appliance.agreed = 11;
    appliance.fill_properties(11);
    // Each peer answers from a copy of its own, made after the setup, so the three handlers do not
    // share one appliance while they run in parallel.
    Appliance a2 = appliance, a3 = appliance, a4 = appliance;
    Appliance* apps[] = {&a2, &a3, &a4};
    const char* hosts[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    std::vector<std::unique_ptr<peer_test::Peer>> peers;
    for (int i = 0; i < 3; ++i) {
        // The lambda keeps this pointer by value. The copies are declared before the peers and so
        // are destroyed after them, which keeps the pointer valid as long as a peer runs.
        Appliance* a = apps[i];
        peers.push_back(std::make_unique<peer_test::Peer>(
            [a](const Request& r, std::size_t n) { return a->answer(r, n); }, hosts[i]));
    }
    CmdTransport* ctxs[3] = {};
    // Preset to 1, a value no successful open returns, so a slot that was not written would show
    // up.
    std::int32_t results[3] = {1, 1, 1};
    OSCMN_sAddressPortType res[3] = {};
    std::vector<std::thread> threads;
    // Each thread gets its own copy of i, because the loop variable moves on while the threads
    // run. They write to separate slots and so need no lock.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&, i] {
            const OSCMN_sAddressPortType a = address(hosts[i], peers[i]->port());
            results[i] = osCltTrnCmd_OpenCommandSession(log.ctx(), &a, &creds, &options, &ctxs[i], &res[i]);
        });
    // The results and contexts may be read only after the threads have ended.
    for (auto& t : threads) t.join();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(results[i], 0);
        // Each open reports the address it reached, so a mix-up between the parallel opens would
        // show up as the wrong host here.
        EXPECT_EQ(std::string(res[i].Address.String), hosts[i]);
        EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&ctxs[i]), 0);
    }
}

}  // namespace
