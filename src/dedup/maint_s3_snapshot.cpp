// S3 snapshot calls: creation and its status, listing, one snapshot's
// files, removal, removal of every bucket file outside given snapshots, and
// download of a snapshot's files into the local repository.
#include <cstdio>
#include <vector>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;
using q4dedup::S3FileMeta;

// The size near the top is the one stored in the snapshot record, while the total at the end is
// summed here from the file entries. They are separate values, and nothing here compares them.
void s3_snapshot_printer(q4dedup::S3Snapshot s3Snapshot) {
  char t[32];
  std::printf("Snapshot info:\n");
  std::printf(" Name:         %s\n", s3Snapshot.name.c_str());
  std::printf(" Size:         %s (%lld)\n", q4dedup::humanSize(s3Snapshot.size).c_str(),
              static_cast<long long>(s3Snapshot.size));
  std::printf(" S3 key:       %s\n", s3Snapshot.s3key.c_str());
  std::printf(" Snapshot files:\n");
  long long total = 0;
  for (const S3FileMeta& f : s3Snapshot.files) {
    std::printf("  -- %-50s %10lu %20s\n", f.name.c_str(), static_cast<unsigned long>(f.size),
                q4dedup::upload_time(t, f.uploadTimestamp));
    total += f.size;
  }
  std::printf("  Total data: %lu\nTotal size: %s (%lld)\n", static_cast<unsigned long>(s3Snapshot.files.size()),
              q4dedup::humanSize(total).c_str(), total);
}

// The state text decides which fields are shown. NONE prints the state line alone, STARTED adds
// the name and the force flag, FINISHED the name and the whole snapshot, and a state not named
// here gets just the state and the name. The comparisons are case-sensitive.
void s3_snapshot_status_printer(q4dedup::S3SnapshotStatus s3SnapshotStatus) {
  const q4dedup::S3SnapshotStatus& s = s3SnapshotStatus;
  std::printf("State:         %s\n", s.state.c_str());
  if (s.state != "NONE") std::printf("Name:          %s\n", s.name.c_str());
  if (s.state == "STARTED") std::printf("Force start:   %s\n", s.forceStart ? "YES" : "NO");
  // The snapshot is an optional field of the record. Without the __isset test a reply that lacks
  // it would print a report of default values.
  if (s.state == "FINISHED" && s.__isset.snapshot) s3_snapshot_printer(s.snapshot);
  if (s.state == "ERROR" && !s.error.empty()) std::printf("Error:         %s\n", s.error.c_str());
  // An upload list that is empty prints nothing, not even the heading or a zero count.
  if (s.state == "IN_PROGRESS" && !s.waitingForUpload.empty()) {
    std::printf("Waiting for upload:\n");
    for (const std::string& name : s.waitingForUpload) std::printf(" - %s\n", name.c_str());
    std::printf(" Total number: %lu\n", static_cast<unsigned long>(s.waitingForUpload.size()));
  }
}

namespace {

// Common frame of the snapshot calls that have just two outcomes, 0 and -1. The callable is
// captured by reference, which holds because it runs before this function returns.
// dedup_s3_snapshot_remove_files_not_in stays outside, as it also answers 1.
template <typename F>
int snapshot_call(const char* msg, F&& f) {
  return flat(-1, [&] { return q4dedup::admin_call(msg, f) ? 0 : -1; });
}

}  // namespace

extern "C" {

// Any non-zero bForce requests a forced start. The call prints the status the server returns for
// the request, which need not be a finished snapshot; dedup_s3_snapshot_status asks again later.
int dedup_s3_snapshot_start(int bForce) {
  return snapshot_call("Failed to start s3 snapshot", [&](DedupServiceClient& c) {
    q4dedup::S3SnapshotStatus s;
    c.s3SnapshotStart(s, bForce != 0);
    std::printf("S3 snapshot creation status:\n");
    s3_snapshot_status_printer(s);
  });
}

int dedup_s3_snapshot_status(void) {
  return snapshot_call("Failed to retrive s3 snapshot status", [&](DedupServiceClient& c) {
    q4dedup::S3SnapshotStatus s;
    c.s3SnapshotStatus(s);
    std::printf("S3 snapshot status:\n");
    s3_snapshot_status_printer(s);
  });
}

// Fetches the full record with its file entries, where dedup_s3_snapshot_list shows one row per
// snapshot.
int dedup_s3_snapshot_info(const char* pszSnapshotName) {
  return snapshot_call("Failed to retrive s3 snapshot info", [&](DedupServiceClient& c) {
    q4dedup::S3Snapshot s;
    c.s3SnapshotInfo(s, q4dedup::text_arg(pszSnapshotName, "snapshot name"));
    std::printf("S3 snapshot creation status:\n");
    s3_snapshot_printer(s);
  });
}

// Each entry stands for a whole snapshot although it uses the file record, so the total size adds
// up the sizes reported for the snapshots.
int dedup_s3_snapshot_list(const char* pszPattern) {
  return snapshot_call("Failed to retrive s3 snapshot list", [&](DedupServiceClient& c) {
    std::vector<S3FileMeta> files;
    c.s3SnapshotList(files, q4dedup::text_arg(pszPattern, "snapshot pattern"));
    char t[32];
    long long total = 0;
    std::printf("s3 snapshots list\n");
    for (const S3FileMeta& f : files) {
      std::printf("-- %-30s %8lu %20s %20s\n", f.name.c_str(), static_cast<unsigned long>(f.size),
                  q4dedup::upload_time(t, f.uploadTimestamp), f.key.c_str());
      total += f.size;
    }
    // The figure after "Total data" is the number of entries; the bytes follow on the next line.
    std::printf("Total data: %lu\nTotal size: %s (%lld)\n", static_cast<unsigned long>(files.size()),
                q4dedup::humanSize(total).c_str(), total);
  });
}

// The rows are the entries the server returned for this call, so a pattern that yields none prints
// a total of 0 and is still a success.
int dedup_s3_snapshot_remove(const char* pszPattern) {
  return snapshot_call("Failed to remove s3 snapshot", [&](DedupServiceClient& c) {
    std::vector<S3FileMeta> files;
    c.s3SnapshotRemove(files, q4dedup::text_arg(pszPattern, "snapshot pattern"));
    std::printf("Snapshot removed from s3\n");
    for (const S3FileMeta& f : files) std::printf("-- %-50s %20s\n", f.name.c_str(), f.key.c_str());
    std::printf("Total data: %lu\n", static_cast<unsigned long>(files.size()));
  });
}

int dedup_s3_snapshot_get(const char* pszSnapshotName) {
  return snapshot_call("Failed to download s3 snapshot files", [&](DedupServiceClient& c) {
    std::vector<S3FileMeta> files;
    c.s3DownloadFromSnapshot(files, q4dedup::text_arg(pszSnapshotName, "snapshot name"));
    // An empty answer is the good case and gets its own message. The return ends the callback
    // only, and the exported function still answers 0 through snapshot_call.
    if (files.empty()) {
      std::printf("All files are present in local repo\n");
      return;
    }
    std::printf("s3 files wich are not in local repo:\n");
    for (const S3FileMeta& f : files) std::printf("-- %-50s %20s\n", f.name.c_str(), f.notes.c_str());
    std::printf("Total files: %lu\n", static_cast<unsigned long>(files.size()));
  });
}

// Works by exclusion: the names given are the snapshots to keep, and whatever they do not use
// goes. The list is therefore checked before the server is contacted, and a refusal answers 1 to
// stay distinct from the -1 of a failed call.
int dedup_s3_snapshot_remove_files_not_in(const char* pszSnapshotObjects) {
  return flat(-1, [&] {
    // This refusal leaves the last error as it was, while the one for a list without names sets
    // it.
    if (pszSnapshotObjects == nullptr) return 1;
    std::vector<std::string> names;
    q4dedup::split(pszSnapshotObjects, ',', std::back_inserter(names));
    bool any = false;
    // One non-empty name is enough to go on. "a,b" passes; an empty text or "," leaves any false,
    // whether or not the split yields empty parts.
    for (const std::string& n : names) any = any || !n.empty();
    if (!any) {
      // An empty list asks the server to remove every file in the bucket.
      auto where = std::source_location::current();
      char text[512];
      std::snprintf(text, sizeof text,
                    "%s:%i Failed to remove s3 files: the list names no snapshot, and an empty list would remove "
                    "every file",
                    q4dedup::source_file_name(where), static_cast<int>(where.line()));
      // admin_call is never reached on this path, so the error text has to be stored here for the
      // caller to find.
      q4dedup::copy_text(q4dedup::g_dedupLastError, sizeof q4dedup::g_dedupLastError, text);
      return 1;
    }
    bool ok = q4dedup::admin_call("Failed to remove s3 files", [&](DedupServiceClient& c) {
      std::vector<q4dedup::S3FileMeta> removed;
      c.s3RemoveEverythingExceptInSnapshots(removed, names);
      std::printf("Files removed from s3\n");
      for (const q4dedup::S3FileMeta& f : removed) std::printf("-- %20s\n", f.key.c_str());
      std::printf("Total data: %lu\n", static_cast<unsigned long>(removed.size()));
    });
    // Reaching this point means the request was tried, so only 0 and -1 are left.
    return ok ? 0 : -1;
  });
}

}  // extern "C"
