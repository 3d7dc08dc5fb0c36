// The readers of a RESTORE's request: the first byte picks the argument (its numeric
// fields) or a selection (item lines, then their order). Whatever the bytes, a field
// that reads is a decimal text of its value within its range, and the ranges a
// selection takes are never reversed, never overlap and follow each other per segment,
// and together hold exactly the bytes counted as asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ktpd/io/restore_request.hpp"
#include "ktpd/io/transfer_args.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// The digits of a field that read as value, leading zeros dropped.
bool same_number(const std::string& text, std::uint64_t value) {
    const std::size_t nz = text.find_first_not_of('0');
    const std::string digits = nz == std::string::npos ? "0" : text.substr(nz);
    return digits == std::to_string(value);
}

void argument(std::string_view text) {
    const TransferArgs a = parse_transfer_args(text, kRestoreArgMax);
    std::vector<std::string> nine(a.fields.begin(), a.fields.begin() + static_cast<std::ptrdiff_t>(
                                                                         std::min(a.fields.size(), kRestoreArgFields)));
    RestoreNumbers n;
    const std::string why = read_restore_numbers(nine, &n);
    if (!why.empty()) {
        check(why.rfind("Restore of saveset [", 0) == 0);
        return;
    }
    check(n.offset <= kMaxStreamOffset && n.length <= kMaxStreamOffset - n.offset);
    auto field = [&](std::size_t k) { return k <= nine.size() ? nine[k - 1] : std::string(); };
    if (!field(2).empty()) check(same_number(field(2), n.offset));
    if (!field(8).empty()) check(same_number(field(8), n.length));
    if (!field(5).empty()) check(same_number(field(5), static_cast<std::uint64_t>(n.segment)));
    check(n.segment >= 0 && n.options >= 0);
}

void selection(std::string_view text) {
    SelectionOrder order;
    std::map<int, std::uint64_t> ends;  // per segment, the end of the range taken last
    std::uint64_t held = 0;
    std::size_t no = 2;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        SelectionRange r;
        if (!read_selection_line(line, &r).empty()) continue;
        check(r.start <= kMaxStreamOffset && r.end <= kMaxStreamOffset && r.segment >= 0);
        check(r.label.empty() == (r.tape == 0));
        if (!order.add(r, no++).empty()) continue;
        check(r.start <= r.end);
        if (r.start == r.end) continue;
        const auto it = ends.find(r.segment);
        check(it == ends.end() || it->second <= r.start);
        ends[r.segment] = r.end;
        held += r.end - r.start;
    }
    check(order.asked() == held);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) == 0)
        argument(text);
    else
        selection(text);
    return 0;
}
