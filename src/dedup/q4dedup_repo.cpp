// Repository texts, object metadata, key/value entries and the server log,
// each one service call on the process-wide session's connection.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dedup_types.h"
#include "q4dedup_client.hpp"

namespace q4dedup {

// level is already the service's own number; dedup_serverlog_append translates the C levels before
// calling this.
int DedupClientStruct::appendToLogging(int32_t level, const std::string& text) {
  if (!thrift) return -1;
  bool ok = guard("error while appending log message upstream",
                  [&] { thrift->client().appendToLogging(level, text); });
  return ok ? 0 : -1;
}

namespace {
int char2int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

// Turns pairs of hex digits into bytes and returns how many were written, so "4a" gives 16 * 4 +
// 10 = 74 and a return of 1. It stops at the terminator, at a full dst or before an odd last
// digit, which is ignored: "1aF" yields one byte. On -1 the bytes before the bad pair have already
// been written.
int hex2bin(const char* src, unsigned char* dst, size_t dst_size) {
  size_t n = 0;
  for (; src[0] && src[1] && n < dst_size; src += 2) {
    int hi = char2int(src[0]);
    int lo = char2int(src[1]);
    if (hi < 0 || lo < 0) return -1;
    dst[n++] = static_cast<unsigned char>(16 * hi + lo);
  }
  return static_cast<int>(n);
}

namespace {

// Runs one call of the process-wide session that needs its connection.
template <typename F>
int with_connection(const char* msg, F&& f, std::source_location where = std::source_location::current()) {
  // Tested before the lambda runs, because the lambda dereferences the connection.
  if (!DedupClient.thrift) return -1;
  // where comes from a default argument and so names the caller's line; passing it on keeps guard
  // from taking this line instead.
  return DedupClient.guard(msg, [&] { f(DedupClient.thrift->client()); }, where) ? 0 : -1;
}

// Copies the whole text or nothing: a text of 36 characters needs a size of at least 37 for the
// terminator, and with less buf is left untouched and -1 returned.
int copy_cbuf(const std::string& text, char* buf, uint64_t size) {
  if (size < text.size() + 1) return -1;
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  return 0;
}

template <typename Ask>
int repo_text(char* buf, uint64_t size, const char* msg, Ask ask,
              std::source_location where = std::source_location::current()) {
  // The reply lands here first, so buf is written only after the call has succeeded.
  std::string text;
  if (with_connection(msg, [&](DedupServiceClient& c) { ask(c, text); }, where) != 0) return -1;
  return copy_cbuf(text, buf, size);
}

// Copies the first width - 1 characters, zero-fills the rest of the field.
void fixed_text(char* field, size_t width, const std::string& text) {
  // The copy below leaves at least the last byte alone, so this zeroing also supplies the
  // terminator. With width 8, a text of 10 characters keeps 7. width must be at least 1, or width
  // - 1 wraps.
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}

// Returns the number of bytes copied and adds no terminator, so callers must go by the count. A
// longer value is cut without notice: 10 bytes into a value_out_size of 4 return 4. A negative
// size is taken as 0, since the cast to size_t would make it huge.
int copy_value(const KvGetResult& r, char* value_out, int value_out_size) {
  size_t n = std::min<size_t>(static_cast<size_t>(std::max(value_out_size, 0)), r.value.size());
  std::memcpy(value_out, r.value.data(), n);
  return static_cast<int>(n);
}

// The printer gets pointers into r, which is a local of the calling function, so it must copy
// whatever it wants to keep. Lengths are passed along because a value may contain zero bytes.
void list_items(const KvListResult& r, dedup_kv_printer_t* printer) {
  // std::map keeps the keys in ascending byte order.
  for (const auto& [key, value] : r.items) {
    printer(key.c_str(), static_cast<int>(key.size()), value.data(), static_cast<int>(value.size()));
  }
}

}  // namespace

}  // namespace q4dedup

using q4dedup::DedupClient;
using q4dedup::DedupServiceClient;
using q4dedup::flat;
using q4dedup::with_connection;

extern "C" {

// As with the label, UUID and path below, -1 means either that the call failed or that buf is too
// small for the text and its terminator.
int dedup_repo_version(char* buf, uint64_t size) {
  return flat(-1, [&] {
    return q4dedup::repo_text(buf, size, "Failed to query for repository version",
                              [](DedupServiceClient& c, std::string& t) { c.getVersion(t); });
  });
}

int dedup_repo_label(char* buf, uint64_t size) {
  return flat(-1, [&] {
    return q4dedup::repo_text(buf, size, "Failed to query for repository label",
                              [](DedupServiceClient& c, std::string& t) { c.getRepoLabel(t); });
  });
}

int dedup_repo_uuid(char* buf, uint64_t size) {
  return flat(-1, [&] {
    return q4dedup::repo_text(buf, size, "Failed to query repo for UUID.",
                              [](DedupServiceClient& c, std::string& t) { c.getRepoUuid(t); });
  });
}

int dedup_repo_path(char* buf, uint64_t size) {
  return flat(-1, [&] {
    return q4dedup::repo_text(buf, size, "Failed to query repo for path.",
                              [](DedupServiceClient& c, std::string& t) { c.getRepoPath(t); });
  });
}

// Fills the C struct md from the service's type of the same name, q4dedup::ObjectMetadata. md is
// written only after the call has succeeded, so on -1 it keeps its old content.
int dedup_object_get_metadata(ObjectMetadata* md, const char* filename) {
  return flat(-1, [&] {
    q4dedup::ObjectMetadata r;
    if (with_connection("Failed to retrieve object metadata",
                        [&](DedupServiceClient& c) { c.getObjectMetadata(r, filename); }) != 0) {
      return -1;
    }
    md->dstat.newblocks = static_cast<uint64_t>(r.newChunks);
    // The service reports totals and new amounts; duplicates are the difference. With 100 chunks
    // in total and 30 new, dupblocks is 70.
    md->dstat.dupblocks = static_cast<uint64_t>(r.totalChunks - r.newChunks);
    md->dstat.newbytes = static_cast<uint64_t>(r.newBytes);
    md->dstat.dupbytes = static_cast<uint64_t>(r.totalBytes - r.newBytes);
    md->runtime = r.runtime;
    md->ctime = r.ctime;
    md->versionId = r.version;
    q4dedup::fixed_text(md->softwareVersion, sizeof md->softwareVersion, r.softwareVersion);
    // An optional field of the reply: the isset flag, not an empty string, tells that it was
    // absent.
    q4dedup::fixed_text(md->softwareGitId, sizeof md->softwareGitId,
                        r.__isset.softwareGitId ? r.softwareGitId : std::string("-unknown-"));
    md->lastFullFsck = r.lastFullFsck;
    md->repIsSet = r.__isset.replicationRequest ? 1 : 0;
    // Without a replication request replicationSource keeps whatever md held before, so readers
    // must check repIsSet first.
    if (r.__isset.replicationRequest) {
      std::memset(md->replicationSource, 0, sizeof md->replicationSource);
      std::snprintf(md->replicationSource, sizeof md->replicationSource, "%s:%d",
                    r.replicationRequest.hostname.c_str(), r.replicationRequest.port);
    }
    // Takes at most the first 10 entries in the order of the reply. Entries of md->history from
    // historyLength on are not written.
    size_t n = std::min<size_t>(r.history.size(), 10);
    md->historyLength = static_cast<uint32_t>(n);
    for (size_t i = 0; i < n; ++i) {
      const auto& h = r.history[i];
      q4dedup::fixed_text(md->history[i].uuid, sizeof md->history[i].uuid, h.uuid);
      q4dedup::fixed_text(md->history[i].hostname, sizeof md->history[i].hostname, h.hostname);
      md->history[i].timestamp = h.timestamp;
      md->history[i].port = h.port;
    }
    return 0;
  });
}

// New and duplicate bytes add up to the object's total again: 300 new of 1000 give 300 + 700. A
// return of 0 stands for an empty object as well as for a failed query.
uint64_t dedup_get_fsize(const char* remote_filename) {
  ObjectMetadata md{};
  if (dedup_object_get_metadata(&md, remote_filename) != 0) return 0;
  return md.dstat.newbytes + md.dstat.dupbytes;
}

int dedup_object_put_metadata_long(const char* filename, const char* treeHash, int64_t pageId,
                                   int64_t totalBytes, int64_t newBytes, int64_t totalChunks,
                                   int64_t newChunks) {
  return flat(-1, [&] {
    // Fewer digits leave zeros; a digit that is not hexadecimal sends nothing.
    unsigned char hash[20] = {};
    if (q4dedup::hex2bin(treeHash, hash, sizeof hash) < 0) return -1;
    q4dedup::ObjectMetadata r;
    // Assigned with an explicit length, because the raw hash may contain zero bytes that would end
    // a C string early.
    r.treeHash.assign(reinterpret_cast<const char*>(hash), sizeof hash);
    r.totalChunks = totalChunks;
    r.newChunks = newChunks;
    r.totalBytes = totalBytes;
    r.newBytes = newBytes;
    r.treePageId = pageId;
    return with_connection("Failed to recreate object metadata",
                           [&](DedupServiceClient& c) { c.putObjectMetadata(filename, r); });
  });
}

// Sends the hash and the page id with all four totals as zero.
int dedup_object_put_metadata(const char* filename, const char* treeHash, int64_t pageId) {
  return dedup_object_put_metadata_long(filename, treeHash, pageId, 0, 0, 0, 0);
}

int dedup_kv_set(const char* key, const char* value) {
  return flat(-1, [&] {
    return with_connection("Failed to set key", [&](DedupServiceClient& c) { c.kvSet1(key, value); });
  });
}

int dedup_kv_clear(const char* key) {
  return flat(-1, [&] {
    // The service answers a clear with a result, which is dropped: a return of 0 says only that
    // the call went through.
    q4dedup::KvGetResult ignored;
    return with_connection("Failed to clear key", [&](DedupServiceClient& c) { c.kvClear(ignored, key); });
  });
}

// Returns the byte count from copy_value, or -1 if the call failed, so 0 is a successful call that
// gave no bytes.
int dedup_kv_get(const char* key, char* value_out, int value_out_size) {
  return flat(-1, [&] {
    q4dedup::KvGetResult r;
    if (with_connection("Failed to get key", [&](DedupServiceClient& c) { c.kvGet(r, key); }) != 0) return -1;
    return q4dedup::copy_value(r, value_out, value_out_size);
  });
}

int dedup_object_kv_set(const char* oid, const char* key, const char* value) {
  return flat(-1, [&] {
    return with_connection("Failed to set key",
                           [&](DedupServiceClient& c) { c.objectKvSet1(oid, key, value); });
  });
}

int dedup_object_kv_get(const char* oid, const char* key, char* value_out, int value_out_size) {
  return flat(-1, [&] {
    q4dedup::KvGetResult r;
    if (with_connection("Failed to get key", [&](DedupServiceClient& c) { c.objectKvGet(r, oid, key); }) != 0) {
      return -1;
    }
    return q4dedup::copy_value(r, value_out, value_out_size);
  });
}

int dedup_object_kv_get_info(char* value_out, int value_out_size) {
  return flat(-1, [&] {
    // Set by startSend and startRecv but not by the handle calls, so this asks about the object
    // last opened in one of those two ways. INFO is also the key under which close sends its tags.
    std::string oid = DedupClient.objectId;
    return dedup_object_kv_get(oid.c_str(), "INFO", value_out, value_out_size);
  });
}

int dedup_kv_list_all(dedup_kv_printer_t* printer) {
  return flat(-1, [&] {
    q4dedup::KvListResult r;
    if (with_connection("Failed to list keys", [&](DedupServiceClient& c) { c.kvListAll(r); }) != 0) return -1;
    q4dedup::list_items(r, printer);
    return 0;
  });
}

// The printer runs after the service call has finished, so it is never called when the listing
// fails.
int dedup_object_kv_list_all(const char* oid, dedup_kv_printer_t* printer) {
  return flat(-1, [&] {
    q4dedup::KvListResult r;
    if (with_connection("Failed to list object keys",
                        [&](DedupServiceClient& c) { c.objectKvListAll(r, oid); }) != 0) {
      return -1;
    }
    q4dedup::list_items(r, printer);
    return 0;
  });
}

int dedup_serverlog_append(dedup_loglevel_t level, const char* msg) {
  // Must come before the call below, which builds a std::string from msg.
  if (!msg) return -1;
  return flat(-1, [&] {
    int32_t mapped;
    switch (level) {
      case DEDUP_DEBUG:
        mapped = q4dedup::LogMessageLevel::Debug;
        break;
      case DEDUP_INFO:
        mapped = q4dedup::LogMessageLevel::Info;
        break;
      // An assertion failure is sent as an ordinary Error.
      case DEDUP_ERROR:
      case DEDUP_ASSERTFAIL:
        mapped = q4dedup::LogMessageLevel::Error;
        break;
      // An unknown level is logged on this side only, and nothing is sent to the server.
      default:
        q4dedup::log(DEDUP_ERROR, "Unknown log level: %d", static_cast<int>(level));
        return -1;
    }
    return DedupClient.appendToLogging(mapped, msg);
  });
}

}  // extern "C"
