// Data files in the server's S3 bucket: status, listing, download,
// synchronisation, removal and the bucket's trash.
#include <cstdio>
#include <vector>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;
using q4dedup::S3FileMeta;

namespace {

// Prints one transfer queue. When present is false, q holds only default values, so the none text
// is printed in its place.
void print_queue(const char* heading, const char* none, bool present, const q4dedup::S3DataFilesComponentStatus& q) {
  if (!present) {
    std::printf("%s\n", none);
    return;
  }
  std::printf("%s\n", heading);
  std::printf(" Current file:      %s %d%%\n", q.current.c_str(), q.percentage);
  std::printf(" Done:              %d/%d\n", q.done, q.todo);
}

void print_file_list(const char* header, const std::vector<S3FileMeta>& files) {
  // Scratch space for upload_time, reused for each file. That works because printf has consumed
  // the text before the next round.
  char t[32];
  long long total = 0;
  std::printf("%s\n", header);
  for (const S3FileMeta& f : files) {
    std::printf("-- %-50s %10lu %20s\n", f.name.c_str(), static_cast<unsigned long>(f.size),
                q4dedup::upload_time(t, f.uploadTimestamp));
    total += f.size;
  }
  // "Total data" is the number of files and "Total size" the sum of their sizes, first in readable
  // form and then in exact bytes. An empty list still prints the header and both totals, as zero.
  std::printf("Total data: %lu\nTotal size: %s (%lld)\n", static_cast<unsigned long>(files.size()),
              q4dedup::humanSize(total).c_str(), total);
}

// Common frame for requests that answer with a file list. ask sends the request and fills files;
// printing follows in the same callback, so a request that throws prints nothing. Returns 0 or -1.
template <typename Ask>
int file_list_call(const char* msg, const char* header, Ask ask) {
  return flat(-1, [&] {
    return q4dedup::admin_call(msg, [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             ask(c, files);
             print_file_list(header, files);
           })
               ? 0
               : -1;
  });
}

}  // namespace

extern "C" {

// Calls the client directly and not through admin_call, because a failure here must stay silent.
// dedup_s3_data_status is the variant that prints and reports errors.
int s3_data_status(S3ConDataFilesStatus* s3ConDataStatus) {
  return flat(-1, [&] {
    // Without a connection object the function returns before the try block, and the caller's
    // struct is left as it was.
    if (!q4dedup::DedupClient.thrift) return -1;
    try {
      q4dedup::S3DataFilesStatus s;
      q4dedup::DedupClient.thrift->client().s3DataStatus(s);
      // Copied only after the request has returned, so the caller does not get a mix of old and
      // new numbers.
      s3ConDataStatus->aliveDataFiles = s.aliveDataFiles;
      s3ConDataStatus->totalDataFiles = s.totalDataFiles;
      s3ConDataStatus->lastTimeSync = s.lastTimeSync;
      s3ConDataStatus->lastTimeFullSync = s.lastTimeFullSync;
      return 0;
    } catch (...) {
      // A silent failure: zeros, no last error and no log line.
      *s3ConDataStatus = S3ConDataFilesStatus{};
      return -1;
    }
  });
}

int dedup_s3_data_status(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to retrieve s3 data status", [&](DedupServiceClient& c) {
             q4dedup::S3DataFilesStatus s;
             c.s3DataStatus(s);
             // One buffer serves both times below, since each is printed before the next is
             // formatted.
             char t[32];
             std::printf("s3 data status:\n");
             std::printf(" Alive data files:  %d\n", s.aliveDataFiles);
             std::printf(" Total data files:  %d\n", s.totalDataFiles);
             std::printf(" Last sync:         %s\n", q4dedup::upload_time(t, s.lastTimeSync));
             std::printf(" Last full sync:    %s\n", q4dedup::upload_time(t, s.lastTimeFullSync));
             // The two queues are optional in the answer. The __isset flags tell whether the
             // server sent them, which the values alone could not show.
             print_queue("s3 data current upload queue:", "No pending uploads", s.__isset.uploads, s.uploads);
             print_queue("s3 data current download queue:", "No pending downloads", s.__isset.downloads, s.downloads);
             std::printf("\n");
           })
               ? 0
               : -1;
  });
}

int dedup_s3_data_list(const char* pszDataName, int bAlive) {
  return file_list_call("Failed to get s3 data list", "s3 data files list:",
                        [&](DedupServiceClient& c, std::vector<S3FileMeta>& files) {
                          // bAlive arrives as a C int, and any nonzero value is sent as true.
                          c.s3DataList(files, q4dedup::text_arg(pszDataName, "data file name"), bAlive != 0);
                        });
}

// Differs from the listing only in the request and the heading: the files printed are those the
// server returns for the download.
int dedup_s3_data_download(const char* pszDataName, int bAlive) {
  return file_list_call("Failed to download s3 data", "Got data files from s3:",
                        [&](DedupServiceClient& c, std::vector<S3FileMeta>& files) {
                          c.s3DataDownload(files, q4dedup::text_arg(pszDataName, "data file name"), bAlive != 0);
                        });
}

int dedup_s3_data_download_stop(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to stop s3 data download", [](DedupServiceClient& c) { c.s3DataStopDownload(); })
               ? 0
               : -1;
  });
}

// Sends the request for a synchronisation now. No result comes back, so 0 means only that the call
// returned without an error.
int dedup_s3_data_sync(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to retrieve s3 data sync status", [](DedupServiceClient& c) { c.s3DataSyncNow(); })
               ? 0
               : -1;
  });
}

int dedup_s3_data_remove(const char* pszDataName, const char* pszOptions) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to remove s3 data", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             // files is filled by the server's reply, and print_s3_removal reports from that list,
             // not from the name that was asked for.
             c.s3DataRemove(files, q4dedup::text_arg(pszDataName, "data file name"),
                            q4dedup::text_arg(pszOptions, "options"));
             q4dedup::print_s3_removal(files, "Data files", "Total data");
           })
               ? 0
               : -1;
  });
}

// Takes no file name: the options are all that the server gets to decide what to remove from the
// trash. Reporting uses the separate trash printer.
int dedup_s3_data_remove_trash(const char* pszOptions) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to remove s3 data trash", [&](DedupServiceClient& c) {
             std::vector<S3FileMeta> files;
             c.s3DataRemoveTrash(files, q4dedup::text_arg(pszOptions, "options"));
             q4dedup::print_s3_trash_removal(files, "Data files", "Total data");
           })
               ? 0
               : -1;
  });
}

}  // extern "C"
