/*
 * Runs a site inquiry end to end against a simulator started on an installation that another
 * program has just set up. The fixture lets a child process create that installation, then points
 * the environment and the root ini candidates at it. The test starts the simulator on the same
 * directory, logs in for inquiry and compares the whole reply.
 */
#include <fcntl.h>

#include "vmq_test_support.hpp"
#include "ktpd/mediaserver/site_inquire.hpp"

namespace vmqtest {
namespace {

// The simulator serves the media-server ini that frontend_sim writes for a local
// installation, and the client finds it through that installation's root file.
class FrontendHome : public VmqHome {
protected:
    void SetUp() override {
        VmqHome::SetUp();
        if (IsSkipped()) return;
        fe = home + "/fe";
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::execl(FRONTEND_SIM_PATH, "frontend_sim", "init", fe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        // When the exec fails the child exits with 127, so a program that cannot be started also
        // stops the set-up here.
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        // canonical() needs an existing path, so it has to follow the wait for the child.
        fe = std::filesystem::canonical(fe).string();
        ::setenv("KELVA_INI", (fe + "/root.ini").c_str(), 1);
        ::setenv("KELVA_ROOT", fe.c_str(), 1);
        kx::set_root_ini_candidates({fe + "/none.ini", fe + "/root.ini"});
    }
    std::string fe;
};

TEST_F(FrontendHome, SiteInquireAgainstTheSimulatorOfAnInstallation) {
    start_sim_with({"--home", fe, "--state", "3"});
    BCK_MESSAGE m = login_record("vmq1", ltINQUIRE);
    ASSERT_EQ(login_to_VMQ_i(&m, nullptr), 0) << m.ReplyMsg;
    EXPECT_EQ(uiSharedMemSize, 1048576u);
    char option[] = "status";
    char reply[1024];
    EXPECT_EQ(ktpd_vmq_inquire(option, reply, sizeof reply), 0);
    EXPECT_STREQ(reply, "213-VMQ Inquire status begin\r\n    STATUS:VMQ_READ\r\n213 VMQ Inquire status end\r\n");
    EXPECT_TRUE(std::filesystem::exists(fe + "/vmq/requests.log"));
}

}  // namespace
}  // namespace vmqtest
