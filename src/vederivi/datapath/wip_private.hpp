// Work-in-progress internals shared by its sources and reachable by its tests: detection,
// validation and repair, the manifest and its extent cache, and the data partition.
#pragma once

#include "chunker_private.hpp"
#include "vederivi/osclt_api.h"
#include "vederivi/osclt_teaming.h"

namespace wip {

using Ctx = OSCLTWIP_sWIPContextType;
using Session = OSCLT_sClientDataSessionContextType;
using Extent = OSCMNI_sWIPExtentRecordType;

std::int32_t osCltWIPPrv_CheckIfWIPObject(Ctx* w, OSCLTSP_sScratchPadContextType* s, bool* isWIP);
std::int32_t osCltWIPPrv_isValidWIPObject(Ctx* w, OSCLTSP_sScratchPadContextType* s, bool isCopyDestination,
                                          bool* valid, bool* loadManifest);
// The context, scratch pad and statistics come in separately instead of through a Session, so the
// same code can serve a parent entry, which has its own context and scratch pad, as well as the
// session's object.
std::int32_t osCltWIPPrv_ReadFromWIPManifestPartition(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                                      OSCLTSTATS_sClientStatsContextType* stats, std::uint64_t size);
// No length is passed with the manifest bytes, so their extent has to be settled before the call.
std::int32_t osCltWIPPrv_PopulateWIPManifest(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                             OSCLTSTATS_sClientStatsContextType* stats, const std::uint8_t* manifest);
// A miss and a failed call are told apart: test the return code first, then found, before using
// index.
std::int32_t osCltWIPPrv_LocateLogicalOffsetInWIPExtentCache(Ctx* w, std::uint64_t logicalOffset, std::uint32_t* index,
                                                             bool* found);
std::int32_t osCltWIPPrv_WriteToWIPManifestFile(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                                OSCLTSTATS_sClientStatsContextType* stats, const Extent& record);
std::int32_t osCltWIPPrv_TruncateWIPManifest(Session* d, std::uint64_t logicalOffset);
// Takes one buffer, where the public osCltWIP_Copy_WriteToWIPFile takes an array; several buffers
// need a call each, with fileOffset moved on past the ones before.
std::int32_t osCltWIPPrv_WriteToWIPFile(Session* d, const Extent& record, std::uint64_t fileOffset,
                                        const OSCMN_sBufferType* buffer);
std::int32_t osCltWIPPrv_ReadFromWIPPartition(Ctx* w, OSCLTSP_sScratchPadContextType* s,
                                              OSCLTSTATS_sClientStatsContextType* stats, bool doChecks,
                                              const Extent& record, std::uint64_t fileOffset, OSCMN_sBufferType* buffer);
std::int32_t osCltWIPPrv_ReadFromWIPFile(Session* d, bool doChecks, const Extent& record, std::uint64_t fileOffset,
                                         OSCMN_sBufferType* buffer);
// parentIndex picks an entry of the session's pActiveParentList, so it must be below
// MaximumOpenParentsPerCloneSession and name an entry in use, that is, one whose key size is not
// 0. Unlike osCltWIPPrv_ReadFromWIPFile, it has no doChecks switch.
std::int32_t osCltWIPPrv_ReadFromParentWIPFile(Session* d, const Extent& record, std::uint64_t fileOffset,
                                               std::uint64_t parentIndex, OSCMN_sBufferType* buffer);

// Read or write setup of the session's context, a parent's, and the copy setup.
std::int32_t setup_session(Session* d, bool writeMode);
std::int32_t setup_parent(Session* d, std::uint64_t parentIndex);
std::int32_t setup_copy(Session* d, bool isCopyDestination);

// The block size of a fixed-block object, else 0.
std::uint32_t fixed_block(const Session* d);

}  // namespace wip
