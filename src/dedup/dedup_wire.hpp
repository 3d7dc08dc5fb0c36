// Transport and protocol stack of the deduplication service, and the checks
// the stock 0.17 client code lacks.
//
// The stack is: socket -> framed transport -> binary protocol (strict write,
// lenient read) -> CheckedProtocol. One protocol object serves both
// directions. CheckedProtocol remembers the name of every call it sent; a
// reply of another type or name is skipped and fails its receive step at once
// (the generated code would go on reading the next frame and wait for the
// receive time-out). It also refuses strings and containers that claim more
// bytes than are left in the frame, before anything is allocated for them.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <thrift/TConfiguration.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolDecorator.h>
#include <thrift/transport/TBufferTransports.h>
#include <thrift/transport/TSocket.h>

#include "DedupService.h"

namespace q4dedup {

// Largest frame accepted in either direction. Data-path frames stay near
// 262 KB; listings of the maintenance calls are the only larger ones.
inline constexpr int32_t kDefaultMaxFrameSize = 16 * 1024 * 1024;

// A configuration whose frame and message limits are both max_frame_size.
std::shared_ptr<apache::thrift::TConfiguration> make_wire_configuration(
    int32_t max_frame_size = kDefaultMaxFrameSize);

// Framed transport that can tell how much of the current frame is unread.
class FrameTransport : public apache::thrift::transport::TFramedTransport {
 public:
  FrameTransport(std::shared_ptr<apache::thrift::transport::TTransport> inner,
                 std::shared_ptr<apache::thrift::TConfiguration> config);

  // Bytes of the frame in hand that have not been read yet.
  uint32_t frame_remaining() const;
  // The next n unread bytes of the frame, or null when fewer are left.
  const uint8_t* frame_peek(uint32_t n) const;

  // Ends a message; the next one starts with the full message budget, so a
  // long-lived connection is limited per message, never by its total.
  uint32_t readEnd() override;

  void open() override;
  void close() override;
  // Counts opens and closes, so a protocol can tell a new connection.
  uint64_t generation() const { return generation_; }

 private:
  uint64_t generation_ = 0;
};

class CheckedProtocol : public apache::thrift::protocol::TProtocolDecorator {
 public:
  CheckedProtocol(std::shared_ptr<apache::thrift::protocol::TProtocol> inner,
                  std::shared_ptr<FrameTransport> frames);

  // Calls sent whose replies have not been read yet. Opening or closing the
  // transport forgets them: their replies can no longer arrive.
  size_t pending_replies() const;

  uint32_t writeMessageBegin_virt(const std::string& name,
                                  const apache::thrift::protocol::TMessageType type,
                                  const int32_t seqid) override;
  uint32_t readMessageBegin_virt(std::string& name,
                                 apache::thrift::protocol::TMessageType& type,
                                 int32_t& seqid) override;
  uint32_t readString_virt(std::string& str) override;
  uint32_t readBinary_virt(std::string& str) override;
  uint32_t readListBegin_virt(apache::thrift::protocol::TType& elem_type,
                              uint32_t& size) override;
  uint32_t readSetBegin_virt(apache::thrift::protocol::TType& elem_type,
                             uint32_t& size) override;
  uint32_t readMapBegin_virt(apache::thrift::protocol::TType& key_type,
                             apache::thrift::protocol::TType& val_type,
                             uint32_t& size) override;

 private:
  // Refuses a count (the last 4 bytes of a header) that claims more bytes
  // than are left in the frame after the header.
  void check_claim(uint32_t header_bytes, uint32_t min_element_bytes);
  // The same for a container headed by type_bytes element types.
  void check_container(uint32_t type_bytes);

  std::shared_ptr<apache::thrift::protocol::TProtocol> inner_;
  std::shared_ptr<FrameTransport> frames_;
  void sync_generation() const;

  mutable std::deque<std::string> pending_;
  mutable uint64_t generation_ = 0;
};

// The binary protocol with this service's settings (strict write, lenient
// read, strings and containers no larger than the frame).
std::shared_ptr<apache::thrift::protocol::TProtocol> make_binary_protocol(
    std::shared_ptr<FrameTransport> frames, int32_t max_frame_size = kDefaultMaxFrameSize);

struct ClientTimeouts {
  int connect_ms = 300000;
  int send_ms = 1200000;
  int recv_ms = 1200000;
};

// One client connection: every layer, so the owner can close the transport
// and the client together.
struct ClientStack {
  std::shared_ptr<apache::thrift::transport::TTransport> endpoint;
  std::shared_ptr<FrameTransport> transport;
  std::shared_ptr<CheckedProtocol> protocol;
  std::shared_ptr<DedupServiceClient> client;
};

// Builds the stack on a TCP socket to host:port; nothing is opened yet.
ClientStack make_client_stack(const std::string& host, int port,
                              const ClientTimeouts& timeouts = {},
                              int32_t max_frame_size = kDefaultMaxFrameSize);

// Builds the stack on any byte transport (tests use memory buffers).
ClientStack make_client_stack(std::shared_ptr<apache::thrift::transport::TTransport> endpoint,
                              int32_t max_frame_size = kDefaultMaxFrameSize);

}  // namespace q4dedup
