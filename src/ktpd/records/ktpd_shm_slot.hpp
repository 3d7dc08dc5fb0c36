// Where a worker's slot lies: segment counter / 1020 (key 6543 + segment), index
// counter % 1020, at the slot array's offset in that segment.
#pragma once

#include <cstddef>

#include "ktpd/records/ktpd_shm.hpp"

namespace ktpd {

int segment_of_counter(int counter);
int slot_of_counter(int counter);
int segment_key(int segment);
// Bytes the worker asks for when it attaches the segment.
std::size_t segment_attach_size(int segment);
// The slot of `counter` inside the attached segment that holds it.
sTHREADDATA* slot_in_segment(void* segment_base, int counter);

}  // namespace ktpd
