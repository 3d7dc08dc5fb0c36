// The data-session state machine against the fake store: every event in every state, the
// checkpoint flags of each mode, the error classes and the sticky error state, and the
// clean-up outside the state machine.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "datapath/data_session.hpp"

namespace {

using namespace sm;

// These two states are handled apart from the table: idle is where every seek must start, and the
// error state is left by no event tested here, not even by a close.
constexpr State kIdle = OSCLTDATAPRV_IDLE_STATE;
constexpr State kError = OSCLTDATAPRV_ERROR_STATE;

// The transition table as written for the states 0 to 7 and 9: "ok" and the operations
// (P, OP, CP, T, V, flush) succeed in place, "idle" succeeds and leaves the mode, "seek"
// enters the mode of the event's number, "bad" and "E" are -1000 with the error state, a
// number is returned with the state kept.
const char* const kTable[24] = {
    "ok idle idle idle idle idle idle idle idle",                      // 0 move to idle
    "seek bad bad bad bad bad bad bad bad",                            // 1 seek write bytes low
    "seek bad bad bad bad bad bad bad bad",                            // 2 seek write bytes high
    "seek bad bad bad bad bad bad bad bad",                            // 3 seek read bytes low
    "seek bad bad bad bad bad bad bad bad",                            // 4 seek read bytes high
    "seek bad bad bad bad bad bad bad bad",                            // 5 seek write sections
    "seek bad bad bad bad bad bad bad bad",                            // 6 seek read sections
    "seek bad bad bad bad bad bad bad bad",                            // 7 seek clone extents
    "E bad bad bad bad bad bad bad bad",                               // 8 seek read parent extents low
    "seek bad bad bad bad bad bad bad bad",                            // 9 seek read parent extents high
    "-3205 P P -3205 -3205 -3205 -3205 -3205 -3205",                   // 10 write bytes
    "-3206 -3206 -3206 P P -3206 -3206 -3206 -3206",                   // 11 read bytes
    "-3210 -3210 -3210 -3210 -3210 P -3210 -3210 -3210",               // 12 match section manifest
    "-3210 -3210 -3210 -3210 -3210 P -3210 -3210 -3210",               // 13 store section
    "-3211 -3211 -3211 -3211 -3211 -3211 P -3211 -3211",               // 14 get section manifest
    "-3211 -3211 -3211 -3211 -3211 -3211 P -3211 -3211",               // 15 get section chunks
    "-3212 -3212 -3212 -3212 -3212 -3212 -3212 P -3212",               // 16 clone extent
    "-3224 -3224 -3224 -3224 -3224 -3224 -3224 -3224 P",               // 17 read parent extent
    "OP OP OP OP OP OP OP OP OP",                                      // 18 open parent
    "CP CP CP CP CP CP CP CP CP",                                      // 19 close parent
    "-3111 flush flush flush flush flush flush flush flush",           // 20 flush
    "ok bad bad bad bad bad bad bad bad",                              // 21 close data session
    "-3111 T T T T T T T T",                                           // 22 teamed get extent regions
    "-3206 -3206 -3206 V V -3206 -3206 -3206 -3206",                   // 23 verify extent
};

// What one event must produce: the code returned to the caller and the state the session is in
// afterwards. Both are checked, since a refusal may keep the mode or end in the error state.
struct Outcome {
    std::int32_t code;
    State state;
};

// Works out the outcome for state s and event e from the table, so the test holds no second copy
// of the rules. The two states without a column are answered first; the row lookup below relies on
// that, because it would otherwise read a wrong or missing cell for them.
Outcome expected(std::uint32_t s, std::uint32_t e) {
    // State 8 turns every event into an internal error, the close included, which the error state
    // itself would accept.
    if (s == OSCLTDATAPRV_LOW_BW_READ_PARENT_EXTENT_STATE) return {OSCLT_ERR_INTERNAL_ERROR, kError};
    // In the error state a close succeeds but does not bring the session back to idle; all other
    // events get the same refusal, whatever code they would earn in a working mode.
    if (s == kError)
        return e == OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION ? Outcome{0, kError}
                                                           : Outcome{OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE, kError};
    std::istringstream row(kTable[e]);
    std::string cell;
    // The row is read cell by cell until the wanted column is in cell. State 9 sits in column 8
    // because state 8 has none. For state 9 and event 17, nine cells are read and the last is P,
    // so success in place is expected; for state 3 and event 10 the fourth cell is -3205.
    for (std::uint32_t column = 0; column <= (s == 9 ? 8u : s); ++column) row >> cell;
    const State here = static_cast<State>(s);
    if (cell == "idle") return {0, kIdle};
    // The seek events and the states they enter share their numbers, so event 2 received in idle
    // must lead to state 2. A renumbering of either enumeration breaks this cast.
    if (cell == "seek") return {0, static_cast<State>(e)};
    if (cell == "bad" || cell == "E") return {OSCLT_ERR_INTERNAL_ERROR, kError};
    // Only the numeric cells begin with a minus sign, so the first character is enough to tell
    // them from the operation names. What falls through to the last line is a success that keeps
    // the state.
    if (cell[0] == '-') return {std::stoi(cell), here};
    return {0, here};
}

// One process per state (each start costs more under the sanitizers than the cases), every
// event in a fresh session.
class Transition : public ::testing::TestWithParam<std::uint32_t> {};

// Sends each event to a session freshly brought into the state, compares code and state with the
// table, and then checks that the session can still be wound down: by a close alone after an
// error, by a move to idle and a close otherwise.
TEST_P(Transition, EveryEventInTheState) {
    const std::uint32_t s = GetParam();
    for (std::uint32_t e = 0; e < OSCLTDATAPRV_EVENT_COUNT; ++e) {
        SCOPED_TRACE(::testing::Message() << "state " << s << ", event " << e);
        DataSession t;
        ASSERT_EQ(t.enter(s), 0);
        ASSERT_EQ(t.state(), s);
        // The count is planted only once the state is reached, because any event taken in idle on
        // the way there would reset it. The value 5 merely has to differ from zero.
        t.d->pCatMapContext->NumberExtentRecordCached = 5;
        const Outcome want = expected(s, e);
        EXPECT_EQ(t.send(static_cast<Event>(e)), want.code);
        EXPECT_EQ(t.state(), want.state);
        // Every event received in idle empties the catalogue-map cache.
        EXPECT_EQ(t.d->pCatMapContext->NumberExtentRecordCached, s == kIdle ? 0u : 5u);
        if (want.state == kError) {
            // The scratchpad flag must accompany the error state, with one pair left out: a close
            // received in the error state, after which the flag is not looked at.
            if (!(s == kError && e == OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION)) {
                EXPECT_TRUE(t.d->pScratchPadContext->ErrorState);
            }
            // Neither a flush nor a move to idle gets a session out of the error state. Only the
            // close is accepted, and it has to release the pipeline as well.
            EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
            EXPECT_EQ(t.send(OSCLTDATAPRV_MOVE_TO_IDLE), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
            // The count is taken just before the close, so that only a checkpoint sent by the
            // close itself would make the comparison fail.
            const auto flushes = t.store.flushes.size();
            EXPECT_EQ(t.send(OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION), 0);
            EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
            EXPECT_EQ(t.store.flushes.size(), flushes) << "no checkpoint after an error";
        } else {
            EXPECT_FALSE(t.d->pScratchPadContext->ErrorState);
            // This also runs when the event has already led to idle, or was itself a close in
            // idle. Moving to idle again and closing again must both return 0 there.
            EXPECT_EQ(t.idle(), 0);
            EXPECT_EQ(t.state(), kIdle);
            EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
            EXPECT_EQ(t.send(OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION), 0);
        }
    }
}

// The range excludes its upper end, so the parameters run from 0 to the state count less one and
// include idle, state 8 and the error state. The suffix gives names such as
// StateMachine/Transition.EveryEventInTheState/state3.
INSTANTIATE_TEST_SUITE_P(StateMachine, Transition, ::testing::Range(0u, OSCLTDATAPRV_STATE_COUNT),
                         [](const auto& info) { return "state" + std::to_string(info.param); });

// Covers input the table cannot describe: no session, no parameters, an unknown event and an
// unknown state. All give an internal error, and where there is a session it also ends in the
// error state.
TEST(StateMachine, RefusesWhatItCannotRead) {
    DataSession t;
    EXPECT_EQ(osCltDataPrv_ObjectDataSessionStateMachine(t.log.ctx(), nullptr, OSCLTDATAPRV_FLUSH, nullptr),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltDataPrv_ObjectDataSessionStateMachine(&t.d->LogContext, t.d.get(), OSCLTDATAPRV_FLUSH, nullptr),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(t.state(), kError);
    DataSession u;
    // The table's events end at 23, so 24 is the first number past them. Parameters are supplied
    // here, so the refusal is due to the event and not to a missing argument.
    EXPECT_EQ(u.send(static_cast<Event>(24), Params{}), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(u.state(), kError);
    DataSession v;
    // No event leads to state 11, so it is written straight into the session. The log must name
    // the number found, as the state itself is then overwritten with the error state.
    v.d->CurrentState = static_cast<State>(11);
    EXPECT_EQ(v.send(OSCLTDATAPRV_FLUSH), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_NE(v.log.all_text().find("Data state machine is in invalid state : 11."), std::string::npos);
    EXPECT_EQ(v.state(), kError);
}

// Codes between -3299 and -3001 keep the session usable, except insufficient space.
TEST(StateMachine, ErrorClassesOfAFailedSeek) {
    // The second value says whether the code is hard, meaning that it forces the error state. The
    // pairs -3000 and -3001, and -3299 and -3300, sit on either side of the range's two ends, both
    // of which belong to it.
    const std::pair<std::int32_t, bool> cases[] = {
        {OSCLT_ERR_INSUFFICIENT_SPACE, true}, {-3001, false},  {-3299, false},
        {-3000, true},                        {-3300, true},   {OSCLT_ERR_INVALID_BUFFER_SIZE, false},
        {OSCLT_ERR_INTERNAL_ERROR, true},     {-3400, true},
    };
    for (const auto& [code, hard] : cases) {
        SCOPED_TRACE(code);
        DataSession t;
        t.store.knobs.status["SeekToReadBytes"] = code;
        EXPECT_EQ(t.send(OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW), code);
        EXPECT_EQ(t.state(), hard ? kError : kIdle);
        EXPECT_EQ(t.d->pScratchPadContext->ErrorState, hard);
        // After a soft failure the mode was not entered, so the flush is refused only for being
        // sent in idle. After a hard one the same flush reports the error state, which shows that
        // the two cases stay distinguishable to the caller.
        EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), hard ? OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE
                                                   : OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
    }
}

// The exception for insufficient space holds outside seeks too. A flush that meets it ends the
// write mode for good, and the next write is refused without regard to its own validity.
TEST(StateMachine, InsufficientSpaceFromAFlushIsHard) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
    // The failure is set up only after the seek and the write have succeeded, so the flush is the
    // call that meets it.
    t.store.knobs.status["Flush"] = OSCLT_ERR_INSUFFICIENT_SPACE;
    EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), OSCLT_ERR_INSUFFICIENT_SPACE);
    EXPECT_EQ(t.state(), kError);
    EXPECT_NE(t.log.all_text().find("-----> Putting Session into Error State."), std::string::npos);
    EXPECT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
    EXPECT_NE(t.log.all_text().find("Data state machine is in error state : 10."), std::string::npos);
}

// The checkpoint flags (checkpoint only, keep outstanding transactions) of a flush and of a
// move to idle, per mode.
TEST(StateMachine, CheckpointFlagsPerMode) {
    // Three flags are enough for four checks: a move to idle must not keep outstanding
    // transactions in any mode, so that value is asserted directly below. For write sections the
    // flush is (false, true) and the move to idle (false, false): sections stay open across a
    // flush but not past the mode's end.
    struct Row {
        State state;
        bool flushOnly, flushKeep, idleOnly;
    };
    const Row rows[] = {
        {OSCLTDATAPRV_LOW_BW_WRITE_STATE, false, false, false},
        {OSCLTDATAPRV_HIGH_BW_WRITE_STATE, false, false, false},
        {OSCLTDATAPRV_LOW_BW_READ_STATE, true, true, true},
        {OSCLTDATAPRV_HIGH_BW_READ_STATE, true, false, true},
        {OSCLTDATAPRV_WRITE_SECTIONS_STATE, false, true, false},
        {OSCLTDATAPRV_READ_SECTIONS_STATE, true, true, true},
        {OSCLTDATAPRV_CLONE_EXTENT_STATE, false, false, false},
        {OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE, true, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        DataSession t;
        ASSERT_EQ(t.enter(r.state), 0);
        // Both fields are given values a flush has to clear, so the zero and the false checked
        // afterwards cannot be left over from the start of the session.
        t.d->NewDataSinceLastFlush = 77;
        t.d->FlushNeededOnTransitionToReadChild = true;
        ASSERT_EQ(t.send(OSCLTDATAPRV_FLUSH), 0);
        EXPECT_EQ(t.state(), r.state);
        EXPECT_NE(t.d->pClientPipelineContext, nullptr);
        ASSERT_EQ(t.store.flushes.size(), 1u);
        EXPECT_EQ(t.store.flushes[0].checkpointOnly, r.flushOnly);
        EXPECT_EQ(t.store.flushes[0].keepOutstandingTransactions, r.flushKeep);
        EXPECT_EQ(t.d->NewDataSinceLastFlush, 0u);
        EXPECT_FALSE(t.d->FlushNeededOnTransitionToReadChild);
        ASSERT_EQ(t.idle(), 0);
        // The move to idle sends a checkpoint of its own even though a flush came directly before
        // it and nothing was written in between.
        ASSERT_EQ(t.store.flushes.size(), 2u);
        EXPECT_EQ(t.store.flushes[1].checkpointOnly, r.idleOnly);
        EXPECT_FALSE(t.store.flushes[1].keepOutstandingTransactions);
    }
}

// Each write carries 100 bytes. The first flush is sent at offset 100 and the pipeline starts
// again from there, so the second write ends at 200. A restart at the mode's first offset would
// give 100 once more.
TEST(StateMachine, FlushOfAWriteModeRestartsThePipelineAtTheEnd) {
    for (State s : {OSCLTDATAPRV_LOW_BW_WRITE_STATE, OSCLTDATAPRV_HIGH_BW_WRITE_STATE}) {
        SCOPED_TRACE(s);
        DataSession t;
        ASSERT_EQ(t.enter(s), 0);
        ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
        ASSERT_EQ(t.send(OSCLTDATAPRV_FLUSH), 0);
        EXPECT_EQ(t.store.flushes.back().offset, 100u);
        EXPECT_EQ(t.position(), 100u);
        EXPECT_EQ(t.state(), s);
        ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
        ASSERT_EQ(t.idle(), 0);
        EXPECT_EQ(t.store.flushes.back().offset, 200u);
    }
}

// Asking for no checkpoint still ends the mode, but the count of unflushed bytes must stay at 100,
// because nothing has been confirmed by the store. Clearing it would hide data that is still due
// for a flush.
TEST(StateMachine, MoveToIdleWithoutCheckpointSendsNoFlush) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_LOW_BW_WRITE_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
    t.d->NewDataSinceLastFlush = 100;
    ASSERT_EQ(t.idle(true), 0);
    EXPECT_EQ(t.state(), kIdle);
    EXPECT_TRUE(t.store.flushes.empty());
    EXPECT_EQ(t.d->NewDataSinceLastFlush, 100u);
}

// The refusal is soft and must not disturb the read pipeline: the read that follows delivers the
// first 100 bytes of the first chunk, so the read position has not moved either.
TEST(StateMachine, WriteInAReadModeIsRefusedAndReadsGoOn) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_READ_STATE), 0);
    EXPECT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), OSCLT_ERR_NOT_IN_WRITE_MODE);
    EXPECT_EQ(t.state(), OSCLTDATAPRV_HIGH_BW_READ_STATE);
    EXPECT_EQ(t.send(OSCLTDATAPRV_READ_BYTES), 0);
    EXPECT_EQ(t.buffer.BufferSize, 100u);
    EXPECT_EQ(Bytes(t.io.begin(), t.io.begin() + 100), Bytes(t.chunks[0].begin(), t.chunks[0].begin() + 100));
}

// The scratchpad's error flag forces the error state; the close then ends the pipeline
// without a checkpoint.
TEST(StateMachine, ScratchpadInErrorForcesTheErrorState) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
    // Only the flag is set here; the session's own state still says high-bandwidth write. The next
    // event notices the flag and changes the state, but leaves the pipeline in place for the close
    // to end.
    osCltSP_SetErrorState(t.d->pScratchPadContext);
    EXPECT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
    EXPECT_EQ(t.state(), kError);
    EXPECT_NE(t.d->pClientPipelineContext, nullptr);
    EXPECT_EQ(t.send(OSCLTDATAPRV_CLOSE_OBJECT_DATA_SESSION), 0);
    EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
    EXPECT_TRUE(t.store.flushes.empty());
}

// The first clone is only queued, so the store's answer arrives with the flush. Although that
// answer is an error, the checkpoint is sent, the mode is kept, and the caller learns how far it
// got: 40 bytes cloned, and the extent at offset 60 as the one refused.
TEST(StateMachine, FlushOfAClonePastAParentsEndCheckpointsAndStaysInCloneMode) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_CLONE_EXTENT_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_CLONE_EXTENT), 0);
    t.store.knobs.status["CloneExtent"] = OSCLT_ERR_PAST_EXTENT;
    t.store.knobs.cloneBytes = 40;
    t.store.knobs.clonePastEnd = true;
    t.store.knobs.cloneBad = OSCMN_sObjectKeyExtentType{t.parent, {60, 40}};
    EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(t.state(), OSCLTDATAPRV_CLONE_EXTENT_STATE);
    EXPECT_NE(t.d->pClientPipelineContext, nullptr);
    EXPECT_EQ(t.store.flushes.size(), 1u);
    EXPECT_EQ(t.cloned, 40u);
    EXPECT_EQ(t.bad.ObjectExtent.Offset, 60u);
    // The write position advances by the 40 bytes really cloned, not by the length that was asked
    // for.
    EXPECT_EQ(t.d->pWIPContext->ObjectOffset, 40u);
}

// Matching a manifest opens a section transaction that is not stored here. The move to idle must
// drop it and succeed, still with exactly one checkpoint, instead of waiting for the section or
// reporting it.
TEST(StateMachine, MoveToIdleAbandonsOpenSections) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_WRITE_SECTIONS_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_MATCH_SECTION_MANIFEST), 0);
    ASSERT_EQ(t.d->pClientPipelineContext->SessionUnion.WriteSectionSession.NumActiveSectionTransactions, 1u);
    EXPECT_EQ(t.idle(), 0);
    EXPECT_EQ(t.state(), kIdle);
    EXPECT_EQ(t.store.flushes.size(), 1u);
}

// A WIP writer's view of the object must agree with the store's at every checkpoint.
TEST(StateMachine, WipSizeChecksAroundTheCheckpoint) {
    {
        // An offset of 10 in an object of size 9 contradicts itself, so the flush fails before
        // anything is sent to the store.
        DataSession t;
        ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
        t.d->pWIPContext->WIPWriteMode = true;
        t.d->pWIPContext->ObjectOffset = 10;
        t.d->pWIPContext->ObjectSize = 9;
        EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_EQ(t.state(), kError);
        EXPECT_TRUE(t.store.flushes.empty());
    }
    {
        // Here the sizes are compared after the store has answered. 8000 against 8000 passes; then
        // the store reports 7999 at the move to idle, and the one-byte difference is enough for
        // the error state.
        DataSession t;
        ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
        t.d->pWIPContext->WIPWriteMode = true;
        t.d->pWIPContext->ObjectSize = 8000;
        t.store.flushSize = 8000;
        EXPECT_EQ(t.send(OSCLTDATAPRV_FLUSH), 0);
        t.store.flushSize = 7999;
        EXPECT_EQ(t.idle(), OSCLT_ERR_INTERNAL_ERROR);
        EXPECT_NE(t.log.all_text().find("WIP ObjectSize : 8000. Pipeline ObjectSize : 7999. Mismatch."),
                  std::string::npos);
        EXPECT_EQ(t.state(), kError);
    }
}

// ---------------------------------------------------------------------------
// Mended behaviour
// ---------------------------------------------------------------------------

// A worker that failed dropped bytes the caller had handed over: hard whatever its code.
TEST(StateMachineMend, WorkerFailureIsHardWhateverItsCode) {
    {
        DataSession t;  // the high-bandwidth writer thread
        ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
        t.store.knobs.status["WriteBytes"] = OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED;
        Bytes big(65536, 7);
        OSCMN_sBufferType b{65536, big.data()};
        Params p{};
        p.WriteBytesParams = {&b};
        std::int32_t rc = 0;
        // The writer runs on its own thread, so which call first reports its failure depends on
        // timing. Up to three writes are tried, and if all are accepted the move to idle has to
        // report it. The code and the final state must be the same either way.
        for (int k = 0; k < 3 && rc == 0; ++k) rc = t.send(OSCLTDATAPRV_WRITE_BYTES, p);
        if (rc == 0) rc = t.idle();
        EXPECT_EQ(rc, OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED);
        EXPECT_EQ(t.state(), kError);
    }
    {
        DataSession t;  // the low-bandwidth match-and-store thread, met at the pipeline's end
        ASSERT_EQ(t.enter(OSCLTDATAPRV_LOW_BW_WRITE_STATE), 0);
        t.store.knobs.status["StoreSection"] = OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED;
        // The write itself returns 0 because the section is stored later, in the background. The
        // failure shows at the move to idle, which then must not checkpoint data that was lost.
        ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
        EXPECT_EQ(t.idle(), OSCLT_ERR_SPARSE_WRITE_NOT_SUPPORTED);
        EXPECT_EQ(t.state(), kError);
        EXPECT_TRUE(t.store.flushes.empty());
    }
}

// The clone pipeline's end sends its cached requests; a parent refusing one leaves the
// session idle and checkpointed, and the refusal is returned.
TEST(StateMachineMend, SoftEndFailureStillLeavesTheSessionIdleAndCheckpointed) {
    // The counterpart to a worker failure: this refusal comes back while the queued clone is sent,
    // and it is soft. The mode's end is therefore carried through, pipeline released and
    // checkpoint sent, before the code is returned.
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_CLONE_EXTENT_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_CLONE_EXTENT), 0);
    t.store.knobs.status["CloneExtent"] = OSCLT_ERR_PARENT_NOT_OPEN;
    EXPECT_EQ(t.idle(), OSCLT_ERR_PARENT_NOT_OPEN);
    EXPECT_EQ(t.state(), kIdle);
    EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
    ASSERT_EQ(t.store.flushes.size(), 1u);
    EXPECT_FALSE(t.store.flushes[0].checkpointOnly);
    // The session is usable: a new mode can be entered.
    EXPECT_EQ(t.send(OSCLTDATAPRV_SEEK_TO_READ_BYTES_HIGH_BW), 0);
}

// The clean-up outside the state machine checkpoints a read pipeline as checkpoint-only,
// so its read position is never taken for the end of written data.
TEST(StateMachineMend, CleanUpCheckpointsReadModesOnly) {
    // The second value is the expected checkpoint-only flag. State 8 and the states without a
    // pipeline are absent, as there is no mode to clean up in them.
    const std::pair<State, bool> rows[] = {
        {OSCLTDATAPRV_LOW_BW_WRITE_STATE, false},  {OSCLTDATAPRV_HIGH_BW_WRITE_STATE, false},
        {OSCLTDATAPRV_LOW_BW_READ_STATE, true},    {OSCLTDATAPRV_HIGH_BW_READ_STATE, true},
        {OSCLTDATAPRV_WRITE_SECTIONS_STATE, false}, {OSCLTDATAPRV_READ_SECTIONS_STATE, true},
        {OSCLTDATAPRV_CLONE_EXTENT_STATE, false},  {OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE, true},
    };
    for (const auto& [s, only] : rows) {
        SCOPED_TRACE(s);
        DataSession t;
        ASSERT_EQ(t.enter(s), 0);
        t.d->NewDataSinceLastFlush = 5;
        EXPECT_EQ(osCltDataPrv_EndClientPipeline(t.d.get()), 0);
        EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
        // The clean-up ends the pipeline but leaves the state alone, so between this call and the
        // caller's own change the session names a mode that no longer has a pipeline.
        EXPECT_EQ(t.state(), s) << "the callers set the state";
        ASSERT_EQ(t.store.flushes.size(), 1u);
        EXPECT_EQ(t.store.flushes[0].checkpointOnly, only);
        EXPECT_FALSE(t.store.flushes[0].keepOutstandingTransactions);
        EXPECT_EQ(t.d->NewDataSinceLastFlush, 0u);
    }
    EXPECT_EQ(osCltDataPrv_EndClientPipeline(nullptr), OSCLT_CLTERR_NULL_PARAMETER);
}

// A hard failure while ending the pipeline is returned, and the pipeline is released all the same.
// The checkpoint is skipped, since it would confirm data the store never took.
TEST(StateMachine, CleanUpOfAFailingEndSendsNoCheckpoint) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_LOW_BW_WRITE_STATE), 0);
    t.store.knobs.status["StoreSection"] = OSCLT_ERR_INTERNAL_ERROR_ON_SERVER;
    ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
    EXPECT_EQ(osCltDataPrv_EndClientPipeline(t.d.get()), OSCLT_ERR_INTERNAL_ERROR_ON_SERVER);
    EXPECT_EQ(t.d->pClientPipelineContext, nullptr);
    EXPECT_TRUE(t.store.flushes.empty());
}

// A low-bandwidth write whose pieces could hold nothing is refused before it reaches the
// store, and again when the store agrees to a buffer too small for them.
TEST(StateMachineMend, WriteSeekWithNoRoomForAPieceIsRefused) {
    // The seeks field tells the two refusals apart: 0 means the asked size was rejected before the
    // store was called, 1 that the store was asked and, on a failure, that its agreed size was too
    // small.
    struct Row {
        OSCMN_sObjectStorageModeType mode;
        std::uint32_t asked, agreed;
        std::uint16_t varFix;
        std::int32_t code;
        std::size_t seeks;
    };
    // With a varFix of 8192, a size of 12288 counts as 8192 only, and taking off 8192 leaves
    // nothing. With a varFix of 0 the same 12288 is accepted, as 12288 - 10619 leaves 1669. A
    // fixed block needs more than its own size: 16384 fails and 32768 passes.
    const Row rows[] = {
        {dpt::variable_block(), 12288, 0, 8192, OSCLT_ERR_INVALID_BUFFER_SIZE, 0},  // 8192 - 8192
        {dpt::variable_block(), 16384, 0, 8192, 0, 1},                              // 16384 - 8192
        {dpt::variable_block(), 65536, 12288, 8192, OSCLT_ERR_INVALID_BUFFER_SIZE, 1},
        {fixed_block(16384), 16384, 0, 0, OSCLT_ERR_INVALID_BUFFER_SIZE, 0},
        {fixed_block(16384), 32768, 0, 0, 0, 1},
        {dpt::variable_block(), 12288, 0, 0, 0, 1},  // 12288 - 10619
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.asked);
        DataSession t(r.mode);
        t.store.agreedSize = r.agreed;
        Params p{};
        p.SeekToWriteBytesLowParams = {0, r.asked, false, {}, nullptr, r.varFix};
        EXPECT_EQ(t.send(OSCLTDATAPRV_SEEK_TO_WRITE_BYTES_LOW_BW, p), r.code);
        // Both kinds of refusal are soft: the session stays in idle with no pipeline, so the
        // caller can seek again with a larger size.
        EXPECT_EQ(t.state(), r.code == 0 ? OSCLTDATAPRV_LOW_BW_WRITE_STATE : kIdle);
        EXPECT_EQ(t.store.seeks.size(), r.seeks);
        EXPECT_EQ(t.d->pClientPipelineContext != nullptr, r.code == 0);
    }
}

// The store records its seeks in order, so the indexes 0, 1 and 2 follow the modes entered. The
// moves to idle between them are needed because a seek in any other mode is an error.
TEST(StateMachine, SeeksAskTheStoreAsTheModeNeeds) {
    DataSession t;
    ASSERT_EQ(t.enter(OSCLTDATAPRV_WRITE_SECTIONS_STATE), 0);
    ASSERT_EQ(t.store.seeks.size(), 1u);
    EXPECT_EQ(t.store.seeks[0].call, "WriteSections");
    EXPECT_TRUE(t.store.seeks[0].raw);
    EXPECT_EQ(t.store.seeks[0].requested, 16384u);
    EXPECT_EQ(t.sectionChunks, t.d->CurrentAgreedMaximumSectionChunks);
    // The chunk limit handed to the caller has to match what the public helper computes from the
    // agreed manifest size, so that a client sizing its sections with the helper stays within the
    // limit.
    EXPECT_EQ(t.sectionChunks, osCltData_GetMaximumSectionChunks(16384, t.d->CurrentAgreedMaximumManifestDataSize));
    ASSERT_EQ(t.idle(), 0);
    // A low-bandwidth byte write uses the same store call as the section mode; only the raw flag
    // differs.
    ASSERT_EQ(t.enter(OSCLTDATAPRV_LOW_BW_WRITE_STATE), 0);
    EXPECT_EQ(t.store.seeks[1].call, "WriteSections");
    EXPECT_FALSE(t.store.seeks[1].raw);
    ASSERT_EQ(t.idle(), 0);
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_READ_PARENT_EXTENT_STATE), 0);
    EXPECT_EQ(t.store.seeks[2].call, "ReadParentExtents");
    EXPECT_TRUE(t.store.seeks[2].raw) << "parent extents are read with high bandwidth";
}

// Checks the flush made on the session's behalf. It needs a session in a mode, clears the count of
// new data on success, and passes a failure on under the usual classes: -3001 is soft, so the
// write mode survives it.
TEST(StateMachine, ImplicitFlush) {
    DataSession t;
    EXPECT_EQ(osCltDataPrv_ImplicitFlush(nullptr, nullptr, nullptr), OSCLT_CLTERR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(osCltDataPrv_ImplicitFlush(t.d.get(), nullptr, nullptr), OSCLT_CLTERR_DATA_SESSION_IN_IDLE_STATE);
    EXPECT_EQ(t.state(), kIdle);
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_WRITE_STATE), 0);
    ASSERT_EQ(t.send(OSCLTDATAPRV_WRITE_BYTES), 0);
    t.d->NewDataSinceLastFlush = 100;
    EXPECT_EQ(osCltDataPrv_ImplicitFlush(t.d.get(), nullptr, nullptr), 0);
    EXPECT_EQ(t.d->NewDataSinceLastFlush, 0u);
    ASSERT_EQ(t.store.flushes.size(), 1u);
    EXPECT_EQ(t.store.flushes[0].offset, 100u);
    t.store.knobs.status["Flush"] = -3001;
    EXPECT_EQ(osCltDataPrv_ImplicitFlush(t.d.get(), nullptr, nullptr), -3001);
    EXPECT_EQ(t.state(), OSCLTDATAPRV_HIGH_BW_WRITE_STATE);
}

// A flush is due when the frequency is not zero and the new data has reached it. With a frequency
// of 100, 99 bytes are not enough and 100 are; a frequency of 0 turns it off even with 1 GiB
// waiting.
TEST(StateMachine, ImplicitFlushIsDueAtItsThreshold) {
    DataSession t;
    auto& o = t.d->SessionOptions;
    const struct {
        std::uint64_t frequency, data;
        bool due;
    } rows[] = {{0, 0, false}, {0, 1u << 30, false}, {1, 0, false}, {1, 1, true}, {100, 99, false}, {100, 100, true}};
    for (const auto& r : rows) {
        o.ImplicitFlushFrequency = r.frequency;
        t.d->NewDataSinceLastFlush = r.data;
        EXPECT_EQ(TIME_TO_DO_IMPLICIT_FLUSH(t.d.get()), r.due) << r.frequency << " " << r.data;
    }
}

TEST(StateMachine, PipelineContextQuery) {
    DataSession t;
    // The pointer starts with a value that is not null, so the null found in idle must have been
    // written by the query. Having no pipeline is a valid answer with code 0, while a missing
    // session is an error.
    OSCLTPLN_sClientPipelineContextType* p = reinterpret_cast<OSCLTPLN_sClientPipelineContextType*>(1);
    EXPECT_EQ(osCltDataPrv_GetClientPipelineContext(&t.d->LogContext, nullptr, &p), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(osCltDataPrv_GetClientPipelineContext(&t.d->LogContext, t.d.get(), &p), 0);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(t.enter(OSCLTDATAPRV_HIGH_BW_READ_STATE), 0);
    EXPECT_EQ(osCltDataPrv_GetClientPipelineContext(&t.d->LogContext, t.d.get(), &p), 0);
    EXPECT_EQ(p, t.d->pClientPipelineContext);
}

}  // namespace
