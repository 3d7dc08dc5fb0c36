/*
 * Sets up state that a saveset transfer shares and helps with labels and the dump file. The reset
 * changes the context's flags and also the working state, which is set without the context. The
 * saveset name is copied into each holder and cut to that holder's size.
 */
#include "ktpd/io/transfer_context.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/ini_functions.hpp"
#include "common/write_log.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "ktpd/records/open_beneath.hpp"

void ktpd_reset_transfer_state(TransferContext& ctx) {
    AnaState& ana = ctx.ana;
    ktpd_set_working_state(KTPD_NOT_IN_BACKUP);
    ctx.media.gi_eom_error_flag = 0;
    ana.saveset.gi_gen_trl_flag = 0;
    ana.saveset.gi_gen_trl_len = 0;
}

void ktpd_take_saveset_name(MediaChangeState& mc, const char* name, BCK_MESSAGE* req, sTHREADDATA* s) {
    std::snprintf(req->un.OpenClose.SavesetName, sizeof req->un.OpenClose.SavesetName, "%s", name);
    std::snprintf(mc.gc_saveset_name, sizeof mc.gc_saveset_name, "%s", name);
    if (s != nullptr) std::snprintf(s->szSvsName, sizeof s->szSvsName, "%s", name);
}

void substitute_last5(char* c_instr, int i_last5_val) {
    const size_t len = std::strlen(c_instr);
    // Too short a label is logged and left unchanged.
    if (len < 5) {
        WriteLog("%l0 substitute_last5: ERROR: strlen(c_instr[%s]) < 5 !", c_instr);
        return;
    }
    std::string label(c_instr, len - 5);
    char id[16];
    // Label "ABC00017" with 42 becomes "ABC00042". Five is a minimum width, so a value above 99999
    // lengthens the label.
    std::snprintf(id, sizeof id, "%05d", i_last5_val);
    label += id;
    std::snprintf(c_instr, 128, "%s", label.c_str());
}

FILE* ktpd_open_dump_file() {
    // The log directory, as the log writer reads it: a directory of the service, where a
    // client's files never lie (the working directory may be a transfer work directory).
    const std::string ini = szGetFullPathForIniFile("KTPD_INI");
    const std::string dir = szGetStringFromIniFile("KTPD_Logging", "Log_Directory", "", ini.c_str());
    // Without a configured directory there is no dump, rather than one in the working directory.
    if (dir.empty()) {
        WriteLog("%l0 Dump file: no log directory");
        return nullptr;
    }
    const std::string path = dir + "/ktpd.dmp";
    FILE* f = create_own_file(path, 0600);
    if (f == nullptr) WriteLog("%l0 Dump file %s: %s", path.c_str(), std::strerror(errno));
    return f;
}
