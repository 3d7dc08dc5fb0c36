#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/records/open_beneath.hpp"
#include "common/error_text.hpp"
#include "common/text_util.hpp"
#include "common/decimal_string.hpp"
#include "common/glbv.hpp"
#include "common/ini_functions.hpp"
#include "ktpd/io/com_transfer.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/client_stream.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/records/safe_name.hpp"
#include "ktpd/mediaserver/media_change.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

FILE* g_sgm = nullptr;  // segment file between iCalculateRestore and iCalculateFullRestore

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

int iCalculateRestore(BCK_MESSAGE* pMsg, const char* pszFileIndentifier, char* c_saveset_name,
                      const char* ci_SavesetOffset, const char* ci_dLength, int iVMQBlockSize, int* i_start_segment,
                      long* pl_number_of_blocks, long* pl_numblo_prev_segment) {
    AnaSaveset& sv = ana_state().saveset;
    gul_numblo_currseg = 0;
    gui_curr_tape = 0;
    gui_first_segment = 0;
    gui_first_tape = 0;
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
    std::strcpy(gci_current_segment_offset, "0");
    std::snprintf(gci_file_offset_1, kOffsetLen, "%s", ci_SavesetOffset);
    szSTR_ADD(ci_SavesetOffset, ci_dLength, gci_file_offset_2);
    const bool has_length = std::strcmp(ci_dLength, "0") != 0;
    if (has_length && F > 0) *pl_number_of_blocks = std::atol(div_blocks(gci_file_offset_2, F).c_str()) + 1;
    std::strcpy(gc_necessary_TapeLabel, "1");
    const std::string dir = listing_dir(false);
    std::string name = dir + pszFileIndentifier + ".dat";
    if (!file_exists(name)) name = dir + c_saveset_name + ".dat";
    std::snprintf(gc_sgm_name, sizeof gc_sgm_name, "%s", name.c_str());
    if (g_sgm != nullptr) std::fclose(g_sgm);
    g_sgm = std::fopen(name.c_str(), "r");
    if (g_sgm == nullptr) {
        if (pMsg != nullptr) {
            const int j = analyze_status(pMsg, 26, 0);
            (void)j;
            if ((gi_resto_flag & 1) != 0)
                std::snprintf(pMsg->ReplyMsg, sizeof pMsg->ReplyMsg, "Cannot open segment file [%s]", name.c_str());
        }
        return -2;
    }
    std::vector<char> line(32767);
    if (std::fgets(line.data(), static_cast<int>(line.size()), g_sgm) != nullptr) {
        strip_line(line.data());
        // "SAVESET: <name> TAPEID: <id> SEGMENT: <n>[ BLOCKSIZE: <size>]"
        const std::string first = line.data();
        const size_t t = first.rfind(" TAPEID: ");
        const size_t g = first.rfind(" SEGMENT: ");
        const size_t name_at = first.rfind("SAVESET: ", t) == 0 ? 9 : 0;
        if (t != std::string::npos) std::snprintf(c_saveset_name, 32767, "%s", first.substr(name_at, t - name_at).c_str());
        gui_first_tape = gui_curr_tape =
            t != std::string::npos ? static_cast<unsigned>(std::strtoul(first.c_str() + t + 9, nullptr, 10)) : 0;
        gui_first_segment = sv.gui_curr_segment =
            g != std::string::npos ? static_cast<unsigned>(std::strtoul(first.c_str() + g + 10, nullptr, 10)) : 0;
    }
    std::string prev_label;
    std::string last_offset = "0";
    bool at_end = true;
    bool first_line = true;
    while (std::fgets(gc_segm_line, sizeof gc_segm_line, g_sgm) != nullptr) {
        strip_line(gc_segm_line);
        std::snprintf(gc_necessary_TapeLabel, sizeof gc_necessary_TapeLabel, "%s",
                      first_line ? "" : prev_label.c_str());
        first_line = false;
        const SegLine sl = split_seg_line(gc_segm_line);
        prev_label = sl.has_label ? sl.label : "0";
        last_offset = sl.offset;
        if (iSTR_CMP(sl.offset.c_str(), ci_SavesetOffset) <= 0) {
            sv.gui_curr_segment = sl.segment;
            gui_curr_tape = sl.tape;
            gul_numblo_currseg = sl.blocks;
            std::snprintf(gci_current_segment_offset, kOffsetLen, "%s", sl.offset.c_str());
        } else {
            WriteLog("%l5 calculate_restore: reached required offset ci_SavesetOffset %s already in previous line",
                     ci_SavesetOffset);
            at_end = false;
            break;
        }
    }
    std::fclose(g_sgm);
    g_sgm = nullptr;
    gul_numblo_currseg = 0;
    if (at_end && !first_line) std::snprintf(gc_necessary_TapeLabel, sizeof gc_necessary_TapeLabel, "%s", prev_label.c_str());
    WriteLog("%l4 calculate_restore: Current label %s <> %s required tape label", gc_tape_label, gc_necessary_TapeLabel);
    *i_start_segment = static_cast<int>(sv.gui_curr_segment);
    szSTR_SUB(ci_SavesetOffset, gci_current_segment_offset, gci_file_offset_1);
    szSTR_ADD(gci_file_offset_1, ci_dLength, gci_file_offset_2);
    *pl_number_of_blocks = has_length && F > 0 ? std::atol(div_blocks(gci_file_offset_2, F).c_str()) + 1 : 0;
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

int iCalculateFullRestore(int* i_start_segment) {
    AnaSaveset& sv = ana_state().saveset;
    if (g_sgm == nullptr) {
        WriteLog("%l5 calculate_full_restore: Segment file not opened");
        return 1;
    }
    const SegLine sl = split_seg_line(gc_segm_line);
    sv.gui_curr_segment = sl.segment;
    gul_numblo_currseg = sl.blocks;
    std::strcpy(gci_file_offset_1, "0");
    if (std::strcmp(gci_file_offset_2, "0") != 0) {
        char t[kOffsetLen];
        szSTR_ADD(gci_file_offset_2, gci_current_segment_offset, t);
        szSTR_SUB(t, sl.offset.c_str(), gci_file_offset_2);
        if (gci_file_offset_2[0] == '-') {
            gi_eobigsel = 1;
            WriteLog("%l5 calc_full_rest: gci_file_offset_2 [%s] < 0 ==> set gi_eobigsel %d", gci_file_offset_2,
                     gi_eobigsel);
        }
    }
    std::snprintf(gci_current_segment_offset, kOffsetLen, "%s", sl.offset.c_str());
    if (gui_curr_tape != sl.tape) {
        WriteLog("%l4 calculate_full_restore: gui_curr_tape %u <> %u ui_tape_id -> mount %s", gui_curr_tape, sl.tape,
                 sl.label.c_str());
        if (ZUV_sync(ktpd_transfer_context().media, nullptr, sl.has_label ? sl.label.c_str() : nullptr) == 0) gui_curr_tape = gui_new_tape;
    }
    *i_start_segment = static_cast<int>(sv.gui_curr_segment);
    if (std::fgets(gc_segm_line, sizeof gc_segm_line, g_sgm) == nullptr) {
        std::fclose(g_sgm);
        g_sgm = nullptr;
        gul_numblo_currseg = 0;
    } else {
        strip_line(gc_segm_line);
    }
    return 0;
}

int ktpd_vmq_retr_i(sTHREADDATA* s, const char* cpArg, char* szError) {
    AnaSaveset& sv = ana_state().saveset;
    szError[0] = '\0';
    WriteLog("Beginning ktpd_vmq_retr_i");
    // 1.
    ktpd_reset_transfer_state();
    analysers_reset_stream_state();
    g_restore_selection = RestoreSelection{};
    gc_operation = 1;
    restore_reader_reset();
    BCK_MESSAGE req{};
    std::vector<char> arg(cpArg, cpArg + std::strlen(cpArg) + 1);
    // Fields.
    std::vector<std::string> fields;
    std::vector<bool> present;
    {
        const char* f = vmq_strtok(arg.data(), ':');
        while (f != nullptr && fields.size() < 9) {
            fields.emplace_back(f);
            f = vmq_strtok(nullptr, ':');
        }
    }
    auto field = [&](size_t k) -> const std::string* { return k - 1 < fields.size() ? &fields[k - 1] : nullptr; };
    const std::string name = field(1) != nullptr ? *field(1) : "";
    // 2. COM mode
    if (bVmqLoggedIn == 0 && name.rfind("COM_", 0) == 0) {
        const int st = ktpd_vmq_com_i("RETR", cpArg, s);
        WriteLog("ktpd_vmq_retr_i: COM section - i_comcall_status = %d", st);
        return st;
    }
    ktpd_take_saveset_name(name.c_str(), &req, s);
    // 3. fields 2 to 9
    char offset[kOffsetLen] = "0";
    if (field(2) != nullptr && !field(2)->empty()) std::snprintf(offset, sizeof offset, "%s", field(2)->c_str());
    WriteLog("Saveset Offset %s", ktpd_one_line(offset).c_str());
    std::snprintf(gc_rest_opt, sizeof gc_rest_opt, "%s", field(3) != nullptr ? field(3)->c_str() : "");
    unsigned tape_number = 0;
    gc_ktpd_label[0] = '\0';
    if (field(4) != nullptr) {
        const std::string& f4 = *field(4);
        if (f4.size() > 5) {
            std::snprintf(gc_ktpd_label, sizeof gc_ktpd_label, "%s", f4.c_str());
            tape_number = static_cast<unsigned>(std::strtoul(f4.substr(f4.size() - 5).c_str(), nullptr, 10));
        } else {
            tape_number = static_cast<unsigned>(std::strtoul(f4.c_str(), nullptr, 10));
        }
        WriteLog("ktpd_vmq_retr_i: Label/Tape ID from kbc: %s", ktpd_one_line(f4).c_str());
    }
    int segment_field = field(5) != nullptr ? std::atoi(field(5)->c_str()) : 0;
    if (field(5) != nullptr) sv.gui_curr_segment = static_cast<unsigned>(segment_field);
    WriteLog("ktpd_vmq_retr_i: Segment number from kbc: %d", segment_field);
    if (field(6) != nullptr) {
        std::string w = *field(6);
        for (char& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A word the table does not know is read as MTF.
        const AnalyserEntry* interpreter = interpreter_entry(w);
        sv.gi_interp_flag = interpreter != nullptr ? interpreter->kind : kInterpMtf;
        WriteLog("c_interp = %s", ktpd_one_line(w).c_str());
    }
    if (field(7) != nullptr) {
        WriteLog("Reserved [%s]", ktpd_one_line(*field(7)).c_str());
        if (gc_ktpd_label[0] == '\0') std::snprintf(gc_ktpd_label, sizeof gc_ktpd_label, "%s", field(7)->c_str());
    }
    char length[kOffsetLen] = "0";
    if (field(8) != nullptr && !field(8)->empty()) std::snprintf(length, sizeof length, "%s", field(8)->c_str());
    WriteLog("Saveset Length %s", ktpd_one_line(length).c_str());
    if (std::strcmp(length, "0") != 0 && s != nullptr) {
        s->ullRestoreSize = std::strtoull(length, nullptr, 10);
        WriteLog("Restore data size %llu", static_cast<unsigned long long>(s->ullRestoreSize));
    }
    const std::string info = field(9) != nullptr ? *field(9) : "";
    WriteLog("Restore info [%s]", ktpd_one_line(info).c_str());
    std::snprintf(gc_tape_label, sizeof gc_tape_label, "%s", gc_ktpd_label);
    // 4. options
    FILE* dump = nullptr;
    FILE* sel = nullptr;
    FILE* hdr = nullptr;
    FILE* trl = nullptr;
    int result = 0;
    auto finish_files = [&]() {
        for (FILE** f : {&hdr, &trl, &sel, &dump})
            if (*f != nullptr) {
                std::fclose(*f);
                *f = nullptr;
            }
        WriteLog(result != 0 ? "%l0 ktpd_vmq_retr_i: Ending with iRet = %d, szError = (%s)"
                             : "%l4 ktpd_vmq_retr_i: Ending with iRet = %d, szError = (%s)",
                 result, szError);
        return result;
    };
    int value = 0;
    gi_dump_flag = 0;
    gi_folt_flag = 0;
    sv.gi_flat_flag = 0;
    gi_nocpio_flag = 0;
    if (gc_rest_opt[0] != '\0' && std::isalpha(static_cast<unsigned char>(gc_rest_opt[0]))) {
        const std::string o = gc_rest_opt;
        auto has = [&](char ch) { return o.find(ch) != std::string::npos; };
        if (has('s') && has('f')) {
            WriteLog("%l0 Invalid option combination - sf (sel and full restore)");
            kx::ErrorText(szError).set("Invalid option combination - sf (sel and full restore)");
            result = -1;
            return finish_files();
        }
        if (has('p') && has('t')) {
            WriteLog("%l0 Invalid option combination - pt (plain and tree restore)");
            kx::ErrorText(szError).set("Invalid option combination - pt (plain and tree restore)");
            result = -1;
            return finish_files();
        }
        value = (has('s') ? 1 : 0) + (has('d') ? 2 : 0) + (has('p') ? 4 : 0) + (has('n') ? 8 : 0) + (has('m') ? 16 : 0);
    } else {
        value = std::atoi(gc_rest_opt);
    }
    if (value >= 16 && value <= 31) {
        gi_nocpio_flag = 1;
        value -= 16;
    }
    if (value >= 8 && value <= 15) {
        gi_folt_flag = 1;
        value -= 8;
    }
    if (value >= 4 && value <= 7) {
        sv.gi_flat_flag = 1;
        value -= 4;
    }
    if (value >= 2 && value <= 3) {
        gi_dump_flag = 1;
        value -= 2;
    }
    gi_resto_flag = value;
    if (gi_nocpio_flag != 0) sv.gi_flat_flag = 0;
    WriteLog("Restore Options %s %d", ktpd_one_line(gc_rest_opt).c_str(), gi_resto_flag);
    if (std::strchr(gc_rest_opt, 'f') != nullptr && std::isalpha(static_cast<unsigned char>(gc_rest_opt[0])) &&
        (std::strcmp(offset, "0") != 0 || std::strcmp(length, "0") != 0)) {
        gi_offset_flag = 1;
    } else {
        gi_offset_flag = 0;
    }
    WriteLog("Restore Options full '%s' with offset '%s' and/or length '%s' -> gi_offset_flag %d",
             ktpd_one_line(gc_rest_opt).c_str(), ktpd_one_line(offset).c_str(), ktpd_one_line(length).c_str(),
             gi_offset_flag);
    if (gi_dump_flag != 0) dump = ktpd_open_dump_file();
    // 5. file identifier
    std::string id = name;
    {
        size_t from = 0;
        while (from <= info.size()) {
            const size_t at = info.find(',', from);
            const std::string item = info.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (item.rfind("restore_id=", 0) == 0) {
                id = item.substr(11) + "_" + name;
                break;
            }
            if (at == std::string::npos) break;
            from = at + 1;
        }
    }
    // Client names become file names: refused before anything is read or created.
    {
        std::string why = ktpd_check_name("saveset name", name, listing_dir(true));
        if (why.empty()) why = ktpd_check_name("restore id", id, listing_dir(true));
        if (why.empty()) why = ktpd_check_name("label", gc_ktpd_label, "", true);
        if (!why.empty()) {
            WriteLog("%l0 ktpd_vmq_retr_i: %s", why.c_str());
            kx::ErrorText(szError).set("%s", why.c_str());
            result = -1;
            return finish_files();
        }
    }
    // 6. block size
    const bool ds = s != nullptr && s->BDSInitialized != 0;
    if (s != nullptr) {
        WriteLog("%l4 ktpd_vmq_retr_i: check VMQBlockSize %d", s->iVMQBlockSize);
        if (s->iVMQBlockSize <= 0) {
            WriteLog("ktpd_vmq_retr_i: VMQBlockSize 0 >> set VMQBlockSize %d to %d", s->iVMQBlockSize, 65536);
            s->iVMQBlockSize = 65536;
        }
    }
    int block_size = s != nullptr ? s->iVMQBlockSize : 65536;
    if (ds) block_size = kDsBlockSize;
    // 7. start segment and block count
    std::vector<char> svs_name(32767, '\0');
    std::snprintf(svs_name.data(), svs_name.size(), "%s", name.c_str());
    int start_segment = 0;
    long nblocks = 0;
    long prev_border = 0;
    if (iCalculateRestore(&req, id.c_str(), svs_name.data(), offset, length, block_size, &start_segment, &nblocks,
                          &prev_border) != 0) {
        kx::ErrorText(szError).set("%s", req.ReplyMsg);
        if (ds) start_segment = 1;
        WriteLog("ktpd_vmq_retr_i: BDSInitialized %d ==> i_start_segment %d", ds ? 1 : 0, start_segment);
    }
    long remaining = nblocks;
    if (segment_field == 0) segment_field = start_segment;
    // 8. cpio consistency mode
    sv.gi_cpio_skip_flag = 0;
    sv.gi_cpio_stop_flag = 0;
    // Set means set to any value.
    if (kx::glbv_get_or_empty("gv_restore_no_abort").empty()) {
        std::strcpy(sv.gc_cpio_restore, "stop");
    } else if (!kx::glbv_get_or_empty("gv_restore_no_junk").empty()) {
        std::strcpy(sv.gc_cpio_restore, "skip");
    } else {
        std::strcpy(sv.gc_cpio_restore, "all");
    }
    WriteLog("ktpd_vmq_retr_i: gc_cpio_restore is set to (%s)", sv.gc_cpio_restore);
    // 9. names
    const std::string dir = listing_dir(true);
    std::snprintf(gc_listing_dir, sizeof gc_listing_dir, "%s", dir.c_str());
    std::snprintf(gc_ssl_name, sizeof gc_ssl_name, "%s%s.ssl", dir.c_str(), id.c_str());
    std::string sel_name = dir + id + ".sel";
    if (!file_exists(sel_name)) {
        WriteLog("%l5 ktpd_vmq_rest_i: gc_sel_name = %s missing. Fall back to saveset_id based name", sel_name.c_str());
        sel_name = dir + name + ".sel";
    }
    const std::string hdr_name = dir + name + ".hdr";
    const std::string trl_name = dir + name + ".trl";
    // 10. selective restore files
    if ((gi_resto_flag & 1) != 0) {
        sel = std::fopen(sel_name.c_str(), "r");
        if (sel == nullptr) {
            const int err = errno;
            WriteLog("%l0 Could not open the sel file for read: (%d) %s", err, std::strerror(err));
            kx::ErrorText(szError).set("Cannot open the sel file [%s] for read: (%d) %s", sel_name.c_str(), err,
                          std::strerror(err));
            result = -1;
            return finish_files();
        }
        hdr = std::fopen(hdr_name.c_str(), "rb");
        if (hdr == nullptr)
            WriteLog(errno == ENOENT ? "The optional header file does not exist"
                                     : "Could not open the hdr file for read: (%d) %s",
                     errno, std::strerror(errno));
        trl = std::fopen(trl_name.c_str(), "r");
        if (trl == nullptr) {
            WriteLog(errno == ENOENT ? "The optional trailer file does not exist"
                                     : "Could not open the trl file for read: (%d) %s",
                     errno, std::strerror(errno));
            sv.gi_gen_trl_flag = 1;
        }
    }
    // 11. first medium
    WriteLog("%l4 ktpd_vmq_retr_i: first tape %u, first segment %u", gui_first_tape, gui_first_segment);
    if (gui_first_tape == 0) gui_first_tape = tape_number;
    if (gui_first_tape == 0 && !ds) {
        // An unknown saveset ends here: no segment file and no tape id from the client.
        if (szError[0] == '\0')
            kx::ErrorText(szError).set("No first tape known for saveset [%s]: no segment file [%s]", name.c_str(),
                                       gc_sgm_name);
        result = -1;
        return finish_files();
    }
    if (gui_first_segment == 0) gui_first_segment = static_cast<unsigned>(segment_field);
    if (gui_first_segment == 0 && !ds) {
        if (szError[0] == '\0') kx::ErrorText(szError).set("No first segment known for saveset [%s]", name.c_str());
        result = -1;
        return finish_files();
    }
    // A media-server saveset whose backup failed holds the blocks up to the failure:
    // it is not restored as if it were whole.
    const ListingTrailer recorded = read_listing_trailer(dir + name + ".lis");
    if (!ds) {
        if (recorded.listing && !recorded.trailer) {
            kx::ErrorText(szError).set("Backup of saveset [%s] did not complete", name.c_str());
            WriteLog("%l0 ktpd_vmq_retr_i: %s", szError);
            result = -1;
            return finish_files();
        }
        if (!recorded.error.empty()) {
            kx::ErrorText(szError).set("Backup of saveset [%s] failed: %s", name.c_str(), recorded.error.c_str());
            WriteLog("%l0 ktpd_vmq_retr_i: %s", szError);
            result = -1;
            return finish_files();
        }
    }
    // 12. open request
    unsigned calc_tape = 0;  // the medium the segment file names for the start segment
    req = BCK_MESSAGE{};
    req.un.OpenClose.Mode = READ;
    req.bDSInterface = s != nullptr ? s->BDSInitialized : 0;
    std::snprintf(req.un.OpenClose.SavesetName, sizeof req.un.OpenClose.SavesetName, "%s", name.c_str());
    if (ds) {
        req.un.OpenClose.Id = gui_first_tape;
        std::snprintf(req.un.OpenClose.TapeLabel, sizeof req.un.OpenClose.TapeLabel, "%s",
                      std::strlen(gc_tape_label) <= 4 ? gc_necessary_TapeLabel : gc_tape_label);
        WriteLog("%l4 ktpd_vmq_retr_i: DataStore: media label [%s]", req.un.OpenClose.TapeLabel);
        DSSavesetStruct* p = DSSavesetStructPtr();
        const AnalyserEntry* interpreter = interpreter_entry(sv.gi_interp_flag);
        p->sSavesetInfo.iInfoFile = interpreter != nullptr && !interpreter->side_files ? 0 : 1;
        s->sDSPerfInfo.iStatus = TH_RESTORE;
        s->sDSPerfInfo.llBytesTransferred = 0;
        s->sDSPerfInfo.StartTime = std::time(nullptr);
        DSInfoStruct* ch = DSInfoStructPtr();
        std::snprintf(s->sDSPerfInfo.szDataStoreName, sizeof s->sDSPerfInfo.szDataStoreName, "%s",
                      ch != nullptr ? ch->szDeviceName : "");
        p->iBlockSize = kDsBlockSize;
        s->iVMQBlockSize = kDsBlockSize;
    } else {
        if (std::strlen(gc_necessary_TapeLabel) > 1) {
            calc_tape = gui_curr_tape;
            gc_tape_label[0] = '\0';
            gui_curr_tape = 0;
            if (gi_folt_flag != 0) {
                WriteLog("FTF -> use loaded tape %s gc_ktpd_label", gc_ktpd_label);
            } else {
                if (std::strcmp(gc_necessary_TapeLabel, gc_ktpd_label) == 0) {
                    WriteLog("%l4 ktpd_vmq_retr_i: Data is on label from RETR command %s", gc_ktpd_label);
                } else {
                    gi_folt_flag = 1;
                    WriteLog("%l4 ktpd_vmq_retr_i: Use FTF true to open_saveset on following tape");
                }
                WriteLog("%l4 ktpd_vmq_retr_i: Mount required tape label %s", gc_necessary_TapeLabel);
                mountTape(ktpd_transfer_context().media, gc_necessary_TapeLabel);
            }
        }
        const uint32_t two[2] = {gui_first_tape, gui_first_segment};
        std::memcpy(&req.un.OpenClose.Id, two, sizeof two);
        WriteLog("%l4 ktpd_vmq_retr_i: Fill saveset ID with first tape %u, first segm %u", gui_first_tape,
                 gui_first_segment);
    }
    req.un.OpenClose.FollowingTapeFlag = gi_folt_flag != 0;
    WriteLog(gi_folt_flag != 0 ? "ktpd_vmq_retr_i: Open saveset for read with FTF true"
                               : "Going to open saveset for read with FTF false");
    // 13. open
    open_saveset_common(&req);
    if (req.ReplyCode == eFAILURE) {
        kx::ErrorText(szError).set("%s", req.ReplyMsg);
        WriteLog("%l0 Could not open saveset for read -> EXIT_NOCLOSE");
        result = -1;
        return finish_files();
    }
    WriteLog("Opened saveset for read with blocksize %d", req.un.OpenClose.BlockSize);
    const int bdsi = req.bDSInterface;
    auto end_job = [&]() {
        // 20. trailer, close, READY
        const AnalyserEntry* analyser = analyser_entry(sv.gi_interp_flag);
        if (trl == nullptr && analyser != nullptr && analyser->trailer_stem != nullptr && gi_resto_flag != 0)
            trl = std::fopen((dir + analyser->trailer_stem() + ".trl").c_str(), "r");
        // A client that does not take the trailer makes the restore fail; an earlier
        // failure keeps its own reason.
        char trl_error[512] = "";
        bool trl_ok = true;
        if (trl != nullptr) {
            trl_ok = copy_file_to_client(trl, s, dump, "trailer", trl_error, sizeof trl_error);
        } else if (sv.gi_gen_trl_flag == 2 && sv.gi_gen_trl_len > 0) {
            WriteLog("%l5 Writing generated trailer %d %d", sv.gi_gen_trl_len, 0);
            if (!write_to_client(s, sv.gc_gen_trl_sbuffer, static_cast<size_t>(sv.gi_gen_trl_len))) {
                const int err = errno;
                std::snprintf(trl_error, sizeof trl_error, "Cannot write the trailer to the client: (%d) %s", err,
                              std::strerror(err));
                WriteLog("%l0 ktpd_vmq_retr_i: %s", trl_error);
                trl_ok = false;
            }
            if (dump != nullptr) std::fwrite(sv.gc_gen_trl_sbuffer, 1, static_cast<size_t>(sv.gi_gen_trl_len), dump);
        }
        if (!trl_ok) {
            if (result == 0) kx::ErrorText(szError).set("%s", trl_error);
            result = -1;
        }
        BCK_MESSAGE close{};
        close.un.OpenClose.Mode = READ;
        close.bDSInterface = bdsi;
        if (ds) s->sDSPerfInfo.iStatus = TH_IDLE;
        close_saveset_common(&close);
        if (ds) {
            std::strcpy(gci_memorized_offset_1, "0");
            std::strcpy(gci_memorized_offset_2, "0");
        }
        if (close.ReplyCode != eOK) {
            kx::ErrorText(szError).add_reason(close.ReplyMsg);
            result = -1;
        }
        kx::glbv_put(std::string("gv_") + "vmq_eom_" + gc_device_name, "READY");
        return finish_files();
    };
    if (req.un.OpenClose.BlockSize == 0 && !ds && s != nullptr && s->iVMQBlockSize > 0) {
        // As for a backup: a reply without a block size leaves the login's in force.
        WriteLog("%l2 ktpd_vmq_retr_i: open reply without block size, keeping %d", s->iVMQBlockSize);
        req.un.OpenClose.BlockSize = s->iVMQBlockSize;
    }
    if (req.un.OpenClose.BlockSize == 0) {
        kx::ErrorText(szError).set("Opened saveset [%s] with block size 0", name.c_str());
        result = -1;
        return end_job();
    }
    block_size = req.un.OpenClose.BlockSize;
    if (s != nullptr) s->iVMQBlockSize = block_size;
    // 14. medium check
    WriteLog("gui_curr_tape = %d, gui_first_tape = %d, uiTapeID = %d", gui_curr_tape, gui_first_tape, tape_number);
    if (gui_curr_tape != 0 && gi_folt_flag == 0 &&
        ((tape_number != 0 && tape_number != gui_curr_tape) || (gui_first_tape != 0 && gui_first_tape != gui_curr_tape)) &&
        std::strlen(gc_necessary_TapeLabel) > 1 && !ds) {
        if (ZUV_sync(ktpd_transfer_context().media, nullptr, gc_necessary_TapeLabel) == 0) {
            gui_curr_tape = gui_new_tape;
            WriteLog("%l3 ktpd_vmq_retr_i: Success - gui_curr_tape = %d, gui_new_tape = %d", gui_curr_tape, gui_new_tape);
        } else {
            kx::ErrorText(szError).append(" ktpd_vmq_retr_i: Unsuccessful tape change");
        }
    }
    // The medium mounted for the start segment is the one in use: the reader finds its
    // segments in the segment file by this number when it positions.
    if (gui_curr_tape == 0 && calc_tape != 0) gui_curr_tape = calc_tape;
    // 15. first selection line and header
    SelLine held;
    bool list_ended = false;
    if ((gi_resto_flag & 1) != 0) {
        std::vector<char> line(32767);
        if (std::fgets(line.data(), static_cast<int>(line.size()), sel) != nullptr) {
            strip_line(line.data());
            WriteLog("The first sel line is: %s", line.data());
        }
        if (std::fgets(line.data(), static_cast<int>(line.size()), sel) == nullptr ||
            (strip_line(line.data()), line[0] == '\0')) {
            kx::ErrorText(szError).set("Error: Invalid SEL line detected: line length is 0");
            result = -1;
            return end_job();
        }
        WriteLog("The second sel line is: %s", line.data());
        held = parse_sel_line(line.data());
        if (!all_digits(held.start)) {
            kx::ErrorText(szError).set("Error: invalid line detected: offset1 [%s] invalid", held.start.c_str());
            result = -1;
            return end_job();
        }
        if (!all_digits(held.end)) {
            kx::ErrorText(szError).set("Error: invalid line detected: offset2 [%s] invalid", held.end.c_str());
            result = -1;
            return end_job();
        }
        WriteLog("ktpd_vmq_retr_i: fileoffset_1 %s fileoffset_2 %s", held.start.c_str(), held.end.c_str());
    }
    if (hdr != nullptr && !copy_file_to_client(hdr, s, dump, "header", szError)) {
        result = -1;
        return end_job();
    }
    if ((gi_resto_flag & 1) != 0) {
        // 16. selective restore, one chunk per segment and medium
        int chunk_segment = held.segment;
        std::string chunk_label = held.label;
        while (!list_ended) {
            FILE* ssl = create_own_file(gc_ssl_name, 0666);
            if (ssl == nullptr) {
                WriteLog("%l0 Cannot open the subsel file %s for write", gc_ssl_name);
                kx::ErrorText(szError).set("Cannot open the subsel file %s for write", gc_ssl_name);
                result = -1;
                break;
            }
            std::string chunk_end = "0";
            SelLine next;
            for (;;) {
                std::fprintf(ssl, "%s %s %s\n", held.head.c_str(), held.start.c_str(), held.end.c_str());
                WriteLog("%l5 Written to subsel file: %s", held.head.c_str());
                chunk_end = held.end;
                std::vector<char> line(32767);
                if (std::fgets(line.data(), static_cast<int>(line.size()), sel) == nullptr) {
                    list_ended = true;
                    break;
                }
                if (line[0] != '"') {
                    WriteLog("ktpd_vmq_retr_i: Skip sel line [%s]", line.data());
                    list_ended = true;
                    break;
                }
                next = parse_sel_line(line.data());
                WriteLog("%l5 fileoffset_1 %s fileoffset_2 %s", next.start.c_str(), next.end.c_str());
                if (next.segment == chunk_segment && (next.label.empty() || next.label == chunk_label)) {
                    held = next;
                    continue;
                }
                break;
            }
            std::fclose(ssl);
            const long chunk_blocks = std::atol(div_blocks(chunk_end.c_str(), block_size - 64).c_str()) + 1;
            WriteLog("%l4 Calling read_data_from_VMQ with i_start_segment %d, l_number_of_blocks %ld", chunk_segment,
                     chunk_blocks);
            const int r = iReadDataFromVMQ(3, s, offset, name.c_str(), chunk_segment, chunk_blocks, 0, block_size, szError);
            WriteLog("%l5 Returned from read_data_from_VMQ with iRet = %d %s", r, szError);
            if (r == 0) {
                szSTR_ADD(gci_file_offset_2, gci_current_segment_offset, gci_memorized_offset_1);
                char span[kOffsetLen];
                szSTR_SUB(gci_offset_high, gci_offset_low, span);
                char m2[kOffsetLen];
                szSTR_ADD(gci_memorized_offset_1, span, m2);
                std::memcpy(gci_memorized_offset_2, m2, kOffsetLen);
            }
            if (r < 0 || gi_eobigsel != 0) {
                WriteLog("ktpd_vmq_retr_i: after read_data_from_VMQ: iRet = %d, gi_eobigsel = %d", r, gi_eobigsel);
                result = r;
                break;
            }
            if (IsLogLevel(5)) {
                WriteLog("%l4 ktpd_vmq_retr_i: Log_Level DEBUG (5) so do not remove ssl file [%s]", gc_ssl_name);
            } else {
                std::remove(gc_ssl_name);
                WriteLog("%l4 ktpd_vmq_retr_i: Removed %s, i_next_rest_segm = %d", gc_ssl_name, next.segment);
            }
            if (list_ended) break;
            chunk_segment = next.segment;
            sv.gui_curr_segment = static_cast<unsigned>(next.segment);
            std::strcpy(gci_file_offset_1, "0");
            std::strcpy(gci_file_offset_2, "0");
            if (!next.label.empty() && next.label != chunk_label) {
                WriteLog("%l2 ktpd_vmq_retr_i: Before ZUV_sync from %s to %s, current %s", chunk_label.c_str(),
                         next.label.c_str(), gc_tape_label);
                if (next.label == gc_next_tape_label) {
                    gui_curr_tape = gui_new_tape;
                    WriteLog("%l2 ktpd_vmq_retr_i: Tape already changed from %s to %s", chunk_label.c_str(),
                             next.label.c_str());
                    chunk_label = next.label;
                } else if (ZUV_sync(ktpd_transfer_context().media, nullptr, next.label.c_str()) == 0) {
                    gui_curr_tape = gui_new_tape;
                    WriteLog("%l3 ktpd_vmq_retr_i: Successful tape change from %s to %s", chunk_label.c_str(),
                             next.label.c_str());
                    chunk_label = next.label;
                } else {
                    WriteLog("%l0 ktpd_vmq_retr_i: Unsuccessful tape change from %s to %s", chunk_label.c_str(),
                             next.label.c_str());
                    kx::ErrorText(szError).append(" ktpd_vmq_retr_i: Unsuccessful tape change");
                    result = -1;
                    break;
                }
            }
            held = next;
        }
    } else {
        // 17. whole or offset restore
        for (;;) {
            if (gul_numblo_currseg == 0) {
                nblocks = remaining;
                remaining = 0;
            } else if (remaining == 0) {
                nblocks = static_cast<long>(gul_numblo_currseg);
            } else if (static_cast<long>(gul_numblo_currseg) < remaining) {
                nblocks = static_cast<long>(gul_numblo_currseg);
                remaining -= nblocks;
            }
            WriteLog("%l5 Calling read_data_from_VMQ: i_start_segment %d, l_number_of_blocks %ld", start_segment,
                     nblocks);
            const int r = iReadDataFromVMQ(3, s, offset, name.c_str(), start_segment, nblocks, prev_border, block_size, szError);
            nblocks = 0;
            if (r == 0) {
                szSTR_ADD(gci_file_offset_2, gci_current_segment_offset, gci_memorized_offset_1);
                char span[kOffsetLen];
                szSTR_SUB(gci_offset_high, gci_offset_low, span);
                szSTR_ADD(gci_memorized_offset_1, span, gci_memorized_offset_2);
            }
            if (r < 0 || gi_eobigsel != 0) {
                WriteLog("ktpd_vmq_retr_i: after read_data_from_VMQ: iRet = %d, gi_eobigsel = %d", r, gi_eobigsel);
                result = r;
                break;
            }
            if (gul_numblo_currseg == 0) break;
            if (iCalculateFullRestore(&start_segment) == 1 || gi_eobigsel != 0) break;
        }
        // The whole stream, passed on as it is, has the checksum its completed backup
        // recorded; anything else is not what was backed up.
        const bool whole = std::strcmp(offset, "0") == 0 && std::strcmp(length, "0") == 0 &&
                           (gc_rest_opt[0] == '\0' || std::strcmp(gc_rest_opt, "0") == 0) &&
                           !analyser_passes_restore(sv.gi_interp_flag) && hdr == nullptr;
        if (result == 0 && whole && recorded.error.empty() && recorded.has_checksum && s != nullptr &&
            static_cast<unsigned long>(s->lChkSum) != recorded.checksum) {
            kx::ErrorText(szError).set(
                "Checksum adler32:%lu of the restored data differs from adler32:%lu of its backup (saveset [%s])",
                static_cast<unsigned long>(s->lChkSum), recorded.checksum, name.c_str());
            WriteLog("%l0 ktpd_vmq_retr_i: %s", szError);
            result = -1;
        }
    }
    return end_job();
}
