// Repository repair and snapshots.
#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;

namespace {

// Shared body of the blocking and the starting variant, which differ only in the request sent. The
// unqualified RepositorySnapshot is the caller's C struct, while the one in q4dedup is the
// server's answer.
int take_snapshot(RepositorySnapshot* snapshot, filename_printer_t* filename_printer, bool blocking) {
  return flat(-1, [&] {
    q4dedup::RepositorySnapshot answer;
    answer.version = 1;
    bool ok = q4dedup::admin_call("Failed to create snapshot.", [&](DedupServiceClient& c) {
      // Checked inside the callback, so that a null argument is reported like any failed call and
      // no request is sent. The code after the ok test relies on this when it dereferences both
      // pointers.
      if (snapshot == nullptr || filename_printer == nullptr) throw std::invalid_argument("null snapshot argument");
      q4dedup::RepositorySnapshotRequest req;
      if (blocking) {
        c.makePhysicalSnapshotBlocking(answer, req);
      } else {
        c.startSnapshot(answer, req);
      }
    });
    if (!ok) return -1;
    // The caller's struct is written only after success and before the first printer call, so the
    // printer may already use it.
    snapshot->maxOffset = static_cast<size_t>(answer.maxOffset);
    snapshot->cdate = static_cast<size_t>(answer.cdate);
    // Both strings belong to the local answer and are gone once this function returns; the printer
    // must copy what it wants to keep.
    for (const auto& o : answer.objects) filename_printer(o.objClass.c_str(), o.url.c_str());
    return 0;
  });
}

}  // namespace

extern "C" {

int dedup_repository_repair_start(int isAscSorting, int isFullScan, const char* range, const char* repairSources) {
  return flat(-1, [&] {
    return q4dedup::yes_no_call("Failed to start repository repair", [&](DedupServiceClient& c) {
      std::string sources = q4dedup::text_arg(repairSources, "repair sources");
      // Any nonzero isAscSorting means ascending order.
      int32_t order = isAscSorting ? q4dedup::RepositoryRepairSourcesOrder::Asc
                                   : q4dedup::RepositoryRepairSourcesOrder::Desc;
      // A null range is allowed and sent as an empty string, whereas the repair sources go through
      // text_arg.
      return c.startRepositoryRepair(order, isFullScan != 0, range ? range : "", sources);
    });
  });
}

int dedup_repository_repair_status(REPOSITORY_REPAIR_STATE_TYPE* state) {
  return flat(-1, [&] {
    return q4dedup::state_call("Failed to get repository repair status", state,
                               [](DedupServiceClient& c) { return c.getRepositoryRepairState(); });
  });
}

int dedup_repository_repair_stop(void) {
  return flat(-1, [&] {
    return q4dedup::yes_no_call("Failed to stop repository repair",
                                [](DedupServiceClient& c) { return c.stopRepositoryRepair(); });
  });
}

// Copies the server's four counters into the caller's struct, which stays untouched if the call
// fails.
int dedup_repository_repair_result(RepositoryRepairSummary* summary) {
  return flat(-1, [&] {
    q4dedup::RepositoryRepairResult r;
    if (!q4dedup::admin_call("Failed to get repository repair result", [&](DedupServiceClient& c) {
          // Thrown before the request, so the assignments after the admin_call are reached only
          // with a usable pointer.
          if (summary == nullptr) throw std::invalid_argument("null summary");
          c.getRepositoryRepairResult(r);
        })) {
      return -1;
    }
    summary->allLogfilesCount = r.allLogfilesCount;
    summary->logfilesProcessedCount = r.logfilesProcessedCount;
    summary->allMissingChunksCount = r.allMissingChunksCount;
    summary->foundChunksCount = r.foundChunksCount;
    return 0;
  });
}

int dedup_make_snapshot(RepositorySnapshot* snapshot, filename_printer_t* filename_printer) {
  return take_snapshot(snapshot, filename_printer, true);
}

// Uses the same request type and fills the same fields as dedup_make_snapshot, but through
// startSnapshot instead of the blocking request.
int dedup_make_snapshot_start(RepositorySnapshot* snapshot, filename_printer_t* filename_printer) {
  return take_snapshot(snapshot, filename_printer, false);
}

int dedup_make_snapshot_stop(void) {
  return flat(-1, [&] {
    // stopSnapshot returns no value, so 0 says only that the call went through.
    return q4dedup::admin_call("Failed to stop snapshot.", [](DedupServiceClient& c) { c.stopSnapshot(); }) ? 0 : -1;
  });
}

int dedup_make_snapshot_status(void) {
  return flat(-1, [&] {
    // yes_no_call gives 0 for yes and 1 for no, the usual success code. This function answers a
    // question instead, so the value is flipped: 0 becomes 1, 1 becomes 0, and a negative result
    // stays a failure.
    int r = q4dedup::yes_no_call("Failed to get repository snapshot status",
                                 [](DedupServiceClient& c) { return c.snapshotStatus(); });
    // A yes is 1 here, a no 0.
    return r < 0 ? -1 : 1 - r;
  });
}

}  // extern "C"
