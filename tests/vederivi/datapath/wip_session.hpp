// A data session with its scratchpad and WIP contexts, set up against the fake store and
// the stand-in data workers, and an encoder of WIP manifests of the tests' own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "data_workers.hpp"
#include "datapath/wip_private.hpp"
#include "pipeline_session.hpp"

namespace wipt {

using Bytes = std::vector<std::uint8_t>;
using Extent = OSCMNI_sWIPExtentRecordType;

// Version byte 0, then each record's three fields big-endian; empty for no records.
inline Bytes manifest(const std::vector<Extent>& records) {
    Bytes b;
    if (records.empty()) return b;
    b.push_back(0);
    for (const Extent& e : records)
        for (std::uint64_t v : {e.LogicalOffset, e.PhysicalOffset, e.Size})
            for (int k = 7; k >= 0; --k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    return b;
}

inline Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(g());
    return b;
}

inline Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

struct WipSession : PipelineSession {
    data_double::Guard dd;
    data_double::Workers& workers = dd.workers;
    std::unique_ptr<OSCLT_sClientDataSessionContextType> d{new OSCLT_sClientDataSessionContextType{}};
    OSCLT_sSessionOpaqueHandleType body{};
    OSCLT_sSessionHandleType handle{&body};
    OSCMN_sKeyType key{};

    WipSession() {
        osCltTbl_CopyTubeLogContext(&d->LogContext, log.ctx());
        pthread_mutex_init(&d->LibEntryMutex, nullptr);
        d->pTeamingDataContext = team.get();
        d->pClientStatsContext = team->pClientStatsContext;
        body.pSessionContextPointer = d.get();
        body.SessionType = OSCLTPRV_DATA_SESSION_TYPE;
        osCltWIP_InitWIPContext(log.ctx(), &d->pWIPContext);
        // A variable-block object whose server offers every mode, so write seeks pass their checks.
        d->ObjectStorageModeOnOpen.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        store.capabilities.SupportDataSessionModesForStorageModeVariableBlock = {true, true, true, true, true,
                                                                                 true, true, true, true};
    }
    ~WipSession() {
        if (d->pScratchPadContext != nullptr) osCltSP_FreeScratchPadContext(&d->pScratchPadContext);
        osCltWIP_FreeWIPContext(&d->pWIPContext);
        osCltTbl_CleanTubeLogContext(&d->LogContext);
        pthread_mutex_destroy(&d->LibEntryMutex);
    }
    // Seeds the store: the deduplicated object, the manifest records and the data partition.
    void seed(const Bytes& object, const std::vector<Extent>& records, const Bytes& data) {
        workers.object = object;
        if (!records.empty()) store.put_sp(767, 65536, manifest(records));
        if (!data.empty()) store.put_sp(512, 4096, data);
    }
    // Opens the session's scratchpad on what the store holds, with the object's size.
    void open(std::uint64_t objectSize, bool readOnly = false) {
        std::uint64_t fixed = 0;
        if (store.spData.count(512) != 0) fixed |= 1;
        if (store.spData.count(767) != 0) fixed |= 1ull << 63;
        ASSERT_EQ(osCltSP_InitScratchPadContext(log.ctx(), &creds, team.get(), true, &key, 0, fixed, readOnly,
                                                &d->pScratchPadContext),
                  0);
        d->pWIPContext->ObjectSize = objectSize;
    }
    wip::Ctx& w() { return *d->pWIPContext; }
    std::vector<Extent> cache() {
        return std::vector<Extent>(w().pExtentRecordCache, w().pExtentRecordCache + w().ExtentRecordCacheSize);
    }
    // What the store holds once the scratchpad has flushed.
    const Bytes& server(std::uint16_t id) {
        osCltSP_Flush(d->pScratchPadContext);
        return store.spData[id].bytes;
    }
    std::int32_t check(std::uint64_t* size = nullptr) {
        std::uint64_t s = 0;
        return osCltWIP_CheckWIPManifest(&handle, size != nullptr ? size : &s);
    }
};

}  // namespace wipt

// Found by argument lookup: the record type lives in the global namespace.
inline bool operator==(const OSCMNI_sWIPExtentRecordType& a, const OSCMNI_sWIPExtentRecordType& b) {
    return a.LogicalOffset == b.LogicalOffset && a.PhysicalOffset == b.PhysicalOffset && a.Size == b.Size;
}
inline std::ostream& operator<<(std::ostream& o, const OSCMNI_sWIPExtentRecordType& e) {
    return o << "{" << e.LogicalOffset << ", " << e.PhysicalOffset << ", " << e.Size << "}";
}

