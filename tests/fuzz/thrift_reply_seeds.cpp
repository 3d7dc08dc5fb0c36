// Writes the seeds of the Thrift reply harness into the directory given: for each call of
// the table, its well-formed successful reply framed twice (the harness makes two calls),
// and one reply that carries a server's application exception instead.
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "thrift_reply_calls.hpp"

namespace {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;

// Puts the length in front as four bytes, highest first, which is how the framed transport finds
// the end of a message: 300 bytes give 00 00 01 2C. The length does not count these four bytes.
std::string framed(const std::string& message) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(message.size() >> (24 - 8 * i));
    return out + message;
}

std::string reply(const thrift_reply_calls::Call& call) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol p(buffer);
    p.writeMessageBegin(call.name, apache::thrift::protocol::T_REPLY, 0);
    p.writeStructBegin("result");
    // A void call has no success field, so its result struct is just the stop byte. For the others
    // the value goes in field 0, the id Thrift keeps for return values.
    if (call.type != apache::thrift::protocol::T_VOID) {
        p.writeFieldBegin("success", call.type, 0);
        call.success(p);
        p.writeFieldEnd();
    }
    p.writeFieldStop();
    p.writeStructEnd();
    p.writeMessageEnd();
    return framed(buffer->getBufferAsString());
}

std::string exception(const char* name) {
    auto buffer = std::make_shared<TMemoryBuffer>();
    TBinaryProtocol p(buffer);
    // The message type, not the name, makes the generated reader expect an application exception
    // in place of a result struct.
    p.writeMessageBegin(name, apache::thrift::protocol::T_EXCEPTION, 0);
    apache::thrift::TApplicationException("server refused").write(&p);
    p.writeMessageEnd();
    return framed(buffer->getBufferAsString());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto& calls = thrift_reply_calls::calls();
    for (std::size_t k = 0; k < calls.size(); ++k) {
        std::ofstream f(std::string(argv[1]) + "/" + calls[k].name, std::ios::binary);
        // The harness takes these bytes modulo the table size, so k selects entry k for both calls
        // and each reply meets its own reader.
        f.put(static_cast<char>(k));
        f.put(static_cast<char>(k));
        f << reply(calls[k]) << reply(calls[k]);
    }
    std::ofstream f(std::string(argv[1]) + "/exception_then_version", std::ios::binary);
    // Entry 0 runs twice, first on the exception and then on a normal reply over the same stack.
    f.put(0);
    f.put(0);
    f << exception("getVersion") << reply(calls[0]);
    return 0;
}
