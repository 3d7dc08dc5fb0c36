// The BACKUP/RESTORE argument as the worker reads it: saveset:info:interpreter:tape:
// label:buffer:DUMP, where a field the argument stops short of is absent, not empty.
#include <gtest/gtest.h>

#include <string>

#include "ktpd/io/transfer_args.hpp"

namespace {

// A field's value, or "<absent>".
std::string shown(const char* f) { return f != nullptr ? f : "<absent>"; }

TEST(TransferArgs, FieldsKeepTheirPlaceEmptyOrAbsent) {
    const struct {
        const char* arg;
        const char* name;
        const char* info;
        const char* interpreter;
        const char* tape;
        const char* label;
        const char* dump;
    } cases[] = {
        {"SV1:info:tar:1:DISK-00001:64:DUMP", "SV1", "info", "tar", "1", "DISK-00001", "DUMP"},
        {"SV1:info:none:1:DISK-00001", "SV1", "info", "none", "1", "DISK-00001", "<absent>"},
        // Empty fields hold their places.
        {"SV1::mtf::", "SV1", "", "mtf", "", "", "<absent>"},
        {"SV1:info", "SV1", "info", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"SV1", "SV1", "<absent>", "<absent>", "<absent>", "<absent>", "<absent>"},
        // An empty argument still names a saveset: the empty one.
        {"", "", "<absent>", "<absent>", "<absent>", "<absent>", "<absent>"},
        {"A:B:C:D:E:F:G:H", "A", "B", "C", "D", "E", "G"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        const TransferArgs a = parse_transfer_args(c.arg);
        EXPECT_EQ(a.text, c.arg);
        EXPECT_EQ(shown(a.name()), c.name);
        EXPECT_EQ(shown(a.info()), c.info);
        EXPECT_EQ(shown(a.interpreter()), c.interpreter);
        EXPECT_EQ(shown(a.tape()), c.tape);
        EXPECT_EQ(shown(a.label()), c.label);
        EXPECT_EQ(shown(a.dump()), c.dump);
    }
}

// The writer reads fields from the argument's first 1999 characters only; the text
// stays whole.
TEST(TransferArgs, FieldsComeFromTheFirst1999Characters) {
    const std::string info(1991, 'i');
    const std::string arg = "SV1:" + info + ":none:1:DISK-00001";  // "none" starts at 1996
    const TransferArgs a = parse_transfer_args(arg);
    EXPECT_EQ(a.text, arg);
    EXPECT_EQ(shown(a.info()), info);
    EXPECT_EQ(shown(a.interpreter()), "non");
    EXPECT_EQ(shown(a.tape()), "<absent>");
    EXPECT_EQ(a.fields.size(), 3u);
}

}  // namespace
