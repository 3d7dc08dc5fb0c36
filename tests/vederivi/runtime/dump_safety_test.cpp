// Record dumps: hexadecimal text, silence without a valid log context, the wrappers'
// level test, bounds on counts and cache sizes sent by the appliance, the order of the
// larger context and job dumps, and no password, hash or key byte in any dump.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vederivi/osclt_api.h"
#include "vederivi/osclt_datapath.h"
#include "vederivi/osclt_dump.h"
#include "vederivi/osclt_runtime.h"
#include "vederivi/osclt_teaming.h"
#include "vederivi/osclt_transport.h"

#include "dump_test_log.hpp"

namespace {

using dump_test::DumpLog;
using dump_test::set_text;

using Ctx = const OSCLTTBL_sLogContextType*;
using Lines = dump_test::Lines;
// Level passed by each DUMP call. The wrapper macros carry their level in their own names instead,
// so this constant does not affect them.
constexpr OSCLT_eLogLevelType kInfo = OSCLT_LOG_LEVEL_INFO;

// Expands to a call that uses a variable named ctx from the surrounding scope, so each test body
// or lambda that uses it must have one under that exact name. File, function and line are fixed
// text, which makes the entry line predictable: "safety_caller" and 5 here must stay the same as
// the text that entry() builds, or the order checks stop matching. At least one argument has to
// follow the dumper, because a comma precedes the variadic part.
#define DUMP(dumper, ...) dumper(ctx, "safety.cpp", "safety_caller", 5, kInfo, __VA_ARGS__)


// Counts the lines that hold the text anywhere, so a line counts once even if the text occurs
// twice in it. Since this is a substring match, callers put a dot in front or an opening bracket
// behind a field name to keep similar names and heading lines out of the count.
std::size_t count_containing(const Lines& lines, const std::string& part) {
    // std::count_if returns a signed difference; the cast makes the result comparable with the
    // unsigned literals in the expectations without a sign warning.
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}


// Checks the hexadecimal writer first, then the functions that turn enum values into text. The
// writer is expected to give two upper-case digits per byte, to terminate the result itself and to
// leave the buffer alone when either pointer is null.
TEST(RecordDumpHex, GenerateString) {
    const std::uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
    // Four bytes need 8 digits and a terminator, so 16 characters leave room and the tail shows
    // whether anything was written beyond the result.
    char out[16];
    // Filling with 'x' removes any zero byte that happened to be there. If the function forgot its
    // terminator, the first comparison would see "01AB" followed by x characters and fail.
    std::memset(out, 'x', sizeof out);
    rDbgPrv_GenerateString(out, bytes, 2);
    EXPECT_STREQ(out, "01AB");
    rDbgPrv_GenerateString(out, bytes, 4);
    EXPECT_STREQ(out, "01AB00FF");
    // A length of zero must still write the terminator. Without it the buffer would keep
    // "01AB00FF" from the previous call.
    rDbgPrv_GenerateString(out, bytes, 0);
    EXPECT_STREQ(out, "");
    // Refilled so that the next check can tell an untouched buffer from one that was set to an
    // empty string.
    std::memset(out, 'x', sizeof out);
    // The null source must leave the destination as it was, terminator included, which the check
    // of out[0] confirms. The null destination in the following call has nothing to compare; the
    // test only needs to get past it.
    rDbgPrv_GenerateString(out, nullptr, 2);
    rDbgPrv_GenerateString(nullptr, bytes, 2);
    EXPECT_EQ(out[0], 'x');

    // Each row sends one number through five converters, so the columns change to their fallback
    // text at different values. For example, 4 is still a known job type, "Random Read", but
    // already "Unknown" as a format and as a sub type. The last row uses the largest 32-bit value,
    // where a converter that indexed a table without a range test would read far outside it.
    const struct {
        // Kept as a plain unsigned number because the same value is cast to five unrelated enum
        // types, and many of the values have no enumerator there.
        std::uint32_t value;
        const char* erase;
        const char* security;
        const char* format;
        const char* jobType;
        const char* subType;
    } texts[] = {{0, "Secure_Erase_NoPassCount", "Unknown_Mode", "Unknown", "None", "None"},
                 {1, "Secure_Erase_OnePass", "Legacy_Mode", "Spanned", "Backup", "Full"},
                 {2, "Invalid_Secure_Erase", "Secure_Mode", "Striped", "Restore", "Optimised"},
                 {3, "Secure_Erase_ThreePass", "Invalid_ObjectStore_Security_Mode", "Striped Thin", "Verify",
                  "Incremental"},
                 {4, "Invalid_Secure_Erase", "Invalid_ObjectStore_Security_Mode", "Unknown", "Random Read", "Unknown"},
                 {6, "Invalid_Secure_Erase", "Invalid_ObjectStore_Security_Mode", "Unknown", "Unknown", "Unknown"},
                 {7, "Secure_Erase_SevenPass", "Invalid_ObjectStore_Security_Mode", "Unknown", "Unknown", "Unknown"},
                 {8, "Secure_Erase_NumPass", "Invalid_ObjectStore_Security_Mode", "Unknown", "Unknown", "Unknown"},
                 {0xFFFFFFFFu, "Invalid_Secure_Erase", "Invalid_ObjectStore_Security_Mode", "Unknown", "Unknown",
                  "Unknown"}};
    for (const auto& t : texts) {
        // The five expectations are shared by all rows, so a failure message needs the value to
        // show which row it came from.
        SCOPED_TRACE(t.value);
        // The named pass counts have gaps: 0, 1, 3, 7 and 8 have texts of their own, while 2, 4
        // and 6 between them must give the invalid text. A simple upper limit on the value would
        // not be enough.
        EXPECT_STREQ(rDbgPrv_SecureEraseOverwriteCountTypeToString(static_cast<OSCMN_eSecureEraseOverwriteCountType>(t.value)),
                     t.erase);
        EXPECT_STREQ(rDbgPrv_ObjectStoreSecurityModeTypeToString(static_cast<OSCMN_eObjectStoreSecurityModeType>(t.value)),
                     t.security);
        EXPECT_STREQ(rDbgPrv_CBTBackupFormatToString(static_cast<OSCMN_eCBTBackupFormatType>(t.value)), t.format);
        EXPECT_STREQ(rDbgPrv_CBTJobTypeToString(static_cast<OSCMN_eCBTJobType>(t.value)), t.jobType);
        EXPECT_STREQ(rDbgPrv_CBTJobSubTypeToString(static_cast<OSCMN_eCBTJobSubType>(t.value)), t.subType);
    }
}

// The sink callback receives only a number and a text, so its tally has to live outside it. The
// test sets it to zero before use.
int g_syslogCalls = 0;
void count_syslog(int, const char*) { ++g_syslogCalls; }

// Runs dumpers and wrapper macros with a null context and with one whose magic number is wrong.
// Neither may produce output in the log or reach the syslog sink, which would otherwise be a
// possible fallback when no log can be used.
TEST(RecordDumpLevels, NoValidContextWritesNothingAnywhere) {
    DumpLog log;
    // Starts as a copy of a valid context and then changes one field, so the magic number is the
    // sole difference that can explain the silence. A dumper that skipped the magic test would
    // have a usable context and show up in log.raw().
    OSCLTTBL_sLogContextType badMagic = *log.ctx();
    badMagic.Magic = 0;
    // The sink outlives this test, so the previous one is kept and put back after the loop.
    // Otherwise later tests in the same process would still count into g_syslogCalls.
    const auto previous = osCltTbl_SetSyslogSink(count_syslog);
    g_syslogCalls = 0;
    // make_unique with no arguments value-initialises the record, so the dumpers do not read
    // indeterminate fields. The tests below rely on this as well when they expect zeros and
    // "(nil)" for members that they did not set.
    auto policy = std::make_unique<OSCMN_sTeamingPolicyType>();
    // Both casts are needed: a braced list in a range-based for must have elements of one type,
    // and nullptr and the address of a non-const object do not share one.
    for (Ctx ctx : {static_cast<Ctx>(nullptr), static_cast<Ctx>(&badMagic)}) {
        DUMP(rDbgPrv_LogTeamingPolicyType, policy.get());
        // Combines an invalid context with a null record, so the path that reports a null record
        // must not write either.
        DUMP(rDbgPrv_LogQuotaPolicyType, nullptr);
        DUMP(rDbgPrv_LogHealthStatusType, OSCMN_HEALTHSTATUS_ONLINE);
        // The count says 3 although the array is null, so a dumper that walked the array before
        // testing the context or the pointer would crash here.
        DUMP(rDbgPrv_LogObjectList, nullptr, 3);
        DUMP(rDbgPrv_LogTeamMemberType, &policy->TeamMembers.TeamMemberArray[0], 0);
        // The wrapper macros do a level test of their own, which has to cope with a null or
        // invalid context before any dumper is called. The cast gives the null pointer the record
        // type that the dumper takes.
        LOG_QUOTA_POLICY_TYPE_INFO(ctx, static_cast<const OSCMN_sQuotaPolicyType*>(nullptr));
        LOG_CATMAP_FILENODE_TYPE_INFO(ctx, static_cast<const OSCTMAP_sFileNodeIdType*>(nullptr));
    }
    // Restored before the expectations, so the counter is final when it is compared and nothing
    // that follows uses the counting sink.
    osCltTbl_SetSyslogSink(previous);
    EXPECT_EQ(g_syslogCalls, 0);
    EXPECT_EQ(log.raw(), "");
}

// Each block opens its own log with an explicit level and checks what the wrappers let through,
// how the lines name the dumper and its caller, and what happens to null records.
TEST(RecordDumpLevels, WrappersTestTheLevelAndLinesNameTheDumper) {
    // Declared outside the blocks and passed to both the DEBUG and the INFO wrapper, so the level
    // is the one difference between the silent and the written call.
    OSCMN_sQuotaPolicyType quota{1, 2};
    {
        DumpLog log(OSCLT_LOG_LEVEL_INFO);
        // DEBUG is more detailed than the INFO level of this context, so the wrapper must drop the
        // call completely, entry line included.
        LOG_QUOTA_POLICY_TYPE_DEBUG(log.ctx(), &quota);
        EXPECT_EQ(log.raw(), "");
        LOG_QUOTA_POLICY_TYPE_INFO(log.ctx(), &quota);
        const Lines lines = log.lines();
        // Has to be an ASSERT, because lines[0] is read next and would be out of range if nothing
        // was written. The three lines are the entry line and two more for this two-value record.
        ASSERT_EQ(lines.size(), 3u);
        // rfind with position 0 can match only at the very start, which makes this a prefix test.
        // The line number after the prefix is left open because it changes whenever this source is
        // edited.
        EXPECT_EQ(lines[0].rfind("rDbgPrv_LogQuotaPolicyType invoked from ", 0), 0u) << lines[0];
        // The wrapper passes its caller's function (gtest's TestBody here) and line.
        EXPECT_NE(lines[0].find(" invoked from TestBody Ln "), std::string::npos) << lines[0];
        // The prefix names the dumper itself, at the call's level.
        EXPECT_NE(log.raw().find(" : INFO : "), std::string::npos);
        // Looks in the raw text, since lines() returns the messages without their prefix, as the
        // previous check on the start of lines[0] shows.
        EXPECT_NE(log.raw().find(" : rDbgPrv_LogQuotaPolicyType : Ln "), std::string::npos);
    }
    {
        DumpLog log(OSCLT_LOG_LEVEL_INFO);
        OSCTMAP_sFileNodeIdType id{};
        // Copies the 32 characters without the terminator of the literal. The expected line has
        // exactly these characters followed by a full stop.
        std::memcpy(id.NodeID, "0123456789abcdef0123456789abcdef", 32);
        // The name of this variable is part of the expected output: the wrapper prints its
        // argument's source text as the label, giving "pNode : ...". Renaming it means changing
        // the expected line too.
        const OSCTMAP_sFileNodeIdType* pNode = &id;
        LOG_CATMAP_FILENODE_TYPE_INFO(log.ctx(), pNode);
        // The label is again the argument as written, here the whole cast expression, and a null
        // record gives an empty value instead of being read. The spelling must stay the same as in
        // the expected line.
        LOG_CATMAP_FILENODE_TYPE_INFO(log.ctx(), static_cast<const OSCTMAP_sFileNodeIdType*>(nullptr));
        EXPECT_EQ(log.lines(), (Lines{"pNode : 0123456789abcdef0123456789abcdef.",
                                      "static_cast<const OSCTMAP_sFileNodeIdType*>(nullptr) : ."}));
    }
    {
        // A null record at INFO: the entry line at INFO, the null line only when DEBUG passes.
        DumpLog log(OSCLT_LOG_LEVEL_ERROR);
        // Call level and context level are both ERROR, and the log must still remain empty for a
        // null record. The index 3 must not lead to any output either.
        LOG_TEAM_MEMBER_TYPE_ERROR(log.ctx(), static_cast<const OSCMN_sTeamMemberType*>(nullptr), 3);
        EXPECT_EQ(log.raw(), "");
    }
}

// Puts counts into records that are larger than their arrays, as a faulty appliance reply could.
// The dumpers must limit their loops to the array sizes.
TEST(RecordDumpBounds, AppliancesCountsNeverReadPastTheArrays) {
    DumpLog log;
    // Gives DUMP the variable name that it expects; the macro does not take the context as an
    // argument.
    Ctx ctx = log.ctx();
    auto cbt = std::make_unique<OSCMN_sCBTStatisticsType>();
    // A record with a zero job type is dumped as the single line "all 0 (not a CBT job)", as the
    // order test below expects. A real job type is needed to get to the arrays at all.
    cbt->JobType = OSCMN_CBT_JOB_TYPE_RESTORE;
    // The arrays are expected to print 64 entries, so a loop that trusted this count would go on
    // for 936 more.
    cbt->ObjectCount = 1000;
    DUMP(rDbgPrv_LogCBTStatisticsType, cbt.get());
    auto ext = std::make_unique<OSCMN_sExtendedDedupeStatisticsType>();
    // Far above the 640 elements that the dump is expected to print, which are 32 lines of 20
    // elements.
    ext->NumStatisticsElements = 10000;
    DUMP(rDbgPrv_LogExtendedDedupeStatisticsType, ext.get());
    const Lines lines = log.lines();
    // The leading dot and the opening bracket restrict the match to element lines. One line per
    // element gives 64 for a full array.
    EXPECT_EQ(count_containing(lines, ".DataJobIDs["), 64u);
    EXPECT_EQ(count_containing(lines, ".TeamedDataJobUUIDs["), 64u);
    // Index 63 is the last valid one of 64 entries. This check and the next pin the limit from
    // both sides, so a loop that stops one early or runs one too far fails.
    EXPECT_EQ(count_containing(lines, ".DataJobRunTimes[63] = 0."), 1u);
    EXPECT_EQ(count_containing(lines, ".DataJobRunTimes[64]"), 0u);
    // The count itself is printed as received, 10000, and is not replaced by the limit. The log
    // therefore still shows what the appliance sent.
    EXPECT_EQ(count_containing(lines, "ExtendedDedupeStatistics.NumStatisticsElements = 10000."), 1u);
    EXPECT_EQ(count_containing(lines, "ExtendedDedupeStatistics.StatisticsArray : "), 32u);
    // This record was dumped last, so the final line of the log is its last row of elements. With
    // 20 per row, row 32 covers 31 * 20 = 620 up to 639. The comma and space after the last pair
    // belong to the expected text.
    EXPECT_EQ(lines.back(), "ExtendedDedupeStatistics.StatisticsArray : 620 0, 621 0, 622 0, 623 0, 624 0, 625 0, 626 "
                            "0, 627 0, 628 0, 629 0, 630 0, 631 0, 632 0, 633 0, 634 0, 635 0, 636 0, 637 0, 638 0, "
                            "639 0, ");
}

// The filter arrays carry no count. A dump goes on until the first zero entry or the end of the
// array, and the records here cover a full array, a zero at the start and a gap in the middle.
TEST(RecordDumpBounds, FilterArraysStopAtTheirFirstZeroOrTheirEnd) {
    DumpLog log;
    Ctx ctx = log.ctx();
    auto copy = std::make_unique<OSCMN_sObjectCopyJobListFilterType>();
    // Fills the array completely, so there is no zero entry to stop at and the array's own size
    // has to end the loop.
    for (auto& id : copy->OriginObjectCopyJobIdFilterArray) id = 7;
    // The zero in slot 0 ends the list at once, so the 9 in slot 1 must not appear. A dump that
    // skipped zeros instead of stopping would print it.
    copy->DestinationObjectCopyJobIdFilterArray[0] = 0;
    copy->DestinationObjectCopyJobIdFilterArray[1] = 9;
    DUMP(rDbgPrv_LogObjectCopyJobListFilterType, copy.get());
    auto data = std::make_unique<OSCMN_sObjectDataJobListFilterType>();
    for (auto& id : data->DataJobIdFilterArray) id = 1;
    // Only the last of the 16 bytes is set in slots 0 to 2. A test for an empty UUID that looked
    // at the first byte alone would take these for the end of the list.
    for (unsigned i = 0; i < 3; ++i) data->TeamedDataJobUUIDFilterArray[i].UUID[15] = 1;
    // Slot 3 stays zero and ends the list, so this value in slot 4 must be left out. The expected
    // number of lines is therefore 3 and not 4.
    data->TeamedDataJobUUIDFilterArray[4].UUID[0] = 1;
    DUMP(rDbgPrv_LogObjectDataJobListFilterType, data.get());
    const Lines lines = log.lines();
    EXPECT_EQ(count_containing(lines, "ObjectCopyJobListFilter->OriginObjectCopyJobIdFilterArray["), 250u);
    // Index 249 is the last of the 250 slots, and its value shows that the dump reads the element
    // rather than printing just the index.
    EXPECT_EQ(count_containing(lines, "OriginObjectCopyJobIdFilterArray[249] : 7"), 1u);
    EXPECT_EQ(count_containing(lines, "ObjectCopyJobListFilter->DestinationObjectCopyJobIdFilterArray["), 0u);
    // Both records were written to the same log, but this text occurs in none of the copy job
    // filter names and differs from the UUID filter's name, so the count covers one array.
    EXPECT_EQ(count_containing(lines, "DataJobIdFilterArray["), 250u);
    EXPECT_EQ(count_containing(lines, "TeamedDataJobUUIDFilterArray["), 3u);
}

// The number of cached regions is taken from the record, so it has to be limited to the size of
// the cache before the regions are printed.
TEST(RecordDumpBounds, CachedRegionsAreCappedAtTheCache) {
    DumpLog log;
    Ctx ctx = log.ctx();
    auto teaming = std::make_unique<OSCLTTEAM_sClientTeamingDataContextType>();
    // No region is filled in; the count alone drives the loop. Without a limit the dump would try
    // to print 100000 regions.
    teaming->NumCachedRegions = 100000;
    DUMP(rDbgPrv_LogClientTeamingDataContextType, teaming.get());
    EXPECT_EQ(count_containing(log.lines(), "TeamedObjectRegion: "), OSCLTTEAM_MAXNUMREGIONRECORDSTOCACHE);
}

// The larger dumps: the lines given must appear in this order (adjacent when asked).
struct Order {
    // Shown through SCOPED_TRACE when an expectation fails, since all cases run through the same
    // function.
    std::string name;
    // Builds its record and dumps it to the context it is given. The lambda's parameter has to be
    // called ctx, because DUMP refers to that name.
    std::function<void(Ctx)> dump;
    // Complete lines, compared for equality and not as parts of a line. Leading spaces, double
    // spaces and trailing full stops in the expected texts therefore matter.
    Lines inOrder;
    // When true, each line must come directly after the one before it, so any extra line in
    // between is a failure. The first line may be anywhere, but the search takes its first
    // occurrence, so an adjacent list should begin with a line that is not printed earlier in the
    // same dump.
    bool adjacent;
};

// Runs one case and walks through the expected lines with a moving start position. If a line is
// found at index 4, the search for the next one begins at 5, so a line that is listed twice must
// also occur twice in the log, and an earlier occurrence cannot satisfy a later expectation.
void expect_order(const Order& o) {
    SCOPED_TRACE(o.name);
    // A new log for each case keeps the lines of one dump from satisfying the expectations of
    // another.
    DumpLog log;
    o.dump(log.ctx());
    const Lines lines = log.lines();
    std::size_t at = 0;
    for (std::size_t i = 0; i < o.inOrder.size(); ++i) {
        // The start is at most one past the last line, because it is always a found position plus
        // one, so the iterator stays within the range. The cast is there because iterator offsets
        // are signed.
        const auto found = std::find(lines.begin() + static_cast<long>(at), lines.end(), o.inOrder[i]);
        // ASSERT leaves this function at the first missing line, which protects the position
        // arithmetic below from an end iterator. The remaining cases still run, since the caller
        // goes on with its loop.
        ASSERT_NE(found, lines.end()) << "missing or out of order: " << o.inOrder[i];
        const auto pos = static_cast<std::size_t>(found - lines.begin());
        // The first line has no predecessor and is exempt. For the others a gap shows as a
        // difference: if the previous line was at 4, the start is 5, and a match at 7 means that
        // two unexpected lines lie between. EXPECT lets the check go on and report further gaps.
        if (o.adjacent && i > 0) {
            EXPECT_EQ(pos, at) << o.inOrder[i] << " does not follow " << o.inOrder[i - 1];
        }
        at = pos + 1;
    }
}

// Builds the line with which a dumper announces itself. Nested dumpers are expected with the same
// caller and line as the outer one, so these values must be passed down through all levels rather
// than replaced by the position of the nested call.
std::string entry(const char* dumper) { return std::string(dumper) + " invoked from safety_caller Ln 5"; }

// Collects the cases first and runs them at the end. Each one sets a few fields to distinct values
// and leaves the others at zero, so that a swapped or missing field changes at least one expected
// line.
TEST(RecordDumpOrder, LargerDumps) {
    std::vector<Order> orders;
    // Not adjacent, because the list picks out lines from a long dump and other lines lie between
    // them. The nested work-in-progress context is null here, and the dump must report this and
    // then carry on with the storage mode.
    orders.push_back({"data session in state 11", [](Ctx ctx) {
                          auto s = std::make_unique<OSCLT_sClientDataSessionContextType>();
                          // The cast produces a state that has no name of its own, and the dump
                          // must print "Invalid" for it.
                          s->CurrentState = static_cast<OSCLTDATAPRV_eDataSessionStateType>(11);
                          // The expected line uses a different label from the field: the value of
                          // CurrentAgreedDataBufferSize is printed as
                          // CurrentAgreedWriteDataBufferSize.
                          s->CurrentAgreedDataBufferSize = 2048;
                          DUMP(rDbgPrv_LogClientDataSessionContextType, s.get());
                      },
                      {entry("rDbgPrv_LogClientDataSessionContextType"), entry("rDbgPrv_LogCredentialsInternalType"),
                       entry("rDbgPrv_LogSessionOptionsType"), "CurrentState : Invalid.",
                       "CurrentAgreedWriteDataBufferSize : 2048.", "CurrentAgreedMaximumManifestDataSize : 0.",
                       "CurrentAgreedMaximumChunkDataSize : 0.", "CurrentAgreedMaximumSectionChunks : 0.",
                       "NewDataSinceLastFlush : 0.", "RequestedReadBytesPipelineBufferSize : 0.",
                       "CurrentReadBytesPipelineBufferSize : 0.", "ReadBytesPipelineStartOffset : 0.",
                       "CurrentReadBytesOffset : 0.", entry("rDbgPrv_LogWIPContextType"),
                       "pWIPContext is passed as NULL in function ", entry("rDbgPrv_LogStorageModeType")},
                      false});
    // Same dumper as above with an untouched record, this time checking the later part of the
    // output. The null catalogue map must be reported and not followed, and it comes after the
    // statistics.
    orders.push_back({"data session nests statistics and the catalogue map last", [](Ctx ctx) {
                          auto s = std::make_unique<OSCLT_sClientDataSessionContextType>();
                          DUMP(rDbgPrv_LogClientDataSessionContextType, s.get());
                      },
                      {entry("rDbgPrv_LogClientPipelineStatisticsType"), entry("rDbgPrv_LogCBTStatisticsType"),
                       "ChangedBlockTrackingStatistics = all 0 (not a CBT job)",
                       entry("rDbgPrv_CatMap_LogCatMapContextType"), "pCatMapContext is passed as NULL in function "},
                      false});
    orders.push_back({"low-bandwidth write pipeline with buffer id 3", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          // The mode decides which member of SessionUnion the dumper prints. It
                          // must be set to the mode that belongs to the member filled in below,
                          // otherwise the values would not show up.
                          p->PipelineMode = OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE;
                          // Buffer id 3 has no name, so the line after the label must be "Invalid
                          // buffer id". The transaction id line must still follow, which shows
                          // that the bad value does not end the dump.
                          p->SessionUnion.LowBandwidthWriteSession.WritingToBufferId =
                              static_cast<OSCLTPLNPRV_eLowBWWritePipelineBufferIdType>(3);
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"pClientPipelineContext RECORD:", "PipelineMode: Low Bandwidth Write Mode",
                       "Low Bandwidth Write Pipeline Context:", "LowBandwidthWriteSession.WritingToBufferId:",
                       "Invalid buffer id", "LowBandwidthWriteSession.SectionTransactionId: 0"},
                      true});
    // Follows the dump without gaps from the thread contexts to the statistics, which makes it
    // sensitive to any added line. The "(nil)" texts are how glibc prints a null pointer with %p;
    // another C library may print null differently.
    orders.push_back({"low-bandwidth write pipeline: thread contexts, chunking slots, statistics", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          p->PipelineMode = OSCLTPLNPRV_LOW_BANDWIDTH_WRITE_MODE;
                          auto& w = p->SessionUnion.LowBandwidthWriteSession;
                          // Set for the chunk thread alone. The hash and match store threads must
                          // still print "no", so a dumper that passed the wrong context down would
                          // be noticed.
                          w.ChunkThreadContext.WaitForChunkThreadToJoin = true;
                          // A named buffer id, as the counterpart to the invalid id in the
                          // previous case. Label and text are on separate lines.
                          w.MatchStoreThreadContext.MatchStoreBufferId = OSCLTPLNPRV_SECONDARY_BUFFER;
                          // Aggregate initialisation in declaration order, with four different
                          // numbers, so each value identifies its field: 1 for the bytes, 2 for
                          // the total time, 3 and 4 for the two communication times. Reordering
                          // the members of the structure would shift the expected numbers.
                          w.WriteStatistics = {1, 2, 3, 4};
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"LowBandwidthWriteSession.DataBufferHashedUpToOffset: 0",
                       "LowBandwidthWriteSession.ChunkThreadContext:", entry("rDbgPrv_LogClientChunkThreadContextType"),
                       "pChunkThreadContext RECORD:", "Wait for chunk hash thread to join: yes",
                       "Thread error code = 0", "Chunk target offset = 0", "isEndOfData: no",
                       "LowBandwidthWriteSession.HashThreadContext:", entry("rDbgPrv_LogClientHashThreadContextType"),
                       "pHashThreadContext RECORD:", "Wait for chunk hash thread to join: no", "Thread error code = 0",
                       "LowBandwidthWriteSession.MatchStoreThreadContext:",
                       entry("rDbgPrv_LogClientMatchStoreThreadContextType"), "pMatchStoreThreadContext RECORD:",
                       "Wait for match store thread to join: no", "Thread error code = 0", "Section transaction Id = 0",
                       "Section offset = 0", "Section size = 0", "MatchStore BufferId:", "Secondary buffer",
                       "LowBandwidthWriteSession.ExternalChunker: pCallbackContext = (nil), fCallbackFunction = (nil)",
                       "LowBandwidthWriteSession.VarFixChunkSize: 0",
                       "LowBandwidthWriteSession.pChunkingTransactionContext [0]: (nil)",
                       entry("rDbgPrv_LogClientChunkingContextType"), "pChunkingContext is passed as NULL in function ",
                       "LowBandwidthWriteSession.pChunkingTransactionContext [1]: (nil)",
                       entry("rDbgPrv_LogClientChunkingContextType"), "pChunkingContext is passed as NULL in function ",
                       "LowBandwidthWriteSession.WriteStatistics.BytesWrittenToPipeline: 1",
                       "LowBandwidthWriteSession.WriteStatistics.TotalTimeInWritePipeline: 2",
                       "LowBandwidthWriteSession.WriteStatistics.TotalD2DCommsThreadTime: 3",
                       "LowBandwidthWriteSession.WriteStatistics.TotalD2DCommsOperatonTime: 4",
                       entry("rDbgPrv_LogLowBWWritePipelineStatisticsType"), "pLowBandwidthStatistics RECORD:"},
                      true});
    // Checks both buffers, the write thread context and the statistics, with the storage mode
    // directly after them.
    orders.push_back({"high-bandwidth write pipeline", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          p->PipelineMode = OSCLTPLNPRV_HIGH_BANDWIDTH_WRITE_MODE;
                          auto& w = p->SessionUnion.HighBandwidthWriteSession;
                          // This mode is printed as its number, 1, and not as a name, unlike the
                          // pipeline mode above it.
                          w.BufferingMode = OSCLTPLNPRV_HIGH_BANDWIDTH_BUFFERED_ASYNCHRONOUS_MODE;
                          w.WritingToBufferId = 1;
                          // Buffer 1 gets a size while buffer 0 stays at zero, so the two
                          // otherwise identical blocks can be told apart and a wrong index would
                          // show.
                          w.Buffer[1].BufferSize = 64;
                          w.WriteThreadContext.WriteOffset = 8;
                          // Deliberately different from the size inside WriteBufferInfo, which
                          // stays 0. The two sizes are printed close together and must not be
                          // mixed up.
                          w.WriteThreadContext.WriteDataContainingBufferSize = 32;
                          w.WriteStatistics = {5, 6, 7, 8};
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"pClientPipelineContext RECORD:", "PipelineMode: High Bandwidth Write Mode",
                       "High Bandwidth Write Pipeline Context:", "HighBandwidthWriteSession.BufferingMode: 1",
                       "HighBandwidthWriteSession.WritingToBufferId: 1", "HighBandwidthWriteSession.Buffer[0]:",
                       entry("rDbgPrv_LogBufferType"), "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "HighBandwidthWriteSession.Buffer[1]:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 64, pBuffer.pBufferLocation = (nil)",
                       "HighBandwidthWriteSession.WriteThreadContext:", entry("rDbgPrv_LogClientWriteThreadContextType"),
                       "pClientWriteThreadContext RECORD:", "Wait for write thread to join: no", "Thread error code = 0",
                       "Write offset = 8", "WriteBufferInfo:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)", "WriteDataContainingBufferSize = 32",
                       "HighBandwidthWriteSession.WriteStatistics.BytesWrittenToPipeline: 5",
                       "HighBandwidthWriteSession.WriteStatistics.TotalTimeInWritePipeline: 6",
                       "HighBandwidthWriteSession.WriteStatistics.TotalD2DCommsThreadTime: 7",
                       "HighBandwidthWriteSession.WriteStatistics.TotalD2DCommsOperatonTime: 8",
                       entry("rDbgPrv_LogStorageModeType")},
                      true});
    // Covers the three buffers of this mode, which share one dumper and are told apart by the
    // label line before each. The record ends with the same low-bandwidth statistics dumper that
    // the write mode uses, although its name mentions writing.
    orders.push_back({"low-bandwidth read pipeline", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          p->PipelineMode = OSCLTPLNPRV_LOW_BANDWIDTH_READ_MODE;
                          auto& r = p->SessionUnion.LowBandwidthReadSession;
                          r.BufferedMode = true;
                          // This value and the next two are expected on a single line as 2, 3 and
                          // 4. The expected text is split into two literals that the compiler
                          // joins, and it has a space after the dot.
                          r.SectionTransactionId = 2;
                          r.MaximumSectionChunks = 3;
                          r.BytesInDataBufferFromPreviousTransportReadBytesCall = 4;
                          // Continues with 9 to 12 so that none of these numbers equals one of the
                          // values set above, which keeps a mix-up between the fields visible.
                          r.ReadStatistics = {9, 10, 11, 12};
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"PipelineMode: Low Bandwidth Read Mode", "Low Bandwidth Read Pipeline Context:",
                       "LowBandwidthReadSession.BufferedMode: yes", "LowBandwidthReadSession.Buffer:",
                       entry("rDbgPrv_LogBufferType"), "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "LowBandwidthReadSession.TransportManifestBuffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "LowBandwidthReadSession.TransportChunkDataBuffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "LowBandwidthReadSession. SectionTransactionId : 2, MaximumSectionChunks : 3, "
                       "BytesInDataBufferFromPreviousTransportReadBytesCall : 4",
                       "LowBandwidthReadSession.ReadStatistics.BytesReadFromPipeline: 9",
                       "LowBandwidthReadSession.ReadStatistics.TotalTimeInReadPipeline: 10",
                       "LowBandwidthReadSession.ReadStatistics.TotalD2DCommsThreadTime: 11",
                       "LowBandwidthReadSession.ReadStatistics.TotalD2DCommsOperatonTime: 12",
                       entry("rDbgPrv_LogLowBWWritePipelineStatisticsType")},
                      true});
    orders.push_back({"high-bandwidth read pipeline", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          p->PipelineMode = OSCLTPLNPRV_HIGH_BANDWIDTH_READ_MODE;
                          p->SessionUnion.HighBandwidthReadSession.BytesInDataBufferFromPreviousTransportReadBytesCall = 6;
                          // Printed under its bare name, without the session prefix that the other
                          // fields of this mode carry.
                          p->SessionUnion.HighBandwidthReadSession.TotalGetExtentRegionsTime = 7;
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"PipelineMode: High Bandwidth Read Mode", "High Bandwidth Read Pipeline Context:",
                       "HighBandwidthReadSession.BufferedMode: no",
                       "HighBandwidthReadSession.BytesInDataBufferFromPreviousTransportReadBytesCall: 6",
                       "HighBandwidthReadSession.Buffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "HighBandwidthReadSession.ReadStatistics.BytesReadFromPipeline: 0",
                       "HighBandwidthReadSession.ReadStatistics.TotalTimeInReadPipeline: 0",
                       "HighBandwidthReadSession.ReadStatistics.TotalD2DCommsThreadTime: 0",
                       "HighBandwidthReadSession.ReadStatistics.TotalD2DCommsOperatonTime: 0",
                       "TotalGetExtentRegionsTime: 7", entry("rDbgPrv_LogStorageModeType")},
                      true});
    // Writes two dumps to one log, and the adjacent list runs from the first into the second. This
    // also checks that the first dump ends with the teaming pointer line and nothing after it.
    orders.push_back({"read-parent pipelines", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          // This mode has no session section of its own in the expected output:
                          // the storage mode follows directly after the mode line.
                          p->PipelineMode = OSCLTPLNPRV_LOW_BANDWIDTH_READ_PARENT_EXTENT_MODE;
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                          // The same record is used again with another mode. Since the mode
                          // selects what is printed, the second dump must show the read-parent
                          // buffer and statistics that were absent from the first.
                          p->PipelineMode = OSCLTPLNPRV_HIGH_BANDWIDTH_READ_PARENT_EXTENT_MODE;
                          p->SessionUnion.HighBandwidthReadParentExtentSession.TotalGetExtentRegionsTime = 3;
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"pClientPipelineContext RECORD:", "PipelineMode: Low Read Parent Extent Mode",
                       entry("rDbgPrv_LogStorageModeType"), " Storage Mode : FixedBlockSizeUsed [0]",
                       " Storage Mode : dedupe mode [None]", "ThreadCount = 0", "DataBufferSize = 0",
                       "DataBufferOffset = 0", "DataBufferObjectOffset = 0", entry("rDbgPrv_LogCredentialsType"),
                       "pClientCredentials is passed as NULL in function ", "pTeamingDataContext: (nil)",
                       entry("rDbgPrv_LogClientPipelineContextType"), "pClientPipelineContext RECORD:",
                       "PipelineMode: High BW Read Parent Extent Mode", "Read Parent Extent Pipeline Context:",
                       "Read Parent Extent Buffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "HighBandwidthReadParentExtentSession.ReadStatistics.BytesReadFromPipeline: 0",
                       "HighBandwidthReadParentExtentSession.ReadStatistics.TotalTimeInReadPipeline: 0",
                       "HighBandwidthReadParentExtentSession.ReadStatistics.TotalD2DCommsThreadTime: 0",
                       "HighBandwidthReadParentExtentSession.ReadStatistics.TotalD2DCommsOperatonTime: 0",
                       "TotalGetExtentRegionsTime: 3", entry("rDbgPrv_LogStorageModeType")},
                      true});
    // The adjacent part of the counters. The distinct values 5, 8 and 9 show that each label is
    // paired with its own field.
    orders.push_back({"client pipeline statistics: widths, no log level, nested records last", [](Ctx ctx) {
                          auto st = std::make_unique<OSCMN_sClientPipelineStatisticsType>();
                          st->LastLowBWWriteDataBufferSize = 5;
                          st->ThreadCount = 8;
                          // Set to a non-zero value although no expected line mentions it. Because
                          // the list is adjacent, the bytes written must come directly after the
                          // thread count, so a line for the log level between them would fail the
                          // case.
                          st->ClientLogLevel = 3;
                          st->LowBWBytesWritten = 9;
                          st->ScratchPadStatistics.RecordEncryptionTime = 4;
                          DUMP(rDbgPrv_LogClientPipelineStatisticsType, st.get());
                      },
                      {"ClientPipelineStatistics.NumberOfHighBWReadParentExtentPipelines = 0.",
                       "ClientPipelineStatistics.LastLowBWWriteDataBufferSize = 5.",
                       "ClientPipelineStatistics.LastHighBWWriteDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastLowBWReadDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastHighBWReadDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastWriteSectionDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastReadSectionDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastCloneExtentCacheSize = 0.",
                       "ClientPipelineStatistics.LastLowBWReadParentExtentDataBufferSize = 0.",
                       "ClientPipelineStatistics.LastHighBWReadParentExtentDataBufferSize = 0.",
                       "ClientPipelineStatistics.ThreadCount = 8.", "ClientPipelineStatistics.LowBWBytesWritten = 9."},
                      true});
    // Checks the headings and entry lines of the nested records in sequence. It is not adjacent,
    // since the counters inside each nested record are not listed in full.
    orders.push_back({"client pipeline statistics: nested records in their order", [](Ctx ctx) {
                          auto st = std::make_unique<OSCMN_sClientPipelineStatisticsType>();
                          // One non-zero value in the scratchpad record shows that the right
                          // nested record is passed down, since the other counters listed here are
                          // zero.
                          st->ScratchPadStatistics.RecordEncryptionTime = 4;
                          DUMP(rDbgPrv_LogClientPipelineStatisticsType, st.get());
                      },
                      {"ClientPipelineStatistics.TotalTimeInHighBWReadParentExtentPipeline = 0.",
                       "ClientPipelineStatistics.CallbackStatistics", entry("rDbgPrv_LogCallbackStatisticsType"),
                       "CallbackStatistics.TotalTimeInThrottleCallback = 0.",
                       "CallbackStatistics.ReceiveCallCount = 0.", "ClientPipelineStatistics.TransportStatistics",
                       entry("rDbgPrv_LogTransportStatisticsType"), "TransportStatistics.TotalBytesReceived = 0.",
                       "ClientPipelineStatistics.ScratchPadStatistics",
                       entry("rDbgPrv_LogClientScratchPadStatisticsType"),
                       "ScratchPadStatistics.TotalTimeInPartitionWrite = 0.",
                       "ScratchPadStatistics.RecordEncryptionTime = 4.", "ClientPipelineStatistics.CAStatistics",
                       entry("rDbgPrv_LogCAStatisticsType"), "CAStatistics.DataIdentified = 0.",
                       "ClientPipelineStatistics.ChangedBlockTrackingStatistics", entry("rDbgPrv_LogCBTStatisticsType"),
                       "ChangedBlockTrackingStatistics = all 0 (not a CBT job)"},
                      false});
    // The dump must skip slots that are not configured. As the list is adjacent, slot 1 has to
    // follow the header lines directly and slot 3 has to follow slot 1, which leaves no place for
    // slots 0 and 2.
    orders.push_back({"raw pipeline with slots 1 and 3 configured", [](Ctx ctx) {
                          auto p = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
                          p->PipelineMode = OSCLTPLNPRV_READ_SECTIONS_MODE;
                          auto& r = p->SessionUnion.ReadSectionSession;
                          r.SectionTransaction[1].IsConfigured = true;
                          // The ids 11 and 13 differ from the slot numbers 1 and 3, so printing
                          // the index in place of the id, or the other way round, cannot go
                          // unnoticed.
                          r.SectionTransaction[1].SectionTransactionId = 11;
                          r.SectionTransaction[3].IsConfigured = true;
                          r.SectionTransaction[3].SectionTransactionId = 13;
                          r.PipelineStatistics = {1, 2, 3, 4};
                          DUMP(rDbgPrv_LogClientPipelineContextType, p.get());
                      },
                      {"PipelineMode: Read Sections Mode", "Read Section Pipeline Context:",
                       entry("rDbgPrv_LogRawReadWritePipelineContextType"), "Raw ReadWrite Pipeline Context:",
                       "RawReadWritePipeline.TransportManifestBuffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "RawReadWritePipeline.TransportChunkDataBuffer:", entry("rDbgPrv_LogBufferType"),
                       "pBuffer.BufferSize = 0, pBuffer.pBufferLocation = (nil)",
                       "RawReadWritePipeline. MaximumSectionChunks : 0, MaximumSectionSize : 0",
                       "RawReadWritePipeline.NextTransactionOffset : 0",
                       "RawReadWritePipeline. NextSectionTransactionId : 0, NumActiveSectionTransactions : 0, "
                       "OverlappingTransactionsMax : 0",
                       "RawReadWritePipeline. NextFreeSlotIndex : 0, NextIncompleteSlotIndex : 0",
                       "RawReadWritePipeline.SectionTransaction : 1", entry("rDbgPrv_LogSectionTransactionType"),
                       "SectionTransactionId : 11.", "SectionOffset : 0, SectionSize : 0.",
                       "NumChunksInSection : 0, NumUnmatchedChunksInSection : 0.",
                       "SectionTransactionContext.pSectionChunkingTransactionContext",
                       entry("rDbgPrv_LogClientChunkingContextType"), "pChunkingContext is passed as NULL in function ",
                       "RawReadWritePipeline.SectionTransaction : 3", entry("rDbgPrv_LogSectionTransactionType"),
                       "SectionTransactionId : 13.", "SectionOffset : 0, SectionSize : 0.",
                       "NumChunksInSection : 0, NumUnmatchedChunksInSection : 0.",
                       "SectionTransactionContext.pSectionChunkingTransactionContext",
                       entry("rDbgPrv_LogClientChunkingContextType"), "pChunkingContext is passed as NULL in function ",
                       "RawReadWritePipeline.PipelineStatistics.BytesWrittenToPipeline: 1",
                       "RawReadWritePipeline.PipelineStatistics.TotalTimeInWritePipeline: 2",
                       "RawReadWritePipeline.PipelineStatistics.TotalD2DCommsThreadTime: 3",
                       "RawReadWritePipeline.PipelineStatistics.TotalD2DCommsOperatonTime: 4",
                       "RawReadWritePipeline.LowBandwidthStatistics:",
                       entry("rDbgPrv_LogLowBWWritePipelineStatisticsType"), "pLowBandwidthStatistics RECORD:",
                       "TotalChunkingTime = 0"},
                      true});
    // With no transport contexts, the heading for the buffers is followed at once by the one for
    // the bitmasks. Four pairs of bitmasks are expected, printed alternately by index.
    orders.push_back({"teaming data context without transport contexts", [](Ctx ctx) {
                          auto t = std::make_unique<OSCLTTEAM_sClientTeamingDataContextType>();
                          // Printed as "f", which fixes the format as lower-case hexadecimal
                          // without prefix or padding. The other masks stay 0 and would look the
                          // same in any base.
                          t->BidWinnerBitmasks[3] = 0xf;
                          DUMP(rDbgPrv_LogClientTeamingDataContextType, t.get());
                      },
                      {"Transport Buffers:", "Bid Bitmasks:", "BidWinnerBitmasks[0] = 0",
                       "ManifestSkipperBitmasks[0] = 0", "BidWinnerBitmasks[1] = 0", "ManifestSkipperBitmasks[1] = 0",
                       "BidWinnerBitmasks[2] = 0", "ManifestSkipperBitmasks[2] = 0", "BidWinnerBitmasks[3] = f",
                       "ManifestSkipperBitmasks[3] = 0", "MaximumSectionChunks = 0",
                       "MaximumOverlappingSectionTransactions = 0", entry("rDbgPrv_LogKeyHashPolicyType"),
                       "SparseIndexSparseness = 0, NumberOfKeyHashBytes = 0."},
                      true});
    // The internal credentials are expected to open with their own entry line and then that of the
    // plain credentials nested in them. The null catalogue map is reported at the end.
    orders.push_back({"command session without a catalogue map", [](Ctx ctx) {
                          auto c = std::make_unique<OSCLT_sClientCmdSessionContextType>();
                          DUMP(rDbgPrv_LogClientCmdSessionContextType, c.get());
                      },
                      {entry("rDbgPrv_LogClientCmdSessionContextType"), entry("rDbgPrv_LogCredentialsInternalType"),
                       entry("rDbgPrv_LogCredentialsType"), entry("rDbgPrv_LogSessionOptionsType"),
                       "TeamMemberUTCSpreadThresholdSeconds : 0.", entry("rDbgPrv_CatMap_LogCatMapContextType"),
                       "pCatMapContext is passed as NULL in function "},
                      false});
    // The heading for the offsets appears even if there are none, and the next line must be the
    // extra-space counter. This shows that the zero entries are left out rather than printed.
    orders.push_back({"job descriptor resuming with no offsets", [](Ctx ctx) {
                          auto j = std::make_unique<OSCLTCBT_sJobDescriptorType>();
                          j->Resume = true;
                          DUMP(rDbgPrv_CBT_LogJobDescriptorType, j.get());
                      },
                      {" pCBTDescriptor->Resume = true",
                       " pCBTDescriptor.ResumeOffsets.BytesProcessed = (non-zero entries only below)",
                       " pCBTDescriptor.ResumeOffsets.ZeroExtraSpaceBytesProcessed = 0",
                       entry("rDbgPrv_CBT_LogFormatDescriptorType")},
                      true});
    orders.push_back({"job descriptor resuming at offset 5", [](Ctx ctx) {
                          auto j = std::make_unique<OSCLTCBT_sJobDescriptorType>();
                          j->Resume = true;
                          // The only non-zero entry, so the list must have exactly one line, "
                          // [5] = 9", with its array index and two leading spaces.
                          j->ResumeOffsets.BytesProcessed[5] = 9;
                          j->ResumeOffsets.ZeroExtraSpaceBytesProcessed = 4;
                          DUMP(rDbgPrv_CBT_LogJobDescriptorType, j.get());
                      },
                      {" pCBTDescriptor.ResumeOffsets.BytesProcessed = (non-zero entries only below)", "  [5] = 9",
                       " pCBTDescriptor.ResumeOffsets.ZeroExtraSpaceBytesProcessed = 4"},
                      true});
    // The first and the last of the counters are given the values 1 and 21, which marks both ends
    // of the block without listing everything between. The nested records must then follow in the
    // order dedupe, extended dedupe, transport, scratchpad.
    orders.push_back({"job statistics: 21 counters, then dedupe, transport, scratchpad", [](Ctx ctx) {
                          auto j = std::make_unique<OSCMN_sJobStatisticsType>();
                          j->RunTimeSeconds = 1;
                          j->CloneThroughput = 21;
                          // Gives the last expected dedupe line a value of its own. The extended
                          // statistics must come after it and before the server's transport
                          // statistics.
                          j->DedupeStatistics.MemberManifestTotalMicroseconds = 61;
                          DUMP(rDbgPrv_LogJobStatisticsType, j.get());
                      },
                      {entry("rDbgPrv_LogJobStatisticsType"), "JobStatistics.RunTimeSeconds = 1.",
                       "JobStatistics.CloneThroughput = 21.", "JobStatistics.DedupeStatistics",
                       entry("rDbgPrv_LogDedupeStatisticsType"), "DedupeStatistics.SegmentsRead = 0.",
                       "DedupeStatistics.MemberManifestTotalMicroseconds = 61.",
                       entry("rDbgPrv_LogExtendedDedupeStatisticsType"), "ExtendedDedupeStatistics.SchemaVersion = 0.",
                       "ExtendedDedupeStatistics.NumStatisticsElements = 0.", "JobStatistics.ServerTransportStatistics",
                       entry("rDbgPrv_LogTransportStatisticsType"), "TransportStatistics.NegotiatedProtocolVersion = 0.",
                       "TransportStatistics.TotalBytesReceived = 0.", "JobStatistics.ServerScratchPadStatistics",
                       entry("rDbgPrv_LogServerScratchPadStatisticsType"),
                       "ServerScratchPadStatistics.TotalTimeInWriting = 0."},
                      false});
    // Keeps the different spellings of the two flags, "YES" in capitals and "Yes" in mixed case,
    // so that log readers who search for these texts are not affected by a clean-up.
    orders.push_back({"copy job: YES/NO for cancellation, Yes/No for compression", [](Ctx ctx) {
                          auto j = std::make_unique<OSCMN_sObjectCopyJobType>();
                          j->IsMarkedForCancellation = true;
                          j->BodyAndPayloadCompressionEnabled = true;
                          j->JobPercentageComplete = 42;
                          // Only the failure reason is set. The pause reason uses the same dumper
                          // just before and must still say "No Reason", so swapping the two would
                          // fail.
                          j->LastJobFailedRunReason = OSCMN_LINK_FAILURE;
                          DUMP(rDbgPrv_LogObjectCopyJobType, j.get());
                      },
                      {"ObjectCopyJobRecord.JobPercentageComplete: 42.", "ObjectCopyJobRecord.LastJobPauseCancelReason",
                       entry("rDbgPrv_LogJobReasonType"), "No Reason", "ObjectCopyJobRecord.LastJobFailedRunReason",
                       entry("rDbgPrv_LogJobReasonType"), "Link Failure",
                       "ObjectCopyJobRecord.NumberOfFailedRunAttemptsSinceLastRun: 0",
                       "ObjectCopyJobRecord.IsMarkedForCancellation: YES",
                       "ObjectCopyJobRecord.BodyAndPayloadCompressionEnabled: Yes",
                       "ObjectCopyJobRecord.TeamedOriginObjectDataJobUUID = 00000000000000000000000000000000",
                       "ObjectCopyJobRecord.TeamedDestinationObjectDataJobUUID = 00000000000000000000000000000000"},
                      false});
    orders.push_back({"data job ends with its teaming record", [](Ctx ctx) {
                          auto j = std::make_unique<OSCMN_sObjectDataJobType>();
                          j->PayloadChecksumsDisabled = true;
                          // Two bits set give 3, which must be printed as hexadecimal padded to 16
                          // digits, the full width of a 64-bit mask.
                          j->DataJobTeaming.JobTeamMemberBitMask = 0x3;
                          DUMP(rDbgPrv_LogObjectDataJobType, j.get());
                      },
                      {"ObjectDataJobRecord.JobCancellationReason", entry("rDbgPrv_LogJobReasonType"), "No Reason",
                       "ObjectDataJobRecord.PayloadChecksumsDisabled: Yes",
                       "ObjectDataJobRecord.BodyAndPayloadCompressionEnabled: No",
                       entry("rDbgPrv_LogObjectDataJobTeamingType"), "ObjectDataJobTeaming RECORD:",
                       "ObjectDataJobTeaming.TeamedDataJobUUID = 00000000000000000000000000000000",
                       "ObjectDataJobTeaming.JobTeamMemberBitMask = 0000000000000003."},
                      true});
    // The two flags named in the title are expected as the number 1, while the other flags listed
    // appear as Yes or No. The list also fixes where the capability, blackout and throttle records
    // come between them.
    orders.push_back({"server properties: two flags as numbers, the rest as words", [](Ctx ctx) {
                          auto p = std::make_unique<OSCMN_sServerPropertiesType>();
                          p->ObjectLockResourcesUnavailable = true;
                          p->IsCurrentlyInCopyJobBlackout = true;
                          p->IsServerStorageEncrypted = true;
                          // One non-zero part is enough to tell the UTC time from a record that is
                          // all zero. The spaces at both ends belong to the expected line.
                          p->SystemTimeUTC.Year = 2026;
                          DUMP(rDbgPrv_LogServerPropertiesType, p.get());
                      },
                      {"ServerProperties RECORD:", "SoftwareVersion:", entry("rDbgPrv_LogStringType"),
                       "ObjectLockResourcesUnavailable = 1", "SystemTimeUTC = ", entry("rDbgPrv_LogDateTypeRecord"),
                       " 0/0/2026 0:0:0 ", "SystemTimeLocal = ", "CanClientCreateObjectStores : No",
                       entry("rDbgPrv_LogServerCapabilitiesType"), entry("rDbgPrv_LogBlackoutPolicyTypeRecord"),
                       entry("rDbgPrv_LogThrottlePolicyTypeRecord"), "IsCurrentlyInCopyJobBlackout = 1",
                       "CurrentCopyJobThrottleBytesPerSecond = 0", "IsClientPermissionsCheckingEnabled : No",
                       "IsServerStorageEncrypted : Yes"},
                      false});
    // Goes through the list dumper, so the list's entry line must be followed by that of the
    // single store. Empty texts such as the key and the description are printed with nothing
    // between the equals sign and the full stop.
    orders.push_back({"object store: configuration state after the description", [](Ctx ctx) {
                          auto s = std::make_unique<OSCMN_sObjectStoreType>();
                          s->Id = 4;
                          s->ConfigState = OSCMN_CONFIG_STATE_FAILED_TO_DELETE;
                          // Printed both as a number and as text, "3 (Secure_Erase_ThreePass)",
                          // where the text matches the converter checked at the top. The security
                          // mode below follows the same pattern.
                          s->SecureEraseOverwriteCount = OSCMN_SECURE_ERASE_THREEPASS;
                          s->ObjectStoreSecurityMode = OSCMN_SECURITYMODE_SECURE;
                          DUMP(rDbgPrv_LogObjectStoreList, s.get(), 1);
                      },
                      {entry("rDbgPrv_LogObjectStoreList"), entry("rDbgPrv_LogObjectStoreType"),
                       "ObjectStore.Id = 4.", "ObjectStore.Key = .", "ObjectStore.Description = .",
                       entry("rDbgPrv_LogObjectStoreConfigStateType"), "ObjectStore config state : Failed to Delete.",
                       "ObjectStore.Version = 0.", "SecureEraseOverwriteCount = 3 (Secure_Erase_ThreePass)",
                       "ObjectStoreSecurityMode = 2 (Secure_Mode)", "ObjectStore.CreationDateUTC.",
                       entry("rDbgPrv_LogDateTypeRecord"), " 0/0/0 0:0:0 ", "ObjectStore.LastModifiedDateUTC.",
                       entry("rDbgPrv_LogDateTypeRecord"), " 0/0/0 0:0:0 ",
                       entry("rDbgPrv_LogObjectStoreCapabilitiesType"),
                       "ObjectStoreCapabilities.SupportStorageModeVariableBlockDedupe : no."},
                      true});
    orders.push_back({"transport data context", [](Ctx ctx) {
                          auto t = std::make_unique<OSCLTTRN_sClientTransportDataContextType>();
                          // The state is expected as its number, 2, and not as a name.
                          t->State = LOGIN_AND_GET_COMPLETE;
                          // A negative descriptor must be printed as -1. An unsigned format would
                          // turn it into a very large number.
                          t->SocketFD = -1;
                          t->isSecureModeSession = true;
                          DUMP(rDbgPrv_LogClientTransportDataContextType, t.get());
                      },
                      {"pTransportDataContext RECORD:", "State = 2", "ProtocolType = 0", "ProtocolVersion = 0",
                       "ExchangeId = 0", "PayloadId = 0", "FrameErrorCounter = 0", "FrameType = 0",
                       "FrameBuffer = (nil), size  = 0.", "ResponsePayloadBuffer = (nil), size  = 0.",
                       "BodyAndPayloadCompressionEnabled = no", "SocketFD = -1", "IsSecureModeSession = yes",
                       entry("rDbgPrv_LogAddressPortType")},
                      true});
    // Each case gets its own log inside expect_order, so their sequence does not matter and a
    // failure in one does not stop the others.
    for (const auto& o : orders) expect_order(o);
}

// ---------------------------------------------------------------------------
// No secret reaches the log
// ---------------------------------------------------------------------------
constexpr const char* kMarker = "SeKrEt-Marker-42";

// Gives the marker as it would look if a dumper printed the bytes with the runtime's own
// hexadecimal function, so the test can also find a secret that was not logged as plain text.
std::string hex_of(const char* text) {
    // Room for 64 input bytes at two digits each, plus the terminator. There is no length test, so
    // longer texts must not be passed; the marker has 16 characters and uses 32 digits.
    char out[2 * 64 + 1];
    rDbgPrv_GenerateString(out, reinterpret_cast<const std::uint8_t*>(text), static_cast<std::uint32_t>(std::strlen(text)));
    return out;
}

// The overloads put the marker into each secret field of a record and call each other for nested
// records, so a composite needs one call. A new secret field has to be added here, or the test
// will not look for it. The stored size is 16, the marker's length without a terminator, which the
// last expectation of the test relies on.
void plant(OSCMN_sCredentialsType& c) { set_text(c.PasswordString, c.PasswordStringSize, kMarker); }
void plant(OSCMNI_sCredentialsSecureModeType& c) {
    plant(c.ClientCredentials);
    set_text(c.PasswordSecureModeHashed.String, c.PasswordSecureModeHashed.StringSize, kMarker);
}
// The internal record holds the password twice, once in the nested credentials and once as clear
// text, and both copies must stay out of the log.
void plant(OSCLT_sCredentialsInternalType& c) {
    plant(c.ClientCredentials);
    set_text(c.PasswordClearTextString, c.PasswordClearTextStringSize, kMarker);
}
void plant(OSCMNI_sSecureSessionAncilliariesType& s) {
    s.KeyLength = 64;
    // The marker covers 16 bytes of the key. Clearing the rest first gives every byte a defined
    // value, whatever part of the key a dumper might go through.
    std::memset(s.Key, 0, sizeof s.Key);
    std::memcpy(s.Key, kMarker, std::strlen(kMarker));
}
void plant(OSCLT_sSessionOptionsType& o) {
    // Each key in the array gets the marker, so a dumper that printed a single one of them would
    // be caught.
    for (auto& k : o.ChunkEncryptionKeys) set_text(k.String, k.StringSize, kMarker);
}

// Dumps each kind of record that holds credentials or keys, first alone and then nested in
// filters, jobs, sessions and transport contexts, into one log. It then searches for the marker
// and counts the masked lines.
TEST(RecordDumpSecrets, NoPasswordHashOrKeyReachesTheLog) {
    // The most detailed of the levels used here, so that lines which dumpers write at a lower
    // importance than the call's own INFO also reach the log and are searched.
    DumpLog log(OSCLT_LOG_LEVEL_EXTENDED_DEBUG);
    Ctx ctx = log.ctx();

    auto creds = std::make_unique<OSCMN_sCredentialsType>();
    plant(*creds);
    DUMP(rDbgPrv_LogCredentialsType, creds.get());
    auto secure = std::make_unique<OSCMNI_sCredentialsSecureModeType>();
    plant(*secure);
    DUMP(rDbgPrv_LogCredentialsSecureModeType, secure.get());
    auto internal = std::make_unique<OSCLT_sCredentialsInternalType>();
    plant(*internal);
    DUMP(rDbgPrv_LogCredentialsInternalType, internal.get());
    auto ancillaries = std::make_unique<OSCMNI_sSecureSessionAncilliariesType>();
    plant(*ancillaries);
    DUMP(rDbgPrv_LogSecureSessionAncilliariesType, ancillaries.get());
    auto options = std::make_unique<OSCLT_sSessionOptionsType>();
    plant(*options);
    DUMP(rDbgPrv_LogSessionOptionsType, options.get());

    auto objectFilter = std::make_unique<OSCMN_sObjectListFilterType>();
    plant(objectFilter->CreatedByCredentialsFilter.CredentialsFilter);
    DUMP(rDbgPrv_LogObjectListFilterType, objectFilter.get());
    auto copyFilter = std::make_unique<OSCMN_sObjectCopyJobListFilterType>();
    // The copy job filter holds two sets of credentials, as does the copy job below. Both are
    // filled, and each adds two to the count of masked passwords.
    plant(copyFilter->JobQueuedFromCredentialsFilter.CredentialsFilter);
    plant(copyFilter->DestinationCredentialsFilter.CredentialsFilter);
    DUMP(rDbgPrv_LogObjectCopyJobListFilterType, copyFilter.get());
    auto dataFilter = std::make_unique<OSCMN_sObjectDataJobListFilterType>();
    plant(dataFilter->JobReceivedFromCredentialsFilter.CredentialsFilter);
    DUMP(rDbgPrv_LogObjectDataJobListFilterType, dataFilter.get());
    auto copyJob = std::make_unique<OSCMN_sObjectCopyJobType>();
    plant(copyJob->DestinationCredentials);
    plant(copyJob->JobQueuedFromCredentials);
    // Uses the list form with one element, so the path from the list dumper through the job dumper
    // to the credentials is covered too.
    DUMP(rDbgPrv_LogObjectCopyJobList, copyJob.get(), 1);
    auto dataJob = std::make_unique<OSCMN_sObjectDataJobType>();
    plant(dataJob->JobReceivedFromCredentials);
    DUMP(rDbgPrv_LogObjectDataJobList, dataJob.get(), 1);

    auto cmd = std::make_unique<OSCLT_sClientCmdSessionContextType>();
    plant(cmd->ClientCredentialsInternal);
    plant(cmd->SessionOptions);
    DUMP(rDbgPrv_LogClientCmdSessionContextType, cmd.get());
    auto data = std::make_unique<OSCLT_sClientDataSessionContextType>();
    plant(data->ClientCredentialsInternal);
    plant(data->SessionOptions);
    DUMP(rDbgPrv_LogClientDataSessionContextType, data.get());
    auto pipeline = std::make_unique<OSCLTPLN_sClientPipelineContextType>();
    // The pipeline holds a pointer to credentials rather than a copy. It borrows the record
    // created at the top of the test, which stays alive until the end of the test and already
    // contains the marker.
    pipeline->pClientCredentials = creds.get();
    DUMP(rDbgPrv_LogClientPipelineContextType, pipeline.get());
    auto transportCmd = std::make_unique<OSCLTTRN_sClientTransportCmdContextType>();
    // The transport contexts carry both the session key and the secure-mode credentials, so each
    // of the two adds one masked key, one masked hash and one masked password.
    plant(transportCmd->secureSessionAncilliaries);
    plant(transportCmd->clientCredentialsSecureMode);
    DUMP(rDbgPrv_LogClientTransportCmdContextType, transportCmd.get());
    auto transportData = std::make_unique<OSCLTTRN_sClientTransportDataContextType>();
    plant(transportData->secureSessionAncilliaries);
    plant(transportData->clientCredentialsSecureMode);
    DUMP(rDbgPrv_LogClientTransportDataContextType, transportData.get());

    const std::string raw = log.raw();
    // An empty log would pass the searches below without proving anything. The minimum size makes
    // sure that the dumps really wrote their content.
    ASSERT_GT(raw.size(), 10000u);
    EXPECT_EQ(raw.find(kMarker), std::string::npos);
    EXPECT_EQ(raw.find(hex_of(kMarker)), std::string::npos);
    // The first 8 digits stand for the first four bytes of the marker, "SeKr". This finds a key
    // that was printed shortened, which the search for all 32 digits would miss.
    EXPECT_EQ(raw.find(hex_of(kMarker).substr(0, 8)), std::string::npos);
    const Lines lines = log.lines();
    // Every masked field still says that it was there.
    EXPECT_EQ(count_containing(lines, "PasswordString = ******"), 15u);
    // The three are the secure-mode credentials dumped alone and the ones in the two transport
    // contexts. The masked keys in the next check come from the session ancillaries in the same
    // way.
    EXPECT_EQ(count_containing(lines, "PasswordSecureModeHashed.String = ******"), 3u);
    EXPECT_EQ(count_containing(lines, "Key = ******"), 3u);
    // The size of a password is still printed, and it must appear as often as the masked text. The
    // 15 are 3 from the records dumped alone, 4 from the filters, 3 from the jobs, 2 from the
    // sessions, 1 from the pipeline and 2 from the transport contexts. A new record with
    // credentials in this test raises both counts.
    EXPECT_EQ(count_containing(lines, "PasswordStringSize = 16"), 15u);
}

}  // namespace
