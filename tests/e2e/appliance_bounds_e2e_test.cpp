// Whole transfers at the edges of the appliance road and the disk store: an appliance
// that takes the connection and never answers, at its command or its data port, fails
// BACKUP and RESTORE within the configured bound and says so; malformed "VI://" names are
// refused with a reason and leave no form of their keys anywhere; links to directories of
// the disk store are followed, a link at a saveset's own file is refused.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/password_cipher.hpp"
#include "vederivi_e2e_util.hpp"
#include "vederivi_sim.hpp"

namespace fs = std::filesystem;
using e2e::Installation;
using vie2e::tail;

namespace {

// A port that accepts every connection and then neither reads nor answers.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    held_.push_back(c);
                    ++accepted_;
                }
            }
        });
    }
    ~SilentPort() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
        if (fd_ >= 0) ::close(fd_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// One [KTPD_Thread] setting of the installation's worker ini.
void set_thread_value(const Installation& inst, const std::string& line) {
    const fs::path ini = inst.home() / "ktpd.ini";
    std::string text = e2e::slurp(ini);
    const std::string section = "[KTPD_Thread]\n";
    text.insert(text.find(section) + section.size(), line + "\n");
    std::ofstream(ini, std::ios::trunc) << text;
}

enum class Step { Backup, Restore };
enum class Silent { Command, Data };

struct SilentRow {
    const char* name;
    Step step;
    Silent where;
};

void PrintTo(const SilentRow& row, std::ostream* os) { *os << row.name; }

class SilentAppliance : public ::testing::TestWithParam<SilentRow> {};

// The bound is set to one second; the transfer ends with exit code 1 and a reply that says
// the appliance did not answer, long before anything like the default bound.
TEST_P(SilentAppliance, TransferFailsWithinTheBoundWithAReason) {
    ::signal(SIGPIPE, SIG_IGN);
    const SilentRow& row = GetParam();
    Installation inst;
    vie2e::quiet_logs(inst);
    set_thread_value(inst, "VEDERIVI_TIMEOUT=1");
    vederivi_sim::Simulator sim(true);
    vederivi_sim::MemberConfig m;
    m.address = "127.0.0.1";
    m.keep_received = false;
    ASSERT_EQ(sim.add_member(m), 0);
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    vie2e::Appliance good;
    good.command_port = sim.port(0, vederivi_sim::Port::Command);
    good.data_port = sim.port(0, vederivi_sim::Port::Data);
    {
        vie2e::CommandSession s(good, inst.scratch() / "admin.log");
        ASSERT_EQ(s.open_result(), 0);
        ASSERT_EQ(s.create_store("vi_store", OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH), 0);
    }
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    vie2e::Appliance mute = good;
    (row.where == Silent::Command ? mute.command_port : mute.data_port) = silent.port();
    vie2e::write_vi_device(inst, "vigood", "vi_store", good);
    vie2e::write_vi_device(inst, "vimute", "vi_store", mute);
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 3u << 20, 0x51E7);
    if (row.step == Step::Restore) {
        auto b = vie2e::run(inst, vie2e::backup_cmd("VMQ:DS@vigood", "SIL"), data_path);
        ASSERT_EQ(b.exit_code, 0) << tail(b.err);
        ASSERT_EQ(b.reply, "OK");
    }

    const auto start = std::chrono::steady_clock::now();
    const e2e::FeResult r = row.step == Step::Backup ? vie2e::run(inst, vie2e::backup_cmd("VMQ:DS@vimute", "SIL"), data_path)
                                                     : vie2e::run(inst, vie2e::restore_cmd("VMQ:DS@vimute", "SIL"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(silent.accepted(), 1);
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_EQ(r.exit_code, 1) << tail(r.err);
    const std::string prefix = row.step == Step::Backup ? "553 STOR Failed. " : "553 RETR Failed. ";
    EXPECT_TRUE(e2e::starts_with(r.reply, prefix)) << r.reply;
    EXPECT_NE(r.reply.find("no answer from the appliance within 1 seconds"), std::string::npos) << r.reply;
    if (row.step == Step::Restore) {
        EXPECT_LT(r.out.size(), 3u << 20);
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, SilentAppliance,
                         ::testing::Values(SilentRow{"BackupCommandPort", Step::Backup, Silent::Command},
                                           SilentRow{"BackupDataPort", Step::Backup, Silent::Data},
                                           SilentRow{"RestoreCommandPort", Step::Restore, Silent::Command},
                                           SilentRow{"RestoreDataPort", Step::Restore, Silent::Data}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Malformed names
// ---------------------------------------------------------------------------

const std::string kAccess = "AKmalformed7731";
const std::string kSecret = "SKmalf0rmed/Q9x2!";
// Longer than any key the credentials can carry.
const std::string kLongAccess = [] {
    std::string k = "AKlong";
    for (int i = 0; k.size() < 3000; ++i) k += "Zq" + std::to_string(i % 10);
    return k;
}();

std::string path_of(const std::string& access, const std::string& secret, const std::string& rest = "@127.0.0.1:1:2/st") {
    return "VI://" + access + ":" + secret + rest;
}

const char* const kBadScheme = "the scheme is not written \"VI://\"";

struct NameRow {
    const char* name;
    std::string device;  // the device name as the worker gets it
    const char* reason;  // what the reply says after the masked name
};

void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }

std::string braced_secret() {
    char enc[KBC_MAX_ENC_PASSWORD_LEN + 1] = {};
    if (kbc_encrypt_password(enc, kSecret.c_str(), sizeof enc, "st") != 0) return {};
    return enc;
}

std::vector<NameRow> name_rows() {
    using vie2e::percent_encode;
    const std::string enc = percent_encode(path_of(kAccess, kSecret));
    return {
        {"BadEscape", "vi+" + enc + "%G1+", "is not followed by two hexadecimal digits"},
        {"CutEscape", "vi+" + enc + "%4+", "is not followed by two hexadecimal digits"},
        {"NoTrailingPlus", "vi+" + enc, "does not end with the '+'"},
        {"TextAfterTrailingPlus", "vi+" + enc + "+x", "does not end with the '+'"},
        {"BracedSecretNoTrailingPlus", "vi+" + percent_encode(path_of(kAccess, "{" + braced_secret() + "}")),
         "does not end with the '+'"},
        {"LongKey", "vi+" + percent_encode(path_of(kLongAccess, kSecret)) + "+", "longer than 511 characters"},
        {"NoAt", "vi+" + percent_encode(path_of(kAccess, kSecret, "127.0.0.1:1:2/st")) + "+", "'@' after"},
        {"ControlCharacter", "vi+" + percent_encode(path_of(kAccess + "\n", kSecret)) + "+", "a control character"},
        {"BadPort", "vi+" + percent_encode(path_of(kAccess, kSecret, "@127.0.0.1:99999:2/st")) + "+",
         "the command port is not a number"},
        {"PlainBeforePlus", path_of(kAccess, kSecret) + "+", "stands before the first '+'"},
        {"HalfEncoded", "vi+VI%3A//" + kAccess + "%3A" + percent_encode(kSecret) + "%ZZ+", "two hexadecimal digits"},
        // Mistyped schemes: still the appliance's name, never another road's address.
        {"LowerCaseScheme", "vi+" + percent_encode("vi://" + kAccess + ":" + kSecret + "@127.0.0.1:1:2/st") + "+",
         kBadScheme},
        {"MixedCaseScheme", "vi+" + percent_encode("Vi://" + kAccess + ":" + kSecret + "@127.0.0.1:1:2/st") + "+",
         kBadScheme},
        {"OneSlash", "vi+" + percent_encode("VI:/" + kAccess + ":" + kSecret + "@127.0.0.1:1:2/st") + "+", kBadScheme},
        {"LowerCaseEscapes", "vi+" + percent_encode("vi:/" + kAccess + ":" + kSecret + "@127.0.0.1:1:2/st", false) + "+",
         kBadScheme},
        {"OneSlashUnencoded", "VI:/" + kAccess + ":" + kSecret + "@127.0.0.1:1:2/st", kBadScheme},
        {"LowerCaseExtraField",
         "vi+" + percent_encode("vi://" + kAccess + ":" + kSecret + ":extra@127.0.0.1:1:2:3/st") + "+", kBadScheme},
    };
}

// Every form in which a key could leak.
std::vector<std::pair<std::string, std::string>> key_forms() {
    std::vector<std::pair<std::string, std::string>> forms;
    const std::string braced = braced_secret();
    for (const auto& [what, key] : std::vector<std::pair<std::string, std::string>>{
             {"access key", kAccess}, {"long access key", kLongAccess.substr(0, 40)}, {"secret", kSecret},
             {"braced secret", braced}}) {
        forms.emplace_back(what, key);
        forms.emplace_back(what + " URL-encoded", vie2e::percent_encode(key));
        forms.emplace_back(what + " URL-encoded (lower case)", vie2e::percent_encode(key, false));
    }
    forms.emplace_back("secret hashed", vie2e::legacy_hash(kSecret, kAccess));
    forms.emplace_back("secret hashed (lower case)", vie2e::lower(vie2e::legacy_hash(kSecret, kAccess)));
    return forms;
}

std::string cmdline_of(pid_t pid) {
    std::string text = e2e::slurp("/proc/" + std::to_string(pid) + "/cmdline");
    for (auto& c : text)
        if (c == '\0') c = ' ';
    return text;
}

class MalformedViName : public ::testing::TestWithParam<NameRow> {};

// The name is refused with its reason, never taken for another back end's address; no form
// of a key is in the reply, the error output, any file of the installation, or the
// worker's process arguments while it runs.
TEST_P(MalformedViName, RefusedWithAReasonAndNoKeyAnywhere) {
    ::signal(SIGPIPE, SIG_IGN);
    const NameRow& row = GetParam();
    ASSERT_FALSE(braced_secret().empty());
    Installation inst;
    // Full worker logging: a leak at any level must show.
    for (const char* name : {"ktpd.ini", "kelva.ini"}) {
        const fs::path p = inst.home() / name;
        std::string t = e2e::slurp(p);
        for (size_t at = t.find("Log_Levels=012345\n"); at != std::string::npos; at = t.find("Log_Levels=012345\n"))
            t.replace(at, 18, "Log_Levels=0123456\n");
        std::ofstream(p, std::ios::trunc) << t;
    }
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 4096, 0xBAD);
    auto b = vie2e::run(inst, vie2e::backup_cmd("VMQ:DS@" + row.device, "MAL"), data_path);
    EXPECT_EQ(b.exit_code, 1) << tail(b.err);
    EXPECT_TRUE(e2e::starts_with(b.reply, "553 STOR Failed. VMQ initialization failed: Invalid Vederivi device name ["))
        << b.reply;
    EXPECT_NE(b.reply.find(row.reason), std::string::npos) << b.reply;

    // A pipe restore holds the worker while its arguments are looked at.
    int feed = -1;
    const pid_t fe = inst.start(vie2e::kIso, {"RESTORE", "PIPE:timeout=30:" + row.device, "malpipe", "backup", "backup",
                                              "localhost"},
                                &feed, "malpipe");
    ASSERT_GT(fe, 0);
    const pid_t worker = e2e::worker_of(fe);
    ASSERT_GT(worker, 0);
    for (int i = 0; i < 2000 && !fs::exists(inst.work() / "malpipe"); ++i) ::usleep(5000);
    EXPECT_TRUE(fs::exists(inst.work() / "malpipe"));
    const std::string cmdline = cmdline_of(worker);
    EXPECT_NE(cmdline.find("RESTORE PIPE:timeout=30:"), std::string::npos) << cmdline;
    ::kill(worker, SIGKILL);
    EXPECT_TRUE(e2e::wait_ended(worker));
    ::close(feed);
    auto held = inst.finish(fe, "malpipe");

    auto places = vie2e::files_below(inst.home());
    ASSERT_FALSE(places.empty());
    places.emplace_back("reply", b.reply);
    places.emplace_back("error output", b.err);
    places.emplace_back("pipe run's error output", held.err);
    places.emplace_back("process arguments", cmdline);
    for (const auto& [place, text] : places)
        for (const auto& [form, value] : key_forms()) EXPECT_EQ(text.find(value), std::string::npos) << form << " in " << place;
}

INSTANTIATE_TEST_SUITE_P(Names, MalformedViName, ::testing::ValuesIn(name_rows()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Links in the disk store
// ---------------------------------------------------------------------------

std::vector<std::string> disk_cmd(const std::string& verb, const std::string& arg) {
    return {verb, "VMQ:DS@disk1", arg, "backup", "backup", "localhost"};
}

// A label directory that is a link to a directory on another volume, as installations
// lay stores out: backup and restore go through it, and the saveset lands there.
TEST(StoreLinksE2e, LabelDirectoryLinkedElsewhereBacksUpAndRestores) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    vie2e::quiet_logs(inst);
    const fs::path outside = inst.scratch() / "other_volume";
    fs::create_directories(outside);
    fs::create_directories(inst.home() / "storage/disk1/DISK-");
    fs::create_directory_symlink(outside, inst.home() / "storage/disk1/DISK-/DISK-00001");
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 200000, 0x11AB);
    const std::string data = e2e::slurp(data_path);
    auto b = inst.run(vie2e::kIso, disk_cmd("BACKUP", "LNK:info:none:1:DISK-00001"), data_path);
    ASSERT_EQ(b.exit_code, 0) << tail(b.err);
    ASSERT_EQ(b.reply, "OK");
    EXPECT_EQ(e2e::slurp(outside / "LNK.data"), data);
    auto r = inst.run(vie2e::kIso, disk_cmd("RESTORE", "LNK:0:0:DISK-00001:1:none"));
    EXPECT_EQ(r.exit_code, 0) << tail(r.err);
    EXPECT_EQ(r.reply, "OK");
    EXPECT_TRUE(r.out == data) << r.out.size();
}

// A link planted at a stored saveset's data or info name is never read through: the
// restore is refused before the first byte, with the system's bare text; a backup of that
// name replaces the link and leaves the file it pointed at as it was.
TEST(StoreLinksE2e, LinkAtASavesetsOwnFileIsRefused) {
    ::signal(SIGPIPE, SIG_IGN);
    Installation inst;
    vie2e::quiet_logs(inst);
    const fs::path label = inst.home() / "storage/disk1/DISK-/DISK-00001";
    fs::create_directories(label);
    const fs::path data_path = inst.scratch() / "data";
    e2e::write_random(data_path, 200000, 0x22CD);
    const std::string data = e2e::slurp(data_path);
    for (const char* own : {".data", ".info"}) {
        SCOPED_TRACE(own);
        auto good = inst.run(vie2e::kIso, disk_cmd("BACKUP", "PLT:info:none:1:DISK-00001"), data_path);
        ASSERT_EQ(good.exit_code, 0) << tail(good.err);
        // The file moved away, a link to it in its place.
        const fs::path at = label / (std::string("PLT") + own);
        const fs::path moved = inst.scratch() / (std::string("moved") + own);
        fs::rename(at, moved);
        fs::create_symlink(moved, at);
        const std::string kept = e2e::slurp(moved);

        auto r = inst.run(vie2e::kIso, disk_cmd("RESTORE", "PLT:0:0:DISK-00001:1:none"));
        EXPECT_EQ(r.exit_code, 1) << tail(r.err);
        EXPECT_EQ(r.reply, std::string("553 RETR Failed. ") + std::strerror(ELOOP));
        EXPECT_EQ(r.out.find(data.substr(0, 4096)), std::string::npos);

        auto again = inst.run(vie2e::kIso, disk_cmd("BACKUP", "PLT:info:none:1:DISK-00001"), data_path);
        EXPECT_EQ(again.exit_code, 0) << tail(again.err);
        EXPECT_EQ(e2e::slurp(moved), kept);
        EXPECT_FALSE(fs::is_symlink(at));
        auto back = inst.run(vie2e::kIso, disk_cmd("RESTORE", "PLT:0:0:DISK-00001:1:none"));
        EXPECT_EQ(back.reply, "OK");
        EXPECT_TRUE(back.out == data) << back.out.size();
    }
}

}  // namespace
