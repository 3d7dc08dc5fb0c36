// Fixed-size request and reply over plain loopback TCP: the floor the transport's own
// exchanges are set against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace bench_tcp {

inline bool exact(int fd, std::uint8_t* p, std::size_t n, bool write) {
    while (n > 0) {
        const ssize_t r = write ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// One request out and one reply back per iteration on one connection, TCP_NODELAY on both
// ends; `failure` is the error the benchmark stops with when an exchange breaks.
inline void ping_pong(benchmark::State& state, std::size_t request, std::size_t reply, const char* failure) {
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    listen(lfd, 1);
    std::thread server([&] {
        const int s = accept(lfd, nullptr, nullptr);
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<std::uint8_t> in(request), out(reply, 0x5a);
        while (exact(s, in.data(), request, false) && exact(s, out.data(), reply, true)) {
        }
        close(s);
    });
    const int c = socket(AF_INET, SOCK_STREAM, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<std::uint8_t> out(request, 0xa5), in(reply);
    for (auto _ : state) {
        if (!exact(c, out.data(), request, true) || !exact(c, in.data(), reply, false)) {
            state.SkipWithError(failure);
            break;
        }
    }
    close(c);
    server.join();
    close(lfd);
}

}  // namespace bench_tcp
