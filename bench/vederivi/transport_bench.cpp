// Data-port GetServerProperties round trips against the appliance simulator, next to a
// plain loopback TCP ping-pong that moves the same byte counts per exchange, in the same
// run; prints the ratio of the two times per exchange. Goal: at most 3 x.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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

// Filled by BM_DataGetServerProperties from the session's transport statistics and read by
// BM_TcpPingPong, so both exchanges move the same byte counts. Zero means that no exchange has
// been measured yet.
std::uint64_t g_requestBytes = 0;
std::uint64_t g_replyBytes = 0;

template <std::size_t N>
void set(std::uint32_t& size, char (&text)[N], const char* value) {
    // N is deduced from the array, so a plain pointer does not compile here. Clearing all N bytes
    // and copying at most N - 1 keeps the text terminated; the size leaves the terminator out, so
    // "bench" gives 5.
    std::memset(text, 0, N);
    std::strncpy(text, value, N - 1);
    size = static_cast<std::uint32_t>(std::strlen(value));
}

// Starts a one-member simulator in this process, opens a data session to its data port and times
// one GetServerProperties call per iteration. Setup and teardown stay outside the state loop and
// so outside the measured time.
void BM_DataGetServerProperties(benchmark::State& state) {
    vederivi_sim::Simulator sim(false);
    sim.add_member(vederivi_sim::MemberConfig{});
    std::string error;
    if (!sim.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    OSCLTTBL_sLogContextType log{};
    const OSCLT_sSessionLogLevelType levels = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
    char dir[] = "/tmp/vdv_trn_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        state.SkipWithError("no scratch directory");
        return;
    }
    const std::string logPath = std::string(dir) + "/session.log";
    osCltTbl_InitTubeLogContext(&log, OSCLTTBL_DATA_MODULE, "B", 1, "bench", logPath.c_str(), &levels, 1u << 20);
    OSCLT_sSessionOptionsType options{};
    options.MinProtocolVersion = 4;
    options.MaxProtocolVersion = 11;
    options.ThreadCount = 1;
    options.BodyPayloadCompressionDisabled = true;
    OSCLT_sCredentialsInternalType creds{};
    set(creds.ClientCredentials.VendorStringSize, creds.ClientCredentials.VendorString, "Kelva");
    set(creds.ClientCredentials.IdentifierStringSize, creds.ClientCredentials.IdentifierString, "bench");
    OSCMN_sAddressPortType address{}, resolved{};
    set(address.Address.StringSize, address.Address.String, sim.address(0).c_str());
    address.PortNumber = sim.port(0, vederivi_sim::Port::Data);
    OSCLTTRN_sClientTransportDataContextType* d = nullptr;
    const std::int32_t opened = osCltTrnData_OpenDataSession(&log, &address, &creds, &options, nullptr, &d, &resolved);
    if (opened != 0) {
        state.SkipWithError(("open failed: " + std::to_string(opened)).c_str());
        return;
    }
    OSCMNI_sCredentialsSecureModeType member{};
    member.ClientCredentials = creds.ClientCredentials;
    OSCMN_sStringType version{};
    set(version.StringSize, version.String, "bench");
    OSCMN_sServerPropertiesType props{};
    OSCMN_sTransportStatisticsType before{}, after{};
    // One exchange between two statistics snapshots, ahead of the timed loop. The difference is
    // the cost of a single exchange, without the bytes that opening the session moved.
    osCltTrnData_GetTransportStatistics(d, &before);
    osCltTrnData_GetServerProperties(d, &member, &version, &props);
    osCltTrnData_GetTransportStatistics(d, &after);
    g_requestBytes = after.TotalBytesTransmitted - before.TotalBytesTransmitted;
    g_replyBytes = after.TotalBytesReceived - before.TotalBytesReceived;
    for (auto _ : state) {
        if (osCltTrnData_GetServerProperties(d, &member, &version, &props) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break; the cleanup below
            // still runs.
            state.SkipWithError("exchange failed");
            break;
        }
    }
    state.counters["request_bytes"] = static_cast<double>(g_requestBytes);
    state.counters["reply_bytes"] = static_cast<double>(g_replyBytes);
    // The session is closed while its peer is still up, and the log is unlinked before the rmdir,
    // which removes only an empty directory.
    osCltTrnData_CloseDataSession(&d);
    sim.stop();
    unlink(logPath.c_str());
    rmdir(dir);
}

void BM_TcpPingPong(benchmark::State& state) {
    // The fixed sizes apply when the counts are still zero, for example when a benchmark filter
    // selects the ping-pong alone.
    const std::size_t request = g_requestBytes != 0 ? g_requestBytes : 2132;
    const std::size_t reply = g_replyBytes != 0 ? g_replyBytes : 1483;
    bench_tcp::ping_pong(state, request, reply, "ping-pong failed");
    state.counters["request_bytes"] = static_cast<double>(request);
    state.counters["reply_bytes"] = static_cast<double>(reply);
}

// CPU time is the whole process's (client, simulator or echo thread): on a loaded machine
// the wall-clock ratio wanders with the neighbours, the CPU ratio much less.
BENCHMARK(BM_DataGetServerProperties)->UseRealTime()->MeasureProcessCPUTime();
// Keep this registered after the other benchmark: they run in registration order, and this one
// needs the byte counts that one stores.
BENCHMARK(BM_TcpPingPong)->UseRealTime()->MeasureProcessCPUTime();

// Console output plus the time per exchange of each benchmark, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred) {
                // Failed runs are left out, so main finds no time for them and prints no ratio. A
                // later run of the same name replaces the earlier one.
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
    }
    std::map<std::string, double> times;
    std::map<std::string, double> cpu;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double gsp = 0, ping = 0, gspCpu = 0, pingCpu = 0;
    // Names are compared by prefix because UseRealTime and MeasureProcessCPUTime append suffixes
    // to them. Both times are in the same default unit, so it cancels: 45000 ns against 15000 ns
    // prints 3.00.
    for (const auto& [name, t] : reporter.times) {
        if (name.rfind("BM_DataGetServerProperties", 0) == 0) gsp = t, gspCpu = reporter.cpu[name];
        if (name.rfind("BM_TcpPingPong", 0) == 0) ping = t, pingCpu = reporter.cpu[name];
    }
    if (gsp > 0 && ping > 0)
        std::printf("GetServerProperties per exchange / ping-pong of the same bytes: %.2f x wall, %.2f x process CPU "
                    "(goal <= 3.00)\n",
                    gsp / ping, pingCpu > 0 ? gspCpu / pingCpu : 0.0);
    benchmark::Shutdown();
    return 0;
}
