// A data-session context built directly (scratchpad, WIP and catalogue-map contexts, the
// fake store behind its teaming context) for driving the state machine, with valid
// parameter records for every event.
#pragma once

#include <cstring>
#include <memory>

#include "api/state_machine_private.hpp"
#include "pipeline_session.hpp"

namespace sm {

using Bytes = std::vector<std::uint8_t>;
using Params = OSCLTDATAPRV_sGenericEventParamsType;
using Event = OSCLTDATAPRV_eDataSessionEventType;
using State = OSCLTDATAPRV_eDataSessionStateType;

inline OSCMN_sDataSessionModesType all_modes() { return {true, true, true, true, true, true, true, true, true}; }

inline OSCMN_sKeyType key_of(const char* text) {
    OSCMN_sKeyType k{};
    k.StringSize = static_cast<std::uint32_t>(std::strlen(text));
    std::memcpy(k.String, text, k.StringSize);
    return k;
}

inline OSCMN_sObjectStorageModeType fixed_block(std::uint32_t n) {
    return OSCMN_sObjectStorageModeType{OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, n};
}

struct DataSession : PipelineSession {
    std::unique_ptr<OSCLT_sClientDataSessionContextType> d{new OSCLT_sClientDataSessionContextType{}};
    OSCMN_sKeyType key{};
    OSCMN_sKeyType parent = key_of("parent");
    Bytes parentBytes = dpt::random_bytes(8192, 3);

    // Outputs and buffers the parameter records point into.
    Bytes io = Bytes(4096, 0);
    OSCMN_sBufferType buffer{};
    std::uint64_t size = 0, stored = 0, cloned = 0;
    OSCMN_sJobStatisticsType job{};
    OSCMN_sClientPipelineStatisticsType pipelineStats{};
    OSCMN_sObjectKeyExtentType parentExtent{}, bad{};
    OSCMN_sObjectType parentObject{};
    OSCMN_sExtentType extent{0, 4096}, actual{};
    bool partial = false, partialResults = false;
    std::uint32_t count = 0, sectionChunks = 0, actualSection = 0;
    std::vector<OSCLT_sTeamedObjectRegionType> regions = std::vector<OSCLT_sTeamedObjectRegionType>(4);
    OSCMN_sVerifyChecksumType checksum{};
    std::vector<Bytes> chunks{dpt::random_bytes(5000, 1), dpt::random_bytes(3000, 2)};
    std::vector<OSCLT_sChunkManifestType> manifest, unmatched = std::vector<OSCLT_sChunkManifestType>(64);
    std::vector<OSCLT_sChunkType> chunkArray = std::vector<OSCLT_sChunkType>(64);
    Bytes chunkData = Bytes(16384, 0);
    OSCMN_sBufferType chunkBuffer{};

    explicit DataSession(OSCMN_sObjectStorageModeType mode = dpt::variable_block()) {
        osCltTbl_CopyTubeLogContext(&d->LogContext, log.ctx());
        d->SessionOptions = options;
        d->pTeamingDataContext = team.get();
        d->pClientStatsContext = team->pClientStatsContext;
        d->ObjectStorageModeOnOpen = mode;
        osCltSP_InitScratchPadContext(log.ctx(), &creds, team.get(), false, &key, 0, 0, false, &d->pScratchPadContext);
        osCltWIP_InitWIPContext(log.ctx(), &d->pWIPContext);
        osCltCatMap_InitCatMap(log.ctx(), &d->pCatMapContext);
        auto& c = store.capabilities;
        for (auto* m : {&c.SupportDataSessionModesForStorageModeVariableBlock, &c.SupportDataSessionModesForStorageModeFixedBlock,
                        &c.SupportDataSessionModesForStorageModeNoDedupe,
                        &c.SupportTeamingDataSessionModesForStorageModeVariableBlock,
                        &c.SupportTeamingDataSessionModesForStorageModeFixedBlock,
                        &c.SupportTeamingDataSessionModesForStorageModeNoDedupe})
            *m = all_modes();
        store.put_object(chunks);
        store.parents["parent"] = parentBytes;
        for (const auto& b : chunks) {
            OSCLT_sChunkManifestType m{};
            m.ChunkUserDataSize = static_cast<std::uint16_t>(b.size());
            const auto h = fake_teaming::sha1(b.data(), b.size());
            std::memcpy(m.Hash.Hash, h.data(), 20);
            manifest.push_back(m);
        }
    }
    ~DataSession() {
        if (d->pClientPipelineContext != nullptr) osCltDataPrv_EndClientPipeline(d.get());
        auto& b = d->ClientLowBWPipelineBuffers;
        for (auto* p : {&b.ByteStreamBuffer[0], &b.ByteStreamBuffer[1], &b.TransportManifestBuffer,
                        &b.TransportChunkDataBuffer})
            std::free(p->pBufferLocation);
        osCltCatMap_FreeCatMap(&d->pCatMapContext);
        osCltWIP_FreeWIPContext(&d->pWIPContext);
        osCltSP_FreeScratchPadContext(&d->pScratchPadContext);
        osCltTbl_CleanTubeLogContext(&d->LogContext);
    }

    State state() const { return d->CurrentState; }
    std::int32_t send(Event e, Params p) {
        return osCltDataPrv_ObjectDataSessionStateMachine(&d->LogContext, d.get(), e, &p);
    }
    std::int32_t send(Event e) { return send(e, params(e)); }
    std::int32_t idle(bool doNotCheckpoint = false) {
        Params p{};
        p.MoveToIdleParams.DoNotCheckpoint = doNotCheckpoint;
        return send(OSCLTDATAPRV_MOVE_TO_IDLE, p);
    }
    // Enters a mode state through its seek (8 and 10 are set directly: neither has a seek).
    std::int32_t enter(std::uint32_t s) {
        if (s == OSCLTDATAPRV_IDLE_STATE) return 0;
        if (s == OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE || s == OSCLTDATAPRV_ERROR_STATE) {
            d->CurrentState = static_cast<State>(s);
            return 0;
        }
        return send(static_cast<Event>(s));
    }
    std::uint64_t position() const {
        const auto* p = d->pClientPipelineContext;
        return p == nullptr ? 0 : p->DataBufferObjectOffset + p->DataBufferOffset;
    }

    // A valid parameter record for every event; section stores and chunk fetches first open
    // their section with a match or a manifest fetch.
    Params params(Event e) {
        Params p{};
        buffer = OSCMN_sBufferType{100, io.data()};
        parentExtent = OSCMN_sObjectKeyExtentType{parent, {0, 100}};
        chunkBuffer = OSCMN_sBufferType{static_cast<std::uint32_t>(chunkData.size()), chunkData.data()};
        const auto sectionSize = static_cast<std::uint32_t>(chunks[0].size() + chunks[1].size());
        switch (e) {
            case OSCLTDATAPRV_MOVE_TO_IDLE: break;
            case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW: p.SeekToWriteBytesLowParams = {0, 65536, false, {}, nullptr, 0}; break;
            case OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_HIGH_BW: p.SeekToWriteBytesHighParams = {0, 65536, false}; break;
            case OSCLTDATAPRV_SEEK_TO_READ_BYTES_LOW_BW: p.SeekToReadBytesLowParams = {0, 65536}; break;
            case OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW: p.SeekToReadBytesHighParams = {0, 65536}; break;
            case OSCLTDATAPRV_SEEK_TO_WRITE_SECTIONS:
                p.SeekToWriteSectionsParams = {0, 16384, 2, &sectionChunks, false};
                break;
            case OSCLTDATAPRV_SEEK_TO_READ_SECTIONS: p.SeekToReadSectionsParams = {0, 16384, 1, &sectionChunks}; break;
            case OSCLTDATAPRV_SEEK_TO_CLONE_EXTENTS: p.SeekToCloneExtentsParams = {0, false, 4}; break;
            case OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_LOW_BW: p.SeekToReadParentExtentsLowParams = {65536}; break;
            case OSCLTDATAPRV_SEEK_TO_READ_PARENT_EXTENTS_HIGH_BW: p.SeekToReadParentExtentsHighParams = {65536}; break;
            case OSCLTDATAPRV_WRITE_BYTES: p.WriteBytesParams = {&buffer}; break;
            case OSCLTDATAPRV_READ_BYTES: p.ReadBytesParams = {&buffer}; break;
            case OSCLTDATAPRV_MATCH_SECTION_MANIFEST:
                p.MatchSectionManifestParams = {0,       sectionSize, static_cast<std::uint32_t>(manifest.size()),
                                                manifest.data(), 64, unmatched.data(),
                                                &count};
                break;
            case OSCLTDATAPRV_STORE_SECTION:
                if (state() == OSCLTDATAPRV_WRITE_SECTIONS_STATE && send(OSCLTDATAPRV_MATCH_SECTION_MANIFEST) == 0)
                    fill_unmatched_chunks();
                p.StoreSectionParams = {0, sectionSize, count, chunkArray.data(), &chunkBuffer};
                break;
            case OSCLTDATAPRV_GET_SECTION_MANIFEST:
                p.GetSectionManifestParams = {0, sectionSize, false, 64, unmatched.data(), &count, &actualSection};
                break;
            case OSCLTDATAPRV_GET_SECTION_CHUNKS:
                if (state() == OSCLTDATAPRV_READ_SECTIONS_STATE) send(OSCLTDATAPRV_GET_SECTION_MANIFEST);
                p.GetSectionChunksParams = {0, sectionSize, count, unmatched.data(), 64, chunkArray.data(), &chunkBuffer};
                break;
            case OSCLTDATAPRV_CLONE_EXTENT: p.CloneExtentParams = {&parentExtent, &cloned, &bad}; break;
            case OSCLTDATAPRV_READ_PARENT_EXTENT: p.ReadParentExtentParams = {&parentExtent, &buffer}; break;
            case OSCLTDATAPRV_OPEN_PARENT: p.OpenParentParams = {&parent, &parentObject}; break;
            case OSCLTDATAPRV_CLOSE_PARENT: p.CloseParentParams = {&parent}; break;
            case OSCLTDATAPRV_FLUSH: p.FlushParams = {&size, &stored, &job, &pipelineStats, &cloned, &bad}; break;
            case OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION: break;
            case OSCLTDATAPRV_TEAMED_OBJECT_GET_EXTENT_REGIONS:
                p.TeamedObjectGetExtentRegionsParams = {&extent, 4, nullptr, &partial, &partialResults, &actual,
                                                        regions.data(), &count};
                break;
            case OSCLTDATAPRV_VERIFY_EXTENT:
                p.VerifyExtentParams = {&extent, OSCMN_eChecksumAlgorithmType{}, &checksum};
                break;
        }
        return p;
    }

private:
    // The chunks a match found missing, with their data, for the store that follows.
    void fill_unmatched_chunks() {
        std::uint32_t at = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            for (std::size_t c = 0; c < manifest.size(); ++c) {
                if (std::memcmp(manifest[c].Hash.Hash, unmatched[k].Hash.Hash, 20) != 0) continue;
                std::memcpy(chunkData.data() + at, chunks[c].data(), chunks[c].size());
                chunkArray[k].ChunkManifest = unmatched[k];
                chunkArray[k].ChunkData = {0, static_cast<std::uint16_t>(chunks[c].size()), chunkData.data() + at};
                at += static_cast<std::uint32_t>(chunks[c].size());
            }
        }
        chunkBuffer.BufferSize = at;
    }
};

}  // namespace sm
