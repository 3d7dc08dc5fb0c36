// Test peer: a loopback TCP server standing in for the service behind an appliance's
// Fibre Channel target. It echoes what it reads (a reader and a writer thread, so it never
// stops reading while it writes), or only reads, or closes after some bytes, or stays silent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class VazeTcpPeer {
  public:
    enum class Mode { Echo, Sink, CloseAfter, Silent };

    explicit VazeTcpPeer(Mode mode, std::size_t close_after = 0) : mode_(mode), close_after_(close_after) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~VazeTcpPeer() {
        stop_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        {
            std::lock_guard<std::mutex> g(m_);
            for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
        }
        cv_.notify_all();
        acceptor_.join();
        for (auto& t : workers_) t.join();
        ::close(listen_fd_);
        for (int fd : conns_) ::close(fd);
    }
    VazeTcpPeer(const VazeTcpPeer&) = delete;
    VazeTcpPeer& operator=(const VazeTcpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits until the acceptor thread has done its start-up and sits in accept(). A test that
    // forks must wait for this: a thread caught mid-allocation by fork() leaves the child's
    // allocator locked for good.
    void wait_listening() const {
        while (!listening_.load(std::memory_order_acquire)) std::this_thread::yield();
    }
    // Every byte read so far, over all connections.
    std::vector<std::uint8_t> received() {
        std::lock_guard<std::mutex> g(m_);
        return received_;
    }
    int connections() {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<int>(conns_.size());
    }

  private:
    void accept_loop() {
        listening_.store(true, std::memory_order_release);
        while (!stop_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> g(m_);
            conns_.push_back(fd);
            workers_.emplace_back([this, fd] { read_loop(fd); });
            if (mode_ == Mode::Echo) workers_.emplace_back([this, fd] { write_loop(fd); });
        }
    }
    void read_loop(int fd) {
        std::vector<std::uint8_t> buf(65536);
        std::size_t total = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n <= 0) break;
            std::lock_guard<std::mutex> g(m_);
            received_.insert(received_.end(), buf.begin(), buf.begin() + n);
            total += static_cast<std::size_t>(n);
            if (mode_ == Mode::Echo) {
                pending_.insert(pending_.end(), buf.begin(), buf.begin() + n);
                cv_.notify_all();
            }
            if (mode_ == Mode::CloseAfter && total >= close_after_) {
                ::shutdown(fd, SHUT_RDWR);
                break;
            }
        }
        std::lock_guard<std::mutex> g(m_);
        reader_done_ = true;
        cv_.notify_all();
    }
    void write_loop(int fd) {
        for (;;) {
            std::vector<std::uint8_t> chunk;
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return !pending_.empty() || reader_done_ || stop_; });
                if (pending_.empty()) return;
                chunk.assign(pending_.begin(), pending_.end());
                pending_.clear();
            }
            std::size_t off = 0;
            while (off < chunk.size()) {
                const ssize_t n = ::send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
                if (n <= 0) return;
                off += static_cast<std::size_t>(n);
            }
        }
    }

    Mode mode_;
    std::size_t close_after_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> listening_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> conns_;
    std::vector<std::thread> workers_;
    std::vector<std::uint8_t> received_;
    std::deque<std::uint8_t> pending_;
    bool reader_done_ = false;
    std::thread acceptor_;
};
