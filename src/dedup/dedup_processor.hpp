// Server side of the service: the generated processor with the behaviour the
// stock 0.17 dispatcher lacks.
//
// - A message that is neither CALL nor ONEWAY is answered with an
//   INVALID_MESSAGE_TYPE exception under its own name and sequence id
//   (0.17 drops the connection instead).
// - A handler exception that the method does not declare is answered with
//   an UNKNOWN exception whose message is exception_description() of it, so
//   an undeclared interface exception reads "Default TException.".
#pragma once

#include <memory>

#include <thrift/TProcessor.h>

#include "DedupService.h"

namespace q4dedup {

class DedupProcessor : public DedupServiceProcessor {
 public:
  explicit DedupProcessor(std::shared_ptr<DedupServiceIf> iface);

  bool process(std::shared_ptr<apache::thrift::protocol::TProtocol> in,
               std::shared_ptr<apache::thrift::protocol::TProtocol> out,
               void* connection_context) override;
};

// One DedupProcessor per connection, with the handler the handler factory
// gives for that connection; the handler goes back to the factory when the
// processor is destroyed.
class DedupProcessorFactory : public apache::thrift::TProcessorFactory {
 public:
  explicit DedupProcessorFactory(std::shared_ptr<DedupServiceIfFactory> handler_factory);

  std::shared_ptr<apache::thrift::TProcessor> getProcessor(
      const apache::thrift::TConnectionInfo& info) override;

 private:
  std::shared_ptr<DedupServiceIfFactory> handlerFactory_;
};

}  // namespace q4dedup
