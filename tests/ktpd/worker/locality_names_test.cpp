// Locality by address, the file-name check and the administration tool's arguments.
#include <sched.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "ktpd/worker/ktpd_admin.hpp"
#include "ktpd/worker/ktpd_auth.hpp"
#include "ktpd/worker/ktpd_transfer.hpp"
#include "common/linked_list.hpp"

namespace {

struct LocalCase {
    const char* servers;
    const char* clients;
    const char* addr;
    int local;
};

TEST(Locality, DecidedByTheConnectionsAddress) {
    const LocalCase cases[] = {
        {"HOST1", "", "::1", 1},
        {"", "", "127.0.0.1", 1},
        {"", "", "127.3.4.5", 1},
        {"", "", "::ffff:127.0.0.1", 1},
        {"10.1.2.3,host1", "x", "10.1.2.3", 1},
        {"10.1.2.3", "", "::ffff:10.1.2.3", 1},
        {"fe80::1%eth0", "", "fe80::1", 1},
        // Names the client chose, or suffixes of addresses, never make it local.
        {"10.9.9.9", "host1,HOST1A,127.0.0.1,192.0.2.9", "192.0.2.9", 0},
        {"192.0.2.1", "", "192.0.2.10", 0},
        {"10.1.2.3", "", "110.1.2.3", 0},
        {"10.1.2.3", "", "", 0},
        {"10.1.2.3", "", "not-an-address", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsClientLocal(c.servers, c.clients, c.addr), c.local) << c.servers << " / " << c.addr;
}

TEST(Locality, ClientIsTheServerComparesNamesCaseInsensitively) {
    // An entry must match in full, so host1a is not HOST1, and an empty server list matches
    // nobody.
    EXPECT_EQ(IsClientTheServer("HOST1,10.0.0.1", "host1"), 1);
    EXPECT_EQ(IsClientTheServer("HOST1", "host1a"), 0);
    EXPECT_EQ(IsClientTheServer("", "host1"), 0);
}

TEST(FileNames, EveryComponentIsChecked) {
    // A backslash alone is legal, as in d\f, but it does not hide a leading "..": ..\x is refused
    // while ..x passes.
    for (const char* bad : {"a:b", "x/../y", "../x", "./x", "x/..", "a//b", "/abs", "a/./b", "dir/", "..\\x", ""})
        EXPECT_EQ(ktpd_check_filename2(bad), -2) << bad;
    // The ".." starts after 301 characters, so a check that looked only at the start of a long
    // name would miss it.
    const std::string long_attack = std::string(300, 'a') + "/../x";
    EXPECT_EQ(ktpd_check_filename2(long_attack.c_str()), -2);
    for (const char* ok : {"file", "dir/file", "a.b", "..x", "x..", "d\\f"})
        EXPECT_EQ(ktpd_check_filename2(ok), 0) << ok;
}

TEST(ExecCommands, AllowedPerBackend) {
    // out is the built command line when rc is 0, and otherwise the reply text.
    struct Case {
        const char* cmd;
        int type;
        const char* options;
        const char* additional;
        int rc;
        const char* out;
    };
    // The command is matched without regard to case and written in lower case, and the two spaces
    // in "a  b" become one. The option gc goes before status, whereas none adds nothing.
    const Case cases[] = {
        {"list", 1, "none", "", 0, "kx_dedup_interface -d 3 list"},
        {"LIST", 0, "x", "a  b", 0, "kx_dedup_interface -d 3 list a b"},
        {"status", -1, "gc", "--all", 0, "kx_dedup_interface -d 3 gc status --all"},
        {"status", -1, "none", "", 0, "kx_dedup_interface -d 3 status"},
        {"mount", 1, "", "", -1, "Command mount not yet implemented for backend DeDup/DeDup2"},
        {"init", 3, "", "", -1, "Command init not yet implemented for backend VOZ VezevIriv"},
        {"rm", 0, "", "", -1, "Command rm not yet implemented for backend DISK"},
        {"list", 7, "", "", -1, "Unknown backend 7"},
    };
    for (const auto& c : cases) {
        // Fresh zeroed buffers keep the text of one case from satisfying the next. The 3 passed
        // below comes back as "-d 3".
        char line[2048] = {}, reply[1024] = {};
        int rc = prepareCmd(c.cmd, 3, c.options, c.additional, c.type, line, reply);
        EXPECT_EQ(rc, c.rc) << c.cmd;
        EXPECT_STREQ(rc == 0 ? line : reply, c.out);
    }
}

// The names a host is known by include the aliases of the host table, for a client's
// name as for the local machine's own addresses. The host table here is a private copy
// bound over /etc/hosts in a mount namespace of this process.
TEST(LocalityNames, HostTableAliasesAreCollected) {
    // Making the whole tree private matters as much as the new namespace: with shared propagation
    // the bind mount below would also appear over the host's own /etc/hosts.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "needs a private mount namespace (root)";
    const std::filesystem::path hosts = std::filesystem::temp_directory_path() / ("kx_hosts_" + std::to_string(::getpid()));
    // The temporary stream closes at the end of this statement, so the table is completely written
    // before it is mounted.
    std::ofstream(hosts) << "127.0.0.1 localhost kxlocalalias\n192.0.2.50 kxhost.example kxalias1 kxalias2\n";
    ASSERT_EQ(::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0);
    auto names_of = [](const char* host) {
        // The caller owns the list. Its strings are copied into the set before DestLL, so the
        // result outlives it.
        t_LL list = ConsLL();
        iGetFQDNHostnameViaAddrInfo(host, host != nullptr ? static_cast<int>(std::strlen(host)) : 0, list);
        std::set<std::string> out;
        for (char* e = static_cast<char*>(FirstElmLL(list)); IsElmLL(e); e = static_cast<char*>(NextElmLL(e)))
            out.insert(e);
        DestLL(list);
        return out;
    };
    const auto client = names_of("kxhost.example");
    for (const char* n : {"kxhost.example", "kxalias1", "kxalias2", "192.0.2.50"})
        EXPECT_EQ(client.count(n), 1u) << n;
    // A null host asks for the names of the local machine, found from its own addresses through
    // the same table.
    const auto local = names_of(nullptr);
    for (const char* n : {"127.0.0.1", "localhost", "kxlocalalias"}) EXPECT_EQ(local.count(n), 1u) << n;
    ::umount2("/etc/hosts", MNT_DETACH);
    std::filesystem::remove(hosts);
}

}  // namespace
