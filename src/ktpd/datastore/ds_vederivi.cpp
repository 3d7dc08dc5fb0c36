// VI_VEDERIVI_STORE branches of open, write, read, seek, end of data, stripped mark,
// close and the end of a backup. A saveset is one object in the channel's store; its
// data session lives from the open to the close. An object is marked complete only when
// its backup has ended well, and only a complete object is restored. The session record
// holds the clear password only while a saveset is open or its backup is ending, and no
// secret in any form is ever logged or put into a reply.
#include "ktpd/datastore/ds_vederivi.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "common/ini_functions.hpp"
#include "common/json_tree.hpp"
#include "common/os_helpers.hpp"
#include "common/password_cipher.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "common/write_log.hpp"
#include "ktpd/datastore/ds_disk.hpp"
#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_state.hpp"
#include "ktpd/datastore/vi_client_lib.hpp"
#include "vederivi/osclt_errors.h"

namespace {

constexpr const char* kMetaFirst = "kelva_saveset";
constexpr const char* kMetaAgain = "2nd_saveset";
constexpr const char* kMetaDone = "kelva_saveset done";
// A backup over a complete saveset writes here first; the saveset takes its data only
// once the backup has completed.
constexpr const char* kWorkPrefix = ".part-";
// The appended marks of a tag list, and how the size of the close tags stands in it.
constexpr const char* kTagComplete = " Complete";
constexpr const char* kTagSize = "SAVESET_SIZE#3a";
// Room for an object's metadata document when it is listed.
constexpr uint32_t kMetaRoom = 64 * 1024;
// The encoded tag text is cut at this length before its mark is appended.
constexpr size_t kTagTextLimit = 499;

// Overwrites a secret so that no copy outlives its use.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

void reply(DSSavesetStruct* p, const char* text) { strlcpy(p->szReplyMsg, text, sizeof p->szReplyMsg); }

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

const char* object_name(const DSSavesetStruct* p) {
    const char* slash = std::strrchr(p->szFullDataFilePath, '/');
    return slash != nullptr ? slash + 1 : p->szFullDataFilePath;
}

// One key of the device's [VEDERIVI] section, from the device file as set-up read it;
// false when the key (or the file) is missing.
bool device_value(const DsChannelState& ch, const char* key, char* out, int size) {
    char msg[1024] = "";
    out[0] = '\0';
    return ds_device_ini(ch, "[VEDERIVI]", key, out, size, msg, sizeof msg);
}

// A value in double quotes loses them: the leading one, and then a trailing one.
void strip_quotes(char* s) {
    if (s[0] != '"') return;
    std::memmove(s, s + 1, std::strlen(s));
    const size_t n = std::strlen(s);
    if (n > 0 && s[n - 1] == '"') s[n - 1] = '\0';
}

// A value enclosed in double quotes loses both.
void strip_enclosing_quotes(char* s) {
    const size_t n = std::strlen(s);
    if (n < 2 || s[0] != '"' || s[n - 1] != '"') return;
    std::memmove(s, s + 1, n - 2);
    s[n - 2] = '\0';
}

// The library's level for a configured level 0..6 (higher asks for more).
int library_level(int configured) {
    if (configured < 0) configured = 0;
    if (configured > 6) configured = 6;
    static const int kLevels[7] = {OSCLT_LOG_LEVEL_ERROR, OSCLT_LOG_LEVEL_ERROR,  OSCLT_LOG_LEVEL_QUIET,
                                   OSCLT_LOG_LEVEL_INFO,  OSCLT_LOG_LEVEL_TRACE,  OSCLT_LOG_LEVEL_DEBUG,
                                   OSCLT_LOG_LEVEL_EXTENDED_DEBUG};
    return kLevels[configured];
}

int worker_library_level() {
    for (int level = 6; level >= 2; --level)
        if (IsLogLevel(level)) return library_level(level);
    return OSCLT_LOG_LEVEL_ERROR;
}

std::string worker_ini_value(const char* key, const char* fallback) {
    const char* ini = szGetFullPathForIniFile("KTPD_INI");
    const std::string file = ini != nullptr ? ini : "";
    const char* v = szGetStringFromIniFile("KTPD_Logging", key, fallback, file.c_str());
    return v != nullptr ? v : fallback;
}

std::string human(uint64_t bytes) {
    char text[64] = "";
    szHumanReadable(text, sizeof text, static_cast<double>(bytes));
    return text;
}

int64_t as_size(uint64_t v) { return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v); }

// What the appliance holds of a saveset's object: whether its last backup completed
// (the complete mark of its tags and the "done" metadata both written by it) and the
// size it recorded (-1 when the tags do not hold it whole).
struct ObjectState {
    bool found = false;
    bool complete = false;
    uint64_t data_size = 0;
    int64_t recorded_size = -1;
    std::string tags;  // of a complete object, without the mark
};

// The ISV data text of a metadata document; empty when it has none.
std::string meta_data_text(const OSCMN_sObjectMetaType& meta) {
    if (meta.pMetaData == nullptr || meta.MetaSize == 0) return "";
    const std::string text(reinterpret_cast<const char*>(meta.pMetaData),
                           strnlen(reinterpret_cast<const char*>(meta.pMetaData), meta.MetaSize));
    JsonNode* root = json_decode(text.c_str());
    if (root == nullptr) return "";
    std::string out;
    JsonNode* isv = json_find_member(root, "ISV");
    JsonNode* data = isv != nullptr ? json_find_member(isv, "Data") : nullptr;
    if (data != nullptr && data->tag == JSON_STRING && data->string_ != nullptr) out = data->string_;
    json_delete_(root);
    return out;
}

// The text a tag list was written from (its "+" spaces, "#xx" bytes and ";" commas back).
std::string tag_text(const std::string& stored) {
    std::string out;
    for (size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == '+') {
            out += ' ';
        } else if (c == ';') {
            out += ',';
        } else if (c == '#' && i + 2 < stored.size() && std::isxdigit(static_cast<unsigned char>(stored[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(stored[i + 2]))) {
            out += static_cast<char>(std::stoi(stored.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

ObjectState object_state_of(const OSCMN_sObjectType& o) {
    ObjectState st;
    st.found = true;
    st.data_size = o.DataSize;
    const std::string tags(o.TagList.String, strnlen(o.TagList.String, std::min<size_t>(o.TagList.StringSize,
                                                                                        sizeof o.TagList.String)));
    const size_t mark = std::strlen(kTagComplete);
    const bool marked = tags.size() >= mark && tags.compare(tags.size() - mark, mark, kTagComplete) == 0;
    st.complete = marked && meta_data_text(o.ObjectMeta) == kMetaDone;
    if (!marked) return st;
    // The close tags end with the size; a text cut before its mark may have cut it too.
    const std::string text = tags.substr(0, tags.size() - mark);
    st.tags = tag_text(text);
    const size_t at = text.rfind(kTagSize);
    if (text.size() >= kTagTextLimit || at == std::string::npos) return st;
    const std::string digits = text.substr(at + std::strlen(kTagSize));
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos) return st;
    st.recorded_size = std::strtoll(digits.c_str(), nullptr, 10);
    return st;
}

class VederiviAdapter final : public DsBackendAdapter {
public:
    void reset_process_state(DsTransferState&) override {
        wipe(&session_, sizeof session_);
        eod_ = false;
        offset_ = 0;
        object_[0] = '\0';
        forget_backup();
    }

    // The credentials and the session log, the appliance's properties, then a backup's
    // object is created; the object is opened.
    int open_saveset(DsTransferState& ds, const char* cpTags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const DsChannelState& chs = ds.channel;
        DSInfoStruct* ch = chs.entry;
        CTLSessionStruct& s = session_;
        p->psctCtlSession = &s;
        Ctl_BeginTransfer();
        const bool write = p->eSvsAccess == WRITE;
        strlcpy(object_, object_name(p), sizeof object_);
        eod_ = false;
        offset_ = 0;
        read_limit_ = -1;
        forget_backup();
        strlcpy(s.szServerAddress, chs.hostname, sizeof s.szServerAddress);
        WriteLog("DS_Open_Saveset: [%s] Start: VI_VEDERIVI_STORE with server address [%s], Vederivi Store [%s]",
                 object_, s.szServerAddress, ch->szStoreName);

        take_ports(chs, ch->bSSDD != 0);
        char identifier[256] = "";
        char password[KBC_PLAIN_PASSWORD_BUF] = "";
        if (!take_password(chs, p, identifier, password)) return -1;
        const SessionLog log = session_log(chs, ch->bSSDD == 0);
        WriteLog("Ctl_SetCredentials [%s]", s.szServerAddress);
        Ctl_SetCredentials(&s.sctCred, identifier, password);
        wipe(password, sizeof password);
        open_session_log(log);

        strlcpy(s.szStoreKey, ch->szStoreName, sizeof s.szStoreKey);
        if (!read_properties(p)) return fail_open(p);
        const OSCMN_sServerPropertiesType& props = s.sctServerProperties;
        WriteLog("ServerProperties: Free data sessions:    %llu/%llu", ull(props.FreeDataSessions),
                 ull(props.DataSessionsLimit));
        WriteLog("ServerProperties: Object lock resources: %s",
                 props.ObjectLockResourcesUnavailable ? "Unavailable" : "Available");

        if (write && !create_object(p, ch, chs.low_bandwidth, cpTags)) return fail_open(p);
        if (!write && !restorable(p)) return fail_open(p);
        return open_object(p, write);
    }

    int write_data(DsTransferState& ds, const char* cpBuffer, int nBytes) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        WriteLog("%l5 bytes to write [%d]", nBytes);
        // After a refused write the object holds a gap: nothing more goes behind it.
        const int rc = write_failed_ != 0 ? write_failed_
                                          : Ctl_WriteData(&session_.sctDataSessionHandle, cpBuffer,
                                                          static_cast<uint32_t>(nBytes));
        if (rc != 0) {
            write_failed_ = rc;
            WriteLog("%l0 Error : Unable to write data.");
            WriteLog("Error: Ctl_WriteData failed, error: %s.", Ctl_ErrorNumToString(rc));
            reply(p, Ctl_ErrorNumToString(rc));
            return 0;
        }
        p->sSavesetInfo.ullSavesetSize += static_cast<uint64_t>(nBytes);
        WriteLog("%l5 bytes written [%llu]", ull(p->sSavesetInfo.ullSavesetSize));
        return nBytes;
    }

    int read_data(DsTransferState& ds, char* cpBuffer, int nBytes) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        uint32_t size = nBytes > 0 ? static_cast<uint32_t>(nBytes) : 0;
        // Never past what the completed backup wrote.
        if (read_limit_ >= 0) {
            const uint64_t limit = static_cast<uint64_t>(read_limit_);
            if (offset_ >= limit) {
                WriteLog("Read 0 bytes: saveset ends at %llu", ull(limit));
                eod_ = true;
                return 0;
            }
            size = static_cast<uint32_t>(std::min<uint64_t>(size, limit - offset_));
        }
        const uint32_t asked = size;
        const int rc = Ctl_ReadData(&session_.sctDataSessionHandle, cpBuffer, &size);
        if (rc == OSCLT_ERR_PAST_EXTENT || rc == OSCLT_ERR_PARTIAL_DATA) {
            WriteLog("Note: Read data '%u' bytes from object, got: %s -> set EOD flag.", asked,
                     Ctl_ErrorNumToString(rc));
            eod_ = true;
        } else if (rc != 0) {
            WriteLog("Error: Unable to read data '%u' bytes from object, error: %s.", asked, Ctl_ErrorNumToString(rc));
            reply(p, Ctl_ErrorNumToString(rc));
            return -1;
        }
        const int count = static_cast<int>(size);
        WriteLog("Read %d bytes", count);
        if (count > 0) offset_ += static_cast<uint64_t>(count);
        return count;
    }

    int move_cursor(DsTransferState& ds, int64_t llOffset) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        const uint64_t to = llOffset > 0 ? static_cast<uint64_t>(llOffset) : 0;
        WriteLog("DS_Move_Cursor: osCltData_SeekToReadBytes() %llu bytes, JobID %d", ull(to),
                 static_cast<int>(session_.uiDataJobID));
        const int rc = osCltData_SeekToReadBytes(&session_.sctDataSessionHandle, to, false, kViHighBandwidthBuffer);
        if (rc != 0) {
            WriteLog("Error: osCltData_SeekToReadBytes failed, error: %s.", Ctl_ErrorNumToString(rc));
            reply(p, Ctl_ErrorNumToString(rc));
            return -1;
        }
        WriteLog("DS_Move_Cursor: Successful.");
        eod_ = false;
        offset_ = to;
        return 0;
    }

    int feof(DsTransferState&) override {
        WriteLog("%l5 DS_feof: VI_VEDERIVI_STORE - EOF %s", eod_ ? "reached" : "not reached");
        return eod_ ? 1 : 0;
    }

    int is_stripped(DsTransferState&) override { return 1; }

    int close_saveset(DsTransferState& ds, const char* cpTags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        CTLSessionStruct& s = session_;
        const bool write = p->eSvsAccess == WRITE;
        int status = 0;
        WriteLog("VI_CloseObject [%d]", static_cast<int>(s.uiDataJobID));
        const int closed = Ctl_CloseObject(&s.sctDataSessionHandle);
        if (closed != 0) {
            WriteLog("Error: Ctl_CloseObject failed, error: %s.", Ctl_ErrorNumToString(closed));
            reply(p, Ctl_ErrorNumToString(closed));
            status = closed;
        }
        if (write) {
            int job_status = 0;
            const int listed = Ctl_ListDataJobsFromStore(&s, s.szStoreKey, s.uiDataJobID, nullptr, &job_status);
            bool completed = job_status == OSCMN_JOB_STATUS_COMPLETED;
            if (closed == 0 && completed && static_cast<uint64_t>(s.llBytesWritten) != p->sSavesetInfo.ullSavesetSize) {
                // The appliance did not keep what the backup handed over.
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Data job %llu of saveset [%.256s] recorded %lld bytes, %llu were written",
                              ull(s.uiDataJobID), p->szSavesetName, static_cast<long long>(s.llBytesWritten),
                              ull(p->sSavesetInfo.ullSavesetSize));
                WriteLog("%l0 VI_CloseObject: %s", p->szReplyMsg);
                status = OSCLT_ERR_INTERNAL_ERROR;
                completed = false;
            } else if (completed) {
                WriteLog("Ctl_ListDataJobsFromStore for job %llu returned BytesWritten/DedupedBytesWritten %lld/%lld",
                         ull(s.uiDataJobID), static_cast<long long>(s.llBytesWritten),
                         static_cast<long long>(s.llDedupedBytesWritten));
                p->llTotalSize = s.llBytesWritten;
                p->llStoredSize = s.llDedupedBytesWritten;
            } else {
                WriteLog("Ctl_ListDataJobsFromStore for job %llu returned [%s]", ull(s.uiDataJobID),
                         Ctl_GetJobStatusString(job_status));
                // The job's state, and what kept it there: the close or the listing that failed.
                const int failed = closed != 0 ? closed : listed;
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "%s: data job %llu of saveset [%.256s]%s%s%s",
                              Ctl_GetJobStatusString(job_status), ull(s.uiDataJobID), p->szSavesetName,
                              listed != 0 ? " not confirmed" : "", failed != 0 ? ": " : "",
                              failed != 0 ? Ctl_ErrorNumToString(failed) : "");
                WriteLog("%l0 VI_CloseObject: %s", p->szReplyMsg);
                status = OSCLT_ERR_INTERNAL_ERROR;
            }
            // Only an object whose data is all on the appliance is marked complete, and only
            // once the backup has ended well (the saveset trailer).
            if (closed == 0 && completed && write_failed_ == 0) {
                publish_ = true;
                written_ = p->sSavesetInfo.ullSavesetSize;
                strlcpy(close_tags_, cpTags, sizeof close_tags_);
            } else {
                forget_password();
            }
            return status;
        }
        forget_password();
        return status;
    }

    int finish_saveset(DsTransferState& ds, bool aborted) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (!publish_) return 0;
        CTLSessionStruct& s = session_;
        publish_ = false;
        int rc = 0;
        if (aborted) {
            reply(p, "Backup aborted");
            WriteLog("%l0 VI_CloseObject: saveset [%s] of an aborted backup is not marked complete", p->szSavesetName);
            rc = -1;
        }
        if (rc == 0 && work_[0] != '\0') {
            // The work object is marked complete first: from then on the new saveset stands,
            // and what fails of its taking the name over is finished by the next restore or
            // backup of the name. Until the mark, the earlier saveset is untouched.
            WriteLog("VI_CloseObject: Tags: '%s'", close_tags_);
            int r = Ctl_ModifyObjectMeta(&s, s.szStoreKey, work_, close_tags_, true, kMetaDone,
                                         std::strlen(kMetaDone));
            if (r != 0) {
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] could not take the data of its backup: %s", p->szSavesetName,
                              Ctl_ErrorNumToString(r));
                WriteLog("%l0 VI_CloseObject: %s", p->szReplyMsg);
                rc = -1;
            } else if (bool touched = false; (r = take_over(work_, written_, close_tags_, &touched)) != 0 && !touched) {
                // The saveset's object kept its mark: the earlier saveset stays, and the
                // work object goes.
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] could not take the data of its backup: %s", p->szSavesetName,
                              Ctl_ErrorNumToString(r));
                WriteLog("%l0 VI_CloseObject: %s", p->szReplyMsg);
                rc = -1;
            } else if (r != 0) {
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] is stored, but its object could not take the data of its backup (%s); "
                              "the next restore or backup of the name completes it",
                              p->szSavesetName, Ctl_ErrorNumToString(r));
                WriteLog("%l0 VI_CloseObject: %s", p->szReplyMsg);
                ds.saveset.after_commit = p->szReplyMsg;
                work_[0] = '\0';  // kept for the take-over
            } else {
                work_[0] = '\0';
            }
            forget_password();
            if (rc != 0) WriteLog("%l0 DS_Write_Saveset_Trailer: %s", p->szReplyMsg);
            drop_work_object();
            return rc;
        }
        if (rc == 0) {
            WriteLog("VI_CloseObject: Tags: '%s'", close_tags_);
            const int r = Ctl_ModifyObjectMeta(&s, s.szStoreKey, object_, close_tags_, true, kMetaDone,
                                               std::strlen(kMetaDone));
            if (r != 0) {
                // An object without its complete mark is never restored: the backup failed.
                WriteLog("Error: Ctl_ModifyObjectMeta failed, error: %s.", Ctl_ErrorNumToString(r));
                reply(p, Ctl_ErrorNumToString(r));
                rc = -1;
            }
        }
        drop_work_object();
        forget_password();
        if (rc != 0) WriteLog("%l0 DS_Write_Saveset_Trailer: %s", p->szReplyMsg);
        return rc;
    }

    // The saveset's object as a restore opens it, then its tags; an object the appliance
    // lacks or holds incomplete is none. The caller holds the name's lock: a take-over
    // left half done (a complete work object beside the unmarked saveset's object) is
    // finished here, so that the side files of the new saveset follow it, and a work
    // object left beside the saveset it became goes.
    DsHeld holds_saveset(DsTransferState& ds, const char* tags) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        name_locked_ = true;
        const int opened = open_saveset(ds, "");
        name_locked_ = false;
        if (opened != 0) {
            const bool none = std::strstr(p->szReplyMsg, ": OSCLT_ERR_OBJECT_KEY_NOT_FOUND") != nullptr ||
                              std::strstr(p->szReplyMsg, "is incomplete: its backup did not complete") != nullptr;
            return none ? DsHeld::Other : DsHeld::Unknown;
        }
        ObjectState st;
        const int rc = object_state(object_, &st);
        if (rc != 0)
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Command error with VOZ VezevIriv server [%.256s]: %s.",
                          session_.szServerAddress, Ctl_ErrorNumToString(rc));
        close_saveset(ds, nullptr);
        if (rc != 0) return DsHeld::Unknown;
        return st.complete && ds_same_close_tags(st.tags.c_str(), tags) ? DsHeld::New : DsHeld::Other;
    }

    void discard_saveset(DsTransferState& ds) override {
        DSSavesetStruct* p = &ds.saveset.svs;
        if (p->eSvsAccess != WRITE) return;
        publish_ = false;
        drop_work_object();
        forget_password();
    }

    int64_t available_space(DsTransferState& ds) override {
        if (!read_properties(&ds.saveset.svs)) return -1;
        log_disk_space(false);
        return as_size(session_.sctServerProperties.DiskSpaceFree);
    }

    CTLSessionStruct session_{};

private:
    // ---- open_saveset's steps ----

    // The identifier and the clear password; false with the reply when the stored secret
    // cannot be decrypted. The secret's copies are wiped.
    bool take_password(const DsChannelState& chs, DSSavesetStruct* p, char* identifier, char* password) {
        const DSInfoStruct* ch = chs.entry;
        char secret[1024] = "";
        const bool secret_taken = take_credentials(chs, ch->bSSDD != 0, identifier, secret, sizeof secret);
        if (secret_taken && !clear_password(ch, secret, password)) {
            wipe(secret, sizeof secret);
            reply(p, "decrypt_passwd failed");
            return false;
        }
        wipe(secret, sizeof secret);
        return true;
    }

    struct SessionLog {
        std::string dir;
        long long size = 0;
        int level = 0;
    };

    // The session log: its directory, size and level (a local device's own, else the
    // worker's).
    static SessionLog session_log(const DsChannelState& chs, bool local) {
        SessionLog log;
        log.dir = worker_ini_value("Log_Directory", "");
        char value[64];
        if (local && device_value(chs, "Log_Size", value, sizeof value)) {
            log.size = std::strtoll(value, nullptr, 10) * 1024;
            WriteLog("Vederivi log size: %lld", log.size);
        } else {
            log.size = std::strtoll(worker_ini_value("Log_Size", "256").c_str(), nullptr, 10) * 1024 *
                       std::strtoll(worker_ini_value("Log_Max_Files", "10").c_str(), nullptr, 10);
            WriteLog("KTPD log size: %lld", log.size);
        }
        if (local && device_value(chs, "Log_Levels", value, sizeof value)) {
            log.level = library_level(std::atoi(value));
            WriteLog("Vederivi log level: %d", log.level);
        } else {
            log.level = worker_library_level();
            WriteLog("KTPD log level: %lld", static_cast<long long>(log.level));
        }
        return log;
    }

    // The session's log file of the day.
    void open_session_log(const SessionLog& log) {
        CTLSessionStruct& s = session_;
        std::tm tm{};
        const std::time_t now = static_cast<std::time_t>(kx::clock_now());
        localtime_r(&now, &tm);
        std::snprintf(s.szLogFile, sizeof s.szLogFile, "%s/ktpd_vi_%04d%02d%02d.log", log.dir.c_str(),
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        const uint64_t max_size = log.size > 0 ? static_cast<uint64_t>(log.size) : 0;
        WriteLog("Ctl_SetLogDescriptor [%s] Log size: [%llu]", s.szLogFile, ull(max_size));
        Ctl_SetLogDescriptor(&s.sctSessionLog, s.szLogFile, log.level, "DATA", max_size);
        WriteLog("Ctl_SetLogDescriptor: OSCLT_LOG_LEVEL %d, session log id [%s]", log.level,
                 s.sctSessionLog.SessionLogId.String);
    }

    // The object of a backup, on an appliance with space left: created, or its work
    // object over a complete saveset of the name where the store keeps that, or the
    // object of the name taken over. False with the reply.
    bool create_object(DSSavesetStruct* p, DSInfoStruct* ch, bool low_bandwidth, const char* cpTags) {
        CTLSessionStruct& s = session_;
        const OSCMN_sServerPropertiesType& props = s.sctServerProperties;
        const char* meta = kMetaFirst;
        log_disk_space(true);
        ch->llMediaSize = as_size(props.DiskSpaceFree);
        if (ch->llMediaSize <= 0) {
            WriteLog("DS_Open_Saveset: There is no space available on media for saveset creation, exit.");
            reply(p, "Not enough free space on media");
            return false;
        }
        s.useLowBandwidthMode = low_bandwidth;
        s.bLowBandwidthOnly = false;
        WriteLog("DS_Open_Saveset for VI_VEDERIVI_STORE object [%s]", object_);
        WriteLog("DS_Open_Saveset for VI_VEDERIVI_STORE info [%s]", p->sSavesetInfo.szSvsInfo);
        WriteLog("DS_Open_Saveset: Tags: '%s'", cpTags);
        WriteLog("DS_Open_Saveset: Ctl_CreateObject [%s], store [%s], object [%s]", s.szServerAddress,
                 s.szStoreKey, object_);
        int rc = Ctl_CreateObject(&s, s.szStoreKey, object_, cpTags, meta, std::strlen(meta));
        if (rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY) {
            if (const int t = complete_take_over(); t != 0) {
                std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                              "Saveset [%.256s] cannot be completed after its last backup: %s", p->szSavesetName,
                              Ctl_ErrorNumToString(t));
                WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
                return false;
            }
        }
        const Earlier earlier = rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY ? keeps_earlier_saveset(p) : Earlier::None;
        if (earlier == Earlier::Refused) return false;
        if (earlier == Earlier::Kept) {
            // The complete saveset of the name stays as it is while this backup runs.
            WriteLog("DS_Open_Saveset: Ctl_CreateObject [%s], store [%s], object [%s]", s.szServerAddress,
                     s.szStoreKey, work_);
            rc = Ctl_CreateObject(&s, s.szStoreKey, work_, cpTags, meta, std::strlen(meta));
            if (rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY) {
                meta = kMetaAgain;
                rc = Ctl_ModifyObjectMeta(&s, s.szStoreKey, work_, cpTags, false, meta, std::strlen(meta));
                if (rc != 0) WriteLog("Error: Ctl_ModifyObjectMeta failed, error: %s.", Ctl_ErrorNumToString(rc));
            } else if (rc != 0) {
                WriteLog("Error: Ctl_CreateObject failed, error: %s.", Ctl_ErrorNumToString(rc));
            }
        } else if (rc == OSCLT_ERR_DUPLICATE_OBJECT_KEY) {
            meta = kMetaAgain;
            rc = Ctl_ModifyObjectMeta(&s, s.szStoreKey, object_, cpTags, false, meta, std::strlen(meta));
            if (rc != 0) WriteLog("Error: Ctl_ModifyObjectMeta failed, error: %s.", Ctl_ErrorNumToString(rc));
        } else if (rc != 0) {
            WriteLog("Error: Ctl_CreateObject failed, error: %s.", Ctl_ErrorNumToString(rc));
        }
        if (rc != 0) {
            reply(p, Ctl_ErrorNumToString(rc));
            WriteLog("%l0 DS_Open_Saveset: Failed with error: %s", p->szReplyMsg);
            return false;
        }
        return true;
    }

    // Opens the backup's work object when it has one, else the saveset's object.
    int open_object(DSSavesetStruct* p, bool write) {
        CTLSessionStruct& s = session_;
        const char* target = work_[0] != '\0' ? work_ : object_;
        WriteLog("Ctl_OpenObject [%s], store [%s], object [%s]", s.szServerAddress, s.szStoreKey, target);
        const int rc = Ctl_OpenObject(&s, s.szStoreKey, target, write, p->sSavesetInfo.szSvsInfo, 0,
                                      &s.sctDataSessionHandle, &s.uiDataJobID, nullptr);
        if (rc != 0) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Error: Ctl_OpenObject failed, error: %s.",
                          Ctl_ErrorNumToString(rc));
            WriteLog("%l0 DS_Open_Saveset: Failed with error: %s", p->szReplyMsg);
            return fail_open(p);
        }
        WriteLog("Ctl_OpenObject returned job id [%d]", static_cast<int>(s.uiDataJobID));
        return 0;
    }

    void take_ports(const DsChannelState& ch, bool remote) {
        CTLSessionStruct& s = session_;
        if (remote) {
            s.uiServerCommandPort = ch.command_port;
            s.uiServerDataPort = ch.data_port;
            WriteLog("Vederivi command port %lu", static_cast<unsigned long>(s.uiServerCommandPort));
            WriteLog("Vederivi data port %lu", static_cast<unsigned long>(s.uiServerDataPort));
            return;
        }
        char value[64];
        if (device_value(ch, "command_port", value, sizeof value)) {
            s.uiServerCommandPort = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
            WriteLog("Vederivi command port %lu", static_cast<unsigned long>(s.uiServerCommandPort));
        }
        if (device_value(ch, "data_port", value, sizeof value)) {
            s.uiServerDataPort = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
            WriteLog("Vederivi data port %lu", static_cast<unsigned long>(s.uiServerDataPort));
        }
    }

    // The identifier and the stored secret; true when a secret was taken.
    bool take_credentials(const DsChannelState& ch, bool remote, char* identifier, char* secret, int secret_size) {
        if (remote) {
            strlcpy(identifier, ch.access_key, 256);
            strlcpy(secret, ch.secret_key, static_cast<size_t>(secret_size));
            return true;
        }
        char key[1024];
        if (!device_value(ch, "access_key", key, sizeof key)) return false;
        strip_quotes(key);
        strlcpy(identifier, key, 256);
        WriteLog("Vederivi identifier (Client) [%s]", identifier);
        if (!device_value(ch, "secret_key", secret, secret_size)) secret[0] = '\0';
        return true;
    }

    // The password from the stored secret: a braced value is decrypted with the store
    // name as pass phrase, any other is the password itself. False when decryption fails.
    static bool clear_password(const DSInfoStruct* ch, char* secret, char* password) {
        strip_enclosing_quotes(secret);
        const size_t n = std::strlen(secret);
        if (n >= 2 && secret[0] == '{' && secret[n - 1] == '}') {
            secret[n - 1] = '\0';
            if (kbc_decrypt_password(password, secret + 1, ch->szStoreName) != 0) {
                wipe(password, KBC_PLAIN_PASSWORD_BUF);
                WriteLog("%l0 Error decrypt_passwd for Vederivi Store failed");
                return false;
            }
            return true;
        }
        strlcpy(password, secret, 256);
        return true;
    }

    // Server properties and the store's bandwidth mode; false with the reply set.
    bool read_properties(DSSavesetStruct* p) {
        CTLSessionStruct& s = session_;
        WriteLog("Ctl_GetServerProp [%s]", s.szServerAddress);
        const int rc = Ctl_GetServerProp(&s, &s.sctServerProperties, true);
        if (rc == 0) return true;
        WriteLog("%l0 Command error with server [%s]: %s.", s.szServerAddress, Ctl_ErrorNumToString(rc));
        std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Command error with VOZ VezevIriv server [%.256s]: %s.",
                      s.szServerAddress, Ctl_ErrorNumToString(rc));
        return false;
    }

    // The open's line aligns the two values; the re-measure's does not.
    void log_disk_space(bool at_open) {
        const OSCMN_sServerPropertiesType& props = session_.sctServerProperties;
        WriteLog(at_open ? "ServerProperties: DiskCapacity:  %s (%llu)." : "ServerProperties: DiskCapacity: %s (%llu).",
                 human(props.DiskCapacity).c_str(), ull(props.DiskCapacity));
        WriteLog("ServerProperties: DiskSpaceFree: %s (%llu).", human(props.DiskSpaceFree).c_str(),
                 ull(props.DiskSpaceFree));
    }

    int fail_open(DSSavesetStruct*) {
        forget_password();
        return -1;
    }

    void forget_password() {
        wipe(session_.sctCred.PasswordString, sizeof session_.sctCred.PasswordString);
        session_.sctCred.PasswordStringSize = 0;
    }

    // Whether the library and the appliance agree that the store takes low-bandwidth
    // writes (of the variable-block objects a backup makes), its write policy included.
    bool takes_low_bandwidth_writes(const OSCMN_sObjectStoreType& store) {
        OSCLT_sClientPropertiesType client{};
        OSCLT_sCombinedCapabilitiesType combined{};
        if (osClt_GetClientProperties(&client) != 0 ||
            osClt_CombineCapabilities(&client.ClientCapabilities, &session_.sctServerProperties.ServerCapabilities,
                                      &store.Capabilities, &store.WritePolicy, &combined) != 0)
            return false;
        return (store.TeamingPolicy.IsTeamed ? combined.SupportTeamingDataSessionModesForStorageModeVariableBlock
                                             : combined.SupportDataSessionModesForStorageModeVariableBlock)
            .SupportLowBWWrite;
    }

    // How the saveset's object can take a work object's data over on the channel's store:
    // by cloning its extents, else by an object copy on the appliance, else by rewriting
    // it at low bandwidth from the work object, whose chunks the store holds, so only
    // their references travel. 0 or the error that kept the store's properties unread.
    enum class TakeOver { None, Clone, Copy, Rewrite };
    int take_over_road(TakeOver* road) {
        CTLSessionStruct& s = session_;
        OSCMN_sObjectStoreType store{};
        *road = TakeOver::None;
        if (const int r = Ctl_GetStoreProperties(&s, s.szStoreKey, &store); r != 0) return r;
        if (store.Capabilities.SupportCloneExtent)
            *road = TakeOver::Clone;
        else if (s.sctServerProperties.ServerCapabilities.SupportObjectCopy)
            *road = TakeOver::Copy;
        else if (takes_low_bandwidth_writes(store))
            *road = TakeOver::Rewrite;
        return 0;
    }

    // The saveset's object made afresh (a copy job writes into an object, it does not cut
    // it) and given the work object's bytes by a copy job on the appliance, waited for
    // while it makes progress.
    int copy_over(const char* work, uint64_t size, const char* tags) {
        CTLSessionStruct& s = session_;
        int r = Ctl_DeleteObject(&s, s.szStoreKey, object_);
        if (r == 0 || r == OSCLT_ERR_OBJECT_KEY_NOT_FOUND)
            r = Ctl_CreateObject(&s, s.szStoreKey, object_, tags, kMetaAgain, std::strlen(kMetaAgain));
        if (r != 0 || size == 0) return r;
        OSCMN_IdType id = 0;
        r = Ctl_QueueCopy(&s, s.szStoreKey, work, 0, size, s.szServerAddress, &s.sctCred, s.szStoreKey,
                          object_, 0, work, &id);
        constexpr int64_t kStalledMs = 10 * 60 * 1000;
        uint64_t copied = 0;
        for (int64_t since = kx::clock_monotonic_ms(); r == 0;) {
            OSCMN_sObjectCopyJobType job{};
            unsigned found = 0;
            r = Ctl_GetCopyJobByID(&s, s.szStoreKey, true, id, 0, &job, &found);
            if (r != 0) break;
            if (found == 0 || job.JobStatus == OSCMN_JOB_STATUS_CANCELLED) return OSCLT_ERR_INTERNAL_ERROR;
            if (job.JobStatus == OSCMN_JOB_STATUS_COMPLETED)
                return job.JobBytesCopied == size ? 0 : OSCLT_ERR_INTERNAL_ERROR;
            if (job.JobBytesCopied != copied) copied = job.JobBytesCopied, since = kx::clock_monotonic_ms();
            if (kx::clock_monotonic_ms() - since > kStalledMs) {
                WriteLog("%l0 Copy job %llu of object [%s] has made no progress for %lld s", ull(id), object_,
                         static_cast<long long>(kStalledMs / 1000));
                return OSCLT_ERR_INTERNAL_ERROR;
            }
            kx::sleep_ms(1000);
        }
        return r;
    }

    // The saveset's object takes the data of a complete work object over: unmarked, cloned,
    // copied or rewritten, marked complete with the work object's tags; then the work
    // object goes. Until the mark, a complete work object beside an unmarked object is
    // what the next taker of the name finishes. *touched (when given) tells whether the
    // saveset's object may have lost its mark: while it has not, the earlier saveset stands.
    int take_over(const char* work, uint64_t size, const char* tags, bool* touched = nullptr) {
        CTLSessionStruct& s = session_;
        TakeOver road = TakeOver::None;
        bool unmarked = false;
        int r = take_over_road(&road);
        if (r == 0 && road == TakeOver::None) r = OSCLT_ERR_INTERNAL_ERROR;
        if (r == 0) {
            r = Ctl_ModifyObjectMeta(&s, s.szStoreKey, object_, tags, false, kMetaAgain,
                                     std::strlen(kMetaAgain));
            // A refused call may still have made the change: the earlier saveset stands only
            // where its mark is seen again.
            ObjectState st;
            unmarked = r == 0 || object_state(object_, &st) != 0 || !st.complete;
        }
        if (touched != nullptr) *touched = unmarked;
        if (r == OSCLT_ERR_OBJECT_KEY_NOT_FOUND && road == TakeOver::Copy)
            r = 0;  // a copy stopped after the delete
        if (r == 0) {
            if (road == TakeOver::Clone)
                r = Ctl_CloneObject(&s, s.szStoreKey, work, object_, size);
            else if (road == TakeOver::Rewrite)
                r = Ctl_RewriteObject(&s, s.szStoreKey, work, object_, size);
            else
                r = copy_over(work, size, tags);
        }
        if (r == 0) r = Ctl_ModifyObjectMeta(&s, s.szStoreKey, object_, tags, true, kMetaDone, std::strlen(kMetaDone));
        if (r != 0) return r;
        if (const int d = Ctl_DeleteObject(&s, s.szStoreKey, work); d != 0)
            WriteLog("%l1 Work object [%s] is left: %s", work, Ctl_ErrorNumToString(d));
        return 0;
    }

    // A backup that marked its work object complete but was stopped (killed, or a call
    // the appliance refused) before the saveset's object took it over: the take-over is
    // finished now. 0 when there was nothing to do or it is done.
    // With tidy (under the name's lock, no backup of it running), a work object beside a
    // complete saveset's object is left over: taken over already, or its backup stopped
    // before the take-over began. It goes.
    int complete_take_over(bool tidy = false) {
        if (std::strlen(kWorkPrefix) + std::strlen(object_) > 255) return 0;
        char work[300];
        std::snprintf(work, sizeof work, "%s%s", kWorkPrefix, object_);
        ObjectState ost, wst;
        int rc = object_state(object_, &ost);
        if (rc != 0 || (ost.complete && !tidy)) return rc;
        if ((rc = object_state(work, &wst)) != 0) return rc;
        if (ost.complete) {
            if (!wst.found) return 0;
            WriteLog("%l1 DS_Open_Saveset: work object [%s] beside the complete object [%s] goes", work, object_);
            if (const int d = Ctl_DeleteObject(&session_, session_.szStoreKey, work); d != 0)
                WriteLog("%l1 Work object [%s] is left: %s", work, Ctl_ErrorNumToString(d));
            return 0;
        }
        if (!wst.complete) return 0;
        // A copy stopped between the delete of the saveset's object and its creation.
        if (TakeOver road; !ost.found && (take_over_road(&road) != 0 || road != TakeOver::Copy)) return 0;
        WriteLog("%l1 DS_Open_Saveset: object [%s] takes over its complete work object [%s]", object_, work);
        return take_over(work, wst.data_size, wst.tags.c_str());
    }

    // A restore finishes a take-over only under the name's lock: a backup holding it may
    // be taking its work object over right now, and two writers of the object would cut
    // each other's bytes. Without the lock the object is restored as it stands.
    int complete_take_over_of_restore(const char* name) {
        if (name_locked_) return complete_take_over(true);
        const std::string dir = ds_name_lock_dir();
        if (dir.empty() || !ds_safe_file_name(name, false)) return complete_take_over();
        std::string lock = dir + "/.lock-" + name;
        char why[512] = "";
        int fd = ds_take_name_lock(lock, name, why, sizeof why);
        if (fd < 0) {
            WriteLog("%l1 DS_Open_Saveset: no take-over of object [%s] is finished: %s", object_, why);
            return 0;
        }
        const int rc = complete_take_over();
        ds_release_lock_file(fd, lock);
        return rc;
    }

    // A backup of a name whose object holds a complete saveset writes into a work
    // object, when the store can clone, copy or rewrite it over the saveset once the
    // backup completed (a rewrite's work object is written at low bandwidth, so that its
    // chunks are the ones the rewrite sends the references of). Where it cannot, the
    // backup is refused before the object is touched: it would overwrite the only
    // complete copy of the saveset. Refused comes with the reply.
    enum class Earlier { None, Kept, Refused };
    Earlier keeps_earlier_saveset(DSSavesetStruct* p) {
        CTLSessionStruct& s = session_;
        work_[0] = '\0';
        ObjectState st;
        const int rc = object_state(object_, &st);
        if (rc == 0 && !st.complete) return Earlier::None;
        const char* missing = nullptr;
        TakeOver road = TakeOver::None;
        if (rc != 0) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] is not backed up again: its object's state cannot be read (%s)",
                          p->szSavesetName, Ctl_ErrorNumToString(rc));
        } else if (std::strlen(kWorkPrefix) + std::strlen(object_) > 255) {
            missing = "room for a work object name";
        } else if (const int r = take_over_road(&road); r != 0) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] is not backed up again: the properties of store [%.256s] cannot be read (%s)",
                          p->szSavesetName, s.szStoreKey, Ctl_ErrorNumToString(r));
        } else if (road == TakeOver::None) {
            missing = "clone extents (SupportCloneExtent), object copy (SupportObjectCopy) and low-bandwidth "
                      "writes (SupportLowBWWrite)";
        } else {
            std::snprintf(work_, sizeof work_, "%s%s", kWorkPrefix, object_);
            s.bLowBandwidthOnly = road == TakeOver::Rewrite;
            if (s.bLowBandwidthOnly)
                WriteLog("DS_Open_Saveset: the work object [%s] is written at low bandwidth for its rewrite", work_);
            return Earlier::Kept;
        }
        if (missing != nullptr)
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] is not backed up again on store [%.256s]: the store lacks %s, and the "
                          "backup would overwrite its complete saveset",
                          p->szSavesetName, s.szStoreKey, missing);
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return Earlier::Refused;
    }

    int object_state(const char* object, ObjectState* out) {
        CTLSessionStruct& s = session_;
        std::string meta(kMetaRoom, '\0');
        OSCMN_sBufferType buffer{kMetaRoom, reinterpret_cast<uint8_t*>(meta.data())};
        OSCMN_sObjectType o{};
        const int rc = Ctl_ListObjectsFromStoreInternal(&s, s.szStoreKey, object, true, false, &o, &buffer);
        *out = ObjectState{};
        if (rc == OSCLT_ERR_OBJECT_KEY_NOT_FOUND) return 0;
        if (rc == 0) *out = object_state_of(o);
        return rc;
    }

    // Only a saveset whose backup completed is restored, and only with the bytes that
    // backup wrote. False with the reason, which names the saveset.
    bool restorable(DSSavesetStruct* p) {
        ObjectState st;
        int rc = complete_take_over_of_restore(p->szSavesetName);
        if (rc == 0) rc = object_state(object_, &st);
        if (rc != 0) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Command error with VOZ VezevIriv server [%.256s]: %s.",
                          session_.szServerAddress, Ctl_ErrorNumToString(rc));
        } else if (!st.found) {
            return true;  // the data session says so, as it always has
        } else if (!st.complete) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg,
                          "Saveset [%.256s] is incomplete: its backup did not complete", p->szSavesetName);
        } else if (st.recorded_size >= 0 && static_cast<uint64_t>(st.recorded_size) != st.data_size) {
            std::snprintf(p->szReplyMsg, sizeof p->szReplyMsg, "Saveset [%.256s] holds %llu bytes, its backup recorded %lld",
                          p->szSavesetName, ull(st.data_size), static_cast<long long>(st.recorded_size));
        } else {
            read_limit_ = as_size(st.data_size);
            return true;
        }
        WriteLog("%l0 DS_Open_Saveset: %s", p->szReplyMsg);
        return false;
    }

    // The work object of a backup that ended: removed, or left for the next backup of the
    // name to take over.
    void drop_work_object() {
        if (work_[0] == '\0') return;
        const int rc = Ctl_DeleteObject(&session_, session_.szStoreKey, work_);
        if (rc != 0) WriteLog("%l1 Work object [%s] is left: %s", work_, Ctl_ErrorNumToString(rc));
        work_[0] = '\0';
    }

    void forget_backup() {
        work_[0] = '\0';
        publish_ = false;
        write_failed_ = 0;
        written_ = 0;
        close_tags_[0] = '\0';
    }

    bool eod_ = false;
    uint64_t offset_ = 0;
    char object_[4096] = "";
    // The object a backup writes when it is not the saveset's own.
    char work_[300] = "";
    bool publish_ = false;
    int write_failed_ = 0;
    uint64_t written_ = 0;
    char close_tags_[4096] = "";
    int64_t read_limit_ = -1;
    // Set while the caller holds the saveset name's lock (the store is asked which
    // saveset it holds).
    bool name_locked_ = false;
};

// The adapter the start-up installs in the kind table: process-wide.
VederiviAdapter g_adapter;

}  // namespace

DsBackendAdapter* ds_vederivi_adapter() { return &g_adapter; }


// The kind's own configuration steps: the keys of a device file, and the remote name
// form.
namespace {

constexpr const char* kMask = "******";

bool take_port(const char*& p, char sep, uint16_t& port) {
    char buf[32];
    if (!take_field(p, sep, buf, sizeof buf)) return false;
    port = static_cast<uint16_t>(std::strtol(buf, nullptr, 10));
    return true;
}

void parse_vi_path(DsChannelState& ch, const std::string& path) {
    // The long-standing names of the channel's values.
    DSInfoStruct* pstrGlobalDSInfo = ch.entry;
    char (&szHostname)[164] = ch.hostname;
    char (&szAccessKey)[1024] = ch.access_key;
    char (&szSecretKey)[1024] = ch.secret_key;
    uint16_t& uiServerCommandPort = ch.command_port;
    uint16_t& uiServerDataPort = ch.data_port;
    size_t vi = path.find("VI://");
    const char* p = path.c_str() + vi + 5;
    if (*p == ':') {
        // Keys are passed over: whatever stood up to "@" is neither kept nor logged.
        const char* at = std::strchr(p, '@');
        p = at != nullptr ? at + 1 : p + std::strlen(p);
    } else {
        take_field(p, ':', szAccessKey, sizeof szAccessKey);
        take_field(p, '@', szSecretKey, sizeof szSecretKey);
    }
    take_field(p, ':', szHostname, sizeof szHostname);
    take_port(p, ':', uiServerCommandPort);
    take_port(p, '/', uiServerDataPort);
    if (pstrGlobalDSInfo != nullptr) take_field(p, '\0', pstrGlobalDSInfo->szStoreName, sizeof pstrGlobalDSInfo->szStoreName);
    WriteLog("User  Name  : '%s'", szAccessKey[0] != '\0' ? kMask : "");
    WriteLog("User  Pass  : '%s'", kMask);
    WriteLog("Host  Name  : '%s'", szHostname);
    WriteLog("CMD   Port  : '%d'", uiServerCommandPort);
    WriteLog("Data  Port  : '%d'", uiServerDataPort);
    WriteLog("Store Name  : '%s'", pstrGlobalDSInfo != nullptr ? pstrGlobalDSInfo->szStoreName : "");
}

}  // namespace

DsConfigured ds_configure_vederivi(DsChannelState& chs, char* msg, size_t msg_size) {
    DSInfoStruct* ch = chs.entry;
    char (&szHostname)[164] = chs.hostname;
    WriteLog("DSInitialize: Check backend [%s], hostname [%s]", "vederivi_store", szHostname);
    WriteLog("DSInitialize: VOZ VezevIriv Vederivi Store - VI_VEDERIVI_STORE");
    const int size = static_cast<int>(msg_size);
    if (!ds_device_ini(chs, "[VEDERIVI]", "hostname", szHostname, sizeof szHostname, msg, size) ||
        !ds_device_ini(chs, "[VEDERIVI]", "vederivi_store", ch->szStoreName, sizeof ch->szStoreName, msg, size)) {
        strlcpy(ch->szReplyMsg, msg, sizeof ch->szReplyMsg);
        WriteLog("%l0 Error [%s] retrieving ini values for Vederivi Store", msg);
        return DsConfigured::Failed;
    }
    WriteLog("DSInitialize: VI_VEDERIVI_STORE with server address [%s], Vederivi Store [%s]", szHostname,
             ch->szStoreName);
    return DsConfigured::Ok;
}

bool ds_remote_vederivi(DsChannelState& ch, const char* /*name*/, const std::string& path) {
    WriteLog("DSInitialize: VOZ VezevIriv Vederivi Store - VI_VEDERIVI_STORE");
    parse_vi_path(ch, path);
    return true;
}
