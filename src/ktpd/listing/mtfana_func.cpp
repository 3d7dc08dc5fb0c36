/*
 * Reads a backup stream block by block and lists the tapes, sets, volumes, directories and files
 * it meets, on the listing itself or, for compressed backups, in the item table.
 * mtf_analyze_buffer decides from the first four bytes whether the stream is handled here, and
 * passes its chunks in slices to _mtf_analyze_buffer. That function appends each slice to the
 * bytes carried over and loops over the whole blocks, where read_DBLK checks a header, calls the
 * handler of its kind and walks the data streams behind it. Blocks, streams and names may be cut
 * at any slice, so the parser's position and state live in g_mtf between calls, and chunks must
 * arrive in stream order. A handler first ends the previous item, then stores the new item's base,
 * then writes it; mtf_reset_stream must run before another stream begins.
 */
#include "ktpd/listing/mtfana_func.hpp"
#include "ktpd/records/open_beneath.hpp"

#include "ktpd/listing/analyser_entry.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "ktpd/listing/ana_state.hpp"
#include "common/ini_functions.hpp"
#include "common/kx_states.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"
#include "ktpd/records/ktpd_settings.hpp"


namespace {

// FormatMTFErrMsg searches this table from the top. A code without a row yields no text, and
// status_text then shows the bare number.
const MTF_ERR_MSG MTF_ErrMsgs[] = {
    {MTF_OK, "Success, No error."},
    {MTF_WARNING, "Warning."},
    {MTF_WARNING_UNKNOWN_BLOCK, "Warning: Unknown MTF descriptor block ID."},
    {MTF_WARNING_BLOCK_EMPTY_ID, "Warning: Empty MTF descriptor block ID."},
    {MTF_WARNING_BLOCK_ID_LENGTH, "Warning: Invalid MTF descriptor block ID length."},
    {MTF_WARNING_BLOCK_CHECKSUM_ERROR, "Warning: Invalid MTF descriptor block checksum."},
    {MTF_WARNING_BLOCK_STRING_TYPE_ERROR, "Warning: Invalid MTF descriptor block type."},
    {MTF_WARNING_BLOCK_CONTROL_BLOCK_ID_ERROR, "Warning: Invalid MTF descriptor block control ID."},
    {MTF_WARNING_STREAM_EMPTY_ID, "Warning: Empty MTF stream block ID."},
    {MTF_WARNING_STREAM_CHECKSUM_ERROR, "Warning: Invalid MTF stream block checksum."},
    {MTF_ERROR, "Error."},
    {MTF_ERROR_UNKNOWN_BLOCK, "Error: Unknown MTF descriptor block ID."},
    {MTF_ERROR_BLOCK_CHECKSUM_ERROR, "Error: Invalid MTF descriptor block checksum."},
    {MTF_ERROR_BLOCK_STRING_TYPE_ERROR, "Error: Invalid MTF descriptor block type."},
    {MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR, "Error: Invalid MTF descriptor block control ID."},
    {MTF_ERROR_INVALID_FILE_NAME, "Error: Invalid file name in FILE block."},
    {MTF_ERROR_STREAM_EMPTY_ID, "Error: Empty MTF stream block ID."},
    {MTF_ERROR_STREAM_CHECKSUM_ERROR, "Error: Invalid MTF stream block checksum."},
};

// Attribute bit of a DIRB or FILE block: the name is not in the block but follows in a PNAM or
// FNAM stream, so the item has to wait for it.
constexpr uint32_t kNameOnStream = 0x20000;
// Attribute bit that turns the kind letter of a directory or file into 'D' or 'F' on a listing
// line.
constexpr uint32_t kCorrupt = 0x40000;
constexpr size_t kDeviceDirMax = 8191;
constexpr size_t kDirectoryMax = 32766;
// Stream lengths are cut to this value. A position inside a block plus 2^60 stays far below 2^64,
// so adding a length read from the stream cannot wrap s_pOffset.
constexpr uint64_t kMaxStreamLength = uint64_t{1} << 60;

// Maps a system state kind to the text put before the item's name. When with_path is false, the
// directory is left out of the listed name.
struct SystemStateRelation {
    int kind;
    const char* prefix;
    bool with_path;
};
// The row with kind -1 ends the search in MTFSystemStateName and also serves kinds without a row,
// so it must stay last.
const SystemStateRelation sRelations[] = {
    {0, "", true},          {1, "Boot_Files/", true},        {2, "Protected_Files/", true},
    {3, "Performance_Counters/", true}, {4, "COM_RegDB/", false}, {5, "Active_Directories/", true},
    {6, "Registry/", false}, {7, "SYSVOL/", true},            {8, "Security_Catalogs/", true},
    {-1, "", true}};

// ---- parser state ----
unsigned char* B = reinterpret_cast<unsigned char*>(gc_internal_buffer);
// Bytes already in the buffer before the current slice was appended. dblk_blk_offset subtracts
// them to get from a buffer index to a position in the slice.
int s_carry0 = 0;
// Position reached in a stream whose data runs on into a block that has not arrived.
// zuv_read_stream takes it up again when it is called in state 2.
uint64_t gint64_mtf_pOffset = 0;
uint64_t gint64_mtf_bytes_to_read = 0;
// The four id bytes of the last stream header that passed its check, kept unterminated. A resumed
// stream gets its id back from here.
uint32_t gul_mtf_stream_id = 0;
char s_dblk_id[5] = "";  // DBLK whose streams are being walked


// Name streams.
unsigned char cPNAMStreamBuffer[MTF_STREAM_SIZE + kMtfMaxNameStream];
// Header of the name stream just met. _mtf_analyze_buffer reads the data length from it and puts
// it in front of the collected name.
unsigned char s_nam_header[MTF_STREAM_SIZE];
int s_nam_data_pos = 0;  // data of the name stream just met, in the buffer
// Header plus data bytes of the cut name stream. The name is complete when g_nam_offset reaches
// it.
uint32_t s_nam_total = 0;


// ---- handler state ----
std::string gcCreateTime, gcModTime;
// Start of the item that waits for its name, relative to its segment; set by delay_item and used
// by named_item for uncompressed backups.
uint64_t gciStartOffset = 0;
// Segment and offset of the last MSCI block. print_MQCI writes the item later, when it knows the
// names, but with this place.
unsigned s_msci_segment = 0;
uint64_t s_msci_offset = 0;
// What the analyser keeps for one stream.
struct MtfStreamState {
    // Buffer index just past the block being read, not its start; cur_block() gives the start.
    int gi_analyze_offset = 0;
    // Where the next call starts in the buffer. It is not 0 when a block is kept for a cut stream
    // header or when bytes not yet received must be skipped.
    int gi_analyze_offset_tmp = 0;
    // End of the valid bytes in the buffer.
    int gi_internal_offset_high = 0;
    uint64_t gci_blocksread = 0;
    // 0: the next block is a descriptor block. 1: a stream header that reaches the block's end is
    // being read. 2: stream data is being skipped. Any value but 0 makes read_DBLK go on with the
    // stream walk instead of reading a descriptor.
    int gi_mtf_state_flag = 0;
    // Ends the loop over the blocks for this call, for example because the next block is not
    // wholly there.
    bool gi_mtf_eob_flag = false;
    // Ends the stream walk of the current descriptor block. The block loop clears it and goes on
    // with the next block.
    bool gi_mtf_cks_flag = false;
    uint64_t s_pOffset = 0;  // within the current block
    // Set when skipped data ends exactly at a block's end and the following block is not in yet.
    // It keeps the skipping loop running once more, so that the walk pauses in state 2.
    bool s_one_more = false;
    // A stream header runs into a block that has not wholly arrived: the block where it
    // begins stays in the carry and the walk resumes at the header once the next one is in.
    bool s_header_wait = false;
    // True from an SSET block to the next ESET block; control block IDs are compared during that
    // span.
    bool gb_mtf_SSET = false;
    // Descriptor blocks counted since the last SSET, SFMB blocks left out. A block's own ID may
    // not be higher than this count.
    uint32_t gb_control_block_id = 0;
    int gi_pass_encr = 0;
    int gi_data_encr = 0;
    // Softens an unknown block that follows an SFMB block from an error to a warning.
    bool bLastBlockSFMB = false;
    int g_nam_offset = 0;  // bytes of the cut name stream already held
    // A name stream is cut at the end of the data. While it is set, no block is read; new bytes go
    // to the name first.
    bool isNam = false;
    bool isPNAM = false;
    // Device of the last volume block, put in front of each directory name.
    std::string gc_device_directory;
    // Last directory, ending in '/' so that a file name can be appended directly.
    std::string gc_directory;
    std::string gcSystemStateName;
    bool gbWithPath = true;
    bool bNamCorrupt = false;
    // Tells which base the open item used: 1 for the file base, 0 for the directory base. The
    // item's end is counted from that base.
    int gi_mtf_last_item = 0;
    bool g_bSystemState = false;
    // Byte 93 of the last SSET block. It decides from which attribute bits print_FILE takes the
    // system state kind.
    unsigned gus_SSETMajor = 0;
    // A file's line of the v2 form still lacks its last five fields, which print_STAN appends.
    bool s_file_line_v2_open = false;
    unsigned s_dir_seg = 0;  // bases stored by the items: directory base and file base
    unsigned s_file_seg = 0;
    uint64_t s_dir_base = 0;
    uint64_t s_file_base = 0;
    // Open from a metadata set's SSET block until its ESET block, the next metadata set or a
    // reset. It is owned here, so whoever overwrites the pointer must close the file first.
    FILE* F_metadata_file = nullptr;
    // Bytes of the metadata stream still to come. write_STAN_into_metadata takes them from the
    // start of the slices that follow.
    uint64_t gint64_STAN_bytes_to_read = 0;
};

// What it keeps for the life of the process: whether the stream is MTF at all, and its
// block size. Private to this analyser, of which one runs per process.
struct MtfProcessState {
    // Stays true until the stream's first four bytes have been seen and bMTF is decided.
    bool bFirstCall = true;
    bool bMTF = false;
    // Kept over a stream reset, unlike the members of stream. print_TAPE raises it when a TAPE
    // block names a larger size, but does not lower it.
    uint32_t g_mtf_blksize = 1024;
    MtfStreamState stream;
};

// The names below are references into this object. Assigning a fresh state to it therefore resets
// what they show, and none has to be bound again.
MtfProcessState g_mtf;
bool& bFirstCall = g_mtf.bFirstCall;
bool& bMTF = g_mtf.bMTF;
int& gi_analyze_offset = g_mtf.stream.gi_analyze_offset;
int& gi_analyze_offset_tmp = g_mtf.stream.gi_analyze_offset_tmp;
int& gi_internal_offset_high = g_mtf.stream.gi_internal_offset_high;
uint64_t& gci_blocksread = g_mtf.stream.gci_blocksread;
int& gi_mtf_state_flag = g_mtf.stream.gi_mtf_state_flag;
bool& gi_mtf_eob_flag = g_mtf.stream.gi_mtf_eob_flag;
bool& gi_mtf_cks_flag = g_mtf.stream.gi_mtf_cks_flag;
uint64_t& s_pOffset = g_mtf.stream.s_pOffset;
bool& s_one_more = g_mtf.stream.s_one_more;
bool& s_header_wait = g_mtf.stream.s_header_wait;
bool& gb_mtf_SSET = g_mtf.stream.gb_mtf_SSET;
uint32_t& gb_control_block_id = g_mtf.stream.gb_control_block_id;
bool& bLastBlockSFMB = g_mtf.stream.bLastBlockSFMB;
int& g_nam_offset = g_mtf.stream.g_nam_offset;
bool& isNam = g_mtf.stream.isNam;
bool& isPNAM = g_mtf.stream.isPNAM;
std::string& gc_device_directory = g_mtf.stream.gc_device_directory;
std::string& gc_directory = g_mtf.stream.gc_directory;
std::string& gcSystemStateName = g_mtf.stream.gcSystemStateName;
bool& gbWithPath = g_mtf.stream.gbWithPath;
bool& bNamCorrupt = g_mtf.stream.bNamCorrupt;
int& gi_mtf_last_item = g_mtf.stream.gi_mtf_last_item;
bool& g_bSystemState = g_mtf.stream.g_bSystemState;
unsigned& gus_SSETMajor = g_mtf.stream.gus_SSETMajor;
bool& s_file_line_v2_open = g_mtf.stream.s_file_line_v2_open;
unsigned& s_dir_seg = g_mtf.stream.s_dir_seg;
unsigned& s_file_seg = g_mtf.stream.s_file_seg;
uint64_t& s_dir_base = g_mtf.stream.s_dir_base;
uint64_t& s_file_base = g_mtf.stream.s_file_base;
FILE*& F_metadata_file = g_mtf.stream.F_metadata_file;
uint64_t& gint64_STAN_bytes_to_read = g_mtf.stream.gint64_STAN_bytes_to_read;
// The set's password and data encryption flags.
int& gi_pass_encr = g_mtf.stream.gi_pass_encr;
int& gi_data_encr = g_mtf.stream.gi_data_encr;
// Index of the entry to fill next, or of the entry that waits for its name. It is found anew at
// the start of each slice.
int gui_ItemsPtr = 0;

// Built from single bytes, so p needs no alignment and the host's byte order does not matter:
// bytes 34 12 give 0x1234.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }

std::string num(uint64_t v) { return std::to_string(v); }

bool is_id(const unsigned char* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// Decides how serious a bad block header is: with a listed id it is an error, otherwise a warning,
// since the block may well be plain data.
bool known_id(const char* id) {
    static const char* const kKnown[] = {"TAPE", "SSET", "VOLB", "ESET", "SFMB", "ESPB", "MSCI", "MQDA", "DIRB", "FILE",
                                         "MSDA", "MSLS", "MSTL", "EOTM", "IMAG", "CFIL", "SSES", "ESES", "EOBJ"};
    for (const char* k : kKnown)
        if (std::strncmp(id, k, 4) == 0) return true;
    return false;
}

// Codes up to 50 are success or warnings. Above that, stream_walk stops and the code reaches the
// caller of the analyser.
bool is_error(uint32_t s) { return s > 50; }

// Text for the log. A code without a message gives just its number, such as "(77)".
std::string status_text(uint32_t s) {
    char b[256];
    if (FormatMTFErrMsg(s, b, sizeof b) == 0) snprintf(b, sizeof b, "(%u)", s);
    return b;
}

// XOR over little-endian 16-bit words. A block header is summed over 25 words and compared with
// the word at byte 50, a stream header over 10 words and compared with the word at byte 20.
uint16_t xor16(const unsigned char* p, int words) {
    uint16_t x = 0;
    for (int i = 0; i < words; ++i) x ^= le16(p + 2 * i);
    return x;
}

// ---- names ----
std::string PackedTime2String(const unsigned char* d) {
    // The five bytes form a 40-bit number, highest byte first: 14 bits year, 4 month, 5 day, 5
    // hour, 6 minute, 6 second. Bytes 1F A0 DE A5 1E give 2024-03-15 10:20:30. Values are not
    // checked as dates, so five zero bytes give 0000-00-00 00:00:00.
    const uint64_t v = (static_cast<uint64_t>(d[0]) << 32) | (static_cast<uint64_t>(d[1]) << 24) |
                       (static_cast<uint64_t>(d[2]) << 16) | (static_cast<uint64_t>(d[3]) << 8) | d[4];
    char b[64];
    snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>((v >> 26) & 0x3FFF),
             static_cast<int>((v >> 22) & 0xF), static_cast<int>((v >> 17) & 0x1F), static_cast<int>((v >> 12) & 0x1F),
             static_cast<int>((v >> 6) & 0x3F), static_cast<int>(v & 0x3F));
    return b;
}

// A UTF-16 name as a multibyte string; when it cannot be converted, *status (if given
// and still 0) becomes MTF_ERROR_INVALID_FILE_NAME and the result is false.
bool unicode_name(const unsigned char* p, size_t size, std::string* out, uint32_t* status) {
    // Reused for every name: this runs once per item.
    static char res[8192];
    // Receives the reason of a failed conversion; it starts empty because it is logged as a
    // string.
    char msg[1024] = "";
    if (!bUnicodePath2String(res, static_cast<int>(sizeof res), reinterpret_cast<const char*>(p), size, msg)) {
        if (status != nullptr && *status == 0) *status = MTF_ERROR_INVALID_FILE_NAME;
        WriteLog("%l1 UnicodePath2String: %s", msg);
        return false;
    }
    *out = res;
    return true;
}

// A tape address's string, read only within the block. false when a UTF-16 name
// cannot be converted.
bool sTADR2String(const unsigned char* dblk, int ta, std::string* out, uint32_t* status, bool is_dir) {
    // The address at ta is a 16-bit size followed by a 16-bit offset from the block's start. No
    // string, or an offset outside the block, leaves out empty and still counts as success.
    out->clear();
    uint32_t size = std::min<uint32_t>(le16(dblk + ta), 4095);
    const uint32_t off = le16(dblk + ta + 2);
    if (size == 0) return true;
    if (off >= g_mtf_blksize) return true;
    // A string that claims to reach past the block is cut at the block's end, so bytes behind it
    // are not read as part of the name.
    size = std::min<uint32_t>(size, g_mtf_blksize - off);
    const unsigned char* p = dblk + off;
    // Byte 48 gives the string type of the whole block: 2 is UTF-16, anything else is copied byte
    // by byte.
    if (dblk[48] == 2) {
        if (!unicode_name(p, size, out, status)) return false;
        // print_DIRB relies on the trailing separator, as file names are appended to the directory
        // without another one.
        if (is_dir && (out->empty() || out->back() != '/')) *out += '/';
        return true;
    }
    // In single-byte strings a zero byte separates the parts of a path. A zero at the very start
    // is dropped and a run of them gives one '/': the bytes of A, 0, B, 0 become "A/B/".
    for (uint32_t i = 0; i < size; ++i) {
        if (p[i] == 0) {
            if (i == 0) continue;
            if (out->empty() || out->back() != '/') *out += '/';
        } else {
            *out += static_cast<char>(p[i]);
        }
    }
    return true;
}

// Converts up to chars units to UTF-8 and stops at the first zero unit. Units below 0x80 give one
// byte, below 0x800 two, others three: 0x00E9 becomes C3 A9.
std::string utf16_name(const unsigned char* p, size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars; ++i) {
        unsigned c = le16(p + 2 * i);
        if (c == 0) break;
        if (c < 0x80) {
            s += static_cast<char>(c);
        } else if (c < 0x800) {
            s += static_cast<char>(0xC0 | (c >> 6));
            s += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            s += static_cast<char>(0xE0 | (c >> 12));
            s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return s;
}

// A kind without a row gets an empty prefix and keeps its path, so the item is listed like an
// ordinary one.
void MTFSystemStateName(int kind, std::string* prefix, bool* with_path) {
    const SystemStateRelation* r = sRelations;
    while (r->kind != -1 && r->kind != kind) ++r;
    if (r->kind == -1)
        WriteLog("%l4 MTFSystemStateName: Unknown file type = %d", kind);
    else
        WriteLog("%l5 MTFSystemStateName: Known file type = %d", kind);
    *prefix = r->prefix;
    *with_path = r->with_path;
}

// Cuts the end off a name longer than max bytes and leaves shorter ones as they are.
void bound(std::string& s, size_t max) {
    if (s.size() > max) s.resize(max);
}

// ---- listing ----
bool compressed(const AnaState& a) { return a.stream.gc_ana_compress_level != '0'; }
// The v2 form gives an item's start and then -1 or real values for further fields. It has no end
// that is added later, so write_prev_end leaves it alone.
bool v2() { return ktpd_settings().gi_LIS_WITH_FILE_OFFSET != 0; }
// Stream position where the current block begins. enter_block has already added the block to
// gci_globoffset, so one block is taken off: 3072 with blocks of 1024 gives 2048. Call it before
// the block size changes.
uint64_t dblk_start(const AnaState& a) { return offset_value(a.stream.gci_globoffset) - g_mtf_blksize; }
// Position of the current block relative to the slice, plus the bias of the slice. A block that
// starts at buffer index 0 with 200 bytes carried over began 200 bytes before the slice and gives
// the bias minus 200.
int dblk_blk_offset(const AnaState& a) {
    return gi_analyze_offset - static_cast<int>(g_mtf_blksize) - s_carry0 + a.stream.g_ana_slice_bias;
}

// Completes the line of the previous item with its end, which is where the new block starts. It
// must run before store_base, which overwrites the base the end is counted from: A 9000 and base
// 4096 give 4904.
void write_prev_end(AnaState& a, uint64_t A, bool only_nonzero) {
    FILE* const F_list_file = a.saveset.F_list_file;
    if (compressed(a) || v2() || F_list_file == nullptr) return;
    const uint64_t base = gi_mtf_last_item == 1 ? s_file_base : s_dir_base;
    const uint64_t L = A - base;
    // Used for TAPE blocks: at the very start of a stream no item is open, and the distance is 0.
    if (only_nonzero && L == 0) return;
    lis_write_item_end(F_list_file, num(L).c_str());
}

// Selects which pair of segment and base store_base fills. TapeDir fills the directory pair too,
// but takes the current segment's values without asking ana_item_base.
enum class Base { Dir, File, TapeDir };
// Finds the segment an item belongs to, remembers its base here and in the shared state, and
// returns the item's start within that segment: A 5000 with base 4096 gives 904.
uint64_t store_base(AnaState& a, uint64_t A, Base which) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    const char (&gci_saveset_offset_lastseg)[kOffsetLen] = a.saveset.gci_saveset_offset_lastseg;
    unsigned& gui_curr_begin_file_segment = a.stream.gui_curr_begin_file_segment;
    char (&gci_curr_begin_file_offset)[kOffsetLen] = a.stream.gci_curr_begin_file_offset;
    unsigned& gui_curr_begin_dir_segment = a.stream.gui_curr_begin_dir_segment;
    char (&gci_curr_begin_dir_offset)[kOffsetLen] = a.stream.gci_curr_begin_dir_offset;
    unsigned seg;
    uint64_t base;
    if (which == Base::TapeDir) {
        seg = gui_curr_segment;
        base = offset_value(gci_saveset_offset_lastseg);
    } else {
        ana_item_base(a, A, &seg, &base);
    }
    // The writer closes the last item with these (its end = stream total - base).
    if (which == Base::File) {
        s_file_seg = seg;
        s_file_base = base;
        gui_curr_begin_file_segment = seg;
        offset_set(gci_curr_begin_file_offset, base);
    } else {
        s_dir_seg = seg;
        s_dir_base = base;
        gui_curr_begin_dir_segment = seg;
        offset_set(gci_curr_begin_dir_offset, base);
    }
    return A - base;
}

// The item table's name part: the quoted name, a blank and the kind in lower case.
std::string table_part(const std::string& name, char kind) {
    // The marks 'D' and 'F' are lowered here, so the item table does not tell flagged items from
    // others. The kinds 't', 's', 'v' and 'e' pass unchanged.
    std::string part = "\"" + name + "\" ";
    part += static_cast<char>(kind == 'D' ? 'd' : kind == 'F' ? 'f' : kind);
    return part;
}

void table_item(AnaState& a, const std::string& name, char kind, const char* ct, const char* mt, uint64_t O,
                int blk) {
    // A full table is logged and the item dropped. gui_ItemsPtr moves on success alone, so it
    // keeps pointing at a usable entry or at the table's end.
    LisItems& gsta_Items = a.items;
    const std::string part = table_part(name, kind);
    if (lis_items_set(gsta_Items, gui_ItemsPtr, part.c_str(), ct, mt, num(O).c_str(), blk, false))
        ++gui_ItemsPtr;
    else
        WriteLog("%l0 mtfana: item table full, %s not listed", part.c_str());
}

// Writes an item's line with its times (uncompressed) or fills the table.
void dated_item(AnaState& a, const std::string& name, char kind, const std::string& ct, const std::string& mt,
                uint64_t O, unsigned seg, bool named_in_block_file) {
    FILE* const F_list_file = a.saveset.F_list_file;
    // With compression the line is not printed here: the table carries the item together with its
    // place in the slice.
    if (compressed(a)) {
        table_item(a, name, kind, ct.c_str(), mt.c_str(), O, dblk_blk_offset(a));
        return;
    }
    if (F_list_file == nullptr) return;
    // Tape lines held back while the previous item's line was open have to come out before this
    // item starts a new line.
    lis_put_held_tape_lines(F_list_file, a.saveset.held_tape_lines);
    fprintf(F_list_file, "\n\"%s\" %c %s %s", name.c_str(), kind, ct.c_str(), mt.c_str());
    if (v2()) {
        // A file named in its block leaves the v2 line open for the data position and length from
        // print_STAN. Other items get -1 for those fields at once.
        if (named_in_block_file) {
            fprintf(F_list_file, " %s", num(O).c_str());
            s_file_line_v2_open = true;
        } else {
            fprintf(F_list_file, " %s -1 -1 -1 -1 -1", num(O).c_str());
        }
    } else {
        // The line stays without its end until the next item's write_prev_end adds it.
        fprintf(F_list_file, " %u %s", seg, num(O).c_str());
    }
}

// A placeholder item (tape, set, volume, end of set): no times of its own.
void placeholder_item(AnaState& a, const std::string& name, char kind, uint64_t O, unsigned seg) {
    dated_item(a, name, kind, kLisNoTime, kLisNoTime, O, seg, false);
}

// ---- handlers ----
void print_TAPE(AnaState& a, const unsigned char* dblk) {
    char (&gci_globoffset)[kOffsetLen] = a.stream.gci_globoffset;
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_TAPE: TAPE Block found");
    WriteLog("%l4 tape_id_number .............. %d", static_cast<int>(le32(dblk + 52)));
    WriteLog("%l4 tape_seq_number ............. %d", le16(dblk + 60));
    WriteLog("%l4 tape_password ............... %s", "******");
    // Taken before the block size may change below, because dblk_start subtracts the current size.
    const uint64_t A = dblk_start(a);
    const uint32_t lbs = le16(dblk + 84);
    // The first block was entered with the old size. A larger size in the block moves both
    // positions on, so that the TAPE block counts as one full block: from 1024 to 4096 adds 3072.
    // This may point past the bytes received; _mtf_analyze_buffer then carries the excess into its
    // next call.
    if (lbs > g_mtf_blksize) {
        const uint32_t diff = lbs - g_mtf_blksize;
        gi_analyze_offset += static_cast<int>(diff);
        offset_add(gci_globoffset, diff);
        g_mtf_blksize = lbs;
        WriteLog("%l4 mtfana: print_TAPE: Use logical block size %d", static_cast<int>(lbs));
    }
    write_prev_end(a, A, true);
    const uint64_t O = store_base(a, A, Base::TapeDir);
    WriteLog("%l3 Catched TAPE Block TAPE %u %s", gui_curr_segment, num(O).c_str());
    placeholder_item(a, "TAPE", 't', O, gui_curr_segment);
    // Has to match the base stored above: 0 because store_base filled the directory pair.
    gi_mtf_last_item = 0;
}

// The set name as a file name: up to its first ':', without directories.
std::string safe_meta_base(const std::string& set_name) {
    // The result becomes part of a path, so anything up to the last slash or backslash is cut off
    // and "." and ".." become empty: "dir/SET:1" gives "SET". open_metadata refuses an empty
    // result.
    std::string s = set_name.substr(0, set_name.find(':'));
    const size_t cut = s.find_last_of("/\\");
    if (cut != std::string::npos) s = s.substr(cut + 1);
    if (s == "." || s == "..") s.clear();
    return s;
}

void open_metadata(const unsigned char* dblk) {
    WriteLog("print_SSET: This is the 'METADATA_Archive' saveset");
    WriteLog("print_SSET: Creating metadata file for current saveset");
    char dir[4096] = "";
    char msg[512] = "";
    // Without the directory no metadata file is opened. The set itself is still listed, since
    // print_SSET goes on regardless.
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_vmqlis", dir, sizeof dir, msg, sizeof msg) != KX_OK) {
        WriteLog("print_SSET: ERROR: failed to read ini: %s", msg);
        return;
    }
    std::string set_name;
    // No status is passed. A name that cannot be converted comes back empty and is caught by the
    // test on base below.
    sTADR2String(dblk, 64, &set_name, nullptr, false);
    const std::string base = safe_meta_base(set_name);
    if (base.empty()) {
        WriteLog("print_SSET: ERROR: open file failed: %s", "no usable backup set name");
        return;
    }
    char path[8192];
    lis_meta_file_name(dir, base.c_str(), path, sizeof path);
    WriteLog("print_SSET: The full path for metadata is: %s", path);
    // A previous metadata set may have had no ESET block, and its file would still be open.
    if (F_metadata_file != nullptr) fclose(F_metadata_file);
    F_metadata_file = create_own_file(path, 0666);
    // After a failure the pointer is null, and print_STAN and write_STAN_into_metadata then write
    // nothing.
    if (F_metadata_file == nullptr) WriteLog("print_SSET: ERROR: open file failed: %s", strerror(errno));
}

void print_SSET(AnaState& a, const unsigned char* dblk) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_SSET: SaveSet Block found");
    std::string desc;
    sTADR2String(dblk, 68, &desc, nullptr, false);
    // A metadata set needs both the marker in its description and an attribute value of exactly 1.
    const bool metadata = desc.find("METADATA_Archive") != std::string::npos && le32(dblk + 52) == 1;
    if (metadata) open_metadata(dblk);
    WriteLog("%l4 backup_set_password .......... %s", "******");
    gus_SSETMajor = dblk[93];
    WriteLog("Software major/minor version ... %hu/%hu", static_cast<unsigned short>(dblk[93]),
             static_cast<unsigned short>(dblk[94]));
    // Set anew for each set, so directories and files of a following ordinary set get no system
    // state prefix.
    g_bSystemState = desc.find("SYSTEM_STATE") != std::string::npos;
    if (g_bSystemState) WriteLog("%l3 This is a 'system_state' saveset");
    const uint64_t A = dblk_start(a);
    write_prev_end(a, A, false);
    const uint64_t O = store_base(a, A, Base::Dir);
    WriteLog("%l3 Catched SaveSet Block %s %u %s", metadata ? "SSET metadata" : "SSET", gui_curr_segment,
             num(O).c_str());
    placeholder_item(a, metadata ? "SSET metadata" : "SSET", 's', O, gui_curr_segment);
    gi_mtf_last_item = 0;
}

void print_ESET(AnaState& a, const unsigned char* dblk) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    const uint32_t attribs = le32(dblk + 52);
    WriteLog("mtfana: print_ESET: EndSet Block found '%s'", attribs == 1 ? "ESET metadata" : "ESET");
    WriteLog("eset_attribs ........... 0x%x", attribs);
    WriteLog("corrupt_file_count ..... %d", static_cast<int>(le32(dblk + 56)));
    // The metadata ends with its set. The count of outstanding bytes goes back to 0 along with the
    // file, so nothing is left pending for the slices that follow.
    if (attribs == 1 && F_metadata_file != nullptr) {
        WriteLog("print_ESET: This is the end of the metadata. Closing metadata file ...");
        fclose(F_metadata_file);
        F_metadata_file = nullptr;
        gint64_STAN_bytes_to_read = 0;
    }
    const uint64_t A = dblk_start(a);
    write_prev_end(a, A, false);
    // Unlike the other placeholder items, the end of a set stores the file base, which is why
    // gi_mtf_last_item becomes 1 below.
    const uint64_t O = store_base(a, A, Base::File);
    WriteLog("%l3 Catched EndSet Block %s %u %s %s", attribs == 1 ? "ESET metadata" : "ESET", gui_curr_segment,
             num(O).c_str(), "");
    placeholder_item(a, attribs == 1 ? "ESET metadata" : "ESET", 'e', O, gui_curr_segment);
    gi_mtf_last_item = 1;
}

void print_VOLB(AnaState& a, const unsigned char* dblk) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_VOLB: Volume Block found");
    std::string device, volume, machine;
    sTADR2String(dblk, 56, &device, nullptr, false);
    sTADR2String(dblk, 60, &volume, nullptr, false);
    sTADR2String(dblk, 64, &machine, nullptr, false);
    bound(machine, 255);
    // The string conversion may leave a separator at the end, which would show up inside the
    // composed item name.
    if (!machine.empty() && machine.back() == '/') machine.pop_back();
    if (!volume.empty() && volume.back() == '/') volume.pop_back();
    WriteLog("volume_attribs ........ %d", static_cast<int>(le32(dblk + 52)));
    WriteLog("machine_name ...... %s", machine.c_str());
    WriteLog("volume_name ...... %s", volume.c_str());
    WriteLog("device_name ...... %s", device.c_str());
    const uint64_t A = dblk_start(a);
    write_prev_end(a, A, false);
    const uint64_t O = store_base(a, A, Base::Dir);
    WriteLog("%l3 Catched Volume Block %s %u %s %s", device.c_str(), gui_curr_segment, num(O).c_str(), "");
    if (!device.empty() && device.back() == '\\') device.back() = '/';
    // Without a device name the volume is listed under its machine, with leading backslashes
    // removed: \\SRV gives "UNC/SRV".
    if (device.empty()) {
        const size_t k = machine.find_first_not_of('\\');
        device = "UNC/" + (k == std::string::npos ? std::string() : machine.substr(k));
    }
    bound(device, kDeviceDirMax);
    // From here on each directory is listed below this device, until the next volume block.
    gc_device_directory = device;
    placeholder_item(a, "Device=" + device + ",Volume=" + volume + ",Machine=" + machine, 'v', O, gui_curr_segment);
    gi_mtf_last_item = 0;
}

// A directory or file item whose name comes in a PNAM / FNAM stream.
void delay_item(AnaState& a, const unsigned char* dblk, uint64_t O) {
    // Keeps times and start of the item until print_PNAM or print_FNAM supplies the name. Nothing
    // is printed now.
    LisItems& gsta_Items = a.items;
    gcCreateTime = PackedTime2String(dblk + 61);
    gcModTime = PackedTime2String(dblk + 56);
    gciStartOffset = O;
    if (compressed(a)) {
        // Fills the entry with an empty name and marks it as delayed. gui_ItemsPtr is not moved,
        // so named_item finds and completes the same entry, possibly several slices later.
        if (lis_items_set(gsta_Items, gui_ItemsPtr, "", gcCreateTime.c_str(), gcModTime.c_str(),
                          num(O).c_str(), dblk_blk_offset(a), true)) {
            // The position stays on the waiting entry until its name arrives.
        }
    }
}

bool print_DIRB(AnaState& a, const unsigned char* dblk, uint32_t* status) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    unsigned& gui_number_of_dirs = a.stream.gui_number_of_dirs;
    FILE* const F_list_file = a.saveset.F_list_file;
    const uint32_t attribs = le32(dblk + 52);
    WriteLog("%l5 print_DIRB: directory_attribs ..... %x", attribs);
    std::string prefix;
    bool with_path = true;
    // For directories the system state kind is in the top byte of the attributes.
    if (g_bSystemState) MTFSystemStateName(static_cast<int>(attribs >> 24), &prefix, &with_path);
    gcSystemStateName = prefix;
    gbWithPath = with_path;
    const uint64_t A = dblk_start(a);
    // The order matters: write_prev_end needs the base of the previous item, which store_base
    // replaces on the next line.
    write_prev_end(a, A, false);
    const uint64_t O = store_base(a, A, Base::Dir);
    if (attribs & kNameOnStream) {
        WriteLog("ATTENTION: directory name is stored in PNAM stream");
        bNamCorrupt = (attribs & kCorrupt) != 0;
        // The item is written by print_PNAM later; gc_directory keeps its old value until then.
        delay_item(a, dblk, O);
    } else {
        std::string name;
        if (!sTADR2String(dblk, 80, &name, status, true)) return false;
        // name ends in '/', so this is ready to take file names. After a device "D:" the name
        // "a/b/" gives "D:/a/b/".
        gc_directory = gc_device_directory + "/" + name;
        bound(gc_directory, kDirectoryMax);
        // Kinds listed without a path show just their prefix.
        const std::string item = gbWithPath ? gcSystemStateName + gc_directory : gcSystemStateName;
        dated_item(a, item, (attribs & kCorrupt) ? 'D' : 'd', PackedTime2String(dblk + 61),
                   PackedTime2String(dblk + 56), O, gui_curr_segment, false);
    }
    ++gui_number_of_dirs;
    gi_mtf_last_item = 0;
    // Hands the line to the system at once, so that a process killed later does not lose it in the
    // stream's buffer.
    if (F_list_file != nullptr) fflush(F_list_file);
    return true;
}

bool print_FILE(AnaState& a, const unsigned char* dblk, uint32_t* status) {
    unsigned& gui_number_of_files = a.stream.gui_number_of_files;
    FILE* const F_list_file = a.saveset.F_list_file;
    const uint32_t attribs = le32(dblk + 52);
    WriteLog("%l4 print_FILE: file_attributes ..... %x", attribs);
    std::string prefix;
    bool with_path = true;
    // The place of the system state kind depends on the set's major version: the low four bits of
    // the attributes when it is not 0, otherwise the top byte.
    if (g_bSystemState)
        MTFSystemStateName(gus_SSETMajor != 0 ? static_cast<int>(attribs & 0xF) : static_cast<int>(attribs >> 24),
                           &prefix, &with_path);
    gcSystemStateName = prefix;
    gbWithPath = with_path;
    const uint64_t A = dblk_start(a);
    write_prev_end(a, A, false);
    const uint64_t O = store_base(a, A, Base::File);
    std::string name;
    const bool converted = sTADR2String(dblk, 84, &name, status, false);
    if (attribs & kNameOnStream) {
        WriteLog("ATTENTION: file name is stored in FNAM stream");
        bNamCorrupt = (attribs & kCorrupt) != 0;
        delay_item(a, dblk, O);
    } else {
        if (!converted) return false;
        // For kinds without a path the prefix replaces the directory, while the file's own name is
        // kept.
        const std::string item = gbWithPath ? gcSystemStateName + gc_directory + name : gcSystemStateName + name;
        // s_file_seg is the segment store_base has just chosen. O is counted from that segment's
        // start, so the two belong together.
        dated_item(a, item, (attribs & kCorrupt) ? 'F' : 'f', PackedTime2String(dblk + 61),
                   PackedTime2String(dblk + 56), O, s_file_seg, true);
    }
    ++gui_number_of_files;
    gi_mtf_last_item = 1;
    if (F_list_file != nullptr) fflush(F_list_file);
    return true;
}

// The waiting item, named now.
void named_item(AnaState& a, const std::string& name, char kind) {
    LisItems& gsta_Items = a.items;
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    if (compressed(a)) {
        // The entry must still be waiting. A name without such an entry, or one that comes when
        // the table is full, is passed over.
        if (gui_ItemsPtr < kLisItems && gsta_Items[gui_ItemsPtr].bDelayed) {
            const std::string part = table_part(name, kind);
            const Item_Info& e = gsta_Items[gui_ItemsPtr];
            // Copies are made because lis_items_set fills the same entry these values come from.
            const std::string ct = e.szCreatTime, mt = e.szModTime, raw = e.ciRawOffset;
            const int32_t blk = e.nBlkOffset;
            if (lis_items_set(gsta_Items, gui_ItemsPtr, part.c_str(), ct.c_str(), mt.c_str(), raw.c_str(),
                              blk, false))
                ++gui_ItemsPtr;
        }
        return;
    }
    // Times and start come from delay_item. The last argument is false, so a v2 line gets all its
    // fields here and is not left open for print_STAN.
    dated_item(a, name, kind, gcCreateTime, gcModTime, gciStartOffset, gui_curr_segment, false);
}

bool name_from_stream(const unsigned char* stream, std::string* out, uint32_t* status) {
    // The length comes from the stream, so it is cut to what the name buffer can hold behind the
    // header.
    const uint64_t len = std::min<uint64_t>(le64(stream + 8), kMtfMaxNameStream);
    return unicode_name(stream + MTF_STREAM_SIZE, static_cast<size_t>(len), out, status);
}

bool print_PNAM(AnaState& a, const unsigned char* stream, uint32_t* status) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_PNAM: PNAM Stream found");
    std::string name;
    if (!name_from_stream(stream, &name, status)) return false;
    while (!name.empty() && name.back() == '/') name.pop_back();
    // Separators at the end were stripped above, so exactly one follows the name, whichever way it
    // was stored: "a/b/" and "a/b" give the same directory.
    gc_directory = gc_device_directory + "/" + name + "/";
    bound(gc_directory, kDirectoryMax);
    const std::string item = gbWithPath ? gcSystemStateName + gc_directory : gcSystemStateName;
    WriteLog("%l3 Catched directory (PNAM) (strlen %ld) %s %u %s %s", static_cast<long>(name.size()), item.c_str(),
             gui_curr_segment, num(gciStartOffset).c_str(), "");
    named_item(a, item, bNamCorrupt ? 'D' : 'd');
    // Cleared once used, so that the mark does not pass to the next item named by a stream.
    bNamCorrupt = false;
    return true;
}

bool print_FNAM(AnaState& a, const unsigned char* stream, uint32_t* status) {
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_FNAM: FNAM Stream found");
    std::string name;
    if (!name_from_stream(stream, &name, status)) return false;
    // Uses the directory set by the last DIRB block or PNAM stream, so names must be handled in
    // stream order.
    const std::string item = gbWithPath ? gcSystemStateName + gc_directory + name : gcSystemStateName + name;
    WriteLog("%l3 Catched file (FNAM) %s %s %u %s %s", item.c_str(), "", gui_curr_segment,
             num(gciStartOffset).c_str(), "");
    named_item(a, item, bNamCorrupt ? 'F' : 'f');
    bNamCorrupt = false;
    return true;
}

void print_MSCI(AnaState& a) {
    LisItems& gsta_Items = a.items;
    const unsigned gui_curr_segment = a.saveset.gui_curr_segment;
    WriteLog("mtfana: print_MSQL: MQDA, MSCI Block or MQCI Stream found");
    const uint64_t A = dblk_start(a);
    write_prev_end(a, A, false);
    // The place is fixed now, while the names come with an MQCI stream later. An uncompressed
    // backup gets its line then.
    s_msci_offset = store_base(a, A, Base::Dir);
    s_msci_segment = gui_curr_segment;
    if (compressed(a)) {
        // Puts down an unnamed entry that waits for print_MQCI; gui_ItemsPtr stays on it.
        lis_items_set(gsta_Items, gui_ItemsPtr, "", kLisNoTime, kLisNoTime, num(s_msci_offset).c_str(),
                      dblk_blk_offset(a), true);
        WriteLog("%l3 Catched MSCI Block %u %s (write delayed)", s_msci_segment, num(s_msci_offset).c_str());
    }
}

// MQCI stream: data start at `data` in the current block, which ends at block_end.
void print_MQCI(AnaState& a, const unsigned char* data, const unsigned char* block_end) {
    LisItems& gsta_Items = a.items;
    unsigned& gui_number_of_files = a.stream.gui_number_of_files;
    FILE* const F_list_file = a.saveset.F_list_file;
    WriteLog("mtfana: print_MSQL: MQDA, MSCI Block or MQCI Stream found");
    std::string db, inst;
    // Fields 126..130 of the stream counted from its header start.
    const unsigned char* f = data + (126 - MTF_STREAM_SIZE);
    // The five bytes used below must all lie in the current block. If they do not, both names stay
    // empty and the item is still written.
    if (f + 5 <= block_end) {
        // Lengths are given in bytes and two bytes make a unit, so 12 means 6 units.
        size_t db_chars = f[0] / 2u;
        size_t inst_chars = f[4] / 2u;
        const unsigned name_off = le16(f + 2);
        if (db_chars > g_mtf_blksize) {
            WriteLog("%l0 mtfana: print_MSQL: DB name length %d > max. %d >> truncate DB name",
                     static_cast<int>(db_chars), static_cast<int>(g_mtf_blksize));
            db_chars = g_mtf_blksize;
        }
        if (inst_chars > g_mtf_blksize) inst_chars = g_mtf_blksize;
        const unsigned char* dbp = data + name_off;
        // Whole units left before the block's end, and 0 for a pointer at or behind it, so a wrong
        // offset or length cannot lead the conversion out of the block.
        const auto avail = [&](const unsigned char* p) -> size_t {
            return p < block_end ? static_cast<size_t>(block_end - p) / 2 : 0;
        };
        db = utf16_name(dbp, std::min(db_chars, avail(dbp)));
        // The instance name follows the database name directly. Its start uses the stated length
        // of the database name, not the part that was readable.
        const unsigned char* ip = dbp + 2 * db_chars;
        inst = utf16_name(ip, std::min(inst_chars, avail(ip)));
    }
    WriteLog("%l4   DB ........... %s", db.c_str());
    WriteLog("%l4   Instance ..... %s", inst.c_str());
    WriteLog("%l3 Catched MQCI Stream %u %s (write now)", s_msci_segment, num(s_msci_offset).c_str());
    // Instance and database are listed like a directory path: "SRV" and "sales" give "SRV/sales/".
    const std::string name = inst + "/" + db + "/";
    if (compressed(a)) {
        // The entry set down by print_MSCI is completed here. Its position in the slice is
        // replaced by kItemNoPosition, while the raw offset is that of the MSCI block.
        if (gui_ItemsPtr < kLisItems && gsta_Items[gui_ItemsPtr].bDelayed) {
            const std::string part = table_part(name, 'd');
            if (lis_items_set(gsta_Items, gui_ItemsPtr, part.c_str(), kLisNoTime, kLisNoTime,
                              num(s_msci_offset).c_str(), kItemNoPosition, false))
                ++gui_ItemsPtr;
        }
    } else if (F_list_file != nullptr) {
        lis_put_held_tape_lines(F_list_file, a.saveset.held_tape_lines);
        fprintf(F_list_file, "\n\"%s\" d %s %s", name.c_str(), kLisNoTime, kLisNoTime);
        if (v2())
            fprintf(F_list_file, " %s -1 -1", num(s_msci_offset).c_str());
        else
            fprintf(F_list_file, " %u %s", s_msci_segment, num(s_msci_offset).c_str());
    }
    // Counted as a file although it is listed as 'd'. The base was stored as a directory base,
    // hence the 0 below.
    ++gui_number_of_files;
    gi_mtf_last_item = 0;
}

// STAN stream: data at buffer index data_pos, within-block position pOffset.
void print_STAN(AnaState& a, uint64_t data_length, uint64_t pOffset, int data_pos) {
    FILE* const F_list_file = a.saveset.F_list_file;
    WriteLog("%s: Offset \"%lld\"", "print_STAN", static_cast<long long>(pOffset));
    // Completes the open v2 line of a file with the position and length of its data. Clearing the
    // flag keeps a second STAN stream of the same file from adding fields again.
    if (!compressed(a) && v2() && s_file_line_v2_open && F_list_file != nullptr) {
        fprintf(F_list_file, " %llu %llu -1 -1 -1", static_cast<unsigned long long>(pOffset),
                static_cast<unsigned long long>(data_length));
        s_file_line_v2_open = false;
    }
    if (F_metadata_file == nullptr) return;
    // All data already in the buffer is written now, even what lies beyond the current block. The
    // rest is left to the following slices: of 10000 bytes with 3000 present, 7000 stay
    // outstanding.
    const int avail = data_pos < gi_internal_offset_high ? gi_internal_offset_high - data_pos : 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(avail), data_length);
    WriteLog("%s: Write buffer into matadata file. Size: \"%d\"", "print_STAN", static_cast<int>(take));
    lis_meta_write(F_metadata_file, reinterpret_cast<const char*>(B + data_pos), static_cast<size_t>(take), 1);
    gint64_STAN_bytes_to_read = data_length - take;
    WriteLog("%l4 print_STAN: written bytes to metadata = %d. Leaves: [%d]", static_cast<int>(take),
             static_cast<int>(gint64_STAN_bytes_to_read));
}

// Takes the outstanding bytes from the front of the new slice alone; those carried over were
// written by print_STAN.
void write_STAN_into_metadata(const char* chunk, int n) {
    if (F_metadata_file == nullptr || gint64_STAN_bytes_to_read == 0 || n <= 0) return;
    const uint64_t w = std::min<uint64_t>(gint64_STAN_bytes_to_read, static_cast<uint64_t>(n));
    lis_meta_write(F_metadata_file, chunk, static_cast<size_t>(w), 0);
    gint64_STAN_bytes_to_read -= w;
    WriteLog("write_STAN_into_metadata: written bytes to metadata = %d. Leaves: [%d]", static_cast<int>(w),
             static_cast<int>(gint64_STAN_bytes_to_read));
}

// ---- parser ----
uint32_t check_blockheader(const unsigned char* b) {
    char id[5];
    std::memcpy(id, b, 4);
    id[4] = '\0';
    // Blocks without a usable id give warnings, not errors, as a walk may come across blocks that
    // hold no descriptor at all.
    if (le32(b) == 0) {
        WriteLog("%l6 mtfana: check_blockheader: Block header has empty ID field");
        return MTF_WARNING_BLOCK_EMPTY_ID;
    }
    if (std::memchr(b, 0, 4) != nullptr) {
        WriteLog("%l6 mtfana: check_blockheader: Block header ID field length %d < 4 - [%s]",
                 static_cast<int>(strnlen(id, 4)), id);
        return MTF_WARNING_BLOCK_ID_LENGTH;
    }
    // These blocks skip the checks below; read_DBLK then reports them as unknown with a warning.
    if (is_id(b, "NTED")) return MTF_OK;
    const bool known = known_id(id);
    const char* pfx = known ? "%l0 mtfana: check_blockheader: " : "%l6 mtfana: check_blockheader: ";
    const uint16_t sum = xor16(b, 25);
    // 25 words cover bytes 0 to 49, and the stored sum follows at byte 50.
    if (sum != le16(b + 50)) {
        WriteLog((std::string(pfx) + "Block header [%s] Header Checksum error: %x %x").c_str(), id, le16(b + 50), sum);
        return known ? MTF_ERROR_BLOCK_CHECKSUM_ERROR : MTF_WARNING_BLOCK_CHECKSUM_ERROR;
    }
    // The string types 0, 1 and 2 are accepted; sTADR2String relies on this field.
    if (b[48] >= 3) {
        WriteLog((std::string(pfx) + "Block header [%s] String Type [%d] error").c_str(), id, b[48]);
        return known ? MTF_ERROR_BLOCK_STRING_TYPE_ERROR : MTF_WARNING_BLOCK_STRING_TYPE_ERROR;
    }
    const uint32_t cbid = le32(b + 36);
    if (is_id(b, "SSET")) {
        if (cbid != 0) {
            WriteLog("%l0 mtfana: check_blockheader: Block header [%s] Control Block ID [%d] error", id,
                     static_cast<int>(cbid));
            return MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR;
        }
    } else if (!is_id(b, "SFMB") && gb_mtf_SSET) {
        // The count goes up before the comparison. The third block after an SSET may carry ID 3 or
        // less, while ID 5 would mean that blocks were skipped.
        ++gb_control_block_id;
        if (gb_control_block_id < cbid) {
            WriteLog((std::string(pfx) + "Block header [%s] Control Block ID [%d : %d] error").c_str(), id,
                     static_cast<int>(cbid), static_cast<int>(gb_control_block_id));
            return known ? MTF_ERROR_BLOCK_CONTROL_BLOCK_ID_ERROR : MTF_WARNING_BLOCK_CONTROL_BLOCK_ID_ERROR;
        }
    }
    WriteLog("%l6 mtfana: check_blockheader: Block header is OK - about to return TRUE");
    return MTF_OK;
}

// Checks the 22 bytes of a stream header: a non-zero first byte, and the sum of bytes 0 to 19
// against the word at byte 20.
uint32_t check_streamheader(const unsigned char* h) {
    if (h[0] == 0) {
        WriteLog("%l0 mtfana: check_streamheader: Stream header has empty ID field");
        return MTF_ERROR_STREAM_EMPTY_ID;
    }
    const uint16_t sum = xor16(h, 10);
    if (sum != le16(h + 20)) {
        WriteLog("%l0 mtfana: check_streamheader: Stream header checksum error: %x %x", le16(h + 20), sum);
        return MTF_ERROR_STREAM_CHECKSUM_ERROR;
    }
    return MTF_OK;
}

int cur_block() { return gi_analyze_offset - static_cast<int>(g_mtf_blksize); }
// Added in 64 bits, so a large block size cannot overflow the int offset.
bool next_block_whole() {
    return gi_analyze_offset + static_cast<int64_t>(g_mtf_blksize) <= gi_internal_offset_high;
}
// The block count, the global offset and the buffer offset move together; dblk_start and cur_block
// depend on that.
void enter_block(AnaState& a) {
    char (&gci_globoffset)[kOffsetLen] = a.stream.gci_globoffset;
    ++gci_blocksread;
    offset_add(gci_globoffset, g_mtf_blksize);
    gi_analyze_offset += static_cast<int>(g_mtf_blksize);
}
// Exact reverse of enter_block, so that read_DBLK can enter the same block again as a descriptor.
void give_back_block(AnaState& a) {
    char (&gci_globoffset)[kOffsetLen] = a.stream.gci_globoffset;
    --gci_blocksread;
    offset_sub(gci_globoffset, g_mtf_blksize);
    gi_analyze_offset -= static_cast<int>(g_mtf_blksize);
}

// One stream of the current DBLK. Returns the stream id in id (empty when none).
void zuv_read_stream(AnaState& a, char id[5], uint32_t* status) {
    id[0] = '\0';
    const uint64_t bs = g_mtf_blksize;
    unsigned char h[MTF_STREAM_SIZE];
    bool at_entered_block_start = false;
    // The header was read in an earlier call. Only position and id are restored, and the loop at
    // the end goes on skipping the data.
    if (gi_mtf_state_flag == 2) {
        s_pOffset = gint64_mtf_pOffset;
        std::memcpy(id, &gul_mtf_stream_id, 4);
        id[4] = '\0';
    } else {
        // A header that ends exactly at the block's end takes the other branch, which also moves
        // on to the next block; there need is then 0.
        if (s_pOffset + MTF_STREAM_SIZE < bs) {
            std::memcpy(h, B + cur_block() + s_pOffset, MTF_STREAM_SIZE);
            s_pOffset += MTF_STREAM_SIZE;
        } else {
            // If the next block is missing, this value makes read_DBLK come back to this walk in
            // the next call.
            gi_mtf_state_flag = 1;
            // No header can begin behind the block. The walk is given up, and with state 0 the
            // next block is read as a descriptor.
            if (s_pOffset > bs) {
                WriteLog("%l2 stream header offset %d > %d g_mtf_blksize", static_cast<int>(s_pOffset),
                         static_cast<int>(bs));
                gi_mtf_state_flag = 0;
                gi_mtf_eob_flag = true;
                return;
            }
            if (!next_block_whole()) {
                // Read whole in a later call, from this block kept in the carry, exactly
                // as it would be read were the two blocks in one chunk.
                gi_mtf_eob_flag = true;
                s_header_wait = true;
                return;
            }
            s_header_wait = false;
            // Joins the two parts of the header. With blocks of 1024 and position 1010, 14 bytes
            // come from this block and 8 from the next, and the data starts at position 8 there.
            const int held = static_cast<int>(bs - s_pOffset);
            std::memcpy(h, B + cur_block() + s_pOffset, static_cast<size_t>(held));
            enter_block(a);
            const int need = MTF_STREAM_SIZE - held;
            std::memcpy(h + held, B + cur_block(), static_cast<size_t>(need));
            at_entered_block_start = held == 0;
            s_pOffset = static_cast<uint64_t>(need);
            static const char* const kDblkIds[] = {"TAPE", "MSCI", "MQDA", "SFMB", "VOLB",
                                                   "SSET", "ESET", "ESPB", "DIRB", "FILE"};
            // Nothing was held when the previous stream filled its block exactly. The next block
            // may then be a descriptor and not a stream header, so its id is looked up before the
            // header check could reject it.
            if (at_entered_block_start) {
                for (const char* k : kDblkIds) {
                    if (std::memcmp(h, k, 4) == 0) {
                        gi_mtf_state_flag = 0;
                        // The block is given back for read_DBLK, and the flag below ends the walk
                        // without an error.
                        give_back_block(a);
                        gi_mtf_cks_flag = true;
                        return;
                    }
                }
            }
        }
        const uint32_t st = check_streamheader(h);
        if (st != MTF_OK) {
            WriteLog("%l1 zuv_read_stream: bad stream header [%.4s] at block offset %llu, last good stream %.4s",
                     reinterpret_cast<const char*>(h), static_cast<unsigned long long>(s_pOffset),
                     reinterpret_cast<const char*>(&gul_mtf_stream_id));
            // Blocks after the DBLK's own are read again as would-be DBLKs; the DBLK's
            // own block never is, so the loop always moves on.
            if (at_entered_block_start) give_back_block(a);
            gi_mtf_cks_flag = true;
            gi_mtf_state_flag = 0;
            s_pOffset = (s_pOffset + 3) / 4 * 4;
            *status = st;
            return;
        }
        std::memcpy(id, h, 4);
        id[4] = '\0';
        // Set after the check has passed, so the log line above can name the last good stream.
        std::memcpy(&gul_mtf_stream_id, h, 4);
        const uint64_t dlen = std::min<uint64_t>(le64(h + 8), kMaxStreamLength);
        gint64_mtf_bytes_to_read = dlen;
        WriteLog("%l5 stream %s length %llu", id, static_cast<unsigned long long>(dlen));
        // Name streams are handed to the caller, which collects the data across slices. State 0
        // ends the walk of this descriptor block here.
        if (std::strcmp(id, "PNAM") == 0 || std::strcmp(id, "FNAM") == 0) {
            std::memcpy(s_nam_header, h, MTF_STREAM_SIZE);
            s_nam_data_pos = cur_block() + static_cast<int>(s_pOffset);
            gi_mtf_state_flag = 0;
            return;
        }
        if (std::strcmp(id, "MQCI") == 0) print_MQCI(a, B + cur_block() + s_pOffset, B + cur_block() + bs);
        if (std::strcmp(id, "STAN") == 0) print_STAN(a, dlen, s_pOffset, cur_block() + static_cast<int>(s_pOffset));
        if (std::strcmp(id, "CSUM") == 0 && s_pOffset + 4 <= bs)
            WriteLog("%l6 CSUM %08x", le32(B + cur_block() + s_pOffset));
        // May now lie many blocks ahead; the loop below steps over them.
        s_pOffset += dlen;
        if (s_pOffset > 430000000000ULL) WriteLog("%l3 stream %s position %llu", id, (unsigned long long)s_pOffset);
        gint64_mtf_pOffset = s_pOffset;
    }
    // Data running past the block end.
    while (s_pOffset > bs || s_one_more) {
        // Enters block after block until the position falls within one. With blocks of 1024,
        // position 2600 passes two blocks and leaves 552. If a block is missing, state and
        // position are kept and the next call goes on from there.
        gi_mtf_state_flag = 2;
        if (!next_block_whole()) {
            gi_mtf_eob_flag = true;
            gint64_mtf_pOffset = s_pOffset;
            return;
        }
        enter_block(a);
        s_pOffset -= bs;
        s_one_more = s_pOffset == bs && !next_block_whole();
    }
    // The next stream header starts on a multiple of four bytes, so 553 becomes 556.
    s_pOffset = (s_pOffset + 3) / 4 * 4;
    gi_mtf_state_flag = 0;
}

bool stream_walk(AnaState& a, char block_id[5], uint32_t* status) {
    // The streams of a set with password or data encryption are not read. The state stays 0, and
    // each block that follows is tested as a descriptor.
    if (gi_pass_encr != 0 || gi_data_encr != 0) return true;
    for (;;) {
        char sid[5];
        zuv_read_stream(a, sid, status);
        if (is_error(*status)) {
            WriteLog("%l2 read_DBLK: zuv_read_stream: error [%s]", status_text(*status).c_str());
            return false;
        }
        if (gi_mtf_eob_flag || gi_mtf_cks_flag) break;
        if (std::strcmp(sid, "PNAM") == 0 || std::strcmp(sid, "FNAM") == 0) {
            // Replacing the block's id with the stream's id is the signal to _mtf_analyze_buffer
            // that a name has to be collected.
            std::strcpy(block_id, sid);
            return true;
        }
        // SPAD is taken as the last stream of a descriptor block.
        if (std::strcmp(sid, "SPAD") == 0) break;
        if (gi_mtf_state_flag == 2) break;  // waiting for the data's next block
    }
    return true;
}

bool read_DBLK(AnaState& a, char block_id[5], uint32_t* status) {
    char (&gci_globoffset)[kOffsetLen] = a.stream.gci_globoffset;
    FILE* const F_head_file = a.saveset.F_head_file;
    FILE* const F_trl_file = a.saveset.F_trl_file;
    FILE* const F_dump_file = a.saveset.F_dump_file;
    block_id[0] = '\0';
    // A walk is unfinished, so the next bytes are stream data or a stream header. The id of the
    // block it belongs to is returned again.
    if (gi_mtf_state_flag != 0) {
        std::strcpy(block_id, s_dblk_id);
        return stream_walk(a, block_id, status);
    }
    enter_block(a);
    const unsigned char* b = B + cur_block();
    if (F_dump_file != nullptr) fwrite(b, 1, g_mtf_blksize, F_dump_file);
    std::memcpy(block_id, b, 4);
    block_id[4] = '\0';
    // Zero bytes would cut the id short in the log lines below.
    for (int i = 0; i < 4; ++i)
        if (block_id[i] == '\0') block_id[i] = '?';
    WriteLog("%l6 Checking block %s %s", block_id, gci_globoffset);
    const uint32_t st = check_blockheader(b);
    // Both warnings and errors end the work on this block here; the caller tells them apart by the
    // status.
    if (st != MTF_OK) {
        if (is_error(st))
            WriteLog("%l0 read_DBLK: check_blockheader: error [%s]", status_text(st).c_str());
        else
            WriteLog("%l6 read_DBLK: check_blockheader: warning [%s]", status_text(st).c_str());
        *status = st;
        return false;
    }
    const char* id = block_id;
    auto eq = [&](const char* k) { return std::strncmp(id, k, 4) == 0; };
    const uint32_t block_size_before = g_mtf_blksize;
    if (eq("TAPE") || eq("MSCI") || eq("MQDA") || eq("SSET") || eq("SFMB") || eq("VOLB") || eq("ESET") || eq("STAN") ||
        eq("ESPB"))
        bLastBlockSFMB = false;
    if (eq("TAPE")) {
        // The TAPE block is saved before print_TAPE runs, with the size it was read in, as that
        // call may raise the block size.
        if (F_head_file != nullptr) fwrite(b, 1, block_size_before, F_head_file);
        print_TAPE(a, b);
        return true;
    }
    // Starts a new set: the ID count begins again and the encryption flags are those of this set.
    if (eq("SSET")) {
        gb_mtf_SSET = true;
        gb_control_block_id = 0;
        gi_pass_encr = le16(b + 56);
        gi_data_encr = le16(b + 58);
        if (F_head_file != nullptr) fwrite(b, 1, g_mtf_blksize, F_head_file);
        print_SSET(a, b);
        return true;
    }
    if (eq("VOLB")) {
        print_VOLB(a, b);
        return true;
    }
    if (eq("ESET")) {
        // Blocks between two sets are not held to the ID count.
        gb_mtf_SSET = false;
        if (F_trl_file != nullptr) fwrite(b, 1, g_mtf_blksize, F_trl_file);
        print_ESET(a, b);
        return true;
    }
    if (eq("SFMB")) {
        bLastBlockSFMB = true;
        const uint32_t otd = le16(b + 8);
        // The data begins inside this block, so both positions go back to it and the next
        // descriptor is read from there. With a size of 1024 and an offset of 512 they go back by
        // 512.
        if (otd != 0 && otd < g_mtf_blksize) {
            gi_analyze_offset -= static_cast<int>(g_mtf_blksize - otd);
            offset_sub(gci_globoffset, g_mtf_blksize - otd);
        }
        return true;
    }
    if (eq("ESPB")) {
        WriteLog("%l4 read_DBLK: ESPB offset_to_data %d", le16(b + 8));
        return true;
    }
    if (eq("MSCI")) {
        print_MSCI(a);
        return true;
    }
    if (eq("MQDA")) {
        WriteLog("mtfana: print_MSQL: MQDA, MSCI Block or MQCI Stream found");
        return true;
    }
    if (eq("STAN")) {
        WriteLog("%l6 read_DBLK: STAN block");
        return true;
    }
    if (eq("SPAD")) {
        WriteLog("%l6 read_DBLK: Padding block %s", id);
        return true;
    }
    // These kinds have their streams walked. The kinds handled above have returned already.
    const bool walked = eq("DIRB") || eq("FILE") || eq("MSDA") || eq("MSLS") || eq("MSTL");
    if (!walked) {
        if (bLastBlockSFMB || eq("NTED")) {
            WriteLog("%l4 read_DBLK: Found unknown block");
            *status = MTF_WARNING_UNKNOWN_BLOCK;
        } else {
            WriteLog("%l0 read_DBLK: Found unknown block!");
            *status = MTF_ERROR_UNKNOWN_BLOCK;
        }
        return false;
    }
    if (eq("DIRB") && !print_DIRB(a, b, status)) {
        WriteLog("%l6 read_DBLK: print_DIRB: error [%s]", status_text(*status).c_str());
        return false;
    }
    if (eq("FILE") && !print_FILE(a, b, status)) {
        WriteLog("%l6 read_DBLK: print_FILE: error [%s]", status_text(*status).c_str());
        return false;
    }
    if (eq("MSDA") || eq("MSLS") || eq("MSTL")) WriteLog("%l6 read_DBLK: MS SQLServer block %s", id);
    // Needed when the walk is interrupted, since the block itself may have left the buffer by the
    // time it resumes.
    std::memcpy(s_dblk_id, id, 5);
    // Bytes 8 and 9 give the place of the first stream header within the block.
    s_pOffset = le16(b + 8);
    s_one_more = false;
    return stream_walk(a, block_id, status);
}

int name_stream_done(AnaState& a, uint32_t* result) {
    uint32_t st = 0;
    // The buffer must hold the stream header followed by the data, as name_from_stream reads the
    // length from the header.
    const bool ok = isPNAM ? print_PNAM(a, cPNAMStreamBuffer, &st) : print_FNAM(a, cPNAMStreamBuffer, &st);
    if (!ok && is_error(st)) {
        WriteLog(isPNAM ? "%l0 _mtf_analyze_buffer: print_PNAM error MTF Status [%s]. Exit."
                        : "%l0 _mtf_analyze_buffer: print_FNAM error MTF Status [%s]. Exit.",
                 status_text(st).c_str());
        *result = st;
    }
    return 0;
}

int _mtf_analyze_buffer(AnaState& a, const char* c_buffer, int i_numbytes) {
    LisItems& gsta_Items = a.items;
    int& gi_internal_offset = a.stream.gi_internal_offset;
    // Normally 0, as the carry begins with the next block to read.
    gi_analyze_offset = gi_analyze_offset_tmp;
    gi_analyze_offset_tmp = 0;
    s_carry0 = gi_internal_offset;
    gi_internal_offset_high = ana_append_slice(a, c_buffer, i_numbytes);
    gi_mtf_eob_flag = false;
    gi_mtf_cks_flag = false;
    uint32_t result = 0;

    // Entries from earlier slices may still be in the table. Filling goes on at the end mark, or
    // at an entry that still waits for its name.
    gui_ItemsPtr = 0;
    while (gui_ItemsPtr < kLisItems && gsta_Items[gui_ItemsPtr].nBlkOffset != kItemEnd &&
           !gsta_Items[gui_ItemsPtr].bDelayed)
        ++gui_ItemsPtr;
    // Must come before the blocks are read: a STAN stream found in this slice writes its own part
    // and sets a new count, and these bytes would then be written twice.
    write_STAN_into_metadata(c_buffer, i_numbytes);

    if (isNam) {
        // The name goes on with the first byte of the new slice; what was in the buffer before has
        // been copied already.
        const int from = gi_internal_offset;
        const uint32_t need = s_nam_total - static_cast<uint32_t>(g_nam_offset);
        const uint32_t have = static_cast<uint32_t>(gi_internal_offset_high - from);
        const uint32_t take = std::min(need, have);
        std::memcpy(cPNAMStreamBuffer + g_nam_offset, B + from, take);
        g_nam_offset += static_cast<int>(take);
        if (take == need) {
            name_stream_done(a, &result);
            g_nam_offset = 0;
            isNam = false;
        }
    }

    // Reads whole blocks only. The test is repeated with the current block size, which a TAPE
    // block may have raised.
    while (!isNam && gi_analyze_offset + static_cast<int64_t>(g_mtf_blksize) <= gi_internal_offset_high) {
        uint32_t status = 0;
        char id[5];
        const bool ok = read_DBLK(a, id, &status);
        if (!ok && status != 0) {
            if (is_error(status)) {
                WriteLog("%l0 _mtf_analyze_buffer: Block ID [%s] MTF Status [%s]. Break loop.", id,
                         status_text(status).c_str());
                // The loop is not left: the code is kept as the result, and the walk goes on with
                // the next block.
                result = status;
            } else {
                WriteLog("%l6 _mtf_analyze_buffer: Block ID [%s] MTF Status [%s]", id, status_text(status).c_str());
            }
            // Emptied so that the id of a failed block is not mistaken for a name stream below.
            id[0] = '\0';
        }
        if (std::strcmp(id, "PNAM") == 0 || std::strcmp(id, "FNAM") == 0) {
            const uint64_t dlen = le64(s_nam_header + 8);
            isPNAM = std::strcmp(id, "PNAM") == 0;
            std::memset(cPNAMStreamBuffer, 0, sizeof cPNAMStreamBuffer);
            // The name buffer holds kMtfMaxNameStream data bytes. A longer stream is logged and
            // not copied.
            if (dlen > kMtfMaxNameStream) {
                WriteLog("%l0 _mtf_analyze_buffer: %s stream of %llu bytes is too long; not listed", id,
                         static_cast<unsigned long long>(dlen));
                gi_mtf_cks_flag = false;
                continue;
            }
            s_nam_total = static_cast<uint32_t>(dlen) + MTF_STREAM_SIZE;
            std::memcpy(cPNAMStreamBuffer, s_nam_header, MTF_STREAM_SIZE);
            const int avail = std::max(0, gi_internal_offset_high - s_nam_data_pos);
            // The data may reach beyond the current block. What counts is whether the buffer holds
            // all of it.
            if (static_cast<uint64_t>(avail) >= dlen) {
                std::memcpy(cPNAMStreamBuffer + MTF_STREAM_SIZE, B + s_nam_data_pos, static_cast<size_t>(dlen));
                name_stream_done(a, &result);
                gi_mtf_cks_flag = false;
                continue;
            }
            std::memcpy(cPNAMStreamBuffer + MTF_STREAM_SIZE, B + s_nam_data_pos, static_cast<size_t>(avail));
            // Remembers how much is held, header included. With a 22-byte header and 100 bytes
            // present, 122 are held and the next slice adds the rest.
            g_nam_offset = MTF_STREAM_SIZE + avail;
            isNam = true;
            break;
        }
        if (gi_mtf_eob_flag) break;
        gi_mtf_cks_flag = false;
    }

    // Puts the end mark behind the last item. A waiting entry is kept and the mark goes one
    // further, so the next slice finds the entry and can name it.
    if (gui_ItemsPtr < kLisItems) {
        int end_at = gui_ItemsPtr;
        if (gsta_Items[end_at].bDelayed) ++end_at;
        if (end_at < kLisItems) {
            gsta_Items[end_at].nBlkOffset = kItemEnd;
            gsta_Items[end_at].bDelayed = false;
        }
    }
    if (s_header_wait) {
        // The block holding the start of a cut stream header is read again next time.
        gi_analyze_offset -= static_cast<int>(g_mtf_blksize);
        // Starting one block into the buffer makes cur_block() give 0, which is where the kept
        // block lies.
        gi_analyze_offset_tmp = static_cast<int>(g_mtf_blksize);
    }
    if (gi_analyze_offset > gi_internal_offset_high) {
        // A raised block size reaches past the data: skip the rest in the next call.
        gi_analyze_offset_tmp += gi_analyze_offset - gi_internal_offset_high;
        gi_analyze_offset = gi_internal_offset_high;
    }
    // Bytes from gi_analyze_offset on stay as the carry in front of the next slice.
    ana_keep_carry(a, gi_internal_offset_high, gi_analyze_offset);
    if (gi_analyze_offset_tmp > gi_internal_offset + kAnaBufferSize / 2) gi_analyze_offset_tmp = 0;
    return static_cast<int>(result);
}

}  // namespace

// Makes the block size visible outside this unit. It refers to the member of g_mtf, so a process
// reset shows here too.
uint32_t& g_mtf_blksize = g_mtf.g_mtf_blksize;

// Writes "text (code)" and returns its length. 0 means the code has no row or the text does not
// fit.
uint32_t FormatMTFErrMsg(uint32_t uiStat, char* lpMsgBuffer, uint32_t uiBufLen) {
    for (const MTF_ERR_MSG& row : MTF_ErrMsgs) {
        if (row.uiErrCode != uiStat) continue;
        char code[16];
        snprintf(code, sizeof code, "%u", uiStat);
        // The 3 stands for the blank and the two parentheses. A buffer of exactly this size is
        // refused, because the terminating zero needs a byte as well.
        const size_t need = std::strlen(row.lpMsg) + std::strlen(code) + 3;
        if (lpMsgBuffer == nullptr || need >= uiBufLen) {
            WriteLog("FormatMTFErrMsg:: Buffer size too small %d < %d", static_cast<int>(need),
                     static_cast<int>(uiBufLen));
            return 0;
        }
        return static_cast<uint32_t>(snprintf(lpMsgBuffer, uiBufLen, "%s (%s)", row.lpMsg, code));
    }
    return 0;
}

int mtf_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, uint64_t ullPosition) {
    int& gi_internal_offset = a.stream.gi_internal_offset;
    if (i_numbytes <= 0 || c_buffer == nullptr) return 0;
    if (bFirstCall) {
        // The decision needs the stream's first four bytes, however small the chunks.
        if (gi_internal_offset + i_numbytes < 4) {
            // Short first chunks are collected in the parser's own buffer, where they later serve
            // as the carry of the first slice.
            std::memcpy(B + gi_internal_offset, c_buffer, static_cast<size_t>(i_numbytes));
            gi_internal_offset += i_numbytes;
            return 0;
        }
        char head[4];
        const int held = gi_internal_offset;
        // The held bytes are copied, not taken out. With 3 held, one byte comes from the chunk,
        // and the chunk is still passed on whole.
        std::memcpy(head, B, static_cast<size_t>(held));
        std::memcpy(head + held, c_buffer, static_cast<size_t>(4 - held));
        bFirstCall = false;
        bMTF = std::memcmp(head, "TAPE", 4) == 0;
        // Without this the collected bytes would stay behind as a carry of a stream that is not
        // analysed here.
        if (!bMTF) gi_internal_offset = 0;
    }
    // The decision holds until mtf_reset_process, so later chunks of such a stream cost no more
    // than this test.
    if (!bMTF) return 0;
    WriteLog("%l5 mtf_analyze_buffer: %d bytes at %llu", i_numbytes, static_cast<unsigned long long>(ullPosition));
    return ana_feed_slices(a, c_buffer, i_numbytes,
                           [&a](const char* slice, int n) { return _mtf_analyze_buffer(a, slice, n); });
}

void mtf_reset_stream() {
    // The assignment below sets the pointer to null, so an open file has to be closed first. The
    // decision on the stream's type and the block size are kept.
    if (F_metadata_file != nullptr) fclose(F_metadata_file);
    g_mtf.stream = MtfStreamState{};
}

void mtf_reset_process() {
    // Closes the metadata file before the whole state, block size and first-call flag included,
    // goes back to its defaults.
    mtf_reset_stream();
    g_mtf = MtfProcessState{};
}

// Ties the functions above to the interface shared by the analysers. The analyse adapter ignores
// its last three arguments.
const AnalyserEntry kMtfAnalyser{
    .kind = kInterpMtf,
    .word = "mtf",
    .log_name = "mtf_analyze_buffer",
    .error_prefix = "MTF",
    .abort_setting = "gv_abort_after_MTF_stream_problem",
    .analyse = [](AnaState& a, char* buf, int n, uint64_t position, char*, int*, char*) {
        return mtf_analyze_buffer(a, buf, n, position);
    },
    .reset_stream = mtf_reset_stream,
    .reset_process = mtf_reset_process,
    .error_text =
        [](unsigned status, char* out, std::size_t size) {
            FormatMTFErrMsg(static_cast<uint32_t>(status), out, static_cast<uint32_t>(size));
        },
    // The same base as an end written between items.
    .last_item_base = [](const AnaState&) { return gi_mtf_last_item == 1 ? s_file_base : s_dir_base; },
};
