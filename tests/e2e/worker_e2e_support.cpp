/*
 * Runs the frontend simulator and the helper programs of the end-to-end tests as child processes
 * and collects what they leave behind. An installation owns a scratch directory; a transfer writes
 * its standard output and error there, and parse turns both files and the wait status into one
 * result. A blocking run does this in one call, while start and finish split it around a shared
 * tag, so that a test can feed input or look up the worker through /proc in between. Helpers
 * report readiness by a line on a pipe or by a file, polled for about ten seconds.
 */
#include "worker_e2e_support.hpp"

#include "user_namespace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace e2e {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills the file from a xorshift generator, so the same seed gives the same bytes again. The state
// must not be zero, as xorshift would then yield only zeros; setting the lowest bit ensures that,
// and makes seeds 2 and 3 produce equal files.
void write_random(const fs::path& p, std::size_t size, std::uint64_t seed) {
    std::ofstream out(p, std::ios::binary);
    std::vector<std::uint64_t> buf(8192);
    std::uint64_t x = seed | 1;
    std::size_t left = size;
    while (left > 0) {
        for (auto& v : buf) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        // The buffer holds 8192 * 8 = 65536 bytes, so a size of 100000 is written as 65536 and
        // then 34464.
        std::size_t n = std::min(left, buf.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(buf.data()), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The block goes through a temporary sibling file, removed before the copies are written. The
// result has block * copies bytes, and is empty for zero copies.
void write_repeated(const fs::path& p, std::size_t block, int copies, std::uint64_t seed) {
    const fs::path one = p.string() + ".block";
    write_random(one, block, seed);
    const std::string text = slurp(one);
    fs::remove(one);
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < copies; ++i) out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void quiet_logs(const Installation& inst) {
    for (const char* name : {"ktpd.ini", "kelva.ini"}) {
        const fs::path p = inst.home() / name;
        std::string t = slurp(p);
        // 17 is the length of the searched text. A replacement shortens the string by three
        // characters, so searching again from the start comes to an end.
        for (size_t at = t.find("Log_Levels=012345"); at != std::string::npos; at = t.find("Log_Levels=012345"))
            t.replace(at, 17, "Log_Levels=012");
        std::ofstream(p, std::ios::trunc) << t;
    }
}

// Starts from zlib's initial value, so empty data gives 1. The length argument of adler32 is a
// uInt, hence the pieces of at most 1 GiB.
unsigned long adler_of(const std::string& data) {
    uLong a = adler32(0L, Z_NULL, 0);
    std::size_t off = 0;
    while (off < data.size()) {
        std::size_t n = std::min<std::size_t>(data.size() - off, 1 << 30);
        a = adler32(a, reinterpret_cast<const Bytef*>(data.data() + off), static_cast<uInt>(n));
        off += n;
    }
    return a;
}

// The exit code comes from the caller's wait status, not from the text. The markers are sought in
// order from the last "semaphore: " on, so similar text logged earlier is not taken for the reply.
// With "reply: OK", "exit: 0" and "checksum: 42" on successive lines, the reply is "OK" and the
// checksum 42. A missing marker leaves its field as FeResult initialises it.
FeResult parse(int code, const std::string& out, const std::string& err) {
    FeResult r;
    r.exit_code = code;
    r.out = out;
    r.err = err;
    auto sem = err.rfind("semaphore: ");
    auto rp = err.find("reply: ", sem == std::string::npos ? 0 : sem);
    auto ex = err.find("\nexit: ", rp == std::string::npos ? 0 : rp);
    auto cs = err.find("\nchecksum: ", ex == std::string::npos ? 0 : ex);
    if (rp != std::string::npos && ex != std::string::npos) r.reply = err.substr(rp + 7, ex - rp - 7);
    if (cs != std::string::npos) r.checksum = std::strtoull(err.c_str() + cs + 11, nullptr, 10);
    return r;
}

Installation::Installation() {
    std::string tmpl = (fs::temp_directory_path() / "kx_e2e_XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, so it needs the writable buffer.
    scratch_ = mkdtemp(tmpl.data());
    home_ = scratch_ / "home";
    std::string cmd = std::string(FRONTEND_SIM) + " init " + home_.string() + " --stubs " + STUBS_DIR + " >/dev/null";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("frontend_sim init failed");
}

Installation::~Installation() {
    std::error_code ec;
    // The variable keeps the directory whatever its value, even an empty one. The error code keeps
    // a failed removal from throwing out of the destructor.
    if (std::getenv("KX_E2E_KEEP") == nullptr) fs::remove_all(scratch_, ec);
}

PeerProcess::PeerProcess(std::vector<std::string> args) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    // The argument array is built before the fork, so the child only makes system calls before its
    // exec.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(p[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(p[1]);
    // With the parent's write end closed, line() sees the end of the pipe once the peer has gone.
    out_ = p[0];
}

PeerProcess::~PeerProcess() {
    end();
    if (out_ >= 0) ::close(out_);
}

// Reads byte by byte, so nothing after the newline is taken from the next call. The ten seconds
// cover the whole line, and poll's 100 ms slices let the deadline be checked while the peer is
// silent. A timeout, the end of the pipe and a blank line all give "", and a partial line is
// dropped.
std::string PeerProcess::line() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out_ >= 0 && std::chrono::steady_clock::now() < until) {
        pollfd pfd{out_, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char c;
        if (::read(out_, &c, 1) != 1) return "";
        if (c == '\n') return text;
        text.push_back(c);
    }
    return "";
}

std::string PeerProcess::read_port() {
    const std::string first = line();
    return starts_with(first, "port=") ? first.substr(5) : first;
}

// Skips other lines until the wanted one; the ten seconds start afresh with each line.
bool PeerProcess::wait_held() {
    for (std::string l = line(); !l.empty(); l = line())
        if (starts_with(l, "held ")) return true;
    return false;
}

// Can be called again: the pid is reset after reaping, so a later call or the destructor signals
// nothing.
void PeerProcess::end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
}

namespace {
std::vector<std::string> full_args(const fs::path& home, const std::vector<std::string>& opts,
                                   const std::vector<std::string>& cmd) {
    std::vector<std::string> a = {FRONTEND_SIM, "run", "--home", home.string(), "--worker", KTPD_HTTP, "--passd",
                                  PASSD_SIM};
    a.insert(a.end(), opts.begin(), opts.end());
    a.push_back("--");
    a.insert(a.end(), cmd.begin(), cmd.end());
    return a;
}

pid_t spawn(const std::vector<std::string>& args, int in_fd, const fs::path& out, const fs::path& err) {
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in_fd, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char*> v;
        for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    return pid;
}

// A death by signal maps to 128 plus its number, as in a shell: SIGKILL gives 137.
int wait_code(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}
}  // namespace

// Uses the fixed names fe.out and fe.err, so the next run overwrites them and runs must not
// overlap in one installation; start takes a tag for that.
FeResult Installation::run(const std::vector<std::string>& opts, const std::vector<std::string>& cmd,
                           const fs::path& input) const {
    int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    pid_t pid = spawn(full_args(home_, opts, cmd), in, scratch_ / "fe.out", scratch_ / "fe.err");
    close(in);
    int code = wait_code(pid);
    return parse(code, slurp(scratch_ / "fe.out"), slurp(scratch_ / "fe.err"));
}

// The caller owns the returned write end and must close it before finish if the child reads to the
// end of its input, or both wait for each other.
pid_t Installation::start(const std::vector<std::string>& opts, const std::vector<std::string>& cmd,
                          int* stdin_write_fd, const std::string& tag) const {
    int p[2];
    // Close-on-exec keeps the write end out of the executed program, which would otherwise hold
    // its own input open and never see its end.
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    pid_t pid = spawn(full_args(home_, opts, cmd), p[0], scratch_ / (tag + ".out"), scratch_ / (tag + ".err"));
    close(p[0]);
    *stdin_write_fd = p[1];
    return pid;
}

FeResult Installation::finish(pid_t pid, const std::string& tag) const {
    int code = wait_code(pid);
    return parse(code, slurp(scratch_ / (tag + ".out")), slurp(scratch_ / (tag + ".err")));
}

pid_t worker_of(pid_t frontend) {
    for (int i = 0; i < 1000; ++i) {
        DIR* d = opendir("/proc");
        dirent* e;
        while (d != nullptr && (e = readdir(d)) != nullptr) {
            pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            // atoi gives 0 for entries that are not processes, such as "self".
            if (pid <= 0) continue;
            std::string stat = slurp(fs::path("/proc") / e->d_name / "stat");
            // The name in parentheses may itself hold spaces or parentheses, so the fields are
            // counted from the last one. "4711 (ktpd_http) S 4700" leaves "S 4700": the state,
            // then the parent's pid.
            auto close_paren = stat.rfind(')');
            if (close_paren == std::string::npos || stat.find("(ktpd_http)") == std::string::npos) continue;
            std::istringstream rest(stat.substr(close_paren + 2));
            char state;
            long ppid = 0;
            rest >> state >> ppid;
            if (ppid == frontend) {
                closedir(d);
                return pid;
            }
        }
        if (d) closedir(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

bool wait_ended(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        const std::string stat = slurp(fs::path("/proc") / std::to_string(pid) / "stat");
        const auto close_paren = stat.rfind(')');
        // An unreadable stat file means the process is gone. A zombie counts as ended too, since
        // it stays listed until its own parent reaps it, and this caller need not be that parent.
        if (close_paren == std::string::npos || close_paren + 2 >= stat.size() || stat[close_paren + 2] == 'Z')
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The order matters: mounts are made private first, so that the new tmpfs does not propagate to
// the original mount namespace. The IPC namespace does not cover POSIX shared memory, which lives
// in /dev/shm, hence the separate mount.
bool enter_private_ipc() {
    if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    return mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
}

bool can_make_namespaces() { return kxtest::may_make_namespaces(); }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::vector<std::string> with_option(std::vector<std::string> opts, const std::string& option, std::size_t value) {
    opts.push_back(option);
    opts.push_back(std::to_string(value));
    return opts;
}

// Waits up to ten seconds for the FIFO to appear; the open then blocks until a reader has it open.
// SIGPIPE must be ignored in the calling process, or a vanished reader ends it instead of failing
// the write.
void feed_fifo(const std::filesystem::path& fifo, const std::string& data) {
    struct stat st;
    for (int i = 0; i < 2000 && !(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n <= 0) break;  // the worker has gone: EPIPE
        off += static_cast<std::size_t>(n);
    }
    close(fd);
}

VmqSim::VmqSim(const Installation& inst, const std::vector<std::string>& extra) {
    ready_ = inst.scratch() / "vmq_ready";
    std::vector<std::string> args = {VMQ_SIM, "serve", "--home", inst.home().string(), "--device", "vmq1",
                                     "--label", "VOL00001", "--ready", ready_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const std::string log = (inst.scratch() / "vmq_sim.log").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Ends with a test that dies before its destructor runs.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (std::freopen(log.c_str(), "w", stderr) == nullptr) ::_exit(126);
        ::execv(VMQ_SIM, argv.data());
        ::_exit(127);
    }
    // Waits up to ten seconds for the ready file, and stops early if the child has already ended.
    for (int i = 0; i < 400 && !std::filesystem::exists(ready_) && ended() == -1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
}

VmqSim::~VmqSim() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int st = 0;
    ::waitpid(pid_, &st, 0);
}

bool VmqSim::ready() const { return std::filesystem::exists(ready_); }

// Gives -1 while the child runs and also after its status has been collected, so the exit code is
// handed out once. Resetting the pid keeps the destructor from signalling a number the system may
// have reused.
int VmqSim::ended() {
    int st = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &st, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

pid_t start_mailbox(const Installation& inst, const std::string& answers) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string glbv = (inst.home() / "glbv").string() + "/";
        const std::string store = (inst.home() / "vmq").string();
        const std::string out = (inst.scratch() / "mailbox.out").string();
        // Append mode keeps the output of earlier mailboxes of the same installation.
        if (std::freopen(out.c_str(), "a", stdout) == nullptr) ::_exit(126);
        ::execl(VMQ_SIM, VMQ_SIM, "mailbox", "--glbv", glbv.c_str(), "--device", "vmq1", "--store", store.c_str(),
                "--answers", answers.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// The pid must be a positive one from start_mailbox: kill with -1 would signal every process the
// caller may signal.
void stop_mailbox(pid_t pid) {
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
}

// Writes a shell script that passes its arguments on to the worker, run under strace. Only the
// listed calls that touch the target path fail with EIO; with kill set the caller is also killed,
// so "fsync" becomes "inject=fsync:error=EIO:signal=KILL". The paths stand in single quotes and
// must not contain one.
fs::path worker_under_strace(const Installation& inst, const fs::path& target, const char* calls, bool kill) {
    const fs::path wrapper = inst.scratch() / "ktpd_under_strace";
    const fs::path trace = inst.scratch() / "strace.log";
    std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/strace -f -qq -o '" << trace.string() << "' -P '"
                           << target.string() << "' -e trace=" << calls << " -e inject=" << calls << ":error=EIO"
                           << (kill ? ":signal=KILL" : "") << " '" << KTPD_HTTP << "' \"$@\"\n";
    // The temporary stream closed the script at the end of its statement; a file still open for
    // writing could not be executed.
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

}  // namespace e2e
