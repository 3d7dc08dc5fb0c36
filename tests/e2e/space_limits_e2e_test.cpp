// The size and free-space limits of a plain file backup ([KTPD_Thread] MAX_OBJECT_SIZE
// and MIN_FREE, both in GiB), through the real worker.
#include <sched.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "worker_e2e_support.hpp"

namespace fs = std::filesystem;
using e2e::Installation;

namespace {

const std::vector<std::string> kIso = {"--isolate", "--dns-auth", "0"};

void set_limits(const Installation& inst, const std::string& min_free, const std::string& max_object) {
    const fs::path ini = inst.home() / "ktpd.ini";
    std::string text = e2e::slurp(ini);
    const std::string key = "MIN_FREE=1\n";
    auto pos = text.find(key);
    ASSERT_NE(pos, std::string::npos);
    std::string repl = "MIN_FREE=" + min_free + "\n";
    if (!max_object.empty()) repl += "MAX_OBJECT_SIZE=" + max_object + "\n";
    text.replace(pos, key.size(), repl);
    std::ofstream(ini, std::ios::trunc) << text;
}

struct MaxCase {
    const char* name;
    const char* max_object;
    int exit_code;
    const char* reply;
};

class MaxObjectSize : public ::testing::TestWithParam<MaxCase> {};

TEST_P(MaxObjectSize, LimitsTheFileBackup) {
    const MaxCase& c = GetParam();
    Installation inst;
    set_limits(inst, "1", c.max_object);
    const auto data = inst.scratch() / "data";
    e2e::write_random(data, 200u << 10, 31);
    auto b = inst.run(kIso, {"BACKUP", ".", "sized", "u", "p", "localhost"}, data);
    EXPECT_EQ(b.exit_code, c.exit_code) << b.err;
    EXPECT_EQ(b.reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(
    Worker, MaxObjectSize,
    ::testing::Values(
        // 0 lets no byte through: the first block already exceeds it.
        MaxCase{"Zero", "0", 1,
                "553 STOR Failed. Write to file failed. Reason: Saveset size exited maximum allowed size  0.00 GiB"},
        MaxCase{"OneGiBNotReached", "1", 0, "OK"},
        MaxCase{"NegativeMeansNoLimit", "-5", 0, "OK"}),
    [](const ::testing::TestParamInfo<MaxCase>& i) { return std::string(i.param.name); });

TEST(MinFree, AboveTheFreeSpaceRefusesBeforeTheFileIsCreated) {
    Installation inst;
    set_limits(inst, "2000000", "");  // about 2 PiB
    const auto data = inst.scratch() / "data";
    e2e::write_random(data, 64u << 10, 37);
    auto b = inst.run(kIso, {"BACKUP", ".", "nospace", "u", "p", "localhost"}, data);
    EXPECT_EQ(b.exit_code, 1) << b.err;
    EXPECT_TRUE(e2e::starts_with(b.reply,
                            "553 STOR Failed. Write to file failed. Reason: Free disk space below minimum free "
                            "[2000000.00 GiB] set by 'ktpd.ini->min_free': "))
        << b.reply;
    EXPECT_FALSE(fs::exists(inst.work() / "nospace"));
}

// A small file system of its own under the work directory, for this test process only.
class SmallWorkFs {
public:
    explicit SmallWorkFs(const fs::path& dir, const std::string& size) : dir_(dir) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        const std::string opts = "size=" + size + ",mode=0755";
        mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) == 0;
    }
    ~SmallWorkFs() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST(MinFree, SpaceRunningOutDuringTheBackupFailsIt) {
    Installation inst;
    set_limits(inst, "1", "");
    // 1 GiB + 2 MiB: 2 MiB above the minimum at the start, and a 4 MiB stream.
    SmallWorkFs small(inst.work(), std::to_string((1u << 30) + (2u << 20)));
    if (!small.mounted()) GTEST_SKIP() << "needs a private mount namespace";
    const auto data = inst.scratch() / "data";
    e2e::write_random(data, 4u << 20, 41);
    auto b = inst.run(kIso, {"BACKUP", ".", "filling", "u", "p", "localhost"}, data);
    EXPECT_EQ(b.exit_code, 1) << b.err;
    EXPECT_TRUE(e2e::starts_with(b.reply, "553 STOR Failed. Write to file failed. Reason: Disk space too low - ")) << b.reply;
    // It stopped once the minimum was reached, not at the end of the stream.
    ASSERT_TRUE(fs::exists(inst.work() / "filling"));
    EXPECT_LT(fs::file_size(inst.work() / "filling"), 3u << 20);
}

}  // namespace
