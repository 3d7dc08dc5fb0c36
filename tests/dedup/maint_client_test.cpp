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

std::string reply(const std::string& method, const std::string& fields) {
  return message(REPLY, method, fields + stop());
}

std::string list_of(int8_t elem, const std::vector<std::string>& items) {
  std::string out = i8(elem) + i32(static_cast<int32_t>(items.size()));
  for (const auto& i : items) out += i;
  return out;
}

std::string gc_result(int64_t start_ms, const std::string& extra = "") {
  return f_i32(2, 1) + f_i64(3, start_ms) + extra + stop();
}

std::string repo_info(const std::string& label, const std::string& stat_extra, const std::string& extra = "") {
  std::string stat = f_i32(1, 0) + f_i32(2, 0) + f_i32(3, 0) + f_i64(4, 400) + f_i64(5, 500) + f_i64(6, 0) +
                     stat_extra + stop();
  return f_str(1, "uuid-1") + f_str(2, label) + f_struct(10, stat) + extra + stop();
}

// A server status with the required fields, the given repositories and more
// fields.
std::string server_status(const std::vector<std::string>& repos, const std::string& extra = "",
                          const std::string& gc = gc_result(0)) {
  std::string body = f_i32(1, 1) + f_i32(2, 0) + f_str(3, "server 9") + f_i32(20, 1) + f_struct(21, gc) +
                     field(LIST, 40) + list_of(STRUCT, repos) + extra + stop();
  return reply("getServerStatus", f_struct(0, body));
}

std::string captured_stdout(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

std::vector<std::string> images;
void on_image(const char* name) { images.push_back(name); }
std::vector<std::string> snapshot_objects;
void on_snapshot_object(const char* cls, const char* url) { snapshot_objects.push_back(std::string(cls) + "|" + url); }

class MaintClient : public ClientTest {
 protected:
  void raw(const std::string& method, const std::string& bytes) {
    server_.add_fault(fault(method, FaultKind::RawReply, 0, bytes));
  }
  void fail(const std::string& method) { server_.add_fault(fault(method, FaultKind::ErrorReply)); }
};

}  // namespace

TEST(MaintNoConnection, EveryCallFailsWithoutSendingOrPrinting) {
  ASSERT_FALSE(q4dedup::DedupClient.thrift);
  dedup_log_handler_t* old = dedup_disable_log();
  struct Row {
    const char* call;
    std::function<long long()> run;
    long long failure;
  };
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
    std::string out = captured_stdout([&] { EXPECT_EQ(r.run(), r.failure) << r.call; });
    EXPECT_EQ(out, "") << r.call;
  }
  EXPECT_EQ(gc_state, GC_STATE_RUNNING);
  EXPECT_EQ(repair_state, REPOSITORY_REPAIR_STATE_RUNNING);
  EXPECT_EQ(snap.maxOffset, 7u);
  EXPECT_EQ(deleted + kept, 0);
  EXPECT_TRUE(vec.empty() && images.empty() && snapshot_objects.empty());
  dedup_fsck_args_destroy(args);
  dedup_set_log_handler(old);
}

// Each call's success and failure values and where its failure goes.
TEST_F(MaintClient, ReturnConventions) {
  enum Report { LastError, LogHandler };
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
  auto handle = [](auto* p, auto release) {
    long long r = p ? 1 : 0;
    release(p);
    return r;
  };
  const std::string snapshot = f_struct(0, f_i32(1, 1) + f_i64(2, 1) + f_i64(3, 2) + stop());
  const std::string repair_result = f_struct(0, f_i32(1, 10) + f_i32(2, 4) + f_i32(11, 7) + f_i32(12, 5) + stop());
  const std::string empty_map = field(MAP, 0) + i8(STRING) + i8(BOOL) + i32(0);
  const std::string no_names = field(LIST, 0) + list_of(STRING, {});
  const std::string fsck_summary = f_struct(0, f_i32(1, 1) + f_i64(2, 0) + f_struct(4, f_i64(1, 0) + stop()) + stop());
  const std::string no_ddl = field(MAP, 0) + i8(STRING) + i8(STRUCT) + i32(0);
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
    std::string ok = r.method == "getServerStatus" ? server_status({repo_info("l", "")}) : reply(r.method, r.ok_fields);
    raw(r.method, ok);
    std::strcpy(q4dedup::g_dedupLastError, "before");
    EXPECT_EQ(r.run(), r.ok);
    EXPECT_STREQ(q4dedup::g_dedupLastError, "before") << "a success leaves the last error alone";
    if (status.jvmArgs) std::free(status.jvmArgs), status.jvmArgs = nullptr;
    dedup_gc_free_summary(status.gcSummary), status.gcSummary = nullptr;

    // The failure, with error lines suppressed.
    lines().clear();
    dedup_no_error(1);
    fail(r.method);
    EXPECT_EQ(r.run(), r.failure);
    dedup_no_error(0);
    std::string error = q4dedup::g_dedupLastError;
    if (r.report == LastError) {
      EXPECT_TRUE(error.ends_with(r.text)) << error;
      EXPECT_TRUE(logged().empty());
    } else {
      EXPECT_EQ(error, "before");
      ASSERT_EQ(logged().size(), 1u);
      EXPECT_NE(logged()[0].find(std::string(": ") + r.text + " Exception caught: injected error in " + r.method),
                std::string::npos)
          << logged()[0];
    }
  }
  EXPECT_EQ(repair_state, REPOSITORY_REPAIR_STATE_SHUTDOWN_REQUESTED);
  EXPECT_EQ(repair.allLogfilesCount, 10);
  EXPECT_EQ(repair.logfilesProcessedCount, 4);
  EXPECT_EQ(repair.allMissingChunksCount, 7);
  EXPECT_EQ(repair.foundChunksCount, 5);
  dedup_fsck_args_destroy(args);
}
