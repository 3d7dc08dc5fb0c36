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
#include "common/seams.hpp"
#include "common/text_util.hpp"
#include "dedup_server.hpp"
#include "ktpd/datastore/ds_dedup.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "ktpd/datastore/ds_vederivi.hpp"
#include "rest_server.hpp"
#include "vederivi_sim.hpp"
#include "fake_vmq.hpp"
#include "io_test_env.hpp"

namespace iotest {

// The media-server double's block size and the payload of one of its blocks.
constexpr int kVmqBlock = 4096;
constexpr int kVmqPayload = kVmqBlock - 64;

// A worker logged in to the media-server double "vmq1".
struct VmqEnv : Env {
    explicit VmqEnv(int bps = 0) : vmq(kVmqBlock, bps) {
        std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "vmq1");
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
    // The data of one of the store's blocks.
    virtual size_t payload() const = 0;
    // Cues for the backup that runs next: its close fails, or the transfer is aborted
    // (as the signal handler does) at the write of block k.
    virtual void fail_close() = 0;
    virtual void abort_at_block(int k) = 0;
    // The next worker process: the cues end and the layer's process state is forgotten;
    // the store and the listing directory stay.
    virtual void next_process() = 0;
    // A failed backup stays on the store with a listing that records the failure (the
    // media server), instead of leaving the name as an earlier backup left it.
    virtual bool keeps_failed_savesets() const { return false; }
    // The store finds a saveset by its name (the media-server double holds one saveset
    // and serves it whatever the name).
    virtual bool finds_by_name() const { return true; }
};

// Stands in front of a store's adapter and fails it on cue as the store would fail: a
// close that breaks off before the store has ended the object, or the transfer aborted
// at the write of a block.
class FaultyAdapter : public DsBackendAdapter {
public:
    explicit FaultyAdapter(DsBackendAdapter* inner) : inner_(inner) {}
    bool fail_close = false;
    int abort_at = -1;

    bool reuse_open(DsTransferState& ds) override { return inner_->reuse_open(ds); }
    int open_saveset(DsTransferState& ds, const char* tags) override { return inner_->open_saveset(ds, tags); }
    int write_data(DsTransferState& ds, const char* b, int n) override {
        if (writes_++ == abort_at) {
            ktpd_set_working_state(2);
            ds_abort_saveset();
        }
        return inner_->write_data(ds, b, n);
    }
    int read_data(DsTransferState& ds, char* b, int n) override { return inner_->read_data(ds, b, n); }
    int move_cursor(DsTransferState& ds, int64_t off) override { return inner_->move_cursor(ds, off); }
    int feof(DsTransferState& ds) override { return inner_->feof(ds); }
    int is_stripped(DsTransferState& ds) override { return inner_->is_stripped(ds); }
    // The connection breaks at the close: the store's transfer ends without the close
    // (as when the worker goes away), and the close fails.
    int close_saveset(DsTransferState& ds, const char* tags) override {
        return broken_close(ds, tags) ? -1 : inner_->close_saveset(ds, tags);
    }
    int abort_saveset(DsTransferState& ds, const char* tags) override {
        return broken_close(ds, tags) ? -1 : inner_->abort_saveset(ds, tags);
    }
    int finish_saveset(DsTransferState& ds, bool aborted) override { return inner_->finish_saveset(ds, aborted); }
    void discard_saveset(DsTransferState& ds) override { inner_->discard_saveset(ds); }
    int64_t available_space(DsTransferState& ds) override { return inner_->available_space(ds); }
    void reset_process_state(DsTransferState& ds) override { inner_->reset_process_state(ds); }

private:
    bool broken_close(DsTransferState& ds, const char* tags) {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (!fail_close || p->eSvsAccess != WRITE) return false;
        inner_->abort_saveset(ds, tags);
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Connection to the store lost at the close");
        return true;
    }
    DsBackendAdapter* inner_;
    int writes_ = 0;
};

// A data store: the cues go through a FaultyAdapter in front of the kind's adapter, and
// the next process initialises the channel of the same device again.
class DataStoreBed : public StoreBed {
public:
    size_t payload() const override { return kDsDataPerBlock; }
    void fail_close() override { faulty().fail_close = true; }
    void abort_at_block(int k) override { faulty().abort_at = k; }
    void next_process() override {
        guard_.reset();
        faulty_.reset();
        ktpd_set_working_state(0);
        DSResetProcessState(env().ds.state);
        ASSERT_EQ(env().ds.init(device_), 0) << env().ds.last->szReplyMsg;
    }

protected:
    void set_device(const std::string& device) { device_ = device; }

private:
    FaultyAdapter& faulty() {
        if (!faulty_) {
            const _Backend kind = ds_store_kind_of(env().ds.last).eBackend;
            faulty_ = std::make_unique<FaultyAdapter>(ds_store_kind_of(env().ds.last).adapter);
            guard_ = std::make_unique<kx::SeamGuard<DsBackendAdapter*>>(
                [kind](DsBackendAdapter* a) { return ds_set_backend_adapter(kind, a); }, faulty_.get());
        }
        return *faulty_;
    }
    std::string device_;
    std::unique_ptr<FaultyAdapter> faulty_;
    std::unique_ptr<kx::SeamGuard<DsBackendAdapter*>> guard_;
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
    size_t payload() const override { return kVmqPayload; }
    void fail_close() override { fake().fail_close = true; }
    void abort_at_block(int k) override { fake().interrupt_at = k; }
    void next_process() override {
        fake().fail_close = false;
        fake().interrupt_at = -1;
        ktpd_set_working_state(0);
    }
    bool keeps_failed_savesets() const override { return true; }
    bool finds_by_name() const override { return false; }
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

class DiskStoreBed : public DataStoreBed {
public:
    DiskStoreBed() {
        env_.disk1();
        set_device("disk1");
    }
    Env& env() override { return env_; }
    std::string medium() const override { return "DISK-00001"; }
    // Plain data-store backups read the client's stream block by block into runs of
    // several blocks: the edges of blocks and of runs. A restore reads into a ring of
    // block slots: a stream that goes round it twice.
    std::vector<size_t> edge_sizes() const override {
        const size_t F = kDsDataPerBlock;
        return {0, 1, F - 1, F, F + 1, 8 * F - 1, 8 * F, 8 * F + 1, 16 * F, 17 * F + 5, 53 * F + 11};
    }
    // Blocks are not padded; the segment file counts them.
    void expect_stored(const std::string& name, const std::string& data) override {
        EXPECT_TRUE(
            same_bytes(kxtest::read_file(env_.ds.store + "/DISK-/DISK-00001/" + name + ".data"), data));
        const size_t blocks = (data.size() + kDsDataPerBlock - 1) / kDsDataPerBlock;
        EXPECT_EQ(env_.lis(name, ".dat"), "SAVESET: " + name + " TAPEID: 1 SEGMENT: 1 BLOCKSIZE: 65536 HDRSIZE: 0 HDRSUM: 1 TRLSIZE: 0 TRLSUM: 1\n1:0:1:DISK-00001:" +
                                               std::to_string(blocks) + "\n");
    }
    const char* read_error_text() const override { return std::strerror(EISDIR); }

private:
    Env env_;
};

// A deduplication server in the test process: the Thrift service by a remote device
// name ("127.0.0.1+<port>"), or the REST interface by a local "dedup2" device.
class DedupBed : public DataStoreBed {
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
        set_device(device);
        ASSERT_EQ(env_->ds.init(device), 0) << env_->ds.last->szReplyMsg;
        ASSERT_EQ(env_->ds.last->eBackend, rest_ ? DEDUP2 : DEDUP);
        std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "%s", device.c_str());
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

// A store on the Vederivi appliance simulator in the test process (one member on
// 127.0.0.1 whose store can clone objects), reached through a device file.
class VederiviBed : public DataStoreBed {
public:
    VederiviBed() {
        sim_ = std::make_unique<vederivi_sim::Simulator>(true);
        vederivi_sim::MemberConfig m;
        m.address = "127.0.0.1";
        EXPECT_EQ(sim_->add_member(m), 0);
        std::string error;
        EXPECT_TRUE(sim_->start(&error)) << error;
        OSCMN_sObjectStoreType st;
        std::memset(&st, 0, sizeof st);
        st.Capabilities.SupportCloneExtent = true;
        st.Key.StringSize = static_cast<std::uint32_t>(std::strlen(kStore));
        std::memcpy(st.Key.String, kStore, st.Key.StringSize);
        st.Status.IsOnline = true;
        st.ConfigState = OSCMN_CONFIG_STATE_CONFIGURED;
        st.WritePolicy.WriteBandwidthMode = OSCMN_WRITEBANDWIDTHMODE_BOTH_DEFAULT_HIGH;
        EXPECT_EQ(sim_->model(0).create_store(st), 0);
        set_device("videv");
        next_saveset();
    }
    ~VederiviBed() override {
        env_.reset();
        sim_->stop();
    }
    Env& env() override { return *env_; }
    void next_saveset() override {
        env_.reset();
        env_ = std::make_unique<Env>();
        env_->ds.device("videv", "[DISK_STORE]\nhostname=127.0.0.1\nbackend=vederivi_store\nstorage_location=" +
                                     env_->ds.store + "\nsize=1GB\n[VEDERIVI]\nhostname=127.0.0.1\nvederivi_store=" +
                                     kStore + "\ncommand_port=" +
                                     std::to_string(sim_->port(0, vederivi_sim::Port::Command)) + "\ndata_port=" +
                                     std::to_string(sim_->port(0, vederivi_sim::Port::Data)) + "\n");
        ASSERT_EQ(env_->ds.init("videv"), 0) << env_->ds.last->szReplyMsg;
        ASSERT_EQ(env_->ds.last->eBackend, VI_VEDERIVI_STORE);
        std::snprintf(vmq_session().gc_device_name, sizeof vmq_session().gc_device_name, "videv");
        env_->slot->BDSInitialized = 1;
        env_->slot->iVMQBlockSize = 65536;
        env_->slot->ulKtpd_Bufsiz = 64;
    }
    std::string medium() const override { return "VI-00001"; }
    std::vector<size_t> edge_sizes() const override {
        const size_t F = kDsDataPerBlock;
        return {0, 1, F - 1, F, F + 1, 8 * F + 1};
    }
    // The saveset is the object named by its data file, holding exactly the stream.
    void expect_stored(const std::string& name, const std::string& data) override {
        EXPECT_STREQ(env_->slot->szReply, "");
        const auto o = sim_->model(0).object(kStore, name + ".data");
        ASSERT_TRUE(o.has_value());
        std::vector<std::uint8_t> held;
        sim_->model(0).read_bytes(kStore, name + ".data", 0, o->DataSize, &held);
        EXPECT_TRUE(same_bytes(std::string(held.begin(), held.end()), data));
    }

private:
    static constexpr const char* kStore = "vistore";
    // Retries and polls of the adapter wait on this clock, not in real time.
    kx::FakeClock clock_;
    std::unique_ptr<vederivi_sim::Simulator> sim_;
    kx::SeamGuard<DsBackendAdapter*> adapter_{
        [](DsBackendAdapter* a) { return ds_set_backend_adapter(VI_VEDERIVI_STORE, a); }, ds_vederivi_adapter()};
    std::unique_ptr<Env> env_;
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
        {"Vederivi", [] { return std::unique_ptr<StoreBed>(new VederiviBed); }},
    };
    return rows;
}

}  // namespace iotest
