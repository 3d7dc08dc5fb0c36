// Backup and restore rates through the public byte calls against one simulator member
// served by a process of its own, as an appliance would be (the rates are the client's;
// the peer shares no heap or address space with it): a file's bytes written in low
// bandwidth (deduplicating) and in high bandwidth, each read back through the read-ahead
// ramp. api_bench.sh runs it next to sha1sum of the same file and prints the ratios.
//   vederivi_api_bench --make FILE MIB   writes MIB MiB of bench data to FILE
//   vederivi_api_bench FILE [low|high]... prints one line per measured step:
//                                         "<step> <bytes> <seconds> <MiB/s>".
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_errors.h"
#include "vederivi/osclt_services.h"
#include "vederivi_sim.hpp"

namespace {

constexpr std::uint32_t kMiB = 1u << 20;
constexpr std::uint32_t kCallSize = kMiB;

template <std::size_t N>
void set(std::uint32_t& size, char (&text)[N], const std::string& value) {
    std::memset(text, 0, N);
    std::memcpy(text, value.data(), value.size());
    size = static_cast<std::uint32_t>(value.size());
}

// The peer process: one member with a store and an object per mode, served until the
// parent closes `stopFd`. Its address and data port go to `readyFd` as one line.
int serve_peer(int readyFd, int stopFd) {
    vederivi_sim::Simulator sim{false};
    vederivi_sim::MemberConfig config;
    config.keep_received = false;
    config.verify_chunks = false;  // the peer's own hashing is not the client's cost
    sim.add_member(config);
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "simulator: %s\n", error.c_str());
        return 1;
    }
    OSCMN_sObjectStoreType store{};
    set(store.Key.StringSize, store.Key.String, "bench");
    store.Status.IsOnline = true;
    store.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
    bool ok = sim.model(0).create_store(store) == 0;
    for (const char* key : {"low", "high"}) {
        OSCMN_sObjectType object{};
        set(object.Key.StringSize, object.Key.String, key);
        object.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        ok = ok && sim.model(0).create_object("bench", object) == 0;
    }
    const std::string line = ok ? sim.address(0) + " " + std::to_string(sim.port(0, vederivi_sim::Port::Data)) + "\n"
                                : std::string("failed\n");
    if (write(readyFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ok = false;
    close(readyFd);
    char c = 0;
    while (ok && read(stopFd, &c, 1) > 0) {
    }
    sim.stop();
    return ok ? 0 : 1;
}

struct Peer {
    pid_t pid = -1;
    int stop = -1;
    std::string address;
    std::uint16_t port = 0;

    // Forked before the bench starts any thread.
    bool start() {
        int ready[2], halt[2];
        if (pipe(ready) != 0 || pipe(halt) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            close(ready[0]);
            close(halt[1]);
            _exit(serve_peer(ready[1], halt[0]));
        }
        close(ready[1]);
        close(halt[0]);
        stop = halt[1];
        std::string line;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') line += c;
        close(ready[0]);
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) return false;
        address = line.substr(0, space);
        port = static_cast<std::uint16_t>(std::atoi(line.c_str() + space + 1));
        return port != 0;
    }

    ~Peer() {
        if (stop >= 0) close(stop);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

struct Bench {
    Peer peer;
    OSCLT_sSessionLogDescriptorType descriptor{};
    OSCLT_sSessionOptionsType options{};
    OSCMN_sCredentialsType creds{};
    std::string dir;

    bool start() {
        if (!peer.start()) {
            std::fprintf(stderr, "simulator did not start\n");
            return false;
        }
        char path[] = "/tmp/vdv_api_bench_XXXXXX";
        if (mkdtemp(path) == nullptr) return false;
        dir = path;
        set(descriptor.SessionLogId.StringSize, descriptor.SessionLogId.String, "bench");
        descriptor.LogLevel = osClt_SessionLogLevel(OSCLT_LOG_LEVEL_ERROR);
        set(descriptor.LogFile.StringSize, descriptor.LogFile.String, dir + "/session.log");
        descriptor.MaxLogfileSize = 64u << 20;
        if (const char* t = std::getenv("BENCH_THREADS")) options.ThreadCount = static_cast<std::uint32_t>(std::atoi(t));
        // BENCH_PLAIN=1: frames without digests and without payload compression.
        if (const char* p = std::getenv("BENCH_PLAIN"); p != nullptr && std::strcmp(p, "1") == 0)
            options.PayloadChecksumsDisabled = options.BodyPayloadCompressionDisabled = true;
        set(creds.VendorStringSize, creds.VendorString, "Kelva");
        set(creds.ProductVersionStringSize, creds.ProductVersionString, "bench 1");
        set(creds.IdentifierStringSize, creds.IdentifierString, "bench");
        return true;
    }

    ~Bench() {
        if (!dir.empty()) {
            unlink((dir + "/session.log").c_str());
            rmdir(dir.c_str());
        }
    }

    bool open(const std::string& key, OSCLT_sSessionHandleType* h) {
        OSCMN_sAddressPortType address{};
        set(address.Address.StringSize, address.Address.String, peer.address);
        address.PortNumber = peer.port;
        OSCMN_sKeyType storeKey{}, objectKey{};
        set(storeKey.StringSize, storeKey.String, "bench");
        set(objectKey.StringSize, objectKey.String, key);
        OSCMN_sStringType ref{};
        OSCMN_sServerPropertiesType props{};
        OSCMN_sObjectStoreType store{};
        OSCMN_sObjectType object{};
        std::uint64_t job = 0;
        const std::int32_t st = osCltData_OpenObjectDataSession(&descriptor, &options, &address, &creds, &storeKey,
                                                                &objectKey, &ref, h, &props, &store, &object, &job);
        if (st != 0) std::fprintf(stderr, "open: %d\n", st);
        return st == 0;
    }
};

// Low-bandwidth section size: BENCH_LOW_BUFFER_MIB, the library's default unless set.
std::uint32_t low_bw_buffer() {
    const char* v = std::getenv("BENCH_LOW_BUFFER_MIB");
    const int mib = v != nullptr ? std::atoi(v) : 0;
    return mib > 0 ? static_cast<std::uint32_t>(mib) * kMiB : OSCLT_LOW_BW_DATA_BUFFER_DEFAULT_SIZE;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void report(const char* step, std::uint64_t bytes, double secs) {
    std::printf("%s %llu %.3f %.1f\n", step, static_cast<unsigned long long>(bytes), secs,
                static_cast<double>(bytes) / kMiB / secs);
    std::fflush(stdout);
}

// Reads the object back once more, untimed, and compares every call's bytes with the
// file's; false (with a line) when they differ or the read fails.
bool same_as_file(Bench& b, const std::string& key, int fd, std::uint64_t total) {
    std::vector<std::uint8_t> got(kCallSize), want(kCallSize);
    OSCLT_sSessionHandleType h{};
    if (!b.open(key, &h)) return false;
    std::uint64_t at = 0;
    std::int32_t st = osCltData_SeekToReadBytes(&h, 0, false, OSCLT_HIGH_BW_DATA_BUFFER_DEFAULT_SIZE);
    while (st == 0 && at < total) {
        OSCMN_sBufferType out{kCallSize, got.data()};
        st = osCltData_ReadBytes(&h, &out);
        if (st != 0 && st != OSCLT_ERR_PARTIAL_DATA) break;
        st = 0;
        if (out.BufferSize == 0 ||
            pread(fd, want.data(), out.BufferSize, static_cast<off_t>(at)) != static_cast<ssize_t>(out.BufferSize) ||
            std::memcmp(got.data(), want.data(), out.BufferSize) != 0) {
            std::fprintf(stderr, "%s: the bytes read back at %llu are not the file's\n", key.c_str(),
                         static_cast<unsigned long long>(at));
            st = -1;
            break;
        }
        at += out.BufferSize;
    }
    OSCMN_sObjectDataJobType job{};
    osCltData_CloseObjectDataSession(&h, &job);
    return st == 0 && at == total;
}

// Writes the file through the byte calls and reads it back; false on any failure.
bool round_trip(Bench& b, const char* file, bool low) {
    const std::string key = low ? "low" : "high";
    const int fd = open(file, O_RDONLY);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    std::vector<std::uint8_t> buffer(kCallSize);
    OSCLT_sSessionHandleType h{};
    if (!b.open(key, &h)) return false;
    std::uint64_t total = 0;
    auto t0 = std::chrono::steady_clock::now();
    std::int32_t st = osCltData_SeekToWriteBytes(&h, 0, true, low, low ? low_bw_buffer() : OSCLT_HIGH_BW_DATA_BUFFER_DEFAULT_SIZE);
    for (ssize_t n; st == 0 && (n = read(fd, buffer.data(), buffer.size())) > 0; total += static_cast<std::uint64_t>(n)) {
        OSCMN_sBufferType in{static_cast<std::uint32_t>(n), buffer.data()};
        st = osCltData_WriteBytes(&h, &in);
    }
    OSCMN_sObjectDataJobType job{};
    if (st == 0) st = osCltData_CloseObjectDataSession(&h, &job);
    if (st != 0) {
        std::fprintf(stderr, "write: %d\n", st);
        return false;
    }
    report(low ? "low-write" : "high-write", total, seconds_since(t0));

    if (!b.open(key, &h)) return false;
    std::uint64_t got = 0;
    t0 = std::chrono::steady_clock::now();
    st = osCltData_SeekToReadBytes(&h, 0, false, OSCLT_HIGH_BW_DATA_BUFFER_DEFAULT_SIZE);
    while (st == 0 && got < total) {
        OSCMN_sBufferType out{kCallSize, buffer.data()};
        st = osCltData_ReadBytes(&h, &out);
        if (st == 0 || st == OSCLT_ERR_PARTIAL_DATA) got += out.BufferSize;
        if (st == OSCLT_ERR_PARTIAL_DATA) st = 0;
    }
    const double secs = seconds_since(t0);
    osCltData_CloseObjectDataSession(&h, &job);
    if (st != 0 || got != total) {
        std::fprintf(stderr, "read: %d after %llu of %llu bytes\n", st, static_cast<unsigned long long>(got),
                     static_cast<unsigned long long>(total));
        return false;
    }
    report(low ? "low-read" : "high-read", got, secs);
    return same_as_file(b, key, fd, total);
}

// Bytes as compressible as ordinary file data: runs and repeats mixed with noise, new
// in every MiB so the store deduplicates nothing of the first write.
bool make_file(const char* file, std::uint32_t mib) {
    FILE* f = std::fopen(file, "wb");
    if (f == nullptr) return false;
    std::vector<std::uint8_t> block(kMiB);
    std::uint32_t x = 12345;
    bool ok = true;
    for (std::uint32_t m = 0; ok && m < mib; ++m) {
        for (std::size_t i = 0; i < block.size(); ++i) {
            x = x * 1103515245 + 12345;
            block[i] = (i / 512) % 3 == 0 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 64 + m);
        }
        ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0)
        return make_file(argv[2], static_cast<std::uint32_t>(std::atoi(argv[3]))) ? 0 : 1;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [low|high]...\n", argv[0]);
        return 2;
    }
    Bench b;
    if (!b.start()) return 1;
    // Each mode once: its object is written fresh.
    std::vector<std::string> modes(argv + 2, argv + argc);
    if (modes.empty()) modes = {"low", "high"};
    for (const auto& m : modes)
        if (!round_trip(b, argv[1], m == "low")) return 1;
    return 0;
}
