// The worker's Vederivi calls against the appliance simulator in this process: the
// worker's log is opened once per test process (every case runs in its own process)
// and each case reads what it appended; waits run on a recording sleep hook.
#include "ktpd/datastore/vi_client_lib.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "common/seams.hpp"
#include "common/write_log.hpp"
#include "kx_test_env.hpp"
#include "runtime_log_capture.hpp"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_protocol.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "vederivi_sim.hpp"
#include "vi_worker_log.hpp"

namespace {

using kxtest::read_file;
using kxtest::write_file;
using vederivi_sim::Port;
using vi_test::LogMark;
using vi_test::worker_log_path;

// Opcode numbers that refuse() hands to the simulator, so that a fault strikes one step of an
// open: the login, or the start of the data job that follows it.
constexpr std::uint8_t kOpLogin = 1;
constexpr std::uint8_t kOpStartDataJob = 39;
const char* const kPassword = "S3cr3t-Pa55-q7Z";

// Records every pause instead of waiting.
class RecordedSleeps {
public:
    // The hook captures this, so the object has to stay where it is for as long as the hook is
    // installed. Since a pause is only written down, a test can go through 900 seconds of retries
    // without waiting.
    RecordedSleeps() {
        kx::ClockHooks hooks;
        hooks.sleep_ms = [this](std::int64_t ms) { pauses.push_back(ms); };
        previous_ = kx::set_clock_hooks(std::move(hooks));
    }
    // Puts back the hooks that were in force before, so that no later pause calls into a destroyed
    // object.
    ~RecordedSleeps() { kx::set_clock_hooks(std::move(previous_)); }
    // The std::int64_t start value sets the type the sum is kept in; with a plain 0,
    // std::accumulate would add up in int.
    std::int64_t total() const { return std::accumulate(pauses.begin(), pauses.end(), std::int64_t{0}); }
    // Milliseconds, in the order the pauses were asked for, so tests can compare the whole
    // back-off series.
    std::vector<std::int64_t> pauses;

private:
    kx::ClockHooks previous_;
};

// Zeroes the whole struct before copying, which supplies the terminating NUL and lets callers pass
// an uninitialised variable. The length is not checked here: v must be shorter than the String
// array.
void text_into(OSCMN_sStringType& s, const std::string& v) {
    std::memset(&s, 0, sizeof s);
    std::memcpy(s.String, v.data(), v.size());
    s.StringSize = static_cast<std::uint32_t>(v.size());
}

// Gives each test its own simulator with a single member, index 0, a session struct that points at
// that member's two ports, and a temporary directory for the library's session log. Stores are not
// made here; a test that needs one calls create_store().
class ViClient : public ::testing::Test {
protected:
    void SetUp() override {
        worker_log_path();
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/vi_client_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        sim = std::make_unique<vederivi_sim::Simulator>(true);
        vederivi_sim::MemberConfig m;
        m.address = "127.0.0.1";
        // The same name and password go into the session's credentials below; change both places
        // together, or the session no longer presents the client the member was set up with.
        m.clients = {{"client-7", kPassword}};
        ASSERT_EQ(sim->add_member(m), 0);
        std::string error;
        ASSERT_TRUE(sim->start(&error)) << error;
        session = std::make_unique<CTLSessionStruct>();
        std::strcpy(session->szServerAddress, "127.0.0.1");
        session->uiServerCommandPort = sim->port(0, Port::Command);
        session->uiServerDataPort = sim->port(0, Port::Data);
        Ctl_SetCredentials(&session->sctCred, "client-7", kPassword);
        session_log = dir_ + "/ktpd_vi.log";
        Ctl_SetLogDescriptor(&session->sctSessionLog, session_log.c_str(), OSCLT_LOG_LEVEL_EXTENDED_DEBUG, "DATA", 0);
    }

    // Runs for failed tests too. A protocol violation noted by the simulator fails the test even
    // when its own expectations held. Tests that take the appliance away reset sim themselves,
    // which skips both the violation check and the second stop.
    void TearDown() override {
        if (sim) {
            for (const auto& v : sim->violations()) ADD_FAILURE() << "protocol violation: " << v.what;
            sim->stop();
        }
        // With an error_code argument remove_all reports a failure through ec instead of throwing,
        // so cleaning up cannot fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A store made with the library's own command calls.
    void create_store(const std::string& name, OSCMN_eWriteBandwidthModeType mode) {
        // Opens and closes a command session of its own, so it leaves none behind for the test's
        // later calls. A failed ASSERT here returns only from this helper; the calling test
        // carries on with its next line.
        OSCLT_sSessionHandleType cmd{};
        ASSERT_EQ(Ctl_OpenCmdSession(session.get(), &cmd), 0);
        OSCMN_sKeyType key;
        text_into(key, name);
        OSCMN_sStringType description;
        text_into(description, "store " + name);
        // The policies the tests have no interest in are passed zeroed; the bandwidth mode and the
        // seven days of job retention are the only policy values set.
        const OSCMN_sStringType dedupe{};
        OSCMN_sWritePolicyType write{};
        write.WriteBandwidthMode = mode;
        const OSCMN_sQuotaPolicyType quota{};
        OSCMN_sJobRetentionPolicyType retention{};
        retention.DataJobRetentionDays = 7;
        const OSCMN_sStorageEncryptionPolicyType encryption{};
        const auto teaming = std::make_unique<OSCMN_sTeamingPolicyType>();
        EXPECT_EQ(osCltCmd_CreateObjectStore(&cmd, &key, &description, &write, &quota, &retention, &encryption,
                                             teaming.get(), &dedupe),
                  0);
        EXPECT_EQ(Ctl_CloseCmdSession(&cmd), 0);
    }

    // Makes member 0 answer the given opcode on the given port with a status code instead of
    // serving it. A times of 3 refuses three requests and then lets the next through; a times of 0
    // sets no limit, which the tests that use up every retry depend on.
    void refuse(std::uint8_t opcode, Port port, std::int32_t code, std::uint32_t times) {
        vederivi_sim::Fault f;
        f.port = port;
        f.opcode = opcode;
        f.kind = vederivi_sim::FaultKind::Status;
        f.value = code;
        f.times = times;
        sim->add_fault(0, f);
    }

    // May be null once a test has shut the appliance down; TearDown() allows for that.
    std::unique_ptr<vederivi_sim::Simulator> sim;
    std::unique_ptr<CTLSessionStruct> session;
    // Path of the log the library itself writes for this session, separate from the worker's log.
    // The password test reads it.
    std::string session_log;

private:
    std::string dir_;
};

// ---- credentials and the session log descriptor ----

TEST(ViCredentials, FillVendorIdentifierAndPassword) {
    const std::string long_id(300, 'i');
    // An empty or null identifier falls back to the connector's default name, while an empty or
    // null password stays empty. The 300-character text is cut to 255 in both fields, and the
    // reported size is that of the cut text.
    struct Case {
        const char* identifier;
        const char* password;
        std::string want_identifier;
        std::string want_password;
    } cases[] = {
        {"client-7", "pw", "client-7", "pw"},
        {"", "", "KTPD_VI_Connector", ""},
        {nullptr, nullptr, "KTPD_VI_Connector", ""},
        {long_id.c_str(), long_id.c_str(), long_id.substr(0, 255), long_id.substr(0, 255)},
    };
    for (const auto& c : cases) {
        OSCMN_sCredentialsType cred;
        // Filling the struct with a non-zero byte shows that the call writes its own terminators
        // and sizes and does not count on being given zeroed memory.
        std::memset(&cred, 0x5a, sizeof cred);
        EXPECT_EQ(Ctl_SetCredentials(&cred, c.identifier, c.password), 0);
        EXPECT_STREQ(cred.VendorString, "ZUVkelva");
        EXPECT_EQ(cred.VendorStringSize, 8u);
        EXPECT_EQ(std::string(cred.IdentifierString), c.want_identifier);
        EXPECT_EQ(cred.IdentifierStringSize, c.want_identifier.size());
        EXPECT_EQ(std::string(cred.PasswordString), c.want_password);
        EXPECT_EQ(cred.PasswordStringSize, c.want_password.size());
        EXPECT_EQ(cred.ProductVersionStringSize, 0u);
        EXPECT_EQ(cred.ProductVersionString[0], '\0');
    }
}

TEST(ViLogDescriptor, LevelsIdentifierAndSize) {
    const std::string pid = std::to_string(::getpid());
    // Numbers outside the range are pulled to the nearest end: -3 and 0 give the most detailed
    // level, 9 gives the same as 5, errors only.
    struct Case {
        int level;
        OSCLT_eLogLevelType want;
    } levels[] = {{-3, OSCLT_LOG_LEVEL_EXTENDED_DEBUG}, {0, OSCLT_LOG_LEVEL_EXTENDED_DEBUG},
                  {3, OSCLT_LOG_LEVEL_INFO},            {5, OSCLT_LOG_LEVEL_ERROR},
                  {9, OSCLT_LOG_LEVEL_ERROR}};
    for (const auto& c : levels) {
        OSCLT_sSessionLogDescriptorType d{};
        EXPECT_EQ(Ctl_SetLogDescriptor(&d, "/var/log/x/ktpd_vi_20261216.log", c.level, "DATA", 0), 0);
        // The level is stored as a struct, so the expected one is built by the runtime's own
        // function and the two are compared byte by byte.
        const OSCLT_sSessionLogLevelType want = osClt_SessionLogLevel(c.want);
        EXPECT_EQ(std::memcmp(&d.LogLevel, &want, sizeof want), 0) << "level " << c.level;
        EXPECT_EQ(std::string(d.SessionLogId.String), "(DATA-" + pid + ")");
        // The seven extra characters are "(DATA-" with six and the closing parenthesis with one.
        EXPECT_EQ(d.SessionLogId.StringSize, 7 + pid.size());
        EXPECT_STREQ(d.LogFile.String, "/var/log/x/ktpd_vi_20261216.log");
        EXPECT_EQ(d.LogFile.StringSize, 31u);
        // A size of 0 passed in selects the default of 100 * 1024 * 1024 = 104857600 bytes; the
        // 4096 passed further down is kept as given.
        EXPECT_EQ(d.MaxLogfileSize, 104857600u);
    }
    OSCLT_sSessionLogDescriptorType d{};
    // Both texts are longer than their fields. The path is cut to 4095 characters with the NUL at
    // index 4095. The identifier keeps 31 characters, the opening parenthesis and 30 of the 40 x,
    // so the process id and the closing parenthesis are lost.
    const std::string long_path(5000, 'p');
    Ctl_SetLogDescriptor(&d, long_path.c_str(), 2, std::string(40, 'x').c_str(), 4096);
    EXPECT_EQ(d.MaxLogfileSize, 4096u);
    EXPECT_EQ(d.SessionLogId.StringSize, 31u);
    EXPECT_EQ(std::string(d.SessionLogId.String), "(" + std::string(30, 'x'));
    EXPECT_EQ(d.LogFile.StringSize, 4095u);
    EXPECT_EQ(d.LogFile.String[4095], '\0');
}

// ---- command sessions ----

TEST_F(ViClient, CommandSessionRefusedThreeTimesThenGranted) {
    refuse(kOpLogin, Port::Command, OSCLT_ERR_MAXIMUM_SESSIONS, 3);
    RecordedSleeps sleeps;
    LogMark log;
    OSCLT_sSessionHandleType cmd{};
    ASSERT_EQ(Ctl_OpenCmdSession(session.get(), &cmd), 0);
    // The pause doubles after each refusal, starting at two seconds. The fourth login is granted,
    // so three pauses are all there are.
    EXPECT_EQ(sleeps.pauses, (std::vector<std::int64_t>{2000, 4000, 8000}));
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(log.has("Debug: Unable to open command session: OSCLT_ERR_MAXIMUM_SESSIONS (" +
                            std::to_string(i) + "/33)"))
            << log.text();
    // An attempt that succeeds is not counted or logged as a try, and the final error line is kept
    // for giving up.
    EXPECT_FALSE(log.has("(4/33)"));
    EXPECT_FALSE(log.has("Unable to open command session, error"));
    EXPECT_EQ(Ctl_CloseCmdSession(&cmd), 0);
    EXPECT_FALSE(log.has("Unable to close command session."));
}

TEST_F(ViClient, CommandSessionNeverGrantedGivesUpAfter900Seconds) {
    // A times of 0 keeps the refusal in force for as long as the open goes on trying.
    refuse(kOpLogin, Port::Command, OSCLT_ERR_MAXIMUM_SESSIONS, 0);
    RecordedSleeps sleeps;
    LogMark log;
    OSCLT_sSessionHandleType cmd{};
    EXPECT_EQ(Ctl_OpenCmdSession(session.get(), &cmd), OSCLT_ERR_MAXIMUM_SESSIONS);
    ASSERT_EQ(sleeps.pauses.size(), 33u);
    // The doubling stops at 30 seconds: 2 + 4 + 8 + 16 makes 30 seconds in four pauses, and 29
    // pauses of 30 seconds make 870, which together gives the 33 pauses and the 900 seconds
    // checked here.
    EXPECT_EQ((std::vector<std::int64_t>(sleeps.pauses.begin(), sleeps.pauses.begin() + 6)),
              (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 30000, 30000}));
    EXPECT_EQ(sleeps.total(), 900000);
    EXPECT_TRUE(log.has("(33/33)"));
    EXPECT_FALSE(log.has("(34/33)"));
    EXPECT_TRUE(log.has("Error: Unable to open command session, error: OSCLT_ERR_MAXIMUM_SESSIONS."));
}

// A wait that runs out is told with the failure that follows it, not with later other
// ones; and the appliance is not waited for a second time in the same transfer.
TEST_F(ViClient, OnlyTheFailureAfterAWaitTellsOfItAndNoSecondWaitFollows) {
    // The setting is written beside the worker's log, and the assertion on Ctl_WaitBoundSeconds()
    // proves that it was picked up. Without that check, a setting that was not read would only
    // show up as puzzling failures further down.
    const std::string& log_path = worker_log_path();
    kxtest::write_file(log_path.substr(0, log_path.rfind('/')) + "/ktpd.ini", "[KTPD_Thread]\nVEDERIVI_TIMEOUT=1\n");
    ASSERT_EQ(Ctl_WaitBoundSeconds(), 1);
    // The delay must outlast the one-second bound, so that the wait runs out before an answer
    // comes. rfind with position 0 tests only whether the reply begins with OK.
    ASSERT_EQ(sim->control("delay 0 command any 2000").rfind("OK", 0), 0u);
    Ctl_BeginTransfer();
    const std::string told = " (no answer from the appliance within 1 seconds)";
    OSCLT_sSessionHandleType cmd{};
    const int rc = Ctl_OpenCmdSession(session.get(), &cmd);
    ASSERT_NE(rc, 0);
    EXPECT_EQ(std::string(Ctl_ErrorNumToString(rc)), std::string(osClt_ErrorNumToString(rc)) + told);
    // Asking for the same error again still gives the note. Asking for a different one, as the
    // next line does, drops it, and from then on rc has its plain text. The order of these four
    // checks is therefore part of the test.
    EXPECT_EQ(std::string(Ctl_ErrorNumToString(rc)), std::string(osClt_ErrorNumToString(rc)) + told);
    EXPECT_STREQ(Ctl_ErrorNumToString(-1421), "OSCLT_ERR_MAXIMUM_LOCKS");
    EXPECT_STREQ(Ctl_ErrorNumToString(rc), osClt_ErrorNumToString(rc));
    // The delay is still in force, yet the second open must fail at once: the transfer remembers
    // that the appliance did not answer. The limit of 500 ms lies well below the one-second bound,
    // so another full wait would be noticed.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ctl_OpenCmdSession(session.get(), &cmd), OSCLT_ERR_SERVER_OFFLINE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    sim->control("clear 0");
    // Starting a new transfer forgets the earlier timeout. Without this call the open below would
    // still be refused as offline, although the delay has been cleared.
    Ctl_BeginTransfer();
    ASSERT_EQ(Ctl_OpenCmdSession(session.get(), &cmd), 0);
    EXPECT_EQ(Ctl_CloseCmdSession(&cmd), 0);
}

TEST_F(ViClient, OtherOpenFailuresAreNotRetried) {
    session->uiServerCommandPort = sim->port(0, Port::Data);  // a port that refuses the command protocol
    // The port had to be read while the simulator was running; stopping it now leaves the session
    // pointing at an appliance that is gone.
    sim->stop();
    RecordedSleeps sleeps;
    LogMark log;
    OSCLT_sSessionHandleType cmd{};
    const int rc = Ctl_OpenCmdSession(session.get(), &cmd);
    EXPECT_NE(rc, 0);
    EXPECT_NE(rc, OSCLT_ERR_MAXIMUM_SESSIONS);
    // Pausing and retrying is for refusals that can pass, such as a full session table. This
    // failure goes back to the caller after the first attempt.
    EXPECT_TRUE(sleeps.pauses.empty());
    EXPECT_TRUE(log.has(std::string("Error: Unable to open command session, error: ") + osClt_ErrorNumToString(rc) +
                        "."));
    // Leaves sim null so that TearDown() does not stop it a second time.
    sim.reset();
}

// ---- server properties ----

TEST_F(ViClient, ServerPropertiesReadTheStoreModeAndTheClientVersion) {
    // The store is low only because an unknown store reads as high only: with a high-only store, a
    // lookup that failed would look the same as one that worked.
    create_store("lowstore", OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY);
    ASSERT_TRUE(sim->set_property(0, "DiskSpaceFree", "123456789"));
    // Ctl_GetServerProp() takes the store to look up from this field and leaves that store's
    // bandwidth mode in session->WritePolicy, where a later open for writing finds it.
    std::strcpy(session->szStoreKey, "lowstore");
    LogMark log;
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, true), 0);
    EXPECT_EQ(session->WritePolicy.WriteBandwidthMode, OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY);
    EXPECT_EQ(session->sctServerProperties.DiskSpaceFree, 123456789u);
    OSCLT_sClientPropertiesType client{};
    // The expected version is asked of the library and not written out, so the test does not
    // depend on which build is linked.
    ASSERT_EQ(osClt_GetClientProperties(&client), 0);
    EXPECT_STREQ(session->szClientSoftwareVersion, client.ClientSoftwareVersion.String);
    for (const std::string line :
         {"Trace: Ctl_OpenCmdSession [127.0.0.1]", "Trace: osCltCmd_GetServerProperties [127.0.0.1]",
          "ServerProperties: Serial Number   : VSIM-0001.", "ServerProperties: DiskSpaceFree: 123456789.",
          "Object store bandwidth mode 'low only'", "Debug: Ctl_CloseCmdSession [127.0.0.1]",
          "Trace: Client Software Version: '", "Minimum High Bandwidth Data Buffer Size : "})
        EXPECT_TRUE(log.has(line)) << line << "\n" << log.text();

    // Without the print flag the values are not logged; an unknown store reads as "high only".
    session->WritePolicy.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW;
    std::strcpy(session->szStoreKey, "nostore");
    // A fresh mark is needed because the first one would still see the ServerProperties lines of
    // the printing call above.
    LogMark quiet;
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    // The mode was set to a different value beforehand, so this shows that the call overwrites a
    // stale policy and does not merely leave it alone.
    EXPECT_EQ(session->WritePolicy.WriteBandwidthMode, OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY);
    EXPECT_FALSE(quiet.has("ServerProperties:"));
    EXPECT_TRUE(quiet.has("Object store bandwidth mode 'high only'"));
}

TEST_F(ViClient, ServerPropertiesFailures) {
    // A store name that fills the whole field is refused before the listing.
    std::memset(session->szStoreKey, 's', sizeof session->szStoreKey);
    LogMark log;
    EXPECT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), OSCLT_ERR_INTERNAL_ERROR);
    // The name is checked after the command session is open, so the early return has to close it;
    // otherwise each such failure would hold on to a session.
    EXPECT_TRUE(log.has("Debug: Ctl_CloseCmdSession [127.0.0.1]"));

    // No appliance: the open's error; the client properties are still read.
    std::strcpy(session->szStoreKey, "any");
    sim->stop();
    sim.reset();
    RecordedSleeps sleeps;
    LogMark down;
    const int rc = Ctl_GetServerProp(session.get(), &session->sctServerProperties, true);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(down.has(std::string("Error: Command session error with server [127.0.0.1]: ") +
                         osClt_ErrorNumToString(rc) + "."))
        << down.text();
    EXPECT_TRUE(down.has("Trace: Client Software Version: '"));
    // Nothing was opened, so nothing may be closed: the close belongs only to the path where the
    // open succeeded.
    EXPECT_FALSE(down.has("Ctl_CloseCmdSession"));
}

// The password never reaches the worker's log nor the library's session log.
TEST_F(ViClient, PasswordIsNeverLogged) {
    create_store("s1", OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY);
    std::strcpy(session->szStoreKey, "s1");
    LogMark log;
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, true), 0);
    EXPECT_EQ(log.text().find(kPassword), std::string::npos);
    // Searches the whole file and not just the part after the mark, so that what was logged while
    // the store was created is covered as well.
    EXPECT_EQ(read_file(worker_log_path()).find(kPassword), std::string::npos);
    const std::string lib_log = read_file(session_log);
    // An empty or unreadable log would pass the search below without proving anything.
    EXPECT_FALSE(lib_log.empty());
    EXPECT_EQ(lib_log.find(kPassword), std::string::npos);
    // Nor the form the library sends in its place.
    RuntimeLogCapture scratch;
    // The buffer and the size are used both ways: they hold the password going in and its hash
    // coming out, so the buffer must have room for the longer of the two.
    char hash[OSCMN_MAX_STRING_SIZE] = {};
    std::strcpy(hash, kPassword);
    std::uint32_t size = static_cast<std::uint32_t>(std::strlen(kPassword));
    ASSERT_EQ(osCltCrypt_HashPasswordString(scratch.ctx(), 8, "client-7", &size, hash), 0);
    const std::string hashed(hash, size);
    // An empty string is found in every text and a very short one could turn up by chance, so the
    // two searches mean something only if the hash has some length.
    ASSERT_GE(hashed.size(), 8u);
    EXPECT_EQ(lib_log.find(hashed), std::string::npos);
    EXPECT_EQ(read_file(worker_log_path()).find(hashed), std::string::npos);
}

}  // namespace

namespace {

// ---- texts, tag lists, dates ----

TEST(ViTexts, Tables) {
    // The values just past each end of the table, 4 and -1 here, must give a text as well, since a
    // number that came from elsewhere is used for the lookup.
    const std::pair<int, const char*> modes[] = {{0, "high only"},    {1, "low only"}, {2, "default high"},
                                                 {3, "default low"}, {4, "Unknown"},  {-1, "Unknown"}};
    for (const auto& [v, text] : modes) EXPECT_STREQ(Ctl_GetBandwidthModeString(v), text) << v;
    const std::pair<int, const char*> states[] = {{0, "Pending"},     {1, "Completed"}, {2, "Running"},
                                                  {3, "Paused"},      {4, "Cancelled"}, {5, "Interrupted"},
                                                  {6, "Frozen"},      {7, "Unknown"},   {-1, "Unknown"}};
    for (const auto& [v, text] : states) EXPECT_STREQ(Ctl_GetJobStatusString(v), text) << v;
    EXPECT_STREQ(Ctl_ErrorNumToString(-1407), "OSCLT_ERR_MAXIMUM_SESSIONS");
    EXPECT_STREQ(Ctl_ErrorNumToString(-1421), "OSCLT_ERR_MAXIMUM_LOCKS");
    EXPECT_STREQ(Ctl_ErrorNumToString(-123456), "Unknown");
    // The runtime's own texts, passed through.
    for (int v : {0, 3, 19, 999}) EXPECT_STREQ(Ctl_JobReasonToString(v), osClt_JobReasonToString(static_cast<OSCMN_eJobReasonType>(v)));
    for (int v : {0, 3, 999}) EXPECT_STREQ(Ctl_ConfigStateToString(v), osClt_ConfigStateToString(static_cast<OSCMN_eConfigStateType>(v)));
    // Comparing with the runtime alone would hold for whatever text it gives, so the answer for an
    // unlisted value is also pinned down literally.
    EXPECT_STREQ(Ctl_JobReasonToString(999), "Unknown");
    EXPECT_STREQ(Ctl_ConfigStateToString(999), "Unknown");
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(ViTagList, EncodesCutsAndMarks) {
    worker_log_path();
    // A space becomes a plus and a comma a semicolon. Other characters outside the permitted set
    // become # and two lowercase hex digits, so a colon (0x3a) turns into #3a. The state word is
    // added after the text has been encoded and cut, so even an overlong text keeps its whole
    // marker.
    struct Case {
        std::string text;
        bool complete;
        std::string want;
    } cases[] = {
        {"ZUVkelva START_TIME:2024-01-31 12:15:00", false, "ZUVkelva+START_TIME#3a2024-01-31+12#3a15#3a00 Incomplete"},
        {"a,b/c", true, "a;b#2fc Complete"},
        {"x y  z", false, "x+y++z Incomplete"},
        {"k=v~_.-", true, "k=v~_.- Complete"},
        {"100%\t\"", false, "100#25#09#22 Incomplete"},
        {"", true, " Complete"},
        {std::string(600, 'a'), false, std::string(499, 'a') + " Incomplete"},
        {std::string(600, 'a'), true, std::string(499, 'a') + " Complete"},
        // The encoding grows the text past the cut, which may fall inside an escape.
        {std::string(200, ':'), false, repeat("#3a", 166) + "# Incomplete"},
    };
    for (const auto& c : cases) {
        OSCMN_sTagListType tags;
        // Starts from non-zero bytes, so a missing terminator or a size left unset would show.
        std::memset(&tags, 0x5a, sizeof tags);
        LogMark log;
        vi_format_taglist(&tags, c.text.c_str(), c.complete);
        EXPECT_EQ(std::string(tags.String), c.want);
        EXPECT_EQ(tags.StringSize, c.want.size());
        // The cut at 499 characters leaves room for the longer marker: 499 + 11 for " Incomplete"
        // is 510. The 200 colons grow to 600 characters and are cut after 166 whole escapes (498)
        // plus a single #.
        EXPECT_LE(tags.StringSize, 511u);
        EXPECT_TRUE(log.has("Tags [" + c.want + "]"));
    }
}

TEST(ViTime, FormatsDates) {
    // The date struct lists its fields from seconds up to year. The year is printed without
    // padding and the other fields with two digits. Only a date that is zero throughout becomes a
    // dash; a single non-zero field, even the seconds, brings back the full form.
    struct Case {
        OSCMN_sDateType date;
        std::string want;
    } cases[] = {
        {{0, 15, 12, 31, 1, 2024}, "2024-01-31 12:15:00"},
        {{9, 8, 7, 6, 5, 999}, "999-05-06 07:08:09"},
        {{0, 0, 0, 0, 0, 0}, "-"},
        {{1, 0, 0, 0, 0, 0}, "0-00-00 00:00:01"},
    };
    for (const auto& c : cases) {
        char buf[64];
        std::memset(buf, 'x', sizeof buf);
        vi_format_time(buf, sizeof buf, &c.date);
        EXPECT_EQ(std::string(buf), c.want);
    }
    // Five bytes hold the year and a NUL. The text has to be cut to the buffer and still be
    // terminated.
    char small[5];
    const OSCMN_sDateType d{0, 15, 12, 31, 1, 2024};
    vi_format_time(small, sizeof small, &d);
    EXPECT_STREQ(small, "2024");
}

// ---- the metadata document ----

TEST(ViMetadata, DocumentBytes) {
    // version_string is filled by set_version(), so that call comes first. It is split at the last
    // " Build: ", eight characters long: the part before goes into the document as the vendor's
    // version, the part after as the ISV format version.
    set_version();
    const std::string version = version_string;
    const std::size_t at = version.rfind(" Build: ");
    ASSERT_NE(at, std::string::npos);
    const std::string release = version.substr(0, at), build = version.substr(at + 8);
    auto session = std::make_unique<CTLSessionStruct>();
    std::strcpy(session->szClientSoftwareVersion, "RHEL_x64_1912.40-3.1.0-479_4.1.3");
    // Ctl_CreateMetadata() allocates the document with malloc and hands it over to the caller,
    // hence the copy into a string and the free. A null result turns into an empty string, which
    // the comparison then reports.
    const auto document = [&](const char* meta, std::size_t size) {
        char* doc = nullptr;
        EXPECT_EQ(Ctl_CreateMetadata(session.get(), meta, size, &doc), 0);
        std::string out = doc != nullptr ? doc : "";
        std::free(doc);
        return out;
    };
    // The complete text is compared byte for byte, so a change in spacing or key order fails as
    // well. Only the data, the release and the build differ from run to run.
    const auto want = [&](const std::string& data) {
        return "{\n"
               "   \"Common\": {\n"
               "      \"FormatVersion\": \"0\",\n"
               "      \"ClientSoftwareVersion\": \"RHEL_x64_1912.40-3.1.0-479_4.1.3\",\n"
               "      \"ISVInfo\": {\n"
               "         \"Name\": \"ZUV kelva\",\n"
               "         \"Version\": \"" + release + "\",\n"
               "         \"Platform\": \"UNIX, Build: 00 00\"\n"
               "      }\n"
               "   },\n"
               "   \"ISV\": {\n"
               "      \"FormatVersion\": \"" + build + "\",\n"
               "      \"Data\": \"" + data + "\"\n"
               "   }\n"
               "}";
    };
    EXPECT_EQ(document("kelva_saveset", 13), want("kelva_saveset"));
    EXPECT_EQ(document("kelva_saveset done", 18), want("kelva_saveset done"));
    // The size decides how much is used and not the terminator: 11 characters of the longer text
    // give 2nd_saveset. Quotes and tabs are escaped for JSON, and a null pointer or a zero size
    // puts the word unused in the field.
    EXPECT_EQ(document("2nd_saveset_and_more", 11), want("2nd_saveset"));
    EXPECT_EQ(document("say \"hi\"\t", 9), want("say \\\"hi\\\"\\t"));
    EXPECT_EQ(document(nullptr, 0), want("unused"));
    EXPECT_EQ(document("", 0), want("unused"));
}

}  // namespace

namespace {

// ---- objects and data sessions ----

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    for (auto& b : out) {
        // A linear congruential step that wraps at 32 bits, so a seed gives the same bytes on each
        // run. The byte is taken from bits 16 to 23 because the lowest bits of such a generator
        // repeat after very few steps.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return out;
}

std::string meta_text(vederivi_sim::Simulator& sim, const std::string& store, const std::string& object) {
    std::vector<std::uint8_t> meta;
    // A visible marker keeps an object that is missing apart from one whose metadata is empty.
    if (sim.model(0).meta(store, object, &meta) != 0) return "<none>";
    return std::string(meta.begin(), meta.end());
}

std::string tag_text(vederivi_sim::Simulator& sim, const std::string& store, const std::string& object) {
    const auto o = sim.model(0).object(store, object);
    return o ? std::string(o->TagList.String, o->TagList.StringSize) : "<none>";
}

// Reaches into the library's own state behind the handle, to check settings that no call reports.
// It is valid only for an open data session; a command session's context is not of this type.
const OSCLT_sClientDataSessionContextType* data_context(const OSCLT_sSessionHandleType& h) {
    return static_cast<const OSCLT_sClientDataSessionContextType*>(h.pSessionHandlePointer->pSessionContextPointer);
}

TEST_F(ViClient, CreateModifyWriteReadClose) {
    create_store("s1", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH);
    std::strcpy(session->szStoreKey, "s1");
    // Has to come before an object is opened for writing: it loads the store's policy, from which
    // Ctl_OpenObject() picks the bandwidth mode.
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    const char* open_tags = "ZUVkelva START_TIME:2024-01-31 12:15:00";

    LogMark created;
    // Creating marks the tags Incomplete. They change to Complete only with the last
    // Ctl_ModifyObjectMeta() of this test, after the data has been written and closed.
    ASSERT_EQ(Ctl_CreateObject(session.get(), "s1", "obj1", open_tags, "kelva_saveset", 13), 0);
    EXPECT_EQ(tag_text(*sim, "s1", "obj1"), "ZUVkelva+START_TIME#3a2024-01-31+12#3a15#3a00 Incomplete");
    const std::string meta = meta_text(*sim, "s1", "obj1");
    ASSERT_FALSE(meta.empty());
    EXPECT_EQ(meta.back(), '\0');  // the terminating NUL is part of the metadata
    EXPECT_NE(meta.find("\"Data\": \"kelva_saveset\""), std::string::npos) << meta;
    EXPECT_TRUE(created.has("Ctl_CreateObject with meta size [" + std::to_string(meta.size()) + "]"));
    EXPECT_TRUE(created.has("Created object 'obj1' in store 's1'."));

    LogMark duplicate;
    EXPECT_EQ(Ctl_CreateObject(session.get(), "s1", "obj1", open_tags, "kelva_saveset", 13),
              OSCLT_ERR_DUPLICATE_OBJECT_KEY);
    EXPECT_TRUE(duplicate.has("Object 'obj1' in store 's1' does already exist: OSCLT_ERR_DUPLICATE_OBJECT_KEY."));
    EXPECT_FALSE(duplicate.has("Created object"));

    LogMark modified;
    ASSERT_EQ(Ctl_ModifyObjectMeta(session.get(), "s1", "obj1", open_tags, false, "2nd_saveset", 11), 0);
    EXPECT_NE(meta_text(*sim, "s1", "obj1").find("\"Data\": \"2nd_saveset\""), std::string::npos);
    EXPECT_TRUE(modified.has("Trace: Ctl_ModifyObjectMeta: server [127.0.0.1], store [s1], object [obj1], tags [" +
                             std::string(open_tags) + "], incomplete"));
    EXPECT_TRUE(modified.has("Modified object 'obj1' in store 's1' with new meta/tags."));
    EXPECT_EQ(Ctl_ModifyObjectMeta(session.get(), "s1", "nothere", open_tags, false, "x", 1),
              OSCLT_ERR_OBJECT_KEY_NOT_FOUND);

    // Write three units, then read them back in units, from the start and from an offset.
    const auto bytes = pattern(3 * 65472 + 100, 7);
    OSCLT_sSessionHandleType data{};
    OSCMN_IdType job = 0;
    OSCMN_sObjectType object{};
    LogMark opened;
    ASSERT_EQ(Ctl_OpenObject(session.get(), "s1", "obj1", true, "job ref 1", 0, &data, &job, &object), 0);
    EXPECT_NE(job, 0u);
    EXPECT_TRUE(opened.has("Use object store bandwidth default mode 'high'"));
    EXPECT_TRUE(opened.has("SeekToWriteBytes() for object 'obj1' in store 's1' with 'high' bandwidth and buffer size "
                           "2097152."));
    for (std::size_t off = 0; off < bytes.size(); off += 65472) {
        // The last piece is shorter: 3 * 65472 + 100 is 196516 bytes, so three full units are
        // followed by a write of 100.
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65472, bytes.size() - off));
        ASSERT_EQ(Ctl_WriteData(&data, bytes.data() + off, n), 0);
    }
    LogMark closed;
    ASSERT_EQ(Ctl_CloseObject(&data), 0);
    EXPECT_TRUE(closed.has("Ctl_CloseObject: (1) Completed.")) << closed.text();
    std::vector<std::uint8_t> stored;
    // Asks for ten bytes more than were written, so surplus data at the end of the object would
    // make the comparison fail.
    ASSERT_EQ(sim->model(0).read_bytes("s1", "obj1", 0, bytes.size() + 10, &stored), 0);
    EXPECT_EQ(stored, bytes);
    // Stays false both when the job is not listed and when it is listed with another status, so
    // one check covers the two.
    bool job_seen = false;
    for (const auto& j : sim->model(0).data_jobs("s1"))
        if (j.DataJobId == job) job_seen = j.JobStatus == OSCMN_JOB_STATUS_COMPLETED;
    EXPECT_TRUE(job_seen);

    // Offset 70000 lies 4528 bytes into the second unit, so the second round starts reading away
    // from a unit boundary.
    for (const std::uint64_t start : {std::uint64_t{0}, std::uint64_t{70000}}) {
        ASSERT_EQ(Ctl_OpenObject(session.get(), "s1", "obj1", false, "read", start, &data, &job, nullptr), 0);
        std::vector<std::uint8_t> back;
        std::vector<std::uint8_t> unit(65472);
        int rc = 0;
        while (rc == 0) {
            // The count goes in as the room available and comes back as the bytes delivered, so it
            // has to be set again before each call.
            std::uint32_t n = static_cast<std::uint32_t>(unit.size());
            rc = Ctl_ReadData(&data, unit.data(), &n);
            // Appended before rc is looked at, because the call that reports the end can still
            // deliver the last bytes. The size check below stops the loop if the end is not
            // reported.
            back.insert(back.end(), unit.begin(), unit.begin() + n);
            ASSERT_LE(back.size(), bytes.size());
        }
        EXPECT_TRUE(rc == OSCLT_ERR_PARTIAL_DATA || rc == OSCLT_ERR_PAST_EXTENT) << rc;
        EXPECT_TRUE(back == std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end()));
        // Nothing is left at the end; the call says so in a note, not an error.
        LogMark past;
        std::uint32_t n = 100;
        const int end_rc = Ctl_ReadData(&data, unit.data(), &n);
        EXPECT_TRUE(end_rc == OSCLT_ERR_PARTIAL_DATA || end_rc == OSCLT_ERR_PAST_EXTENT) << end_rc;
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(past.has(std::string("Info: Note: Read data '100' bytes from object, got: ") +
                             osClt_ErrorNumToString(end_rc) + "."))
            << past.text();
        EXPECT_FALSE(past.has("Error:"));
        ASSERT_EQ(Ctl_CloseObject(&data), 0);
    }

    LogMark done;
    ASSERT_EQ(Ctl_ModifyObjectMeta(session.get(), "s1", "obj1", "ZUVkelva STOP", true, "kelva_saveset done", 18), 0);
    EXPECT_EQ(tag_text(*sim, "s1", "obj1"), "ZUVkelva+STOP Complete");
    EXPECT_NE(meta_text(*sim, "s1", "obj1").find("\"Data\": \"kelva_saveset done\""), std::string::npos);
    EXPECT_TRUE(done.has("], complete"));
    EXPECT_EQ(read_file(worker_log_path()).find(kPassword), std::string::npos);
}

TEST_F(ViClient, ObjectCallsOnAMissingStoreOrAppliance) {
    std::strcpy(session->szStoreKey, "none");
    LogMark log;
    const int rc = Ctl_CreateObject(session.get(), "none", "o", "t", "kelva_saveset", 13);
    EXPECT_NE(rc, 0);
    EXPECT_TRUE(log.has(std::string("Error: Creating object 'o' in store 'none' failed with error: ") +
                        osClt_ErrorNumToString(rc) + "."))
        << log.text();
    OSCLT_sSessionHandleType data{};
    OSCMN_IdType job = 0;
    const int open_rc = Ctl_OpenObject(session.get(), "none", "o", false, "r", 0, &data, &job, nullptr);
    EXPECT_NE(open_rc, 0);
    EXPECT_TRUE(log.has(std::string("Error: Unable to open data session to object 'o' in store 'none', error : ") +
                        osClt_ErrorNumToString(open_rc) + "."));
    // 300 characters do not fit the key field, so the call gives its own internal error and does
    // not shorten the name to that of another store.
    const std::string long_store(300, 's');
    EXPECT_EQ(Ctl_CreateObject(session.get(), long_store.c_str(), "o", "t", "m", 1), OSCLT_ERR_INTERNAL_ERROR);

    sim->stop();
    sim.reset();
    LogMark down;
    const int down_rc = Ctl_ModifyObjectMeta(session.get(), "none", "o", "t", true, "m", 1);
    EXPECT_NE(down_rc, 0);
    EXPECT_TRUE(down.has(std::string("Error: CreateObject: Command session error with server [127.0.0.1]: ") +
                         osClt_ErrorNumToString(down_rc) + "."));
}

// Store policy x the device's request -> the mode the session writes in.
TEST_F(ViClient, BandwidthReconcile) {
    // The position in this array is the policy number in the cases and also the number in the
    // store's name, p0 to p3.
    const OSCMN_eWriteBandwidthModeType policies[] = {
        OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY, OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY,
        OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH, OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW};
    // A store that allows one mode overrides the device's request, with a log line only where the
    // two differ. A store that allows both goes by its own default, whatever was asked. The null
    // lines are the cases where request and policy already agree.
    struct Case {
        int policy;
        bool asked_low;
        bool low;
        const char* line;
    } cases[] = {
        {0, false, false, nullptr},
        {0, true, false,
         "Object store bandwidth mode 'high only' does not allow the required bandwidth 'low' switch to 'high'"},
        {1, false, true,
         "Object store bandwidth mode 'low only' does not allow the required bandwidth 'high' switch to 'low'"},
        {1, true, true, nullptr},
        {2, false, false, "Use object store bandwidth default mode 'high'"},
        {2, true, false, "Use object store bandwidth default mode 'high'"},
        {3, false, true, "Use object store bandwidth default mode 'low'"},
        {3, true, true, "Use object store bandwidth default mode 'low'"},
    };
    for (int p = 0; p < 4; ++p) create_store("p" + std::to_string(p), policies[p]);
    const auto bytes = pattern(200000, 3);
    // Each store is used by two cases, so a running number gives each its own object; a repeated
    // name would be refused as a duplicate key.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy) + (c.asked_low ? " asked low" : " asked high"));
        const std::string store = "p" + std::to_string(c.policy), object = "o" + std::to_string(n++);
        std::strcpy(session->szStoreKey, store.c_str());
        // Repeated for each case because the policy is kept in the session: without it, the open
        // would go by the mode of the store used before.
        ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
        session->useLowBandwidthMode = c.asked_low;
        ASSERT_EQ(Ctl_CreateObject(session.get(), store.c_str(), object.c_str(), "t", "kelva_saveset", 13), 0);
        // Drops the frames of the setup calls, so that the count below covers only this case's
        // session.
        sim->clear_received(0);
        LogMark log;
        OSCLT_sSessionHandleType data{};
        OSCMN_IdType job = 0;
        ASSERT_EQ(Ctl_OpenObject(session.get(), store.c_str(), object.c_str(), true, "r", 0, &data, &job, nullptr), 0);
        const auto* ctx = data_context(data);
        EXPECT_EQ(ctx->CurrentState, c.low ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : OSCLTDATAPRV_HIGH_BW_WRITE_STATE);
        EXPECT_EQ(ctx->SessionOptions.PayloadChecksumsDisabled, !c.low);
        EXPECT_EQ(ctx->SessionOptions.BodyPayloadCompressionDisabled, !c.low);
        // The agreed buffer is 20 MiB (20971520) in low bandwidth and 2 MiB (2097152) in high
        // bandwidth.
        EXPECT_EQ(ctx->CurrentAgreedDataBufferSize, c.low ? 20971520u : 2097152u);
        EXPECT_TRUE(log.has(std::string("with '") + (c.low ? "low" : "high") + "' bandwidth and buffer size " +
                            (c.low ? "20971520." : "2097152.")))
            << log.text();
        EXPECT_TRUE(log.has(std::string("Trace: Ctl_OpenObject: Bandwidth mode '") + (c.low ? "low" : "high") +
                            "' -> set BodyPayloadCompressionDisabled/PayloadChecksumsDisabled=" + (c.low ? "0" : "1")));
        if (c.line != nullptr) {
            EXPECT_TRUE(log.has(c.line)) << log.text();
        }
        ASSERT_EQ(Ctl_WriteData(&data, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
        ASSERT_EQ(Ctl_CloseObject(&data), 0);
        // What reached the appliance: plain byte writes with checksums off in high bandwidth,
        // none in low bandwidth (the data travels as deduplicated sections).
        int byte_writes = 0;
        for (const auto& f : sim->received(0)) {
            // The first byte of a frame's body is its opcode, and 46 is the plain byte write.
            if (f.port != Port::Data || f.body.empty() || f.body[0] != 46) continue;
            ++byte_writes;
            EXPECT_NE(f.header[29] & OSCLTTRNPRV_FRAME_HEADER_FLAGS_PAYLOAD_CHECKSUMS_DISABLED_BIT_MASK, 0);
        }
        EXPECT_EQ(byte_writes > 0, !c.low);
        std::vector<std::uint8_t> stored;
        ASSERT_EQ(sim->model(0).read_bytes(store, object, 0, bytes.size(), &stored), 0);
        EXPECT_TRUE(stored == bytes);
    }
}

TEST_F(ViClient, DataOpenRetriesBusyLocksAndSessions) {
    create_store("s1", OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY);
    std::strcpy(session->szStoreKey, "s1");
    ASSERT_EQ(Ctl_CreateObject(session.get(), "s1", "o", "t", "kelva_saveset", 13), 0);
    {
        // One open runs into both faults in turn. The login comes first and is refused once for
        // sessions; the next two attempts pass it and are refused for locks; the fourth succeeds.
        // Both errors share one counter and one back-off, which is why the second lock refusal is
        // logged as 3 of 33.
        refuse(kOpStartDataJob, Port::Data, OSCLT_ERR_MAXIMUM_LOCKS, 2);
        refuse(kOpLogin, Port::Data, OSCLT_ERR_MAXIMUM_SESSIONS, 1);
        RecordedSleeps sleeps;
        LogMark log;
        OSCLT_sSessionHandleType data{};
        OSCMN_IdType job = 0;
        ASSERT_EQ(Ctl_OpenObject(session.get(), "s1", "o", false, "r", 0, &data, &job, nullptr), 0);
        EXPECT_EQ(sleeps.pauses, (std::vector<std::int64_t>{2000, 4000, 8000}));
        EXPECT_TRUE(log.has("Debug: Unable to open data session to object 'o' in store 's1': "
                            "OSCLT_ERR_MAXIMUM_SESSIONS (1/33)"))
            << log.text();
        EXPECT_TRUE(log.has("Debug: Unable to open data session to object 'o' in store 's1': "
                            "OSCLT_ERR_MAXIMUM_LOCKS (3/33)"));
        EXPECT_EQ(Ctl_CloseObject(&data), 0);
    }
    {
        // Removes what is left of the first block's faults, so that only the unlimited lock
        // refusal is in force.
        sim->clear_faults(0);
        refuse(kOpStartDataJob, Port::Data, OSCLT_ERR_MAXIMUM_LOCKS, 0);
        RecordedSleeps sleeps;
        LogMark log;
        OSCLT_sSessionHandleType data{};
        OSCMN_IdType job = 0;
        EXPECT_EQ(Ctl_OpenObject(session.get(), "s1", "o", true, "r", 0, &data, &job, nullptr),
                  OSCLT_ERR_MAXIMUM_LOCKS);
        EXPECT_EQ(sleeps.pauses.size(), 33u);
        EXPECT_EQ(sleeps.total(), 900000);
        EXPECT_TRUE(log.has("Error: Unable to open data session to object 'o' in store 's1', error : "
                            "OSCLT_ERR_MAXIMUM_LOCKS."));
        // The seek that prepares writing needs an open session, so it must not be tried after the
        // open has failed.
        EXPECT_FALSE(log.has("SeekToWriteBytes()"));
    }
}

}  // namespace

namespace {

// Further opcodes for refuse(), one for each data call made to fail in the next test. The byte
// write is the same 46 that the bandwidth test looks for in the received frames.
constexpr std::uint8_t kOpFinishDataJob = 40;
constexpr std::uint8_t kOpSeekToWriteBytes = 42;
constexpr std::uint8_t kOpWriteBytes = 46;
constexpr std::uint8_t kOpReadBytes = 47;

TEST_F(ViClient, DataCallFailuresAreLoggedAndReturned) {
    create_store("lo", OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY);
    create_store("hi", OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY);
    ASSERT_EQ(Ctl_CreateObject(session.get(), "lo", "o", "t", "kelva_saveset", 13), 0);
    ASSERT_EQ(Ctl_CreateObject(session.get(), "hi", "o", "t", "kelva_saveset", 13), 0);
    std::strcpy(session->szStoreKey, "hi");
    const auto bytes = pattern(65472, 11);
    OSCLT_sSessionHandleType data{};
    OSCMN_IdType job = 0;

    // The appliance refuses the mode (a policy changed since it was read): the session stays open.
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    {
        refuse(kOpSeekToWriteBytes, Port::Data, OSCLT_ERR_INVALID_BANDWIDTH_MODE, 1);
        LogMark log;
        const int rc = Ctl_OpenObject(session.get(), "hi", "o", true, "r", 0, &data, &job, nullptr);
        EXPECT_EQ(rc, OSCLT_ERR_INVALID_BANDWIDTH_MODE);
        EXPECT_TRUE(log.has("Error: Unable to seek to write bytes to object 'o' in store 'hi', error : "
                            "OSCLT_ERR_INVALID_BANDWIDTH_MODE."))
            << log.text();
        EXPECT_TRUE(log.has("Error: Got unexpected error 'OSCLT_ERR_INVALID_BANDWIDTH_MODE' with object store "
                            "bandwidth mode 'high only' <-> bandwidth mode 'high' !?!"));
        // The open succeeded and only the seek after it failed, so the caller gets an error
        // together with a live handle. It has to be closed all the same, or the session stays
        // taken on the appliance.
        ASSERT_NE(data.pSessionHandlePointer, nullptr);
        EXPECT_EQ(Ctl_CloseObject(&data), 0);
    }

    sim->clear_faults(0);
    std::strcpy(session->szStoreKey, "lo");
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    {
        ASSERT_EQ(Ctl_OpenObject(session.get(), "lo", "o", true, "r", 0, &data, &job, nullptr), 0);
        ASSERT_EQ(Ctl_WriteData(&data, bytes.data(), static_cast<std::uint32_t>(bytes.size())), 0);
        // Set only after the write, so that the close is the first call to meet a fault. The close
        // then returns the error and logs no job status.
        refuse(kOpFinishDataJob, Port::Data, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER, 1);
        LogMark log;
        const int rc = Ctl_CloseObject(&data);
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(log.has(std::string("Error: Unable to close data session, error: ") + osClt_ErrorNumToString(rc) +
                            "."))
            << log.text();
        EXPECT_FALSE(log.has("Ctl_CloseObject: ("));
    }
    sim->clear_faults(0);
    {
        // The session still carries the policy of the low-only store. Setting the mode by hand
        // makes this session write in high bandwidth, since in low bandwidth no byte-write request
        // is sent and the fault below would not be met.
        session->WritePolicy.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY;
        ASSERT_EQ(Ctl_OpenObject(session.get(), "hi", "o", true, "r", 0, &data, &job, nullptr), 0);
        refuse(kOpWriteBytes, Port::Data, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER, 0);
        LogMark log;
        // 4 << 20 is 4194304 bytes, twice the 2 MiB buffer of a high-bandwidth session, so data
        // has to go out during the call and the refusal shows up here and not first at the close.
        const auto big = pattern(4u << 20, 5);
        const int rc = Ctl_WriteData(&data, big.data(), static_cast<std::uint32_t>(big.size()));
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(log.has(std::string("Error: Unable to write data of '4194304' bytes in object,error : ") +
                            osClt_ErrorNumToString(rc) + "."))
            << log.text();
        // Called only to release the session; after a failed write its result proves nothing here.
        Ctl_CloseObject(&data);
    }
    sim->clear_faults(0);
    {
        ASSERT_EQ(Ctl_OpenObject(session.get(), "lo", "o", false, "r", 0, &data, &job, nullptr), 0);
        refuse(kOpReadBytes, Port::Data, OSCLT_ERR_INTERNAL_ERROR_ON_SERVER, 0);
        LogMark log;
        std::vector<std::uint8_t> unit(65472);
        std::uint32_t n = static_cast<std::uint32_t>(unit.size());
        const int rc = Ctl_ReadData(&data, unit.data(), &n);
        EXPECT_NE(rc, 0);
        // Must differ from the codes that mark the end of the data, or a reader would take a
        // broken object for one that is fully read. The count is set to 0 so that no stale bytes
        // of the buffer are used.
        EXPECT_NE(rc, OSCLT_ERR_PARTIAL_DATA);
        EXPECT_EQ(n, 0u);
        EXPECT_TRUE(log.has(std::string("Error: Unable to read data '65472' bytes from object, error: ") +
                            osClt_ErrorNumToString(rc) + "."))
            << log.text();
        Ctl_CloseObject(&data);
    }
}

}  // namespace

// A clone makes the target hold exactly the source's first bytes, whatever it held
// before (longer or shorter); a source shorter than asked, a missing one, or a target
// whose data job does not complete is an error.
TEST_F(ViClient, CloneObjectReplacesTheTargetsBytes) {
    create_store("s1", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH);
    std::strcpy(session->szStoreKey, "s1");
    ASSERT_EQ(Ctl_GetServerProp(session.get(), &session->sctServerProperties, false), 0);
    // Puts the bytes straight into the simulator's model, without a data session, so the starting
    // contents do not depend on the calls under test.
    auto object = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(Ctl_CreateObject(session.get(), "s1", name, "t", "kelva_saveset", 13), 0);
        ASSERT_EQ(sim->model(0).write_bytes("s1", name, 0, bytes), 0);
    };
    // Reads as many bytes as the object says it holds, so a tail left over from longer contents
    // would be seen. An object that is missing gives an empty result.
    auto held = [&](const char* name) {
        std::vector<std::uint8_t> out;
        const auto o = sim->model(0).object("s1", name);
        if (o) sim->model(0).read_bytes("s1", name, 0, o->DataSize, &out);
        return out;
    };
    // The odd 17 bytes keep the size from being a multiple of a round block, so the copy has to
    // deal with a short last piece.
    const auto source = pattern(3 * 1024 * 1024 + 17, 3);
    object("src", source);
    object("longer", pattern(5 * 1024 * 1024, 4));
    object("shorter", pattern(1000, 5));
    for (const char* target : {"longer", "shorter"}) {
        SCOPED_TRACE(target);
        ASSERT_EQ(Ctl_CloneObject(session.get(), "s1", "src", target, source.size()), 0);
        EXPECT_TRUE(held(target) == source);
    }
    // The target now holds the whole source from the loop above, so this also checks that a clone
    // of 4096 bytes shrinks it.
    ASSERT_EQ(Ctl_CloneObject(session.get(), "s1", "src", "shorter", 4096), 0);
    EXPECT_TRUE(held("shorter") == std::vector<std::uint8_t>(source.begin(), source.begin() + 4096));
    EXPECT_TRUE(held("src") == source);

    // One byte more than the source holds is enough: a copy that comes out short has to be an
    // error, not a shorter target.
    EXPECT_NE(Ctl_CloneObject(session.get(), "s1", "src", "longer", source.size() + 1), 0);
    EXPECT_NE(Ctl_CloneObject(session.get(), "s1", "nothere", "longer", 10), 0);
    // The writes themselves go through here and only the final job status is bad, so the clone has
    // to look at how the data job ended and not just at the result of each call.
    sim->set_job_end_status(0, OSCMN_JOB_STATUS_CANCELLED);
    EXPECT_NE(Ctl_CloneObject(session.get(), "s1", "src", "shorter", source.size()), 0);
    sim->set_job_end_status(0, OSCMN_JOB_STATUS_COMPLETED);
}
