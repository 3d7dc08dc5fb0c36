// Server status, service control, trash and the encryption summary.
#include <cstdlib>
#include <cstring>
#include <memory>

#include <thrift/transport/TTransportException.h>

#include "kx_ds_common.hpp"
#include "maint_frame.hpp"

namespace q4dedup {
namespace {

// Appends text to the ended field of width characters, cutting what does
// not fit.
void append_text(char* field, size_t width, const std::string& text) {
  // Looking at no more than width - 1 characters keeps the subtraction below from wrapping. The
  // width must be at least 1. With width 8, "abc" in the field and "defghij" to add, used is 3 and
  // n is min(7, 4) = 4, which leaves "abcdefg" and the terminator in the last place.
  size_t used = strnlen(field, width - 1);
  size_t n = std::min(text.size(), width - 1 - used);
  std::memcpy(field + used, text.data(), n);
  field[used + n] = '\0';
}

// Copies the reply into the caller's record and hands over ownership of the pointers it stores.
// They are overwritten without releasing earlier values, so a record that is used again needs its
// old ones released first.
void fill_status(DedupServerStatus* out, const ServerStatus& st) {
  // A server without a repository leaves the repository fields as they were.
  const RepositoryInfo* repo = st.repositories.empty() ? nullptr : &st.repositories.front();
  if (repo) {
    const RepositoryStat& stat = repo->stat;
    // The record's two byte totals are swapped against the statistics'.
    out->totalBytes = static_cast<size_t>(stat.bruttoBytes);
    out->deletedBytes = static_cast<size_t>(stat.deletedBytes);
    if (stat.__isset.bruttoBytes) out->bruttoBytes = static_cast<size_t>(stat.totalBytes);
    out->nettoBytes = static_cast<size_t>(stat.nettoBytes);
    // When the server omits the count, the caller's earlier value stays.
    if (stat.__isset.objectsCount) out->objectsCount = static_cast<size_t>(static_cast<int64_t>(stat.objectsCount));
    out->maxPages = static_cast<size_t>(repo->maxPages);
  }
  out->usableSpaceBytes = static_cast<size_t>(st.usableSpace);
  out->freeSpaceBytes = static_cast<size_t>(st.freeSpace);
  out->totalSpaceBytes = static_cast<size_t>(st.totalSpace);
  // Allocated by strdup, so it is released with free, unlike the summaries and the active tasks,
  // which come from new.
  out->jvmArgs = strdup(vectorToString(st.jvmArgs, ", ").c_str());
  out->gcState = static_cast<GC_STATE_TYPE>(st.gcProcessState);
  // The smart pointer owns the summary while the result is copied, since that copy may throw;
  // release then passes it to the record.
  auto gc = std::make_unique<gc_summary>();
  gc->result = st.lastGcResult;
  out->gcSummary = gc.release();
  if (repo) {
    copy_text(out->path, sizeof out->path, repo->path);
    copy_text(out->uuid, sizeof out->uuid, repo->uuid);
    copy_text(out->label, sizeof out->label, repo->label);
  }
  copy_text(out->softwareVersion, sizeof out->softwareVersion, st.serverSoftwareVersion);
  out->tServerStarted = ms_timestamp_to_time_t(st.startTime);
  out->encryptionState = static_cast<ENCRYPTION_STATE_TYPE>(st.encryptionProcessState);
  if (st.__isset.lastEncryptionResult) {
    auto enc = std::make_unique<encryption_summary>();
    enc->result = st.lastEncryptionResult;
    out->encryptionSummary = enc.release();
    if (st.lastEncryptionResult.__isset.encryptionStat) {
      // This appends instead of overwriting, so the field must hold a terminated string on entry;
      // a record zeroed beforehand meets that.
      append_text(out->encryptionStatus, sizeof out->encryptionStatus, st.lastEncryptionResult.encryptionStat);
    }
  } else {
    out->encryptionSummary = nullptr;
  }
  // Reports 1 only if the server sent the flag and it is true; a missing flag reads as 0.
  out->isAnyMissingDataReported = st.__isset.isAnyMissingDataReported && st.isAnyMissingDataReported ? 1 : 0;
  // A null here makes active_sessions_summary_msg print that the information is unavailable, which
  // differs from tasks that are all zero.
  out->activeTasks = st.__isset.activeTasks ? new active_tasks{st.activeTasks} : nullptr;
}

}  // namespace
}  // namespace q4dedup

using apache::thrift::transport::TTransportException;
using q4dedup::DedupServiceClient;
using q4dedup::flat;

extern "C" {

// The record is touched only after the server has replied, so a failed request leaves it as the
// caller passed it.
int dedup_server_status(DedupServerStatus* status) {
  return flat(-1, [&] {
    bool ok = q4dedup::admin_call("Failed to query server for status.", [&](DedupServiceClient& c) {
      q4dedup::ServerStatus st;
      c.getServerStatus(st);
      q4dedup::fill_status(status, st);
    });
    return ok ? 0 : -1;
  });
}

// Must be delete, to match the new in fill_status.
void dedup_active_tasks_free(active_tasks_t tasks) { delete tasks; }

// Has its own error handling instead of admin_call, because here a lost connection can mean
// success. It answers 0 when the server stops, -1 when there is no session and 1 for other
// failures.
int dedup_stop(void) {
  return flat(1, [&] {
    if (!q4dedup::DedupClient.thrift) return -1;
    const char* msg = "Failed to stop Nq8 Server";
    // Taken once before the try block, so both failure handlers report the same place.
    auto where = std::source_location::current();
    const char* file = q4dedup::source_file_name(where);
    int line = static_cast<int>(where.line());
    try {
      q4dedup::DedupClient.thrift->client().stopService();
      return 0;
    } catch (const TTransportException& e) {
      // A server that goes down may close the connection before it replies, which the client sees
      // as end of file.
      if (e.getType() == TTransportException::END_OF_FILE) {
        q4dedup::log(DEDUP_INFO, "Nq8 Server shut down");
        return 0;
      }
      // Any other transport failure is a failure, not a shut-down.
      q4dedup::ThriftException(e, file, line, msg);
      return 1;
    } catch (...) {
      // Catches whatever is not a transport exception, including errors the service itself
      // reports.
      q4dedup::Exception(file, line, msg);
      return 1;
    }
  });
}

int dedup_flush_data(void) {
  return flat(-1, [&] {
    return q4dedup::admin_call("Failed to flush data", [](DedupServiceClient& c) { c.flushData(); }) ? 0 : -1;
  });
}

// Passes the server's number through unchanged, with -1 for a failed call. The literals need the
// LL suffix so that each return in the callback has the type of answer.
long long dedup_repo_delete_trash(int logfiles_older_than_days) {
  return flat(-1LL, [&] {
    long long answer = 0;
    if (!q4dedup::admin_call("Failed to delete trash.", [&](DedupServiceClient& c) {
          answer = c.deleteTrash(logfiles_older_than_days);
        })) {
      return -1LL;
    }
    return answer;
  });
}

encryption_summary_t dedup_encryption_last_summary(void) {
  // The type is named explicitly because a bare nullptr would give flat the wrong result type. The
  // inner callback only selects which part of the server status becomes the summary.
  return flat<encryption_summary_t>(nullptr, [] {
    return q4dedup::status_summary<encryption_summary>(
        "retrieve Encryption summary", [](const q4dedup::ServerStatus& st) { return st.lastEncryptionResult; });
  });
}

// Joins the two optional texts, so "ON" and "done" would read "ON : done". If only the first is
// set the separator still follows it, and if both are missing the result is an empty string. The
// summary must not be null, and the caller frees the buffer.
char* dedup_encryption_status_msg(encryption_summary_t s) {
  char* buf = static_cast<char*>(std::malloc(2048));
  if (buf == nullptr) return nullptr;
  // append_text searches for the end of the existing text, so the fresh buffer has to be a valid
  // empty string first.
  buf[0] = '\0';
  if (s->result.__isset.encryptionStat) {
    q4dedup::append_text(buf, 2048, s->result.encryptionStat);
    q4dedup::append_text(buf, 2048, " : ");
  }
  if (s->result.__isset.statusMsg) q4dedup::append_text(buf, 2048, s->result.statusMsg);
  return buf;
}

// Also fits the encryptionSummary that dedup_server_status stores, since that one is created with
// new as well.
void dedup_encryption_free_summary(encryption_summary_t s) { delete s; }

}  // extern "C"
