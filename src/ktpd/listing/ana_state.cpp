/*
 * Resets the state the stream analysers share, carries unfinished bytes from one slice to the next
 * and formats times for listing lines. ana_append_slice joins new bytes to the carry without
 * recording the new length; after parsing, ana_keep_carry stores what is left as the next carry.
 * The process reset sets the segment bookkeeping to zero, and the stream reset bases its first
 * item on that bookkeeping, so the process reset comes first when both run.
 */
#include "ktpd/listing/ana_state.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text_util.hpp"
#include "ktpd/listing/lis_file.hpp"

// The analysers' work buffer: one per process, as one analyser runs at a time.
char gc_internal_buffer[kAnaBufferSize];

void ana_reset_shared_stream(AnaState& a, char cCompressLevel) {
    a.stream = AnaStreamState{};
    // A stream's first item is based at the start of the segment it begins in.
    a.stream.gui_curr_begin_file_segment = a.saveset.gui_curr_segment;
    std::memcpy(a.stream.gci_curr_begin_file_offset, a.saveset.gci_saveset_offset_lastseg, kOffsetLen);
    a.stream.gui_curr_begin_dir_segment = a.saveset.gui_curr_segment;
    std::memcpy(a.stream.gci_curr_begin_dir_offset, a.saveset.gci_saveset_offset_lastseg, kOffsetLen);
    // A NUL level counts as '0', so lines are written directly.
    a.stream.gc_ana_compress_level = cCompressLevel == '\0' ? '0' : cCompressLevel;
    lis_items_reset(a.items);
}

void ana_reset_shared_process(AnaState& a) {
    // The interpreter, the side files and the stream offset are the road's.
    AnaSaveset& s = a.saveset;
    const int interp = s.gi_interp_flag;
    FILE* const files[] = {s.F_list_file, s.F_head_file, s.F_trl_file, s.F_dump_file};
    char offset[kOffsetLen];
    // The offset is an array inside s, so its text is copied out before s is overwritten; a saved
    // pointer would read the reset value.
    std::memcpy(offset, s.gci_saveset_offset, kOffsetLen);
    // Field by field: the item table stays (a fresh one would be a new 10 MiB block).
    s = AnaSaveset{};
    a.stream = AnaStreamState{};
    a.time = AnaTimeCache{};
    s.gi_interp_flag = interp;
    s.F_list_file = files[0];
    s.F_head_file = files[1];
    s.F_trl_file = files[2];
    s.F_dump_file = files[3];
    std::memcpy(s.gci_saveset_offset, offset, kOffsetLen);
}

void ana_item_base(const AnaState& a, uint64_t P, unsigned* puSegment, uint64_t* puBase) {
    const AnaSaveset& s = a.saveset;
    // With segments begun at 400 and 1000, P = 900 gives the previous segment and base 400, so the
    // item starts at 500 in it; P = 1000 already gives the current one.
    if (P < offset_value(s.gci_saveset_offset_lastseg)) {
        *puSegment = s.gui_last_segment;
        *puBase = offset_value(s.gci_saveset_offset_before_lastseg);
    } else {
        *puSegment = s.gui_curr_segment;
        *puBase = offset_value(s.gci_saveset_offset_lastseg);
    }
}


int ana_append_slice(const AnaState& a, const char* c_buffer, int i_numbytes) {
    const int gi_internal_offset = a.stream.gi_internal_offset;
    // No bound is checked here: ana_feed_slices cuts each slice to the room behind the carry.
    if (i_numbytes > 0) std::memcpy(gc_internal_buffer + gi_internal_offset, c_buffer, static_cast<size_t>(i_numbytes));
    return gi_internal_offset + i_numbytes;
}

void ana_keep_carry(AnaState& a, int iTotal, int iConsumed) {
    const int carry = iTotal - iConsumed;
    // With nothing consumed the carry already lies at the front. Otherwise the ranges may overlap,
    // as when 300 of 1000 bytes are done and 700 move down, hence memmove.
    if (carry > 0 && iConsumed > 0)
        std::memmove(gc_internal_buffer, gc_internal_buffer + iConsumed, static_cast<size_t>(carry));
    a.stream.gi_internal_offset = carry;
}

std::string_view ana_local_time_text(AnaState& a, int64_t t) {
    AnaTimeCache& c = a.time;
    // The flag keeps an empty cache from matching t = 0.
    if (!c.have_last_time || c.last_time != t) {
        char* text = c.last_time_text;
        if (!kx::local_time_text(t, text, sizeof c.last_time_text))
            snprintf(text, sizeof c.last_time_text, "%s", kLisNoTime);
        c.have_last_time = true;
        c.last_time = t;
        c.last_time_len = std::strlen(text);
    }
    return {c.last_time_text, c.last_time_len};
}

void ana_local_time(AnaState& a, int64_t t, char* out, size_t size) {
    const std::string_view text = ana_local_time_text(a, t);
    // Without this, size - 1 would wrap around and the copy would overrun out.
    if (size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}
