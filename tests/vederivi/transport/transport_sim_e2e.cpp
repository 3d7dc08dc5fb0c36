// Transport sessions against the appliance simulator: opens and closes at every version
// on both ports, legacy and secure credentials, several members in one process and one
// member per process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "frame_sizes.hpp"
#include "runtime_log_capture.hpp"
#include "transport_private.hpp"
#include "vederivi_sim.hpp"

namespace {

using vederivi_sim::MemberConfig;
using vederivi_sim::Simulator;

// Clears the whole array before copying, so bytes of a longer earlier value cannot survive behind
// a shorter one. The size is the text length without a terminator: "Kelva" gives 5, and the zero
// at index 5 comes from the memset. The value must be shorter than N for that zero to exist.
template <std::size_t N>
void set(std::uint32_t& size, char (&text)[N], const std::string& value) {
    std::memset(text, 0, N);
    std::memcpy(text, value.data(), value.size());
    size = static_cast<std::uint32_t>(value.size());
}

// Holds what the client side of each test shares: one log context, one option set accepting
// protocol versions 4 to 11, and one set of credentials. The simulators are created by the tests
// themselves, so each test decides which members and passwords exist.
class TransportSimTest : public ::testing::Test {
  protected:
    TransportSimTest() {
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        options.ThreadCount = 1;
        set_credentials("client-7", "Pa55-w0rd-e2e");
    }
    // Fills both forms of the password. The hash call works in place on PasswordString, so the
    // clear text is gone from there afterwards and is stored once more in its own field. This is a
    // void helper because ASSERT_EQ returns from the enclosing function and cannot be used
    // directly in a constructor.
    void set_credentials(const std::string& id, const std::string& password) {
        creds = OSCLT_sCredentialsInternalType{};
        auto& c = creds.ClientCredentials;
        set(c.VendorStringSize, c.VendorString, "Kelva");
        set(c.ProductVersionStringSize, c.ProductVersionString, "ktpd 1");
        set(c.IdentifierStringSize, c.IdentifierString, id);
        set(c.PasswordStringSize, c.PasswordString, password);
        // The identifier is an input to the hash, so it has to be set before this call. The
        // password size is passed by pointer because the hashed text may differ in length from the
        // clear text.
        ASSERT_EQ(osCltCrypt_HashPasswordString(log.ctx(), c.IdentifierStringSize, c.IdentifierString,
                                                &c.PasswordStringSize, c.PasswordString),
                  0);
        set(creds.PasswordClearTextStringSize, creds.PasswordClearTextString, password);
    }
    OSCMN_sAddressPortType address(const Simulator& sim, int member, vederivi_sim::Port port) const {
        OSCMN_sAddressPortType a{};
        set(a.Address.StringSize, a.Address.String, sim.address(member));
        a.PortNumber = sim.port(member, port);
        return a;
    }
    // Opens the command session first and returns its status at once on failure, leaving *d
    // untouched. If only the data session fails, the command session stays open in *c and is the
    // caller's to close. The resolved addresses are locals, so threads calling this together do
    // not write to the same place.
    std::int32_t open_both(const Simulator& sim, int member, CmdTransport** c, DataTransport** d) {
        const OSCMN_sAddressPortType ca = address(sim, member, vederivi_sim::Port::Command);
        const OSCMN_sAddressPortType da = address(sim, member, vederivi_sim::Port::Data);
        OSCMN_sAddressPortType r1{}, r2{};
        const std::int32_t s = osCltTrnCmd_OpenCommandSession(log.ctx(), &ca, &creds, &options, c, &r1);
        if (s != 0) return s;
        return osCltTrnData_OpenDataSession(log.ctx(), &da, &creds, &options, nullptr, d, &r2);
    }

    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    OSCLT_sSessionOptionsType options{};
    OSCLT_sCredentialsInternalType creds{};
};

// Looks up the expected sizes by protocol, opcode and version in a table built on the first call.
// It returns a reference, which is why both the table and the empty fallback are static. A missing
// row records a non-fatal failure and yields the empty row, so the caller's comparison still runs.
const simtest::FrameSize& frame_size(std::uint8_t protocol, std::uint8_t opcode, int version) {
    static const std::vector<simtest::FrameSize> rows = simtest::session_frame_sizes();
    for (const auto& r : rows)
        if (r.protocol == protocol && r.opcode == opcode && r.version == version) return r;
    static const simtest::FrameSize none{};
    ADD_FAILURE() << "no frame size row for " << int(protocol) << "/" << int(opcode) << "/" << version;
    return none;
}

// Reads header bytes 24 to 27 with the most significant byte first: 00 00 01 02 gives 258. The
// upper bytes are widened to 32 bits unsigned before shifting, because a plain byte would promote
// to signed int and 0x80 shifted by 24 would reach the sign bit.
std::uint32_t exchange_id(const vederivi_sim::ReceivedFrame& f) {
    return (std::uint32_t{f.header[24]} << 24) | (std::uint32_t{f.header[25]} << 16) |
           (std::uint32_t{f.header[26]} << 8) | f.header[27];
}

// Runs each row with compression allowed and again with it disabled, 22 open and close cycles in
// total. Each cycle checks the client's own view first, then the frames the simulator recorded.
TEST_F(TransportSimTest, OpensAndClosesAtEveryVersionLegacyAndSecure) {
    struct Row {
        int version;
        std::uint32_t keyLength;
    };
    // A key length of 0 stands for a legacy session. Non-zero lengths appear only with version 11.
    const Row rows[] = {{4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {11, 0}, {11, 32}, {11, 48}, {11, 64}};
    for (const bool compressionOff : {false, true}) {
        options.BodyPayloadCompressionDisabled = compressionOff;
        for (const Row& row : rows) {
            SCOPED_TRACE(std::to_string(row.version) + " key " + std::to_string(row.keyLength));
            // A new simulator per row keeps the recorded frames and violations of one row out of
            // the next.
            Simulator sim(true);
            MemberConfig m;
            // The client offers 4 to 11, so the member's maximum decides the outcome: with 7 here,
            // both sessions must report version 7.
            m.max_version = static_cast<std::uint8_t>(row.version);
            m.secure.key_length = row.keyLength;
            // Must match the identifier and password the fixture's constructor stored, otherwise
            // the opens below are refused.
            m.clients.push_back({"client-7", "Pa55-w0rd-e2e"});
            sim.add_member(m);
            std::string error;
            ASSERT_TRUE(sim.start(&error)) << error;
            CmdTransport* c = nullptr;
            DataTransport* d = nullptr;
            ASSERT_EQ(open_both(sim, 0, &c, &d), 0);
            // Replies as the client unframed them: login and server properties.
            OSCMN_sTransportStatisticsType cs{}, ds{};
            // The statistics are read before the explicit properties call further down, whose
            // reply would otherwise be added to the totals.
            osCltTrnCmd_GetTransportStatistics(c, &cs);
            osCltTrnData_GetTransportStatistics(d, &ds);
            // Opcode 1 is the login on both ports. The properties request differs: opcode 35 on
            // the command port (protocol 4) and 38 on the data port (protocol 5).
            EXPECT_EQ(cs.TotalUnframedBytes, frame_size(4, 1, row.version).reply_size + frame_size(4, 35, row.version).reply_size);
            EXPECT_EQ(ds.TotalUnframedBytes, frame_size(5, 1, row.version).reply_size + frame_size(5, 38, row.version).reply_size);
            std::int32_t v = 0;
            osCltTrnCmd_GetProtocolVersion(c, &v);
            EXPECT_EQ(v, row.version);
            osCltTrnData_GetProtocolVersion(d, &v);
            EXPECT_EQ(v, row.version);
            OSCMN_sServerCapabilitiesType caps{};
            osCltTrnData_GetCachedServerCapabilities(d, &caps);
            const OSCMN_sServerCapabilitiesType& simCaps = sim.properties(0).ServerCapabilities;
            EXPECT_EQ(caps.MaximumMetadataSizePerObject, simCaps.MaximumMetadataSizePerObject);
            EXPECT_EQ(caps.SupportObjectCopy, simCaps.SupportObjectCopy);
            EXPECT_EQ(c->isSecureModeSession, row.keyLength != 0);
            OSCMN_sServerPropertiesType props{};
            OSCMN_sStringType sv{};
            set(sv.StringSize, sv.String, "ktpd 1");
            // The caller's credentials, with the secure-mode hash the open made in secure mode.
            OSCMNI_sCredentialsSecureModeType member{};
            member.ClientCredentials = creds.ClientCredentials;
            if (row.keyLength != 0) member = d->clientCredentialsSecureMode;
            EXPECT_EQ(osCltTrnData_GetServerProperties(d, &member, &sv, &props), 0);
            // Expecting exactly 1 means the properties exchange made inside the open is not
            // counted as an API call; only the explicit call above is.
            EXPECT_EQ(d->APICallCount[OSCLTTRN_API_GET_SERVER_PROPERTIES], 1u);
            EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), 0);
            EXPECT_EQ(osCltTrnData_CloseDataSession(&d), 0);
            // Taken after both closes, so the requests sent by closing are in the list as well.
            const auto frames = sim.received(0);
            std::vector<std::uint32_t> dataIds;
            for (const auto& f : frames) {
                // Request ends as the appliance received them.
                const std::uint8_t protocol = f.port == vederivi_sim::Port::Command ? 4 : 5;
                ASSERT_FALSE(f.body.empty());
                // The recorded body excludes the 32-byte header, while request_end counts from the
                // start of the frame. The first body byte is the opcode, which is why an empty
                // body ends the test just above.
                EXPECT_EQ(32 + f.body.size(), frame_size(protocol, f.body[0], row.version).request_end);
                // The command session numbers its own requests, so its frames are size-checked but
                // kept out of the id list.
                if (f.port != vederivi_sim::Port::Data) continue;
                dataIds.push_back(exchange_id(f));
                const bool properties = f.body.size() > 0 && f.body[0] == 38;
                if (properties) {
                    // The bit must be set exactly when the version is at least 5 and compression
                    // is not disabled. At version 4 it stays clear even with compression allowed.
                    // Only properties requests are checked for it.
                    EXPECT_EQ((f.header[29] & 2) != 0, row.version >= 5 && !compressionOff);
                }
            }
            // Four requests in order: login 0, the properties request of the open 1, the explicit
            // one 2, and the close 3. A gap, a repeat or a reordering fails here.
            EXPECT_EQ(dataIds, (std::vector<std::uint32_t>{0, 1, 2, 3}));
            EXPECT_TRUE(sim.violations().empty()) << sim.violations().front().what;
        }
    }
}

// The member knows the same identifier with a different password, so only the password can cause
// the refusal. It runs once in legacy mode and once with a 48-byte key.
TEST_F(TransportSimTest, WrongPasswordIsRefusedOnBothPorts) {
    for (const std::uint32_t keyLength : {0u, 48u}) {
        Simulator sim(true);
        MemberConfig m;
        m.secure.key_length = keyLength;
        m.clients.push_back({"client-7", "another-password"});
        sim.add_member(m);
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        CmdTransport* c = nullptr;
        DataTransport* d = nullptr;
        const OSCMN_sAddressPortType ca = address(sim, 0, vederivi_sim::Port::Command);
        const OSCMN_sAddressPortType da = address(sim, 0, vederivi_sim::Port::Data);
        OSCMN_sAddressPortType r{};
        // The two opens are called directly instead of through open_both(), which would stop at
        // the refused command session and never try the data port.
        EXPECT_EQ(osCltTrnCmd_OpenCommandSession(log.ctx(), &ca, &creds, &options, &c, &r), OSCLT_ERR_INVALID_CREDENTIALS);
        EXPECT_EQ(osCltTrnData_OpenDataSession(log.ctx(), &da, &creds, &options, nullptr, &d, &r),
                  OSCLT_ERR_INVALID_CREDENTIALS);
        // A refused open must leave the caller's pointer null, so there is no session to close.
        EXPECT_EQ(c, nullptr);
        EXPECT_EQ(d, nullptr);
    }
}

TEST_F(TransportSimTest, ThreeMembersInOneProcess) {
    Simulator sim(true);
    for (int k = 2; k <= 4; ++k) {
        MemberConfig m;
        m.address = "127.0.0." + std::to_string(k);
        // A char plus a std::string concatenates, so k = 2 gives "M2", not a number.
        m.serial = 'M' + std::to_string(k);
        m.secure.key_length = 32;
        sim.add_member(m);
    }
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    CmdTransport* c[3] = {};
    DataTransport* d[3] = {};
    // Starts at 1 so that a slot no thread has written cannot pass for success.
    std::int32_t result[3] = {1, 1, 1};
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the threads run.
    // Each thread writes only its own slots, and the joins below come before any slot is read. The
    // options, credentials and log context are shared by all three.
    for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { result[i] = open_both(sim, i, &c[i], &d[i]); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(result[i], 0);
        OSCMN_sServerPropertiesType props{};
        OSCMN_sStringType sv{};
        // Uses the credentials stored in the session itself, as the open left them.
        ASSERT_EQ(osCltTrnCmd_GetServerProperties(c[i], &c[i]->clientCredentialsSecureMode, &sv, 0x7, &props), 0);
        // Session i belongs to member i + 2, so i = 0 must report "M2" and 127.0.0.2. Sessions
        // mixed up between threads would show another member's serial or address.
        EXPECT_EQ(std::string(props.SerialNumber.String), "M" + std::to_string(i + 2));
        EXPECT_EQ(std::string(c[i]->ServerAddress.Address.String), "127.0.0." + std::to_string(i + 2));
        EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c[i]), 0);
        EXPECT_EQ(osCltTrnData_CloseDataSession(&d[i]), 0);
    }
    EXPECT_TRUE(sim.violations().empty());
}

TEST_F(TransportSimTest, OneMemberPerProcess) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vdv_trn_e2e_XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);
    std::vector<pid_t> pids;
    for (int k = 2; k <= 3; ++k) {
        const std::string ready = (dir / ("ready" + std::to_string(k))).string();
        // Built before fork(): the child only calls execl, so no thread of this process can
        // leave it with a locked allocator.
        const std::string addr = "127.0.0." + std::to_string(k);
        const std::string serial = "P" + std::to_string(k);
        const pid_t pid = fork();
        if (pid == 0) {
            // The path appears twice because the second one becomes argv[0]. The terminating null
            // needs the cast, since a variadic call does not convert it to a pointer.
            execl(VEDERIVI_SIM, VEDERIVI_SIM, "--strict", "--address", addr.c_str(), "--serial", serial.c_str(),
                  "--ready", ready.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and buffered output
            // inherited from the parent, and 127 is an exit status the final check rejects.
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (int k = 2; k <= 3; ++k) {
        const auto ready = dir / ("ready" + std::to_string(k));
        // Polls for at most 500 times 10 ms, about 5 seconds. Running out of time is not reported
        // here: the read from the absent file fails and the assertion below names the path.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(ready);
        std::string name, host;
        std::uint16_t cmd = 0, data = 0;
        // The ready file holds four fields separated by white space: a name, the host, the command
        // port and the data port. A port that does not fit 16 bits also makes the extraction fail.
        ASSERT_TRUE(in >> name >> host >> cmd >> data) << ready;
        OSCMN_sAddressPortType ca{}, da{}, r{};
        set(ca.Address.StringSize, ca.Address.String, host);
        ca.PortNumber = cmd;
        // Both ports share the host, so only the port number is changed in the copy.
        da = ca;
        da.PortNumber = data;
        CmdTransport* c = nullptr;
        DataTransport* d = nullptr;
        ASSERT_EQ(osCltTrnCmd_OpenCommandSession(log.ctx(), &ca, &creds, &options, &c, &r), 0);
        ASSERT_EQ(osCltTrnData_OpenDataSession(log.ctx(), &da, &creds, &options, nullptr, &d, &r), 0);
        EXPECT_EQ(osCltTrnCmd_CloseCommandSession(&c), 0);
        EXPECT_EQ(osCltTrnData_CloseDataSession(&d), 0);
    }
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // The simulator has to turn SIGTERM into a normal exit with status 0. A process killed by
        // the signal itself fails WIFEXITED. waitpid also reaps each child before the directory is
        // removed.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
