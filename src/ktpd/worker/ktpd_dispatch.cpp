/*
 * Runs one client transfer: ExecuteCmd has InitVmq read the working directory, open a datastore or
 * log in where the road needs it and choose the operation, then ExecuteVmqCmd authorizes, moves
 * the data and logs out. The road travels between the two in file-level variables and the session
 * in the global sBackup, so they must run as a pair with no other transfer between them. Details
 * of the connection, such as device, target and reply text, are kept in the thread slot. The
 * helpers above them report a failure's text and return non-zero, and the caller stops there.
 */
#include "ktpd/worker/ktpd_dispatch.hpp"

#include <errno.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ktpd/datastore/ds_interface.hpp"
#include "ktpd/datastore/ds_store_kinds.hpp"
#include "ktpd/datastore/vi_name.hpp"
#include "common/error_text.hpp"
#include "common/text_util.hpp"
#include "common/os_helpers.hpp"
#include "common/seams.hpp"
#include "common/strings.hpp"
#include "ktpd/mediaserver/vmq_session.hpp"
#include "ktpd/worker/ktpd_auth.hpp"
#include "ktpd/worker/ktpd_transfer.hpp"
#include "ktpd/io/restore_reader.hpp"
#include "ktpd/io/restore_request.hpp"
#include "ktpd/io/backup_writer.hpp"
#include "ktpd/io/transfer_context.hpp"
#include "ktpd/worker/site_list.hpp"
#include "ktpd/records/safe_name.hpp"
#include "common/write_log.hpp"

namespace {

// The road the working directory chose, and a pipe transfer's time-out, from InitVmq
// to ExecuteVmqCmd.
OPERATION_TYPE eOpType = VMQ_BACKUP;
int timeout_sec = 0;
// A pipe restore waits its time-out in milliseconds of an int.
constexpr std::uint64_t kMaxPipeTimeout = 2147483;

std::string masked(const std::string& text) {
    char out[4096];
    DSMaskDeviceName(text.c_str(), out, sizeof out);
    return out;
}

// Client text as logs and replies show it: keys masked, on one line.
std::string shown(const std::string& text) { return ktpd_one_line(masked(text)); }

// Text longer than the field is cut to fit and still ends in a NUL, as strlcpy does.
void copy_field(char* dst, std::size_t size, const std::string& src) { strlcpy(dst, src.c_str(), size); }


// The n-th (1-based) non-empty ':'-separated field.
std::string nth_nonempty(const std::string& s, int n) {
    // Empty fields don't advance the count: in "SS:a::b" the third non-empty field is "b". Too few
    // fields give an empty string.
    int k = 0;
    for (const auto& f : kx::split_fields(s, ':'))
        if (!f.empty() && ++k == n) return f;
    return "";
}

// Splits the working directory at the first place the device name occurs: "VMQ:Tape1:SHARE:64"
// with device "Tape1" gives prefix "VMQ:" and name "Tape1". A device not found there leaves the
// prefix empty. authorize() joins the two again to name the drive, so they must be set together.
void set_prefix_and_device(sTHREADDATA* s, const std::string& cwd, const std::string& device) {
    auto pos = cwd.find(device);
    std::string prefix = pos == std::string::npos ? "" : cwd.substr(0, pos);
    copy_field(s->szDeviceNamePrefix, sizeof s->szDeviceNamePrefix, masked(prefix));
    copy_field(s->szDeviceName, sizeof s->szDeviceName, masked(device));
}

// Opens the datastore on the channel held in the transfer's own store state. On failure the reason
// goes to szReply and the slot's flags stay as they were.
int ds_init(DsTransferState& store, sTHREADDATA* s, const std::string& device) {
    DSInfoStruct* info = nullptr;
    int rc = DSInitialize(store.channel, &info, spServerData->sDSInfoStructArray, device.c_str());
    if (rc != 0) {
        // The info pointer starts as null and is tested before each use, because a failing call
        // may not have set it.
        const char* msg = info != nullptr ? info->szReplyMsg : "";
        if (msg[0]) {
            WriteLog("%l4 DSInitialize failed:%s\r\n", msg);
            copy_field(s->szReply, sizeof s->szReply, msg);
        } else {
            std::snprintf(s->szReply, sizeof s->szReply, "Datastore initialization failed. %s", msg);
        }
        return -1;
    }
    // InitVmq tests this flag before a tape login and skips the login when it is set.
    s->BDSInitialized = 1;
    s->BDedupBackend = (info != nullptr && ds_store_kind_of(info).dedup) ? 1 : 0;
    return 0;
}

// Only a result of -1 whose reply contains "1024:" is tried again; other failures return at once.
// With a retry setting of 3 there are at most four logins and 90 seconds of waiting, during which
// the calling thread is blocked. The last reply stays in sBackup.ReplyMsg for the caller to
// report.
int login_with_retry() {
    int retry = spServerData->iVmqLoginRetry;
    int rc = login_to_VMQ_i(&sBackup, nullptr);
    WriteLog("%l3 login_to_VMQ: iRet %d, ReplyMsg [%s], retry counter %d", rc, sBackup.ReplyMsg, retry);
    while (rc == -1 && std::strstr(sBackup.ReplyMsg, "1024:") != nullptr && retry > 0) {
        kx::sleep_s(30);
        --retry;
        rc = login_to_VMQ_i(&sBackup, nullptr);
        WriteLog("%l3 login_to_VMQ: ... iRet %d, ReplyMsg [%s], retry counter %d", rc, sBackup.ReplyMsg, retry);
    }
    return rc;
}

// Client authorization of a transfer; 0 to go on, -1 refused (reported already).
int authorize(sTHREADDATA* s, const char* action, bool drive_and_pool, int pool_field, char* error) {
    if (!spServerData->bUseAuthorization) return 0;
    char text[1024] = {};
    // A client that is the server itself passes without a call to Authorize.
    if (s->bClientIsServer) {
        strlcpy(text, "Client is a server", sizeof text);
    } else {
        // The request is over 34 KB, mostly the directory field, so it lives on the heap. The zero
        // fill leaves drive and pool as empty strings for plain-file transfers, which don't set
        // them.
        auto* req = static_cast<STUCT_COM_AUTHORIZE*>(std::calloc(1, sizeof(STUCT_COM_AUTHORIZE)));
        if (req == nullptr) {
            std::snprintf(error, 1024, "Authorization failed. %s", std::strerror(ENOMEM));
            ktpd_transfer_cb(eKTPD_FAILED, &sem, error);
            return -1;
        }
        strlcpy(req->szAction, action, sizeof req->szAction);
        strlcpy(req->szClientName, s->szFQDNClientName, sizeof req->szClientName);
        // szTarget was filled by InitVmq, so this runs after it. The part before the first ':' is
        // the saveset; the pool is picked from the same text below.
        const std::string target = s->szTarget;
        strlcpy(req->szSaveset, kx::split_fields(target, ':')[0].c_str(), sizeof req->szSaveset);
        strlcpy(req->szBinKelvaDirectory, spServerData->szBinKelvaDirectory, sizeof req->szBinKelvaDirectory);
        if (drive_and_pool) {
            std::string drive = std::string(s->szDeviceNamePrefix) + s->szDeviceName;
            strlcpy(req->szDrive, drive.c_str(), 512);
            strlcpy(req->szPool, nth_nonempty(target, pool_field).c_str(), sizeof req->szPool);
        }
        // Authorize answers 0 for a refusal, the reverse of this function's own result. Its
        // message lands in text and is used for both the refusal and the success log.
        int ok = Authorize(spServerData->szAuthorizationServer, req, text);
        std::free(req);
        if (ok == 0) {
            std::snprintf(error, 1024, "Authorization failed. %s", text);
            ktpd_transfer_cb(eKTPD_FAILED, &sem, error);
            return -1;
        }
    }
    WriteLog("Authorization succeed. %s", text);
    return 0;
}

// Enters one of the work directories for a plain-file transfer; -1 with the error.
int enter_dir(const char* dir, char* error) {
    // The change of directory holds for the whole process, and the file name handed to the
    // transfer afterwards is resolved from there. Call it before the file is opened.
    STRU_STAT_INFO info{};
    if (x_Stat(dir, &info) == X_STAT_ERROR || chdir(dir) != 0) {
        // ENOENT stands in when errno holds nothing, so the reply still names a cause.
        int e = errno != 0 ? errno : ENOENT;
        std::snprintf(error, 1024, "%s", std::strerror(e));
        ktpd_transfer_cb(eKTPD_FAILED, &sem, error);
        return -1;
    }
    return 0;
}

// Keeps the name relative: with a leading '/' it would bypass the directory just entered. "//a/b"
// becomes "a/b", and a name of slashes alone becomes empty.
std::string strip_leading_slashes(std::string s) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
    return s.substr(i);
}

}  // namespace

// Matches by prefix and by case: "SHARED" counts as SHARE, "share" gives -1, as does null.
int ktp_ctolt(const char* cpText) {
    if (cpText == nullptr) return -1;
    if (std::strncmp(cpText, "SHARE", 5) == 0) return ltSHARE;
    if (std::strncmp(cpText, "INQUIRE", 7) == 0) return ltINQUIRE;
    return -1;
}

// The type is used as an index, so the order of the names must follow the numeric values of the
// login types. Values outside 0 to 4 give "UNKNOWN".
const char* VMQDataRequestLoginType(int iType) {
    static const char* const kNames[] = {"SHARE", "INQUIRE", "EOM", "ADMIN", "KILLADMIN"};
    return (iType >= 0 && iType <= 4) ? kNames[iType] : "UNKNOWN";
}

// Returns 0 when the road is ready, or -1 with the reason in szReply. Some failures return before
// eOpType and szTarget are set, so ExecuteVmqCmd must not follow a failed call.
int InitVmq(sTHREADDATA* s, int iMode, const char* cpCwd, const char* cpSaveset, TransferContext& ctx) {
    int result = 0;
    const std::string cwd = cpCwd ? cpCwd : "";
    const std::string saveset = cpSaveset ? cpSaveset : "";
    const bool backup = iMode == E_KTPD_MODE_BACKUP;
    if (cwd.compare(0, 3, "VMQ") == 0) {
        // Skips "VMQ" and the one character after it. A bare "VMQ:" leaves nothing, and the
        // defaults below then apply.
        const std::string rest = cwd.size() > 4 ? cwd.substr(4) : "";
        if (rest.compare(0, 2, "DS") == 0) {
            // The device is the text from '@' up to the next ':'. Without an '@' it is empty, and
            // the datastore is opened with an empty device name.
            auto at = rest.find('@');
            std::string after = at == std::string::npos ? "" : rest.substr(at + 1);
            std::string device = kx::split_fields(after, ':')[0];
            // A Vederivi name is one name, its ':' included: cut at one it would be
            // taken for another device, never refused for what it is.
            if (vi_read_name(after).vederivi && !vi_read_name(device).valid) device = after;
            if (ds_init(ctx.store, s, device) != 0) return -1;
            if (!device.empty()) set_prefix_and_device(s, cwd, device);
        } else {
            // The fields are device, login type and block size in KB, each optional:
            // "Tape1:SHARE:64" asks for Tape1, SHARE and 64 * 1024 = 65536 bytes.
            auto f = kx::split_fields(rest, ':');
            std::string device = f.size() > 0 ? f[0] : "";
            std::string type = f.size() > 1 ? f[1] : "";
            std::string bs = f.size() > 2 ? f[2] : "";
            // sBackup outlives a transfer, so values from an earlier login are wiped before the
            // new ones go in.
            std::memset(&sBackup.un.Login, 0, sizeof sBackup.un.Login);
            if (!device.empty()) {
                set_prefix_and_device(s, cwd, device);
                strlcpy(sBackup.un.Login.DeviceName, device.c_str(), sizeof sBackup.un.Login.DeviceName);
            } else {
                strlcpy(sBackup.un.Login.DeviceName, "Tape0", sizeof sBackup.un.Login.DeviceName);
            }
            sBackup.un.Login.LoginType = static_cast<_LoginType>(ktp_ctolt(type.empty() ? "SHARE" : type.c_str()));
            const int block = bs.empty() ? 65536 : std::atoi(bs.c_str()) * 1024;
            sBackup.un.Login.BlockSize = block;
            sBackup.un.Login.RealLogin = 1;
            if (!s->BDSInitialized) {
                if (login_with_retry() != 0) {
                    WriteLog("%l4 login_to_VMQ failed: %s", sBackup.ReplyMsg);
                    copy_field(s->szReply, sizeof s->szReply, sBackup.ReplyMsg);
                    result = -1;
                }
            }
            // Only a successful start marks the slot as logged in, which is what makes
            // ExecuteVmqCmd log out at the end. The server's process id and the device and thread
            // numbers come from the login answer.
            if (result == 0) {
                s->BLoggedVMQ = 1;
                s->iVMQBlockSize = block;
                WriteLog("%l4 login_to_VMQ: Set VMQBlockSize %d", block);
                s->iServerPID = sBackup.un.Login.ServerPID;
                std::memcpy(s->sDeviceNum, sBackup.un.Login.DeviceNum, sizeof s->sDeviceNum);
                std::memcpy(s->sThreadNum, sBackup.un.Login.ThreadNum, sizeof s->sThreadNum);
            }
        }
        eOpType = backup ? VMQ_BACKUP : VMQ_RESTORE;
    } else if (cwd.compare(0, 4, "COM_") == 0) {
        std::memset(&sBackup.un.Login, 0, sizeof sBackup.un.Login);
        // Here the whole working directory, prefix included, serves as the device name.
        strlcpy(sBackup.un.Login.DeviceName, cwd.c_str(), sizeof sBackup.un.Login.DeviceName);
        sBackup.un.Login.RealLogin = 1;
        if (login_with_retry() != 0) {
            WriteLog("%l4 login_to_VMQ: %s", sBackup.ReplyMsg);
            copy_field(s->szReply, sizeof s->szReply, sBackup.ReplyMsg);
            result = -1;
        } else {
            s->BLoggedVMQ = 1;
        }
        eOpType = backup ? COM_BACKUP : COM_RESTORE;
    } else if (cwd.compare(0, 2, "DS") == 0) {
        auto f = kx::split_fields(cwd, ':');
        std::string device = f.size() > 1 ? f[1] : "";
        if (ds_init(ctx.store, s, device) != 0) {
            result = -1;
        }
        eOpType = backup ? VMQ_BACKUP : VMQ_RESTORE;
    } else {
        // File and pipe roads use no tape session, so one left open with multiplexing is closed
        // first.
        if (s->BLoggedVMQ && s->spMultiplexing != nullptr) {
            logout_from_VMQ_i(&sBackup);
            s->BLoggedVMQ = 0;
            s->spMultiplexing = nullptr;
        }
        // A limited login may use only the exact directory "."; pipes and other paths are refused
        // before anything changes directory.
        if (s->iLimited && cwd != ".") {
            WriteLog("Permission denied. Log in as System or KELVA User");
            copy_field(s->szReply, sizeof s->szReply, "Permission denied. Log in as System or KELVA User");
            return -1;
        }
        // Starting point of file and pipe transfers; a file transfer moves on from here through
        // enter_dir().
        if (chdir(spServerData->szKtpdWorkDirectory) != 0) {
            const char* e = std::strerror(errno);
            WriteLog("%s", e);
            copy_field(s->szReply, sizeof s->szReply, e);
            result = -1;
        }
        if (cwd.compare(0, 4, "PIPE") == 0) {
            auto t = cwd.find("timeout=");
            // Reset first, or a time-out from an earlier transfer would carry over into one that
            // names none.
            timeout_sec = 0;
            if (t != std::string::npos) {
                // The seconds run to the next ':' (a device may follow them).
                const std::string value = cwd.substr(t + 8, cwd.find(':', t + 8) - (t + 8));
                std::uint64_t seconds = 0;
                // read_decimal gives an empty text on success. The limit keeps the value within an
                // int once turned into milliseconds: 2147483 * 1000 is still below 2147483647.
                // "PIPE:timeout=30:x" yields 30.
                if (!read_decimal(value, kMaxPipeTimeout, &seconds).empty()) {
                    std::snprintf(s->szReply, sizeof s->szReply,
                                  "Pipe time-out [%s] is not a number of seconds from 0 to %llu",
                                  shown(value.substr(0, 64)).c_str(), static_cast<unsigned long long>(kMaxPipeTimeout));
                    WriteLog("%l0 %s", s->szReply);
                    return -1;
                }
                timeout_sec = static_cast<int>(seconds);
            }
            WriteLog("Timeout: %d", timeout_sec);
            eOpType = backup ? PIPE_BACKUP : PIPE_RESTORE;
        } else {
            eOpType = backup ? FS_BACKUP : FS_RESTORE;
        }
    }
    // Stored masked, and authorize() later reads saveset and pool from this copy.
    copy_field(s->szTarget, sizeof s->szTarget, masked(saveset));
    // Comes last because it overrides the road chosen above, whatever the directory or mode.
    if (saveset.compare(0, 4, "NULL") == 0) eOpType = NULL_BACKUP;
    return result;
}

// Returns the transfer's result, 0 for success. On failure error ends up non-empty and becomes the
// reply.
int ExecuteVmqCmd(sTHREADDATA* s, TransferContext& ctx) {
    const char* cpSaveset = ctx.args.text.c_str();
    WriteLog("ExecuteVmqCmd: eOpType=%d", static_cast<int>(eOpType));
    char error[kx::kErrorTextSize] = {};
    // Stays -1 when authorization or the change of directory fails, since those cases leave the
    // switch without a transfer.
    int result = -1;
    std::string saveset = cpSaveset ? cpSaveset : "";
    switch (eOpType) {
        case VMQ_BACKUP:
            // The pool is the fifth non-empty field of the target for a write and the fourth for a
            // read: in "S:A:B:C:D" that is D here and C for VMQ_RESTORE.
            if (authorize(s, "auth_write", true, 5, error) == 0) result = ktpd_vmq_stor(ctx, s, error);
            break;
        case COM_BACKUP:
            result = ktpd_vmq_stor(ctx, s, error);
            break;
        case FS_BACKUP:
        case NULL_BACKUP: {
            std::string name = saveset;
            if (eOpType == FS_BACKUP) {
                if (enter_dir(spServerData->szWriteKtpdWorkDirectory, error) != 0) break;
                // The write directory is already current, so its own name is dropped from the
                // front: "write/a.bin" becomes "a.bin". NULL_BACKUP skips this and passes the name
                // unchanged.
                if (name.compare(0, 6, "write/") == 0 || name.compare(0, 6, "write\\") == 0) name = name.substr(6);
                name = strip_leading_slashes(name);
            }
            if (authorize(s, "auth_write", false, 0, error) == 0) result = ktpd_fs_stor(s, name.c_str(), error);
            break;
        }
        case VMQ_RESTORE:
            if (authorize(s, "auth_read", true, 4, error) == 0)
                result = ktpd_vmq_retr(ctx, s, error);
            break;
        case COM_RESTORE:
            result = ktpd_vmq_retr(ctx, s, error);
            break;
        case FS_RESTORE: {
            std::string name = saveset;
            // Reads come from the read directory unless the name starts with "write/", which lets
            // a client fetch back what was stored. Either prefix is removed, as the directory is
            // entered separately.
            const char* dir = spServerData->szReadKtpdWorkDirectory;
            if (name.compare(0, 6, "write/") == 0 || name.compare(0, 6, "write\\") == 0) {
                dir = spServerData->szWriteKtpdWorkDirectory;
                name = name.substr(6);
            } else if (name.compare(0, 5, "read/") == 0 || name.compare(0, 5, "read\\") == 0) {
                name = name.substr(5);
            }
            if (enter_dir(dir, error) != 0) break;
            name = strip_leading_slashes(name);
            if (authorize(s, "auth_read", false, 0, error) == 0) result = ktpd_fs_retr(s, name.c_str(), error);
            break;
        }
        case PIPE_BACKUP:
            result = ktpd_pipe_stor(s, cpSaveset, timeout_sec, error);
            break;
        case PIPE_RESTORE:
            result = ktpd_pipe_retr(s, cpSaveset, timeout_sec, error);
            break;
    }
    // Every failure reply names its cause: a COM job's own status, else what the road knows.
    if (result != 0 && error[0] == '\0' && (eOpType == COM_BACKUP || eOpType == COM_RESTORE)) {
        if (s->szComStatus[0] != '\0')
            std::snprintf(error, sizeof error, "%s", s->szComStatus);
        else
            std::snprintf(error, sizeof error, "COM utility ended with exit code %d.", result);
    }
    // Last resort after the more exact texts; a message already written by the transfer or by
    // authorize() is kept.
    if (result != 0 && error[0] == '\0') std::snprintf(error, sizeof error, "Transfer ended with result %d.", result);
    if (result != 0) ktpd_set_reply(error);
    // Reached after success and failure alike, so the session doesn't outlive the transfer.
    // Clearing the flag prevents a second logout.
    if (s->BLoggedVMQ) {
        WriteLog("Logging out from VMQ");
        logout_from_VMQ_i(&sBackup);
        s->BLoggedVMQ = 0;
        s->spMultiplexing = nullptr;
    } else {
        WriteLog("!spThreadData->BLoggedVMQ");
    }
    return result;
}

int ExecuteCmd(sTHREADDATA* s, int iMode, const char* cpCwd, TransferContext& ctx) {
    const char* cpSaveset = ctx.args.text.c_str();
    const std::string cwd = cpCwd ? cpCwd : "";
    WriteLog("cwd: %s; saveset: %s", shown(cwd).c_str(), shown(cpSaveset ? cpSaveset : "").c_str());
    char text[1024] = {};
    if (InitVmq(s, iMode, cpCwd, cpSaveset, ctx) != 0) {
        std::snprintf(text, sizeof text, "VMQ initialization failed: %s", std::string(s->szReply).c_str());
    } else {
        // Matching is by prefix, so "./sub" fits "." as well. "VMQ:" needs its colon here, though
        // InitVmq looks only at the first three letters.
        for (const char* prefix : {"VMQ:", ".", "COM_", "PIPE"})
            if (cwd.compare(0, std::strlen(prefix), prefix) == 0) return ExecuteVmqCmd(s, ctx);
        std::snprintf(text, sizeof text, "Couldn't find backend for '%s' path", shown(cwd).c_str());
    }
    WriteLog("%s", text);
    // Failures before the transfer starts are reported here; once ExecuteVmqCmd has run, it has
    // set the reply itself.
    ktpd_transfer_cb(eKTPD_FAILED, &sem, text);
    return -1;
}
