// Bucket reports of the S3 component (object files, data files, snapshots):
// golden output over raw replies written by the test's own encoder, the
// kept-for-snapshot marker, edge values and each call's failure form.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>

#include "client_fixture.hpp"
#include "q4dedup_admin.h"
#include "wire_bytes.hpp"

using namespace client_test;
using dedup_server::FaultKind;

namespace {

using namespace wire;

// One S3FileMeta; notes are left out when null.
std::string meta(const std::string& name, int64_t ts, int64_t size, const char* notes, const std::string& key = "k") {
  // Encodes one struct as five tagged fields and a closing stop. Null notes drop field 4 from the
  // bytes, while "" sends it with zero length, so a test can cover both an absent and an empty
  // note. The key goes out as field 5 even when the caller leaves it at the default.
  return f_str(1, name) + f_i64(2, ts) + f_i64(3, size) + (notes ? f_str(4, notes) : "") + f_str(5, key) + stop();
}

// Fixes the element type to STRUCT, so each string passed in must be a complete struct that ends
// with its own stop, as meta() builds it. The wire:: qualifier names the two-argument encoder
// explicitly, because this helper has the same name.
std::string list_of(const std::vector<std::string>& elems) { return wire::list_of(STRUCT, elems); }

// Puts the list in field 0, where a Thrift reply carries its return value. An empty vector still
// sends the field with a zero count; that is a successful empty answer, unlike reply(method, ""),
// which sets no result field and makes the listing calls fail.
std::string list_reply(const std::string& method, const std::vector<std::string>& elems) {
  return reply(method, field(LIST, 0) + list_of(elems));
}

// 2023-11-14 22:13:20 UTC, in milliseconds.
constexpr int64_t kT = 1700000000123;
// Longer than the name column, so the expected rows show that such a name is printed whole and
// pushes the rest of its row to the right.
const std::string kLong(60, 'L');

// Pins the process time zone to UTC for each test, since the expected reports contain formatted
// times and would otherwise depend on the host's zone. Tests queue a hand-encoded reply with
// raw(), make the call and compare the captured stdout.
class Maint3Client : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The value is copied into a string before setenv runs, because changing the environment can
    // invalidate the pointer that getenv returned.
    const char* tz = std::getenv("TZ");
    old_tz_ = tz ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ; the time conversion functions are not all required to do so
    // themselves, and a zone cached earlier could stay in force.
    tzset();
  }
  void TearDown() override {
    // An unset TZ is put back by unsetting it, not by writing an empty string: unset selects the
    // system's default zone, which an empty value need not do.
    if (had_tz_) setenv("TZ", old_tz_.c_str(), 1);
    else unsetenv("TZ");
    // Needed again after the restore, or later tests in the same process could go on using the
    // cached UTC setting.
    tzset();
    ClientTest::TearDown();
  }
  // Queues literal reply bytes for one method. A queued reply serves one call, so each client call
  // that should see crafted bytes needs its own raw() before it; the next call gets the server's
  // own answer.
  void raw(const std::string& method, const std::string& bytes) {
    server_.add_fault(fault(method, FaultKind::RawReply, 0, bytes));
  }

 private:
  std::string old_tz_;
  // Tells an unset TZ from one set to the empty string, since old_tz_ is empty in both cases.
  bool had_tz_ = false;
};

// Edge entries: a plain one, a time under 1000 ms, a name over 50
// characters, and a negative time under 1000 ms in magnitude.
const std::vector<std::string> kEntries = {meta("obj-a", kT, 1500, "n1"), meta("obj-b", 999, 0, nullptr),
                                           meta(kLong, kT, 12, "%s%n"), meta("obj-c", -999, 7, "")};

}  // namespace

// Uses plain TEST rather than the fixture, so no server is started and no connection is opened.
// Each call has to notice the missing client by itself and return -1.
TEST(Maint3NoConnection, EveryBucketCallFailsWithoutSendingOrPrinting) {
  // Precondition on process-wide state: a client left connected by an earlier test would make the
  // checks below meaningless. As a fatal assertion it also has to come before the log handler is
  // swapped, so that leaving early cannot skip the restore.
  ASSERT_FALSE(q4dedup::DedupClient.thrift);
  // Silences logging for the expected failures and keeps the previous handler, which is
  // process-wide and must be put back at the end.
  dedup_log_handler_t* old = dedup_disable_log();
  S3ConDataFilesStatus rec{1, 2, 3, 4};
  std::string out = captured_stdout([&] {
    EXPECT_EQ(dedup_s3_object_status(), -1);
    EXPECT_EQ(dedup_s3_object_list("p", 0), -1);
    EXPECT_EQ(dedup_s3_object_get("o"), -1);
    EXPECT_EQ(dedup_s3_object_remove("o", ""), -1);
    EXPECT_EQ(dedup_s3_object_remove_trash(""), -1);
    EXPECT_EQ(s3_data_status(&rec), -1);
    EXPECT_EQ(dedup_s3_data_status(), -1);
    EXPECT_EQ(dedup_s3_data_list("d", 0), -1);
    EXPECT_EQ(dedup_s3_data_download("d", 1), -1);
    EXPECT_EQ(dedup_s3_data_download_stop(), -1);
    EXPECT_EQ(dedup_s3_data_sync(), -1);
    EXPECT_EQ(dedup_s3_data_remove("d", ""), -1);
    EXPECT_EQ(dedup_s3_data_remove_trash(""), -1);
    EXPECT_EQ(dedup_s3_snapshot_start(0), -1);
    EXPECT_EQ(dedup_s3_snapshot_status(), -1);
    EXPECT_EQ(dedup_s3_snapshot_info("s"), -1);
    EXPECT_EQ(dedup_s3_snapshot_list(""), -1);
    EXPECT_EQ(dedup_s3_snapshot_remove("s"), -1);
    EXPECT_EQ(dedup_s3_snapshot_get("s"), -1);
  });
  EXPECT_EQ(out, "");
  dedup_set_log_handler(old);
}

// Feeds the same entries through the status, list and alive-list calls, so differences in the
// output come from the report and not from the data.
TEST_F(Maint3Client, ObjectListingReports) {
  ASSERT_EQ(connect(), 0);
  // Shared by the status and list reports, which differ only in their heading. The sizes add up to
  // 1500 + 0 + 12 + 7 = 1519, shown as 1.51 kB: units are steps of 1000 and the decimals are cut,
  // as rounding would give 1.52. Times of 999 and -999 ms both come to zero whole seconds and
  // print as a dash.
  const std::string rows =
      "-- obj-a                                                        1500  2023-11-14 22:13:20\n"
      "-- obj-b                                                           0                    -\n"
      "-- " + kLong + "             12  2023-11-14 22:13:20\n"
      "-- obj-c                                                           7                    -\n"
      "Total objects: 4\nTotal size:    1.51 kB (1519)\n";
  raw("s3ObjectStatus", list_reply("s3ObjectStatus", kEntries));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_status(), 0); });
  EXPECT_EQ(out, "s3 object files status:\n" + rows);

  raw("s3ObjectList", list_reply("s3ObjectList", kEntries));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_list("obj", 0), 0); });
  EXPECT_EQ(out, "s3 object files list:\n" + rows);

  // Alive: notes instead of a time; a null prefix is ignored.
  raw("s3ObjectListAlive", list_reply("s3ObjectListAlive", kEntries));
  // A nonzero flag, here -3, selects s3ObjectListAlive, which takes no prefix, so null is
  // accepted. With flag 0 the same null is refused, as FailuresPrintNothing checks.
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_list(nullptr, -3), 0); });
  // The note "%s%n" must come out literally, which proves that server text is passed as an
  // argument and not as a printf format. An absent note and an empty one print alike.
  EXPECT_EQ(out,
            "s3 object files list:\n"
            "-- obj-a                                                        1500 n1\n"
            "-- obj-b                                                           0 \n"
            "-- " + kLong + "             12 %s%n\n"
            "-- obj-c                                                           7 \n"
            "Total objects: 4\nTotal size:    1.51 kB (1519)\n");
  // The single count belongs to the earlier listing with flag 0, so the alive request did not go
  // through s3ObjectList as well.
  EXPECT_EQ(server_.calls("s3ObjectList"), 1);

  // Empty answers: heading and zero totals.
  raw("s3ObjectStatus", list_reply("s3ObjectStatus", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_status(), 0); });
  EXPECT_EQ(out, "s3 object files status:\nTotal objects: 0\nTotal size:    0 B (0)\n");
}

namespace {

// Builds a header whose nested struct, field 7, holds the two numbers the retrieval report uses:
// total in field 5 and fresh in field 6. The other fields get fixed values. Both the inner and the
// outer struct need their own stop, or the decoder would read on into the next map entry.
std::string image_header(int64_t total, int64_t fresh) {
  std::string md = field(I16, 1) + i16(1) + f_i64(3, 1) + f_i64(4, 1) + f_i64(5, total) + f_i64(6, fresh) +
                   f_i32(7, 0) + f_i32(8, 0) + f_str(20, "") + f_i64(21, 0) + stop();
  return field(I16, 1) + i16(1) + f_struct(7, md) + stop();
}

// Encodes the four-part answer as one struct in field 0: a map of published names to headers, then
// lists of existing, unpublished and failed entries in fields 2 to 4. All four are sent even when
// empty, so a section missing from the report is the client's choice and not the result of an
// absent field.
std::string get_reply(const std::vector<std::pair<std::string, std::string>>& published,
                      const std::vector<std::string>& exists, const std::vector<std::string>& unpublished,
                      const std::vector<std::string>& failed) {
  // A map starts with its key type, its value type and a 32-bit entry count, followed by keys and
  // values in turn. The count has to match the pairs appended below, or the rest of the struct is
  // misread.
  std::string map = field(MAP, 1) + i8(STRING) + i8(STRUCT) + i32(static_cast<int32_t>(published.size()));
  for (const auto& [name, header] : published) map += str(name) + header;
  return reply("s3ObjectGet", f_struct(0, map + field(LIST, 2) + list_of(exists) + field(LIST, 3) +
                                              list_of(unpublished) + field(LIST, 4) + list_of(failed) + stop()));
}

}  // namespace

// Sections print in a fixed order, and one without entries is left out together with its heading,
// unlike the plain listings, which keep heading and zero totals.
TEST_F(Maint3Client, ObjectRetrievalReport) {
  ASSERT_EQ(connect(), 0);
  // Sent out of order: the map prints by name. An empty object saves 0.00.
  raw("s3ObjectGet", get_reply({{"zz", image_header(2000, 500)}, {"aa", image_header(0, 0)}},
                               {meta("here", kT, 10, nullptr)}, {meta("bad", 999, 5, "no room")},
                               {meta("gone", kT, 6, "%s not found")}));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_get("*"), 0) << q4dedup::g_dedupLastError; });
  // The percentage is the share saved by deduplication: 500 of 2000 gives 1 - 500/2000 = 75.00%. A
  // total of 0 cannot be divided and shows 0.00%. Only the download failures have a Size line; the
  // size of "bad" appears just in its section's total.
  EXPECT_EQ(out,
            "Objects published to local repository:\n"
            "Filename (Total MiB / MiB After DeDupe) (DeDupe Ratio):\n"
            "-- aa                                                               0 :               0 (  0.00%)\n"
            "-- zz                                                            2000 :             500 ( 75.00%)\n"
            "Total objects: 2\n"
            "\nObjects already exists in local repository:\n"
            "-- here                                                           10  2023-11-14 22:13:20\n"
            "Total objects: 1\nTotal size:    10 B (10)\n"
            "\nObjects could not be published to local repository:\n"
            " Name:            bad\n Upload time:     -\n Notes:           no room\n\n"
            "Total objects: 1\nTotal size:    5 B (5)\n"
            "\nObjects could not be downloaded from s3:\n"
            " Name:            gone\n Upload time:     2023-11-14 22:13:20\n Size:            6\n"
            " Notes:           %s not found\n\n"
            "Total objects: 1\nTotal size:    6 B (6)\n");

  // With only failures present the report still opens with the blank line that otherwise separates
  // sections. Time 0 prints as a dash, and an absent note leaves its label with nothing after it.
  raw("s3ObjectGet", get_reply({}, {}, {}, {meta("gone", 0, 6, nullptr)}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_get("gone"), 0); });
  EXPECT_EQ(out,
            "\nObjects could not be downloaded from s3:\n"
            " Name:            gone\n Upload time:     -\n Size:            6\n Notes:           \n\n"
            "Total objects: 1\nTotal size:    6 B (6)\n");

  // Four empty parts leave no section to print, so the call succeeds with no output at all.
  raw("s3ObjectGet", get_reply({}, {}, {}, {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_get("none"), 0); });
  EXPECT_EQ(out, "");
}

// One answer is split into two groups by its notes: entries containing "ERR_SNAP:" count as kept,
// the others as removed. The colon is part of the marker, so gone-2, whose note is just
// "ERR_SNAP", lands among the removed.
TEST_F(Maint3Client, RemovalReportsSplitKeptEntries) {
  ASSERT_EQ(connect(), 0);
  // Kept: the marker at the start, in mid-note, and alone; removed: no notes
  // and other notes.
  const std::vector<std::string> answer = {
      meta("gone-1", kT, 1, nullptr),           meta("kept-1", kT, 1, "ERR_SNAP:snap-1"),
      meta("gone-2", 5, 1, "ERR_SNAP"),         meta("kept-2", 999, 1, "in ERR_SNAP:snap-2"),
      meta(kLong, kT, 1, "ERR_SNAP:"),
  };
  // The last column is the note without its first nine characters, the length of "ERR_SNAP:",
  // wherever the marker stands. "ERR_SNAP:snap-1" gives "snap-1", and "in ERR_SNAP:snap-2" gives
  // "AP:snap-2".
  const char* kept_rows =
      "-- kept-1                                              2023-11-14 22:13:20                         snap-1\n"
      "-- kept-2                                                                -                      AP:snap-2\n";
  // This note is the marker alone, so nothing remains for the last column and only its padding is
  // printed.
  const std::string kept_long = "-- " + kLong + "  2023-11-14 22:13:20                               \n";
  // Removed rows carry neither size nor note, so the "ERR_SNAP" text of gone-2 does not show up
  // here.
  const char* removed_rows =
      "-- gone-1                                              2023-11-14 22:13:20\n"
      "-- gone-2                                                                -\n";
  raw("s3ObjectRemove", list_reply("s3ObjectRemove", answer));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_remove("*", ""), 0); });
  EXPECT_EQ(out, std::string("Object files removed from s3:\n") + removed_rows + "Total objects: 2\n\n" +
                     "Object files NOT removed from s3 because of usage in snapshot:\n" + kept_rows + kept_long +
                     "Total objects: 3\n");
  // The same answer goes through the data-file call to show that both removals split and lay out
  // rows alike; only the headings and the "Total data" label differ.
  raw("s3DataRemove", list_reply("s3DataRemove", answer));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_remove("*", ""), 0); });
  EXPECT_EQ(out, std::string("Data files removed from s3:\n") + removed_rows + "Total data: 2\n\n" +
                     "Data files NOT removed from s3 because of usage in snapshot:\n" + kept_rows + kept_long +
                     "Total data: 3\n");

  // Empty answers: both headings with their zero counts.
  raw("s3ObjectRemove", list_reply("s3ObjectRemove", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_remove("x", "o"), 0); });
  EXPECT_EQ(out,
            "Object files removed from s3:\nTotal objects: 0\n\n"
            "Object files NOT removed from s3 because of usage in snapshot:\nTotal objects: 0\n");

  // Trash: notes are not examined.
  raw("s3ObjectRemoveTrash", list_reply("s3ObjectRemoveTrash", {answer[1], answer[2]}));
  // kept-1 has the full marker in its note and is still listed as removed, because the trash
  // report does not split its entries.
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_object_remove_trash(""), 0); });
  EXPECT_EQ(out,
            "Object files removed from s3 trash:\n"
            "-- kept-1                                              2023-11-14 22:13:20\n"
            "-- gone-2                                                                -\n"
            "Total objects: 2\n");
  raw("s3DataRemoveTrash", list_reply("s3DataRemoveTrash", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_remove_trash(""), 0); });
  EXPECT_EQ(out, "Data files removed from s3 trash:\nTotal data: 0\n");
}

namespace {

// Encodes one transfer queue: the current file, its percentage, then the done and to-do counts.
// With 40, 2 and 7 the report shows "40%" and "2/7".
std::string queue(const std::string& current, int32_t pct, int32_t done, int32_t todo) {
  return f_str(1, current) + f_i32(2, pct) + f_i32(3, done) + f_i32(4, todo) + stop();
}

// The file counts are fixed at 3 alive and 5 in total. The extra bytes are placed before the stop,
// so callers can append the optional queue structs, or pass "" to leave both out.
std::string data_status(int64_t sync, int64_t full, const std::string& extra) {
  return reply("s3DataStatus",
               f_struct(0, f_i32(1, 3) + f_i32(2, 5) + f_i64(3, sync) + f_i64(4, full) + extra + stop()));
}

}  // namespace

// Covers both ways of reading the status, the printed report and the filled record, and then the
// data-file listings.
TEST_F(Maint3Client, DataStatusAndLists) {
  ASSERT_EQ(connect(), 0);
  // Field 5 is reported as the upload queue and field 6 as the download queue. The file name
  // "%s-file" has to survive unformatted.
  raw("s3DataStatus", data_status(kT, 999, f_struct(5, queue("%s-file", 40, 2, 7)) + f_struct(6, queue("d", 0, 0, 1))));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_status(), 0); });
  EXPECT_EQ(out,
            "s3 data status:\n Alive data files:  3\n Total data files:  5\n"
            " Last sync:         2023-11-14 22:13:20\n Last full sync:    -\n"
            "s3 data current upload queue:\n Current file:      %s-file 40%\n Done:              2/7\n"
            "s3 data current download queue:\n Current file:      d 0%\n Done:              0/1\n\n");
  // Without the two structs the report says that nothing is pending. A sync time of -5 or 0 has no
  // whole seconds and prints as a dash.
  raw("s3DataStatus", data_status(-5, 0, ""));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_status(), 0); });
  EXPECT_EQ(out,
            "s3 data status:\n Alive data files:  3\n Total data files:  5\n Last sync:         -\n"
            " Last full sync:    -\nNo pending uploads\nNo pending downloads\n\n");

  // The record: milliseconds as sent; any failure zeroes it silently.
  raw("s3DataStatus", data_status(kT, 999, ""));
  S3ConDataFilesStatus rec{};
  // The record keeps the raw milliseconds, so 999 arrives as 999 here although the printed report
  // shows a dash for the same value.
  EXPECT_EQ(s3_data_status(&rec), 0);
  EXPECT_EQ(rec.aliveDataFiles, 3);
  EXPECT_EQ(rec.totalDataFiles, 5);
  EXPECT_EQ(rec.lastTimeSync, kT);
  EXPECT_EQ(rec.lastTimeFullSync, 999);
  // A sentinel in the shared error buffer, together with the emptied log lines, lets the checks
  // below see whether the failing call touched either one.
  std::strcpy(q4dedup::g_dedupLastError, "before");
  lines().clear();
  // The queued reply was used up by the previous call, so this request reaches the server's own
  // handling and fails. The record still holds the earlier values, which makes the zero checks
  // meaningful.
  EXPECT_EQ(s3_data_status(&rec), -1) << "the component is off";
  EXPECT_EQ(rec.aliveDataFiles, 0);
  EXPECT_EQ(rec.totalDataFiles, 0);
  EXPECT_EQ(rec.lastTimeSync, 0);
  EXPECT_EQ(rec.lastTimeFullSync, 0);
  EXPECT_STREQ(q4dedup::g_dedupLastError, "before");
  EXPECT_TRUE(lines().empty());

  // Data rows need their own expected text: the size column is narrower than for objects and the
  // total labels are spaced differently. The sum is again 1519, cut to 1.51 kB.
  const std::string rows =
      "-- obj-a                                                    1500  2023-11-14 22:13:20\n"
      "-- obj-b                                                       0                    -\n"
      "-- " + kLong + "         12  2023-11-14 22:13:20\n"
      "-- obj-c                                                       7                    -\n"
      "Total data: 4\nTotal size: 1.51 kB (1519)\n";
  raw("s3DataList", list_reply("s3DataList", kEntries));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_list("d", 0), 0); });
  EXPECT_EQ(out, "s3 data files list:\n" + rows);
  // A download reports through the same rows and totals as a listing, under a different heading.
  raw("s3DataDownload", list_reply("s3DataDownload", kEntries));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_download("d", 1), 0); });
  EXPECT_EQ(out, "Got data files from s3:\n" + rows);
  raw("s3DataList", list_reply("s3DataList", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_data_list("", 0), 0); });
  EXPECT_EQ(out, "s3 data files list:\nTotal data: 0\nTotal size: 0 B (0)\n");
}

namespace {

// Derives the S3 key from the name, so the expected text can be written as "snapshots/" plus the
// name. The size is passed separately and need not equal the sum of the files.
std::string snapshot(const std::string& name, int64_t size, const std::vector<std::string>& files) {
  return f_str(1, name) + f_i64(2, size) + f_str(3, "snapshots/" + name) + field(LIST, 4) + list_of(files) + stop();
}

// Adds the stop that closes the status struct, so the field strings given to it must not end with
// one of their own.
std::string status_reply(const std::string& method, const std::string& fields) {
  return reply(method, f_struct(0, fields + stop()));
}

}  // namespace

// The state text decides which of the other fields are printed, so the cases pair each state with
// fields present, absent or irrelevant to it.
TEST_F(Maint3Client, SnapshotStatusReportsByState) {
  ASSERT_EQ(connect(), 0);
  // The snapshot's own size, 1234, differs on purpose from its files' 1000 + 24 = 1024, so the
  // report cannot mix up the two figures unnoticed.
  const std::string snap = snapshot("s1", 1234, {meta("f1", kT, 1000, nullptr), meta("f2", 0, 24, nullptr)});
  // Written out by hand because list_of here makes lists of structs, while field 6 is a list of
  // strings: element type, count of 2, then the two names.
  const std::string waiting = field(LIST, 6) + i8(STRING) + i32(2) + str("w1") + str("%s");
  const std::string snap_report =
      "Snapshot info:\n Name:         s1\n Size:         1.23 kB (1234)\n S3 key:       snapshots/s1\n"
      " Snapshot files:\n"
      "  -- f1                                                       1000  2023-11-14 22:13:20\n"
      "  -- f2                                                         24                    -\n"
      "  Total data: 2\nTotal size: 1.02 kB (1024)\n";
  struct Case {
    std::string fields;
    std::string golden;
  };
  // NONE hides even a name that was sent. A missing force flag reads as NO, and a missing
  // snapshot, error or waiting list drops its part of the report. States match by exact case:
  // "Finished" prints only state and name, though a snapshot and a waiting list come with it.
  const Case cases[] = {
      {f_str(1, "NONE") + f_str(2, "n"), "State:         NONE\n"},
      {f_str(1, "STARTED") + f_str(2, "s1") + f_bool(3, true), "State:         STARTED\nName:          s1\nForce start:   YES\n"},
      {f_str(1, "STARTED"), "State:         STARTED\nName:          \nForce start:   NO\n"},
      {f_str(1, "FINISHED") + f_str(2, "s1"), "State:         FINISHED\nName:          s1\n"},
      {f_str(1, "FINISHED") + f_str(2, "s1") + f_struct(4, snap), "State:         FINISHED\nName:          s1\n" + snap_report},
      {f_str(1, "ERROR") + f_str(2, "s1") + f_str(5, "%n disk"), "State:         ERROR\nName:          s1\nError:         %n disk\n"},
      {f_str(1, "ERROR") + f_str(2, "s1"), "State:         ERROR\nName:          s1\n"},
      {f_str(1, "IN_PROGRESS") + f_str(2, "s1") + waiting,
       "State:         IN_PROGRESS\nName:          s1\nWaiting for upload:\n - w1\n - %s\n Total number: 2\n"},
      {f_str(1, "IN_PROGRESS") + f_str(2, "s1"), "State:         IN_PROGRESS\nName:          s1\n"},
      {f_str(1, "Finished") + f_str(2, "s1") + f_struct(4, snap) + waiting, "State:         Finished\nName:          s1\n"},
  };
  for (const Case& c : cases) {
    raw("s3SnapshotStatus", status_reply("s3SnapshotStatus", c.fields));
    std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_status(), 0); });
    EXPECT_EQ(out, "S3 snapshot status:\n" + c.golden);
  }
  // Starting a snapshot prints the same body as the status call under another heading. Reply and
  // expected text both come from entry 1, the forced STARTED case, so reordering the table changes
  // what is tested here.
  raw("s3SnapshotStart", status_reply("s3SnapshotStart", cases[1].fields));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_start(1), 0); });
  EXPECT_EQ(out, "S3 snapshot creation status:\n" + cases[1].golden);

  // Uses reply() directly because snapshot() already ends with its own stop; status_reply would
  // append a second one.
  raw("s3SnapshotInfo", reply("s3SnapshotInfo", f_struct(0, snapshot("s0", 0, {}))));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_info("s0"), 0); });
  EXPECT_EQ(out,
            "S3 snapshot creation status:\nSnapshot info:\n Name:         s0\n Size:         0 B (0)\n"
            " S3 key:       snapshots/s0\n Snapshot files:\n  Total data: 0\nTotal size: 0 B (0)\n");
}

// Each of these calls receives the same kind of entry list but prints different columns: the list
// shows size, time and key, removal shows the key, and the download shows the notes.
TEST_F(Maint3Client, SnapshotListRemovalAndDownloadReports) {
  ASSERT_EQ(connect(), 0);
  // The key is printed as sent, so "%s" must appear literally. The total is 80 + 2 = 82, and below
  // 1000 it is shown in bytes without decimals.
  raw("s3SnapshotList", list_reply("s3SnapshotList", {meta("s1", kT, 80, nullptr, "p/snapshots/s1"),
                                                      meta(kLong, 0, 2, nullptr, "%s")}));
  std::string out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_list("*"), 0); });
  EXPECT_EQ(out,
            "s3 snapshots list\n"
            "-- s1                                   80  2023-11-14 22:13:20       p/snapshots/s1\n"
            "-- " + kLong + "        2                    -                   %s\n"
            "Total data: 2\nTotal size: 82 B (82)\n");
  raw("s3SnapshotList", list_reply("s3SnapshotList", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_list(""), 0); });
  EXPECT_EQ(out, "s3 snapshots list\nTotal data: 0\nTotal size: 0 B (0)\n");

  raw("s3SnapshotRemove", list_reply("s3SnapshotRemove", {meta("s1", kT, 80, nullptr, "p/snapshots/s1")}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_remove("s1"), 0); });
  EXPECT_EQ(out,
            "Snapshot removed from s3\n"
            "-- s1                                                       p/snapshots/s1\n"
            "Total data: 1\n");
  raw("s3SnapshotRemove", list_reply("s3SnapshotRemove", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_remove("none"), 0); });
  EXPECT_EQ(out, "Snapshot removed from s3\nTotal data: 0\n");

  // The last column is the server's note on each file, not its key or time.
  raw("s3DownloadFromSnapshot", list_reply("s3DownloadFromSnapshot", {meta("obj", kT, 1, "downloaded")}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_get("s1"), 0); });
  EXPECT_EQ(out,
            "s3 files wich are not in local repo:\n"
            "-- obj                                                          downloaded\n"
            "Total files: 1\n");
  // An empty answer gets a sentence of its own here, in place of the heading and zero count that
  // the list and removal reports print.
  raw("s3DownloadFromSnapshot", list_reply("s3DownloadFromSnapshot", {}));
  out = captured_stdout([] { EXPECT_EQ(dedup_s3_snapshot_get("s1"), 0); });
  EXPECT_EQ(out, "All files are present in local repo\n");
}

// Drives the calls through their failure forms: an exception from the server, a reply without a
// result, and null arguments. Each must return -1 and leave its own text in the shared error
// buffer.
TEST_F(Maint3Client, FailuresPrintNothing) {
  ASSERT_EQ(connect(), 0);
  // The method name is where the fault is attached, so it must be the remote method that the
  // lambda really calls; s3ObjectListAlive, for example, needs a nonzero flag. The last member
  // marks calls without a return value and defaults to false.
  struct Case {
    const char* method;
    std::function<int()> call;
    const char* text;
    bool returns_nothing = false;
  };
  const Case cases[] = {
      {"s3ObjectStatus", [] { return dedup_s3_object_status(); }, "Failed to get s3 objects status"},
      {"s3ObjectList", [] { return dedup_s3_object_list("", 0); }, "Failed to get s3 objects list"},
      {"s3ObjectListAlive", [] { return dedup_s3_object_list("", 1); }, "Failed to get s3 objects list"},
      {"s3ObjectGet", [] { return dedup_s3_object_get("o"); }, "Failed to get objects from s3"},
      {"s3ObjectRemove", [] { return dedup_s3_object_remove("o", ""); }, "Failed to remove s3 objects"},
      {"s3ObjectRemoveTrash", [] { return dedup_s3_object_remove_trash(""); }, "Failed to remove s3 trash objects"},
      {"s3DataStatus", [] { return dedup_s3_data_status(); }, "Failed to retrieve s3 data status"},
      {"s3DataList", [] { return dedup_s3_data_list("", 0); }, "Failed to get s3 data list"},
      {"s3DataDownload", [] { return dedup_s3_data_download("", 0); }, "Failed to download s3 data"},
      {"s3DataStopDownload", [] { return dedup_s3_data_download_stop(); }, "Failed to stop s3 data download", true},
      {"s3DataSyncNow", [] { return dedup_s3_data_sync(); }, "Failed to retrieve s3 data sync status", true},
      {"s3DataRemove", [] { return dedup_s3_data_remove("", ""); }, "Failed to remove s3 data"},
      {"s3DataRemoveTrash", [] { return dedup_s3_data_remove_trash(""); }, "Failed to remove s3 data trash"},
      {"s3SnapshotStart", [] { return dedup_s3_snapshot_start(0); }, "Failed to start s3 snapshot"},
      {"s3SnapshotStatus", [] { return dedup_s3_snapshot_status(); }, "Failed to retrive s3 snapshot status"},
      {"s3SnapshotInfo", [] { return dedup_s3_snapshot_info("s"); }, "Failed to retrive s3 snapshot info"},
      {"s3SnapshotList", [] { return dedup_s3_snapshot_list(""); }, "Failed to retrive s3 snapshot list"},
      {"s3SnapshotRemove", [] { return dedup_s3_snapshot_remove(""); }, "Failed to remove s3 snapshot"},
      {"s3DownloadFromSnapshot", [] { return dedup_s3_snapshot_get("s"); }, "Failed to download s3 snapshot files"},
  };
  // The declared exception and an unknown result alike: -1, the call's
  // text, no output. An empty reply is a success where nothing is returned.
  for (const Case& c : cases) {
    // For these methods an empty result is the normal answer, so it is checked as a success first
    // and left out of the failure loop below.
    if (c.returns_nothing) {
      raw(c.method, reply(c.method, ""));
      EXPECT_EQ(c.call(), 0) << c.method;
    }
    // The empty string is only a marker that selects the declared exception; the second item is a
    // well-formed reply with no result field set.
    for (const std::string& bytes : {std::string(), reply(c.method, "")}) {
      if (c.returns_nothing && !bytes.empty()) continue;
      if (bytes.empty()) server_.add_fault(fault(c.method, FaultKind::Declared));
      else raw(c.method, bytes);
      // Capturing stdout around the failing call shows that no heading is written before the
      // outcome is known.
      std::string out = captured_stdout([&] { EXPECT_EQ(c.call(), -1) << c.method; });
      EXPECT_EQ(out, "") << c.method;
      // A substring search is used because the error buffer can hold more than the call's text,
      // such as the bracketed detail in the null cases below.
      EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, c.text), nullptr) << c.method << ": " << q4dedup::g_dedupLastError;
    }
  }
  // Null texts are refused by the standard-exception form before sending.
  server_.reset_calls();
  // Each text pins both the reason and the call's message after the closing bracket, so naming the
  // wrong argument fails the test. The data list refuses null even with its flag set, unlike the
  // object list.
  const std::pair<std::function<int()>, const char*> nulls[] = {
      {[] { return dedup_s3_object_list(nullptr, 0); }, " - null object prefix] Failed to get s3 objects list"},
      {[] { return dedup_s3_object_get(nullptr); }, " - null object name] Failed to get objects from s3"},
      {[] { return dedup_s3_object_remove("o", nullptr); }, " - null options] Failed to remove s3 objects"},
      {[] { return dedup_s3_object_remove(nullptr, ""); }, " - null object name] Failed to remove s3 objects"},
      {[] { return dedup_s3_object_remove_trash(nullptr); }, " - null options] Failed to remove s3 trash objects"},
      {[] { return dedup_s3_data_list(nullptr, 1); }, " - null data file name] Failed to get s3 data list"},
      {[] { return dedup_s3_data_download(nullptr, 0); }, " - null data file name] Failed to download s3 data"},
      {[] { return dedup_s3_data_remove("d", nullptr); }, " - null options] Failed to remove s3 data"},
      {[] { return dedup_s3_data_remove_trash(nullptr); }, " - null options] Failed to remove s3 data trash"},
      {[] { return dedup_s3_snapshot_info(nullptr); }, " - null snapshot name] Failed to retrive s3 snapshot info"},
      {[] { return dedup_s3_snapshot_list(nullptr); }, " - null snapshot pattern] Failed to retrive s3 snapshot list"},
      {[] { return dedup_s3_snapshot_remove(nullptr); }, " - null snapshot pattern] Failed to remove s3 snapshot"},
      {[] { return dedup_s3_snapshot_get(nullptr); }, " - null snapshot name] Failed to download s3 snapshot files"},
  };
  for (const auto& [call, text] : nulls) {
    EXPECT_EQ(call(), -1) << text;
    EXPECT_NE(std::strstr(q4dedup::g_dedupLastError, text), nullptr) << q4dedup::g_dedupLastError;
  }
  // The call record was cleared before the loop, so an empty one proves that all the null
  // arguments were refused on the client side.
  EXPECT_TRUE(server_.calls().empty());
}
