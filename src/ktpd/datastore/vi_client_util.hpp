// Small helpers shared by the adapter's sources: counted strings and the busy retry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "vederivi/oscmn_types.h"

namespace vi_detail {

// Copies at most max_len characters (and less than capacity) of value, NUL-filled, and sets size.
void set_counted(std::uint32_t& size, char* text, std::size_t capacity, const char* value, std::size_t max_len);
// A counted string of at most 255 characters.
OSCMN_sStringType counted(const char* value);

// Calls attempt until it answers anything but "no free session" (and, with locks_too,
// "no free object lock"), for at most kViBusyAttempts attempts; refused(rc, attempts so far)
// runs before each pause of 2, 4, 8, 16 and then 30 seconds through the sleep seam.
int retry_busy(const std::function<int()>& attempt, const std::function<void(int rc, int attempts)>& refused,
               bool locks_too);

}  // namespace vi_detail
