#include "ktpd/listing/cpioana_func.hpp"

#include "ktpd/listing/analyser_entry.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <charconv>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "ktpd/listing/ana_state.hpp"
#include "common/strings.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "common/write_log.hpp"
#include "ktpd/records/ktpd_settings.hpp"

namespace {

constexpr int gi_cpio_block = 100;  // bytes probed to recognise the format
constexpr int kTarBlock = 512;
constexpr uint64_t kMaxDataSize = uint64_t{1} << 62;

const char* const CPIO_ErrMsgs[][2] = {
    {"0", "Success, No error."}, {"1", "Warning."}, {"51", "Error."}, {"52", "Error: Junk byte found."}};

enum class Reader { OldAscii, NewAscii, Large, EaAcl, Binary, Tar };
enum class ReadResult { Ok, Eob, Bad };

struct new_cpio_header {
    bool large = false;
    unsigned magic = 0;
    uint64_t ino = 0;
    uint32_t ino_hi = 0, ino_lo = 0;
    uint32_t mode = 0, uid = 0, gid = 0, nlink = 0;
    int64_t mtime = 0;
    uint64_t filesize = 0;
    uint32_t size_hi = 0, size_lo = 0;
    long dev_maj = 0, dev_min = 0, rdev_maj = 0, rdev_min = 0;
    uint32_t namesize = 0;
    uint32_t chksum = 0;
    // A cpio member's name; a tar member's only when it is built (TarRead::name).
    std::string name;
};

// Fields that GNU long-name and pax extension headers give a member in place of its
// header's own.
struct TarOverrides {
    bool has_path = false;
    std::string path;
    bool has_size = false;
    uint64_t size = 0;
    bool has_mtime = false;
    int64_t mtime = 0;
};

// Per call.
const unsigned char* s_buf = nullptr;
// The stream position (gci_globoffset) as a number while a call runs: read at its start,
// written back at its end, since every member moves it.
uint64_t s_glob = 0;
int s_len = 0;
int s_pos = 0;
int s_status = CPIO_OK;
char* s_errmsg = nullptr;
bool s_ff = false;
char* s_out = nullptr;
int s_out_off = 0;
int s_stop_off = 0;
int gui_CpioItemsPtr = 0;
// End of what tar_prefetch asked for already (an address in the chunk being read).
uintptr_t s_prefetched = 0;

// What the analyser keeps for one stream.
struct CpioStreamState {
    new_cpio_header hdr;
    bool gi_cpio_eob_flag = false;
    bool gi_cpio_last_item = false;
    int gi_ea_acl_num = 0;
    char gc_ea_acl_key[33] = "0000000000000000000000000000000";
    char gci_total_junk_len[kOffsetLen] = "0";
    bool s_tar_group = false;  // extension headers seen; the member is listed at their start
    uint64_t s_tar_group_start = 0;  // stream position of the first of them
    bool s_tar_waiting = false;      // compressed: an item-table entry holds their place
    TarOverrides s_tar_next;    // from GNU long names and pax 'x' headers, for the next member
    TarOverrides s_tar_global;  // from pax 'g' headers, for every later member
    uint64_t s_junk_start = 0;  // stream position of the current run of junk
    Reader s_last_reader = Reader::Tar;  // reader of the member listed last
};

// What it keeps for the life of the process: the detected format and magic and the end
// of the archive (the restore modes and lost synchronisation are in the shared state).
// Private to this analyser, of which one runs per process.
struct CpioProcessState {
    archive_format g_archive_format = arf_unknown;
    char gc_cpio_magic[8] = "";
    bool s_end_of_archive = false;
    bool s_reverse_logged = false;
    bool s_header_read = false;  // a header was read since the format was recognised
    std::string s_line;          // room for the listing text of the member being listed
    CpioStreamState stream;
};

CpioProcessState g_cpio;

new_cpio_header& hdr = g_cpio.stream.hdr;
bool& gi_cpio_eob_flag = g_cpio.stream.gi_cpio_eob_flag;
bool& gi_cpio_last_item = g_cpio.stream.gi_cpio_last_item;
int& gi_ea_acl_num = g_cpio.stream.gi_ea_acl_num;
bool& s_tar_group = g_cpio.stream.s_tar_group;
uint64_t& s_tar_group_start = g_cpio.stream.s_tar_group_start;
bool& s_tar_waiting = g_cpio.stream.s_tar_waiting;
TarOverrides& s_tar_next = g_cpio.stream.s_tar_next;
TarOverrides& s_tar_global = g_cpio.stream.s_tar_global;
uint64_t& s_junk_start = g_cpio.stream.s_junk_start;
Reader& s_last_reader = g_cpio.stream.s_last_reader;
bool& s_end_of_archive = g_cpio.s_end_of_archive;
bool& s_reverse_logged = g_cpio.s_reverse_logged;
bool& s_header_read = g_cpio.s_header_read;
std::string& s_line = g_cpio.s_line;
archive_format& g_archive_format = g_cpio.g_archive_format;
// Magic of the archive ("070707a"/"070707b" for odc and binary); names the trailer file.
char (&gc_cpio_magic)[8] = g_cpio.gc_cpio_magic;
// Junk bytes met since the last good header (decimal string).
char (&gci_total_junk_len)[kOffsetLen] = g_cpio.stream.gci_total_junk_len;

// Whether the current member's magic is m (6 characters); compared in place, as it is
// asked for every member.
bool magic_is(const char (&m)[7]) { return std::memcmp(gc_cpio_magic, m, 7) == 0; }

bool ff_skip_mode(const AnaState& a) { return std::strcmp(a.saveset.gc_cpio_restore, "skip") == 0; }
bool ff_stop_mode(const AnaState& a) { return std::strcmp(a.saveset.gc_cpio_restore, "stop") == 0; }

void ff_put(const void* p, size_t n) {
    if (!s_ff || n == 0) return;
    std::memcpy(s_out + s_out_off, p, n);
    s_out_off += static_cast<int>(n);
}

bool is_newascii_magic(const char* m) {
    static const char* const kMagics[] = {"070701", "070726", "070706", "070206", "070306",
                                          "071206", "070716", "070216", "071216"};
    for (const char* k : kMagics)
        if (std::memcmp(m, k, 6) == 0) return true;
    return false;
}
bool is_large_magic(const char* m) {
    return std::memcmp(m, "070726", 6) == 0 || std::memcmp(m, "070706", 6) == 0 || std::memcmp(m, "070206", 6) == 0 ||
           std::memcmp(m, "070306", 6) == 0 || std::memcmp(m, "071206", 6) == 0;
}
bool is_ea_acl_magic(const char* m) {
    return std::memcmp(m, "070716", 6) == 0 || std::memcmp(m, "070216", 6) == 0 || std::memcmp(m, "071216", 6) == 0;
}
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
bool is_binary_magic(const unsigned char* p) {
    const unsigned w = le16(p);
    return w == 0x71C7 || w == 0xC771;
}

bool parse_num(const unsigned char* p, int n, int base, uint64_t* out) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        const int c = p[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (d >= base) return false;
        v = v * base + d;
    }
    *out = v;
    return true;
}

// Sum of a tar header with the checksum field counted as blanks, the bytes taken as
// unsigned (POSIX) or, as some old archivers summed them, as signed.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same with 32-byte steps, where the processor has them.
__attribute__((target("avx2"))) unsigned block_sum_avx2(const unsigned char* p) {
    const __m256i zero = _mm256_setzero_si256();
    const auto* q = reinterpret_cast<const __m256i*>(p);
    __m256i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int i = 0; i < kTarBlock / 32; i += 4) {
        a0 = _mm256_add_epi64(a0, _mm256_sad_epu8(_mm256_loadu_si256(q + i), zero));
        a1 = _mm256_add_epi64(a1, _mm256_sad_epu8(_mm256_loadu_si256(q + i + 1), zero));
        a2 = _mm256_add_epi64(a2, _mm256_sad_epu8(_mm256_loadu_si256(q + i + 2), zero));
        a3 = _mm256_add_epi64(a3, _mm256_sad_epu8(_mm256_loadu_si256(q + i + 3), zero));
    }
    const __m256i acc = _mm256_add_epi64(_mm256_add_epi64(a0, a1), _mm256_add_epi64(a2, a3));
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<unsigned>(_mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half)));
}
#define KX_HAVE_BLOCK_SUM_AVX2 1
#endif

unsigned block_sum(const unsigned char* p) {
#ifdef KX_HAVE_BLOCK_SUM_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
    if (avx2) return block_sum_avx2(p);
#endif
#ifdef __SSE2__
    // Every header is summed: sixteen bytes per step.
    const __m128i zero = _mm_setzero_si128();
    const auto* q = reinterpret_cast<const __m128i*>(p);
    // Four sums side by side: no step waits for the one before.
    __m128i a0 = zero, a1 = zero, a2 = zero, a3 = zero;
    for (int i = 0; i < kTarBlock / 16; i += 4) {
        a0 = _mm_add_epi64(a0, _mm_sad_epu8(_mm_loadu_si128(q + i), zero));
        a1 = _mm_add_epi64(a1, _mm_sad_epu8(_mm_loadu_si128(q + i + 1), zero));
        a2 = _mm_add_epi64(a2, _mm_sad_epu8(_mm_loadu_si128(q + i + 2), zero));
        a3 = _mm_add_epi64(a3, _mm_sad_epu8(_mm_loadu_si128(q + i + 3), zero));
    }
    const __m128i acc = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    return static_cast<unsigned>(_mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc)));
#else
    unsigned sum = 0;
    for (int i = 0; i < kTarBlock; ++i) sum += p[i];
    return sum;
#endif
}

inline uint64_t load8(const unsigned char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);  // p[0] in the low byte
    return x;
}

// Sum of the eight bytes of x.
inline unsigned byte_sum8(uint64_t x) {
    const uint64_t pairs = (x & 0x00FF00FF00FF00FFULL) + ((x >> 8) & 0x00FF00FF00FF00FFULL);
    return static_cast<unsigned>((pairs * 0x0001000100010001ULL) >> 48);
}

long tar_checksum(const unsigned char* p, bool as_signed) {
    unsigned sum = block_sum(p) - byte_sum8(load8(p + 148)) + 8 * ' ';
    if (!as_signed) return static_cast<long>(sum);
    // Taken as signed, every byte of 0x80 and above counts 256 less.
    unsigned high = 0;
    for (int i = 0; i < kTarBlock; ++i) high += p[i] >> 7;
    for (int i = 148; i < 156; ++i) high -= p[i] >> 7;
    return static_cast<long>(sum) - 256 * static_cast<long>(high);
}

// The value of the octal digits at the front of the eight bytes in x (p[0] in the low
// byte), and how many there are (0 to 8). Three octal fields are read on every tar
// member: eight digits per step.
inline uint64_t octal_run8(uint64_t x, int* count) {
    // A byte is a digit when it is 0x30..0x37: its top five bits are 00110.
    const uint64_t not_digit = (x & 0xF8F8F8F8F8F8F8F8ULL) ^ 0x3030303030303030ULL;
    const int k = not_digit == 0 ? 8 : __builtin_ctzll(not_digit) / 8;
    *count = k;
    if (k == 0) return 0;
    // The k digits to the top bytes, the last one highest; the bytes below become zeros.
    uint64_t d = (x & 0x0707070707070707ULL) << (8 * (8 - k));
    d = ((d & 0x00FF00FF00FF00FFULL) << 3) | ((d >> 8) & 0x00FF00FF00FF00FFULL);
    d = ((d & 0x0000FFFF0000FFFFULL) << 6) | ((d >> 16) & 0x0000FFFF0000FFFFULL);
    return ((d & 0xFFFFFFFFULL) << 12) | (d >> 32);
}

// Octal field with leading blanks and trailing blanks and NULs allowed; -1 when
// malformed. One NUL before the digits is where an old archiver's field before
// overflowed: the digits after it are the value, as GNU tar reads them. A NUL after
// that (two or more leading NULs, a field of NULs) ends the field before any digit:
// the value is 0, as GNU tar, bsdtar and Python's tarfile all read it.
long long otoa(const unsigned char* p, int n) {
    int i = n > 0 && p[0] == '\0' ? 1 : 0;
    while (i < n && p[i] == ' ') ++i;
    if (i < n && p[i] == '\0') return 0;
    const int first = i;
    unsigned long long v = 0;
    for (int k = 8; k == 8 && n - i >= 8;) {
        const uint64_t part = octal_run8(load8(p + i), &k);
        v = k == 8 ? (v << 24) | part : (v << (3 * k)) | part;
        i += k;
        if (i - first > 21) return -1;
    }
    for (unsigned d; i < n && (d = static_cast<unsigned>(p[i]) - '0') < 8; ++i) v = v * 8 + d;
    if (i == first || i - first > 21) return -1;
    while (i < n && (p[i] == ' ' || p[i] == '\0')) ++i;
    return i == n ? static_cast<long long>(v) : -1;
}

// otoa of an 8-byte field in the forms archivers write: digits from its first byte on,
// then NULs and blanks only ("%06o\0 ", "%07o\0").
inline long long otoa8(const unsigned char* p) {
    const uint64_t x = load8(p);
    int k = 0;
    const uint64_t v = octal_run8(x, &k);
    // A byte is a NUL or a blank when nothing but its 0x20 bit may be set.
    if (k != 0 && (k == 8 || ((x >> (8 * k)) & 0xDFDFDFDFDFDFDFDFULL) == 0)) return static_cast<long long>(v);
    return otoa(p, 8);
}

// Whether the checksum field of a tar header matches its bytes.
inline bool tar_sum_ok(const unsigned char* p) {
    // The checksum field first: it rules out almost every position of junk cheaply.
    const long long stored = otoa8(p + 148);
    return stored >= 0 && (stored == tar_checksum(p, false) || stored == tar_checksum(p, true));
}

int is_tar_header(const unsigned char* p) {
    if (!tar_sum_ok(p)) return 0;
    return std::memcmp(p + 257, "ustar", 5) == 0 ? 2 : 1;
}

// strnlen of a name field of the header at hand; the field lies well inside the
// 512-byte record, which the sixteen-byte steps never leave.
inline size_t field_len(const unsigned char* p, size_t max) {
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < max; i += 16) {
        const unsigned m = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), zero)));
        if (m != 0) return std::min(max, i + static_cast<size_t>(__builtin_ctz(m)));
    }
    return max;
#else
    return strnlen(reinterpret_cast<const char*>(p), max);
#endif
}

// The form archivers write in the 12-byte number fields of almost every header: eleven
// octal digits and a NUL or blank. Read in two steps; false for any other form.
inline bool octal11_field(const unsigned char* p, int64_t* out) {
    int k = 0;
    const uint64_t high = octal_run8(load8(p), &k);
    const unsigned a = static_cast<unsigned>(p[8]) - '0', b = static_cast<unsigned>(p[9]) - '0',
                   c = static_cast<unsigned>(p[10]) - '0';
    if (k != 8 || (a | b | c) > 7 || (p[11] != '\0' && p[11] != ' ')) return false;
    *out = static_cast<int64_t>((high << 9) | (a << 6) | (b << 3) | c);
    return true;
}

// Tar numbers: octal text, or base-256 two's complement when the top bit of the first
// byte is set (GNU's form for values the octal field cannot hold, negative ones too).
bool tar_signed_any(const unsigned char* p, int n, int64_t* out) {
    if (p[0] & 0x80) {
        // Bit 6 of the first byte is the sign.
        __int128 v = (p[0] & 0x40) ? -64 + (p[0] & 0x3F) : (p[0] & 0x3F);
        for (int i = 1; i < n; ++i) {
            v = v * 256 + p[i];
            if (v > INT64_MAX || v < INT64_MIN) return false;
        }
        *out = static_cast<int64_t>(v);
        return true;
    }
    const long long v = otoa(p, n);
    if (v >= 0) {
        *out = v;
        return true;
    }
    // A field of blanks and NULs only is 0.
    for (int i = 0; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0') return false;
    *out = 0;
    return true;
}

inline bool tar_signed(const unsigned char* p, int n, int64_t* out) {
    return (n == 12 && octal11_field(p, out)) || tar_signed_any(p, n, out);
}

bool tar_number(const unsigned char* p, int n, uint64_t* out) {
    int64_t v = 0;
    if (!tar_signed(p, n, &v) || v < 0) return false;
    *out = static_cast<uint64_t>(v);
    return true;
}

char ftypelet(uint32_t mode) {
    switch (mode & 0170000) {
        case 0060000: return 'b';
        case 0020000: return 'c';
        case 0040000: return 'd';
        case 0100000: return 'f';
        case 0010000: return 'p';
        case 0120000: return 'l';
        case 0140000: return 's';
        default: return '?';
    }
}

uint64_t pad_to(uint64_t len, uint64_t unit) { return (unit - len % unit) % unit; }

// Padding of member data of length L in the detected format.
uint64_t tape_skip_padding(uint64_t L) {
    if (magic_is("070726")) {
        WriteLog("%l6 %s: zero padding for CPIO_MAGIC_STUB", "tape_skip_padding");
        return 0;
    }
    switch (g_archive_format) {
        case arf_newascii:
        case arf_crcascii: return pad_to(L, 4);
        case arf_binary:
        case arf_hpbinary: return pad_to(L, 2);
        // Tar data run in 512-byte records; the 100-byte probe size is no padding unit.
        case arf_tar:
        case arf_ustar: return pad_to(L, kTarBlock);
        default: return 0;
    }
}

// Junk is logged per run, never per byte: its first byte with its stream position, and
// when the next header is found, the run's start and length and that header's bytes.
void display_junk(const unsigned char* p, int n, uint64_t pos = 0) {
    if (n == 1) {
        if (offset_value(gci_total_junk_len) == 0) {
            s_junk_start = pos;
            WriteLog("%l0 junk byte [0x%x] at %s", p[0], std::to_string(pos).c_str());
        }
    } else {
        WriteLog("%l0 %s bytes of junk skipped from %s", gci_total_junk_len, std::to_string(s_junk_start).c_str());
        std::string hex;
        char b[8];
        for (int i = 0; i < n && i < 256; ++i) {
            snprintf(b, sizeof b, " %x", p[i]);
            hex += b;
        }
        WriteLog("%l0 The next header after junk is: %s", hex.c_str());
    }
    offset_add(gci_total_junk_len, static_cast<uint64_t>(n));
}

// Skips N more bytes of member data (0: go on with what is left). A new member's data
// follows its header, so nothing is left of the previous one then.
void tape_toss_input(AnaState& a, uint64_t N) {
    char (&gci_bytes_left)[kOffsetLen] = a.stream.gci_bytes_left;
    const uint64_t left = N != 0 ? N : offset_value(gci_bytes_left);
    const uint64_t rem = static_cast<uint64_t>(s_len - s_pos);
    if (left < rem) {
        ff_put(s_buf + s_pos, static_cast<size_t>(left));
        s_pos += static_cast<int>(left);
        s_glob += left;
        if (N == 0 && left != 0) offset_set(gci_bytes_left, 0);
        gi_cpio_eob_flag = false;
    } else {
        ff_put(s_buf + s_pos, static_cast<size_t>(rem));
        s_pos = s_len;
        s_glob += rem;
        offset_set(gci_bytes_left, left - rem);
        gi_cpio_eob_flag = true;
    }
}

std::string off_text(uint64_t v) { return std::to_string(v); }

// Writes the decimal digits of v at out; returns their end (at most 20 bytes).
char* put_number(char* out, uint64_t v) { return std::to_chars(out, out + 20, v).ptr; }

// Whether an offset field the analyser wrote holds zero: it writes no leading zeros,
// so this needs no conversion on every member.
bool offset_is_zero(const char* s) { return !(s[0] >= '1' && s[0] <= '9'); }

// Writes " <end>" of the member listed last at out (room for 21 bytes), P being the
// stream position where the next member (or the end of the stream) begins: classic
// uncompressed listings, and the odc reader's version 2. Returns the end of what it
// wrote; the caller writes it to the listing.
char* close_last_item(AnaState& a, Reader r, uint64_t P, char* out) {
    char (&gci_curr_begin_file_offset)[kOffsetLen] = a.stream.gci_curr_begin_file_offset;
    FILE* const F_list_file = a.saveset.F_list_file;
    const char gc_ana_compress_level = a.stream.gc_ana_compress_level;
    if (!gi_cpio_last_item || gc_ana_compress_level != '0' || F_list_file == nullptr) return out;
    if (ktpd_settings().gi_LIS_WITH_FILE_OFFSET != 0 && r != Reader::OldAscii) return out;
    *out++ = ' ';
    char* const end = put_number(out, P - offset_value(gci_curr_begin_file_offset));
    WriteLog("%l5 cpioana: delayed Offset2 %.*s", static_cast<int>(end - out), out);
    return end;
}

void write_listing(AnaState& a, const char* text, const char* end) {
    FILE* const F_list_file = a.saveset.F_list_file;
    if (end != text && F_list_file != nullptr) std::fwrite(text, 1, static_cast<size_t>(end - text), F_list_file);
}

// Writes the listing line (or item-table entry) of the member just read, after the end
// of the member listed before it: one write per member, the text built in a buffer
// that keeps its room from member to member.
void list_member(AnaState& a, Reader r, std::string_view name, int H, uint32_t namesize, uint32_t P, bool is_dir,
                 int member_pos, uint64_t member_start, bool end_marker) {
    LisItems& gsta_Items = a.items;
    unsigned& gui_curr_begin_file_segment = a.stream.gui_curr_begin_file_segment;
    char (&gci_curr_begin_file_offset)[kOffsetLen] = a.stream.gci_curr_begin_file_offset;
    unsigned& gui_number_of_files = a.stream.gui_number_of_files;
    unsigned& gui_number_of_dirs = a.stream.gui_number_of_dirs;
    FILE* const F_list_file = a.saveset.F_list_file;
    const char gc_ana_compress_level = a.stream.gc_ana_compress_level;
    int& g_ana_slice_bias = a.stream.g_ana_slice_bias;
    if (r == Reader::Large && gi_ea_acl_num != 0) return;
    if (r == Reader::EaAcl && gi_ea_acl_num != 0) return;
    const uint64_t P0 = member_start;
    const bool compressed = gc_ana_compress_level != '0';
    const bool v2 = ktpd_settings().gi_LIS_WITH_FILE_OFFSET != 0;
    // Room for the end before, the escaped name (4 bytes per byte at most), its kind,
    // two times and two numbers.
    const std::string_view tm = ana_local_time_text(a, hdr.mtime);
    const size_t need = 4 * name.size() + 2 * tm.size() + 96;
    if (s_line.size() < need) s_line.resize(need);
    char* const line = s_line.data();
    char* w = close_last_item(a, r, P0, line);
    unsigned seg;
    uint64_t base;
    ana_item_base(a, P0, &seg, &base);
    gui_curr_begin_file_segment = seg;
    offset_set(gci_curr_begin_file_offset, base);
    if (end_marker || (r != Reader::Tar && name == "TRAILER!!!")) {
        write_listing(a, line, w);
        lis_put_held_tape_lines(F_list_file, a.saveset.held_tape_lines);
        gi_cpio_last_item = false;  // closed by the archive's own end
        return;
    }
    s_last_reader = r;

    // The member's own text: "\n" and its quoted name and kind, the two times, then the
    // segment and start (classic) or the LIS 2.0 fields.
    char* const own = w;
    *w++ = '\n';
    char* const name_kind = w;
    *w++ = '"';
    w = lis_put_escaped_name(w, name);
    const char* kind = "\" f";
    if (is_dir) {
        kind = "/\" d";
        ++gui_number_of_dirs;
    } else {
        if (r == Reader::Large && magic_is("070726")) kind = "\" F";
        ++gui_number_of_files;
    }
    const size_t kind_len = std::strlen(kind);
    std::memcpy(w, kind, kind_len);
    w += kind_len;
    if (compressed) {
        *w = '\0';
        char start[24];
        *put_number(start, P0 - base) = '\0';
        const std::string t(tm);
        const int waiting = gui_CpioItemsPtr - 1;
        if (s_tar_waiting && waiting >= 0 && gsta_Items[waiting].bDelayed) {
            // The entry made at the first extension header: named now, where it began.
            Item_Info& e = gsta_Items[waiting];
            char compr[sizeof e.ciComprOffset];
            std::memcpy(compr, e.ciComprOffset, sizeof compr);
            lis_items_set(gsta_Items, waiting, name_kind, t.c_str(), t.c_str(), start, e.nBlkOffset, false);
            std::memcpy(e.ciComprOffset, compr, sizeof compr);
        } else if (lis_items_set(gsta_Items, gui_CpioItemsPtr, name_kind, t.c_str(), t.c_str(), start,
                                 member_pos + g_ana_slice_bias, false)) {
            ++gui_CpioItemsPtr;
        } else {
            WriteLog("%l0 cpioana: item table full, %s not listed", name_kind);
        }
        s_tar_waiting = false;
    } else if (F_list_file != nullptr) {
        if (!v2) {
            for (int i = 0; i < 2; ++i) {
                *w++ = ' ';
                std::memcpy(w, tm.data(), tm.size());
                w += tm.size();
            }
            *w++ = ' ';
            w = put_number(w, seg);
            *w++ = ' ';
            w = put_number(w, P0 - base);
            if (a.saveset.held_tape_lines.empty()) {
                write_listing(a, line, w);
            } else {
                // The member before has its end; the new medium's line goes before this one.
                write_listing(a, line, own);
                lis_put_held_tape_lines(F_list_file, a.saveset.held_tape_lines);
                write_listing(a, own, w);
            }
        } else {
            // The end of the odc member before, then this member's line.
            write_listing(a, line, own);
            lis_put_held_tape_lines(F_list_file, a.saveset.held_tape_lines);
            *w = '\0';
            const std::string t(tm);
            const std::string start = off_text(P0 - base);
            const std::string hlen = off_text(static_cast<uint64_t>(H) + namesize + P);
            const std::string dsize = off_text(hdr.filesize);
            if (r == Reader::Large) {
                fprintf(F_list_file, "\n%s %s %s %s %s %s %llu %ld %ld", name_kind, t.c_str(), t.c_str(),
                        start.c_str(), hlen.c_str(), dsize.c_str(), static_cast<unsigned long long>(hdr.ino),
                        hdr.dev_maj, hdr.dev_min);
            } else {
                fprintf(F_list_file, "\n%s %s %s %u %s %s %llu %ld %ld", name_kind, t.c_str(), t.c_str(), seg,
                        hlen.c_str(), dsize.c_str(), static_cast<unsigned long long>(hdr.ino), hdr.dev_maj,
                        hdr.dev_min);
            }
        }
    }
    gi_cpio_last_item = true;
}

void generate_trailer(AnaState& a, Reader r) {
    int& gi_gen_trl_flag = a.saveset.gi_gen_trl_flag;
    char (&gc_gen_trl_sbuffer)[8192] = a.saveset.gc_gen_trl_sbuffer;
    int& gi_gen_trl_len = a.saveset.gi_gen_trl_len;
    if (gi_gen_trl_flag != 1) return;
    if (r != Reader::OldAscii && r != Reader::NewAscii && r != Reader::Large) return;
    char h[200];
    int n = 0;
    if (r == Reader::OldAscii) {
        n = snprintf(h, sizeof h, "%.6s%06lo%06lo%06lo%06lo%06lo%06lo%06lo%011lo%06lo%011lo", gc_cpio_magic, 0L, 0L,
                     0L, 0L, 0L, 1L, 0L, 0L, 11L, 0L);
    } else if (r == Reader::NewAscii) {
        n = snprintf(h, sizeof h, "%.6s%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx",
                     gc_cpio_magic, 0L, 0L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, 0L, 11L, 0L);
    } else {
        n = snprintf(h, sizeof h,
                     "%.6s%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx%08lx",
                     gc_cpio_magic, 0L, 0L, 0L, 0L, 0L, 1L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 11L, 0L);
    }
    std::memcpy(gc_gen_trl_sbuffer, h, static_cast<size_t>(n));
    std::memcpy(gc_gen_trl_sbuffer + n, "TRAILER!!!", 11);
    n += 11;
    int padding = 0;
    if (r != Reader::OldAscii && !magic_is("070726")) padding = static_cast<int>(pad_to(n, 4));
    std::memset(gc_gen_trl_sbuffer + n, 0, static_cast<size_t>(padding));
    gi_gen_trl_len = n + padding;
    gi_gen_trl_flag = 2;
}

int header_length(Reader r) {
    switch (r) {
        case Reader::OldAscii: return 76;
        case Reader::NewAscii: return 110;
        case Reader::Large:
        case Reader::EaAcl: return 126;
        case Reader::Binary: return 26;
        case Reader::Tar: return kTarBlock;
    }
    return 0;
}

uint32_t name_padding(Reader r, uint32_t H, uint32_t namesize) {
    switch (r) {
        case Reader::NewAscii:
        case Reader::EaAcl: return static_cast<uint32_t>(pad_to(H + namesize, 4));
        case Reader::Large:
            return magic_is("070726") ? 0 : static_cast<uint32_t>(pad_to(H + namesize, 4));
        case Reader::Binary: return (namesize & 1) ? 1 : 0;
        default: return 0;
    }
}

void split_dev(uint64_t dev, long* maj, long* min) {
    *maj = static_cast<long>(gnu_dev_major(static_cast<dev_t>(dev)));
    *min = static_cast<long>(gnu_dev_minor(static_cast<dev_t>(dev)));
}

// The large and EA/ACL headers share their first nine fields: split 64-bit inode and size.
void set_wide_fields(const uint64_t* f) {
    hdr.ino_hi = static_cast<uint32_t>(f[0]);
    hdr.ino_lo = static_cast<uint32_t>(f[1]);
    hdr.ino = (f[0] << 32) | f[1];
    hdr.mode = static_cast<uint32_t>(f[2]);
    hdr.uid = static_cast<uint32_t>(f[3]);
    hdr.gid = static_cast<uint32_t>(f[4]);
    hdr.nlink = static_cast<uint32_t>(f[5]);
    hdr.mtime = static_cast<int64_t>(f[6]);
    hdr.size_hi = static_cast<uint32_t>(f[7]);
    hdr.size_lo = static_cast<uint32_t>(f[8]);
    hdr.filesize = (f[7] << 32) | f[8];
}

// The newc and large headers end with the same six fields: device and special device
// numbers, name size and checksum.
void set_dev_fields(const uint64_t* f) {
    hdr.dev_maj = static_cast<long>(f[0]);
    hdr.dev_min = static_cast<long>(f[1]);
    hdr.rdev_maj = static_cast<long>(f[2]);
    hdr.rdev_min = static_cast<long>(f[3]);
    hdr.namesize = static_cast<uint32_t>(f[4]);
    hdr.chksum = static_cast<uint32_t>(f[5]);
}

// Parses the fields behind the magic; false for a malformed header.
bool parse_fields(Reader r, const unsigned char* p, unsigned char* binhdr) {
    uint64_t f[16];
    switch (r) {
        case Reader::OldAscii: {
            static const int kOff[] = {6, 12, 18, 24, 30, 36, 42, 48, 59, 65};
            static const int kLen[] = {6, 6, 6, 6, 6, 6, 6, 11, 6, 11};
            for (int i = 0; i < 10; ++i)
                if (!parse_num(p + kOff[i], kLen[i], 8, &f[i])) return false;
            split_dev(f[0], &hdr.dev_maj, &hdr.dev_min);
            hdr.ino = f[1];
            hdr.mode = static_cast<uint32_t>(f[2]);
            hdr.uid = static_cast<uint32_t>(f[3]);
            hdr.gid = static_cast<uint32_t>(f[4]);
            hdr.nlink = static_cast<uint32_t>(f[5]);
            split_dev(f[6], &hdr.rdev_maj, &hdr.rdev_min);
            hdr.mtime = static_cast<int64_t>(f[7]);
            if (f[8] > UINT32_MAX) return false;
            hdr.namesize = static_cast<uint32_t>(f[8]);
            hdr.filesize = f[9];
            break;
        }
        case Reader::NewAscii:
            for (int i = 0; i < 13; ++i)
                if (!parse_num(p + 6 + 8 * i, 8, 16, &f[i])) return false;
            hdr.ino = f[0];
            hdr.mode = static_cast<uint32_t>(f[1]);
            hdr.uid = static_cast<uint32_t>(f[2]);
            hdr.gid = static_cast<uint32_t>(f[3]);
            hdr.nlink = static_cast<uint32_t>(f[4]);
            hdr.mtime = static_cast<int64_t>(f[5]);
            hdr.filesize = f[6];
            set_dev_fields(f + 7);
            break;
        case Reader::Large:
            for (int i = 0; i < 15; ++i)
                if (!parse_num(p + 6 + 8 * i, 8, 16, &f[i])) return false;
            set_wide_fields(f);
            set_dev_fields(f + 9);
            break;
        case Reader::EaAcl:
            for (int i = 0; i < 9; ++i)
                if (!parse_num(p + 6 + 8 * i, 8, 16, &f[i])) return false;
            if (!parse_num(p + 110, 8, 16, &f[9]) || !parse_num(p + 118, 8, 16, &f[10])) return false;
            set_wide_fields(f);
            std::memcpy(gc_ea_acl_key, p + 78, 32);
            gc_ea_acl_key[32] = '\0';
            hdr.namesize = static_cast<uint32_t>(f[9]);
            hdr.chksum = static_cast<uint32_t>(f[10]);
            break;
        case Reader::Binary: {
            std::memcpy(binhdr, p, 26);
            unsigned w[13];
            const bool swapped = le16(p) == 0xC771;
            if (swapped && !s_reverse_logged) {
                WriteLog("%l0 warning: archive header has reverse byte-order");
                s_reverse_logged = true;
            }
            for (int i = 0; i < 13; ++i) {
                const unsigned v = le16(p + 2 * i);
                w[i] = swapped ? (((v & 0xFF) << 8) | (v >> 8)) : v;
            }
            split_dev(w[1], &hdr.dev_maj, &hdr.dev_min);
            hdr.ino = w[2];
            hdr.mode = w[3];
            hdr.uid = w[4];
            hdr.gid = w[5];
            hdr.nlink = w[6];
            split_dev(w[7], &hdr.rdev_maj, &hdr.rdev_min);
            hdr.mtime = (static_cast<int64_t>(w[8]) << 16) | w[9];
            hdr.namesize = w[10];
            hdr.filesize = (static_cast<uint64_t>(w[11]) << 16) | w[12];
            break;
        }
        case Reader::Tar: break;
    }
    if (r == Reader::OldAscii || r == Reader::Binary) {
        const uint32_t t = hdr.mode & 0170000;
        if ((t == 0020000 || t == 0060000 || t == 0010000 || t == 0140000) && hdr.filesize != 0 &&
            hdr.rdev_maj == 0 && hdr.rdev_min == 1) {
            split_dev(hdr.filesize, &hdr.rdev_maj, &hdr.rdev_min);
            hdr.filesize = 0;
        }
    }
    hdr.large = (r == Reader::Large || r == Reader::EaAcl);
    return hdr.namesize != 0 && hdr.namesize <= kCpioMaxNameSize && hdr.filesize <= kMaxDataSize;
}

// Flat-file output of a member header with its (optionally shortened) name.
void flat_header(AnaState& a, Reader r, const unsigned char* p, int H, const unsigned char* binhdr) {
    const int gi_flat_flag = a.saveset.gi_flat_flag;
    std::string name = hdr.name;
    if (gi_flat_flag) {
        const size_t slash = name.rfind('/');
        if (slash != std::string::npos) name = name.substr(slash + 1);
    }
    const uint32_t ns = static_cast<uint32_t>(name.size() + 1);
    unsigned char out[kTarBlock];
    std::memcpy(out, p, static_cast<size_t>(H));
    // The header is written again in its format's layout, whose hex fields are "%08lx":
    // lower case whatever case the archiver used (the EA/ACL key field is text).
    if (r == Reader::NewAscii || r == Reader::Large || r == Reader::EaAcl) {
        for (int i = 6; i < H; ++i) {
            if (r == Reader::EaAcl && i >= 78 && i < 110) continue;
            if (out[i] >= 'A' && out[i] <= 'F') out[i] = static_cast<unsigned char>(out[i] - 'A' + 'a');
        }
    }
    char field[16];
    switch (r) {
        case Reader::OldAscii:
            snprintf(field, sizeof field, "%06lo", static_cast<unsigned long>(ns));
            std::memcpy(out + 59, field, 6);
            break;
        case Reader::NewAscii:
            snprintf(field, sizeof field, "%08lx", static_cast<unsigned long>(ns));
            std::memcpy(out + 94, field, 8);
            break;
        case Reader::Large:
        case Reader::EaAcl:
            snprintf(field, sizeof field, "%08lx", static_cast<unsigned long>(ns));
            std::memcpy(out + 110, field, 8);
            break;
        case Reader::Binary: {
            std::memcpy(out, binhdr, 26);
            const bool swapped = le16(binhdr) == 0xC771;
            out[20] = static_cast<unsigned char>(swapped ? (ns >> 8) : (ns & 0xFF));
            out[21] = static_cast<unsigned char>(swapped ? (ns & 0xFF) : (ns >> 8));
            break;
        }
        case Reader::Tar: break;
    }
    ff_put(out, static_cast<size_t>(H));
    if (r == Reader::Tar) return;
    ff_put(name.c_str(), ns);
    const uint32_t padding = name_padding(r, static_cast<uint32_t>(H), ns);
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    ff_put(zeros, padding);
}

// Whether a tar header (or the end-of-archive record) may begin at p: its checksum
// field holds octal digits, blanks or NULs, or the record begins with zeros.
bool tar_header_candidate(const unsigned char* p) {
    const unsigned char c = p[148];
    if (c == 0 && p[0] == 0) return true;
    return (c == ' ' || c == 0 || (c >= '0' && c <= '7')) && otoa8(p + 148) >= 0;
}

bool r_is_cpio() { return g_archive_format != arf_tar && g_archive_format != arf_ustar; }

// End of archive; an extension header folded into the next member; a block that is
// not listed on its own (multi-volume continuation); a member.
enum class TarKind { End, Fold, Skip, Member };
struct TarRead {
    TarKind kind = TarKind::Member;
    uint32_t adv = kTarBlock;  // header bytes (extension data and sparse maps included)
    bool is_dir = false;
    // A member's name: in the header record where that holds it whole, else in hdr.name.
    std::string_view name;
};

// A pax decimal: optional sign, digits, optional fraction (dropped, rounding down).
bool pax_decimal(std::string_view v, int64_t* out) {
    size_t i = 0;
    const bool neg = !v.empty() && v[0] == '-';
    if (neg) ++i;
    int64_t n = 0;
    size_t digits = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i, ++digits) {
        if (n > (INT64_MAX - 9) / 10) return false;
        n = n * 10 + (v[i] - '0');
    }
    if (digits == 0) return false;
    bool frac = false;
    if (i < v.size() && v[i] == '.') {
        for (++i; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
            if (v[i] != '0') frac = true;
    }
    if (i != v.size()) return false;
    *out = neg ? -n - (frac ? 1 : 0) : n;
    return true;
}

// Records "<length> <keyword>=<value>\n" of a pax extended header. A malformed record
// ends the parse: what came before it holds. Archivers write one for most members
// (times), so the records are read where they lie.
void pax_records(const unsigned char* d, size_t n, TarOverrides* o) {
    bool sparse_name = false;
    size_t i = 0;
    while (i < n && d[i] != '\0') {
        size_t j = i;
        uint64_t len = 0;
        while (j < n && d[j] >= '0' && d[j] <= '9' && len <= n) len = len * 10 + (d[j++] - '0');
        if (j == i || j >= n || d[j] != ' ' || len < j - i + 3 || len > n - i || d[i + len - 1] != '\n') return;
        const std::string_view rec(reinterpret_cast<const char*>(d) + j + 1, i + len - 1 - (j + 1));
        i += len;
        const size_t eq = rec.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = rec.substr(0, eq), val = rec.substr(eq + 1);
        int64_t num = 0;
        if (key == "GNU.sparse.name") {
            // GNU's pax sparse members: the header names a stand-in, this the file.
            o->has_path = true;
            o->path = val;
            sparse_name = true;
        } else if (key == "path" && !sparse_name) {
            o->has_path = !val.empty();
            o->path = val;
        } else if (key == "size") {
            o->has_size = pax_decimal(val, &num) && num >= 0 && static_cast<uint64_t>(num) <= kMaxDataSize;
            o->size = static_cast<uint64_t>(num);
        } else if (key == "mtime") {
            o->has_mtime = pax_decimal(val, &num);
            o->mtime = num;
        }
    }
}

// One tar header, with the extension data that belongs to it when it is an extension
// header. Eob when what it needs is cut by the chunk end.
ReadResult read_tar(const unsigned char* p, int rem, TarRead* t) {
    if (rem < kTarBlock) return ReadResult::Eob;
    bool zero = true;
    for (int i = 0; i < kTarBlock && zero; ++i) zero = p[i] == 0;
    if (zero) {
        t->kind = TarKind::End;
        return ReadResult::Ok;
    }
    if (!tar_sum_ok(p)) return ReadResult::Bad;
    int64_t size = 0, mtime = 0;
    // The kind of a member comes from its type flag: its mode field is not read.
    uint64_t dmaj = 0, dmin = 0;
    if (!tar_signed(p + 124, 12, &size) || size < 0 || static_cast<uint64_t>(size) > kMaxDataSize ||
        !tar_signed(p + 136, 12, &mtime))
        return ReadResult::Bad;
    // POSIX "ustar\0" headers have a name prefix at 345; GNU's "ustar  \0" keep times there.
    const bool posix = std::memcmp(p + 257, "ustar\0", 6) == 0;
    const bool gnu = std::memcmp(p + 257, "ustar  \0", 8) == 0;
    // Only version-2 lines carry the device numbers.
    if ((posix || gnu) && ktpd_settings().gi_LIS_WITH_FILE_OFFSET != 0) {
        if (!tar_number(p + 329, 8, &dmaj)) dmaj = 0;
        if (!tar_number(p + 337, 8, &dmin)) dmin = 0;
    }
    const char type = static_cast<char>(p[156]);
    const uint64_t padded = static_cast<uint64_t>(size) + pad_to(static_cast<uint64_t>(size), kTarBlock);
    switch (type) {
        case 'L':  // GNU long name / long link name
        case 'K':
        case 'x':  // pax extended header, and its older Solaris letter
        case 'X':
        case 'g':  // pax global header
        case 'A':  // Solaris ACL
        case 'N':  // old GNU names
        case 'V':  // GNU volume label
            t->kind = TarKind::Fold;
            hdr.filesize = static_cast<uint64_t>(size);
            // The data of what is read here must be at hand; a larger block is passed
            // over as data and the member keeps its header's fields.
            if (type == 'V' || type == 'A' || type == 'N' || padded > kAnaBufferSize / 2) return ReadResult::Ok;
            if (static_cast<uint64_t>(rem) < kTarBlock + padded) return ReadResult::Eob;
            {
                const unsigned char* d = p + kTarBlock;
                const size_t n = static_cast<size_t>(size);
                if (type == 'L') {
                    s_tar_next.has_path = true;
                    s_tar_next.path.assign(reinterpret_cast<const char*>(d), strnlen(reinterpret_cast<const char*>(d), n));
                } else if (type == 'x' || type == 'X') {
                    pax_records(d, n, &s_tar_next);
                } else if (type == 'g') {
                    pax_records(d, n, &s_tar_global);
                }
            }
            t->adv = static_cast<uint32_t>(kTarBlock + padded);
            hdr.filesize = 0;
            return ReadResult::Ok;
        case 'M':
            t->kind = TarKind::Skip;
            hdr.filesize = static_cast<uint64_t>(size);
            s_tar_next = TarOverrides{};
            return ReadResult::Ok;
        case 'S': {
            // GNU sparse member: its map goes on in extension blocks while the byte at
            // 482 (then 504 of each block) is set.
            bool more = p[482] != 0;
            uint32_t adv = kTarBlock;
            while (more) {
                if (adv >= kAnaBufferSize / 2) return ReadResult::Bad;
                if (rem < static_cast<int>(adv) + kTarBlock) return ReadResult::Eob;
                more = p[adv + 504] != 0;
                adv += kTarBlock;
            }
            t->adv = adv;
            break;
        }
        default: break;
    }
    // A name of the header's own field is listed from the record, which stays at hand
    // until the member is listed; the others are built in the header record's room,
    // which serves member after member (a name from an extension header trades rooms).
    const char* n = reinterpret_cast<const char*>(p);
    std::string_view name;
    if (s_tar_next.has_path) {
        hdr.name.swap(s_tar_next.path);
        name = hdr.name;
    } else if (s_tar_global.has_path) {
        hdr.name = s_tar_global.path;
        name = hdr.name;
    } else if (posix && p[345] != '\0') {
        hdr.name.assign(n + 345, field_len(p + 345, 155));
        hdr.name += '/';
        hdr.name.append(n, field_len(p, 100));
        name = hdr.name;
    } else {
        name = std::string_view(n, field_len(p, 100));
    }
    bool pax_size = false;
    for (const TarOverrides* o : {&s_tar_global, &s_tar_next}) {
        if (o->has_size) size = static_cast<int64_t>(o->size), pax_size = true;
        if (o->has_mtime) mtime = o->mtime;
    }
    s_tar_next.has_path = s_tar_next.has_size = s_tar_next.has_mtime = false;
    s_tar_next.path.clear();
    // Archivers from before the ustar magic wrote a directory as a regular member named
    // with a trailing '/', some with a size: a directory without data. A ustar header
    // of type '0' means a regular file whatever its name, and its data follows (GNU
    // tar and Python's tarfile pass over it so); the older type '\0' keeps the rule.
    const bool ustar_regular = type == '0' && std::memcmp(p + 257, "ustar", 5) == 0;
    bool is_dir = false;
    while (!ustar_regular && name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
        is_dir = true;
    }
    if (type == '5' || type == 'D') is_dir = true;
    // Links and directories carry no data whatever the size field says (a pax size
    // given for a hard link is the POSIX.1-2008 hard link with data).
    const bool old_dir = is_dir && (type == '0' || type == '\0');
    if (type == '2' || type == '5' || old_dir || (type == '1' && !pax_size)) size = 0;
    t->is_dir = is_dir;
    t->name = name;
    t->kind = TarKind::Member;
    hdr.filesize = static_cast<uint64_t>(size);
    hdr.mtime = mtime;
    hdr.mode = 0;
    hdr.ino = 0;
    hdr.dev_maj = static_cast<long>(dmaj);
    hdr.dev_min = static_cast<long>(dmin);
    hdr.large = false;
    return ReadResult::Ok;
}

// Asks for the next tar header, next bytes after p; when that is an extension header
// (a long name, pax records), its data is read right after it: the first lines behind
// it too.
inline void prefetch_tar_header(const unsigned char* p, int rem, uint64_t next) {
    if (next + kTarBlock + 256 > static_cast<uint64_t>(rem)) return;
    for (int line = 0; line < kTarBlock + 256; line += 64) __builtin_prefetch(p + next + line);
}

// Asks for the stream ahead of a tar member just read, so that the headers to come
// are in cache when they are summed. The headers of small members lie one or two
// kilobytes apart, each found only from the one before, so fetching just the next
// one waits on memory at every member: the window runs kTarPrefetch bytes ahead,
// data blocks included. Behind a member of more than a few blocks the window would
// hold only data that is passed over: the next header is fetched on its own.
void tar_prefetch(const unsigned char* p, int rem, uint32_t adv) {
    constexpr int kTarPrefetch = 4096;
    const auto next = [&] { return static_cast<uint64_t>(adv) + hdr.filesize + pad_to(hdr.filesize, kTarBlock); };
    if (hdr.filesize > kTarPrefetch - 3 * kTarBlock) {
        prefetch_tar_header(p, rem, next());
        return;
    }
    const auto at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t end = at + static_cast<uintptr_t>(rem);
    uintptr_t from = at + adv;
    if (s_prefetched > from && s_prefetched <= end) from = s_prefetched;
    const uintptr_t to = std::min(end, at + kTarPrefetch);
    for (uintptr_t q = from; q < to; q += 64) __builtin_prefetch(reinterpret_cast<const void*>(q));
    s_prefetched = std::max(from, to);
    // Extension headers and sparse maps can put it beyond the window all the same.
    if (next() + kTarBlock > kTarPrefetch) prefetch_tar_header(p, rem, next());
}

// One member header. Eob: it is cut by the chunk end and carried.
ReadResult read_member(AnaState& a, Reader r) {
    LisItems& gsta_Items = a.items;
    const char gc_ana_compress_level = a.stream.gc_ana_compress_level;
    int& g_ana_slice_bias = a.stream.g_ana_slice_bias;
    const int H = header_length(r);
    const int rem = s_len - s_pos;
    if (rem < H) {
        gi_cpio_eob_flag = true;
        return ReadResult::Eob;
    }
    const unsigned char* p = s_buf + s_pos;
    unsigned char binhdr[26];
    uint32_t namesize = 0;
    uint32_t P = 0;
    bool is_dir = false;
    bool list_it = true;
    std::string_view name;
    uint32_t tar_adv = 0;
    const uint64_t here = s_glob;
    uint64_t member_start = here;
    int member_pos = s_pos;
    if (r == Reader::Tar) {
        TarRead t;
        const ReadResult rr = read_tar(p, rem, &t);
        if (rr == ReadResult::Eob) gi_cpio_eob_flag = true;
        if (rr != ReadResult::Ok) return rr;
        if (t.kind == TarKind::End) {
            // End-of-archive record: like the cpio trailer member.
            hdr.name = "TRAILER!!!";
            hdr.filesize = 0;
            list_member(a, r, hdr.name, H, 0, 0, false, s_pos, here, true);
            s_end_of_archive = true;
            return ReadResult::Ok;
        }
        tar_adv = t.adv;
        is_dir = t.is_dir;
        name = t.name;
        if (t.kind == TarKind::Fold && !s_tar_group) {
            // Extension headers belong to the member that follows; that member is listed
            // at the first of them so a restore of the range is whole.
            s_tar_group = true;
            s_tar_group_start = member_start;
            // Compressed, the item starts here: its entry is made now, waiting for its name,
            // so the writer marks this place even when the member header is in a later block.
            if (gc_ana_compress_level != '0' && !s_ff &&
                lis_items_set(gsta_Items, gui_CpioItemsPtr, "", nullptr, nullptr, "0",
                              s_pos + g_ana_slice_bias, true)) {
                ++gui_CpioItemsPtr;
                s_tar_waiting = true;
            }
        }
        list_it = t.kind == TarKind::Member;
        if (list_it && s_tar_group) {
            // Without a waiting entry (the table was full), the place of the extension
            // headers is counted back from this header's; bytes that went out with an
            // earlier block are marked at the start of this one, as carried bytes are.
            const uint64_t back = here - s_tar_group_start;
            const int64_t pos = static_cast<int64_t>(s_pos) + g_ana_slice_bias - static_cast<int64_t>(back);
            member_pos = pos < 0 ? -g_ana_slice_bias : static_cast<int>(pos) - g_ana_slice_bias;
            member_start = s_tar_group_start;
            s_tar_group = false;
        }
        } else {
        if (!parse_fields(r, p, binhdr)) return ReadResult::Bad;
        namesize = hdr.namesize;
        P = name_padding(r, static_cast<uint32_t>(H), namesize);
        if (static_cast<uint64_t>(rem) < static_cast<uint64_t>(H) + namesize + P) {
            gi_cpio_eob_flag = true;
            return ReadResult::Eob;
        }
        const char* np = reinterpret_cast<const char*>(p + H);
        hdr.name.assign(np, strnlen(np, namesize));
        // An archiver's name is its size less the NUL that ends it; anything else is
        // a header read from data that is no archive.
        if (hdr.name.size() + 1 != namesize) return ReadResult::Bad;
        is_dir = ftypelet(hdr.mode) == 'd';
        name = hdr.name;
    }

    if (r == Reader::Tar) tar_prefetch(p, rem, tar_adv);
    if (s_ff) {
        if (r == Reader::Tar)
            ff_put(p, tar_adv);
        else
            flat_header(a, r, p, H, binhdr);
    } else if (list_it) {
        // A tar member's header length runs from its first extension header to its data.
        const int hlen = r == Reader::Tar ? static_cast<int>(here + tar_adv - member_start) : H;
        list_member(a, r, name, hlen, namesize, P, is_dir, member_pos, member_start, false);
    }
    generate_trailer(a, r);
    if (!offset_is_zero(gci_total_junk_len)) {
        display_junk(p, H < 64 ? H : 64);
        offset_set(gci_total_junk_len, 0);
        WriteLog("%l5 Total junk length set to 0");
    }
    s_header_read = true;
    const uint32_t adv = r == Reader::Tar ? tar_adv : static_cast<uint32_t>(H) + namesize + P;
    s_pos += static_cast<int>(adv);
    s_glob = here + adv;
    gi_cpio_eob_flag = false;
    if (r == Reader::Large) gi_ea_acl_num = 0;
    if (r == Reader::EaAcl) ++gi_ea_acl_num;
    return ReadResult::Ok;
}

bool dispatch(const unsigned char* p, Reader* r) {
    const char* m = reinterpret_cast<const char*>(p);
    switch (g_archive_format) {
        case arf_newascii:
            if (std::memcmp(m, "070701", 6) == 0) *r = Reader::NewAscii;
            else if (is_large_magic(m)) *r = Reader::Large;
            else if (is_ea_acl_magic(m)) *r = Reader::EaAcl;
            else return false;
            return true;
        case arf_crcascii:
            if (std::memcmp(m, "070702", 6) != 0) return false;
            *r = Reader::NewAscii;
            return true;
        case arf_oldascii:
        case arf_hpoldascii:
            if (std::memcmp(m, "070707", 6) != 0) return false;
            *r = Reader::OldAscii;
            return true;
        case arf_binary:
        case arf_hpbinary:
            if (!is_binary_magic(p)) return false;
            *r = Reader::Binary;
            return true;
        case arf_tar:
        case arf_ustar: *r = Reader::Tar; return true;
        default: return false;
    }
}

void lost_sync_stop(AnaState& a, const char* where) {
    const char (&gc_cpio_restore)[16] = a.saveset.gc_cpio_restore;
    int& gi_cpio_stop_flag = a.saveset.gi_cpio_stop_flag;
    if (ff_stop_mode(a) && !gi_cpio_stop_flag) {
        gi_cpio_stop_flag = 1;
        s_stop_off = s_out_off;
        WriteLog("%l0 cpioana_func: %s: Synchronization lost at %d", where, s_stop_off);
        WriteLog("%l0 gi_cpio_stop_flag set to %d, gc_cpio_restore = (%s)", gi_cpio_stop_flag, gc_cpio_restore);
    }
}

// Finds and reads the next member header. 0 only for an unusable chunk (never here:
// junk is reported through the status and passed over, so offsets stay right).
int read_in_header_once(AnaState& a) {
    const char (&gc_cpio_restore)[16] = a.saveset.gc_cpio_restore;
    int& gi_cpio_skip_flag = a.saveset.gi_cpio_skip_flag;
    if (g_archive_format == arf_unknown) {
        if (s_len - s_pos < gi_cpio_block) {
            WriteLog("%l5 Header size is %d but we got only %d. Set EOB. (bytes_skipped = %d), (globoffset = %s), "
                     "(locoffset = %d)",
                     gi_cpio_block, s_len - s_pos, 0, std::to_string(s_glob).c_str(), s_pos);
            gi_cpio_eob_flag = true;
            return 1;
        }
        int skipped = 0;
        while (s_len - (s_pos + skipped) > gi_cpio_block) {
            const unsigned char* p = s_buf + s_pos + skipped;
            const char* m = reinterpret_cast<const char*>(p);
            const int rem = s_len - (s_pos + skipped);
            if (is_newascii_magic(m)) g_archive_format = arf_newascii;
            else if (std::memcmp(m, "070707", 6) == 0) g_archive_format = arf_oldascii;
            else if (std::memcmp(m, "070702", 6) == 0) g_archive_format = arf_crcascii;
            else if (is_binary_magic(p)) g_archive_format = arf_binary;
            else if (rem < kTarBlock) break;  // the tar test needs a whole header
            else if (const int t = is_tar_header(p); t != 0) g_archive_format = t == 2 ? arf_ustar : arf_tar;
            if (g_archive_format != arf_unknown) break;
            display_junk(p, 1, s_glob + static_cast<uint64_t>(skipped));
            if (!gi_cpio_skip_flag) {
                gi_cpio_skip_flag = 1;
                WriteLog("%l0 cpioana_func: read_in_header: Synchronization lost");
                WriteLog("%l0 gi_cpio_skip_flag set to %d, gc_cpio_restore = (%s)", gi_cpio_skip_flag,
                         gc_cpio_restore);
            }
            lost_sync_stop(a, "read_in_header");
            ++skipped;
        }
        s_glob += static_cast<uint64_t>(skipped);
        if (!ff_skip_mode(a)) ff_put(s_buf + s_pos, static_cast<size_t>(skipped));
        s_pos += skipped;
        if (g_archive_format == arf_unknown) {
            gi_cpio_eob_flag = true;
            return 1;
        }
    }
    uint64_t junk = 0;
    for (;;) {
        if (s_len - s_pos < 6) {
            WriteLog("%l5 +=6 eob (bytes_skipped = %d), (globoffset = %s), (locoffset = %d)", static_cast<int>(junk),
                     std::to_string(s_glob).c_str(), s_pos);
            gi_cpio_eob_flag = true;
            return 1;
        }
        const unsigned char* p = s_buf + s_pos;
        Reader r;
        if (dispatch(p, &r)) {
            if (r == Reader::Tar) {
                // A tar header begins with the member's name, no magic: a name such as
                // "071216..." must not pass for the encrypted or stub cpio formats.
                gc_cpio_magic[0] = '\0';
            } else {
                std::memcpy(gc_cpio_magic, p, 6);
                gc_cpio_magic[6] = '\0';
                if (r == Reader::OldAscii) std::strcpy(gc_cpio_magic, "070707a");
                if (r == Reader::Binary) std::strcpy(gc_cpio_magic, "070707b");
            }
            const ReadResult rr = read_member(a, r);
            if (rr != ReadResult::Bad) {
                if (junk != 0 && rr == ReadResult::Ok) WriteLog("%l0 warning: before reading a header skipped %ld bytes of junk", (long)junk);
                return 1;
            }
            if (!s_header_read) {
                // The magic that gave the format was a chance match in data that is no
                // archive (compressed or random bytes): look for the format again.
                WriteLog("%l0 cpioana_func: read_in_header: unreadable %s header at %s skipped as junk",
                         r == Reader::Tar ? "tar" : "cpio", std::to_string(s_glob).c_str());
                g_archive_format = arf_unknown;
                display_junk(p, 1, s_glob);
                if (s_ff && !ff_skip_mode(a)) ff_put(p, 1);
                ++s_pos;
                ++s_glob;
                return 2;
            }
            if (offset_value(gci_total_junk_len) == 0)
                WriteLog("%l0 cpioana_func: read_in_header: damaged header at %s", std::to_string(s_glob).c_str());
        }
        // A junk byte where a header is due.
        if (!gi_cpio_skip_flag) {
            gi_cpio_skip_flag = 1;
            WriteLog("%l0 cpioana_func: read_in_header (2): Synchronization lost");
            display_junk(p, 1, s_glob);
            s_status = CPIO_ERROR_JUNK;
            if (s_errmsg != nullptr)
                snprintf(s_errmsg, 512, "Unexpected data 0x%x in cpio stream at position %s",
                         static_cast<int>(static_cast<signed char>(p[0])), std::to_string(s_glob).c_str());
        } else {
            display_junk(p, 1, s_glob);
        }
        lost_sync_stop(a, "read_in_header (2)");
        // In a tar stream the bytes up to the next place a header could begin go with
        // this one, so junk costs a glance per byte.
        int n = 1;
        if (!r_is_cpio())
            while (s_len - (s_pos + n) >= kTarBlock && !tar_header_candidate(s_buf + s_pos + n)) ++n;
        if (n > 1) offset_add(gci_total_junk_len, static_cast<uint64_t>(n - 1));
        if (s_ff && !ff_skip_mode(a)) ff_put(p, static_cast<size_t>(n));
        s_pos += n;
        s_glob += static_cast<uint64_t>(n);
        junk += static_cast<uint64_t>(n);
    }
}

int read_in_header(AnaState& a) {
    int r;
    while ((r = read_in_header_once(a)) == 2) {
    }
    return r;
}

int process_copy_in(AnaState& a) {
    char (&gci_bytes_left)[kOffsetLen] = a.stream.gci_bytes_left;
    s_pos = 0;
    if (s_end_of_archive) {
        // Whatever follows the trailer passes unanalysed.
        ff_put(s_buf, static_cast<size_t>(s_len));
        return s_len;
    }
    if (!offset_is_zero(gci_bytes_left)) {
        tape_toss_input(a, 0);
        if (!offset_is_zero(gci_bytes_left)) return s_pos;
    }
    while (s_pos < s_len && !s_end_of_archive) {
        if (read_in_header(a) == 0) return 0;
        if (gi_cpio_eob_flag) return s_pos;
        if (s_end_of_archive) break;  // tar end-of-archive record
        uint64_t size = hdr.filesize;
        if (magic_is("071216") || magic_is("071206")) {
            WriteLog("%l5 process_copy_in: AES filesize = %s", off_text(size).c_str());
            size = (size + 15) / 16 * 16;
        }
        if (r_is_cpio() && hdr.name == "TRAILER!!!") {
            WriteLog("%l4 TRAILER!!!");
            s_end_of_archive = true;
            break;
        }
        tape_toss_input(a, size + tape_skip_padding(size));
        if (gi_cpio_eob_flag) return s_pos;
    }
    if (s_end_of_archive) {
        ff_put(s_buf + s_pos, static_cast<size_t>(s_len - s_pos));
        s_pos = s_len;
    }
    return s_pos;
}

// How much of a slice is joined at a time to bytes carried from the previous one: enough
// for the header cut at the slice end (with its extension headers, most of the time),
// so the rest of the slice is read where it lies.
constexpr int kCarryJoin = 4096;

int analyze_slice(AnaState& a, const char* c_buffer, int i_numbytes) {
    int& gi_internal_offset = a.stream.gi_internal_offset;
    int& g_ana_slice_bias = a.stream.g_ana_slice_bias;
    WriteLog("%l5 cpio_analyze_buffer: gi_internal_offset = %d, i_numbytes = %d", gi_internal_offset, i_numbytes);
    gi_cpio_eob_flag = false;
    // Item-table positions are relative to the work buffer or to the piece of the slice
    // read in place; the bias keeps them relative to the chunk.
    const int bias0 = g_ana_slice_bias + gi_internal_offset;
    int k = 0;  // bytes of the slice taken so far
    while (gi_internal_offset != 0 && k < i_numbytes) {
        // The parser takes any cut of the stream, so joining piece by piece reads the
        // same as joining the whole slice, and copies only until the carry is used up.
        const int head = std::min(i_numbytes - k, kCarryJoin);
        g_ana_slice_bias = bias0 - gi_internal_offset + k;
        s_buf = reinterpret_cast<const unsigned char*>(gc_internal_buffer);
        s_len = ana_append_slice(a, c_buffer + k, head);
        const int consumed = process_copy_in(a);
        const int carry = s_len - consumed;
        gi_cpio_eob_flag = false;
        if (carry <= head) {
            // What is left lies in the slice: it is read there, not copied on.
            k += head - carry;
            gi_internal_offset = 0;
            break;
        }
        ana_keep_carry(a, s_len, consumed);
        k += head;
    }
    c_buffer += k;
    i_numbytes -= k;
    g_ana_slice_bias = bias0 + k;
    if (gi_internal_offset == 0 && i_numbytes > 0) {
        // Nothing carried: the slice is read where it lies and only its unfinished tail
        // goes to the work buffer, so member data is never copied.
        s_buf = reinterpret_cast<const unsigned char*>(c_buffer);
        s_len = i_numbytes;
        const int consumed = process_copy_in(a);
        if (consumed < s_len)
            std::memcpy(gc_internal_buffer, c_buffer + consumed, static_cast<size_t>(s_len - consumed));
        gi_internal_offset = s_len - consumed;
    }
    return 0;
}

}  // namespace

char (&gc_ea_acl_key)[33] = g_cpio.stream.gc_ea_acl_key;

void* xmalloc(unsigned long size) {
    void* p = std::malloc(size);
    if (p == nullptr && size == 0) p = std::malloc(1);
    return p;
}

unsigned FormatCPIOErrMsg(unsigned status, char* lpMsgBuffer, unsigned long uiBufLen) {
    for (const auto& row : CPIO_ErrMsgs) {
        if (std::strtoul(row[0], nullptr, 10) != status) continue;
        const size_t need = std::strlen(row[1]) + std::strlen(row[0]) + 3;
        if (lpMsgBuffer == nullptr || need >= uiBufLen) break;
        return static_cast<unsigned>(snprintf(lpMsgBuffer, uiBufLen, "%s (%s)", row[1], row[0]));
    }
    WriteLog("FormatCPIOErrMsg:: Buffer size too small %d < %d", 0, static_cast<int>(uiBufLen));
    return 0;
}

int cpio_analyze_buffer(AnaState& a, char* c_buffer, int i_numbytes, char* c_ff_outbuf, int* pi_ff_outbytes,
                        char* pszErrorMsg) {
    LisItems& gsta_Items = a.items;
    char (&gci_globoffset)[kOffsetLen] = a.stream.gci_globoffset;
    int& gi_cpio_stop_flag = a.saveset.gi_cpio_stop_flag;
    if (i_numbytes < 0 || (c_buffer == nullptr && i_numbytes > 0)) return CPIO_ERROR;
    s_ff = c_ff_outbuf != nullptr && pi_ff_outbytes != nullptr;
    s_out = c_ff_outbuf;
    s_out_off = 0;
    s_stop_off = 0;
    s_status = CPIO_OK;
    s_errmsg = pszErrorMsg;
    gui_CpioItemsPtr = 0;
    while (gui_CpioItemsPtr < kLisItems && gsta_Items[gui_CpioItemsPtr].nBlkOffset != kItemEnd) ++gui_CpioItemsPtr;
    const bool stop_before = gi_cpio_stop_flag != 0;
    s_glob = offset_value(gci_globoffset);
    ana_feed_slices(a, c_buffer, i_numbytes, [&a](const char* slice, int n) { return analyze_slice(a, slice, n); });
    offset_set(gci_globoffset, s_glob);
    if (s_ff) {
        if (gi_cpio_stop_flag) {
            // Nothing after the point where synchronisation was lost goes out.
            *pi_ff_outbytes = stop_before ? 0 : s_stop_off;
            WriteLog("%l0 cpioana_func: cpio_analyze_buffer: After Synchronization loss ...");
            WriteLog("%l0 Returning with *pi_ff_outbytes = gi_ff_stop_ooffset = %d", *pi_ff_outbytes);
        } else {
            *pi_ff_outbytes = s_out_off;
        }
    }
    if (gui_CpioItemsPtr < kLisItems) gsta_Items[gui_CpioItemsPtr].nBlkOffset = kItemEnd;
    if (s_status > 50) {
        WriteLog("%l0 cpio_analyze_buffer: process_copy_in error CPIO Status [%d].", s_status);
        return s_status;
    }
    return 0;
}

void cpio_reset_stream() { g_cpio.stream = CpioStreamState{}; }

void cpio_reset_process() { g_cpio = CpioProcessState{}; }

int cpio_end_of_archive() { return s_end_of_archive ? 1 : 0; }

void cpio_end_stream(AnaState& a, uint64_t total) {
    char end[24];
    write_listing(a, end, close_last_item(a, s_last_reader, total, end));
    gi_cpio_last_item = false;
}

const AnalyserEntry kCpioAnalyser{
    .kind = kInterpCpio,
    .word = "cpio",
    .log_name = "cpio_analyze_buffer",
    .error_prefix = "CPIO",
    .error_detail = true,
    .abort_setting = "gv_abort_after_CPIO_stream_problem",
    .passes_restore = true,
    .delayed_item_keeps_start = true,
    .offsets_include_carry = true,
    .analyse = [](AnaState& a, char* buf, int n, uint64_t, char* out, int* out_len, char* msg) {
        return cpio_analyze_buffer(a, buf, n, out, out_len, msg);
    },
    .reset_stream = cpio_reset_stream,
    .reset_process = cpio_reset_process,
    .error_text = [](unsigned status, char* out, std::size_t size) { FormatCPIOErrMsg(status, out, size); },
    .end_stream = cpio_end_stream,
    // Trailer files of cpio savesets are kept per archive format, named by its magic.
    .trailer_stem = []() -> const char* { return gc_cpio_magic; },
};
