// Inside of the section writes of a data session: what they share beyond the data side's
// common helpers (data_private.hpp).
#pragma once

#include <cstdint>

#include "data_private.hpp"

namespace osclt_team_write {

// The microseconds a timer ran.
inline std::uint64_t stop_micros(OSCLTTIM_sTimeSpanType* span) {
    osCltTim_StopTimer(span);
    return osCltTim_GetElapsedTimeInMicroseconds(span);
}

}  // namespace osclt_team_write
