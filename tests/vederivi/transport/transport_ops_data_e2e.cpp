// Data jobs, flush and byte mode against the appliance simulator in strict mode: frame
// sizes from the table at every version, bytes written and read back through the
// caller's memory, and replies that would steer a copy past it.
#include <algorithm>
#include <numeric>
#include <random>

#include "../runtime/deferred_checks.hpp"
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

class DataOpsTest : public ops_test::OpsSimTest {
  protected:
    // A store and an object on a member of version v, and a data session on it.
    void seed(int v) {
        OSCMN_sObjectType o{};
        o.Key = key("obj");
        o.StorageMode.DedupeMode = OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE;
        seed_store_object(v, o);
    }
    std::int32_t start(OSCMN_sObjectDataJobTeamingType* teaming = nullptr) {
        const OSCMN_sKeyType sk = key("store"), ok = key("obj");
        OSCMN_sStringType ref{};
        set(ref.StringSize, ref.String, "nightly");
        OSCMN_sObjectDataJobTeamingType none{};
        return osCltTrnData_StartObjectDataJob(data, &member, &sk, &ok, &ref, teaming != nullptr ? teaming : &none,
                                               &props, &store, &object, &flushFrequency, &keyHash, &jobId);
    }
    // A data session of version v with 4 digest threads, and bytes written in pieces.
    void start_with(int v, const std::vector<std::uint8_t>& bytes, std::uint32_t piece) {
        seed(v);
        options.ThreadCount = 4;
        ASSERT_EQ(start(), 0);
        write_in_pieces(bytes, piece);
    }
    // Writes bytes in byte writes of piece bytes each, each payload with 64 KiB to spare.
    void write_in_pieces(const std::vector<std::uint8_t>& bytes, std::uint32_t piece) {
        std::uint32_t agreed = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, false, piece, &agreed), 0);
        for (std::uint32_t at = 0; at < bytes.size(); at += piece) {
            std::vector<std::uint8_t> p(bytes.begin() + at, bytes.begin() + at + piece);
            p.resize(piece + 65536);
            const OSCMN_sBufferType w{piece, p.data()};
            ASSERT_EQ(osCltTrnData_ObjectWriteBytes(data, &member, at, &w, static_cast<std::uint32_t>(p.size())), 0);
        }
    }
    // Reads size bytes from offset 0 in byte reads of piece bytes each, all whole.
    void read_in_pieces(std::vector<std::uint8_t>* back, std::size_t size, std::uint32_t piece) {
        std::uint32_t agreed = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, piece, &agreed), 0);
        ASSERT_EQ(agreed, piece);
        back->assign(size, 0);
        for (std::uint32_t at = 0; at < size; at += piece) {
            OSCMN_sBufferType b{piece, back->data() + at};
            bool partial = true;
            ASSERT_EQ(osCltTrnData_ObjectReadBytes(data, &member, at, &partial, &b, piece), 0);
            ASSERT_EQ(b.BufferSize, piece);
            EXPECT_FALSE(partial);
        }
    }
    simtest::FrameSize row(std::uint8_t op, int v) {
        for (const auto& r : simtest::data_frame_sizes())
            if (r.opcode == op && r.version == v) return r;
        ADD_FAILURE() << "no row";
        return {};
    }
    // Request end and reply size of one call against the table.
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t replyPayload, Call call) {
        return OpsSimTest::sized(simtest::data_frame_sizes(), op, v, replyPayload, call);
    }
    void fault(std::uint8_t op, vederivi_sim::FaultKind kind, std::int64_t value = 0, std::uint32_t offset = 0) {
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Data;
        f.opcode = op;
        f.kind = kind;
        f.value = value;
        f.offset = offset;
        sim->add_fault(0, f);
    }

    OSCMN_sServerPropertiesType props{};
    OSCMN_sObjectStoreType store{};
    OSCMN_sObjectType object{};
    std::uint64_t flushFrequency = 0;
    OSCMNI_sKeyHashPolicyType keyHash{};
    OSCMN_IdType jobId = 0;
};

std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i / 64 + seed) * 31);
    return out;
}

TEST_F(DataOpsTest, JobBytesAndFlushAtEveryVersion) {
    constexpr std::uint32_t kChunk = 16384;
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        OSCMN_sObjectDataJobTeamingType teaming{};
        teaming.TeamedDataJobUUID.UUID[0] = 7;
        teaming.JobTeamMemberBitMask = 1;
        ASSERT_EQ(sized(39, v, 0, [&] { return start(&teaming); }), 0);
        EXPECT_NE(jobId, 0u);
        EXPECT_EQ(object.StorageMode.DedupeMode, OSCMN_DEDUPEMODE_VARIABLE_BLOCK_DEDUPE);
        EXPECT_EQ(teaming.TeamedDataJobUUID.UUID[0], v >= 6 ? 7 : 0);
        EXPECT_EQ(std::string(store.Key.String), v >= 5 ? "store" : "");
        EXPECT_EQ(props.NegotiatedProtocolVersion, v >= 5 ? static_cast<std::uint64_t>(v) : 0u);

        std::uint32_t agreed = 0;
        ASSERT_EQ(sized(42, v, 0, [&] { return osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, true, 65536, &agreed); }),
                  0);
        EXPECT_EQ(agreed, 65536u);
        std::vector<std::uint8_t> all;
        for (std::uint32_t i = 0; i < 3; ++i) {
            std::vector<std::uint8_t> bytes = pattern(kChunk, i);
            all.insert(all.end(), bytes.begin(), bytes.end());
            const OSCMN_sBufferType b{kChunk, bytes.data()};
            ASSERT_EQ(sized(46, v, 0, [&] { return osCltTrnData_ObjectWriteBytes(data, &member, i * kChunk, &b, kChunk); }),
                      0);
        }
        OSCMN_sClientPipelineStatisticsType pipeline{};
        std::uint64_t size = 0, stored = 9;
        OSCMN_sJobStatisticsType jobStats{};
        ASSERT_EQ(sized(48, v, 0,
                        [&] {
                            return osCltTrnData_ObjectFlush(data, &member, 3 * kChunk, &pipeline, false, false, &size,
                                                            &stored, &jobStats);
                        }),
                  0);
        EXPECT_EQ(size, 3u * kChunk);
        EXPECT_EQ(stored, v >= 6 ? 3u * kChunk : 0u);

        ASSERT_EQ(sized(43, v, 0, [&] { return osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, 65536, &agreed); }), 0);
        std::vector<std::uint8_t> back(3 * kChunk + 100);
        bool partial = true;
        for (std::uint32_t i = 0; i < 3; ++i) {
            OSCMN_sBufferType b{kChunk, back.data() + i * kChunk};
            ASSERT_EQ(sized(47, v, kChunk,
                            [&] { return osCltTrnData_ObjectReadBytes(data, &member, i * kChunk, &partial, &b, kChunk); }),
                      0);
            EXPECT_EQ(b.BufferSize, kChunk);
            EXPECT_FALSE(partial);
        }
        back.resize(all.size());
        EXPECT_EQ(back, all);
        // Past the end: nothing, flagged partial.
        std::uint8_t one = 0;
        OSCMN_sBufferType tail{1, &one};
        ASSERT_EQ(osCltTrnData_ObjectReadBytes(data, &member, 3 * kChunk, &partial, &tail, 1), 0);
        EXPECT_TRUE(partial);
        EXPECT_EQ(tail.BufferSize, 0u);
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);

        OSCMN_sObjectDataJobType job{};
        ASSERT_EQ(sized(40, v, 0, [&] { return osCltTrnData_FinishObjectDataJob(data, &member, &pipeline, &job); }), 0);
        EXPECT_EQ(job.DataJobId, jobId);
        EXPECT_EQ(job.JobStatus, OSCMN_JOB_STATUS_COMPLETED);
        EXPECT_EQ(data->APICallCount[OSCLTTRN_API_WRITE_BYTES], 3u);
        EXPECT_EQ(data->APICallCount[OSCLTTRN_API_READ_BYTES], 4u);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

TEST_F(DataOpsTest, WorkedSizesOfTheJobTable) {
    EXPECT_EQ(row(39, 4).reply_size, 36u + 8 + 4 + 1 + 4 + 5 + 8);
    EXPECT_EQ(row(39, 6).request_end, 818u + 812);
    EXPECT_EQ(row(40, 11).request_end, 1342u + 4 + 3794);
    EXPECT_EQ(row(48, 4).request_end, 558u + 12 + 208);
}

// Three mebibytes with compression on: written, flushed, read back identical.
TEST_F(DataOpsTest, MebibytesRoundTripCompressed) {
    constexpr std::uint32_t kMiB = 1u << 20;
    seed(11);
    ASSERT_TRUE(data->BodyAndPayloadCompressionEnabled);
    ASSERT_EQ(start(), 0);
    std::uint32_t agreed = 0;
    ASSERT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, false, kMiB, &agreed), 0);
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(kMiB + 65536);
    for (std::uint32_t i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> bytes = pattern(kMiB, i);
        all.insert(all.end(), bytes.begin(), bytes.end());
        std::copy(bytes.begin(), bytes.end(), buffer.begin());  // compressed in place by the call
        const OSCMN_sBufferType b{kMiB, buffer.data()};
        ASSERT_EQ(osCltTrnData_ObjectWriteBytes(data, &member, std::uint64_t{i} * kMiB, &b,
                                                static_cast<std::uint32_t>(buffer.size())),
                  0);
    }
    // The payloads went out compressed: the headers as sent carry the smaller size.
    for (const auto& f : sim->received(0)) {
        if (f.port != vederivi_sim::Port::Data || f.body[0] != 46) continue;
        const std::uint32_t sent = (std::uint32_t{f.header[20]} << 24) | (std::uint32_t{f.header[21]} << 16) |
                                   (std::uint32_t{f.header[22]} << 8) | f.header[23];
        EXPECT_LT(sent, kMiB);
        EXPECT_EQ(f.payload.size(), kMiB);
    }
    OSCMN_sClientPipelineStatisticsType pipeline{};
    std::uint64_t size = 0, stored = 0;
    OSCMN_sJobStatisticsType jobStats{};
    ASSERT_EQ(osCltTrnData_ObjectFlush(data, &member, 3 * kMiB, &pipeline, false, false, &size, &stored, &jobStats), 0);
    EXPECT_EQ(size, 3u * kMiB);
    ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, kMiB, &agreed), 0);
    ASSERT_GT(agreed, 0u);
    std::vector<std::uint8_t> back(all.size());
    std::uint64_t at = 0;
    bool partial = false;
    while (at < back.size()) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(agreed, back.size() - at));
        OSCMN_sBufferType b{n, back.data() + at};
        ASSERT_EQ(osCltTrnData_ObjectReadBytes(data, &member, at, &partial, &b, n), 0);
        ASSERT_EQ(b.BufferSize, n);
        at += n;
    }
    EXPECT_EQ(back, all);
    OSCMN_sObjectDataJobType job{};
    ASSERT_EQ(osCltTrnData_FinishObjectDataJob(data, &member, &pipeline, &job), 0);
    EXPECT_EQ(data->APICallCount[OSCLTTRN_API_WRITE_BYTES], 3u);
    EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
}

// Read replies that break a rule end in a dropped connection; the caller's buffer is
// exactly as large as it says, so ASan sees any write past it.
TEST_F(DataOpsTest, BrokenReadRepliesDropTheConnection) {
    struct Case {
        const char* name;
        vederivi_sim::FaultKind kind;
        std::int64_t value;
        std::uint32_t offset;
        std::uint32_t containing;
    };
    const Case cases[] = {
        {"partial flag 2", vederivi_sim::FaultKind::ByteOverwrite, 2, 36, 100},
        {"count over the payload", vederivi_sim::FaultKind::ByteOverwrite, 0xFF, 40, 100},
        {"trailing byte", vederivi_sim::FaultKind::BodyGrow, 1, 0, 100},
        {"payload over capacity", vederivi_sim::FaultKind::StrayPayload, 0, 0, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed(8);
        ASSERT_EQ(start(), 0);
        std::uint32_t agreed = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, false, 65536, &agreed), 0);
        std::vector<std::uint8_t> bytes = pattern(100, 1);
        const OSCMN_sBufferType w{100, bytes.data()};
        ASSERT_EQ(osCltTrnData_ObjectWriteBytes(data, &member, 0, &w, 100), 0);
        ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, 65536, &agreed), 0);
        // Without a fault: 100 bytes arrive for 99 bytes of memory.
        if (c.kind != vederivi_sim::FaultKind::StrayPayload) fault(47, c.kind, c.value, c.offset);
        auto memory = std::make_unique<std::uint8_t[]>(c.containing);
        OSCMN_sBufferType r{100, memory.get()};
        bool partial = true;
        EXPECT_EQ(osCltTrnData_ObjectReadBytes(data, &member, 0, &partial, &r, c.containing), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(data->SocketFD, -1);
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// Read replies large enough to be digested region by region while they arrive, on
// several threads: the bytes come back whole, and a reply with a wrong digest or one cut
// off inside its payload fails the read and drops the connection; the object keeps its
// bytes, and a new session reads them back.
TEST_F(DataOpsTest, LargeReadRepliesAreCheckedWhileTheyArrive) {
    constexpr std::uint32_t kMiB = 1u << 20;
    struct Case {
        const char* name;
        bool faulted;
        vederivi_sim::FaultKind kind;
    };
    const Case cases[] = {
        {"whole", false, vederivi_sim::FaultKind::Status},
        {"digest flipped", true, vederivi_sim::FaultKind::DigestFlip},
        {"cut inside the payload", true, vederivi_sim::FaultKind::CloseInside},
    };
    // Bytes that do not compress, so the reply's payload is as large on the wire.
    std::vector<std::uint8_t> bytes(2 * kMiB);
    std::mt19937 random(57);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const auto read_all = [&](std::vector<std::uint8_t>* back) {
        read_in_pieces(back, bytes.size(), kMiB);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_with(9, bytes, kMiB);
        std::uint32_t agreed = 0;
        std::vector<std::uint8_t> back;
        if (!c.faulted) {
            read_all(&back);
            EXPECT_TRUE(back == bytes);
        } else {
            ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, kMiB, &agreed), 0);
            fault(47, c.kind);
            back.assign(kMiB, 0);
            OSCMN_sBufferType r{kMiB, back.data()};
            bool partial = false;
            EXPECT_EQ(osCltTrnData_ObjectReadBytes(data, &member, 0, &partial, &r, kMiB), OSCLT_ERR_SERVER_OFFLINE);
            EXPECT_EQ(data->SocketFD, -1);
            osCltTrnData_CloseDataSession(&data);
            open_data();
            ASSERT_EQ(start(), 0);
            read_all(&back);
            EXPECT_TRUE(back == bytes);
        }
        OSCMN_sClientPipelineStatisticsType pipeline{};
        OSCMN_sObjectDataJobType job{};
        EXPECT_EQ(osCltTrnData_FinishObjectDataJob(data, &member, &pipeline, &job), 0);
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
    EXPECT_TRUE(sim->violations().empty());
}

// With a deferral scope open, a large read reply is received and its digests are left to
// the caller's checks, so the next request can go out first. The bytes are those stored;
// a flipped digest passes the read but fails the checks with the code the read itself
// gives without the scope, and drops the connection then; dropped checks act on nothing.
TEST_F(DataOpsTest, ReadRepliesLeftToTheCallerAreCheckedWhenItFinishes) {
    constexpr std::uint32_t kMiB = 1u << 20;
    std::vector<std::uint8_t> bytes(2 * kMiB);
    std::mt19937 random(58);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    enum class End { Finish, Drop };
    struct Case {
        const char* name;
        bool flipped;
        End end;
    };
    const Case cases[] = {
        {"whole", false, End::Finish},
        {"digest flipped", true, End::Finish},
        {"digest flipped, dropped", true, End::Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_with(10, bytes, kMiB);
        std::uint32_t agreed = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, kMiB, &agreed), 0);
        if (c.flipped) fault(47, vederivi_sim::FaultKind::DigestFlip);
        std::vector<std::uint8_t> back(bytes.size());
        osclt_defer::Checks checks;
        {
            const osclt_defer::Scope scope(&checks);
            for (std::uint32_t at = 0; at < bytes.size(); at += kMiB) {
                OSCMN_sBufferType b{kMiB, back.data() + at};
                bool partial = true;
                ASSERT_EQ(osCltTrnData_ObjectReadBytes(data, &member, at, &partial, &b, kMiB), 0);
                EXPECT_EQ(b.BufferSize, kMiB);
                EXPECT_FALSE(checks.empty());
            }
        }
        EXPECT_NE(data->SocketFD, -1);
        if (c.end == End::Drop) {
            checks.drop();
            EXPECT_NE(data->SocketFD, -1);
        } else if (!c.flipped) {
            EXPECT_EQ(checks.finish(), 0);
            EXPECT_TRUE(back == bytes);
        } else {
            EXPECT_EQ(checks.finish(), OSCLT_ERR_SERVER_OFFLINE);
            EXPECT_EQ(data->SocketFD, -1);
        }
        EXPECT_TRUE(checks.empty());
        // The object keeps its bytes: a new session reads them back, checked in the read.
        osCltTrnData_CloseDataSession(&data);
        open_data();
        ASSERT_EQ(start(), 0);
        read_in_pieces(&back, bytes.size(), kMiB);
        EXPECT_TRUE(back == bytes);
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
    EXPECT_TRUE(sim->violations().empty());
}

// The appliance's refusal is translated and the connection stays; so does a null argument.
TEST_F(DataOpsTest, RefusalsKeepTheConnection) {
    seed(7);
    fault(39, vederivi_sim::FaultKind::Status, OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    jobId = 5;
    EXPECT_EQ(start(), OSCLT_ERR_OBJECT_KEY_NOT_FOUND);
    EXPECT_EQ(jobId, 0u);
    EXPECT_NE(data->SocketFD, -1);
    EXPECT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, false, 65536, nullptr), OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(data->APICallCount[OSCLTTRN_API_SEEK_TO_WRITE_BYTES], 1u);
    // Bytes before a job: the appliance refuses them in order.
    std::uint32_t agreed = 0;
    EXPECT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, false, 65536, &agreed),
              OSCLT_ERR_JOB_SEQUENCING_ERROR);
    EXPECT_NE(data->SocketFD, -1);
    ASSERT_EQ(start(), 0);
    EXPECT_NE(jobId, 0u);
}

// At INFO the job operations and the seeks show their entry, leaving and credentials
// lines (the seeks with their label); the per-transfer calls stay at DEBUG.
TEST_F(DataOpsTest, JobsAndSeeksLogTheirEntryAtInfo) {
    // The TRACE preset puts the transport modules at INFO.
    verbose = std::make_unique<RuntimeLogCapture>(OSCLT_LOG_LEVEL_TRACE);
    seed(11);
    ASSERT_EQ(start(), 0);
    std::uint32_t agreed = 0;
    ASSERT_EQ(osCltTrnData_ObjectSeekToWriteBytes(data, &member, 0, true, 4096, &agreed), 0);
    std::vector<std::uint8_t> bytes = pattern(4096, 1);
    const OSCMN_sBufferType b{4096, bytes.data()};
    ASSERT_EQ(osCltTrnData_ObjectWriteBytes(data, &member, 0, &b, 4096), 0);
    OSCMN_sClientPipelineStatisticsType pipeline{};
    std::uint64_t size = 0, stored = 0;
    OSCMN_sJobStatisticsType jobStats{};
    ASSERT_EQ(osCltTrnData_ObjectFlush(data, &member, 4096, &pipeline, false, false, &size, &stored, &jobStats), 0);
    ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, 4096, &agreed), 0);
    OSCMN_sObjectDataJobType job{};
    ASSERT_EQ(osCltTrnData_FinishObjectDataJob(data, &member, &pipeline, &job), 0);

    const std::vector<std::string> lines = verbose->lines();
    const auto at = [&](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const auto banner = [](const char* word, const char* name) {
        std::string line(30, '-');
        line.append(1, ' ').append(word).append(1, ' ').append(name).append(1, ' ').append(29, '-');
        return line;
    };
    const struct {
        const char* name;
        bool info;
        bool label;
    } kCases[] = {
        {"osCltTrnData_StartObjectDataJob", true, false},    {"osCltTrnData_ObjectSeekToWriteBytes", true, true},
        {"osCltTrnData_ObjectWriteBytes", false, false},     {"osCltTrnData_ObjectFlush", true, false},
        {"osCltTrnData_ObjectSeekToReadBytes", true, true},  {"osCltTrnData_FinishObjectDataJob", true, false},
    };
    const auto none = static_cast<std::ptrdiff_t>(lines.size());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto enter = at(banner("Entering", c.name)), leave = at(banner("Leaving", c.name));
        if (!c.info) {
            EXPECT_EQ(enter, none);
            continue;
        }
        ASSERT_LT(enter, leave);
        ASSERT_LT(leave, none);
        // The credentials dump follows the banner, after its label where there is one; the
        // identifier shows only as the mask.
        const auto identifier = std::find_if(lines.begin() + enter, lines.begin() + leave, [](const std::string& l) {
            return l.find("IdentifierString = ******") != std::string::npos;
        });
        EXPECT_TRUE(std::none_of(lines.begin() + enter, lines.begin() + leave,
                                 [](const std::string& l) { return l.find("client-7") != std::string::npos; }));
        EXPECT_NE(identifier, lines.begin() + leave);
        EXPECT_EQ(lines[static_cast<std::size_t>(enter) + 1] == "pClientCredentials:", c.label);
    }
}

}  // namespace
