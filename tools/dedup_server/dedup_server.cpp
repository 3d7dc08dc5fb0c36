#include "dedup_server.hpp"

#include <fnmatch.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <openssl/evp.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TServerSocket.h>
#include <thrift/transport/TSocket.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include "dedup_processor.hpp"
#include "dedup_wire.hpp"
#include "s3_bucket.hpp"

namespace dedup_server {

namespace fs = std::filesystem;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;

namespace {

constexpr size_t kDigestSize = 20;

std::string sha1(const char* data, size_t size) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: the implicit look-up of EVP_sha1 costs more than a small chunk.
  static EVP_MD* const kSha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (EVP_Digest(data, size, md, &len, kSha1, nullptr) != 1) {
    throw std::runtime_error("SHA-1 failed");
  }
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string sha1(const std::string& data) { return sha1(data.data(), data.size()); }

void sha1_into(const char* data, size_t size, std::array<char, kDigestSize>& out) {
  static EVP_MD* const kSha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  if (EVP_Digest(data, size, reinterpret_cast<unsigned char*>(out.data()), nullptr, kSha1, nullptr) != 1) {
    throw std::runtime_error("SHA-1 failed");
  }
}

// The digest of the chunk whose append this thread is about to answer, when
// it was computed ahead (see Server::serve); empty otherwise.
thread_local std::string t_ahead_digest;
// True when that chunk was left where it was read, in the store's arena, and
// the call was handed an empty chunk instead: t_ahead_chunk is its bytes.
thread_local bool t_ahead_elided = false;
thread_local std::string_view t_ahead_chunk;

// Replies written on this thread but held back; sent before a call waits.
thread_local std::function<void()> t_send_held;

// The answering side's output. While more messages are queued its flushes are
// held, so a run of appends is answered with one send instead of one per
// reply. The client has sent those messages already, so it waits for none of
// the held replies in between; order and bytes are unchanged.
class HeldFlushTransport : public apache::thrift::transport::TVirtualTransport<HeldFlushTransport> {
 public:
  explicit HeldFlushTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner)
      : inner_(std::move(inner)) {}
  bool isOpen() const override { return inner_->isOpen(); }
  void open() override { inner_->open(); }
  void close() override { inner_->close(); }
  void write(const uint8_t* buf, uint32_t len) { inner_->write(buf, len); }
  void flush() {
    if (hold_) {
      held_ = true;
    } else {
      inner_->flush();
    }
  }
  void hold(bool on) { hold_ = on; }
  // Sends what was held.
  void send_held() {
    if (held_) inner_->flush();
    held_ = false;
  }

 private:
  std::shared_ptr<apache::thrift::transport::TTransport> inner_;
  bool hold_ = false;
  bool held_ = false;
};

// What was worked out for an append before its turn: its chunk's digest
// and, when its frame lies in the store's arena in the client's own layout,
// the chunk where it lies. Both empty when the frame does not read as an append.
struct AheadChunk {
  bool digested = false;
  std::array<char, kDigestSize> digest;
  bool in_place = false;
  std::string_view chunk;
};

// Sets what was worked out ahead for the one call answered in its scope.
class AheadDigest {
 public:
  AheadDigest(const AheadChunk& ahead, bool elided) {
    if (ahead.digested) t_ahead_digest.assign(ahead.digest.data(), ahead.digest.size());
    t_ahead_elided = elided;
    t_ahead_chunk = ahead.chunk;
  }
  ~AheadDigest() {
    t_ahead_digest.clear();
    t_ahead_elided = false;
    t_ahead_chunk = {};
  }
  AheadDigest(const AheadDigest&) = delete;
  AheadDigest& operator=(const AheadDigest&) = delete;
};

// The client's own layout of an append message: frame size, message header
// ("append"), conid, then the chunk's length and bytes, then the end of the
// struct. Its chunk starts at kChunkAt.
constexpr char kAppendHead[] = "\x80\x01\x00\x01\x00\x00\x00\x06" "append";
constexpr size_t kAppendHeadSize = sizeof(kAppendHead) - 1;
constexpr size_t kChunkAt = 4 + 4 + 4 + 6 + 4 + 3 + 4 + 3 + 4;

// The chunk's length when the frame is in that layout; npos otherwise.
size_t plain_append_chunk(const char* frame, size_t size) {
  const auto* b = reinterpret_cast<const unsigned char*>(frame);
  if (size > kChunkAt && std::memcmp(b + 4, kAppendHead, kAppendHeadSize) == 0 && b[22] == 0x08 &&
      b[23] == 0 && b[24] == 1 && b[29] == 0x0B && b[30] == 0 && b[31] == 2) {
    const size_t len = (size_t(b[32]) << 24) | (size_t(b[33]) << 16) | (size_t(b[34]) << 8) | size_t(b[35]);
    if (size == kChunkAt + len + 1 && b[kChunkAt + len] == 0) return len;
  }
  return std::string::npos;
}

// The chunk of an append message (its frame, length prefix included) and its
// digest. A chunk of a frame in the arena is taken where it lies.
AheadChunk append_ahead(const char* frame, size_t size, int32_t max_frame_size, bool in_arena) {
  const size_t len = plain_append_chunk(frame, size);
  if (len != std::string::npos) {
    AheadChunk out;
    out.digested = true;
    sha1_into(frame + kChunkAt, len, out.digest);
    out.in_place = in_arena;
    if (in_arena) out.chunk = std::string_view(frame + kChunkAt, len);
    return out;
  }
  try {
    auto mem = std::make_shared<apache::thrift::transport::TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(frame)), static_cast<uint32_t>(size));
    auto frames = std::make_shared<q4dedup::FrameTransport>(mem, q4dedup::make_wire_configuration(max_frame_size));
    auto proto = q4dedup::make_binary_protocol(frames, max_frame_size);
    std::string name;
    apache::thrift::protocol::TMessageType type;
    int32_t seqid = 0;
    proto->readMessageBegin(name, type, seqid);
    if (name != "append" || type != apache::thrift::protocol::T_CALL) return {};
    q4dedup::DedupService_append_args args;
    args.read(proto.get());
    AheadChunk out;
    out.digested = true;
    sha1_into(args.data.data(), args.data.size(), out.digest);
    return out;
  } catch (const std::exception&) {
    return {};  // the call itself meets the fault when it is answered
  }
}

// Chunk bytes in large blocks that live as long as the store: one allocation
// per chunk, and a page fault per 4 KiB of it, would cost the thread that
// answers appends in order more than storing them. Frames of appends are read
// straight into it, so a chunk is kept where it was read. Blocks grow from
// kFirstBlock to kBlock; the next one is mapped and written to ahead by a
// thread of its own, woken by refill(): on a virtual machine the first write
// to a page can cost more than the copy into it, even after MAP_POPULATE, and
// the reading thread would otherwise pay it for every page.
class ChunkArena {
 public:
  ChunkArena() = default;
  ~ChunkArena() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (mapper_.joinable()) mapper_.join();
    for (const auto& [base, size] : blocks_) ::munmap(base, size);
    if (spare_) ::munmap(spare_, spare_size_);
  }
  ChunkArena(const ChunkArena&) = delete;
  ChunkArena& operator=(const ChunkArena&) = delete;

  char* allocate(size_t n) {
    const size_t need = (n + 15) & ~size_t{15};
    std::lock_guard<std::mutex> g(m_);
    if (need > left_) {
      size_t size = std::min(kBlock, next_size_);
      next_size_ = std::min(kBlock, next_size_ * 2);
      char* base = nullptr;
      if (spare_ && spare_size_ >= need) {
        base = spare_;
        size = spare_size_;
        spare_ = nullptr;
      } else {
        size = std::max(size, (need + kRound - 1) & ~(kRound - 1));
        base = map(size);
      }
      blocks_.emplace_back(base, size);
      at_ = base;
      left_ = size;
      want_spare_ = true;
    }
    char* p = at_;
    at_ += need;
    left_ -= need;
    return p;
  }

  std::string_view copy(std::string_view bytes) {
    char* p = allocate(bytes.size());
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return std::string_view(p, bytes.size());
  }

  // Has the next block made ready when the last spare was taken; cheap otherwise.
  void refill() {
    {
      std::lock_guard<std::mutex> g(m_);
      if (!want_spare_ || spare_ || stopping_) return;
      want_spare_ = false;
      wanted_ = next_size_;
      if (!mapper_.joinable()) {
        try {
          mapper_ = std::thread([this] { run_mapper(); });
        } catch (const std::system_error&) {
          wanted_ = 0;
          return;  // allocate maps its own blocks then
        }
      }
    }
    cv_.notify_all();
  }

 private:
  static constexpr size_t kFirstBlock = size_t{4} << 20;
  static constexpr size_t kBlock = size_t{64} << 20;
  static constexpr size_t kRound = size_t{2} << 20;
  static constexpr size_t kPage = 4096;

  static char* map(size_t size) {
    void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    return static_cast<char*>(m);
  }

  // One thread writes about 300 MiB a second into new pages there: two share
  // a block, so a fast client does not outrun them.
  static void write_pages(char* base, size_t size) {
    auto write = [](char* p, size_t n) {
      for (size_t at = 0; at < n; at += kPage) static_cast<volatile char*>(p)[at] = 0;
    };
    const size_t half = size / 2 / kPage * kPage;
    std::thread other;
    try {
      other = std::thread(write, base + half, size - half);
    } catch (const std::system_error&) {
      write(base + half, size - half);
    }
    write(base, half);
    if (other.joinable()) other.join();
  }

  void run_mapper() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return stopping_ || wanted_ > 0; });
      if (stopping_) return;
      const size_t size = std::exchange(wanted_, 0);
      l.unlock();
      char* base = nullptr;
      try {
        base = map(size);
        write_pages(base, size);
      } catch (const std::bad_alloc&) {
        // allocate maps its own block then
      }
      l.lock();
      if (base && !spare_) {
        spare_ = base;
        spare_size_ = size;
      } else if (base) {
        ::munmap(base, size);
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<char*, size_t>> blocks_;
  char* at_ = nullptr;
  size_t left_ = 0;
  size_t next_size_ = kFirstBlock;
  char* spare_ = nullptr;
  size_t spare_size_ = 0;
  bool want_spare_ = false;
  size_t wanted_ = 0;  // the size the mapper is to make ready
  bool stopping_ = false;
  std::thread mapper_;
};

struct StoredChunk {
  int64_t size = 0;
  int64_t seq = 0;           // order in which chunks were stored
  bool kept = false;         // memory mode: its bytes are held
  std::string_view bytes;    // memory mode: in the arena
};

// Every stored chunk by digest, in one open-addressed table: a look-up reads
// one slot (one cache line) where a node-based map chases two or three
// pointers, and an insert allocates nothing. Only 20-byte digests can name a
// chunk. Entries move when the table grows or one is erased, so a pointer to
// one is good until the next emplace or erase.
class ChunkTable {
 public:
  ChunkTable() : slots_(kFirstSlots) {}

  StoredChunk* find(std::string_view digest) {
    if (digest.size() != kDigestSize) return nullptr;
    const size_t i = locate(digest.data());
    return slots_[i].used ? &slots_[i].chunk : nullptr;
  }
  const StoredChunk* find(std::string_view digest) const { return const_cast<ChunkTable*>(this)->find(digest); }
  bool contains(std::string_view digest) const { return find(digest) != nullptr; }
  // Starts loading the slot where digest's look-up begins: a batch's look-ups
  // then wait for memory together instead of one after another.
  void prefetch(const char* digest) const {
    __builtin_prefetch(&slots_[home_of(digest, slots_.size() - 1)]);
  }
  // The chunk's entry and whether it was added; null for a digest that
  // cannot name a chunk.
  std::pair<StoredChunk*, bool> emplace(std::string_view digest) {
    if (digest.size() != kDigestSize) return {nullptr, false};
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot& s = slots_[locate(digest.data())];
    if (s.used) return {&s.chunk, false};
    s.used = true;
    std::memcpy(s.key, digest.data(), kDigestSize);
    s.chunk = StoredChunk();
    ++count_;
    return {&s.chunk, true};
  }
  void erase(std::string_view digest) {
    if (digest.size() != kDigestSize) return;
    size_t hole = locate(digest.data());
    if (!slots_[hole].used) return;
    // Entries after the hole that would no longer be found past it move up
    // into it (linear probing keeps no tombstones).
    const size_t mask = slots_.size() - 1;
    for (size_t j = (hole + 1) & mask; slots_[j].used; j = (j + 1) & mask) {
      const size_t home = home_of(slots_[j].key, mask);
      if (((j - home) & mask) >= ((j - hole) & mask)) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole].used = false;
    --count_;
  }
  size_t size() const { return count_; }
  // f(digest, chunk) for every chunk, in no order.
  template <class F>
  void for_each(F f) const {
    for (const Slot& s : slots_) {
      if (s.used) f(std::string(s.key, kDigestSize), s.chunk);
    }
  }

 private:
  struct Slot {
    char key[kDigestSize];
    bool used = false;
    StoredChunk chunk;
  };
  static constexpr size_t kFirstSlots = size_t{1} << 12;

  // A digest is uniform already: its first bytes are its hash.
  static size_t home_of(const char* key, size_t mask) {
    uint64_t h;
    std::memcpy(&h, key, sizeof h);
    return static_cast<size_t>(h) & mask;
  }
  // The slot holding key, or the free slot where it would go.
  size_t locate(const char* key) const {
    const size_t mask = slots_.size() - 1;
    size_t i = home_of(key, mask);
    while (slots_[i].used && std::memcmp(slots_[i].key, key, kDigestSize) != 0) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.used) slots_[locate(s.key)] = s;
    }
  }

  std::vector<Slot> slots_;  // a power of two, at most half used
  size_t count_ = 0;
};

// Thrown by a handler operation to make the connection loop act; neither
// derives from std::exception, so the processor lets them through.
struct DropConnection {};
struct RawReply {
  std::string bytes;
};

struct ChunkRef {
  std::string digest;
  int64_t size = 0;
};

struct StoredObject {
  std::vector<ChunkRef> chunks;
  int64_t total_bytes = 0;
  int64_t new_bytes = 0;
  int64_t new_chunks = 0;
  int32_t ctime = 0;
  int32_t runtime = 0;
  std::map<std::string, std::string> kvs;
  // The optional fields of the last putObjectMetadata, given back by
  // getObjectMetadata (memory only).
  std::optional<q4dedup::ObjectMetadata> put;
};

// An object's tree: the digests of its chunks in order.
std::string digest_list(const StoredObject& o) {
  std::string all;
  for (const ChunkRef& c : o.chunks) all += c.digest;
  return all;
}

struct TrashEntry {
  int64_t size = 0;
  time_t moved = 0;
  std::string bytes;  // memory mode only
};

struct WriteSession {
  std::string name;
  bool overwrite = false;
  StoredObject object;
  std::deque<size_t> missing;  // indexes into object.chunks awaiting append
  std::vector<std::string> fresh;  // digests of the chunks appended here
  std::chrono::steady_clock::time_point started;
};

struct ReadSession {
  std::string name;
  std::vector<ChunkRef> chunks;
  std::vector<int64_t> offsets;  // start offset of each chunk
  int64_t total = 0;
  int64_t pos = 0;
};

}  // namespace

class Handler : public q4dedup::DedupServiceNull {
 public:
  explicit Handler(const Options& o) : options_(o), label_(o.label) {
    last_gc_.version = 1;
    last_fsck_.version = 1;
    if (!options_.dir.empty()) load();
  }

  // Where frames of appends are read to when the store keeps chunks in memory.
  ChunkArena& arena() { return arena_; }

  // ---- fault knobs
  void add_fault(Fault f) {
    std::lock_guard<std::mutex> g(m_);
    faults_.push_back(std::move(f));
  }
  void clear_faults() {
    std::lock_guard<std::mutex> g(m_);
    faults_.clear();
  }
  bool stop_requested() const { return stop_requested_.load(); }
  std::vector<std::string> log_lines() const {
    std::lock_guard<std::mutex> g(m_);
    return log_;
  }
  std::map<std::string, int> calls() const {
    std::lock_guard<std::mutex> g(m_);
    return calls_;
  }
  void reset_calls() {
    std::lock_guard<std::mutex> g(m_);
    calls_.clear();
  }
  q4dedup::ObjectMetadata last_put_metadata() const {
    std::lock_guard<std::mutex> g(m_);
    return last_put_;
  }

  // ---- repository, logging and server control
  void getVersion(std::string& out) override {
    fault_point("getVersion");
    out = "1.0";
  }
  void getRepoLabel(std::string& out) override {
    fault_point("getRepoLabel");
    std::lock_guard<std::mutex> g(m_);
    out = label_;
  }
  void getRepoUuid(std::string& out) override {
    fault_point("getRepoUuid");
    std::lock_guard<std::mutex> g(m_);
    out = uuid_;
  }
  void getRepoPath(std::string& out) override {
    fault_point("getRepoPath");
    out = options_.dir.empty() ? std::string(":memory:") : options_.dir;
  }
  void appendToLogging(const int32_t level, const std::string& text) override {
    fault_point("appendToLogging");
    if (level != 2 && level != 4 && level != 6) throw q4dedup::UnsupportedLogMessageLevel();
    std::lock_guard<std::mutex> g(m_);
    if (log_.size() >= 10000) throw q4dedup::TooManyLogMessages();
    log_.push_back(std::to_string(level) + ":" + text);
  }
  void getServerStatus(q4dedup::ServerStatus& out) override {
    fault_point("getServerStatus");
    std::lock_guard<std::mutex> g(m_);
    out.version = 1;
    out.indexState = q4dedup::IndexState::Ok;
    out.serverSoftwareVersion = "dedup_server 1.0";
    out.gcProcessState = gc_state_.load();
    out.lastGcResult = last_gc_;
    out.__set_startTime(started_ms_);
    out.__set_jvmArgs({"-Xmx1g"});
    q4dedup::RepositoryInfo repo;
    repo.uuid = uuid_;
    repo.label = label_;
    repo.__set_path(options_.dir.empty() ? ":memory:" : options_.dir);
    int64_t bytes = 0;
    chunks_.for_each([&](const std::string&, const StoredChunk& c) { bytes += c.size; });
    int64_t logical = 0;
    for (const auto& [name, o] : objects_) logical += o.total_bytes;
    repo.stat.nettoBytes = bytes;
    repo.stat.deletedBytes = trash_bytes();
    repo.stat.totalPages = static_cast<int32_t>(chunks_.size());
    repo.stat.__set_bruttoBytes(logical);
    repo.stat.__set_totalBytes(bytes);
    repo.stat.__set_objectsCount(static_cast<int32_t>(objects_.size()));
    repo.__set_maxPages(next_seq_);
    out.repositories = {repo};
    std::error_code ec;
    fs::space_info space = fs::space(options_.dir.empty() ? fs::temp_directory_path() : fs::path(options_.dir), ec);
    if (!ec) {
      out.__set_usableSpace(static_cast<int64_t>(space.available));
      out.__set_freeSpace(static_cast<int64_t>(space.free));
      out.__set_totalSpace(static_cast<int64_t>(space.capacity));
    }
    out.__set_encryptionProcessState(q4dedup::EncryptionProcessState::Off);
    q4dedup::EncryptionSummary enc;
    enc.version = 1;
    enc.__set_encryptionStat("not encrypted");
    out.__set_lastEncryptionResult(enc);
    out.__set_isAnyMissingDataReported(false);
    q4dedup::ActiveTask tasks;
    tasks.backupNum = static_cast<int64_t>(writes_.size());
    tasks.restoreNum = static_cast<int64_t>(reads_.size());
    tasks.gcNum = gc_state_.load() == q4dedup::GcProcessState::Running;
    tasks.snapshotNum = snapshot_running_;
    out.__set_activeTasks(tasks);
  }
  int32_t purgePages() override {
    fault_point("purgePages");
    return 0;
  }
  int64_t deleteTrash(const int32_t older_than_days) override {
    fault_point("deleteTrash");
    std::lock_guard<std::mutex> g(m_);
    return empty_trash(older_than_days);
  }
  void stopService() override {
    fault_point("stopService");
    stop_requested_ = true;
  }
  void flushData() override { fault_point("flushData"); }
  void cleanup() override { fault_point("cleanup"); }
  int64_t getActiveBackupNumber() override {
    fault_point("getActiveBackupNumber");
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int64_t>(writes_.size());
  }
  int64_t getActiveRestoreNumber() override {
    fault_point("getActiveRestoreNumber");
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int64_t>(reads_.size());
  }

  // ---- configuration: the server's own settings as sections
  void getConfiguration(q4dedup::Configuration& out) override {
    fault_point("getConfiguration");
    std::lock_guard<std::mutex> g(m_);
    auto& c = out.configMap;
    c["gc"]["stepDelayMs"] = std::to_string(options_.gc_step_delay_ms);
    c["repository"]["label"] = label_;
    c["repository"]["path"] = options_.dir.empty() ? std::string(":memory:") : options_.dir;
    c["repository"]["keepChunkData"] = options_.keep_chunk_data ? "true" : "false";
    c["service"]["maxFrameSize"] = std::to_string(options_.max_frame_size);
    c["service"]["maxRecover"] = std::to_string(options_.max_recover);
    c["service"]["maxSessions"] = std::to_string(options_.max_sessions);
  }

  // ---- replication: each task copies one object to another server through
  // the service, on its own thread.
  void startReplication(q4dedup::StartReplicationResult& out, const q4dedup::ReplicationRequest& req) override {
    fault_point("startReplication");
    std::lock_guard<std::mutex> g(m_);
    auto flag = [](bool set, bool v) { return std::string(set ? (v ? "true" : "false") : "unset"); };
    call_args_.push_back("startReplication:" + req.hostname + "|" + std::to_string(req.port) + "|" + req.oid + "|" +
                         flag(req.__isset.forceOverwrite, req.forceOverwrite) + "|" +
                         flag(req.__isset.useTLS, req.useTLS));
    // The peer speaks plain TCP only.
    if (req.__isset.useTLS && req.useTLS) throw std::runtime_error("replication over TLS is not available");
    if (!objects_.count(req.oid)) throw std::runtime_error("no object " + req.oid);
    int unfinished = 0;
    for (const auto& [id, t] : replications_) {
      if (t.proc.state <= q4dedup::ReplicationProcessState::Running) ++unfinished;
    }
    if (unfinished >= options_.max_replications) {
      q4dedup::RetryLaterException e;
      e.__set_backOffForMs(1000);
      throw e;
    }
    std::string id = "replication-" + std::to_string(next_replication_++);
    ReplicationTask& t = replications_[id];
    t.proc.version = 1;
    t.proc.id = id;
    t.proc.state = q4dedup::ReplicationProcessState::Waiting;
    t.proc.__set_req(req);
    q4dedup::ReplicationStats stat;
    stat.version = 1;
    stat.__set_startTimestamp(now_ms());
    stat.__set_currentTimestamp(stat.startTimestamp);
    stat.__set_sourceObjectSize(objects_.at(req.oid).total_bytes);
    t.proc.__set_stat(stat);
    replication_threads_.emplace_back([this, id] { run_replication(id); });
    out.id = id;
  }
  void listReplicationTasks(q4dedup::ListReplicationTasksResult& out) override {
    fault_point("listReplicationTasks");
    std::lock_guard<std::mutex> g(m_);
    out.version = 1;
    out.__set_activeTasks({});
    out.__set_processes({});
    out.__set_pendingTasks({});
    for (const auto& [id, t] : replications_) {
      if (t.proc.state == q4dedup::ReplicationProcessState::Waiting) out.pendingTasks.push_back(id);
      if (t.proc.state == q4dedup::ReplicationProcessState::Running) out.activeTasks.push_back(id);
      out.processes.push_back(t.proc);
    }
  }
  void abortReplication(q4dedup::ReplicationProcess& out, const std::string& id) override {
    fault_point("abortReplication");
    std::lock_guard<std::mutex> g(m_);
    auto it = replications_.find(id);
    if (it == replications_.end()) {
      q4dedup::ReplicationSessionNotFoundException e;
      e.sessionId = id;
      throw e;
    }
    ReplicationTask& t = it->second;
    if (t.proc.state <= q4dedup::ReplicationProcessState::Running) {
      t.abort = true;
      t.proc.state = q4dedup::ReplicationProcessState::AbortedByUser;
    }
    out = t.proc;
  }

  // ---- S3 component: a simulated bucket. Committed objects and the data
  // files of their new chunks go through an upload queue; snapshots name the
  // bucket's files at the time they finish.
  void s3Status(q4dedup::S3Status& out) override {
    fault_point("s3Status");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    out.state = q4dedup::S3State::Working;
    out.__set_message(pending_.empty() ? "uploads idle" : std::to_string(pending_.size()) + " uploads waiting");
    out.__set_bucket(options_.s3_bucket);
    out.__set_prefix(options_.s3_prefix);
    out.__set_readonly(options_.s3_readonly);
    out.__set_uploadParallelism(options_.s3_parallelism);
    out.__set_uploadPartSize(options_.s3_part_size);
  }
  bool s3Start() override {
    fault_point("s3Start");
    std::lock_guard<std::mutex> g(m_);
    if (s3_on_) return false;
    s3_on_ = true;
    // What the bucket lacks of the store goes out first.
    for (const auto& [name, digests] : data_files_) {
      if (!bucket_.find(s3_key(kData, name))) queue_upload(kData, name);
    }
    for (const auto& [name, o] : objects_) {
      if (!bucket_.find(s3_key(kObjects, name))) queue_upload(kObjects, name);
    }
    drain_uploads(false);
    return true;
  }
  bool s3Stop() override {
    fault_point("s3Stop");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    s3_on_ = false;
    return true;
  }
  void s3ObjectStatus(std::vector<q4dedup::S3FileMeta>& out) override {
    fault_point("s3ObjectStatus");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    out = s3_files(kObjects, "");
  }
  void s3ObjectList(std::vector<q4dedup::S3FileMeta>& out, const std::string& prefix) override {
    fault_point("s3ObjectList");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    out = s3_files(kObjects, prefix);
  }
  void s3ObjectListAlive(std::vector<q4dedup::S3FileMeta>& out) override {
    fault_point("s3ObjectListAlive");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    for (q4dedup::S3FileMeta& f : s3_files(kObjects, "")) {
      if (!objects_.count(f.name)) continue;
      f.__set_notes("in local repository");
      out.push_back(std::move(f));
    }
  }
  void s3ObjectGet(q4dedup::S3DownloadObjectsResult& out, const std::string& pattern) override {
    fault_point("s3ObjectGet");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    std::vector<q4dedup::S3FileMeta> hits = s3_matches(kObjects, pattern);
    if (hits.empty()) {
      q4dedup::S3FileMeta m;
      m.name = pattern;
      m.key = s3_key(kObjects, pattern);
      m.__set_notes("not in the bucket");
      out.notDownloadedError.push_back(m);
    }
    for (q4dedup::S3FileMeta& f : hits) {
      if (objects_.count(f.name)) {
        out.downloadedAlreadyExists.push_back(f);
        continue;
      }
      std::string why = publish_object(f.name);
      if (!why.empty()) {
        f.__set_notes(why);
        out.downloadedNotPublishedError.push_back(f);
        continue;
      }
      const StoredObject& o = objects_.at(f.name);
      q4dedup::DedupImageHeader h;
      h.version = 1;
      h.stat.version = 1;
      h.stat.totalChunks = static_cast<int64_t>(o.chunks.size());
      h.stat.newChunks = o.new_chunks;
      h.stat.totalBytes = o.total_bytes;
      h.stat.newBytes = o.new_bytes;
      out.published[f.name] = h;
    }
  }
  void s3ObjectRemove(std::vector<q4dedup::S3FileMeta>& out, const std::string& pattern,
                      const std::string&) override {
    fault_point("s3ObjectRemove");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    out = s3_remove(kObjects, s3_matches(kObjects, pattern));
  }
  void s3ObjectRemoveTrash(std::vector<q4dedup::S3FileMeta>& out, const std::string&) override {
    fault_point("s3ObjectRemoveTrash");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    out = s3_empty_trash(kObjects);
  }
  void s3DataStatus(q4dedup::S3DataFilesStatus& out) override {
    fault_point("s3DataStatus");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    for (const q4dedup::S3FileMeta& f : s3_files(kData, "")) {
      out.totalDataFiles += 1;
      if (data_file_alive(f.name)) out.aliveDataFiles += 1;
    }
    out.lastTimeSync = last_sync_;
    out.lastTimeFullSync = last_full_sync_;
    if (!pending_.empty()) {
      q4dedup::S3DataFilesComponentStatus q;
      q.current = pending_.front().second;
      q.percentage = 0;
      q.done = 0;
      q.todo = static_cast<int32_t>(pending_.size());
      out.__set_uploads(q);
    }
  }
  void s3DataList(std::vector<q4dedup::S3FileMeta>& out, const std::string& prefix, const bool alive) override {
    fault_point("s3DataList");
    std::lock_guard<std::mutex> g(m_);
    call_args_.push_back("s3DataList:" + prefix + "|" + (alive ? "alive" : "all"));
    require_s3(false);
    for (q4dedup::S3FileMeta& f : s3_files(kData, prefix)) {
      if (!alive || data_file_alive(f.name)) out.push_back(std::move(f));
    }
  }
  void s3DataDownload(std::vector<q4dedup::S3FileMeta>& out, const std::string& prefix, const bool alive) override {
    fault_point("s3DataDownload");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    for (q4dedup::S3FileMeta& f : s3_files(kData, prefix)) {
      if (alive && !data_file_alive(f.name)) continue;
      if (download_data_file(f.name)) out.push_back(std::move(f));
    }
  }
  void s3DataStopDownload() override {
    fault_point("s3DataStopDownload");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);  // downloads run within their call: none to stop
  }
  void s3DataRemove(std::vector<q4dedup::S3FileMeta>& out, const std::string& pattern, const std::string&) override {
    fault_point("s3DataRemove");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    out = s3_remove(kData, s3_matches(kData, pattern));
  }
  void s3DataRemoveTrash(std::vector<q4dedup::S3FileMeta>& out, const std::string&) override {
    fault_point("s3DataRemoveTrash");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    out = s3_empty_trash(kData);
  }
  void s3DataSyncNow() override {
    fault_point("s3DataSyncNow");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    drain_uploads(true);
    last_full_sync_ = s3_now();
  }
  void s3Refresh() override {
    fault_point("s3Refresh");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
  }
  void s3SnapshotStart(q4dedup::S3SnapshotStatus& out, const bool force) override {
    fault_point("s3SnapshotStart");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    bool running = snap_state_ == "STARTED" || snap_state_ == "IN_PROGRESS";
    if (!running || force) {
      snap_name_ = "snap-" + std::to_string(next_snapshot());
      snap_state_ = "STARTED";
      snap_force_ = force;
    }
    out.state = snap_state_;
    out.__set_name(snap_name_);
    out.__set_forceStart(snap_force_);
  }
  void s3SnapshotStatus(q4dedup::S3SnapshotStatus& out) override {
    fault_point("s3SnapshotStatus");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    if (snap_state_ == "STARTED" || snap_state_ == "IN_PROGRESS") {
      if (pending_.empty()) {
        // Every file is up: the snapshot names what the bucket holds now.
        std::string list;
        for (const char* kind : {kData, kObjects}) {
          for (const std::string& key : bucket_.keys(s3_key(kind, ""))) list += key + "\n";
        }
        bucket_.put(s3_key(kSnapshots, snap_name_), list, s3_now());
        snap_state_ = "FINISHED";
      } else {
        snap_state_ = "IN_PROGRESS";
        std::vector<std::string> waiting;
        for (const auto& [kind, name] : pending_) waiting.push_back(name);
        out.__set_waitingForUpload(waiting);
      }
    }
    out.state = snap_state_.empty() ? std::string("NONE") : snap_state_;
    if (!snap_state_.empty()) out.__set_name(snap_name_);
    if (snap_state_ == "FINISHED" && bucket_.find(s3_key(kSnapshots, snap_name_))) {
      out.__set_snapshot(s3_snapshot(snap_name_));
    }
  }
  void s3SnapshotList(std::vector<q4dedup::S3FileMeta>& out, const std::string& pattern) override {
    fault_point("s3SnapshotList");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    out = s3_matches(kSnapshots, pattern.empty() ? std::string("*") : pattern);
  }
  void s3SnapshotRemove(std::vector<q4dedup::S3FileMeta>& out, const std::string& pattern) override {
    fault_point("s3SnapshotRemove");
    std::lock_guard<std::mutex> g(m_);
    require_s3(true);
    out = s3_matches(kSnapshots, pattern);
    for (const q4dedup::S3FileMeta& f : out) bucket_.remove(f.key);
  }
  void s3SnapshotInfo(q4dedup::S3Snapshot& out, const std::string& name) override {
    fault_point("s3SnapshotInfo");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    out = s3_snapshot(name);
  }
  void s3RemoveEverythingExceptInSnapshots(std::vector<q4dedup::S3FileMeta>& out,
                                           const std::vector<std::string>& snapshots) override {
    fault_point("s3RemoveEverythingExceptInSnapshots");
    std::lock_guard<std::mutex> g(m_);
    std::string args = "s3RemoveEverythingExceptInSnapshots:" + std::to_string(snapshots.size());
    for (const std::string& n : snapshots) args += "|" + n;
    call_args_.push_back(args);
    require_s3(true);
    std::set<std::string> keep;
    for (const std::string& n : snapshots) {
      keep.insert(s3_key(kSnapshots, n));
      for (const std::string& key : snapshot_keys(n)) keep.insert(key);
    }
    // Other snapshots go too: their files may be gone after this.
    for (const char* kind : {kData, kObjects, kSnapshots}) {
      for (q4dedup::S3FileMeta& f : s3_files(kind, "")) {
        if (keep.count(f.key)) continue;
        bucket_.remove(f.key);
        out.push_back(std::move(f));
      }
    }
  }
  void s3DownloadFromSnapshot(std::vector<q4dedup::S3FileMeta>& out, const std::string& name) override {
    fault_point("s3DownloadFromSnapshot");
    std::lock_guard<std::mutex> g(m_);
    require_s3(false);
    q4dedup::S3Snapshot snap = s3_snapshot(name);
    // Data files before objects, so the objects find their chunks.
    for (q4dedup::S3FileMeta& f : snap.files) {
      if (f.key != s3_key(kData, f.name) || data_file_present(f.name)) continue;
      f.__set_notes(download_data_file(f.name) ? "downloaded" : "missing in the bucket");
      out.push_back(f);
    }
    for (q4dedup::S3FileMeta& f : snap.files) {
      if (f.key != s3_key(kObjects, f.name) || objects_.count(f.name)) continue;
      std::string why = publish_object(f.name);
      f.__set_notes(why.empty() ? "published" : why);
      out.push_back(f);
    }
  }

  // ---- backup stream
  int32_t startDedup(const std::string& name) override {
    fault_point("startDedup");
    return start_write(name, false);
  }
  int32_t startDedupWithOverwrite(const std::string& name) override {
    fault_point("startDedupWithOverwrite");
    return start_write(name, true);
  }
  void testHashes(std::string& out, const int32_t conid, const std::string& hashes) override {
    fault_point("testHashes");
    std::lock_guard<std::mutex> g(m_);
    WriteSession& s = write_session(conid);
    if (hashes.size() % kDigestSize) throw std::runtime_error("testHashes: digests are not 20 bytes each");
    size_t n = hashes.size() / kDigestSize;
    out.assign((n + 7) / 8, '\0');
    for (size_t j = 0; j < n; ++j) chunks_.prefetch(hashes.data() + j * kDigestSize);
    for (size_t j = 0; j < n; ++j) {
      ChunkRef ref{hashes.substr(j * kDigestSize, kDigestSize), 0};
      if (const StoredChunk* known = chunks_.find(ref.digest)) {
        ref.size = known->size;
        s.object.total_bytes += ref.size;
      } else {
        out[j / 8] = static_cast<char>(out[j / 8] | (0x80 >> (j % 8)));
        s.missing.push_back(s.object.chunks.size());
      }
      s.object.chunks.push_back(std::move(ref));
    }
  }
  void append(const int32_t conid, const std::string& data) override {
    // A chunk left in the arena where it was read reached this call as an
    // empty one; the store keeps it where it lies.
    const bool in_arena = t_ahead_elided;
    const std::string_view chunk = in_arena ? t_ahead_chunk : std::string_view(data);
    fault_point("append");
    std::string digest = t_ahead_digest.empty() ? sha1(data) : t_ahead_digest;
    std::lock_guard<std::mutex> g(m_);
    WriteSession& s = write_session(conid);
    if (s.missing.empty()) throw std::runtime_error("append: no chunk is awaited");
    ChunkRef& ref = s.object.chunks[s.missing.front()];
    if (ref.digest != digest) throw std::runtime_error("append: chunk does not match its SHA-1");
    s.missing.pop_front();
    ref.size = static_cast<int64_t>(chunk.size());
    s.object.total_bytes += ref.size;
    s.object.new_bytes += ref.size;
    s.object.new_chunks += 1;
    put_chunk(digest, chunk, in_arena);
    s.fresh.push_back(std::move(digest));
  }
  void close(const int32_t conid) override {
    fault_point("close");
    finish(conid, nullptr, nullptr);
  }
  void closeKv(const int32_t conid, const std::string& key, const std::string& value) override {
    fault_point("closeKv");
    finish(conid, &key, &value);
  }

  // ---- restore stream
  int32_t startRecover(const std::string& name) override {
    fault_point("startRecover");
    std::lock_guard<std::mutex> g(m_);
    const StoredObject& o = object(name);
    check_session_room();
    ReadSession r;
    r.name = name;
    for (const ChunkRef& c : o.chunks) {
      if (!chunks_.contains(c.digest)) {
        q4dedup::ChunkNotFoundException e;
        e.checksum = c.digest;
        throw e;
      }
      r.offsets.push_back(r.total);
      r.total += c.size;
      r.chunks.push_back(c);
    }
    int32_t id = next_id_++;
    reads_[id] = std::move(r);
    return id;
  }
  void recover(std::string& out, const int32_t conid, const int32_t how_many) override {
    fault_point("recover");
    std::lock_guard<std::mutex> g(m_);
    ReadSession& r = read_session(conid);
    int64_t want = std::min<int64_t>(std::max<int32_t>(how_many, 0), options_.max_recover);
    want = std::min(want, r.total - r.pos);
    out.clear();
    while (want > 0) {
      size_t i = static_cast<size_t>(
          std::upper_bound(r.offsets.begin(), r.offsets.end(), r.pos) - r.offsets.begin() - 1);
      const std::string_view bytes = chunk_bytes(r.chunks[i].digest);
      int64_t in_chunk = r.pos - r.offsets[i];
      int64_t n = std::min<int64_t>(want, static_cast<int64_t>(bytes.size()) - in_chunk);
      if (n <= 0) {
        q4dedup::DataCorruptionException e;
        e.message = "chunk shorter than recorded";
        throw e;
      }
      out.append(bytes.substr(static_cast<size_t>(in_chunk), static_cast<size_t>(n)));
      r.pos += n;
      want -= n;
    }
  }
  void skip(const int32_t conid, const int64_t bytes) override {
    fault_point("skip");
    std::lock_guard<std::mutex> g(m_);
    ReadSession& r = read_session(conid);
    if (bytes < 0) throw std::runtime_error("skip: negative count");
    r.pos = bytes > r.total - r.pos ? r.total : r.pos + bytes;
  }
  void rewind(const int32_t conid) override {
    fault_point("rewind");
    std::lock_guard<std::mutex> g(m_);
    read_session(conid).pos = 0;
  }

  // ---- object metadata, key/value store and chunks
  void getObjectMetadata(q4dedup::ObjectMetadata& out, const std::string& name) override {
    fault_point("getObjectMetadata");
    std::lock_guard<std::mutex> g(m_);
    const StoredObject& o = object(name);
    out.version = 1;
    out.totalChunks = static_cast<int64_t>(o.chunks.size());
    out.newChunks = o.new_chunks;
    out.totalBytes = o.total_bytes;
    out.newBytes = o.new_bytes;
    out.runtime = o.runtime;
    out.ctime = o.ctime;
    out.treeHash = sha1(digest_list(o));
    out.treePageId = 0;
    if (!o.kvs.empty()) out.__set_kvs(o.kvs);
    if (o.put) {
      const q4dedup::ObjectMetadata& p = *o.put;
      if (p.__isset.softwareVersion) out.__set_softwareVersion(p.softwareVersion);
      if (p.__isset.softwareGitId) out.__set_softwareGitId(p.softwareGitId);
      if (p.__isset.lastFullFsck) out.__set_lastFullFsck(p.lastFullFsck);
      if (p.__isset.replicationRequest) out.__set_replicationRequest(p.replicationRequest);
      if (p.__isset.history) out.__set_history(p.history);
    }
  }
  void putObjectMetadata(const std::string& name, const q4dedup::ObjectMetadata& md) override {
    fault_point("putObjectMetadata");
    std::lock_guard<std::mutex> g(m_);
    last_put_ = md;
    StoredObject& o = objects_[name];
    o.put = md;
    o.ctime = md.ctime;
    o.runtime = md.runtime;
    if (md.__isset.kvs) o.kvs = md.kvs;
    save_object(name);
  }
  void deleteObject(const std::string& name) override {
    fault_point("deleteObject");
    std::lock_guard<std::mutex> g(m_);
    object(name);
    erase_object(name);
  }
  void deleteObjectsByPatterns(std::map<std::string, bool>& out,
                               const std::vector<std::string>& patterns) override {
    fault_point("deleteObjectsByPatterns");
    std::lock_guard<std::mutex> g(m_);
    for (const std::string& p : patterns) {
      std::vector<std::string> hits;
      for (const auto& [name, o] : objects_) {
        if (fnmatch(p.c_str(), name.c_str(), 0) == 0) hits.push_back(name);
      }
      if (hits.empty()) out[p] = false;
      for (const std::string& name : hits) {
        erase_object(name);
        out[name] = true;
      }
    }
  }
  void kvSet1(const std::string& key, const std::string& value) override {
    fault_point("kvSet1");
    std::lock_guard<std::mutex> g(m_);
    kv_[key] = value;
    save_kv();
  }
  void kvGet(q4dedup::KvGetResult& out, const std::string& key) override {
    fault_point("kvGet");
    std::lock_guard<std::mutex> g(m_);
    auto it = kv_.find(key);
    if (it != kv_.end()) out.__set_value(it->second);
  }
  void kvClear(q4dedup::KvGetResult& out, const std::string& key) override {
    fault_point("kvClear");
    std::lock_guard<std::mutex> g(m_);
    auto it = kv_.find(key);
    if (it != kv_.end()) {
      out.__set_value(it->second);
      kv_.erase(it);
      save_kv();
    }
  }
  void kvListAll(q4dedup::KvListResult& out) override {
    fault_point("kvListAll");
    std::lock_guard<std::mutex> g(m_);
    out.__set_items(kv_);
  }
  void objectKvSet1(const std::string& oid, const std::string& key, const std::string& value) override {
    fault_point("objectKvSet1");
    std::lock_guard<std::mutex> g(m_);
    object(oid);
    objects_[oid].kvs[key] = value;
    save_object(oid);
  }
  void objectKvGet(q4dedup::KvGetResult& out, const std::string& oid, const std::string& key) override {
    fault_point("objectKvGet");
    std::lock_guard<std::mutex> g(m_);
    auto o = objects_.find(oid);
    if (o == objects_.end()) return;
    auto it = o->second.kvs.find(key);
    if (it != o->second.kvs.end()) out.__set_value(it->second);
  }
  void objectKvListAll(q4dedup::KvListResult& out, const std::string& oid) override {
    fault_point("objectKvListAll");
    std::lock_guard<std::mutex> g(m_);
    auto o = objects_.find(oid);
    if (o != objects_.end()) out.__set_items(o->second.kvs);
  }
  void getSingleChunkBinary(std::string& out, const std::string& hash, const int64_t) override {
    fault_point("getSingleChunkBinary");
    std::lock_guard<std::mutex> g(m_);
    if (chunks_.contains(hash)) out = chunk_bytes(hash);
  }
  void getChunksFromTree(std::string& out, const std::string& hash, const int64_t,
                         const std::string&) override {
    fault_point("getChunksFromTree");
    // The tree of an object is the list of its chunk digests; answer them.
    std::lock_guard<std::mutex> g(m_);
    for (const auto& [name, o] : objects_) {
      std::string all = digest_list(o);
      if (sha1(all) == hash) {
        out = all;
        return;
      }
    }
  }

  // ---- maintenance: garbage collection and trash
  bool startFullGc(const int32_t) override {
    fault_point("startFullGc");
    return start_gc();
  }
  bool startFullGcCrypt(const int32_t) override {
    fault_point("startFullGcCrypt");
    return start_gc();
  }
  bool recreateGc(const int32_t mode, const std::string& name) override {
    fault_point("recreateGc");
    {
      std::lock_guard<std::mutex> g(m_);
      call_args_.push_back("recreateGc:" + std::to_string(mode) + "|" + name);
    }
    return start_gc();
  }
  int32_t currentGcState() override {
    fault_point("currentGcState");
    return gc_state_.load();
  }
  bool stopGc() override {
    fault_point("stopGc");
    if (gc_state_.load() != q4dedup::GcProcessState::Running) return false;
    gc_stop_ = true;
    return true;
  }
  void lastGCStats(q4dedup::GCStatResult& out) override {
    fault_point("lastGCStats");
    std::lock_guard<std::mutex> g(m_);
    out = last_gc_;
  }

  // ---- maintenance: fsck, repair and DDL files
  bool startFsck(const q4dedup::FsckRequest& request) override {
    fault_point("startFsck");
    std::lock_guard<std::mutex> g(m_);
    fsck_requests_.push_back(request);
    run_fsck(request);
    return true;
  }
  void lastFsckSummary(q4dedup::FsckSummary& out) override {
    fault_point("lastFsckSummary");
    std::lock_guard<std::mutex> g(m_);
    out = last_fsck_;
  }
  void stopFsck() override { fault_point("stopFsck"); }
  bool startRepositoryRepair(const int32_t order, const bool full, const std::string& range,
                             const std::string& sources) override {
    fault_point("startRepositoryRepair");
    std::lock_guard<std::mutex> g(m_);
    call_args_.push_back("startRepositoryRepair:" + std::to_string(order) + "|" + (full ? "full" : "part") + "|" + range + "|" + sources);
    run_repair(sources);
    return true;
  }
  void getRepositoryRepairResult(q4dedup::RepositoryRepairResult& out) override {
    fault_point("getRepositoryRepairResult");
    std::lock_guard<std::mutex> g(m_);
    out = last_repair_;
  }
  int32_t getRepositoryRepairState() override {
    fault_point("getRepositoryRepairState");
    return q4dedup::RepositoryRepairState::Stopped;
  }
  bool stopRepositoryRepair() override {
    fault_point("stopRepositoryRepair");
    return false;
  }
  void getDdlInfo(std::map<std::string, q4dedup::DdlInfo>& out) override {
    fault_point("getDdlInfo");
    std::lock_guard<std::mutex> g(m_);
    // The store keeps its chunks in one data file set: one finished,
    // unencrypted DDL.
    q4dedup::DdlInfo d;
    d.version = 1;
    d.ddlName = "ddl-0001";
    d.ddlFullName = options_.dir.empty() ? std::string(":memory:") : (fs::path(options_.dir) / "data").string();
    d.isDdlFinished = true;
    d.isEncrypted = false;
    d.encryptionHash = "";
    d.isHashActive = true;
    d.__set_ddlVersion("1");
    d.__set_ddlActiveVersion("1");
    out[d.ddlName] = d;
  }

  // ---- maintenance: snapshots and images
  void makePhysicalSnapshotBlocking(q4dedup::RepositorySnapshot& out, const q4dedup::RepositorySnapshotRequest&) override {
    fault_point("makePhysicalSnapshotBlocking");
    std::lock_guard<std::mutex> g(m_);
    out = snapshot();
  }
  void startSnapshot(q4dedup::RepositorySnapshot& out, const q4dedup::RepositorySnapshotRequest&) override {
    fault_point("startSnapshot");
    std::lock_guard<std::mutex> g(m_);
    if (snapshot_running_) {
      q4dedup::CouldNotStartSnapshotException e;
      e.message = "a snapshot is running";
      throw e;
    }
    snapshot_running_ = true;
    out = snapshot();
  }
  void stopSnapshot() override {
    fault_point("stopSnapshot");
    std::lock_guard<std::mutex> g(m_);
    if (!snapshot_running_) {
      q4dedup::CouldNotStartSnapshotException e;
      e.message = "no snapshot is running";
      throw e;
    }
    snapshot_running_ = false;
  }
  bool snapshotStatus() override {
    fault_point("snapshotStatus");
    std::lock_guard<std::mutex> g(m_);
    return snapshot_running_;
  }
  void listImages(std::vector<std::string>& out) override {
    fault_point("listImages");
    std::lock_guard<std::mutex> g(m_);
    for (const auto& [name, o] : objects_) out.push_back(name);
  }
  void listImagesFilter(std::vector<std::string>& out, const std::string& filter) override {
    fault_point("listImagesFilter");
    std::lock_guard<std::mutex> g(m_);
    for (const auto& [name, o] : objects_) {
      if (fnmatch(filter.c_str(), name.c_str(), 0) == 0) out.push_back(name);
    }
  }

  // ---- test hooks
  // Overwrites the first byte of chunk index of object name in the store.
  void damage_chunk(const std::string& name, size_t index) {
    std::lock_guard<std::mutex> g(m_);
    std::string digest = object(name).chunks.at(index).digest;
    std::string bytes(chunk_bytes(digest));
    bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
    write_chunk(digest, bytes);
  }
  std::vector<std::string> call_args() const {
    std::lock_guard<std::mutex> g(m_);
    return call_args_;
  }
  std::vector<q4dedup::FsckRequest> fsck_requests() const {
    std::lock_guard<std::mutex> g(m_);
    return fsck_requests_;
  }
  void finish_gc() {
    if (gc_thread_.joinable()) gc_thread_.join();
  }
  ~Handler() override {
    gc_stop_ = true;
    finish_gc();
    {
      std::lock_guard<std::mutex> g(m_);
      for (auto& [id, t] : replications_) t.abort = true;
    }
    for (std::thread& t : replication_threads_) t.join();
  }

 private:
  static int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  bool referenced(const std::string& digest) const {
    for (const auto& [name, o] : objects_) {
      for (const ChunkRef& c : o.chunks) {
        if (c.digest == digest) return true;
      }
    }
    for (const auto& [id, w] : writes_) {
      for (const ChunkRef& c : w.object.chunks) {
        if (c.digest == digest) return true;
      }
    }
    return false;
  }

  // Copies the object of task id to its peer: the digests are offered, the
  // missing chunks appended, the object closed. Aborting stops between chunks.
  void run_replication(const std::string& id) {
    q4dedup::ReplicationRequest req;
    std::vector<std::pair<ChunkRef, std::string>> chunks;
    {
      std::lock_guard<std::mutex> g(m_);
      ReplicationTask& t = replications_.at(id);
      if (t.abort) return;
      t.proc.state = q4dedup::ReplicationProcessState::Running;
      req = t.proc.req;
      auto o = objects_.find(req.oid);
      if (o != objects_.end()) {
        for (const ChunkRef& c : o->second.chunks) chunks.emplace_back(c, std::string(chunk_bytes(c.digest)));
      }
    }
    auto aborted = [&] {
      std::lock_guard<std::mutex> g(m_);
      return replications_.at(id).abort;
    };
    auto progress = [&](int64_t sent, int64_t raw, int64_t skipped) {
      std::lock_guard<std::mutex> g(m_);
      q4dedup::ReplicationStats& st = replications_.at(id).proc.stat;
      st.__set_txBytes(st.txBytes + sent);
      st.__set_progressRawBytes(st.progressRawBytes + raw);
      st.__set_skippedRawBytes(st.skippedRawBytes + skipped);
      st.__set_currentTimestamp(now_ms());
    };
    try {
      q4dedup::ClientStack peer = q4dedup::make_client_stack(req.hostname, req.port);
      peer.transport->open();
      q4dedup::DedupServiceClient& c = *peer.client;
      bool force = req.__isset.forceOverwrite && req.forceOverwrite;
      int32_t conid = force ? c.startDedupWithOverwrite(req.oid) : c.startDedup(req.oid);
      std::string digests;
      for (const auto& [ref, bytes] : chunks) digests += ref.digest;
      std::string missing;
      c.testHashes(missing, conid, digests);
      for (size_t j = 0; j < chunks.size(); ++j) {
        if (aborted()) {
          peer.transport->close();
          return;
        }
        const std::string& bytes = chunks[j].second;
        int64_t n = static_cast<int64_t>(bytes.size());
        if (static_cast<unsigned char>(missing[j / 8]) & (0x80 >> (j % 8))) {
          if (options_.replication_chunk_delay_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options_.replication_chunk_delay_ms));
          }
          c.append(conid, bytes);
          progress(n, n, 0);
        } else {
          progress(0, n, n);
        }
      }
      c.close(conid);
      peer.transport->close();
      std::lock_guard<std::mutex> g(m_);
      ReplicationTask& t = replications_.at(id);
      if (!t.abort) t.proc.state = q4dedup::ReplicationProcessState::FinishedOk;
    } catch (const std::exception& e) {
      // The states know no failure: the task ends as aborted, the reason is
      // in the server's log.
      std::lock_guard<std::mutex> g(m_);
      replications_.at(id).proc.state = q4dedup::ReplicationProcessState::AbortedByUser;
      log_.push_back("6:replication " + id + " failed: " + e.what());
    }
  }

  // Throws the component's declared exception when it is off, or when a
  // change is asked of a read-only bucket.
  void require_s3(bool change) const {
    q4dedup::S3IllegalStateException e;
    if (!s3_on_) {
      e.message = "S3 component is off";
      throw e;
    }
    if (change && options_.s3_readonly) {
      e.message = "S3 bucket is read-only";
      throw e;
    }
  }

  // ---- the S3 component's bucket. Keys: <prefix><kind>/<name>, where kind
  // is objects, data, snapshots, trash/objects or trash/data. A data file
  // holds its chunks as a 4-byte big-endian size and the bytes each; an
  // object file holds the lines "object <total> <new> <new chunks>",
  // "chunk <digest> <size>" and "kv <key> <value>" (hex); a snapshot holds
  // the keys of its files, one a line.
  static constexpr const char* kObjects = "objects";
  static constexpr const char* kData = "data";
  static constexpr const char* kSnapshots = "snapshots";

  std::string s3_key(const std::string& kind, const std::string& name) const {
    return options_.s3_prefix + kind + "/" + name;
  }
  int64_t s3_now() const { return options_.s3_clock ? options_.s3_clock() : now_ms(); }

  q4dedup::S3FileMeta s3_meta(const std::string& kind, const std::string& key) const {
    q4dedup::S3FileMeta m;
    m.name = key.substr(s3_key(kind, "").size());
    m.key = key;
    if (const BucketEntry* e = bucket_.find(key)) {
      m.uploadTimestamp = e->uploaded;
      m.size = static_cast<int64_t>(e->bytes.size());
    }
    return m;
  }
  std::vector<q4dedup::S3FileMeta> s3_files(const std::string& kind, const std::string& prefix) const {
    std::vector<q4dedup::S3FileMeta> out;
    for (const std::string& key : bucket_.keys(s3_key(kind, prefix))) out.push_back(s3_meta(kind, key));
    return out;
  }
  std::vector<q4dedup::S3FileMeta> s3_matches(const std::string& kind, const std::string& pattern) const {
    std::vector<q4dedup::S3FileMeta> out;
    for (q4dedup::S3FileMeta& f : s3_files(kind, "")) {
      if (fnmatch(pattern.c_str(), f.name.c_str(), 0) == 0) out.push_back(std::move(f));
    }
    return out;
  }

  std::vector<std::string> snapshot_keys(const std::string& name) const {
    std::vector<std::string> keys;
    if (const BucketEntry* e = bucket_.find(s3_key(kSnapshots, name))) {
      std::istringstream in(e->bytes);
      for (std::string line; std::getline(in, line);) keys.push_back(line);
    }
    return keys;
  }
  q4dedup::S3Snapshot s3_snapshot(const std::string& name) const {
    const BucketEntry* e = bucket_.find(s3_key(kSnapshots, name));
    if (!e) {
      q4dedup::S3IllegalStateException x;
      x.message = "no snapshot " + name;
      throw x;
    }
    q4dedup::S3Snapshot s;
    s.name = name;
    s.size = static_cast<int64_t>(e->bytes.size());
    s.s3key = s3_key(kSnapshots, name);
    for (const std::string& key : snapshot_keys(name)) {
      s.files.push_back(s3_meta(key.rfind(s3_key(kData, ""), 0) == 0 ? kData : kObjects, key));
    }
    return s;
  }
  int next_snapshot() const {
    int n = 1;
    while (bucket_.find(s3_key(kSnapshots, "snap-" + std::to_string(n))) || snap_name_ == "snap-" + std::to_string(n)) {
      ++n;
    }
    return n;
  }

  // Moves the files to the trash, except those a snapshot uses: they stay,
  // marked with the snapshot's name.
  std::vector<q4dedup::S3FileMeta> s3_remove(const std::string& kind, std::vector<q4dedup::S3FileMeta> files) {
    std::vector<std::string> snapshots;
    for (const q4dedup::S3FileMeta& s : s3_files(kSnapshots, "")) snapshots.push_back(s.name);
    for (q4dedup::S3FileMeta& f : files) {
      auto user = std::find_if(snapshots.begin(), snapshots.end(), [&](const std::string& s) {
        std::vector<std::string> keys = snapshot_keys(s);
        return std::find(keys.begin(), keys.end(), f.key) != keys.end();
      });
      if (user != snapshots.end()) {
        f.__set_notes("ERR_SNAP:" + *user);
        continue;
      }
      bucket_.rename(f.key, s3_key("trash/" + kind, f.name));
    }
    return files;
  }
  std::vector<q4dedup::S3FileMeta> s3_empty_trash(const std::string& kind) {
    std::vector<q4dedup::S3FileMeta> out = s3_files("trash/" + kind, "");
    for (const q4dedup::S3FileMeta& f : out) bucket_.remove(f.key);
    return out;
  }

  // A committed object and, when it brought new chunks, their data file.
  // A store that drops chunk bytes has nothing to upload.
  void s3_committed(const std::string& object_name, std::vector<std::string> fresh) {
    if (!options_.keep_chunk_data) return;
    if (!fresh.empty()) {
      std::string name;
      do {
        char buf[32];
        std::snprintf(buf, sizeof buf, "data-%06d", next_data_file_++);
        name = buf;
      } while (data_files_.count(name) || bucket_.find(s3_key(kData, name)));
      data_files_[name] = std::move(fresh);
      queue_upload(kData, name);
    }
    queue_upload(kObjects, object_name);
    drain_uploads(false);
  }
  void queue_upload(const std::string& kind, const std::string& name) {
    if (s3_on_ && !options_.s3_readonly) pending_.emplace_back(kind, name);
  }
  void drain_uploads(bool now) {
    if (options_.s3_hold_uploads && !now) return;
    bool any = false;
    while (!pending_.empty()) {
      auto [kind, name] = pending_.front();
      pending_.pop_front();
      std::string bytes;
      if (kind == kData) {
        auto d = data_files_.find(name);
        if (d == data_files_.end()) continue;
        for (const std::string& digest : d->second) {
          if (!chunks_.contains(digest)) continue;
          const std::string_view chunk = chunk_bytes(digest);
          bytes += wire_u32(static_cast<uint32_t>(chunk.size()));
          bytes += chunk;
        }
      } else {
        auto o = objects_.find(name);
        if (o == objects_.end()) continue;
        bytes = "object " + std::to_string(o->second.total_bytes) + " " + std::to_string(o->second.new_bytes) + " " +
                std::to_string(o->second.new_chunks) + "\n";
        for (const ChunkRef& c : o->second.chunks) bytes += "chunk " + to_hex(c.digest) + " " + std::to_string(c.size) + "\n";
        for (const auto& [k, v] : o->second.kvs) bytes += "kv " + to_hex(k) + " " + to_hex(v) + "\n";
      }
      bucket_.put(s3_key(kind, name), std::move(bytes), s3_now());
      any = true;
    }
    if (any) last_sync_ = s3_now();
  }
  static std::string wire_u32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * (3 - i))) & 0xff);
    return out;
  }

  bool data_file_present(const std::string& name) const {
    auto d = data_files_.find(name);
    if (d == data_files_.end()) return false;
    return std::all_of(d->second.begin(), d->second.end(), [&](const std::string& x) { return chunks_.contains(x); });
  }
  // Still used by the local repository: some chunk of it is stored.
  bool data_file_alive(const std::string& name) const {
    auto d = data_files_.find(name);
    if (d == data_files_.end()) return false;
    return std::any_of(d->second.begin(), d->second.end(), [&](const std::string& x) { return chunks_.contains(x); });
  }
  bool download_data_file(const std::string& name) {
    const BucketEntry* e = bucket_.find(s3_key(kData, name));
    if (!e) return false;
    std::vector<std::string> digests;
    const std::string& b = e->bytes;
    for (size_t at = 0; at + 4 <= b.size();) {
      uint32_t n = 0;
      for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(b[at + i]);
      at += 4;
      if (n > b.size() - at) throw std::runtime_error("data file " + name + " is cut short");
      std::string chunk = b.substr(at, n);
      at += n;
      std::string digest = sha1(chunk);
      put_chunk(digest, chunk);
      digests.push_back(digest);
    }
    data_files_[name] = std::move(digests);
    return true;
  }
  // Publishes the bucket's object file into the store; the reason when it
  // cannot, else empty.
  std::string publish_object(const std::string& name) {
    const BucketEntry* e = bucket_.find(s3_key(kObjects, name));
    if (!e) return "not in the bucket";
    StoredObject o;
    std::istringstream in(e->bytes);
    std::string tag;
    while (in >> tag) {
      if (tag == "object") {
        in >> o.total_bytes >> o.new_bytes >> o.new_chunks;
      } else if (tag == "chunk") {
        std::string hex;
        ChunkRef c;
        in >> hex >> c.size;
        c.digest = from_hex(hex);
        o.chunks.push_back(c);
      } else if (tag == "kv") {
        std::string k, v;
        in >> k >> v;
        o.kvs[from_hex(k)] = from_hex(v);
      }
    }
    size_t missing = 0;
    for (const ChunkRef& c : o.chunks) missing += chunks_.contains(c.digest) ? 0 : 1;
    if (missing) return std::to_string(missing) + " chunks missing";
    o.ctime = static_cast<int32_t>(std::time(nullptr));
    objects_[name] = std::move(o);
    save_object(name);
    return "";
  }

  bool start_gc() {
    std::lock_guard<std::mutex> g(m_);
    if (gc_state_.load() == q4dedup::GcProcessState::Running) return false;
    // The last run has ended its work; only its thread is left to join.
    if (gc_thread_.joinable()) gc_thread_.join();
    gc_stop_ = false;
    gc_state_ = q4dedup::GcProcessState::Running;
    last_gc_ = q4dedup::GCStatResult();
    last_gc_.version = 1;
    last_gc_.startTimestamp = now_ms();
    last_gc_.__set_gcstat(q4dedup::GCStat());
    gc_thread_ = std::thread([this] { run_gc(); });
    return true;
  }

  // Moves every chunk that no object uses to the trash, one step per chunk.
  void run_gc() {
    std::vector<std::string> candidates;
    {
      std::lock_guard<std::mutex> g(m_);
      int64_t total = 0, used = 0;
      chunks_.for_each([&](const std::string& digest, const StoredChunk& c) {
        total += c.size;
        if (referenced(digest)) {
          used += c.size;
        } else {
          candidates.push_back(digest);
        }
      });
      last_gc_.__set_totalBytesChecked(total);
      last_gc_.__set_processedBytes(used);
    }
    std::sort(candidates.begin(), candidates.end());  // in digest order, one step each
    bool aborted = false;
    for (const std::string& digest : candidates) {
      if (options_.gc_step_delay_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.gc_step_delay_ms));
      }
      if (gc_stop_) {
        aborted = true;
        break;
      }
      std::lock_guard<std::mutex> g(m_);
      const StoredChunk* c = chunks_.find(digest);
      if (!c) continue;
      int64_t size = c->size;
      last_gc_.processedBytes += size;
      if (referenced(digest)) continue;
      move_to_trash(digest);
      last_gc_.gcstat.bytesGCd += size;
      last_gc_.gcstat.pagesGCd += 1;
    }
    std::lock_guard<std::mutex> g(m_);
    last_gc_.__set_endTimestamp(now_ms());
    last_gc_.__set_statusMsg(aborted ? "aborted" : "finished");
    int32_t state = aborted ? q4dedup::GcProcessState::Aborted : q4dedup::GcProcessState::Stopped;
    last_gc_.__set_processState(state);
    gc_state_ = state;
  }

  void move_to_trash(const std::string& digest) {
    const StoredChunk& c = *chunks_.find(digest);
    TrashEntry t;
    t.size = c.size;
    t.moved = std::time(nullptr);
    if (options_.dir.empty()) {
      if (c.kept) t.bytes = std::string(c.bytes);
    } else {
      fs::rename(chunk_path(digest), fs::path(options_.dir) / "trash" / to_hex(digest));
    }
    if (cached_digest_ == digest) cached_digest_.clear();
    chunks_.erase(digest);
    trash_[digest] = std::move(t);
  }

  int64_t empty_trash(int32_t older_than_days) {
    time_t limit = std::time(nullptr) - static_cast<time_t>(older_than_days) * 86400;
    int64_t removed = 0;
    for (auto it = trash_.begin(); it != trash_.end();) {
      if (it->second.moved > limit) {
        ++it;
        continue;
      }
      if (!options_.dir.empty()) fs::remove(fs::path(options_.dir) / "trash" / to_hex(it->first));
      it = trash_.erase(it);
      ++removed;
    }
    return removed;
  }

  int64_t trash_bytes() const {
    int64_t n = 0;
    for (const auto& [d, t] : trash_) n += t.size;
    return n;
  }

  // The stored bytes of a chunk when they are there and match their digest.
  bool sound_chunk(const std::string& digest, int64_t* size) {
    const StoredChunk* c = chunks_.find(digest);
    if (!c) return false;
    if (size) *size = c->size;
    if (options_.dir.empty() && !c->kept) return false;
    if (!options_.dir.empty() && !fs::exists(chunk_path(digest))) return false;
    const std::string_view bytes = chunk_bytes(digest);
    return sha1(bytes.data(), bytes.size()) == digest;
  }

  void run_fsck(const q4dedup::FsckRequest& request) {
    using q4dedup::FsckDataCheck;
    q4dedup::FsckSummary s;
    s.version = 1;
    s.startTimestamp = now_ms();
    s.fsckRequest = request;
    bool data_check = !request.__isset.dataCheckState || request.dataCheckState != FsckDataCheck::Off;
    bool incremental = request.__isset.incremental;
    int64_t objects_since = incremental && request.incremental.__isset.limitObjectsSince
                                ? request.incremental.limitObjectsSince
                                : 0;
    int64_t data_since = incremental && request.incremental.__isset.limitDataSince
                             ? request.incremental.limitDataSince.maxOffset
                             : 0;
    std::set<std::string> only(request.fsckObjectsList.begin(), request.fsckObjectsList.end());
    q4dedup::DataCheckSummary dc;
    std::map<std::string, q4dedup::SimulateRecoverResult> results;
    for (const auto& [name, o] : objects_) {
      if (!only.empty() && !only.count(name)) continue;
      q4dedup::SimulateRecoverResult r;
      if (objects_since && int64_t{o.ctime} * 1000 < objects_since) {
        r.__set_checkResult(q4dedup::FsckObjectCheckResultEnum::Skip);
        r.__set_overallStatus(q4dedup::SimulateRecoverResultStatus::Ok);
        results[name] = r;
        continue;
      }
      for (const ChunkRef& c : o.chunks) {
        if (!data_check) break;
        const StoredChunk* stored = chunks_.find(c.digest);
        if (stored && stored->seq < data_since) continue;
        dc.processedBytes += c.size;
        if (sound_chunk(c.digest, nullptr)) {
          r.bytesRecovered += c.size;
          r.chunksRecovered += 1;
        } else {
          dc.lostBytes += c.size;
          r.bytesNotRecovered64 += c.size;
          r.chunksNotRecovered64 += 1;
        }
      }
      r.__set_overallStatus(r.chunksNotRecovered64 ? q4dedup::SimulateRecoverResultStatus::DataProblem
                                                   : q4dedup::SimulateRecoverResultStatus::Ok);
      r.__set_checkResult(incremental ? q4dedup::FsckObjectCheckResultEnum::Incremental
                                      : q4dedup::FsckObjectCheckResultEnum::FullCheck);
      results[name] = r;
    }
    s.__set_dcSummary(dc);
    s.__set_rcResults(results);
    s.__set_status(q4dedup::FsckRunStatus::Stopped);
    s.__set_statusMsg("finished");
    q4dedup::RepositorySnapshot state;
    state.version = 1;
    state.maxOffset = next_seq_;
    state.cdate = now_ms();
    s.__set_repoState(state);
    q4dedup::FsckIncrementalInfo restart;
    restart.version = 2;
    restart.__set_limitDataSince(state);
    s.__set_restartInfo(restart);
    s.__set_endTimestamp(now_ms());
    last_fsck_ = s;
  }

  // Copies chunks that objects use and the store lacks (or holds damaged)
  // from the directory stores listed, comma-separated, in sources.
  void run_repair(const std::string& sources) {
    std::vector<std::string> dirs;
    std::stringstream in(sources);
    for (std::string d; std::getline(in, d, ',');) {
      if (!d.empty()) dirs.push_back(d);
    }
    std::map<std::string, int64_t> bad;
    for (const auto& [name, o] : objects_) {
      for (const ChunkRef& c : o.chunks) {
        if (!sound_chunk(c.digest, nullptr)) bad[c.digest] = c.size;
      }
    }
    q4dedup::RepositoryRepairResult r;
    r.allLogfilesCount = static_cast<int32_t>(dirs.size());
    r.allMissingChunksCount = static_cast<int32_t>(bad.size());
    for (const std::string& dir : dirs) {
      r.logfilesProcessedCount += 1;
      for (auto it = bad.begin(); it != bad.end();) {
        std::ifstream f(fs::path(dir) / "data" / to_hex(it->first), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string bytes = ss.str();
        if (!f || sha1(bytes) != it->first) {
          ++it;
          continue;
        }
        auto [c, added] = chunks_.emplace(it->first);
        if (!c) {
          ++it;
          continue;
        }
        if (added) c->seq = next_seq_++;
        c->size = static_cast<int64_t>(bytes.size());
        write_chunk(it->first, bytes);
        r.foundChunksCount += 1;
        it = bad.erase(it);
      }
    }
    last_repair_ = r;
  }

  q4dedup::RepositorySnapshot snapshot() const {
    q4dedup::RepositorySnapshot out;
    out.version = 1;
    out.maxOffset = next_seq_;
    out.cdate = now_ms();
    std::vector<q4dedup::RepositorySnapshotObject> list;
    for (const auto& [name, o] : objects_) {
      q4dedup::RepositorySnapshotObject e;
      e.objClass = "object";
      e.url = name;
      list.push_back(e);
    }
    out.__set_objects(list);
    return out;
  }

  // Replaces the bytes of a stored chunk.
  void write_chunk(const std::string& digest, const std::string& bytes) {
    if (cached_digest_ == digest) cached_digest_.clear();
    if (options_.dir.empty()) {
      StoredChunk* c = chunks_.find(digest);
      if (!c) throw std::runtime_error("cannot store chunk");
      c->bytes = arena_.copy(bytes);
      c->kept = true;
      return;
    }
    std::ofstream f(chunk_path(digest), std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot store chunk");
  }

  void fault_point(const char* method) {
    Fault hit;
    {
      std::lock_guard<std::mutex> g(m_);
      ++calls_[method];
      auto it = std::find_if(faults_.begin(), faults_.end(),
                             [&](const Fault& f) { return f.method == method; });
      if (it == faults_.end()) return;
      if (it->skip > 0) {
        --it->skip;
        return;
      }
      hit = *it;
      if (it->times > 0 && --it->times == 0) faults_.erase(it);
    }
    switch (hit.kind) {
      case FaultKind::Delay:
        if (t_send_held) t_send_held();
        if (options_.on_hold) options_.on_hold(method);
        std::this_thread::sleep_for(std::chrono::milliseconds(hit.delay_ms));
        return;
      case FaultKind::ErrorReply:
        throw std::runtime_error(std::string("injected error in ") + method);
      case FaultKind::Drop:
        throw DropConnection{};
      case FaultKind::RawReply:
        throw RawReply{hit.raw};
      case FaultKind::Declared:
        throw_declared(method);
    }
  }

  // One declared exception of each method that has any.
  [[noreturn]] static void throw_declared(const std::string& m) {
    if (m == "startDedup" || m == "startDedupWithOverwrite") throw q4dedup::TooManySessionsException();
    if (m == "testHashes" || m == "append" || m == "skip" || m == "rewind" || m == "close" ||
        m == "closeKv" || m == "recover") {
      q4dedup::SessionNotFound e;
      e.conid = -1;
      throw e;
    }
    if (m == "startRecover" || m == "getObjectMetadata" || m == "deleteObject" ||
        m == "deleteObjectsByPatterns") {
      q4dedup::ObjectNotFound e;
      e.objectId = "injected";
      throw e;
    }
    if (m == "appendToLogging") throw q4dedup::TooManyLogMessages();
    if (m == "startReplication") throw q4dedup::RetryLaterException();
    if (m.rfind("s3", 0) == 0) {
      q4dedup::S3IllegalStateException e;
      e.message = "injected";
      throw e;
    }
    if (m == "abortReplication") {
      q4dedup::ReplicationSessionNotFoundException e;
      e.sessionId = "injected";
      throw e;
    }
    if (m == "startFullGc" || m == "recreateGc" || m == "startFsck") {
      q4dedup::Nq8EmergencyStateException e;
      e.message = "injected emergency state";
      throw e;
    }
    if (m == "startSnapshot" || m == "stopSnapshot") {
      q4dedup::CouldNotStartSnapshotException e;
      e.message = "injected";
      throw e;
    }
    throw std::runtime_error("injected error in " + m + " (no declared exception)");
  }

  void check_session_room() const {
    if (reads_.size() + writes_.size() >= static_cast<size_t>(options_.max_sessions)) {
      throw q4dedup::TooManySessionsException();
    }
  }

  int32_t start_write(const std::string& name, bool overwrite) {
    std::lock_guard<std::mutex> g(m_);
    check_session_room();
    WriteSession s;
    s.name = name;
    s.overwrite = overwrite;
    s.started = std::chrono::steady_clock::now();
    int32_t id = next_id_++;
    writes_[id] = std::move(s);
    return id;
  }

  void finish(int32_t conid, const std::string* key, const std::string* value) {
    std::lock_guard<std::mutex> g(m_);
    if (auto r = reads_.find(conid); r != reads_.end()) {
      reads_.erase(r);
      return;
    }
    WriteSession& s = write_session(conid);
    if (!s.missing.empty()) {
      std::string n = std::to_string(s.missing.size());
      writes_.erase(conid);
      throw std::runtime_error("close: " + n + " announced chunks never arrived");
    }
    if (!s.overwrite && objects_.count(s.name)) {
      q4dedup::ObjectExistsException e;
      e.objectId = s.name;
      writes_.erase(conid);
      throw e;
    }
    s.object.ctime = static_cast<int32_t>(std::time(nullptr));
    s.object.runtime = static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - s.started)
                                                .count());
    if (key) s.object.kvs[*key] = *value;
    std::string name = s.name;
    std::vector<std::string> fresh = std::move(s.fresh);
    objects_[name] = std::move(s.object);
    writes_.erase(conid);
    save_object(name);
    s3_committed(name, std::move(fresh));
  }

  template <typename Session>
  static Session& session(std::map<int32_t, Session>& sessions, int32_t conid) {
    auto it = sessions.find(conid);
    if (it == sessions.end()) {
      q4dedup::SessionNotFound e;
      e.conid = conid;
      throw e;
    }
    return it->second;
  }
  WriteSession& write_session(int32_t conid) { return session(writes_, conid); }
  ReadSession& read_session(int32_t conid) { return session(reads_, conid); }
  const StoredObject& object(const std::string& name) {
    auto it = objects_.find(name);
    if (it == objects_.end()) {
      q4dedup::ObjectNotFound e;
      e.objectId = name;
      throw e;
    }
    return it->second;
  }

  // ---- storage: memory, optionally mirrored below options_.dir. File names
  // are hex encodings, so no object name can reach outside the directory.
  fs::path chunk_path(const std::string& digest) const {
    return fs::path(options_.dir) / "data" / to_hex(digest);
  }
  fs::path object_path(const std::string& name) const {
    return fs::path(options_.dir) / "object" / to_hex(name);
  }

  // in_arena: data lies in arena_ already, where it stays.
  void put_chunk(const std::string& digest, std::string_view data, bool in_arena = false) {
    auto [c, added] = chunks_.emplace(digest);
    if (!c) throw std::runtime_error("chunk digest is not 20 bytes");
    if (!added) return;
    c->size = static_cast<int64_t>(data.size());
    c->seq = next_seq_++;
    if (!trash_.empty()) trash_.erase(digest);
    if (options_.dir.empty()) {
      if (options_.keep_chunk_data) {
        c->bytes = in_arena ? data : arena_.copy(data);
        c->kept = true;
      }
      return;
    }
    std::ofstream f(chunk_path(digest), std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot store chunk");
  }

  std::string_view chunk_bytes(const std::string& digest) {
    if (options_.dir.empty()) {
      const StoredChunk* c = chunks_.find(digest);
      if (!c || !c->kept) throw std::out_of_range("chunk bytes not kept");
      return c->bytes;
    }
    // Files are read back one chunk at a time; keep only the last one.
    if (cached_digest_ != digest) {
      std::ifstream f(chunk_path(digest), std::ios::binary);
      std::stringstream ss;
      ss << f.rdbuf();
      cached_ = ss.str();
      cached_digest_ = digest;
    }
    return cached_;
  }

  void save_object(const std::string& name) {
    if (options_.dir.empty()) return;
    const StoredObject& o = objects_.at(name);
    std::ofstream f(object_path(name), std::ios::trunc);
    f << "stat " << o.total_bytes << ' ' << o.new_bytes << ' ' << o.new_chunks << ' ' << o.ctime
      << ' ' << o.runtime << '\n';
    for (const ChunkRef& c : o.chunks) f << "chunk " << to_hex(c.digest) << ' ' << c.size << '\n';
    for (const auto& [k, v] : o.kvs) f << "kv " << to_hex(k) << ' ' << to_hex(v) << '\n';
    if (!f) throw std::runtime_error("cannot store object");
  }

  void erase_object(const std::string& name) {
    objects_.erase(name);
    if (!options_.dir.empty()) fs::remove(object_path(name));
  }

  void save_kv() {
    if (options_.dir.empty()) return;
    std::ofstream f(fs::path(options_.dir) / "kv", std::ios::trunc);
    for (const auto& [k, v] : kv_) f << to_hex(k) << ' ' << to_hex(v) << '\n';
  }

  void load() {
    const fs::path root(options_.dir);
    for (const char* sub : {"data", "lostnfound", "object", "trash"}) fs::create_directories(root / sub);
    // A repository made for the server names itself in its marker files.
    for (auto [file, field] : {std::pair{"label.nq8", &label_}, std::pair{"uuid.nq8", &uuid_}}) {
      std::ifstream f(root / file, std::ios::binary);
      std::stringstream ss;
      if (f && (ss << f.rdbuf())) *field = ss.str();
    }
    for (const auto& e : fs::directory_iterator(root / "data")) {
      auto [c, added] = chunks_.emplace(from_hex(e.path().filename().string()));
      if (!c) continue;  // not a chunk's name
      c->size = static_cast<int64_t>(e.file_size());
      c->seq = next_seq_++;
    }
    for (const auto& e : fs::directory_iterator(root / "trash")) {
      TrashEntry t;
      t.size = static_cast<int64_t>(e.file_size());
      t.moved = std::time(nullptr);
      trash_[from_hex(e.path().filename().string())] = t;
    }
    for (const auto& e : fs::directory_iterator(root / "object")) {
      StoredObject o;
      std::ifstream f(e.path());
      std::string tag;
      while (f >> tag) {
        if (tag == "stat") {
          f >> o.total_bytes >> o.new_bytes >> o.new_chunks >> o.ctime >> o.runtime;
        } else if (tag == "chunk") {
          std::string hex;
          ChunkRef c;
          f >> hex >> c.size;
          c.digest = from_hex(hex);
          o.chunks.push_back(c);
        } else if (tag == "kv") {
          std::string k, v;
          f >> k >> v;
          o.kvs[from_hex(k)] = from_hex(v);
        }
      }
      objects_[from_hex(e.path().filename().string())] = std::move(o);
    }
    std::ifstream kv(fs::path(options_.dir) / "kv");
    std::string k, v;
    while (kv >> k >> v) kv_[from_hex(k)] = from_hex(v);
  }

  Options options_;
  mutable std::mutex m_;
  std::vector<Fault> faults_;
  std::vector<std::string> log_;
  std::map<std::string, int> calls_;
  q4dedup::ObjectMetadata last_put_;
  std::atomic<bool> stop_requested_{false};
  // Memory mode: the bytes of kept chunks and the frames they came in.
  ChunkArena arena_;
  // Looked up per tested digest and per append: hashed, not ordered.
  ChunkTable chunks_;
  std::map<std::string, StoredObject> objects_;
  std::map<std::string, std::string> kv_;
  std::map<int32_t, WriteSession> writes_;
  std::map<int32_t, ReadSession> reads_;
  int32_t next_id_ = 1;
  std::string label_;
  std::string uuid_ = "00000000-0000-4000-8000-000000000001";
  int64_t started_ms_ = now_ms();
  int64_t next_seq_ = 0;
  std::map<std::string, TrashEntry> trash_;
  std::atomic<int32_t> gc_state_{q4dedup::GcProcessState::Stopped};
  std::atomic<bool> gc_stop_{false};
  std::thread gc_thread_;
  struct ReplicationTask {
    q4dedup::ReplicationProcess proc;
    bool abort = false;
  };
  std::map<std::string, ReplicationTask> replications_;
  std::vector<std::thread> replication_threads_;
  int next_replication_ = 1;
  bool s3_on_ = false;
  Bucket bucket_{options_.s3_dir};
  std::map<std::string, std::vector<std::string>> data_files_;  // name -> chunk digests
  int next_data_file_ = 1;
  std::deque<std::pair<std::string, std::string>> pending_;  // uploads: kind, name
  int64_t last_sync_ = 0;
  int64_t last_full_sync_ = 0;
  std::string snap_state_;  // empty: no snapshot was started
  std::string snap_name_;
  bool snap_force_ = false;
  q4dedup::GCStatResult last_gc_;
  std::vector<q4dedup::FsckRequest> fsck_requests_;
  std::vector<std::string> call_args_;
  q4dedup::FsckSummary last_fsck_;
  q4dedup::RepositoryRepairResult last_repair_;
  bool snapshot_running_ = false;
  std::string cached_digest_;
  std::string cached_;
};

// The digest of one appended chunk: its frame in, what was worked out ahead
// out. Shared by the message waiting to be answered and the pool.
struct DigestJob {
  std::shared_ptr<const std::string> owner;  // the frame's bytes, unless in the arena
  const char* frame = nullptr;
  size_t size = 0;
  int32_t max_frame = 0;
  ChunkArena* arena = nullptr;  // set when the frame lies in it
  AheadChunk result;
  bool done = false;  // under the pool's mutex

  void run() {
    result = append_ahead(frame, size, max_frame, arena != nullptr);
    if (arena) arena->refill();
  }
};

// Threads that digest appended chunks while the connection that read them
// answers the calls before them. A sleeping thread is woken only while the
// backlog outgrows the threads awake, not for every chunk: a batch's chunks
// arrive back to back, and one wake-up each would cost the reading thread
// about as much as the digest.
class DigestPool {
 public:
  explicit DigestPool(unsigned threads) : threads_count_(threads) {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  }
  ~DigestPool() {
    {
      std::lock_guard<std::mutex> g(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  DigestPool(const DigestPool&) = delete;
  DigestPool& operator=(const DigestPool&) = delete;

  void submit(std::shared_ptr<DigestJob> job) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> g(m_);
      jobs_.push_back(std::move(job));
      const unsigned awake = threads_count_ - sleeping_;
      if (sleeping_ > 0 && jobs_.size() > kBacklog * awake) {
        --sleeping_;
        ++wakes_;
        wake = true;
      }
    }
    if (wake) cv_.notify_one();
  }

  // The result of job; while it is not ready the caller digests queued chunks
  // itself (the oldest first, which job is among), so the answering side
  // never waits for a pool thread that is not running.
  AheadChunk get(DigestJob& job) {
    std::unique_lock<std::mutex> l(m_);
    while (!job.done) {
      if (!jobs_.empty()) {
        run_one(l);
      } else {
        ++waiting_;
        done_cv_.wait(l);
        --waiting_;
      }
    }
    return job.result;
  }

 private:
  static constexpr size_t kBacklog = 2;  // queued chunks per thread awake before another wakes

  void run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      if (!jobs_.empty()) {
        run_one(l);
        continue;
      }
      if (stopping_) return;
      ++sleeping_;
      cv_.wait(l, [&] { return wakes_ > 0 || stopping_; });
      if (wakes_ > 0) {
        --wakes_;  // the waker counted this thread awake
      } else {
        --sleeping_;
      }
    }
  }

  // Runs the oldest queued job with the lock released.
  void run_one(std::unique_lock<std::mutex>& l) {
    std::shared_ptr<DigestJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    l.unlock();
    job->run();
    l.lock();
    job->done = true;
    if (waiting_ > 0) done_cv_.notify_all();
  }

  const unsigned threads_count_;
  std::mutex m_;
  std::condition_variable cv_;       // wakes pool threads
  std::condition_variable done_cv_;  // a job is done
  std::deque<std::shared_ptr<DigestJob>> jobs_;
  unsigned sleeping_ = 0;
  unsigned wakes_ = 0;
  unsigned waiting_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Server::Server(Options options)
    : options_(std::move(options)), handler_(std::make_shared<Handler>(options_)) {}

Server::~Server() { stop(); }

void Server::start() {
  listener_ = std::make_shared<apache::thrift::transport::TServerSocket>(options_.host, options_.port);
  listener_->listen();
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (getsockname(listener_->getSocketFD(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  port_ = ntohs(addr.sin_port);
  digests_ = std::make_unique<DigestPool>(std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u));
  acceptor_ = std::thread([this] { accept_loop(); });
}

void Server::stop() {
  if (!listener_ || stopping_.exchange(true)) return;
  listener_->interrupt();
  listener_->interruptChildren();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(threads_mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  digests_.reset();
  listener_->close();
}

void Server::add_fault(Fault fault) { handler_->add_fault(std::move(fault)); }
void Server::clear_faults() { handler_->clear_faults(); }
bool Server::stop_requested() const { return handler_->stop_requested(); }
std::vector<std::string> Server::log_lines() const { return handler_->log_lines(); }
std::map<std::string, int> Server::calls() const { return handler_->calls(); }
int Server::calls(const std::string& method) const {
  auto all = handler_->calls();
  auto it = all.find(method);
  return it == all.end() ? 0 : it->second;
}
void Server::reset_calls() { handler_->reset_calls(); }
q4dedup::ObjectMetadata Server::last_put_metadata() const { return handler_->last_put_metadata(); }
std::vector<q4dedup::FsckRequest> Server::fsck_requests() const { return handler_->fsck_requests(); }
std::vector<std::string> Server::call_args() const { return handler_->call_args(); }
void Server::damage_chunk(const std::string& name, size_t index) { handler_->damage_chunk(name, index); }

void Server::accept_loop() {
  while (!stopping_) {
    std::shared_ptr<TTransport> client;
    try {
      client = listener_->accept();
    } catch (const TTransportException&) {
      if (stopping_) return;
      continue;
    }
    ++connections_;
    // Replies are small and come in runs (one per append of a batch): without
    // this, each waits for the acknowledgement of the one before.
    if (auto sock = std::dynamic_pointer_cast<apache::thrift::transport::TSocket>(client)) sock->setNoDelay(true);
    std::lock_guard<std::mutex> g(threads_mutex_);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

// One message read off a connection, waiting to be answered.
struct Incoming {
  // The frame, length prefix included: data and size; owned by frame, or
  // by the store's arena when frame is null.
  std::shared_ptr<std::string> frame;
  const char* data = nullptr;
  size_t size = 0;
  std::shared_ptr<DigestJob> digest;  // set for an append: its chunk, worked out ahead
};

// Messages read ahead of the one being answered. Its bytes are capped, so a
// client that never reads its replies cannot make the server buffer without end.
class IncomingQueue {
 public:
  static constexpr size_t kMaxBytes = size_t(64) << 20;

  // False once the queue was closed. `more_here`: the reader has the next
  // message in hand already, so a waiting answerer is left asleep until the
  // reader is about to wait itself; one wake-up then serves a run of messages.
  bool push(Incoming in, bool more_here = false) {
    std::unique_lock<std::mutex> l(m_);
    auto room = [&] { return closed_ || items_.empty() || bytes_ + in.size <= kMaxBytes; };
    if (!room()) {
      // The answerer may sleep through a run not yet announced: it makes the room.
      if (unwoken_ > 0) {
        unwoken_ = 0;
        cv_.notify_all();
      }
      ++pushers_waiting_;
      cv_.wait(l, room);
      --pushers_waiting_;
    }
    if (closed_) return false;
    bytes_ += in.size;
    items_.push_back(std::move(in));
    // Woken only when waited for, and after the unlock so it does not wake into a held lock.
    // A run is cut at kRun messages, so the answerer starts on a long one early.
    if (more_here && ++unwoken_ < kRun) return true;
    unwoken_ = 0;
    const bool wake = poppers_waiting_ > 0;
    l.unlock();
    if (wake) cv_.notify_all();
    return true;
  }
  // True when a message is queued: the one popped last is not the newest.
  bool more() {
    std::lock_guard<std::mutex> g(m_);
    return !items_.empty();
  }
  // False when the queue is empty and no more will come.
  bool pop(Incoming& out) {
    std::unique_lock<std::mutex> l(m_);
    auto ready = [&] { return ended_ || closed_ || !items_.empty(); };
    if (!ready()) {
      ++poppers_waiting_;
      cv_.wait(l, ready);
      --poppers_waiting_;
    }
    if (closed_ || items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    bytes_ -= out.size;
    const bool wake = pushers_waiting_ > 0;
    l.unlock();
    if (wake) cv_.notify_all();
    return true;
  }
  // Nothing more will be read; what was read is still answered.
  void end() {
    std::lock_guard<std::mutex> g(m_);
    ended_ = true;
    cv_.notify_all();
  }
  // Nothing more is answered.
  void close() {
    std::lock_guard<std::mutex> g(m_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  static constexpr unsigned kRun = 32;
  std::deque<Incoming> items_;
  size_t bytes_ = 0;
  unsigned unwoken_ = 0;  // messages pushed since the last wake-up
  unsigned pushers_waiting_ = 0;  // waiting for room
  unsigned poppers_waiting_ = 0;  // waiting for a message
  bool ended_ = false;
  bool closed_ = false;
};

namespace {

// The read buffer, which can tell whether the next frame is wholly in it.
class PeekingBufferedTransport : public apache::thrift::transport::TBufferedTransport {
 public:
  using TBufferedTransport::TBufferedTransport;
  // The next frame, length prefix included, can be read without waiting.
  bool frame_in_hand() const {
    const auto have = static_cast<size_t>(rBound_ - rBase_);
    if (have < 4) return false;
    const uint32_t size = (uint32_t(rBase_[0]) << 24) | (uint32_t(rBase_[1]) << 16) |
                          (uint32_t(rBase_[2]) << 8) | uint32_t(rBase_[3]);
    return have >= 4 + static_cast<size_t>(size);
  }
};

// A strict CALL of "append" (frame without its length prefix): the only
// message whose work is worth starting before its turn.
bool is_append_call(const char* frame, size_t size) {
  return size >= kAppendHeadSize && std::memcmp(frame, kAppendHead, kAppendHeadSize) == 0;
}

}  // namespace

// This thread reads the connection's messages; a second one answers them
// strictly in order. An append's chunk is digested on the pool as soon as it
// is read, so the chunks of a batch, sent back to back before the client
// reads any reply, are checked in parallel, while each reply still comes
// after those before it.
void Server::serve(std::shared_ptr<TTransport> client) {
  IncomingQueue queue;
  std::thread answerer([this, client, &queue] { answer(client, queue); });
  // Reads come through a buffer: a batch's appends arrive back to back, and
  // one receive then takes many frames instead of two calls per frame.
  PeekingBufferedTransport in(client, 256 * 1024, 4096);
  const int32_t max_frame = options_.max_frame_size;
  // Appends are read straight into the arena when the store keeps their
  // chunks there: the chunk then stays where it was read.
  const bool to_arena = options_.dir.empty() && options_.keep_chunk_data;
  ChunkArena& arena = handler_->arena();
  try {
    for (;;) {
      // The length prefix and as much of the message header as tells an append.
      char head[4 + kAppendHeadSize];
      in.readAll(reinterpret_cast<uint8_t*>(head), 4);
      const auto* p = reinterpret_cast<const unsigned char*>(head);
      int32_t size = static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) |
                                          (uint32_t(p[2]) << 8) | uint32_t(p[3]));
      Incoming msg;
      if (size == 0) continue;  // an empty frame carries no message
      // A bad size is left to the answering side, which refuses it as every
      // frame is refused; nothing is read past it.
      bool bad = size < 0 || size > max_frame;
      size_t have = 4;
      if (!bad && static_cast<size_t>(size) >= kAppendHeadSize) {
        in.readAll(reinterpret_cast<uint8_t*>(head) + 4, kAppendHeadSize);
        have += kAppendHeadSize;
      }
      const size_t total = bad ? 4 : 4 + static_cast<size_t>(size);
      const bool append = !bad && is_append_call(head + 4, have - 4);
      char* frame = nullptr;
      if (append && to_arena) {
        frame = arena.allocate(total);
      } else {
        msg.frame = std::make_shared<std::string>(total, '\0');
        frame = msg.frame->data();
      }
      std::memcpy(frame, head, have);
      if (total > have) in.readAll(reinterpret_cast<uint8_t*>(frame) + have, static_cast<uint32_t>(total - have));
      msg.data = frame;
      msg.size = total;
      if (append) {
        auto job = std::make_shared<DigestJob>();
        job->owner = msg.frame;
        job->frame = frame;
        job->size = total;
        job->max_frame = max_frame;
        if (!msg.frame) job->arena = &arena;
        msg.digest = job;
        digests_->submit(std::move(job));
      }
      if (!queue.push(std::move(msg), !bad && in.frame_in_hand()) || bad) break;
    }
  } catch (const std::exception&) {
    // End of the stream or an interrupted read: what was read is answered.
  }
  queue.end();
  answerer.join();
  try {
    client->close();
  } catch (...) {
  }
}

void Server::answer(std::shared_ptr<TTransport> client, IncomingQueue& queue) {
  auto input = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  auto in_frames = std::make_shared<q4dedup::FrameTransport>(input, q4dedup::make_wire_configuration(options_.max_frame_size));
  auto in_protocol = q4dedup::make_binary_protocol(in_frames, options_.max_frame_size);
  auto output = std::make_shared<apache::thrift::transport::TBufferedTransport>(client, 4096, 64 * 1024);
  auto held = std::make_shared<HeldFlushTransport>(output);
  auto out_frames = std::make_shared<q4dedup::FrameTransport>(held, q4dedup::make_wire_configuration(options_.max_frame_size));
  auto out_protocol = q4dedup::make_binary_protocol(out_frames, options_.max_frame_size);
  q4dedup::DedupProcessor processor(handler_);
  t_send_held = [&held] { held->send_held(); };
  Incoming msg;
  // An append whose chunk stays in the arena is answered from a copy of its
  // frame with the chunk left out: the processor would copy the chunk into a
  // string of its own only for the store to copy it again.
  char elided[kChunkAt + 1];
  try {
    while (queue.pop(msg)) {
      AheadChunk worked = msg.digest ? digests_->get(*msg.digest) : AheadChunk();
      const bool elide = worked.in_place;
      if (elide) {
        std::memcpy(elided, msg.data, kChunkAt);
        const uint32_t size = kChunkAt - 4 + 1;
        for (int i = 0; i < 4; ++i) elided[i] = static_cast<char>(size >> (8 * (3 - i)));
        std::memset(elided + kChunkAt - 4, 0, 4);  // the chunk's length
        elided[kChunkAt] = 0;                       // the end of the struct
        input->resetBuffer(reinterpret_cast<uint8_t*>(elided), sizeof elided);
      } else {
        input->resetBuffer(reinterpret_cast<uint8_t*>(const_cast<char*>(msg.data)), static_cast<uint32_t>(msg.size));
      }
      AheadDigest ahead(worked, elide);
      held->hold(queue.more());
      try {
        processor.process(in_protocol, out_protocol, nullptr);
      } catch (const RawReply& raw) {
        held->send_held();
        client->write(reinterpret_cast<const uint8_t*>(raw.bytes.data()),
                      static_cast<uint32_t>(raw.bytes.size()));
        client->flush();
      }
      if (!queue.more()) held->send_held();
    }
  } catch (const DropConnection&) {
  } catch (const std::exception&) {
    // A malformed message or a failed write: the connection is over either way.
  }
  // Replies to the messages before a dropped one were due before the drop.
  try {
    held->send_held();
  } catch (...) {
  }
  t_send_held = nullptr;
  // Stops the reading side too; the socket is closed once both are done.
  queue.close();
  if (auto sock = std::dynamic_pointer_cast<apache::thrift::transport::TSocket>(client)) {
    ::shutdown(sock->getSocketFD(), SHUT_RDWR);
  }
}

}  // namespace dedup_server
