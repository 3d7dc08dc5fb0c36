// Helpers of the end-to-end runs against the appliance simulator: frontend_sim started by
// posix_spawn (the in-process simulator's threads run while a child starts, so nothing
// may allocate between fork and exec), stores created through the client library's
// command calls, device files and encoded "VI://" names, and the simulator program with
// its control socket for the runs that kill it.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_services.h"
#include "worker_e2e_support.hpp"

extern char** environ;

namespace vie2e {

namespace fs = std::filesystem;

inline const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};

using e2e::tail;

using e2e::quiet_logs;

// Every regular file below a directory, read whole.
inline std::vector<std::pair<fs::path, std::string>> files_below(const fs::path& dir) {
    std::vector<std::pair<fs::path, std::string>> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) out.emplace_back(it->path(), e2e::slurp(it->path()));
    return out;
}

// ---------------------------------------------------------------------------
// frontend_sim
// ---------------------------------------------------------------------------

// A frontend_sim run in the background: its standard input and output are pipes of the
// test (or files), its error output a file.
class FeProcess {
public:
    // input: a file for standard input, or empty for a pipe (write_input/close_input);
    // output: a file for standard output, or empty for a pipe (read_output).
    FeProcess(const e2e::Installation& inst, const std::vector<std::string>& cmd, const fs::path& input,
              const fs::path& output, const std::string& tag, const std::vector<std::string>& opts = kIso)
        : err_(inst.scratch() / (tag + ".err")), out_path_(output) {
        std::vector<std::string> args = {FRONTEND_SIM, "run",       "--home",  inst.home().string(),
                                         "--worker",   KTPD_HTTP,   "--passd", PASSD_SIM};
        args.insert(args.end(), opts.begin(), opts.end());
        args.push_back("--");
        args.insert(args.end(), cmd.begin(), cmd.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1};
        if (input.empty()) {
            if (::pipe2(in_pipe, O_CLOEXEC) != 0) return;
            posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
        }
        if (output.empty()) {
            if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
            posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        }
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::posix_spawn(&pid_, FRONTEND_SIM, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (in_pipe[0] >= 0) ::close(in_pipe[0]);
        if (out_pipe[1] >= 0) ::close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
    }
    ~FeProcess() {
        close_input();
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    FeProcess(const FeProcess&) = delete;
    FeProcess& operator=(const FeProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Writes all bytes; false once the reader has gone.
    bool write_input(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(in_, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    void close_input() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Appends up to `size` bytes of output to `to` (fewer at its end); false at its end.
    bool read_output(std::string* to, size_t size) {
        char buf[65536];
        while (size > 0) {
            const ssize_t n = ::read(out_, buf, std::min(size, sizeof buf));
            if (n <= 0) return false;
            to->append(buf, static_cast<size_t>(n));
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // Waits for the end; the output is what was read plus what the pipe or file still holds.
    e2e::FeResult finish(std::string out = {}) {
        if (out_ >= 0)
            while (read_output(&out, 1u << 30)) {
            }
        close_input();
        int st = 0;
        if (pid_ > 0) ::waitpid(pid_, &st, 0);
        pid_ = -1;
        if (!out_path_.empty()) out = e2e::slurp(out_path_);
        return e2e::parse(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out, e2e::slurp(err_));
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    fs::path err_;
    fs::path out_path_;
};

// One whole transfer: standard input from the file (or nothing), output into a file.
inline e2e::FeResult run(const e2e::Installation& inst, const std::vector<std::string>& cmd,
                         const fs::path& input = {}) {
    FeProcess fe(inst, cmd, input.empty() ? fs::path("/dev/null") : input, inst.scratch() / "fe.out", "fe");
    return fe.finish();
}

inline std::vector<std::string> backup_cmd(const std::string& workdir, const std::string& name,
                                           const std::string& format = "none") {
    return {"BACKUP", workdir, name + ":info:" + format + ":1:DISK-00001", "backup", "backup", "localhost"};
}
inline std::vector<std::string> restore_cmd(const std::string& workdir, const std::string& name,
                                            const std::string& how = "0", const std::string& format = "none") {
    return {"RESTORE", workdir, name + ":0:" + how + ":DISK-00001:1:" + format, "backup", "backup", "localhost"};
}

// ---------------------------------------------------------------------------
// The client library's command calls, from the test's side
// ---------------------------------------------------------------------------

template <class Counted>
void put_text(Counted& field, const std::string& text) {
    const size_t n = std::min(text.size(), sizeof field.String - 1);
    field.StringSize = static_cast<std::uint32_t>(n);
    std::memcpy(field.String, text.data(), n);
}

struct Appliance {
    std::string host = "127.0.0.1";
    std::uint16_t command_port = 0;
    std::uint16_t data_port = 0;
};

// A command session of the test (quiet log in `log`), closed with the object.
class CommandSession {
public:
    CommandSession(const Appliance& a, const fs::path& log, const std::string& identifier = "e2e-admin",
                   const std::string& password = "") {
        put_text(descriptor_.SessionLogId, "e2e");
        descriptor_.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        put_text(descriptor_.LogFile, log.string());
        descriptor_.MaxLogfileSize = 16u << 20;
        options_.MinProtocolVersion = 4;
        options_.MaxProtocolVersion = 11;
        set(creds_.VendorStringSize, creds_.VendorString, "ZUVkelva");
        set(creds_.IdentifierStringSize, creds_.IdentifierString, identifier);
        set(creds_.PasswordStringSize, creds_.PasswordString, password);
        OSCMN_sAddressPortType addr{};
        put_text(addr.Address, a.host);
        addr.PortNumber = a.command_port;
        rc_ = osCltCmd_OpenCommandSession(&descriptor_, &options_, &addr, &creds_, &handle_);
    }
    ~CommandSession() {
        if (rc_ == 0) osCltCmd_CloseCommandSession(&handle_);
    }
    CommandSession(const CommandSession&) = delete;
    CommandSession& operator=(const CommandSession&) = delete;
    std::int32_t open_result() const { return rc_; }

    std::int32_t create_store(const std::string& store, OSCMN_eWriteBandwidthModeType mode) {
        if (rc_ != 0) return rc_;
        OSCMN_sKeyType key{};
        put_text(key, store);
        OSCMN_sStringType description{}, dedupe{};
        put_text(description, "e2e store");
        OSCMN_sWritePolicyType write{};
        write.WriteBandwidthMode = mode;
        const OSCMN_sQuotaPolicyType quota{};
        OSCMN_sJobRetentionPolicyType retention{};
        retention.DataJobRetentionDays = 7;
        const OSCMN_sStorageEncryptionPolicyType encryption{};
        const OSCMN_sTeamingPolicyType teaming{};
        return osCltCmd_CreateObjectStore(&handle_, &key, &description, &write, &quota, &retention, &encryption,
                                          &teaming, &dedupe);
    }

private:
    static void set(std::uint32_t& size, char* field, const std::string& text) {
        const size_t n = std::min<size_t>(text.size(), OSCMN_MAX_STRING_SIZE - 1);
        std::memcpy(field, text.data(), n);
        size = static_cast<std::uint32_t>(n);
    }
    OSCLT_sSessionLogDescriptorType descriptor_{};
    OSCLT_sSessionOptionsType options_{};
    OSCMN_sCredentialsType creds_{};
    OSCLT_sSessionHandleType handle_{};
    std::int32_t rc_ = -1;
};

// The stores of the runs, one per write policy.
struct StoreRow {
    const char* store;
    OSCMN_eWriteBandwidthModeType mode;
};
inline const StoreRow kStores[] = {
    {"vi_high_only", OSCMN_WRITEBANDWIDTHMODE_HIGH_ONLY},
    {"vi_low_only", OSCMN_WRITEBANDWIDTHMODE_LOW_ONLY},
    {"vi_default_high", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH},
    {"vi_default_low", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_LOW},
};

// ---------------------------------------------------------------------------
// Devices
// ---------------------------------------------------------------------------

// A local device "<device>.ini" whose back end is the store on the appliance.
inline void write_vi_device(const e2e::Installation& inst, const std::string& device, const std::string& store,
                            const Appliance& a, const std::string& more_vederivi = "") {
    fs::create_directories(inst.home() / "storage/vi");
    std::ofstream(inst.home() / ("ini/ktpd_conf/" + device + ".ini"), std::ios::trunc)
        << "[DISK_STORE]\nhostname=" << a.host << "\nbackend=vederivi_store\nstorage_location="
        << (inst.home() / "storage/vi").string() << "\nsize=10GB\n[VEDERIVI]\nhostname=" << a.host
        << "\nvederivi_store=" << store << "\ncommand_port=" << a.command_port << "\ndata_port=" << a.data_port
        << "\n"
        << more_vederivi;
}

// Percent-encoding of every byte but letters and digits.
inline std::string percent_encode(const std::string& s, bool upper = true) {
    static const char* kUpper = "0123456789ABCDEF";
    static const char* kLower = "0123456789abcdef";
    const char* digits = upper ? kUpper : kLower;
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

// The remote device name "vi+<encoded VI:// path>+".
inline std::string vi_device_name(const std::string& access, const std::string& secret, const Appliance& a,
                                  const std::string& store) {
    const std::string path = "VI://" + access + ":" + secret + "@" + a.host + ":" + std::to_string(a.command_port) +
                             ":" + std::to_string(a.data_port) + "/" + store;
    return "vi+" + percent_encode(path) + "+";
}

// The legacy login hash of a password: SHA-1 of password, identifier and the library's
// constant, in hex.
inline std::string legacy_hash(const std::string& password, const std::string& identifier) {
    const OSCLTCRYPT_sLegacyHashConstantType k = osCltCrypt_GetLegacyHashConstant();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestInit_ex(md, EVP_sha1(), nullptr);
    EVP_DigestUpdate(md, password.data(), password.size());
    EVP_DigestUpdate(md, identifier.data(), identifier.size());
    EVP_DigestUpdate(md, k.Bytes, sizeof k.Bytes);
    EVP_DigestFinal_ex(md, digest, &len);
    EVP_MD_CTX_free(md);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        static const char* d = "0123456789ABCDEF";
        hex.push_back(d[digest[i] >> 4]);
        hex.push_back(d[digest[i] & 15]);
    }
    return hex;
}

inline std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// ---------------------------------------------------------------------------
// The simulator program
// ---------------------------------------------------------------------------

class SimProcess {
public:
    // With a configuration (JSON text), the simulator makes its members and stores from it,
    // as the README starts it.
    explicit SimProcess(const fs::path& dir, const std::string& config = "") : control_((dir / "sim.ctl").string()) {
        std::vector<std::string> args = {VEDERIVI_SIM, "--address", "127.0.0.1", "--control", control_};
        if (!config.empty()) {
            const std::string path = (dir / "sim.json").string();
            std::ofstream(path, std::ios::trunc) << config;
            args.insert(args.end(), {"--config", path});
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        if (::posix_spawn(&pid_, VEDERIVI_SIM, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // "<name> <address> <command port> <data port>" once it listens.
        std::string line;
        char ch = 0;
        for (pollfd p{fds[0], POLLIN, 0}; pid_ > 0 && ::poll(&p, 1, 10000) > 0 && ::read(fds[0], &ch, 1) == 1 &&
                                          ch != '\n';)
            line += ch;
        ::close(fds[0]);
        std::istringstream in(line);
        std::string name;
        in >> name >> appliance_.host >> appliance_.command_port >> appliance_.data_port;
    }
    ~SimProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return appliance_.data_port != 0; }
    const Appliance& appliance() const { return appliance_; }
    pid_t pid() const { return pid_; }
    // Ends it at once, as a crash would, and reaps it.
    void kill_now() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool alive() const { return pid_ > 0; }
    // One control command; its answer line ("" when the socket cannot be reached).
    std::string control(const std::string& line) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return "";
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, control_.c_str(), sizeof sa.sun_path - 1);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
            const std::string req = line + "\n";
            if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
                char ch = 0;
                while (::read(fd, &ch, 1) == 1 && ch != '\n') answer += ch;
            }
        }
        ::close(fd);
        return answer;
    }
    // Polls the state dump (up to 10 s) until it holds the text.
    bool wait_dump(const std::string& text) const {
        for (int i = 0; i < 1000; ++i) {
            if (control("dump").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::string control_;
    pid_t pid_ = -1;
    Appliance appliance_;
};

}  // namespace vie2e
