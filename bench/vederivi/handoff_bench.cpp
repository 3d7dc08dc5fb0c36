// Where the wall time of one worker hand-off goes: a file cut in 64 KiB records, each
// copied into a record buffer and compressed by its own worker started with
// osCltThr_CreateThread and joined before the next starts (the scratchpad's
// record-processing pattern), once with the worker placed where the system puts a new
// thread and once started on the caller's CPU as the scratchpad does. Per record it stamps
//   create  the caller's osCltThr_CreateThread call
//   start   from the call to the worker's first instruction
//   work    osCltLzo_Compress of the record in the worker
//   end     from the worker's last act to the caller's return from the join
// and prints the median and mean of each, the sum of means, and the rate next to the
// same compression on the caller's thread alone.
// Usage: vederivi_handoff_bench FILE [ROUNDS, 1]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "datapath/scratchpad_private.hpp"
#include "vederivi/osclt_datapath_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

double us(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::micro>(b - a).count(); }

struct Job {
    chk::WorkerPlacement placement{};
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    std::vector<std::uint8_t>* out = nullptr;
    Clock::time_point started, compressed, ended;
};


void* worker(void* arg) {
    auto* j = static_cast<Job*>(arg);
    j->started = Clock::now();
    chk::take_back_cpus(j->placement);
    std::uint32_t room = static_cast<std::uint32_t>(j->out->size());
    osCltLzo_Compress(nullptr, j->data, j->size, j->out->data(), &room);
    j->compressed = Clock::now();
    j->ended = Clock::now();
    return nullptr;
}

struct Column {
    std::vector<double> v;
    void print(const char* name) {
        std::sort(v.begin(), v.end());
        double sum = 0;
        for (double x : v) sum += x;
        std::printf("  %-7s median %7.1f us  mean %7.1f us  p90 %7.1f us\n", name, v[v.size() / 2], sum / v.size(),
                    v[v.size() * 9 / 10]);
    }
    double mean() const {
        double sum = 0;
        for (double x : v) sum += x;
        return sum / v.size();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 1;
    constexpr std::uint32_t kRecord = 65536;
    std::vector<std::uint8_t> out(osclt_lzo_output_room(kRecord));
    std::vector<std::uint8_t> record(kRecord);
    for (int round = 0; round < rounds; ++round) {
        for (const bool near : {false, true}) {
            Column create, start, work, end;
            const auto t0 = Clock::now();
            for (std::size_t pos = 0; pos < data.size(); pos += kRecord) {
                Job j;
                j.size = static_cast<std::uint32_t>(std::min<std::size_t>(kRecord, data.size() - pos));
                std::memcpy(record.data(), data.data() + pos, j.size);
                j.data = record.data();
                j.out = &out;
                OSCLTTHREAD_HANDLE h{};
                const auto c0 = Clock::now();
                const std::int32_t rc = near ? chk::start_near_caller(nullptr, &h, worker, &j, &j.placement)
                                             : osCltThr_CreateThread(nullptr, &h, 0, worker, &j);
                if (rc != 0) return 1;
                const auto c1 = Clock::now();
                if (osCltThr_JoinThread(nullptr, h) != 0) return 1;
                const auto joined = Clock::now();
                create.v.push_back(us(c0, c1));
                start.v.push_back(us(c0, j.started));
                work.v.push_back(us(j.started, j.compressed));
                end.v.push_back(us(j.ended, joined));
            }
            const double handed =
                static_cast<double>(data.size()) / 1e6 / std::chrono::duration<double>(Clock::now() - t0).count();
            const auto s0 = Clock::now();
            for (std::size_t pos = 0; pos < data.size(); pos += kRecord) {
                std::uint32_t room = static_cast<std::uint32_t>(out.size());
                const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kRecord, data.size() - pos));
                std::memcpy(record.data(), data.data() + pos, n);
                osCltLzo_Compress(nullptr, record.data(), n, out.data(), &room);
            }
            const double alone =
                static_cast<double>(data.size()) / 1e6 / std::chrono::duration<double>(Clock::now() - s0).count();
            std::printf("round %d, worker %s: %zu records, hand-off per record %.1f MB/s, caller alone %.1f MB/s (%.2f x)\n",
                        round, near ? "on the caller's CPU" : "placed by the system", create.v.size(), handed, alone,
                        handed / alone);
            create.print("create");
            start.print("start");
            work.print("work");
            end.print("end");
            std::printf("  start+work+end means %.1f us\n", start.mean() + work.mean() + end.mean());
        }
    }
    return 0;
}
