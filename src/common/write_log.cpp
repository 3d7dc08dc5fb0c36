/*
 * Writes a process's log file, with level filtering, hiding of repeated lines and rotation by
 * size. WriteLog, trace and their variants end in vWriteLog, which filters, formats and masks the
 * text, then takes g_lock and hands it to line_out for assembly and writing; rotate_if_due
 * follows. OpenLog reads the settings and opens the file, and until it has succeeded messages go
 * to standard error. CloseLog moves the file to its final name or appends it to an earlier one.
 * Settings and file state live in the global Log, some of them mirrored in integers that another
 * component attaches.
 */
#include "write_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "helper_log.hpp"
#include "ini_functions.hpp"
#include "os_helpers.hpp"
#include "seams.hpp"
#include "syslog_msg.hpp"
#include "text_util.hpp"

extern "C" {
// Empty until set_version fills it, which create_log does for every new log file.
char version_string[255] = "";
}

namespace {

// Build constants of the log header.
constexpr const char* kReleaseText = "KX 1.0";
constexpr const char* kBuildId = "dev";
constexpr const char* kSourceRevision = "writelog 1.0";
constexpr const char* kDedupBuildId = "kx_dedup 1.0";
constexpr const char* kBuildHostInfo = "Linux x86_64";

// Applied to word and text first and again once the details prefix is added. The newline comes
// after the cut, so a written line can be one character longer.
constexpr int kMaxText = 5119;
constexpr long kAppendChunk = 66560;

// In iFd, -1 means that no file is open; in iMask, -1 switches logging off, otherwise bit n
// enables level n. MaxSize is in bytes once OpenLog has run, and 0 turns rotation off. pPTCL
// points to the number of the current file, either CurrFile or an attached counter, and is null
// before the first OpenLog.
struct SLog {
    int iFd = -1;
    char Name[256] = "";
    char szLogPath[256] = "";
    BOOL bVerbose = 0;
    BOOL bCOM = 0;
    BOOL bKTPD_Log = 0;
    int iExternalMask = -1;
    int iMask = 7;
    int OriginalMask = 7;
    int iAlreadyIncreased = 0;
    int iDetails = 7;
    int MaxFiles = 1000;
    int CurrFile = 0;
    long MaxSize = 1000;
    long Size = 0;
    int* pPTCL = nullptr;
    char szModule[256] = "";
    char szSavesetName[256] = "";
    char szTaskType[16] = "";
    int iMaxRepeatMessageCount = 1000000;
    int iMaxSecBetweenRepeatMessage = 300;
    BOOL bDateSubdir = 0;
};

SLog Log;
// Not recursive, and WriteLog takes it. Code that logs through WriteLog, such as create_log,
// therefore has to run with the lock released or it would deadlock.
std::mutex g_lock;
// Set once the log directory is known. Later OpenLog calls then reuse the module name, ini file
// and section, but read the remaining settings again.
bool g_first_open_done = false;

// State of the repeat check: when the last line was written, how often it has come since, and its
// text without the details prefix, whose time would make every line differ.
std::int64_t lastMessageTime = 0;
int iLastMessageCount = 0;
std::string szLastMessage;
std::string g_os_info;
bool g_os_info_read = false;

// Integers owned by whoever called LogAttachTapeCS. The pointers are kept and not copied from, so
// the integers have to live as long as logging goes on.
int* g_tape_mask = nullptr;
int* g_tape_details = nullptr;
int* g_tape_currfile = nullptr;

// The KTPD modules stay with their own settings even when integers are attached.
bool has_tape_cs() { return !Log.bKTPD_Log && g_tape_mask != nullptr; }

// Cuts the text to size - 1 characters and terminates it. size has to be at least 1, as size - 1
// would wrap around at 0.
void copy_to(char* dst, size_t size, const std::string& s) {
    size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

std::string vformat(const char* fmt, va_list ap, size_t limit) {
    va_list copy;
    // A va_list can be walked once, and a long text needs a second pass, so the first attempt runs
    // on a copy.
    va_copy(copy, ap);
    char small[1024];
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // A length equal to the buffer size has already lost its last character to the terminator, so
    // it takes the second pass with a buffer of n + 1.
    if (static_cast<size_t>(n) < sizeof small) {
        std::string s(small, static_cast<size_t>(n));
        if (s.size() > limit) s.resize(limit);
        return s;
    }
    std::string s(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
    if (s.size() > limit) s.resize(limit);
    return s;
}

std::string sformat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string sformat(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(fmt, ap, 1u << 20);
    va_end(ap);
    return s;
}

const char* level_word(int n) {
    static const char* const words[] = {"ERROR: ", "EMERGENCY: ", "WARNING: ", "NOTICE: ", "INFO: ",
                                        "DEBUG: ", "TRACE: ",     "RESERVED: ", "RESERVED: ", "RESERVED: "};
    return (n >= 0 && n <= 9) ? words[n] : "";
}

// The tests stop at the first mismatch, so a shorter string is not read beyond its terminator. The
// prefix is no printf conversion and has to be stripped before formatting.
bool has_level_prefix(const char* fmt) {
    return fmt[0] == '%' && fmt[1] == 'l' && fmt[2] >= '0' && fmt[2] <= '9' && fmt[3] == ' ';
}

std::int64_t year_2000_local() {
    struct tm t {};
    t.tm_year = 100;
    t.tm_mon = 0;
    t.tm_mday = 1;
    // Lets mktime work out whether daylight saving time applies.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

std::string today_text() {
    time_t now = static_cast<time_t>(kx::clock_now());
    struct tm t {};
    localtime_r(&now, &t);
    return sformat("%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

// Runs before each message, so a mask changed through the attached integer takes effect without
// reopening the log. An attached value of 0 counts as not set. The mask set by EqualizeLogVars is
// a lower bound, compared as a plain number.
void apply_tape_mask() {
    if (has_tape_cs() && *g_tape_mask != 0) Log.iMask = *g_tape_mask;
    if (Log.iMask < Log.iExternalMask) Log.iMask = Log.iExternalMask;
}

// Bit 2 adds the date, bit 4 the time with milliseconds and bit 1 the process id, in that order
// whatever the setting. The default 7 shows all three.
std::string details_prefix() {
    if (has_tape_cs() && g_tape_details != nullptr && *g_tape_details != 0) Log.iDetails = *g_tape_details;
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm t {};
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &t);
    std::string p;
    if (Log.iDetails & 2) p += sformat("%04d%02d%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    if (Log.iDetails & 4)
        p += sformat("%2d:%02d:%02d.%03d ", t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(tv.tv_usec / 1000));
    if (Log.iDetails & 1) p += sformat("[%04d] ", static_cast<int>(::getpid()));
    return p;
}

// Continues after partial writes and interrupted calls. On another error the rest of the text is
// dropped without a report, as the log has no other place to put it.
void write_all(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Line assembly: word and text, repeat suppression, details prefix, the write.
int line_out(const char* word, const std::string& text) {
    std::string full = word;
    if (Log.iFd == -1) full += "No log file opened: ";
    full += text;
    if (full.size() > static_cast<size_t>(kMaxText)) full.resize(kMaxText);

    std::int64_t now = kx::clock_now();
    std::int64_t age = now - lastMessageTime;
    bool same = iLastMessageCount != 0 && full == szLastMessage;
    int maxRep = Log.iMaxRepeatMessageCount;
    int maxSec = Log.iMaxSecBetweenRepeatMessage;
    // A repeat is hidden while at least one limit above 0 is not yet reached. With 1000000 and
    // 300, an identical line stays hidden for 300 seconds, and after that until the count reaches
    // 1000000. With both limits 0, nothing is hidden.
    if (same && ((maxRep > 0 && iLastMessageCount < maxRep) || (maxSec > 0 && age < maxSec))) {
        ++iLastMessageCount;
        return 1;
    }
    // Hidden repeats are reported when a different line arrives or when a limit lets the same line
    // through again. The count includes the line already written: one written and two hidden give
    // 3.
    bool repeat_due = (!same && iLastMessageCount > 1) ||
                      (same && ((maxRep > 0 && iLastMessageCount >= maxRep) || (maxSec > 0 && age >= maxSec)));

    std::string prefix = details_prefix();
    std::string line = prefix + full;
    if (line.size() > static_cast<size_t>(kMaxText)) line.resize(kMaxText);
    if (line.empty() || line.back() != '\n') line.push_back('\n');

    // The two values can differ only when pPTCL points to an attached counter that was changed
    // from outside. The file is then reopened by name, because the old descriptor would stay with
    // the file it was opened on.
    if (Log.pPTCL != nullptr && *Log.pPTCL != Log.CurrFile) {
        Log.CurrFile = *Log.pPTCL;
        if (Log.iFd != -1 && ::close(Log.iFd) != 0)
            std::fprintf(stderr, "iSysLog:: Cannot close Log file. Reason: %s\n", std::strerror(errno));
        Log.iFd = ::open(Log.Name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
        if (Log.iFd == -1)
            std::fprintf(stderr, "iSysLog:: Cannot open Log file. Reason: (%d) %s\n", errno, std::strerror(errno));
    }

    std::string out;
    // The notice and the new line share one buffer, so they normally reach the file in a single
    // write and stay together.
    if (repeat_due) out += prefix + sformat("INFO: Last message repeated %d times\n", iLastMessageCount);
    out += line;
    if (Log.iFd != -1) write_all(Log.iFd, out);
    if (Log.bVerbose) write_all(2, out);

    szLastMessage = full;
    lastMessageTime = now;
    iLastMessageCount = 1;
    return 1;
}

bool day_subdirs_in_force() {
    return Log.bDateSubdir &&
           (std::strcmp(Log.szModule, "ktpd_ftp") == 0 || std::strcmp(Log.szModule, "ktpd_http") == 0);
}

// Places a file name into today's subdirectory of its directory when day subdirectories are in force.
std::string in_day_dir(const std::string& path) {
    if (!day_subdirs_in_force()) return path;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string date = today_text();
    // A path that already lies in today's directory is returned as it is, which keeps a second
    // pass, as in numbered_copy after extended_name, from nesting the date twice.
    if (dir.size() >= date.size() && dir.compare(dir.size() - date.size(), date.size(), date) == 0) return path;
    std::string day = dir + "/" + date;
    struct stat st;
    // If the day directory can neither be found nor made, the file stays in its old place instead
    // of being lost.
    if (::stat(day.c_str(), &st) != 0 && ::mkdir(day.c_str(), 0770) != 0) return path;
    std::string out = day + "/" + base;
    return out.size() > 255 ? out.substr(0, 255) : out;
}

// Puts the number before the extension: "a.log" with 3 becomes "a.00003.log". A number of 0 or
// less leaves the name alone.
std::string numbered_copy(const std::string& name, int n) {
    if (n <= 0) return name;
    size_t dot = name.rfind('.');
    std::string num = sformat(".%05u", static_cast<unsigned>(n));
    std::string out = dot == std::string::npos ? name + num : name.substr(0, dot) + num + name.substr(dot);
    out = in_day_dir(out);
    return out.size() > 255 ? out.substr(0, 255) : out;
}

// Builds the descriptive name from the working one: "/log/mod_123.log" with task type "FULL" and
// saveset "db" becomes "/log/mod_FULL_123_db.log". The split is at the last '_', because module
// names such as ktpd_ftp contain one too. Parts that are empty or "NULL" are left out.
std::string extended_name() {
    std::string base = Log.Name;
    size_t us = base.rfind('_');
    if (us == std::string::npos) return in_day_dir(base);
    std::string head = base.substr(0, us);
    std::string tail = base.substr(us + 1);
    size_t dot = tail.find('.');
    std::string pid = dot == std::string::npos ? tail : tail.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : tail.substr(dot, 7);
    std::string out = head;
    if (Log.bCOM) out += "_com";
    if (Log.szTaskType[0] != '\0' && std::strcmp(Log.szTaskType, "NULL") != 0) out += std::string("_") + Log.szTaskType;
    out += "_" + pid;
    if (Log.szSavesetName[0] != '\0' && std::strcmp(Log.szSavesetName, "NULL") != 0)
        out += std::string("_") + Log.szSavesetName;
    out += ext;
    if (out.size() > 255) out.resize(255);
    return in_day_dir(out);
}

// The text `uname -a` prints, taken from the kernel: no shell and no program found on
// PATH runs while the log opens.
void read_os_info() {
    if (g_os_info_read) return;
    // Set before the call, so a failed uname is not tried again for every new file.
    g_os_info_read = true;
    struct utsname u {};
    if (::uname(&u) != 0) return;
    g_os_info = sformat("%s %s %s %s %s", u.sysname, u.nodename, u.release, u.version, u.machine);
    // The operating-system word that `uname -a` ends with on Linux.
    if (std::strcmp(u.sysname, "Linux") == 0) g_os_info += " GNU/Linux";
}

// Call it with g_lock released, since the header lines go through WriteLog. Returns 0 once the
// file is open, and -1 when the open fails or a file was open already.
int create_log(char* pszMsg, int iMsgLen) {
    if (Log.iFd != -1) return -1;
    struct stat st;
    if (day_subdirs_in_force() && ::stat(Log.Name, &st) == 0) {
        // A file left under the working name is first moved into the day directory, so that the
        // open below starts a new file and does not append to the old one.
        std::string target = in_day_dir(Log.Name);
        if (target != Log.Name) {
            std::fprintf(stderr, "rename existing [%s] to [%s] \n", Log.Name, target.c_str());
            ::rename(Log.Name, target.c_str());
        }
    }
    int fd = ::open(Log.Name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    if (fd == -1) {
        // Saved at once, because the formatting and printing that follow may change errno.
        int e = errno;
        std::string msg = sformat("Error creating Logfile [%s]: (%d), %s", Log.Name, e, std::strerror(e));
        if (pszMsg != nullptr && iMsgLen > 0) copy_to(pszMsg, static_cast<size_t>(iMsgLen), msg);
        std::fprintf(stderr, "%s\n", msg.c_str());
        if (e == EACCES) std::fprintf(stderr, "*** Got errno EACCES ***\n");
        return -1;
    }
    Log.iFd = fd;
    Log.Size = 0;
    line_out("", "KELVA Multiplexing");
    set_version();
    WriteLog("Version: %s", version_string);
    WriteLog("%s", kSourceRevision);
    WriteLog("Nq8-NG: %s", kDedupBuildId);
    // The system text is read and logged for the first file of the process; files opened by later
    // rotations do without that line.
    bool first = !g_os_info_read;
    if (first) read_os_info();
    if (first && !g_os_info.empty()) WriteLog("OS Info: %s", g_os_info.c_str());
    WriteLog("Build host OS Info: %s", kBuildHostInfo);
    WriteLog("-------------------------------");
    WriteLog("Logging opened.");
    return 0;
}

// Size check and rotation; called with the lock held. Returns -2 when nothing was renamed.
int rotate_if_due() {
    if (Log.MaxSize == 0 || Log.iFd == -1) return -2;
    // The descriptor has just been written to in append mode, so its position is the end of the
    // file and thus the size. The check comes after the write, so a file may exceed the limit by
    // its last output.
    off_t off = ::lseek(Log.iFd, 0, SEEK_CUR);
    Log.Size = static_cast<long>(off);
    if (Log.Size <= Log.MaxSize) return -2;
    std::string ext = extended_name();
    Log.Size = 0;
    if (::close(Log.iFd) != 0) std::fprintf(stderr, "close log file [%s] failed: errno %d\n", Log.Name, errno);
    Log.iFd = -1;
    if (*Log.pPTCL <= 0) *Log.pPTCL = 1;
    int rc = 1;
    // On success the content now sits at the end of an earlier log and the working file is gone,
    // so there is nothing to rename and the counter stays. rc remains 1 in that case and becomes 0
    // after a rename.
    if (AppendInfoLog(ext.c_str()) != 0) {
        std::string copy = numbered_copy(ext, *Log.pPTCL);
        if (::rename(Log.Name, copy.c_str()) != 0) {
            int e = errno;
            std::fprintf(stderr, "rename log file [%s] failed: errno %d\n", Log.Name, e);
            // Opened without O_CREAT, so that the failure notice goes into the existing file and
            // no new one appears.
            int fd = ::open(Log.Name, O_WRONLY | O_APPEND | O_CLOEXEC, 0640);
            if (fd != -1) {
                Log.iFd = fd;
                line_out("", sformat("** Renaming log file failed: errno %d\n", e));
                ::close(fd);
                Log.iFd = -1;
                return -1;
            }
        }
        rc = 0;
        ++*Log.pPTCL;
        Log.CurrFile = *Log.pPTCL;
        // Finds the copy that has become too old. With MaxFiles 10 and the counter going from 10
        // to 11, k is 11 + 1 - 10 = 2 and copy 00002 is deleted. Copy 1 is kept, as k has to be
        // above 1.
        int k = *Log.pPTCL + 1 - Log.MaxFiles;
        if (Log.MaxFiles != 0 && k > 1) ::unlink(numbered_copy(ext, k).c_str());
    }
    // create_log takes the lock through WriteLog. It has to be locked again before returning,
    // because the caller's guard will unlock it.
    g_lock.unlock();
    create_log(nullptr, 0);
    g_lock.lock();
    return rc;
}

// Set around rotate_if_due. The header lines of the new file pass through vWriteLog as well and
// would otherwise start another rotation from within this one.
bool g_in_rotation = false;

}  // namespace

extern "C" {

const char* kx_exit_state_name(int state) {
    switch (state) {
        case KX_SUCCESS: return "SUCCESS";
        case KX_WARNING: return "WARNING";
        case KX_ERROR: return "ERROR";
        case KX_FATAL: return "FATAL";
        case KX_ROLLBACK: return "ROLLBACK";
        default: return "UNKNOWN";
    }
}

// The first successful OpenLog chooses the counter, so the call has to come before it for a shared
// counter to be used. Mask and details are looked up at each message and can be attached later.
void LogAttachTapeCS(int* piMask, int* piDetails, int* piCurrFile) {
    g_tape_mask = piMask;
    g_tape_details = piDetails;
    g_tape_currfile = piCurrFile;
}

// Returns 0 when the log is open, including when it was open before, -2 when the ini file names no
// log directory, and -1 when the file cannot be created. The texts for the last two go to pszMsg
// if given, and to syslog.
int OpenLog(const char* cpModule, BOOL bVerbose, char* pszMsg, int iMsgLen) {
    const char* module = cpModule ? cpModule : "";
    if (Log.bVerbose) std::fprintf(stderr, "OpenLog: Module [%s], Verbose %s\n", module, bVerbose ? "TRUE" : "FALSE");
    // A time far in the past makes the age of the last line exceed any usual time limit for hiding
    // repeats.
    lastMessageTime = year_2000_local();
    std::unique_lock<std::mutex> lock(g_lock);
    static std::string ini_file, section;
    if (!g_first_open_done) {
        Log.iAlreadyIncreased = 0;
        Log.bVerbose = bVerbose;
        copy_to(Log.szModule, sizeof Log.szModule, module);
        bool ktpd = std::strcmp(module, "ktpd_ftp") == 0 || std::strcmp(module, "ktpd_http") == 0 ||
                    std::strcmp(module, "ktpd_main") == 0 || std::strcmp(module, "passd") == 0;
        Log.bKTPD_Log = ktpd ? 1 : 0;
        section = ktpd ? "KTPD_Logging" : "VMQ_Logging";
        const char* server_section = ktpd ? "KTPD_Server" : "VMQ_Server";
        ini_file = szGetFullPathForIniFile(ktpd ? "KTPD_INI" : "VMQ_INI");
        std::string dir = szGetStringFromIniFile(section.c_str(), "Log_Directory", "NOT_FOUND", ini_file.c_str());
        if (dir == "NOT_FOUND") {
            std::string up = module;
            for (auto& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string msg = sformat(
                "Startup %s failed with error: Missing log file destination entry in initialization file "
                "\"%s\", section \"[%s]\", entry \"%s\"",
                up.c_str(), ini_file.c_str(), section.c_str(), "Log_Directory");
            if (pszMsg != nullptr && iMsgLen > 0) copy_to(pszMsg, static_cast<size_t>(iMsgLen), msg);
            if (Log.bVerbose) std::fprintf(stderr, "OpenLog: %s\n", msg.c_str());
            // Released before the syslog call, which needs none of the state guarded here.
            // g_first_open_done is still false, so the next OpenLog looks for the directory again.
            lock.unlock();
            cm_syslog(KX_ERROR, KX_LOG_DAEMON, KX_VMQ_OPENLOG_FAILED, msg.c_str());
            return -2;
        }
        g_first_open_done = true;
        copy_to(Log.szLogPath, sizeof Log.szLogPath, dir);
        copy_to(Log.Name, sizeof Log.Name, sformat("%s%c%s.log", dir.c_str(), '/', module));
        if (Log.bVerbose) {
            std::fprintf(stderr, "OpenLog: Module [%s], Log Section [%s], Server Section [%s], KEY_LOG_LEVELS [%s]\n",
                         module, section.c_str(), server_section, "Log_Levels");
            std::fprintf(stderr, "OpenLog: szIniFile [%s]\n", ini_file.c_str());
            std::fprintf(stderr, "OpenLog: szLogName [%s]\n", Log.Name);
        }
        Log.pPTCL = (has_tape_cs() && g_tape_currfile != nullptr) ? g_tape_currfile : &Log.CurrFile;
        *Log.pPTCL = 1;
        Log.CurrFile = 1;
    } else if (Log.iFd != -1) {
        return 0;
    }

    const char* sec = section.c_str();
    const char* ini = ini_file.c_str();
    int max_files = iGetNumberFromIniFile(sec, "Log_Max_Files", 10, ini);
    Log.MaxFiles = max_files == 0 ? 9999 : max_files;
    std::string levels = szGetStringFromIniFile(sec, "Log_Levels", "", ini);
    if (levels == "-1") {
        Log.iMask = -1;
    } else if (levels.size() <= 1) {
        int n = (levels.size() == 1 && std::isdigit(static_cast<unsigned char>(levels[0]))) ? levels[0] - '0' : 0;
        // A single digit means that level and all below it: "3" gives (1 << 4) - 1 = 15. An empty
        // or non-digit entry counts as 0 and leaves level 0 on.
        Log.iMask = (1 << (n + 1)) - 1;
    } else {
        // Several digits name the levels one by one, and level 0 is always included: "035" gives 1
        // + 8 + 32 = 41.
        int mask = 1;
        for (char c : levels)
            if (std::isdigit(static_cast<unsigned char>(c))) mask |= 1 << (c - '0');
        Log.iMask = mask;
    }
    if (Log.bVerbose) {
        std::fprintf(stderr, "OpenLog: LogLevels [%s]\n", levels.c_str());
        std::fprintf(stderr, "OpenLog: Log.iMask [%d]\n", Log.iMask);
    }
    std::string details = szGetStringFromIniFile(sec, "Log_Details", "", ini);
    if (!details.empty()) {
        int d = 0;
        // Digits are bit positions, not values: "012" gives 1 + 2 + 4 = 7, so process id, date and
        // time.
        for (char c : details)
            if (std::isdigit(static_cast<unsigned char>(c))) d |= 1 << (c - '0');
        Log.iDetails = d;
    }
    struct stat st;
    if (::stat(Log.szLogPath, &st) != 0 && ::mkdir(Log.szLogPath, 0770) != 0) {
        std::fprintf(stderr, "OpenLog: mkdir(%s) failed, go on without logging\n", Log.szLogPath);
        // A missing directory is not an error for the caller; the mask -1 makes vWriteLog drop
        // messages.
        Log.iMask = -1;
    }
    // Kept in 64 bits: sizes of 2 GiB and more do not wrap.
    Log.MaxSize = static_cast<long>(iGetNumberFromIniFile(sec, "Log_Size", 256, ini)) * 1024L;
    Log.iMaxRepeatMessageCount = iGetNumberFromIniFile(sec, "Log_Max_Repeat_Hide", 1000000, ini);
    Log.iMaxSecBetweenRepeatMessage = iGetNumberFromIniFile(sec, "Log_Max_Time_Hide", 300, ini);
    Log.bDateSubdir = iGetNumberFromIniFile(sec, "Log_Date_Subdir", 0, ini) != 0;
    if (Log.bVerbose) {
        std::fprintf(stderr, "OpenLog: Log_Size            [%ld]\n", Log.MaxSize);
        std::fprintf(stderr, "OpenLog: MaxRepeatMessage    [%d]\n", Log.iMaxRepeatMessageCount);
        std::fprintf(stderr, "OpenLog: MaxSecBetweenRepeat [%d]\n", Log.iMaxSecBetweenRepeatMessage);
        std::fprintf(stderr, "OpenLog: LogDateSubdir [%s]\n", Log.bDateSubdir ? "True" : "False");
    }
    std::string base = sformat("%s%c%s.log", Log.szLogPath, '/', Log.szModule);
    size_t dot = base.rfind('.');
    // The process id goes before the extension, giving each process its own file. extended_name
    // relies on this "_<pid>.log" ending.
    std::string name = base.substr(0, dot) + sformat("_%d", static_cast<int>(::getpid())) + base.substr(dot);
    copy_to(Log.Name, sizeof Log.Name, name);

    // create_log must not run under the lock, so it is released here and taken again for the
    // shared values below.
    lock.unlock();
    int rc = create_log(pszMsg, iMsgLen);
    lock.lock();
    if (rc < 0)
        std::fprintf(stderr, "OpenLog: opening [%s] failed: %s\n", Log.Name, pszMsg != nullptr ? pszMsg : "");
    if (has_tape_cs()) {
        std::fprintf(stderr, "OpenLog: set pTapeCS->iMask to value Log.iMask %d\n", Log.iMask);
        *g_tape_mask = Log.iMask;
        if (g_tape_details != nullptr) *g_tape_details = Log.iDetails;
    }
    lock.unlock();
    if (rc < 0) cm_syslog(KX_ERROR, KX_LOG_DAEMON, KX_VMQ_OPENLOG_FAILED, pszMsg != nullptr ? pszMsg : "");
    // From here on helper code logs into this file. The hook is set after a successful open and
    // removed first in CloseLog.
    if (rc == 0) kx_set_helper_log(vWriteLog);
    return rc;
}

// Returns 0 for a message that was not logged and otherwise the result of line_out, unless a
// rotation took place, whose result then replaces it. A message without a level prefix passes
// every mask but -1.
int vWriteLog(const char* fmt, va_list args) {
    if (fmt == nullptr) return 0;
    apply_tape_mask();
    if (Log.iMask == -1) return 0;
    bool leveled = std::strlen(fmt) > 3 && has_level_prefix(fmt);
    int level = leveled ? fmt[2] - '0' : -1;
    // "%l3 disk %s" gives level 3, the word "NOTICE: " and the format "disk %s".
    const char* body = leveled ? fmt + 4 : fmt;
    // Comes before the level test, so without a file even messages of disabled levels show up on
    // standard error.
    if (Log.iFd == -1) {
        std::string text = kx::mask_url_credentials(vformat(body, args, kMaxText));
        std::fprintf(stderr, "#### No Log File opened: %s\n", text.c_str());
        return 0;
    }
    // A disabled level costs this bit test and nothing more.
    if (leveled && !((Log.iMask >> level) & 1)) return 0;
    // No key of a URL reaches the log (or standard error, where it is mirrored).
    std::string text = kx::mask_url_credentials(vformat(body, args, kMaxText));
    std::lock_guard<std::mutex> lock(g_lock);
    int rc = line_out(leveled ? level_word(level) : "", text);
    if (!g_in_rotation) {
        g_in_rotation = true;
        int r = rotate_if_due();
        g_in_rotation = false;
        if (r != -2) rc = r == 1 ? 1 : r;
    }
    return rc;
}

int WriteLog(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int rc = vWriteLog(fmt, ap);
    va_end(ap);
    return rc;
}

BOOL IsLogLevel(int iLevel) {
    if (Log.iMask == -1) return 1;
    // Maps any level, negative ones included, to a bit from 0 to 31, since a shift outside that
    // range is undefined.
    int bit = ((iLevel % 32) + 32) % 32;
    return (static_cast<unsigned>(Log.iMask) >> bit) & 1u;
}

void trace(const char* cpFormat, ...) {
    if (cpFormat == nullptr) return;
    apply_tape_mask();
    if (Log.iMask == -1) return;
    std::string text;
    va_list ap;
    if (std::strlen(cpFormat) > 3 && cpFormat[0] == '%' && cpFormat[1] == 'l' && cpFormat[3] == ' ') {
        // trace has its own words for the levels, and accepts any character in the level position.
        // One below '0', such as '-', gives -1, which is tested as level 1 and labelled "Trace: ".
        int level = cpFormat[2] < '0' ? -1 : cpFormat[2] - '0';
        if (!IsLogLevel(level < 0 ? -level : level)) return;
        const char* word = level == 0 ? "Error: "
                           : level == 1 ? "Warning: "
                           : level == 2 ? "Info: "
                           : (level == 3 || level == -1) ? "Trace: "
                                                          : "Debug: ";
        va_start(ap, cpFormat);
        text = std::string(word) + vformat(cpFormat + 4, ap, 9215);
        va_end(ap);
    } else {
        // Text without a level prefix counts as level 3.
        if (!IsLogLevel(3)) return;
        va_start(ap, cpFormat);
        text = vformat(cpFormat, ap, 9215);
        va_end(ap);
    }
    if (text.size() > 9215) text.resize(9215);
    // The level was checked above and the word is already in the text, so it goes on without a
    // prefix. Passing it through "%s" keeps percent signs in it from being read as conversions.
    WriteLog("%s", text.c_str());
}

void trace_ln(const char* cpText) { trace("%s", cpText ? cpText : ""); }

int WriteLogSimple(const char* str) {
    if (str == nullptr) return 0;
    if (std::strlen(str) > 3 && has_level_prefix(str)) {
        char fmt[16];
        // The string is data, so it must not serve as the format. "%l2 done 50%" becomes the
        // format "%l2 %s" with the argument "done 50%", which keeps the level.
        std::snprintf(fmt, sizeof fmt, "%%l%c %%s", str[2]);
        return WriteLog(fmt, str + 4);
    }
    return WriteLog("%s", str);
}

void CloseLog(void) {
    if (Log.iFd == -1) return;
    kx_set_helper_log(nullptr);
    std::unique_lock<std::mutex> lock(g_lock);
    std::string ext = extended_name();
    line_out("", "CloseLog:");
    ::close(Log.iFd);
    Log.iFd = -1;
    Log.Size = 0;
    // The file is closed before this, since a successful append deletes it. Otherwise it gets its
    // extended name, and rename replaces a file already there, which is why that case is announced
    // first.
    if (AppendInfoLog(ext.c_str()) != 0) {
        struct stat st;
        if (::stat(ext.c_str(), &st) == 0) std::fprintf(stderr, "rename existing [%s] to [%s] \n", Log.Name, ext.c_str());
        ::rename(Log.Name, ext.c_str());
        std::fprintf(stderr, "rename [%s] to [%s] \n", Log.Name, ext.c_str());
    }
}

void SetTaskType(const char* cpTaskType) { copy_to(Log.szTaskType, sizeof Log.szTaskType, cpTaskType ? cpTaskType : ""); }

// Makes the name usable inside a file name: backslashes become slashes, runs of slashes shrink to
// one, and each remaining slash becomes '-'. "/data//db" ends as "-data-db".
void SetSavesetName(const char* cpSavesetName) {
    std::string s = cpSavesetName ? cpSavesetName : "";
    for (auto& c : s)
        if (c == '\\') c = '/';
    for (size_t p; (p = s.find("//")) != std::string::npos;) s.erase(p, 1);
    for (auto& c : s)
        if (c == '/') c = '-';
    if (s.size() > 254) s.resize(254);
    copy_to(Log.szSavesetName, sizeof Log.szSavesetName, s);
}

void SetComFlag(void) { Log.bCOM = 1; }
BOOL GetComFlag(void) { return Log.bCOM; }
void SetVerboseLog(BOOL bVerbose) { Log.bVerbose = bVerbose; }

void increase_log_level(void) {
    // A second call must not save the raised mask as the original, or decrease_log_level could no
    // longer restore the old one.
    if (Log.iAlreadyIncreased != 0) return;
    Log.iAlreadyIncreased = 2;
    Log.OriginalMask = Log.iMask;
    // 127 has bits 0 to 6 set, so everything up to the TRACE level is logged.
    Log.iMask = 127;
    if (has_tape_cs()) *g_tape_mask = Log.iMask;
}

// Meant to follow increase_log_level, which stores OriginalMask. Until that has happened, the
// field holds its initial 7.
void decrease_log_level(void) {
    Log.iAlreadyIncreased = 0;
    Log.iMask = Log.OriginalMask;
    if (has_tape_cs()) *g_tape_mask = Log.iMask;
}

// The message is written under the old settings, before they change. The mask also becomes the
// lower bound that apply_tape_mask enforces. Verbose mode can be switched on here but not off.
void EqualizeLogVars(int iMask, int iDetails, BOOL bVerbose) {
    WriteLog("EqualizeLogVars: mask %d, details %d, verbose %s", iMask, iDetails, bVerbose ? "TRUE" : "FALSE");
    Log.iExternalMask = iMask;
    Log.iMask = iMask;
    Log.iDetails = iDetails;
    if (bVerbose) Log.bVerbose = 1;
    if (has_tape_cs()) *g_tape_mask = Log.iMask;
}

void set_version(void) {
    std::snprintf(version_string, sizeof version_string, "%s Build: %s", kReleaseText, kBuildId);
}

// The first line of the version file is copied without a length check against the target, so
// cpBuffer has to hold 1024 bytes. It is left empty when the variable or the file is missing.
char* GetVersion(char* cpBuffer) {
    if (cpBuffer == nullptr) return cpBuffer;
    cpBuffer[0] = '\0';
    const char* root = std::getenv("KELVA_ROOT");
    if (root == nullptr) return cpBuffer;
    std::string path = std::string(root) + "/version.txt";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return cpBuffer;
    char line[1024];
    if (std::fgets(line, sizeof line, f) != nullptr) {
        line[std::strcspn(line, "\n")] = '\0';
        std::memcpy(cpBuffer, line, std::strlen(line) + 1);
    }
    std::fclose(f);
    return cpBuffer;
}

// Missing or empty entries leave the caller's values as they are. Digits set their own bit and
// level 0 is added: "25" gives 1 + 4 + 32 = 37.
void RefreshVmqLogIniValues(int* piMask, int* piDetails) {
    if (piMask == nullptr || piDetails == nullptr) return;
    std::string levels = INI_GetString("VMQ_Logging", "Log_Levels", "");
    if (levels == "-1") {
        *piMask = -1;
    } else if (!levels.empty()) {
        int m = 1;
        for (char c : levels)
            if (std::isdigit(static_cast<unsigned char>(c))) m |= 1 << (c - '0');
        *piMask = m;
    }
    std::string details = INI_GetString("VMQ_Logging", "Log_Details", "");
    if (!details.empty()) {
        int d = 0;
        for (char c : details)
            if (std::isdigit(static_cast<unsigned char>(c))) d |= 1 << (c - '0');
        *piDetails = d;
    }
    EqualizeLogVars(*piMask, *piDetails, 0);
}

const char* writelog_rcsid(void) { return ""; }

// Looks for an earlier log of the same saveset family and appends the working file to it. Returns
// 0 when that worked and the working file was deleted, and 1 otherwise, in which case the callers
// rename the file instead. The log descriptor has to be closed before the call.
int AppendInfoLog(const char* cpExtendedName) {
    std::string ss = Log.szSavesetName;
    size_t dot = ss.rfind('.');
    if (dot == std::string::npos || dot == 0) return 1;
    std::string ext = ss.substr(dot + 1);
    if (ext.empty() || ext == "data") return 1;
    // Up to two short extensions are cut, so that related savesets share a base: "db1.full.log"
    // becomes "db1.full" here and "db1" below. Extensions of more than four characters stay.
    std::string base = ext.size() <= 4 ? ss.substr(0, dot) : ss;
    size_t dot2 = base.rfind('.');
    if (dot2 != std::string::npos && dot2 != 0) {
        size_t n = base.size() - dot2 - 1;
        if (n >= 1 && n <= 4) base.resize(dot2);
    }
    // The saveset name is data, not a pattern: its glob characters must match literally.
    std::string literal;
    for (char c : base) {
        // A one-character bracket set matches just that character, so '*' is written as "[*]".
        if (c == '*' || c == '?' || c == '[')
            literal += std::string("[") + c + "]";
        else
            literal += c;
    }
    std::string date = Log.bDateSubdir ? today_text() : std::string();
    std::string pattern =
        Log.bCOM ? sformat("%s/%s/%s_com_%s_*%s*", Log.szLogPath, date.c_str(), Log.szModule, Log.szTaskType,
                           literal.c_str())
                 : sformat("%s/%s/%s_%s_*%s*", Log.szLogPath, date.c_str(), Log.szModule, Log.szTaskType,
                           literal.c_str());
    std::string dir = pattern.substr(0, pattern.rfind('/') + 1);
    std::string best;
    glob_init(pattern.c_str());
    char* match = nullptr;
    bool have = (match = glob_current_match(nullptr)) != nullptr;
    while (have) {
        std::string m = match;
        // The shortest name wins, as numbered copies and longer saveset names carry extra
        // characters. On equal length the first match stays.
        if (best.empty() || m.size() < best.size()) best = m;
        // The previous match is handed back to glob_current_match on each round, so the pointer
        // has a single owner and is freed once after the loop.
        have = glob_next() != 0 && (match = glob_current_match(match)) != nullptr;
    }
    std::free(match);
    glob_close();
    if (best.empty()) return 1;
    std::string target = dir + best;
    FILE* in = std::fopen(Log.Name, "rb");
    if (in == nullptr) return 1;
    FILE* out = std::fopen(target.c_str(), "ab");
    if (out == nullptr) {
        std::fclose(in);
        return 1;
    }
    std::fprintf(out, "\n\n%s:\n", cpExtendedName ? cpExtendedName : "");
    std::string chunk(static_cast<size_t>(kAppendChunk), '\0');
    bool ok = true;
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        if (std::fwrite(chunk.data(), 1, n, out) != n) {
            ok = false;
            break;
        }
    }
    std::fclose(in);
    // Buffered data may fail to reach the disk as late as in fclose, so its result counts too. The
    // working file is deleted only after the whole copy has succeeded.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) return 1;
    std::fprintf(stderr, "append [%s] to [%s] \n", Log.Name, target.c_str());
    ::unlink(Log.Name);
    return 0;
}

}  // extern "C"
