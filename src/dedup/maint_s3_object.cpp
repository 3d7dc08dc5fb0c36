// Object files in the server's S3 bucket: status, listings, retrieval into
// the local repository, removal and the bucket's trash.
#include <cstdio>
#include <vector>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;
using q4dedup::S3FileMeta;

namespace {

// Closes a listing with its count and its size, the size both in readable form and as exact bytes.
// Both come from the list passed in, so an empty list gives 0 objects and 0 bytes.
void print_size_total(const std::vector<S3FileMeta>& files) {
  long long total = 0;
  for (const S3FileMeta& f : files) total += f.size;
  std::printf("Total objects: %lu\nTotal size:    %s (%lld)\n", static_cast<unsigned long>(files.size()),
              q4dedup::humanSize(total).c_str(), total);
}

// Prints one row per file and then the totals itself, so a caller that adds print_size_total would
// show them twice.
void print_timed_list(const std::vector<S3FileMeta>& files) {
  char t[32];
  for (const S3FileMeta& f : files) {
    std::printf("-- %-50s %14lu %20s\n", f.name.c_str(), static_cast<unsigned long>(f.size),
                q4dedup::upload_time(t, f.uploadTimestamp));
  }
  print_size_total(files);
}

// Prints a block per file instead of a row, because the notes carry the reason and may be long.
// with_size only drops the size line of each entry; the closing total still sums the sizes.
void print_failed_entries(const std::vector<S3FileMeta>& files, bool with_size) {
  char t[32];
  for (const S3FileMeta& f : files) {
    std::printf(" Name:            %s\n", f.name.c_str());
    std::printf(" Upload time:     %s\n", q4dedup::upload_time(t, f.uploadTimestamp));
    if (with_size) std::printf(" Size:            %ld\n", static_cast<long>(f.size));
    std::printf(" Notes:           %s\n\n", f.notes.c_str());
  }
  print_size_total(files);
}

// The share deduplication saved; an empty object saved nothing.
double saved_ratio(int64_t total, int64_t fresh) {
  // With 200 total bytes and 50 new ones the result is 100 - 0.25 * 100 = 75. More new bytes than
  // total bytes gives a negative share: 100 and 150 yield -50.
  auto t = static_cast<uint64_t>(total);
  auto n = static_cast<uint64_t>(fresh);
  // Without this test an empty object would divide 0 by 0 and print as not-a-number.
  if (t == 0) return 0.0;
  return 100.0 - (static_cast<double>(n) / static_cast<double>(t)) * 100.0;
}

}  // namespace

extern "C" {

// The boolean of admin_call becomes the flat result, true as 0 and false as -1. The listing is
// printed inside the callback, after the server call has filled the list, so an exception from
// that call prints no heading.
int dedup_s3_object_status(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to get s3 objects status", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             c.s3ObjectStatus(files);
             std::printf("s3 object files status:\n");
             print_timed_list(files);
           })
               ? 0
               : -1;
  });
}

// The two modes differ in the server call and also in the last column: the ordinary list shows the
// upload time, the alive list shows the notes.
int dedup_s3_object_list(const char* pszPrefix, int bAlive) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to get s3 objects list", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             // In alive mode pszPrefix is not even read, so its value, null included, has no
             // influence there.
             if (bAlive != 0) {
               c.s3ObjectListAlive(files);
             } else {
               c.s3ObjectList(files, q4dedup::text_arg(pszPrefix, "object prefix"));
             }
             std::printf("s3 object files list:\n");
             // print_timed_list already ends with the totals. The return leaves only the callback,
             // not the exported function, and keeps the rows from being printed a second time by
             // the loop below.
             if (bAlive == 0) {
               print_timed_list(files);
               return;
             }
             for (const S3FileMeta& f : files) {
               std::printf("-- %-50s %14lu %s\n", f.name.c_str(), static_cast<unsigned long>(f.size), f.notes.c_str());
             }
             print_size_total(files);
           })
               ? 0
               : -1;
  });
}

// The server sorts the requested objects into four lists, and each list gets a section only if it
// has entries. Objects that failed are reported in the printed text alone: the callback raises
// nothing for them, so the return value speaks for the call and not for each object.
int dedup_s3_object_get(const char* pszObjectName) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to get objects from s3", [&](DedupServiceClient& c) {
             q4dedup::S3DownloadObjectsResult r;
             c.s3ObjectGet(r, q4dedup::text_arg(pszObjectName, "object name"));
             if (!r.published.empty()) {
               std::printf("Objects published to local repository:\n");
               std::printf("Filename (Total MiB / MiB After DeDupe) (DeDupe Ratio):\n");
               for (const auto& [name, header] : r.published) {
                 // The new bytes are what the object added after deduplication. An object of 1000
                 // bytes that brought 100 new ones is passed on with a ratio of 90.
                 _cmd_list_line_printer(name.c_str(), static_cast<size_t>(header.stat.totalBytes),
                                        static_cast<size_t>(header.stat.newBytes),
                                        saved_ratio(header.stat.totalBytes, header.stat.newBytes), "");
               }
               std::printf("Total objects: %lu\n", static_cast<unsigned long>(r.published.size()));
             }
             if (!r.downloadedAlreadyExists.empty()) {
               std::printf("\nObjects already exists in local repository:\n");
               print_timed_list(r.downloadedAlreadyExists);
             }
             if (!r.downloadedNotPublishedError.empty()) {
               std::printf("\nObjects could not be published to local repository:\n");
               // These objects did arrive from the bucket, so the entry leaves out the size; the
               // section for failed downloads below shows it.
               print_failed_entries(r.downloadedNotPublishedError, false);
             }
             if (!r.notDownloadedError.empty()) {
               std::printf("\nObjects could not be downloaded from s3:\n");
               print_failed_entries(r.notDownloadedError, true);
             }
           })
               ? 0
               : -1;
  });
}

// The server answers with a single list that mixes removed files with those it kept for a
// snapshot; print_s3_removal tells them apart.
int dedup_s3_object_remove(const char* pszObjectName, const char* pszOptions) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to remove s3 objects", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             c.s3ObjectRemove(files, q4dedup::text_arg(pszObjectName, "object name"),
                              q4dedup::text_arg(pszOptions, "options"));
             q4dedup::print_s3_removal(files, "Object files", "Total objects");
           })
               ? 0
               : -1;
  });
}

// Unlike the removal above, the answer is printed as one group, since no entry is checked for use
// in a snapshot.
int dedup_s3_object_remove_trash(const char* pszOptions) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to remove s3 trash objects", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             c.s3ObjectRemoveTrash(files, q4dedup::text_arg(pszOptions, "options"));
             q4dedup::print_s3_trash_removal(files, "Object files", "Total objects");
           })
               ? 0
               : -1;
  });
}

}  // extern "C"

namespace q4dedup {

// Walks the same list twice, once per group, which keeps the server's order within each group and
// needs no second container. The words in what and total come from the caller, so the report fits
// other kinds of files too. Of three files with one kept, the first block counts 2 and the second
// 1.
void print_s3_removal(const std::vector<S3FileMeta>& files, const char* what, const char* total) {
  char t[32];
  int removed = 0;
  int kept = 0;
  std::printf("%s removed from s3:\n", what);
  for (const S3FileMeta& f : files) {
    // The notes alone decide the group. This test and the one in the second loop must stay exact
    // opposites, or a file would show up in both blocks or in neither.
    if (kept_for_snapshot(f.notes)) continue;
    std::printf("-- %-50s %20s\n", f.name.c_str(), upload_time(t, f.uploadTimestamp));
    ++removed;
  }
  std::printf("%s: %d\n\n", total, removed);
  std::printf("%s NOT removed from s3 because of usage in snapshot:\n", what);
  for (const S3FileMeta& f : files) {
    if (!kept_for_snapshot(f.notes)) continue;
    std::printf("-- %-50s %20s %30s\n", f.name.c_str(), upload_time(t, f.uploadTimestamp), kept_reason(f.notes));
    ++kept;
  }
  std::printf("%s: %d\n", total, kept);
}

// Every entry counts as removed, so the total is simply the length of the list.
void print_s3_trash_removal(const std::vector<S3FileMeta>& files, const char* what, const char* total) {
  char t[32];
  std::printf("%s removed from s3 trash:\n", what);
  for (const S3FileMeta& f : files) {
    std::printf("-- %-50s %20s\n", f.name.c_str(), upload_time(t, f.uploadTimestamp));
  }
  std::printf("%s: %lu\n", total, static_cast<unsigned long>(files.size()));
}

}  // namespace q4dedup
