// Test peer standing in for the deduplication server: the generated
// processor over a handler that really stores data.
//
// Chunks are kept by SHA-1 (each appended chunk is checked against the digest
// it was announced with), objects as lists of chunk digests with sizes and
// key/value entries. Everything lives in memory, or below a directory when
// one is given. Each connection has a thread that reads its messages and one
// that answers them, strictly in order; appended chunks are digested on a
// shared pool as soon as they are read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dedup_types.h"

namespace apache::thrift::transport {
class TServerSocket;
class TTransport;
}  // namespace apache::thrift::transport

namespace dedup_server {

enum class FaultKind {
  Declared,    // the method throws one of its declared exceptions
  ErrorReply,  // an EXCEPTION reply (TApplicationException UNKNOWN)
  Drop,        // the connection is closed instead of replying
  Delay,       // the reply is held back for delay_ms
  RawReply,    // these bytes are written instead of the reply
};

struct Fault {
  std::string method;
  FaultKind kind = FaultKind::ErrorReply;
  int delay_ms = 0;
  std::string raw;
  int times = 1;  // how many calls it hits; -1 for every call
  int skip = 0;   // matching calls let through before it hits
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string dir;  // empty: keep everything in memory
  std::string label = "testrepo";
  int32_t max_frame_size = 16 * 1024 * 1024;
  int max_sessions = 64;
  // False for throughput runs: every appended chunk's digest is still
  // checked and its size known, but its bytes are not kept (memory only; the
  // objects cannot be read back).
  bool keep_chunk_data = true;
  // Largest recover reply, however many bytes a client asks for.
  int32_t max_recover = 4 * 1024 * 1024;
  // Pause before each step of a garbage collection, so a run can be watched.
  int gc_step_delay_ms = 0;
  // Unfinished replications past which a new one is asked to retry later.
  int max_replications = 4;
  // Pause before each chunk a replication sends, so a run can be aborted.
  int replication_chunk_delay_ms = 0;
  // The S3 component, off until s3Start.
  std::string s3_bucket = "bucket";
  std::string s3_prefix;
  bool s3_readonly = false;
  int s3_parallelism = 4;
  int s3_part_size = 8;
  // Told the method name as a Delay fault starts holding a call, so a test can
  // act (end the server) while the client waits mid-transfer.
  std::function<void(const std::string&)> on_hold;
  // The bucket's directory; empty keeps the bucket in memory.
  std::string s3_dir;
  // Upload times of the bucket, in milliseconds; empty: the system clock.
  std::function<int64_t()> s3_clock;
  // Uploads wait in their queue until s3DataSyncNow instead of going out at
  // once, so a queue and a snapshot waiting for it can be watched.
  bool s3_hold_uploads = false;
};

class Handler;
class DigestPool;
class IncomingQueue;

class Server {
 public:
  // Opens the store (reading it back from options.dir when given).
  explicit Server(Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts accepting; throws when the address cannot be bound.
  void start();
  // Stops accepting, ends every connection and joins the threads.
  void stop();
  int port() const { return port_; }

  void add_fault(Fault fault);
  void clear_faults();

  // True once a client called stopService.
  bool stop_requested() const;
  // Number of connections accepted so far.
  int connections() const { return connections_.load(); }
  // Messages received through appendToLogging, as "level:text".
  std::vector<std::string> log_lines() const;
  // Calls received per method name since the start or the last reset.
  std::map<std::string, int> calls() const;
  int calls(const std::string& method) const;
  void reset_calls();
  // The record of the last putObjectMetadata.
  q4dedup::ObjectMetadata last_put_metadata() const;
  // Every fsck request received, in order.
  std::vector<q4dedup::FsckRequest> fsck_requests() const;
  // Arguments of every recreateGc ("recreateGc:mode|name") and
  // startRepositoryRepair ("startRepositoryRepair:order|full or part|range|sources").
  std::vector<std::string> call_args() const;
  // Flips a byte of the stored chunk index of object name.
  void damage_chunk(const std::string& name, size_t index);

 private:
  void accept_loop();
  void serve(std::shared_ptr<apache::thrift::transport::TTransport> client);
  void answer(std::shared_ptr<apache::thrift::transport::TTransport> client, IncomingQueue& queue);

  Options options_;
  std::shared_ptr<Handler> handler_;
  std::unique_ptr<DigestPool> digests_;
  std::shared_ptr<apache::thrift::transport::TServerSocket> listener_;
  std::thread acceptor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> workers_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

}  // namespace dedup_server
