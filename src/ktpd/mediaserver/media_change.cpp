#include "ktpd/mediaserver/media_change.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text_util.hpp"
#include "common/glbv.hpp"
#include "common/seams.hpp"
#include "ktpd/mediaserver/vmq_interface_lib.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "common/write_log.hpp"

namespace {

constexpr int kPollSeconds = 3;

std::string eom_var() { return std::string("gv_") + "vmq_eom_" + gc_device_name; }
std::string lbl_var() {
    char name[600];
    std::snprintf(name, sizeof name, "gv_vmq_lbl_%s", gc_device_name);
    return name;
}

void write_var(const std::string& name, const std::string& value, const char* who = "ZUV_sync") {
    kx::glbv_put(name, value.substr(0, 127));
    WriteLog("VMQ_Interface: %s: Written %s to %s", who, value.c_str(), name.c_str());
}

std::string read_var(const std::string& name, const char* who = "ZUV_sync") {
    const std::string v = kx::glbv_get(name);
    WriteLog("VMQ_Interface: %s: Read %s from %s", who, v.c_str(), name.c_str());
    return v;
}

bool begins(const std::string& v, const char* prefix) { return v.compare(0, std::strlen(prefix), prefix) == 0; }

void set_text(char* field, std::size_t size, const std::string& text) { std::snprintf(field, size, "%s", text.c_str()); }

void put_caller_text(BCK_MESSAGE* caller, const std::string& text) {
    if (caller != nullptr) set_text(caller->ReplyMsg, sizeof caller->ReplyMsg, text);
}

// Polls the mailbox until accept() takes its value.
template <typename Accept>
std::string wait_for(const std::string& name, Accept accept) {
    for (;;) {
        kx::sleep_s(kPollSeconds);
        std::string v = read_var(name);
        if (accept(v)) return v;
    }
}

bool is_answer(const std::string& v) { return begins(v, "CONTINUE") || begins(v, "BREAK") || begins(v, "LOADED"); }

void fill_get_label(BCK_MESSAGE& m) {
    std::memset(&m, 0, sizeof m);
    m.un.TapeHandling.OnlineTimeout = 120;
    m.un.TapeHandling.Disposition = R;
}

}  // namespace

unsigned int vmq_tape_number(const char* cpLabel) {
    if (cpLabel == nullptr) return 0;
    std::size_t n = std::strlen(cpLabel);
    if (n < 5) return 0;
    return static_cast<unsigned int>(std::strtoul(std::string(cpLabel + n - 5).c_str(), nullptr, 10) & 0xFFFFFFFFu);
}

int ZUV_sync(MediaChangeState& st, BCK_MESSAGE* pCaller, const char* cpRequestedLabel) {
    const int& gc_operation = st.gc_operation;
    char (&gc_tape_label)[128] = st.gc_tape_label;
    const unsigned int& gui_curr_tape = st.gui_curr_tape;
    char (&gc_next_tape_label)[128] = st.gc_next_tape_label;
    unsigned int& gui_new_tape = st.gui_new_tape;
    const int& gi_init_blocksize = st.gi_init_blocksize;
    const unsigned int& gui_first_tape = st.gui_first_tape;
    const unsigned int& gui_first_segment = st.gui_first_segment;
    const char (&gc_saveset_name)[256] = st.gc_saveset_name;
    int& gi_folt_flag = st.gi_folt_flag;
    BCK_MESSAGE own;
    std::memset(&own, 0, sizeof own);
    int r = 0;
    const std::string eom = eom_var();
    const std::string lbl = lbl_var();
    std::string value;

    // Sends the no-further-tape request after a failed change and returns the result.
    auto give_up = [&](int result) {
        std::memset(&own, 0, sizeof own);
        no_further_tape(&own);
        if (own.ReplyCode != eOK) {
            write_var(eom, "NO_FURTHER_TAPE FAILURE");
            --result;
        }
        put_caller_text(pCaller, own.ReplyMsg);
        return result;
    };

    if (gc_operation == 0) {
        write_var(eom, gi_eom_error_flag != 0 ? "EOM_IO_ERROR" : "EOM");
        value = wait_for(eom, [](const std::string& v) { return !begins(v, "EOM"); });
        if (begins(value, "??")) {
            kx::sleep_s(kPollSeconds);
            value = read_var(eom);
        }
        set_text(gc_next_tape_label, sizeof gc_next_tape_label, value);
        gui_new_tape = vmq_tape_number(gc_next_tape_label);
        if (gui_new_tape == 0) {
            r = -1;
            WriteLog("%l0 VMQ_Interface: ZUV_sync: Could not get number from label [%s] > gui_new_tape = %d, i_return_flag = %d",
                     gc_next_tape_label, gui_new_tape, r);
        }
        _TapeTrailer& t = own.un.TapeTrailer;
        t.TapeID = gui_curr_tape;
        set_text(t.TapeTrailerInfo, sizeof t.TapeTrailerInfo, "tti");
        set_text(t.TapeLabel, sizeof t.TapeLabel, gc_tape_label);
        t.EOMFlag = fTRUE;
        t.EMRGFlag = bFALSE;
        set_text(t.NextTapeLabel, sizeof t.NextTapeLabel, gc_next_tape_label);
        if (write_tape_trailer_to_VMQ(&own) != 0) gi_eom_error_flag = gi_eom_error_flag == 0 ? 1 : gi_eom_error_flag + 1;
    } else {
        if (cpRequestedLabel != nullptr) {
            set_text(gc_next_tape_label, sizeof gc_next_tape_label, cpRequestedLabel);
        } else {
            if (read_tape_trailer_from_VMQ(&own) != 0) {
                write_var(eom, "NEXT FAILURE");
                put_caller_text(pCaller, "NEXT FAILURE");
                return -1;
            }
            set_text(gc_next_tape_label, sizeof gc_next_tape_label,
                     std::string(own.un.TapeTrailer.NextTapeLabel, strnlen(own.un.TapeTrailer.NextTapeLabel, 128)));
        }
        gui_new_tape = vmq_tape_number(gc_next_tape_label);
        std::memset(&own, 0, sizeof own);
        own.un.OpenClose.Mode = READ;
        close_saveset_in_VMQ(&own);
        if (own.ReplyCode != eOK) {
            write_var(eom, "CLOSE FAILURE");
            put_caller_text(pCaller, "CLOSE FAILURE");
            return -1;
        }
    }

    write_var(lbl, gc_next_tape_label);
    dismount_VMQ(&own);
    if (gc_operation == 0)
        write_var(eom, gi_eom_error_flag < 1 ? "TRAILER READY" : "TRAILER FAULT");
    else
        write_var(eom, std::string("NEXT ") + gc_next_tape_label);

    if (r == 0) {
        value = wait_for(eom, is_answer);
        r = begins(value, "BREAK") ? -1 : 0;
    }
    if (r != 0) return give_up(r);

    if (gc_operation != 0) {
        fill_get_label(own);
        int g = get_label_from_VMQ(&own);
        WriteLog("%l4 VMQ_Interface: ZUV_sync: get label returned %d, label [%.128s]", g, own.un.TapeHandling.TapeLabel);
        set_text(gc_tape_label, sizeof gc_tape_label,
                 std::string(own.un.TapeHandling.TapeLabel, strnlen(own.un.TapeHandling.TapeLabel, 128)));
        std::memset(&own, 0, sizeof own);
        int32_t ids[2] = {static_cast<int32_t>(gui_first_tape), static_cast<int32_t>(gui_first_segment)};
        std::memcpy(&own.un.OpenClose.Id, ids, sizeof ids);
        own.un.OpenClose.Mode = READ;
        own.un.OpenClose.FollowingTapeFlag = true;
        set_text(own.un.OpenClose.SavesetName, sizeof own.un.OpenClose.SavesetName, gc_saveset_name);
        open_saveset_in_VMQ(&own);
        put_caller_text(pCaller, own.ReplyMsg);
        if (own.ReplyCode == eFAILURE) return -1;
        gi_folt_flag = 1;
        return 0;
    }

    while (value == "LOADED") {
        fill_get_label(own);
        bool got = get_label_from_VMQ(&own) == 0;
        std::string loaded(own.un.TapeHandling.TapeLabel, strnlen(own.un.TapeHandling.TapeLabel, 128));
        if (got && loaded == gc_next_tape_label) {
            std::memset(&own, 0, sizeof own);
            _TapeHandling& t = own.un.TapeHandling;
            set_text(t.TapeInfo, sizeof t.TapeInfo, "nti");
            t.TapeID = gui_new_tape;
            t.BlockSize = gi_init_blocksize;
            set_text(t.TapeLabel, sizeof t.TapeLabel, gc_next_tape_label);
            t.OnlineTimeout = 120;
            t.Disposition = E;
            if (init_tape_for_VMQ(&own) == 0) {
                write_var(eom, "INIT_OK");
            } else {
                write_var(eom, "INIT_ERROR");
                put_caller_text(pCaller, "INIT_ERROR");
            }
        } else {
            write_var(eom, "WRONG_LABEL");
        }
        value = wait_for(eom, [](const std::string& v) { return begins(v, "CONTINUE") || v == "BREAK" || v == "LOADED"; });
    }
    if (!begins(value, "CONTINUE")) return give_up(-1);

    if (value.size() > 8) {
        set_text(gc_next_tape_label, sizeof gc_next_tape_label, value.substr(9));
        gui_new_tape = vmq_tape_number(gc_next_tape_label);
    }
    write_var(lbl, gc_next_tape_label);
    std::memset(&own, 0, sizeof own);
    own.un.Resume.TapeID = gui_new_tape;
    set_text(own.un.Resume.TapeLabel, sizeof own.un.Resume.TapeLabel, gc_next_tape_label);
    if (resume_VMQ(&own) != 0) {
        put_caller_text(pCaller, value);
        return -1;
    }
    put_caller_text(pCaller, own.ReplyMsg);
    return 0;
}

int mountTape(MediaChangeState& st, const char* cpLabel) {
    const std::string wanted = cpLabel ? cpLabel : "";
    BCK_MESSAGE m;
    fill_get_label(m);
    get_label_from_VMQ(&m);
    std::string current(m.un.TapeHandling.TapeLabel, strnlen(m.un.TapeHandling.TapeLabel, 128));
    WriteLog("mountTape: Current label [%s] <> [%s] requested", current.c_str(), wanted.c_str());
    if (current != wanted) {
        write_var(lbl_var(), wanted, "mountTape");
        write_var(eom_var(), "NEXT " + wanted, "mountTape");
        std::string v;
        for (;;) {
            kx::sleep_s(kPollSeconds);
            v = kx::glbv_get(eom_var());
            WriteLog("gv_eom: %s", v.c_str());
            if (is_answer(v)) break;
        }
        if (begins(v, "BREAK")) WriteLog("%l2 mountTape: BREAK received for [%s]", wanted.c_str());
        fill_get_label(m);
        if (get_label_from_VMQ(&m) != 0) WriteLog("%l2 mountTape: get label failed: %s", m.ReplyMsg);
        current.assign(m.un.TapeHandling.TapeLabel, strnlen(m.un.TapeHandling.TapeLabel, 128));
    }
    set_text(st.gc_tape_label, sizeof st.gc_tape_label, current);
    return 0;
}
