// Write Bytes and Read Bytes against the appliance simulator (strict checks off) with
// payloads of 64 KiB, 1 MiB and 4 MiB, digests and compression off and on, next to a
// plain loopback TCP copy of the same bytes in the same message sizes and the
// single-core MD5 rate, all in the same run. Prints the throughput ratios.
// Goals: digests and compression off, at least 0.7 x the plain copy from 1 MiB up;
// digests on at ThreadCount 4, at least the single-core MD5 rate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tcp_ping_pong.hpp"
#include "vederivi/osclt_transport.h"
#include "vederivi_sim.hpp"

namespace {

// Measures the data-session write and read calls and sets their rates against a raw socket copy
// and an MD5 loop. Every payload run builds its own Session, seeks once, repeats the call in the
// timed loop and compares the bytes after it. The rates travel in the bytes_per_second counter to
// RateReporter, which keys them by benchmark name, and main finds them again by rebuilding those
// names. The argument names given in sizes and the strings built in arg_name and main therefore
// have to agree.
constexpr std::uint32_t kMaxPayload = 4u << 20;
constexpr std::uint32_t kRoom = kMaxPayload + (1u << 20);  // compression's working room

template <std::size_t N>
void set(std::uint32_t& size, char (&text)[N], const char* value) {
    // Clearing the whole array and copying at most N - 1 characters leaves the text terminated.
    // The size comes from the full value, so value has to be shorter than N for the two to match.
    std::memset(text, 0, N);
    std::strncpy(text, value, N - 1);
    size = static_cast<std::uint32_t>(std::strlen(value));
}

// Bytes as compressible as ordinary file data: runs and repeats mixed with noise.
void fill(std::vector<std::uint8_t>& b) {
    // A fixed seed makes the bytes the same on every run, so the rates with compression on can be
    // compared between runs.
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < b.size(); ++i) {
        x = x * 1103515245 + 12345;
        // One 512-byte block in three is noise from the top byte of x; the other two hold runs of
        // 64 equal bytes. For example, i = 512 to 575 all give 8, and the run values wrap to 0 at
        // i = 16384.
        b[i] = (i / 512) % 3 == 0 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 64);
    }
}

// One simulator member with a store and an object, and a data session with a job open.
struct Session {
    vederivi_sim::Simulator sim{false};
    OSCLTTBL_sLogContextType log{};
    OSCLT_sSessionOptionsType options{};
    OSCLTTRN_sClientTransportDataContextType* d = nullptr;
    OSCMNI_sCredentialsSecureModeType member{};
    std::string dir;

    // Returns false with *error set at the first step that fails. What was built by then stays in
    // the members, and the destructor takes it down, so a caller can simply return.
    bool open(bool digests, bool compression, std::string* error) {
        vederivi_sim::MemberConfig config;
        config.keep_received = false;
        sim.add_member(config);
        if (!sim.start(error)) return false;
        // The limit is set to the largest payload of the runs; BM_ReadBytes gives up when the size
        // agreed on is below its payload.
        sim.set_property(0, "MaximumHighBandwidthDataBufferSize", std::to_string(kMaxPayload));
        OSCMN_sObjectStoreType store{};
        set(store.Key.StringSize, store.Key.String, "bench");
        OSCMN_sObjectType object{};
        set(object.Key.StringSize, object.Key.String, "obj");
        // The job started below names this same store and object, so both must exist in the
        // simulator first.
        if (sim.model(0).create_store(store) != 0 || sim.model(0).create_object("bench", object) != 0) {
            *error = "no store";
            return false;
        }
        char path[] = "/tmp/vdv_bytes_bench_XXXXXX";
        if (mkdtemp(path) == nullptr) {
            *error = "no scratch directory";
            return false;
        }
        // dir stays empty until the directory exists, which is how the destructor knows whether
        // there is anything to remove.
        dir = path;
        const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", (dir + "/session.log").c_str(),
                                    &levels, 1u << 20);
        options.MinProtocolVersion = 4;
        options.MaxProtocolVersion = 11;
        // Four threads with digests on is the setting the MD5 goal is stated for; without digests
        // one thread is used, as in the single-stream copy it is compared with.
        options.ThreadCount = digests ? 4 : 1;
        // Both options are phrased as switches to turn a feature off, hence the negations.
        options.PayloadChecksumsDisabled = !digests;
        options.BodyPayloadCompressionDisabled = !compression;
        OSCLT_sCredentialsInternalType creds{};
        set(creds.ClientCredentials.VendorStringSize, creds.ClientCredentials.VendorString, "Kelva");
        set(creds.ClientCredentials.IdentifierStringSize, creds.ClientCredentials.IdentifierString, "bench");
        member.ClientCredentials = creds.ClientCredentials;
        OSCMN_sAddressPortType address{}, resolved{};
        set(address.Address.StringSize, address.Address.String, sim.address(0).c_str());
        address.PortNumber = sim.port(0, vederivi_sim::Port::Data);
        if (osCltTrnData_OpenDataSession(&log, &address, &creds, &options, nullptr, &d, &resolved) != 0) {
            *error = "open failed";
            return false;
        }
        OSCMN_sKeyType sk{}, ok{};
        set(sk.StringSize, sk.String, "bench");
        set(ok.StringSize, ok.String, "obj");
        OSCMN_sStringType ref{};
        OSCMN_sObjectDataJobTeamingType teaming{};
        OSCMN_sServerPropertiesType props{};
        OSCMNI_sKeyHashPolicyType keyHash{};
        std::uint64_t flush = 0, id = 0;
        if (osCltTrnData_StartObjectDataJob(d, &member, &sk, &ok, &ref, &teaming, &props, &store, &object, &flush,
                                            &keyHash, &id) != 0) {
            *error = "start job failed";
            return false;
        }
        return true;
    }
    // The order matters: the data session is closed while the simulator still runs, and the log is
    // unlinked before rmdir, which removes only empty directories.
    ~Session() {
        if (d != nullptr) osCltTrnData_CloseDataSession(&d);
        sim.stop();
        if (!dir.empty()) {
            unlink((dir + "/session.log").c_str());
            rmdir(dir.c_str());
        }
    }
};

void set_bytes(benchmark::State& state, std::uint32_t size) {
    // The iteration count is widened before the multiplication: 1024 iterations of 4 MiB already
    // make 2^32 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * size);
}

void BM_WriteBytes(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const bool digests = state.range(1) != 0, compression = state.range(2) != 0;
    Session s;
    std::string error;
    std::uint32_t agreed = 0;
    // The seek is tried only after open succeeds, so an empty error text below means that the seek
    // was what failed.
    if (!s.open(digests, compression, &error) ||
        osCltTrnData_ObjectSeekToWriteBytes(s.d, &s.member, 0, true, size, &agreed) != 0) {
        state.SkipWithError(error.empty() ? "seek failed" : error.c_str());
        return;
    }
    std::vector<std::uint8_t> source(size), buffer(kRoom);
    fill(source);
    // Without compression this one copy serves every iteration.
    std::memcpy(buffer.data(), source.data(), size);
    for (auto _ : state) {
        if (compression) {  // the call compresses in place: give it the bytes again
            state.PauseTiming();
            std::memcpy(buffer.data(), source.data(), size);
            state.ResumeTiming();
        }
        const OSCMN_sBufferType b{size, buffer.data()};
        if (osCltTrnData_ObjectWriteBytes(s.d, &s.member, 0, &b, kRoom) != 0) {
            // SkipWithError does not leave the loop by itself, so the return is needed. The run is
            // then marked as failed and RateReporter leaves it out.
            state.SkipWithError("write failed");
            return;
        }
    }
    std::vector<std::uint8_t> stored;
    // Checked after timing, straight from the simulator's model, so that a fast call that stored
    // the wrong bytes yields an error and no ratio.
    if (s.sim.model(0).read_bytes("bench", "obj", 0, size, &stored) != 0 || stored.size() != size ||
        std::memcmp(stored.data(), source.data(), size) != 0)
        state.SkipWithError("the simulator does not hold the bytes written");
    set_bytes(state, size);
}

void BM_ReadBytes(benchmark::State& state) {
    const auto size = static_cast<std::uint32_t>(state.range(0));
    const bool digests = state.range(1) != 0, compression = state.range(2) != 0;
    Session s;
    std::string error;
    std::uint32_t agreed = 0;
    std::vector<std::uint8_t> source(size), buffer(kRoom);
    fill(source);
    // The object is filled through the simulator's model and not through the write call, so the
    // read figures do not depend on the write path.
    if (!s.open(digests, compression, &error) || s.sim.model(0).write_bytes("bench", "obj", 0, source) != 0 ||
        osCltTrnData_ObjectSeekToReadBytes(s.d, &s.member, 0, size, &agreed) != 0 || agreed < size) {
        state.SkipWithError(error.empty() ? "seek failed" : error.c_str());
        return;
    }
    bool partial = false;
    for (auto _ : state) {
        // Built anew each time because the call reports the length read in BufferSize, which is
        // compared with size below.
        OSCMN_sBufferType b{size, buffer.data()};
        if (osCltTrnData_ObjectReadBytes(s.d, &s.member, 0, &partial, &b, kRoom) != 0 || b.BufferSize != size) {
            state.SkipWithError("read failed");
            return;
        }
    }
    // This sees the bytes of the last iteration; earlier ones were checked for length alone.
    if (std::memcmp(buffer.data(), source.data(), size) != 0) state.SkipWithError("the bytes read are not those stored");
    set_bytes(state, size);
}

// The same bytes over loopback TCP in the same message sizes: for a write the payload goes
// out and a short answer comes back, for a read the other way round.
void BM_TcpCopy(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool write = state.range(1) != 0;
    // For 64 KiB a write sends 66536 bytes and gets 36 back, while a read sends 1000 and gets
    // 65577.
    const std::size_t request = write ? size + 1000 : 1000, reply = write ? 36 : size + 41;
    bench_tcp::ping_pong(state, request, reply, "copy failed");
    // Counts the payload without the extra message bytes, as the write and read runs do, so that
    // the ratios compare like with like.
    set_bytes(state, static_cast<std::uint32_t>(size));
}

// What one core digests with MD5, as `openssl speed -evp md5` measures it.
void BM_Md5OneCore(benchmark::State& state) {
    std::vector<std::uint8_t> b(1u << 20);
    fill(b);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    for (auto _ : state) EVP_Digest(b.data(), b.size(), out, &n, EVP_md5(), nullptr);
    set_bytes(state, static_cast<std::uint32_t>(b.size()));
}

// Makes 3 x 2 x 2 = 12 runs per benchmark. The order of the arguments is the order in which the
// benchmarks read state.range(0) to state.range(2).
void sizes(benchmark::internal::Benchmark* b) {
    for (const std::int64_t size : {64 << 10, 1 << 20, 4 << 20})
        for (const std::int64_t digests : {0, 1})
            for (const std::int64_t compression : {0, 1}) b->Args({size, digests, compression});
    b->ArgNames({"bytes", "digests", "compression"});
}

// Wall time is the base for the rates, since CPU time of the benchmark thread would miss work done
// in other threads. It also adds the "/real_time" suffix that the lookups in main expect.
BENCHMARK(BM_WriteBytes)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_ReadBytes)->Apply(sizes)->UseRealTime();
BENCHMARK(BM_TcpCopy)->ArgsProduct({{64 << 10, 1 << 20, 4 << 20}, {1, 0}})->ArgNames({"bytes", "write"})->UseRealTime();
BENCHMARK(BM_Md5OneCore)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred) {
                const auto it = r.counters.find("bytes_per_second");
                // A name reported again, as with repetitions, replaces the rate kept before.
                if (it != r.counters.end()) rates[r.benchmark_name()] = it->second;
            }
    }
    std::map<std::string, double> rates;
};

// Rebuilds the name the library gives a run, such as
// "BM_ReadBytes/bytes:65536/digests:1/compression:0/real_time".
std::string arg_name(const char* op, int size, int digests, int compression) {
    return std::string(op) + "/bytes:" + std::to_string(size) + "/digests:" + std::to_string(digests) +
           "/compression:" + std::to_string(compression) + "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A run that was filtered out or failed gives 0, which the loops below treat as no result.
    const auto rate = [&](const std::string& name) {
        const auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    const double md5 = rate("BM_Md5OneCore/real_time");
    for (const char* op : {"BM_WriteBytes", "BM_ReadBytes"}) {
        const int write = std::strcmp(op, "BM_WriteBytes") == 0 ? 1 : 0;
        for (const int size : {64 << 10, 1 << 20, 4 << 20}) {
            const double copy = rate("BM_TcpCopy/bytes:" + std::to_string(size) + "/write:" + std::to_string(write) +
                                     "/real_time");
            for (const int digests : {0, 1})
                for (const int compression : {0, 1}) {
                    const double r = rate(arg_name(op, size, digests, compression));
                    // Skips the line when either side is missing, which also keeps the division
                    // from a zero copy rate.
                    if (r <= 0 || copy <= 0) continue;
                    // op + 3 drops the "BM_" prefix.
                    std::printf("%s %7d bytes digests %d compression %d: %.2f x the plain copy", op + 3, size,
                                digests, compression, r / copy);
                    if (digests != 0 && md5 > 0) std::printf(", %.2f x one core's MD5", r / md5);
                    std::printf("\n");
                }
        }
    }
    // The goals are printed for the reader to compare; the exit status does not depend on them.
    std::printf("goals: digests and compression off from 1 MiB >= 0.70 x the copy; digests on (4 threads) >= 1.00 x "
                "one core's MD5\n");
    benchmark::Shutdown();
    return 0;
}
