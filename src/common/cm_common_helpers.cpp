// Offers C callers helpers for regular expressions, linked-list filtering, text splitting, time
// stamps, character sets and child processes. The regex functions compile their pattern into a
// Code object and run it through match, so a bad pattern shows up as a null code pointer before
// any matching. Many functions edit the caller's buffer in place, and only some take its size. The
// record reader, the substring helper and the UUID helper return pointers into file-level buffers
// that their next call overwrites, so callers copy what they want to keep. The define must come
// before pcre2.h, which needs it to choose the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "cm_common_helpers.hpp"

#include <arpa/inet.h>
#include <iconv.h>
#include <netdb.h>
#include <pcre2.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cm_exec.hpp"
#include "ini_functions.hpp"
#include "os_helpers.hpp"
#include "strings.hpp"
#include "time_util.hpp"
#include "write_log.hpp"

namespace {

// Owns one compiled pattern for the length of a scope. After a failed compile code is null while
// error and offset say why, so check code before calling match. Pass it by reference: a copy would
// free the same pattern twice.
struct Code {
    pcre2_code* code = nullptr;
    int error = 0;
    PCRE2_SIZE offset = 0;
    Code(const char* re, uint32_t options) {
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(re), PCRE2_ZERO_TERMINATED, options, &error, &offset, nullptr);
    }
    ~Code() { pcre2_code_free(code); }
    std::string message() const {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(error, buf, sizeof buf);
        return reinterpret_cast<char*>(buf);
    }
};

// Number of the match's groups and their texts; -1 without a match.
int match(const Code& c, const std::string& text, std::vector<std::string>* groups) {
    // Sized from the pattern, the match data has room for all groups, so a successful match
    // returns the highest group that took part plus one and not 0. Negative results, whether no
    // match or an error, all become -1.
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(c.code, nullptr);
    int rc = pcre2_match(c.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md, nullptr);
    if (rc > 0 && groups != nullptr) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        for (int i = 0; i < rc; ++i) {
            // An unset group in the middle is kept as an empty text so that indexes stay equal to
            // group numbers. With (a)|(b), the text "b" gives "b", "", "b", while "a" gives just
            // "a", "a", since unset groups at the end are not counted in rc.
            if (ov[2 * i] == PCRE2_UNSET)
                groups->emplace_back();
            else
                groups->push_back(text.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
        }
    }
    pcre2_match_data_free(md);
    return rc > 0 ? rc : -1;
}

bool matches(const char* re, const std::string& text) {
    // An empty pattern accepts every text, while one that does not compile accepts none.
    if (re == nullptr || *re == '\0') return true;
    Code c(re, 0);
    return c.code != nullptr && match(c, text, nullptr) > 0;
}

// Drops a leading "uri://" and undoes the percent-encoding.
std::string decoded_expression(const char* re) {
    // A null expression becomes an empty one, which LL_search2 takes as "include everything" or
    // "exclude nothing". The decoding is applied with or without the prefix.
    if (re == nullptr) return std::string();
    std::string s = re;
    if (s.rfind("uri://", 0) == 0) s = s.substr(6);
    char* d = cm_url_decode(s.c_str(), 1);
    std::string out = d ? d : "";
    std::free(d);
    return out;
}

// State kept between print_file_helper calls: the open stream, the name it was opened under, and
// the record whose text the caller was last given.
FILE* g_print_file = nullptr;
std::string g_print_file_name;
std::string g_print_record;
char g_str_ext[512];
char g_uuid3[CM_UUID_TEXT_LEN];

// Runs a program without a shell and returns its standard output; standard error is not captured.
// The status is -1 if the pipe or fork failed, 127 if the program could not be started, 128 plus
// the signal number if a signal ended it (signal 9 gives 137), else the exit code.
std::string run_capture(const std::vector<std::string>& args, int* status) {
    int fds[2];
    *status = -1;
    if (::pipe(fds) != 0) return std::string();
    // Built before the fork so that the child has nothing left to allocate before execvp.
    std::vector<char*> argv = kx::argv_of(args);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    // Reading to end of file comes before waitpid: a child with more output than the pipe holds
    // would block on its write and never exit. End of file arrives only because the parent has
    // closed its own write end. After a failed fork no writer is left, so the loop ends at once.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n == -1 && errno == EINTR))
        if (n > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (pid > 0) {
        int st = 0;
        while (::waitpid(pid, &st, 0) == -1 && errno == EINTR) {
        }
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return out;
}

bool valid_utf8(const unsigned char* s) {
    while (*s) {
        // The lead byte's high bits give the number of continuation bytes, or -1 for a byte that
        // cannot start a character: 0xC3 >> 5 is 6, so one more byte must follow.
        int n = *s < 0x80 ? 0 : (*s >> 5) == 6 ? 1 : (*s >> 4) == 14 ? 2 : (*s >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        ++s;
        // The terminator is not a continuation byte, so a sequence cut short by the end of the
        // text fails here and nothing beyond the end is read.
        for (int i = 0; i < n; ++i, ++s)
            if ((*s & 0xC0) != 0x80) return false;
    }
    return true;
}

}  // namespace

extern "C" {

// The command is run by the shell and its output is read from the stream, which the caller must
// close with pclose, not fclose.
FILE* x_winpopen(const char* cpCommand) { return cpCommand ? ::popen(cpCommand, "r") : nullptr; }

// Returns 22 for a null pointer and 34 when the source does not fit; the target is untouched in
// both cases. Copying with memmove allows the two ranges to overlap.
int memcpy_s(void* pTarget, size_t uTargetSize, const void* pSource, size_t uCount) {
    if (pTarget == nullptr || pSource == nullptr) return 22;
    if (uCount > uTargetSize) return 34;
    std::memmove(pTarget, pSource, uCount);
    return 0;
}

// Replaces characters one for one, so the text keeps its length and no buffer size is needed. A
// null pointer skips the loop and is returned. The next three functions work the same way.
char* szPath2Dos(char* s) {
    for (char* p = s; p && *p; ++p)
        if (*p == '/') *p = '\\';
    return s;
}

char* szPath2Unix(char* s) {
    for (char* p = s; p && *p; ++p)
        if (*p == '\\') *p = '/';
    return s;
}

wchar_t* szwPath2Dos(wchar_t* s) {
    for (wchar_t* p = s; p && *p; ++p)
        if (*p == L'/') *p = L'\\';
    return s;
}

wchar_t* szwPath2Unix(wchar_t* s) {
    for (wchar_t* p = s; p && *p; ++p)
        if (*p == L'\\') *p = L'/';
    return s;
}

// Built in a separate string because the text grows by one byte per hit, then cut to uSize - 1
// characters to fit the caller's buffer. With c = '"', a"b becomes a\"b, which needs a uSize of 5.
char* szChar2EscapeChar(char* s, char c, size_t uSize) {
    if (s == nullptr || uSize == 0) return s;
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (*p == c) out += '\\';
        out += *p;
    }
    if (out.size() > uSize - 1) out.resize(uSize - 1);
    std::memcpy(s, out.c_str(), out.size() + 1);
    return s;
}

char* szDelEnclosingChars(char* s, char c) {
    if (s == nullptr) return s;
    size_t n = std::strlen(s);
    // The length test keeps a single character from counting as both ends. Only one pair is
    // removed: 'ab' has n = 4, so two bytes move down and the terminator goes to index 2.
    if (n >= 2 && s[0] == c && s[n - 1] == c) {
        trace("Enclosing char [%c] from [%s] deleted.", c, s);
        std::memmove(s, s + 1, n - 2);
        s[n - 2] = '\0';
    }
    return s;
}

// Hands out one record per call and keeps the file open in between. The same name continues where
// the last call stopped, another name starts on that file, and a null name closes the stream. The
// returned text is valid until the next call.
const char* print_file_helper(const char* cpFile, char cDelimiter) {
    if (cpFile == nullptr) {
        if (g_print_file) std::fclose(g_print_file);
        g_print_file = nullptr;
        return nullptr;
    }
    if (g_print_file == nullptr || g_print_file_name != cpFile) {
        if (g_print_file) std::fclose(g_print_file);
        g_print_file = std::fopen(cpFile, "r");
        g_print_file_name = cpFile;
        if (g_print_file == nullptr) return nullptr;
    }
    // Empty records are skipped, so "a", two newlines and "b" give just "a" and "b".
    for (;;) {
        g_print_record.clear();
        int ch;
        bool any = false;
        // fgetc returns bytes as 0 to 255, so the delimiter is cast to match; a negative char
        // would otherwise never compare equal.
        while ((ch = std::fgetc(g_print_file)) != EOF && ch != static_cast<unsigned char>(cDelimiter)) {
            g_print_record.push_back(static_cast<char>(ch));
            any = true;
        }
        if (any) return g_print_record.c_str();
        // A last record without a delimiter has already been returned above, so this is the call
        // after it. Clearing the state makes a further call with the same name read the file from
        // the start.
        if (ch == EOF) {
            std::fclose(g_print_file);
            g_print_file = nullptr;
            g_print_file_name.clear();
            return nullptr;
        }
    }
}

// Works like sscanf with a regex: each capture group needs one char** argument, in order, and a
// null argument skips its group. The texts are allocated with malloc and belong to the caller.
// Returns -1 for a bad pattern, 0 without a match, leaving the arguments untouched, and otherwise
// the number of groups, which is also 0 for a pattern that has none.
int pscanf(const char* cpText, const char* cpRegex, ...) {
    Code c(cpRegex ? cpRegex : "", 0);
    if (c.code == nullptr) {
        trace("%l0 Error compiling regex at offset %d: %s", static_cast<int>(c.offset), c.message().c_str());
        return -1;
    }
    std::vector<std::string> groups;
    if (match(c, cpText ? cpText : "", &groups) < 0) return 0;
    uint32_t count = 0;
    pcre2_pattern_info(c.code, PCRE2_INFO_CAPTURECOUNT, &count);
    va_list ap;
    va_start(ap, cpRegex);
    // Counts the pattern's groups, not the matched ones, so every argument is set: for (a)|(b) on
    // "a", group 2 is missing from groups and its argument gets an empty string.
    for (uint32_t i = 1; i <= count; ++i) {
        char** out = va_arg(ap, char**);
        if (out == nullptr) continue;
        std::string g = i < groups.size() ? groups[i] : std::string();
        *out = static_cast<char*>(std::malloc(g.size() + 1));
        if (*out) std::memcpy(*out, g.c_str(), g.size() + 1);
    }
    va_end(ap);
    return static_cast<int>(count);
}

// Only the flag 'R' ignores case. An empty line returns 0 before the pattern is tried, even for a
// pattern that would match empty text.
int i_pcre_find2(const char* cpLine, const char* cpExpression, char cFlag) {
    if (cpLine == nullptr || *cpLine == '\0' || cpExpression == nullptr) return 0;
    Code c(cpExpression, cFlag == 'R' ? PCRE2_CASELESS : 0);
    if (c.code == nullptr) {
        trace("%l0 ERROR: PCRE compilation failed at offset %d: %s", static_cast<int>(c.offset), c.message().c_str());
        return 0;
    }
    return match(c, cpLine, nullptr) > 0 ? 1 : 0;
}

// Keeps the elements that match the include pattern and not the exclude pattern. With pOut they
// are copied there and pIn stays as it is; without it, the others are deleted from pIn. The result
// is the size of the resulting list, so elements already in pOut count too. Elements must be
// terminated strings.
int LL_search2(t_LL pIn, t_LL pOut, const char* cpInclude, const char* cpExclude, const char* cpOptions) {
    if (pIn == nullptr) return 0;
    std::string inc = decoded_expression(cpInclude);
    std::string exc = decoded_expression(cpExclude);
    bool rev = cpOptions != nullptr && std::strstr(cpOptions, "rev") != nullptr;
    void* el = FirstElmLL(pIn);
    while (IsElmLL(el)) {
        const char* text = static_cast<const char*>(el);
        bool found = matches(inc.c_str(), text) && (exc.empty() || !matches(exc.c_str(), text));
        if (found) trace("%l3 Found process [%s]", text);
        if (pOut != nullptr) {
            if (found) {
                size_t n = std::strlen(text) + 1;
                if (rev)
                    InsFirstLLf(pOut, n, text);
                else
                    InsLastLLf(pOut, n, text);
            }
            el = NextElmLL(el);
        } else if (!found) {
            trace("%l3 Remove process [%s]", text);
            // The deleted element can no longer lead to its successor, so the walk goes on from
            // the one this call returns.
            el = DelElmNeLL(el);
        } else {
            el = NextElmLL(el);
        }
    }
    t_LL result = pOut != nullptr ? pOut : pIn;
    if (pOut == nullptr && rev) {
        // Reverse in place by moving each element to the front.
        std::vector<void*> items;
        // The elements are collected first because relinking changes the order being walked. For
        // a, b, c the moves give a b c, then b a c, then c b a.
        for (void* e = FirstElmLL(pIn); IsElmLL(e); e = NextElmLL(e)) items.push_back(e);
        for (void* e : items) {
            UnlinkLL(e);
            LinkFirstLL(pIn, e);
        }
    }
    return static_cast<int>(SizeLL(result));
}

int i_LL_search(t_LL pList, char* cpExpression) {
    if (pList == nullptr || cpExpression == nullptr) return 0;
    std::string re = cpExpression;
    // A trailing '^' is not part of the pattern: it asks for the first matching element to be
    // written back over cpExpression. The buffer must then be writable and hold 2048 bytes.
    // Without a match it keeps its text, marker included.
    bool give_back = !re.empty() && re.back() == '^';
    if (give_back) re.pop_back();
    Code c(re.c_str(), 0);
    if (c.code == nullptr) {
        trace("%l0 PCRE compilation failed at offset %d: %s", static_cast<int>(c.offset), c.message().c_str());
        return 0;
    }
    int found = 0;
    for (void* el = FirstElmLL(pList); IsElmLL(el) && !found; el = NextElmLL(el)) {
        int rc = match(c, static_cast<const char*>(el), nullptr);
        trace("Return from regex: %d: [%s]", rc, static_cast<const char*>(el));
        if (rc > 0) {
            found = 1;
            if (give_back) std::snprintf(cpExpression, 2048, "%.2047s", static_cast<const char*>(el));
        }
    }
    trace("LL_Search: Return: %d", found);
    return found;
}

// The arguments must end with a null pointer, which is what stops the loop. They are stepped
// through even when the list is null; an empty string is inserted like any other.
void InsArgvLL(t_LL pList, ...) {
    va_list ap;
    va_start(ap, pList);
    while (const char* s = va_arg(ap, const char*))
        if (pList != nullptr) InsLastLLf(pList, std::strlen(s) + 1, s);
    va_end(ap);
}

// The second text decides: if it is null, empty or "NULL", nothing is inserted, not even the
// first. Elements have a fixed size of 512 bytes, zero-filled, so longer texts are cut to 511
// characters.
void LL_Ins(t_LL pList, const char* cpFirst, const char* cpSecond) {
    if (pList == nullptr || cpSecond == nullptr || *cpSecond == '\0' || std::strcmp(cpSecond, "NULL") == 0) return;
    char element[512];
    if (cpFirst != nullptr && *cpFirst != '\0' && std::strcmp(cpFirst, "NULL") != 0) {
        std::memset(element, 0, sizeof element);
        std::snprintf(element, sizeof element, "%s", cpFirst);
        InsLastLLf(pList, sizeof element, element);
    }
    std::memset(element, 0, sizeof element);
    std::snprintf(element, sizeof element, "%s", cpSecond);
    InsLastLLf(pList, sizeof element, element);
}

int iCreateKeyValue(dictionary* d, const char* cpText, char cFirstDelim, char cPairDelim, int bUpper) {
    if (d == nullptr || cpText == nullptr) return 0;
    std::string text = cpText;
    std::vector<std::string> fields;
    // Only the first field ends at cFirstDelim; the rest is split at commas. "disk:size=5,ro" with
    // ':' and '=' stores disk = 1, size = 5 and ro = 1 and returns 3. Without cFirstDelim the
    // whole text is one field, commas included.
    size_t first = text.find(cFirstDelim);
    fields.push_back(text.substr(0, first));
    if (first != std::string::npos) {
        size_t start = first + 1;
        for (;;) {
            size_t comma = text.find(',', start);
            fields.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    int stored = 0;
    for (auto& f : fields) {
        size_t sep = f.find(cPairDelim);
        std::string key = sep == std::string::npos ? f : f.substr(0, sep);
        std::string value = sep == std::string::npos ? std::string("1") : f.substr(sep + 1);
        // Matters when cPairDelim is not '=': with ':', the field "a=b:c" is stored under the key
        // a with the value c.
        size_t eq = key.find('=');
        if (eq != std::string::npos) key.resize(eq);
        if (bUpper)
            for (auto& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        dictionary_set(d, key.c_str(), value.c_str());
        ++stored;
    }
    return stored;
}

// Positions count from 0 after one leading delimiter is dropped, so position 1 of ",a,b,c" is "b".
// An empty field returns 1 with an empty text; a position past the last field returns 0 and leaves
// cpOut alone. At most 767 characters are read, so a cpOut of 768 bytes is always enough.
int str_elem(int iPos, char cDelim, const char* cpText, char* cpOut) {
    if (cpText == nullptr || cpOut == nullptr || iPos < 0) return 0;
    std::string text(cpText, strnlen(cpText, 767));
    if (!text.empty() && text[0] == cDelim) text.erase(0, 1);
    size_t start = 0;
    for (int i = 0; i < iPos; ++i) {
        size_t d = text.find(cDelim, start);
        if (d == std::string::npos) return 0;
        start = d + 1;
    }
    size_t end = text.find(cDelim, start);
    std::string field = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::memcpy(cpOut, field.c_str(), field.size() + 1);
    return 1;
}

char* str_ext(int iPos, int iLen, const char* cpText) {
    if (cpText == nullptr || iPos < 0 || iLen < 0 || iLen >= 512) return g_str_ext;
    size_t n = std::strlen(cpText);
    if (static_cast<size_t>(iPos) >= n) return g_str_ext;
    // The precision caps the copy, which also stops at the end of the text: position 2 and length
    // 3 of "abcdef" give "cde". Lengths of 512 and more are refused above so that the terminator
    // fits.
    std::snprintf(g_str_ext, sizeof g_str_ext, "%.*s", iLen, cpText + iPos);
    return g_str_ext;
}

int cm_convert_time(const char* cpText, struct tm* pTime) {
    if (cpText == nullptr || pTime == nullptr) return 0;
    trace("%l3 CONVERT_TIME: [%s]", cpText);
    std::string t = cpText;
    // Turns a date and time joined by an underscore, such as 2024-01-31_10:20:30, into the form
    // with a space; index 10 is the place right after the date.
    if (t.find('_') != std::string::npos && t.size() > 10) t[10] = ' ';
    // A format counts only if it uses up the whole text, so a date with a time cannot pass as a
    // plain date. Each try starts from a zeroed structure, and pTime is written only on success.
    for (const char* fmt : {"%Y%m%d%H%M%S", "%Y-%m-%d %H:%M:%S", "%Y-%m-%d"}) {
        struct tm tmv {};
        const char* end = cm_strptime(t.c_str(), fmt, &tmv);
        if (end != nullptr && *end == '\0') {
            *pTime = tmv;
            return 1;
        }
    }
    trace("%l0 CONVERT_TIME: Could not convert timestring [%s]", cpText);
    return 0;
}

// Rewrites the text in place, or leaves it alone if it cannot be parsed. The buffer needs 15 bytes
// even for a 10-character date, which grows to 14 digits and a terminator.
char* cm_time_iso2stamp(char* cpText) {
    struct tm t {};
    if (cpText != nullptr && cm_convert_time(cpText, &t)) std::strftime(cpText, 15, "%Y%m%d%H%M%S", &t);
    return cpText;
}

char* cm_time_stamp2iso(char* cpText) {
    struct tm t {};
    if (cpText != nullptr && cm_convert_time(cpText, &t)) {
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
        // The ISO text is longer than the stamp; callers hand buffers of at least 20 bytes.
        std::memcpy(cpText, buf, std::strlen(buf) + 1);
    }
    return cpText;
}

int i_GET_LOCAL_TCPIP_ADRESS(char* cpBuffer) {
    if (cpBuffer == nullptr) return 0;
    cpBuffer[0] = '\0';
    char host[256];
    if (::gethostname(host, sizeof host) != 0) return 0;
    struct addrinfo hints {};
    // Asking for IPv4 only makes the sockaddr_in cast below valid. No socket type is given, so the
    // same address can come back several times, hence the check for repeats.
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0) return 0;
    std::string out;
    for (auto* a = res; a != nullptr; a = a->ai_next) {
        char ip[INET_ADDRSTRLEN];
        auto* sin = reinterpret_cast<struct sockaddr_in*>(a->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, ip, sizeof ip) == nullptr) continue;
        if (out.find(ip) != std::string::npos) continue;
        if (!out.empty()) out += ' ';
        out += ip;
    }
    ::freeaddrinfo(res);
    std::memcpy(cpBuffer, out.c_str(), out.size() + 1);
    return 1;
}

// Closes the descriptors from iFirst up to the process limit; passing 3 keeps the standard
// streams. Errors for numbers that are not open are ignored, and the cap bounds the loop when the
// limit is very high.
void closeall(int iFirst) {
    struct rlimit rl {};
    long limit = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 ? static_cast<long>(rl.rlim_cur) : 1024;
    if (limit > 65536) limit = 65536;
    for (long fd = iFirst; fd < limit; ++fd) ::close(static_cast<int>(fd));
}

int cm_convert2utf8(char* cpText, size_t uSize) {
    if (cpText == nullptr || uSize == 0) return 0;
    // Text that is already valid, plain ASCII included, is left alone, so a second call does not
    // encode it twice.
    if (valid_utf8(reinterpret_cast<const unsigned char*>(cpText))) {
        trace("cm_convert2utf8: already utf8");
        return 1;
    }
    iconv_t cd = ::iconv_open("UTF-8", "ISO-8859-1");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        trace("%l0 cm_convert2utf8: iconv_open failed: %s", std::strerror(errno));
        return 0;
    }
    std::string in = cpText;
    std::vector<char> out(uSize, '\0');
    char* ip = in.data();
    size_t il = in.size();
    char* op = out.data();
    // One byte is held back for the terminator. Latin-1 bytes from 0x80 up become two bytes, so a
    // lone 0xE9 needs a uSize of 3. If the result does not fit, iconv fails and the caller's text
    // stays unchanged.
    size_t ol = uSize - 1;
    size_t rc = ::iconv(cd, &ip, &il, &op, &ol);
    ::iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) {
        trace("%l0 cm_convert2utf8: conversion of [%s] failed: %s", cpText, std::strerror(errno));
        return 0;
    }
    *op = '\0';
    std::memcpy(cpText, out.data(), static_cast<size_t>(op - out.data()) + 1);
    return 1;
}

int i_GetDirectoryUsage(const char* cpPath, const char* cpFlags, long long* pllKilobytes, char* cpMsg, int iMsgLen) {
    auto say = [&](const std::string& m) {
        if (cpMsg != nullptr && iMsgLen > 0) std::snprintf(cpMsg, static_cast<size_t>(iMsgLen), "%s", m.c_str());
    };
    bool per_dir = cpFlags != nullptr && std::strchr(cpFlags, 'd') != nullptr;
    // The path is one argument of du, never shell text.
    std::vector<std::string> args = {"du", "-k"};
    if (!per_dir) args.push_back("-s");
    // Ends du's options, so a path that starts with a dash is still taken as a path.
    args.push_back("--");
    args.push_back(cpPath ? cpPath : "");
    int status = -1;
    std::string out = run_capture(args, &status);
    // du also exits non-zero when it could not read part of the tree, so a partial total is
    // reported as a failure and pllKilobytes is not written. Unlike most functions here, this one
    // returns 0 on success.
    if (status != 0) {
        say("du failed for [" + std::string(cpPath ? cpPath : "") + "] with status " + std::to_string(status));
        return 2;
    }
    std::fputs(out.c_str(), stdout);
    long long kb = std::atoll(out.c_str());
    if (pllKilobytes) *pllKilobytes = kb;
    char human[64];
    szHumanReadable(human, sizeof human, static_cast<double>(kb) * 1024.0);
    say(std::to_string(kb) + " (" + human + ")");
    return 0;
}

int bSetInterpreter(const char* cpScript, size_t uSize) {
    if (cpScript == nullptr || uSize == 0) return 0;
    std::string s = cpScript;
    size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) return 0;
    std::string word = s.substr(start, s.find(' ', start) == std::string::npos ? std::string::npos
                                                                                 : s.find(' ', start) - start);
    char path[4096];
    // Only the first word of the line is looked up: "  python3 x.py" asks for gv_ro_bin:python3.
    // If the 10-character prefix is still there after resolve_path, the name was not resolved and
    // the result is 0.
    std::snprintf(path, sizeof path, "gv_ro_bin:%s", word.c_str());
    resolve_path(path, sizeof path);
    if (std::strncmp(path, "gv_ro_bin:", 10) == 0) return 0;
    return file_exist(path);
}

char* pcm_uuid3(void) {
    // A failed call leaves an empty string, so callers test the text and not the pointer, which is
    // never null.
    if (cm_uuid(g_uuid3, 3) != 1) g_uuid3[0] = '\0';
    return g_uuid3;
}

}  // extern "C"
