// What a RESTORE asks for, read and checked before any byte goes out: the numeric
// fields of its argument and the byte ranges of its selection lines. A request that
// cannot be read as numbers, or whose ranges have no single meaning (reversed,
// overlapping, out of order), is refused with a reason instead of being answered with
// other bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Offsets and lengths are stream positions: at most 19 decimal digits, and within the
// 63 bits the stores and the reader position with.
constexpr std::uint64_t kMaxStreamOffset = 9223372036854775807ULL;
// Segments, tape ids and option sums are ints of the restore.
constexpr std::uint64_t kMaxRestoreInt = 2147483647ULL;

// A decimal field: digits only (leading zeros allowed), at most max. "" when it reads,
// else why not (the value shown is the caller's to name).
std::string read_decimal(std::string_view text, std::uint64_t max, std::uint64_t* value);

// The numeric fields of a restore argument (fields 1 to 9, as split at ':').
struct RestoreNumbers {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    int options = 0;  // field 3 when it is a sum, not letters
    unsigned tape = 0;             // field 4 as a tape id (5 characters or fewer)
    int segment = 0;               // field 5
};

// "" when every numeric field of the argument reads, else the reason naming the field
// and the saveset.
std::string read_restore_numbers(const std::vector<std::string>& fields, RestoreNumbers* out);

// One item line of a selection file, read from the right: end and start offset (the part
// after the last '_', leading zeros dropped), segment, an optional label (whose last 5
// characters give a non-zero tape number), type and name.
struct SelectionRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    int segment = 0;
    std::string label;
    unsigned tape = 0;
};

// "" when the line reads, else why not (naming the field).
std::string read_selection_line(std::string_view line, SelectionRange* out);

// The ranges of one selection, line by line in file order: within a segment each range
// starts at or after the end of the one before it, and none is reversed.
class SelectionOrder {
public:
    // "" when the range may follow the ones before it, else why not.
    std::string add(const SelectionRange& r, std::size_t line_no);
    // The bytes the ranges hold together.
    std::uint64_t asked() const { return asked_; }

private:
    struct Last {
        std::uint64_t start, end;
        std::size_t line;
    };
    std::map<int, Last> last_;  // per segment, the range read last
    std::uint64_t asked_ = 0;
};
