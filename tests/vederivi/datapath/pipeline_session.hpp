// What a data session hands its pipelines, set up against the fake teaming store.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "datapath_test_util.hpp"
#include "fake_teaming.hpp"
#include "runtime_log_capture.hpp"

// Holds what the pipeline calls need in one place, so a test or a derived fixture only starts,
// feeds and ends a pipeline. The low-bandwidth write helpers live here, and fixtures for other
// modes add their own start and fill the same `pipeline` pointer. Each End call gets that pointer
// by address together with the shared `stats` and `metrics`, which the test can then check. The
// destructor picks the End call from the mode stored in the pipeline. Members are built in
// declaration order and outlive the destructor's body, so the log, the fake store and the team
// context are still there when a leftover pipeline ends.
struct PipelineSession {
    RuntimeLogCapture log{OSCLT_LOG_LEVEL_ERROR};
    fake_teaming::Guard fake;
    fake_teaming::Store& store = fake.store;
    OSCMN_sCredentialsType creds{};
    OSCLT_sSessionOptionsType options = dpt::default_options();
    std::unique_ptr<OSCLTTEAM_sClientTeamingDataContextType> team{new OSCLTTEAM_sClientTeamingDataContextType{}};
    // Starts zeroed because the destructor frees four of its pointers even when no low-bandwidth
    // write ever filled them; free on null does nothing.
    OSCLTPLN_sClientLowBWPipelineBuffersType buffers{};
    OSCMN_sClientPipelineStatisticsType stats{};
    OSCLTPLN_sPipelineAPICallMetricsType metrics{};
    OSCLTPLN_sClientPipelineContextType* pipeline = nullptr;

    PipelineSession() { osCltStats_InitStats(log.ctx(), &team->pClientStatsContext); }
    ~PipelineSession() {
        // A test that stopped early still ends its pipeline, so nothing leaks.
        std::uint64_t offset = 0;
        // Null when no start succeeded or the test's own End call cleared it, so a pipeline is not
        // ended twice.
        if (pipeline != nullptr) {
            switch (pipeline->PipelineMode) {
                case OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE:
                    osCltPln_EndHighBWWritePipeline(&pipeline, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE:
                    osCltPln_EndLowBWReadPipeline(&pipeline, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE:
                    osCltPln_EndHighBWReadPipeline(&pipeline, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_WRITE_SECTIONS_MODE:
                    osCltPln_EndWriteSectionPipeline(&pipeline, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_READ_SECTIONS_MODE:
                    osCltPln_EndReadSectionPipeline(&pipeline, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_CLONE_EXTENT_MODE:
                    osCltPln_EndCloneExtentPipeline(&pipeline, nullptr, nullptr, &offset, &stats, &metrics);
                    break;
                case OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE:
                    osCltPln_EndHighBWReadParentExtentPipeline(&pipeline, &stats, &metrics);
                    break;
                // The low-bandwidth write mode has no case of its own and lands here.
                default:
                    end_low_write(&offset);
            }
        }
        // Freed only after the End call above, because a low-bandwidth write pipeline was started
        // with the address of these buffers.
        std::free(buffers.ByteStreamBuffer[0].pBufferLocation);
        std::free(buffers.ByteStreamBuffer[1].pBufferLocation);
        std::free(buffers.TransportManifestBuffer.pBufferLocation);
        std::free(buffers.TransportChunkDataBuffer.pBufferLocation);
        osCltStats_FreeStats(&team->pClientStatsContext);
    }

    std::int32_t start_low_write(std::uint32_t dataBufferSize, std::uint64_t offset = 0,
                                 OSCMN_sObjectStorageModeType mode = dpt::variable_block(), std::uint16_t varFix = 0,
                                 OSCLTCA_sExternalChunkerType ext = {}) {
        OSCLTCHK_sBufferDimensionsType d{};
        // When the sizes can't be worked out they are zeroed and Start is called all the same, so
        // the test sees Start's own status for a bad mode or size.
        if (osCltChk_CalculateDimensioningForStorageMode(log.ctx(), dataBufferSize, &mode, &d) != 0) d = {};
        return osCltPln_StartLowBWWritePipeline(log.ctx(), &creds, &options, team.get(), &mode, dataBufferSize,
                                                d.TransportManifestBufferSize, d.TransportChunkDataBufferSize,
                                                d.MaximumChunks, offset, options.ThreadCount, &ext, varFix, &buffers,
                                                &pipeline);
    }
    std::int32_t write(const std::uint8_t* p, std::size_t n) {
        OSCMN_sBufferType b{static_cast<std::uint32_t>(n), const_cast<std::uint8_t*>(p)};
        return osCltPln_WriteToLowBWWritePipeline(pipeline, &b);
    }
    std::int32_t end_low_write(std::uint64_t* offset) {
        return osCltPln_EndLowBWWritePipeline(&pipeline, offset, &stats, &metrics);
    }
};

// CPU sets for a caller to run a write under: the set `all`, its first CPU alone and its
// first two CPUs (fewer rows on a one-CPU machine).
inline std::vector<cpu_set_t> caller_cpu_sets(const cpu_set_t& all) {
    // Holds the two lowest CPU numbers at most. With CPUs 2, 5 and 7 in `all` it becomes 2 and 5,
    // and the result is {2,5,7}, {2}, {2,5}.
    std::vector<int> cpus;
    for (int k = 0; k < CPU_SETSIZE && cpus.size() < 2; ++k)
        if (CPU_ISSET(k, &all)) cpus.push_back(k);
    std::vector<cpu_set_t> sets{all};
    for (std::size_t n = 1; n <= cpus.size(); ++n) {
        cpu_set_t s;
        // The set is uninitialised until this clears it; CPU_SET only adds bits.
        CPU_ZERO(&s);
        for (std::size_t k = 0; k < n; ++k) CPU_SET(cpus[k], &s);
        sets.push_back(s);
    }
    return sets;
}
