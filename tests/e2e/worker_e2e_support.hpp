// Runs the real worker through frontend_sim and passd_sim as separate processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

struct FeResult {
    int exit_code = -1;      // frontend_sim's exit code (the worker's)
    std::string out;         // what the worker sent to the client (RESTORE, SITE, SYST, EXEC)
    std::string err;
    std::string reply;       // the slot's final reply
    unsigned long long checksum = 0;
};

class Installation {
public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path work() const { return home_ / "work/ktpd"; }
    const std::filesystem::path& scratch() const { return scratch_; }
    // frontend_sim run [opts] -- cmd...; stdin from the file (or /dev/null when empty).
    FeResult run(const std::vector<std::string>& opts, const std::vector<std::string>& cmd,
                 const std::filesystem::path& input = {}) const;
    // Starts frontend_sim in the background with a pipe as its standard input.
    pid_t start(const std::vector<std::string>& opts, const std::vector<std::string>& cmd, int* stdin_write_fd,
                const std::string& tag) const;
    FeResult finish(pid_t pid, const std::string& tag) const;

private:
    std::filesystem::path scratch_;
    std::filesystem::path home_;
};

FeResult parse(int code, const std::string& out, const std::string& err);
std::string slurp(const std::filesystem::path& p);
void write_random(const std::filesystem::path& p, std::size_t size, std::uint64_t seed);
// A duplicate-heavy stream: one random block of the given size written copies times.
void write_repeated(const std::filesystem::path& p, std::size_t block, int copies, std::uint64_t seed);
// The last 3000 characters of a process's output, for failure messages.
inline std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }
// Per-block trace lines would dominate the logs of a run of several MiB: the levels of the
// installation's worker and product ini files are cut to 0-2.
void quiet_logs(const Installation& inst);
unsigned long adler_of(const std::string& data);
// The ktpd_http child of a frontend_sim process (waits up to 10 s for it).
pid_t worker_of(pid_t frontend);
// Waits (up to 10 s) until a process has ended: it no longer runs or is a zombie.
// A test that signals a worker waits for this before it ends the worker's input, so the
// end of input never races the signal.
bool wait_ended(pid_t pid);
bool starts_with(const std::string& s, const std::string& prefix);
// frontend_sim options with one more option and its number, e.g. "--reset-after" 4096.
std::vector<std::string> with_option(std::vector<std::string> opts, const std::string& option, std::size_t value);
// The writer of a pipe restore: waits for the worker's FIFO to appear (up to 10 s) and
// writes the data into it until all is written or the worker has gone.
void feed_fifo(const std::filesystem::path& fifo, const std::string& data);
// Private IPC and mount namespace with its own /dev/shm for this test process.
bool enter_private_ipc();
// The worker as a script (in the scratch directory) that runs it under strace, with
// the fault (EIO, and the kill when asked) on the calls given, made on the file given;
// strace logs to strace.log beside it.
std::filesystem::path worker_under_strace(const Installation& inst, const std::filesystem::path& target,
                                          const char* calls, bool kill);
// Whether this process may make such namespaces (CAP_SYS_ADMIN), as `frontend_sim
// --isolate` needs too.
bool can_make_namespaces();

// vmq_sim serving the installation's device vmq1 with medium VOL00001 (plus extra options),
// ended with the object.
class VmqSim {
public:
    explicit VmqSim(const Installation& inst, const std::vector<std::string>& extra = {});
    ~VmqSim();
    VmqSim(const VmqSim&) = delete;
    VmqSim& operator=(const VmqSim&) = delete;
    bool ready() const;
    pid_t pid() const { return pid_; }
    // The simulator's exit status once it has ended on its own, -1 while it runs.
    int ended();

private:
    pid_t pid_ = -1;
    std::filesystem::path ready_;
};

// A test server as a child process (killed with the test process); its standard output
// is read for the port it listens on and for the lines it prints as it goes.
class PeerProcess {
public:
    explicit PeerProcess(std::vector<std::string> args);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    // The next line of output, or "" when none comes within 10 s.
    std::string line();
    // The port from the first line: "port=<n>" from the Thrift server, the bare number
    // from the REST one; "" when none came.
    std::string read_port();
    // Reads lines until one starts with "held " (a delay has started holding a call).
    bool wait_held();
    // Ends the server at once, as a crash would, and reaps it.
    void end();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// `vmq_sim mailbox`: plays the main server's side of the media-change handshake with the
// given answers; what it saw goes to scratch()/mailbox.out.
pid_t start_mailbox(const Installation& inst, const std::string& answers);
void stop_mailbox(pid_t pid);

}  // namespace e2e
