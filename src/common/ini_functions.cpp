/*
 * Looks up ini values by scanning the file again on each call; no value is kept from an earlier
 * call. One scanner matches loosely and falls back to a default, the other compares line prefixes,
 * resolves references and explains a failure. An identifier is first turned into a file path
 * through the root files, and that path is then read for the wanted section and key. Lookups that
 * return char* without being given a buffer hand out thread-local storage, so a result lasts only
 * until the same buffer is used again on that thread.
 */
#include "ini_functions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "write_log.hpp"

namespace {

// The order matters: i_GET_ROOT_FOR_INI tries them front to back, while root_ini_reader_a_path
// takes only the last one.
const char* const kDefaultRootFiles[] = {"/etc/opt/kelva/kelva.ini", "/etc/kelva2000.ini"};

// Guards g_roots_override. Readers get a copy made under the lock, so they can walk the list
// without holding it.
std::mutex g_roots_mutex;
std::vector<std::string> g_roots_override;

std::vector<std::string> root_candidates() {
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    if (!g_roots_override.empty()) return g_roots_override;
    return {kDefaultRootFiles[0], kDefaultRootFiles[1]};
}

// Cuts to size - 1 bytes and terminates the result: size 4 turns "abcdef" into "abc". A null
// buffer or a size of zero or less is ignored, so callers pass optional message buffers through
// unchecked.
void copy_out(char* out, int size, const std::string& text) {
    if (out == nullptr || size <= 0) return;
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 127 may be.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string right_trim_blanks_crlf(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Reads one line of at most max_chars characters, newline included when it fits,
// the way fgets does with a buffer of max_chars + 1.
bool read_line(FILE* f, std::string& line, int max_chars) {
    // A longer line arrives in pieces, and the callers treat each piece as a line of its own. With
    // max_chars 3, "abcdef" and its newline come back as "abc", "def" and the newline alone.
    std::vector<char> buf(static_cast<size_t>(std::max(max_chars, 1)) + 1);
    if (std::fgets(buf.data(), static_cast<int>(buf.size()), f) == nullptr) return false;
    line.assign(buf.data());
    return true;
}

// Reader A's value of a setting line whose key word starts at key_pos.
std::string reader_a_value(const std::string& line, size_t key_pos) {
    // The line must contain a '='; the caller has checked that. With the key left of it, the value
    // runs from the first non-blank to a second '=' or the newline, so "Port = 80=x" gives "80".
    // With the key on the right, the text before the '=' is the value, so "5 = Port" gives "5 ",
    // whose blank the caller trims.
    size_t eq = line.find('=');
    std::string value;
    if (key_pos > eq) {
        value = line.substr(0, eq);
    } else {
        size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        size_t end = line.find_first_of("=\n", start);
        value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return value;
}

// Starts as a failure, so an early return needs to fill in only the message.
struct ReaderBResult {
    int rc = KX_FAILURE;
    std::string value;
    std::string msg;
};

// text: the file's content as read before, read in place of the file.
ReaderBResult reader_b(const char* file, const char* section, const char* key, int depth,
                       const std::string* text = nullptr);

// Replaces the first "%(name)" only. reader_b fetches the name and expands that value in turn, but
// the text after the ")" is not searched again: with root=/srv, "%(root)/data/%(x)" becomes
// "/srv/data/%(x)". When ok comes back false, the returned value is still the raw text.
std::string expand_reference(const char* file, const char* section, std::string value, int depth, bool& ok,
                             std::string& msg, const std::string* text) {
    ok = true;
    size_t open = value.find("%(");
    if (open == std::string::npos) return value;
    size_t close = value.find(')', open + 2);
    if (close == std::string::npos) return value;  // no reference without its ")"
    std::string name = value.substr(open + 2, close - open - 2);
    // Ends a reference cycle such as a=%(a), where reader_b and this function would otherwise call
    // each other without end. Each level adds one to depth, so level 33 is refused.
    if (depth > 32) {
        ok = false;
        msg = "i_GetPrivateProfileString: KEY NOT FOUND: " + name;
        return value;
    }
    ReaderBResult ref = reader_b(file, section, name.c_str(), depth + 1, text);
    // The name is tried in the value's own section first, then in [DEFAULT]. The second result
    // replaces the first, so a failure message comes from the [DEFAULT] lookup.
    if (ref.rc != KX_OK) ref = reader_b(file, "[DEFAULT]", name.c_str(), depth + 1, text);
    if (ref.rc != KX_OK) {
        ok = false;
        msg = ref.msg;
        return value;
    }
    std::string out = value.substr(0, open) + ref.value + value.substr(close + 1);
    if (out.size() > 1023) out.resize(1023);
    return out;
}

// Compares lower-cased line prefixes, so a key must start in the first column and be followed
// directly by '='; "Port = 80" is not found under "Port". Empty lines and lines starting with '#'
// are skipped, and the first match wins.
ReaderBResult reader_b(const char* file, const char* section, const char* key, int depth, const std::string* text) {
    ReaderBResult r;
    if (file == nullptr || *file == '\0') {
        r.msg = "i_GetPrivateProfileString: FILE NOT FOUND OR ACCESS PROBLEM.";
        return r;
    }
    // An empty text is read as one empty line: a stream over no bytes cannot be opened.
    static char kEmptyLine[] = "\n";
    // The stream is opened for reading only, so the const_cast does not let the caller's text
    // change. The stream reads the text in place, so the text must stay alive until the fclose
    // below.
    FILE* f = text == nullptr  ? std::fopen(file, "r")
              : text->empty() ? fmemopen(kEmptyLine, 1, "r")
                              : fmemopen(const_cast<char*>(text->data()), text->size(), "r");
    if (f == nullptr) {
        // Saved at once, because later library calls may change errno.
        int e = errno;
        char buf[1400];
        std::snprintf(buf, sizeof buf, "i_GetPrivateProfileString: FILE [%s] NOT FOUND OR ACCESS PROBLEM (%d): %s",
                      file, e, std::strerror(e));
        r.msg = buf;
        return r;
    }
    bool sectionless = section == nullptr || *section == '\0';
    std::string sec_text;
    // Brackets are added where they are lacking, so "Disk", "[Disk" and "[Disk]" all search for
    // "[disk]".
    if (!sectionless) {
        sec_text = section;
        if (sec_text.empty() || sec_text.front() != '[') sec_text.insert(sec_text.begin(), '[');
        if (sec_text.back() != ']') sec_text.push_back(']');
        if (sec_text.size() > 63) sec_text.resize(63);
        sec_text = lower(sec_text);
    }
    std::string key_given = key ? key : "";
    // The '=' is part of the compared text, which keeps "Port" from matching a line such as
    // "PortMax=1".
    std::string key_text = lower(key_given + "=");
    // Without a section the search starts at the first line, and header lines do not end it.
    bool in_section = sectionless;
    std::string line;
    bool found = false;
    while (read_line(f, line, 1022)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string low = lower(line);
        if (!in_section) {
            if (low.compare(0, sec_text.size(), sec_text) == 0) in_section = true;
            continue;
        }
        // The next header closes the section. A later section of the same name is not looked at.
        if (!sectionless && low[0] == '[') {
            r.msg = "i_GetPrivateProfileString: KEY NOT FOUND " + std::string(section) + key_given;
            std::fclose(f);
            return r;
        }
        if (low.compare(0, key_text.size(), key_text) == 0) {
            // The value starts after the first '=', so further '=' signs belong to it. Leading
            // blanks are kept, unlike in reader A.
            size_t eq = line.find('=');
            std::string value = line.substr(eq + 1);
            if (value.size() > 1023) value.resize(1023);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            r.value = value;
            found = true;
            break;
        }
    }
    std::fclose(f);
    if (!found) {
        // in_section tells the two failures apart: the file ended before the header was seen, or
        // after it without the key.
        if (!in_section)
            r.msg = "i_GetPrivateProfileString: SECTION NOT FOUND: " + sec_text + ".";
        else
            r.msg = "i_GetPrivateProfileString: KEY NOT FOUND: " + key_given;
        return r;
    }
    bool ok = true;
    std::string msg;
    r.value = expand_reference(file, section, r.value, depth, ok, msg, text);
    if (!ok) {
        // One unresolved reference fails the whole lookup, and the raw text is cleared so that it
        // cannot be taken for a value.
        r.value.clear();
        r.msg = msg;
        return r;
    }
    // Removes the CR that a CRLF file leaves at the line's end. This comes before the empty test,
    // so a value consisting of just that CR counts as missing.
    if (!r.value.empty() && r.value.back() == '\r') r.value.pop_back();
    if (r.value.empty()) {
        r.msg = "i_GetPrivateProfileString: KEY VALUE NOT FOUND.";
        return r;
    }
    r.rc = KX_OK;
    return r;
}

// Each function has a buffer of its own because they call one another: VMQ_GetFullPathForDir runs
// INI_GetString, which runs VMQ_GetFullPathForIniFile, and none may overwrite another's result. A
// pointer handed out must not be passed to another thread that may outlive this one.
thread_local char g_string_buf[256];
thread_local char g_ini_string_buf[256];
thread_local char g_full_path_buf[256];
thread_local char g_dir_buf[4096];
thread_local char g_path_buf[4096];
thread_local char g_ctl_buf[4096];

}  // namespace

namespace kx {
void set_root_ini_candidates(std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    g_roots_override = std::move(paths);
}
// back() has an element in every case, since root_candidates gives the two defaults when the
// override is empty.
std::string root_ini_reader_a_path() { return root_candidates().back(); }
}  // namespace kx

extern "C" {

// Works in two passes over one open file: the first stops after the section line, the second goes
// on from there to find the key. A null section skips the first pass. Whatever goes wrong, the
// caller sees only the default.
void GetPrivateProfileString(const char* cpSection, const char* cpKey, const char* cpDefault, char* cpOut,
                             int iOutSize, const char* cpFile) {
    if (cpOut == nullptr || iOutSize <= 0) return;
    // Copied before cpOut is written, so the default may lie in the output buffer itself.
    std::string def = cpDefault ? cpDefault : "";
    FILE* f = (cpKey == nullptr || cpFile == nullptr) ? nullptr : std::fopen(cpFile, "r");
    if (f == nullptr) {
        copy_out(cpOut, iOutSize, def);
        return;
    }
    // The output size also limits the line length: a buffer of 256 reads pieces of up to 255
    // characters, and a key is matched within one piece.
    const int line_max = std::max(iOutSize - 1, 1);
    std::string line;
    std::string result = def;
    bool ok = true;
    if (cpSection != nullptr) {
        std::string usec = upper(cpSection);
        ok = false;
        while (read_line(f, line, line_max)) {
            // The name may stand anywhere in a line that holds a '[', in any case, so "  [ disk ]"
            // is accepted for "Disk".
            if (line.find('[') != std::string::npos && upper(line).find(usec) != std::string::npos) {
                ok = true;
                break;
            }
        }
    }
    if (ok) {
        std::string ukey = upper(cpKey);
        while (read_line(f, line, line_max)) {
            if (!line.empty() && line[0] == '#') continue;
            // The first line without a '=', be it an empty line or the next header, ends the
            // search. Settings must therefore follow their header without a gap; only '#' lines
            // may come between.
            if (line.find('=') == std::string::npos) break;
            std::string uline = upper(line);
            size_t pos = ukey.empty() ? std::string::npos : uline.find(ukey);
            if (pos == std::string::npos) continue;
            // The hit is widened to the whole word around it, which must then equal the key. For
            // PORT in "MAXPORT=5" the hit is at 3, start moves back to 0 and end is 7, so the word
            // is MAXPORT and the line is passed over.
            size_t start = pos;
            while (start > 0 && uline[start - 1] != ' ' && uline[start - 1] != '=') --start;
            size_t end = uline.find_first_of(" =\n", pos);
            if (end == std::string::npos) end = uline.size();
            if (uline.compare(start, end - start, ukey) != 0) continue;
            std::string value = reader_a_value(line, pos);
            // A value of blanks only leaves the default in place. Either way the first line with
            // the key ends the search.
            if (value.find_first_not_of(' ') != std::string::npos) result = value;
            break;
        }
    }
    std::fclose(f);
    // Trims the default too if it is still the result, whereas the early return above hands it out
    // unchanged.
    copy_out(cpOut, iOutSize, right_trim_blanks_crlf(result));
}

// The returned text holds at most 255 characters and is overwritten by the next call on this
// thread.
char* szGetStringFromIniFile(const char* cpSection, const char* cpKey, const char* cpDefault, const char* cpFile) {
    GetPrivateProfileString(cpSection, cpKey, cpDefault, g_string_buf, sizeof g_string_buf, cpFile);
    return g_string_buf;
}

int iGetNumberFromIniFile(const char* cpSection, const char* cpKey, int iDefault, const char* cpFile) {
    char def[32];
    // The default travels as text, so a found and a missing value are parsed alike. A found value
    // that does not start with a number gives 0, not the default.
    std::snprintf(def, sizeof def, "%d", iDefault);
    char out[256];
    GetPrivateProfileString(cpSection, cpKey, def, out, sizeof out, cpFile);
    return std::atoi(out);
}

char* INI_GetString(const char* cpSection, const char* cpKey, const char* cpDefault) {
    // The path is looked up again on each call, so a changed VMQ_INI entry or KELVA_ROOT takes
    // effect at the next read.
    std::string ini = VMQ_GetFullPathForIniFile();
    GetPrivateProfileString(cpSection, cpKey, cpDefault, g_ini_string_buf, sizeof g_ini_string_buf, ini.c_str());
    return g_ini_string_buf;
}

// Accepts a size suffix as the last character: "64k" gives 64 * 1024 = 65536 and "2M" gives 2 *
// 1048576 = 2097152. An empty result gives 0.
int INI_GetNumber(const char* cpSection, const char* cpKey, int iDefault) {
    std::string ini = VMQ_GetFullPathForIniFile();
    char def[32];
    std::snprintf(def, sizeof def, "%d", iDefault);
    char out[256];
    GetPrivateProfileString(cpSection, cpKey, def, out, sizeof out, ini.c_str());
    size_t len = std::strlen(out);
    if (len == 0) return 0;
    // Multiplied as unsigned, where an overflow wraps instead of being undefined.
    unsigned int n = static_cast<unsigned int>(std::atoi(out));
    char last = out[len - 1];
    if (last == 'k' || last == 'K') n *= 1024u;
    if (last == 'm' || last == 'M') n *= 1048576u;
    return static_cast<int>(n);
}

int INI_GetMaxNumOfParallelStream(const char* cpSection, const char* cpKey, int iDefault, const char* cpDeviceId) {
    std::string ini = VMQ_GetFullPathForIniFile();
    char def[32];
    std::snprintf(def, sizeof def, "%d", iDefault);
    char key[512];
    // Builds the key for one device: "Streams" with device "3" asks for "Streams_3". A null device
    // id counts as 0.
    std::snprintf(key, sizeof key, "%s_%d", cpKey ? cpKey : "", cpDeviceId ? std::atoi(cpDeviceId) : 0);
    char out[256];
    GetPrivateProfileString(cpSection, key, def, out, sizeof out, ini.c_str());
    // The default text serves as the mark for "not found"; getting it back leads to a second
    // lookup under the plain key.
    if (std::strcmp(out, def) == 0) GetPrivateProfileString(cpSection, cpKey, def, out, sizeof out, ini.c_str());
    return std::atoi(out);
}

// Takes the path from the identifier's entry in the root file, then from KELVA_ROOT with
// "/kelva.ini" appended, and otherwise returns an empty string. An empty path makes the later
// fopen fail, so the INI_ functions then work with their defaults.
char* szGetFullPathForIniFile(const char* cpIdentifier) {
    char out[256];
    std::string root = kx::root_ini_reader_a_path();
    GetPrivateProfileString(nullptr, cpIdentifier, "", out, sizeof out, root.c_str());
    if (out[0] != '\0') {
        copy_out(g_full_path_buf, sizeof g_full_path_buf, out);
    } else {
        std::string kroot = env_or_empty("KELVA_ROOT");
        copy_out(g_full_path_buf, sizeof g_full_path_buf, kroot.empty() ? std::string() : kroot + "/kelva.ini");
    }
    return g_full_path_buf;
}

char* VMQ_GetFullPathForIniFile(void) { return szGetFullPathForIniFile("VMQ_INI"); }

// Kind 1 is the binary directory, kind 2 the control directory, and any other value means
// KELVA_ROOT itself. With KELVA_ROOT=/opt/k and no Ctl_Directory entry, kind 2 and "a.ctl" give
// "/opt/k/ctl/a.ctl". Without a configured directory or KELVA_ROOT the result is empty.
char* VMQ_GetFullPathForDir(const char* cpFileName, int iKind) {
    std::string dir;
    if (iKind == 1) dir = INI_GetString("VMQ_Server", "Bin_Directory", "");
    if (iKind == 2) dir = INI_GetString("VMQ_Server", "Ctl_Directory", "");
    if (dir.empty()) {
        std::string kroot = env_or_empty("KELVA_ROOT");
        if (kroot.empty()) {
            g_dir_buf[0] = '\0';
            return g_dir_buf;
        }
        dir = kroot + (iKind == 1 ? "/bin" : iKind == 2 ? "/ctl" : "");
    }
    if (cpFileName != nullptr && *cpFileName != '\0') dir += std::string("/") + cpFileName;
    copy_out(g_dir_buf, sizeof g_dir_buf, dir);
    return g_dir_buf;
}

char* VMQ_GetFullPath(const char* cpName) {
    std::string kroot = env_or_empty("KELVA_ROOT");
    // A null name yields the root with a trailing slash; an unset root yields an empty string, not
    // a relative path.
    copy_out(g_path_buf, sizeof g_path_buf, kroot.empty() ? std::string() : kroot + "/" + (cpName ? cpName : ""));
    return g_path_buf;
}

char* VMQ_GetFullPathForControlFile(const char* cpDevice) {
    std::string dir = INI_GetString("VMQ_Disk", "Directory", "");
    // Unlike VMQ_GetFullPathForDir this has no fallback to KELVA_ROOT: without a configured
    // directory the path is empty.
    copy_out(g_ctl_buf, sizeof g_ctl_buf, dir.empty() ? std::string() : dir + "/" + (cpDevice ? cpDevice : ""));
    return g_ctl_buf;
}

char* strtoupper(char* s) {
    if (s == nullptr) return s;
    for (char* p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

// Shortens the caller's text in place and returns the same pointer, so a null comes back as null.
char* TrimRight(char* s) {
    if (s == nullptr) return s;
    size_t n = std::strlen(s);
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
    return s;
}

const char* ini_functions_rcsid(void) { return ""; }

int i_GetPrivateProfileString(const char* cpFilename, const char* cpSection, const char* cpKey, char* cpValue,
                              int iLengthValue, char* cpMsg, int iLengthMsg) {
    // A message buffer without room is refused before the file is read. A null cpMsg is accepted
    // and simply gets no text.
    if (iLengthMsg <= 0 && cpMsg != nullptr) return KX_FAILURE;
    ReaderBResult r = reader_b(cpFilename, cpSection, cpKey, 0);
    // On failure cpValue keeps what the caller had in it; i_READ_INI clears it beforehand.
    if (r.rc == KX_OK) copy_out(cpValue, iLengthValue, r.value);
    copy_out(cpMsg, iLengthMsg, r.msg);
    return r.rc;
}

int i_GET_ROOT_FOR_INI(const char* cpIdentifier, char* cpValue, int iLengthValue, char* cpMsg, int iLengthMsg) {
    std::string id = cpIdentifier ? cpIdentifier : "";
    // An absolute path is its own answer, which lets callers pass a file name wherever an
    // identifier is expected. No check is made that the file exists.
    if (!id.empty() && id[0] == '/') {
        copy_out(cpValue, iLengthValue, id);
        copy_out(cpMsg, iLengthMsg, "");
        return KX_OK;
    }
    copy_out(cpValue, iLengthValue, "");
    std::vector<std::string> candidates;
    // KELVA_INI goes first when set. If it is set but empty, reader_b refuses the empty name and
    // the loop moves on to the fixed files.
    const char* env = std::getenv("KELVA_INI");
    if (env != nullptr) candidates.emplace_back(env);
    for (auto& c : root_candidates()) candidates.push_back(c);
    for (auto& c : candidates) {
        // Read without a section. A file that is absent and a file that lacks the identifier are
        // treated alike: the next candidate is tried, and the first value found wins.
        ReaderBResult r = reader_b(c.c_str(), nullptr, id.c_str(), 0);
        if (r.rc == KX_OK) {
            copy_out(cpValue, iLengthValue, r.value);
            copy_out(cpMsg, iLengthMsg, "");
            return KX_OK;
        }
    }
    // The message names a single file: the first root when KELVA_INI is set, the last one
    // otherwise.
    auto roots = root_candidates();
    copy_out(cpMsg, iLengthMsg,
             "i_GET_ROOT_FOR_INI: NO KELVA CONFIGURATION FILE FOUND: " + (env != nullptr ? roots.front() : roots.back()));
    return KX_FAILURE;
}

// Two lookups in a row: the identifier gives the file, then section and key are read from it. The
// value is emptied first, so it is an empty string after a failure of either step.
int i_READ_INI(const char* cpIdentifier, const char* cpSection, const char* cpKey, char* cpValue, int iLengthValue,
               char* cpMsg, int iLengthMsg) {
    copy_out(cpValue, iLengthValue, "");
    const char* id = (cpIdentifier == nullptr || *cpIdentifier == '\0') ? "KX_INI" : cpIdentifier;
    char path[1024];
    // Has at least one byte even when the caller gives no room for a message, since
    // i_GetPrivateProfileString refuses a message length of zero.
    std::vector<char> msg(static_cast<size_t>(std::max(iLengthMsg, 1)), '\0');
    int rc = i_GET_ROOT_FOR_INI(id, path, sizeof path, msg.data(), static_cast<int>(msg.size()));
    if (rc == KX_OK) rc = i_GetPrivateProfileString(path, cpSection, cpKey, cpValue, iLengthValue, msg.data(),
                                                    static_cast<int>(msg.size()));
    if (cpMsg != nullptr && iLengthMsg > 0) copy_out(cpMsg, iLengthMsg, msg.data());
    if (rc == KX_OK) return KX_OK;
    trace("READ_INI: %s %s %s not found", id, cpSection ? cpSection : "(null)", cpKey ? cpKey : "(null)");
    return KX_FAILURE;
}

// Replaces a name from the [Pathes] section by its value, in place. "data:x/y" with data=/srv/
// becomes "/srv/x/y"; no slash is added between the parts. The result is 1 on each path, so a
// caller can notice a replacement only by the changed text.
int resolve_path(char* cpOrigPath, unsigned int uSize) {
    if (cpOrigPath == nullptr || uSize == 0) return 1;
    std::string path(cpOrigPath, strnlen(cpOrigPath, 1023));
    std::string name = path, rest;
    // The search starts at index 2, so the colon of a drive prefix such as "C:" is not taken as
    // the separator.
    size_t colon = path.size() > 2 ? path.find(':', 2) : std::string::npos;
    if (colon != std::string::npos) {
        name = path.substr(0, colon);
        rest = path.substr(colon + 1, 511);
    }
    // A name with a slash or backslash is already a path and stays as it is.
    if (name.find_first_of("/\\") != std::string::npos) return 1;
    char value[1024];
    char msg[1024];
    if (i_READ_INI("KX_INI", "[Pathes]", name.c_str(), value, sizeof value, msg, sizeof msg) != KX_OK) return 1;
    copy_out(cpOrigPath, static_cast<int>(std::min<unsigned int>(uSize, 0x7fffffff)), std::string(value) + rest);
    return 1;
}

// Anything stat can reach counts, a directory included.
int file_exist(const char* cpPath) {
    struct stat st;
    return (cpPath != nullptr && ::stat(cpPath, &st) == 0) ? 1 : 0;
}

}  // extern "C"

extern "C" {

// Collects several values in file order. A plain key gathers each line with that key, "Disk_#"
// gathers Disk_1, Disk_2 and so on, and "Disk_##" also puts the number in front, so "Disk_1=/a" is
// stored as "1:/a".
int i_GetPrivateProfileList(const char* cpFilename, const char* cpSection, const char* cpKey, t_LL pList, char* cpMsg,
                            int iLengthMsg) {
    std::string msg;
    // The exits go through here so that cpMsg is written each time; on success it becomes an empty
    // string.
    auto finish = [&](int rc) {
        copy_out(cpMsg, iLengthMsg, msg);
        return rc;
    };
    if (cpFilename == nullptr || *cpFilename == '\0') {
        msg = "i_GetPrivateProfileString: FILE NOT FOUND OR ACCESS PROBLEM.";
        return finish(KX_FAILURE);
    }
    FILE* f = std::fopen(cpFilename, "r");
    if (f == nullptr) {
        msg = std::string("i_GetPrivateProfileString: FILE NOT FOUND OR ACCESS PROBLEM: ") + cpFilename + ".";
        return finish(KX_FAILURE);
    }
    std::string key_given = cpKey ? cpKey : "";
    bool numbered = !key_given.empty() && key_given.back() == '#';
    bool with_prefix = key_given.size() >= 2 && key_given.compare(key_given.size() - 2, 2, "##") == 0;
    std::string key_base = key_given;
    while (!key_base.empty() && key_base.back() == '#') key_base.pop_back();
    std::string key_text = lower(numbered ? key_base : key_given + "=");
    bool sectionless = cpSection == nullptr || *cpSection == '\0';
    // Used as given apart from case: unlike in reader_b no brackets are added, so the caller
    // passes "[Disk]".
    std::string sec_text = sectionless ? std::string() : lower(cpSection);
    bool in_section = sectionless;
    bool seen_section = sectionless;
    int collected = 0;
    std::string line;
    while (read_line(f, line, 1022)) {
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string low = lower(line);
        if (!in_section) {
            if (!seen_section && low.compare(0, sec_text.size(), sec_text) == 0) in_section = seen_section = true;
            continue;
        }
        if (!sectionless && low[0] == '[') {
            // Cleared before leaving the loop so that the message below can tell a section ended
            // by another header from one that ran to the end of the file.
            in_section = false;
            break;
        }
        if (low.compare(0, key_text.size(), key_text) != 0) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string prefix;
        if (numbered) {
            std::string num = line.substr(key_text.size(), eq - key_text.size());
            char printed[32];
            // Printing the parsed number back and comparing rejects loose spellings: "01" comes
            // back as "1" and "1a" as "1", so neither is taken as a number.
            std::snprintf(printed, sizeof printed, "%d", std::atoi(num.c_str()));
            if (num.empty() || num != printed) {
                trace("%l3 i_GetPrivateProfileList: key matched but not with a valid number [%s]", line.c_str());
                continue;
            }
            if (with_prefix) {
                std::string key_part = line.substr(0, eq);
                size_t us = key_part.rfind('_');
                prefix = (us == std::string::npos ? key_part : key_part.substr(us + 1)) + ":";
            }
        }
        std::string value = line.substr(eq + 1);
        if (value.size() > 511) value.resize(511);
        while (!value.empty() && value.back() == ' ') value.pop_back();
        bool ok = true;
        std::string emsg;
        value = expand_reference(cpFilename, cpSection, value, 0, ok, emsg, nullptr);
        if (!value.empty() && value.back() == '\r') value.pop_back();
        // A value that is empty or has an unresolved reference drops just this entry; the scan
        // goes on.
        if (!ok || value.empty()) continue;
        // Zero-filled because the list is given the size of the whole array, not the length of the
        // text. Prefix and value together are cut to 511 characters.
        char element[512] = {};
        std::snprintf(element, sizeof element, "%s", (prefix + value).c_str());
        if (pList != nullptr) InsLastLLf(pList, sizeof element, element);
        // Counted even without a list, so a call with a null pList still tells whether there are
        // usable entries.
        ++collected;
    }
    std::fclose(f);
    if (collected > 0) return finish(KX_OK);
    if (!seen_section)
        msg = "i_GetPrivateProfileList: SECTION NOT FOUND: " + sec_text + ".";
    else if (!in_section)
        msg = "i_GetPrivateProfileList: KEY NOT FOUND " + std::string(cpSection) + key_given;
    else
        msg = "i_GetPrivateProfileList: KEY NOT FOUND: " + key_given;
    return finish(KX_FAILURE);
}

int i_READ_INI_LIST(const char* cpIdentifier, const char* cpSection, const char* cpKey, t_LL pList, char* cpMsg,
                    int iLengthMsg) {
    const char* id = (cpIdentifier == nullptr || *cpIdentifier == '\0') ? "KX_INI" : cpIdentifier;
    char path[1024];
    char msg[1024];
    if (i_GET_ROOT_FOR_INI(id, path, sizeof path, msg, sizeof msg) != KX_OK) {
        trace("%l0 i_READ_INI_LIST: i_GET_ROOT_FOR_INI() failed");
        copy_out(cpMsg, iLengthMsg, "i_READ_INI_LIST: i_GET_ROOT_FOR_INI() failed");
        return 0;
    }
    // The added '#' selects numbered keys: "Disk_" asks for "Disk_#", and a caller who passes
    // "Disk_#" gets the variant with the number in front.
    std::string key = std::string(cpKey ? cpKey : "") + "#";
    unsigned long before = pList != nullptr ? SizeLL(pList) : 0;
    i_GetPrivateProfileList(path, cpSection, key.c_str(), pList, msg, sizeof msg);
    // Counts by growth, so elements already in the list are not included. The list reader's return
    // code is not needed: no growth means no values.
    int count = pList != nullptr ? static_cast<int>(SizeLL(pList) - before) : 0;
    trace("i_READ_INI_LIST: got %d values", count);
    if (count == 0) {
        trace("%l2 i_READ_INI_LIST: No values for [%s#] found in [%s]", cpKey ? cpKey : "", path);
        copy_out(cpMsg, iLengthMsg,
                 "i_READ_INI_LIST: No values for [" + std::string(cpKey ? cpKey : "") + "#] found in KX_INI");
    }
    return count;
}

// cpMsg is written only when the file lookup fails; after that a null result comes from
// iniparser_load without a text. The caller releases the dictionary with iniparser_freedict.
dictionary* p_PARSE_INI(const char* cpIdentifier, char* cpMsg, int iLengthMsg) {
    const char* id = (cpIdentifier == nullptr || *cpIdentifier == '\0') ? "KX_INI" : cpIdentifier;
    char path[1024];
    std::vector<char> msg(static_cast<size_t>(std::max(iLengthMsg, 1)), '\0');
    if (i_GET_ROOT_FOR_INI(id, path, sizeof path, msg.data(), static_cast<int>(msg.size())) != KX_OK) {
        copy_out(cpMsg, iLengthMsg, msg.data());
        return nullptr;
    }
    return iniparser_load(path);
}

// An existing file is taken directly, and anything else is treated as an identifier. The result is
// 0 for a failure and 1 otherwise, which includes the case where the key exists and cFlag is not
// 'o', so nothing was written.
int i_change_ini(const char* cpFileOrIdentifier, const char* cpSection, const char* cpKey, const char* cpValue,
                 char cFlag) {
    std::string file;
    if (cpFileOrIdentifier != nullptr && file_exist(cpFileOrIdentifier)) {
        file = cpFileOrIdentifier;
    } else {
        const char* id = (cpFileOrIdentifier == nullptr || *cpFileOrIdentifier == '\0') ? "KX_INI" : cpFileOrIdentifier;
        char path[1024];
        char msg[1024];
        if (i_GET_ROOT_FOR_INI(id, path, sizeof path, msg, sizeof msg) != KX_OK) return 0;
        file = path;
    }
    dictionary* d = iniparser_load(file.c_str());
    if (d == nullptr) return 0;
    char entry[2048];
    std::snprintf(entry, sizeof entry, "%s:%s", cpSection ? cpSection : "", cpKey ? cpKey : "");
    if (iniparser_find_entry(d, entry) && cFlag != 'o') {
        trace("Key already exists and no overwrite set");
        iniparser_freedict(d);
        return 1;
    }
    // A new section needs its own entry, one without a value, before a key is set under it.
    if (iniparser_find_entry(d, cpSection ? cpSection : "") == 0)
        iniparser_add_entry(d, cpSection ? cpSection : "", nullptr, nullptr);
    if (iniparser_setstr(d, entry, cpValue ? cpValue : "") != 0) {
        iniparser_freedict(d);
        return 0;
    }
    // Opening for writing empties the file, so it comes after loading and changing have succeeded;
    // a failure up to there leaves the file as it was.
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        iniparser_freedict(d);
        return 0;
    }
    iniparser_dump_ini(d, out);
    // Buffered data may reach the disk only here, so a failing close counts as a failed write.
    bool ok = std::fclose(out) == 0;
    iniparser_freedict(d);
    return ok ? 1 : 0;
}

}  // extern "C"

// cpFilename must still be non-empty, because reader_b tests it before it turns to the text.
// References are resolved within the same text, never from the file.
int i_GetPrivateProfileStringText(const std::string& text, const char* cpFilename, const char* cpSection,
                                  const char* cpKey, char* cpValue, int iLengthValue, char* cpMsg, int iLengthMsg) {
    if (iLengthMsg <= 0 && cpMsg != nullptr) return KX_FAILURE;
    ReaderBResult r = reader_b(cpFilename, cpSection, cpKey, 0, &text);
    if (r.rc == KX_OK) copy_out(cpValue, iLengthValue, r.value);
    copy_out(cpMsg, iLengthMsg, r.msg);
    return r.rc;
}
