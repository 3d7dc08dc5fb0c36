// libFuzzer harness: deduplication-server bytes as the replies to two calls, read through
// the client's own stack (framed transport, binary protocol, the checked protocol on top)
// and the generated reply readers.
//
// Byte 0 picks the first call and byte 1 the second (from the table below); the rest is
// what the server sends, both replies in a row. A failed first call leaves the stack as
// the client would find it, so the second call shows what a reply read after a bad one
// does.
//
// Seeds (written by thrift_reply_seeds): one well-formed reply for each call of the table.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include <thrift/transport/TVirtualTransport.h>

#include "dedup_wire.hpp"
#include "thrift_reply_calls.hpp"

namespace {

// The server's side of the connection: reads give the fuzz bytes, writes go nowhere.
class Replay : public apache::thrift::transport::TVirtualTransport<Replay> {
public:
    Replay(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool isOpen() const override { return true; }
    void open() override {}
    void close() override {}
    std::uint32_t read(std::uint8_t* buf, std::uint32_t len) {
        const std::size_t n = std::min<std::size_t>(len, size_ - at_);
        if (n > 0) std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return static_cast<std::uint32_t>(n);
    }
    void write(const std::uint8_t*, std::uint32_t) {}
    void flush() override {}

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto& calls = thrift_reply_calls::calls();
    // A small frame limit keeps a claimed size from costing the fuzzer its memory.
    q4dedup::ClientStack stack =
        q4dedup::make_client_stack(std::make_shared<Replay>(data + 2, size - 2), 1 << 20);
    for (int k = 0; k < 2; ++k) {
        const auto& call = calls[data[k] % calls.size()];
        try {
            call.run(*stack.client);
        } catch (const std::exception&) {
            // Refused replies end in exceptions; only crashes and leaks count.
        }
    }
    return 0;
}
