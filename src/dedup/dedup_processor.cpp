/*
 * Reads each message header itself, answers unsupported message types on the spot, and hands the
 * rest to the generated dispatcher with the header already consumed. The dispatcher writes its
 * reply through a decorator, which swaps the message of an exception reply while the handler's
 * exception is still in flight.
 */
#include "dedup_processor.hpp"

#include <exception>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolDecorator.h>

#include "dedup_exception_text.hpp"

namespace q4dedup {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;

namespace {

// Output side of one call. The generated code builds the message of an
// UNKNOWN exception reply from what() inside its catch block; the exception
// is still the one being handled there, so its message can be replaced by our
// description of it.
class ReplyProtocol : public apache::thrift::protocol::TProtocolDecorator {
 public:
  // The base class is initialised first, from a copy, so moving the pointer into the member
  // afterwards leaves both with a valid reference.
  explicit ReplyProtocol(std::shared_ptr<TProtocol> inner)
      : TProtocolDecorator(inner), inner_(std::move(inner)) {}

  uint32_t writeMessageBegin_virt(const std::string& name, const TMessageType type,
                                  const int32_t seqid) override {
    // Arms the replacement for exception replies only. TApplicationException writes its message as
    // its first string, so the next writeString carries that text; the method name goes straight
    // to the inner protocol and never passes through here.
    exception_message_due_ = type == apache::thrift::protocol::T_EXCEPTION;
    return inner_->writeMessageBegin(name, type, seqid);
  }

  uint32_t writeMessageEnd_virt() override {
    exception_message_due_ = false;
    return inner_->writeMessageEnd();
  }

  uint32_t writeString_virt(const std::string& str) override {
    if (exception_message_due_) {
      exception_message_due_ = false;
      // Null when no exception is being handled, as when the dispatcher answers an unknown method
      // name; the original text is then written unchanged.
      if (std::exception_ptr current = std::current_exception()) {
        try {
          std::rethrow_exception(current);
        } catch (const std::exception& e) {
          return inner_->writeString(exception_description(e));
        } catch (...) {
        }
      }
    }
    return inner_->writeString(str);
  }

 private:
  std::shared_ptr<TProtocol> inner_;
  bool exception_message_due_ = false;
};

}  // namespace

DedupProcessor::DedupProcessor(std::shared_ptr<DedupServiceIf> iface)
    : DedupServiceProcessor(std::move(iface)) {}

bool DedupProcessor::process(std::shared_ptr<TProtocol> in, std::shared_ptr<TProtocol> out,
                             void* connection_context) {
  std::string name;
  TMessageType type;
  int32_t seqid = 0;
  in->readMessageBegin(name, type, seqid);

  if (type != apache::thrift::protocol::T_CALL && type != apache::thrift::protocol::T_ONEWAY) {
    // The arguments must be consumed before replying, or the next read would start in the middle
    // of this message.
    in->skip(apache::thrift::protocol::T_STRUCT);
    in->readMessageEnd();
    in->getTransport()->readEnd();
    TApplicationException x(TApplicationException::INVALID_MESSAGE_TYPE);
    out->writeMessageBegin(name, apache::thrift::protocol::T_EXCEPTION, seqid);
    x.write(out.get());
    out->writeMessageEnd();
    out->getTransport()->writeEnd();
    out->getTransport()->flush();
    // True tells the server loop to keep the connection, since the stream is again at a message
    // boundary.
    return true;
  }

  // Built anew for each call, so no armed flag carries over from an earlier reply.
  ReplyProtocol reply(out);
  return dispatchCall(in.get(), &reply, name, seqid, connection_context);
}

DedupProcessorFactory::DedupProcessorFactory(std::shared_ptr<DedupServiceIfFactory> handler_factory)
    : handlerFactory_(std::move(handler_factory)) {}

std::shared_ptr<apache::thrift::TProcessor> DedupProcessorFactory::getProcessor(
    const apache::thrift::TConnectionInfo& info) {
  DedupServiceIf* raw = handlerFactory_->getHandler(info);
  if (raw == nullptr) {
    throw apache::thrift::TException("DedupProcessorFactory: no handler for the connection");
  }
  // The shared_ptr releases the handler itself if it cannot be built.
  std::shared_ptr<DedupServiceIf> handler(
      raw, apache::thrift::ReleaseHandler<DedupServiceIfFactory>(handlerFactory_));
  return std::make_shared<DedupProcessor>(std::move(handler));
}

}  // namespace q4dedup
