#include "glbv.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cm_exec.hpp"
#include "ini_functions.hpp"
#include "write_log.hpp"

namespace {

constexpr size_t kAnswer = 512;

// Cuts the answer to 511 characters plus the terminator; out must hold 512 bytes.
void answer(char* out, const std::string& s) {
    if (out == nullptr) return;
    size_t n = s.size() < kAnswer - 1 ? s.size() : kAnswer - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}

// The directory is later joined to the name without a separator, so the configured value has to
// end in a slash.
bool glbv_dir(std::string& dir) {
    char value[256];
    char msg[1024];
    if (i_READ_INI("KX_INI", "[Pathes]", "gv_rw_glbv", value, sizeof value, msg, sizeof msg) != 1) return false;
    dir = value;
    return true;
}

// One buffer per function and thread: a returned pointer keeps its text until the same function is
// called again on that thread.
thread_local char g_read_buf[256];
thread_local char g_default_buf[256];
thread_local char g_2_default_buf[256];

// Copies at most 255 characters, so longer values, up to the 511 that glbv can return, are cut. A
// null source gives an empty string.
void copy256(char* dst, const char* src) {
    size_t n = src ? std::strlen(src) : 0;
    if (n > 255) n = 255;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

}  // namespace

extern "C" {

char* glbv(char cFunction, char* cpGlbvName, char* cpGlbvValue) {
    if (cpGlbvName == nullptr || cpGlbvValue == nullptr) return cpGlbvValue;
    // Changes the caller's own buffer, so a literal must not be passed: "a/b" becomes "a_b" and
    // stays a single file name.
    for (char* p = cpGlbvName; *p; ++p)
        if (*p == '\\' || *p == '/') *p = '_';
    std::string dir;
    if (!glbv_dir(dir)) {
        char buf[kAnswer];
        std::snprintf(buf, sizeof buf, "?? Fatal software error FILE=%s LINE=%d (%s)", __FILE__, __LINE__,
                      " error reading kx_ini");
        answer(cpGlbvValue, buf);
        return cpGlbvValue;
    }
    std::string path = dir + cpGlbvName + ".kgv";
    std::string name = cpGlbvName;
    switch (cFunction) {
        case 'r':
        case 'R': {
            FILE* f = std::fopen(path.c_str(), "r");
            if (f == nullptr) {
                int e = errno;
                std::string a = "?? GLBV " + name + " not existing";
                // A missing file is an ordinary answer and is not traced; other errors are traced
                // and their reason is added to the answer.
                if (e != ENOENT) {
                    trace("%l0 glbv() read %s failed: %s (%d)\n", path.c_str(), std::strerror(e), e);
                    a += std::string(": ") + std::strerror(e);
                }
                answer(cpGlbvValue, a);
                return cpGlbvValue;
            }
            std::string value;
            bool any = false;
            char line[511];
            // Lines are joined without their line breaks: a file with "ab" and "cd" on two lines
            // reads as "abcd".
            while (std::fgets(line, sizeof line, f) != nullptr) {
                any = true;
                size_t n = std::strlen(line);
                if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
                // Marks a cut value with '>' at its end. With 500 characters held and a line of
                // 20, 11 more are taken to reach 511, and the last of them is replaced.
                if (value.size() + n >= kAnswer) {
                    value.append(line, kAnswer - 1 - value.size());
                    value.back() = '>';
                    break;
                }
                value.append(line, n);
            }
            std::fclose(f);
            // A file without a byte reads as not existing, while one holding just a line break
            // gives an empty value.
            if (any) {
                answer(cpGlbvValue, value);
            } else {
                trace("%l0 glbv() read failed: empty file\n");
                answer(cpGlbvValue, "?? GLBV " + name + " not existing");
            }
            // The file goes after an empty read too. A failed delete is traced, and the caller
            // still gets the value.
            if (cFunction == 'R' && ::unlink(path.c_str()) != 0)
                trace("%l0 glbv() delete %s failed: %s (%d)\n", path.c_str(), std::strerror(errno), errno);
            return cpGlbvValue;
        }
        case 'w': {
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd == -1) {
                // Kept because the trace call may change errno before the answer is built.
                int e = errno;
                trace("%l0 glbv() write %s failed: %s (%d)\n", path.c_str(), std::strerror(e), e);
                std::string a = "?? GLBV " + name + " cannot be created: " + std::strerror(e);
                // The answer replaces the value the caller passed in, so after a failure the value
                // must be supplied again.
                answer(cpGlbvValue, a);
                FPROT(nullptr, "Error: GLBV: %s", cpGlbvValue);
                return cpGlbvValue;
            }
            // The value is stored without its terminator or a line break, and replaces the old
            // content.
            size_t len = std::strlen(cpGlbvValue);
            size_t off = 0;
            while (off < len) {
                ssize_t n = ::write(fd, cpGlbvValue + off, len - off);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::close(fd);
            return cpGlbvValue;
        }
        case 'd': {
            // A name with '*' is matched against whole directory entries, extension included: "a*"
            // hits "a1.kgv", but "a*b" does not hit "a1b.kgv".
            if (name.find('*') != std::string::npos) {
                std::string again;
                if (!glbv_dir(again)) return cpGlbvValue;
                DIR* d = ::opendir(again.c_str());
                if (d == nullptr) {
                    std::fprintf(stderr, "glbv: Error in opendir( %s ): %s\n", again.c_str(), std::strerror(errno));
                    return cpGlbvValue;
                }
                while (struct dirent* e = ::readdir(d)) {
                    // A pattern such as "*" would match these two entries as well.
                    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
                    if (::fnmatch(name.c_str(), e->d_name, 0) == 0) ::unlink((again + e->d_name).c_str());
                }
                ::closedir(d);
            } else {
                ::unlink(path.c_str());
            }
            return cpGlbvValue;
        }
        default: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "?? invalid service %c", cFunction);
            answer(cpGlbvValue, buf);
            return cpGlbvValue;
        }
    }
}

// Hands back the failure text as well, so callers have to test the first character for '?'.
char* read_glbv(const char* cpName) {
    char name[1024];
    char value[kAnswer];
    std::snprintf(name, sizeof name, "%s", cpName ? cpName : "");
    glbv('r', name, value);
    copy256(g_read_buf, value);
    return g_read_buf;
}

char* read_glbv_default(const char* cpName, const char* cpDefault) {
    char name[1024];
    char value[kAnswer];
    std::snprintf(name, sizeof name, "%s", cpName ? cpName : "");
    glbv('r', name, value);
    // The default is used when the answer starts with '?', and it is cut to 255 characters like a
    // value.
    copy256(g_default_buf, value[0] == '?' ? cpDefault : value);
    return g_default_buf;
}

// Looks up a specific name first, then a general one. "port" with second name "gv_x" tries
// "gv_x_port", then "gv_x", then the default; a first name that already starts with "gv_" is tried
// as it stands.
char* read_2_glbv_default(const char* cpName, const char* cpSecondName, const char* cpDefault) {
    char name[1024];
    char value[kAnswer];
    std::string n = cpName ? cpName : "";
    std::string second = cpSecondName ? cpSecondName : "";
    std::string first = n.rfind("gv_", 0) == 0 ? n : second + "_" + n;
    std::snprintf(name, sizeof name, "%s", first.c_str());
    glbv('r', name, value);
    if (value[0] == '?') {
        std::snprintf(name, sizeof name, "%s", second.c_str());
        glbv('r', name, value);
    }
    copy256(g_2_default_buf, value[0] == '?' ? cpDefault : value);
    return g_2_default_buf;
}

long i_read_glbv_default_long(const char* cpName, long lDefault) {
    char name[1024];
    char value[kAnswer];
    std::snprintf(name, sizeof name, "%s", cpName ? cpName : "");
    glbv('r', name, value);
    if (value[0] == '?') {
        trace("%l3 read_glbv_default_long: GLBV [%s] is not set -> use default %ld", name, lDefault);
        return lDefault;
    }
    // The default covers just the unset case. Text without a leading number gives 0, and "12abc"
    // gives 12.
    long v = std::atol(value);
    trace("%l3 read_glbv_default_long: GLBV variable [%s] has the value %ld", name, v);
    return v;
}

int b_is_glbv_set(const char* cpName) {
    char name[1024];
    char value[kAnswer];
    std::snprintf(name, sizeof name, "%s", cpName ? cpName : "");
    glbv('r', name, value);
    // The first character decides, so "yes" and "10" count as set. An unset variable starts with
    // '?' and gives 0.
    return (value[0] == 'y' || value[0] == 'Y' || value[0] == '1') ? 1 : 0;
}

// Replaces the part before the first colon with the variable's value and drops the colon: if gv_d
// holds "/data/", "gv_d:x/y" becomes "/data/x/y". When the variable is unset the path is left
// unchanged and 0 is returned.
int resolve_glbv(char* cpPath, unsigned int uSize) {
    if (cpPath == nullptr || uSize == 0) return 0;
    std::string path = cpPath;
    size_t colon = path.find(':');
    std::string head = colon == std::string::npos ? path : path.substr(0, colon);
    std::string rest = colon == std::string::npos ? std::string() : path.substr(colon + 1);
    char name[1024];
    char value[kAnswer];
    std::snprintf(name, sizeof name, "%s", head.c_str());
    glbv('r', name, value);
    if (value[0] == '?') return 0;
    // The pieces are copies, so cpPath can be overwritten in place. A result longer than uSize - 1
    // is cut, and 1 is still returned.
    std::snprintf(cpPath, uSize, "%s%s", value, rest.c_str());
    return 1;
}

}  // extern "C"
