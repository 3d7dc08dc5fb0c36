// Clone extents against the fake store: the cache, merging of continuing requests and what
// a failed send leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline_session.hpp"

namespace {

OSCMN_sObjectKeyExtentType extent(const char* key, std::uint64_t offset, std::uint64_t size) {
    OSCMN_sObjectKeyExtentType e{};
    e.ObjectKey.StringSize = static_cast<std::uint32_t>(std::strlen(key));
    std::strncpy(e.ObjectKey.String, key, sizeof(e.ObjectKey.String) - 1);
    e.ObjectExtent = {offset, size};
    return e;
}

struct Clone : PipelineSession {
    OSCMN_sObjectKeyExtentType bad{};
    std::int32_t start(std::uint32_t cache, std::uint64_t offset = 0) {
        const auto mode = dpt::variable_block();
        return osCltPln_StartCloneExtentPipeline(log.ctx(), &creds, &options, team.get(), &mode, cache, offset, 8,
                                                 &pipeline);
    }
    std::int32_t clone(const OSCMN_sObjectKeyExtentType& e, std::uint64_t* bytes) {
        return osCltPln_CloneParentExtentInToCloneExtentPipeline(pipeline, &e, bytes, &bad);
    }
    std::int32_t end(std::uint64_t* bytes, std::uint64_t* offset) {
        return osCltPln_EndCloneExtentPipeline(&pipeline, bytes, &bad, offset, &stats, &metrics);
    }
    const OSCLTPLNPRV_sCloneExtentPipelineContextType& cache() { return pipeline->SessionUnion.CloneExtentSession; }
};

// The parents and extents of one request, for comparison.
std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> parents(const fake_teaming::CloneRequest& r) {
    std::vector<std::tuple<std::string, std::uint64_t, std::uint64_t>> v;
    for (const auto& e : r.parents)
        v.emplace_back(std::string(e.ObjectKey.String, e.ObjectKey.StringSize), e.ObjectExtent.Offset, e.ObjectExtent.Size);
    return v;
}

TEST(CloneExtentPipeline, CacheOfTwoMergesSendsWhenFullAndAtEnd) {
    Clone t;
    ASSERT_EQ(t.start(2, 1000), 0);
    std::uint64_t bytes = 99;
    EXPECT_EQ(t.clone(extent("P", 0, 100), &bytes), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(t.clone(extent("P", 100, 50), &bytes), 0);
    EXPECT_EQ(t.cache().ObjectKeyExtentArrayIndex, 1u);
    EXPECT_EQ(t.clone(extent("Q", 0, 10), &bytes), 0);
    EXPECT_TRUE(t.store.clones.empty());
    EXPECT_EQ(t.clone(extent("P", 150, 10), &bytes), 0);
    EXPECT_EQ(bytes, 160u);
    ASSERT_EQ(t.store.clones.size(), 1u);
    using P = std::tuple<std::string, std::uint64_t, std::uint64_t>;
    EXPECT_EQ(parents(t.store.clones[0]), (std::vector<P>{{"P", 0, 150}, {"Q", 0, 10}}));
    EXPECT_EQ(t.store.clones[0].child.Offset, 1000u);
    EXPECT_EQ(t.store.clones[0].child.Size, 160u);
    EXPECT_EQ(t.store.clones[0].cacheSize, 2u);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&bytes, &offset), 0);
    EXPECT_EQ(bytes, 10u);
    EXPECT_EQ(offset, 1170u);
    ASSERT_EQ(t.store.clones.size(), 2u);
    EXPECT_EQ(parents(t.store.clones[1]), (std::vector<P>{{"P", 150, 10}}));
    EXPECT_EQ(t.store.clones[1].child.Offset, 1160u);
    EXPECT_EQ(t.stats.BytesCloned, 170u);
    EXPECT_EQ(t.stats.LastCloneExtentCacheSize, 2u);
}

TEST(CloneExtentPipeline, MergeRules) {
    Clone t;
    ASSERT_EQ(t.start(1), 0);
    std::uint64_t bytes = 0;
    // A full cache still takes a continuing request.
    ASSERT_EQ(t.clone(extent("P", 0, 50), &bytes), 0);
    EXPECT_EQ(t.clone(extent("P", 50, 50), &bytes), 0);
    EXPECT_TRUE(t.store.clones.empty());
    // Keys are compared over StringSize only.
    auto longer = extent("Pxyz", 100, 10);
    longer.ObjectKey.StringSize = 1;
    EXPECT_EQ(t.clone(longer, &bytes), 0);
    EXPECT_TRUE(t.store.clones.empty());
    EXPECT_EQ(t.cache().pObjectKeyExtentArray[0].ObjectExtent.Size, 110u);
    // Extents that do not touch, and another parent, are not merged.
    EXPECT_EQ(t.clone(extent("P", 200, 10), &bytes), 0);
    EXPECT_EQ(t.store.clones.size(), 1u);
    EXPECT_EQ(t.clone(extent("R", 210, 10), &bytes), 0);
    EXPECT_EQ(t.store.clones.size(), 2u);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&bytes, &offset), 0);
    EXPECT_EQ(offset, 130u);
}

TEST(CloneExtentPipeline, FailedSendAdvancesByBytesClonedAndDropsTheRest) {
    Clone t;
    ASSERT_EQ(t.start(1, 500), 0);
    std::uint64_t bytes = 0;
    ASSERT_EQ(t.clone(extent("P", 0, 100), &bytes), 0);
    t.store.knobs.cloneBytes = 40;
    t.store.knobs.cloneNotOpen = true;
    t.store.knobs.cloneBad = extent("P", 40, 60);
    EXPECT_EQ(t.clone(extent("Q", 0, 10), &bytes), OSCLT_ERR_PARENT_NOT_OPEN);
    EXPECT_EQ(bytes, 40u);
    EXPECT_EQ(t.bad.ObjectExtent.Offset, 40u);
    EXPECT_EQ(t.cache().ObjectKeyExtentArrayIndex, 0u);  // (Q, 0, 10) was not queued
    t.store.knobs = {};
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&bytes, &offset), 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(t.bad.ObjectExtent.Size, 0u);
    EXPECT_EQ(offset, 540u);
    EXPECT_EQ(t.store.clones.size(), 1u);
}

TEST(CloneExtentPipeline, SendFlagsPickTheStatus) {
    struct Case {
        bool partial, past, notOpen;
        std::int32_t teaming, want;
    };
    for (const Case c : {Case{true, true, true, 0, OSCLT_ERR_PARTIAL_DATA}, Case{false, true, true, 0, OSCLT_ERR_PAST_EXTENT},
                         Case{false, false, false, OSCLT_ERR_INTERNAL_ERROR, OSCLT_ERR_INTERNAL_ERROR}}) {
        Clone t;
        ASSERT_EQ(t.start(4), 0);
        std::uint64_t bytes = 0;
        ASSERT_EQ(t.clone(extent("P", 0, 100), &bytes), 0);
        t.store.knobs.clonePartial = c.partial;
        t.store.knobs.clonePastEnd = c.past;
        t.store.knobs.cloneNotOpen = c.notOpen;
        t.store.knobs.status["CloneExtent"] = c.teaming;
        std::uint64_t offset = 0;
        EXPECT_EQ(t.end(&bytes, &offset), c.want);
        EXPECT_EQ(t.pipeline, nullptr);
        EXPECT_EQ(t.stats.NumberOfCloneExtentPipelines, 1u);  // folded even after a failed send
    }
    Clone t;
    EXPECT_EQ(t.start(0), OSCLT_ERR_INVALID_CLONE_CACHE_SIZE);
    EXPECT_EQ(t.pipeline, nullptr);
}

}  // namespace
