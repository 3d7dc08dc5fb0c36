// The argument of a BACKUP or RESTORE transfer, read once into its fields:
//   saveset:info:interpreter:tape:label:buffer:DUMP
// Fields are ':'-separated and may be empty; a field the argument stops short of is
// absent (null), which is not the same as an empty one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct TransferArgs {
    std::string text;                 // the argument as given
    std::vector<std::string> fields;  // every field of its first `limit` characters, empty ones included

    // Field i, or null when the argument has fewer fields.
    const char* field(std::size_t i) const { return i < fields.size() ? fields[i].c_str() : nullptr; }
    const char* name() const { return field(0); }
    const char* info() const { return field(1); }
    const char* interpreter() const { return field(2); }
    const char* tape() const { return field(3); }
    const char* label() const { return field(4); }
    const char* buffer() const { return field(5); }
    const char* dump() const { return field(6); }
};

// The writer takes at most this many characters of the argument; a longer one is
// refused (its cut fields would be lost or read as other values).
constexpr std::size_t kTransferArgMax = 1999;
// A restore takes its fields from at most this many characters of its argument (a
// longer one is refused the same way), and looks at its first nine fields.
constexpr std::size_t kRestoreArgMax = 32766;
constexpr std::size_t kRestoreArgFields = 9;

// Reads the argument; fields come from its first `limit` characters.
TransferArgs parse_transfer_args(std::string_view text, std::size_t limit = kTransferArgMax);
