// A simulated team member in a process of its own (the vederivi_sim program), for runs in
// which a member is killed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

extern char** environ;

namespace member_process {

struct MemberProcess {
    pid_t pid = -1;
    int out = -1;
    std::string address;
    std::uint16_t commandPort = 0, dataPort = 0;
};

// Starts member `i` on 127.0.0.(i + 2) from a configuration written into `dir`, and waits
// until it listens. Free space differs per member so bids spread sections over all of them.
inline void spawn(const char* program, const std::filesystem::path& dir, int i, MemberProcess* m) {
    const std::string config = (dir / ("m" + std::to_string(i) + ".json")).string();
    {
        std::ofstream f(config);
        f << R"({"strict": true, "members": [{"name": "m)" << i << R"(", "address": "127.0.0.)" << i + 2
          << R"(", "serial": "VSIM-000)" << i + 1 << R"(", "properties": {"DiskCapacity": )"
          << (i + 1) * 10000000000000ULL << "}}]}";
    }
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::string path = program, configFlag = "--config";
    char* argv[] = {path.data(), configFlag.data(), const_cast<char*>(config.c_str()), nullptr};
    const int rc = posix_spawn(&m->pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    m->out = fds[0];
    ASSERT_EQ(rc, 0);
    // Blocks until the member listens and prints "<name> <address> <command> <data>".
    std::string line;
    char ch = 0;
    while (read(m->out, &ch, 1) == 1 && ch != '\n') line += ch;
    std::istringstream in(line);
    std::string name;
    ASSERT_TRUE(in >> name >> m->address >> m->commandPort >> m->dataPort) << "member " << i << ": " << line;
}

// SIGKILL, and waits until the member is gone.
inline void kill_member(MemberProcess* m) {
    ASSERT_EQ(kill(m->pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(m->pid, &status, 0), m->pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    m->pid = -1;
}

// Stops a member still running, which must end cleanly.
inline void stop(MemberProcess* m) {
    if (m->pid > 0) {
        kill(m->pid, SIGTERM);
        int status = 0;
        waitpid(m->pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m->address;
        m->pid = -1;
    }
    if (m->out >= 0) close(m->out);
    m->out = -1;
}

}  // namespace member_process
