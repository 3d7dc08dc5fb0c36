/*
 * Assembles the client side of the connection: endpoint, framed transport, binary protocol,
 * checking decorator and generated client. The decorator queues the name of each call sent and
 * matches replies against the oldest one. It also compares claimed string and container sizes with
 * the bytes left in the frame before the inner protocol acts on them. The transport lends it a
 * view of the unread frame and a generation number that changes whenever the connection is opened
 * or closed, which voids the queue.
 */
#include "dedup_wire.hpp"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

namespace q4dedup {

using apache::thrift::TApplicationException;
using apache::thrift::TConfiguration;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransport;

// Both limits get the same value, since a frame that passes one could still be refused by the
// other.
std::shared_ptr<TConfiguration> make_wire_configuration(int32_t max_frame_size) {
  auto config = std::make_shared<TConfiguration>();
  config->setMaxMessageSize(max_frame_size);
  config->setMaxFrameSize(max_frame_size);
  return config;
}

FrameTransport::FrameTransport(std::shared_ptr<TTransport> inner,
                               std::shared_ptr<TConfiguration> config)
    : TFramedTransport(std::move(inner), std::move(config)) {}

uint32_t FrameTransport::frame_remaining() const {
  return static_cast<uint32_t>(rBound_ - rBase_);
}

// Looks ahead without consuming; null means the current frame holds fewer than n unread bytes. The
// pointer is good only until the next read moves or refills the buffer.
const uint8_t* FrameTransport::frame_peek(uint32_t n) const {
  return frame_remaining() >= n ? rBase_ : nullptr;
}

uint32_t FrameTransport::readEnd() {
  uint32_t n = TFramedTransport::readEnd();
  // Starts the message size budget afresh, so it bounds one message and not the sum of all
  // messages on a long-lived connection.
  resetConsumedMessageSize();
  return n;
}

void FrameTransport::open() {
  // Raised before the base call, so the queue is voided even if opening throws. Only a difference
  // in value matters, not its size.
  ++generation_;
  TFramedTransport::open();
}

void FrameTransport::close() {
  ++generation_;
  TFramedTransport::close();
}

CheckedProtocol::CheckedProtocol(std::shared_ptr<TProtocol> inner,
                                 std::shared_ptr<FrameTransport> frames)
    : TProtocolDecorator(inner), inner_(std::move(inner)), frames_(std::move(frames)) {
  generation_ = frames_->generation();
}

// Run before each use of pending_, because replies to calls sent on an earlier connection can no
// longer arrive. It is const so that pending_replies can drop stale names too.
void CheckedProtocol::sync_generation() const {
  if (generation_ != frames_->generation()) {
    pending_.clear();
    generation_ = frames_->generation();
  }
}

size_t CheckedProtocol::pending_replies() const {
  sync_generation();
  return pending_.size();
}

uint32_t CheckedProtocol::writeMessageBegin_virt(const std::string& name, const TMessageType type,
                                                 const int32_t seqid) {
  sync_generation();
  uint32_t n = inner_->writeMessageBegin(name, type, seqid);
  // One-way messages get no reply and must not be queued. Queuing after the write means a header
  // that fails to go out leaves no name behind.
  if (type == apache::thrift::protocol::T_CALL) pending_.push_back(name);
  return n;
}

uint32_t CheckedProtocol::readMessageBegin_virt(std::string& name, TMessageType& type,
                                                int32_t& seqid) {
  // The call is answered or failed by this read, so it stops waiting here
  // even when the read itself fails.
  sync_generation();
  std::string expected;
  bool have_expected = !pending_.empty();
  if (have_expected) {
    expected = std::move(pending_.front());
    pending_.pop_front();
  }
  uint32_t n = inner_->readMessageBegin(name, type, seqid);
  // The generated client reads the exception body and throws it, so the name is not compared here.
  if (type == apache::thrift::protocol::T_EXCEPTION) return n;
  bool wrong_type = type != apache::thrift::protocol::T_REPLY;
  // With nothing waiting, only the type can be checked. If calls A and B wait and a reply named B
  // arrives, A is failed and B stays queued for the next reply.
  bool wrong_name = have_expected && name != expected;
  if (!wrong_type && !wrong_name) return n;

  // The reply belongs to no call we are waiting for: drop it whole, so the
  // next reply lines up with the next call, and fail this call now.
  skip(apache::thrift::protocol::T_STRUCT);
  readMessageEnd();
  getTransport()->readEnd();
  const std::string& called = have_expected ? expected : name;
  // When type and name are both wrong, the type is the one reported.
  if (wrong_type) {
    throw TApplicationException(TApplicationException::INVALID_MESSAGE_TYPE,
                                called + " failed: invalid message type");
  }
  throw TApplicationException(TApplicationException::WRONG_METHOD_NAME,
                              called + " failed: wrong method name");
}

static uint32_t be32(const uint8_t* p) {
  // Each byte is widened before shifting, since shifting a promoted int by 24 could run into the
  // sign bit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Smallest encoding of one value of a wire type; structs need their STOP byte.
static uint32_t min_wire_size(int8_t type) {
  // These must never exceed the true minimum, or valid data would be refused. A list takes 5 bytes
  // even when empty, one for the type and four for the count; a map has two type bytes and so
  // takes 6. Unknown types count as 1, the most lenient value.
  switch (type) {
    case apache::thrift::protocol::T_BOOL:
    case apache::thrift::protocol::T_BYTE:
    case apache::thrift::protocol::T_STRUCT:
      return 1;
    case apache::thrift::protocol::T_I16:
      return 2;
    case apache::thrift::protocol::T_I32:
    case apache::thrift::protocol::T_STRING:
      return 4;
    case apache::thrift::protocol::T_I64:
    case apache::thrift::protocol::T_DOUBLE:
      return 8;
    case apache::thrift::protocol::T_LIST:
    case apache::thrift::protocol::T_SET:
      return 5;
    case apache::thrift::protocol::T_MAP:
      return 6;
    default:
      return 1;
  }
}

// A string is a count of one-byte elements after a 4-byte header; a
// container's header is its element type bytes followed by the count.
void CheckedProtocol::check_claim(uint32_t header_bytes, uint32_t min_element_bytes) {
  const uint8_t* p = frames_->frame_peek(header_bytes);
  if (!p) return;  // the read itself reports the short frame
  // The count is the last four bytes of the header: offset 0 for a string, 1 for a list or set, 2
  // for a map.
  auto count = static_cast<int32_t>(be32(p + header_bytes - 4));
  if (count <= 0) return;  // negative counts are the protocol's own error
  // The product is taken in 64 bits, as a large count times the element size can exceed 32.
  uint64_t need = uint64_t(count) * min_element_bytes;
  // The peek above proved the header is present, so the subtraction cannot wrap. A list claiming
  // 1000 i64 values needs 8000 bytes; with 105 left in the frame, 100 follow the header and it is
  // refused.
  if (need > frames_->frame_remaining() - header_bytes) {
    throw TProtocolException(TProtocolException::SIZE_LIMIT);
  }
}

void CheckedProtocol::check_container(uint32_t type_bytes) {
  const uint8_t* p = frames_->frame_peek(type_bytes);
  if (!p) return;
  uint32_t min_element_bytes = 0;
  // For a map this adds the key and value minimums: i32 to string gives 4 + 4 = 8 bytes per entry.
  for (uint32_t i = 0; i < type_bytes; ++i) min_element_bytes += min_wire_size(int8_t(p[i]));
  check_claim(type_bytes + 4, min_element_bytes);
}

uint32_t CheckedProtocol::readString_virt(std::string& str) {
  check_claim(4, 1);
  return inner_->readString(str);
}

uint32_t CheckedProtocol::readBinary_virt(std::string& str) {
  check_claim(4, 1);
  return inner_->readBinary(str);
}

uint32_t CheckedProtocol::readListBegin_virt(TType& elem_type, uint32_t& size) {
  check_container(1);
  return inner_->readListBegin(elem_type, size);
}

uint32_t CheckedProtocol::readSetBegin_virt(TType& elem_type, uint32_t& size) {
  check_container(1);
  return inner_->readSetBegin(elem_type, size);
}

uint32_t CheckedProtocol::readMapBegin_virt(TType& key_type, TType& val_type, uint32_t& size) {
  // The check only peeks, so the inner read still starts at the same header.
  check_container(2);
  return inner_->readMapBegin(key_type, val_type, size);
}

std::shared_ptr<TProtocol> make_binary_protocol(std::shared_ptr<FrameTransport> frames,
                                                int32_t max_frame_size) {
  // Accepts message headers without a version word but always writes one. The second limit counts
  // container elements, not bytes.
  return std::make_shared<apache::thrift::protocol::TBinaryProtocol>(
      frames, max_frame_size, max_frame_size, /*strict_read=*/false, /*strict_write=*/true);
}

ClientStack make_client_stack(std::shared_ptr<TTransport> endpoint, int32_t max_frame_size) {
  ClientStack s;
  s.endpoint = std::move(endpoint);
  s.transport = std::make_shared<FrameTransport>(s.endpoint, make_wire_configuration(max_frame_size));
  // The checker must get the same transport that lies under its inner protocol, or it would peek
  // into a different buffer.
  s.protocol = std::make_shared<CheckedProtocol>(make_binary_protocol(s.transport, max_frame_size),
                                                 s.transport);
  s.client = std::make_shared<DedupServiceClient>(s.protocol);
  return s;
}

ClientStack make_client_stack(const std::string& host, int port, const ClientTimeouts& timeouts,
                              int32_t max_frame_size) {
  auto socket = std::make_shared<apache::thrift::transport::TSocket>(
      host, port, make_wire_configuration(max_frame_size));
  // Set before the stack is opened, since the connect timeout takes effect while connecting;
  // nothing here opens the socket.
  socket->setConnTimeout(timeouts.connect_ms);
  socket->setSendTimeout(timeouts.send_ms);
  socket->setRecvTimeout(timeouts.recv_ms);
  return make_client_stack(socket, max_frame_size);
}

}  // namespace q4dedup
