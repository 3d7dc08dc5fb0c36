// The vederivi_sim program: one member per process, found through its ready file and
// stopped with SIGTERM.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "sim_client.hpp"

namespace {

using namespace simtest;

TEST(SimProcess, OneMemberPerProcessWithReadyFiles) {
    kxtest::ScratchDir dir;
    std::vector<pid_t> pids;
    for (int k = 2; k <= 4; ++k) {
        const std::string ready = (dir.path() / ("ready" + std::to_string(k))).string();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string address = "127.0.0." + std::to_string(k);
            const std::string serial = "P" + std::to_string(k);
            execl(VEDERIVI_SIM, VEDERIVI_SIM, "--strict", "--address", address.c_str(), "--serial", serial.c_str(),
                  "--ready", ready.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (int k = 2; k <= 4; ++k) {
        const auto ready = dir.path() / ("ready" + std::to_string(k));
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(ready);
        std::string name, address;
        std::uint16_t cmd = 0, data = 0;
        ASSERT_TRUE(in >> name >> address >> cmd >> data) << ready;
        EXPECT_EQ(address, "127.0.0." + std::to_string(k));
        Conn conn(address, data);
        ASSERT_TRUE(conn.ok());
        EXPECT_EQ(serial_of(open_v9(conn, 5)), "P" + std::to_string(k));
        Conn c2(address, cmd);
        EXPECT_EQ(serial_of(open_v9(c2, 4)), "P" + std::to_string(k));
    }
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

}  // namespace
