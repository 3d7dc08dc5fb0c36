// The installation that "frontend_sim init" writes, read back through the product's own
// readers: root lookup, both ini readers, global variables, file semaphores and the
// worker's settings all find what the worker needs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "common/glbv.hpp"
#include "common/ini_functions.hpp"
#include "peer_test_support.hpp"
#include "run_process.hpp"
#include "common/semaphore.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace fs = std::filesystem;

namespace {

// Writes a fresh installation for each test and points the readers linked into this process at it,
// through KELVA_INI, KELVA_ROOT and the list of root file candidates. These settings belong to the
// whole process, so TearDown withdraws them before the next test gets another scratch directory.
class Installation : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "io");
        auto r = kxtest::run_process({FRONTEND_SIM, "init", (scratch_.path() / "home").string(), "--stubs", STUBS_DIR},
                                     "", scratch_.path() / "io");
        ASSERT_EQ(0, r.exit_code) << r.err;
        // Resolved like the paths that init writes, so that the comparisons below hold behind a
        // symbolic link.
        home_ = fs::canonical(scratch_.path() / "home").string();
        // Only the installation's own root file counts, whatever this machine has in /etc.
        kx::set_root_ini_candidates({scratch_.path() / "absent_a.ini", scratch_.path() / "absent_b.ini"});
        // The last argument 1 replaces a value that the caller's environment may already hold.
        setenv("KELVA_INI", (home_ + "/root.ini").c_str(), 1);
        setenv("KELVA_ROOT", home_.c_str(), 1);
    }
    void TearDown() override {
        kx::set_root_ini_candidates({});
        unsetenv("KELVA_INI");
        unsetenv("KELVA_ROOT");
    }
    // Looks up key through the root file: id names the entry of root.ini that leads to the ini
    // file, and nullptr leads to kx.ini. It uses EXPECT because an ASSERT cannot return from a
    // function with a result.
    std::string read_ini(const char* id, const char* section, const char* key) {
        char value[1024] = {};
        char msg[512] = {};
        EXPECT_EQ(KX_OK, i_READ_INI(id, section, key, value, sizeof value, msg, sizeof msg)) << key << ": " << msg;
        return value;
    }
    kxtest::ScratchDir scratch_;
    std::string home_;
};

TEST_F(Installation, ProductReadersFindTheWorkersConfiguration) {
    // Reader B through the root file.
    EXPECT_EQ(home_ + "/glbv/", read_ini(nullptr, "[Pathes]", "gv_rw_glbv"));
    EXPECT_EQ(home_ + "/ini/ktpd_conf/", read_ini("KTPD_INI", "[KTPD_Server]", "ktpd_conf"));
    EXPECT_EQ("TRUE", read_ini("KTPD_INI", "[KTPD_Thread]", "NO_PADDING"));
    // Relies on the configured directory ending in a slash.
    const std::string conf = read_ini("KTPD_INI", "[KTPD_Server]", "ktpd_conf") + "disk1.ini";
    char value[1024] = {};
    char msg[512] = {};
    // Reads a file by its path, without the root file. It must succeed before value is used as a
    // directory.
    ASSERT_EQ(KX_OK, i_GetPrivateProfileString(conf.c_str(), "[DISK_STORE]", "storage_location", value,
                                               sizeof value, msg, sizeof msg))
        << msg;
    EXPECT_TRUE(fs::is_directory(value)) << value;

    // Reader A: the log writer's section below KELVA_ROOT, the media server's settings.
    const std::string log_ini = szGetFullPathForIniFile("KTPD_INI");
    // Reader A takes the section name without brackets, while reader B above wants "[KTPD_Server]"
    // with them.
    EXPECT_EQ(home_ + "/log", std::string(szGetStringFromIniFile("KTPD_Logging", "Log_Directory", "", log_ini.c_str())));
    EXPECT_EQ(home_ + "/ctl", std::string(VMQ_GetFullPathForDir("", 2)));
    EXPECT_EQ(8, iGetNumberFromIniFile("VMQ_Server", "Maximal_Number_Of_Parallel_Streams", 0,
                                       VMQ_GetFullPathForIniFile()));

    // The worker's own settings and control directory.
    EXPECT_EQ(home_ + "/ktpd.ini", std::string(get_full_path_for_ini_file()));
    EXPECT_EQ(home_ + "/ctl/.SHMEM_LOCK", std::string(get_full_ctl_path(".SHMEM_LOCK")));
    auto slot = std::make_unique<sTHREADDATA>();
    // Starts from a zeroed slot, so the buffer size and user type checked below can only come from
    // ini_read_thread_values.
    std::memset(slot.get(), 0, sizeof(sTHREADDATA));
    ini_read_thread_values(slot.get());
    EXPECT_EQ(64u, slot->ulKtpd_Bufsiz);
    EXPECT_STREQ("SYSTEM", slot->szUserType);
    EXPECT_EQ('0', c_GetCompressLevel());
    // The ordinary login "backup" from passd_users must not be taken for the hand-off user in
    // ktpd.ini.
    EXPECT_EQ(0, ktpd_is_handoff_user("backup"));
}

TEST_F(Installation, GlobalVariablesAndSemaphoresWork) {
    char name[64] = "gv_rw_tmp";
    char value[512] = {};
    EXPECT_EQ(home_ + "/tmp/", std::string(glbv('r', name, value)));
    std::strcpy(name, "gv_ktpd_auth");
    // Only the first character is compared; the text after the '?' is left open.
    EXPECT_EQ('?', glbv('r', name, value)[0]) << "the password check is on by default";

    // The same record serves to take and to release the semaphore. Its file is looked for in
    // between, while it is held, in the work/sem directory that init made; whether the file
    // remains after '-' is not checked.
    SCT_SEMA sema{};
    std::strcpy(sema.szSema, "PASS_PIPE");
    std::strcpy(sema.szCaller, "ktpd_http_conn");
    ASSERT_EQ(KX_SUCCESS, i_SEMA('+', &sema)) << sema.szMsg;
    EXPECT_TRUE(fs::exists(home_ + "/work/sem/PASS_PIPE.sem"));
    EXPECT_EQ(KX_SUCCESS, i_SEMA('-', &sema)) << sema.szMsg;
}

}  // namespace
