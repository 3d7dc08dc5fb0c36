// Status and control of the server's S3 component.
#include <cstdio>
#include <cstring>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;

namespace {

// Every value other than working and error reads as "Off", unknown ones included.
const char* state_text(S3_STATE s) {
  if (s == S3_STATE_WORKING) return "Working";
  if (s == S3_STATE_ERROR) return "Error";
  return "Off";
}

}  // namespace

extern "C" {

int s3_status(S3ConStatus* s3ConStatus) {
  return flat(-1, [&] {
    bool off = false;
    bool ok = q4dedup::admin_call("Failed to retrieve s3 status", [&](DedupServiceClient& c) {
      q4dedup::S3Status s;
      // The illegal-state exception is caught here so that admin_call sees a normal return. Only
      // the flag then tells "off" apart from a filled status.
      try {
        c.s3Status(s);
      } catch (const q4dedup::S3IllegalStateException&) {
        // The component is off: a silent answer, not a failure.
        off = true;
        return;
      }
      S3ConStatus& out = *s3ConStatus;
      // 1 maps to working and 2 to error; 0, 3 or any other number is shown as off.
      out.state = s.state == 1 ? S3_STATE_WORKING : s.state == 2 ? S3_STATE_ERROR : S3_STATE_OFF;
      q4dedup::copy_text(out.szMessage, sizeof out.szMessage, s.message);
      q4dedup::copy_text(out.szBucket, sizeof out.szBucket, s.bucket);
      q4dedup::copy_text(out.szPrefix, sizeof out.szPrefix, s.prefix);
      out.iReadOnly = s.readonly ? 1 : 0;
      out.uploadParallelism = s.uploadParallelism;
      out.uploadPartSize = s.uploadPartSize;
    });
    // A lost connection or a broken reply is a failure, not "Off".
    if (!ok) return -1;
    // Only the state and the message are set in this case. Bucket, prefix and the upload settings
    // keep what the caller had in them, so a caller that reads them should zero the struct first.
    if (off) {
      s3ConStatus->state = S3_STATE_OFF;
      std::memset(s3ConStatus->szMessage, 0, sizeof s3ConStatus->szMessage);
    }
    return 0;
  });
}

int dedup_s3_status(S3_STATE* s3State) {
  return flat(-1, [&] {
    S3ConStatus rec;
    // Needed because s3_status leaves several fields alone when the component is off, and all of
    // them are printed below.
    std::memset(&rec, 0, sizeof rec);
    int r = s3_status(&rec);
    // On this early return *s3State is not written. Past this point it holds S3_STATE_ERROR until
    // the printing has gone through, and only then the real state.
    if (r != 0) return r;
    *s3State = S3_STATE_ERROR;
    // The callback sends no request: it prints the record fetched above and uses admin_call only
    // for its error handling.
    bool ok = q4dedup::admin_call("Failed to retrieve s3 status", [&](DedupServiceClient&) {
      std::printf("s3 status:\n");
      std::printf(" Status:             %s\n", state_text(rec.state));
      std::printf(" Message:            %s\n", rec.szMessage);
      std::printf(" Bucket:             %s\n", rec.szBucket);
      std::printf(" Prefix:             %s\n", rec.szPrefix);
      std::printf(" Read only:          %s\n", rec.iReadOnly ? "TRUE" : "FALSE");
      std::printf(" Upload parallelism: %d\n", rec.uploadParallelism);
      std::printf(" Upload part size:   %d\n", rec.uploadPartSize);
      std::printf("\n");
    });
    if (!ok) return -1;
    *s3State = rec.state;
    return 0;
  });
}

int dedup_s3_start(void) {
  return flat(-1, [&] { return q4dedup::yes_no_call("Failed to start s3", [](DedupServiceClient& c) { return c.s3Start(); }); });
}

int dedup_s3_stop(void) {
  return flat(-1, [&] { return q4dedup::yes_no_call("Failed to stop s3", [](DedupServiceClient& c) { return c.s3Stop(); }); });
}

// s3Refresh gives no answer back, so 0 means that the call completed, not what the refresh found.
int dedup_s3_refresh(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to refresh s3", [](DedupServiceClient& c) { c.s3Refresh(); }) ? 0 : -1;
  });
}

}  // extern "C"
