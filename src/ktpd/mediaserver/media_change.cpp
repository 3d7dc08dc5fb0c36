/*
 * Moves a running backup or restore from one medium to the next by exchanging short texts with the
 * main server through a mailbox variable that is polled every few seconds. ZUV_sync drives the
 * change: it finishes the old medium, publishes the next label, dismounts, waits for the answer,
 * and then either initialises and resumes (backup) or opens the saveset again (restore). mountTape
 * asks for one given label with a shorter form of the exchange. Both sides write the same
 * variable, so each wait accepts only texts that cannot be the one just written here. Labels and
 * tape numbers pass between the steps in MediaChangeState.
 */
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

// Both variable names are built from the session's device name on each call, so that name must be
// set before a handshake starts.
std::string eom_var() { return std::string("gv_") + "vmq_eom_" + vmq_session().gc_device_name; }
// The device name has at most 512 characters; with the 11 of the prefix that makes 523, which fits
// the buffer.
std::string lbl_var() {
    char name[600];
    std::snprintf(name, sizeof name, "gv_vmq_lbl_%s", vmq_session().gc_device_name);
    return name;
}

// The variable receives at most 127 characters of the value, while the log line shows it uncut.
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
    // The pause comes before the first read, which gives the main server time to replace the text
    // just written. There is no upper bound: without an acceptable value the transfer stays here.
    for (;;) {
        kx::sleep_s(kPollSeconds);
        std::string v = read_var(name);
        if (accept(v)) return v;
    }
}

// Prefixes are compared because CONTINUE may carry a label behind it.
bool is_answer(const std::string& v) { return begins(v, "CONTINUE") || begins(v, "BREAK") || begins(v, "LOADED"); }

void fill_get_label(BCK_MESSAGE& m) {
    std::memset(&m, 0, sizeof m);
    m.un.TapeHandling.OnlineTimeout = 120;
    m.un.TapeHandling.Disposition = R;
}

}  // namespace

// Only the last five characters count: ABC00123 gives 00123 and so 123. The conversion stops at
// the first character that is no digit, so ABC12X45 gives 12, and AB12X4, with the tail B12X4,
// gives 0. Callers read 0 as "no number", which a tail of 00000 also yields.
unsigned int vmq_tape_number(const char* cpLabel) {
    if (cpLabel == nullptr) return 0;
    std::size_t n = std::strlen(cpLabel);
    if (n < 5) return 0;
    return static_cast<unsigned int>(std::strtoul(std::string(cpLabel + n - 5).c_str(), nullptr, 10) & 0xFFFFFFFFu);
}

namespace {

// Sends the no-further-tape request after a failed change and returns the result.
int give_up(BCK_MESSAGE* pCaller, const std::string& eom, int result) {
    BCK_MESSAGE own{};
    no_further_tape(&own);
    if (own.ReplyCode != eOK) {
        // If this request fails too, the result drops by one more, so a -1 becomes -2.
        write_var(eom, "NO_FURTHER_TAPE FAILURE");
        --result;
    }
    put_caller_text(pCaller, own.ReplyMsg);
    return result;
}

// A backup's full medium: the main server names the next label, and the medium gets
// its trailer naming it. 0, or -1 when the label carries no tape number.
int end_backup_medium(MediaChangeState& st, const std::string& eom) {
    int r = 0;
    write_var(eom, st.gi_eom_error_flag != 0 ? "EOM_IO_ERROR" : "EOM");
    // Both texts written above begin with EOM, so the wait ends only when something else stands in
    // the mailbox. That text is taken as the next label.
    std::string value = wait_for(eom, [](const std::string& v) { return !begins(v, "EOM"); });
    if (begins(value, "??")) {
        kx::sleep_s(kPollSeconds);
        value = read_var(eom);
    }
    set_text(st.gc_next_tape_label, sizeof st.gc_next_tape_label, value);
    st.gui_new_tape = vmq_tape_number(st.gc_next_tape_label);
    // A number of 0 marks the change as failed, but the old medium still gets its trailer and is
    // still dismounted. ZUV_sync acts on the -1 only after that.
    if (st.gui_new_tape == 0) {
        r = -1;
        WriteLog("%l0 VMQ_Interface: ZUV_sync: Could not get number from label [%s] > gui_new_tape = %d, i_return_flag = %d",
                 st.gc_next_tape_label, st.gui_new_tape, r);
    }
    BCK_MESSAGE own{};
    _TapeTrailer& t = own.un.TapeTrailer;
    t.TapeID = st.gui_curr_tape;
    set_text(t.TapeTrailerInfo, sizeof t.TapeTrailerInfo, "tti");
    set_text(t.TapeLabel, sizeof t.TapeLabel, st.gc_tape_label);
    t.EOMFlag = fTRUE;
    t.EMRGFlag = bFALSE;
    set_text(t.NextTapeLabel, sizeof t.NextTapeLabel, st.gc_next_tape_label);
    // A failed trailer raises the flag and leaves the result alone: 0 becomes 1, 1 becomes 2.
    // ZUV_sync then reports TRAILER FAULT and the change goes on.
    if (write_tape_trailer_to_VMQ(&own) != 0) st.gi_eom_error_flag = st.gi_eom_error_flag == 0 ? 1 : st.gi_eom_error_flag + 1;
    return r;
}

// A restore's end of medium: the next label is the one asked for or the one the trailer
// names, and the saveset is closed on this medium. 0, or -1 with the mailbox told.
int end_restore_medium(MediaChangeState& st, BCK_MESSAGE* pCaller, const char* cpRequestedLabel,
                       const std::string& eom) {
    BCK_MESSAGE own{};
    if (cpRequestedLabel != nullptr) {
        set_text(st.gc_next_tape_label, sizeof st.gc_next_tape_label, cpRequestedLabel);
    } else {
        if (read_tape_trailer_from_VMQ(&own) != 0) {
            write_var(eom, "NEXT FAILURE");
            put_caller_text(pCaller, "NEXT FAILURE");
            return -1;
        }
        // The label may fill its 128 bytes without a terminator, so its length is bounded before
        // it becomes a string.
        set_text(st.gc_next_tape_label, sizeof st.gc_next_tape_label,
                 std::string(own.un.TapeTrailer.NextTapeLabel, strnlen(own.un.TapeTrailer.NextTapeLabel, 128)));
    }
    st.gui_new_tape = vmq_tape_number(st.gc_next_tape_label);
    // The record is used a second time; clearing it keeps the trailer's reply out of the close
    // request.
    std::memset(&own, 0, sizeof own);
    own.un.OpenClose.Mode = READ;
    close_saveset_in_VMQ(&own);
    if (own.ReplyCode != eOK) {
        write_var(eom, "CLOSE FAILURE");
        put_caller_text(pCaller, "CLOSE FAILURE");
        return -1;
    }
    return 0;
}

// A restore goes on on the next medium: its label is read and the saveset opened again
// where it began, as a following tape.
int reopen_on_next_medium(MediaChangeState& st, BCK_MESSAGE* pCaller) {
    BCK_MESSAGE own;
    fill_get_label(own);
    int g = get_label_from_VMQ(&own);
    WriteLog("%l4 VMQ_Interface: ZUV_sync: get label returned %d, label [%.128s]", g, own.un.TapeHandling.TapeLabel);
    // The label found in the drive becomes the current one. The result of the label request is
    // only logged and does not stop the restore.
    set_text(st.gc_tape_label, sizeof st.gc_tape_label,
             std::string(own.un.TapeHandling.TapeLabel, strnlen(own.un.TapeHandling.TapeLabel, 128)));
    std::memset(&own, 0, sizeof own);
    // Id carries two 32-bit numbers in its bytes, not one numeric value: the start tape first,
    // then the start segment. They remain those of the first medium at each change.
    int32_t ids[2] = {static_cast<int32_t>(st.gui_first_tape), static_cast<int32_t>(st.gui_first_segment)};
    std::memcpy(&own.un.OpenClose.Id, ids, sizeof ids);
    own.un.OpenClose.Mode = READ;
    own.un.OpenClose.FollowingTapeFlag = true;
    set_text(own.un.OpenClose.SavesetName, sizeof own.un.OpenClose.SavesetName, st.gc_saveset_name);
    open_saveset_in_VMQ(&own);
    put_caller_text(pCaller, own.ReplyMsg);
    // Only eFAILURE ends the restore here; other reply codes count as opened.
    if (own.ReplyCode == eFAILURE) return -1;
    st.gi_folt_flag = 1;
    return 0;
}

// While the main server reports a medium loaded, a medium with the expected label is
// initialised for the backup; returns the answer that ends the loop.
std::string initialise_loaded_media(MediaChangeState& st, BCK_MESSAGE* pCaller, const std::string& eom,
                                    std::string value) {
    BCK_MESSAGE own;
    // Each pass handles one loaded medium. A wrong label or a failed initialisation is only
    // reported in the mailbox, and a further LOADED starts the next attempt.
    while (value == "LOADED") {
        fill_get_label(own);
        bool got = get_label_from_VMQ(&own) == 0;
        std::string loaded(own.un.TapeHandling.TapeLabel, strnlen(own.un.TapeHandling.TapeLabel, 128));
        // Nothing is initialised unless the label was read and equals the expected one exactly;
        // otherwise the content of a foreign medium could be lost.
        if (got && loaded == st.gc_next_tape_label) {
            std::memset(&own, 0, sizeof own);
            _TapeHandling& t = own.un.TapeHandling;
            set_text(t.TapeInfo, sizeof t.TapeInfo, "nti");
            t.TapeID = st.gui_new_tape;
            t.BlockSize = st.gi_init_blocksize;
            set_text(t.TapeLabel, sizeof t.TapeLabel, st.gc_next_tape_label);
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
    return value;
}

// CONTINUE (with the label when the main server chose another one): the backup resumes
// on the next medium.
int resume_on_next_medium(MediaChangeState& st, BCK_MESSAGE* pCaller, const std::string& value,
                          const std::string& lbl) {
    // A bare CONTINUE has 8 characters and keeps the label chosen before. CONTINUE ABC00123 has
    // 17: position 9 skips the separator, the label becomes ABC00123 and the tape number 123.
    if (value.size() > 8) {
        set_text(st.gc_next_tape_label, sizeof st.gc_next_tape_label, value.substr(9));
        st.gui_new_tape = vmq_tape_number(st.gc_next_tape_label);
    }
    write_var(lbl, st.gc_next_tape_label);
    BCK_MESSAGE own{};
    own.un.Resume.TapeID = st.gui_new_tape;
    set_text(own.un.Resume.TapeLabel, sizeof own.un.Resume.TapeLabel, st.gc_next_tape_label);
    if (resume_VMQ(&own) != 0) {
        put_caller_text(pCaller, value);
        return -1;
    }
    put_caller_text(pCaller, own.ReplyMsg);
    return 0;
}

}  // namespace

// After a backup's change gc_tape_label and gui_curr_tape still describe the old medium; only the
// next label and number are new. A restore gets its new current label in reopen_on_next_medium.
int ZUV_sync(MediaChangeState& st, BCK_MESSAGE* pCaller, const char* cpRequestedLabel) {
    // The media server ended the medium for storage problems: the writer sends the
    // block once more, onto the next one.
    if (pCaller != nullptr && pCaller->ReplyCode == eEOM && std::strcmp(pCaller->ReplyMsg, kEomStorageProblem) == 0)
        st.gi_eom_error_flag = 1;
    const bool backup = st.gc_operation == 0;
    const std::string eom = eom_var();
    const std::string lbl = lbl_var();
    int r = 0;
    if (backup) {
        r = end_backup_medium(st, eom);
    } else if (end_restore_medium(st, pCaller, cpRequestedLabel, eom) != 0) {
        return -1;
    }

    // The label goes out before the mailbox text, so whoever reacts to the mailbox finds the
    // matching label already in place.
    write_var(lbl, st.gc_next_tape_label);
    BCK_MESSAGE own{};
    dismount_VMQ(&own);
    if (backup)
        write_var(eom, st.gi_eom_error_flag < 1 ? "TRAILER READY" : "TRAILER FAULT");
    else
        write_var(eom, std::string("NEXT ") + st.gc_next_tape_label);

    std::string value;
    // Without a usable next label no answer is awaited and the change is given up directly.
    if (r == 0) {
        value = wait_for(eom, is_answer);
        r = begins(value, "BREAK") ? -1 : 0;
    }
    if (r != 0) return give_up(pCaller, eom, r);
    // For a restore LOADED and CONTINUE mean the same: the next medium can be read.
    if (!backup) return reopen_on_next_medium(st, pCaller);

    value = initialise_loaded_media(st, pCaller, eom, value);
    if (!begins(value, "CONTINUE")) return give_up(pCaller, eom, -1);
    return resume_on_next_medium(st, pCaller, value, lbl);
}

// Returns 0 on each path, also after BREAK or a failed label request, so the outcome shows only in
// gc_tape_label, which receives the label read last. A null label is treated as an empty one.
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
