// The numeric fields of a RESTORE argument and the item lines of a selection: decimal
// digits of their range or a reason naming the field; ranges taken only in the stream's
// order, never reversed or overlapping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ktpd/io/restore_request.hpp"
#include "ktpd/io/transfer_args.hpp"

namespace {

// Each argument goes through the same two steps, a split and then a numeric read, and a refused
// one must give the whole message, prefix included. Leading zeros do not mean octal: 0100 reads as
// 100. Plain letters such as "sf" or "TAPE00012" leave options and tape at 0, while "-1" and "1e3"
// are refused.
TEST(RestoreNumbers, FieldsReadAsDecimalsOfTheirRangeOrNameWhatIsWrong) {
    const struct {
        const char* arg;
        // Offset and length are bounded together: 9223372036854775806 plus 1 just reaches the
        // limit and reads, while one byte further is refused although each field is in range
        // alone.
        unsigned long long offset, length;
        int options, segment;
        unsigned tape;
        const char* why;  // "" when the argument reads
    } cases[] = {
        {"SV", 0, 0, 0, 0, 0, ""},
        {"SV:::::::", 0, 0, 0, 0, 0, ""},
        {"SV:0100:33:12:0007:none::00050", 100, 50, 33, 7, 12, ""},
        {"SV:9223372036854775806:sf:TAPE00012:1:none::1", 9223372036854775806ULL, 1, 0, 1, 0, ""},
        {"SV:9223372036854775807:0:1:1:none::1", 0, 0, 0, 0, 0,
         "offset 9223372036854775807 and length 1 end above 9223372036854775807"},
        {"SV:9223372036854775808", 0, 0, 0, 0, 0, "offset [9223372036854775808] is above 9223372036854775807"},
        {"SV: 1", 0, 0, 0, 0, 0, "offset [ 1] is not a decimal number"},
        {"SV:+1", 0, 0, 0, 0, 0, "offset [+1] is not a decimal number"},
        {"SV:0:2147483648", 0, 0, 0, 0, 0, "options [2147483648] is above 2147483647"},
        {"SV:0:-1", 0, 0, 0, 0, 0, "options [-1] is not a decimal number"},
        {"SV:0:0:1e3", 0, 0, 0, 0, 0, "tape id [1e3] is not a decimal number"},
        {"SV:0:0:1:-1", 0, 0, 0, 0, 0, "segment [-1] is not a decimal number"},
        {"SV:0:0:1:1:none::0x10", 0, 0, 0, 0, 0, "length [0x10] is not a decimal number"},
        // Field 10 on is not read.
        {"SV:0:0:1:1:none::10:info:junk", 0, 10, 0, 1, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        TransferArgs a = parse_transfer_args(c.arg, kRestoreArgMax);
        // Cuts the list down to the fields a restore uses, so extra text at the end of the
        // argument cannot reach the number reader.
        if (a.fields.size() > kRestoreArgFields) a.fields.resize(kRestoreArgFields);
        RestoreNumbers n;
        const std::string why = read_restore_numbers(a.fields, &n);
        if (c.why[0] != '\0') {
            EXPECT_EQ(why, std::string("Restore of saveset [SV] refused: ") + c.why);
            // After a refusal the numbers are not compared, so the zeros in those rows promise
            // nothing about what n holds.
            continue;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(n.offset, c.offset);
        EXPECT_EQ(n.length, c.length);
        EXPECT_EQ(n.options, c.options);
        EXPECT_EQ(n.segment, c.segment);
        EXPECT_EQ(n.tape, c.tape);
    }
}

// Taking the fields from the end of the line keeps a blank inside the quoted name from shifting
// them. With "5 9" the end and start are used up first, so the segment is what is missing. In a
// start offset, text up to the underscore is dropped: "x_000123" gives 123 and "_" gives 0.
TEST(SelectionLines, ReadFromTheRightOrNameTheField) {
    const struct {
        const char* line;
        unsigned long long start, end;
        int segment;
        const char* label;
        const char* why;
    } cases[] = {
        {"\"/a b\" f 1 100 200", 100, 200, 1, "", ""},
        {"\"/a\" f TAPE00003 2 x_000123 00456 \r\n", 123, 456, 2, "TAPE00003", ""},
        {"\"/a\" f LABEL 2 _ 5", 0, 5, 2, "", ""},
        {"\"/a\" f 1 -5 9", 0, 0, 0, "", "start offset [-5] is not a decimal number"},
        {"\"/a\" f 1 5 9x", 0, 0, 0, "", "end offset [9x] is not a decimal number"},
        {"\"/a\" f one 5 9", 0, 0, 0, "", "segment [one] is not a decimal number"},
        {"5 9", 0, 0, 0, "", "segment missing"},
        {"\"/a\" f 1 5 99999999999999999999", 0, 0, 0, "", "end offset [99999999999999999999] is above"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SelectionRange r;
        const std::string why = read_selection_line(c.line, &r);
        if (c.why[0] != '\0') {
            // Searching backwards from position 0 can match only at the very start, so the table
            // may leave out the end of a long message.
            EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
            continue;
        }
        EXPECT_EQ(why, "");
        EXPECT_EQ(r.start, c.start);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.segment, c.segment);
        EXPECT_EQ(r.label, c.label);
    }
}

// The last range is remembered per segment: after 100 to 2000 in segment 1, a range in segment 2
// does not hide the overlap at 1999. Touching ends are fine, and an empty range such as 5 to 5 is
// taken even behind 20.
TEST(SelectionOrder, RangesFollowTheStreamPerSegment) {
    struct Step {
        int segment;
        unsigned long long start, end;
        const char* why = nullptr;  // how the refusal begins; null when taken
    };
    const std::vector<std::vector<Step>> selections = {
        {{1, 0, 10}, {1, 10, 20}, {1, 20, 20}, {1, 5, 5}, {2, 0, 5}, {1, 30, 40}},  // adjacent, empty, segments
        {{1, 5000, 100, "range 5000 to 100 is reversed"}},
        {{1, 100, 2000}, {1, 1000, 3000, "range 1000 to 3000 overlaps the range 100 to 2000 of line 2"}},
        {{1, 100, 2000}, {1, 0, 100, "range 0 to 100 lies before the range 100 to 2000 of line 2"}},
        {{1, 100, 2000}, {2, 0, 10}, {1, 1999, 2001, "range 1999 to 2001 overlaps"}},
    };
    for (const auto& steps : selections) {
        SelectionOrder order;
        unsigned long long held = 0;
        for (size_t i = 0; i < steps.size(); ++i) {
            SelectionRange r;
            r.segment = steps[i].segment;
            r.start = steps[i].start;
            r.end = steps[i].end;
            const std::string why = order.add(r, i + 2);
            SCOPED_TRACE(why);
            if (steps[i].why != nullptr) {
                EXPECT_EQ(why.rfind(steps[i].why, 0), 0u);
            } else {
                EXPECT_EQ(why, "");
                // Only taken ranges count. The first selection adds 10, 10, 0, 0, 5 and 10, so
                // asked() must give 35.
                held += r.end - r.start;
            }
        }
        EXPECT_EQ(order.asked(), held);
    }
}

}  // namespace
