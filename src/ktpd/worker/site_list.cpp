#include "ktpd/worker/site_list.hpp"
#include "ktpd/records/open_beneath.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "common/ini_functions.hpp"
#include "common/kx_states.hpp"
#include "common/strings.hpp"
#include "ktpd/io/restore_listing.hpp"
#include "ktpd/listing/analysers.hpp"
#include "ktpd/listing/lis_file.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/records/safe_name.hpp"
#include "ktpd/records/vmq_records.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

constexpr const char* kFn = "ktpd_list_saveset";

void reply(sTHREADDATA* s, const char* fmt, const char* arg) {
    snprintf(s->szReply, sizeof s->szReply, fmt, arg);
}

// Work names of a rebuild: hidden beside the saveset's files, apart from a backup's.
constexpr const char* kWorkPrefix = ".relist-";

void remove_work_files(const LIS_FILE_NAMES& work) {
    ::unlink(work.szLis);
    ::unlink(work.szDat);
}

}  // namespace

int is_digit_string(const char* str) {
    if (str == nullptr) return 0;
    for (const char* p = str; *p != '\0'; ++p)
        if (*p < '0' || *p > '9') return 0;
    return 1;
}

int ktpd_check_saveset_format(const char* cpSaveset) {
    if (cpSaveset == nullptr) return 0;
    // One scratch buffer as long as the argument takes every text conversion.
    std::vector<char> scratch(std::strlen(cpSaveset) + 1);
    char* t = scratch.data();
    int n = 0;
    const int got = sscanf(cpSaveset, "%[^@]@%[^:]:%d:%[^:]:%[^:]:%d:%[^:]", t, t, &n, t, t, &n, t);
    return got == 7 ? 1 : 0;
}

int ktpd_list_saveset(TransferContext& ctx, sTHREADDATA* spThreadData, const char* cpSaveset) {
    if (spThreadData == nullptr) return -1;
    sTHREADDATA* s = spThreadData;
    s->szReply[0] = '\0';
    std::string arg = cpSaveset != nullptr ? cpSaveset : "";
    // Items 0..4 end at the next ':'; item 5 is the rest.
    std::string items[6];
    size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t c = arg.find(':', at);
        if (c == std::string::npos) {
            reply(s, "Could not parse saveset names: %s", arg.c_str());
            WriteLog("%l0 %s: Could not parse saveset names: %s", kFn, arg.c_str());
            return -1;
        }
        items[i] = arg.substr(at, c - at);
        at = c + 1;
    }
    items[5] = arg.substr(at);
    WriteLog("%s: Parse arguments - Saveset Name = %s", kFn, items[0].c_str());
    // The saveset name becomes the file names of the listing: refused before any use.
    char lis_dir[128] = "";
    lis_get_directory(lis_dir, sizeof lis_dir);
    if (const std::string why = ktpd_check_name("saveset name", items[0], lis_dir); !why.empty()) {
        reply(s, "%s", why.c_str());
        WriteLog("%l0 %s: %s", kFn, why.c_str());
        return -1;
    }
    if (!is_digit_string(items[1].c_str())) {
        reply(s, "Incorrect saveset offset not number: %s", items[1].c_str());
        WriteLog("%l0 %s: Incorrect saveset offset not number: %s", kFn, items[1].c_str());
        return -1;
    }
    WriteLog("%s: Parse arguments - Saveset Offset = %s", kFn, items[1].c_str());
    const std::string& label = items[3];
    const std::string tape_text = label.size() < 6 ? label : label.substr(label.size() - 5);
    if (!is_digit_string(tape_text.c_str())) {
        reply(s, "Incorrect Tape Id format: %s", tape_text.c_str());
        WriteLog("%l0 %s: Incorrect Tape Id format: %s", kFn, tape_text.c_str());
        return -1;
    }
    const uint32_t tape = static_cast<uint32_t>(std::strtoul(tape_text.c_str(), nullptr, 10));
    WriteLog("%s: Parse arguments - Tape Id = %d", kFn, static_cast<int>(tape));
    WriteLog("%s: Parse arguments - TapeLabel = %s", kFn, label.c_str());
    if (!is_digit_string(items[4].c_str()) || items[4].size() > 9) {
        reply(s, "Incorrect Start Segment format: %s", items[4].c_str());
        WriteLog("%l0 %s: Incorrect Start Segment format: %s", kFn, items[4].c_str());
        return -1;
    }
    const uint32_t start_segment = static_cast<uint32_t>(std::strtoul(items[4].c_str(), nullptr, 10));
    WriteLog("%s: Parse arguments - Start Segment = %d", kFn, static_cast<int>(start_segment));
    // The word as it stands; "none" names nothing to list.
    const AnalyserEntry* interpreter = interpreter_entry(items[5]);
    if (interpreter == nullptr || interpreter->kind == kInterpNone) {
        reply(s, "Unknown interpreter [%s]", items[5].c_str());
        WriteLog("%l0 %s: Unknown interpreter [%s]", kFn, items[5].c_str());
        return -1;
    }
    const int interp = interpreter->kind;
    // A plain saveset is stored without info file, every other with one.
    DsTransferState& store = ctx.store;
    if (s->BDSInitialized != 0) store.saveset.svs.sSavesetInfo.iInfoFile = interpreter->side_files ? 1 : 0;
    WriteLog("%s: Parse arguments - Format = %s", kFn, items[5].c_str());

    BCK_MESSAGE m;
    std::memset(&m, 0, sizeof m);
    auto fill_open = [&]() {
        strlcpy(m.un.OpenClose.SavesetName, items[0].c_str(), sizeof m.un.OpenClose.SavesetName);
        strlcpy(m.un.OpenClose.TapeLabel, label.c_str(), sizeof m.un.OpenClose.TapeLabel);
        m.un.OpenClose.Mode = READ;
        m.un.OpenClose.FollowingTapeFlag = true;
        if (s->BDSInitialized != 0) {
            // A data store takes the id as a number, as the restore hands it over; two
            // packed integers would read as 0 and every block would lose its medium.
            m.un.OpenClose.Id = static_cast<double>(tape);
            return;
        }
        unsigned char id[8];
        std::memcpy(id, &tape, 4);
        std::memcpy(id + 4, &start_segment, 4);
        std::memcpy(&m.un.OpenClose.Id, id, 8);
    };
    fill_open();
    m.bDSInterface = s->BDSInitialized;
    if (m.bDSInterface == 0) {
        m.un.TapeHandling.OnlineTimeout = 120;
        m.un.TapeHandling.Disposition = R;
        if (get_label_from_VMQ(&m) != 0) {
            reply(s, "%s", "get_label_from_VMQ() failed");
            WriteLog("%l0 %s get_label_from_VMQ() failed", kFn);
            return -1;
        }
        // The label request shares the open request's fields.
        fill_open();
    }
    // A medium change during the read-back is the restore's: ask for the next medium and
    // reopen this saveset where it began. The backup's would write a tape trailer onto the
    // medium being read.
    MediaChangeState& mc = ctx.media;
    mc.gc_operation = 1;
    mc.gui_first_tape = tape;
    mc.gui_first_segment = start_segment;
    strlcpy(mc.gc_saveset_name, items[0].c_str(), sizeof mc.gc_saveset_name);
    if (open_saveset_common(store, &m) != 0 || m.ReplyCode == eFAILURE) {
        reply(s, "Open saveset failed: %s", m.ReplyMsg);
        WriteLog("%l0 %s: Open saveset failed: %s", kFn, m.ReplyMsg);
        return -1;
    }
    int block_size = m.un.OpenClose.BlockSize;
    if (block_size == 0 && m.bDSInterface == 0 && s->iVMQBlockSize > 0) {
        // As for a restore: an open reply without a block size leaves the login's in force.
        WriteLog("%l2 %s: open reply without block size, keeping %d", kFn, s->iVMQBlockSize);
        block_size = s->iVMQBlockSize;
    }
    WriteLog("%s: Open saveset: blocksize: %d", kFn, block_size);
    WriteLog("%s: Open saveset: segment number: %d", kFn, static_cast<int>(start_segment));
    WriteLog("%s: Open saveset: number of bytes read: %d", kFn, static_cast<int>(m.un.OpenClose.uiNumberOfBytesWritten));

    int result = 0;
    std::vector<char> dir(8192, '\0');
    std::vector<char> msg(8192, '\0');
    // The rebuild goes to work names beside the saveset's files, which it replaces only
    // once it has read the saveset to its end: a failed read leaves them as they were.
    LIS_FILE_NAMES names{};
    LIS_FILE_NAMES work{};
    RestoreFile fLis;
    RestoreFile fDat;
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_vmqlis", dir.data(), static_cast<int>(dir.size()), msg.data(),
                   static_cast<int>(msg.size())) != KX_OK) {
        reply(s, "failed to read ini: %s", msg.data());
        WriteLog("%l0 %s failed to read ini: %s", kFn, msg.data());
        result = -1;
    } else if (const std::string why = ktpd_check_name("saveset name", items[0], dir.data());
               !why.empty()) {
        reply(s, "%s", why.c_str());
        WriteLog("%l0 %s %s", kFn, why.c_str());
        result = -1;
    } else {
        lis_file_names(dir.data(), items[0].c_str(), &names);
        lis_file_names(dir.data(), (std::string(kWorkPrefix) + items[0]).c_str(), &work);
        remove_work_files(work);
        fLis.reset(create_own_file(work.szLis, 0666));
        if (fLis == nullptr) {
            reply(s, "open file failed: %s", names.szLis);
            WriteLog("%l0 %s open file failed: %s", kFn, work.szLis);
            result = -1;
        } else if (fDat.reset(create_own_file(work.szDat, 0666)); fDat == nullptr) {
            reply(s, "open file failed: %s", names.szDat);
            WriteLog("%l0 %s open file failed: %s", kFn, work.szDat);
            result = -1;
        }
    }
    if (result == 0) {
        // The first segment line and the first tape line come from the reader's first
        // block, as every later one. What identifies the header and trailer files stays
        // as the backup recorded it: the rebuild reads neither.
        const SgmSideFiles side = sgm_parse_side_files(sgm_read_first_line(names.szDat).c_str());
        sgm_write_header(fDat.get(), items[0].c_str(), tape, start_segment, block_size, &side);
        msg[0] = '\0';
        FILE* lis_file = fLis.release();
        FILE* dat_file = fDat.release();
        const int rc = restore_listing_read(ctx, s, interp, label.c_str(), start_segment, block_size, &lis_file,
                                            &dat_file, msg.data(), msg.size());
        if (rc != 0) {
            reply(s, "failed to read: %s", msg.data());
            WriteLog("%l0 %s ERROR: failed to read: %s", kFn, msg.data());
            result = rc;
        } else if (!restore_listing_complete(ctx)) {
            reply(s, "failed to read: %s", "the listing or segment file could not be written completely");
            WriteLog("%l0 %s ERROR: rebuilt files incomplete", kFn);
            result = -1;
        } else {
            struct stat st{};
            if (::stat(work.szLis, &st) != 0) {
                reply(s, "open file failed: %s", names.szLis);
                result = -1;
            } else if (st.st_size <= 0) {
                reply(s, "%s", "lis file empty");
                WriteLog("%l0 %s lis file empty", kFn);
                result = -1;
            } else if (std::rename(work.szDat, names.szDat) != 0 || std::rename(work.szLis, names.szLis) != 0) {
                const int err = errno;
                reply(s, "open file failed: %s", names.szLis);
                WriteLog("%l0 %s cannot replace the saveset's files: %s", kFn, std::strerror(err));
                result = -1;
            } else {
                snprintf(s->szReply, sizeof s->szReply, "LIS file is recreated successfully: %s%s.lis",
                         dir.data(), items[0].c_str());
            }
        }
    }
    fLis.reset();
    fDat.reset();
    if (work.szLis[0] != '\0') remove_work_files(work);
    if (close_saveset_common(store, &m) != 0 || m.ReplyCode == eFAILURE) {
        reply(s, "Close saveset failed: %s", m.ReplyMsg);
        WriteLog("%l0 %s Close saveset failed: %s", kFn, m.ReplyMsg);
        result = -1;
    }
    return result;
}
