/*
 * Walks a SIDF stream in which index records alternate with record data, and produces a listing
 * item for each index record that has a readable name. sidf_analyze_buffer cuts the chunk into
 * slices, analyze_slice joins a slice to the bytes carried over, and process_sidf_in alternates
 * between reading a record and skipping its data. The number of bytes used goes back to
 * ana_keep_carry, so a record cut by the slice end is read again once more input is there. Parser
 * state lives at file scope and must be reset between streams.
 */
#include "ktpd/listing/sidfana_func.hpp"

#include "ktpd/listing/analyser_entry.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ktpd/listing/ana_state.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"

namespace {

// Fixed part of an index record; the name section follows it, with its length in the 16 bits at
// offset 14.
constexpr int kIdxFixed = 16;
constexpr int kSectionHeader = 8;
constexpr uint32_t kNsMac = 1;
constexpr uint32_t kNsMac2 = 0x101;
constexpr uint32_t kNsNSFC = 0xFFFFFFFCu;

const unsigned char* s_buf = nullptr;
int s_len = 0;
// Read position in s_buf. It moves together with gci_globoffset, which holds the stream position
// of the same byte.
int locoffset = 0;
// What the analyser keeps for one stream; it keeps nothing for the process. Private to
// this analyser, of which one runs per process.
struct SidfStreamState {
    // Set when the rest of the slice cannot be parsed yet; analyze_slice clears it before parsing.
    bool gi_sidf_eob_flag = false;
    // True once an item was written, so the next named record knows there is one to close.
    bool gi_sidf_last_item = false;
    bool s_in_data = false;  // skipping record data; a section header is due after it
    // Path of the last directory record, used as the prefix of the file names after it.
    std::string gc_sidf_path;
};

SidfStreamState g_sidf;
// These references stay valid over a reset because sidf_reset_stream assigns into g_sidf instead
// of replacing it.
bool& gi_sidf_eob_flag = g_sidf.gi_sidf_eob_flag;
bool& gi_sidf_last_item = g_sidf.gi_sidf_last_item;
bool& s_in_data = g_sidf.s_in_data;
std::string& gc_sidf_path = g_sidf.gc_sidf_path;
// Next free slot of the item table, found anew in each sidf_analyze_buffer call.
int gui_SidfItemsPtr = 0;

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }

// Unpacks a DOS date and time, with the date in the high 16 bits and seconds in steps of two:
// 0x586F53CA gives "2024-03-15 10:30:20".
void sidf_DOS_to_string_time(uint32_t v, char* out, size_t size) {
    snprintf(out, size, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>((v >> 25) & 0x7F) + 1980,
             static_cast<int>((v >> 21) & 0x0F), static_cast<int>((v >> 16) & 0x1F), static_cast<int>((v >> 11) & 0x1F),
             static_cast<int>((v >> 5) & 0x3F), static_cast<int>(v & 0x1F) * 2);
}

// Macintosh directory names: every ':' after the first becomes '/'.
void sidf_convert_MAC(std::string& s) {
    // "Vol:a:b" becomes "Vol:a/b"; the first ':' stays as the volume separator.
    const size_t first = s.find(':');
    if (first == std::string::npos) return;
    for (size_t i = first + 1; i < s.size(); ++i)
        if (s[i] == ':') s[i] = '/';
}

// Path form of a directory name: no leading '/', "VOL:" followed by '/', a final '/'.
std::string sidf_ins_slash(const std::string& in) {
    // "/SYS:dir" becomes "SYS:/dir/", while an empty name or a lone "/" gives "/".
    std::string s = in;
    if (s.size() > 1 && s[0] == '/') s.erase(0, 1);
    const size_t c = s.find(':');
    if (c != std::string::npos && (c + 1 >= s.size() || s[c + 1] != '/')) s.insert(c + 1, 1, '/');
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// Name space -4: dot-separated name, most significant piece last; "\." is a literal dot.
std::string sidf_get_NSFC_path(const std::string& name, bool is_dir) {
    // The file name "a\.txt.dir.SYS:" splits into "a.txt", "dir" and "SYS:", and is joined
    // backwards to "SYS:/dir/a.txt". A directory keeps the final '/'.
    std::vector<std::string> pieces;
    std::string cur;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '.') {
            cur += '.';
            ++i;
        } else if (name[i] == '.') {
            pieces.push_back(cur);
            cur.clear();
        } else {
            cur += name[i];
        }
    }
    pieces.push_back(cur);
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        // Skipping empty pieces keeps doubled or trailing dots from producing "//".
        if (it->empty()) continue;
        out += *it;
        out += '/';
    }
    if (!is_dir && !out.empty()) out.pop_back();
    return out;
}

void bounded_path(std::string& s) {
    if (s.size() >= static_cast<size_t>(kSidfMaxPath)) s.resize(kSidfMaxPath - 1);
}

// Skips record data and follow-on sections up to the next index record.
void sidf_toss_input(AnaStreamState& a) {
    char (&gci_bytes_left)[kOffsetLen] = a.gci_bytes_left;
    char (&gci_globoffset)[kOffsetLen] = a.gci_globoffset;
    while (s_in_data && !gi_sidf_eob_flag) {
        const uint64_t S = static_cast<uint64_t>(s_len - locoffset);
        const uint64_t left = offset_value(gci_bytes_left);
        // Goes on only when the data still to skip and a whole section header both lie in this
        // slice.
        if (left + kSectionHeader <= S) {
            locoffset += static_cast<int>(left);
            offset_add(gci_globoffset, left);
            offset_set(gci_bytes_left, 0);
            const unsigned char* h = s_buf + locoffset;
            const uint32_t size = le32(h + 2);
            // The marker is only peeked at: locoffset stays on these bytes because they belong to
            // the index record that read_in_idx_sidf reads next.
            if (size == 0xFFFFFFFFu) {
                s_in_data = false;  // the next index record starts here
            } else {
                // A size of 1000 with 24 in the 16 bits at offset 6 means 1024 bytes to skip after
                // the header. The sum is made in 64 bits so that it cannot wrap.
                offset_set(gci_bytes_left, static_cast<uint64_t>(size) + le16(h + 6));
                locoffset += kSectionHeader;
                offset_add(gci_globoffset, kSectionHeader);
            }
        } else if (left <= S) {
            // The section header is cut by the chunk end: carried to the next call.
            locoffset += static_cast<int>(left);
            offset_add(gci_globoffset, left);
            offset_set(gci_bytes_left, 0);
            gi_sidf_eob_flag = true;
        } else {
            // The data runs past the slice: with 5000 bytes left and 2000 here, 3000 remain for
            // the next slice.
            locoffset = s_len;
            offset_add(gci_globoffset, S);
            offset_set(gci_bytes_left, left - S);
            gi_sidf_eob_flag = true;
        }
    }
}

// Lists one item at an offset relative to the base that ana_item_base returns. It reads
// gci_globoffset, so it must run before the caller moves past the record.
void write_item(AnaState& a, const std::string& part, const char* ct, const char* mt, int record_pos) {
    LisItems& gsta_Items = a.items;
    AnaStreamState& st = a.stream;
    unsigned seg;
    uint64_t base;
    const uint64_t P = offset_value(st.gci_globoffset);
    ana_item_base(a, P, &seg, &base);
    st.gui_curr_begin_file_segment = seg;
    offset_set(st.gci_curr_begin_file_offset, base);
    const std::string O = std::to_string(P - base);
    // At any level but '0' the item goes into the table; at '0' it is written straight to the list
    // file, if one is open.
    if (st.gc_ana_compress_level != '0') {
        if (lis_items_set(gsta_Items, gui_SidfItemsPtr, part.c_str(), ct, mt, O.c_str(),
                          record_pos + st.g_ana_slice_bias, false))
            ++gui_SidfItemsPtr;
        else
            WriteLog("%l0 sidfana: item table full, %s not listed", part.c_str());
    } else if (a.saveset.F_list_file != nullptr) {
        lis_put_held_tape_lines(a.saveset.F_list_file, a.saveset.held_tape_lines);
        lis_write_item(a.saveset.F_list_file, part.c_str(), ct, mt, seg, O.c_str());
    }
}

// One index record and its listing item; sets gi_sidf_eob_flag when it is incomplete.
void read_in_idx_sidf(AnaState& a) {
    AnaSaveset& sv = a.saveset;
    AnaStreamState& st = a.stream;
    const int rem = s_len - locoffset;
    if (rem < kIdxFixed) {
        gi_sidf_eob_flag = true;
        return;
    }
    const unsigned char* r = s_buf + locoffset;
    const int parent = r[8];
    const uint32_t recordSize = le32(r + 10);
    const unsigned dsns = le16(r + 14);
    // Nothing has been consumed at this point, so the record is carried over from its first byte.
    if (rem < static_cast<int>(dsns) + kIdxFixed) {
        gi_sidf_eob_flag = true;
        return;
    }
    const size_t end = kIdxFixed + dsns;  // end of the name section, from the record start
    // Stays in use when the name section is too short to hold the two times at offsets 16 and 20.
    char ct[32] = "0.00.0000 00:00:00";
    char mt[32] = "0.00.0000 00:00:00";
    if (end >= 24) {
        sidf_DOS_to_string_time(le32(r + 16), ct, sizeof ct);
        sidf_DOS_to_string_time(le32(r + 20), mt, sizeof mt);
    }
    bool have_name = false;
    uint32_t ns_type = 0;
    std::string name;
    if (end >= 30) {
        // The byte at 29 shifts all that follows by k, and c counts 4-byte entries ahead of the
        // name. With k = 0 and c = 1 the name starts at offset 45.
        const size_t k = r[29];
        // Covers the four bytes of ns_type as well as the count at 38 + k.
        if (38 + k < end) {
            ns_type = le32(r + 30 + k);
            const size_t c = r[38 + k];
            const size_t name_at = 41 + k + 4 * c;
            if (name_at <= end) {
                const char* np = reinterpret_cast<const char*>(r + name_at);
                // The name ends at a NUL or at the end of the section, whichever comes first.
                name.assign(np, strnlen(np, end - name_at));
                have_name = true;
            }
        }
    }
    // The value 1 asks for the first 8 bytes of the next index record; 2 marks them as stored, so
    // later records leave them alone.
    if (sv.gi_gen_trl_flag == 1) {
        std::memcpy(sv.gc_gen_trl_sbuffer, r, 8);
        sv.gi_gen_trl_len = 8;
        sv.gi_gen_trl_flag = 2;
    }
    if (!have_name) {
        WriteLog("%l0 sidfana: index record at %s has no name within its name section; not listed",
                 st.gci_globoffset);
    } else {
        // Closes the previous item where this record starts. It must precede write_item, which
        // overwrites gci_curr_begin_file_offset: a base of 1000 and a record at 5000 give 4000.
        if (gi_sidf_last_item && st.gc_ana_compress_level == '0' && sv.F_list_file != nullptr)
            lis_write_item_end(
                sv.F_list_file,
                std::to_string(offset_value(st.gci_globoffset) - offset_value(st.gci_curr_begin_file_offset)).c_str());
        const bool is_dir = parent == 1;
        if (ns_type == kNsMac || ns_type == kNsMac2) {
            if (is_dir) {
                sidf_convert_MAC(name);
                WriteLog("%l3 MAC nameSpaceType 0x%x, directory [%s]", ns_type, name.c_str());
            } else {
                WriteLog("%l5 MAC nameSpaceType 0x%x, file [%s]", ns_type, name.c_str());
            }
        }
        std::string part;
        // Such a name carries its full path, so gc_sidf_path is neither used nor changed.
        if (ns_type == kNsNSFC) {
            WriteLog("%l4 got nameSpaceType NSFC");
            std::string p = sidf_get_NSFC_path(name, is_dir);
            bounded_path(p);
            part = "\"" + p + (is_dir ? "\" d" : "\" f");
        } else if (is_dir) {
            gc_sidf_path = sidf_ins_slash(name);
            bounded_path(gc_sidf_path);
            part = "\"" + gc_sidf_path + "\" d";
            WriteLog("%l5 changed dir %s", gc_sidf_path.c_str());
        } else {
            std::string full = gc_sidf_path + name;
            bounded_path(full);
            part = "\"" + full + "\" f";
            WriteLog("%l5 changed file %s", full.c_str());
        }
        if (is_dir)
            ++st.gui_number_of_dirs;
        else
            ++st.gui_number_of_files;
        write_item(a, part, ct, mt, locoffset);
        gi_sidf_last_item = true;
    }
    // Done for records without a name too, so that the walk stays in step with the stream.
    locoffset += static_cast<int>(dsns) + kIdxFixed;
    offset_add(st.gci_globoffset, static_cast<uint64_t>(dsns) + kIdxFixed);
    offset_set(st.gci_bytes_left, recordSize);
    s_in_data = true;
}

int process_sidf_in(AnaState& a) {
    locoffset = 0;
    // Finishes the data that an earlier slice left partly skipped before looking for a record.
    if (s_in_data) sidf_toss_input(a.stream);
    while (!s_in_data && !gi_sidf_eob_flag && locoffset < s_len) {
        read_in_idx_sidf(a);
        if (gi_sidf_eob_flag) break;
        sidf_toss_input(a.stream);
    }
    return locoffset;
}

int analyze_slice(AnaState& a, const char* c_buffer, int i_numbytes) {
    s_buf = reinterpret_cast<const unsigned char*>(gc_internal_buffer);
    // The length covers the carried bytes as well as the new ones.
    s_len = ana_append_slice(a, c_buffer, i_numbytes);
    gi_sidf_eob_flag = false;
    ana_keep_carry(a, s_len, process_sidf_in(a));
    return 0;
}

}  // namespace

int sidf_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, char* /*c_ff_outbuf*/, int* pi_ff_outbytes) {
    LisItems& gsta_Items = a.items;
    if (pi_ff_outbytes != nullptr) *pi_ff_outbytes = 0;
    if (i_numbytes <= 0 || c_buffer == nullptr) return 0;
    // Items already in the table are kept, and new ones go in from the kItemEnd slot on.
    gui_SidfItemsPtr = 0;
    while (gui_SidfItemsPtr < kLisItems && gsta_Items[gui_SidfItemsPtr].nBlkOffset != kItemEnd) ++gui_SidfItemsPtr;
    ana_feed_slices(a, c_buffer, i_numbytes, [&a](const char* slice, int n) { return analyze_slice(a, slice, n); });
    // Marks the new end of the table; a full table has no end mark, which is why the search above
    // is also bounded by kLisItems.
    if (gui_SidfItemsPtr < kLisItems) gsta_Items[gui_SidfItemsPtr].nBlkOffset = kItemEnd;
    return 0;
}

// Without this, a new stream would start with the old directory prefix, or in the middle of
// skipped data.
void sidf_reset_stream() { g_sidf = SidfStreamState{}; }

// The adapter drops the stream position it is given, as the parser counts its own in
// gci_globoffset.
const AnalyserEntry kSidfAnalyser{
    .kind = kInterpSidf,
    .word = "sidf",
    .log_name = "sidf_analyze_buffer",
    .error_prefix = "SIDF",
    .offsets_include_carry = true,
    .analyse = [](AnaState& a, char* buf, int n, uint64_t, char* out, int* out_len, char*) {
        return sidf_analyze_buffer(a, buf, n, out, out_len);
    },
    .reset_stream = sidf_reset_stream,
};
