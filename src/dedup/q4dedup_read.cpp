// Restore read path: an object streamed back through a 262144-byte buffer,
// the handle-based calls that bypass it, and the fixed stubs.
#include <algorithm>
#include <climits>
#include <cstring>

#include <thrift/transport/TTransportException.h>

#include "dedup_exception_text.hpp"
#include "q4dedup_client.hpp"

namespace q4dedup {

using apache::thrift::transport::TTransportException;

namespace {
// A length of 2^63 or more would turn negative in the cast to the int64_t that the service's skip
// takes, so skip and skip_h refuse it with -1.
constexpr uint64_t kSignBit = uint64_t(1) << 63;
}  // namespace

// readskip counts the bytes at the front of readbuffer that were already delivered. The two are
// reset together because fread and skip compute readbuffer.size() - readskip unsigned: an old
// offset over an empty buffer would wrap to a huge count.
void DedupClientStruct::drop_read_buffer() {
  readbuffer.clear();
  readskip = 0;
}

int DedupClientStruct::startRecv(const std::string& remote_filename) {
  if (openmode != UNDEFINED || !thrift) {
    auto where = std::source_location::current();
    log(DEDUP_ERROR, "%s:%i: Dedup: startRecv failed openmode %d", source_file_name(where),
        static_cast<int>(where.line()), static_cast<int>(openmode));
    return -1;
  }
  // Kept for rewind, which must reopen the object by name once its end has closed the session.
  objectId = remote_filename;
  // Nothing of an earlier object may be delivered as part of this one.
  drop_read_buffer();
  buffer_eof = false;
  read_failed_ = false;
  int32_t id = -1;
  if (!guard("error while starting receive", [&] { id = thrift->client().startRecover(remote_filename); })) {
    return -1;
  }
  // The id and the mode are set only after success, so a failed start leaves openmode UNDEFINED
  // and may be tried again.
  dedupid = id;
  openmode = READ;
  return 0;
}

// Alternates between copying what is buffered and refilling with recover until bufsize bytes are
// out, the object ends or a call fails. With full 262144-byte replies and an empty buffer, a
// request for 300000 copies 262144, refills, copies 37856 and leaves readskip at 37856 for the
// next call.
uint64_t DedupClientStruct::fread(void* buf, uint64_t bufsize) {
  if (openmode != READ) return 0;
  // Reported once: the flag is cleared here, so the call after this one asks the server again.
  if (read_failed_) {
    // The failure that cut the previous call short.
    read_failed_ = false;
    return 0;
  }
  auto* out = static_cast<char*>(buf);
  uint64_t remaining = bufsize;
  auto delivered = [&] { return bufsize - remaining; };
  auto where = std::source_location::current();
  try {
    for (;;) {
      uint64_t available = readbuffer.size() - readskip;
      uint64_t n = std::min(remaining, available);
      std::memcpy(out, readbuffer.data() + readskip, n);
      out += n;
      // Bytes are left over only when the caller's buffer is full. A drained buffer is emptied
      // outright because feof tests readbuffer itself, not the offset.
      if (n < available) {
        readskip += n;
      } else {
        drop_read_buffer();
      }
      remaining -= n;
      if (remaining == 0) return bufsize;
      // After the end the session is closed and dedupid may be -1, so recover must not be called
      // again.
      if (buffer_eof) return delivered();
      if (!thrift) {
        read_failed_ = delivered() > 0;
        return delivered();
      }
      // Overwrites readbuffer, which is fine only because every buffered byte has been delivered
      // by now.
      thrift->client().recover(readbuffer, dedupid, kReadBlockSize);
      readskip = 0;
      // An empty reply marks the end. buffer_eof is set before close so that a close that throws
      // still counts as a complete read, and dedupid becomes -1 only if close succeeded, which is
      // what rewind tests.
      if (readbuffer.empty()) {
        buffer_eof = true;
        thrift->client().close(dedupid);
        dedupid = -1;
        return delivered();
      }
    }
  } catch (const std::exception& e) {
    log(DEDUP_ERROR, "%s:%i: Failed to recover data from upstream.Exception caught: %s",
        source_file_name(where), static_cast<int>(where.line()),
        printable(exception_description(e)).c_str());
    if (dynamic_cast<const TTransportException*>(&e) && thrift) thrift->close();
  } catch (...) {
    log(DEDUP_ERROR, "%s:%i: Generic error in line catched.", source_file_name(where),
        static_cast<int>(where.line()));
  }
  // A failed recover leaves no usable bytes in the buffer.
  if (!buffer_eof) drop_read_buffer();
  // Bytes already copied are the caller's; a failed recover fails the next
  // call instead, while the end of the object needs no close to be complete.
  if (delivered() > 0 && !buffer_eof) read_failed_ = true;
  return delivered();
}

// Turns true only after fread has seen the empty reply. Reading a 100-byte object with bufsize 100
// returns 100 while this is still false; the next fread returns 0 and makes it true.
bool DedupClientStruct::feof() const { return buffer_eof && readbuffer.empty(); }

// The server's position is ahead of the caller's by the undelivered bytes, so those are used up
// first and only the rest is sent on. With 1000 bytes buffered, a skip of 5000 asks the server for
// 4000.
int DedupClientStruct::skip(uint64_t bytes) {
  if (openmode != READ || bytes >= kSignBit) return -1;
  uint64_t buffered = readbuffer.size() - readskip;
  if (bytes < buffered) {
    readskip += bytes;
    return 0;
  }
  drop_read_buffer();
  if (bytes == buffered) return 0;
  if (!thrift) return -1;
  bool ok = guard("Failed to skip bytes.", [&] {
    thrift->client().skip(dedupid, static_cast<int64_t>(bytes - buffered));
  });
  return ok ? 0 : -1;
}

int DedupClientStruct::rewind() {
  if (openmode != READ || !thrift) return -1;
  bool ok = guard("Failed to rewind", [&] {
    if (dedupid == -1) {
      // The end of the object closed the server session: read it anew.
      dedupid = thrift->client().startRecover(objectId);
    } else {
      thrift->client().rewind(dedupid);
    }
  });
  if (!ok) return -1;
  // Marks the old bytes as delivered, so the next fread finds none available and fetches from the
  // start. Reached only on success: a failed rewind keeps the buffer and the position.
  readskip = readbuffer.size();
  buffer_eof = false;
  read_failed_ = false;
  return 0;
}

// Returns the session id to the caller and touches no member, so handles work whatever openmode is
// and beside an object being read with fread.
int DedupClientStruct::startRecv_h(const std::string& remote_filename) {
  if (!thrift) return -1;
  int32_t id = -1;
  bool ok = guard("DedupClientStruct::startRecv_h error while starting receive",
                  [&] { id = thrift->client().startRecover(remote_filename); });
  return ok ? id : -1;
}

// Makes one recover call without readbuffer, so fewer bytes than asked for may come back. An empty
// reply returns 0 with *bytesRead 0, and the session stays open until close_h.
int DedupClientStruct::fread_h(int handle, void* buf, uint64_t bufsize, uint64_t* bytesRead) {
  *bytesRead = 0;
  if (!thrift) return -1;
  // howManyBytes is an i32 on the wire.
  uint64_t ask = std::min<uint64_t>(bufsize, INT32_MAX);
  std::string reply;
  bool ok = guard("DedupClientStruct::fread_h error while reading", [&] {
    thrift->client().recover(reply, handle, static_cast<int32_t>(ask));
  });
  if (!ok) return -1;
  // Clipped to what was asked, so a longer reply cannot run past buf.
  uint64_t n = std::min<uint64_t>(ask, reply.size());
  std::memcpy(buf, reply.data(), n);
  *bytesRead = n;
  return 0;
}

int DedupClientStruct::skip_h(int handle, uint64_t bytes) {
  if (bytes >= kSignBit || !thrift) return -1;
  bool ok = guard("DedupClientStruct::skip_h failed to skip bytes.",
                  [&] { thrift->client().skip(handle, static_cast<int64_t>(bytes)); });
  return ok ? 0 : -1;
}

// No object name is kept for a handle, so unlike rewind this cannot reopen a session that was
// closed.
int DedupClientStruct::rewind_h(int handle) {
  if (!thrift) return -1;
  bool ok = guard("DedupClientStruct::rewind_h failed to rewind", [&] { thrift->client().rewind(handle); });
  return ok ? 0 : -1;
}

// Without a connection there is nothing to close, which counts as success.
int DedupClientStruct::close_h(int handle) {
  if (!thrift) return 0;
  if (!guard("Failure in dedup_close()", [&] { thrift->client().close(handle); })) return -1;
  // Only the session this handle named is gone.
  if (dedupid == handle) dedupid = -1;
  return 0;
}

}  // namespace q4dedup

using q4dedup::DedupClient;
using q4dedup::flat;

extern "C" {

int dedup_start_recv_rpc(const char* remote_filename) {
  return flat(-1, [&] { return DedupClient.startRecv(remote_filename); });
}

// A return of 0 can mean the end, a failure or no object open for reading; dedup_feof tells the
// end from the others.
uint64_t dedup_fread_rpc(void* buf, uint64_t bufsize) {
  return flat<uint64_t>(0, [&] { return DedupClient.fread(buf, bufsize); });
}

int dedup_feof(void) { return DedupClient.feof() ? 1 : 0; }

int dedup_skip(uint64_t bytes) {
  return flat(-1, [&] { return DedupClient.skip(bytes); });
}

int dedup_rewind(void) {
  return flat(-1, [&] { return DedupClient.rewind(); });
}

int dedup_start_recv_h(const char* remote_filename) {
  return flat(-1, [&] { return DedupClient.startRecv_h(remote_filename); });
}

int dedup_fread_rpc_h(int handle, void* buf, uint64_t bufsize, uint64_t* bytesRead) {
  *bytesRead = 0;
  return flat(-1, [&] { return DedupClient.fread_h(handle, buf, bufsize, bytesRead); });
}

int dedup_skip_h(int handle, uint64_t bytes) {
  return flat(-1, [&] { return DedupClient.skip_h(handle, bytes); });
}

int dedup_rewind_h(int handle) {
  return flat(-1, [&] { return DedupClient.rewind_h(handle); });
}

int dedup_fclose_h(int handle) {
  return flat(-1, [&] { return DedupClient.close_h(handle); });
}

int dedup_start_recv(const char*) { return -1; }

int dedup_recv_file(uint64_t, dedup_writer_t*, void*) { return -1; }

// Fails with UINT64_MAX, whereas dedup_fread_rpc reports failure as 0, so callers cannot share one
// check for both.
uint64_t dedup_fread(void*, uint64_t) { return UINT64_MAX; }

}  // extern "C"
