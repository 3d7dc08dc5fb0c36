// Items per second and bytes per second of the stream analysers on generated streams
// fed in 256 KiB blocks, as the backup writer feeds them. "--write-cpio=PATH" writes
// the 100,000-member archive for the side-by-side run with "cpio -it" (run.sh).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "analysers/ana_state.hpp"
#include "analysers/cpioana_func.hpp"
#include "analysers/mtfana_func.hpp"
#include "analysers/sidfana_func.hpp"
#include "mtf_gen.hpp"
#include "vmq/lis_file.hpp"
#include "write_log.hpp"

namespace {

constexpr int kBlock = 256 * 1024;

std::string hex8(uint64_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08lx", static_cast<unsigned long>(v));
    return b;
}

void newc_member(std::string& out, const std::string& name, size_t size, uint32_t mode = 0100644) {
    const size_t start = out.size();
    out += "070701";
    const uint64_t f[13] = {1, mode, 0, 0, 1, 1600000000, size, 8, 1, 0, 0, name.size() + 1, 0};
    for (uint64_t v : f) out += hex8(v);
    out += name;
    out += '\0';
    while ((out.size() - start) % 4) out += '\0';
    out.append(size, 'd');
    while ((out.size() - start) % 4) out += '\0';
}

std::string cpio_archive(int members, size_t size) {
    std::string a;
    a.reserve(static_cast<size_t>(members) * (size + 140));
    for (int i = 0; i < members; ++i) newc_member(a, "dir" + std::to_string(i / 1000) + "/file" + std::to_string(i), size);
    newc_member(a, "TRAILER!!!", 0, 0);
    return a;
}

std::string mtf_stream(int files, size_t size) {
    using namespace mtfgen;
    Writer w;
    Dblk t;
    t.id = "TAPE";
    t.fixed = fixed_with(48, {{84, le16s(1024)}});
    t.pad_stream = false;
    w.add(t);
    Dblk s;
    s.id = "SSET";
    s.fixed = std::string(48, '\0');
    s.pad_stream = false;
    w.add(s);
    Dblk v;
    v.id = "VOLB";
    v.fixed = std::string(48, '\0');
    v.strings = {{56, "C:"}, {60, "V"}, {64, "H"}};
    v.pad_stream = false;
    w.add(v);
    const std::string date = packed_date(2020, 1, 1, 0, 0, 0);
    const std::string data(size, 'x');
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) {
            Dblk d;
            d.id = "DIRB";
            d.fixed = fixed_with(48, {{56, date}, {61, date}});
            d.strings = {{80, "dir" + std::to_string(i) + std::string(1, '\0')}};
            w.add(d);
        }
        Dblk f;
        f.id = "FILE";
        f.fixed = fixed_with(48, {{56, date}, {61, date}});
        f.strings = {{84, "file" + std::to_string(i)}};
        f.streams = {{"STAN", data}};
        w.add(f);
    }
    return w.finish();
}

std::string le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

std::string sidf_stream(int files, size_t size) {
    std::string out;
    auto rec = [&](bool dir, const std::string& name, size_t dsize) {
        std::string names = le(0, 2) + le(0, 2) + le(1, 1) + le(0, 1) + le(0, 4) + le(0, 4) + le(0, 1) +
                            le(name.size(), 2) + name + '\0';
        const std::string sec = le(0x50220000, 4) + le(0x50220000, 4) + names;
        out += std::string("\0\0\xff\xff\xff\xff\0\0", 8) + le(dir, 1) + le(0, 1) + le(dsize, 4) + le(sec.size(), 2) +
               sec;
        out.append(dsize, 'z');
    };
    for (int i = 0; i < files; ++i) {
        if (i % 100 == 0) rec(true, "/VOL:dir" + std::to_string(i), 0);
        rec(false, "file" + std::to_string(i), size);
    }
    out += std::string("\0\0\xff\xff\xff\xff\0\0", 8);
    return out;
}

template <class Fn>
void run(benchmark::State& state, const std::string& stream, int items, Fn feed) {
    FILE* sink = std::fopen("/dev/null", "w");
    for (auto _ : state) {
        ana_reset_process('0');
        F_list_file = sink;
        for (size_t at = 0; at < stream.size(); at += kBlock) {
            const int n = static_cast<int>(std::min<size_t>(kBlock, stream.size() - at));
            std::string chunk = stream.substr(at, static_cast<size_t>(n));
            feed(chunk.data(), n, at);
        }
        F_list_file = nullptr;
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
    state.counters["items/s"] = benchmark::Counter(static_cast<double>(items) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

void feed_cpio(char* c, int n, size_t) {
    char msg[512];
    cpio_analyze_buffer(c, n, nullptr, nullptr, msg);
}
void feed_mtf(char* c, int n, size_t at) { mtf_analyze_buffer(c, n, at); }
void feed_sidf(char* c, int n, size_t) { sidf_analyze_buffer(c, n, nullptr, nullptr); }

void BM_CpioSmallFiles(benchmark::State& state) {
    static const std::string a = cpio_archive(100000, 100);
    run(state, a, 100000, feed_cpio);
}
void BM_CpioLargeStream(benchmark::State& state) {
    static const std::string a = cpio_archive(64, 4 << 20);
    run(state, a, 64, feed_cpio);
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
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
