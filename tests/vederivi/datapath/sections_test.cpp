// Section writes and reads against the fake store: the ring of open sections, its order
// rules and what End does with sections left open.
#include <gtest/gtest.h>

#include <cstring>

#include "pipeline_session.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A caller-made section: its chunks, and the manifest the caller would send.
struct Section {
    std::vector<Bytes> chunks;
    std::uint32_t size = 0;
    std::vector<OSCLT_sChunkManifestType> manifest;

    // Each chunk takes the next seed, so {4000, 5000, 3000} from seed 1 uses seeds 1, 2 and 3.
    // Sections meant to hold different chunks need seed ranges that do not overlap. A length must
    // fit the 16-bit ChunkUserDataSize, or the manifest would disagree with the chunk.
    Section(std::uint32_t seed, std::initializer_list<std::uint32_t> lengths) {
        for (auto n : lengths) {
            chunks.push_back(dpt::random_bytes(n, seed++));
            OSCLT_sChunkManifestType m{};
            m.ChunkUserDataSize = static_cast<std::uint16_t>(n);
            const auto h = fake_teaming::sha1(chunks.back().data(), n);
            std::memcpy(m.Hash.Hash, h.data(), 20);
            manifest.push_back(m);
            size += n;
        }
    }
    Bytes bytes() const {
        Bytes all;
        for (const auto& c : chunks) all.insert(all.end(), c.begin(), c.end());
        return all;
    }
};

// This is the size limit given to the pipeline at start. Three chunks of 10000 need two to cover
// it, which is what the align test builds on.
constexpr std::uint32_t kSectionSize = 16384;

// Drives one section pipeline, for writing or for reading. start() has to come first, as it fills
// dims and creates the pipeline; a written section then goes through match() and put() at the same
// offset, and end() closes the pipeline.
struct Sections : PipelineSession {
    OSCLTCHK_sBufferDimensionsType dims{};
    // A refused match adds no entry, so an index here counts successful matches and not calls.
    std::vector<std::vector<OSCLT_sChunkManifestType>> unmatched;  // per match, in match order

    std::int32_t start(bool write, std::uint32_t overlap, std::uint64_t offset = 0) {
        const auto mode = dpt::variable_block();
        // Room for a section aligned to a chunk boundary.
        osCltChk_CalculateDimensioningForStorageMode(log.ctx(), kSectionSize + 10619, &mode, &dims);
        // Both start functions take the same arguments, so one call serves both modes. The buffers
        // come from dims, which was computed for 16384 + 10619 = 27003 bytes, while the section
        // size passed stays 16384.
        auto fn = write ? osCltPln_StartWriteSectionPipeline : osCltPln_StartReadSectionPipeline;
        return fn(log.ctx(), &creds, &options, team.get(), &mode, kSectionSize, dims.TransportManifestBufferSize,
                  dims.TransportChunkDataBufferSize, dims.MaximumChunks, overlap, offset, 8, &pipeline);
    }
    std::int32_t match(std::uint64_t offset, const Section& s, std::uint32_t* missing = nullptr) {
        // The extra element keeps data() usable for an empty manifest; the capacity passed below
        // is still the manifest's own length.
        std::vector<OSCLT_sChunkManifestType> out(s.manifest.size() + 1);
        std::uint32_t n = 0;
        const auto rc = osCltPln_MatchSectionManifestInWriteSectionPipeline(
            pipeline, offset, s.size, static_cast<std::uint32_t>(s.manifest.size()), s.manifest.data(),
            static_cast<std::uint32_t>(s.manifest.size()), out.data(), &n);
        if (rc == 0) unmatched.emplace_back(out.begin(), out.begin() + n);
        if (missing != nullptr) *missing = n;
        return rc;
    }
    // Stores a section with the chunks its match found missing.
    std::int32_t put(std::uint64_t offset, const Section& s, const std::vector<OSCLT_sChunkManifestType>& want) {
        Bytes data;
        // Offsets are kept here instead of pointers because data may reallocate while it grows;
        // the pointers are formed once it is complete. Each wanted hash must belong to a chunk of
        // s, otherwise this list ends up shorter than want and at[k] reads past it.
        std::vector<std::size_t> at;
        for (const auto& m : want)
            for (std::size_t k = 0; k < s.chunks.size(); ++k)
                if (std::memcmp(s.manifest[k].Hash.Hash, m.Hash.Hash, 20) == 0) {
                    at.push_back(data.size());
                    data.insert(data.end(), s.chunks[k].begin(), s.chunks[k].end());
                    // Stopping at the first equal hash gives exactly one offset per wanted entry,
                    // even when a section repeats a chunk.
                    break;
                }
        std::vector<OSCLT_sChunkType> arr(want.size());
        for (std::size_t k = 0; k < want.size(); ++k) {
            arr[k].ChunkManifest = want[k];
            arr[k].ChunkData = {0, want[k].ChunkUserDataSize, data.data() + at[k]};
        }
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(data.size()), data.data()};
        return osCltPln_StoreSectionInWriteSectionPipeline(pipeline, offset, s.size, static_cast<std::uint32_t>(arr.size()),
                                                           arr.data(), &buf);
    }
    std::int32_t end(std::uint64_t* offset) {
        // The mode is read before the call because End gets the address of the pipeline pointer
        // and clears it. The pipeline must therefore be open when end() is called.
        const bool write = pipeline->PipelineMode == OSCLTPLNPRV_WRITE_SECTIONS_MODE;
        return (write ? osCltPln_EndWriteSectionPipeline : osCltPln_EndReadSectionPipeline)(&pipeline, offset, &stats,
                                                                                             &metrics);
    }
    // Read pipelines are inspected through this same union member too, as the read tests below do.
    OSCLTPLNPRV_sRawReadWritePipelineContextType& ring() { return pipeline->SessionUnion.WriteSectionSession; }
};

TEST(WriteSectionPipeline, TwoOverlappingSectionsCompleteInOrder) {
    Sections t;
    ASSERT_EQ(t.start(true, 2), 0);
    // a is 12000 bytes and b 8000, so b belongs at offset 12000 and c would start at 20000.
    const Section a(1, {4000, 5000, 3000}), b(10, {6000, 2000}), c(20, {1000});
    EXPECT_EQ(t.match(0, a), 0);
    EXPECT_EQ(t.match(a.size, b), 0);
    // With an overlap of 2, a and b already fill the ring, so c is refused although its offset is
    // the right next one.
    EXPECT_EQ(t.match(a.size + b.size, c), OSCLT_CLTERR_TOO_MANY_ACTIVE_TRANSACTIONS);
    // Sections must be stored in the order they were matched. The refusal leaves both open, so the
    // same put of b succeeds once a is stored.
    EXPECT_EQ(t.put(a.size, b, t.unmatched[1]), OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
    EXPECT_NE(t.log.all_text().find("Unexpected store section offset, expected offset : 0"), std::string::npos);
    EXPECT_EQ(t.ring().NumActiveSectionTransactions, 2u);
    EXPECT_EQ(t.put(0, a, t.unmatched[0]), 0);
    EXPECT_EQ(t.put(a.size, b, t.unmatched[1]), 0);
    Bytes both = a.bytes();
    const Bytes bb = b.bytes();
    both.insert(both.end(), bb.begin(), bb.end());
    EXPECT_EQ(t.store.object, both);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), 0);
    EXPECT_EQ(offset, a.size + b.size);
    EXPECT_EQ(t.stats.WriteSectionBytesWritten, a.size + b.size);
    EXPECT_EQ(t.stats.NumberOfWriteSectionPipelines, 1u);
    // Neither the refused match of c nor the refused early put of b adds to the count.
    EXPECT_EQ(t.stats.NumberOfTransactions, 2u);
}

TEST(WriteSectionPipeline, MisplacedMatchOpensNothingAndKnownChunksNeedNoData) {
    Sections t;
    ASSERT_EQ(t.start(true, 1, 100), 0);
    const Section a(1, {4000, 5000});
    EXPECT_EQ(t.match(0, a), OSCLT_ERR_PIPELINE_TRANSACTION_INCONSISTENCY);
    // A refused match must leave its slot untouched, with no chunking transaction allocated, so
    // that the match at offset 100 further down can use it.
    EXPECT_EQ(t.ring().NumActiveSectionTransactions, 0u);
    EXPECT_FALSE(t.ring().SectionTransaction[0].IsConfigured);
    EXPECT_EQ(t.ring().SectionTransaction[0].pSectionChunkingTransactionContext, nullptr);
    // Every chunk already stored: the store takes no arrays at all.
    for (const auto& c : a.chunks) t.store.chunks[fake_teaming::sha1(c.data(), c.size())] = c;
    // A starting value other than 0 shows that the match itself wrote the 0.
    std::uint32_t missing = 99;
    ASSERT_EQ(t.match(100, a, &missing), 0);
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(osCltPln_StoreSectionInWriteSectionPipeline(t.pipeline, 100, a.size, 0, nullptr, nullptr), 0);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), 0);
    EXPECT_EQ(offset, 100u + a.size);
}

TEST(WriteSectionPipeline, TransactionIdsWrapAfter256Sections) {
    Sections t;
    ASSERT_EQ(t.start(true, 1), 0);
    const Section a(1, {2000});
    std::uint64_t at = 0;
    for (int k = 0; k < 256; ++k) {
        ASSERT_EQ(t.match(at, a), 0);
        // back() is the list from the match just made, so this works whether the store lacked the
        // chunk or already held it from an earlier round.
        ASSERT_EQ(t.put(at, a, t.unmatched.back()), 0);
        at += a.size;
    }
    // Ids 0 to 255 have been used, so the next is 0 again. The 257th section has to work with that
    // reused id.
    EXPECT_EQ(t.ring().NextSectionTransactionId, 0u);
    ASSERT_EQ(t.match(at, a), 0);
    EXPECT_EQ(t.ring().SectionTransaction[0].SectionTransactionId, 0u);
    ASSERT_EQ(t.put(at, a, t.unmatched.back()), 0);
}

TEST(WriteSectionPipeline, EndWithOpenSectionReportsAbandoned) {
    Sections t;
    ASSERT_EQ(t.start(true, 4), 0);
    const Section a(1, {3000}), b(5, {3000});
    ASSERT_EQ(t.match(0, a), 0);
    ASSERT_EQ(t.put(0, a, t.unmatched[0]), 0);
    // b is matched but never stored, which leaves it open when the pipeline ends.
    ASSERT_EQ(t.match(a.size, b), 0);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), OSCLT_CLTERR_ABANDONED_ACTIVE_TRANSACTIONS);
    EXPECT_EQ(t.pipeline, nullptr);  // the chunking transaction and buffers are freed (ASan)
    // The 3000 bytes of b are counted although its data was never stored, giving 6000.
    EXPECT_EQ(t.stats.WriteSectionBytesWritten, a.size + b.size);
}

TEST(WriteSectionPipeline, OverlapOutsideTheRingIsRefused) {
    // An overlap of 4 is accepted in the test above, so 5 is the first value past the upper limit
    // and 0 lies below the lower one.
    for (std::uint32_t overlap : {0u, 5u, 256u}) {
        Sections t;
        EXPECT_EQ(t.start(true, overlap), OSCLT_ERR_INTERNAL_ERROR) << overlap;
        EXPECT_EQ(t.pipeline, nullptr);
        EXPECT_EQ(t.start(false, overlap), OSCLT_ERR_INTERNAL_ERROR) << overlap;
    }
}

TEST(WriteSectionPipeline, SizeAndChunkLimits) {
    Sections t;
    ASSERT_EQ(t.start(true, 1), 0);
    const Section big(1, {10000, 10000, 7004});  // 16384 + 10619 + 1
    EXPECT_EQ(t.match(0, big), OSCLT_CLTERR_INVALID_SECTION_SIZE);
    Section many(1, {100});
    // Copies of one entry push the chunk count one past the maximum while the section size stays
    // 100, so the size limit cannot be what refuses it.
    many.manifest.resize(t.dims.MaximumChunks + 1, many.manifest[0]);
    EXPECT_EQ(t.match(0, many), OSCLT_CLTERR_TOO_MANY_CHUNKS_IN_SECTION);
    // The session and pipeline stay usable.
    const Section a(3, {5000});
    // Offset 0 is still the expected one, since the two refused matches did not advance it.
    ASSERT_EQ(t.match(0, a), 0);
    EXPECT_EQ(t.put(0, a, t.unmatched[0]), 0);
}

// get_manifest() opens a section and leaves its chunk list in manifest, which get_chunks() then
// uses. With several sections open, the caller must put the right list back before fetching.
struct ReadSections : Sections {
    std::vector<OSCLT_sChunkManifestType> manifest;
    std::int32_t get_manifest(std::uint64_t offset, std::uint32_t size, bool align, std::uint32_t* actual,
                              std::uint32_t arraySize = 0) {
        // An arraySize of 0 stands for the full MaximumChunks; another value lets a test offer a
        // shorter array.
        manifest.assign(arraySize != 0 ? arraySize : dims.MaximumChunks, OSCLT_sChunkManifestType{});
        std::uint32_t n = 0;
        const auto rc = osCltPln_GetSectionManifestFromReadSectionPipeline(
            pipeline, offset, size, align, static_cast<std::uint32_t>(manifest.size()), manifest.data(), &n, actual);
        // Partial data still delivers a usable manifest, so its entries are kept; other errors
        // leave the list empty.
        manifest.resize(rc == 0 || rc == OSCLT_ERR_PARTIAL_DATA ? n : 0);
        return rc;
    }
    // Fetches every chunk of the open section and returns its bytes.
    std::int32_t get_chunks(std::uint64_t offset, std::uint32_t size, Bytes* out) {
        std::vector<OSCLT_sChunkType> arr(manifest.size());
        Bytes data(size + 64);
        OSCMN_sBufferType buf{static_cast<std::uint32_t>(data.size()), data.data()};
        const auto rc = osCltPln_GetSectionChunksFromReadSectionPipeline(
            pipeline, offset, size, static_cast<std::uint32_t>(manifest.size()), manifest.data(),
            static_cast<std::uint32_t>(arr.size()), arr.data(), &buf);
        out->clear();
        // The bytes are gathered through the returned chunk pointers, in array order, so wrong
        // pointers or sizes show up in the comparison. Entries the call left untouched are zeroed
        // and add nothing.
        for (const auto& c : arr) out->insert(out->end(), c.ChunkData.pChunkData, c.ChunkData.pChunkData + c.ChunkData.ChunkDataSize);
        return rc;
    }
};

TEST(ReadSectionPipeline, AlignFlagBoundsTheSection) {
    ReadSections t;
    std::vector<Bytes> chunks;
    for (std::uint32_t k = 0; k < 3; ++k) chunks.push_back(dpt::random_bytes(10000, k));
    t.store.put_object(chunks);
    ASSERT_EQ(t.start(false, 2), 0);
    std::uint32_t actual = 0;
    // Two chunks (20000 bytes) are needed to cover 16384: too many without the flag.
    EXPECT_EQ(t.get_manifest(0, kSectionSize, false, &actual), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(t.ring().NumActiveSectionTransactions, 0u);
    // The refused call opened no section, so offset 0 can be asked for again. With the flag the
    // section may run past 16384 to the chunk boundary at 20000.
    EXPECT_EQ(t.get_manifest(0, kSectionSize, true, &actual), 0);
    EXPECT_EQ(actual, 20000u);
    Bytes got;
    // The fetch must name the actual size of 20000 and not the 16384 that was asked for.
    ASSERT_EQ(t.get_chunks(0, actual, &got), 0);
    EXPECT_EQ(got, Bytes(t.store.object.begin(), t.store.object.begin() + 20000));
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), 0);
    EXPECT_EQ(offset, 20000u);
}

TEST(ReadSectionPipeline, SmallArrayAndPartialSection) {
    ReadSections t;
    std::vector<Bytes> chunks;
    for (std::uint32_t k = 0; k < 3; ++k) chunks.push_back(dpt::random_bytes(6000, k));
    t.store.put_object(chunks);
    ASSERT_EQ(t.start(false, 2), 0);
    std::uint32_t actual = 0;
    // The array is refused for being shorter than MaximumChunks, even though these 6000 bytes are
    // a single chunk.
    EXPECT_EQ(t.get_manifest(0, 6000, false, &actual, t.dims.MaximumChunks - 1), OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_TOO_SMALL);
    ASSERT_EQ(t.get_manifest(0, 12000, false, &actual), 0);
    EXPECT_EQ(actual, 12000u);
    // The object ends inside the next section: -3207, and that section stays open.
    const auto first = t.manifest;
    // The object holds 18000 bytes, so only 6000 remain after offset 12000.
    EXPECT_EQ(t.get_manifest(12000, kSectionSize, true, &actual), OSCLT_ERR_PARTIAL_DATA);
    EXPECT_EQ(actual, 6000u);
    EXPECT_EQ(t.ring().NumActiveSectionTransactions, 2u);
    const auto second = t.manifest;
    Bytes got;
    // The second get_manifest() replaced the list, so the first section's is restored here. The
    // sections are then fetched in the order they were opened.
    t.manifest = first;
    ASSERT_EQ(t.get_chunks(0, 12000, &got), 0);
    t.manifest = second;
    ASSERT_EQ(t.get_chunks(12000, 6000, &got), 0);
    EXPECT_EQ(got, chunks[2]);
    std::uint64_t offset = 0;
    EXPECT_EQ(t.end(&offset), 0);
    EXPECT_EQ(offset, 18000u);
    EXPECT_EQ(t.stats.ReadSectionBytesRead, 18000u);
}

}  // namespace
