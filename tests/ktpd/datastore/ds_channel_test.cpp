// Channel claims in a real server-record segment under the front end's key, shared
// by separate worker processes. Each case re-runs itself in a private IPC namespace,
// so the machine's own segments are never touched.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ds_test_env.hpp"
#include "common/fifo_shm.hpp"
#include "ktpd/records/ktpd_shm.hpp"

namespace {

constexpr const char* kNsEnv = "KX_DS_CHANNEL_NS";

// Whether a child of this process may enter a new namespace of the given kinds.
bool can_unshare(int flags) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(::unshare(flags) == 0 ? 0 : 1);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The command that gives the inner run a private IPC namespace: as root directly, as an
// ordinary user inside a user namespace of its own; empty when neither may be made.
std::string unshare_command() {
    if (can_unshare(CLONE_NEWIPC)) return "unshare --ipc";
    if (can_unshare(CLONE_NEWUSER | CLONE_NEWIPC)) return "unshare --user --map-root-user --ipc";
    return "";
}

// Runs the current test again inside a private IPC namespace; true when this is the inner run.
bool inner_run() {
    if (std::getenv(kNsEnv) != nullptr) return true;
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    EXPECT_GT(n, 0);
    exe[n > 0 ? n : 0] = '\0';
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    std::string cmd = std::string(kNsEnv) + "=1 " + unshare_command() + " " + exe + " --gtest_filter=" + filter;
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    return false;
}

struct Segment {
    Segment() {
        id = ::shmget(kKtpdShmKey, sizeof(sSERVERDATA), IPC_CREAT | IPC_EXCL | 0600);
        EXPECT_NE(id, -1) << std::strerror(errno);
        server = static_cast<sSERVERDATA*>(::shmat(id, nullptr, 0));
        EXPECT_NE(server, reinterpret_cast<sSERVERDATA*>(-1));
    }
    ~Segment() {
        ::shmdt(server);
        ::shmctl(id, IPC_RMID, nullptr);
    }
    int id = -1;
    sSERVERDATA* server = nullptr;
};

// A worker: attaches the segment by key, initialises its channel, and reports the
// entry it got (0..1019), 1020 for a full table, 1021 for another failure.
int worker(const std::string& device, int start_fd) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (start_fd >= 0) {
        char c;
        if (::read(start_fd, &c, 1) != 1) ::_exit(99);
    }
    int id = -1;
    void* addr = attach_shmem(kKtpdShmKey, &id, sizeof(sSERVERDATA), 0);
    if (addr == reinterpret_cast<void*>(-1)) ::_exit(98);
    auto* server = static_cast<sSERVERDATA*>(addr);
    DsChannelState channel;
    DSInfoStruct* ch = nullptr;
    int rc = DSInitialize(channel, &ch, server->sDSInfoStructArray, device.c_str());
    if (rc == 0) ::_exit(static_cast<int>((channel.shared - server->sDSInfoStructArray) % 256));
    if (std::strcmp(ch->szReplyMsg, "All DataStore channels used (1020)") == 0) ::_exit(200);
    ::_exit(201);
}

int wait_for(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChannelTable : public ::testing::Test {
protected:
    // The segment lives under the front end's real key: never outside a private namespace.
    void SetUp() override {
        if (std::getenv(kNsEnv) == nullptr && unshare_command().empty())
            GTEST_SKIP() << "needs a private IPC namespace (root, or user namespaces allowed to ordinary users)";
    }
    void prepare() {
        env = std::make_unique<dstest::DsEnv>();
        for (const char* d : {"disk1", "disk2", "racerA", "racerB"}) env->disk_device(d);
        seg = std::make_unique<Segment>();
        lock_path = env->cfg.dir / ".SHMEM_LOCK";
        ASSERT_EQ(create_lock(lock_path.c_str(), &lock_fd), 0);
        DSSetChannelLockFd(lock_fd);
    }
    void TearDown() override {
        DSSetChannelLockFd(-1);
        if (lock_fd > 0) remove_lock(lock_fd);
        seg.reset();
        env.reset();
    }
    std::unique_ptr<dstest::DsEnv> env;
    std::unique_ptr<Segment> seg;
    std::string lock_path;
    int lock_fd = -1;
};

}  // namespace

TEST_F(ChannelTable, ClaimAndReuseAcrossWorkers) {
    if (!inner_run()) return;
    prepare();
    EXPECT_EQ(wait_for(worker("disk1", -1)), 0);
    EXPECT_STREQ(seg->server->sDSInfoStructArray[0].szDeviceName, "disk1");
    EXPECT_EQ(wait_for(worker("disk1", -1)), 0);
    EXPECT_EQ(wait_for(worker("disk2", -1)), 1);
    EXPECT_EQ(wait_for(worker("disk2+", -1)), 1);
    EXPECT_EQ(wait_for(worker("disk1+", -1)), 0);
    EXPECT_STREQ(seg->server->sDSInfoStructArray[2].szDeviceName, "");
    EXPECT_EQ(seg->server->sDSInfoStructArray[0].eBackend, DISK);
    EXPECT_STREQ(seg->server->sDSInfoStructArray[1].szReplyMsg, "ok");
}

TEST_F(ChannelTable, TwoWorkersRaceForTheLastFreeEntry) {
    if (!inner_run()) return;
    prepare();
    DSInfoStruct* table = seg->server->sDSInfoStructArray;
    for (int i = 0; i < kDsChannels - 1; ++i) std::snprintf(table[i].szDeviceName, 512, "busy%d", i);
    for (int round = 0; round < 10; ++round) {
        std::memset(&table[kDsChannels - 1], 0, sizeof(DSInfoStruct));
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t a = worker("racerA", go[0]);
        pid_t b = worker("racerB", go[0]);
        ::close(go[0]);
        ASSERT_EQ(::write(go[1], "xx", 2), 2);
        ::close(go[1]);
        int ra = wait_for(a), rb = wait_for(b);
        const int last = (kDsChannels - 1) % 256;
        ASSERT_TRUE((ra == last && rb == 200) || (ra == 200 && rb == last)) << ra << " " << rb;
        EXPECT_STREQ(table[kDsChannels - 1].szDeviceName, ra == last ? "racerA" : "racerB");
    }
}

TEST_F(ChannelTable, ClaimWaitsForTheChannelLock) {
    if (!inner_run()) return;
    prepare();
    // Another process (here: the test itself) holds the lock file.
    int other = ::open(lock_path.c_str(), O_RDWR);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::lockf(other, F_LOCK, 0), 0);
    pid_t w = worker("disk1", -1);
    ::usleep(300 * 1000);
    int status = 0;
    EXPECT_EQ(::waitpid(w, &status, WNOHANG), 0);
    EXPECT_STREQ(seg->server->sDSInfoStructArray[0].szDeviceName, "");
    ASSERT_EQ(::lockf(other, F_ULOCK, 0), 0);
    EXPECT_EQ(wait_for(w), 0);
    EXPECT_STREQ(seg->server->sDSInfoStructArray[0].szDeviceName, "disk1");
    ::close(other);
}
