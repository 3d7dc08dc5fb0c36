// Catalogue-map speed next to its references, in one run:
//  - a FileMap node with a 1 KiB blob generated and retrieved, against jansson dumping and
//    loading the same document plus one SHA-1;
//  - 10^6 extent records written and read through the data-call stand-ins, against a plain
//    big-endian copy loop over the same records.
// Prints reference time / catalogue-map time for each pair (goal: at least 0.5).
#include <benchmark/benchmark.h>
#include <endian.h>
#include <jansson.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "catmap_fakes.hpp"

namespace {

constexpr std::uint32_t kRecords = 1'000'000;

template <typename Counted>
void set_text(Counted& s, const std::string& text) {
    // Clearing first supplies the terminating zero, as memcpy copies none. The text has to be
    // shorter than the array for that zero to remain.
    std::memset(s.String, 0, sizeof s.String);
    std::memcpy(s.String, text.data(), text.size());
    s.StringSize = static_cast<std::uint32_t>(text.size());
}

// Input for one file node. The info member points into blob, so a Node is used where it was built:
// a copy would still point at the first one's bytes.
struct Node {
    OSCTMAP_sFileInfoType info{};
    std::vector<std::uint8_t> blob = std::vector<std::uint8_t>(1024, 0x5a);
    OSCMN_sTagListType appTags{};
    std::vector<std::uint8_t> appMeta;
    Node() {
        std::memcpy(info.FileNodeId.NodeID, "node-00000000000000000000000001", 31);
        std::memcpy(info.ParentNodeId.NodeID, "node-00000000000000000000000000", 31);
        set_text(info.LeafName, "quarterly-report-2026.pdf");
        set_text(info.StatInfoMeta.FSIdentifier, "ext4");
        info.StatInfoMeta.Inode = 123456789;
        info.StatInfoMeta.Size = 987654321;
        // Octal st_mode value: a regular file with permissions 0644.
        info.StatInfoMeta.Mode = 0100644;
        info.StatInfoMeta.MTime = 1760000000;
        info.StatInfoMeta.Blob = {1024, blob.data()};
        set_text(appTags, "owner_alice class_report");
        // Goes into appMeta without a terminator; its length is passed next to the pointer.
        const std::string meta = R"({"retention":"7y","labels":["finance","q3"]})";
        appMeta.assign(meta.begin(), meta.end());
    }
};

void BM_FileMapNodeGenerateRetrieve(benchmark::State& state) {
    FakeGuard fakes;
    CatMapCmdSession session(OSCLT_LOG_LEVEL_ERROR);
    Node node;
    OSCMN_sObjectMetaType appMeta{static_cast<std::uint32_t>(node.appMeta.size()), node.appMeta.data()};
    // The output buffers are made once, outside the loop, so their allocation is not part of the
    // time.
    std::vector<std::uint8_t> out(8192);
    std::vector<std::uint8_t> blobBack(2048);
    std::vector<std::uint8_t> appBack(1024);
    for (auto _ : state) {
        OSCMN_sKeyType key;
        OSCMN_sTagListType tags;
        // Set up again in every iteration, starting from the full room of out. The generated key
        // part aside, tags and meta go straight into the retrieve call, so one iteration is a full
        // round trip.
        OSCMN_sObjectMetaType meta{static_cast<std::uint32_t>(out.size()), out.data()};
        if (osCltCmd_FileMap_GenerateMetaFromFileInfo(session.handle(), &node.info, &node.appTags, &appMeta,
                                                      &key, &tags, &meta) != 0)
            state.SkipWithError("generate failed");
        OSCTMAP_sFileInfoType back;
        // The caller provides the room for the blob: 2048 bytes for the 1024 that Node holds.
        back.StatInfoMeta.Blob = {static_cast<std::uint32_t>(blobBack.size()), blobBack.data()};
        OSCMN_sTagListType appTags;
        OSCMN_sObjectMetaType appOut{static_cast<std::uint32_t>(appBack.size()), appBack.data()};
        if (osCltCmd_FileMap_RetrieveFileInfoFromMeta(session.handle(), &tags, &meta, &back, &appTags,
                                                      &appOut) != 0)
            state.SkipWithError("retrieve failed");
        // Keeps the compiler from dropping work whose result nothing else reads.
        benchmark::DoNotOptimize(back);
    }
}

// The same document text, dumped and loaded by jansson, plus one SHA-1 of the leaf name.
void BM_JanssonDumpLoadSha1(benchmark::State& state) {
    // The setup up to the loop is untimed: it has the catalogue map generate the node's document
    // once, so that jansson works on the very same content.
    FakeGuard fakes;
    CatMapCmdSession session(OSCLT_LOG_LEVEL_ERROR);
    Node node;
    OSCMN_sObjectMetaType appMeta{static_cast<std::uint32_t>(node.appMeta.size()), node.appMeta.data()};
    std::vector<std::uint8_t> out(8192);
    OSCMN_sKeyType key;
    OSCMN_sTagListType tags;
    OSCMN_sObjectMetaType meta{static_cast<std::uint32_t>(out.size()), out.data()};
    osCltCmd_FileMap_GenerateMetaFromFileInfo(session.handle(), &node.info, &node.appTags, &appMeta, &key,
                                              &tags, &meta);
    // json_loads needs terminated text. The vector starts zeroed, so a document shorter than its
    // 8192 bytes is followed by a zero.
    json_t* document = json_loads(reinterpret_cast<const char*>(out.data()), 0, nullptr);
    for (auto _ : state) {
        // Indentation and key order affect both the length of the text and the work of dumping it,
        // so they are part of what is compared.
        char* text = json_dumps(document, JSON_INDENT(4) | JSON_PRESERVE_ORDER);
        json_t* back = json_loadb(text, std::strlen(text), JSON_DISABLE_EOF_CHECK, nullptr);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(node.info.LeafName.String, node.info.LeafName.StringSize, digest, &length, EVP_sha1(),
                   nullptr);
        benchmark::DoNotOptimize(digest);
        // Releasing the tree and the text belongs to the timed work, and without it memory would
        // grow with every iteration.
        json_decref(back);
        std::free(text);
    }
    json_decref(document);
}

std::vector<OSCTMAP_sExtentRecordType> sample_records() {
    std::vector<OSCTMAP_sExtentRecordType> records(kRecords);
    std::uint64_t at = 0;
    for (std::uint32_t i = 0; i < kRecords; ++i) {
        // The product wraps at 32 bits, which scatters the sizes over 4096 to 69631 in a
        // repeatable way. Record 0 gets 4096 bytes at offset 0; record 1 gets 4096 + 31153 = 35249
        // bytes at offset 4096, with 17624 stored.
        const std::uint64_t size = 4096 + (i * 2654435761u) % 65536;
        records[i] = {at, size, size / 2, i % 16, (i * 40503ull) << 12};
        // Extents follow each other without gaps. A million of them can pass 4 GiB, so the offset
        // needs 64 bits.
        at += size;
    }
    return records;
}

void BM_ExtentRecordsWriteRead(benchmark::State& state) {
    FakeGuard fakes;
    CatMapDataSession session(OSCLT_LOG_LEVEL_ERROR);
    const std::vector<OSCTMAP_sExtentRecordType> records = sample_records();
    std::vector<OSCTMAP_sExtentRecordType> back(kRecords);
    for (auto _ : state) {
        fake_data().writePosition = 0;
        if (osCltData_CompoundMap_WriteExtentRecords(session.handle(), kRecords, records.data()) != 0)
            state.SkipWithError("write failed");
        fake_data().readPosition = 0;
        std::uint32_t n = 0;
        // The count is compared as well as the return code, so a short read cannot pass for a fast
        // one.
        if (osCltData_CompoundMap_ReadExtentRecords(session.handle(), kRecords, back.data(), &n) != 0 ||
            n != kRecords)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

// What the data-call stand-ins alone cost for the same bytes: one write and one read.
void BM_DataStandInCopies(benchmark::State& state) {
    FakeGuard fakes;
    CatMapDataSession session(OSCLT_LOG_LEVEL_ERROR);
    // A record takes 8 + 8 + 8 + 4 + 8 = 36 bytes, so this is 36,000,000 bytes, the same volume as
    // the encoded records.
    std::vector<std::uint8_t> bytes(std::size_t{kRecords} * 36, 0x11);
    std::vector<std::uint8_t> back(bytes.size());
    for (auto _ : state) {
        fake_data().writePosition = 0;
        OSCMN_sBufferType out{static_cast<std::uint32_t>(bytes.size()), bytes.data()};
        osCltData_WriteBytes(session.handle(), &out);
        fake_data().readPosition = 0;
        OSCMN_sBufferType in{static_cast<std::uint32_t>(back.size()), back.data()};
        osCltData_ReadBytes(session.handle(), &in);
        benchmark::DoNotOptimize(back.data());
    }
}

// Every field to big-endian bytes and back, nothing else.
void BM_PlainBigEndianCopy(benchmark::State& state) {
    const std::vector<OSCTMAP_sExtentRecordType> records = sample_records();
    std::vector<OSCTMAP_sExtentRecordType> back(kRecords);
    std::vector<std::uint8_t> bytes(std::size_t{kRecords} * 36);
    for (auto _ : state) {
        std::uint8_t* p = bytes.data();
        for (const OSCTMAP_sExtentRecordType& r : records) {
            const std::uint64_t a = htobe64(r.LogicalOffset), b = htobe64(r.ExtentSize),
                                c = htobe64(r.ExtentStored), e = htobe64(r.DataObjectOffset);
            const std::uint32_t d = htobe32(r.DataObjectID);
            // Fields are packed without padding, so the last one starts at byte 28 and is not
            // 8-byte aligned within the record; memcpy makes such access valid.
            std::memcpy(p, &a, 8);
            std::memcpy(p + 8, &b, 8);
            std::memcpy(p + 16, &c, 8);
            std::memcpy(p + 24, &d, 4);
            std::memcpy(p + 28, &e, 8);
            p += 36;
        }
        // Makes the compiler treat the encoded bytes as visible elsewhere, so it has to store them
        // before the decoding half starts.
        benchmark::ClobberMemory();
        const std::uint8_t* q = bytes.data();
        for (OSCTMAP_sExtentRecordType& r : back) {
            std::uint64_t a, b, c, e;
            std::uint32_t d;
            std::memcpy(&a, q, 8);
            std::memcpy(&b, q + 8, 8);
            std::memcpy(&c, q + 16, 8);
            std::memcpy(&d, q + 24, 4);
            std::memcpy(&e, q + 28, 8);
            // Follows the member order of the record, with the 32-bit object id in fourth place,
            // as sample_records does.
            r = {be64toh(a), be64toh(b), be64toh(c), be32toh(d), be64toh(e)};
            q += 36;
        }
        benchmark::DoNotOptimize(back.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords);
}

BENCHMARK(BM_FileMapNodeGenerateRetrieve);
BENCHMARK(BM_JanssonDumpLoadSha1);
// The extent benchmarks share one unit on purpose: GetAdjustedRealTime returns the time in the
// benchmark's own unit, so dividing or subtracting times in different units would give meaningless
// ratios.
BENCHMARK(BM_ExtentRecordsWriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataStandInCopies)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBigEndianCopy)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Takes plain iteration runs and leaves out aggregates such as means. With repetitions the
        // last one stays in the map.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Above 1 means the catalogue map is faster than its reference. With 20 ms for the reference and
// 25 ms for ours the ratio is 0.80, which prints "ok".
void print_ratio(const RatioReporter& reporter, const char* what, const std::string& reference,
                 const std::string& ours) {
    const auto ref = reporter.times.find(reference);
    const auto own = reporter.times.find(ours);
    // A missing time on either side means no line; the last test guards the division.
    if (ref == reporter.times.end() || own == reporter.times.end() || own->second <= 0) return;
    const double ratio = ref->second / own->second;
    std::printf("%s: %s / %s = %.2f (goal >= 0.50) %s\n", what, reference.c_str(), ours.c_str(), ratio,
                ratio >= 0.5 ? "ok" : "BELOW GOAL");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "FileMap node", "BM_JanssonDumpLoadSha1", "BM_FileMapNodeGenerateRetrieve");
    print_ratio(reporter, "Extent records through the data calls", "BM_PlainBigEndianCopy",
                "BM_ExtentRecordsWriteRead");
    // The same without what the stand-ins spend storing and returning the bytes.
    const auto ours = reporter.times.find("BM_ExtentRecordsWriteRead");
    const auto copies = reporter.times.find("BM_DataStandInCopies");
    const auto plain = reporter.times.find("BM_PlainBigEndianCopy");
    // Subtracting is meaningful only while the whole takes longer than the copies, which also
    // keeps the divisor positive. With plain 10 ms, ours 30 ms and copies 12 ms the ratio is 10 /
    // 18 = 0.56, against 0.33 with the copies included.
    if (ours != reporter.times.end() && copies != reporter.times.end() && plain != reporter.times.end() &&
        ours->second > copies->second) {
        const double ratio = plain->second / (ours->second - copies->second);
        std::printf(
            "Extent records, encoding and decoding alone: BM_PlainBigEndianCopy / (BM_ExtentRecordsWriteRead "
            "- "
            "BM_DataStandInCopies) = %.2f (goal >= 0.50) %s\n",
            ratio, ratio >= 0.5 ? "ok" : "BELOW GOAL");
    }
    benchmark::Shutdown();
    // A ratio below the goal shows in the text alone; the exit status stays 0.
    return 0;
}
