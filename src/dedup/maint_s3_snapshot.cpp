// S3 snapshot calls: removal of every bucket file outside given snapshots.
#include <cstdio>
#include <vector>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

int dedup_s3_snapshot_remove_files_not_in(const char* pszSnapshotObjects) {
  return flat(-1, [&] {
    if (pszSnapshotObjects == nullptr) return 1;
    std::vector<std::string> names;
    q4dedup::split(pszSnapshotObjects, ',', std::back_inserter(names));
    bool any = false;
    for (const std::string& n : names) any = any || !n.empty();
    if (!any) {
      // An empty list asks the server to remove every file in the bucket.
      auto where = std::source_location::current();
      char text[512];
      std::snprintf(text, sizeof text,
                    "%s:%i Failed to remove s3 files: the list names no snapshot, and an empty list would remove "
                    "every file",
                    q4dedup::source_file_name(where), static_cast<int>(where.line()));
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
    return ok ? 0 : -1;
  });
}

}  // extern "C"
