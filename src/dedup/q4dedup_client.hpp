// The client session behind the flat dedup_* calls, its connection and the
// error capture that every service call shares.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include <thrift/Thrift.h>
#include <thrift/transport/TVirtualTransport.h>

#include "dedup_util/sha1_pool.hpp"
#include "dedup_wire.hpp"
#include "q4dedup.h"
#include "rabin_window.hpp"

namespace q4dedup {

enum open_mode_t : int { UNDEFINED = 0, READ = 1, WRITE = 2 };

inline constexpr int CLIENT_MAX_SCATTER = 512;
inline constexpr int MAX_SCATTER = CLIENT_MAX_SCATTER;
// Bytes each buffered refill asks for, and the read buffer's capacity.
inline constexpr int32_t kReadBlockSize = 262144;

// Where a chunk may end: after at least kMinChunk bytes when the fingerprint
// of its last 64 bytes matches, at the latest after kMaxChunk bytes.
struct CHUNKER_CONFIG {
  static constexpr uint32_t mask = 0xfff;
  static constexpr uint32_t pattern = 0xabc;
};
inline constexpr size_t kMinChunk = 2048;
inline constexpr size_t kMaxChunk = 65536;

// How many bytes of p[0, n) join a chunk that holds len bytes so far; ended
// tells whether the chunk ends with the last of them. Slides the window.
size_t chunk_extent(Q4DedupChunker& chunker, size_t len, const uint8_t* p, size_t n, bool& ended);

// Lets the messages written between hold and release leave in a few large
// sends instead of one send each; bytes and order are unchanged. Every other
// write goes straight through. Small reads come through a buffer, so replies
// that arrived together (the answers to a batch's appends) are taken in one
// receive rather than two each; large ones go straight to the caller.
class HeldSendTransport
    : public apache::thrift::transport::TVirtualTransport<HeldSendTransport> {
 public:
  // Held bytes are sent once they reach this size, and at the release.
  static constexpr size_t kSendSize = 256 * 1024;

  explicit HeldSendTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner)
      : inner_(std::move(inner)) {}
  bool isOpen() const override { return inner_->isOpen(); }
  bool peek() override { return read_at_ < read_end_ || inner_->peek(); }
  void open() override {
    drop_read();
    inner_->open();
  }
  void close() override {
    held_.clear();
    hold_ = false;
    drop_read();
    inner_->close();
  }
  uint32_t read(uint8_t* buf, uint32_t len);
  uint32_t readAll(uint8_t* buf, uint32_t len) { return apache::thrift::transport::readAll(*this, buf, len); }
  uint32_t readEnd() override { return inner_->readEnd(); }
  void write(const uint8_t* buf, uint32_t len);
  void flush() override;
  // Holds what is written from now on.
  void hold() { hold_ = true; }
  // Sends what was held; throws as a send does. Nothing stays held either way.
  void release();

 private:
  // Reads of at least this size bypass an empty read buffer.
  static constexpr uint32_t kDirectRead = 4096;
  static constexpr uint32_t kReadSize = 64 * 1024;

  void send_held();
  // Bytes read ahead belong to the connection they came from.
  void drop_read() { read_at_ = read_end_ = 0; }
  std::shared_ptr<apache::thrift::transport::TTransport> inner_;
  std::string held_;
  bool hold_ = false;
  std::unique_ptr<uint8_t[]> read_buf_;
  uint32_t read_at_ = 0;
  uint32_t read_end_ = 0;
};

// One connection to the server: socket, framed transport, checked protocol
// and the generated client. A job may run on a thread of its own while the
// caller goes on with other work; every other use of the connection waits for
// that job first, so only one thread ever talks on it. A job may leave the
// replies of the appends it sent unread: they are read before the reply of
// any later call, so a call may be sent behind them and still get its own.
class ThriftClient {
 public:
  static constexpr int CONNECT_TIMEOUT = 300000;
  static constexpr int RECV_TIMEOUT = 1200000;
  static constexpr int SEND_TIMEOUT = 1200000;

  ThriftClient(const std::string& host, int port);
  ~ThriftClient();
  ThriftClient(const ThriftClient&) = delete;
  ThriftClient& operator=(const ThriftClient&) = delete;

  // For a call: the job has ended and the replies owed to it have been read
  // (a failure among them is kept for take_background_failure).
  DedupServiceClient& client() {
    settle();
    read_owed_noexcept();
    return *stack_.client;
  }
  // For a request sent before the replies owed to the job are read: the job
  // has ended, and read_owed must come before the request's own reply.
  DedupServiceClient& client_behind_appends() {
    settle();
    return *stack_.client;
  }
  // Called by a job: the replies of n appends it sent are to be read later.
  void owe_appends(size_t n) { owed_ += n; }
  // Replies owed to the jobs (after the job has ended).
  size_t owed() {
    settle();
    return owed_;
  }
  // Reads the replies owed; throws what the first failed one throws (the
  // others are then given up: the object they belong to is lost anyway).
  void read_owed();
  bool is_open() {
    settle();
    return stack_.transport->isOpen();
  }
  void open() { stack_.transport->open(); }
  // Never throws; a closed transport stays closed.
  void close() noexcept;
  // Replies still owed for calls sent (pipelined appends).
  size_t pending_replies() {
    settle();
    return stack_.protocol->pending_replies();
  }

  // Runs job on its own thread after the one before it has ended. What it
  // throws is kept for take_background_failure.
  void run_in_background(std::function<void(DedupServiceClient&)> job);
  // The calls sent between hold_sends and release_sends leave in a few large
  // sends; release_sends throws as a send does.
  void hold_sends() { held_->hold(); }
  void release_sends() { held_->release(); }
  // Waits for the background job, if any.
  void settle() noexcept;
  // Waits for the job, reads the replies owed, and gives the failure of
  // either, once; null when none.
  std::exception_ptr take_background_failure() noexcept;
  // Only the failure of the job itself (its sends), once; the replies owed
  // stay unread.
  std::exception_ptr take_job_failure() noexcept;

 private:
  void read_owed_noexcept() noexcept;

  size_t owed_ = 0;
  std::shared_ptr<HeldSendTransport> held_;
  ClientStack stack_;
  std::thread job_;
  std::exception_ptr job_failure_;
};

// The chunks of one batch back to back in one buffer, taken in the order they
// are cut: no allocation per chunk, and the bytes of the next batch land where
// those of the batch before last lay. Chunk k is the bytes from the end of
// chunk k-1 to ends[k]; the open chunk is the last one. The buffer takes a
// whole batch of the largest chunks, and only the pages written are ever held.
class ChunkBatch {
 public:
  static constexpr size_t kCapacity = static_cast<size_t>(CLIENT_MAX_SCATTER) * kMaxChunk;

  std::string_view operator[](int k) const {
    const uint32_t begin = k == 0 ? 0 : ends_[static_cast<size_t>(k) - 1];
    return std::string_view(bytes_.get() + begin, ends_[static_cast<size_t>(k)] - begin);
  }
  // Adds n bytes to chunk k, the open one.
  void append(int k, const uint8_t* p, size_t n);
  // Opens chunk k (k-1 is complete) empty.
  void open(int k) { ends_[static_cast<size_t>(k)] = k == 0 ? 0 : ends_[static_cast<size_t>(k) - 1]; }
  // Forgets every chunk; chunk 0 is open and empty.
  void clear() { ends_[0] = 0; }
  void swap(ChunkBatch& other) noexcept {
    bytes_.swap(other.bytes_);
    ends_.swap(other.ends_);
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::array<uint32_t, CLIENT_MAX_SCATTER + 1> ends_{};
};

// Writes the call append(conid, data) as the generated send_append does,
// byte for byte, without the chunk having to be a string of its own.
void send_append_bytes(DedupServiceClient& client, int32_t conid, std::string_view data);

// Digests the complete chunks of a batch on helper threads while the caller
// goes on cutting the next ones. Slots are announced in order; collect hands
// their digests back in that order, hashing on the caller's thread whatever
// the helper has not started, so a missing helper never stalls a batch. A slot
// is not touched by the caller between its announcement and the collect.
class ChunkHasher {
 public:
  explicit ChunkHasher(const ChunkBatch& slots);
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;

  // Slot `announced()` is complete and may be hashed.
  void announce();
  int announced() const { return static_cast<int>(pool_.announced()); }
  // Appends the digests of the slots announced since the last collect to out.
  // Throws when a digest could not be made.
  void collect(std::string& out);
  // Forgets every slot (after collect): the next announcement is slot 0.
  void restart();
  // Ends the helper threads; a later announcement starts new ones.
  void stop() noexcept { pool_.stop(); }

 private:
  static constexpr int kSlots = CLIENT_MAX_SCATTER;
  const ChunkBatch& slots_;
  std::array<std::array<unsigned char, 20>, kSlots> digests_{};
  int collected_ = 0;
  // The helpers are woken for 16 chunks at a time and never spin for the next one.
  dedup_util::Sha1Pool pool_{kSlots, {16, 0}};
};

// Time-outs of new connections. The defaults are the class constants above;
// tests install shorter ones. Returns the previous setting.
ClientTimeouts set_client_timeouts(const ClientTimeouts& timeouts);

struct DedupClientStruct {
  DedupClientStruct();
  ~DedupClientStruct();
  DedupClientStruct(const DedupClientStruct&) = delete;
  DedupClientStruct& operator=(const DedupClientStruct&) = delete;

  int connect(const char* host, int port);

  // Backup path.
  int startSend(const std::string& name, bool forceOverwrite);
  size_t fwrite(const void* bytes, size_t n, bool force);
  int flush();
  int close(uint64_t* dedupBytes, uint64_t* newBytes, const char* tags);
  // Drops the connection without ending the object being written: the server keeps
  // the object of that name as it was. Always 0.
  int abort();
  int deleteObject(const std::string& name);

  // Read path.
  int startRecv(const std::string& remote_filename);
  uint64_t fread(void* buf, uint64_t bufsize);
  bool feof() const;
  int skip(uint64_t bytes);
  int rewind();
  int startRecv_h(const std::string& remote_filename);
  int fread_h(int handle, void* buf, uint64_t bufsize, uint64_t* bytesRead);
  int skip_h(int handle, uint64_t bytes);
  int rewind_h(int handle);
  int close_h(int handle);

  // Brings shaidBuffer up to the complete chunks: until then it may lack the
  // digests still being made.
  void collect_digests();

  int appendToLogging(int32_t level, const std::string& text);
  // Deletes the objects the names or patterns match; prints "OK "/"NOK "
  // lines and adds to the counters.
  int deleteObjectsByPatterns(std::vector<std::string> name_or_pattern, int* iDeletedFiles,
                              int* iNotDeletedFiles);

  // Runs f, the service calls of one operation; a failure is reported by the
  // error model with msg at the caller's location. False when f failed.
  template <typename F>
  bool guard(const char* msg, F&& f, std::source_location where = std::source_location::current());

  int32_t sock = 0;
  open_mode_t openmode = UNDEFINED;
  DedupStat stat{};
  int32_t dedupid = -1;
  int32_t currentChunk = 0;
  bool buffer_eof = false;
  std::string objectId;
  Q4DedupChunker chunker;
  std::shared_ptr<ThriftClient> thrift;
  ChunkBatch chunks;
  std::string shaidBuffer;
  std::string bitset;
  uint64_t readskip = 0;
  std::string readbuffer;

 private:
  void hash_latest_chunk();
  // lost: set when the batch before this one turned out not to be stored.
  void transmitChunks(bool& lost);
  // Hashes the open chunk and hands the pending batch on; see flush.
  bool send_batch();
  // Waits for the appends of the batch in flight; see flush.
  bool appends_done();
  void resetState();
  void drop_connection();
  void drop_read_buffer();
  // Takes bytes into the open chunk; see fwrite.
  size_t take(const uint8_t* p, size_t n, bool& ended);

  // Digests chunks while fwrite cuts on; see ChunkHasher.
  ChunkHasher hasher_{chunks};
  // A recover failure after bytes were delivered: the next fread reports it.
  bool read_failed_ = false;
  // The batch whose appends are in flight on the connection's background
  // job; untouched here until that job has ended.
  ChunkBatch sent_chunks_;
  // Appends of this object were lost: it can only be ended, not continued.
  bool write_failed_ = false;
  // A batch of this object failed: it can no longer be ended as a whole object.
  bool flush_failed_ = false;
};

// The session of all dedup_* calls.
extern DedupClientStruct DedupClient;
// When set, failed calls write no log line.
extern bool bNoError;
extern char g_dedupLastError[2048];
extern dedup_log_handler_t* log_hdl;

void default_log_hdl(dedup_loglevel_t level, const char* message);
void no_log_hdl(dedup_loglevel_t level, const char* message);
const char* default_log_prefix_hdl(dedup_loglevel_t level);
// Formats into 1024 characters, keeps at most 1022 and hands them on.
void log(dedup_loglevel_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Error capture, called from an exception handler. A transport failure closes
// the transport of the session whose call failed.
void ThriftException(const apache::thrift::TException& e, const char* file, int line, const char* msg,
                     DedupClientStruct& session = DedupClient);
void StdException(const std::exception& e, const char* file, int line, const char* msg);
void Exception(const char* file, int line, const char* msg);

// The file name of a source location, without its directories.
const char* source_file_name(const std::source_location& where);

// Text from the server with control characters replaced, fit for a log line
// or an error text that ends up in a reply.
std::string printable(const std::string& text);

// Reads hexadecimal digit pairs of src into dst (at most dst_size bytes); an
// odd last digit is ignored. The byte count, or -1 at a non-hex digit.
int hex2bin(const char* src, unsigned char* dst, size_t dst_size);

// Every flat call runs its body here, so nothing but its result leaves.
template <typename R, typename F>
R flat(R failure, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

template <typename F>
bool DedupClientStruct::guard(const char* msg, F&& f, std::source_location where) {
  const char* file = source_file_name(where);
  int line = static_cast<int>(where.line());
  try {
    f();
    return true;
  } catch (const apache::thrift::TException& e) {
    ThriftException(e, file, line, msg, *this);
  } catch (const std::exception& e) {
    StdException(e, file, line, msg);
  } catch (...) {
    Exception(file, line, msg);
  }
  return false;
}

}  // namespace q4dedup
