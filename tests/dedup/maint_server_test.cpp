// Administration calls acting on dedup_server's store: garbage collection,
// fsck with a damaged chunk, repair from a second store, snapshots,
// deletion by pattern, and the requests the server received.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"

using namespace client_test;

namespace {

namespace fs = std::filesystem;

// Writes data as object name to the server on port; the session ends closed.
bool store(int port, const std::string& name, const std::string& data) {
  // Each step runs only if the one before succeeded, so true means the whole backup went through.
  // Tests that go on to use the session must connect again.
  if (dedup_connect("127.0.0.1", port) != 0 || dedup_start_send(name.c_str(), 1) != 0) return false;
  if (dedup_fwrite(data.data(), data.size(), 0) != data.size()) return false;
  uint64_t dup = 0, fresh = 0;
  return dedup_flush() == 0 && dedup_close_stats(&dup, &fresh, nullptr) == 0;
}

// Polls the GC state until it leaves Running (bounded).
GC_STATE_TYPE wait_gc() {
  GC_STATE_TYPE state = GC_STATE_RUNNING;
  // At most 500 rounds of 10 ms, about five seconds. A run still going then is returned as
  // Running, which fails the caller's comparison.
  for (int i = 0; i < 500 && state == GC_STATE_RUNNING; ++i) {
    // A failed status call is reported as a state none of the tests expects, so it cannot pass for
    // a finished run.
    if (dedup_gc_process_status(&state) != 0) return GC_STATE_SHUTDOWN_REQUESTED;
    if (state == GC_STATE_RUNNING) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return state;
}

// Returns the trash size from the server status, or the largest size_t if the call fails, which
// matches no expected size. The status owns four separately allocated parts, released here. The
// counter is a plain member of the local struct and stays readable afterwards.
size_t status_deleted_bytes() {
  DedupServerStatus st{};
  if (dedup_server_status(&st) != 0) return ~size_t{0};
  std::free(st.jvmArgs);
  dedup_gc_free_summary(st.gcSummary);
  dedup_encryption_free_summary(st.encryptionSummary);
  dedup_active_tasks_free(st.activeTasks);
  return st.deletedBytes;
}

// The listing callbacks carry no context argument, so they collect into these namespace variables.
// Tests clear them before a listing, otherwise names from an earlier one would remain.
std::vector<std::string> names;
void on_name(const char* n) { names.push_back(n); }
// Joins class and name into one string, so object x1 is recorded as "object:x1".
void on_object(const char* cls, const char* url) { names.push_back(std::string(cls) + ":" + url); }

// Holds copies of the id and the result, so they can be examined after the enumeration has
// returned and the summary has been freed.
struct Seen {
  std::string id;
  SimulateRecoverResult r;
};
std::vector<Seen> results;
void on_result(const char* id, const SimulateRecoverResult* r) { results.push_back({id, *r}); }

// Adds scratch directories to the client fixture. Tests ask temp_dir for a path, and TearDown
// deletes each one handed out, also when an ASSERT ended the test early.
class MaintServer : public ClientTest {
 protected:
  void TearDown() override {
    for (const fs::path& d : dirs_) fs::remove_all(d);
    ClientTest::TearDown();
  }
  // Returns a path that does not exist: leftovers are removed and nothing is created. Using one
  // tag twice in a process would delete the first directory.
  fs::path temp_dir(const std::string& tag) {
    fs::path d = fs::temp_directory_path() / ("maint_" + tag + "_" + std::to_string(getpid()));
    fs::remove_all(d);
    dirs_.push_back(d);
    return d;
  }
  std::vector<fs::path> dirs_;
};

}  // namespace

// Deleting a-copy must free nothing because a still uses the same chunks. Of the 350000 bytes
// stored, only the 150000 of b are garbage.
TEST_F(MaintServer, GcFreesOnlyUnusedChunksAndEmptiesTheTrash) {
  const std::string a = random_bytes(200000, 1), b = random_bytes(150000, 2);
  ASSERT_TRUE(store(port(), "a", a));
  ASSERT_TRUE(store(port(), "a-copy", a));
  ASSERT_TRUE(store(port(), "b", b));
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_delete("b"), 0);
  ASSERT_EQ(dedup_delete("a-copy"), 0);
  time_t before = std::time(nullptr);
  ASSERT_EQ(dedup_gc_start(0, 0), 0);
  // The run continues after dedup_gc_start returns, so the summary is fetched only once the state
  // has left Running.
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  gc_summary_t s = dedup_gc_last_summary();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(dedup_gc_bytes_garbage(s), b.size());
  // The total is 350000 and not 550000, since the second copy of a added no chunks.
  EXPECT_EQ(dedup_gc_bytes_total(s), a.size() + b.size());
  EXPECT_EQ(dedup_gc_bytes_processed(s), a.size() + b.size());
  EXPECT_GE(dedup_gc_start_timestamp(s), before);
  EXPECT_GE(dedup_gc_end_timestamp(s), dedup_gc_start_timestamp(s));
  EXPECT_LE(dedup_gc_end_timestamp(s), std::time(nullptr));
  EXPECT_STREQ(dedup_gc_status_msg(s), "finished");
  dedup_gc_free_summary(s);
  // Collected bytes are moved to the trash first and still count as deleted bytes. The next calls
  // empty it by age in days: 1 matches nothing, 0 takes everything.
  EXPECT_EQ(status_deleted_bytes(), b.size());
  EXPECT_EQ(dedup_repo_delete_trash(1), 0) << "nothing in the trash is a day old";
  EXPECT_GT(dedup_repo_delete_trash(0), 0);
  EXPECT_EQ(status_deleted_bytes(), 0u);
  dedup_close();
  EXPECT_EQ(restore("a", 65536), a);
}

// Thousands of chunks, half of them collected: every chunk left is still
// found, and every collected one is asked for again.
TEST_F(MaintServer, GcOfManyChunksKeepsTheOthersFindable) {
  // Two objects of 6 MiB from different seeds, so neither can lend chunks to the other.
  const std::string kept = random_bytes(6 << 20, 11), dropped = random_bytes(6 << 20, 12);
  // Stored second, chunks of the object kept lie past those collected.
  ASSERT_TRUE(store(port(), "dropped", dropped));
  ASSERT_TRUE(store(port(), "kept", kept));
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_delete("dropped"), 0);
  ASSERT_EQ(dedup_gc_start(0, 0), 0);
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  dedup_close();
  // Compared inside EXPECT_TRUE, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(restore("kept", 1 << 20) == kept);
  // New bytes stored by a second backup of each: none for the one kept, all
  // of the collected one.
  for (const auto& [data, fresh_bytes] : {std::pair{&kept, uint64_t{0}}, std::pair{&dropped, uint64_t{dropped.size()}}}) {
    ASSERT_EQ(dedup_connect("127.0.0.1", port()), 0);
    // New object names force a real second backup. The address comparison tells which of the two
    // buffers this round is using.
    ASSERT_EQ(dedup_start_send(data == &kept ? "kept2" : "dropped2", 1), 0);
    ASSERT_EQ(dedup_fwrite(data->data(), data->size(), 0), data->size());
    uint64_t dup = 0, fresh = 0;
    ASSERT_EQ(dedup_flush(), 0);
    ASSERT_EQ(dedup_close_stats(&dup, &fresh, nullptr), 0);
    // The server reports 0 new bytes for the kept data and all 6291456 for the dropped data. Any
    // other figure means the chunk lookup after the collection is wrong.
    EXPECT_EQ(fresh, fresh_bytes) << (data == &kept ? "kept" : "dropped");
  }
}

// Uses its own server with a 50 ms delay per GC step. Without the delay the run could finish
// before the state check, the second start and the stop reach it.
TEST_F(MaintServer, AStoppedGcRunShowsAborted) {
  dedup_server::Options o;
  o.gc_step_delay_ms = 50;
  dedup_server::Server slow(o);
  slow.start();
  ASSERT_TRUE(store(slow.port(), "gone", random_bytes(300000, 3)));
  ASSERT_EQ(dedup_connect("127.0.0.1", slow.port()), 0);
  ASSERT_EQ(dedup_delete("gone"), 0);
  // The first argument 1 selects crypt mode, confirmed by the log line here and by the
  // startFullGcCrypt count further down.
  ASSERT_EQ(dedup_gc_start(1, 0), 0);
  EXPECT_EQ(logged(DEDUP_INFO), (std::vector<std::string>{"GC started in crypt mode"}));
  GC_STATE_TYPE state{};
  ASSERT_EQ(dedup_gc_process_status(&state), 0);
  EXPECT_EQ(state, GC_STATE_RUNNING);
  EXPECT_EQ(dedup_gc_start(0, 0), 1) << "a second run is refused while one runs";
  EXPECT_EQ(dedup_gc_stop(), 0);
  EXPECT_EQ(wait_gc(), GC_STATE_ABORTED);
  EXPECT_EQ(dedup_gc_stop(), 1) << "nothing left to stop";
  gc_summary_t s = dedup_gc_last_summary();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(dedup_gc_status_msg(s), "aborted");
  // The deleted object held 300000 bytes. Less garbage than that shows the run ended before it had
  // gone through everything.
  EXPECT_LT(dedup_gc_bytes_garbage(s), 300000u);
  dedup_gc_free_summary(s);
  EXPECT_EQ(slow.calls("startFullGcCrypt"), 1);
  dedup_close();
  slow.stop();
}

// Keeps a second copy of object a in another repository, damages the copy in the main one, and
// runs the same check before and after the repair. Only the expected loss and status of a differ
// between the two runs.
TEST_F(MaintServer, FsckFindsADamagedChunkAndRepairBringsItBack) {
  // Objects below the least chunk size are one chunk each.
  const std::string a = random_bytes(1000, 4), b = random_bytes(1500, 5);
  ASSERT_TRUE(store(port(), "a", a));
  ASSERT_TRUE(store(port(), "b", b));
  dedup_server::Options o;
  o.dir = temp_dir("second").string();
  dedup_server::Server second(o);
  second.start();
  ASSERT_TRUE(store(second.port(), "a", a));
  // The repair below takes the second store by its directory path, so that server is stopped first
  // and need not be running.
  second.stop();
  server_.damage_chunk("a", 0);

  ASSERT_EQ(connect(), 0);
  fsck_args_t args = dedup_fsck_args_make();
  // Runs one fsck and compares its summary: 2500 bytes processed each time, and lost bytes of 1000
  // before the repair and 0 after it. A failing ASSERT in here leaves only the lambda, not the
  // test.
  auto check = [&](size_t lost, simulate_recover_status_t a_status) {
    ASSERT_EQ(dedup_fsck_start(args), 0);
    fsck_summary_t s = dedup_fsck_last_summary();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(dedup_fsck_dcsummary(s).processedBytes, a.size() + b.size());
    EXPECT_EQ(dedup_fsck_dcsummary(s).lostBytes, lost);
    EXPECT_EQ(dedup_fsck_run_status(s), FSCK_STOPPED);
    // The enumeration callback appends to a shared list, so the entries of the first run have to
    // go before the second.
    results.clear();
    dedup_fsck_enumerate_results(s, on_result);
    // Ends the lambda on a wrong count, since the lines below index both entries.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].id, "a");
    EXPECT_EQ(results[0].r.overallStatus, a_status);
    EXPECT_EQ(results[0].r.bytesNotRecovered, lost);
    EXPECT_EQ(results[0].r.checkResult, FSCK_OBJECT_CHECK_RESULT_FULLCHECK);
    EXPECT_EQ(results[1].id, "b");
    EXPECT_EQ(results[1].r.overallStatus, RECOVER_OK);
    dedup_fsck_free_summary(s);
  };
  check(a.size(), RECOVER_DATA_PROBLEM);

  ASSERT_EQ(dedup_repository_repair_start(1, 1, nullptr, o.dir.c_str()), 0);
  // Preset to Running, so a status call that left the variable alone would fail the check. The
  // state is read once without polling: the repair is expected to be over when the start call
  // returns.
  REPOSITORY_REPAIR_STATE_TYPE state = REPOSITORY_REPAIR_STATE_RUNNING;
  ASSERT_EQ(dedup_repository_repair_status(&state), 0);
  EXPECT_EQ(state, REPOSITORY_REPAIR_STATE_STOPPED);
  RepositoryRepairSummary r{};
  ASSERT_EQ(dedup_repository_repair_result(&r), 0);
  EXPECT_EQ(r.allLogfilesCount, 1);
  EXPECT_EQ(r.logfilesProcessedCount, 1);
  // One chunk missing and one found, because a consists of a single chunk and b was not damaged.
  EXPECT_EQ(r.allMissingChunksCount, 1);
  EXPECT_EQ(r.foundChunksCount, 1);
  check(0, RECOVER_OK);
  dedup_fsck_args_destroy(args);
  dedup_close();
  EXPECT_EQ(restore("a", 4096), a);
}

TEST_F(MaintServer, SnapshotsListingsAndDeletionByPattern) {
  // Stored out of name order on purpose for the sorted lists below. The digit is the second
  // argument, so x1 and y1 are made by identical calls.
  for (const char* n : {"x2", "x1", "y1"}) ASSERT_TRUE(store(port(), n, random_bytes(3000, n[1])));
  ASSERT_EQ(connect(), 0);
  RepositorySnapshot snap{};
  names.clear();
  ASSERT_EQ(dedup_make_snapshot(&snap, on_object), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"object:x1", "object:x2", "object:y1"}));
  EXPECT_GT(snap.cdate, 0u);
  // The one-call snapshot leaves none open, so the status is 0. One begun with the start call
  // stays open, with status 1, until it is stopped, and meanwhile a second start is refused.
  EXPECT_EQ(dedup_make_snapshot_status(), 0);
  ASSERT_EQ(dedup_make_snapshot_start(&snap, on_object), 0);
  EXPECT_EQ(dedup_make_snapshot_status(), 1);
  EXPECT_EQ(dedup_make_snapshot_start(&snap, on_object), -1);
  EXPECT_EQ(dedup_make_snapshot_stop(), 0);
  EXPECT_EQ(dedup_make_snapshot_stop(), -1);
  EXPECT_TRUE(std::string(q4dedup::g_dedupLastError).ends_with("Failed to stop snapshot."));

  names.clear();
  ASSERT_EQ(dedup_list_images2(on_name, "x*"), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"x1", "x2"}));

  // The counters start at 1 and 0 to show that the call adds to them: two deletions turn 1 into 3,
  // and one pattern without a match turns 0 into 1.
  int deleted = 1, kept = 0;
  testing::internal::CaptureStdout();
  // The text holds two patterns separated by a blank. Deleted names are printed first, then the
  // pattern that matched nothing, although zz was given first.
  ASSERT_EQ(dedup_delete_pattern("zz x*", &deleted, &kept), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK x1\nOK x2\nNOK zz\n");
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(kept, 1);
  names.clear();
  ASSERT_EQ(dedup_list_images(on_name), 0);
  EXPECT_EQ(names, (std::vector<std::string>{"y1"}));
  dedup_close();

  // An open transfer: nothing sent, no text.
  ASSERT_EQ(connect(), 0);
  ASSERT_EQ(dedup_start_send("new", 1), 0);
  // A marker text: if the refused call wrote an error message, the comparison below would no
  // longer find it.
  std::strcpy(q4dedup::g_dedupLastError, "before");
  testing::internal::CaptureStdout();
  EXPECT_EQ(dedup_delete_pattern("y1", &deleted, &kept), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  // Still 1 from the earlier deletion, so the refused call never reached the server.
  EXPECT_EQ(server_.calls("deleteObjectsByPatterns"), 1);
  dedup_close();
}

// Runs a table of fsck settings. Each row changes fresh arguments, starts a run, and inspects the
// request the server recorded, which shows how the setters translate, default or drop values.
TEST_F(MaintServer, RequestsAsTheServerReceivedThem) {
  ASSERT_EQ(connect(), 0);
  // A summary with neither repository state nor restart point, and one with both.
  fsck_summary_t empty = dedup_fsck_last_summary();
  ASSERT_NE(empty, nullptr);
  fsck_args_t run = dedup_fsck_args_make();
  ASSERT_EQ(dedup_fsck_start(run), 0);
  dedup_fsck_args_destroy(run);
  fsck_summary_t full = dedup_fsck_last_summary();
  ASSERT_NE(full, nullptr);
  // The list of calls compared at the end of the test must hold only what follows this point.
  server_.reset_calls();

  struct Row {
    const char* state;
    std::function<void(fsck_args_t)> set;
    std::function<void(const q4dedup::FsckRequest&)> check;
  };
  auto no_incremental = [](const q4dedup::FsckRequest& r) { EXPECT_FALSE(r.__isset.incremental); };
  // Returns a check that owns a copy of the wanted names, since the parameter is gone by the time
  // the row runs.
  auto objects = [](std::vector<std::string> want) {
    return [want](const q4dedup::FsckRequest& r) { EXPECT_EQ(r.fsckObjectsList, want); };
  };
  time_t now = std::time(nullptr);
  const std::vector<Row> rows = {
      {"fresh", [](fsck_args_t) {},
       [&](const q4dedup::FsckRequest& r) {
         EXPECT_NEAR(static_cast<double>(r.requestId), static_cast<double>(now), 5);
         EXPECT_FALSE(r.__isset.autopurgeThreshold);
         EXPECT_FALSE(r.__isset.incremental);
         EXPECT_TRUE(r.__isset.dataCheckState && r.__isset.fsckObjectsList && r.__isset.fsckMetaDataCheck);
         EXPECT_EQ(r.dataCheckState, 1);
         EXPECT_TRUE(r.fsckObjectsList.empty());
         EXPECT_EQ(r.fsckMetaDataCheck, 0);
       }},
      {"autopurge 5", [](fsck_args_t a) { dedup_fsck_args_autopurge(a, 5); },
       [](const q4dedup::FsckRequest& r) {
         // A threshold of 5 is sent as 1.
         EXPECT_TRUE(r.__isset.autopurgeThreshold);
         EXPECT_EQ(r.autopurgeThreshold, 1);
       }},
      {"checks 7", [](fsck_args_t a) {
         // 7 is outside both enumerations, and the request then carries the same values as
         // untouched arguments, 1 and 0.
         dedup_fsck_args_data_check(a, static_cast<fsck_data_check_t>(7));
         dedup_fsck_args_meta_data_check(a, static_cast<fsck_meta_data_check_t>(7));
       },
       [](const q4dedup::FsckRequest& r) {
         EXPECT_EQ(r.dataCheckState, 1);
         EXPECT_EQ(r.fsckMetaDataCheck, 0);
       }},
      {"checks off and only", [](fsck_args_t a) {
         dedup_fsck_args_data_check(a, DATA_CHECK_OFF);
         dedup_fsck_args_meta_data_check(a, META_DATA_CHECK_ONLY);
       },
       [](const q4dedup::FsckRequest& r) {
         EXPECT_EQ(r.dataCheckState, 0);
         EXPECT_EQ(r.fsckMetaDataCheck, 2);
       }},
      {"objects since 0", [](fsck_args_t a) { dedup_fsck_args_limit_objects(a, 0); }, no_incremental},
      {"objects since 3", [](fsck_args_t a) { dedup_fsck_args_limit_objects(a, 3); },
       [](const q4dedup::FsckRequest& r) {
         // The limit is multiplied by 1000, so 3 arrives as 3000. A limit of 0, in the row above,
         // leaves the whole incremental part unset.
         ASSERT_TRUE(r.__isset.incremental);
         EXPECT_EQ(r.incremental.version, 2);
         EXPECT_TRUE(r.incremental.__isset.limitObjectsSince);
         EXPECT_EQ(r.incremental.limitObjectsSince, 3000);
         EXPECT_FALSE(r.incremental.__isset.limitDataSince);
       }},
      {"offset 4096", [](fsck_args_t a) { dedup_fsck_args_unsafe_set_incremental_offset(a, 4096); },
       [](const q4dedup::FsckRequest& r) {
         ASSERT_TRUE(r.__isset.incremental);
         EXPECT_EQ(r.incremental.version, 2);
         EXPECT_FALSE(r.incremental.__isset.limitObjectsSince);
         EXPECT_FALSE(r.incremental.__isset.limitMetadataSince);
         EXPECT_FALSE(r.incremental.__isset.objectCommands);
         ASSERT_TRUE(r.incremental.__isset.limitDataSince);
         EXPECT_EQ(r.incremental.limitDataSince.version, 1);
         EXPECT_EQ(r.incremental.limitDataSince.maxOffset, 4096);
         EXPECT_EQ(r.incremental.limitDataSince.cdate, 0);
         EXPECT_FALSE(r.incremental.limitDataSince.__isset.objects);
       }},
      {"offset, then a summary without state",
       [&](fsck_args_t a) {
         // The order matters: the offset creates the incremental part, and the summary without
         // repository state then removes it again.
         dedup_fsck_args_unsafe_set_incremental_offset(a, 4096);
         dedup_fsck_args_limit_data(a, empty);
       },
       no_incremental},
      {"data limit and restart point of a run",
       [&](fsck_args_t a) {
         dedup_fsck_args_limit_data(a, full);
         dedup_fsck_args_restart_from(a, full);
       },
       [&](const q4dedup::FsckRequest& r) {
         ASSERT_TRUE(r.__isset.incremental);
         // The handle is an opaque pointer to a q4dedup::FsckSummary, so the cast gives access to
         // the state that the request should repeat.
         const auto& f = *static_cast<q4dedup::FsckSummary*>(full);
         EXPECT_EQ(r.incremental.limitDataSince, f.repoState);
         EXPECT_EQ(r.incremental.limitDataSince.__isset.objects, f.repoState.__isset.objects);
       }},
      {"two names", [](fsck_args_t a) { dedup_fsck_args_objects_list(a, "a,b"); }, objects({"a", "b"})},
      {"doubled comma", [](fsck_args_t a) { dedup_fsck_args_objects_list(a, "a,,b"); }, objects({"a", "", "b"})},
      {"trailing comma", [](fsck_args_t a) { dedup_fsck_args_objects_list(a, "a,"); }, objects({"a"})},
      {"empty text", [](fsck_args_t a) {
         // A name is set first to prove that the empty text clears the list instead of leaving it
         // or appending to it.
         dedup_fsck_args_objects_list(a, "x");
         dedup_fsck_args_objects_list(a, "");
       },
       objects({})},
      {"null text", [](fsck_args_t a) {
         dedup_fsck_args_objects_list(a, "x");
         dedup_fsck_args_objects_list(a, nullptr);
       },
       objects({})},
      {"leading blank", [](fsck_args_t a) { dedup_fsck_args_objects_list(a, " a"); }, objects({" a"})},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.state);
    fsck_args_t a = dedup_fsck_args_make();
    r.set(a);
    // Counting before and after shows that one start sends exactly one request, and the last entry
    // is then the one belonging to this row.
    size_t before = server_.fsck_requests().size();
    ASSERT_EQ(dedup_fsck_start(a), 0);
    auto got = server_.fsck_requests();
    ASSERT_EQ(got.size(), before + 1);
    r.check(got.back());
    dedup_fsck_args_destroy(a);
  }
  // Released only after the loop, because the rows capture both handles by reference. The two null
  // calls that follow must return without effect.
  dedup_fsck_free_summary(empty);
  dedup_fsck_free_summary(full);
  dedup_fsck_free_summary(nullptr);
  dedup_fsck_args_destroy(nullptr);

  // Recreate mode and name, repair arguments.
  EXPECT_EQ(dedup_gc_recreate(GC_RECREATE_MODE_FILE, "store.tar.gz"), 0);
  // A run has to end before the next start, as a second one is refused while one is active.
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  // A name is cut at its first dot unless that dot leads it: "store.tar.gz" arrives as "store",
  // while ".store" stays whole.
  EXPECT_EQ(dedup_gc_recreate(GC_RECREATE_MODE_ALL, ".store"), 0);
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  // A mode outside the enumeration is sent as 0, the same value as GC_RECREATE_MODE_NONE.
  EXPECT_EQ(dedup_gc_recreate(static_cast<GC_RECREATE_MODE>(7), "plain"), 0);
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  EXPECT_EQ(dedup_gc_recreate(GC_RECREATE_MODE_NONE, ""), 0);
  EXPECT_EQ(wait_gc(), GC_STATE_STOPPED);
  EXPECT_EQ(dedup_repository_repair_start(1, 0, "r1", "s"), 0);
  // The first argument arrives inverted: 1 and -1 become 0, and 0 becomes 1. The second selects
  // "part" for 0 and "full" for 2. A null name and an empty one look the same to the server.
  EXPECT_EQ(dedup_repository_repair_start(0, 2, nullptr, "s"), 0);
  EXPECT_EQ(dedup_repository_repair_start(-1, 0, "", ""), 0);
  EXPECT_EQ(server_.call_args(),
            (std::vector<std::string>{"recreateGc:2|store", "recreateGc:1|.store", "recreateGc:0|plain",
                                      "recreateGc:0|", "startRepositoryRepair:0|part|r1|s",
                                      "startRepositoryRepair:1|full||s", "startRepositoryRepair:0|part||"}));
}

TEST_F(MaintServer, ANewRepositoryIsServedUnderItsLabel) {
  fs::path repo = temp_dir("init") / "repo";
  testing::internal::CaptureStdout();
  ASSERT_EQ(dedup_init(repo.c_str(), "11111111-2222-3333-4444-555555555555", "mylabel"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "STATUS=SUCCESS MSG=\n");
  dedup_server::Options o;
  o.dir = repo.string();
  {
    // The inner block ends the server's life before the repository files are examined below.
    dedup_server::Server s(o);
    s.start();
    const std::string data = random_bytes(5000, 9);
    ASSERT_TRUE(store(s.port(), "obj", data));
    ASSERT_EQ(dedup_connect("127.0.0.1", s.port()), 0);
    char buf[64];
    ASSERT_EQ(dedup_repo_label(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "mylabel");
    ASSERT_EQ(dedup_repo_uuid(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "11111111-2222-3333-4444-555555555555");
    DedupServerStatus st{};
    ASSERT_EQ(dedup_server_status(&st), 0);
    EXPECT_STREQ(st.label, "mylabel");
    EXPECT_EQ(st.objectsCount, 1u);
    std::free(st.jvmArgs);
    dedup_gc_free_summary(st.gcSummary);
    dedup_encryption_free_summary(st.encryptionSummary);
    dedup_active_tasks_free(st.activeTasks);
    dedup_close();
    s.stop();
  }
  EXPECT_FALSE(fs::is_empty(repo / "data"));
  EXPECT_FALSE(fs::is_empty(repo / "object"));
  EXPECT_EQ(fs::file_size(repo / "version.nq8"), 6u);
}
