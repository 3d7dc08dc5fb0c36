// Backup write path: content-defined chunks named by SHA-1, tested and sent
// in batches of up to 512, and the end of a session in either direction.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "dedup_types.h"
#include "q4dedup_client.hpp"

namespace q4dedup {

using apache::thrift::protocol::TProtocolException;

void ChunkBatch::append(int k, const uint8_t* p, size_t n) {
  // Allocated, not written: pages are held once bytes reach them.
  if (!bytes_) bytes_.reset(new char[kCapacity]);
  uint32_t& end = ends_[static_cast<size_t>(k)];
  std::memcpy(bytes_.get() + end, p, n);
  end += static_cast<uint32_t>(n);
}

void send_append_bytes(DedupServiceClient& client, int32_t conid, std::string_view data) {
  using namespace apache::thrift::protocol;
  TProtocol* out = client.getOutputProtocol().get();
  out->writeMessageBegin("append", T_CALL, 0);
  out->writeStructBegin("DedupService_append_pargs");
  out->writeFieldBegin("conid", T_I32, 1);
  out->writeI32(conid);
  out->writeFieldEnd();
  out->writeFieldBegin("data", T_STRING, 2);
  // A binary field is its length and its bytes.
  out->writeI32(static_cast<int32_t>(data.size()));
  if (!data.empty()) out->getTransport()->write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
  out->writeFieldEnd();
  out->writeFieldStop();
  out->writeStructEnd();
  out->writeMessageEnd();
  out->getTransport()->writeEnd();
  out->getTransport()->flush();
}

ChunkHasher::ChunkHasher(const ChunkBatch& slots) : slots_(slots) {}

void ChunkHasher::announce() {
  const auto k = static_cast<size_t>(announced());
  const std::string_view c = slots_[static_cast<int>(k)];
  pool_.announce({reinterpret_cast<const uint8_t*>(c.data()), c.size(), digests_[k].data()});
}

void ChunkHasher::collect(std::string& out) {
  if (!pool_.settle()) throw std::runtime_error("SHA-1 failed");
  const int n = announced();
  for (int k = collected_; k < n; ++k) {
    out.append(reinterpret_cast<const char*>(digests_[static_cast<size_t>(k)].data()), 20);
  }
  collected_ = n;
}

void ChunkHasher::restart() {
  pool_.restart();
  collected_ = 0;
}

int DedupClientStruct::startSend(const std::string& name, bool forceOverwrite) {
  objectId = name;
  // Nothing of an earlier object may be sent as part of this one.
  resetState();
  write_failed_ = false;
  flush_failed_ = false;
  if (!thrift) return -1;
  // A late failure of an object left without flush or close is its own.
  thrift->take_background_failure();
  int32_t id = -1;
  bool ok = guard("error while starting send with upstream", [&] {
    id = forceOverwrite ? thrift->client().startDedupWithOverwrite(name)
                        : thrift->client().startDedup(name);
  });
  if (!ok) return -1;
  dedupid = id;
  openmode = WRITE;
  return 0;
}

size_t chunk_extent(Q4DedupChunker& chunker, size_t len, const uint8_t* p, size_t n, bool& ended) {
  // The window is kept holding the last bytes of the stream. A tested
  // fingerprint covers only bytes of its own chunk from the 1985th on, so it
  // is the same as if only those had been slid.
  window& w = chunker.rabinWindow;
  constexpr size_t ws = Q4DedupChunker::kWindowSize;
  constexpr uint64_t mask = CHUNKER_CONFIG::mask;
  constexpr uint64_t pattern = CHUNKER_CONFIG::pattern;
  const size_t e = std::min(n, kMaxChunk - len);              // bytes the chunk may still take
  const size_t t = len + 1 >= kMinChunk ? 0 : kMinChunk - 1 - len;  // first tested byte
  bool matched = false;
  // Tested bytes whose window reaches back before p go through the window.
  const size_t head = std::min(e, ws - 1);
  const bool slid_head = t < head;
  if (slid_head) {
    size_t k = w.slide_until(p, head, t + 1, mask, pattern, matched);
    if (matched) {
      ended = true;
      return k;
    }
  }
  size_t x = e;
  uint64_t fp = 0;
  const size_t a = std::max(t, ws - 1);
  if (a < e) {
    size_t j = w.find_match(p, a, e, mask, pattern, &fp);
    if (j < e) {
      matched = true;
      x = j + 1;
    }
  }
  if (matched) {
    w.load(p, x, fp);  // the match's fingerprint is that of the window's bytes
  } else if (x >= ws) {
    w.load(p, x);
  } else if (!slid_head) {
    w.slide_until(p, x, SIZE_MAX, mask, pattern, matched);
    matched = false;
  }
  ended = matched || len + x == kMaxChunk;
  return x;
}

size_t DedupClientStruct::take(const uint8_t* p, size_t n, bool& ended) {
  size_t i = chunk_extent(chunker, chunks[currentChunk].size(), p, n, ended);
  chunks.append(currentChunk, p, i);
  return i;
}

size_t DedupClientStruct::fwrite(const void* bytes, size_t n, bool force) {
  // An object that lost chunks takes no more.
  if (openmode != WRITE || write_failed_) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t done = 0;
  while (done < n) {
    if (currentChunk == CLIENT_MAX_SCATTER && !send_batch()) break;
    bool ended = false;
    done += take(p + done, n - done, ended);
    if (ended || force) hash_latest_chunk();
  }
  return done;
}

// The digest itself is made by the hasher while fwrite cuts on; the batch
// collects the digests before they are tested.
void DedupClientStruct::hash_latest_chunk() {
  hasher_.announce();
  ++currentChunk;
  if (currentChunk < CLIENT_MAX_SCATTER) chunks.open(currentChunk);
}

void DedupClientStruct::collect_digests() { hasher_.collect(shaidBuffer); }

void DedupClientStruct::resetState() {
  hasher_.restart();
  chunks.clear();
  currentChunk = 0;
  shaidBuffer.clear();
}

// Asks which chunks of the pending batch the server lacks and hands their
// appends to the connection's background job, so the next batch is chunked
// and hashed while the server stores this one. The appends are all sent
// before the first reply is read. The question goes out behind the appends of
// the batch before, before their replies are read: the server answers it as
// soon as it has stored that batch, with no round trip in between.
void DedupClientStruct::transmitChunks(bool& lost) {
  auto& client = thrift->client_behind_appends();
  // Until their replies are read, the batch before is not known to be stored.
  lost = thrift->owed() > 0;
  client.send_testHashes(dedupid, shaidBuffer);
  try {
    thrift->read_owed();
  } catch (const apache::thrift::transport::TTransportException&) {
    throw;
  } catch (...) {
    // The question's reply is read all the same, so the connection stays in step.
    std::string ignored;
    try {
      client.recv_testHashes(ignored);
    } catch (...) {
    }
    throw;
  }
  lost = false;
  client.recv_testHashes(bitset);
  size_t n = static_cast<size_t>(currentChunk);
  // One bit per chunk; nothing past the reply is read.
  if (bitset.size() < (n + 7) / 8) {
    throw TProtocolException(TProtocolException::INVALID_DATA,
                             "testHashes reply holds fewer bits than chunks tested");
  }
  std::vector<uint16_t> missing;
  for (size_t j = 0; j < n; ++j) {
    if (static_cast<uint8_t>(bitset[j / 8]) & (0x80u >> (j % 8))) missing.push_back(static_cast<uint16_t>(j));
  }
  chunks.swap(sent_chunks_);
  const int32_t id = dedupid;
  try {
    ThriftClient* connection = thrift.get();
    thrift->run_in_background([this, id, missing, connection](DedupServiceClient& c) {
      // The appends leave in a few large sends: the server reads them
      // back to back either way.
      connection->hold_sends();
      try {
        for (uint16_t j : missing) send_append_bytes(c, id, sent_chunks_[j]);
      } catch (...) {
        // The appends before the failing one still go out, as sent one by one.
        try {
          connection->release_sends();
        } catch (...) {
        }
        throw;
      }
      connection->release_sends();
      // Read behind the next batch's question, or by the next call.
      connection->owe_appends(missing.size());
    });
  } catch (...) {
    chunks.swap(sent_chunks_);  // no job: the batch stays pending
    throw;
  }
  for (size_t j = 0, m = 0; j < n; ++j) {
    uint64_t size = sent_chunks_[j].size();
    if (m < missing.size() && missing[m] == j) {
      ++m;
      stat.newblocks += 1;
      stat.newbytes += size;
    } else {
      stat.dupblocks += 1;
      stat.dupbytes += size;
    }
  }
}

bool DedupClientStruct::send_batch() {
  if (currentChunk < CLIENT_MAX_SCATTER && !chunks[currentChunk].empty()) hash_latest_chunk();
  collect_digests();
  // Nothing to ask about: the batch before must still be stored.
  if (currentChunk == 0) return appends_done();
  // Its appends must all have been sent before this batch is asked about.
  if (thrift && !write_failed_) {
    if (std::exception_ptr failure = thrift->take_job_failure()) {
      write_failed_ = true;
      guard("error while flushing to upstream", [&] { std::rethrow_exception(failure); });
      return false;
    }
  }
  if (write_failed_) return appends_done();
  // A batch that failed part-way may have left chunks of it in the server's session:
  // whatever follows, the object is not to be ended as if it were whole.
  bool lost = false;
  if (!thrift || !guard("error while flushing to upstream", [&] { transmitChunks(lost); })) {
    if (lost) {
      write_failed_ = true;  // the batch before was not stored
    } else if (openmode == WRITE) {
      flush_failed_ = true;
    }
    return false;
  }
  resetState();
  return true;
}

bool DedupClientStruct::appends_done() {
  std::exception_ptr failure;
  if (thrift) failure = thrift->take_background_failure();
  if (failure) {
    // Its chunks are gone: the object can no longer be completed.
    write_failed_ = true;
  } else if (write_failed_) {
    failure = std::make_exception_ptr(std::runtime_error("an earlier batch of this object was not stored"));
  } else {
    return true;
  }
  guard("error while flushing to upstream", [&] { std::rethrow_exception(failure); });
  return false;
}

// Sends the pending batch and waits until the server has stored it. A
// failure of the batch sent in the background before fails this call.
int DedupClientStruct::flush() {
  if (!send_batch()) return -1;
  return appends_done() ? 0 : -1;
}

int DedupClientStruct::close(uint64_t* dedupBytes, uint64_t* newBytes, const char* tags) {
  if (!thrift || !thrift->is_open()) return -1;
  if (openmode == WRITE && dedupid != -1) {
    // A batch still in flight is stored, or its failure (reported there) fails the close.
    const bool lost_now = !write_failed_ && !flush_failed_ && !appends_done();
    if (lost_now || write_failed_ || flush_failed_) {
      // Ending the session would make the bytes that did arrive the object, in place
      // of any complete object of that name. The session is dropped unended instead:
      // the server replaces an object only when its writer ends it.
      if (!lost_now) {
        guard("Failure in dedup_close()", [] {
          throw std::runtime_error("the object was not completed: a write to it failed, so it is not ended");
        });
      }
      abort();
      return -1;
    }
  }
  bool ok = guard("Failure in dedup_close()", [&] {
    if (dedupid == -1) return;
    if (openmode == WRITE && tags) {
      thrift->client().closeKv(dedupid, "INFO", tags);
    } else {
      thrift->client().close(dedupid);
    }
    dedupid = -1;
    if (openmode == WRITE && !objectId.empty() && dedupBytes && newBytes) {
      q4dedup::ObjectMetadata md;
      thrift->client().getObjectMetadata(md, objectId);
      *dedupBytes = static_cast<uint64_t>(md.totalBytes - md.newBytes);
      *newBytes = static_cast<uint64_t>(md.newBytes);
    }
  });
  if (!ok) return -1;
  drop_connection();
  return 0;
}

int DedupClientStruct::abort() {
  // The connection goes without the session being ended, so the server never takes
  // what was sent of the object; nothing of it is kept for the next one either.
  if (thrift) {
    drop_connection();
  } else {
    hasher_.stop();
    openmode = UNDEFINED;
  }
  dedupid = -1;
  resetState();
  write_failed_ = false;
  flush_failed_ = false;
  return 0;
}

int DedupClientStruct::deleteObject(const std::string& name) {
  if (openmode != UNDEFINED) return -1;
  if (!thrift) return -1;
  return guard("Failed to delete object", [&] { thrift->client().deleteObject(name); }) ? 0 : -1;
}

}  // namespace q4dedup

using q4dedup::DedupClient;
using q4dedup::flat;

extern "C" {

int dedup_start_send(const char* objectId, int forceOverwrite) {
  return flat(-1, [&] { return DedupClient.startSend(objectId, forceOverwrite != 0); });
}

size_t dedup_fwrite(const void* bytes, size_t length, int force) {
  return flat<size_t>(0, [&] { return DedupClient.fwrite(bytes, length, force != 0); });
}

int dedup_flush(void) {
  return flat(-1, [&] { return DedupClient.flush(); });
}

void dedup_get_stats(DedupStat* stat) {
  if (stat) *stat = DedupClient.stat;
}

void dedup_printstats(void) {
  const DedupStat& s = DedupClient.stat;
  float dup = static_cast<float>(s.dupbytes);
  float fresh = static_cast<float>(s.newbytes);
  float ratio = dup / (fresh + dup) * 100;
  std::printf("DeDup Stats: Blocks: %zu/%zu (Total/New) Bytes: %zu/%zu (Total/New) Dedup Ratio: %f%%\n",
              static_cast<size_t>(s.newblocks + s.dupblocks), static_cast<size_t>(s.newblocks),
              static_cast<size_t>(s.dupbytes + s.newbytes), static_cast<size_t>(s.newbytes),
              static_cast<double>(ratio));
}

int dedup_close_stats(uint64_t* dedupBytes, uint64_t* newBytes, const char* tags) {
  return flat(-1, [&] { return DedupClient.close(dedupBytes, newBytes, tags); });
}

int dedup_close(void) {
  return flat(-1, [&] { return DedupClient.close(nullptr, nullptr, nullptr); });
}

int dedup_abort_send(void) {
  return flat(-1, [&] { return DedupClient.abort(); });
}

int dedup_delete(const char* objectId) {
  return flat(-1, [&] { return DedupClient.deleteObject(objectId); });
}

int dedup_send_file(uint64_t, uint64_t, dedup_reader_t*, void*) { return -1; }

}  // extern "C"
