// Call frame of the administration calls and the report helpers they share.
//
// A call checks the session's connection, runs its service methods inside
// the session's error model and returns a plain value; a summary fetcher
// reports its failure to the log handler instead (even while error lines are
// suppressed) and returns null.
#pragma once

#include <ctime>
#include <iterator>
#include <memory>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dedup_exception_text.hpp"
#include "kx_ds_common.hpp"
#include "q4dedup_admin.h"
#include "q4dedup_client.hpp"

struct gc_summary {
  q4dedup::GCStatResult result;
};

struct encryption_summary {
  q4dedup::EncryptionSummary result;
};

struct ddl_info_map {
  std::map<std::string, q4dedup::DdlInfo> ddlInfo;
};

namespace q4dedup {

// Decimal text in powers of 1000, two decimals truncated: "1.05 kB".
std::string humanSize(long long count);
std::string to_string(long long v);
std::string to_string(int v);
std::string to_string(bool v);

// Pieces as a line reader with delimiter d reads them: no empty last piece
// after a final delimiter, none at all for the empty string.
template <typename Out>
void split(const std::string& s, char d, Out out) {
  std::istringstream in(s);
  std::string piece;
  while (std::getline(in, piece, d)) *out++ = piece;
}

inline time_t ms_timestamp_to_time_t(long long ms) { return static_cast<time_t>(ms / 1000); }
inline time_t s_timestamp_to_time_t(int s) { return static_cast<time_t>(s); }

// A text argument of the caller; a null one fails the call by the
// standard-exception form instead of reaching std::string.
inline std::string text_arg(const char* p, const char* name) {
  if (p == nullptr) throw std::invalid_argument(std::string("null ") + name);
  return p;
}

// Session check and error model: f gets the service client. False when
// there is no connection or f failed; the failure is recorded with msg.
template <typename F>
bool admin_call(const char* msg, F&& f, std::source_location where = std::source_location::current()) {
  if (!DedupClient.thrift) return false;
  return DedupClient.guard(msg, [&] { f(DedupClient.thrift->client()); }, where);
}

// 0 for a yes of the server, 1 for a no, -1 for a failure.
template <typename F>
int yes_no_call(const char* msg, F&& ask, std::source_location where = std::source_location::current()) {
  bool answer = false;
  if (!admin_call(msg, [&](DedupServiceClient& c) { answer = ask(c); }, where)) return -1;
  return answer ? 0 : 1;
}

// Asks for a state; stores it in *state unless state is null. 0, or -1 on
// failure.
template <typename State, typename Ask>
int state_call(const char* msg, State* state, Ask ask, std::source_location where = std::source_location::current()) {
  int32_t answer = 0;
  if (!admin_call(msg, [&](DedupServiceClient& c) { answer = ask(c); }, where)) return -1;
  if (state) *state = static_cast<State>(answer);
  return 0;
}

// The log line of a failed fetch: "Failed to <what>. Exception caught: ..."
// for a standard exception, the generic line otherwise.
void report_fetch_failure(const char* what, const std::exception* e, const std::source_location& where);

// Session check and a failure reported only to the log handler. False when
// there is no connection or f failed.
template <typename F>
bool fetch_call(const char* what, F&& f, std::source_location where = std::source_location::current()) {
  if (!DedupClient.thrift) return false;
  try {
    f(DedupClient.thrift->client());
    return true;
  } catch (const std::exception& e) {
    report_fetch_failure(what, &e, where);
  } catch (...) {
    report_fetch_failure(what, nullptr, where);
  }
  return false;
}

// A new summary holding the part of the server status that part picks;
// null on failure.
template <typename Summary, typename Part>
Summary* status_summary(const char* what, Part part, std::source_location where = std::source_location::current()) {
  auto s = std::make_unique<Summary>();
  s->result.version = 1;
  if (!fetch_call(what, [&](DedupServiceClient& c) {
        ServerStatus status;
        c.getServerStatus(status);
        s->result = part(status);
      }, where)) {
    return nullptr;
  }
  return s.release();
}

// Copies at most width - 1 characters of text and ends the field.
void copy_text(char* field, size_t width, const std::string& text);

// An upload time of the bucket (milliseconds) as the reports print it;
// buf holds at least 32 characters.
inline const char* upload_time(char* buf, long long ms) { return format_time(buf, ms_timestamp_to_time_t(ms)); }

// The marker of a bucket entry kept because a snapshot uses it.
inline bool kept_for_snapshot(const std::string& notes) { return notes.find("ERR_SNAP:") != std::string::npos; }
// The notes from their tenth character on: for notes that open with the
// marker, the text after it.
inline const char* kept_reason(const std::string& notes) { return notes.size() > 9 ? notes.c_str() + 9 : ""; }

// The removal reports of bucket entries: what names the files ("Object
// files"), total the count lines ("Total objects"). Removed entries first,
// then those a snapshot kept.
void print_s3_removal(const std::vector<S3FileMeta>& files, const char* what, const char* total);
void print_s3_trash_removal(const std::vector<S3FileMeta>& files, const char* what, const char* total);

}  // namespace q4dedup
