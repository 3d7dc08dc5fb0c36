// The vederivi_sim program: one member per process, found through its ready file and
// stopped with SIGTERM; a configured pair of members steered and stopped through the
// control socket.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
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
        // Built before fork(): the child only calls execl.
        const std::string address = "127.0.0." + std::to_string(k);
        const std::string serial = 'P' + std::to_string(k);
        const pid_t pid = fork();
        if (pid == 0) {
            execl(VEDERIVI_SIM, VEDERIVI_SIM, "--strict", "--address", address.c_str(), "--serial",
                  serial.c_str(), "--ready", ready.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit ends the child without running the exit
            // handlers it inherited from the test runner, and 127 makes the status check at the
            // end fail.
            _exit(127);
        }
        pids.push_back(pid);
    }
    for (int k = 2; k <= 4; ++k) {
        const auto ready = dir.path() / ("ready" + std::to_string(k));
        // Polls for at most 500 × 10 ms, about five seconds. A timeout is not reported here: the
        // file then fails to open and the extraction below fails.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(ready);
        std::string name, address;
        std::uint16_t cmd = 0, data = 0;
        ASSERT_TRUE(in >> name >> address >> cmd >> data) << ready;
        EXPECT_EQ(address, "127.0.0." + std::to_string(k));
        Conn conn(address, data);
        ASSERT_TRUE(conn.ok());
        // Protocol 5 goes to the data port and 4 to the command port; both must report the same
        // serial, "P2" for k = 2.
        EXPECT_EQ(serial_of(open_v9(conn, 5)), 'P' + std::to_string(k));
        Conn c2(address, cmd);
        EXPECT_EQ(serial_of(open_v9(c2, 4)), 'P' + std::to_string(k));
    }
    for (pid_t pid : pids) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // WIFEXITED is false for a process killed by the signal itself, so this demands that the
        // program handles SIGTERM and exits with 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(SimProcess, ConfiguredMembersSteeredThroughTheControlSocket) {
    kxtest::ScratchDir dir;
    const auto config = dir.path() / "sim.json";
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before the fork.
    std::ofstream(config) << R"({"members": [
        {"name": "one", "address": "127.0.0.5", "serial": "C1",
         "stores": [{"key": "s", "objects": [{"key": "o", "data": "abc"}]}]},
        {"name": "two", "address": "127.0.0.6", "serial": "C2", "max_version": 7}]})";
    const auto ready = dir.path() / "ready";
    const auto control = dir.path() / "ctl";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(VEDERIVI_SIM, VEDERIVI_SIM, "--config", config.c_str(), "--ready", ready.c_str(), "--control",
              control.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(ready);
    std::string name[2], address[2];
    std::uint16_t cmd[2] = {}, data[2] = {};
    for (int m = 0; m < 2; ++m) ASSERT_TRUE(in >> name[m] >> address[m] >> cmd[m] >> data[m]);
    EXPECT_EQ(name[1], "two");
    EXPECT_EQ(address[1], "127.0.0.6");
    {
        Conn conn(address[1], cmd[1]);
        // The login offers versions 4 to 11; byte 36 of the reply, the fifth of its body, holds
        // the agreed one, here 7 because of max_version.
        const Reply r = conn.exchange(frame(4, 0, 0, login_body(11, 4)));
        EXPECT_EQ(r.frame.at(36), 7);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Copies at most one byte less than the field, so the zeroed sa keeps the path terminated.
    std::strncpy(sa.sun_path, control.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // One line out, one line back without its newline. A closed connection also ends the read,
    // leaving a short or empty answer that fails the comparison.
    auto ask = [fd](const std::string& line) {
        const std::string l = line + "\n";
        EXPECT_EQ(send(fd, l.data(), l.size(), 0), ssize_t(l.size()));
        std::string answer;
        char c;
        while (recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
        return answer;
    };
    EXPECT_EQ(ask("serial two C2-NEW"), "OK");
    {
        Conn conn(address[1], data[1]);
        // Offering only version 7 makes the login settle on the version that the next frame
        // carries.
        conn.exchange(frame(5, 0, 0, login_body(7, 7)));
        const Reply r = conn.exchange(frame(5, 7, 1, properties_body(38, 7, {})));
        EXPECT_EQ(serial_of(r), "C2-NEW");
    }
    const std::string dump = ask("dump");
    // The size 3 is the length of "abc"; the pattern stops there, so further fields may follow.
    EXPECT_NE(dump.find(R"("objects":[{"key":"o","size":3)"), std::string::npos) << dump;
    EXPECT_EQ(ask("quit"), "OK");
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(std::filesystem::exists(control));
}

}  // namespace
