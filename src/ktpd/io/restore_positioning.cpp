#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/records/open_beneath.hpp"
#include "common/error_text.hpp"
#include "common/text_util.hpp"
#include "common/decimal_string.hpp"
#include "common/glbv.hpp"
#include "common/ini_functions.hpp"
#include "ktpd/io/adler_pipe.hpp"
#include "ktpd/io/com_transfer.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/restore_request.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/safe_name.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

struct SegLine {
    unsigned tape = 0;
    std::string offset = "0";
    unsigned segment = 0;
    std::string label = "0";
    bool has_label = false;
    unsigned long blocks = 0;
};

SegLine split_seg_line(const char* line) {
    const SgmLine l = sgm_parse_line(line);
    SegLine r;
    r.tape = l.tape;
    if (l.fields > 1 && !l.offset.empty()) r.offset = l.offset;
    r.segment = l.segment;
    if (l.fields > 3) {
        r.label = l.label;
        r.has_label = true;
    }
    r.blocks = l.blocks;
    return r;
}

void strip_line(char* line) {
    size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
}


// The listing directory; the restore job also tries gv_vmq_lis_dir, the calculation does not.
std::string listing_dir(bool with_lis_dir_fallback) {
    char value[128] = "";
    char msg[512] = "";
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_vmqlis", value, sizeof value, msg, sizeof msg) == KX_OK) return value;
    std::string v = kx::glbv_get("gv_rw_vmqlis");
    if ((v.empty() || v[0] == '?') && with_lis_dir_fallback) v = kx::glbv_get("gv_vmq_lis_dir");
    if (v.empty() || v[0] == '?') return "";
    return v.substr(0, 127);
}

bool file_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// What the trailer of a backup's listing recorded: the reason it failed (empty when it
// did not, or when there is no listing) and the checksum of the stream.
struct ListingTrailer {
    bool listing = false;  // the listing exists
    bool trailer = false;  // and ends with a trailer: its backup came to an end
    std::string error;
    bool has_checksum = false;
    unsigned long checksum = 0;
    bool has_total = false;  // the stream's size as the trailer gives it
    std::uint64_t total = 0;
};

ListingTrailer read_listing_trailer(const std::string& path) {
    ListingTrailer t;
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return t;
    t.listing = true;
    // The trailer is the listing's last line: only the file's end is read.
    constexpr long kTail = 24000;
    if (fseeko(f, 0, SEEK_END) == 0 && ftello(f) > kTail) fseeko(f, -kTail, SEEK_END);
    else std::rewind(f);
    std::vector<char> line(kTail + 2);
    std::string trailer;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr)
        if (std::strncmp(line.data(), "Total: ", 7) == 0) trailer = line.data();
    std::fclose(f);
    t.trailer = !trailer.empty();
    while (!trailer.empty() && (trailer.back() == '\n' || trailer.back() == '\r')) trailer.pop_back();
    const size_t at = trailer.find(", Error: ");
    if (at != std::string::npos) {
        t.error = trailer.substr(at + 9);
        if (t.error.empty()) t.error = "unknown error";
        trailer.resize(at);
    }
    if (trailer.rfind("Total: ", 0) == 0) {
        const std::string digits = trailer.substr(7, trailer.find(',') == std::string::npos ? std::string::npos
                                                                                            : trailer.find(',') - 7);
        t.has_total = read_decimal(digits, kMaxStreamOffset, &t.total).empty();
    }
    const size_t sum = trailer.find(", Checksum: adler32:");
    if (sum != std::string::npos) {
        const char* digits = trailer.c_str() + sum + 20;
        char* stop = nullptr;
        t.checksum = std::strtoul(digits, &stop, 10);
        t.has_checksum = stop != digits && *stop == '\0';
    }
    return t;
}

std::string div_blocks(const char* offset, int F) {
    char q[kOffsetLen];
    char r[kOffsetLen];
    char f[kOffsetLen];
    std::snprintf(f, sizeof f, "%d", F);
    szSTR_DIV(offset, f, q, r);
    return q;
}

// The part after the last '_', "0" when empty, leading zeros dropped.
std::string clean_offset(const char* field) {
    const std::string whole = field != nullptr ? field : "";
    const size_t us = whole.rfind('_');
    std::string s = us != std::string::npos ? whole.substr(us + 1) : whole;
    if (s.empty()) s.assign(1, '0');
    char buf[kOffsetLen];
    std::snprintf(buf, sizeof buf, "%s", s.c_str());
    remove_leading_zeros(buf);
    return buf;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char ch : s)
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
    return true;
}

// One selection line taken apart from the right.
struct SelLine {
    std::string head;  // the line without its two offset fields
    std::string start;
    std::string end;
    int segment = 0;
    std::string label;
    unsigned tape = 0;
};

SelLine parse_sel_line(const char* raw) {
    SelLine r;
    std::vector<char> line(raw, raw + std::strlen(raw) + 1);
    strip_line(line.data());
    const std::string whole = line.data();
    const char* e = vmq_strrtok(line.data(), ' ');
    const char* b = e != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
    const char* sg = b != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
    const char* lb = sg != nullptr ? vmq_strrtok(nullptr, ' ') : nullptr;
    r.end = clean_offset(e);
    r.start = clean_offset(b);
    r.segment = sg != nullptr ? std::atoi(sg) : 0;
    std::string label = lb != nullptr ? lb : "";
    const unsigned tape = label.size() >= 5 ? vmq_tape_number(label.c_str()) : 0;
    if (tape != 0) {
        r.label = label;
        r.tape = tape;
    }
    // Cut at the last two blanks.
    size_t cut = whole.rfind(' ');
    if (cut != std::string::npos && cut > 0) cut = whole.rfind(' ', cut - 1);
    r.head = cut == std::string::npos ? std::string() : whole.substr(0, cut);
    return r;
}

// False when the client did not take the bytes (it left, or the connection broke).
bool write_to_client(sTHREADDATA* s, const char* buf, size_t n) {
    if (s == nullptr || s->stream == nullptr) return true;
    return std::fwrite(buf, 1, n, s->stream) == n && std::fflush(s->stream) == 0;
}

// Copies a header or trailer file to the client; false with the reason in szError when
// the client did not take it.
bool copy_file_to_client(FILE* in, sTHREADDATA* s, FILE* dump, const char* what, char* szError,
                         std::size_t error_size = kx::kErrorTextSize) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        WriteLog("%l5 Writing %s %d %d", what, static_cast<int>(n), 0);
        if (!write_to_client(s, buf, n)) {
            const int err = errno;
            kx::ErrorText(szError, error_size).set("Cannot write the %s to the client: (%d) %s", what, err, std::strerror(err));
            WriteLog("%l0 ktpd_vmq_retr_i: %s", szError);
            return false;
        }
        if (dump != nullptr) std::fwrite(buf, 1, n, dump);
    }
    return true;
}

}  // namespace

int iCalculateRestore(TransferContext& ctx, BCK_MESSAGE* pMsg, const char* pszFileIndentifier, char* c_saveset_name,
                      const char* ci_SavesetOffset, const char* ci_dLength, int iVMQBlockSize, int* i_start_segment,
                      long* pl_number_of_blocks, long* pl_numblo_prev_segment) {
    RestoreContext& rc = *ctx.restore;
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    rc.gul_numblo_currseg = 0;
    mc.gui_curr_tape = 0;
    mc.gui_first_segment = 0;
    mc.gui_first_tape = 0;
    WriteLog("calculate_restore: iVMQBlockSize [%d]", iVMQBlockSize);
    if (c_saveset_name == nullptr) {
        WriteLog("%l0 calculate_restore c_saveset_name = NULL! return -1");
        return -1;
    }
    if (i_start_segment == nullptr) {
        WriteLog("%l0 calculate_restore i_start_segment = NULL! return -1");
        return -1;
    }
    if (pl_number_of_blocks == nullptr) {
        WriteLog("%l0 calculate_restore pl_number_of_blocks = NULL! return -1");
        return -1;
    }
    *i_start_segment = 0;
    *pl_number_of_blocks = 0;
    if (pl_numblo_prev_segment != nullptr) *pl_numblo_prev_segment = 0;
    const int F = iVMQBlockSize - 64;
    std::strcpy(rc.gci_current_segment_offset, "0");
    std::snprintf(rc.gci_file_offset_1, kOffsetLen, "%s", ci_SavesetOffset);
    szSTR_ADD(ci_SavesetOffset, ci_dLength, rc.gci_file_offset_2);
    const bool has_length = std::strcmp(ci_dLength, "0") != 0;
    if (has_length && F > 0) *pl_number_of_blocks = std::atol(div_blocks(rc.gci_file_offset_2, F).c_str()) + 1;
    std::strcpy(rc.gc_necessary_TapeLabel, "1");
    const std::string dir = listing_dir(false);
    std::string name = dir + pszFileIndentifier + ".dat";
    if (!file_exists(name)) name = dir + c_saveset_name + ".dat";
    std::snprintf(rc.gc_sgm_name, sizeof rc.gc_sgm_name, "%s", name.c_str());
    rc.sgm.reset(std::fopen(name.c_str(), "r"));
    if (rc.sgm == nullptr) {
        if (pMsg != nullptr) {
            const int j = analyze_status(pMsg, 26, 0);
            (void)j;
            if ((rc.gi_resto_flag & 1) != 0)
                std::snprintf(pMsg->ReplyMsg, sizeof pMsg->ReplyMsg, "Cannot open segment file [%s]", name.c_str());
        }
        return -2;
    }
    std::vector<char> line(32767);
    if (std::fgets(line.data(), static_cast<int>(line.size()), rc.sgm.get()) != nullptr) {
        strip_line(line.data());
        // "SAVESET: <name> TAPEID: <id> SEGMENT: <n>[ BLOCKSIZE: <size>[ side-file values]]"
        const std::string first = line.data();
        rc.side_files = sgm_parse_side_files(first.c_str());
        const size_t t = first.rfind(" TAPEID: ");
        const size_t g = first.rfind(" SEGMENT: ");
        const size_t name_at = first.rfind("SAVESET: ", t) == 0 ? 9 : 0;
        if (t != std::string::npos) std::snprintf(c_saveset_name, 32767, "%s", first.substr(name_at, t - name_at).c_str());
        mc.gui_first_tape = mc.gui_curr_tape =
            t != std::string::npos ? static_cast<unsigned>(std::strtoul(first.c_str() + t + 9, nullptr, 10)) : 0;
        mc.gui_first_segment = ana.saveset.gui_curr_segment =
            g != std::string::npos ? static_cast<unsigned>(std::strtoul(first.c_str() + g + 10, nullptr, 10))
                                   : 0;
    }
    std::string prev_label;
    std::string last_offset = "0";
    bool at_end = true;
    bool first_line = true;
    while (std::fgets(rc.gc_segm_line, sizeof rc.gc_segm_line, rc.sgm.get()) != nullptr) {
        strip_line(rc.gc_segm_line);
        std::snprintf(rc.gc_necessary_TapeLabel, sizeof rc.gc_necessary_TapeLabel, "%s",
                      first_line ? "" : prev_label.c_str());
        first_line = false;
        const SegLine sl = split_seg_line(rc.gc_segm_line);
        prev_label = sl.has_label ? sl.label : "0";
        last_offset = sl.offset;
        if (iSTR_CMP(sl.offset.c_str(), ci_SavesetOffset) <= 0) {
            ana.saveset.gui_curr_segment = sl.segment;
            mc.gui_curr_tape = sl.tape;
            rc.gul_numblo_currseg = sl.blocks;
            std::snprintf(rc.gci_current_segment_offset, kOffsetLen, "%s", sl.offset.c_str());
        } else {
            WriteLog("%l5 calculate_restore: reached required offset ci_SavesetOffset %s already in previous line",
                     ci_SavesetOffset);
            at_end = false;
            break;
        }
    }
    rc.sgm.reset();
    rc.gul_numblo_currseg = 0;
    if (at_end && !first_line) std::snprintf(rc.gc_necessary_TapeLabel, sizeof rc.gc_necessary_TapeLabel, "%s", prev_label.c_str());
    WriteLog("%l4 calculate_restore: Current label %s <> %s required tape label", mc.gc_tape_label, rc.gc_necessary_TapeLabel);
    *i_start_segment = static_cast<int>(ana.saveset.gui_curr_segment);
    szSTR_SUB(ci_SavesetOffset, rc.gci_current_segment_offset, rc.gci_file_offset_1);
    szSTR_ADD(rc.gci_file_offset_1, ci_dLength, rc.gci_file_offset_2);
    *pl_number_of_blocks = has_length && F > 0 ? std::atol(div_blocks(rc.gci_file_offset_2, F).c_str()) + 1 : 0;
    if (*pl_number_of_blocks > 0 && pl_numblo_prev_segment != nullptr && F > 0) {
        char end[kOffsetLen];
        szSTR_ADD(ci_SavesetOffset, ci_dLength, end);
        if (iSTR_CMP(ci_SavesetOffset, last_offset.c_str()) <= 0 && iSTR_CMP(last_offset.c_str(), end) <= 0 &&
            !at_end) {
            *pl_numblo_prev_segment = std::atol(div_blocks(last_offset.c_str(), F).c_str());
            WriteLog("%l4 calculate_restore: segment border will be passed -> set *pl_numblo_prev_segment %ld",
                     *pl_numblo_prev_segment);
        }
    }
    return 0;
}

int iCalculateFullRestore(TransferContext& ctx, int* i_start_segment) {
    RestoreContext& rc = *ctx.restore;
    AnaState& ana = ctx.ana;
    MediaChangeState& mc = ctx.media;
    if (rc.sgm == nullptr) {
        WriteLog("%l5 calculate_full_restore: Segment file not opened");
        return 1;
    }
    const SegLine sl = split_seg_line(rc.gc_segm_line);
    ana.saveset.gui_curr_segment = sl.segment;
    rc.gul_numblo_currseg = sl.blocks;
    std::strcpy(rc.gci_file_offset_1, "0");
    if (std::strcmp(rc.gci_file_offset_2, "0") != 0) {
        char t[kOffsetLen];
        szSTR_ADD(rc.gci_file_offset_2, rc.gci_current_segment_offset, t);
        szSTR_SUB(t, sl.offset.c_str(), rc.gci_file_offset_2);
        if (rc.gci_file_offset_2[0] == '-') {
            rc.gi_eobigsel = 1;
            WriteLog("%l5 calc_full_rest: gci_file_offset_2 [%s] < 0 ==> set gi_eobigsel %d", rc.gci_file_offset_2,
                     rc.gi_eobigsel);
        }
    }
    std::snprintf(rc.gci_current_segment_offset, kOffsetLen, "%s", sl.offset.c_str());
    if (mc.gui_curr_tape != sl.tape) {
        WriteLog("%l4 calculate_full_restore: gui_curr_tape %u <> %u ui_tape_id -> mount %s", mc.gui_curr_tape, sl.tape,
                 sl.label.c_str());
        if (ZUV_sync(mc, nullptr, sl.has_label ? sl.label.c_str() : nullptr) == 0) mc.gui_curr_tape = mc.gui_new_tape;
    }
    *i_start_segment = static_cast<int>(ana.saveset.gui_curr_segment);
    if (std::fgets(rc.gc_segm_line, sizeof rc.gc_segm_line, rc.sgm.get()) == nullptr) {
        rc.sgm.reset();
        rc.gul_numblo_currseg = 0;
    } else {
        strip_line(rc.gc_segm_line);
    }
    return 0;
}

namespace {

// One restore job: the transfer it runs in, the values its argument gives, the side
// files it opened and where it stands. Lives for one call of ktpd_vmq_retr.
struct RetrJob {
    RetrJob(TransferContext& context, sTHREADDATA* slot, char* error)
        : ctx(context), rc(*context.restore), ana(context.ana), mc(context.media), args(context.args), s(slot),
          szError(error) {}
    TransferContext& ctx;
    RestoreContext& rc;
    AnaState& ana;
    MediaChangeState& mc;
    // The argument, read once: name:offset:options:label:segment:interpreter:reserved:
    // length:info (fields after the ninth are not looked at).
    const TransferArgs& args;
    sTHREADDATA* s;
    char* szError;
    BCK_MESSAGE req{};
    std::string name;
    char offset[kOffsetLen] = "0";
    char length[kOffsetLen] = "0";
    std::string info;
    unsigned tape_number = 0;
    int segment_field = 0;
    RestoreNumbers numbers;
    // The bytes the ranges of an offset or selective restore hold together.
    std::uint64_t asked = 0;
    bool ranged = false;  // not a whole restore: asked is what must go out
    // The side files: dump, selection, header and trailer.
    RestoreFile dump;
    RestoreFile sel;
    RestoreFile hdr;
    RestoreFile trl;
    std::string id;   // the file identifier of the listing-directory files
    std::string dir;  // the listing directory
    bool ds = false;
    int block_size = 0;
    int start_segment = 0;
    long nblocks = 0;
    long prev_border = 0;
    long remaining = 0;
    unsigned calc_tape = 0;  // the medium the segment file names for the start segment
    ListingTrailer recorded;
    int bdsi = 0;  // the open reply's data-store flag, for the close
    SelLine held;  // the selection line read last
    int result = 0;

    // Field k (1 to 9), or null when the argument has fewer.
    const std::string* field(size_t k) const {
        return k >= 1 && k <= kRestoreArgFields && k <= args.fields.size() ? &args.fields[k - 1] : nullptr;
    }
    // Ends the job here with the reason.
    bool fail(const std::string& why) {
        kx::ErrorText(szError).set("%s", why.c_str());
        result = -1;
        return false;
    }
};

// Fields 2 to 9: offset, options, label or tape id, segment, interpreter, reserved,
// length and the restore info. false, before anything is opened, when a numeric field
// does not read as a number of its range.
bool take_fields(RetrJob& j) {
    MediaChangeState& mc = j.mc;
    RestoreContext& rc = j.rc;
    const std::vector<std::string> nine(j.args.fields.begin(),
                                        j.args.fields.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                    j.args.fields.size(), kRestoreArgFields)));
    if (std::string why = read_restore_numbers(nine, &j.numbers); !why.empty()) {
        WriteLog("%l0 ktpd_vmq_retr_i: %s", why.c_str());
        return j.fail(why);
    }
    std::snprintf(j.offset, sizeof j.offset, "%llu", static_cast<unsigned long long>(j.numbers.offset));
    WriteLog("Saveset Offset %s", j.offset);
    std::snprintf(rc.gc_rest_opt, sizeof rc.gc_rest_opt, "%s", j.field(3) != nullptr ? j.field(3)->c_str() : "");
    rc.gc_ktpd_label[0] = '\0';
    if (j.field(4) != nullptr) {
        const std::string& f4 = *j.field(4);
        if (f4.size() > 5) {
            std::snprintf(rc.gc_ktpd_label, sizeof rc.gc_ktpd_label, "%s", f4.c_str());
            j.tape_number = static_cast<unsigned>(std::strtoul(f4.substr(f4.size() - 5).c_str(), nullptr, 10));
        } else {
            j.tape_number = j.numbers.tape;
        }
        WriteLog("ktpd_vmq_retr_i: Label/Tape ID from kbc: %s", ktpd_one_line(f4).c_str());
    }
    j.segment_field = j.numbers.segment;
    if (j.field(5) != nullptr) j.ana.saveset.gui_curr_segment = static_cast<unsigned>(j.segment_field);
    WriteLog("ktpd_vmq_retr_i: Segment number from kbc: %d", j.segment_field);
    if (j.field(6) != nullptr) {
        std::string w = *j.field(6);
        for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A word the table does not know is read as MTF.
        const AnalyserEntry* interpreter = interpreter_entry(w);
        j.ana.saveset.gi_interp_flag = interpreter != nullptr ? interpreter->kind : kInterpMtf;
        WriteLog("c_interp = %s", ktpd_one_line(w).c_str());
    }
    if (j.field(7) != nullptr) {
        WriteLog("Reserved [%s]", ktpd_one_line(*j.field(7)).c_str());
        if (rc.gc_ktpd_label[0] == '\0')
            std::snprintf(rc.gc_ktpd_label, sizeof rc.gc_ktpd_label, "%s", j.field(7)->c_str());
    }
    std::snprintf(j.length, sizeof j.length, "%llu", static_cast<unsigned long long>(j.numbers.length));
    WriteLog("Saveset Length %s", j.length);
    if (j.numbers.length != 0 && j.s != nullptr) {
        j.s->ullRestoreSize = j.numbers.length;
        WriteLog("Restore data size %llu", static_cast<unsigned long long>(j.s->ullRestoreSize));
    }
    j.info = j.field(9) != nullptr ? *j.field(9) : "";
    WriteLog("Restore info [%s]", ktpd_one_line(j.info).c_str());
    std::snprintf(mc.gc_tape_label, sizeof mc.gc_tape_label, "%s", rc.gc_ktpd_label);
    return true;
}

// The options: letters (s selective, d dump, p plain, n following tape, m no cpio, f
// full with offset) or their sum as a number. false on a combination that cannot be.
bool take_options(RetrJob& j) {
    MediaChangeState& mc = j.mc;
    RestoreContext& rc = j.rc;
    int value = 0;
    j.ctx.gi_dump_flag = 0;
    mc.gi_folt_flag = 0;
    j.ana.saveset.gi_flat_flag = 0;
    rc.gi_nocpio_flag = 0;
    if (rc.gc_rest_opt[0] != '\0' && std::isalpha(static_cast<unsigned char>(rc.gc_rest_opt[0]))) {
        const std::string o = rc.gc_rest_opt;
        auto has = [&](char ch) { return o.find(ch) != std::string::npos; };
        if (has('s') && has('f')) {
            WriteLog("%l0 Invalid option combination - sf (sel and full restore)");
            return j.fail("Invalid option combination - sf (sel and full restore)");
        }
        if (has('p') && has('t')) {
            WriteLog("%l0 Invalid option combination - pt (plain and tree restore)");
            return j.fail("Invalid option combination - pt (plain and tree restore)");
        }
        value = (has('s') ? 1 : 0) + (has('d') ? 2 : 0) + (has('p') ? 4 : 0) + (has('n') ? 8 : 0) + (has('m') ? 16 : 0);
    } else {
        value = j.numbers.options;
    }
    if (value >= 16 && value <= 31) {
        rc.gi_nocpio_flag = 1;
        value -= 16;
    }
    if (value >= 8 && value <= 15) {
        mc.gi_folt_flag = 1;
        value -= 8;
    }
    if (value >= 4 && value <= 7) {
        j.ana.saveset.gi_flat_flag = 1;
        value -= 4;
    }
    if (value >= 2 && value <= 3) {
        j.ctx.gi_dump_flag = 1;
        value -= 2;
    }
    rc.gi_resto_flag = value;
    if (rc.gi_nocpio_flag != 0) j.ana.saveset.gi_flat_flag = 0;
    WriteLog("Restore Options %s %d", ktpd_one_line(rc.gc_rest_opt).c_str(), rc.gi_resto_flag);
    if (std::strchr(rc.gc_rest_opt, 'f') != nullptr && std::isalpha(static_cast<unsigned char>(rc.gc_rest_opt[0])) &&
        (std::strcmp(j.offset, "0") != 0 || std::strcmp(j.length, "0") != 0)) {
        rc.gi_offset_flag = 1;
    } else {
        rc.gi_offset_flag = 0;
    }
    WriteLog("Restore Options full '%s' with offset '%s' and/or length '%s' -> gi_offset_flag %d",
             ktpd_one_line(rc.gc_rest_opt).c_str(), ktpd_one_line(j.offset).c_str(), ktpd_one_line(j.length).c_str(),
             rc.gi_offset_flag);
    if (j.ctx.gi_dump_flag != 0) j.dump.reset(ktpd_open_dump_file());
    return true;
}

// The file identifier ("restore_id=" of the info, before the name) and the check of
// every client name that becomes a file name, before anything is read or created.
bool check_names(RetrJob& j) {
    j.id = j.name;
    size_t from = 0;
    while (from <= j.info.size()) {
        const size_t at = j.info.find(',', from);
        const std::string item = j.info.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (item.rfind("restore_id=", 0) == 0) {
            j.id = item.substr(11) + "_" + j.name;
            break;
        }
        if (at == std::string::npos) break;
        from = at + 1;
    }
    std::string why = ktpd_check_name("saveset name", j.name, listing_dir(true));
    if (why.empty()) why = ktpd_check_name("restore id", j.id, listing_dir(true));
    if (why.empty()) why = ktpd_check_name("label", j.rc.gc_ktpd_label, "", true);
    if (why.empty()) return true;
    WriteLog("%l0 ktpd_vmq_retr_i: %s", why.c_str());
    return j.fail(why);
}

// A publication of the saveset that its backup left half done (killed, or a move that
// failed) is completed before any of its files is read.
bool complete_publication(RetrJob& j) {
    char why[1024] = "";
    const bool ds = j.s != nullptr && j.s->BDSInitialized != 0;
    if (ds_complete_saveset(j.name.c_str(), &j.ctx.store, why, sizeof why, !ds)) return true;
    WriteLog("%l0 ktpd_vmq_retr_i: %s", why);
    return j.fail(why);
}

// The block size, the start segment and block count from the segment file, and how
// cpio data that lost its way is handled.
void calculate_start(RetrJob& j) {
    AnaState& ana = j.ana;
    sTHREADDATA* s = j.s;
    j.ds = s != nullptr && s->BDSInitialized != 0;
    if (s != nullptr) {
        WriteLog("%l4 ktpd_vmq_retr_i: check VMQBlockSize %d", s->iVMQBlockSize);
        if (s->iVMQBlockSize <= 0) {
            WriteLog("ktpd_vmq_retr_i: VMQBlockSize 0 >> set VMQBlockSize %d to %d", s->iVMQBlockSize, 65536);
            s->iVMQBlockSize = 65536;
        }
    }
    j.block_size = s != nullptr ? s->iVMQBlockSize : 65536;
    if (j.ds) j.block_size = kDsBlockSize;
    std::vector<char> svs_name(32767, '\0');
    std::snprintf(svs_name.data(), svs_name.size(), "%s", j.name.c_str());
    if (iCalculateRestore(j.ctx, &j.req, j.id.c_str(), svs_name.data(), j.offset, j.length, j.block_size,
                          &j.start_segment, &j.nblocks, &j.prev_border) != 0) {
        kx::ErrorText(j.szError).set("%s", j.req.ReplyMsg);
        if (j.ds) j.start_segment = 1;
        WriteLog("ktpd_vmq_retr_i: BDSInitialized %d ==> i_start_segment %d", j.ds ? 1 : 0, j.start_segment);
    }
    j.remaining = j.nblocks;
    if (j.segment_field == 0) j.segment_field = j.start_segment;
    ana.saveset.gi_cpio_skip_flag = 0;
    ana.saveset.gi_cpio_stop_flag = 0;
    // Set means set to any value.
    if (kx::glbv_get_or_empty("gv_restore_no_abort").empty()) {
        std::strcpy(ana.saveset.gc_cpio_restore, "stop");
    } else if (!kx::glbv_get_or_empty("gv_restore_no_junk").empty()) {
        std::strcpy(ana.saveset.gc_cpio_restore, "skip");
    } else {
        std::strcpy(ana.saveset.gc_cpio_restore, "all");
    }
    WriteLog("ktpd_vmq_retr_i: gc_cpio_restore is set to (%s)", ana.saveset.gc_cpio_restore);
}

// A selective restore sends the header and trailer files around the data: only the
// bytes the backup left in them, when it recorded them (savesets from before carry no
// record and are sent as they are).
bool side_file_as_recorded(RetrJob& j, FILE* f, const std::string& path, const SgmSideFile& want, const char* what) {
    if (!want.recorded) return true;
    if (f == nullptr)
        return j.fail("The " + std::string(what) + " file [" + path + "] of saveset [" + j.name +
                      "] is missing; its backup wrote " + std::to_string(want.size) + " bytes");
    uint64_t size = 0;
    unsigned long sum = 0;
    const bool read = file_size_and_adler32(f, &size, &sum);
    std::rewind(f);
    if (!read)
        return j.fail("Cannot read the " + std::string(what) + " file [" + path + "]: " + std::strerror(EIO));
    if (size == want.size && sum == want.adler32) return true;
    WriteLog("%l0 ktpd_vmq_retr_i: %s file %s: %llu bytes adler32:%lu, backup wrote %llu bytes adler32:%lu", what,
             path.c_str(), static_cast<unsigned long long>(size), sum, static_cast<unsigned long long>(want.size),
             want.adler32);
    return j.fail("The " + std::string(what) + " file [" + path + "] of saveset [" + j.name +
                  "] is not the one its backup wrote (" + std::to_string(size) + " bytes, adler32:" +
                  std::to_string(sum) + "; the backup wrote " + std::to_string(want.size) + " bytes, adler32:" +
                  std::to_string(want.adler32) + ")");
}

// The names of the listing-directory files and, for a selective restore, the
// selection, header and trailer files.
bool open_side_files(RetrJob& j) {
    RestoreContext& rc = j.rc;
    j.dir = listing_dir(true);
    std::snprintf(rc.gc_listing_dir, sizeof rc.gc_listing_dir, "%s", j.dir.c_str());
    std::snprintf(rc.gc_ssl_name, sizeof rc.gc_ssl_name, "%s%s.ssl", j.dir.c_str(), j.id.c_str());
    std::string sel_name = j.dir + j.id + ".sel";
    if (!file_exists(sel_name)) {
        WriteLog("%l5 ktpd_vmq_rest_i: gc_sel_name = %s missing. Fall back to saveset_id based name", sel_name.c_str());
        sel_name = j.dir + j.name + ".sel";
    }
    const std::string hdr_name = j.dir + j.name + ".hdr";
    const std::string trl_name = j.dir + j.name + ".trl";
    if ((rc.gi_resto_flag & 1) == 0) return true;
    j.sel.reset(std::fopen(sel_name.c_str(), "r"));
    if (j.sel == nullptr) {
        const int err = errno;
        WriteLog("%l0 Could not open the sel file for read: (%d) %s", err, std::strerror(err));
        kx::ErrorText(j.szError).set("Cannot open the sel file [%s] for read: (%d) %s", sel_name.c_str(), err,
                                     std::strerror(err));
        j.result = -1;
        return false;
    }
    j.hdr.reset(std::fopen(hdr_name.c_str(), "rb"));
    if (j.hdr == nullptr)
        WriteLog(errno == ENOENT ? "The optional header file does not exist"
                                 : "Could not open the hdr file for read: (%d) %s",
                 errno, std::strerror(errno));
    j.trl.reset(std::fopen(trl_name.c_str(), "r"));
    if (j.trl == nullptr) {
        WriteLog(errno == ENOENT ? "The optional trailer file does not exist"
                                 : "Could not open the trl file for read: (%d) %s",
                 errno, std::strerror(errno));
        j.ana.saveset.gi_gen_trl_flag = 1;
    }
    return side_file_as_recorded(j, j.hdr.get(), hdr_name, rc.side_files.hdr, "header") &&
           side_file_as_recorded(j, j.trl.get(), trl_name, rc.side_files.trl, "trailer");
}

// The first medium and segment must be known; a media-server saveset whose backup
// failed holds the blocks up to the failure and is not restored as if it were whole.
bool check_first_medium(RetrJob& j) {
    MediaChangeState& mc = j.mc;
    WriteLog("%l4 ktpd_vmq_retr_i: first tape %u, first segment %u", mc.gui_first_tape, mc.gui_first_segment);
    if (mc.gui_first_tape == 0) mc.gui_first_tape = j.tape_number;
    if (mc.gui_first_tape == 0 && !j.ds) {
        // An unknown saveset ends here: no segment file and no tape id from the client.
        if (j.szError[0] == '\0')
            kx::ErrorText(j.szError).set("No first tape known for saveset [%s]: no segment file [%s]", j.name.c_str(),
                                         j.rc.gc_sgm_name);
        j.result = -1;
        return false;
    }
    if (mc.gui_first_segment == 0) mc.gui_first_segment = static_cast<unsigned>(j.segment_field);
    if (mc.gui_first_segment == 0 && !j.ds) {
        if (j.szError[0] == '\0')
            kx::ErrorText(j.szError).set("No first segment known for saveset [%s]", j.name.c_str());
        j.result = -1;
        return false;
    }
    j.recorded = read_listing_trailer(j.dir + j.name + ".lis");
    if (j.ds) return true;
    if (j.recorded.listing && !j.recorded.trailer) {
        kx::ErrorText(j.szError).set("Backup of saveset [%s] did not complete", j.name.c_str());
        WriteLog("%l0 ktpd_vmq_retr_i: %s", j.szError);
        j.result = -1;
        return false;
    }
    if (!j.recorded.error.empty()) {
        kx::ErrorText(j.szError).set("Backup of saveset [%s] failed: %s", j.name.c_str(), j.recorded.error.c_str());
        WriteLog("%l0 ktpd_vmq_retr_i: %s", j.szError);
        j.result = -1;
        return false;
    }
    return true;
}

// The open request: a data store gets its medium label and block size, a media server
// the medium of the start segment mounted and the saveset's first medium and segment.
bool open_saveset_for_read(RetrJob& j) {
    MediaChangeState& mc = j.mc;
    RestoreContext& rc = j.rc;
    sTHREADDATA* s = j.s;
    BCK_MESSAGE& req = j.req;
    req = BCK_MESSAGE{};
    req.un.OpenClose.Mode = READ;
    req.bDSInterface = s != nullptr ? s->BDSInitialized : 0;
    std::snprintf(req.un.OpenClose.SavesetName, sizeof req.un.OpenClose.SavesetName, "%s", j.name.c_str());
    if (j.ds) {
        req.un.OpenClose.Id = mc.gui_first_tape;
        std::snprintf(req.un.OpenClose.TapeLabel, sizeof req.un.OpenClose.TapeLabel, "%s",
                      std::strlen(mc.gc_tape_label) <= 4 ? rc.gc_necessary_TapeLabel : mc.gc_tape_label);
        WriteLog("%l4 ktpd_vmq_retr_i: DataStore: media label [%s]", req.un.OpenClose.TapeLabel);
        DSSavesetStruct* p = &j.ctx.store.saveset.svs;
        const AnalyserEntry* interpreter = interpreter_entry(j.ana.saveset.gi_interp_flag);
        p->sSavesetInfo.iInfoFile = interpreter != nullptr && !interpreter->side_files ? 0 : 1;
        s->sDSPerfInfo.iStatus = TH_RESTORE;
        s->sDSPerfInfo.llBytesTransferred = 0;
        s->sDSPerfInfo.StartTime = std::time(nullptr);
        const DSInfoStruct* ch = j.ctx.store.channel.entry;
        std::snprintf(s->sDSPerfInfo.szDataStoreName, sizeof s->sDSPerfInfo.szDataStoreName, "%s",
                      ch != nullptr ? ch->szDeviceName : "");
        p->iBlockSize = kDsBlockSize;
        s->iVMQBlockSize = kDsBlockSize;
    } else {
        if (std::strlen(rc.gc_necessary_TapeLabel) > 1) {
            j.calc_tape = mc.gui_curr_tape;
            mc.gc_tape_label[0] = '\0';
            mc.gui_curr_tape = 0;
            if (mc.gi_folt_flag != 0) {
                WriteLog("FTF -> use loaded tape %s gc_ktpd_label", rc.gc_ktpd_label);
            } else {
                if (std::strcmp(rc.gc_necessary_TapeLabel, rc.gc_ktpd_label) == 0) {
                    WriteLog("%l4 ktpd_vmq_retr_i: Data is on label from RETR command %s", rc.gc_ktpd_label);
                } else {
                    mc.gi_folt_flag = 1;
                    WriteLog("%l4 ktpd_vmq_retr_i: Use FTF true to open_saveset on following tape");
                }
                WriteLog("%l4 ktpd_vmq_retr_i: Mount required tape label %s", rc.gc_necessary_TapeLabel);
                mountTape(mc, rc.gc_necessary_TapeLabel);
            }
        }
        const uint32_t two[2] = {mc.gui_first_tape, mc.gui_first_segment};
        std::memcpy(&req.un.OpenClose.Id, two, sizeof two);
        WriteLog("%l4 ktpd_vmq_retr_i: Fill saveset ID with first tape %u, first segm %u", mc.gui_first_tape,
                 mc.gui_first_segment);
    }
    req.un.OpenClose.FollowingTapeFlag = mc.gi_folt_flag != 0;
    WriteLog(mc.gi_folt_flag != 0 ? "ktpd_vmq_retr_i: Open saveset for read with FTF true"
                               : "Going to open saveset for read with FTF false");
    open_saveset_common(j.ctx.store, &req);
    if (req.ReplyCode == eFAILURE) {
        kx::ErrorText(j.szError).set("%s", req.ReplyMsg);
        WriteLog("%l0 Could not open saveset for read -> EXIT_NOCLOSE");
        j.result = -1;
        return false;
    }
    WriteLog("Opened saveset for read with blocksize %d", req.un.OpenClose.BlockSize);
    j.bdsi = req.bDSInterface;
    return true;
}

// The open saveset's block size, and the medium the start segment lies on.
bool take_block_size_and_medium(RetrJob& j) {
    MediaChangeState& mc = j.mc;
    RestoreContext& rc = j.rc;
    sTHREADDATA* s = j.s;
    BCK_MESSAGE& req = j.req;
    if (req.un.OpenClose.BlockSize == 0 && !j.ds && s != nullptr && s->iVMQBlockSize > 0) {
        // As for a backup: a reply without a block size leaves the login's in force.
        WriteLog("%l2 ktpd_vmq_retr_i: open reply without block size, keeping %d", s->iVMQBlockSize);
        req.un.OpenClose.BlockSize = s->iVMQBlockSize;
    }
    if (req.un.OpenClose.BlockSize == 0) {
        kx::ErrorText(j.szError).set("Opened saveset [%s] with block size 0", j.name.c_str());
        j.result = -1;
        return false;
    }
    j.block_size = req.un.OpenClose.BlockSize;
    if (s != nullptr) s->iVMQBlockSize = j.block_size;
    WriteLog("gui_curr_tape = %d, gui_first_tape = %d, uiTapeID = %d", mc.gui_curr_tape, mc.gui_first_tape, j.tape_number);
    if (mc.gui_curr_tape != 0 && mc.gi_folt_flag == 0 &&
        ((j.tape_number != 0 && j.tape_number != mc.gui_curr_tape) ||
         (mc.gui_first_tape != 0 && mc.gui_first_tape != mc.gui_curr_tape)) &&
        std::strlen(rc.gc_necessary_TapeLabel) > 1 && !j.ds) {
        if (ZUV_sync(mc, nullptr, rc.gc_necessary_TapeLabel) == 0) {
            mc.gui_curr_tape = mc.gui_new_tape;
            WriteLog("%l3 ktpd_vmq_retr_i: Success - gui_curr_tape = %d, gui_new_tape = %d", mc.gui_curr_tape, mc.gui_new_tape);
        } else {
            kx::ErrorText(j.szError).append(" ktpd_vmq_retr_i: Unsuccessful tape change");
        }
    }
    // The medium mounted for the start segment is the one in use: the reader finds its
    // segments in the segment file by this number when it positions.
    if (mc.gui_curr_tape == 0 && j.calc_tape != 0) mc.gui_curr_tape = j.calc_tape;
    return true;
}

// The segments' start offsets in the stream, as the segment file lists them.
std::map<int, std::uint64_t> segment_starts(const char* sgm_name) {
    std::map<int, std::uint64_t> starts;
    FILE* f = std::fopen(sgm_name, "r");
    if (f == nullptr) return starts;
    std::vector<char> line(32767);
    bool first = true;
    while (std::fgets(line.data(), static_cast<int>(line.size()), f) != nullptr) {
        if (std::exchange(first, false)) continue;
        strip_line(line.data());
        const SgmLine l = sgm_parse_line(line.data());
        std::uint64_t at = 0;
        if (l.fields > 2 && read_decimal(l.offset, kMaxStreamOffset, &at).empty())
            starts.emplace(static_cast<int>(l.segment), at);
    }
    std::fclose(f);
    return starts;
}

// The stream's size as the listing recorded it, when it is the size of the stored bytes
// the ranges count in (a compressed saveset stores fewer).
bool recorded_stream_size(const RetrJob& j, std::uint64_t* size) {
    if (!j.recorded.has_total || c_GetCompressLevel() != '0') return false;
    *size = j.recorded.total;
    return true;
}

// Every item line of the selection, before the header goes out: its numbers read, its
// range neither reversed nor overlapping nor behind the one before it in its segment,
// and inside the saveset as far as its listing tells. The file is left where the
// restore reads on (after the first item line).
bool check_selection(RetrJob& j, const std::string& first_item) {
    SelectionOrder order;
    const std::map<int, std::uint64_t> starts = segment_starts(j.rc.gc_sgm_name);
    std::uint64_t size = 0;
    const bool sized = recorded_stream_size(j, &size);
    auto check = [&](const std::string& line, std::size_t no) {
        SelectionRange r;
        std::string why = read_selection_line(line, &r);
        if (why.empty()) why = order.add(r, no);
        const auto seg = starts.find(r.segment);
        if (why.empty() && sized && seg != starts.end() && r.end > size - std::min(size, seg->second))
            why = "range " + std::to_string(r.start) + " to " + std::to_string(r.end) + " of segment " +
                  std::to_string(r.segment) + " lies beyond the recorded size of " + std::to_string(size) + " bytes";
        if (why.empty()) return true;
        why = "Selection of saveset [" + ktpd_one_line(j.name.substr(0, 64)) + "] refused: line " + std::to_string(no) +
              ": " + why;
        WriteLog("%l0 ktpd_vmq_retr_i: %s", why.c_str());
        return j.fail(why);
    };
    if (!check(first_item, 2)) return false;
    const long resume = std::ftell(j.sel.get());
    std::vector<char> line(32767);
    for (std::size_t no = 3; std::fgets(line.data(), static_cast<int>(line.size()), j.sel.get()) != nullptr; ++no) {
        if (line[0] != '"') break;
        strip_line(line.data());
        if (!check(line.data(), no)) return false;
    }
    if (resume < 0 || std::fseek(j.sel.get(), resume, SEEK_SET) != 0)
        return j.fail("Cannot read the selection of saveset [" + ktpd_one_line(j.name.substr(0, 64)) + "] again: " +
                      std::strerror(errno));
    j.ranged = true;
    j.asked = order.asked();
    return true;
}

// An offset restore: a length, and a range inside the saveset as its listing recorded it.
bool check_range_in_saveset(RetrJob& j) {
    if ((j.rc.gi_resto_flag & 1) != 0 || (j.numbers.offset == 0 && j.numbers.length == 0)) return true;
    const std::string who = "Restore of saveset [" + ktpd_one_line(j.name.substr(0, 64)) + "] refused: ";
    const std::uint64_t end = j.numbers.offset + j.numbers.length;
    std::uint64_t size = 0;
    std::string why;
    // An offset with length 0 is an empty range: no bytes, as the filter gives it.
    if (recorded_stream_size(j, &size) && end > size)
        why = who + "bytes " + std::to_string(j.numbers.offset) + " to " + std::to_string(end) +
              " lie beyond its recorded size of " + std::to_string(size) + " bytes";
    if (!why.empty()) {
        WriteLog("%l0 ktpd_vmq_retr_i: %s", why.c_str());
        return j.fail(why);
    }
    j.ranged = true;
    j.asked = j.numbers.length;
    return true;
}

// Ranges the saveset ended before: the restore fails, saying how much went out, as a
// ranged restore that failed on the way does.
void check_all_restored(RetrJob& j) {
    if (!j.ranged || (j.result == 0 && j.rc.filtered == j.asked)) return;
    if (j.result != 0) {
        char sent[96];
        std::snprintf(sent, sizeof sent, " (%llu of %llu bytes were sent)",
                      static_cast<unsigned long long>(j.rc.filtered), static_cast<unsigned long long>(j.asked));
        kx::ErrorText(j.szError).append(sent);
        return;
    }
    kx::ErrorText(j.szError).set(
        "Restore of saveset [%s] incomplete: the saveset ends before the bytes asked; %llu of %llu bytes were sent",
        ktpd_one_line(j.name.substr(0, 64)).c_str(), static_cast<unsigned long long>(j.rc.filtered),
        static_cast<unsigned long long>(j.asked));
    WriteLog("%l0 ktpd_vmq_retr_i: %s", j.szError);
    j.result = -1;
}

// A selective restore's first selection lines: the first is skipped, the second holds
// the first range. Then the header goes to the client.
bool read_first_selection_and_header(RetrJob& j) {
    if ((j.rc.gi_resto_flag & 1) != 0) {
        std::vector<char> line(32767);
        if (std::fgets(line.data(), static_cast<int>(line.size()), j.sel.get()) != nullptr) {
            strip_line(line.data());
            WriteLog("The first sel line is: %s", line.data());
        }
        if (std::fgets(line.data(), static_cast<int>(line.size()), j.sel.get()) == nullptr ||
            (strip_line(line.data()), line[0] == '\0'))
            return j.fail("Error: Invalid SEL line detected: line length is 0");
        WriteLog("The second sel line is: %s", line.data());
        j.held = parse_sel_line(line.data());
        if (!all_digits(j.held.start))
            return j.fail("Error: invalid line detected: offset1 [" + j.held.start + "] invalid");
        if (!all_digits(j.held.end))
            return j.fail("Error: invalid line detected: offset2 [" + j.held.end + "] invalid");
        WriteLog("ktpd_vmq_retr_i: fileoffset_1 %s fileoffset_2 %s", j.held.start.c_str(), j.held.end.c_str());
        if (!check_selection(j, line.data())) return false;
    }
    if (j.hdr != nullptr && !copy_file_to_client(j.hdr.get(), j.s, j.dump.get(), "header", j.szError)) {
        j.result = -1;
        return false;
    }
    return true;
}

// After a read that went well, the memorized range is where the next read may go on.
void memorize_range(RestoreContext& rc) {
    szSTR_ADD(rc.gci_file_offset_2, rc.gci_current_segment_offset, rc.gci_memorized_offset_1);
    char span[kOffsetLen];
    szSTR_SUB(rc.gci_offset_high, rc.gci_offset_low, span);
    char m2[kOffsetLen];
    szSTR_ADD(rc.gci_memorized_offset_1, span, m2);
    std::memcpy(rc.gci_memorized_offset_2, m2, kOffsetLen);
}

// Writes the selection lines of one segment and medium, from the held one on, to the
// sub-selection file. The line that begins the next chunk comes back in *next;
// *list_ended when the selection has no more lines. The last range's end offset, or
// nullopt when the sub-selection file cannot be created.
std::optional<std::string> write_chunk(RetrJob& j, int chunk_segment, const std::string& chunk_label, SelLine* next,
                                       bool* list_ended) {
    RestoreFile ssl(create_own_file(j.rc.gc_ssl_name, 0666));
    if (ssl == nullptr) {
        WriteLog("%l0 Cannot open the subsel file %s for write", j.rc.gc_ssl_name);
        kx::ErrorText(j.szError).set("Cannot open the subsel file %s for write", j.rc.gc_ssl_name);
        return std::nullopt;
    }
    std::string chunk_end = "0";
    for (;;) {
        std::fprintf(ssl.get(), "%s %s %s\n", j.held.head.c_str(), j.held.start.c_str(), j.held.end.c_str());
        WriteLog("%l5 Written to subsel file: %s", j.held.head.c_str());
        chunk_end = j.held.end;
        std::vector<char> line(32767);
        if (std::fgets(line.data(), static_cast<int>(line.size()), j.sel.get()) == nullptr) {
            *list_ended = true;
            break;
        }
        if (line[0] != '"') {
            WriteLog("ktpd_vmq_retr_i: Skip sel line [%s]", line.data());
            *list_ended = true;
            break;
        }
        *next = parse_sel_line(line.data());
        WriteLog("%l5 fileoffset_1 %s fileoffset_2 %s", next->start.c_str(), next->end.c_str());
        if (next->segment == chunk_segment && (next->label.empty() || next->label == chunk_label)) {
            j.held = *next;
            continue;
        }
        break;
    }
    return chunk_end;
}

// The medium of the next chunk, when it is another one. false when it cannot be mounted.
bool change_medium(RetrJob& j, const SelLine& next, std::string* chunk_label) {
    MediaChangeState& mc = j.mc;
    if (next.label.empty() || next.label == *chunk_label) return true;
    WriteLog("%l2 ktpd_vmq_retr_i: Before ZUV_sync from %s to %s, current %s", chunk_label->c_str(), next.label.c_str(),
             mc.gc_tape_label);
    if (next.label == mc.gc_next_tape_label) {
        mc.gui_curr_tape = mc.gui_new_tape;
        WriteLog("%l2 ktpd_vmq_retr_i: Tape already changed from %s to %s", chunk_label->c_str(), next.label.c_str());
        *chunk_label = next.label;
    } else if (ZUV_sync(mc, nullptr, next.label.c_str()) == 0) {
        mc.gui_curr_tape = mc.gui_new_tape;
        WriteLog("%l3 ktpd_vmq_retr_i: Successful tape change from %s to %s", chunk_label->c_str(), next.label.c_str());
        *chunk_label = next.label;
    } else {
        WriteLog("%l0 ktpd_vmq_retr_i: Unsuccessful tape change from %s to %s", chunk_label->c_str(),
                 next.label.c_str());
        kx::ErrorText(j.szError).append(" ktpd_vmq_retr_i: Unsuccessful tape change");
        j.result = -1;
        return false;
    }
    return true;
}

// A selective restore: one read per segment and medium, each from a sub-selection
// file of the ranges that lie there.
void restore_selection(RetrJob& j) {
    RestoreContext& rc = j.rc;
    int chunk_segment = j.held.segment;
    std::string chunk_label = j.held.label;
    bool list_ended = false;
    while (!list_ended) {
        SelLine next;
        const std::optional<std::string> chunk_end = write_chunk(j, chunk_segment, chunk_label, &next, &list_ended);
        if (!chunk_end) {
            j.result = -1;
            break;
        }
        const long chunk_blocks = std::atol(div_blocks(chunk_end->c_str(), j.block_size - 64).c_str()) + 1;
        WriteLog("%l4 Calling read_data_from_VMQ with i_start_segment %d, l_number_of_blocks %ld", chunk_segment,
                 chunk_blocks);
        const int r = iReadDataFromVMQ(j.ctx, 3, j.s, j.offset, j.name.c_str(), chunk_segment, chunk_blocks, 0,
                                       j.block_size, j.szError);
        WriteLog("%l5 Returned from read_data_from_VMQ with iRet = %d %s", r, j.szError);
        if (r == 0) memorize_range(rc);
        if (r < 0 || rc.gi_eobigsel != 0) {
            WriteLog("ktpd_vmq_retr_i: after read_data_from_VMQ: iRet = %d, gi_eobigsel = %d", r, rc.gi_eobigsel);
            j.result = r;
            break;
        }
        if (IsLogLevel(5)) {
            WriteLog("%l4 ktpd_vmq_retr_i: Log_Level DEBUG (5) so do not remove ssl file [%s]", rc.gc_ssl_name);
        } else {
            std::remove(rc.gc_ssl_name);
            WriteLog("%l4 ktpd_vmq_retr_i: Removed %s, i_next_rest_segm = %d", rc.gc_ssl_name, next.segment);
        }
        if (list_ended) break;
        chunk_segment = next.segment;
        j.ana.saveset.gui_curr_segment = static_cast<unsigned>(next.segment);
        std::strcpy(rc.gci_file_offset_1, "0");
        std::strcpy(rc.gci_file_offset_2, "0");
        if (!change_medium(j, next, &chunk_label)) break;
        j.held = next;
    }
}

// A whole or offset restore: one read per segment, as the segment file lists them; the
// whole stream, passed on as it is, must have the checksum its backup recorded.
void restore_whole(RetrJob& j) {
    RestoreContext& rc = j.rc;
    for (;;) {
        if (rc.gul_numblo_currseg == 0) {
            j.nblocks = j.remaining;
            j.remaining = 0;
        } else if (j.remaining == 0) {
            j.nblocks = static_cast<long>(rc.gul_numblo_currseg);
        } else if (static_cast<long>(rc.gul_numblo_currseg) < j.remaining) {
            j.nblocks = static_cast<long>(rc.gul_numblo_currseg);
            j.remaining -= j.nblocks;
        }
        WriteLog("%l5 Calling read_data_from_VMQ: i_start_segment %d, l_number_of_blocks %ld", j.start_segment,
                 j.nblocks);
        const int r = iReadDataFromVMQ(j.ctx, 3, j.s, j.offset, j.name.c_str(), j.start_segment, j.nblocks,
                                       j.prev_border, j.block_size, j.szError);
        j.nblocks = 0;
        if (r == 0) memorize_range(rc);
        if (r < 0 || rc.gi_eobigsel != 0) {
            WriteLog("ktpd_vmq_retr_i: after read_data_from_VMQ: iRet = %d, gi_eobigsel = %d", r, rc.gi_eobigsel);
            j.result = r;
            break;
        }
        if (rc.gul_numblo_currseg == 0) break;
        if (iCalculateFullRestore(j.ctx, &j.start_segment) == 1 || rc.gi_eobigsel != 0) break;
    }
    const bool whole = std::strcmp(j.offset, "0") == 0 && std::strcmp(j.length, "0") == 0 &&
                       (rc.gc_rest_opt[0] == '\0' || std::strcmp(rc.gc_rest_opt, "0") == 0) &&
                       !analyser_passes_restore(j.ana.saveset.gi_interp_flag) && j.hdr == nullptr;
    if (j.result == 0 && whole && j.recorded.error.empty() && j.recorded.has_checksum && j.s != nullptr &&
        static_cast<unsigned long>(j.s->lChkSum) != j.recorded.checksum) {
        kx::ErrorText(j.szError).set(
            "Checksum adler32:%lu of the restored data differs from adler32:%lu of its backup (saveset [%s])",
            static_cast<unsigned long>(j.s->lChkSum), j.recorded.checksum, j.name.c_str());
        WriteLog("%l0 ktpd_vmq_retr_i: %s", j.szError);
        j.result = -1;
    }
}

// Closes the side files and logs how the restore ended.
int finish_files(RetrJob& j) {
    for (RestoreFile* f : {&j.hdr, &j.trl, &j.sel, &j.dump}) f->reset();
    WriteLog(j.result != 0 ? "%l0 ktpd_vmq_retr_i: Ending with iRet = %d, szError = (%s)"
                           : "%l4 ktpd_vmq_retr_i: Ending with iRet = %d, szError = (%s)",
             j.result, j.szError);
    return j.result;
}

// The trailer to the client, the saveset closed and the medium marked ready. A client
// that does not take the trailer makes the restore fail; an earlier failure keeps its
// own reason.
int close_saveset(RetrJob& j) {
    AnaState& ana = j.ana;
    RestoreContext& rc = j.rc;
    sTHREADDATA* s = j.s;
    const AnalyserEntry* analyser = analyser_entry(ana.saveset.gi_interp_flag);
    if (j.trl == nullptr && analyser != nullptr && analyser->trailer_stem != nullptr && rc.gi_resto_flag != 0)
        j.trl.reset(std::fopen((j.dir + analyser->trailer_stem() + ".trl").c_str(), "r"));
    char trl_error[512] = "";
    bool trl_ok = true;
    if (j.trl != nullptr) {
        trl_ok = copy_file_to_client(j.trl.get(), s, j.dump.get(), "trailer", trl_error, sizeof trl_error);
    } else if (ana.saveset.gi_gen_trl_flag == 2 && ana.saveset.gi_gen_trl_len > 0) {
        WriteLog("%l5 Writing generated trailer %d %d", ana.saveset.gi_gen_trl_len, 0);
        if (!write_to_client(s, ana.saveset.gc_gen_trl_sbuffer,
                             static_cast<size_t>(ana.saveset.gi_gen_trl_len))) {
            const int err = errno;
            std::snprintf(trl_error, sizeof trl_error, "Cannot write the trailer to the client: (%d) %s", err,
                          std::strerror(err));
            WriteLog("%l0 ktpd_vmq_retr_i: %s", trl_error);
            trl_ok = false;
        }
        if (j.dump != nullptr)
            std::fwrite(ana.saveset.gc_gen_trl_sbuffer, 1,
                        static_cast<size_t>(ana.saveset.gi_gen_trl_len), j.dump.get());
    }
    if (!trl_ok) {
        if (j.result == 0) kx::ErrorText(j.szError).set("%s", trl_error);
        j.result = -1;
    }
    BCK_MESSAGE close{};
    close.un.OpenClose.Mode = READ;
    close.bDSInterface = j.bdsi;
    if (j.ds) s->sDSPerfInfo.iStatus = TH_IDLE;
    close_saveset_common(j.ctx.store, &close);
    if (j.ds) {
        std::strcpy(rc.gci_memorized_offset_1, "0");
        std::strcpy(rc.gci_memorized_offset_2, "0");
    }
    if (close.ReplyCode != eOK) {
        kx::ErrorText(j.szError).add_reason(close.ReplyMsg);
        j.result = -1;
    }
    kx::glbv_put(std::string("gv_") + "vmq_eom_" + j.ctx.session->gc_device_name, "READY");
    return finish_files(j);
}

}  // namespace

int ktpd_vmq_retr_i(TransferContext& ctx, sTHREADDATA* s, const char* cpArg, char* szError) {
    ctx.args = parse_transfer_args(cpArg, kRestoreArgMax);
    return ktpd_vmq_retr(ctx, s, szError);
}

int ktpd_vmq_retr(TransferContext& ctx, sTHREADDATA* s, char* szError) {
    szError[0] = '\0';
    WriteLog("Beginning ktpd_vmq_retr_i");
    ktpd_reset_transfer_state(ctx);
    analysers_reset_stream_state(ctx.ana);
    *ctx.restore = RestoreContext{};
    ctx.media.gc_operation = 1;
    // Fields past the cut would be lost, and a cut field read as another value.
    if (ctx.args.text.size() > kRestoreArgMax) {
        kx::ErrorText(szError).set("Restore argument of %zu characters is longer than the %zu a restore takes",
                                   ctx.args.text.size(), kRestoreArgMax);
        WriteLog("%l0 ktpd_vmq_retr_i: %s", szError);
        return -1;
    }
    RetrJob j(ctx, s, szError);
    j.name = j.field(1) != nullptr ? *j.field(1) : "";
    if (ctx.session->bVmqLoggedIn == 0 && j.name.rfind("COM_", 0) == 0) {
        const int st = ktpd_vmq_com_i(*ctx.session, "RETR", ctx.args.text.c_str(), s);
        WriteLog("ktpd_vmq_retr_i: COM section - i_comcall_status = %d", st);
        return st;
    }
    ktpd_take_saveset_name(ctx.media, j.name.c_str(), &j.req, s);
    if (!take_fields(j) || !take_options(j) || !check_names(j) || !complete_publication(j)) return finish_files(j);
    calculate_start(j);
    if (!open_side_files(j) || !check_first_medium(j) || !check_range_in_saveset(j) || !open_saveset_for_read(j))
        return finish_files(j);
    if (!take_block_size_and_medium(j) || !read_first_selection_and_header(j)) return close_saveset(j);
    if ((j.rc.gi_resto_flag & 1) != 0)
        restore_selection(j);
    else
        restore_whole(j);
    check_all_restored(j);
    return close_saveset(j);
}
