// Test bed of the backup and restore roads: a configuration with a listing
// directory and a disk data store, a worker slot whose descriptor-3 stream is a pipe
// or a file, generated stream data, and a media-server double behind the switch.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ktpd/datastore/ds_backends.hpp"
#include "ds_test_env.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"

namespace iotest {

// xorshift bytes: fast, reproducible, incompressible enough.
inline std::string random_bytes(size_t n, uint64_t seed) {
    std::string s(n, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&s[i], &x, 8);
    }
    for (; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s[i] = static_cast<char>(x);
    }
    return s;
}

// Compares large byte strings without printing them.
inline ::testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
    return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                         << ", first difference at " << i;
}

inline unsigned long adler(const std::string& s) {
    return adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
}

// Feeds a string into a pipe from a thread; the slot reads the other end. By default it
// writes 64 KiB at a time; `pieces` gives the sizes of its writes instead, taken in turn,
// with a pause after each so that a reader finds one piece at a time, and a pipe large
// enough to hold the largest piece.
class Feeder {
public:
    explicit Feeder(std::string data, bool close_early = false, std::vector<size_t> pieces = {})
        : data_(std::move(data)) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        if (!pieces.empty()) ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(*std::max_element(pieces.begin(), pieces.end())));
        else pieces = {65536};
        read_ = ::fdopen(fds[0], "rb");
        const int w = fds[1];
        const bool early = close_early;
        const bool pause = pieces.size() > 1;
        thread_ = std::thread([this, w, early, pieces, pause] {
            size_t off = 0;
            const size_t stop = early ? data_.size() / 2 : data_.size();
            for (size_t k = 0; off < stop; ++k) {
                ssize_t n = ::write(w, data_.data() + off, std::min<size_t>(pieces[k % pieces.size()], stop - off));
                if (n <= 0) break;
                off += static_cast<size_t>(n);
                if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(w);
        });
    }
    ~Feeder() { join(); }
    FILE* stream() const { return read_; }
    // Closes the reading end first, so a writer the backup stopped reading from ends too.
    void join() {
        if (read_ != nullptr) std::fclose(read_);
        read_ = nullptr;
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string data_;
    FILE* read_ = nullptr;
    std::thread thread_;
};

struct Env {
    // The transfer's context, carried from road to road as the worker's main carries it;
    // the data store's state is its store state, as the roads use it.
    std::unique_ptr<TransferContext> ctx = std::make_unique<TransferContext>();
    dstest::DsEnv ds{"", &ctx->store};
    std::string lis_dir;
    std::unique_ptr<sTHREADDATA> slot = std::make_unique<sTHREADDATA>();
    std::vector<char> err = std::vector<char>(16384, '\0');

    explicit Env(const std::string& server_extra = "") {
        ctx->session = &vmq_session();
        lis_dir = ds.cfg.dir / "lis/";
        std::filesystem::create_directories(lis_dir);
        kxtest::write_file(ds.cfg.kx_ini, "[Pathes]\ngv_rw_glbv=" + ds.cfg.glbv_dir + "\ngv_rw_work=" +
                                              ds.cfg.work_dir + "\ngv_ro_bin=" + ds.cfg.bin_dir +
                                              "\ngv_rw_vmqlis=" + lis_dir + "\n[SERVER]\n");
        kxtest::write_file(ds.cfg.ktpd, "[KTPD_Server]\nktpd_conf=" + ds.conf_dir + "\n" + server_extra +
                                            "[KTPD_Thread]\n");
        std::signal(SIGPIPE, SIG_IGN);
        vmq_session().bVmqLoggedIn = 0;
        vmq_session().bIsTape = 0;
        ktpd_set_working_state(0);
    }
    // The disk data store "disk1" with the medium directory of DISK-00001.
    void disk1() {
        ds.disk_device("disk1");
        ASSERT_EQ(ds.init("disk1"), 0);
        std::filesystem::create_directories(ds.store + "/DISK-/DISK-00001");
        std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "disk1");
        slot->BDSInitialized = 1;
        slot->iVMQBlockSize = 65536;
        slot->ulKtpd_Bufsiz = 64;
    }
    std::string lis(const std::string& name, const char* ext) { return kxtest::read_file(lis_dir + name + ext); }
    const char* error() const { return err.data(); }

    int backup(const std::string& arg, const std::string& data, bool close_early = false,
               std::vector<size_t> pieces = {}) {
        Feeder f(data, close_early, std::move(pieces));
        slot->stream = f.stream();
        const int r = ktpd_vmq_stor_i(*ctx, slot.get(), arg.c_str(), err.data());
        f.join();
        slot->stream = nullptr;
        return r;
    }
    // Restores into a file and returns what reached it.
    int restore(const std::string& arg, std::string* out) {
        const std::string path = ds.cfg.dir / "restored.bin";
        slot->stream = std::fopen(path.c_str(), "wb");
        const int r = ktpd_vmq_retr_i(*ctx, slot.get(), arg.c_str(), err.data());
        std::fclose(slot->stream);
        slot->stream = nullptr;
        *out = kxtest::read_file(path);
        return r;
    }
};

}  // namespace iotest
