// DEDUP and DEDUP2 branches of open, write, read, seek, end of data, stripped mark
// and close. Both keep the data offset of the next byte a read returns, so a seek
// backwards rewinds and a reopen after a read starts at offset 0.
#include "ktpd/datastore/ds_dedup.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/datastore/ds_valdrift.hpp"
#include "ktpd/records/ktpd_settings.hpp"
#include "kx_dedup/kx_dedup.h"

namespace {

const char* object_name(const DSSavesetStruct* p) {
    const char* slash = std::strrchr(p->szFullDataFilePath, '/');
    return slash != nullptr ? slash + 1 : p->szFullDataFilePath;
}

// The REST library's request time-out in seconds, the default of DEDUP2_TIMEOUT.
constexpr long kRestWaitSeconds = 300;

void reply(DSSavesetStruct* p, const char* text) { strlcpy(p->szReplyMsg, text, sizeof p->szReplyMsg); }

// The client's error line, or, when the failing call logged none, a text of our own:
// a failure never leaves an earlier transfer's reason or an empty one.
void thrift_reason(DSSavesetStruct* p, const char* fallback) {
    if (ktpd_valdrift_has_error())
        ktpd_valdrift_copy_last_errormsg(p);
    else
        reply(p, fallback);
}

// The library's last error; once a request has gone without an answer (the library
// then fails every later one at once), it says so first.
std::string rest_reason() {
    const char* m = dedup_get_last_message();
    std::string s = m != nullptr ? m : "";
    const std::string stall = "no answer from the deduplication server";
    if (const int waited = dedup_request_timed_out(); waited > 0 && s.find(stall) == std::string::npos)
        s = stall + " within " + std::to_string(waited) + " seconds: " + s;
    if (s.size() > 2047) s.resize(2047);
    return s;
}

// "IS_STRIPPED:%d" among the blank-separated tokens of an "INFO" value; 1 without one.
int stripped_from_info(const char* info) {
    WriteLog("INFO [%s]", info);
    std::string text = info;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        const std::string token = text.substr(pos, end - pos);
        short v = 0;
        if (std::sscanf(token.c_str(), "IS_STRIPPED:%hd", &v) == 1) {
            WriteLog("%l4 IS_STRIPPED=[%hd]", v);
            return v;
        }
        pos = end + 1;
    }
    WriteLog("%l0 Unable to locate IS_STRIPPED in INFO [%s]", info);
    return 1;
}

void log_after_rewind(bool eof) {
    WriteLog(eof ? "DS_Open_Dedup_Object: ERROR: EOF reached despite of rewind?!?!?"
                 : "DS_Open_Dedup_Object: No EOF after rewind!");
}

// The size a completed backup recorded in its object's "INFO" value: the close tag text
// ends with the token SAVESET_SIZE:<bytes>, written only when the backup completed.
// -1 without one.
int64_t recorded_size_from_info(const char* info) {
    std::string text = info != nullptr ? info : "";
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    const size_t blank = text.rfind(' ');
    const std::string last = blank == std::string::npos ? text : text.substr(blank + 1);
    static const char kKey[] = "SAVESET_SIZE:";
    if (last.compare(0, sizeof kKey - 1, kKey) != 0 || last.size() == sizeof kKey - 1) return -1;
    int64_t v = 0;
    for (size_t i = sizeof kKey - 1; i < last.size(); ++i) {
        if (last[i] < '0' || last[i] > '9' || v > (INT64_MAX - 9) / 10) return -1;
        v = v * 10 + (last[i] - '0');
    }
    return v;
}

// Only a completed backup is restored, and only with the bytes it wrote: the checks
// of a read against the size its backup recorded.
struct RecordedSize {
    int64_t size = -1;

    bool refuse_open(DSSavesetStruct* p, const char* info) {
        size = recorded_size_from_info(info);
        if (size >= 0) return false;
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Saveset [%.256s] is incomplete: its backup did not complete",
                      p->szSavesetName);
        WriteLog("%l0 DS_Open_Dedup_Object: %s", p->szReplyMsg);
        return true;
    }
    // After a read that left the offset at `offset`; at_end when the object ended there.
    bool refuse_read(DSSavesetStruct* p, uint64_t offset, bool at_end) {
        if (size < 0) return false;
        const auto recorded = static_cast<uint64_t>(size);
        if (offset <= recorded && !(at_end && offset != recorded)) return false;
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                      offset > recorded ? "Saveset [%.256s] holds more than the %lld bytes its backup recorded"
                                        : "Saveset [%.256s] ends before the %lld bytes its backup recorded",
                      p->szSavesetName, static_cast<long long>(size));
        WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
        return true;
    }
    bool refuse_seek(DSSavesetStruct* p, int64_t target) {
        if (size < 0 || target <= size) return false;
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                      "Position %lld lies beyond the recorded size %lld of saveset [%.256s]",
                      static_cast<long long>(target), static_cast<long long>(size), p->szSavesetName);
        WriteLog("%l0 Error moving cursor to position in saveset [%s]", p->szReplyMsg);
        return true;
    }
};

// An object the server says it does not have is no saveset of the name; any other
// failure leaves the question open.
DsHeld held_after_failed_open(DSSavesetStruct* p) {
    const bool missing = strcasestr(p->szReplyMsg, "not found") != nullptr;
    WriteLog("%l1 DS_Open_Dedup_Object: [%s] %s: %s", object_name(p), missing ? "has no object" : "cannot be asked",
             p->szReplyMsg);
    return missing ? DsHeld::Other : DsHeld::Unknown;
}

class ThriftAdapter final : public DsBackendAdapter {
public:
    void reset_process_state(DsTransferState&) override {
        dsCurrentAbsoluteOffset = 0;
        cut_short_ = false;
        recorded_ = RecordedSize{};
        ktpd_valdrift_reset();
    }
    int open_saveset(DsTransferState& ds, const char*) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const char* name = object_name(p);
        WriteLog("DS_Open_Dedup_Object: [%s] Start...", name);
        ktpd_valdrift_forget_error();
        cut_short_ = false;
        const int rc = ktpd_valdrift_open_object(name, p->eSvsAccess == READ);
        if (rc != 0) {
            thrift_reason(p, "DeDup object could not be opened");
            WriteLog("DS_Open_Dedup_Object: failed with error %i", rc);
            return -1;
        }
        WriteLog("DS_Open_Dedup_Object: object successfully opened.");
        // A new object for writing starts empty: only a read is rewound.
        if (dsCurrentAbsoluteOffset != 0 && p->eSvsAccess == READ) {
            WriteLog("DS_Open_Dedup_Object: rewind");
            if (ktpd_valdrift_rewind() != 0) {
                thrift_reason(p, "DeDup rewind failed");
                WriteLog("DS_Open_Dedup_Object: [DEDUP] failed to rewind stream");
                return -1;
            }
            log_after_rewind(ktpd_valdrift_feof() != 0);
        }
        dsCurrentAbsoluteOffset = 0;
        recorded_ = RecordedSize{};
        if (p->eSvsAccess == READ && recorded_.refuse_open(p, info().c_str())) {
            ktpd_valdrift_fini(nullptr, nullptr, nullptr);
            return -1;
        }
        return 0;
    }

    int write_data(DsTransferState& ds, const char* buf, int n) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        ktpd_valdrift_forget_error();
        const int count = ktpd_valdrift_fwrite(buf, n);
        if (count > 0) p->sSavesetInfo.ullSavesetSize += static_cast<uint64_t>(count);
        if (count == -1) {
            thrift_reason(p, "DeDup write failed");
            WriteLog("%l0 DS_Write_Data: Failed to write %d bytes.", n);
        } else if (count < n) {
            thrift_reason(p, "DeDup write failed");
        }
        return count;
    }

    int read_data(DsTransferState& ds, char* buf, int n) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        // A read cut short by a failure hands over its bytes and fails the next call,
        // which logs nothing new: that call keeps the failure's line as its reason.
        if (!cut_short_) ktpd_valdrift_forget_error();
        cut_short_ = false;
        const int count = ktpd_valdrift_fread(buf, n);
        if (count > 0) {
            cut_short_ = count < n && ktpd_valdrift_has_error();
            dsCurrentAbsoluteOffset += static_cast<uint64_t>(count);
            if (recorded_.refuse_read(p, dsCurrentAbsoluteOffset, ktpd_valdrift_feof() != 0)) return -1;
            return count;
        }
        if (ktpd_valdrift_feof() != 0 && !ktpd_valdrift_has_error())
            return recorded_.refuse_read(p, dsCurrentAbsoluteOffset, true) ? -1 : 0;
        thrift_reason(p, "DeDup read failed");
        WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
        return -1;
    }

    int move_cursor(DsTransferState& ds, int64_t target) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("DS_Move_Cursor: Start.");
        if (recorded_.refuse_seek(p, target)) return -1;
        const uint64_t to = static_cast<uint64_t>(target);
        if (to < dsCurrentAbsoluteOffset) {
            if (ktpd_valdrift_rewind() != 0) {
                thrift_reason(p, "DeDup rewind failed");
                WriteLog("[DEDUP] failed to rewind stream");
                return -1;
            }
            dsCurrentAbsoluteOffset = 0;
        }
        const uint64_t skip = to - dsCurrentAbsoluteOffset;
        WriteLog("[DEDUP] Skipping bytes %llu bytes", static_cast<unsigned long long>(skip));
        if (ktpd_valdrift_skip_bytes(skip) != 0) {
            thrift_reason(p, "DeDup skip failed");
            return -1;
        }
        dsCurrentAbsoluteOffset = to;
        return 0;
    }

    int feof(DsTransferState&) override { return ktpd_valdrift_feof(); }

    int is_stripped(DsTransferState&) override { return stripped_from_info(info().c_str()); }

    int close_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const bool write = p->eSvsAccess == WRITE;
        ktpd_valdrift_forget_error();
        const int flushed = write ? ktpd_valdrift_flush() : 0;
        // The failed flush is the reason, not the close it makes fail in turn.
        if (flushed != 0) thrift_reason(p, "DeDup close failed");
        int64_t total = 0, stored = 0;
        const int fini = ktpd_valdrift_fini(&total, &stored, write ? tags : nullptr);
        p->llTotalSize = total + stored;
        p->llStoredSize = stored;
        WriteLog("ktpd_valdrift_fini() returned BytesWritten/DedupedBytesWritten %lld/%lld",
                 static_cast<long long>(p->llTotalSize), static_cast<long long>(p->llStoredSize));
        if (flushed != 0) return flushed;
        if (fini != 0) thrift_reason(p, "DeDup close failed");
        return fini;
    }

    DsHeld holds_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        ktpd_valdrift_forget_error();
        cut_short_ = false;
        recorded_ = RecordedSize{};
        dsCurrentAbsoluteOffset = 0;
        if (ktpd_valdrift_open_object(object_name(p), 1) != 0) {
            thrift_reason(p, "DeDup object could not be opened");
            return held_after_failed_open(p);
        }
        const std::string stored = info();
        ktpd_valdrift_fini(nullptr, nullptr, nullptr);
        return ds_same_close_tags(stored.c_str(), tags) ? DsHeld::New : DsHeld::Other;
    }

    // A failed backup's object is never ended: the connection goes without the close,
    // and the server keeps the object of that name as it was.
    int abort_saveset(DsTransferState& ds, const char*) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("%l1 DS_Close_Saveset: backup of [%s] failed, its object is dropped unfinished", p->szSavesetName);
        p->llTotalSize = p->llStoredSize = 0;
        return ktpd_valdrift_abort();
    }

private:
    // The object's "INFO" value. The client copies the value's bytes without a
    // terminating NUL and answers their count (negative on a failure).
    static std::string info() {
        char text[4096] = "";
        const int n = ktpd_valdrift_get_info(text, sizeof text - 1);
        text[n >= 0 && n < static_cast<int>(sizeof text) ? n : 0] = '\0';
        return text;
    }

    // The data offset of the next byte a read returns.
    uint64_t dsCurrentAbsoluteOffset = 0;
    bool cut_short_ = false;
    RecordedSize recorded_;
};

class RestAdapter final : public DsBackendAdapter {
public:
    void reset_process_state(DsTransferState&) override {
        sessionId = -1;
        dsCurrentAbsoluteOffset = 0;
        recorded_ = RecordedSize{};
    }
    int open_saveset(DsTransferState& ds, const char*) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const char* name = object_name(p);
        WriteLog("DS_Open_Dedup_Object: [%s] Start...", name);
        if (p->eSvsAccess == READ) {
            sessionId = dedup_start_restore(name);
            WriteLog("DS_Open_Dedup_Object: DEDUP_startRestore [%d]", sessionId);
        } else {
            sessionId = dedup_start_backup(name, "fast", "");
        }
        if (sessionId < 0) {
            const std::string m = rest_reason();
            WriteLog("DS_Open_Dedup_Object: failed with error %s", m.c_str());
            reply(p, m.c_str());
            return -1;
        }
        WriteLog("DS_Open_Dedup_Object: object successfully opened.");
        if (dsCurrentAbsoluteOffset != 0 && p->eSvsAccess == READ) {
            WriteLog("DS_Open_Dedup_Object: rewind");
            if (dedup_rewind_restore(sessionId) != 0) {
                const std::string m = rest_reason();
                WriteLog("DS_Open_Dedup_Object: [DEDUP] failed to rewind stream - %s", m.c_str());
                reply(p, m.c_str());
                return -1;
            }
            log_after_rewind(dedup_eof_restore(sessionId) != 0);
        }
        dsCurrentAbsoluteOffset = 0;
        recorded_ = RecordedSize{};
        if (p->eSvsAccess == READ && recorded_.refuse_open(p, info().c_str())) {
            dedup_finish_restore(sessionId);
            sessionId = -1;
            return -1;
        }
        return 0;
    }

    int write_data(DsTransferState& ds, const char* buf, int n) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const int count = dedup_write_backup(reinterpret_cast<const unsigned char*>(buf), static_cast<size_t>(n));
        if (count > 0) p->sSavesetInfo.ullSavesetSize += static_cast<uint64_t>(count);
        if (count < 0 || count < n) {
            const std::string m = rest_reason();
            WriteLog("%l0 DS_Write_Data: Failed to write %d bytes. [%s]", n, m.c_str());
            reply(p, m.empty() ? "DeDup write failed" : m.c_str());
            return count < 0 ? -1 : count;
        }
        return count;
    }

    int read_data(DsTransferState& ds, char* buf, int n) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const int count = dedup_read_restore(sessionId, buf, static_cast<size_t>(n));
        if (count > 0) {
            dsCurrentAbsoluteOffset += static_cast<uint64_t>(count);
            if (recorded_.refuse_read(p, dsCurrentAbsoluteOffset, dedup_eof_restore(sessionId) != 0)) return -1;
            return count;
        }
        if (count == 0 && dedup_eof_restore(sessionId) != 0)
            return recorded_.refuse_read(p, dsCurrentAbsoluteOffset, true) ? -1 : 0;
        const std::string m = rest_reason();
        reply(p, m.empty() ? "DeDup read failed" : m.c_str());
        WriteLog("%l0 Error reading data from saveset [%s]", p->szReplyMsg);
        return -1;
    }

    int move_cursor(DsTransferState& ds, int64_t target) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("DS_Move_Cursor: Start.");
        if (recorded_.refuse_seek(p, target)) return -1;
        const uint64_t to = static_cast<uint64_t>(target);
        if (to < dsCurrentAbsoluteOffset) {
            if (dedup_rewind_restore(sessionId) != 0) {
                const std::string m = rest_reason();
                WriteLog("[DEDUP] failed to rewind stream - %s", m.c_str());
                reply(p, m.c_str());
                return -1;
            }
            dsCurrentAbsoluteOffset = 0;
        }
        const uint64_t skip = to - dsCurrentAbsoluteOffset;
        WriteLog("[DEDUP] Skipping bytes %llu bytes", static_cast<unsigned long long>(skip));
        if (dedup_skip_restore(sessionId, static_cast<size_t>(skip)) != 0) {
            const std::string m = rest_reason();
            WriteLog("[DEDUP] Skipping bytes %llu bytes - %s", static_cast<unsigned long long>(skip), m.c_str());
            reply(p, m.c_str());
            return -1;
        }
        dsCurrentAbsoluteOffset = to;
        return 0;
    }

    // An unknown session answers -1, which counts as the end.
    int feof(DsTransferState&) override { return dedup_eof_restore(sessionId) != 0 ? 1 : 0; }

    int is_stripped(DsTransferState&) override { return stripped_from_info(info().c_str()); }

    int close_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        int status = 0;
        int rc;
        const bool write = p->eSvsAccess == WRITE;
        if (write) {
            if (dedup_set_value_backup("INFO", tags != nullptr ? tags : "") != 0) {
                status = -1;
                const std::string m = rest_reason();
                reply(p, m.c_str());
                WriteLog("%l0 DS_Close_Saveset: Failed to set INFO [%s]", m.c_str());
            }
            int64_t total = 0, stored = 0;
            rc = dedup_finish_backup_v2(sessionId, &total, &stored);
            p->llTotalSize = total;
            p->llStoredSize = stored;
            WriteLog("dedup_finish_backup_v2() returned BytesWritten/DedupedBytesWritten %lld/%lld",
                     static_cast<long long>(total), static_cast<long long>(stored));
        } else {
            rc = dedup_finish_restore(sessionId);
        }
        sessionId = -1;
        if (rc != 0) {
            const std::string m = rest_reason();
            reply(p, m.c_str());
            WriteLog("%l0 DS_Close_Saveset: Failed to finish %s [%s]", write ? "BACKUP" : "RESTORE", m.c_str());
            if (status == 0) status = rc;
        }
        return status;
    }

    DsHeld holds_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        recorded_ = RecordedSize{};
        dsCurrentAbsoluteOffset = 0;
        sessionId = dedup_start_restore(object_name(p));
        if (sessionId < 0) {
            reply(p, rest_reason().c_str());
            return held_after_failed_open(p);
        }
        const std::string stored = info();
        dedup_finish_restore(sessionId);
        sessionId = -1;
        return ds_same_close_tags(stored.c_str(), tags) ? DsHeld::New : DsHeld::Other;
    }

    // A failed backup's session is aborted, never finished: the server keeps the
    // object of that name as it was.
    int abort_saveset(DsTransferState& ds, const char*) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("%l1 DS_Close_Saveset: backup of [%s] failed, its session is aborted", p->szSavesetName);
        p->llTotalSize = p->llStoredSize = 0;
        const int rc = dedup_abort_backup(sessionId);
        sessionId = -1;
        if (rc != 0) {
            // The server never finishes an aborted or abandoned session into an object.
            const std::string m = rest_reason();
            WriteLog("%l1 DS_Close_Saveset: Failed to abort BACKUP [%s]", m.c_str());
        }
        return 0;
    }

private:
    std::string info() const {
        const char* v = dedup_get_value_restore(sessionId, "INFO");
        char text[4096];
        strlcpy(text, v != nullptr ? v : "", sizeof text);
        return text;
    }

    // The REST library's session of the open object; the data offset of the next byte a
    // read returns.
    int32_t sessionId = -1;
    uint64_t dsCurrentAbsoluteOffset = 0;
    RecordedSize recorded_;
};

// The adapters the start-up installs in the kind table, over the clients' one session each:
// process-wide.
ThriftAdapter g_thrift;
RestAdapter g_rest;

}  // namespace

DsBackendAdapter* ds_dedup_thrift_adapter() { return &g_thrift; }
DsBackendAdapter* ds_dedup_rest_adapter() { return &g_rest; }

namespace {

// A REST server that stops answering ends the transfer within [KTPD_Thread]
// DEDUP2_TIMEOUT (by default the library's own time-out).
void rest_init(const char* host, int port, const char* transport, DsLogCallback log) {
    dedup_set_request_timeout(static_cast<int>(ktpd_wait_bound_seconds("DEDUP2_TIMEOUT", kRestWaitSeconds)));
    dedup_init_v4(host, port, transport, log);
}

}  // namespace

DsDedupInitCalls ds_dedup_real_init_calls() {
    DsDedupInitCalls calls;
    calls.ktpd_valdrift_init = ktpd_valdrift_init;
    calls.afh_set_default = ktpd_afh_set_default;
    calls.dedup_init_v4 = rest_init;
    return calls;
}

DsAfhCalls ds_dedup_real_afh_calls() {
    DsAfhCalls calls;
    calls.afh_fopen = ktpd_afh_fopen;
    calls.afh_fprintf = ktpd_afh_fprintf;
    calls.afh_fflush = ktpd_afh_fflush;
    calls.afh_fclose = ktpd_afh_fclose;
    return calls;
}

// The kinds' own configuration steps: the keys of a device file, and the remote name
// forms with the probe of their server.
namespace {

// The deduplication clients' calls, installed once at start-up: process-wide.
DsDedupInitCalls g_dedup_init;

std::string dedup_transport_default() { return "async"; }

void dedup2_init(const DsChannelState& ch, const char* transport) {
    if (g_dedup_init.dedup_init_v4 != nullptr)
        g_dedup_init.dedup_init_v4(ch.hostname, ch.dedup_port, transport, WriteLogSimple);
    else
        WriteLog("%l0 DSInitialize: no deduplication HTTP library in this build");
}

int probe_thrift(const DsChannelState& ch) {
    if (g_dedup_init.ktpd_valdrift_init == nullptr) return -1;
    return g_dedup_init.ktpd_valdrift_init(ch.hostname, ch.dedup_port);
}

void set_afh_q4(const DsChannelState& ch) {
    if (g_dedup_init.afh_set_default != nullptr) g_dedup_init.afh_set_default(AFH_MODE_Q4, ch.hostname, ch.dedup_port);
}

// The host and port of a deduplication server in a remote name: "NQ8://host:port" in
// the path, or "<host>+<port>".
void read_dedup_address(DsChannelState& ch, const char* name, const std::string& path) {
    char (&szHostname)[164] = ch.hostname;
    int32_t& dedupPort = ch.dedup_port;
    if (path.find("NQ8://") != std::string::npos) {
        const char* p = path.c_str() + path.find("NQ8://") + 6;
        take_field(p, ':', szHostname, sizeof szHostname);
        char port[32] = "";
        take_field(p, '\0', port, sizeof port);
        dedupPort = static_cast<int32_t>(std::strtol(port, nullptr, 10));
        return;
    }
    const char* plus = std::strchr(name, '+');
    dedupPort = static_cast<int32_t>(std::strtol(plus + 1, nullptr, 10));
    size_t hl = static_cast<size_t>(plus - name);
    if (hl >= sizeof szHostname) hl = sizeof szHostname - 1;
    std::memcpy(szHostname, name, hl);
    szHostname[hl] = '\0';
}

// The device file's port of a deduplication server; without it the device is a disk store.
bool read_dedup_port(DsChannelState& ch, char (&port)[8], char* msg, size_t msg_size) {
    if (!ds_device_ini(ch, "[DISK_STORE]", "port", port, sizeof port, msg, static_cast<int>(msg_size))) {
        WriteLog("%l0 DSInitialize: Failed to get dedup port");
        return false;
    }
    ch.dedup_port = static_cast<int32_t>(std::strtol(port, nullptr, 10));
    return true;
}

}  // namespace

DsDedupInitCalls ds_set_dedup_init_calls(const DsDedupInitCalls& calls) { return std::exchange(g_dedup_init, calls); }

DsConfigured ds_configure_dedup(DsChannelState& ch, char* msg, size_t msg_size) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    char port[8] = "";
    if (!read_dedup_port(ch, port, msg, msg_size)) return DsConfigured::AsDisk;
    int rc = probe_thrift(ch);
    set_afh_q4(ch);
    if (rc != 0) {
        WriteLog("DSInitialize: DeDup Thrift connect failed");
        strlcpy(ch.entry->szReplyMsg, "DeDup Thrift connect failed", sizeof ch.entry->szReplyMsg);
        return DsConfigured::Failed;
    }
    WriteLog("DSInitialize: Using DeDup backend. Hostname=%s / port=%d", szHostname, dedupPort);
    return DsConfigured::Ok;
}

DsConfigured ds_configure_dedup2(DsChannelState& ch, char* msg, size_t msg_size) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    char port[8] = "";
    if (!read_dedup_port(ch, port, msg, msg_size)) return DsConfigured::AsDisk;
    WriteLog("DSInitialize: Check backend [%s], hostname [%s], port [%s]", "dedup2", szHostname, port);
    char transport[10] = "";
    char tmsg[1024];
    if (!ds_device_ini(ch, "[DEDUP]", "http_type", transport, sizeof transport, tmsg, sizeof tmsg))
        strlcpy(transport, dedup_transport_default().c_str(), sizeof transport);
    WriteLog("DSInitialize: Using DeDup2 (HTTP lib). Hostname=%s / port=%d, HTTP type=%s", szHostname, dedupPort,
             transport);
    dedup2_init(ch, transport);
    return DsConfigured::Ok;
}

bool ds_remote_dedup(DsChannelState& ch, const char* name, const std::string& path) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    read_dedup_address(ch, name, path);
    const int rc = probe_thrift(ch);
    if (rc != 0) {
        WriteLog("DSInitialize: DeDup Thrift connect failed [%d]. Switch to DeDup2", rc);
        return false;
    }
    WriteLog("DSInitialize: Use remote DeDup backend. Hostname=%s, port=%d", szHostname, dedupPort);
    set_afh_q4(ch);
    WriteLog("DSInitialize: Using DeDup backend. Hostname=%s / port=%d", szHostname, dedupPort);
    return true;
}

bool ds_remote_dedup2(DsChannelState& ch, const char* name, const std::string& path) {
    const char* szHostname = ch.hostname;
    const int32_t& dedupPort = ch.dedup_port;
    read_dedup_address(ch, name, path);
    // No device file is read for a remote device: the transport is the default.
    const std::string transport = dedup_transport_default();
    WriteLog("DSInitialize: Use remote DeDup2 (HTTP lib) backend. Hostname=%s, port=%d, HTTP type=%s", szHostname,
             dedupPort, transport.c_str());
    dedup2_init(ch, transport.c_str());
    WriteLog("DSInitialize: Using DeDup2 (HTTP lib) backend. Hostname=%s / port=%d, HTTP type=%s", szHostname,
             dedupPort, transport.c_str());
    return true;
}
