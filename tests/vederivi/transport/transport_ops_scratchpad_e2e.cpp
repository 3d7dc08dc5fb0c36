// Scratchpad against the appliance simulator in strict mode at versions 7, 8 and 11:
// record frames written, read back, counted, truncated and synced, frame sizes from the
// table, the version gates, and replies that would steer a copy past the caller's memory.
#include "transport_ops_fixture.hpp"

namespace {

using ops_test::key;
using ops_test::set;
using ops_test::StoreArgs;

// Appends the low width bytes of v, highest byte first: 128 with width 2 becomes 00 80. The index
// is signed so that the loop can end below zero, and width must not exceed 8, or the shift would
// reach the size of the type.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One record frame as the record layout gives it: partition, offset, start of record
// data, logical and physical size, compression and encryption bytes, 16 tweak bytes,
// then the data.
std::vector<std::uint8_t> record(std::uint16_t partition, std::uint64_t offset, std::uint32_t logical,
                                 std::uint32_t physical, std::uint8_t fill, std::uint32_t dataBytes) {
    // The header adds up to 2 + 8 + 4 + 4 + 4 + 1 + 1 + 16 = 40 bytes, so a record with 100 data
    // bytes is 140 bytes long.
    std::vector<std::uint8_t> out;
    put_be(out, partition, 2);
    put_be(out, offset, 8);
    put_be(out, 0, 4);
    put_be(out, logical, 4);
    put_be(out, physical, 4);
    out.push_back(0);
    out.push_back(0);
    out.insert(out.end(), 16, 0);
    // The data length is a separate argument because it need not equal the physical size: the
    // fixed block record states 4096 but carries 50 bytes.
    out.insert(out.end(), dataBytes, fill);
    return out;
}

class ScratchpadOpsTest : public ops_test::OpsSimTest {
  protected:
    void seed(int v) {
        OSCMN_sObjectType o{};
        o.Key = key("obj");
        // A fatal failure inside the helper returns only from the helper. The wrapper stops this
        // method as well, so that no job is started on a half-built session.
        ASSERT_NO_FATAL_FAILURE(seed_store_object(v, o));
        ASSERT_EQ(start_job("store", "obj"), 0);
    }
    template <class Call>
    std::int32_t sized(std::uint8_t op, int v, std::uint32_t n, std::uint32_t k, std::uint32_t payload, Call call) {
        // n counts the entries in the request, k those in the reply, and payload is the data that
        // travels with the reply. A stat for two partitions passes 2 and 2; the read passes 2, 0
        // and the size of the batch.
        return OpsSimTest::sized(simtest::scratchpad_frame_sizes(n, k), op, v, payload, call);
    }
};

TEST_F(ScratchpadOpsTest, WriteReadStatTruncateSyncAtSevenEightEleven) {
    for (const int v : {7, 8, 11}) {
        SCOPED_TRACE("version " + std::to_string(v));
        seed(v);
        const std::vector<std::uint8_t> r0 = record(128, 0, 100, 100, 0x11, 100);
        // Continues partition 128 where the first record ends: 0 + 100 = 100.
        const std::vector<std::uint8_t> r1 = record(128, 100, 60, 60, 0x22, 60);
        const std::vector<std::uint8_t> r2 = record(512, 0, 50, 4096, 0x33, 50);  // fixed block: logical bytes
        std::vector<std::uint8_t> batch = r0;
        batch.insert(batch.end(), r1.begin(), r1.end());
        batch.insert(batch.end(), r2.begin(), r2.end());
        // The three frames lie back to back: 140 + 100 + 90 = 330 bytes.
        const OSCMN_sBufferType w{static_cast<std::uint32_t>(batch.size()), batch.data()};
        ASSERT_EQ(sized(69, v, 0, 0, 0, [&] { return osCltTrnData_ScratchPadWrite(data, &member, 3, &w, w.BufferSize); }),
                  0);

        const OSCMN_sKeyType none{};
        const OSCMNI_sScratchPadPartitionOffsetType from[2] = {{128, 0}, {512, 0}};
        std::vector<std::uint8_t> memory(20000);
        OSCMN_sBufferType rd{static_cast<std::uint32_t>(memory.size()), memory.data()};
        std::uint32_t count = 0;
        // Starts as true so that the false expected below must come from the call.
        bool partial = true;
        ASSERT_EQ(sized(70, v, 2, 0, static_cast<std::uint32_t>(batch.size()),
                        [&] { return osCltTrnData_ScratchPadRead(data, &member, &none, 2, from, &rd, &count, &partial); }),
                  0);
        EXPECT_EQ(count, 3u);
        EXPECT_FALSE(partial);
        // The read has replaced the buffer's capacity with the number of bytes received. Cutting
        // the vector to that length lets the comparison cover headers, data and total size at
        // once.
        memory.resize(rd.BufferSize);
        EXPECT_EQ(memory, batch);
        // The session must not hold on to the caller's memory once the read has returned, since
        // the caller is then free to release it.
        EXPECT_EQ(data->ResponsePayloadBuffer.pBufferLocation, nullptr);

        const std::uint16_t ids[2] = {128, 512};
        OSCMNI_sScratchPadPartitionStatType stats[2] = {};
        std::uint16_t k = 0;
        ASSERT_EQ(sized(71, v, 2, 2, 0,
                        [&] { return osCltTrnData_ScratchPadStat(data, &member, &none, 2, ids, stats, &k); }),
                  0);
        ASSERT_EQ(k, 2);
        EXPECT_EQ(stats[0].partitionId, 128);
        // 100 + 60 logical bytes from the two records in partition 128.
        EXPECT_EQ(stats[0].logicalSizeInBytes, 160u);
        EXPECT_EQ(stats[0].blocks, 2u);
        EXPECT_EQ(stats[1].partitionId, 512);
        EXPECT_EQ(stats[1].blocks, 1u);

        // The record covering bytes 0 to 99 stays and the one starting at 100 goes, so the stat
        // after it finds one block.
        const OSCMNI_sScratchPadPartitionOffsetType cut[1] = {{128, 100}};
        ASSERT_EQ(sized(73, v, 1, 0, 0, [&] { return osCltTrnData_ScratchPadTruncate(data, &member, 1, cut); }), 0);
        ASSERT_EQ(sized(72, v, 2, 0, 0, [&] { return osCltTrnData_ScratchPadSync(data, &member, 2, ids); }), 0);
        ASSERT_EQ(osCltTrnData_ScratchPadStat(data, &member, &none, 1, ids, stats, &k), 0);
        EXPECT_EQ(stats[0].blocks, 1u);

        // A partition outside the scratchpad is the appliance's refusal; the connection stays.
        const std::uint16_t bad[1] = {127};
        EXPECT_EQ(osCltTrnData_ScratchPadSync(data, &member, 1, bad), OSCLT_ERR_SCRATCHPAD_INVALID_PARTITION_ID);
        EXPECT_NE(data->SocketFD, -1);

        // A named object needs version 8; nothing goes out for it at 7.
        const OSCMN_sKeyType named = key("obj");
        const std::size_t sent = sim->received(0).size();
        memory.assign(20000, 0);
        // The earlier read shrank both the vector and the stated size to 330, which is too small
        // for another read. Both are restored before the next call.
        rd = {static_cast<std::uint32_t>(memory.size()), memory.data()};
        const std::int32_t rc = osCltTrnData_ScratchPadRead(data, &member, &named, 1, from, &rd, &count, &partial);
        if (v == 7) {
            EXPECT_EQ(rc, OSCLT_ERR_OPERATION_NOT_SUPPORTED);
            EXPECT_EQ(sim->received(0).size(), sent);
        } else {
            EXPECT_EQ(rc, 0);
            // Only partition 128 is asked for, and the truncation has left one record in it.
            EXPECT_EQ(count, 1u);
        }
        EXPECT_TRUE(sim->violations().empty()) << sim->violations().front().what;
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

TEST_F(ScratchpadOpsTest, VersionGateAndSmallReadBuffer) {
    // One version below the first that has the scratchpad. The store, object and job still work
    // here, so the refusal concerns the scratchpad call itself.
    seed(6);
    const std::size_t sent = sim->received(0).size();
    const std::uint16_t ids[1] = {128};
    EXPECT_EQ(osCltTrnData_ScratchPadSync(data, &member, 1, ids), OSCLT_ERR_OPERATION_NOT_SUPPORTED);
    EXPECT_EQ(sim->received(0).size(), sent);
    osCltTrnData_CloseDataSession(&data);
    osCltTrnCmd_CloseCommandSession(&cmd);

    // A read buffer of 10240 bytes or less would announce a wrapped size: refused unsent.
    seed(11);
    const std::size_t before = sim->received(0).size();
    std::vector<std::uint8_t> memory(10240);
    OSCMN_sBufferType rd{10240, memory.data()};
    const OSCMN_sKeyType none{};
    const OSCMNI_sScratchPadPartitionOffsetType from[1] = {{128, 0}};
    std::uint32_t count = 0;
    bool partial = false;
    // The announced reply size is the buffer size less 10240, which here leaves nothing: 10240 -
    // 10240 = 0.
    EXPECT_EQ(osCltTrnData_ScratchPadRead(data, &member, &none, 1, from, &rd, &count, &partial),
              OSCLT_ERR_INTERNAL_ERROR);
    EXPECT_EQ(sim->received(0).size(), before);
    EXPECT_NE(data->SocketFD, -1);
    // One byte more announces a largest reply of one byte.
    memory.resize(10241);
    // Resizing may move the vector's storage, so the pointer is taken again.
    rd = {10241, memory.data()};
    ASSERT_EQ(osCltTrnData_ScratchPadRead(data, &member, &none, 1, from, &rd, &count, &partial), 0);
    const auto frames = sim->received(0);
    const auto& body = frames.back().body;
    // The announced size ends the request body with its low byte last: 10241 - 10240 = 1, so the
    // final byte is 1 and the one before it 0.
    EXPECT_EQ(body[body.size() - 1], 1);
    EXPECT_EQ(body[body.size() - 2], 0);
}

// A stat reply with more entries than asked for, and a read with partial flag 2: refused,
// the connection dropped, the caller's array untouched past its room.
TEST_F(ScratchpadOpsTest, BrokenRepliesDropTheConnection) {
    for (const std::uint8_t op : {71, 70}) {
        SCOPED_TRACE(int(op));
        seed(8);
        vederivi_sim::Fault f;
        f.port = vederivi_sim::Port::Data;
        f.opcode = op;
        f.kind = vederivi_sim::FaultKind::ByteOverwrite;
        f.offset = op == 71 ? 37 : 36;
        // For the stat reply, 2 exceeds the one entry asked for; for the read reply, 2 is neither
        // of the two values a flag can have.
        f.value = 2;
        sim->add_fault(0, f);
        const OSCMN_sKeyType none{};
        if (op == 71) {
            const std::uint16_t ids[1] = {128};
            // Allocated with room for exactly one entry, so writing a second would leave the
            // allocation, where a memory checker can report it.
            auto stats = std::make_unique<OSCMNI_sScratchPadPartitionStatType[]>(1);
            std::uint16_t k = 0;
            EXPECT_EQ(osCltTrnData_ScratchPadStat(data, &member, &none, 1, ids, stats.get(), &k),
                      OSCLT_ERR_SERVER_OFFLINE);
        } else {
            std::vector<std::uint8_t> memory(20000);
            OSCMN_sBufferType rd{20000, memory.data()};
            const OSCMNI_sScratchPadPartitionOffsetType from[1] = {{128, 0}};
            std::uint32_t count = 0;
            bool partial = false;
            EXPECT_EQ(osCltTrnData_ScratchPadRead(data, &member, &none, 1, from, &rd, &count, &partial),
                      OSCLT_ERR_SERVER_OFFLINE);
            // After a failed read the caller must not take any of the buffer as valid data.
            EXPECT_EQ(rd.BufferSize, 0u);
        }
        EXPECT_EQ(data->SocketFD, -1);
        // The connection is already gone, but the session object still has to be closed before the
        // next pass seeds a new one.
        osCltTrnData_CloseDataSession(&data);
        osCltTrnCmd_CloseCommandSession(&cmd);
    }
}

}  // namespace
