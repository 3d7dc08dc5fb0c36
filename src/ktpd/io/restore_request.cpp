/*
 * Reads the text of a restore's argument and selection lines into checked numbers, handing any
 * trouble back as a reason string that is empty on success. Both parsers rest on read_decimal,
 * whose bare reason they wrap with the field's name and shortened text. They clear their output
 * first and fill it as they go, so after a refusal it may be half filled and must not be used.
 * SelectionOrder compares each range with the one it last accepted in that segment, so ranges must
 * be added in file order.
 */
#include "ktpd/io/restore_request.hpp"

#include "ktpd/records/safe_name.hpp"

namespace {

// Client text in a reason: one line, and not all of a very long field.
std::string shown(std::string_view text) {
    return ktpd_one_line(std::string(text.substr(0, 64))) + (text.size() > 64 ? "..." : "");
}

std::string num(std::uint64_t v) { return std::to_string(v); }

// The offset of a selection field: the part after the last '_', "0" when empty.
std::string_view offset_part(std::string_view field) {
    // A field without '_' is taken whole; "x_0012" gives "0012", and "x_" gives an empty view that
    // the caller turns into "0".
    const std::size_t us = field.rfind('_');
    return us == std::string_view::npos ? field : field.substr(us + 1);
}

}  // namespace

// The value is written only once the whole text has read, so a refusal leaves the caller's number
// as it was.
std::string read_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value) {
    if (text.empty()) return "is not a decimal number";
    std::uint64_t v = 0;
    for (const char ch : text) {
        if (ch < '0' || ch > '9') return "is not a decimal number";
        const auto d = static_cast<std::uint64_t>(ch - '0');
        // Tests v * 10 + d against max without computing it, so nothing can overflow. With max
        // 2147483647 and v 214748364, digit 7 passes (2147483640 / 10 is 214748364) and digit 8 is
        // refused (2147483639 / 10 is 214748363). Needs max to be at least 9, or max - d wraps.
        if (v > (max - d) / 10) return "is above " + num(max);
        v = v * 10 + d;
    }
    *value = v;
    return "";
}

std::string read_restore_numbers(const std::vector<std::string>& f, RestoreNumbers* out) {
    *out = RestoreNumbers{};
    const std::string name = f.empty() ? std::string() : f[0];
    // Counts from 1, so field 2 is f[1]; null means the argument stopped short of it.
    auto field = [&](std::size_t k) -> const std::string* { return k <= f.size() ? &f[k - 1] : nullptr; };
    auto refuse = [&](const char* what, const std::string& text, const std::string& why) {
        return "Restore of saveset [" + shown(name) + "] refused: " + what + " [" + shown(text) + "] " + why;
    };
    // An empty field reads as its default, as an absent one does.
    auto number = [&](std::size_t k, const char* what, std::uint64_t max, std::uint64_t* v) -> std::string {
        *v = 0;
        const std::string* t = field(k);
        if (t == nullptr || t->empty()) return "";
        const std::string why = read_decimal(*t, max, v);
        return why.empty() ? "" : refuse(what, *t, why);
    };
    std::uint64_t v = 0;
    if (std::string why = number(2, "offset", kMaxStreamOffset, &out->offset); !why.empty()) return why;
    // Options that begin with a letter are not read here and leave out->options at 0; anything
    // else must be a number.
    if (const std::string* o = field(3); o != nullptr && !o->empty() &&
                                        !((*o)[0] >= 'a' && (*o)[0] <= 'z') && !((*o)[0] >= 'A' && (*o)[0] <= 'Z')) {
        if (std::string why = number(3, "options", kMaxRestoreInt, &v); !why.empty()) return why;
        out->options = static_cast<int>(v);
    }
    // Longer than 5 characters field 4 is a label, whose last 5 give the tape; a short
    // one is the tape id itself.
    if (const std::string* t = field(4); t != nullptr && t->size() <= 5) {
        if (std::string why = number(4, "tape id", kMaxRestoreInt, &v); !why.empty()) return why;
        out->tape = static_cast<unsigned>(v);
    }
    if (std::string why = number(5, "segment", kMaxRestoreInt, &v); !why.empty()) return why;
    out->segment = static_cast<int>(v);
    if (std::string why = number(8, "length", kMaxStreamOffset, &out->length); !why.empty()) return why;
    // Both values are already at most kMaxStreamOffset, so the subtraction cannot wrap, as long as
    // those checks come first.
    if (out->length > kMaxStreamOffset - out->offset)
        return "Restore of saveset [" + shown(name) + "] refused: offset " + num(out->offset) + " and length " +
               num(out->length) + " end above " + num(kMaxStreamOffset);
    return "";
}

std::string read_selection_line(std::string_view line, SelectionRange* out) {
    *out = SelectionRange{};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    // Fields from the right, at single blanks; what is left of the fourth is the name.
    std::string_view rest = line;
    // Tells a line with no fields left from one whose last field is empty. A blank line still
    // yields one empty field, read as end offset 0, and is then refused for its missing start
    // offset.
    bool used_up = false;
    auto next = [&](bool* found) {
        *found = !used_up;
        if (used_up) return std::string_view{};
        const std::size_t b = rest.rfind(' ');
        if (b == std::string_view::npos) {
            used_up = true;
            return rest;
        }
        const std::string_view f = rest.substr(b + 1);
        rest = rest.substr(0, b);
        return f;
    };
    // Each call shortens rest, so the order is fixed. "F a LAB00012 3 x_0100 x_0250" gives end
    // 250, start 100, segment 3 and label LAB00012 with tape 12; "F a" is left unread.
    bool has_end = false, has_start = false, has_segment = false, has_label = false;
    const std::string_view e = next(&has_end);
    const std::string_view s = next(&has_start);
    const std::string_view g = next(&has_segment);
    const std::string_view l = next(&has_label);
    auto offset = [](std::string_view field, const char* what, std::uint64_t* v) -> std::string {
        std::string_view digits = offset_part(field);
        if (digits.empty()) digits = "0";
        const std::string why = read_decimal(digits, kMaxStreamOffset, v);
        return why.empty() ? "" : std::string(what) + " [" + shown(field) + "] " + why;
    };
    if (!has_end) return "end offset missing";
    if (std::string why = offset(e, "end offset", &out->end); !why.empty()) return why;
    if (!has_start) return "start offset missing";
    if (std::string why = offset(s, "start offset", &out->start); !why.empty()) return why;
    std::uint64_t seg = 0;
    if (!has_segment) return "segment missing";
    if (std::string why = read_decimal(g, kMaxRestoreInt, &seg); !why.empty())
        return "segment [" + shown(g) + "] " + why;
    out->segment = static_cast<int>(seg);
    // The label is optional, so a field that does not end in a non-zero five-digit number is no
    // error: label stays empty and tape 0.
    if (has_label && l.size() >= 5) {
        std::uint64_t tape = 0;
        if (read_decimal(l.substr(l.size() - 5), kMaxRestoreInt, &tape).empty() && tape != 0) {
            out->label = l;
            out->tape = static_cast<unsigned>(tape);
        }
    }
    return "";
}

std::string SelectionOrder::add(const SelectionRange& r, std::size_t line_no) {
    auto range = [](std::uint64_t a, std::uint64_t b) { return "range " + num(a) + " to " + num(b); };
    if (r.start > r.end) return range(r.start, r.end) + " is reversed (its start lies after its end)";
    // An empty range holds no byte and does not move the stream's order on.
    if (r.start == r.end) return "";
    auto it = last_.find(r.segment);
    // Accepted ranges only ascend within a segment, so comparing with the last one is enough.
    // After 100 to 200, a range 200 to 300 passes, 150 to 250 overlaps, and 50 to 100 lies before
    // it.
    if (it != last_.end() && r.start < it->second.end) {
        const Last& p = it->second;
        const std::string before = " of line " + std::to_string(p.line) + " in segment " + std::to_string(r.segment);
        if (r.end > p.start) return range(r.start, r.end) + " overlaps the " + range(p.start, p.end) + before;
        return range(r.start, r.end) + " lies before the " + range(p.start, p.end) + before +
               " (ranges must follow the stream's order)";
    }
    // Reached only by accepted ranges, so a refused one changes neither the order nor the byte
    // total, which runs over all segments.
    last_[r.segment] = Last{r.start, r.end, line_no};
    asked_ += r.end - r.start;
    return "";
}
