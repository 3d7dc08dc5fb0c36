// Drives section writes the way the low-bandwidth write path does: each section chunked
// and hashed by its own chunking transaction, matched, and stored once `inFlight`
// transactions wait, ids counting up and wrapping. Also builds a teamed data context as
// a data open leaves it, for tests that have no open of their own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "teaming/bid_private.hpp"
#include "teaming/skip_crew.hpp"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_datapath_calls.h"
#include "vederivi/osclt_teaming.h"

namespace section_writer {

constexpr std::uint32_t kSection = 64 * 1024;
constexpr std::uint32_t kManifest = 65536;
constexpr std::uint32_t kChunkData = 256 * 1024;

struct Settings {
    std::uint64_t duplication = 1;
    std::uint64_t policyDuplication = 1;  // the store policy's own count
    std::uint64_t bidFrequency = 0;
    std::size_t members = 3;
};

// A teamed context with `transports` in slots 0.., online and creating the object.
inline OSCLTTEAM_sClientTeamingDataContextType* make_context(const OSCLTTBL_sLogContextType* log, const Settings& s,
                                                            const std::vector<OSCLTTRN_sClientTransportDataContextType*>& transports,
                                                            const OSCLT_sSessionOptionsType* options,
                                                            std::int32_t* errors) {
    auto* ctx = static_cast<OSCLTTEAM_sClientTeamingDataContextType*>(std::calloc(1, sizeof(OSCLTTEAM_sClientTeamingDataContextType)));
    ctx->pOriginalLogContext = log;
    osCltTbl_CopyTubeLogContext(&ctx->LogContext, log);
    ctx->HashFileFD = -1;
    ctx->TeamingMode = true;
    ctx->DataSegmentDuplication = s.duplication;
    ctx->AverageChunkSize = 3850;
    ctx->CreationTeamMemberBitMask = ctx->OnlineTeamMemberBitMask = (1ULL << transports.size()) - 1;
    ctx->KeyHashPolicy = {1, 20};
    auto& bid = ctx->TeamingPolicy.BidProperties;
    bid.BidFrequency = s.bidFrequency;
    bid.BidWinnerThreshold = 50;
    bid.ReroutingThreshold = 5;
    bid.StickyLength = 4 * kSection;
    ctx->TeamingPolicy.RoutingProperties.SegmentDuplication = s.policyDuplication;
    ctx->pSessionOptions = options;
    ctx->pSpawnerJoinerTransportErrors = errors;
    osCltThr_InitMutex(log, &ctx->ModuleEntryMutex);
    for (std::size_t i = 0; i < transports.size(); ++i) ctx->pClientTransportDataContexts[i] = transports[i];
    return ctx;
}

// Frees what the section writes allocated and the context; the transports stay the caller's.
inline void free_context(OSCLTTEAM_sClientTeamingDataContextType* ctx) {
    osclt_team::end_session_skip_crew(ctx);  // as the close would
    if (ctx->pClientBidContext != nullptr) osCltBid_EndBidSession(&ctx->pClientBidContext);
    for (auto& b : ctx->TransportManifestBuffers) std::free(b.pBufferLocation);
    for (auto& b : ctx->TransportChunkDataBuffer) std::free(b.pBufferLocation);
    for (bool* f : ctx->pUnmatchedChunkFlagArray) std::free(f);
    osCltThr_DestroyMutex(&ctx->LogContext, &ctx->ModuleEntryMutex);
    osCltTbl_CleanTubeLogContext(&ctx->LogContext);
    std::free(ctx);
}

class SectionWriter {
  public:
    std::int32_t set_up(std::uint16_t inFlight, std::uint16_t* agreedInFlight = nullptr,
                        std::uint32_t sectionSize = kSection) {
        std::uint32_t a = 0, b = 0, c = 0;
        std::uint16_t o = 0;
        const std::int32_t rc = osCltTeamData_ObjectSeekToWriteSections(ctx, &credentials, 0, true, false, sectionSize,
                                                                        kManifest, chunkDataSize, inFlight, &a, &b, &c, &o);
        if (agreedInFlight != nullptr) *agreedInFlight = o;
        return rc;
    }

    // One section's chunking transaction over its own copy of the bytes.
    struct Txn {
        std::uint8_t id = 0;
        std::uint64_t offset = 0;
        std::vector<std::uint8_t> bytes;
        OSCMN_sBufferType buffer{};
        OSCLTCHK_sChunkingContextType* chunking = nullptr;
        tttd_state tttd = nullptr;
        std::vector<std::uint8_t> manifest = std::vector<std::uint8_t>(kManifest);
        std::uint32_t chunks = 0, unmatched = 0;
    };

    std::int32_t match(Txn& t, const OSCLTCA_sExternalChunkerType* external = nullptr) {
        t.buffer = {static_cast<std::uint32_t>(t.bytes.size()), t.bytes.data()};
        t.tttd = tttd_init();
        const OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
        std::int32_t rc = osCltChk_StartTransaction(logContext, &t.buffer, t.id, t.tttd, ctx->MaximumSectionChunks, &mode,
                                                    &options, external, 0, &t.chunking);
        std::uint32_t reached = 0;
        if (rc == 0) rc = osCltChk_Chunk(t.chunking, t.buffer.BufferSize, true, &reached);
        if (rc == 0) rc = osCltChk_HashChunks(t.chunking, 2, &reached);
        if (rc != 0) return rc;
        OSCMN_sBufferType m{kManifest, t.manifest.data()};
        return osCltTeamData_ObjectMatchSection(ctx, &credentials, t.chunking, t.id, t.offset, t.buffer.BufferSize, &m,
                                                &previous, &t.chunks, &t.unmatched, &stats);
    }
    std::int32_t store(Txn& t) {
        std::vector<std::uint8_t> chunkBuffer(chunkDataSize);
        OSCMN_sBufferType cb{chunkDataSize, chunkBuffer.data()};
        std::uint8_t stored = 0, last = 0;
        const std::int32_t rc = osCltTeamData_ObjectStoreSection(ctx, &credentials, t.chunking, t.id, t.offset,
                                                                 t.buffer.BufferSize, t.chunks, t.unmatched, &cb,
                                                                 &stored, &last, &stats);
        if (rc == 0 && (stored != 1 || last != t.id)) return -1;
        return rc;
    }
    void end(Txn& t) {
        OSCLTCHK_sChunkingAPICallMetricsType metrics{};
        if (t.chunking != nullptr) osCltChk_EndTransaction(&t.chunking, &metrics);
        if (t.tttd != nullptr) tttd_free(t.tttd);
        t.tttd = nullptr;
    }

    // Writes `data` in sections with up to `inFlight` transactions between match and
    // store, ids counting up from `firstId`; returns the first failure.
    std::int32_t backup(const std::vector<std::uint8_t>& data, std::uint16_t inFlight, std::uint8_t firstId) {
        std::deque<Txn> open;
        std::uint8_t id = firstId;
        std::int32_t rc = 0;
        for (std::uint64_t at = 0; at < data.size() && rc == 0; at += sectionSize) {
            Txn& t = open.emplace_back();
            t.id = id++;
            t.offset = at;
            t.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(at + sectionSize, data.size())));
            rc = match(t);
            expected.push_back("1:" + std::to_string(t.id));
            if (rc == 0 && open.size() == inFlight) {
                rc = store(open.front());
                expected.push_back("2:" + std::to_string(open.front().id));
                end(open.front());
                open.pop_front();
            }
        }
        while (!open.empty()) {
            if (rc == 0) {
                rc = store(open.front());
                expected.push_back("2:" + std::to_string(open.front().id));
            }
            end(open.front());
            open.pop_front();
        }
        return rc;
    }


    const OSCLTTBL_sLogContextType* logContext = nullptr;
    std::uint32_t sectionSize = kSection;  // the bytes each backup() section carries
    std::uint32_t chunkDataSize = kChunkData;  // must hold a section's unmatched chunks
    OSCLTTEAM_sClientTeamingDataContextType* ctx = nullptr;
    OSCLT_sSessionOptionsType options{};
    OSCMN_sCredentialsType credentials{};
    OSCLTBIDPRV_sPreviousOperationDetails previous{};
    OSCLTPLNPRV_sLowBWPipelineStatisticsType stats{};
    std::vector<std::string> expected;  // "1:<id>" match phase, "2:<id>" store phase, in the order sent
};

}  // namespace section_writer
