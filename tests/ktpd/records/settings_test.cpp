// The worker's settings from ktpd.ini: where the file is found, the [KTPD_Thread]
// bounds, the control-path helpers, the compression level and the hand-off user.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/ini_functions.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "common/write_log.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty directory of its own as KELVA_ROOT, so the settings come from files the
// test writes and not from the machine's own configuration.
class KtpdSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kx_ktpd_settings_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // Reader A's root file is one of ours (absent unless a test writes it).
        kx::set_root_ini_candidates({dir_ + "/root_b.ini", dir_ + "/root_a.ini"});
        setenv("KELVA_ROOT", dir_.c_str(), 1);
    }
    // The candidate list and the environment belong to the whole process, so they are reset here;
    // otherwise the next test could look into a directory that is already removed.
    void TearDown() override {
        kx::set_root_ini_candidates({});
        unsetenv("KELVA_ROOT");
        fs::remove_all(dir_);
    }
    // Opening the stream truncates, so a second write to the same name replaces the whole file.
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // the next read.
    void write(const std::string& name, const std::string& text) { std::ofstream(dir_ + "/" + name) << text; }
    void write_thread(const std::string& lines) { write("ktpd.ini", "[KTPD_Thread]\n" + lines); }
    // Reads the settings into a fresh slot. The returned pointer stays valid until the next call,
    // which replaces the slot that slot_ owns.
    sTHREADDATA* read_slot() {
        slot_ = std::make_unique<sTHREADDATA>();
        // A non-zero pattern shows fields the reader leaves alone: an expected 0 or empty string
        // can only come from the reader itself.
        std::memset(slot_.get(), 0x5a, sizeof(sTHREADDATA));
        ini_read_thread_values(slot_.get());
        return slot_.get();
    }

    std::string dir_;
    std::unique_ptr<sTHREADDATA> slot_;
};

TEST_F(KtpdSettings, ThreadValuesTakeDefaultsAndBounds) {
    using Check = std::function<void(const sTHREADDATA&)>;
    // Each case brings its own check, so it looks just at the fields its lines are about.
    struct Case {
        std::string lines;
        Check check;
    };
    const int64_t GiB = int64_t{1} << 30;
    // Out-of-range values are not all treated alike. KTPD_BUFSIZE falls back to its default, so
    // 1024 gives 64 and not some upper bound. The timeouts and UPDATE_THROUGHPUT move to the
    // nearest bound: DATA_TIMEOUT=5 becomes 10 and 700000 becomes 655350, while -1 is kept as it
    // is.
    const std::vector<Case> cases = {
        {"", [&](const sTHREADDATA& s) {
             // An empty section: each value checked here is a default.
             EXPECT_EQ(64u, s.ulKtpd_Bufsiz);
             EXPECT_EQ(30, s.iUpdate_Throughput);
             EXPECT_EQ(300, s.iInactive_Timeout);
             EXPECT_STREQ("ktpd", s.szAuth_Users);
             EXPECT_EQ(900, s.iData_Timeout);
             EXPECT_EQ(0, s.iKtpd_KeepAlive);
             EXPECT_EQ(0, s.iKtpd_Accept);
             EXPECT_STREQ("", s.szInternal_Key);
             // Also the result for a KTPD_USER that is not recognised: SYSTEMX gives SYSTEM, while
             // _TMP_ is kept.
             EXPECT_STREQ("SYSTEM", s.szUserType);
             // The setting counts in GiB and the field in bytes, so 2 becomes 2147483648. Any
             // negative value tried ends as -1, whereas 0 stays 0 and is a different setting.
             EXPECT_EQ(-1, s.llMaxObjectSize);
             // One GiB is also what MIN_FREE=0 gives; 3 gives three GiB.
             EXPECT_EQ(GiB, s.llMinFree);
         }},
        {"KTPD_BUFSIZE=0\n", [](const sTHREADDATA& s) { EXPECT_EQ(64u, s.ulKtpd_Bufsiz); }},
        {"KTPD_BUFSIZE=1024\n", [](const sTHREADDATA& s) { EXPECT_EQ(64u, s.ulKtpd_Bufsiz); }},
        {"KTPD_BUFSIZE=-1\n", [](const sTHREADDATA& s) { EXPECT_EQ(64u, s.ulKtpd_Bufsiz); }},
        {"KTPD_BUFSIZE=512\n", [](const sTHREADDATA& s) { EXPECT_EQ(512u, s.ulKtpd_Bufsiz); }},
        {"DATA_TIMEOUT=5\n", [](const sTHREADDATA& s) { EXPECT_EQ(10, s.iData_Timeout); }},
        {"DATA_TIMEOUT=-1\n", [](const sTHREADDATA& s) { EXPECT_EQ(-1, s.iData_Timeout); }},
        {"DATA_TIMEOUT=700000\n", [](const sTHREADDATA& s) { EXPECT_EQ(655350, s.iData_Timeout); }},
        {"UPDATE_THROUGHPUT=1\n", [](const sTHREADDATA& s) { EXPECT_EQ(2, s.iUpdate_Throughput); }},
        {"UPDATE_THROUGHPUT=901\n", [](const sTHREADDATA& s) { EXPECT_EQ(900, s.iUpdate_Throughput); }},
        {"INACTIVE_TIMEOUT=9000\n", [](const sTHREADDATA& s) { EXPECT_EQ(7200, s.iInactive_Timeout); }},
        {"INACTIVE_TIMEOUT=9\n", [](const sTHREADDATA& s) { EXPECT_EQ(10, s.iInactive_Timeout); }},
        {"MAX_OBJECT_SIZE=2\n", [](const sTHREADDATA& s) { EXPECT_EQ(2147483648LL, s.llMaxObjectSize); }},
        {"MAX_OBJECT_SIZE=-5\n", [](const sTHREADDATA& s) { EXPECT_EQ(-1, s.llMaxObjectSize); }},
        {"MAX_OBJECT_SIZE=0\n", [](const sTHREADDATA& s) { EXPECT_EQ(0, s.llMaxObjectSize); }},
        {"MIN_FREE=0\n", [&](const sTHREADDATA& s) { EXPECT_EQ(1073741824LL, s.llMinFree); }},
        {"MIN_FREE=3\n", [&](const sTHREADDATA& s) { EXPECT_EQ(3 * GiB, s.llMinFree); }},
        {"KEEP_ALIVE=true\nKTPD_ACCEPT=TRUE\n", [](const sTHREADDATA& s) {
             // The comparison is case-sensitive: "true" leaves the option off, "TRUE" turns it on.
             EXPECT_EQ(0, s.iKtpd_KeepAlive);
             EXPECT_EQ(1, s.iKtpd_Accept);
         }},
        {"KEEP_ALIVE=TRUE\n", [](const sTHREADDATA& s) { EXPECT_EQ(1, s.iKtpd_KeepAlive); }},
        {"KTPD_USER=SYSTEMX\n", [](const sTHREADDATA& s) { EXPECT_STREQ("SYSTEM", s.szUserType); }},
        {"KTPD_USER=_TMP_\n", [](const sTHREADDATA& s) { EXPECT_STREQ("_TMP_", s.szUserType); }},
        {"KTPD_ID=" + std::string(70, 'k') + "\nAUTH_USERS=a,b\n", [](const sTHREADDATA& s) {
             // Of the 70 characters given, the first 63 are kept.
             EXPECT_EQ(std::string(63, 'k'), s.szInternal_Key);
             EXPECT_STREQ("a,b", s.szAuth_Users);
         }},
    };
    for (const auto& c : cases) {
        // The checks are lambdas and their failures do not name the case, so the trace adds its
        // ini lines.
        SCOPED_TRACE(c.lines);
        write_thread(c.lines);
        c.check(*read_slot());
    }
}

TEST_F(KtpdSettings, IniFileFoundThroughRootFileThenKelvaRoot) {
    // No ktpd.ini exists yet: the path is built from KELVA_ROOT whether or not the file is there.
    EXPECT_EQ(dir_ + "/ktpd.ini", std::string(get_full_path_for_ini_file()));
    // root_b.ini, the first candidate, is absent, so the entry is found in the second one.
    write("root_a.ini", "KTPD_INI=" + dir_ + "/other.ini\nVMQ_INI=x\n");
    write("other.ini", "[KTPD_Thread]\nDATA_TIMEOUT=77\n");
    // Both files now set the same key, so 77 or 55 tells which of them was read.
    write_thread("DATA_TIMEOUT=55\n");
    EXPECT_EQ(dir_ + "/other.ini", std::string(get_full_path_for_ini_file()));
    EXPECT_EQ(77, read_slot()->iData_Timeout);
}

TEST_F(KtpdSettings, WithoutAnyIniEverySettingTakesItsDefault) {
    // The root files do not exist either, so this takes away the last way to find ktpd.ini.
    unsetenv("KELVA_ROOT");
    write_thread("DATA_TIMEOUT=55\nKTPD_BUFSIZE=128\n");  // not reachable without KELVA_ROOT
    auto* s = read_slot();
    EXPECT_EQ(900, s->iData_Timeout);
    EXPECT_EQ(64u, s->ulKtpd_Bufsiz);
    EXPECT_STREQ("SYSTEM", s->szUserType);
}

TEST_F(KtpdSettings, PathAppendPutsExactlyOneSeparator) {
    struct Case {
        const char* dir;
        const char* name;
        std::size_t size;
        const char* want;
    };
    // The size is the room of the whole buffer including the terminator, not what is left behind
    // the directory. With 12, "/var/ctl" takes 8 characters, the separator 1 and the terminator 1,
    // which leaves 2 for "lo".
    const Case cases[] = {
        {"/var/ctl/", ".SHMEM_LOCK", 512, "/var/ctl/.SHMEM_LOCK"},
        {"/var/ctl", ".SHMEM_LOCK", 512, "/var/ctl/.SHMEM_LOCK"},
        {"/var/ctl", "/abs", 512, "/var/ctl/abs"},
        {"/var/ctl/", "/abs", 512, "/var/ctl/abs"},
        {"/var/ctl", "longname", 12, "/var/ctl/lo"},  // bounded by the buffer
    };
    for (const auto& c : cases) {
        char buf[512];
        // The directory has to be in the buffer before the call, and each case starts from a new
        // one.
        std::strcpy(buf, c.dir);
        EXPECT_STREQ(c.want, get_path_append(buf, c.name, c.size)) << c.dir << " + " << c.name;
    }
}

TEST_F(KtpdSettings, ControlAndBinPaths) {
    write("ktpd.ini", "[KTPD_Server]\nCTL_DIRECTORY=/var/ctl/\nBIN_DIRECTORY=/opt/bin\n");
    EXPECT_STREQ("/var/ctl/.SHMEM_LOCK", get_full_ctl_path(".SHMEM_LOCK"));
    EXPECT_STREQ("/opt/bin/tool", get_full_bin_path("tool"));
    // Now the file names no directories, so both paths fall back to ctl and bin below KELVA_ROOT.
    // That the results change also shows that the file is read again after a rewrite.
    write("ktpd.ini", "[KTPD_Server]\nCompresslevel=0\n");
    EXPECT_EQ(dir_ + "/ctl/.SHMEM_LOCK", std::string(get_full_ctl_path(".SHMEM_LOCK")));
    EXPECT_EQ(dir_ + "/bin/tool", std::string(get_full_bin_path("tool")));
}

// Only the first character of the value counts, so "5x" gives '5'. The level is then kept for the
// life of the process, so this test needs to be the first in its process to ask for it; an earlier
// call would have fixed another value.
TEST_F(KtpdSettings, CompressLevelReadOncePerProcess) {
    write("ktpd.ini", "[KTPD_Server]\nCompresslevel=5x\n");
    EXPECT_EQ('5', c_GetCompressLevel());
    write("ktpd.ini", "[KTPD_Server]\nCompresslevel=7\n");
    EXPECT_EQ('5', c_GetCompressLevel());
}

TEST_F(KtpdSettings, HandoffUserMatchesOnlyTheWholeConfiguredName) {
    const std::string user = "HANDOFF_USER_FOR_THE_TESTS_";
    // The prefix check below cuts at 26, which is one character short only while the name has 27.
    ASSERT_EQ(27u, user.size());
    write("ktpd.ini", "[KTPD_Server]\nKTPD_HANDOFF_USER=" + user + "\n");
    EXPECT_EQ(1, ktpd_is_handoff_user(user.c_str()));
    // One character missing and one too many are both refused, so neither side may be compared
    // merely as a prefix of the other.
    EXPECT_EQ(0, ktpd_is_handoff_user(user.substr(0, 26).c_str()));
    EXPECT_EQ(0, ktpd_is_handoff_user((user + "X").c_str()));
    EXPECT_EQ(0, ktpd_is_handoff_user("backup"));
    EXPECT_EQ(0, ktpd_is_handoff_user(nullptr));
    // The shared string buffer keeps nothing of the secret.
    EXPECT_EQ(std::string::npos, std::string(ini_get_string("none", "none", "", "")).find(user));
    // An empty entry, and below it a missing one, must match nobody. Otherwise a login with an
    // empty name would equal the empty setting and count as the hand-off user.
    write("ktpd.ini", "[KTPD_Server]\nKTPD_HANDOFF_USER=\n");
    EXPECT_EQ(0, ktpd_is_handoff_user(""));
    write("ktpd.ini", "[KTPD_Server]\nCompresslevel=0\n");
    EXPECT_EQ(0, ktpd_is_handoff_user(""));
}

}  // namespace

namespace {

TEST_F(KtpdSettings, ServerValuesForTheFrontEnd) {
    write("ktpd.ini",
          "[KTPD_Thread]\nDATA_TIMEOUT=60\n\n[KTPD_Server]\nCTL_DIRECTORY=/c\nKTPD_HTTP_PORT=8080\n"
          "KTPD_MAX_CONNECTIONS=9000\nKTPD_HTTPS_USE_CLIENT_CERT=2\nKTPD_AUTHORIZATION=1\n");
    auto server = std::make_unique<sSERVERDATA>();
    std::memset(server.get(), 0, sizeof(sSERVERDATA));
    ini_read_server_values(server.get());
    // The reader adds the closing separator that the file leaves out.
    EXPECT_STREQ("/c/", server->szCtlDirectory);
    EXPECT_EQ(8080, server->iKtpdHTTP_Port);
    // Only the HTTP port is set in the file, so HTTP is on and SSL is off.
    EXPECT_EQ(1, server->bUseHTTP);
    EXPECT_EQ(0, server->bUseSSL);
    // 9000 is cut to 6120, which is six segments of 1020 slots.
    EXPECT_EQ(6120, server->iMaxConnections);
    // The single value 2 sets two flags: a client certificate is used and it is also required.
    EXPECT_EQ(1, server->bUseClientSSLCert);
    EXPECT_EQ(1, server->bRequireClientSSLCert);
    EXPECT_EQ(1, server->bUseAuthorization);
    // From here to the login retry and child wait time, the file has no entries and the defaults
    // show.
    EXPECT_STREQ("localhost", server->szAuthorizationServer);
    EXPECT_STREQ("NOT_SET", server->szPriorityString);
    EXPECT_EQ(4096, server->iHttpsKeyLength);
    EXPECT_EQ(120, server->iVmqLoginRetry);
    EXPECT_EQ(1800, server->iKtpdHttpChildWaitTimeout);
    // This one comes from [KTPD_Thread], so the server reader uses both sections.
    EXPECT_EQ(60, server->iData_Timeout);
}

TEST(KtpdAddressHelpers, TextualAddresses) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    // A family that is neither IPv4 nor IPv6 gives a fixed text instead of an address.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    // One buffer serves all three calls, so each result is compared before the next call
    // overwrites it.
    char buf[64];
    EXPECT_STREQ("10.1.2.3", GetIpFromSockaddr(reinterpret_cast<sockaddr*>(&v4), buf, sizeof buf));
    EXPECT_STREQ("::1", GetIpFromSockaddr(reinterpret_cast<sockaddr*>(&v6), buf, sizeof buf));
    EXPECT_STREQ("Unknown AF", GetIpFromSockaddr(&other, buf, sizeof buf));
    EXPECT_EQ(1, CheckIfAddressIPv4("10.1.2.3"));
    // An IPv4 address in its IPv6-mapped spelling does not count as IPv4.
    EXPECT_EQ(0, CheckIfAddressIPv4("::ffff:10.1.2.3"));
}

}  // namespace

namespace {

TEST_F(KtpdSettings, BoundedValuesSayWhatHappenedInTheLog) {
    const std::string log_dir = dir_ + "/log";
    fs::create_directories(log_dir);
    // Below KELVA_ROOT the log writer reads its section from kelva.ini.
    write("kelva.ini", "[KTPD_Logging]\nLog_Directory=" + log_dir + "\nLog_Levels=0123456\n");
    // One value for each kind of message: 1000 is above the maximum of 900, 60 lies within its
    // bounds and is only reported, and 5 is below the minimum of 10. The buffer size is out of
    // range too, but is corrected silently.
    write_thread("KTPD_BUFSIZE=0\nUPDATE_THROUGHPUT=1000\nINACTIVE_TIMEOUT=60\nDATA_TIMEOUT=5\n");
    // The log writer opens once per process: run the reader in a child.
    pid_t pid = fork();
    if (pid == 0) {
        char msg[512];
        // The separate exit code tells a log that would not open from other failures of the child.
        if (OpenLog("ktpd_http", 0, msg, sizeof msg) != 0) _exit(3);
        auto slot = std::make_unique<sTHREADDATA>();
        ini_read_thread_values(slot.get());
        // _exit ends the child here without exit handlers, so it neither returns into the test
        // runner nor removes the directory the parent still needs.
        _exit(0);
    }
    int st = 0;
    // The log is read only after the child has ended, when it can write nothing more.
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // The file name carries the process id of the child that wrote it, not that of the test.
    std::ifstream in(log_dir + "/ktpd_http_" + std::to_string(pid) + ".log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos,
              log.find("ini_read_thread_values: UPDATE_THROUGHPUT=1000 is greater than maximal value 900 so set to "
                       "maximal value!"))
        << log;
    EXPECT_NE(std::string::npos, log.find("ini_read_thread_values: Got INACTIVE_TIMEOUT=60")) << log;
    EXPECT_NE(std::string::npos,
              log.find("ini_read_thread_values: DATA_TIMEOUT=5 is less than minimal value 10 so set to minimal value!"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("KTPD_BUFSIZE")) << "the buffer size is not logged";
}

}  // namespace
