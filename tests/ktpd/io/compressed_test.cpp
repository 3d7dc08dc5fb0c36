// Compressed backups: Compresslevel is read once per process, so every case here
// sets it before the first transfer of its process.
#include <zlib.h>

#include <string>

#include "fake_vmq.hpp"
#include "io_test_env.hpp"
#include "ktpd/io/gzbuffer.hpp"

using iotest::Env;
using iotest::fake;

namespace {

// Mixed data: compressible text runs and random stretches.
std::string mixed(size_t n, uint64_t seed) {
    std::string s;
    const std::string rnd = iotest::random_bytes(n, seed);
    size_t i = 0;
    while (s.size() < n) {
        if ((i++ & 1) == 0)
            s += std::string(3000, static_cast<char>('a' + (i % 26)));
        else
            s += rnd.substr(s.size() % (n / 2), 2000);
    }
    s.resize(n);
    return s;
}

// Inflates the payload stream of a compressed saveset independently of the reader.
std::string inflate_payloads(const std::string& gz_stream) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    std::string out(1 << 20, '\0');
    std::string all;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz_stream.data()));
    z.avail_in = static_cast<uInt>(gz_stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        all.append(out.data(), out.size() - z.avail_out);
        if (rc == Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    return all;
}

}  // namespace

TEST(CompressedBackup, DiskStoreBackupIsOneGzipMemberAndRestoresIdentical) {
    Env env("Compresslevel=1\n");
    env.disk1();
    for (size_t size : {size_t{0}, size_t{1000}, size_t{65536 * 3 + 5}, size_t{700000}}) {
        SCOPED_TRACE(size);
        const std::string data = mixed(size == 0 ? 1 : size, size + 3).substr(0, size);
        const std::string name = "SVC" + std::to_string(size);
        ASSERT_EQ(env.backup(name + ":info:none:1:DISK-00001", data), 0) << env.error();
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
        const std::string stored = kxtest::read_file(env.ds.store + "/DISK-/DISK-00001/" + name + ".data");
        // Whole blocks of payload, the last one filled after the gzip trailer.
        EXPECT_EQ(stored.size() % 65472, 0u);
        EXPECT_TRUE(iotest::same_bytes(inflate_payloads(stored), data));
        std::string out;
        ASSERT_EQ(env.restore(name + ":0:0:DISK-00001:1:none", &out), 0) << env.error();
        EXPECT_TRUE(iotest::same_bytes(out, data));
        EXPECT_EQ(static_cast<unsigned long>(env.slot->lChkSum), iotest::adler(data));
    }
}

TEST(CompressedBackup, MediaServerSegmentOffsetsCountCompressedPayload) {
    Env env("Compresslevel=6\n");
    iotest::FakeVmqInstalled vmq(4096, 4);
    std::snprintf(gc_device_name, sizeof gc_device_name, "vmq1");
    env.slot->BDSInitialized = 0;
    env.slot->iVMQBlockSize = 4096;
    const std::string data = iotest::random_bytes(60000, 21);
    ASSERT_EQ(env.backup("SVM:info:none:1:V", data), 0) << env.error();
    const size_t blocks = fake().blocks.size();
    ASSERT_GT(blocks, 8u);
    std::string payload;
    for (const auto& b : fake().blocks) payload += b.substr(64);
    EXPECT_TRUE(iotest::same_bytes(inflate_payloads(payload), data));
    const std::string dat = env.lis("SVM", ".dat");
    EXPECT_NE(dat.find("\n1:" + std::to_string(4 * 4032) + ":2:V:4\n"), std::string::npos) << dat;
    std::string out;
    ASSERT_EQ(env.restore("SVM:0:0:1:1:none", &out), 0) << env.error();
    EXPECT_TRUE(iotest::same_bytes(out, data));
}
