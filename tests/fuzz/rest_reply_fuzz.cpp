// libFuzzer harness: deduplication-store bytes as the REST client reads them.
//
// Byte 0 picks the reader:
//   0  the object header (JSON array or object);
//   1  the number, percent-encoding and UTF-8 readers of reply texts;
//   2  an HTTP reply read whole into a string (head, then body) over loopback;
//   3  the same with a 2xx body read straight into a buffer of the caller's whose size
//      is byte 1 (the buffer is exactly that long, so an overrun shows);
//   4  an HTTP reply sorted as a call's outcome (status, body that must be text).
// The rest is the reply: the store's answer text, or for 2 to 4 everything the server
// sends before it closes its side.
//
// Seeds (corpus/rest_reply): object headers of both shapes, numbers, and replies with
// a length, chunked, without a length, and refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core_utils.hpp"
#include "http.hpp"
#include "state.hpp"

namespace {

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(fd, 8);
    }
};

// Sends the reply on the one connection that comes, closes its sending side, and
// reads until the client closes, so the reply is never cut off by a reset.
void serve(int listener, std::string_view reply) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return;
    const int c = accept(listener, nullptr, nullptr);
    if (c < 0) return;
    std::size_t at = 0;
    while (at < reply.size()) {
        const ssize_t n = send(c, reply.data() + at, reply.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
    }
    shutdown(c, SHUT_WR);
    char sink[4096];
    pollfd q{c, POLLIN, 0};
    while (poll(&q, 1, 2000) == 1 && recv(c, sink, sizeof sink, 0) > 0) {
    }
    close(c);
}

void exchange(int mode, std::uint8_t limit, std::string_view reply) {
    static Listener listener;
    static bool ready = [] {
        kxd::ADDR = "127.0.0.1:" + std::to_string(listener.port);
        kxd::REQUEST_TIMEOUT_SECONDS = 5;
        return true;
    }();
    (void)ready;
    std::thread server(serve, listener.fd, reply);
    if (mode == 4) {
        (void)kxd::http::async_call(kxd::http::Method::Get, "object/x", nullptr, {}, false, true);
    } else {
        kxd::http::AsyncRequest rq;
        rq.path = "object/x";
        std::unique_ptr<std::uint8_t[]> into;
        if (mode == 3) {
            into.reset(new std::uint8_t[limit + 1]);
            rq.into = into.get();
            rq.body_limit = limit;
        } else {
            rq.body_limit = 4096;
        }
        const kxd::http::AsyncReply r = kxd::http::async_request(rq);
        if (r.placed > rq.body_limit) std::abort();
    }
    kxd::http::drop_client();
    server.join();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int mode = data[0] % 5;
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    switch (mode) {
        case 0: {
            auto h = kxd::read_object_header(text);
            if (h.ok() && h.value().id.size() > text.size()) std::abort();
            break;
        }
        case 1: {
            (void)kxd::parse_i32(text);
            (void)kxd::parse_i64(text);
            const std::string decoded = kxd::percent_decode(text);
            if (decoded.size() > text.size()) std::abort();
            (void)kxd::is_utf8(decoded);
            break;
        }
        default:
            exchange(mode, data[1], text);
    }
    return 0;
}
