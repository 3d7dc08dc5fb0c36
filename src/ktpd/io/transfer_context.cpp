#include "ktpd/io/transfer_context.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "common/ini_functions.hpp"
#include "common/write_log.hpp"
#include "ktpd/listing/ana_state.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "ktpd/records/open_beneath.hpp"

namespace {
// Process-wide: the one transfer of this worker.
TransferContext g_transfer;
}  // namespace

TransferContext& ktpd_transfer_context() { return g_transfer; }

int& gc_operation = g_transfer.media.gc_operation;
char (&gc_tape_label)[128] = g_transfer.media.gc_tape_label;
unsigned int& gui_curr_tape = g_transfer.media.gui_curr_tape;
char (&gc_next_tape_label)[128] = g_transfer.media.gc_next_tape_label;
unsigned int& gui_new_tape = g_transfer.media.gui_new_tape;
int& gi_init_blocksize = g_transfer.media.gi_init_blocksize;
unsigned int& gui_first_tape = g_transfer.media.gui_first_tape;
unsigned int& gui_first_segment = g_transfer.media.gui_first_segment;
char (&gc_saveset_name)[256] = g_transfer.media.gc_saveset_name;
int& gi_folt_flag = g_transfer.media.gi_folt_flag;
int& gi_dump_flag = g_transfer.gi_dump_flag;

void ktpd_reset_transfer_state(AnaState& ana) {
    ektpdWorkingState = KTPD_NOT_IN_BACKUP;
    gi_eom_error_flag = 0;
    ana.saveset.gi_gen_trl_flag = 0;
    ana.saveset.gi_gen_trl_len = 0;
}

void ktpd_take_saveset_name(const char* name, BCK_MESSAGE* req, sTHREADDATA* s) {
    std::snprintf(req->un.OpenClose.SavesetName, sizeof req->un.OpenClose.SavesetName, "%s", name);
    std::snprintf(gc_saveset_name, sizeof gc_saveset_name, "%s", name);
    if (s != nullptr) std::snprintf(s->szSvsName, sizeof s->szSvsName, "%s", name);
}

void substitute_last5(char* c_instr, int i_last5_val) {
    const size_t len = std::strlen(c_instr);
    if (len < 5) {
        WriteLog("%l0 substitute_last5: ERROR: strlen(c_instr[%s]) < 5 !", c_instr);
        return;
    }
    std::string label(c_instr, len - 5);
    char id[16];
    std::snprintf(id, sizeof id, "%05d", i_last5_val);
    label += id;
    std::snprintf(c_instr, 128, "%s", label.c_str());
}

FILE* ktpd_open_dump_file() {
    // The log directory, as the log writer reads it: a directory of the service, where a
    // client's files never lie (the working directory may be a transfer work directory).
    const std::string ini = szGetFullPathForIniFile("KTPD_INI");
    const std::string dir = szGetStringFromIniFile("KTPD_Logging", "Log_Directory", "", ini.c_str());
    if (dir.empty()) {
        WriteLog("%l0 Dump file: no log directory");
        return nullptr;
    }
    const std::string path = dir + "/ktpd.dmp";
    FILE* f = create_own_file(path, 0600);
    if (f == nullptr) WriteLog("%l0 Dump file %s: %s", path.c_str(), std::strerror(errno));
    return f;
}
