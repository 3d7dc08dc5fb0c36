// Items per second and bytes per second of the stream analysers on generated streams
// fed in 256 KiB blocks, as the backup writer feeds them. "--write-cpio=PATH" writes
// the 100,000-member archive for the side-by-side run with "cpio -it" (run.sh),
// "--write-tar=PATH" the tar archive of as many members for "tar -tf". The tar road
// should keep the items per second of the cpio road.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/cpioana_func.hpp"
#include "ktpd/listing/mtfana_func.hpp"
#include "ktpd/listing/sidfana_func.hpp"
#include "cpio_gen.hpp"
#include "mtf_gen.hpp"
#include "sidf_gen.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"

namespace {

constexpr int kBlock = 256 * 1024;

// The name of member i of the small-file archives, the same in both formats so that
// both roads list the same lines: every tenth is 150 bytes long, which tar keeps in a
// GNU long-name header.
std::string member_name(int i) {
    std::string name = "dir" + std::to_string(i / 1000) + "/file" + std::to_string(i);
    if (i % 10 == 0) name += std::string(150 - name.size(), 'n');
    return name;
}

std::string cpio_archive(int members, size_t size) {
    std::string a;
    a.reserve(static_cast<size_t>(members) * (size + 140));
    const std::string data(size, 'd');
    for (int i = 0; i < members; ++i) a += cpiogen::newc(member_name(i), 0100644, data);
    a += cpiogen::newc("TRAILER!!!", 0, "");
    return a;
}

// A GNU tar header (magic "ustar  "), checksum filled in.
std::string tar_header(const std::string& name, char type, size_t size) {
    std::string h(512, '\0');
    std::memcpy(&h[0], name.data(), std::min<size_t>(name.size(), 100));
    char b[16];
    std::snprintf(b, sizeof b, "%07o", 0644);
    std::memcpy(&h[100], b, 7);
    std::snprintf(b, sizeof b, "%011o", static_cast<unsigned>(size));
    std::memcpy(&h[124], b, 11);
    std::memcpy(&h[136], "14755000000", 11);
    h[156] = type;
    std::memcpy(&h[257], "ustar  ", 8);
    std::memset(&h[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(b, sizeof b, "%06o", sum);
    std::memcpy(&h[148], b, 7);
    return h;
}

// Members of `size` bytes; names longer than the header's field go in a GNU long-name header.
std::string tar_archive(int members, size_t size) {
    std::string a;
    const std::string data = std::string(size, 'd') + std::string((512 - size % 512) % 512, '\0');
    for (int i = 0; i < members; ++i) {
        const std::string name = member_name(i);
        if (name.size() > 100) {
            std::string ln = name + '\0';
            a += tar_header("././@LongLink", 'L', ln.size());
            a += ln + std::string((512 - ln.size() % 512) % 512, '\0');
        }
        a += tar_header(name, '0', size);
        a += data;
    }
    return a + std::string(1024, '\0');
}

std::string mtf_stream(int files, size_t size) {
    using namespace mtfgen;
    Writer w;
    w.add(tape());
    w.add(sset());
    w.add(volb("C:", "V", "H"));
    const std::string data(size, 'x');
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) w.add(dirb("dir" + std::to_string(i) + std::string(1, '\0')));
        w.add(file("file" + std::to_string(i), data));
    }
    return w.finish();
}

std::string sidf_stream(int files, size_t size) {
    using sidfgen::record;
    std::string out;
    const std::string data(size, 'z');
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) out += record(true, "/VOL:dir" + std::to_string(i), 0, "", {}, 0, 0);
        out += record(false, "file" + std::to_string(i), 0, data, {}, 0, 0);
    }
    return out + sidfgen::kMarker;
}

template <class Fn>
void run(benchmark::State& state, const std::string& stream, int items, Fn feed) {
    FILE* sink = std::fopen("/dev/null", "w");
    // The analysers only read their input: one writable copy serves every pass, so the
    // timed loop copies nothing the writer would not.
    std::string blocks = stream;
    AnaState ana;  // as a transfer holds it
    for (auto _ : state) {
        ana_reset_process(ana, '0');
        ana.saveset.F_list_file = sink;
        for (size_t at = 0; at < blocks.size(); at += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, blocks.size() - at));
            feed(ana, blocks.data() + at, n, at);
        }
        ana.saveset.F_list_file = nullptr;
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void feed_cpio(AnaState& a, char* c, int n, size_t) {
    char msg[512];
    cpio_analyze_buffer(a, c, n, nullptr, nullptr, msg);
}
void feed_mtf(AnaState& a, char* c, int n, size_t at) { mtf_analyze_buffer(a, c, n, at); }
void feed_sidf(AnaState& a, char* c, int n, size_t) { sidf_analyze_buffer(a, c, n, nullptr, nullptr); }

void BM_CpioSmallFiles(benchmark::State& state) {
    static const std::string a = cpio_archive(100000, 100);
    run(state, a, 100000, feed_cpio);
}
void BM_CpioLargeStream(benchmark::State& state) {
    static const std::string a = cpio_archive(64, 4 << 20);
    run(state, a, 64, feed_cpio);
}
void BM_TarSmallFiles(benchmark::State& state) {
    static const std::string a = tar_archive(100000, 100);
    run(state, a, 100000, feed_cpio);
}
void BM_MtfLargeStream(benchmark::State& state) {
    static const std::string s = mtf_stream(20000, 10000);
    run(state, s, 20000 + 200, feed_mtf);
}
void BM_SidfLargeStream(benchmark::State& state) {
    static const std::string s = sidf_stream(20000, 10000);
    run(state, s, 20000 + 200, feed_sidf);
}

BENCHMARK(BM_CpioSmallFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpioLargeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TarSmallFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MtfLargeStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidfLargeStream)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    EqualizeLogVars(-1, 0, 0);  // the worker logs at its configured levels; here nothing
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--write-cpio=", 13) == 0) {
            std::ofstream f(argv[i] + 13, std::ios::binary);
            const std::string a = cpio_archive(100000, 100);
            f.write(a.data(), static_cast<std::streamsize>(a.size()));
            return 0;
        }
        if (std::strncmp(argv[i], "--write-tar=", 12) == 0) {
            std::ofstream f(argv[i] + 12, std::ios::binary);
            const std::string a = tar_archive(100000, 100);
            f.write(a.data(), static_cast<std::streamsize>(a.size()));
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
