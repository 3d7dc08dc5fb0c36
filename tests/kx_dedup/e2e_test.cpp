// The library against the dedup_rest_server executable, and the server's HTTP handling on a raw socket.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace kxt;

// Runs the server executable as a child process and takes its port from the first line the child
// prints on stdout. When pipe, fork or exec fails, no digits arrive and port() stays 0, so a test
// checks the port, or its own connect, before going on.
class ServerProcess {
public:
    explicit ServerProcess(std::vector<std::string> extra = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            // execv needs a writable-pointer array ending in null. The pointers refer to the
            // child's own copy of `extra`, which lasts until the exec replaces the process.
            std::vector<char*> argv{const_cast<char*>(DEDUP_REST_SERVER)};
            for (auto& e : extra) argv.push_back(e.data());
            argv.push_back(nullptr);
            ::execv(DEDUP_REST_SERVER, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        char buf[32] = {};
        std::size_t got = 0;
        // Blocks until the child prints a full line or closes its end. The zeroed buffer keeps the
        // text terminated: for "40213\n" the loop stops with got at 5, and atoi ignores the
        // newline left in buf[5].
        while (got < sizeof buf - 1) {
            ssize_t r = ::read(fds[0], buf + got, 1);
            if (r <= 0 || buf[got] == '\n') break;
            ++got;
        }
        ::close(fds[0]);
        port_ = std::atoi(buf);
    }
    ~ServerProcess() {
        if (pid_ > 0) stop();
    }
    // Needs a positive pid_, since kill with -1 would signal every process the caller may signal.
    // Returns the raw wait status, to be decoded with WIFEXITED and WEXITSTATUS, and resets pid_
    // so that the destructor does not stop the child twice.
    int stop() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

TEST(E2E, BackupAndRestoreThroughTheServerProcessOnBothTransports) {
    ServerProcess srv;
    ASSERT_GT(srv.port(), 0);
    const auto data = random_bytes(5u << 20, 31);
    for (const char* transport : {"curl", "async"}) {
        dedup_init_v4("127.0.0.1", srv.port(), transport, capture);
        // A name per transport, so the second pass cannot restore the object stored by the first.
        const std::string name = std::string("saveset-") + transport;
        auto r = backup(name, data, 32768);
        ASSERT_EQ(r.finish, 0) << transport << ": " << dedup_get_last_message();
        EXPECT_EQ(r.object_size, static_cast<std::int64_t>(data.size()));
        std::vector<std::uint8_t> back;
        std::string info;
        ASSERT_TRUE(restore_all(name, back, &info)) << dedup_get_last_message();
        EXPECT_EQ(info, "tag");
        EXPECT_TRUE(back == data);
    }
    EXPECT_STREQ(dedup_get_last_message(), "");
    int status = srv.stop();
    // SIGTERM must lead to an orderly exit with code 0; a child killed by the signal fails
    // WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(E2E, FaultKnobsFromTheCommandLine) {
    // The HTTP status is a success, so only the body -3 makes the client refuse the session.
    ServerProcess srv({"--fault", "method=POST,path=/api/backup,kind=status,status=200,body=-3,times=-1"});
    ASSERT_GT(srv.port(), 0);
    dedup_init_v4("127.0.0.1", srv.port(), "async", capture);
    EXPECT_EQ(dedup_start_backup("x", "fast", ""), -1);
    EXPECT_STREQ(dedup_get_last_message(), "error in start_http: Server is in read-only mode: Index is full");
    EXPECT_TRUE(logged("Nq8-NG: Can not start new backup session. Index is full"));
}

int connect_to(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a closed peer into a failed assertion instead of a SIGPIPE that ends the test
// program. A failed ASSERT leaves only this helper, not the calling test.
void send_all(int fd, const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }

// Reads until the text holds `until` or the peer closes.
std::string read_until(int fd, const std::string& until) {
    std::string got;
    char buf[4096];
    // Searches all text so far, because `until` may be split across two recv calls.
    while (got.find(until) == std::string::npos) {
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

TEST(E2E, ServerAnswersContinueTakesChunkedBodiesAndHonoursClose) {
    ServerProcess srv;
    int fd = connect_to(srv.port());
    ASSERT_GE(fd, 0);
    const std::string body = "{ \"id\":\"raw\", \"overwrite\":true }";
    send_all(fd, "POST /api/backup HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
    // The interim answer comes before any body byte is sent.
    EXPECT_EQ(read_until(fd, "\r\n\r\n").rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
    char head[16];
    // The chunk size is hexadecimal: the 32-byte body gives "20".
    std::snprintf(head, sizeof head, "%zx\r\n", body.size());
    send_all(fd, head + body + "\r\n0\r\n\r\n");
    // Waits for the first body byte too, the 1 of the new session id, so that it is not left over
    // for the next reply.
    std::string reply = read_until(fd, "\r\n\r\n1");
    EXPECT_NE(reply.find("HTTP/1.1 200 OK"), std::string::npos) << reply;
    // Same connection, kept alive; then a request that asks to close it.
    send_all(fd, "GET /api/object_size/none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // This text is not expected in any reply, so the read ends only when the server closes the
    // connection as asked.
    reply = read_until(fd, "\x01never");
    EXPECT_NE(reply.find("HTTP/1.1 404"), std::string::npos) << reply;
    EXPECT_NE(reply.find("object not found: none"), std::string::npos);
    ::close(fd);
}

}  // namespace
