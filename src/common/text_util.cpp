/*
 * Wraps C-style runtime calls so that callers work with std::string, and masks credentials in URLs
 * before a text is shown. The wrappers copy their arguments into local buffers first, because the
 * calls beneath write through plain char pointers. Masking runs in two steps: a cheap scan rules
 * out texts without a scheme, then the text is decoded into units that remember their raw offsets,
 * so that matching sees decoded characters while copying keeps the original bytes.
 */
#include "common/text_util.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/glbv.hpp"

namespace kx {

// The loop returns from inside, after the piece behind the last delimiter, so n delimiters give n
// + 1 fields and a trailing delimiter gives a last empty one.
std::vector<std::string> split_fields(std::string_view text, char delim) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = text.find(delim, from);
        out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) return out;
        from = at + 1;
    }
}

std::string glbv_get(const std::string& name) {
    // glbv answers at most 512 bytes and may rewrite the name in place.
    char value[1024] = "";
    std::string n = name;
    glbv('r', n.data(), value);
    return value;
}

std::string glbv_get_or_empty(const std::string& name) {
    std::string v = glbv_get(name);
    // A leading '?' is taken as the failure answer, so a real value that starts with '?' also
    // comes back as "".
    return !v.empty() && v[0] == '?' ? std::string() : v;
}

void glbv_put(const std::string& name, const std::string& value) {
    std::string n = name;
    std::string v = value;
    v.resize(std::max<std::size_t>(v.size(), 512), '\0');  // glbv may answer into it
    glbv('w', n.data(), v.data());
}

bool local_time_text(std::int64_t t, char* out, std::size_t size) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tmv{};
    char buf[64];
    if (localtime_r(&tt, &tmv) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv) == 0)
        return false;
    std::snprintf(out, size, "%s", buf);
    return true;
}

std::string local_time_text(std::int64_t t) {
    char buf[64] = "";
    local_time_text(t, buf, sizeof buf);
    return buf;
}

std::string errno_text(int err, std::string_view context) {
    char buf[256];
    // This is the GNU strerror_r, which returns the text and may leave buf unused, so the returned
    // pointer has to be read and not buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string out(context);
    if (!out.empty()) out += ": ";
    out += text;
    return out;
}

namespace {

// One character of a text, as it stands or %-encoded.
struct TextUnit {
    // c is the decoded character, while at and len give its place in the raw text: "%3A" is one
    // unit with c ':' and len 3.
    char c;
    bool encoded;
    std::size_t at, len;
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a scheme's ":/" may stand in the text, as it stands or %-encoded: most log
// lines hold none, and cost this scan alone.
bool may_hold_scheme(std::string_view t) {
    for (std::size_t i = t.find(':'); i != std::string_view::npos; i = t.find(':', i + 1))
        if (i + 1 < t.size() && (t[i + 1] == '/' || t[i + 1] == '%')) return true;
    for (std::size_t i = t.find('%'); i != std::string_view::npos; i = t.find('%', i + 1))
        if (i + 2 < t.size() && t[i + 1] == '3' && (t[i + 2] == 'A' || t[i + 2] == 'a')) return true;
    return false;
}

}  // namespace

std::string mask_url_credentials(std::string owned) {
    if (!may_hold_scheme(owned)) return owned;
    const std::string_view text = owned;
    std::vector<TextUnit> u;
    u.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A '%' without two hex digits behind it is kept as a plain character. Decoding is done
        // once, so "%253A" yields "%3A" and not ':'.
        const int hi = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
        if (lo >= 0) {
            u.push_back({static_cast<char>(hi * 16 + lo), true, i, 3});
            i += 3;
        } else {
            u.push_back({text[i], false, i, 1});
            ++i;
        }
    }
    std::string out;
    std::size_t copied = 0;  // text before this offset is in out
    for (std::size_t k = 1; k + 1 < u.size(); ++k) {
        if (u[k].c != ':' || !scheme_char(u[k - 1].c) || u[k + 1].c != '/') continue;
        const std::size_t from = k + 2 < u.size() && u[k + 2].c == '/' ? k + 3 : k + 2;
        std::size_t colon = 0, at = 0;
        for (std::size_t j = from; j < u.size(); ++j) {
            const unsigned char c = static_cast<unsigned char>(u[j].c);
            if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || (c == '+' && !u[j].encoded)) break;
            if (c == ':' && colon == 0) colon = j;
            if (c == '@') {
                at = j;
                break;
            }
        }
        // Zero can stand for "not found" because from is at least 3. An '@' directly at from
        // leaves nothing to mask.
        if (at == 0 || at == from) continue;
        out.append(text.substr(copied, u[from].at - copied));
        out.append(colon != 0 ? "******:******" : "******");  // a key without a secret: "******"
        // Copying resumes at the '@' itself, so it stays in the output in its raw form, encoded or
        // not.
        copied = u[at].at;
        k = at;
    }
    if (copied == 0) return owned;
    out.append(text.substr(copied));
    return out;
}

}  // namespace kx
