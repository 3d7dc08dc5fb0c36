#include "ktpd/records/ktpd_shm_slot.hpp"

namespace ktpd {

int segment_of_counter(int counter) { return counter / kKtpdSlotsPerSegment; }

int slot_of_counter(int counter) { return counter % kKtpdSlotsPerSegment; }

int segment_key(int segment) { return kKtpdShmKey + segment; }

std::size_t segment_attach_size(int segment) {
    return segment == 0 ? kKtpdServerDataSize : kKtpdExtSegmentAttachSize;
}

sTHREADDATA* slot_in_segment(void* segment_base, int counter) {
    // Extension segments are laid out like a server record, so the slot array sits at
    // the same offset in every segment.
    auto* base = static_cast<char*>(segment_base);
    return reinterpret_cast<sTHREADDATA*>(base + offsetof(sSERVERDATA, sThreadData)) +
           slot_of_counter(counter);
}

}  // namespace ktpd
