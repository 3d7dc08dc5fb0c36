// A worker configuration with a device-configuration directory and a disk store,
// a private channel table, and test doubles for the deduplication clients.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/seam_guard.hpp"
#include "ktpd/datastore/ds_backends.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "kx_test_env.hpp"

namespace dstest {

// Record of what the deduplication doubles were called with. The counts grow with every call,
// while the other fields hold the latest arguments. probe_result goes the other way: a test sets
// it and the probe double returns it. An afh_mode of -1 means no mode was recorded yet.
struct DedupCalls {
    int probe_result = 0;
    int probes = 0;
    std::string probe_host;
    int probe_port = 0;
    int afh_mode = -1;
    std::string afh_host;
    int afh_port = 0;
    int inits = 0;
    std::string init_host, init_transport;
    int init_port = 0;
};

// The doubles are lambdas that capture nothing, so they reach their record through this one
// static, which all tests in the process share.
inline DedupCalls& dedup_calls() {
    static DedupCalls c;
    return c;
}

// Clears the shared record first, so a test must set probe_result after this runs, which for a
// DsEnv means after its construction.
inline DsDedupInitCalls dedup_doubles() {
    dedup_calls() = DedupCalls{};
    DsDedupInitCalls calls;
    calls.ktpd_valdrift_init = [](const char* h, int p) {
        auto& c = dedup_calls();
        c.probes++;
        c.probe_host = h;
        c.probe_port = p;
        return c.probe_result;
    };
    calls.afh_set_default = [](int mode, const char* h, int p) {
        auto& c = dedup_calls();
        c.afh_mode = mode;
        c.afh_host = h;
        c.afh_port = p;
    };
    calls.dedup_init_v4 = [](const char* h, int p, const char* t, DsLogCallback log) {
        auto& c = dedup_calls();
        c.inits++;
        c.init_host = h;
        c.init_port = p;
        c.init_transport = t;
        // The callback is only checked for presence; it is not kept in the record.
        EXPECT_NE(log, nullptr);
    };
    return calls;
}

// Percent-encodes everything but letters and digits.
inline std::string url_encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because isalnum is undefined for negative values and the
    // shift below must give an index from 0 to 15. For example ':' is 0x3A, giving digits 3 and
    // 10, so "%3A".
    for (unsigned char c : s) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A port on which nothing listens.
inline int dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes the bind pick a free one, which getsockname then reads back. The
    // socket closes without ever listening, so a connection to that port finds no server.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The same seed and length give the same bytes on each run, so a test can compare stored data with
// what it wrote.
inline std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Reads `blocks` blocks (all when negative) from the open data-store saveset; the last
// reply code in `code`, the reply text of a failure in `reply`.
inline std::string read_blocks(DsTransferState& ds, int blocks, int* code = nullptr, std::string* reply = nullptr) {
    std::string out;
    std::vector<char> block(kDsBlockSize);
    // With zero blocks nothing is read and `code` keeps its earlier value.
    for (int i = 0; blocks < 0 || i < blocks; ++i) {
        BCK_MESSAGE r{};
        r.bDSInterface = 1;
        r.un.ReadWrite.pBuffer = block.data();
        const int rc = read_data_common(ds, &r);
        // -1 stands for a failed call, whatever reply code came with it.
        if (code != nullptr) *code = rc != 0 ? -1 : r.ReplyCode;
        if (rc != 0) {
            if (reply != nullptr) *reply = r.ReplyMsg;
            break;
        }
        // The byte count includes the block header, which is cut off here. This comes before the
        // reply code check because the block that reports the end of data can still carry data.
        if (r.un.ReadWrite.NumberOfBytesRead > 0)
            out.append(block.data() + kBlockHeaderSize, r.un.ReadWrite.NumberOfBytesRead - kBlockHeaderSize);
        if (r.ReplyCode != eOK) break;
    }
    return out;
}

// Moves the open data-store saveset to the start of a block.
inline int seek_block(DsTransferState& ds, uint64_t block) {
    BCK_MESSAGE m{};
    m.bDSInterface = 1;
    // The offset counts whole blocks, headers included, from the start of the saveset and not from
    // the current position, so the same call seeks backwards too.
    m.un.MoveTape.biBytesToSkip = block * kDsBlockSize;
    return move_tape_common(ds, &m);
}

// The transfer's data-store state is the env's own, or the one a bed of a higher layer
// shares (the worker's transfer context).
class DsEnv {
public:
    explicit DsEnv(const std::string& thread_section = "", DsTransferState* shared = nullptr)
        : state(shared != nullptr ? *shared : own_) {
        // The trailing slash matters: device() appends the file name directly to this string.
        conf_dir = cfg.dir / "conf/";
        store = cfg.dir / "store";
        std::filesystem::create_directories(conf_dir);
        std::filesystem::create_directories(store);
        // The section text comes last, so it may also open further sections of its own.
        kxtest::write_file(cfg.ktpd, "[KTPD_Server]\nktpd_conf=" + conf_dir + "\n[KTPD_Thread]\n" + thread_section);
        table.assign(kDsChannels, DSInfoStruct{});
        DSResetProcessState(state);
    }
    ~DsEnv() { DSResetProcessState(state); }
    // Writes <conf>/<device>.ini.
    void device(const std::string& name, const std::string& text) {
        kxtest::write_file(conf_dir + name + ".ini", text);
    }
    // The extra lines follow the size, so they belong to [DISK_STORE] unless they begin with
    // another section header.
    void disk_device(const std::string& name, const std::string& size = "500GB", const std::string& extra = "") {
        device(name, "[DISK_STORE]\nstorage_location=" + store + "\nsize=" + size + "\n" + extra);
    }
    int init(const std::string& name, DSInfoStruct** out = nullptr) {
        DSInfoStruct* ch = nullptr;
        int rc = DSInitialize(state.channel, &ch, table.data(), name.c_str());
        // Set on failure as well, so a test can look at the channel's reply text after a failed
        // set-up.
        last = ch;
        if (out != nullptr) *out = ch;
        return rc;
    }
private:
    // Left unused when a shared state is passed; that one must outlive this env, whose destructor
    // resets it.
    DsTransferState own_;

public:
    DsTransferState& state;
    kxtest::ConfigTree cfg;
    // Members are initialised before the constructor body runs, so the doubles are handed over
    // before the configuration is written and the state reset.
    kx::SeamGuard<DsDedupInitCalls> dedup{ds_set_dedup_init_calls, dedup_doubles()};
    std::string conf_dir, store;
    std::vector<DSInfoStruct> table;
    DSInfoStruct* last = nullptr;
};

}  // namespace dstest
