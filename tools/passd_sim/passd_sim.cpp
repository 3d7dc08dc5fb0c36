// Stand-in for the password daemon: serves the request/answer FIFO pair in the control
// directory and accepts or refuses users from a small table. It can be told to answer
// late or never, so that the callers' time-out paths can be exercised.
//
//   passd_sim --home DIR                      (ctl DIR/ctl, table DIR/passd_users,
//                                              pid file DIR/run/passd_sim.pid)
//   passd_sim --ctl DIR --users FILE [--pidfile FILE] [--late MS] [--never]
//
// Table lines: "<user> <password> [accept|refuse|late=<ms>|never]"; '#' starts a comment.
// Passwords are never printed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peer_layout.hpp"

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

enum class Mode { kAccept, kRefuse, kLate, kNever };

struct User {
    std::string password;
    Mode mode = Mode::kAccept;
    long late_ms = 0;
};

struct Options {
    std::string ctl;
    std::string users;
    std::string pidfile;
    long late_ms = -1;
    bool never = false;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: passd_sim --home DIR | --ctl DIR --users FILE [--pidfile FILE] "
                 "[--late MS] [--never]\n");
    std::exit(2);
}

std::map<std::string, User> load_users(const std::string& path) {
    std::map<std::string, User> users;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name, password, mode;
        if (!(words >> name >> password)) continue;
        User u;
        u.password = password;
        if (words >> mode) {
            if (mode == "refuse") {
                u.mode = Mode::kRefuse;
            } else if (mode == "never") {
                u.mode = Mode::kNever;
            } else if (mode.rfind("late=", 0) == 0) {
                u.mode = Mode::kLate;
                u.late_ms = std::atol(mode.c_str() + 5);
            }
        }
        users[name] = u;
    }
    return users;
}

bool read_whole(int fd, char* buf, std::size_t len) {
    std::size_t got = 0;
    while (got < len && !g_stop) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, 200);
        if (r <= 0) continue;
        ssize_t n = read(fd, buf + got, len - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
    }
    return got == len;
}

// An answer the previous caller gave up waiting for must not reach the next caller.
void drain_stale_answers(int fd) {
    char junk[4096];
    while (read(fd, junk, sizeof junk) > 0) {
    }
}

void sleep_interruptible(long ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!g_stop && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--home") {
            std::string home = next();
            opt.ctl = home + "/ctl";
            opt.users = home + "/passd_users";
            opt.pidfile = home + "/run/passd_sim.pid";
        } else if (a == "--ctl") {
            opt.ctl = next();
        } else if (a == "--users") {
            opt.users = next();
        } else if (a == "--pidfile") {
            opt.pidfile = next();
        } else if (a == "--late") {
            opt.late_ms = std::atol(next().c_str());
        } else if (a == "--never") {
            opt.never = true;
        } else {
            usage();
        }
    }
    if (opt.ctl.empty() || opt.users.empty()) usage();

    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::string req_path = opt.ctl + "/" + peer::pass::kReadPipe;
    const std::string ans_path = opt.ctl + "/" + peer::pass::kWritePipe;
    for (const auto& p : {req_path, ans_path}) {
        if (mkfifo(p.c_str(), 0600) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "passd_sim: cannot create %s: %s\n", p.c_str(), std::strerror(errno));
            return 1;
        }
    }
    // Held open for reading and writing, so callers' opens of either end never wait for us
    // and a caller closing its end never shows us end of file.
    int req_fd = open(req_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    int ans_fd = open(ans_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (req_fd < 0 || ans_fd < 0) {
        std::fprintf(stderr, "passd_sim: cannot open the FIFOs in %s: %s\n", opt.ctl.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!opt.pidfile.empty()) {
        std::string tmp = opt.pidfile + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (f == nullptr) {
            std::fprintf(stderr, "passd_sim: cannot write %s\n", tmp.c_str());
            return 1;
        }
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        std::fclose(f);
        std::rename(tmp.c_str(), opt.pidfile.c_str());
    }
    std::fprintf(stderr, "passd_sim: serving %s\n", opt.ctl.c_str());

    std::vector<char> rec(peer::pass::kSize);
    while (!g_stop) {
        pollfd p{req_fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        if (!read_whole(req_fd, rec.data(), rec.size())) continue;
        drain_stale_answers(ans_fd);

        const std::string name = peer::get_text(rec.data(), peer::pass::username);
        const std::string password = peer::get_text(rec.data(), peer::pass::password);
        const auto users = load_users(opt.users);  // re-read so tests can change it live
        auto it = users.find(name);
        Mode mode = Mode::kRefuse;
        long late_ms = 0;
        if (it != users.end()) {
            mode = it->second.mode;
            late_ms = it->second.late_ms;
            if (mode != Mode::kRefuse && it->second.password != password) mode = Mode::kRefuse;
        }
        if (opt.never) mode = Mode::kNever;
        if (opt.late_ms >= 0 && mode == Mode::kAccept) {
            mode = Mode::kLate;
            late_ms = opt.late_ms;
        }
        const char* verdict = mode == Mode::kRefuse ? "refused"
                              : mode == Mode::kNever ? "never answered"
                              : mode == Mode::kLate  ? "accepted late"
                                                     : "accepted";
        std::fprintf(stderr, "passd_sim: user [%s] client [%s] IP [%s] password [******]: %s\n",
                     name.c_str(), peer::get_text(rec.data(), peer::pass::clientname).c_str(),
                     peer::get_text(rec.data(), peer::pass::szClientIP).c_str(), verdict);
        if (mode == Mode::kNever) continue;
        if (mode == Mode::kLate) sleep_interruptible(late_ms);

        // The answer carries the request back with the verdict; the password is not echoed.
        peer::put_text(rec.data(), peer::pass::password, "");
        if (mode == Mode::kRefuse) {
            peer::put_i32(rec.data(), peer::pass::PassCode, peer::pass::kError);
            peer::put_text(rec.data(), peer::pass::ReplyMsg, "530 Login incorrect.\r\n");
        } else {
            peer::put_i32(rec.data(), peer::pass::PassCode, peer::pass::kGo);
            peer::put_text(rec.data(), peer::pass::ReplyMsg, "230 User " + name + " logged in.\r\n");
        }
        ssize_t n = write(ans_fd, rec.data(), rec.size());
        if (n != static_cast<ssize_t>(rec.size())) {
            std::fprintf(stderr, "passd_sim: answer not written whole: %s\n", std::strerror(errno));
        }
        if (mode != Mode::kLate) continue;
        // After a late answer, let go of the answer FIFO for a moment: when the caller has
        // already given up, nobody else holds it and the kernel drops the answer, so it
        // never reaches the next caller. A caller still waiting keeps it and reads it.
        // (Only here: a caller that opens the FIFO in this moment sees end of file once.)
        close(ans_fd);
        ans_fd = open(ans_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (ans_fd < 0) {
            std::fprintf(stderr, "passd_sim: cannot reopen %s: %s\n", ans_path.c_str(), std::strerror(errno));
            break;
        }
    }
    if (!opt.pidfile.empty()) unlink(opt.pidfile.c_str());
    close(req_fd);
    close(ans_fd);
    return 0;
}
