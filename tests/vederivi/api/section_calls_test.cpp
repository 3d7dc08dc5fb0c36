// Sections a caller chunks and hashes itself, against the simulator: the seek checks in
// their order, a section written and read back, the store's deduplication seen by a second
// match, and the per-section calls in the wrong mode.
#include <openssl/sha.h>

#include "api/extent_calls_fixture.hpp"

namespace {

using namespace extent_test;

constexpr std::uint32_t kMin = 5242880, kMax = 20971520;
// Must stay under 65536, since cut() narrows each chunk length to 16 bits. Expected chunk counts
// below, such as 16 for 65536 bytes, depend on this value.
constexpr std::uint32_t kChunk = 4096;

// The caller's side of a section: chunks of kChunk bytes (the last one shorter) and their
// manifest records with SHA-1s computed here.
struct Section {
    std::vector<OSCLT_sChunkManifestType> manifest;
    // Entry i goes with manifest entry i. pChunkData points into the caller's bytes, so this
    // vector owns no payload.
    std::vector<OSCLT_sChunkType> chunks;
};

// Raw pointers into bytes are kept, so the buffer must outlive the Section and must not be resized
// meanwhile. 30000 bytes give seven chunks of 4096 (28672 in all) and a last one of 1328; an empty
// buffer gives no records.
Section cut(Bytes& bytes) {
    Section s;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(kChunk, bytes.size() - at));
        OSCLT_sChunkManifestType m{};
        m.ChunkUserDataSize = n;
        SHA1(bytes.data() + at, n, m.Hash.Hash);
        s.manifest.push_back(m);
        OSCLT_sChunkType c{};
        c.ChunkManifest = m;
        c.ChunkData.CompressionAlgorithm = 0;
        c.ChunkData.ChunkDataSize = n;
        c.ChunkData.pChunkData = bytes.data() + at;
        s.chunks.push_back(c);
    }
    return s;
}

class SectionCallsTest : public ExtentCallsTest {
  protected:
    // The seek helpers pass the address of this member, so a test picks the storage mode by
    // assigning it before the call.
    OSCMN_sObjectStorageModeType mode{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    std::uint32_t maxChunks = 0;

    std::int32_t seek_write(std::uint64_t offset, std::uint32_t nominal = kMin, std::uint32_t overlap = 1,
                            bool truncate = false) {
        return osCltData_SeekToWriteSections(&data, offset, truncate, &mode, nominal, overlap, &maxChunks);
    }
    std::int32_t seek_read(std::uint64_t offset, std::uint32_t nominal = kMin, std::uint32_t overlap = 1) {
        return osCltData_SeekToReadSections(&data, offset, &mode, nominal, overlap, &maxChunks);
    }
    // Matches the whole section and stores the chunks the store lacks; returns how many.
    std::uint32_t write_section(std::uint64_t offset, Bytes& bytes) {
        Section s = cut(bytes);
        const auto n = static_cast<std::uint32_t>(s.manifest.size());
        std::vector<OSCLT_sChunkManifestType> unmatched(n);
        std::uint32_t count = 0;
        // EXPECT rather than ASSERT here and below, since a fatal assertion cannot be used in a
        // function that returns a value.
        EXPECT_EQ(osCltData_MatchSectionManifest(&data, offset, static_cast<std::uint32_t>(bytes.size()), n,
                                                 s.manifest.data(), n, unmatched.data(), &count),
                  0);
        std::vector<OSCLT_sChunkType> send;
        // The match answers with manifest records, not indexes, so each is traced back to its
        // chunk by the 20-byte SHA-1. The break takes one chunk per record, even if the section
        // repeats a hash, and send keeps the order of unmatched.
        for (std::uint32_t i = 0; i < count; ++i)
            for (const auto& c : s.chunks)
                if (std::equal(c.ChunkManifest.Hash.Hash, c.ChunkManifest.Hash.Hash + 20,
                               unmatched[i].Hash.Hash)) {
                    send.push_back(c);
                    break;
                }
        const OSCMN_sBufferType buffer{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        // Called even when count is 0: the section must still become part of the object, built
        // from chunks the store already holds. Both arrays are then null.
        EXPECT_EQ(osCltData_StoreSection(&data, offset, static_cast<std::uint32_t>(bytes.size()), count,
                                         count == 0 ? nullptr : send.data(), count == 0 ? nullptr : &buffer),
                  0);
        return count;
    }
};

// A case with two faults shows which check comes first. Size 5242879 with overlap 3 reports the
// size, and overlap 5 with a mismatched mode reports the overlap, so the order is size, overlap,
// storage mode.
TEST_F(SectionCallsTest, SeekChecksInOrder) {
    start_plain();
    add_object("fixed", {}, 0, OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096);
    ASSERT_EQ(open_data(&data), 0);
    struct Case {
        std::uint32_t nominal, overlap;
        OSCMN_sObjectStorageModeType mode;
        std::int32_t want;
        const char* line;
    };
    const OSCMN_sObjectStorageModeType vb{OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    const Case cases[] = {
        {kMin - 1, 3, vb, OSCLT_CLTERR_INVALID_SECTION_SIZE, "Invalid nominal section size : 5242879."},
        {kMax + 1, 1, vb, OSCLT_CLTERR_INVALID_SECTION_SIZE, "Invalid nominal section size : 20971521."},
        {kMin, 0, vb, OSCLT_CLTERR_INVALID_OVERLAPPING_SECTIONS_VALUE, "Invalid overlapping sections : 0."},
        {kMin, 3, vb, OSCLT_CLTERR_INVALID_OVERLAPPING_SECTIONS_VALUE, "Invalid overlapping sections : 3."},
        {kMin,
         5,
         {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096},
         OSCLT_CLTERR_INVALID_OVERLAPPING_SECTIONS_VALUE,
         "Invalid overlapping sections : 5."},
        {kMin,
         1,
         {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096},
         OSCLT_ERR_OBJECT_STORAGE_MODE_MISMATCH,
         "Storage mode mismatch. Requested mode : 2, requested block size : 4096, Actual mode : 1, actual "
         "block size : 0."},
        {kMin, 1, vb, 0, "Maximum section chunks : "},
        {kMax, 2, vb, 0, nullptr},
        {kMin, 4, vb, 0, nullptr},
    };
    for (const Case& c : cases) {
        // Without this, a line logged by an earlier case could satisfy the log check below.
        clear_session_log();
        mode = c.mode;
        EXPECT_EQ(seek_write(0, c.nominal, c.overlap), c.want) << c.nominal << " " << c.overlap;
        // Assigned again because the write seek was given a pointer to mode; both seeks must start
        // from the case's own value.
        mode = c.mode;
        EXPECT_EQ(seek_read(0, c.nominal, c.overlap), c.want) << c.nominal << " " << c.overlap;
        if (c.line != nullptr) {
            EXPECT_TRUE(log_has(c.line)) << c.line;
        }
        // The read seek ran last, so success leaves the read state; a refused seek leaves the
        // session idle.
        EXPECT_EQ(ctx()->CurrentState,
                  c.want == 0 ? OSCLTDATAPRV_READ_SECTIONS_STATE : OSCLTDATAPRV_IDLE_STATE);
    }
    mode = {OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE, 0};
    EXPECT_EQ(osCltData_SeekToWriteSections(&data, 0, false, nullptr, kMin, 1, &maxChunks),
              OSCLT_CLTERR_NULL_PARAMETER);
    EXPECT_EQ(osCltData_SeekToWriteSections(&data, 0, false, &mode, kMin, 1, nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);

    // A seek in WIP mode is refused and marks the WIP context's seek as failed.
    ctx()->pWIPContext->WIPMode = true;
    EXPECT_EQ(seek_write(0), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_TRUE(ctx()->pWIPContext->PreviousSeekFailed);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_IDLE_STATE);
    ctx()->pWIPContext->WIPMode = false;
    ASSERT_EQ(close_data(&data), 0);

    // Fixed block 4096: the offset alignment is checked before the overlap.
    ASSERT_EQ(open_data(&data, nullptr, "fixed"), 0);
    mode = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 4096};
    EXPECT_EQ(seek_write(4097, kMin, 3), OSCLT_ERR_FIXED_BLOCK_STORAGE_MODE_REQUIRES_BLOCK_ALIGNED_ACCESS);
    EXPECT_TRUE(log_has("Seek offset not fixed block aligned : 4097."));
    mode = {OSCMN_DEDUPEMODE_FIXED_BLOCK_DEDUPE, 8192};
    // Offset 8192 is a multiple of both 4096 and 8192, so alignment passes and the differing block
    // size is what gets reported.
    EXPECT_EQ(seek_write(8192), OSCLT_ERR_OBJECT_STORAGE_MODE_MISMATCH);
}

TEST_F(SectionCallsTest, SectionsWrittenAndReadBack) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    // 65536 bytes make 16 full chunks; 30000 make 8, the last of 1328 bytes. The content is
    // random, so no chunk repeats another and all of them count as unmatched.
    Bytes first = random_bytes(64 * 1024, 21), second = random_bytes(30000, 22);
    ASSERT_EQ(seek_write(0), 0);
    EXPECT_EQ(maxChunks, ctx()->CurrentAgreedMaximumSectionChunks);
    EXPECT_GT(maxChunks, 16u);
    EXPECT_EQ(write_section(0, first), 16u);
    EXPECT_EQ(write_section(first.size(), second), 8u);
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());

    // Read back: the manifest of what is there (the end of the object cuts the section),
    // then the chunks.
    ASSERT_EQ(seek_read(0), 0);
    std::vector<OSCLT_sChunkManifestType> manifest(maxChunks);
    std::uint32_t n = 0, actual = 0;
    ASSERT_EQ(osCltData_GetSectionManifest(&data, 0, kMin, false, maxChunks, manifest.data(), &n, &actual),
              OSCLT_ERR_PARTIAL_DATA);
    // 65536 + 30000 is 95536, well short of the 5242880 asked for, so the partial code above is
    // the expected outcome and not a failure.
    ASSERT_EQ(actual, whole.size());
    ASSERT_EQ(n, 24u);
    Bytes wholeCopy = whole;
    // The first section's 65536 bytes are a multiple of 4096, so cutting the joined bytes at once
    // gives the same boundaries as the two writes: 16 + 8 records.
    const Section want = cut(wholeCopy);
    for (std::uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(manifest[i].ChunkUserDataSize, want.manifest[i].ChunkUserDataSize) << i;
        EXPECT_TRUE(std::equal(manifest[i].Hash.Hash, manifest[i].Hash.Hash + 20, want.manifest[i].Hash.Hash))
            << i;
    }
    std::vector<OSCLT_sChunkType> chunks(n);
    // Offers 4096 bytes more than the data. BufferSize is the capacity going in and the bytes used
    // coming out, so the check after the call expects it lowered to 95536.
    Bytes into(whole.size() + 4096);
    OSCMN_sBufferType buffer{static_cast<std::uint32_t>(into.size()), into.data()};
    ASSERT_EQ(osCltData_GetSectionChunks(&data, 0, actual, n, manifest.data(), n, chunks.data(), &buffer), 0);
    EXPECT_EQ(buffer.BufferSize, whole.size());
    Bytes rebuilt;
    for (const auto& c : chunks)
        rebuilt.insert(rebuilt.end(), c.ChunkData.pChunkData,
                       c.ChunkData.pChunkData + c.ChunkData.ChunkDataSize);
    EXPECT_EQ(rebuilt, whole);
    EXPECT_EQ(held(api_sim::kObject), whole);

    // Written again, the store holds every chunk: nothing unmatched, and a store of no
    // chunks with no arrays.
    ASSERT_EQ(seek_write(0, kMin, 1, true), 0);
    EXPECT_EQ(write_section(0, first), 0u);
    // The last seek passed truncate, so the 30000 bytes of the second section are gone, although
    // no chunk was sent for the first.
    EXPECT_EQ(held(api_sim::kObject), first);
}

// Sections of new chunks larger than a mebibyte, one after the other on one connection,
// then a small one whose chunks repeat theirs: each large payload's chunks must stay as
// they were received while the next payload comes in.
TEST_F(SectionCallsTest, LargeSectionsOfNewChunksOnOneConnection) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(seek_write(0), 0);
    // 1048576 + 4096 is 1052672 bytes, or 257 chunks, one chunk past a mebibyte.
    constexpr std::size_t kLarge = (1u << 20) + kChunk;
    ASSERT_GE(maxChunks, kLarge / kChunk + 1);
    Bytes first = random_bytes(kLarge, 51), second = random_bytes(kLarge, 52);
    EXPECT_EQ(write_section(0, first), kLarge / kChunk);
    EXPECT_EQ(write_section(kLarge, second), kLarge / kChunk);
    // Both copied pieces start and end on chunk boundaries of the originals, so the first 32
    // chunks have hashes already stored. Of the 34 chunks only the two fresh ones at the end are
    // unmatched.
    Bytes third(first.begin(), first.begin() + 16 * kChunk);
    third.insert(third.end(), second.end() - 16 * kChunk, second.end());
    const Bytes fresh = random_bytes(2 * kChunk, 53);
    third.insert(third.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(write_section(2 * kLarge, third), 2u);
    Bytes whole = first;
    whole.insert(whole.end(), second.begin(), second.end());
    whole.insert(whole.end(), third.begin(), third.end());
    EXPECT_EQ(held(api_sim::kObject), whole);
}

TEST_F(SectionCallsTest, PerSectionCallsInTheWrongModeKeepTheMode) {
    start_plain();
    ASSERT_EQ(open_data(&data), 0);
    Bytes bytes = random_bytes(8192, 23);
    Section s = cut(bytes);
    std::vector<OSCLT_sChunkManifestType> out(8);
    std::uint32_t n = 0, actual = 0;
    ASSERT_EQ(seek_write(0), 0);
    EXPECT_EQ(osCltData_GetSectionManifest(&data, 0, kMin, false, 8, out.data(), &n, &actual),
              OSCLT_ERR_NOT_IN_READ_SECTIONS_MODE);
    // The refused read call must not drop the session out of the mode its seek set.
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_WRITE_SECTIONS_STATE);
    // Paired array sizes differ: refused before the state is looked at.
    EXPECT_EQ(osCltData_MatchSectionManifest(&data, 0, 8192, 2, s.manifest.data(), 1, out.data(), &n),
              OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_SIZE_MISMATCH);
    EXPECT_EQ(osCltData_MatchSectionManifest(&data, 0, 0, 2, s.manifest.data(), 2, out.data(), &n),
              OSCLT_CLTERR_INVALID_SECTION_SIZE);
    // Equal counts of zero get past the pairing check and are then reported as a null parameter.
    EXPECT_EQ(osCltData_MatchSectionManifest(&data, 0, 8192, 0, s.manifest.data(), 0, out.data(), &n),
              OSCLT_CLTERR_NULL_PARAMETER);
    ASSERT_EQ(seek_read(0), 0);
    EXPECT_EQ(osCltData_MatchSectionManifest(&data, 0, 8192, 2, s.manifest.data(), 2, out.data(), &n),
              OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE);
    const OSCMN_sBufferType buffer{8192, bytes.data()};
    EXPECT_EQ(osCltData_StoreSection(&data, 0, 8192, 2, s.chunks.data(), &buffer),
              OSCLT_ERR_NOT_IN_WRITE_SECTIONS_MODE);
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_READ_SECTIONS_STATE);
    EXPECT_EQ(osCltData_GetSectionManifest(&data, 0, 0, false, 8, out.data(), &n, &actual),
              OSCLT_CLTERR_INVALID_SECTION_SIZE);
    // A null chunk array and a null buffer are passed too, yet the unequal counts 1 and 2 are
    // reported, so the counts are compared first.
    EXPECT_EQ(osCltData_GetSectionChunks(&data, 0, 8192, 1, out.data(), 2, nullptr, nullptr),
              OSCLT_CLTERR_CHUNK_MANIFEST_ARRAY_SIZE_MISMATCH);
    // The session is still in read mode, so this answer shows that the null argument is checked
    // ahead of the state.
    EXPECT_EQ(osCltData_StoreSection(&data, 0, 8192, 2, s.chunks.data(), nullptr),
              OSCLT_CLTERR_NULL_PARAMETER);
}

TEST_F(SectionCallsTest, StubbedOutWritesMatchAndStoreNothing) {
    start_plain();
    options.StubbedOutWrites = true;
    ASSERT_EQ(open_data(&data), 0);
    Bytes bytes = random_bytes(8192, 24);
    Section s = cut(bytes);
    std::vector<OSCLT_sChunkManifestType> out(2);
    // A marker value: still 99 after the match, it shows that the call succeeded without writing
    // the count.
    std::uint32_t n = 99;
    ASSERT_EQ(seek_write(0), 0);
    EXPECT_EQ(osCltData_MatchSectionManifest(&data, 0, 8192, 2, s.manifest.data(), 2, out.data(), &n), 0);
    EXPECT_EQ(n, 99u);
    const OSCMN_sBufferType buffer{8192, bytes.data()};
    EXPECT_EQ(osCltData_StoreSection(&data, 0, 8192, 2, s.chunks.data(), &buffer), 0);
    EXPECT_TRUE(held(api_sim::kObject).empty());
}

TEST_F(SectionCallsTest, StoresCountTowardsTheImplicitFlush) {
    start_plain();
    options.ImplicitFlushFrequency = 80000;
    ASSERT_EQ(open_data(&data), 0);
    ASSERT_EQ(seek_write(0), 0);
    std::uint64_t offset = 0;
    // Pending bytes after each 30000-byte section: 30000, 60000, then 90000, which passes the
    // limit of 80000, so the flush runs and the counter reads 0.
    for (std::uint64_t want : {30000u, 60000u, 0u}) {
        Bytes bytes = random_bytes(30000, static_cast<std::uint32_t>(40 + offset));
        write_section(offset, bytes);
        offset += bytes.size();
        EXPECT_EQ(ctx()->NewDataSinceLastFlush, want);
        EXPECT_EQ(ctx()->pWIPContext->ObjectOffset, offset);
    }
    // The implicit flush leaves the write mode in place, so writing needs no new seek.
    EXPECT_EQ(ctx()->CurrentState, OSCLTDATAPRV_WRITE_SECTIONS_STATE);
    EXPECT_EQ(held(api_sim::kObject).size(), 90000u);
}

}  // namespace
