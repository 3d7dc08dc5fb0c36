// Stand-in for the transfer front end.
//
//   frontend_sim init DIR [--stubs STUBDIR]
//       writes a complete local installation under DIR and prints the environment to use.
//   frontend_sim run --home DIR [--isolate] [--counter N] [--worker PATH] [--passd PATH]
//                    [--dns-auth 0|1] [--authorization 0|1] [--login 0|1] [--client-ip IP]
//                    [--vmq-logged 0|1] [--keep-ipc] [--reset-after BYTES] [--close-after BYTES]
//                    [--compare FILE] -- COMMAND ARGS...
//       does what the front end does for one transfer: server record and worker segment,
//       named semaphore, lock file, password daemon, then the worker with the client
//       connection as descriptor 3. --vmq-logged 1 hands the slot over with its media-server
//       login flag set, as a front end may do for SITE INQUIRE. Prints "reply: <slot reply>", "exit: <code>",
//       "checksum: <slot lChkSum>" and "peak memory: <KiB> KiB" (the worker's largest resident
//       size) on standard error and exits with the worker's code.
//       --reset-after BYTES (BACKUP) sends BYTES of standard input, then resets the client
//       connection; --close-after BYTES (other commands) reads BYTES from the worker, then
//       resets it. Either makes the connection a loopback TCP one, as a real client's is, so
//       the reset reaches the worker as ECONNRESET on its reads and EPIPE/ECONNRESET on its
//       writes. What the worker answers on a BACKUP's connection is printed on standard
//       error as "client< " lines. --compare FILE (other commands) writes nothing to
//       standard output: it compares what the worker sends with FILE as it arrives and prints
//       "compare: same", "compare: differs at byte N" or "compare: N bytes, the file holds M".
//
//   frontend_sim serve --home DIR [--isolate] [--segments N] [--passd PATH] [--dns-auth 0|1]
//                      [--authorization 0|1] [--login 0|1] [--ready FILE] [-- COMMAND ARGS...]
//       does what the front end does for its whole life: makes the server record (N
//       segments, 1 unless told), the lock file and one password daemon, and keeps them
//       until it is told to end (SIGTERM, SIGINT) or, with a COMMAND, until that command
//       (started with the installation's environment, in the same namespaces) has ended; then
//       it ends the daemon and removes the segments it made, and exits with the command's
//       code. A record left behind by a server that died is taken over. Prints "serving DIR"
//       (and touches FILE) once the record is up.
//   frontend_sim run --attach --home DIR [--counter N|auto] ... -- COMMAND ARGS...
//       one transfer against the record of a running `serve`: the record and its daemon are
//       left as they are, so any number of runs may go at once. Each run holds its slot
//       (DIR/run/slot-N.lock) while its worker runs; --counter auto (the default with
//       --attach) takes the first free one. The record's own settings (--dns-auth,
//       --authorization, --login) are serve's.
//
// The records are written through the peers' own layout tables, never the worker's structs.
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "peer_layout.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kExitSetupFailed = 125;

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: frontend_sim init DIR [--stubs STUBDIR]\n"
                 "       frontend_sim run --home DIR [--isolate] [--counter N] [--worker PATH]\n"
                 "                        [--passd PATH] [--dns-auth 0|1] [--authorization 0|1]\n"
                 "                        [--login 0|1] [--client-ip IP] [--vmq-logged 0|1] [--keep-ipc]\n"
                 "                        [--reset-after BYTES] [--close-after BYTES] [--compare FILE]\n"
                 "                        [--attach] -- COMMAND ARGS...\n"
                 "       frontend_sim serve --home DIR [--isolate] [--segments N] [--passd PATH]\n"
                 "                        [--dns-auth 0|1] [--authorization 0|1] [--login 0|1]\n"
                 "                        [--ready FILE] [-- COMMAND ARGS...]\n");
    std::exit(2);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "frontend_sim: %s\n", what.c_str());
    std::exit(kExitSetupFailed);
}

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    return fs::path(buf).parent_path().string();
}

void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::none) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + p.string());
    if (mode != fs::perms::none) fs::permissions(p, mode);
}

// A fresh hand-off user name: 27 upper-case letters and underscores. It is a secret the
// front end shares with the worker through the transfer daemon's ini file.
std::string make_handoff_user() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    std::random_device rd;
    std::uniform_int_distribution<int> pick(0, 26);
    std::string s;
    for (int i = 0; i < 27; ++i) s += kChars[pick(rd)];
    return s;
}

int do_init(int argc, char** argv) {
    if (argc < 3) usage();
    fs::path home = argv[2];
    std::string stubs = self_dir() + "/../stubs";
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--stubs" && i + 1 < argc) {
            stubs = argv[++i];
        } else {
            usage();
        }
    }
    std::error_code ec;
    fs::create_directories(home, ec);
    if (ec) fail("cannot create " + home.string() + ": " + ec.message());
    home = fs::canonical(home);
    const std::string h = home.string();
    for (const char* d : {"ctl", "log", "work/sem", "work/ktpd", "glbv", "ini/ktpd_conf",
                          "storage/disk1", "lis", "tmp", "bin", "run", "info", "vmq"}) {
        fs::create_directories(home / d, ec);
        if (ec) fail("cannot create " + (home / d).string() + ": " + ec.message());
    }

    // Root configuration file (KELVA_INI): identifiers to the product's ini files.
    write_file(home / "root.ini",
               "KX_INI=" + h + "/kx.ini\nKTPD_INI=" + h + "/ktpd.ini\nVMQ_INI=" + h + "/kelva.ini\n");
    // Product ini: directories of the installation.
    write_file(home / "kx.ini",
               "[Pathes]\ngv_rw_glbv=" + h + "/glbv/\ngv_rw_work=" + h + "/work/\ngv_rw_ini=" + h +
                   "/ini/\ngv_rw_vmqlis=" + h + "/lis/\ngv_ro_bin=" + h + "/bin/\ngv_rw_info=" + h +
                   "/info/\ngv_rw_tmp=" + h + "/tmp/\n");
    const std::string logging = "[KTPD_Logging]\nLog_Directory=" + h +
                                "/log\nLog_Levels=012345\nLog_Size=0\nLog_Max_Files=10\n";
    // Transfer daemon ini ("ktpd.ini", also found below KELVA_ROOT). Its hand-off user is
    // freshly generated per installation and is only ever written here (mode 0600).
    write_file(home / "ktpd.ini",
               logging +
                   "\n[KTPD_Thread]\nKTPD_BUFSIZE=64\nUPDATE_THROUGHPUT=30\nINACTIVE_TIMEOUT=300\n"
                   "AUTH_USERS=ktpd\nDATA_TIMEOUT=900\nKEEP_ALIVE=FALSE\nKTPD_ACCEPT=FALSE\n"
                   "KTPD_USER=SYSTEM\nMIN_FREE=1\nNO_PADDING=TRUE\nvbufsize=2MB\n"
                   "\n[KTPD_Server]\nCTL_DIRECTORY=" + h + "/ctl\nBIN_DIRECTORY=" + h +
                   "/bin\nWORK_DIRECTORY=" + h + "/work\nCompresslevel=0\nEXEC=0\nktpd_conf=" + h +
                   "/ini/ktpd_conf/\nKTPD_HANDOFF_USER=" + make_handoff_user() +
                   "\n\n[KTPD_Inquire]\nInquire_Timeout=10\n",
               fs::perms::owner_read | fs::perms::owner_write);
    // Media-server ini; below KELVA_ROOT it is "kelva.ini", which also carries the
    // transfer modules' logging section for readers that look there.
    write_file(home / "kelva.ini",
               logging + "\n[VMQ_Logging]\nLog_Directory=" + h +
                   "/log\nLog_Levels=012345\n\n[VMQ_Server]\nBin_Directory=" + h +
                   "/bin\nCtl_Directory=" + h +
                   "/ctl\nConnect_Timeout=10\nAnswer_Timeout=1800\n"
                   "Maximal_Number_Of_Parallel_Streams=8\n\n[VMQ_Device]\nvmq1=Device_Name_1\n"
                   "\n[VMQ_Tape]\nBlock_Size=1m\n\n[VMQ_Disk]\nDirectory=" + h + "/vmq\n");
    // Data-store device disk1: a local directory store.
    write_file(home / "ini/ktpd_conf/disk1.ini",
               "[DISK_STORE]\nstorage_location=" + h + "/storage/disk1\nsize=10GB\n");
    // Global variables.
    write_file(home / "glbv/gv_rw_tmp.kgv", h + "/tmp/");
    write_file(home / "glbv/gv_ro_bin.kgv", h + "/bin/");
    write_file(home / "glbv/gv_rw_work.kgv", h + "/work/");
    write_file(home / "glbv/gv_rw_vmqlis.kgv", h + "/lis/");
    // Password daemon's users and the stubs' answers.
    write_file(home / "passd_users", "backup backup\n", fs::perms::owner_read | fs::perms::owner_write);
    write_file(home / "stubs.conf", "auth=grant\nexec_exit=0\n");
    for (const char* stub : {"kx_kbc_com", "kbc_com_interface", "kx_dedup_interface"}) {
        fs::path src = fs::path(stubs) / stub;
        fs::path dst = home / "bin" / stub;
        fs::remove(dst, ec);
        if (fs::exists(src)) fs::create_symlink(fs::canonical(src), dst, ec);
        if (ec || !fs::exists(src)) std::fprintf(stderr, "frontend_sim: stub %s not installed\n", stub);
    }
    std::printf("export KELVA_INI=%s/root.ini\nexport KELVA_ROOT=%s\nexport PATH=%s/bin:$PATH\n",
                h.c_str(), h.c_str(), h.c_str());
    return 0;
}

struct RunOptions {
    std::string home;
    bool isolate = false;
    int counter = 0;
    std::string worker;
    std::string passd;
    int dns_auth = 1;
    int authorization = 0;
    int login = 1;
    std::string client_ip = "127.0.0.1";
    int vmq_logged = 0;
    bool keep_ipc = false;
    bool attach = false;          // the record of a running serve
    bool counter_given = false;
    int segments = 1;             // serve: segments to make
    std::string ready;            // serve: touched once the record is up
    long long reset_after = -1;  // BACKUP: reset the connection after sending this many bytes
    long long close_after = -1;  // otherwise: reset it after reading this many bytes
    std::string compare;         // otherwise: compare what arrives with this file, write nothing
    std::vector<std::string> command;
};

// What arrived, held against a file as it comes: the first byte that differs, or how
// many bytes came. The file is mapped, not read: reading it would cost this side a copy
// of every byte on top of the one from the connection, and a restore's pace would then
// show this program's copies more than the worker's.
class Comparison {
public:
    Comparison() = default;
    Comparison(const Comparison&) = delete;
    Comparison& operator=(const Comparison&) = delete;
    ~Comparison() {
        if (map_ != nullptr) munmap(const_cast<char*>(map_), size_);
    }
    // False (errno set) when the file cannot be looked at.
    bool open(int fd) {
        struct stat st{};
        if (fstat(fd, &st) != 0) return false;
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) return true;
        void* m = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) return false;
        madvise(m, size_, MADV_SEQUENTIAL);
        map_ = static_cast<const char*>(m);
        return true;
    }
    void take(const char* data, std::size_t n) {
        if (differs_at_ >= 0 || n == 0) return;
        const std::size_t at = static_cast<std::size_t>(seen_);
        const std::size_t k = at < size_ ? std::min(n, size_ - at) : 0;
        if (k > 0 && std::memcmp(map_ + at, data, k) != 0) {
            std::size_t i = 0;
            while (map_[at + i] == data[i]) ++i;
            differs_at_ = seen_ + static_cast<long long>(i);
            return;
        }
        seen_ += static_cast<long long>(k);
        if (k < n) differs_at_ = seen_;  // the file ends first
    }
    std::string verdict() const {
        if (differs_at_ >= 0) return "differs at byte " + std::to_string(differs_at_);
        if (static_cast<std::size_t>(seen_) != size_)
            return std::to_string(seen_) + " bytes, the file holds " + std::to_string(size_);
        return "same";
    }

private:
    const char* map_ = nullptr;
    std::size_t size_ = 0;
    long long seen_ = 0;
    long long differs_at_ = -1;
};

long long byte_count(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < 0) usage();
    return v;
}

// A connected loopback TCP pair: sv[0] the client's end, sv[1] the end the worker gets.
// A small client receive buffer keeps what the worker can hand to the kernel before the
// break small, so a break some way into a restore still finds the worker writing.
bool tcp_pair(int sv[2], bool small_client_buffer) {
    int lst = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (lst < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool ok = bind(lst, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(lst, 1) == 0 &&
              getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    sv[0] = ok ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (sv[0] >= 0 && small_client_buffer) {
        int size = 64 * 1024;
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ok = ok && sv[0] >= 0 && connect(sv[0], reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    sv[1] = ok ? accept4(lst, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(lst);
    if (sv[1] < 0 && sv[0] >= 0) close(sv[0]);
    return sv[1] >= 0;
}

// Closes the client's end so that the peer gets a reset, not an orderly end of stream.
void reset_connection(int fd) {
    linger lg{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(fd);
}

void isolate_ipc_and_shm() {
    if (unshare(CLONE_NEWIPC | CLONE_NEWNS) != 0) fail(std::string("--isolate: unshare: ") + std::strerror(errno));
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(std::string("--isolate: making mounts private: ") + std::strerror(errno));
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        fail(std::string("--isolate: tmpfs on /dev/shm: ") + std::strerror(errno));
}

struct Segment {
    int id = -1;
    void* base = nullptr;
    bool created = false;
};

// A segment under the key whose maker has gone is left over from a front end that died:
// removed, so that a new one can be made (workers still attached keep theirs).
bool remove_if_stale(int key) {
    const int id = shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return false;
    if (ds.shm_cpid > 0 && kill(ds.shm_cpid, 0) == 0) return false;
    return shmctl(id, IPC_RMID, nullptr) == 0;
}

Segment make_segment(int key, std::size_t size, bool exclusive = false) {
    Segment s;
    s.id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0640);
    if (s.id < 0 && errno == EEXIST && exclusive && remove_if_stale(key))
        s.id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0640);
    if (s.id >= 0) {
        s.created = true;
    } else if (errno == EEXIST && exclusive) {
        fail("shared memory key " + std::to_string(key) + " is in use: another front end runs");
    } else if (errno == EEXIST) {
        s.id = shmget(key, size, 0640);
    }
    if (s.id < 0) fail("shared memory key " + std::to_string(key) + ": " + std::strerror(errno));
    s.base = shmat(s.id, nullptr, 0);
    if (s.base == reinterpret_cast<void*>(-1)) fail(std::string("shmat: ") + std::strerror(errno));
    return s;
}

Segment attach_segment(int key) {
    Segment s;
    s.id = shmget(key, 0, 0640);
    if (s.id < 0)
        fail("no server record under key " + std::to_string(key) + " (is frontend_sim serve running?): " +
             std::strerror(errno));
    s.base = shmat(s.id, nullptr, 0);
    if (s.base == reinterpret_cast<void*>(-1)) fail(std::string("shmat: ") + std::strerror(errno));
    return s;
}

// The slot of a run that shares the record: held by a lock of its own file while the run
// lasts; -1 when it is taken.
int hold_slot(const std::string& home, int counter) {
    const std::string path = home + "/run/slot-" + std::to_string(counter) + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot create " + path + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void fill_server_fields(void* base, const RunOptions& o, int segments) {
    using namespace peer;
    const std::string& h = o.home;
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const std::string names = std::string(host) + ",127.0.0.1,::1";
    put_u64(base, srv::ulServerPID, static_cast<uint64_t>(getpid()));
    put_text(base, srv::szHostname, host);
    put_i32(base, srv::iShmemCounter, segments);
    put_text(base, srv::szBinDirectory, h + "/bin");
    put_text(base, srv::szBinKelvaDirectory, h + "/bin");
    put_text(base, srv::szCtlDirectory, h + "/ctl");
    put_text(base, srv::szWorkDirectory, h + "/work");
    put_text(base, srv::szKtpdWorkDirectory, h + "/work/ktpd");
    put_text(base, srv::szReadKtpdWorkDirectory, h + "/work/ktpd");
    put_text(base, srv::szWriteKtpdWorkDirectory, h + "/work/ktpd");
    put_text(base, srv::szInfoDirectory, h + "/info");
    put_text(base, srv::szVmqLisDirectory, h + "/lis");
    int max_conn = segments * kSlotsPerSegment;
    put_i32(base, srv::iMaxConnections, max_conn > 6120 ? 6120 : max_conn);
    put_i32(base, srv::bUseHttpDnsAuthentication, o.dns_auth);
    put_i32(base, srv::bUseAuthorization, o.authorization);
    put_text(base, srv::szAuthorizationServer, "localhost");
    put_i32(base, srv::iLogin, o.login);
    put_text(base, srv::szPriorityString, "NOT_SET");
    put_i32(base, srv::iVmqLoginRetry, 120);
    put_i32(base, srv::iKtpdHttpChildWaitTimeout, 1800);
    put_i32(base, srv::iData_Timeout, 900);
    put_text(base, srv::szAuthHostname, host);
    put_text(base, srv::szFQDNRdsName, names);
    put_text(base, srv::szFQDNServerName, names);
    put_i32(base, srv::iHttpsKeyLength, 4096);
}

bool process_alive(const std::string& pidfile, pid_t* pid_out) {
    std::ifstream in(pidfile);
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    if (kill(static_cast<pid_t>(pid), 0) != 0) return false;
    *pid_out = static_cast<pid_t>(pid);
    return true;
}

pid_t start_passd(const RunOptions& o) {
    const std::string pidfile = o.home + "/run/passd_sim.pid";
    pid_t running = 0;
    if (process_alive(pidfile, &running)) return 0;
    unlink(pidfile.c_str());
    const std::string log = o.home + "/log/passd_sim.log";
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        // Ends with the front end, however that ends: a daemon left behind would answer
        // the next front end's workers from an installation it no longer serves.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execl(o.passd.c_str(), o.passd.c_str(), "--home", o.home.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        pid_t p = 0;
        if (process_alive(pidfile, &p)) return pid;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) fail("passd_sim ended at start; see " + log);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    fail("passd_sim did not come up; see " + log);
}

void stop_passd(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
}

// The options of run and serve: those of the other verb are refused.
RunOptions parse_options(int argc, char** argv, bool serve) {
    RunOptions o;
    int i = 2;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--home") {
            o.home = next();
        } else if (a == "--isolate") {
            o.isolate = true;
        } else if (serve && a == "--segments") {
            o.segments = std::atoi(next().c_str());
        } else if (serve && a == "--ready") {
            o.ready = next();
        } else if (serve && a != "--passd" && a != "--dns-auth" && a != "--authorization" && a != "--login") {
            usage();
        } else if (a == "--counter") {
            const std::string v = next();
            o.counter_given = v != "auto";
            o.counter = o.counter_given ? std::atoi(v.c_str()) : 0;
        } else if (a == "--worker") {
            o.worker = next();
        } else if (a == "--passd") {
            o.passd = next();
        } else if (a == "--dns-auth") {
            o.dns_auth = std::atoi(next().c_str());
        } else if (a == "--authorization") {
            o.authorization = std::atoi(next().c_str());
        } else if (a == "--login") {
            o.login = std::atoi(next().c_str());
        } else if (a == "--client-ip") {
            o.client_ip = next();
        } else if (a == "--vmq-logged") {
            o.vmq_logged = std::atoi(next().c_str());
        } else if (a == "--keep-ipc") {
            o.keep_ipc = true;
        } else if (a == "--attach") {
            o.attach = true;
        } else if (a == "--reset-after") {
            o.reset_after = byte_count(next());
        } else if (a == "--close-after") {
            o.close_after = byte_count(next());
        } else if (a == "--compare") {
            o.compare = next();
        } else {
            usage();
        }
    }
    for (; i < argc; ++i) o.command.push_back(argv[i]);
    return o;
}

// The installation's home made absolute, and the password daemon beside this program
// unless told.
void find_installation(RunOptions& o) {
    std::error_code ec;
    o.home = fs::canonical(o.home, ec).string();
    if (ec) fail("no installation at " + o.home + " (run frontend_sim init first)");
    if (o.passd.empty()) o.passd = self_dir() + "/../passd_sim/passd_sim";
}

// The namespaces (--isolate) and the environment the worker and the peers are started in.
void enter_installation(const RunOptions& o) {
    if (o.isolate) isolate_ipc_and_shm();
    setenv("KELVA_INI", (o.home + "/root.ini").c_str(), 1);
    setenv("KELVA_ROOT", o.home.c_str(), 1);
    const char* path = std::getenv("PATH");
    setenv("PATH", (o.home + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
}

int do_run(int argc, char** argv) {
    RunOptions o = parse_options(argc, argv, false);
    if (o.home.empty() || o.command.empty()) usage();
    if (o.counter < 0 || o.counter >= peer::kSlotsPerSegment * 6) fail("counter must lie in 0..6119");
    find_installation(o);
    if (o.worker.empty()) {
        const char* env = std::getenv("KX_KTPD_HTTP");
        o.worker = env != nullptr && *env != '\0' ? env : self_dir() + "/../../src/ktpd/ktpd_http";
    }
    if (access(o.worker.c_str(), X_OK) != 0) fail("worker not executable: " + o.worker);
    enter_installation(o);

    // Segments: 0 is the server record; an extension segment is laid out like one. They
    // are made as large as a whole server record, so every field the worker reads from
    // its own segment lies inside it. A run that attaches takes serve's as they are.
    std::vector<Segment> segments;
    int slot_fd = -1;
    if (o.attach) {
        segments.push_back(attach_segment(peer::kShmKey));
        const int made = peer::get_i32(segments[0].base, peer::srv::iShmemCounter);
        const int slots = std::min(made < 1 ? 1 : made, 6) * peer::kSlotsPerSegment;
        if (!o.counter_given) {
            for (int k = 0; k < slots && slot_fd < 0; ++k)
                if ((slot_fd = hold_slot(o.home, k)) >= 0) o.counter = k;
            if (slot_fd < 0) fail("every slot of the server record is in use");
        } else if (o.counter >= slots) {
            fail("counter " + std::to_string(o.counter) + " lies beyond the record's segments");
        } else if ((slot_fd = hold_slot(o.home, o.counter)) < 0) {
            fail("slot " + std::to_string(o.counter) + " is in use by another run");
        }
        for (int s = 1; s <= o.counter / peer::kSlotsPerSegment; ++s)
            segments.push_back(attach_segment(peer::kShmKey + s));
    } else {
        const int seg = o.counter / peer::kSlotsPerSegment;
        for (int s = 0; s <= seg; ++s) segments.push_back(make_segment(peer::kShmKey + s, peer::srv::kSize));
        for (auto& s : segments) fill_server_fields(s.base, o, seg + 1);
    }
    const int seg = o.counter / peer::kSlotsPerSegment;
    void* slot = peer::slot_base(segments[seg].base, o.counter);
    std::memset(slot, 0, peer::slot::kSize);
    peer::put_text(slot, peer::slot::szClientIP, o.client_ip);
    peer::put_i32(slot, peer::slot::BLoggedVMQ, o.vmq_logged);
    const std::string& cmd = o.command[0];
    if ((cmd == "BACKUP" || cmd == "RESTORE") && o.command.size() > 1)
        peer::put_text(slot, peer::slot::szCwd, o.command[1]);

    const std::string sem_name = "/KTPDHTTPSEM_" + std::to_string(o.counter);
    sem_unlink(sem_name.c_str());
    sem_t* sem = sem_open(sem_name.c_str(), O_CREAT | O_EXCL, 0640, 0);
    if (sem == SEM_FAILED) fail("sem_open " + sem_name + ": " + std::strerror(errno));
    const std::string lock = o.home + "/ctl/.SHMEM_LOCK";
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (lfd < 0) fail("cannot create " + lock + ": " + std::strerror(errno));
    close(lfd);

    pid_t passd = o.attach ? 0 : start_passd(o);

    int sv[2];
    const bool feed = cmd == "BACKUP";
    int compare_fd = -1;
    if (!feed && !o.compare.empty()) {
        compare_fd = open(o.compare.c_str(), O_RDONLY | O_CLOEXEC);
        if (compare_fd < 0) fail("--compare " + o.compare + ": " + std::strerror(errno));
    }
    Comparison comparison;
    if (compare_fd >= 0 && !comparison.open(compare_fd)) fail("--compare " + o.compare + ": " + std::strerror(errno));
    const long long break_after = feed ? o.reset_after : o.close_after;
    if (break_after >= 0) {
        if (!tcp_pair(sv, !feed)) fail(std::string("loopback connection: ") + std::strerror(errno));
    } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        fail(std::string("socketpair: ") + std::strerror(errno));
    }
    std::vector<std::string> args = o.command;
    args.insert(args.begin(), o.worker);
    args.push_back(std::to_string(o.counter));
    pid_t child = fork();
    if (child < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        if (dup2(sv[1], 3) < 0) _exit(127);
        // The worker's own progress lines must not mix with the restored stream.
        if (cmd != "BACKUP" && dup2(2, 1) < 0) _exit(127);
        std::vector<char*> cargs;
        for (auto& a : args) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execv(o.worker.c_str(), cargs.data());
        _exit(127);
    }
    close(sv[1]);

    // BACKUP: our standard input goes to the client connection; otherwise what the worker
    // writes there goes to our standard output.
    std::atomic<bool> worker_done{false};
    std::thread pump([&] {
        // Room for all the connection holds, so this side keeps up with any worker's
        // pace rather than moving 64 KiB a call.
        std::vector<char> buf(1 << 20);
        long long moved = 0;
        // How much the next read may take so that a break falls exactly after break_after bytes.
        auto chunk = [&]() -> std::size_t {
            if (break_after < 0) return buf.size();
            return static_cast<std::size_t>(std::min<long long>(static_cast<long long>(buf.size()), break_after - moved));
        };
        auto break_now = [&] {
            if (break_after < 0 || moved < break_after) return false;
            reset_connection(sv[0]);
            sv[0] = -1;
            return true;
        };
        if (feed) {
            while (!worker_done) {
                if (break_now()) return;
                pollfd p{0, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = read(0, buf.data(), chunk());
                if (n <= 0) break;
                if (write(sv[0], buf.data(), static_cast<std::size_t>(n)) != n) break;
                moved += n;
            }
            if (break_now()) return;
            shutdown(sv[0], SHUT_WR);
            // What the worker answers on the connection (a COM job's result) goes to
            // standard error as "client< " lines.
            std::string answer;
            int idle = 0;
            for (;;) {
                pollfd p{sv[0], POLLIN, 0};
                int r = poll(&p, 1, 50);
                if (r <= 0) {
                    if (worker_done && ++idle > 1) break;
                    continue;
                }
                ssize_t n = read(sv[0], buf.data(), buf.size());
                if (n <= 0) break;
                answer.append(buf.data(), static_cast<std::size_t>(n));
            }
            std::string shown;  // written at once: the worker may still be logging there
            for (std::size_t at = 0; at < answer.size();) {
                const std::size_t nl = answer.find('\n', at);
                shown += "client< " + answer.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
                at = nl == std::string::npos ? answer.size() : nl + 1;
            }
            if (!shown.empty() && write(2, shown.data(), shown.size()) < 0) return;
            return;
        }
        shutdown(sv[0], SHUT_WR);
        int quiet_polls = 0;
        for (;;) {
            if (break_now()) return;
            pollfd p{sv[0], POLLIN, 0};
            int r = poll(&p, 1, 50);
            if (r <= 0) {
                // A helper of the worker may hold the connection open after the worker ends.
                if (worker_done && ++quiet_polls > 20) break;
                continue;
            }
            ssize_t n = read(sv[0], buf.data(), chunk());
            if (n <= 0) break;
            if (compare_fd >= 0) {
                comparison.take(buf.data(), static_cast<std::size_t>(n));
            } else if (write(1, buf.data(), static_cast<std::size_t>(n)) != n) {
                break;
            }
            moved += n;
        }
    });

    bool posted = false;
    int status = 0;
    rusage usage{};
    for (;;) {
        if (!posted) {
            timespec ts{};
            clock_gettime(CLOCK_REALTIME, &ts);
            ts.tv_nsec += 20 * 1000 * 1000;
            if (ts.tv_nsec >= 1000000000L) {
                ts.tv_sec += 1;
                ts.tv_nsec -= 1000000000L;
            }
            if (sem_timedwait(sem, &ts) == 0) posted = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_t r = wait4(child, &status, WNOHANG, &usage);
        if (r == child) break;
    }
    if (!posted && sem_trywait(sem) == 0) posted = true;
    worker_done = true;
    pump.join();
    if (sv[0] >= 0) close(sv[0]);

    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::fprintf(stderr, "semaphore: %s\n", posted ? "posted" : "not posted");
    std::fprintf(stderr, "reply: %s\n", peer::get_text(slot, peer::slot::szReply).c_str());
    std::fprintf(stderr, "exit: %d\n", code);
    std::fprintf(stderr, "checksum: %llu\n",
                 static_cast<unsigned long long>(peer::get_u64(slot, peer::slot::lChkSum)));
    std::fprintf(stderr, "peak memory: %ld KiB\n", usage.ru_maxrss);
    if (compare_fd >= 0) {
        std::fprintf(stderr, "compare: %s\n", comparison.verdict().c_str());
        close(compare_fd);
    }

    sem_close(sem);
    sem_unlink(sem_name.c_str());
    stop_passd(passd);
    for (auto& s : segments) {
        shmdt(s.base);
        if (s.created && !o.keep_ipc) shmctl(s.id, IPC_RMID, nullptr);
    }
    if (slot_fd >= 0) close(slot_fd);
    return code;
}

volatile sig_atomic_t g_serve_stop = 0;
void on_serve_signal(int) { g_serve_stop = 1; }

int do_serve(int argc, char** argv) {
    RunOptions o = parse_options(argc, argv, true);
    if (o.home.empty()) usage();
    if (o.segments < 1 || o.segments > 6) fail("--segments must lie in 1..6");
    find_installation(o);
    enter_installation(o);
    // Told to end before it is up: it still ends what it started.
    struct sigaction sa{};
    sa.sa_handler = on_serve_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::vector<Segment> segments;
    for (int s = 0; s < o.segments; ++s)
        segments.push_back(make_segment(peer::kShmKey + s, peer::srv::kSize, true));
    for (auto& s : segments) fill_server_fields(s.base, o, o.segments);
    const std::string lock = o.home + "/ctl/.SHMEM_LOCK";
    int lfd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (lfd < 0) fail("cannot create " + lock + ": " + std::strerror(errno));
    close(lfd);
    const pid_t passd = start_passd(o);
    const auto end_all = [&] {
        stop_passd(passd);
        for (auto& s : segments) {
            shmdt(s.base);
            if (s.created) shmctl(s.id, IPC_RMID, nullptr);
        }
    };
    if (passd == 0) {
        end_all();
        fail("another password daemon serves " + o.home + " (a front end runs there?)");
    }
    std::printf("serving %s\n", o.home.c_str());
    std::fflush(stdout);
    if (!o.ready.empty()) write_file(o.ready, "ready\n");

    int code = 0;
    if (!o.command.empty()) {
        const pid_t child = fork();
        if (child < 0) {
            end_all();
            fail(std::string("fork: ") + std::strerror(errno));
        }
        if (child == 0) {
            signal(SIGPIPE, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGINT, SIG_DFL);
            std::vector<char*> cargs;
            for (auto& a : o.command) cargs.push_back(a.data());
            cargs.push_back(nullptr);
            execvp(cargs[0], cargs.data());
            _exit(127);
        }
        int status = 0;
        bool passed_on = false;
        for (;;) {
            const pid_t r = waitpid(child, &status, 0);
            if (r == child) break;
            if (r < 0 && errno != EINTR) break;
            if (g_serve_stop && !passed_on) {
                kill(child, SIGTERM);
                passed_on = true;
            }
        }
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        while (!g_serve_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    end_all();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage();
    std::string verb = argv[1];
    if (verb == "init") return do_init(argc, argv);
    if (verb == "run") return do_run(argc, argv);
    if (verb == "serve") return do_serve(argc, argv);
    usage();
}
