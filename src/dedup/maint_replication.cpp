// Replication of one object to another server: start, task listing and
// abort.
#include <cstdlib>
#include <cstring>

#include "maint_frame.hpp"

namespace q4dedup {
namespace {

// A pending task is known only by its text, which goes into processId. All other fields stay zero,
// so a callback sees an empty host name and port 0.
ReplicationProcessSummary pending_summary(const std::string& text) {
  ReplicationProcessSummary s;
  std::memset(&s, 0, sizeof s);
  copy_text(s.processId, sizeof s.processId, text);
  return s;
}

ReplicationProcessSummary process_summary(const ReplicationProcess& p) {
  ReplicationProcessSummary s;
  // Clears the whole record first, so that no field or padding handed to the callback holds
  // leftover stack data.
  std::memset(&s, 0, sizeof s);
  copy_text(s.hostname, sizeof s.hostname, p.req.hostname);
  copy_text(s.processId, sizeof s.processId, p.id);
  s.port = p.req.port;
  // A state this side does not know is shown as running.
  s.state = p.state >= 0 && p.state <= 3 ? static_cast<replication_process_state_t>(p.state) : REPPROC_RUNNING;
  s.stat.startTimestamp = p.stat.startTimestamp;
  // Both times come from the server's answer, so a clock difference between the two machines does
  // not distort the result. A start of 1000 and a current value of 4500 give 3500.
  s.stat.runtime = p.stat.currentTimestamp - p.stat.startTimestamp;
  s.stat.rxBytes = static_cast<uint64_t>(p.stat.rxBytes);
  s.stat.progressBytes = static_cast<uint64_t>(p.stat.progressRawBytes);
  s.stat.objectSizeBytes = static_cast<uint64_t>(p.stat.sourceObjectSize);
  return s;
}

}  // namespace
}  // namespace q4dedup

using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

// Returns the id of the new replication as a string the caller must release with free, or null on
// failure.
const char* dedup_start_replication(const char* hostname, int port, const char* oid, int force, int secured) {
  return flat(static_cast<const char*>(nullptr), [&]() -> const char* {
    // Declared outside the callback so that the id outlives the result object it is copied from.
    char* id = nullptr;
    bool ok = q4dedup::admin_call("Failed to start replication", [&](DedupServiceClient& c) {
      q4dedup::ReplicationRequest req;
      req.version = 1;
      req.hostname = q4dedup::text_arg(hostname, "host name");
      req.port = port;
      req.oid = q4dedup::text_arg(oid, "object id");
      // Both flags always go out, false included.
      req.__set_forceOverwrite(force != 0);
      req.__set_useTLS(secured != 0);
      q4dedup::StartReplicationResult result;
      c.startReplication(result, req);
      id = strdup(result.id.c_str());
      if (id == nullptr) throw std::bad_alloc();
    });
    if (!ok) {
      // Covers a failure reported after the copy was made; free accepts the null left by an
      // earlier one.
      std::free(id);
      return nullptr;
    }
    return id;
  });
}

int dedup_replication_list_tasks(replication_process_cb_t* cb) {
  return flat(-1, [&] {
    int count = 0;
    bool ok = q4dedup::admin_call("Failed to list replication tasks", [&](DedupServiceClient& c) {
      if (cb == nullptr) throw std::invalid_argument("null callback");
      q4dedup::ListReplicationTasksResult tasks;
      c.listReplicationTasks(tasks);
      // Pending tasks are reported first, then the processes. With 2 pending, 1 active and 3
      // processes, the callback runs 5 times and the function returns 3, so the return value is
      // not the number of callbacks.
      for (const std::string& t : tasks.pendingTasks) {
        ReplicationProcessSummary s = q4dedup::pending_summary(t);
        // The record lives on the stack for this one iteration, so the callback must copy it if it
        // needs it later.
        cb(&s);
      }
      for (const q4dedup::ReplicationProcess& p : tasks.processes) {
        ReplicationProcessSummary s = q4dedup::process_summary(p);
        cb(&s);
      }
      // Pending plus active; the processes are not counted.
      count = static_cast<int>(tasks.pendingTasks.size() + tasks.activeTasks.size());
    });
    return ok ? count : -1;
  });
}

// Returns 1 when the abort was accepted, 0 when the server does not know the session, and -1 for
// any other failure.
int dedup_replication_abort(const char* sessionId) {
  return flat(-1, [&] {
    bool not_found = false;
    bool ok = q4dedup::admin_call("Fatal error while aborting replication session", [&](DedupServiceClient& c) {
      std::string id = q4dedup::text_arg(sessionId, "session id");
      q4dedup::ReplicationProcess p;
      // This inner try keeps the not-found exception from reaching admin_call, which would
      // otherwise treat it as an error.
      try {
        c.abortReplication(p, id);
      } catch (const q4dedup::ReplicationSessionNotFoundException&) {
        // An unknown id is an answer, not a failure: the last error stays.
        not_found = true;
      }
    });
    if (!ok) return -1;
    return not_found ? 0 : 1;
  });
}

}  // extern "C"
