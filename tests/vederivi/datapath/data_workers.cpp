// The stand-in data workers (see data_workers.hpp).
#include "data_workers.hpp"

#include <algorithm>
#include <cstring>

#include "api/state_machine_private.hpp"

namespace data_double {
namespace {
Workers* g_workers = nullptr;

std::int32_t knob(const char* name) {
    const auto it = g_workers->status.find(name);
    return it == g_workers->status.end() ? 0 : it->second;
}
}  // namespace

Guard::Guard() { g_workers = &workers; }
Guard::~Guard() { g_workers = nullptr; }

std::vector<std::string> Workers::names() const {
    std::vector<std::string> v;
    for (const auto& c : calls) v.push_back(c.name);
    return v;
}

}  // namespace data_double

using data_double::g_workers;

// The API layer's check of a write seek, reduced to its buffer-size bounds.
std::int32_t osCltDataPrv_ValidateSeekToWriteBytesParams(OSCLT_sClientDataSessionContextType*, std::uint64_t,
                                                         bool low, std::uint32_t size) {
    if (auto st = data_double::knob("ValidateSeekToWriteBytesParams"); st != 0) return st;
    const bool inBounds = low ? size >= OSCLTPRV_LOW_BW_DATA_BUFFER_MIN_SIZE && size <= OSCLTPRV_LOW_BW_DATA_BUFFER_MAX_SIZE
                              : size >= OSCLTPRV_HIGH_BW_DATA_BUFFER_MIN_SIZE && size <= OSCLTPRV_HIGH_BW_DATA_BUFFER_MAX_SIZE;
    return inBounds ? 0 : OSCLT_ERR_INVALID_BUFFER_SIZE;
}

std::int32_t osCltDataPrv_SeekToWriteBytesLocked(OSCLT_sClientDataSessionContextType* d, std::uint64_t offset, bool truncate,
                                                 bool low, std::uint32_t size, const OSCLTCA_sExternalChunkerType*,
                                                 OSCMN_sCAStatisticsType*, std::uint16_t) {
    auto& w = *g_workers;
    w.calls.push_back({"SeekToWriteBytes", offset, truncate});
    if (auto st = data_double::knob("SeekToWriteBytes"); st != 0) return st;
    if (offset > w.object.size()) return OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED;
    if (truncate) w.object.resize(offset);
    w.writePos = offset;
    d->CurrentState = low ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : OSCLTDATAPRV_HIGH_BW_WRITE_STATE;
    auto* wip = d->pWIPContext;
    if (!wip->WIPMode) wip->ObjectOffset = wip->ObjectSize = offset;
    wip->PreviousWriteLowBandwidthMode = low;
    wip->PreviousWriteDataBufferSize = size;
    return 0;
}

std::int32_t osCltDataPrv_WriteBytesLocked(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* data) {
    auto& w = *g_workers;
    w.calls.push_back({"WriteBytes", data->BufferSize, false});
    if (auto st = data_double::knob("WriteBytes"); st != 0) return st;
    if (w.writePos + data->BufferSize > w.object.size()) w.object.resize(w.writePos + data->BufferSize);
    std::memcpy(w.object.data() + w.writePos, data->pBufferLocation, data->BufferSize);
    w.writePos += data->BufferSize;
    d->pWIPContext->ObjectOffset += data->BufferSize;
    d->pWIPContext->ObjectSize += data->BufferSize;
    return 0;
}

std::int32_t osCltDataPrv_SeekToReadBytesLocked(OSCLT_sClientDataSessionContextType* d, std::uint64_t offset, bool low,
                                                std::uint32_t size) {
    auto& w = *g_workers;
    w.calls.push_back({"SeekToReadBytes", offset, false});
    if (auto st = data_double::knob("SeekToReadBytes"); st != 0) return st;
    w.readPos = offset;
    d->CurrentReadBytesOffset = offset;
    d->CurrentState = low ? OSCLTDATAPRV_LOW_BW_READ_STATE : OSCLTDATAPRV_HIGH_BW_READ_STATE;
    auto* wip = d->pWIPContext;
    if (!wip->WIPMode) wip->ObjectOffset = offset;
    wip->PreviousReadLowBandwidthMode = low;
    wip->PreviousReadDataBufferSize = size;
    return 0;
}

std::int32_t osCltDataPrv_ReadBytesLocked(OSCLT_sClientDataSessionContextType* d, OSCMN_sBufferType* out) {
    auto& w = *g_workers;
    w.calls.push_back({"ReadBytes", out->BufferSize, false});
    if (auto st = data_double::knob("ReadBytes"); st != 0) return st;
    if (w.readPos >= w.object.size()) {
        out->BufferSize = 0;
        return OSCLT_ERR_PAST_EXTENT;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(out->BufferSize, w.object.size() - w.readPos));
    std::memcpy(out->pBufferLocation, w.object.data() + w.readPos, n);
    const bool partial = n < out->BufferSize;
    out->BufferSize = n;
    w.readPos += n;
    d->CurrentReadBytesOffset = w.readPos;
    d->pWIPContext->ObjectOffset += n;
    return partial ? OSCLT_ERR_PARTIAL_DATA : 0;
}

std::int32_t osCltDataPrv_ReadParentExtentLocked(OSCLT_sClientDataSessionContextType*, const OSCMN_sObjectKeyExtentType* kx,
                                                 OSCMN_sBufferType* out) {
    auto& w = *g_workers;
    w.calls.push_back({"ReadParentExtent", kx->ObjectExtent.Offset, false});
    if (auto st = data_double::knob("ReadParentExtent"); st != 0) return st;
    const auto& bytes = w.parents[std::string(kx->ObjectKey.String, kx->ObjectKey.StringSize)];
    const std::uint64_t at = kx->ObjectExtent.Offset;
    if (at >= bytes.size()) {
        out->BufferSize = 0;
        return OSCLT_ERR_PAST_EXTENT;
    }
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kx->ObjectExtent.Size, bytes.size() - at));
    std::memcpy(out->pBufferLocation, bytes.data() + at, n);
    out->BufferSize = n;
    return n < kx->ObjectExtent.Size ? OSCLT_ERR_PARTIAL_DATA : 0;
}

std::int32_t osCltDataPrv_SeekToReadParentExtentsLocked(OSCLT_sClientDataSessionContextType* d, bool, std::uint32_t) {
    auto& w = *g_workers;
    w.calls.push_back({"SeekToReadParentExtents", 0, false});
    if (auto st = data_double::knob("SeekToReadParentExtents"); st != 0) return st;
    d->CurrentState = OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE;
    return 0;
}
