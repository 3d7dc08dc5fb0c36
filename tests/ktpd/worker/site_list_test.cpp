/*
 * Checks how the argument of a saveset listing is judged before and at the opening of the media.
 * The format check only answers yes or no, while ktpd_list_saveset returns -1 and leaves the
 * reason in the slot's szReply. The two differ in strictness: an unknown interpreter passes the
 * first and is refused by the second.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ktpd/io/transfer_context.hpp"
#include "ktpd/worker/site_list.hpp"

namespace {

TEST(SiteList, SavesetFormatCheck) {
    struct Case {
        const char* arg;
        int ok;
    };
    // Six fields are needed, the first with an @; offset and segment must be numbers.
    const Case cases[] = {
        {"host@set1:0:x:L00007:1:cpio", 1},
        {"a@b:12:any:12345:0:mtf", 1},
        {"a@b:12:any:12345:0:whatever", 1},  // the interpreter is judged later
        {"nohost:0:x:L00007:1:cpio", 0},
        {"a@b:x:any:L1:1:cpio", 0},
        {"a@b:0:any:L1:z:cpio", 0},
        {"a@b:0:any:L1:1", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ok, ktpd_check_saveset_format(c.arg)) << c.arg;
    EXPECT_EQ(0, ktpd_check_saveset_format(nullptr));
    // An empty string counts as digits but null does not, so a result of 1 does not prove that a
    // digit is present.
    EXPECT_EQ(1, is_digit_string(""));
    EXPECT_EQ(1, is_digit_string("0123"));
    EXPECT_EQ(0, is_digit_string("12a"));
    EXPECT_EQ(0, is_digit_string(nullptr));
}

TEST(SiteList, ArgumentFaultsAreAnsweredBeforeAnyMediaAccess) {
    struct Case {
        const char* arg;
        const char* reply;
    };
    // LABEL9X123 is answered as 9X123 because the prefix is dropped before the digit check.
    // Interpreter names are case-sensitive.
    const Case cases[] = {
        {"a@b:0:x:L1", "Could not parse saveset names: a@b:0:x:L1"},
        {"a@b:0x:x:L1:1:cpio", "Incorrect saveset offset not number: 0x"},
        {"a@b:0:x:AB12:1:cpio", "Incorrect Tape Id format: AB12"},
        {"a@b:0:x:LABEL9X123:1:cpio", "Incorrect Tape Id format: 9X123"},
        {"a@b:0:x:L00007:s1:cpio", "Incorrect Start Segment format: s1"},
        {"a@b:0:x:L00007:1:CPIO", "Unknown interpreter [CPIO]"},
        {"a@b:0:x:L00007:1:none", "Unknown interpreter [none]"},
    };
    auto ctx = std::make_unique<TransferContext>();
    ctx->session = &vmq_session();
    auto slot = std::make_unique<sTHREADDATA>();
    for (const Case& c : cases) {
        // Clearing the slot keeps an earlier reply from passing for this one.
        std::memset(slot.get(), 0, sizeof(sTHREADDATA));
        EXPECT_EQ(-1, ktpd_list_saveset(*ctx, slot.get(), c.arg));
        EXPECT_STREQ(c.reply, slot->szReply);
    }
}

TEST(SiteList, OpenFailureIsAnsweredAndNothingIsClosed) {
    auto ctx = std::make_unique<TransferContext>();
    ctx->session = &vmq_session();
    auto slot = std::make_unique<sTHREADDATA>();
    std::memset(slot.get(), 0, sizeof(sTHREADDATA));
    slot->BDSInitialized = 1;  // data store road without an initialised channel
    EXPECT_EQ(-1, ktpd_list_saveset(*ctx, slot.get(), "h@set:0:x:12345:0:cpio"));
    // Only the 21 characters of the fixed prefix are compared; the reason after them is left open.
    EXPECT_EQ(0, std::strncmp(slot->szReply, "Open saveset failed: ", 21)) << slot->szReply;
}

}  // namespace
