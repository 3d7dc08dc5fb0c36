// How busy the server is: active backups, restores and replications, and the
// one-line message over a server status's active tasks.
#include <cstdio>
#include <cstdlib>

#include "maint_frame.hpp"

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

active_sessions_summary_t dedup_active_sessions_summary(void) {
  // The return type is spelled out because the body returns both nullptr and a typed pointer, from
  // which the compiler cannot deduce one type.
  return flat(static_cast<active_sessions_summary_t>(nullptr), [&]() -> active_sessions_summary_t {
    // The counts are collected in a local record and allocated only after all three requests
    // succeeded, so a failure halfway leaves nothing to release. The requests run one after
    // another, and the numbers may belong to slightly different moments.
    active_sessions_summary s{0, 0, 0};
    bool ok = q4dedup::fetch_call("list active tasks", [&](DedupServiceClient& c) {
      s.iBackupsNumber = static_cast<int32_t>(c.getActiveBackupNumber());
      s.iRestoreNumber = static_cast<int32_t>(c.getActiveRestoreNumber());
      q4dedup::ListReplicationTasksResult tasks;
      c.listReplicationTasks(tasks);
      s.iReplicationNumber = static_cast<int32_t>(tasks.processes.size());
    });
    if (!ok) return nullptr;
    // malloc'd, so the caller releases it with free.
    auto* out = static_cast<active_sessions_summary_t>(std::malloc(sizeof(active_sessions_summary)));
    if (out) *out = s;
    return out;
  });
}

const char* active_sessions_summary_msg(DedupServerStatus status, FSCK_RUN_STATUS fsckRunningStatus) {
  auto* buf = static_cast<char*>(std::calloc(256, 1));
  if (buf == nullptr) return nullptr;
  if (status.activeTasks == nullptr) {
    std::snprintf(buf, 255, "All: %d, %s", 0,
                  "Backup/Restore/Replication/GC/FSCK/Repair/Snapshot: Information unavailable");
    return buf;
  }
  const q4dedup::ActiveTask& t = status.activeTasks->activeTasks;
  // Only FSCK_RUNNING counts as active; the stopped states and FSCK_UNKNOWN add 0.
  int fsck = fsckRunningStatus == FSCK_RUNNING ? 1 : 0;
  // Counts summed as their low 32 bits, wrapping like the server's int.
  uint32_t total = static_cast<uint32_t>(t.backupNum) + static_cast<uint32_t>(t.restoreNum) +
                   static_cast<uint32_t>(t.replicationNum) + (t.gcNum ? 1u : 0u) + static_cast<uint32_t>(fsck) +
                   (t.repairNum ? 1u : 0u) + (t.snapshotNum ? 1u : 0u);
  char body[256];
  // GC, repair and snapshot show as 0 or 1, just as they enter the sum. Two backups, one restore,
  // a GC and a running fsck give "All: 5, Backup: 2, Restore: 1, Replication: 0, GC: 1, FSCK: 1,
  // Repair: 0, Snapshot: 0".
  std::snprintf(body, sizeof body,
                "Backup: %d, Restore: %lld, Replication: %d, GC: %d, FSCK: %d, Repair: %d, Snapshot: %d",
                static_cast<int32_t>(t.backupNum), static_cast<long long>(t.restoreNum), t.replicationNum,
                t.gcNum ? 1 : 0, fsck, t.repairNum ? 1 : 0, t.snapshotNum ? 1 : 0);
  std::snprintf(buf, 255, "All: %d, %s", static_cast<int32_t>(total), body);
  return buf;
}

}  // extern "C"
