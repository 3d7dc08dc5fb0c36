// Tests that need private namespaces make them as ordinary users too: the test process
// first becomes the root of a user namespace of its own (its user and group mapped to
// root), where it, and the programs it starts, may make IPC and mount namespaces.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kxtest {

namespace detail {
inline bool write_proc(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}
}  // namespace detail

// Whether this process may make IPC and mount namespaces (CAP_SYS_ADMIN).
inline bool may_make_namespaces() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (caps >> CAP_SYS_ADMIN & 1ULL) != 0;
    }
    return false;
}

// Call while the process has one thread (a user namespace cannot be entered later).
// False with the kernel's reason when it refuses.
inline bool enter_user_namespace(std::string* why) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER) != 0) {
        if (why != nullptr) *why = std::string("the kernel refuses a user namespace: ") + std::strerror(errno);
        return false;
    }
    // Without setgroups denied an unprivileged process may not map its group.
    const bool ok = detail::write_proc("/proc/self/setgroups", "deny") &&
                    detail::write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
                    detail::write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    if (!ok && why != nullptr) *why = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
    return ok;
}

}  // namespace kxtest
