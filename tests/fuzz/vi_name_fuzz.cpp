// Device-name reading of "VI://" names: whatever the bytes, the shown form and the reason
// never carry a byte of a key. A valid name is shown as its text before the first '+',
// the mask in place of both keys and the decoded path from the '@' that ends the secret
// key on; a refused one as that text and the mask alone (a name without any '+' also with
// its text from that '@' on), with a reason of fixed words.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ktpd/datastore/vi_name.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool reason_is_fixed(const std::string& r) {
    static const char* const kReasons[] = {
        "\"VI://\" stands before the first '+'",
        "the name is longer than 511 characters",
        "the name does not end with the '+' after the encoded path",
        "a '%' in the encoded path is not followed by two hexadecimal digits",
        "no \"VI://\" in the decoded path",
        "a control character in the decoded path",
        "no access key, ':', secret key and '@' after \"VI://\"",
        "the command port is not a number from 0 to 65535",
        "the data port is not a number from 0 to 65535",
        "the scheme is not written \"VI://\" (upper case, two slashes)",
    };
    for (const char* k : kReasons)
        if (r == k) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const ViName vi = vi_read_name(name);
    if (!vi.vederivi) {
        check(!vi.valid && vi.path.empty() && vi.reason.empty());
        return 0;
    }
    const std::size_t plus = name.find('+');
    const std::string head(name.substr(0, plus));
    if (!vi.valid) {
        check(reason_is_fixed(vi.reason) && vi.path.empty());
        if (vi.reason.find("the scheme is not") == 0) {
            // A mistyped scheme: the text before it (or the whole head) and the mask alone.
            const std::string mask = "VI://******";
            const bool before = vi.shown.size() >= mask.size() &&
                                vi.shown.compare(vi.shown.size() - mask.size(), mask.size(), mask) == 0 &&
                                head.compare(0, vi.shown.size() - mask.size(), vi.shown, 0,
                                             vi.shown.size() - mask.size()) == 0 &&
                                vi.shown.size() - mask.size() <= head.size();
            check(before || vi.shown == head + "+" + mask + "+");
            return 0;
        }
        const std::size_t raw = head.find("VI://");
        if (raw != std::string::npos && plus == std::string_view::npos) {
            // No '+' at all: the text from the '@' that ends the secret key on may show.
            const std::size_t from = raw + 5;
            std::size_t at = std::string::npos;
            if (from < head.size() && head[from] == ':') {
                at = head.find('@', from);
            } else if (const std::size_t colon = head.find(':', from); colon != std::string::npos) {
                at = head.find('@', colon + 1);
            }
            check(vi.shown == head.substr(0, from) + "******" +
                                  (at == std::string::npos ? std::string() : ":******" + head.substr(at)));
        } else if (raw != std::string::npos) {
            check(vi.shown == head.substr(0, raw) + "VI://******");
        } else {
            check(vi.shown == head + "+VI://******+");
        }
        return 0;
    }
    // The keys as the channel layer reads them: access key up to ':', secret key up to
    // the next '@' (or, after "VI://:", everything up to the first '@' is passed over).
    check(vi.reason.empty() && head.find("VI://") == std::string::npos);
    const std::string& path = vi.path;
    const std::size_t vi_at = path.find("VI://");
    check(vi_at != std::string::npos);
    const std::size_t from = vi_at + 5;
    std::size_t at;
    if (from < path.size() && path[from] == ':') {
        at = path.find('@', from);
    } else {
        const std::size_t colon = path.find(':', from);
        check(colon != std::string::npos);
        at = path.find('@', colon + 1);
        check(at != std::string::npos);
    }
    check(at != std::string::npos);
    for (unsigned char c : path) check(c >= 0x20 && c != 0x7f);
    check(vi.shown == head + "+" + path.substr(0, from) + "******:******" + path.substr(at) + "+");
    check(name.size() <= kViNameMax);
    return 0;
}
