// The fsck state dump: one FsckSummary in the binary protocol, no envelope.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolDecorator.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TBufferTransports.h>

#include "maint_frame.hpp"
#include "write_log.hpp"

namespace q4dedup {
namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolDecorator;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

// Refuses a string or container whose count claims more bytes than the
// buffer has left, before the inner protocol allocates for it.
class BoundedReader : public TProtocolDecorator {
 public:
  // The buffer must be the very transport that inner reads from. The checks look at its unread
  // bytes, so with another buffer they would judge the wrong data.
  BoundedReader(std::shared_ptr<TProtocol> inner, std::shared_ptr<TMemoryBuffer> buffer)
      : TProtocolDecorator(inner), buffer_(std::move(buffer)) {}

  // A string header is just a 4-byte length, and each counted unit is one byte of text.
  uint32_t readString_virt(std::string& str) override {
    check(4, 1);
    return TProtocolDecorator::readString_virt(str);
  }
  uint32_t readBinary_virt(std::string& str) override {
    check(4, 1);
    return TProtocolDecorator::readBinary_virt(str);
  }
  // A list header is one element type byte plus a 4-byte count, hence 5. One byte is the least an
  // element can take, so the check can let through a count that is too high but does not refuse an
  // honest one.
  uint32_t readListBegin_virt(TType& elem_type, uint32_t& size) override {
    check(5, 1);
    return TProtocolDecorator::readListBegin_virt(elem_type, size);
  }
  uint32_t readSetBegin_virt(TType& elem_type, uint32_t& size) override {
    check(5, 1);
    return TProtocolDecorator::readSetBegin_virt(elem_type, size);
  }
  // Two type bytes come before the count, hence 6. Each entry needs at least one byte for its key
  // and one for its value.
  uint32_t readMapBegin_virt(TType& key_type, TType& val_type, uint32_t& size) override {
    check(6, 2);
    return TProtocolDecorator::readMapBegin_virt(key_type, val_type, size);
  }

 private:
  // The count is the last 4 bytes of a header_bytes long header; each
  // element takes at least min_bytes.
  void check(uint32_t header_bytes, uint64_t min_bytes) {
    uint8_t* unread = nullptr;
    uint32_t left = 0;
    // getBuffer only looks: the bytes stay unread, so the inner protocol still finds the whole
    // header afterwards.
    buffer_->getBuffer(&unread, &left);
    if (left < header_bytes) return;  // the inner read fails on the short header
    const uint8_t* c = unread + header_bytes - 4;
    // The count is big-endian and signed. A negative one passes this check and is left to the
    // inner protocol, which rejects negative sizes itself.
    int64_t count = static_cast<int32_t>(uint32_t{c[0]} << 24 | uint32_t{c[1]} << 16 | uint32_t{c[2]} << 8 | c[3]);
    // With 20 bytes left, a list header leaves 15 for elements, so a count of 15 passes and 16
    // throws. The product is taken in 64 bits so that a large count times 2 cannot wrap, and the
    // subtraction cannot go below zero after the short-header return above.
    if (count > 0 && static_cast<uint64_t>(count) * min_bytes > left - header_bytes) {
      throw TProtocolException(TProtocolException::SIZE_LIMIT, "count larger than the bytes left");
    }
  }

  std::shared_ptr<TMemoryBuffer> buffer_;
};

// Serialises value into a growing memory buffer, then hands the caller a malloc copy through
// *buffer and returns its length. The copy is needed because the transport frees its own memory on
// return.
template <typename T>
int thrift_dump(char** buffer, const T& value) {
  auto transport = std::make_shared<TMemoryBuffer>(1024);
  TBinaryProtocol protocol(transport, 0, 0, false, true);
  value.write(&protocol);
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  transport->getBuffer(&bytes, &size);
  // At least one byte is requested, so a null result can only mean that memory ran out, not that
  // the dump was empty.
  char* out = static_cast<char*>(std::malloc(size ? size : 1));
  *buffer = out;
  if (out == nullptr) return -1;
  std::memcpy(out, bytes, size);
  return static_cast<int>(size);
}

template <typename T>
int thrift_read(T& value, const char* buffer, int size) {
  try {
    // OBSERVE makes the transport read the caller's bytes in place, without copying or owning
    // them. The const_cast is acceptable because this path only reads.
    auto transport = std::make_shared<TMemoryBuffer>(
        reinterpret_cast<uint8_t*>(const_cast<char*>(buffer)), static_cast<uint32_t>(size), TMemoryBuffer::OBSERVE);
    // The two zeros switch off the protocol's own string and container limits; BoundedReader does
    // the limiting, relative to the bytes really present.
    auto binary = std::make_shared<TBinaryProtocol>(transport, 0, 0, false, true);
    BoundedReader protocol(binary, transport);
    // A throw here can leave value half filled, so callers must discard it when the result is -1.
    value.read(&protocol);
    return 0;
  } catch (const std::exception& e) {
    report_fetch_failure("read fsck summary", &e, std::source_location::current());
  } catch (...) {
    report_fetch_failure("read fsck summary", nullptr, std::source_location::current());
  }
  return -1;
}

}  // namespace
}  // namespace q4dedup

extern "C" {

int dedup_fsck_incremental_state_dump(char** buffer, fsck_summary_t s) {
  if (s == nullptr) return -1;
  return q4dedup::flat(-1, [&] {
    // thrift_dump assigns *buffer only after serialising, so an allocation failure before that
    // would leave the caller's pointer as it was. The handler sets it to null to give both
    // out-of-memory paths the same outcome.
    try {
      return q4dedup::thrift_dump(buffer, *static_cast<q4dedup::FsckSummary*>(s));
    } catch (const std::bad_alloc&) {
      *buffer = nullptr;
      return -1;
    }
  });
}

fsck_summary_t dedup_fsck_incremental_state_read(const char* buffer, int buffer_size) {
  const char* file = q4dedup::source_file_name(std::source_location::current());
  if (buffer == nullptr || buffer_size <= 0) {
    std::fprintf(stderr, "%s/%s line %d: buffer is invalid\n", file, "dedup_fsck_incremental_state_read", __LINE__);
    return nullptr;
  }
  return q4dedup::flat<fsck_summary_t>(nullptr, [&]() -> fsck_summary_t {
    auto s = std::make_unique<q4dedup::FsckSummary>();
    // Preset for data without a version field, as a Thrift read leaves absent fields unchanged.
    s->version = 1;
    if (q4dedup::thrift_read(*s, buffer, buffer_size) != 0) {
      std::fprintf(stderr, "%s/%s line %d: thrift_read( %p, %d) failed\n", file,
                   "dedup_fsck_incremental_state_read", __LINE__, static_cast<const void*>(buffer), buffer_size);
      return nullptr;
    }
    trace("%l2 %s line %d: return summary", file, __LINE__);
    // Ownership passes to the caller here. On the failure path above, the unique_ptr deletes the
    // partly read summary instead.
    return s.release();
  });
}

}  // extern "C"
