// Garbage collection runs: start, stop, state and the summary of the last run.
#include <memory>

#include "maint_frame.hpp"

namespace q4dedup {
namespace {

// Translates the C enum into the value sent to the server. The cases are spelled out so that the
// two enums need not share numbers, and a value outside the four listed becomes None.
int32_t recreate_mode(GC_RECREATE_MODE mode) {
  switch (mode) {
    case GC_RECREATE_MODE_ALL:
      return GcRecreateMode::All;
    case GC_RECREATE_MODE_FILE:
      return GcRecreateMode::File;
    case GC_RECREATE_MODE_OLDER:
      return GcRecreateMode::Older;
    case GC_RECREATE_MODE_LAST:
      return GcRecreateMode::Last;
    default:
      return GcRecreateMode::None;
  }
}

// The name up to its first "." when that is not the first character.
std::string recreate_name(const std::string& name) {
  size_t dot = name.find('.');
  // "vm.disk.1" becomes "vm", and "vm" stays as it is. ".hidden" is also kept whole, because
  // cutting at position 0 would leave an empty name.
  return dot != std::string::npos && dot >= 1 ? name.substr(0, dot) : name;
}

}  // namespace
}  // namespace q4dedup

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

int dedup_gc_process_status(GC_STATE_TYPE* state) {
  return flat(-1, [&] {
    return q4dedup::state_call("Failed to query for GC status", state,
                               [](DedupServiceClient& c) { return c.currentGcState(); });
  });
}

int dedup_gc_start(int crypt, int iGcLastNFiles) {
  return flat(-1, [&] {
    // Logged before the request goes out, so this line alone does not prove that a run started;
    // the return value tells.
    q4dedup::log(DEDUP_INFO, "%s", crypt ? "GC started in crypt mode" : "GC started in regular mode");
    return q4dedup::yes_no_call("Failed to start full GC", [&](DedupServiceClient& c) {
      // Any nonzero crypt selects the crypt variant. Both variants receive the same file count and
      // share one failure text.
      return crypt ? c.startFullGcCrypt(iGcLastNFiles) : c.startFullGc(iGcLastNFiles);
    });
  });
}

int dedup_gc_recreate(GC_RECREATE_MODE mode, const char* filename) {
  return flat(-1, [&] {
    int32_t m = q4dedup::recreate_mode(mode);
    return q4dedup::yes_no_call("Failed to start Recreate GC", [&](DedupServiceClient& c) {
      // The argument is converted inside the callback, so a throw during conversion takes the same
      // error route as a failed request, and recreateGc is not reached.
      std::string name = q4dedup::recreate_name(q4dedup::text_arg(filename, "file name"));
      return c.recreateGc(m, name);
    });
  });
}

int dedup_gc_stop(void) {
  return flat(-1, [&] {
    return q4dedup::yes_no_call("Failed to stop GC", [](DedupServiceClient& c) { return c.stopGc(); });
  });
}

// Fetches the server status and keeps only its lastGcResult part. The caller owns the returned
// summary and must release it with dedup_gc_free_summary; the accessors below read that stored
// copy and do not ask the server again.
gc_summary_t dedup_gc_last_summary(void) {
  return flat<gc_summary_t>(nullptr, [] {
    return q4dedup::status_summary<gc_summary>("retrieve GC summary",
                                               [](const q4dedup::ServerStatus& st) { return st.lastGcResult; });
  });
}

// Accepts null, as delete does. It also ends the life of the text returned by dedup_gc_status_msg.
void dedup_gc_free_summary(gc_summary_t s) { delete s; }

// This accessor and those after it dereference s directly, so the caller has to rule out a null
// summary first.
time_t dedup_gc_start_timestamp(gc_summary_t s) { return q4dedup::ms_timestamp_to_time_t(s->result.startTimestamp); }
time_t dedup_gc_end_timestamp(gc_summary_t s) { return q4dedup::ms_timestamp_to_time_t(s->result.endTimestamp); }
size_t dedup_gc_bytes_processed(gc_summary_t s) { return static_cast<size_t>(s->result.processedBytes); }
size_t dedup_gc_bytes_total(gc_summary_t s) { return static_cast<size_t>(s->result.totalBytesChecked); }
size_t dedup_gc_bytes_garbage(gc_summary_t s) { return static_cast<size_t>(s->result.gcstat.bytesGCd); }
// The pointer refers to the string inside the summary. Copy the text if it is needed after the
// summary is freed.
const char* dedup_gc_status_msg(gc_summary_t s) { return s->result.statusMsg.c_str(); }

}  // extern "C"
