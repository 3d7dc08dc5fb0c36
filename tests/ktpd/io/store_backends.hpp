// The stores the backup writer and the restore reader serve, as test beds: each row
// of kStores makes the bed of one back end. A suite parameterised over the table runs
// its cases against every store; a new back end joins it by adding a row.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/seam_guard.hpp"
#include "common/text_util.hpp"
#include "dedup_server.hpp"
#include "ktpd/datastore/ds_dedup.hpp"
#include "rest_server.hpp"
#include "fake_vmq.hpp"
#include "io_test_env.hpp"

namespace iotest {

// The media-server double's block size and the payload of one of its blocks.
constexpr int kVmqBlock = 4096;
constexpr int kVmqPayload = kVmqBlock - 64;

// A worker logged in to the media-server double "vmq1".
struct VmqEnv : Env {
    explicit VmqEnv(int bps = 0) : vmq(kVmqBlock, bps) {
        std::snprintf(gc_device_name, sizeof gc_device_name, "vmq1");
        slot->BDSInitialized = 0;
        slot->iVMQBlockSize = kVmqBlock;
        slot->ulKtpd_Bufsiz = 64;
    }
    FakeVmqInstalled vmq;
    // The payload of every stored block, in order.
    std::string stored() const {
        std::string s;
        for (const auto& b : fake().blocks) s += b.substr(64);
        return s;
    }
};

// One store as the writer/reader cases see it.
class StoreBed {
public:
    virtual ~StoreBed() = default;
    virtual Env& env() = 0;
    // Called before each backup of a series: a store that keeps one saveset at a time
    // starts afresh.
    virtual void next_saveset() {}
    // Medium field of the backup argument, and the medium field of a restore argument.
    virtual std::string medium() const = 0;
    virtual std::string restore_medium() const { return medium(); }
    // Whether the store pads the last block (a stream ending in 0 then has a case of its own).
    virtual bool pads_blocks() const { return false; }
    // Stream lengths around this store's block edges.
    virtual std::vector<size_t> edge_sizes() const = 0;
    // What the store holds of the backup of `data` under `name` is right.
    virtual void expect_stored(const std::string& name, const std::string& data) = 0;
    // The text a failed read of the client's stream leaves, when the store fixes it.
    virtual const char* read_error_text() const { return nullptr; }
};

class MediaServerBed : public StoreBed {
public:
    MediaServerBed() { next_saveset(); }
    Env& env() override { return *env_; }
    void next_saveset() override {
        env_.reset();
        env_ = std::make_unique<VmqEnv>();
    }
    std::string medium() const override { return "V"; }
    std::string restore_medium() const override { return "1"; }
    bool pads_blocks() const override { return true; }
    std::vector<size_t> edge_sizes() const override {
        const size_t F = kVmqPayload;
        return {0, 1, F - 1, F, F + 1, 3 * F, 100000};
    }
    // Plain backups are padded to whole blocks (0x00 after a stream not ending in 0),
    // the header room stays zero and the media server gets a trailer and READY.
    void expect_stored(const std::string&, const std::string& data) override {
        const size_t blocks = data.size() / kVmqPayload + 1;
        EXPECT_STREQ(env_->slot->szReply, "");
        ASSERT_EQ(fake().blocks.size(), blocks);
        EXPECT_TRUE(same_bytes(env_->stored(), data + std::string(blocks * kVmqPayload - data.size(), '\0')));
        for (const auto& b : fake().blocks) EXPECT_EQ(b.substr(0, 64), std::string(64, '\0'));
        EXPECT_EQ(kx::glbv_get("gv_vmq_eom_vmq1"), "READY");
        EXPECT_EQ(fake().trailers, 1);
    }

private:
    std::unique_ptr<VmqEnv> env_;
};

class DiskStoreBed : public StoreBed {
public:
    DiskStoreBed() { env_.disk1(); }
    Env& env() override { return env_; }
    std::string medium() const override { return "DISK-00001"; }
    // Plain data-store backups read the client's stream block by block into runs of
    // several blocks: the edges of blocks and of runs.
    std::vector<size_t> edge_sizes() const override {
        const size_t F = kDsDataPerBlock;
        return {0, 1, F - 1, F, F + 1, 8 * F - 1, 8 * F, 8 * F + 1, 16 * F, 17 * F + 5};
    }
    // Blocks are not padded; the segment file counts them.
    void expect_stored(const std::string& name, const std::string& data) override {
        EXPECT_TRUE(
            same_bytes(kxtest::read_file(env_.ds.store + "/DISK-/DISK-00001/" + name + ".data"), data));
        const size_t blocks = (data.size() + kDsDataPerBlock - 1) / kDsDataPerBlock;
        EXPECT_EQ(env_.lis(name, ".dat"), "SAVESET: " + name + " TAPEID: 1 SEGMENT: 1 BLOCKSIZE: 65536\n1:0:1:DISK-00001:" +
                                               std::to_string(blocks) + "\n");
    }
    const char* read_error_text() const override { return std::strerror(EISDIR); }

private:
    Env env_;
};

// A deduplication server in the test process: the Thrift service by a remote device
// name ("127.0.0.1+<port>"), or the REST interface by a local "dedup2" device.
class DedupBed : public StoreBed {
public:
    explicit DedupBed(bool rest) : rest_(rest) {
        if (rest_) {
            rest_server_.start(0);
        } else {
            thrift_server_.start();
        }
        next_saveset();
    }
    Env& env() override { return *env_; }
    void next_saveset() override {
        init_.reset();
        env_.reset();
        env_ = std::make_unique<Env>();
        init_ = std::make_unique<kx::SeamGuard<DsDedupInitCalls>>(ds_set_dedup_init_calls, ds_dedup_real_init_calls());
        const int port = rest_ ? rest_server_.port() : thrift_server_.port();
        std::string device = "127.0.0.1+" + std::to_string(port);
        if (rest_) {
            // A device file, not a remote name: a failed Thrift probe would leave the
            // Thrift client's one session refusing later connects in this process.
            device = "dd2";
            env_->ds.device(device, "[DISK_STORE]\nhostname=127.0.0.1\nbackend=dedup2\nport=" + std::to_string(port) +
                                        "\nstorage_location=" + env_->ds.store + "\nsize=10GB\n");
        }
        ASSERT_EQ(env_->ds.init(device), 0) << env_->ds.last->szReplyMsg;
        ASSERT_EQ(env_->ds.last->eBackend, rest_ ? DEDUP2 : DEDUP);
        std::snprintf(gc_device_name, sizeof gc_device_name, "%s", device.c_str());
        env_->slot->BDSInitialized = 1;
        env_->slot->iVMQBlockSize = 65536;
        env_->slot->ulKtpd_Bufsiz = 64;
    }
    std::string medium() const override { return "DISK-00001"; }
    std::vector<size_t> edge_sizes() const override {
        const size_t F = kDsDataPerBlock;
        return {0, 1, F - 1, F, F + 1, 8 * F + 1, 17 * F + 5};
    }
    void expect_stored(const std::string& name, const std::string& data) override {
        EXPECT_STREQ(env_->slot->szReply, "");
        if (rest_) {
            EXPECT_EQ(rest_server_.object_size(name + ".data"), data.size());
        }
    }

private:
    bool rest_;
    dedup_server::Server thrift_server_;
    dedup_rest::RestServer rest_server_;
    // The real clients and adapters, installed before the worker's environment.
    kx::SeamGuard<DsBackendAdapter*> thrift_{[](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP, a); },
                                             ds_dedup_thrift_adapter()};
    kx::SeamGuard<DsBackendAdapter*> rest_adapter_{
        [](DsBackendAdapter* a) { return ds_set_backend_adapter(DEDUP2, a); }, ds_dedup_rest_adapter()};
    std::unique_ptr<Env> env_;
    std::unique_ptr<kx::SeamGuard<DsDedupInitCalls>> init_;
};

struct StoreRow {
    const char* name;
    std::function<std::unique_ptr<StoreBed>()> make;
};

inline void PrintTo(const StoreRow& row, std::ostream* os) { *os << row.name; }

inline const std::vector<StoreRow>& stores() {
    static const std::vector<StoreRow> rows = {
        {"MediaServer", [] { return std::unique_ptr<StoreBed>(new MediaServerBed); }},
        {"DiskStore", [] { return std::unique_ptr<StoreBed>(new DiskStoreBed); }},
        {"DedupThrift", [] { return std::unique_ptr<StoreBed>(new DedupBed(false)); }},
        {"DedupRest", [] { return std::unique_ptr<StoreBed>(new DedupBed(true)); }},
    };
    return rows;
}

}  // namespace iotest
