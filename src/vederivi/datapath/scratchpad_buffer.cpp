// Scratchpad records on their way to the server: the per-partition list of buffered
// records, the record-processing worker that compresses and frames one record into the
// transport buffer, and the transport worker that sends the swapped-out buffer.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>

#include "scratchpad_private.hpp"

// One task at a time on a thread kept for the context's life. A record of 64 KiB is
// framed in a few microseconds; a thread started and joined for each record cost several
// times that (the start, its stack, the join), so the write ran at a fraction of the
// compressor's pace. Tasks still run one after the other, in the order they are handed
// over, and each is waited for as a joined thread was. A task the kept thread has not
// taken up by the time it is waited for is run by the waiter itself: on a busy machine
// the wake-up of a sleeping thread can take longer than the task, and the waiter would
// only sit idle meanwhile.
struct OSCLTSP_sKeptWorkerType {
    static constexpr int kIdle = 0, kHanded = 1, kRunning = 2;
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<int> state{kIdle};
    OSCLTTHREAD_FUNCTION task = nullptr;  // set while idle, read by whoever takes it up
    void* arg = nullptr;
    bool stop = false;  // under mu
    bool watch = false;  // the process may run on more than one CPU
    OSCLTTHREAD_HANDLE thread{};

    // Moves a handed task to running on the calling side: true when this side got it.
    bool claim(int to) {
        int handed = kHanded;
        return state.compare_exchange_strong(handed, to, std::memory_order_acq_rel);
    }
};

namespace {

constexpr const char* kSrc = "objectstoreclient/lib/src/mod_scratchpad/ScratchPadPrivate";
constexpr std::uint32_t kHeader = OSCMNI_SCRATCHPAD_RECORD_HEADER_SIZE;

struct ProcessArgs {
    sp::Ctx* pScratchPadContext;
    sp::Record* pRecord;
    bool FreeRecord;
};

// Watches for `done` for up to 20 microseconds where the other side may be running on
// another CPU: a record is handed over, or framed, within that time more often than not,
// and sleeping would cost the other side a wake-up of the sleeper that on a busy machine
// can take longer than the record. True when `done` came true meanwhile.
template <typename Done>
bool watch_briefly(const OSCLTSP_sKeptWorkerType* w, Done done) {
    if (!w->watch) return done();
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    for (unsigned k = 0;; ++k) {
        if (done()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if ((k & 15) == 15 && std::chrono::steady_clock::now() >= until) return done();
    }
}

void* kept_worker_loop(void* p) {
    auto* w = static_cast<OSCLTSP_sKeptWorkerType*>(p);
    for (;;) {
        if (!watch_briefly(w, [w] { return w->state.load() == OSCLTSP_sKeptWorkerType::kHanded; })) {
            std::unique_lock lock(w->mu);
            w->cv.wait(lock, [w] { return w->state.load() == OSCLTSP_sKeptWorkerType::kHanded || w->stop; });
            if (w->state.load() != OSCLTSP_sKeptWorkerType::kHanded) return nullptr;  // stopped, nothing handed
        }
        if (!w->claim(OSCLTSP_sKeptWorkerType::kRunning)) continue;  // the waiter took it up
        w->task(w->arg);
        {
            std::lock_guard lock(w->mu);
            w->state.store(OSCLTSP_sKeptWorkerType::kIdle, std::memory_order_release);
        }
        w->cv.notify_all();
    }
}

// Hands body(arg) to the slot's kept thread, starting that thread first when the slot has
// none; the slot must have no task outstanding. A failure leaves nothing running.
std::int32_t start_in_slot(const OSCLTTBL_sLogContextType* log, OSCLTSP_sThreadInfoType* t, OSCLTTHREAD_FUNCTION body,
                           void* arg) {
    if (t->pKeptWorker == nullptr) {
        auto* w = new (std::nothrow) OSCLTSP_sKeptWorkerType;
        if (w == nullptr) return OSCLT_CLTERR_MALLOC_FAILURE;
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        w->watch = sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
        if (const std::int32_t rc = osCltThr_CreateThread(log, &w->thread, 0, kept_worker_loop, w); rc != 0) {
            delete w;
            return rc;
        }
        t->pKeptWorker = w;
    }
    OSCLTSP_sKeptWorkerType* w = t->pKeptWorker;
    {
        std::lock_guard lock(w->mu);
        w->task = body;
        w->arg = arg;
        w->state.store(OSCLTSP_sKeptWorkerType::kHanded, std::memory_order_release);
    }
    w->cv.notify_all();
    return 0;
}

void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) p[bytes - 1 - k] = static_cast<std::uint8_t>(v >> (8 * k));
}

std::int32_t frame_record(sp::Ctx* c, sp::Record* r) {
    const auto* log = &c->LogContext;
    OSCMNI_sScratchPadRecordType& h = r->Header;
    const std::uint32_t R = r->Data.BufferSize;
    const std::uint8_t* valid = r->Data.pBufferLocation + h.StartOfRecordData;
    std::uint8_t* packed = nullptr;
    std::uint32_t dataBytes = h.LogicalSize;
    const std::uint8_t* data = valid;
    auto& tb = c->TransportBuffer;
    if (OSCLTSPPRV_IS_VARIABLE_BLOCK_PARTITION(h.PartitionId)) {
        std::uint32_t room = OSCLTSPPRV_CALCULATE_COMPRESSION_BUFFER_SIZE(h.LogicalSize);
        // When even the largest output fits the room left, the frame goes where it is
        // compressed and is not copied again; nothing is pushed either way.
        const bool inPlace = std::uint64_t{kHeader} + room <= OSCLTSPPRV_TRANSPORT_BUFFER_FRAMING_LIMIT - tb.Offset;
        packed = inPlace ? tb.Buffer.pBufferLocation + tb.Offset + kHeader : chk::worker_scratch(room);
        if (packed == nullptr) CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %u bytes", room);
        chk::Timer timer;
        // A record LZO provably cannot shorten goes plain without being compressed first.
        const bool plain = chk::lzo_finds_no_match(valid, h.LogicalSize);
        const std::int32_t rc = plain ? 0 : osCltLzo_Compress(log, valid, h.LogicalSize, packed, &room);
        if (plain) room = h.LogicalSize;
        sp::add_stat(c->Statistics.RecordCompressionTime, timer.micros());
        if (rc != 0) CHK_FAIL(log, rc, "Failed to compress ScratchPad record");
        if (room < h.LogicalSize) {
            h.CompressionAlgorithm = OSCLTCHK_LZO1X_1_COMPRESSION;
            h.PhysicalSize = room;
            dataBytes = room;
            data = packed;
        } else {
            h.CompressionAlgorithm = OSCLTCHK_NO_COMPRESSION;
            h.PhysicalSize = h.LogicalSize;
        }
    } else {
        h.CompressionAlgorithm = OSCLTCHK_NO_COMPRESSION;
        h.PhysicalSize = R;
    }
    std::int32_t status = 0;
    if (kHeader + dataBytes > OSCLTSPPRV_TRANSPORT_BUFFER_FRAMING_LIMIT - tb.Offset) {
        if (auto rc = sp::osCltSPPrv_FlushTransportBuffer(c); rc != 0)
            CHK_FAIL(log, rc, "Failed to flush ScratchPad transport buffer");
    }
    if (kHeader + dataBytes > OSCLTSPPRV_TRANSPORT_BUFFER_FRAMING_LIMIT - tb.Offset) {
        osCltTbl_Log(log, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__,
                     "Frame of %u bytes does not fit the transport buffer at %u.", kHeader + dataBytes, tb.Offset);
        status = EOSCLT_MOD_TRANSPORT_FRAMING_BUFFER_OVERRUN_ERROR;
    } else {
        std::uint8_t* at = tb.Buffer.pBufferLocation + tb.Offset;
        sp::put_frame_header(at, h);
        if (at + kHeader != data) std::memcpy(at + kHeader, data, dataBytes);
        h.ClientDataEncryptionAlgorithm = 0;
        std::memset(h.ClientDataEncryptionTweak, 0, sizeof h.ClientDataEncryptionTweak);
        tb.RecordCount += 1;
        tb.Offset += kHeader + dataBytes;
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Framed partition %hu record %lu/%u+%u", h.PartitionId,
                     static_cast<unsigned long>(h.PartitionOffset), h.StartOfRecordData, h.LogicalSize);
    }
    if (status != 0) return chk::fail(log, kSrc, __func__, status);
    return 0;
}

void* osCltSPPrv_WriteProcessRecordThread(void* arg) {
    auto* a = static_cast<ProcessArgs*>(arg);
    sp::Ctx* c = a->pScratchPadContext;
    chk::Timer timer;
    const std::int32_t rc = frame_record(c, a->pRecord);
    if (a->FreeRecord) sp::free_record(a->pRecord);
    std::free(a);
    sp::add_stat(c->Statistics.TotalRecordProcessingThreadTime, timer.micros());
    c->WriteProcessRecordThread.Result = rc;
    return nullptr;
}

void* osCltSPPrv_WriteTransportThread(void* arg) {
    auto* c = static_cast<sp::Ctx*>(arg);
    auto& sb = c->SwingTransportBuffer;
    const OSCMN_sBufferType payload{sb.Offset, sb.Buffer.pBufferLocation};
    chk::Timer timer;
    std::int32_t rc = osCltTeamData_ScratchPadWrite(c->pTeamingDataContext, c->pClientCredentials, sb.RecordCount,
                                                    &payload, sb.Buffer.BufferSize);
    sp::add_stat(c->Statistics.TotalWriteRequestTime, timer.micros());
    if (rc != 0) {
        osCltTbl_Log(&c->LogContext, OSCLT_LOG_LEVEL_ERROR, kSrc, __func__, __LINE__, "Failed to write ScratchPad records");
        rc = chk::fail(&c->LogContext, kSrc, __func__, rc);
    }
    c->WriteTransportThread.Result = rc;
    return nullptr;
}

// A copy of the record's header and valid bytes, for a record that stays listed while
// it is framed: later writes may change the listed one.
sp::Record* snapshot(const sp::Record* r) {
    auto* s = static_cast<sp::Record*>(std::calloc(1, sizeof(sp::Record)));
    auto* data = static_cast<std::uint8_t*>(std::malloc(r->Data.BufferSize == 0 ? 1 : r->Data.BufferSize));
    if (s == nullptr || data == nullptr) {
        std::free(s);
        std::free(data);
        return nullptr;
    }
    s->Header = r->Header;
    std::memcpy(data + r->Header.StartOfRecordData, r->Data.pBufferLocation + r->Header.StartOfRecordData,
                r->Header.LogicalSize);
    s->Data = OSCMN_sBufferType{r->Data.BufferSize, data};
    return s;
}

void link_sorted(sp::Partition* p, sp::Record* r) {
    sp::Record** link = &p->pBufferedRecordList;
    while (*link != nullptr && (*link)->Header.PartitionOffset <= r->Header.PartitionOffset) link = &(*link)->pNext;
    r->pNext = *link;
    *link = r;
    p->BufferedRecordCount += 1;
}

}  // namespace

namespace sp {

void put_frame_header(std::uint8_t* at, const OSCMNI_sScratchPadRecordType& h) {
    put_be(at, h.PartitionId, 2);
    put_be(at + 2, h.PartitionOffset, 8);
    put_be(at + 10, h.StartOfRecordData, 4);
    put_be(at + 14, h.LogicalSize, 4);
    put_be(at + 18, h.PhysicalSize, 4);
    at[22] = h.CompressionAlgorithm;
    at[23] = h.ClientDataEncryptionAlgorithm;
    std::memcpy(at + 24, h.ClientDataEncryptionTweak, 16);
}

bool unlink_record(Partition* p, Record* r) {
    for (Record** link = &p->pBufferedRecordList; *link != nullptr; link = &(*link)->pNext) {
        if (*link != r) continue;
        *link = r->pNext;
        r->pNext = nullptr;
        p->BufferedRecordCount -= 1;
        return true;
    }
    return false;
}

Record* osCltSPPrv_BufferFindRecord(Partition* p, std::uint64_t offset) {
    for (Record* r = p->pBufferedRecordList; r != nullptr; r = r->pNext) {
        if (r->Header.PartitionOffset > offset) return nullptr;
        if (offset < r->Header.PartitionOffset + p->RecordSize) return r;
    }
    return nullptr;
}

std::int32_t osCltSPPrv_BufferCreateRecord(Ctx* c, Partition* p, std::uint64_t offset, Record** out) {
    const auto* log = &c->LogContext;
    *out = nullptr;
    const std::uint32_t R = p->RecordSize;
    auto* r = static_cast<Record*>(std::calloc(1, sizeof(Record)));
    auto* data = static_cast<std::uint8_t*>(std::malloc(R));
    if (r == nullptr || data == nullptr) {
        std::free(r);
        std::free(data);
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %lu bytes", static_cast<unsigned long>(R) + 80);
    }
    r->Header.PartitionId = p->PartitionId;
    r->Header.PartitionOffset = offset - offset % R;
    r->Header.StartOfRecordData = static_cast<std::uint32_t>(offset % R);
    r->Data = OSCMN_sBufferType{R, data};
    if (auto rc = osCltSPPrv_BufferInsertRecord(c, p, r); rc != 0) {
        free_record(r);
        return rc;
    }
    *out = r;
    return 0;
}

std::int32_t osCltSPPrv_BufferInsertRecord(Ctx* c, Partition* p, Record* r) {
    const auto* log = &c->LogContext;
    if (p->BufferedRecordCount > OSCLTSPPRV_MAX_BUFFERED_RECORDS - 1) {
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Linked list buffer at maximum size (%d), flushing", static_cast<int>(p->BufferedRecordCount));
        for (Record* b = p->pBufferedRecordList; b != nullptr;) {
            Record* next = b->pNext;
            const auto& h = b->Header;
            if (h.PartitionOffset + h.StartOfRecordData + h.LogicalSize < p->PartitionSize) {
                if (b->Modified) {
                    if (auto rc = osCltSPPrv_BufferProcessRecord(c, p, b); rc != 0) return rc;
                } else {
                    unlink_record(p, b);
                    free_record(b);
                }
            }
            b = next;
        }
        OSCLT_LOG_AT(log, OSCLT_LOG_LEVEL_DEBUG, "Linked list size now %d records", static_cast<int>(p->BufferedRecordCount));
    }
    link_sorted(p, r);
    return 0;
}

std::int32_t osCltSPPrv_BufferProcessRecord(Ctx* c, Partition* p, Record* r) {
    const auto* log = &c->LogContext;
    if (auto rc = osCltSPPrv_JoinThread(log, &c->WriteProcessRecordThread); rc != 0)
        CHK_FAIL(log, rc, "Failed to join previous ScratchPad record processing thread");
    auto* a = static_cast<ProcessArgs*>(std::calloc(1, sizeof(ProcessArgs)));
    if (a == nullptr)
        CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %lu bytes",
                 static_cast<unsigned long>(sizeof(ProcessArgs)));
    a->pScratchPadContext = c;
    a->FreeRecord = true;
    const auto& h = r->Header;
    const bool lastPartial = h.PartitionOffset + h.StartOfRecordData + h.LogicalSize == p->PartitionSize &&
                             h.StartOfRecordData + h.LogicalSize < p->RecordSize;
    if (lastPartial) {
        a->pRecord = snapshot(r);
        if (a->pRecord == nullptr) {
            std::free(a);
            CHK_FAIL(log, OSCLT_CLTERR_MALLOC_FAILURE, "Failed to allocate %lu bytes",
                     static_cast<unsigned long>(p->RecordSize) + 80);
        }
    } else {
        if (!unlink_record(p, r)) {
            std::free(a);
            CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Attempted to process a record that is not in the buffer");
        }
        a->pRecord = r;
    }
    // The encryption fields travel in the frame and are cleared in the record.
    r->Header.ClientDataEncryptionAlgorithm = 0;
    std::memset(r->Header.ClientDataEncryptionTweak, 0, sizeof r->Header.ClientDataEncryptionTweak);
    c->WriteProcessRecordThread.Result = 0;
    if (auto rc = start_in_slot(log, &c->WriteProcessRecordThread, osCltSPPrv_WriteProcessRecordThread, a); rc != 0) {
        // Nothing runs: the record stays listed and still modified, the slot stays joined.
        if (lastPartial) {
            free_record(a->pRecord);
        } else {
            link_sorted(p, r);
        }
        std::free(a);
        CHK_FAIL(log, rc, "Failed to start ScratchPad record processing thread");
    }
    c->WriteProcessRecordThread.Joined = false;
    if (lastPartial) r->Modified = false;
    return 0;
}

std::int32_t osCltSPPrv_FlushTransportBuffer(Ctx* c) {
    const auto* log = &c->LogContext;
    if (c->TransportBuffer.Offset == 0) return 0;
    if (auto rc = osCltSPPrv_JoinThread(log, &c->WriteTransportThread); rc != 0)
        CHK_FAIL(log, rc, "Scratch Pad Write transport thread failed. Error : %d", rc);
    std::swap(c->TransportBuffer, c->SwingTransportBuffer);
    c->TransportBuffer.Offset = 0;
    c->TransportBuffer.RecordCount = 0;
    c->WriteTransportThread.Result = 0;
    if (auto rc = start_in_slot(log, &c->WriteTransportThread, osCltSPPrv_WriteTransportThread, c); rc != 0)
        CHK_FAIL(log, rc, "Failed to start Scratch Pad Write transport thread. Error : %d", rc);
    c->WriteTransportThread.Joined = false;
    return 0;
}

std::int32_t osCltSPPrv_JoinThread(const OSCLTTBL_sLogContextType* log, OSCLTSP_sThreadInfoType* t) {
    if (t->Joined) return 0;
    if (OSCLTSP_sKeptWorkerType* w = t->pKeptWorker; w == nullptr) {
        CHK_FAIL(log, OSCLT_ERR_INTERNAL_ERROR, "Failed to join with thread");
    } else {
        auto idle = [w] { return w->state.load() == OSCLTSP_sKeptWorkerType::kIdle; };
        if (w->claim(OSCLTSP_sKeptWorkerType::kIdle)) {
            w->task(w->arg);
        } else if (!watch_briefly(w, idle)) {
            std::unique_lock lock(w->mu);
            w->cv.wait(lock, idle);
        }
    }
    t->Joined = true;
    if (t->Result != 0) CHK_FAIL(log, t->Result, "Failure in thread. Error : %d", t->Result);
    return 0;
}

void stop_kept_worker(const OSCLTTBL_sLogContextType* log, OSCLTSP_sThreadInfoType* t) {
    OSCLTSP_sKeptWorkerType* w = t->pKeptWorker;
    if (w == nullptr) return;
    {
        std::lock_guard lock(w->mu);
        w->stop = true;
    }
    w->cv.notify_all();
    // Every task was waited for before the end, so none is left to run.
    osCltThr_JoinThread(log, w->thread);
    delete w;
    t->pKeptWorker = nullptr;
}

std::int32_t sync_workers(Ctx* c, const char* joinProcessText, const char* joinTransportText) {
    const auto* log = &c->LogContext;
    if (auto rc = osCltSPPrv_JoinThread(log, &c->WriteProcessRecordThread); rc != 0) CHK_FAIL(log, rc, "%s", joinProcessText);
    if (auto rc = osCltSPPrv_FlushTransportBuffer(c); rc != 0) CHK_FAIL(log, rc, "Failed to flush transport buffer");
    if (auto rc = osCltSPPrv_JoinThread(log, &c->WriteTransportThread); rc != 0) CHK_FAIL(log, rc, "%s", joinTransportText);
    return 0;
}

std::int32_t osCltSPPrv_BufferFlush(Ctx* c, Partition* p) {
    const auto* log = &c->LogContext;
    for (Record* r = p->pBufferedRecordList; r != nullptr;) {
        Record* next = r->pNext;
        if (r->Modified) {
            if (auto rc = osCltSPPrv_BufferProcessRecord(c, p, r); rc != 0)
                CHK_FAIL(log, rc, "Failed to process buffered records for partition %hu", p->PartitionId);
        }
        r = next;
    }
    return sync_workers(c, "Failed to join with record processing thread", "Failed to join with transport thread");
}

}  // namespace sp
