// Command and data sessions through the public calls against the in-process simulator:
// the open checks in their order, what a failed open leaves behind, session ids, the
// password kept only during the open, and the close with its statistics report.
#include <functional>
#include <string>
#include <vector>

#include "api_private.hpp"
#include "api_sim_fixture.hpp"
#include "vederivi/osclt_api_extents.h"
#include "vederivi/osclt_datapath_calls.h"

namespace {

using api_sim::ApiSimTest;
using api_sim::DataOpenOutputs;
using api_sim::key;
using api_sim::set_counted;
using api_sim::set_text;
using vederivi_sim::Port;

// Everything an open takes; each pointer may be pointed elsewhere (or at null) by a row.
struct OpenArgs {
    // These records hold the good values that fill() puts in. teamKey and jobReference get no
    // value there, so they stay zeroed unless a row sets them.
    OSCLT_sSessionLogDescriptorType descriptor{};
    OSCLT_sSessionOptionsType options{};
    OSCMN_sAddressPortType address{};
    OSCMN_sCredentialsType creds{};
    OSCMN_sKeyType storeKey{}, objectKey{}, teamKey{};
    OSCMN_sStringType jobReference{};
    DataOpenOutputs out;

    // The opens are given these pointers, not the records. A row can therefore break an argument
    // in two ways: set the pointer to null, or leave it and damage the record behind it, as "null
    // address" and "empty address" do.
    const OSCLT_sSessionLogDescriptorType* pDescriptor = &descriptor;
    const OSCLT_sSessionOptionsType* pOptions = &options;
    const OSCMN_sAddressPortType* pAddress = &address;
    const OSCMN_sCredentialsType* pCreds = &creds;
    const OSCMN_sKeyType* pStoreKey = &storeKey;
    const OSCMN_sKeyType* pObjectKey = &objectKey;
    const OSCMN_sKeyType* pTeamKey = &teamKey;
    const OSCMN_sStringType* pJobReference = &jobReference;
    // Outputs of the open, all inside out. The command open takes only pStatus from this group;
    // the data open takes them all.
    OSCMN_sServerPropertiesType* pProperties = &out.properties;
    OSCMN_sObjectStoreType* pStore = &out.store;
    OSCMN_sObjectType* pObject = &out.object;
    std::uint64_t* pJobId = &out.jobId;
    OSCLT_sTeamMemberConnectionStatusType* pStatus = &out.status;
    OSCMN_sObjectDataJobTeamingType* pJobTeaming = &out.jobTeaming;
    // The handle belongs to the caller and has no pointer in this record, so this flag stands in
    // for one: false makes the open helpers pass null in its place.
    bool giveHandle = true;

    // Has to be spelled out, because declaring the deleted copy constructor stops the compiler
    // from supplying a default one.
    OpenArgs() = default;
    OpenArgs(const OpenArgs&) = delete;  // the pointers point into the record itself
    OpenArgs& operator=(const OpenArgs&) = delete;
};

// One check of an open: what breaks it, the code, and the line it writes.
struct Check {
    // Shown through SCOPED_TRACE, so that a failing expectation inside the loop tells which check
    // it belongs to.
    const char* name;
    // Damages one argument of an otherwise good record. It must work on a record that later checks
    // have already spoiled, since run_in_order applies several to the same one.
    std::function<void(OpenArgs&)> spoil;
    std::int32_t code;
    // Null means that no message of its own is expected; the GOTO line with the code is still
    // looked for.
    const char* line;
};

void bad_team_list(OpenArgs& a) { a.options.TeamMembers.NumTeamMembers = 1; }  // one counted, none configured

// The checks both opens make before the session exists, in order.
std::vector<Check> descriptor_checks(std::int32_t teamListCode, const char* teamListLine) {
    // The order of the rows is itself what is tested, so a new check has to be put at the place
    // where the open makes it. Only the team list row differs between the two opens: the command
    // open answers -1812 with a message, the data open -1305 without one. The log size row is one
    // above the largest accepted value, 0xFFFFFFFF.
    return {
        {"null descriptor", [](OpenArgs& a) { a.pDescriptor = nullptr; }, -1100,
         "Invalid parameter : pSessionLogDescriptor is NULL."},
        {"null options", [](OpenArgs& a) { a.pOptions = nullptr; }, -1100, "Invalid parameter : pSessionOptions is NULL."},
        {"empty log id", [](OpenArgs& a) { a.descriptor.SessionLogId.StringSize = 0; }, -1301,
         "Session ID validation failed."},
        {"empty log file", [](OpenArgs& a) { a.descriptor.LogFile.StringSize = 0; }, -1304,
         "Log file validation failed."},
        {"log level", [](OpenArgs& a) { a.descriptor.LogLevel.LogLevels[0] = static_cast<OSCLT_eLogLevelType>(9); },
         -1302, "Log level validation failed."},
        {"log size 2^32", [](OpenArgs& a) { a.descriptor.MaxLogfileSize = 0x100000000ull; }, -1303,
         "Log file size validation failed."},
        {"team member list", bad_team_list, teamListCode, teamListLine},
        {"thread count", [](OpenArgs& a) { a.options.ThreadCount = 17; }, -1305, nullptr},
        {"null address", [](OpenArgs& a) { a.pAddress = nullptr; }, -1100, "Invalid parameter : Server address is NULL."},
        {"empty address", [](OpenArgs& a) { a.address.Address.StringSize = 0; }, -1403,
         "Server address validation failed."},
        {"null credentials", [](OpenArgs& a) { a.pCreds = nullptr; }, -1100,
         "Invalid parameter : ClientCredentials is NULL."},
        {"credentials", [](OpenArgs& a) { a.creds.VendorStringSize = 300; }, -1420,
         "ClientCredentials validation failed."},
    };
}

// Adds to the fixture a way to call both internal opens with any single argument damaged, and a
// runner that proves the order of their checks. Tests that need only good arguments use the
// fixture's own open_cmd and open_data.
class SessionTest : public ApiSimTest {
  protected:
    // Copies the fixture's current values, so a test that changes descriptor, options or creds
    // beforehand sees the change here, while whatever a row spoils stays in its own record and
    // cannot reach the next one. The port decides which kind of session the address is good for.
    void fill(OpenArgs& a, Port port) {
        a.descriptor = descriptor;
        a.options = options;
        a.address = address(0, port);
        a.creds = creds;
        a.storeKey = key(api_sim::kStore);
        a.objectKey = key(api_sim::kObject);
    }
    // Goes to the internal open rather than a public wrapper because the team key and the status
    // pointer must be reachable too: both are checked for null even in this plain open.
    std::int32_t open_cmd_with(OpenArgs& a, OSCLT_sSessionHandleType* h) {
        return osCltCmd_OpenCommandSessionInternal(a.pDescriptor, a.pOptions, a.pAddress, a.pCreds, false, a.pTeamKey,
                                                   a.pStatus, a.giveHandle ? h : nullptr);
    }
    // The job reference is passed as an empty string by default, which the open accepts; only its
    // null pointer, an oversized length or a missing server capability is refused.
    std::int32_t open_data_with(OpenArgs& a, OSCLT_sSessionHandleType* h) {
        return osCltDataPrv_OpenObjectDataSessionInternal(
            a.pDescriptor, a.pOptions, a.pAddress, a.pCreds, a.pStoreKey, a.pObjectKey, a.pJobReference,
            a.giveHandle ? h : nullptr, a.pProperties, a.pStore, a.pObject, a.pJobId, false, a.pStatus, a.pJobTeaming);
    }
    // Lines anywhere: the session log (gone with a failed open's context only when the file
    // was removed, which it is not) or the system log.
    bool wrote(const std::string& line) const {
        // A plain substring search in both logs. The system log is needed for refusals such as the
        // null descriptor, where the open has no log file name to write to.
        return log_has(line) || syslogCapture.all_text().find(line) != std::string::npos;
    }
    // Runs each check with it and every later check spoiled at once: the check's own code
    // must win, the handle stay null and no transport stay connected.
    template <class Open>
    void run_in_order(const std::vector<Check>& checks, Port port, Open open) {
        // Pass i spoils check i and all that follow. With the 15 command checks, pass 0 runs with
        // 15 faults and must report the first, while pass 14 has only the last one left. If two
        // checks swapped places in the open, the pass of the earlier row would return the wrong
        // code.
        for (std::size_t i = 0; i < checks.size(); ++i) {
            SCOPED_TRACE(checks[i].name);
            // A new record for each pass, because spoils are not undone: a pointer set to null in
            // one pass would otherwise still be null in the next.
            OpenArgs a;
            fill(a, port);
            // Later checks first, so that of two spoils of one argument the earlier check's stays.
            for (std::size_t j = checks.size(); j-- > i;) checks[j].spoil(a);
            OSCLT_sSessionHandleType h{};
            h.pSessionHandlePointer = reinterpret_cast<OSCLT_sSessionOpaqueHandleType*>(&a);  // must be reset
            EXPECT_EQ(open(a, &h), checks[i].code);
            if (a.giveHandle) {
                EXPECT_EQ(h.pSessionHandlePointer, nullptr);
            }
            // These refusals come before any connection is made, and the count shows that none is
            // left behind.
            EXPECT_EQ(client_connections(), 0);
            if (checks[i].line != nullptr) {
                EXPECT_TRUE(wrote(checks[i].line)) << checks[i].line;
            }
            // Expected for each row, with or without a message of its own; an empty log id, for
            // instance, must leave "GOTO ReturnStatus = -1301".
            EXPECT_TRUE(wrote("GOTO ReturnStatus = " + std::to_string(checks[i].code)));
        }
    }
};

// Twelve shared checks come first, then the three that follow them in the command open: team key,
// status pointer and handle.
TEST_F(SessionTest, CommandOpenChecksInOrder) {
    start();
    seed_plain();
    auto checks = descriptor_checks(-1812, "Team Members validation failed.");
    checks.push_back({"null team key", [](OpenArgs& a) { a.pTeamKey = nullptr; }, -1100,
                      "Invalid parameter : Teamed ObjectStore Key is NULL."});
    checks.push_back({"null status", [](OpenArgs& a) { a.pStatus = nullptr; }, -1100,
                      "Invalid parameter : TeamMember Connection Status handle is NULL."});
    checks.push_back({"null handle", [](OpenArgs& a) { a.giveHandle = false; }, -1100,
                      "Invalid parameter : Command session handle is NULL."});
    run_in_order(checks, Port::Command, [this](OpenArgs& a, OSCLT_sSessionHandleType* h) { return open_cmd_with(a, h); });
    // Read once after all passes, so a request sent by any one of them would show up here.
    EXPECT_TRUE(sim->received(0).empty()) << "no check above may reach the server";
}

// Same method as for the command open, with the twelve shared checks followed by thirteen of the
// data open's own.
TEST_F(SessionTest, DataOpenChecksInOrder) {
    start();
    seed_plain();
    // The data open gives -1305 for a bad team list, the same code as for a bad thread count, and
    // no separate message is expected.
    auto checks = descriptor_checks(-1305, nullptr);
    // Store key, object key and job reference are each tested for null before their content, since
    // the content can only be read through a valid pointer. The output pointers follow the inputs,
    // and the handle is last; its message lacks the "Invalid parameter" prefix of the others.
    const std::vector<Check> more = {
        {"null store key", [](OpenArgs& a) { a.pStoreKey = nullptr; }, -1100,
         "Invalid parameter : ObjectStore Key is NULL."},
        {"empty store key", [](OpenArgs& a) { a.storeKey.StringSize = 0; }, -1800, "Object store key validation failed."},
        {"null object key", [](OpenArgs& a) { a.pObjectKey = nullptr; }, -1100, "Invalid parameter : Object Key is NULL."},
        {"empty object key", [](OpenArgs& a) { a.objectKey.StringSize = 0; }, -1900, "Object key validation failed."},
        {"null job reference", [](OpenArgs& a) { a.pJobReference = nullptr; }, -1100,
         "Invalid parameter : JobReference string is NULL."},
        {"job reference", [](OpenArgs& a) { a.jobReference.StringSize = 300; }, -2004,
         "JobReference string validation failed."},
        {"null store", [](OpenArgs& a) { a.pStore = nullptr; }, -1100, "Invalid parameter : ObjectStore pointer is NULL."},
        {"null object", [](OpenArgs& a) { a.pObject = nullptr; }, -1100, "Invalid parameter : Object pointer is NULL."},
        {"null properties", [](OpenArgs& a) { a.pProperties = nullptr; }, -1100,
         "Invalid parameter : ServerProperties pointer is NULL."},
        {"null job id", [](OpenArgs& a) { a.pJobId = nullptr; }, -1100,
         "Invalid parameter : Object data job id pointer is NULL."},
        {"null status", [](OpenArgs& a) { a.pStatus = nullptr; }, -1100,
         "Invalid parameter : TeamMember Connection Status pointer is NULL."},
        {"null job teaming", [](OpenArgs& a) { a.pJobTeaming = nullptr; }, -1100,
         "Invalid parameter : Object DataJob Teaming pointer is NULL."},
        {"null handle", [](OpenArgs& a) { a.giveHandle = false; }, -1100, "Data session handle is NULL."},
    };
    checks.insert(checks.end(), more.begin(), more.end());
    run_in_order(checks, Port::Data, [this](OpenArgs& a, OSCLT_sSessionHandleType* h) { return open_data_with(a, h); });
    EXPECT_TRUE(sim->received(0).empty()) << "no check above may reach the server";
}

// Refusals after the teaming open: the transports were opened and are closed again.
TEST_F(SessionTest, RefusalsAfterTheTransportsOpenedCloseThemAgain) {
    // One server capability switched off, together with an open that needs it. The data flag picks
    // the open to call and also the port that fill() uses.
    struct Row {
        const char* name;
        bool data;
        const char* capability;
        std::function<void(OpenArgs&)> spoil;
        std::int32_t code;
        const char* line;  // nullptr: only the GOTO line
    };
    // The identifier rows spoil nothing, because the fixture's credentials are already enough to
    // need client permissions. The password and job reference rows first have to supply the
    // optional value, as an open that does not use it would not be refused.
    const std::vector<Row> rows = {
        {"cmd identifier", false, "SupportClientPermissions", [](OpenArgs&) {}, -1420,
         "Client permissions not supported."},
        {"cmd password", false, "SupportClientCredentialsPassword",
         [](OpenArgs& a) { set_counted(a.creds.PasswordStringSize, a.creds.PasswordString, "secret"); }, -1420,
         "Client permissions password not supported."},
        {"data identifier", true, "SupportClientPermissions", [](OpenArgs&) {}, -1420, nullptr},
        {"data password", true, "SupportClientCredentialsPassword",
         [](OpenArgs& a) { set_counted(a.creds.PasswordStringSize, a.creds.PasswordString, "secret"); }, -1420, nullptr},
        {"data job reference", true, "SupportJobReference", [](OpenArgs& a) { set_text(a.jobReference, "job-1"); },
         -2004, nullptr},
    };
    start();
    seed_plain();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Changed on the running simulator and set back at the end of the pass, so that each
        // refusal is caused by one missing capability only.
        ASSERT_TRUE(sim->set_property(0, row.capability, "false"));
        // Drops the requests of earlier rows; otherwise the later test for a non-empty list could
        // pass on their traffic.
        sim->clear_received(0);
        OpenArgs a;
        fill(a, row.data ? Port::Data : Port::Command);
        row.spoil(a);
        OSCLT_sSessionHandleType h{};
        const std::int32_t rc = row.data ? open_data_with(a, &h) : open_cmd_with(a, &h);
        EXPECT_EQ(rc, row.code);
        EXPECT_EQ(h.pSessionHandlePointer, nullptr);
        // This is the difference from the ordered checks above: a capability is known only after
        // asking the server, so requests must have been sent, and the connections must then be
        // gone again.
        EXPECT_FALSE(sim->received(0).empty()) << "the transports were opened";
        EXPECT_EQ(client_connections(), 0);
        if (row.line != nullptr) {
            EXPECT_TRUE(wrote(row.line));
        }
        ASSERT_TRUE(sim->set_property(0, row.capability, "true"));
    }
    // With every capability back, the same inputs open.
    OpenArgs a;
    // The counterpart to the rows: password and job reference together are accepted once the
    // capabilities are on, so the refusals came from the capabilities and not from the values.
    fill(a, Port::Data);
    set_counted(a.creds.PasswordStringSize, a.creds.PasswordString, "secret");
    set_text(a.jobReference, "job-1");
    EXPECT_EQ(open_data_with(a, &data), 0);
    OpenArgs c;
    fill(c, Port::Command);
    // Takes the password along, so that the command open is tried with it as well.
    c.creds = a.creds;
    EXPECT_EQ(open_cmd_with(c, &cmd), 0);
}

// 0xFFFFFFFF is 2^32 - 1, the upper end of the accepted range; one more is refused with -1303 in
// the ordered checks.
TEST_F(SessionTest, LargestLogFileSizeOpensBothKinds) {
    start();
    seed_plain();
    descriptor.MaxLogfileSize = 0xFFFFFFFFull;
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    EXPECT_NE(cmd.pSessionHandlePointer, nullptr);
    // The type stored behind the handle is what lets later calls tell a command session from a
    // data session.
    EXPECT_EQ(cmd.pSessionHandlePointer->SessionType, OSCLTPRV_CMD_SESSION_TYPE);
    EXPECT_EQ(data.pSessionHandlePointer->SessionType, OSCLTPRV_DATA_SESSION_TYPE);
    // Against a single server each session holds one connection, hence two.
    EXPECT_EQ(client_connections(), 2);
}

// Restores both id counters when a test has moved them.
class CounterGuard {
  public:
    // Each exchange stores the new value and returns the previous one, which is kept for the
    // destructor. The counters belong to the process, so without this a test would shift the ids
    // of whatever runs after it.
    CounterGuard(std::uint32_t cmdValue, std::uint32_t dataValue)
        : cmd_(osclt_api::exchange_cmd_session_counter(cmdValue)),
          data_(osclt_api::exchange_data_session_counter(dataValue)) {}
    // Also runs when an ASSERT leaves the test early, which a restoring line at the end of the
    // test would not.
    ~CounterGuard() {
        osclt_api::exchange_cmd_session_counter(cmd_);
        osclt_api::exchange_data_session_counter(data_);
    }
    // A copy would put the counters back a second time, at the end of its own lifetime.
    CounterGuard(const CounterGuard&) = delete;
    CounterGuard& operator=(const CounterGuard&) = delete;

  private:
    // The values from before the guard, not the ones it set.
    std::uint32_t cmd_, data_;
};

TEST_F(SessionTest, EachKindCountsItsOwnIdsFromOne) {
    start();
    seed_plain();
    // The next id is the counter plus one, so starting both at 0 gives 1 to the first session of
    // each kind.
    CounterGuard guard(0, 0);
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_cmd(&cmd2), 0);
    OSCLT_sSessionHandleType failed{};
    descriptor.SessionLogId.StringSize = 0;  // refused before an id is taken
    EXPECT_EQ(open_cmd(&failed), -1301);
    // Only the length was cleared and the text is still in the buffer, so setting a length again
    // is enough to make the id usable.
    descriptor.SessionLogId.StringSize = 7;
    ASSERT_EQ(open_data(&data2), 0);
    // The successful opens were command, data, command, data. One shared counter would have given
    // 1, 2, 3, 4; separate ones give 1, 1, 2, 2.
    EXPECT_EQ(cmd.pSessionHandlePointer->SessionID, 1u);
    EXPECT_EQ(cmd2.pSessionHandlePointer->SessionID, 2u);
    EXPECT_EQ(data.pSessionHandlePointer->SessionID, 1u);
    EXPECT_EQ(data2.pSessionHandlePointer->SessionID, 2u);
    EXPECT_TRUE(log_has("Open command session (ID : 2) success. Server : 127.0.0.2 (port : " +
                        std::to_string(sim->port(0, Port::Command)) + ")."));
}

// The ids are unsigned 32-bit values. Command goes from 0xFFFFFFFF to 0 and then 1, data from
// 0xFFFFFFFE to 0xFFFFFFFF. Zero is therefore an id that can be given out, and code must not use
// it to mean "no session".
TEST_F(SessionTest, IdsWrapWithoutCheck) {
    CounterGuard guard(0xFFFFFFFFu, 0xFFFFFFFEu);
    // Starts at a value that none of the calls should produce, so an id that was not written is
    // noticed.
    std::uint32_t id = 7;
    ASSERT_EQ(osclt_api::next_cmd_session_id(nullptr, &id), 0);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(osclt_api::next_data_session_id(nullptr, &id), 0);
    EXPECT_EQ(id, 0xFFFFFFFFu);
    ASSERT_EQ(osclt_api::next_cmd_session_id(nullptr, &id), 0);
    EXPECT_EQ(id, 1u);
}

TEST_F(SessionTest, ClearPasswordIsGoneOnceOpenAndTheCopyIsHashed) {
    start(1, {{"client-7", "secret"}});
    seed_plain();
    set_counted(creds.PasswordStringSize, creds.PasswordString, "secret");
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    // Both kinds keep their own copy of the credentials in their context, so each has to be looked
    // at.
    for (const OSCLT_sCredentialsInternalType* c :
         {&cmd_context(cmd)->ClientCredentialsInternal, &data_context(data)->ClientCredentialsInternal}) {
        // The recorded length and the full buffer are checked separately: a length of 0 alone
        // would still leave the characters in memory. Both strings are built with an explicit
        // size, so the comparison does not stop at the first zero byte.
        EXPECT_EQ(c->PasswordClearTextStringSize, 0u);
        EXPECT_EQ(std::string(c->PasswordClearTextString, sizeof c->PasswordClearTextString),
                  std::string(sizeof c->PasswordClearTextString, '\0'));
        // Built from the stored length, because the kept form need not be text that ends in a zero
        // byte.
        const std::string kept(c->ClientCredentials.PasswordString, c->ClientCredentials.PasswordStringSize);
        EXPECT_NE(kept, "secret");
        EXPECT_FALSE(kept.empty());
    }
    // The clear text must not have slipped into either log during the opens.
    EXPECT_EQ(syslogCapture.all_text().find("secret"), std::string::npos);
    EXPECT_FALSE(log_has("secret"));
}

// Unlike a missing permission or password capability, which refuses the open with -1420, this one
// lets both opens succeed and leaves only a note in the log.
TEST_F(SessionTest, ProductVersionWithoutTheCapabilityOnlyLogs) {
    start();
    seed_plain();
    ASSERT_TRUE(sim->set_property(0, "SupportClientCredentialsProductVersion", "false"));
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    EXPECT_TRUE(log_has("ProductVersion string has been supplied (ktpd 1) but this capability is not supported by "
                        "the server. If transferred to server, value will be ignored."));
    EXPECT_TRUE(log_has("Client Credentials ProductVersion string has been supplied (ktpd 1)"));
}

TEST_F(SessionTest, ImplicitFlushFrequencyZeroTakesTheServerDefault) {
    start();
    seed_plain();
    ASSERT_EQ(open_data(&data), 0);
    // 1 << 30 is 1073741824, the number in the log line. The context must hold the value that is
    // really used, not the 0 that was asked for.
    EXPECT_EQ(data_context(data)->SessionOptions.ImplicitFlushFrequency, 1ull << 30);
    EXPECT_TRUE(log_has("ImplicitFlushFrequency 0 set to server default: 1073741824"));
    // A value other than 0 is taken as it is.
    options.ImplicitFlushFrequency = 4096;
    ASSERT_EQ(open_data(&data2), 0);
    EXPECT_EQ(data_context(data2)->SessionOptions.ImplicitFlushFrequency, 4096u);
    // A data session that has just been opened is idle; the seek calls move it on from there.
    EXPECT_EQ(data_context(data2)->CurrentState, OSCLTDATAPRV_IDLE_STATE);
}

TEST_F(SessionTest, DataOpenOfAMissingObjectUndoesTheTransports) {
    start();
    seed_plain();
    DataOpenOutputs out;
    // The name is well formed, so it passes the local key check, and only the server can tell that
    // the object does not exist. By then the connection is up, and the failed open has to take it
    // down itself.
    const std::int32_t rc = open_data(&data, &out, "no-such-object");
    EXPECT_LT(rc, 0);
    EXPECT_EQ(data.pSessionHandlePointer, nullptr);
    EXPECT_EQ(client_connections(), 0);
    EXPECT_TRUE(wrote("Unable to start object data job to object: no-such-object (server : 127.0.0.2, objectstore : "
                      "apistore)."));
}

TEST_F(SessionTest, CloseChecksTheHandleKind) {
    start();
    seed_plain();
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    OSCMN_sObjectDataJobType job{};
    // The kind is checked before anything is released, so a data handle given to the command close
    // costs the data session nothing.
    EXPECT_EQ(osCltCmd_CloseCommandSession(&data), -1300);
    EXPECT_TRUE(wrote("Invalid command session handle. Command session type (magic number) mismatch."));
    EXPECT_EQ(osCltData_CloseObjectDataSession(&cmd, &job), -1300);
    EXPECT_TRUE(wrote("Invalid data session handle. Data session type (magic number) mismatch."));
    EXPECT_EQ(osCltCmd_CloseCommandSession(nullptr), -1300);
    EXPECT_TRUE(wrote("Invalid session handle."));
    // A missing job record is refused before the close begins; the same session is closed
    // successfully further down.
    EXPECT_EQ(osCltData_CloseObjectDataSession(&data, nullptr), -1100);
    EXPECT_TRUE(wrote("Invalid parameter : Object data job pointer is NULL."));
    EXPECT_EQ(client_connections(), 2) << "refused closes change nothing";

    EXPECT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);
    EXPECT_EQ(cmd.pSessionHandlePointer, nullptr);
    // The first close set the pointer in the caller's handle to null, so the second one meets an
    // empty handle instead of released memory. That is why the message differs from the one for a
    // null handle argument.
    EXPECT_EQ(osCltCmd_CloseCommandSession(&cmd), -1300);
    EXPECT_TRUE(wrote("Invalid session Opaque handle."));
    EXPECT_EQ(osCltData_CloseObjectDataSession(&data, &job), 0);
    EXPECT_EQ(data.pSessionHandlePointer, nullptr);
    EXPECT_EQ(osCltData_CloseObjectDataSession(&data, &job), -1300);
    EXPECT_EQ(client_connections(), 0);
}

TEST_F(SessionTest, CallFrameRefusesBadHandlesAndCountsDataCalls) {
    start();
    seed_plain();
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    // Returns 0, so a -1300 from the calls below can only come from the frame's own handle check.
    auto body = [](osclt_api::CallFrame& frame) {
        EXPECT_NE(frame.log(), nullptr);
        // The entry lock is held: a second lock attempt from this thread would fail.
        return 0;
    };
    EXPECT_EQ(osclt_api::run_cmd(&data, __FILE__, "probe", body), -1300);
    EXPECT_EQ(osclt_api::run_data(&cmd, osclt_api::kCallFlush, __FILE__, "probe", body), -1300);
    OSCLT_sSessionHandleType empty{};
    EXPECT_EQ(osclt_api::run_data(&empty, osclt_api::kCallFlush, __FILE__, "probe", body), -1300);
    EXPECT_TRUE(wrote("Invalid data session Opaque handle."));
    EXPECT_EQ(osclt_api::run_cmd(&cmd, __FILE__, "probe", body), 0);
    // The body's result must reach the caller unchanged, and also appear in the exit line of the
    // log.
    EXPECT_EQ(osclt_api::run_data(&data, osclt_api::kCallFlush, __FILE__, "probe",
                                  [](osclt_api::CallFrame&) -> std::int32_t { return -3207; }),
              -3207);
    // Exceptions must not cross the C interface, so the frame turns a failed allocation into
    // -1101.
    EXPECT_EQ(osclt_api::run_data(&data, osclt_api::kCallFlush, __FILE__, "probe",
                                  [](osclt_api::CallFrame&) -> std::int32_t { throw std::bad_alloc(); }),
              -1101);
    // Two calls were made through this data handle, one returning -3207 and one throwing. Both
    // count, so the counter records calls entered and not calls that succeeded.
    EXPECT_EQ(data_context(data)->APICallCount[osclt_api::kCallFlush], 2u);
    EXPECT_TRUE(log_has("Exiting probe, Return Status : -3207"));
    // The lock was released on every path, the thrown one included.
    EXPECT_EQ(pthread_mutex_trylock(&data_context(data)->LibEntryMutex), 0);
    // The successful trylock above took the mutex, so it has to be given back before the session
    // is used or closed again.
    pthread_mutex_unlock(&data_context(data)->LibEntryMutex);
}

TEST_F(SessionTest, CloseWritesTheStatisticsReport) {
    start();
    seed_plain();
    ASSERT_EQ(open_data(&data), 0);
    // Has to be read now, since the close sets the handle's pointer to null.
    const std::uint32_t id = data.pSessionHandlePointer->SessionID;
    OSCMN_sObjectDataJobType job{};
    ASSERT_EQ(osCltData_CloseObjectDataSession(&data, &job), 0);
    EXPECT_NE(job.DataJobId, 0u);
    const auto lines = session_log();
    // Gives the index of the first line that begins with the prefix, or -1. rfind with position 0
    // compares only the start of the line, so a match further in does not count.
    auto index_of = [&](const std::string& prefix) -> long {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        return -1;
    };
    const long first = index_of("------------------------- START THROUGHPUT STATISTICS --------------------");
    const long end = index_of("------------------------- END THROUGHPUT STATISTICS --------------------");
    const long chunking = index_of("------------------- CHUNKING API STATISTICS --------------- --------------------");
    const long pipeline = index_of("------------------- PIPELINE API STATISTICS --------------- --------------------");
    const long dataApi = index_of("----------------------- DATA API STATISTICS --------------- --------------------");
    const long closed = index_of("Closed data session (ID : " + std::to_string(id) + ") successfully.");
    // Requiring the first index to be at least 0 also covers the others: each must be larger than
    // the one before, so a missing heading, with -1, breaks the chain.
    ASSERT_GE(first, 0);
    EXPECT_LT(first, end);
    EXPECT_LT(end, chunking);
    EXPECT_LT(chunking, pipeline);
    EXPECT_LT(pipeline, dataApi);
    EXPECT_LT(dataApi, closed);
    // Only the beginning is compared, because the transmitted byte count that follows depends on
    // the traffic.
    EXPECT_EQ(lines.at(first + 1).rfind("ClientThroughputStatistics: BytesWritten 0, WriteBytesTransmitted ", 0), 0u);
    EXPECT_EQ(lines.at(chunking + 1).rfind("StartTransaction 0 0.000, StartTransactionManBuf 0 0.000, Chunk 0 0.000, "
                                           "MultiThread HashChunks 0 0.000, ",
                                           0),
              0u);
    // Nothing ran through the pipeline, so counts and times are all zero and the full line can be
    // compared. A change to a label or a separator fails here.
    EXPECT_EQ(lines.at(pipeline + 1), "StartLowBWWrite 0 0.000, StartLowBWWriteDataBuf 0 0.000, "
                                      "StartLowBWWriteTrnManBuf 0 0.000, StartLowBWWriteTrnChkBuf 0 0.000");
    EXPECT_EQ(lines.at(pipeline + 8), "EndWriteSection 0 0.000, EndReadSection 0 0.000, EndCloneExtent 0 0.000, "
                                      "EndHighBWReadParentExtent 0 0.000");
    // A session that made no other call: one open and one close.
    const std::string counts = lines.at(dataApi + 1);
    // The open took some time, so only the count is fixed. The close already counts itself as 1,
    // which means it is entered in the statistics before the report is written.
    EXPECT_EQ(counts.rfind("Open 1 ", 0), 0u) << counts;
    EXPECT_NE(counts.find(", Close 1 "), std::string::npos) << counts;
    EXPECT_NE(counts.find(", Flush 0 0.000, GetStat 0 0.000, GetExtReg 0 0.000"), std::string::npos) << counts;
    EXPECT_EQ(lines.at(dataApi + 2), "SkWBL 0 0.000 [I 0.000 S 0.000], SkWBH 0 0.000 [I 0.000 S 0.000], SkRBL 0 0.000, "
                                     "SkRBH 0 0.000, SkWS 0 0.000, SkRS 0 0.000, SkCln 0 0.000, SkRdPrntBL 0 0.000, "
                                     "SkRdPrntBH 0 0.000");
    // These Open and Close counters are separate from the ones above: they stay at 0 although the
    // session itself was opened and closed.
    EXPECT_EQ(lines.at(dataApi + 3), "Write 0 0.000, Read 0 0.000, Match 0 0.000, Store 0 0.000, GetMan 0 0.000, "
                                     "GetChk 0 0.000, Clone 0 0.000, ReadParent 0 0.000, Open 0 0.000, Close 0 0.000");
    EXPECT_EQ(lines.at(dataApi + 4), "InsertWIP 0 0.000, CheckWIP 0 0.000, ");
    EXPECT_EQ(lines.at(dataApi + 5), "CheckParentWIP 0 0.000, ");
}

TEST_F(SessionTest, StatisticsReportFollowsTheQuietLevel) {
    start();
    seed_plain();
    // The level is taken from the descriptor at the open, so it has to be set before. At error
    // level the report is left out, while the close still returns 0.
    descriptor.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(close_data(&data), 0);
    EXPECT_FALSE(log_has("DATA API STATISTICS"));
    EXPECT_FALSE(log_has("START THROUGHPUT STATISTICS"));
}

TEST_F(SessionTest, CloseFromTheErrorStateStillFinishesTheJob) {
    start();
    seed_plain();
    ASSERT_EQ(open_data(&data), 0);
    // Forced directly in the context, to reach the state without having to provoke a real failure.
    data_context(data)->CurrentState = OSCLTDATAPRV_ERROR_STATE;
    OSCMN_sObjectDataJobType job{};
    EXPECT_EQ(osCltData_CloseObjectDataSession(&data, &job), 0);
    // A job id in the output shows that the job was finished on the server and not merely dropped.
    EXPECT_NE(job.DataJobId, 0u);
    EXPECT_FALSE(log_has("Unable to transit to 'Idle' state."));
    EXPECT_EQ(data.pSessionHandlePointer, nullptr);
    EXPECT_EQ(client_connections(), 0);
}

TEST_F(SessionTest, TeamedSessionsOpenOnEveryMemberAndCloseThemAll) {
    // Three members, numbered from bit 0, give the mask 0b111 for both the connections and the
    // job.
    start(3);
    seed_team();
    OSCLT_sTeamMemberConnectionStatusType status{};
    ASSERT_EQ(open_team_cmd(&cmd, api_sim::kStore, &status), 0);
    EXPECT_EQ(status.TeamMemberConnectionBitMask, 0b111u);
    DataOpenOutputs out;
    ASSERT_EQ(open_team_data(&data, &out), 0);
    EXPECT_EQ(out.jobTeaming.JobTeamMemberBitMask, 0b111u);
    EXPECT_TRUE(log_has("Open teamed command session (ID : "));
    EXPECT_TRUE(log_has("Open teamed data session (ID : "));
    EXPECT_TRUE(log_has("JobTeamMemberBitMask = 0000000000000007"));
    // Two sessions with one connection to each of three members make six.
    EXPECT_EQ(client_connections(), 6);
    EXPECT_EQ(close_data(&data), 0);
    EXPECT_EQ(osCltCmd_CloseCommandSession(&cmd), 0);
    EXPECT_EQ(client_connections(), 0);
}

}  // namespace

namespace {

// Records still buffered in the scratchpad reach the store before the job is finished.
TEST_F(SessionTest, CloseFlushesTheScratchPadBeforeFinishingTheJob) {
    start();
    seed_plain();
    ASSERT_EQ(open_data(&data), 0);
    std::vector<std::uint8_t> bytes(100, 0x5A);
    const OSCMN_sExtentType extent{0, bytes.size()};
    const OSCMN_sBufferType buffer{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
    OSCLTSTATS_sClientThroughputStatisticsType deltas{};
    // Writes to the session's scratchpad directly instead of through a public call, which leaves
    // the 100 bytes buffered on the client with no flush requested.
    ASSERT_EQ(osCltSP_PartitionWrite(data_context(data)->pScratchPadContext, 128, 65536, &extent, &buffer, &deltas), 0);
    // From here on the list holds only what the close sends.
    sim->clear_received(0);
    ASSERT_EQ(close_data(&data), 0);
    // write keeps the position of the first matching request, finish that of the last one; -1
    // means none was seen. The first byte of a body tells the requests apart.
    int write = -1, finish = -1, i = 0;
    for (const auto& f : sim->received(0)) {
        if (f.body[0] == 69 && write < 0) write = i;
        if (f.body[0] == 40) finish = i;
        ++i;
    }
    ASSERT_GE(write, 0);
    ASSERT_GE(finish, 0);
    EXPECT_LT(write, finish);
    // Asks the simulator's store itself, so the test does not rely on the request alone: the
    // record must really have arrived, and only once.
    std::vector<vederivi_sim::ApplianceModel::ScratchRecord> stored;
    EXPECT_EQ(sim->model(0).scratch_records(api_sim::kStore, api_sim::kObject, 128, 0, &stored), 0);
    EXPECT_EQ(stored.size(), 1u);
}

}  // namespace

namespace {

bool sigint_blocked() {
    sigset_t now;
    // With a null new set the call changes nothing and only reports the current mask; the first
    // argument is then ignored.
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    // Compared with 1 because sigismember can also return -1 for an error, which would otherwise
    // count as true.
    return sigismember(&now, SIGINT) == 1;
}

// Signals are masked for the length of a call only when the session asks for it.
TEST_F(SessionTest, SignalMaskLastsOneCallAndOnlyWhenAsked) {
    start();
    seed_plain();
    // If the process were started with SIGINT already blocked, the checks below would say nothing,
    // so the test stops here.
    ASSERT_FALSE(sigint_blocked());
    ASSERT_EQ(open_data(&data), 0);
    // Set after the first open, so only data2 asks for masking and data serves as the comparison.
    options.MaskOutSignals = true;
    ASSERT_EQ(open_data(&data2), 0);
    EXPECT_FALSE(sigint_blocked()) << "the open restores the mask";
    // Begins as true, so the first probe must really run and write false for the expectation to
    // hold.
    bool inside = true;
    // Reads the mask from within the call, the only time at which it should differ.
    auto probe = [&inside](osclt_api::CallFrame&) -> std::int32_t {
        inside = sigint_blocked();
        return 0;
    };
    EXPECT_EQ(osclt_api::run_data(&data, osclt_api::kCallFlush, __FILE__, "probe", probe), 0);
    EXPECT_FALSE(inside);
    EXPECT_EQ(osclt_api::run_data(&data2, osclt_api::kCallFlush, __FILE__, "probe", probe), 0);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(sigint_blocked());
    EXPECT_EQ(close_data(&data2), 0);
    EXPECT_FALSE(sigint_blocked());
}

}  // namespace

namespace {

// Closing a parent sends the clone requests still cached for it first; a parent that no
// cached request names is closed directly, leaving the cache alone.
TEST_F(SessionTest, ClosingAParentSendsItsCachedClonesFirst) {
    start();
    seed_plain();
    std::vector<std::uint8_t> bytes(8192);
    // A repeating pattern of 1, 8, 15 and so on, cut to a byte, so that a clone taken from a wrong
    // offset is likely to show in the final comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Created straight in the simulator's model, so no client session is needed to prepare the
    // parents.
    for (const char* name : {"parent", "other"}) {
        OSCMN_sObjectType o = object_record(OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0);
        set_text(o.Key, name);
        ASSERT_EQ(sim->model(0).create_object(api_sim::kStore, o), 0);
        ASSERT_EQ(sim->model(0).write_bytes(api_sim::kStore, name, 0, bytes), 0);
    }
    ASSERT_EQ(open_data(&data), 0);
    const OSCMN_sKeyType parent = key("parent"), other = key("other");
    OSCMN_sObjectType record{};
    // Cloning has to be selected on the data session before parents are opened and extents cloned.
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, true, 16), 0);
    ASSERT_EQ(osCltData_OpenParent(&data, &parent, &record), 0);
    ASSERT_EQ(osCltData_OpenParent(&data, &other, &record), 0);
    OSCMN_sObjectKeyExtentType extent{};
    extent.ObjectKey = parent;
    // The whole parent, offset 0 and length 8192, so the child should end up as an exact copy.
    extent.ObjectExtent = {0, bytes.size()};
    std::uint64_t cloned = 0;
    OSCMN_sObjectKeyExtentType bad{};
    // Cleared after the seek and the parent opens, so that an empty list afterwards really means
    // the clone call sent nothing.
    sim->clear_received(0);
    ASSERT_EQ(osCltData_CloneExtent(&data, &extent, &cloned, &bad), 0);
    // Returns the first byte of each request in the order received, which is enough to tell a
    // clone (58) from a parent close (60).
    auto opcodes = [this] {
        std::vector<int> out;
        for (const auto& f : sim->received(0)) out.push_back(f.body[0]);
        return out;
    };
    EXPECT_TRUE(opcodes().empty()) << "the clone request is cached";

    // No cached request names this parent. The exact comparison with a single 60 also proves that
    // the cached clone was not pushed out early.
    ASSERT_EQ(osCltData_CloseParent(&data, &other), 0);
    EXPECT_EQ(opcodes(), std::vector<int>{60}) << "closed directly";
    sim->clear_received(0);
    ASSERT_EQ(osCltData_CloseParent(&data, &parent), 0);
    // Only the first and last requests are fixed: the clone must arrive while its parent is still
    // open, and other requests may come in between.
    const std::vector<int> seen = opcodes();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 58) << "the cached clone goes first";
    EXPECT_EQ(seen.back(), 60);
    // The clone has now been sent, so the object's size has grown to the 8192 bytes cloned.
    EXPECT_EQ(data_context(data)->pWIPContext->ObjectSize, bytes.size());
    EXPECT_EQ(data_context(data)->CurrentState, OSCLTDATAPRV_CLONE_EXTENT_STATE) << "a new clone pipeline runs";
    ASSERT_EQ(close_data(&data), 0);
    std::vector<std::uint8_t> child;
    // Compares the stored content after the close. The client never wrote these bytes, so they can
    // only have come from the parent.
    ASSERT_EQ(sim->model(0).read_bytes(api_sim::kStore, api_sim::kObject, 0, bytes.size(), &child), 0);
    EXPECT_EQ(child, bytes);
}

}  // namespace

namespace {

// Every close step runs whatever an earlier one returned, and the last failure is returned:
// here the catalogue-map free fails (-1100) and then the mutex destroy (-1000, still locked).
TEST_F(SessionTest, CloseRunsEveryStepAndReturnsTheLastFailure) {
    start();
    seed_plain();
    ASSERT_EQ(open_cmd(&cmd), 0);
    ASSERT_EQ(open_data(&data), 0);
    // Freed ahead: the close then finds no catalogue-map context.
    ASSERT_EQ(osCltCatMap_FreeCatMap(&cmd_context(cmd)->pCatMapContext), 0);
    ASSERT_EQ(osCltCatMap_FreeCatMap(&data_context(data)->pCatMapContext), 0);
    // Kept locked across the close, so that destroying the mutex fails and gives the second, later
    // error.
    ASSERT_EQ(pthread_mutex_lock(&cmd_context(cmd)->LibEntryMutex), 0);
    ASSERT_EQ(pthread_mutex_lock(&data_context(data)->LibEntryMutex), 0);

    // This is -1000, from the mutex step. The earlier -1100 is replaced, so a caller who needs the
    // first cause has to look in the log, where both are found.
    EXPECT_EQ(osCltCmd_CloseCommandSession(&cmd), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(close_data(&data), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_TRUE(wrote("Unable to close catmap context. Error: -1100."));
    EXPECT_TRUE(wrote("Unable to destory mutex: -1000"));
    // The success line must be missing when any step failed, even though the session has been
    // taken down.
    EXPECT_FALSE(wrote("Closed command session (ID : "));
    EXPECT_FALSE(wrote("Closed data session (ID : "));
    // The sessions are gone all the same.
    EXPECT_EQ(cmd.pSessionHandlePointer, nullptr);
    EXPECT_EQ(data.pSessionHandlePointer, nullptr);
    EXPECT_EQ(client_connections(), 0);
}

}  // namespace
