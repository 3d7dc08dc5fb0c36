// Parent objects of a data session against the simulator: opening and closing them with
// the session's list of open parents, reading their extents in pieces, cloning extents
// into the child (around implicit flushes), and the copy of a parent's work-in-progress
// data into the child's.
#include <tuple>

#include "api/extent_calls_fixture.hpp"

namespace {

using namespace extent_test;
using api_sim::key;

constexpr std::uint64_t K = 1024;
constexpr std::uint64_t M = 1024 * 1024;

class ParentCallsTest : public ExtentCallsTest {
  protected:
    std::int32_t open_parent(const std::string& k) {
        const OSCMN_sKeyType pk = key(k);
        OSCMN_sObjectType parent{};
        const std::int32_t rc = osCltData_OpenParent(&data, &pk, &parent);
        if (rc == 0) {
            EXPECT_EQ(std::string(parent.Key.String, parent.Key.StringSize), k);
        }
        return rc;
    }
    std::int32_t close_parent(const std::string& k) {
        const OSCMN_sKeyType pk = key(k);
        return osCltData_CloseParent(&data, &pk);
    }
    std::int32_t clone(const std::string& k, std::uint64_t offset, std::uint64_t size, std::uint64_t* cloned,
                       OSCMN_sObjectKeyExtentType* bad = nullptr) {
        const OSCMN_sObjectKeyExtentType x = key_extent(k, offset, size);
        OSCMN_sObjectKeyExtentType local{};
        return osCltData_CloneExtent(&data, &x, cloned, bad != nullptr ? bad : &local);
    }

    // A parent holding `dedupe` bytes in the store and `wip` as its one WIP extent at
    // [wipOffset, wipOffset + wip.size()), written through a copy-destination session.
    void add_wip_parent(const std::string& k, const Bytes& dedupe, std::uint64_t wipOffset,
                        const Bytes& wip) {
        add_object(k, dedupe);
        OSCLT_sSessionHandleType h{};
        ASSERT_EQ(open_data(&h, nullptr, k), 0);
        std::uint64_t size = 0;
        ASSERT_EQ(osCltWIP_Copy_CheckWIPManifest(&h, true, &size), 0);
        const OSCMN_sExtentType x{wipOffset, wip.size()};
        ASSERT_EQ(osCltWIP_Copy_InsertWIPExtent(&h, 0, &x), 0);
        const OSCMNI_sWIPExtentRecordType record{wipOffset, 0, wip.size()};
        OSCMN_sBufferType b{static_cast<std::uint32_t>(wip.size()), const_cast<std::uint8_t*>(wip.data())};
        ASSERT_EQ(osCltWIP_Copy_WriteToWIPFile(&h, &record, 0, &b, 1), 0);
        ASSERT_EQ(osCltWIP_Copy_Flush(&h), 0);
        ASSERT_EQ(close_data(&h), 0);
    }

    // Puts the open parent `k` (entry 0) in WIP mode.
    void enter_parent_wip(const std::string& k) {
        std::uint64_t objectSize = 0;
        const OSCMN_sKeyType pk = key(k);
        ASSERT_EQ(osCltWIP_CheckParentWIPManifest(&data, &pk, &objectSize), 0);
        ASSERT_TRUE(ctx()->pActiveParentList[0].pWIPContext->WIPMode);
    }

    // The child's WIP records, and the bytes each one holds.
    std::vector<OSCMNI_sWIPExtentRecordType> child_records() {
        const OSCLTWIP_sWIPContextType* w = ctx()->pWIPContext;
        return {w->pExtentRecordCache, w->pExtentRecordCache + w->ExtentRecordCacheSize};
    }
    Bytes child_wip_bytes(const OSCMNI_sWIPExtentRecordType& r) {
        Bytes out(r.Size);
        OSCMN_sBufferType b{static_cast<std::uint32_t>(r.Size), out.data()};
        EXPECT_EQ(osCltWIP_Copy_ReadFromWIPFile(&data, &r, r.PhysicalOffset, &b), 0);
        return out;
    }
};

bool operator==(const OSCMNI_sWIPExtentRecordType& a, const OSCMNI_sWIPExtentRecordType& b) {
    return a.LogicalOffset == b.LogicalOffset && a.PhysicalOffset == b.PhysicalOffset && a.Size == b.Size;
}

TEST_F(ParentCallsTest, OpenAndCloseKeepTheListOfOpenParents) {
    start_plain();
    add_object("pA", random_bytes(4 * K, 1));
    add_object("pB", random_bytes(4 * K, 2));
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_NE(ctx()->pActiveParentList, nullptr);

    ASSERT_EQ(open_parent("pA"), 0);
    EXPECT_EQ(open_parent("pA"), OSCLT_ERR_PARENT_ALREADY_OPEN);
    EXPECT_EQ(open_parent("nothere"), OSCLT_ERR_PARENT_OBJECT_KEY_NOT_FOUND);
    EXPECT_EQ(open_parent(api_sim::kObject), OSCLT_ERR_PARENT_SAME_AS_CHILD);
    EXPECT_EQ(ctx()->pActiveParentList[0].pWIPContext->ObjectSize, 4 * K);
    EXPECT_EQ(close_parent("pB"), OSCLT_ERR_PARENT_NOT_OPEN);

    const OSCMN_sKeyType empty{};
    OSCMN_sObjectType parent{};
    EXPECT_EQ(osCltData_OpenParent(&data, &empty, &parent), OSCLT_ERR_PARENT_OBJECT_KEY_INVALID);
    EXPECT_EQ(osCltData_OpenParent(&data, nullptr, &parent), OSCLT_CLTERR_NULL_PARAMETER);
    const OSCMN_sKeyType pb = key("pB");
    EXPECT_EQ(osCltData_OpenParent(&data, &pb, nullptr), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_CloseParent(&data, &empty), OSCLT_ERR_PARENT_OBJECT_KEY_INVALID);

    ASSERT_EQ(close_parent("pA"), 0);
    EXPECT_EQ(ctx()->pActiveParentList[0].ObjectKey.StringSize, 0u);
    EXPECT_EQ(ctx()->pActiveParentList[0].pWIPContext, nullptr);
    EXPECT_EQ(open_parent("pA"), 0);  // open again, in the entry just freed
    EXPECT_EQ(open_parent("pB"), 0);
}

// The list is sized at the session open; a store that since accepts more parents must not
// leave one open that the session cannot keep.
TEST_F(ParentCallsTest, OpenWithoutAFreeListEntryIsRefusedAndUndoneOnTheStore) {
    start_plain();
    add_object("pA", random_bytes(4 * K, 1));
    add_object("pB", random_bytes(4 * K, 2));
    ASSERT_TRUE(sim->set_property(0, "MaximumOpenParentsPerCloneSession", "1"));
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_TRUE(sim->set_property(0, "MaximumOpenParentsPerCloneSession", "2"));

    ASSERT_EQ(open_parent("pA"), 0);
    EXPECT_EQ(open_parent("pB"), OSCLT_ERR_MAXIMUM_OPEN_PARENTS);
    EXPECT_TRUE(log_has("Unable to open parent") || log_has("No free entry for parent object : pB."));
    // pB was closed again on the store: once pA is gone it opens (the store would refuse a
    // parent it still held open with -3215).
    ASSERT_EQ(close_parent("pA"), 0);
    EXPECT_EQ(open_parent("pB"), 0);
}

// A close whose cached clone requests end softly still closed the parent on the store: the
// list entry goes with it, so the parent can be opened again.
TEST_F(ParentCallsTest, CloseThatReachedTheStoreFreesTheEntryAfterASoftCloneEnd) {
    start_plain();
    const Bytes parent = random_bytes(4 * K, 3);
    add_object("pA", parent);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pA"), 0);
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 4), 0);
    std::uint64_t cloned = 7;
    ASSERT_EQ(clone("pA", 0, 8 * K, &cloned), 0);  // runs past the parent's end, cached
    EXPECT_EQ(cloned, 0u);

    EXPECT_EQ(close_parent("pA"), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_CLONE_EXTENT_STATE);
    EXPECT_EQ(ctx()->pActiveParentList[0].ObjectKey.StringSize, 0u);
    EXPECT_EQ(open_parent("pA"), 0);
    EXPECT_EQ(held(api_sim::kObject), parent);
}

TEST_F(ParentCallsTest, CloneInPiecesAroundImplicitFlushes) {
    start_plain();
    const Bytes parent = random_bytes(5 * M / 2, 4);
    add_object("pA", parent);
    options.ImplicitFlushFrequency = 1 * M;
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pA"), 0);
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 4), 0);
    std::uint64_t cloned = 0;
    ASSERT_EQ(clone("pA", 0, parent.size(), &cloned), 0);
    // Pieces of 1, 1 and 0.5 MiB: the flushes after the first two sent them; the last is
    // still cached.
    EXPECT_EQ(cloned, 2 * M);
    EXPECT_EQ(held(api_sim::kObject).size(), 2 * M);
    EXPECT_EQ(ctx()->ChildOffset, parent.size());

    std::uint64_t zero = 9;
    EXPECT_EQ(clone("pA", 0, 0, &zero), 0);
    EXPECT_EQ(zero, 0u);
    ASSERT_EQ(close_data(&data), 0);
    EXPECT_EQ(held(api_sim::kObject), parent);
}

TEST_F(ParentCallsTest, CloneChecks) {
    start_plain();
    add_object("pA", random_bytes(64 * K, 5));
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pA"), 0);
    std::uint64_t cloned = 0;
    EXPECT_EQ(clone("pA", 0, 4 * K, &cloned), OSCLT_ERR_NOT_IN_CLONE_MODE);
    EXPECT_EQ(clone("pB", 0, 4 * K, &cloned), OSCLT_ERR_PARENT_NOT_OPEN);
    EXPECT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 0), OSCLT_ERR_INVALID_CLONE_CACHE_SIZE);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_IDLE_STATE);
    const OSCMN_sObjectKeyExtentType x = key_extent("pA", 0, 4 * K);
    OSCMN_sObjectKeyExtentType bad{};
    EXPECT_EQ(osCltData_CloneExtent(&data, nullptr, &cloned, &bad), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_CloneExtent(&data, &x, nullptr, &bad), OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_CloneExtent(&data, &x, &cloned, nullptr), OSCLT_CLTERR_NULL_PARAMETER);

    // A seek repeated at the same place is a no-op; the past-the-end clone is a soft
    // failure that names the offending extent.
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 1), 0);
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 1), 0);
    EXPECT_TRUE(log_has("Seek is no-op (same mode, offset, no truncate, same cached extents)"));
    ASSERT_EQ(clone("pA", 60 * K, 8 * K, &cloned), 0);
    EXPECT_EQ(clone("pA", 0, 4 * K, &cloned, &bad), OSCLT_ERR_PAST_EXTENT);
    EXPECT_EQ(std::string(bad.ObjectKey.String, bad.ObjectKey.StringSize), "pA");
    EXPECT_EQ(bad.ObjectExtent.Offset, 60 * K);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_CLONE_EXTENT_STATE);
}

TEST_F(ParentCallsTest, ReadParentExtentsInPiecesOfTheAgreedBuffer) {
    start_plain();
    const Bytes parent = random_bytes(5 * M + 100, 6);
    add_object("pA", parent);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pA"), 0);
    EXPECT_EQ(osCltData_SeekToReadParentExtents(&data, true, 65536),
              OSCLT_ERR_DATA_SESSION_MODE_NOT_SUPPORTED_FOR_OBJECT_STORAGE_MODE);
    EXPECT_EQ(osCltData_SeekToReadParentExtents(&data, false, 12287), OSCLT_ERR_INVALID_BUFFER_SIZE);
    EXPECT_EQ(osCltData_SeekToReadParentExtents(&data, false, 5 * M + 1), OSCLT_ERR_INVALID_BUFFER_SIZE);
    Bytes out(5 * M + 4 * K);
    OSCMN_sBufferType b{static_cast<std::uint32_t>(out.size()), out.data()};
    OSCMN_sObjectKeyExtentType x = key_extent("pA", 0, 5 * M);
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &x, &b), OSCLT_ERR_NOT_IN_READ_PARENT_MODE);
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &x, nullptr), OSCLT_CLTERR_NULL_PARAMETER);

    ASSERT_EQ(osCltData_SeekToReadParentExtents(&data, false, 2 * M), 0);
    ASSERT_EQ(ctx()->CurrentAgreedDataBufferSize, 2 * M);
    sim->clear_received(0);
    ASSERT_EQ(osCltData_ReadParentExtent(&data, &x, &b), 0);
    EXPECT_EQ(b.BufferSize, 5 * M);
    EXPECT_TRUE(std::equal(parent.begin(), parent.begin() + 5 * M, out.begin()));
    EXPECT_EQ(requests(75), 3u);  // 2, 2 and 1 MiB

    // The extent's end lies past the parent's: the bytes there and -3207.
    x = key_extent("pA", 5 * M, 4 * K);
    b.BufferSize = static_cast<std::uint32_t>(out.size());
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &x, &b), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(b.BufferSize, 100u);
    EXPECT_TRUE(std::equal(parent.begin() + 5 * M, parent.end(), out.begin()));
    // Nothing there at all.
    x = key_extent("pA", 6 * M, 4 * K);
    b.BufferSize = 8 * K;
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &x, &b), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(b.BufferSize, 0u);
    b.BufferSize = 2 * K;
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &x, &b), OSCLT_ERR_INVALID_BUFFER_SIZE);
    // A repeated seek keeps the pipeline.
    ASSERT_EQ(osCltData_SeekToReadParentExtents(&data, false, 2 * M), 0);
    EXPECT_TRUE(log_has("Seek is no-op (same mode) : 9, useLowBandwidthMode : no."));
}

// The parent's WIP extent [1000, 5000) and a clone of [3000, 8000): the 2,000 bytes from
// offset 2,000 of the extent's data go to the child position of parent offset 3,000.
TEST_F(ParentCallsTest, CloneCopiesTheOverlapOfAParentsWIPExtent) {
    start_plain();
    const Bytes dedupe = random_bytes(10000, 7), wip = random_bytes(4000, 8);
    add_wip_parent("pW", dedupe, 1000, wip);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pW"), 0);
    enter_parent_wip("pW");
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 4), 0);
    std::uint64_t cloned = 0;
    ASSERT_EQ(clone("pW", 3000, 5000, &cloned), 0);

    const auto records = child_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE((records[0] == OSCMNI_sWIPExtentRecordType{0, 0, 2000}));
    EXPECT_EQ(child_wip_bytes(records[0]), Bytes(wip.begin() + 2000, wip.end()));
}

// A clone that starts in deduplicated data still takes the WIP data further in it, and
// pieces cut by the implicit flush place theirs where the clone puts those bytes.
TEST_F(ParentCallsTest, ClonePiecesCopyEveryOverlappingWIPRecordAtItsChildPosition) {
    start_plain();
    const Bytes dedupe = random_bytes(10000, 9), wip = random_bytes(4000, 10);
    add_wip_parent("pW", dedupe, 1000, wip);
    options.ImplicitFlushFrequency = 2000;
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pW"), 0);
    enter_parent_wip("pW");
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 4), 0);
    std::uint64_t cloned = 0;
    // Pieces [500, 2500), [2500, 4500) and [4500, 5500) of the parent.
    ASSERT_EQ(clone("pW", 500, 5000, &cloned), 0);

    const auto records = child_records();
    const std::vector<OSCMNI_sWIPExtentRecordType> want = {
        {500, 0, 1500}, {2000, 1500, 2000}, {4000, 3500, 500}};
    ASSERT_EQ(records.size(), want.size());
    Bytes copied;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(records[i] == want[i]) << i << ": " << records[i].LogicalOffset << " "
                                           << records[i].PhysicalOffset << " " << records[i].Size;
        const Bytes b = child_wip_bytes(records[i]);
        copied.insert(copied.end(), b.begin(), b.end());
    }
    EXPECT_EQ(copied, wip);
}

// A piece that starts in WIP data but whose clone failed hard reports the failure, though
// the WIP copy worked: the session is in doubt.
TEST_F(ParentCallsTest, HardCloneFailureIsNotHiddenByTheWIPCopy) {
    start_plain();
    const Bytes dedupe = random_bytes(10000, 11), wip = random_bytes(4000, 12);
    add_wip_parent("pW", dedupe, 1000, wip);
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(open_parent("pW"), 0);
    enter_parent_wip("pW");
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 0, false, 1), 0);
    std::uint64_t cloned = 0;
    ASSERT_EQ(clone("pW", 0, 500, &cloned), 0);  // cached
    vederivi_sim::Fault f;
    f.port = vederivi_sim::Port::Data;
    f.opcode = 58;
    f.value = OSCLT_ERR_INSUFFICIENT_SPACE;
    sim->add_fault(0, f);
    // This request (not adjacent, so not merged) sends the cached one, which the store refuses.
    EXPECT_EQ(clone("pW", 1000, 1000, &cloned), OSCLT_ERR_INSUFFICIENT_SPACE);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_ERROR_STATE);
    EXPECT_EQ(clone("pW", 2000, 1000, &cloned), OSCLT_CLTERR_DATA_SESSION_IN_ERROR_STATE);
}

TEST_F(ParentCallsTest, StubbedOutWritesCloneNothing) {
    start_plain();
    add_object("pA", random_bytes(4 * K, 13));
    options.StubbedOutWrites = true;
    ASSERT_EQ(open_data(&data), 0);
    std::uint64_t cloned = 77;
    EXPECT_EQ(clone("pA", 0, 4 * K, &cloned), 0);
    EXPECT_EQ(cloned, 77u);
}

TEST_F(ParentCallsTest, FixedBlockChildTakesAlignedParentExtentsOnly) {
    start_plain();
    add_object("fixed", {}, 0, OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096);
    add_object("pA", random_bytes(64 * K, 14));
    ASSERT_EQ(open_data(&data, nullptr, "fixed"), 0);
    ASSERT_EQ(open_parent("pA"), 0);
    EXPECT_EQ(osCltData_SeekToCloneExtents(&data, 100, false, 4),
              OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    ASSERT_EQ(osCltData_SeekToCloneExtents(&data, 4096, false, 4), 0);
    std::uint64_t cloned = 0;
    EXPECT_EQ(clone("pA", 100, 4096, &cloned),
              OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    EXPECT_EQ(clone("pA", 4096, 100, &cloned),
              OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    EXPECT_EQ(clone("pA", 4096, 8192, &cloned), 0);

    ASSERT_EQ(osCltData_SeekToReadParentExtents(&data, false, 65536), 0);
    Bytes out(16 * K);
    OSCMN_sBufferType b{static_cast<std::uint32_t>(out.size()), out.data()};
    const OSCMN_sObjectKeyExtentType unaligned = key_extent("pA", 100, 4096);
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &unaligned, &b),
              OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    const OSCMN_sObjectKeyExtentType aligned = key_extent("pA", 4096, 4096);
    b.BufferSize = 5000;
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &aligned, &b),
              OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    b.BufferSize = 8192;
    EXPECT_EQ(osCltData_ReadParentExtent(&data, &aligned, &b), 0);
    EXPECT_EQ(b.BufferSize, 4096u);
}

}  // namespace
