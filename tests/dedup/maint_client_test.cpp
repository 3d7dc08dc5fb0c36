// Administration calls against dedup_server: the frame's conventions, and
// edge values as raw replies written by the test's own encoder.
#include <cstdlib>
#include <cstring>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;

namespace {

using namespace wire;

// Encodes a garbage collection result with its start time in milliseconds. The extra text must be
// complete encoded fields without a stop byte, since the one that ends the record is added after
// it.
std::string gc_result(int64_t start_ms, const std::string& extra = "") {
  return f_i32(2, 1) + f_i64(3, start_ms) + extra + stop();
}

// Encodes one repository entry, which has the statistics as a nested record in field 10.
// stat_extra goes inside that record (fields 7, 8 and 9 become the total bytes, object count and
// brutto bytes), while extra goes into the repository itself, such as the path in field 3.
std::string repo_info(const std::string& label, const std::string& stat_extra, const std::string& extra = "") {
  // 400 and 500 differ from each other and from the zeros, so the netto and deleted bytes checked
  // in ServerStatusEdges can't be mixed up unnoticed.
  std::string stat = f_i32(1, 0) + f_i32(2, 0) + f_i32(3, 0) + f_i64(4, 400) + f_i64(5, 500) + f_i64(6, 0) +
                     stat_extra + stop();
  return f_str(1, "uuid-1") + f_str(2, label) + f_struct(10, stat) + extra + stop();
}

// A server status with the required fields, the given repositories and more
// fields.
std::string server_status(const std::vector<std::string>& repos, const std::string& extra = "",
                          const std::string& gc = gc_result(0)) {
  // The caller's extra fields follow field 40 even when their ids are lower. That is fine in
  // Thrift, where a field travels with its own id and the reader does not depend on the order.
  std::string body = f_i32(1, 1) + f_i32(2, 0) + f_str(3, "server 9") + f_i32(20, 1) + f_struct(21, gc) +
                     field(LIST, 40) + list_of(STRUCT, repos) + extra + stop();
  // Field 0 of a Thrift result record is the return value; declared exceptions use other ids.
  return reply("getServerStatus", f_struct(0, body));
}

// The callbacks are plain functions without a context argument, so what they receive is collected
// in globals. These outlive a single test, and a test that checks the contents after a walk has to
// clear them first.
std::vector<std::string> images;
void on_image(const char* name) { images.push_back(name); }
std::vector<std::string> snapshot_objects;
void on_snapshot_object(const char* cls, const char* url) { snapshot_objects.push_back(std::string(cls) + "|" + url); }

// The helpers queue a prepared answer on the fixture's server for a method. A test queues the
// answer before making the call, and two answers for one method are used up in the order they were
// added.
class MaintClient : public ClientTest {
 protected:
  // The bytes are a whole reply message, envelope included, as reply() or message() builds it.
  void raw(const std::string& method, const std::string& bytes) {
    server_.add_fault(fault(method, FaultKind::RawReply, 0, bytes));
  }
  // The server answers with an error whose text is "injected error in" and the method name, which
  // ReturnConventions looks for in the log.
  void fail(const std::string& method) { server_.add_fault(fault(method, FaultKind::ErrorReply)); }
};

}  // namespace

// Uses no fixture, so there is no server and no connection. Calls that give a status must return
// -1 and calls that give a handle must return null.
TEST(MaintNoConnection, EveryCallFailsWithoutSendingOrPrinting) {
  // The session is global to the process. A connection left open by an earlier test would make the
  // table below meaningless, so the test stops here in that case.
  ASSERT_FALSE(q4dedup::DedupClient.thrift);
  // The old handler is kept and set again at the end, because the log handler also outlives the
  // test.
  dedup_log_handler_t* old = dedup_disable_log();
  struct Row {
    const char* call;
    std::function<long long()> run;
    // One integer type holds both kinds of result: -1 for a failed status, 0 for a null handle as
    // turned into a number by is_set.
    long long failure;
  };
  // The outputs start with values that a careless write would change, RUNNING here and 7 and 8 in
  // the snapshot record, so the checks after the loop can show that the failed calls left them
  // alone.
  GC_STATE_TYPE gc_state = GC_STATE_RUNNING;
  DedupServerStatus status{};
  RepositoryRepairSummary repair{};
  RepositorySnapshot snap{7, 8};
  REPOSITORY_REPAIR_STATE_TYPE repair_state = REPOSITORY_REPAIR_STATE_RUNNING;
  int deleted = 0, kept = 0;
  std::vector<std::string> vec;
  fsck_args_t args = dedup_fsck_args_make();
  auto is_set = [](const void* p) { return p ? 1LL : 0LL; };
  const std::vector<Row> rows = {
      {"dedup_gc_process_status", [&] { return dedup_gc_process_status(&gc_state); }, -1},
      {"dedup_gc_start", [] { return dedup_gc_start(0, 5); }, -1},
      {"dedup_gc_recreate", [] { return dedup_gc_recreate(GC_RECREATE_MODE_ALL, "x"); }, -1},
      {"dedup_gc_stop", [] { return dedup_gc_stop(); }, -1},
      {"dedup_gc_last_summary", [&] { return is_set(dedup_gc_last_summary()); }, 0},
      {"dedup_server_status", [&] { return dedup_server_status(&status); }, -1},
      {"dedup_stop", [] { return dedup_stop(); }, -1},
      {"dedup_flush_data", [] { return dedup_flush_data(); }, -1},
      {"dedup_repo_delete_trash", [] { return dedup_repo_delete_trash(30); }, -1},
      {"dedup_encryption_last_summary", [&] { return is_set(dedup_encryption_last_summary()); }, 0},
      {"dedup_fsck_start", [&] { return dedup_fsck_start(args); }, -1},
      {"dedup_fsck_stop", [] { return dedup_fsck_stop(); }, -1},
      {"dedup_fsck_last_summary", [&] { return is_set(dedup_fsck_last_summary()); }, 0},
      {"dedup_repository_repair_start", [] { return dedup_repository_repair_start(1, 0, "", "src"); }, -1},
      {"dedup_repository_repair_status", [&] { return dedup_repository_repair_status(&repair_state); }, -1},
      {"dedup_repository_repair_stop", [] { return dedup_repository_repair_stop(); }, -1},
      {"dedup_repository_repair_result", [&] { return dedup_repository_repair_result(&repair); }, -1},
      {"dedup_make_snapshot", [&] { return dedup_make_snapshot(&snap, on_snapshot_object); }, -1},
      {"dedup_make_snapshot_start", [&] { return dedup_make_snapshot_start(&snap, on_snapshot_object); }, -1},
      {"dedup_make_snapshot_stop", [] { return dedup_make_snapshot_stop(); }, -1},
      {"dedup_make_snapshot_status", [] { return dedup_make_snapshot_status(); }, -1},
      {"dedup_list_images", [] { return dedup_list_images(on_image); }, -1},
      {"dedup_list_images2", [] { return dedup_list_images2(on_image, "*"); }, -1},
      {"vec_dedup_list_images", [&] { return vec_dedup_list_images("*", &vec); }, -1},
      {"dedup_delete_pattern", [&] { return dedup_delete_pattern("a b", &deleted, &kept); }, -1},
      {"dedup_ddl_info_map", [&] { return is_set(dedup_ddl_info_map()); }, 0},
  };
  for (const Row& r : rows) {
    // The return value is checked inside the capture, and the call's name is attached so that a
    // failing row can be found.
    std::string out = captured_stdout([&] { EXPECT_EQ(r.run(), r.failure) << r.call; });
    EXPECT_EQ(out, "") << r.call;
  }
  EXPECT_EQ(gc_state, GC_STATE_RUNNING);
  EXPECT_EQ(repair_state, REPOSITORY_REPAIR_STATE_RUNNING);
  EXPECT_EQ(snap.maxOffset, 7u);
  // The counts stay at their initial 0, and no callback has run.
  EXPECT_EQ(deleted + kept, 0);
  EXPECT_TRUE(vec.empty() && images.empty() && snapshot_objects.empty());
  dedup_fsck_args_destroy(args);
  dedup_set_log_handler(old);
}

// Each call's success and failure values and where its failure goes.
TEST_F(MaintClient, ReturnConventions) {
  // The two ways a failure is reported: calls that return a status fill the last error, and calls
  // that return a handle or map send a line to the log handler and leave the last error untouched.
  enum Report { LastError, LogHandler };
  // One row describes a call's success and its failure. ok and failure are kept apart because
  // success is not the same number everywhere: it can be 0, 1 or a value from the server.
  struct Row {
    const char* call;
    std::string method;
    std::string ok_fields;  // fields of the result record of a success
    long long ok;
    long long failure;
    Report report;
    const char* text;
    std::function<long long()> run;
  };
  DedupServerStatus status{};
  GC_STATE_TYPE gc_state{};
  REPOSITORY_REPAIR_STATE_TYPE repair_state{};
  RepositoryRepairSummary repair{};
  RepositorySnapshot snap{};
  std::vector<std::string> vec;
  int deleted = 0, kept = 0;
  fsck_args_t args = dedup_fsck_args_make();
  // Turns a returned handle into 1 or 0 and gives it back to its own release function. The release
  // also runs after a failed call, so these functions have to accept null.
  auto handle = [](auto* p, auto release) {
    long long r = p ? 1 : 0;
    release(p);
    return r;
  };
  const std::string snapshot = f_struct(0, f_i32(1, 1) + f_i64(2, 1) + f_i64(3, 2) + stop());
  // Four different numbers, so that the checks after the loop show which field of the answer fills
  // which count.
  const std::string repair_result = f_struct(0, f_i32(1, 10) + f_i32(2, 4) + f_i32(11, 7) + f_i32(12, 5) + stop());
  // A map is encoded as key type, value type and number of entries, and the types are present even
  // when there are no entries.
  const std::string empty_map = field(MAP, 0) + i8(STRING) + i8(BOOL) + i32(0);
  const std::string no_names = field(LIST, 0) + list_of(STRING, {});
  // Holds just enough fields for the summary to be accepted; FsckSummaryTranslations covers the
  // contents.
  const std::string fsck_summary = f_struct(0, f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + stop());
  const std::string no_ddl = field(MAP, 0) + i8(STRING) + i8(STRUCT) + i32(0);
  // A start or stop that the server answers with false gives 1, which is neither success nor the
  // -1 of a failed call. The snapshot status turns this round: true gives 1 and false gives 0.
  // dedup_stop reports failure as 1, and dedup_repo_delete_trash returns the server's number
  // itself, here 77.
  const std::vector<Row> rows = {
      {"dedup_gc_process_status", "currentGcState", f_i32(0, 1), 0, -1, LastError, "Failed to query for GC status",
       [&] { return dedup_gc_process_status(&gc_state); }},
      {"dedup_gc_start", "startFullGc", f_bool(0, true), 0, -1, LastError, "Failed to start full GC",
       [] { return dedup_gc_start(0, 5); }},
      {"dedup_gc_start no", "startFullGc", f_bool(0, false), 1, -1, LastError, "Failed to start full GC",
       [] { return dedup_gc_start(0, 5); }},
      {"dedup_gc_recreate", "recreateGc", f_bool(0, false), 1, -1, LastError, "Failed to start Recreate GC",
       [] { return dedup_gc_recreate(GC_RECREATE_MODE_FILE, "a.b"); }},
      {"dedup_gc_stop", "stopGc", f_bool(0, true), 0, -1, LastError, "Failed to stop GC", [] { return dedup_gc_stop(); }},
      {"dedup_gc_last_summary", "getServerStatus", "", 1, 0, LogHandler, "Failed to retrieve GC summary.",
       [&] { return handle(dedup_gc_last_summary(), dedup_gc_free_summary); }},
      {"dedup_server_status", "getServerStatus", "", 0, -1, LastError, "Failed to query server for status.",
       [&] { return dedup_server_status(&status); }},
      {"dedup_stop", "stopService", "", 0, 1, LastError, "Failed to stop Nq8 Server Unknown exception caught",
       [] { return dedup_stop(); }},
      {"dedup_flush_data", "flushData", "", 0, -1, LastError, "Failed to flush data", [] { return dedup_flush_data(); }},
      {"dedup_repo_delete_trash", "deleteTrash", f_i64(0, 77), 77, -1, LastError, "Failed to delete trash.",
       [] { return dedup_repo_delete_trash(30); }},
      {"dedup_encryption_last_summary", "getServerStatus", "", 1, 0, LogHandler,
       "Failed to retrieve Encryption summary.",
       [&] { return handle(dedup_encryption_last_summary(), dedup_encryption_free_summary); }},
      {"dedup_fsck_start", "startFsck", f_bool(0, false), 1, -1, LastError, "Failed to start fsck.",
       [&] { return dedup_fsck_start(args); }},
      {"dedup_fsck_stop", "stopFsck", "", 0, -1, LastError, "Failed to stop fsck.", [] { return dedup_fsck_stop(); }},
      {"dedup_fsck_last_summary", "lastFsckSummary", fsck_summary, 1, 0, LogHandler, "Failed to retrieve fsck summary.",
       [&] { return handle(dedup_fsck_last_summary(), dedup_fsck_free_summary); }},
      {"dedup_repository_repair_start", "startRepositoryRepair", f_bool(0, true), 0, -1, LastError,
       "Failed to start repository repair", [] { return dedup_repository_repair_start(1, 0, nullptr, "s"); }},
      {"dedup_repository_repair_status", "getRepositoryRepairState", f_i32(0, 2), 0, -1, LastError,
       "Failed to get repository repair status", [&] { return dedup_repository_repair_status(&repair_state); }},
      {"dedup_repository_repair_stop", "stopRepositoryRepair", f_bool(0, false), 1, -1, LastError,
       "Failed to stop repository repair", [] { return dedup_repository_repair_stop(); }},
      {"dedup_repository_repair_result", "getRepositoryRepairResult", repair_result, 0, -1, LastError,
       "Failed to get repository repair result", [&] { return dedup_repository_repair_result(&repair); }},
      {"dedup_make_snapshot", "makePhysicalSnapshotBlocking", snapshot, 0, -1, LastError, "Failed to create snapshot.",
       [&] { return dedup_make_snapshot(&snap, on_snapshot_object); }},
      {"dedup_make_snapshot_start", "startSnapshot", snapshot, 0, -1, LastError, "Failed to create snapshot.",
       [&] { return dedup_make_snapshot_start(&snap, on_snapshot_object); }},
      {"dedup_make_snapshot_stop", "stopSnapshot", "", 0, -1, LastError, "Failed to stop snapshot.",
       [] { return dedup_make_snapshot_stop(); }},
      {"dedup_make_snapshot_status", "snapshotStatus", f_bool(0, true), 1, -1, LastError,
       "Failed to get repository snapshot status", [] { return dedup_make_snapshot_status(); }},
      {"dedup_make_snapshot_status no", "snapshotStatus", f_bool(0, false), 0, -1, LastError,
       "Failed to get repository snapshot status", [] { return dedup_make_snapshot_status(); }},
      {"dedup_list_images", "listImages", no_names, 0, -1, LastError, "Failed to list images",
       [] { return dedup_list_images(on_image); }},
      {"dedup_list_images2", "listImagesFilter", no_names, 0, -1, LastError, "Failed to list images",
       [] { return dedup_list_images2(on_image, "x*"); }},
      {"vec_dedup_list_images", "listImagesFilter", no_names, 0, -1, LastError, "FFailed to list images",
       [&] { return vec_dedup_list_images("x*", &vec); }},
      {"dedup_delete_pattern", "deleteObjectsByPatterns", empty_map, 0, -1, LastError, "Failed to delete object",
       [&] { return dedup_delete_pattern("a*", &deleted, &kept); }},
      {"dedup_ddl_info_map", "getDdlInfo", no_ddl, 1, 0, LogHandler, "Failed to retrieve DDL info map.",
       [&] {
         ddl_info_map_t m = dedup_ddl_info_map();
         dedup_ddl_info_map_free(m);
         return m ? 1LL : 0LL;
       }},
  };
  ASSERT_EQ(connect(), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.call);
    // Three of the calls read the same full server status, so their rows leave the field text
    // empty and get a complete status with one repository instead.
    std::string ok = r.method == "getServerStatus" ? server_status({repo_info("l", "")}) : reply(r.method, r.ok_fields);
    raw(r.method, ok);
    // A marker for both halves of the row: a success must not touch it, and neither may a failure
    // that goes to the log handler.
    std::strcpy(q4dedup::g_dedupLastError, "before");
    EXPECT_EQ(r.run(), r.ok);
    EXPECT_STREQ(q4dedup::g_dedupLastError, "before") << "a success leaves the last error alone";
    // The server status call allocates these members and the caller owns them. They are freed and
    // set to null here, so that the following runs neither leak them nor free them twice; in rows
    // that do not fill them there is nothing to free.
    if (status.jvmArgs) std::free(status.jvmArgs), status.jvmArgs = nullptr;
    dedup_gc_free_summary(status.gcSummary), status.gcSummary = nullptr;

    // The failure, with error lines suppressed.
    lines().clear();
    // With error lines suppressed, the calls that fill the last error log nothing, while those
    // that return a handle still log their one line. The branches below check both.
    dedup_no_error(1);
    fail(r.method);
    EXPECT_EQ(r.run(), r.failure);
    // Switched back before the checks, so the setting does not carry over into the next row.
    dedup_no_error(0);
    std::string error = q4dedup::g_dedupLastError;
    if (r.report == LastError) {
      // The text in front is the location and the exception, which this table does not fix; the
      // call's own message comes last.
      EXPECT_TRUE(error.ends_with(r.text)) << error;
      EXPECT_TRUE(logged().empty());
    } else {
      EXPECT_EQ(error, "before");
      // Checked with ASSERT because the next statement reads the first line.
      ASSERT_EQ(logged().size(), 1u);
      EXPECT_NE(logged()[0].find(std::string(": ") + r.text + " Exception caught: injected error in " + r.method),
                std::string::npos)
          << logged()[0];
    }
  }
  // The answer was 2, which is SHUTDOWN_REQUESTED. The row's failing call ran after the successful
  // one, so this also shows that a failure keeps the earlier value.
  EXPECT_EQ(repair_state, REPOSITORY_REPAIR_STATE_SHUTDOWN_REQUESTED);
  // The same holds for the record of the repair result: 10, 4, 7 and 5 are still there after the
  // failed call.
  EXPECT_EQ(repair.allLogfilesCount, 10);
  EXPECT_EQ(repair.logfilesProcessedCount, 4);
  EXPECT_EQ(repair.allMissingChunksCount, 7);
  EXPECT_EQ(repair.foundChunksCount, 5);
  dedup_fsck_args_destroy(args);
}

namespace {

// Encodes the running tasks with different numbers in fields 1 to 3; the 5 from field 3 is the one
// checked as the replication count.
std::string active_task() {
  return f_i64(1, 3) + f_i64(2, 4) + f_i32(3, 5) + f_bool(4, true) + f_bool(5, false) + f_bool(6, false) +
         f_bool(7, true) + stop();
}

// Encodes an encryption summary as field 31 of the server status. Field 1 is the status text and
// field 4 the message; both may be left out, and several tests depend on that.
std::string encryption(const std::string& fields) { return f_struct(31, f_i32(2, 1) + fields + stop()); }

}  // namespace

// Goes through three answers: one with the optional fields set to edge values, one without them,
// and one without a repository.
TEST_F(MaintClient, ServerStatusEdges) {
  ASSERT_EQ(connect(), 0);
  // The label is longer than what the status record keeps: 32 of its 40 characters are expected
  // back.
  const std::string label40(40, 'L');
  // The server start of -1999 ms becomes -1 s, so the division drops the fraction towards zero;
  // rounding down would give -2. The two Java arguments come back joined by a comma and a space.
  std::string extra = f_i64(4, -1999) + field(LIST, 5) + list_of(STRING, {str("-Xmx4g"), str("-Xms1g")}) +
                      f_i64(6, 1) + f_i64(7, 2) + f_i64(8, 3) + f_i32(30, 2) +
                      encryption(f_str(1, "done") + f_str(4, "ok")) + f_bool(50, true) + f_struct(51, active_task());
  raw("getServerStatus",
      server_status({repo_info(label40, f_i64(7, 10) + f_i32(8, -1) + f_i64(9, 20), f_str(3, "/p") + f_i64(11, 99))},
                    extra, gc_result(1999)));
  DedupServerStatus st{};
  // The status text is appended to what the buffer already holds, giving "pre:done". A caller
  // therefore has to hand in a record whose buffer is a valid string, which zero initialisation
  // provides.
  std::strcpy(st.encryptionStatus, "pre:");
  ASSERT_EQ(dedup_server_status(&st), 0);
  EXPECT_EQ(st.totalBytes, 10u);
  EXPECT_EQ(st.bruttoBytes, 20u);
  // The count arrives as a signed -1 and is widened to size_t, which gives the largest value and
  // not an error.
  EXPECT_EQ(st.objectsCount, static_cast<size_t>(-1));
  EXPECT_EQ(st.nettoBytes, 400u);
  EXPECT_EQ(st.deletedBytes, 500u);
  EXPECT_EQ(st.maxPages, 99u);
  // The three disk sizes were sent as 1, 2 and 3, so one sum of 6 covers them.
  EXPECT_EQ(st.usableSpaceBytes + st.freeSpaceBytes + st.totalSpaceBytes, 6u);
  EXPECT_STREQ(st.path, "/p");
  EXPECT_EQ(std::string(st.label), label40.substr(0, 32));
  EXPECT_STREQ(st.uuid, "uuid-1");
  EXPECT_STREQ(st.softwareVersion, "server 9");
  EXPECT_EQ(st.tServerStarted, -1);
  EXPECT_STREQ(st.jvmArgs, "-Xmx4g, -Xms1g");
  EXPECT_EQ(st.gcState, GC_STATE_RUNNING);
  // 1999 ms becomes 1 s, cut like the negative start time above.
  EXPECT_EQ(dedup_gc_start_timestamp(st.gcSummary), 1);
  EXPECT_EQ(st.encryptionState, ENCRYPTION_STATE_BROKEN);
  EXPECT_STREQ(st.encryptionStatus, "pre:done");
  ASSERT_NE(st.encryptionSummary, nullptr);
  EXPECT_EQ(st.isAnyMissingDataReported, 1);
  // The next lines read through this pointer, so the test must stop if it is null.
  ASSERT_NE(st.activeTasks, nullptr);
  EXPECT_EQ(st.activeTasks->activeTasks.replicationNum, 5);
  EXPECT_TRUE(st.activeTasks->activeTasks.snapshotNum);
  // The filled record owns four allocations. The argument text is released with free, the other
  // three with the function that belongs to their type.
  std::free(st.jvmArgs);
  dedup_gc_free_summary(st.gcSummary);
  dedup_encryption_free_summary(st.encryptionSummary);
  dedup_active_tasks_free(st.activeTasks);

  // Optional fields missing: what has no source stays as the caller set it.
  raw("getServerStatus", server_status({repo_info("l", "")}));
  DedupServerStatus bare{};
  // Values that the answer has no fields for. The first two survive the call as 5 and 6, but
  // totalBytes does not: its 7 is replaced by 0.
  bare.objectsCount = 5;
  bare.bruttoBytes = 6;
  bare.totalBytes = 7;
  ASSERT_EQ(dedup_server_status(&bare), 0);
  EXPECT_EQ(bare.objectsCount, 5u);
  EXPECT_EQ(bare.bruttoBytes, 6u);
  EXPECT_EQ(bare.totalBytes, 0u);
  // Missing parts are given as null pointers, so a caller has to test them before use.
  EXPECT_EQ(bare.encryptionSummary, nullptr);
  EXPECT_STREQ(bare.encryptionStatus, "");
  EXPECT_EQ(bare.activeTasks, nullptr);
  // Without arguments in the answer this is an allocated empty string and not null, and it still
  // has to be freed.
  EXPECT_STREQ(bare.jvmArgs, "");
  std::free(bare.jvmArgs);
  dedup_gc_free_summary(bare.gcSummary);

  // No repository in the answer: the other fields are filled.
  raw("getServerStatus", server_status({}, f_i64(6, 11)));
  DedupServerStatus none{};
  // The label comes from the repository entry; with an empty list nothing overwrites it.
  std::strcpy(none.label, "keep");
  ASSERT_EQ(dedup_server_status(&none), 0);
  EXPECT_STREQ(none.label, "keep");
  // The free space figures are fields of the server status itself, so they arrive even without a
  // repository.
  EXPECT_EQ(none.usableSpaceBytes, 11u);
  EXPECT_STREQ(none.softwareVersion, "server 9");
  std::free(none.jvmArgs);
  dedup_gc_free_summary(none.gcSummary);
}

// Checks how the getters read a garbage collection result, then how the encryption line is put
// together from its two texts.
TEST_F(MaintClient, GcAndEncryptionSummaries) {
  ASSERT_EQ(connect(), 0);
  // The message is field 5, total and processed bytes are fields 6 and 7, and the garbage bytes
  // sit one level deeper, in field 5 of the nested record 1.
  raw("getServerStatus", server_status({repo_info("l", "")}, "",
                                       gc_result(1999, f_str(5, "fin") + f_i64(6, 300) + f_i64(7, 200) +
                                                           f_struct(1, f_i64(5, 77) + stop()))));
  gc_summary_t gc = dedup_gc_last_summary();
  ASSERT_NE(gc, nullptr);
  EXPECT_EQ(dedup_gc_start_timestamp(gc), 1);
  // No end time was sent, and the getter gives 0 for it.
  EXPECT_EQ(dedup_gc_end_timestamp(gc), 0);
  EXPECT_EQ(dedup_gc_bytes_total(gc), 300u);
  EXPECT_EQ(dedup_gc_bytes_processed(gc), 200u);
  EXPECT_EQ(dedup_gc_bytes_garbage(gc), 77u);
  EXPECT_STREQ(dedup_gc_status_msg(gc), "fin");
  dedup_gc_free_summary(gc);
  // Times before 1970 are cut towards zero as well: -1999 ms gives -1 s for start and end.
  raw("getServerStatus", server_status({repo_info("l", "")}, "", gc_result(-1999, f_i64(4, -1999))));
  gc = dedup_gc_last_summary();
  ASSERT_NE(gc, nullptr);
  EXPECT_EQ(dedup_gc_start_timestamp(gc), -1);
  EXPECT_EQ(dedup_gc_end_timestamp(gc), -1);
  dedup_gc_free_summary(gc);
  // Null is accepted, so a caller can release the result of a failed query without a test.
  dedup_gc_free_summary(nullptr);

  struct Row {
    std::string fields;
    const char* line;
  };
  // The separator belongs to the status text. With a status alone the line ends in " : ", with a
  // message alone there is no separator, and with neither the line is empty but still not null.
  for (const Row& r : std::vector<Row>{{f_str(1, "done") + f_str(4, "ok"), "done : ok"},
                                       {f_str(1, "done"), "done : "},
                                       {f_str(4, "ok"), "ok"},
                                       {"", ""}}) {
    raw("getServerStatus", server_status({repo_info("l", "")}, encryption(r.fields)));
    encryption_summary_t e = dedup_encryption_last_summary();
    ASSERT_NE(e, nullptr);
    // The line is a separate allocation that the caller frees, independent of the summary it was
    // made from.
    char* line = dedup_encryption_status_msg(e);
    EXPECT_STREQ(line, r.line);
    std::free(line);
    dedup_encryption_free_summary(e);
  }
  dedup_encryption_free_summary(nullptr);
}

namespace {

// Encodes one object's check result. The first four fields are given as zero, and a caller can
// send one of them again in its own fields: the reader stores values as they arrive, so the later
// one counts. Entry "e" below uses this to replace 0 with 11 in field 1.
std::string recover_result(const std::string& fields) {
  return f_i64(1, 0) + f_i64(2, 0) + f_bool(3, false) + f_i64(20, 0) + fields + stop();
}

// Keeps copies of the id and the record, so that the checks after the walk do not depend on how
// long the callback's pointers stay valid.
struct Seen {
  std::string id;
  SimulateRecoverResult r;
};
std::vector<Seen> seen;
void on_result(const char* id, const SimulateRecoverResult* r) { seen.push_back({id, *r}); }

}  // namespace

TEST_F(MaintClient, FsckSummaryTranslations) {
  ASSERT_EQ(connect(), 0);
  // Entries in another order than their ids, to show the walk's order.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"e", recover_result(f_i64(1, 11) + f_i64(13, 0) + f_i64(14, 0) + f_i32(4, 2) + f_i32(5, 3) + f_i32(6, 0))},
      {"a", recover_result(f_i64(13, 0) + f_i64(14, 5) + f_i32(4, 3))},
      {"b", recover_result(f_i64(13, 0) + f_i64(14, 0))},
      {"c", recover_result(f_i64(13, 0) + f_i64(14, 0) + f_i32(4, 3) + f_i32(5, 2) + f_i32(6, 2))},
      {"d", recover_result(f_i64(13, 9) + f_i64(14, 0) + f_i32(4, 9) + f_i32(5, 7) + f_i32(6, 1))},
  };
  // A map starts with its key type, value type and entry count; the pairs follow directly, key
  // first.
  std::string map = field(MAP, 21) + i8(STRING) + i8(STRUCT) + i32(static_cast<int32_t>(entries.size()));
  for (const auto& [k, v] : entries) map += str(k) + v;
  // Field 2 is the start time, -1500 ms giving -1 s. Field 6 is the run status, where 3 means
  // stopped, and fields 3 and 20 of record 10 are the processed and lost bytes, 1000 and 24.
  std::string summary = f_i32(1, 1) + f_i64(2, -1500) + f_struct(4, f_i64(1, 0) + stop()) + f_i32(6, 3) +
                        f_struct(10, f_i64(3, 1000) + f_i64(20, 24) + stop()) + map + stop();
  raw("lastFsckSummary", reply("lastFsckSummary", f_struct(0, summary)));
  fsck_summary_t s = dedup_fsck_last_summary();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dedup_fsck_run_status(s), FSCK_STOPPED);
  EXPECT_EQ(dedup_fsck_start_timestamp(s), -1);
  EXPECT_EQ(dedup_fsck_dcsummary(s).processedBytes, 1000u);
  EXPECT_EQ(dedup_fsck_dcsummary(s).lostBytes, 24u);
  // The list is shared between walks, so results of an earlier one have to go first.
  seen.clear();
  dedup_fsck_enumerate_results(s, on_result);
  struct Want {
    const char* id;
    simulate_recover_status_t status;
    FSCK_OBJECT_CHECK_RESULT check;
    FSCK_OBJECT_META_DATA_CHECK_RESULT meta;
  };
  // The rows are in id order, though the entries were sent starting with "e". Loss outranks the
  // status that was sent: "a" says 3, stopped, but has 5 missing chunks and so is a data problem,
  // while "c" says 3 with nothing missing and stays stopped by the user. "b" has no status and no
  // loss, which is OK. The check value 7 of "d" has no counterpart and becomes UNKNOWN.
  const std::vector<Want> want = {
      {"a", RECOVER_DATA_PROBLEM, FSCK_OBJECT_CHECK_RESULT_UNKNOWN, FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE},
      {"b", RECOVER_OK, FSCK_OBJECT_CHECK_RESULT_UNKNOWN, FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE},
      {"c", RECOVER_STOPPED_BY_USER, FSCK_OBJECT_CHECK_RESULT_FULLCHECK, FSCK_OBJECT_META_DATA_CHECK_RESULT_FAILED},
      {"d", RECOVER_DATA_PROBLEM, FSCK_OBJECT_CHECK_RESULT_UNKNOWN, FSCK_OBJECT_META_DATA_CHECK_RESULT_OK},
      {"e", RECOVER_DATA_PROBLEM, FSCK_OBJECT_CHECK_RESULT_INTERRUPTED, FSCK_OBJECT_META_DATA_CHECK_RESULT_NONE},
  };
  // The loop indexes both lists, so a shorter one must end the test here.
  ASSERT_EQ(seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].id, want[i].id);
    EXPECT_EQ(seen[i].r.overallStatus, want[i].status) << want[i].id;
    EXPECT_EQ(seen[i].r.checkResult, want[i].check) << want[i].id;
    EXPECT_EQ(seen[i].r.checkMetaDataResult, want[i].meta) << want[i].id;
  }
  // The indexes follow the sorted ids: 0 is "a", 3 is "d" and 4 is "e".
  EXPECT_EQ(seen[0].r.chunksNotRecovered, 5u);
  EXPECT_EQ(seen[3].r.bytesNotRecovered, 9u);
  EXPECT_EQ(seen[4].r.bytesRecovered, 11u);
  dedup_fsck_free_summary(s);

  // A status 9 is an internal error; no results, no callback.
  raw("lastFsckSummary",
      reply("lastFsckSummary",
            f_struct(0, f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + f_i32(6, 4) + stop())));
  s = dedup_fsck_last_summary();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dedup_fsck_run_status(s), FSCK_STOPPED_ABNORMALLY);
  seen.clear();
  // The reply has no result map at all. The summary is still a usable handle, and walking it makes
  // no callback.
  dedup_fsck_enumerate_results(s, on_result);
  EXPECT_TRUE(seen.empty());
  dedup_fsck_free_summary(s);
}

// Looks at how records and lists from the server reach the caller: conversion of negative numbers,
// order, and what a failed call leaves behind.
TEST_F(MaintClient, SnapshotsAndImagesFromRawReplies) {
  ASSERT_EQ(connect(), 0);
  auto object = [](const std::string& cls, const std::string& url) { return f_str(1, cls) + f_str(2, url) + stop(); };
  raw("startSnapshot",
      reply("startSnapshot", f_struct(0, f_i32(1, 1) + f_i64(2, -1) + f_i64(3, -2) + field(LIST, 11) +
                                             list_of(STRUCT, {object("c1", "u2"), object("c0", "u1")}) + stop())));
  RepositorySnapshot snap{};
  snapshot_objects.clear();
  ASSERT_EQ(dedup_make_snapshot_start(&snap, on_snapshot_object), 0);
  // Negative numbers are passed on as they wrap in size_t: -1 becomes the largest value and -2 the
  // one below it.
  EXPECT_EQ(snap.maxOffset, ~size_t{0});
  EXPECT_EQ(snap.cdate, ~size_t{0} - 1);
  // The callback sees the objects in the order the server sent them, not sorted by class or url.
  EXPECT_EQ(snapshot_objects, (std::vector<std::string>{"c1|u2", "c0|u1"}));

  // A refused start leaves the record as it was.
  server_.add_fault(fault("startSnapshot", FaultKind::Declared));
  // New values, because the successful call above has overwritten the record.
  snap = {3, 4};
  EXPECT_EQ(dedup_make_snapshot_start(&snap, on_snapshot_object), -1);
  EXPECT_EQ(snap.maxOffset, 3u);
  EXPECT_NE(std::string(q4dedup::g_dedupLastError).find("Failed to create snapshot."), std::string::npos);

  // The call adds to the vector and does not clear it. A caller who wants just the new names has
  // to pass an empty one.
  std::vector<std::string> vec = {"kept"};
  raw("listImagesFilter", reply("listImagesFilter", field(LIST, 0) + list_of(STRING, {str("z"), str("a")})));
  ASSERT_EQ(vec_dedup_list_images("*", &vec), 0);
  // The names keep the server's order, "z" before "a".
  EXPECT_EQ(vec, (std::vector<std::string>{"kept", "z", "a"}));
}

// Compares printed reports as text for no DDL, unfinished, finished and partly described ones, and
// for the different endings of the status line.
TEST_F(MaintClient, DdlReportGoldenOutput) {
  setenv("TZ", "UTC", 1);
  tzset();
  ASSERT_EQ(connect(), 0);
  // Encodes one map entry, name first and record after it. A null version leaves its field out of
  // the record, which differs from sending a text and is reported as not_set.
  auto ddl = [](const std::string& name, bool finished, const std::string& hash, bool active, const char* version,
                const char* active_version) {
    std::string f = f_i32(1, 1) + f_str(2, name) + f_str(3, "/d/" + name) + f_bool(4, finished) + f_bool(5, true) +
                    f_str(6, hash) + f_bool(7, active);
    if (version) f += f_str(8, version);
    if (active_version) f += f_str(9, active_version);
    return str(name) + f + stop();
  };
  auto ddl_map = [](const std::vector<std::string>& entries) {
    std::string m = field(MAP, 0) + i8(STRING) + i8(STRUCT) + i32(static_cast<int32_t>(entries.size()));
    for (const auto& e : entries) m += e;
    return reply("getDdlInfo", m);
  };
  // One report needs two prepared answers: the map, and the server status from which the last line
  // of the report is taken. A null status_reply makes that second query fail. The map is released
  // after printing, so a call of this helper leaves nothing behind.
  auto report = [&](const std::string& map_reply, const std::string* status_reply) {
    raw("getDdlInfo", map_reply);
    if (status_reply) {
      raw("getServerStatus", *status_reply);
    } else {
      fail("getServerStatus");
    }
    ddl_info_map_t m = dedup_ddl_info_map();
    EXPECT_NE(m, nullptr);
    std::string out = captured_stdout([&] { dedup_ddl_info_print(m); });
    dedup_ddl_info_map_free(m);
    return out;
  };
  // The summary block is printed even when there is nothing to count, with zeros.
  const std::string zero_summary =
      "Summary: DDL with active version: 0, DDL with non active version: 0\n"
      "         DDL with active hash: 0, DDL with non active hash: 0\n"
      "         Non finished DDL: 0\n\n";
  const std::string no_texts = server_status({repo_info("l", "")}, encryption(""));
  EXPECT_EQ(report(ddl_map({}), &no_texts),
            "Total DDL files: 0\n\n" + zero_summary +
                "DDL versions:\n\n\nDDL encryption hashes:\n\nSTATUS=SUCCESS MSG=\n");
  // This DDL is unfinished, but its pass is active and its two versions agree. It counts in the
  // total and nowhere else: no block of its own, and not even in the number of unfinished ones.
  // The unfinished DDLs further down differ in both points and are reported.
  EXPECT_EQ(report(ddl_map({ddl("a", false, "h", true, "1", "1")}), &no_texts),
            "Total DDL files: 1\n\n" + zero_summary +
                "DDL versions:\n\n\nDDL encryption hashes:\n\nSTATUS=SUCCESS MSG=\n");

  // With both texts present, the last line puts the message in brackets after the status.
  const std::string both = server_status({repo_info("l", "")}, encryption(f_str(1, "done") + f_str(4, "ok")));
  // Hash and version are hidden for an unfinished DDL, even if the server sent them: "a" has the
  // hash "x" and "b" even has version "9", and both print as unknown.
  const std::string unfinished_a =
      "DDL:                 a\nPath:                /d/a\nHeader written:      FALSE\n"
      "Encrypted:           unknown (DDL not finished)\nHash:                unknown (DDL not finished)\n"
      "Active pass:         unknown (DDL not finished)\nDDL version:         unknown (DDL not finished)\n"
      "DDL active version:  2\n\n";
  std::string unfinished_b = unfinished_a;
  // Searching for the name together with the start of the next line hits the name itself and not
  // another "a" in the block.
  unfinished_b.replace(unfinished_b.find("a\nPath"), 1, "b");
  unfinished_b.replace(unfinished_b.find("/d/a"), 4, "/d/b");
  // Three entries are counted as one finished and two unfinished. "c" has version 2, which is also
  // the active one, and an active hash, giving 1 and 0 in both summary lines; "a" and "b" appear
  // just under not_finished.
  EXPECT_EQ(report(ddl_map({ddl("a", false, "x", false, nullptr, "2"), ddl("b", false, "y", false, "9", "2"),
                            ddl("c", true, "h1", true, "2", "2")}),
                   &both),
            "Total DDL files: 3\n\n" + unfinished_a + unfinished_b +
                "DDL:                 c\nPath:                /d/c\nHeader written:      TRUE\n"
                "Encrypted:           TRUE\nHash:                h1\nActive pass:         TRUE\n"
                "DDL version:         2\nDDL active version:  2\n\n"
                "Summary: DDL with active version: 1, DDL with non active version: 0\n"
                "         DDL with active hash: 1, DDL with non active hash: 0\n"
                "         Non finished DDL: 2\n\n"
                "DDL versions:\n2:1 not_finished:1 \n\nDDL encryption hashes:\nh1:1\nnot_finished:1\n"
                "\nSTATUS=SUCCESS MSG=done [ok]\n");

  const std::string stat_only = server_status({repo_info("l", "")}, encryption(f_str(1, "done") + f_str(4, "")));
  // Both DDLs are finished, so neither falls under not_finished. "y" has no version field and is
  // listed as not_set, while "x" is listed under its own version 2. One active and one inactive
  // pass give the two hash counts of 1.
  std::string out = report(ddl_map({ddl("x", true, "", false, "2", "22"), ddl("y", true, "h", true, nullptr, nullptr)}),
                           &stat_only);
  const std::string tail =
      "Summary: DDL with active version: 1, DDL with non active version: 1\n"
      "         DDL with active hash: 1, DDL with non active hash: 1\n"
      "         Non finished DDL: 0\n\n"
      "DDL versions:\nnot_set:1 2:1 \n\nDDL encryption hashes:\nnot_set:1\nh:1\n\nSTATUS=SUCCESS MSG=done\n";
  // The sizes are unsigned: with a shorter output the subtraction below would wrap and substr
  // would throw, so the test stops here first.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

  // Without an encryption summary the report ends with an error line.
  lines().clear();
  // The missing summary does not cut the report short: its other sections are still printed, and
  // the failure appears as the status in the last line.
  out = report(ddl_map({}), nullptr);
  EXPECT_TRUE(out.ends_with("DDL encryption hashes:\n\nSTATUS=ERROR MSG=Failed to retrieve Encryption summary\n"))
      << out;
  // The failure is also logged, with a single line for the one failed query.
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_NE(logged()[0].find("Failed to retrieve Encryption summary. Exception caught: "), std::string::npos);
}

// A server that stops may close the connection before its answer arrives, so the client has to
// tell that case from a real transport failure.
TEST_F(MaintClient, StopGivesSuccessOnlyForAReplyOrTheServerClosing) {
  // Each case leaves the session's transport closed: run in children, with
  // the server's faults set here, where the server runs.
  server_.add_fault(fault("stopService", FaultKind::Delay, 1));
  // The first stop in the child meets the delay and the second meets the dropped connection,
  // because the faults are used in this order.
  server_.add_fault(fault("stopService", FaultKind::Drop));
  in_child([&] {
    // The child makes its own connection, so the closed transport stays in the child and the
    // parent's session is unaffected.
    ASSERT_EQ(connect(), 0);
    ASSERT_EQ(dedup_stop(), 0);
    // The connection is dropped here instead of answered, and this still counts as a stopped
    // server.
    EXPECT_EQ(dedup_stop(), 0);
    // The two successful calls leave one info line between them.
    EXPECT_EQ(logged(DEDUP_INFO), (std::vector<std::string>{"Nq8 Server shut down"}));
  });
  // A broken frame is a transport failure of another kind: a failure.
  raw("stopService", hex("ff ff ff ff 00"));
  in_child([&] {
    ASSERT_EQ(connect(), 0);
    // Failure is 1 for this call, not the -1 of the other status calls.
    EXPECT_EQ(dedup_stop(), 1);
    std::string error = q4dedup::g_dedupLastError;
    EXPECT_NE(error.find("[TTransportException - "), std::string::npos) << error;
    // The text ends without the addition about an unknown exception that an error reply gives in
    // ReturnConventions; the bracketed part names the transport exception instead.
    EXPECT_TRUE(error.ends_with("Failed to stop Nq8 Server")) << error;
  });
}

// The session is connected, so a refusal can't come from a missing connection, and the server's
// call counters show whether a request went out.
TEST_F(MaintClient, NullTextsAndEmptyPatternsAreRefusedBeforeSending) {
  ASSERT_EQ(connect(), 0);
  int deleted = 0, kept = 0;
  std::vector<std::string> vec;
  struct Row {
    const char* call;
    std::function<int()> run;
    const char* method;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"recreate", [] { return dedup_gc_recreate(GC_RECREATE_MODE_ALL, nullptr); }, "recreateGc",
       "Failed to start Recreate GC"},
      {"list2", [] { return dedup_list_images2(on_image, nullptr); }, "listImagesFilter", "Failed to list images"},
      {"vec", [&] { return vec_dedup_list_images(nullptr, &vec); }, "listImagesFilter", "FFailed to list images"},
      {"repair", [] { return dedup_repository_repair_start(1, 1, "r", nullptr); }, "startRepositoryRepair",
       "Failed to start repository repair"},
      {"delete null", [&] { return dedup_delete_pattern(nullptr, &deleted, &kept); }, "deleteObjectsByPatterns",
       "Failed to delete object"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.run(), -1) << r.call;
    std::string error = q4dedup::g_dedupLastError;
    // A null text becomes an invalid_argument error that says so, followed by the call's usual
    // message.
    EXPECT_NE(error.find("invalid_argument - null "), std::string::npos) << error;
    EXPECT_TRUE(error.ends_with(r.text)) << error;
    // No request was counted, so the refusal happened in the client.
    EXPECT_EQ(server_.calls(r.method), 0) << r.call;
  }
  // The list is split at single spaces, so two spaces in a row, a space in front or one at the end
  // leave an empty item. One such item refuses the whole list: the "a" next to it is not sent for
  // deletion either.
  for (const char* list : {"a  b", " a", "a ", ""}) {
    // Cleared, so that the text found below belongs to this call and not to the previous one.
    std::strcpy(q4dedup::g_dedupLastError, "");
    std::string out = captured_stdout([&] { EXPECT_EQ(dedup_delete_pattern(list, &deleted, &kept), -1) << list; });
    EXPECT_EQ(out, "");
    EXPECT_NE(std::string(q4dedup::g_dedupLastError).find("empty name or pattern"), std::string::npos) << list;
  }
  // Covers the null list above and the four lists of the loop together.
  EXPECT_EQ(server_.calls("deleteObjectsByPatterns"), 0);
  EXPECT_EQ(deleted + kept, 0);
}

// Makes the server answer with the exceptions that the methods declare, and checks the last error
// and the log line, which describe the same failure in different words.
TEST_F(MaintClient, DeclaredExceptionsOfTheMaintenanceMethods) {
  ASSERT_EQ(connect(), 0);
  fsck_args_t args = dedup_fsck_args_make();
  RepositorySnapshot snap{};
  int deleted = 0, kept = 0;
  // The text of a type name depends on the compiler, so the expected one is computed with typeid
  // and not written out.
  const std::string emergency = typeid(q4dedup::Nq8EmergencyStateException).name();
  const std::string snapshot = typeid(q4dedup::CouldNotStartSnapshotException).name();
  struct Row {
    std::string method;
    std::function<int()> run;
    std::string error;  // what follows the location
    std::string line;   // what follows the location
  };
  // The emergency and snapshot exceptions appear in the last error by type name alone, with their
  // explanation in the log line. ObjectNotFound carries its text in both places.
  const std::vector<Row> rows = {
      {"startFullGc", [] { return dedup_gc_start(0, 5); }, " [" + emergency + "] Failed to start full GC",
       ": Nq8 emergency state. injected emergency state"},
      {"recreateGc", [] { return dedup_gc_recreate(GC_RECREATE_MODE_LAST, "n"); },
       " [" + emergency + "] Failed to start Recreate GC", ": Nq8 emergency state. injected emergency state"},
      {"startFsck", [&] { return dedup_fsck_start(args); }, " [" + emergency + "] Failed to start fsck.",
       ": Nq8 emergency state. injected emergency state"},
      {"startSnapshot", [&] { return dedup_make_snapshot_start(&snap, on_snapshot_object); },
       " [" + snapshot + "] Failed to create snapshot.",
       ": Could not start/stop snapshot of repository - injected"},
      {"stopSnapshot", [] { return dedup_make_snapshot_stop(); }, " [" + snapshot + "] Failed to stop snapshot.",
       ": Could not start/stop snapshot of repository - injected"},
      {"deleteObjectsByPatterns", [&] { return dedup_delete_pattern("a", &deleted, &kept); },
       " [" + std::string(typeid(q4dedup::ObjectNotFound).name()) + " - injected] Failed to delete object",
       ": Object not found: injected"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.method);
    // Earlier rows have logged lines of their own; without this the count of one below would fail
    // from the second row on.
    lines().clear();
    server_.add_fault(fault(r.method, FaultKind::Declared));
    EXPECT_EQ(r.run(), -1);
    std::string error = q4dedup::g_dedupLastError;
    EXPECT_TRUE(error.ends_with(r.error)) << error;
    // Error lines are not suppressed here, so these calls log one line in addition to filling the
    // last error, unlike in ReturnConventions.
    ASSERT_EQ(logged().size(), 1u);
    EXPECT_TRUE(logged()[0].ends_with(r.line)) << logged()[0];
  }
  dedup_fsck_args_destroy(args);
}

// Text from the server may contain percent signs. If it were ever used as a printf format, %s and
// %n would read or write through arguments that do not exist, so it has to be passed on as data.
TEST_F(MaintClient, ServerTextReachesTheLogAsText) {
  ASSERT_EQ(connect(), 0);
  // Sends the text as a Thrift application exception, the kind of answer that carries no result
  // record.
  raw("getServerStatus", message(EXCEPTION, "getServerStatus", app_exception("50%s%n%x full", 0)));
  dedup_no_error(1);
  EXPECT_EQ(dedup_gc_last_summary(), nullptr);
  dedup_no_error(0);
  ASSERT_EQ(logged().size(), 1u);
  // The percent sequences arrive unchanged at the end of the line.
  EXPECT_TRUE(logged()[0].ends_with(": Failed to retrieve GC summary. Exception caught: 50%s%n%x full")) << logged()[0];
}
