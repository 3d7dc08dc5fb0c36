// One S3 session against dedup_server's simulated bucket: uploads through
// the queue, a snapshot through its states, removals that the snapshot
// stops, the clean-up outside it, and a second server on an empty
// repository that downloads the snapshot and restores the objects.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"

using namespace client_test;
namespace fs = std::filesystem;

namespace {

// 2023-11-14 22:13:20 UTC, in milliseconds: every upload time of the bucket.
constexpr int64_t kT = 1700000000123;

// Both servers of a test take their directories from one temporary root, and options() gives them
// the same bucket below it, so what the first server uploads is there for the second. The time
// zone is process-wide state and is therefore saved and put back around the test.
class Maint3Session : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one are different settings, so the flag records which it was. The
    // text is copied before setenv, which may invalidate the pointer from getenv.
    had_tz_ = tz != nullptr;
    old_tz_ = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    // The C library picks up the new zone here. The golden reports hold 22:13:20, which is kT in
    // UTC; another zone would shift the hour.
    tzset();
    char tmpl[] = "/tmp/maint3_s3_XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable array and not a
    // string literal.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    // With the error_code overload a failed removal does not throw, and the time zone below is
    // still restored.
    std::error_code ec;
    fs::remove_all(root_, ec);
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    ClientTest::TearDown();
  }

  // Servers made with different repo names keep separate local data but share the bucket directory
  // and the prefix. The repository directory is created here, before the server is constructed on
  // it.
  dedup_server::Options options(const std::string& repo) const {
    dedup_server::Options o;
    o.dir = (root_ / repo).string();
    o.s3_dir = (root_ / "bucket").string();
    o.s3_prefix = "p/";
    // A fixed clock gives the same upload time in every report, so whole outputs can be compared
    // as text.
    o.s3_clock = [] { return kT; };
    // Held uploads stay in the queue long enough for the test to see 0/4 done; dedup_s3_data_sync
    // then brings them through.
    o.s3_hold_uploads = true;
    fs::create_directories(o.dir);
    return o;
  }

  // Runs one whole backup as a chain that stops at its first failing step. Closing the backup ends
  // the session's connection, so a good backup finishes by connecting again and the caller can go
  // on with administration calls.
  static bool store(int port, const std::string& name, const std::string& data) {
    uint64_t dup = 0, fresh = 0;
    // The session's own connection carries the backup and ends with it.
    bool ok = (q4dedup::DedupClient.thrift || dedup_connect("127.0.0.1", port) == 0) &&
              dedup_start_send(name.c_str(), 1) == 0 &&
              dedup_fwrite(data.data(), data.size(), 0) == data.size() && dedup_flush() == 0 &&
              dedup_close_stats(&dup, &fresh, nullptr) == 0;
    // After a failed step no new connection is made; the session stays as that step left it.
    return ok && dedup_connect("127.0.0.1", port) == 0;
  }

  // Reads one object and closes the session on both paths, so a caller has to connect again before
  // its next call. A failed start gives a marker text that differs from the random test data.
  static std::string fetch(const std::string& name) {
    if (dedup_start_recv_rpc(name.c_str()) != 0) {
      dedup_close();
      return "<start failed>";
    }
    // One read has to take the whole object: the largest one here is 1500 bytes, and anything
    // beyond 8192 would be cut off.
    std::string out(8192, '\0');
    uint64_t n = dedup_fread_rpc(out.data(), out.size());
    out.resize(n);
    dedup_close();
    return out;
  }

  fs::path root_;

 private:
  bool had_tz_ = false;
  std::string old_tz_;
};

// Compares both the return value, which must be 0, and the complete printed text. The call is
// evaluated once, inside the capture, and a wrong return value shows the client's last error.
#define EXPECT_REPORT(call, golden)                                         \
  do {                                                                      \
    std::string out_ = captured_stdout([&] { EXPECT_EQ((call), 0) << q4dedup::g_dedupLastError; }); \
    EXPECT_EQ(out_, golden);                                                \
  } while (0)

// Object files: "object <total> <new> <new chunks>" and one chunk line of
// 40 hex digits; data files: a 4-byte size before each chunk.
const char* const kObjectsListed =
    "-- obj-1                                                          71  2023-11-14 22:13:20\n"
    "-- obj-2                                                          71  2023-11-14 22:13:20\n"
    "Total objects: 2\nTotal size:    142 B (142)\n";

}  // namespace

// The steps build on each other: the reports depend on the uploads, removals and downloads made
// before them, so moving or adding one changes the golden texts that follow.
TEST_F(Maint3Session, BackupSnapshotRemoveAndDownloadIntoAnEmptyRepository) {
  // The two contents share no chunk, so each backup writes its own data file: 4 + 1000 = 1004
  // bytes for the first and 4 + 1500 = 1504 for the second.
  const std::string one = random_bytes(1000, 31);
  const std::string two = random_bytes(1500, 32);
  {
    // The inner scope ends this server's life before its directory is deleted below.
    dedup_server::Server a(options("repo-a"));
    a.start();
    ASSERT_EQ(dedup_connect("127.0.0.1", a.port()), 0);
    ASSERT_EQ(dedup_s3_start(), 0);
    ASSERT_TRUE(store(a.port(), "obj-1", one)) << q4dedup::g_dedupLastError;
    ASSERT_TRUE(store(a.port(), "obj-2", two));

    // Four uploads wait in the queue; the snapshot waits for them.
    EXPECT_REPORT(dedup_s3_data_status(),
                  "s3 data status:\n Alive data files:  0\n Total data files:  0\n Last sync:         -\n"
                  " Last full sync:    -\ns3 data current upload queue:\n Current file:      data-000001 0%\n"
                  " Done:              0/4\nNo pending downloads\n\n");
    EXPECT_REPORT(dedup_s3_snapshot_start(0),
                  "S3 snapshot creation status:\nState:         STARTED\nName:          snap-1\nForce start:   NO\n");
    // The wait list names a data file ahead of the object that uses it, four entries for two
    // backups.
    EXPECT_REPORT(dedup_s3_snapshot_status(),
                  "S3 snapshot status:\nState:         IN_PROGRESS\nName:          snap-1\nWaiting for upload:\n"
                  " - data-000001\n - obj-1\n - data-000002\n - obj-2\n Total number: 4\n");
    ASSERT_EQ(dedup_s3_data_sync(), 0);
    // Starting from OFF shows that the WORKING checked below was written by the call.
    S3_STATE state = S3_STATE_OFF;
    EXPECT_REPORT(dedup_s3_status(&state),
                  "s3 status:\n Status:             Working\n Message:            uploads idle\n"
                  " Bucket:             bucket\n Prefix:             p/\n Read only:          FALSE\n"
                  " Upload parallelism: 4\n Upload part size:   8\n\n");
    EXPECT_EQ(state, S3_STATE_WORKING);
    EXPECT_REPORT(dedup_s3_object_status(), std::string("s3 object files status:\n") + kObjectsListed);
    EXPECT_REPORT(dedup_s3_object_list("obj", 0), std::string("s3 object files list:\n") + kObjectsListed);
    // With 1 as second argument the rows say where the object is instead of when it was uploaded.
    // A null pattern lists both objects.
    EXPECT_REPORT(dedup_s3_object_list(nullptr, 1),
                  "s3 object files list:\n"
                  "-- obj-1                                                          71 in local repository\n"
                  "-- obj-2                                                          71 in local repository\n"
                  "Total objects: 2\nTotal size:    142 B (142)\n");
    // The total is 1004 + 1504 = 2508. Sizes are printed in units of 1000 and cut, not rounded,
    // which is why 2508 shows as 2.50 kB.
    EXPECT_REPORT(dedup_s3_data_list("", 1),
                  "s3 data files list:\n"
                  "-- data-000001                                              1004  2023-11-14 22:13:20\n"
                  "-- data-000002                                              1504  2023-11-14 22:13:20\n"
                  "Total data: 2\nTotal size: 2.50 kB (2508)\n");
    // The sync was enough to finish the snapshot; no second start is needed. Its total covers data
    // and object files, 1004 + 1504 + 71 + 71 = 2650, while the 70 bytes are the size of the
    // snapshot's own file.
    EXPECT_REPORT(dedup_s3_snapshot_status(),
                  "S3 snapshot status:\nState:         FINISHED\nName:          snap-1\nSnapshot info:\n"
                  " Name:         snap-1\n Size:         70 B (70)\n S3 key:       p/snapshots/snap-1\n"
                  " Snapshot files:\n"
                  "  -- data-000001                                              1004  2023-11-14 22:13:20\n"
                  "  -- data-000002                                              1504  2023-11-14 22:13:20\n"
                  "  -- obj-1                                                      71  2023-11-14 22:13:20\n"
                  "  -- obj-2                                                      71  2023-11-14 22:13:20\n"
                  "  Total data: 4\nTotal size: 2.65 kB (2650)\n");
    EXPECT_REPORT(dedup_s3_snapshot_list(""),
                  "s3 snapshots list\n"
                  "-- snap-1                               70  2023-11-14 22:13:20   p/snapshots/snap-1\n"
                  "Total data: 1\nTotal size: 70 B (70)\n");

    // A third object after the snapshot; removing it goes through, the
    // snapshot keeps the others.
    ASSERT_TRUE(store(a.port(), "obj-3", random_bytes(500, 33)));
    // Uploads are still held, so the third object needs its own sync to reach the bucket.
    ASSERT_EQ(dedup_s3_data_sync(), 0);
    // The pattern matches obj-1 and obj-3 but not obj-2. A partly refused removal still returns 0;
    // the second section of the report is where the refusal shows, with the snapshot that causes
    // it.
    EXPECT_REPORT(dedup_s3_object_remove("obj-[13]", ""),
                  "Object files removed from s3:\n"
                  "-- obj-3                                               2023-11-14 22:13:20\n"
                  "Total objects: 1\n\n"
                  "Object files NOT removed from s3 because of usage in snapshot:\n"
                  "-- obj-1                                               2023-11-14 22:13:20                         snap-1\n"
                  "Total objects: 1\n");
    // Here nothing at all is removed, and the call returns 0 all the same.
    EXPECT_REPORT(dedup_s3_data_remove("data-000001", ""),
                  "Data files removed from s3:\nTotal data: 0\n\n"
                  "Data files NOT removed from s3 because of usage in snapshot:\n"
                  "-- data-000001                                         2023-11-14 22:13:20                         snap-1\n"
                  "Total data: 1\n");
    // data-000003 belongs to the removed obj-3 and is the one file left outside the snapshot.
    // obj-3 itself is not listed, because the earlier removal already took it to the trash.
    EXPECT_REPORT(dedup_s3_snapshot_remove_files_not_in("snap-1"),
                  "Files removed from s3\n--   p/data/data-000003\nTotal data: 1\n");
    // Removal has two stages: obj-3 left the object list above and leaves the trash here.
    EXPECT_REPORT(dedup_s3_object_remove_trash(""),
                  "Object files removed from s3 trash:\n"
                  "-- obj-3                                               2023-11-14 22:13:20\n"
                  "Total objects: 1\n");
    EXPECT_EQ(dedup_close(), 0);
    a.stop();
  }
  // The local data is lost.
  fs::remove_all(root_ / "repo-a");

  dedup_server::Server b(options("repo-b"));
  b.start();
  ASSERT_EQ(dedup_connect("127.0.0.1", b.port()), 0);
  // The new repository knows nothing of the object yet. The failed fetch has closed the session,
  // hence the second connect.
  EXPECT_NE(fetch("obj-1"), one);
  ASSERT_EQ(dedup_connect("127.0.0.1", b.port()), 0);
  ASSERT_EQ(dedup_s3_start(), 0);
  // An object file alone cannot be published; with its data file it can.
  EXPECT_REPORT(dedup_s3_object_get("obj-1"),
                "\nObjects could not be published to local repository:\n Name:            obj-1\n"
                " Upload time:     2023-11-14 22:13:20\n Notes:           1 chunks missing\n\n"
                "Total objects: 1\nTotal size:    71 B (71)\n");
  // This file carries the one chunk that obj-1 was missing.
  EXPECT_REPORT(dedup_s3_data_download("data-000001", 0),
                "Got data files from s3:\n"
                "-- data-000001                                              1004  2023-11-14 22:13:20\n"
                "Total data: 1\nTotal size: 1.00 kB (1004)\n");
  // The same call that was refused a moment ago now publishes, since the chunk is present locally.
  EXPECT_REPORT(dedup_s3_object_get("obj-1"),
                "Objects published to local repository:\n"
                "Filename (Total MiB / MiB After DeDupe) (DeDupe Ratio):\n"
                "-- obj-1                                                         1000 :            1000 (  0.00%)\n"
                "Total objects: 1\n");
  // The snapshot brings the rest.
  EXPECT_REPORT(dedup_s3_snapshot_get("snap-1"),
                "s3 files wich are not in local repo:\n"
                "-- data-000002                                                  downloaded\n"
                "-- obj-2                                                         published\n"
                "Total files: 2\n");
  // Repeating the call finds nothing left to fetch, so it can be run again after a complete
  // download.
  EXPECT_REPORT(dedup_s3_snapshot_get("snap-1"), "All files are present in local repo\n");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing a thousand binary bytes.
  EXPECT_TRUE(fetch("obj-1") == one);
  ASSERT_EQ(dedup_connect("127.0.0.1", b.port()), 0);
  EXPECT_TRUE(fetch("obj-2") == two);
  ASSERT_EQ(dedup_connect("127.0.0.1", b.port()), 0);
  // Objects that are already local are reported in a section of their own, and this is not an
  // error.
  EXPECT_REPORT(dedup_s3_object_get("obj-*"),
                "\nObjects already exists in local repository:\n"
                "-- obj-1                                                          71  2023-11-14 22:13:20\n"
                "-- obj-2                                                          71  2023-11-14 22:13:20\n"
                "Total objects: 2\nTotal size:    142 B (142)\n");
  // Two data files are counted, because data-000003 was removed from the bucket by the first
  // server.
  EXPECT_REPORT(dedup_s3_data_status(),
                "s3 data status:\n Alive data files:  2\n Total data files:  2\n Last sync:         -\n"
                " Last full sync:    -\nNo pending uploads\nNo pending downloads\n\n");

  // Without its snapshot, the object file goes to the trash.
  EXPECT_REPORT(dedup_s3_snapshot_remove("snap-*"),
                "Snapshot removed from s3\n-- snap-1                                               p/snapshots/snap-1\n"
                "Total data: 1\n");
  // The exact name that the snapshot protected before is now removed. The refused section is
  // printed even with a total of 0.
  EXPECT_REPORT(dedup_s3_object_remove("obj-1", ""),
                "Object files removed from s3:\n"
                "-- obj-1                                               2023-11-14 22:13:20\n"
                "Total objects: 1\n\n"
                "Object files NOT removed from s3 because of usage in snapshot:\nTotal objects: 0\n");
  EXPECT_EQ(dedup_close(), 0);
  b.stop();
}

// Runs one table of calls twice, first with the component off and then working on a read-only
// bucket.
TEST_F(Maint3Session, OffOrReadOnlyComponentRefusesAsEachCallSays) {
  dedup_server::Options o = options("repo");
  // The bucket is read-only from the start, yet the first pass expects the message about the
  // component being off, so that check comes first.
  o.s3_readonly = true;
  dedup_server::Server s(o);
  s.start();
  ASSERT_EQ(dedup_connect("127.0.0.1", s.port()), 0);
  struct Case {
    std::function<int()> call;
    // True for the calls that a read-only bucket refuses. dedup_s3_data_sync is among them;
    // stopping a download or the component is not.
    bool is_change;
  };
  const Case cases[] = {
      {[] { return dedup_s3_object_status(); }, false},
      {[] { return dedup_s3_object_list("", 0); }, false},
      {[] { return dedup_s3_object_list("", 1); }, false},
      {[] { return dedup_s3_object_get("o"); }, false},
      {[] { return dedup_s3_object_remove("o", ""); }, true},
      {[] { return dedup_s3_object_remove_trash(""); }, true},
      {[] { return dedup_s3_data_status(); }, false},
      {[] { return dedup_s3_data_list("", 0); }, false},
      {[] { return dedup_s3_data_download("", 0); }, false},
      {[] { return dedup_s3_data_download_stop(); }, false},
      {[] { return dedup_s3_data_sync(); }, true},
      {[] { return dedup_s3_data_remove("d", ""); }, true},
      {[] { return dedup_s3_data_remove_trash(""); }, true},
      {[] { return dedup_s3_snapshot_start(1); }, true},
      {[] { return dedup_s3_snapshot_status(); }, false},
      {[] { return dedup_s3_snapshot_list(""); }, false},
      {[] { return dedup_s3_snapshot_info("s"); }, false},
      {[] { return dedup_s3_snapshot_get("s"); }, false},
      {[] { return dedup_s3_snapshot_remove("*"); }, true},
      {[] { return dedup_s3_snapshot_remove_files_not_in("s"); }, true},
      {[] { return dedup_s3_stop(); }, false},
  };
  // Off: every call fails and prints nothing; the status record calls stay
  // silent.
  for (const Case& c : cases) {
    std::string out = captured_stdout([&] { EXPECT_EQ(c.call(), -1); });
    EXPECT_EQ(out, "");
    // back() on an empty list would be undefined, so the test ends here if nothing was logged.
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find("S3 component is off"), std::string::npos) << logged().back();
  }
  std::strcpy(q4dedup::g_dedupLastError, "before");
  // The ones show that a failed call still resets the record: the two fields checked below come
  // back as 0.
  S3ConDataFilesStatus data{1, 1, 1, 1};
  EXPECT_EQ(s3_data_status(&data), -1);
  EXPECT_EQ(data.totalDataFiles, 0);
  EXPECT_EQ(data.lastTimeSync, 0);
  S3ConStatus status{};
  // Unlike s3_data_status, this call succeeds while the component is off, because off is itself a
  // valid answer.
  EXPECT_EQ(s3_status(&status), 0);
  EXPECT_EQ(status.state, S3_STATE_OFF);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");

  // Working on a read-only bucket: the changes alone are refused.
  ASSERT_EQ(dedup_s3_start(), 0);
  for (const Case& c : cases) {
    // Skipping these also skips dedup_s3_stop, so the component is still working for the status
    // call after the loop.
    if (!c.is_change) continue;
    EXPECT_EQ(c.call(), -1);
    ASSERT_FALSE(logged().empty());
    EXPECT_NE(logged().back().find("S3 bucket is read-only"), std::string::npos) << logged().back();
  }
  EXPECT_EQ(s3_data_status(&data), 0);
  EXPECT_EQ(dedup_close(), 0);
}
