#include "ktpd/datastore/vi_name.hpp"

#include <cctype>

namespace {

constexpr std::string_view kVi = "VI://";
constexpr std::string_view kMask = "******";
constexpr const char* kBadScheme = "the scheme is not written \"VI://\" (upper case, two slashes)";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Decode {
    Strict,   // false on a '%' without two hex digits
    Lenient,  // such a '%' is kept as it stands
    Loose,    // any two bytes after a '%' are read as digits, as the common decoder does
};

// URL decoding with "+" read as a blank. The lenient and loose forms only serve to
// recognise a name, whichever way another reader would decode it.
bool url_decode(std::string_view in, std::string& out, Decode mode) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%') {
            const int hi = i + 1 < in.size() ? hex_value(in[i + 1]) : -1;
            const int lo = i + 2 < in.size() ? hex_value(in[i + 2]) : -1;
            if (mode == Decode::Loose && i + 2 < in.size()) {
                const auto digit = [](char d) {
                    const int v = hex_value(d);
                    if (v >= 0) return v;
                    const unsigned char u = static_cast<unsigned char>(d);
                    return (u >= 'A' && u <= 'Z' ? u + 32 : u) - 'a' + 10;
                };
                out.push_back(static_cast<char>(16 * digit(in[i + 1]) + digit(in[i + 2])));
                i += 2;
                continue;
            }
            if (mode == Decode::Loose) {
                // A cut escape: the '%' dropped, the byte after it kept, the rest ignored.
                if (i + 1 < in.size()) out.push_back(in[i + 1]);
                return true;
            }
            if (hi < 0 || lo < 0) {
                if (mode == Decode::Strict) return false;
                out.push_back(c);
                continue;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c == '+' ? ' ' : c);
        }
    }
    return true;
}

bool port_ok(std::string_view text) {
    if (text.empty()) return true;  // a missing port is the default one
    if (text.size() > 5) return false;
    unsigned long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    return v <= 65535;
}

// Checks the fields of a decoded path; empty when they are sound, else the reason.
std::string check_path(std::string_view path) {
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f) return "a control character in the decoded path";
    std::string_view p = path.substr(path.find(kVi) + kVi.size());
    std::size_t at = std::string_view::npos;
    if (!p.empty() && p.front() == ':') {
        at = p.find('@');  // keys passed over
    } else if (const std::size_t colon = p.find(':'); colon != std::string_view::npos) {
        // The access key ends at the first ':', the secret key at the next '@'. Both fit
        // their buffers whole: the name itself is bounded well below them.
        at = p.find('@', colon + 1);
    }
    if (at == std::string_view::npos) return "no access key, ':', secret key and '@' after \"VI://\"";
    std::string_view rest = p.substr(at + 1);
    const std::size_t c1 = rest.find(':');
    if (c1 != std::string_view::npos) {
        rest = rest.substr(c1 + 1);
        const std::size_t c2 = rest.find(':');
        if (!port_ok(rest.substr(0, c2))) return "the command port is not a number from 0 to 65535";
        if (c2 != std::string_view::npos) {
            rest = rest.substr(c2 + 1);
            if (!port_ok(rest.substr(0, rest.find('/')))) return "the data port is not a number from 0 to 65535";
        }
    }
    return "";
}

// Where "VI:/" stands in any case, as a scheme (not the end of a longer word); npos
// when nowhere.
std::size_t find_vi_scheme(std::string_view s) {
    for (std::size_t i = s.find_first_of("vV"); i != std::string_view::npos; i = s.find_first_of("vV", i + 1)) {
        if (i + 3 >= s.size() || (s[i + 1] != 'i' && s[i + 1] != 'I') || s[i + 2] != ':' || s[i + 3] != '/') continue;
        const unsigned char before = i > 0 ? static_cast<unsigned char>(s[i - 1]) : ' ';
        if (!std::isalnum(before)) return i;
    }
    return std::string_view::npos;
}

ViName refused(std::string shown, std::string reason) {
    ViName out;
    out.vederivi = true;
    out.shown = std::move(shown);
    out.reason = std::move(reason);
    return out;
}

}  // namespace

std::string vi_mask_path(std::string_view path) {
    const std::size_t vi = path.find(kVi);
    if (vi == std::string_view::npos) return std::string(path);
    std::string_view p = path.substr(vi + kVi.size());
    std::size_t at = std::string_view::npos;
    if (!p.empty() && p.front() == ':') {
        at = p.find('@');
    } else if (const std::size_t colon = p.find(':'); colon != std::string_view::npos) {
        at = p.find('@', colon + 1);
    }
    std::string out(path.substr(0, vi + kVi.size()));
    out.append(kMask);
    if (at == std::string_view::npos) return out;
    out.append(":").append(kMask).append(p.substr(at));
    return out;
}

ViName vi_read_name(std::string_view name) {
    const std::size_t plus = name.find('+');
    const std::string_view head = name.substr(0, plus);
    std::string decoded;
    bool encoded = false;
    for (Decode mode : {Decode::Lenient, Decode::Loose}) {
        if (plus == std::string_view::npos || encoded) break;
        url_decode(name.substr(plus + 1), decoded, mode);
        encoded = decoded.find(kVi) != std::string::npos;
    }
    const std::size_t raw = head.find(kVi);
    if (raw != std::string_view::npos) {
        // Never a remote form: the keys would stand in the part of a name that is shown
        // as it is. Without any '+' the text after the secret key holds no other keys.
        const std::string shown = plus == std::string_view::npos ? vi_mask_path(name)
                                                                 : std::string(head.substr(0, raw)) + "VI://" + std::string(kMask);
        return refused(shown, "\"VI://\" stands before the first '+'");
    }
    if (!encoded) {
        // A mistyped scheme ("vi://", "Vi:/", one slash) still names the appliance: refused,
        // never tried as another back end's address with the keys in it.
        if (const std::size_t at = find_vi_scheme(head); at != std::string_view::npos)
            return refused(std::string(head.substr(0, at)) + "VI://" + std::string(kMask), kBadScheme);
        for (Decode mode : {Decode::Lenient, Decode::Loose}) {
            url_decode(name, decoded, mode);
            if (find_vi_scheme(decoded) != std::string::npos)
                return refused(plus == std::string_view::npos ? "VI://" + std::string(kMask)
                                                              : std::string(head) + "+VI://" + std::string(kMask) + "+",
                               kBadScheme);
        }
        return {};
    }

    const std::string shown_refused = std::string(head) + "+VI://" + std::string(kMask) + "+";
    if (name.size() > kViNameMax) return refused(shown_refused, "the name is longer than 511 characters");
    const std::size_t second = name.find('+', plus + 1);
    if (second == std::string_view::npos || second + 1 != name.size())
        return refused(shown_refused, "the name does not end with the '+' after the encoded path");
    std::string path;
    if (!url_decode(name.substr(plus + 1, second - plus - 1), path, Decode::Strict))
        return refused(shown_refused, "a '%' in the encoded path is not followed by two hexadecimal digits");
    if (path.find(kVi) == std::string::npos) return refused(shown_refused, "no \"VI://\" in the decoded path");
    if (std::string why = check_path(path); !why.empty()) return refused(shown_refused, std::move(why));
    ViName out;
    out.vederivi = true;
    out.valid = true;
    out.shown = std::string(head) + "+" + vi_mask_path(path) + "+";
    out.path = std::move(path);
    return out;
}
