/*
 * Formats and parses the text files that describe a saveset: the listing with its header, item and
 * trailer lines, and the segment file with one line per tape segment. Most writers append to a
 * stream the caller owns. Listing items begin with a newline and stay open until an end offset is
 * appended, so the order of calls shapes the file. LisItems holds items in memory, closed by a
 * marker entry. Names pass through an escape that the unescape function reverses. The segment
 * file's first line can be rewritten later to carry sizes and checksums of the side files.
 */
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/open_beneath.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <locale.h>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/text_util.hpp"
#include "common/decimal_string.hpp"
#include "common/glbv.hpp"
#include "common/ini_functions.hpp"
#include "common/strings.hpp"

namespace {

// Guards "%s", strdup and std::string, where a null pointer is undefined behaviour; null is then
// written as empty text.
const char* s_or_empty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

// The block comes from calloc, so it must go back through free. The names inside the entries are
// separate allocations that this does not reach; release_names has to run first.
void LisItems::FreeDeleter::operator()(Item_Info* p) const { std::free(p); }

// calloc: Item_Info is a plain struct, zero is its empty state, and a block this large
// comes as fresh zero pages, touched only as entries are written.
LisItems::LisItems() : items_(static_cast<Item_Info*>(std::calloc(kLisItems, sizeof(Item_Info)))) {
    if (items_ == nullptr) throw std::bad_alloc();
}

// The body runs before items_ is destroyed, so the names are freed while the entries that point to
// them still exist.
LisItems::~LisItems() { release_names(); }

// Setting the source's high_ to 0 along with its null items_ leaves its destructor nothing to
// free, so each name keeps one owner.
LisItems::LisItems(LisItems&& other) noexcept
    : items_(std::move(other.items_)), high_(std::exchange(other.high_, 0)) {}

LisItems& LisItems::operator=(LisItems&& other) noexcept {
    // Without this test a self-assignment would free the table's own names.
    if (this != &other) {
        // The old names can only be reached through the old block, so they go before the block is
        // replaced.
        release_names();
        items_ = std::move(other.items_);
        high_ = std::exchange(other.high_, 0);
    }
    return *this;
}

// high_ is one past the highest index ever set since the last release. Only entries below it can
// own a name, so the scan stops there and leaves the untouched pages of the large block alone.
void LisItems::release_names() {
    for (int i = 0; i < high_ && items_ != nullptr; ++i) {
        Item_Info& e = items_[static_cast<size_t>(i)];
        if (e.szItemName == nullptr) continue;
        std::free(e.szItemName);
        e.szItemName = nullptr;
    }
    high_ = 0;
}

// Empties the table by putting the end marker in entry 0. The other entries keep their old times
// and offsets, which have no meaning behind the marker.
void lis_items_reset(LisItems& t) {
    t.release_names();
    t[0].nBlkOffset = kItemEnd;
    t[0].bDelayed = false;
}

// Fills entry i and moves the end marker to i + 1, so entries are to be set in ascending order:
// setting entry 2 of a table of ten ends the table after entry 2. Returns false only for an index
// out of range.
bool lis_items_set(LisItems& t, int i, const char* name_kind, const char* created, const char* modified,
                   const char* raw_offset, int32_t blk_offset, bool delayed) {
    if (i < 0 || i >= kLisItems) return false;
    LisItems& gsta_Items = t;
    Item_Info& e = gsta_Items[i];
    // Null after calloc or release_names, which free accepts; otherwise the name of an earlier use
    // of this slot. name_kind must therefore not point to this entry's own old name.
    std::free(e.szItemName);
    e.szItemName = strdup(s_or_empty(name_kind));
    if (i >= t.high_) t.high_ = i + 1;
    strlcpy(e.szCreatTime, created != nullptr ? created : kLisNoTime, sizeof e.szCreatTime);
    strlcpy(e.szModTime, modified != nullptr ? modified : kLisNoTime, sizeof e.szModTime);
    strlcpy(e.ciRawOffset, raw_offset != nullptr ? raw_offset : "0", sizeof e.ciRawOffset);
    strlcpy(e.ciComprOffset, "0", sizeof e.ciComprOffset);
    e.nBlkOffset = blk_offset;
    e.bDelayed = delayed;
    // The last slot has no successor to mark, so a full table is bounded by kLisItems alone.
    if (i + 1 < kLisItems) {
        gsta_Items[i + 1].nBlkOffset = kItemEnd;
        gsta_Items[i + 1].bDelayed = false;
    }
    return true;
}

// Takes the first source that answers: the INI entry, then two global variables, and otherwise an
// empty string. A global value starting with '?' counts as not set.
void lis_get_directory(char* cpDir, size_t uSize) {
    if (cpDir == nullptr || uSize == 0) return;
    char value[128] = "";
    char msg[512];
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_vmqlis", value, sizeof value, msg, sizeof msg) == KX_OK) {
        strlcpy(cpDir, value, uSize);
        return;
    }
    const char* g = read_glbv("gv_rw_vmqlis");
    if (g != nullptr && g[0] != '?') {
        strlcpy(cpDir, g, uSize);
        return;
    }
    g = read_glbv("gv_vmq_lis_dir");
    if (g != nullptr && g[0] != '?') {
        strlcpy(cpDir, g, uSize);
        return;
    }
    cpDir[0] = '\0';
}

// Directory and saveset are joined without a separator, so cpDir must end in its own slash: "/l/"
// and "A" give "/l/A.lis". Names too long for a field are cut.
void lis_file_names(const char* cpDir, const char* cpSaveset, LIS_FILE_NAMES* p) {
    const char* d = s_or_empty(cpDir);
    const char* s = s_or_empty(cpSaveset);
    std::snprintf(p->szLis, sizeof p->szLis, "%s%s.lis", d, s);
    std::snprintf(p->szDat, sizeof p->szDat, "%s%s.dat", d, s);
    std::snprintf(p->szHdr, sizeof p->szHdr, "%s%s.hdr", d, s);
    std::snprintf(p->szTrl, sizeof p->szTrl, "%s%s.trl", d, s);
}

// The prefix goes before the saveset, not the directory, so the work files lie beside the final
// ones: "/l/" and "A" give "/l/.part-A.lis".
void lis_work_file_names(const char* cpDir, const char* cpSaveset, LIS_FILE_NAMES* p) {
    const std::string hidden = std::string(".part-") + s_or_empty(cpSaveset);
    lis_file_names(cpDir, hidden.c_str(), p);
}

// Results of unlink are ignored, so files that do not exist are no error.
void lis_remove_side_files(const LIS_FILE_NAMES* n) {
    for (const char* path : {n->szLis, n->szDat, n->szHdr, n->szTrl}) ::unlink(path);
}

// Returns 0, or 1 to 4 for the file that failed: lis, hdr, trl, dat. Files opened before the
// failure stay open in f, and the caller releases them with lis_close_side_files. That works on a
// partial set because every pointer is cleared first.
int lis_open_side_files(const LIS_FILE_NAMES* n, LIS_SIDE_FILES* f) {
    *f = LIS_SIDE_FILES{};
    if ((f->fLis = create_own_file(n->szLis, 0666)) == nullptr) return 1;
    if ((f->fHdr = create_own_file(n->szHdr, 0666)) == nullptr) return 2;
    if ((f->fTrl = create_own_file(n->szTrl, 0666)) == nullptr) return 3;
    if ((f->fDat = create_own_file(n->szDat, 0666)) == nullptr) return 4;
    return 0;
}

// Skips null pointers and clears each one it closes, so a partly opened set or a second call does
// no harm.
void lis_close_side_files(LIS_SIDE_FILES* f) {
    for (FILE** p : {&f->fDat, &f->fHdr, &f->fTrl, &f->fLis}) {
        if (*p != nullptr) std::fclose(*p);
        *p = nullptr;
    }
}

// The line ends in a newline and each item starts with one, so a blank line separates the header
// from the first item.
void lis_write_header(FILE* f, unsigned uTapeId, const char* cpLabel, const char* cpInterpreter, const char* cpVersion,
                      int bLisV2) {
    std::string word = s_or_empty(cpInterpreter);
    // tolower is undefined for negative values other than EOF, which a plain char above 0x7F may
    // be; hence the cast to unsigned char.
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::fprintf(f, bLisV2 ? "Tape ID: %u, Tape Label: %s Format: %s Version: %s LIS: 2.0\n"
                           : "Tape ID: %u, Tape Label: %s Format: %s Version: %s\n",
                 uTapeId, s_or_empty(cpLabel), word.c_str(), s_or_empty(cpVersion));
}

void lis_write_tape_line(FILE* f, unsigned uTapeId, const char* cpLabel) {
    std::fprintf(f, "\nTape ID: %u, Tape Label: %s\n", uTapeId, s_or_empty(cpLabel));
}

// Builds the same text as lis_write_tape_line, and the two must stay alike. Holding it back
// matters while an item's line is open: a tape line written then would come between the item and
// the end that lis_write_item_end appends.
void lis_hold_tape_line(std::string& held, unsigned uTapeId, const char* cpLabel) {
    held += "\nTape ID: ";
    held += std::to_string(uTapeId);
    held += ", Tape Label: ";
    held += s_or_empty(cpLabel);
    held += '\n';
}

// With a null f the held lines are dropped, not kept for a later call.
void lis_put_held_tape_lines(FILE* f, std::string& held) {
    if (held.empty()) return;
    if (f != nullptr) std::fwrite(held.data(), 1, held.size(), f);
    held.clear();
}

// Leaves the line open, without end offset or newline, for example "\nNAME CREATED MODIFIED 3
// 1024". lis_write_item_end adds " 2048", and the next item's leading newline closes the line.
void lis_write_item(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified, unsigned uSegment,
                    const char* cpStart) {
    // One line per archive member: written piece by piece under one lock, since
    // printf's format parsing costs more than the rest of listing a member.
    char seg[16];
    *std::to_chars(seg, seg + sizeof seg - 1, uSegment).ptr = '\0';
    // The _unlocked calls need the stream's lock held by this thread; taking it once also keeps
    // the line whole against other writers of f.
    flockfile(f);
    fputc_unlocked('\n', f);
    fputs_unlocked(s_or_empty(cpNameKind), f);
    fputc_unlocked(' ', f);
    fputs_unlocked(cpCreated ? cpCreated : kLisNoTime, f);
    fputc_unlocked(' ', f);
    fputs_unlocked(cpModified ? cpModified : kLisNoTime, f);
    fputc_unlocked(' ', f);
    fputs_unlocked(seg, f);
    fputc_unlocked(' ', f);
    fputs_unlocked(s_or_empty(cpStart), f);
    funlockfile(f);
}

namespace {
bool is_octal(char c) { return c >= '0' && c <= '7'; }
// i is the index of the backslash. The last of the three digits is at i + 3, which must still lie
// inside s: "\101" has size 4 and passes with i = 0.
bool octal_run_at(std::string_view s, size_t i) {
    return i + 3 < s.size() && is_octal(s[i + 1]) && is_octal(s[i + 2]) && is_octal(s[i + 3]);
}
}  // namespace

std::string lis_escape_name(const std::string& name) {
    std::string out;
    lis_append_escaped_name(out, name);
    return out;
}

namespace {

// The bytes that may need an escape: control characters, '"', '\\' and DEL.
struct EscapeTable {
    // Indexed by unsigned byte value. A backslash is only a candidate here; whether it is escaped
    // depends on the digits after it, which lis_put_escaped_name checks.
    bool may[256] = {};
    constexpr EscapeTable() {
        for (int c = 0; c < 0x20; ++c) may[c] = true;
        may[static_cast<unsigned char>('"')] = true;
        may[static_cast<unsigned char>('\\')] = true;
        may[0x7F] = true;
    }
};
constexpr EscapeTable kEscape;

// Whether any byte of s may need an escape. Every listed name is checked: sixteen
// bytes per step.
bool may_need_escape(const char* s, size_t n) {
    size_t i = 0;
#ifdef __SSE2__
    // SSE2 has no unsigned "less than" for bytes. max(x, 0x1F) equals 0x1F exactly when x is at
    // most 0x1F: 0x0A gives a match, 0x41 does not. Bytes from 0x80 up stay large this way, where
    // a signed compare would take them for control characters.
    const __m128i below = _mm_set1_epi8(0x1F), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'),
                  del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, below), below), _mm_cmpeq_epi8(x, quote)),
            _mm_or_si128(_mm_cmpeq_epi8(x, backslash), _mm_cmpeq_epi8(x, del)));
        if (_mm_movemask_epi8(hit) != 0) return true;
    }
#endif
    // Handles the last bytes, fewer than sixteen with SSE2, or the whole name without it. The
    // table and the vector tests must accept the same bytes.
    for (; i < n; ++i)
        if (kEscape.may[static_cast<unsigned char>(s[i])]) return true;
    return false;
}

}  // namespace

void lis_append_escaped_name(std::string& out, const std::string& name) {
    if (!may_need_escape(name.data(), name.size())) {
        out += name;
        return;
    }
    // An index, not a pointer, since resize may move the string's buffer.
    const size_t at = out.size();
    // Four output bytes per input byte is the worst case; the second resize cuts the string back
    // to what was written.
    out.resize(at + 4 * name.size());
    out.resize(static_cast<size_t>(lis_put_escaped_name(out.data() + at, name) - out.data()));
}

// out must have room for 4 * name.size() bytes. Returns the position after the last byte written
// and adds no NUL.
char* lis_put_escaped_name(char* out, std::string_view name) {
    if (!may_need_escape(name.data(), name.size())) {
        std::memcpy(out, name.data(), name.size());
        return out + name.size();
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // Escapes are a backslash and three octal digits: a newline (10) becomes "\012". A
        // backslash is escaped only before three octal digits, so the name "\101" is written as
        // "\134101"; left alone it would read back as "A". Testing the original name is enough,
        // because an escape written after a lone backslash starts with a backslash itself and
        // cannot complete a run of digits.
        if (c < 0x20 || c == 0x7F || c == '"' || (c == '\\' && octal_run_at(name, i))) {
            *out++ = '\\';
            *out++ = static_cast<char>('0' + (c >> 6));
            *out++ = static_cast<char>('0' + ((c >> 3) & 7));
            *out++ = static_cast<char>('0' + (c & 7));
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    return out;
}

// Reverses lis_put_escaped_name. A backslash without three octal digits after it is taken
// literally.
std::string lis_unescape_name(const std::string& written) {
    std::string out;
    out.reserve(written.size());
    for (size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\\' && octal_run_at(written, i)) {
            const int v = (written[i + 1] - '0') * 64 + (written[i + 2] - '0') * 8 + (written[i + 3] - '0');
            // Three octal digits reach 511, but a byte ends at 255, so "\777" stays as text.
            if (v < 256) {
                out += static_cast<char>(v);
                // Skips the three digits; the loop's own step passes the backslash.
                i += 3;
                continue;
            }
        }
        out += written[i];
    }
    return out;
}

void lis_write_item_end(FILE* f, const char* cpEnd) {
    flockfile(f);
    fputc_unlocked(' ', f);
    fputs_unlocked(s_or_empty(cpEnd), f);
    funlockfile(f);
}

// Writes the item with nFields further columns in the order given. A null field becomes empty text
// but keeps its separating blank.
void lis_write_item_v2(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified,
                       const char* const* cpFields, int nFields) {
    std::fprintf(f, "\n%s %s %s", s_or_empty(cpNameKind), cpCreated ? cpCreated : kLisNoTime,
                 cpModified ? cpModified : kLisNoTime);
    for (int i = 0; i < nFields; ++i) std::fprintf(f, " %s", s_or_empty(cpFields[i]));
}

// Like lis_write_item, but the start is a raw and a compressed offset joined by '_', as in
// "4096_1024". lis_write_pair_end completes the line in the same form.
void lis_write_item_pair(FILE* f, const char* cpNameKind, const char* cpCreated, const char* cpModified,
                         unsigned uSegment, const char* cpRaw, const char* cpCompr) {
    std::fprintf(f, "\n%s %s %s %u %s_%s", s_or_empty(cpNameKind), cpCreated ? cpCreated : kLisNoTime,
                 cpModified ? cpModified : kLisNoTime, uSegment, s_or_empty(cpRaw), s_or_empty(cpCompr));
}

void lis_write_pair_end(FILE* f, const char* cpRaw, const char* cpCompr) {
    std::fprintf(f, " %s_%s", s_or_empty(cpRaw), s_or_empty(cpCompr));
}

// Only the fixed parts go through buf. The error text is appended to the string directly, so its
// length is limited by uSize alone; being last, it is the first to be cut.
void lis_format_trailer(const LIS_TRAILER* t, char* cpOut, size_t uSize) {
    std::string s;
    char buf[1024];
    std::snprintf(buf, sizeof buf,
                  "Total: %s, Last File Offset: %s, Last Dir Offset: %s, Number of directories: %d, Number of files: "
                  "%d, Throughput: %.3f",
                  s_or_empty(t->cpTotal), s_or_empty(t->cpLastFileOffset), s_or_empty(t->cpLastDirOffset), t->iDirs,
                  t->iFiles, t->dThroughput);
    s = buf;
    // Without a total size there is no ratio to give, and the field reads "-1" instead of being
    // left out.
    if (t->llTotalSize > 0)
        std::snprintf(buf, sizeof buf, ", Dedup: %lld/%lld", t->llTotalSize, t->llStoredSize);
    else
        std::snprintf(buf, sizeof buf, ", Dedup: -1");
    s += buf;
    std::snprintf(buf, sizeof buf, ", Checksum: adler32:%lu", t->ulChecksum);
    s += buf;
    if (t->cpError != nullptr) s += std::string(", Error: ") + t->cpError;
    strlcpy(cpOut, s.c_str(), uSize);
}

void lis_write_trailer(FILE* f, const char* cpText) { std::fprintf(f, "\n%s\n", s_or_empty(cpText)); }

// Carries the first five fields of lis_format_trailer's line, without throughput, dedup or
// checksum.
void lis_write_recreated_trailer(FILE* f, const char* cpTotal, const char* cpLastFile, const char* cpLastDir, int iDirs,
                                 int iFiles) {
    std::fprintf(f,
                 "\nTotal: %s, Last File Offset: %s, Last Dir Offset: %s, Number of directories: %d, Number of "
                 "files: %d\n",
                 s_or_empty(cpTotal), s_or_empty(cpLastFile), s_or_empty(cpLastDir), iDirs, iFiles);
}

namespace {

// " HDRSIZE: n HDRSUM: s TRLSIZE: n TRLSUM: s", of the files recorded.
std::string side_values(const SgmSideFiles& side) {
    std::string out;
    const std::pair<const char*, const SgmSideFile*> files[] = {{"HDR", &side.hdr}, {"TRL", &side.trl}};
    for (const auto& [key, f] : files) {
        if (!f->recorded) continue;
        out += std::string(" ") + key + "SIZE: " + std::to_string(f->size) + " " + key +
               "SUM: " + std::to_string(f->adler32);
    }
    return out;
}

}  // namespace

// The header and trailer files are judged separately: bad or absent values for one leave it
// unrecorded and do not affect the other.
SgmSideFiles sgm_parse_side_files(const char* cpFirstLine) {
    SgmSideFiles r;
    const std::string line = s_or_empty(cpFirstLine);
    // After the block size only: the saveset name before it may hold any text.
    const size_t from = line.rfind(" BLOCKSIZE: ");
    if (from == std::string::npos) return r;
    auto number = [&](const char* key, uint64_t* out) {
        const size_t at = line.find(key, from);
        if (at == std::string::npos) return false;
        const char* digits = line.c_str() + at + std::strlen(key);
        // strtoull would skip blanks and accept a sign, turning "-1" into a huge value, so the
        // first character must be a digit.
        if (*digits < '0' || *digits > '9') return false;
        char* stop = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(digits, &stop, 10);
        // errno reports a number too large for 64 bits. The number must end at a blank or the end
        // of the line, so "12x" is refused.
        if (errno != 0 || (*stop != '\0' && *stop != ' ')) return false;
        *out = v;
        return true;
    };
    auto take = [&](const char* size_key, const char* sum_key, SgmSideFile* f) {
        uint64_t size = 0;
        uint64_t sum = 0;
        // Size and checksum count only as a pair, and an adler32 value has to fit 32 bits.
        if (!number(size_key, &size) || !number(sum_key, &sum) || sum > 0xffffffffULL) return;
        f->recorded = true;
        f->size = size;
        f->adler32 = static_cast<unsigned long>(sum);
    };
    take(" HDRSIZE: ", " HDRSUM: ", &r.hdr);
    take(" TRLSIZE: ", " TRLSUM: ", &r.trl);
    return r;
}

// Returns an empty string both for a file that cannot be opened and for an empty first line.
std::string sgm_read_first_line(const char* cpPath) {
    FILE* f = cpPath != nullptr ? std::fopen(cpPath, "r") : nullptr;
    if (f == nullptr) return "";
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF && c != '\n';) line += static_cast<char>(c);
    std::fclose(f);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Replaces the side file values in the first line and keeps the remaining lines as they are. The
// new text goes to "<path>.new", which is then renamed over the original, so a failure before the
// rename leaves the old file in place. Returns 0 or an errno value.
int sgm_record_side_files(const char* cpPath, const SgmSideFiles& side) {
    FILE* in = std::fopen(cpPath, "r");
    if (in == nullptr) return errno != 0 ? errno : ENOENT;
    std::string text;
    char buf[8192];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    const bool read_ok = std::ferror(in) == 0;
    std::fclose(in);
    if (!read_ok) return EIO;
    size_t eol = text.find('\n');
    // A file without any newline is all first line; substr(eol) below is then empty.
    if (eol == std::string::npos) eol = text.size();
    std::string first = text.substr(0, eol);
    // Values recorded before give way to these.
    const size_t block_size_at = first.rfind(" BLOCKSIZE: ");
    const size_t from = block_size_at == std::string::npos ? 0 : block_size_at;
    // find returns npos, the largest value, for an absent key, so min picks the earliest key or
    // the full length. Everything from there on goes, including values of a file that side does
    // not record.
    first.resize(std::min({first.size(), first.find(" HDRSIZE: ", from), first.find(" TRLSIZE: ", from)}));
    const std::string out = first + side_values(side) + text.substr(eol);
    const std::string work = std::string(cpPath) + ".new";
    ::unlink(work.c_str());
    FILE* f = create_own_file(work, 0666);
    if (f == nullptr) return errno != 0 ? errno : EIO;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered data may reach the disk only in fclose, so its result counts as much as that of
    // fwrite. It is called even after a failed write, to release the stream.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        ::unlink(work.c_str());
        return EIO;
    }
    if (std::rename(work.c_str(), cpPath) != 0) {
        // Saved first, because the unlink below may overwrite errno.
        const int err = errno;
        ::unlink(work.c_str());
        return err;
    }
    return 0;
}

// The side values must follow the block size, since sgm_parse_side_files searches only from there.
void sgm_write_header(FILE* f, const char* cpSaveset, unsigned uTapeId, unsigned uSegment, int iBlockSize,
                      const SgmSideFiles* pSide) {
    std::fprintf(f, "SAVESET: %s TAPEID: %u SEGMENT: %u BLOCKSIZE: %d", s_or_empty(cpSaveset), uTapeId, uSegment,
                 iBlockSize);
    const std::string values = pSide != nullptr ? side_values(*pSide) : std::string();
    std::fprintf(f, "%s\n", values.c_str());
}

// Leaves the line open until sgm_end_segment adds the block count: "7:1000:2:LBL" becomes
// "7:1000:2:LBL:50". The fields are split at ':' when read, so the label must not contain one.
void sgm_begin_segment(FILE* f, unsigned uTapeId, const char* cpStartOffset, unsigned uSegment, const char* cpLabel) {
    std::fprintf(f, "%u:%s:%u:%s", uTapeId, s_or_empty(cpStartOffset), uSegment, s_or_empty(cpLabel));
}

void sgm_end_segment(FILE* f, unsigned uBlocks) { std::fprintf(f, ":%u\n", uBlocks); }

// Accepts incomplete lines: r.fields is 4 for a segment still open and 5 once its block count was
// added. Fields that are absent keep their defaults. f[0] relies on split_fields giving at least
// one field even for empty text.
SgmLine sgm_parse_line(const char* cpLine) {
    SgmLine r;
    const std::vector<std::string> f = kx::split_fields(cpLine != nullptr ? cpLine : "", ':');
    r.fields = f.size();
    r.tape = static_cast<unsigned>(std::strtoul(f[0].c_str(), nullptr, 10));
    if (f.size() > 1) r.offset = f[1];
    if (f.size() > 2) r.segment = static_cast<unsigned>(std::strtoul(f[2].c_str(), nullptr, 10));
    if (f.size() > 3) r.label = f[3];
    if (f.size() > 4) r.blocks = std::strtoul(f[4].c_str(), nullptr, 10);
    return r;
}

// An item that starts before the current segment belongs to the one before it. With the current
// segment at 1000 and the last at 500, position 900 gives the last segment and offset 400, while
// position 1000 gives the current one and offset 0.
void lis_item_place(const char* cpPos, unsigned uCurrSegment, const char* cpCurrStart, unsigned uLastSegment,
                    const char* cpLastStart, LIS_ITEM_PLACE* p) {
    const bool previous = iSTR_CMP(cpPos, cpCurrStart) < 0;
    p->uSegment = previous ? uLastSegment : uCurrSegment;
    strlcpy(p->ciSegmentStart, previous ? cpLastStart : cpCurrStart, sizeof p->ciSegmentStart);
    // Subtracts the start copied just above, so the copy has to come first.
    szSTR_SUB(cpPos, p->ciSegmentStart, p->ciStart);
}

// Turns little-endian 16-bit units, with zero units between path parts, into a '/'-separated
// string in the locale's encoding. Returns 0 without a result buffer or when two zero units follow
// each other; the path is still converted in the second case. Conversion trouble shows only in
// pszMsg, which must hold 512 bytes.
int bUnicodePath2String(char* cpResult, int iResultSize, const char* cpTmp, size_t size, char* pszMsg) {
    constexpr size_t kWideMax = 8191;
    if (pszMsg != nullptr) pszMsg[0] = '\0';
    if (cpResult == nullptr || iResultSize <= 0) return 0;
    cpResult[0] = '\0';
    int result = 1;
    std::vector<wchar_t> wide;
    wide.reserve(64);
    const auto* u = reinterpret_cast<const unsigned char*>(cpTmp);
    bool prev_sep = false;
    // Longer names are cut at the work buffer's 8191 characters.
    for (size_t i = 0; u != nullptr && i + 1 < size && wide.size() < kWideMax; i += 2) {
        // The low byte comes first. The bytes 61 00 00 00 62 00 give "a/b"; an odd last byte is
        // ignored.
        unsigned unit = static_cast<unsigned>(u[i]) | (static_cast<unsigned>(u[i + 1]) << 8);
        if (unit == 0) {
            if (prev_sep) result = 0;
            wide.push_back(L'/');
            prev_sep = true;
        } else {
            wide.push_back(static_cast<wchar_t>(unit));
            prev_sep = false;
        }
    }
    wide.push_back(L'\0');

    // The conversion locale applies to this thread only. It is looked up once: names are
    // converted for every item of a stream.
    static const locale_t loc = [] {
        static const char* const kLocales[] = {"en_US.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "de_AT.UTF-8", "C.UTF-8"};
        for (const char* name : kLocales) {
            locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
            if (l != static_cast<locale_t>(0)) return l;
        }
        return static_cast<locale_t>(0);
    }();
    if (loc == static_cast<locale_t>(0) && pszMsg != nullptr)
        std::snprintf(pszMsg, 512, "%s",
                      "Failed to setlocale 'en_US.UTF-8', 'de_DE.UTF-8', 'en_GB.UTF-8' or 'de_AT.UTF-8'");
    locale_t old = static_cast<locale_t>(0);
    // Skipped without a locale, because uselocale(0) only queries and changes nothing.
    if (loc != static_cast<locale_t>(0)) old = uselocale(loc);
    errno = 0;
    size_t n = std::wcstombs(cpResult, wide.data(), static_cast<size_t>(iResultSize - 1));
    // Taken before uselocale, which may set errno itself.
    int err = errno;
    if (loc != static_cast<locale_t>(0)) uselocale(old);
    if (n != static_cast<size_t>(-1)) {
        // At most iResultSize - 1 bytes were converted, so n is a valid index. wcstombs adds no
        // NUL when it fills that limit.
        cpResult[n] = '\0';
        return result;
    }
    if (pszMsg != nullptr)
        std::snprintf(pszMsg, 512, "wcstombs() returned error: Wide character could not be converted (%d)!", err);
    // Fallback when a character cannot be converted: starts again from the first character and
    // keeps the low byte of each, so 0x20AC becomes 0xAC. The return value does not show this
    // loss.
    size_t k = 0;
    for (; k + 1 < static_cast<size_t>(iResultSize) && wide[k] != L'\0'; ++k)
        cpResult[k] = static_cast<char>(static_cast<unsigned>(wide[k]) & 0xFF);
    cpResult[k] = '\0';
    return result;
}

// Cuts the set name at its first colon, so "SET:1" and "SET:2" share "SET.meta".
void lis_meta_file_name(const char* cpDir, const char* cpBackupSet, char* cpOut, size_t uSize) {
    std::string set = s_or_empty(cpBackupSet);
    size_t colon = set.find(':');
    if (colon != std::string::npos) set.resize(colon);
    std::snprintf(cpOut, uSize, "%s%s.meta", s_or_empty(cpDir), set.c_str());
}

// Removes NUL bytes from the first block only, so that block may write fewer than uLen bytes;
// later blocks are written unchanged.
void lis_meta_write(FILE* f, const char* cpData, size_t uLen, int bFirstBlock) {
    if (f == nullptr || cpData == nullptr || uLen == 0) return;
    if (!bFirstBlock) {
        std::fwrite(cpData, 1, uLen, f);
        return;
    }
    std::string kept;
    kept.reserve(uLen);
    for (size_t i = 0; i < uLen; ++i)
        if (cpData[i] != '\0') kept.push_back(cpData[i]);
    std::fwrite(kept.data(), 1, kept.size(), f);
}
