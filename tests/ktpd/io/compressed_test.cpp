// Compressed backups: Compresslevel is read once per process, so every case here
// sets it before the first transfer of its process.
#include <zlib.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>

#include "fake_vmq.hpp"
#include "io_test_env.hpp"
#include "ktpd/io/gzbuffer.hpp"
#include "ktpd/listing/analysers.hpp"
#include "tar_gen.hpp"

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

using targen::padded;
std::string header(const std::string& name, char type, size_t size) {
    return targen::with_checksum(targen::tar_header(name, type, size));
}

// Raw-inflates a compressed stream from a full-flush point on, as a selective restore does.
std::string inflate_from(const std::string& stream, size_t at, size_t want) {
    z_stream z{};
    inflateInit2(&z, -15);
    std::string out(want, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data() + at));
    z.avail_in = static_cast<uInt>(stream.size() - at);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(want);
    while (z.avail_out > 0 && inflate(&z, Z_SYNC_FLUSH) == Z_OK) {
    }
    out.resize(want - z.avail_out);
    inflateEnd(&z);
    return out;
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
    std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "vmq1");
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

// Every item of a compressed tar backup can be restored on its own from the compressed
// start its listing line gives, including a member whose extension header went out with
// the input block before the one holding the member's own header: a GNU long name right
// at the end of the block, and pax records so long and incompressible that the out block
// holding the extension header is written before the member's name is known.
TEST(CompressedBackup, EachListedItemDecompressesFromItsOwnStart) {
    Env env("Compresslevel=1\n");
    env.disk1();
    const std::string long_name = "d/" + std::string(148, 'n');
    const std::string path_rec = "160 path=" + long_name + "\n";
    ASSERT_EQ(160u, path_rec.size());
    // Input blocks are 65536 bytes; each archive's extension header and data end one.
    const struct {
        const char* what;
        std::string lead;  // "a" and its data, up to the extension header
        std::string ext;   // the extension header and its data
        std::string member_name;
    } cases[] = {
        {"GNU long name", header("a", '0', 64000) + padded(mixed(64000, 5)),
         header("././@LongLink", 'L', long_name.size() + 1) + padded(long_name + '\0'),
         long_name.substr(0, 100)},
        // Incompressible, "a" fills the first input block and most of the first out block;
        // the extension fills the second input block, and its records fill that out block.
        {"pax records", header("a", '0', 65024) + iotest::random_bytes(65024, 7),
         header("PaxHeaders/x", 'x', 65024) + path_rec + "64864 comment=" + iotest::random_bytes(64849, 8) +
             "\n",
         "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string svs = std::string("SVT") + c.ext[156];
        const std::string member = header(c.member_name, '0', 3000) + padded(mixed(3000, 6));
        const std::string z = header("z", '0', 10) + padded("0123456789");
        const std::string arc = c.lead + c.ext + member + z + std::string(1024, '\0');
        ASSERT_EQ(0u, (c.lead.size() + c.ext.size()) % 65536);
        ana_reset_process(env.ctx->ana, '1');  // a worker analyses one archive in its life
        ASSERT_EQ(0, env.backup(svs + ":info:cpio:1:DISK-00001", arc)) << env.error();
        const std::string stored = kxtest::read_file(env.ds.store + "/DISK-/DISK-00001/" + svs + ".data");
        ASSERT_TRUE(iotest::same_bytes(inflate_payloads(stored), arc));

        const struct {
            std::string name;
            size_t raw;
        } items[] = {
            {"a", 0}, {long_name, c.lead.size()}, {"z", c.lead.size() + c.ext.size() + member.size()}};
        const std::string lis = env.lis(svs, ".lis");
        for (const auto& it : items) {
            SCOPED_TRACE(it.name);
            std::smatch m;
            const std::regex line("\n\"" + it.name + "\" f [^\n]*? ([0-9]+)_([0-9]+)( [0-9]+_[0-9]+)?(\n|$)");
            ASSERT_TRUE(std::regex_search(lis, m, line)) << lis;
            EXPECT_EQ(std::to_string(it.raw), m[1].str());
            const size_t compr = std::stoul(m[2].str());
            ASSERT_LT(compr, stored.size());
            const std::string want = arc.substr(it.raw, 2048);
            EXPECT_TRUE(iotest::same_bytes(inflate_from(stored, compr, want.size()), want));
        }
    }
}
