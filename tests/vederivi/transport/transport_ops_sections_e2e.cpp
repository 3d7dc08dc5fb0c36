// Section mode against the appliance simulator in strict mode: a section matched (all
// chunks unmatched), stored, matched again (none unmatched), read back as bytes and as
// manifest and chunks; frame sizes from the table; replies that would steer a copy past
// the caller's memory.
#include <openssl/sha.h>

#include <lzo/lzo1x.h>

#include <array>

#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// A section of three chunks, its manifest (SHA-1, u16 size) and its chunk data (SHA-1,
// u16 stored size, u8 algorithm, bytes), written here from the record layout.
struct Section {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> manifest;
    std::vector<std::uint8_t> chunkData;  // the middle chunk LZO-compressed
    std::vector<std::uint8_t> plainChunkData;
    std::uint32_t chunks = 0;
};

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// A chunk as an LZO1X-1 record stores it.
std::vector<std::uint8_t> lzo_packed(const std::vector<std::uint8_t>& chunk) {
    std::vector<std::uint8_t> work(LZO1X_1_MEM_COMPRESS);
    std::vector<std::uint8_t> stored(chunk.size() + chunk.size() / 16 + 64 + 3, 0);
    lzo_uint n = stored.size();
    EXPECT_EQ(lzo1x_1_compress(chunk.data(), chunk.size(), stored.data(), &n, work.data()), LZO_E_OK);
    stored.resize(n);
    return stored;
}

Section make_section(std::uint32_t seed) {
    Section s;
    const std::uint32_t sizes[3] = {4096, 1000, 3000};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint8_t> chunk(sizes[i]);
        for (std::size_t j = 0; j < chunk.size(); ++j)
            chunk[j] = static_cast<std::uint8_t>(i == 1 ? (j / 100) : (j * 7 + seed * 13 + i));
        std::array<std::uint8_t, 20> sha{};
        SHA1(chunk.data(), chunk.size(), sha.data());
        s.manifest.insert(s.manifest.end(), sha.begin(), sha.end());
        put16(s.manifest, sizes[i]);
        for (auto* out : {&s.chunkData, &s.plainChunkData}) {
            out->insert(out->end(), sha.begin(), sha.end());
            std::vector<std::uint8_t> stored = chunk;
            std::uint8_t algorithm = 0;
            if (i == 1 && out == &s.chunkData) {
                stored = lzo_packed(chunk);
                algorithm = 6;
            }
            put16(*out, static_cast<std::uint32_t>(stored.size()));
            out->push_back(algorithm);
            out->insert(out->end(), stored.begin(), stored.end());
        }
        s.bytes.insert(s.bytes.end(), chunk.begin(), chunk.end());
        ++s.chunks;
    }
    return s;
}

class SectionOpsTest : public ops_test::OpsSimTest {
  protected:
    void seed(int v) {
        OSCMN_sObjectType o{};
        o.Key = key("obj");
        ASSERT_NO_FATAL_FAILURE(seed_store_object(v, o));
        ASSERT_EQ(start_job("store", "obj"), 0);
    }
    std::int32_t seek_write(bool raw) {
        return osCltTrnData_ObjectSeekToWriteSections(data, &member, 0, true, raw, 1u << 20, 65536, 1u << 20, 4,
                                                      &agreed[0], &agreed[1], &agreed[2], &overlap);
    }
    std::int32_t seek_read(bool raw) {
        return osCltTrnData_ObjectSeekToReadSections(data, &member, 0, raw, 1u << 20, 65536, 1u << 20, 4, &agreed[0],
                                                     &agreed[1], &agreed[2], &overlap);
    }
    // The manifest goes from a copy with `room` spare bytes behind it: a frame over the
    // compression threshold compresses it in place, and stored (incompressible) regions
    // need a table in front of them.
    std::int32_t match(std::uint8_t txn, Section& s, std::vector<std::uint8_t>& unmatched, std::uint32_t* n,
                       std::uint32_t room = kManifestRoom) {
        std::vector<std::uint8_t> memory(s.manifest);
        memory.resize(s.manifest.size() + room);
        const OSCMN_sBufferType m{static_cast<std::uint32_t>(s.manifest.size()), memory.data()};
        std::uint8_t version = 0;
        out = {static_cast<std::uint32_t>(unmatched.size()), unmatched.data()};
        return osCltTrnData_ObjectMatchSection(data, &member, txn, 0, static_cast<std::uint32_t>(s.bytes.size()),
                                               s.chunks, 1, &m, static_cast<std::uint32_t>(memory.size()), &echoed, n,
                                               &version, &out);
    }
    static constexpr std::uint32_t kManifestRoom = 1024;
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t replyPayload, Call call) {
        return OpsSimTest::sized(simtest::section_frame_sizes(), op, v, replyPayload, call);
    }

    std::uint32_t agreed[3] = {};
    std::uint16_t overlap = 0;
    std::uint8_t echoed = 0;
    OSCMN_sBufferType out{};
};

TEST_F(SectionOpsTest, MatchStoreAndReadBackAtEveryVersion) {
    for (int v = 4; v <= 11; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        Section s = make_section(static_cast<std::uint32_t>(v));
        const std::size_t sent = sim->received(0).size();
        if (v == 4) {
            EXPECT_EQ(seek_write(true), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(seek_read(false), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
        }
        ASSERT_EQ(sized(41, v, 0, [&] { return seek_write(false); }), 0);
        EXPECT_EQ(agreed[0], 1u << 20);
        EXPECT_EQ(overlap, 4);

        // Every chunk is new to the member.
        std::vector<std::uint8_t> unmatched(s.manifest.size());
        std::uint32_t n = 0;
        ASSERT_EQ(sized(44, v, static_cast<std::uint32_t>(s.manifest.size()), [&] { return match(3, s, unmatched, &n); }),
                  0);
        EXPECT_EQ(echoed, 3);
        EXPECT_EQ(n, 3u);
        EXPECT_EQ(unmatched, s.manifest);

        const OSCMN_sBufferType chunkData{static_cast<std::uint32_t>(s.chunkData.size()), s.chunkData.data()};
        std::uint8_t stored = 0, last = 0;
        ASSERT_EQ(sized(45, v, 0,
                        [&] {
                            return osCltTrnData_ObjectStoreSection(data, &member, 3, 0,
                                                                   static_cast<std::uint32_t>(s.bytes.size()), 3, 3, 3,
                                                                   1, true, &chunkData, chunkData.BufferSize, &echoed,
                                                                   &stored, &last);
                        }),
                  0);
        EXPECT_EQ(stored, 1);
        EXPECT_EQ(last, 3);
        // Matched again, nothing is missing.
        ASSERT_EQ(match(4, s, unmatched, &n), 0);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(out.BufferSize, 0u);
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);

        // The stored section reads back as bytes.
        std::uint32_t agreedBytes = 0;
        ASSERT_EQ(osCltTrnData_ObjectSeekToReadBytes(data, &member, 0, 65536, &agreedBytes), 0);
        std::vector<std::uint8_t> back(s.bytes.size());
        OSCMN_sBufferType b{static_cast<std::uint32_t>(back.size()), back.data()};
        bool partial = true;
        ASSERT_EQ(osCltTrnData_ObjectReadBytes(data, &member, 0, &partial, &b, b.BufferSize), 0);
        EXPECT_EQ(back, s.bytes);

        if (v >= 5) {
            if (v == 5) {
                EXPECT_EQ(seek_read(true), OSCLT_ERR_OPERATION_NOT_SUPPORTED);  // no field for raw at 5
            }
            ASSERT_EQ(sized(54, v, 0, [&] { return seek_read(v >= 6); }), 0);
            std::vector<std::uint8_t> manifest(s.manifest.size() + 10);
            OSCMN_sBufferType m{static_cast<std::uint32_t>(manifest.size()), manifest.data()};
            std::uint32_t actual = 0, chunks = 0;
            std::uint8_t version = 0;
            ASSERT_EQ(sized(55, v, static_cast<std::uint32_t>(s.manifest.size()),
                            [&] {
                                return osCltTrnData_ObjectGetSectionManifest(data, &member, 5, 0, 1u << 20, true,
                                                                             &echoed, &actual, &chunks, &version,
                                                                             &partial, &m);
                            }),
                      0);
            EXPECT_EQ(echoed, 5);
            EXPECT_EQ(actual, s.bytes.size());
            EXPECT_EQ(chunks, 3u);
            EXPECT_TRUE(partial);  // asked past the object's end
            manifest.resize(m.BufferSize);
            EXPECT_EQ(manifest, s.manifest);

            std::vector<std::uint8_t> chunkBack(s.plainChunkData.size());
            OSCMN_sBufferType c{static_cast<std::uint32_t>(chunkBack.size()), chunkBack.data()};
            const OSCMN_sBufferType ask{static_cast<std::uint32_t>(s.manifest.size()), s.manifest.data()};
            std::uint32_t returned = 0;
            ASSERT_EQ(sized(56, v, static_cast<std::uint32_t>(s.plainChunkData.size()),
                            [&] {
                                return osCltTrnData_ObjectGetSectionChunks(
                                    data, &member, 6, 0, static_cast<std::uint32_t>(s.bytes.size()), 3, 1, true, &ask,
                                    ask.BufferSize, &echoed, &returned, &version, &c);
                            }),
                      0);
            EXPECT_EQ(returned, 3u);
            EXPECT_EQ(chunkBack, s.plainChunkData);
        }
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// A section of `chunks` small chunks known only by its manifest (what a match sends).
Section manifest_only(std::uint32_t chunks, std::uint32_t seed) {
    Section s;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < chunks; ++i) {
        const std::uint32_t size = 100 + i % 50;
        const std::uint32_t tag[2] = {seed, i};
        std::array<std::uint8_t, 20> sha{};
        SHA1(reinterpret_cast<const std::uint8_t*>(tag), sizeof tag, sha.data());
        s.manifest.insert(s.manifest.end(), sha.begin(), sha.end());
        put16(s.manifest, size);
        total += size;
    }
    s.bytes.resize(total);
    s.chunks = chunks;
    return s;
}

// A manifest of digests does not compress. Once the request frame passes the 5120-byte
// compression threshold it is compressed in the caller's memory, and with no room beyond
// the manifest itself that is a framing failure: nothing is sent and the connection is
// dropped. With room, sections of any size up to the section writer's limit match.
TEST_F(SectionOpsTest, MatchAcrossTheCompressionThreshold) {
    ASSERT_NO_FATAL_FAILURE(seed(9));
    ASSERT_EQ(seek_write(false), 0);
    Section probe = manifest_only(3, 0);
    std::vector<std::uint8_t> small(probe.manifest.size());
    std::uint32_t n = 0;
    ASSERT_EQ(match(1, probe, small, &n), 0);
    const std::uint32_t body = static_cast<std::uint32_t>(sim->received(0).back().body.size());
    const std::uint32_t fit = (5120 - 32 - body) / 22;  // the largest section sent uncompressed
    // The section writer's limit: its manifest memory is the agreed manifest size, of
    // which 10240 bytes are kept back for compression.
    const std::uint32_t most = (agreed[1] - 10240) / 22;
    ASSERT_GT(most, 300u);
    osCltTrnData_CloseDataSession(&data);
    osCltTrnCmd_CloseCommandSession(&cmd);

    struct Case {
        std::uint32_t chunks;
        std::uint32_t room;
        std::int32_t rc;
    };
    const Case cases[] = {
        {fit, 0, 0},
        {fit + 1, 0, OSCLT_ERR_SERVER_OFFLINE},
        {fit + 1, kManifestRoom, 0},
        {300, 0, OSCLT_ERR_SERVER_OFFLINE},
        {300, kManifestRoom, 0},
        {most, agreed[1] - most * 22, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.chunks) + " chunks, room " + std::to_string(c.room));
        ASSERT_NO_FATAL_FAILURE(seed(9));
        ASSERT_EQ(seek_write(false), 0);
        Section s = manifest_only(c.chunks, c.chunks);
        std::vector<std::uint8_t> unmatched(s.manifest.size() + 4096);  // room to expand a compressed reply in
        const std::size_t sent = sim->received(0).size();
        EXPECT_EQ(match(3, s, unmatched, &n, c.room), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(n, c.chunks);
            ASSERT_EQ(out.BufferSize, s.manifest.size());
            unmatched.resize(out.BufferSize);
            EXPECT_EQ(unmatched, s.manifest);
            EXPECT_NE(data->SocketFD, -1);
        } else {
            EXPECT_EQ(data->SocketFD, -1);
            EXPECT_EQ(sim->received(0).size(), sent);
        }
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// Match replies whose manifest would not fit or was never received: refused, the
// connection dropped, the caller's memory (exactly its stated size) untouched past it.
TEST_F(SectionOpsTest, BrokenMatchRepliesDropTheConnection) {
    for (const bool sizeField : {true, false}) {
        SCOPED_TRACE(sizeField ? "size field over the payload" : "payload over capacity");
        seed(9);
        ASSERT_EQ(seek_write(false), 0);
        Section s = make_section(1);
        if (sizeField) {
            vederivi_sim::Fault f;
            f.port = vederivi_sim::Port::Data;
            f.opcode = 44;
            f.kind = vederivi_sim::FaultKind::ByteOverwrite;
            f.offset = 46;  // the manifest size's third byte: 66 becomes 66 + 256
            f.value = 1;
            sim->add_fault(0, f);
        }
        std::vector<std::uint8_t> unmatched(sizeField ? s.manifest.size() : s.manifest.size() - 1);
        std::uint32_t n = 0;
        EXPECT_EQ(match(3, s, unmatched, &n), OSCLT_ERR_SERVER_OFFLINE);
        EXPECT_EQ(data->SocketFD, -1);
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

// Chunk records are taken as if one after the other, however many there are: the chunks
// before the first refused record are held, none from it on, and its reason is the one
// reported. Sections of 3 and of 100 chunks (every other one LZO-compressed), each record
// broken in turn where it matters.
TEST_F(SectionOpsTest, StoreTakesChunkRecordsInOrder) {
    struct Case {
        const char* name;
        std::uint32_t chunks;
        std::uint32_t broken;  // record index; `chunks` for the payload's end
        enum { Truncated, Algorithm, Digest, Expansion, Trailing, Past } fault;
        const char* why;
    };
    const Case cases[] = {
        {"bad digest first", 3, 0, Case::Digest, "chunk bytes do not match their SHA-1 or size"},
        {"unknown algorithm in the middle", 3, 1, Case::Algorithm, "chunk compression algorithm 9"},
        {"short expansion in the middle", 3, 1, Case::Expansion, "chunk does not expand to its size"},
        {"data past the payload", 3, 2, Case::Past, "chunk data past the payload"},
        {"bad digest late in many", 100, 76, Case::Digest, "chunk bytes do not match their SHA-1 or size"},
        {"short expansion late in many", 100, 51, Case::Expansion, "chunk does not expand to its size"},
        {"head cut short in many", 100, 70, Case::Truncated, "chunk record head past the payload"},
        {"byte after the last of many", 100, 100, Case::Trailing, "chunk data after the last record"},
        {"bad digest late in 300", 300, 250, Case::Digest, "chunk bytes do not match their SHA-1 or size"},
    };
    std::uint32_t seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++seed;
        ASSERT_NO_FATAL_FAILURE(this->seed(9));
        ASSERT_EQ(seek_write(false), 0);
        std::vector<std::array<std::uint8_t, 20>> shas;
        std::vector<std::size_t> at;  // where each record starts in the chunk data
        std::vector<std::uint8_t> manifest, chunkData;
        std::uint32_t total = 0;
        for (std::uint32_t i = 0; i < c.chunks; ++i) {
            std::vector<std::uint8_t> chunk(1000 + (i * 37) % 3000);
            for (std::size_t j = 0; j < chunk.size(); ++j)
                chunk[j] = static_cast<std::uint8_t>(i % 2 == 1 ? (j / 50 + i) : (j * 31 + i * 7 + seed * 101));
            std::array<std::uint8_t, 20> sha{};
            SHA1(chunk.data(), chunk.size(), sha.data());
            shas.push_back(sha);
            manifest.insert(manifest.end(), sha.begin(), sha.end());
            put16(manifest, static_cast<std::uint32_t>(chunk.size()));
            std::vector<std::uint8_t> stored = chunk;
            std::uint8_t algorithm = 0;
            if (i % 2 == 1) {
                stored = lzo_packed(chunk);
                algorithm = 6;
            }
            at.push_back(chunkData.size());
            chunkData.insert(chunkData.end(), sha.begin(), sha.end());
            put16(chunkData, static_cast<std::uint32_t>(stored.size()));
            chunkData.push_back(algorithm);
            chunkData.insert(chunkData.end(), stored.begin(), stored.end());
            total += static_cast<std::uint32_t>(chunk.size());
        }
        std::vector<std::uint8_t> unmatched(manifest.size() + 4096);  // room to expand a compressed reply in
        std::uint32_t n = 0;
        Section s{std::vector<std::uint8_t>(total), manifest, {}, {}, c.chunks};
        ASSERT_EQ(match(3, s, unmatched, &n), 0);
        ASSERT_EQ(n, c.chunks);

        const std::size_t r = c.broken < c.chunks ? at[c.broken] : chunkData.size();
        switch (c.fault) {
            case Case::Digest: chunkData[r + 23] ^= 1; break;  // the first byte as stored (uncompressed)
            case Case::Algorithm: chunkData[r + 22] = 9; break;
            case Case::Expansion: {  // the compressed record's stream ends early
                const std::size_t size = (std::size_t{chunkData[r + 20]} << 8) | chunkData[r + 21];
                chunkData[r + 20] = static_cast<std::uint8_t>((size - 8) >> 8);
                chunkData[r + 21] = static_cast<std::uint8_t>(size - 8);
                const auto end = chunkData.begin() + static_cast<std::ptrdiff_t>(r + 23 + size);
                chunkData.erase(end - 8, end);
                break;
            }
            case Case::Past: chunkData.pop_back(); break;
            case Case::Truncated: chunkData.resize(r + 10); break;
            case Case::Trailing: chunkData.push_back(0); break;
        }
        ASSERT_TRUE(c.fault != Case::Digest || c.broken % 2 == 0);
        ASSERT_TRUE(c.fault != Case::Expansion || c.broken % 2 == 1);
        const OSCMN_sBufferType payload{static_cast<std::uint32_t>(chunkData.size()), chunkData.data()};
        std::uint8_t stored = 0, last = 0;
        EXPECT_NE(osCltTrnData_ObjectStoreSection(data, &member, 3, 0, total, c.chunks, c.chunks, c.chunks, 1, true,
                                                  &payload, payload.BufferSize, &echoed, &stored, &last),
                  0);
        const auto violations = sim->violations();
        ASSERT_FALSE(violations.empty());
        EXPECT_EQ(violations.back().what, c.why);
        const std::uint32_t held = std::min(c.broken, c.chunks);
        for (std::uint32_t i = 0; i < c.chunks; ++i)
            EXPECT_EQ(sim->model(0).has_chunk(shas[i]), i < held) << "chunk " << i;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
