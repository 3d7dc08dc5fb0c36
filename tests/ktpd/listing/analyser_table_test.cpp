// The table of interpreters: the saveset argument's words, and what each road asks of
// an interpreter.
#include <gtest/gtest.h>

#include <string>

#include "ktpd/listing/analysers.hpp"

TEST(AnalyserTable, WordsNameTheirInterpreters) {
    struct Case {
        const char* word;
        int kind;  // -1: names none
        bool analyser = false;
        bool side_files = false;
        bool passes_restore = false;
        bool caller_ends_last_item = false;
    };
    const Case cases[] = {
        {"none", kInterpNone, false, true, false, false},  {"mtf", kInterpMtf, true, true, false, true},
        {"cpio", kInterpCpio, true, true, true, false},    {"sidf", kInterpSidf, true, true, false, true},
        {"plain", kInterpPlain, false, false, false, false}, {"MTF", -1},
        {"tar", -1},                                         {"", -1},
        {"mtf ", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.word + "]");
        const AnalyserEntry* e = interpreter_entry(c.word);
        if (c.kind < 0) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(interpreter_entry(c.kind), e);
        EXPECT_EQ(analyser_entry(c.kind) != nullptr, c.analyser);
        EXPECT_EQ(e->side_files, c.side_files);
        EXPECT_EQ(analyser_passes_restore(c.kind), c.passes_restore);
        EXPECT_EQ(analyser_caller_ends_last_item(c.kind), c.caller_ends_last_item);
    }
    EXPECT_EQ(interpreter_entry(5), nullptr);
    EXPECT_EQ(analyser_entry(-1), nullptr);
}

// Every analyser can be reset and reports its errors under a prefix of its own; the
// two with an abort setting name their own global variable.
TEST(AnalyserTable, AnalysersCarryWhatTheWriterNeeds) {
    struct Case {
        int kind;
        const char* prefix;
        const char* abort_setting;  // null: its errors never end a backup
    };
    const Case cases[] = {{kInterpMtf, "MTF", "gv_abort_after_MTF_stream_problem"},
                          {kInterpCpio, "CPIO", "gv_abort_after_CPIO_stream_problem"},
                          {kInterpSidf, "SIDF", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        const AnalyserEntry* a = analyser_entry(c.kind);
        ASSERT_NE(a, nullptr);
        EXPECT_NE(a->reset_stream, nullptr);
        EXPECT_STREQ(a->error_prefix, c.prefix);
        if (c.abort_setting == nullptr)
            EXPECT_EQ(a->abort_setting, nullptr);
        else
            EXPECT_STREQ(a->abort_setting, c.abort_setting);
    }
}
