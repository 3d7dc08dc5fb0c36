// Configuration listing and active sessions: golden reports over raw
// replies written by the test's own encoder, and the calls' conventions.
#include <cstdlib>
#include <cstring>
#include <functional>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;

namespace {

using namespace wire;

using Section = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

// A getConfiguration reply with the sections in the order given (the
// sender's order; the client keeps its own map order).
std::string configuration(const std::vector<Section>& sections) {
  // A map is written as key type, value type and count, followed by the entries. The inner maps
  // repeat that form as bare values, without a field header, because they are the values of the
  // outer map.
  std::string map = i8(STRING) + i8(MAP) + i32(static_cast<int32_t>(sections.size()));
  for (const auto& [name, settings] : sections) {
    map += str(name) + i8(STRING) + i8(STRING) + i32(static_cast<int32_t>(settings.size()));
    for (const auto& [k, v] : settings) map += str(k) + str(v);
  }
  // The map is field 1 of a struct, and that struct is field 0, the call's result.
  return reply("getConfiguration", f_struct(0, field(MAP, 1) + map + stop()));
}

// The listing callback gets the summary and no context pointer, so on_task has to collect into a
// variable at namespace level. Tests clear it before a listing whose entries they count. The
// summaries are copied, so the checks do not depend on the pointer once the callback has returned.
std::vector<ReplicationProcessSummary> tasks;
void on_task(const ReplicationProcessSummary* s) { tasks.push_back(*s); }

// Encodes one replication process: id in field 2, state in field 3, the request in field 10 and
// its statistics in field 11. The stat argument must end with its own stop(), as the request does
// here; f_struct does not add one.
std::string process(const std::string& id, int32_t state, const std::string& stat) {
  std::string req = f_i32(1, 1) + f_str(2, "Peer.Host") + f_i32(3, 7001) + f_str(10, "oid") + stop();
  return f_i32(1, 1) + f_str(2, id) + f_i32(3, state) + f_struct(10, req) + f_struct(11, stat) + stop();
}

// Runs the client against the fixture's server and replaces single answers. A fault is used up by
// one call of its method, so tests add one right before the call it is meant for; later calls get
// the server's own answer again.
class Maint2Client : public ClientTest {
 protected:
  void raw(const std::string& method, const std::string& bytes) {
    server_.add_fault(fault(method, FaultKind::RawReply, 0, bytes));
  }
  void fail(const std::string& method) { server_.add_fault(fault(method, FaultKind::ErrorReply)); }
};

// The sections are neither sorted nor uniform: upper and lower case names, settings out of order,
// a section without settings, a name of 33 characters and a value full of format specifiers. The
// listings below must come out sorted, with "%s%n" printed as plain text.
const std::vector<Section> kSections = {
    {"logging", {{"level", "info"}}},
    {"gc", {{"b", "2"}, {"a", "1"}}},
    {"GcSettings", {{"interval", "%s%n"}}},
    {"empty", {}},
    {"a-section-name-longer-than-thirty", {{"k", "v"}}},
};

}  // namespace

TEST(Maint2NoConnection, EveryCallFailsWithoutSendingOrPrinting) {
  // The test depends on there being no connected client, so it stops here if one is present.
  ASSERT_FALSE(q4dedup::DedupClient.thrift);
  // Keeps the previous handler so that it can be put back at the end; the failing calls below
  // would otherwise log.
  dedup_log_handler_t* old = dedup_disable_log();
  std::string out = captured_stdout([] {
    EXPECT_EQ(dedup_config_list(1, ""), -1);
    EXPECT_EQ(dedup_active_sessions_summary(), nullptr);
    EXPECT_EQ(dedup_start_replication("h", 1, "o", 0, 0), nullptr);
    EXPECT_EQ(dedup_replication_list_tasks(on_task), -1);
    EXPECT_EQ(dedup_replication_abort("id"), -1);
    S3ConStatus rec{};
    S3_STATE st = S3_STATE_WORKING;
    EXPECT_EQ(s3_status(&rec), -1);
    EXPECT_EQ(dedup_s3_status(&st), -1);
    // A failed status call leaves the caller's state as it was.
    EXPECT_EQ(st, S3_STATE_WORKING);
    EXPECT_EQ(dedup_s3_start(), -1);
    EXPECT_EQ(dedup_s3_stop(), -1);
    EXPECT_EQ(dedup_s3_refresh(), -1);
    EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in("a"), -1);
    // Returns 1 and not -1 even here, so the null text is turned away before the connection is
    // looked at.
    EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in(nullptr), 1);
  });
  EXPECT_TRUE(tasks.empty());
  EXPECT_EQ(out, "");
  dedup_set_log_handler(old);
}

TEST_F(Maint2Client, ConfigurationListings) {
  ASSERT_EQ(connect(), 0);
  struct Case {
    int compact;
    const char* filter;
    std::vector<Section> sections;
    const char* golden;
  };
  // Compact form prints one line per section with its settings in brackets; the long form pads the
  // section name to 30 characters, lists a setting per line and ends the section with a blank
  // line. The 33-character name exceeds the padding and is not cut. Byte order puts "GcSettings"
  // before the lower case names. The filter ignores case and may be shorter than the name: "GC"
  // picks GcSettings and gc, while "gcsettingsx" is longer than the name and picks nothing.
  const Case cases[] = {
      {1, "", kSections,
       "GcSettings[interval=%s%n;]\n"
       "a-section-name-longer-than-thirty[k=v;]\n"
       "empty[]\n"
       "gc[a=1;b=2;]\n"
       "logging[level=info;]\n"},
      {1, "GC", kSections, "GcSettings[interval=%s%n;]\ngc[a=1;b=2;]\n"},
      {1, "gcsettingsx", kSections, ""},
      {0, "", kSections,
       "GcSettings                    \n"
       " - interval                       - %s%n\n"
       "\n"
       "a-section-name-longer-than-thirty\n"
       " - k                              - v\n"
       "\n"
       "empty                         \n"
       "\n"
       "gc                            \n"
       " - a                              - 1\n"
       " - b                              - 2\n"
       "\n"
       "logging                       \n"
       " - level                          - info\n"
       "\n"},
      {0, "Gc", kSections,
       "GcSettings                    \n"
       " - interval                       - %s%n\n"
       "\n"
       "gc                            \n"
       " - a                              - 1\n"
       " - b                              - 2\n"
       "\n"},
      {1, "", {}, ""},
      {0, "", {}, ""},
  };
  for (const Case& c : cases) {
    raw("getConfiguration", configuration(c.sections));
    // The return value is 1 even when no section matches or the server has none; an empty listing
    // is not a failure.
    std::string out = captured_stdout([&] { EXPECT_EQ(dedup_config_list(c.compact, c.filter), 1); });
    EXPECT_EQ(out, c.golden) << c.compact << " '" << c.filter << "'";
  }
}

TEST_F(Maint2Client, ConfigurationFailures) {
  ASSERT_EQ(connect(), 0);
  fail("getConfiguration");
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_config_list(1, ""), -1); });
  // The call fails before the first line is printed, so a caller does not see half a listing.
  EXPECT_EQ(out, "");
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed show Nq8 configuration"), nullptr);
  // A null filter fails by the standard-exception form and sends nothing.
  server_.reset_calls();
  EXPECT_EQ(dedup_config_list(0, nullptr), -1);
  // The calls were reset just before, so 0 shows that the null filter was caught ahead of the
  // request.
  EXPECT_EQ(server_.calls("getConfiguration"), 0);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, " - null option filter] Failed show Nq8 configuration"), nullptr)
      << q4dedup::g_dedupLastError;
}

TEST_F(Maint2Client, ConfigurationOfTheServer) {
  ASSERT_EQ(connect(), 0);
  // No fault is set here, so the settings are the test server's own, and "serv" matches the
  // section "service" by a part of its name.
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_config_list(1, "serv"), 1); });
  EXPECT_EQ(out, "service[maxFrameSize=16777216;maxRecover=4194304;maxSessions=64;]\n");
}

TEST_F(Maint2Client, ActiveSessionsSummary) {
  ASSERT_EQ(connect(), 0);
  // Counts reduced to their low 32 bits; only the processes count.
  raw("getActiveBackupNumber", reply("getActiveBackupNumber", f_i64(0, (int64_t{1} << 32) + 3)));
  // The backup count queued above is 2^32 + 3 = 4294967299, whose low 32 bits are 3. The -1 keeps
  // its sign when it is cut to 32 bits.
  raw("getActiveRestoreNumber", reply("getActiveRestoreNumber", f_i64(0, -1)));
  std::string proc = f_i32(1, 1) + f_str(2, "id") + f_i32(3, 1) + stop();
  // Used twice below, as field 2 and as field 12. Of the 2 + 4 + 2 entries in the reply, the four
  // processes in field 3 give iReplicationNumber.
  std::string strings = i8(STRING) + i32(2) + str("p1") + str("p2");
  raw("listReplicationTasks",
      reply("listReplicationTasks", f_struct(0, f_i32(1, 1) + field(LIST, 2) + strings + field(LIST, 3) +
                                                    i8(STRUCT) + i32(4) + proc + proc + proc + proc +
                                                    field(LIST, 12) + strings + stop())));
  active_sessions_summary_t s = dedup_active_sessions_summary();
  ASSERT_NE(s, nullptr) << (logged().empty() ? "" : logged().back());
  EXPECT_EQ(s->iBackupsNumber, 3);
  EXPECT_EQ(s->iRestoreNumber, -1);
  EXPECT_EQ(s->iReplicationNumber, 4);
  // The summary is allocated with malloc and belongs to the caller.
  std::free(s);

  // The third call fails: null, one log line, the last error untouched.
  std::strcpy(q4dedup::g_dedupLastError, "before");
  // The first two calls still succeed, so the function already has two counts when this one fails;
  // it must return null and not a partly filled summary.
  fail("listReplicationTasks");
  // Clears what was logged earlier in the test, so that the size check below counts this call's
  // lines alone.
  lines().clear();
  EXPECT_EQ(dedup_active_sessions_summary(), nullptr);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find(": Failed to list active tasks. Exception caught: "), std::string::npos) << logged()[0];
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
}

// Needs no server: the status record is built by hand and passed straight to the formatter.
TEST(Maint2Message, ActiveSessionsMessage) {
  struct Case {
    bool has_tasks;
    q4dedup::ActiveTask t;
    FSCK_RUN_STATUS fsck;
    const char* golden;
  };
  auto task = [](int64_t b, int64_t r, int32_t rep, bool gc, bool fsck, bool repair, bool snap) {
    q4dedup::ActiveTask t;
    t.backupNum = b;
    t.restoreNum = r;
    t.replicationNum = rep;
    t.gcNum = gc;
    t.fsckNum = fsck;
    t.repairNum = repair;
    t.snapshotNum = snap;
    return t;
  };
  // The FSCK figure follows the fsck argument, not the task's own fsckNum: the second case has the
  // flag off and still shows 1, the third has it on and shows 0. The second adds up as 2 + 1 + 0 +
  // 1 + 1 = 5. In the last case the backup count 2^32 + 1 is printed as 1 while the restore count
  // is printed in full, and the sum is cut to its low 32 bits: 1 + 2 + 3 + 0 + 0 + 1 + 1 = 8.
  // Without task data the total is 0 even though FSCK is running.
  const Case cases[] = {
      {false, {}, FSCK_RUNNING,
       "All: 0, Backup/Restore/Replication/GC/FSCK/Repair/Snapshot: Information unavailable"},
      {true, task(2, 1, 0, true, false, false, false), FSCK_RUNNING,
       "All: 5, Backup: 2, Restore: 1, Replication: 0, GC: 1, FSCK: 1, Repair: 0, Snapshot: 0"},
      {true, task(0, 0, 0, false, true, false, false), static_cast<FSCK_RUN_STATUS>(2),
       "All: 0, Backup: 0, Restore: 0, Replication: 0, GC: 0, FSCK: 0, Repair: 0, Snapshot: 0"},
      {true, task((int64_t{1} << 32) + 1, (int64_t{1} << 32) + 2, 3, false, false, true, true),
       static_cast<FSCK_RUN_STATUS>(0),
       "All: 8, Backup: 1, Restore: 4294967298, Replication: 3, GC: 0, FSCK: 0, Repair: 1, Snapshot: 1"},
  };
  for (const Case& c : cases) {
    // The status record only points to this object, so it has to live until the message has been
    // built.
    active_tasks tasks{c.t};
    DedupServerStatus st{};
    st.activeTasks = c.has_tasks ? &tasks : nullptr;
    const char* msg = active_sessions_summary_msg(st, c.fsck);
    ASSERT_NE(msg, nullptr);
    EXPECT_STREQ(msg, c.golden);
    // The message is allocated for the caller; the cast is needed because the function returns it
    // as const char*.
    std::free(const_cast<char*>(msg));
  }
}

TEST_F(Maint2Client, ReplicationListingAndAbort) {
  ASSERT_EQ(connect(), 0);
  const std::string id60(60, 'x');
  // Fields 2 and 3 are the start and the last time, 1000 and 1600, from which the client derives a
  // runtime of 600.
  std::string stat = f_i32(1, 1) + f_i64(2, 1000) + f_i64(3, 1600) + f_i64(10, 11) + f_i64(20, 22) + f_i64(23, 33) +
                     stop();
  std::string pending = i8(STRING) + i32(2) + str("pend-1") + str("pend-2");
  // The three processes cover state 0, a number the client has no state for (7) and a negative
  // one, the last with a statistics record that has nothing but its first field.
  std::string procs = i8(STRUCT) + i32(3) + process("p-0", 0, stat) + process(id60, 7, stat) +
                      process("p-neg", -1, f_i32(1, 1) + stop());
  raw("listReplicationTasks",
      reply("listReplicationTasks", f_struct(0, f_i32(1, 1) + field(LIST, 2) + i8(STRING) + i32(1) + str("a") +
                                                    field(LIST, 3) + procs + field(LIST, 12) + pending + stop())));
  tasks.clear();
  // The return value and the number of callbacks differ. The value is the one name in field 2 plus
  // the two pending names in field 12, so 3; the callback runs for the two pending names and the
  // three processes, so 5 times.
  EXPECT_EQ(dedup_replication_list_tasks(on_task), 3) << "pending plus active";
  ASSERT_EQ(tasks.size(), 5u);
  // Pending tasks are reported first although their list comes last in the reply. Nothing but the
  // id is known about them, so host and port stay empty and the state is set to waiting.
  EXPECT_STREQ(tasks[0].processId, "pend-1");
  EXPECT_STREQ(tasks[1].processId, "pend-2");
  EXPECT_STREQ(tasks[1].hostname, "");
  EXPECT_EQ(tasks[1].port, 0);
  EXPECT_EQ(tasks[1].state, REPPROC_WAITING);
  EXPECT_STREQ(tasks[2].processId, "p-0");
  EXPECT_STREQ(tasks[2].hostname, "Peer.Host");
  EXPECT_EQ(tasks[2].port, 7001);
  EXPECT_EQ(tasks[2].state, REPPROC_WAITING);
  EXPECT_EQ(tasks[2].stat.startTimestamp, 1000);
  EXPECT_EQ(tasks[2].stat.runtime, 600);
  EXPECT_EQ(tasks[2].stat.rxBytes, 11u);
  EXPECT_EQ(tasks[2].stat.progressBytes, 22u);
  EXPECT_EQ(tasks[2].stat.objectSizeBytes, 33u);
  // An id longer than 55 characters is cut to its first 55, so the reported id need not be the
  // full one.
  EXPECT_EQ(std::string(tasks[3].processId), id60.substr(0, 55));
  // State 0 becomes waiting, while 7 and -1 both become running; an unfamiliar number does not
  // make the listing fail.
  EXPECT_EQ(tasks[3].state, REPPROC_RUNNING);
  EXPECT_EQ(tasks[4].state, REPPROC_RUNNING);
  // Without start and last time the runtime is 0.
  EXPECT_EQ(tasks[4].stat.runtime, 0);

  // An empty listing: no callback, 0.
  tasks.clear();
  raw("listReplicationTasks", reply("listReplicationTasks", f_struct(0, f_i32(1, 1) + stop())));
  EXPECT_EQ(dedup_replication_list_tasks(on_task), 0);
  EXPECT_TRUE(tasks.empty());

  // Abort: 1 on an answer, 0 with the last error kept for an unknown id, -1
  // otherwise.
  raw("abortReplication", reply("abortReplication", f_struct(0, process("p-0", 3, f_i32(1, 1) + stop()))));
  EXPECT_EQ(dedup_replication_abort("p-0"), 1);
  std::strcpy(q4dedup::g_dedupLastError, "before");
  // The declared exception means that the server does not know the id, which is a result and not
  // an error; hence 0 and an unchanged last error.
  server_.add_fault(fault("abortReplication", FaultKind::Declared));
  EXPECT_EQ(dedup_replication_abort("gone"), 0);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  fail("abortReplication");
  EXPECT_EQ(dedup_replication_abort("p-0"), -1);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Fatal error while aborting replication session"), nullptr);
  // A null id fails like other errors, with -1 and a last error that names the cause.
  EXPECT_EQ(dedup_replication_abort(nullptr), -1);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, " - null session id] "), nullptr) << q4dedup::g_dedupLastError;

  // Start: the declared retry-later is a plain failure; an empty id is an
  // allocated empty text.
  server_.add_fault(fault("startReplication", FaultKind::Declared));
  EXPECT_EQ(dedup_start_replication("h", 1, "o", 0, 0), nullptr);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to start replication"), nullptr);
  raw("startReplication", reply("startReplication", f_struct(0, f_str(1, "") + stop())));
  const char* empty = dedup_start_replication("h", 1, "o", 0, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // The empty id is a real allocation, so a caller tells failure from an empty id by the null
  // pointer and frees both kinds of non-null result alike.
  std::free(const_cast<char*>(empty));
  // A null host fails with a null result, as a refused start does.
  EXPECT_EQ(dedup_start_replication(nullptr, 1, "o", 0, 0), nullptr);
}

namespace {

// The state goes first as field 1; extra holds the fields after it and must not end with a stop,
// which is added here.
std::string s3_status_reply(int32_t state, const std::string& extra) {
  return reply("s3Status", f_struct(0, f_i32(1, state) + extra + stop()));
}

}  // namespace

TEST_F(Maint2Client, S3StatusReports) {
  ASSERT_EQ(connect(), 0);
  const std::string long_msg(1500, 'm');
  struct Case {
    int32_t state;
    std::string extra;
    S3_STATE want;
    std::string golden;
  };
  // Builds the whole expected text so that the cases name just the values that differ. The buffer
  // takes the fixed lines and a message of up to 1023 characters with room to spare.
  auto report = [](const char* st, const std::string& msg, const char* bucket, const char* prefix, const char* ro,
                   int par, int part) {
    char buf[4096];
    std::snprintf(buf, sizeof buf,
                  "s3 status:\n Status:             %s\n Message:            %s\n Bucket:             %s\n"
                  " Prefix:             %s\n Read only:          %s\n Upload parallelism: %d\n"
                  " Upload part size:   %d\n\n",
                  st, msg.c_str(), bucket, prefix, ro, par, part);
    return std::string(buf);
  };
  // Fields 2 to 7 in the order message, bucket, prefix, read only, parallelism, part size. The
  // message holds format specifiers and must be printed as it is.
  const std::string full = f_str(2, "%s%n") + f_str(3, "bkt") + f_str(4, "pre/") + f_bool(5, true) + f_i32(6, 4) +
                           f_i32(7, 16);
  // Fields missing from the reply print as empty text, FALSE or 0. The 1500-character message is
  // cut to 1023, and state 5, which has no name of its own, is reported as Off.
  const Case cases[] = {
      {1, full, S3_STATE_WORKING, report("Working", "%s%n", "bkt", "pre/", "TRUE", 4, 16)},
      {2, "", S3_STATE_ERROR, report("Error", "", "", "", "FALSE", 0, 0)},
      {0, f_str(2, long_msg), S3_STATE_OFF, report("Off", long_msg.substr(0, 1023), "", "", "FALSE", 0, 0)},
      {5, "", S3_STATE_OFF, report("Off", "", "", "", "FALSE", 0, 0)},
  };
  for (const Case& c : cases) {
    raw("s3Status", s3_status_reply(c.state, c.extra));
    S3_STATE st = S3_STATE_ERROR;
    // The return value tells whether the status could be fetched, not how the component is doing:
    // it is 0 for the Error state too.
    std::string out = captured_stdout([&] { EXPECT_EQ(dedup_s3_status(&st), 0); });
    EXPECT_EQ(st, c.want) << c.state;
    EXPECT_EQ(out, c.golden) << c.state;
  }

  // Off: the declared exception is a silent Off; the caller's other fields
  // and the last error stay.
  S3ConStatus rec;
  std::memset(&rec, 0, sizeof rec);
  // The record starts with values the server would not give, so the checks below show which fields
  // the Off path writes: state and message change, bucket and data files state stay.
  rec.state = S3_STATE_WORKING;
  std::strcpy(rec.szMessage, "old");
  std::strcpy(rec.szBucket, "keep");
  rec.dataFilesState = S3_DATA_FILES_STATE_UNKNOWN;
  std::strcpy(q4dedup::g_dedupLastError, "before");
  // The raw replies of the loop are used up, so this call reaches the server itself, which answers
  // with the declared exception.
  EXPECT_EQ(s3_status(&rec), 0) << "the component is off until started";
  EXPECT_EQ(rec.state, S3_STATE_OFF);
  EXPECT_STREQ(rec.szMessage, "");
  EXPECT_STREQ(rec.szBucket, "keep");
  EXPECT_EQ(rec.dataFilesState, S3_DATA_FILES_STATE_UNKNOWN);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");

  // Any other failure goes through the frame: -1, a last error, no report.
  fail("s3Status");
  // Set to Working so that the check below can tell that a failed call leaves it alone.
  S3_STATE st = S3_STATE_WORKING;
  std::string out = captured_stdout([&] { EXPECT_EQ(dedup_s3_status(&st), -1); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(st, S3_STATE_WORKING);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to retrieve s3 status"), nullptr);
}

TEST_F(Maint2Client, S3ControlOfTheServer) {
  ASSERT_EQ(connect(), 0);
  // Off: every control call but start fails by its declared exception.
  EXPECT_EQ(dedup_s3_stop(), -1);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to stop s3"), nullptr);
  EXPECT_EQ(dedup_s3_refresh(), -1);
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to refresh s3"), nullptr);
  S3_STATE st = S3_STATE_ERROR;
  std::string off = captured_stdout([&] { EXPECT_EQ(dedup_s3_status(&st), 0); });
  EXPECT_EQ(st, S3_STATE_OFF);
  // Here Off is the server's real state, reached through the printing call rather than s3_status.
  EXPECT_NE(off.find(" Status:             Off\n"), std::string::npos) << off;

  EXPECT_EQ(dedup_s3_start(), 0);
  std::strcpy(q4dedup::g_dedupLastError, "before");
  // A second start is told apart from the first by its return value, 1 instead of 0, and it is no
  // error, so the last error stays.
  EXPECT_EQ(dedup_s3_start(), 1) << "already working";
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  EXPECT_EQ(dedup_s3_refresh(), 0);
  std::string on = captured_stdout([&] { EXPECT_EQ(dedup_s3_status(&st), 0); });
  EXPECT_EQ(st, S3_STATE_WORKING);
  EXPECT_EQ(on,
            "s3 status:\n Status:             Working\n Message:            uploads idle\n"
            " Bucket:             bucket\n Prefix:             \n Read only:          FALSE\n"
            " Upload parallelism: 4\n Upload part size:   8\n\n");
  EXPECT_EQ(dedup_s3_stop(), 0);
  // Another declared exception from the same call does count as a failure and gives -1, so the
  // client has to separate it from the "already working" answer.
  server_.add_fault(fault("s3Start", FaultKind::Declared));
  EXPECT_EQ(dedup_s3_start(), -1);
}

TEST_F(Maint2Client, S3RemoveFilesNotInSnapshots) {
  ASSERT_EQ(connect(), 0);
  // Null: 1 at once, nothing sent, the last error kept.
  std::strcpy(q4dedup::g_dedupLastError, "before");
  EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in(nullptr), 1);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  // No non-empty name: refused like a null text, with a reason.
  for (const char* text : {"", ",", ",,"}) {
    // Written again in each round; otherwise the reason left by the previous text would satisfy
    // the check.
    std::strcpy(q4dedup::g_dedupLastError, "before");
    std::string out = captured_stdout([&] { EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in(text), 1) << text; });
    EXPECT_EQ(out, "");
    EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "names no snapshot"), nullptr) << text;
  }
  // Covers the null text as well as the three refused ones: none of them may reach the server,
  // where an empty list of names would mean keeping nothing.
  EXPECT_EQ(server_.calls("s3RemoveEverythingExceptInSnapshots"), 0);

  // The comma split as sent: order kept, blanks kept, inner and leading
  // empties kept, no trailing empty.
  ASSERT_EQ(dedup_s3_start(), 0);
  // The right side is what the server recorded: the number of names, then each name after a bar.
  // So ",a" arrives as two names, the first one empty, and "a," as one, because an empty piece at
  // the end is dropped.
  const std::pair<const char*, const char*> splits[] = {
      {"a,b", "2|a|b"}, {"a,,b", "3|a||b"}, {",a", "2||a"}, {"a,", "1|a"}, {" a , b", "2| a | b"}};
  for (const auto& [text, sent] : splits) {
    std::string out = captured_stdout([&] { EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in(text), 0) << text; });
    // The server has no files to remove in these rounds, so the heading is followed directly by a
    // total of 0.
    EXPECT_EQ(out, "Files removed from s3\nTotal data: 0\n");
    EXPECT_EQ(server_.call_args().back(), std::string("s3RemoveEverythingExceptInSnapshots:") + sent);
  }

  // The report over a raw answer; the key is an argument, never a format.
  std::string meta = f_str(1, "n") + f_i64(2, 999) + f_i64(3, 5) + f_str(5, "k/%s%n") + stop();
  raw("s3RemoveEverythingExceptInSnapshots",
      reply("s3RemoveEverythingExceptInSnapshots", field(LIST, 0) + i8(STRUCT) + i32(2) + meta + meta));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in("snap"), 0); });
  // Each entry prints its key from field 5. The total is the number of entries, 2, and not a sum
  // of the 999 or 5 that the entries carry.
  EXPECT_EQ(out, "Files removed from s3\n--               k/%s%n\n--               k/%s%n\nTotal data: 2\n");

  // The component's refusal is a failure that prints nothing.
  server_.add_fault(fault("s3RemoveEverythingExceptInSnapshots", FaultKind::Declared));
  // Not even the heading appears, so the report starts after the answer has arrived.
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_remove_files_not_in("snap"), -1); });
  EXPECT_EQ(out, "");
  EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, "Failed to remove s3 files"), nullptr);
}
