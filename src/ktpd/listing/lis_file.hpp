// Side files of a saveset: the listing (".lis"), the segment file (".dat"), the
// header and trailer files (".hdr", ".trl") and the MTF metadata file (".meta"),
// the item table through which analysers hand items to the writer, and the
// conversion of MTF UTF-16 names. Offsets are decimal strings of 23 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

constexpr int kLisItems = 32768;
constexpr int kLisOffsetLen = 23;
constexpr const char* kLisNoTime = "0.00.0000 00:00:00";

// nBlkOffset values with a meaning of their own.
constexpr int32_t kItemEnd = -1;         // end of the table; also a printed entry
constexpr int32_t kItemNoPosition = -2;  // no position of its own in the current block

typedef struct {
    char* szItemName;  // heap string: the quoted name, a blank and the kind
    char szCreatTime[128];
    char szModTime[128];
    char ciRawOffset[kLisOffsetLen];
    int32_t nBlkOffset;
    char ciComprOffset[kLisOffsetLen];
    bool bDelayed;
} Item_Info;

// The item table of one transfer: kLisItems entries (about 10 MiB), allocated
// zero-filled and untouched, so that only the pages a transfer lists into are ever
// paged in. It owns the names its entries hold; move-only.
class LisItems {
  public:
    LisItems();
    ~LisItems();
    LisItems(LisItems&& other) noexcept;
    LisItems& operator=(LisItems&& other) noexcept;
    LisItems(const LisItems&) = delete;
    LisItems& operator=(const LisItems&) = delete;

    Item_Info& operator[](int i) { return items_[static_cast<size_t>(i)]; }
    const Item_Info& operator[](int i) const { return items_[static_cast<size_t>(i)]; }

  private:
    friend void lis_items_reset(LisItems& t);
    friend bool lis_items_set(LisItems& t, int i, const char* name_kind, const char* created,
                              const char* modified, const char* raw_offset, int32_t blk_offset, bool delayed);
    void release_names();

    struct FreeDeleter {
        void operator()(Item_Info* p) const;
    };
    std::unique_ptr<Item_Info[], FreeDeleter> items_;
    // Names are only ever set by lis_items_set; entries from this index on hold none.
    // Releasing stops there, so a transfer that lists little never pages in the rest.
    int high_ = 0;
};

// Releases every name and marks entry 0 as the end (start of every backup).
void lis_items_reset(LisItems& t);
// Fills entry i (name copied to the heap) and marks entry i+1 as the end. false when
// i is outside the table: the table never grows past its 32768 entries.
bool lis_items_set(LisItems& t, int i, const char* name_kind, const char* created, const char* modified,
                   const char* raw_offset, int32_t blk_offset, bool delayed);

// ---- names and streams ----
typedef struct {
    char szLis[4096];
    char szDat[4096];
    char szHdr[4096];
    char szTrl[4096];
} LIS_FILE_NAMES;

typedef struct {
    FILE* fLis;
    FILE* fHdr;
    FILE* fTrl;
    FILE* fDat;
} LIS_SIDE_FILES;

// The listing directory in the backup's order of preference: [Pathes] gv_rw_vmqlis of
// KX_INI, the global variables gv_rw_vmqlis and gv_vmq_lis_dir, else "".
void lis_get_directory(char* cpDir, size_t uSize);
void lis_file_names(const char* cpDir, const char* cpSaveset, LIS_FILE_NAMES* pNames);
// The hidden work names of the same four files (".part-" before the saveset name), under
// which a backup that may fail writes them, so that the files of an earlier saveset
// of the name stay as they are until the backup has completed.
void lis_work_file_names(const char* cpDir, const char* cpSaveset, LIS_FILE_NAMES* pNames);
// Removes the four files (work files of a backup that failed, or left by one killed).
void lis_remove_side_files(const LIS_FILE_NAMES* pNames);
// Opens listing ("w"), header ("wb"), trailer ("wb") and segment file ("w") in this
// order. 0 on success; otherwise 1 to 4 for the file that failed (the ones before
// it stay open).
int lis_open_side_files(const LIS_FILE_NAMES* pNames, LIS_SIDE_FILES* pFiles);
// Closes segment, header, trailer and listing file, those that are open.
void lis_close_side_files(LIS_SIDE_FILES* pFiles);

// ---- listing lines ----
void lis_write_header(FILE* f, unsigned uTapeId, const char* cpLabel, const char* cpInterpreter,
                      const char* cpVersion, int bLisV2);
void lis_write_tape_line(FILE* f, unsigned uTapeId, const char* cpLabel);
// A medium that begins while an item's line is open would cut that line before its end:
// its tape line is held and written once the open line has its end, before the next
// item, the listing's trailer or the next tape line.
void lis_hold_tape_line(std::string& held, unsigned uTapeId, const char* cpLabel);
// Writes the tape lines held, if any, and forgets them.
void lis_put_held_tape_lines(FILE* f, std::string& held);
// Item names are written between double quotes on one line: a control character, a
// double quote, and a backslash that begins a backslash and three octal digits are
// written as a backslash and three octal digits. Any other byte (UTF-8 included) is
// written as it is, so a listing without such characters reads the same as before.
std::string lis_escape_name(const std::string& name);
// The same, appended to out.
void lis_append_escaped_name(std::string& out, const std::string& name);
// The same, written at out, which has room for 4 * name.size() bytes; returns its end.
char* lis_put_escaped_name(char* out, std::string_view name);
// The name back from its written form.
std::string lis_unescape_name(const std::string& written);
// Classic item: "\n<name kind> <created> <modified> <segment> <start>".
void lis_write_item(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified, unsigned uSegment,
                    const char* cpStart);
// End of the open item: " <end>".
void lis_write_item_end(FILE* f, const char* cpEnd);
// LIS 2.0 item: name, kind and times, then the numeric fields, blank-separated.
void lis_write_item_v2(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified,
                       const char* const* cpFields, int nFields);
// Compressed backups: "\n<name kind> <created> <modified> <segment> <raw>_<compressed>".
void lis_write_item_pair(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified,
                         unsigned uSegment, const char* cpRaw, const char* cpCompr);
// " <raw>_<compressed>".
void lis_write_pair_end(FILE* f, const char* cpRaw, const char* cpCompr);

typedef struct {
    const char* cpTotal;
    const char* cpLastFileOffset;
    const char* cpLastDirOffset;
    int iDirs;
    int iFiles;
    double dThroughput;     // gigabytes per hour
    long long llTotalSize;  // from the close reply; not positive: ", Dedup: -1"
    long long llStoredSize;
    unsigned long ulChecksum;  // adler32 of the whole stream
    const char* cpError;       // null unless the backup failed
} LIS_TRAILER;

// The backup's trailer text (without the surrounding newlines).
void lis_format_trailer(const LIS_TRAILER* pT, char* cpOut, size_t uSize);
// "\n%s\n" around the text.
void lis_write_trailer(FILE* f, const char* cpText);
// Trailer of a re-created listing.
void lis_write_recreated_trailer(FILE* f, const char* cpTotal, const char* cpLastFile, const char* cpLastDir, int iDirs,
                                 int iFiles);

// ---- segment file ----
// What identifies the header and trailer files a backup wrote, so that a restore that
// copies them to the client can tell them from other bytes: their size and adler32.
// Carried on the segment file's first line after the block size, as
// " HDRSIZE: n HDRSUM: s TRLSIZE: n TRLSUM: s" (readers of the line's first four
// values are not disturbed); savesets written before carry none.
struct SgmSideFile {
    bool recorded = false;
    uint64_t size = 0;
    unsigned long adler32 = 1;
};
struct SgmSideFiles {
    SgmSideFile hdr;
    SgmSideFile trl;
};
// The values taken from a segment file's first line; not recorded when absent.
SgmSideFiles sgm_parse_side_files(const char* cpFirstLine);
// The first line of the segment file at cpPath, without its line end; empty when none.
std::string sgm_read_first_line(const char* cpPath);
// Puts the side-file values on the first line of the segment file at cpPath (replacing
// the file through a work name beside it, so a failure leaves it as it was). 0, or the
// system error number.
int sgm_record_side_files(const char* cpPath, const SgmSideFiles& side);
// Writes the first line; pSide null or not recorded: without the side-file values.
void sgm_write_header(FILE* f, const char* cpSaveset, unsigned uTapeId, unsigned uSegment, int iBlockSize,
                      const SgmSideFiles* pSide = nullptr);
void sgm_begin_segment(FILE* f, unsigned uTapeId, const char* cpStartOffset, unsigned uSegment, const char* cpLabel);
void sgm_end_segment(FILE* f, unsigned uBlocks);
// One line of a segment file as the two functions above write it,
// "tape:start offset:segment:label:blocks", read back; fields past the end are absent.
struct SgmLine {
    std::size_t fields = 0;  // how many ':'-separated fields the line has
    unsigned tape = 0;
    std::string offset;  // as written (may be empty)
    unsigned segment = 0;
    std::string label;
    unsigned long blocks = 0;
};
SgmLine sgm_parse_line(const char* cpLine);

// ---- offsets ----
// Where an item met at stream position P lies: in the current segment, or in the
// previous one when P is before the current segment's start. cpStart receives P
// minus that segment's start.
typedef struct {
    unsigned uSegment;
    char ciSegmentStart[kLisOffsetLen];
    char ciStart[kLisOffsetLen];
} LIS_ITEM_PLACE;
void lis_item_place(const char* cpPos, unsigned uCurrSegment, const char* cpCurrStart, unsigned uLastSegment,
                    const char* cpLastStart, LIS_ITEM_PLACE* pPlace);

// ---- MTF names and metadata ----
// Little-endian UTF-16 path (a unit of two zero bytes is a separator) to a multibyte
// string. 1 when well formed, 0 for two separators in a row.
int bUnicodePath2String(char* cpResult, int iResultSize, const char* cpTmp, size_t size, char* pszMsg);
// "%s%s.meta" with the directory and the backup set name up to its first ':'.
void lis_meta_file_name(const char* cpDir, const char* cpBackupSet, char* cpOut, size_t uSize);
// Writes stream data to the metadata file: without NUL bytes in the block where the
// stream begins (bFirstBlock), unchanged otherwise.
void lis_meta_write(FILE* f, const char* cpData, size_t uLen, int bFirstBlock);
