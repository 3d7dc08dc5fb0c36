/*
 * Wraps POSIX calls for file status, deletion, renaming, truncation and disk usage, and adds a
 * directory search, byte-count formatting and in-place string edits. The search keeps its state in
 * g_glob: glob_init opens the directory and moves to the first match, glob_current_match hands out
 * a copy of the name, glob_next moves on and glob_close releases the handle. g_glob and the number
 * buffer behind longtoasc are shared by the whole process without a lock, so concurrent callers
 * must be kept apart.
 */
#include "os_helpers.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seams.hpp"
#include "write_log.hpp"

namespace {

// State of the one search that can be open at a time. It owns the raw DIR handle but has no
// destructor, so glob_close must run before the struct is overwritten.
struct GlobState {
    DIR* dir = nullptr;
    std::string pattern;
    std::string current;
    bool matched = false;
};
GlobState g_glob;

char g_longtoasc_buf[256];

// Picks the largest unit whose size is strictly below the value. With factor 1000, 1500 gives "
// 1.5 KB", while exactly 1000 is not above the factor and stays "  1000 B".
char* human(char* out, int size, double bytes, double factor, const char* const units[5]) {
    if (out == nullptr || size <= 0) return out;
    double t4 = factor * factor * factor * factor * factor;
    double t3 = factor * factor * factor * factor;
    double t2 = factor * factor * factor;
    double t1 = factor * factor;
    if (bytes > t4)
        std::snprintf(out, static_cast<size_t>(size), "% 6.1f %s", bytes / t4, units[4]);
    else if (bytes > t3)
        std::snprintf(out, static_cast<size_t>(size), "% 6.1f %s", bytes / t3, units[3]);
    else if (bytes > t2)
        std::snprintf(out, static_cast<size_t>(size), "% 6.1f %s", bytes / t2, units[2]);
    else if (bytes > t1)
        std::snprintf(out, static_cast<size_t>(size), "% 6.1f %s", bytes / t1, units[1]);
    else if (bytes > factor)
        std::snprintf(out, static_cast<size_t>(size), "% 6.1f %s", bytes / factor, units[0]);
    else
        std::snprintf(out, static_cast<size_t>(size), "% 6.0f B", bytes);
    return out;
}

}  // namespace

extern "C" {

// Fills the two text fields only; eOSID and szArchitecture keep whatever the caller had in them.
int x_GetOSInfo(STRU_OS_INFO* pInfo) {
    if (pInfo == nullptr) return 1;
    std::snprintf(pInfo->szOS, sizeof pInfo->szOS, "%s", "UNIX");
    std::snprintf(pInfo->szOSInfoText, sizeof pInfo->szOSInfoText, "%s", "UNIX, Build: 00 00");
    return 1;
}

ENUM_STAT x_Stat(const char* cpPath, STRU_STAT_INFO* /*pInfo*/) {
    struct stat st;
    // lstat looks at a symbolic link itself, not its target, so a link is reported as X_STAT_DIR
    // even when it points to a regular file.
    if (cpPath == nullptr || ::lstat(cpPath, &st) != 0) return X_STAT_ERROR;
    if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return X_STAT_DIR;
    if (S_ISREG(st.st_mode)) return X_STAT_FILE;
    return X_STAT_ERROR;
}

int x_Delete(const char* cpPath) { return (cpPath != nullptr && ::remove(cpPath) == 0) ? 0 : -1; }

int i_GetDiskUsage(const char* cpPath, long long* pllFree, long long* pllUsed) {
    struct statvfs vfs;
    if (cpPath == nullptr || ::statvfs(cpPath, &vfs) != 0) return -errno;
    long long free_bytes = static_cast<long long>(vfs.f_bavail) * static_cast<long long>(vfs.f_bsize);
    long long total = static_cast<long long>(vfs.f_blocks) * static_cast<long long>(vfs.f_frsize);
    long long used = total - free_bytes;
    if (pllFree) *pllFree = free_bytes;
    if (pllUsed) *pllUsed = used;
    // The percentage divides by total / 100, which would be zero below 100 bytes. Both outputs are
    // already set when this returns -1. Example: total 1000 and free 250 give used 750, and 750 /
    // 10 is 75.
    if (total < 100) return -1;
    return static_cast<int>(used / (total / 100));
}

void glob_init(const char* cpPattern) {
    // Closing first keeps the handle of an unfinished search from being lost when the state is
    // reset on the next line.
    glob_close();
    g_glob = GlobState{};
    std::string p = cpPattern ? cpPattern : "";
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 == p.size()) return;
    std::string dir = p.substr(0, slash + 1);
    if (dir.size() > 2047) dir.resize(2047);
    g_glob.pattern = p.substr(slash + 1);
    g_glob.dir = ::opendir(dir.c_str());
    // Moves to the first match at once, so callers read the current match before they call
    // glob_next.
    glob_next();
}

int glob_next(void) {
    g_glob.matched = false;
    g_glob.current.clear();
    if (g_glob.dir == nullptr) return 0;
    while (struct dirent* e = ::readdir(g_glob.dir)) {
        // Matching ignores case, treats a backslash as an ordinary character and needs an explicit
        // dot in the pattern to find names that start with one. Names come in directory order,
        // unsorted.
        if (::fnmatch(g_glob.pattern.c_str(), e->d_name, FNM_CASEFOLD | FNM_PERIOD | FNM_NOESCAPE) == 0) {
            g_glob.current = e->d_name;
            g_glob.matched = true;
            return 1;
        }
    }
    return 0;
}

// Frees the previous result before anything else, so a loop can pass its last pointer back in and
// ends with nullptr and nothing to release. A caller that stops early must free the string itself.
char* glob_current_match(char* cpPrevious) {
    std::free(cpPrevious);
    if (!g_glob.matched) return nullptr;
    char* out = static_cast<char*>(std::calloc(1024, 1));
    if (out == nullptr) return nullptr;
    std::snprintf(out, 1024, "%s", g_glob.current.c_str());
    return out;
}

void glob_close(void) {
    if (g_glob.dir != nullptr) ::closedir(g_glob.dir);
    // Clearing the pointer makes a repeated close harmless and lets glob_next return 0 afterwards.
    g_glob.dir = nullptr;
    g_glob.matched = false;
}

char* szHumanReadable(char* cpOut, int iSize, double dBytes) {
    static const char* const units[5] = {"KB", "MB", "GB", "TB", "PB"};
    return human(cpOut, iSize, dBytes, 1000.0, units);
}

char* szHumanReadable1024(char* cpOut, int iSize, double dBytes) {
    static const char* const units[5] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    return human(cpOut, iSize, dBytes, 1024.0, units);
}

char* lowercase(char* s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char* p = s; p && *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

char* uppercase(char* s) {
    for (char* p = s; p && *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char* strupr(char* s) {
    // Changes a to z only, independent of the locale, unlike uppercase.
    for (char* p = s; p && *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return s;
}

int x_CreateDir(const char* cpPath) {
    if (cpPath == nullptr || ::mkdir(cpPath, 0775) != 0) return -1;
    // mkdir applies the umask, so with 022 the directory would end up as 0755; chmod sets the full
    // 0775.
    return ::chmod(cpPath, 0775) == 0 ? 0 : -1;
}

int x_DeleteDir(const char* cpPath) {
    trace("x_DeleteDir [%s]", cpPath ? cpPath : "");
    int rc = 0;
    DIR* d = cpPath ? ::opendir(cpPath) : nullptr;
    if (d == nullptr) {
        // A directory that does not exist counts as already deleted and returns 0.
        if (errno != ENOENT) {
            trace("Error in opendir( %s ): %s", cpPath ? cpPath : "", std::strerror(errno));
            rc = -1;
        }
        trace("x_DeleteDir return %d", rc);
        return rc;
    }
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string path = std::string(cpPath) + "/" + e->d_name;
        trace("check %s", path.c_str());
        struct stat st;
        // lstat keeps the recursion from following symbolic links: a link to a directory is
        // removed as a link and its target stays untouched.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (x_DeleteDir(path.c_str()) != 0) rc = -1;
        } else {
            ::remove(path.c_str());
        }
    }
    trace("closing( dir_pointer )");
    ::closedir(d);
    // An entry that could not be removed above is not reported there; it shows up here, because
    // rmdir fails on a directory that is not empty.
    if (::rmdir(cpPath) != 0) {
        trace("Error in rmdir( %s ): %s", cpPath, std::strerror(errno));
        rc = -1;
    }
    trace("x_DeleteDir return %d", rc);
    return rc;
}

int x_Rename(const char* cpSource, const char* cpTarget) {
    trace("x_Rename: [%s] > [%s]", cpSource ? cpSource : "", cpTarget ? cpTarget : "");
    if (cpSource == nullptr || cpTarget == nullptr || ::rename(cpSource, cpTarget) != 0) {
        // errno is copied before it is used, so the number and the text in the message belong to
        // the same error.
        int e = errno;
        trace("%l1 x_Rename: Error: rename([%s], [%s]) returned with (%d): %s", cpSource ? cpSource : "",
              cpTarget ? cpTarget : "", e, std::strerror(e));
        return -1;
    }
    return 0;
}

int x_Truncate(const char* cpPath, long long llSize) {
    trace("x_Truncate: [%s]", cpPath ? cpPath : "");
    // truncate also lengthens a file that is shorter than llSize, filling the new part with zero
    // bytes.
    if (cpPath == nullptr || ::truncate(cpPath, static_cast<off_t>(llSize)) != 0) {
        int e = errno;
        trace("%l1 x_Truncate: Error: truncate([%s], %lld) returned with (%d): %s", cpPath ? cpPath : "", llSize, e,
              std::strerror(e));
        return -1;
    }
    return 0;
}

char* longtoasc(long lValue) {
    // Each call overwrites the text of the one before, also through intoas. Copy the result before
    // converting a second number.
    std::snprintf(g_longtoasc_buf, sizeof g_longtoasc_buf, "%ld", lValue);
    return g_longtoasc_buf;
}

char* intoas(long lValue) { return longtoasc(lValue); }

int iCheckControlChar(const char* s) {
    // Bytes are read as unsigned; as negative chars, those above 127 would count as below 32. Tab
    // and newline count as control characters, 127 does not.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p)
        if (*p < 32) return 1;
    return 0;
}

int iCheckHighAscii(const char* s) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); p && *p; ++p)
        if (*p & 0x80) return 1;
    return 0;
}

char* squeeze(char* s, char c) {
    if (s == nullptr) return s;
    char* w = s;
    // Drops c when the last kept character is also c, so "a//b" squeezed on '/' becomes "a/b".
    // Runs of other characters stay. The write position never passes the read position, so the
    // edit works in place.
    for (char* r = s; *r; ++r)
        if (!(*r == c && w > s && w[-1] == c)) *w++ = *r;
    *w = '\0';
    return s;
}

char* remove_char(char* s, char c) {
    if (s == nullptr) return s;
    char* w = s;
    for (char* r = s; *r; ++r)
        if (*r != c) *w++ = *r;
    *w = '\0';
    return s;
}

// Returns 0 for a null pointer or another address family, so callers can treat 0 as no known
// length.
int get_addr_len(const struct sockaddr* pAddr) {
    if (pAddr == nullptr) return 0;
    if (pAddr->sa_family == AF_INET) return 16;
    if (pAddr->sa_family == AF_INET6) return 28;
    return 0;
}

void wait_msec(long lMilliseconds) { kx::sleep_ms(lMilliseconds); }

}  // extern "C"
