/*
 * Judges client text before it becomes a file name and makes it printable. ktpd_check_name first
 * applies the character rules of ktpd_unsafe_name, then looks on disk for symbolic links, and
 * passes quoted client text through ktpd_one_line.
 */
#include "ktpd/records/safe_name.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

// Tests run in order and the first hit gives the reason; the texts are literals, so the caller
// frees nothing.
const char* ktpd_unsafe_name(const char* name, bool may_be_empty) {
    if (name == nullptr || *name == '\0') return may_be_empty ? nullptr : "empty name";
    if (std::strlen(name) > kMaxSafeNameLength) return "name too long";
    if (name[0] == '.') return "name begins with '.'";
    // Also refuses dots inside a name, such as "a..b".
    if (std::strstr(name, "..") != nullptr) return "name contains '..'";
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '/' || c == '\\') return "name contains a directory separator";
        if (c < 0x20 || c == 0x7f) return "name contains a control character";
    }
    return nullptr;
}

// dir and name are joined as they stand, so dir has to end with '/'.
std::string ktpd_check_name(const char* what, const std::string& name, const std::string& dir, bool may_be_empty) {
    const std::string shown = ktpd_one_line(name.substr(0, 64));
    if (const char* why = ktpd_unsafe_name(name.c_str(), may_be_empty))
        return std::string("Refused ") + what + " [" + shown + "]: " + why;
    // With no name or no directory there is nothing to look up on disk.
    if (name.empty() || dir.empty()) return "";
    static const char* const kSuffixes[] = {"", ".lis", ".dat", ".hdr", ".trl", ".sel", ".ssl", ".meta", ".dmp"};
    for (const char* suffix : kSuffixes) {
        struct stat st;
        // lstat looks at the link itself, where stat would follow it; a file that does not exist
        // passes.
        if (lstat((dir + name + suffix).c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::string("Refused ") + what + " [" + shown + "]: " + ktpd_one_line(name) + suffix + " is a symbolic link";
    }
    return "";
}

std::string ktpd_one_line(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Without the cast, bytes from 0x80 up could be negative and count as control characters;
        // so UTF-8 text stays as it is.
        const unsigned char u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) {
            // Backslash, x, two digits and the terminator: a line feed gives \x0A.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}
